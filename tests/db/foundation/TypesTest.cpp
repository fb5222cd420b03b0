/*
 * Pins down the type tables, type predicates, buffer sizes and date conversions used for SQL field
 * types, mostly through tables of literal expected values. The first tests go between storage,
 * declared and dataset types in both directions, where several types share a partner and row order
 * decides the answer. The predicate and buffer-size tests then fix which codes belong to a group
 * and how many bytes a value takes. The last tests cover the date and time record, first its byte
 * layout and then its conversion to and from a day count held in a double. Failing calls go
 * through NativeErrorOf, which yields the native error number and fills in the message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "FoundationTestUtil.h"
#include "db/foundation/QVNTypes.h"

using namespace platform;

namespace {

// Several declared types can share one storage or dataset type, so a reverse lookup has more than
// one candidate. Signed 32-bit storage, for example, belongs to INTEGER and to the auto-increment
// types, and the answer must be aftInteger. Reordering the rows of the table would change these
// results.
TEST(SQLTypeNameTable, LookupsTakeTheFirstMatchingRow) {
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt8), aftShortint);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt16), aftSmallint);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt32), aftInteger);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt64), aftLargeint);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftUnsignedInt8), aftByte);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftUnsignedInt16), aftWord);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftUnsignedInt32), aftCardinal);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftChar), aftChar);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftDouble), aftDouble);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftDateTime), aftDateTime);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftBlob), aftBlob);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftClob), aftMemo);
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftWideClob), aftWideMemo);
    // A storage type without a declared type gives aftUnknown here, whereas an unmatched dataset
    // type raises an error in FieldTypeToAdvancedFieldType.
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftBFile), aftUnknown);

    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFloat), aftDouble);
    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftBCD), aftDouble);
    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftLargeint), aftLargeint);
    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWord), aftWord);
    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftSmallint), aftSmallint);
    EXPECT_EQ(FieldTypeToAdvancedFieldType(ftAutoInc), aftAutoInc);
    // Rows reached only through the dataset field type.
    for (TFieldType ft : {ftParadoxOle, ftTypedBinary, ftDBaseOle, ftOraBlob, ftOraClob})
        EXPECT_EQ(FieldTypeToAdvancedFieldType(ft), aftBlob);

    // The name comes from the row, not from the enumerator: aftDouble reads FLOAT. A storage type
    // takes the name of its declared type, so bftVarchar is STRING and bftClob is MEMO.
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftDouble), "FLOAT");
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftGuid), "GUID");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftVarchar), "STRING");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftWideVarchar), "WIDESTRING");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftSignedInt8), "SHORTINT");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftClob), "MEMO");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftLogical), "LOGICAL");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftBFile), "Unknown");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftUnknown), "Unknown");

    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftGuid), bftChar);
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftTimeStamp), bftDateTime);
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftUnknown), bftUnknown);
    // The mappings are not inverses. aftCardinal goes to ftLargeint, and ftLargeint comes back as
    // aftLargeint, so a trip through the dataset type can lose the declared type.
    EXPECT_EQ(AdvancedFieldTypeToFieldType(aftCardinal), ftLargeint);
    EXPECT_EQ(AdvancedFieldTypeToFieldType(aftAutoIncLargeint), ftLargeint);
    EXPECT_EQ(AdvancedFieldTypeToFieldType(aftUnknown), ftUnknown);
}

// Every declared type's storage and dataset types, as the first row naming
// it gives them (DOUBLE's FLOAT row is ftFloat, not the later ftBCD one; BLOB
// is ftBlob, not one of its other dataset types); values past the last type
// are unknown, never read from beyond a table.
TEST(SQLTypeNameTable, DeclaredTypeMapsToItsFirstRowsTypes) {
    struct Case {
        TQVNAdvancedFieldType declared;
        TQVNBaseFieldType base;
        TFieldType dataset;
    };
    const Case cases[] = {
        {aftUnknown, bftUnknown, ftUnknown},
        {aftChar, bftChar, ftFixedChar},
        {aftString, bftVarchar, ftString},
        {aftWideChar, bftWideChar, ftWideString},
        {aftWideString, bftWideVarchar, ftWideString},
        {aftShortint, bftSignedInt8, ftSmallint},
        {aftSmallint, bftSignedInt16, ftSmallint},
        {aftInteger, bftSignedInt32, ftInteger},
        {aftLargeint, bftSignedInt64, ftLargeint},
        {aftByte, bftUnsignedInt8, ftWord},
        {aftWord, bftUnsignedInt16, ftWord},
        {aftCardinal, bftUnsignedInt32, ftLargeint},
        {aftAutoInc, bftSignedInt32, ftAutoInc},
        {aftAutoIncShortint, bftSignedInt8, ftAutoInc},
        {aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
        {aftAutoIncInteger, bftSignedInt32, ftAutoInc},
        {aftAutoIncLargeint, bftSignedInt64, ftLargeint},
        {aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
        {aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
        {aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
        {aftSingle, bftSingle, ftFloat},
        {aftDouble, bftDouble, ftFloat},
        {aftExtended, bftExtended, ftFloat},
        {aftBoolean, bftLogical, ftBoolean},
        {aftCurrency, bftCurrency, ftCurrency},
        {aftDate, bftDate, ftDate},
        {aftTime, bftTime, ftTime},
        {aftDateTime, bftDateTime, ftDateTime},
        {aftTimeStamp, bftDateTime, ftTimeStamp},
        {aftBytes, bftBytes, ftBytes},
        {aftVarBytes, bftVarBytes, ftVarBytes},
        {aftBlob, bftBlob, ftBlob},
        {aftGraphic, bftBlob, ftGraphic},
        {aftMemo, bftClob, ftMemo},
        {aftFormattedMemo, bftClob, ftFmtMemo},
        {aftWideMemo, bftWideClob, ftWideMemo},
        {aftGuid, bftChar, ftGuid},
    };
    // Ties the table to the enumeration's size, so adding a declared type without a row here stops
    // the test. It compares counts only: a duplicated row could hide an absent one.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(kAdvancedFieldTypeCount));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.declared));
        EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(c.declared), c.base);
        EXPECT_EQ(AdvancedFieldTypeToFieldType(c.declared), c.dataset);
    }
    // The count itself is the first value past the last type, which catches a bounds check that is
    // off by one. 255 is the largest value a single byte can hold.
    for (int value : {kAdvancedFieldTypeCount, 100, 255}) {
        const auto declared = static_cast<TQVNAdvancedFieldType>(value);
        EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(declared), bftUnknown) << value;
        EXPECT_EQ(AdvancedFieldTypeToFieldType(declared), ftUnknown) << value;
    }
}

// Every dataset type code, 0 to 255, gives the declared type of the first row
// naming it (WideString is WIDECHAR's, not the later WIDESTRING row's; BCD is
// FLOAT's); every code no row names is an error naming its ordinal, never a
// value read from outside the table.
TEST(SQLTypeNameTable, EveryDatasetTypeCodeMapsToItsFirstRowOrFails) {
    // Lists the dataset types that have a row, each with its expected result. Any code absent from
    // this list is expected to fail in the loop below, so a new row in the real table needs an
    // entry here too.
    const std::pair<TFieldType, TQVNAdvancedFieldType> named[] = {
        {ftFixedChar, aftChar},      {ftString, aftString},       {ftWideString, aftWideChar},
        {ftSmallint, aftSmallint},   {ftInteger, aftInteger},     {ftLargeint, aftLargeint},
        {ftWord, aftWord},           {ftAutoInc, aftAutoInc},     {ftFloat, aftDouble},
        {ftBCD, aftDouble},          {ftBoolean, aftBoolean},     {ftCurrency, aftCurrency},
        {ftDate, aftDate},           {ftTime, aftTime},           {ftDateTime, aftDateTime},
        {ftTimeStamp, aftTimeStamp}, {ftBytes, aftBytes},         {ftVarBytes, aftVarBytes},
        {ftBlob, aftBlob},           {ftParadoxOle, aftBlob},     {ftTypedBinary, aftBlob},
        {ftDBaseOle, aftBlob},       {ftOraBlob, aftBlob},        {ftOraClob, aftBlob},
        {ftGraphic, aftGraphic},     {ftMemo, aftMemo},           {ftFmtMemo, aftFormattedMemo},
        {ftWideMemo, aftWideMemo},   {ftGuid, aftGuid},
    };
    for (int code = 0; code <= 255; ++code) {
        const auto type = static_cast<TFieldType>(code);
        SCOPED_TRACE(code);
        // The search returns the end of the array when no entry has this code, and that selects
        // the error branch below.
        const auto* row = std::find_if(std::begin(named), std::end(named),
                                       [&](const auto& entry) { return entry.first == type; });
        if (row != std::end(named)) {
            EXPECT_EQ(FieldTypeToAdvancedFieldType(type), row->second);
            continue;
        }
        std::string msg;
        // The lambda discards the result because the call is expected to throw; the number and the
        // text are then checked separately. Code 32, for instance, must produce the quoted ordinal
        // '32' in the message.
        EXPECT_EQ(NativeErrorOf([&] { FieldTypeToAdvancedFieldType(type); }, &msg), 30289);
        EXPECT_EQ(msg, "Unknown DataType: '" + std::to_string(code) + "' - Native error: 30289");
    }
}

TEST(SQLTypeNameTable, UnknownFieldTypeNamesItsOrdinal) {
    std::string msg;
    EXPECT_EQ(NativeErrorOf([] { FieldTypeToAdvancedFieldType(ftVariant); }, &msg), 30289);
    EXPECT_EQ(msg, "Unknown DataType: '32' - Native error: 30289");
    // Ordinal 0 is an error in this direction, even though aftUnknown maps to ftUnknown without
    // one in the other direction.
    EXPECT_EQ(NativeErrorOf([] { FieldTypeToAdvancedFieldType(ftUnknown); }, &msg), 30289);
    EXPECT_EQ(msg, "Unknown DataType: '0' - Native error: 30289");
}

TEST(TypePredicates, EachHoldsForExactlyItsCodes) {
    using BasePred = bool (*)(TQVNBaseFieldType);
    using AdvPred = bool (*)(TQVNAdvancedFieldType);
    // The expected sets hold numeric codes rather than enumerators, so renumbering an enumeration
    // makes this test fail even if the predicates still agree with the names.
    const std::pair<BasePred, std::set<int>> basePreds[] = {
        {IsStringBaseFieldType, {1, 2, 3, 4}},
        {IsWideStringBaseFieldType, {2, 4}},
        {IsNumericBaseFieldType, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
        {IsDateTimeBaseFieldType, {15, 16, 17}},
        {IsBlobBaseFieldType, {18, 19, 20}},
    };
    // Walks all codes below the count, not just the listed ones, so a predicate that accepts one
    // code too many fails as surely as one that misses a code. The comparison with 1 turns set
    // membership into the expected bool.
    for (const auto& [pred, codes] : basePreds)
        for (int c = 0; c < kBaseFieldTypeCount; ++c)
            EXPECT_EQ(pred(static_cast<TQVNBaseFieldType>(c)), codes.count(c) == 1) << "base code " << c;
    // Numeric codes run from 5 to 22 and then jump to 24. Code 23 sits inside the span but must be
    // rejected, so a plain range check up to 24 would be wrong. The auto-increment codes 12 to 19
    // count as numeric as well.
    std::set<int> numeric;
    for (int c = 5; c <= 22; ++c) numeric.insert(c);
    numeric.insert(24);
    // Codes 1 to 28 and 33 to 35 convert; 0, 29 to 32 and 36 do not. The blob group 31 to 35 is
    // therefore split, and being a blob does not settle whether a type converts.
    std::set<int> convertible;
    for (int c = 1; c <= 28; ++c) convertible.insert(c);
    convertible.insert({33, 34, 35});
    // The groups overlap without being equal: 36 is a string type but not a sized one, while 29
    // and 30 are sized but not strings. One predicate cannot stand in for another.
    const std::pair<AdvPred, std::set<int>> advPreds[] = {
        {IsStringAdvancedFieldType, {1, 2, 3, 4, 36}},
        {IsWideStringAdvancedFieldType, {3, 4}},
        {IsBytesAdvancedFieldType, {29, 30}},
        {IsAutoincAdvancedFieldType, {12, 13, 14, 15, 16, 17, 18, 19}},
        {IsBlobAdvancedFieldType, {31, 32, 33, 34, 35}},
        {IsNumericAdvancedFieldType, numeric},
        {IsDateTimeAdvancedFieldType, {25, 26, 27, 28}},
        {IsSizedAdvancedFieldType, {1, 2, 3, 4, 29, 30}},
        {IsConvertibleAdvancedFieldType, convertible},
    };
    for (const auto& [pred, codes] : advPreds)
        for (int c = 0; c < kAdvancedFieldTypeCount; ++c)
            EXPECT_EQ(pred(static_cast<TQVNAdvancedFieldType>(c)), codes.count(c) == 1) << "advanced code " << c;
}

// Character types reserve room for one more character than the length: 10 gives 11 bytes in 8-bit
// form and (10 + 1) * 2 = 22 in wide form. Both byte types add one byte, so 16 gives 17.
// Fixed-size types ignore the length, as the 8-bit integer with length 99 shows by still taking 1.
TEST(BaseFieldTypeBufferSize, SizesOverflowAndUnknownTypes) {
    struct Case {
        TQVNBaseFieldType type;
        int32_t length;
        int32_t size;
    } cases[] = {
        {bftChar, 10, 11},      {bftWideChar, 10, 22}, {bftVarchar, 0, 1},       {bftWideVarchar, 0, 2},
        {bftBytes, 16, 17},     {bftVarBytes, 3, 4},   {bftSignedInt8, 99, 1},   {bftSignedInt16, 0, 2},
        {bftSignedInt32, 0, 4}, {bftSignedInt64, 0, 8}, {bftUnsignedInt8, 0, 1}, {bftUnsignedInt16, 0, 2},
        {bftUnsignedInt32, 0, 4}, {bftSingle, 0, 4},   {bftDouble, 0, 8},        {bftExtended, 0, 10},
        {bftDate, 0, 4},        {bftTime, 0, 4},       {bftDateTime, 0, 8},      {bftBlob, 0, 10},
        {bftClob, 0, 10},       {bftWideClob, 0, 10},  {bftLogical, 0, 2},       {bftCurrency, 0, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(GetBaseFieldTypeBufferSize(c.type, c.length), c.size) << int(c.type);

    // The extra character alone takes the size past the 32-bit limit. For the wide type, a length
    // of 1073741823 needs 1073741824 * 2 = 2147483648 bytes, one more than fits. One character
    // less needs 2147483646, the largest size that is still accepted.
    EXPECT_THROW(GetBaseFieldTypeBufferSize(bftChar, INT32_MAX), EIntOverflow);
    EXPECT_THROW(GetBaseFieldTypeBufferSize(bftWideChar, INT32_MAX / 2), EIntOverflow);
    EXPECT_EQ(GetBaseFieldTypeBufferSize(bftWideChar, INT32_MAX / 2 - 1), INT32_MAX - 1);

    std::string msg;
    // The message carries the type's SQL name instead of its ordinal. Both types here are named
    // Unknown, so their messages are identical.
    EXPECT_EQ(NativeErrorOf([] { GetBaseFieldTypeBufferSize(bftBFile, 5); }, &msg), 30050);
    EXPECT_EQ(msg, "Unknown DataType: 'Unknown' - Native error: 30050");
    EXPECT_EQ(NativeErrorOf([] { GetBaseFieldTypeBufferSize(bftUnknown, 0); }, &msg), 30050);
    EXPECT_EQ(msg, "Unknown DataType: 'Unknown' - Native error: 30050");
}

TEST(QVNDateTimeRecord, IsEightLittleEndianBytesDateFirst) {
    // The record starts one byte into the buffer, so reading and writing must not depend on an
    // aligned address.
    uint8_t buf[9] = {};
    WriteQVNDateTime(buf + 1, TQVNDateTime{693594, 21600000});
    // 693594 is 0x000A955A and 21600000 is 0x01499700, each stored with its lowest byte first.
    // Changing the order of bytes or fields would make records already written in this layout
    // unreadable.
    const uint8_t expected[8] = {0x5A, 0x95, 0x0A, 0x00, 0x00, 0x97, 0x49, 0x01};
    EXPECT_EQ(0, std::memcmp(buf + 1, expected, 8));
    EXPECT_EQ(ReadQVNDateTime(buf + 1), (TQVNDateTime{693594, 21600000}));
}

// The date is the whole part of the value plus 693594, and the time is the absolute fraction in
// milliseconds, rounded. For -1.25 that gives 693594 - 1 = 693593 and 0.25 * 86400000 = 21600000.
TEST(DateConverters, Table) {
    struct Case {
        double value;
        int32_t date;
        int32_t time;
    } cases[] = {
        {0.0, 693594, 0},                      // 1899-12-30
        {-693593.0, 1, 0},                     // 0001-01-01
        {0.25, 693594, 21600000},              // 06:00
        {-1.25, 693593, 21600000},             // the day before, 06:00 (absolute fraction)
        {-0.5, 693594, 43200000},              // before day 0 the time still counts forward
        {1.0 - 0.4 / 86400000, 693595, 0},     // rounds to a full day: carried into the next one
        {-1.0 + 0.4 / 86400000, 693593, 0},    // the same before day 0
        {0.5 / 86400000, 693594, 0},           // a tie rounds to even
        {1.5 / 86400000, 693594, 2},
        {45482.5, 739076, 43200000},           // 2024-07-09 12:00
    };
    for (const auto& c : cases) {
        const TQVNDateTime r = DateTimeToQVNDateTime(c.value);
        EXPECT_EQ(r.Date, c.date) << c.value;
        EXPECT_EQ(r.Time, c.time) << c.value;
        // A time must stay below a full day even where rounding reaches 86400000, because that
        // value would not be a valid time of day.
        EXPECT_GE(DateTimeToQVNTime(c.value), 0);
        EXPECT_LT(DateTimeToQVNTime(c.value), 86400000);
    }
    EXPECT_EQ(DateTimeToQVNTime(0.25), 21600000);
    // Taken separately, the two parts do not carry: the time wraps to 0 while the date stays at
    // 693594. DateTimeToQVNDateTime turns the same value into 693595 and 0, so a full record
    // cannot be built from the two single calls.
    EXPECT_EQ(DateTimeToQVNTime(1.0 - 0.4 / 86400000), 0);
    EXPECT_EQ(DateTimeToQVNDate(1.0 - 0.4 / 86400000), 693594);
    EXPECT_EQ(QVNTimeToDateTime(86400000), 0.0);
    EXPECT_EQ(QVNTimeToDateTime(21600000), 0.25);
    EXPECT_EQ(QVNDateToDateTime(693594), 0.0);
    // Before day 0 the fraction is subtracted: -1 for the date and another 0.25 for the time gives
    // -1.25. Adding it would give -0.75, which converts back to a different record.
    EXPECT_EQ(QVNDateTimeToDateTime(TQVNDateTime{693593, 21600000}), -1.25);
    // A day count this large does not fit the 32-bit date, and it must raise instead of wrapping
    // round.
    EXPECT_THROW(DateTimeToQVNDate(1e12), EIntOverflow);
    EXPECT_THROW(DateTimeToQVNDate(-1e12), EIntOverflow);
}

TEST(DateConverters, RoundTripOverRandomValidRecords) {
    // A fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 rng(20240709);
    std::uniform_int_distribution<int32_t> date(1, 3652059);  // 0001-01-01 to 9999-12-31
    std::uniform_int_distribution<int32_t> time(0, 86399999);
    for (int i = 0; i < 200000; ++i) {
        const TQVNDateTime r{date(rng), time(rng)};
        // Exact equality holds because a double is fine enough here. Near the last date the day
        // count is about 2958465, where neighbouring doubles lie about 0.04 ms apart, so rounding
        // to the nearest millisecond recovers the original time.
        ASSERT_EQ(DateTimeToQVNDateTime(QVNDateTimeToDateTime(r)), r) << r.Date << " " << r.Time;
    }
    // Random draws are unlikely to hit the edges, so these are tried directly: the first and last
    // dates, the days around day 0 where the sign changes, and the first and last milliseconds of
    // a day.
    for (int32_t d : {1, 693593, 693594, 693595, 3652059})
        for (int32_t t : {0, 1, 43200000, 86399999}) {
            const TQVNDateTime r{d, t};
            EXPECT_EQ(DateTimeToQVNDateTime(QVNDateTimeToDateTime(r)), r) << d << " " << t;
        }
}

}  // namespace
