// The open-table object's shared part that the database object relies on:
// its lock, its cursors, table-level checks and the page changes of a session.
#include <algorithm>
#include <stdexcept>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNPage.h"

TQVNDatabaseData& TQVNTableData::OwningDatabase() const {
    if (!FDatabaseData) throw std::logic_error("Table '" + FTableName + "' has no database object to lock");
    return *FDatabaseData;
}

void TQVNTableData::Lock() { OwningDatabase().Lock(); }

void TQVNTableData::Unlock() { OwningDatabase().Unlock(); }

// A table without pages has no page changes to apply or cancel.
void TQVNTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
    if (!InTransaction && FPageManager) FPageManager->ApplyChanges(SessionID);
}

void TQVNTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
    if (!InTransaction && FPageManager) FPageManager->CancelChanges(SessionID);
}

void TQVNTableData::DeleteTable(TQVNCursor*, bool DesignMode) {
    if (!DesignMode && !FCursorList.empty())
        throw EQVNException(20017, "Cannot delete table '%s'. Table is open by another dataset", {FTableName});
}

void TQVNTableData::RenameTable(const std::string& NewTableName, TQVNCursor*) {
    if (!FCursorList.empty())
        throw EQVNException(10150, "Cannot rename table '%s'. Table is open by another dataset", {FTableName});
    FTableName = NewTableName;
}

void TQVNTableData::OpenTable(TQVNCursor& Cursor) { FCursorList.push_back(&Cursor); }

void TQVNTableData::CloseTable(TQVNCursor& Cursor) {
    const auto it = std::find(FCursorList.begin(), FCursorList.end(), &Cursor);
    if (it != FCursorList.end()) FCursorList.erase(it);
}

namespace {

// The cursor stands where it stood, whatever happens in between.
class TCursorPositionKeeper {
public:
    explicit TCursorPositionKeeper(TQVNCursor& Cursor) : FCursor(Cursor), FPosition(Cursor.SavePosition()) {}
    TCursorPositionKeeper(const TCursorPositionKeeper&) = delete;
    TCursorPositionKeeper& operator=(const TCursorPositionKeeper&) = delete;
    // Restoring only copies the saved flags and record id back.
    ~TCursorPositionKeeper() {
        FCursor.RestorePosition(FPosition);
        FCursor.FreePosition(FPosition);
    }

private:
    TQVNCursor& FCursor;
    uint8_t* FPosition;
};

int32_t SessionIDOf(const TQVNCursor* Cursor) {
    return Cursor && Cursor->FSession ? Cursor->FSession->FSessionID : -2;
}

}  // namespace

void TQVNTableData::AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) {
    if (!FIndexManager) throw std::logic_error("Table '" + FTableName + "' has no index manager to add an index to");
    TCursorPositionKeeper Keeper(Cursor);
    FIndexManager->CreateIndex(Cursor, IndexDef);
    if (!IndexDef.Temporary && !Cursor.FTemporary && FConstraintManager)
        FConstraintManager->AddConstraintFromIndex(IndexDef);
}

void TQVNTableData::DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) {
    if (!FIndexManager) throw std::logic_error("Table '" + FTableName + "' has no index manager to drop an index from");
    if (Cursor && !Cursor->FTemporary && FConstraintManager) {
        const auto* IndexDef = static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
        if (!IndexDef || !IndexDef->Temporary) FConstraintManager->DeleteConstraintForIndexID(IndexID);
    }
    FIndexManager->DropIndex(SessionIDOf(Cursor), IndexID);
}

void TQVNTableData::Rollback(int32_t SessionID) { RebuildTemporaryIndexes(SessionID); }

// Temporary indexes are the index manager's; a table without one has none
// to rebuild. A rebuild may open and close a cursor of its own on the table,
// so the list is walked by position rather than by iterator.
void TQVNTableData::RebuildTemporaryIndexes(int32_t SessionID) {
    if (!FIndexManager) return;
    for (size_t i = 0; i < FCursorList.size(); ++i) {
        TQVNCursor& Cursor = *FCursorList[i];
        if (!Cursor.FSession || Cursor.FSession->FSessionID != SessionID) continue;
        bool IsChanged;
        FIndexManager->SynchronizeTemporaryIndexes(Cursor, IsChanged);
    }
}
