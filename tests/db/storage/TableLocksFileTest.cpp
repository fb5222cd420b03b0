// A table's locks file: where each session's lock bytes and record id cell
// lie in the database file, which other sessions' locks it sees, and the
// errors of a closed file or a foreign session id.
#include <gtest/gtest.h>

#include <climits>

#include "DiskCase.h"
#include "LocksTestSupport.h"

using storagetest::Bytes;
using storagetest::ContentByteLocked;
using storagetest::ContentOffset;
using storagetest::DiskCase;
using storagetest::Get;
using storagetest::kLockSessions;
using storagetest::LockBytePosition;
using storagetest::LocksDatabase;
using storagetest::RaisesNative;
using storagetest::ReadAll;
using storagetest::RecordCellPosition;
using storagetest::TempFolder;

namespace {

// Handles a and b work on the same locks file through separate page managers, as two processes
// would. Sessions of one process are played by different session ids on a.
class TableLocksFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        a.OpenFile(db.Table(0));
        b.OpenFile(db.Table(0));
    }
    // Asks through a third manager that takes no locks itself, so what it finds locked is held by
    // a or b. p counts content bytes and is mapped to a file offset by the helper.
    bool LockedAt(int32_t p) { return ContentByteLocked(*observer, db.Table(0), p); }

    TempFolder folder;
    LocksDatabase db{folder.File("locks.db"), 1};
    // Declared before a and b, which keep a pointer to their manager: members are built in this
    // order and destroyed in reverse, so the managers outlive the files that use them.
    std::unique_ptr<TQVNDiskPageManager> pmA = db.Open(), pmB = db.Open(), observer = db.Open();
    TQVNTableLocksFile a{pmA.get()}, b{pmB.get()};
};

// The page number is widened before the multiplication, so the offset is computed in 64 bits.
int64_t PageAt(int32_t pageNo) { return DiskCase::kFirstPage + int64_t(pageNo) * DiskCase::kPageSize; }

// Twelve bytes per session: six rows of one lock byte each, then a six-byte record id cell. For
// 500 sessions that is 6 * 500 + 500 * 6 = 6000.
TEST(TableLocksFileLayoutTest, NewFileForFiveHundredSessionsHoldsSixThousandZeroBytesOnTwoPages) {
    TempFolder folder;
    LocksDatabase db(folder.File("locks.db"), 1);
    const Bytes file = ReadAll(db.Path());
    const int64_t first = PageAt(db.Table(0));
    EXPECT_EQ(Get<uint16_t>(file, size_t(first + QVNPageHeaderLayout::PageType)), ptTableLocks);
    EXPECT_EQ(file[size_t(first + 40)], 10);                   // header size
    // The page header takes 40 bytes, and the file's own header starts there with its length byte,
    // so Size lies at 41.
    EXPECT_EQ(Get<int32_t>(file, size_t(first + 41)), 6000);   // Size
    EXPECT_EQ(Get<int32_t>(file, size_t(first + 45)), 0);      // DecompressedSize
    EXPECT_EQ(file[size_t(first + 49)], 0);                    // algorithm
    const int32_t second = Get<int32_t>(file, size_t(first + QVNPageHeaderLayout::NextPageNo));
    const int64_t next = PageAt(second);
    EXPECT_EQ(Get<uint16_t>(file, size_t(next + QVNPageHeaderLayout::PageType)), ptTableLocks);
    // -1 ends the chain: the file has exactly two pages.
    EXPECT_EQ(Get<int32_t>(file, size_t(next + QVNPageHeaderLayout::NextPageNo)), -1);
    // 6000 content bytes: 4046 on the first page, 1954 on the second.
    for (int64_t at = first + 50; at < first + DiskCase::kPageSize; ++at) ASSERT_EQ(file[size_t(at)], 0) << at;
    // Only the first page carries the 10-byte file header, so on the second the content starts
    // right after the 40-byte page header.
    for (int64_t at = next + 40; at < next + 40 + 1954; ++at) ASSERT_EQ(file[size_t(at)], 0) << at;

    auto pm = db.Open();
    TQVNTableLocksFile f(pm.get());
    f.OpenFile(db.Table(0));
    // Opening is told only the start page; the session count has to come from the file: 6000 / 12
    // = 500.
    EXPECT_EQ(f.MaxSessionCount(), kLockSessions);
    EXPECT_EQ(f.StartPageNo(), db.Table(0));
}

