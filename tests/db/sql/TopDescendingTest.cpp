// TOP n ... ORDER BY columns DESC over a base table: whether the rows come
// through an ascending index read backwards or a descending index built for
// the statement, they are the same rows in the same order, ties in the order
// a descending index keeps them (the order the rows were stored in) and
// NULLs last, also where a run of equal keys crosses the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

struct ModelRow {
    int Id;
    std::optional<int> K;
    std::string D;
    int Y;
};

class TopDescending : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        Rows rows;
        // Runs of equal keys of several lengths, NULLs among them, and a
        // second column whose order disagrees with the stored order.
        for (int i = 0; i < 60; ++i) {
            ModelRow row{i + 1, std::nullopt, "", 100 - i};
            if (i % 11 != 3) row.K = (i * 7) % 9;
            // -0 and 0 are one key.
            static const char* const kReals[] = {"1.5", "-0", "0", "2.25", "0", "-1"};
            row.D = kReals[i % 6];
            model.push_back(row);
            rows.push_back({std::to_string(row.Id), row.K ? std::to_string(*row.K) : "", row.D,
                            std::to_string(row.Y)});
        }
        const std::vector<Column> columns = {{"ID", platform::ftInteger, 0},
                                             {"K", platform::ftInteger, 0},
                                             {"D", platform::ftFloat, 0},
                                             {"Y", platform::ftInteger, 0}};
        MakeTable("PLAIN", columns, rows);
        MakeTable("ASCK", columns, rows, {{"ASCK_K", "K"}, {"ASCK_D", "D"}});
        // An ascending index on more columns orders ties by them: it must
        // not stand in for a descending index on K alone.
        MakeTable("WIDE", columns, rows, {{"WIDE_KY", "K;Y"}});
    }

    // The model's ids by K descending, NULLs last, ties in stored order.
    Rows TopByK(size_t N, bool OddOnly) const {
        std::vector<ModelRow> sorted;
        for (const ModelRow& r : model)
            if (!OddOnly || r.Id % 2 == 1) sorted.push_back(r);
        std::stable_sort(sorted.begin(), sorted.end(), [](const ModelRow& a, const ModelRow& b) {
            if (a.K == b.K) return false;
            if (!a.K || !b.K) return !b.K;
            return *a.K > *b.K;
        });
        Rows rows;
        for (size_t i = 0; i < sorted.size() && i < N; ++i)
            rows.push_back({std::to_string(sorted[i].Id), sorted[i].K ? std::to_string(*sorted[i].K) : "<null>"});
        return rows;
    }

    std::vector<ModelRow> model;
};

TEST_P(TopDescending, EveryWindowMatchesTheStoredOrderOfTies) {
    // Cuts inside a run, at its end, past every row, and over an empty
    // selection.
    for (size_t n : {1, 2, 5, 7, 8, 20, 53, 54, 60, 100}) {
        for (const char* table : {"PLAIN", "ASCK", "WIDE"}) {
            SCOPED_TRACE(std::string(table) + " TOP " + std::to_string(n));
            const std::string top = "SELECT TOP " + std::to_string(n) + " ID, K FROM " + table;
            EXPECT_EQ(Query(top + " ORDER BY K DESC"), TopByK(n, false));
            EXPECT_EQ(Query(top + " WHERE ID - (ID / 2) * 2 = 1 ORDER BY K DESC"), TopByK(n, true));
            EXPECT_TRUE(Query(top + " WHERE ID < 0 ORDER BY K DESC").empty());
        }
    }
}

TEST_P(TopDescending, RealKeysThatCompareEqualStayInStoredOrder) {
    for (size_t n : {3, 10, 25, 60}) {
        SCOPED_TRACE(n);
        const std::string columns = "SELECT TOP " + std::to_string(n) + " ID, D FROM ";
        EXPECT_EQ(Query(columns + "ASCK ORDER BY D DESC"), Query(columns + "PLAIN ORDER BY D DESC"));
    }
}

TEST_P(TopDescending, WholeRowsMatchTheBuiltDescendingIndex) {
    for (size_t n : {1, 4, 7, 8, 30, 60}) {
        SCOPED_TRACE(n);
        const std::string top = "SELECT TOP " + std::to_string(n) + " * FROM ";
        for (const char* order : {" ORDER BY K DESC", " ORDER BY D DESC", " WHERE Y > 50 ORDER BY K DESC"})
            EXPECT_EQ(Query(top + "ASCK" + order), Query(top + "PLAIN" + order)) << order;
    }
}

TEST_P(TopDescending, AnEmptyTableGivesNoRows) {
    MakeTable("EMPTY", {{"K", platform::ftInteger, 0}}, {}, {{"EMPTY_K", "K"}});
    EXPECT_TRUE(Query("SELECT TOP 5 K FROM EMPTY ORDER BY K DESC").empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, TopDescending, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
