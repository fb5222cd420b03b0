// The local cursor's editing protocol: edit, post, delete and cancel with
// the table and record locks other processes on the same file respect, and
// the checks against records changed or deleted meanwhile. Outcomes are
// left in ErrorCode, not raised.
#include <cstring>
#include <exception>

#include "db/components/QVNLocalCursorSupport.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Exception.h"
#include "platform/os/Sleep.h"

using qvn_local::TRecordCopy;
using qvn_local::TSectionGuard;

namespace qvn_local {

TRecordCopy::TRecordCopy(const uint8_t* Source, int32_t Size)
    : FData(static_cast<uint8_t*>(QVNMemoryManager().GetMem(Size))), FSize(Size) {
    // Source must have at least Size readable bytes; the callers check the record buffer for nil
    // before they make a copy.
    std::memcpy(FData, Source, static_cast<size_t>(Size));
}

TRecordCopy::~TRecordCopy() { QVNMemoryManager().FreeAndNillMem(FData); }

void TRecordCopy::WriteBack(uint8_t* Target) const { std::memcpy(Target, FData, static_cast<size_t>(FSize)); }

}  // namespace qvn_local

namespace {

// The text a failed autoincrement or constraint step leaves in ErrorMessage.
std::string MessageOf(const std::exception_ptr& Failure) {
    // Rethrowing is how the stored exception's type is found out. Anything outside the two known
    // families gives a fixed text, so the caller always gets a message.
    try {
        std::rethrow_exception(Failure);
    } catch (const platform::Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void CheckRecordBuffer(const uint8_t* Buffer) {
    if (!Buffer) throw EQVNException(10016, "Nil pointer occured");
}

}  // namespace

bool TQVNLocalCursor::LockTableInRounds(TQVNMultiUserTable& ATable, TQVNLockType LockType, int32_t Rounds,
                                        int32_t DelayMS) {
    // Each round is a single try without delay, so the waiting is done here, where the section can
    // be left. The caller must hold the section, since the pause undoes one Lock and takes it
    // again. With 5 rounds and a delay of 100 ms, a lock that is never had costs about 500 ms, as
    // the last failure pauses too. Zero rounds give False without a try.
    TQVNDatabaseData* section = FTableData->DatabaseData();
    for (int32_t round = 0; round < Rounds; ++round) {
        if (ATable.LockTable(SessionID(), LockType, 1, 0, true)) return true;
        // Other cursors of this process may hold what is waited for.
        if (section) section->Unlock();
        platform::SleepMilliseconds(DelayMS);
        if (section) section->Lock();
    }
    return false;
}

void TQVNLocalCursor::InternalEdit() {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    FErrorCode = 0;
    if (IsTemporaryTable()) {
        FErrorCode = kQVNEditTemporaryTable;
        return;
    }
    // Without a shared table there is nobody to lock out, so the edit begins at once with
    // ErrorCode 0.
    TQVNMultiUserTable* shared = LockingTable();
    if (!shared) return;
    CheckRecordBuffer(FCurrentRecordBuffer);
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // The kind taken here decides what post and cancel give back: they release ltSIRW, while the
    // ltXIRW of a transaction is left to it.
    const TQVNLockType lockType = SessionInTransaction() ? ltXIRW : ltSIRW;
    if (!shared->LockTable(SessionID(), lockType, waits.EditTableLockTryCount, waits.EditTableLockDelayMS, true)) {
        FErrorCode = kQVNTableLockFailed;
        return;
    }
    // Kept apart from CurrentRecordID, so that release names the record that was locked whatever
    // the re-read does to the cursor.
    const TQVNPageItemID recordID = CurrentRecordID;
    if (!shared->LockRecord(SessionID(), recordID, waits.RecordLockTryCount, waits.RecordLockDelayMS)) {
        shared->UnlockTable(SessionID(), lockType, false);
        FErrorCode = kQVNRecordLockFailed;
        return;
    }
    const auto release = [&] {
        shared->UnlockRecord(SessionID(), recordID);
        shared->UnlockTable(SessionID(), lockType, false);
    };
    try {
        // The re-read overwrites the current buffer, so the record as the user saw it is kept for
        // the comparison. It is put back when the stored record is gone or differs; when they
        // match, the fresh read stays.
        TRecordCopy copy(FCurrentRecordBuffer, FRecordBufferSize);
        if (tableData.GetRecordBuffer(*this, grmCurrent) != grrOK) {
            FErrorCode = kQVNRecordGone;
            copy.WriteBack(FCurrentRecordBuffer);
        } else if (!tableData.FieldManager()->CompareRecordBuffers(copy.Data(), FCurrentRecordBuffer)) {
            FErrorCode = kQVNRecordChanged;
            copy.WriteBack(FCurrentRecordBuffer);
        }
    } catch (...) {
        release();
        throw;
    }
    // After success both the record and the table lock stay held until InternalPost or
    // InternalCancel. Only a refused edit gives them back here.
    if (FErrorCode != 0) release();
}

void TQVNLocalCursor::PostSteps(bool ToInsert) {
    TQVNTableData& tableData = *FTableData;
    CheckRecordBuffer(FCurrentRecordBuffer);
    try {
        if (ToInsert) {
            // Loaded before the autoincrement values are given out, or numbers already used by
            // another process could be given again.
            if (TQVNMultiUserTable* shared = MultiUserTable()) shared->LoadMostUpdated(SessionID());
            if (TQVNBaseFieldManager* fields = tableData.FieldManager())
                fields->ApplyAutoincsToRecordBuffer(*FSession, FCurrentRecordBuffer);
        }
        // The check follows the autoincrement step, so constraints see the values that will be
        // stored. Temporary tables have none checked.
        if (!IsTemporaryTable())
            if (TQVNBaseConstraintManager* constraints = tableData.ConstraintManager())
                constraints->CheckConstraints(SessionID(), FCurrentRecordBuffer, FEditRecordBuffer, ToInsert,
                                              CurrentRecordID, true, true);
    } catch (...) {
        // The record stays as it is, for the caller to correct and post again.
        FErrorCode = kQVNPostCheckFailed;
        FErrorMessage = MessageOf(std::current_exception());
        FErrorCause = std::current_exception();
        return;
    }
    // Done only after the checks passed, so a failed check leaves the writers open for correction,
    // and before the store, because closing a writer puts its content into the record buffer.
    ClearBLOBStreams(true);
    if (ToInsert) {
        if (!tableData.InsertRecord(*this)) {
            FErrorCode = kQVNInsertRefused;
            return;
        }
        FErrorCode = 0;
        // The bookmark now names the new record, and a later update or delete takes its record id
        // from there.
        WriteBookmark(FCurrentRecordBuffer, CurrentRecordID, kQVNBookmarkInserted);
        return;
    }
    CheckRecordBuffer(FEditRecordBuffer);
    // The record to change is the one the buffer's bookmark names, not wherever the cursor stands
    // at the moment.
    CurrentRecordID = BookmarkRecordID(FCurrentRecordBuffer);
    // The stored record is read into the buffer that holds the edits, so these are set aside
    // first. Say the edit began at price 10 and the user typed 12: if 10 is still stored, 12 is
    // put back and written. If another session stored 11, the outcome is kQVNRecordChanged, with
    // 12 back in the buffer.
    TRecordCopy edited(FCurrentRecordBuffer, FRecordBufferSize);
    try {
        if (tableData.GetRecordBuffer(*this, grmCurrent) != grrOK) {
            FErrorCode = kQVNRecordGone;
            edited.WriteBack(FCurrentRecordBuffer);
        } else if (tableData.FieldManager()->CompareRecordBuffers(FEditRecordBuffer, FCurrentRecordBuffer)) {
            edited.WriteBack(FCurrentRecordBuffer);
            // Single-user, nothing can take the record between this read and
            // the change under the same section.
            FStoredRecordJustRead = !SessionMultiUser();
            // The flag covers this one update and is cleared as its finishing step, so that no
            // later change relies on an older read.
            FErrorCode = RunWithFinish([&] { return tableData.UpdateRecord(*this); },
                                       [&] { FStoredRecordJustRead = false; })
                             ? 0
                             : kQVNUpdateRefused;
        } else {
            FErrorCode = kQVNRecordChanged;
            edited.WriteBack(FCurrentRecordBuffer);
        }
    } catch (...) {
        edited.WriteBack(FCurrentRecordBuffer);
        throw;
    }
}

void TQVNLocalCursor::InternalPost(bool ToInsert) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    if (!SessionMultiUser()) {
        PostSteps(ToInsert);
        return;
    }
    TQVNMultiUserTable* shared = MultiUserTable();
    const bool inTransaction = SessionInTransaction();
    const TQVNLockType lockType = inTransaction ? ltXIRW : ltRW;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (shared && !LockTableInRounds(*shared, lockType, waits.PostTableLockRounds, waits.PostTableLockDelayMS)) {
        // Neither PostSteps nor release has run at this point, so the edit's locks and open
        // streams are as before and the post can be tried again.
        FErrorCode = kQVNTableLockFailed;
        return;
    }
    const auto release = [&] {
        if (!shared) return;
        // After a failed check the edit keeps its locks for the next try.
        if (!ToInsert && FErrorCode != kQVNPostCheckFailed) {
            shared->UnlockRecord(SessionID(), CurrentRecordID);
            // In a transaction the edit took ltXIRW and there may be no ltSIRW to release, so a
            // missing lock is then ignored; outside one it is expected to be there.
            shared->UnlockTable(SessionID(), ltSIRW, inTransaction);
        }
        // The lock taken for this post goes back whatever the outcome, a failed check included.
        // Inside a transaction ltXIRW stays held.
        if (!inTransaction) shared->UnlockTable(SessionID(), ltRW, false);
    };
    RunWithFinish([&] { PostSteps(ToInsert); }, release);
}

void TQVNLocalCursor::DeleteSteps() {
    if (IsTemporaryTable()) {
        FErrorCode = kQVNDeleteTemporaryTable;
        return;
    }
    TQVNTableData& tableData = *FTableData;
    CheckRecordBuffer(FCurrentRecordBuffer);
    CurrentRecordID = BookmarkRecordID(FCurrentRecordBuffer);
    // The whole buffer is copied, yet the comparison below covers only its first FRecordSize
    // bytes, so what lies behind them cannot make the record count as changed.
    TRecordCopy copy(FCurrentRecordBuffer, FRecordBufferSize);
    try {
        if (tableData.GetRecordBuffer(*this, grmCurrent) != grrOK) {
            FErrorCode = kQVNRecordGoneBeforeDelete;
            copy.WriteBack(FCurrentRecordBuffer);
        } else if (std::memcmp(copy.Data(), FCurrentRecordBuffer, static_cast<size_t>(FRecordSize)) == 0) {
            // The delete runs with the caller's own buffer content, not with the copy just read.
            copy.WriteBack(FCurrentRecordBuffer);
            FStoredRecordJustRead = !SessionMultiUser();
            FErrorCode = RunWithFinish([&] { return tableData.DeleteRecord(*this); },
                                       [&] { FStoredRecordJustRead = false; })
                             ? 0
                             : kQVNDeleteRefused;
        } else {
            FErrorCode = kQVNRecordChangedBeforeDelete;
            copy.WriteBack(FCurrentRecordBuffer);
        }
    } catch (...) {
        copy.WriteBack(FCurrentRecordBuffer);
        throw;
    }
}

void TQVNLocalCursor::InternalDelete() {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    if (!SessionMultiUser()) {
        DeleteSteps();
        return;
    }
    TQVNMultiUserTable* shared = MultiUserTable();
    const bool inTransaction = SessionInTransaction();
    const TQVNLockType lockType = inTransaction ? ltXIRW : ltRW;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // DeleteSteps sets CurrentRecordID again from the bookmark, so the id that was locked is kept
    // here for the unlock.
    const TQVNPageItemID lockedID = CurrentRecordID;
    if (shared) {
        if (!LockTableInRounds(*shared, lockType, waits.DeleteTableLockRounds, waits.DeleteTableLockDelayMS)) {
            FErrorCode = kQVNTableLockFailed;
            return;
        }
        if (!shared->LockRecord(SessionID(), lockedID, waits.RecordLockTryCount, waits.RecordLockDelayMS)) {
            FErrorCode = kQVNRecordLockFailed;
            // The table lock was taken first, so it must be given back when the record lock fails;
            // release is not in force yet.
            shared->UnlockTable(SessionID(), lockType, false);
            return;
        }
    }
    const auto release = [&] {
        if (!shared) return;
        shared->UnlockRecord(SessionID(), lockedID);
        if (!inTransaction) shared->UnlockTable(SessionID(), ltRW, false);
    };
    RunWithFinish([&] { DeleteSteps(); }, release);
}

void TQVNLocalCursor::InternalCancel(bool ToInsert) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    FErrorCode = 0;
    // Closing a writer stores its content in the record buffer, so this has to come before the
    // calls below that clear such fields, or the cancelled content would remain there.
    ClearBLOBStreams(true);
    TQVNMultiUserTable* shared = MultiUserTable();
    if (FCurrentRecordBuffer) {
        if (shared) shared->ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
        if (ToInsert) tableData.ClearBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
    }
    // An insert holds no record lock, so only a cancelled edit has something to release. A missing
    // ltSIRW is tolerated, and in a transaction the table lock stays.
    if (SessionMultiUser() && !ToInsert && shared) {
        shared->UnlockRecord(SessionID(), CurrentRecordID);
        if (!SessionInTransaction()) shared->UnlockTable(SessionID(), ltSIRW, true);
    }
}

bool TQVNLocalCursor::IsRecordLocked() {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    CheckRecordBuffer(FCurrentRecordBuffer);
    // The question is about the record in the buffer, and as a side effect CurrentRecordID is set
    // to it. Without a shared table the answer is False.
    CurrentRecordID = BookmarkRecordID(FCurrentRecordBuffer);
    if (TQVNMultiUserTable* shared = MultiUserTable()) return shared->IsRecordLocked(SessionID(), CurrentRecordID);
    return false;
}
