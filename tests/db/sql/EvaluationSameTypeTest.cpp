// Conditions and aggregates whose operands share one type (the way most
// rows are evaluated) against the same question asked in a wider type,
// which the general conversion answers: over every number type, dates,
// text in both cases and CP932 text, NULLs and an empty table, both must
// pick the same rows and the same aggregate values, and raise the same
// errors.
#include <gtest/gtest.h>

#include <string>

#include "db/query/QVNMainQuery.h"
#include "platform/text/Cp932.h"
#include "tests/db/sql/DDLTestFixture.h"

using ddltest::Outcome;

namespace {

// Gives the CP932 bytes that are spliced into the SQL and into the expected outcomes, so both
// sides of a comparison hold the same encoding.
std::string Ansi(const std::u16string& Text) { return platform::Utf16ToCp932(Text); }

// SetUp builds f with seven rows and leaves g empty. The expected ids below depend on these exact
// rows, so a changed value or a new row means working the lists out again.
class EvaluationSameType : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        // The 70 of column s is also the length in the CHAR(70) casts below, so the wide form cuts
        // nothing off the longest text, which has 64 bytes.
        Exec("CREATE TABLE f (id INTEGER, i INTEGER, l LARGEINT, d DOUBLE, x EXTENDED, cy CURRENCY, dt DATE, "
             "s VARCHAR(70), PRIMARY KEY (id))");
        Exec("CREATE TABLE g (id INTEGER, i INTEGER, d DOUBLE, s VARCHAR(10), PRIMARY KEY (id))");
        Exec("INSERT INTO f VALUES (1, 7, 5000000000, 2.5, 2.5, 12.34, '2024-01-31', 'abc')");
        // Holds the smallest Integer and Largeint, and the one date before 2000-01-01. The text
        // differs from row 1 only in case, so a case-mapped comparison has to find both rows.
        Exec("INSERT INTO f VALUES (2, -2147483648, -9223372036854775808, -0.5, -1e300, -0.01, '1999-12-31', "
             "'ABC')");
        Exec("INSERT INTO f VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        // The empty text reads back as NULL, which is why UPPER(s) IS NULL expects this row next
        // to row 3.
        Exec("INSERT INTO f VALUES (4, 2147483647, 9223372036854775807, 1e300, 1e300, 922337203685477.5807, "
             "'2024-02-01', '')");
        // U+30A2 is 83 41 in CP932: its trail byte is the letter 'A'.
        Exec("INSERT INTO f VALUES (5, 0, 0, 0, 0, 0, '2000-01-01', '" + Ansi(u"\u30A2b") + "')");
        // Repeats i, cy and dt of row 1, so that equality on them has to find more than one row.
        Exec("INSERT INTO f VALUES (6, 7, -1, 0, -0.5, 12.34, '2024-01-31', '" + std::string(64, 'q') + "')");
        Exec("INSERT INTO f VALUES (7, 1, 1, 62.5, 62.5, 1, '2024-01-31', 'xY" + std::string(61, 'z') + "')");
    }

    // Opens a new query for each statement, so the two forms share no query object. Rows and
    // errors both come back as one string: columns are parted by |, each row ends with a
    // semicolon, and an error has its own text.
    std::string OutcomeOf(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        return Outcome(query);
    }
};

