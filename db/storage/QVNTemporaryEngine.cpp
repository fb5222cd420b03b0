// The temporary engine's database and tables: table set-up and life,
// appended records on the shared insert step, record numbers, and BLOB
// values appended to the table's store.
#include "db/storage/QVNTemporaryEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTreeRecordIndex.h"
#include "db/storage/QVNBaseEngineGuards.h"
#include "db/storage/QVNBlobFieldStreams.h"

using qvn_storage::GetLE;
using qvn_storage::PutLE;
using qvn_storage::TTableLockGuard;

namespace {

// Builds append-only tables inside the process: a record manager takes the records, a page manager
// the index pages, and one stream per table the BLOB values. A BLOB field in a record holds only
// the position of a header in that stream, with the compressed bytes right behind it. CreateTable
// must run before any BLOB work, since it makes the stream; EmptyTable drops it, and the BLOB
// methods raise an error when it is gone. Reads and writes share the stream's one position, so
// each seeks first. A database object lists the tables and can hand one out and take it back.
constexpr int32_t kCopyChunk = 1 << 20;

[[noreturn]] void NilPointer(int32_t Code) { throw EQVNException(Code, "Nil pointer occured"); }

// Count bytes from From's position to To's, in chunks the streams take.
void CopyStreamBytes(platform::TStream& From, platform::TStream& To, int64_t Count, int32_t ReadCode,
                     int32_t WriteCode) {
    // Count must not be negative, as the cast would turn it into a huge size. 2,500,000 bytes go
    // as 1,048,576, again 1,048,576 and then 402,848 through one buffer; zero allocates and copies
    // nothing.
    std::vector<uint8_t> Chunk(static_cast<size_t>(std::min<int64_t>(Count, kCopyChunk)));
    while (Count > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, kCopyChunk));
        CheckedStreamRead(Chunk.data(), n, From, ReadCode);
        CheckedStreamWrite(Chunk.data(), n, To, WriteCode);
        Count -= n;
    }
}

// Puts a stream's position back however the block is left.
class TPositionKeeper {
public:
    // The position is taken here, so the keeper has to be made before the first seek it is meant
    // to undo.
    explicit TPositionKeeper(platform::TStream& Stream) : FStream(Stream), FPosition(Stream.Position()) {}
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;
    ~TPositionKeeper() {
        // A destructor that lets an exception out ends the process, and this one may run while
        // another exception is already on its way.
        try {
            FStream.Seek(FPosition, platform::SeekOrigin::Beginning);
        } catch (...) {
        }
    }

private:
    platform::TStream& FStream;
    int64_t FPosition;
};

}  // namespace

// ---- table: life and set-up ----

TQVNTemporaryTableData::TQVNTemporaryTableData(TQVNDatabaseData* ADatabaseData, int32_t RecordsPerPage,
                                               int32_t AllocRecordsBy)
    : TQVNInProcessTableData(ADatabaseData, AllocRecordsBy), FRecordsPerPage(RecordsPerPage) {}

// The release is done here, while this class's members and overrides still exist; in the base
// destructor both would be gone.
TQVNTemporaryTableData::~TQVNTemporaryTableData() { ReleaseEverything(); }

// The indexes go before their pages; the spill files with their owners.
void TQVNTemporaryTableData::ReleaseEverything() noexcept {
    // A failure to empty the table must not stop the release below, and nothing may leave a
    // noexcept method.
    try {
        EmptyTable(nullptr);
    } catch (...) {
    }
    ReleaseIndexesAndRecords();
    FBLOBFile.reset();
    // This is a plain pointer to the object FPages owns, so it is cleared before that object goes.
    FPageManager = nullptr;
    FPages.reset();
}

void TQVNTemporaryTableData::CreateRecordManager() {
    // The old manager goes before the new one is built, so the two never hold memory together, and
    // a failed construction leaves none rather than the old one.
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQVNTemporaryRecordManager>(GetRecordSize(), FRecordsPerPage, AllocRecordsBy(),
                                                                  FDisableTempFiles);
}

void TQVNTemporaryTableData::SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) {
    FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
    TQVNTableData::SetConstraintDefs(ConstraintDefs);
}

