// Byte-range locks and share modes of platform::OsFile, within one process
// and against a worker process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "StorageTestUtil.h"
#include "platform/os/File.h"

using platform::LockAnswer;
using platform::OsFile;
using platform::ShareMode;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

class OsLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.File("data.bin");
        std::ofstream(path) << "0123456789";
    }
    static ShareMode ReadWrite() { return ShareMode{true, true, false, false}; }
    bool Locked(OsFile& f, int64_t offset, int64_t count = 1) {
        bool locked = false;
        EXPECT_TRUE(f.QueryRange(offset, count, locked));
        return locked;
    }

    TempFolder folder;
    std::string path;
};

TEST_F(OsLocksTest, SameHandleRefusesOverlapAndUnlocksOnlyWhatItHolds) {
    OsFile f;
    ASSERT_TRUE(f.OpenShared(path, ReadWrite()));
    EXPECT_EQ(f.LockRange(100, 10), LockAnswer::Done);
    EXPECT_EQ(f.LockRange(100, 10), LockAnswer::Refused);
    EXPECT_EQ(f.LockRange(109, 5), LockAnswer::Refused);
    EXPECT_EQ(f.LockRange(110, 5), LockAnswer::Done);
    EXPECT_EQ(f.UnlockRange(100, 5), LockAnswer::Refused);
    EXPECT_EQ(f.UnlockRange(200, 1), LockAnswer::Refused);
    EXPECT_TRUE(Locked(f, 105));
    EXPECT_EQ(f.UnlockRange(100, 10), LockAnswer::Done);
    EXPECT_EQ(f.UnlockRange(100, 10), LockAnswer::Refused);
    EXPECT_FALSE(Locked(f, 105));
    EXPECT_TRUE(Locked(f, 112));
    EXPECT_TRUE(f.HoldsRangeLocks());
    EXPECT_EQ(f.UnlockRange(110, 5), LockAnswer::Done);
    EXPECT_FALSE(f.HoldsRangeLocks());
}

TEST_F(OsLocksTest, SecondHandleOfTheProcessIsRefusedLikeAnotherProcess) {
    OsFile a, b;
    ASSERT_TRUE(a.OpenShared(path, ReadWrite()));
    ASSERT_TRUE(b.OpenShared(path, ShareMode{}));  // read-only: locks through a second descriptor
    EXPECT_EQ(a.LockRange(1000000, 1), LockAnswer::Done);
    EXPECT_EQ(b.LockRange(1000000, 1), LockAnswer::Refused);
    EXPECT_TRUE(Locked(b, 1000000));
    EXPECT_EQ(b.UnlockRange(1000000, 1), LockAnswer::Refused);
    EXPECT_EQ(a.UnlockRange(1000000, 1), LockAnswer::Done);
    EXPECT_EQ(b.LockRange(1000000, 1), LockAnswer::Done);
    EXPECT_EQ(a.LockRange(1000000, 1), LockAnswer::Refused);
}

TEST_F(OsLocksTest, InvalidRangesFailWithoutLocking) {
    OsFile f;
    EXPECT_EQ(f.LockRange(0, 1), LockAnswer::Failed);  // closed
    ASSERT_TRUE(f.OpenShared(path, ReadWrite()));
    for (auto [offset, count] : {std::pair<int64_t, int64_t>{-1, 1}, {0, 0}, {5, -3}, {INT64_MAX, 2}}) {
        EXPECT_EQ(f.LockRange(offset, count), LockAnswer::Failed) << offset << " " << count;
        EXPECT_EQ(f.LastError(), EINVAL);
    }
    EXPECT_FALSE(f.HoldsRangeLocks());
}

TEST_F(OsLocksTest, ByteHeldByWorkerIsRefusedAndProbingLeavesNothingBehind) {
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    ASSERT_EQ(w.Ask("lock 360 1"), "done");
    OsFile f;
    ASSERT_TRUE(f.OpenShared(path, ReadWrite()));
    EXPECT_EQ(f.LockRange(360, 1), LockAnswer::Refused);
    EXPECT_EQ(f.LockRange(350, 20), LockAnswer::Refused);
    EXPECT_TRUE(Locked(f, 360));
    EXPECT_TRUE(Locked(f, 355, 10));
    EXPECT_FALSE(Locked(f, 361));
    // The probe took nothing: the worker can still lock the probed byte and
    // release and retake its own.
    EXPECT_EQ(w.Ask("lock 361 1"), "done");
    EXPECT_EQ(w.Ask("unlock 360 1"), "done");
    EXPECT_EQ(w.Ask("lock 360 1"), "done");
    EXPECT_EQ(w.Ask("query 360 1"), "locked");  // its own lock
    EXPECT_EQ(f.LockRange(361, 1), LockAnswer::Refused);
    EXPECT_FALSE(f.HoldsRangeLocks());
}

