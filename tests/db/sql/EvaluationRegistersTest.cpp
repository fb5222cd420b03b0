// Arithmetic chains and running sums taken in registers against the same
// statements with the registers switched off: over every integer width,
// Single, Double, Extended and Currency, text with CP932 and trailing
// blanks, dates and NULLs on either side, every statement must give the
// same values (floating point to the last bit), the same types and NULLs,
// the same rows, or the same error code and message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNExprNodes.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

namespace {

class EvaluationRegisters : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE n (id INTEGER, g INTEGER, i8 SHORTINT, i16 SMALLINT, i32 INTEGER, i64 LARGEINT, "
             "u8 BYTE, u16 WORD, u32 CARDINAL, f SINGLE, d DOUBLE, x EXTENDED, cy CURRENCY, dt DATE, "
             "s VARCHAR(20), PRIMARY KEY (id))");
        Exec("INSERT INTO n VALUES (1, 1, 7, 300, 7, 5000000000, 200, 60000, 4000000000, 2.5, 2.5, 2.5, 12.34, "
             "'2024-01-31', '12')");
        Exec("INSERT INTO n VALUES (2, 1, -128, -32768, -2147483648, -9223372036854775808, 0, 0, 0, -0.5, -0.1, "
             "-1e300, -0.01, '1999-12-31', 'ab  ')");
        Exec("INSERT INTO n VALUES (3, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
             "NULL)");
        Exec("INSERT INTO n VALUES (4, 2, 127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, "
             "1e30, 1e300, 1e300, 922337203685477.5807, '2024-02-01', '')");
        // U+30A2 is 83 41 in CP932: its trail byte is the letter 'A'.
        Exec("INSERT INTO n VALUES (5, 3, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.2, 0.3, 0, '2000-01-01', '" +
             platform::Utf16ToCp932(u"\u30A2b") + "')");
        Exec("INSERT INTO n VALUES (6, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1.0000000000000002, 1, 1, '2024-01-31', '7')");
        Exec("INSERT INTO n VALUES (7, 3, -1, -1, 3, -1, 1, 1, 1, 0.3, 0.30000000000000004, 0.7, 0.7, "
             "'2024-01-31', ' 3 ')");
    }

    // Each column as its type and value; floating point in hexadecimal.
    static std::string Shown(TQVNQuery& query) {
        std::string out;
        for (; !query.Eof(); query.Next()) {
            for (int i = 0; i < query.FieldCount(); ++i) {
                platform::Field& field = query.Fields(i);
                out += (i == 0 ? "" : "|") + std::to_string(field.DataType()) + ":";
                const platform::TFieldType t = field.DataType();
                if (field.IsNull()) {
                    out += "<null>";
                } else if (t == platform::ftFloat || t == platform::ftCurrency || t == platform::ftSingle ||
                           t == platform::ftExtended || t == platform::ftBCD) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%a", field.AsFloat());
                    out += text;
                } else {
                    out += field.AsString();
                }
            }
            out += ";";
        }
        return out;
    }

    static std::string Run(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        try {
            query.Open();
            const std::string rows = Shown(query);
            query.Close();
            return rows;
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError) + " " + e.what();
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
    }

    // The statement with the registers and without; the outcome with them.
    static std::string Agreed(const std::string& sql) {
        std::string plain;
        {
            sqltest::TSwitchSetting off(QVNEvaluationShortcuts(), false);
            plain = Run(sql);
        }
        const std::string fast = Run(sql);
        EXPECT_EQ(fast, plain) << sql;
        return fast;
    }
};

TEST_F(EvaluationRegisters, ArithmeticChainsGiveTheTypedValuesResults) {
    const char* expressions[] = {
        // Integers of every width meet in their common type and wrap there.
        "i32 * 2 + d", "i32 * 2 + i64", "i32 * i32", "i32 * 2 + 1", "i64 * i64 + 1", "i64 * 3 + i32",
        "i8 + i16 + u8 + u16 + u32", "u32 * u32 + 1", "i8 * i8 + i16", "1 + i32 * 3",
        // Doubles round once, through the extended type, and never store an infinity.
        "d + 0.1 + 0.2", "d * d * d", "d * 1e10 * 1e10", "d + d + d", "d * 3 + 0.1", "x + d", "d + x",
        "f + d", "d + f", "cy + i32", "i32 + cy", "cy * 2 + d",
        // Division, text, dates and NULLs hand the chain to the typed value.
        "i32 * 2 / 3 + 1", "d * 2 / 0.5 + 1", "i32 * 2 / 0 + 1", "i32 + s", "s + i32", "d * 2 + s",
        "i32 + dt", "dt + 1 + 1", "i32 + NULL + 1", "NULL + i32 * 2", "i32 * 2 + u8 * NULL",
    };
    for (const char* e : expressions)
        Agreed(std::string("SELECT id, ") + e + " FROM n ORDER BY id");
    // Known answers: Integer wraps in its width.
    EXPECT_EQ(Agreed("SELECT i32 * 2 + 1 FROM n WHERE id = 4"), "3:-1;");
}

