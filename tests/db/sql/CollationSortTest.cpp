// ORDER BY, GROUP BY, DISTINCT and UNION over values whose order only the
// engine's comparison knows: text differing in case, full-width and Greek
// letters, trailing spaces, the empty text and NULL, texts that share a
// prefix longer than an index keeps, -0 beside 0, large integers. Each
// result is checked against the rows sorted and grouped by the engine's
// own comparison of typed values, on a database file and in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNTypesDefs.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

constexpr int kRows = 1500;

// 8-bit text is CP932.
const std::vector<std::optional<std::string>> kTexts = {
    std::nullopt, "", " ", "a", "a ", "A", "ab", "aB", "Ab", "AB", "b", "B", "_", "0", "10", "9",
    "\x82\x60", "\x82\x81", "\x83\x9f", "\x83\xbf", "\xb1", "a\x82\x81",
    // Longer than the 20 characters an index keeps of a text: they tie
    // there and differ behind the cut.
    "abcdefghijklmnopqrstAAA", "abcdefghijklmnopqrstaaa", "abcdefghijklmnopqrstaab", "abcdefghijklmnopqrst",
    "ABCDEFGHIJKLMNOPQRSTa", "abcdefghijklmnopqrsT"};
const std::vector<std::optional<double>> kReals = {std::nullopt, -0.0, 0.0, -1.5, 2.5, 1e300, -1e300, 5e-324};
const std::vector<std::optional<int64_t>> kIntegers = {std::nullopt,          0, -1, 1, 4294967296LL, -4294967296LL,
                                                       9007199254740993LL, INT64_MIN + 1, INT64_MAX};

struct ModelRow {
    int Id;
    std::optional<std::string> S;
    std::optional<double> X;
    std::optional<int64_t> N;
};

// -1, 0, 1 with NULL first, as the key comparison has it.
template <typename T, typename Compare>
int WithNulls(const std::optional<T>& A, const std::optional<T>& B, Compare C) {
    if (!A || !B) return A ? 1 : B ? -1 : 0;
    return C(*A, *B);
}

// The engine's comparison of whole texts: every letter first, then case.
int CompareText(const std::optional<std::string>& A, const std::optional<std::string>& B) {
    return WithNulls(A, B, [](const std::string& a, const std::string& b) { return QVNCompareAnsiText(a, b, false); });
}

// How an index stored in a database file orders texts: it keeps their first
// 20 bytes and compares those, case included; only texts that tie there and
// reach the cut are ordered by their whole values.
int CompareTextAsStored(const std::optional<std::string>& A, const std::optional<std::string>& B) {
    return WithNulls(A, B, [](const std::string& a, const std::string& b) {
        const size_t cut = kQVNDefaultMaxIndexedSize;
        const int c = QVNCompareAnsiText(a.substr(0, cut), b.substr(0, cut), false);
        return c != 0 ? c : QVNCompareAnsiText(a, b, false);
    });
}

template <typename T>
int CompareNumber(const std::optional<T>& A, const std::optional<T>& B) {
    return WithNulls(A, B, [](T a, T b) { return a < b ? -1 : b < a ? 1 : 0; });
}

std::string Show(const std::optional<std::string>& S) { return S ? *S : "<null>"; }

class CollationSort : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        TQVNTable& t = NewTable("T");
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0);
        t.GetFieldDefs().Add("S", platform::ftString, 40);
        t.GetFieldDefs().Add("X", platform::ftFloat, 0);
        t.GetFieldDefs().Add("N", platform::ftLargeint, 0);
        t.CreateTable();
        // One commit for the rows, not one per row.
        if (!inMemory) database->StartTransaction();
        t.Open();
        for (int i = 0; i < kRows; ++i) {
            // Every value many times, in a shuffled order.
            ModelRow row{i + 1, kTexts[(i * 7919) % kTexts.size()], kReals[(i * 104729) % kReals.size()],
                         kIntegers[(i * 31) % kIntegers.size()]};
            t.Append();
            t.Fields(0).SetAsInteger(row.Id);
            if (row.S) t.Fields(1).SetAsString(*row.S);
            if (row.X) t.Fields(2).SetAsFloat(*row.X);
            if (row.N) t.Fields(3).SetAsLargeInt(*row.N);
            t.Post();
            model.push_back(row);
        }
        t.Close();
        if (!inMemory) database->Commit();
        // The texts as stored: the model compares what the table holds.
        const Rows stored = Query("SELECT ID, S FROM T ORDER BY ID");
        ASSERT_EQ(stored.size(), model.size());
        for (size_t i = 0; i < stored.size(); ++i)
            if (stored[i][1] == "<null>")
                model[i].S.reset();  // the empty text is stored as NULL
            else
                model[i].S = stored[i][1];
    }

    // IDs sorted stably on the comparison: ties keep the order rows were
    // stored in, as a sort index's record ids do.
    template <typename Compare>
    Rows IdsBy(Compare C, bool Descending) const {
        std::vector<ModelRow> sorted = model;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const ModelRow& a, const ModelRow& b) {
            const int c = C(a, b);
            return Descending ? c > 0 : c < 0;
        });
        Rows rows;
        for (const ModelRow& r : sorted) rows.push_back({std::to_string(r.Id)});
        return rows;
    }

    // The distinct texts in order, each with its count.
    std::vector<std::pair<std::optional<std::string>, int>> TextGroups() const {
        std::vector<std::pair<std::optional<std::string>, int>> groups;
        std::vector<ModelRow> sorted = model;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ModelRow& a, const ModelRow& b) { return CompareText(a.S, b.S) < 0; });
        for (const ModelRow& r : sorted) {
            if (groups.empty() || CompareText(groups.back().first, r.S) != 0)
                groups.emplace_back(r.S, 1);
            else
                ++groups.back().second;
        }
        return groups;
    }

    std::vector<ModelRow> model;
};

