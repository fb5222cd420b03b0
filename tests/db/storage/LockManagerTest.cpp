// The table lock manager: which lock a session gets while others hold
// theirs, locks covered by a stronger one, record locks, the commit's write
// locks, its pauses and waits, and exclusion between threads and handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "DiskCase.h"
#include "LocksTestSupport.h"
#include "platform/os/Random.h"

using storagetest::ContentByteLocked;
using storagetest::kLockSessions;
using storagetest::LockBytePosition;
using storagetest::LocksDatabase;
using storagetest::RaisesNative;
using storagetest::ShortLockWaits;
using storagetest::SleepRecorder;
using storagetest::SoakRounds;
using storagetest::TempFolder;

namespace {

// The grant table below and kTypeNames are indexed by the enum value itself, so a new or moved
// lock type must keep these arrays, the rows and the columns in the enum's order.
const TQVNLockType kAllTypes[] = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX};
const char* const kTypeNames[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};

// Two handles of one database file (as two processes), each with its
// manager and the locks files of two tables, and an observer handle.
class LockManagerTest : public ::testing::Test {
protected:
    // a1 and b1 are the same locks file seen through two handles, likewise a2 and b2. A test that
    // passes a1 to both sessions therefore checks one process, and one that mixes a1 with b1
    // checks two.
    void SetUp() override {
        a1.OpenFile(db.Table(0));
        a2.OpenFile(db.Table(1));
        b1.OpenFile(db.Table(0));
        b2.OpenFile(db.Table(1));
    }
    // Whether session s's byte of a type is locked in table t's file.
    bool Locked(int t, TQVNLockType type, int32_t s) {
        // Asked through the observer, which takes no lock itself in these tests, so a byte it
        // finds locked belongs to one of the managers.
        return ContentByteLocked(*observer, db.Table(t), LockBytePosition(type, s));
    }
    // The lock on the whole locks file is looked for at byte 0 of the table's page. A held X shows
    // up here and not as a session byte.
    bool FileLocked(int t) { return observer->IsPageByteLocked(db.Table(t), 0); }
    // Looks at the whole lock page of both tables, so a byte left behind for a session or type the
    // test did not think of is found as well.
    bool NothingLocked() {
        for (int t = 0; t < 2; ++t)
            if (FileLocked(t) ||
                observer->DatabaseFile().IsRegionLocked(observer->GetPageOffset(db.Table(t)), storagetest::kLockPageSize))
                return false;
        return true;
    }
    // Session s's item of a type on table t, or nullptr.
    static const TQVNTableLockItem* Item(TQVNDatabaseTableLockManager& m, int32_t s, TQVNLockType type,
                                         int32_t table) {
        // The result points into the manager's own list, so the tests fetch it anew for each check
        // instead of keeping it across lock calls. Type and page are both compared because a
        // session can hold the same type on both tables.
        const TQVNTableLockList& list = m.SessionLocks(s);
        for (int32_t i = 0; i < list.Count(); ++i)
            if (list.Item(i).LockType == type && list.Item(i).LocksFilePageNo == table) return &list.Item(i);
        return nullptr;
    }

    // The order of these members matters: the database needs the folder, the page managers need
    // the database, and the lock managers and locks files keep raw pointers to the page managers.
    // Destruction runs backwards, so the users of a page manager go before it.
    ShortLockWaits waits;
    TempFolder folder;
    LocksDatabase db{folder.File("locks.db"), 2};
    std::unique_ptr<TQVNDiskPageManager> pmA = db.Open(), pmB = db.Open(), observer = db.Open();
    // Each manager has its own session lists, so what mA grants can reach mB through the locks
    // file alone. kLockSessions makes 499 the highest usable session id, as the range tests below
    // show.
    TQVNDatabaseTableLockManager mA{kLockSessions, pmA.get()}, mB{kLockSessions, pmB.get()};
    TQVNTableLocksFile a1{pmA.get()}, a2{pmA.get()}, b1{pmB.get()}, b2{pmB.get()};
};

// ---------------------------------------------------------------------------
// Compatibility

// Row: the type session A holds; column: the type session B asks for once.
const char* const kExpectedGrant[] = {
    // IS S SIRW XIRW RW U X
    "1111110",  // IS
    "1111010",  // S
    "1110110",  // SIRW
    "1100010",  // XIRW
    "1010010",  // RW
    "1111110",  // U
    "0000000",  // X
};

