// INI files with the Windows profile-string rules, read and written whole on
// every call. Lines end with CR LF, LF or a lone CR; CP932 trail bytes are
// never 0x0A, 0x0D or '=' (all below 0x40), so lines and the key/value split
// need no double-byte care, while ']' and case folding do.
//
// Reading:
// - a section header is a line whose first non-blank byte is '[' and that
//   holds a ']' (the last one on the line); the name between is trimmed;
// - only the first section of a name counts (a later duplicate is ignored,
//   as by the platform); lines before the first header belong to none;
// - a key line holds '='; the name before it and the value after it are
//   trimmed (space, tab, CR, VT, FF); the first matching key wins; lines
//   without '=' never answer a key lookup;
// - one pair of matching quotes ("..." or '...') around the value is
//   removed, then at most 2047 bytes are kept, one less when the 2047th
//   byte would start a double-byte character (the profile functions fill a
//   2048-byte buffer);
// - names compare ignoring ASCII case only; a double-byte character
//   compares exactly, so its trail byte is never folded;
// - the default comes back with its trailing blanks removed, as the
//   platform does;
// - ReadInteger takes the value as read (so " 7 " is 7: the profile read has
//   trimmed it) and converts it as the platform's StrToIntDef: optional sign,
//   decimal digits or a '$'/"0x" hexadecimal form, within 32 bits; anything
//   else ("", "12x", "7 5") gives the default.
//
// Writing keeps every other line byte for byte (with its own line end),
// rewrites an existing key's line in place as "name=value" CR LF (the name as
// the file spells it), appends a missing key after the last non-blank line of
// its section, and a missing section ("[section]", "key=value") at the end
// of the file. New lines end with CR LF. The new text goes to a temporary
// file in the same folder that is renamed over the old one.
#include "platform/text/IniFile.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/os/Exception.h"
#include "platform/os/FileContent.h"
#include "platform/text/Cp932.h"

namespace platform {

namespace {

constexpr size_t kMaxValueLength = 2047;
constexpr std::string_view kCrLf = "\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (IsCp932LeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
            ++i;
        } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

struct Line {
    std::string_view text;  // without its line end
    std::string_view eol;   // "\r\n", "\n", "\r" or "" for an unterminated last line
};

std::vector<Line> SplitLines(std::string_view data) {
    std::vector<Line> lines;
    size_t i = 0;
    while (i < data.size()) {
        const size_t end = data.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            lines.push_back({data.substr(i), {}});
            break;
        }
        const size_t eolLen = data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1;
        lines.push_back({data.substr(i, end - i), data.substr(end, eolLen)});
        i = end + eolLen;
    }
    return lines;
}

// The section name of a header line, or false when the line is no header.
bool SectionName(std::string_view text, std::string_view& name) {
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() != '[')
        return false;
    size_t close = std::string_view::npos;
    for (size_t i = 1; i < t.size(); ++i) {
        if (IsCp932LeadByte(static_cast<unsigned char>(t[i])) && i + 1 < t.size())
            ++i;
        else if (t[i] == ']')
            close = i;
    }
    if (close == std::string_view::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// The key name and raw value of a key line, or false for a line without '='.
bool KeyLine(std::string_view text, std::string_view& name, std::string_view& value) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return false;
    name = Trim(text.substr(0, eq));
    value = Trim(text.substr(eq + 1));
    return true;
}

// The lines [begin, end) of the first section called name; false when absent.
bool FindSection(const std::vector<Line>& lines, std::string_view name, size_t& begin, size_t& end) {
    std::string_view found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!SectionName(lines[i].text, found) || !NamesEqual(found, name))
            continue;
        begin = i + 1;
        end = begin;
        while (end < lines.size() && !SectionName(lines[end].text, found))
            ++end;
        return true;
    }
    return false;
}

