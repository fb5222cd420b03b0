// Conversion between base types, the copy into new memory, and promotion.
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "VariantTestUtil.h"
#include "platform/text/Cp932.h"

namespace {

using VariantConvert = VariantFixture;
using VariantPromotion = VariantFixture;

// The expectation tables use these two marks for refusals. "#52" (native error 30052) means that
// the pair of types is not convertible whatever the value; "#51" (30051) means that the pair is
// known but this value does not convert. No converted text expected in the tables begins with "#",
// so a refusal is not mistaken for a result.
const std::string kCannotCast = "#52";
const std::string kFails = "#51";

// The targets of a full row, in the order its expectations are written.
constexpr TQVNBaseFieldType kTargets[20] = {
    bftChar,          bftWideChar,      bftVarchar, bftWideVarchar, bftSignedInt8, bftSignedInt16, bftSignedInt32,
    bftSignedInt64,   bftUnsignedInt8,  bftUnsignedInt16, bftUnsignedInt32, bftSingle, bftDouble, bftExtended,
    bftDate,          bftTime,          bftDateTime, bftBlob, bftLogical, bftCurrency};

// Without a precision, std::to_chars gives the fewest digits that read back to the same value of
// that type, in fixed or exponent form, whichever is shorter: 2.5e3 gives "2500", 1e300 gives
// "1e+300". The outcome depends on T: the double 1e300 held in a long double needs more digits,
// "1.0000000000000000525e+300". No locale takes part, so a decimal comma in the format settings
// cannot leak into numeric expectations.
template <typename T>
std::string Shortest(T v) {
    // to_chars writes no terminator, so the string is built from the range that ends at r.ptr.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A converted block as text: strings as their CP932 text (their terminator
// checked), numbers shortest, DateTime as "date,time", Blob as hex.
std::string Render(TQVNBaseFieldType type, const uint8_t* p, int32_t size) {
    // Each fixed-size case checks the size before it reads. A block of the wrong size gives the
    // word "size", which matches no expectation, and is not read past its end.
    const auto fixed = [&](int32_t n) { return size == n; };
    switch (type) {
        case bftChar:
        case bftVarchar:
            // The size of a text block counts its terminator, so an empty text has size 1 and a
            // size of 0 is already wrong. Testing the size first keeps p[size - 1] inside the
            // block.
            if (size < 1 || p[size - 1] != 0) return "unterminated";
            return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(size - 1));
        case bftWideChar:
        case bftWideVarchar: {
            // The terminator is a whole 16-bit unit: the size must be even and at least 2, and
            // both of the last bytes zero.
            if (size < 2 || size % 2 || p[size - 1] || p[size - 2]) return "unterminated";
            std::u16string w;
            // Units are put together from single bytes, low byte first, so the block needs no
            // alignment. The condition i + 2 < size leaves out the terminator: with size 6 the
            // loop takes the units at 0 and 2 and skips the one at 4.
            for (int32_t i = 0; i + 2 < size; i += 2) w.push_back(static_cast<char16_t>(p[i] | p[i + 1] << 8));
            return platform::Utf16ToCp932(w);
        }
        // std::to_string takes the int8_t as an int, so the byte prints as a number and not as a
        // character.
        case bftSignedInt8: return fixed(1) ? std::to_string(ReadUnaligned<int8_t>(p)) : "size";
        case bftSignedInt16: return fixed(2) ? std::to_string(ReadUnaligned<int16_t>(p)) : "size";
        case bftSignedInt32:
        case bftDate:
        // Date and Time print as their raw numbers. A Date is a day number with 0001-01-01 as 1, a
        // Time the milliseconds since midnight, so noon is 43200000.
        case bftTime: return fixed(4) ? std::to_string(ReadUnaligned<int32_t>(p)) : "size";
        case bftSignedInt64: return fixed(8) ? std::to_string(ReadUnaligned<int64_t>(p)) : "size";
        case bftUnsignedInt8: return fixed(1) ? std::to_string(ReadUnaligned<uint8_t>(p)) : "size";
        case bftUnsignedInt16: return fixed(2) ? std::to_string(ReadUnaligned<uint16_t>(p)) : "size";
        case bftUnsignedInt32: return fixed(4) ? std::to_string(ReadUnaligned<uint32_t>(p)) : "size";
        case bftSingle: return fixed(4) ? Shortest(ReadUnaligned<float>(p)) : "size";
        case bftDouble:
        // A Currency block holds a double, not a scaled integer, and prints by the same shortest
        // rule. An expected amount is therefore the shortest text of the nearest double, not four
        // fixed decimals.
        case bftCurrency: return fixed(8) ? Shortest(ReadUnaligned<double>(p)) : "size";
        case bftExtended: return fixed(10) ? Shortest(ReadExtended(p)) : "size";
        case bftDateTime: {
            if (!fixed(8)) return "size";
            const TQVNDateTime dt = ReadQVNDateTime(p);
            return std::to_string(dt.Date) + "," + std::to_string(dt.Time);
        }
        // Read as a signed 16-bit number, so a true stored as FF FF shows as -1, while a Logical
        // stored as 01 00 shows as 1. Expectations can tell the two apart.
        case bftLogical: return fixed(2) ? std::to_string(ReadUnaligned<int16_t>(p)) : "size";
        // Blob comes here, and so would a type with no case of its own. The hex shows the
        // terminator that a text source carries into its Blob, as in "34 32 00" for "42".
        default: return ToHex(p, static_cast<size_t>(size));
    }
}

// The converted text, or "#51" / "#52" for the two conversion errors.
std::string Convert(const Bytes& source, int32_t sourceSize, TQVNBaseFieldType from, TQVNBaseFieldType to,
                    const platform::FormatSettings& settings = platform::JapaneseFormatSettings()) {
    try {
        // A size that no conversion returns. If the call left it unset, the text and fixed-size
        // targets would render as "unterminated" or "size" rather than pass by chance.
        int32_t size = -7;
        void* block = ConvertTypedValue(source.data(), sourceSize, from, to, size, settings);
        const std::string text = Render(to, static_cast<const uint8_t*>(block), size);
        // The converted block belongs to the caller and goes back to the memory manager that the
        // library uses. Render has already copied what it needs into the string, so the order of
        // these two steps matters.
        QVNMemoryManager().FreeMem(block);
        return text;
    } catch (const EQVNException& e) {
        // Just these two errors become marks. Another native error keeps its number in the text,
        // so an unexpected failure shows in the test output instead of passing as a refused
        // conversion.
        if (e.NativeError == 30051) return kFails;
        if (e.NativeError == 30052) return kCannotCast;
        return "error " + std::to_string(e.NativeError);
    }
}

// One source value and its result for each of the 20 targets; expected[t] belongs to kTargets[t].
// A row written with too few entries still compiles, and the missing ones become empty strings, so
// after adding a target every row needs its entry at the same position.
struct FullRow {
    const char* name;
    TQVNBaseFieldType type;
    Bytes bytes;
    int32_t size;  // -1: unknown (the value's own terminator ends it)
    std::array<std::string, 20> expected;
};

// A Clob's buffer holds its text and nothing else: reading past it is an overrun.
Bytes Clob(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each source type appears once, with a value picked so that neighbouring targets give different
// answers. Integer targets keep the low bits: 300 is 12C in hex, so one byte keeps 2C, which is
// 44. The text "-1" becomes 255, 65535 and 4294967295 in the unsigned types. Single rounds 2^32+1
// to 4294967296, because its significand has 24 bits.
std::vector<FullRow> FullRows() {
    // One-letter names keep the cells of a row short enough to be counted against kTargets. They
    // hold the same marks that Convert returns.
    const std::string X = kCannotCast;
    const std::string F = kFails;
    // The Date 693594 is A955A in hex: its low byte 5A is 90, its low 16 bits 955A are 38234
    // unsigned and -27302 signed. A fraction turned into a DateTime becomes milliseconds: 1.75 is
    // day 1 and 0.75 * 86400000 = 64800000. In the other direction, day 693594 at noon is
    // 693594.5. A Time alone gets the null date -2147483648. Non-zero numbers give the Logical -1,
    // yet a true Logical gives 1 as a number; the text "42" is false.
    return {
        {"Char 42", bftChar, Ansi("42"), -1,
         {"42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", F, F, F, "34 32 00",
          "0", "42"}},
        {"WideChar 42", bftWideChar, Wide(u"42"), -1,
         {"42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", F, F, F,
          "34 00 32 00 00 00", "0", "42"}},
        {"Varchar 300 keeps the low byte", bftVarchar, Ansi("300"), -1,
         {"300", "300", "300", "300", "44", "300", "300", "300", "44", "300", "300", "300", "300", "300", F, F, F,
          "33 30 30 00", "0", "300"}},
        {"WideVarchar -1", bftWideVarchar, Wide(u"-1"), -1,
         {"-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1", "255", "65535", "4294967295", "-1", "-1", "-1", F, F, F,
          "2D 00 31 00 00 00", "0", "-1"}},
        {"Clob without terminator", bftClob, Clob("123"), 3,
         {"123", "123", "123", "123", "123", "123", "123", "123", "123", "123", "123", "123", "123", "123", F, F, F,
          "31 32 33 00", "0", "123"}},
        {"WideClob without terminator", bftWideClob, WideNoTerminator(u"12"), 4,
         {"12", "12", "12", "12", "12", "12", "12", "12", "12", "12", "12", "12", "12", "12", F, F, F,
          "31 00 32 00 00 00", "0", "12"}},
        {"Shortint -1", bftSignedInt8, Raw<int8_t>(-1), -1,
         {"-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1", "255", "65535", "4294967295", "-1", "-1", "-1", "-1", "-1",
          "-1,0", X, "-1", "-1"}},
        {"Smallint 300", bftSignedInt16, Raw<int16_t>(300), -1,
         {"300", "300", "300", "300", "44", "300", "300", "300", "44", "300", "300", "300", "300", "300", "300",
          "300", "300,0", X, "-1", "300"}},
        {"Integer 42", bftSignedInt32, Raw<int32_t>(42), -1,
         {"42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42", "42,0", X,
          "-1", "42"}},
        {"Int64 2^32+1", bftSignedInt64, Raw<int64_t>(4294967297), -1,
         {"4294967297", "4294967297", "4294967297", "4294967297", "1", "1", "1", "4294967297", "1", "1", "1",
          "4294967296", "4294967297", "4294967297", "1", "1", "1,0", X, "-1", "4294967297"}},
        {"Byte 200", bftUnsignedInt8, Raw<uint8_t>(200), -1,
         {"200", "200", "200", "200", "-56", "200", "200", "200", "200", "200", "200", "200", "200", "200", "200",
          "200", "200,0", X, "-1", "200"}},
        {"Word 65535", bftUnsignedInt16, Raw<uint16_t>(65535), -1,
         {"65535", "65535", "65535", "65535", "-1", "-1", "65535", "65535", "255", "65535", "65535", "65535", "65535",
          "65535", "65535", "65535", "65535,0", X, "-1", "65535"}},
        {"Cardinal max", bftUnsignedInt32, Raw<uint32_t>(4294967295u), -1,
         {"4294967295", "4294967295", "4294967295", "4294967295", "-1", "-1", "-1", "4294967295", "255", "65535",
          "4294967295", "4294967296", "4294967295", "4294967295", "-1", "-1", "-1,0", X, "-1", "4294967295"}},
        {"Single 1.75", bftSingle, Raw(1.75f), -1,
         {"1.75", "1.75", "1.75", "1.75", "1", "1", "1", "1", "1", "1", "1", "1.75", "1.75", "1.75", "1", "1",
          "1,64800000", X, "-1", "1.75"}},
        {"Double 1.75", bftDouble, Raw(1.75), -1,
         {"1.75", "1.75", "1.75", "1.75", "1", "1", "1", "1", "1", "1", "1", "1.75", "1.75", "1.75", "1", "1",
          "1,64800000", X, "-1", "1.75"}},
        {"Extended 2.5", bftExtended, Ext(2.5L), -1,
         {"2.5", "2.5", "2.5", "2.5", "2", "2", "2", "2", "2", "2", "2", "2.5", "2.5", "2.5", "2", "2", "2,43200000",
          X, "-1", "2.5"}},
        {"Date 1899-12-30", bftDate, Raw<int32_t>(693594), -1,
         {"1899/12/30", "1899/12/30", "1899/12/30", "1899/12/30", "90", "-27302", "693594", "693594", "90", "38234",
          "693594", "693594", "693594", "693594", "693594", "693594", "693594,0", X, "-1", "693594"}},
        {"Time noon", bftTime, Raw<int32_t>(43200000), -1,
         {"12:00:00", "12:00:00", "12:00:00", "12:00:00", "0", "11776", "43200000", "43200000", "0", "11776",
          "43200000", "43200000", "43200000", "43200000", "43200000", "43200000", "-2147483648,43200000", X, "-1",
          "43200000"}},
        {"DateTime 1899-12-30 noon", bftDateTime, DT(693594, 43200000), -1,
         {"1899/12/30 12:00:00", "1899/12/30 12:00:00", "1899/12/30 12:00:00", "1899/12/30 12:00:00", "90",
          "-27302", "693594", "693594", "90", "38234", "693594", "693594.5", "693594.5", "693594.5", "693594",
          "43200000", "693594,43200000", X, "-1", "693594.5"}},
        {"Logical true", bftLogical, Hex("FF FF"), -1,
         {"True", "True", "True", "True", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", X, X, X, X, "-1", X}},
        {"Currency 2.5", bftCurrency, Raw(2.5), -1,
         {"2.5", "2.5", "2.5", "2.5", "2", "2", "2", "2", "2", "2", "2", "2.5", "2.5", "2.5", X, X, X, X, "-1",
          "2.5"}},
    };
}

// Two passes cover the whole square of types. The first compares the listed sources with the
// listed targets, refused cells included; the second takes each remaining pair and expects 30052
// with its message. A newly convertible type therefore breaks the second pass until it gets a row
// or a column.
TEST_F(VariantConvert, EveryPairOfTheMatrix) {
    const std::vector<FullRow> rows = FullRows();
    // Keyed by type, so two rows for one source count once, and the size checked below is the
    // number of distinct sources rather than the number of rows.
    std::map<TQVNBaseFieldType, bool> hasRow;
    for (const auto& row : rows) {
        hasRow[row.type] = true;
        for (int t = 0; t < 20; ++t) {
            SCOPED_TRACE(std::string(row.name) + " to " + BaseFieldTypeToSQLName(kTargets[t]));
            EXPECT_EQ(Convert(row.bytes, row.size, row.type, kTargets[t]), row.expected[t]);
        }
    }
    // Every source that converts at all has its row.
    EXPECT_EQ(hasRow.size(), 21u);
    // Every other pair is refused, naming both types.
    for (int from = 0; from < kBaseFieldTypeCount; ++from) {
        for (int to = 0; to < kBaseFieldTypeCount; ++to) {
            const auto source = static_cast<TQVNBaseFieldType>(from);
            const auto dest = static_cast<TQVNBaseFieldType>(to);
            // A pair counts as covered only if its source has a row and its target is in kTargets.
            // Blob is a target but has no row, so every conversion from Blob is checked below;
            // Clob has a row but is no target, so every conversion to Clob is.
            const bool inRow =
                hasRow.count(source) && std::find(std::begin(kTargets), std::end(kTargets), dest) != std::end(kTargets);
            if (inRow) continue;
            SCOPED_TRACE(BaseFieldTypeToSQLName(source) + " to " + BaseFieldTypeToSQLName(dest));
            // The refusal has to come from the pair of types alone, so one block of zeros serves
            // all sources. Its 16 bytes exceed the 10 of an Extended, the widest fixed-size value
            // that Render reads.
            const Bytes zeros(16, 0);
            int32_t size = 0;
            std::string msg;
            // The returned pointer is dropped because the call is expected to throw before there
            // is a block to free.
            EXPECT_EQ(NativeErrorOf([&] { ConvertTypedValue(zeros.data(), 16, source, dest, size); }, &msg), 30052);
            EXPECT_EQ(msg, "Cannot cast from '" + BaseFieldTypeToSQLName(source) + "' to '" +
                               BaseFieldTypeToSQLName(dest) + "' - Native error: 30052");
        }
    }
}

// One source value with one target, for cases that do not deserve a whole row. As in FullRow, a
// size of -1 means unknown; otherwise it is the number of source bytes, which is how a Clob gets
// its end.
struct Cell {
    const char* name;
    TQVNBaseFieldType from;
    Bytes bytes;
    int32_t size;
    TQVNBaseFieldType to;
    std::string expected;
};

// Text parses as a 32-bit integer unless the target is Int64, so "4000000000" fails even for
// Cardinal, which could hold it; a Clob stays with 32 bits for Int64 too. Only 8-bit text that is
// no Clob knows the SQL forms such as 2024-02-29, whereas the form of the settings works for
// UTF-16 and Clob as well. A time without a date goes on day 693594.
TEST_F(VariantConvert, CellsThatAreEasyToGetWrong) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some of the numbers worked out: 100000000 ms less one day of 86400000 leaves the Time
    // 13600000. The remainder of -2147483648 by 86400000 keeps its sign, -73883648, since 24 whole
    // days are taken off. 8640 ms are 8640 / 86400000 = 0.0001 of a day, while 1 ms after day 10
    // is lost in the four decimals of a Currency. In a DateTime, the null date counts as 0 towards
    // a Double, so with noon it gives 0.5. Infinity passes into Single, but a finite value too
    // large for it fails.
    const Cell cells[] = {
        {"text parses as a 32-bit integer", bftVarchar, Ansi("4000000000"), -1, bftUnsignedInt32, kFails},
        {"text parses 64-bit for Int64", bftVarchar, Ansi("-9000000000"), -1, bftSignedInt64, "-9000000000"},
        {"wide text parses 64-bit for Int64", bftWideChar, Wide(u"4000000000"), -1, bftSignedInt64, "4000000000"},
        {"a Clob parses 32-bit even for Int64", bftClob, Clob("4000000000"), 10, bftSignedInt64, kFails},
        {"a WideClob parses 32-bit even for Int64", bftWideClob, WideNoTerminator(u"4000000000"), 20, bftSignedInt64,
         kFails},
        {"leading blanks of an integer", bftVarchar, Ansi(" 42"), -1, bftSignedInt32, "42"},
        {"a word is no integer", bftVarchar, Ansi("abc"), -1, bftSignedInt32, kFails},
        {"trailing garbage", bftVarchar, Ansi("12x"), -1, bftSignedInt32, kFails},
        {"empty text", bftVarchar, Ansi(""), -1, bftSignedInt32, kFails},
        {"float text with exponent", bftVarchar, Ansi("2.5e3"), -1, bftDouble, "2500"},
        {"float text too large for Double", bftVarchar, Ansi("1e999"), -1, bftDouble, kFails},
        {"float text too large for Single", bftVarchar, Ansi("1e300"), -1, bftSingle, kFails},
        {"float text that is no number", bftVarchar, Ansi("inf"), -1, bftDouble, kFails},
        {"SQL date", bftVarchar, Ansi("2024-02-29"), -1, bftDate, "738945"},
        {"SQL date to DateTime", bftVarchar, Ansi("2024-02-29"), -1, bftDateTime, "738945,0"},
        {"SQL timestamp to Date", bftVarchar, Ansi("2024-02-29 12:00:00"), -1, bftDate, "738945"},
        {"SQL timestamp to DateTime", bftVarchar, Ansi("2024-02-29 12:00:00"), -1, bftDateTime, "738945,43200000"},
        {"SQL date is no time", bftVarchar, Ansi("2024-02-29"), -1, bftTime, kFails},
        {"SQL time", bftVarchar, Ansi("12:34:56"), -1, bftTime, "45296000"},
        {"a time alone to DateTime", bftVarchar, Ansi("12:34:56"), -1, bftDateTime, "693594,45296000"},
        {"impossible SQL date", bftVarchar, Ansi("2024-02-30"), -1, bftDate, kFails},
        {"SQL date out of range", bftVarchar, Ansi("2024-13-01"), -1, bftDate, kFails},
        {"settings date", bftVarchar, Ansi("2024/02/29"), -1, bftDate, "738945"},
        {"settings date and time", bftVarchar, Ansi("2024/02/29 6:00"), -1, bftDateTime, "738945,21600000"},
        {"UTF-16 text has no SQL forms", bftWideVarchar, Wide(u"2024-02-29"), -1, bftDate, kFails},
        {"UTF-16 text by the settings", bftWideVarchar, Wide(u"2024/02/29"), -1, bftDate, "738945"},
        {"a Clob has no SQL forms", bftClob, Clob("2024-02-29"), 10, bftDate, kFails},
        {"a Clob by the settings", bftClob, Clob("2024/02/29"), 10, bftDate, "738945"},
        {"true", bftVarchar, Ansi("true"), -1, bftLogical, "-1"},
        {"TRUE", bftVarchar, Ansi("TRUE"), -1, bftLogical, "-1"},
        {"1", bftVarchar, Ansi("1"), -1, bftLogical, "-1"},
        {"yes", bftVarchar, Ansi("yes"), -1, bftLogical, "0"},
        {"wide True", bftWideVarchar, Wide(u"True"), -1, bftLogical, "-1"},
        {"a Clob of size 0", bftClob, Clob("x"), 0, bftVarchar, ""},
        {"a Clob of size 0 to Blob", bftClob, Clob("x"), 0, bftBlob, "00"},
        {"a Clob of size 0 is no number", bftClob, Clob("x"), 0, bftSignedInt32, kFails},
        {"a Clob stops at a zero byte", bftClob, Clob(std::string("ab\0c", 4)), 4, bftVarchar, "ab"},
        {"katakana to UTF-16 and back", bftWideChar, Wide(u"\u30A2"), -1, bftChar, "\x83\x41"},
        {"UTF-16 Blob", bftWideChar, Wide(u"\u30A2"), -1, bftBlob, "A2 30 00 00"},
        {"8-bit Blob", bftVarchar, Ansi("\x83\x41"), -1, bftBlob, "83 41 00"},
        {"no CP932 form", bftWideVarchar, Wide(u"caf\u00E9"), -1, bftVarchar, "caf?"},
        {"NaN to Integer", bftDouble, Raw(nan), -1, bftSignedInt32, kFails},
        {"NaN to Date", bftDouble, Raw(nan), -1, bftDate, kFails},
        {"NaN to Time", bftDouble, Raw(nan), -1, bftTime, kFails},
        {"NaN to DateTime", bftDouble, Raw(nan), -1, bftDateTime, kFails},
        {"NaN to Currency", bftDouble, Raw(nan), -1, bftCurrency, kFails},
        {"NaN is true", bftDouble, Raw(nan), -1, bftLogical, "-1"},
        {"NaN to Single", bftDouble, Raw(nan), -1, bftSingle, "nan"},
        {"NaN as text", bftDouble, Raw(nan), -1, bftVarchar, "NAN"},
        {"1e300 to Integer", bftDouble, Raw(1e300), -1, bftSignedInt32, kFails},
        {"1e300 to Int64", bftDouble, Raw(1e300), -1, bftSignedInt64, kFails},
        {"1e300 to Single", bftDouble, Raw(1e300), -1, bftSingle, kFails},
        {"1e300 to Currency", bftDouble, Raw(1e300), -1, bftCurrency, kFails},
        {"1e300 to Extended", bftDouble, Raw(1e300), -1, bftExtended, "1.0000000000000000525e+300"},
        {"1e300 as text", bftDouble, Raw(1e300), -1, bftVarchar, "1E300"},
        {"2^63 is outside Int64", bftDouble, Raw(9223372036854775808.0), -1, bftSignedInt64, kFails},
        {"below 2^63 fits", bftDouble, Raw(9.2e18), -1, bftSignedInt64, "9200000000000000000"},
        {"-1e30 to Date", bftDouble, Raw(-1e30), -1, bftDate, kFails},
        {"Extended beyond Double", bftExtended, Ext(1e4000L), -1, bftDouble, kFails},
        {"Single max to Double", bftSingle, Raw(3.4e38f), -1, bftDouble, "3.3999999521443642e+38"},
        {"infinity stays infinite in Single", bftDouble, Raw(HUGE_VAL), -1, bftSingle, "inf"},
        {"0.1 + 0.2 prints 15 digits", bftDouble, Raw(0.1 + 0.2), -1, bftVarchar, "0.3"},
        {"negative truncates toward zero", bftDouble, Raw(-2.9), -1, bftSignedInt32, "-2"},
        {"a day of milliseconds wraps the Time", bftDouble, Raw(100000000.0), -1, bftTime, "13600000"},
        {"null date number as text", bftDate, Raw<int32_t>(INT32_MIN), -1, bftVarchar, ""},
        {"null date number as wide text", bftDate, Raw<int32_t>(INT32_MIN), -1, bftWideVarchar, ""},
        {"null date number is false", bftDate, Raw<int32_t>(INT32_MIN), -1, bftLogical, "0"},
        {"null date number as Double", bftDate, Raw<int32_t>(INT32_MIN), -1, bftDouble, "-2147483648"},
        {"Date to Time takes the remainder", bftDate, Raw<int32_t>(INT32_MIN), -1, bftTime, "-73883648"},
        {"first day", bftDate, Raw<int32_t>(1), -1, bftVarchar, "0001/01/01"},
        {"midnight as text", bftTime, Raw<int32_t>(0), -1, bftVarchar, ""},
        {"midnight is false", bftTime, Raw<int32_t>(0), -1, bftLogical, "0"},
        {"a time's milliseconds are not shown", bftTime, Raw<int32_t>(45296789), -1, bftVarchar, "12:34:56"},
        {"empty DateTime as text", bftDateTime, DT(INT32_MIN, 0), -1, bftVarchar, ""},
        {"empty DateTime is false", bftDateTime, DT(INT32_MIN, 0), -1, bftLogical, "0"},
        {"empty DateTime as Double", bftDateTime, DT(INT32_MIN, 0), -1, bftDouble, "0"},
        {"null date with a time as Double", bftDateTime, DT(INT32_MIN, 43200000), -1, bftDouble, "0.5"},
        {"midnight leaves the time out", bftDateTime, DT(693594, 0), -1, bftVarchar, "1899/12/30"},
        {"DateTime to Currency keeps four decimals", bftDateTime, DT(10, 1), -1, bftCurrency, "10"},
        {"DateTime to Double keeps all", bftDateTime, DT(0, 8640), -1, bftDouble, "1e-04"},
        {"Currency text has four decimals", bftCurrency, Raw(1.23456), -1, bftVarchar, "1.2346"},
        {"Currency out of its range as text", bftCurrency, Raw(1e300), -1, bftVarchar, kFails},
        {"Currency to Currency keeps the bytes", bftCurrency, Raw(1e300), -1, bftCurrency, "1e+300"},
        {"Currency truncates toward zero", bftCurrency, Raw(-0.5), -1, bftSignedInt32, "0"},
        {"Currency zero is false", bftCurrency, Raw(0.0), -1, bftLogical, "0"},
        {"Logical keeps its 16 bits", bftLogical, Hex("01 00"), -1, bftLogical, "1"},
        {"any non-zero Logical is true", bftLogical, Hex("01 00"), -1, bftSignedInt32, "1"},
        {"false", bftLogical, Hex("00 00"), -1, bftVarchar, "False"},
        {"false as Double", bftLogical, Hex("00 00"), -1, bftDouble, "0"},
        {"false is 0", bftLogical, Hex("00 00"), -1, bftSignedInt64, "0"},
        {"text to Currency", bftVarchar, Ansi("-12.34567"), -1, bftCurrency, "-12.3457"},
        {"text beyond the Currency range", bftVarchar, Ansi("922337203685478"), -1, bftCurrency, kFails},
    };
    // Convert gets no settings here, so texts such as "2024/02/29" are parsed and printed by its
    // default, the Japanese settings. EXPECT lets the loop run on after a failed cell, and the
    // trace gives that cell's name.
    for (const auto& c : cells) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.bytes, c.size, c.from, c.to), c.expected);
    }
}

