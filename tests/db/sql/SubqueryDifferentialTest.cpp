// Subqueries run by us and by SQLite over the same rows: scalar, IN, EXISTS
// and quantified comparisons, correlated and not, nested. The rows hold no
// NULLs and no empty strings, where the two engines part ways on purpose.
// SQLite has no ANY / ALL: its side says the same with IN, MIN, MAX and
// NOT EXISTS. Results are compared as multisets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// One comparison. Ours goes to our processor and Theirs to SQLite; a separate Theirs is needed
// where the dialects differ, as with TOP 1 against LIMIT 1, or where SQLite lacks the predicate.
struct Pair {
    const char* Ours;
    // nullptr: the same text.
    const char* Theirs;
};

// A rewrite must also agree when the subquery has no rows. K > ANY becomes K > MIN(W): over no
// rows MIN is NULL, the comparison is unknown and the row is dropped, just as ANY is false. K >
// ALL must be true there, so comparing with MAX would wrongly drop the row; NOT EXISTS looks for a
// counterexample instead, with the operator negated (W >= P.K for K > ALL, W > P.K for K >= ALL).
// A TOP 1 needs an order that settles the value shown, hence the ID after W DESC. The + 0 stops
// the subquery being a direct comparison operand, where zero rows is an error and not NULL.
const Pair kQueries[] = {
    // not correlated
    {"SELECT ID FROM P WHERE G = (SELECT W FROM R WHERE ID = 3)", nullptr},
    {"SELECT ID, G FROM P WHERE ID < (SELECT W FROM R WHERE ID = 2) + 4", nullptr},
    {"SELECT ID FROM P WHERE K IN (SELECT W FROM R)", nullptr},
    {"SELECT ID FROM P WHERE K NOT IN (SELECT W FROM R WHERE S LIKE 'b%')", nullptr},
    {"SELECT ID FROM P WHERE S IN (SELECT S FROM R WHERE W > 2)", nullptr},
    {"SELECT ID FROM P WHERE EXISTS (SELECT * FROM R WHERE W > 100)", nullptr},
    {"SELECT ID FROM P WHERE NOT EXISTS (SELECT ID FROM R WHERE W > 100)", nullptr},
    {"SELECT ID FROM P WHERE K > ANY (SELECT W FROM R WHERE PID < 5)",
     "SELECT ID FROM P WHERE K > (SELECT MIN(W) FROM R WHERE PID < 5)"},
    {"SELECT ID FROM P WHERE K < SOME (SELECT W FROM R WHERE PID > 20)",
     "SELECT ID FROM P WHERE K < (SELECT MAX(W) FROM R WHERE PID > 20)"},
    {"SELECT ID FROM P WHERE K >= ALL (SELECT W FROM R WHERE PID < 9)",
     "SELECT ID FROM P WHERE NOT EXISTS (SELECT 1 FROM R WHERE PID < 9 AND W > P.K)"},
    {"SELECT ID FROM P WHERE K = ANY (SELECT W FROM R WHERE PID > 10)",
     "SELECT ID FROM P WHERE K IN (SELECT W FROM R WHERE PID > 10)"},
    {"SELECT ID FROM P WHERE K <> ALL (SELECT W FROM R WHERE PID > 10)",
     "SELECT ID FROM P WHERE K NOT IN (SELECT W FROM R WHERE PID > 10)"},
    {"SELECT ID FROM P WHERE K > ALL (SELECT W FROM R WHERE PID > 1000)", "SELECT ID FROM P"},
    {"SELECT ID FROM P WHERE K > ANY (SELECT W FROM R WHERE PID > 1000)", "SELECT ID FROM P WHERE 0"},
    {"SELECT ID, (SELECT TOP 1 S FROM R ORDER BY W DESC, ID) AS M FROM P WHERE G = 2",
     "SELECT ID, (SELECT S FROM R ORDER BY W DESC, ID LIMIT 1) AS M FROM P WHERE G = 2"},
    {"SELECT ID FROM P WHERE ID IN (SELECT PID FROM R WHERE W IN (SELECT K FROM P WHERE G = 1))", nullptr},
    {"SELECT Q.ID FROM (SELECT ID, K FROM P WHERE K IN (SELECT W FROM R)) Q WHERE Q.ID > 10", nullptr},
    // correlated
    {"SELECT ID FROM P WHERE EXISTS (SELECT * FROM R WHERE R.PID = P.ID)", nullptr},
    {"SELECT ID FROM P WHERE NOT EXISTS (SELECT * FROM R WHERE R.PID = P.ID)", nullptr},
    {"SELECT ID FROM P WHERE K IN (SELECT W FROM R WHERE R.PID = P.ID)", nullptr},
    {"SELECT ID FROM P WHERE K NOT IN (SELECT W FROM R WHERE R.PID = P.ID)", nullptr},
    {"SELECT ID FROM P WHERE K > ALL (SELECT W FROM R WHERE R.PID = P.ID)",
     "SELECT ID FROM P WHERE NOT EXISTS (SELECT 1 FROM R WHERE R.PID = P.ID AND W >= P.K)"},
    {"SELECT ID FROM P WHERE K < ANY (SELECT W FROM R WHERE R.PID = P.ID)",
     "SELECT ID FROM P WHERE K < (SELECT MAX(W) FROM R WHERE R.PID = P.ID)"},
    {"SELECT ID FROM P WHERE (SELECT TOP 1 W FROM R WHERE R.PID = P.ID ORDER BY W) + 0 = G",
     "SELECT ID FROM P WHERE G = (SELECT MIN(W) FROM R WHERE R.PID = P.ID)"},
    {"SELECT ID, (SELECT TOP 1 S FROM R WHERE R.PID = P.ID ORDER BY S) AS F FROM P WHERE ID < 15",
     "SELECT ID, (SELECT MIN(S) FROM R WHERE R.PID = P.ID) AS F FROM P WHERE ID < 15"},
    {"SELECT ID FROM P WHERE EXISTS (SELECT * FROM R WHERE R.PID = P.ID AND R.S = P.S)", nullptr},
    {"SELECT ID FROM P WHERE G = 1 AND EXISTS (SELECT * FROM R WHERE R.W = P.K AND R.PID < P.ID)", nullptr},
    // correlated in the select list
    {"SELECT ID, (SELECT MAX(W) + P.K FROM R) AS M FROM P", nullptr},
    {"SELECT ID, (SELECT MIN(W) * P.G FROM R WHERE R.PID = P.ID) AS M FROM P WHERE ID < 20", nullptr},
    {"SELECT ID, (SELECT TOP 1 W + P.K FROM R WHERE R.PID = P.ID ORDER BY W) AS M FROM P",
     "SELECT ID, (SELECT W + P.K FROM R WHERE R.PID = P.ID ORDER BY W LIMIT 1) AS M FROM P"},
    {"SELECT ID, (SELECT TOP 1 P.S FROM R WHERE R.PID = P.ID ORDER BY ID) AS M FROM P",
     "SELECT ID, (SELECT P.S FROM R WHERE R.PID = P.ID ORDER BY ID LIMIT 1) AS M FROM P"},
    {"SELECT ID, (SELECT COUNT(*) + P.ID FROM R WHERE R.W = P.K) AS M FROM P", nullptr},
    {"SELECT ID FROM P WHERE K IN (SELECT W - P.G FROM R WHERE R.PID > 3)", nullptr},
    {"SELECT ID FROM P WHERE EXISTS (SELECT P.K FROM R WHERE R.W = P.K + 1)", nullptr},
    {"SELECT ID FROM P WHERE G IN (SELECT P.G FROM R WHERE R.PID = P.ID)", nullptr},
    {"SELECT ID FROM P WHERE K NOT IN (SELECT P.K + W FROM R WHERE R.PID = P.ID)", nullptr},
};

