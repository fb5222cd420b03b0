// The database file format: golden bytes of new files, the open checks of
// broken and lying files, appended databases and object ids.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <unistd.h>

#include "StorageTestUtil.h"
#include "db/foundation/QVNCompression.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/FileReplace.h"
#include "platform/os/Random.h"
#include "support/FaultFileSystem.h"

using storagetest::NativeErrorOf;
using storagetest::TempFolder;
using storagetest::Bytes;
using storagetest::ReadAll;
using storagetest::WriteAll;
using storagetest::Put;
using storagetest::Get;
using testsupport::FaultFileSystem;

namespace {

// The 380 bytes of a new unencrypted database, built from the format.
Bytes NewFileHeaders(uint16_t pageSize, uint16_t extent) {
    Bytes b(380, 0);
    std::memcpy(b.data(), "QU0RVANEDATABASE", 16);
    Put<int16_t>(b, 16, 76);
    Put<uint64_t>(b, 18, 0x401D333333333333ull);
    Put<uint16_t>(b, 26, pageSize);
    Put<uint16_t>(b, 28, extent);
    Put<int32_t>(b, 30, 0);
    Put<int32_t>(b, 34, -1);
    Put<int32_t>(b, 38, 0);
    b[42] = 2;
    Put<int16_t>(b, 76, 280);
    Put<int16_t>(b, 356, 20);
    return b;
}

// A page image: initial header with type and State, data bytes given.
Bytes PageImage(uint16_t pageSize, uint16_t type, int32_t state, const Bytes& data) {
    Bytes p(pageSize, 0);
    std::memcpy(p.data(), "QVNP", 4);
    Put<int32_t>(p, 4, state);
    Put<uint16_t>(p, 8, type);
    Put<int32_t>(p, 10, -1);
    Put<int32_t>(p, 22, -1);
    Put<int32_t>(p, 26, -1);
    std::copy(data.begin(), data.end(), p.begin() + 40);
    return p;
}

class DiskFormatTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.File("test.db");

    // A database with one committed page 2 of type TableRecord holding 'D's.
    void CreateWithOnePage(const TQVNPassword& password = {}) {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, password, 4096, 8);
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        std::memset(p->PageData(), 'D', static_cast<size_t>(p->PageDataSize()));
        pm.PutPage(p);
        pm.ApplyChanges(0);
    }

    // Opens path; answers the engine error (0 on success) and RepairNeeded.
    int32_t Open(TQVNDiskPageManager& pm, bool* repair = nullptr, const TQVNPassword& password = {}) {
        bool readOnly = false, repairNeeded = false, multiUser = false;
        const int32_t code = NativeErrorOf([&] { pm.OpenDatabase(path, password, readOnly, repairNeeded, false, multiUser); });
        if (repair) *repair = repairNeeded;
        return code;
    }
};

TEST_F(DiskFormatTest, NewDatabaseIsExactlyItsHeaders) {
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, TQVNPassword{}, 4096, 8);
    EXPECT_EQ(ReadAll(path), NewFileHeaders(4096, 8));
    EXPECT_EQ(pm.GetNextObjectID(0, 0), 1);
    EXPECT_EQ(pm.GetNextObjectID(0, 0), 2);
    EXPECT_EQ(Get<int32_t>(ReadAll(path), 376), 2);
}

