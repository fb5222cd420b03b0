// Joins through the processor on small hand-made tables: the merge's edge
// cases (null keys, equal runs, inputs of very different sizes), the cross
// product's order, full outer joins on keys alone (the zipper) and without
// keys or with a further condition (the recording pass), keys of different
// kinds, aliases of parenthesised joins, the construction errors, and the
// result tables left behind. Also the join operator alone, for what a
// statement cannot reach.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNLexer.h"
#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class Join : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // Keys as text: "" is NULL.
    void Keys(const std::string& name, const std::vector<std::string>& keys, const std::vector<std::string>& values) {
        Rows rows;
        for (size_t i = 0; i < keys.size(); ++i)
            rows.push_back({std::to_string(i + 1), keys[i], i < values.size() ? values[i] : "0"});
        MakeTable(name, {{"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}, {"V", platform::ftInteger, 0}},
                  rows);
    }

    void ExpectRows(const std::string& sql, Rows expected, bool ordered = false) {
        Rows ours;
        try {
            ours = Query(sql);
        } catch (const EQVNException& e) {
            ADD_FAILURE() << sql << ": " << e.Message();
            return;
        }
        if (!ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(ours, expected) << sql << "\n ours: " << Show(ours);
    }
};

// The rows of A FULL JOIN B on equal keys, pair by pair: (A.ID, B.ID) with
// "<null>" for the missing side. A key holds one value per key column; a
// key with any "" (NULL) meets nothing.
using Key = std::vector<std::string>;
Rows FullJoinModel(const std::vector<Key>& left, const std::vector<Key>& right) {
    auto joins = [](const Key& a, const Key& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].empty() || b[i].empty() || a[i] != b[i]) return false;
        return true;
    };
    Rows rows;
    std::vector<bool> rightMet(right.size(), false);
    for (size_t l = 0; l < left.size(); ++l) {
        bool met = false;
        for (size_t r = 0; r < right.size(); ++r)
            if (joins(left[l], right[r])) {
                rows.push_back({std::to_string(l + 1), std::to_string(r + 1)});
                met = rightMet[r] = true;
            }
        if (!met) rows.push_back({std::to_string(l + 1), "<null>"});
    }
    for (size_t r = 0; r < right.size(); ++r)
        if (!rightMet[r]) rows.push_back({"<null>", std::to_string(r + 1)});
    return rows;
}

const std::string N = "<null>";

