// The one comparison of typed buffers (key order) and the typed value's
// in-place arithmetic.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNVariant.h"
#include "db/foundation/QVNVariantBuffers.h"

namespace {

// The integer-like types: their width and signedness. Date and Time are
// signed 32-bit numbers here.
struct TIntegerLayout {
    int Width = 0;  // 0: not integer-like
    bool Signed = false;
};

// Inlined: every in-place step asks it twice.
[[gnu::always_inline]] inline TIntegerLayout IntegerLayoutOf(TQVNBaseFieldType T) {
    switch (T) {
        case bftSignedInt8: return {1, true};
        case bftSignedInt16: return {2, true};
        case bftSignedInt32:
        case bftDate:
        case bftTime: return {4, true};
        case bftSignedInt64: return {8, true};
        case bftUnsignedInt8: return {1, false};
        case bftUnsignedInt16: return {2, false};
        case bftUnsignedInt32: return {4, false};
        default: return {};
    }
}

// Sign- or zero-extended to 64 bits.
int64_t ReadInteger(const void* P, TIntegerLayout Layout) {
    // The two widths arithmetic meets most, in one load each.
    if (Layout.Signed && Layout.Width == 4) return ReadUnaligned<int32_t>(P);
    if (Layout.Signed && Layout.Width == 8) return ReadUnaligned<int64_t>(P);
    uint64_t u = 0;
    const auto* b = static_cast<const uint8_t*>(P);
    for (int i = 0; i < Layout.Width; ++i) u |= static_cast<uint64_t>(b[i]) << (8 * i);
    const int unused = 64 - 8 * Layout.Width;
    if (Layout.Signed && unused > 0 && (u >> (8 * Layout.Width - 1)) & 1) u |= ~uint64_t{0} << (8 * Layout.Width);
    return static_cast<int64_t>(u);
}

void WriteLowBytes(void* P, uint64_t Value, int Width) {
    auto* b = static_cast<uint8_t*>(P);
    for (int i = 0; i < Width; ++i) b[i] = static_cast<uint8_t>(Value >> (8 * i));
}

long double ReadFloating(const void* P, TQVNBaseFieldType T) {
    if (T == bftSingle) return ReadUnaligned<float>(P);
    if (T == bftExtended) return ReadExtended(P);
    return ReadUnaligned<double>(P);
}

template <typename T>
TQVNCompareResult Order(const T& A, const T& B) {
    if (A < B) return cmprLower;
    if (B < A) return cmprGreater;
    return cmprEqual;
}

TQVNCompareResult FromSign(int C) { return C < 0 ? cmprLower : C > 0 ? cmprGreater : cmprEqual; }

// The bytes a string operand may be read over: its buffer and the length limit.
int64_t TextBound(int32_t Size, int32_t Length, int UnitSize) {
    if (Length < 0) return Size;
    const int64_t limit = int64_t{Length} * UnitSize;
    return Size < 0 ? limit : std::min<int64_t>(Size, limit);
}

// A number of its full width: a shorter known size is left to the general
// path, which reads it as far as it goes.
bool HasFullWidth(int32_t Size, TQVNBaseFieldType T) { return Size < 0 || Size >= FixedValueSize(T); }

// The numbers a condition or MIN and MAX meet at every row, of one type and
// full width, read in place; a NaN stays equal to everything. False for any
// other type or a shorter known size.
[[gnu::always_inline]] inline bool CompareFullWidthNumbers(const void* A, int32_t SizeA, const void* B, int32_t SizeB,
                                                           TQVNBaseFieldType T, TQVNCompareResult& Result) {
    if (!HasFullWidth(SizeA, T) || !HasFullWidth(SizeB, T)) return false;
    switch (T) {
        case bftSignedInt32:
        case bftDate:
        case bftTime: Result = Order(ReadUnaligned<int32_t>(A), ReadUnaligned<int32_t>(B)); return true;
        case bftSignedInt64: Result = Order(ReadUnaligned<int64_t>(A), ReadUnaligned<int64_t>(B)); return true;
        case bftDouble:
        case bftCurrency: Result = Order(ReadUnaligned<double>(A), ReadUnaligned<double>(B)); return true;
        default: return false;
    }
}

TQVNCompareResult CompareSameType(const void* A, int32_t SizeA, const void* B, int32_t SizeB, TQVNBaseFieldType T,
                                  int32_t Length, bool CaseInsensitive) {
    if (TQVNCompareResult r; CompareFullWidthNumbers(A, SizeA, B, SizeB, T, r)) return r;
    // A fixed-size operand whose known size falls short of its type is read
    // as far as it goes, as the getters and the conversion read it.
    const TFixedValueBytes fixedA(A, SizeA, T);
    const TFixedValueBytes fixedB(B, SizeB, T);
    A = fixedA.Data();
    B = fixedB.Data();
    if (const TIntegerLayout layout = IntegerLayoutOf(T); layout.Width != 0)
        return Order(ReadInteger(A, layout), ReadInteger(B, layout));
    switch (T) {
        case bftChar:
        case bftVarchar:
        case bftBytes:
            return FromSign(QVNCompareAnsiText(AnsiTextOf(A, TextBound(SizeA, Length, 1)),
                                               AnsiTextOf(B, TextBound(SizeB, Length, 1)), CaseInsensitive));
        case bftWideChar:
        case bftWideVarchar:
            return FromSign(QVNCompareWideText(WideTextOf(A, TextBound(SizeA, Length, 2)),
                                               WideTextOf(B, TextBound(SizeB, Length, 2)), CaseInsensitive));
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency: {
            const TQVNBaseFieldType stored = T == bftCurrency ? bftDouble : T;
            // Unordered values (a NaN) count as equal.
            return Order(ReadFloating(A, stored), ReadFloating(B, stored));
        }
        case bftDateTime: {
            const TQVNDateTime x = ReadQVNDateTime(A);
            const TQVNDateTime y = ReadQVNDateTime(B);
            return x.Date != y.Date ? Order(x.Date, y.Date) : Order(x.Time, y.Time);
        }
        case bftLogical: return Order(ReadUnaligned<int16_t>(A) != 0, ReadUnaligned<int16_t>(B) != 0);
        default: break;
    }
    throw EQVNException(30047, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(T)});
}

