// The disk table's record access: the multi-user read bracket, inserting,
// updating and deleting records with the most-updated bookkeeping and a
// failure that leaves no trace, BLOB streams and direct BLOB data, and the
// table and record lock entry points.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngineGuards.h"
#include "db/storage/QVNBlobFieldStreams.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNWaits.h"

using qvn_storage::SessionIDOf;
using qvn_storage::TTableLockGuard;

// ---- the way back of a failed operation ----

TQVNDiskTableData::TUndoPoint::TUndoPoint(TQVNDiskTableData& Table, int32_t SessionID, bool KeepOthers,
                                          bool Registered)
    : LTable(Table),
      FSessionID(SessionID),
      FKeepOthers(KeepOthers),
      FRegistered(Registered),
      FSnapshot(std::move(Table.FSpareSnapshot)),
      FHeldBefore(std::move(Table.FSpareHeldBefore)),
      FPrevious(Table.FUndoPoint) {
    // A rollback that failed part-way is finished before anything else runs
    // in the session, or this operation is refused with its error: it must
    // not run inside that stale statement.
    if (LTable.FPageManager) LTable.FPageManager->RepeatFailedRollback(FSessionID);
    // Taken before the operation touches anything, so the bytes are the counters and autoincrement
    // values to go back to. FSnapshot took over the table's spare vector above, so its room is
    // reused at each record.
    LTable.SerializeMostUpdated(FSnapshot);
    const bool MultiUser = LTable.MultiUser();
    if (!MultiUser && LTable.FTableMostUpdatedFile) {
        // FHadHeld is kept apart from the bytes because a held write may exist with empty Values,
        // once a direct write has superseded it. An empty FHeldBefore alone could not tell that
        // case from no held write.
        const THeldMostUpdated* Held = LTable.HeldMostUpdated(FSessionID);
        FHadHeld = Held != nullptr;
        if (Held) FHeldBefore.assign(Held->Values.begin(), Held->Values.end());
    }
    TQVNPageManager* Pages = LTable.FPageManager;
    // Outside a transaction and a batch the session has nothing else
    // pending, and cancelling its changes is the whole way back.
    if (FKeepOthers && Pages && !Pages->InStatement(FSessionID)) {
        // With a statement already open none is begun: FStatementOpen stays false, and taking the
        // pages back is left to the point that opened the outer statement.
        Pages->BeginStatement(FSessionID);
        FStatementOpen = true;
        // Stays false for an operation nested in an open statement, so its most-updated values are
        // written at once rather than held.
        FHoldsMostUpdated = !MultiUser && LTable.FTableMostUpdatedFile;
    }
    // Registered as the last step: a constructor that throws runs no destructor, and an earlier
    // registration would leave the table pointing at a dead object.
    if (FRegistered) LTable.FUndoPoint = this;
}

// Rolls back unless Finish or an earlier Rollback came first, which makes leaving the scope by an
// exception or by a plain return the same way back. The vectors go back to the table after that,
// since the rollback still reads them.
TQVNDiskTableData::TUndoPoint::~TUndoPoint() {
    Rollback();
    // Puts the enclosing point back, so the hooks never see one that is gone.
    if (FRegistered) LTable.FUndoPoint = FPrevious;
    LTable.FSpareSnapshot = std::move(FSnapshot);
    LTable.FSpareHeldBefore = std::move(FHeldBefore);
}

// Ends the page cache's statement without marking the point done. Without an open statement of its
// own, as in an autocommit operation or a nested one, it does nothing.
void TQVNDiskTableData::TUndoPoint::Keep() {
    if (!FStatementOpen) return;
    FStatementOpen = false;
    TQVNPageManager* Pages = LTable.FPageManager;
    if (Pages->InStatement(FSessionID)) Pages->EndStatement(FSessionID);
}

// Once FDone is set, the destructor's rollback returns at its first line and the values in memory
// stay as the operation left them.
void TQVNDiskTableData::TUndoPoint::Finish() {
    Keep();
    FDone = true;
}

