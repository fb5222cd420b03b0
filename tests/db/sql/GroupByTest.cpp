// Grouping and TOP windows run through the processor over real tables, on a
// database file and in memory: aggregates per group against SQLite, the
// engine's own naming and error rules, the COUNT(*) shortcut, ambiguous
// group names, nulls as one group, and TOP n, m over grouped and filtered
// inputs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class GroupBy : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // T: 8 rows in groups G 1, 2 and 3 (sizes 3, 2, 3) with a NULL in X.
    void MakeT() {
        MakeTable("T",
                  {{"ID", platform::ftInteger, 0},
                   {"G", platform::ftInteger, 0},
                   {"X", platform::ftInteger, 0},
                   {"S", platform::ftString, 10}},
                  {{"1", "2", "10", "b"},
                   {"2", "1", "5", "a"},
                   {"3", "3", "7", "c"},
                   {"4", "1", "", "d"},
                   {"5", "2", "20", "e"},
                   {"6", "3", "1", "f"},
                   {"7", "1", "6", "g"},
                   {"8", "3", "2", "h"}});
    }

    void ExpectNoLeftovers() {
        processor.reset();
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
    }
};

// ---- against SQLite ----

struct Pair {
    const char* Ours;
    const char* Theirs;  // nullptr: the same text
    bool Ordered;
};

const Pair kGroupQueries[] = {
    {"SELECT G, COUNT(*) FROM P GROUP BY G", nullptr, false},
    {"SELECT G, COUNT(K), SUM(K), MIN(K), MAX(K) FROM P GROUP BY G", nullptr, false},
    {"SELECT G, AVG(X) FROM P GROUP BY G", nullptr, false},
    {"SELECT G, SUM(X), MIN(S), MAX(S) FROM P GROUP BY G", nullptr, false},
    {"SELECT G, K, COUNT(*) FROM P GROUP BY G, K", nullptr, false},
    {"SELECT K, G, SUM(ID) FROM P GROUP BY G, K", nullptr, false},
    {"SELECT S, COUNT(*) FROM P GROUP BY S", nullptr, false},
    {"SELECT G, COUNT(*) FROM P WHERE ID > 10 GROUP BY G", nullptr, false},
    {"SELECT G, COUNT(*) FROM P WHERE K BETWEEN 2 AND 7 GROUP BY G", nullptr, false},
    {"SELECT G, SUM(K) FROM P GROUP BY G HAVING SUM(K) > 40", nullptr, false},
    {"SELECT G, COUNT(*) FROM P GROUP BY G HAVING MAX(X) < 16.5", nullptr, false},
    {"SELECT G, MIN(ID) FROM P WHERE S <> 'abc' GROUP BY G HAVING COUNT(*) >= 7", nullptr, false},
    {"SELECT G, SUM(K) * 2 + COUNT(*) AS V FROM P GROUP BY G", nullptr, false},
    {"SELECT G, COUNT(*) FROM P GROUP BY G ORDER BY G DESC", nullptr, true},
    {"SELECT G, SUM(K) AS SK FROM P GROUP BY G ORDER BY SK, G", nullptr, true},
    {"SELECT G AS GG, COUNT(*) FROM P GROUP BY GG", "SELECT G AS GG, COUNT(*) FROM P GROUP BY G", false},
    {"SELECT COUNT(*), SUM(K), MIN(X), MAX(S), AVG(ID) FROM P", nullptr, false},
    {"SELECT COUNT(*) FROM P WHERE G = 2", nullptr, false},
    {"SELECT SUM(K) FROM P WHERE G = 2", nullptr, false},
    {"SELECT DISTINCT COUNT(*) FROM P GROUP BY G", nullptr, false},
    {"SELECT TOP 2 G, COUNT(*) FROM P GROUP BY G", "SELECT G, COUNT(*) FROM P GROUP BY G ORDER BY G LIMIT 2", true},
    {"SELECT TOP 2, 2 G, SUM(K) FROM P GROUP BY G",
     "SELECT G, SUM(K) FROM P GROUP BY G ORDER BY G LIMIT 2 OFFSET 1", true},
    {"SELECT TOP 2, 2 G, SUM(K) FROM P WHERE ID > 5 GROUP BY G HAVING SUM(K) > 5",
     "SELECT G, SUM(K) FROM P WHERE ID > 5 GROUP BY G HAVING SUM(K) > 5 ORDER BY G LIMIT 2 OFFSET 1", true},
    {"SELECT TOP 3, 2 G, COUNT(*) AS C FROM P GROUP BY G ORDER BY C DESC, G",
     "SELECT G, COUNT(*) AS C FROM P GROUP BY G ORDER BY C DESC, G LIMIT 3 OFFSET 1", true},
};

