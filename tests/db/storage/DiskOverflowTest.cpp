// Sizes and counts past 32 bits: page positions beyond 2 GiB, free-space
// groups larger than an Integer, and page counts that would leave the Integer
// range, which fail with the integer-overflow error and change nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/Exception.h"
#include "support/FaultFileSystem.h"

using storagetest::NativeErrorOf;
using storagetest::TempFolder;
using storagetest::Bytes;
using storagetest::ReadAll;
using storagetest::WriteAll;
using storagetest::Put;

namespace {

// Large pages and extents: one EAM page addresses 130912 extents of 32768
// pages, more pages than an Integer holds.
constexpr uint16_t kBigPage = 32768;
constexpr uint16_t kBigExtent = 32768;
constexpr int64_t kFirstPage = 380;

class DiskOverflowTest : public ::testing::Test {
protected:
    // Growing the file reserves its blocks; these files reach gigabytes, which
    // the tests need only as sizes, never on the disk.
    testsupport::FaultFileSystem files;
    TempFolder folder;
    std::string path = folder.File("big.db");

    DiskOverflowTest() { files.SparseAllocations(); }

    // PFS page 0, EAM page 1 and page 2 in use, 6 pages in all.
    void CreateWithOnePage() {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, kBigPage, kBigExtent);
        pm.PutPage(pm.AddPage(0, ptTableRecord));
        pm.ApplyChanges(0);
    }

    int32_t Open(TQVNDiskPageManager& pm, bool* repair = nullptr) {
        bool readOnly = false, repairNeeded = false, multiUser = false;
        const int32_t code =
            NativeErrorOf([&] { pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser); });
        if (repair) *repair = repairNeeded;
        return code;
    }
};

TEST_F(DiskOverflowTest, GroupsLargerThanAnIntegerAllocateAndFree) {
    CreateWithOnePage();
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    EXPECT_EQ(fsm.PFSPagesAddressed(), 261824);
    EXPECT_EQ(fsm.EAMPagesAddressed(), int64_t(130912) * kBigExtent);
    // Page 1 is the only EAM page below 2^31; 261825 is no system page,
    // since the second EAM page would be far beyond.
    for (int64_t no : {0LL, 1LL, 261824LL}) EXPECT_TRUE(fsm.IsSystemPage(no)) << no;
    for (int64_t no : {2LL, 261825LL, 130912LL, 4289724416LL - 1}) EXPECT_FALSE(fsm.IsSystemPage(no)) << no;
    std::vector<int32_t> got;
    for (int i = 0; i < 5; ++i) {
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        got.push_back(p->PageNo());
        pm.PutPage(p);
    }
    pm.ApplyChanges(0);
    EXPECT_EQ(got, (std::vector<int32_t>{3, 4, 5, 6, 7}));
    // Growth by one extent of pages; the file stays sparse.
    EXPECT_EQ(pm.DBHeader()->TotalPageCount, 6 + kBigExtent);
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t(kFirstPage + int64_t(6 + kBigExtent) * kBigPage));
    for (int32_t no = 2; no <= 7; ++no) EXPECT_TRUE(fsm.GetPageUsageFromPFS(no)) << no;
    EXPECT_FALSE(fsm.GetPageUsageFromPFS(8));
    pm.RemovePage(0, 7);
    pm.ApplyChanges(0);
    EXPECT_FALSE(fsm.GetPageUsageFromPFS(7));
    EXPECT_EQ(pm.DBHeader()->LastUsedPageNo, 6);
}

