// The record operations every table kind shares, over the test kind with two
// indexes: what a success leaves (indexes, cursor position, bitmap, applied
// page changes) and that an operation failing part-way, in the store or in
// an index, leaves records and indexes as they were and reports the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BTreeTestSupport.h"
#include "IndexTestSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBTreeRecordIndex.h"
#include "db/storage/QVNBaseEngine.h"

using harness::HarnessCursor;
using indextest::FaultyBTreeIndexManager;
using indextest::IndexFault;
using indextest::IndexStore;
using indextest::TestIndexManager;
using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::RecordOf;
using tabletest::TestDatabaseData;
using tabletest::TestRecordManager;
using tabletest::TestTableData;
using tabletest::ValueOf;
using Refusal = TestRecordManager::Refusal;

namespace {

// Logs the page-change slots and the kind's hooks in the order they run.
class LoggedTable : public TestTableData {
public:
    using TestTableData::TestTableData;

    // The entry goes into the log before the base method runs, so the log keeps the order of the
    // calls, and a call that raises is still on record. The two texts differ by inTransaction, so
    // a test can tell which form was asked for.
    void ApplyChanges(int32_t sessionID, bool inTransaction) override {
        log.push_back(inTransaction ? "apply in transaction" : "apply");
        TestTableData::ApplyChanges(sessionID, inTransaction);
    }
    void CancelChanges(int32_t sessionID, bool inTransaction) override {
        log.push_back(inTransaction ? "cancel in transaction" : "cancel");
        TestTableData::CancelChanges(sessionID, inTransaction);
    }

    // Nothing here empties the log, and Insert adds to it, so a test clears it right before the
    // operation whose calls it checks.
    std::vector<std::string> log;
    // What IsInBatchUpdate answers. A test sets it by hand; no real batch is started.
    bool inBatch = false;

protected:
    void BeforeStoringRecord(TQVNCursor&, TQVNRecordOperation) override { log.push_back("store"); }
    void RecordOperationSucceeded(TQVNCursor&, TQVNRecordOperation) override { log.push_back("succeeded"); }
    void RecordOperationFailed(TQVNCursor&, TQVNRecordOperation) override { log.push_back("failed"); }
    bool IsInBatchUpdate(const TQVNCursor&) const override { return inBatch; }
};

// The indexes a fixture's table keeps: the multimap test index, or B-trees
// in header-less test pages.
enum class IndexKind { Model, BTree };

// Field V Integer, indexes A and B over it, a harness cursor of session 3.
struct Fixture {
    // The table gets its index manager before the field and the indexes are made, since both
    // indexes are created through that manager. The raw pointer is taken before the unique_ptr is
    // moved into the table, because the local one is null afterwards.
    explicit Fixture(IndexKind aKind = IndexKind::Model) : kind(aKind) {
        table.SetTableName("T");
        if (kind == IndexKind::Model) {
            auto indexManager = std::make_unique<TestIndexManager>(table, store);
            manager = indexManager.get();
            table.UseIndexManager(std::move(indexManager));
        } else {
            table.UsePages(&pages);
            auto indexManager = std::make_unique<FaultyBTreeIndexManager>(table, fault);
            manager = indexManager.get();
            table.UseIndexManager(std::move(indexManager));
        }
        tabletest::CreateTableOfOneInteger(table);
        cursor = std::make_unique<HarnessCursor>(table, session);
        edit = cursor->NewBuffer();
        a = AddIndex("A");
        b = AddIndex("B");
        // Applies the pages written while the two indexes were made, so that they are no longer
        // pending when a test's operation is cancelled and only that operation's own changes are
        // dropped.
        pages.ApplyChanges(session.FSessionID);
    }

