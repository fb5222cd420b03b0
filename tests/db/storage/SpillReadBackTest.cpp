// The commit's read-back of spilled pages: pages of consecutive slots come
// back in one read, and a commit whose read of the spill file comes back
// short at any point either writes the very file a commit kept in memory
// writes, or is refused with the file as it was before it; plain and
// encrypted files alike. The spill file's writes: pages spilled into
// consecutive slots reach the file in runs, a take of a spilled page writes
// the run first, and a run whose write fails (refused or cut short) is never
// lost: the change that met the failure fails alone and, made again, the
// transaction commits the file a memory commit writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/Random.h"
#include "support/FaultFileSystem.h"

using storagetest::Bytes;
using storagetest::ReadAll;
using storagetest::TempFolder;
using testsupport::FaultFileSystem;
using testsupport::FileEvent;
using testsupport::FileOp;

namespace {

constexpr int kPageSize = 4096;
// More than one run of the commit's held writes, so runs end at the writers'
// limit as well as at the last spilled page.
constexpr int kPages = 80;

struct ReadBackCase {
    const char* name;
    bool encrypted;
};

const ReadBackCase kCases[] = {{"plain", false}, {"encrypted", true}};

bool IsSpillWrite(const FileEvent& e) {
    return e.Op == FileOp::Write && e.Path.size() >= 11 && e.Path.compare(e.Path.size() - 11, 11, "(temporary)") == 0;
}

class SpillReadBackTest : public ::testing::TestWithParam<ReadBackCase> {
protected:
    // Added pages reach the spill file here as every other changed page.
    SpillReadBackTest() { QVNAddedPagesInPlace() = false; }
    ~SpillReadBackTest() override { QVNAddedPagesInPlace() = true; }
    TQVNPassword Password() const {
        return GetParam().encrypted ? TQVNPassword{"read back", craRijndael_128} : TQVNPassword{};
    }
    // A change that fails for the spill file fails with 10486 and changes
    // nothing: with the fault gone it is made again.
    void Retried(const std::function<void()>& change) {
        try {
            change();
            return;
        } catch (const EQVNException& e) {
            EXPECT_EQ(10486, e.NativeError);
            ++failedChanges;
        }
        if (files) files->ClearRules();
        change();
    }

    // One committed page, then a transaction of kPages pages (page k's data
    // all bytes k * 7 + 1) with a cache of Cache pages. Before holds the file
    // after the first commit; the second commit runs with the rule Arm sets.
    // With Takes, every tenth page from the 35th on also takes back the page
    // added 25 before and changes its first byte, and Arm's rule is set as
    // the transaction starts. Answers the error code of the second commit, 0
    // when it went through.
    int32_t Commit(const std::string& path, int32_t cache, const std::function<void()>& arm = {},
                   bool takes = false) {
        // The pages' stamps are random: one seed, one file.
        platform::SeedRandom(2718);
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, Password(), kPageSize, 8);
        pm.SetCacheCapacity(cache);
        TQVNPage* first = pm.AddPage(0, ptTableRecord);
        std::memset(first->PageData(), 0xEE, size_t(first->PageDataSize()));
        pm.PutPage(first);
        pm.ApplyChanges(0);
        before = ReadAll(path);
        if (takes && files) files->ClearEvents();
        if (takes && arm) arm();
        std::vector<int32_t> added;
        takenFromSpill = 0;
        for (int k = 0; k < kPages; ++k) {
            Retried([&] {
                TQVNPage* p = pm.AddPage(0, ptTableRecord);
                std::memset(p->PageData(), k * 7 + 1, size_t(p->PageDataSize()));
                added.push_back(p->PageNo());
                pm.PutPage(p);
            });
            if (!takes || k % 10 != 4 || k < 25) continue;
            const int32_t no = added[size_t(k - 25)];
            const TQVNSessionPageInfo* session = pm.FindSession(0);
            if (session && session->Spilled && session->Spilled->Contains(no)) ++takenFromSpill;
            Retried([&] {
                TQVNPage* p = pm.GetPage(0, no, ptTableRecord, false);
                p->PageData()[0] = static_cast<uint8_t>(0xA0 + k);
                pm.PutPage(p);
            });
        }
        const TQVNSessionPageInfo* session = pm.FindSession(0);
        spilled = session && session->Spilled ? session->Spilled->Count() : 0;
        const int64_t readsBefore = files ? files->Calls(FileOp::Read) : 0;
        if (!takes && arm) arm();
        int32_t code = 0;
        try {
            pm.ApplyChanges(0);
        } catch (const EQVNException& e) {
            code = e.NativeError;
            pm.CancelChanges(0);
        }
        commitReads = files ? files->Calls(FileOp::Read) - readsBefore : 0;
        pm.CloseDatabase();
        return code;
    }

