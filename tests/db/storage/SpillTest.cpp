// A transaction larger than the page cache: the changed pages past the cache
// wait in a spill file without a name, and the transaction reads them back,
// commits and rolls back whole, stays invisible to other database objects and
// processes until it commits, keeps its pages encrypted in an encrypted file,
// and a process killed in the middle of it leaves nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "DiskTableSupport.h"
#include "helpers/storage_worker/TableCommands.h"
#include "support/FaultFileSystem.h"

using namespace disktabletest;
using storagetest::TempFolder;
using storagetest::Worker;
using testsupport::FaultFileSystem;
using testsupport::FileOp;

namespace {

// Few pages, so that a few hundred rows spill most of them.
constexpr int32_t kCache = 8;

size_t DocSize(int32_t id) { return 100 + static_cast<size_t>(id % 7) * 60; }

class SpillTest : public ::testing::Test {
protected:
    // The spill file is what these tests are about: added pages go there
    // too unless a test asks for their own place.
    SpillTest() { QVNAddedPagesInPlace() = false; }
    ~SpillTest() override { QVNAddedPagesInPlace() = true; }
    void Create(const std::string& password = "") {
        TQVNDiskDatabaseData maker;
        maker.SetDatabaseName(path);
        if (!password.empty()) maker.SetPassword({password});
        maker.CreateDatabase();
        OpenDatabase open(path, true, {}, password);
        CreateTableT(open);
    }
    static void Insert(TableT& t, int32_t from, int32_t count) {
        for (int32_t id = from; id < from + count; ++id)
            ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), Text(id, DocSize(id)))) << id;
    }
    // Rows 1-5 committed, then a transaction of rows 100-399 that spills.
    static void FiveCommittedThenSpilling(OpenDatabase& open, TableT& t) {
        Insert(t, 1, 5);
        open.session.StartTransaction();
        Insert(t, 100, 300);
    }
    static Rows Expected(int32_t from, int32_t count, Rows rows = {}) {
        for (int32_t id = from; id < from + count; ++id)
            rows[id] = Row{"n" + std::to_string(id), Text(id, DocSize(id))};
        return rows;
    }
    // The session's changed pages in memory and past the cache (in its
    // spill file or, added ones, in their own place).
    static std::pair<int32_t, int32_t> Changed(OpenDatabase& open) {
        const TQVNSessionPageInfo* info = open.Pages().FindSession(open.session.FSessionID);
        if (!info) return {0, 0};
        return {info->DirtyPages->Count(), (info->Spilled ? info->Spilled->Count() : 0) +
                                               static_cast<int32_t>(info->WrittenInPlace.size())};
    }
    static int32_t InPlace(OpenDatabase& open) {
        const TQVNSessionPageInfo* info = open.Pages().FindSession(open.session.FSessionID);
        return info ? static_cast<int32_t>(info->WrittenInPlace.size()) : 0;
    }
    Rows Stored(const std::string& password = "") {
        OpenDatabase open(path, true, {}, password);
        EXPECT_FALSE(open.session.FRepairNeeded);
        TableT t(open.Table(), open.Cursor());
        Rows rows = t.All();
        EXPECT_EQ(static_cast<int64_t>(rows.size()), t.table.InternalGetRecordCount(t.cursor));
        EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        return rows;
    }
    // The process's descriptors of files without a name beside the database:
    // the only way to reach a spill file.
    std::vector<std::filesystem::path> SpillDescriptors() const {
        std::vector<std::filesystem::path> found;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (!ec && target.rfind(std::filesystem::path(path).parent_path().string(), 0) == 0 &&
                target.find("(deleted)") != std::string::npos)
                found.push_back(fd.path());
        }
        return found;
    }
    // Files in the folder other than the database and its journal.
    std::vector<std::string> StrayFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name != "spill.qvn" && name != "spill.qvn-journal") names.push_back(name);
        }
        return names;
    }

    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    TempFolder folder;
    std::string path = folder.File("spill.qvn");
};

