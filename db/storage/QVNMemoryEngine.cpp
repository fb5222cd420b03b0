// The memory engine's database and tables: table set-up and life, record
// operations on the shared steps, record numbers, and BLOB values kept as
// handle-named blocks of the table.
#include "db/storage/QVNMemoryEngine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngineGuards.h"

using qvn_storage::GetLE;
using qvn_storage::IsBlobFieldType;
using qvn_storage::PutLE;
using qvn_storage::SessionIDOf;
using qvn_storage::TTableLockGuard;
using THandle = TQVNMemoryBlobBlocks::THandle;

// ---- table: life and set-up ----

class TQVNMemoryTableData::TDefinitionsChange {
public:
    // The stamp is dropped at both ends of a change: at the start so that the old one no longer
    // stands, and in the destructor, also on an exception, so that one made by LoadedDefinitions
    // midway does not outlive the change.
    explicit TDefinitionsChange(const TQVNMemoryTableData& Table) : FTable(Table) { FTable.FDefinitionsStamp.reset(); }
    TDefinitionsChange(const TDefinitionsChange&) = delete;
    TDefinitionsChange& operator=(const TDefinitionsChange&) = delete;
    ~TDefinitionsChange() { FTable.FDefinitionsStamp.reset(); }

private:
    const TQVNMemoryTableData& FTable;
};

TQVNMemoryTableData::TQVNMemoryTableData(TQVNDatabaseData* ADatabaseData, int32_t AllocRecordsBy)
    : TQVNInProcessTableData(ADatabaseData, AllocRecordsBy), FPages(std::make_unique<TQVNMemoryPageManager>()) {
    // FPages owns the page manager and the base's pointer only borrows it. It is set in the
    // constructor because SetIndexDefs passes it on to the index manager.
    FPageManager = FPages.get();
    FDisableTempFiles = true;
}

// The indexes go before their pages; the record store before the blocks its
// records name.
TQVNMemoryTableData::~TQVNMemoryTableData() { ReleaseEverything(); }

// The destructor calls this because C++ destroys this class's members before the base's: left to
// itself, FPages would go before the index manager that works on it.
void TQVNMemoryTableData::ReleaseEverything() noexcept {
    ReleaseIndexesAndRecords();
    FBlobs.Clear();
    // The borrowed pointer is cleared before its owner, so it never points to a freed page
    // manager.
    FPageManager = nullptr;
    FPages.reset();
}

void TQVNMemoryTableData::CreateRecordManager() {
    // The old store is freed first, so two never exist side by side. If making the new one fails,
    // the table has none and Records raises the caller's code.
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQVNMemoryRecordManager>(GetRecordSize(), AllocRecordsBy());
}

void TQVNMemoryTableData::SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) {
    TDefinitionsChange Change(*this);
    // The former constraint manager goes before the check, so a refused foreign key leaves the
    // table without one. The whole list is checked before the base sees any of it.
    FConstraintManager.reset();
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i)
        if (static_cast<const TQVNConstraintDef*>(ConstraintDefs.GetDef(i))->ConstraintType == ctFK)
            throw EQVNException(30040, "Not implemented yet");
    TQVNTableData::SetConstraintDefs(ConstraintDefs);
}

void TQVNMemoryTableData::CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                      TQVNConstraintDefs& ConstraintDefs) {
    // Only design mode may create a table without fields. The test comes before the lock and
    // before anything has changed.
    if (FieldDefs.Count() == 0 && !IsDesignMode())
        throw EQVNException(10025, "Error creating table - no fields were specified");
    TTableLockGuard Guard(*this);
    // SetFieldDefs, SetIndexDefs and SetConstraintDefs each open a change of their own; this outer
    // one lasts until the indexes are built as well.
    TDefinitionsChange Change(*this);
    DefineTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
    CreateDefinedIndexes(Cursor);
}

// ---- what the definitions stand for ----