    // The file opens clean with the first commit's page and no page of the
    // refused one in use.
    void ExpectFirstCommitOnly(const std::string& path) {
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = false, multi = false;
        pm.OpenDatabase(path, Password(), readOnly, repair, false, multi);
        EXPECT_FALSE(repair);
        TQVNDatabaseFreeSpaceManager& space = *pm.FreeSpaceManager();
        std::vector<int32_t> used;
        for (int32_t p = 1; p < pm.GetPageCount(); ++p)
            if (!space.IsSystemPage(p) && space.GetPageUsageFromPFS(p)) used.push_back(p);
        ASSERT_EQ(1u, used.size());
        TQVNPage* page = pm.GetPage(0, used[0], ptTableRecord, false);
        const uint8_t* d = page->PageData();
        EXPECT_TRUE(std::all_of(d, d + page->PageDataSize(), [](uint8_t b) { return b == 0xEE; }));
        pm.PutPage(page);
        pm.CloseDatabase();
    }

    TempFolder folder;
    FaultFileSystem* files = nullptr;
    Bytes before;
    int32_t spilled = 0;
    int64_t commitReads = 0;
    int32_t takenFromSpill = 0;
    int failedChanges = 0;
};

TEST_P(SpillReadBackTest, SpilledPagesComeBackInRunsAndWriteTheFileAMemoryCommitWrites) {
    ASSERT_EQ(0, Commit(folder.File("memory.db"), 1000));
    const Bytes inMemory = ReadAll(folder.File("memory.db"));
    FaultFileSystem faults;
    files = &faults;
    ASSERT_EQ(0, Commit(folder.File("spilled.db"), 4));
    ASSERT_GT(spilled, kPages / 2);
    EXPECT_TRUE(ReadAll(folder.File("spilled.db")) == inMemory) << "the read-back changed bytes of the file";
    // Spilled in page order, the pages lie in consecutive slots: far fewer
    // reads than pages.
    EXPECT_LT(commitReads, spilled / 4) << commitReads << " reads for " << spilled << " spilled pages";
}

// Every read of the commit in turn comes back short. A short read of a run
// is read again page by page and the commit goes through; a page read alone
// that comes back short is refused (10487) and the file keeps its first
// commit. Either way nothing else may come out.
TEST_P(SpillReadBackTest, AShortReadAnywhereInTheReadBackWritesTheWholeCommitOrNone) {
    ASSERT_EQ(0, Commit(folder.File("memory.db"), 1000));
    const Bytes inMemory = ReadAll(folder.File("memory.db"));
    int64_t reads = 0;
    {
        FaultFileSystem faults;
        files = &faults;
        ASSERT_EQ(0, Commit(folder.File("count.db"), 4));
        reads = commitReads;
        files = nullptr;
    }
    ASSERT_GT(reads, 1);
    int through = 0;
    for (int64_t nth = 1; nth <= reads; ++nth) {
        SCOPED_TRACE("short read " + std::to_string(nth));
        const std::string path = folder.File("short" + std::to_string(nth) + ".db");
        FaultFileSystem faults;
        files = &faults;
        const int32_t code = Commit(path, 4, [&] { faults.Short(FileOp::Read, nth, 100); });
        files = nullptr;
        if (code == 0) {
            ++through;
            EXPECT_TRUE(ReadAll(path) == inMemory) << "a commit that went through wrote other bytes";
        } else {
            EXPECT_EQ(10487, code);
            ExpectFirstCommitOnly(path);
        }
    }
    // The runs' reads, read again page by page.
    EXPECT_GT(through, 0);
}