// Runs 7 x 7 pairs of types for one or two managers, with and without the allowance, 196 cases in
// all. The table is not symmetric: with S held SIRW is granted and with SIRW held S is too, but
// SIRW refuses XIRW while S accepts it. The fixture is shared by the cases, so each must leave
// both locks files empty for the next.
TEST_F(LockManagerTest, RequestIsGrantedExactlyWhereTheHeldTypeAllowsIt) {
    SleepRecorder sleeps;
    for (bool sameProcess : {true, false}) {
        TQVNDatabaseTableLockManager& mb = sameProcess ? mA : mB;
        TQVNTableLocksFile& fb = sameProcess ? a1 : b1;
        for (bool allow : {false, true}) {
            for (TQVNLockType held : kAllTypes) {
                for (TQVNLockType asked : kAllTypes) {
                    SCOPED_TRACE(std::string(kTypeNames[held]) + " held, " + kTypeNames[asked] + " asked" +
                                 (sameProcess ? ", one manager" : ", two handles") + (allow ? ", XIRW after SIRW" : ""));
                    // The allowance changes a single cell: XIRW asked while another session holds
                    // SIRW. With XIRW held, SIRW stays refused whatever the flag of the request
                    // says.
                    const bool expected =
                        kExpectedGrant[held][asked] == '1' || (allow && held == ltSIRW && asked == ltXIRW);
                    // Session 3 takes its lock on an empty table with a single try, so a failure
                    // here means that the case before left something behind.
                    ASSERT_TRUE(mA.LockTable(3, held, a1, 1, 0, false, allow));
                    const bool granted = mb.LockTable(5, asked, fb, 1, 0, false, allow);
                    EXPECT_EQ(granted, expected);
                    if (granted) {
                        ASSERT_NE(Item(mb, 5, asked, db.Table(0)), nullptr);
                        EXPECT_TRUE(Item(mb, 5, asked, db.Table(0))->HasPhysicalLock);
                        // X has no byte of its own to look for, since it is the lock on the file.
                        if (asked != ltX) {
                            EXPECT_TRUE(Locked(0, asked, 5));
                        }
                        ASSERT_TRUE(mb.UnlockTable(5, asked, fb, false, false));
                    } else {
                        // A refused request must leave no trace: an item left in the list would
                        // count as held, and a byte left in the file would keep other sessions
                        // out.
                        EXPECT_EQ(mb.SessionLocks(5).Count(), 0);
                        if (held != ltX && asked != ltX) {
                            EXPECT_FALSE(Locked(0, asked, 5));
                        }
                    }
                    ASSERT_TRUE(mA.UnlockTable(3, held, a1, false, false));
                    ASSERT_TRUE(NothingLocked());
                }
            }
        }
    }
    // Close raises 20201 if a session still has an item, so calling it last also checks the lists
    // in memory, which NothingLocked cannot see.
    mA.Close();
    mB.Close();
}

// ---------------------------------------------------------------------------
// Locks covered by a stronger one

