// The editing protocol: insert, edit, post, delete and cancel with their
// result codes on memory and temporary tables, and the table and record
// locks a shared table is asked for, with a memory table standing in for a
// table other processes share (its locks recorded, refused when told).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "SharedTableStandIn.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Sleep.h"

using namespace comptest;

namespace {

// ---- single-user and in-process tables ----

class LocalCursorEdit : public ComponentsTest {
protected:
    // Starts each test with an empty table T on the memory engine. The session is not opened for
    // several users, so other cursors in these tests stand for cursors of the same process.
    void SetUp() override {
        ComponentsTest::SetUp();
        session = Connect("MEMORY");
        CreateStandardTable(*session, "T");
    }
    void TearDown() override {
        session.reset();
        ComponentsTest::TearDown();
    }
    std::unique_ptr<TQVNLocalSession> session;
};

TEST_F(LocalCursorEdit, InsertWritesTheNewRecordIDAndTheInsertedFlagIntoTheBookmark) {
    OpenCursor cursor(*session, "T");
    ASSERT_EQ(cursor.Insert(1), 0);
    ASSERT_EQ(cursor.Insert(2), 0);
    // The bookmark is part of the record buffer: four bytes of page number, two of item number,
    // then the flag byte at offset 6. The parts are copied with memcpy because the buffer gives no
    // promise about alignment.
    const uint8_t* bookmark = cursor->FCurrentRecordBuffer + cursor->FBookmarkOffset;
    int32_t page;
    uint16_t item;
    std::memcpy(&page, bookmark, 4);
    std::memcpy(&item, bookmark + 4, 2);
    EXPECT_EQ(page, cursor->CurrentRecordID.PageNo);
    EXPECT_EQ(item, cursor->CurrentRecordID.ItemNo);
    // Pages count from 0 in the memory table, one per record here, so the second record inserted
    // is on page 1.
    EXPECT_EQ(page, 1);
    EXPECT_EQ(bookmark[6], 3);
    EXPECT_EQ(cursor->GetRecordCount(), 2);
}

// T's unique index on ID comes with no unique constraint (only NOT NULL):
// the index alone refuses a second record of a key, on insert and on edit.
TEST_F(LocalCursorEdit, AUniqueIndexWithoutAConstraintRefusesADuplicateKey) {
    // The rest of the test is about the memory engine, so it stops here if the session is on
    // another database.
    ASSERT_EQ(session->DatabaseData()->DatabaseName(), "MEMORY");
    OpenCursor cursor(*session, "T");
    ASSERT_EQ(cursor.Insert(1, "first"), 0);
    ASSERT_EQ(cursor.Insert(2, "second"), 0);
    // The post reports the duplicate through its result code and message and does not raise. The
    // message names the index, BY_ID, so the user can tell which key clashed.
    EXPECT_EQ(cursor.Insert(1, "again"), kQVNPostCheckFailed);
    EXPECT_NE(cursor->FErrorMessage.find("Native error: 30320"), std::string::npos) << cursor->FErrorMessage;
    EXPECT_NE(cursor->FErrorMessage.find("BY_ID"), std::string::npos) << cursor->FErrorMessage;
    // Ends the failed insert before the cursor moves on to an edit. The count shows that the
    // refused record was not stored.
    cursor->InternalCancel(true);
    EXPECT_EQ(cursor->GetRecordCount(), 2);

    ASSERT_TRUE(cursor.Find(2));
    cursor.BeginEdit();
    // The same clash by way of an edit: record 2 is given the key of record 1.
    cursor.SetInt(0, 1);
    cursor->InternalPost(false);
    EXPECT_EQ(cursor->FErrorCode, kQVNPostCheckFailed);
    cursor->InternalCancel(false);
    // Keeping its own key is no duplicate.
    ASSERT_TRUE(cursor.Find(2));
    // Record 2 keeps ID 2, and its own index entry must not count as a duplicate when the new
    // version is checked.
    cursor.BeginEdit();
    cursor.SetText(1, "renamed");
    cursor->InternalPost(false);
    EXPECT_EQ(cursor->FErrorCode, 0) << cursor->FErrorMessage;
    EXPECT_TRUE(cursor.Find(1));
    EXPECT_EQ(cursor.Text(1), "first");
    EXPECT_EQ(cursor->GetRecordCount(), 2);
}

TEST_F(LocalCursorEdit, ConstraintFailureGivesMinus8WithItsMessageAndKeepsTheRecord) {
    OpenCursor cursor(*session, "T");
    ASSERT_EQ(cursor.Insert(1, "first"), 0);
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    cursor.SetText(1, "no id");
    // The whole buffer is saved, so the comparison after the post catches a change to any byte,
    // not just to the visible fields.
    const std::vector<uint8_t> before(cursor->FCurrentRecordBuffer,
                                      cursor->FCurrentRecordBuffer + cursor->FRecordBufferSize);
    cursor->InternalPost(true);
    EXPECT_EQ(cursor->FErrorCode, -8);
    EXPECT_FALSE(cursor->FErrorMessage.empty());
    EXPECT_NE(cursor->FErrorMessage.find("Native error"), std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(cursor->FCurrentRecordBuffer,
                                   cursor->FCurrentRecordBuffer + cursor->FRecordBufferSize),
              before);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    // Corrected, the same record posts.
    cursor.SetInt(0, 2);
    // The same buffer is posted again without a new InternalInitRecord, so a user can correct one
    // field and keep the rest of the input.
    cursor->InternalPost(true);
    EXPECT_EQ(cursor->FErrorCode, 0);
    EXPECT_EQ(cursor.Ids(), (std::vector<int32_t>{1, 2}));
}

TEST_F(LocalCursorEdit, UpdateAndDeleteOfASingleUserMemoryTable) {
    OpenCursor cursor(*session, "T");
    for (int32_t id : {1, 2, 3}) ASSERT_EQ(cursor.Insert(id, "n"), 0);
    ASSERT_TRUE(cursor.Find(2));
    cursor.BeginEdit();
    EXPECT_EQ(cursor->FErrorCode, 0);
    cursor.SetText(1, "two");
    cursor->InternalPost(false);
    EXPECT_EQ(cursor->FErrorCode, 0);
    // Fetches the record again, so the delete starts from the bytes now stored. A delete from an
    // outdated buffer is refused.
    ASSERT_TRUE(cursor.Find(2));
    EXPECT_EQ(cursor.Text(1), "two");
    cursor->InternalDelete();
    EXPECT_EQ(cursor->FErrorCode, 0);
    EXPECT_EQ(cursor.Ids(), (std::vector<int32_t>{1, 3}));
}

// The codes depend on both the operation and the cause: for a changed record the post gives -4 and
// the delete -5, for a vanished one the post gives -6 and the delete -7. In each case the user's
// input must survive in the buffer.
TEST_F(LocalCursorEdit, ChangedOrVanishedRecordsAreReportedAndTheBufferKept) {
    OpenCursor mine(*session, "T");
    OpenCursor other(*session, "T");
    for (int32_t id : {1, 2}) ASSERT_EQ(mine.Insert(id, "n"), 0);

    // Another cursor changes record 1 after this one fetched it.
    ASSERT_TRUE(mine.Find(1));
    mine.BeginEdit();
    mine.SetText(1, "mine");
    // Nothing locks the record here, so the second cursor can edit and post while the first is
    // still editing. The clash is found when the first one posts.
    ASSERT_TRUE(other.Find(1));
    other.BeginEdit();
    other.SetText(1, "theirs");
    other->InternalPost(false);
    ASSERT_EQ(other->FErrorCode, 0);
    mine->InternalPost(false);
    EXPECT_EQ(mine->FErrorCode, -4);
    EXPECT_EQ(mine.Text(1), "mine");

    // Deleting a record whose stored bytes differ from the buffer's.
    mine->InternalDelete();
    EXPECT_EQ(mine->FErrorCode, -5);
    EXPECT_EQ(mine.Text(1), "mine");

    // Another cursor deletes record 2: post and delete find it gone.
    ASSERT_TRUE(mine.Find(2));
    mine.BeginEdit();
    mine.SetText(1, "late");
    // The record disappears between BeginEdit and the post of the first cursor.
    ASSERT_TRUE(other.Find(2));
    other->InternalDelete();
    ASSERT_EQ(other->FErrorCode, 0);
    mine->InternalPost(false);
    EXPECT_EQ(mine->FErrorCode, -6);
    EXPECT_EQ(mine.Text(1), "late");
    mine->InternalDelete();
    EXPECT_EQ(mine->FErrorCode, -7);
    EXPECT_EQ(mine.Text(1), "late");
}

TEST_F(LocalCursorEdit, TemporaryTablesRefuseEditAndDeleteAndSkipConstraints) {
    // A session of its own on the TEMP database, declared before the cursor so that it outlives
    // it.
    auto temp = Connect("TEMP");
    CreateStandardTable(*temp, "R");
    OpenCursor cursor(*temp, "R");
    // Set by hand on an ordinary cursor. The codes checked below depend on this flag.
    cursor->FTemporary = true;
    ASSERT_EQ(cursor.Insert(1), 0);
    // The NOT NULL constraint is not checked.
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    // ID is still NULL, which the same kind of table refuses in the memory database.
    cursor->InternalPost(true);
    EXPECT_EQ(cursor->FErrorCode, 0);
    ASSERT_TRUE(cursor.Find(1));
    cursor.BeginEdit();
    // The edit is refused with -9 and the delete with -10, and neither leaves a record lock
    // behind.
    EXPECT_EQ(cursor->FErrorCode, -9);
    cursor->InternalDelete();
    EXPECT_EQ(cursor->FErrorCode, -10);
    EXPECT_FALSE(cursor->IsRecordLocked());
}

TEST_F(LocalCursorEdit, CancelClearsTheErrorCode) {
    OpenCursor cursor(*session, "T");
    // The code is planted, with no edit under way, so the test shows the reset and nothing else.
    cursor->FErrorCode = -4;
    cursor->InternalCancel(false);
    EXPECT_EQ(cursor->FErrorCode, 0);
}

// ---- a shared table ----

class SharedTableEdit : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        database = InstallSharedMemoryDatabase();
        session = Connect("MEMORY", "", true);
        CreateStandardTable(*session, "T");
        cursor = std::make_unique<OpenCursor>(*session, "T");
        for (int32_t id : {1, 2}) ASSERT_EQ(cursor->Insert(id, "n"), 0);
        table = static_cast<SharedMemoryTable*>((*cursor)->TableData());
        // The wait settings are global, so the old ones are kept for TearDown. The low numbers of
        // rounds are what the tests of refused locks count: three tries for a post, two for a
        // delete.
        waits = QVNWaitSettings();
        QVNWaitSettings().PostTableLockRounds = 3;
        QVNWaitSettings().DeleteTableLockRounds = 2;
        // Notes the length of each pause, so the tests can check how often and how long the cursor
        // waits. The hook holds this, so it has to be removed before the fixture goes away.
        platform::SetSleepHook([this](int ms) { pauses.push_back(ms); });
        database->log.clear();
    }
    // The hook and the settings are restored first, as both are global and would carry over into
    // later tests.
    void TearDown() override {
        platform::SetSleepHook({});
        QVNWaitSettings() = waits;
        cursor.reset();
        session.reset();
        ComponentsTest::TearDown();
    }
    std::vector<std::string>& Log() { return database->log; }

    SharedMemoryDatabase* database = nullptr;
    // The table behind the cursor, used to tell it which locks to refuse. It is not owned here.
    SharedMemoryTable* table = nullptr;
    std::unique_ptr<TQVNLocalSession> session;
    std::unique_ptr<OpenCursor> cursor;
    TQVNWaitSettings waits;
    std::vector<int> pauses;
};

