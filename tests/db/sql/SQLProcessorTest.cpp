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

// ---- the dispatch, with statements of the test's own ----

namespace dispatch {

// What the fake statements saw and did, in order.
std::vector<std::string> Log;

class FakeCursor : public TQVNCursor {
public:
    void InternalFirst() override { ++FirstCalls; }
    int FirstCalls = 0;
};

// Logs the token current when it is made, consumes its command, and when run
// affects the number of rows its last token says ("FAIL" raises); one whose
// first keyword is DELETE has a result.
class FakeStatement : public TQVNSQLCommand {
public:
    FakeStatement(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLCommand(lexer, query) { Parse(); }
    ~FakeStatement() override { Log.push_back("free " + FName); }

    void Parse() override {
        GetCurrentToken();
        FName = SQLTextToAnsi(Token.Text);
        Log.push_back("parse " + FName);
        const TSQLCommand& command = LLex->Commands[static_cast<size_t>(LLex->CurrentCommandNo)];
        FHasResult = IsReservedWord(command.Tokens[0], rwDELETE);
        FLast = SQLTextToAnsi(command.Tokens.back().Text);
        while (GetNextToken()) {
        }
    }
    void ExecSQL(TQVNSQLQueryContext*, bool isRoot, bool, bool& readOnly, TQVNAO*, TQVNCursor*) override {
        Log.push_back("run " + FName);
        EXPECT_TRUE(isRoot);
        if (FLast == "FAIL") throw EQVNException(12345, "failed");
        RowsAffected = std::stoi(FLast);
        if (FHasResult) readOnly = true;
    }
    TQVNCursor* GetResultCursor() override { return FHasResult ? &Cursor : nullptr; }

    FakeCursor Cursor;

private:
    std::string FName, FLast;
    bool FHasResult = false;
};

std::unique_ptr<TQVNSQLCommand> MakeFake(TQVNLexer* lexer, TQVNSQLQueryContext* query) {
    return std::make_unique<FakeStatement>(lexer, query);
}

class SQLDispatchTest : public SQLProcessorTest {
protected:
    void SetUp() override {
        Log.clear();
        for (const TQVNStatementRow& row : DefaultStatementRows())
            if (row.FirstWord != rwSELECT) {
                ASSERT_TRUE(processor.SetStatementFactory(row.FirstWord, row.ObjectWord, &MakeFake));
            }
    }
    TQVNCursor* Open(const std::string& sql) {
        processor.PrepareStatement(AnsiToSQLText(sql));
        return processor.OpenQuery();
    }
};

TEST_F(SQLDispatchTest, EachStatementStartsAtItsSpecifiedToken) {
    const std::pair<const char*, const char*> cases[] = {
        {"INSERT 1", "INSERT"},           {"update 1", "update"},         {"DELETE 1", "DELETE"},
        {"CREATE TABLE 1", "TABLE"},      {"CREATE UNIQUE 1", "UNIQUE"},  {"CREATE INDEX 1", "INDEX"},
        {"DROP TABLE 1", "TABLE"},        {"DROP INDEX 1", "INDEX"},      {"ALTER TABLE 1", "TABLE"},
        {"RENAME TABLE a 1", "a"},        {"RENAME a 1", "a"},            {"RENAME TABLE", ""},
        {"TRUNCATE 1", "TRUNCATE"},       {"START 1", "START"},           {"COMMIT 1", "COMMIT"},
        {"ROLLBACK 1", "ROLLBACK"},
    };
    for (const auto& [sql, current] : cases) {
        Log.clear();
        std::string text = sql;
        if (text == "RENAME TABLE") {
            // Nothing after TABLE: the statement starts at the end of its command.
            EXPECT_THROW(Open(text), std::exception);
        } else {
            EXPECT_EQ(Open(text) != nullptr, text.rfind("DELETE", 0) == 0) << sql;
            EXPECT_EQ(processor.RowsAffected(), 1) << sql;
        }
        // The statement of the previous run is freed first.
        const auto parse =
            std::find_if(Log.begin(), Log.end(), [](const std::string& e) { return e.rfind("parse", 0) == 0; });
        ASSERT_NE(parse, Log.end()) << sql;
        EXPECT_EQ(*parse, std::string("parse ") + current) << sql;
    }
    // Not every keyword pair names a statement; unknown keywords stay refused.
    EXPECT_FALSE(processor.SetStatementFactory(rwCREATE, rwVIEW, &MakeFake));
    EXPECT_EQ(Run("CREATE VIEW v").Code, 30147);
    EXPECT_EQ(Run("GRANT 1").Code, 30153);
}

TEST_F(SQLDispatchTest, RowsAreSummedAndTheLastCursorIsReturnedOnItsFirstRecord) {
    EXPECT_EQ(Open("INSERT 5; UPDATE 7"), nullptr);
    EXPECT_EQ(processor.RowsAffected(), 12);

    EXPECT_EQ(Open("INSERT 2000000000; INSERT 2000000000; INSERT 2000000000"), nullptr);
    EXPECT_EQ(processor.RowsAffected(), 6000000000LL);

    TQVNCursor* cursor = Open("INSERT 1; DELETE 2");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(static_cast<FakeCursor*>(cursor)->FirstCalls, 1);
    EXPECT_EQ(processor.RowsAffected(), 3);
    EXPECT_TRUE(processor.ReadOnly());

    // A result before the last command is not handed back.
    EXPECT_EQ(Open("DELETE 1; INSERT 2"), nullptr);
    // ReadOnly keeps its last written value across runs.
    EXPECT_TRUE(processor.ReadOnly());
}

TEST_F(SQLDispatchTest, CommandsRunOneAtATimeAndAnErrorStopsTheRest) {
    try {
        Open("INSERT 1;\nUPDATE FAIL; DELETE 3");
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 12345);
    }
    // Each statement is freed before the next command is taken; the failed
    // one stays with the processor, and the third is never parsed.
    const std::vector<std::string> expected = {"parse INSERT", "run INSERT", "free INSERT", "parse UPDATE",
                                               "run UPDATE"};
    EXPECT_EQ(Log, expected);
    EXPECT_EQ(processor.Queries.size(), 1u);
    EXPECT_EQ(processor.RowsAffected(), 1);

    // The next run starts afresh: the kept statement goes first.
    Log.clear();
    EXPECT_EQ(Open("COMMIT 4"), nullptr);
    const std::vector<std::string> again = {"free UPDATE", "parse COMMIT", "run COMMIT"};
    EXPECT_EQ(Log, again);
    EXPECT_EQ(processor.RowsAffected(), 4);

    // A parse error in a later command comes only after the earlier ran.
    Log.clear();
    EXPECT_EQ(Run("INSERT 1; foo").Code, 30154);
    EXPECT_EQ(Log, (std::vector<std::string>{"free COMMIT", "parse INSERT", "run INSERT", "free INSERT"}));
}

}  // namespace dispatch

}  // namespace
