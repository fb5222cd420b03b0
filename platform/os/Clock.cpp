#include "platform/os/Clock.h"

#include <sys/time.h>

#include <chrono>
#include <ctime>

namespace platform {

namespace {

ClockSource& Source() {
    static ClockSource source;
    return source;
}

TDateTime SystemNow() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm local{};
    const time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(tv.tv_usec / 1000));
}

}  // namespace

TDateTime Now() { return Source() ? Source()() : SystemNow(); }

void SetClockSource(ClockSource source) { Source() = std::move(source); }

int64_t MonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace platform