TEST_F(SpillTest, ALargeTransactionReadsItsSpilledRowsAndCommitsOrRollsBackWhole) {
    const int32_t rows = storagetest::SoakRounds(400, 5000);
    struct Case {
        const char* name;
        std::string password;
        bool commit;
    };
    for (const bool inPlace : {false, true})
    for (const Case& c : {Case{"plain, commit", "", true}, Case{"plain, rollback", "", false},
                          Case{"encrypted, commit", "secret", true}, Case{"encrypted, rollback", "secret", false}}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(inPlace ? "added pages in place" : "added pages spilled");
        QVNAddedPagesInPlace() = inPlace;
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        Create(c.password);
        {
            OpenDatabase open(path, true, {}, c.password);
            open.Pages().SetCacheCapacity(kCache);
            TableT t(open.Table(), open.Cursor());
            Insert(t, 1, 20);
            const auto sizeBefore = std::filesystem::file_size(path);
            open.session.StartTransaction();
            Insert(t, 100, rows);
            const auto [inMemory, spilled] = Changed(open);
            EXPECT_GT(spilled, 4 * kCache);
            if (inPlace) {
                EXPECT_GT(InPlace(open), 2 * kCache);
            }
            // The bound: the cache, the pages a take holds, the one it takes.
            EXPECT_LE(inMemory, kCache + 4);
            EXPECT_TRUE(t.All() == Expected(100, rows, Expected(1, 20)));
            // Changing spilled rows brings their pages back and spills others.
            for (int32_t id = 100; id < 100 + rows; id += 37) ASSERT_TRUE(t.Update(id, "u" + std::to_string(id)));
            if (c.commit) {
                open.session.Commit(true);
            } else {
                open.session.Rollback();
                // The pages written in place went back with their numbers.
                EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
            }
            EXPECT_EQ(Changed(open), std::make_pair(0, 0));
        }
        Rows expected = Expected(1, 20);
        if (c.commit) {
            expected = Expected(100, rows, expected);
            for (int32_t id = 100; id < 100 + rows; id += 37) expected[id].name = "u" + std::to_string(id);
        }
        EXPECT_TRUE(Stored(c.password) == expected);
        EXPECT_TRUE(StrayFiles().empty());
    }
}

TEST_F(SpillTest, SpilledPagesOfAnEncryptedFileNeverReachTheDiskPlain) {
    Create("secret");
    OpenDatabase open(path, true, {}, "secret");
    open.Pages().SetCacheCapacity(kCache);
    TableT t(open.Table(), open.Cursor());
    open.session.StartTransaction();
    // Names and values the spill file would show if it held them plain.
    const std::string marker = "PLAINMARKERPLAINMARKER";
    for (int32_t id = 1; id <= 300; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), marker + marker));
    ASSERT_GT(Changed(open).second, 0);
    // Reading the rows back takes pages from the spill file, which first
    // writes the spilled pages still waiting to go to it in a run.
    ASSERT_EQ(t.All().size(), 300u);
    // The spill file is only reachable through the process's descriptors.
    int found = 0;
    for (const std::filesystem::path& fd : SpillDescriptors()) {
        ++found;
        std::ifstream in(fd, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_GT(bytes.size(), 0u);
        EXPECT_EQ(bytes.find(marker), std::string::npos) << "plain text in the spill file";
    }
    EXPECT_EQ(found, 1) << "one spill file without a name";
    EXPECT_TRUE(StrayFiles().empty());
    open.session.Rollback();
}

