// The memory table's record store: slots, delete bits and record numbers
// after insert and delete sequences, navigation in physical order, updates
// and deletes of missing records, growth of the record array within the
// allocator's limit, and a random model run against a plain list of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNMemoryRecordManager.h"
#include "support/NativeError.h"

using qvn::test::NativeErrorOf;

namespace {

// Record and Navigate both size their buffers by this constant, so a store read through Navigate
// must not hold records longer than 12 bytes.
constexpr int32_t kRecordSize = 12;

// A record whose every byte comes from its tag, so a record read from the
// wrong slot or offset shows.
std::vector<uint8_t> Record(int64_t tag) {
    std::vector<uint8_t> r(kRecordSize);
    // The sum is cut to its low byte. The i * 7 term makes neighbouring bytes differ, so a shifted
    // read shows, and tag >> 8 separates tags that are 256 apart: tag 0 starts 0, 7, 14 while tag
    // 256 starts 1, 8, 15, although 256 * 31 adds nothing to the low byte.
    for (int i = 0; i < kRecordSize; ++i) r[i] = static_cast<uint8_t>(tag * 31 + i * 7 + (tag >> 8));
    return r;
}

// The store keeps a record's slot index in PageNo. ItemNo takes no part in finding it, so tests
// set it to nonzero values just to see whether a call resets it.
TQVNPageItemID ID(int32_t pageNo, uint16_t itemNo = 0) {
    TQVNPageItemID id;
    id.PageNo = pageNo;
    id.ItemNo = itemNo;
    return id;
}

// Design mode is global state, so it is put back by a destructor. That also happens when an ASSERT
// returns early from the test or an exception leaves the block.
class DesignModeScope {
public:
    // The member initializer reads the old value before the body overwrites it; setting the mode
    // first would lose the value to restore.
    explicit DesignModeScope(bool value) : FSaved(IsDesignMode()) { SetIsDesignMode(value); }
    ~DesignModeScope() { SetIsDesignMode(FSaved); }

private:
    bool FSaved;
};

// The limit belongs to the shared memory manager, not to one store, so a limit left behind would
// make later tests fail to allocate. The destructor restores it on each way out of the block.
class MemoryLimitScope {
public:
    explicit MemoryLimitScope(int64_t limit) : FSaved(QVNMemoryManager().MaxMemorySize()) {
        QVNMemoryManager().SetMaxMemorySize(limit);
    }
    ~MemoryLimitScope() { QVNMemoryManager().SetMaxMemorySize(FSaved); }

private:
    int64_t FSaved;
};

// Adds records tagged by the index they are expected to take.
int32_t Add(TQVNMemoryRecordManager& rm, int64_t tag) {
    // The id starts with values that no successful insert returns, so an AddRecord that reports
    // success without filling the id is caught by the checks on ItemNo and on the returned index.
    TQVNPageItemID id = ID(-7, 9);
    const auto r = Record(tag);
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
    // failure the caller still gets a PageNo, which then fails its own comparison.
    EXPECT_TRUE(rm.AddRecord(0, r.data(), id));
    EXPECT_EQ(id.ItemNo, 0);
    return id.PageNo;
}

// The id is a local copy, so a change DeleteRecord makes to it is lost here. Tests that check the
// moved id call DeleteRecord directly.
bool Delete(TQVNMemoryRecordManager& rm, int32_t index) {
    TQVNPageItemID id = ID(index);
    return rm.DeleteRecord(0, id);
}

struct Step {
    TQVNGetRecordResult result;
    // Filled from the navigation info whatever the outcome, so it names a found record just when
    // result is grrOK.
    int32_t index;
};

// Makes one GetRecordBuffer call and carries the position between calls through id, first and
// last, so repeated calls walk the store. Each call uses a fresh zeroed buffer, so bytes from an
// earlier record cannot pass for a new read.
Step Navigate(TQVNMemoryRecordManager& rm, TQVNGetRecordMode mode, TQVNPageItemID& id, bool& first, bool& last,
              std::vector<uint8_t>* read = nullptr) {
    std::vector<uint8_t> buffer(kRecordSize);
    TQVNNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.RecordID = id;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = first;
    nav.LastPosition = last;
    rm.GetRecordBuffer(0, nav);
    first = nav.FirstPosition;
    last = nav.LastPosition;
    // The caller's id moves just on success. After EOF or BOF it still names the last record
    // found, while the two flags are copied back in each case.
    if (nav.GetRecordResult == grrOK) id = nav.RecordID;
    if (read) *read = buffer;
    return {nav.GetRecordResult, nav.RecordID.PageNo};
}

// The live indexes by walking from before the first record (forward) or
// after the last (backward), each record's bytes checked against its tag.
std::vector<int32_t> Walk(TQVNMemoryRecordManager& rm, bool forward, const std::vector<int64_t>* tagOfIndex = nullptr) {
    std::vector<int32_t> seen;
    TQVNPageItemID id;
    // One flag is set and the id is left at its default, because the flag decides where the walk
    // starts. Once a record is found both flags come back false and the id takes over.
    bool first = forward, last = !forward;
    for (;;) {
        std::vector<uint8_t> read;
        const Step s = Navigate(rm, forward ? grmNext : grmPrior, id, first, last, &read);
        if (s.result != grrOK) {
            // A store without records answers EOF either way.
            EXPECT_EQ(s.result, forward || rm.RecordCount() == 0 ? grrEOF : grrBOF);
            break;
        }
        // Without a table the tag is taken to be the index itself, which holds for stores filled
        // in order by Add(rm, i) and not updated since.
        const int64_t tag = tagOfIndex ? (*tagOfIndex)[s.index] : s.index;
        EXPECT_EQ(read, Record(tag)) << "index " << s.index;
        seen.push_back(s.index);
        // Ends the walk if navigation runs in circles. With 3 records it stops once 5 have been
        // seen, and the overlong list then fails the caller's comparison.
        if (seen.size() > static_cast<size_t>(rm.RecordCount()) + 1) break;
    }
    // Backward walks are turned round so both directions give ascending indexes and can be
    // compared directly.
    if (!forward) std::reverse(seen.begin(), seen.end());
    return seen;
}

// Every live record's number and index agree both ways with the walk, and
// record number RecordCount + 1 names the slot a new record would take.
void ExpectNumbering(TQVNMemoryRecordManager& rm, const std::vector<int32_t>& live) {
    // The indexes in live must be ascending. A failed ASSERT leaves this helper but not the test
    // that called it, so the caller goes on to its next statement.
    ASSERT_EQ(static_cast<int64_t>(live.size()), rm.RecordCount());
    for (size_t k = 0; k < live.size(); ++k) {
        EXPECT_EQ(rm.GetIndexByRecNo(static_cast<int64_t>(k) + 1), live[k]) << "record number " << k + 1;
        EXPECT_EQ(rm.GetRecNoByIndex(live[k]), static_cast<int64_t>(k) + 1) << "index " << live[k];
    }
    // This asks whether the store has recorded a deletion, not whether a dead slot exists now:
    // after Empty the answer can still be that records were deleted, and the slot check below runs
    // then too.
    if (!rm.NoRecordsDeleted()) {
        // Any slot, live or not, counts the live records at or below it.
        int64_t below = 0;
        size_t k = 0;
        for (int32_t i = 0; i < rm.AllocatedRecordCount(); ++i) {
            // The comma keeps both increments under the if. For live indexes 1 and 3 in five slots
            // the expected numbers are 0, 1, 1, 2, 2.
            if (k < live.size() && live[k] == i) ++below, ++k;
            ASSERT_EQ(rm.GetRecNoByIndex(i), below) << "index " << i;
        }
    }
    // Live indexes 0 and 3 give 4 here, since a new record goes after the last live one and not
    // into the gap. Widening before the addition keeps the largest 32-bit index from overflowing.
    const int64_t next = live.empty() ? 0 : int64_t(live.back()) + 1;
    EXPECT_EQ(rm.GetIndexByRecNo(rm.RecordCount() + 1), next);
    EXPECT_EQ(rm.GetIndexByRecNo(0), -1);
    EXPECT_EQ(rm.GetIndexByRecNo(-5), -1);
    EXPECT_EQ(rm.GetIndexByRecNo(rm.RecordCount() + 2), -1);
    EXPECT_EQ(rm.GetRecNoByIndex(-1), -1);
    // The allocated count is the first index past the slots, so this and -1 are the nearest
    // invalid indexes on either side.
    EXPECT_EQ(rm.GetRecNoByIndex(rm.AllocatedRecordCount()), -1);
}

// ---- building the store ----

TEST(MemoryRecordManagerCreate, RecordSizeIsCheckedUnlessDesigning) {
    // A code of 0 means the constructor raised no error. Size 0 is accepted in design mode alone,
    // and a negative size is refused in both modes.
    struct Case {
        int32_t size;
        bool designMode;
        int32_t code;
    } cases[] = {
        {0, false, 10011}, {0, true, 0}, {-1, false, 10011}, {-1, true, 10011}, {1, false, 0}, {kRecordSize, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.designMode ? " in design mode" : ""));
        // Declared inside the loop so that the mode is restored before the next case sets its own.
        DesignModeScope designMode(c.designMode);
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { TQVNMemoryRecordManager rm(c.size, 1000); }, &message), c.code);
        if (c.code) {
            // The message must name the refused size, not just carry the right code.
            EXPECT_NE(message.find("Invalid record size = " + std::to_string(c.size)), std::string::npos);
        }
    }
}

