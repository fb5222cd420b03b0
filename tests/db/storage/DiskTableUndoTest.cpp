// A record operation or an emptying of a disk table that fails part-way
// leaves no trace: not in the session's pending pages (alone, in a
// transaction, in a batch update), not in the counters, not in the file
// after the session goes on and commits other work, and no page stays used
// that nothing references.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "DiskTableSupport.h"
#include "support/FaultFileSystem.h"

using namespace disktabletest;
using storagetest::NativeErrorOf;
using storagetest::TempFolder;

namespace {

// These tests make a disk table raise a known error at a chosen point of an insert, update, delete
// or emptying, and then compare rows, counters and used pages with a run that never failed. Each
// scenario opens a fresh database file through a factory that supplies a table subclass with a
// failure hook, and the test arms that hook through a variable both sides share. Arming comes
// after the setup work, since the hook would otherwise fire on the first setup insert that reaches
// it. The session then carries on and ends its transaction or batch, and the file is opened a
// second time so that the rows checked are those really stored. The error code below tells the
// planned failure from a real one.
constexpr int32_t kInjected = 99999;

enum class Step { None, AfterBlobs, BeforeSuccess, AtApply };
enum class Mode { Alone, Transaction, Batch };
enum class Operation { Insert, Update, Delete, Empty };

const char* NameOf(Step s) {
    switch (s) {
        case Step::None: return "none";
        case Step::AfterBlobs: return "after the BLOBs were stored";
        case Step::BeforeSuccess: return "after the record and its index entries changed";
        case Step::AtApply: return "when the pages are applied";
    }
    return "?";
}
const char* NameOf(Mode m) { return m == Mode::Alone ? "alone" : m == Mode::Transaction ? "transaction" : "batch"; }
const char* NameOf(Operation o) {
    switch (o) {
        case Operation::Insert: return "insert";
        case Operation::Update: return "update";
        case Operation::Delete: return "delete";
        case Operation::Empty: return "empty";
    }
    return "?";
}

// A disk table that raises once at the step it is told.
class FaultyDiskTable : public TQVNDiskTableData {
public:
    // The step is held by reference, so the test can arm a table that the factory created long
    // before, and can read back whether the failure fired.
    FaultyDiskTable(TQVNDiskDatabaseData* database, Step& step) : TQVNDiskTableData(database), FStep(step) {}
    void ApplyChanges(int32_t sessionID, bool inTransaction) override {
        // Raising before the inherited call means that none of the pages of this call have been
        // applied when the error leaves.
        Fire(Step::AtApply);
        TQVNDiskTableData::ApplyChanges(sessionID, inTransaction);
    }

protected:
    void BeforeStoringRecord(TQVNCursor& cursor, TQVNRecordOperation operation) override {
        // The inherited work runs first here, so the failure finds it already done and the undo
        // has something to take back.
        TQVNDiskTableData::BeforeStoringRecord(cursor, operation);
        Fire(Step::AfterBlobs);
    }
    void RecordOperationSucceeded(TQVNCursor& cursor, TQVNRecordOperation operation) override {
        // Here the order is the other way round: the inherited success step is skipped when the
        // failure fires, so the operation never counts as finished.
        Fire(Step::BeforeSuccess);
        TQVNDiskTableData::RecordOperationSucceeded(cursor, operation);
    }

private:
    // The hook fires once. With AtApply armed, the calls for AfterBlobs and BeforeSuccess return
    // at the comparison and the one from ApplyChanges throws. The step is reset before the throw,
    // so the undo and the work after it run without a second failure, and a value of None
    // afterwards proves that the point was reached.
    void Fire(Step at) {
        if (FStep != at) return;
        FStep = Step::None;
        throw EQVNException(kInjected, "injected failure");
    }
    Step& FStep;
};

class DiskTableUndoTest : public ::testing::Test {
protected:
    ShortTableWaits waits;
    harness::ScopedHarnessServices services;

