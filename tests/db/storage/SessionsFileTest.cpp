// The system files of a new database and the active sessions file: session
// ids handed out by byte-range locks, single-user connections, and the
// sessions file's own lock. Two opens of the file in this process have their
// own handles, so their locks meet like those of two processes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "SystemFilesCase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "support/FaultFileSystem.h"

using storagetest::Bytes;
using storagetest::CreateDatabaseWithSystemFiles;
using storagetest::Get;
using storagetest::PageStart;
using storagetest::RaisesNative;
using storagetest::ReadAll;
using storagetest::ShortWaits;
using storagetest::SleepRecorder;
using storagetest::SystemFilesOpen;
using storagetest::TempFolder;
using testsupport::FaultFileSystem;
using testsupport::FileOp;

namespace {

// File content begins this many bytes into a page, so the byte checks below add it to PageStart to
// step over the page header.
constexpr int kHeader = QVNPageHeaderLayout::Size;
// A lock or release that fails is tried once more on the same handle.
constexpr int64_t kLockCallsOfOneRefusal = 2;
// Passed to Fail so that the first try and its repeat both fail. With one failure only, the repeat
// would succeed and the operation under test would not raise.
constexpr int64_t kUnlockCallsOfOneRelease = 2;

// ---------------------------------------------------------------------------
// Building the system files

TEST(SystemFilesBuildTest, NewDatabaseHoldsDirectorySessionsFileAndEmptyTableListOnPages2To4) {
    TempFolder folder;
    const std::string path = folder.File("new.db");
    CreateDatabaseWithSystemFiles(path, 500);
    const Bytes b = ReadAll(path);
    // An assertion rather than an expectation, because the checks below index straight into the
    // bytes. The start of page 5 is the end of page 4, the last page examined.
    ASSERT_GE(b.size(), PageStart(5));

    struct PageCase {
        int32_t pageNo;
        uint16_t pageType;
        std::vector<uint8_t> data;  // file header and content
    };
    // The bytes are little-endian: 0xF4, 0x01 is 244 + 256 = 500. The directory's Size of 10
    // covers two entries of five bytes, a one-byte number and a four-byte start page, which lead
    // to the sessions file on page 3 and the table list on page 4. The table list has a header and
    // no content, so its sizes are 0.
    const PageCase pages[] = {
        // Size 10, DecompressedSize 10, uncompressed; then (2, 3) and (1, 4).
        {2, ptFileSystemDirectory, {10, 10, 0, 0, 0, 10, 0, 0, 0, 0, 2, 3, 0, 0, 0, 1, 4, 0, 0, 0}},
        // 500 bytes, never written.
        {3, ptActiveSessionList, {10, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 0}},
        {4, ptTableList, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const PageCase& c : pages) {
        SCOPED_TRACE("page " + std::to_string(c.pageNo));
        const size_t page = PageStart(c.pageNo);
        EXPECT_EQ(Get<uint16_t>(b, page + QVNPageHeaderLayout::PageType), c.pageType);
        // Each of the three files fits on one page, so no page has a successor.
        EXPECT_EQ(Get<int32_t>(b, page + QVNPageHeaderLayout::NextPageNo), -1);
        EXPECT_EQ(Bytes(b.begin() + page + kHeader, b.begin() + page + kHeader + c.data.size()), c.data);
    }
    // The session bytes stay 0: only their locks carry meaning.
    const size_t sessionBytes = PageStart(3) + kHeader + 10;
    // The session bytes follow the page header and the ten-byte file header. All 500 lie on page
    // 3, so one range covers them.
    EXPECT_EQ(Bytes(b.begin() + sessionBytes, b.begin() + sessionBytes + 500), Bytes(500, 0));

    // The same facts are now read through the open path, which has to find both files by way of
    // the directory checked above.
    SystemFilesOpen db(path);
    EXPECT_EQ(db.sessions.StartPageNo(), 3);
    EXPECT_EQ(db.sessions.MaxSessionCount(), 500);
    EXPECT_EQ(db.tables.StartPageNo(), 4);
    EXPECT_TRUE(db.tables.TableList().empty());
}

TEST(SystemFilesBuildTest, MaxSessionCountIsReadBackFromTheFile) {
    // The counts run from a single session to 5000, each in a folder and database of its own, so
    // that no round can read back the count of another.
    for (int32_t count : {1, 7, 4046, 5000}) {
        SCOPED_TRACE(count);
        TempFolder folder;
        const std::string path = folder.File("sessions.db");
        CreateDatabaseWithSystemFiles(path, count);
        SystemFilesOpen db(path);
        EXPECT_EQ(db.sessions.MaxSessionCount(), count);
    }
}

TEST(SystemFilesBuildTest, ADamagedSessionsFileSizeIsRefusedAtOpen) {
    TempFolder folder;
    const std::string path = folder.File("damaged.db");
    CreateDatabaseWithSystemFiles(path, 500);
    const Bytes good = ReadAll(path);
    // Two negative sizes, one too large for the single page the file was created with, and the
    // largest 32-bit value. Each round damages a new copy of the good bytes, so only the size
    // differs from a valid database.
    for (int32_t size : {-1, -500, 4057, 0x7FFFFFFF}) {
        SCOPED_TRACE(size);
        Bytes b = good;
        // The + 1 skips the first byte of the file header; Size is the four bytes after it.
        storagetest::Put<int32_t>(b, PageStart(3) + kHeader + 1, size);
        storagetest::WriteAll(path, b);
        EXPECT_TRUE(RaisesNative(20300, [&] { SystemFilesOpen db(path); }));
    }
}

// ---------------------------------------------------------------------------
// Session ids

class SessionsFileTest : public ::testing::Test {
protected:
    void SetUp() override { CreateDatabaseWithSystemFiles(path, 500); }

    // The folder is declared before the path because members are initialised in declaration order
    // and the path is built from the folder. Both are ready when SetUp creates the database.
    TempFolder folder;
    std::string path = folder.File("sessions.db");
    // Gives the lock waits five pauses of 1, which
    // ConnectWaitsForTheFileLockAsLongAsTheHeaderWaits records. Tests that run into a held file
    // lock therefore finish quickly.
    ShortWaits waits{5, 1};
};

TEST_F(SessionsFileTest, IdsAreTheLowestFreeBytesOfAllOpensAndComeBackAfterDisconnection) {
    SystemFilesOpen a(path), b(path);
    EXPECT_EQ(a.sessions.MultiUserConnect(), 0);
    EXPECT_EQ(b.sessions.MultiUserConnect(), 1);
    EXPECT_EQ(a.sessions.MultiUserConnect(), 2);  // another session of the same process
    EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 3);
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 3);
    a.sessions.MultiUserDisconnect(0);
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 2);
    // Id 0 was given up by the other open, and the search starts from the lowest byte again. Ids
    // 0, 1 and 2 are then taken, so the next connection gets 3.
    EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
    EXPECT_EQ(a.sessions.MultiUserConnect(), 3);
    // The count takes in the bytes of both opens: a holds 2 and 3, b holds 0 and 1.
    EXPECT_EQ(a.LockedSessionBytes(), 4);
}