// Works from the pages up: first the page changes, then the counters in memory, then the held
// write, and last the temporary indexes, which are rebuilt from the records and so need the
// restored pages. Each stage runs even if an earlier one failed.
void TQVNDiskTableData::TUndoPoint::Rollback() noexcept {
    if (FDone) return;
    // Set before the work, so a rollback from RecordOperationFailed is not repeated when the point
    // is destroyed.
    FDone = true;
    TQVNPageManager* Pages = LTable.FPageManager;
    if (Pages) {
        try {
            // An error is swallowed because nothing may leave a noexcept function. The next undo
            // point of the session calls RepeatFailedRollback before it starts.
            if (FStatementOpen && Pages->InStatement(FSessionID)) Pages->RollbackStatement(FSessionID);
        } catch (...) {
        }
        FStatementOpen = false;
        // Cancelling drops all the session has pending, so it is done just where the caller said
        // there is nothing else to keep. In a transaction it would take earlier, successful
        // records along.
        if (!FKeepOthers) {
            try {
                Pages->CancelChanges(FSessionID);
            } catch (...) {
            }
        }
    }
    LTable.RestoreMostUpdated(FSnapshot);
    RestoreHeld();
    LTable.ResyncTemporaryIndexes(FSessionID);
}

// Brings the held write back in step with the restored counters; otherwise the session's apply
// would write the failed operation's values. Shared files hold no such write, so they return at
// once.
void TQVNDiskTableData::TUndoPoint::RestoreHeld() noexcept {
    if (LTable.MultiUser() || !LTable.FTableMostUpdatedFile) return;
    try {
        THeldMostUpdated* Held = LTable.HeldMostUpdated(FSessionID);
        if (!FHadHeld) {
            // The operation created this held write, so it goes altogether. The key is the first
            // page of the most-updated file, the one it was held under.
            if (Held) LTable.DiskPages().DropHeldWrite(FSessionID, LTable.MostUpdatedKey());
        } else if (Held) {
            // The write was there before: it stays registered and gets its earlier bytes back. For
            // example, a second insert that fails in a transaction leaves the values of the first
            // to be written.
            Held->Values.assign(FHeldBefore.begin(), FHeldBefore.end());
        }
    } catch (...) {
    }
}

// Pending temporary pages are cancelled before the rebuild, so it does not start from half-changed
// indexes, and the rebuilt pages are applied afterwards.
void TQVNDiskTableData::ResyncTemporaryIndexes(int32_t SessionID) noexcept {
    try {
        if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
        // The qualified call passes by this class's own Rollback, which would read the
        // most-updated file again and overwrite the values the undo point has just put back.
        TQVNTableData::Rollback(SessionID);
        if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
    } catch (...) {
    }
}

