// Allocation and release of pages through the PFS and EAM pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/Random.h"
#include "support/FaultFileSystem.h"

using storagetest::NativeErrorOf;
using storagetest::TempFolder;

namespace {

class FreeSpaceTest : public ::testing::Test {
protected:
    void SetUp() override { pm.CreateAndOpenDatabase(path, {}, 4096, 8); }

    int32_t Add() {
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        const int32_t no = p->PageNo();
        pm.PutPage(p);
        return no;
    }
    void Free(int32_t no) {
        pm.RemovePage(0, no);
        pm.ApplyChanges(0);
    }
    uint8_t EAMByte(int index) {
        uint8_t b = 0;
        pm.ReadPageRegion(&b, 1, static_cast<uint16_t>(40 + index), 1);
        return b;
    }
    int32_t Total() { return pm.DBHeader()->TotalPageCount; }
    TQVNDatabaseFreeSpaceManager& Fsm() { return *pm.FreeSpaceManager(); }

    TempFolder folder;
    std::string path = folder.File("free.db");
    TQVNDiskPageManager pm;
};

TEST_F(FreeSpaceTest, SystemPagesOf4096BytePages) {
    EXPECT_EQ(Fsm().PFSPagesAddressed(), 32448);
    EXPECT_EQ(Fsm().EAMPagesAddressed(), 129792);
    for (int64_t n : {0, 1, 32448, 64896, 97344, 129792, 129793}) EXPECT_TRUE(Fsm().IsSystemPage(n)) << n;
    for (int64_t n : {2, 32449, 129794, 32447}) EXPECT_FALSE(Fsm().IsSystemPage(n)) << n;
    EXPECT_EQ(NativeErrorOf([&] { Fsm().CheckPageNoForSystemPages(0); }), 30434);
    EXPECT_EQ(NativeErrorOf([&] { Fsm().CheckPageNoForSystemPages(129793); }), 30434);
    EXPECT_EQ(NativeErrorOf([&] { Fsm().CheckPageNoForSystemPages(2); }), 0);
}

TEST_F(FreeSpaceTest, FileGrowsByATenthButAtLeastAnExtent) {
    EXPECT_EQ(Fsm().AddPagesStep(), 6);
    int32_t before = Total();
    std::vector<std::pair<int32_t, int32_t>> growths;
    for (int i = 0; i < 140; ++i) {
        const int32_t no = Add();
        EXPECT_EQ(no, i + 2);
        if (Total() != before) growths.push_back({before, Total()});
        before = Total();
    }
    ASSERT_GE(growths.size(), 5u);
    EXPECT_EQ(growths[0], std::make_pair(0, 6));
    for (size_t i = 1; i < growths.size(); ++i)
        EXPECT_EQ(growths[i].second - growths[i].first, std::max(growths[i].first / 10, 8)) << growths[i].first;
    pm.ApplyChanges(0);
}

TEST_F(FreeSpaceTest, FreeingTheHighestPagesShrinksTheFileInSteps) {
    for (int i = 0; i < 140; ++i) Add();
    pm.ApplyChanges(0);
    const int32_t grown = Total();
    for (int32_t no = 141; no >= 60; --no) pm.RemovePage(0, no);
    pm.ApplyChanges(0);
    const int32_t last = pm.DBHeader()->LastUsedPageNo;
    EXPECT_EQ(last, 59);
    EXPECT_LT(Total(), grown);
    EXPECT_LT(Total() - last - 1, Fsm().DelPagesStep());
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<int64_t>(f.tellg()), 380 + int64_t(Total()) * 4096);
    // Freed pages carry the freed stamp and are handed out again.
    EXPECT_EQ(Add(), 60);
    pm.CancelChanges(0);
}

TEST_F(FreeSpaceTest, FreeingAPageTwiceOrOutsideTheFileFails) {
    for (int i = 0; i < 10; ++i) Add();
    pm.ApplyChanges(0);
    Free(5);
    uint8_t state[4];
    pm.ReadPageRegion(state, 5, 4, 4);
    EXPECT_EQ(ReadUnaligned<int32_t>(state), 0x7FFFFFFF);
    pm.RemovePage(0, 5);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { pm.ApplyChanges(0); }, &msg), 30427);
    EXPECT_EQ(msg, "Page: 5 already free - Native error: 30427");
    pm.CancelChanges(0);
    pm.RemovePage(0, 500);
    EXPECT_EQ(NativeErrorOf([&] { pm.ApplyChanges(0); }, &msg), 30430);
    EXPECT_EQ(msg, "Page: 500 cannot be addressed. TotalPageCount=14 - Native error: 30430");
    pm.CancelChanges(0);
    EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(360));
}

