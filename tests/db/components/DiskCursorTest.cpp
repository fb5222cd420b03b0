// The local cursor over tables of a database file: the table-level
// operations and record editing of a single-user session, rows that outlive
// the session, and two multi-user sessions of the file (two database objects
// with handles of their own, so their table and record locks meet as those of
// two processes do) editing the same records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNWaits.h"
#include "db/storage/StorageTestUtil.h"

using namespace comptest;
using storagetest::TempFolder;

namespace {

// These field numbers go to the cursor helpers and to InternalCreateBlobStream, so they must agree
// with the column order CreateStandardTable gives its tables.
constexpr int32_t kId = 0, kName = 1, kDoc = 2;

class DiskCursor : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        // The settings are shared by the whole process and edited through a reference, so the old
        // values are copied out before the first assignment. TearDown puts the copy back;
        // otherwise later tests would run with these short waits.
        saved = QVNWaitSettings();
        TQVNWaitSettings& w = QVNWaitSettings();
        // Two tries, 1 ms apart, let a test that expects a refused lock get its answer almost at
        // once instead of sitting through the normal waits.
        w.TableOpenLockTryCount = w.TableReadLockTryCount = w.EditTableLockTryCount = w.RecordLockTryCount = 2;
        w.PostTableLockRounds = w.DeleteTableLockRounds = w.BLOBTableLockTryCount = 2;
        w.TableOpenLockDelayMS = w.TableReadLockDelayMS = w.EditTableLockDelayMS = w.RecordLockDelayMS = 1;
        w.PostTableLockDelayMS = w.DeleteTableLockDelayMS = w.BLOBTableLockDelayMS = 1;
        path = folder.File("cursor.qvn");
        // The creating session is a local of SetUp, so it is gone before a test connects to the
        // file through Open.
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
    }
    void TearDown() override {
        ComponentsTest::TearDown();
        QVNWaitSettings() = saved;
    }
    std::unique_ptr<TQVNLocalSession> Open(bool multiUser = false, const std::string& sessionName = "") {
        return Connect("DB", path, multiUser, sessionName);
    }

    TempFolder folder;
    std::string path;
    TQVNWaitSettings saved;
};

TEST_F(DiskCursor, RowsWrittenThroughTheCursorOutliveTheSession) {
    {
        // The inner scope ends the first session before the file is opened again. The cursor is
        // declared after the session and is therefore destroyed before it.
        auto session = Open();
        CreateStandardTable(*session, "T");
        OpenCursor cursor(*session, "T");
        EXPECT_NE(dynamic_cast<TQVNDiskTableData*>(cursor->TableData()), nullptr);
        for (int32_t id : {3, 1, 2}) ASSERT_EQ(cursor.Insert(id, "n" + std::to_string(id)), 0);
        // BeginEdit, InternalPost and InternalDelete report through FErrorCode here, so the code
        // is checked after each step before the next one relies on it.
        ASSERT_TRUE(cursor.Find(2));
        cursor.BeginEdit();
        ASSERT_EQ(cursor->FErrorCode, 0);
        cursor.SetText(kName, "two");
        cursor->InternalPost(false);
        ASSERT_EQ(cursor->FErrorCode, 0);
        ASSERT_TRUE(cursor.Find(3));
        cursor->InternalDelete();
        ASSERT_EQ(cursor->FErrorCode, 0);
    }
    // Counted while no session of this test is alive, so a database object left behind by the
    // first one would raise the number.
    EXPECT_EQ(OpenDatabaseList()->Count(), 2);
    auto session = Open();
    OpenCursor cursor(*session, "T");
    cursor->SetIndexName("BY_ID");
    EXPECT_EQ(cursor.Ids(), (std::vector<int32_t>{1, 2}));
    ASSERT_TRUE(cursor.Find(2));
    EXPECT_EQ(cursor.Text(kName), "two");
}

