// Database files shared with a worker process: the header lock, share modes,
// concurrent page allocation and commits cut short by a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <fstream>
#include <sstream>

#include "db/storage/CommitCrashSupport.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"

using storagetest::Bytes;
using storagetest::NativeErrorOf;
using storagetest::ReadAll;
using storagetest::WriteAll;
using storagetest::ShortWaits;
using storagetest::SleepRecorder;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// Checks how a database file behaves when this process and a worker process use it together. Each
// test starts from a fresh, unencrypted file and opens it here through Open, while the worker is
// told by text commands to lock bytes, open the database, allocate or commit. Some tests kill the
// worker at a chosen moment and then open the file to see what is left of its work. New pages are
// numbered from 2 in such a file, which is where the page numbers expected below come from.
class DiskMultiUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, 4096, 8);
    }
    // Returns 0 or the native error code. OpenDatabase changes its flag arguments, so it gets
    // local copies; the repair and read-only results are passed on where the caller gave a
    // pointer, after a failed open too.
    int32_t Open(TQVNDiskPageManager& pm, bool multiUser, bool exclusive = false, bool* repair = nullptr,
                 bool* readOnly = nullptr) {
        bool ro = false, repairNeeded = false, multi = multiUser;
        const int32_t code = NativeErrorOf([&] { pm.OpenDatabase(path, {}, ro, repairNeeded, exclusive, multi); });
        if (repair) *repair = repairNeeded;
        if (readOnly) *readOnly = ro;
        return code;
    }
    // Reading stops at the first thing that is not a number; an empty line gives an empty vector.
    static std::vector<int32_t> Numbers(const std::string& line) {
        std::istringstream in(line);
        std::vector<int32_t> v;
        for (int32_t n; in >> n;) v.push_back(n);
        return v;
    }

    TempFolder folder;
    // Has to stay below folder, whose File call initialises it.
    std::string path = folder.File("shared.db");
};

TEST_F(DiskMultiUserTest, HeaderLockHeldByAnotherProcessDelaysTheOpen) {
    ShortWaits waits(5, 1);
    SleepRecorder sleeps;
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    ASSERT_EQ(w.Ask("lock 360 1"), "done");
    TQVNDiskPageManager pm;
    EXPECT_EQ(Open(pm, true), 20230);
    // ShortWaits(5, 1) allows five pauses of 1, and the open uses them all before it gives up with
    // 20230.
    EXPECT_EQ(sleeps.pauses, (std::vector<int>{1, 1, 1, 1, 1}));
    // Closes what the failed open left, so that the same manager can open again once the byte is
    // free.
    pm.CloseDatabase();
    ASSERT_EQ(w.Ask("unlock 360 1"), "done");
    EXPECT_EQ(Open(pm, true), 0);
}

TEST_F(DiskMultiUserTest, AppendedDatabaseIsReadUnderTheLockCommitsTake) {
    const std::string db = path;
    // Open works on path, so from here on it means the copy with 5000 bytes in front.
    path = folder.File("appended.exe");
    {
        std::ifstream in(db, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << std::string(5000, 'M') << in.rdbuf();
    }
    ShortWaits waits(3, 1);
    SleepRecorder sleeps;
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    // The lock byte moves with the header: 5000 + 360 = 5360.
    ASSERT_EQ(w.Ask("lock 5360 1"), "done");
    TQVNDiskPageManager pm;
    EXPECT_EQ(Open(pm, true), 20230);
    pm.CloseDatabase();
    ASSERT_EQ(w.Ask("unlock 5360 1"), "done");
    ASSERT_EQ(Open(pm, true), 0);
    EXPECT_EQ(pm.OffsetToDBHeader(), 5000);
    EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(360));
    EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(5360));
}

TEST_F(DiskMultiUserTest, ShareModesOfTheDatabaseOpens) {
    Worker w;
    ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
    {
        TQVNDiskPageManager pm;
        EXPECT_EQ(Open(pm, true, true), 30364);  // exclusive while another process uses it
    }
    // With the worker still connected, a single-user open succeeds but comes back read-only,
    // whether or not it asks to be exclusive.
    for (bool exclusive : {false, true}) {
        // The single-user probe denies readers, so another user makes the file read-only.
        TQVNDiskPageManager pm;
        bool readOnly = false;
        EXPECT_EQ(Open(pm, false, exclusive, nullptr, &readOnly), 0);
        EXPECT_TRUE(readOnly);
    }
    {
        TQVNDiskPageManager pm;
        bool readOnly = true;
        EXPECT_EQ(Open(pm, true, false, nullptr, &readOnly), 0);
        EXPECT_FALSE(readOnly);
    }
    // The worker has to leave first, or the single-user open below would end up read-only as in
    // the loop above.
    ASSERT_EQ(w.Ask("dbclose"), "ok");
    TQVNDiskPageManager exclusive;
    ASSERT_EQ(Open(exclusive, false, true), 0);
    EXPECT_EQ(w.Ask("dbopen " + path + " 1"), "err 30364");
}