TEST_F(OsLocksTest, LocksVanishWhenTheWorkerDies) {
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    ASSERT_EQ(w.Ask("lock 358 3"), "done");
    OsFile f;
    ASSERT_TRUE(f.OpenShared(path, ReadWrite()));
    EXPECT_EQ(f.LockRange(359, 1), LockAnswer::Refused);
    w.Kill();
    EXPECT_FALSE(Locked(f, 358, 3));
    EXPECT_EQ(f.LockRange(359, 1), LockAnswer::Done);
}

TEST_F(OsLocksTest, WorkerSeesLocksOfThisProcess) {
    OsFile f;
    ASSERT_TRUE(f.OpenShared(path, ReadWrite()));
    ASSERT_EQ(f.LockRange(376, 1), LockAnswer::Done);
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    EXPECT_EQ(w.Ask("lock 376 1"), "refused");
    EXPECT_EQ(w.Ask("query 376 1"), "locked");
    f.Close();
    EXPECT_EQ(w.Ask("lock 376 1"), "done");
}

// An open as the worker's command states it.
struct OpenRequest {
    const char* access;
    const char* deny;
    ShareMode Mode() const {
        const std::string a(access), d(deny);
        return ShareMode{a.find('r') != std::string::npos, a.find('w') != std::string::npos,
                         d.find('r') != std::string::npos, d.find('w') != std::string::npos};
    }
};

struct ShareCase {
    const char* name;
    OpenRequest first, second;
    bool bothOpen;
};

const ShareCase kShareCases[] = {
    {"exclusive vs reader", {"rw", "rw"}, {"r", "-"}, false},
    {"exclusive vs writer", {"rw", "rw"}, {"rw", "-"}, false},
    {"exclusive vs exclusive", {"rw", "rw"}, {"rw", "rw"}, false},
    {"deny none vs deny none", {"rw", "-"}, {"rw", "-"}, true},
    {"deny none vs reader", {"rw", "-"}, {"r", "-"}, true},
    {"deny write vs writer", {"r", "w"}, {"rw", "-"}, false},
    {"deny write vs reader", {"r", "w"}, {"r", "-"}, true},
    {"deny write vs deny write", {"r", "w"}, {"r", "w"}, true},
    {"writer denying write vs deny write", {"rw", "w"}, {"r", "w"}, false},
    {"write-only share probe vs user", {"rw", "r"}, {"rw", "-"}, false},
    {"write-only share probe vs write-only open", {"rw", "r"}, {"w", "-"}, true},
};

TEST_F(OsLocksTest, ShareModesBetweenProcessesInBothOrders) {
    for (const ShareCase& c : kShareCases) {
        for (bool workerFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (workerFirst ? " (worker first)" : " (worker second)"));
            Worker w;
            OsFile f;
            const OpenRequest& mine = workerFirst ? c.second : c.first;
            const OpenRequest& theirs = workerFirst ? c.first : c.second;
            const std::string workerOpen = std::string("open ") + path + " " + theirs.access + " " + theirs.deny;
            if (workerFirst) {
                ASSERT_EQ(w.Ask(workerOpen), "ok");
                EXPECT_EQ(f.OpenShared(path, mine.Mode()), c.bothOpen);
                if (!c.bothOpen) {
                    EXPECT_EQ(f.LastError(), EACCES);
                }
            } else {
                ASSERT_TRUE(f.OpenShared(path, mine.Mode()));
                EXPECT_EQ(w.Ask(workerOpen), c.bothOpen ? "ok" : "err " + std::to_string(EACCES));
            }
        }
    }
}

TEST_F(OsLocksTest, ShareModesBetweenHandlesOfOneProcess) {
    for (const ShareCase& c : kShareCases) {
        SCOPED_TRACE(c.name);
        OsFile a, b;
        ASSERT_TRUE(a.OpenShared(path, c.first.Mode()));
        EXPECT_EQ(b.OpenShared(path, c.second.Mode()), c.bothOpen);
        a.Close();
        EXPECT_TRUE(b.OpenShared(path, c.second.Mode()));
    }
}

TEST_F(OsLocksTest, TwoRacingExclusiveOpenersNeverBothSucceed) {
    Worker a, b;
    const std::string open = "open " + path + " rw rw";
    for (int round = 0; round < 40; ++round) {
        a.Send(open);
        b.Send(open);
        const bool aOk = a.Receive() == "ok";
        const bool bOk = b.Receive() == "ok";
        ASSERT_FALSE(aOk && bOk) << "round " << round;
        ASSERT_EQ(a.Ask("close"), "ok");
        ASSERT_EQ(b.Ask("close"), "ok");
    }
    // Both may fail while racing; a lone opener gets in.
    EXPECT_EQ(a.Ask(open), "ok");
}

