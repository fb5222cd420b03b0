/*
 * Checks SQL LIKE matching and the parsing of SQL date and time literals. A table of cases runs
 * through the one-shot matchers and through a pattern object kept between matches, in both 8-bit
 * CP932 and wide form, so that the forms must agree. Random short strings are then compared with
 * Reference, a small recursive statement of the rules that is simple but too slow for long texts.
 * The parser test at the end separates text of the wrong shape, which returns false, from
 * well-shaped text with impossible values, which throws.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "db/foundation/QVNUtils.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"

using namespace platform;

namespace {

// Text and pattern are stored as CP932 bytes; the wide matcher gets the same row after conversion
// by W. The escape character is not part of the row, because the tests using it always pass a
// backslash.
struct LikeCase {
    std::string text, pattern;
    bool hasEscape;
    bool caseInsensitive;
    bool expected;
};

// CP932 bytes.
const std::string kKataI_small = "\x83\x42";  // ィ (trail byte is "B")
const std::string kKataA = "\x83\x41";        // ア (trail byte is "A")
const std::string kKataI = "\x83\x43";        // ウ
const std::string kSo = "\x83\x5C";           // ソ (trail byte is "\")
// The two full-width letters differ by 0x21 in their trail byte, not by the 0x20 that separates
// ASCII cases, so folding them needs a rule for whole characters.
const std::string kFwA = "\x82\x60";          // Ａ
const std::string kFwa = "\x82\x81";          // ａ

// A '%' that ends the pattern accepts any rest, even an empty one, but an earlier '%' needs at
// least one character left. So "a%%" fails on "a": after the letter, nothing remains for the first
// '%'. On "abc" the rest is "bc", and the final '%' takes what the first one leaves. The
// double-byte rows make sure '_' takes a whole character and that a trail byte never matches an
// ASCII letter or acts as an escape.
const LikeCase kLikeCases[] = {
    {"abc", "a%c", false, false, true},
    {"ac", "a%c", false, false, true},
    {"abc", "_b%", false, false, true},
    {"", "%", false, false, true},
    {"", "a%", false, false, false},
    {"50%", "50\\%", true, false, true},
    {"500", "50\\%", true, false, false},
    {"ABC", "a_c", false, true, true},
    {"ABC", "a_c", false, false, false},
    {"a", "a%%", false, false, false},   // kept: % never tries the empty rest
    {"", "%%", false, false, false},
    {"abc", "a%%", false, false, true},
    {"xaybz", "%a%b%", false, false, true},
    {"ab", "a%b%", false, false, true},
    {"ab", "a%b%%", false, false, false},
    {"abc", "abc", false, false, true},
    {"abc", "ab", false, false, false},
    {"ab", "abc", false, false, false},
    {"a_b", "a\\_b", true, false, true},
    {"axb", "a\\_b", true, false, false},
    {"ab", "ab\\", true, false, false},  // a trailing escape matches nothing
    {"ab\\", "ab\\", true, false, false},
    {"a\\b", "a\\\\b", true, false, true},
    {"a\\b", "a\\b", false, false, true},
    // Whole CP932 characters.
    {kKataI_small, "%B%", false, false, false},
    {kKataA + kKataI, "__", false, false, true},
    {kKataA + kKataI, "____", false, false, false},
    {kKataA + kKataI, "_", false, false, false},
    {kKataA + kKataI, "%" + kKataI, false, false, true},
    {kSo, kSo, true, false, true},
    {kSo + "x", kSo + "%", true, false, true},
    {kKataA, "%a", false, true, false},
    {kFwa, kFwA, false, true, true},
    {kFwa, kFwA, false, false, false},
    {"x" + kFwA + "y", "_" + kFwa + "_", false, true, true},
};

std::u16string W(const std::string& s) { return Cp932ToUtf16(s); }

TEST(LikeMatching, TableThroughBothMatchers) {
    for (const auto& c : kLikeCases) {
        EXPECT_EQ(MatchLikePatternAnsi(c.text, c.pattern, c.hasEscape, '\\', c.caseInsensitive), c.expected)
            << "'" << c.text << "' LIKE '" << c.pattern << "'";
        EXPECT_EQ(MatchLikePatternWide(W(c.text), W(c.pattern), c.hasEscape, u'\\', c.caseInsensitive), c.expected)
            << "wide '" << c.text << "' LIKE '" << c.pattern << "'";
    }
}

// One pattern object held across every case, as a condition holds it from
// row to row: each case switches pattern, escape, case mode or 8-bit/wide
// form (or keeps them), and must answer as a fresh match does.
TEST(LikeMatching, HeldPatternAnswersAsAFreshMatch) {
    TQVNLikePattern held;
    // The second pass runs the table backwards, so a case follows a different neighbour and
    // anything left over from the previous pattern has another chance to show.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t n = 0; n < std::size(kLikeCases); ++n) {
            const auto& c = kLikeCases[pass == 0 ? n : std::size(kLikeCases) - 1 - n];
            // The repeat sets the same two patterns again, which covers an unchanged pattern as
            // well as a changed one. The 8-bit and wide forms alternate on one object, so setting
            // one must not disturb the other's answers.
            for (int again = 0; again < 2; ++again) {
                held.SetAnsi(c.pattern, c.hasEscape, '\\');
                EXPECT_EQ(held.MatchAnsi(c.text, c.caseInsensitive), c.expected)
                    << "'" << c.text << "' LIKE '" << c.pattern << "'";
                held.SetWide(W(c.pattern), c.hasEscape, u'\\');
                EXPECT_EQ(held.MatchWide(W(c.text), c.caseInsensitive), c.expected)
                    << "wide '" << c.text << "' LIKE '" << c.pattern << "'";
            }
        }
    }
    // The same pattern text under another escape, or none, or the same text
    // in the other form: each a different pattern.
    struct Step {
        std::string pattern;
        bool hasEscape;
        char escape;
        bool wide;
        std::string text;
        bool expected;
    };
    // With '!' as the escape, "a!%" matches just the text "a%". Without an escape, or with '#',
    // the '!' is an ordinary character and '%' a wildcard, so "a!x" matches. Comparing the pattern
    // text alone is therefore not enough to tell whether a held pattern is still current.
    const Step steps[] = {
        {"a!%", true, '!', false, "a%", true},       {"a!%", true, '!', false, "a!x", false},
        {"a!%", false, '!', false, "a!x", true},     {"a!%", true, '#', false, "a!x", true},
        {"a!%", true, '!', true, "a!x", false},      {"a!%", false, '!', true, "a!x", true},
        {"a!%", true, '!', false, "a!x", false},     {kSo + "%", true, '\\', false, kSo + "x", true},
        // ソ's trail byte is the escape character: it escapes nothing.
        {kSo + "%", true, '\\', false, "x", false}, {"\\%", true, '\\', false, "x", false},
        {"\\%", true, '\\', false, "%", true},    {"\\%", false, '\\', false, "\\x", true},
        // The wide text set before the 8-bit ones comes back.
        {"a!%", false, '!', true, "a!x", true},
    };
    for (const Step& s : steps) {
        if (s.wide) {
            held.SetWide(W(s.pattern), s.hasEscape, static_cast<char16_t>(s.escape));
            EXPECT_EQ(held.MatchWide(W(s.text), false), s.expected) << "wide '" << s.text << "' LIKE '" << s.pattern;
        } else {
            held.SetAnsi(s.pattern, s.hasEscape, s.escape);
            EXPECT_EQ(held.MatchAnsi(s.text, false), s.expected) << "'" << s.text << "' LIKE '" << s.pattern;
        }
        // The one-shot functions answer the same step, which shows that the expected value is
        // right in itself and does not depend on the steps before it.
        EXPECT_EQ(s.wide ? MatchLikePatternWide(W(s.text), W(s.pattern), s.hasEscape, static_cast<char16_t>(s.escape),
                                                false)
                         : MatchLikePatternAnsi(s.text, s.pattern, s.hasEscape, s.escape, false),
                  s.expected)
            << "fresh '" << s.text << "' LIKE '" << s.pattern;
    }
}

TEST(LikeMatching, TextsAndPatternsEndAtAZero) {
    // The explicit length puts the zero and the bytes after it inside the string; a plain literal
    // would already end there. Matching must see "ab" and ignore the "cd".
    EXPECT_TRUE(MatchLikePatternAnsi(std::string("ab\0cd", 5), "ab", false, '\\', false));
    EXPECT_TRUE(MatchLikePatternAnsi("ab", std::string("a_\0zz", 5), false, '\\', false));
    EXPECT_TRUE(MatchLikePatternWide(std::u16string(u"ab\0cd", 5), u"a%", false, u'\\', false));
    // A lead byte cut off by the end of the text is one character of its own.
    EXPECT_TRUE(MatchLikePatternAnsi(std::string_view("a\x83", 2), "__", false, '\\', false));
    // The lone lead byte must not pass for the complete character that begins with the same byte.
    EXPECT_FALSE(MatchLikePatternAnsi(std::string_view("a\x83", 2), "_" + kKataA, false, '\\', false));
}

// The text is 1048576 characters with a single 'b' at the end. Trying all ways to divide it among
// the '%' runs would take impractically long, so finishing at all is part of the check. The
// pattern with 'c' is the hard one, since no division can succeed.
TEST(LikeMatching, LongTextsWithManyRunsFinish) {
    std::string text(1 << 20, 'a');
    text.back() = 'b';
    EXPECT_TRUE(MatchLikePatternAnsi(text, "%a%a%a%a%a%a%a%a%b", false, '\\', false));
    EXPECT_FALSE(MatchLikePatternAnsi(text, "%a%a%a%a%a%a%a%a%c%", false, '\\', false));
    EXPECT_TRUE(MatchLikePatternAnsi(text, "a%", false, '\\', false));
    const std::u16string wide(text.begin(), text.end());
    EXPECT_TRUE(MatchLikePatternWide(wide, u"%a%a%a%a%b", false, u'\\', true));
}

// The matching rules transcribed directly, for comparison on short strings;
// caseInsensitive folds ASCII letters only.
char16_t FoldAscii(char16_t c, bool caseInsensitive) {
    return caseInsensitive && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The order of the checks is part of the rules. A lone "%" is accepted before the empty-text
// check, so it matches an empty text, while "%%" falls through to that check and fails.
bool Reference(std::u16string_view t, std::u16string_view p, bool hasEscape, char16_t esc,
               bool caseInsensitive = false) {
    if (p == u"%") return true;
    if (t.empty()) return p.empty();
    if (p.empty()) return false;
    if (p[0] == u'%') {
        // The loop stops before the end of the text, so the rest of the pattern is never tried
        // against an empty text. This is what makes "a%%" fail on "a".
        for (size_t i = 0; i < t.size(); ++i)
            if (Reference(t.substr(i), p.substr(1), hasEscape, esc, caseInsensitive)) return true;
        return false;
    }
    if (p[0] == u'_') return Reference(t.substr(1), p.substr(1), hasEscape, esc, caseInsensitive);
    // k is the position of the literal to compare: 0 normally, 1 after an escape. For "\%" the
    // first character is the backslash, so k becomes 1 and '%' is compared as plain text, because
    // the wildcard checks above looked only at the first character.
    size_t k = 0;
    if (hasEscape && p[0] == esc) {
        k = 1;
        // An escape with nothing after it has no literal to compare, so it fails whatever the text
        // holds.
        if (p.size() < 2) return false;
    }
    if (FoldAscii(p[k], caseInsensitive) != FoldAscii(t[0], caseInsensitive)) return false;
    return Reference(t.substr(1), p.substr(k + 1), hasEscape, esc, caseInsensitive);
}

TEST(LikeMatching, AgreesWithTheRecursiveRules) {
    std::mt19937 rng(42);
    const char16_t textAlphabet[] = u"ab%_\\";
    // The wildcards appear twice to be drawn more often. The seven entries match the modulus
    // below, which keeps the terminating zero out of the patterns.
    const char16_t patternAlphabet[] = u"ab%%__\\";
    for (int i = 0; i < 30000; ++i) {
        std::u16string t, p;
        for (int n = rng() % 7; n > 0; --n) t += textAlphabet[rng() % 5];
        for (int n = rng() % 7; n > 0; --n) p += patternAlphabet[rng() % 7];
        const bool esc = rng() % 2;
        const bool expected = Reference(t, p, esc, u'\\');
        ASSERT_EQ(MatchLikePatternWide(t, p, esc, u'\\', false), expected) << std::string(t.begin(), t.end()) << " / "
                                                                           << std::string(p.begin(), p.end());
        // Both alphabets are ASCII, so copying each wide character into a char loses nothing and
        // both matchers see the same text.
        ASSERT_EQ(MatchLikePatternAnsi(std::string(t.begin(), t.end()), std::string(p.begin(), p.end()), esc, '\\',
                                       false),
                  expected);
    }
}

// A held pattern, as a condition keeps it over a table's rows, against
// longer texts: runs of '%' that must try many lengths before a later
// literal fits, in either case, and a trailing run of two that needs one
// more character.
TEST(LikeMatching, HeldPatternAgreesWithTheRecursiveRulesOnLongerTexts) {
    std::mt19937 rng(7);
    // 'c' occurs in texts but never in patterns, so only a wildcard can cover it. Lengths stay
    // below 12 and 8 because Reference branches at each '%' and its cost climbs steeply.
    const char16_t textAlphabet[] = u"aAbBc";
    const char16_t patternAlphabet[] = u"aAbB%%%_";
    TQVNLikePattern held;
    for (int i = 0; i < 20000; ++i) {
        std::u16string t, p;
        for (int n = rng() % 12; n > 0; --n) t += textAlphabet[rng() % 5];
        for (int n = rng() % 8; n > 0; --n) p += patternAlphabet[rng() % 8];
        const bool caseInsensitive = rng() % 2;
        const std::string ansiText(t.begin(), t.end()), ansiPattern(p.begin(), p.end());
        // The pattern is replaced on each round but the object stays, so a wrong answer may come
        // from the preceding pattern as well as from this one.
        held.SetAnsi(ansiPattern, false, '\\');
        ASSERT_EQ(held.MatchAnsi(ansiText, caseInsensitive), Reference(t, p, false, u'\\', caseInsensitive))
            << ansiText << " / " << ansiPattern << " / " << caseInsensitive;
    }
}

// Expected values count days from 1899-12-30, with the time as a fraction of a day: 10:20:30 is
// 37230 seconds, or 37230 / 86400.0. Fields need their full width, so "2024-1-05" and "7:05:00"
// are refused.
TEST(SQLDateTimeParsers, Table) {
    struct Case {
        const char* text;
        int kind;  // 0 date, 1 time, 2 timestamp
        bool ok;
        TDateTime value;
    } cases[] = {
        {"2024-01-05", 0, true, 45296},
        {"2024/01/05", 0, true, 45296},
        {"2024-01-05 ", 0, true, 45296},
        {"2024-1-05", 0, false, 0},
        {"20240105", 0, false, 0},
        {"2024-01-05 10:00", 0, false, 0},
        {"\x82\x51\x82\x4F\x82\x51\x82\x53-01-05", 0, false, 0},  // full-width digits
        {"", 0, false, 0},
        {"10:20:30", 1, true, (10 * 3600 + 20 * 60 + 30) / 86400.0},
        {"7:05:00", 1, false, 0},
        {"2024-01-05 10:20:30", 2, true, 45296 + (10 * 3600 + 20 * 60 + 30) / 86400.0},
        {"2024-01-05T10:20:30Z", 2, true, 45296 + (10 * 3600 + 20 * 60 + 30) / 86400.0},
        {"2024-01-05 10:20", 2, false, 0},
        // Before day 0 the time of day counts away from it.
        {"1899-12-29 06:00:00", 2, true, -1.25},
        {"1899-12-30 06:00:00", 2, true, 0.25},
        {"1600-06-15 18:30:00", 2, true, -109405 - (18 * 60 + 30) / 1440.0},
    };
    for (const auto& c : cases) {
        // The output is compared only after success; what a failed parse leaves in it is not
        // checked.
        TDateTime v = -1;
        const bool ok = c.kind == 0   ? TryParseSQLDate(c.text, v)
                        : c.kind == 1 ? TryParseSQLTime(c.text, v)
                                      : TryParseSQLTimestamp(c.text, v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            // The tolerance of 1e-9 days is about 0.09 ms, enough for rounding in the fraction but
            // far less than one second.
            EXPECT_NEAR(v, c.value, 1e-9) << c.text;
        }
    }
    TDateTime v;
    // These have the right shape but name no real date or time: February 2024 has 29 days, and
    // there is no month 13, hour 25 or minute 60. Callers must be ready for an exception as well
    // as for false.
    EXPECT_THROW(TryParseSQLDate("2024-02-30", v), EConvertError);
    EXPECT_THROW(TryParseSQLDate("2024-13-01", v), EConvertError);
    EXPECT_THROW(TryParseSQLTime("25:00:00", v), EConvertError);
    EXPECT_THROW(TryParseSQLTimestamp("2024-01-05 10:60:00", v), EConvertError);
}

}  // namespace
