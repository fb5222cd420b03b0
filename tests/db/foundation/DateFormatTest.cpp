#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "FoundationTestUtil.h"
#include "db/foundation/QVNDateFormat.h"

using namespace platform;

namespace {

const TDateTime k20240709_140503 = EncodeDate(2024, 7, 9) + EncodeTime(14, 5, 3, 0);
// CP932 bytes.
const std::string kNen = "\x94\x4E";    // 年 (trail byte "N")
const std::string kTsuki = "\x8C\x8E";  // 月
const std::string kHi = "\x93\xFA";     // 日

TEST(DateMasks, ToStringTable) {
    struct Case {
        std::string mask, text;
    } cases[] = {
        {"YYYY-MM-DD HH24:NN:SS", "2024-07-09 14:05:03"},
        {"HH:NN AMPM", "02:05 PM"},
        {"Q", "3"},
        {"RM", "VII"},
        {"DY", "191"},
        {"DW", "2"},
        {"yyyy/m/d h24:n:s", "2024/7/9 14:5:3"},
        {"YY YEAR H12 HH12", "24 2024 2 02"},
        {"'Year' YYYY", "Year 2024"},
        {"'say \"hi\"'", "say \"hi\""},
        {"YYYY" + kNen + "MM" + kTsuki + "DD" + kHi, "2024" + kNen + "07" + kTsuki + "09" + kHi},
        {"MONTH", "7" + kTsuki},
        {"MON", "7"},
        {"DAY", "\x89\xCE\x97\x6A\x93\xFA"},  // 火曜日
        {"DDD", "\x89\xCE"},                  // 火
        {"AM", "A7"},                          // literal A, then the month
    };
    for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.mask).ToString(k20240709_140503), c.text) << c.mask;
    EXPECT_EQ(TDateFormater("HH AMPM").ToString(EncodeTime(0, 0, 0, 0)), "00 AM");
    EXPECT_EQ(TDateFormater("HH AMPM").ToString(EncodeTime(12, 0, 0, 0)), "00 PM");
    // Names come from the settings record.
    FormatSettings english = JapaneseFormatSettings();
    english.LongMonthNames[6] = "July";
    english.ShortDayNames[2] = "Tue";
    EXPECT_EQ(TDateFormater("MONTH DDD", english).ToString(k20240709_140503), "July Tue");
}

TEST(DateMasks, ToDateTable) {
    struct Case {
        std::string mask, text;
        TDateTime value;
    } cases[] = {
        {"M/D/YYYY", "7/9/2024", EncodeDate(2024, 7, 9)},
        {"M/D/YYYY", "07/09/2024", EncodeDate(2024, 7, 9)},
        {"HH:NN AMPM", "02:30 PM", EncodeTime(14, 30, 0, 0)},
        {"HH:NN AMPM", "02:30 am", EncodeTime(2, 30, 0, 0)},
        {"YYYY-MM", "2024-07", 0.0},
        {"YYYY-MM-DD HH24:NN:SS", "2024-07-09 14:05:03", k20240709_140503},
        {"DD.MM.YY", "09.07.29", EncodeDate(2029, 7, 9)},
        {"DD.MM.YY", "09.07.30", EncodeDate(1930, 7, 9)},
        {"Q YYYY D", "3 2024 9", EncodeDate(2024, 7, 9)},
        {"YYYY" + kNen + "MM" + kTsuki + "DD" + kHi, "2024" + kNen + "07" + kTsuki + "09" + kHi,
         EncodeDate(2024, 7, 9)},
        {"DAY YYYY-MM-DD", "Tue 2024-07-09", EncodeDate(2024, 7, 9)},  // names are skipped by length
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(TDateFormater(c.mask).ToDate(c.text), c.value) << c.mask;

    struct Bad {
        std::string mask, text;
    } bad[] = {
        {"HH:NN AMPM", "12:30 PM"},      // hour 24
        {"YYYY-MM-DD", "2024-07"},       // shorter than the mask
        {"YYYY-MM-DD", "2024-13-01"},
        {"YYYY-MM-DD", "20x4-01-01"},
        {"M", ""},
        {"'abc'DD", "ab"},
        {"YYYY-MM-DD", ""},
    };
    for (const auto& b : bad) EXPECT_THROW(TDateFormater(b.mask).ToDate(b.text), EConvertError) << b.mask;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([] { TDateFormater("HH AMPM").ToDate("02 XM"); }, &msg), 30129);
    EXPECT_EQ(msg, "AM/PM word expected, but 'XM' found - Native error: 30129");
    // A single digit at the very end: the peek at the next character stays inside the text.
    EXPECT_DOUBLE_EQ(TDateFormater("YYYY-MM-D").ToDate("2024-07-9"), EncodeDate(2024, 7, 9));
}