TEST(MemoryRecordManagerCreate, StartsEmptyWithNothingAllocated) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    EXPECT_EQ(rm.RecordCount(), 0);
    EXPECT_EQ(rm.RecordBufferSize(), kRecordSize);
    EXPECT_EQ(rm.AllocatedRecordCount(), 0);
    EXPECT_TRUE(rm.NoRecordsDeleted());
    // With no records, number 1 is already RecordCount + 1 and so names slot 0, where the first
    // insert goes. The reverse lookup on the next line fails because no slot is allocated yet.
    EXPECT_EQ(rm.GetIndexByRecNo(1), 0);
    EXPECT_EQ(rm.GetRecNoByIndex(0), -1);
}

TEST(MemoryRecordManagerCreate, ARecordlessDesignStoreRefusesRecords) {
    DesignModeScope designMode(true);
    TQVNMemoryRecordManager rm(0, 1000);
    TQVNPageItemID id;
    // A real byte is passed, so the refusal comes from the record size of 0 and not from a null
    // buffer. It is reported as false, not raised as an error.
    const uint8_t byte = 0;
    EXPECT_FALSE(rm.AddRecord(0, &byte, id));
    EXPECT_EQ(rm.RecordCount(), 0);
}

// ---- slots and record numbers after insert and delete sequences ----