std::shared_ptr<const void> TQVNMemoryTableData::LoadedDefinitions() const {
    // The guard needs a table it may change, hence the cast in a const method.
    TTableLockGuard Guard(const_cast<TQVNMemoryTableData&>(*this));
    if (!FFieldManager || !FIndexManager) return nullptr;
    const TQVNIndexDefs& Indexes = FIndexManager->IndexDefs();
    // One temporary index is enough for the answer to be null, so such a table offers no stamp to
    // compare.
    for (int32_t i = 0; i < Indexes.Count(); ++i)
        if (Indexes.GetIndexDef(i)->Temporary) return nullptr;
    // The stamp's identity counts, not its content. It is made on first request and returned until
    // a change drops it, so a caller that still holds an equal pointer knows no change came
    // between. While it is held, its address cannot be reused.
    if (!FDefinitionsStamp) FDefinitionsStamp = std::make_shared<const char>('\0');
    return FDefinitionsStamp;
}

void TQVNMemoryTableData::SetFieldDefs(TQVNFieldDefs& FieldDefs) {
    TDefinitionsChange Change(*this);
    TQVNInProcessTableData::SetFieldDefs(FieldDefs);
}

void TQVNMemoryTableData::SetIndexDefs(TQVNIndexDefs& IndexDefs) {
    TDefinitionsChange Change(*this);
    TQVNInProcessTableData::SetIndexDefs(IndexDefs);
}

// Unlike the other changes this one uses no TDefinitionsChange, whose destructor would write to a
// table that may already be destroyed.
void TQVNMemoryTableData::DeleteTable(TQVNCursor* Cursor, bool DesignMode) {
    // The table object may be gone when this returns: nothing of it is
    // touched afterwards.
    FDefinitionsStamp.reset();
    TQVNInProcessTableData::DeleteTable(Cursor, DesignMode);
}

void TQVNMemoryTableData::RenameTable(const std::string& NewTableName, TQVNCursor* Cursor) {
    TDefinitionsChange Change(*this);
    TQVNInProcessTableData::RenameTable(NewTableName, Cursor);
}

void TQVNMemoryTableData::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    TDefinitionsChange Change(*this);
    TQVNInProcessTableData::RenameField(FieldName, NewFieldName);
}

void TQVNMemoryTableData::AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) {
    TDefinitionsChange Change(*this);
    // The inherited method takes the table lock itself.
    TQVNInProcessTableData::AddIndex(IndexDef, Cursor);
}

void TQVNMemoryTableData::DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) {
    TDefinitionsChange Change(*this);
    TQVNInProcessTableData::DeleteIndex(IndexID, Cursor);
}

void TQVNMemoryTableData::Rollback(int32_t SessionID) {
    // A rollback counts as a change of definitions whether or not it undid one; at worst a holder
    // of the stamp sees a change where there was none.
    TDefinitionsChange Change(*this);
    TQVNInProcessTableData::Rollback(SessionID);
}

void TQVNMemoryTableData::EmptyTable(TQVNCursor*) {
    TTableLockGuard Guard(*this);
    TDefinitionsChange Change(*this);
    TQVNTableData::EmptyTable(nullptr);
    // The records go before the blocks they name. Handles left in cursor buffers are refused after
    // Clear, because it moves the generations on.
    if (FRecordManager) FRecordManager->Empty(-2);
    FBlobs.Clear();
    FPages->ApplyChanges(-2);
}

// ---- bitmap numbers, record numbers ----

TQVNMemoryRecordManager& TQVNMemoryTableData::Records(int32_t NilPointerCode) const {
    // The cast inside rests on CreateRecordManager, which makes a store of just this kind. Each
    // caller passes its own code, so the error tells which operation found no store.
    return RecordsOfKind<TQVNMemoryRecordManager>(NilPointerCode);
}

