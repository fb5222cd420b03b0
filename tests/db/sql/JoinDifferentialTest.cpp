// Joins run by us and by SQLite over the same random rows: small integer
// keys with duplicates and NULLs, non-NULL value columns. Every join kind,
// with and without a further ON condition, non-equi conditions, joins
// nested on both sides and chains whose ON conditions name earlier items. Results are compared as multisets; the seed of a
// failing round is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

struct Pair {
    const char* Ours;
    // nullptr: the same text.
    const char* Theirs;
    // ORDER BY fixes the order of the rows.
    bool Ordered = false;
};

const Pair kQueries[] = {
    // cross
    {"SELECT A.ID, B.ID FROM A CROSS JOIN B", nullptr},
    {"SELECT A.ID, B.ID FROM A, B", nullptr},
    // inner
    {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K", nullptr},
    {"SELECT A.ID, B.ID, B.W FROM A INNER JOIN B ON B.K = A.K AND A.V < B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K AND A.V = B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A JOIN B USING (K)", nullptr},
    {"SELECT A.ID, B.ID FROM A NATURAL JOIN B", nullptr},
    {"SELECT A.ID, B.ID FROM A, B WHERE A.K = B.K", nullptr},
    {"SELECT A.ID, B.ID FROM A, B WHERE B.K = A.K AND A.V > 3", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A, B, C WHERE A.K = B.K AND B.ID = C.ID", nullptr},
    {"SELECT A.ID, B.ID FROM A JOIN B ON A.V < B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K WHERE A.V + B.W > 8", nullptr},
    // left
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT OUTER JOIN B ON A.K = B.K AND A.V < B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.V < B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B USING (K)", nullptr},
    {"SELECT A.ID, B.ID FROM A NATURAL LEFT JOIN B", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K WHERE B.ID IS NULL", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K AND B.W > 4", nullptr},
    // right
    {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.K = B.K", nullptr},
    {"SELECT A.ID, B.ID FROM A RIGHT OUTER JOIN B ON A.K = B.K AND A.V > B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.V > B.W", nullptr},
    // full
    {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K", nullptr},
    {"SELECT A.ID, B.ID FROM A FULL OUTER JOIN B ON A.K = B.K AND A.V < B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.V < B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.ID = B.ID", nullptr},
    {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.V = B.W", nullptr},
    {"SELECT A.ID, B.ID FROM A FULL JOIN B USING (K)", nullptr},
    {"SELECT A.ID, B.ID FROM A NATURAL FULL JOIN B", nullptr},
    {"SELECT B.ID, A.ID, A.K FROM B FULL JOIN A ON B.K = A.K", nullptr},
    // the same keys with a further condition that always holds take the
    // pass that records matched rows instead of the merge
    {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.ID = A.ID",
     "SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K"},
    // full joins over full joins: keys made null by the inner join
    {"SELECT A.ID, B.ID, C.ID FROM (A FULL JOIN B ON A.K = B.K) FULL JOIN C ON B.K = C.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A FULL JOIN (B FULL JOIN C ON B.K = C.K) ON A.K = C.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM (A LEFT JOIN B ON A.K = B.K) FULL JOIN C ON B.K = C.K AND A.K = C.K", nullptr},
    // nested on either side
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN (B LEFT JOIN C ON B.K = C.K) ON A.ID = B.ID", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM (A LEFT JOIN B ON A.K = B.K) FULL JOIN C ON B.ID = C.ID", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM (A JOIN B ON A.K = B.K) RIGHT JOIN C ON A.ID = C.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN (B JOIN C ON B.K = C.K) ON A.K = B.ID", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM (A FULL JOIN B ON A.K = B.K) LEFT JOIN C ON A.V = C.U AND B.W < C.U",
     nullptr},
    // chains: ON conditions naming tables of earlier items
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B ON A.K = B.K JOIN C ON C.K = A.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B ON A.K = B.K JOIN C ON C.K = A.K AND C.U < B.W", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN B ON A.K = B.K LEFT JOIN C ON C.K = A.K AND C.U > B.W", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN B ON A.K = B.K LEFT JOIN C ON C.K = B.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A FULL JOIN B ON A.K = B.K FULL JOIN C ON C.K = A.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A RIGHT JOIN B ON A.K = B.K JOIN C ON C.ID = A.ID", nullptr},
    // a JOIN b JOIN c ON ...: the ON belongs to b JOIN c, and what it says
    // of a joins a to the pair
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B JOIN C ON A.K = C.K",
     "SELECT A.ID, B.ID, C.ID FROM A JOIN (B CROSS JOIN C) ON A.K = C.K"},
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B JOIN C ON A.K = B.K AND B.K = C.K", nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B JOIN C ON B.K = C.K AND A.V < C.U",
     "SELECT A.ID, B.ID, C.ID FROM A JOIN (B JOIN C ON B.K = C.K) ON A.V < C.U"},
    {"SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN B JOIN C ON A.K = B.K",
     "SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN (B CROSS JOIN C) ON A.K = B.K"},
    {"SELECT A.ID, B.ID, C.ID FROM A FULL JOIN B JOIN C ON B.K = C.K AND A.K = C.K",
     "SELECT A.ID, B.ID, C.ID FROM A FULL JOIN (B JOIN C ON B.K = C.K) ON A.K = C.K"},
    {"SELECT A.ID, B.ID, C.ID FROM A RIGHT JOIN B JOIN C ON B.K = C.K AND A.V < C.U AND A.K = B.K",
     "SELECT A.ID, B.ID, C.ID FROM A RIGHT JOIN (B JOIN C ON B.K = C.K) ON A.V < C.U AND A.K = B.K"},
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B LEFT JOIN C ON B.K = C.K ON A.K = C.K",
     "SELECT A.ID, B.ID, C.ID FROM A JOIN (B LEFT JOIN C ON B.K = C.K) ON A.K = C.K"},
    {"SELECT B.ID, C.ID, A.ID FROM B JOIN C ON A.K = C.K JOIN A",
     "SELECT B.ID, C.ID, A.ID FROM B CROSS JOIN C JOIN A ON A.K = C.K"},
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN B JOIN C ON B.K = C.K ON A.K = B.K",
     "SELECT A.ID, B.ID, C.ID FROM A JOIN (B JOIN C ON B.K = C.K) ON A.K = B.K"},
    {"SELECT A.ID, B.ID, C.ID FROM A JOIN (B JOIN C ON A.ID = C.ID)",
     "SELECT A.ID, B.ID, C.ID FROM A JOIN (B CROSS JOIN C) ON A.ID = C.ID"},
    // WHERE equalities stay above an outer join whose null side holds the
    // inner join they name
    {"SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN (B JOIN C ON B.K = C.K) ON A.ID = B.ID WHERE B.W = C.U",
     nullptr},
    {"SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN (B CROSS JOIN C) ON A.K = B.K WHERE B.ID = C.ID", nullptr},
    // DISTINCT over an outer join whose ON reads a column the list lacks
    {"SELECT DISTINCT A.K, B.ID FROM (A JOIN C ON A.K = C.K) LEFT JOIN B ON A.K = B.K AND A.V < B.W", nullptr},
    {"SELECT DISTINCT A.K, B.K FROM A LEFT JOIN B ON A.K = B.K AND A.V < B.W", nullptr},
    {"SELECT DISTINCT A.K, C.K FROM A JOIN C ON A.K = C.K", nullptr},
    // grouping over a join, also by an ambiguous column
    {"SELECT K, COUNT(*) AS N FROM A JOIN B ON A.ID = B.ID GROUP BY K",
     "SELECT A.K, COUNT(*) AS N FROM A JOIN B ON A.ID = B.ID GROUP BY A.K, B.K"},
    {"SELECT A.K, COUNT(B.ID) AS N, SUM(B.W) AS S FROM A LEFT JOIN B ON A.K = B.K GROUP BY A.K", nullptr},
    // filters on one side, sorting, TOP and counting over joins
    {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K WHERE A.V > 4 AND B.W < 5", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K WHERE B.W > 3", nullptr},
    {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K ORDER BY A.ID, B.ID", nullptr, true},
    {"SELECT TOP 5 A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K ORDER BY A.ID DESC, B.ID",
     "SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K ORDER BY A.ID DESC, B.ID LIMIT 5", true},
    {"SELECT COUNT(*) AS N FROM A JOIN B ON A.K = B.K", nullptr},
    {"SELECT COUNT(*) AS N FROM A, B", nullptr},
    {"SELECT A.ID, A.V + B.W AS S FROM A RIGHT JOIN B ON A.K = B.K", nullptr},
    {"SELECT A.ID FROM A WHERE EXISTS (SELECT B.ID FROM B JOIN C ON B.K = C.K WHERE B.ID = A.ID)", nullptr},
    // subqueries as join inputs
    {"SELECT X.K, Y.ID FROM (SELECT K, V FROM A WHERE V > 2) X JOIN (SELECT ID, K FROM B) Y ON X.K = Y.K",
     nullptr},
};

struct Table {
    const char* Name;
    const char* Value;
};
const Table kTables[] = {{"A", "V"}, {"B", "W"}, {"C", "U"}};

class JoinDifferential : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // Fresh tables of 0-20 rows on both sides.
    void FillTables(std::mt19937& random) {
        DropTables();
        for (const Table& table : kTables) {
            const int count = static_cast<int>(random() % 21);
            Rows rows;
            for (int id = 1; id <= count; ++id) {
                const int k = static_cast<int>(random() % 6);
                const std::string key = k == 5 ? "" : std::to_string(k);
                const std::string value = std::to_string(random() % 10);
                rows.push_back({std::to_string(id), key, value});
            }
            const std::vector<Column> columns = {
                {"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}, {table.Value, platform::ftInteger, 0}};
            MakeBothTables(table.Name, columns, rows);
        }
    }
};

TEST_P(JoinDifferential, TheSameRowsAsSQLite) {
    // QVN_JOIN_SEED repeats a printed seed.
    const char* fixed = std::getenv("QVN_JOIN_SEED");
    const unsigned base = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    const int rounds = storagetest::SoakRounds(6, 400);
    for (int round = 0; round < rounds; ++round) {
        const unsigned seed = base + static_cast<unsigned>(round);
        std::mt19937 random(seed);
        FillTables(random);
        for (const Pair& q : kQueries) {
            lite.ExpectSameRows([&] { return Query(q.Ours); }, q.Theirs ? q.Theirs : q.Ours, q.Ordered,
                                "seed " + std::to_string(seed) + ": " + q.Ours);
        }
        if (HasFailure()) break;
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// Long runs of equal keys on both sides, keys that skip runs of the other
// side, NULLs, texts that differ only in case or only past their first 20
// bytes, and a key of two columns: the merge goes back to a run's first row
// only for an outer row of the run's key, and resumes after the run for a
// greater one.
TEST_P(JoinDifferential, RunsOfEqualKeysMeetEveryOuterRowOfTheirKey) {
    const std::string prefix(24, 'q');
    const char* texts[] = {"abc", "ABC", "Abc", "abd", "", "zz"};
    auto fill = [&](const char* name, const char* value, int count, int keyStep, int keyPeriod) {
        Rows rows;
        for (int id = 1; id <= count; ++id) {
            const int k = (id * keyStep) % keyPeriod;
            const std::string key = k == keyPeriod - 1 ? "" : std::to_string(k);
            const char* text = texts[id % 6];
            const std::string s = *text == 0 ? "" : (id % 4 == 0 ? prefix + text : text);
            rows.push_back({std::to_string(id), key, s, std::to_string(id % 3), std::to_string(id % 7)});
        }
        MakeBothTables(name, {{"ID", platform::ftInteger, 0},
                              {"K", platform::ftInteger, 0},
                              {"S", platform::ftString, 40},
                              {"M", platform::ftInteger, 0},
                              {value, platform::ftInteger, 0}},
                       rows);
    };
    // A: many rows per key; B: few rows per key, keys A lacks; C: empty.
    fill("A", "V", 60, 1, 7);
    fill("B", "W", 13, 2, 9);
    fill("C", "U", 0, 1, 2);
    const Pair queries[] = {
        {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K", nullptr},
        {"SELECT A.ID, B.ID FROM B JOIN A ON B.K = A.K AND A.V < B.W", nullptr},
        {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K", nullptr},
        {"SELECT A.ID, B.ID FROM B LEFT JOIN A ON A.K = B.K AND A.V > B.W", nullptr},
        {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.K = B.K AND A.V <> B.W", nullptr},
        {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K AND A.V < B.W", nullptr},
        {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K", nullptr},
        {"SELECT A.ID, B.ID FROM A JOIN B ON A.S = B.S", nullptr},
        {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.S = B.S AND A.M = B.M", nullptr},
        {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K AND A.M = B.M", nullptr},
        {"SELECT A.ID, C.ID FROM A LEFT JOIN C ON A.K = C.K", nullptr},
        {"SELECT A.ID, C.ID FROM C RIGHT JOIN A ON A.S = C.S", nullptr},
        {"SELECT B.K, COUNT(*) AS N FROM A JOIN B ON A.K = B.K GROUP BY B.K", nullptr},
    };
    for (const Pair& q : queries)
        lite.ExpectSameRows([&] { return Query(q.Ours); }, q.Theirs ? q.Theirs : q.Ours, q.Ordered, q.Ours);
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, JoinDifferential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