TEST_F(DiskMultiUserTest, ConcurrentAllocationsNeverShareAPage) {
    // Both processes compete for the header lock here, so the wait limit is set high enough that
    // contention does not end in an error.
    ShortWaits waits(100000, 1);
    Worker w;
    ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm, true), 0);
    // Send does not wait for the answer, so the worker allocates while the loop below does the
    // same; Receive collects its page numbers afterwards.
    w.Send("alloc 150");
    std::vector<int32_t> mine;
    for (int i = 0; i < 150; ++i) {
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        mine.push_back(p->PageNo());
        pm.PutPage(p);
    }
    pm.ApplyChanges(0);
    const std::vector<int32_t> theirs = Numbers(w.Receive());
    ASSERT_EQ(theirs.size(), 150u);
    std::set<int32_t> all(mine.begin(), mine.end());
    all.insert(theirs.begin(), theirs.end());
    // 150 + 150 numbers make 300 in a set only if no page was given out twice.
    EXPECT_EQ(all.size(), 300u);
    const int32_t pageCount = pm.GetPageCount();
    TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    // The worker may have raised LastUsedPageNo since this manager last read the header, so it is
    // read again before the comparison.
    pm.ReadDBHeader();
    for (int32_t n = 0; n < pageCount; ++n)
        EXPECT_EQ(fsm.GetPageUsageFromPFS(n), all.count(n) > 0 || fsm.IsSystemPage(n)) << n;
    EXPECT_EQ(*all.rbegin(), pm.DBHeader()->LastUsedPageNo);
}

TEST_F(DiskMultiUserTest, KillDuringTheCommitsPageWritesIsTakenBackAtTheNextOpen) {
    {
        Worker w;
        ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
        // The worker answers in the middle of its commit and goes on only when told "go", so the
        // kill lands before the commit is complete.
        ASSERT_EQ(w.Ask("commit 300"), "writing");
        w.Kill();
    }
    TQVNDiskPageManager pm;
    bool repair = true;
    ASSERT_EQ(Open(pm, true, false, &repair), 0);
    EXPECT_FALSE(repair);
    EXPECT_EQ(pm.DBHeader()->WriteChangesState, kDBChangesWritten);
}

// The worker dies right after the k-th write of its commit (after the last
// one: before the final flush), for every k: the next open takes back what
// the journal holds and asks for no repair; the commit is there only when
// its final header reached the file.
TEST_F(DiskMultiUserTest, AWorkerKilledAfterAnyWriteOfItsCommitLeavesNoHalfCommitThatOpensClean) {
    const Bytes base = ReadAll(path);
    const int64_t writes = storagetest::CommitWrites(path, true);
    ASSERT_GE(writes, 5);  // mark, three pages, final header
    // The last write, the journal's blank, is followed by no other change:
    // a worker cut there lives.
    for (int64_t k = 0; k < writes; ++k) {
        SCOPED_TRACE("killed after " + std::to_string(k) + " writes");
        // Puts the original bytes back, so that what one cut left behind cannot affect the next.
        WriteAll(path, base);
        {
            Worker w;
            ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
            // The end of the worker's output in place of an answer shows that it died inside the
            // commit.
            EXPECT_EQ(w.Ask("crashcommit 3 " + std::to_string(k)), "<eof>");
        }
        TQVNDiskPageManager pm;
        bool repair = true;
        ASSERT_EQ(Open(pm, true, false, &repair), 0);
        EXPECT_FALSE(repair);
        // Here only the journal's blank is still to come, so the final header is in the file and
        // the commit counts. Its three pages are 2, 3 and 4; byte 100 of page 4 holds 0x40 + 4 =
        // 0x44.
        if (k == writes - 1) {
            TQVNPage* p = pm.GetPage(0, 4, ptTableRecord, false);
            EXPECT_EQ(p->PageData()[100], 0x40 + 4 % 26);
            pm.PutPage(p);
        }
    }
}

TEST_F(DiskMultiUserTest, CompletedCommitOpensCleanWithItsData) {
    Worker w;
    ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
    ASSERT_EQ(w.Ask("commit 20"), "writing");
    w.Send("go");
    ASSERT_EQ(w.Receive(), "ok");
    TQVNDiskPageManager pm;
    bool repair = true;
    ASSERT_EQ(Open(pm, true, false, &repair), 0);
    EXPECT_FALSE(repair);
    // Twenty pages from 2 on end at 21, so this is the last one of the commit.
    TQVNPage* p = pm.GetPage(0, 21, ptTableRecord, false);
    EXPECT_EQ(p->PageData()[100], 0x40 + 21 % 26);
    pm.PutPage(p);
}

TEST_F(DiskMultiUserTest, KillAfterAllocationWithoutCommitOpensClean) {
    {
        Worker w;
        ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
        ASSERT_EQ(w.Ask("add 30"), "ok");
        w.Kill();
    }
    TQVNDiskPageManager pm;
    bool repair = true;
    ASSERT_EQ(Open(pm, true, false, &repair), 0);
    EXPECT_FALSE(repair);
    // The pages stay marked used: leaked, not corrupted.
    EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(31));
    TQVNPage* p = pm.AddPage(0, ptTableRecord);
    // The thirty leaked pages are 2 to 31, so allocation goes on at 32 and does not hand them out
    // again.
    EXPECT_EQ(p->PageNo(), 32);
    pm.PutPage(p);
    pm.CancelChanges(0);
}

}  // namespace
