// Joins of many tables whose FROM order is not the order of their
// equalities, as query generators write them: chains and stars of
// equalities over up to 20 tables listed shuffled, a few tables with no
// equality at all. Where the join order cannot show in the result (an
// ORDER BY over every column, aggregates, EXISTS and IN), the items with an
// equality to the tree built so far are joined first and cross products
// come last; elsewhere the FROM order stays. The rows are SQLite's; the
// operator trees show which order was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"
#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

constexpr int kTables = 20;
// Tables with no equality to any other; two rows each keep their cross
// products small.
constexpr int kLoneTables = 2;

std::string T(int k) { return "t" + std::to_string(k); }
std::string A(int k) { return "a" + std::to_string(k); }
std::string B(int k) { return "b" + std::to_string(k); }
std::string X(int k) { return "x" + std::to_string(k); }

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

// The shape of a query's equalities over tables 1..n.
enum Shape { kChain, kStar, kChainAndStar };

std::vector<std::string> Equalities(Shape shape, int n) {
    std::vector<std::string> out;
    for (int k = 2; k <= n; ++k) {
        // The chain: each table's b is the a of the table before it. The
        // star: every table's a is t1's b. Both: a star of chains.
        const bool star = shape == kStar || (shape == kChainAndStar && k % 3 == 0);
        out.push_back(star ? B(1) + " = " + A(k) : A(k - 1) + " = " + B(k));
    }
    return out;
}

// Joins run by us and by SQLite over the same random rows: a is unique in
// its table as in the generated logic tests, b repeats, misses and is NULL.
class JoinOrderDifferential : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    void FillTables(std::mt19937& random) {
        DropTables();
        for (int k = 1; k <= kTables + kLoneTables; ++k) {
            const bool lone = k > kTables;
            const std::string name = lone ? "u" + std::to_string(k - kTables) : T(k);
            const std::string a = lone ? "c" + std::to_string(k - kTables) : A(k);
            const std::string b = lone ? "d" + std::to_string(k - kTables) : B(k);
            const std::string x = lone ? "y" + std::to_string(k - kTables) : X(k);
            const int count = lone ? 2 : static_cast<int>(random() % 9);
            Rows rows;
            for (int id = 1; id <= count; ++id) {
                const int value = static_cast<int>(random() % 10);
                const std::string other = value == 9 ? "" : std::to_string(value);
                rows.push_back({std::to_string(id), other, name + " row " + std::to_string(id)});
            }
            const std::vector<Column> columns = {
                {a.c_str(), platform::ftInteger, 0}, {b.c_str(), platform::ftInteger, 0}, {x.c_str(), platform::ftString, 20}};
            MakeBothTables(name, columns, rows);
        }
        Rows ids;
        for (int id = 0; id <= 9; ++id) ids.push_back({std::to_string(id)});
        const std::vector<Column> idColumn = {{"id", platform::ftInteger, 0}};
        MakeBothTables("o", idColumn, ids);
    }

    void Expect(const std::string& sql, bool ordered, unsigned seed) {
        lite.ExpectSameRows([&] { return Query(sql); }, sql, ordered, "seed " + std::to_string(seed) + ": " + sql);
    }
};

