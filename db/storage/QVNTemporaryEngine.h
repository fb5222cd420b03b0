#pragma once
// The temporary engine: the database "TEMP" that holds the result and
// intermediate tables of queries, and its append-only tables, whose records
// and index pages stay in memory up to a share of the free memory and go to
// temporary files beyond it, and whose BLOB values are appended to one
// store per table.
#include <cstdint>
#include <memory>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNInProcessEngine.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "db/storage/QVNMemoryRecordManager.h"

// A temporary table. Record ids are insertion numbers (48 bits); records are
// only ever added: updates and deletes of single records answer False.
//
// BLOB values: each value is appended to the table's BLOB store as a 20-byte
// header (NumBlocks Int32, UncompressedSize Int64, CompressedSize Int64,
// little-endian) and its compressed blocks; the record's slot holds the Int64
// position of the header. Nothing leaves the store until the table is
// emptied, which frees the store for good: writing a value afterwards raises
// 10144.
// Thread safety: the table lock (the database's section), as the base.
class TQVNTemporaryTableData : public TQVNInProcessTableData {
public:
    static constexpr int32_t kBlobHeaderSize = TQVNPartialTemporaryBLOBDescriptor::kSize;
    // What the store starts with when it lives in memory.
    static constexpr int32_t kMemoryBlobStoreAllocation = 1048576;

    TQVNTemporaryTableData(TQVNDatabaseData* ADatabaseData, int32_t RecordsPerPage, int32_t AllocRecordsBy);
    // Empties the table and drops its indexes; never raises.
    ~TQVNTemporaryTableData() override;

    // 10124 for a record of 0 bytes.
    void CreateRecordManager() override;
    void SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) override;
    bool ChecksUniqueKeys() const override { return false; }
    bool IsTemporaryTable() const override { return true; }
    // 10132 without fields. A new page cache honouring the cursor's
    // DisableTempFiles; the BLOB store when a field holds BLOBs.
    void CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                     TQVNConstraintDefs& ConstraintDefs) override;
    void EmptyTable(TQVNCursor* Cursor) override;
    // Only while every record lies in memory.
    bool SortRecords(TQVNIndexDef& IndexDef, TQVNCursor& Cursor, size_t MaxBytes) override;
    int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) override;
    TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) override;
    // 10144 without a store (or a record buffer); 10422 when the store's end
    // cannot be reached, 10145 for a short header write, 10146 / 10147 when
    // the value's bytes cannot be copied whole (the record keeps its old
    // value then).
    void WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo, TQVNStream& BLOBStream) override;
    // 10140 without a store, 10420 for a field with block size 0; 10141 /
    // 10142 when the stored value cannot be reached / read whole.
    std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursor& Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQVNBLOBOpenMode OpenMode) override;
    // A copy of the compressed bytes the caller frees with
    // FreeDirectBlobData; the store's position is put back. 10509 without a
    // store or record buffer, or when the value cannot be reached; 10510
    // when it cannot be read whole.
    void GetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    // 10506 without a store or record buffer (or data for a value), 10507
    // when the store's end cannot be reached, 10508 for a short write.
    void SetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    // 10134 / 10135 without record store / record buffer.
    bool InsertRecord(TQVNCursor& Cursor) override;
    bool DeleteRecord(TQVNCursor& Cursor) override;
    bool UpdateRecord(TQVNCursor& Cursor) override;
    // Numbers below 2 stand on the first record. 10136.
    void InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) override;
    // 10137.
    int64_t InternalGetRecNo(TQVNCursor& Cursor) override;
    // 10133.
    int64_t InternalGetRecordCount(TQVNCursor& Cursor) override;

    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    // Nil until the table is created (with BLOB fields), and after it is
    // emptied.
    TQVNStream* BLOBFile() const { return FBLOBFile.get(); }
    // Nil until the table is created.
    TQVNTemporaryPageManager* Pages() const { return FPages.get(); }

protected:
    void ReadStoredBlob(const uint8_t* RecordBuffer, int32_t FieldNo, TQVNTemporaryStream& Container,
                        TQVNBLOBDescriptor& Descriptor) override;
    void BeforeStoringRecord(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;
    void RecordOperationFailed(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;

private:
    TQVNTemporaryRecordManager& Records(int32_t NilPointerCode) const;
    int64_t StoredPosition(const uint8_t* RecordBuffer, int32_t FieldNo) const;
    void StorePosition(uint8_t* RecordBuffer, int32_t FieldNo, int64_t Position);
    // Appends a header to the store's end; answers where it starts.
    int64_t AppendHeader(const TQVNPartialTemporaryBLOBDescriptor& Header, int32_t SeekCode, int32_t WriteCode);
    // Reads the header at Position and checks that its value lies whole in
    // the store.
    TQVNPartialTemporaryBLOBDescriptor ReadHeader(int64_t Position, int32_t SeekCode, int32_t ReadCode);
    void ReleaseEverything() noexcept;

    std::unique_ptr<TQVNStream> FBLOBFile;
    int32_t FRecordsPerPage;
    std::unique_ptr<TQVNTemporaryPageManager> FPages;
    // The store's record count before the running insert: a record the
    // indexes refused is taken back.
    int64_t FRecordCountBeforeInsert = -1;
};

// The temporary database: tables are temporary tables with a write buffer
// of 10 records, made 1000 records at a time.
class TQVNTemporaryDatabaseData : public TQVNInProcessDatabaseData {
public:
    TQVNTemporaryDatabaseData();

    TQVNTableData* CreateTableData(TQVNCursor& Cursor) override;
    // A statement's emptied result table waiting, open, for the next
    // statement of its session with the same columns is out of the list:
    // nothing finds it by name or lists it meanwhile, as if it were gone.
    // Its holder puts it back before it is used or deleted. Nil for a table
    // not in the list.
    std::unique_ptr<TQVNTableData> SetAside(TQVNTableData* TableData);
    // TableData stays with the caller when this raises.
    void PutBack(std::unique_ptr<TQVNTableData>& TableData);
};
