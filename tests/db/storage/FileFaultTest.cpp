// The database file and the page manager over a file system that fails on
// purpose: every raising call reports its code with the first error, short
// reads and writes never pass for complete ones, refused locks answer False,
// and a commit cut after any of its writes is never taken for a good file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/Random.h"
#include "support/FaultFileSystem.h"

using storagetest::Bytes;
using storagetest::DiskCase;
using storagetest::NativeErrorOf;
using storagetest::RaisesNative;
using storagetest::ReadAll;
using storagetest::ShortWaits;
using storagetest::SleepRecorder;
using storagetest::TempFolder;
using testsupport::FaultFileSystem;
using testsupport::FileOp;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FileFaultTest : public ::testing::Test {
protected:
    TempFolder folder;
    SleepRecorder sleeps;
    ShortWaits waits{3, 1};
    FaultFileSystem files;
};

struct RaisingCall {
    const char* name;
    FileOp op;
    int32_t code;
    std::function<void(TQVNDatabaseFile&)> call;
    const char* fileAfter;  // the file's bytes after a successful call over "abcd"
};

const RaisingCall kRaisingCalls[] = {
    {"ReadBuffer", FileOp::Read, 10464, [](TQVNDatabaseFile& f) { char b[4]; f.ReadBuffer(b, 4, 0, 10464); }, "abcd"},
    {"ReadBufferFully", FileOp::Read, 10474, [](TQVNDatabaseFile& f) { char b[4]; f.ReadBufferFully(b, 4, 0, 10474); }, "abcd"},
    {"WriteBuffer", FileOp::Write, 10469, [](TQVNDatabaseFile& f) { f.WriteBuffer("wxyz", 4, 0, 10469); }, "wxyz"},
    {"GetSize", FileOp::Size, 30371, [](TQVNDatabaseFile& f) { f.GetSize(); }, "abcd"},
    {"SetSize", FileOp::Truncate, 30370, [](TQVNDatabaseFile& f) { f.SetSize(2); }, "ab"},
    {"FlushFileBuffers", FileOp::Flush, 30379, [](TQVNDatabaseFile& f) { f.FlushFileBuffers(); }, "abcd"},
};

TEST_F(FileFaultTest, EveryRaisingCallGivesItsCodeWithTheFirstError) {
    const std::string path = folder.File("faults.db");
    for (const RaisingCall& c : kRaisingCalls)
        for (const int error : {EIO, ENOSPC}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::strerror(error));
            TQVNDatabaseFile f;
            f.CreateAndOpenFile(path);
            f.WriteBuffer("abcd", 4, 0, 1);
            // The re-open and the second try fail too, for another reason.
            files.Fail(c.op, 1, error);
            files.Fail(c.op, 2, EACCES, 0);
            std::string msg;
            EXPECT_EQ(NativeErrorOf([&] { c.call(f); }, &msg), c.code);
            EXPECT_TRUE(Contains(msg, "ErrorCode:" + std::to_string(error) + ".")) << msg;
            EXPECT_TRUE(Contains(msg, std::strerror(error))) << msg;
            files.ClearRules();
            f.CloseFile();
        }
}

TEST_F(FileFaultTest, OneFailureIsTriedAgainAndTheCallSucceeds) {
    const std::string path = folder.File("once.db");
    for (const RaisingCall& c : kRaisingCalls) {
        SCOPED_TRACE(c.name);
        TQVNDatabaseFile f;
        f.CreateAndOpenFile(path);
        f.WriteBuffer("abcd", 4, 0, 1);
        files.Fail(c.op, 1, EIO);
        EXPECT_EQ(NativeErrorOf([&] { c.call(f); }), 0);
        files.ClearRules();
        f.CloseFile();
        const Bytes after = ReadAll(path);
        EXPECT_EQ(std::string(after.begin(), after.end()), c.fileAfter);
    }
}