// Each row of lock types IS .. U has one byte per session; the U row is the
// record lock byte; the record id cell follows the six rows. Session 174's
// cell crosses from the first page (content 4044, 4045) to the second.
TEST_F(TableLocksFileTest, EachSessionsBytesAreLockedExactlyAtTheirFileOffsets) {
    struct Case {
        int32_t session;
        // A lock byte lies at row * 500 + session. For session 174 the U byte is 5 * 500 + 174 =
        // 2674.
        std::vector<int32_t> lockBytes;  // IS, S, SIRW, XIRW, RW, U
        // A cell starts at 3000 + 6 * session. Session 499 gets 5994, so its cell ends at 5999,
        // the last content byte.
        int32_t cell;
    };
    const std::vector<Case> cases = {
        {7, {7, 507, 1007, 1507, 2007, 2507}, 3042},
        {174, {174, 674, 1174, 1674, 2174, 2674}, 4044},
        {0, {0, 500, 1000, 1500, 2000, 2500}, 3000},
        {499, {499, 999, 1499, 1999, 2499, 2999}, 5994},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // LockTable takes the first five rows. The U byte is left to LockRecord, which would be
        // refused if it were already held.
        for (TQVNLockType t : {ltIS, ltS, ltSIRW, ltXIRW, ltRW}) ASSERT_TRUE(a.LockTable(c.session, t));
        ASSERT_TRUE(a.LockRecord(c.session, {0x01020304, 0x0506}));
        for (int32_t p : c.lockBytes) {
            EXPECT_TRUE(LockedAt(p)) << p;
            // Neighbouring bytes must stay free, since they belong to other sessions or rows: byte
            // 500, next to session 499's IS byte, is session 0's S byte. Position 0 has no content
            // byte before it.
            if (p > 0) {
                EXPECT_FALSE(LockedAt(p - 1)) << p - 1;
            }
            EXPECT_FALSE(LockedAt(p + 1)) << p + 1;
        }
        // The cell is already in the file without any ApplyChanges call; other processes need it
        // there as soon as the byte is locked.
        const Bytes file = ReadAll(db.Path());
        // The page number's four bytes, lowest first, then the item number's two.
        const uint8_t expected[6] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05};
        // Each byte's offset is looked up on its own, because session 174's cell goes on in
        // another page after two bytes.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(file[size_t(ContentOffset(*observer, db.Table(0), c.cell + i))], expected[i]) << i;
        for (TQVNLockType t : {ltIS, ltS, ltSIRW, ltXIRW, ltRW}) ASSERT_TRUE(a.UnlockTable(c.session, t));
        ASSERT_TRUE(a.UnlockRecord(c.session, {0x01020304, 0x0506}));
        for (int32_t p : c.lockBytes) EXPECT_FALSE(LockedAt(p)) << p;
    }
    // Content byte 4045 is the last one on the first page: 40 + 10 + 4045 + 1 = 4096.
    EXPECT_EQ(ContentOffset(*observer, db.Table(0), 4045) + 1 - observer->GetPageOffset(db.Table(0)), 4096);
}

TEST_F(TableLocksFileTest, XHasNoByteAndTouchesNothing) {
    // X has no row in the file, so locking, asking and unlocking all answer false instead of
    // raising.
    EXPECT_FALSE(a.LockTable(3, ltX));
    EXPECT_FALSE(a.IsTableLockedByAnyOtherSession(3, ltX));
    EXPECT_FALSE(a.UnlockTable(3, ltX));
    const int64_t first = observer->GetPageOffset(db.Table(0));
    EXPECT_FALSE(observer->DatabaseFile().IsRegionLocked(first, 2 * storagetest::kLockPageSize));
}