void TQVNTemporaryTableData::CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                         TQVNConstraintDefs& ConstraintDefs) {
    // Checked before the lock and before anything is replaced, so a refused call leaves an
    // existing table as it was.
    if (FieldDefs.Count() == 0) throw EQVNException(10132, "Error creating table - no fields were specified");
    TTableLockGuard Guard(*this);
    // Set before anything is built: the page manager, CreateRecordManager and the choice of BLOB
    // store all read it.
    FDisableTempFiles = Cursor.FDisableTempFiles;
    // Open indexes of an earlier creation work on the pages replaced here.
    FIndexManager.reset();
    // The assignment to FPages destroys the old page manager; cleared first, this pointer does not
    // dangle, not even when building the new one throws.
    FPageManager = nullptr;
    FPages = std::make_unique<TQVNTemporaryPageManager>(FDisableTempFiles);
    FPageManager = FPages.get();
    DefineTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
    // A store from an earlier creation goes even if the new definition has no BLOB fields; the
    // null pointer is how the BLOB methods know there is none.
    FBLOBFile.reset();
    if (qvn_storage::HasBlobFields(FFieldManager.get())) {
        if (FDisableTempFiles)
            FBLOBFile = std::make_unique<TQVNMemoryStream>(nullptr, kMemoryBlobStoreAllocation);
        else
            FBLOBFile = std::make_unique<TQVNTemporaryStream>(false);
    }
    CreateDefinedIndexes(Cursor);
}

// Also called by ReleaseEverything, possibly for a table that was never created, hence the tests
// for null managers. The cursor is not used, so null will do. The BLOB store is dropped, not cut
// to zero length, and positions kept in old record copies lead nowhere afterwards.
void TQVNTemporaryTableData::EmptyTable(TQVNCursor*) {
    TTableLockGuard Guard(*this);
    FBLOBFile.reset();
    TQVNTableData::EmptyTable(nullptr);
    if (FRecordManager) FRecordManager->Empty(-2);
    if (FPages) FPages->ApplyChanges(-2);
}

// False means the records still stand in their old order and the caller has to get its order
// another way. MaxBytes covers both the copy of the records and the work of finding the order.
bool TQVNTemporaryTableData::SortRecords(TQVNIndexDef& IndexDef, TQVNCursor& Cursor, size_t MaxBytes) {
    TTableLockGuard Guard(*this);
    // A record's ID is computed from its number in the store, so moving records changes what an ID
    // names. That is only acceptable while no index is defined.
    if (!FIndexManager || FIndexManager->IndexDefs().Count() > 0) return false;
    TQVNTemporaryRecordManager& records = Records(10134);
    // The records are moved through a copy of them all.
    const int64_t bytes = records.BytesInMemory();
    // The sign is tested before the cast, and the bound makes the subtraction below leave at least
    // one byte: of 10,000,000 bytes with 4,000,000 in records, 6,000,000 remain for RecordOrder.
    if (bytes < 0 || static_cast<uint64_t>(bytes) >= MaxBytes) return false;
    TQVNBTreeRecordIndex index(FIndexManager.get());
    std::vector<TQVNPageItemID> order;
    if (!index.RecordOrder(Cursor, IndexDef, MaxBytes - static_cast<size_t>(bytes), order)) return false;
    records.Reorder(order);
    return true;
}

// ---- bitmap numbers, record numbers ----

TQVNTemporaryRecordManager& TQVNTemporaryTableData::Records(int32_t NilPointerCode) const {
    return RecordsOfKind<TQVNTemporaryRecordManager>(NilPointerCode);
}

int64_t TQVNTemporaryTableData::GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) {
    // Pure conversion between ID and number: neither this nor its inverse below looks whether such
    // a record exists.
    return TQVNTemporaryRecordManager::RecordNumberOf(RecordID);
}

TQVNPageItemID TQVNTemporaryTableData::GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) {
    return TQVNTemporaryRecordManager::RecordIDOf(BitmapRecNo);
}

void TQVNTemporaryTableData::InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) {
    // Called for its check alone; the conversion below is static and needs no record manager.
    Records(10136);
    // Cursors count records from 1, the store from 0: RecNo 5 becomes number 4, while 1, 0 and
    // negative values all give the first record. There is no upper limit here, so a number past
    // the end gives an ID without a record.
    Cursor.CurrentRecordID = TQVNTemporaryRecordManager::RecordIDOf(RecNo < 2 ? 0 : RecNo - 1);
}

