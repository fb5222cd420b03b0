/*
 * Converts between day-counting doubles, day-and-millisecond timestamps, calendar parts and the
 * 16-byte SQL form. Decoding goes through DateTimeToTimeStamp, which rounds to whole milliseconds
 * once, so the date and the time of day agree. Encoding checks the parts before it computes a day
 * number or a fraction, and the SQL reader then joins the two with ComposeDateTime.
 */
#include "platform/data/DateTime.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "platform/os/Exception.h"

namespace platform {

namespace {

// The row is the leap flag, the column the month from 1, and an entry counts the days before that
// month: [1][3] is 31 + 29 = 60. Column 0 is padding.
const int kCumDays[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                             {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

int32_t CheckedInt32(double v) {
    // The negated test also rejects NaN, for which both comparisons are false; casting it to an
    // integer would be undefined.
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        throw EIntOverflow();
    return static_cast<int32_t>(v);
}

int32_t CheckedAdd(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

}  // namespace

int32_t DateTimeToTimeStampDate(TDateTime value) {
    // trunc goes toward zero, so -1.25 gives -1 and day 693593, where floor would land a day
    // earlier.
    return CheckedAdd(CheckedInt32(std::trunc(value)), kDateDelta);
}

int32_t DateTimeToMSecs(TDateTime value) {
    if (!std::isfinite(value)) throw EIntOverflow();
    const double frac = std::fabs(value - std::trunc(value));
    // nearbyint follows the default rounding mode: half to even.
    return static_cast<int32_t>(std::nearbyint(frac * kMSecsPerDay));
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    TTimeStamp ts{DateTimeToMSecs(value), DateTimeToTimeStampDate(value)};
    // A value such as 1.9999999999 rounds to 86,400,000 ms, which would otherwise decode as hour
    // 24.
    if (ts.Time == kMSecsPerDay) {
        ts.Time = 0;
        ts.Date = CheckedAdd(ts.Date, value < 0 ? -1 : 1);
    }
    return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
    return ComposeDateTime(static_cast<double>(ts.Date) - kDateDelta,
                           std::fmod(static_cast<double>(ts.Time) / kMSecsPerDay, 1.0));
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month];
}

// Years before this one give 365 days each plus their leap days, then come the months and the day.
// For 1899-12-30: 692,770 + 474 - 18 + 4 + 334 + 30 = 693,594, which is kDateDelta.
int32_t DateToDayNumber(int year, int month, int day) {
    const int32_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + kCumDays[IsLeapYear(year)][month] + day;
}

void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
    int32_t d = dayNumber - 1;  // days since 0001-01-01
    const int32_t d400 = 146097, d100 = 36524, d4 = 1461;
    int32_t y = 1 + 400 * (d / d400);
    d %= d400;
    if (d < 0) {  // before year 1: proleptic cycles backwards
        d += d400;
        y -= 400;
    }
    int32_t c = d / d100;
    // The last day of a 400-year cycle has d = 146096, which divides to 4 though the centuries run
    // from 0 to 3; the extra day belongs to the last one. The cap on i does the same for 31
    // December of a leap year, where d = 1460.
    if (c == 4) c = 3;
    y += 100 * c;
    d -= c * d100;
    y += 4 * (d / d4);
    d %= d4;
    int32_t i = d / 365;
    if (i == 4) i = 3;
    y += i;
    d -= i * 365;
    const int leap = IsLeapYear(y);
    int m = 12;
    while (kCumDays[leap][m] > d) --m;
    year = y;
    month = m;
    day = d - kCumDays[leap][m] + 1;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    // The month is checked before DaysInMonth uses it as a table index.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(DateToDayNumber(year, month, day) - kDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    out = ((hour * 3600000.0) + min * 60000.0 + sec * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    DateTimeParts p{};
    DayNumberToDate(ts.Date, p.Year, p.Month, p.Day);
    int32_t t = ts.Time;
    p.Hour = t / 3600000;
    t %= 3600000;
    p.Minute = t / 60000;
    t %= 60000;
    p.Second = t / 1000;
    p.MSec = t % 1000;
    return p;
}

int DayOfWeek(TDateTime value) {
    const int32_t d = DateTimeToTimeStamp(value).Date;
    // 0001-01-01 was a Monday.
    return static_cast<int>(((d % 7) + 7) % 7) + 1;
}

void DateTimeToSQLTimeStamp(TDateTime value, void* dest) {
    const DateTimeParts p = DecodeDateTime(value);
    auto* out = static_cast<uint8_t*>(dest);
    const int parts[6] = {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
    for (int i = 0; i < 6; ++i) {
        // Writing single bytes makes the layout independent of the host's byte order and of dest's
        // alignment: 2024 (0x07E8) is stored as E8 07.
        const auto v = static_cast<uint16_t>(parts[i]);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    const auto ms = static_cast<uint32_t>(p.MSec);
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(ms >> (8 * i));
}

TDateTime SQLTimeStampToDateTime(const void* source) {
    const auto* in = static_cast<const uint8_t*>(source);
    uint16_t parts[6];
    for (int i = 0; i < 6; ++i) parts[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    uint32_t ms = 0;
    for (int i = 0; i < 4; ++i) ms |= uint32_t{in[12 + i]} << (8 * i);
    TDateTime date = 0, time = 0;
    // The milliseconds are tested while unsigned, before the cast to int. The year is read as
    // signed, so FFFF becomes -1 and is refused.
    if (ms >= 1000 || !TryEncodeDate(static_cast<int16_t>(parts[0]), parts[1], parts[2], date) ||
        !TryEncodeTime(parts[3], parts[4], parts[5], static_cast<int>(ms), time))
        throw EConvertError("Invalid SQL timestamp");
    return ComposeDateTime(date, time);
}

}  // namespace platform