TEST_F(EvaluationSameType, ConditionsPickTheRowsTheirWideFormPicks) {
    // The ids are what the same-type form must return. The wide form is then held to that result.
    struct Case {
        std::string same;
        std::string wide;
        std::string ids;
    };
    // In i * 2 + d > 10 the two forms reach different sums in row 4, -2 + 1e300 against 4294967294
    // + 1e300, yet both exceed 10. Row 2 fails in both, with 0 - 0.5 against -4294967296 - 0.5.
    // Values added here must keep the wrapped and the unwrapped sum on the same side of the bound.
    const Case cases[] = {
        {"i = 7", "CAST(i AS LARGEINT) = 7", "1;6;"},
        {"i < 0", "CAST(i AS DOUBLE) < 0", "2;"},
        {"i >= i", "CAST(i AS EXTENDED) >= i", "1;2;4;5;6;7;"},
        {"l > 0", "CAST(l AS EXTENDED) > 0", "1;4;7;"},
        {"l <> -1", "CAST(l AS DOUBLE) <> -1", "1;2;4;5;7;"},
        {"d <= 0", "CAST(d AS EXTENDED) <= 0", "2;5;6;"},
        {"d = 62.5", "CAST(d AS EXTENDED) = 62.5", "7;"},
        {"cy > CAST(12 AS CURRENCY)", "CAST(cy AS EXTENDED) > 12", "1;4;6;"},
        {"cy = cy", "CAST(cy AS DOUBLE) = CAST(cy AS EXTENDED)", "1;2;4;5;6;7;"},
        {"dt = CAST('2024-01-31' AS DATE)", "CAST(dt AS TIMESTAMP) = CAST('2024-01-31' AS TIMESTAMP)", "1;6;7;"},
        {"dt < CAST('2000-01-01' AS DATE)", "CAST(dt AS TIMESTAMP) < CAST('2000-01-01' AS TIMESTAMP)", "2;"},
        {"i IN (7, 1, 2147483647)", "CAST(i AS LARGEINT) IN (7, 1, 2147483647)", "1;4;6;7;"},
        {"d BETWEEN -0.5 AND 2.5", "CAST(d AS EXTENDED) BETWEEN -0.5 AND 2.5", "1;2;5;6;"},
        // 2147483647 * 2 wraps to -2 in the integers' width before d is added.
        {"i * 2 + d > 10", "CAST(i AS LARGEINT) * 2 + d > 10", "1;4;6;7;"},
        // Plain text maps its case in place; CP932, long and empty text do not.
        {"UPPER(s) = 'ABC'", "UPPER(CAST(s AS CHAR(70))) = 'ABC'", "1;2;"},
        {"LOWER(s) = 'abc'", "LOWER(CAST(s AS CHAR(70))) = 'abc'", "1;2;"},
        {"UPPER(s) = '" + Ansi(u"\u30A2B") + "'", "UPPER(CAST(s AS CHAR(70))) = '" + Ansi(u"\u30A2B") + "'", "5;"},
        {"LOWER(s) = '" + Ansi(u"\u30A2b") + "'", "LOWER(CAST(s AS CHAR(70))) = '" + Ansi(u"\u30A2b") + "'", "5;"},
        {"UPPER(s) = '" + std::string(64, 'Q') + "'", "UPPER(CAST(s AS CHAR(70))) = '" + std::string(64, 'Q') + "'",
         "6;"},
        {"LOWER(s) LIKE 'xy%'", "LOWER(CAST(s AS CHAR(70))) LIKE 'xy%'", "7;"},
        {"UPPER(s) IS NULL", "UPPER(CAST(s AS CHAR(70))) IS NULL", "3;4;"},
    };
    for (const Case& c : cases) {
        // The outcome is compared as text, so the rows need a fixed order.
        const std::string same = OutcomeOf("SELECT id FROM f WHERE " + c.same + " ORDER BY id");
        EXPECT_EQ(same, c.ids) << c.same;
        // Compared with the result just obtained, not with the list: if only the check above
        // fails, both forms agree on an unexpected answer.
        EXPECT_EQ(OutcomeOf("SELECT id FROM f WHERE " + c.wide + " ORDER BY id"), same) << c.wide;
    }
}

