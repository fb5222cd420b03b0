// Values that change type, size and NULL-ness from one row to the next,
// through conditions, computed columns and aggregates: every node keeps its
// value between rows, and each row must still get exactly its own answer
// (integer wrap-around, 64-bit sums, texts longer than a number, CP932 text
// whose trail bytes are ASCII letters, NULL after a value and a value after
// NULL).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/query/QVNMainQuery.h"
#include "platform/text/Cp932.h"
#include "tests/db/sql/DDLTestFixture.h"

using ddltest::Outcome;

namespace {

// CP932 bytes of UTF-16 text, as the engine holds 8-bit text.
std::string Ansi(const std::u16string& Text) { return platform::Utf16ToCp932(Text); }

const std::string kLong = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";  // 44 bytes
// U+30A2 is 83 41 in CP932: its trail byte is the letter 'A'.
const std::string kKanaB = Ansi(u"\u30A2b");
// Full-width A, B and small c.
const std::string kWideLetters = Ansi(u"\uFF21\uFF22\uFF43");

class EvaluationRowToRow : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE v (id INTEGER, i INTEGER, l LARGEINT, d DOUBLE, s VARCHAR(60), t VARCHAR(12), "
             "w WORD, PRIMARY KEY (id))");
        Exec("INSERT INTO v VALUES (1, 7, NULL, 2.5, 'ab', 'Xyz', 1)");
        Exec("INSERT INTO v VALUES (2, NULL, 9223372036854775807, NULL, '" + kLong + "', NULL, 65535)");
        Exec("INSERT INTO v VALUES (3, -2147483648, -1, 1000000, '', 'x', NULL)");
        Exec("INSERT INTO v VALUES (4, 2147483647, 5000000000, -0.5, '" + kKanaB + "', '" + kWideLetters + "', 0)");
    }

    std::string OutcomeOf(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        return Outcome(query);
    }
};

