#pragma once
// The SQL LIKE matcher for CP932 and UTF-16 text, and the strict parsers of
// the SQL date and time literals.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DateTime.h"

// Texts and patterns end at their length or at a zero character. Characters
// compare through the engine's collation (QVNCollation), with or without case.
// "%" matches any run of characters, but the rest of the pattern is never
// tried against the empty rest of the text (a%% does not match a) unless that
// rest is a single "%"; "_" matches one character; the escape character makes
// the next pattern character literal. 8-bit text is walked by whole CP932
// characters. Time and memory grow with text length times pattern length.
bool MatchLikePatternAnsi(std::string_view Text, std::string_view Pattern, bool HasEscape, char EscapeChar,
                          bool CaseInsensitive);
bool MatchLikePatternWide(std::u16string_view Text, std::u16string_view Pattern, bool HasEscape,
                          char16_t EscapeChar, bool CaseInsensitive);

// A LIKE pattern read once and matched against many texts, as a condition
// over a table's rows does: the same answers as the functions above, without
// reading the pattern again or allocating per text. Setting the pattern it
// holds already costs one comparison of the pattern text.
class TQVNLikePattern {
public:
    void SetAnsi(std::string_view Pattern, bool HasEscape, char EscapeChar);
    void SetWide(std::u16string_view Pattern, bool HasEscape, char16_t EscapeChar);
    // The text in the form of the pattern set last.
    bool MatchAnsi(std::string_view Text, bool CaseInsensitive);
    bool MatchWide(std::u16string_view Text, bool CaseInsensitive);

    enum class TTokenKind : uint8_t { AnyRun, AnyOne, Literal, DanglingEscape };
    struct TToken {
        TTokenKind Kind;
        char32_t Unit;
        char32_t Folded;
    };

private:
    bool Match(bool CaseInsensitive);

    // What the tokens were read from: 0 none, 1 8-bit, 2 wide.
    int FForm = 0;
    std::string FAnsiSource;
    std::u16string FWideSource;
    bool FHasEscape = false;
    char32_t FEscape = 0;
    std::vector<TToken> FTokens;
    // The text's units, kept for the next text.
    std::vector<char32_t> FText;
    std::vector<char32_t> FPatternUnits;
    std::vector<bool> FSingleByte;
};

// YYYY-MM-DD, HH:MM:SS and YYYY-MM-DD HH:MM:SS: ASCII digit groups of the
// exact lengths, any one non-digit character between them and at most one
// after them. False for a malformed text; numbers out of range (month 13,
// hour 25) raise platform::EConvertError.
bool TryParseSQLDate(std::string_view Text, platform::TDateTime& Value);
bool TryParseSQLTime(std::string_view Text, platform::TDateTime& Value);
bool TryParseSQLTimestamp(std::string_view Text, platform::TDateTime& Value);