    // Both indexes have the same definition except for the name, so their entries must equal each
    // other as well as the records. The returned ID is what Def, Entries and FailSecondIndexOn
    // work with.
    int32_t AddIndex(const std::string& name) {
        TQVNIndexDef def;
        def.Name = name;
        def.AssignByNames({"V"}, {"ASC"}, {"CASE"});
        return manager->CreateIndex(*cursor, def);
    }
    // The result of the lookup is used without a null check, so indexID must be one that AddIndex
    // returned.
    const TQVNIndexDef& Def(int32_t indexID) {
        return *static_cast<const TQVNIndexDef*>(manager->IndexDefs().GetDefByObjectId(indexID));
    }
    void Put(uint8_t* buffer, int32_t value) {
        const Bytes record = RecordOf(value);
        std::memcpy(buffer, record.data(), record.size());
    }
    // Relies on InsertRecord leaving the cursor on the new record, whose ID is returned. A refused
    // insert is reported but does not stop the helper, so the ID is then whatever the cursor held
    // before.
    TQVNPageItemID Insert(int32_t value) {
        Put(cursor->FCurrentRecordBuffer, value);
        EXPECT_TRUE(table.InsertRecord(*cursor));
        return cursor->CurrentRecordID;
    }
    // The cursor stands on the record, about to change it to newValue.
    void Edit(const TQVNPageItemID& id, int32_t oldValue, int32_t newValue) {
        // An update needs both images: the old one in the edit buffer, to find the entries to take
        // out of the indexes, and the new one in the current buffer. Nothing is read from the
        // store, so oldValue must be the value stored there.
        cursor->CurrentRecordID = id;
        cursor->FirstPosition = cursor->LastPosition = false;
        Put(edit, oldValue);
        cursor->FEditRecordBuffer = edit;
        Put(cursor->FCurrentRecordBuffer, newValue);
    }
    // Only the cursor is set, and the store is not read. The caller must pass the value the record
    // really has, since a delete looks for its index entries by the key in this buffer.
    void StandOn(const TQVNPageItemID& id, int32_t value) {
        cursor->CurrentRecordID = id;
        cursor->FirstPosition = cursor->LastPosition = false;
        Put(cursor->FCurrentRecordBuffer, value);
    }
    // (value, slot) of the live records, and of each index's entries.
    std::multimap<int32_t, int32_t> Stored() {
        // The position in slots serves as the page number of the record ID, which makes the pairs
        // comparable with index entries. Records 10, 20 and 30 give (10,0), (20,1), (30,2); once
        // slot 1 is deleted, (10,0) and (30,2) remain. A multimap keeps records with equal values
        // apart.
        std::multimap<int32_t, int32_t> stored;
        const auto& slots = table.Records().slots;
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].deleted) stored.emplace(ValueOf(slots[i].bytes.data()), static_cast<int32_t>(i));
        return stored;
    }
    std::multimap<int32_t, int32_t> Entries(int32_t indexID) {
        std::multimap<int32_t, int32_t> entries;
        if (kind == IndexKind::Model) {
            for (const auto& [key, id] : store.roots[Def(indexID).RootPageNo]) entries.emplace(key, id.PageNo);
            return entries;
        }
        return TreeEntries(pages, indexID, session.FSessionID);
    }
    // Every entry of the index's tree in the given pages, in its order, as a
    // fresh reader finds it, after the tree's integrity check.
    std::multimap<int32_t, int32_t> TreeEntries(TQVNPageManager& in, int32_t indexID, int32_t sessionID) {
        // Works only for a fixture of kind BTree: with another index class the cast of the
        // reference throws std::bad_cast. The key is taken from the open index, so the tree is
        // read with the same ordering it was built with.
        TQVNBTreeRecordIndex& index = dynamic_cast<TQVNBTreeRecordIndex&>(*manager->OpenIndex(indexID));
        btreetest::Tree tree(in, *index.KeyRef(), sessionID);
        // Points the reader at the root the definition names now, so a root that moved during an
        // operation is followed.
        tree.rootNo = Def(indexID).RootPageNo;
        tree.Check();
        std::multimap<int32_t, int32_t> entries;
        TQVNKeyPath path;
        // On an empty tree First answers false and the map stays empty, which matches a table
        // without records.
        for (bool more = tree.First(path); more; more = tree.Next(path)) {
            const std::vector<uint8_t> entry = tree.EntryAt(path);
            int32_t key, pageNo;
            // The value is read from bytes 1 to 4 of the entry, and the page number from the four
            // bytes that start six before its end. Both are copied out with memcpy because neither
            // offset need be aligned for an int32_t.
            std::memcpy(&key, entry.data() + 1, sizeof key);
            std::memcpy(&pageNo, entry.data() + entry.size() - 6, sizeof pageNo);
            entries.emplace(key, pageNo);
        }
        return entries;
    }
    // Whole maps are compared, so a missing entry, a stale one and a doubled one each make the
    // check fail. Both indexes are compared with the records, not just with each other, or the
    // same error in both would pass.
    void ExpectIndexesMatchRecords() {
        const auto stored = Stored();
        EXPECT_EQ(stored, Entries(a)) << "index A";
        EXPECT_EQ(stored, Entries(b)) << "index B";
    }
    // Makes index B raise the next time the slot changes an entry.
    void FailSecondIndexOn(const std::string& slot) {
        if (kind == IndexKind::BTree) {
            fault = IndexFault{slot, b, false};
            return;
        }
        // The store's hook is told a root page and not an index ID, so B is recognised by its
        // root. The number is read now and captured, and changes to A pass through untouched.
        const int32_t rootOfB = Def(b).RootPageNo;
        // The flag lives inside the lambda, which is mutable so that it lasts from one call to the
        // next. It makes the failure happen once: undoing the operation may change B through the
        // same slot again, and that must not be refused.
        store.onChange = [slot, rootOfB, fired = false](const std::string& changing, int32_t root) mutable {
            if (fired || changing != slot || root != rootOfB) return;
            fired = true;
            throw EQVNException(77, "index refused");
        };
    }

    IndexKind kind;
    // Members are destroyed in reverse order: the cursor goes first, then the session and the
    // table, and only then the database, pages, fault and store that the table and its index
    // manager were given. Moving the table above them would leave it with dangling references on
    // the way out.
    harness::ScopedHarnessServices services;
    IndexStore store;
    IndexFault fault;
    // The check of the written pages in the failure test copies these images into a second page
    // manager, which must be made with the same 512.
    btreetest::TestPages pages{512};
    TestDatabaseData database;
    LoggedTable table{&database};
    // Not owned: the table holds the manager. The pointer is good only as long as the table keeps
    // the one it was given in the constructor.
    TQVNBaseIndexManager* manager;
    harness::TestSession session{&database, 3};
    std::unique_ptr<HarnessCursor> cursor;
    uint8_t* edit = nullptr;
    int32_t a = -1, b = -1;
};

