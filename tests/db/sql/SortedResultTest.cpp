// A statement's own result ordered by columns no index serves has its rows
// put in order in memory instead of getting a sort index. Every shape is run
// with no memory allowed (the index) and with budgets that run out before or
// while the rows are gathered, and with enough: the same rows in the same
// order read forwards and backwards, ties kept in the order the index keeps
// them, and no result table left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "db/storage/QVNMemoryRecordManager.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// Restores the budget of the sort in memory, whatever a test set.
struct Budget {
    size_t kept = TQVNAO::FSortResultBytes;
    ~Budget() { TQVNAO::FSortResultBytes = kept; }
};

// CP932 texts: kana, full-width letters in both cases, Greek, and ASCII
// that differs in case, trailing blanks and emptiness only.
const std::vector<std::string> kTexts = {
    "abc",      "ABC",      "Abc",      "abc ",     "abc  ",   "",          " ",          "b",
    "B",        "_x",       "Z",        "a\\b",     "\x82\xa0", "\x82\xa2", "\x83\x41",  "\x82\x60\x82\x61",
    "\x82\x81\x82\x82",     "\x83\x9f", "\x83\xbf", "\x82\xa0\x82\xa0", "\x95\x5c", "\x83\x5c", "zz\x82\xa0"};

class SortedResults : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // T: ids in a shuffled order, so that rows whose order keys tie arrive
    // out of id order; L repeats long prefixes, so keys reach their cut.
    void MakeRows(int count) {
        std::mt19937 random(20261214);
        const std::vector<int> ids = ShuffledIds(count, random);
        const std::vector<std::string> doubles = {"0", "-0", "1.5", "-1.5", "1E300", "-1E-300", "3", ""};
        const std::vector<std::string> dates = {"2024/02/29", "1899/12/30", "1900/01/01", "2099/12/31", ""};
        const std::vector<std::string> money = {"0", "-0.0001", "12.34", "922337203685477", ""};
        Rows rows;
        for (int id : ids) {
            Row row = SortKeyColumns(id, kTexts, random);
            row.push_back(Pick(doubles, random));
            row.push_back(Pick(dates, random));
            row.push_back(Pick(money, random));
            row.push_back(random() % 7 == 0 ? "" : (random() % 2 ? "True" : "False"));
            rows.push_back(std::move(row));
        }
        MakeTable("T",
                  {{"ID", platform::ftInteger, 0},
                   {"S", platform::ftString, 20},
                   {"L", platform::ftString, 250},
                   {"I", platform::ftInteger, 0},
                   {"D", platform::ftFloat, 0},
                   {"DT", platform::ftDate, 0},
                   {"C", platform::ftCurrency, 0},
                   {"B", platform::ftBoolean, 0}},
                  rows, {{"TID", "ID"}});
    }
};

// Every shape against the index: no memory, a budget smaller than the rows
// themselves, one that runs out while the order's entries are gathered, and
// the default.
TEST_P(SortedResults, RowsSortedInMemoryMatchTheSortIndex) {
    Budget budget;
    MakeRows(400);
    const char* const sqls[] = {
        "SELECT * FROM T ORDER BY S",
        "SELECT * FROM T ORDER BY S DESC",
        "SELECT ID, S FROM T ORDER BY S, ID DESC",
        "SELECT ID, L FROM T ORDER BY L",
        "SELECT ID, L FROM T ORDER BY L DESC",
        "SELECT * FROM T ORDER BY I, S DESC",
        "SELECT * FROM T ORDER BY B, DT DESC, C",
        "SELECT ID, D FROM T ORDER BY D",
        "SELECT ID, D, I FROM T ORDER BY D DESC, I",
        "SELECT ID, C FROM T ORDER BY C DESC",
        "SELECT ID, S FROM T ORDER BY 2",
        "SELECT ID, S, I FROM T ORDER BY 3 DESC, 2",
        "SELECT ID, I * 2 - ID AS X FROM T ORDER BY X DESC",
        "SELECT ID, UPPER(S) AS U FROM T ORDER BY U",
        "SELECT S AS NAME, ID FROM T ORDER BY NAME",
        "SELECT TOP 7 * FROM T ORDER BY S",
        "SELECT TOP 5 ID, S FROM T ORDER BY S DESC",
        "SELECT DISTINCT S FROM T ORDER BY S",
        "SELECT DISTINCT I, B FROM T ORDER BY B DESC, I",
        "SELECT S, I FROM T WHERE I > 0 ORDER BY S",
        "SELECT * FROM T WHERE ID < 0 ORDER BY S",
        "SELECT I, COUNT(*) AS N FROM T GROUP BY I ORDER BY N DESC",
        "SELECT S FROM T UNION ALL SELECT S FROM T WHERE ID < 50 ORDER BY 1",
        "SELECT S, ID FROM T WHERE ID < 100 UNION SELECT S, ID FROM T WHERE ID > 300 ORDER BY 1 DESC",
        "SELECT * FROM (SELECT S, I FROM T ORDER BY S) Q WHERE I > 1",
        "SELECT A.ID, B.S FROM T A, T B WHERE A.ID = B.ID ORDER BY B.S, A.I",
        "SELECT ID FROM T WHERE S IN (SELECT S FROM T WHERE I = 1 ORDER BY S) ORDER BY S",
        "SELECT * FROM T ORDER BY NOSUCH",
        "SELECT ID FROM T ORDER BY 3",
    };
    for (const char* sql : sqls) {
        TQVNAO::FSortResultBytes = 0;
        const Shown indexed = ShowResult(sql);
        ASSERT_FALSE(HasFailure()) << sql;
        for (size_t bytes : {size_t{4096}, size_t{20000}, size_t{130000}, budget.kept}) {
            TQVNAO::FSortResultBytes = bytes;
            EXPECT_EQ(ShowResult(sql), indexed) << sql << " within " << bytes << " bytes";
        }
    }
    ExpectNoLeftovers("the sorted results");
}