TEST_F(FreeSpaceTest, FullExtentIsMarkedAndPassedOver) {
    for (int i = 0; i < 6; ++i) Add();  // pages 2..7 fill extent 0
    pm.ApplyChanges(0);
    EXPECT_EQ(EAMByte(0) & 3, 3);
    Free(5);
    EXPECT_EQ(EAMByte(0) & 3, 1);
    EXPECT_EQ(Add(), 5);
    EXPECT_EQ(EAMByte(0) & 3, 3);
    pm.ApplyChanges(0);
}

TEST_F(FreeSpaceTest, PageAboveTheLastUsedGroupIsFreeWithoutReading) {
    Add();
    pm.ApplyChanges(0);
    EXPECT_TRUE(Fsm().GetPageUsageFromPFS(2));
    EXPECT_FALSE(Fsm().GetPageUsageFromPFS(3));
    EXPECT_FALSE(Fsm().GetPageUsageFromPFS(40000));  // PFS page 32448 does not exist
    EXPECT_FALSE(Fsm().GetPageUsageFromPFS(-3));
}

TEST_F(FreeSpaceTest, FailedAllocationStillWritesTheHeaderBackAndUnlocks) {
    Add();
    pm.ApplyChanges(0);
    pm.CloseDatabase();
    testsupport::FaultFileSystem files;
    bool readOnly = false, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
    // Pages up to the file's end, then one that grows it, whose mark in the
    // PFS page fails to reach the file (the write and its one retry).
    while (pm.DBHeader()->LastUsedPageNo + 1 < Total()) Add();
    pm.ApplyChanges(0);
    const int32_t before = Total();
    files.Fail(testsupport::FileOp::Write, 1, EIO, 2);
    std::string msg;
    EXPECT_NE(NativeErrorOf([&] { pm.AddPage(0, ptTableRecord); }, &msg), 0);
    EXPECT_NE(msg.find(std::strerror(EIO)), std::string::npos) << msg;
    EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(360));
    // The growth made before the failure is in the header, which matches the file.
    pm.ReadDBHeader();
    EXPECT_GT(pm.DBHeader()->TotalPageCount, before);
    EXPECT_EQ(pm.DatabaseFile().GetSize(), 380 + int64_t(pm.DBHeader()->TotalPageCount) * 4096);
    // Its files go through the fault file system, which ends with this test.
    pm.CloseDatabase();
}

// A PFS page that marks pages used past the header's last used page, as an
// allocation a crash cut short leaves it: the next page taken is the first
// one past them, and the file grows for it as for any other.
TEST_F(FreeSpaceTest, PagesMarkedUsedPastTheLastUsedPageAreNotTakenAgain) {
    Add();
    pm.ApplyChanges(0);
    ASSERT_EQ(pm.DBHeader()->LastUsedPageNo, 2);
    // Pages 0 to 5 marked used; every extent marked full, so no free page is
    // looked for below the last used page.
    uint8_t bits = 0x3F;
    pm.WritePageRegion(&bits, 0, 40, 1);
    uint8_t full = 0xFF;
    pm.WritePageRegion(&full, 1, 40, 1);
    EXPECT_EQ(Add(), 6);
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.DBHeader()->LastUsedPageNo, 6);
    for (int32_t no : {3, 4, 5, 6}) EXPECT_TRUE(Fsm().GetPageUsageFromPFS(no)) << no;
    EXPECT_EQ(pm.DatabaseFile().GetSize(), 380 + int64_t(Total()) * 4096);
}