TEST_F(DiskFormatTest, FirstPageCommitGivesPFSAndEAMPagesAndSixPages) {
    CreateWithOnePage();
    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), 380u + 6 * 4096);
    Bytes headers = NewFileHeaders(4096, 8);
    Put<int32_t>(headers, 30, 6);   // TotalPageCount
    Put<int32_t>(headers, 34, 2);   // LastUsedPageNo
    Put<int32_t>(headers, 38, 1);   // one commit
    EXPECT_TRUE(std::equal(headers.begin(), headers.end(), file.begin()));
    const auto page = [&](int n) { return Bytes(file.begin() + 380 + n * 4096, file.begin() + 380 + (n + 1) * 4096); };
    // PFS page 0 marks pages 0, 1 and 2 used; written at creation, for the
    // EAM page and for page 2.
    EXPECT_EQ(page(0), PageImage(4096, ptPFS, 3, {0x07}));
    // EAM page 1: the first extent has free pages; written once.
    EXPECT_EQ(page(1), PageImage(4096, ptEAM, 1, {0x01}));
    // Page 2: random start State + 1, masked here.
    Bytes p2 = page(2);
    const int32_t state = Get<int32_t>(p2, 4);
    EXPECT_GE(state, 1);
    EXPECT_LE(state, 0x3FFFFFFF);
    Put<int32_t>(p2, 4, 0);
    EXPECT_EQ(p2, PageImage(4096, ptTableRecord, 0, Bytes(4056, 'D')));
    for (int n = 3; n < 6; ++n) EXPECT_EQ(page(n), Bytes(4096, 0)) << n;
}

TEST_F(DiskFormatTest, EncryptedHeaderHoldsAlgorithmAndCRCOfThePlainControlBlock) {
    platform::SeedRandom(11);
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, TQVNPassword{"secret", craTwofish_256}, 4096, 8);
    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), 380u);
    EXPECT_EQ(file[43], 0xFF);
    EXPECT_EQ(Get<int16_t>(file, 76), 280);
    EXPECT_EQ(file[78], craTwofish_256);
    Bytes control(file.begin() + 80, file.begin() + 336);
    ASSERT_TRUE(DecryptBuffer(craTwofish_256, control.data(), 256, "secret"));
    EXPECT_EQ(Get<uint32_t>(file, 336), CalculateCRC32(0, control.data(), 256));
    for (uint8_t b : control) EXPECT_LE(b, 254);
    EXPECT_TRUE(std::all_of(file.begin() + 340, file.begin() + 356, [](uint8_t b) { return b == 0; }));
}

TEST_F(DiskFormatTest, CreationRefusesFormatsItCouldNotOpen) {
    const struct {
        uint16_t pageSize, extent;
        TQVNPassword password;
    } cases[] = {{511, 8, {}}, {0, 8, {}}, {4096, 0, {}}, {4096, 8, {"pw", 8}}, {4096, 8, {"pw", 200}}};
    for (const auto& c : cases) {
        TQVNDiskPageManager pm;
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { pm.CreateAndOpenDatabase(path, c.password, c.pageSize, c.extent); }, &msg), 20237);
        EXPECT_EQ(msg, "Invalid database format - Native error: 20237");
        EXPECT_FALSE(std::ifstream(path).good());
    }
}

// One way to break a good file, and what opening it gives.
struct CorruptCase {
    const char* name;
    void (*corrupt)(Bytes&);
    int32_t error;
    bool repairNeeded;
};

