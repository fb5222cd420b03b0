// Subqueries inside expressions, end to end through the processor on a
// database file and in memory: scalar values, IN, EXISTS, ANY/ALL with NULLs
// on either side and over no rows, correlated and not, the shape errors,
// a failed run that fails again, and deep nesting.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/sql/QVNExpression.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class Subquery : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        MakeTable("T",
                  {{"ID", platform::ftInteger, 0}, {"NAME", platform::ftString, 20}, {"QTY", platform::ftInteger, 0}},
                  {{"1", "apple", "5"}, {"2", "pear", "3"}, {"3", "plum", "5"}, {"4", "fig", ""}, {"5", "kiwi", "8"}});
        // V holds a NULL; S holds upper-case text.
        MakeTable("U", {{"K", platform::ftInteger, 0}, {"V", platform::ftInteger, 0}, {"S", platform::ftString, 20}},
                  {{"1", "10", "APPLE"}, {"2", "", "pear"}, {"3", "3", "PLUM"}, {"3", "5", "x"}});
        MakeTable("E", {{"K", platform::ftInteger, 0}}, {});
    }

    // The IDs a query over T selects, in ID order.
    std::string Ids(const std::string& where) {
        std::string ids;
        for (const Row& row : Query("SELECT ID FROM T WHERE " + where + " ORDER BY ID")) {
            if (!ids.empty()) ids += ",";
            ids += row.at(0);
        }
        return ids;
    }
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, Subquery, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Memory" : "Disk"; });

