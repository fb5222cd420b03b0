// The record operations every table kind shares: insert, update and delete
// through the record store and the indexes, with the cursor's bitmap and
// position kept in step, and a failure undone.
#include <array>
#include <cstdint>
#include <exception>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBaseEngineGuards.h"

using qvn_storage::SessionIDOf;
using qvn_storage::TScratchRecordBuffer;
using qvn_storage::TTableLockGuard;

// One run of a record operation: what it did can be taken back, and its end,
// a success or a failure, is handled the same way for every kind.
class TQVNTableData::TRecordOperationRun {
public:
    TRecordOperationRun(TQVNTableData& Table, TQVNCursor& Cursor, TQVNRecordOperation Operation)
        : Table(Table), Cursor(Cursor), Operation(Operation), SessionID(SessionIDOf(&Cursor)) {}

    // Undoes what was done, cancels the session's page changes outside a
    // transaction and a batch update, and lets the kind finish. Answers
    // False for the caller to pass on; an exception in flight stays the one
    // reported.
    bool Fail() {
        if (Failed) return false;
        Failed = true;
        Undo();
        const bool Raising = std::uncaught_exceptions() > 0 || std::current_exception() != nullptr;
        try {
            if (!Table.IsInBatchUpdate(Cursor)) Table.CancelChanges(SessionID, Cursor.InTransaction());
            Table.RecordOperationFailed(Cursor, Operation);
        } catch (...) {
            if (!Raising) throw;
        }
        return false;
    }
    // The kind's step after a whole success, then the session's page changes
    // applied outside a transaction and a batch update.
    void Succeed() {
        Table.RecordOperationSucceeded(Cursor, Operation);
        if (!Table.IsInBatchUpdate(Cursor)) Table.ApplyChanges(SessionID, Cursor.InTransaction());
    }

    // The steps that take back what the operation did so far.
    enum class TUndo : uint8_t {
        DeleteStoredRecord,   // the record the store just took
        RestoreStoredRecord,  // as the edit record buffer holds it
        PutBackOldEntries,    // of an updated record
        PutBackEntries,       // of a deleted record
        ForgetHeldEntries,    // of an inserted record, held back by an index
    };
    void Done(TUndo Step) { FUndo[FUndoCount++] = Step; }

    TQVNTableData& Table;
    TQVNCursor& Cursor;
    TQVNRecordOperation Operation;
    int32_t SessionID;
    TQVNPageItemID StoredRecordID;
    bool Failed = false;

private:
    // Last first. A failure while taking back is not reported over the one
    // that caused it.
    void Undo() noexcept {
        while (FUndoCount > 0) {
            try {
                switch (FUndo[--FUndoCount]) {
                    case TUndo::DeleteStoredRecord:
                        Table.FRecordManager->DeleteRecord(SessionID, StoredRecordID);
                        break;
                    case TUndo::RestoreStoredRecord:
                        Table.FRecordManager->UpdateRecord(SessionID, Cursor.FEditRecordBuffer, Cursor.CurrentRecordID);
                        break;
                    case TUndo::PutBackOldEntries: Table.FIndexManager->UndoUpdateRecord(Cursor, true); break;
                    case TUndo::PutBackEntries: Table.FIndexManager->InsertRecord(Cursor); break;
                    case TUndo::ForgetHeldEntries: Table.FIndexManager->ForgetDeferredEntries(Cursor); break;
                }
            } catch (...) {
            }
        }
    }

    std::array<TUndo, 3> FUndo{};
    int32_t FUndoCount = 0;
};

void TQVNTableData::CheckRecordOperation(TQVNCursor& Cursor, int32_t NoRecordManagerCode,
                                         int32_t NoRecordBufferCode, bool NeedsEditBuffer) const {
    if (!FRecordManager) throw EQVNException(NoRecordManagerCode, "Nil pointer occured");
    if (!Cursor.FCurrentRecordBuffer || (NeedsEditBuffer && !Cursor.FEditRecordBuffer))
        throw EQVNException(NoRecordBufferCode, "Nil pointer occured");
}

// The bitmap is a cache of the view: should keeping it in step fail, it is
// dropped and rebuilt when next needed, and the stored change stands.
void TQVNTableData::ShowStoredRecordInBitmap(TQVNCursor& Cursor) noexcept {
    TQVNRecordBitmap* Bitmap = Cursor.FRecordBitmap;
    if (!Bitmap || !Bitmap->Active()) return;
    try {
        if (IsRecordVisibleInCursor(Cursor))
            Bitmap->ShowRecord(Cursor.CurrentRecordID);
        else
            Bitmap->HideRecord(Cursor.CurrentRecordID);
    } catch (...) {
        Bitmap->Clear();
    }
}

bool& QVNModifyShortcuts() {
    static bool on = true;
    return on;
}

// Also the place a unique check found for the insert that follows it, and
// the record page a room search found for the add that follows it: off, each
// searches again from the root.
bool& QVNInsertShortcuts() {
    static bool on = true;
    return on;
}

bool TQVNTableData::StoredRecordExists(TQVNCursor& Cursor) {
    if (Cursor.FStoredRecordJustRead && QVNModifyShortcuts()) return true;
    TScratchRecordBuffer Stored(Cursor);
    return GetRecordByID(SessionIDOf(&Cursor), Cursor.CurrentRecordID, grmCurrent, Stored.Get()) == grrOK;
}