// A record's PageNo is its index in the record store and serves directly as its bitmap number.
// GetRecordIDByBitmapRecNo is the inverse: PageNo 7 gives bit 7, and bit 7 gives back the id {7,
// 0}.
int64_t TQVNMemoryTableData::GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) { return RecordID.PageNo; }

TQVNPageItemID TQVNMemoryTableData::GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) {
    return TQVNPageItemID{static_cast<int32_t>(BitmapRecNo), 0};
}

void TQVNMemoryTableData::InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) {
    const int64_t Index = Records(10074).GetIndexByRecNo(RecNo);
    // A number without a record leaves the cursor where it is and raises nothing.
    if (Index < 0) return;
    Cursor.CurrentRecordID = TQVNPageItemID{static_cast<int32_t>(Index), 0};
}

int64_t TQVNMemoryTableData::InternalGetRecNo(TQVNCursor& Cursor) {
    return Records(10033).GetRecNoByIndex(Cursor.CurrentRecordID.PageNo);
}

int64_t TQVNMemoryTableData::InternalGetRecordCount(TQVNCursor&) { return Records(10009).RecordCount(); }

int64_t TQVNMemoryTableData::LastAutoincValue(int32_t FieldNo, TQVNBaseSession& Session) {
    // Without fields there is no counter to ask, so the answer is 0.
    if (!FFieldManager) return 0;
    return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

// ---- record operations ----

bool TQVNMemoryTableData::InsertRecord(TQVNCursor& Cursor) { return PerformInsertRecord(Cursor, 10010, 10018); }

bool TQVNMemoryTableData::UpdateRecord(TQVNCursor& Cursor) { return PerformUpdateRecord(Cursor, 10014, 10017); }

bool TQVNMemoryTableData::DeleteRecord(TQVNCursor& Cursor) { return PerformDeleteRecord(Cursor, 10013, 10013); }

// The stored record's blocks are noted before the store changes it; only a
// whole success releases those the record no longer names.
void TQVNMemoryTableData::BeforeStoringRecord(TQVNCursor& Cursor, TQVNRecordOperation Operation) {
    // Handles left from an earlier operation must not be released on the success of this one.
    FReplacedHandles.clear();
    // An insert replaces no stored record, and a table without BLOB fields is spared the extra
    // read.
    if (Operation == TQVNRecordOperation::Insert || !qvn_storage::HasBlobFields(FFieldManager.get())) return;
    // The handles come from the stored record, not from the cursor's buffer, which may already
    // hold the handles of newly written values.
    FReplacedHandles = StoredHandles(Cursor);
}

void TQVNMemoryTableData::RecordOperationSucceeded(TQVNCursor& Cursor, TQVNRecordOperation Operation) {
    // The list moves to a local first, so the member is empty even if a release below throws.
    std::vector<THandle> Replaced = std::move(FReplacedHandles);
    FReplacedHandles.clear();
    if (Replaced.empty()) return;
    std::vector<THandle> Kept;
    // After a delete Kept stays empty and all the noted blocks go. After an update from handles A
    // and B to A and C, only B is released.
    if (Operation == TQVNRecordOperation::Update) Kept = HandlesIn(Cursor.FCurrentRecordBuffer);
    // A handle that is no longer live is passed over, since raising here would report a failure
    // after the record was already stored.
    for (THandle Handle : Replaced)
        if (std::find(Kept.begin(), Kept.end(), Handle) == Kept.end() && FBlobs.IsValid(Handle))
            FBlobs.Release(Handle, 10118);
}

// Nothing is released on failure, because the stored record still names its blocks.
void TQVNMemoryTableData::RecordOperationFailed(TQVNCursor&, TQVNRecordOperation) { FReplacedHandles.clear(); }

// ---- BLOB values ----

bool TQVNMemoryTableData::IsBlobField(int32_t FieldNo) const {
    return IsBlobFieldType(Field(FieldNo).BaseFieldType);
}

THandle TQVNMemoryTableData::HandleIn(const uint8_t* RecordBuffer, int32_t FieldNo) const {
    // The NULL bit decides before the slot is read, so whatever bytes a NULL field holds are not
    // taken for a handle.
    if (GetBufferBit(FieldNo, RecordBuffer)) return 0;
    return TQVNMemoryBlobBlocks::ReadHandle(RecordBuffer + Field(FieldNo).MemoryOffset);
}

void TQVNMemoryTableData::StoreHandle(uint8_t* RecordBuffer, int32_t FieldNo, THandle Handle) {
    TQVNMemoryBlobBlocks::WriteHandle(RecordBuffer + Field(FieldNo).MemoryOffset, Handle);
    // The NULL bit is set exactly when the handle is 0, which keeps bit and slot in agreement.
    SetBufferBit(Handle == 0, FieldNo, RecordBuffer);
}

// The buffer and the field manager must exist; neither is tested here. NULL fields are left out,
// as their handle is 0.
std::vector<THandle> TQVNMemoryTableData::HandlesIn(const uint8_t* RecordBuffer) const {
    std::vector<THandle> Handles;
    const TQVNFieldDefs& Fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < Fields.Count(); ++i)
        if (IsBlobFieldType(Fields.GetFieldDef(i)->BaseFieldType))
            if (const THandle Handle = HandleIn(RecordBuffer, i)) Handles.push_back(Handle);
    return Handles;
}