// Before 1899-12-30 a time of day counts away from day 0, so a text with
// a date and a time is one instant only if the two are composed by that
// rule: added naively, 1899-12-29 06:00 becomes 1899-12-30 18:00. Each row
// goes text -> stored pair -> text, and the settings' text back to the pair
// (8-bit and UTF-16), so a wrong composition shows on either side.
TEST_F(VariantConvert, DateTimeTextRoundTripsOnBothSidesOfDayZero) {
    // The same instant in three forms. sql is the input, date and time the pair that must be
    // stored, text the output, in which midnight is left out and the hour has no leading zero. As
    // a single number, 1899-12-29 06:00 is day -1 with a quarter day counted away from zero,
    // -1.25; adding the quarter would give -0.75, which reads as day 0 at 18:00.
    struct Case {
        std::string sql;
        // The day number counts from 0001-01-01 as 1, the time is in milliseconds: 23:59:59 is
        // 86399 seconds, so 86399000.
        int32_t date, time;
        std::string text;  // in the Japanese settings
    } cases[] = {
        {"0001-01-01", 1, 0, "0001/01/01"},
        {"0001-01-01 23:59:59", 1, 86399000, "0001/01/01 23:59:59"},
        {"1600-06-15 18:30:00", 584189, 66600000, "1600/06/15 18:30:00"},
        {"1899-12-29", 693593, 0, "1899/12/29"},
        {"1899-12-29 06:00:00", 693593, 21600000, "1899/12/29 6:00:00"},
        {"1899-12-29 23:59:59", 693593, 86399000, "1899/12/29 23:59:59"},
        {"1899-12-30 00:00:00", 693594, 0, "1899/12/30"},
        {"1899-12-30 12:00:00", 693594, 43200000, "1899/12/30 12:00:00"},
        {"1899-12-31 06:00:00", 693595, 21600000, "1899/12/31 6:00:00"},
        {"2024-02-29", 738945, 0, "2024/02/29"},
        {"2024-02-29 00:00:01", 738945, 1000, "2024/02/29 0:00:01"},
        {"9999-12-31 23:59:59", 3652059, 86399000, "9999/12/31 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Built in the shape that Render gives a DateTime, "date,time", so the two can be compared
        // as strings.
        const std::string stored = std::to_string(c.date) + "," + std::to_string(c.time);
        EXPECT_EQ(Convert(Ansi(c.sql), -1, bftVarchar, bftDateTime), stored);
        // Going to Date drops the time of day and must stay on the same day. Before day zero,
        // 1899-12-29 23:59:59 must still give 693593 and not slip to a neighbouring day.
        EXPECT_EQ(Convert(Ansi(c.sql), -1, bftVarchar, bftDate), std::to_string(c.date));
        EXPECT_EQ(Convert(DT(c.date, c.time), -1, bftDateTime, bftVarchar), c.text);
        EXPECT_EQ(Convert(Ansi(c.text), -1, bftVarchar, bftDateTime), stored);
        // Copying char by char into UTF-16 is right because these texts are plain ASCII; a row
        // with Japanese characters would need a real conversion. The settings' text is used here,
        // and not the SQL one, because UTF-16 sources do not accept the SQL forms.
        EXPECT_EQ(Convert(Wide(std::u16string(c.text.begin(), c.text.end())), -1, bftWideVarchar, bftDateTime),
                  stored);
    }
}

// A fixed-size source whose known size falls short of its type (a borrowed
// cell, SetData with a small size): the bytes it has, zeros after them, as
// the getters read it; never a byte past its end. Each buffer holds exactly
// its size, so a read past it is an overrun.
TEST_F(VariantConvert, AShortFixedSizeSourceIsReadAsFarAsItGoes) {
    // Copies the first n bytes into a vector of exactly that size, so that no spare bytes lie
    // behind them. n must not exceed the size of b.
    const auto first = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
    // Missing bytes are zeros and not copies of the sign: FF FF read as an Integer is 65535, not
    // -1, and the one byte 80 of a Word is 128. The low four bytes of the double 1.5 are all zero,
    // so its half reads as 0. A DateTime stores its Date first; with the Time half missing, the
    // time is midnight and the text shows the date alone.
    const Cell cells[] = {
        {"two bytes of an Integer", bftSignedInt32, Hex("01 00"), 2, bftSignedInt64, "1"},
        {"the missing high bytes are zeros", bftSignedInt32, Hex("FF FF"), 2, bftSignedInt64, "65535"},
        {"one byte of an Int64 as text", bftSignedInt64, Hex("2A"), 1, bftVarchar, "42"},
        {"one byte of a Word", bftUnsignedInt16, Hex("80"), 1, bftSignedInt32, "128"},
        {"the low half of a Double", bftDouble, first(Raw(1.5), 4), 4, bftSignedInt32, "0"},
        {"the Date half of a DateTime", bftDateTime, first(DT(738945, 43200000), 4), 4, bftDate, "738945"},
        {"the Date half as text", bftDateTime, first(DT(738945, 43200000), 4), 4, bftVarchar, "2024/02/29"},
        {"one byte of a Logical", bftLogical, Hex("01"), 1, bftSignedInt32, "1"},
        {"one byte of a Currency is almost nothing", bftCurrency, Hex("01"), 1, bftSignedInt32, "0"},
        {"an unknown size reads the type's width", bftSignedInt32, Raw<int32_t>(-1), -1, bftSignedInt64, "-1"},
        {"a size of the type's width", bftSignedInt32, Raw<int32_t>(-1), 4, bftSignedInt64, "-1"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.name);
        // Checks the table itself: a buffer longer than its stated size would let a read past the
        // end go unnoticed. For the size -1 the comparison holds trivially, and the whole buffer
        // counts.
        ASSERT_EQ(c.bytes.size(), static_cast<size_t>(c.size < 0 ? c.bytes.size() : c.size));
        EXPECT_EQ(Convert(c.bytes, c.size, c.from, c.to), c.expected);
        // A value borrowing the buffer reads the same through the target's getter.
        TQVNVariant v;
        // With false as the last argument the variant points into c.bytes instead of taking a
        // copy, so the bytes must outlive it. They do: v ends with each pass of the loop, the
        // cells only with the test. The size passed is the real length, even in the row where
        // Convert gets -1.
        v.SetData(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.from, false);
        v.Cast(c.to);
        // The cast result is read through the variant, which still holds it, so unlike in Convert
        // nothing is freed here.
        EXPECT_EQ(Render(c.to, v.pData(), v.DataSize()), c.expected);
    }
}

// The currency range is +-922337203685477.5807 (64-bit ten-thousandths). Its
// ends are no doubles: they round outward to +-922337203685477.625, whose
// ten-thousandths no longer fit 64 bits. Such a value fails like any value
// beyond the range, from whatever source; the largest double inside,
// 922337203685477.5, converts both ways.
TEST_F(VariantConvert, CurrencyRangeBoundaries) {
    // Doubles of this magnitude are 0.125 apart, so .5 and .625 are neighbours and nothing lies
    // between them. The exact limit .5807 is closer to .625, being above the midpoint .5625.
    const double inside = 922337203685477.5;
    const double end = 922337203685477.625;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // This local type hides the Cell declared above and has no size, since every source here is
    // converted with the size unknown.
    struct Cell {
        const char* name;
        TQVNBaseFieldType from;
        Bytes bytes;
        TQVNBaseFieldType to;
        std::string expected;
    };
    // A value can be inside the range as written and still fail, because it goes through a double:
    // the text "922337203685477.5807" becomes .625. Int64 sources show the same edge in whole
    // amounts, with 922337203685477 accepted and 922337203685478 refused. The last two cells start
    // from a Currency already at the end: going to Int64 just truncates, and Currency to Currency
    // does no range check. Its expected ".6" is the shortest text that reads back as .625.
    const Cell cells[] = {
        {"largest Currency inside as text", bftCurrency, Raw(inside), bftVarchar, "922337203685477.5"},
        {"smallest Currency inside as text", bftCurrency, Raw(-inside), bftVarchar, "-922337203685477.5"},
        {"largest Currency inside as UTF-16 text", bftCurrency, Raw(inside), bftWideChar, "922337203685477.5"},
        {"the range's end as a double, as text", bftCurrency, Raw(end), bftVarchar, kFails},
        {"the negative end as a double, as text", bftCurrency, Raw(-end), bftVarchar, kFails},
        {"the end as UTF-16 text", bftCurrency, Raw(end), bftWideVarchar, kFails},
        {"2^63 as text", bftCurrency, Raw(9223372036854775808.0), bftVarchar, kFails},
        {"infinite Currency as text", bftCurrency, Raw(double(HUGE_VAL)), bftVarchar, kFails},
        {"NaN Currency as text", bftCurrency, Raw(nan), bftVarchar, kFails},
        {"largest Double inside to Currency", bftDouble, Raw(inside), bftCurrency, "922337203685477.5"},
        {"smallest Double inside to Currency", bftDouble, Raw(-inside), bftCurrency, "-922337203685477.5"},
        {"the end as a Double to Currency", bftDouble, Raw(end), bftCurrency, kFails},
        {"the negative end as a Double to Currency", bftDouble, Raw(-end), bftCurrency, kFails},
        {"infinity to Currency", bftDouble, Raw(double(HUGE_VAL)), bftCurrency, kFails},
        {"negative infinity to Currency", bftDouble, Raw(-double(HUGE_VAL)), bftCurrency, kFails},
        {"Extended inside to Currency", bftExtended, Ext(922337203685477.5L), bftCurrency, "922337203685477.5"},
        {"Extended at the maximum: its double lies beyond", bftExtended, Ext(922337203685477.5807L), bftCurrency,
         kFails},
        {"Extended past the maximum", bftExtended, Ext(922337203685477.5808L), bftCurrency, kFails},
        {"Single 2^50 to Currency", bftSingle, Raw(1125899906842624.0f), bftCurrency, kFails},
        {"largest whole amount", bftSignedInt64, Raw<int64_t>(922337203685477), bftCurrency, "922337203685477"},
        {"one more", bftSignedInt64, Raw<int64_t>(922337203685478), bftCurrency, kFails},
        {"Int64 maximum", bftSignedInt64, Raw<int64_t>(INT64_MAX), bftCurrency, kFails},
        {"Int64 minimum", bftSignedInt64, Raw<int64_t>(INT64_MIN), bftCurrency, kFails},
        {"text inside to Currency", bftVarchar, Ansi("922337203685477.5"), bftCurrency, "922337203685477.5"},
        {"negative text inside to Currency", bftVarchar, Ansi("-922337203685477.5"), bftCurrency,
         "-922337203685477.5"},
        {"text maximum: its double lies beyond", bftVarchar, Ansi("922337203685477.5807"), bftCurrency, kFails},
        {"text minimum: its double lies beyond", bftVarchar, Ansi("-922337203685477.5808"), bftCurrency, kFails},
        {"Currency end to Int64 truncates", bftCurrency, Raw(end), bftSignedInt64, "922337203685477"},
        {"Currency end to Currency keeps the bytes", bftCurrency, Raw(end), bftCurrency, "922337203685477.6"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.bytes, -1, c.from, c.to), c.expected);
    }
}