TEST_F(DiskCursor, TableLevelOperationsOnAFile) {
    auto session = Open();
    CreateStandardTable(*session, "T");
    CreateStandardTable(*session, "OTHER");
    auto cursor = NewCursor(*session, "T");
    // The clash with OTHER is found although the new name is in lower case, and it has its own
    // code; renaming T to its present name gives a different one.
    EXPECT_EQ(NativeErrorOf([&] { cursor->RenameTable("other"); }), 30451);
    EXPECT_EQ(NativeErrorOf([&] { cursor->RenameTable("T"); }), 30452);
    cursor->RenameTable("t2");
    EXPECT_TRUE(session->TableExists("T2"));
    EXPECT_FALSE(session->TableExists("T"));
    {
        // The row goes in through a second cursor that ends with this block, so EmptyTable runs
        // when no cursor of the test has T2 open.
        OpenCursor open(*session, "T2");
        ASSERT_EQ(open.Insert(1), 0);
    }
    cursor->EmptyTable();
    {
        OpenCursor open(*session, "T2");
        EXPECT_EQ(open->GetRecordCount(), 0);
    }
    cursor->DeleteTable();
    EXPECT_FALSE(session->TableExists("T2"));
    EXPECT_EQ(NativeErrorOf([&] { cursor->DeleteTable(); }), 20132);
    // No table object of the deleted table is left behind.
    EXPECT_EQ(session->DatabaseData()->TableDataList().size(), 0u);
}

TEST_F(DiskCursor, OpeningAMissingTableLeavesNoTableObject) {
    auto session = Open();
    auto cursor = NewCursor(*session, "NONE");
    TQVNFieldDefs f;
    TQVNIndexDefs i;
    TQVNConstraintDefs c;
    EXPECT_NE(NativeErrorOf([&] { cursor->OpenTableByFieldDefs(f, i, c); }), 0);
    EXPECT_FALSE(cursor->FIsOpen);
    // Closing a cursor whose open failed must be harmless, and the failed open must not leave an
    // entry in the database's table list.
    cursor->CloseTable();
    EXPECT_EQ(session->DatabaseData()->TableDataList().size(), 0u);
}

TEST_F(DiskCursor, AnUnmodifiedWriterDropsTheCachedBLOB) {
    auto session = Open();
    CreateStandardTable(*session, "T");
    OpenCursor cursor(*session, "T");
    // The order matters: the buffer is initialised, the ID set, the BLOB written and closed, and
    // the record posted last. The first two stream flags are true, false while inserting, false,
    // true for a writer on an existing record, and false, false for a reader.
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    cursor.SetInt(kId, 1);
    TQVNStream* writer = cursor->InternalCreateBlobStream(true, false, kDoc, bomWrite, false);
    writer->WriteBuffer("stored", 6);
    cursor->InternalCloseBLOB(kDoc);
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->FErrorCode, 0);
    ASSERT_TRUE(cursor.Find(1));
    // A writer opened and closed without writing leaves the stored value.
    cursor->InternalCreateBlobStream(false, true, kDoc, bomReadWrite, false);
    cursor->InternalCloseBLOB(kDoc);
    TQVNStream* reader = cursor->InternalCreateBlobStream(false, false, kDoc, bomRead, true);
    ASSERT_NE(reader, nullptr);
    // The string takes the stream's own size, so the comparison also fails if the stored value
    // became longer or shorter than its 6 bytes.
    std::string text(static_cast<size_t>(reader->GetSize()), '\0');
    reader->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(text, "stored");
    cursor->InternalCloseBLOB(kDoc);
}

// Two sessions of the file, as two processes would be.
class DiskMultiUser : public DiskCursor {
protected:
    // Both sessions must have different database objects, or their locks would not meet through
    // the file. The table is made before either cursor opens it, and both cursors end on record 1
    // with a buffer of their own, which is where each test starts.
    void SetUp() override {
        DiskCursor::SetUp();
        first = Open(true, "A");
        second = Open(true, "B");
        ASSERT_NE(first->DatabaseData(), second->DatabaseData());
        CreateStandardTable(*first, "T");
        a = std::make_unique<OpenCursor>(*first, "T");
        b = std::make_unique<OpenCursor>(*second, "T");
        for (int32_t id : {1, 2}) ASSERT_EQ(a->Insert(id, "n"), 0);
        ASSERT_TRUE(a->Find(1));
        ASSERT_TRUE(b->Find(1));
    }
    // Cursors go before the sessions they work in, and the sessions before the base class cleans
    // up.
    void TearDown() override {
        b.reset();
        a.reset();
        second.reset();
        first.reset();
        DiskCursor::TearDown();
    }
    std::unique_ptr<TQVNLocalSession> first, second;
    std::unique_ptr<OpenCursor> a, b;
};