// A date and a time read through a mask are one instant on either side of
// 1899-12-30 (before it the time of day counts away from day 0), so the
// text comes back unchanged.
TEST(DateMasks, DateAndTimeRoundTripOnBothSidesOfDayZero) {
    const TDateFormater f("YYYY-MM-DD HH24:NN:SS");
    for (const char* text : {"0001-01-01 00:00:00", "1600-06-15 18:30:00", "1899-12-29 06:00:00",
                             "1899-12-30 00:00:00", "1899-12-30 12:00:00", "1899-12-31 06:00:00",
                             "9999-12-31 23:59:59"})
        EXPECT_EQ(f.ToString(f.ToDate(text)), text);
    EXPECT_DOUBLE_EQ(f.ToDate("1899-12-29 06:00:00"), -1.25);
}

TEST(DateMasks, TokenListing) {
    EXPECT_EQ(TDateFormater("'Year' yyyy-MM").DebugGetTotenList(),
              "1 <dfText> = 'Year'\r\n2 <dfText> = ' '\r\n3 <dfYYYY> = 'yyyy'\r\n4 <dfText> = '-'\r\n5 <dfMM> = 'MM'\r\n");
    EXPECT_EQ(TDateFormater("''").DebugGetTotenList(), "1 <dfText> = ''\r\n");
    // The trail byte of 年 (0x4E, "N") is no minute token.
    EXPECT_EQ(TDateFormater("YYYY" + kNen + "MM").DebugGetTotenList(),
              "1 <dfYYYY> = 'YYYY'\r\n2 <dfText> = '" + kNen + "'\r\n3 <dfMM> = 'MM'\r\n");
    const TDateFormater f("MONTH HH24 AMPM AM");
    std::vector<TDateFormatType> types;
    for (const auto& t : f.Tokens()) types.push_back(t.TokenType);
    EXPECT_EQ(types, (std::vector<TDateFormatType>{dfMONTH, dfText, dfHH24, dfText, dfAMPM, dfText, dfM}));
}

TEST(DateMasks, MaxSizeAndDataType) {
    struct Case {
        std::string mask;
        int32_t size;
        TQVNAdvancedFieldType type;
    } cases[] = {
        {"DD MONTH YYYY", 17, aftDate},
        {"HH24:NN", 5, aftTime},
        {"YYYY", 4, aftDate},
        {"'literal'", 7, aftDateTime},
        {"YYYY-MM-DD HH24:NN:SS", 19, aftDateTime},
        {"DAY DY DDD MON RM Q AMPM", 12 + 1 + 3 + 1 + 3 + 1 + 3 + 1 + 4 + 1 + 1 + 1 + 2, aftDateTime},
        {"AMPM", 2, aftTime},
        {"", 0, aftDateTime},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDateFormater(c.mask).GetStringMaxSize(), c.size) << c.mask;
        EXPECT_EQ(TDateFormater(c.mask).GetDataType(), c.type) << c.mask;
    }
    const TDateFormater bad({{static_cast<TDateFormatType>(40), "?"}}, JapaneseFormatSettings());
    try {
        bad.ToString(0);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unknown DateFormatType");
    }
    EXPECT_THROW(bad.GetStringMaxSize(), Exception);
}

