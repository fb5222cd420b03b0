#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/foundation/QVNCollation.h"
#include "platform/text/Cp932.h"

namespace {

// CP932 bytes of a few characters.
const std::string kA_fw = "\x82\x60";    // Ａ U+FF21
const std::string ka_fw = "\x82\x81";    // ａ U+FF41
const std::string kKataA = "\x83\x41";   // ア U+30A2
const std::string kHiraA = "\x82\xA0";   // あ U+3042
const std::string kKanjiNen = "\x94\x4E";  // 年 U+5E74
const std::string kHalfKataA = "\xB1";   // ｱ U+FF71

// The sign of memcmp over two sort keys, shorter first on a common prefix.
int KeyOrder(const std::string& A, const std::string& B) {
    const int c = std::memcmp(A.data(), B.data(), std::min(A.size(), B.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

TEST(Collation, ComparisonAgreesWithTheSortKeysOnMixedText) {
    // Texts that share ASCII prefixes differing in case, then turn to
    // double-byte characters (some with ASCII trail bytes), bytes without a
    // character, a lead byte cut by the end, or a terminator before the end.
    const std::vector<std::string> pieces = {"a", "A", "b", "B", "z", "Z", "_", "0", "~", " ", kA_fw, ka_fw,
                                             kKataA, kHiraA, kHalfKataA, "\xC2\x81", "\xC2\xA0", "\xC3\xBF",
                                             std::string(1, '\0')};
    std::mt19937 random(20261214);
    std::vector<std::string> texts = {"", "abcdefghijklmnopqrstU", "ABCDEFGHIJKLMNOPQRSTu", "abc", "ABC"};
    for (int n = 0; n < 400; ++n) {
        std::string text = n % 3 == 0 ? "abcdefghijklmnopqrst" : n % 3 == 1 ? "ABCDEFGHIJKLMNOPQRST" : "";
        const int length = static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    for (const bool caseInsensitive : {true, false}) {
        std::vector<std::string> keys;
        for (const std::string& text : texts) {
            std::string key;
            ASSERT_TRUE(QVNAppendAnsiTextSortKey(text, caseInsensitive, key));
            keys.push_back(key);
        }
        for (size_t i = 0; i < texts.size(); ++i)
            for (size_t j = 0; j < texts.size(); ++j)
                ASSERT_EQ(QVNCompareAnsiText(texts[i], texts[j], caseInsensitive), KeyOrder(keys[i], keys[j]))
                    << caseInsensitive << " " << i << " " << j;
    }
}

TEST(Collation, AsciiSortKeysAreTheUnitByUnitKeys) {
    // Every ASCII byte alone and in words; text cut by a terminator (with
    // eight-bit bytes after it, which no key reads); text that turns to
    // eight-bit bytes after ASCII. Each key goes after bytes already in the
    // buffer, which it must keep.
    std::vector<std::string> texts = {"", "abc", "ABC", "aBc", "Zebra_09 ~{|}", "@[`{", std::string("ab\0CD", 5),
                                      std::string("Ab\0\x82\x60", 5), "abc" + kA_fw, "ABC" + kHalfKataA,
                                      kKanjiNen + "abc", "x\x7F\x80"};
    for (int b = 1; b < 0x80; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "Mx");
    for (const bool caseInsensitive : {true, false})
        for (const std::string& text : texts) {
            std::string quick = "prefix", units = "prefix";
            ASSERT_EQ(QVNAppendAnsiTextSortKey(text, caseInsensitive, quick),
                      QVNAppendAnsiTextSortKeyByUnits(text, caseInsensitive, units));
            EXPECT_EQ(quick, units) << caseInsensitive << " " << text;
        }
}

TEST(Collation, FixedOrderOfEightBitText) {
    // Each text sorts strictly before the next, case-sensitively.
    const std::vector<std::string> ordered = {
        "", "0", "9", "_", "a", "A", "ab", "Ab", "b", "B", "z", "Z",
        kHiraA, kKataA, kKanjiNen, ka_fw, kA_fw, kHalfKataA,
    };
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j) {
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(QVNCompareAnsiText(ordered[i], ordered[j], false), expected) << i << " " << j;
        }
}

TEST(Collation, IgnoringCaseFoldsByTheSimpleMapping) {
    struct Case {
        std::string a, b;
        int ci, cs;
    } cases[] = {
        {"a", "A", 0, -1},
        {"ABC", "abc", 0, 1},
        {"abc", "abd", -1, -1},
        {"Z", "a", 1, 1},  // Z folds to z, after a
        {"_", "a", -1, -1},
        {"_", "A", -1, -1},  // punctuation between Z and a sorts before the letters
        {ka_fw, kA_fw, 0, -1},
        {"a", "ab", -1, -1},
        {kKataA, kHiraA, 1, 1},
        {std::string("ab\0zz", 5), "ab", 0, 0},  // a terminator ends the text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QVNCompareAnsiText(c.a, c.b, true), c.ci) << c.a << " " << c.b;
        EXPECT_EQ(QVNCompareAnsiText(c.b, c.a, true), -c.ci) << c.a << " " << c.b;
        EXPECT_EQ(QVNCompareAnsiText(c.a, c.b, false), c.cs) << c.a << " " << c.b;
        const auto wa = platform::Cp932ToUtf16(c.a.substr(0, c.a.find('\0')));
        const auto wb = platform::Cp932ToUtf16(c.b);
        EXPECT_EQ(QVNCompareWideText(wa, wb, true), c.ci) << c.a << " " << c.b;
        EXPECT_EQ(QVNCompareWideText(wa, wb, false), c.cs) << c.a << " " << c.b;
    }
}

TEST(Collation, ALimitThatCutsADoubleByteCharacter) {
    const std::string text = "a" + kKataA;  // 61 83 41
    // Cut after the lead byte: the lead byte is a unit of its own, the trail never read.
    const std::string_view cut(text.data(), 2);
    EXPECT_EQ(qvn_collation::DecodeAnsiChar(cut.substr(1)).Length, 1);
    EXPECT_NE(QVNCompareAnsiText(cut, "a", false), 0);
    EXPECT_NE(QVNCompareAnsiText(cut, "aA", true), 0);  // the trail 0x41 is not an "A"
    EXPECT_EQ(QVNCompareAnsiText(cut, std::string_view("a\x83\x00", 3), false), 0);
    EXPECT_EQ(QVNCompareAnsiText(text, "a" + kKataA + "x", false), -1);
    // A pair without a character is one unit, distinct from every other pair.
    EXPECT_NE(QVNCompareAnsiText("\x85\x40", "\x85\x41", false), 0);
    EXPECT_EQ(qvn_collation::DecodeAnsiChar("\x85\x40").Length, 2);
}

TEST(Collation, TheFrozenTableAgreesWithTheConverter) {
    // Every defined double-byte character decodes as the platform converter does.
    int defined = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!platform::IsCp932LeadByte(static_cast<unsigned char>(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const auto c = qvn_collation::DecodeAnsiChar(std::string_view(bytes, 2));
            ASSERT_EQ(c.Length, 2);
            if (c.Unit >= 0x10000) continue;
            ++defined;
            const auto w = platform::Cp932ToUtf16(std::string_view(bytes, 2));
            ASSERT_EQ(w.size(), 1u) << std::hex << lead << " " << trail;
            EXPECT_EQ(char32_t(w[0]), c.Unit) << std::hex << lead << " " << trail;
        }
    }
    EXPECT_GT(defined, 7000);
}

TEST(WideCaseMaps, MapLettersAndKeepLengths) {
    struct Case {
        std::u16string in, upper, lower;
    } cases[] = {
        {u"abcXYZ_1", u"ABCXYZ_1", u"abcxyz_1"},
        {u"ａｂＣ", u"ＡＢＣ", u"ａｂｃ"},
        {u"αβγΔ", u"ΑΒΓΔ", u"αβγδ"},
        {u"привет", u"ПРИВЕТ", u"привет"},
        {u"あアｱ漢", u"あアｱ漢", u"あアｱ漢"},
        {u"ß", u"ß", u"ß"},  // no single-character upper case: unchanged, length kept
        {u"\U00010428x", u"\U00010400X", u"\U00010428x"},  // Deseret: a surrogate pair maps as one character
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperCaseWideText(c.in), c.upper);
        EXPECT_EQ(LowerCaseWideText(c.in), c.lower);
        EXPECT_EQ(UpperCaseWideText(c.in).size(), c.in.size());
    }
    EXPECT_EQ(UpperCaseAnsiText("select " + kKataA + "\x83\x61" + "x"), "SELECT " + kKataA + "\x83\x61" + "X");
}

}  // namespace
