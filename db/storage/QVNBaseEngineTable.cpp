// The open-table object's shared part: its lock and cursors, metadata set-up,
// table-level, index and BLOB operations, and the page changes of a session.
#include <algorithm>
#include <stdexcept>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBaseEngineGuards.h"
#include "db/storage/QVNPage.h"

using qvn_storage::SessionIDOf;
using qvn_storage::TCursorPositionKeeper;
using qvn_storage::TTableLockGuard;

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

void TQVNTableData::SetFieldDefs(TQVNFieldDefs& FieldDefs) {
    AssignNewObjectIds(FieldDefs);
    // A list the copy refuses (a name twice) must leave the table's fields
    // as they were, not half replaced.
    TQVNFieldDefs Checked;
    Checked.Assign(FieldDefs);
    if (!FFieldManager) FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
    // The checked copy becomes the manager's list as it is: copying it once
    // more, as SetFieldDefs would, gives the same definitions at the cost of
    // a second copy of every field on every table made (each result table).
    FFieldManager->TakeFieldDefs(Checked);
}

// The index manager is the kind's: only it knows how its indexes are stored.
void TQVNTableData::SetIndexDefs(TQVNIndexDefs& IndexDefs) {
    if (!FIndexManager) throw std::logic_error("Table '" + FTableName + "' has no index manager to define indexes in");
    AssignNewObjectIds(IndexDefs);
    FIndexManager->CreateIndexDefs(IndexDefs);
}

void TQVNTableData::InitCursorLayout(TQVNCursor& Cursor) {
    const bool HasFields = FFieldManager && FFieldManager->FieldDefs().Count() > 0;
    Cursor.FFieldValuesOffset = HasFields ? FFieldManager->FieldDefs().GetFieldDef(0)->MemoryOffset : 0;
    Cursor.FRecordSize = GetRecordSize();
}

// A form designer opens tables whose fields are not defined yet.
int32_t TQVNTableData::GetRecordSize() const {
    if (FFieldManager && FFieldManager->FieldDefs().Count() > 0)
        return FFieldManager->FieldDefs().GetMemoryRecordBufferSize();
    if (!IsDesignMode()) throw EQVNException(10131, "Error creating table - no fields were specified");
    return TQVNFieldDefs().GetMemoryRecordBufferSize();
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

void TQVNTableData::EmptyTable(TQVNCursor* Cursor) {
    if (FFieldManager) FFieldManager->InitLastAutoIncValues();
    EmptyAllIndexes(SessionIDOf(Cursor));
}

void TQVNTableData::OpenTable(TQVNCursor& Cursor) { FCursorList.push_back(&Cursor); }

void TQVNTableData::CloseTable(TQVNCursor& Cursor) {
    const auto it = std::find(FCursorList.begin(), FCursorList.end(), &Cursor);
    if (it != FCursorList.end()) FCursorList.erase(it);
}

void TQVNTableData::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    const TQVNFieldDef* Field = FFieldManager ? FFieldManager->FieldDefs().GetFieldDefByName(FieldName) : nullptr;
    if (!Field) throw EQVNException(30343, "Field '%s' not found", {FieldName});
    const TQVNFieldDef* Other = FFieldManager->FieldDefs().GetFieldDefByName(NewFieldName);
    if (Other && Other != Field)
        throw EQVNException(30344, "Cannot rename field '%s'. Field '%s' already exists", {FieldName, NewFieldName});
    // The index columns take the name as the definition keeps it, cut to
    // its longest form, so both still match.
    const std::string OldName = Field->Name;
    FFieldManager->EditFieldDefs(
        [&](TQVNFieldDefs& Fields) { Fields.GetFieldDefByName(FieldName)->Name = NewFieldName; });
    if (FIndexManager) FIndexManager->RenameField(OldName, Field->Name);
}

void TQVNTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
    if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
    const TQVNFieldDefs& FieldDefs = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TQVNBaseFieldType Type = FieldDefs.GetFieldDef(i)->BaseFieldType;
        if (Type == bftBlob || Type == bftClob || Type == bftWideClob) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
    }
}

void TQVNTableData::AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) {
    if (!FIndexManager) throw std::logic_error("Table '" + FTableName + "' has no index manager to add an index to");
    TCursorPositionKeeper Keeper(Cursor);
    // A build refused part way (a repeated key of a unique index) must
    // leave none of its pages behind.
    try {
        FIndexManager->CreateIndex(Cursor, IndexDef);
    } catch (...) {
        CancelChanges(SessionIDOf(&Cursor), Cursor.InTransaction());
        throw;
    }
    if (ConstraintFollowsIndex(IndexDef, Cursor)) FConstraintManager->AddConstraintFromIndex(IndexDef);
}

void TQVNTableData::DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) {
    if (!FIndexManager) throw std::logic_error("Table '" + FTableName + "' has no index manager to drop an index from");
    if (Cursor && !Cursor->FTemporary && FConstraintManager) {
        const auto* IndexDef = static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
        if (!IndexDef || !IndexDef->Temporary) FConstraintManager->DeleteConstraintForIndexID(IndexID);
    }
    FIndexManager->DropIndex(SessionIDOf(Cursor), IndexID);
}

void TQVNTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
    TTableLockGuard Guard(*this);
    if (!FIndexManager) throw EQVNException(20018, "Index not found");
    FIndexManager->EmptyIndex(SessionID, IndexID);
}

void TQVNTableData::DeleteAllIndexes(TQVNCursor* Cursor) {
    while (FIndexManager && FIndexManager->IndexDefs().Count() > 0) {
        const int32_t Count = FIndexManager->IndexDefs().Count();
        DeleteIndex(FIndexManager->IndexDefs().GetIndexDef(0)->ObjectID, Cursor);
        // A drop that keeps its definition would have this loop run forever.
        if (FIndexManager && FIndexManager->IndexDefs().Count() >= Count)
            throw std::logic_error("Table '" + FTableName + "': dropping an index left its definition in place");
    }
}

void TQVNTableData::EmptyAllIndexes(int32_t SessionID) {
    if (FIndexManager) FIndexManager->EmptyAllIndexes(SessionID);
}

std::string TQVNTableData::FindOrCreateIndex(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                                             const TQVNStringList& AscDescList,
                                             const TQVNStringList& CaseSensitivityList, bool& IsCreated) {
    TTableLockGuard Guard(*this);
    TCursorPositionKeeper Keeper(Cursor);
    const int32_t SessionID = SessionIDOf(&Cursor);
    const bool InTransaction = Cursor.InTransaction();
    // A half-built temporary index must not reach the file.
    try {
        if (!FIndexManager)
            throw std::logic_error("Table '" + FTableName + "' has no index manager to find an index in");
        const int32_t IndexID =
            FIndexManager->FindOrCreateIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
        const TQVNMetaObjectDef* IndexDef = FIndexManager->IndexDefs().GetDefByObjectId(IndexID);
        if (!IndexDef) throw EQVNException(10324, "Cannot find index by ID = %d", {IndexID});
        std::string Name = IndexDef->Name;
        ApplyChanges(SessionID, InTransaction);
        return Name;
    } catch (...) {
        CancelChanges(SessionID, InTransaction);
        throw;
    }
}

bool TQVNTableData::IndexExists(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                                const TQVNStringList& AscDescList, const TQVNStringList& CaseSensitivityList) {
    TTableLockGuard Guard(*this);
    return FIndexManager && FIndexManager->IsIndexExists(&FieldNamesList, &AscDescList, &CaseSensitivityList,
                                                         SessionIDOf(&Cursor), Cursor.FFieldDefs);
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

// ---- what record keys read ----

bool TQVNTableData::HasFieldDefs() const { return FFieldManager && FFieldManager->FieldDefs().Count() > 0; }

const TQVNFieldDef* TQVNTableData::FindFieldDef(const std::string& FieldName, int32_t& FieldNo) const {
    if (!FFieldManager) return nullptr;
    const TQVNFieldDefs& Fields = FFieldManager->FieldDefs();
    const int32_t No = Fields.GetDefNumberByName(FieldName);
    if (No < 0) return nullptr;
    FieldNo = No;
    return Fields.GetFieldDef(No);
}

bool TQVNTableData::IsNullField(const uint8_t* RecordBuffer, int32_t FieldNo) const {
    return GetBufferBit(FieldNo, RecordBuffer);
}

int32_t TQVNTableData::InMemoryRecordSize() const { return GetRecordSize(); }

TQVNGetRecordResult TQVNTableData::GetRecordByID(int32_t SessionID, const TQVNPageItemID& RecordID,
                                                 TQVNGetRecordMode Mode, uint8_t* RecordBuffer) {
    if (!FRecordManager) return grrError;
    TQVNNavigationInfo Info;
    Info.GetRecordMode = Mode;
    Info.RecordID = RecordID;
    Info.RecordBuffer = RecordBuffer;
    FRecordManager->GetRecordBuffer(SessionID, Info);
    return Info.GetRecordResult;
}

void TQVNTableData::GetRecordsByID(int32_t SessionID, const TQVNPageItemID* IDs, uint8_t* const* Buffers,
                                   TQVNGetRecordResult* Results, size_t Count, size_t& Done) {
    if (FRecordManager) return FRecordManager->GetRecordBuffers(SessionID, IDs, Buffers, Results, Count, Done);
    std::fill(Results, Results + Count, grrError);
    Done = Count;
}

// ---- what the kinds share ----

void TQVNTableData::ApplyChangesUnlessInTransaction(TQVNCursor* Cursor) {
    ApplyChanges(SessionIDOf(Cursor), Cursor && Cursor->InTransaction());
}

void TQVNTableData::FreeDeletedTable(bool DesignMode) {
    if (DesignMode && !FCursorList.empty()) return;
    if (FDatabaseData) FDatabaseData->FreeTableData(this);
}
