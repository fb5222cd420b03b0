// The disk database object: creating a file, sessions connecting and leaving,
// opening and closing around them, transactions with table locks, and the
// table list seen through it. Another process is a real worker.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"

using storagetest::NativeErrorOf;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// What the session layer gives the database object: a session whose
// rollback goes to the database.
class TTestSession : public TQVNBaseSession {
public:
    // The mode is fixed for the session's life. ConnectSession compares it with the mode of the
    // sessions already connected and refuses a mismatch.
    TTestSession(TQVNDiskDatabaseData& Database, bool MultiUser) : LDatabase(Database) { FMultiUser = MultiUser; }
    // Only the flag is set, no page is touched. A session that leaves with the flag set can be
    // rolled back by DisconnectSession, which the tests below rely on.
    void StartTransaction() override { FInTransaction = true; }
    void Commit(bool DoFlushBuffers) override {
        // The database call comes first, so if it raises, the session still counts as being in its
        // transaction.
        LDatabase.Commit(FSessionID, DoFlushBuffers);
        FInTransaction = false;
    }
    void Rollback() override {
        // Counted before the database is called, so a rollback that raises is counted too.
        ++RollbackCount;
        LDatabase.Rollback(FSessionID);
        FInTransaction = false;
    }
    TQVNDiskDatabaseData& LDatabase;
    int RollbackCount = 0;
};

// Short pauses, enough tries for a worker that holds a lock for a moment.
class QuickWaits {
public:
    // Takes a copy of the settings as they stand, before the body changes them in place through
    // the reference.
    QuickWaits() : saved_(QVNWaitSettings()) {
        TQVNWaitSettings& w = QVNWaitSettings();
        // With pauses of 1 ms, 5000 tries wait some seconds for the header lock, while the 20
        // tries for the tables lock give up after a few dozen milliseconds. A test that expects a
        // refused tables lock therefore ends quickly.
        w.HeaderLockTryCount = 5000;
        w.TablesLockTryCount = 20;
        w.LockReleaseTryCount = 50;
        w.CommitLockTryCount = 20;
        w.HeaderLockDelayMS = w.TablesLockDelayMS = w.LockReleaseDelayMS = w.CommitLockDelayMS = 1;
        w.ObjectIDDelayMS = w.ReopenDelayMS = 1;
    }
    // The settings are shared by the process, so they are put back here for the tests that run
    // later.
    ~QuickWaits() { QVNWaitSettings() = saved_; }

private:
    TQVNWaitSettings saved_;
};

// Members are built in the order waits, folder, path, and destroyed in reverse. The path needs the
// folder, and the short waits hold from before SetUp creates the file until after the folder is
// gone.
class DiskDatabaseTest : public ::testing::Test {
protected:
    // The 500 set here is what the tests later read back as MaxSessionCount, and as the connection
    // count while a single-user session holds the file.
    void SetUp() override { Create(path, 500); }

