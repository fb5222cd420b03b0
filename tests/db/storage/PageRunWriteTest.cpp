// A commit hands pages of consecutive numbers to the file together: the
// gathered write of the real file, the bytes and stamps of every page of a
// run (spilled or not, plain or encrypted) against the same commit written
// page by page, a run write that fails or comes up short, and a commit cut
// or killed between the writes of a run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/File.h"
#include "platform/os/Random.h"
#include "support/FaultFileSystem.h"

using storagetest::Bytes;
using storagetest::DiskCase;
using storagetest::Get;
using storagetest::ReadAll;
using storagetest::TempFolder;
using testsupport::FaultFileSystem;
using testsupport::FileOp;

namespace {

constexpr int kPageSize = DiskCase::kPageSize;
constexpr int64_t kFirstPage = DiskCase::kFirstPage;
constexpr int kHeader = 40;

int64_t PageOffset(int32_t no) { return kFirstPage + int64_t(no) * kPageSize; }

// A byte of page no's data that differs from page to page and commit to
// commit, so a page written with another page's bytes shows.
uint8_t Fill(int32_t no, int round) { return static_cast<uint8_t>(no * 7 + round * 31 + 1); }

// ---------------------------------------------------------------------------
// The real file's gathered write

class OsFileWriteSlicesTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.File("slices.bin");
};

TEST_F(OsFileWriteSlicesTest, SlicesLandOneAfterAnotherFromTheOffset) {
    platform::OsFile f;
    ASSERT_TRUE(f.Create(path));
    // More slices than one system call takes, of uneven sizes.
    std::vector<std::string> parts;
    std::vector<platform::WriteSlice> slices;
    std::string expected(7, '\0');
    for (int i = 0; i < 1500; ++i) parts.push_back(std::string(size_t(1 + i % 5), char('a' + i % 26)));
    for (const std::string& p : parts) {
        slices.push_back({p.data(), int64_t(p.size())});
        expected += p;
    }
    EXPECT_EQ(f.WriteSlicesAt(slices.data(), int64_t(slices.size()), 7), int64_t(slices.size()));
    f.Close();
    const Bytes got = ReadAll(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

// A file size limit cuts the write inside a slice: the slices before it
// count as written, the cut one does not, and the error is the system's.
TEST_F(OsFileWriteSlicesTest, AWriteCutInsideASliceCountsOnlyTheWholeOnesBeforeIt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10000, 10000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
        platform::OsFile f;
        if (!f.Create(path)) ::_exit(91);
        std::vector<char> page(4096, 'p');
        const platform::WriteSlice slices[] = {{page.data(), 4096}, {page.data(), 4096}, {page.data(), 4096}};
        const int64_t whole = f.WriteSlicesAt(slices, 3, 0);
        ::_exit(whole == 2 && f.LastError() == EFBIG ? 0 : 92 + int(whole));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(path).size(), 10000u);
}

// ---------------------------------------------------------------------------
// Bytes of a commit in runs against the same commit page by page

struct RunCase {
    const char* name;
    bool encrypted;
    // Changed pages a session keeps in memory; a small cache spills the rest.
    int32_t cacheCapacity;
};

const RunCase kRunCases[] = {
    {"plain, in memory", false, 1000},
    {"plain, spilled", false, 3},
    {"encrypted, in memory", true, 1000},
    {"encrypted, spilled", true, 3},
};

class PageRunWriteTest : public ::testing::TestWithParam<RunCase> {
protected:
    // Three commits from one seed: 80 new pages (runs longer than a write
    // takes), then every page but each third one changed and 10 more added
    // (runs cut by gaps), then 5 pages given back and a few changed.
    // Slice by slice, the fault file system writes each page by itself, as
    // a file without gathered writes does.
    Bytes Commits(const std::string& path, bool sliceBySlice) {
        std::optional<FaultFileSystem> files;
        if (sliceBySlice) files.emplace();
        platform::SeedRandom(20261214);
        const RunCase& c = GetParam();
        const TQVNPassword password = c.encrypted ? TQVNPassword{"runs", craRijndael_128} : TQVNPassword{};
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, password, kPageSize, 8);
        pm.SetCacheCapacity(c.cacheCapacity);
        std::vector<int32_t> pages;
        const auto add = [&](int count, int round) {
            for (int i = 0; i < count; ++i) {
                TQVNPage* p = pm.AddPage(0, ptTableRecord);
                std::memset(p->PageData(), Fill(p->PageNo(), round), size_t(p->PageDataSize()));
                pages.push_back(p->PageNo());
                pm.PutPage(p);
            }
        };
        add(80, 0);
        pm.ApplyChanges(0);
        for (size_t i = 0; i < pages.size(); ++i) {
            if (i % 3 == 0) continue;
            TQVNPage* p = pm.GetPage(0, pages[i], ptTableRecord, false);
            std::memset(p->PageData(), Fill(pages[i], 1), size_t(p->PageDataSize()));
            p->SetIsDirty(true);
            pm.PutPage(p);
        }
        add(10, 1);
        pm.ApplyChanges(0);
        for (int i = 0; i < 5; ++i) pm.RemovePage(0, pages[size_t(10 + i)]);
        for (int i = 40; i < 45; ++i) {
            TQVNPage* p = pm.GetPage(0, pages[size_t(i)], ptTableRecord, false);
            std::memset(p->PageData(), Fill(pages[size_t(i)], 2), size_t(p->PageDataSize()));
            p->SetIsDirty(true);
            pm.PutPage(p);
        }
        pm.ApplyChanges(0);
        expectedPages = pages;
        pm.CloseDatabase();
        return ReadAll(path);
    }

    TempFolder folder;
    std::vector<int32_t> expectedPages;
};