// Whether another session holds a type: the session's own byte never
// counts, every other one does, at both ends of the row, through the same
// handle (sessions of one process) or another (another process).
TEST_F(TableLocksFileTest, OtherSessionsLockIsSeenOwnIsNot) {
    // Covers a holder at either end of the row and right beside the asker on both sides, where a
    // search that leaves out the asker's own byte could be off by one.
    const std::vector<std::pair<int32_t, int32_t>> holderAsker = {{0, 499}, {499, 0}, {0, 1}, {1, 0}, {250, 249},
                                                                  {250, 251}, {7, 174}};
    for (bool sameHandle : {true, false}) {
        TQVNTableLocksFile& asking = sameHandle ? a : b;
        for (auto [holder, asker] : holderAsker) {
            SCOPED_TRACE(std::to_string(holder) + " held, " + std::to_string(asker) + " asks" +
                         (sameHandle ? " (same handle)" : " (other handle)"));
            ASSERT_TRUE(a.LockTable(holder, ltRW));
            EXPECT_TRUE(asking.IsTableLockedByAnyOtherSession(asker, ltRW));
            // The holder asks through a in both rounds, since that is the handle its lock was
            // taken with.
            EXPECT_FALSE(a.IsTableLockedByAnyOtherSession(holder, ltRW));
            EXPECT_FALSE(asking.IsTableLockedByAnyOtherSession(asker, ltS));
            // A held RW stops S but not SIRW.
            EXPECT_FALSE(asking.IsTableLockAllowed(asker, ltS, false));
            EXPECT_TRUE(asking.IsTableLockAllowed(asker, ltSIRW, false));
            // Even X is allowed to the holder, because its own RW does not count against it.
            EXPECT_TRUE(a.IsTableLockAllowed(holder, ltX, false));
            ASSERT_TRUE(a.UnlockTable(holder, ltRW));
            EXPECT_FALSE(asking.IsTableLockedByAnyOtherSession(asker, ltRW));
        }
    }
}

TEST_F(TableLocksFileTest, RequestedISPassesWhateverOthersHold) {
    // Session 3 holds all six types that have a byte, so whatever still passes below is not
    // checked against any of them.
    for (TQVNLockType t : {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU}) ASSERT_TRUE(a.LockTable(3, t));
    EXPECT_TRUE(b.IsTableLockAllowed(5, ltIS, false));
    for (TQVNLockType t : {ltS, ltSIRW, ltXIRW, ltRW, ltX}) EXPECT_FALSE(b.IsTableLockAllowed(5, t, false)) << int(t);
    // U passes as IS does; record locks are told apart by record id, not by this table check.
    EXPECT_TRUE(b.IsTableLockAllowed(5, ltU, false));
}

TEST_F(TableLocksFileTest, XIRWPassesAHeldSIRWOnlyWhenAllowed) {
    ASSERT_TRUE(a.LockTable(3, ltSIRW));
    EXPECT_FALSE(b.IsTableLockAllowed(5, ltXIRW, false));
    // The last argument lifts only the conflict with SIRW. S never stood in the way, and a held
    // XIRW still refuses with the argument true.
    EXPECT_TRUE(b.IsTableLockAllowed(5, ltXIRW, true));
    ASSERT_TRUE(a.LockTable(3, ltS));
    EXPECT_TRUE(b.IsTableLockAllowed(5, ltXIRW, true));
    ASSERT_TRUE(a.LockTable(3, ltXIRW));
    EXPECT_FALSE(b.IsTableLockAllowed(5, ltXIRW, true));
}

// A byte one session holds cannot be taken again, by another handle or
// through the same one.
TEST_F(TableLocksFileTest, HeldByteIsNotTakenTwice) {
    ASSERT_TRUE(a.LockTable(3, ltS));
    // A byte already held gives false, not an error, even to the session that holds it.
    EXPECT_FALSE(a.LockTable(3, ltS));
    EXPECT_FALSE(b.LockTable(3, ltS));
    // Another handle can't release the lock, and the check below shows that the failed attempts
    // left it in place.
    EXPECT_FALSE(b.UnlockTable(3, ltS));
    EXPECT_TRUE(LockedAt(LockBytePosition(ltS, 3)));
    EXPECT_TRUE(a.UnlockTable(3, ltS));
    EXPECT_FALSE(a.UnlockTable(3, ltS));
}

