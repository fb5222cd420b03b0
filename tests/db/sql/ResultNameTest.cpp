// Column names inside a SELECT: an alias is found as a select item, an input
// column by where it comes from, and the names made up for result columns
// (join suffixes, repeated items) never meet a user's alias. Each case gives
// its rows (in any order) or the engine's error code; a few also fix the
// visible names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/db/sql/RowsInAnyOrder.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

struct Case {
    const char* Sql;
    Rows Expected;
    // Non-zero: the statement fails with this code instead.
    int32_t Code = 0;
};

const Case kCases[] = {
    // an alias equal to an input column's name, and the column itself
    {"SELECT b, a AS b FROM t", {{"10", "1"}, {"10", "2"}, {"20", "3"}}},
    {"SELECT a AS b, b FROM t", {{"1", "10"}, {"2", "10"}, {"3", "20"}}},
    {"SELECT DISTINCT - a AS b FROM t GROUP BY a", {{"-1"}, {"-2"}, {"-3"}}},
    {"SELECT DISTINCT a AS b FROM t", {{"1"}, {"2"}, {"3"}}},
    {"SELECT DISTINCT b AS a FROM t", {{"10"}, {"20"}}},
    {"SELECT a AS b, a * 2 AS a FROM t", {{"1", "2"}, {"2", "4"}, {"3", "6"}}},
    {"SELECT a * 2 AS a FROM t GROUP BY a", {{"2"}, {"4"}, {"6"}}},
    {"SELECT a * 2 AS a FROM t GROUP BY t.a", {{"2"}, {"4"}, {"6"}}},
    {"SELECT b * 2 AS a FROM t GROUP BY b", {{"20"}, {"40"}}},
    {"SELECT DISTINCT 5 AS a FROM t, u GROUP BY t.b", {{"5"}}},
    {"SELECT - 10 AS a FROM t, u AS c0, t AS c1 GROUP BY c1.a", {{"-10"}, {"-10"}, {"-10"}}},
    {"SELECT DISTINCT a b, b FROM t", {{"1", "10"}, {"2", "10"}, {"3", "20"}}},
    {"SELECT a AS b FROM t ORDER BY b", {{"1"}, {"2"}, {"3"}}},
    {"SELECT b AS a, a AS b FROM t WHERE a > 1", {{"10", "2"}, {"20", "3"}}},
    // two select items that end with one name
    {"SELECT 7 AS x, - a AS x FROM t", {{"7", "-1"}, {"7", "-2"}, {"7", "-3"}}},
    {"SELECT a AS x, b AS x FROM t", {{"1", "10"}, {"2", "10"}, {"3", "20"}}},
    {"SELECT u.b, u.b FROM t JOIN u ON t.b = u.b", {{"10", "10"}, {"10", "10"}}},
    {"SELECT a, a, a_1 FROM (SELECT a, a AS a_1 FROM t) x", {{"1", "1", "1"}, {"2", "2", "2"}, {"3", "3", "3"}}},
    // GROUP BY a column whose name an earlier FROM item also has
    {"SELECT - u.b FROM t, u GROUP BY u.b", {{"-10"}, {"-30"}}},
    {"SELECT - u.b FROM u, t GROUP BY u.b", {{"-10"}, {"-30"}}},
    {"SELECT u.b, COUNT(*) AS n FROM t, u GROUP BY u.b", {{"10", "3"}, {"30", "3"}}},
    // PROBE
    {"SELECT t.a, a FROM t", {{"1", "1"}, {"2", "2"}, {"3", "3"}}},
    {"SELECT a, t.a FROM t", {{"1", "1"}, {"2", "2"}, {"3", "3"}}},
    {"SELECT t.b, b FROM t, u WHERE t.b = 20", {{"20", "20"}, {"20", "20"}}},
    {"SELECT a * 2 AS x, 5 FROM t GROUP BY x", {{"2", "5"}, {"4", "5"}, {"6", "5"}}},
    {"SELECT a * 2 AS x, a * 3 FROM t GROUP BY x", {}, 20269},
    {"SELECT a * 2 AS x, b + 1 FROM t GROUP BY x, b", {{"2", "11"}, {"4", "11"}, {"6", "21"}}},
    {"SELECT b + 1, a * 2 AS x FROM t GROUP BY x, b", {{"11", "2"}, {"11", "4"}, {"21", "6"}}},
    {"SELECT DISTINCT t.a, a, a FROM t", {{"1", "1", "1"}, {"2", "2", "2"}, {"3", "3", "3"}}},
    {"SELECT t.a, a FROM t ORDER BY a", {{"1", "1"}, {"2", "2"}, {"3", "3"}}},
    {"SELECT a * 2 AS x, COUNT(*) FROM t GROUP BY x", {{"2", "1"}, {"4", "1"}, {"6", "1"}}},
    {"SELECT b + 1 AS x, - 1 AS y FROM t GROUP BY x", {{"11", "-1"}, {"21", "-1"}}},
    // more computed columns than an operator has room for at first, over
    // one input and over a join: each keeps its own name and value
    {"SELECT a + 1 AS c1, a + 2 AS c2, a + 3 AS c3, a + 4 AS c4, a + 5 AS c5, a + 6 AS c6, b FROM t",
     {{"2", "3", "4", "5", "6", "7", "10"}, {"3", "4", "5", "6", "7", "8", "10"}, {"4", "5", "6", "7", "8", "9", "20"}}},
    {"SELECT t.a + u.d AS s, t.b * 2 AS p, u.b - 1 AS q, t.a, u.d + 0 AS r, 1 AS o, - t.a FROM t JOIN u ON t.b = u.b",
     {{"101", "20", "9", "1", "100", "1", "-1"}, {"102", "20", "9", "2", "100", "1", "-2"}}},
    // a grouped expression over a column the group does not hold
    {"SELECT - t.b FROM t, u GROUP BY u.b", {}, 20269},
};