const CorruptCase kCorruptCases[] = {
    {"empty file", [](Bytes& b) { b.clear(); }, 10470, false},
    {"signature missing", [](Bytes& b) { b[3] = 'X'; }, 10470, false},
    {"header cut short", [](Bytes& b) { b.resize(50); }, 20237, false},
    {"page size 0", [](Bytes& b) { Put<uint16_t>(b, 26, 0); }, 20237, false},
    {"page size 39", [](Bytes& b) { Put<uint16_t>(b, 26, 39); }, 20237, false},
    {"page size 511", [](Bytes& b) { Put<uint16_t>(b, 26, 511); }, 20237, false},
    {"extent count 0", [](Bytes& b) { Put<uint16_t>(b, 28, 0); }, 20237, false},
    {"header size 77", [](Bytes& b) { Put<int16_t>(b, 16, 77); }, 20237, false},
    {"locked byte size 0", [](Bytes& b) { Put<int16_t>(b, 356, 0); }, 20237, false},
    {"locked byte size -1", [](Bytes& b) { Put<int16_t>(b, 356, -1); }, 20237, false},
    {"locked byte size 21", [](Bytes& b) { Put<int16_t>(b, 356, 21); }, 20237, false},
    {"crypto header size 279", [](Bytes& b) { Put<int16_t>(b, 76, 279); }, 20237, false},
    {"crypto header cut short", [](Bytes& b) { b.resize(200); }, 20237, false},
    {"algorithm 9", [](Bytes& b) { b[43] = 0xFF; b[78] = 9; }, 20237, false},
    {"total page count -5", [](Bytes& b) { Put<int32_t>(b, 30, -5); }, 20237, false},
    {"last used page beyond the count", [](Bytes& b) { Put<int32_t>(b, 34, 6); }, 20237, false},
    {"last used page below -1", [](Bytes& b) { Put<int32_t>(b, 34, -2); }, 20237, false},
    {"file shorter than its pages", [](Bytes& b) { b.resize(380 + 6 * 4096 - 100); }, 0, true},
    {"interrupted commit", [](Bytes& b) { b[42] = 1; }, 0, true},
    {"old version", [](Bytes& b) { Put<double>(b, 18, 2.5); }, 0, true},
};

TEST_F(DiskFormatTest, BrokenFilesGiveTheEngineErrorAndOpenAgainOnceRepaired) {
    CreateWithOnePage();
    const Bytes good = ReadAll(path);
    for (const CorruptCase& c : kCorruptCases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        c.corrupt(bad);
        WriteAll(path, bad);
        TQVNDiskPageManager pm;
        bool repair = false;
        EXPECT_EQ(Open(pm, &repair), c.error);
        EXPECT_EQ(repair, c.repairNeeded);
        pm.CloseDatabase();
        WriteAll(path, good);
        EXPECT_EQ(Open(pm, &repair), 0);
        EXPECT_FALSE(repair);
        TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
        EXPECT_EQ(p->PageData()[0], 'D');
        pm.PutPage(p);
    }
}

TEST_F(DiskFormatTest, ClosedDatabaseHasNoPages) {
    TQVNDiskPageManager pm;
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 2, ptAnyPageType, false); }), 10459);
    EXPECT_EQ(NativeErrorOf([&] { pm.AddPage(0, ptTableRecord); }), 10459);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetNextObjectID(0, 0); }), 30399);
    EXPECT_EQ(NativeErrorOf([&] { pm.ReadDBHeader(); }), 10459);
    EXPECT_EQ(NativeErrorOf([&] { pm.WriteCryptoHeader(); }), 30437);
}

// An error path may write the header in memory back to the file, so a cut
// header must never replace it.
TEST_F(DiskFormatTest, AHeaderCutShortLeavesTheOneInMemory) {
    CreateWithOnePage();
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    const TQVNDBHeader before = *pm.DBHeader();
    ASSERT_EQ(::truncate(path.c_str(), 20), 0);
    EXPECT_EQ(NativeErrorOf([&] { pm.ReadDBHeader(); }), 20237);
    EXPECT_EQ(std::memcmp(pm.DBHeader()->Signature, before.Signature, 16), 0);
    EXPECT_EQ(pm.DBHeader()->PageSize, before.PageSize);
    EXPECT_EQ(pm.DBHeader()->TotalPageCount, before.TotalPageCount);
    EXPECT_EQ(pm.DBHeader()->LastUsedPageNo, before.LastUsedPageNo);
}

TEST_F(DiskFormatTest, MissingSignatureNamesTheBytesFound) {
    Bytes b(100, 'z');
    WriteAll(path, b);
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multi = false;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { pm.OpenDatabase(path, {}, readOnly, repair, false, multi); }, &msg), 10470);
    EXPECT_EQ(msg, "Invalid file format. Found signature: 'zzzzzzzzzzzzzzzz', expected: 'QU0RVANEDATABASE' - "
                   "Native error: 10470");
}