TEST_P(SpillReadBackTest, SpilledPagesGoInRunsAndWriteTheFileAMemoryCommitWrites) {
    ASSERT_EQ(0, Commit(folder.File("memory.db"), 1000, {}, true));
    const Bytes inMemory = ReadAll(folder.File("memory.db"));
    FaultFileSystem faults;
    files = &faults;
    ASSERT_EQ(0, Commit(folder.File("spilled.db"), 4, {}, true));
    ASSERT_GT(spilled, kPages / 2);
    ASSERT_GT(takenFromSpill, 3);
    EXPECT_TRUE(ReadAll(folder.File("spilled.db")) == inMemory) << "the spill changed bytes of the file";
    const auto spillWrites = std::count_if(faults.Events().begin(), faults.Events().end(), IsSpillWrite);
    EXPECT_GT(spillWrites, 0);
    EXPECT_LT(spillWrites, kPages / 4) << spillWrites << " spill writes for " << kPages << " pages";
}

// Each write of the spill file in turn is refused; each write of a run of
// pages in turn stores only part of its bytes and fails, as on a full disk.
// A change that meets the failure fails alone and is made again; the
// commit's read-back writes the run again when its first try fails.
TEST_P(SpillReadBackTest, AFailedSpillWriteAnywhereLosesNoPage) {
    ASSERT_EQ(0, Commit(folder.File("memory.db"), 1000, {}, true));
    const Bytes inMemory = ReadAll(folder.File("memory.db"));
    struct Fault {
        int64_t nth;  // counted from the transaction's start, writes of every file
        bool cutShort;
    };
    std::vector<Fault> faultsToTry;
    {
        FaultFileSystem faults;
        files = &faults;
        ASSERT_EQ(0, Commit(folder.File("count.db"), 4, {}, true));
        int64_t nth = 0;
        for (const FileEvent& e : faults.Events()) {
            if (e.Op != FileOp::Write) continue;
            ++nth;
            if (!IsSpillWrite(e)) continue;
            faultsToTry.push_back({nth, false});
            if (e.Count > kPageSize) faultsToTry.push_back({nth, true});
        }
        files = nullptr;
    }
    ASSERT_GT(faultsToTry.size(), 3u);
    ASSERT_TRUE(std::any_of(faultsToTry.begin(), faultsToTry.end(), [](const Fault& f) { return f.cutShort; }));
    for (const Fault& f : faultsToTry) {
        const std::string name = std::string(f.cutShort ? "short" : "failed") + std::to_string(f.nth);
        SCOPED_TRACE(name);
        const std::string path = folder.File(name + ".db");
        FaultFileSystem faults;
        files = &faults;
        failedChanges = 0;
        const int32_t code = Commit(path, 4, [&] {
            if (f.cutShort)
                faults.Short(FileOp::Write, f.nth, 100);
            else
                faults.Fail(FileOp::Write, f.nth, ENOSPC);
        }, true);
        EXPECT_GE(faults.Calls(FileOp::Write), f.nth) << "the fault was never reached";
        files = nullptr;
        EXPECT_LE(failedChanges, 1);
        if (code == 0) {
            EXPECT_TRUE(ReadAll(path) == inMemory) << "a commit after a failed spill write wrote other bytes";
        } else {
            EXPECT_EQ(10486, code);
            ExpectFirstCommitOnly(path);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpillReadBackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadBackCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
