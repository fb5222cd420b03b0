#pragma once
// The platform's Variant: a value tagged with the platform's variant type
// code. Only what the engine's typed values exchange with it: the scalar
// kinds, 8-bit and UTF-16 strings, and arrays of variants.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Exception.h"

namespace platform {

using TVarType = uint16_t;

// The platform's type codes; they appear in error texts, so keep the numbers.
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varAny = 0x0101;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varArray = 0x2000;

// Reading a variant as a kind it does not hold.
class EVariantError : public Exception {
public:
    EVariantError() : Exception("Invalid variant type conversion") {}
};

class Variant {
public:
    Variant() = default;  // Empty

    static Variant Null();
    static Variant FromShortInt(int8_t v);
    static Variant FromSmallint(int16_t v);
    static Variant FromInteger(int32_t v);
    static Variant FromInt64(int64_t v);
    static Variant FromByte(uint8_t v);
    static Variant FromWord(uint16_t v);
    static Variant FromLongWord(uint32_t v);
    static Variant FromSingle(float v);
    static Variant FromDouble(double v);
    // The platform's currency: a whole number of ten-thousandths.
    static Variant FromCurrency(int64_t tenThousandths);
    static Variant FromDate(double dateTime);
    static Variant FromBoolean(bool v);
    static Variant FromOleStr(std::u16string v);
    static Variant FromUString(std::u16string v);
    // varString, or another 8-bit string code of 256 to 287.
    static Variant FromString(std::string v, TVarType type = varString);
    static Variant ArrayOf(std::vector<Variant> items);

    TVarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == varEmpty; }
    bool IsNull() const { return type_ == varNull; }

    // Integer kinds and Boolean (True is -1).
    int64_t AsInt64() const;
    // Single, Double, Date, and the currency amount.
    double AsDouble() const;
    bool AsBoolean() const;
    // Currency only.
    int64_t CurrencyTenThousandths() const;
    const std::string& AsAnsiString() const;
    const std::u16string& AsWideString() const;
    const std::vector<Variant>& Items() const;

private:
    enum class Kind { None, Int, Real, Currency, Ansi, Wide, Array };
    Variant(TVarType type, Kind kind) : type_(type), kind_(kind) {}
    static Variant Int(TVarType type, int64_t v);
    static Variant Real(TVarType type, double v);

    TVarType type_ = varEmpty;
    Kind kind_ = Kind::None;
    int64_t int_ = 0;
    double real_ = 0;
    std::string ansi_;
    std::u16string wide_;
    std::vector<Variant> items_;
};

// The currency a double stands for, in ten-thousandths; false when none
// holds it. The limits have no double of their own: the double nearest
// each lies just beyond it and stands for it.
bool TryDoubleToCurrency(double value, int64_t& tenThousandths);
// The same, rounded; ERangeError when no currency holds the value.
int64_t DoubleToCurrency(double value);

}  // namespace platform