TEST_F(DiskMultiUser, AnEditSeesAnotherSessionsCommittedChange) {
    b->BeginEdit();
    b->SetText(kName, "theirs");
    (*b)->InternalPost(false);
    ASSERT_EQ((*b)->FErrorCode, 0);
    // Cursor a still holds record 1 as it was before b's post. Its BeginEdit finds the stored
    // record changed and answers -4, leaving the text already typed into the buffer alone.
    a->SetText(kName, "mine");
    a->BeginEdit();
    EXPECT_EQ((*a)->FErrorCode, -4);
    EXPECT_EQ(a->Text(kName), "mine");
    // The failed edit left no lock: the other session edits again.
    ASSERT_TRUE(b->Find(1));
    b->BeginEdit();
    EXPECT_EQ((*b)->FErrorCode, 0);
    (*b)->InternalCancel(false);
}

TEST_F(DiskMultiUser, EditAndDeleteOfARecordAnotherSessionDeleted) {
    (*b)->InternalDelete();
    ASSERT_EQ((*b)->FErrorCode, 0);
    // The same vanished record gives -6 when an edit is started and -7 when a delete is tried, so
    // callers can tell the two apart.
    a->BeginEdit();
    EXPECT_EQ((*a)->FErrorCode, -6);
    (*a)->InternalDelete();
    EXPECT_EQ((*a)->FErrorCode, -7);
}

TEST_F(DiskMultiUser, ARecordBeingEditedIsLockedForTheOther) {
    a->BeginEdit();
    ASSERT_EQ((*a)->FErrorCode, 0);
    // The lock is visible to b without b trying to take it, and both an edit and a delete by b are
    // then refused with -12. It ends with a's post, after which b must find the record again to
    // see the new text.
    EXPECT_TRUE((*b)->IsRecordLocked());
    b->BeginEdit();
    EXPECT_EQ((*b)->FErrorCode, -12);
    (*b)->InternalDelete();
    EXPECT_EQ((*b)->FErrorCode, -12);
    // The refused session holds nothing that keeps the editor from posting.
    a->SetText(kName, "posted");
    (*a)->InternalPost(false);
    EXPECT_EQ((*a)->FErrorCode, 0);
    EXPECT_FALSE((*b)->IsRecordLocked());
    ASSERT_TRUE(b->Find(1));
    EXPECT_EQ(b->Text(kName), "posted");
}

// Closing frees the table object of the session's file; the reopened cursor
// must take its locks through the new one.
TEST_F(DiskMultiUser, ACursorThatReopensItsTableLocksThroughTheNewTableObject) {
    // A second round repeats the close and reopen, so a lock left over from the first round would
    // show as a refusal here.
    for (int round = 0; round < 2; ++round) {
        (*b)->CloseTable();
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        (*b)->OpenTableByFieldDefs(fields, indexes, constraints);
        (*b)->InternalInitFieldDefs();
        ASSERT_TRUE(b->Find(1));
        // The locks are tried in both directions: first a holds the record and the reopened b is
        // refused, then b holds it and a sees it locked.
        a->BeginEdit();
        ASSERT_EQ((*a)->FErrorCode, 0);
        b->BeginEdit();
        EXPECT_EQ((*b)->FErrorCode, -12);
        (*a)->InternalCancel(false);
        b->BeginEdit();
        EXPECT_EQ((*b)->FErrorCode, 0);
        EXPECT_TRUE((*a)->IsRecordLocked());
        (*b)->InternalCancel(false);
        EXPECT_FALSE((*a)->IsRecordLocked());
    }
}