void TQVNDiskTableData::Rollback(int32_t SessionID) {
    TTableLockGuard Guard(*this);
    // The counters come first, as the rebuild below works over the records they describe. A table
    // whose file or record manager is already released skips the load.
    if (FTableMostUpdatedFile && FRecordManager) LoadMostUpdated(SessionID);
    if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
    TQVNTableData::Rollback(SessionID);
    if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

// ---- statement undo points ----

void TQVNDiskTableData::BeginStatementUndo(TQVNCursor& Cursor) {
    // The point is made with KeepOthers true whatever the cursor's state, so its rollback never
    // cancels the whole session. It is not registered, so the hooks keep finding the point of the
    // single record operation.
    TTableLockGuard Guard(*this);
    // Shared files need no fresh read of the counters here: every operation
    // there reads them again under its lock before it uses them, so values
    // another process moved meanwhile are never put back for good.
    FStatementUndos.emplace_back(&Cursor, std::make_unique<TUndoPoint>(*this, SessionIDOf(&Cursor), true, false));
}

void TQVNDiskTableData::EndStatementUndo(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    // A cursor without an open undo point gets nullptr here and nothing happens. Otherwise the
    // point is finished and destroyed while the table lock is still held.
    if (std::unique_ptr<TUndoPoint> Undo = TakeStatementUndo(Cursor)) Undo->Finish();
}

void TQVNDiskTableData::RollbackStatementUndo(TQVNCursor& Cursor) noexcept {
    try {
        TTableLockGuard Guard(*this);
        // The returned pointer is dropped on purpose: the unfinished point is destroyed at the end
        // of this statement, and its destructor does the rollback. Under the guard above, this
        // happens inside the table lock.
        TakeStatementUndo(Cursor);
    } catch (...) {
    }
}

std::unique_ptr<TQVNDiskTableData::TUndoPoint> TQVNDiskTableData::TakeStatementUndo(const TQVNCursor& Cursor) {
    auto Found = std::find_if(FStatementUndos.begin(), FStatementUndos.end(),
                              [&Cursor](const auto& Entry) { return Entry.first == &Cursor; });
    if (Found == FStatementUndos.end()) return nullptr;
    // Moved out before the entry is erased, so erasing destroys an empty pointer. The point itself
    // ends where the caller decides, with the list already in order.
    std::unique_ptr<TUndoPoint> Undo = std::move(Found->second);
    FStatementUndos.erase(Found);
    return Undo;
}

// ---- record operations ----

bool TQVNDiskTableData::RunRecordOperation(TQVNCursor& Cursor, TQVNRecordOperation Operation) {
    TTableLockGuard Guard(*this);
    const int32_t SessionID = SessionIDOf(&Cursor);
    // Checked before the undo point exists, so a refused call has changed nothing and needs no way
    // back. A delete asks for the record manager here but not for a record buffer.
    switch (Operation) {
        case TQVNRecordOperation::Insert:
            if (!FRecordManager) throw EQVNException(20135, "Nil pointer occured");
            if (!Cursor.FCurrentRecordBuffer) throw EQVNException(20136, "Nil pointer occured");
            break;
        case TQVNRecordOperation::Delete:
            if (!FRecordManager) throw EQVNException(20137, "Nil pointer occured");
            break;
        case TQVNRecordOperation::Update:
            if (!FRecordManager) throw EQVNException(20138, "Nil pointer occured");
            if (!Cursor.FCurrentRecordBuffer) throw EQVNException(20139, "Nil pointer occured");
            break;
    }
    // Comes before the undo point, so that its snapshot holds the counters just read from the
    // shared file and a failure does not put back older ones.
    if (MultiUser()) {
        // An insert relies on the caller's reload under its RW lock.
        if (Operation != TQVNRecordOperation::Insert) LoadMostUpdated(SessionID);
        if (FIndexManager) {
            bool IsChanged = false;
            FIndexManager->SynchronizeTemporaryIndexes(Cursor, IsChanged);
        }
    }
    // A successful operation leaves its saved fields in the list. Were they still there when this
    // one fails before storing, the BLOB slots of an earlier record would be copied into this
    // buffer.
    FSavedBlobFields.clear();
    // True in a transaction or a batch update: a failure then takes back this record alone. False
    // otherwise, and a failure cancels all the session's pending changes.
    TUndoPoint Undo(*this, SessionID, Cursor.InTransaction() || Cursor.FBatchUpdate);
    bool Done = false;
    switch (Operation) {
        case TQVNRecordOperation::Insert: Done = PerformInsertRecord(Cursor, 20135, 20136); break;
        case TQVNRecordOperation::Update: Done = PerformUpdateRecord(Cursor, 20138, 20139); break;
        case TQVNRecordOperation::Delete: Done = PerformDeleteRecord(Cursor, 20137, 20137); break;
    }
    // A result of False or an exception leaves the point unfinished, so its destructor rolls back,
    // or does nothing if RecordOperationFailed already has.
    if (Done) Undo.Finish();
    return Done;
}

bool TQVNDiskTableData::InsertRecord(TQVNCursor& Cursor) {
    return RunRecordOperation(Cursor, TQVNRecordOperation::Insert);
}

bool TQVNDiskTableData::UpdateRecord(TQVNCursor& Cursor) {
    return RunRecordOperation(Cursor, TQVNRecordOperation::Update);
}

bool TQVNDiskTableData::DeleteRecord(TQVNCursor& Cursor) {
    return RunRecordOperation(Cursor, TQVNRecordOperation::Delete);
}

// Handles the BLOB values of the record ahead of the record itself. It runs inside the undo point
// of RunRecordOperation, so what it changes in the session's pages goes back with the rest on a
// failure.
void TQVNDiskTableData::BeforeStoringRecord(TQVNCursor& Cursor, TQVNRecordOperation Operation) {
    if (!FBlobManager) return;
    // A table without BLOB fields has no value to save, write or delete:
    // one walk of its fields rather than one per step.
    if (!qvn_storage::HasBlobFields(FFieldManager.get())) {
        FSavedBlobFields.clear();
        return;
    }
    const int32_t SessionID = SessionIDOf(&Cursor);
    if (Operation == TQVNRecordOperation::Delete) {
        FBlobManager->DeleteBlobs(SessionID, Cursor.FCurrentRecordBuffer);
    } else {
        // Must come before WriteBlobs, which replaces what the slots and cache entries hold; saved
        // afterwards, they would describe the values a rollback removes.
        SaveBlobFields(Cursor.FCurrentRecordBuffer);
        FBlobManager->WriteBlobs(SessionID, Cursor.FCurrentRecordBuffer);
    }
}

// Chooses between a held and an immediate write of the counters. A single-user insert in a
// transaction, with a statement of its own, holds them; an autocommit insert, a shared file or an
// operation nested in a cursor's statement writes them now.
void TQVNDiskTableData::RecordOperationSucceeded(TQVNCursor& Cursor, TQVNRecordOperation) {
    // Inside a transaction or batch the statement stays open until the
    // operation has returned: nothing applies the pages before then.
    if (FUndoPoint && FUndoPoint->HoldsMostUpdated())
        HoldMostUpdated(SessionIDOf(&Cursor));
    else
        SaveMostUpdated(SessionIDOf(&Cursor));
}

// Runs before the exception or the False result gets back to RunRecordOperation. The pages go back
// first, then the buffer gets its BLOB fields again; a delete saved none, so its buffer is left
// alone.
void TQVNDiskTableData::RecordOperationFailed(TQVNCursor& Cursor, TQVNRecordOperation Operation) {
    if (FUndoPoint) FUndoPoint->Rollback();
    if (Operation != TQVNRecordOperation::Delete) RestoreBlobFields(Cursor);
    FSavedBlobFields.clear();
}

void TQVNDiskTableData::SaveBlobFields(const uint8_t* RecordBuffer) {
    FSavedBlobFields.clear();
    if (!RecordBuffer || !qvn_storage::HasBlobFields(FFieldManager.get())) return;
    const TQVNFieldDefs& Fields = FFieldManager->FieldDefs();
    // The slot ends with the 4-byte cache number, so its size is that number's offset plus 4, and
    // the saved copy covers both the stored id and the link to the cache entry.
    constexpr int32_t kSlotSize = TQVNDiskBlobManager::kCacheNumberOffset + 4;
    for (int32_t i = 0; i < Fields.Count(); ++i) {
        const TQVNFieldDef& Field = *Fields.GetFieldDef(i);
        if (!qvn_storage::IsBlobFieldType(Field.BaseFieldType)) continue;
        TSavedBlobField Saved;
        Saved.FieldNo = i;
        Saved.Slot.assign(RecordBuffer + Field.MemoryOffset, RecordBuffer + Field.MemoryOffset + kSlotSize);
        Saved.IsNull = GetBufferBit(i, RecordBuffer);
        // Just a modified entry carries a value that is not stored yet, so its sizes and bytes are
        // saved too. For the others the slot and the null bit are enough.
        if (const TQVNDiskBLOBCache* Cache = FBlobManager->FindCache(RecordBuffer, i); Cache && Cache->Modified) {
            Saved.Modified = true;
            Saved.Descriptor.NumBlocks = Cache->NumBlocks;
            Saved.Descriptor.UncompressedSize = Cache->UncompressedSize;
            Saved.Descriptor.CompressedSize = Cache->DataSize;
            // The bytes are copied, so the saved value outlives the cache entry. A modified value
            // of length zero leaves Data empty and is still restored, with a null data pointer.
            if (Cache->BlobData && Cache->DataSize > 0)
                Saved.Data.assign(Cache->BlobData, Cache->BlobData + Cache->DataSize);
        }
        FSavedBlobFields.push_back(std::move(Saved));
    }
}

void TQVNDiskTableData::RestoreBlobFields(TQVNCursor& Cursor) noexcept {
    uint8_t* RecordBuffer = Cursor.FCurrentRecordBuffer;
    if (!RecordBuffer || !FBlobManager || !FFieldManager) return;
    for (TSavedBlobField& Saved : FSavedBlobFields) {
        // Caught per field, so one that cannot be restored does not keep the following ones from
        // getting their values back.
        try {
            const TQVNFieldDef& Field = *FFieldManager->FieldDefs().GetFieldDef(Saved.FieldNo);
            // The stored id as it was; the value to write goes back into a
            // modified cache entry of its own.
            FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, Saved.FieldNo, true);
            std::copy(Saved.Slot.begin(), Saved.Slot.end(), RecordBuffer + Field.MemoryOffset);
            SetBufferBit(Saved.IsNull, Saved.FieldNo, RecordBuffer);
            if (Saved.Modified) {
                uint8_t* Data = Saved.Data.empty() ? nullptr : Saved.Data.data();
                FBlobManager->SetDirectBlobInfoFromRecordBuffer(SessionIDOf(&Cursor), RecordBuffer, Saved.FieldNo,
                                                                Saved.Descriptor, Data);
                // Set again after the value is stored, so the saved null bit has the last word
                // whatever that call does to it.
                SetBufferBit(Saved.IsNull, Saved.FieldNo, RecordBuffer);
            }
        } catch (...) {
        }
    }
}