TEST_F(FileFaultTest, ShortWritesAndReadsNeverPassForCompleteOnes) {
    const std::string path = folder.File("short.db");
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    // A full disk takes two of four bytes, again on the second try.
    files.Short(FileOp::Write, 1, 2);
    files.Short(FileOp::Write, 2, 2);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { f.WriteBuffer("abcd", 4, 0, 10469); }, &msg), 10469);
    EXPECT_TRUE(Contains(msg, std::strerror(ENOSPC))) << msg;
    // A short first try that the second completes leaves the whole write.
    files.Short(FileOp::Write, 1, 1);
    f.WriteBuffer("abcd", 4, 0, 10469);
    EXPECT_EQ(ReadAll(path), (Bytes{'a', 'b', 'c', 'd'}));
    // A read cut short is a read that reached the end: the full read refuses it.
    files.Short(FileOp::Read, 1, 3);
    char b[4];
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBufferFully(b, 4, 0, 10474); }, &msg), 10474);
    EXPECT_TRUE(Contains(msg, std::strerror(ENODATA))) << msg;
    files.Short(FileOp::Read, 1, 3);
    const TQVNReadAnswer answer = f.Read(b, 4, 0);
    EXPECT_FALSE(answer.Failed());
    EXPECT_EQ(answer.Got, 3);
}

TEST_F(FileFaultTest, RefusedAndFailedLocksAnswerFalse) {
    const std::string path = folder.File("locks.db");
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    // Refused, and refused again on the second try: not held.
    files.RefuseLocks(1, 2);
    EXPECT_FALSE(f.LockByte(360, 1));
    EXPECT_FALSE(f.WasCriticalError());
    EXPECT_FALSE(f.HoldsLocks());
    // Refused once only: the second try gets it.
    files.RefuseLocks(1, 1);
    EXPECT_TRUE(f.LockByte(360, 1));
    EXPECT_TRUE(f.UnlockByte(360, 1));
    // A critical failure of the lock call is no lock either.
    files.Fail(FileOp::Lock, 1, EIO, 0);
    EXPECT_FALSE(f.LockByte(376, 1));
    EXPECT_TRUE(f.WasCriticalError());
    // A question that cannot be answered counts as locked.
    files.Fail(FileOp::Query, 1, EIO, 0);
    EXPECT_TRUE(f.IsByteLocked(500));
}

TEST_F(FileFaultTest, FailedOpensReportTheirError) {
    const std::string path = folder.File("open.db");
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    f.CloseFile();
    files.Fail(FileOp::Open, 1, EACCES);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(path, amReadWrite, smShareDenyNone); }, &msg), 30364);
    EXPECT_TRUE(Contains(msg, std::strerror(EACCES))) << msg;
    EXPECT_FALSE(f.IsOpened());
    // The removal of the old file is asked through an open too.
    files.Fail(FileOp::Open, 1, EIO, 2);
    EXPECT_EQ(NativeErrorOf([&] { f.CreateAndOpenFile(path); }, &msg), 30361);
    EXPECT_TRUE(Contains(msg, std::strerror(EIO))) << msg;
}

// Every read the open makes, cut short in turn: the open either refuses the
// file with the engine's format error or reads the true header.
TEST_F(FileFaultTest, ShortReadsOfTheHeadersAndPagesFailWithTheirCodes) {
    DiskCase db(folder.File("cut.db"));
    db.Build(3);
    const int64_t readsBefore = files.Calls(FileOp::Read);
    ASSERT_EQ(db.Reopen(), 0);
    const int64_t readsOfAnOpen = files.Calls(FileOp::Read) - readsBefore;
    const int32_t pageCount = db.Pages().DBHeader()->TotalPageCount;
    ASSERT_GT(readsOfAnOpen, 2);
    for (int64_t n = 1; n <= readsOfAnOpen; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " cut");
        files.Short(FileOp::Read, n, 10);
        const int32_t code = db.Reopen();
        files.ClearRules();
        if (code != 0) {
            EXPECT_TRUE(code == 20237 || code == 10470) << db.Message();
            continue;
        }
        EXPECT_EQ(db.Pages().DBHeader()->TotalPageCount, pageCount);
        EXPECT_EQ(db.Pages().DBHeader()->PageSize, DiskCase::kPageSize);
        EXPECT_EQ(db.FirstByte(3), DiskCase::Letter(3));
    }
    // A page read cut short is no page.
    ASSERT_EQ(db.Reopen(), 0);
    files.Short(FileOp::Read, 1, 100);
    EXPECT_TRUE(RaisesNative(20299, [&] { db.FirstByte(2); }));
    files.Fail(FileOp::Read, 1, EIO, 0);
    EXPECT_TRUE(RaisesNative(20299, [&] { db.FirstByte(3); }));
    files.ClearRules();
    EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
}

