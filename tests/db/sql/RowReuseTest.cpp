// Values read row after row into the same buffers: DISTINCT over unsorted
// inputs (repeats, NULLs, text that differs only in case, equal values of
// different types), group and join keys with NULLs and runs of equal keys,
// and aggregates over joined rows where NULLs and longer and shorter texts
// follow each other. Each case's rows are written out, on a database file
// and in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class RowReuse : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // A(ID, K, S, X): K repeats out of order, with NULLs; S holds texts of
    // several lengths and cases, with NULLs.
    void MakeA() {
        MakeTable("A",
                  {{"ID", platform::ftInteger, 0},
                   {"K", platform::ftInteger, 0},
                   {"S", platform::ftString, 12},
                   {"X", platform::ftInteger, 0}},
                  {{"1", "3", "abc", "10"},
                   {"2", "", "ABC", ""},
                   {"3", "1", "abc", "5"},
                   {"4", "3", "", "7"},
                   {"5", "1", "a", ""},
                   {"6", "", "abc", "1"},
                   {"7", "2", "longer text", "2"},
                   {"8", "3", "abc", "10"},
                   {"9", "1", "a", "4"},
                   {"10", "", "", "3"}});
    }

    // B(K, W): two rows for key 3, one for 1, a NULL key, a key A lacks.
    void MakeB() {
        MakeTable("B", {{"K", platform::ftInteger, 0}, {"W", platform::ftString, 8}},
                  {{"3", "x"}, {"", "n"}, {"1", "y"}, {"3", "zz"}, {"9", "q"}});
    }

    void ExpectNoLeftovers() {
        processor.reset();
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
    }
};

struct Case {
    const char* Sql;
    Rows Expected;
};