TEST_F(EvaluationRegisters, ConditionsPickTheSameRowsAndRaiseTheSameErrors) {
    const char* conditions[] = {
        "i32 * 2 + d > 100",    "i32 * 2 + d < 10",      "i64 * 3 + 1 = -2",  "d + 0.1 + 0.2 > 0.3",
        "d * 1e300 * 1e300 > 0", "i32 * 2 / 0 + 1 > 0",  "i32 + s = '712'",   "u32 * 2 + i8 > 8000000000",
        "cy * 3 + d > 37",      "i8 * i16 + NULL IS NULL", "x * 2 + d > 1",     "dt + 1 + 1 > '2024-01-01'",
    };
    for (const char* c : conditions) Agreed(std::string("SELECT id FROM n WHERE ") + c + " ORDER BY id");
}

TEST_F(EvaluationRegisters, RunningSumsGiveTheTypedValuesSums) {
    const char* lists[] = {
        "SUM(i32), SUM(i64), SUM(d), SUM(x), SUM(cy), SUM(f), SUM(u32), SUM(i8), SUM(u16)",
        "AVG(i32), AVG(i64), AVG(d), AVG(x), AVG(cy), AVG(f), AVG(u32)",
        "SUM(DISTINCT d), AVG(DISTINCT i32), SUM(DISTINCT i64)",
        "SUM(i32 * 2 + d), AVG(d * d + 1), SUM(d) + 1, SUM(i64) * 2",
        "MIN(d), MAX(i64), COUNT(d), COUNT(*), SUM(d), MIN(s), MAX(s)",
    };
    for (const char* l : lists) {
        Agreed(std::string("SELECT ") + l + " FROM n");
        Agreed(std::string("SELECT g, ") + l + " FROM n GROUP BY g");
        Agreed(std::string("SELECT ") + l + " FROM n WHERE id > 100");
    }
    // A group starts its sum afresh: a sum left running would carry over.
    EXPECT_EQ(Agreed("SELECT g, SUM(i32) FROM n GROUP BY g"), "3:1|25:-2147483641;3:2|25:2147483647;3:3|25:4;");
    // A group HAVING turns away is never read: its sum must not run on.
    EXPECT_EQ(Agreed("SELECT g, SUM(d), SUM(i64) FROM n GROUP BY g HAVING COUNT(*) > 2"),
              "3:3|6:0x1.8000000000001p+0|25:0;");
    Agreed("SELECT g, SUM(d), AVG(i32) FROM n GROUP BY g HAVING COUNT(d) <> 1");
    EXPECT_EQ(Agreed("SELECT g, SUM(d) FROM n WHERE id <> 4 GROUP BY g HAVING SUM(d) > 1"),
              "3:1|6:0x1.3333333333333p+1;3:3|6:0x1.8000000000001p+0;");
    // Largeint sums wrap; Double sums past the range raise.
    Agreed("SELECT SUM(i64) FROM n WHERE id IN (1, 4)");
    Agreed("SELECT SUM(d * 1e8) FROM n WHERE id IN (4, 6)");
}