struct Scenario {
    const char* name;
    // The allocation step given to the constructor. Small steps make the array grow several times
    // within a scenario; 1000 puts the 999, 1000 and 1001 record cases around the first boundary.
    int32_t allocBy;
    int32_t inserts;
    // Carried out in the order written, so a list such as {4, 3} removes the last record twice
    // running.
    std::vector<int32_t> deletes;
    int32_t insertsAfter;
    // Expected FirstRecordID and LastRecordID. Both are 0 for a store without records, so they
    // must be read together with count to tell that from a single record in slot 0.
    int32_t first, last;
    int64_t count;
    // (record number, index) pairs that must hold both ways.
    std::vector<std::pair<int64_t, int32_t>> numbers;
};

// As a worked case, five inserts fill 0 to 4, deleting 1 and 2 leaves 0, 3 and 4, and the next
// insert takes 5. The live slots 0, 3, 4, 5 then carry numbers 1 to 4, so number 2 is index 3 and
// number 4 is index 5.
const Scenario kScenarios[] = {
    {"no deletes", 1000, 10, {}, 0, 0, 9, 10, {{1, 0}, {10, 9}}},
    {"records 0-9 with 3 deleted", 1000, 10, {3}, 0, 0, 9, 9, {{1, 0}, {3, 2}, {4, 4}, {9, 9}}},
    {"first deleted", 1000, 5, {0}, 0, 1, 4, 4, {{1, 1}, {4, 4}}},
    {"first two deleted", 1000, 5, {1, 0}, 0, 2, 4, 3, {{1, 2}, {3, 4}}},
    {"middle deleted then insert goes after the last", 1000, 5, {1, 2}, 1, 0, 5, 4, {{1, 0}, {2, 3}, {4, 5}}},
    {"last deleted then insert follows the new last", 1000, 5, {4}, 1, 0, 4, 5, {{4, 3}, {5, 4}}},
    {"last two deleted", 1000, 5, {4, 3}, 0, 0, 2, 3, {{3, 2}}},
    {"all deleted", 1000, 3, {0, 1, 2}, 0, 0, 0, 0, {}},
    {"all deleted then insert restarts at 0", 1000, 5, {2, 0, 4, 1, 3}, 2, 0, 1, 2, {{1, 0}, {2, 1}}},
    {"999 records", 1000, 999, {}, 0, 0, 998, 999, {{999, 998}}},
    {"1000 records", 1000, 1000, {}, 0, 0, 999, 1000, {{1000, 999}}},
    {"1001 records", 1000, 1001, {}, 0, 0, 1000, 1001, {{1000, 999}, {1001, 1000}}},
    {"1000 records, the last at the boundary deleted", 1000, 1000, {999}, 0, 0, 998, 999, {{999, 998}}},
    {"1000 records, boundary deleted then insert", 1000, 1000, {999}, 1, 0, 999, 1000, {{1000, 999}}},
    {"1001 records, the boundary slot deleted", 1000, 1001, {999}, 0, 0, 1000, 1000, {{999, 998}, {1000, 1000}}},
    {"1001 records, both sides of the boundary deleted", 1000, 1001, {999, 1000}, 1, 0, 999, 1000, {{1000, 999}}},
    {"flag bytes not a whole number", 3, 11, {8, 0}, 0, 1, 10, 9, {{1, 1}, {7, 7}, {8, 9}, {9, 10}}},
    {"sparse over many flag bytes", 5, 40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38},
     0, 0, 39, 2, {{1, 0}, {2, 39}}},
};

