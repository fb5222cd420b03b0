// The set a unique index finds its held-back entries' keys in: every live
// entry is found by its key bytes, repeats included, through growth and
// after others are taken out; an entry taken out is no longer found, also
// when its number comes back with another key; churn does not grow it
// without end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/storage/QVNBTreeRecordIndex.h"

namespace {

// Entries as a held index keeps them: key bytes then a reference, one
// entry after the other, with a model of which keys are live how often.
class HeldKeys {
public:
    HeldKeys(size_t keySize, size_t stride) : keySize(keySize), stride(stride) { set.Start(keySize, stride); }

    uint32_t Add(const std::string& key) {
        const auto entry = static_cast<uint32_t>(entries.size() / stride);
        entries.resize(entries.size() + stride, 0xEE);
        std::memcpy(entries.data() + size_t{entry} * stride, Padded(key).data(), keySize);
        set.Add(entry, entries.data());
        ++live[Padded(key)];
        return entry;
    }
    void Remove(uint32_t entry) {
        const std::string key(reinterpret_cast<const char*>(entries.data() + size_t{entry} * stride), keySize);
        set.Remove(entry, entries.data());
        if (--live[key] == 0) live.erase(key);
    }
    // As the index forgets its last entry: the number is given again.
    void DropLast() { entries.resize(entries.size() - stride); }
    bool Contains(const std::string& key) const {
        return set.Contains(reinterpret_cast<const uint8_t*>(Padded(key).data()), entries.data());
    }
    bool Expected(const std::string& key) const { return live.count(Padded(key)) != 0; }
    std::string Padded(const std::string& key) const {
        std::string k = key.substr(0, keySize);
        k.resize(keySize, '\0');
        return k;
    }

    size_t keySize;
    size_t stride;
    std::vector<uint8_t> entries;
    std::map<std::string, int> live;
    TQVNHeldKeySet set;
};

std::string Key(int n) { return "k" + std::to_string(n); }

}  // namespace

TEST(HeldKeySet, AnEmptySetFindsNothingAndTakingOutIsNoFault) {
    HeldKeys held(8, 14);
    EXPECT_FALSE(held.Contains(Key(1)));
    held.set.Remove(0, held.entries.data());
    EXPECT_EQ(held.set.Size(), 0u);
}

// Three entries of every key, the set growing many times: each key found
// after every growth, and until its last entry is taken out.
TEST(HeldKeySet, RepeatedKeysAreFoundThroughGrowthUntilTheLastGoes) {
    HeldKeys held(6, 12);
    std::vector<std::vector<uint32_t>> of(1000);
    size_t slots = 0;
    int growths = 0;
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 1000; ++k) {
            of[static_cast<size_t>(k)].push_back(held.Add(Key(k)));
            if (held.set.SlotCount() != slots) {
                slots = held.set.SlotCount();
                ++growths;
                for (int j = 0; j < 1000; ++j)
                    ASSERT_EQ(held.Contains(Key(j)), round > 0 || j <= k) << "key " << j << " after growth to " << slots;
            }
        }
    EXPECT_GT(growths, 3);
    EXPECT_EQ(held.set.Size(), 3000u);
    for (int k = 0; k < 1000; k += 7) {
        const auto& entries = of[static_cast<size_t>(k)];
        held.Remove(entries[1]);
        EXPECT_TRUE(held.Contains(Key(k))) << k;
        held.Remove(entries[0]);
        EXPECT_TRUE(held.Contains(Key(k))) << k;
        held.Remove(entries[2]);
        EXPECT_FALSE(held.Contains(Key(k))) << k;
        EXPECT_TRUE(held.Contains(Key(k + 1))) << k + 1;
    }
}

// An entry taken out then given again with another key (the index forgot
// its last entry and held the next row's): the old key is gone, the new
// one found, a repeat of another key still found across the gone slot.
TEST(HeldKeySet, AForgottenEntrysNumberComesBackWithAnotherKey) {
    HeldKeys held(4, 10);
    held.Add("a");
    held.Add("b");
    const uint32_t last = held.Add("c");
    held.Remove(last);
    held.DropLast();
    EXPECT_FALSE(held.Contains("c"));
    EXPECT_EQ(held.Add("d"), last);
    EXPECT_FALSE(held.Contains("c"));
    EXPECT_TRUE(held.Contains("d"));
    EXPECT_TRUE(held.Contains("a"));
    EXPECT_TRUE(held.Contains("b"));
    EXPECT_EQ(held.set.Size(), 3u);
}

// Many entries in and out again, a few kept: the gone slots are taken
// again or swept, the table stays the size the live entries need, and the
// kept keys stay found.
TEST(HeldKeySet, ChurnDoesNotGrowTheSlotsAndKeepsTheLiveKeys) {
    HeldKeys held(8, 14);
    for (int k = 0; k < 10; ++k) held.Add(Key(k));
    for (int i = 0; i < 200000; ++i) {
        const uint32_t entry = held.Add(Key(1000 + i));
        ASSERT_TRUE(held.Contains(Key(1000 + i)));
        held.Remove(entry);
        held.DropLast();
        ASSERT_FALSE(held.Contains(Key(1000 + i)));
    }
    EXPECT_LE(held.set.SlotCount(), 128u);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(held.Contains(Key(k))) << k;
}

// Random adds and removals of keys with many repeats, for key sizes below,
// at and past a word, against a count of live entries per key.
TEST(HeldKeySet, RandomAddsAndRemovalsMatchAModel) {
    struct Case {
        size_t keySize;
        size_t stride;
    };
    for (const Case c : {Case{1, 7}, Case{3, 9}, Case{8, 14}, Case{13, 19}, Case{24, 30}}) {
        SCOPED_TRACE("key size " + std::to_string(c.keySize));
        HeldKeys held(c.keySize, c.stride);
        std::vector<uint32_t> liveEntries;
        std::mt19937 random(static_cast<unsigned>(c.keySize));
        const int keys = c.keySize == 1 ? 200 : 3000;
        for (int step = 0; step < 40000; ++step) {
            const int k = static_cast<int>(random() % static_cast<unsigned>(keys));
            const std::string key = c.keySize == 1 ? std::string(1, static_cast<char>(k)) : Key(k);
            if (random() % 3 != 0 || liveEntries.empty()) {
                liveEntries.push_back(held.Add(key));
            } else {
                const size_t at = random() % liveEntries.size();
                held.Remove(liveEntries[at]);
                liveEntries[at] = liveEntries.back();
                liveEntries.pop_back();
            }
            ASSERT_EQ(held.Contains(key), held.Expected(key)) << "step " << step;
        }
        EXPECT_EQ(held.set.Size(), liveEntries.size());
        for (int k = 0; k < keys; ++k) {
            const std::string key = c.keySize == 1 ? std::string(1, static_cast<char>(k)) : Key(k);
            ASSERT_EQ(held.Contains(key), held.Expected(key)) << k;
        }
    }
}