// A commit whose n-th write or flush fails, once or for good, for every n:
// it raises an engine error (for good at least), and the file is taken back to what it was at
// once (or, when even that fails, at the next open); it never asks for
// repair. After a single failure the same session commits again.
TEST_F(FileFaultTest, AFailingCommitRaisesAndLeavesTheFileAsItWas) {
    DiskCase db(folder.File("commit.db"));
    db.Build(3);
    const auto change = [&] {
        db.ChangePages({2, 4}, 'z');
    };
    ASSERT_EQ(db.Reopen(), 0);
    change();
    const int64_t writesBefore = files.Calls(FileOp::Write), flushesBefore = files.Calls(FileOp::Flush);
    db.Pages().ApplyChanges(0);
    const int64_t counts[] = {files.Calls(FileOp::Write) - writesBefore, files.Calls(FileOp::Flush) - flushesBefore};
    ASSERT_GE(counts[0], 6);  // journal, mark, two pages, final header, the journal's blank
    const FileOp ops[] = {FileOp::Write, FileOp::Flush};
    // The journal's blank comes after the commit is whole: its failure is no
    // failure of the commit.
    const int64_t lasts[] = {counts[0] - 1, counts[1]};
    for (int o = 0; o < 2; ++o) {
        for (int64_t nth = 1; nth <= lasts[o]; ++nth) {
            for (const bool forGood : {false, true}) {
                SCOPED_TRACE(std::string(testsupport::FileOpName(ops[o])) + " " + std::to_string(nth) +
                             (forGood ? " for good" : " once"));
                db.Restore();
                ASSERT_EQ(db.Reopen(), 0);
                change();
                files.Fail(ops[o], nth, ENOSPC, forGood ? 0 : 1);
                // The database file's calls are tried once more, so a single
                // failure there may pass unnoticed; the journal's are not.
                bool raised = false;
                try {
                    db.Pages().ApplyChanges(0);
                } catch (const EQVNException& e) {
                    raised = true;
                    EXPECT_NE(e.Message().find("ErrorCode:28"), std::string::npos) << e.Message();
                }
                EXPECT_TRUE(raised || !forGood);
                if (!forGood) {
                    if (raised) {
                        EXPECT_NO_THROW(db.Pages().ApplyChanges(0));
                    }
                    EXPECT_EQ(db.FirstByte(2), 'z');
                    EXPECT_EQ(db.FirstByte(4), 'z');
                } else {
                    db.Pages().CancelChanges(0);
                }
                files.ClearRules();
                ASSERT_EQ(db.Reopen(), 0);
                EXPECT_FALSE(db.RepairNeeded());
                const char expected2 = forGood ? DiskCase::Letter(2) : 'z';
                const char expected4 = forGood ? DiskCase::Letter(4) : 'z';
                EXPECT_EQ(db.FirstByte(2), expected2);
                EXPECT_EQ(db.FirstByte(4), expected4);
            }
        }
    }
}

// A single-user writer keeps the PFS and EAM pages between allocations, as
// no other process can write the file while its session holds it. A commit that fails for good
// and is taken back must not leave it handing out pages from what it kept:
// after the failure at every write, the pages taken next and the file are
// the ones a multi-user open, which reads those pages for each allocation,
// leaves, and a fresh open finds them whole.
TEST_F(FileFaultTest, PagesTakenAfterAFailedCommitAreTheOnesAMultiUserOpenTakes) {
    DiskCase db(folder.File("taken.db"));
    db.Build(3);
    const auto add = [&](int count, char c) {
        std::vector<int32_t> numbers;
        for (int i = 0; i < count; ++i) {
            TQVNPage* p = db.Pages().AddPage(0, ptTableRecord);
            std::memset(p->PageData(), c, 64);
            numbers.push_back(p->PageNo());
            db.Pages().PutPage(p);
        }
        return numbers;
    };
    ASSERT_EQ(db.Reopen(), 0);
    add(20, 'n');
    db.ChangePages({2}, 'z');
    db.Pages().RemovePage(0, 3);
    const int64_t before = files.Calls(FileOp::Write);
    db.Pages().ApplyChanges(0);
    const int64_t writes = files.Calls(FileOp::Write) - before;
    ASSERT_GE(writes, 4);
    // The journal's blank comes after the commit is whole.
    for (int64_t nth = 1; nth < writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth) + " fails");
        std::vector<int32_t> numbers[2];
        Bytes bytes[2];
        for (const bool multiUser : {false, true}) {
            // The same page stamps in both runs.
            platform::SeedRandom(7);
            db.Restore();
            ASSERT_EQ(db.Reopen(multiUser), 0);
            db.Pages().SetSingleUserWriter(!multiUser);
            add(20, 'n');
            db.ChangePages({2}, 'z');
            db.Pages().RemovePage(0, 3);
            files.Fail(FileOp::Write, nth, ENOSPC, 0);
            EXPECT_THROW(db.Pages().ApplyChanges(0), EQVNException);
            files.ClearRules();
            db.Pages().CancelChanges(0);
            numbers[multiUser] = add(30, 'm');
            db.Pages().ApplyChanges(0);
            db.Drop();
            bytes[multiUser] = ReadAll(db.Path());
            ASSERT_EQ(db.Reopen(), 0);
            EXPECT_FALSE(db.RepairNeeded());
            for (const int32_t no : numbers[multiUser]) EXPECT_EQ(db.FirstByte(no), 'm') << no;
            EXPECT_EQ(db.FirstByte(2), DiskCase::Letter(2));
            EXPECT_TRUE(db.Pages().FreeSpaceManager()->GetPageUsageFromPFS(3));
        }
        EXPECT_EQ(numbers[0], numbers[1]);
        EXPECT_TRUE(bytes[0] == bytes[1]);
    }
}