// The index of the first key line called key in [begin, end), or end.
size_t FindKey(const std::vector<Line>& lines, size_t begin, size_t end, std::string_view key,
               std::string_view* value = nullptr) {
    std::string_view name;
    std::string_view v;
    for (size_t i = begin; i < end; ++i) {
        if (KeyLine(lines[i].text, name, v) && NamesEqual(name, key)) {
            if (value)
                *value = v;
            return i;
        }
    }
    return end;
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::string_view Limit(std::string_view v, IniFile::ValueLimit limit) {
    if (limit == IniFile::ValueLimit::Whole || v.size() <= kMaxValueLength)
        return v;
    size_t i = 0;
    while (i < kMaxValueLength) {
        const size_t step = IsCp932LeadByte(static_cast<unsigned char>(v[i])) ? 2 : 1;
        if (i + step > kMaxValueLength)
            break;
        i += step;
    }
    return v.substr(0, i);
}

[[noreturn]] void ThrowWriteError(const std::string& path) {
    throw Exception("Unable to write to " + Utf8ToCp932(path));
}

}  // namespace

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    std::string data;
    if (ReadFileContent(path_, data)) {
        const std::vector<Line> lines = SplitLines(data);
        size_t begin;
        size_t end;
        std::string_view value;
        if (FindSection(lines, Trim(section), begin, end) && FindKey(lines, begin, end, Trim(key), &value) != end)
            return std::string(Limit(Unquote(value), limit_));
    }
    std::string_view d = def;
    while (!d.empty() && IsBlank(d.back()))
        d.remove_suffix(1);
    return std::string(Limit(d, limit_));
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    const std::string text = ReadString(section, key, "");
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return def;
    // Decimal text must fit 32 signed bits; hexadecimal text 32 bits of pattern.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t v = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return def;
        v = v * base + digit;
        if (v > limit)
            return def;
    }
    const auto pattern = static_cast<uint32_t>(v);
    return static_cast<int32_t>(negative ? 0u - pattern : pattern);
}

bool IniFile::SectionExists(const std::string& section) const {
    std::string data;
    if (!ReadFileContent(path_, data))
        return false;
    const std::vector<Line> lines = SplitLines(data);
    size_t begin;
    size_t end;
    if (!FindSection(lines, Trim(section), begin, end))
        return false;
    for (size_t i = begin; i < end; ++i)
        if (!Trim(lines[i].text).empty())
            return true;
    return false;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    std::string data;
    if (!ReadFileContent(path_, data)) {
        // A missing file is created; one that exists but cannot be read
        // must not be replaced by a file holding only the new key.
        if (errno != ENOENT)
            ThrowWriteError(path_);
        data.clear();
    }
    const std::vector<Line> lines = SplitLines(data);

    // The new text is: lines [0, at) kept, then insert, then lines [resume, end) kept.
    size_t at = lines.size();
    size_t resume = lines.size();
    std::string insert;
    size_t begin;
    size_t end;
    if (FindSection(lines, sectionName, begin, end)) {
        const size_t k = FindKey(lines, begin, end, keyName);
        if (k != end) {
            std::string_view existingName;
            std::string_view ignored;
            KeyLine(lines[k].text, existingName, ignored);
            insert.append(existingName).append("=").append(value).append(kCrLf);
            at = k;
            resume = k + 1;
        } else {
            size_t last = begin;  // after the header when the section has no text
            for (size_t i = begin; i < end; ++i)
                if (!Trim(lines[i].text).empty())
                    last = i + 1;
            insert.append(keyName).append("=").append(value).append(kCrLf);
            at = resume = last;
        }
    } else {
        insert.append("[").append(sectionName).append("]").append(kCrLf);
        insert.append(keyName).append("=").append(value).append(kCrLf);
    }

    std::string out;
    out.reserve(data.size() + insert.size() + 2);
    for (size_t i = 0; i < at; ++i) {
        out.append(lines[i].text).append(lines[i].eol);
        if (i + 1 == at && lines[i].eol.empty())
            out.append(kCrLf);  // the old last line now has a successor
    }
    out += insert;
    for (size_t i = resume; i < lines.size(); ++i)
        out.append(lines[i].text).append(lines[i].eol);
    if (!ReplaceFileContent(path_, out))
        ThrowWriteError(path_);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

}  // namespace platform