// A spill file whose bytes change under the process is refused when a page
// comes back from it: the commit fails with the cause, nothing of the
// transaction reaches the database, and what was committed before stays.
TEST_F(SpillTest, ASpillFileDamagedUnderTheProcessFailsTheCommitAndLosesNothing) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        const std::string password = encrypted ? "secret" : "";
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        Create(password);
        {
            OpenDatabase open(path, true, {}, password);
            open.Pages().SetCacheCapacity(kCache);
            TableT t(open.Table(), open.Cursor());
            FiveCommittedThenSpilling(open, t);
            ASSERT_GT(Changed(open).second, 0);
            // One byte of every stored slot, reached through the process's
            // descriptor of the file without a name.
            const std::streamoff pageSize = open.Pages().PageSize();
            int damaged = 0;
            for (const std::filesystem::path& fd : SpillDescriptors()) {
                std::fstream file(fd, std::ios::binary | std::ios::in | std::ios::out);
                file.seekg(0, std::ios::end);
                const std::streamoff size = file.tellg();
                for (std::streamoff at = 100; at < size; at += pageSize) {
                    char byte = 0;
                    file.seekg(at);
                    file.get(byte);
                    file.seekp(at);
                    file.put(static_cast<char>(byte ^ 0x5A));
                    ++damaged;
                }
            }
            ASSERT_GT(damaged, 0);
            int32_t code = 0;
            try {
                open.session.Commit(true);
            } catch (const EQVNException& e) {
                code = e.NativeError;
            }
            EXPECT_EQ(code, 10487);
            open.session.Rollback();
            EXPECT_TRUE(t.All() == Expected(1, 5));
        }
        EXPECT_TRUE(Stored(password) == Expected(1, 5));
        EXPECT_TRUE(StrayFiles().empty());
    }
}

TEST_F(SpillTest, OtherObjectsAndProcessesSeeTheTransactionOnlyOnceItCommits) {
    for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "added pages in place" : "added pages spilled");
    QVNAddedPagesInPlace() = inPlace;
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    Create();
    Worker w;
    ASSERT_NE(w.Ask("tconnect " + path + " 1").substr(0, 3), "err");
    ASSERT_EQ(w.Ask("topen"), "ok");
    OpenDatabase other(path, true);
    TableT seen(other.Table(), other.Cursor());
    {
        OpenDatabase open(path, true);
        open.Pages().SetCacheCapacity(kCache);
        TableT t(open.Table(), open.Cursor());
        FiveCommittedThenSpilling(open, t);
        ASSERT_GT(Changed(open).second, 0);
        EXPECT_EQ(InPlace(open) > 0, inPlace);
        EXPECT_TRUE(seen.All() == Expected(1, 5));
        const std::string before = w.Ask("tscan");
        EXPECT_EQ(before.rfind("ok ", 0), 0u) << before;
        EXPECT_NE(before.find(" 5:"), std::string::npos) << before;
        EXPECT_EQ(before.find(" 100:"), std::string::npos) << before;
        open.session.Commit(true);
    }
    EXPECT_TRUE(seen.All() == Expected(100, 300, Expected(1, 5)));
    const std::string scan = w.Ask("tscan");
    for (const int32_t id : {1, 100, 250, 399})
        EXPECT_NE(scan.find(" " + std::to_string(id) + ":" + std::to_string(DocSize(id))), std::string::npos) << id;
    }
}

TEST_F(SpillTest, AProcessKilledInTheMiddleOfASpilledTransactionLeavesNothingBehind) {
    Create();
    {
        OpenDatabase open(path, true);
        TableT t(open.Table(), open.Cursor());
        Insert(t, 1, 10);
    }
    Worker w;
    ASSERT_NE(w.Ask("tconnect " + path + " 1").substr(0, 3), "err");
    ASSERT_EQ(w.Ask("topen"), "ok");
    ASSERT_EQ(w.Ask("tcache " + std::to_string(kCache)), "ok");
    const std::string spilled = w.Ask("tspill 100 300 200");
    ASSERT_EQ(spilled.rfind("ok ", 0), 0u) << spilled;
    EXPECT_GT(std::stoi(spilled.substr(3)), 0);
    // The worker's added pages past its cache are already in their places
    // in the database file when it dies.
    EXPECT_GT(std::stoi(spilled.substr(spilled.find(' ', 3))), 0) << spilled;
    EXPECT_TRUE(StrayFiles().empty());
    w.Kill();
    EXPECT_TRUE(StrayFiles().empty());
    EXPECT_TRUE(Stored() == Expected(1, 10));
    // The pages it left are nobody's: a later transaction past the cache
    // commits over and beside them, and the file reads back whole.
    for (const bool inPlace : {true, false}) {
        QVNAddedPagesInPlace() = inPlace;
        const int32_t from = inPlace ? 1000 : 2000;
        {
            OpenDatabase open(path, true);
            open.Pages().SetCacheCapacity(kCache);
            TableT t(open.Table(), open.Cursor());
            open.session.StartTransaction();
            Insert(t, from, 300);
            open.session.Commit(true);
        }
    }
    EXPECT_TRUE(Stored() == Expected(2000, 300, Expected(1000, 300, Expected(1, 10))));
}

