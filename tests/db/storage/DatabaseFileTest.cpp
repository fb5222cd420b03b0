// The database file: modes, positioned I/O, locks against another process,
// the re-open of a broken handle, the signature search and CallWithRetries.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "StorageTestUtil.h"
#include "db/components/QVNMain.h"
#include "db/storage/QVNDiskFile.h"
#include "platform/os/FileRemoval.h"
#include "support/FaultFileSystem.h"

using storagetest::NativeErrorOf;
using testsupport::FaultFileSystem;
using storagetest::SleepRecorder;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// Replaces existing contents. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the caller opens it again.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DatabaseFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Holds the pauses asked for, in order. The re-open and retry tests compare them.
    SleepRecorder sleeps;
};

TEST_F(DatabaseFileTest, CreateReplacesAReadOnlyFileAndOpensExclusively) {
    const std::string path = folder.File("a.db");
    WriteFile(path, "old contents");
    ::chmod(path.c_str(), 0444);
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    EXPECT_TRUE(f.IsOpened());
    // The 12 old bytes are gone, although the file was read-only.
    EXPECT_EQ(f.GetSize(), 0);
    // The arguments are the buffer, the byte count, the position and the native error to raise if
    // the write fails.
    f.WriteBuffer("new", 3, 0, 1);
    TQVNDatabaseFile other;
    std::string msg;
    // Even a reader that denies nothing is refused, because the file was created for exclusive
    // use. The system's text for EACCES is part of the message.
    EXPECT_EQ(NativeErrorOf([&] { other.OpenFile(path, amReadOnly, smShareDenyNone); }, &msg), 30364);
    EXPECT_NE(msg.find(std::strerror(EACCES)), std::string::npos) << msg;
    f.CloseFile();
    EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(DatabaseFileTest, CreateOverAFileAnotherProcessUsesFailsAndKeepsIt) {
    const std::string path = folder.File("busy.db");
    WriteFile(path, "kept");
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    TQVNDatabaseFile f;
    EXPECT_EQ(NativeErrorOf([&] { f.CreateAndOpenFile(path); }), 30361);
    // The failure must come before the old file is emptied or removed, or another process would
    // lose its data.
    EXPECT_EQ(ReadFile(path), "kept");
}

TEST_F(DatabaseFileTest, OpenAndCreateErrors) {
    TQVNDatabaseFile f;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { f.CreateAndOpenFile(""); }, &msg), 30374);
    EXPECT_EQ(msg, "Cannot create file with blank FileName - Native error: 30374");
    const std::string missing = folder.File("missing.db");
    EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(missing, amReadWrite, smShareDenyNone); }, &msg), 30364);
    EXPECT_EQ(msg, "Cannot open file:'" + missing + "' Error code: 2. ErrorMessage: No such file or directory" +
                       " - Native error: 30364");
    // The modes are checked before the file is looked for: the path is missing, yet the answer is
    // 30366 and not 30364. The same goes for the share mode below.
    EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(missing, TQVNAccessMode(2), smShareDenyNone); }, &msg), 30366);
    EXPECT_EQ(msg, "Unknown Access mode: '2' - Native error: 30366");
    EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(missing, amReadOnly, TQVNShareMode(3)); }), 30367);
    f.CreateAndOpenFile(folder.File("x.db"));
    // An object that is already open is refused ahead of the other checks, so the missing path
    // does not matter, and the create below does not make that file.
    EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(missing, amReadOnly, smShareDenyNone); }, &msg), 30377);
    EXPECT_EQ(msg, "Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
    EXPECT_EQ(NativeErrorOf([&] { f.CreateAndOpenFile(missing); }), 30377);
}

TEST_F(DatabaseFileTest, EveryOperationOnAClosedFileNamesItself) {
    TQVNDatabaseFile f;
    uint8_t b[4];
    // ReadBuffer appears twice because it has two overloads, with and without an error code.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"CloseFile", [&] { f.CloseFile(); }},
        {"ReadBuffer", [&] { f.ReadBuffer(b, 4, 0, 1); }},
        {"ReadBuffer", [&] { f.ReadBuffer(b, 4, 0); }},
        {"WriteBuffer", [&] { f.WriteBuffer(b, 4, 0, 1); }},
        {"FlushFileBuffers", [&] { f.FlushFileBuffers(); }},
        {"GetSize", [&] { f.GetSize(); }},
        {"SetSize", [&] { f.SetSize(0); }},
        {"GetPosition", [&] { f.GetPosition(); }},
        {"SetPosition", [&] { f.SetPosition(0); }},
        {"LockByte", [&] { f.LockByte(0, 1); }},
        {"UnlockByte", [&] { f.UnlockByte(0, 1); }},
        {"IsByteLocked", [&] { f.IsByteLocked(0); }},
        {"IsRegionLocked", [&] { f.IsRegionLocked(0, 2); }},
    };
    for (const auto& [name, call] : cases) {
        std::string msg;
        // The closed-file error takes precedence over the code the caller passes, which is 1 in
        // several of these calls.
        EXPECT_EQ(NativeErrorOf(call, &msg), 30376) << name;
        EXPECT_EQ(msg, std::string("Cannot perform this operation (") + name +
                           ") on a closed file - Native error: 30376");
    }
}