// A live request, a running transaction and an INTO table take the index
// as before, and give the rows the index gives.
TEST_P(SortedResults, LiveTransactionAndIntoResultsMatchTheSortIndex) {
    Budget budget;
    MakeRows(120);
    const auto both = [&](const std::function<Shown()>& run, const std::string& what) {
        TQVNAO::FSortResultBytes = 0;
        const Shown indexed = run();
        TQVNAO::FSortResultBytes = budget.kept;
        EXPECT_EQ(run(), indexed) << what;
    };
    both([&] { return ShowResult("SELECT * FROM T ORDER BY S DESC", true); }, "live plain table");
    both([&] { return ShowResult("SELECT ID, S FROM T WHERE I > 0 ORDER BY S", true); }, "live filtered");
    both([&] { return ShowResult("SELECT ID, UPPER(S) AS U FROM T ORDER BY U", true); }, "live computed");
    both(
        [&] {
            ShowResult("START TRANSACTION");
            Shown shown = ShowResult("SELECT ID, S FROM T ORDER BY S");
            ShowResult("ROLLBACK");
            return shown;
        },
        "in a transaction");
    int round = 0;
    both(
        [&] {
            const std::string into = "R" + std::to_string(++round);
            Shown made = ShowResult("SELECT ID, S INTO " + into + " FROM T ORDER BY S");
            Shown copied = ShowResult("SELECT * FROM " + into);
            copied.Error += made.Error;
            ShowResult("DROP TABLE " + into);
            return copied;
        },
        "into a table");
    ExpectNoLeftovers("live, transaction and INTO results");
}

// A query prepared once and run again with new parameters, rows added and
// a column's values changed between runs: each run shows its own rows in
// the order the index gives them.
TEST_P(SortedResults, PreparedRunsMatchTheSortIndex) {
    Budget budget;
    MakeRows(150);
    TQVNQuery query(nullptr);
    query.SetDatabaseName(inMemory ? "MEMORY" : "DB");
    query.SetSQLText("SELECT ID, S, I FROM T WHERE I >= :lo ORDER BY S DESC, I");
    const auto runs = [&] {
        std::vector<Shown> shown;
        for (int lo : {-3, 1, 3, 9}) {
            query.Params().Items(0).SetAsInteger(lo);
            query.Open();
            shown.push_back(ShownBy(&query));
            query.Close();
        }
        return shown;
    };
    for (int change = 0; change < 3; ++change) {
        TQVNAO::FSortResultBytes = 0;
        const std::vector<Shown> indexed = runs();
        TQVNAO::FSortResultBytes = budget.kept;
        EXPECT_EQ(runs(), indexed) << "after change " << change;
        ShowResult("INSERT INTO T (ID, S, I) VALUES (" + std::to_string(1000 + change) + ", 'abc', 2)");
        ShowResult("UPDATE T SET S = 'B' WHERE ID % 5 = " + std::to_string(change));
    }
    query.UnPrepare();
    ExpectNoLeftovers("prepared runs");
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SortedResults, ::testing::Bool());

// The store refuses an order that does not name every record once and
// keeps its records as they were.
TEST(TemporaryRecordReorder, RefusesAnIncompleteOrderAndKeepsTheRecords) {
    TQVNTemporaryRecordManager records(4, 10, 10, true);
    TQVNPageItemID id;
    for (uint8_t v = 0; v < 3; ++v) {
        const uint8_t buffer[4] = {v, v, v, v};
        ASSERT_TRUE(records.AddRecord(0, buffer, id));
    }
    const auto idOf = [](int64_t n) { return TQVNTemporaryRecordManager::RecordIDOf(n); };
    const auto firstBytes = [&] {
        std::vector<int> out;
        for (int64_t n = 0; n < 3; ++n) {
            TQVNNavigationInfo nav;
            uint8_t buffer[4] = {};
            nav.RecordBuffer = buffer;
            nav.RecordID = idOf(n);
            nav.GetRecordMode = grmCurrent;
            records.GetRecordBuffer(0, nav);
            out.push_back(buffer[0]);
        }
        return out;
    };
    EXPECT_THROW(records.Reorder({idOf(0), idOf(1)}), std::logic_error);
    EXPECT_THROW(records.Reorder({idOf(0), idOf(0), idOf(2)}), std::logic_error);
    EXPECT_THROW(records.Reorder({idOf(0), idOf(1), idOf(3)}), std::logic_error);
    EXPECT_EQ(firstBytes(), (std::vector<int>{0, 1, 2}));
    records.Reorder({idOf(2), idOf(0), idOf(1)});
    EXPECT_EQ(firstBytes(), (std::vector<int>{2, 0, 1}));
}

}  // namespace
