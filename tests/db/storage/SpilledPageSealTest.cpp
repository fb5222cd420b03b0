// The page write path of a transaction: a spilled page of an encrypted file
// is sealed once, as its write will store it (the commit writes the sealed
// bytes as they come back, a page taken back into memory opens to its plain
// bytes, a spill file damaged under the process is refused either way with
// nothing of the transaction reaching the database), and a page take reads
// the header others wrote since the last one, unless no one else can.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/Random.h"

using storagetest::Bytes;
using storagetest::ReadAll;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

constexpr int kPageSize = 4096;
constexpr int64_t kFirstPage = 380;
const TQVNPassword kCipher{"sealed", craRijndael_128};

// A case's name as a test name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::vector<int32_t> Numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<int32_t> v;
    for (int32_t n; in >> n;) v.push_back(n);
    return v;
}

uint8_t Fill(int32_t no, int round) { return static_cast<uint8_t>(no * 11 + round * 29 + 3); }

void FillPage(TQVNPage* p, int round) {
    std::memset(p->PageData(), Fill(p->PageNo(), round), size_t(p->PageDataSize()));
}

bool Holds(TQVNPage* p, int round) {
    const uint8_t* d = p->PageData();
    return std::all_of(d, d + p->PageDataSize(), [&](uint8_t b) { return b == Fill(p->PageNo(), round); });
}

struct SealCase {
    const char* name;
    bool encrypted;
    // Pages the file stores plain although it is encrypted: sealed whole in
    // the spill file, opened before their write. A read from the file takes
    // them for enciphered, so they are changed only while the transaction
    // that made them holds them.
    bool someUnenciphered;
    bool StoredPlain(int32_t no) const { return someUnenciphered && no % 3 == 0; }
};

const SealCase kSealCases[] = {
    {"plain", false, false},
    {"encrypted", true, false},
    {"encrypted, some pages stored plain", true, true},
};

class SpilledPageSealTest : public ::testing::TestWithParam<SealCase> {
protected:
    // Added pages reach the spill file here as every other changed page.
    SpilledPageSealTest() { QVNAddedPagesInPlace() = false; }
    ~SpilledPageSealTest() override { QVNAddedPagesInPlace() = true; }
    // Two transactions from one seed. The first adds 60 pages, changes some
    // of the early ones again once they went to the spill file (taken back,
    // changed, spilled again) and adds 10 more; the second changes every
    // other committed page. With a cache of 1000 nothing spills.
    Bytes Commits(const std::string& path, int32_t cache) {
        platform::SeedRandom(5150);
        const SealCase& c = GetParam();
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, c.encrypted ? kCipher : TQVNPassword{}, kPageSize, 8);
        pm.SetCacheCapacity(cache);
        pages.clear();
        rounds.clear();
        const auto add = [&](int count) {
            for (int i = 0; i < count; ++i) {
                TQVNPage* p = pm.AddPage(0, ptTableRecord);
                if (c.StoredPlain(p->PageNo())) p->SetEncryptionEnabled(false);
                FillPage(p, 0);
                pages.push_back(p->PageNo());
                rounds.push_back(0);
                pm.PutPage(p);
            }
        };
        const auto change = [&](size_t i, int round) {
            TQVNPage* p = pm.GetPage(0, pages[i], ptTableRecord, false);
            EXPECT_TRUE(Holds(p, rounds[i])) << "page " << pages[i] << " came back with other bytes";
            FillPage(p, round);
            p->SetIsDirty(true);
            rounds[i] = round;
            pm.PutPage(p);
        };
        add(60);
        for (size_t i = 0; i < 20; i += 4) change(i, 1);
        add(10);
        pm.ApplyChanges(0);
        for (size_t i = 0; i < pages.size(); i += 2)
            if (!c.StoredPlain(pages[i])) change(i, 2);
        pm.ApplyChanges(0);
        pm.CloseDatabase();
        return ReadAll(path);
    }

    TempFolder folder;
    std::vector<int32_t> pages;
    std::vector<int> rounds;
};

// Added pages past the cache written to their own places before the commit,
// some taken back and changed again: the file ends as a commit of pages
// kept in memory leaves it, stamps included.
TEST_P(SpilledPageSealTest, AddedPagesWrittenInPlaceLeaveTheSameFileAsOnesKeptInMemory) {
    const Bytes inMemory = Commits(folder.File("memory.db"), 1000);
    QVNAddedPagesInPlace() = true;
    const Bytes inPlace = Commits(folder.File("inplace.db"), 3);
    ASSERT_EQ(inMemory.size(), inPlace.size());
    EXPECT_TRUE(inMemory == inPlace) << "the pages written in place changed bytes of the file";
}