// ---- the read bracket ----

template <class TOperation>
bool TQVNDiskTableData::InReadBracket(TQVNCursor& Cursor, TReadSteps Steps, TOperation&& Operation) {
    // The table lock is held for the whole bracket, including the wait for the shared lock below.
    TTableLockGuard Guard(*this);
    if (!MultiUser()) {
        Operation();
        return true;
    }
    const int32_t SessionID = SessionIDOf(&Cursor);
    const TQVNWaitSettings& Waits = QVNWaitSettings();
    // On refusal Operation has not run and nothing needs releasing; the callers turn False into
    // their own error code or result.
    if (!LockTable(SessionID, ltS, Waits.TableReadLockTryCount, Waits.TableReadLockDelayMS, true)) return false;
    // Releases the lock on each way out, an exception from Operation included. The work state
    // declared further down is destroyed before it, so the pages' work ends while the table is
    // still locked.
    struct TSharedLock {
        TQVNDiskTableData& Table;
        int32_t SessionID;
        ~TSharedLock() {
            try {
                Table.UnlockTable(SessionID, ltS, false);
            } catch (...) {
            }
        }
    } SharedLock{*this, SessionID};
    // Read under the shared lock, so the counters and the records that Operation reads belong to
    // the same committed state.
    LoadMostUpdated(SessionID);
    // The values just read include the record count, so a plain count needs neither page checks
    // nor temporary indexes.
    if (Steps == TReadSteps::CountOnly) {
        Operation();
        return true;
    }
    TQVNDiskTablePagesCacheManager& Cache = DiskPages().TablePagesCacheManager();
    Cache.BeginWorkWithTable(SessionID, FTableID);
    struct TWork {
        TQVNDiskTablePagesCacheManager& Cache;
        int32_t SessionID;
        int32_t TableID;
        ~TWork() {
            try {
                Cache.EndWorkWithTable(SessionID, TableID);
            } catch (...) {
            }
        }
    } Work{Cache, SessionID, FTableID};
    // Record-number steps that go straight to the record manager pass NoIndexSync and save this
    // work, as they use no index.
    if (Steps == TReadSteps::All && FIndexManager) {
        bool IsChanged = false;
        FIndexManager->SynchronizeTemporaryIndexes(Cursor, IsChanged);
        // The refreshed temporary pages are applied at once, so a later cancel of the session's
        // changes does not throw the refresh away.
        if (IsChanged && FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
    }
    Operation();
    return true;
}

// Locked is the bracket's answer: True means the shared lock was had and the operation ran, so the
// error is raised on False.
void TQVNDiskTableData::RaiseIfLocked(bool Locked, int32_t Code) const {
    if (!Locked) throw EQVNException(Code, "Table is locked");
}

TQVNGetRecordResult TQVNDiskTableData::GetRecordBuffer(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode) {
    // Alone in its file a step needs no bracket but the table's own lock,
    // which the step takes itself: the bracket would take it a second time.
    if (!MultiUser()) return TQVNTableData::GetRecordBuffer(Cursor, GetRecordMode);
    // The bracket's own result says just whether the lock was had, so the step's result comes out
    // through this captured variable.
    TQVNGetRecordResult Result = grrError;
    if (!InReadBracket(Cursor, TReadSteps::All,
                       [&] { Result = TQVNTableData::GetRecordBuffer(Cursor, GetRecordMode); }))
        return grrError;
    return Result;
}

// Goes through the bracket in single-user mode too, where that adds no more than the table lock
// around the search.
bool TQVNDiskTableData::Locate(TQVNCursor& Cursor, TQVNBaseExpression* SearchExpression) {
    bool Found = false;
    RaiseIfLocked(
        InReadBracket(Cursor, TReadSteps::All, [&] { Found = TQVNTableData::Locate(Cursor, SearchExpression); }),
        20214);
    return Found;
}

bool TQVNDiskTableData::FindKey(TQVNCursor& Cursor, TQVNSearchCondition SearchCondition) {
    // Alone in its file a search needs no bracket but the table's own lock,
    // which the search takes itself: the bracket would take it a second time.
    if (!MultiUser()) return TQVNTableData::FindKey(Cursor, SearchCondition);
    bool Found = false;
    RaiseIfLocked(
        InReadBracket(Cursor, TReadSteps::All, [&] { Found = TQVNTableData::FindKey(Cursor, SearchCondition); }),
        20215);
    return Found;
}

bool TQVNDiskTableData::FindUniqueKey(TQVNCursor& Cursor) {
    // As FindKey: the search takes the table's lock itself.
    if (!MultiUser()) return TQVNTableData::FindUniqueKey(Cursor);
    bool Found = false;
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::All, [&] { Found = TQVNTableData::FindUniqueKey(Cursor); }),
                  20215);
    return Found;
}

