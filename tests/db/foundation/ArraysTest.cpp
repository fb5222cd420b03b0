/*
 * Checks the integer array, the bit array, the buffer bit helpers and the unique name maker,
 * mostly by running them beside a simple reference. The integer array is driven together with a
 * model of its reserved room or a plain vector, and the two are compared after each edit, with
 * sizes chosen around the point where items no longer fit inside the object. The bit array is
 * compared with naive counting loops, then taken through shrinking, regrowing and its stream form,
 * including broken streams. The name tests read the GUID text back into its fields, and one forks
 * a process to compare its name with the parent's.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FoundationTestUtil.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "platform/os/Guid.h"

using platform::SeekOrigin;

namespace {

// The step doubles before it is used and stops at the maximum. Starting from 10 with a maximum of
// 100, the steps are 20, 40, 80, 100, 100, 100, which gives room for 20, 60, 140, 240, 340 and 440
// items.
TEST(IntegerArray, GrowsAndShrinksByTheDoublingSteps) {
    TQVNIntegerArray a(0, 10, 100);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 400; ++i) {
        a.Append(i);
        if (capacities.empty() || capacities.back() != a.AllocItemCount()) capacities.push_back(a.AllocItemCount());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{20, 60, 140, 240, 340, 440}));
    TQVNIntegerArray b(0, 10, 100);
    // The twenty-first append is the first that does not fit into 20, so the room grows by 40 to
    // 60.
    for (int i = 0; i < 21; ++i) b.Append(i);
    EXPECT_EQ(b.AllocItemCount(), 60);
    b.Delete(0);  // keeps the capacity
    EXPECT_EQ(b.ItemCount(), 20);
    EXPECT_EQ(b.AllocItemCount(), 60);
    b.SetSize(5);  // 60 - 5 exceeds the shrink step: cut to exactly 5
    EXPECT_EQ(b.AllocItemCount(), 5);
    // The shrink step doubles when it is used, from 10 to 20, just as the growth step does.
    EXPECT_EQ(b.DeAllocBy(), 20);
    b.SetSize(0);
    EXPECT_EQ(b.AllocItemCount(), 0);
}

TEST(IntegerArray, EditsAndSearches) {
    TQVNIntegerArray a;
    for (int v : {10, 20, 30, 40}) a.Append(v);
    a.Insert(1, 15);
    // A position past the end appends. After both inserts the items are 10, 15, 20, 30, 40, 50, so
    // Delete(3) removes 30.
    a.Insert(99, 50);
    a.Delete(3);
    std::vector<int32_t> items(static_cast<size_t>(a.ItemCount()));
    a.CopyTo(items.data(), 0, a.ItemCount());
    EXPECT_EQ(items, (std::vector<int32_t>{10, 15, 20, 40, 50}));
    EXPECT_EQ(a.IndexOf(40), 3);
    EXPECT_EQ(a.IndexOf(30), -1);
    EXPECT_TRUE(a.IsValueExists(50));
    // The item is taken out and put back at the target position. Moving 0 to 3 gives 15, 20, 40,
    // 10, 50, and moving 4 to 0 then gives 50, 15, 20, 40, 10.
    a.MoveTo(0, 3);
    a.MoveTo(4, 0);
    a.CopyTo(items.data(), 0, a.ItemCount());
    EXPECT_EQ(items, (std::vector<int32_t>{50, 15, 20, 40, 10}));
    TQVNIntegerArray copy;
    copy.Assign(a);
    EXPECT_EQ(copy.ItemCount(), 5);
    EXPECT_EQ(copy.Item(4), 10);
}

// One item is stored, so 0 is the one valid number. Copying two items and moving to a position
// past the end are refused as well, unlike Insert, which takes a position past the end.
TEST(IntegerArray, ItemNumbersOutOfRangeRaiseTheRangeError) {
    TQVNIntegerArray a;
    a.Append(1);
    EXPECT_THROW(a.Item(1), platform::ERangeError);
    EXPECT_THROW(a.Item(-1), platform::ERangeError);
    EXPECT_THROW(a.SetItem(5, 0), platform::ERangeError);
    EXPECT_THROW(a.Delete(1), platform::ERangeError);
    int32_t buf[4];
    EXPECT_THROW(a.CopyTo(buf, 0, 2), platform::ERangeError);
    EXPECT_THROW(a.MoveTo(0, 3), platform::ERangeError);
}

// The array as a plain vector whose size is the reserved room: items past
// the count keep what was written there until the room is cut, and room
// added reads zero. The small-array storage must read the same.
struct IntegerArrayModel {
    std::vector<int32_t> room;
    int32_t count = 0, allocBy = 10, deAllocBy = 10, maxAllocBy = 100;

    // Setting the size either empties the array, grows the room, cuts the room, or changes the
    // count alone. In the last case the items between the old and new count show whatever was
    // stored there before.
    void SetSize(int32_t n) {
        // Emptying frees the room but keeps the steps as they have grown, so the next growth
        // continues from the larger step.
        if (n == 0) {
            count = 0;
            room.clear();
            return;
        }
        const auto alloc = static_cast<int32_t>(room.size());
        if (n > alloc) {
            // The step is doubled first, then added. If the requested size is still larger, the
            // room becomes exactly that size: from a room of 8 with a step of 40, a size of 200
            // gives a step of 80, and since 88 is too small the room is 200.
            allocBy = std::min(allocBy * 2, maxAllocBy);
            room.resize(static_cast<size_t>(std::max(alloc + allocBy, n)));
        } else if (n < count && alloc - n > deAllocBy) {
            // The surplus was compared with the step before this doubling, so each cut raises the
            // bar for the next one. Raising the count never cuts the room, because this branch
            // needs a size below the count.
            deAllocBy = std::min(deAllocBy * 2, maxAllocBy);
            room.resize(static_cast<size_t>(n));
        }
        count = n;
    }
    void Append(int32_t v) {
        // While there is room left the count alone moves and the steps stay as they are. SetSize
        // is called when the room is full.
        if (count >= static_cast<int32_t>(room.size())) SetSize(count + 1); else ++count;
        room[static_cast<size_t>(count - 1)] = v;
    }
    // The items behind the deleted one move down and the last slot keeps its old value: deleting
    // item 0 of 1, 2, 3 leaves 2, 3, 3 with a count of 2. The number must be below the count, as
    // it is not checked here.
    void Delete(int32_t i) {
        std::move(room.begin() + i + 1, room.begin() + count, room.begin() + i);
        --count;
    }
};

std::vector<int32_t> ItemsOf(const TQVNIntegerArray& a) {
    std::vector<int32_t> items(static_cast<size_t>(a.ItemCount()));
    a.CopyTo(items.data(), 0, a.ItemCount());
    return items;
}

// The steps are compared as well as the items, so a wrong step shows up before it leads to a wrong
// capacity. A failed ASSERT leaves this helper but not the calling test, which is why the text
// names the place.
void ExpectSameAsModel(const TQVNIntegerArray& a, const IntegerArrayModel& m, const std::string& where) {
    ASSERT_EQ(a.ItemCount(), m.count) << where;
    ASSERT_EQ(a.AllocItemCount(), static_cast<int32_t>(m.room.size())) << where;
    ASSERT_EQ(a.AllocBy(), m.allocBy) << where;
    ASSERT_EQ(a.DeAllocBy(), m.deAllocBy) << where;
    ASSERT_EQ(ItemsOf(a), std::vector<int32_t>(m.room.begin(), m.room.begin() + m.count)) << where;
}

// Sizes crossing the few items kept in the object both ways, with stale
// items left past the count by deletes and shrinks that keep the room: a
// later growth shows them again (or zeros once the room was cut).
TEST(IntegerArray, SmallAndLargeFormsReadAsOneReservedRoom) {
    struct Step {
        char op;  // a: append n values, d: delete item n, s: set size n
        int32_t n;
    };
    // In the first script the values 1, 2, 3 become 3, 3, 3 in the room after two deletes, with a
    // count of 1. Setting the size to 6 stays within the room of 20, so the array must read 3, 3,
    // 3, 0, 0, 0.
    const std::vector<std::vector<Step>> scripts = {
        {{'a', 3}, {'d', 0}, {'d', 0}, {'s', 6}},               // stale items inline
        {{'a', 8}, {'a', 1}, {'a', 12}},                        // inline, then past it
        {{'a', 7}, {'s', 2}, {'s', 12}, {'s', 30}},             // room cut, then grown
        {{'a', 8}, {'d', 0}, {'d', 0}, {'d', 0}, {'s', 12}},    // stale items carried out
        {{'a', 25}, {'s', 3}, {'s', 9}, {'a', 4}},              // room cut back inside
        {{'a', 15}, {'s', 9}, {'s', 15}, {'d', 14}, {'s', 15}}, // heap kept, shrink within
        {{'a', 50}, {'s', 0}, {'s', 4}, {'a', 20}},             // emptied: zeros
        {{'s', 9}, {'s', 1}, {'a', 9}},                         // a size set past inline at once
        {{'a', 5}, {'s', 20}, {'s', 21}, {'s', 8}, {'s', 200}},
    };
    // The counter runs on through all scripts, so no appended value occurs twice and a stale item
    // can be told from a fresh one.
    int32_t next = 1;
    for (size_t k = 0; k < scripts.size(); ++k) {
        TQVNIntegerArray a;
        IntegerArrayModel m;
        for (const Step& step : scripts[k]) {
            if (step.op == 'a') {
                for (int32_t i = 0; i < step.n; ++i, ++next) {
                    a.Append(next);
                    m.Append(next);
                }
            } else if (step.op == 'd') {
                a.Delete(step.n);
                m.Delete(step.n);
            } else {
                a.SetSize(step.n);
                m.SetSize(step.n);
            }
            ExpectSameAsModel(a, m, "script " + std::to_string(k) + " " + step.op + std::to_string(step.n));
        }
    }
}

// The first append to an empty array reserves the room SetSize would, for
// any growth steps the array was made with: steps that double within the
// maximum, steps already at it or past half of it, an odd maximum, and
// steps of zero (one item's room); then on through the inline slots and
// past them, and again after the array was emptied.
TEST(IntegerArray, FirstAppendReservesWhatTheGrowthStepsGive) {
    // For 3/5 the doubled step 6 is held to 5, so the room goes 5, 10, 15. For 0/10 the step stays
    // 0 and the room is the requested size, growing by one item with each append.
    const std::vector<std::pair<int32_t, int32_t>> steps = {
        {10, 100}, {4, 4}, {5, 5}, {1, 1}, {3, 5}, {2, 5}, {1, 3}, {0, 10}, {6, 11}, {50, 60}};
    for (const auto& [by, max] : steps) {
        TQVNIntegerArray a(0, by, max);
        IntegerArrayModel m;
        // Both steps start from the same constructor argument. The model needs both set, because
        // the comparison covers the shrink step too.
        m.allocBy = m.deAllocBy = by;
        m.maxAllocBy = max;
        const std::string where = std::to_string(by) + "/" + std::to_string(max);
        // Twelve appends go past the eight items that fit inside the object.
        for (int32_t i = 0; i < 12; ++i) {
            a.Append(100 + i);
            m.Append(100 + i);
            ExpectSameAsModel(a, m, where + " append " + std::to_string(i));
        }
        // Emptying does not reset the steps, so the appends after it start from the step already
        // reached.
        a.SetSize(0);
        m.SetSize(0);
        for (int32_t i = 0; i < 3; ++i) {
            a.Append(7 * i);
            m.Append(7 * i);
            ExpectSameAsModel(a, m, where + " again " + std::to_string(i));
        }
    }
}

// Edits on arrays of both forms, against a plain vector.
TEST(IntegerArray, EditsMatchAVectorInBothForms) {
    // The fixed seed makes each run perform the same edits, so a failure can be repeated.
    std::mt19937 rng(31);
    for (int32_t size : {1, 7, 8, 9, 40}) {
        TQVNIntegerArray a;
        std::vector<int32_t> ref;
        for (int32_t i = 0; i < size; ++i) {
            a.Append(i * 3);
            ref.push_back(i * 3);
        }
        for (int round = 0; round < 60; ++round) {
            const auto n = static_cast<int32_t>(ref.size());
            switch (rng() % 4) {
                case 0: {
                    // Positions up to n + 1 are drawn, one past the valid end. The array takes
                    // such a position as an append, and the vector needs it cut down to n.
                    const auto at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 2));
                    a.Insert(at, round + 1000);
                    ref.insert(ref.begin() + std::min(at, n), round + 1000);
                    break;
                }
                case 1:
                    // The last item is never deleted, since the other edits draw a number modulo n
                    // and the check below reads ref.back().
                    if (n > 1) {
                        const auto at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
                        a.Delete(at);
                        ref.erase(ref.begin() + at);
                    }
                    break;
                case 2: {
                    const auto from = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
                    const auto to = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
                    a.MoveTo(from, to);
                    // The target position counts in the list after the item was removed, which is
                    // how MoveTo treats it.
                    const int32_t v = ref[static_cast<size_t>(from)];
                    ref.erase(ref.begin() + from);
                    ref.insert(ref.begin() + to, v);
                    break;
                }
                default: {
                    const auto at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
                    a.SetItem(at, -round);
                    ref[static_cast<size_t>(at)] = -round;
                }
            }
            ASSERT_EQ(ItemsOf(a), ref) << size << " round " << round;
            // The last item's value may also occur earlier, so the expected number is that of its
            // first occurrence.
            ASSERT_EQ(a.IndexOf(ref.back()), static_cast<int32_t>(std::find(ref.begin(), ref.end(), ref.back()) - ref.begin()));
        }
    }
}

TEST(IntegerArray, CopiesMovesAndAssignsBetweenSmallAndLargeForms) {
    // Sources are filled from 100 and targets from 500, so an item left over from the old target
    // cannot be mistaken for a copied one.
    auto filled = [](int32_t n, int32_t base) {
        TQVNIntegerArray a;
        for (int32_t i = 0; i < n; ++i) a.Append(base + i);
        return a;
    };
    auto values = [](int32_t n, int32_t base) {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < n; ++i) v.push_back(base + i);
        return v;
    };
    // Sizes: empty, inline, full inline, just past it, well past it.
    const int32_t sizes[] = {0, 3, 8, 9, 64};
    // All pairs of sizes are run, so a target of either form takes over a source of either form,
    // including an empty one.
    for (int32_t from : sizes) {
        for (int32_t to : sizes) {
            const std::string where = std::to_string(from) + " -> " + std::to_string(to);
            TQVNIntegerArray source = filled(from, 100);
            {
                TQVNIntegerArray target = filled(to, 500);
                target = source;
                EXPECT_EQ(ItemsOf(target), values(from, 100)) << where;
                // The copy takes over the reserved room as well as the items.
                EXPECT_EQ(target.AllocItemCount(), source.AllocItemCount()) << where;
                // The copy stands apart from its source.
                if (from > 0) {
                    target.SetItem(0, -1);
                    EXPECT_EQ(source.Item(0), 100) << where;
                }
                // An append may write into spare room or allocate a new block. Either way the
                // source must not change, which would fail if the two shared storage.
                target.Append(7);
                EXPECT_EQ(ItemsOf(source), values(from, 100)) << where;
            }
            {
                TQVNIntegerArray target = filled(to, 500);
                target.Assign(source);
                EXPECT_EQ(ItemsOf(target), values(from, 100)) << where;
            }
            {
                TQVNIntegerArray moved = filled(from, 100);
                TQVNIntegerArray target = filled(to, 500);
                target = std::move(moved);
                EXPECT_EQ(ItemsOf(target), values(from, 100)) << where;
                // The source is left empty and usable.
                EXPECT_EQ(moved.ItemCount(), 0) << where;  // NOLINT(bugprone-use-after-move)
                moved.Append(1);
                EXPECT_EQ(ItemsOf(moved), std::vector<int32_t>{1}) << where;
                // The appended item must land right behind the moved ones, at number "from", which
                // shows that the count moved along with the items.
                target.Append(9);
                EXPECT_EQ(target.Item(from), 9) << where;
            }
        }
        TQVNIntegerArray copied(filled(from, 100));
        EXPECT_EQ(ItemsOf(copied), values(from, 100));
        TQVNIntegerArray source = filled(from, 100);
        TQVNIntegerArray moved(std::move(source));
        EXPECT_EQ(ItemsOf(moved), values(from, 100));
        EXPECT_EQ(source.ItemCount(), 0);  // NOLINT(bugprone-use-after-move)
        // Refilling the emptied source must leave the array that took its items alone. The final
        // check on that array covers this.
        source = filled(from, 300);
        // Copying an array onto itself must keep its items. An assignment that freed or cleared
        // the target first would lose them here.
        moved = moved;  // NOLINT(clang-diagnostic-self-assign-overloaded)
        moved.Assign(moved);
        EXPECT_EQ(ItemsOf(moved), values(from, 100));
    }
}

// Naive rank and select for comparison.
int32_t NaiveRank(const std::vector<bool>& bits, int32_t bitNo) {
    // The result is the zero-based position of the last set bit at or before bitNo, or -1 if there
    // is none. With bits 2, 3 and 9 set, bit 5 gives 2 - 1 = 1.
    int32_t n = 0;
    for (int32_t i = 0; i <= bitNo; ++i) n += bits[static_cast<size_t>(i)];
    return n - 1;
}

// The position is zero-based and counts down on set bits alone, because the right side of the
// condition is not evaluated for a clear bit. The result is -2 when there are too few set bits.
int32_t NaiveSelect(const std::vector<bool>& bits, int32_t pos) {
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] && pos-- == 0) return static_cast<int32_t>(i);
    return -2;
}

TEST(BitsArray, RankAndSelectMatchANaiveCount) {
    std::mt19937 rng(7);
    // The sizes lie on and around byte and 64-bit boundaries, where a count taken in blocks is
    // most easily off by one.
    for (int32_t size : {1, 7, 8, 9, 10, 63, 64, 65, 333, 1000}) {
        for (int kind = 0; kind < 5; ++kind) {
            TQVNBitsArray a;
            a.SetSize(size);
            std::vector<bool> ref(static_cast<size_t>(size));
            for (int32_t i = 0; i < size; ++i) {
                // The kinds are no bits, all bits, a single one in the middle, about half, and
                // about one in thirteen.
                bool v = kind == 0   ? false
                         : kind == 1 ? true
                         : kind == 2 ? i == size / 2
                         : kind == 3 ? rng() % 2 == 0
                                     : rng() % 13 == 0;
                ref[static_cast<size_t>(i)] = v;
                a.SetBit(i, v);
            }
            const int32_t ones = static_cast<int32_t>(std::count(ref.begin(), ref.end(), true));
            ASSERT_EQ(a.NonZeroBitCount(), ones);
            for (int32_t i = 0; i < size; ++i) ASSERT_EQ(a.GetBitPositionByBitNo(i), NaiveRank(ref, i)) << size << " " << i;
            for (int32_t p = 0; p < ones; ++p) ASSERT_EQ(a.GetBitNoByBitPosition(p), NaiveSelect(ref, p)) << size << " " << p;
            // Positions run from 0 to ones - 1, so the count itself is the first one refused. For
            // an empty bitmap that is position 0.
            EXPECT_EQ(NativeErrorOf([&] { a.GetBitNoByBitPosition(ones); }), 10428);
        }
    }
}

// Find walks the set bits forward and backward, from the ends and from any
// bit, over dense and sparse bitmaps whose sizes end inside a byte, with
// the padding bits of the last byte set.
TEST(BitsArray, FindMeetsEverySetBitInOrderBothWays) {
    std::mt19937 rng(20261213);
    for (int32_t size : {1, 7, 8, 9, 63, 64, 65, 1000, 4099}) {
        // One bit in "spread" is set on average: 1 sets all of them, while 5000 leaves many of
        // these bitmaps with few bits or none, so Find also has to report that there is nothing.
        for (int spread : {1, 2, 97, 5000}) {
            TQVNBitsArray a;
            a.SetSize(size);
            // This sets the unused bits of the last byte too. The loop below writes the bits below
            // size and leaves the padding set, so Find must not report it.
            a.SetAllBits();
            std::vector<bool> ref(static_cast<size_t>(size));
            for (int32_t i = 0; i < size; ++i) {
                ref[static_cast<size_t>(i)] = rng() % static_cast<uint32_t>(spread) == 0;
                a.SetBit(i, ref[static_cast<size_t>(i)]);
            }
            // A start outside the bitmap ends the loop at once with -1, which is the expected
            // answer when searching on from either end.
            auto naive = [&](int64_t from, int step) -> int32_t {
                for (int64_t i = from; i >= 0 && i < size; i += step)
                    if (ref[static_cast<size_t>(i)]) return static_cast<int32_t>(i);
                return -1;
            };
            // Folds the result and the output argument into one number, with -1 for nothing found,
            // so it compares directly with the naive search.
            auto found = [&](bool restart, bool forward, int32_t from) {
                int32_t bit = -1;
                return a.Find(restart, forward, from, bit) ? bit : -1;
            };
            const std::string what = std::to_string(size) + "/" + std::to_string(spread);
            ASSERT_EQ(found(true, true, 0), naive(0, 1)) << what;
            // A backward restart begins at the last bit although 0 is passed, so the start
            // argument has no effect on a restart.
            ASSERT_EQ(found(true, false, 0), naive(size - 1, -1)) << what;
            // The start bit itself is excluded, so -1 searches forward from bit 0 and size
            // searches backward from the last bit.
            for (int32_t from = -1; from <= size; ++from) {
                ASSERT_EQ(found(false, true, from), naive(int64_t(from) + 1, 1)) << what << " after " << from;
                ASSERT_EQ(found(false, false, from), naive(int64_t(from) - 1, -1)) << what << " before " << from;
            }
        }
    }
}

TEST(BitsArray, TheDocumentedSmallCases) {
    TQVNBitsArray a;
    a.SetSize(10);
    for (int b : {2, 3, 9}) a.SetBit(b, true);
    // Positions count from zero, so position 2 is the third set bit, 9. A clear bit such as 5 gets
    // the position of the nearest set bit below it, and bit 1, with none below, gets -1.
    EXPECT_EQ(a.GetBitNoByBitPosition(2), 9);
    EXPECT_EQ(a.GetBitPositionByBitNo(3), 1);
    EXPECT_EQ(a.GetBitPositionByBitNo(5), 1);
    EXPECT_EQ(a.GetBitPositionByBitNo(1), -1);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { a.GetBitNoByBitPosition(3); }, &msg), 10428);
    EXPECT_EQ(msg, "Invalid bit no = 3, number of bits = 3 - Native error: 10428");

    TQVNBitsArray one;
    one.SetSize(8);
    one.SetBit(0, true);
    int32_t found = -1;
    EXPECT_TRUE(one.Find(true, false, 0, found));
    EXPECT_EQ(found, 0);
    // Bit 0 is the one set bit and the search starts behind it, so nothing is left to find.
    EXPECT_FALSE(one.Find(false, true, 0, found));
    int32_t clear = -1;
    EXPECT_TRUE(one.FindBit(false, clear));
    EXPECT_EQ(clear, 1);
}

TEST(BitsArray, NegativeAndTooLargeBitNumbersGiveTheirCodes) {
    TQVNBitsArray a;
    a.SetSize(10);
    a.SetBit(4, true);
    // The number of bits in the message depends on the call. Calls that take a bit number report
    // the size, 10, while the call that takes a position reports the number of set bits, 1.
    struct Case {
        std::function<void()> call;
        int32_t code;
        const char* text;
    } cases[] = {
        {[&] { a.GetBit(-1); }, 10394, "Invalid bit no = -1, number of bits = 10 - Native error: 10394"},
        {[&] { a.GetBit(10); }, 10394, "Invalid bit no = 10, number of bits = 10 - Native error: 10394"},
        {[&] { a.SetBit(-8, true); }, 10395, "Invalid bit no = -8, number of bits = 10 - Native error: 10395"},
        {[&] { a.GetBitNoByBitPosition(-1); }, 10428, "Invalid bit no = -1, number of bits = 1 - Native error: 10428"},
        {[&] { a.GetBitPositionByBitNo(-1); }, 10429, "Invalid bit no = -1, number of bits = 10 - Native error: 10429"},
        {[&] { a.GetBitPositionByBitNo(10); }, 10429, "Invalid bit no = 10, number of bits = 10 - Native error: 10429"},
    };
    for (const auto& c : cases) {
        std::string msg;
        EXPECT_EQ(NativeErrorOf(c.call, &msg), c.code);
        EXPECT_EQ(msg, c.text);
    }
}

TEST(BitsArray, SetAllBitsThenGrowingCountsOnlyRealBits) {
    TQVNBitsArray a;
    a.SetSize(10);
    a.SetAllBits();
    EXPECT_EQ(a.NonZeroBitCount(), 10);
    TQVNMemoryStream s;
    a.SaveToStream(s);
    const uint8_t* b = s.Buffer();
    // The bits begin at byte 8 of the stream, after the part that even an empty array writes. Ten
    // bits fill byte 8 and two bits of byte 9.
    EXPECT_EQ(b[8], 0xFF);
    EXPECT_EQ(b[9], 0xFF);  // the stored padding bits stay set
    // Sixteen bits fit into the same two bytes, so the six padding bits become real ones. They
    // have to be cleared on the way, or the count would jump from 10 to 16.
    a.SetSize(16);
    EXPECT_EQ(a.NonZeroBitCount(), 10);
    for (int i = 10; i < 16; ++i) EXPECT_FALSE(a.GetBit(i)) << i;
    EXPECT_EQ(a.GetBitNoByBitPosition(9), 9);
    a.SetBit(15, true);
    // The new bit is the eleventh set one and so has position 10, while bit 12 is clear and falls
    // back to bit 9 at position 9.
    EXPECT_EQ(a.GetBitNoByBitPosition(10), 15);
    EXPECT_EQ(a.GetBitPositionByBitNo(12), 9);
    a.SetSize(4);
    EXPECT_EQ(a.NonZeroBitCount(), 4);
}

// A bitmap filled in order grows one bit at a time, and its block is kept
// larger than its bits: whatever a shrink cut off must come back clear.
TEST(BitsArray, BitsCutOffByAShrinkComeBackClear) {
    struct Case {
        const char* name;
        bool setAll;  // SetAllBits before the shrink, else every bit one by one
        int32_t grownTo, shrunkTo, regrownTo;
    };
    // In the last case 70 bits end inside the ninth byte, so bits 70 and 71 share a byte with bits
    // that stay. Dropping whole bytes would not clear them.
    const Case cases[] = {
        {"bit by bit, back past the old size", false, 1000, 100, 2000},
        {"bit by bit, back within the old size", false, 1000, 13, 700},
        {"all bits, shrunk inside a byte", true, 77, 70, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQVNBitsArray a;
        if (c.setAll) {
            a.SetSize(c.grownTo);
            a.SetAllBits();
        } else {
            for (int32_t i = 0; i < c.grownTo; ++i) {
                a.SetSize(i + 1);
                a.SetBit(i, true);
            }
        }
        ASSERT_EQ(a.NonZeroBitCount(), c.grownTo);
        a.SetSize(c.shrunkTo);
        EXPECT_EQ(a.NonZeroBitCount(), c.shrunkTo);
        a.SetSize(c.regrownTo);
        // Growing again must not change the count, otherwise bits from before the shrink have come
        // back.
        EXPECT_EQ(a.NonZeroBitCount(), c.shrunkTo);
        for (int32_t i = 0; i < c.regrownTo; ++i) ASSERT_EQ(a.GetBit(i), i < c.shrunkTo) << i;
        // A backward search from the end passes over all the regrown bits before it meets the last
        // one kept.
        int32_t last = -1;
        ASSERT_TRUE(a.Find(true, false, 0, last));
        EXPECT_EQ(last, c.shrunkTo - 1);
    }
}

TEST(BitsArray, StreamFormRoundTrips) {
    TQVNBitsArray a;
    a.SetSize(10);
    a.SetBit(9, true);
    TQVNMemoryStream s;
    a.SaveToStream(s);
    const uint8_t golden[] = {0x0A, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x02};
    // Ten bits take two bytes on top of the eight that an empty array writes.
    ASSERT_EQ(s.GetSize(), 10);
    EXPECT_EQ(std::vector<uint8_t>(s.Buffer(), s.Buffer() + 10), std::vector<uint8_t>(golden, golden + 10));
    // Writing left the stream at its end, so it has to be rewound before the load can read
    // anything.
    s.Seek(0, SeekOrigin::Beginning);
    TQVNBitsArray b;
    b.LoadFromStream(s);
    EXPECT_EQ(b.Size(), 10);
    EXPECT_EQ(b.NonZeroBitCount(), 1);
    EXPECT_TRUE(b.GetBit(9));
    TQVNBitsArray empty;
    TQVNMemoryStream e;
    empty.SaveToStream(e);
    EXPECT_EQ(e.GetSize(), 8);
}

// The stream is filled, rewound and handed back, so the call can be used directly as the argument
// of LoadFromStream. The caller owns the stream and must keep it alive.
TQVNMemoryStream& StreamOf(TQVNMemoryStream& s, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) s.Write(&b, 1);
    s.Seek(0, SeekOrigin::Beginning);
    return s;
}

TEST(BitsArray, MalformedStreamsGiveTheirCodesOrARecount) {
    struct Case {
        std::initializer_list<uint8_t> bytes;
        int32_t code;
        const char* text;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10401,
         "Cannot read from stream. Position = 0, Stream size = 8, Block size = 4, Bytes Read = 4 - Native error: 10401"},
        {{0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0xFF}, 10402,
         "Cannot read from stream. Position = 8, Stream size = 9, Block size = 134217728, Bytes Read = 1 - Native "
         "error: 10402"},
        {{0x11, 0, 0, 0, 0, 0, 0, 0, 1, 2}, 10402,
         "Cannot read from stream. Position = 8, Stream size = 10, Block size = 3, Bytes Read = 2 - Native error: "
         "10402"},
        {{0x0A, 0, 0}, 10401,
         "Cannot read from stream. Position = 0, Stream size = 3, Block size = 4, Bytes Read = 3 - Native error: 10401"},
        {{0x0A, 0, 0, 0, 1}, 10426,
         "Cannot read from stream. Position = 4, Stream size = 5, Block size = 4, Bytes Read = 1 - Native error: 10426"},
    };
    for (const auto& c : cases) {
        TQVNMemoryStream s;
        TQVNBitsArray a;
        StreamOf(s, c.bytes);
        // The total is taken after the stream and the array exist, so any difference later comes
        // from the load. A block reserved for the bits must be given back when the read fails,
        // even when the stream claims 134217728 bytes and holds one.
        const int64_t before = QVNMemoryManager().TotalMemAllocated();
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { a.LoadFromStream(s); }, &msg), c.code);
        EXPECT_EQ(msg, c.text);
        EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
    }
    // A stored count larger than the set bits, and set padding bits: recounted.
    TQVNMemoryStream s;
    TQVNBitsArray a;
    a.LoadFromStream(StreamOf(s, {0x0A, 0, 0, 0, 0x09, 0, 0, 0, 0x01, 0xFE}));
    EXPECT_EQ(a.NonZeroBitCount(), 2);
    EXPECT_EQ(a.GetBitNoByBitPosition(1), 9);
    // Two bits are set, so position 2 must be refused. Taking the larger stored count as the limit
    // would let the search run past the last set bit.
    EXPECT_EQ(NativeErrorOf([&] { a.GetBitNoByBitPosition(2); }), 10428);
}

TEST(BufferBitsAndNames, BitAccessAndUniqueNames) {
    uint8_t buf[3] = {};
    SetBufferBit(true, 0, buf);
    // Bit 17 is bit 1 of byte 2, since 17 = 2 * 8 + 1, and so reads 0x02. Bits are numbered from
    // the lowest one in each byte.
    SetBufferBit(true, 17, buf);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(buf[2], 0x02);
    EXPECT_TRUE(GetBufferBit(17, buf));
    EXPECT_FALSE(GetBufferBit(16, buf));
    SetBufferBit(false, 17, buf);
    EXPECT_EQ(buf[2], 0);

    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string n = MakeUniqueName("Expr");
        // The GUID text has 32 digits, 4 dashes and 2 braces, which makes 38 characters after the
        // four of the prefix.
        ASSERT_EQ(n.size(), 4u + 38u);
        EXPECT_EQ(n.substr(0, 5), "Expr{");
        EXPECT_EQ(n.back(), '}');
        // The first dash follows the prefix, the brace and eight digits: 4 + 1 + 8 = 13. The
        // others come after four digits each.
        for (size_t k : {13u, 18u, 23u, 28u}) EXPECT_EQ(n[k], '-') << n;
        for (char ch : n.substr(5, 36))
            if (ch != '-') {
                EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << n;
            }
        names.insert(n);
    }
    EXPECT_EQ(names.size(), 100u);
}

// A forked process names its tables and files in the same database files as
// its parent: the two never make the same name.
// A name's GUID text read back into its fields.
platform::Guid GuidOfName(const std::string& Name, size_t PrefixSize) {
    const std::string text = Name.substr(PrefixSize);
    // Positions count from the opening brace at 0, so the groups begin at 1, 10, 15, 20 and 25,
    // each past a brace or a dash.
    const auto hex = [&](size_t at, size_t digits) {
        return std::stoull(text.substr(at, digits), nullptr, 16);
    };
    platform::Guid g{};
    g.D1 = static_cast<uint32_t>(hex(1, 8));
    g.D2 = static_cast<uint16_t>(hex(10, 4));
    g.D3 = static_cast<uint16_t>(hex(15, 4));
    g.D4[0] = static_cast<uint8_t>(hex(20, 2));
    g.D4[1] = static_cast<uint8_t>(hex(22, 2));
    for (size_t i = 2; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(hex(25 + 2 * (i - 2), 2));
    return g;
}

// Each name is a GUID's text as the platform writes it, after the prefix
// (empty, short, or past the string's in-object length), and the next name
// differs from it only in the counter's bytes: their bytes differ by what a
// step of one changes (a run of low bits), the first part not at all.
TEST(UniqueNames, NamesAreGuidTextsOneCounterStepApart) {
    for (const std::string& prefix : {std::string(), std::string("Expr"), std::string(40, 'P')}) {
        std::string last;
        for (int i = 0; i < 300; ++i) {
            const std::string name = MakeUniqueName(prefix);
            ASSERT_EQ(name.size(), prefix.size() + 38) << name;
            ASSERT_EQ(name.substr(0, prefix.size()), prefix);
            const platform::Guid g = GuidOfName(name, prefix.size());
            // Writing the parsed fields out again must give the same name, which checks the
            // braces, dashes, letter case and digit order together.
            ASSERT_EQ(prefix + platform::GuidToString(g), name);
            if (!last.empty()) {
                // Twenty characters after the prefix cover the brace, the first three groups and
                // their dashes: 1 + 8 + 1 + 4 + 1 + 4 + 1.
                EXPECT_EQ(last.substr(0, prefix.size() + 20), name.substr(0, prefix.size() + 20));
                const platform::Guid before = GuidOfName(last, prefix.size());
                uint64_t step = 0;
                // The eight bytes are joined with D4[0] lowest, so the exclusive or shows which
                // counter bits changed.
                for (size_t k = 0; k < 8; ++k) step |= uint64_t(before.D4[k] ^ g.D4[k]) << (8 * k);
                EXPECT_NE(step, 0u) << name;
                // Adding one flips a run of bits starting at the lowest: from 3 to 4 the change is
                // 011 ^ 100 = 111, and 7 & 8 is 0. A gap in the run would leave a bit set here.
                // Zero would pass too, so it is ruled out above.
                EXPECT_EQ(step & (step + 1), 0u) << last << " " << name;
            }
            last = name;
        }
    }
}

TEST(UniqueNames, AForkedChildNamesDifferFromItsParents) {
    // A name is made before the fork, so the child inherits a generator already in use. Without
    // some difference in the child, both processes would continue from the same state.
    MakeUniqueName("Warm");
    // The process number keeps test processes running at the same time from sharing the file.
    const std::string file = ::testing::TempDir() + "child-name-" + std::to_string(::getpid());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The temporary stream is destroyed at the end of this statement, which writes and closes
        // the file. That has to happen before _exit, which runs no destructors and also keeps the
        // child out of the rest of the test run.
        std::ofstream(file) << MakeUniqueName("T");
        ::_exit(0);
    }
    // Like the child's, this is the first name made after the fork, so the two would be equal if
    // both just continued the inherited state.
    const std::string mine = MakeUniqueName("T");
    int status = 0;
    ::waitpid(child, &status, 0);
    // The file is complete once the child has ended normally, so it is read after this check.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string theirs;
    std::ifstream(file) >> theirs;
    std::remove(file.c_str());
    // An empty or cut-off file would also differ from the parent's name, so equal lengths are
    // required before the names are compared.
    ASSERT_EQ(mine.size(), theirs.size());
    EXPECT_NE(theirs, mine);
}

}  // namespace