TEST_P(SpilledPageSealTest, ASpilledCommitWritesTheSameFileAsOneKeptInMemory) {
    const Bytes inMemory = Commits(folder.File("memory.db"), 1000);
    const Bytes spilled = Commits(folder.File("spilled.db"), 3);
    ASSERT_EQ(inMemory.size(), spilled.size());
    EXPECT_TRUE(inMemory == spilled) << "the spill path changed bytes of the file";

    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multi = false;
    pm.OpenDatabase(folder.File("spilled.db"), GetParam().encrypted ? kCipher : TQVNPassword{}, readOnly, repair,
                    false, multi);
    ASSERT_FALSE(repair);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (GetParam().StoredPlain(pages[i])) continue;
        TQVNPage* p = pm.GetPage(0, pages[i], ptTableRecord, false);
        EXPECT_TRUE(Holds(p, rounds[i])) << "page " << pages[i];
        pm.PutPage(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpilledPageSealTest, ::testing::ValuesIn(kSealCases), CaseName<SealCase>);

// ---------------------------------------------------------------------------
// A damaged spill file

// The process's descriptors of files without a name in the folder: the only
// way to reach a spill file.
std::vector<std::filesystem::path> SpillDescriptors(const std::string& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind(folder, 0) == 0 && target.find("(deleted)") != std::string::npos)
            found.push_back(fd.path());
    }
    return found;
}

struct DamageCase {
    const char* name;
    // Where the damaged page comes back: in the commit's write, or taken
    // back into memory by the transaction.
    bool takenBack;
    // The byte changed: in the plain header or in the enciphered data.
    int offset;
};

const DamageCase kDamageCases[] = {
    {"written by the commit, header", false, 4},
    {"written by the commit, data", false, 1000},
    {"taken back, header", true, 4},
    {"taken back, data", true, 1000},
};

class SpilledPageDamageTest : public ::testing::TestWithParam<DamageCase> {
protected:
    // The damage is to the spill file, where added pages go here too.
    SpilledPageDamageTest() { QVNAddedPagesInPlace() = false; }
    ~SpilledPageDamageTest() override { QVNAddedPagesInPlace() = true; }
};

TEST_P(SpilledPageDamageTest, IsRefusedAndTheFileKeepsItsLastCommit) {
    TempFolder folder;
    const std::string path = folder.File("damaged.db");
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, kCipher, kPageSize, 8);
    pm.SetCacheCapacity(3);
    TQVNPage* first = pm.AddPage(0, ptTableRecord);
    const int32_t committed = first->PageNo();
    FillPage(first, 0);
    pm.PutPage(first);
    pm.ApplyChanges(0);
    const Bytes before = ReadAll(path);

    std::vector<int32_t> added;
    for (int i = 0; i < 12; ++i) {
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        FillPage(p, 1);
        added.push_back(p->PageNo());
        pm.PutPage(p);
    }
    // Taking another spilled page back reads the spill file, which first
    // writes the spilled pages still waiting to go to it in a run.
    pm.PutPage(pm.GetPage(0, added[1], ptTableRecord, false));
    const std::vector<std::filesystem::path> spill = SpillDescriptors(folder.File(""));
    ASSERT_EQ(spill.size(), 1u);
    {
        // The first page spilled sits in slot 0.
        std::fstream f(spill[0], std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(GetParam().offset);
        const char b = static_cast<char>(f.get() ^ 0x5A);
        f.seekp(GetParam().offset);
        f.put(b);
    }
    int32_t code = 0;
    try {
        if (GetParam().takenBack)
            pm.PutPage(pm.GetPage(0, added.front(), ptTableRecord, false));
        else
            pm.ApplyChanges(0);
    } catch (const EQVNException& e) {
        code = e.NativeError;
    }
    EXPECT_EQ(code, 10487);
    pm.CancelChanges(0);
    pm.CloseDatabase();

    bool readOnly = false, repair = false, multi = false;
    TQVNDiskPageManager again;
    again.OpenDatabase(path, kCipher, readOnly, repair, false, multi);
    EXPECT_FALSE(repair);
    TQVNPage* p = again.GetPage(0, committed, ptTableRecord, false);
    EXPECT_TRUE(Holds(p, 0));
    again.PutPage(p);
    const Bytes after = ReadAll(path);
    const int64_t at = kFirstPage + int64_t(committed) * kPageSize;
    ASSERT_GE(after.size(), size_t(at + kPageSize));
    EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + kPageSize, after.begin() + at))
        << "the committed page changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpilledPageDamageTest, ::testing::ValuesIn(kDamageCases), CaseName<DamageCase>);

// ---------------------------------------------------------------------------
// The header around page takes

struct HeaderCase {
    const char* name;
    bool multiUser;
    bool exclusive;
    // Bytes before the database (a file the database was appended to).
    int64_t prefix;
};

const HeaderCase kHeaderCases[] = {
    {"single user", false, false, 0},
    {"multi user", true, false, 0},
    {"exclusive", false, true, 0},
    {"exclusive, appended", false, true, 5000},
};

