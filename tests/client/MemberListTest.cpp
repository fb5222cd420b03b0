// Reading the shop's member file: line ends, encodings, comma text, rows.
#include <gtest/gtest.h>

#include "app/Memberlist_zt.h"
#include "platform/text/Cp932.h"

namespace {

using Fields = std::vector<std::string>;
// Parsed rows hold CP932 text, so Japanese expectations are converted before they are compared.
std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

TEST(SplitCommaText, FollowsTheCommaTextRules) {
    // A blank ends an unquoted field just as a comma does, and blanks around fields are dropped. A
    // comma as the last byte adds an empty field, but one followed by a blank does not: "a," gives
    // two fields and "a, " gives one. A quote counts only at the start of a field, and a NUL ends
    // the line, which is why those strings carry an explicit length. The ideographic space is 81
    // 40 in CP932, neither byte a blank, so it does not split a name.
    const struct {
        std::string line;
        Fields fields;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {"a ,", {"a", ""}},
        {"a,,", {"a", "", ""}},
        {"   a,b", {"a", "b"}},
        {"a b,c", {"a", "b", "c"}},
        {"a\tb", {"a", "b"}},
        {"\"a b\",c", {"a b", "c"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"x \"\"q\"\" y\"", {"x \"q\" y"}},
        {"\"\"", {""}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"\"unclosed, to the end", {"unclosed, to the end"}},
        {"ab\"c,d", {"ab\"c", "d"}},
        {Sjis("山田　花子,x"), {Sjis("山田　花子"), "x"}},
        {"", {}},
        {"   ", {}},
        {std::string("a,b\0,c,d", 8), {"a", "b"}},
        {std::string("\0a", 2), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.line), c.fields) << c.line;
}

TEST(FormatDateField, FormatsDigitsAndTakesZeroForAnythingElse) {
    // The text is read as one number, padded to eight digits and cut 4/2/2: "123" becomes 00000123
    // and then 0000/01/23. The calendar is not consulted, so 30 February passes through. A leading
    // plus sign is accepted, while a leading blank or a slash turns the whole date to zeros.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"20240105", "2024/01/05"}, {"123", "0000/01/23"},      {"", "0000/00/00"},
        {"abc", "0000/00/00"},      {"2024/01/05", "0000/00/00"}, {"99999999999", "0000/00/00"},
        {"19800230", "1980/02/30"}, {"+20240105", "2024/01/05"}, {" 20240105", "0000/00/00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateField(c.text), c.shown) << c.text;
}

// One line of a member file and what becomes of it. The row holds name, sex, address, birthday,
// registration date and state, in that order, and is compared only when listed is true.
struct RowCase {
    const char* why;
    std::string line;
    bool listed;
    std::array<std::string, 6> row;
};

TEST(ParseMemberFile, TurnsLinesIntoCheckedRowsAndSkipsShortLines) {
    const std::string notSet = Sjis("未設定"), unknown = Sjis("不明"), notSent = Sjis("未");
    // Counting from one, field 3 is the address, 6 the registration date, 7 the name, 8 the sex
    // and 9 the birthday. Below six fields the line is dropped. Name, sex and birthday are used
    // only when all nine fields exist, so with seven or eight the "Ken" in the line is ignored. A
    // trailing comma makes the ninth field exist but empty, which gives 0000/00/00 and not the
    // text for a missing birthday.
    const RowCase cases[] = {
        {"nine fields", "1,s,a@x.jp,3,4,20200102," + Sjis("花子") + "," + Sjis("女性") + ",19900304", true,
         {Sjis("花子"), Sjis("女性"), "a@x.jp", "1990/03/04", "2020/01/02", notSent}},
        {"ten fields", "1,s,b@x.jp,3,4,20200102,Ken,M,19900304,extra", true,
         {"Ken", "M", "b@x.jp", "1990/03/04", "2020/01/02", notSent}},
        {"eight and a trailing comma", "1,s,c@x.jp,3,4,20200102,Ken,M,", true,
         {"Ken", "M", "c@x.jp", "0000/00/00", "2020/01/02", notSent}},
        {"eight fields", "1,s,d@x.jp,3,4,20200102,Ken,M", true,
         {notSet, unknown, "d@x.jp", notSet, "2020/01/02", notSent}},
        {"seven fields", "1,s,e@x.jp,3,4,20200102,Ken", true,
         {notSet, unknown, "e@x.jp", notSet, "2020/01/02", notSent}},
        {"six fields", "1,s,f@x.jp,3,4,", true, {notSet, unknown, "f@x.jp", notSet, "0000/00/00", notSent}},
        {"five fields", "1,s,g@x.jp,3,4", false, {}},
        {"two fields", "1,s", false, {}},
        {"empty line", "", false, {}},
    };
    for (const auto& c : cases) {
        // Each case between two good lines: a skipped line never stops the rest.
        const std::string file = "1,s,first@x.jp,3,4,20200101\r\n" + c.line + "\r\n1,s,last@x.jp,3,4,20200101\r\n";
        const auto rows = ParseMemberFile(file);
        // An ASSERT, because rows[1] is read below. Two rows are the good lines alone, three
        // include the case between them.
        ASSERT_EQ(rows.size(), c.listed ? 3u : 2u) << c.why;
        EXPECT_EQ(rows.back().SubItems[siAddress], "last@x.jp") << c.why;
        for (const auto& r : rows) EXPECT_TRUE(r.Checked) << c.why;
        if (c.listed) {
            EXPECT_EQ(rows[1].SubItems, c.row) << c.why;
        }
    }
}

TEST(ParseMemberFile, ReadsEveryLineEndAndEncoding) {
    // The first name mixes half-width katakana, one byte each in CP932, with two-byte characters.
    // The second line hides a comma and a blank inside quotes. Both must survive each conversion.
    const std::string line1 = "1,s,a@x.jp,3,4,20200102," + Sjis("ｱｲ　花子") + ",M,19900304";
    const std::string line2 = "2,s,b@x.jp,3,4,20200103,\"Yamada, Taro\",M,19900305";
    const std::string name1 = Sjis("ｱｲ　花子");
    // Puts the byte-order mark in front and splits each code unit in two: 花, U+82B1, is written B1
    // 82 when little is true and 82 B1 otherwise.
    auto utf16 = [](const std::string& utf8, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : platform::Utf8ToUtf16(utf8)) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    // Made from the same CP932 lines, so every case below describes the same two members.
    const std::string u1 = platform::Cp932ToUtf8(line1), u2 = platform::Cp932ToUtf8(line2);
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"CRLF", line1 + "\r\n" + line2 + "\r\n"},
        {"LF", line1 + "\n" + line2 + "\n"},
        {"CR", line1 + "\r" + line2 + "\r"},
        {"mixed", line1 + "\r" + line2 + "\n"},
        {"no final line end", line1 + "\r\n" + line2},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + u1 + "\r\n" + u2 + "\r\n"},
        {"UTF-16LE", utf16(u1 + "\r\n" + u2 + "\r\n", true)},
        {"UTF-16BE", utf16(u1 + "\n" + u2, false)},
    };
    for (const auto& c : cases) {
        const auto rows = ParseMemberFile(c.bytes);
        ASSERT_EQ(rows.size(), 2u) << c.why;
        // The expected name is CP932 even for the UTF-8 and UTF-16 files: the encoding of the file
        // must not reach the row.
        EXPECT_EQ(rows[0].SubItems[siName], name1) << c.why;
        EXPECT_EQ(rows[1].SubItems[siName], "Yamada, Taro") << c.why;
        EXPECT_EQ(rows[1].SubItems[siBirthday], "1990/03/05") << c.why;
    }
}

TEST(ParseMemberFile, EmptyFilesHaveNoMembersAndBrokenBytesNeverFail) {
    // A byte-order mark alone and a lone line end count as empty files too: they give no row, not
    // a blank one.
    for (const std::string& empty : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE"),
                                    std::string("\r\n")})
        EXPECT_TRUE(ParseMemberFile(empty).empty());
    // A lone lead byte at a field's end and a bad trail byte become the
    // replacement character; the row is still read.
    const auto rows = ParseMemberFile("1,s,a@x.jp,3,4,20200102,ab\x82,\x82\x20x,19900304\r\n");
    ASSERT_EQ(rows.size(), 1u);
    const std::string replacement = platform::Utf16ToCp932(std::u16string(1, platform::kCp932Replacement));
    // 0x82 opens a two-byte character. If the comma after it were taken as the second byte, the
    // two fields would run together and the name would not end here.
    EXPECT_EQ(rows[0].SubItems[siName], "ab" + replacement);
}

}  // namespace