TEST_F(FreeSpaceTest, SecondPFSGroupIsWrittenAndUsedPastPage32448) {
    Add();
    pm.ApplyChanges(0);
    pm.CloseDatabase();
    {
        // Every page of the first PFS group in use.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        const int32_t total = 32448, last = 32447;
        f.seekp(30);
        f.write(reinterpret_cast<const char*>(&total), 4);
        f.write(reinterpret_cast<const char*>(&last), 4);
        f.seekp(380 + 40);
        f.write(std::string(4056, '\xFF').data(), 4056);
        f.seekp(380 + 4096 + 40);
        f.write(std::string(4056 / 4, '\xFF').data(), 4056 / 4);
    }
    ASSERT_EQ(::truncate(path.c_str(), 380 + int64_t(32448) * 4096), 0);
    bool readOnly = false, repair = false, multi = false;
    pm.OpenDatabase(path, {}, readOnly, repair, false, multi);
    ASSERT_FALSE(repair);
    EXPECT_EQ(Add(), 32449);
    pm.ApplyChanges(0);
    EXPECT_EQ(Total(), 32448 + 3244);
    uint8_t pfs[2];
    pm.ReadPageRegion(pfs, 32448, 8, 2);
    EXPECT_EQ(ReadUnaligned<uint16_t>(pfs), uint16_t(ptPFS));
    pm.ReadPageRegion(pfs, 32448, 40, 1);
    EXPECT_EQ(pfs[0], 0x03);
    EXPECT_EQ(EAMByte(4056 / 4) & 3, 1);
    EXPECT_TRUE(Fsm().GetPageUsageFromPFS(32449));
    EXPECT_FALSE(Fsm().GetPageUsageFromPFS(32450));
    EXPECT_EQ(Add(), 32450);
    pm.ApplyChanges(0);
    Free(32450);
    Free(32449);
    EXPECT_EQ(pm.DBHeader()->LastUsedPageNo, 32447);
    EXPECT_FALSE(Fsm().GetPageUsageFromPFS(32449));
}

TEST(FreeSpaceLargeTest, LargestPagesAndExtentsNeedSixtyFourBitGroups) {
    TempFolder folder;
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(folder.File("large.db"), {}, 65535, 65535);
    EXPECT_EQ(pm.FreeSpaceManager()->EAMPagesAddressed(), int64_t(65495) * 4 * 65535);
    TQVNPage* p = pm.AddPage(0, ptTableRecord);
    EXPECT_EQ(p->PageNo(), 2);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    EXPECT_FALSE(pm.FreeSpaceManager()->IsSystemPage(int64_t(65495) * 4 * 65535 - 1));
}

// An exclusive open and a single-user one keep PFS and EAM pages between
// allocations, a multi-user one reads them for each; all must leave the same
// file behind. Small pages put the work over three PFS groups, a truncation
// cuts the last one off and the file grows over it again.
enum class OpenKind { MultiUser, SingleUser, Exclusive };

std::vector<int32_t> AllocateFreeAndRegrow(const std::string& path, OpenKind kind) {
    platform::SeedRandom(7);
    TQVNDiskPageManager pm;
    const bool exclusive = kind == OpenKind::Exclusive;
    bool readOnly = false, repair = false, multi = kind == OpenKind::MultiUser;
    pm.OpenDatabase(path, {}, readOnly, repair, exclusive, multi);
    // As the database object marks it once its single-user session holds the file.
    if (kind == OpenKind::SingleUser) pm.SetSingleUserWriter(true);
    EXPECT_EQ(pm.DatabaseFile().ShareMode(), exclusive ? smExclusive : smShareDenyNone);
    std::vector<int32_t> numbers;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i) {
            TQVNPage* p = pm.AddPage(0, ptTableRecord);
            std::memset(p->PageData(), i & 0xFF, static_cast<size_t>(p->PageDataSize()));
            numbers.push_back(p->PageNo());
            pm.PutPage(p);
        }
        pm.ApplyChanges(0);
    };
    add(8000);
    for (int32_t no = 40; no < 400; no += 3) pm.RemovePage(0, no);
    for (const int32_t no : numbers)
        if (no >= 5000) pm.RemovePage(0, no);
    pm.ApplyChanges(0);
    numbers.push_back(pm.DBHeader()->TotalPageCount);
    // A PFS byte changed past the free-space manager: freed page 40 is taken.
    uint8_t bits = 0;
    pm.ReadPageRegion(&bits, 0, 40 + 40 / 8, 1);
    EXPECT_EQ(bits & 1, 0);
    bits |= 1;
    pm.WritePageRegion(&bits, 0, 40 + 40 / 8, 1);
    add(3000);
    numbers.push_back(pm.DBHeader()->TotalPageCount);
    return numbers;
}