// Callers size the TOSTRING text by GetStringMaxSize: no date and no
// settings record may give a longer text, token by token or as a whole.
TEST(DateMasks, TextNeverOutgrowsTheMaxSize) {
    const char* const tokens[] = {"YYYY", "YY",  "YEAR", "Q",    "MONTH", "MON", "MM",  "M",  "RM",
                                  "DDD",  "DD",  "DAY",  "DY",   "DW",    "D",   "HH12", "HH24", "HH",
                                  "H12",  "H24", "H",    "NN",   "N",     "SS",  "S",   "AMPM"};
    std::vector<std::string> masks(std::begin(tokens), std::end(tokens));
    std::string all;
    for (const char* t : tokens) all += std::string(t) + " ";
    masks.push_back(all + kNen);

    FormatSettings english = JapaneseFormatSettings();
    english.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
    english.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    english.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    english.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    FormatSettings verbose = english;
    verbose.LongMonthNames[8] = "the ninth month of the year";  // 27 bytes
    verbose.ShortMonthNames[8] = "Sept";
    verbose.LongDayNames[3] = "the middle of the week";  // 22 bytes
    verbose.ShortDayNames[3] = "Weds";
    EXPECT_EQ(TDateFormater("MONTH", verbose).GetStringMaxSize(), 27);
    EXPECT_EQ(TDateFormater("DAY MON DDD", verbose).GetStringMaxSize(), 22 + 1 + 4 + 1 + 4);
    // The usual names keep the usual sizes.
    EXPECT_EQ(TDateFormater("DD MONTH YYYY", english).GetStringMaxSize(), 17);
    EXPECT_EQ(TDateFormater("DAY MON DDD", english).GetStringMaxSize(), 12 + 1 + 3 + 1 + 3);

    std::vector<TDateTime> dates = {EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999),
                                    EncodeDate(1899, 12, 30) + EncodeTime(12, 0, 0, 0)};
    for (int day = 0; day < 366; ++day) dates.push_back(EncodeDate(2024, 1, 1) + day + EncodeTime(day % 24, 0, 0, 0));
    const FormatSettings* const settingsRecords[] = {&JapaneseFormatSettings(), &english, &verbose};
    for (const FormatSettings* settings : settingsRecords)
        for (const std::string& mask : masks) {
            const TDateFormater f(mask, *settings);
            const size_t max = static_cast<size_t>(f.GetStringMaxSize());
            for (TDateTime dt : dates) ASSERT_LE(f.ToString(dt).size(), max) << mask << " at " << dt;
        }
}

// Four places hold the calendar's years 1 to 9999; a date outside them has
// no text of that size and gets a conversion error, not a longer text.
TEST(DateMasks, YearsOutsideTheCalendarAreRefused) {
    const TDateTime after = EncodeDate(9999, 12, 31) + 1;
    const TDateTime before = EncodeDate(1, 1, 1) - 1;
    for (const char* mask : {"YYYY", "YEAR", "YY", "DD.MM.YYYY"})
        for (TDateTime dt : {after, before, after + 400 * 366.0}) {
            EXPECT_THROW(TDateFormater(mask).ToString(dt), EConvertError) << mask << " at " << dt;
        }
    // Tokens without the year still format such a date.
    EXPECT_EQ(TDateFormater("MM/DD HH24:NN").ToString(after + EncodeTime(1, 2, 0, 0)), "01/01 01:02");
    EXPECT_EQ(TDateFormater("YYYY").ToString(EncodeDate(9999, 12, 31)), "9999");
    EXPECT_EQ(TDateFormater("YY").ToString(EncodeDate(1, 1, 1)), "01");
}

}  // namespace