void TQVNDiskTableData::SetRecNo(TQVNCursor& Cursor, int64_t RecNo) {
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::All, [&] { TQVNTableData::SetRecNo(Cursor, RecNo); }), 20216);
}

int64_t TQVNDiskTableData::GetRecNo(TQVNCursor& Cursor) {
    int64_t RecNo = -1;
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::All, [&] { RecNo = TQVNTableData::GetRecNo(Cursor); }), 20217);
    return RecNo;
}

// The count comes from the record manager's memory. On a shared file the bracket has just reloaded
// it; in single-user mode it is used as it stands, without reading the file.
int64_t TQVNDiskTableData::InternalGetRecordCount(TQVNCursor& Cursor) {
    int64_t Count = 0;
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::CountOnly,
                                [&] {
                                    if (!FRecordManager) throw EQVNException(20176, "Pointer is nil");
                                    Count = FRecordManager->RecordCount();
                                }),
                  20218);
    return Count;
}

int64_t TQVNDiskTableData::GetRecordCount(TQVNCursor& Cursor) {
    // Without a restriction the stored count is the answer, so no record has to be read.
    if (!Cursor.IsViewRestricted()) return InternalGetRecordCount(Cursor);
    // A restricted view is counted by reading its records: under the same
    // shared lock as any other read, so that no commit lands in between.
    int64_t Count = 0;
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::All, [&] { Count = CountViewRecords(Cursor); }), 20218);
    return Count;
}

