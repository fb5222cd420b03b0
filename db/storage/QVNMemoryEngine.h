#pragma once
// The memory engine: the in-memory database "MEMORY" and its tables, whose
// records live in one growing array, whose indexes are B-trees in a page
// cache of their own without storage, and whose BLOB values are blocks of
// the table named by handles.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNCompression.h"
#include "db/storage/QVNBlobFieldStreams.h"
#include "db/storage/QVNInProcessEngine.h"
#include "db/storage/QVNMemoryBlobBlocks.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "db/storage/QVNMemoryRecordManager.h"

// A memory table. Record ids are (index in the record array, 0).
//
// BLOB values: a record's BLOB slot holds a handle of the table's block
// table (a block: NumBlocks Int32, UncompressedSize Int64, then the value's
// compressed blocks). Writing or clearing a field in a cursor's buffer only
// changes that buffer; a block is released once the stored record stops
// referring to it (a delete, or an update that replaced or cleared the
// value, succeeded as a whole), or when the table is emptied or destroyed.
// Thread safety: the table lock (the database's section), as the base.
class TQVNMemoryTableData : public TQVNInProcessTableData {
public:
    static constexpr int32_t kBlobBlockHeaderSize = 4 + 8;

    TQVNMemoryTableData(TQVNDatabaseData* ADatabaseData, int32_t AllocRecordsBy);
    // Empties the table and drops its indexes; never raises.
    ~TQVNMemoryTableData() override;

    void CreateRecordManager() override;
    // 30040 for a foreign key.
    void SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) override;
    // 10025 without fields, unless at design time.
    void CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                     TQVNConstraintDefs& ConstraintDefs) override;
    void EmptyTable(TQVNCursor* Cursor) override;
    // A memory table's definitions are never loaded from anywhere: this
    // stands for them as they are now, a new one after any change of the
    // fields, indexes or constraints (and nil while a temporary index is
    // there, which is made and rebuilt outside these steps), so that lists
    // derived from the old ones are never taken for the new.
    std::shared_ptr<const void> LoadedDefinitions() const override;
    void SetFieldDefs(TQVNFieldDefs& FieldDefs) override;
    void SetIndexDefs(TQVNIndexDefs& IndexDefs) override;
    void DeleteTable(TQVNCursor* Cursor, bool DesignMode) override;
    void RenameTable(const std::string& NewTableName, TQVNCursor* Cursor) override;
    void RenameField(const std::string& FieldName, const std::string& NewFieldName) override;
    void AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) override;
    void DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) override;
    void Rollback(int32_t SessionID) override;
    int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) override;
    TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) override;
    // 10117 when the stream delivers fewer bytes than it holds.
    void WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo, TQVNStream& BLOBStream) override;
    // 10118 for a handle that names no block.
    void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
    // 10420 for a field with block size 0; 10112 for a handle that names no
    // block.
    std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursor& Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQVNBLOBOpenMode OpenMode) override;
    // A copy of the compressed bytes the caller frees with FreeDirectBlobData;
    // 10511 for a handle that names no block.
    void GetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    void SetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    // 10010 / 10018 without record store / record buffer.
    bool InsertRecord(TQVNCursor& Cursor) override;
    // 10013 without record store or record buffer.
    bool DeleteRecord(TQVNCursor& Cursor) override;
    // 10014 / 10017 without record store / record buffers.
    bool UpdateRecord(TQVNCursor& Cursor) override;
    // A number without record leaves the cursor where it is. 10074.
    void InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) override;
    // 10033.
    int64_t InternalGetRecNo(TQVNCursor& Cursor) override;
    // 10009.
    int64_t InternalGetRecordCount(TQVNCursor& Cursor) override;
    int64_t LastAutoincValue(int32_t FieldNo, TQVNBaseSession& Session) override;

    TQVNMemoryPageManager& Pages() const { return *FPages; }
    const TQVNMemoryBlobBlocks& BlobBlocks() const { return FBlobs; }

protected:
    void ReadStoredBlob(const uint8_t* RecordBuffer, int32_t FieldNo, TQVNTemporaryStream& Container,
                        TQVNBLOBDescriptor& Descriptor) override;
    void BeforeStoringRecord(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;
    void RecordOperationSucceeded(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;
    void RecordOperationFailed(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;

private:
    TQVNMemoryRecordManager& Records(int32_t NilPointerCode) const;
    bool IsBlobField(int32_t FieldNo) const;
    // The handles of the stored record's non-NULL BLOB fields.
    std::vector<TQVNMemoryBlobBlocks::THandle> StoredHandles(TQVNCursor& Cursor);
    std::vector<TQVNMemoryBlobBlocks::THandle> HandlesIn(const uint8_t* RecordBuffer) const;
    void StoreHandle(uint8_t* RecordBuffer, int32_t FieldNo, TQVNMemoryBlobBlocks::THandle Handle);
    TQVNMemoryBlobBlocks::THandle HandleIn(const uint8_t* RecordBuffer, int32_t FieldNo) const;
    // The compressed bytes of the block the field's slot names, its header
    // into Header; Code for a handle that names no block or a block shorter
    // than a header.
    const uint8_t* StoredBlock(const uint8_t* RecordBuffer, int32_t FieldNo, int32_t Code,
                               TQVNPartialTemporaryBLOBDescriptor& Header);
    // A block for CompressedSize bytes, its header written.
    TQVNMemoryBlobBlocks::THandle NewBlock(int32_t NumBlocks, int64_t UncompressedSize, int64_t CompressedSize,
                                           int32_t Code);
    void ReleaseEverything() noexcept;
    // Dropped as the step that may change the definitions ends, however it
    // ends; the next LoadedDefinitions makes a new one.
    class TDefinitionsChange;

    std::unique_ptr<TQVNMemoryPageManager> FPages;
    mutable std::shared_ptr<const void> FDefinitionsStamp;
    TQVNMemoryBlobBlocks FBlobs;
    // The blocks the stored record referred to before the running update or
    // delete; released once it succeeded.
    std::vector<TQVNMemoryBlobBlocks::THandle> FReplacedHandles;
};

// The in-memory database: tables are memory tables made 1000 records at a
// time.
class TQVNMemoryDatabaseData : public TQVNInProcessDatabaseData {
public:
    TQVNMemoryDatabaseData();

    TQVNTableData* CreateTableData(TQVNCursor& Cursor) override;
    // Each table keeps its index pages in a cache of its own, where a
    // transaction's changes wait: the commit applies them in every table.
    void Commit(int32_t SessionID, bool DoFlushBuffers) override;
    // The record arrays keep every change made in the transaction, so the
    // indexes keep theirs too: applied, then the base's part.
    void Rollback(int32_t SessionID) override;

private:
    void ApplyTablesChanges(int32_t SessionID);
};