class GroupByDifferential : public GroupBy {
protected:
    void SetUp() override {
        GroupBy::SetUp();
        MakeP(40, {{"BY_K", "K"}});
    }
    void TearDown() override {
        GroupBy::TearDown();
    }
};

TEST_P(GroupByDifferential, AggregatesPerGroupAsSQLite) {
    for (const Pair& q : kGroupQueries) {
        lite.ExpectSameRows([&] { return Query(q.Ours); }, q.Theirs ? q.Theirs : q.Ours, q.Ordered, q.Ours);
    }
    ExpectNoLeftovers();
}

// ---- groups and whole-input aggregates ----

TEST_P(GroupBy, OneRowPerGroupWithItsAggregates) {
    MakeT();
    EXPECT_EQ(Query("SELECT G, COUNT(*), COUNT(X), SUM(X), MIN(S), MAX(S) FROM T GROUP BY G ORDER BY G"),
              (Rows{{"1", "3", "2", "11", "a", "g"}, {"2", "2", "2", "30", "b", "e"}, {"3", "3", "3", "10", "c", "h"}}));
    ExpectNoLeftovers();
}

TEST_P(GroupBy, NullsFormOneGroupThatSortsFirst) {
    MakeTable("N", {{"G", platform::ftInteger, 0}, {"X", platform::ftInteger, 0}},
              {{"", "1"}, {"2", "2"}, {"", "3"}, {"2", "4"}, {"", "5"}, {"1", "6"}});
    EXPECT_EQ(Query("SELECT G, COUNT(*), SUM(X) FROM N GROUP BY G"),
              (Rows{{"<null>", "3", "9"}, {"1", "1", "6"}, {"2", "2", "6"}}));
    // A single null row is a group of its own too.
    EXPECT_EQ(Query("SELECT G, COUNT(*) FROM N WHERE X = 3 GROUP BY G"), (Rows{{"<null>", "1"}}));
    ExpectNoLeftovers();
}