TEST_F(TableLocksFileTest, RecordIsLockedByAnotherSessionOnlyForItsOwnId) {
    for (bool sameHandle : {true, false}) {
        SCOPED_TRACE(sameHandle ? "same handle" : "other handle");
        TQVNTableLocksFile& asking = sameHandle ? a : b;
        // Page 12, item 4. The next checks change one part of the id at a time, so both parts must
        // match for a conflict.
        ASSERT_TRUE(a.LockRecord(3, {12, 4}));
        EXPECT_TRUE(asking.IsRecordLockedByAnyOtherSession(5, {12, 4}));
        EXPECT_FALSE(asking.IsRecordLockedByAnyOtherSession(5, {12, 5}));
        EXPECT_FALSE(asking.IsRecordLockedByAnyOtherSession(5, {13, 4}));
        EXPECT_FALSE(a.IsRecordLockedByAnyOtherSession(3, {12, 4}));
        // A session has one U byte and one cell, so it can hold one record lock at a time; a
        // second request fails, even for the same record.
        EXPECT_FALSE(asking.LockRecord(3, {12, 4}));
        ASSERT_TRUE(a.UnlockRecord(3, {12, 4}));
        EXPECT_FALSE(asking.IsRecordLockedByAnyOtherSession(5, {12, 4}));
    }
    // The cell keeps the id after the unlock; only the byte gave it meaning.
    const Bytes file = ReadAll(db.Path());
    EXPECT_EQ(Get<int32_t>(file, size_t(ContentOffset(*observer, db.Table(0), RecordCellPosition(3)))), 12);
}

TEST_F(TableLocksFileTest, RecordLocksOfManySessionsAreEachFound) {
    // Includes both ends of the row, the cell that crosses pages and extreme ids. With six bytes
    // locked at once, the search must go on past a locked byte whose cell holds another id.
    const std::vector<std::pair<int32_t, TQVNPageItemID>> held = {
        {0, {100, 1}}, {1, {101, 2}}, {174, {7, 0}}, {250, {-1, 65535}}, {498, {100, 1}}, {499, {INT32_MAX, 9}}};
    for (const auto& [session, id] : held) ASSERT_TRUE(a.LockRecord(session, id));
    for (const auto& [session, id] : held) {
        SCOPED_TRACE(session);
        EXPECT_TRUE(b.IsRecordLockedByAnyOtherSession(300, id));
        // The cast wraps item 65535 to 0, and no session holds item 0 of page -1. The other
        // changed ids are not held either.
        EXPECT_FALSE(b.IsRecordLockedByAnyOtherSession(300, {id.PageNo, uint16_t(id.ItemNo + 1)}));
    }
    // Sessions 0 and 498 hold the same id: each sees the other's.
    EXPECT_TRUE(a.IsRecordLockedByAnyOtherSession(0, {100, 1}));
    EXPECT_TRUE(a.IsRecordLockedByAnyOtherSession(498, {100, 1}));
    // Session 174 is the only holder of this record, and its own lock does not count.
    EXPECT_FALSE(a.IsRecordLockedByAnyOtherSession(174, {7, 0}));
}

TEST(TableLocksFileErrorsTest, ClosedFileRaisesTheNilPointerCodeOfEachOperation) {
    TempFolder folder;
    LocksDatabase db(folder.File("locks.db"), 1);
    auto pm = db.Open();
    TQVNTableLocksFile f(pm.get());
    // Every operation raises a code of its own, so the code alone tells which call met the closed
    // file.
    const std::vector<std::pair<int32_t, std::function<void()>>> cases = {
        {10483, [&] { f.GetStartPageNo(); }},
        {10489, [&] { f.LockTable(0, ltS); }},
        {10490, [&] { f.IsTableLockedByAnyOtherSession(0, ltS); }},
        {10491, [&] { f.LockRecord(0, {1, 1}); }},
        {10492, [&] { f.UnlockRecord(0, {1, 1}); }},
        {10493, [&] { f.IsRecordLockedByAnyOtherSession(0, {1, 1}); }},
        {10494, [&] { f.UnlockTable(0, ltS); }},
    };
    for (const auto& [code, call] : cases) EXPECT_TRUE(RaisesNative(code, call));
    f.OpenFile(db.Table(0));
    f.CloseFile();
    // After a close the object must behave as if it had never been opened.
    EXPECT_TRUE(RaisesNative(10489, [&] { f.LockTable(0, ltS); }));
}