// A spill file that cannot be made or written fails the change that needed
// the room, keeps every change made so far, and the transaction still
// commits or rolls back whole once the disk answers again.
TEST_F(SpillTest, AFailedSpillFailsTheChangeAndLosesNothing) {
    struct Case {
        const char* name;
        FileOp op;
        bool commit;
    };
    for (const Case& c : {Case{"create, commit", FileOp::Open, true}, Case{"write, rollback", FileOp::Write, false},
                          Case{"write, commit", FileOp::Write, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        Create();
        FaultFileSystem files;
        {
            OpenDatabase open(path, true);
            open.Pages().SetCacheCapacity(kCache);
            TableT t(open.Table(), open.Cursor());
            Insert(t, 1, 5);
            open.session.StartTransaction();
            files.Fail(c.op, 1, ENOSPC, 0);
            int32_t id = 100;
            int32_t code = 0;
            for (; id < 1000 && code == 0; ++id) {
                try {
                    ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), Text(id, DocSize(id))));
                } catch (const EQVNException& e) {
                    code = e.NativeError;
                }
            }
            // A failing write may meet the database's own growth first (10469).
            if (c.op == FileOp::Open)
                EXPECT_EQ(code, 10486);
            else
                EXPECT_TRUE(code == 10486 || code == 10469) << code;
            files.ClearRules();
            // The failed insert left nothing half made: the ones before it
            // are all there, and the transaction goes on.
            const int32_t last = id - 2;
            EXPECT_TRUE(t.All() == Expected(100, last - 99, Expected(1, 5)));
            if (c.commit)
                open.session.Commit(true);
            else
                open.session.Rollback();
            Rows expected = Expected(1, 5);
            if (c.commit) expected = Expected(100, last - 99, expected);
            EXPECT_TRUE(t.All() == expected);
        }
        EXPECT_TRUE(StrayFiles().empty());
    }
}

// Added pages written to their places in runs: a run write that fails
// (whole or after part of it reached the file) fails the change that needed
// the room, keeps every change made before it in memory or in place, and the
// transaction still commits or rolls back whole.
TEST_F(SpillTest, AFailedInPlaceWriteFailsTheChangeAndLosesNothing) {
    QVNAddedPagesInPlace() = true;
    int64_t pageSize = 0, firstDataPage = 0;
    const auto scenario = [&](FaultFileSystem& files, const std::function<void()>& armed, bool commit,
                              int32_t& firstFailed) {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        Create();
        {
            OpenDatabase open(path, true);
            open.Pages().SetCacheCapacity(kCache);
            pageSize = open.Pages().PageSize();
            // Past the first PFS and EAM pages: before the commit only the
            // pages written in place land there.
            firstDataPage = open.Pages().GetPageOffset(2);
            TableT t(open.Table(), open.Cursor());
            Insert(t, 1, 5);
            open.session.StartTransaction();
            // Pages already in place before the failure.
            int32_t id = 100;
            for (; InPlace(open) == 0; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), Text(id, DocSize(id))));
            files.ClearEvents();
            armed();
            int32_t code = 0;
            for (; id < 700 && code == 0; ++id) {
                try {
                    ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), Text(id, DocSize(id))));
                } catch (const EQVNException& e) {
                    code = e.NativeError;
                }
            }
            files.ClearRules();
            firstFailed = code == 0 ? -1 : id - 1;
            const int32_t last = code == 0 ? id - 1 : id - 2;
            if (code != 0) {
                EXPECT_EQ(code, 10469);
            }
            EXPECT_TRUE(t.All() == Expected(100, last - 99, Expected(1, 5)));
            if (commit)
                open.session.Commit(true);
            else
                open.session.Rollback();
        }
        Rows expected = Expected(1, 5);
        if (commit) expected = Expected(100, (firstFailed == -1 ? 700 : firstFailed) - 100, expected);
        EXPECT_TRUE(Stored() == expected);
        EXPECT_TRUE(StrayFiles().empty());
    };
    // The writes of pages in place, among the first writes.
    std::vector<int64_t> runWrites;
    {
        FaultFileSystem files;
        int32_t failed = 0;
        scenario(files, [] {}, false, failed);
        int64_t nth = 0;
        for (const testsupport::FileEvent& e : files.Events()) {
            if (e.Op != FileOp::Write) continue;
            ++nth;
            if (e.Path == path && e.Count >= pageSize && e.Offset >= firstDataPage && runWrites.size() < 4)
                runWrites.push_back(nth);
        }
    }
    ASSERT_FALSE(runWrites.empty());
    for (const int64_t nth : runWrites)
        for (const bool whole : {true, false})
            for (const bool commit : {true, false}) {
                SCOPED_TRACE("write " + std::to_string(nth) + (whole ? " fails" : " comes short") +
                             (commit ? ", commit" : ", rollback"));
                FaultFileSystem files;
                int32_t failed = 0;
                scenario(
                    files,
                    [&] {
                        // Every write from there on fails: the file's own
                        // second try as well.
                        if (whole) {
                            files.Fail(FileOp::Write, nth, ENOSPC, 0);
                        } else {
                            files.Short(FileOp::Write, nth, pageSize / 2);
                            files.Fail(FileOp::Write, nth + 1, ENOSPC, 0);
                        }
                    },
                    commit, failed);
                EXPECT_NE(failed, -1);
            }
}