TEST_F(DiskMultiUser, APostThatFailsItsCheckKeepsTheRecordLocked) {
    a->BeginEdit();
    // Setting the bit for ID in the record buffer makes the post's check fail with -8. SetInt
    // stores the ID again, and the second post completes the same edit without another BeginEdit.
    SetBufferBit(true, kId, (*a)->FCurrentRecordBuffer);
    (*a)->InternalPost(false);
    EXPECT_EQ((*a)->FErrorCode, -8);
    EXPECT_TRUE((*b)->IsRecordLocked());
    a->SetInt(kId, 1);
    (*a)->InternalPost(false);
    EXPECT_EQ((*a)->FErrorCode, 0);
    EXPECT_FALSE((*b)->IsRecordLocked());
}

TEST_F(DiskMultiUser, ATableLockOfTheOtherSessionRefusesEditAndPost) {
    // XIRW held elsewhere refuses the edit's SIRW; S refuses the post's RW.
    ASSERT_TRUE((*b)->LockTable(ltXIRW, 1, 0, false));
    a->BeginEdit();
    EXPECT_EQ((*a)->FErrorCode, -13);
    ASSERT_TRUE((*b)->UnlockTable(ltXIRW, false));
    // Once the lock is gone the edit succeeds. The post refused under ltS leaves that edit open,
    // so the last InternalPost can finish it after the unlock.
    a->BeginEdit();
    ASSERT_EQ((*a)->FErrorCode, 0);
    ASSERT_TRUE((*b)->LockTable(ltS, 1, 0, false));
    (*a)->InternalPost(false);
    EXPECT_EQ((*a)->FErrorCode, -13);
    ASSERT_TRUE((*b)->UnlockTable(ltS, false));
    (*a)->InternalPost(false);
    EXPECT_EQ((*a)->FErrorCode, 0);
}

TEST_F(DiskMultiUser, BatchUpdatesReachTheFileAtTheirEnd) {
    (*a)->BeginBatchUpdate();
    ASSERT_EQ(a->Insert(10), 0);
    ASSERT_EQ(a->Insert(11), 0);
    // Rows 10 and 11 are still unknown to b here, and appear to it after EndBatchUpdate. Row 12 is
    // cancelled with its batch, so b's list stays the same.
    EXPECT_EQ(b->Ids(), (std::vector<int32_t>{1, 2}));
    (*a)->EndBatchUpdate();
    EXPECT_EQ(b->Ids(), (std::vector<int32_t>{1, 2, 10, 11}));
    (*a)->BeginBatchUpdate();
    ASSERT_EQ(a->Insert(12), 0);
    (*a)->CancelBatchUpdate();
    EXPECT_EQ(b->Ids(), (std::vector<int32_t>{1, 2, 10, 11}));
}

TEST_F(DiskMultiUser, AReaderSeesTheOtherSessionsStoredBLOB) {
    b->BeginEdit();
    TQVNStream* writer = (*b)->InternalCreateBlobStream(false, true, kDoc, bomWrite, false);
    writer->WriteBuffer("from b", 6);
    (*b)->InternalCloseBLOB(kDoc);
    (*b)->InternalPost(false);
    ASSERT_EQ((*b)->FErrorCode, 0);
    // The first cursor's buffer is older; the reader reads the record again.
    TQVNStream* reader = (*a)->InternalCreateBlobStream(false, false, kDoc, bomRead, true);
    ASSERT_NE(reader, nullptr);
    std::string text(static_cast<size_t>(reader->GetSize()), '\0');
    reader->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(text, "from b");
    (*a)->InternalCloseBLOB(kDoc);
    ASSERT_TRUE(b->Find(1));
    (*b)->InternalDelete();
    ASSERT_EQ((*b)->FErrorCode, 0);
    // With the record deleted, asking for a reader gives a null stream, which callers have to
    // check for.
    EXPECT_EQ((*a)->InternalCreateBlobStream(false, false, kDoc, bomRead, true), nullptr);
}

}  // namespace
