#include "Angofunction_zt.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "platform/text/Cp932.h"
#include "platform/text/IniFile.h"
#include "ui/PlainMessage.h"

const char* const kSettingKey = "845207158342";

namespace {

const char kBadKeyMessage[] = "パスワードが不正です。";

// The key's digits, or none when the key is unusable.
bool KeyDigits(const std::string& key, std::vector<int>& digits) {
    if (key.empty() || key.size() > 20) return false;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        digits.push_back(c - '0');
    }
    return true;
}

}  // namespace

std::string DecodeSetting(const std::string& value) { return DecodeSettingWithKey(value, kSettingKey); }

std::string DecodeSettingWithKey(const std::string& value, const std::string& key) {
    if (value.empty()) return "";
    std::vector<int> d;
    if (!KeyDigits(key, d)) {
        ShowPlainMessage(platform::Utf8ToCp932(kBadKeyMessage));
        return "";
    }
    const std::u16string chars = platform::Cp932ToUtf16(value);
    std::u16string result;
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string ansi = platform::Utf16ToCp932(std::u16string(1, chars[i]));
        const int v = static_cast<signed char>(ansi.empty() ? 0 : ansi[0]);
        const int r = v + d[i % d.size()];
        const unsigned char b = static_cast<unsigned char>(((r % 256) + 256) % 256);
        // A lead byte on its own is no character and adds nothing.
        if (platform::IsCp932LeadByte(b)) continue;
        result += platform::Cp932ToUtf16(std::string(1, static_cast<char>(b)));
    }
    return platform::Utf16ToCp932(result);
}

bool EncodeSetting(const std::string& plain, std::string& encoded, std::string& reason) {
    std::vector<int> d;
    KeyDigits(kSettingKey, d);
    std::string out;
    for (size_t i = 0; i < plain.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(plain[i]);
        if (c < 0x20 || c > 0x7E) {
            reason = "only printable ASCII characters can be stored";
            return false;
        }
        out += static_cast<char>(c - d[i % d.size()]);
    }
    if (out.empty()) {
        reason = "an empty value cannot be stored";
        return false;
    }
    // The INI reader trims blanks and strips one pair of quotes: prove the
    // value comes back through a real file before handing it out.
    char dir[] = "/tmp/qvn-encode-XXXXXX";
    if (!mkdtemp(dir)) {
        reason = "cannot create a temporary folder";
        return false;
    }
    const std::string path = std::string(dir) + "/check.ini";
    bool same = false;
    try {
        platform::IniFile ini(path);
        ini.WriteString("CHECK", "VALUE", out);
        same = DecodeSetting(ini.ReadString("CHECK", "VALUE", "")) == plain;
    } catch (const std::exception&) {
        same = false;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!same) {
        reason = "the encoded form would not survive the INI file (blank or quote at an end)";
        return false;
    }
    encoded = out;
    return true;
}
