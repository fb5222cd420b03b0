/*
 * Holds the reserved words and two lookups that turn a word into its index in that table, or -1.
 * The lookup for narrow text converts its word to upper case and compares it with the entries in
 * turn. The one for UTF-16 text packs the characters into an integer key and searches by that key.
 * A hash table of such keys is built from the same word list during compilation, so both sides
 * must pack characters alike.
 */
#include "db/foundation/QVNConst.h"

#include <array>
#include <cstring>
#include <string>

#include "db/foundation/QVNCollation.h"

// The index of a word is the lookup's result, so inserting an entry shifts the result of each word
// behind it. The entries must be in upper case to match. If there were fewer than
// kReservedWordCount, the rest would be null pointers, and building the key table would fail to
// compile.
constexpr const char* const kReservedWords[kReservedWordCount] = {
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY",
    "ARE", "AS", "ASC", "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN",
    "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BY", "CASCADE", "CASCADED", "CASE",
    "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHECK", "CLOSE",
    "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT",
    "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE",
    "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC",
    "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP",
    "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE",
    "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR",
    "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO",
    "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR",
    "INITIALLY", "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT",
    "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST",
    "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX",
    "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL",
    "NATURAL", "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER",
    "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE",
    "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL",
    "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA",
    "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE",
    "SMALLINT", "SOME", "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING",
    "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM",
    "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER",
    "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER",
    "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD", "BLOBBLOCKSIZE",
    "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM",
    "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING", "AUTOINDEXES",
    "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE", "CYCLED", "NOMAXVALUE", "NOMINVALUE",
    "NOCYCLED", "INITIALVALUE", "STARTVALUE", "RENAME", "START", "FLUSH", "AUTOINC", "MIMETOBIN",
    "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN", "ATAN", "CEIL",
    "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN",
    "SIN", "SQR", "SQRT", "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP",
    "RNDNEG", "RNDPOS", "RNDDOWN", "RNDUP",
};

// Converts the word once and then searches from the start, so case does not matter and an unknown
// word costs a pass over the whole table.
int FindReservedWord(std::string_view Word) {
    const std::string upper = UpperCaseAnsiText(Word);
    for (int i = 0; i < kReservedWordCount; ++i)
        if (upper == kReservedWords[i]) return i;
    return -1;
}

namespace {

// Stands in for strlen, which cannot be used in a constant expression.
constexpr size_t ConstLength(const char* Text) {
    size_t n = 0;
    while (Text[n] != 0) ++n;
    return n;
}

// Open addressed by the key and the length; empty slots hold word 0xFFFF
// and key 0, which no name has.
constexpr std::array<TReservedWordKey, kReservedWordKeySlots> MakeReservedWordKeys() {
    std::array<TReservedWordKey, kReservedWordKeySlots> a{};
    for (int i = 0; i < kReservedWordCount; ++i) {
        const char* text = kReservedWords[i];
        const size_t length = ConstLength(text);
        uint64_t key = 0;
        // Each character pushes the earlier ones up by a byte, so "AS" gives 0x4153 and a word of
        // more than eight characters keeps only its last eight. CHAR_LENGTH and CHARACTER_LENGTH
        // both end up as R_LENGTH, which is why the length is stored next to the key.
        for (size_t j = 0; j < length; ++j) key = (key << 8) | static_cast<unsigned char>(text[j]);
        // A taken slot sends the word on to the next one, wrapping at the end through the mask;
        // that works only while the slot count is a power of two.
        size_t slot = ReservedWordKeySlot(key, length);
        while (a[slot].Word != 0xFFFF) slot = (slot + 1) & (kReservedWordKeySlots - 1);
        a[slot].Key = key;
        a[slot].Length = static_cast<uint16_t>(length);
        a[slot].Word = static_cast<uint16_t>(i);
    }
    return a;
}
// At least half of the slots stay empty, so the probing above ends and its runs stay short.
static_assert(kReservedWordKeySlots >= 2 * kReservedWordCount);

}  // namespace

constexpr std::array<TReservedWordKey, kReservedWordKeySlots> kReservedWordKeys = MakeReservedWordKeys();

// Lengths that no reserved word has are turned away before any key is built. The text is passed
// along with the key, since a long word's key holds only its last eight characters.
int FindReservedWord(std::u16string_view Word) {
    const size_t length = Word.size();
    if (length == 0 || length > kLongestReservedWord) return -1;
    uint64_t key = 0;
    for (const char16_t c : Word) {
        // The reserved words are plain ASCII, so a character outside that range settles the
        // answer; it also would not fit the one byte per character of the key.
        if (c == 0 || c >= 0x80) return -1;
        key = (key << 8) | ReservedWordKeyByte(c);
    }
    return FindReservedWordByKey(key, Word.data(), length);
}