// Positions through the record manager alone, by its own record numbering, which is why the
// temporary indexes are not brought up to date first.
void TQVNDiskTableData::InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) {
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::NoIndexSync,
                                [&] {
                                    if (!FRecordManager) throw EQVNException(20176, "Pointer is nil");
                                    DiskRecords()->SetRecNo(SessionIDOf(&Cursor), RecNo, Cursor.CurrentRecordID);
                                }),
                  20219);
}

int64_t TQVNDiskTableData::InternalGetRecNo(TQVNCursor& Cursor) {
    // Remains the answer if the record manager sets no number.
    int64_t RecNo = -1;
    RaiseIfLocked(InReadBracket(Cursor, TReadSteps::NoIndexSync,
                                [&] {
                                    if (!FRecordManager) throw EQVNException(20176, "Pointer is nil");
                                    DiskRecords()->GetRecNo(SessionIDOf(&Cursor), Cursor.CurrentRecordID, RecNo);
                                }),
                  20220);
    return RecNo;
}

// ---- BLOB values ----

void TQVNDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
    TTableLockGuard Guard(*this);
    ClearBLOBFieldsInRecordBuffer(Buffer);
}

// Passes True as the last argument, so entries still waiting to be written go as well;
// ClearBLOBFieldInRecordBuffer passes False and keeps those.
void TQVNDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
    TTableLockGuard Guard(*this);
    if (!FBlobManager || !RecordBuffer || !qvn_storage::HasBlobFields(FFieldManager.get())) return;
    const TQVNFieldDefs& Fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < Fields.Count(); ++i) {
        const TQVNBaseFieldType Type = Fields.GetFieldDef(i)->BaseFieldType;
        if (Type == bftBlob || Type == bftClob || Type == bftWideClob)
            FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, i, true);
    }
}