// Starts from the Japanese settings and replaces the fields that the cells below depend on; the
// others stay as they were. Decimal and thousand separators are set together, so that "," and "."
// each keep a single meaning.
platform::FormatSettings DecimalCommaSettings() {
    platform::FormatSettings s = platform::JapaneseFormatSettings();
    s.DecimalSeparator = ',';
    s.ThousandSeparator = '.';
    s.DateSeparator = '.';
    // The "/" in the format stands for DateSeparator and is not printed as such: day 738945 comes
    // out as "29.02.2024".
    s.ShortDateFormat = "dd/mm/yyyy";
    // "hh" pads the hour to two digits, which makes 3723000 ms "01:02:03" here and "1:02:03" in
    // the Japanese settings. Minutes are "nn", because "mm" is the month.
    s.LongTimeFormat = "hh:nn:ss";
    return s;
}

// One conversion run under two settings: withPoint is the result in the Japanese ones, withComma
// that of DecimalCommaSettings. Equal entries in both state that the cell ignores the settings.
struct SettingsCell {
    TQVNBaseFieldType from;
    Bytes bytes;
    TQVNBaseFieldType to;
    std::string withPoint;
    std::string withComma;
};

// The settings are handed to each call, so two records used in turn must not affect each other.
// Besides the decimal sign, the date order matters: "29.02.2024" is a date only under the second
// record, while the SQL form 2024-02-29 gives 738945 under both. With "." as thousand separator,
// "3.5" is refused as a Currency rather than read as 35.
TEST_F(VariantConvert, SettingsDependentCellsFollowTheRecordPassed) {
    const platform::FormatSettings comma = DecimalCommaSettings();
    const SettingsCell cells[] = {
        // The float parse is "." whatever the settings; Currency follows them.
        {bftVarchar, Ansi("3.5"), bftDouble, "3.5", "3.5"},
        {bftVarchar, Ansi("3.5"), bftCurrency, "3.5", kFails},
        {bftVarchar, Ansi("3,5"), bftCurrency, kFails, "3.5"},
        {bftVarchar, Ansi("3,5"), bftDouble, kFails, kFails},
        {bftDouble, Raw(1.5), bftVarchar, "1.5", "1,5"},
        {bftExtended, Ext(-0.25L), bftWideVarchar, "-0.25", "-0,25"},
        {bftCurrency, Raw(2.5), bftVarchar, "2.5", "2,5"},
        {bftDate, Raw<int32_t>(738945), bftVarchar, "2024/02/29", "29.02.2024"},
        {bftVarchar, Ansi("29.02.2024"), bftDate, kFails, "738945"},
        {bftVarchar, Ansi("2024-02-29"), bftDate, "738945", "738945"},
        {bftTime, Raw<int32_t>(3723000), bftVarchar, "1:02:03", "01:02:03"},
        {bftDateTime, DT(738945, 3723000), bftVarchar, "2024/02/29 1:02:03", "29.02.2024 01:02:03"},
        {bftWideVarchar, Wide(u"29.02.2024 1:02"), bftDateTime, kFails, "738945,3720000"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(BaseFieldTypeToSQLName(c.from) + " to " + BaseFieldTypeToSQLName(c.to));
        // Both settings run on the same bytes, one directly after the other, so a separator or
        // format kept from the first call would show in the second.
        EXPECT_EQ(Convert(c.bytes, -1, c.from, c.to, platform::JapaneseFormatSettings()), c.withPoint);
        EXPECT_EQ(Convert(c.bytes, -1, c.from, c.to, comma), c.withComma);
    }
}

// Both errors share one wording and differ in the number at its end. The names are the SQL ones,
// so a Varchar is called STRING and a Clob MEMO, and a change in BaseFieldTypeToSQLName changes
// what users read here.
TEST_F(VariantConvert, MessagesNameBothSqlTypes) {
    struct Case {
        TQVNBaseFieldType from;
        Bytes bytes;
        TQVNBaseFieldType to;
        const char* message;
    };
    const Case cases[] = {
        {bftVarchar, Ansi("abc"), bftSignedInt32, "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051"},
        {bftLogical, Hex("FF FF"), bftDate, "Cannot cast from 'LOGICAL' to 'DATE' - Native error: 30052"},
        {bftBlob, Ansi("x"), bftVarchar, "Cannot cast from 'BLOB' to 'STRING' - Native error: 30052"},
        {bftVarchar, Ansi("x"), bftClob, "Cannot cast from 'STRING' to 'MEMO' - Native error: 30052"},
        {bftDouble, Raw(1e300), bftSingle, "Cannot cast from 'FLOAT' to 'SINGLE' - Native error: 30051"},
        {bftCurrency, Raw(922337203685477.625), bftVarchar,
         "Cannot cast from 'CURRENCY' to 'STRING' - Native error: 30051"},
    };
    for (const auto& c : cases) {
        std::string msg;
        int32_t size = 0;
        // The returned error number is not compared, since the expected message already ends with
        // it.
        NativeErrorOf([&] { ConvertTypedValue(c.bytes.data(), -1, c.from, c.to, size); }, &msg);
        EXPECT_EQ(msg, c.message);
    }
    // A missing source is a failed cell, never a crash.
    int32_t size = 0;
    // Integer to Varchar is a convertible pair, so a null source is reported as a failed value,
    // 30051, and not as a refused pair.
    EXPECT_EQ(NativeErrorOf([&] { ConvertTypedValue(nullptr, -1, bftSignedInt32, bftVarchar, size); }), 30051);
}

// The steps build on each other: the text "7" becomes a Smallint, and that value is then used to
// show a refused cast and a cast to its own type, before it is set to null.
TEST_F(VariantConvert, CastInPlace) {
    TQVNVariant v;
    v.SetAsAnsiString("7");
    v.Cast(bftSignedInt16);
    EXPECT_EQ(v.DataType(), bftSignedInt16);
    EXPECT_EQ(ValueBytesOf(v), Hex("07 00"));
    // Keeping the address, and not just the bytes, makes the checks below stricter: an equal value
    // in a new block would fail them. Both the refused cast and the cast to the same type must
    // leave the block in place.
    uint8_t* before = v.pData();
    EXPECT_EQ(NativeErrorOf([&] { v.Cast(bftBlob); }), 30052);
    EXPECT_EQ(v.pData(), before) << "a failed cast leaves the value as it was";
    EXPECT_EQ(v.DataType(), bftSignedInt16);
    v.Cast(bftSignedInt16);
    EXPECT_EQ(v.pData(), before) << "the same type is no conversion";
    // A null value has no bytes to convert, so the cast changes just the type, and pData stays
    // null. Going to Double without an error shows that null is not treated as a failed
    // conversion.
    v.SetNull();
    v.Cast(bftDouble);
    EXPECT_EQ(v.DataType(), bftDouble);
    EXPECT_EQ(v.pData(), nullptr);
}

// What the value pointer points to depends on the type: a std::string for the 8-bit text types, a
// std::u16string for the wide ones, and the plain number for the rest. A mismatch between type and
// pointer would not be caught by the compiler, as the parameter is a void pointer.
TEST_F(VariantConvert, CopyTypedValueToNewMemory) {
    struct Case {
        TQVNBaseFieldType type;
        const void* value;
        Bytes bytes;
    };
    // The explicit length is needed, because a string built from the literal alone would stop at
    // the inner zero. The copy is expected to stop there: of "ab", zero, "cd" it keeps "ab" and a
    // terminator.
    const std::string text("ab\0cd", 5);
    const std::u16string wide(u"\u3042\0z", 3);
    const int32_t number = -2;
    const double real = 0.5;
    const Case cases[] = {
        {bftVarchar, &text, Ansi("ab")},
        {bftChar, &text, Ansi("ab")},
        {bftWideVarchar, &wide, Wide(u"\u3042")},
        {bftSignedInt32, &number, Raw(number)},
        {bftDouble, &real, Raw(real)},
    };
    for (const auto& c : cases) {
        void* buffer = nullptr;
        int32_t size = 0;
        CopyTypedValueToNewMemory(c.type, c.value, buffer, size);
        // An assertion that ends the test, because the next line reads through the buffer.
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size), c.bytes);
        // The new block belongs to the caller and is returned to the memory manager, as in
        // Convert. The comparison above has to come first.
        QVNMemoryManager().FreeMem(buffer);
    }
    // Declared after the loop, so that the copies above still get their memory. From here to the
    // end of the test, the allocation for the copy is refused.
    MemoryLimitGuard limit(1);
    // A value other than null, so that the null expected below must have been written by the call.
    // It is never dereferenced or freed.
    void* buffer = reinterpret_cast<void*>(1);
    int32_t size = 0;
    CopyTypedValueToNewMemory(bftSignedInt32, &number, buffer, size);
    EXPECT_EQ(buffer, nullptr) << "a refused block is not reported here";
}