using Calls = std::vector<std::string>;

TEST_F(SharedTableEdit, EditThenPostTakesAndReleasesTheSpecifiedLocks) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(2));
    c.BeginEdit();
    ASSERT_EQ(c->FErrorCode, 0);
    c.SetText(1, "x");
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, 0);
    // BeginEdit takes the SIRW lock and then the record lock. The post adds RW, and after the
    // change the record lock goes first and RW last. The record with ID 2 is record 1, because
    // records count from 0.
    EXPECT_EQ(Log(), (Calls{"lock SIRW 900x100", "lock record 1 15x100", "lock RW 1x0", "unlock record 1",
                          "unlock SIRW", "unlock RW"}));
}

TEST_F(SharedTableEdit, InsideATransactionTheXIRWLockStays) {
    OpenCursor& c = *cursor;
    session->StartTransaction();
    ASSERT_TRUE(c.Find(1));
    c.BeginEdit();
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, 0);
    // In a transaction both the edit and the post ask for XIRW, and no release of it is in the
    // log. The SIRW release is still asked for, with ignore, although that lock was not taken.
    EXPECT_EQ(Log(), (Calls{"lock XIRW 900x100", "lock record 0 15x100", "lock XIRW 1x0", "unlock record 0",
                          "unlock SIRW ignore"}));
    // Comes after the comparison, so the lock calls of the commit do not matter to it.
    session->Commit(false);
}

