#include "db/foundation/QVNUtils.h"

#include <vector>

#include "db/foundation/QVNCollation.h"

using namespace platform;

namespace {

enum class TokenKind { AnyRun, AnyOne, Literal, DanglingEscape };

struct PatternToken {
    TokenKind Kind;
    char32_t Unit;
};

// Characters as collation units, up to the length or a zero character.
std::vector<char32_t> AnsiUnits(std::string_view s, std::vector<bool>* singleByte = nullptr) {
    std::vector<char32_t> units;
    while (!s.empty() && s[0] != '\0') {
        const qvn_collation::AnsiChar c = qvn_collation::DecodeAnsiChar(s);
        units.push_back(c.Unit);
        if (singleByte) singleByte->push_back(c.Length == 1);
        s.remove_prefix(static_cast<size_t>(c.Length));
    }
    return units;
}

std::vector<char32_t> WideUnits(std::u16string_view s) {
    std::vector<char32_t> units;
    for (char16_t c : s) {
        if (c == u'\0') break;
        units.push_back(c);
    }
    return units;
}

// '%' and '_' are tested before the escape character, so they never escape.
std::vector<PatternToken> Tokenize(const std::vector<char32_t>& pattern, const std::vector<bool>* singleByte,
                                   bool hasEscape, char32_t escapeUnit) {
    std::vector<PatternToken> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char32_t u = pattern[i];
        const bool whole = !singleByte || (*singleByte)[i];
        if (u == '%' && whole) {
            tokens.push_back({TokenKind::AnyRun, 0});
        } else if (u == '_' && whole) {
            tokens.push_back({TokenKind::AnyOne, 0});
        } else if (hasEscape && u == escapeUnit && whole) {
            if (i + 1 == pattern.size()) {
                tokens.push_back({TokenKind::DanglingEscape, 0});
            } else {
                tokens.push_back({TokenKind::Literal, pattern[++i]});
            }
        } else {
            tokens.push_back({TokenKind::Literal, u});
        }
    }
    return tokens;
}

// M(i, j): text from character i matches tokens from j. Computed from the
// end of the text backwards, one row per text position, with
// S(i, j) = M(i, j) or M(i + 1, j) or ... or M(n - 1, j) for the runs.
bool Match(const std::vector<char32_t>& text, const std::vector<PatternToken>& tokens, bool caseInsensitive) {
    const size_t n = text.size(), m = tokens.size();
    auto fold = [caseInsensitive](char32_t u) { return caseInsensitive ? qvn_collation::FoldUnit(u) : u; };
    auto restIsOneRun = [&](size_t j) { return j + 1 == m && tokens[j].Kind == TokenKind::AnyRun; };

    std::vector<char> next(m + 1, 0), cur(m + 1, 0);  // M(i + 1, .) and M(i, .)
    std::vector<char> suffixNext(m + 1, 0), suffixCur(m + 1, 0);  // S(i + 1, .) and S(i, .)
    // Row n: the text is exhausted.
    for (size_t j = 0; j <= m; ++j) next[j] = j < m && restIsOneRun(j) ? 1 : j == m;
    if (n == 0) return next[0];
    for (size_t ii = n; ii-- > 0;) {
        const char32_t t = fold(text[ii]);
        cur[m] = 0;
        suffixCur[m] = suffixNext[m];
        for (size_t j = m; j-- > 0;) {
            bool r;
            if (restIsOneRun(j)) {
                r = true;
            } else {
                switch (tokens[j].Kind) {
                    case TokenKind::AnyRun: r = cur[j + 1] || suffixNext[j + 1]; break;
                    case TokenKind::AnyOne: r = next[j + 1]; break;
                    case TokenKind::Literal: r = fold(tokens[j].Unit) == t && next[j + 1]; break;
                    default: r = false; break;
                }
            }
            cur[j] = r;
            suffixCur[j] = r || suffixNext[j];
        }
        cur[m] = 0;
        suffixCur[m] = 0;
        std::swap(cur, next);
        std::swap(suffixCur, suffixNext);
    }
    return next[0];
}

// Collects ASCII digits from pos and moves past the one character that ends
// them; true when exactly `digits` were found.
bool DigitGroup(std::string_view text, size_t& pos, int digits, int& value) {
    int count = 0;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (count < 9) value = value * 10 + (text[pos] - '0');
        ++count;
        ++pos;
    }
    if (pos < text.size()) ++pos;
    return count == digits;
}

bool ParseGroups(std::string_view text, std::initializer_list<int> lengths, int* values) {
    size_t pos = 0;
    for (int len : lengths)
        if (!DigitGroup(text, pos, len, *values++)) return false;
    return pos == text.size();
}

}  // namespace

bool MatchLikePatternAnsi(std::string_view text, std::string_view pattern, bool hasEscape, char escapeChar,
                          bool caseInsensitive) {
    std::vector<bool> singleByte;
    const std::vector<char32_t> patternUnits = AnsiUnits(pattern, &singleByte);
    const char escape[1] = {escapeChar};
    const char32_t escapeUnit = qvn_collation::DecodeAnsiChar(std::string_view(escape, 1)).Unit;
    return Match(AnsiUnits(text), Tokenize(patternUnits, &singleByte, hasEscape, escapeUnit), caseInsensitive);
}

bool MatchLikePatternWide(std::u16string_view text, std::u16string_view pattern, bool hasEscape,
                          char16_t escapeChar, bool caseInsensitive) {
    return Match(WideUnits(text), Tokenize(WideUnits(pattern), nullptr, hasEscape, escapeChar), caseInsensitive);
}

bool TryParseSQLDate(std::string_view text, TDateTime& value) {
    int v[3];
    if (!ParseGroups(text, {4, 2, 2}, v)) return false;
    value = EncodeDate(v[0], v[1], v[2]);
    return true;
}

bool TryParseSQLTime(std::string_view text, TDateTime& value) {
    int v[3];
    if (!ParseGroups(text, {2, 2, 2}, v)) return false;
    value = EncodeTime(v[0], v[1], v[2], 0);
    return true;
}

bool TryParseSQLTimestamp(std::string_view text, TDateTime& value) {
    int v[6];
    if (!ParseGroups(text, {4, 2, 2, 2, 2, 2}, v)) return false;
    value = ComposeDateTime(EncodeDate(v[0], v[1], v[2]), EncodeTime(v[3], v[4], v[5], 0));
    return true;
}