std::string FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(f.tellg(), 0)), '\0');
    f.seekg(0);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(FreeSpaceSharingTest, ExclusiveSingleUserAndMultiUserOpensLeaveTheSameFile) {
    TempFolder folder;
    const OpenKind kinds[] = {OpenKind::MultiUser, OpenKind::SingleUser, OpenKind::Exclusive};
    const char* names[] = {"multi.db", "single.db", "exclusive.db"};
    std::string bytes[3];
    std::vector<int32_t> numbers[3];
    for (int k = 0; k < 3; ++k) {
        const std::string path = folder.File(names[k]);
        {
            TQVNDiskPageManager pm;
            pm.CreateAndOpenDatabase(path, {}, 512, 8);
        }
        numbers[k] = AllocateFreeAndRegrow(path, kinds[k]);
        bytes[k] = FileBytes(path);
    }
    ASSERT_EQ(numbers[0].size(), 8000u + 1 + 3000 + 1);
    EXPECT_LT(numbers[0][8000], 2 * 3776);  // the tail was cut, the third PFS group with it
    EXPECT_GT(numbers[0].back(), 2 * 3776);  // and grown over it again
    EXPECT_EQ(std::count(numbers[0].begin() + 8001, numbers[0].end(), 40), 0);
    for (int k = 1; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(numbers[k], numbers[0]);
        EXPECT_TRUE(bytes[k] == bytes[0]);
    }
}

// The free-page search starts past the PFS and EAM bytes it saw full. Pages
// freed below that place by a release, by changes given back, or by a PFS
// byte written past the free-space manager must be taken again first, and
// the file must come out byte for byte as the search from the first byte
// leaves it: over two PFS groups, with extents that do and do not fit a
// group, for opens that keep the PFS and EAM pages and for one that does not.
// The file starts with its first group of 512-byte pages marked in use, as
// if taken, so the work begins at the second.
struct TSearchRun {
    std::vector<int32_t> Numbers;
    std::string Bytes;
};