TEST_P(CollationSort, OrderByFollowsTheEngineComparisonInBothDirections) {
    const auto byText = [](const ModelRow& a, const ModelRow& b) { return CompareText(a.S, b.S); };
    const auto byReal = [](const ModelRow& a, const ModelRow& b) { return CompareNumber(a.X, b.X); };
    const auto byInteger = [](const ModelRow& a, const ModelRow& b) { return CompareNumber(a.N, b.N); };
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY S"), IdsBy(byText, false));
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY S DESC"), IdsBy(byText, true));
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY X"), IdsBy(byReal, false));
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY X DESC"), IdsBy(byReal, true));
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY N DESC"), IdsBy(byInteger, true));
    const auto several = [&](const ModelRow& a, const ModelRow& b) {
        if (const int c = byReal(a, b); c != 0) return -c;
        if (const int c = byText(a, b); c != 0) return c;
        return byInteger(a, b);
    };
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY X DESC, S, N"), IdsBy(several, false));
}

TEST_P(CollationSort, GroupsDistinctAndUnionTakeEqualTextsAsOne) {
    Rows counted, distinct;
    for (const auto& [text, count] : TextGroups()) {
        counted.push_back({Show(text), std::to_string(count)});
        distinct.push_back({Show(text)});
    }
    EXPECT_EQ(Query("SELECT S, COUNT(*) FROM T GROUP BY S"), counted);
    EXPECT_EQ(Query("SELECT DISTINCT S FROM T ORDER BY S"), distinct);
    const std::string half = std::to_string(kRows / 2);
    // The merge's output order is its own: the rows are compared as a set.
    Rows united = Query("SELECT S FROM T WHERE ID <= " + half + " UNION SELECT S FROM T WHERE ID > " + half);
    std::sort(united.begin(), united.end());
    Rows expected = distinct;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(united, expected);
    // -0 and 0 are one value.
    const Rows reals = Query("SELECT COUNT(*) FROM T WHERE X = 0 GROUP BY X");
    ASSERT_EQ(reals.size(), 1u);
    EXPECT_EQ(reals[0][0], std::to_string(std::count_if(model.begin(), model.end(), [](const ModelRow& r) {
                  return r.X && *r.X == 0;
              })));
}

// A text longer than an index keeps must not be placed by its case before
// its later letters are seen; only an index a database file holds keeps the
// order it was written in, since files already written rely on it.
TEST_P(CollationSort, AnIndexOnTheTableOrdersLongTextsAsItsStorageRequires) {
    const bool memory = GetParam();
    {
        TQVNTable& t = NewTable("T");
        t.AddIndex("BY_S", "S", 0);
    }
    TQVNTable& t = NewTable("T");
    t.SetIndexName("BY_S");
    t.Open();
    Rows shown;
    for (t.First(); !t.Eof(); t.Next()) shown.push_back({std::to_string(t.Fields(0).AsInteger())});
    t.Close();
    const auto byText = [memory](const ModelRow& a, const ModelRow& b) {
        return memory ? CompareText(a.S, b.S) : CompareTextAsStored(a.S, b.S);
    };
    EXPECT_EQ(shown, IdsBy(byText, false));
    // The two orders differ on these rows: the check above tells them apart.
    EXPECT_NE(IdsBy([](const ModelRow& a, const ModelRow& b) { return CompareText(a.S, b.S); }, false),
              IdsBy([](const ModelRow& a, const ModelRow& b) { return CompareTextAsStored(a.S, b.S); }, false));
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, CollationSort, ::testing::Bool());

}  // namespace