// A process that dies after k writes of a commit, for every k: the next
// open takes back what the journal holds, asks for no repair, and finds the
// commit whole once its final header reached the file, else not at all.
TEST_F(FileFaultTest, ACommitCutAfterAnyWriteIsWholeOrAbsent) {
    DiskCase db(folder.File("crash.db"));
    db.Build(3);
    const auto change = [&] {
        db.ChangePages({2, 4}, 'z');
        TQVNPage* added = db.Pages().AddPage(0, ptTableRecord);
        std::memset(added->PageData(), 'n', 64);
        db.Pages().PutPage(added);
    };
    // The writes of the whole commit.
    ASSERT_EQ(db.Reopen(), 0);
    change();
    const int64_t before = files.Calls(FileOp::Write);
    db.Pages().ApplyChanges(0);
    const int64_t writes = files.Calls(FileOp::Write) - before;
    ASSERT_GE(writes, 7);  // journal records and header, mark, three pages, final header, blank

    // The last write is the journal's blank; nothing of the file follows it.
    for (int64_t k = 0; k < writes; ++k) {
        SCOPED_TRACE("crash after " + std::to_string(k) + " writes");
        db.Restore();
        ASSERT_EQ(db.Reopen(), 0);
        change();
        files.CrashAfterWrites(k);
        db.Pages().ApplyChanges(0);  // the dying process never learns
        EXPECT_TRUE(files.Crashed());  // at least the last flush is lost
        files.ClearRules();
        ASSERT_EQ(db.Reopen(), 0);
        EXPECT_FALSE(db.RepairNeeded());
        // The final header is the commit's last write but one.
        const bool whole = k == writes - 1;
        EXPECT_EQ(db.FirstByte(2), whole ? 'z' : DiskCase::Letter(2));
        EXPECT_EQ(db.FirstByte(4), whole ? 'z' : DiskCase::Letter(4));
    }
}

// Damage written into the file, one line a case: the next open or read
// names it by its code and a restored file reads as built.
TEST_F(FileFaultTest, DamagedHeadersAndPagesGiveTheirCodes) {
    DiskCase db(folder.File("damaged.db"));
    db.Build(3);
    const struct {
        const char* name;
        std::function<void()> damage;
        int32_t openCode;
        int32_t readCode;  // reading page 3 once open
    } cases[] = {
        {"signature", [&] { db.CorruptHeader(0, {'X', 'X'}); }, 10470, 0},
        {"page size", [&] { db.CorruptHeader(26, {0, 0}); }, 20237, 0},
        {"page type", [&] { db.CorruptPage(3, 8, {ptTableIndex, 0}); }, 0, 20153},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.Restore();
        c.damage();
        EXPECT_TRUE(db.ReopensWith(c.openCode));
        if (c.openCode == 0) {
            EXPECT_TRUE(RaisesNative(c.readCode, [&] { db.FirstByte(3); }));
        }
    }
    db.Restore();
    EXPECT_TRUE(db.ReopensWith(0));
    EXPECT_EQ(db.FirstByte(3), DiskCase::Letter(3));
}

}  // namespace
