#include "db/foundation/QVNConst.h"

#include <array>
#include <cstring>
#include <string>

#include "db/foundation/QVNCollation.h"

const char* const kReservedWords[kReservedWordCount] = {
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

int FindReservedWord(std::string_view Word) {
    const std::string upper = UpperCaseAnsiText(Word);
    for (int i = 0; i < kReservedWordCount; ++i)
        if (upper == kReservedWords[i]) return i;
    return -1;
}

namespace {

constexpr size_t kLongestReservedWord = 24;

// The words by a hash of their text, open addressed: the lexer looks every
// name and operator up, and a probe or two beats a binary search of string
// comparisons. Empty slots hold kNoWord.
constexpr size_t kWordSlots = 1024;
constexpr uint16_t kNoWord = 0xFFFF;
static_assert(kWordSlots >= 2 * kReservedWordCount && kReservedWordCount < kNoWord);

size_t WordHash(const char* Text, size_t Length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < Length; ++i) h = (h ^ static_cast<unsigned char>(Text[i])) * 16777619u;
    return h & (kWordSlots - 1);
}

const std::array<uint16_t, kWordSlots>& ReservedWordSlots() {
    static const std::array<uint16_t, kWordSlots> slots = [] {
        std::array<uint16_t, kWordSlots> a;
        a.fill(kNoWord);
        for (int i = 0; i < kReservedWordCount; ++i) {
            size_t slot = WordHash(kReservedWords[i], std::strlen(kReservedWords[i]));
            while (a[slot] != kNoWord) slot = (slot + 1) & (kWordSlots - 1);
            a[slot] = static_cast<uint16_t>(i);
        }
        return a;
    }();
    return slots;
}

// Words of up to 16 characters are found by their upper-cased bytes packed
// into two 64-bit keys: the lexer looks up every name, and one pass that
// folds and packs, a multiply and a compare or two cost far less than
// hashing and comparing strings. The few longer words take the table above.
constexpr size_t kShortWordLength = 16;
constexpr size_t kKeySlots = 1024;

struct TWordKey {
    uint64_t Lo = 0;
    uint64_t Hi = 0;
    uint16_t Word = kNoWord;
};

// A character's byte in a key: ASCII upper-cased from a-z; a NUL or any unit
// outside ASCII becomes 0x80, which no word holds, so it never matches.
constexpr std::array<uint8_t, 128> kKeyBytes = [] {
    std::array<uint8_t, 128> a{};
    a[0] = 0x80;
    for (int c = 1; c < 128; ++c) a[static_cast<size_t>(c)] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    return a;
}();
size_t KeyIndex(char16_t C) { return C < 128 ? C : 0; }

size_t KeySlot(uint64_t Lo, uint64_t Hi) {
    const uint64_t h = (Lo ^ (Hi * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 54);
}
static_assert(kKeySlots == size_t{1} << 10 && kKeySlots >= 2 * kReservedWordCount);

[[gnu::noinline]] std::array<TWordKey, kKeySlots> MakeShortWordKeys() {
    std::array<TWordKey, kKeySlots> a{};
    for (int i = 0; i < kReservedWordCount; ++i) {
        const size_t length = std::strlen(kReservedWords[i]);
        if (length > kShortWordLength) continue;
        uint64_t part[2] = {0, 0};
        for (size_t j = 0; j < length; ++j)
            part[j / 8] |= uint64_t{static_cast<unsigned char>(kReservedWords[i][j])} << (8 * (j % 8));
        size_t slot = KeySlot(part[0], part[1]);
        while (a[slot].Word != kNoWord) slot = (slot + 1) & (kKeySlots - 1);
        a[slot] = {part[0], part[1], static_cast<uint16_t>(i)};
    }
    return a;
}

const std::array<TWordKey, kKeySlots>& ShortWordKeys() {
    static const std::array<TWordKey, kKeySlots> keys = MakeShortWordKeys();
    return keys;
}

[[gnu::noinline]] int FindLongReservedWord(std::u16string_view Word) {
    char upper[kLongestReservedWord];
    for (size_t i = 0; i < Word.size(); ++i) {
        const char16_t ch = Word[i];
        if (ch == 0 || ch >= 0x80) return -1;
        upper[i] = static_cast<char>(ch >= u'a' && ch <= u'z' ? ch - (u'a' - u'A') : ch);
    }
    const std::array<uint16_t, kWordSlots>& slots = ReservedWordSlots();
    for (size_t slot = WordHash(upper, Word.size());; slot = (slot + 1) & (kWordSlots - 1)) {
        const uint16_t word = slots[slot];
        if (word == kNoWord) return -1;
        const char* text = kReservedWords[word];
        if (std::strncmp(text, upper, Word.size()) == 0 && text[Word.size()] == 0) return word;
    }
}

}  // namespace

int FindReservedWord(std::u16string_view Word) {
    const size_t length = Word.size();
    if (length == 0 || length > kLongestReservedWord) return -1;
    if (length > kShortWordLength) return FindLongReservedWord(Word);
    // Packed from the last character back, so each step shifts by a
    // constant; no word holds a NUL, so the zero padding keeps lengths apart.
    const size_t low = length < 8 ? length : 8;
    uint64_t part[2] = {0, 0};
    for (size_t i = length; i > low; --i) part[1] = (part[1] << 8) | kKeyBytes[KeyIndex(Word[i - 1])];
    for (size_t i = low; i > 0; --i) part[0] = (part[0] << 8) | kKeyBytes[KeyIndex(Word[i - 1])];
    const std::array<TWordKey, kKeySlots>& keys = ShortWordKeys();
    for (size_t slot = KeySlot(part[0], part[1]);; slot = (slot + 1) & (kKeySlots - 1)) {
        const TWordKey& key = keys[slot];
        if (key.Lo == part[0] && key.Hi == part[1]) return key.Word;
        if (key.Word == kNoWord) return -1;
    }
}