// ---------------------------------------------------------------------------
// Success

TEST(TableRecordOperations, InsertStoresIndexesAndAppliesOutsideATransaction) {
    Fixture t;
    // Set on purpose before the insert, so that the check below proves the insert clears it and
    // puts the cursor on the new record.
    t.cursor->FirstPosition = true;
    t.table.log.clear();
    const TQVNPageItemID id = t.Insert(20);
    EXPECT_EQ(0, id.PageNo);
    EXPECT_FALSE(t.cursor->FirstPosition);
    EXPECT_FALSE(t.cursor->LastPosition);
    EXPECT_EQ((std::vector<std::string>{"store", "succeeded", "apply"}), t.table.log);
    t.ExpectIndexesMatchRecords();
}

// A transaction does not stop the call to ApplyChanges; it only passes the flag on and leaves the
// waiting to that method. In a batch update the call is not made at all, so the log ends with the
// success hook.
TEST(TableRecordOperations, PageChangesWaitForTheTransactionOrTheBatch) {
    struct Case {
        const char* name;
        bool inTransaction, inBatch;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"outside", false, false, {"store", "succeeded", "apply"}},
        {"in a transaction", true, false, {"store", "succeeded", "apply in transaction"}},
        {"in a batch update", false, true, {"store", "succeeded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.session.FInTransaction = c.inTransaction;
        t.table.inBatch = c.inBatch;
        t.table.log.clear();
        t.Insert(5);
        EXPECT_EQ(c.log, t.table.log);
    }
}

TEST(TableRecordOperations, UpdateMovesTheEntriesOfAChangedKey) {
    Fixture t;
    t.Insert(10);
    const TQVNPageItemID id = t.Insert(20);
    // The new key 5 sorts before 10, so the entry has to change its place in the index and not
    // just its value: (10,0), (20,1) becomes (5,1), (10,0). The record itself stays in slot 1.
    t.Edit(id, 20, 5);
    EXPECT_TRUE(t.table.UpdateRecord(*t.cursor));
    EXPECT_EQ(5, ValueOf(t.table.Records().slots[1].bytes.data()));
    t.ExpectIndexesMatchRecords();
}

// The first cursor still holds the ID and the old image of a record that is gone. The update has
// to notice this before it takes the old key out of an index, and it answers False without
// raising.
TEST(TableRecordOperations, UpdatingARecordAnotherCursorDeletedChangesNothing) {
    Fixture t;
    t.Insert(10);
    const TQVNPageItemID id = t.Insert(20);
    HarnessCursor other(t.table, t.session);
    std::memcpy(other.FCurrentRecordBuffer, RecordOf(20).data(), tabletest::kTestRecordBufferSize);
    other.CurrentRecordID = id;
    other.FirstPosition = false;
    ASSERT_TRUE(t.table.DeleteRecord(other));

    t.Edit(id, 20, 25);
    EXPECT_FALSE(t.table.UpdateRecord(*t.cursor));
    EXPECT_EQ(0, t.store.Calls("UpdateRecord before")) << "no index was touched";
    EXPECT_TRUE(t.table.Records().slots[1].deleted);
    t.ExpectIndexesMatchRecords();
}

// With 1, 2, 3 stored, deleting position 1 leaves the cursor on slot 2, the next record. Deleting
// position 2 has no next, so it falls back to slot 1. With a single record neither exists, and
// FirstPosition is set.
TEST(TableRecordOperations, DeleteLeavesTheCursorOnTheNextThePriorOrTheStart) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;  // inserted in this order
        int deleted;                  // position of the deleted one
        int expected;                 // where the cursor stands after, -1 first position
    };
    const Case cases[] = {
        {"next", {1, 2, 3}, 1, 2},
        {"prior when it was the last", {1, 2, 3}, 2, 1},
        {"the start when it was the only one", {1}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        std::vector<TQVNPageItemID> ids;
        for (int32_t v : c.values) ids.push_back(t.Insert(v));
        t.StandOn(ids[static_cast<size_t>(c.deleted)], c.values[static_cast<size_t>(c.deleted)]);
        ASSERT_TRUE(t.table.DeleteRecord(*t.cursor));
        if (c.expected < 0) {
            EXPECT_TRUE(t.cursor->FirstPosition);
        } else {
            EXPECT_FALSE(t.cursor->FirstPosition || t.cursor->LastPosition);
            EXPECT_EQ(ids[static_cast<size_t>(c.expected)].PageNo, t.cursor->CurrentRecordID.PageNo);
        }
        EXPECT_EQ(static_cast<int64_t>(c.values.size()) - 1, t.table.Records().RecordCount());
        t.ExpectIndexesMatchRecords();
    }
}