TEST_F(DatabaseFileTest, ReadsReportHowManyBytesTheyGot) {
    const std::string path = folder.File("empty.db");
    WriteFile(path, "");
    TQVNDatabaseFile f;
    f.OpenFile(path, amReadWrite, smShareDenyNone);
    uint8_t header[76];
    // The fill makes a stray write visible: after a read that got nothing the buffer must still
    // hold AB.
    std::memset(header, 0xAB, sizeof header);
    // The overload without an error code answers true although no byte was read, so true does not
    // mean the buffer was filled. Read gives the count.
    EXPECT_TRUE(f.ReadBuffer(header, 76, 0));
    EXPECT_EQ(header[0], 0xAB);
    const TQVNReadAnswer answer = f.Read(header, 76, 0);
    EXPECT_FALSE(answer.Failed());
    EXPECT_EQ(answer.Got, 0);
    // Writing 6 bytes at position 2 of an empty file leaves two zero bytes in front and a size of
    // 8. The read of 76 below therefore gets 8 and leaves the position there.
    f.WriteBuffer("abcdef", 6, 2, 1);
    EXPECT_EQ(f.ReadBuffer(header, 76, 0, 1), 8);
    EXPECT_EQ(f.GetPosition(), 8);
    EXPECT_EQ(std::memcmp(header, "\0\0abcdef", 8), 0);
    // A negative position fails with the caller's own code.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(header, 4, -1, 10464); }), 10464);
}

TEST_F(DatabaseFileTest, PositionsBeyondFourGigabytes) {
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(folder.File("big.db"));
    // This is 5368709127, beyond the 4294967296 that 32 bits can count. Cut to 32 bits it would
    // become 1073741831, and the size checks would fail.
    const int64_t far = (int64_t(5) << 30) + 7;
    f.WriteBuffer("far", 3, far, 1);
    EXPECT_EQ(f.GetSize(), far + 3);
    char back[3];
    EXPECT_EQ(f.ReadBuffer(back, 3, far, 1), 3);
    EXPECT_EQ(std::string(back, 3), "far");
    // Cuts off exactly the three bytes written above.
    f.SetSize(far);
    EXPECT_EQ(f.GetSize(), far);
    f.FlushFileBuffers();
}

