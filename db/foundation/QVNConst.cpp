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

}  // namespace

int FindReservedWord(std::u16string_view Word) {
    if (Word.empty() || Word.size() > kLongestReservedWord) return -1;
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