    // Runs the scenario on a new file: three committed rows, one more made
    // in the mode before the operation, the operation failing at the step
    // (Step::None: the operation left out), then another row and the end
    // of the mode. Answers the rows as a new opening of the file sees them
    // and the pages the file uses.
    std::pair<Rows, std::set<int32_t>> Run(Operation op, Step step, Mode mode) {
        TempFolder folder;
        const std::string path = folder.File("undo.qvn");
        disktabletest::CreateDiskDatabase(path);
        // Declared outside the block of the open database, because the table keeps a reference to
        // it and must not outlive it.
        Step armed = Step::None;
        std::set<int32_t> used;
        {
            OpenDatabase open(path, false, [&armed](TQVNDiskDatabaseData* db) {
                return std::make_unique<FaultyDiskTable>(db, armed);
            });
            CreateTableT(open);
            {
                TableT t(open.Table(), open.Cursor());
                EXPECT_TRUE(t.Insert(1, "one", "first value"));
                // Row 2 has the largest document of the four rows and is the one the update and
                // the delete act on below.
                EXPECT_TRUE(t.Insert(2, "two", Text(2, 12000)));
                EXPECT_TRUE(t.Insert(3, "three", Text(3, 300)));
                // The mode starts only now, so rows 1 to 3 are already stored and row 10 is the
                // pending work that the failure must not disturb.
                if (mode == Mode::Transaction) open.session.StartTransaction();
                if (mode == Mode::Batch) t.cursor.FBatchUpdate = true;
                EXPECT_TRUE(t.Insert(10, "ten", Text(10, 6000)));
                // The snapshot includes row 10, so undoing too much shows up just as undoing too
                // little does.
                const Rows before = t.All();
                const int64_t countBefore = t.table.DiskRecords()->RecordCount();
                const int32_t stateBefore = t.table.DiskRecords()->TableState();

                if (step != Step::None) {
                    armed = step;
                    const std::string doc = Text(7, 9000);
                    int32_t code = 0;
                    switch (op) {
                        case Operation::Insert: code = NativeErrorOf([&] { t.Insert(4, "four", doc); }); break;
                        case Operation::Update: code = NativeErrorOf([&] { t.Update(2, "deux", &doc); }); break;
                        case Operation::Delete: code = NativeErrorOf([&] { t.Delete(2); }); break;
                        case Operation::Empty: {
                            // The batch flag belongs to the cursor, so it is read before CloseAll
                            // and handed to the new cursor that does the emptying.
                            const bool batch = t.cursor.FBatchUpdate;
                            open.CloseAll();
                            harness::HarnessCursor emptier(open.session, "T");
                            emptier.FBatchUpdate = batch;
                            code = NativeErrorOf([&] { open.Table().EmptyTable(&emptier); });
                            break;
                        }
                    }
                    // The caller has to see the injected error itself, not one raised by the undo
                    // that follows it.
                    EXPECT_EQ(kInjected, code);
                    EXPECT_EQ(Step::None, armed) << "the failure was reached";
                    // A failed EXPECT does not end the run, so a step that was not reached would
                    // still be armed and would break the inserts below.
                    armed = Step::None;
                }
                // The emptying closed the cursors, so its checks need a newly opened one; the
                // other operations go on with the cursor that saw the failure.
                if (op == Operation::Empty && step != Step::None) {
                    TableT again(open.Table(), open.Cursor());
                    // The new cursor has to be put back into batch mode, or row 11 would not join
                    // the batch that is still pending.
                    again.cursor.FBatchUpdate = mode == Mode::Batch;
                    EXPECT_EQ(before, again.All());
                    EXPECT_EQ(countBefore, again.table.DiskRecords()->RecordCount());
                    EXPECT_EQ(stateBefore, again.table.DiskRecords()->TableState());
                    EXPECT_TRUE(again.Insert(11, "eleven", "after"));
                    if (mode == Mode::Batch) {
                        // The batch ends by clearing the flag and then applying the pending pages.
                        // That call passes through the failure hook too, which is disarmed by now.
                        again.cursor.FBatchUpdate = false;
                        again.table.ApplyChanges(open.session.FSessionID, false);
                    }
                } else {
                    EXPECT_EQ(before, t.All());
                    EXPECT_EQ(countBefore, t.table.DiskRecords()->RecordCount());
                    EXPECT_EQ(stateBefore, t.table.DiskRecords()->TableState());
                    EXPECT_TRUE(t.Insert(11, "eleven", "after"));
                    if (mode == Mode::Batch) {
                        t.cursor.FBatchUpdate = false;
                        t.table.ApplyChanges(open.session.FSessionID, false);
                    }
                }
                // The commit comes after row 11, so one transaction carries the work from before
                // and after the failure.
                if (mode == Mode::Transaction) open.session.Commit(true);
            }
            open.CloseAll();
            // The used pages are read after everything is closed, so the set describes the file
            // after the mode has ended.
            used = open.UsedPages();
        }
        // This opening gets no faulty table and shares no state with the first session, so what it
        // reads comes from the file.
        OpenDatabase check(path, false);
        TableT t(check.Table(), check.Cursor());
        const Rows rows = t.All();
        // The stored counter must agree with the number of rows actually read, and the page index
        // must pass its own check.
        EXPECT_EQ(static_cast<int64_t>(rows.size()), t.table.InternalGetRecordCount(t.cursor));
        EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        return {rows, used};
    }
};

TEST_F(DiskTableUndoTest, AFailedOperationLeavesNoTraceInAnyMode) {
    // The ten cases run in three modes. Batch mode drops the four AtApply cases, which makes 10 +
    // 10 + 6 = 26 failing runs beside three control runs.
    struct Case {
        Operation op;
        Step step;
    } cases[] = {
        {Operation::Insert, Step::AfterBlobs},   {Operation::Insert, Step::BeforeSuccess},
        {Operation::Insert, Step::AtApply},      {Operation::Update, Step::AfterBlobs},
        {Operation::Update, Step::BeforeSuccess}, {Operation::Update, Step::AtApply},
        {Operation::Delete, Step::AfterBlobs},   {Operation::Delete, Step::BeforeSuccess},
        {Operation::Delete, Step::AtApply},      {Operation::Empty, Step::AtApply},
    };
    for (Mode mode : {Mode::Alone, Mode::Transaction, Mode::Batch}) {
        // With Step::None the operation is not carried out, so the Insert passed here has no
        // effect. The result shows what the file holds when the failing operation was never tried.
        const auto control = Run(Operation::Insert, Step::None, mode);
        const Rows expected{{1, {"one", "first value"}},
                            {2, {"two", Text(2, 12000)}},
                            {3, {"three", Text(3, 300)}},
                            {10, {"ten", Text(10, 6000)}},
                            {11, {"eleven", "after"}}};
        // An ASSERT, because the page comparisons below mean nothing if the control run itself is
        // wrong.
        ASSERT_EQ(expected, control.first) << NameOf(mode);
        for (const Case& c : cases) {
            // Inside a batch a record operation applies nothing; an emptying
            // applies the batch with it, past the point of return.
            if (mode == Mode::Batch && c.step == Step::AtApply) continue;
            SCOPED_TRACE(std::string(NameOf(c.op)) + " failing " + NameOf(c.step) + ", " + NameOf(mode));
            const auto faulted = Run(c.op, c.step, mode);
            EXPECT_EQ(expected, faulted.first);
            // The whole sets are compared, not just their sizes, so a leaked page shows even if
            // another one went missing.
            EXPECT_EQ(control.second, faulted.second) << "no page is left used that nothing references";
        }
    }
}

}  // namespace