bool TQVNTableData::PerformInsertRecord(TQVNCursor& Cursor, int32_t NoRecordManagerCode,
                                        int32_t NoRecordBufferCode) {
    TTableLockGuard Guard(*this);
    CheckRecordOperation(Cursor, NoRecordManagerCode, NoRecordBufferCode, false);
    TRecordOperationRun Run(*this, Cursor, TQVNRecordOperation::Insert);
    try {
        BeforeStoringRecord(Cursor, TQVNRecordOperation::Insert);
        if (!FRecordManager->AddRecord(Run.SessionID, Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID))
            return Run.Fail();
        Run.StoredRecordID = Cursor.CurrentRecordID;
        Run.Done(TRecordOperationRun::TUndo::DeleteStoredRecord);
        if (FIndexManager) {
            FIndexManager->InsertRecord(Cursor);
            // Page changes a failure cancels take the tree's entries back;
            // entries held in memory are taken back here.
            if (FIndexManager->DefersEntries()) Run.Done(TRecordOperationRun::TUndo::ForgetHeldEntries);
        }
        Run.Succeed();
    } catch (...) {
        Run.Fail();
        throw;
    }
    ShowStoredRecordInBitmap(Cursor);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    return true;
}

bool TQVNTableData::PerformUpdateRecord(TQVNCursor& Cursor, int32_t NoRecordManagerCode,
                                        int32_t NoRecordBufferCode) {
    TTableLockGuard Guard(*this);
    CheckRecordOperation(Cursor, NoRecordManagerCode, NoRecordBufferCode, true);
    TRecordOperationRun Run(*this, Cursor, TQVNRecordOperation::Update);
    try {
        // A record another cursor deleted meanwhile has no entries to move
        // and no slot to write: nothing is touched.
        if (!StoredRecordExists(Cursor)) return Run.Fail();
        if (FIndexManager) {
            FIndexManager->UpdateRecord(Cursor, true);
            Run.Done(TRecordOperationRun::TUndo::PutBackOldEntries);
        }
        BeforeStoringRecord(Cursor, TQVNRecordOperation::Update);
        if (!FRecordManager->UpdateRecord(Run.SessionID, Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID))
            return Run.Fail();
        // The edit record buffer holds the record as it is stored before
        // the change.
        Run.Done(TRecordOperationRun::TUndo::RestoreStoredRecord);
        if (FIndexManager) FIndexManager->UpdateRecord(Cursor, false);
        Run.Succeed();
    } catch (...) {
        Run.Fail();
        throw;
    }
    ShowStoredRecordInBitmap(Cursor);
    return true;
}

bool TQVNTableData::FindRecordAfterDelete(TQVNCursor& Cursor, TQVNPageItemID& NeighbourID) {
    TScratchRecordBuffer Scratch(Cursor);
    uint8_t* const Current = Cursor.FCurrentRecordBuffer;
    uint8_t* Position = Cursor.SavePosition();
    struct TRestore {
        TQVNCursor& Cursor;
        uint8_t* Current;
        uint8_t*& Position;
        ~TRestore() {
            Cursor.FCurrentRecordBuffer = Current;
            Cursor.RestorePosition(Position);
            Cursor.FreePosition(Position);
        }
    } Restore{Cursor, Current, Position};
    Cursor.FCurrentRecordBuffer = Scratch.Get();
    for (const TQVNGetRecordMode Mode : {grmNext, grmPrior}) {
        Cursor.RestorePosition(Position);
        if (GetRecordBuffer(Cursor, Mode) == grrOK) {
            NeighbourID = Cursor.CurrentRecordID;
            return true;
        }
    }
    return false;
}

bool TQVNTableData::PerformDeleteRecord(TQVNCursor& Cursor, int32_t NoRecordManagerCode,
                                        int32_t NoRecordBufferCode) {
    TTableLockGuard Guard(*this);
    CheckRecordOperation(Cursor, NoRecordManagerCode, NoRecordBufferCode, false);
    // A record already gone is not deleted again: nothing is touched, not
    // even the cursor's buffer.
    if (!StoredRecordExists(Cursor)) return false;
    TQVNPageItemID NeighbourID;
    const bool HasNeighbour =
        !(Cursor.FNoPositionAfterDelete && QVNModifyShortcuts()) && FindRecordAfterDelete(Cursor, NeighbourID);
    const TQVNPageItemID DeletedID = Cursor.CurrentRecordID;
    const int32_t StateBefore = FRecordManager->TableState();
    TRecordOperationRun Run(*this, Cursor, TQVNRecordOperation::Delete);
    try {
        ClearBLOBFieldsInRecordBuffer(Cursor.FCurrentRecordBuffer);
        if (FIndexManager && FIndexManager->DeleteRecord(Cursor))
            Run.Done(TRecordOperationRun::TUndo::PutBackEntries);
        BeforeStoringRecord(Cursor, TQVNRecordOperation::Delete);
        TQVNPageItemID RecordID = DeletedID;
        if (!FRecordManager->DeleteRecord(Run.SessionID, RecordID)) return Run.Fail();
        Run.Succeed();
    } catch (...) {
        Run.Fail();
        throw;
    }
    if (TQVNRecordBitmap* Bitmap = Cursor.FRecordBitmap; Bitmap && Bitmap->Active()) {
        try {
            Bitmap->HideRecord(DeletedID);
            if (Bitmap->TableState() == StateBefore && !Cursor.IsDistinctApplied())
                Bitmap->SetTableState(FRecordManager->TableState());
        } catch (...) {
            Bitmap->Clear();
        }
    }
    if (HasNeighbour) {
        Cursor.CurrentRecordID = NeighbourID;
        Cursor.FirstPosition = false;
        Cursor.LastPosition = false;
    } else {
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
    }
    return true;
}