TEST_F(SharedTableEdit, AFailedEditHoldsNoLock) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    // The table lock is the first step of an edit. When it is refused there is nothing to give
    // back, and the record is not tried.
    table->refusedTableLocks = {ltSIRW};
    c.BeginEdit();
    EXPECT_EQ(c->FErrorCode, -13);
    EXPECT_EQ(Log(), (Calls{"lock SIRW 900x100"}));

    Log().clear();
    table->refusedTableLocks.clear();
    table->refuseRecords = true;
    c.BeginEdit();
    // Here the table lock was granted before the record was refused, so it has to be released
    // again.
    EXPECT_EQ(c->FErrorCode, -12);
    EXPECT_EQ(Log(), (Calls{"lock SIRW 900x100", "lock record 0 15x100", "unlock SIRW"}));

    // Changed by someone else since the fetch: both locks go again.
    Log().clear();
    table->refuseRecords = false;
    OpenCursor other(*session, "T");
    ASSERT_TRUE(other.Find(1));
    other.SetText(1, "changed");
    // This cursor goes straight to the table data, without BeginEdit and InternalPost, so its
    // change adds no lock calls to the log compared below. Its edit buffer therefore has to be
    // filled by hand.
    std::memcpy(other->FEditRecordBuffer, other->FCurrentRecordBuffer, static_cast<size_t>(other->FRecordBufferSize));
    ASSERT_TRUE(other->TableData()->UpdateRecord(*other));
    // Puts text into the buffer that differs from both stored versions, to show that the refused
    // edit does not overwrite it.
    c.SetText(1, "kept");
    c.BeginEdit();
    EXPECT_EQ(c->FErrorCode, -4);
    EXPECT_EQ(c.Text(1), "kept");
    EXPECT_EQ(Log(), (Calls{"lock SIRW 900x100", "lock record 0 15x100", "unlock record 0", "unlock SIRW"}));
}

