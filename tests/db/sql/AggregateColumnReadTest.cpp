// An aggregate over a table's column reads the column straight from the
// input's record, found once per run and group; behind a join it reads
// through every operator link as before. Both must give the same values for
// every field type (NULLs, large fields, fixed-size texts, 8-bit and wide
// text, dates, currency), in every group, and a prepared statement must still
// read the right bytes after the column moved within the record (altered
// here or by another process).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/query/QVNMainQuery.h"
#include "platform/text/Cp932.h"
#include "tests/db/sql/DDLTestFixture.h"

using ddltest::Outcome;
using ddltest::Quoted;
using ddltest::RunWorker;

namespace {

std::string Ansi(const std::u16string& Text) { return platform::Utf16ToCp932(Text); }

// Texts equal for 20 bytes and then different, and texts that differ only
// by case: MIN and MAX must tell them apart exactly as a comparison does.
const std::string kLongA = "abcdefghijklmnopqrst" "Ua";
const std::string kLongB = "ABCDEFGHIJKLMNOPQRST" "ub";
const std::string kKana = Ansi(u"\u30A2b");  // trail byte 'A'

class AggregateColumnRead : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE a (id INTEGER, g INTEGER, i8 SHORTINT, i16 SMALLINT, i32 INTEGER, i64 LARGEINT, "
             "u8 BYTE, u16 WORD, u32 CARDINAL, f4 SINGLE, f8 DOUBLE, f10 EXTENDED, cy CURRENCY, b BOOLEAN, "
             "d DATE, t TIME, ts TIMESTAMP, fc CHAR(6), vc VARCHAR(30), wc WIDECHAR(6), wv WIDEVARCHAR(30), "
             "vb VARBYTES(6), m MEMO, wm WIDEMEMO, bl BLOB, PRIMARY KEY (id))");
        Exec("INSERT INTO a VALUES (1, 1, -128, -32768, -2147483648, -9223372036854775807, 0, 0, 0, -1.5, "
             "-0.25, -1e300, -12.3456, FALSE, '1899-12-30', '00:00:00', '2000-01-01 00:00:00', 'ab', '" +
             kLongA + "', 'ab', '" + kLongA + "', 'ab', 'memo one', 'wide memo', 'blob')");
        Exec("INSERT INTO a VALUES (2, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
             "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        Exec("INSERT INTO a VALUES (3, 2, 127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, "
             "3.25, 1e300, 1e300, 92233720368547.75, TRUE, '9999-12-31', '23:59:59', "
             "'2026-12-14 12:30:00', 'AB', '" + kLongB + "', 'AB', '" + kLongB + "', 'ABCDEF', "
             "'memo two', 'WIDE MEMO', 'BLOB')");
        Exec("INSERT INTO a VALUES (4, 2, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, FALSE, '2000-02-29', '12:00:00', "
             "'2000-02-29 12:00:00', '" + kKana + "', '" + kKana + "', 'x', 'xyz', 'z', '', '', NULL)");
        Exec("INSERT INTO a VALUES (5, 3, NULL, 5, NULL, 5, NULL, 5, NULL, 5, NULL, 5, NULL, TRUE, NULL, "
             "'01:02:03', NULL, 'zzzzzz', NULL, NULL, 'Ab', NULL, NULL, NULL, NULL)");
        Exec("CREATE TABLE one (k INTEGER)");
        Exec("INSERT INTO one VALUES (1)");
    }

    std::string OutcomeOf(TQVNQuery& query) {
        try {
            return Outcome(query);
        } catch (const std::exception& e) {
            return std::string("raised ") + e.what();
        }
    }
    std::string OutcomeOf(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        return OutcomeOf(query);
    }
    std::string OtherProcess(const std::string& sql) { return RunWorker("exec " + Quoted(path) + " \"" + sql + "\""); }

    static constexpr const char* kColumns[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "f4", "f8",
                                                 "f10", "cy", "b", "d", "t", "ts", "fc", "vc", "wc",
                                                 "wv", "vb", "m", "wm", "bl"};
};

