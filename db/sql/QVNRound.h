#pragma once
// Rounding a binary floating-point value to a number of decimal digits in one
// of nine modes, with a tolerance (the fuzz) that takes a value within a tiny
// relative distance of a decimal tie as lying on it, so 1.005 rounds half up
// to 1.01 although the stored double lies just below it. Serves ROUND.
#include <cstdint>

// Relative tolerance used by ROUND: about 2.5 units in the last place of a double.
inline constexpr double kRoundFuzz = 5.481726184209375e-16;

// The scale saturates at 10^4932, the largest power of ten extended precision holds.
inline constexpr int32_t kRoundMaxDigits = 4932;

// Mode 0 returns the value unchanged; 1 HALFEVEN, 2 HALFPOS, 3 HALFNEG,
// 4 HALFDOWN, 5 HALFUP, 6 RNDNEG, 7 RNDPOS, 8 RNDDOWN, 9 RNDUP; above 9 to
// nearest, ties to even, without fuzz. Negative digits round to tens,
// hundreds and so on. NaN, infinities and values too large to have a
// fraction at the scale, or already whole at it, come back unchanged.
// Raises nothing.
long double RoundToDecimalDigits(int32_t Digits, uint8_t Mode, double Tolerance, long double Value);
long double RoundDoubleToDecimalDigits(int32_t Digits, uint8_t Mode, double Value);

bool IsNanOrInfinity(long double Value);

// A rounded result as a double: platform::EOverflow when a finite result lies
// beyond the double range (rounding 1.7e308 up to hundreds of digits).
double RoundedResultToDouble(long double Value);