TEST_F(SessionsFileTest, The501stConnectionIsRefusedUntilOneLeaves) {
    SystemFilesOpen a(path), b(path);
    for (int32_t i = 0; i < 500; ++i) {
        // Every third id goes to b, so b holds 0, 3, up to 498 and a holds the rest. The limit is
        // thus reached by the two opens together and by neither alone.
        SystemFilesOpen& open = i % 3 == 0 ? b : a;
        ASSERT_EQ(open.sessions.MultiUserConnect(), i);
    }
    EXPECT_TRUE(RaisesNative(20094, [&] { a.sessions.MultiUserConnect(); }));
    EXPECT_TRUE(RaisesNative(20094, [&] { b.sessions.MultiUserConnect(); }));
    EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 500);
    // The id has to be given up by the open that holds it: 300 is divisible by 3, so it is b's. It
    // is then the only free byte, and a must get exactly that id before the file is full again.
    b.sessions.MultiUserDisconnect(300);
    EXPECT_EQ(a.sessions.MultiUserConnect(), 300);
    EXPECT_TRUE(RaisesNative(20094, [&] { b.sessions.MultiUserConnect(); }));
}

TEST_F(SessionsFileTest, ClosingAnOpenFreesItsIds) {
    SystemFilesOpen b(path);
    {
        // Two ids are taken and no disconnection is made. Leaving the scope closes the open, and
        // its locks go with its handle, which is how a process that ends abruptly gives back its
        // ids.
        SystemFilesOpen a(path);
        ASSERT_EQ(a.sessions.MultiUserConnect(), 0);
        ASSERT_EQ(a.sessions.MultiUserConnect(), 1);
        EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 2);
    }
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 0);
    EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
}