int64_t TQVNTemporaryTableData::InternalGetRecNo(TQVNCursor& Cursor) {
    Records(10137);
    return TQVNTemporaryRecordManager::RecordNumberOf(Cursor.CurrentRecordID) + 1;
}

int64_t TQVNTemporaryTableData::InternalGetRecordCount(TQVNCursor&) { return Records(10133).RecordCount(); }

// ---- record operations ----

bool TQVNTemporaryTableData::InsertRecord(TQVNCursor& Cursor) { return PerformInsertRecord(Cursor, 10134, 10135); }

// Records are only ever added: the result and intermediate tables of a query
// are filled once and read.
bool TQVNTemporaryTableData::UpdateRecord(TQVNCursor&) { return false; }

bool TQVNTemporaryTableData::DeleteRecord(TQVNCursor&) { return false; }

void TQVNTemporaryTableData::BeforeStoringRecord(TQVNCursor&, TQVNRecordOperation Operation) {
    // The count tells RecordOperationFailed how far to go back; -1 says that no insert is under
    // way. The record manager must exist by now.
    FRecordCountBeforeInsert = Operation == TQVNRecordOperation::Insert ? FRecordManager->RecordCount() : -1;
}

// The store cannot delete: the shared undo leaves a record the indexes
// refused in it, so it is taken back here.
void TQVNTemporaryTableData::RecordOperationFailed(TQVNCursor&, TQVNRecordOperation Operation) {
    // The mark is cleared before any return, so a second report of the same failure takes nothing
    // back.
    const int64_t Before = FRecordCountBeforeInsert;
    FRecordCountBeforeInsert = -1;
    // With 7 records before the insert and 8 now, one is taken back; if the insert failed before
    // the record was stored, the count is still 7 and the loop does nothing.
    if (Operation != TQVNRecordOperation::Insert || Before < 0 || !FRecordManager) return;
    auto& Store = static_cast<TQVNTemporaryRecordManager&>(*FRecordManager);
    while (Store.RecordCount() > Before) Store.TakeBackLastRecord();
}

// ---- BLOB values ----

int64_t TQVNTemporaryTableData::StoredPosition(const uint8_t* RecordBuffer, int32_t FieldNo) const {
    return GetLE<int64_t>(RecordBuffer + Field(FieldNo).MemoryOffset);
}

void TQVNTemporaryTableData::StorePosition(uint8_t* RecordBuffer, int32_t FieldNo, int64_t Position) {
    // The position goes in before the bit is cleared. A set bit marks a field without a value,
    // whose position bytes mean nothing.
    PutLE<int64_t>(RecordBuffer + Field(FieldNo).MemoryOffset, Position);
    SetBufferBit(false, FieldNo, RecordBuffer);
}

// Values are only added at the end, so a replaced value's bytes stay in the store unused. The
// position returned is what the record must keep, and the stream is left right behind the header,
// where the caller writes the data.
int64_t TQVNTemporaryTableData::AppendHeader(const TQVNPartialTemporaryBLOBDescriptor& Header, int32_t SeekCode,
                                             int32_t WriteCode) {
    TQVNStream& Store = *FBLOBFile;
    const int64_t Position = Store.GetSize();
    CheckedStreamSeek(Store, SeekCode, Position);
    uint8_t Raw[kBlobHeaderSize];
    // Written field by field at offsets 0, 4 and 12, 20 bytes in all, so struct padding plays no
    // part. ReadHeader must use the same offsets.
    PutLE<int32_t>(Raw, Header.NumBlocks);
    PutLE<int64_t>(Raw + 4, Header.UncompressedSize);
    PutLE<int64_t>(Raw + 12, Header.CompressedSize);
    CheckedStreamWrite(Raw, kBlobHeaderSize, Store, WriteCode);
    return Position;
}