std::vector<THandle> TQVNMemoryTableData::StoredHandles(TQVNCursor& Cursor) {
    // The record is read into a buffer of its own, so the cursor's edited values are not
    // overwritten. If it can't be read, no handles are noted and none will be released.
    qvn_storage::TScratchRecordBuffer Stored(Cursor);
    if (GetRecordByID(SessionIDOf(&Cursor), Cursor.CurrentRecordID, grmCurrent, Stored.Get()) != grrOK) return {};
    return HandlesIn(Stored.Get());
}

void TQVNMemoryTableData::WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo, TQVNStream& BLOBStream) {
    // An unmodified stream leaves the slot with the handle it already has.
    if (!BLOBStream.Modified()) return;
    TQVNCompressedBLOBStream* Compressed = &qvn_storage::CompressedBLOBStreamOf(BLOBStream);
    uint8_t* RecordBuffer = Cursor.FCurrentRecordBuffer;
    if (!RecordBuffer) throw EQVNException(10018, "Nil pointer occured");
    // A value of length zero is stored as NULL and takes no block.
    if (Compressed->GetSize() == 0) {
        StoreHandle(RecordBuffer, FieldNo, 0);
        return;
    }
    platform::TStream& Container = Compressed->CompressedStream();
    const int64_t Size = Container.GetSize();
    const TQVNBLOBDescriptor& Descriptor = Compressed->BLOBDescriptor();
    // Each write takes a new block instead of changing the old one, which the stored record or
    // another cursor's copy may still name. RecordOperationSucceeded releases the old one later.
    const THandle Handle =
        NewBlock(static_cast<int32_t>(Descriptor.NumBlocks), Descriptor.UncompressedSize, Size, 10117);
    // Until StoreHandle runs only this method knows the handle, so a failure must release the
    // block here.
    try {
        uint8_t* Data = FBlobs.Data(Handle, 10117) + kBlobBlockHeaderSize;
        Container.SetPosition(0);
        int64_t Read = 0;
        while (Read < Size) {
            // Read takes a 32-bit count, so the data goes in pieces of at most 1,048,576 bytes. A
            // size of 2,500,000 is asked for as 1,048,576 twice and then 402,848, if every read is
            // full; a short read just continues from where it stopped.
            const int32_t Chunk = static_cast<int32_t>(std::min<int64_t>(Size - Read, 1 << 20));
            const int32_t Got = Container.Read(Data + Read, Chunk);
            // Without this stop a stream that ends early would loop forever. The test after the
            // loop turns the shortfall into an error.
            if (Got <= 0) break;
            Read += Got;
        }
        if (Read < Size)
            throw EQVNException(10117,
                                "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                                "Bytes Read = %d",
                                {int64_t{0}, Size, Size, Read});
    } catch (...) {
        FBlobs.Release(Handle, 10117);
        throw;
    }
    // The slot is written only once the block is complete, so a failed copy leaves the record
    // buffer as it was.
    StoreHandle(RecordBuffer, FieldNo, Handle);
}

