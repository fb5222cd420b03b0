// The rollback journal of a commit cut short: who takes it back, which
// journals are never replayed, what an open that cannot write does with
// one, and a full disk failing before anything is written in place.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "db/storage/CommitCrashSupport.h"
#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "support/FaultFileSystem.h"

using storagetest::Bytes;
using storagetest::DiskCase;
using storagetest::NativeErrorOf;
using storagetest::ReadAll;
using storagetest::ShortWaits;
using storagetest::SleepRecorder;
using storagetest::TempFolder;
using storagetest::WriteAll;
using testsupport::FaultFileSystem;
using testsupport::FileOp;

namespace {

class JournalTest : public ::testing::Test {
public:
    // Pages 2 and 4 changed to 'z' in one commit, which stops after its
    // k-th write as a process that dies there: by default after the page 2
    // write, with the "writing" mark on disk and page 4 not yet written.
    void CutCommit(DiskCase& db, int64_t k = 4, bool multiUser = false) {
        ASSERT_EQ(db.Reopen(multiUser), 0);
        db.ChangePages({2, 4}, 'z');
        files.CrashAfterWrites(k);
        db.Pages().ApplyChanges(0);
        files.ClearRules();
    }
    // The bytes of the file and the first data byte of page 2 as stored,
    // without opening the database.
    static char StoredFirstByte(const std::string& path, int32_t pageNo) {
        return static_cast<char>(ReadAll(path)[DiskCase::kFirstPage + int64_t(pageNo) * DiskCase::kPageSize + 40]);
    }
    static std::string Journal(const DiskCase& db) { return db.Path() + "-journal"; }