TEST_P(Subquery, PredicatesOverSubqueries) {
    struct Case {
        const char* Where;
        const char* Ids;
    };
    const Case cases[] = {
        // Scalar operand of a comparison.
        {"ID = (SELECT TOP 1 K FROM U ORDER BY K DESC)", "3"},
        {"QTY > (SELECT V FROM U WHERE K = 1) - 6", "1,3,5"},
        {"(SELECT K FROM U WHERE V = 3) + 1 = ID", "4"},
        // IN: NULL rows never match, a NULL tested value selects nothing.
        {"QTY IN (SELECT V FROM U)", "1,2,3"},
        {"QTY NOT IN (SELECT V FROM U)", "5"},
        {"QTY IN (SELECT V FROM U WHERE V IS NULL)", ""},
        {"QTY NOT IN (SELECT K FROM E)", "1,2,3,5"},
        {"ID IN ((SELECT K FROM U))", "1,2,3"},
        // Strings match with their case in a subquery.
        {"NAME IN (SELECT S FROM U)", "2"},
        {"UPPER(NAME) IN (SELECT S FROM U)", "1,3"},
        // EXISTS takes any number of columns.
        {"EXISTS (SELECT * FROM U)", "1,2,3,4,5"},
        {"EXISTS (SELECT * FROM E)", ""},
        {"NOT EXISTS (SELECT K FROM E)", "1,2,3,4,5"},
        // ANY / SOME / ALL; NULL rows count for neither; no rows: ANY
        // false, ALL true.
        {"QTY = ANY (SELECT V FROM U)", "1,2,3"},
        {"QTY <> ALL (SELECT V FROM U)", "5"},
        {"QTY > ANY (SELECT V FROM U)", "1,3,5"},
        {"QTY > SOME (SELECT V FROM U)", "1,3,5"},
        {"QTY < ALL (SELECT V FROM U)", ""},
        {"QTY < ALL (SELECT V FROM U WHERE K <> 3)", "1,2,3,5"},
        {"QTY >= ALL (SELECT V FROM U WHERE K = 3)", "1,3,5"},
        {"QTY > ANY (SELECT V FROM U WHERE K = 2)", ""},
        {"QTY > ANY (SELECT K FROM E)", ""},
        {"QTY > ALL (SELECT K FROM E)", "1,2,3,5"},
        {"ID > ALL (SELECT K FROM E)", "1,2,3,4,5"},
        // A subquery as a value elsewhere: NULL for no row, the first row
        // for several.
        {"ID = 1 + (SELECT K FROM U WHERE K = 3 ORDER BY V)", "4"},
        {"ID + (SELECT K FROM E) IS NULL", "1,2,3,4,5"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(c.Where), c.Ids) << c.Where;
}

TEST_P(Subquery, NullTestedValueIsUnknownNotFalse) {
    // QTY of fig is NULL: neither the predicate nor its negation selects it.
    for (const char* where : {"QTY IN (SELECT V FROM U)", "QTY NOT IN (SELECT V FROM U)",
                              "QTY > ANY (SELECT V FROM U)", "QTY < ALL (SELECT V FROM U WHERE K = 1)",
                              "QTY < ALL (SELECT K FROM E)"}) {
        EXPECT_EQ(Ids(std::string(where) + " AND ID = 4"), "") << where;
        EXPECT_EQ(Ids("NOT (" + std::string(where) + ") AND ID = 4"), "") << where;
        EXPECT_EQ(Ids("(" + std::string(where) + ") IS UNKNOWN AND ID = 4"), "4") << where;
    }
}

TEST_P(Subquery, ScalarSubqueriesInTheSelectList) {
    Rows rows = Query("SELECT ID, (SELECT TOP 1 V FROM U ORDER BY V DESC) AS M FROM T WHERE ID <= 2");
    EXPECT_EQ(rows, (Rows{{"1", "10"}, {"2", "10"}}));
    rows = Query("SELECT ID, (SELECT K FROM E) AS M FROM T WHERE ID = 1");
    EXPECT_EQ(rows, (Rows{{"1", "<null>"}}));
}

TEST_P(Subquery, CorrelatedSubqueriesSeeTheOuterRecord) {
    struct Case {
        const char* Where;
        const char* Ids;
    };
    const Case cases[] = {
        {"EXISTS (SELECT * FROM U WHERE U.K = T.ID)", "1,2,3"},
        {"NOT EXISTS (SELECT * FROM U WHERE U.K = T.ID)", "4,5"},
        {"QTY IN (SELECT V FROM U WHERE U.K = T.ID)", "3"},
        {"QTY > ALL (SELECT V FROM U WHERE U.K = T.ID)", "2,5"},
        {"QTY <= ANY (SELECT V FROM U WHERE U.K = T.ID)", "1,3"},
        {"QTY = ANY (SELECT V FROM U WHERE U.K = T.ID)", "3"},
        // As a value elsewhere no row gives NULL, several the first.
        {"(SELECT TOP 1 V FROM U WHERE U.K = T.ID ORDER BY V DESC) + 0 = 5", "3"},
        {"(SELECT V FROM U WHERE U.K = T.ID ORDER BY V) + 0 = 3", "3"},
        {"(SELECT TOP 1 V FROM U WHERE U.K = T.ID ORDER BY V DESC) + 0 IS NULL", "2,4,5"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(c.Where), c.Ids) << c.Where;

    const Rows rows = Query("SELECT ID, (SELECT TOP 1 S FROM U WHERE U.K = T.ID ORDER BY S) AS N FROM T ORDER BY ID");
    EXPECT_EQ(rows, (Rows{{"1", "APPLE"}, {"2", "pear"}, {"3", "PLUM"}, {"4", "<null>"}, {"5", "<null>"}}));
}

// The select list sees the outer record as the conditions do; a name found
// in neither query is still refused, correlated or not.
TEST_P(Subquery, SelectListNamesOfTheOuterQuery) {
    EXPECT_EQ(Query("SELECT ID, (SELECT MAX(V) + T.ID FROM U) AS M FROM T WHERE ID <= 2 ORDER BY ID"),
              (Rows{{"1", "11"}, {"2", "12"}}));
    EXPECT_EQ(Query("SELECT ID, (SELECT TOP 1 T.NAME FROM U WHERE U.K = T.ID) AS M FROM T ORDER BY ID"),
              (Rows{{"1", "apple"}, {"2", "pear"}, {"3", "plum"}, {"4", "<null>"}, {"5", "<null>"}}));
    EXPECT_EQ(Ids("QTY IN (SELECT V - T.ID FROM U WHERE U.K < 3)"), "");
    EXPECT_EQ(Ids("QTY IN (SELECT V + T.ID - 3 FROM U)"), "3");

    struct Case {
        const char* Sql;
        int32_t Code;
        const char* Message;
    };
    const Case cases[] = {
        {"SELECT ID, (SELECT MAX(V) + T.NOPE FROM U) AS M FROM T", 30197, "Field 'T.NOPE' not found"},
        {"SELECT ID, (SELECT V + X.ID FROM U WHERE U.K = T.ID) AS M FROM T", 30197, "Field 'X.ID' not found"},
        {"SELECT ID, (SELECT TOP 1 X.ID FROM U) AS M FROM T", 30327,
         "Invalid table name in reference. Table name = U, table alias = , tname = X"},
        // In a condition the unknown name leaves the condition with no place
        // to run, in the select list as in the subquery's own condition.
        {"SELECT ID FROM T WHERE QTY IN (SELECT V + NOPE FROM U)", 30144, "Search condition is not applicable"},
        {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.K = T.NOPE)", 30144,
         "Search condition is not applicable"},
    };
    for (const Case& c : cases) {
        const sqltest::Failure f = Fails(c.Sql);
        EXPECT_EQ(f.Code, c.Code) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
    }
}

TEST_P(Subquery, ShapeErrors) {
    struct Case {
        const char* Where;
        int32_t Code;
        const char* Message;
    };
    const Case cases[] = {
        {"ID = (SELECT K FROM E)", 20249, "Subquery must have one row, but it contains 0 rows"},
        {"ID = (SELECT K FROM U)", 20247, "Subquery must have only one row"},
        {"ID IN (SELECT K, V FROM U)", 20246, "Subquery must have only one result field, but subquery's FieldCount=2"},
        {"ID > ANY (SELECT * FROM U)", 20246, "Subquery must have only one result field, but subquery's FieldCount=3"},
        {"ID = (SELECT V FROM U WHERE U.K = T.ID)", 20247, "Subquery must have only one row"},
    };
    for (const Case& c : cases) {
        const sqltest::Failure f = Fails(std::string("SELECT ID FROM T WHERE ") + c.Where);
        EXPECT_EQ(f.Code, c.Code) << c.Where;
        EXPECT_EQ(f.Message, c.Message) << c.Where;
    }
    // A failed run leaves no result table behind.
    processor.reset();
    EXPECT_TRUE(LeftoverResultTables().empty());
}

TEST_P(Subquery, FailedRunFailsAgainOnTheNextEvaluation) {
    // The scalar subquery is not correlated: its first run fails with 20247
    // and every later evaluation must fail the same way instead of reading
    // the half-checked result of that run.
    TQVNLexer lexer(AnsiToSQLText("SELECT K FROM U"), nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQVNExprNodeSubquery node(true, true, &context, &lexer);
    EXPECT_FALSE(node.IsCorrelated());
    for (int i = 0; i < 3; ++i) {
        try {
            node.GetDataValue();
            ADD_FAILURE() << "no error on evaluation " << i;
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, 20247);
        }
        EXPECT_EQ(node.RunCount(), i + 1);
    }
    processor.reset();
    EXPECT_TRUE(LeftoverResultTables().empty());
}

TEST_P(Subquery, NonCorrelatedResultRunsOnceAndInRemembersItsLastAnswer) {
    TQVNLexer lexer(AnsiToSQLText("SELECT V FROM U"), nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQVNExprNodeSubquery node(true, false, &context, &lexer);
    EXPECT_FALSE(node.IsCorrelated());
    TQVNVariant five;
    five.SetAsInteger(5);
    TQVNVariant four;
    four.SetAsInteger(4);
    TQVNVariant null;
    EXPECT_EQ(node.IsValueIn(five), tvTrue);
    EXPECT_EQ(node.IsValueIn(five), tvTrue);
    EXPECT_EQ(node.InLookupCount(), 1);
    EXPECT_EQ(node.IsValueIn(four), tvFalse);
    EXPECT_EQ(node.IsValueIn(four), tvFalse);
    EXPECT_EQ(node.IsValueIn(five), tvTrue);
    EXPECT_EQ(node.InLookupCount(), 3);
    EXPECT_EQ(node.IsValueIn(null), tvUnknown);
    EXPECT_EQ(node.QuantifiedCompare(doGT, qANY, four), tvTrue);
    EXPECT_EQ(node.QuantifiedCompare(doLT, qALL, four), tvFalse);
    EXPECT_TRUE(node.Exists());
    EXPECT_EQ(node.GetDataValue()->AsInteger(), 10);
    EXPECT_EQ(node.RunCount(), 1);
    EXPECT_EQ(node.GetDataType(), aftInteger);
}

TEST_P(Subquery, RowResultReadsEveryColumnOfTheFirstRow) {
    TQVNLexer lexer(AnsiToSQLText("SELECT K, V, S FROM U WHERE K = 1"), nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQVNExprNodeSubquery node(false, false, &context, &lexer);
    EXPECT_EQ(node.GetSubqueryFieldValue(0), nullptr);
    node.ResetSubqueryFieldValues();
    ASSERT_NE(node.GetSubqueryFieldValue(2), nullptr);
    EXPECT_EQ(node.GetSubqueryFieldValue(0)->AsInteger(), 1);
    EXPECT_EQ(node.GetSubqueryFieldValue(1)->AsInteger(), 10);
    EXPECT_EQ(node.GetSubqueryFieldValue(2)->AsAnsiString(), "APPLE");
    EXPECT_EQ(node.GetSubqueryFieldValue(3), nullptr);
}

TEST_P(Subquery, ParenthesesAroundAndBesideTheQuery) {
    EXPECT_EQ(Ids("ID = ((SELECT K FROM U WHERE V = 10) + 1)"), "2");
    EXPECT_EQ(Ids("ID = (((SELECT K FROM U WHERE V = 10)))"), "1");
    const sqltest::Failure f = Fails("SELECT ID FROM T WHERE ID = (SELECT K FROM U WHERE V = 10 , 1)");
    EXPECT_EQ(f.Code, 30492);
}

TEST_P(Subquery, DeepNestingStaysPolynomialAndHitsTheLimit) {
    // Each level is a subquery of the one around it, either standing alone
    // or referring to the level around it.
    auto alone = [](int depth) {
        std::string sql = "SELECT K FROM U";
        for (int i = 0; i < depth; ++i) sql = "SELECT K FROM U WHERE K IN (" + sql + ")";
        return "SELECT ID FROM T WHERE ID IN (" + sql + ") ORDER BY ID";
    };
    auto correlated = [](int depth) {
        auto name = [](int level) { return "A" + std::to_string(level); };
        auto parentKey = [&](int level) { return level == 1 ? std::string("T.ID") : name(level - 1) + ".K"; };
        std::string sql =
            "SELECT " + name(depth) + ".K FROM U " + name(depth) + " WHERE " + name(depth) + ".K <= " + parentKey(depth);
        for (int i = depth - 1; i >= 1; --i)
            sql = "SELECT " + name(i) + ".K FROM U " + name(i) + " WHERE " + name(i) + ".K <= " + parentKey(i) +
                  " AND " + name(i) + ".K IN (" + sql + ")";
        return "SELECT ID FROM T WHERE ID IN (" + sql + ") ORDER BY ID";
    };
    // Productions entered to parse the statement and build its operators.
    auto work = [&](const std::string& sql) {
        const int64_t before = TQVNExpression::ProductionCount();
        sqltest::ParsedQuery parsed = sqltest::Parse(context, sql);
        parsed.Query->BuildAOTree(&context, false, nullptr, nullptr, false);
        return TQVNExpression::ProductionCount() - before;
    };
    for (const auto& make : {std::function<std::string(int)>(alone), std::function<std::string(int)>(correlated)}) {
        const int64_t at4 = work(make(4));
        const int64_t at8 = work(make(8));
        const int64_t at16 = work(make(16));
        // Twice the depth costs at most about four times the work (a
        // quadratic bound); a factor per level would be 2^8 here.
        EXPECT_LE(at8, at4 * 5) << make(4);
        EXPECT_LE(at16, at8 * 5) << make(4);
    }
    for (int depth : {1, 3, 6}) {
        EXPECT_EQ(Query(alone(depth)), (Rows{{"1"}, {"2"}, {"3"}})) << depth;
        EXPECT_EQ(Query(correlated(depth)), (Rows{{"1"}, {"2"}, {"3"}})) << depth;
    }

    // Far too deep: the nesting limit, not the stack.
    const sqltest::Failure f = Fails(alone(200));
    EXPECT_EQ(f.Code, 30066);
}

}  // namespace

namespace {

TEST_P(Subquery, LexerPositionIsRestoredOnEveryPath) {
    // The node's questions parse the query again; whatever they meet, the
    // lexer goes back to where its caller had it.
    TQVNLexer lexer(AnsiToSQLText("SELECT K FROM U WHERE U.K = T.ID"), nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQVNExprNodeSubquery node(true, false, &context, &lexer);
    EXPECT_TRUE(node.IsCorrelated());
    const int32_t commandNo = lexer.CurrentCommandNo;

    ASSERT_TRUE(lexer.SetCurrentTokenNo(3));
    EXPECT_FALSE(node.CanBeAssigned(nullptr, nullptr, nullptr, false));
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 3);
    EXPECT_EQ(node.GetDataType(), aftInteger);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 3);
    EXPECT_EQ(lexer.CurrentCommandNo, commandNo);

    // Without its table the query fails to build and to run.
    for (auto& t : tables)
        if (t->TableName() == "U") t->DeleteTable();
    ASSERT_TRUE(lexer.SetCurrentTokenNo(5));
    EXPECT_THROW(node.CanBeAssigned(nullptr, nullptr, nullptr, false), EQVNException);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 5);
    EXPECT_THROW(node.GetDataValue(), EQVNException);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 5);
    EXPECT_EQ(lexer.CurrentCommandNo, commandNo);
}

