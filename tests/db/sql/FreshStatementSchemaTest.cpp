// Statements made afresh one after another on one thread fill their field
// lists with the definitions earlier statements' lists left: whatever a
// table's definition became in between (a column added with or without a
// default, one dropped, the table made again with more or fewer columns of
// other types, an index made or dropped, here or, on a shared file, in
// another process), each
// statement must show the table as it now is, the columns, their types and
// sizes and the rows, never a column or a default of an earlier definition.
#include <gtest/gtest.h>

#include <string>

#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Quoted;
using ddltest::RunWorker;

class FreshStatementSchema : public ddltest::FileDatabaseTest {
protected:
    void SetUp() override { OpenDatabase("fresh.qvn"); }

    // The columns of a fresh SELECT * as "name:type:size,..." and its rows
    // as "v|v;..." ("<null>" for NULL), or "error <code>".
    std::string Shape(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        try {
            query.Open();
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError);
        }
        std::string out;
        for (int i = 0; i < query.FieldCount(); ++i) {
            const platform::Field& field = query.Fields(i);
            out += field.FieldName() + ":" + std::to_string(static_cast<int>(field.DataType())) + ":" +
                   std::to_string(field.Size()) + ",";
        }
        out += " " + ddltest::ShownRows(query);
        query.Close();
        return out;
    }
    std::string OtherProcess(const std::string& sql) { return RunWorker("exec " + Quoted(path) + " \"" + sql + "\""); }
};

TEST_P(FreshStatementSchema, EachStatementShowsTheTableAsItNowIs) {
    Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    Exec("INSERT INTO t VALUES (1, 'one'), (2, NULL)");
    // Another table's lists, cleared between the statements on t, of other
    // names, types and counts.
    Exec("CREATE TABLE w (x1 DOUBLE, x2 VARCHAR(40), x3 INTEGER, x4 INTEGER, x5 DATE, x6 INTEGER, x7 INTEGER)");
    Exec("INSERT INTO w (x1, x3) VALUES (1.5, 3)");
    const std::string wide = Shape("SELECT * FROM w");
    const std::string first = Shape("SELECT * FROM t ORDER BY a");
    EXPECT_EQ(first.substr(0, 2), "a:") << first;
    EXPECT_NE(first.find(" 1|one;2|<null>;"), std::string::npos) << first;

    // What the next statements must show after each change: text they
    // hold, and text of an earlier definition they must not.
    struct Step {
        const char* Statement;
        bool ByOtherProcess;
        const char* Shows;
        const char* NotShows;
    };
    const Step steps[] = {
        {"ALTER TABLE t ADD (c INTEGER DEFAULT 7)", false, "c:", nullptr},
        {"INSERT INTO t (a) VALUES (3)", false, "3|<null>|7;", nullptr},
        {"ALTER TABLE t DROP a", false, "b:", "a:"},
        {"ALTER TABLE t MODIFY (b VARCHAR(30))", false, ":30,", ":10,"},
        {"CREATE INDEX tb ON t (b)", false, "one|", nullptr},
        {"DROP INDEX t.tb", false, "one|", nullptr},
        {"DROP TABLE t", false, "error ", "b:"},
        {"CREATE TABLE t (z DOUBLE, b INTEGER, q VARCHAR(4), r INTEGER, s INTEGER)", false, "q:", "c:"},
        {"INSERT INTO t VALUES (0.5, 9, 'qq', NULL, 4)", false, "0.5|9|qq|<null>|4;", nullptr},
        {"ALTER TABLE t ADD (n VARCHAR(3))", true, "n:", nullptr},
        {"DROP TABLE t", true, "error ", "z:"},
        {"CREATE TABLE t (only INTEGER)", true, "only:", "z:"},
        {"INSERT INTO t VALUES (42)", true, " 42;", "z:"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Statement);
        // A single-user file is this process's alone: the change is made here.
        if (step.ByOtherProcess && GetParam()) {
            ASSERT_EQ(OtherProcess(step.Statement).rfind("done ", 0), 0u);
        } else {
            Exec(step.Statement);
        }
        // Between the statements on t, another table's lists come and go.
        EXPECT_EQ(Shape("SELECT * FROM w"), wide);
        const std::string now = Shape("SELECT * FROM t");
        EXPECT_NE(now.find(step.Shows), std::string::npos) << now;
        if (step.NotShows) {
            EXPECT_EQ(now.find(step.NotShows), std::string::npos) << now;
        }
        // A second fresh statement sees exactly what the first one saw.
        EXPECT_EQ(Shape("SELECT * FROM t"), now);
    }
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiUser, FreshStatementSchema, ::testing::Bool());

}  // namespace