TEST_F(LockManagerTest, XIsTheFileLockAndCoversWeakerLocksUntilItGoes) {
    // Under X the three weaker locks are listed without a byte. When X goes, the release has to
    // write the bytes they lacked, or the session would believe in locks that no other process can
    // see.
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    EXPECT_TRUE(FileLocked(0));
    for (TQVNLockType t : {ltIS, ltS, ltRW}) {
        EXPECT_TRUE(mA.LockTable(3, t, a1, 1, 0, false, false));
        EXPECT_FALSE(Locked(0, t, 3));
        EXPECT_FALSE(Item(mA, 3, t, db.Table(0))->HasPhysicalLock);
    }
    // Refused for another handle and, on the next line, for another session of the same manager: X
    // covers the weaker locks of its own session and of no one else.
    EXPECT_FALSE(mB.LockTable(5, ltIS, b1, 1, 0, false, false));
    EXPECT_FALSE(mA.LockTable(6, ltIS, a1, 1, 0, false, false));

    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    EXPECT_FALSE(FileLocked(0));
    // Each of the three gets its own byte, IS too, although the stronger S and RW are still held.
    // Any of them can then be released in any order without uncovering another.
    for (TQVNLockType t : {ltIS, ltS, ltRW}) {
        EXPECT_TRUE(Locked(0, t, 3)) << kTypeNames[t];
        EXPECT_TRUE(Item(mA, 3, t, db.Table(0))->HasPhysicalLock);
    }
    // IS fits beside IS, S and RW, so B gets it although A now shows all three bytes.
    EXPECT_TRUE(mB.LockTable(5, ltIS, b1, 1, 0, false, false));
    EXPECT_FALSE(mB.LockTable(5, ltS, b1, 1, 0, false, false));  // A's RW now has its byte
    for (TQVNLockType t : {ltIS, ltS, ltRW}) ASSERT_TRUE(mA.UnlockTable(3, t, a1, false, false));
    ASSERT_TRUE(mB.UnlockTable(5, ltIS, b1, false, false));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

TEST_F(LockManagerTest, WeakerLockTakenUnderXIIsReleasedWithoutItsByte) {
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    // This S never had a byte. Its release must drop just the list item, and the later release of
    // X must not write a byte for a lock that is gone.
    ASSERT_TRUE(mA.LockTable(3, ltS, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.UnlockTable(3, ltS, a1, false, false));
    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

// A session that holds X has the file lock already: releasing a lock that
// had its byte before X came, or a record lock, neither waits for itself
// nor fails.
TEST_F(LockManagerTest, ReleasesUnderTheSessionsOwnXDoNotWaitForItsFileLock) {
    SleepRecorder sleeps;
    // IS and the record lock get their bytes first, and then X is granted over them: a session's
    // own weaker locks do not stand in its way.
    ASSERT_TRUE(mA.LockTable(3, ltIS, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    EXPECT_TRUE(mA.UnlockTable(3, ltIS, a1, false, false));
    EXPECT_FALSE(Locked(0, ltIS, 3));
    EXPECT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    EXPECT_FALSE(Locked(0, ltU, 3));
    EXPECT_TRUE(FileLocked(0));
    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    // With no pause recorded, no attempt on the file lock failed. A release that tried to take the
    // lock its own session holds would have paused here.
    EXPECT_TRUE(sleeps.pauses.empty());
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

TEST_F(LockManagerTest, SecondSIRWIsRefusedOtherRepeatsCount) {
    ASSERT_TRUE(mA.LockTable(3, ltSIRW, a1, 1, 0, false, false));
    // SIRW is the type that does not count up for a session: the repeat is refused and the count
    // stays at 1, so one release is enough to free it.
    EXPECT_FALSE(mA.LockTable(3, ltSIRW, a1, 1, 0, false, false));
    EXPECT_EQ(Item(mA, 3, ltSIRW, db.Table(0))->Count, 1);
    for (TQVNLockType t : {ltS, ltIS, ltRW, ltX}) {
        SCOPED_TRACE(kTypeNames[t]);
        // The repeats use the second table, so the SIRW still held on the first has no part in
        // them.
        ASSERT_TRUE(mA.LockTable(3, t, a2, 1, 0, false, false));
        ASSERT_TRUE(mA.LockTable(3, t, a2, 1, 0, false, false));
        EXPECT_EQ(Item(mA, 3, t, db.Table(1))->Count, 2);
        // The first release takes the count from 2 to 1 and must leave the byte, or for X the file
        // lock, in place. The second takes it to 0 and frees it.
        ASSERT_TRUE(mA.UnlockTable(3, t, a2, false, false));
        EXPECT_TRUE(t == ltX ? FileLocked(1) : Locked(1, t, 3));
        ASSERT_TRUE(mA.UnlockTable(3, t, a2, false, false));
        EXPECT_FALSE(t == ltX ? FileLocked(1) : Locked(1, t, 3));
    }
    ASSERT_TRUE(mA.UnlockTable(3, ltSIRW, a1, false, false));
    // Counted twice, released at once: IgnoreCount.
    ASSERT_TRUE(mA.LockTable(3, ltS, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockTable(3, ltS, a1, 1, 0, false, false));
    // The last argument drops the item whatever its count, so one call undoes two grants and the
    // byte goes with it.
    ASSERT_TRUE(mA.UnlockTable(3, ltS, a1, false, true));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

TEST_F(LockManagerTest, ReleasingALockNotHeldRaises20202UnlessIgnored) {
    // The fourth argument decides what a lock not held means: false raises 20202, true answers
    // True and changes nothing.
    EXPECT_TRUE(RaisesNative(20202, [&] { mA.UnlockTable(3, ltS, a1, false, false); }));
    EXPECT_TRUE(mA.UnlockTable(3, ltS, a1, true, false));
    ASSERT_TRUE(mA.LockTable(3, ltS, a1, 1, 0, false, false));
    // A lock on another table or of another session does not count.
    EXPECT_TRUE(RaisesNative(20202, [&] { mA.UnlockTable(3, ltS, a2, false, false); }));
    // Session 4 shares the manager and the locks file with the holder and is still refused. The
    // failed releases must leave session 3's byte alone, as the next check shows.
    EXPECT_TRUE(RaisesNative(20202, [&] { mA.UnlockTable(4, ltS, a1, false, false); }));
    EXPECT_TRUE(Locked(0, ltS, 3));
    ASSERT_TRUE(mA.UnlockTable(3, ltS, a1, false, false));
    mA.Close();
}

TEST_F(LockManagerTest, LockOnOneTableNeverStandsInForAnother) {
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockTable(3, ltS, a2, 1, 0, false, false));
    // X on the first table is no cover here. Were the table ignored when looking for a stronger
    // lock, this S would be listed without a byte and other processes could write the second
    // table.
    EXPECT_TRUE(Locked(1, ltS, 3));
    EXPECT_TRUE(Item(mA, 3, ltS, db.Table(1))->HasPhysicalLock);
    ASSERT_TRUE(mA.UnlockTable(3, ltS, a2, false, false));
    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    mA.Close();
}

TEST_F(LockManagerTest, XIRWAfterAnothersSIRWOnlyWhenAllowed) {
    SleepRecorder sleeps;
    ASSERT_TRUE(mB.LockTable(5, ltSIRW, b1, 1, 0, false, false));
    EXPECT_FALSE(mA.LockTable(3, ltXIRW, a1, 4, 10, false, false));
    // Four tries give four pauses, because a pause follows the last failed try as well.
    EXPECT_EQ(sleeps.pauses.size(), 4u);
    EXPECT_TRUE(mA.LockTable(3, ltXIRW, a1, 4, 10, false, true));
    // The item remembers the allowance it was granted with; record locks taken later under this
    // XIRW depend on it.
    EXPECT_TRUE(Item(mA, 3, ltXIRW, db.Table(0))->IsXIRWAfterSIRWAllowed);
    ASSERT_TRUE(mA.UnlockTable(3, ltXIRW, a1, false, false));
    ASSERT_TRUE(mB.UnlockTable(5, ltSIRW, b1, false, false));
}

// ---------------------------------------------------------------------------
// Record locks

TEST_F(LockManagerTest, OneRecordLockPerSessionAndTable) {
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    // A second record of the same table is refused, and so is the same record again: record locks
    // are not counted. Another table is free to have its own.
    EXPECT_FALSE(mA.LockRecord(3, a1, {12, 5}, 1, 0));
    EXPECT_FALSE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    EXPECT_TRUE(mA.LockRecord(3, a2, {12, 5}, 1, 0));
    EXPECT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    // Releasing a record lock that is gone answers False, whereas releasing a table lock that is
    // not held raises 20202.
    EXPECT_FALSE(mA.UnlockRecord(3, a1, {12, 4}));
    EXPECT_TRUE(mA.UnlockRecord(3, a2, {12, 5}));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

TEST_F(LockManagerTest, SecondSessionWaitsItsTriesForALockedRecord) {
    SleepRecorder sleeps;
    for (bool sameProcess : {true, false}) {
        SCOPED_TRACE(sameProcess ? "one manager" : "two handles");
        TQVNDatabaseTableLockManager& mb = sameProcess ? mA : mB;
        TQVNTableLocksFile& fb = sameProcess ? a1 : b1;
        sleeps.pauses.clear();
        ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 15, 100));
        EXPECT_FALSE(mb.LockRecord(5, fb, {12, 4}, 15, 100));
        // Record locks pause for exactly the given delay, here 15 times 100 ms, without the random
        // spread that table locks use.
        EXPECT_EQ(sleeps.pauses, std::vector<int>(15, 100));
        // The question is about the record and not about the table: (12, 4) is reported as locked
        // while (12, 5) is free and can be taken beside it.
        EXPECT_TRUE(mb.IsRecordLocked(5, fb, {12, 4}));
        EXPECT_FALSE(mb.IsRecordLocked(5, fb, {12, 5}));
        EXPECT_TRUE(mb.LockRecord(5, fb, {12, 5}, 15, 100));
        EXPECT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
        // The record itself is free by now. The refusal comes from session 5's own lock on another
        // record of the table, which has to go first.
        EXPECT_FALSE(mb.LockRecord(5, fb, {12, 4}, 1, 100));  // still holds (12, 5)
        EXPECT_TRUE(mb.UnlockRecord(5, fb, {12, 5}));
        EXPECT_TRUE(mb.LockRecord(5, fb, {12, 4}, 1, 100));
        EXPECT_TRUE(mb.UnlockRecord(5, fb, {12, 4}));
        EXPECT_TRUE(NothingLocked());
    }
}

// A record locked under X has no byte until X goes; then the byte must
// name the record, so that another session cannot take it too.
TEST_F(LockManagerTest, RecordLockedUnderXIsProtectedOnceXGoes) {
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    EXPECT_FALSE(Item(mA, 3, ltU, db.Table(0))->HasPhysicalLock);
    // B asks for a different record and is still refused, since X shuts out record locks on the
    // whole table.
    EXPECT_FALSE(mB.LockRecord(5, b1, {12, 5}, 1, 0));  // the file lock keeps B out
    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    EXPECT_TRUE(Locked(0, ltU, 3));
    EXPECT_TRUE(mB.IsRecordLocked(5, b1, {12, 4}));
    EXPECT_FALSE(mB.LockRecord(5, b1, {12, 4}, 1, 0));
    // Two sessions can hold U on one table as long as the records differ, so B gets (12, 5) while
    // A's byte guards (12, 4).
    EXPECT_TRUE(mB.LockRecord(5, b1, {12, 5}, 1, 0));
    EXPECT_TRUE(mB.UnlockRecord(5, b1, {12, 5}));
    EXPECT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    EXPECT_TRUE(NothingLocked());
}

// XIRW is at least as strong as U, so a record locked under it needs no byte. XIRW taken with the
// allowance can stand beside another session's SIRW and no longer counts as cover: the record lock
// must then be visible in the file.
TEST_F(LockManagerTest, RecordUnderXIRWWithoutSIRWAllowanceHasNoByte) {
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    EXPECT_FALSE(Locked(0, ltU, 3));
    ASSERT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    ASSERT_TRUE(mA.UnlockTable(3, ltXIRW, a1, false, false));
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, true));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    EXPECT_TRUE(Locked(0, ltU, 3));
    ASSERT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    ASSERT_TRUE(mA.UnlockTable(3, ltXIRW, a1, false, false));
    mA.Close();
}

// ---------------------------------------------------------------------------
// Commit and end of transaction

TEST_F(LockManagerTest, CommitRefusedOnTheSecondTableGivesBackTheFirstsWriteLock) {
    SleepRecorder sleeps;
    // The commit needs RW on both tables where session 3 has XIRW. The first is free, but the
    // second has B's S, which does not go with RW.
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a2, 1, 0, false, false));
    ASSERT_TRUE(mB.LockTable(5, ltS, b2, 1, 0, false, false));
    EXPECT_FALSE(mA.AddRWLocksBeforeCommit(3));
    // The first table is granted without a pause, so the pauses are those of the refused second
    // table, one for each try of a commit.
    EXPECT_EQ(sleeps.pauses.size(), size_t(QVNWaitSettings().CommitLockTryCount));
    // The commit is all or nothing: the RW already granted on the first table is taken back so
    // that its readers are not kept out, while both XIRW locks stay and the session can try the
    // commit again.
    EXPECT_FALSE(Locked(0, ltRW, 3));
    EXPECT_FALSE(Locked(1, ltRW, 3));
    EXPECT_EQ(Item(mA, 3, ltRW, db.Table(0)), nullptr);
    EXPECT_NE(Item(mA, 3, ltXIRW, db.Table(0)), nullptr);
    EXPECT_NE(Item(mA, 3, ltXIRW, db.Table(1)), nullptr);

    ASSERT_TRUE(mB.UnlockTable(5, ltS, b2, false, false));
    EXPECT_TRUE(mA.AddRWLocksBeforeCommit(3));
    EXPECT_TRUE(Locked(0, ltRW, 3));
    EXPECT_TRUE(Locked(1, ltRW, 3));
    // Ending the transaction drops four items, XIRW and RW on both tables. No record is locked, so
    // no edit lock takes their place.
    EXPECT_TRUE(mA.ClearTransactionLocks(3));
    EXPECT_EQ(mA.SessionLocks(3).Count(), 0);
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

TEST_F(LockManagerTest, EndOfTransactionDropsWriteLocksAndKeepsAnEditLockForALockedRecord) {
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, true));
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, true));  // counted twice: dropped anyway
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    ASSERT_TRUE(mA.AddRWLocksBeforeCommit(3));
    ASSERT_TRUE(mA.ClearTransactionLocks(3));
    // Both counts of XIRW go in one call. The locked record outlives the transaction, so a SIRW is
    // put in place for it.
    EXPECT_FALSE(Locked(0, ltXIRW, 3));
    EXPECT_FALSE(Locked(0, ltRW, 3));
    EXPECT_TRUE(Locked(0, ltSIRW, 3));
    EXPECT_TRUE(Locked(0, ltU, 3));
    // What is left is the new SIRW and the record's U, and the caller has to release both.
    EXPECT_EQ(mA.SessionLocks(3).Count(), 2);
    ASSERT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    ASSERT_TRUE(mA.UnlockTable(3, ltSIRW, a1, false, false));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