TEST_F(DiskFormatTest, DatabaseAppendedToAnotherFileOpensAtItsHeader) {
    CreateWithOnePage();
    const Bytes db = ReadAll(path);
    Bytes exe(1000000 + db.size(), 0x90);
    std::copy(db.begin(), db.end(), exe.begin() + 1000000);
    WriteAll(path, exe);
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    EXPECT_EQ(pm.OffsetToDBHeader(), 1000000);
    EXPECT_EQ(pm.OffsetToFirstPage(), 1000380);
    TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
    EXPECT_EQ(p->PageData()[10], 'D');
    std::memset(p->PageData(), 'E', 10);
    p->SetIsDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    const Bytes after = ReadAll(path);
    EXPECT_EQ(after[1000380 + 2 * 4096 + 40], 'E');
    EXPECT_EQ(Get<int32_t>(after, 1000000 + 38), 2);  // header State
    EXPECT_EQ(pm.GetNextObjectID(0, 0), 1);
    EXPECT_EQ(Get<int32_t>(ReadAll(path), 1000376), 1);
}

TEST_F(DiskFormatTest, PagesTheCacheCannotReadAreRefusedAndNotKept) {
    CreateWithOnePage();
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, -7, ptAnyPageType, false); }, &msg), 10471);
    EXPECT_EQ(msg, "Invalid PageNo = -7 - Native error: 10471");
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 50, ptAnyPageType, false); }), 20299);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 2, ptTableIndex, false); }), 20153);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 0, ptAnyPageType, false); }, &msg), 30434);
    EXPECT_EQ(msg, "Cannot delete PFS or EAM page. PageNo=0 - Native error: 30434");
    EXPECT_EQ(NativeErrorOf([&] { pm.RemovePage(0, 1); }), 30434);
    EXPECT_EQ(pm.SharedPages().Count(), 0);
    // A page half beyond the end of the file is no page either.
    Bytes b = ReadAll(path);
    b.resize(380 + 2 * 4096 + 100);
    WriteAll(path, b);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 2, ptTableRecord, false); }), 20299);
    EXPECT_EQ(pm.SharedPages().Count(), 0);
}

TEST_F(DiskFormatTest, WrongSystemPageTypesGiveTheCallersCode) {
    CreateWithOnePage();
    const Bytes good = ReadAll(path);
    const auto withPageType = [&](int page, uint16_t type) {
        Bytes b = good;
        Put<uint16_t>(b, 380 + page * 4096 + 8, type);
        WriteAll(path, b);
    };
    withPageType(0, ptTableRecord);
    {
        TQVNDiskPageManager pm;
        ASSERT_EQ(Open(pm), 0);
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { pm.AddPage(0, ptTableRecord); }, &msg), 30423);
        EXPECT_EQ(msg, "Wrong page type. Found 'TableRecord Page', but expecting: 'PFS Page' - Native error: 30423");
        EXPECT_EQ(NativeErrorOf([&] { pm.FreeSpaceManager()->GetPageUsageFromPFS(2); }), 30430);
        pm.RemovePage(0, 2);
        EXPECT_EQ(NativeErrorOf([&] { pm.ApplyChanges(0); }), 30424);
        pm.CancelChanges(0);
    }
    withPageType(1, ptPFS);
    {
        TQVNDiskPageManager pm;
        ASSERT_EQ(Open(pm), 0);
        EXPECT_EQ(NativeErrorOf([&] { pm.AddPage(0, ptTableRecord); }), 30423);
    }
    // A file that ends before its PFS page: never zeros taken for a bitmap.
    Bytes noPFS = good;
    noPFS.resize(380);
    WriteAll(path, noPFS);
    {
        TQVNDiskPageManager pm;
        bool repair = false;
        ASSERT_EQ(Open(pm, &repair), 0);
        EXPECT_TRUE(repair);
        EXPECT_EQ(NativeErrorOf([&] { pm.AddPage(0, ptTableRecord); }), 30423);
    }
}