// The pairs a condition meets at every row, compared by value with the
// result their conversion into the common type gives: two signed integers
// (whose common type holds both), or a Double and a signed integer, the
// integer rounded to a Double first. Nothing for any other pair.
std::optional<TQVNCompareResult> CompareMixedNumbers(const void* A, int32_t SizeA, TQVNBaseFieldType TypeA,
                                                     const void* B, int32_t SizeB, TQVNBaseFieldType TypeB,
                                                     TQVNBaseFieldType Common) {
    if (!HasFullWidth(SizeA, TypeA) || !HasFullWidth(SizeB, TypeB)) return std::nullopt;
    if (IsSignedIntegerBaseFieldType(TypeA) && IsSignedIntegerBaseFieldType(TypeB))
        return Order(ReadInteger(A, IntegerLayoutOf(TypeA)), ReadInteger(B, IntegerLayoutOf(TypeB)));
    if (Common != bftDouble) return std::nullopt;
    const auto asDouble = [](const void* P, TQVNBaseFieldType T) {
        const auto exact = static_cast<long double>(ReadInteger(P, IntegerLayoutOf(T)));
        return static_cast<long double>(static_cast<double>(exact));
    };
    if (TypeA == bftDouble && IsSignedIntegerBaseFieldType(TypeB))
        return Order(static_cast<long double>(ReadUnaligned<double>(A)), asDouble(B, TypeB));
    if (IsSignedIntegerBaseFieldType(TypeA) && TypeB == bftDouble)
        return Order(asDouble(A, TypeA), static_cast<long double>(ReadUnaligned<double>(B)));
    return std::nullopt;
}