// ---- promotion ----

// The table with PreferDateTime off: rows are the first type, columns the
// second, in this order; "-" cannot combine.
const char* const kPromotionOrder = "Ch WCh V WV I8 I16 I32 I64 U8 U16 U32 S D E Dt T DT CL WCL L Cy";
// Cell c of row r is the type for the r-th name of kPromotionOrder combined with the c-th. The
// table is not symmetric: I8 with U16 gives U16, but U16 with I8 gives I32; S with Cy gives Cy,
// but Cy with S gives S. When changing a cell, do not mirror it without checking the other order.
// Blob is not listed, so it combines with nothing.
const char* const kPromotionRows[21] = {
    "Ch WCh V WV Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch WCh Ch Ch",
    "WCh WCh WCh WV WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh",
    "V WCh V WV V V V V V V V V V V V V V V WV V V",
    "WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV WV",
    "Ch WCh V WV I8 I16 I32 I64 I16 U16 U32 S D E Dt T DT - - I8 Cy",
    "Ch WCh V WV I16 I16 I32 I64 I16 U16 U32 S D E Dt T DT - - I16 Cy",
    "Ch WCh V WV I32 I32 I32 I64 I32 I32 I64 S D E Dt T DT - - I32 Cy",
    "Ch WCh V WV I64 I64 I64 I64 I64 I64 I64 S D E Dt T DT - - I64 Cy",
    "Ch WCh V WV I16 I16 I32 I64 U8 U16 U32 S D E Dt T DT - - U8 Cy",
    "Ch WCh V WV I32 I32 I32 I64 U16 U16 U32 S D E Dt T DT - - U16 Cy",
    "Ch WCh V WV I64 I64 I64 I64 U32 U32 U32 S D E Dt T DT - - U32 Cy",
    "Ch WCh V WV S S S S S S S S D E Dt T DT - - S Cy",
    "Ch WCh V WV D D D D D D D D D E Dt T DT - - D Cy",
    "Ch WCh V WV E E E E E E E E E E Dt T DT - - E Cy",
    "Ch WCh V WV Dt Dt Dt Dt Dt Dt Dt Dt Dt Dt Dt DT DT - - - -",
    "Ch WCh V WV T T T T T T T T T T DT T DT - - - -",
    "Ch WCh V WV DT DT DT DT DT DT DT DT DT DT DT DT DT - - - -",
    "Ch WCh V WV - - - - - - - - - - - - - Ch WCh - -",
    "WCh WCh WV WV - - - - - - - - - - - - - WCh WCh - -",
    "Ch WCh V WV I8 I16 I32 I64 U8 U16 U32 S D E - - - - - L -",
    "Ch WCh V WV Cy Cy Cy Cy Cy Cy Cy S D E - - - - - - Cy",
};

