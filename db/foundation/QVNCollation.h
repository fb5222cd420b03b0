#pragma once
// The engine's one collation, frozen: every string comparison of the engine
// (typed values, LIKE, B-tree keys, name lookups) goes through it, so an
// index's order never changes with the process locale or a library version.
//
// 8-bit text is CP932, decoded one character at a time by a table of our own.
// Level one compares UTF-16 code units after folding to lower case by the
// Unicode simple case mapping; a case-sensitive comparison then orders lower
// case before upper case at the first position that differs only in case.
// Comparisons stop at a terminating zero or at the given length, whichever
// comes first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn_collation {

// One decoded character of 8-bit text: its collation unit and its byte length.
// A defined character's unit is its UTF-16 code unit; a byte pair without a
// character, and a lead byte whose trail lies beyond the limit, get units
// above every UTF-16 unit, unique to their bytes.
struct AnsiChar {
    char32_t Unit;
    int Length;
};

// s must hold at least one byte.
AnsiChar DecodeAnsiChar(std::string_view S);

// The simple case mappings of one code point.
char32_t LowerCodePoint(char32_t Cp);
char32_t UpperCodePoint(char32_t Cp);
// A collation unit folded to lower case (units beyond UTF-16 stay as they are).
char32_t FoldUnit(char32_t Unit);

}  // namespace qvn_collation

// -1, 0 or 1.
int QVNCompareAnsiText(std::string_view A, std::string_view B, bool CaseInsensitive);
// QVNCompareAnsiText(A, B, true) for names: a name mostly comes as it is
// spelt, and the same bytes always compare equal, so they settle it first.
int QVNCompareAnsiNames(std::string_view A, std::string_view B);
int QVNCompareWideText(std::u16string_view A, std::u16string_view B, bool CaseInsensitive);

// Appends bytes whose memcmp order among texts is the comparison's order
// above (equal bytes for texts it finds equal), and whose encodings are
// never a prefix of one another. False, with Key left partly appended,
// where no bytes give that order: a case-sensitive text holding a lone
// surrogate, which the comparison orders against its neighbours
// inconsistently.
bool QVNAppendAnsiTextSortKey(std::string_view S, bool CaseInsensitive, std::string& Key);
bool QVNAppendWideTextSortKey(std::u16string_view S, bool CaseInsensitive, std::string& Key);
// The same key for an ANSI text built unit by unit, without the short way
// for ASCII text: what that short way must agree with byte for byte.
bool QVNAppendAnsiTextSortKeyByUnits(std::string_view S, bool CaseInsensitive, std::string& Key);

// Every letter mapped by the simple case mapping (a surrogate pair as one
// character); the length never changes.
std::u16string UpperCaseWideText(std::u16string_view S);
std::u16string LowerCaseWideText(std::u16string_view S);
// ASCII letters of CP932 text, stepping over double-byte characters.
std::string UpperCaseAnsiText(std::string_view S);
// UpperCaseAnsiText(A) == UpperCaseAnsiText(B), without building either.
bool SameUpperCaseAnsiText(std::string_view A, std::string_view B);
