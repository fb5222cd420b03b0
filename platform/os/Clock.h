#pragma once
// The wall clock in local time (tests freeze it through SetClockSource), and
// a monotonic clock for deadlines.
#include <cstdint>
#include <functional>

#include "platform/data/DateTime.h"

namespace platform {

// Local date and time now, to the millisecond.
TDateTime Now();

using ClockSource = std::function<TDateTime()>;
// Replaces the system clock (empty: the system clock again). Set it before
// the code under test runs; it is not guarded against concurrent calls.
void SetClockSource(ClockSource source);

// Milliseconds of a clock that never goes back or wraps (unrelated to the
// wall clock): for deadlines of waits.
int64_t MonotonicMilliseconds();

}  // namespace platform