// Splits at any run of blanks and yields no empty words, so extra spaces used to align a table do
// no harm.
std::vector<std::string> Words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Turns a word of the table into its type, with "-" as bftUnknown, the answer for two types that
// do not combine. The map is built once, at the first call.
TQVNBaseFieldType TypeOfAbbreviation(const std::string& a) {
    static const std::map<std::string, TQVNBaseFieldType> kTypes = {
        {"Ch", bftChar},          {"WCh", bftWideChar},      {"V", bftVarchar},        {"WV", bftWideVarchar},
        {"I8", bftSignedInt8},    {"I16", bftSignedInt16},   {"I32", bftSignedInt32},  {"I64", bftSignedInt64},
        {"U8", bftUnsignedInt8},  {"U16", bftUnsignedInt16}, {"U32", bftUnsignedInt32}, {"S", bftSingle},
        {"D", bftDouble},         {"E", bftExtended},        {"Dt", bftDate},          {"T", bftTime},
        {"DT", bftDateTime},      {"CL", bftClob},           {"WCL", bftWideClob},     {"L", bftLogical},
        {"Cy", bftCurrency},      {"-", bftUnknown}};
    // at() throws for a word that is not in the map, so a misspelt cell stops the test instead of
    // passing as some default type.
    return kTypes.at(a);
}