    // The creating object lives only inside this call, so a test that connects afterwards reads
    // its settings from the file and not from this object.
    static void Create(const std::string& file, int32_t maxSessions) {
        TQVNDiskDatabaseData data;
        data.SetDatabaseName(file);
        data.SetMaxSessionCount(maxSessions);
        data.CreateDatabase();
    }
    // Sets the name and nothing else. The file is opened by the first ConnectSession, so a missing
    // or damaged file shows up there and not here.
    std::unique_ptr<TQVNDiskDatabaseData> NewData(const std::string& file) {
        auto data = std::make_unique<TQVNDiskDatabaseData>();
        data->SetDatabaseName(file);
        return data;
    }
    // A locks file in the open database, for the table locks of a test.
    static std::unique_ptr<TQVNTableLocksFile> NewLocksFile(TQVNDiskDatabaseData& data) {
        // The result works on the database's own page manager, which goes away when the last
        // session leaves. Tests therefore reset it before that last DisconnectSession.
        auto file = std::make_unique<TQVNTableLocksFile>(data.DiskPageManager());
        file->CreateFile(data.MaxSessionCount());
        // Changes to system files wait under session id -2, apart from the work of user sessions.
        // Applying them puts the new file's pages on disk, where a worker can find them by page
        // number.
        data.DiskPageManager()->ApplyChanges(-2);
        return file;
    }
    static bool Pending(TQVNDiskDatabaseData& data, int32_t sessionID) {
        // A session without page info has nothing pending, hence the null check before the two
        // lists, each of which may be null as well.
        const TQVNSessionPageInfo* info = data.DiskPageManager()->FindSession(sessionID);
        return info && ((info->AddedPageNumbers && info->AddedPageNumbers->ItemCount() > 0) ||
                        (info->DirtyPages && info->DirtyPages->Count() > 0));
    }
    // Leaves the pages uncommitted in the given session. Each page is handed back with PutPage at
    // once, so only its number is kept for later checks.
    static std::vector<int32_t> AddPages(TQVNDiskDatabaseData& data, int32_t sessionID, int count) {
        std::vector<int32_t> numbers;
        for (int i = 0; i < count; ++i) {
            TQVNPage* p = data.DiskPageManager()->AddPage(sessionID, ptTableRecord);
            numbers.push_back(p->PageNo());
            data.DiskPageManager()->PutPage(p);
        }
        return numbers;
    }
    // Whether the file's free-space map counts the page used, read by a
    // handle of its own.
    bool PageUsed(int32_t pageNo) {
        // A separate page manager sees what has reached the file, not what the open database still
        // holds in memory. This is how the tests tell committed pages from abandoned ones.
        TQVNDiskPageManager pm;
        // These are variables because OpenDatabase takes them by reference. Multi-user mode lets
        // this handle open the file while a test's multi-user sessions are still connected.
        bool ro = false, repair = false, multi = true;
        pm.OpenDatabase(path, {}, ro, repair, false, multi);
        return pm.FreeSpaceManager()->GetPageUsageFromPFS(pageNo);
    }

    QuickWaits waits;
    TempFolder folder;
    std::string path = folder.File("db.qvn");
};

// ---------------------------------------------------------------------------
// Creating and opening