TEST_P(JoinOrderDifferential, ShuffledJoinsGiveSQLitesRows) {
    const unsigned base = FirstJoinSeed();
    const int rounds = storagetest::SoakRounds(2, 100);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const unsigned seed = base + static_cast<unsigned>(round);
        std::mt19937 random(seed);
        FillTables(random);
        for (const Shape shape : {kChain, kStar, kChainAndStar})
            for (const int n : {8, 13, 20}) {
                std::vector<std::string> from;
                for (int k = 1; k <= n; ++k) from.push_back(T(k));
                std::shuffle(from.begin(), from.end(), random);
                const std::string where = Join(Equalities(shape, n), " AND ");
                const std::string shuffled = Join(from, ", ");
                // The lone tables go in at random places.
                std::vector<std::string> withLone = from;
                for (int k = 1; k <= kLoneTables; ++k)
                    withLone.insert(withLone.begin() + static_cast<long>(random() % (withLone.size() + 1)),
                                    "u" + std::to_string(k));
                const std::string lone = Join(withLone, ", ");
                std::vector<std::string> columns, numbers;
                for (int k = n; k >= 1; k -= 3) columns.push_back(X(k));
                for (size_t i = 1; i <= columns.size(); ++i) numbers.push_back(std::to_string(i));
                const std::string list = Join(columns, ", ");

                Expect("SELECT " + list + " FROM " + shuffled + " WHERE " + where + " ORDER BY " +
                           Join(numbers, ", "),
                       true, seed);
                Expect("SELECT " + list + ", y1 FROM " + lone + " WHERE " + where + " ORDER BY " + list + ", y1",
                       true, seed);
                Expect("SELECT COUNT(*), SUM(" + A(n) + "), MAX(" + B(1) + "), MIN(" + A(1) + ") FROM " + lone +
                           " WHERE " + where,
                       false, seed);
                Expect("SELECT " + X(1) + ", COUNT(*) FROM " + shuffled + " WHERE " + where + " GROUP BY " + X(1),
                       false, seed);
                Expect("SELECT id FROM o WHERE EXISTS (SELECT * FROM " + lone + " WHERE " + where + " AND " + B(1) +
                           " = o.id) ORDER BY id",
                       true, seed);
                Expect("SELECT id FROM o WHERE id IN (SELECT " + B(n) + " FROM " + shuffled + " WHERE " + where +
                           ") ORDER BY id",
                       true, seed);
                // Where the order can show, the FROM order stays: written
                // in the order of the equalities, there is no cross product.
                std::vector<std::string> inOrder;
                for (int k = 1; k <= n; ++k) inOrder.push_back(T(k));
                Expect("SELECT * FROM " + Join(inOrder, ", ") + " WHERE " + where, false, seed);
                Expect("SELECT " + list + " FROM " + Join(inOrder, ", ") + " WHERE " + where + " AND " + X(1) +
                           " <> 'none' ORDER BY " + X(n),
                       false, seed);
            }
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, JoinOrderDifferential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// ---- the order taken ----

class JoinOrderPlan : public SelectFixture {
protected:
    void SetUp() override {
        StartUp(false);
        context.DatabaseName = "DB";
        for (int k = 1; k <= 12; ++k)
            MakeTable(T(k), {{A(k).c_str(), platform::ftInteger, 0}, {B(k).c_str(), platform::ftInteger, 0},
                             {X(k).c_str(), platform::ftString, 20}, {("f" + std::to_string(k)).c_str(),
                                                                     platform::ftFloat, 0}},
                      {});
        MakeTable("u1", {{"c1", platform::ftInteger, 0}}, {});
        MakeTable("u2", {{"c2", platform::ftInteger, 0}}, {});
        MakeTable("s1", {{"k", platform::ftInteger, 0}, {"v1", platform::ftInteger, 0}}, {});
        MakeTable("s2", {{"k", platform::ftInteger, 0}, {"v2", platform::ftInteger, 0}}, {});
    }

    // The cross products in the tree; crossLast is cleared when a keyed
    // join lies above one (the product was made too early).
    static int Walk(const TQVNAO* ao, bool& crossLast) {
        if (!ao) return 0;
        const int below = Walk(ao->FLeftAO.get(), crossLast) + Walk(ao->FRightAO.get(), crossLast);
        const auto* join = dynamic_cast<const TQVNAOJoin*>(ao);
        if (!join) return below;
        if (join->FJoinType == ajtCross) return below + 1;
        if (below > 0) crossLast = false;
        return below;
    }

    int Crosses(sqltest::ParsedQuery& parsed, bool& crossLast) {
        std::unique_ptr<TQVNAO> tree = parsed.Query->BuildAOTree(&context, false, nullptr, nullptr, false);
        crossLast = true;
        return Walk(tree.get(), crossLast);
    }
};

// The chain over tables 1..12 listed odd ones first: in that order the
// first six tables are five cross products.
const char kOddFirst[] = "t1, t3, t5, t7, t9, t11, t2, t4, t6, t8, t10, t12";
const char kChainWhere[] =
    "a1 = b2 AND a2 = b3 AND a3 = b4 AND a4 = b5 AND a5 = b6 AND a6 = b7 AND a7 = b8 AND a8 = b9 AND a9 = b10 AND "
    "a10 = b11 AND a11 = b12";

TEST_F(JoinOrderPlan, CrossProductsComeLastOnlyWhereTheOrderCannotShow) {
    struct Case {
        std::string Select;  // before FROM
        std::string From;
        std::string Where;
        std::string After;  // after WHERE
        int Crosses;
        // The FROM order stays, with its cross products where they fall.
        bool FromOrder = false;
    };
    const std::string chain = kOddFirst;
    const std::string where = kChainWhere;
    const Case cases[] = {
        // the order cannot show
        {"SELECT x1, x12", chain, where, "ORDER BY x12, x1", 0},
        {"SELECT x1, x12 AS tail", chain, where, "ORDER BY tail DESC, 1", 0},
        {"SELECT TOP 3 x1, x12", chain, where, "ORDER BY 1, 2", 0},
        {"SELECT COUNT(*), SUM(a3), AVG(b4), MIN(f5), MAX(a6)", chain, where, "", 0},
        {"SELECT x1, COUNT(b2)", chain, where, "GROUP BY x1", 0},
        {"SELECT DISTINCT x1, x12", chain, where, "ORDER BY x1, x12", 0},
        // tables without an equality are cross products after the rest
        {"SELECT COUNT(*)", "u1, " + chain + ", u2", where, "", 2},
        {"SELECT x1, c1, c2", "t1, u1, t3, u2, t2, t5, t4, t7, t6, t9, t8, t11, t10, t12", where,
         "ORDER BY x1, c1, c2", 2},
        // the order can show: the FROM order stays
        {"SELECT x1, x12", chain, where, "", 5, true},
        {"SELECT x1, x12", chain, where, "ORDER BY x1", 5, true},
        {"SELECT x1, a12", chain, where, "ORDER BY x1, x12", 5, true},
        {"SELECT *", chain, where, "ORDER BY 1", 5, true},
        {"SELECT t1.*, x12", chain, where, "ORDER BY x1, a1, b1, f1, x12", 5, true},
        {"SELECT TOP 3 COUNT(*)", chain, where, "", 5, true},
        {"SELECT TOP 3 x1, x12", chain, where, "ORDER BY 1", 5, true},
        // aggregates whose value depends on the order of the rows
        {"SELECT SUM(f1)", chain, where, "", 5, true},
        {"SELECT AVG(f1)", chain, where, "", 5, true},
        {"SELECT MIN(x2)", chain, where, "", 5, true},
        {"SELECT SUM(a1 + a2)", chain, where, "", 5, true},
        // a name two items share could mean either
        {"SELECT COUNT(*)", "t1, t3, t2, t2 AS again", "t1.a1 = t2.b2 AND t2.a2 = t3.b3 AND again.a2 = t1.b1", "",
         1, true},
    };
    for (const Case& c : cases) {
        const std::string sql = c.Select + " FROM " + c.From + " WHERE " + c.Where + " " + c.After;
        sqltest::ParsedQuery parsed = sqltest::Parse(context, sql);
        bool crossLast = false;
        EXPECT_EQ(Crosses(parsed, crossLast), c.Crosses) << sql;
        if (!c.FromOrder) {
            EXPECT_TRUE(crossLast) << sql;
        }
    }
}

TEST_F(JoinOrderPlan, TheQueriesOfSetPredicatesMayBeJoinedInAnyOrder) {
    // Only which rows these queries give counts; a value subquery keeps the
    // first of its rows, and its order stays.
    struct Case {
        std::string Condition;
        bool RowsAsSet;
    };
    const std::string query = std::string("SELECT a1 FROM ") + kOddFirst + " WHERE " + kChainWhere;
    const Case cases[] = {
        {"EXISTS (" + query + ")", true},
        {"NOT EXISTS (" + query + ")", true},
        {"c1 IN (" + query + ")", true},
        {"c1 NOT IN (" + query + ")", true},
        {"c1 = ANY (" + query + ")", true},
        {"c1 > ALL (" + query + ")", true},
        {"c1 = (" + query + ")", false},
    };
    for (const Case& c : cases) {
        sqltest::ParsedQuery parsed = sqltest::Parse(context, "SELECT c1 FROM u1 WHERE " + c.Condition);
        TQVNExprNode* node = parsed.Select().SearchCondition->Root();
        while (node && !dynamic_cast<TQVNExprNodeSubquery*>(node)) node = node->Children.back().get();
        ASSERT_NE(node, nullptr) << c.Condition;
        EXPECT_EQ(static_cast<TQVNExprNodeSubquery*>(node)->FRowsAsSet, c.RowsAsSet) << c.Condition;
    }
    // Such a query's own tree has no cross product; the same query alone
    // keeps its FROM order.
    bool crossLast = false;
    sqltest::ParsedQuery asSet = sqltest::Parse(context, query);
    asSet.Query->FRootNode->SetRowOrderFree();
    EXPECT_EQ(Crosses(asSet, crossLast), 0);
    sqltest::ParsedQuery alone = sqltest::Parse(context, query);
    EXPECT_EQ(Crosses(alone, crossLast), 5);
}

TEST_F(JoinOrderPlan, AnAmbiguousColumnRaisesAtWhicheverJoinItMeetsBothItsTables) {
    // The join that first holds both columns named k asks the condition
    // and raises, however long the tree below it has grown.
    struct Case {
        std::string Sql;
        int32_t Code;
        std::string Message;
    };
    const std::string both = "(s1 JOIN s2 ON s1.v1 = s2.v2)";
    const Case cases[] = {
        {"SELECT COUNT(*) FROM s1, s2, t1 WHERE k = a1", 10404, "Ambiguous field reference to 'k'"},
        {"SELECT COUNT(*) FROM t1, t2, " + both + " WHERE a1 = b2 AND k = a2", 10404,
         "Ambiguous field reference to 'k'"},
        {"SELECT COUNT(*) FROM t1, t2, t3, " + both + " WHERE a1 = b2 AND a2 = b3 AND a3 = k", 10405,
         "Ambiguous field reference to 'k'"},
        {"SELECT COUNT(*) FROM " + std::string(kOddFirst) + ", " + both + " WHERE " + kChainWhere + " AND a12 = k",
         10405, "Ambiguous field reference to 'k'"},
        {"SELECT a1 FROM " + std::string(kOddFirst) + ", " + both + " WHERE " + kChainWhere +
             " AND k = a5 ORDER BY 1",
         10404, "Ambiguous field reference to 'k'"},
    };
    for (const Case& c : cases) {
        const sqltest::Failure f = Fails(c.Sql);
        EXPECT_EQ(f.Code, c.Code) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
    }
}

}  // namespace