TEST(MemoryRecordManagerSlots, InsertAndDeleteSequences) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        TQVNMemoryRecordManager rm(kRecordSize, s.allocBy);
        std::vector<int64_t> tags;
        for (int32_t i = 0; i < s.inserts; ++i) {
            ASSERT_EQ(Add(rm, i), i);
            tags.push_back(i);
        }
        for (int32_t d : s.deletes) ASSERT_TRUE(Delete(rm, d)) << "delete " << d;
        for (int32_t i = 0; i < s.insertsAfter; ++i) {
            // Late inserts get tags far above the first ones, so a slot that is taken again must
            // show the new bytes and not those of the deleted record.
            const int32_t index = Add(rm, 1000000 + i);
            // The index can lie inside the table: after slot 4 of 5 is deleted, the insert takes 4
            // again and replaces its tag. The table grows just when the insert goes past every
            // earlier slot.
            if (static_cast<size_t>(index) >= tags.size()) tags.resize(index + 1);
            tags[index] = 1000000 + i;
        }
        EXPECT_EQ(rm.FirstRecordID(), s.first);
        EXPECT_EQ(rm.LastRecordID(), s.last);
        EXPECT_EQ(rm.RecordCount(), s.count);
        for (const auto& [recNo, index] : s.numbers) {
            EXPECT_EQ(rm.GetIndexByRecNo(recNo), index) << "record number " << recNo;
            EXPECT_EQ(rm.GetRecNoByIndex(index), recNo) << "index " << index;
        }
        // This walk becomes the reference for the backward walk and the numbering. It is itself
        // tied down by the first, last, count and number checks above, so those must stay literal
        // values.
        const std::vector<int32_t> forward = Walk(rm, true, &tags);
        EXPECT_EQ(Walk(rm, false, &tags), forward);
        ExpectNumbering(rm, forward);
        // Deletions do not shrink the array, so it still has room for the first inserts even when
        // all of them are gone.
        EXPECT_GE(rm.AllocatedRecordCount(), s.inserts);
    }
}

TEST(MemoryRecordManagerSlots, DeletedSlotsAreNotReusedWhileRecordsRemain) {
    TQVNMemoryRecordManager rm(kRecordSize, 4);
    for (int i = 0; i < 6; ++i) Add(rm, i);
    // Clears the whole first step of four slots, leaving 4 and 5 live. The next insert still goes
    // to 6, and index 3 counts no live records at or below it.
    for (int i : {0, 1, 2, 3}) ASSERT_TRUE(Delete(rm, i));
    EXPECT_EQ(Add(rm, 6), 6);
    EXPECT_EQ(rm.FirstRecordID(), 4);
    EXPECT_EQ(rm.GetIndexByRecNo(1), 4);
    EXPECT_EQ(rm.GetRecNoByIndex(3), 0);
}

TEST(MemoryRecordManagerSlots, DeletingTheLastRecordMovesTheCallersID) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    for (int i = 0; i < 10; ++i) Add(rm, i);
    // Slot 8 goes first so that deleting 9 has to look past a dead slot. The id must land on 7,
    // the new last live record, and not simply on 9 - 1.
    ASSERT_TRUE(Delete(rm, 8));
    TQVNPageItemID id = ID(9, 3);
    ASSERT_TRUE(rm.DeleteRecord(0, id));
    EXPECT_EQ(id.PageNo, 7);
    EXPECT_EQ(id.ItemNo, 0);
    EXPECT_EQ(rm.LastRecordID(), 7);

    id = ID(4, 3);  // not the last: the id stays
    ASSERT_TRUE(rm.DeleteRecord(0, id));
    EXPECT_EQ(id.PageNo, 4);

    // With 8, 9 and 4 already deleted, this leaves 7 as the sole record, which makes it first and
    // last at once.
    for (int i : {0, 1, 2, 3, 5, 6}) ASSERT_TRUE(Delete(rm, i));
    id = ID(7);  // the only record
    ASSERT_TRUE(rm.DeleteRecord(0, id));
    EXPECT_EQ(rm.RecordCount(), 0);
    EXPECT_EQ(rm.FirstRecordID(), 0);
    EXPECT_EQ(rm.LastRecordID(), 0);
}

TEST(MemoryRecordManagerSlots, DeletingAMissingRecordAnswersFalseAndChangesNothing) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    TQVNPageItemID id = ID(0, 5);
    EXPECT_FALSE(rm.DeleteRecord(0, id));  // no records
    // Even a refused delete on an empty store sets ItemNo to 0.
    EXPECT_EQ(id.ItemNo, 0);
    for (int i = 0; i < 5; ++i) Add(rm, i);
    ASSERT_TRUE(Delete(rm, 0));
    ASSERT_TRUE(Delete(rm, 2));
    const int32_t state = rm.TableState();
    // Covers dead slots (0 and 2), a negative index, the slot just past the last record, and
    // indexes far above it up to the 32-bit maximum, where index + 1 would overflow.
    for (int32_t index : {0, 2, -1, 5, 999, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(Delete(rm, index));
        EXPECT_EQ(rm.RecordCount(), 3);
        EXPECT_EQ(rm.TableState(), state);
    }
}

TEST(MemoryRecordManagerSlots, EmptyRestartsAtZeroButKeepsCountingDeletedSlots) {
    TQVNMemoryRecordManager rm(kRecordSize, 4);
    for (int i = 0; i < 6; ++i) Add(rm, i);
    ASSERT_TRUE(Delete(rm, 2));
    const int32_t state = rm.TableState();
    // Empty drops the slots as well as the records, so the allocated count returns to 0 and
    // inserts start at 0 again, but NoRecordsDeleted stays false because of the earlier delete.
    rm.Empty(-2);
    EXPECT_NE(rm.TableState(), state);
    EXPECT_EQ(rm.RecordCount(), 0);
    EXPECT_EQ(rm.AllocatedRecordCount(), 0);
    EXPECT_FALSE(rm.NoRecordsDeleted());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Add(rm, i), i);
    // Since NoRecordsDeleted is still false, this runs the slot-by-slot count too: any allocated
    // slot above 2 must answer 3.
    ExpectNumbering(rm, {0, 1, 2});
    EXPECT_EQ(Walk(rm, true), (std::vector<int32_t>{0, 1, 2}));
}