TEST_P(Join, MergeEdgeCases) {
    Keys("A", {"1", "", "2", "2", "4"}, {"5", "5", "1", "9", "3"});
    Keys("B", {"", "2", "2", "3", "1"}, {"6", "2", "8", "7", "4"});
    struct Case {
        const char* sql;
        Rows expected;
    } cases[] = {
        // a null key joins nothing; equal runs meet run against run
        {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K", {{"1", "5"}, {"3", "2"}, {"3", "3"}, {"4", "2"}, {"4", "3"}}},
        {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K",
         {{"1", "5"}, {"2", N}, {"3", "2"}, {"3", "3"}, {"4", "2"}, {"4", "3"}, {"5", N}}},
        {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.K = B.K",
         {{N, "1"}, {"3", "2"}, {"4", "2"}, {"3", "3"}, {"4", "3"}, {N, "4"}, {"1", "5"}}},
        // two null keys give two rows, each with the other side null
        {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K",
         {{"1", "5"}, {"2", N}, {N, "1"}, {"3", "2"}, {"3", "3"}, {"4", "2"}, {"4", "3"}, {"5", N}, {N, "4"}}},
        // a pair whose further condition fails leaves the row alone
        {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.K = B.K AND A.V < B.V",
         {{N, "1"}, {"3", "2"}, {"3", "3"}, {N, "4"}, {N, "5"}}},
        {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K AND A.V < B.V",
         {{"1", N}, {"2", N}, {"3", "2"}, {"3", "3"}, {"4", N}, {"5", N}}},
        // full outer joins without keys, and with keys and a condition:
        // every matching pair, every row without partner exactly once
        {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.V > B.V + 5",
         {{"4", "2"}, {"1", N}, {"2", N}, {"3", N}, {"5", N}, {N, "1"}, {N, "3"}, {N, "4"}, {N, "5"}}},
        {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.V < B.V",
         {{"3", "2"}, {"3", "3"}, {"1", N}, {"2", N}, {"4", N}, {"5", N}, {N, "1"}, {N, "4"}, {N, "5"}}},
        {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K < 0",
         {{"1", N}, {"2", N}, {"3", N}, {"4", N}, {"5", N}, {N, "1"}, {N, "2"}, {N, "3"}, {N, "4"}, {N, "5"}}},
    };
    for (const Case& c : cases) ExpectRows(c.sql, c.expected);
}

// An outer row that meets only the end of a run of equal keys (its further
// condition fails for the first rows) must not hide the run's first rows
// from the next outer row of the same key.
TEST_P(Join, EveryOuterRowMeetsTheWholeRun) {
    Keys("A", {"7", "7"}, {"5", "1"});
    Keys("B", {"7", "7"}, {"3", "8"});
    ExpectRows("SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K AND A.V < B.V", {{"1", "2"}, {"2", "1"}, {"2", "2"}});
    ExpectRows("SELECT A.ID, B.ID FROM B RIGHT JOIN A ON A.K = B.K AND A.V < B.V", {{"1", "2"}, {"2", "1"}, {"2", "2"}});
    ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.V < B.V", {{"1", "2"}, {"2", "1"}, {"2", "2"}});
}

// The full outer join on keys alone zips the two sorted inputs; with a
// further condition it runs the pass that records the matched right rows.
// Both must give every joined pair, and every row without partner once,
// also where an input is empty, all keys are null or a run ends an input.
TEST_P(Join, FullOuterJoinOnKeysAtTheEdges) {
    struct Case {
        const char* name;
        std::vector<Key> left, right;
    } cases[] = {
        {"empty left", {}, {{"1"}, {""}, {"2"}}},
        {"empty right", {{"1"}, {""}, {"2"}}, {}},
        {"both empty", {}, {}},
        {"all keys null", {{""}, {""}}, {{""}, {""}, {""}}},
        {"null keys left only", {{""}, {""}, {"1"}}, {{"1"}, {"1"}}},
        {"null keys right only", {{"1"}, {"2"}}, {{""}, {"2"}, {""}}},
        {"runs at both ends", {{"1"}, {"1"}, {"5"}, {"5"}}, {{"1"}, {"1"}, {"1"}, {"5"}, {"5"}}},
        {"a left run ends the left", {{"1"}, {"2"}, {"2"}, {"2"}}, {{"2"}, {"2"}, {"3"}}},
        {"a right run ends the right", {{"1"}, {"3"}, {"4"}}, {{"0"}, {"3"}, {"3"}}},
        {"the right ends first", {{"1"}, {"3"}, {"3"}}, {{"1"}, {"1"}}},
        {"the left ends first", {{"1"}, {"1"}}, {{"1"}, {"2"}, {"2"}}},
        {"no key in common", {{"1"}, {"3"}, {"5"}}, {{"2"}, {"4"}, {"6"}}},
        {"one row against a run", {{"2"}, {"2"}, {"2"}, {"2"}, {"9"}}, {{"2"}}},
        {"nulls before runs", {{""}, {"1"}, {"1"}}, {{""}, {""}, {"1"}}},
        {"a single pair", {{"4"}}, {{"4"}}},
        {"a single row each, apart", {{"4"}}, {{"5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropTables();
        std::vector<std::string> leftKeys, rightKeys;
        for (const Key& k : c.left) leftKeys.push_back(k[0]);
        for (const Key& k : c.right) rightKeys.push_back(k[0]);
        Keys("A", leftKeys, {});
        Keys("B", rightKeys, {});
        const Rows expected = FullJoinModel(c.left, c.right);
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K", expected);
        ExpectRows("SELECT A.ID, B.ID FROM B FULL OUTER JOIN A ON B.K = A.K", expected);
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B USING (K)", expected);
        // a further condition that always holds: the recording pass
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.ID = A.ID", expected);
    }
}

// Two key columns: a null in either column keeps the row apart, and rows
// equal on the first column but not the second do not meet.
TEST_P(Join, FullOuterJoinOnTwoKeys) {
    struct Case {
        const char* name;
        std::vector<Key> left, right;
    } cases[] = {
        {"nulls in either column",
         {{"1", ""}, {"1", "1"}, {"", "1"}, {"2", "2"}},
         {{"1", "1"}, {"1", ""}, {"", "1"}, {"2", "2"}, {"2", "2"}}},
        {"equal first columns, other second",
         {{"1", "1"}, {"1", "2"}, {"1", "2"}, {"1", "3"}},
         {{"1", "0"}, {"1", "2"}, {"1", "2"}, {"1", "4"}}},
        {"all second columns null", {{"1", ""}, {"2", ""}}, {{"1", ""}, {"2", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropTables();
        std::vector<std::string> leftKeys, leftValues, rightKeys, rightValues;
        for (const Key& k : c.left) leftKeys.push_back(k[0]), leftValues.push_back(k[1]);
        for (const Key& k : c.right) rightKeys.push_back(k[0]), rightValues.push_back(k[1]);
        Keys("A", leftKeys, leftValues);
        Keys("B", rightKeys, rightValues);
        const Rows expected = FullJoinModel(c.left, c.right);
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.V = B.V", expected);
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON B.V = A.V AND B.K = A.K", expected);
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B USING (K, V)", expected);
        ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.V = B.V AND A.ID = A.ID", expected);
    }
}

TEST_P(Join, EqualRunsOfTwoGiveFourRows) {
    Keys("A", {"1", "1"}, {});
    Keys("B", {"1", "1"}, {});
    ExpectRows("SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K", {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}});
    ExpectRows("SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K", {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}});
}

TEST_P(Join, TheSmallerInputGoesFirstAndTheColumnsKeepTheirOrder) {
    std::vector<std::string> big, small;
    for (int i = 0; i < 1000; ++i) big.push_back(std::to_string(i % 50));
    for (int i = 0; i < 10; ++i) small.push_back(std::to_string(i * 7));
    Keys("A", {}, {});
    Keys("B", small, {});
    // The big table's rows go in with one commit.
    TQVNTable& a = *tables.front();
    if (!inMemory) {
        database->Open();
        database->StartTransaction();
    }
    a.Open();
    for (size_t i = 0; i < big.size(); ++i) {
        a.Append();
        a.Fields(0).SetAsString(std::to_string(i + 1));
        a.Fields(1).SetAsString(big[i]);
        a.Fields(2).SetAsString("0");
        a.Post();
    }
    a.Close();
    if (!inMemory) database->Commit();
    Rows expected;
    for (int a = 0; a < 1000; ++a)
        for (int b = 0; b < 10; ++b)
            if (a % 50 == b * 7) expected.push_back({std::to_string(a + 1), std::to_string(b + 1)});
    ExpectRows("SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K", expected);
    Rows swapped;
    for (const Row& r : expected) swapped.push_back({r[1], r[0]});
    ExpectRows("SELECT B.ID, A.ID FROM B JOIN A ON A.K = B.K", swapped);
    Query("SELECT * FROM A JOIN B ON A.K = B.K");
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"ID", "K", "V", "ID_1", "K_1", "V_1"}));
}

TEST_P(Join, TheCrossProductVariesTheRightInputFastest) {
    Keys("A", {"1", "2", "3"}, {});
    Keys("B", {"1", "2", "3", "4"}, {});
    Rows expected;
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 4; ++b) expected.push_back({std::to_string(a), std::to_string(b)});
    for (const char* sql : {"SELECT A.ID, B.ID FROM A CROSS JOIN B", "SELECT A.ID, B.ID FROM A, B",
                            "SELECT A.ID, B.ID FROM A JOIN B"})
        ExpectRows(sql, expected, true);
}

TEST_P(Join, NaturalAndUsingKeepBothColumns) {
    Keys("A", {"1", "2"}, {"7", "8"});
    MakeTable("B", {{"ID", platform::ftInteger, 0}, {"W", platform::ftInteger, 0}}, {{"2", "5"}, {"3", "6"}});
    MakeTable("C", {{"X", platform::ftInteger, 0}}, {{"9"}, {"10"}});
    Query("SELECT * FROM A NATURAL JOIN B");
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"ID", "K", "V", "ID_1", "W"}));
    ExpectRows("SELECT * FROM A NATURAL JOIN B", {{"2", "2", "8", "2", "5"}});
    ExpectRows("SELECT A.ID, B.ID FROM A JOIN B USING (ID)", {{"2", "2"}});
    // nothing in common: every pair
    ExpectRows("SELECT A.ID, C.X FROM A NATURAL JOIN C", {{"1", "9"}, {"1", "10"}, {"2", "9"}, {"2", "10"}});
}

