// Local cursors of several processes on one database file: this process and
// worker processes (each its own multi-user session) edit the same records
// and meet each other's table and record locks and changes; workers insert
// rows with an autoincrement key at the same time.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/storage/QVNWaits.h"
#include "db/storage/StorageTestUtil.h"

using namespace comptest;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// The zero-based position of NAME in the standard table; ID is at 0.
constexpr int32_t kName = 1;

class CursorProcess : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        // The settings are shared by the whole process, so a copy is kept for TearDown to put
        // back.
        saved = QVNWaitSettings();
        TQVNWaitSettings& w = QVNWaitSettings();
        // Three tries one millisecond apart make a refused lock show up quickly as an error code
        // instead of a long wait.
        w.TableOpenLockTryCount = w.TableReadLockTryCount = w.EditTableLockTryCount = w.RecordLockTryCount = 3;
        w.PostTableLockRounds = w.DeleteTableLockRounds = w.BLOBTableLockTryCount = 3;
        w.TableOpenLockDelayMS = w.TableReadLockDelayMS = w.EditTableLockDelayMS = w.RecordLockDelayMS = 1;
        w.PostTableLockDelayMS = w.DeleteTableLockDelayMS = w.BLOBTableLockDelayMS = 1;
        path = folder.File("shared.qvn");
        // The database file has to exist before the multi-user sessions connect, so a separate
        // session creates it first.
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
        session = Connect("DB", path, true, "HERE");
        CreateStandardTable(*session, "T");
        cursor = std::make_unique<OpenCursor>(*session, "T");
        (*cursor)->SetIndexName("BY_ID");
        // Each test starts with records 1 and 2 already posted, which is why the id lists expected
        // below begin with "1 2".
        for (int32_t id : {1, 2}) ASSERT_EQ(cursor->Insert(id, "n"), 0);
    }
    void TearDown() override {
        // The cursor points at the session and the session needs the engine, so they are released
        // in that order. The wait settings go back last, once nothing here uses them.
        cursor.reset();
        session.reset();
        ComponentsTest::TearDown();
        QVNWaitSettings() = saved;
    }
    // A worker with its own session and a cursor on T.
    std::unique_ptr<Worker> Other() {
        auto worker = std::make_unique<Worker>();
        const std::string id = worker->Ask("curconnect " + path + " 1 W");
        // rfind with position 0 tests for a prefix: it returns 0 just when the reply begins with
        // "err".
        EXPECT_NE(id.rfind("err", 0), 0u) << id;
        EXPECT_EQ(worker->Ask("curopen T"), "ok");
        return worker;
    }

    TempFolder folder;
    std::string path;
    TQVNWaitSettings saved;
    std::unique_ptr<TQVNLocalSession> session;
    std::unique_ptr<OpenCursor> cursor;
};

TEST_F(CursorProcess, AnotherProcessesUpdateMakesTheEditFail) {
    OpenCursor& c = *cursor;
    // The record is read before the other process changes it, so the local buffer is out of date
    // by the time the edit starts.
    ASSERT_TRUE(c.Find(1));
    auto other = Other();
    ASSERT_EQ(other->Ask("curfind 1"), "ok");
    ASSERT_EQ(other->Ask("curedit"), "0");
    ASSERT_EQ(other->Ask("curname theirs"), "ok");
    ASSERT_EQ(other->Ask("curpost"), "0");
    // The local text is changed before the edit so that the last check can tell whether a refused
    // edit overwrote the buffer.
    c.SetText(kName, "mine");
    c.BeginEdit();
    // Starting an edit gives -4 when the record was changed elsewhere and -6, in the next test,
    // when it was deleted.
    EXPECT_EQ(c->FErrorCode, -4);
    EXPECT_EQ(c.Text(kName), "mine");
}

TEST_F(CursorProcess, AnotherProcessesDeleteMakesEditAndDeleteFail) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(2));
    auto other = Other();
    ASSERT_EQ(other->Ask("curfind 2"), "ok");
    ASSERT_EQ(other->Ask("curdelete"), "0");
    c.BeginEdit();
    EXPECT_EQ(c->FErrorCode, -6);
    // Deleting does not depend on the failed edit: it makes its own check and reports the missing
    // record as -7.
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, -7);
}

TEST_F(CursorProcess, AStaleBufferCannotDeleteAChangedRecord) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    auto other = Other();
    ASSERT_EQ(other->Ask("curfind 1"), "ok");
    ASSERT_EQ(other->Ask("curedit"), "0");
    ASSERT_EQ(other->Ask("curname changed"), "ok");
    ASSERT_EQ(other->Ask("curpost"), "0");
    // No edit comes first, so the delete itself has to notice that the buffer is older than the
    // stored record.
    c->InternalDelete();
    EXPECT_EQ(c->FErrorCode, -5);
}