void TQVNDiskTableData::WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo, TQVNStream& BLOBStream) {
    TTableLockGuard Guard(*this);
    // Missing parts raise here, since returning quietly would lose the value being written. The
    // clearing methods just return, as there is nothing to clear.
    if (!FBlobManager || !Cursor.FCurrentRecordBuffer) throw EQVNException(20136, "Nil pointer occured");
    FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.FCurrentRecordBuffer, FieldNo, BLOBStream);
}

void TQVNDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
    TTableLockGuard Guard(*this);
    if (!FBlobManager || !RecordBuffer) return;
    FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

// Copies the value into a temporary stream and wraps that, so the returned stream does not read
// from the cache entry. The field's block size and compression go into the descriptor.
std::unique_ptr<TQVNStream> TQVNDiskTableData::InternalCreateBlobStream(TQVNCursor& Cursor, bool, int32_t FieldNo,
                                                                        TQVNBLOBOpenMode OpenMode) {
    TTableLockGuard Guard(*this);
    const TQVNFieldDef* Def = FFieldManager ? FFieldManager->FieldDefs().GetFieldDef(FieldNo) : nullptr;
    if (!Def) throw std::out_of_range("Table '" + FTableName + "' has no field " + std::to_string(FieldNo));
    TQVNBLOBDescriptor Descriptor;
    Descriptor.BlockSize = Def->BLOBBlockSize;
    if (Descriptor.BlockSize == 0) throw EQVNException(20149, "Stream block size = 0 is not allowed");
    Descriptor.CompressionAlgorithm = Def->BLOBCompressionAlgorithm;
    Descriptor.CompressionMode = Def->BLOBCompressionMode;
    Descriptor.StartPosition = 0;
    auto Container = std::make_unique<TQVNTemporaryStream>(FDisableTempFiles);
    uint8_t* RecordBuffer = Cursor.FCurrentRecordBuffer;
    // The order matters: the null bit is read just when there is a buffer. Opening a field that
    // holds a value with bomWrite counts as empty, so the old value is not loaded.
    const bool Empty = OpenMode == bomWrite || !RecordBuffer || GetBufferBit(FieldNo, RecordBuffer);
    if (Empty) {
        Descriptor.NumBlocks = 0;
        Descriptor.UncompressedSize = 0;
    } else {
        try {
            if (!FBlobManager) throw EQVNException(20176, "Pointer is nil");
            FBlobManager->CopyBlobFromRecordBufferToStream(SessionIDOf(&Cursor), RecordBuffer, FieldNo, Descriptor,
                                                           *Container);
            // Copying leaves the position behind the data, and the field stream must start at the
            // first byte.
            Container->Seek(0, platform::SeekOrigin::Beginning);
            if (Descriptor.UncompressedSize < 0) throw EQVNException(20248, "Invalid blob field size");
        } catch (...) {
            // The field's cache entry is dropped, so a value that failed to load is not left in
            // the buffer. An error from the clean-up is swallowed, and the rethrow below still
            // carries the first one.
            try {
                if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
            } catch (...) {
            }
            throw;
        }
    }
    return qvn_storage::MakeFieldBLOBStream(std::move(Container), Descriptor, Empty, Cursor, OpenMode, FieldNo);
}

void TQVNDiskTableData::GetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                          TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) {
    // PBlobData points into the field's cache entry: the caller must not free it, nor use it after
    // FreeDirectBlobData.
    TTableLockGuard Guard(*this);
    if (!FBlobManager) throw EQVNException(20176, "Pointer is nil");
    FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionIDOf(&Cursor), RecordBuffer, FieldNo, BLOBDescriptor,
                                                    PBlobData);
}