TQVNPartialTemporaryBLOBDescriptor TQVNTemporaryTableData::ReadHeader(int64_t Position, int32_t SeekCode,
                                                                      int32_t ReadCode) {
    TQVNStream& Store = *FBLOBFile;
    const int64_t Size = Store.GetSize();
    // A position equal to the size passes here and is left for the header read to fail on.
    if (Position < 0 || Position > Size)
        throw EQVNException(SeekCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                            {static_cast<long long>(Position), static_cast<long long>(Store.Position()),
                             static_cast<long long>(Size)});
    CheckedStreamSeek(Store, SeekCode, Position);
    uint8_t Raw[kBlobHeaderSize];
    CheckedStreamRead(Raw, kBlobHeaderSize, Store, ReadCode);
    TQVNPartialTemporaryBLOBDescriptor Header;
    Header.NumBlocks = GetLE<int32_t>(Raw);
    Header.UncompressedSize = GetLE<int64_t>(Raw + 4);
    Header.CompressedSize = GetLE<int64_t>(Raw + 12);
    // A value that does not lie whole in the store is a short read, caught
    // before anything is allocated for it.
    const int64_t Left = Size - Store.Position();
    // If a header claims 800 bytes and 500 are left, the error gives block size 800 and bytes read
    // 500. UncompressedSize is tested for its sign only.
    if (Header.NumBlocks < 0 || Header.UncompressedSize < 0 || Header.CompressedSize < 0 ||
        Header.CompressedSize > Left)
        throw EQVNException(ReadCode,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                            "Bytes Read = %d",
                            {static_cast<long long>(Store.Position()), static_cast<long long>(Size),
                             static_cast<long long>(Header.CompressedSize), static_cast<long long>(Left)});
    return Header;
}

void TQVNTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo,
                                                          TQVNStream& BLOBStream) {
    if (!FBLOBFile) NilPointer(10144);
    // An untouched stream leaves the record's position and bit alone, so the value stored earlier
    // stays valid and is not appended again.
    if (!BLOBStream.Modified()) return;
    TQVNCompressedBLOBStream& Compressed = qvn_storage::CompressedBLOBStreamOf(BLOBStream);
    uint8_t* RecordBuffer = Cursor.FCurrentRecordBuffer;
    if (!RecordBuffer) NilPointer(10144);
    if (Compressed.GetSize() == 0) {
        SetBufferBit(true, FieldNo, RecordBuffer);
        return;
    }
    TQVNPartialTemporaryBLOBDescriptor Header;
    Header.NumBlocks = static_cast<int32_t>(Compressed.BLOBDescriptor().NumBlocks);
    Header.UncompressedSize = Compressed.BLOBDescriptor().UncompressedSize;
    Header.CompressedSize = Compressed.CompressedSize();
    const int64_t Position = AppendHeader(Header, 10422, 10145);
    platform::TStream& Container = Compressed.CompressedStream();
    // The copy starts at the container's current position, which may be anywhere after the
    // compression.
    Container.Seek(0, platform::SeekOrigin::Beginning);
    CopyStreamBytes(Container, *FBLOBFile, Header.CompressedSize, 10146, 10147);
    // Stored only once the whole value is in the store: if the copy throws, the record still names
    // its former value and the partial bytes are never referred to.
    StorePosition(RecordBuffer, FieldNo, Position);
}

std::unique_ptr<TQVNStream> TQVNTemporaryTableData::InternalCreateBlobStream(TQVNCursor& Cursor, bool ToInsert,
                                                                             int32_t FieldNo,
                                                                             TQVNBLOBOpenMode OpenMode) {
    if (!FBLOBFile) NilPointer(10140);
    return OpenBlobStream(Cursor, FieldNo, OpenMode, ToInsert);
}

void TQVNTemporaryTableData::ReadStoredBlob(const uint8_t* RecordBuffer, int32_t FieldNo,
                                            TQVNTemporaryStream& Container, TQVNBLOBDescriptor& Descriptor) {
    const TQVNPartialTemporaryBLOBDescriptor Header = ReadHeader(StoredPosition(RecordBuffer, FieldNo), 10141, 10142);
    // No seek is needed, as ReadHeader leaves the store at the first data byte and has already
    // made sure that CompressedSize bytes follow.
    CopyStreamBytes(*FBLOBFile, Container, Header.CompressedSize, 10142, 10149);
    Descriptor.NumBlocks = Header.NumBlocks;
    Descriptor.UncompressedSize = Header.UncompressedSize;
}