TEST_F(CursorProcess, ARecordInEditIsLockedForTheOtherProcess) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    c.BeginEdit();
    ASSERT_EQ(c->FErrorCode, 0);
    auto other = Other();
    ASSERT_EQ(other->Ask("curfind 1"), "ok");
    EXPECT_EQ(other->Ask("curlocked"), "1");
    // The worker read the record after the edit began, so its copy is current and the refusal
    // comes from the record lock, not from a change.
    EXPECT_EQ(other->Ask("curedit"), "-12");
    // The refused edit left nothing behind that stops this post.
    c.SetText(kName, "posted");
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, 0);
    EXPECT_EQ(other->Ask("curlocked"), "0");
    // The post changed the record, so the worker reads it again; with its earlier copy the edit
    // would meet a changed record instead of a free one.
    ASSERT_EQ(other->Ask("curfind 1"), "ok");
    EXPECT_EQ(other->Ask("curedit"), "0");
    // Cancelling ends the worker's edit, so the record is not left in edit when the test finishes.
    EXPECT_EQ(other->Ask("curcancel"), "0");
}

TEST_F(CursorProcess, ATableLockOfTheOtherProcessRefusesEditAndPost) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    auto other = Other();
    // Held before the edit begins, this lock stops BeginEdit. The S lock further down is granted
    // while the edit is open and stops the post instead.
    ASSERT_EQ(other->Ask("curlocktable XIRW"), "true");
    c.BeginEdit();
    EXPECT_EQ(c->FErrorCode, -13);
    ASSERT_EQ(other->Ask("curunlocktable XIRW"), "true");
    c.BeginEdit();
    ASSERT_EQ(c->FErrorCode, 0);
    ASSERT_EQ(other->Ask("curlocktable S"), "true");
    c->InternalPost(false);
    // A refused post leaves the edit open, so once the lock is gone the same post succeeds without
    // another BeginEdit.
    EXPECT_EQ(c->FErrorCode, -13);
    ASSERT_EQ(other->Ask("curunlocktable S"), "true");
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, 0);
}

TEST_F(CursorProcess, AfterAFailedCheckThePostKeepsTheRecordLocked) {
    OpenCursor& c = *cursor;
    ASSERT_TRUE(c.Find(1));
    c.BeginEdit();
    // Setting bit 0 makes ID null in the current buffer, which breaks the table's NOT NULL
    // constraint and makes the post fail with -8.
    SetBufferBit(true, 0, c->FCurrentRecordBuffer);
    c->InternalPost(false);
    EXPECT_EQ(c->FErrorCode, -8);
    auto other = Other();
    ASSERT_EQ(other->Ask("curfind 1"), "ok");
    EXPECT_EQ(other->Ask("curlocked"), "1");
    // The failed post did not end the edit, so it takes a cancel to release the record lock.
    c->InternalCancel(false);
    EXPECT_EQ(other->Ask("curlocked"), "0");
}

TEST_F(CursorProcess, ABatchUpdateReachesTheOtherProcessAtItsEnd) {
    OpenCursor& c = *cursor;
    auto other = Other();
    c->BeginBatchUpdate();
    ASSERT_EQ(c.Insert(10), 0);
    // The insert has already succeeded here, yet the other process still reads the old list
    // because the batch is open.
    EXPECT_EQ(other->Ask("curids"), "1 2");
    c->EndBatchUpdate();
    EXPECT_EQ(other->Ask("curids"), "1 2 10");
    c->BeginBatchUpdate();
    ASSERT_EQ(c.Insert(11), 0);
    // Row 11 was inserted without error too, but cancelling discards it, so the other process's
    // list stays at 1, 2 and 10.
    c->CancelBatchUpdate();
    EXPECT_EQ(other->Ask("curids"), "1 2 10");
}

TEST_F(CursorProcess, ProcessesInsertingAutoincRowsAtOnceGetDistinctKeys) {
    CreateTable(*session, "A", [](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs&) {
        AddField(f, "ID", aftAutoInc);
        AddField(f, "NAME", aftString, 20);
        AddIndex(i, "BY_ID", {"ID"}, true);
    });
    const int kWorkers = 3;
    const int kRows = storagetest::SoakRounds(20, 500);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        // Each worker is set up completely, with its waits, session and cursor, before any of them
        // starts inserting.
        workers.push_back(std::make_unique<Worker>());
        // Contention is the point here: the waits are long enough to end it.
        ASSERT_EQ(workers.back()->Ask("curwaits 5000 1"), "ok");
        ASSERT_NE(workers.back()->Ask("curconnect " + path + " 1 W" + std::to_string(i)).rfind("err", 0), 0u);
        ASSERT_EQ(workers.back()->Ask("curopen A"), "ok");
    }
    // Every command is sent before the first reply is awaited, so the workers insert at the same
    // time. Using Ask here would run them one after another.
    for (auto& w : workers) w->Send("curautoinc " + std::to_string(kRows));
    for (auto& w : workers) EXPECT_EQ(w->Receive(), "ok");
    OpenCursor all(*session, "A");
    all->SetIndexName("BY_ID");
    const std::vector<int32_t> ids = all.Ids();
    // The total shows that no insert was lost, and the set that no key was given twice: with 20
    // rows per worker, 3 * 20 = 60 ids must give 60 distinct values.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kWorkers * kRows));
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
