// The tree against an ordered model: random inserts, deletes and lookups in
// batches over every page manager kind, small pages for deep trees.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "BTreeIntFixture.h"

using namespace btreetest;

namespace {

using Entry = std::pair<int32_t, std::pair<int32_t, uint16_t>>;

// Runs one random history of changes against both the tree and a std::set, then compares the two
// after each batch. Entry orders by key, then page number, then item number, so the set's order is
// also the order the tree must keep among equal keys.
class BTreePropertyTest : public ::testing::TestWithParam<PagesKind>, public IntTreeBase {
protected:
    // GetParam() already works here because gtest sets the parameter before it constructs the
    // fixture.
    BTreePropertyTest() : IntTreeBase(GetParam()) {}

    std::vector<Entry> WalkForward() {
        std::vector<Entry> seen;
        TQVNKeyPath path;
        for (bool more = tree->First(path); more; more = tree->Next(path)) {
            const auto e = tree->EntryAt(path);
            seen.push_back({KeyOf(e), RefOf(e)});
        }
        return seen;
    }
    // Prepends each entry, so a walk from last to first still yields ascending order and compares
    // directly with the model.
    std::vector<Entry> WalkBackward() {
        std::vector<Entry> seen;
        TQVNKeyPath path;
        for (bool more = tree->Last(path); more; more = tree->Prior(path)) {
            const auto e = tree->EntryAt(path);
            seen.insert(seen.begin(), {KeyOf(e), RefOf(e)});
        }
        return seen;
    }

    // The entry the model says a condition finds, or none.
    static const Entry* Expected(const std::set<Entry>& model, bool first, int32_t k, TQVNSearchCondition op) {
        const Entry* found = nullptr;
        for (const Entry& e : model) {
            bool ok = false;
            switch (op) {
                case scNone: ok = true; break;
                case scEqual: ok = e.first == k; break;
                case scLower: ok = e.first < k; break;
                case scGreater: ok = e.first > k; break;
                case scLowerEqual: ok = e.first <= k; break;
                case scGreaterEqual: ok = e.first >= k; break;
            }
            if (!ok) continue;
            found = &e;
            if (first) break;
        }
        return found;
    }

    // Must return void, since the ASSERT macros return from the function they fail in.
    void CheckAgainst(const std::set<Entry>& model, const std::vector<Entry>& removed, int32_t keyRange) {
        ASSERT_NO_THROW(tree->Check());
        const std::vector<Entry> expected(model.begin(), model.end());
        ASSERT_EQ(WalkForward(), expected);
        ASSERT_EQ(WalkBackward(), expected);
        for (const Entry& e : model) ASSERT_TRUE(Find(e.first, e.second.first, e.second.second)) << e.first;
        for (const Entry& e : removed)
            if (!model.count(e)) {
                ASSERT_FALSE(Find(e.first, e.second.first, e.second.second)) << e.first;
            }
        // Keys below all, between, on several equal entries and above all.
        const std::vector<int32_t> probes{-keyRange - 5, -1, 0, keyRange / 3, keyRange / 2 + 1, keyRange + 5};
        for (int32_t k : probes)
            for (TQVNSearchCondition op : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual})
                for (bool first : {true, false}) {
                    TQVNKeyPath path;
                    const bool found = tree->FindBy(first, Key(k).data(), op, path);
                    const Entry* want = Expected(model, first, k, op);
                    ASSERT_EQ(found, want != nullptr) << "key " << k << " op " << int(op) << " first " << first;
                    if (!found) continue;
                    const auto e = tree->EntryAt(path);
                    // Compares the reference as well as the key, so landing on the wrong one of
                    // several equal keys fails.
                    ASSERT_EQ(Entry(KeyOf(e), RefOf(e)), *want) << "key " << k << " op " << int(op) << " first "
                                                                << first;
                }
    }
};

TEST_P(BTreePropertyTest, RandomBatchesMatchTheModel) {
    const uint32_t seed = std::random_device{}();
    // The seed differs on every run; a failure prints it, and fixing it here replays the same
    // history.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int32_t keyRange = 300;  // small: many equal keys across leaves
    std::uniform_int_distribution<int32_t> keyDist(-keyRange, keyRange), pageDist(-2, 40), itemDist(0, 5);
    std::set<Entry> model;
    std::vector<Entry> removed;
    const int batches = GetParam().pageSize <= 512 ? 12 : 6;
    for (int batch = 0; batch < batches; ++batch) {
        // Grow in the first half, shrink to empty in the second.
        const bool growing = batch < batches / 2;
        for (int i = 0; i < 400; ++i) {
            // Three steps in four insert while growing, one in four while shrinking.
            const bool insert = growing ? rng() % 4 != 0 : rng() % 4 == 0;
            if (insert) {
                const Entry e{keyDist(rng), {pageDist(rng), static_cast<uint16_t>(itemDist(rng))}};
                // The model is a set, so an entry it already holds is skipped and the step changes
                // nothing.
                if (model.count(e)) continue;
                Insert(e.first, e.second.first, e.second.second);
                model.insert(e);
            } else if (!model.empty() && rng() % 5 != 0) {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                // Copied because the erase below destroys the element, and the entry is still
                // needed for removed.
                const Entry e = *it;
                ASSERT_TRUE(Delete(e.first, e.second.first, e.second.second));
                model.erase(it);
                removed.push_back(e);
            } else {
                const Entry e{keyDist(rng), {pageDist(rng), static_cast<uint16_t>(itemDist(rng))}};
                // A random entry is mostly absent; Delete must report true exactly when the model
                // held it.
                ASSERT_EQ(Delete(e.first, e.second.first, e.second.second), model.erase(e) == 1);
            }
        }
        // Random shrinking need not reach zero, so the last batch drains what is left before the
        // final checks for an empty tree.
        if (batch == batches - 1)
            while (!model.empty()) {
                const Entry e = *model.begin();
                ASSERT_TRUE(Delete(e.first, e.second.first, e.second.second));
                model.erase(model.begin());
                removed.push_back(e);
            }
        pages->ApplyChanges(0);
        CheckAgainst(model, removed, keyRange);
        // The last growing batch, index 5 of 12, is where the smallest pages must have produced at
        // least three levels.
        if (batch == batches / 2 - 1 && GetParam().pageSize <= 128) {
            EXPECT_GE(tree->Depth(), 3);
        }
    }
    // Once emptied, the tree must have shrunk back to a single level, with no first entry.
    EXPECT_EQ(tree->Depth(), 1);
    TQVNKeyPath path;
    EXPECT_FALSE(tree->First(path));
}

// Each kind runs the whole test separately, with 12 batches for pages of up to 512 bytes and 6 for
// larger ones. KindName must give every kind a distinct name, as gtest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Kinds, BTreePropertyTest,
                         ::testing::Values(PagesKind{Store::Test, 128}, PagesKind{Store::Test, 4096},
                                           PagesKind{Store::Disk, 512}, PagesKind{Store::Disk, 4096},
                                           PagesKind{Store::Memory, 4096}, PagesKind{Store::Temporary, 4096, 3}),
                         KindName);

}  // namespace