// Only the buffer changes: the stored record, or another cursor's copy, may
// still name the block.
void TQVNMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
    if (!RecordBuffer || !qvn_storage::HasBlobFields(FFieldManager.get()) || GetBufferBit(FieldNo, RecordBuffer))
        return;
    const THandle Handle = TQVNMemoryBlobBlocks::ReadHandle(RecordBuffer + Field(FieldNo).MemoryOffset);
    // A stale or garbage handle is reported before the slot is overwritten.
    if (!FBlobs.IsValid(Handle)) throw EQVNException(10118, "Nil pointer occured");
    StoreHandle(RecordBuffer, FieldNo, 0);
}

const uint8_t* TQVNMemoryTableData::StoredBlock(const uint8_t* RecordBuffer, int32_t FieldNo, int32_t Code,
                                                TQVNPartialTemporaryBLOBDescriptor& Header) {
    // The slot is read without a look at the NULL bit: OpenBlobStream and StartDirectBlobRead have
    // ruled NULL out before this is called.
    const THandle Handle = TQVNMemoryBlobBlocks::ReadHandle(RecordBuffer + Field(FieldNo).MemoryOffset);
    const uint8_t* Block = FBlobs.Data(Handle, Code);
    const int64_t Size = FBlobs.Size(Handle, Code);
    // A block too short for its header is refused before the header is read from it.
    if (Size < kBlobBlockHeaderSize) throw EQVNException(Code, "Nil pointer occured");
    Header.NumBlocks = GetLE<int32_t>(Block);
    Header.UncompressedSize = GetLE<int64_t>(Block + 4);
    // The compressed size is not stored but follows from the block's length. The header holds the
    // block count in bytes 0 to 3 and the uncompressed size in bytes 4 to 11.
    Header.CompressedSize = Size - kBlobBlockHeaderSize;
    return Block + kBlobBlockHeaderSize;
}

THandle TQVNMemoryTableData::NewBlock(int32_t NumBlocks, int64_t UncompressedSize, int64_t CompressedSize,
                                      int32_t Code) {
    // Allocate limits header and data together to a 32-bit size. The caller must store the handle
    // in a record buffer or release it.
    const THandle Handle = FBlobs.Allocate(kBlobBlockHeaderSize + CompressedSize);
    uint8_t* Block = FBlobs.Data(Handle, Code);
    PutLE<int32_t>(Block, NumBlocks);
    PutLE<int64_t>(Block + 4, UncompressedSize);
    return Handle;
}

std::unique_ptr<TQVNStream> TQVNMemoryTableData::InternalCreateBlobStream(TQVNCursor& Cursor, bool, int32_t FieldNo,
                                                                          TQVNBLOBOpenMode OpenMode) {
    return OpenBlobStream(Cursor, FieldNo, OpenMode, false);
}

void TQVNMemoryTableData::ReadStoredBlob(const uint8_t* RecordBuffer, int32_t FieldNo, TQVNTemporaryStream& Container,
                                         TQVNBLOBDescriptor& Descriptor) {
    TQVNPartialTemporaryBLOBDescriptor Header;
    const uint8_t* Data = StoredBlock(RecordBuffer, FieldNo, 10112, Header);
    // Only the two counts are replaced; the rest of the descriptor keeps what the field's
    // definition gave it.
    Descriptor.NumBlocks = Header.NumBlocks;
    Descriptor.UncompressedSize = Header.UncompressedSize;
    int64_t Written = 0;
    while (Written < Header.CompressedSize) {
        const int32_t Chunk = static_cast<int32_t>(std::min<int64_t>(Header.CompressedSize - Written, 1 << 20));
        Container.WriteBuffer(Data + Written, Chunk);
        Written += Chunk;
    }
}