TEST_F(EvaluationRowToRow, ComputedColumnsAnswerEachRowAfresh) {
    struct Case {
        std::string select;
        std::string rows;
    };
    const Case cases[] = {
        // Integers wrap in their common type's width; NULL on either side is NULL.
        {"i + l", "<null>;<null>;-2147483649;7147483647;"},
        {"i * 2", "14;<null>;0;-2;"},
        {"l + 1", "<null>;-9223372036854775808;0;5000000001;"},
        {"w + 1", "2;65536;<null>;1;"},
        {"i + d", "9.5;<null>;-2146483648;2147483646.5;"},
        {"d * 2 / 4", "1.25;<null>;500000;-0.25;"},
        // Negating the smallest Integer overflows: the statement fails.
        {"-i", "error 30507"},
        // Text: NULL adds as the empty text; case mapping steps over
        // double-byte characters and maps full-width letters.
        {"s || t", "abXyz;" + kLong + ";x;" + kKanaB + kWideLetters + ";"},
        {"UPPER(s)", "AB;ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGH;<null>;" + Ansi(u"\u30A2B") + ";"},
        {"LOWER(t)", "xyz;<null>;x;" + Ansi(u"\uFF41\uFF42\uFF43") + ";"},
        {"UPPER(t) || i", "XYZ7;<null>;X-2147483648;" + Ansi(u"\uFF21\uFF22\uFF23") + "2147483647;"},
        {"CAST(l AS VARCHAR(30))", "<null>;9223372036854775807;-1;5000000000;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeOf("SELECT " + c.select + " FROM v ORDER BY id"), c.rows) << c.select;
}

TEST_F(EvaluationRowToRow, ConditionsHoldForTheirRowsOnly) {
    struct Case {
        std::string condition;
        std::string ids;
    };
    const Case cases[] = {
        {"s LIKE 'ab%'", "1;2;"},
        {"s LIKE '%H'", "2;"},
        {"UPPER(t) = 'XYZ' OR i IN (1, 5, 2147483647)", "1;4;"},
        {"i * 2 + d > 0", "1;3;"},
        {"i + l > 0", "4;"},
        {"l + 1 < 0", "2;"},
        {"d BETWEEN -1 AND 3 AND t LIKE '%z'", "1;"},
        {"s = '" + kKanaB + "'", "4;"},
        {"LOWER(s) = '" + kKanaB + "'", "4;"},
        {"UPPER(s) = '" + Ansi(u"\u30A2B") + "'", "4;"},
        // = minds case, full-width letters too; LOWER folds them.
        {"t = '" + Ansi(u"\uFF41\uFF42\uFF43") + "'", ""},
        {"LOWER(t) = '" + Ansi(u"\uFF41\uFF42\uFF43") + "'", "4;"},
        {"s IS NULL", "3;"},
        // A condition compares two-valued: NULL sorts first, so NOT holds.
        {"NOT (w > 0)", "3;4;"},
        {"w + 1 > 65535", "2;"},
        {"s < 'B' AND s > 'a'", "1;2;"},
        // Numbers of different types meet in their common type: an integer
        // against a Double is rounded to a Double first, and a signed
        // constant against an unsigned column compares by value.
        {"l > 9223372036854775806", "2;"},
        {"l = 9223372036854775807.0", "2;"},
        {"i < -2147483647.5", "3;"},
        {"i > 2147483646.5", "4;"},
        {"d = 1000000", "3;"},
        {"d < i", "1;4;"},
        {"w > -1", "1;2;4;"},
        {"i IN (-2147483648, 7.0)", "1;3;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeOf("SELECT id FROM v WHERE " + c.condition + " ORDER BY id"), c.ids) << c.condition;
}

// A LIKE pattern taken from a column changes from row to row: a pattern
// read for one row must not answer for the next, whether the next row's
// pattern differs, is NULL, or is the same text (8-bit or wide).
TEST_F(EvaluationRowToRow, LikePatternsFromAColumnAnswerForTheirRow) {
    Exec("CREATE TABLE lp (id INTEGER, txt VARCHAR(20), pat VARCHAR(20), PRIMARY KEY (id))");
    Exec("INSERT INTO lp VALUES (1, 'abc', 'a%'), (2, 'abc', 'b%'), (3, 'bcd', 'b%'), (4, 'bcd', NULL), "
         "(5, NULL, 'b%'), (6, '', '%'), (7, 'a_c', 'a\\_c'), (8, 'a\\x', 'a\\_c'), (9, 'ABC', 'a%'), "
         "(10, '" + kKanaB + "', '_b'), (11, 'Ab', '_b')");
    struct Case {
        std::string condition;
        std::string ids;
    };
    const Case cases[] = {
        {"txt LIKE pat", "1;3;6;10;11;"},
        {"txt NOT LIKE pat", "2;5;7;8;9;"},
        {"txt LIKE pat ESCAPE '\\'", "1;3;6;7;10;11;"},
        {"UPPER(txt) LIKE UPPER(pat)", "1;3;6;9;10;11;"},
        {"txt LIKE pat OR txt LIKE 'a%'", "1;2;3;6;7;8;10;11;"},
        {"CAST(txt AS WIDEVARCHAR(20)) LIKE pat", "1;3;6;10;11;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeOf("SELECT id FROM lp WHERE " + c.condition + " ORDER BY id"), c.ids) << c.condition;
}

TEST_F(EvaluationRowToRow, AggregatesAccumulateEveryRow) {
    struct Case {
        std::string select;
        std::string rows;
    };
    const Case cases[] = {
        {"SUM(i), SUM(l), SUM(w), COUNT(*), COUNT(i), COUNT(t)",
         "6|-9223372031854775810|65536|4|3|3;"},
        {"SUM(l + 1)", "-9223372031854775807;"},
        {"AVG(i), AVG(d), AVG(w)", "2|333334|21845.3333333333;"},
        {"MIN(s), MAX(s), MIN(t), MAX(t)", "ab|" + kKanaB + "|x|" + kWideLetters + ";"},
        {"MIN(i), MAX(i), MIN(d), MAX(l)", "-2147483648|2147483647|-0.5|9223372036854775807;"},
        {"SUM(i * 2), SUM(d * 2), MAX(UPPER(t))", "12|2000004|" + Ansi(u"\uFF21\uFF22\uFF23") + ";"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeOf("SELECT " + c.select + " FROM v"), c.rows) << c.select;
}

}  // namespace
