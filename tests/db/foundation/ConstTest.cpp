#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "db/foundation/QVNConst.h"

namespace {

TEST(ReservedWords, TableHoldsDistinctUpperCaseTexts) {
    std::set<std::string> seen;
    for (int i = 0; i < kReservedWordCount; ++i) {
        const std::string w = kReservedWords[i];
        for (char ch : w) EXPECT_FALSE(std::islower(static_cast<unsigned char>(ch))) << w;
        EXPECT_TRUE(seen.insert(w).second) << w;
        EXPECT_EQ(FindReservedWord(w), i) << w;
    }
    EXPECT_EQ(std::string(kReservedWords[rwABSOLUTE]), "ABSOLUTE");
    EXPECT_EQ(std::string(kReservedWords[rwRNDUP]), "RNDUP");
    EXPECT_EQ(rwRNDUP, 291);
}

TEST(ReservedWords, Lookup) {
    struct Case {
        const char* word;
        int ordinal;
    } cases[] = {
        {"select", 179},      {"Select", 179},  {"SELECT", 179}, {"END-EXEC", 74},  {"end-exec", 74},
        {"LASTAUTOINC", 234}, {"LAST_AUTOINC", -1}, {"ACTIO", -1}, {"ABS", 267},   {"ABSOLUTE", 0},
        {"", -1},             {"SELECTX", -1},  {"rndup", 291},
    };
    for (const auto& c : cases) EXPECT_EQ(FindReservedWord(c.word), c.ordinal) << c.word;
    // A double-byte character whose trail byte is a lower-case letter is not upper-cased.
    EXPECT_EQ(FindReservedWord("\x83\x61"), -1);
    EXPECT_EQ(FindReservedWord("s\x83\x65lect"), -1);
}

// The UTF-16 lookup (the lexer's) against the 8-bit one, which compares
// with every word in turn: prefixes, extensions and one-letter changes of
// every word are the texts most likely to meet a word on the way through
// the lookup's table.
TEST(ReservedWords, Utf16LookupAgreesWithTheWordByWordOne) {
    std::vector<std::string> texts = {"=", "<>", "||", "*", "_", "A", "Z", "END-", "-EXEC", "RNDUPS"};
    for (int i = 0; i < kReservedWordCount; ++i) {
        const std::string w = kReservedWords[i];
        for (size_t n = 1; n <= w.size(); ++n) texts.push_back(w.substr(0, n));
        texts.push_back(w + "S");
        texts.push_back(w + "_");
        texts.push_back("X" + w);
        for (size_t k = 0; k < w.size(); ++k) {
            std::string changed = w;
            changed[k] = changed[k] == 'Z' ? 'A' : static_cast<char>(changed[k] + 1);
            texts.push_back(changed);
            std::string lower = w;
            lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[k])));
            texts.push_back(lower);
        }
    }
    for (const std::string& text : texts) {
        const std::u16string wide(text.begin(), text.end());
        EXPECT_EQ(FindReservedWord(std::u16string_view(wide)), FindReservedWord(std::string_view(text))) << text;
    }
}

}  // namespace