namespace {

// The record buffer of a failed insert or update still holds the values the
// user gave, BLOBs included: posting it again stores them.
TEST_F(DiskTableUndoTest, ABufferWhoseOperationFailedCanBePostedAgain) {
    for (Mode mode : {Mode::Alone, Mode::Transaction}) {
        for (Step step : {Step::AfterBlobs, Step::BeforeSuccess}) {
            SCOPED_TRACE(std::string(NameOf(step)) + ", " + NameOf(mode));
            TempFolder folder;
            const std::string path = folder.File("again.qvn");
            disktabletest::CreateDiskDatabase(path);
            Step armed = Step::None;
            {
                OpenDatabase open(path, false, [&armed](TQVNDiskDatabaseData* db) {
                    return std::make_unique<FaultyDiskTable>(db, armed);
                });
                CreateTableT(open);
                TableT t(open.Table(), open.Cursor());
                ASSERT_TRUE(t.Insert(1, "one", Text(1, 7000)));
                ASSERT_TRUE(t.Insert(2, "two", "small"));
                if (mode == Mode::Transaction) open.session.StartTransaction();

                // The buffer is filled by hand and posted with InsertRecord directly, so the
                // second call gets it exactly as the failed call left it.
                t.Fill(t.cursor.FCurrentRecordBuffer, 3, "three");
                t.WriteDoc(Text(3, 8000));
                armed = step;
                EXPECT_EQ(kInjected, NativeErrorOf([&] { t.table.InsertRecord(t.cursor); }));
                // The hook disarmed itself when it threw, so this call goes through without any
                // change to the buffer.
                ASSERT_TRUE(t.table.InsertRecord(t.cursor)) << "the same buffer posted again";

                const std::string replaced = Text(11, 9000);
                ASSERT_TRUE(t.Find(1));
                // An update needs both versions of the record: the current buffer keeps the old
                // one, and a copy of it becomes the edit buffer before the new document is
                // written.
                uint8_t* edit = t.cursor.NewBuffer();
                std::memcpy(edit, t.cursor.FCurrentRecordBuffer, static_cast<size_t>(t.cursor.FRecordBufferSize));
                t.cursor.FEditRecordBuffer = edit;
                t.WriteDoc(replaced);
                // The hook has to be armed again, since the failed insert used it up.
                armed = step;
                EXPECT_EQ(kInjected, NativeErrorOf([&] { t.table.UpdateRecord(t.cursor); }));
                ASSERT_TRUE(t.table.UpdateRecord(t.cursor)) << "the same buffer posted again";
                if (mode == Mode::Transaction) open.session.Commit(true);
            }
            // Row 1 must hold the 9000 document instead of its first one of 7000, and row 3 must
            // be there once, although each was posted twice.
            OpenDatabase check(path, false);
            TableT t(check.Table(), check.Cursor());
            const Rows expected{{1, {"one", Text(11, 9000)}}, {2, {"two", "small"}}, {3, {"three", Text(3, 8000)}}};
            EXPECT_EQ(expected, t.All());
            EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        }
    }
}

}  // namespace

