// The SQL processor: taking commands one after another, choosing the
// statement by its first keyword (and the object keyword after CREATE, DROP
// and ALTER), statements the engine does not run yet, tokens left over after
// a query, and a processor that stays usable after a failed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/SQLQueryFixture.h"
#include "tests/db/sql/SelectFixture.h"

using namespace sqltest;

namespace {

class SQLProcessorTest : public ::testing::Test {
protected:
    // Queries run: their tables are looked for, in a database the session
    // does not know.
    void SetUp() override { QVNEngineStartUp(); }
    void TearDown() override {
        processor.Queries.clear();
        QVNEngineEnd();
    }

    Failure Run(const std::string& sql) {
        processor.PrepareStatement(AnsiToSQLText(sql));
        try {
            processor.OpenQuery();
        } catch (const EQVNException& e) {
            return FailureOf(e);
        }
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }

    TestQueryContext context;
    TQVNSQLProcessor processor{&context};
};

struct ErrorCase {
    const char* Sql;
    int32_t Code;
    const char* Message;
};

TEST_F(SQLProcessorTest, CommandsAndTheirFirstKeywords) {
    const ErrorCase cases[] = {
        {"", 30145, "Blank SQL command"},
        {"   \r\n  ", 30145, "Blank SQL command"},
        {"/* only a comment */", 30145, "Blank SQL command"},
        {"-- a line comment", 30145, "Blank SQL command"},
        {" ; ;; ", 30145, "Blank SQL command"},
        {"CREATE VIEW v", 30147, "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
        {"CREATE v", 30147, "Object type keyword expected, but 'v' found at line 1, column 8"},
        {"  CREATE", 30148, "Unexpected end of SQL command found at line 1, column 3"},
        {"DROP PROCEDURE p", 30149, "Object type keyword expected, but 'PROCEDURE' found at line 1, column 6"},
        {"\nDROP", 30150, "Unexpected end of SQL command found at line 2, column 1"},
        {"ALTER INDEX i", 30151, "Object type keyword expected, but 'INDEX' found at line 1, column 7"},
        {"ALTER", 30152, "Unexpected end of SQL command found at line 1, column 1"},
        {"RENAME", 30353, "Unexpected end of SQL command found at line 1, column 1"},
        {"GRANT ALL ON t", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
        // Each statement starts reading where its keywords say: the token its
        // error names, and its place.
        {"INSERT 1", 30206, "Token 'INTO' expected, but '1' found at line 1, column 8"},
        {"update 1", 30217, "Table name expected, but '1' found at line 1, column 8"},
        {"DELETE 1", 30184, "Token 'FROM' expected, but '1' found at line 1, column 8"},
        {"CREATE TABLE 1", 30230, "Table name expected, but '1' found at line 1, column 14"},
        {"CREATE UNIQUE 1", 30267, "'INDEX' keyword expected, but '1' found at line 1, column 15"},
        {"CREATE INDEX 1", 30269, "index name expected, but '1' found at line 1, column 14"},
        {"DROP TABLE 1", 30230, "Table name expected, but '1' found at line 1, column 12"},
        {"DROP INDEX 1", 30230, "Table name expected, but '1' found at line 1, column 12"},
        {"ALTER TABLE 1", 30230, "Table name expected, but '1' found at line 1, column 13"},
        {"RENAME TABLE B 1", 30355, "Token 'TO' expected, but '1' found at line 1, column 16"},
        {"RENAME B 1", 30355, "Token 'TO' expected, but '1' found at line 1, column 10"},
        {"RENAME TABLE", 30354, "Blank SQL command"},
        {"TRUNCATE 1", 30230, "Table name expected, but '1' found at line 1, column 10"},
        {"START 1", 30460, "Token 'TRANSACTION' expected, but '1' found at line 1, column 7"},
        {"foo bar", 30154, "SQL token expected, but 'foo' found at line 1, column 1"},
        {"`SELECT` * FROM t", 30154, "SQL token expected, but 'SELECT' found at line 1, column 1"},
        {"[SELECT] * FROM t", 30154, "SQL token expected, but 'SELECT' found at line 1, column 1"},
        {"'x'", 30154, "SQL token expected, but 'x' found at line 1, column 1"},
        {"5", 30154, "SQL token expected, but '5' found at line 1, column 1"},
        {"SELECT * FROM t x y", 20260, "End of SQL command expected, but 'y' found at line 1, column 19"},
        {"SELECT * FROM a OUTER JOIN b", 20260,
         "End of SQL command expected, but 'OUTER' found at line 1, column 17"},
        {"(SELECT a FROM t) x", 20260, "End of SQL command expected, but 'x' found at line 1, column 19"},
        {"SELECT a FROM t\n  WHERE a > 1 b", 20260,
         "End of SQL command expected, but 'b' found at line 2, column 15"},
        // An UPDATE's or DELETE's condition is read whole or refused: one cut
        // short would change rows it never meant.
        {"UPDATE t SET a = 1 WHERE a % 7 = 1", 20260,
         "End of SQL command expected, but '%' found at line 1, column 28"},
        {"UPDATE t SET a = 1\n  WHERE a > 1 b", 20260,
         "End of SQL command expected, but 'b' found at line 2, column 15"},
        {"DELETE FROM t WHERE a % 7 = 1", 20260, "End of SQL command expected, but '%' found at line 1, column 23"},
    };
    for (const ErrorCase& c : cases) {
        const Failure f = Run(c.Sql);
        EXPECT_EQ(f.Code, c.Code) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
        EXPECT_EQ(processor.RowsAffected(), 0) << c.Sql;
    }
}

// A query parses whole, in any letter case, and is refused only when it is
// run: its operators are not available yet.
TEST_F(SQLProcessorTest, QueriesRunAndLookForTheirTables) {
    const char* texts[] = {
        "select * from t",
        "SeLeCt a, b AS c FROM t WHERE a > 1 ORDER BY c",
        "(SELECT a FROM t)",
        "((select a from t)) ORDER BY a",
    };
    for (const char* text : texts) {
        const Failure f = Run(text);
        EXPECT_EQ(f.Code, 10303) << text;
        EXPECT_EQ(f.Message.rfind("Error on opening table \"t\" (InMemory = 0) in SQL query: ", 0), 0u) << f.Message;
    }
}

// Commands run strictly one after another: an error in the second command
// is reported only after the first ran, and a parse error in a later
// command is not seen while an earlier one fails.
TEST_F(SQLProcessorTest, CommandsRunOneAfterAnother) {
    Failure f = Run("SELECT a FROM t; GRANT x");
    EXPECT_EQ(f.Code, 10303);

    f = Run("SELECT a FROM t x y; GRANT x");
    EXPECT_EQ(f.Code, 20260);

    f = Run(";;\n  ; foo; SELECT");
    EXPECT_EQ(f.Code, 30154);
    EXPECT_EQ(f.Message, "SQL token expected, but 'foo' found at line 2, column 5");
}

TEST_F(SQLProcessorTest, AFailedRunLeavesTheProcessorUsable) {
    EXPECT_EQ(Run("SELECT a FROM ((()))").Code, 30179);
    EXPECT_EQ(Run("SELECT :missing FROM t").Code, 30358);
    // The next run starts afresh on a new lexer, with the parameters now set.
    TQVNSQLParam* p = processor.SQLParams().AddCreated();
    p->Name = u"missing";
    p->SetAsInteger(5);
    const Failure f = Run("SELECT :missing FROM t");
    EXPECT_EQ(f.Code, 10303);
    EXPECT_EQ(Run("").Code, 30145);
    EXPECT_EQ(processor.RowsAffected(), 0);
    EXPECT_TRUE(processor.Queries.size() <= 1);
}

TEST_F(SQLProcessorTest, ATableNameParameterReachesTheStatement) {
    TQVNSQLParam* p = processor.SQLParams().AddCreated();
    p->Name = u"t";
    p->SetAsAnsiString("\"file");
    // The value names no table: the FROM item refuses it, naming the parameter.
    const Failure f = Run("SELECT * FROM :t");
    EXPECT_EQ(f.Code, 30180);
    EXPECT_EQ(f.Message, "Table name expected, but 't' found at line 1, column 15");
}

// ---- the dispatch, through the engine's own statements ----

namespace dispatch {

using selecttest::Rows;

// A database file with B(N) holding 1, 2 and 3: each statement shows that
// its keywords reached it by what it does to the tables, the rows it
// changes and the errors it raises.
class SQLDispatchTest : public selecttest::SelectFixture {
protected:
    void SetUp() override {
        StartUp(false);
        MakeTable("B", {{"N", platform::ftInteger, 0}}, {{"1"}, {"2"}, {"3"}});
    }

    TQVNCursor* Open(const std::string& sql) {
        processor->PrepareStatement(AnsiToSQLText(sql));
        return processor->OpenQuery();
    }
    bool Exists(const std::string& table) {
        std::vector<std::string> names;
        DefaultSession()->GetTableNames("DB", names);
        return std::find(names.begin(), names.end(), table) != names.end();
    }
};

TEST_F(SQLDispatchTest, EachStatementIsTheOneItsKeywordsName) {
    Open("CREATE TABLE C (N INTEGER, S VARCHAR(10))");
    EXPECT_TRUE(Exists("C"));
    Open("INSERT INTO C VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    EXPECT_EQ(processor->RowsAffected(), 3);
    Open("update C SET S = 'x' WHERE N > 1");
    EXPECT_EQ(processor->RowsAffected(), 2);
    Open("DELETE FROM C WHERE N = 3");
    EXPECT_EQ(processor->RowsAffected(), 1);
    EXPECT_EQ(Query("SELECT N, S FROM C ORDER BY N"), (Rows{{"1", "a"}, {"2", "x"}}));

    // A unique index refuses a second 1 until it is dropped, with the
    // constraint's own error.
    Open("CREATE UNIQUE INDEX CU ON C (N)");
    const Failure duplicate = Fails("INSERT INTO C VALUES (1, 'd')");
    EXPECT_EQ(duplicate.Code, 30320);
    EXPECT_EQ(duplicate.Message.rfind("Constraint unique '", 0), 0u) << duplicate.Message;
    Open("DROP INDEX C.CU");
    Open("INSERT INTO C VALUES (1, 'd')");
    EXPECT_EQ(processor->RowsAffected(), 1);
    Open("CREATE INDEX CS ON C (S)");
    Open("DROP INDEX C.CS");
    const Failure dropped = Fails("DROP INDEX C.CS");
    EXPECT_EQ(dropped.Code, 20021);
    EXPECT_EQ(dropped.Message, "Cannot delete index 'CS'. Index not found");

    Open("ALTER TABLE C ADD (M INTEGER)");
    EXPECT_EQ(Query("SELECT N, M FROM C WHERE N = 2"), (Rows{{"2", "<null>"}}));
    Open("RENAME TABLE C TO D");
    EXPECT_FALSE(Exists("C"));
    EXPECT_TRUE(Exists("D"));
    Open("RENAME D TO E");
    EXPECT_TRUE(Exists("E"));
    Open("TRUNCATE TABLE E");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM E"), (Rows{{"0"}}));

    Open("START TRANSACTION");
    Open("INSERT INTO E (N) VALUES (5)");
    Open("ROLLBACK");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM E"), (Rows{{"0"}}));
    Open("START TRANSACTION");
    Open("INSERT INTO E (N) VALUES (5)");
    Open("COMMIT");
    EXPECT_EQ(Query("SELECT N FROM E"), (Rows{{"5"}}));
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
        const Failure f = Fails(end);
        EXPECT_EQ(f.Code, 20229) << end;
        EXPECT_EQ(f.Message, "Database is not within a transaction. Cannot perform operation") << end;
    }

    Open("DROP TABLE E");
    EXPECT_FALSE(Exists("E"));
    EXPECT_EQ(Query("select N from B WHERE N > 1"), (Rows{{"2"}, {"3"}}));
    EXPECT_EQ(Query("((SELECT N FROM B)) ORDER BY N DESC"), (Rows{{"3"}, {"2"}, {"1"}}));
}

TEST_F(SQLDispatchTest, RowsAreSummedAndOnlyTheLastCommandsResultIsHandedBack) {
    EXPECT_EQ(Open("INSERT INTO B VALUES (4), (5); UPDATE B SET N = N + 10 WHERE N > 2"), nullptr);
    EXPECT_EQ(processor->RowsAffected(), 5);

    TQVNCursor* cursor = Open("DELETE FROM B WHERE N > 13; SELECT N FROM B WHERE N > 1 ORDER BY N DESC");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_TRUE(processor->ReadOnly());
    // Handed back on its first record.
    TQVNDataSet* result = processor->Queries.back()->GetResultDataset();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Fields(0).AsString(), "13");
    EXPECT_EQ(Read(), (Rows{{"13"}, {"2"}}));

    // A result before the last command is not handed back.
    EXPECT_EQ(Open("SELECT N FROM B; INSERT INTO B VALUES (6)"), nullptr);
    EXPECT_EQ(processor->RowsAffected(), 1);
    // ReadOnly keeps its last written value: INSERT leaves it alone.
    EXPECT_TRUE(processor->ReadOnly());
}

TEST_F(SQLDispatchTest, CommandsRunOneAtATimeAndAnErrorStopsTheRest) {
    // Nothing after the failed command runs or is parsed: the DELETE would
    // empty B, and "foo" would raise a parse error first.
    const Failure f = Fails("INSERT INTO B VALUES (4);\nUPDATE NOPE SET N = 1; DELETE FROM B; foo");
    EXPECT_EQ(f.Code, 10303);
    EXPECT_EQ(f.Message.rfind("Error on opening table \"NOPE\"", 0), 0u) << f.Message;
    EXPECT_EQ(processor->RowsAffected(), 1);
    EXPECT_EQ(Query("SELECT N FROM B ORDER BY N"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));

    // The next run starts afresh.
    Open("DELETE FROM B WHERE N > 2");
    EXPECT_EQ(processor->RowsAffected(), 2);

    // A parse error in a later command comes only after the earlier ran.
    EXPECT_EQ(Fails("INSERT INTO B VALUES (7); foo").Code, 30154);
    EXPECT_EQ(processor->RowsAffected(), 1);
    EXPECT_EQ(Query("SELECT N FROM B ORDER BY N"), (Rows{{"1"}, {"2"}, {"7"}}));
}

}  // namespace dispatch

}  // namespace
