// The record store's contract that the table relies on, over every table
// kind; its change counter; and a cursor's record bitmap over record slots
// and over index positions, with numbers beyond the bit array's range.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBaseEngine.h"
#include "platform/os/Exception.h"

using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::RecordOf;
using tabletest::TableKind;
using tabletest::TestRecordManager;
using tabletest::TestTableData;
using tabletest::ValueOf;

namespace {

// Drives record stores and record bitmaps directly and compares their answers with tables of
// cases. The store tests begin with five added records, two of them deleted, and go through
// navigation, counts, id order and the change counter, which a bitmap compares with its own stored
// state to tell whether it is outdated. The bitmap tests turn a record slot or an index key path
// into a bit number, set or clear that bit, and read it back as a visibility, a rank or a
// neighbour. The table object supplies the numbering, so changing its page width or offset changes
// which bit an id or path means.
constexpr int32_t kSession = 0;

// ---------------------------------------------------------------------------
// Record store contract, over the kinds

// Five records with the values 10 .. 50, the second and fourth deleted.
class RecordStoreContract : public ::testing::TestWithParam<TableKind> {
protected:
    // Runs before each test, so every test gets a new table. ids[k] is filled by the add and
    // belongs to the value 10 * (k + 1); a fatal failure here keeps the test body from running.
    void SetUp() override {
        table = GetParam().make();
        for (int32_t k = 0; k < 5; ++k) {
            const Bytes record = RecordOf(10 * (k + 1));
            ASSERT_TRUE(Records().AddRecord(kSession, record.data(), ids[k]));
        }
        // The ids of the deleted records stay in the array on purpose: the tests use ids[1] and
        // ids[3] as positions whose record has vanished. The values left are 10, 30 and 50.
        ASSERT_TRUE(Records().DeleteRecord(kSession, ids[1]));
        ASSERT_TRUE(Records().DeleteRecord(kSession, ids[3]));
    }
    TQVNBaseRecordManager& Records() { return *table->RecordManager(); }