// The common type CompareTypedValues finds for two different types among
// Integer, Largeint and Double, from a table made once; bftUnknown for
// any other pair, which takes the general path.
TQVNBaseFieldType HeldNumbersCommonType(TQVNBaseFieldType A, TQVNBaseFieldType B) {
    static constexpr TQVNBaseFieldType kHeld[] = {bftSignedInt32, bftSignedInt64, bftDouble};
    const auto slot = [](TQVNBaseFieldType T) {
        return T == bftSignedInt32 ? 0 : T == bftSignedInt64 ? 1 : T == bftDouble ? 2 : -1;
    };
    static const std::array<TQVNBaseFieldType, 9> table = [] {
        std::array<TQVNBaseFieldType, 9> t{};
        for (size_t a = 0; a < 3; ++a)
            for (size_t b = 0; b < 3; ++b) t[a * 3 + b] = GetCommonBaseFieldType(kHeld[a], kHeld[b], true);
        return t;
    }();
    const int a = slot(A), b = slot(B);
    if (a < 0 || b < 0) return bftUnknown;
    return table[static_cast<size_t>(a * 3 + b)];
}

// An Integer, Largeint or Double of its full width as CompareMixedNumbers
// meets it in Double: an integer rounded to the nearest Double, as its
// exact extended value is. Ordering the two Doubles is ordering their
// extended values. False for a shorter value.
bool HeldNumberAsDouble(const void* P, int32_t Size, TQVNBaseFieldType T, double& Out) {
    switch (T) {
        case bftDouble:
            if (Size >= 0 && Size < 8) return false;
            Out = ReadUnaligned<double>(P);
            return true;
        case bftSignedInt64:
            if (Size >= 0 && Size < 8) return false;
            Out = static_cast<double>(ReadUnaligned<int64_t>(P));
            return true;
        case bftSignedInt32:
            if (Size >= 0 && Size < 4) return false;
            Out = static_cast<double>(ReadUnaligned<int32_t>(P));
            return true;
        default: return false;
    }
}

// Two non-NULL numbers of different types among Integer, Largeint and
// Double, in CompareTypedValues' order; false for any other pair or a
// shorter value.
bool CompareHeldMixedNumbers(const void* A, int32_t SizeA, TQVNBaseFieldType TypeA, const void* B, int32_t SizeB,
                             TQVNBaseFieldType TypeB, TQVNCompareResult& Result) {
    const TQVNBaseFieldType common = HeldNumbersCommonType(TypeA, TypeB);
    if (common == bftUnknown) return false;
    double a, b;
    if (common == bftDouble && HeldNumberAsDouble(A, SizeA, TypeA, a) && HeldNumberAsDouble(B, SizeB, TypeB, b)) {
        Result = Order(a, b);
        return true;
    }
    const auto r = CompareMixedNumbers(A, SizeA, TypeA, B, SizeB, TypeB, common);
    if (!r) return false;
    Result = *r;
    return true;
}

// Big-endian, so that memcmp orders as the number does.
void AppendBigEndian(std::string& Key, uint64_t Value, int Width) {
    for (int shift = 8 * (Width - 1); shift >= 0; shift -= 8) Key.push_back(static_cast<char>((Value >> shift) & 0xFF));
}

// A signed value in offset form: its sign bit flipped.
void AppendSigned(std::string& Key, int64_t Value, int Width) {
    AppendBigEndian(Key, static_cast<uint64_t>(Value) ^ (uint64_t{1} << (8 * Width - 1)), Width);
}

// An IEEE value's bits made unsigned-ordered: negatives inverted, positives
// above them. -0 and 0 compare equal, so -0 takes 0's bytes.
template <typename Float, typename Bits>
bool AppendFloat(std::string& Key, Float Value) {
    if (std::isnan(Value)) return false;
    if (Value == 0) Value = 0;
    Bits bits;
    std::memcpy(&bits, &Value, sizeof bits);
    constexpr Bits kSign = Bits{1} << (8 * sizeof(Bits) - 1);
    bits = (bits & kSign) ? ~bits : (bits | kSign);
    AppendBigEndian(Key, bits, static_cast<int>(sizeof bits));
    return true;
}

}  // namespace