TEST_F(OsLocksTest, CreateOverAFileInUseFailsAndKeepsItsBytes) {
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " r -"), "ok");
    OsFile f;
    EXPECT_FALSE(f.Create(path));
    EXPECT_EQ(f.LastError(), EACCES);
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "0123456789");
}

// Workers that cannot write the file: as root every file is writable, so
// they run as an unprivileged user, and the file and its folder are made
// readable to it.
class ReadOnlyLocksTest : public OsLocksTest {
protected:
    void SetUp() override {
        OsLocksTest::SetUp();
        namespace fs = std::filesystem;
        fs::permissions(fs::path(path).parent_path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    static std::vector<std::string> WorkerArgs() {
        return ::geteuid() == 0 ? std::vector<std::string>{"--as-nobody"} : std::vector<std::string>{};
    }
    static std::vector<std::string> WriterArgs() { return {}; }
};

TEST_F(ReadOnlyLocksTest, TwoReadOnlyHandlesNeverHoldOneByteTogether) {
    Worker a(WorkerArgs()), b(WorkerArgs());
    ASSERT_EQ(a.Ask("open " + path + " r -"), "ok");
    ASSERT_EQ(b.Ask("open " + path + " r -"), "ok");
    // A writer could not have opened it: the gap is real for these workers.
    ASSERT_EQ(a.Ask("open " + path + " rw -"), "err " + std::to_string(EACCES));
    ASSERT_EQ(a.Ask("open " + path + " r -"), "ok");
    ASSERT_EQ(a.Ask("lock 500 1"), "done");
    EXPECT_EQ(b.Ask("lock 500 1"), "refused");
    EXPECT_EQ(b.Ask("lock 495 10"), "refused");  // overlapping
    EXPECT_EQ(b.Ask("lock 501 1"), "done");      // the neighbour is free
    EXPECT_EQ(b.Ask("query 500 1"), "locked");
    // The refused tries left nothing behind: the holder releases and retakes.
    EXPECT_EQ(a.Ask("unlock 500 1"), "done");
    EXPECT_EQ(a.Ask("lock 500 1"), "done");
    EXPECT_EQ(a.Ask("unlock 500 1"), "done");
    EXPECT_EQ(b.Ask("lock 500 1"), "done");
    EXPECT_EQ(a.Ask("lock 500 1"), "refused");
}

TEST_F(ReadOnlyLocksTest, RacingReadOnlyLockersNeverBothWin) {
    Worker a(WorkerArgs()), b(WorkerArgs());
    ASSERT_EQ(a.Ask("open " + path + " r -"), "ok");
    ASSERT_EQ(b.Ask("open " + path + " r -"), "ok");
    const int rounds = storagetest::SoakRounds(40, 2000);
    int won = 0;
    for (int round = 0; round < rounds; ++round) {
        a.Send("lock 700 1");
        b.Send("lock 700 1");
        const std::string ra = a.Receive(), rb = b.Receive();
        ASSERT_TRUE(ra == "done" || ra == "refused") << ra;
        ASSERT_TRUE(rb == "done" || rb == "refused") << rb;
        ASSERT_FALSE(ra == "done" && rb == "done") << "round " << round;
        if (ra == "done") {
            ASSERT_EQ(a.Ask("unlock 700 1"), "done");
        }
        if (rb == "done") {
            ASSERT_EQ(b.Ask("unlock 700 1"), "done");
        }
        won += ra == "done" || rb == "done";
    }
    // Both may lose a race; a lone locker always wins.
    EXPECT_EQ(a.Ask("lock 700 1"), "done");
    EXPECT_EQ(b.Ask("lock 700 1"), "refused");
    EXPECT_GT(won, 0);
}

TEST_F(ReadOnlyLocksTest, WritersAndReadOnlyHoldersKeepEachOtherOut) {
    Worker reader(WorkerArgs()), writer(WriterArgs());
    ASSERT_EQ(reader.Ask("open " + path + " r -"), "ok");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(writer.Ask("open " + path + " rw -"), "ok");
    ASSERT_EQ(reader.Ask("lock 800 1"), "done");
    EXPECT_EQ(writer.Ask("lock 800 1"), "refused");
    EXPECT_EQ(writer.Ask("query 800 1"), "locked");
    ASSERT_EQ(writer.Ask("lock 900 1"), "done");
    EXPECT_EQ(reader.Ask("lock 900 1"), "refused");
    EXPECT_EQ(reader.Ask("query 900 1"), "locked");
    ASSERT_EQ(reader.Ask("unlock 800 1"), "done");
    EXPECT_EQ(writer.Ask("lock 800 1"), "done");
}

}  // namespace