// MIN and MAX of text compare in place against the extreme so far: the
// order must stay the collation's (case ignored, a tie keeping the first,
// CP932 by character), over CHAR and VARCHAR, empty texts, trailing
// blanks, prefixes, NULLs, expressions and groups.
TEST_F(EvaluationRegisters, TextExtremesKeepTheCollationsOrder) {
    Exec("CREATE TABLE t (id INTEGER, g INTEGER, v VARCHAR(12), c CHAR(6), PRIMARY KEY (id))");
    const std::string katakanaB = platform::Utf16ToCp932(u"\u30A2b");
    const std::string katakanaA = platform::Utf16ToCp932(u"\u30A2");
    const char* rows[] = {
        "1, 1, 'abc', 'abc'", "2, 1, 'ABC', 'ABC'", "3, 1, 'Abc', 'ab'",  "4, 1, 'abcd', 'abcd'",
        "5, 2, '', ''",       "6, 2, NULL, NULL",   "7, 2, 'ab ', 'ab '", "8, 2, 'ab', 'a'",
        "9, 3, 'A', 'a'",     "10, 3, 'abc ', 'zz'", "11, 4, NULL, NULL", "12, 5, 'ZZZ', 'b'",
        "13, 5, 'zzz', 'B'",  "14, 5, 'zz', 'Bb'",
    };
    for (const char* r : rows) Exec(std::string("INSERT INTO t VALUES (") + r + ")");
    Exec("INSERT INTO t VALUES (15, 3, '" + katakanaB + "', '" + katakanaA + "')");
    Exec("INSERT INTO t VALUES (16, 3, '" + katakanaA + "', 'Ab')");
    Exec("INSERT INTO t VALUES (17, 6, 'b', '" + katakanaB + "')");
    const char* statements[] = {
        "SELECT MIN(v), MAX(v), MIN(c), MAX(c) FROM t",
        "SELECT g, MIN(v), MAX(v), MIN(c), MAX(c) FROM t GROUP BY g",
        "SELECT g, MIN(v) FROM t GROUP BY g HAVING MAX(v) > 'b'",
        "SELECT g, MAX(c) FROM t GROUP BY g HAVING MIN(v) < 'AB'",
        "SELECT MIN(UPPER(v)), MAX(LOWER(v)), MIN(v || 'x'), MAX(TRIM(c)) FROM t",
        "SELECT g, MIN(SUBSTRING(v FROM 2)), MAX(c || v) FROM t GROUP BY g",
        "SELECT MIN(v), MAX(c) FROM t WHERE id > 100",
        "SELECT MIN(v), MAX(v), MIN(c) FROM t WHERE v IS NULL",
        "SELECT g, MAX(v), MIN(v) FROM t WHERE id <> 1 AND id <> 16 GROUP BY g",
        "SELECT MIN(DISTINCT v), MAX(DISTINCT c) FROM t",
    };
    for (const char* sql : statements) Agreed(sql);
    // Known answers: texts equal but for case tie, and the first seen stays;
    // a prefix goes before its longer text; the empty text is NULL and,
    // like NULL, never counts.
    EXPECT_EQ(Agreed("SELECT MIN(v), MAX(v) FROM t WHERE g = 1"), "1:abc|1:abcd;");
    EXPECT_EQ(Agreed("SELECT MIN(v), MAX(v) FROM t WHERE id IN (1, 2, 3)"), "1:abc|1:abc;");
    EXPECT_EQ(Agreed("SELECT MIN(v), MAX(v) FROM t WHERE id IN (12, 13, 14)"), "1:zz|1:ZZZ;");
    EXPECT_EQ(Agreed("SELECT MIN(v), MAX(c) FROM t WHERE g = 2"), "1:ab|23:ab ;");
    EXPECT_EQ(Agreed("SELECT MIN(v), MAX(v) FROM t WHERE g = 4"), "1:<null>|1:<null>;");
    // Integers and floating point keep their numeric order (not the text's).
    EXPECT_EQ(Agreed("SELECT MIN(id), MAX(id), MIN(id * 0.5), MAX(g) FROM t"), "3:1|3:17|6:0x1p-1|3:6;");
}

// The running number meets every pair of its three types and the narrower
// and unsigned integers: each step must read and combine its operand as the
// typed value does (an unsigned operand read as signed, or a pair given the
// wrong common type, changes the value or its type).
TEST_F(EvaluationRegisters, EachPairOfRunningAndOperandTypesGivesTheTypedValuesStep) {
    const char* expressions[] = {
        "i32 + u32",       "i32 * u32 + 1",  "i64 + u32",      "i64 * u32 + i8", "d + u32",   "i32 * 2 + u16",
        "i32 + u8 * 2",    "i64 * 3 + d",    "d * 2 + i64",    "d * 2 + i32",    "i32 + i64", "i64 + i32 * 1",
        "i32 * d + i64",   "i64 * i64 * i64", "i32 + i16 + i8", "d * 3 + u8",
    };
    for (const char* e : expressions) Agreed(std::string("SELECT id, ") + e + " FROM n ORDER BY id");
    Agreed("SELECT g, SUM(u32), SUM(u16), SUM(i16), AVG(u32), AVG(i8), SUM(i32 + u32) FROM n GROUP BY g");
    // Known answers: an unsigned operand keeps its value; Integer and
    // Cardinal meet in Largeint.
    EXPECT_EQ(Agreed("SELECT i32 + u32 FROM n WHERE id = 4"), "25:6442450942;");
    EXPECT_EQ(Agreed("SELECT SUM(u32) FROM n WHERE id IN (1, 4)"), "25:8294967295;");
}