TSearchRun AllocateAroundTheSearchStart(const std::string& path, int32_t extent, OpenKind kind, bool hints) {
    struct Restore {
        ~Restore() { QVNFreeSpaceSearchHints() = true; }
    } restore;
    QVNFreeSpaceSearchHints() = hints;
    platform::SeedRandom(11);
    constexpr int32_t kGroup = 3776, kData = 472;
    {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, 512, static_cast<uint16_t>(extent));
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        pm.PutPage(p);
        pm.ApplyChanges(0);
    }
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        const int32_t total = kGroup, last = kGroup - 1;
        f.seekp(30);
        f.write(reinterpret_cast<const char*>(&total), 4);
        f.write(reinterpret_cast<const char*>(&last), 4);
        f.seekp(380 + 40);
        f.write(std::string(kData, '\xFF').data(), kData);
        // The extents wholly inside the group, four to an EAM byte.
        const int32_t fullExtents = kGroup / extent;
        std::string eam(static_cast<size_t>(fullExtents / 4), '\xFF');
        if (fullExtents % 4 != 0) eam += static_cast<char>((1 << (2 * (fullExtents % 4))) - 1);
        f.seekp(380 + 512 + 40);
        f.write(eam.data(), static_cast<std::streamsize>(eam.size()));
    }
    EXPECT_EQ(::truncate(path.c_str(), 380 + int64_t(kGroup) * 512), 0);
    TSearchRun run;
    {
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = false, multi = kind == OpenKind::MultiUser;
        pm.OpenDatabase(path, {}, readOnly, repair, kind == OpenKind::Exclusive, multi);
        if (kind == OpenKind::SingleUser) pm.SetSingleUserWriter(true);
        EXPECT_FALSE(repair);
        TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
        const auto takes = [&](int count) {
            std::vector<int32_t> taken;
            for (int i = 0; i < count; ++i) {
                TQVNPage* p = pm.AddPage(0, ptTableRecord);
                std::memset(p->PageData(), i & 0xFF, static_cast<size_t>(p->PageDataSize()));
                taken.push_back(p->PageNo());
                pm.PutPage(p);
            }
            run.Numbers.insert(run.Numbers.end(), taken.begin(), taken.end());
            return taken;
        };
        takes(300);
        pm.ApplyChanges(0);
        // Below where the searches stopped, in both groups.
        std::vector<int32_t> freed;
        for (int32_t no = 100; no < kGroup + 250; no += 97)
            if (!fsm.IsSystemPage(no)) freed.push_back(no);
        for (const int32_t no : freed) pm.RemovePage(0, no);
        pm.ApplyChanges(0);
        const auto half = static_cast<ptrdiff_t>(freed.size() / 2);
        EXPECT_EQ(takes(static_cast<int>(half)), std::vector<int32_t>(freed.begin(), freed.begin() + half));
        pm.ApplyChanges(0);
        // Page 3 given up past the free-space manager, as another process
        // sharing the file might: taken with the rest, from the start.
        uint8_t bits = 0;
        pm.ReadPageRegion(&bits, 0, 40, 1);
        EXPECT_EQ(bits & 0x08, 0x08);
        bits = static_cast<uint8_t>(bits & ~0x08);
        pm.WritePageRegion(&bits, 0, 40, 1);
        std::vector<int32_t> rest{3};
        rest.insert(rest.end(), freed.begin() + half, freed.end());
        EXPECT_EQ(takes(static_cast<int>(rest.size())), rest);
        pm.ApplyChanges(0);
        // Changes given back free their new pages, low ones among them.
        pm.RemovePage(0, 200);
        pm.RemovePage(0, 201);
        pm.ApplyChanges(0);
        takes(30);
        pm.CancelChanges(0);
        takes(30);
        pm.ApplyChanges(0);
        // The tail cut off, the second group with it, then grown over again.
        for (int32_t no = kGroup - 250; no < pm.DBHeader()->TotalPageCount; ++no)
            if (!fsm.IsSystemPage(no) && fsm.GetPageUsageFromPFS(no)) pm.RemovePage(0, no);
        pm.ApplyChanges(0);
        run.Numbers.push_back(pm.DBHeader()->TotalPageCount);
        EXPECT_LT(run.Numbers.back(), kGroup);
        takes(300);
        pm.ApplyChanges(0);
        run.Numbers.push_back(pm.DBHeader()->TotalPageCount);
        EXPECT_GT(run.Numbers.back(), kGroup);
    }
    run.Bytes = FileBytes(path);
    return run;
}

struct TSearchCase {
    int32_t Extent;
    OpenKind Kind;
};

class FreeSpaceSearchStartTest : public ::testing::TestWithParam<TSearchCase> {};

TEST_P(FreeSpaceSearchStartTest, FreedPagesBelowItAreTakenFirstAndTheFileIsTheLongWaysFile) {
    TempFolder folder;
    const TSearchCase c = GetParam();
    const TSearchRun longWay = AllocateAroundTheSearchStart(folder.File("long.db"), c.Extent, c.Kind, false);
    const TSearchRun hinted = AllocateAroundTheSearchStart(folder.File("hinted.db"), c.Extent, c.Kind, true);
    EXPECT_EQ(hinted.Numbers, longWay.Numbers);
    EXPECT_TRUE(hinted.Bytes == longWay.Bytes);
    EXPECT_EQ(std::count(longWay.Numbers.begin(), longWay.Numbers.end(), 3), 1);
}

INSTANTIATE_TEST_SUITE_P(Opens, FreeSpaceSearchStartTest,
                         ::testing::Values(TSearchCase{8, OpenKind::Exclusive}, TSearchCase{3, OpenKind::Exclusive},
                                           TSearchCase{8, OpenKind::SingleUser}, TSearchCase{3, OpenKind::SingleUser},
                                           TSearchCase{8, OpenKind::MultiUser}),
                         [](const ::testing::TestParamInfo<TSearchCase>& info) {
                             const OpenKind kind = info.param.Kind;
                             return "Extent" + std::to_string(info.param.Extent) +
                                    (kind == OpenKind::Exclusive    ? "Exclusive"
                                     : kind == OpenKind::SingleUser ? "SingleUser"
                                                                    : "MultiUser");
                         });

