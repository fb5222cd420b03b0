// The steps the memory and temporary engines take alike: table set-up,
// index changes, deletion, and the databases' ids and release.
#include "db/storage/QVNInProcessEngine.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBaseEngineGuards.h"
#include "db/storage/QVNBlobFieldStreams.h"

using qvn_storage::TTableLockGuard;

// ---- table ----

void TQVNInProcessTableData::SetFieldDefs(TQVNFieldDefs& FieldDefs) {
    // Assigning the new manager drops the former one, so a reference to the former's field
    // definitions must not be kept across this call.
    FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
    TQVNTableData::SetFieldDefs(FieldDefs);
}

void TQVNInProcessTableData::SetIndexDefs(TQVNIndexDefs& IndexDefs) {
    // The index manager gets FPageManager as it stands now, so an engine must have its page
    // manager in place before any definitions are set.
    FIndexManager = std::make_unique<TQVNBaseIndexManager>(this, FPageManager);
    TQVNTableData::SetIndexDefs(IndexDefs);
}

void TQVNInProcessTableData::DefineTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                         TQVNConstraintDefs& ConstraintDefs) {
    FTableName = Cursor.FTableName;
    SetFieldDefs(FieldDefs);
    SetIndexDefs(IndexDefs);
    SetConstraintDefs(ConstraintDefs);
    // This comes after SetFieldDefs because the memory engine sizes its record store by
    // GetRecordSize() here. The indexes are only defined so far; CreateDefinedIndexes builds them.
    CreateRecordManager();
    InitCursorLayout(Cursor);
}

void TQVNInProcessTableData::CreateDefinedIndexes(TQVNCursor& Cursor) {
    FIndexManager->CreateIndexesByIndexDefs(Cursor);
    ApplyChangesUnlessInTransaction(&Cursor);
}

// An exception that left a noexcept function would end the process, so errors are swallowed and
// both resets still run. The null checks cover a table that was never defined.
void TQVNInProcessTableData::ReleaseIndexesAndRecords() noexcept {
    try {
        if (FIndexManager) FIndexManager->DropAllIndexes(-2);
        if (FPageManager) FPageManager->ApplyChanges(-2);
    } catch (...) {
    }
    FIndexManager.reset();
    FRecordManager.reset();
}

void TQVNInProcessTableData::DeleteTable(TQVNCursor* Cursor, bool DesignMode) {
    TQVNTableData::DeleteTable(Cursor, DesignMode);
    // This must stay the last statement, since it may destroy the object. If the base's deletion
    // throws, it is not reached and the table stays.
    FreeDeletedTable(DesignMode);
}

void TQVNInProcessTableData::OpenTable(TQVNCursor& Cursor) {
    FTableName = Cursor.FTableName;
    TQVNTableData::OpenTable(Cursor);
}

void TQVNInProcessTableData::AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) {
    // One lock spans the change and its applying, so no other holder of the lock finds the index
    // changed but not yet applied.
    TTableLockGuard Guard(*this);
    TQVNTableData::AddIndex(IndexDef, Cursor);
    ApplyChangesUnlessInTransaction(&Cursor);
}

void TQVNInProcessTableData::DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) {
    TTableLockGuard Guard(*this);
    TQVNTableData::DeleteIndex(IndexID, Cursor);
    ApplyChangesUnlessInTransaction(Cursor);
}

// The session makes no difference, and a table without a record store answers 0 instead of
// raising.
int64_t TQVNInProcessTableData::GetBitmapSize(int32_t) { return FRecordManager ? FRecordManager->RecordCount() : 0; }

// Callers use the definition's MemoryOffset to address a record buffer, so a wrong number has to
// end here in an exception.
const TQVNFieldDef& TQVNInProcessTableData::Field(int32_t FieldNo) const {
    if (!FFieldManager) throw std::logic_error("Table '" + FTableName + "' has no fields");
    const TQVNFieldDef* Def = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
    if (!Def) throw std::out_of_range("Table '" + FTableName + "' has no field " + std::to_string(FieldNo));
    return *Def;
}

std::unique_ptr<TQVNStream> TQVNInProcessTableData::OpenBlobStream(TQVNCursor& Cursor, int32_t FieldNo,
                                                                   TQVNBLOBOpenMode OpenMode, bool StartEmpty) {
    // The descriptor starts from the field's definition; for a value that is read, ReadStoredBlob
    // then sets the counts.
    TQVNBLOBDescriptor Descriptor = qvn_storage::FieldBLOBDescriptor(Field(FieldNo));
    auto Container = std::make_unique<TQVNTemporaryStream>(FDisableTempFiles);
    const uint8_t* RecordBuffer = Cursor.FCurrentRecordBuffer;
    // RecordBuffer is tested before GetBufferBit because that call reads the buffer. A set bit
    // means NULL.
    const bool Empty = StartEmpty || OpenMode == bomWrite || !RecordBuffer || GetBufferBit(FieldNo, RecordBuffer);
    if (!Empty) {
        ReadStoredBlob(RecordBuffer, FieldNo, *Container, Descriptor);
        // Writing left the position at the end, so it goes back for the reader to start at the
        // first byte.
        Container->SetPosition(0);
    }
    return qvn_storage::MakeFieldBLOBStream(std::move(Container), Descriptor, Empty, Cursor, OpenMode, FieldNo);
}

bool TQVNInProcessTableData::StartDirectBlobRead(int32_t FieldNo, const uint8_t* RecordBuffer,
                                                 TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                 uint8_t*& PBlobData, int32_t NilPointerCode) {
    // Both answers are emptied before the buffer is checked, so even after a throw the caller
    // holds a null PBlobData with nothing to free.
    BLOBDescriptor = TQVNPartialTemporaryBLOBDescriptor{};
    PBlobData = nullptr;
    if (!RecordBuffer) throw EQVNException(NilPointerCode, "Nil pointer occured");
    return !GetBufferBit(FieldNo, RecordBuffer);
}

void TQVNInProcessTableData::FreeDirectBlobData(TQVNCursor&, int32_t, uint8_t*, TQVNPartialTemporaryBLOBDescriptor&,
                                                uint8_t*& PBlobData) {
    // GetDirectBlobData of the memory engine takes its copy from this same memory manager. A NULL
    // or empty value left the pointer null, and then nothing is freed.
    if (PBlobData) QVNMemoryManager().FreeAndNillMem(PBlobData);
}

// ---- database ----

TQVNInProcessDatabaseData::TQVNInProcessDatabaseData(const std::string& DatabaseName, int32_t NilTableCode)
    : FNilTableCode(NilTableCode) {
    FDatabaseName = DatabaseName;
}

int32_t TQVNInProcessDatabaseData::GetNewObjectId() {
    std::lock_guard<std::recursive_mutex> Guard(FCSect);
    // Counting before returning makes the first id 1 and the second 2; the lock keeps two threads
    // from drawing the same number.
    return ++FLastObjectID;
}

void TQVNInProcessDatabaseData::Free() {
    // The tables go while the database object is still whole, before the base's part.
    DeleteEveryTable(FNilTableCode);
    TQVNDatabaseData::Free();
}
