#pragma once
// The SQL LIKE matcher for CP932 and UTF-16 text, and the strict parsers of
// the SQL date and time literals.
#include <string>
#include <string_view>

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

// YYYY-MM-DD, HH:MM:SS and YYYY-MM-DD HH:MM:SS: ASCII digit groups of the
// exact lengths, any one non-digit character between them and at most one
// after them. False for a malformed text; numbers out of range (month 13,
// hour 25) raise platform::EConvertError.
bool TryParseSQLDate(std::string_view Text, platform::TDateTime& Value);
bool TryParseSQLTime(std::string_view Text, platform::TDateTime& Value);
bool TryParseSQLTimestamp(std::string_view Text, platform::TDateTime& Value);
