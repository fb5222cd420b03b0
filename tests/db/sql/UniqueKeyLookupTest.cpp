// A filter that pins the one column of a unique index to a value lets the
// fill stop after the first row it reads. Each query here is one where that
// stop must happen, or one that looks close to it but can pass more than one
// row (a key that repeats, a key of two columns, an OR, a column on both
// sides, a key fixed per outer row): all are compared with SQLite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

const QueryPair kQueries[] = {
    // the stop: one row or none
    {"SELECT * FROM U WHERE ID = 17", nullptr, false},
    {"SELECT * FROM U WHERE 17 = ID", nullptr, false},
    {"SELECT * FROM U WHERE ID = 999", nullptr, false},
    {"SELECT S, ID, S FROM U WHERE ID = 3", nullptr, false},
    {"SELECT ID * 2 AS D, S FROM U WHERE ID = 4", nullptr, false},
    {"SELECT * FROM U WHERE ID = 6 AND G = 1", nullptr, false},
    {"SELECT * FROM U WHERE ID = 6 AND G = 2", nullptr, false},
    {"SELECT * FROM U WHERE G < 3 AND ID = 8 AND S <> 'x'", nullptr, false},
    {"SELECT * FROM U WHERE W = 90", nullptr, false},
    {"SELECT DISTINCT G FROM U WHERE ID = 5", nullptr, false},
    {"SELECT TOP 1 ID FROM U WHERE ID = 9", "SELECT ID FROM U WHERE ID = 9 LIMIT 1", false},
    {"SELECT ID, S FROM U WHERE ID = 10 ORDER BY S", nullptr, true},
    {"SELECT COUNT(*) FROM U WHERE ID = 11", nullptr, false},
    // more than one row may pass (a computed column makes the result a
    // table of its own, which the fill writes)
    {"SELECT ID, G + 0 AS H FROM U WHERE G = 3", nullptr, false},
    {"SELECT ID, N * 1 AS M FROM U WHERE N = 4", nullptr, false},
    {"SELECT ID, S || '!' AS T FROM U WHERE ID = 1 OR ID = 2", nullptr, false},
    {"SELECT ID - 1 AS P FROM U WHERE (ID = 1 AND G = 1) OR ID = 30", nullptr, false},
    {"SELECT ID, ID + G AS T FROM U WHERE ID = G", nullptr, false},
    {"SELECT ID + 0 AS I FROM U WHERE ID = G + 1", nullptr, false},
    {"SELECT ID * 3 AS T FROM U WHERE ID IN (3, 4, 5)", nullptr, false},
    {"SELECT A, B, A + B AS T FROM C WHERE A = 2", nullptr, false},
    {"SELECT A * B AS T FROM C WHERE B = 1", nullptr, false},
    {"SELECT V, A - B AS T FROM C WHERE A = 2 AND B = 3", nullptr, false},
    // the key fixed per outer row
    {"SELECT A, B FROM C WHERE EXISTS (SELECT * FROM U WHERE U.ID = C.A + C.B)", nullptr, false},
    {"SELECT A, (SELECT S FROM U WHERE U.ID = C.B) AS T FROM C", nullptr, false},
    {"SELECT A FROM C WHERE B IN (SELECT G FROM U WHERE U.ID = C.A)", nullptr, false},
    {"SELECT U.ID, C.B FROM U, C WHERE U.ID = C.A AND U.ID = 2", nullptr, false},
};

class UniqueKeyLookup : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        // U: ID and W unique, G and N repeat (N under an index of its own).
        Rows u;
        const char* words[] = {"abc", "bad", "cab", "dab", "ace"};
        for (int id = 1; id <= 40; ++id)
            u.push_back({std::to_string(id), std::to_string(id % 5), std::to_string(id % 7), std::to_string(id * 10),
                         words[id % 5]});
        MakeBothTables("U",
                       {{"ID", platform::ftInteger, 0},
                        {"G", platform::ftInteger, 0},
                        {"N", platform::ftSmallint, 0},
                        {"W", platform::ftInteger, 0},
                        {"S", platform::ftString, 10}},
                       u, {});
        AddIndexes("U", {{"U_PK", "ID", platform::ixPrimary},
                         {"U_W", "W", platform::ixUnique},
                         {"U_N", "N", 0},
                         {"U_G", "G", 0}});
        // C: a key of two columns.
        Rows c;
        for (int a = 1; a <= 6; ++a)
            for (int b = 1; b <= 4; ++b) c.push_back({std::to_string(a), std::to_string(b), "v" + std::to_string(a * b)});
        MakeBothTables("C", {{"A", platform::ftInteger, 0}, {"B", platform::ftInteger, 0}, {"V", platform::ftString, 8}},
                       c, {});
        AddIndexes("C", {{"C_PK", "A;B", platform::ixPrimary}});
    }
    void TearDown() override { SelectFixture::TearDown(); }

    struct Index {
        const char* Name;
        const char* Fields;
        platform::TIndexOptions Options;
    };
    void AddIndexes(const std::string& table, const std::vector<Index>& indexes) {
        for (auto& t : tables) {
            if (t->TableName() != table) continue;
            for (const Index& index : indexes) t->AddIndex(index.Name, index.Fields, index.Options);
        }
    }
};

TEST_P(UniqueKeyLookup, TheSameRowsAsSQLite) {
    ExpectSameRowsAsSQLite(kQueries);
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// Lookups one after another, of keys present and missing, each read their
// key's row and nothing of the lookup before.
TEST_P(UniqueKeyLookup, RerunWithOtherKeysFindsEachRow) {
    for (const int id : {5, 41, 5, 0, 40, 1, 77, 12}) {
        const std::string sql = "SELECT ID, G, S FROM U WHERE ID = " + std::to_string(id);
        lite.ExpectSameRows([&] { return Query(sql); }, sql, false, sql);
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, UniqueKeyLookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