    std::unique_ptr<TQVNTableData> table;
    // Written by AddRecord in SetUp, in the order of insertion, which the tests also expect to be
    // the physical order.
    TQVNPageItemID ids[5];
};

// from: the record the request stands on (-1: none), or the position flag.
struct NavigationCase {
    const char* name;
    // Next and prior start from a record or from a position flag; in the cases below a flag is set
    // just where from is -1.
    TQVNGetRecordMode mode;
    int from;
    bool firstPosition;
    bool lastPosition;
    TQVNGetRecordResult result;
    // Left at 0 for the other results, where it is not read.
    int32_t value;  // of the record read on grrOK
};

// A vanished record still marks a place in the physical order. From ids[1], whose value 20 is
// deleted, next gives 30 and prior from ids[3] gives 30 as well, while current on a deleted id is
// an error and does not move to a neighbour.
TEST_P(RecordStoreContract, NavigatesInPhysicalOrderAndTellsVanishedRecords) {
    const NavigationCase cases[] = {
        {"next from the first position reads the first record", grmNext, -1, true, false, grrOK, 10},
        {"prior from the last position reads the last record", grmPrior, -1, false, true, grrOK, 50},
        {"next steps over deleted records", grmNext, 0, false, false, grrOK, 30},
        {"prior steps over deleted records", grmPrior, 4, false, false, grrOK, 30},
        {"next from a vanished record goes on after it", grmNext, 1, false, false, grrOK, 30},
        {"prior from a vanished record goes on before it", grmPrior, 3, false, false, grrOK, 30},
        {"next past the last record", grmNext, 4, false, false, grrEOF, 0},
        {"prior past the first record", grmPrior, 0, false, false, grrBOF, 0},
        {"next from the last position", grmNext, -1, false, true, grrEOF, 0},
        {"prior from the first position", grmPrior, -1, true, false, grrBOF, 0},
        {"current reads the record", grmCurrent, 2, false, false, grrOK, 30},
        {"current on a deleted record", grmCurrent, 3, false, false, grrError, 0},
        {"current at the first position", grmCurrent, -1, true, false, grrError, 0},
        {"current at the last position", grmCurrent, -1, false, true, grrError, 0},
    };
    for (const NavigationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with a pattern and made anew for each case, so that a record read by an earlier
        // case cannot stand in for one that this case failed to deliver.
        Bytes buffer(static_cast<size_t>(Records().RecordBufferSize()), 0xEE);
        TQVNNavigationInfo info;
        info.GetRecordMode = c.mode;
        info.IndexID = 3;  // ignored by the record store
        // The flag cases carry a default id, so the position has to come from the flag alone.
        info.RecordID = c.from >= 0 ? ids[c.from] : TQVNPageItemID{};
        info.RecordBuffer = buffer.data();
        info.FirstPosition = c.firstPosition;
        info.LastPosition = c.lastPosition;
        Records().GetRecordBuffer(kSession, info);
        // Fatal, since the checks below make sense only for the expected result; the trace names
        // the case that stopped the loop.
        ASSERT_EQ(info.GetRecordResult, c.result);
        // At the end, at the beginning and on an error, nothing is required of the buffer, the id
        // or the flags.
        if (c.result != grrOK) continue;
        EXPECT_EQ(ValueOf(buffer.data()), c.value);
        // Values map back to array places: 30 / 10 - 1 = 2, so the id reported must be ids[2], the
        // record reached and not the one the request started from.
        EXPECT_EQ(Records().CompareRecordID(info.RecordID, ids[c.value / 10 - 1]), 0);
        // Reading a record takes the request off the first or last position. A flag left set would
        // make the next request start from the edge again.
        EXPECT_FALSE(info.FirstPosition);
        EXPECT_FALSE(info.LastPosition);
    }
}

TEST_P(RecordStoreContract, AVanishedRecordAnswersErrorWhereverItWas) {
    // The delete gets a copy, so ids[2] in the loop below is still the id that the add handed out.
    TQVNPageItemID gone = ids[2];
    ASSERT_TRUE(Records().DeleteRecord(kSession, gone));
    Bytes buffer(static_cast<size_t>(Records().RecordBufferSize()));
    // ids[2] was deleted just now between two records deleted earlier, so the three ids lie side
    // by side as one run of vanished records.
    for (const TQVNPageItemID& id : {ids[1], ids[2], ids[3]}) {
        TQVNNavigationInfo info;
        info.GetRecordMode = grmCurrent;
        info.RecordID = id;
        info.RecordBuffer = buffer.data();
        Records().GetRecordBuffer(kSession, info);
        EXPECT_EQ(info.GetRecordResult, grrError);
    }
    // Emptying must also leave nothing to walk to: next from the first position meets the end at
    // once, and the count falls to 0.
    Records().Empty(kSession);
    TQVNNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    info.RecordBuffer = buffer.data();
    Records().GetRecordBuffer(kSession, info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    EXPECT_EQ(Records().RecordCount(), 0);
}

TEST_P(RecordStoreContract, CountsRecordsAndOrdersIdsPhysically) {
    EXPECT_EQ(Records().RecordCount(), 3);
    // Only the sign of the comparison counts: negative when the first id lies before the second,
    // positive when it lies after.
    EXPECT_LT(Records().CompareRecordID(ids[0], ids[2]), 0);
    EXPECT_GT(Records().CompareRecordID(ids[4], ids[2]), 0);
    // The disk kind's stored-format estimate is half the record count,
    // whatever the record.
    if (GetParam().name == "Disk")
        EXPECT_EQ(Records().GetApproximateRecNo(kSession, ids[4]), Records().RecordCount() / 2);
    else
        EXPECT_LT(Records().GetApproximateRecNo(kSession, ids[0]), Records().GetApproximateRecNo(kSession, ids[4]));
    TQVNPageItemID gone = ids[1];
    // Deleting or updating a record that is already gone answers false and does not raise. The
    // count of 3 at the end shows that neither refused call changed it.
    EXPECT_FALSE(Records().DeleteRecord(kSession, gone));
    const Bytes record = RecordOf(99);
    EXPECT_FALSE(Records().UpdateRecord(kSession, record.data(), ids[3]));
    EXPECT_EQ(Records().RecordCount(), 3);
}

TEST_P(RecordStoreContract, EveryChangeMovesTheTableState) {
    const Bytes record = RecordOf(7);
    TQVNPageItemID added;
    TQVNPageItemID deleted = ids[0];
    // The changes run in this order on one table: the update needs ids[2] and the delete needs
    // ids[0], so emptying comes last. The lambdas hold references to the locals above, which
    // outlive the loop.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"add", [&] { ASSERT_TRUE(Records().AddRecord(kSession, record.data(), added)); }},
        {"update", [&] { ASSERT_TRUE(Records().UpdateRecord(kSession, record.data(), ids[2])); }},
        {"delete", [&] { ASSERT_TRUE(Records().DeleteRecord(kSession, deleted)); }},
        {"empty", [&] { Records().Empty(kSession); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const int32_t before = Records().TableState();
        change();
        // Asks for a different state, not a larger one, because the counter can turn from the
        // largest Integer to 0.
        EXPECT_NE(Records().TableState(), before);
        EXPECT_GE(Records().TableState(), 0);
    }
}

// The kind's name becomes the suffix of the test name, and the same name selects the disk kind's
// branch in the count test.
INSTANTIATE_TEST_SUITE_P(Kinds, RecordStoreContract, ::testing::ValuesIn(tabletest::TableKinds()),
                         [](const ::testing::TestParamInfo<TableKind>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The change counter past the largest Integer

TEST(RecordTableState, GoesOnAtZeroAfterTheLargestIntegerAndNeverTurnsNegative) {
    TestTableData table;
    TestRecordManager& records = table.Records();
    const Bytes record = RecordOf(1);
    TQVNPageItemID id;
    // One step below the limit, so the three changes that follow pass through INT32_MAX, 0 and 1.
    records.SetTableState(INT32_MAX - 1);
    ASSERT_TRUE(records.AddRecord(kSession, record.data(), id));
    EXPECT_EQ(records.TableState(), INT32_MAX);
    ASSERT_TRUE(records.UpdateRecord(kSession, record.data(), id));
    EXPECT_EQ(records.TableState(), 0);
    ASSERT_TRUE(records.AddRecord(kSession, record.data(), id));
    EXPECT_EQ(records.TableState(), 1);

    // A counter loaded negative from a medium starts again at 0.
    records.SetTableState(-7);
    // The add before this wrote the second record's id into id, so that record is the one deleted.
    // The counter goes from -7 to 0 and not to -6.
    ASSERT_TRUE(records.DeleteRecord(kSession, id));
    EXPECT_EQ(records.TableState(), 0);
}

TEST(RecordTableState, ABitmapBuiltBeforeTheTurnIsOutdatedAfterIt) {
    TestTableData table;
    TestRecordManager& records = table.Records();
    const Bytes record = RecordOf(1);
    TQVNPageItemID id;
    records.SetTableState(INT32_MAX);
    TQVNRecordBitmap built(&table);
    // The state has to be taken before the add. It is INT32_MAX and the counter then becomes 0, so
    // a test for "older than the counter" would call the bitmap current; only a test for
    // inequality finds the change.
    built.SetTableState(records.TableState());
    TQVNRecordBitmap fresh(&table);
    EXPECT_FALSE(built.Outdated());

    ASSERT_TRUE(records.AddRecord(kSession, record.data(), id));
    EXPECT_EQ(records.TableState(), 0);
    EXPECT_TRUE(built.Outdated());
    // A new bitmap's -1 never meets the counter.
    EXPECT_TRUE(fresh.Outdated());
}

// ---------------------------------------------------------------------------
// Bitmap over record slots

// A table with 10 record slots; the bitmap has size 10 with bits 3 and 7 set.
class RecordBitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes record = RecordOf(0);
        TQVNPageItemID id;
        // Ten adds to a new table fill the slots 0 to 9; the same id variable is overwritten each
        // time because Slot builds the ids the tests need.
        for (int k = 0; k < 10; ++k) ASSERT_TRUE(table.Records().AddRecord(kSession, record.data(), id));
        bitmap.SetSize(10);
        bitmap.ShowRecord(Slot(3));
        bitmap.ShowRecord(Slot(7));
    }
    // The PageNo of such an id is the slot number, which is why the tests compare PageNo with
    // plain numbers.
    static TQVNPageItemID Slot(int64_t n) { return TestRecordManager::IDOfSlot(n); }

    TestTableData table;
    // Declared after the table it points to, so it is destroyed first.
    TQVNRecordBitmap bitmap{&table};
};

TEST_F(RecordBitmapTest, ANewBitmapIsEmptyInactiveAndOutdated) {
    TQVNRecordBitmap fresh(&table);
    EXPECT_EQ(fresh.GetRecordCount(), 0);
    EXPECT_EQ(fresh.Size(), 0);
    EXPECT_FALSE(fresh.Active());
    EXPECT_FALSE(fresh.IndexBased());
    EXPECT_EQ(fresh.TableState(), -1);
    EXPECT_TRUE(fresh.Outdated());

    // Taking over the table's counter makes even an empty bitmap current; the next add moves the
    // counter and outdates it again.
    fresh.SetTableState(table.Records().TableState());
    EXPECT_FALSE(fresh.Outdated());
    const Bytes record = RecordOf(0);
    TQVNPageItemID id;
    ASSERT_TRUE(table.Records().AddRecord(kSession, record.data(), id));
    EXPECT_TRUE(fresh.Outdated());

    // Nothing can be current for a table without records to count.
    table.DropRecordManager();
    fresh.SetTableState(0);
    EXPECT_TRUE(fresh.Outdated());
}

TEST_F(RecordBitmapTest, ANilTableIsRefused) {
    std::string message;
    EXPECT_EQ(NativeErrorOf([] { TQVNRecordBitmap b(nullptr); }, &message), 10425);
    EXPECT_NE(message.find("Nil pointer occured"), std::string::npos);
}

// The number is one more than the count of set bits before the slot. With bits 3 and 7 set, slot 4
// has one before it and gets 2, and slots 8 and 9 get 3, although only two records are visible.
// From the size on, here slot 10, the answer is -1.
TEST_F(RecordBitmapTest, RecordNumbersAreRanksEvenForHiddenRecords) {
    const struct {
        int64_t slot;
        int64_t recNo;
    } cases[] = {{0, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {9, 3}, {10, -1}, {1000, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(bitmap.GetRecNoByRecordID(Slot(c.slot)), c.recNo);
        EXPECT_EQ(bitmap.IsRecordVisible(Slot(c.slot)), c.slot == 3 || c.slot == 7);
    }
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    EXPECT_EQ(bitmap.GetRecordIDByRecNo(1).PageNo, 3);
    EXPECT_EQ(bitmap.GetRecordIDByRecNo(2).PageNo, 7);
    // Valid record numbers run from 1 to the count of set bits, here 2, so 0 and 3 are the nearest
    // numbers outside and both raise.
    EXPECT_EQ(NativeErrorOf([&] { bitmap.GetRecordIDByRecNo(0); }), 10428);
    EXPECT_EQ(NativeErrorOf([&] { bitmap.GetRecordIDByRecNo(3); }), 10428);
}

TEST_F(RecordBitmapTest, ShowingAndHidingBeyondTheSizeGrowsWithClearBits) {
    bitmap.ShowRecord(Slot(1000));
    EXPECT_EQ(bitmap.Size(), 1001);
    EXPECT_EQ(bitmap.GetRecordCount(), 3);
    EXPECT_TRUE(bitmap.IsRecordVisible(Slot(1000)));
    // Bits 3 and 7 lie before slot 999, hence 2 + 1 = 3. A stray bit set while growing would raise
    // this number.
    EXPECT_EQ(bitmap.GetRecNoByRecordID(Slot(999)), 3);
    TQVNPageItemID found;
    ASSERT_TRUE(bitmap.FindRecord(false, true, Slot(7), found));
    EXPECT_EQ(found.PageNo, 1000);

    // Hiding grows the array too, to slot + 1, even though the new bit is clear and the count
    // stays at 3.
    bitmap.HideRecord(Slot(1500));
    EXPECT_EQ(bitmap.Size(), 1501);
    EXPECT_EQ(bitmap.GetRecordCount(), 3);
    // Hiding the first visible record moves the later ones down by one: slot 7 had record number 2
    // and now has 1.
    bitmap.HideRecord(Slot(3));
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    EXPECT_EQ(bitmap.GetRecordIDByRecNo(1).PageNo, 7);
}

// The starting slot need not be visible: from 5 the search goes to 7 or back to 3. The start
// itself is never the answer, and going back from 50, beyond the size, begins at the last set bit.
TEST_F(RecordBitmapTest, FindRecordStepsBetweenSetBits) {
    const struct {
        bool restart;
        bool goForward;
        int64_t from;
        int64_t found;  // -1: none
    } cases[] = {
        {true, true, 0, 3},   {true, false, 0, 7},    {false, true, 7, -1}, {false, true, 3, 7},
        {false, false, 7, 3}, {false, false, 3, -1},  {false, true, 5, 7},  {false, false, 5, 3},
        {false, true, 0, 3},  {false, false, 50, 7},  {false, true, 50, -1},
        // Restart ignores the current record, even one far outside.
        {true, true, 5000, 3}, {true, false, 5000, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "restart " << c.restart << " forward " << c.goForward << " from "
                                        << c.from);
        // Starts with a page number that is no slot, so a call that answers true without writing
        // the result fails the check.
        TQVNPageItemID found{-5, 9};
        const bool ok = bitmap.FindRecord(c.restart, c.goForward, Slot(c.from), found);
        EXPECT_EQ(ok, c.found >= 0);
        if (ok) {
            EXPECT_EQ(found.PageNo, c.found);
        }
    }
    bitmap.Clear();
    TQVNPageItemID found;
    EXPECT_FALSE(bitmap.FindRecord(true, true, Slot(0), found));
    EXPECT_FALSE(bitmap.FindRecord(true, false, Slot(0), found));
}

TEST_F(RecordBitmapTest, SetAllBitsMakesEveryRecNoItsSlotPlusOne) {
    bitmap.SetAllBits();
    EXPECT_EQ(bitmap.GetRecordCount(), 10);
    EXPECT_EQ(bitmap.GetRecordIDByRecNo(5).PageNo, 4);
    EXPECT_EQ(bitmap.GetRecNoByRecordID(Slot(4)), 5);
    // Growing after it keeps the new bits clear.
    bitmap.HideRecord(Slot(20));
    // The bitmap now has 21 bits, but still ten are set. Slot 15 has all ten before it and gets
    // number 11.
    EXPECT_EQ(bitmap.GetRecordCount(), 10);
    EXPECT_EQ(bitmap.GetRecNoByRecordID(Slot(15)), 11);
}

TEST_F(RecordBitmapTest, AnIndexBasedBitmapIsOnlyClearedByRecordIds) {
    const struct {
        const char* name;
        // Both methods also have an overload taking an index and a key path; the type of this
        // pointer picks the one for record ids.
        void (TQVNRecordBitmap::*change)(const TQVNPageItemID&);
    } cases[] = {{"show", &TQVNRecordBitmap::ShowRecord}, {"hide", &TQVNRecordBitmap::HideRecord}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built again on each pass, because the call under test leaves the bitmap empty and
        // inactive.
        bitmap.SetSize(10);
        bitmap.SetAllBits();
        bitmap.SetActive(true);
        bitmap.SetIndexBased(true);
        (bitmap.*c.change)(Slot(2));
        EXPECT_FALSE(bitmap.Active());
        EXPECT_EQ(bitmap.Size(), 0);
        EXPECT_EQ(bitmap.GetRecordCount(), 0);
    }
}

TEST_F(RecordBitmapTest, TheCursorClearsItsBitmapWhenItsViewChanges) {
    TQVNCursor cursor;
    // The cursor works on the fixture's bitmap through a plain pointer, so what it clears can be
    // read from the bitmap directly.
    cursor.FRecordBitmap = &bitmap;
    uint8_t start[8] = {};
    uint8_t end[8] = {};
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"range", [&] { cursor.ApplyRange(start, end, 1, 1, false, false); }},
        {"range reset", [&] { cursor.ResetRange(); }},
        {"disable", [&] { cursor.DisableRecordBitmap(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each change must meet a filled and active bitmap; otherwise it would pass on the state
        // left by the one before.
        bitmap.SetSize(10);
        bitmap.ShowRecord(Slot(4));
        bitmap.SetActive(true);
        change();
        EXPECT_FALSE(bitmap.Active());
        EXPECT_EQ(bitmap.Size(), 0);
    }
    // Detached before the cursor goes, since the bitmap belongs to the fixture.
    cursor.FRecordBitmap = nullptr;
}

// ---------------------------------------------------------------------------
// Numbers beyond the bit array's Int32 range

// Record slot n has bit number n + offset.
class OffsetNumberingTable : public TestTableData {
public:
    int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& recordID) override { return recordID.PageNo + offset; }
    // Inverse of the numbering above. Both use the offset of the moment, so a bit set under one
    // offset names another slot under a different one.
    TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t bitmapRecNo) override {
        return TestRecordManager::IDOfSlot(bitmapRecNo - offset);
    }
    int64_t offset = 0;
};

// A number that does not fit must raise before anything is changed. All cases share one bitmap, so
// its size of 10 and its single visible record are checked after each call.
TEST(RecordBitmapRange, SizesAndBitNumbersBeyondInt32RaiseOverflowWithoutAllocating) {
    OffsetNumberingTable table;
    table.maxEntriesPerPage[1] = 1000;
    TQVNRecordBitmap bitmap(&table);
    bitmap.SetSize(10);
    bitmap.ShowRecord(TestRecordManager::IDOfSlot(3));

    // Four levels of a wide tree number their last position beyond 2^31.
    TQVNKeyPath deep;
    // Each level adds the digit 999 + 1 = 1000 in base 1001, so four levels give 1001^4 - 1, about
    // 10^12.
    for (int level = 0; level < 4; ++level) deep.AddItem(-1, 999, 1000);
    ASSERT_GT(deep.GetBitmapRecNoByIndexPosition(1000), int64_t{INT32_MAX});

    const struct {
        const char* name;
        int64_t offset;
        std::function<void()> call;
    } cases[] = {
        {"size 2^31", 0, [&] { bitmap.SetSize(int64_t{INT32_MAX} + 1); }},
        {"size 2^40", 0, [&] { bitmap.SetSize(int64_t{1} << 40); }},
        {"size below the Int32 range", 0, [&] { bitmap.SetSize(int64_t{INT32_MIN} - 1); }},
        // The largest bit number needs one bit more than the array can count.
        {"show the last Int32 bit", INT32_MAX, [&] { bitmap.ShowRecord(TestRecordManager::IDOfSlot(0)); }},
        {"show bit 2^31 + 5", int64_t{INT32_MAX} + 1,
         [&] { bitmap.ShowRecord(TestRecordManager::IDOfSlot(5)); }},
        {"hide bit 2^32 + 3", int64_t{1} << 32, [&] { bitmap.HideRecord(TestRecordManager::IDOfSlot(3)); }},
        {"show a deep index position", 0, [&] { bitmap.ShowRecord(1, deep); }},
        {"hide a deep index position", 0, [&] { bitmap.HideRecord(1, deep); }},
        // Wrapped, it would name the first visible record.
        {"record number 2^32 + 1", 0, [&] { bitmap.GetRecordIDByRecNo((int64_t{1} << 32) + 1); }},
        {"the lowest record number", 0, [&] { bitmap.GetRecordIDByRecNo(INT64_MIN); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table.offset = c.offset;
        // Read just before the call, so a buffer allocated before the overflow was noticed would
        // show in the total.
        const int64_t allocated = QVNMemoryManager().TotalMemAllocated();
        EXPECT_THROW(c.call(), platform::EIntOverflow);
        EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), allocated);
        EXPECT_EQ(bitmap.Size(), 10);
        EXPECT_EQ(bitmap.GetRecordCount(), 1);
    }
}

TEST(RecordBitmapRange, ReadingBeyondInt32AnswersAsBeyondTheSize) {
    OffsetNumberingTable table;
    table.maxEntriesPerPage[1] = 1000;
    TQVNRecordBitmap bitmap(&table);
    bitmap.SetSize(10);
    bitmap.ShowRecord(TestRecordManager::IDOfSlot(3));
    // The visible bit 3 stays in place; only the numbering moves. Slot 3 now means bit 2^32 + 3,
    // which cut to 32 bits would be the visible bit 3 again.
    table.offset = int64_t{1} << 32;
    const TQVNPageItemID far = TestRecordManager::IDOfSlot(3);  // bit 2^32 + 3, not bit 3
    EXPECT_FALSE(bitmap.IsRecordVisible(far));
    EXPECT_EQ(bitmap.GetRecNoByRecordID(far), -1);
    TQVNPageItemID found;
    EXPECT_FALSE(bitmap.FindRecord(false, true, far, found));
    // Bit 3 must map back to slot 3 for the check below, which needs the offset it was shown with.
    // INT32_MAX itself lies far beyond the size, and the search back from it still finds the last
    // set bit.
    table.offset = 0;
    ASSERT_TRUE(bitmap.FindRecord(false, false, TestRecordManager::IDOfSlot(int64_t{INT32_MAX}), found));
    EXPECT_EQ(found.PageNo, 3);

    TQVNKeyPath deep;
    for (int level = 0; level < 4; ++level) deep.AddItem(-1, 999, 1000);
    // The same path makes ShowRecord raise in the test above; reading only answers false or -1.
    EXPECT_FALSE(bitmap.IsRecordVisible(1, deep));
    EXPECT_EQ(bitmap.GetRecNoByIndexPos(1, deep), -1);
}

// ---------------------------------------------------------------------------
// Bitmap over index positions

TQVNKeyPath PathOf(std::initializer_list<int32_t> entryNos) {
    TQVNKeyPath path;
    for (int32_t entryNo : entryNos) path.AddItem(100 + entryNo, entryNo, 4);
    return path;
}

std::vector<int32_t> EntriesOf(const TQVNKeyPath& path) {
    std::vector<int32_t> entries;
    for (int32_t level = 0; level < path.Count; ++level) entries.push_back(path.Items[level].EntryNo);
    return entries;
}

// Index 7 has 4 entries a page; positions (0,1), (1,0) and (2,2) of a
// two-level tree are visible.
class IndexBitmapTest : public ::testing::Test {
protected:
    // The page width comes first because it sets the base in which the paths are numbered. The
    // bitmap starts without a size and grows as the positions are shown.
    void SetUp() override {
        table.maxEntriesPerPage[kIndex] = 4;
        bitmap.SetIndexBased(true);
        for (const TQVNKeyPath& p : {PathOf({0, 1}), PathOf({1, 0}), PathOf({2, 2})}) bitmap.ShowRecord(kIndex, p);
    }
    static constexpr int32_t kIndex = 7;
    TestTableData table;
    TQVNRecordBitmap bitmap{&table};
};

TEST_F(IndexBitmapTest, PositionsNumberInIndexOrder) {
    // Base 5, deepest level last: (2,2) is bit 3 * 5 + 3.
    EXPECT_EQ(bitmap.Size(), 19);
    // The visible bits are 1 * 5 + 2 = 7, 2 * 5 + 1 = 11 and 18. Position (1,3) is bit 14, with
    // two set bits before it, so its number is 3; (2,3) is bit 19, the first beyond the size, and
    // answers -1.
    EXPECT_EQ(bitmap.GetRecordCount(), 3);
    const struct {
        std::initializer_list<int32_t> position;
        bool visible;
        int64_t recNo;
    } cases[] = {{{0, 0}, false, 1}, {{0, 1}, true, 1}, {{0, 3}, false, 2}, {{1, 0}, true, 2},
                 {{1, 3}, false, 3}, {{2, 2}, true, 3}, {{2, 3}, false, -1}, {{3, 0}, false, -1}};
    for (const auto& c : cases) {
        const TQVNKeyPath p = PathOf(c.position);
        SCOPED_TRACE(testing::PrintToString(EntriesOf(p)));
        EXPECT_EQ(bitmap.IsRecordVisible(kIndex, p), c.visible);
        EXPECT_EQ(bitmap.GetRecNoByIndexPos(kIndex, p), c.recNo);
    }
}

TEST_F(IndexBitmapTest, RecordNumbersGiveBackTheEntryNumbers) {
    const std::vector<std::vector<int32_t>> expected = {{0, 1}, {1, 0}, {2, 2}};
    for (int64_t recNo = 1; recNo <= 3; ++recNo) {
        // Starts with three levels, so the call has to replace the old path and not just overwrite
        // its first two entries.
        TQVNKeyPath p = PathOf({3, 3, 3});
        bitmap.GetIndexPosByRecNo(kIndex, recNo, p);
        // The digits are entry numbers plus one and so never 0, which lets the bit number alone
        // tell the depth: 7 is 1 * 5 + 2 and gives back (0,1), leading entry 0 included.
        EXPECT_EQ(EntriesOf(p), expected[static_cast<size_t>(recNo - 1)]);
        // A bit number holds no page, so the path comes back with -1 and gives entry numbers only.
        EXPECT_EQ(p.Items[0].PageNo, -1);
    }
}

// Same rules as for slots: (0,3) is not visible but still a valid start, and (3,3), bit 24 and
// beyond the size of 19, searches back to (2,2).
TEST_F(IndexBitmapTest, FindRecordStepsBetweenVisiblePositions) {
    const struct {
        bool restart;
        bool goForward;
        std::initializer_list<int32_t> from;
        std::vector<int32_t> found;  // empty: none
    } cases[] = {
        {true, true, {2, 2}, {0, 1}},  {true, false, {0, 0}, {2, 2}},  {false, true, {0, 1}, {1, 0}},
        {false, true, {0, 3}, {1, 0}}, {false, false, {1, 0}, {0, 1}}, {false, true, {2, 2}, {}},
        {false, false, {0, 1}, {}},    {false, false, {3, 3}, {2, 2}},
    };
    for (const auto& c : cases) {
        const TQVNKeyPath from = PathOf(c.from);
        SCOPED_TRACE(testing::Message() << "restart " << c.restart << " forward " << c.goForward << " from "
                                        << testing::PrintToString(EntriesOf(from)));
        TQVNKeyPath found;
        const bool ok = bitmap.FindRecord(c.restart, c.goForward, from, found, kIndex);
        EXPECT_EQ(ok, !c.found.empty());
        if (ok) {
            EXPECT_EQ(EntriesOf(found), c.found);
        }
    }
    bitmap.HideRecord(kIndex, PathOf({1, 0}));
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    TQVNKeyPath found;
    // With (1,0) hidden, the step forward from (0,1) passes over it to (2,2).
    ASSERT_TRUE(bitmap.FindRecord(false, true, PathOf({0, 1}), found, kIndex));
    EXPECT_EQ(EntriesOf(found), (std::vector<int32_t>{2, 2}));
}

TEST_F(IndexBitmapTest, EachIndexNumbersInItsOwnBase) {
    constexpr int32_t kWide = 8;
    table.maxEntriesPerPage[kWide] = 10;
    const TQVNKeyPath p = PathOf({1, 0});
    TQVNRecordBitmap wide(&table);
    wide.SetIndexBased(true);
    wide.ShowRecord(kWide, p);
    // With 10 entries a page the base is 11, so (1,0) is bit 2 * 11 + 1 = 23 and the size 24. In
    // base 5 the same path is bit 11, which is clear here.
    EXPECT_EQ(wide.Size(), 2 * 11 + 1 + 1);
    EXPECT_TRUE(wide.IsRecordVisible(kWide, p));
    // Read with the other index's base the bit names another position.
    EXPECT_FALSE(wide.IsRecordVisible(kIndex, p));
}

}  // namespace