TEST(TableRecordOperations, AnActiveBitmapFollowsTheChange) {
    Fixture t;
    const TQVNPageItemID first = t.Insert(1);
    const TQVNPageItemID second = t.Insert(2);
    TQVNRecordBitmap& bitmap = t.cursor->UseBitmap();
    bitmap.SetSize(t.table.GetBitmapSize(3));
    bitmap.SetAllBits();
    bitmap.SetActive(true);
    // A bitmap counts as current while its table state equals that of the records. Taking the
    // state over here makes it current, so that the insert below is what outdates it.
    bitmap.SetTableState(t.table.Records().TableState());

    const TQVNPageItemID third = t.Insert(3);
    EXPECT_TRUE(bitmap.IsRecordVisible(third)) << "a new record the view lets through is shown";
    EXPECT_TRUE(bitmap.Outdated()) << "an insert leaves the bitmap to be rebuilt";

    // The insert left the bitmap outdated. It is marked current again, since otherwise the check
    // after the delete could not tell whether the delete kept it so.
    bitmap.SetTableState(t.table.Records().TableState());
    t.StandOn(first, 1);
    ASSERT_TRUE(t.table.DeleteRecord(*t.cursor));
    EXPECT_FALSE(bitmap.IsRecordVisible(first));
    EXPECT_TRUE(bitmap.IsRecordVisible(second));
    EXPECT_FALSE(bitmap.Outdated()) << "a delete keeps a current bitmap current";
}

// ---------------------------------------------------------------------------
// Failures part-way

struct FailureCase {
    const char* name;
    // Sets the failure up and runs the operation on the record 20 of the
    // table 10, 20, 30 (the update changes it to 25).
    std::function<bool(Fixture&, const TQVNPageItemID&)> run;
    bool raises;  // else answers False
};

