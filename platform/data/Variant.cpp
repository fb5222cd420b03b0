#include "platform/data/Variant.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/os/Exception.h"

namespace platform {

Variant Variant::Null() { return Variant(varNull, Kind::None); }

Variant Variant::Int(TVarType type, int64_t v) {
    Variant r(type, Kind::Int);
    r.int_ = v;
    return r;
}

Variant Variant::Real(TVarType type, double v) {
    Variant r(type, Kind::Real);
    r.real_ = v;
    return r;
}

Variant Variant::FromShortInt(int8_t v) { return Int(varShortInt, v); }
Variant Variant::FromSmallint(int16_t v) { return Int(varSmallint, v); }
Variant Variant::FromInteger(int32_t v) { return Int(varInteger, v); }
Variant Variant::FromInt64(int64_t v) { return Int(varInt64, v); }
Variant Variant::FromByte(uint8_t v) { return Int(varByte, v); }
Variant Variant::FromWord(uint16_t v) { return Int(varWord, v); }
Variant Variant::FromLongWord(uint32_t v) { return Int(varLongWord, v); }
Variant Variant::FromBoolean(bool v) { return Int(varBoolean, v ? -1 : 0); }
Variant Variant::FromSingle(float v) { return Real(varSingle, v); }
Variant Variant::FromDouble(double v) { return Real(varDouble, v); }
Variant Variant::FromDate(double dateTime) { return Real(varDate, dateTime); }

Variant Variant::FromCurrency(int64_t tenThousandths) {
    Variant r(varCurrency, Kind::Currency);
    r.int_ = tenThousandths;
    return r;
}

bool TryDoubleToCurrency(double value, int64_t& tenThousandths) {
    const double scaled = value * 10000.0;
    // Beyond 2^53 the double product drops digits the currency keeps.
    if (std::fabs(scaled) < 9007199254740992.0) {
        tenThousandths = std::llround(scaled);
        return true;
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (value == static_cast<double>(kMax / 10000.0L) || value == static_cast<double>(kMin / 10000.0L)) {
        tenThousandths = value > 0 ? kMax : kMin;
        return true;
    }
    const long double exact = static_cast<long double>(value) * 10000.0L;
    if (!(exact >= -9223372036854775808.0L && exact < 9223372036854775808.0L)) return false;
    tenThousandths = std::llroundl(exact);
    return true;
}

int64_t DoubleToCurrency(double value) {
    int64_t tenThousandths = 0;
    if (!TryDoubleToCurrency(value, tenThousandths)) throw ERangeError();
    return tenThousandths;
}

Variant Variant::FromOleStr(std::u16string v) {
    Variant r(varOleStr, Kind::Wide);
    r.wide_ = std::move(v);
    return r;
}

Variant Variant::FromUString(std::u16string v) {
    Variant r(varUString, Kind::Wide);
    r.wide_ = std::move(v);
    return r;
}

Variant Variant::FromString(std::string v, TVarType type) {
    Variant r(type, Kind::Ansi);
    r.ansi_ = std::move(v);
    return r;
}

Variant Variant::ArrayOf(std::vector<Variant> items) {
    Variant r(varArray | varVariant, Kind::Array);
    r.items_ = std::move(items);
    return r;
}

int64_t Variant::AsInt64() const {
    if (kind_ != Kind::Int) throw EVariantError();
    return int_;
}

double Variant::AsDouble() const {
    if (kind_ == Kind::Currency) return static_cast<double>(int_) / 10000.0;
    if (kind_ != Kind::Real) throw EVariantError();
    return real_;
}

bool Variant::AsBoolean() const { return AsInt64() != 0; }

int64_t Variant::CurrencyTenThousandths() const {
    if (kind_ != Kind::Currency) throw EVariantError();
    return int_;
}

const std::string& Variant::AsAnsiString() const {
    if (kind_ != Kind::Ansi) throw EVariantError();
    return ansi_;
}

const std::u16string& Variant::AsWideString() const {
    if (kind_ != Kind::Wide) throw EVariantError();
    return wide_;
}

const std::vector<Variant>& Variant::Items() const {
    if (kind_ != Kind::Array) throw EVariantError();
    return items_;
}

}  // namespace platform