class ResultNaming : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        MakeTable("t", {{"a", platform::ftInteger, 0}, {"b", platform::ftInteger, 0}},
                  {{"1", "10"}, {"2", "10"}, {"3", "20"}});
        MakeTable("u", {{"b", platform::ftInteger, 0}, {"d", platform::ftInteger, 0}}, {{"10", "100"}, {"30", "300"}});
    }
};

TEST_P(ResultNaming, EveryCaseGivesItsRowsOrItsError) {
    for (const Case& c : kCases) {
        if (c.Code != 0) {
            EXPECT_EQ(Fails(c.Sql).Code, c.Code) << c.Sql;
            continue;
        }
        ExpectRowsInAnyOrder(c.Sql, c.Expected, [this](const std::string& sql) { return Query(sql); });
    }
}

TEST_P(ResultNaming, VisibleNamesStay) {
    struct Named {
        const char* Sql;
        std::vector<std::string> Names;
    };
    const Named named[] = {
        {"SELECT b, a AS b FROM t", {"b", "b_1"}},
        {"SELECT 7 AS x, - a AS x FROM t", {"x", "x_1"}},
        {"SELECT a, a FROM t", {"a", "a_1"}},
        {"SELECT a AS b, a * 2 AS a FROM t", {"b", "a"}},
        {"SELECT t.b, u.b FROM t, u", {"b", "b_1"}},
        {"SELECT * FROM t, u", {"a", "b", "b_1", "d"}},
        // names alike but for case meet; a double-byte character's second
        // byte is no letter to case (katakana TI and ZI differ in it alone)
        {"SELECT a AS Xy, b AS xY FROM t", {"Xy", "xY_1"}},
        {"SELECT a AS \"\x83\x61\", b AS \"\x83\x41\" FROM t", {"\x83\x61", "\x83\x41"}},
        {"SELECT a AS \"\x83\x61" "b\", b AS \"\x83\x61" "B\" FROM t", {"\x83\x61" "b", "\x83\x61" "B_1"}},
        {"SELECT a + 0 AS \"\x83\x61\", b + 0 AS \"\x83\x41\" FROM t", {"\x83\x61", "\x83\x41"}},
        {"SELECT * FROM (SELECT a AS \"\x83\x61\", b AS \"\x83\x41\" FROM t) x", {"\x83\x61", "\x83\x41"}},
        {"SELECT a + 0 AS Xy, b + 0 AS xY FROM t", {"Xy", "xY_1"}},
        {"SELECT a + 1 AS c1, a + 2 AS c2, a + 3 AS c3, a + 4 AS c4, a + 5 AS c5, a + 6 AS c6, b FROM t",
         {"c1", "c2", "c3", "c4", "c5", "c6", "b"}},
        {"SELECT t.a + u.d AS b, t.b * 2 AS p, u.b - 1 AS d, t.a, u.d + 0 AS r, 1 AS a FROM t JOIN u ON t.b = u.b",
         {"b", "p", "d", "a", "r", "a_1"}},
        // a derived table's shown names, repeated or traded, seen from the
        // query above it
        {"SELECT * FROM (SELECT a AS x, b AS x FROM t) d", {"x", "b"}},
        {"SELECT * FROM (SELECT a AS x, b AS X, a + 1 AS x FROM t) d", {"x", "b", "x_1"}},
        {"SELECT * FROM (SELECT a AS b, b AS a FROM t) d", {"b", "a"}},
        {"SELECT * FROM (SELECT a AS b, b, a FROM t) d", {"b", "b_1", "a_1"}},
    };
    for (const Named& n : named) {
        try {
            Query(n.Sql);
        } catch (const std::exception& e) {
            ADD_FAILURE() << n.Sql << ": " << e.what();
            continue;
        }
        EXPECT_EQ(ResultNames(), n.Names) << n.Sql;
    }
}

TEST_P(ResultNaming, JoinedColumnNamesStayWithinTheStoredLength) {
    // The join names a repeated column NAME_1, NAME_12, NAME_123, ...: with a
    // long name the candidates soon pass what a stored name may hold.
    const std::string name(250, 'N');
    MakeTable("w", {{name.c_str(), platform::ftInteger, 0}}, {{"1"}, {"2"}});
    std::string sql = "SELECT * FROM w AS x1";
    for (int i = 2; i <= 8; ++i) sql += ", w AS x" + std::to_string(i);
    sql += " WHERE x1." + name + " = x8." + name + " AND x2." + name + " = 1";
    Rows rows;
    try {
        rows = Query(sql);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(rows.size(), 64u);
    std::vector<std::string> names = ResultNames();
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], name);
    EXPECT_EQ(names[1], name + "_1");
    for (const std::string& n : names) EXPECT_LE(n.size(), 255u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, ResultNaming, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
