// The SQL processor: taking commands one after another, choosing the
// statement by its first keyword (and the object keyword after CREATE, DROP
// and ALTER), statements the engine does not run yet, tokens left over after
// a query, and a processor that stays usable after a failed run.
#include <gtest/gtest.h>

#include <string>

#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/SQLQueryFixture.h"

using namespace sqltest;

namespace {

class SQLProcessorTest : public ::testing::Test {
protected:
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

// Statements that stand in the dispatch but cannot run yet name their
// keyword as written, at its place; the object statements are checked for
// their object keyword first.
TEST_F(SQLProcessorTest, StatementsNotAvailableNameTheirKeyword) {
    const char* texts[] = {
        "INSERT INTO t VALUES (1)", "update t SET a = 1", "Delete FROM t",
    };
    for (const char* text : texts) {
        const std::string sql = std::string("\n   ") + text;
        const std::string keyword(text, std::string(text).find(' ') == std::string::npos
                                            ? std::string(text).size()
                                            : std::string(text).find(' '));
        const Failure f = Run(sql);
        EXPECT_EQ(f.Code, 30153) << text;
        EXPECT_EQ(f.Message, "SQL token expected, but '" + keyword + "' found at line 2, column 4") << text;
    }
}

// A query parses whole, in any letter case, and is refused only when it is
// run: its operators are not available yet.
TEST_F(SQLProcessorTest, QueriesParseAndAreRefusedWhenRun) {
    const char* texts[] = {
        "select * from t",
        "SeLeCt a, b AS c FROM t WHERE a > 1 ORDER BY c",
        "(SELECT a FROM t)",
        "((select a from t)) ORDER BY a",
    };
    for (const char* text : texts) {
        const Failure f = Run(text);
        EXPECT_EQ(f.Code, 30153) << text;
        const size_t column = std::string(text).find_first_not_of('(') + 1;
        EXPECT_EQ(f.Message, "SQL token expected, but '" + std::string(text).substr(column - 1, 6) +
                                 "' found at line 1, column " + std::to_string(column))
            << text;
    }
}

// Commands run strictly one after another: an error in the second command
// is reported only after the first ran, and a parse error in a later
// command is not seen while an earlier one fails.
TEST_F(SQLProcessorTest, CommandsRunOneAfterAnother) {
    Failure f = Run("SELECT a FROM t; GRANT x");
    EXPECT_EQ(f.Code, 30153);
    EXPECT_EQ(f.Message, "SQL token expected, but 'SELECT' found at line 1, column 1");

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
    EXPECT_EQ(f.Code, 30153);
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

}  // namespace
