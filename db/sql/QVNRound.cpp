#include "db/sql/QVNRound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "db/foundation/QVNVariant.h"
#include "platform/os/Exception.h"

static_assert(std::numeric_limits<long double>::digits == 64, "extended precision is the 80-bit format");

namespace {

// 10^k built by k multiplications in extended precision, each entry from the
// one before, so every scale is the same number the repeated product gives.
const std::array<long double, kRoundMaxDigits + 1>& DecimalScales() {
    static const std::array<long double, kRoundMaxDigits + 1> scales = [] {
        std::array<long double, kRoundMaxDigits + 1> a{};
        a[0] = 1.0L;
        for (size_t k = 1; k < a.size(); ++k) a[k] = a[k - 1] * 10.0L;
        return a;
    }();
    return scales;
}

constexpr long double kTwoTo63 = 9223372036854775808.0L;

// Round to nearest, ties to even, whatever the floating-point environment;
// false when the result does not fit a signed 64-bit integer.
bool RoundToInt64(long double X, int64_t& N) {
    if (!(X > -kTwoTo63 - 1.0L && X < kTwoTo63)) return false;
    long double r = std::floor(X);
    const long double fraction = X - r;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1.0L;
    if (r >= kTwoTo63 || r < -kTwoTo63) return false;
    N = static_cast<int64_t>(r);
    return true;
}

}  // namespace

bool IsNanOrInfinity(long double Value) {
    uint8_t bytes[kQVNExtendedSize];
    WriteExtended(bytes, Value);
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    const unsigned exponent = (bytes[8] | (bytes[9] << 8)) & 0x7FFFu;
    return exponent == 0x7FFFu && mantissa != 0;
}

long double RoundToDecimalDigits(int32_t Digits, uint8_t Mode, double Tolerance, long double Value) {
    if (Mode == 0 || IsNanOrInfinity(Value)) return Value;
    // Widened before the magnitude is taken: -INT32_MIN does not fit 32 bits.
    const int64_t magnitude = Digits < 0 ? -int64_t{Digits} : int64_t{Digits};
    const long double scale = DecimalScales()[static_cast<size_t>(std::min<int64_t>(magnitude, kRoundMaxDigits))];
    const long double fuzz = std::fabs(Value * static_cast<long double>(Tolerance));
    const long double g = Digits >= 0 ? Value * scale : Value / scale;
    const long double f = Digits >= 0 ? fuzz * scale : fuzz / scale;
    if (!std::isfinite(g) || !std::isfinite(f) || std::fabs(g) + f >= kTwoTo63) return Value;

    const long double a = std::fabs(g);
    const bool onMagnitude = Mode == 4 || Mode == 5 || Mode == 8 || Mode == 9;
    const long double whole = onMagnitude ? a : g;
    int64_t n = 0;
    bool ok;
    // A value already whole at the scale stays as it is in every mode; the
    // fuzz grows with the value and from about 10^15 units on would move it
    // by whole units (ROUND(9.2e18, 0) would add thousands).
    if (whole == std::floor(whole)) {
        n = static_cast<int64_t>(whole);
        ok = true;
    } else switch (Mode) {
        case 1:
            ok = RoundToInt64(g - f, n);
            if (ok && n % 2 != 0) ok = RoundToInt64(g + f, n);
            break;
        case 2: ok = RoundToInt64(g + f, n); break;
        case 3: ok = RoundToInt64(g - f, n); break;
        case 4: ok = RoundToInt64(a - f, n); break;
        case 5: ok = RoundToInt64(a + f, n); break;
        case 6: ok = RoundToInt64(g + f - 0.5L, n); break;
        case 7: ok = RoundToInt64(g - (f - 0.5L), n); break;
        case 8: ok = RoundToInt64(a + f - 0.5L, n); break;
        case 9: ok = RoundToInt64(a - (f - 0.5L), n); break;
        default: ok = RoundToInt64(g, n); break;
    }
    if (!ok) return Value;
    long double result = Digits >= 0 ? static_cast<long double>(n) / scale : static_cast<long double>(n) * scale;
    if (onMagnitude && Value < 0) result = -result;
    return result;
}

long double RoundDoubleToDecimalDigits(int32_t Digits, uint8_t Mode, double Value) {
    return RoundToDecimalDigits(Digits, Mode, kRoundFuzz, static_cast<long double>(Value));
}

double RoundedResultToDouble(long double Value) {
    const double d = static_cast<double>(Value);
    if (std::isinf(d) && std::isfinite(Value)) throw platform::EOverflow();
    return d;
}