TEST_F(SessionsFileTest, DisconnectingAnIdNotHeldHereRaisesAndFreesNothing) {
    SystemFilesOpen a(path), b(path);
    ASSERT_EQ(b.sessions.MultiUserConnect(), 0);
    // Id 0 is held, but by the other open; 1 is valid and free; -1 and 500 lie just outside the
    // range 0 to 499; 4046 is far beyond it. All raise the same code.
    for (int32_t id : {0, 1, -1, 500, 4046}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(RaisesNative(20095, [&] { a.sessions.MultiUserDisconnect(id); }));
    }
    EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 1);
    // Getting 1 and not 0 shows that the refused disconnections left b's lock on byte 0 in place.
    EXPECT_EQ(a.sessions.MultiUserConnect(), 1);
}

TEST_F(SessionsFileTest, SingleUserPageManagerConnectsAsZeroWithoutTouchingTheFile) {
    // The second argument makes the page manager a single-user one. Ids then carry no meaning:
    // both connections are 0, and giving up 7, which was not handed out, raises nothing.
    SystemFilesOpen single(path, false);
    EXPECT_EQ(single.sessions.MultiUserConnect(), 0);
    EXPECT_EQ(single.sessions.MultiUserConnect(), 0);
    single.sessions.MultiUserDisconnect(0);
    single.sessions.MultiUserDisconnect(7);
    EXPECT_EQ(single.LockedSessionBytes(), 0);
    EXPECT_FALSE(single.pm.IsPageByteLocked(single.sessions.StartPageNo(), 0));
}

// ---------------------------------------------------------------------------
// Single-user connections

TEST_F(SessionsFileTest, SingleUserConnectionIsRefusedWhileAnySessionIsConnected) {
    SystemFilesOpen a(path), b(path);
    // The loop checks another open's session first and then the caller's own, which blocks just
    // the same. Each round disconnects its session, so the connection after the loop meets no
    // locked byte and succeeds.
    for (SystemFilesOpen* holder : {&b, &a}) {
        SCOPED_TRACE(holder == &a ? "own session" : "other open's session");
        const int32_t id = holder->sessions.MultiUserConnect();
        EXPECT_FALSE(a.sessions.SingleUserConnect());
        // The refusal took nothing: only the session's byte is locked.
        EXPECT_EQ(b.LockedSessionBytes(), 1);
        EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 1);
        holder->sessions.MultiUserDisconnect(id);
    }
    EXPECT_TRUE(a.sessions.SingleUserConnect());
}

TEST_F(SessionsFileTest, SingleUserHolderKeepsEveryOtherConnectionOutAndCountsAsAll) {
    SystemFilesOpen a(path), b(path);
    ASSERT_TRUE(a.sessions.SingleUserConnect());
    EXPECT_TRUE(RaisesNative(20094, [&] { b.sessions.MultiUserConnect(); }));
    EXPECT_FALSE(b.sessions.SingleUserConnect());
    EXPECT_FALSE(a.sessions.SingleUserConnect());  // held once
    // The holder has locked all 500 session bytes and the count is of locked bytes, so one
    // single-user connection reads as 500, from the holder's side too.
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 500);
    EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 500);
    // Another open's single-user disconnection cannot free the holder's bytes.
    b.sessions.SingleUserDisconnect();
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 500);
    a.sessions.SingleUserDisconnect();
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 0);
    EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
}