bool AppendTypedValueSortKey(const void* Buffer, TQVNBaseFieldType T, int32_t Size, bool CaseInsensitive,
                             std::string& Key) {
    // Read exactly as CompareSameType reads it.
    const TFixedValueBytes fixed(Buffer, Size, T);
    const void* value = fixed.Data();
    if (const TIntegerLayout layout = IntegerLayoutOf(T); layout.Width != 0) {
        const int64_t v = ReadInteger(value, layout);
        if (layout.Signed)
            AppendSigned(Key, v, layout.Width);
        else
            AppendBigEndian(Key, static_cast<uint64_t>(v), layout.Width);
        return true;
    }
    switch (T) {
        case bftChar:
        case bftVarchar:
        case bftBytes: return QVNAppendAnsiTextSortKey(AnsiTextOf(value, Size), CaseInsensitive, Key);
        case bftWideChar:
        case bftWideVarchar: return QVNAppendWideTextSortKey(WideTextOf(value, Size), CaseInsensitive, Key);
        case bftSingle: return AppendFloat<float, uint32_t>(Key, ReadUnaligned<float>(value));
        case bftDouble:
        case bftCurrency: return AppendFloat<double, uint64_t>(Key, ReadUnaligned<double>(value));
        case bftDateTime: {
            const TQVNDateTime v = ReadQVNDateTime(value);
            AppendSigned(Key, v.Date, 4);
            AppendSigned(Key, v.Time, 4);
            return true;
        }
        case bftLogical: Key.push_back(ReadUnaligned<int16_t>(value) != 0 ? 1 : 0); return true;
        default: return false;
    }
}

TQVNCompareResult CompareTypedValues(const void* Buffer1, const void* Buffer2, TQVNBaseFieldType Type1,
                                     TQVNBaseFieldType Type2, bool IsNull1, bool IsNull2, int32_t Length,
                                     bool CaseInsensitive, int32_t, int32_t Size1, int32_t Size2) {
    if (IsNull1 && IsNull2) return cmprBothNull;
    if (IsNull1) return cmprLeftNull;
    if (IsNull2) return cmprRightNull;
    const bool sameType = Type1 == Type2 && Type1 != bftClob && Type1 != bftWideClob;
    const TQVNBaseFieldType common = sameType ? Type1 : GetCommonBaseFieldType(Type1, Type2, true);
    if (common == bftUnknown && !sameType)
        throw EQVNException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                            {BaseFieldTypeToSQLName(Type1), BaseFieldTypeToSQLName(Type2)});
    if (!Buffer1 || !Buffer2) throw EQVNException(30140, "Value is Null");
    // Key steps compare equal types: no temporaries to own.
    if (sameType) return CompareSameType(Buffer1, Size1, Buffer2, Size2, common, Length, CaseInsensitive);
    if (const auto r = CompareMixedNumbers(Buffer1, Size1, Type1, Buffer2, Size2, Type2, common)) return *r;
    // Mixed numbers meet in their common type on the stack.
    uint8_t number1[kQVNExtendedSize];
    uint8_t number2[kQVNExtendedSize];
    const bool converted1 = Type1 == common || ConvertNumberInPlace(Buffer1, Size1, Type1, common, number1);
    if (converted1 && (Type2 == common || ConvertNumberInPlace(Buffer2, Size2, Type2, common, number2))) {
        const int32_t size = FixedValueSize(common);
        return CompareSameType(Type1 == common ? Buffer1 : number1, Type1 == common ? Size1 : size,
                               Type2 == common ? Buffer2 : number2, Type2 == common ? Size2 : size, common, Length,
                               CaseInsensitive);
    }
    TQVNBlockOwner temp1;
    TQVNBlockOwner temp2;
    if (Type1 != common) {
        temp1.Reset(ConvertTypedValue(Buffer1, Size1, Type1, common, Size1));
        Buffer1 = temp1.Get();
    }
    if (Type2 != common) {
        temp2.Reset(ConvertTypedValue(Buffer2, Size2, Type2, common, Size2));
        Buffer2 = temp2.Get();
    }
    return CompareSameType(Buffer1, Size1, Buffer2, Size2, common, Length, CaseInsensitive);
}

int CompareTypedValuesAsInteger(const void* Buffer1, const void* Buffer2, TQVNBaseFieldType Type1,
                                TQVNBaseFieldType Type2, bool IsNull1, bool IsNull2, int32_t Length,
                                bool CaseInsensitive, int32_t Locale, int32_t Size1, int32_t Size2) {
    switch (CompareTypedValues(Buffer1, Buffer2, Type1, Type2, IsNull1, IsNull2, Length, CaseInsensitive, Locale,
                               Size1, Size2)) {
        case cmprLower:
        case cmprLeftNull: return -1;
        case cmprGreater:
        case cmprRightNull: return 1;
        default: return 0;
    }
}