class HeaderAroundTakesTest : public ::testing::TestWithParam<HeaderCase> {
protected:
    void SetUp() override {
        const std::string db = folder.File("made.db");
        {
            TQVNDiskPageManager pm;
            pm.CreateAndOpenDatabase(db, {}, kPageSize, 8);
        }
        std::ifstream in(db, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << std::string(size_t(GetParam().prefix), 'M') << in.rdbuf();
    }
    std::string HeaderByte() const { return std::to_string(GetParam().prefix + 360); }

    TempFolder folder;
    std::string path = folder.File("takes.db");
};

// Another process that can open the file finds the header byte free between
// page takes and after the commit, and its own commits between two takes
// count: the next take reads the header they wrote and never hands out one
// of their pages. An exclusive open shuts others out and reads the header
// it wrote itself; it must find the same place and counts all the same.
TEST_P(HeaderAroundTakesTest, TakesSeeWhatOthersWroteBetweenThemAndLeaveTheLockFree) {
    const HeaderCase& c = GetParam();
    Worker w;
    std::set<int32_t> mine, theirs;
    {
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = false, multi = c.multiUser;
        pm.OpenDatabase(path, {}, readOnly, repair, c.exclusive, multi);
        ASSERT_FALSE(repair);
        const bool othersCanOpen = w.Ask("open " + path + " rw -") == "ok";
        EXPECT_EQ(othersCanOpen, !c.exclusive);
        if (othersCanOpen) {
            ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
        }
        for (int i = 0; i < 20; ++i) {
            TQVNPage* p = pm.AddPage(0, ptTableRecord);
            mine.insert(p->PageNo());
            pm.PutPage(p);
            if (othersCanOpen && i % 5 == 0) {
                EXPECT_EQ(w.Ask("query " + HeaderByte() + " 1"), "free");
                for (const int32_t n : Numbers(w.Ask("alloc 4"))) theirs.insert(n);
            }
        }
        pm.ApplyChanges(0);
        if (othersCanOpen) {
            EXPECT_EQ(w.Ask("lock " + HeaderByte() + " 1"), "done");
            EXPECT_EQ(w.Ask("unlock " + HeaderByte() + " 1"), "done");
            EXPECT_EQ(w.Ask("dbclose"), "ok");
            EXPECT_EQ(w.Ask("close"), "ok");
        }
        EXPECT_EQ(theirs.size(), othersCanOpen ? 16u : 0u);
        for (const int32_t n : theirs) EXPECT_EQ(mine.count(n), 0u) << "page " << n << " handed out twice";
        const int32_t pageCount = pm.GetPageCount();
        TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
        for (int32_t n = 0; n < pageCount; ++n)
            EXPECT_EQ(fsm.GetPageUsageFromPFS(n), mine.count(n) + theirs.count(n) > 0 || fsm.IsSystemPage(n)) << n;
        EXPECT_EQ(pm.DBHeader()->LastUsedPageNo, std::max(*mine.rbegin(), theirs.empty() ? -1 : *theirs.rbegin()));
    }
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    EXPECT_EQ(w.Ask("lock " + HeaderByte() + " 1"), "done");
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderAroundTakesTest, ::testing::ValuesIn(kHeaderCases),
                         CaseName<HeaderCase>);

// A single-user writer keeps the header and the PFS and EAM pages between
// its page takes while its session holds the file. When it lets the file go
// and takes it again, what another process wrote in between counts: the
// takes after never hand out that process's pages and the header counts
// them all, and whatever the other process changed in the PFS page shows.
TEST(SingleUserWriterTakesTest, WhatAnotherProcessWroteWhileTheFileWasLetGoCounts) {
    TempFolder folder;
    const std::string path = folder.File("writer.db");
    {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, kPageSize, 8);
    }
    Worker w;
    std::set<int32_t> mine, theirs;
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multi = false;
    pm.OpenDatabase(path, {}, readOnly, repair, false, multi);
    const auto take = [&](int count) {
        for (int i = 0; i < count; ++i) {
            TQVNPage* p = pm.AddPage(0, ptTableRecord);
            EXPECT_TRUE(mine.insert(p->PageNo()).second);
            pm.PutPage(p);
        }
        pm.ApplyChanges(0);
    };
    for (int round = 0; round < 3; ++round) {
        pm.SetSingleUserWriter(true);
        take(6);
        pm.SetSingleUserWriter(false);
        ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
        ASSERT_EQ(w.Ask("dbopen " + path + " 1"), "ok");
        for (const int32_t n : Numbers(w.Ask("alloc 4"))) theirs.insert(n);
        EXPECT_EQ(w.Ask("dbclose"), "ok");
        EXPECT_EQ(w.Ask("close"), "ok");
    }
    pm.SetSingleUserWriter(true);
    take(6);
    EXPECT_EQ(theirs.size(), 12u);
    for (const int32_t n : theirs) EXPECT_EQ(mine.count(n), 0u) << "page " << n << " handed out twice";
    TQVNDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    for (int32_t n = 0; n < pm.GetPageCount(); ++n)
        EXPECT_EQ(fsm.GetPageUsageFromPFS(n), mine.count(n) + theirs.count(n) > 0 || fsm.IsSystemPage(n)) << n;
    EXPECT_EQ(pm.DBHeader()->LastUsedPageNo, std::max(*mine.rbegin(), *theirs.rbegin()));
}

}  // namespace