    TempFolder folder;
    SleepRecorder sleeps;
    ShortWaits waits{3, 1};
    FaultFileSystem files;
};

TEST_F(JournalTest, TheNextOpenTakesACutCommitBackWhole) {
    DiskCase db(folder.File("cut.db"));
    db.Build(4);
    CutCommit(db);
    ASSERT_EQ(StoredFirstByte(db.Path(), 2), 'z');  // half written
    ASSERT_EQ(ReadAll(db.Path())[42], 1);
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_FALSE(db.RepairNeeded());
    EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
    EXPECT_EQ(db.FirstByte(4), DiskCase::Letter(4));
    EXPECT_EQ(ReadAll(Journal(db)).size(), 0u) << "a journal taken back is cut";
    // The file goes on as before: a commit after it is whole.
    TQVNPage* p = db.Pages().GetPage(0, 4, ptTableRecord, false);
    p->PageData()[0] = 'y';
    p->SetIsDirty(true);
    db.Pages().PutPage(p);
    db.Pages().ApplyChanges(0);
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_EQ(db.FirstByte(4), 'y');
    EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
}

// A commit whose before-images outgrow what the journal keeps in memory: the
// records go out in several writes, each batch after the first built in the
// buffer the last one left, and every page still comes back as it was.
TEST_F(JournalTest, ACutCommitOfManyPagesComesBackWhole) {
    constexpr int32_t kFirst = 2, kChanged = 400;  // about 1.6 MB of images
    DiskCase db(folder.File("many.db"));
    db.Build(kFirst + kChanged);
    ASSERT_EQ(db.Reopen(), 0);
    for (int32_t no = kFirst; no < kFirst + kChanged; ++no) {
        TQVNPage* p = db.Pages().GetPage(0, no, ptTableRecord, false);
        ASSERT_EQ(static_cast<char>(p->PageData()[0]), DiskCase::Letter(no)) << no;
        std::memset(p->PageData(), 'z', static_cast<size_t>(p->PageDataSize()));
        p->SetIsDirty(true);
        db.Pages().PutPage(p);
    }
    // Cut once the journal is whole and the pages have begun to go in place.
    files.CrashAfterWrites(12);
    db.Pages().ApplyChanges(0);
    files.ClearRules();
    const Bytes cut = ReadAll(db.Path());
    int written = 0;
    for (int32_t no = kFirst; no < kFirst + kChanged; ++no)
        written += cut[DiskCase::kFirstPage + int64_t(no) * DiskCase::kPageSize + 40] == 'z';
    ASSERT_GT(written, 0) << "the cut came before any page was written in place";
    ASSERT_LT(written, kChanged) << "the cut came after the commit was whole";
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_FALSE(db.RepairNeeded());
    // Each page's data as before the commit; only the stamps in page headers
    // are new after a take-back.
    const Bytes now = ReadAll(db.Path());
    ASSERT_EQ(now.size(), db.Built().size());
    for (int32_t no = kFirst; no < kFirst + kChanged; ++no) {
        const int64_t from = DiskCase::kFirstPage + int64_t(no) * DiskCase::kPageSize + 40;
        const int64_t to = DiskCase::kFirstPage + int64_t(no + 1) * DiskCase::kPageSize;
        ASSERT_TRUE(std::equal(now.begin() + from, now.begin() + to, db.Built().begin() + from)) << "page " << no;
    }
}

// An encrypted file: the journal holds the pages as stored, so what it writes
// back decrypts and passes its CRC, and no plain text reaches the journal.
TEST_F(JournalTest, AnEncryptedFileIsTakenBackAndItsJournalHoldsNoPlainText) {
    DiskCase db(folder.File("secret.db"));
    db.Build(4, TQVNPassword{"journal secret", craTwofish_256});
    CutCommit(db);
    const Bytes journal = ReadAll(Journal(db));
    const std::string letters(64, DiskCase::Letter(2));
    EXPECT_EQ(std::string(journal.begin(), journal.end()).find(letters), std::string::npos);
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_FALSE(db.RepairNeeded());
    EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
    EXPECT_EQ(db.FirstByte(4), DiskCase::Letter(4));
}

// A journal that does not belong to the commit the file was cut in is never
// written back: the file keeps its half-written page and asks for repair.
TEST_F(JournalTest, AStaleJournalIsNeverReplayed) {
    const auto patch = [](const std::string& file, int64_t at, uint8_t xorWith) {
        Bytes b = ReadAll(file);
        ASSERT_LT(at, static_cast<int64_t>(b.size()));
        b[static_cast<size_t>(at)] ^= xorWith;
        WriteAll(file, b);
    };
    const struct {
        const char* name;
        std::function<void(JournalTest&, DiskCase&)> spoil;
    } cases[] = {
        {"of another file",
         [](JournalTest& t, DiskCase& db) {
             DiskCase other(t.folder.File("other.db"));
             other.Build(6);
             t.CutCommit(other);
             std::filesystem::copy_file(other.Path() + "-journal", db.Path() + "-journal",
                                        std::filesystem::copy_options::overwrite_existing);
         }},
        {"of an earlier commit",
         [](JournalTest& t, DiskCase& db) {
             // The journal of a commit cut at the same place, before a
             // commit that went through.
             const Bytes cut = ReadAll(db.Path());
             const Bytes journal = ReadAll(db.Path() + "-journal");
             ASSERT_EQ(db.Reopen(), 0);
             TQVNPage* p = db.Pages().GetPage(0, 3, ptTableRecord, false);
             p->SetIsDirty(true);
             db.Pages().PutPage(p);
             db.Pages().ApplyChanges(0);
             t.CutCommit(db);
             WriteAll(db.Path() + "-journal", journal);
             (void)cut;
         }},
        {"cut in its last record",
         [](JournalTest&, DiskCase& db) {
             std::filesystem::resize_file(db.Path() + "-journal", 512 + 2 * (8 + 4096) - 100);
         }},
        {"with a record's byte changed", [&](JournalTest&, DiskCase& db) { patch(db.Path() + "-journal", 512 + 300, 1); }},
        {"with its header's byte changed", [&](JournalTest&, DiskCase& db) { patch(db.Path() + "-journal", 30, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCase db(folder.File("stale.db"));
        db.Build(4);
        std::filesystem::remove(Journal(db));
        CutCommit(db);
        c.spoil(*this, db);
        if (HasFatalFailure()) return;
        const Bytes before = ReadAll(db.Path());
        ASSERT_EQ(db.Reopen(), 0);
        EXPECT_TRUE(db.RepairNeeded());
        EXPECT_EQ(ReadAll(db.Path()), before) << "nothing was written back";
        EXPECT_EQ(ReadAll(Journal(db)).size(), 0u) << "the stale journal is cut";
        db.Reopen();
    }
}

// An open that cannot write leaves a journal that it cannot take back where
// it is, asks for repair rather than read half-written pages as whole, and
// the next open that can write takes the journal back.
TEST_F(JournalTest, AnOpenThatCannotWriteLeavesTheJournalAndAsksForRepair) {
    DiskCase db(folder.File("ro.db"));
    db.Build(4);
    CutCommit(db);
    const Bytes file = ReadAll(db.Path());
    const Bytes journal = ReadAll(Journal(db));
    {
        TQVNDiskPageManager pm;
        bool readOnly = true, repair = false, multi = false;
        ASSERT_EQ(NativeErrorOf([&] { pm.OpenDatabase(db.Path(), {}, readOnly, repair, false, multi); }), 0);
        EXPECT_TRUE(repair);
    }
    EXPECT_EQ(ReadAll(db.Path()), file);
    EXPECT_EQ(ReadAll(Journal(db)), journal);
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_FALSE(db.RepairNeeded());
    EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
}

// A file marked as cut in a commit that no journal can take back needs
// repair; no commit may write "written" over that mark.
TEST_F(JournalTest, ACommitRefusesAFileThatNeedsRepair) {
    DiskCase db(folder.File("mark.db"));
    db.Build(4);
    CutCommit(db);
    std::filesystem::remove(Journal(db));
    ASSERT_EQ(db.Reopen(), 0);
    ASSERT_TRUE(db.RepairNeeded());
    TQVNPage* p = db.Pages().GetPage(0, 3, ptTableRecord, false);
    p->SetIsDirty(true);
    db.Pages().PutPage(p);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { db.Pages().ApplyChanges(0); }, &message), 10485);
    EXPECT_NE(message.find("needs repair"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(db.Path())[42], 1);
    db.Pages().CancelChanges(0);
}

// Another page manager of the file (as another process) that takes the
// header lock for any purpose takes the journal back first.
TEST_F(JournalTest, EveryTakerOfTheHeaderLockTakesTheJournalBack) {
    const struct {
        const char* name;
        std::function<void(TQVNDiskPageManager&)> take;
    } takers[] = {
        {"a commit",
         [](TQVNDiskPageManager& pm) {
             TQVNPage* p = pm.GetPage(0, 3, ptTableRecord, false);
             p->SetIsDirty(true);
             pm.PutPage(p);
             pm.ApplyChanges(0);
         }},
        {"a page allocation",
         [](TQVNDiskPageManager& pm) {
             pm.PutPage(pm.AddPage(0, ptTableRecord));
             pm.CancelChanges(0);
         }},
        {"a page count", [](TQVNDiskPageManager& pm) { pm.GetPageCount(); }},
    };
    for (const auto& t : takers) {
        SCOPED_TRACE(t.name);
        DiskCase db(folder.File("taker.db"));
        db.Build(4);
        TQVNDiskPageManager survivor;
        bool readOnly = false, repair = false, multi = true;
        ASSERT_EQ(NativeErrorOf([&] { survivor.OpenDatabase(db.Path(), {}, readOnly, repair, false, multi); }), 0);
        CutCommit(db, 4, true);
        db.Drop();
        ASSERT_EQ(StoredFirstByte(db.Path(), 2), 'z');
        // The survivor reads the half-written page before anyone takes the
        // commit back.
        TQVNPage* p = survivor.GetPage(0, 2, ptTableRecord, true);
        EXPECT_EQ(p->PageData()[0], 'z');
        survivor.PutPage(p);
        t.take(survivor);
        EXPECT_EQ(StoredFirstByte(db.Path(), 2), DiskCase::Letter(2));
        EXPECT_EQ(ReadAll(db.Path())[42], 2);
        p = survivor.GetPage(0, 2, ptTableRecord, true);
        EXPECT_EQ(static_cast<char>(p->PageData()[0]), DiskCase::Letter(2));
        survivor.PutPage(p);
    }
}

// A process that read a half-written page, while a third one took the
// commit back and then wrote the same page: the restored page carried a
// stamp nobody held, so the reader sees the third one's page, not the half
// one it kept.
TEST_F(JournalTest, AReaderOfTheHalfWrittenPageSeesTheNextCommitNotIt) {
    DiskCase db(folder.File("stamps.db"));
    db.Build(4);
    const auto open = [&](TQVNDiskPageManager& pm) {
        bool readOnly = false, repair = false, multi = true;
        ASSERT_EQ(NativeErrorOf([&] { pm.OpenDatabase(db.Path(), {}, readOnly, repair, false, multi); }), 0);
        EXPECT_FALSE(repair);
    };
    TQVNDiskPageManager survivor;
    open(survivor);
    CutCommit(db, 4, true);
    db.Drop();
    TQVNPage* p = survivor.GetPage(0, 2, ptTableRecord, true);
    ASSERT_EQ(p->PageData()[0], 'z');
    survivor.PutPage(p);
    {
        TQVNDiskPageManager third;
        open(third);  // takes the commit back
        p = third.GetPage(0, 2, ptTableRecord, false);
        ASSERT_EQ(static_cast<char>(p->PageData()[0]), DiskCase::Letter(2));
        p->PageData()[0] = 't';
        p->SetIsDirty(true);
        third.PutPage(p);
        third.ApplyChanges(0);
    }
    p = survivor.GetPage(0, 2, ptTableRecord, true);
    EXPECT_EQ(p->PageData()[0], 't');
    survivor.PutPage(p);
}

// A full disk, through the fault layer: the growth of the file or the
// journal's write fails with errno 28 before anything is written in place;
// the file is not marked, and once there is room the same session commits.
TEST_F(JournalTest, AFullDiskFailsBeforeAnythingIsWrittenInPlace) {
    const struct {
        const char* name;
        FileOp op;
        int32_t code;
    } cases[] = {
        {"growing the file", FileOp::Allocate, 30370},
        {"writing the journal", FileOp::Write, 10484},
        {"flushing the journal", FileOp::Flush, 10484},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCase db(folder.File("full.db"));
        db.Build(4);
        ASSERT_EQ(db.Reopen(), 0);
        TQVNPage* p = db.Pages().GetPage(0, 2, ptTableRecord, false);
        p->PageData()[0] = 'z';
        p->SetIsDirty(true);
        db.Pages().PutPage(p);
        const char storedBefore = StoredFirstByte(db.Path(), 2);
        // The pages make the file grow; the journal's calls come in the commit.
        const auto addPages = [&] {
            for (int i = 0; i < 40; ++i) db.Pages().PutPage(db.Pages().AddPage(0, ptTableRecord));
        };
        if (c.op != FileOp::Allocate) addPages();
        files.Fail(c.op, 1, ENOSPC, 0);
        std::string message;
        const int32_t got = NativeErrorOf(
            [&] {
                if (c.op == FileOp::Allocate) addPages();
                db.Pages().ApplyChanges(0);
            },
            &message);
        EXPECT_EQ(got, c.code) << message;
        EXPECT_NE(message.find("ErrorCode:28"), std::string::npos) << message;
        EXPECT_EQ(ReadAll(db.Path())[42], 2) << "the file is not marked";
        EXPECT_EQ(StoredFirstByte(db.Path(), 2), storedBefore) << "no page was written in place";
        files.ClearRules();
        EXPECT_EQ(NativeErrorOf([&] { db.Pages().ApplyChanges(0); }), 0);
        ASSERT_EQ(db.Reopen(), 0);
        EXPECT_FALSE(db.RepairNeeded());
        EXPECT_EQ(db.FirstByte(2), 'z');
        EXPECT_EQ(db.FirstByte(3), DiskCase::Letter(3));
    }
}

// The same on a real file system of 1 MiB, where this machine lets a test
// mount one.
TEST_F(JournalTest, AFullRealFileSystemFailsCleanlyAndWorksOnceThereIsRoom) {
    const std::string mountPoint = folder.File("small");
    std::filesystem::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    DiskCase db(mountPoint + "/full.db");
    db.Build(4);
    const std::string filler = mountPoint + "/filler";
    {
        // Fills what is left, so that the file cannot grow.
        Bytes block(4096, 'f');
        Bytes all;
        std::error_code ec;
        while (std::filesystem::space(mountPoint, ec).available >= block.size() && !ec) {
            all.insert(all.end(), block.begin(), block.end());
            WriteAll(filler, all);
        }
    }
    ASSERT_EQ(db.Reopen(), 0);
    std::string message;
    int32_t got = 0;
    for (int i = 0; i < 400 && got == 0; ++i) {
        got = NativeErrorOf(
            [&] {
                TQVNPage* p = db.Pages().AddPage(0, ptTableRecord);
                p->PageData()[0] = 'n';
                db.Pages().PutPage(p);
                db.Pages().ApplyChanges(0);
            },
            &message);
    }
    ASSERT_NE(got, 0) << "the disk never filled";
    EXPECT_NE(message.find("ErrorCode:28"), std::string::npos) << message;
    db.Pages().CancelChanges(0);
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_FALSE(db.RepairNeeded());
    EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
    std::filesystem::remove(filler);
    TQVNPage* p = db.Pages().GetPage(0, 2, ptTableRecord, false);
    p->PageData()[0] = 'z';
    p->SetIsDirty(true);
    db.Pages().PutPage(p);
    EXPECT_EQ(NativeErrorOf([&] { db.Pages().ApplyChanges(0); }), 0);
    ASSERT_EQ(db.Reopen(), 0);
    EXPECT_EQ(db.FirstByte(2), 'z');
}

}  // namespace