// Compares the function with the table for PreferDateTime off, and derives the expectations for
// PreferDateTime on from those results, so that no second table is needed.
TEST_F(VariantPromotion, TableCellByCell) {
    const std::vector<std::string> order = Words(kPromotionOrder);
    // Keyed by the numeric values of both types, since the loops below run over plain numbers,
    // including those that belong to no type.
    std::map<std::pair<int, int>, TQVNBaseFieldType> expected;
    for (int r = 0; r < 21; ++r) {
        const std::vector<std::string> cells = Words(kPromotionRows[r]);
        // Has to hold before the inner loop indexes up to cells[20]; a row that lost a word would
        // otherwise be read past its end.
        ASSERT_EQ(cells.size(), 21u);
        for (int c = 0; c < 21; ++c)
            expected[{TypeOfAbbreviation(order[r]), TypeOfAbbreviation(order[c])}] = TypeOfAbbreviation(cells[c]);
    }
    int changed = 0;
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            // Leaves out a pair only if both numbers lie in 30 to 249. Of 65536 pairs, 220 * 220 =
            // 48400 are skipped and 17136 remain, so each of the 256 numbers is still tried on
            // both sides.
            if (first >= 30 && first < 250 && second >= 30 && second < 250) continue;
            const auto a = static_cast<TQVNBaseFieldType>(first);
            const auto b = static_cast<TQVNBaseFieldType>(second);
            const auto it = expected.find({first, second});
            // A pair that is not in the table must give bftUnknown. That covers Blob as well as
            // numbers without a type.
            const TQVNBaseFieldType plain = it == expected.end() ? bftUnknown : it->second;
            SCOPED_TRACE(std::to_string(first) + " with " + std::to_string(second));
            EXPECT_EQ(GetCommonBaseFieldType(a, b, false), plain);
            const TQVNBaseFieldType preferred = GetCommonBaseFieldType(a, b, true);
            // An unchanged pair needs no further check here. A string and date pair that wrongly
            // stayed a string would also leave the loop at this point; the count after the loops
            // is what catches it.
            if (preferred == plain) continue;
            ++changed;
            // Only a string paired with a date or time changes, to the date or time type.
            const bool stringFirst = IsStringBaseFieldType(a) && IsDateTimeBaseFieldType(b);
            const bool dateFirst = IsDateTimeBaseFieldType(a) && IsStringBaseFieldType(b);
            EXPECT_TRUE(stringFirst || dateFirst);
            // The date or time operand wins from either side and keeps its own type: Varchar with
            // Time gives Time, not DateTime.
            EXPECT_EQ(preferred, stringFirst ? b : a);
        }
    }
    // Four string types (Char, WideChar, Varchar, WideVarchar) times three date and time types
    // times two orders make 24. Clob and WideClob add nothing, so they do not combine with a date
    // even when dates are preferred.
    EXPECT_EQ(changed, 24);
}