// A column read for an aggregate borrows the record's bytes: over enough
// rows that the input's record buffers come round again, every aggregate
// that keeps a value (MIN, MAX, a group's first sum) must keep
// its own copy, never bytes a later row overwrote.
TEST_F(EvaluationRegisters, AggregatesKeepNoBytesOfARecordTheInputLeft) {
    Exec("CREATE TABLE r (id INTEGER, g INTEGER, i INTEGER, l LARGEINT, d DOUBLE, cy CURRENCY, s VARCHAR(8), "
         "dt DATE, PRIMARY KEY (id))");
    const char* texts[] = {"mmm", "kkk", "ppp", "ddd", "zzz", "bbb", "qqq"};
    std::string rows;
    int64_t sumI = 0, sumL = 0;
    int countI = 0, minI = 1000, maxI = -1000;
    for (int id = 1; id <= 90; ++id) {
        const bool nullI = id % 7 == 0;
        const int i = (id * 37) % 101 - 50;
        const int64_t l = int64_t{id} * 100000000000;
        if (!nullI) {
            sumI += i;
            ++countI;
            minI = std::min(minI, i);
            maxI = std::max(maxI, i);
        }
        sumL += l;
        // 'aaa' only in the first rows, 'zzzz' only in the last.
        const std::string s = id == 3 ? "aaa" : id == 88 ? "zzzz" : id % 5 == 0 ? "" : texts[id % 7];
        rows += (id == 1 ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 4) + ", " +
                (nullI ? std::string("NULL") : std::to_string(i)) + ", " + std::to_string(l) + ", " +
                std::to_string(id * 0.125) + ", " + std::to_string(id * 1.25) + ", " +
                (s.empty() ? std::string("NULL") : "'" + s + "'") + ", '2020-01-" +
                (id % 28 + 1 < 10 ? "0" : "") + std::to_string(id % 28 + 1) + "')";
    }
    Exec("INSERT INTO r VALUES " + rows);
    const char* statements[] = {
        "SELECT SUM(i), AVG(d), MIN(s), MAX(s), COUNT(dt), SUM(l), SUM(cy), MIN(dt), MAX(dt) FROM r",
        "SELECT g, SUM(i), MIN(s), MAX(s), MIN(d), MAX(l), COUNT(s) FROM r GROUP BY g",
        "SELECT g, MIN(s), MAX(i) FROM r GROUP BY g HAVING MAX(s) > 'q' AND g > 0",
        "SELECT SUM(g), AVG(i), SUM(l), MIN(s), MAX(dt), MIN(cy) FROM r",
        "SELECT g, MIN(UPPER(s)), MAX(s), AVG(d) FROM r GROUP BY g",
        "SELECT s, COUNT(*), SUM(i), MIN(id), MAX(cy) FROM r GROUP BY s",
        "SELECT MIN(s), MAX(s), SUM(i) FROM r WHERE id > 10",
        // A grouping inside an argument takes rows of its own between the
        // outer row's columns.
        "SELECT g, SUM(i + (SELECT COUNT(*) FROM r q WHERE q.g = r.g AND q.i > r.i)), MAX(s), SUM(l) FROM r GROUP BY g",
        "SELECT SUM(d * (SELECT MIN(q.i) FROM r q WHERE q.id = r.id + 1)), MIN(s), MAX(cy) FROM r",
        // A subquery without grouping steps its own rows inside the outer
        // row's scope.
        "SELECT SUM((SELECT q.i FROM r q WHERE q.id = o.id)), MAX((SELECT q.s FROM r q WHERE q.id = 91 - o.id)) FROM r o",
    };
    for (const char* sql : statements) {
        const std::string outcome = Agreed(sql);
        EXPECT_EQ(outcome.rfind("error", 0), std::string::npos) << sql << ": " << outcome;
    }
    // Known answers, counted here.
    EXPECT_EQ(Agreed("SELECT SUM(i), COUNT(i), MIN(i), MAX(i), SUM(l) FROM r"),
              "25:" + std::to_string(sumI) + "|3:" + std::to_string(countI) + "|3:" + std::to_string(minI) + "|3:" +
                  std::to_string(maxI) + "|25:" + std::to_string(sumL) + ";");
    for (const char* sum : {"SELECT SUM((SELECT q.i FROM r q WHERE q.id = o.id)) FROM r o",
                            "SELECT SUM((SELECT q.i FROM r q WHERE q.id + 0 = o.id * 1)) FROM r o"})
        EXPECT_EQ(Agreed(sum), Run("SELECT SUM(i) FROM r")) << sum;
    EXPECT_EQ(Agreed("SELECT MIN(s), MAX(s), COUNT(s) FROM r"), "1:aaa|1:zzzz|3:72;");
    EXPECT_EQ(Agreed("SELECT MIN(s), MAX(s) FROM r WHERE g = 3"), "1:aaa|1:zzz;");
    EXPECT_EQ(Agreed("SELECT MIN(dt), MAX(dt) FROM r"),
              Run("SELECT a.dt, b.dt FROM r a, r b WHERE a.id = 28 AND b.id = 27"));
}

TEST_F(EvaluationRegisters, SumsOverMixedTextAndNumbersRaiseTheSameError) {
    Agreed("SELECT SUM(s) FROM n");
    Agreed("SELECT AVG(dt) FROM n");
    Agreed("SELECT SUM(i32 + s) FROM n");
}

}  // namespace