TEST_P(GroupBy, NoRowsGiveNoGroupsButOneWholeInputRow) {
    MakeT();
    struct Case {
        const char* Sql;
        Rows Expected;
    } cases[] = {
        {"SELECT G, COUNT(*) FROM T WHERE ID > 100 GROUP BY G", {}},
        {"SELECT COUNT(*) FROM T WHERE ID > 100", {{"0"}}},
        {"SELECT COUNT(*), SUM(X), MAX(S) FROM T WHERE ID > 100", {{"0", "<null>", "<null>"}}},
        {"SELECT COUNT(*), COUNT(*) FROM T", {{"8", "8"}}},
        // One input row: it is the one group.
        {"SELECT G, SUM(X) FROM T WHERE ID = 3 GROUP BY G", {{"3", "7"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
    ExpectNoLeftovers();
}

TEST_P(GroupBy, PlainColumnsOfAGroupComeFromItsRows) {
    // Grouped on two columns where the second is constant per group: the
    // shown column is the group's own value, also for the last group.
    MakeT();
    EXPECT_EQ(Query("SELECT G, S, COUNT(*) FROM T WHERE ID IN (2, 3, 5) GROUP BY G, S"),
              (Rows{{"1", "a", "1"}, {"2", "e", "1"}, {"3", "c", "1"}}));
    ExpectNoLeftovers();
}

// ---- COUNT(*) without GROUP BY ----

TEST_P(GroupBy, CountAllCountsOnlyRowsThatPassWhere) {
    MakeT();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM T WHERE G = 1"), (Rows{{"3"}}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM T WHERE X > 5 AND S <> 'c'"), (Rows{{"3"}}));
    ExpectNoLeftovers();
}

TEST_P(GroupBy, HavingAggregatesSeeEveryRowUnderCountAll) {
    // SUM(X) over T is 51: a HAVING aggregate must accumulate although the
    // select list is COUNT(*) alone.
    MakeT();
    struct Case {
        const char* Sql;
        Rows Expected;
    } cases[] = {
        {"SELECT COUNT(*) FROM T HAVING SUM(X) > 10", {{"8"}}},
        {"SELECT COUNT(*) FROM T HAVING SUM(X) > 100", {}},
        {"SELECT COUNT(*) FROM T WHERE G = 2 HAVING MAX(X) = 20", {{"2"}}},
        {"SELECT COUNT(*) FROM T WHERE G = 2 HAVING MIN(X) = 20", {}},
        {"SELECT COUNT(*) FROM T HAVING COUNT(*) = 8", {{"8"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
    ExpectNoLeftovers();
}

// ---- names in GROUP BY and the select list ----

TEST_P(GroupBy, AliasOfAColumnGroupsAliasOfAnAggregateDoesNot) {
    MakeT();
    EXPECT_EQ(Query("SELECT G AS GRP, SUM(X) FROM T GROUP BY GRP ORDER BY GRP"),
              (Rows{{"1", "11"}, {"2", "30"}, {"3", "10"}}));
    // A computed column under its alias is grouped on its value.
    EXPECT_EQ(Query("SELECT G * 10 AS GT, COUNT(*) FROM T GROUP BY GT ORDER BY GT"),
              (Rows{{"10", "3"}, {"20", "2"}, {"30", "3"}}));
    const sqltest::Failure f = Fails("SELECT G, SUM(X) AS TOTAL FROM T GROUP BY TOTAL");
    EXPECT_EQ(f.Code, 20245);
    EXPECT_EQ(f.Message, "Invalid field for 'GROUP BY.' Table name = '', FieldName = 'TOTAL', i = 0, FieldExists = 0");
    EXPECT_EQ(Fails("SELECT G FROM T GROUP BY NOPE").Code, 20245);
    ExpectNoLeftovers();
}

TEST_P(GroupBy, ColumnsOutsideTheGroupAreRefused) {
    MakeT();
    const sqltest::Failure plain = Fails("SELECT G, S FROM T GROUP BY G");
    EXPECT_EQ(plain.Code, 10342);
    EXPECT_EQ(plain.Message,
              "Field is not included in GROUP BY list. Table name = '', Field name = 'S', FieldNo = 3, "
              "Found field name = 'S'");
    const sqltest::Failure expression = Fails("SELECT G, X + 1 AS XP FROM T GROUP BY G");
    EXPECT_EQ(expression.Code, 20269);
    EXPECT_EQ(expression.Message,
              "Expression (Name=\"XP\", DisplayName=\"XP\") cannot be used with GROUP BY. Possibly expression is "
              "not aggregate, but it uses fields not included into group fields");
    // An expression over group columns and aggregates is fine.
    EXPECT_EQ(Query("SELECT G + 1 AS G1, MAX(X) - MIN(X) AS R FROM T GROUP BY G ORDER BY G1"),
              (Rows{{"2", "1"}, {"3", "10"}, {"4", "6"}}));
    // A plain column next to a whole-input aggregate has no group.
    EXPECT_EQ(Fails("SELECT S, COUNT(*) FROM T").Code, 10342);
    ExpectNoLeftovers();
}

// A base table on which the name A matches two columns, A and then B, the
// way a name shared by two joined tables does.
class TableWithAmbiguousA : public TQVNAOTable {
public:
    using TQVNAOTable::TQVNAOTable;
    int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                        TQVNIntegerArray* fieldNumbers, bool unhideChildrenOnly, bool scanOnlyVisibleFields) override {
        if (fieldName != "A")
            return TQVNAOTable::FieldExists(fieldName, tableName, unhide, fieldNumbers, unhideChildrenOnly,
                                            scanOnlyVisibleFields);
        return TQVNAOTable::FieldExists("A", tableName, unhide, fieldNumbers, unhideChildrenOnly,
                                        scanOnlyVisibleFields) +
               TQVNAOTable::FieldExists("B", tableName, unhide, fieldNumbers, unhideChildrenOnly,
                                        scanOnlyVisibleFields);
    }
};

TEST_P(GroupBy, AmbiguousGroupNameSortsOnEveryMatchedColumn) {
    // Both matched columns are compared, so the four (A, B) pairs are the
    // groups. Sorted on B alone, the rows of a pair would not be adjacent
    // and pairs would come out more than once.
    MakeTable("D", {{"A", platform::ftInteger, 0}, {"B", platform::ftInteger, 0}},
              {{"1", "2"}, {"2", "1"}, {"1", "1"}, {"2", "2"}, {"1", "2"}, {"2", "1"}});
    auto table = std::make_unique<TQVNTable>(nullptr);
    if (inMemory)
        table->SetInMemory(true);
    else
        table->SetDatabaseName("DB");
    table->SetTableName("D");
    auto input = std::make_unique<TableWithAmbiguousA>("D", "", database, std::move(table));
    TQVNFields groupBy;
    TQVNSelectListItem column;
    column.FieldName = "A";
    groupBy.Append(column);
    TQVNSelectList selectList;
    selectList.push_back(std::make_unique<TQVNSelectListItem>(column));
    {
        TQVNAOGroupBy group(std::move(input), groupBy, selectList);
        EXPECT_EQ(group.GroupByFields, "A;B");
        EXPECT_EQ(group.FFields.ItemCount(), 2);
        group.SetResultFields(selectList, false);
        group.Execute(true, nullptr, nullptr);
        TQVNTable& result = *group.ResultTable();
        Rows rows;
        for (result.First(); !result.Eof(); result.Next())
            rows.push_back({result.Fields(0).AsString()});
        // The result shows A: one row per pair, in pair order.
        EXPECT_EQ(rows, (Rows{{"1"}, {"1"}, {"2"}, {"2"}}));
    }
    ExpectNoLeftovers();
}

TEST_P(GroupBy, JapaneseColumnNamesGroupAndOrder) {
    // CP932: 表 (0x95 0x5C) has an ASCII backslash as its trail byte, and a
    // name that upper-cases byte-wise would no longer match.
    const std::string name = "\x95\x5C\x83\x61";
    MakeTable("J", {{name.c_str(), platform::ftInteger, 0}, {"X", platform::ftInteger, 0}},
              {{"1", "5"}, {"2", "6"}, {"1", "7"}});
    EXPECT_EQ(Query("SELECT " + name + " AS K, SUM(X) FROM J GROUP BY " + name + " ORDER BY K"),
              (Rows{{"1", "12"}, {"2", "6"}}));
    ExpectNoLeftovers();
}

// ---- TOP windows ----

TEST_P(GroupBy, TopWindowTakesRowsFromTheFilteredOrderedResult) {
    MakeT();
    struct Case {
        const char* Sql;
        Rows Expected;
    } cases[] = {
        {"SELECT TOP 2 G, COUNT(*) FROM T GROUP BY G", {{"1", "3"}, {"2", "2"}}},
        {"SELECT TOP 1, 2 G, COUNT(*) FROM T GROUP BY G", {{"2", "2"}}},
        {"SELECT TOP 2, 2 G FROM T GROUP BY G", {{"2"}, {"3"}}},
        {"SELECT TOP 5, 3 G FROM T GROUP BY G", {{"3"}}},
        {"SELECT TOP 2, 4 G FROM T GROUP BY G", {}},
        {"SELECT TOP 0 G FROM T GROUP BY G", {}},
        // HAVING drops group 2 before the window counts.
        {"SELECT TOP 1, 2 G, SUM(X) FROM T GROUP BY G HAVING SUM(X) < 20", {{"3", "10"}}},
        // WHERE over the base table, then the window over what passed.
        {"SELECT TOP 2, 2 ID FROM T WHERE X > 5", {{"3"}, {"5"}}},
        {"SELECT TOP 2, 3 ID FROM T WHERE X > 1", {{"3"}, {"5"}}},
        // A computed input, then the window.
        {"SELECT TOP 2, 3 ID * 10 AS D FROM T WHERE G <> 2", {{"40"}, {"60"}}},
        {"SELECT TOP 2, 2 ID FROM T WHERE G = 3 ORDER BY ID DESC", {{"6"}, {"3"}}},
        {"SELECT TOP 2, 2 G, SUM(X) AS S FROM T GROUP BY G ORDER BY S DESC", {{"1", "11"}, {"3", "10"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
    ExpectNoLeftovers();
}

TEST_P(GroupBy, AGroupedResultIsReadOnlyEvenWhenLiveIsAsked) {
    MakeT();
    EXPECT_EQ(Query("SELECT G, COUNT(*) FROM T GROUP BY G", true).size(), 3u);
    EXPECT_TRUE(processor->ReadOnly());
    ExpectNoLeftovers();
}

TEST_P(GroupBy, AFailureMidGroupLeavesNoResultTables) {
    // SUM over strings fails on the first row of a group.
    MakeT();
    EXPECT_EQ(Fails("SELECT G, SUM(S) FROM T GROUP BY G").Code, 30132);
    // The same from a HAVING aggregate, over a computed input.
    EXPECT_EQ(Fails("SELECT G, COUNT(*) FROM (SELECT G, S FROM T WHERE ID > 0) Q GROUP BY G HAVING SUM(S) > 1").Code,
              30132);
    EXPECT_EQ(Fails("SELECT COUNT(*) FROM T HAVING SUM(S) > 1").Code, 30132);
    EXPECT_EQ(Query("SELECT G, COUNT(*) FROM T GROUP BY G").size(), 3u);
    ExpectNoLeftovers();
}

// ---- group boundaries ----

// Groups of sizes 1 to 5 in a mixed sequence, keys longer than a kept value
// slot that differ only by case or behind their 20th byte, and a NULL group;
// the rows are stored shuffled, so every input reads them out of storage
// order. Each group must keep its own key and every one of its rows, also
// where a group of one row follows or ends the input.
TEST_P(GroupBy, GroupsOfEverySizeKeepTheirOwnKeysAndRows) {
    const std::vector<std::string> stems = {"abcdefghijklmnopqrstuvwxyz0123456789-", "ABCDEFGHIJKLMNOPQRSTuvwxyz0123456789-",
                                            "abcdefghijklmnopqrstUVWXYZ0123456789-", "abcdefghijklmnopqrst"};
    const int sizes[] = {1, 2, 1, 3, 1, 1, 5, 2, 4, 1};
    struct Model {
        int Count = 0;
        long long Sum = 0;
        int Odd = 0;
    };
    std::map<std::string, Model> model;  // "" is the NULL group
    Rows rows, partners;
    int id = 0;
    for (size_t s = 0; s < stems.size(); ++s)
        for (size_t g = 0; g < std::size(sizes); ++g) {
            // The last stem's first group is the NULL key.
            const std::string key = s + 1 == stems.size() && g == 0 ? "" : stems[s] + std::to_string(g);
            for (int r = 0; r < sizes[g]; ++r) {
                ++id;
                const int n = id * 7 % 23;
                rows.push_back({std::to_string(id), key, std::to_string(n), std::to_string(id % 2)});
                partners.push_back({std::to_string(id), std::to_string(n * 3)});
                Model& m = model[key];
                ++m.Count;
                m.Sum += n;
                m.Odd += id % 2;
            }
        }
    std::mt19937 shuffle(11);
    std::shuffle(rows.begin(), rows.end(), shuffle);
    const std::vector<Column> columns = {{"ID", platform::ftInteger, 0},
                                         {"K", platform::ftString, 40},
                                         {"N", platform::ftInteger, 0},
                                         {"B", platform::ftInteger, 0}};
    MakeTable("W", columns, rows);
    MakeTable("WI", columns, rows, {{"BY_K", "K"}});
    MakeTable("V", {{"ID", platform::ftInteger, 0}, {"M", platform::ftInteger, 0}}, partners);

    const auto show = [](const std::string& key) { return key.empty() ? std::string("<null>") : key; };
    Rows counted, joined, filtered, split;
    for (const auto& [key, m] : model) {
        counted.push_back({show(key), std::to_string(m.Count), std::to_string(m.Sum)});
        joined.push_back({show(key), std::to_string(m.Count), std::to_string(m.Sum * 3)});
        if (m.Odd > 0) filtered.push_back({show(key), std::to_string(m.Odd)});
        for (int b = 0; b < 2; ++b) {
            const int inPart = b == 1 ? m.Odd : m.Count - m.Odd;
            if (inPart > 0) split.push_back({show(key), std::to_string(b), std::to_string(inPart)});
        }
    }
    const auto sorted = [](Rows r) {
        std::sort(r.begin(), r.end());
        return r;
    };
    struct Case {
        const char* Sql;
        const Rows& Expected;
    } cases[] = {
        {"SELECT K, COUNT(*), SUM(N) FROM W GROUP BY K", counted},
        {"SELECT K, COUNT(*), SUM(N) FROM WI GROUP BY K", counted},
        {"SELECT W.K, COUNT(*), SUM(V.M) FROM W INNER JOIN V ON W.ID = V.ID GROUP BY W.K", joined},
        {"SELECT K, COUNT(*) FROM WI WHERE B = 1 GROUP BY K", filtered},
        {"SELECT K, B, COUNT(*) FROM W GROUP BY K, B", split},
        {"SELECT K, COUNT(*), SUM(N) FROM (SELECT K, N FROM W WHERE ID > 0) Q GROUP BY K", counted},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(Query(c.Sql)), sorted(c.Expected)) << c.Sql;
    // Grouped again right away: the input of the last run is read afresh.
    EXPECT_EQ(sorted(Query(cases[1].Sql)), sorted(counted));
    ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, GroupBy, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, GroupByDifferential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