// While another session intends to write the table, the edit lock for a
// still-locked record is refused: the transaction's locks stay and the end
// of the transaction answers False.
TEST_F(LockManagerTest, RefusedEditLockKeepsTheTransactionLocks) {
    SleepRecorder sleeps;
    // U is taken without a table lock, and XIRW goes with U, so B's XIRW on the same table is
    // still granted. The conflict arises at the end of the transaction, when session 3 needs SIRW
    // there and B's XIRW refuses it.
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a2, 1, 0, false, false));
    ASSERT_TRUE(mB.LockTable(5, ltXIRW, b1, 1, 0, false, false));
    EXPECT_FALSE(mA.ClearTransactionLocks(3));
    // The XIRW kept is on the second table, where nothing is in the way: one refused edit lock
    // holds back the release for the whole transaction, and the call can be repeated once B is
    // gone.
    EXPECT_TRUE(Locked(1, ltXIRW, 3));
    EXPECT_NE(Item(mA, 3, ltXIRW, db.Table(1)), nullptr);
    ASSERT_TRUE(mB.UnlockTable(5, ltXIRW, b1, false, false));
    EXPECT_TRUE(mA.ClearTransactionLocks(3));
    EXPECT_FALSE(Locked(1, ltXIRW, 3));
    ASSERT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    ASSERT_TRUE(mA.UnlockTable(3, ltSIRW, a1, false, false));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

