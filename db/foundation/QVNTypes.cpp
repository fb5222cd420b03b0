#include "db/foundation/QVNTypes.h"

#include <cmath>
#include <cstring>

#include "db/foundation/QVNException.h"

using namespace platform;

namespace {

// Read only through the lookups below; each takes the first matching row.
const TSQLFieldType kSQLFieldTypes[kSQLFieldTypeCount] = {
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

template <typename Pred>
const TSQLFieldType* FindRow(Pred matches) {
    for (const TSQLFieldType& row : kSQLFieldTypes)
        if (matches(row)) return &row;
    return nullptr;
}

const char kUnknownName[] = "Unknown";

void PutInt32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

int32_t CheckedMul(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

int32_t CheckedAdd(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

void WriteQVNDateTime(void* dest, const TQVNDateTime& value) {
    auto* p = static_cast<uint8_t*>(dest);
    PutInt32(p, value.Date);
    PutInt32(p + 4, value.Time);
}

TQVNDateTime ReadQVNDateTime(const void* source) {
    const auto* p = static_cast<const uint8_t*>(source);
    return TQVNDateTime{GetInt32(p), GetInt32(p + 4)};
}

TQVNBaseFieldType AdvancedFieldTypeToBaseFieldType(TQVNAdvancedFieldType advancedType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == advancedType; });
    return row ? row->BaseFieldType : bftUnknown;
}

TQVNAdvancedFieldType SQLNameRowToAdvancedFieldType(std::string_view sqlName) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return sqlName == r.SqlName; });
    return row ? row->AdvancedFieldType : aftUnknown;
}

TQVNAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TQVNBaseFieldType baseType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == baseType; });
    return row ? row->AdvancedFieldType : aftUnknown;
}

TQVNAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType fieldType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.FieldType == fieldType; });
    if (!row)
        throw EQVNException(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(fieldType))});
    return row->AdvancedFieldType;
}

TFieldType AdvancedFieldTypeToFieldType(TQVNAdvancedFieldType advancedType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == advancedType; });
    return row ? row->FieldType : ftUnknown;
}

std::string AdvancedFieldTypeToSQLName(TQVNAdvancedFieldType advancedType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == advancedType; });
    return row ? row->SqlName : kUnknownName;
}

std::string BaseFieldTypeToSQLName(TQVNBaseFieldType baseType) {
    const auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == baseType; });
    return row ? row->SqlName : kUnknownName;
}

int32_t GetBaseFieldTypeBufferSize(TQVNBaseFieldType baseType, int32_t length) {
    switch (baseType) {
        case bftChar:
        case bftVarchar:
        case bftBytes:
        case bftVarBytes: return CheckedAdd(length, 1);
        case bftWideChar:
        case bftWideVarchar: return CheckedMul(CheckedAdd(length, 1), 2);
        case bftSignedInt8:
        case bftUnsignedInt8: return 1;
        case bftSignedInt16:
        case bftUnsignedInt16:
        case bftLogical: return 2;
        case bftSignedInt32:
        case bftUnsignedInt32:
        case bftSingle:
        case bftDate:
        case bftTime: return 4;
        case bftSignedInt64:
        case bftDouble:
        case bftDateTime:
        case bftCurrency: return 8;
        case bftExtended:
        case bftBlob:
        case bftClob:
        case bftWideClob: return 10;
        case bftUnknown:
        case bftBFile: break;
    }
    throw EQVNException(30050, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(baseType)});
}

bool IsStringBaseFieldType(TQVNBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
bool IsWideStringBaseFieldType(TQVNBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
bool IsNumericBaseFieldType(TQVNBaseFieldType t) {
    return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsDateTimeBaseFieldType(TQVNBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
bool IsBlobBaseFieldType(TQVNBaseFieldType t) { return t >= bftBlob && t <= bftWideClob; }
bool IsStringAdvancedFieldType(TQVNAdvancedFieldType t) {
    return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
bool IsWideStringAdvancedFieldType(TQVNAdvancedFieldType t) { return t == aftWideChar || t == aftWideString; }
bool IsBytesAdvancedFieldType(TQVNAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
bool IsAutoincAdvancedFieldType(TQVNAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
bool IsBlobAdvancedFieldType(TQVNAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
bool IsNumericAdvancedFieldType(TQVNAdvancedFieldType t) {
    return IsNumericBaseFieldType(AdvancedFieldTypeToBaseFieldType(t));
}
bool IsDateTimeAdvancedFieldType(TQVNAdvancedFieldType t) {
    return IsDateTimeBaseFieldType(AdvancedFieldTypeToBaseFieldType(t));
}
bool IsSizedAdvancedFieldType(TQVNAdvancedFieldType t) {
    return (t >= aftChar && t <= aftWideString) || IsBytesAdvancedFieldType(t);
}
bool IsConvertibleAdvancedFieldType(TQVNAdvancedFieldType t) {
    return (t >= aftChar && t <= aftTimeStamp) || (t >= aftMemo && t <= aftWideMemo);
}

TDateTime QVNDateToDateTime(int32_t date) { return static_cast<double>(date) - kDateDelta; }

int32_t DateTimeToQVNDate(TDateTime value) { return DateTimeToTimeStampDate(value); }

TDateTime QVNTimeToDateTime(int32_t time) {
    const double t = time / static_cast<double>(kMSecsPerDay);
    return t - std::trunc(t);
}

int32_t DateTimeToQVNTime(TDateTime value) {
    const int32_t ms = DateTimeToMSecs(value);
    return ms == kMSecsPerDay ? 0 : ms;
}

TDateTime QVNDateTimeToDateTime(const TQVNDateTime& rec) {
    return TimeStampToDateTime(TTimeStamp{rec.Time, rec.Date});
}

TQVNDateTime DateTimeToQVNDateTime(TDateTime value) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    return TQVNDateTime{ts.Date, ts.Time};
}