void TQVNMemoryTableData::GetDirectBlobData(TQVNCursor&, int32_t FieldNo, uint8_t* RecordBuffer,
                                            TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                            uint8_t*& PBlobData) {
    if (!StartDirectBlobRead(FieldNo, RecordBuffer, BLOBDescriptor, PBlobData, 10511)) return;
    const uint8_t* Data = StoredBlock(RecordBuffer, FieldNo, 10511, BLOBDescriptor);
    // An empty block still reports its counts, but with a null PBlobData.
    if (BLOBDescriptor.CompressedSize == 0) return;
    // The caller gets a copy, which stays valid when the block is released and goes back through
    // FreeDirectBlobData. The cast loses nothing, since Allocate let no larger block in.
    PBlobData = static_cast<uint8_t*>(QVNMemoryManager().GetMem(static_cast<int32_t>(BLOBDescriptor.CompressedSize)));
    std::memcpy(PBlobData, Data, static_cast<size_t>(BLOBDescriptor.CompressedSize));
}

void TQVNMemoryTableData::SetDirectBlobData(TQVNCursor&, int32_t FieldNo, uint8_t* RecordBuffer,
                                            TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                            uint8_t*& PBlobData) {
    if (!RecordBuffer) throw EQVNException(10511, "Nil pointer occured");
    // Without data the field becomes NULL, and PBlobData may then be null.
    if (BLOBDescriptor.CompressedSize <= 0) {
        StoreHandle(RecordBuffer, FieldNo, 0);
        return;
    }
    if (!PBlobData) throw EQVNException(10511, "Nil pointer occured");
    // The bytes are copied, so PBlobData stays with the caller. The block named before is left
    // alone, as in WriteBLOBFieldToRecordBuffer.
    const THandle Handle =
        NewBlock(BLOBDescriptor.NumBlocks, BLOBDescriptor.UncompressedSize, BLOBDescriptor.CompressedSize, 10511);
    std::memcpy(FBlobs.Data(Handle, 10511) + kBlobBlockHeaderSize, PBlobData,
                static_cast<size_t>(BLOBDescriptor.CompressedSize));
    StoreHandle(RecordBuffer, FieldNo, Handle);
}

// ---- database ----

TQVNMemoryDatabaseData::TQVNMemoryDatabaseData() : TQVNInProcessDatabaseData("MEMORY", 10258) {}

TQVNTableData* TQVNMemoryDatabaseData::CreateTableData(TQVNCursor& Cursor) {
    auto Table = std::make_unique<TQVNMemoryTableData>(this, 1000);
    Table->SetTableName(Cursor.FTableName);
    // Ownership passes to the database. The pointer returned is only borrowed and ends with the
    // table's deletion.
    return AddTableData(std::move(Table));
}

// This takes no lock of its own: Commit and Rollback hold FCSect while the list is walked.
void TQVNMemoryDatabaseData::ApplyTablesChanges(int32_t SessionID) {
    for (const auto& Table : FTableDataList) Table->ApplyChanges(SessionID, false);
}

void TQVNMemoryDatabaseData::Commit(int32_t SessionID, bool) {
    // The mutex is recursive, so a table that locks the database's section again on this thread
    // does not block itself.
    std::lock_guard<std::recursive_mutex> Guard(FCSect);
    ApplyTablesChanges(SessionID);
}

void TQVNMemoryDatabaseData::Rollback(int32_t SessionID) {
    std::lock_guard<std::recursive_mutex> Guard(FCSect);
    ApplyTablesChanges(SessionID);
    TQVNDatabaseData::Rollback(SessionID);
}