// An extent whose pages lie in two PFS groups is full only when its pages in
// both are: with three pages to an extent, pages 3774 and 3775 and PFS page
// 3776 make up one. The search passes over its first two pages while the
// second group has a free page, so that group is marked full first.
TEST(FreeSpaceExtentTest, AnExtentAcrossTwoPFSGroupsIsMarkedByBoth) {
    TempFolder folder;
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(folder.File("across.db"), {}, 512, 3);
    ASSERT_EQ(pm.FreeSpaceManager()->PFSPagesAddressed(), 3776);
    const auto add = [&] {
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        const int32_t no = p->PageNo();
        pm.PutPage(p);
        return no;
    };
    while (add() < 3780) {
    }
    pm.ApplyChanges(0);
    TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    ASSERT_FALSE(fsm.GetPageUsageFromPFS(3774));
    ASSERT_FALSE(fsm.GetPageUsageFromPFS(3775));
    const std::string full(472, '\xFF');
    pm.WritePageRegion(full.data(), 3776, 40, 472);
    // Extent 3774 / 3 = 1258: EAM page 1, byte 314, bits 4 and 5.
    const auto field = [&] {
        uint8_t b = 0;
        pm.ReadPageRegion(&b, 1, 40 + 314, 1);
        return (b >> 4) & 3;
    };
    EXPECT_EQ(add(), 3774);
    EXPECT_EQ(field(), 1);
    EXPECT_EQ(add(), 3775);
    EXPECT_EQ(field(), 3);
    pm.ApplyChanges(0);
    pm.RemovePage(0, 3775);
    pm.ApplyChanges(0);
    EXPECT_EQ(field(), 1);
}

TEST(TablePagesCacheTest, WorkTableStateHoldsOnlyDuringLocksAfterTheFirstLoad) {
    TQVNDiskTablePagesCacheManager c;
    int32_t table = 0, state = 0;
    EXPECT_FALSE(c.GetWorkTableState(3, table, state));
    c.BeginWorkWithTable(3, 17);
    EXPECT_FALSE(c.GetWorkTableState(3, table, state));  // not locked
    c.TableIsSLocked(3, 17);
    EXPECT_FALSE(c.GetWorkTableState(3, table, state));  // not loaded
    c.SetIsMostUpdatedLoaded(3, 17, 41);
    c.SetIsMostUpdatedLoaded(3, 17, 42);  // the first load of the lock period counts
    EXPECT_TRUE(c.GetWorkTableState(3, table, state));
    EXPECT_EQ(table, 17);
    EXPECT_EQ(state, 41);
    c.TableIsRWLocked(3, 17);
    c.TableIsSUnlocked(3, 17);
    EXPECT_TRUE(c.GetIsMostUpdatedLoaded(3, 17));
    c.TableIsRWUnlocked(3, 17);
    EXPECT_FALSE(c.GetIsMostUpdatedLoaded(3, 17));  // the last lock went: reset
    c.TableIsSLocked(3, 17);
    EXPECT_FALSE(c.GetWorkTableState(3, table, state));
    EXPECT_EQ(state, -1);
    c.EndWorkWithTable(3, 17);
    EXPECT_FALSE(c.GetWorkTableState(3, table, state));
    c.BeginWorkWithTable(-2, 5);  // the engine's own session has a slot too
    EXPECT_FALSE(c.GetWorkTableState(-2, table, state));
}

}  // namespace