TEST_F(AggregateColumnRead, EveryFieldTypeReadsAsThroughTheOperatorLinks) {
    for (const char* column : kColumns) {
        const std::string c = column;
        const std::string list = "MIN(a." + c + "), MAX(a." + c + "), COUNT(a." + c + ")";
        const std::string whole = OutcomeOf("SELECT " + list + " FROM a");
        EXPECT_EQ(whole, OutcomeOf("SELECT " + list + " FROM a, one")) << c;
        EXPECT_EQ(OutcomeOf("SELECT a.g, " + list + " FROM a GROUP BY a.g"),
                  OutcomeOf("SELECT a.g, " + list + " FROM a, one GROUP BY a.g"))
            << c;
        EXPECT_EQ(OutcomeOf("SELECT COUNT(DISTINCT a." + c + ") FROM a"),
                  OutcomeOf("SELECT COUNT(DISTINCT a." + c + ") FROM a, one"))
            << c;
        // MIN and MAX of bytes and BLOBs fail alike on both; COUNT reads them all.
        EXPECT_NE(whole.rfind("raised", 0), 0u) << c << ": " << whole;
        const std::string count = OutcomeOf("SELECT COUNT(a." + c + ") FROM a");
        EXPECT_EQ(count, OutcomeOf("SELECT COUNT(a." + c + ") FROM a, one")) << c;
        EXPECT_EQ(count.find_first_not_of("0123456789;"), std::string::npos) << c << ": " << count;
    }
}

TEST_F(AggregateColumnRead, SumsAndTextExtremesHaveTheirKnownValues) {
    // The sums of the numbers, NULL skipped; MIN and MAX ignore case, so of
    // two texts equal but for case the first met stays.
    EXPECT_EQ(OutcomeOf("SELECT SUM(i32), SUM(i64), SUM(u32), SUM(f8), AVG(i16) FROM a"),
              "-1|5|4294967296|1E300|1;");
    // The katakana sorts after every ASCII letter.
    EXPECT_EQ(OutcomeOf("SELECT MIN(vc), MAX(vc), MIN(fc), MAX(fc), MIN(wv), MAX(wv) FROM a"),
              kLongA + "|" + kKana + "|ab|" + kKana + "|Ab|xyz;");
    EXPECT_EQ(OutcomeOf("SELECT g, MIN(vc), MAX(vc) FROM a GROUP BY g"),
              "1|" + kLongA + "|" + kLongA + ";2|" + kLongB + "|" + kKana + ";3|<null>|<null>;");
}

TEST_F(AggregateColumnRead, APreparedStatementReadsTheMovedColumnAfterEachChange) {
    Exec("CREATE TABLE p (id INTEGER, g INTEGER, i8 SHORTINT, i16 SMALLINT, i64 LARGEINT, u8 BYTE, i32 INTEGER, "
         "d DATE, vc VARCHAR(30), ts TIMESTAMP, m MEMO)");
    Exec("INSERT INTO p SELECT id, g, i8, i16, i64, u8, i32, d, vc, ts, m FROM a");
    const std::string text =
        "SELECT g, MIN(vc), MAX(vc), SUM(i32), COUNT(d), MAX(ts), MIN(m), COUNT(m) FROM p GROUP BY g";
    TQVNQuery prepared(nullptr);
    prepared.SetDatabaseName("DB");
    prepared.SetSQLText(text);
    prepared.Prepare();
    auto expectSameAsFresh = [&](const std::string& step) {
        EXPECT_EQ(OutcomeOf(prepared), OutcomeOf(text)) << step;
    };
    expectSameAsFresh("as made");
    // Columns before the read ones go: every offset moves.
    Exec("ALTER TABLE p DROP i8");
    expectSameAsFresh("a column before dropped");
    Exec("ALTER TABLE p DROP i16");
    Exec("ALTER TABLE p MODIFY (vc VARCHAR(50))");
    expectSameAsFresh("a read column made longer");
    ASSERT_EQ(OtherProcess("ALTER TABLE p DROP u8"), "done 0\n");
    expectSameAsFresh("a column dropped by another process");
    ASSERT_EQ(OtherProcess("ALTER TABLE p MODIFY (i32 LARGEINT)"), "done 0\n");
    expectSameAsFresh("a read column's type changed by another process");
    Exec("DROP TABLE p");
    Exec("CREATE TABLE p (m MEMO, vc VARCHAR(4), d DATE, ts TIMESTAMP, i32 DOUBLE, g INTEGER)");
    Exec("INSERT INTO p VALUES ('x', 'b', '2001-01-01', NULL, 1.5, 7), ('w', 'a', NULL, '2002-02-02 00:00:00', 2, 7)");
    expectSameAsFresh("made again in another order");
    EXPECT_EQ(OutcomeOf(prepared), "7|a|b|3.5|1|2002/02/02|w|2;");
}

}  // namespace