// The ID is not used, as an insert has no record to stand on. The parameter is there so that all
// three operations share one signature and fit the helpers in FailureCases.
bool RunInsert(Fixture& t, const TQVNPageItemID&) {
    t.Put(t.cursor->FCurrentRecordBuffer, 40);
    return t.table.InsertRecord(*t.cursor);
}
bool RunUpdate(Fixture& t, const TQVNPageItemID& id) {
    t.Edit(id, 20, 25);
    return t.table.UpdateRecord(*t.cursor);
}
bool RunDelete(Fixture& t, const TQVNPageItemID& id) {
    t.StandOn(id, 20);
    return t.table.DeleteRecord(*t.cursor);
}

std::vector<FailureCase> FailureCases() {
    // A pointer to member lets one helper arm the refusal of an add, an update or a delete. The
    // inner lambda captures by value because it is called after FailureCases has returned.
    auto store = [](Refusal TestRecordManager::*which, Refusal how, bool (*op)(Fixture&, const TQVNPageItemID&)) {
        return [which, how, op](Fixture& t, const TQVNPageItemID& id) {
            t.table.Records().*which = how;
            return op(t, id);
        };
    };
    auto index = [](const char* slot, bool (*op)(Fixture&, const TQVNPageItemID&)) {
        return [slot, op](Fixture& t, const TQVNPageItemID& id) {
            t.FailSecondIndexOn(slot);
            return op(t, id);
        };
    };
    using RM = TestRecordManager;
    // Update has two index cases because it touches an index on both sides of the store. A failure
    // before the store only needs old entries put back, while one after it must also turn the
    // stored 25 back into 20.
    return {
        {"insert: the store refuses", store(&RM::refuseAdd, Refusal::AnswerFalse, RunInsert), false},
        {"insert: the store raises", store(&RM::refuseAdd, Refusal::Raise, RunInsert), true},
        {"insert: an index raises after the store took it", index("InsertRecord", RunInsert), true},
        {"update: the store refuses", store(&RM::refuseUpdate, Refusal::AnswerFalse, RunUpdate), false},
        {"update: the store raises", store(&RM::refuseUpdate, Refusal::Raise, RunUpdate), true},
        {"update: an index raises taking the old key out", index("UpdateRecord before", RunUpdate), true},
        {"update: an index raises after the store changed it", index("UpdateRecord after", RunUpdate), true},
        {"delete: the store refuses", store(&RM::refuseDelete, Refusal::AnswerFalse, RunDelete), false},
        {"delete: the store raises", store(&RM::refuseDelete, Refusal::Raise, RunDelete), true},
        {"delete: an index raises", index("DeleteRecord", RunDelete), true},
    };
}

class TableRecordOperationFailures : public ::testing::TestWithParam<IndexKind> {};

// The last argument names the two runs Model and BTree in the test output; the names have to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Indexes, TableRecordOperationFailures,
                         ::testing::Values(IndexKind::Model, IndexKind::BTree),
                         [](const auto& info) { return info.param == IndexKind::Model ? "Model" : "BTree"; });