// A session id outside the file would name another session's byte (or a
// byte outside the rows): every operation refuses it before touching a byte.
TEST_F(TableLocksFileTest, SessionIdOutsideTheFileRaises20200) {
    // 500 is the first id past the end. Without the check its IS byte would be 0 * 500 + 500,
    // which is session 0's S byte.
    for (int32_t session : {500, -1, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(session);
        EXPECT_TRUE(RaisesNative(20200, [&] { a.LockTable(session, ltIS); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { a.UnlockTable(session, ltIS); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { a.IsTableLockedByAnyOtherSession(session, ltS); }));
        // IS passes whatever others hold, yet the session id is still checked first.
        EXPECT_TRUE(RaisesNative(20200, [&] { a.IsTableLockAllowed(session, ltIS, false); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { a.LockRecord(session, {1, 1}); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { a.UnlockRecord(session, {1, 1}); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { a.IsRecordLockedByAnyOtherSession(session, {1, 1}); }));
    }
    const int64_t first = observer->GetPageOffset(db.Table(0));
    // None of the refused calls may have left a lock behind in the two page sizes from the file's
    // first page.
    EXPECT_FALSE(observer->DatabaseFile().IsRegionLocked(first, 2 * storagetest::kLockPageSize));
}

TEST_F(TableLocksFileTest, LockTypeOutsideTheEnumerationRaises) {
    const auto bad = static_cast<TQVNLockType>(7);
    EXPECT_TRUE(RaisesNative(20203, [&] { a.LockTable(0, bad); }));
    // Unlocking reports a bad type with its own code; the other three calls share one.
    EXPECT_TRUE(RaisesNative(20204, [&] { a.UnlockTable(0, bad); }));
    EXPECT_TRUE(RaisesNative(20203, [&] { a.IsTableLockAllowed(0, bad, false); }));
    EXPECT_TRUE(RaisesNative(20203, [&] { a.IsTableLockedByAnyOtherSession(0, bad); }));
}

// A damaged header or chain is refused at the open, and the object stays
// closed: no session count is taken from a size the pages do not back.
TEST(TableLocksFileErrorsTest, DamagedFileIsRefusedAtTheOpen) {
    struct Case {
        const char* name;
        int offset;  // from the start of the first page
        Bytes bytes;
        int32_t code;
    };
    // The third size is 0x3000 = 12288, a whole 1024 sessions, but two pages hold only 4046 + 4056
    // = 8102 content bytes. Cutting the chain does the reverse: the size stays 6000 with 4046
    // bytes behind it.
    const std::vector<Case> cases = {
        {"negative size", 41, {0xFF, 0xFF, 0xFF, 0xFF}, 20300},
        {"huge size", 41, {0xFF, 0xFF, 0xFF, 0x7F}, 20300},
        {"size beyond the chain", 41, {0x00, 0x30, 0x00, 0x00}, 20300},
        {"chain cut short", QVNPageHeaderLayout::NextPageNo, {0xFF, 0xFF, 0xFF, 0xFF}, 20300},
        {"page of another type", QVNPageHeaderLayout::PageType, {ptTableList, 0}, 20155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        LocksDatabase db(folder.File("locks.db"), 1);
        Bytes file = ReadAll(db.Path());
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + PageAt(db.Table(0)) + c.offset);
        // Written before the manager is opened, so it reads the damaged bytes from the start.
        storagetest::WriteAll(db.Path(), file);
        auto pm = db.Open();
        TQVNTableLocksFile f(pm.get());
        EXPECT_TRUE(RaisesNative(c.code, [&] { f.OpenFile(db.Table(0)); }));
        EXPECT_FALSE(f.IsOpen());
        // The same code as on an object that was never opened: the failed open left nothing usable
        // behind.
        EXPECT_TRUE(RaisesNative(10489, [&] { f.LockTable(0, ltS); }));
    }
}

TEST(TableLocksFileErrorsTest, CreateRefusesASessionCountWithoutBytes) {
    TempFolder folder;
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(folder.File("locks.db"), {}, 4096, 8);
    TQVNTableLocksFile f(&pm);
    // INT32_MAX sessions at 12 bytes each would overflow a 32-bit size, so such a count must be
    // refused and not multiplied into a small or negative one.
    for (int32_t count : {0, -1, INT32_MIN, INT32_MAX}) EXPECT_TRUE(RaisesNative(20200, [&] { f.CreateFile(count); }));
    EXPECT_FALSE(f.IsOpen());
}

}  // namespace
