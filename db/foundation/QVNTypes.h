#pragma once
// The engine's storage and declared type codes, the SQL type-name table with
// its lookups, the type-class predicates and the engine date and time numbers.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/DateTime.h"
#include "platform/data/FieldType.h"

enum TQVNBaseFieldType : uint8_t {
    bftUnknown,
    bftChar,
    bftWideChar,
    bftVarchar,
    bftWideVarchar,
    bftSignedInt8,
    bftSignedInt16,
    bftSignedInt32,
    bftSignedInt64,
    bftUnsignedInt8,
    bftUnsignedInt16,
    bftUnsignedInt32,
    bftSingle,
    bftDouble,
    bftExtended,
    bftDate,
    bftTime,
    bftDateTime,
    bftBlob,
    bftClob,
    bftWideClob,
    bftLogical,
    bftCurrency,
    bftBytes,
    bftVarBytes,
    bftBFile,
};
inline constexpr int kBaseFieldTypeCount = 26;

enum TQVNAdvancedFieldType : uint8_t {
    aftUnknown,
    aftChar,
    aftString,
    aftWideChar,
    aftWideString,
    aftShortint,
    aftSmallint,
    aftInteger,
    aftLargeint,
    aftByte,
    aftWord,
    aftCardinal,
    aftAutoInc,
    aftAutoIncShortint,
    aftAutoIncSmallint,
    aftAutoIncInteger,
    aftAutoIncLargeint,
    aftAutoIncByte,
    aftAutoIncWord,
    aftAutoIncCardinal,
    aftSingle,
    aftDouble,
    aftExtended,
    aftBoolean,
    aftCurrency,
    aftDate,
    aftTime,
    aftDateTime,
    aftTimeStamp,
    aftBytes,
    aftVarBytes,
    aftBlob,
    aftGraphic,
    aftMemo,
    aftFormattedMemo,
    aftWideMemo,
    aftGuid,
};
inline constexpr int kAdvancedFieldTypeCount = 37;

enum TQVNCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };

enum TQVNSearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

// What an expression node computes; the cursor's searches use doEQ to doLE.
enum TQVNDataOperator : uint8_t {
    doUNDEFINED,
    doEQ,
    doNE,
    doGT,
    doLT,
    doGE,
    doLE,
    doNOT,
    doAND,
    doOR,
    doIN,
    doNOTIN,
    doEXISTS,
    doBETWEEN,
    doNOTBETWEEN,
    doLIKE,
    doNOTLIKE,
    doISNULL,
    doISNOTNULL,
    doTRUE,
    doFALSE,
    doADD,
    doSUB,
    doMUL,
    doDIV,
    doCONCAT,
    doUPPER,
    doLOWER,
    doTRIM,
    doLTRIM,
    doRTRIM,
    doLENGTH,
    doPOS,
    doSUBSTRING,
    doSUM,
    doAVG,
    doMIN,
    doMAX,
    doCOUNT,
    doCOUNTALL,
    doSYSDATE,
    doCURRENT_DATE,
    doCURRENT_TIME,
    doTODATE,
    doTOSTRING,
    doEXTRACT,
    doCAST,
    doLASTAUTOINC,
    doMIMETOBIN,
    doROWNUM,
    doABS,
    doACOS,
    doASIN,
    doATAN,
    doCEIL,
    doCOS,
    doEXP,
    doFLOOR,
    doLOG,
    doPOWER,
    doRAND,
    doROUND,
    doSIGN,
    doSIN,
    doSQR,
    doSQRT,
};
inline constexpr int kDataOperatorCount = 66;

static_assert(sizeof(TQVNBaseFieldType) == 1 && bftBFile == 25);
static_assert(sizeof(TQVNAdvancedFieldType) == 1 && aftGuid == 36);
static_assert(sizeof(TQVNCompareResult) == 1 && sizeof(TQVNSearchCondition) == 1);
static_assert(sizeof(TQVNDataOperator) == 1 && doSQRT == kDataOperatorCount - 1 && doADD == 21 && doABS == 50);

// The storage form of bftDateTime: Date (engine day number, 0001-01-01 = 1)
// then Time (milliseconds since midnight), each a little-endian Integer.
struct TQVNDateTime {
    int32_t Date;
    int32_t Time;
    bool operator==(const TQVNDateTime&) const = default;
};
inline constexpr int kQVNDateTimeSize = 8;
static_assert(sizeof(TQVNDateTime) == kQVNDateTimeSize);

// Field by field, so the record's layout in memory never matters.
void WriteQVNDateTime(void* Dest, const TQVNDateTime& Value);
TQVNDateTime ReadQVNDateTime(const void* Source);

struct TSQLFieldType {
    const char* SqlName;
    TQVNAdvancedFieldType AdvancedFieldType;
    TQVNBaseFieldType BaseFieldType;
    platform::TFieldType FieldType;
};
inline constexpr int kSQLFieldTypeCount = 62;