// An alias after a parenthesised join names the join as a whole: its
// columns answer under it, while the inputs' own names still work.
TEST_P(Join, AnAliasNamesAParenthesisedJoinAsAWhole) {
    Keys("A", {"1", "2", "3"}, {"10", "20", "30"});
    Keys("B", {"2", "3"}, {"5", "6"});
    MakeTable("W", {{"WID", platform::ftInteger, 0}, {"WK", platform::ftInteger, 0}}, {{"7", "1"}, {"8", "2"}, {"9", "4"}});
    MakeTable("C", {{"CK", platform::ftInteger, 0}, {"CX", platform::ftString, 5}}, {{"7", "x"}, {"9", "y"}});
    struct Case {
        const char* sql;
        Rows expected;
        bool ordered;
    } cases[] = {
        {"SELECT J.V, J.WID FROM (A JOIN W ON A.K = W.WK) J", {{"10", "7"}, {"20", "8"}}, false},
        {"SELECT J.V, W.WID, A.ID FROM (A JOIN W ON A.K = W.WK) AS J", {{"10", "7", "1"}, {"20", "8", "2"}}, false},
        {"SELECT J.* FROM (A JOIN W ON A.K = W.WK) J", {{"1", "1", "10", "7", "1"}, {"2", "2", "20", "8", "2"}}, false},
        {"SELECT J.V, C.CX FROM (A LEFT JOIN W ON A.K = W.WK) J LEFT JOIN C ON J.WID = C.CK",
         {{"10", "x"}, {"20", N}, {"30", N}}, false},
        {"SELECT J.V FROM (A FULL JOIN W ON A.K = W.WK) J ORDER BY J.WID DESC, J.V", {{N}, {"20"}, {"10"}, {"30"}},
         true},
        {"SELECT J.V, J.WID FROM (A JOIN W ON A.K = W.WK) J WHERE J.WID > 7", {{"20", "8"}}, false},
        // columns both inputs have are told apart by their unique names
        {"SELECT J.V, J.V_1 FROM (A JOIN B ON A.K = B.K) J", {{"20", "5"}, {"30", "6"}}, false},
        {"SELECT J.V, C.CX FROM ((A JOIN W ON A.K = W.WK) J JOIN C ON J.WID = C.CK) Z", {{"10", "x"}}, false},
        {"SELECT Z.V, Z.CX FROM ((A JOIN W ON A.K = W.WK) J JOIN C ON J.WID = C.CK) Z", {{"10", "x"}}, false},
    };
    for (const Case& c : cases) ExpectRows(c.sql, c.expected, c.ordered);

    struct Bad {
        const char* sql;
        int32_t code;
    } bad[] = {
        // a column both inputs have, named through the join, is ambiguous:
        // no operator takes the condition
        {"SELECT A.ID FROM (A JOIN B ON A.K = B.K) J WHERE J.K > 1", 30144},
        // the left-most table's alias names that table only
        {"SELECT X.WID FROM A X JOIN W ON X.K = W.WK", 0},
        {"SELECT X.WID FROM (A X JOIN W ON X.K = W.WK)", 0},
        // the inner alias is gone without one of the whole
        {"SELECT J.V FROM ((A JOIN W ON A.K = W.WK) J)", 0},
    };
    for (const Bad& b : bad) {
        const sqltest::Failure failure = Fails(b.sql);
        if (b.code) { EXPECT_EQ(failure.Code, b.code) << b.sql << ": " << failure.Message; }
        EXPECT_NE(failure.Code, 0) << b.sql;
    }
}