// ---------------------------------------------------------------------------
// The sessions file's own lock

class SessionsFileLockTest : public SessionsFileTest {
protected:
    // The other open holds the sessions file's lock (byte 0 of its first
    // page), as a process stalled in a scan would.
    void HoldFileLock(SystemFilesOpen& other) {
        // A failed assertion here returns from this helper only, and the calling test goes on. The
        // lock is taken directly through the page manager, so no session byte is involved and
        // LockedSessionBytes does not count it.
        ASSERT_TRUE(other.pm.LockPageByte(other.sessions.StartPageNo(), 0));
    }
    void ReleaseFileLock(SystemFilesOpen& other) {
        ASSERT_TRUE(other.pm.UnlockPageByte(other.sessions.StartPageNo(), 0));
    }
};

TEST_F(SessionsFileLockTest, ConnectWaitsForTheFileLockAsLongAsTheHeaderWaits) {
    SystemFilesOpen a(path), b(path);
    HoldFileLock(b);
    // Created after the lock is taken, so it records the pauses of the connection attempt alone.
    // Once they are used up, the caller gets the same code as for a full sessions file.
    SleepRecorder sleeps;
    EXPECT_TRUE(RaisesNative(20094, [&] { a.sessions.MultiUserConnect(); }));
    EXPECT_EQ(sleeps.pauses, (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(SessionsFileLockTest, WithoutTheFileLockNoConnectionIsMade) {
    SystemFilesOpen a(path), b(path);
    ASSERT_EQ(a.sessions.MultiUserConnect(), 0);
    HoldFileLock(b);
    EXPECT_TRUE(RaisesNative(20094, [&] { a.sessions.MultiUserConnect(); }));
    // A single-user connection reports the held file lock by returning false, where a multi-user
    // one raises.
    EXPECT_FALSE(a.sessions.SingleUserConnect());
    EXPECT_EQ(b.LockedSessionBytes(), 1);
    ReleaseFileLock(b);
    // Nothing was left behind by the refused calls.
    EXPECT_EQ(a.sessions.MultiUserConnect(), 1);
    EXPECT_EQ(b.LockedSessionBytes(), 2);
}

TEST_F(SessionsFileLockTest, SingleUserConnectRefusedWithTheFileLockHeldLeavesMultiUserSessionsConnectable) {
    SystemFilesOpen a(path), b(path);
    HoldFileLock(b);
    EXPECT_FALSE(a.sessions.SingleUserConnect());
    ReleaseFileLock(b);
    // Ids 0 and 1 come out in order, so the refused call kept neither a session byte nor the file
    // lock.
    EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
    EXPECT_EQ(a.sessions.MultiUserConnect(), 1);
}

TEST_F(SessionsFileLockTest, DisconnectionsAndCountGoOnWithoutTheFileLockAndLeaveItToItsHolder) {
    SystemFilesOpen a(path), b(path);
    ASSERT_EQ(a.sessions.MultiUserConnect(), 0);
    ASSERT_EQ(a.sessions.MultiUserConnect(), 1);
    HoldFileLock(b);
    // Unlike connecting, counting and disconnecting do not need the file lock: the count is right
    // and byte 0 is freed while b still holds it.
    EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 2);
    a.sessions.MultiUserDisconnect(0);
    EXPECT_EQ(b.LockedSessionBytes(), 1);
    // The holder itself counts without the lock (its handle cannot take it
    // twice) and keeps it.
    EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 1);
    EXPECT_TRUE(a.pm.IsPageByteLocked(a.sessions.StartPageNo(), 0));
    EXPECT_TRUE(RaisesNative(20094, [&] { a.sessions.MultiUserConnect(); }));
    ReleaseFileLock(b);
    EXPECT_EQ(a.sessions.MultiUserConnect(), 0);
}

TEST_F(SessionsFileLockTest, SingleUserDisconnectWithoutTheFileLockStillReleasesTheBytes) {
    SystemFilesOpen a(path), b(path);
    ASSERT_TRUE(a.sessions.SingleUserConnect());
    HoldFileLock(b);
    a.sessions.SingleUserDisconnect();
    EXPECT_EQ(b.LockedSessionBytes(), 0);
    // The release of the session bytes must not take the file lock away from b, which still holds
    // it.
    EXPECT_TRUE(a.pm.IsPageByteLocked(a.sessions.StartPageNo(), 0));
}

TEST_F(SessionsFileLockTest, EveryOperationReleasesTheFileLock) {
    SystemFilesOpen a(path), b(path);
    // The operations run in this order on shared state. The disconnection gives back id 0 from the
    // first entry, without which b's single-user connection in the third would be refused; the
    // single-user connection is likewise undone by the entry after it.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"connect", [&] { a.sessions.MultiUserConnect(); }},
        {"disconnect", [&] { a.sessions.MultiUserDisconnect(0); }},
        {"refused connect", [&] {
             ASSERT_TRUE(b.sessions.SingleUserConnect());
             EXPECT_TRUE(RaisesNative(20094, [&] { a.sessions.MultiUserConnect(); }));
             b.sessions.SingleUserDisconnect();
         }},
        {"refused disconnect", [&] { EXPECT_TRUE(RaisesNative(20095, [&] { a.sessions.MultiUserDisconnect(9); })); }},
        {"single-user connect", [&] { ASSERT_TRUE(a.sessions.SingleUserConnect()); }},
        {"single-user disconnect", [&] { a.sessions.SingleUserDisconnect(); }},
        {"count", [&] { a.sessions.GetDBFileConnectionsCount(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        operation();
        EXPECT_FALSE(b.pm.IsPageByteLocked(b.sessions.StartPageNo(), 0));
    }
}

// A lock refused part-way through taking every byte (one lock per page of
// the sessions file): the single-user connection is not had, and the bytes
// taken are given back.
TEST_F(SessionsFileLockTest, SingleUserConnectThatCannotLockEveryByteGivesBackThoseItTook) {
    const struct {
        int32_t sessions;
        // With 500 sessions one page holds all the bytes; 10000 spread over three, so a refusal
        // can come at the first, the middle or the last page lock.
        std::vector<int64_t> refused;  // the page whose lock is refused
    } cases[] = {{500, {0}}, {10000, {0, 1, 2}}};
    for (const auto& c : cases) {
        const std::string file = folder.File("pages" + std::to_string(c.sessions) + ".db");
        CreateDatabaseWithSystemFiles(file, c.sessions);
        // Declared before the opens, so it is in place when they are made and outlives them.
        FaultFileSystem files;
        SystemFilesOpen a(file), b(file);
        ASSERT_EQ(b.sessions.MaxSessionCount(), c.sessions);
        // For page 2 the refusal starts at lock call 1 + 1 + 2 = 4: call 1 takes the file lock,
        // calls 2 and 3 take pages 0 and 1, call 4 is refused and call 5 is its repeat.
        for (int64_t refused : c.refused) {
            SCOPED_TRACE(std::to_string(c.sessions) + " sessions, page " + std::to_string(refused));
            // After the file lock and the pages before it; a refused lock is
            // tried once more on the same handle.
            files.RefuseLocks(1 + 1 + refused, kLockCallsOfOneRefusal);
            EXPECT_FALSE(a.sessions.SingleUserConnect());
            files.ClearRules();
            // The rules are cleared first, so that these checks take their own locks undisturbed.
            // A count of 0 shows that the pages locked before the refusal were released.
            EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 0);
            EXPECT_FALSE(b.pm.IsPageByteLocked(b.sessions.StartPageNo(), 0));
            EXPECT_EQ(b.sessions.MultiUserConnect(), 0);
            b.sessions.MultiUserDisconnect(0);
        }
        // The same open succeeds once no lock is refused, so the earlier failures left nothing in
        // it that blocks a later try.
        EXPECT_TRUE(a.sessions.SingleUserConnect());
        EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), c.sessions);
        a.sessions.SingleUserDisconnect();
        EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 0);
    }
}

