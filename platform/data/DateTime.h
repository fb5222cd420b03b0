#pragma once
// The platform's date-time: a double counting days from 1899-12-30, the time
// of day in the fraction. A negative value keeps its time as the absolute
// fraction (-1.25 is 1899-12-29 06:00). Errors are EConvertError for
// impossible dates and times and EIntOverflow for values outside the ranges.
#include <cstdint>

namespace platform {

using TDateTime = double;

inline constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
inline constexpr int32_t kMSecsPerDay = 86400000;

// Date: days with 0001-01-01 = 1; Time: milliseconds since midnight.
struct TTimeStamp {
    int32_t Time;
    int32_t Date;
};

// Trunc(value) + kDateDelta, checked.
int32_t DateTimeToTimeStampDate(TDateTime value);
// Round half to even of |Frac(value)| in milliseconds: 0 to 86,400,000.
int32_t DateTimeToMSecs(TDateTime value);
// A time that rounds to a full day is carried into the next day (away from
// 1899-12-30 for negative values), so Time always lies in 0 to 86,399,999.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Day part plus fraction for days from 1899-12-30 on, minus it before.
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
// The instant of a time of day (0 <= time < 1) on an encoded date: before
// 1899-12-30 the fraction counts away from day 0, so plain addition would
// move the instant (-1 + 0.25 is 1899-12-30 18:00, not 1899-12-29 06:00).
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Days with 0001-01-01 = 1 to and from a calendar date.
int32_t DateToDayNumber(int year, int month, int day);
void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day);

struct DateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, MSec;
};
DateTimeParts DecodeDateTime(TDateTime value);

// The SQL timestamp a ftTimeStamp field holds: year (16-bit signed), month,
// day, hour, minute, second (16-bit unsigned each), then milliseconds
// (32-bit unsigned), little-endian, 16 bytes with the last two zero.
inline constexpr int32_t kSQLTimeStampSize = 16;
void DateTimeToSQLTimeStamp(TDateTime value, void* dest);
// EConvertError "Invalid SQL timestamp" for a date or time that does not
// exist (month 13, 30 February, hour 24, 1000 ms, year 0).
TDateTime SQLTimeStampToDateTime(const void* source);
// 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime value);

}  // namespace platform