namespace {

// PFS pages start every PFS group; an EAM page starts every EAM group, one
// page later where that start is a PFS page already. With three pages to an
// extent the two group sizes share no multiple below three PFS groups.
TEST(FreeSpaceSystemPagesTest, PFSAndEAMPagesWhereTheGroupsMeetAndWhereTheyDoNot) {
    TempFolder folder;
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(folder.File("groups.db"), {}, 512, 3);
    const TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    ASSERT_EQ(fsm.PFSPagesAddressed(), 3776);
    ASSERT_EQ(fsm.EAMPagesAddressed(), 5664);
    for (const int64_t no : {0LL, 1LL, 3776LL, 5664LL, 7552LL, 11328LL, 11329LL, 16992LL})
        EXPECT_TRUE(fsm.IsSystemPage(no)) << no;
    for (const int64_t no : {2LL, 3775LL, 3777LL, 5663LL, 5665LL, 7553LL, 11330LL, 16993LL})
        EXPECT_FALSE(fsm.IsSystemPage(no)) << no;
}

// The answer for a page remembers which run of its group holds no system
// page: questions that walk up, jump between groups and come back must get
// the answers the layout gives, where the EAM groups start PFS groups (an
// even count of pages to an extent) and where they do not.
TEST(FreeSpaceSystemPagesTest, AnswersInAnyOrderFollowTheLayout) {
    for (const int32_t extent : {2, 3, 8}) {
        TempFolder folder;
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(folder.File("order.db"), {}, 512, extent);
        const TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
        const int64_t p = fsm.PFSPagesAddressed(), e = fsm.EAMPagesAddressed();
        const auto layout = [&](int64_t no) {
            if (no % p == 0) return true;
            const int64_t eamStart = no - 1;
            return no % e == 0 || (eamStart % e == 0 && eamStart % p == 0);
        };
        const int64_t last = 3 * e + 5;
        std::vector<int64_t> order;
        for (int64_t no = 1; no <= last; ++no) order.push_back(no);
        for (int64_t no = last; no >= 1; no -= 7) order.push_back(no);
        for (int64_t group = 0; group * p <= last; ++group)
            for (const int64_t at : {p - 1, int64_t{2}, int64_t{0}, int64_t{1}, p - 2, int64_t{3}})
                order.push_back(group * p + at);
        for (const int64_t no : order)
            if (no >= 1) {
                ASSERT_EQ(fsm.IsSystemPage(no), layout(no)) << "extent " << extent << " page " << no;
            }
    }
}

}  // namespace

// Taking a page outside a commit marks it in the PFS and EAM pages, grows the
// file and counts the page in the header, one write after another. Wherever a
// crash cuts those writes, the next process opens the file without a repair
// and goes on taking pages: none it hands out is one the cut marked used.
TEST(FreeSpaceCrashTest, PagesAreTakenAgainAfterAnAllocationCutAfterAnyWrite) {
    TempFolder folder;
    constexpr int kPages = 20;
    const auto create = [&](const std::string& path) {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, 4096, 8);
    };
    const auto open = [](TQVNDiskPageManager& pm, const std::string& path) {
        bool readOnly = false, repairNeeded = false, multiUser = false;
        pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
        return repairNeeded;
    };
    // Pages past the file's first growth, taken one by one and committed.
    const auto take = [](TQVNDiskPageManager& pm) {
        std::vector<int32_t> taken;
        for (int i = 0; i < kPages; ++i) {
            TQVNPage* p = pm.AddPage(0, ptTableRecord);
            taken.push_back(p->PageNo());
            pm.PutPage(p);
        }
        pm.ApplyChanges(0);
        return taken;
    };
    int64_t writes = 0;
    {
        const std::string path = folder.File("measure.db");
        create(path);
        testsupport::FaultFileSystem files;
        TQVNDiskPageManager pm;
        open(pm, path);
        files.ClearEvents();
        take(pm);
        for (const testsupport::FileEvent& e : files.Events()) writes += e.Op == testsupport::FileOp::Write;
    }
    ASSERT_GT(writes, 3 * kPages);
    for (int64_t k = 0; k <= writes; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(writes) + " writes");
        const std::string path = folder.File("cut" + std::to_string(k) + ".db");
        create(path);
        {
            testsupport::FaultFileSystem files;
            TQVNDiskPageManager pm;
            open(pm, path);
            files.CrashAfterWrites(k);
            // What the process does after the cut never reaches the file.
            NativeErrorOf([&] { take(pm); });
        }
        TQVNDiskPageManager pm;
        EXPECT_FALSE(open(pm, path));
        std::vector<int32_t> again;
        EXPECT_EQ(NativeErrorOf([&] { again = take(pm); }), 0);
        std::sort(again.begin(), again.end());
        EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end()) << "a page was handed out twice";
        if (::testing::Test::HasFailure()) return;
    }
}
