// Sessions of several worker processes on one database file: session ids from
// the sessions file, single-user against multi-user, ids freed by a killed
// process, the table list shared between processes, and read-only openers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskDatabase.h"

using storagetest::TempFolder;
using storagetest::Worker;

namespace {

class DiskSessionsProcessTest : public ::testing::Test {
protected:
    void SetUp() override { Create(path, 500); }
    static void Create(const std::string& file, int32_t maxSessions) {
        TQVNDiskDatabaseData data;
        data.SetDatabaseName(file);
        data.SetMaxSessionCount(maxSessions);
        data.CreateDatabase();
    }
    std::string Connect(Worker& w, bool multiUser) { return w.Ask("connect " + path + (multiUser ? " 1" : " 0")); }
    // A locks file made by a worker that leaves again.
    std::string NewLocksFile() {
        Worker w;
        EXPECT_EQ(Connect(w, true), "0");
        const std::string page = w.Ask("locksfile");
        EXPECT_EQ(w.Ask("disconnect"), "ok");
        return page;
    }

    TempFolder folder;
    std::string path = folder.File("shared.qvn");
};

TEST_F(DiskSessionsProcessTest, LowestFreeIdIsHandedOutAndReused) {
    Worker a, b, c;
    EXPECT_EQ(Connect(a, true), "0");
    EXPECT_EQ(Connect(b, true), "1");
    EXPECT_EQ(b.Ask("count"), "2");
    EXPECT_EQ(a.Ask("disconnect"), "ok");
    EXPECT_EQ(b.Ask("count"), "1");
    EXPECT_EQ(Connect(c, true), "0");
    EXPECT_EQ(Connect(a, true), "2");
    EXPECT_EQ(a.Ask("count"), "3");
}

TEST_F(DiskSessionsProcessTest, ConnectionPastTheLastSlotIsRefused) {
    Worker a, b, c;
    // Many sessions of one worker are as many connections.
    for (int i = 0; i < 250; ++i) ASSERT_EQ(Connect(a, true), std::to_string(i));
    for (int i = 250; i < 500; ++i) ASSERT_EQ(Connect(b, true), std::to_string(i));
    EXPECT_EQ(c.Ask("connect " + path + " 1"), "err 20094");
    EXPECT_EQ(c.Ask("disconnect"), "ok");
    EXPECT_EQ(a.Ask("count"), "500");
    ASSERT_EQ(a.Ask("disconnect"), "ok");
    EXPECT_EQ(Connect(c, true), "249");
    EXPECT_EQ(c.Ask("count"), "500");
}

TEST_F(DiskSessionsProcessTest, SingleUserAndMultiUserKeepEachOtherOut) {
    {
        SCOPED_TRACE("single-user first");
        Worker single, multi, second;
        ASSERT_EQ(Connect(single, false), "0");
        EXPECT_EQ(single.Ask("readonly"), "0");
        EXPECT_EQ(single.Ask("count"), "500");
        EXPECT_EQ(Connect(multi, true), "err 20094");
        // A second single-user process reads only.
        EXPECT_EQ(Connect(second, false), "0");
        EXPECT_EQ(second.Ask("readonly"), "1");
        EXPECT_EQ(second.Ask("count"), "500");
    }
    {
        SCOPED_TRACE("multi-user first");
        Worker multi, single;
        ASSERT_EQ(Connect(multi, true), "0");
        EXPECT_EQ(Connect(single, false), "0");
        EXPECT_EQ(single.Ask("readonly"), "1");
        EXPECT_EQ(multi.Ask("count"), "1");
        EXPECT_EQ(single.Ask("disconnect"), "ok");
        EXPECT_EQ(multi.Ask("disconnect"), "ok");
        // Nobody left: single-user may write again.
        EXPECT_EQ(Connect(single, false), "0");
        EXPECT_EQ(single.Ask("readonly"), "0");
    }
}

// A single-user writer's hold on the sessions file, one page or several:
// to another process every session byte tests locked and none can be
// taken; after the writer leaves, every one is free again.
TEST_F(DiskSessionsProcessTest, ASingleUserHoldLocksEverySessionByteForOtherProcessesUntilItLeaves) {
    for (const int32_t sessions : {500, 10000}) {
        SCOPED_TRACE(std::to_string(sessions) + " sessions");
        const std::string file = folder.File("held" + std::to_string(sessions) + ".qvn");
        Create(file, sessions);
        Worker single, other;
        ASSERT_EQ(single.Ask("connect " + file + " 0"), "0");
        ASSERT_EQ(single.Ask("readonly"), "0");
        EXPECT_EQ(other.Ask("connect " + file + " 1"), "err 20094");
        EXPECT_EQ(other.Ask("disconnect"), "ok");
        // Another single-user process reads only, and counts every byte
        // locked, one test a byte.
        ASSERT_EQ(other.Ask("connect " + file + " 0"), "0");
        EXPECT_EQ(other.Ask("readonly"), "1");
        EXPECT_EQ(other.Ask("count"), std::to_string(sessions));
        EXPECT_EQ(single.Ask("disconnect"), "ok");
        EXPECT_EQ(other.Ask("count"), "0");
        EXPECT_EQ(other.Ask("disconnect"), "ok");
        ASSERT_EQ(other.Ask("connect " + file + " 1"), "0");
        EXPECT_EQ(other.Ask("count"), "1");
    }
}

TEST_F(DiskSessionsProcessTest, KilledProcessFreesItsIdAndTableLocks) {
    const std::string page = NewLocksFile();
    Worker a, b, c;
    ASSERT_EQ(Connect(a, true), "0");
    ASSERT_EQ(Connect(b, true), "1");
    ASSERT_EQ(a.Ask("locktable " + page + " X 1 2"), "true");
    EXPECT_EQ(b.Ask("locktable " + page + " IS 1 2"), "false");
    a.Kill();
    EXPECT_EQ(b.Ask("locktable " + page + " X 50 2"), "true");
    EXPECT_EQ(b.Ask("count"), "1");
    EXPECT_EQ(Connect(c, true), "0");
}

TEST_F(DiskSessionsProcessTest, TablesAddedByTwoProcessesAreBothListed) {
    Worker a, b;
    ASSERT_EQ(Connect(a, true), "0");
    ASSERT_EQ(Connect(b, true), "1");
    // Both read the (empty) list when they opened the file.
    EXPECT_EQ(a.Ask("addtable Orders"), "ok");
    EXPECT_EQ(b.Ask("addtable Lines"), "ok");
    EXPECT_EQ(a.Ask("tables"), "Orders Lines");
    EXPECT_EQ(b.Ask("tables"), "Orders Lines");
    EXPECT_EQ(a.Ask("opentable Lines").rfind("ok ", 0), 0u);
    EXPECT_EQ(b.Ask("opentable Orders").rfind("ok ", 0), 0u);
    EXPECT_EQ(b.Ask("addtable ORDERS"), "err 30395");
    EXPECT_EQ(b.Ask("renametable Orders Heads"), "ok");
    EXPECT_EQ(a.Ask("opentable Orders"), "err 30396");
    EXPECT_EQ(a.Ask("removetable Heads"), "ok");
    EXPECT_EQ(b.Ask("tables"), "Lines");
}

TEST_F(DiskSessionsProcessTest, ThreeWorkerScenario) {
    const std::string page = NewLocksFile();
    auto a = std::make_unique<Worker>(), b = std::make_unique<Worker>(), c = std::make_unique<Worker>();
    EXPECT_EQ(Connect(*a, true), "0");
    EXPECT_EQ(Connect(*b, true), "1");
    EXPECT_EQ(Connect(*c, true), "2");
    EXPECT_EQ(c->Ask("count"), "3");

    // A killed worker's id goes back to the pool.
    b->Kill();
    EXPECT_EQ(c->Ask("count"), "2");
    b = std::make_unique<Worker>();
    EXPECT_EQ(Connect(*b, true), "1");

    // An X lock keeps the others out and passes on when its holder dies.
    EXPECT_EQ(a->Ask("locktable " + page + " X 1 2"), "true");
    EXPECT_EQ(b->Ask("locktable " + page + " X 3 2"), "false");
    EXPECT_EQ(c->Ask("locktable " + page + " S 3 2"), "false");
    a->Kill();
    EXPECT_EQ(b->Ask("locktable " + page + " X 50 2"), "true");
    EXPECT_EQ(c->Ask("locktable " + page + " S 3 2"), "false");
    EXPECT_EQ(b->Ask("unlocktable " + page + " X"), "true");
    EXPECT_EQ(c->Ask("locktable " + page + " S 3 2"), "true");
    EXPECT_EQ(c->Ask("unlocktable " + page + " S"), "true");

    // A table one process adds, another opens.
    EXPECT_EQ(c->Ask("addtable Customers"), "ok");
    EXPECT_EQ(b->Ask("opentable Customers").rfind("ok ", 0), 0u);
    EXPECT_EQ(b->Ask("tables"), "Customers");
}

TEST_F(DiskSessionsProcessTest, ReadOnlyOpenersOfAnUnwritableFileStillExcludeEachOther) {
    const std::string page = NewLocksFile();
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::string dir = folder.File("");
    dir.pop_back();
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // Root could write the file anyway: the workers run as nobody then.
    std::vector<std::string> args;
    if (::geteuid() == 0) args.push_back("--as-nobody");
    Worker a(args), b(args);
    EXPECT_EQ(a.Ask("connect " + path + " 1 ro"), "0");
    EXPECT_EQ(b.Ask("connect " + path + " 1 ro"), "1");
    EXPECT_EQ(a.Ask("readonly"), "1");
    EXPECT_EQ(a.Ask("count"), "2");
    EXPECT_EQ(b.Ask("count"), "2");
    EXPECT_EQ(a.Ask("locktable " + page + " X 1 2"), "true");
    EXPECT_EQ(b.Ask("locktable " + page + " X 3 2"), "false");
    EXPECT_EQ(a.Ask("unlocktable " + page + " X"), "true");
    EXPECT_EQ(b.Ask("locktable " + page + " X 3 2"), "true");
    EXPECT_EQ(a.Ask("locktable " + page + " X 3 2"), "false");
    EXPECT_EQ(a.Ask("disconnect"), "ok");
    EXPECT_EQ(b.Ask("count"), "1");
}

}  // namespace
