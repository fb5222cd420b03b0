#pragma once
// The engine's typed value: one value of a base type or NULL, in a buffer of
// its own (from the engine allocator) or borrowed from a record or another
// value; its typed accessors, its stream form, the one conversion between
// base types with the promotion rules, and the one comparison of typed
// buffers that every ordering of the engine (B-tree keys above all) uses.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "db/foundation/QVNTypes.h"
#include "platform/data/Variant.h"
#include "platform/os/Stream.h"
#include "platform/text/FormatSettings.h"

inline constexpr int32_t kQVNExtendedSize = 10;
// The engine date number that stands for "no date".
inline constexpr int32_t kQVNNullDate = INT32_MIN;

// The 10-byte extended format: a 64-bit mantissa with its integer bit, then
// the sign and a 15-bit exponent biased by 16383, little-endian.
void WriteExtended(void* Dest, long double Value);
long double ReadExtended(const void* Source);

class TQVNVariant {
public:
    explicit TQVNVariant(TQVNBaseFieldType ADataType = bftUnknown) : FDataType(ADataType) {}
    // Most values die with no block of their own (NULL, borrowed or in the
    // slot): only a block calls out to the allocator.
    ~TQVNVariant() {
        if (!FIsDataLinked && FPData && FPData != FSlot) FreeOwnBuffer();
    }
    // Copying goes through Assign, which says whether the bytes are shared.
    TQVNVariant(const TQVNVariant&) = delete;
    TQVNVariant& operator=(const TQVNVariant&) = delete;

    // Only an own block goes back through the allocator: a borrowed value
    // or one in the slot (a column read clears at every row) is reset here.
    void Clear(TQVNBaseFieldType ADataType = bftUnknown) {
        if (!FIsDataLinked && FPData && FPData != FSlot) FreeOwnBuffer();
        FPData = nullptr;
        FDataType = ADataType;
        FDataSize = 0;
        FIsDataLinked = false;
        FIsNull = true;
    }
    // Sets the flag only: a later setter of the same type reuses the buffer.
    void SetNull(TQVNBaseFieldType ADataType = bftUnknown);

    TQVNBaseFieldType DataType() const { return FDataType; }
    // A failed cast leaves a NULL of the new type instead of raising.
    void SetDataType(TQVNBaseFieldType BaseType);
    int32_t DataSize() const { return FDataSize; }
    uint8_t* pData() const { return FPData; }
    bool IsDataLinked() const { return FIsDataLinked; }
    bool IsNull() const { return FIsNull || FPData == nullptr; }

    void Assign(const TQVNVariant& Source, bool CopyDataFlag);
    // Borrowing bytes with no own block to give back stays inline: column
    // reads borrow the record's bytes at every row.
    void SetData(const void* Buffer, int32_t Size, TQVNBaseFieldType ADataType, bool CopyDataFlag) {
        if (CopyDataFlag || !(FIsDataLinked || !FPData || FPData == FSlot)) {
            SetDataInBlock(Buffer, Size, ADataType, CopyDataFlag);
            return;
        }
        FPData = static_cast<uint8_t*>(const_cast<void*>(Buffer));
        FDataType = ADataType;
        FDataSize = Size;
        FIsNull = false;
        FIsDataLinked = true;
    }
    // False for NULL and for a string of at most its terminator; 20056 when
    // MaxSize (-1: no limit) is below DataSize.
    bool CopyDataToAddress(void* Buffer, int32_t MaxSize) const;
    int32_t StrLen() const;

    bool IsNumericDataType() const { return IsNumericBaseFieldType(FDataType); }
    bool IsStringDataType() const { return IsStringBaseFieldType(FDataType); }
    bool IsWideStringDataType() const { return IsWideStringBaseFieldType(FDataType); }
    bool IsBlobDataType() const { return IsBlobBaseFieldType(FDataType); }
    bool IsDateTimeDataType() const { return IsDateTimeBaseFieldType(FDataType); }
    // A UTF-16 string that CP932 holds exactly becomes a bftVarchar value.
    void TryToReduceWideStringToAnsiString();
    void Cast(TQVNBaseFieldType NewDataType);

