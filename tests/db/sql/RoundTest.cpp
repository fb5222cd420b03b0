/*
 * Checks decimal rounding by mode number against three references: written-out results, exact
 * integer arithmetic in RoundTenths and a plain floating-point formula in Unclamped. Positive
 * digits count the decimals kept, negative ones the tens rounded away. Values go through
 * RoundDoubleToDecimalDigits, or through RoundToDecimalDigits where a test picks the fuzz itself,
 * and stay long double until a cast or RoundedResultToDouble narrows them. RoundTenths judges
 * short decimals; Unclamped judges very large and small scales, as long as the scaled value fits a
 * 64-bit integer.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "db/sql/QVNRound.h"
#include "platform/os/Exception.h"

namespace {

// The plain cast skips the overflow check of RoundedResultToDouble, so use this only where the
// result fits a double.
double Round(double value, int32_t digits, uint8_t mode) {
    return static_cast<double>(RoundDoubleToDecimalDigits(digits, mode, value));
}

TEST(Round, TiesAndFractionsInEveryModeAtZeroDigits) {
    struct Row {
        double value;
        double byMode[9];  // modes 1 to 9
    } rows[] = {
        {2.5, {2, 3, 2, 2, 3, 2, 3, 2, 3}},
        {3.5, {4, 4, 3, 3, 4, 3, 4, 3, 4}},
        {-2.5, {-2, -2, -3, -2, -3, -3, -2, -2, -3}},
        {2.3, {2, 2, 2, 2, 2, 2, 3, 2, 3}},
        {-2.7, {-3, -3, -3, -3, -3, -3, -2, -2, -3}},
        {2.0, {2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {-2.0, {-2, -2, -2, -2, -2, -2, -2, -2, -2}},
        {0.5, {0, 1, 0, 0, 1, 0, 1, 0, 1}},
    };
    for (const auto& r : rows)
        for (uint8_t mode = 1; mode <= 9; ++mode)
            EXPECT_EQ(Round(r.value, 0, mode), r.byMode[mode - 1]) << r.value << " mode " << int(mode);
}

TEST(Round, DecimalFractionsRoundAsWritten) {
    struct Case {
        double value;
        int32_t digits;
        uint8_t mode;
        double expected;
    } cases[] = {
        {1.005, 2, 5, 1.01},    {1.005, 2, 1, 1.00},    {2.675, 2, 1, 2.68},  {1234.5678, -2, 1, 1200},
        {1234.5678, 2, 1, 1234.57}, {1234.5678, -2, 9, 1300}, {1234.5678, -2, 6, 1200}, {-1234.5678, -2, 6, -1300},
        {-1234.5678, 1, 8, -1234.5}, {1234.5678, 3, 2, 1234.568}, {1.005, 2, 4, 1.00}, {1.015, 2, 2, 1.02},
        // A whole number a hair below stays whole in the directed modes.
        {0.1 + 0.2, 1, 9, 0.3},  {0.1 + 0.2, 1, 7, 0.3},  {2.9999999999999996, 0, 6, 3},
        // Above 9: to nearest, ties to even, without the fuzz.
        {1.005, 2, 10, 1.00},   {2.5, 0, 10, 2},        {3.5, 0, 255, 4},     {2.675, 2, 200, 2.67},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Round(c.value, c.digits, c.mode), c.expected)
            << c.value << " digits " << c.digits << " mode " << int(c.mode);
}

// Exact decimal rounding of m / 10 to a whole number in a mode, on integers.
int64_t RoundTenths(int64_t m, int mode) {
    int64_t q = m / 10, r = m % 10;  // truncated toward zero; r has the sign of m
    // The direction comes from m, since q has lost the sign when it is 0: for m = -5, q is 0 and
    // away must be -1.
    const int64_t away = m < 0 ? q - 1 : q + 1;
    const int64_t half = std::llabs(r) == 5 ? 0 : (std::llabs(r) > 5 ? 1 : -1);
    switch (mode) {
        // Compared with 0 rather than 1 because the remainder of a negative odd q is -1: m = -35
        // has q = -3 and goes to -4, while -25 stays at -2.
        case 1: return half > 0 || (half == 0 && q % 2 != 0) ? away : q;
        case 2: return half > 0 || (half == 0 && m > 0) ? away : q;
        case 3: return half > 0 || (half == 0 && m < 0) ? away : q;
        case 4: return half > 0 ? away : q;
        case 5: return half >= 0 ? away : q;
        case 6: return r < 0 ? q - 1 : q;
        case 7: return r > 0 ? q + 1 : q;
        case 8: return q;
        default: return r != 0 ? away : q;
    }
}

TEST(Round, WrittenDecimalsRoundAsExactDecimalsInEveryMode) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 4000; ++i) {
        const int32_t digits = static_cast<int32_t>(random() % 5);
        int64_t m = static_cast<int64_t>(random() % 2000000000) - 1000000000;
        if (i % 2 == 0) m = m / 10 * 10 + (m < 0 ? -5 : 5);  // half of them exact ties
        // One decimal more than is kept, so exactly the last digit of m is rounded off. With m =
        // 1005 and digits = 2 the text is 1005e-3; mode 5 should give 1.01, which is 101 units, as
        // RoundTenths(1005, 5) does.
        const std::string text = std::to_string(m) + "e-" + std::to_string(digits + 1);
        const double value = std::strtod(text.c_str(), nullptr);
        for (int mode = 1; mode <= 9; ++mode) {
            const long double r = RoundDoubleToDecimalDigits(digits, static_cast<uint8_t>(mode), value);
            // Scaled back to whole units so that the comparison is between integers, free of the
            // error in decimal fractions.
            const auto units = std::llround(static_cast<double>(r * std::pow(10.0L, digits)));
            ASSERT_EQ(units, RoundTenths(m, mode)) << text << " digits " << digits << " mode " << mode;
        }
    }
}

TEST(Round, ModeZeroAndNonFiniteValuesPassThrough) {
    EXPECT_EQ(Round(2.5, 0, 0), 2.5);
    EXPECT_EQ(Round(1234.5678, -2, 0), 1234.5678);
    const double inf = std::numeric_limits<double>::infinity();
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int mode = 0; mode <= 255; ++mode) {
        const auto m = static_cast<uint8_t>(mode);
        EXPECT_TRUE(std::isnan(Round(std::nan(""), 2, m))) << mode;
        EXPECT_EQ(Round(inf, 2, m), inf) << mode;
        EXPECT_EQ(Round(-inf, -2, m), -inf) << mode;
        const double zero = Round(0.0, 2, m);
        EXPECT_EQ(zero, 0.0) << mode;
        EXPECT_FALSE(std::signbit(zero)) << mode;
    }
    EXPECT_TRUE(IsNanOrInfinity(std::numeric_limits<long double>::quiet_NaN()));
    EXPECT_TRUE(IsNanOrInfinity(-std::numeric_limits<long double>::infinity()));
    EXPECT_FALSE(IsNanOrInfinity(std::numeric_limits<long double>::max()));
    EXPECT_FALSE(IsNanOrInfinity(std::numeric_limits<long double>::denorm_min()));
    EXPECT_FALSE(IsNanOrInfinity(0.0L));
}

TEST(Round, SignFollowsTheValueInTheModesOnMagnitudes) {
    const double truncated = Round(-0.3, 0, 8);
    EXPECT_EQ(truncated, 0.0);
    // The result is a negative zero, which compares equal to 0.0, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(truncated));
    EXPECT_TRUE(std::signbit(Round(-0.3, 0, 4)));
    EXPECT_FALSE(std::signbit(Round(0.3, 0, 8)));
    EXPECT_EQ(Round(-0.3, 0, 9), -1.0);
    EXPECT_EQ(Round(-0.5, 0, 5), -1.0);
}

// The rounding as first written: the scale by repeated multiplication and
// the processor's conversion, for digits where that conversion is in range.
long double Unclamped(int32_t digits, uint8_t mode, long double value) {
    // Keep digits within 4932 either way: a larger power of ten overflows an 80-bit long double,
    // and std::abs has no valid result for INT32_MIN.
    long double s = 1.0L;
    for (int32_t i = 0; i < std::abs(digits); ++i) s *= 10.0L;
    const long double g = digits >= 0 ? value * s : value / s;
    // The fuzz grows with the value and is scaled like it, so it is in the same units as g.
    const long double f = digits >= 0 ? std::fabs(value * kRoundFuzz) * s : std::fabs(value * kRoundFuzz) / s;
    const long double a = std::fabs(g);
    long long n;
    switch (mode) {
        // llrint takes exact ties to even, and the fuzz decides near ties. 2.5 - f gives 2, which
        // is even and stays; 3.5 - f gives the odd 3, so 3.5 + f is taken and gives 4. Away from a
        // tie both give the same number.
        case 1: n = std::llrint(g - f); if (n % 2 != 0) n = std::llrint(g + f); break;
        case 2: n = std::llrint(g + f); break;
        case 3: n = std::llrint(g - f); break;
        case 4: n = std::llrint(a - f); break;
        case 5: n = std::llrint(a + f); break;
        // Subtracting a half turns rounding to nearest into rounding down: 2.3 becomes 1.8 and
        // then 2. The fuzz keeps whole numbers off the tie: 3 becomes 2.5 + f and returns to 3,
        // where a bare 2.5 would go to 2.
        case 6: n = std::llrint(g + f - 0.5L); break;
        case 7: n = std::llrint(g - (f - 0.5L)); break;
        case 8: n = std::llrint(a + f - 0.5L); break;
        case 9: n = std::llrint(a - (f - 0.5L)); break;
        default: n = std::llrint(g); break;
    }
    long double r = digits >= 0 ? n / s : n * s;
    // These modes worked on the magnitude, so the sign is put back here, even on a zero. In the
    // other modes the integer n cannot hold a negative zero.
    if ((mode == 4 || mode == 5 || mode == 8 || mode == 9) && value < 0) r = -r;
    return r;
}

TEST(Round, ScaledResultsMatchRepeatedMultiplication) {
    const double values[] = {1234.5678, -0.000123456789, 6.02214076e23, 1.5e-300, 987654321.987654321};
    const int32_t digits[] = {0, 1, 5, 17, 30, -1, -5, -20, -40, 300, -300, 4932, -4932};
    for (double v : values)
        for (int32_t d : digits)
            for (uint8_t mode = 1; mode <= 10; ++mode) {
                const long double g = std::fabs(d >= 0 ? v * std::pow(10.0L, d) : v / std::pow(10.0L, -d));
                if (g > 1e18L) continue;  // out of the conversion's range: the reference is undefined there
                const long double ours = RoundDoubleToDecimalDigits(d, mode, v);
                const long double reference = Unclamped(d, mode, v);
                // Equality alone would let a zero of the wrong sign pass.
                EXPECT_TRUE(ours == reference && std::signbit(ours) == std::signbit(reference))
                    << v << " digits " << d << " mode " << int(mode);
            }
}

TEST(Round, ExtremeDigitsAreClampedNotLooped) {
    // INT32_MIN has no positive counterpart in 32 bits, so it also covers the negation of digits.
    const int32_t huge[] = {INT32_MAX, INT32_MIN, INT32_MIN + 1, 4933, -4933, 1000000};
    for (int32_t d : huge)
        for (int mode = 0; mode <= 10; ++mode) {
            const auto m = static_cast<uint8_t>(mode);
            const long double r = RoundDoubleToDecimalDigits(d, m, 1234.5678);
            ASSERT_TRUE(std::isfinite(r)) << d << " mode " << mode;
            // Many digits keep the value; many tens round it away to zero.
            if (d > 0 || mode == 0) EXPECT_EQ(static_cast<double>(r), 1234.5678) << d << " mode " << mode;
            else EXPECT_EQ(r, 0.0L) << d << " mode " << mode;
            EXPECT_EQ(RoundDoubleToDecimalDigits(d, m, 0.0), 0.0L);
        }
    EXPECT_EQ(RoundDoubleToDecimalDigits(INT32_MIN, 5, 1.0), RoundDoubleToDecimalDigits(-kRoundMaxDigits, 5, 1.0));
}

TEST(Round, ValuesWithoutRoomForAFractionComeBackUnchanged) {
    // The first value past the signed 64-bit range. A long double with a 64-bit significand has no
    // fraction bits from here up, but still holds 2^63 - 0.5 exactly, which the cases below need.
    const long double two63 = 9223372036854775808.0L;
    // Every value here has 2^63 units or more.
    const long double values[] = {two63, -two63, 1e19L, 1e300L, -1e300L, std::numeric_limits<long double>::max()};
    for (long double v : values)
        for (int mode = 1; mode <= 10; ++mode)
            EXPECT_EQ(RoundToDecimalDigits(0, static_cast<uint8_t>(mode), 0.0, v), v) << mode;
    EXPECT_EQ(RoundToDecimalDigits(1, 1, kRoundFuzz, 1e18L), 1e18L);  // 1e19 units: no room
    // Half below 2^63: the directions that reach 2^63 leave the value, the
    // others round it.
    struct Case {
        long double value;
        uint8_t mode;
        long double expected;
    } cases[] = {
        {two63 - 0.5L, 1, two63 - 0.5L},     {two63 - 0.5L, 7, two63 - 0.5L},      {two63 - 0.5L, 9, two63 - 0.5L},
        {two63 - 0.5L, 6, two63 - 1.0L},     {two63 - 0.5L, 8, two63 - 1.0L},      {-(two63 - 0.5L), 6, -two63},
        {-(two63 - 0.5L), 7, -(two63 - 1.0L)}, {two63 - 1.5L, 5, two63 - 2.0L},    {-(two63 - 2.5L), 9, -(two63 - 2.0L)},
    };
    // The range is uneven: -2^63 fits a signed 64-bit integer and 2^63 does not, so mode 6 may
    // reach -2^63 while mode 7 leaves 2^63 - 0.5 alone. With a fuzz of 0, ties go to even in mode
    // 5 too: 2^63 - 1.5 gives 2^63 - 2.
    for (const auto& c : cases)
        EXPECT_EQ(RoundToDecimalDigits(0, c.mode, 0.0, c.value), c.expected) << int(c.mode);
}

// A value already whole at the scale has nothing to round: the fuzz, which
// grows with the value, must not move it by whole units.
TEST(Round, ValuesWholeAtTheScaleKeepTheirValueInEveryMode) {
    const struct {
        double value;
        int32_t digits;
    } cases[] = {{9.2e18, 0}, {-9.2e18, 0}, {9007199254740993.0, 0}, {1e17, 0}, {-4503599627370497.0, 0},
                 {1e15, 0}, {123456.0, 2}, {-7.5, 1}};
    for (const auto& c : cases)
        for (uint8_t mode = 1; mode <= 10; ++mode)
            EXPECT_EQ(static_cast<double>(RoundDoubleToDecimalDigits(c.digits, mode, c.value)), c.value)
                << c.value << " digits " << c.digits << " mode " << int(mode);
}

// 1.7e308 is 1.7 units of 1e308. Mode 5 makes it 2e308, which a long double holds but a double
// does not, so the exception comes when the result is narrowed; mode 8 gives 1e308, which fits.
// Infinity and NaN are passed on without an exception.
TEST(Round, ResultsBeyondTheDoubleRangeOverflowWhenStored) {
    EXPECT_THROW(RoundedResultToDouble(RoundDoubleToDecimalDigits(-308, 5, 1.7e308)), platform::EOverflow);
    EXPECT_THROW(RoundedResultToDouble(RoundDoubleToDecimalDigits(-308, 9, -1.7e308)), platform::EOverflow);
    EXPECT_EQ(RoundedResultToDouble(RoundDoubleToDecimalDigits(-308, 8, 1.7e308)), 1e308);
    EXPECT_EQ(RoundedResultToDouble(RoundDoubleToDecimalDigits(-400, 9, 1.0)), 0.0);
    EXPECT_EQ(RoundedResultToDouble(RoundDoubleToDecimalDigits(0, 1, DBL_MAX)), DBL_MAX);
    EXPECT_TRUE(std::isinf(RoundedResultToDouble(std::numeric_limits<long double>::infinity())));
    EXPECT_TRUE(std::isnan(RoundedResultToDouble(std::numeric_limits<long double>::quiet_NaN())));
}

}  // namespace