void TQVNTemporaryTableData::GetDirectBlobData(TQVNCursor&, int32_t FieldNo, uint8_t* RecordBuffer,
                                               TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& PBlobData) {
    if (!StartDirectBlobRead(FieldNo, RecordBuffer, BLOBDescriptor, PBlobData, 10509)) return;
    // A copy of a record from before the table was emptied names a value
    // of a store that is gone.
    if (!FBLOBFile) NilPointer(10509);
    // Made before ReadHeader moves the store, so the position comes back both on success and when
    // a read throws.
    TPositionKeeper Keeper(*FBLOBFile);
    const TQVNPartialTemporaryBLOBDescriptor Header = ReadHeader(StoredPosition(RecordBuffer, FieldNo), 10509, 10510);
    uint8_t* Data = nullptr;
    if (Header.CompressedSize > 0) {
        // The buffer passes to the caller through PBlobData and has to be released through the
        // same memory manager.
        Data = static_cast<uint8_t*>(QVNMemoryManager().GetMem(Header.CompressedSize));
        try {
            for (int64_t Done = 0; Done < Header.CompressedSize;) {
                const int32_t n = static_cast<int32_t>(std::min<int64_t>(Header.CompressedSize - Done, kCopyChunk));
                CheckedStreamRead(Data + Done, n, *FBLOBFile, 10510);
                Done += n;
            }
        } catch (...) {
            // Until the last byte is read nobody else knows of the buffer, so it is freed here
            // before the error goes on.
            QVNMemoryManager().FreeAndNillMem(Data);
            throw;
        }
    }
    // Both results are set together at the end, so a failed read never hands out a header without
    // its data. A value of no compressed bytes gives a null pointer.
    BLOBDescriptor = Header;
    PBlobData = Data;
}

void TQVNTemporaryTableData::SetDirectBlobData(TQVNCursor&, int32_t FieldNo, uint8_t* RecordBuffer,
                                               TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& PBlobData) {
    if (!FBLOBFile || !RecordBuffer) NilPointer(10506);
    if (BLOBDescriptor.UncompressedSize == 0) {
        SetBufferBit(true, FieldNo, RecordBuffer);
        return;
    }
    // Null data is accepted only with a compressed size of zero, in which case a header alone is
    // appended.
    if (BLOBDescriptor.CompressedSize < 0 || (BLOBDescriptor.CompressedSize > 0 && !PBlobData)) NilPointer(10506);
    // PBlobData is only read from here on; the caller keeps the buffer and must free it.
    const int64_t Position = AppendHeader(BLOBDescriptor, 10507, 10508);
    for (int64_t Done = 0; Done < BLOBDescriptor.CompressedSize;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(BLOBDescriptor.CompressedSize - Done, kCopyChunk));
        CheckedStreamWrite(PBlobData + Done, n, *FBLOBFile, 10508);
        Done += n;
    }
    StorePosition(RecordBuffer, FieldNo, Position);
}

// ---- database ----

TQVNTemporaryDatabaseData::TQVNTemporaryDatabaseData() : TQVNInProcessDatabaseData("TEMP", 10379) {}

// Takes a table off the list without destroying it; the caller owns it from then on. The pointer
// is only compared, never followed, and one that is not listed gives null.
std::unique_ptr<TQVNTableData> TQVNTemporaryDatabaseData::SetAside(TQVNTableData* TableData) {
    std::lock_guard<std::recursive_mutex> guard(FCSect);
    const auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                                 [TableData](const auto& Listed) { return Listed.get() == TableData; });
    if (it == FTableDataList.end()) return nullptr;
    // Moved out before the erase, which would otherwise destroy the table along with its list
    // entry.
    std::unique_ptr<TQVNTableData> taken = std::move(*it);
    FTableDataList.erase(it);
    return taken;
}

void TQVNTemporaryDatabaseData::PutBack(std::unique_ptr<TQVNTableData>& TableData) {
    if (!TableData) return;
    std::lock_guard<std::recursive_mutex> guard(FCSect);
    // Room is made while TableData still owns the table: if memory runs out here, the caller has
    // not lost it.
    FTableDataList.reserve(FTableDataList.size() + 1);
    AddTableData(std::move(TableData));
}

TQVNTableData* TQVNTemporaryDatabaseData::CreateTableData(TQVNCursor& Cursor) {
    auto Table = std::make_unique<TQVNTemporaryTableData>(this, 10, 1000);
    // Named before it is listed, so that nobody who goes through the list meets it without its
    // name. The list owns the table; the caller gets a plain pointer.
    Table->SetTableName(Cursor.FTableName);
    return AddTableData(std::move(Table));
}