TEST_P(RowReuse, DistinctKeepsEachRowOnceInFirstSeenOrder) {
    MakeA();
    MakeB();
    const Case cases[] = {
        // Unsorted input: first occurrences in table order; NULL is one value.
        {"SELECT DISTINCT K FROM A", {{"3"}, {"<null>"}, {"1"}, {"2"}}},
        // Case matters to DISTINCT; NULL text and the other texts apart.
        {"SELECT DISTINCT S FROM A", {{"abc"}, {"ABC"}, {"<null>"}, {"a"}, {"longer text"}}},
        {"SELECT DISTINCT K, S FROM A",
         {{"3", "abc"}, {"<null>", "ABC"}, {"1", "abc"}, {"3", "<null>"}, {"1", "a"}, {"<null>", "abc"},
          {"2", "longer text"}, {"<null>", "<null>"}}},
        {"SELECT DISTINCT K, X FROM A",
         {{"3", "10"}, {"<null>", "<null>"}, {"1", "5"}, {"3", "7"}, {"1", "<null>"}, {"<null>", "1"},
          {"2", "2"}, {"1", "4"}, {"<null>", "3"}}},
        // Computed values; equal numbers of different types are one value.
        {"SELECT DISTINCT X / 2 FROM A WHERE X IS NOT NULL ORDER BY 1", {{"0"}, {"1"}, {"2"}, {"3"}, {"5"}}},
        {"SELECT DISTINCT CASE WHEN ID < 5 THEN 1 ELSE 1.0 END FROM A", {{"1"}}},
        {"SELECT DISTINCT UPPER(S) FROM A ORDER BY 1", {{"<null>"}, {"A"}, {"ABC"}, {"LONGER TEXT"}}},
        // Over a join; under a TOP window the kept rows come in key order.
        {"SELECT DISTINCT A.K, B.W FROM A, B WHERE A.K = B.K ORDER BY 1, 2",
         {{"1", "y"}, {"3", "x"}, {"3", "zz"}}},
        {"SELECT DISTINCT TOP 3 K, X FROM A", {{"<null>", "<null>"}, {"<null>", "1"}, {"<null>", "3"}}},
        // Nothing to keep.
        {"SELECT DISTINCT K, S FROM A WHERE ID > 100", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
    ExpectNoLeftovers();
}

// Thousands of distinct rows before the first repeat: the fill stops
// remembering rows it has kept, and the repeats that follow, each far from
// its first occurrence, are still dropped, while rows that differ only in
// case are still kept.
TEST_P(RowReuse, DistinctStaysExactWhenRepeatsComeLongAfterTheirFirstRow) {
    const int distinct = 3000;
    Rows rows;
    for (int i = 0; i < distinct; ++i)
        rows.push_back({std::to_string(i), std::to_string(i % 1500), "s" + std::to_string(i)});
    // Repeats from the first row on; every third differs from its first
    // occurrence in case only.
    const Rows firstRows = rows;
    for (int i = 0; i < distinct; ++i) {
        const std::string text = (i % 3 == 0 ? "S" : "s") + std::to_string(i);
        rows.push_back({std::to_string(distinct + i), std::to_string(i % 1500), text});
    }
    TQVNTable& r =
        MakeTable("R", {{"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}, {"S", platform::ftString, 12}}, {});
    // One commit for all rows.
    if (!inMemory) {
        database->Open();
        database->StartTransaction();
    }
    r.Open();
    for (const Row& row : rows) {
        r.Append();
        for (size_t i = 0; i < row.size(); ++i) r.Fields(static_cast<int>(i)).SetAsString(row[i]);
        r.Post();
    }
    r.Close();
    if (!inMemory) database->Commit();

    Rows expectedKS;
    for (const Row& r : firstRows) expectedKS.push_back({r[1], r[2]});
    for (int i = 0; i < distinct; i += 3) expectedKS.push_back({std::to_string(i % 1500), "S" + std::to_string(i)});
    EXPECT_EQ(Query("SELECT DISTINCT K, S FROM R"), expectedKS);

    Rows expectedK;
    for (int i = 0; i < 1500; ++i) expectedK.push_back({std::to_string(i)});
    EXPECT_EQ(Query("SELECT DISTINCT K FROM R"), expectedK);
    ExpectNoLeftovers();
}

TEST_P(RowReuse, GroupKeysWithNullsAndCaseFormTheirOwnGroups) {
    MakeA();
    const Case cases[] = {
        // MIN and MAX of text ignore case: the first of equal texts stays.
        {"SELECT K, COUNT(*), SUM(X), MIN(S), MAX(S) FROM A GROUP BY K",
         {{"<null>", "3", "4", "ABC", "ABC"}, {"1", "3", "9", "a", "abc"}, {"2", "1", "2", "longer text", "longer text"},
          {"3", "3", "27", "abc", "abc"}}},
        {"SELECT S, COUNT(*), SUM(X) FROM A GROUP BY S ORDER BY S",
         {{"<null>", "2", "10"}, {"a", "2", "4"}, {"abc", "4", "26"}, {"ABC", "1", "<null>"},
          {"longer text", "1", "2"}}},
        {"SELECT K, S, COUNT(*) FROM A GROUP BY K, S ORDER BY K, S",
         {{"<null>", "<null>", "1"}, {"<null>", "abc", "1"}, {"<null>", "ABC", "1"}, {"1", "a", "2"},
          {"1", "abc", "1"}, {"2", "longer text", "1"}, {"3", "<null>", "1"}, {"3", "abc", "2"}}},
        {"SELECT K, COUNT(*) FROM A WHERE ID > 100 GROUP BY K", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
    ExpectNoLeftovers();
}

TEST_P(RowReuse, JoinKeysMeetAcrossRunsAndNullsMeetNothing) {
    MakeA();
    MakeB();
    const Case cases[] = {
        {"SELECT A.ID, B.W FROM A INNER JOIN B ON A.K = B.K ORDER BY A.ID, B.W",
         {{"1", "x"}, {"1", "zz"}, {"3", "y"}, {"4", "x"}, {"4", "zz"}, {"5", "y"}, {"8", "x"}, {"8", "zz"},
          {"9", "y"}}},
        {"SELECT A.ID, B.W FROM A LEFT JOIN B ON A.K = B.K WHERE A.K IS NULL OR A.K = 2 ORDER BY A.ID",
         {{"2", "<null>"}, {"6", "<null>"}, {"7", "<null>"}, {"10", "<null>"}}},
        {"SELECT B.K, B.W, A.ID FROM A RIGHT JOIN B ON A.K = B.K WHERE A.ID IS NULL ORDER BY B.W",
         {{"<null>", "n", "<null>"}, {"9", "q", "<null>"}}},
        {"SELECT A.ID, B.W FROM A INNER JOIN B ON A.K = B.K WHERE A.ID > 100", {}},
        // Aggregates over the joined rows read each value through the join.
        {"SELECT B.W, COUNT(A.X), SUM(A.X), MIN(A.S), MAX(A.S) FROM A INNER JOIN B ON A.K = B.K GROUP BY B.W "
         "ORDER BY B.W",
         {{"x", "3", "27", "abc", "abc"}, {"y", "2", "9", "a", "abc"}, {"zz", "3", "27", "abc", "abc"}}},
        {"SELECT COUNT(*), COUNT(A.S), MIN(A.S), MAX(A.S), SUM(A.X) FROM A LEFT JOIN B ON A.K = B.K",
         {{"13", "10", "a", "longer text", "69"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
    ExpectNoLeftovers();
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, RowReuse, ::testing::Bool());

}  // namespace