// X held and a record still locked across two transactions: the second end
// of transaction must not ask for the edit lock again (a second SIRW is
// refused), or the session's write-intent lock would never go.
TEST_F(LockManagerTest, SecondTransactionUnderXWithALockedRecordDropsItsLocks) {
    // X lasts through both rounds, so XIRW, RW and SIRW are all granted under its cover. The first
    // round adds the SIRW and the second must find it and go on.
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    for (int transaction = 1; transaction <= 2; ++transaction) {
        SCOPED_TRACE(transaction);
        ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, false));
        ASSERT_TRUE(mA.AddRWLocksBeforeCommit(3));
        EXPECT_TRUE(mA.ClearTransactionLocks(3));
        EXPECT_EQ(Item(mA, 3, ltXIRW, db.Table(0)), nullptr);
        EXPECT_EQ(Item(mA, 3, ltRW, db.Table(0)), nullptr);
        EXPECT_NE(Item(mA, 3, ltSIRW, db.Table(0)), nullptr);
    }
    // SIRW and U were covered by X until now, so this release is what gives them their bytes.
    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    EXPECT_TRUE(Locked(0, ltSIRW, 3));
    EXPECT_TRUE(Locked(0, ltU, 3));
    ASSERT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    ASSERT_TRUE(mA.UnlockTable(3, ltSIRW, a1, false, false));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