void TQVNDiskTableData::SetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                          TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) {
    TTableLockGuard Guard(*this);
    if (!FBlobManager) throw EQVNException(20176, "Pointer is nil");
    FBlobManager->SetDirectBlobInfoFromRecordBuffer(SessionIDOf(&Cursor), RecordBuffer, FieldNo, BLOBDescriptor,
                                                    PBlobData);
}

// The data belongs to the field's cache entry: the entry goes, unless it
// holds a value still to be written.
void TQVNDiskTableData::FreeDirectBlobData(TQVNCursor&, int32_t FieldNo, uint8_t* RecordBuffer,
                                           TQVNPartialTemporaryBLOBDescriptor&, uint8_t*& PBlobData) {
    TTableLockGuard Guard(*this);
    // Cleared first and in all cases, so the caller keeps no pointer into an entry that may go on
    // the next line.
    PBlobData = nullptr;
    if (FBlobManager && RecordBuffer) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

// ---- table and record locks ----

bool TQVNDiskTableData::LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                                  bool AllowXIRWAfterSIRW) {
    if (!MultiUser()) return true;
    TQVNDatabaseTableLockManager* Manager = Database().TableLockManager();
    if (!Manager || !FTableLocksFile) throw EQVNException(20176, "Pointer is nil");
    const bool Locked =
        Manager->LockTable(SessionID, LockType, *FTableLocksFile, TryCount, Delay, false, AllowXIRWAfterSIRW);
    // The page cache hears of a lock only once it is really held. An ltS lock calls TableIsSLocked
    // and an ltRW lock TableIsRWLocked; other kinds, such as an exclusive lock, tell it nothing.
    if (Locked) {
        if (LockType == ltS)
            DiskPages().TablePagesCacheManager().TableIsSLocked(SessionID, FTableID);
        else if (LockType == ltRW)
            DiskPages().TablePagesCacheManager().TableIsRWLocked(SessionID, FTableID);
    }
    return Locked;
}

bool TQVNDiskTableData::UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock) {
    if (!MultiUser()) return true;
    TQVNDatabaseTableLockManager* Manager = Database().TableLockManager();
    if (!Manager || !FTableLocksFile) throw EQVNException(20176, "Pointer is nil");
    const bool Unlocked = Manager->UnlockTable(SessionID, LockType, *FTableLocksFile, IgnoreIfNoLock, false);
    // Mirrors LockTable: the page cache is told after a successful release, so a failed unlock
    // leaves its view of the lock unchanged.
    if (Unlocked) {
        if (LockType == ltS)
            DiskPages().TablePagesCacheManager().TableIsSUnlocked(SessionID, FTableID);
        else if (LockType == ltRW)
            DiskPages().TablePagesCacheManager().TableIsRWUnlocked(SessionID, FTableID);
    }
    return Unlocked;
}

bool TQVNDiskTableData::LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount,
                                   int32_t Delay) {
    // Single-user a record lock always succeeds, and no matching entry exists that UnlockRecord
    // would have to find. Record locks are not reported to the page cache in either mode.
    if (!MultiUser()) return true;
    TQVNDatabaseTableLockManager* Manager = Database().TableLockManager();
    if (!Manager || !FTableLocksFile) throw EQVNException(20176, "Pointer is nil");
    return Manager->LockRecord(SessionID, *FTableLocksFile, RecordID, TryCount, Delay);
}

bool TQVNDiskTableData::UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) {
    if (!MultiUser()) return true;
    TQVNDatabaseTableLockManager* Manager = Database().TableLockManager();
    if (!Manager || !FTableLocksFile) throw EQVNException(20176, "Pointer is nil");
    return Manager->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TQVNDiskTableData::IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID) {
    // False here, where the other lock calls answer True: in this method True would mean that the
    // record is taken.
    if (!MultiUser()) return false;
    TQVNDatabaseTableLockManager* Manager = Database().TableLockManager();
    if (!Manager || !FTableLocksFile) throw EQVNException(20176, "Pointer is nil");
    return Manager->IsRecordLocked(SessionID, *FTableLocksFile, RecordID);
}