TEST_P(TableRecordOperationFailures, LeaveRecordsAndIndexesAsTheyWere) {
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        Fixture t(GetParam());
        t.Insert(10);
        const TQVNPageItemID id = t.Insert(20);
        t.Insert(30);
        // The state every case must come back to: (10,0), (20,1), (30,2). It is taken before the
        // failure is armed, which happens inside run.
        const auto stored = t.Stored();
        const int64_t count = t.table.Records().RecordCount();
        t.table.log.clear();

        // Starts as true so that only the operation itself can turn it to False. When the
        // operation raises, the value says nothing and is not checked.
        bool answer = true;
        bool raised = false;
        try {
            answer = c.run(t, id);
        } catch (const std::exception&) {
            raised = true;
        }
        EXPECT_EQ(c.raises, raised);
        if (!c.raises) {
            EXPECT_FALSE(answer);
        }

        EXPECT_EQ(stored, t.Stored());
        EXPECT_EQ(count, t.table.Records().RecordCount());
        t.ExpectIndexesMatchRecords();
        // Has to stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(t.table.log.empty());
        EXPECT_EQ("failed", t.table.log.back()) << "the kind's failure step runs last";
        // Whole texts are compared, so a "cancel in transaction" would not count. Together with
        // the missing "apply" this shows that the changes were dropped and not made permanent.
        EXPECT_NE(t.table.log.end(), std::find(t.table.log.begin(), t.table.log.end(), "cancel"));
        EXPECT_EQ(t.table.log.end(), std::find(t.table.log.begin(), t.table.log.end(), "apply"));
        if (t.kind == IndexKind::BTree) {
            // What is written for good agrees with the records too.
            t.pages.ApplyChanges(t.session.FSessionID);
            // The applied images are copied into a new page manager and read there by another
            // session, so only what was really written is seen. Any half-done change still pending
            // after the failure would have been written by the apply just before and would show up
            // here.
            btreetest::TestPages fresh(512);
            fresh.images = t.pages.images;
            fresh.freeNumbers = t.pages.freeNumbers;
            for (int32_t indexID : {t.a, t.b})
                EXPECT_EQ(stored, t.TreeEntries(fresh, indexID, 9)) << "index " << indexID << " as written";
        }
    }
}

// In a transaction CancelChanges is still called, with the flag set and before the failure hook.
// In a batch it is not called, so one failed record does not throw away the page changes of the
// others.
TEST(TableRecordOperationFailureHandling, InsideATransactionOrABatchThePageChangesAreLeftToItsEnd) {
    struct Case {
        const char* name;
        bool inTransaction, inBatch;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"in a transaction", true, false, {"store", "cancel in transaction", "failed"}},
        {"in a batch update", false, true, {"store", "failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.session.FInTransaction = c.inTransaction;
        t.table.inBatch = c.inBatch;
        t.table.Records().refuseAdd = Refusal::AnswerFalse;
        t.table.log.clear();
        t.Put(t.cursor->FCurrentRecordBuffer, 1);
        EXPECT_FALSE(t.table.InsertRecord(*t.cursor));
        EXPECT_EQ(c.log, t.table.log);
    }
}

TEST(TableRecordOperationFailureHandling, TheIndexFailureIsTheOneReported) {
    Fixture t;
    t.FailSecondIndexOn("InsertRecord");
    t.Put(t.cursor->FCurrentRecordBuffer, 1);
    // 77 is the code FailSecondIndexOn throws. The record is already stored when B refuses, so
    // cleaning up comes in between, and no error from that may take the place of the first.
    EXPECT_EQ(77, NativeErrorOf([&] { t.table.InsertRecord(*t.cursor); }));
}

TEST(TableRecordOperationFailureHandling, MissingPiecesRaiseTheKindsCode) {
    Fixture t;
    const TQVNPageItemID id = t.Insert(1);
    t.Edit(id, 1, 2);
    t.cursor->FEditRecordBuffer = nullptr;
    EXPECT_EQ(TestTableData::kNoBufferCode, NativeErrorOf([&] { t.table.UpdateRecord(*t.cursor); }))
        << "an update without the record as it was";
    // The buffer is kept and put back further down, so that the last checks fail for want of a
    // record manager and not of a current buffer.
    uint8_t* current = t.cursor->FCurrentRecordBuffer;
    t.cursor->FCurrentRecordBuffer = nullptr;
    EXPECT_EQ(TestTableData::kNoBufferCode, NativeErrorOf([&] { t.table.InsertRecord(*t.cursor); }));
    EXPECT_EQ(TestTableData::kNoBufferCode, NativeErrorOf([&] { t.table.DeleteRecord(*t.cursor); }));
    t.cursor->FCurrentRecordBuffer = current;
    // Comes last, since the table has no records from here on. The edit buffer is still null when
    // UpdateRecord is tried again, so kNoRecordsCode also shows that the record manager is checked
    // before that buffer.
    t.table.DropRecordManager();
    for (const auto& operation : std::vector<std::function<bool()>>{[&] { return t.table.InsertRecord(*t.cursor); },
                                                                    [&] { return t.table.UpdateRecord(*t.cursor); },
                                                                    [&] { return t.table.DeleteRecord(*t.cursor); }})
        EXPECT_EQ(TestTableData::kNoRecordsCode, NativeErrorOf(operation));
}

}  // namespace