namespace {

// A disk table whose next insert fails once it has stored the record and its
// BLOB pages, and runs a step of the test's just before.
class FailingInsertTable : public TQVNDiskTableData {
public:
    FailingInsertTable(TQVNDiskDatabaseData* database, std::function<void()>& armed)
        : TQVNDiskTableData(database), FArmed(armed) {}

protected:
    void RecordOperationSucceeded(TQVNCursor& cursor, TQVNRecordOperation operation) override {
        // An empty function means not armed. The function is moved to a local and the member set
        // to nullptr before it runs, because a moved-from std::function has no guaranteed state
        // and could otherwise fire again on a later insert.
        if (FArmed) {
            const std::function<void()> step = std::move(FArmed);
            FArmed = nullptr;
            // The step runs just before the throw, so whatever it sets up is in force when the
            // undo of this insert begins.
            step();
            throw EQVNException(kInjected, "injected failure");
        }
        TQVNDiskTableData::RecordOperationSucceeded(cursor, operation);
    }

private:
    std::function<void()>& FArmed;
};

// A failed insert in a transaction whose undo cannot give its new pages back
// (the file refuses the writes): the next operation of the session first
// finishes that undo, or is refused with the file's error while it cannot,
// so nothing runs inside the half-undone statement; the commit then stores
// the transaction's other work exactly and the pages the failed insert took
// are free again.
TEST_F(DiskTableUndoTest, AFailedUndoIsFinishedBeforeTheSessionGoesOn) {
    struct Case {
        const char* what;
        bool writesFailAtNextInsert;
    };
    const Case cases[] = {
        {"the file works again at the next insert", false},
        {"the file still refuses at the next insert", true},
    };
    // The page set of the control run is kept here. The outer loop takes the control first, so the
    // set is filled before a failing run is compared with it.
    std::set<int32_t> controlPages;
    for (const bool control : {true, false})
        for (const Case& c : cases) {
            // The two cases differ only in the failing part, so one control pass is enough: three
            // passes in all.
            if (control && c.writesFailAtNextInsert) continue;
            SCOPED_TRACE(control ? "control, no failure" : c.what);
            testsupport::FaultFileSystem files;
            TempFolder folder;
            const std::string path = folder.File("undo.qvn");
            disktabletest::CreateDiskDatabase(path);
            std::function<void()> armed;
            std::set<int32_t> used;
            {
                OpenDatabase open(path, false, [&armed](TQVNDiskDatabaseData* db) {
                    return std::make_unique<FailingInsertTable>(db, armed);
                });
                CreateTableT(open);
                TableT t(open.Table(), open.Cursor());
                ASSERT_TRUE(t.Insert(1, "one", "first value"));
                open.session.StartTransaction();
                ASSERT_TRUE(t.Insert(10, "ten", Text(10, 6000)));
                if (!control) {
                    // The write failures are set from inside the insert, after it has stored its
                    // pages, so they hit the undo and not the insert itself.
                    armed = [&files] { files.Fail(testsupport::FileOp::Write, 1, EIO, 0); };
                    // The first error wins: the caller gets the injected code although the undo
                    // then failed with an error of the file.
                    EXPECT_EQ(kInjected, NativeErrorOf([&] { t.Insert(4, "four", Text(4, 20000)); }));
                    EXPECT_TRUE(open.Pages().InStatement(open.session.FSessionID))
                        << "the undo failed and waits to be finished";
                    if (c.writesFailAtNextInsert) {
                        const int32_t refused = NativeErrorOf([&] { t.Insert(11, "eleven", "after"); });
                        // The refusal must be a fresh error: zero would mean that the insert ran
                        // on top of the half-undone statement, and kInjected would be the old
                        // failure again.
                        EXPECT_NE(0, refused);
                        EXPECT_NE(kInjected, refused);
                    }
                    files.ClearRules();
                }
                // With the rules cleared, this insert first completes the waiting undo and then
                // does its own work, after which no statement may be open.
                ASSERT_TRUE(t.Insert(11, "eleven", "after"));
                EXPECT_FALSE(open.Pages().InStatement(open.session.FSessionID));
                EXPECT_EQ((Rows{{1, {"one", "first value"}}, {10, {"ten", Text(10, 6000)}}, {11, {"eleven", "after"}}}),
                          t.All());
                EXPECT_NO_THROW(open.session.Commit(true));
                open.CloseAll();
                used = open.UsedPages();
            }
            if (control)
                controlPages = used;
            else
                EXPECT_EQ(controlPages, used) << "no page is left used that nothing references";
            OpenDatabase check(path, false);
            TableT t(check.Table(), check.Cursor());
            EXPECT_EQ((Rows{{1, {"one", "first value"}}, {10, {"ten", Text(10, 6000)}}, {11, {"eleven", "after"}}}),
                      t.All());
            EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        }
}

}  // namespace