TEST_F(SharedTableEdit, APostThatCannotLockWaitsInRoundsAndGivesMinus13) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    c.BeginEdit();
    Log().clear();
    table->refusedTableLocks = {ltRW};
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, -13);
    // Three rounds, as set in SetUp, with a pause of 40 after each, the last included. The locks
    // of the edit are not released, so the user can post again.
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "lock RW 1x0", "lock RW 1x0"}));
    EXPECT_EQ(pauses, (std::vector<int>{40, 40, 40}));
}

TEST_F(SharedTableEdit, APostThatFailsItsCheckKeepsTheRecordLockForTheNextTry) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(2));
    c.BeginEdit();
    SetBufferBit(true, 0, c->FCurrentRecordBuffer);  // NOT NULL refuses it
    Log().clear();
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, -8);
    // Just the RW lock of the failed post is given back. The SIRW and record locks taken by
    // BeginEdit stay, so nobody else can change the record while the user corrects it.
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "unlock RW"}));
    Log().clear();
    c.SetInt(0, 5);
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, 0);
    // The second try needs no new record lock. It takes RW again and, once it succeeds, releases
    // the locks of the edit too.
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "unlock record 1", "unlock SIRW", "unlock RW"}));
}

TEST_F(SharedTableEdit, InsertReadsTheMostUpdatedDataFirst) {
    OpenCursor& c = *cursor;
    EXPECT_EQ(c.Insert(7), 0);
    // The loading happens under the RW lock, so no other process can change the table between the
    // reading and the insert. A new record needs no record lock.
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "load most updated", "unlock RW"}));
}