// Deletes of a transaction past the cache thin the index and the record
// page index out until their leaves and nodes merge, through pages that wait
// in the spill file. A delete whose spill fails is undone alone and the
// deletes before it stay; the transaction then commits or rolls back whole,
// as the file read again shows, by its records and by its index.
TEST_F(SpillTest, SpilledDeletesThatMergeTheTreesCommitOrRollBackWhole) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        Create();
        Rows expected = Expected(1, 400);
        FaultFileSystem files;
        {
            OpenDatabase open(path, true);
            TableT t(open.Table(), open.Cursor());
            Insert(t, 1, 400);
            open.Pages().SetCacheCapacity(kCache);
            open.session.StartTransaction();
            Rows kept = expected;
            files.Fail(FileOp::Write, 1, ENOSPC, 0);
            int32_t failedAt = 0;
            for (int32_t id = 30; id <= 370 && failedAt == 0; ++id) {
                try {
                    ASSERT_TRUE(t.Delete(id)) << id;
                    kept.erase(id);
                } catch (const EQVNException& e) {
                    EXPECT_TRUE(e.NativeError == 10486 || e.NativeError == 10469) << e.NativeError;
                    failedAt = id;
                }
            }
            ASSERT_GT(failedAt, 30);
            files.ClearRules();
            EXPECT_TRUE(t.All() == kept);
            for (int32_t id = failedAt; id <= 370; ++id) {
                ASSERT_TRUE(t.Delete(id)) << id;
                kept.erase(id);
            }
            EXPECT_GT(Changed(open).second, 0);
            EXPECT_TRUE(t.All() == kept);
            if (commit) {
                open.session.Commit(true);
                expected = kept;
            } else {
                open.session.Rollback();
            }
        }
        EXPECT_TRUE(Stored() == expected);
        OpenDatabase open(path, true);
        TableT t(open.Table(), open.Cursor());
        TQVNBaseIndexManager& indexes = *t.table.IndexManager();
        t.cursor.FIndexID = indexes.IndexDefs().GetIndexDef(0)->ObjectID;
        t.cursor.FirstPosition = true;
        t.cursor.LastPosition = false;
        std::vector<int32_t> byIndex, keys;
        while (t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) byIndex.push_back(t.IdIn(t.cursor.FCurrentRecordBuffer));
        for (const auto& row : expected) keys.push_back(row.first);
        EXPECT_EQ(byIndex, keys);
    }
}

}  // namespace