// The write-intent lock had its byte before X came: ending the transaction
// under the session's own X releases it at once and gives the covered edit
// and record locks their bytes.
TEST_F(LockManagerTest, EndOfTransactionUnderOwnXReleasesAnEarlierWriteIntentByte) {
    SleepRecorder sleeps;
    // Taken before X, this XIRW has a real byte, unlike the record lock and the RW that follow,
    // which X covers.
    ASSERT_TRUE(mA.LockTable(3, ltXIRW, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    ASSERT_TRUE(mA.AddRWLocksBeforeCommit(3));
    EXPECT_TRUE(mA.ClearTransactionLocks(3));
    EXPECT_TRUE(sleeps.pauses.empty());
    EXPECT_FALSE(Locked(0, ltXIRW, 3));
    EXPECT_EQ(Item(mA, 3, ltXIRW, db.Table(0)), nullptr);
    // The record's byte is there while X is still held: dropping XIRW already hands out bytes to
    // the weaker locks without one, and does not leave it to the release of X.
    EXPECT_TRUE(Locked(0, ltU, 3));
    ASSERT_TRUE(mA.UnlockTable(3, ltX, a1, false, false));
    EXPECT_TRUE(mB.IsRecordLocked(5, b1, {12, 4}));
    ASSERT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    ASSERT_TRUE(mA.UnlockTable(3, ltSIRW, a1, false, false));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

// A session with an empty list, as after reading without locks, must be able to commit and end its
// transaction: both calls answer True and touch no file.
TEST_F(LockManagerTest, CommitWithoutLocksIsGranted) {
    EXPECT_TRUE(mA.AddRWLocksBeforeCommit(3));
    EXPECT_TRUE(mA.ClearTransactionLocks(3));
    EXPECT_TRUE(NothingLocked());
}

// ---------------------------------------------------------------------------
// Waits

TEST_F(LockManagerTest, TableLockPausesLieInTheUpperHalfOfTheDelayAndFollowTheLastTry) {
    ASSERT_TRUE(mB.LockTable(5, ltX, b1, 1, 0, false, false));
    for (int32_t delay : {40, 100, 2}) {
        SCOPED_TRACE(delay);
        SleepRecorder sleeps;
        // A fixed seed makes the random pauses the same in each run, so the check for more than
        // one distinct value cannot fail by chance.
        platform::SeedRandom(20261212);
        EXPECT_FALSE(mA.LockTable(3, ltIS, a1, 200, delay, false, false));
        ASSERT_EQ(sleeps.pauses.size(), 200u);
        for (int ms : sleeps.pauses) {
            // The range is delay / 2 to delay - 1: 20 to 39 for 40, 50 to 99 for 100. For a delay
            // of 2 both ends are 1, so the pauses are all equal, which is why the last check
            // expects distinct values just for delays above 2.
            EXPECT_GE(ms, delay / 2);
            EXPECT_LE(ms, delay - 1);
        }
        const std::set<int> distinct(sleeps.pauses.begin(), sleeps.pauses.end());
        EXPECT_EQ(distinct.size() > 1, delay > 2);
    }
    ASSERT_TRUE(mB.UnlockTable(5, ltX, b1, false, false));
}

TEST_F(LockManagerTest, TableLockStopsPausingOnceGranted) {
    ASSERT_TRUE(mB.LockTable(5, ltX, b1, 1, 0, false, false));
    SleepRecorder sleeps;
    // This hook takes the place of the recorder's own and still fills its list. It lets B release
    // X during the third pause, so the fourth of the ten tries is granted and no further pause
    // follows.
    platform::SetSleepHook([&](int ms) {
        sleeps.pauses.push_back(ms);
        if (sleeps.pauses.size() == 3) {
            ASSERT_TRUE(mB.UnlockTable(5, ltX, b1, false, false));
        }
    });
    EXPECT_TRUE(mA.LockTable(3, ltS, a1, 10, 40, false, false));
    EXPECT_EQ(sleeps.pauses.size(), 3u);
    ASSERT_TRUE(mA.UnlockTable(3, ltS, a1, false, false));
}

// Another process in the middle of a check holds the locks file's lock: a
// release waits for it with the release waits, and a lock whose byte could
// not go stays listed with its byte.
TEST_F(LockManagerTest, ReleaseWaitsForTheFileLockWithTheReleaseWaits) {
    // Six tries of 20 ms for releases. These waits come from the settings, since the unlock calls
    // take no tries or delay as arguments.
    ShortLockWaits release(6, 20);
    SleepRecorder sleeps;
    ASSERT_TRUE(mA.LockTable(3, ltS, a1, 1, 0, false, false));
    ASSERT_TRUE(mA.LockRecord(3, a1, {12, 4}, 1, 0));
    // Takes the file lock directly through B's locks file, without a lock item in any manager, as
    // a process does that is checking the bytes.
    ASSERT_TRUE(b1.LockFile());
    EXPECT_FALSE(mA.UnlockTable(3, ltS, a1, false, false));
    EXPECT_EQ(sleeps.pauses, std::vector<int>(6, 20));
    EXPECT_TRUE(Locked(0, ltS, 3));
    ASSERT_NE(Item(mA, 3, ltS, db.Table(0)), nullptr);
    // Item and byte must stay together. If the item went while the byte stayed, nobody could
    // release the byte later and other sessions would be kept out.
    EXPECT_TRUE(Item(mA, 3, ltS, db.Table(0))->HasPhysicalLock);
    sleeps.pauses.clear();
    EXPECT_FALSE(mA.UnlockRecord(3, a1, {12, 4}));
    EXPECT_EQ(sleeps.pauses, std::vector<int>(6, 20));
    // The record lock stays the session's, so that a later release can
    // still free its byte.
    EXPECT_TRUE(Locked(0, ltU, 3));
    ASSERT_NE(Item(mA, 3, ltU, db.Table(0)), nullptr);
    EXPECT_TRUE(Item(mA, 3, ltU, db.Table(0))->HasPhysicalLock);
    ASSERT_TRUE(b1.UnlockFile());
    // With the file lock free again the same calls succeed, because the failed ones left the count
    // and the items as they were.
    EXPECT_TRUE(mA.UnlockTable(3, ltS, a1, false, false));
    EXPECT_TRUE(mA.UnlockRecord(3, a1, {12, 4}));
    EXPECT_TRUE(NothingLocked());
    mA.Close();
}

// The deadline is the tries' whole delay on a monotonic clock: pauses that
// take longer than asked end the tries early.
TEST_F(LockManagerTest, RecordLockEndsItsTriesAtTheDeadline) {
    ASSERT_TRUE(mB.LockRecord(5, b1, {12, 4}, 1, 0));
    std::vector<int> pauses;
    platform::SetSleepHook([&](int ms) {
        pauses.push_back(ms);
        // Each pause really takes three times as long as asked, so the clock runs ahead of the
        // number of tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * ms));
    });
    const bool granted = mA.LockRecord(3, a1, {12, 4}, 20, 5);
    // The hook holds a reference to the local list, so it is removed before anything can leave the
    // test.
    platform::SetSleepHook({});
    EXPECT_FALSE(granted);
    EXPECT_GE(pauses.size(), 1u);
    // The deadline is 20 x 5 = 100 ms and a pause takes at least 15 ms: six end at 90 ms and the
    // seventh at 105 ms, past the deadline. The lower bound is just 1 because a slow machine may
    // use up the time in the first pause.
    EXPECT_LE(pauses.size(), 7u);
    ASSERT_TRUE(mB.UnlockRecord(5, b1, {12, 4}));
}

// A session waiting for a lock leaves the manager's critical section while
// it pauses, so another session of the process can release what it waits
// for.
TEST_F(LockManagerTest, WaitingSessionLetsAnotherSessionOfTheProcessRelease) {
    ASSERT_TRUE(mA.LockTable(3, ltX, a1, 1, 0, false, false));
    std::atomic<bool> paused{false};
    platform::SetSleepHook([&](int ms) {
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    bool granted = false;
    // Both sessions use the same manager and the same locks file object. A delay of 2 gives pauses
    // of 1 ms, so 2000 tries leave the main thread about two seconds to release X.
    std::thread waiter([&] { granted = mA.LockTable(5, ltX, a1, 2000, 2, false, false); });
    while (!paused) std::this_thread::yield();
    // Called while the waiter is still trying. If the waiter kept the critical section during its
    // pauses, this release could not get in until the tries were used up, and the waiter would end
    // without its lock.
    const bool released = mA.UnlockTable(3, ltX, a1, false, false);
    waiter.join();
    // Removed after the join, when no thread can still be inside the hook, which refers to the
    // local flag. The plain bool is likewise read after the join.
    platform::SetSleepHook({});
    EXPECT_TRUE(released);
    EXPECT_TRUE(granted);
    ASSERT_TRUE(mA.UnlockTable(5, ltX, a1, false, false));
    mA.Close();
}

// ---------------------------------------------------------------------------
// Exclusion between threads

// Each thread has its own handle and manager, as processes do: X keeps every
// other holder out of a read-modify-write.
TEST_F(LockManagerTest, XLockSerialisesReadModifyWriteAcrossHandles) {
    const int rounds = SoakRounds(100, 10000);
    // A release meets the others' file lock often: it waits as the engine's
    // does instead of giving up after a few tries.
    ShortLockWaits release(20000, 1);
    // A third handle and manager, so that each thread stands for a process of its own and the
    // locks file is all they share.
    auto pmC = db.Open();
    TQVNDatabaseTableLockManager mC(kLockSessions, pmC.get());
    TQVNTableLocksFile c1(pmC.get());
    c1.OpenFile(db.Table(0));
    int counter = 0;
    std::atomic<int> failures{0};
    auto work = [&](TQVNDatabaseTableLockManager& m, TQVNTableLocksFile& f, int32_t session) {
        for (int i = 0; i < rounds; ++i) {
            // A thread that cannot get its lock stops at once instead of counting without it, and
            // the failure is reported at the end.
            if (!m.LockTable(session, ltX, f, 20000, 2, false, false)) {
                ++failures;
                return;
            }
            // The counter is a plain int on purpose: X alone protects it. The yield between
            // reading and writing invites the others in, so two threads inside together would lose
            // an increment.
            const int seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
            if (!m.UnlockTable(session, ltX, f, false, false)) ++failures;
        }
    };
    std::thread t1(work, std::ref(mA), std::ref(a1), 0);
    std::thread t2(work, std::ref(mB), std::ref(b1), 1);
    std::thread t3(work, std::ref(mC), std::ref(c1), 2);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(failures, 0);
    // With 100 rounds the sum must be 300; a lower value means that two threads read the same
    // number.
    EXPECT_EQ(counter, 3 * rounds);
    EXPECT_TRUE(NothingLocked());
}

// Readers under S never see a pair the RW writer is halfway through; the
// writer and one reader share a manager (sessions of one process), another
// reader has its own handle.
TEST_F(LockManagerTest, SReadersNeverSeeAHalfWrittenPair) {
    const int rounds = SoakRounds(100, 10000);
    ShortLockWaits release(20000, 1);
    int first = 0, second = 0;
    std::atomic<int> torn{0}, failures{0};
    std::thread writer([&] {
        for (int i = 1; i <= rounds; ++i) {
            if (!mA.LockTable(0, ltRW, a1, 20000, 2, false, false)) {
                ++failures;
                return;
            }
            // Between these two writes the pair differs, for example 5 and 4. RW refuses S and S
            // refuses RW, so a reader must not get in before both are equal again.
            first = i;
            std::this_thread::yield();
            second = i;
            if (!mA.UnlockTable(0, ltRW, a1, false, false)) ++failures;
        }
    });
    auto reader = [&](TQVNDatabaseTableLockManager& m, TQVNTableLocksFile& f, int32_t session) {
        for (int i = 0; i < rounds; ++i) {
            if (!m.LockTable(session, ltS, f, 20000, 2, false, false)) {
                ++failures;
                return;
            }
            const int x = first;
            std::this_thread::yield();
            // The value itself does not matter, since readers may come before, between or after
            // the writer's rounds. Two different halves are what counts as torn.
            if (second != x) ++torn;
            if (!m.UnlockTable(session, ltS, f, false, false)) ++failures;
        }
    };
    // The ids differ across the managers too: the position of a byte follows from type and session
    // id, so two sessions with one id would share a byte in the file.
    std::thread r1(reader, std::ref(mA), std::ref(a1), 1);
    std::thread r2(reader, std::ref(mB), std::ref(b1), 2);
    writer.join();
    r1.join();
    r2.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    // Shows that the writer finished its rounds and that the readers were tested against real
    // writes.
    EXPECT_EQ(first, rounds);
    EXPECT_TRUE(NothingLocked());
}

// ---------------------------------------------------------------------------
// Exclusive open, session ids, closing

TEST(LockManagerExclusiveTest, ExclusiveDatabaseGrantsEverythingWithoutTouchingTheLocksFile) {
    TempFolder folder;
    LocksDatabase db(folder.File("locks.db"), 1);
    auto pm = db.Open(true);
    ASSERT_TRUE(pm->Exclusive());
    TQVNDatabaseTableLockManager m(kLockSessions, pm.get());
    // This locks file is deliberately never opened. Locking through it works because an exclusive
    // database answers True before the file is needed.
    TQVNTableLocksFile closed(pm.get());
    for (TQVNLockType t : kAllTypes) {
        EXPECT_TRUE(m.LockTable(3, t, closed, 1, 0, false, false));
        EXPECT_TRUE(m.UnlockTable(3, t, closed, false, false));
    }
    TQVNTableLocksFile open(pm.get());
    open.OpenFile(db.Table(0));
    EXPECT_TRUE(m.LockTable(3, ltX, open, 1, 0, false, false));
    EXPECT_TRUE(m.LockTable(3, ltRW, open, 1, 0, false, false));
    // Nothing is listed either, which is why the two locks above need no release before Close.
    EXPECT_EQ(m.SessionLocks(3).Count(), 0);
    EXPECT_FALSE(pm->DatabaseFile().IsRegionLocked(pm->GetPageOffset(db.Table(0)), 2 * storagetest::kLockPageSize));
    m.Close();
}

TEST_F(LockManagerTest, SessionIdOutsideTheManagerRaises20200) {
    // With 500 sessions the ids run from 0 to 499, so 500 is the first one past the end. The
    // negative and the largest value check both sides of the range.
    for (int32_t session : {500, -1, INT32_MAX}) {
        SCOPED_TRACE(session);
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.LockTable(session, ltS, a1, 1, 0, false, false); }));
        // Ignoring a lock that is not held does not excuse a wrong session id: the fourth argument
        // is true here and the call still raises.
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.UnlockTable(session, ltS, a1, true, false); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.LockRecord(session, a1, {1, 1}, 1, 0); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.UnlockRecord(session, a1, {1, 1}); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.IsRecordLocked(session, a1, {1, 1}); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.AddRWLocksBeforeCommit(session); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.ClearTransactionLocks(session); }));
        EXPECT_TRUE(RaisesNative(20200, [&] { mA.SessionLocks(session); }));
    }
    EXPECT_TRUE(NothingLocked());
}