TEST(MemoryRecordManagerSlots, AddWithoutARecordBufferStoresNothing) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    TQVNPageItemID id;
    EXPECT_FALSE(rm.AddRecord(0, nullptr, id));
    EXPECT_EQ(rm.RecordCount(), 0);
}

TEST(MemoryRecordManagerSlots, TableStateFollowsEveryChangeAndNoFailure) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    int32_t state = rm.TableState();
    // Compares with the state at the previous call and then remembers the new one, so each call
    // covers just the operations since the last call.
    auto changed = [&] {
        const bool c = rm.TableState() != state;
        state = rm.TableState();
        return c;
    };
    Add(rm, 0);
    EXPECT_TRUE(changed());
    Add(rm, 1);
    EXPECT_TRUE(changed());
    const auto r = Record(5);
    EXPECT_TRUE(rm.UpdateRecord(0, r.data(), ID(1)));
    EXPECT_TRUE(changed());
    EXPECT_TRUE(Delete(rm, 0));
    EXPECT_TRUE(changed());
    EXPECT_FALSE(Delete(rm, 0));
    EXPECT_FALSE(rm.UpdateRecord(0, r.data(), ID(0)));
    // One check covers both failed calls above, as neither the second delete of slot 0 nor the
    // update of that dead slot may touch the state.
    EXPECT_FALSE(changed());
}

// ---- updates ----