    // Setters keep a typed value's type (converting into it); a typeless
    // value takes the accessor's type. Getters raise 30016 on NULL, except
    // the string getters, which give the empty text.
    int8_t AsShortint() const;
    void SetAsShortint(int8_t Value);
    int16_t AsSmallint() const;
    void SetAsSmallint(int16_t Value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t Value);
    int64_t AsInt64() const;
    void SetAsInt64(int64_t Value);
    uint8_t AsByte() const;
    void SetAsByte(uint8_t Value);
    uint16_t AsWord() const;
    void SetAsWord(uint16_t Value);
    uint32_t AsCardinal() const;
    void SetAsCardinal(uint32_t Value);
    uint32_t AsLongWord() const { return AsCardinal(); }
    void SetAsLongWord(uint32_t Value) { SetAsCardinal(Value); }
    float AsSingle() const;
    void SetAsSingle(float Value);
    double AsDouble() const;
    void SetAsDouble(double Value);
    long double AsExtended() const;
    void SetAsExtended(long double Value);
    std::string AsAnsiString() const;
    // AsAnsiString's text without a copy where it can: 8-bit text is read
    // in place (valid while the value's bytes are), any other type is
    // converted into Copy. NULL is the empty text.
    std::string_view AnsiTextView(std::string& Copy) const;
    void SetAsAnsiString(std::string_view Value);
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string_view Value);
    int32_t AsQVNDate() const;
    void SetAsQVNDate(int32_t Value);
    int32_t AsQVNTime() const;
    void SetAsQVNTime(int32_t Value);
    TQVNDateTime AsQVNDateTime() const;
    void SetAsQVNDateTime(const TQVNDateTime& Value);
    platform::TDateTime AsTDate() const;
    void SetAsTDate(platform::TDateTime Value);
    platform::TDateTime AsTTime() const;
    void SetAsTTime(platform::TDateTime Value);
    platform::TDateTime AsTDateTime() const;
    void SetAsTDateTime(platform::TDateTime Value);
    // A condition's answer is read and written at every row: an own or
    // borrowed Logical of its full width stays inline.
    bool AsLogical() const {
        if (FDataType == bftLogical && !FIsNull && FPData && FDataSize >= 2) {
            int16_t v;
            std::memcpy(&v, FPData, sizeof v);
            return v != 0;
        }
        return AsLogicalConverted();
    }
    void SetAsLogical(bool Value) {
        if (FDataType == bftLogical && FPData && !FIsDataLinked && FDataSize == 2) {
            const int16_t v = Value ? -1 : 0;
            std::memcpy(FPData, &v, sizeof v);
            FIsNull = false;
            return;
        }
        SetAsLogicalStored(Value);
    }
    bool AsBoolean() const { return AsLogical(); }
    void SetAsBoolean(bool Value) { SetAsLogical(Value); }
    double AsCurrency() const;
    void SetAsCurrency(double Value);
    platform::Variant AsVariant() const;
    void SetAsVariant(const platform::Variant& Value);

    // DataType, IsNull (0 or 255), and only when not NULL DataSize (int32)
    // and the bytes. A load is checked before anything is allocated; a
    // failed load leaves a typeless NULL.
    void SaveToStream(platform::TStream& Stream) const;
    void LoadFromStream(platform::TStream& Stream);

    // This value on the left. PartialKey compares only as many characters
    // as value's text holds; without TrueFalseNullLogic NULL sorts first.
    TQVNCompareResult Compare(const TQVNVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                              bool PartialKey) const;
    // In place, in the common type of the two (integers wrap in its width).
    void Add(const TQVNVariant& Value);
    void Sub(const TQVNVariant& Value);
    void Mul(const TQVNVariant& Value);
    void Division(const TQVNVariant& Value);
    void InvertValue();

private:
    enum class TOperator { Add, Sub, Mul, Division };

    // The setter and getter of every accessor over the raw bytes of type t.
    void SetTypedBytes(TQVNBaseFieldType T, const void* Bytes, int32_t Size);
    void GetFixedBytes(TQVNBaseFieldType T, void* Out) const;
    template <typename T>
    T GetFixed(TQVNBaseFieldType AT) const;
    template <typename T>
    void SetFixed(TQVNBaseFieldType AT, T Value);
    void FreeOwnBuffer() noexcept;
    // AsLogical and SetAsLogical where the value is not an own Logical of
    // its width: NULL, another type, or a borrowed buffer.
    bool AsLogicalConverted() const;
    void SetAsLogicalStored(bool Value);
    // SetData's way when bytes are copied or an own block goes back.
    void SetDataInBlock(const void* Buffer, int32_t Size, TQVNBaseFieldType ADataType, bool CopyDataFlag);
    void TakeOwnBuffer(void* Buffer, int32_t Size, TQVNBaseFieldType ADataType);
    // Copies Size bytes into the own buffer when that needs no allocator:
    // the current own buffer of that size, or the inline slot. False, and
    // the value untouched, otherwise. Bytes may lie in the buffer replaced.
    bool TryStoreOwnBytes(const void* Bytes, int32_t Size);
    // Whether Bytes lie in the value's own buffer, which a new value frees.
    bool InOwnBuffer(const void* Bytes) const;
    // A new engine block holding a copy of Size bytes.
    static void* CopyOfBytes(const void* Bytes, int32_t Size);
    void Operate(const TQVNVariant& Value, TOperator Op);
    void OperateInCommonType(const TQVNVariant& Value, TOperator Op);
    // An own Integer, Largeint or Double met by an integer or a Double of
    // the common type, in place; false, untouched, for anything else.
    bool TryOperateInPlace(const TQVNVariant& Value, int Code);

    TQVNBaseFieldType FDataType = bftUnknown;
    int32_t FDataSize = 0;
    uint8_t* FPData = nullptr;
    bool FIsDataLinked = false;
    bool FIsNull = true;
    // Numbers, dates and short texts live here rather than in a block of
    // the allocator, so a value set at every row allocates nothing. Only
    // without a memory limit: a limited engine counts every value's bytes.
    static constexpr int32_t kSlotSize = 32;
    alignas(8) uint8_t FSlot[kSlotSize];
};