TEST_F(DiskOverflowTest, PagesBeyondTwoGigabytesAreWrittenAndReadAtTheirPlace) {
    CreateWithOnePage();
    constexpr int32_t kFar = 69999;  // starts past 2^31 bytes
    const int64_t at = kFirstPage + int64_t(kFar) * kBigPage;
    ASSERT_GT(at, int64_t(INT32_MAX));
    {
        TQVNDiskPageManager pm;
        ASSERT_EQ(Open(pm), 0);
        pm.ExtendFile(70000 - 6);
        pm.WriteDBHeader(false);
        EXPECT_EQ(pm.GetPageOffset(kFar), at);
        TQVNPage* p = pm.GetPage(0, kFar, ptAnyPageType, false);
        std::memcpy(p->PageData(), "far away", 8);
        p->SetIsDirty(true);
        pm.PutPage(p);
        pm.ApplyChanges(0);
    }
    std::ifstream file(path, std::ios::binary);
    char raw[8] = {};
    ASSERT_TRUE(file.seekg(at + 40).read(raw, 8));
    EXPECT_EQ(std::string(raw, 8), "far away");
    TQVNDiskPageManager pm;
    bool repair = true;
    ASSERT_EQ(Open(pm, &repair), 0);
    EXPECT_FALSE(repair);
    EXPECT_EQ(pm.GetPageCount(), 70000);
    TQVNPage* p = pm.GetPage(0, kFar, ptAnyPageType, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->PageData()), 8), "far away");
    pm.PutPage(p);
}

// A header claiming a page count near the Integer limit with every extent
// marked full: the next allocation has to grow the file past the limit.
struct NearLimitCase {
    const char* name;
    int32_t totalPageCount;
    int32_t lastUsedPageNo;
};

const NearLimitCase kNearLimit[] = {
    {"last possible page in use", INT32_MAX, INT32_MAX - 1},
    {"growth step passes the limit", INT32_MAX - 10, INT32_MAX - 11},
    {"low pages in use, count near the limit", INT32_MAX - 100, 5},
};

TEST_F(DiskOverflowTest, AllocationPastTheIntegerRangeFailsWithOverflowAndChangesNothing) {
    CreateWithOnePage();
    const Bytes good = ReadAll(path);
    for (const NearLimitCase& c : kNearLimit) {
        SCOPED_TRACE(c.name);
        Bytes b = good;
        Put<int32_t>(b, 30, c.totalPageCount);
        Put<int32_t>(b, 34, c.lastUsedPageNo);
        // Every extent of the only EAM group full: no free page to reuse.
        std::memset(b.data() + kFirstPage + kBigPage + 40, 0xFF, kBigPage - 40);
        WriteAll(path, b);
        TQVNDiskPageManager pm;
        bool repair = false;
        ASSERT_EQ(Open(pm, &repair), 0);
        EXPECT_TRUE(repair);  // the file is far shorter than its count
        EXPECT_THROW(pm.AddPage(0, ptTableRecord), platform::EIntOverflow);
        EXPECT_THROW(pm.ExtendFile(INT32_MAX), platform::EIntOverflow);
        EXPECT_EQ(ReadAll(path), b);
        EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(360));
        EXPECT_EQ(pm.DBHeader()->TotalPageCount, c.totalPageCount);
        // Nothing half-added waits for the commit.
        pm.ApplyChanges(0);
        EXPECT_EQ(ReadAll(path), b);
        EXPECT_THROW(pm.AddPage(0, ptTableRecord), platform::EIntOverflow);
        pm.CloseDatabase();
    }
}

TEST_F(DiskOverflowTest, ExtendingPastTheIntegerRangeFailsBeforeTheFileChanges) {
    CreateWithOnePage();
    const Bytes before = ReadAll(path);
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    EXPECT_THROW(pm.ExtendFile(INT32_MAX - 5), platform::EIntOverflow);
    EXPECT_EQ(pm.DBHeader()->TotalPageCount, 6);
    EXPECT_EQ(ReadAll(path), before);
    // Below the limit the size is the 64-bit product: 4 GiB.
    files.ClearEvents();
    pm.ExtendFile(131072 - 6);
    EXPECT_EQ(pm.DBHeader()->TotalPageCount, 131072);
    const int64_t size = kFirstPage + int64_t(131072) * kBigPage;
    ASSERT_EQ(files.Events().size(), 1u);
    EXPECT_EQ(files.Events()[0].Op, testsupport::FileOp::Allocate);
    EXPECT_EQ(files.Events()[0].Offset, size);
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t(size));
}

}  // namespace