TEST_F(DiskDatabaseTest, CreateDatabaseLeavesAClosedFileWithItsSystemFiles) {
    auto data = NewData(path);
    // Before the first connection there is no page manager, so whatever is read below comes from
    // the opening that ConnectSession does.
    EXPECT_EQ(data->DiskPageManager(), nullptr);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    ASSERT_NE(data->SystemDir(), nullptr);
    const auto& dir = data->SystemDir()->FileList();
    // A new database lists two system files, the active sessions at page 3 and the tables at page
    // 4, in that order.
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(dir[0].FileID, dbftActiveSessionsList);
    EXPECT_EQ(dir[0].FirstPageNo, 3);
    EXPECT_EQ(dir[1].FileID, dbftTablesList);
    EXPECT_EQ(dir[1].FirstPageNo, 4);
    EXPECT_EQ(data->MaxSessionCount(), 500);
    EXPECT_EQ(data->PageSize(), 4096);
    EXPECT_EQ(data->PageCountInExtent(), 8);
    EXPECT_EQ(data->DiskPageManager(), data->PageManager());
    TQVNStringList names;
    data->GetTablesList(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(data->GetDBFileConnectionsCount(), 1);
    data->DisconnectSession(s);
}

TEST_F(DiskDatabaseTest, SessionCountAndPageSizeComeFromTheFileNotTheSettings) {
    const std::string small = folder.File("small.qvn");
    {
        TQVNDiskDatabaseData data;
        data.SetDatabaseName(small);
        // The three values differ from those of the other databases here (500 sessions, 4096-byte
        // pages, 8 pages in an extent), so a default cannot pass for a value read from the file.
        data.SetMaxSessionCount(3);
        data.SetPageSize(8192);
        data.SetPageCountInExtent(16);
        data.CreateDatabase();
    }
    auto data = NewData(small);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    EXPECT_EQ(data->MaxSessionCount(), 3);
    EXPECT_EQ(data->PageSize(), 8192);
    EXPECT_EQ(data->PageCountInExtent(), 16);
    // The lock manager must be sized from the file as well, since the reading object was never
    // told 3.
    EXPECT_EQ(data->TableLockManager()->MaxSessionCount(), 3);
    data->DisconnectSession(s);
}

TEST_F(DiskDatabaseTest, CreatingOverAnOpenDatabaseIsRefused) {
    auto data = NewData(path);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    // The refusal must come before anything of the open database is touched: the connection is
    // still counted afterwards and can leave normally.
    EXPECT_EQ(NativeErrorOf([&] { data->CreateDatabase(); }), 20092);
    EXPECT_EQ(data->GetDBFileConnectionsCount(), 1);
    data->DisconnectSession(s);
}

// One object and one session go through two failures, first a file that does not exist and then
// one that is no database, before a connection that works. Anything left over from a failed
// opening would spoil the last step.
TEST_F(DiskDatabaseTest, FailedFirstConnectionLeavesTheObjectClosedAndReusable) {
    const std::string later = folder.File("later.qvn");
    auto data = NewData(later);
    TTestSession s(*data, true);
    EXPECT_NE(NativeErrorOf([&] { data->ConnectSession(s); }), 0);
    EXPECT_EQ(data->DiskPageManager(), nullptr);
    EXPECT_EQ(data->PageManager(), nullptr);
    EXPECT_TRUE(data->SessionList().empty());

    // The file now exists but holds 20000 equal bytes, so the opening fails while reading it
    // rather than while finding it.
    storagetest::WriteAll(later, storagetest::Bytes(20000, 0x5A));
    EXPECT_NE(NativeErrorOf([&] { data->ConnectSession(s); }), 0);
    EXPECT_EQ(data->DiskPageManager(), nullptr);

    std::remove(later.c_str());
    Create(later, 10);
    data->ConnectSession(s);
    EXPECT_EQ(s.FSessionID, 0);
    data->DisconnectSession(s);
}

TEST_F(DiskDatabaseTest, DisconnectingTheLastSessionClosesAndConnectingReopens) {
    auto data = NewData(path);
    TTestSession a(*data, true), b(*data, true);
    data->ConnectSession(a);
    data->ConnectSession(b);
    EXPECT_EQ(a.FSessionID, 0);
    EXPECT_EQ(b.FSessionID, 1);
    // The session with id 0 leaves first, which shows that the database stays open for whoever
    // remains and does not depend on its first session.
    data->DisconnectSession(a);
    EXPECT_NE(data->DiskPageManager(), nullptr);
    data->DisconnectSession(b);
    EXPECT_EQ(data->DiskPageManager(), nullptr);
    EXPECT_EQ(data->SystemDir(), nullptr);
    EXPECT_EQ(data->ActiveSessionsFile(), nullptr);
    EXPECT_EQ(data->TableListFile(), nullptr);
    EXPECT_EQ(data->TableLockManager(), nullptr);
    EXPECT_EQ(NativeErrorOf([&] { data->GetDBFileConnectionsCount(); }), 30399);

    data->ConnectSession(b);
    // This session had id 1 before. Ids are slots given out at each connection, and with both
    // slots free it now gets 0.
    EXPECT_EQ(b.FSessionID, 0);
    EXPECT_EQ(data->GetDBFileConnectionsCount(), 1);
    data->DisconnectSession(b);
}

TEST_F(DiskDatabaseTest, FreeIfNoSessionsConnectedFreesOnlyAnEmptyObject) {
    // Held by the base type because FreeIfNoSessionsConnected takes the owning pointer itself and
    // clears it when it frees the object.
    std::unique_ptr<TQVNDatabaseData> owner = NewData(path);
    auto& data = static_cast<TQVNDiskDatabaseData&>(*owner);
    TTestSession s(data, true);
    data.ConnectSession(s);
    EXPECT_FALSE(owner->FreeIfNoSessionsConnected(owner));
    ASSERT_NE(owner, nullptr);
    data.DisconnectSession(s);
    // After this succeeds, both the data reference and the session's LDatabase refer to a
    // destroyed object, so only the owner may be looked at.
    EXPECT_TRUE(owner->FreeIfNoSessionsConnected(owner));
    EXPECT_EQ(owner, nullptr);
}

TEST_F(DiskDatabaseTest, ClosedObjectGivesClearErrors) {
    auto data = NewData(path);
    TQVNCursor cursor;
    cursor.FTableName = "T";
    // OpenTable writes its answers into these variables. Here each call must raise, so their
    // values are not checked.
    int32_t id = 0, a = 0, b = 0, c = 0;
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
    } cases[] = {
        {"AddTable", [&] { data->AddTable(1, "T", 5, 6, 7); }, 20128},
        {"OpenTable", [&] { data->OpenTable("T", id, a, b, c); }, 20129},
        {"RemoveTable", [&] { data->RemoveTable("T"); }, 20130},
        {"RenameTable", [&] { data->RenameTable("T", "U"); }, 20131},
        {"GetNewObjectId", [&] { data->GetNewObjectId(); }, 30399},
        {"LockTables", [&] { data->LockTables(); }, 30399},
        {"UnlockTables", [&] { data->UnlockTables(); }, 30399},
        {"TruncateDatabase", [&] { data->TruncateDatabase(); }, 30399},
        {"CreateTableData", [&] { data->CreateTableData(cursor); }, 30399},
    };
    // The four table list calls each have a code of their own, 20128 to 20131, while the other
    // calls share 30399.
    for (const auto& c : cases) EXPECT_EQ(NativeErrorOf(c.call), c.code) << c.what;
    // Nothing to flush or list while closed.
    data->FlushBuffers();
    TQVNStringList names;
    data->GetTablesList(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(DiskDatabaseTest, SuppressHeaderErrorsReachesEachOpening) {
    auto data = NewData(path);
    // Set while no page manager exists, so the object has to remember the value and hand it on
    // when ConnectSession opens the file. The later change to false must reach the page manager
    // already open.
    data->SetSuppressDBHeaderErrors(true);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    EXPECT_TRUE(data->DiskPageManager()->FreeSpaceManager()->SuppressDBHeaderErrors());
    data->SetSuppressDBHeaderErrors(false);
    EXPECT_FALSE(data->GetSuppressDBHeaderErrors());
    EXPECT_FALSE(data->DiskPageManager()->FreeSpaceManager()->SuppressDBHeaderErrors());
    data->DisconnectSession(s);
}

// ---------------------------------------------------------------------------
// Single-user and multi-user sessions

TEST_F(DiskDatabaseTest, SingleUserSessionsOfOneProcessShareTheConnection) {
    auto data = NewData(path);
    TTestSession a(*data, false), b(*data, false);
    data->ConnectSession(a);
    data->ConnectSession(b);
    // Single-user sessions share id 0, and with it one set of pending pages, unlike multi-user
    // sessions, which get a slot each.
    EXPECT_EQ(a.FSessionID, 0);
    EXPECT_EQ(b.FSessionID, 0);
    EXPECT_TRUE(data->SingleUserConnected());
    EXPECT_FALSE(data->ReadOnly());
    // The holder counts as every session.
    EXPECT_EQ(data->GetDBFileConnectionsCount(), 500);
    EXPECT_TRUE(data->DiskPageManager()->SingleUserWriter());
    // The first of the two leaves, and the hold on the file as well as the writer state must last
    // until the second one goes.
    data->DisconnectSession(a);
    EXPECT_TRUE(data->SingleUserConnected());
    EXPECT_TRUE(data->DiskPageManager()->SingleUserWriter());
    data->DisconnectSession(b);
    EXPECT_FALSE(data->SingleUserConnected());
}

TEST_F(DiskDatabaseTest, ModeMismatchIsRefusedBothWays) {
    for (const bool firstMulti : {true, false}) {
        SCOPED_TRACE(firstMulti ? "multi-user first" : "single-user first");
        auto data = NewData(path);
        TTestSession first(*data, firstMulti), second(*data, !firstMulti);
        data->ConnectSession(first);
        EXPECT_EQ(NativeErrorOf([&] { data->ConnectSession(second); }), 20235);
        EXPECT_EQ(data->SessionList().size(), 1u);
        // The refused session must not change the count: one slot for a multi-user holder, or the
        // full 500 for a single-user holder.
        EXPECT_EQ(data->GetDBFileConnectionsCount(), firstMulti ? 1 : 500);
        // Disconnecting a session that was refused does nothing. Were it treated as connected, the
        // list would shrink or the database would close under the first session.
        data->DisconnectSession(second);
        EXPECT_EQ(data->SessionList().size(), 1u);
        data->DisconnectSession(first);
        EXPECT_EQ(data->DiskPageManager(), nullptr);
    }
}

TEST_F(DiskDatabaseTest, SingleUserHeldElsewhereOpensReadOnlyOnlyWhileItIsHeld) {
    Worker w;
    // The last argument is the mode, 0 for single-user and 1 for multi-user, and the answer is the
    // session id or an error code.
    ASSERT_EQ(w.Ask("connect " + path + " 0"), "0");
    auto data = NewData(path);
    TTestSession s(*data, false);
    data->ConnectSession(s);
    EXPECT_EQ(s.FSessionID, 0);
    EXPECT_TRUE(data->ReadOnly());
    EXPECT_FALSE(data->SingleUserConnected());
    // The other process writes the file: nothing read of it may be kept.
    EXPECT_FALSE(data->DiskPageManager()->SingleUserWriter());
    data->DisconnectSession(s);
    ASSERT_EQ(w.Ask("disconnect"), "ok");

    // Read-only was this opening's state, not the setting.
    data->ConnectSession(s);
    EXPECT_FALSE(data->ReadOnly());
    EXPECT_TRUE(data->SingleUserConnected());
    EXPECT_TRUE(data->DiskPageManager()->SingleUserWriter());
    // The roles are now reversed: this process holds the file, so the worker still connects but
    // finds itself read-only.
    EXPECT_EQ(w.Ask("connect " + path + " 0"), "0");
    EXPECT_EQ(w.Ask("readonly"), "1");
    data->DisconnectSession(s);
}

// ---------------------------------------------------------------------------
// Leaving in a transaction

TEST_F(DiskDatabaseTest, MultiUserSessionLeavingInATransactionTakesItsWorkWithIt) {
    auto data = NewData(path);
    TTestSession stays(*data, true), leaves(*data, true);
    data->ConnectSession(stays);
    data->ConnectSession(leaves);
    ASSERT_EQ(leaves.FSessionID, 1);
    auto locks = NewLocksFile(*data);
    // Kept as a plain number because the worker reaches the same locks file through its start
    // page.
    const int32_t locksPage = locks->StartPageNo();

    leaves.StartTransaction();
    const std::vector<int32_t> abandoned = AddPages(*data, 1, 2);
    ASSERT_TRUE(data->TableLockManager()->LockTable(1, ltXIRW, *locks, 1, 1, false, false));
    // Leaving must do three things here: roll back the added pages, release the table lock, and
    // free slot 1. The checks below take them one by one.
    data->DisconnectSession(leaves);
    EXPECT_EQ(leaves.RollbackCount, 1);
    EXPECT_FALSE(leaves.FInTransaction);
    EXPECT_EQ(data->TableLockManager()->SessionLocks(1).Count(), 0);
    EXPECT_FALSE(Pending(*data, 1));
    for (int32_t p : abandoned) EXPECT_FALSE(PageUsed(p)) << p;

    // Another process may now take what the leaver held.
    Worker w;
    // Getting id 1 proves that the leaver's slot is free in the file. If its lock were still
    // recorded there, the request on the next line would be refused.
    ASSERT_EQ(w.Ask("connect " + path + " 1"), "1");
    EXPECT_EQ(w.Ask("locktable " + std::to_string(locksPage) + " XIRW 1 1"), "true");
    EXPECT_EQ(w.Ask("unlocktable " + std::to_string(locksPage) + " XIRW"), "true");
    // The worker has to give slot 1 back, or the next session here would get id 2 and the test
    // would not cover a reused id.
    ASSERT_EQ(w.Ask("disconnect"), "ok");

    // The next session with the same id commits only its own work.
    TTestSession next(*data, true);
    data->ConnectSession(next);
    ASSERT_EQ(next.FSessionID, 1);
    next.StartTransaction();
    // The new page may reuse the number of an abandoned one, since those are free again. The loop
    // below therefore skips own[0], which is rightly in use.
    const std::vector<int32_t> own = AddPages(*data, 1, 1);
    next.Commit(false);
    EXPECT_TRUE(PageUsed(own[0]));
    for (int32_t p : abandoned)
        if (p != own[0]) { EXPECT_FALSE(PageUsed(p)) << p; }
    locks.reset();
    data->DisconnectSession(next);
    data->DisconnectSession(stays);
}

TEST_F(DiskDatabaseTest, SingleUserWorkStaysUntilTheLastSessionLeaves) {
    auto data = NewData(path);
    TTestSession first(*data, false), second(*data, false);
    data->ConnectSession(first);
    data->ConnectSession(second);
    first.StartTransaction();
    const std::vector<int32_t> pages = AddPages(*data, 0, 2);
    // This session leaves with its transaction flag set, yet nothing is rolled back, because the
    // remaining session still shares the pages of id 0.
    data->DisconnectSession(first);
    // Both sessions are id 0: the pages are the one shared transaction's.
    EXPECT_EQ(first.RollbackCount, 0);
    EXPECT_TRUE(Pending(*data, 0));

    // Sets this session's flag, so that as the last to leave it rolls back the shared work,
    // including the pages added while the first session was connected.
    second.StartTransaction();
    data->DisconnectSession(second);
    EXPECT_EQ(second.RollbackCount, 1);
    EXPECT_EQ(data->DiskPageManager(), nullptr);
    for (int32_t p : pages) EXPECT_FALSE(PageUsed(p)) << p;
}

TEST_F(DiskDatabaseTest, LastSessionLeavingLocksBehindIsReportedAfterTheClose) {
    auto data = NewData(path);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    auto locks = NewLocksFile(*data);
    // The lock is taken without StartTransaction, so it is still held when the session leaves.
    ASSERT_TRUE(data->TableLockManager()->LockTable(0, ltS, *locks, 1, 1, false, false));
    locks.reset();
    // The error reports the leftover lock but does not stop the close. The object is empty
    // afterwards, and the same session can connect again with no locks.
    EXPECT_EQ(NativeErrorOf([&] { data->DisconnectSession(s); }), 20201);
    EXPECT_EQ(data->DiskPageManager(), nullptr);
    EXPECT_TRUE(data->SessionList().empty());
    data->ConnectSession(s);
    EXPECT_EQ(s.FSessionID, 0);
    EXPECT_EQ(data->TableLockManager()->SessionLocks(0).Count(), 0);
    data->DisconnectSession(s);
}

// ---------------------------------------------------------------------------
// A connection that failed

TEST_F(DiskDatabaseTest, DisconnectingAFailedConnectionLeavesOthersConnected) {
    const std::string two = folder.File("two.qvn");
    // Two slots in total: the worker takes 0 and this process takes 1, so a further multi-user
    // session finds none, while a single-user one fails on its mode.
    Create(two, 2);
    struct Case {
        const char* why;
        bool multiUser;
        int32_t code;
    } cases[] = {
        {"no session slot left", true, 20094},
        {"the other mode", false, 20235},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Worker other;
        ASSERT_EQ(other.Ask("connect " + two + " 1"), "0");
        auto data = NewData(two);
        TTestSession connected(*data, true), failed(*data, c.multiUser);
        data->ConnectSession(connected);
        ASSERT_EQ(connected.FSessionID, 1);
        EXPECT_EQ(NativeErrorOf([&] { data->ConnectSession(failed); }), c.code);
        // The failed session holds no slot, so its leaving must release none. Freeing slot 1 by
        // mistake would drop the count to 1 and let the third process in.
        EXPECT_EQ(NativeErrorOf([&] { data->DisconnectSession(failed); }), 0);
        EXPECT_EQ(data->SessionList().size(), 1u);
        EXPECT_EQ(data->GetDBFileConnectionsCount(), 2);
        // Both slots stay taken: a third process finds none.
        Worker third;
        EXPECT_EQ(third.Ask("connect " + two + " 1"), "err 20094");
        data->DisconnectSession(connected);
        EXPECT_EQ(third.Ask("disconnect"), "ok");
        // Only now is slot 1 free, and the third worker gets it while the first still holds 0.
        EXPECT_EQ(third.Ask("connect " + two + " 1"), "1");
    }
}

// ---------------------------------------------------------------------------
// Transactions and the table locks

TEST_F(DiskDatabaseTest, CommitAndRollbackEndTheTransactionLocks) {
    auto data = NewData(path);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    auto locks = NewLocksFile(*data);
    TQVNDatabaseTableLockManager& manager = *data->TableLockManager();
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        s.StartTransaction();
        const std::vector<int32_t> pages = AddPages(*data, s.FSessionID, 1);
        ASSERT_TRUE(manager.LockTable(s.FSessionID, ltXIRW, *locks, 1, 1, false, false));
        if (commit)
            s.Commit(true);
        else
            s.Rollback();
        EXPECT_EQ(manager.SessionLocks(s.FSessionID).Count(), 0);
        EXPECT_FALSE(Pending(*data, s.FSessionID));
        // One check serves both rounds: the added page is in use in the file after the commit and
        // free again after the rollback.
        EXPECT_EQ(PageUsed(pages[0]), commit);
    }
    locks.reset();
    data->DisconnectSession(s);
}

TEST_F(DiskDatabaseTest, ObjectIdsGrowAcrossDatabaseObjects) {
    auto a = NewData(path), b = NewData(path);
    TTestSession sa(*a, true), sb(*b, true);
    a->ConnectSession(sa);
    b->ConnectSession(sb);
    // The two objects have separate page managers on one file, so consecutive ids, first, first +
    // 1 and first + 2, can only come from a counter that both read from the file each time.
    const int32_t first = a->GetNewObjectId();
    EXPECT_EQ(b->GetNewObjectId(), first + 1);
    EXPECT_EQ(a->GetNewObjectId(), first + 2);
    a->DisconnectSession(sa);
    b->DisconnectSession(sb);
}

// ---------------------------------------------------------------------------
// Table list

TEST_F(DiskDatabaseTest, TableListChangesAreSeenByAnotherObjectAtOnce) {
    auto a = NewData(path), b = NewData(path);
    TTestSession sa(*a, true), sb(*b, true);
    a->ConnectSession(sa);
    b->ConnectSession(sb);
    // Table list changes wait under session -2 until applied. When the tables lock is used, this
    // must come before UnlockTables, so that the next holder reads the finished list.
    auto apply = [](TQVNDiskDatabaseData& d) { d.DiskPageManager()->ApplyChanges(-2); };

    a->LockTables();
    a->AddTable(11, "Orders", 5, 6, 7);
    apply(*a);
    a->UnlockTables();
    b->LockTables();
    // b read its list before a added to it.
    EXPECT_EQ(NativeErrorOf([&] { b->AddTable(12, "ORDERS", 8, 9, 10); }), 30395);
    // The refused name must leave nothing behind: the same id 12 is used again here with a free
    // name and is accepted.
    b->AddTable(12, "Lines", 8, 9, 10);
    apply(*b);
    b->UnlockTables();

    int32_t id = 0, metadata = 0, mostUpdated = 0, locksPage = 0;
    // Names are matched without regard to case, as with the refused ORDERS above, and the four
    // numbers given to AddTable come back in the same order.
    b->OpenTable("orders", id, metadata, mostUpdated, locksPage);
    EXPECT_EQ(std::vector<int32_t>({id, metadata, mostUpdated, locksPage}), std::vector<int32_t>({11, 5, 6, 7}));
    a->OpenTable("Lines", id, metadata, mostUpdated, locksPage);
    EXPECT_EQ(id, 12);

    a->RenameTable("Lines", "Items");
    apply(*a);
    EXPECT_EQ(NativeErrorOf([&] { b->OpenTable("Lines", id, metadata, mostUpdated, locksPage); }), 30396);
    b->RemoveTable("Items");
    apply(*b);
    TQVNStringList names;
    a->GetTablesList(names);
    EXPECT_EQ(names, TQVNStringList({"Orders"}));
    // Looking up an unknown name has a code for each operation: 30396 for opening, 30397 for
    // renaming and 30405 for removing.
    EXPECT_EQ(NativeErrorOf([&] { a->RenameTable("Items", "X"); }), 30397);
    EXPECT_EQ(NativeErrorOf([&] { a->RemoveTable("Items"); }), 30405);
    a->DisconnectSession(sa);
    b->DisconnectSession(sb);
}

// A writable single-user connection keeps its table list between opens; a
// list read while system changes wait is not kept, since a failure may still
// cancel them.
TEST_F(DiskDatabaseTest, AListReadBeforeItsChangeIsCancelledIsNotKept) {
    auto data = NewData(path);
    TTestSession s(*data, false);
    data->ConnectSession(s);
    // The list is kept between opens only in this mode, so the checks on TableListCurrent below
    // would mean nothing without it.
    ASSERT_TRUE(data->SingleUserConnected());
    int32_t id = 0, metadata = 0, mostUpdated = 0, locksPage = 0;
    data->AddTable(11, "Kept", 5, 6, 7);
    data->DiskPageManager()->ApplyChanges(-2);
    data->OpenTable("Kept", id, metadata, mostUpdated, locksPage);
    EXPECT_TRUE(data->TableListCurrent());

    data->AddTable(12, "Phantom", 8, 9, 10);
    // The waiting change is visible to its own database, so the table is found although it has not
    // been applied.
    data->OpenTable("Phantom", id, metadata, mostUpdated, locksPage);
    EXPECT_EQ(id, 12);
    EXPECT_FALSE(data->TableListCurrent());
    data->DiskPageManager()->CancelChanges(-2);
    // If the list read above had been kept, the cancelled table would still be found here.
    EXPECT_EQ(NativeErrorOf([&] { data->OpenTable("Phantom", id, metadata, mostUpdated, locksPage); }), 30396);
    data->OpenTable("Kept", id, metadata, mostUpdated, locksPage);
    EXPECT_EQ(id, 11);
    EXPECT_TRUE(data->TableListCurrent());
    data->DisconnectSession(s);
}

TEST_F(DiskDatabaseTest, TablesLockHeldByAnotherProcessGives20210) {
    Worker w;
    ASSERT_EQ(w.Ask("connect " + path + " 1"), "0");
    ASSERT_EQ(w.Ask("locktables"), "ok");
    auto data = NewData(path);
    TTestSession s(*data, true);
    data->ConnectSession(s);
    // The worker keeps the lock throughout, so the tries run out and 20210 is raised. After the
    // worker unlocks, the same call succeeds.
    EXPECT_EQ(NativeErrorOf([&] { data->LockTables(); }), 20210);
    ASSERT_EQ(w.Ask("unlocktables"), "ok");
    data->LockTables();
    // The worker's addtable takes the tables lock itself, so it fails while this object holds it
    // and succeeds once it is released.
    EXPECT_EQ(w.Ask("addtable T"), "err 20210");
    data->UnlockTables();
    EXPECT_EQ(w.Ask("addtable T"), "ok");
    // The lock was already given back above, and unlocking without holding it is an error of its
    // own, 20211.
    EXPECT_EQ(NativeErrorOf([&] { data->UnlockTables(); }), 20211);
    data->DisconnectSession(s);
}

}  // namespace