TQVNBaseFieldType AdvancedFieldTypeToBaseFieldType(TQVNAdvancedFieldType AdvancedType);
TQVNAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TQVNBaseFieldType BaseType);
TQVNAdvancedFieldType FieldTypeToAdvancedFieldType(platform::TFieldType FieldType);
platform::TFieldType AdvancedFieldTypeToFieldType(TQVNAdvancedFieldType AdvancedType);
std::string AdvancedFieldTypeToSQLName(TQVNAdvancedFieldType AdvancedType);
// The advanced type of the first row whose SQL name equals SQLName exactly
// (callers upper-case it); aftUnknown when none does.
TQVNAdvancedFieldType SQLNameRowToAdvancedFieldType(std::string_view SQLName);
std::string BaseFieldTypeToSQLName(TQVNBaseFieldType BaseType);

// Size and count arithmetic of the engine: EIntOverflow instead of a wrapped
// result. Inline: record sizes are summed with it at every record read.
[[noreturn]] void RaiseIntOverflow();
inline int32_t CheckedAdd(int32_t A, int32_t B) {
    int32_t r;
    if (__builtin_add_overflow(A, B, &r)) RaiseIntOverflow();
    return r;
}
inline int32_t CheckedMul(int32_t A, int32_t B) {
    int32_t r;
    if (__builtin_mul_overflow(A, B, &r)) RaiseIntOverflow();
    return r;
}

// Bytes a value of the type takes in a buffer; length is characters or bytes
// for the sized types and ignored otherwise.
int32_t GetBaseFieldTypeBufferSize(TQVNBaseFieldType BaseType, int32_t Length);
// Bytes of the types whose size the type fixes (numbers, dates and times,
// Logical); 0 for the others. Asked for at every typed read, so inline.
inline int32_t FixedValueSize(TQVNBaseFieldType T) {
    switch (T) {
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
        case bftExtended: return 10;
        default: return 0;
    }
}

// The values a stored integer column of the type holds; false, leaving
// Low and High as they were, for a type that is not an integer. Asked for
// by a join's seek keys at every outer row, so inline.
inline bool StoredIntegerRange(TQVNBaseFieldType T, int64_t& Low, int64_t& High) {
    switch (T) {
        case bftSignedInt8: Low = INT8_MIN, High = INT8_MAX; return true;
        case bftUnsignedInt8: Low = 0, High = UINT8_MAX; return true;
        case bftSignedInt16: Low = INT16_MIN, High = INT16_MAX; return true;
        case bftUnsignedInt16: Low = 0, High = UINT16_MAX; return true;
        case bftSignedInt32: Low = INT32_MIN, High = INT32_MAX; return true;
        case bftUnsignedInt32: Low = 0, High = UINT32_MAX; return true;
        case bftSignedInt64: Low = INT64_MIN, High = INT64_MAX; return true;
        default: return false;
    }
}

// Asked for by comparisons and evaluation at every row, so inline.
inline bool IsSignedIntegerBaseFieldType(TQVNBaseFieldType T) { return T >= bftSignedInt8 && T <= bftSignedInt64; }
inline bool IsStringBaseFieldType(TQVNBaseFieldType T) { return T >= bftChar && T <= bftWideVarchar; }
inline bool IsWideStringBaseFieldType(TQVNBaseFieldType T) { return T == bftWideChar || T == bftWideVarchar; }
inline bool IsNumericBaseFieldType(TQVNBaseFieldType T) {
    return (T >= bftSignedInt8 && T <= bftExtended) || T == bftCurrency;
}
inline bool IsDateTimeBaseFieldType(TQVNBaseFieldType T) { return T >= bftDate && T <= bftDateTime; }
inline bool IsBlobBaseFieldType(TQVNBaseFieldType T) { return T >= bftBlob && T <= bftWideClob; }
bool IsStringAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsWideStringAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsBytesAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsAutoincAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsBlobAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsNumericAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsDateTimeAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsSizedAdvancedFieldType(TQVNAdvancedFieldType T);
bool IsConvertibleAdvancedFieldType(TQVNAdvancedFieldType T);

// Engine dates and times. The engine time always lies in 0 to 86,399,999;
// DateTimeToQVNDateTime(QVNDateTimeToDateTime(r)) == r for every valid r.
platform::TDateTime QVNDateToDateTime(int32_t Date);
int32_t DateTimeToQVNDate(platform::TDateTime Value);
platform::TDateTime QVNTimeToDateTime(int32_t Time);
int32_t DateTimeToQVNTime(platform::TDateTime Value);
platform::TDateTime QVNDateTimeToDateTime(const TQVNDateTime& Rec);
TQVNDateTime DateTimeToQVNDateTime(platform::TDateTime Value);