// The file lock cannot be given back: each operation raises its own code,
// and a connection that raised keeps no session byte.
TEST_F(SessionsFileLockTest, AFileLockThatCannotBeReleasedRaisesTheOperationsCode) {
    using Call = std::function<void(TQVNActiveSessionsFile&)>;
    const Call nothing = [](TQVNActiveSessionsFile&) {};
    const struct {
        const char* what;
        int32_t code;
        Call prepare, call;
        // A disconnection releases its session bytes first and the file lock second, hence 2. The
        // connections and the count release the file lock first, hence 1.
        int64_t fileLockUnlock;  // the unlock call that releases the file lock
        // Only the count leaves a byte locked: the session its preparation connected, which
        // counting does not touch.
        int32_t bytesLeft;
    } cases[] = {
        {"connect", 20093, nothing, [](TQVNActiveSessionsFile& s) { s.MultiUserConnect(); }, 1, 0},
        {"disconnect", 20096, [](TQVNActiveSessionsFile& s) { s.MultiUserConnect(); },
         [](TQVNActiveSessionsFile& s) { s.MultiUserDisconnect(0); }, 2, 0},
        {"single-user connect", 20240, nothing, [](TQVNActiveSessionsFile& s) { s.SingleUserConnect(); }, 1, 0},
        {"single-user disconnect", 20241, [](TQVNActiveSessionsFile& s) { s.SingleUserConnect(); },
         [](TQVNActiveSessionsFile& s) { s.SingleUserDisconnect(); }, 2, 0},
        {"count", 30484, [](TQVNActiveSessionsFile& s) { s.MultiUserConnect(); },
         [](TQVNActiveSessionsFile& s) { s.GetDBFileConnectionsCount(); }, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultFileSystem files;
        SystemFilesOpen a(path), b(path);
        // Runs before the failure is set, so its own unlock calls succeed and are not part of the
        // numbering.
        c.prepare(a.sessions);
        files.Fail(FileOp::Unlock, c.fileLockUnlock, EINVAL, kUnlockCallsOfOneRelease);
        EXPECT_TRUE(RaisesNative(c.code, [&] { c.call(a.sessions); }));
        files.ClearRules();
        EXPECT_EQ(b.LockedSessionBytes(), c.bytesLeft);
    }
}

TEST_F(SessionsFileTest, OperationsOnAClosedSessionsFileRaise) {
    SystemFilesOpen a(path);
    // Built on a working page manager but not opened, so the error can come only from the closed
    // sessions file.
    TQVNActiveSessionsFile closed(&a.pm);
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"MultiUserConnect", [&] { closed.MultiUserConnect(); }},
        {"MultiUserDisconnect", [&] { closed.MultiUserDisconnect(0); }},
        {"SingleUserConnect", [&] { closed.SingleUserConnect(); }},
        {"SingleUserDisconnect", [&] { closed.SingleUserDisconnect(); }},
        {"GetDBFileConnectionsCount", [&] { closed.GetDBFileConnectionsCount(); }},
    };
    for (const auto& [name, operation] : operations) EXPECT_TRUE(RaisesNative(20156, operation)) << name;
    EXPECT_EQ(closed.StartPageNo(), -1);
    // A file that was open and has been closed must raise the same code as one that was not
    // opened.
    a.sessions.CloseFile();
    EXPECT_TRUE(RaisesNative(20156, [&] { a.sessions.MultiUserConnect(); }));
}

}  // namespace