// A few cells written out as types, independent of the table and its abbreviations. Integer with
// Cardinal needs Int64, since neither type holds all values of the other. The two pairs with
// swapped operands fix results that depend on the order, and two Clobs combine to Char, not Clob.
TEST_F(VariantPromotion, ExamplesAndAdvancedTypes) {
    EXPECT_EQ(GetCommonBaseFieldType(bftVarchar, bftDate, false), bftVarchar);
    EXPECT_EQ(GetCommonBaseFieldType(bftVarchar, bftDate, true), bftDate);
    EXPECT_EQ(GetCommonBaseFieldType(bftDate, bftTime, false), bftDateTime);
    EXPECT_EQ(GetCommonBaseFieldType(bftSignedInt32, bftUnsignedInt32, false), bftSignedInt64);
    EXPECT_EQ(GetCommonBaseFieldType(bftSignedInt8, bftUnsignedInt16, false), bftUnsignedInt16);
    EXPECT_EQ(GetCommonBaseFieldType(bftUnsignedInt16, bftSignedInt8, false), bftSignedInt32);
    EXPECT_EQ(GetCommonBaseFieldType(bftSingle, bftCurrency, false), bftCurrency);
    EXPECT_EQ(GetCommonBaseFieldType(bftCurrency, bftSingle, false), bftSingle);
    EXPECT_EQ(GetCommonBaseFieldType(bftClob, bftClob, false), bftChar);

    // The advanced types have three ways to an answer: the first operand's type as it stands, the
    // second's, or one mapped from the common base type. Integer with Cardinal takes the third and
    // gives Largeint, matching the Int64 of the base types above.
    EXPECT_EQ(GetCommonAdvancedFieldType(aftAutoInc, aftSmallint, false), aftAutoInc) << "First";
    EXPECT_EQ(GetCommonAdvancedFieldType(aftSmallint, aftLargeint, false), aftLargeint) << "Second";
    EXPECT_EQ(GetCommonAdvancedFieldType(aftInteger, aftCardinal, false), aftLargeint) << "mapped";
    EXPECT_EQ(GetCommonAdvancedFieldType(aftString, aftDate, true), aftDate);
    // Memo and Blob have no common type, and the answer is whatever bftUnknown maps to. Writing it
    // through the mapping keeps the check right if that mapping changes.
    EXPECT_EQ(GetCommonAdvancedFieldType(aftMemo, aftBlob, false), BaseFieldTypeToAdvancedFieldType(bftUnknown));
}

}  // namespace