TEST_P(Subquery, OuterRecordBufferIsRestoredOnEveryPath) {
    TQVNTable& outer = NewTable("T");
    outer.Open();
    TQVNCursor* cursor = outer.Handle();
    ASSERT_NE(cursor, nullptr);
    uint8_t* const own = cursor->FCurrentRecordBuffer;
    std::vector<uint8_t> evaluated(static_cast<size_t>(cursor->FRecordBufferSize));

    // One query answers, the other fails with 20247 halfway through.
    for (const char* sql : {"SELECT K FROM U WHERE K = 1", "SELECT K FROM U"}) {
        const bool fails = std::string(sql) == "SELECT K FROM U";
        TQVNLexer lexer(AnsiToSQLText(sql), nullptr, false);
        ASSERT_TRUE(lexer.GetNextCommand());
        TQVNExprNodeSubquery node(true, true, &context, &lexer);
        node.AssignCursor(cursor, nullptr, nullptr);
        node.AssignCursorBuffer(evaluated.data(), false);
        try {
            EXPECT_EQ(node.GetDataValue()->AsInteger(), 1) << sql;
            EXPECT_FALSE(fails) << sql;
        } catch (const EQVNException& e) {
            EXPECT_TRUE(fails) << sql;
            EXPECT_EQ(e.NativeError, 20247) << sql;
        }
        EXPECT_EQ(cursor->FCurrentRecordBuffer, own) << sql;
    }
    outer.Close();
}

}  // namespace

namespace {

TEST_P(Subquery, RowSubqueryEntryPointGivesEveryColumn) {
    // The form SET (a, b) = (SELECT ...) reads: any number of columns.
    TQVNLexer lexer(AnsiToSQLText("((SELECT S, V FROM U WHERE K = 3 ORDER BY V DESC)) END"), nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQVNExpression expr;
    expr.ParseForRowSubqueryExpression(&context, &lexer);
    TToken after;
    ASSERT_TRUE(lexer.GetCurrentToken(after));
    EXPECT_EQ(SQLTextToAnsi(after.Text), "END");
    expr.ResetSubqueryFieldValues();
    ASSERT_NE(expr.GetSubqueryFieldValue(1), nullptr);
    EXPECT_EQ(expr.GetSubqueryFieldValue(0)->AsAnsiString(), "x");
    EXPECT_EQ(expr.GetSubqueryFieldValue(1)->AsInteger(), 5);
    EXPECT_EQ(expr.GetSubqueryFieldValue(2), nullptr);
}

}  // namespace