// A shared file's header lock is the byte other handles wait for; a file
// open exclusively has no other handle, so its lock takes no byte. Either
// way the lock nests, and a file opened shared after an exclusive open of
// the same object locks and unlocks the byte again.
TEST_F(DiskFormatTest, HeaderLockNestsAndGuardsThePageCount) {
    CreateWithOnePage();
    TQVNDiskPageManager pm;
    for (const bool exclusive : {false, true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        bool readOnly = false, repairNeeded = false, multiUser = false;
        pm.OpenDatabase(path, {}, readOnly, repairNeeded, exclusive, multiUser);
        EXPECT_TRUE(pm.LockDBHeader());
        EXPECT_TRUE(pm.LockDBHeader());
        EXPECT_EQ(pm.DatabaseFile().IsByteLocked(360), !exclusive);
        EXPECT_TRUE(pm.UnlockDBHeader());
        EXPECT_EQ(pm.DatabaseFile().IsByteLocked(360), !exclusive);
        EXPECT_EQ(pm.GetPageCount(), 6);  // nested once more inside
        EXPECT_TRUE(pm.UnlockDBHeader());
        EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(360));
        // An allocation and a commit go through the same lock.
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        pm.PutPage(p);
        pm.CancelChanges(0);
        EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(360));
        pm.CloseDatabase();
    }
}

TEST_F(DiskFormatTest, PageStateStampsAndRegions) {
    CreateWithOnePage();
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
    p->SetState(0x7FFFFFFB);
    p->SetIsDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    EXPECT_EQ(Get<int32_t>(ReadAll(path), 380 + 2 * 4096 + 4), 0x7FFFFFFC);
    p = pm.GetPage(0, 2, ptTableRecord, false);
    p->SetIsDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    EXPECT_EQ(Get<int32_t>(ReadAll(path), 380 + 2 * 4096 + 4), 0);
    pm.WritePageRegion("xyz", 3, 4093, 3);
    char back[3];
    pm.ReadPageRegion(back, 3, 4093, 3);
    EXPECT_EQ(std::string(back, 3), "xyz");
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { pm.ReadPageRegion(back, 3, 4094, 3); }, &msg), 10476);
    EXPECT_EQ(msg, "Error - invalid page offset = 4097, page size = 4096 - Native error: 10476");
    EXPECT_EQ(NativeErrorOf([&] { pm.WritePageRegion(back, 3, 4094, 3); }), 10477);
    EXPECT_EQ(NativeErrorOf([&] { pm.ReadPageRegion(back, 40, 0, 3); }), 10474);  // beyond the end
    // A commit without changes touches neither the header nor its lock.
    const Bytes before = ReadAll(path);
    pm.ApplyChanges(0);
    pm.ApplyChanges(9);
    EXPECT_EQ(ReadAll(path), before);
}

// Records, at each page write, how many flushes the file had done and what
// the stored header said.
class RecordingPageManager : public TQVNDiskPageManager {
public:
    explicit RecordingPageManager(const FaultFileSystem& files) : files_(files) {}
    void InternalWritePage(TQVNPage* aPage) override {
        uint8_t state = 0;
        DatabaseFile().ReadBuffer(&state, 1, 42, 1);
        writes.push_back({files_.Flushes(), state});
        TQVNDiskPageManager::InternalWritePage(aPage);
    }
    std::vector<std::pair<int64_t, uint8_t>> writes;

private:
    const FaultFileSystem& files_;
};

