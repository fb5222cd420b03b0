// Sorting inputs larger than the page cache: ORDER BY (ascending and
// descending, ties and NULLs), GROUP BY with a NULL group, UNION and UNION
// ALL over overlapping halves, a join on a key with runs, and an empty
// input, each checked against a model of the rows. Their sort indexes span
// many pages at several levels, so the temporary pages spill.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// Enough rows, each with a long filler, for more than the default cache.
constexpr int kRows = 40000;
constexpr int kKeys = 613;

struct ModelRow {
    int Id;
    std::optional<int> K;
    std::string S;
};

std::string Text(const std::optional<int>& Value) { return Value ? std::to_string(*Value) : "<null>"; }

class LargeSort : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        const std::string filler(80, 'x');
        Rows rows;
        for (int i = 0; i < kRows; ++i) {
            ModelRow row{i + 1, std::nullopt, ""};
            if (i % 97 != 0) row.K = static_cast<int>((i * 7919LL) % kKeys);
            // Distinct lowercase words in a shuffled order: byte order is the
            // collation's order for them.
            char word[16];
            std::snprintf(word, sizeof word, "w%06lld", (i * 104729LL) % kRows);
            row.S = word;
            model.push_back(row);
            rows.push_back({std::to_string(row.Id), row.K ? std::to_string(*row.K) : "", row.S, filler});
        }
        TQVNTable& t = MakeTable("T",
                                 {{"ID", platform::ftInteger, 0},
                                  {"K", platform::ftInteger, 0},
                                  {"S", platform::ftString, 12},
                                  {"P", platform::ftString, 100}},
                                 {});
        // The rows go in with one commit.
        if (!inMemory) {
            database->Open();
            database->StartTransaction();
        }
        AppendRows(t, rows);
        if (!inMemory) database->Commit();
        Rows keys;
        for (int k = 0; k < kKeys; ++k) keys.push_back({std::to_string(k), "w" + std::to_string(k % 7)});
        MakeTable("U", {{"K", platform::ftInteger, 0}, {"W", platform::ftString, 8}}, keys);
    }

    // The model's rows in ID order, sorted stably on K: equal keys keep the
    // order the rows were read in.
    Rows ByK(bool Descending) const {
        std::vector<ModelRow> sorted = model;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const ModelRow& a, const ModelRow& b) {
            // NULL is below every value, and above every value descending.
            if (a.K == b.K) return false;
            if (!a.K || !b.K) return Descending ? !b.K : !a.K;
            return Descending ? *a.K > *b.K : *a.K < *b.K;
        });
        Rows rows;
        for (const ModelRow& r : sorted) rows.push_back({std::to_string(r.Id), Text(r.K)});
        return rows;
    }

    std::vector<ModelRow> model;
};

TEST_P(LargeSort, OrderByKeepsTiesInReadOrderWithNullsAtTheLowEnd) {
    EXPECT_EQ(Query("SELECT ID, K FROM T ORDER BY K"), ByK(false));
    EXPECT_EQ(Query("SELECT ID, K FROM T ORDER BY K DESC"), ByK(true));

    std::vector<ModelRow> byS = model;
    std::sort(byS.begin(), byS.end(), [](const ModelRow& a, const ModelRow& b) { return a.S < b.S; });
    Rows expected;
    for (const ModelRow& r : byS) expected.push_back({std::to_string(r.Id), r.S});
    EXPECT_EQ(Query("SELECT ID, S FROM T ORDER BY S"), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Query("SELECT ID, S FROM T ORDER BY S DESC"), expected);
}

TEST_P(LargeSort, GroupsCountEveryRowOnceWithTheNullGroupFirst) {
    std::map<std::optional<int>, int> counts;
    for (const ModelRow& r : model) ++counts[r.K];
    Rows expected;
    for (const auto& [k, n] : counts) expected.push_back({Text(k), std::to_string(n)});
    EXPECT_EQ(Query("SELECT K, COUNT(*) FROM T GROUP BY K"), expected);
}

TEST_P(LargeSort, UnionKeepsEachKeyOnceAndUnionAllKeepsEveryRow) {
    std::set<std::optional<int>> keys;
    for (const ModelRow& r : model) keys.insert(r.K);
    Rows expected;
    for (const std::optional<int>& k : keys) expected.push_back({Text(k)});
    const std::string half = std::to_string(kRows / 2), third = std::to_string(kRows / 3);
    EXPECT_EQ(Query("SELECT K FROM T WHERE ID <= " + half + " UNION SELECT K FROM T WHERE ID > " + third), expected);
    const Rows all =
        Query("SELECT K FROM T WHERE ID <= " + half + " UNION ALL SELECT K FROM T WHERE ID > " + third);
    EXPECT_EQ(all.size(), static_cast<size_t>(kRows / 2 + kRows - kRows / 3));
}

TEST_P(LargeSort, AJoinOnARunningKeyMeetsEveryPartner) {
    Rows expected;
    for (const ModelRow& r : model)
        if (r.K) expected.push_back({std::to_string(r.Id), "w" + std::to_string(*r.K % 7)});
    EXPECT_EQ(Query("SELECT T.ID, U.W FROM T INNER JOIN U ON T.K = U.K ORDER BY T.ID"), expected);
}

TEST_P(LargeSort, AnEmptyInputSortsGroupsAndUnitesToNothing) {
    EXPECT_EQ(Query("SELECT ID, K FROM T WHERE ID < 0 ORDER BY K DESC"), Rows{});
    EXPECT_EQ(Query("SELECT K, COUNT(*) FROM T WHERE ID < 0 GROUP BY K"), Rows{});
    EXPECT_EQ(Query("SELECT K FROM T WHERE ID < 0 UNION SELECT K FROM T WHERE ID < 0"), Rows{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, LargeSort, ::testing::Bool());

}  // namespace