// Text keys sort as text and number keys as numbers: such a pair is tested
// row by row and gives the rows the comparison gives.
TEST_P(Join, KeysOfDifferentKindsGiveTheComparedRows) {
    MakeTable("S", {{"ID", platform::ftInteger, 0}, {"T", platform::ftString, 10}},
              {{"1", "9"}, {"2", "10"}, {"3", "2"}, {"4", ""}, {"5", "100"}});
    Keys("B", {"10", "9", "3", "100", ""}, {});
    const Rows expected{{"1", "2"}, {"2", "1"}, {"5", "4"}};
    ExpectRows("SELECT S.ID, B.ID FROM S JOIN B ON S.T = B.K", expected);
    ExpectRows("SELECT S.ID, B.ID FROM S, B WHERE B.K = S.T", expected);
    ExpectRows("SELECT S.ID, B.ID FROM S LEFT JOIN B ON S.T = B.K", {{"1", "2"}, {"2", "1"}, {"3", N}, {"4", N}, {"5", "4"}});
    ExpectRows("SELECT S.ID, B.ID FROM S FULL JOIN B ON S.T = B.K",
               {{"1", "2"}, {"2", "1"}, {"3", N}, {"4", N}, {"5", "4"}, {N, "3"}, {N, "5"}});
}