TEST_F(DatabaseFileTest, WriteThatCannotCompleteRaisesTheCallersCode) {
    const std::string path = folder.File("limited.db");
    // The size limit applies to a whole process and cannot be raised again without privilege, so
    // it is set in a child and ends with it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A write past the limit raises this signal, which ends the process by default. Ignored,
        // it lets the write fail with an error that the class can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Stays 0 if nothing is thrown, which makes the child exit with 1. The child leaves
        // through _exit, so it does not run the test framework's or the fixture's cleanup a second
        // time.
        int code = 0;
        try {
            TQVNDatabaseFile f;
            f.CreateAndOpenFile(path);
            std::vector<char> page(8192, 'x');
            // At most 4096 of the 8192 bytes fit under the limit, so a partial write must also
            // count as a failure.
            f.WriteBuffer(page.data(), 8192, 0, 10469);
        } catch (const EQVNException& e) {
            code = e.NativeError;
        }
        ::_exit(code == 10469 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal fails this check too, since its status then holds no exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DatabaseFileTest, LockOfAByteTheWorkerHoldsIsRefusedAndProbesTakeNothing) {
    const std::string path = folder.File("locks.db");
    WriteFile(path, "x");
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    ASSERT_EQ(w.Ask("lock 360 1"), "done");
    TQVNDatabaseFile f;
    f.OpenFile(path, amReadWrite, smShareDenyNone);
    EXPECT_FALSE(f.LockByte(360, 1));
    EXPECT_TRUE(f.IsByteLocked(360));
    // The region covers bytes 355 to 364 and so contains 360. The one below starts at 361 and runs
    // to 375, just past the lock.
    EXPECT_TRUE(f.IsRegionLocked(355, 10));
    EXPECT_FALSE(f.IsByteLocked(358));
    EXPECT_FALSE(f.IsRegionLocked(361, 15));
    EXPECT_EQ(w.Ask("lock 358 1"), "done");  // the probe left the byte free
    EXPECT_EQ(w.Ask("unlock 360 1"), "done");
    EXPECT_TRUE(f.LockByte(360, 1));
    // Locks do not nest: a second request for a byte this handle holds is refused, and one unlock
    // is enough to release it.
    EXPECT_FALSE(f.LockByte(360, 1));  // the same handle twice
    EXPECT_TRUE(f.IsByteLocked(360));  // held here
    EXPECT_EQ(w.Ask("lock 360 1"), "refused");
    // Unlocking a byte that is not held answers false, as does the second unlock of 360.
    EXPECT_FALSE(f.UnlockByte(359, 1));
    EXPECT_TRUE(f.UnlockByte(360, 1));
    EXPECT_FALSE(f.UnlockByte(360, 1));
    // Refused locks and unlocks are ordinary answers and must not be taken for a broken handle.
    EXPECT_FALSE(f.WasCriticalError());
}

TEST_F(DatabaseFileTest, UnlockAnswersTrueInDesignMode) {
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(folder.File("design.db"));
    // The flag is global. It is put back before the check, so neither a failed check nor a later
    // test sees it set.
    SetIsDesignMode(true);
    // Byte 100 was not locked, which outside design mode gives false.
    const bool unlocked = f.UnlockByte(100, 1);
    SetIsDesignMode(false);
    EXPECT_TRUE(unlocked);
}

TEST_F(DatabaseFileTest, DesignTimeBracketsNest) {
    const std::string path = folder.File("nest.db");
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    // The design-time open takes no path, so the object keeps the one from this create after it is
    // closed.
    f.CloseFile();
    f.OpenFileForDesignTime();
    f.OpenFileForDesignTime();
    // Two opens need two closes: the first lowers the depth from 2 to 1 and the file stays open.
    f.CloseFileForDesignTime();
    EXPECT_TRUE(f.IsOpened());
    f.CloseFileForDesignTime();
    EXPECT_FALSE(f.IsOpened());
    // A close too many is ignored, unlike CloseFile, which raises 30376 on a closed file.
    f.CloseFileForDesignTime();
    EXPECT_FALSE(f.IsOpened());
}

TEST_F(DatabaseFileTest, BrokenHandleIsReopenedWhenItHoldsNoLocks) {
    const std::string path = folder.File("reopen.db");
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    f.WriteBuffer("data", 4, 0, 1);
    f.CloseFile();
    FaultFileSystem files;
    // Opened again with files in place, so that BreakOpenFiles reaches this handle.
    f.OpenFile(path, amReadWrite, smShareDenyNone);
    files.BreakOpenFiles();  // the handle stops working, as on a lost share
    // The lock call meets the broken handle, re-opens the file and then takes the lock, so the
    // caller sees plain success. The read below shows that it is the same file.
    EXPECT_TRUE(f.LockByte(500, 1));
    EXPECT_FALSE(f.WasCriticalError());
    char back[4];
    EXPECT_EQ(f.ReadBuffer(back, 4, 0, 1), 4);
    EXPECT_EQ(std::string(back, 4), "data");
    EXPECT_TRUE(sleeps.pauses.empty());  // the first re-open attempt is immediate
}

TEST_F(DatabaseFileTest, BrokenHandleHoldingLocksIsNotReopenedAndLocksAnswerFalse) {
    const std::string path = folder.File("held.db");
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    f.CloseFile();
    FaultFileSystem files;
    f.OpenFile(path, amReadWrite, smShareDenyNone);
    ASSERT_TRUE(f.LockByte(360, 1));
    files.BreakOpenFiles();
    // The lock on byte 360 belonged to the old handle. A silent re-open would leave the caller
    // believing it still holds it, so the re-open is refused.
    EXPECT_FALSE(f.ReopenDatabaseFile());
    EXPECT_FALSE(f.LockByte(376, 1));  // a critical failure is no lock
    EXPECT_TRUE(f.WasCriticalError());
    char b[4];
    // Reads do not recover either while locks are held. They fail with the code the caller gave.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 4, 0, 10464); }), 10464);
    // Another process is not blocked by the lost locks either way.
    Worker w;
    ASSERT_EQ(w.Ask("open " + path + " rw -"), "ok");
    EXPECT_EQ(w.Ask("lock 376 1"), "done");
}

TEST_F(DatabaseFileTest, ReopenRetriesWithTheTunedPauses) {
    const std::string path = folder.File("gone.db");
    FaultFileSystem files;
    TQVNDatabaseFile f;
    f.CreateAndOpenFile(path);
    files.BreakOpenFiles();
    // With the file gone from its path each attempt to re-open fails, so the whole series of
    // pauses is run through.
    ASSERT_TRUE(platform::RemoveFile(path));
    EXPECT_FALSE(f.ReopenDatabaseFile());
    EXPECT_EQ(sleeps.pauses, (std::vector<int>{1000, 1000}));
}

struct RetryCase {
    int tries;
    // Counted from 1, so 0 matches no call.
    int succeedOnCall;  // 0: never
    int expectedCalls;
    std::vector<int> expectedPauses;
    bool result;
};

// A pause follows each failed call, the last one included: three failures give three pauses, and
// success on the second call gives one. With zero or negative tries the function is not called at
// all and the result is false.
TEST_F(DatabaseFileTest, CallWithRetriesCountsCallsAndPauses) {
    const RetryCase cases[] = {
        {3, 0, 3, {20, 20, 20}, false},
        {3, 2, 2, {20}, true},
        {3, 1, 1, {}, true},
        {0, 1, 0, {}, false},
        {-4, 1, 0, {}, false},
    };
    for (const RetryCase& c : cases) {
        sleeps.pauses.clear();
        int calls = 0;
        const bool result = CallWithRetries(c.tries, 20, [&] { return ++calls == c.succeedOnCall; });
        EXPECT_EQ(result, c.result) << c.tries << "/" << c.succeedOnCall;
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(sleeps.pauses, c.expectedPauses);
    }
}

// A file of `before` zero bytes, then the header signature with the header
// size, then `after` more bytes.
std::string WithSignature(int64_t before, int16_t headerSize = 76, int64_t after = 100) {
    // The mark is 18 bytes long: 16 of text and 2 of header size. The string's length is thus
    // before + 18 + after.
    std::string s(static_cast<size_t>(before), '\0');
    s += "QU0RVANEDATABASE";
    // The size is stored low byte first, so 76 becomes 4C 00.
    s.push_back(static_cast<char>(headerSize & 0xFF));
    s.push_back(static_cast<char>(headerSize >> 8));
    s.append(static_cast<size_t>(after), '\0');
    return s;
}

TEST_F(DatabaseFileTest, SignatureIsFoundAtEveryOffsetAroundWindowBoundaries) {
    std::vector<int64_t> offsets;
    // Consecutive offsets move the 18-byte mark over a window boundary one byte at a time. A
    // search that did not carry the end of one window into the next would miss some of them.
    for (int64_t o = 9975; o <= 10005; ++o) offsets.push_back(o);
    for (int64_t o = 19950; o <= 19990; ++o) offsets.push_back(o);
    offsets.push_back(0);
    offsets.push_back(1000000);
    const std::string path = folder.File("appended.bin");
    for (int64_t offset : offsets) {
        // With 0 the mark is the last thing in the file, so the search must not need further bytes
        // after it.
        for (int64_t after : {int64_t(0), int64_t(100)}) {
            WriteFile(path, WithSignature(offset, 76, after));
            TQVNDatabaseFile f;
            f.OpenFile(path, amReadOnly, smShareDenyNone);
            // The search moves through the file but must put the position back, here to 5.
            f.SetPosition(5);
            int64_t found = -1;
            EXPECT_TRUE(f.FindSignature(found)) << offset << "+" << after;
            EXPECT_EQ(found, offset);
            EXPECT_EQ(f.GetPosition(), 5);
        }
    }
}

TEST_F(DatabaseFileTest, SignatureSearchMissesAndTakesTheFirstMatch) {
    const std::string path = folder.File("search.bin");
    // The text alone is no match: sizes 77 and 75 are passed over. In the fifth case the first
    // part is 12000 + 18 + 100 = 12118 bytes long, so the valid mark behind it starts at 15118.
    // The cut at 9990 + 17 keeps the text and one of the two size bytes.
    struct Case {
        std::string bytes;
        bool found;
        int64_t offset;
    } cases[] = {
        {WithSignature(5000, 77), false, 0},
        {std::string(30000, 'Q'), false, 0},
        {"", false, 0},
        // The signature without the whole header size at the very end.
        {WithSignature(9990, 76, 0).substr(0, 9990 + 17), false, 0},
        {WithSignature(12000, 75) + WithSignature(3000), true, 12118 + 3000},
        {WithSignature(100) + WithSignature(20000), true, 100},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        TQVNDatabaseFile f;
        f.OpenFile(path, amReadOnly, smShareDenyNone);
        // A miss must leave the caller's variable alone, and -7 cannot be mistaken for a found
        // offset.
        int64_t offset = -7;
        EXPECT_EQ(f.FindSignature(offset), c.found) << c.bytes.size();
        EXPECT_EQ(offset, c.found ? c.offset : -7);
    }
}

}  // namespace