TEST_P(PageRunWriteTest, RunsWriteTheSameFileAsPageByPage) {
    const Bytes bySlices = Commits(folder.File("slices.db"), true);
    const Bytes gathered = Commits(folder.File("gathered.db"), false);
    ASSERT_EQ(bySlices.size(), gathered.size());
    EXPECT_TRUE(bySlices == gathered);

    // And the file holds what the commits wrote: every page its own bytes.
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multi = false;
    const TQVNPassword password = GetParam().encrypted ? TQVNPassword{"runs", craRijndael_128} : TQVNPassword{};
    pm.OpenDatabase(folder.File("gathered.db"), password, readOnly, repair, false, multi);
    ASSERT_FALSE(repair);
    for (size_t i = 0; i < expectedPages.size(); ++i) {
        if (i >= 10 && i < 15) continue;  // given back
        const int32_t no = expectedPages[i];
        const int round = i >= 40 && i < 45 ? 2 : (i % 3 == 0 && i < 80 ? 0 : 1);
        TQVNPage* p = pm.GetPage(0, no, ptTableRecord, false);
        const uint8_t* data = p->PageData();
        const bool same = std::all_of(data, data + p->PageDataSize(), [&](uint8_t b) { return b == Fill(no, round); });
        pm.PutPage(p);
        EXPECT_TRUE(same) << "page " << no;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRunWriteTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// A run write that fails

class PageRunFaultTest : public ::testing::Test {
protected:
    static constexpr int kRunPages = 40;
    // Pages 2 to 41, built and then changed in one commit: a run longer than
    // one write takes.
    void ChangeRun() {
        for (int32_t no = 2; no < 2 + kRunPages; ++no) {
            TQVNPage* p = db.Pages().GetPage(0, no, ptTableRecord, false);
            std::memset(p->PageData(), 'z', size_t(p->PageDataSize()));
            p->SetIsDirty(true);
            db.Pages().PutPage(p);
        }
    }
    // The ordinal, among the commit's writes, of the write of each page.
    std::map<int32_t, int64_t> PageWriteOrdinals() {
        db.Restore();
        EXPECT_EQ(db.Reopen(), 0);
        ChangeRun();
        files.ClearEvents();
        db.Pages().ApplyChanges(0);
        std::map<int32_t, int64_t> ordinals;
        int64_t nth = 0;
        for (const testsupport::FileEvent& e : files.Events()) {
            if (e.Op != FileOp::Write) continue;
            ++nth;
            if (e.Path == db.Path() && e.Count == kPageSize && e.Offset >= kFirstPage &&
                (e.Offset - kFirstPage) % kPageSize == 0)
                ordinals[int32_t((e.Offset - kFirstPage) / kPageSize)] = nth;
        }
        return ordinals;
    }
    static int32_t StoredState(const Bytes& file, int32_t no) { return Get<int32_t>(file, size_t(PageOffset(no) + 4)); }
    static uint8_t StoredByte(const Bytes& file, int32_t no) { return file[size_t(PageOffset(no) + kHeader)]; }

    TempFolder folder;
    storagetest::ShortWaits waits{3, 1};
    storagetest::SleepRecorder sleeps;
    FaultFileSystem files;
    DiskCase db{folder.File("run.db")};
};

struct RunFault {
    const char* name;
    int32_t page;  // the page whose write fails
    // The write and its one retry fail, else only the write: the retry
    // goes through.
    bool forGood;
    bool shortWrite;
};

TEST_F(PageRunFaultTest, AFailedRunWriteNamesItsPageKeepsTheFileAndARetryStampsEachPageOnce) {
    db.Build(kRunPages);
    const std::map<int32_t, int64_t> ordinals = PageWriteOrdinals();
    ASSERT_EQ(ordinals.size(), size_t(kRunPages));
    const RunFault faults[] = {
        {"first page of the run, for good", 2, true, false},
        {"inside the first write, for good", 20, true, false},
        {"last page of a full write, for good", 33, true, false},
        {"first page of the second write, for good", 34, true, false},
        {"last page, for good", 41, true, false},
        {"inside, once", 20, false, false},
        {"short, inside", 20, false, true},
    };
    for (const RunFault& f : faults) {
        SCOPED_TRACE(f.name);
        db.Restore();
        ASSERT_EQ(db.Reopen(), 0);
        const Bytes before = ReadAll(db.Path());
        ChangeRun();
        // Counted from the commit's first write: the journal and the mark
        // come before the pages.
        if (f.shortWrite)
            files.Short(FileOp::Write, ordinals.at(f.page), 100);
        else
            files.Fail(FileOp::Write, ordinals.at(f.page), EIO, f.forGood ? 2 : 1);
        std::string message;
        const int32_t code = storagetest::NativeErrorOf([&] { db.Pages().ApplyChanges(0); }, &message);
        files.ClearRules();
        if (f.forGood) {
            EXPECT_EQ(code, 10469) << message;
            const std::string position = "Position = " + std::to_string(PageOffset(f.page)) + ", Count = 4096";
            EXPECT_NE(message.find(position), std::string::npos) << message;
            EXPECT_NE(message.find("ErrorCode:5"), std::string::npos) << message;
            // Taken back: every page reads as before the commit.
            const Bytes after = ReadAll(db.Path());
            for (int32_t no = 2; no < 2 + kRunPages; ++no) EXPECT_EQ(StoredByte(after, no), StoredByte(before, no));
            ASSERT_NO_THROW(db.Pages().ApplyChanges(0));
        } else {
            EXPECT_EQ(code, 0) << message;
        }
        // Stamped as page by page: once per write that reached or tried
        // the page, none for pages the failed commit never reached.
        const Bytes committed = ReadAll(db.Path());
        for (int32_t no = 2; no < 2 + kRunPages; ++no) {
            EXPECT_EQ(StoredByte(committed, no), 'z') << no;
            const int32_t once = NextPageState(StoredState(before, no));
            EXPECT_EQ(StoredState(committed, no), f.forGood && no <= f.page ? NextPageState(once) : once) << no;
        }
        ASSERT_EQ(db.Reopen(), 0);
        EXPECT_FALSE(db.RepairNeeded());
    }
}

// A process that dies after k writes of a commit whose pages form runs, for
// every k: the next open asks for no repair and finds the run whole once the
// final header reached the file, else not at all.
TEST_F(PageRunFaultTest, ACommitOfRunsCutAfterAnyWriteIsWholeOrAbsent) {
    db.Build(kRunPages);
    db.Restore();
    ASSERT_EQ(db.Reopen(), 0);
    ChangeRun();
    const int64_t before = files.Calls(FileOp::Write);
    db.Pages().ApplyChanges(0);
    const int64_t writes = files.Calls(FileOp::Write) - before;
    ASSERT_GE(writes, kRunPages + 3);
    for (int64_t k = 0; k < writes; ++k) {
        SCOPED_TRACE("crash after " + std::to_string(k) + " writes");
        db.Restore();
        ASSERT_EQ(db.Reopen(), 0);
        ChangeRun();
        files.CrashAfterWrites(k);
        db.Pages().ApplyChanges(0);
        files.ClearRules();
        ASSERT_EQ(db.Reopen(), 0);
        EXPECT_FALSE(db.RepairNeeded());
        const bool whole = k == writes - 1;
        for (int32_t no = 2; no < 2 + kRunPages; ++no)
            ASSERT_EQ(db.FirstByte(no), whole ? 'z' : DiskCase::Letter(no)) << no;
    }
}

// A real worker process killed (SIGKILL) between the page writes of a
// commit of 40 new pages: the next open takes back what the journal holds
// and asks for no repair; killed after its final header, the commit is
// there with all its pages.
TEST_F(PageRunFaultTest, AWorkerKilledInsideARunLeavesTheCommitWholeOrAbsent) {
    const std::string path = folder.File("killed.db");
    {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, kPageSize, 8);
    }
    const Bytes base = ReadAll(path);
    int64_t writes = 0;
    {
        storagetest::Worker w;
        ASSERT_EQ(w.Ask("dbopen " + path + " 0"), "ok");
        const std::string answer = w.Ask("crashcommit 40 1000000");
        ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        writes = std::stoll(answer.substr(3));
    }
    ASSERT_GE(writes, 43);
    // Before the run, inside each write of it, after it, and after the final
    // header.
    for (const int64_t k : {int64_t(2), int64_t(10), int64_t(30), int64_t(40), writes - 3, writes - 1}) {
        SCOPED_TRACE("killed after " + std::to_string(k) + " writes");
        storagetest::WriteAll(path, base);
        {
            storagetest::Worker w;
            ASSERT_EQ(w.Ask("dbopen " + path + " 0"), "ok");
            EXPECT_EQ(w.Ask("crashcommit 40 " + std::to_string(k)), "<eof>");
        }
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = true, multi = false;
        pm.OpenDatabase(path, {}, readOnly, repair, false, multi);
        EXPECT_FALSE(repair);
        const bool whole = k == writes - 1;
        EXPECT_EQ(pm.DBHeader()->WriteChangesState, kDBChangesWritten);
        if (!whole) continue;
        for (int32_t no : {2, 20, 41}) {
            TQVNPage* p = pm.GetPage(0, no, ptTableRecord, false);
            EXPECT_EQ(p->PageData()[100], 0x40 + no % 26) << no;
            pm.PutPage(p);
        }
    }
}

}  // namespace