TEST_P(Join, LongTextKeysMatchOnlyWhole) {
    const std::string stem(30, 'x');
    MakeTable("S", {{"ID", platform::ftInteger, 0}, {"T", platform::ftString, 40}},
              {{"1", stem + "b"}, {"2", stem + "a"}, {"3", stem + "c"}, {"4", stem + "a"}});
    MakeTable("U", {{"ID", platform::ftInteger, 0}, {"T", platform::ftString, 40}},
              {{"1", stem + "a"}, {"2", stem + "c"}, {"3", stem + "d"}});
    ExpectRows("SELECT S.ID, U.ID FROM S JOIN U ON S.T = U.T", {{"2", "1"}, {"4", "1"}, {"3", "2"}});
    ExpectRows("SELECT S.ID, U.ID FROM S FULL JOIN U ON S.T = U.T",
               {{"2", "1"}, {"4", "1"}, {"3", "2"}, {"1", N}, {N, "3"}});
}

TEST_P(Join, ConstructionErrors) {
    Keys("A", {"1"}, {});
    MakeTable("B", {{"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}, {"W", platform::ftInteger, 0}},
              {{"1", "1", "1"}});
    MakeTable("M", {{"ID", platform::ftInteger, 0}, {"NOTE", platform::ftMemo, 0}}, {{"1", "text"}});
    struct Case {
        const char* sql;
        int32_t code;
        const char* message;  // the beginning of the message
    } cases[] = {
        {"SELECT A.ID FROM A JOIN B USING (W)", 10331,
         "Invalid field for join operation. Table name = 'A', FieldName = 'W', i = 0, FieldExists = 0"},
        {"SELECT A.ID FROM A JOIN B USING (K, V)", 10332,
         "Invalid field for join operation. Table name = 'B', FieldName = 'V', i = 1, FieldExists = 0"},
        {"SELECT A.ID FROM A JOIN B ON ID = B.ID", 10404, "Ambiguous field reference to 'ID'"},
        {"SELECT A.ID FROM A JOIN B ON A.ID = K", 10405, "Ambiguous field reference to 'K'"},
        {"SELECT A.ID FROM A, B WHERE K = B.ID", 10404, "Ambiguous field reference to 'K'"},
        {"SELECT A.ID FROM A JOIN M ON M.NOTE = A.K", 10328, "Cannot compare values for fields: K, NOTE. Error: "},
        {"SELECT A.ID FROM A LEFT JOIN M ON A.K = M.NOTE", 10328, "Cannot compare values for fields: K, NOTE. Error: "},
        {"SELECT A.ID FROM A JOIN B ON Z.ID = 1", 20270, "ON condition for JOIN is not applicable"},
        // parts of an inner ON naming tables outside the join go up to the
        // joins above, but no further than the FROM item, and never into an
        // outer join that has an ON, USING or NATURAL of its own
        {"SELECT A.ID FROM A JOIN B JOIN B C ON Z.ID = C.ID", 20270, "ON condition for JOIN is not applicable"},
        {"SELECT A.ID FROM A, B JOIN B C ON A.K = C.K", 20270, "ON condition for JOIN is not applicable"},
        {"SELECT A.ID FROM A LEFT JOIN B JOIN B C ON A.K = C.K ON A.ID = B.ID", 20270,
         "ON condition for JOIN is not applicable"},
        {"SELECT A.ID FROM A LEFT JOIN B JOIN B C ON A.K = C.K USING (ID)", 20270,
         "ON condition for JOIN is not applicable"},
        {"SELECT A.ID FROM A NATURAL FULL JOIN B JOIN B C ON A.K = C.K", 20270,
         "ON condition for JOIN is not applicable"},
    };
    for (const Case& c : cases) {
        const sqltest::Failure failure = Fails(c.sql);
        EXPECT_EQ(failure.Code, c.code) << c.sql << ": " << failure.Message;
        EXPECT_EQ(failure.Message.rfind(c.message, 0), 0u) << c.sql << ": " << failure.Message;
    }
}

// Result tables go on every path, also when the join fails while it fills.
TEST_P(Join, NoResultTableIsLeftBehind) {
    Keys("A", {"1", "2", "2"}, {"1", "2", "3"});
    Keys("B", {"2", "3"}, {"4", "5"});
    MakeTable("M", {{"ID", platform::ftInteger, 0}, {"NOTE", platform::ftMemo, 0}}, {{"1", "text"}});
    for (const char* sql : {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K",
                            "SELECT DISTINCT A.K FROM A FULL JOIN B ON A.K = B.K AND A.V < B.V ORDER BY A.K",
                            "SELECT A.K, COUNT(*) AS N FROM A LEFT JOIN B ON A.K = B.K GROUP BY A.K"}) {
        Query(sql);
        // The next run frees the statement before it starts; a live query
        // has no result table of its own.
        Query("SELECT ID FROM A", true);
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{}) << sql;
    }
    for (const char* sql : {"SELECT A.ID FROM A JOIN M ON M.NOTE = A.K",
                            "SELECT A.ID FROM A LEFT JOIN B ON A.K = B.K AND B.NOPE = 1",
                            "SELECT A.ID FROM A JOIN B ON A.K = B.K WHERE 1 / (A.V - A.V) = 1",
                            "SELECT A.ID FROM A LEFT JOIN B JOIN B C ON A.K = C.K ON A.ID = B.ID",
                            "SELECT A.ID FROM A, B JOIN B C ON A.K = C.K"}) {
        try {
            Query(sql);
        } catch (const EQVNException&) {
        }
        Query("SELECT ID FROM A", true);
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{}) << sql;
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, Join, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// ---- the operator alone ----

// An input that only reports how many rows it has.
class CountingAO : public TQVNAO {
public:
    explicit CountingAO(int64_t count) : FCount(count) { FIsMaterialized = false; }
    int64_t InternalGetRecordCount() override { return FCount; }
    bool InternalGetEof() override { return true; }

private:
    int64_t FCount;
};

TEST(JoinOperator, ACrossProductCountBeyondThe32BitRangeIsAnError) {
    struct Case {
        int64_t left, right, count;
        bool fails;
    } cases[] = {
        {46340, 46340, 2147395600, false},
        {46341, 46341, 0, true},
        {0, INT32_MAX, 0, false},
        {INT32_MAX, 2, 0, true},
    };
    for (const Case& c : cases) {
        TQVNFields none;
        TQVNAOJoin join(std::make_unique<CountingAO>(c.left), std::make_unique<CountingAO>(c.right), ajtCross, false,
                        &none, &none, nullptr);
        if (c.fails) {
            try {
                join.GetRecordCount();
                ADD_FAILURE() << c.left << " x " << c.right;
            } catch (const EQVNException& e) {
                EXPECT_EQ(e.NativeError, 10329);
            }
        } else {
            EXPECT_EQ(join.GetRecordCount(), c.count);
        }
    }
}

class JoinOperatorOnTables : public SelectFixture {
protected:
    void SetUp() override {
        StartUp(false);
        MakeTable("A", {{"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}}, {{"1", "1"}, {"2", "1"}});
        MakeTable("B", {{"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}}, {{"1", "1"}});
    }
    std::unique_ptr<TQVNAO> TableAO(const std::string& name) {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetSessionName(context.SessionName);
        table->SetDatabaseName("DB");
        table->SetTableName(name);
        return std::make_unique<TQVNAOTable>(name, "", nullptr, std::move(table));
    }
    static TQVNFields Fields(std::initializer_list<std::pair<const char*, const char*>> columns) {
        TQVNFields fields;
        for (const auto& [table, name] : columns) {
            TQVNSelectListItem item;
            item.TableName = table;
            item.FieldName = name;
            fields.Append(item);
        }
        return fields;
    }
};

TEST_F(JoinOperatorOnTables, KeyListsAreChecked) {
    struct Case {
        TQVNJoinType type;
        TQVNFields left, right;
        int32_t code;
        const char* message;
    } cases[] = {
        {ajtInner, Fields({{"A", "K"}}), Fields({}), 10330, "Error - different list lengths. L1 = 1, L2 = 0"},
        {ajtLeftOuter, Fields({{"A", "K"}, {"A", "ID"}}), Fields({{"B", "K"}}), 10330,
         "Error - different list lengths. L1 = 2, L2 = 1"},
        {ajtInner, Fields({{"A", "K"}}), Fields({{"A", "ID"}}), 10334,
         "Both join fields are from the same table. Field1 = 'K', Field2 = 'ID', No1 = 1, No2 = 0."},
        {ajtInner, Fields({{"B", "NOPE"}}), Fields({{"A", "K"}}), 10331,
         "Invalid field for join operation. Table name = 'B', FieldName = 'NOPE', i = 0, FieldExists = 0"},
    };
    for (Case& c : cases) {
        try {
            TQVNAOJoin join(TableAO("A"), TableAO("B"), c.type, false, &c.left, &c.right, nullptr);
            ADD_FAILURE() << c.message;
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, c.code);
            EXPECT_EQ(sqltest::FailureOf(e).Message, c.message);
        }
    }
}

TEST_F(JoinOperatorOnTables, PairsAreTurnedSoTheLeftKeyComesFirst) {
    TQVNFields left = Fields({{"B", "K"}});
    TQVNFields right = Fields({{"A", "ID"}});
    TQVNAOJoin join(TableAO("A"), TableAO("B"), ajtInner, false, &left, &right, nullptr);
    ASSERT_EQ(join.FFields1.ItemCount(), 1);
    EXPECT_EQ(join.FFields1.Item(0), 0);  // A.ID
    EXPECT_EQ(join.FFields2.Item(0), 3);  // B.K
    EXPECT_EQ(join.FJoinType, ajtInner);
    TQVNFields none;
    TQVNAOJoin product(TableAO("A"), TableAO("B"), ajtInner, false, &none, &none, nullptr);
    EXPECT_EQ(product.FJoinType, ajtCross);
    EXPECT_TRUE(product.FDekart);
}

TEST_F(JoinOperatorOnTables, OnlyAFullJoinOnKeysAloneZipsItsInputs) {
    struct Case {
        TQVNJoinType type;
        bool condition;
        bool zips;
    } cases[] = {
        {ajtFullOuter, false, true},
        {ajtFullOuter, true, false},
        {ajtLeftOuter, false, false},
        {ajtInner, false, false},
    };
    for (const Case& c : cases) {
        TQVNFields left = Fields({{"A", "K"}});
        TQVNFields right = Fields({{"B", "K"}});
        std::unique_ptr<TQVNExpression> condition;
        if (c.condition) {
            TQVNLexer lexer(AnsiToSQLText("A.ID < B.ID"), nullptr, false);
            ASSERT_TRUE(lexer.GetNextCommand());
            condition = std::make_unique<TQVNExpression>();
            condition->ParseForBooleanExpression(nullptr, &lexer);
            condition->LLex = nullptr;
        }
        TQVNAOJoin join(TableAO("A"), TableAO("B"), c.type, false, &left, &right, std::move(condition));
        EXPECT_EQ(join.FFullOuterMerge, c.zips) << static_cast<int>(c.type) << " " << c.condition;
    }
}

// The swap step of a join on its own, after its inputs ran.
class SwappingJoin : public TQVNAOJoin {
public:
    using TQVNAOJoin::SwapInputsIfNeeded;
    using TQVNAOJoin::TQVNAOJoin;
};

TEST_F(JoinOperatorOnTables, InnerAndFullJoinsPutTheSmallerInputFirst) {
    struct Case {
        TQVNJoinType type;
        const char* first;
    } cases[] = {{ajtInner, "B"}, {ajtFullOuter, "B"}, {ajtLeftOuter, "A"}, {ajtRightOuter, "A"}};
    for (const Case& c : cases) {
        TQVNFields left = Fields({{"A", "K"}});
        TQVNFields right = Fields({{"B", "K"}});
        SwappingJoin join(TableAO("A"), TableAO("B"), c.type, false, &left, &right, nullptr);
        join.FLeftAO->Execute(false, nullptr, nullptr);
        join.FRightAO->Execute(false, nullptr, nullptr);
        join.SwapInputsIfNeeded();
        EXPECT_EQ(join.FLeftAO->FTableName, c.first) << static_cast<int>(c.type);
        // The keys go with their inputs; the columns keep their order.
        EXPECT_EQ(join.FFieldLinks[static_cast<size_t>(join.FFields1.Item(0))].AO, join.FLeftAO.get());
        EXPECT_EQ(join.FFieldLinks[0].AO->FTableName, "A");
    }
}

}  // namespace