TEST_F(DiskFormatTest, CommitFlushesBeforeAndAfterItsPageWrites) {
    CreateWithOnePage();
    FaultFileSystem files;
    RecordingPageManager pm(files);
    ASSERT_EQ(Open(pm), 0);
    TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
    p->SetIsDirty(true);
    pm.PutPage(p);
    TQVNPage* added = pm.AddPage(0, ptTableRecord);
    const int32_t addedNo = added->PageNo();
    pm.PutPage(added);
    pm.writes.clear();  // allocation writes PFS pages outside the commit
    files.ClearEvents();
    pm.ApplyChanges(0);
    // Every page write comes after the journal and the "writing" mark
    // reached the disk ...
    ASSERT_EQ(pm.writes.size(), 2u);
    for (const auto& [flushes, state] : pm.writes) {
        EXPECT_EQ(flushes, 2);
        EXPECT_EQ(state, 1);
    }
    // ... the journal holds the page the commit overwrites (not the one it
    // allocated), and the final header is flushed too before the journal's
    // header is blanked.
    using testsupport::FileEvent;
    using testsupport::FileOp;
    const std::string journal = path + "-journal";
    const auto write = [&](const std::string& file, int64_t offset, int64_t count) {
        return FileEvent{FileOp::Write, file, offset, count};
    };
    const auto flush = [](const std::string& file) { return FileEvent{FileOp::Flush, file, 0, 0}; };
    const std::vector<FileEvent> expected{write(journal, 512, 8 + 4096),
                                          write(journal, 0, 512),
                                          flush(journal),
                                          FileEvent{FileOp::FlushFolder, platform::FolderOfPath(path), 0, 0},
                                          write(path, 0, 76),
                                          flush(path),
                                          write(path, 380 + 2 * 4096, 4096),
                                          write(path, 380 + int64_t(addedNo) * 4096, 4096),
                                          flush(path),
                                          write(path, 0, 76),
                                          flush(path),
                                          write(journal, 0, 512)};
    EXPECT_EQ(files.Events(), expected);
    EXPECT_EQ(ReadAll(path)[42], 2);
}

TEST_F(DiskFormatTest, FileSizeFollowsThePageCountNotTheOldSize) {
    CreateWithOnePage();
    Bytes b = ReadAll(path);
    b.resize(b.size() + 1000, 0xEE);  // trailing bytes the header does not count
    WriteAll(path, b);
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    for (int i = 0; i < 4; ++i) pm.PutPage(pm.AddPage(0, ptTableRecord));
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.DBHeader()->TotalPageCount, 14);
    EXPECT_EQ(ReadAll(path).size(), 380u + 14 * 4096);
}

TEST_F(DiskFormatTest, TruncateDatabaseCutsTheFreeTailHeaderFirst) {
    CreateWithOnePage();
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    pm.ExtendFile(94);
    EXPECT_EQ(pm.DBHeader()->TotalPageCount, 100);
    pm.DBHeader()->LastUsedPageNo = 60;
    pm.TruncateDatabase();
    const Bytes b = ReadAll(path);
    EXPECT_EQ(Get<int32_t>(b, 30), 61);
    EXPECT_EQ(b.size(), 380u + 61 * 4096);
}

TEST_F(DiskFormatTest, ReadOnlyFileHandsOutIdsWithoutWriting) {
    CreateWithOnePage();
    ::chmod(path.c_str(), 0444);
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multi = false;
    pm.OpenDatabase(path, {}, readOnly, repair, false, multi);
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(multi);
    const int32_t id = pm.GetNextObjectID(0, 0);
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 10000);
    pm.InitObjectID(0, 0);
    EXPECT_EQ(Get<int32_t>(ReadAll(path), 376), 0);
}

TEST_F(DiskFormatTest, ObjectIdsStopAtTheLargestInteger) {
    CreateWithOnePage();
    Bytes b = ReadAll(path);
    Put<int32_t>(b, 376, INT32_MAX);
    WriteAll(path, b);
    TQVNDiskPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    EXPECT_THROW(pm.GetNextObjectID(0, 0), platform::EIntOverflow);
    EXPECT_EQ(Get<int32_t>(ReadAll(path), 376), INT32_MAX);
    EXPECT_FALSE(pm.DatabaseFile().IsByteLocked(376));
}

}  // namespace