namespace {

// Compare's way for all but two numbers of one type: mixed Integer, Largeint
// and Double first, then the typed buffers' comparison. Out of line, so that
// the numbers Compare settles itself, at every row of a condition, take a
// call that saves no registers.
[[gnu::noinline]] TQVNCompareResult CompareVariantsGenerally(const TQVNVariant& Left, const TQVNVariant& Right,
                                                             bool TrueFalseNullLogic, bool CaseInsensitive,
                                                             bool PartialKey) {
    if (Left.DataType() != Right.DataType() && !Left.IsNull() && !Right.IsNull()) {
        if (TQVNCompareResult r; CompareHeldMixedNumbers(Left.pData(), Left.DataSize(), Left.DataType(),
                                                         Right.pData(), Right.DataSize(), Right.DataType(), r))
            return r;
    }
    constexpr int32_t kUserDefaultLocale = 1024;
    const TQVNCompareResult r =
        CompareTypedValues(Left.pData(), Right.pData(), Left.DataType(), Right.DataType(), Left.IsNull(),
                           Right.IsNull(), PartialKey ? Right.StrLen() : -1, CaseInsensitive, kUserDefaultLocale,
                           Left.DataSize(), Right.DataSize());
    if (TrueFalseNullLogic) return r;
    switch (r) {
        case cmprLeftNull: return cmprLower;
        case cmprRightNull: return cmprGreater;
        case cmprBothNull: return cmprEqual;
        default: return r;
    }
}

}  // namespace

TQVNCompareResult TQVNVariant::Compare(const TQVNVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                                       bool PartialKey) const {
    // Two non-NULL numbers of one type: ordered here as the typed comparison
    // would order them, without its layers.
    if (FDataType == Value.FDataType && !IsNull() && !Value.IsNull()) {
        if (TQVNCompareResult r; CompareFullWidthNumbers(FPData, FDataSize, Value.FPData, Value.FDataSize, FDataType, r))
            return r;
    }
    return CompareVariantsGenerally(*this, Value, TrueFalseNullLogic, CaseInsensitive, PartialKey);
}

// ---- arithmetic ----

namespace {

[[noreturn]] void RaiseNotNumeric(int Op) {
    static constexpr const char* kSymbols[4] = {"+", "-", "*", "/"};
    throw EQVNException(30124 + Op, "Not numeric argument in numeric operator '%s'", {kSymbols[Op]});
}

// Integer arithmetic that wraps in the operands' width; unsigned, so that
// no signed overflow ever happens. Division checks what the hardware traps.
uint64_t IntegerResult(int64_t A, int64_t B, int Op, TIntegerLayout Layout) {
    const auto ua = static_cast<uint64_t>(A);
    const auto ub = static_cast<uint64_t>(B);
    switch (Op) {
        case 0: return ua + ub;
        case 1: return ua - ub;
        case 2: return ua * ub;
        default: break;
    }
    if (B == 0) throw platform::EDivByZero();
    if (!Layout.Signed) return ua / ub;
    const int64_t minimum = Layout.Width == 8 ? INT64_MIN : Layout.Width == 4 ? INT32_MIN : 0;
    if (Layout.Width >= 4 && A == minimum && B == -1) throw platform::EIntOverflow();
    return static_cast<uint64_t>(A / B);
}

long double FloatResult(long double A, long double B, int Op, TQVNBaseFieldType T) {
    long double r;
    switch (Op) {
        case 0: r = A + B; break;
        case 1: r = A - B; break;
        case 2: r = A * B; break;
        default:
            if (B == 0 && !std::isnan(A)) {
                if (A == 0) throw platform::EInvalidOp();
                throw platform::EZeroDivide();
            }
            r = A / B;
            break;
    }
    // A finite computation never stores an infinity, nor a value the type cannot hold.
    if (std::isinf(r) && std::isfinite(A) && std::isfinite(B)) throw platform::EOverflow();
    const long double limit = T == bftSingle ? FLT_MAX : T == bftExtended ? LDBL_MAX : DBL_MAX;
    if (std::isfinite(r) && std::fabs(r) > limit) throw platform::EOverflow();
    return r;
}

int64_t FloorDiv(int64_t A, int64_t B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0)) ? 1 : 0); }