TEST_F(EvaluationSameType, AggregatesAndCaseMappedTextMatchTheirWideForm) {
    struct Case {
        std::string same;
        std::string wide;
    };
    // Several wide forms cast a column to its own type, so there the value only takes the way
    // through a CAST. The outcome text carries no types, so an Integer minimum and its Largeint
    // twin match by their digits.
    const Case cases[] = {
        {"MIN(i), MAX(i), SUM(i)", "MIN(CAST(i AS LARGEINT)), MAX(CAST(i AS LARGEINT)), SUM(CAST(i AS LARGEINT))"},
        {"MIN(l), MAX(l)", "MIN(CAST(l AS LARGEINT)), MAX(CAST(l AS LARGEINT))"},
        {"MIN(d), MAX(d), AVG(d)", "MIN(CAST(d AS DOUBLE)), MAX(CAST(d AS DOUBLE)), AVG(CAST(d AS DOUBLE))"},
        {"MIN(cy), MAX(cy)", "MIN(CAST(cy AS CURRENCY)), MAX(CAST(cy AS CURRENCY))"},
        {"MIN(dt), MAX(dt), COUNT(dt)", "MIN(CAST(dt AS DATE)), MAX(CAST(dt AS DATE)), COUNT(CAST(dt AS DATE))"},
        {"MIN(UPPER(s)), MAX(LOWER(s))", "MIN(UPPER(CAST(s AS CHAR(70)))), MAX(LOWER(CAST(s AS CHAR(70))))"},
        {"LENGTH(UPPER(s)), LOWER(s) || '|'", "LENGTH(UPPER(CAST(s AS CHAR(70)))), LOWER(CAST(s AS CHAR(70))) || '|'"},
    };
    for (const Case& c : cases) {
        // The second entry brings its own WHERE clause. Ids end at 7, so it leaves no rows, and
        // the aggregates must agree on empty input too.
        for (const std::string& table : {std::string("f"), std::string("f WHERE id > 100")}) {
            const std::string from = " FROM " + table;
            // The LENGTH case returns one row per record instead of a single aggregate row, so it
            // alone needs an order.
            const bool rows = c.same.rfind("LENGTH", 0) == 0;
            const std::string order = rows ? " ORDER BY id" : "";
            // Without rows this case would give an empty outcome, and the semicolon check below
            // would fail.
            if (rows && table != "f") continue;
            const std::string same = OutcomeOf("SELECT " + c.same + from + order);
            // Asks for at least one finished row. Otherwise two forms failing with the same error
            // code would count as a match.
            EXPECT_NE(same.find(';'), std::string::npos) << c.same << from << ": " << same;
            EXPECT_EQ(OutcomeOf("SELECT " + c.wide + from + order), same) << c.wide << from;
        }
    }
    // The CP932 text keeps its trail byte; the long text goes the general way.
    EXPECT_EQ(OutcomeOf("SELECT UPPER(s) FROM f WHERE id IN (5, 6) ORDER BY id"),
              Ansi(u"\u30A2B") + ";" + std::string(64, 'Q') + ";");
}

TEST_F(EvaluationSameType, ErrorsAreTheWideFormsErrors) {
    struct Case {
        std::string same;
        std::string wide;
    };
    // Row 4 squares 1e300, which is beyond the range of a Double, and the text abc in row 1 is no
    // Integer.
    const Case cases[] = {
        // A sum past the 64-bit range wraps in both forms' integer type.
        {"SUM(l)", "SUM(CAST(l AS LARGEINT))"},
        {"i / 0", "CAST(i AS LARGEINT) / 0"},
        {"d / 0", "CAST(d AS DOUBLE) / 0"},
        {"d * d", "CAST(d AS DOUBLE) * CAST(d AS DOUBLE)"},
        {"CAST(s AS INTEGER)", "CAST(CAST(s AS CHAR(70)) AS INTEGER)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeOf("SELECT " + c.wide + " FROM f ORDER BY id"),
                  OutcomeOf("SELECT " + c.same + " FROM f ORDER BY id"))
            << c.same;
}

TEST_F(EvaluationSameType, AnEmptyTableGivesNullAggregatesAndNoRows) {
    // Aggregates without GROUP BY still give one row for an empty table: the counts are 0 and the
    // others NULL.
    EXPECT_EQ(OutcomeOf("SELECT MIN(i), MAX(s), SUM(d), AVG(d), COUNT(s), COUNT(*) FROM g"),
              "<null>|<null>|<null>|<null>|0|0;");
    EXPECT_EQ(OutcomeOf("SELECT COUNT(*) FROM g WHERE UPPER(s) = 'A' OR i IN (1, 2)"), "0;");
    // A plain SELECT has no such row, so its outcome is the empty string.
    EXPECT_EQ(OutcomeOf("SELECT id FROM g WHERE i * 2 + d > 0"), "");
}

}  // namespace