TEST_F(SharedTableEdit, DeleteLocksTableAndRecord) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    table->refuseRecords = true;
    // A delete needs no BeginEdit before it and takes the table and record locks itself. If the
    // record is refused, the RW lock is given back.
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, -12);
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "lock record 0 15x100", "unlock RW"}));

    Log().clear();
    table->refuseRecords = false;
    table->refusedTableLocks = {ltRW};
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, -13);
    // Two rounds, as set in SetUp, with a pause of 100 after each. The refused record above added
    // no pause to the list.
    EXPECT_EQ(pauses, (std::vector<int>{100, 100}));

    Log().clear();
    table->refusedTableLocks.clear();
    // The two failed tries left the record in the buffer, so the delete can be repeated without
    // fetching again.
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, 0);
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "lock record 0 15x100", "unlock record 0", "unlock RW"}));
    EXPECT_EQ(c.Ids(), std::vector<int32_t>{2});
}

TEST_F(SharedTableEdit, CancelOfAnEditReleasesItsLocks) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    c.BeginEdit();
    Log().clear();
    c->InternalCancel(false);
    // The record lock goes before the table lock, in the reverse of the order in which BeginEdit
    // took them.
    EXPECT_EQ(Log(), (Calls{"unlock record 0", "unlock SIRW ignore"}));
    Log().clear();
    // Cancelling an insert asks for no release, since an insert holds no lock before its post.
    c->InternalCancel(true);
    EXPECT_TRUE(Log().empty());
}

TEST_F(SharedTableEdit, IsRecordLockedAsksForTheBookmarkedRecord) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(2));
    table->lockedRecord = 1;
    // The memory table's read leaves the bookmark as it was: set it as the
    // dataset does.
    const int32_t page = 1;
    // Four bytes are enough, as the page number comes first in the bookmark. It is what tells the
    // cursor which record to ask about.
    std::memcpy(c->FCurrentRecordBuffer + c->FBookmarkOffset, &page, 4);
    EXPECT_TRUE(c->IsRecordLocked());
    table->lockedRecord = 0;
    EXPECT_FALSE(c->IsRecordLocked());
}

// The cursor keeps its answer to whether other processes share its table:
// one closed on a table nobody shares and opened again on a shared one
// must ask again, or it would post without a lock.
TEST_F(SharedTableEdit, ACursorReopenedOnASharedTableLocksIt) {
    // The name has to be listed before the table is created, so that the database makes it an
    // unshared one.
    database->plainTables.insert("PLAIN");
    CreateStandardTable(*session, "PLAIN");
    OpenCursor c(*session, "PLAIN");
    ASSERT_EQ(c.Insert(1), 0);
    // The insert asked for no lock, so the cursor has by now settled on the answer that its table
    // is not shared.
    EXPECT_TRUE(Log().empty());
    c->CloseTable();
    // The same cursor object is pointed at the shared table T, which already holds the records 1
    // and 2.
    c->FTableName = "T";
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
    TQVNConstraintDefs constraints;
    c->OpenTableByFieldDefs(fields, indexes, constraints);
    c->InternalInitFieldDefs();
    EXPECT_EQ(c.Insert(7), 0);
    // These are the calls a fresh cursor on T makes for an insert, so nothing of the earlier
    // answer is left.
    EXPECT_EQ(Log(), (Calls{"lock RW 1x0", "load most updated", "unlock RW"}));
}

TEST_F(SharedTableEdit, ASingleUserSessionTakesNoLocks) {
    session->FMultiUser = false;
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    c.BeginEdit();
    c->InternalPost(false);
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, 0);
    EXPECT_TRUE(Log().empty());
}

}  // namespace