TQVNDateTime DateTimeResult(const TQVNDateTime& X, const TQVNDateTime& Y, int Op) {
    int64_t date;
    int64_t time;
    switch (Op) {
        case 0: date = int64_t{X.Date} + Y.Date; time = int64_t{X.Time} + Y.Time; break;
        case 1: date = int64_t{X.Date} - Y.Date; time = int64_t{X.Time} - Y.Time; break;
        case 2: date = int64_t{X.Date} * Y.Date; time = int64_t{X.Time} * Y.Time; break;
        default: {
            constexpr TIntegerLayout kInt32{4, true};
            date = static_cast<int32_t>(IntegerResult(X.Date, Y.Date, Op, kInt32));
            time = static_cast<int32_t>(IntegerResult(X.Time, Y.Time, Op, kInt32));
            break;
        }
    }
    // Whole days move into Date so that Time stays within one day.
    const int64_t days = FloorDiv(time, platform::kMSecsPerDay);
    time -= days * platform::kMSecsPerDay;
    date += days;
    return {static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(date))), static_cast<int32_t>(time)};
}

}  // namespace

void TQVNVariant::Add(const TQVNVariant& Value) { Operate(Value, TOperator::Add); }
void TQVNVariant::Sub(const TQVNVariant& Value) { Operate(Value, TOperator::Sub); }
void TQVNVariant::Mul(const TQVNVariant& Value) { Operate(Value, TOperator::Mul); }

void TQVNVariant::Division(const TQVNVariant& Value) {
    try {
        Operate(Value, TOperator::Division);
    } catch (const EQVNException&) {
        throw;
    } catch (const std::exception& e) {
        throw EQVNException(30128, "Division error: %s", {e.what()});
    }
}

void TQVNVariant::Operate(const TQVNVariant& Value, TOperator Op) {
    const bool keepsStrings = Op == TOperator::Add && IsStringDataType();
    if (Value.IsNull()) {
        // A NULL adds to text as the empty string.
        if (!keepsStrings) SetNull();
        return;
    }
    if (IsNull()) {
        if (keepsStrings) Assign(Value, true);
        return;
    }
    Cast(GetCommonBaseFieldType(FDataType, Value.FDataType, false));
    OperateInCommonType(Value, Op);
}

void TQVNVariant::OperateInCommonType(const TQVNVariant& Value, TOperator Op) {
    const int code = static_cast<int>(Op);
    const TQVNBaseFieldType t = FDataType;
    if (TryOperateInPlace(Value, code)) return;
    if (IsStringBaseFieldType(t)) {
        if (Op != TOperator::Add) RaiseNotNumeric(code);
        if (IsWideStringBaseFieldType(t))
            SetAsWideString(AsWideString() + Value.AsWideString());
        else
            SetAsAnsiString(AsAnsiString() + Value.AsAnsiString());
        return;
    }
    // Both operands through the getters' reading, which never passes the end
    // of a short borrowed buffer.
    uint8_t left[kQVNExtendedSize];
    uint8_t right[kQVNExtendedSize];
    if (const TIntegerLayout layout = IntegerLayoutOf(t); layout.Width != 0) {
        GetFixedBytes(t, left);
        Value.GetFixedBytes(t, right);
        uint8_t result[8];
        WriteLowBytes(result, IntegerResult(ReadInteger(left, layout), ReadInteger(right, layout), code, layout),
                      layout.Width);
        SetTypedBytes(t, result, layout.Width);
        return;
    }
    switch (t) {
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency: {
            GetFixedBytes(t, left);
            Value.GetFixedBytes(t, right);
            const TQVNBaseFieldType stored = t == bftCurrency ? bftDouble : t;
            const long double r = FloatResult(ReadFloating(left, stored), ReadFloating(right, stored), code, t);
            if (t == bftSingle)
                SetAsSingle(static_cast<float>(r));
            else if (t == bftExtended)
                SetAsExtended(r);
            else if (t == bftCurrency)
                SetAsCurrency(static_cast<double>(r));
            else
                SetAsDouble(static_cast<double>(r));
            return;
        }
        case bftDateTime:
            GetFixedBytes(t, left);
            Value.GetFixedBytes(t, right);
            SetAsQVNDateTime(DateTimeResult(ReadQVNDateTime(left), ReadQVNDateTime(right), code));
            return;
        case bftLogical:
            // All four operators combine Logical values by OR.
            GetFixedBytes(t, left);
            Value.GetFixedBytes(t, right);
            SetAsLogical(ReadUnaligned<int16_t>(left) != 0 || ReadUnaligned<int16_t>(right) != 0);
            return;
        default: RaiseNotNumeric(code);
    }
}