// The parameter goes straight to StartUp and picks the kind of database: false runs on disk, true
// in memory.
class SubqueryDifferential : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        MakeP(30, {{"BY_K", "K"}});
        const char* words[] = {"abc", "bad", "cab", "dab", "ace", "bee", "cede", "fade", "gab", "hale"};
        // The products and remainders give fixed, scattered values, so a failure repeats exactly.
        // Row 1 is PID 5, W 7, "fade"; row 24 has PID 5 again with W 12, so a correlated subquery
        // can meet several rows.
        Rows r;
        // PID stays within 0 to 22 and W within 0 to 12. The queries rely on this: W > 100 and PID
        // > 1000 select nothing, and a P row with an ID above 22 has no partner in R. Widening the
        // ranges would quietly remove those empty cases.
        for (int id = 1; id <= 40; ++id)
            r.push_back(
                {std::to_string(id), std::to_string(id * 5 % 23), std::to_string(id * 7 % 13), words[id * 7 % 10]});
        // The values in each row follow this column order. Both engines must get the same rows, or
        // the comparison means nothing.
        MakeBothTables("R",
                       {{"ID", platform::ftInteger, 0},
                        {"PID", platform::ftInteger, 0},
                        {"W", platform::ftInteger, 0},
                        {"S", platform::ftString, 10}},
                       r, {{"BY_PID", "PID"}});
    }
    void TearDown() override {
        SelectFixture::TearDown();
    }

    Rows Theirs(const std::string& sql) { return lite.Select(sql); }

    // Sorts a copy by text, so "10" comes before "2"; that is harmless because both sides are
    // sorted alike. Duplicates stay, so a row returned once too often still fails.
    static Rows Sorted(Rows rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// All queries share one pair of tables, set up once per mode, so the queries must only read.
TEST_P(SubqueryDifferential, TheSameRowsAsSQLite) {
    for (const Pair& q : kQueries) {
        Rows ours;
        try {
            ours = Query(q.Ours);
        } catch (const EQVNException& e) {
            // A non-fatal failure, so the remaining queries still run. The comparison is skipped
            // because there are no rows of ours to compare.
            ADD_FAILURE() << q.Ours << ": " << e.Message();
            continue;
        }
        const Rows theirs = Theirs(q.Theirs ? q.Theirs : q.Ours);
        EXPECT_EQ(Sorted(ours), Sorted(theirs)) << q.Ours;
    }
    // The processor must go before the count, so that result tables it still holds are not taken
    // for leftovers.
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// GoogleTest needs these suffixes to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SubqueryDifferential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
