/*
 * Translates between SQL type names, declared types, storage types and dataset types, and between
 * the engine's dates and times and TDateTime. One table holds the type relations: lookups by name
 * or storage type walk it, while those from declared or dataset type to another type code index
 * arrays built from it at compile time. In both ways the first matching row wins, so row order
 * decides which type stands for a group, and a round trip may end at a different type than it
 * began. Most lookups answer an unlisted type with an unknown value, but
 * FieldTypeToAdvancedFieldType raises.
 */
#include "db/foundation/QVNTypes.h"

#include <cmath>
#include <cstring>

#include "db/foundation/QVNException.h"

using namespace platform;

namespace {

// Read only through the lookups below; each takes the first matching row.
constexpr TSQLFieldType kSQLFieldTypes[kSQLFieldTypeCount] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};

// The pointer refers to the static table and stays valid; callers must handle nullptr, which means
// that no row matched.
template <typename Pred>
const TSQLFieldType* FindRow(Pred Matches) {
    for (const TSQLFieldType& row : kSQLFieldTypes)
        if (Matches(row)) return &row;
    return nullptr;
}

const char kUnknownName[] = "Unknown";

// The first row for each value of a one-byte type code, found at compile
// time: a record field's read and write and each bound parameter ask for a
// type's other types per value, so these lookups must not walk the table.
template <class TEntry>
struct TFirstRows {
    // Tells a listed code from one whose entry merely holds its initial value.
    bool Found[256];
    TEntry Rows[256];
};

// KeyOf picks the code a row is filed under, EntryOf what is stored for it. Codes without a row
// keep the initial entry.
template <class TEntry, class TKeyOf, class TEntryOf>
constexpr TFirstRows<TEntry> MakeFirstRows(TKeyOf KeyOf, TEntryOf EntryOf) {
    TFirstRows<TEntry> rows{};
    for (const TSQLFieldType& row : kSQLFieldTypes) {
        const uint8_t key = KeyOf(row);
        // Later rows for the same key are ignored: ftFloat appears first in a FLOAT row, so it
        // gives aftDouble although SINGLE and EXTENDED share it. Moving rows can therefore change
        // results.
        if (rows.Found[key]) continue;
        rows.Found[key] = true;
        rows.Rows[key] = EntryOf(row);
    }
    return rows;
}

// The codes are cast to uint8_t to index 256 entries; a wider enum could fold two types onto one
// entry.
static_assert(sizeof(TQVNAdvancedFieldType) == 1 && sizeof(TFieldType) == 1);

// These defaults are the answer for a declared type that has no row in the table.
struct TAdvancedTypeRow {
    TQVNBaseFieldType BaseFieldType = bftUnknown;
    TFieldType FieldType = ftUnknown;
};

// By declared type: its storage and dataset types.
constexpr TFirstRows<TAdvancedTypeRow> kAdvancedTypeRows = MakeFirstRows<TAdvancedTypeRow>(
    [](const TSQLFieldType& r) { return static_cast<uint8_t>(r.AdvancedFieldType); },
    [](const TSQLFieldType& r) { return TAdvancedTypeRow{r.BaseFieldType, r.FieldType}; });

// By dataset type: its declared type.
constexpr TFirstRows<TQVNAdvancedFieldType> kFieldTypeRows = MakeFirstRows<TQVNAdvancedFieldType>(
    [](const TSQLFieldType& r) { return static_cast<uint8_t>(r.FieldType); },
    [](const TSQLFieldType& r) { return r.AdvancedFieldType; });

// Stores the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
// Shifting the unsigned value keeps negative numbers bit for bit, so -2 becomes FE FF FF FF.
void PutInt32(uint8_t* P, int32_t V) {
    const uint32_t u = static_cast<uint32_t>(V);
    for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* P) {
    uint32_t u = 0;
    // Each byte is widened to unsigned before the shift; as a plain int, a high byte of 128 or
    // more would be shifted into the sign bit.
    for (int i = 0; i < 4; ++i) u |= uint32_t(P[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

void RaiseIntOverflow() { throw EIntOverflow(); }

// Fills exactly 8 bytes, the date in bytes 0 to 3 and the time in 4 to 7. Working byte by byte, it
// needs no alignment of Dest. ReadQVNDateTime must keep the same layout.
void WriteQVNDateTime(void* Dest, const TQVNDateTime& Value) {
    auto* p = static_cast<uint8_t*>(Dest);
    PutInt32(p, Value.Date);
    PutInt32(p + 4, Value.Time);
}

TQVNDateTime ReadQVNDateTime(const void* Source) {
    const auto* p = static_cast<const uint8_t*>(Source);
    return TQVNDateTime{GetInt32(p), GetInt32(p + 4)};
}

TQVNBaseFieldType AdvancedFieldTypeToBaseFieldType(TQVNAdvancedFieldType AdvancedType) {
    return kAdvancedTypeRows.Rows[static_cast<uint8_t>(AdvancedType)].BaseFieldType;
}

// The match is exact and case-sensitive: "VARCHAR" gives aftString, "varchar" gives aftUnknown.
TQVNAdvancedFieldType SQLNameRowToAdvancedFieldType(std::string_view SQLName) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return SQLName == r.SqlName; });
    return row ? row->AdvancedFieldType : aftUnknown;
}

// Several declared types share one storage type, and the earliest row decides: bftSignedInt32
// gives aftInteger, never aftAutoInc, whose row comes later.
TQVNAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TQVNBaseFieldType BaseType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
    return row ? row->AdvancedFieldType : aftUnknown;
}

TQVNAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType FieldType) {
    const uint8_t code = static_cast<uint8_t>(FieldType);
    // Without this test an unlisted dataset type would pass for whatever declared type has the
    // value 0. The message carries the numeric code.
    if (!kFieldTypeRows.Found[code])
        throw EQVNException(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(FieldType))});
    return kFieldTypeRows.Rows[code];
}

// Not a full inverse of FieldTypeToAdvancedFieldType: ftBCD gives aftDouble, which leads back to
// ftFloat.
TFieldType AdvancedFieldTypeToFieldType(TQVNAdvancedFieldType AdvancedType) {
    return kAdvancedTypeRows.Rows[static_cast<uint8_t>(AdvancedType)].FieldType;
}

// Synonyms collapse to the name listed first, so a column declared VARCHAR is named STRING here.
std::string AdvancedFieldTypeToSQLName(TQVNAdvancedFieldType AdvancedType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row ? row->SqlName : kUnknownName;
}

std::string BaseFieldTypeToSQLName(TQVNBaseFieldType BaseType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
    return row ? row->SqlName : kUnknownName;
}

int32_t GetBaseFieldTypeBufferSize(TQVNBaseFieldType BaseType, int32_t Length) {
    // A result other than 0 is a size that does not depend on Length, so Length is ignored for
    // those types.
    if (const int32_t fixed = FixedValueSize(BaseType)) return fixed;
    switch (BaseType) {
        case bftChar:
        case bftVarchar:
        case bftBytes:
        case bftVarBytes: return CheckedAdd(Length, 1);
        case bftWideChar:
        // The extra character is added before doubling, so it takes two bytes as well: Length 20
        // gives 42, against 21 for the one-byte types above.
        case bftWideVarchar: return CheckedMul(CheckedAdd(Length, 1), 2);
        case bftBlob:
        case bftClob:
        // Large objects take the same 10 bytes whatever Length says.
        case bftWideClob: return 10;
        default: break;
    }
    throw EQVNException(30050, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(BaseType)});
}

// This and the other range tests rely on the order in which the enumerators are declared; a new
// one placed inside a range joins its group. aftGuid is tested by itself, and
// IsSizedAdvancedFieldType does not add it.
bool IsStringAdvancedFieldType(TQVNAdvancedFieldType T) {
    return (T >= aftChar && T <= aftWideString) || T == aftGuid;
}
bool IsWideStringAdvancedFieldType(TQVNAdvancedFieldType T) { return T == aftWideChar || T == aftWideString; }
bool IsBytesAdvancedFieldType(TQVNAdvancedFieldType T) { return T == aftBytes || T == aftVarBytes; }
bool IsAutoincAdvancedFieldType(TQVNAdvancedFieldType T) { return T >= aftAutoInc && T <= aftAutoIncCardinal; }
bool IsBlobAdvancedFieldType(TQVNAdvancedFieldType T) { return T >= aftBlob && T <= aftWideMemo; }
// Decided by the storage type, so an auto-increment type gets the same answer as the plain integer
// stored alike.
bool IsNumericAdvancedFieldType(TQVNAdvancedFieldType T) {
    return IsNumericBaseFieldType(AdvancedFieldTypeToBaseFieldType(T));
}
bool IsDateTimeAdvancedFieldType(TQVNAdvancedFieldType T) {
    return IsDateTimeBaseFieldType(AdvancedFieldTypeToBaseFieldType(T));
}
bool IsSizedAdvancedFieldType(TQVNAdvancedFieldType T) {
    return (T >= aftChar && T <= aftWideString) || IsBytesAdvancedFieldType(T);
}
bool IsConvertibleAdvancedFieldType(TQVNAdvancedFieldType T) {
    // Two separate ranges: a type declared between aftTimeStamp and aftMemo is not convertible.
    return (T >= aftChar && T <= aftTimeStamp) || (T >= aftMemo && T <= aftWideMemo);
}

// The cast comes before the subtraction, so the day shift is done in floating point and cannot
// overflow an integer.
TDateTime QVNDateToDateTime(int32_t Date) { return static_cast<double>(Date) - kDateDelta; }

int32_t DateTimeToQVNDate(TDateTime Value) { return DateTimeToTimeStampDate(Value); }

TDateTime QVNTimeToDateTime(int32_t Time) {
    const double t = Time / static_cast<double>(kMSecsPerDay);
    // Drops whole days and keeps the fraction: one and a half days of milliseconds give 0.5, which
    // is noon. A negative time keeps its sign.
    return t - std::trunc(t);
}

int32_t DateTimeToQVNTime(TDateTime Value) {
    const int32_t ms = DateTimeToMSecs(Value);
    // A time just before midnight can round up to a full day of milliseconds; it becomes 0, and
    // the date is not carried forward here.
    return ms == kMSecsPerDay ? 0 : ms;
}

TDateTime QVNDateTimeToDateTime(const TQVNDateTime& Rec) {
    // TTimeStamp takes the time first, TQVNDateTime the date first. Swapping the two would still
    // compile, so keep the order here and in the function below.
    return TimeStampToDateTime(TTimeStamp{Rec.Time, Rec.Date});
}

TQVNDateTime DateTimeToQVNDateTime(TDateTime Value) {
    // Both halves come from a single conversion of Value rather than from the separate date and
    // time routines above.
    const TTimeStamp ts = DateTimeToTimeStamp(Value);
    return TQVNDateTime{ts.Date, ts.Time};
}