TEST_F(LockManagerTest, CloseReports20201ForLocksLeftAndTheDestructorDoesNot) {
    // 499 is the last valid session, so Close finds this lock only if it looks through the lists
    // to the very end.
    ASSERT_TRUE(mA.LockTable(499, ltS, a1, 1, 0, false, false));
    EXPECT_TRUE(RaisesNative(20201, [&] { mA.Close(); }));
    {
        TQVNDatabaseTableLockManager m(kLockSessions, pmA.get());
        // This manager goes out of scope with X still listed. Its destructor must not raise, since
        // an exception leaving a destructor ends the program.
        ASSERT_TRUE(m.LockTable(2, ltX, a2, 1, 0, false, false));
    }
    // The Close that raised left the lock usable: it can still be released, and a second Close
    // then passes.
    ASSERT_TRUE(mA.UnlockTable(499, ltS, a1, false, false));
    mA.Close();
}

// A is at least as strong as B when A's row in the grant table allows nothing that B's row
// refuses. XIRW (1100010) fits within S (1111010), so it covers S; RW (1010010) refuses S, which
// XIRW allows, so XIRW does not cover RW. IS and U have equal rows and cover each other.
TEST(TableLockListTest, StrengthFollowsTheCompatibilityRows) {
    // Row: A; the types A is at least as strong as.
    const std::vector<std::pair<TQVNLockType, std::set<TQVNLockType>>> cases = {
        {ltIS, {ltIS, ltU}},
        {ltS, {ltIS, ltS, ltU}},
        {ltSIRW, {ltIS, ltSIRW, ltU}},
        {ltXIRW, {ltIS, ltS, ltSIRW, ltXIRW, ltU}},
        {ltRW, {ltIS, ltS, ltSIRW, ltRW, ltU}},
        {ltU, {ltIS, ltU}},
        {ltX, {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX}},
    };
    for (const auto& [a, weaker] : cases)
        for (TQVNLockType b : kAllTypes)
            EXPECT_EQ(TQVNTableLockList::IsLockStrongerOrEqual(a, b), weaker.count(b) > 0)
                << kTypeNames[a] << " vs " << kTypeNames[b];
}

