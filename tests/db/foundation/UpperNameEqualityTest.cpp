// Names compared as their upper-cased forms without building them: the
// answer must be the one comparing UpperCaseAnsiText of both gives, for
// ASCII letters in any case mix and for CP932 text whose trail bytes are
// letters (which upper-casing leaves alone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/foundation/QVNCollation.h"

namespace {

bool ByUpperCasing(const std::string& A, const std::string& B) { return UpperCaseAnsiText(A) == UpperCaseAnsiText(B); }

TEST(SameUpperCaseAnsiText, NamedCases) {
    struct Case {
        std::string A, B;
        bool Same;
    } cases[] = {
        {"", "", true},
        {"t", "T", true},
        {"Customer_Name", "CUSTOMER_name", true},
        {"ab", "abc", false},
        {"a_", "A_", true},
        {"[", "{", false},  // 0x5B and 0x7B: only a to z fold
        {"\x83\x61", "\x83\x61", true},
        {"\x83\x61", "\x83\x41", false},  // a trail byte keeps its case
        {"\x83\x61x", "\x83\x61X", true},  // the letter after a double-byte character folds
        {"\x83\x83\x61", "\x83\x83\x41", true},  // 0x83 as a trail byte: the letter after it folds
        {"x\x83", "X\x83", true},  // a lead byte at the very end
        {"\x83", "\x84", false},
        {"\xb1" "a", "\xb1" "A", true},  // half-width katakana is one byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameUpperCaseAnsiText(c.A, c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(SameUpperCaseAnsiText(c.B, c.A), c.Same) << c.B << " / " << c.A;
        EXPECT_EQ(ByUpperCasing(c.A, c.B), c.Same) << c.A << " / " << c.B;
    }
}

TEST(SameUpperCaseAnsiText, AgreesWithUpperCasingOnEveryShortText) {
    // Every text of up to three bytes over letters of both cases, lead and
    // trail bytes and a byte that is both: each text steps over its own
    // double-byte characters, wherever they start.
    const std::string alphabet = std::string("aAbZ_") + "\x83\x81\x5c\xb1";
    std::vector<std::string> texts{""};
    for (size_t from = 0, length = 1; length <= 3; ++length) {
        const size_t to = texts.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet) texts.push_back(texts[i] + c);
        from = to;
    }
    int disagreements = 0;
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            if (SameUpperCaseAnsiText(a, b) != ByUpperCasing(a, b) && ++disagreements <= 5)
                ADD_FAILURE() << "disagree on '" << a << "' and '" << b << "'";
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
