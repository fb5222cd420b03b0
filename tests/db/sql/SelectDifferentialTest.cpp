// SELECT statements run by us and by SQLite over the same rows. The fixture
// has no NULLs and no empty strings (an empty string is NULL here) and one
// letter case only (our collation orders letters case-insensitively first),
// so any difference is a fault of ours. Results are compared as multisets,
// or as sequences where ORDER BY fixes the order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// One statement checked against both engines. Ours is the text run here and Theirs the SQLite
// wording, needed only where the dialects part, as with TOP against LIMIT.
struct Pair {
    const char* Ours;
    // nullptr: the same text.
    const char* Theirs;
    // True compares row by row, false ignores the order. An ORDER BY entry marked true must leave
    // no ties that show: each one sorts by the columns it selects or ends its sort in ID. The two
    // TOP entries without ORDER BY that are also true count on both engines walking P in the same
    // order.
    bool Ordered;
};

// TOP n, m takes n rows starting at row m, counted from 1, while OFFSET counts the rows skipped,
// so m becomes OFFSET m - 1. TOP 4, 3 is LIMIT 4 OFFSET 2 and gives rows 3 to 6 of the ordered
// result. TOP 3, 4 is LIMIT 3 OFFSET 3. A new entry with a window has to make the same shift in
// its SQLite text.
const Pair kQueries[] = {
    // projections and expressions
    {"SELECT * FROM P", nullptr, false},
    {"SELECT ID, S FROM P", nullptr, false},
    {"SELECT S, ID, G FROM P", nullptr, false},
    {"SELECT ID + G AS A, ID * 3 - G AS B FROM P", nullptr, false},
    {"SELECT X * 2 AS D, ID FROM P", nullptr, false},
    {"SELECT ID, ID FROM P", nullptr, false},
    {"SELECT G * G + 1 AS Q FROM P WHERE ID < 10", nullptr, false},
    {"SELECT ID - 100 AS N FROM P", nullptr, false},
    {"SELECT X + ID AS Y FROM P WHERE X > 10", nullptr, false},
    // WHERE
    {"SELECT ID FROM P WHERE G = 3", nullptr, false},
    {"SELECT ID FROM P WHERE G <> 3", nullptr, false},
    {"SELECT ID FROM P WHERE G > 2 AND ID < 20", nullptr, false},
    {"SELECT ID FROM P WHERE G = 1 OR G = 4", nullptr, false},
    {"SELECT ID FROM P WHERE NOT (G = 1 OR ID > 30)", nullptr, false},
    {"SELECT ID FROM P WHERE ID BETWEEN 5 AND 15", nullptr, false},
    {"SELECT ID FROM P WHERE ID NOT BETWEEN 5 AND 35", nullptr, false},
    {"SELECT ID FROM P WHERE G IN (0, 2, 4)", nullptr, false},
    {"SELECT ID FROM P WHERE G NOT IN (0, 2, 4)", nullptr, false},
    {"SELECT ID FROM P WHERE S LIKE 'b%'", nullptr, false},
    {"SELECT ID FROM P WHERE S LIKE '%a%'", nullptr, false},
    {"SELECT ID FROM P WHERE S NOT LIKE '%e'", nullptr, false},
    {"SELECT ID FROM P WHERE S = 'cab'", nullptr, false},
    {"SELECT ID FROM P WHERE S >= 'c' AND S < 'd'", nullptr, false},
    {"SELECT ID FROM P WHERE X < 5.5", nullptr, false},
    {"SELECT ID FROM P WHERE X >= 12.25 AND G <> 0", nullptr, false},
    {"SELECT ID FROM P WHERE ID * 2 = G + 10", nullptr, false},
    {"SELECT ID FROM P WHERE (G = 1 AND X > 3) OR (G = 2 AND X < 10)", nullptr, false},
    {"SELECT ID, S FROM P WHERE ID = 17", nullptr, false},
    {"SELECT ID FROM P WHERE K = 4", nullptr, false},
    {"SELECT ID FROM P WHERE K > 6 AND K <= 8", nullptr, false},
    {"SELECT ID FROM P WHERE K BETWEEN 2 AND 3 AND G = 1", nullptr, false},
    // DISTINCT
    {"SELECT DISTINCT G FROM P", nullptr, false},
    {"SELECT DISTINCT G, K FROM P", nullptr, false},
    {"SELECT DISTINCT S FROM P WHERE G < 3", nullptr, false},
    {"SELECT DISTINCT G * 2 AS G2 FROM P", nullptr, false},
    {"SELECT DISTINCT G FROM P ORDER BY G DESC", nullptr, true},
    {"SELECT DISTINCT K FROM P WHERE K > 3 ORDER BY K", nullptr, true},
    // ORDER BY
    {"SELECT ID FROM P ORDER BY ID DESC", nullptr, true},
    {"SELECT ID, S FROM P ORDER BY S, ID", nullptr, true},
    {"SELECT ID, S FROM P ORDER BY S DESC, ID DESC", nullptr, true},
    {"SELECT ID, G FROM P ORDER BY 2, 1", nullptr, true},
    {"SELECT ID AS I, G FROM P ORDER BY G DESC, I", nullptr, true},
    {"SELECT ID FROM P ORDER BY X, ID", nullptr, true},
    {"SELECT ID FROM P WHERE G = 2 ORDER BY S DESC, ID", nullptr, true},
    {"SELECT ID * 2 AS D FROM P ORDER BY D DESC", nullptr, true},
    {"SELECT S FROM P WHERE ID < 12 ORDER BY K, ID", nullptr, true},
    {"SELECT P.ID FROM P ORDER BY P.G, P.ID DESC", nullptr, true},
    {"SELECT ID, X FROM P WHERE X > 8 ORDER BY 2 DESC, 1", nullptr, true},
    // TOP
    {"SELECT TOP 5 ID FROM P ORDER BY ID", "SELECT ID FROM P ORDER BY ID LIMIT 5", true},
    {"SELECT TOP 3 ID, S FROM P ORDER BY S DESC, ID", "SELECT ID, S FROM P ORDER BY S DESC, ID LIMIT 3", true},
    {"SELECT TOP 4, 3 ID FROM P ORDER BY ID", "SELECT ID FROM P ORDER BY ID LIMIT 4 OFFSET 2", true},
    {"SELECT TOP 4, 3 ID FROM P WHERE G = 2 ORDER BY ID DESC",
     "SELECT ID FROM P WHERE G = 2 ORDER BY ID DESC LIMIT 4 OFFSET 2", true},
    {"SELECT TOP 2, 2 ID * 10 AS T FROM P WHERE G <> 1 ORDER BY T",
     "SELECT ID * 10 AS T FROM P WHERE G <> 1 ORDER BY T LIMIT 2 OFFSET 1", true},
    {"SELECT TOP 3 ID FROM P WHERE S LIKE 'a%'", "SELECT ID FROM P WHERE S LIKE 'a%' LIMIT 3", true},
    {"SELECT TOP 3, 4 ID FROM P WHERE X > 4", "SELECT ID FROM P WHERE X > 4 LIMIT 3 OFFSET 3", true},
    {"SELECT DISTINCT TOP 2, 2 G FROM P ORDER BY G", "SELECT DISTINCT G FROM P ORDER BY G LIMIT 2 OFFSET 1", true},
    {"SELECT TOP 100 ID FROM P WHERE ID > 37 ORDER BY ID", "SELECT ID FROM P WHERE ID > 37 ORDER BY ID", true},
    {"SELECT TOP 0 ID FROM P", "SELECT ID FROM P LIMIT 0", true},
    // FROM subqueries
    {"SELECT ID FROM (SELECT ID, G FROM P WHERE G = 1) Q", "SELECT ID FROM (SELECT ID, G FROM P WHERE G = 1) Q", false},
    {"SELECT A FROM (SELECT ID * 2 AS A FROM P) Q WHERE A > 60",
     "SELECT A FROM (SELECT ID * 2 AS A FROM P) Q WHERE A > 60", false},
};

// The bool parameter picks the storage: false runs the whole list on a database file, true in
// memory.
class SelectDifferential : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        // The two indexes give conditions on K and on G something to scan, and BY_G_ID has two
        // columns, joined by a semicolon. Conditions on S and X name no column that leads either
        // index, so the list covers both ways of reading.
        MakeP(40, {{"BY_K", "K"}, {"BY_G_ID", "G;ID"}});
    }
    void TearDown() override {
        SelectFixture::TearDown();
    }
};

TEST_P(SelectDifferential, TheSameRowsAsSQLite) {
    for (const Pair& q : kQueries) {
        // Our query goes in as a callable, so ExpectSameRows itself runs it. The lambda holds q by
        // reference, which is enough because it is used within this turn of the loop. An entry
        // whose Theirs is nullptr sends its own text to SQLite.
        lite.ExpectSameRows([&] { return Query(q.Ours); }, q.Theirs ? q.Theirs : q.Ours, q.Ordered, q.Ours);
    }
    // The processor still holds the last statement, and with it that statement's private result
    // tables. It has to go before the tables are listed, or they would count as left behind.
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// The generated names end in Disk or Memory, so a failure tells at once which storage it came
// from.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SelectDifferential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