TEST(TableLockListTest, ItemsCountUpAndGoAtZeroOrAtOnce) {
    TQVNTableLockList list;
    // The list works without a database: 7 and 8 merely stand for two tables. S on 7 becomes one
    // item with count 2, S on 8 an item of its own.
    list.AddLock(ltS, 7, true, false);
    list.AddLock(ltS, 7, false, true);  // flags stay
    list.AddLock(ltS, 8, false, false);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0).Count, 2);
    EXPECT_TRUE(list.LockExists(ltS, 7, false));
    EXPECT_FALSE(list.LockExists(ltS, 7, true));
    EXPECT_TRUE(list.StrongerLockExists(ltIS, 7));
    // The S item itself does not count as stronger than S here, although IsLockStrongerOrEqual(S,
    // S) is true.
    EXPECT_FALSE(list.StrongerLockExists(ltS, 7));
    // Item 1 is S on table 8 without a byte: S covers it, IS is too weak. Item 0 has its byte, so
    // even X gives False for it.
    EXPECT_TRUE(list.IsWeakerNonPhysicalLock(1, ltS));
    EXPECT_FALSE(list.IsWeakerNonPhysicalLock(1, ltIS));
    EXPECT_FALSE(list.IsWeakerNonPhysicalLock(0, ltX));
    // Starts as true so that the false after the first removal proves that the call sets it.
    bool physical = true;
    list.RemoveLock(ltS, 7, physical, false);
    // The count went from 2 to 1, so there is no byte to free yet. The second removal takes the
    // item away and reports true, from the flag of the first add and not of the repeat.
    EXPECT_FALSE(physical);
    list.RemoveLock(ltS, 7, physical, false);
    EXPECT_TRUE(physical);
    list.AddLock(ltS, 8, false, false);
    list.RemoveLock(ltS, 8, physical, true);
    // Both counts go at once, but this item never had a byte, so the caller is told to free none.
    EXPECT_FALSE(physical);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(RaisesNative(20202, [&] { list.RemoveLock(ltS, 8, physical, false); }));
    list.CheckEmpty();
    list.AddLock(ltU, 8, false, true);
    // A lock without a byte counts as left over too: CheckEmpty goes by the items and not by what
    // is locked in the file.
    EXPECT_TRUE(RaisesNative(20201, [&] { list.CheckEmpty(); }));
}

}  // namespace