TEST(MemoryRecordManagerUpdate, OnlyALiveRecordIsReplaced) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    for (int i = 0; i < 6; ++i) Add(rm, i);
    // Leaves 1, 2, 4 and 5 live, so the cases reach the first live record, the last one, and dead
    // slots both below the first and between live ones.
    ASSERT_TRUE(Delete(rm, 0));
    ASSERT_TRUE(Delete(rm, 3));
    const auto fresh = Record(777);
    struct Case {
        int32_t index;
        bool stored;
    } cases[] = {{2, true}, {1, true}, {5, true}, {3, false}, {0, false}, {6, false}, {-1, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const int32_t state = rm.TableState();
        EXPECT_EQ(rm.UpdateRecord(0, fresh.data(), ID(c.index)), c.stored);
        // The state must change exactly when the update is stored; a refused update that still
        // changed it would fail here.
        EXPECT_EQ(rm.TableState() != state, c.stored);
    }
    // Slots 1, 2 and 5 were replaced and 4 keeps its first bytes. The entries for 0 and 3 are
    // fillers, since the walk must not reach those dead slots.
    std::vector<int64_t> tags = {0, 777, 777, 3, 4, 777};
    EXPECT_EQ(Walk(rm, true, &tags), (std::vector<int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(rm.RecordCount(), 4);
}

TEST(MemoryRecordManagerUpdate, NothingIsUpdatedInAnEmptiedStore) {
    TQVNMemoryRecordManager rm(kRecordSize, 1000);
    Add(rm, 0);
    rm.Empty(-2);
    const auto r = Record(1);
    EXPECT_FALSE(rm.UpdateRecord(0, r.data(), ID(0)));
    // In an emptied store the missing record settles the answer, so a null buffer gives false as
    // well and raises no error.
    EXPECT_FALSE(rm.UpdateRecord(0, nullptr, ID(0)));
}

// ---- navigation ----

struct NavCase {
    const char* name;
    // When one of these is set, from does not decide the start: the cases pair the flags with -1
    // or 5 and expect the same end of the store either way.
    bool first, last;
    TQVNGetRecordMode mode;
    int32_t from;
    TQVNGetRecordResult result;
    int32_t to;  // on grrOK
};

// Records 0 to 9 in slots of 16 (grown by 4), 0, 3 and 9 deleted.
const NavCase kNavCases[] = {
    {"next from before the first", true, false, grmNext, -1, grrOK, 1},
    {"prior from before the first", true, false, grmPrior, 5, grrBOF, 0},
    {"current before the first", true, false, grmCurrent, 5, grrError, 0},
    {"prior from after the last", false, true, grmPrior, -1, grrOK, 8},
    {"next from after the last", false, true, grmNext, 5, grrEOF, 0},
    {"current after the last", false, true, grmCurrent, 5, grrError, 0},
    {"current live", false, false, grmCurrent, 2, grrOK, 2},
    {"current deleted inside", false, false, grmCurrent, 3, grrError, 0},
    {"current deleted below the first", false, false, grmCurrent, 0, grrError, 0},
    {"current deleted above the last", false, false, grmCurrent, 9, grrError, 0},
    {"current beyond the slots", false, false, grmCurrent, 100, grrError, 0},
    {"current negative", false, false, grmCurrent, -1, grrError, 0},
    {"next skips a deleted record", false, false, grmNext, 2, grrOK, 4},
    {"next from a deleted record", false, false, grmNext, 3, grrOK, 4},
    {"next from the last", false, false, grmNext, 8, grrEOF, 0},
    {"next from above the last", false, false, grmNext, 12, grrEOF, 0},
    {"next from the last slot", false, false, grmNext, 15, grrEOF, 0},
    {"next from beyond the slots", false, false, grmNext, 1000, grrEOF, 0},
    {"next from a negative id", false, false, grmNext, -1, grrOK, 1},
    {"next from far below", false, false, grmNext, -100, grrOK, 1},
    {"prior skips a deleted record", false, false, grmPrior, 4, grrOK, 2},
    {"prior from the first", false, false, grmPrior, 1, grrBOF, 0},
    {"prior from index 0", false, false, grmPrior, 0, grrBOF, 0},
    {"prior from a deleted record above the last", false, false, grmPrior, 9, grrOK, 8},
    {"prior from beyond the slots", false, false, grmPrior, 1000, grrOK, 8},
    {"prior from the largest index", false, false, grmPrior, 2147483647, grrOK, 8},
};

TEST(MemoryRecordManagerNavigation, AnswersByModeAndPosition) {
    TQVNMemoryRecordManager rm(kRecordSize, 4);
    for (int i = 0; i < 10; ++i) Add(rm, i);
    for (int d : {0, 3, 9}) ASSERT_TRUE(Delete(rm, d));
    // The cases depend on this layout. Slots 12 and 15 must be allocated but unused and 100 must
    // be beyond the array; growth from 4 to 8 to 16 gives that.
    ASSERT_EQ(rm.AllocatedRecordCount(), 16);
    for (const NavCase& c : kNavCases) {
        SCOPED_TRACE(c.name);
        TQVNPageItemID id = ID(c.from);
        bool first = c.first, last = c.last;
        std::vector<uint8_t> read;
        const Step s = Navigate(rm, c.mode, id, first, last, &read);
        EXPECT_EQ(s.result, c.result);
        if (c.result == grrOK) {
            EXPECT_EQ(s.index, c.to);
            EXPECT_EQ(read, Record(c.to));
            EXPECT_FALSE(first);
            EXPECT_FALSE(last);
        } else {
            // When no record is found the position flags must come back as they went in, so a
            // caller before the first record is still there after a failed prior.
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
    }
}

TEST(MemoryRecordManagerNavigation, AnEmptyStoreAnswersEOFInEveryMode) {
    TQVNMemoryRecordManager rm(kRecordSize, 4);
    Add(rm, 0);
    ASSERT_TRUE(Delete(rm, 0));
    for (TQVNGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
        for (bool first : {false, true}) {
            TQVNPageItemID id = ID(0);
            // Exactly one flag is set in each pass. All three modes must answer EOF, unlike a
            // store with records, where current gives grrError and prior before the first gives
            // grrBOF.
            bool f = first, l = !first;
            EXPECT_EQ(Navigate(rm, mode, id, f, l).result, grrEOF);
        }
}

TEST(MemoryRecordManagerNavigation, AFoundRecordNeedsABuffer) {
    TQVNMemoryRecordManager rm(kRecordSize, 4);
    Add(rm, 0);
    // RecordBuffer is left unset. The store raises an error just when it has a record to copy;
    // index 0 is the last record, so grmNext from it ends in EOF and needs no buffer.
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = ID(0);
    EXPECT_EQ(NativeErrorOf([&] { rm.GetRecordBuffer(0, nav); }), 10019);
    nav.GetRecordMode = grmNext;  // past the end: nothing to copy
    EXPECT_EQ(NativeErrorOf([&] { rm.GetRecordBuffer(0, nav); }), 0);
    EXPECT_EQ(nav.GetRecordResult, grrEOF);
}

// ---- comparisons and estimates ----

TEST(MemoryRecordManagerOrder, CompareRecordIDLooksAtThePageNumberAlone) {
    TQVNMemoryRecordManager rm(kRecordSize, 4);
    EXPECT_EQ(rm.CompareRecordID(ID(1, 0), ID(1, 5)), 0);
    EXPECT_EQ(rm.CompareRecordID(ID(2, 0), ID(1, 9)), 1);
    EXPECT_EQ(rm.CompareRecordID(ID(1, 9), ID(2, 0)), -1);
    EXPECT_EQ(rm.CompareRecordID(ID(-1), ID(0)), -1);
}

// The expected values fit 1 + round(offset from the first / slots from first to last * (count -
// 1)). The last of ten gives 9 / 10 * 9 = 8.1, so 9. The third of four gives 2 / 4 * 3 = 1.5,
// which goes to the even 2, so 3. An index outside first to last gives -1.
TEST(MemoryRecordManagerOrder, ApproximateRecordNumbersRoundTiesToEven) {
    struct Case {
        const char* name;
        int32_t inserts;
        std::vector<int32_t> deletes;
        int32_t index;
        int64_t expected;
    } cases[] = {
        {"no records", 0, {}, 0, -1},
        {"one record", 1, {}, 0, 1},
        {"one record left far up", 9, {0, 1, 2, 3, 4, 5, 6, 7}, 8, 1},
        {"first of ten", 10, {}, 0, 1},
        {"last of ten: 8.1", 10, {}, 9, 9},
        {"2 of 2: a tie 0.5 goes down", 2, {}, 1, 1},
        {"3 of 4: a tie 1.5 goes up", 4, {}, 2, 3},
        {"4 of 6: a tie 2.5 goes down", 6, {}, 3, 3},
        {"below the first", 5, {0}, 0, -1},
        {"above the last", 5, {4}, 4, -1},
        {"negative", 5, {}, -1, -1},
        {"last of a hundred: 98.01", 100, {}, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQVNMemoryRecordManager rm(kRecordSize, 1000);
        for (int i = 0; i < c.inserts; ++i) Add(rm, i);
        for (int d : c.deletes) ASSERT_TRUE(Delete(rm, d));
        EXPECT_EQ(rm.GetApproximateRecNo(0, ID(c.index)), c.expected);
    }
    // Two live records are left, 0 and 99. Dividing by the 100 slots between them gives 99 / 100 *
    // 1 = 0.99, which rounds to 1 and makes record number 2, within the count.
    TQVNMemoryRecordManager sparse(kRecordSize, 1000);
    for (int i = 0; i < 100; ++i) Add(sparse, i);
    for (int i = 1; i < 99; ++i) ASSERT_TRUE(Delete(sparse, i));
    // 99 / 2 x 99 would place the second of two records at 4901.
    EXPECT_EQ(sparse.GetApproximateRecNo(0, ID(99)), 2);
    EXPECT_EQ(sparse.GetApproximateRecNo(0, ID(0)), 1);
}

// ---- growth ----

TEST(MemoryRecordManagerGrowth, TheArrayGrowsGeometrically) {
    // A step of 1 is the worst case for growth by a fixed step. The store takes 4 bytes per
    // record, so the 12-byte buffer from Record is long enough.
    TQVNMemoryRecordManager rm(4, 1);
    std::set<int32_t> capacities;
    const auto r = Record(0);
    for (int i = 0; i < 100000; ++i) {
        TQVNPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, r.data(), id));
        // The set keeps distinct capacities, so its size counts how often the array grew.
        capacities.insert(rm.AllocatedRecordCount());
    }
    // A fixed step of one record would reallocate (and copy) 100000 times.
    EXPECT_LE(capacities.size(), 20u);
    // Doubling from 1 reaches 131072 after 18 different capacities, which fits both this bound and
    // the one of 20 above.
    EXPECT_LE(rm.AllocatedRecordCount(), 2 * 100000);
}

TEST(MemoryRecordManagerGrowth, AFullAllocatorFallsBackToTheStepThenRefusesWithoutHarm) {
    constexpr int32_t size = kRecordSize;
    TQVNMemoryRecordManager rm(size, 10);
    for (int i = 0; i < 40; ++i) Add(rm, i);
    // The limit below is computed for this exact size: steps of 10 double to 20 and then 40, so
    // the array is full and the next insert must grow it.
    ASSERT_EQ(rm.AllocatedRecordCount(), 40);
    // Room for a 50-record copy beside the 40-record array, not an 80-record one.
    MemoryLimitScope limit(QVNMemoryManager().TotalMemAllocated() + 50 * size + 100);
    // Doubling would need 80 * 12 = 960 bytes, more than the 700 the limit leaves, so the store
    // falls back to one step of 10 and a 50-record array of 600 bytes.
    for (int i = 40; i < 50; ++i) ASSERT_EQ(Add(rm, i), i);
    EXPECT_EQ(rm.AllocatedRecordCount(), 50);
    const int32_t state = rm.TableState();
    TQVNPageItemID id = ID(3, 3);
    const auto r = Record(50);
    // The array is full again. Even the smaller growth to 60 records needs 720 bytes beside the
    // present array, more than remains, so the insert is refused and the id, count, last index and
    // state must stay as they were.
    EXPECT_FALSE(rm.AddRecord(0, r.data(), id));
    EXPECT_EQ(id.PageNo, 3);
    EXPECT_EQ(rm.RecordCount(), 50);
    EXPECT_EQ(rm.LastRecordID(), 49);
    EXPECT_EQ(rm.TableState(), state);
    std::vector<int32_t> all(50);
    for (int i = 0; i < 50; ++i) all[i] = i;
    // The tags equal the indexes, so this also checks that the bytes of all 50 records came
    // through the copying and the refused insert.
    EXPECT_EQ(Walk(rm, true), all);
}

// ---- a random run against a model ----

struct ModelRecord {
    int32_t index;
    int64_t tag;
};

// Applies each random operation to the store and to a plain vector, compares results after each
// one, and compares full walks and numbering after each batch.
TEST(MemoryRecordManagerModel, RandomOperationsMatchAListOfLiveRecords) {
    const int batches = storagetest::SoakRounds(25, 400);
    const int opsPerBatch = storagetest::SoakRounds(60, 2000);
    // A value in the variable is parsed as a decimal number and replaces the random seed, so a
    // failing run can be repeated from the seed in the trace.
    const char* seedText = std::getenv("QVN_STORAGE_SEED");
    const uint32_t seed =
        seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QVN_STORAGE_SEED repeats the run)");
    std::mt19937 rng(seed);
    // Gives a value from 0 to n - 1, so n must be at least 1. The calls with the model's size are
    // reached just when the model has records.
    auto pick = [&](int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(rng); };

    // The small step makes the array grow during the run, so record bytes and delete flags are
    // also tested across reallocations.
    TQVNMemoryRecordManager rm(kRecordSize, 7);
    std::vector<ModelRecord> model;  // live records in index order
    // Indexed by slot, unlike model. Dead slots keep old tags; this does no harm, because a walk
    // that returned such a slot would fail the comparison of indexes.
    std::vector<int64_t> tagOfIndex;
    int64_t nextTag = 1;
    for (int batch = 0; batch < batches; ++batch) {
        for (int op = 0; op < opsPerBatch; ++op) {
            const int64_t kind = pick(100);
            // An empty model forces an insert whatever was drawn, so the other branches can rely
            // on at least one record. Otherwise the draw gives 45 percent inserts, 30 deletes, 12
            // updates, 6 tries on random slots, 6 number lookups and 1 Empty.
            if (kind < 45 || model.empty()) {
                const int32_t expected = model.empty() ? 0 : model.back().index + 1;
                const int64_t tag = nextTag++;
                ASSERT_EQ(Add(rm, tag), expected);
                model.push_back({expected, tag});
                if (static_cast<size_t>(expected) >= tagOfIndex.size()) tagOfIndex.resize(expected + 1);
                tagOfIndex[expected] = tag;
            } else if (kind < 75) {
                const size_t k = static_cast<size_t>(pick(static_cast<int64_t>(model.size())));
                TQVNPageItemID id = ID(model[k].index);
                ASSERT_TRUE(rm.DeleteRecord(0, id));
                // Must be worked out before the erase, which changes the size it is compared with.
                const bool wasLast = k + 1 == model.size();
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(k));
                if (wasLast && !model.empty()) {
                    // The model is already shortened here, so back() is the new last record, and
                    // the store must have moved the id to it.
                    ASSERT_EQ(id.PageNo, model.back().index);
                }
            } else if (kind < 87) {
                const size_t k = static_cast<size_t>(pick(static_cast<int64_t>(model.size())));
                const int64_t tag = nextTag++;
                const auto r = Record(tag);
                ASSERT_TRUE(rm.UpdateRecord(0, r.data(), ID(model[k].index)));
                model[k].tag = tag;
                tagOfIndex[model[k].index] = tag;
            } else if (kind < 93) {
                // Any slot: only a live one may change.
                const int32_t index = static_cast<int32_t>(pick(rm.AllocatedRecordCount() + 4)) - 2;
                // The index drawn above runs from -2 to the allocated count plus 1, so it also
                // falls just outside the array at both ends. A live slot is left alone, because
                // changing it here would leave the model behind.
                const bool live = std::any_of(model.begin(), model.end(),
                                              [&](const ModelRecord& m) { return m.index == index; });
                const auto r = Record(-1);
                if (!live) {
                    ASSERT_FALSE(rm.UpdateRecord(0, r.data(), ID(index))) << "index " << index;
                    ASSERT_FALSE(Delete(rm, index)) << "index " << index;
                }
            } else if (kind < 99) {
                // Reaches one past the count on purpose: with live slots 0 and 3, numbers 1, 2 and
                // 3 must give 0, 3 and 4. The last has no record, so the reverse lookup is skipped
                // for it.
                const int64_t recNo = 1 + pick(static_cast<int64_t>(model.size()) + 1);
                const int64_t expected = recNo <= static_cast<int64_t>(model.size()) ? model[recNo - 1].index
                                                                                     : model.back().index + 1;
                ASSERT_EQ(rm.GetIndexByRecNo(recNo), expected) << "record number " << recNo;
                if (recNo <= static_cast<int64_t>(model.size())) {
                    ASSERT_EQ(rm.GetRecNoByIndex(expected), recNo);
                }
            } else {
                rm.Empty(-2);
                // With the model cleared, the next operation is an insert that must take slot 0
                // again.
                model.clear();
            }
            ASSERT_EQ(rm.RecordCount(), static_cast<int64_t>(model.size()));
        }
        std::vector<int32_t> expected;
        for (const ModelRecord& m : model) expected.push_back(m.index);
        // The full walks cost time in proportion to the records held, so they run once per batch,
        // while the count is compared after each operation.
        ASSERT_EQ(Walk(rm, true, &tagOfIndex), expected) << "batch " << batch;
        ASSERT_EQ(Walk(rm, false, &tagOfIndex), expected) << "batch " << batch;
        ExpectNumbering(rm, expected);
        // A batch can end with no records, and front() and back() must not be called on an empty
        // vector.
        if (!model.empty()) {
            ASSERT_EQ(rm.FirstRecordID(), model.front().index);
            ASSERT_EQ(rm.LastRecordID(), model.back().index);
        }
    }
}

}  // namespace