bool TQVNVariant::TryOperateInPlace(const TQVNVariant& Value, int Code) {
    // The pairs a running sum or a row's arithmetic meets at every row, read
    // and written in place: the same results as the general path below.
    if (!FPData || FIsDataLinked) return false;
    if (FDataType == bftDouble) {
        if (FDataSize != 8 || Value.FDataType != bftDouble || Value.FDataSize < 8) return false;
        const long double r = FloatResult(ReadUnaligned<double>(FPData), ReadUnaligned<double>(Value.FPData), Code,
                                          bftDouble);
        WriteUnaligned<double>(FPData, static_cast<double>(r));
        return true;
    }
    if (FDataType != bftSignedInt32 && FDataType != bftSignedInt64) return false;
    const TIntegerLayout layout = IntegerLayoutOf(FDataType);
    // Any integer operand here already has this common type, so its value holds.
    const TIntegerLayout operand = IntegerLayoutOf(Value.FDataType);
    if (FDataSize != layout.Width || operand.Width == 0 || Value.FDataType == bftDate || Value.FDataType == bftTime ||
        Value.FDataSize < operand.Width)
        return false;
    WriteLowBytes(FPData, IntegerResult(ReadInteger(FPData, layout), ReadInteger(Value.FPData, operand), Code, layout),
                  layout.Width);
    return true;
}

// ---- running numbers ----

namespace {

// FloatResult rounded to Double. A sum or product that Double holds exactly
// is the same in the extended type, so it skips the extended unit; any
// other (inexact, infinite, NaN) is left to FloatResult's rounding and checks.
double ExactDoubleResult(double A, double B, int Op) {
    if (Op == 0) {
        const double s = A + B;
        if (std::isfinite(s)) {
            // The rounding error of the sum, found without rounding.
            const double b = s - A;
            if ((A - (s - b)) + (B - b) == 0) return s;
        }
    } else {
        const double p = A * B;
        if (std::isfinite(p) && std::fma(A, B, -p) == 0) return p;
    }
    return static_cast<double>(FloatResult(A, B, Op, bftDouble));
}

// The common type of a running number and its operand, from a table made
// once for the three types a running number holds (as each step asks it).
TQVNBaseFieldType RunningCommonType(TQVNBaseFieldType Running, TQVNBaseFieldType Operand) {
    static constexpr TQVNBaseFieldType kHeld[] = {bftSignedInt32, bftSignedInt64, bftDouble};
    const auto slot = [](TQVNBaseFieldType T) { return T == bftSignedInt32 ? 0 : T == bftSignedInt64 ? 1 : 2; };
    static const std::array<TQVNBaseFieldType, 9> table = [] {
        std::array<TQVNBaseFieldType, 9> t{};
        for (size_t r = 0; r < 3; ++r)
            for (size_t o = 0; o < 3; ++o) t[r * 3 + o] = GetCommonBaseFieldType(kHeld[r], kHeld[o], false);
        return t;
    }();
    const bool held = Running == bftSignedInt32 || Running == bftSignedInt64 || Running == bftDouble;
    if (!held || (Operand != bftSignedInt32 && Operand != bftSignedInt64 && Operand != bftDouble))
        return GetCommonBaseFieldType(Running, Operand, false);
    return table[static_cast<size_t>(slot(Running) * 3 + slot(Operand))];
}

}  // namespace