// A number combined step by step in registers rather than in a typed value:
// a chain of + and * or a running sum, over Integer, Largeint and Double.
// Each step it takes gives the type, the value and the error that the typed
// value's Add or Mul gives; a step it cannot take is left to them, after
// StoreInto has put the number so far into a typed value.
class TQVNRunningNumber {
public:
    enum class TStep { Add, Mul };
    // False for anything but a non-NULL Integer, Largeint or Double of its
    // full width.
    bool Load(const TQVNVariant& V);
    // False, and the number untouched, where the typed value must take the
    // step: a NULL operand, or a pair whose common type is not one of the
    // three.
    bool Apply(TStep Step, const TQVNVariant& Operand);
    // V as Assign and the typed value's steps would have left it: its own
    // bytes of the number's type.
    void StoreInto(TQVNVariant& V) const;

private:
    TQVNBaseFieldType FType = bftUnknown;
    int64_t FInteger = 0;
    double FDouble = 0;
};

// A new engine block of DestType converted from the source bytes, owned by
// the caller. SourceSize bounds the source's text (the only length a Clob
// has); -1 when unknown. 30052 for a pair that does not convert, 30051 for a
// value that does not; nothing is left allocated on failure.
void* ConvertTypedValue(const void* Source, int32_t SourceSize, TQVNBaseFieldType SourceType,
                        TQVNBaseFieldType DestType, int32_t& DestSize,
                        const platform::FormatSettings& Settings = platform::JapaneseFormatSettings());
void* ConvertTypedValue(const void* Source, int32_t SourceSize, TQVNBaseFieldType SourceType,
                        TQVNBaseFieldType DestType,
                        const platform::FormatSettings& Settings = platform::JapaneseFormatSettings());
// value points at a std::string for the 8-bit string types, at a
// std::u16string for the UTF-16 ones, else at the value's bytes. A block the
// allocator refuses leaves buffer nil.
void CopyTypedValueToNewMemory(TQVNBaseFieldType BaseType, const void* Value, void*& Buffer, int32_t& Size);

// The type two operands are combined in; bftUnknown when they cannot be.
// Not symmetric. PreferDateTime makes strings with dates and times combine
// as the date or time type.
TQVNBaseFieldType GetCommonBaseFieldType(TQVNBaseFieldType First, TQVNBaseFieldType Second, bool PreferDateTime);
TQVNAdvancedFieldType GetCommonAdvancedFieldType(TQVNAdvancedFieldType First, TQVNAdvancedFieldType Second,
                                                 bool PreferDateTime);

// NULLs decide first and never raise. Strings go through the engine's
// collation; length limits the characters compared (-1: all), 8-bit text in
// bytes. Size1 and Size2 bound the buffers (-1: unknown). locale is kept for
// callers and ignored: the collation never depends on it.
TQVNCompareResult CompareTypedValues(const void* Buffer1, const void* Buffer2, TQVNBaseFieldType Type1,
                                     TQVNBaseFieldType Type2, bool IsNull1, bool IsNull2, int32_t Length,
                                     bool CaseInsensitive, int32_t Locale, int32_t Size1 = -1, int32_t Size2 = -1);
// Appends bytes whose memcmp order among non-null values of type T is
// CompareTypedValues' order for them (no length limit), equal bytes for
// equal values, no encoding a prefix of another. False where no bytes give
// that order (a NaN, which compares equal to everything; Extended; text the
// collation orders inconsistently); Key is then left partly appended.
bool AppendTypedValueSortKey(const void* Buffer, TQVNBaseFieldType T, int32_t Size, bool CaseInsensitive,
                             std::string& Key);
// -1, 0 or 1 with NULL first and NULLs equal: the key order.
int CompareTypedValuesAsInteger(const void* Buffer1, const void* Buffer2, TQVNBaseFieldType Type1,
                                TQVNBaseFieldType Type2, bool IsNull1, bool IsNull2, int32_t Length,
                                bool CaseInsensitive, int32_t Locale, int32_t Size1 = -1, int32_t Size2 = -1);