bool TQVNRunningNumber::Load(const TQVNVariant& V) {
    if (V.IsNull()) return false;
    FType = V.DataType();
    switch (FType) {
        case bftSignedInt32:
            if (V.DataSize() != 4) return false;
            FInteger = ReadUnaligned<int32_t>(V.pData());
            return true;
        case bftSignedInt64:
            if (V.DataSize() != 8) return false;
            FInteger = ReadUnaligned<int64_t>(V.pData());
            return true;
        case bftDouble:
            if (V.DataSize() != 8) return false;
            FDouble = ReadUnaligned<double>(V.pData());
            return true;
        default: return false;
    }
}

bool TQVNRunningNumber::Apply(TStep Step, const TQVNVariant& Operand) {
    if (Operand.IsNull()) return false;
    const TQVNBaseFieldType operandType = Operand.DataType();
    const TQVNBaseFieldType common = operandType == FType ? FType : RunningCommonType(FType, operandType);
    if (common != bftSignedInt32 && common != bftSignedInt64 && common != bftDouble) return false;
    // The operand as the typed value reads it: a Double, or an integer of
    // its own width (Date and Time are not numbers here).
    const TIntegerLayout operand = IntegerLayoutOf(operandType);
    if (operandType == bftDouble) {
        if (Operand.DataSize() < 8) return false;
    } else if (operand.Width == 0 || operandType == bftDate || operandType == bftTime ||
               Operand.DataSize() < operand.Width) {
        return false;
    }
    // The codes of IntegerResult and FloatResult.
    const int code = Step == TStep::Add ? 0 : 2;
    if (common == bftDouble) {
        // An integer into Double rounds once, as its exact extended value does.
        const double left = FType == bftDouble ? FDouble : static_cast<double>(FInteger);
        const double right = operandType == bftDouble
                                 ? ReadUnaligned<double>(Operand.pData())
                                 : static_cast<double>(ReadInteger(Operand.pData(), operand));
        FDouble = ExactDoubleResult(left, right, code);
        FType = bftDouble;
        return true;
    }
    const TIntegerLayout layout = IntegerLayoutOf(common);
    const uint64_t r = IntegerResult(FInteger, ReadInteger(Operand.pData(), operand), code, layout);
    FInteger = common == bftSignedInt32 ? static_cast<int32_t>(static_cast<uint32_t>(r)) : static_cast<int64_t>(r);
    FType = common;
    return true;
}

void TQVNRunningNumber::StoreInto(TQVNVariant& V) const {
    if (V.DataType() != FType) V.Clear(FType);
    if (FType == bftDouble)
        V.SetAsDouble(FDouble);
    else if (FType == bftSignedInt64)
        V.SetAsInt64(FInteger);
    else
        V.SetAsInteger(static_cast<int32_t>(FInteger));
}

void TQVNVariant::InvertValue() {
    if (IsNull()) return;
    if (const TIntegerLayout layout = IntegerLayoutOf(FDataType); layout.Width != 0 && FDataType != bftTime) {
        // Unsigned values are negated as the signed value of their width.
        uint8_t bytes[8];
        GetFixedBytes(FDataType, bytes);
        const int64_t v = ReadInteger(bytes, TIntegerLayout{layout.Width, true});
        if (layout.Width >= 4 && v == (layout.Width == 8 ? INT64_MIN : INT32_MIN)) throw platform::EIntOverflow();
        uint8_t result[8];
        WriteLowBytes(result, 0 - static_cast<uint64_t>(v), layout.Width);
        SetTypedBytes(FDataType, result, layout.Width);
        return;
    }
    switch (FDataType) {
        case bftSingle: SetAsSingle(-AsSingle()); return;
        case bftDouble: SetAsDouble(-AsDouble()); return;
        case bftExtended: SetAsExtended(-AsExtended()); return;
        case bftCurrency: SetAsCurrency(-AsCurrency()); return;
        case bftLogical: SetAsLogical(!AsLogical()); return;
        default: break;
    }
    throw EQVNException(30123, "Cannot invert value with not numeric type '%s'", {BaseFieldTypeToSQLName(FDataType)});
}
