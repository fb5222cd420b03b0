#pragma once
// What the two in-process engines, memory and temporary, share: tables
// whose storage lives with the process and goes with the table, set up and
// numbered the same way, and databases that count their object ids
// themselves and delete every table when freed. How records, index pages
// and BLOB values are kept stays with each engine.
#include <cstdint>
#include <memory>
#include <string>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngine.h"

// Thread safety: the table lock (the database's section), as the base.
class TQVNInProcessTableData : public TQVNTableData {
public:
    TQVNInProcessTableData(TQVNDatabaseData* ADatabaseData, int32_t AllocRecordsBy)
        : TQVNTableData(ADatabaseData), FAllocRecordsBy(AllocRecordsBy) {}

    // Plain field and index managers over the table's pages.
    void SetFieldDefs(TQVNFieldDefs& FieldDefs) override;
    void SetIndexDefs(TQVNIndexDefs& IndexDefs) override;
    // With a database object the table is destroyed on success, unless it
    // stays for its cursors at design time: the caller must not use it then.
    void DeleteTable(TQVNCursor* Cursor, bool DesignMode) override;
    void OpenTable(TQVNCursor& Cursor) override;
    void AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) override;
    void DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) override;
    int64_t GetBitmapSize(int32_t SessionID) override;
    void FreeDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                            TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;

    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

protected:
    // Under the table lock: the table takes the cursor's name and the
    // definitions, gets its record store and lays the cursor out.
    void DefineTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                     TQVNConstraintDefs& ConstraintDefs);
    // The last step of a creation: the defined indexes are built and the
    // changes applied unless a transaction waits for them.
    void CreateDefinedIndexes(TQVNCursor& Cursor);
    // The first part of a release: the indexes are dropped before the pages
    // they live in apply their last changes, then index manager and record
    // store go. The engine frees its BLOB values and pages after it.
    void ReleaseIndexesAndRecords() noexcept;
    // The table's record store, of the engine's kind; NilPointerCode without
    // one.
    template <class TRecords>
    TRecords& RecordsOfKind(int32_t NilPointerCode) const {
        if (!FRecordManager) throw EQVNException(NilPointerCode, "Nil pointer occured");
        return static_cast<TRecords&>(*FRecordManager);
    }
    // std::logic_error without fields, std::out_of_range for a number no
    // field has.
    const TQVNFieldDef& Field(int32_t FieldNo) const;
    // A stream on the field's value in the cursor's record, filled by
    // ReadStoredBlob unless it starts empty: opened to write, without a
    // record buffer, on a NULL value, or when StartEmpty.
    std::unique_ptr<TQVNStream> OpenBlobStream(TQVNCursor& Cursor, int32_t FieldNo, TQVNBLOBOpenMode OpenMode,
                                               bool StartEmpty);
    // The stored compressed blocks of the field's non-NULL value into
    // Container, their counts into Descriptor.
    virtual void ReadStoredBlob(const uint8_t* RecordBuffer, int32_t FieldNo, TQVNTemporaryStream& Container,
                                TQVNBLOBDescriptor& Descriptor) = 0;
    // The start of GetDirectBlobData: the answer emptied, NilPointerCode
    // without a record buffer; False for a NULL value, which stays empty.
    bool StartDirectBlobRead(int32_t FieldNo, const uint8_t* RecordBuffer,
                             TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData,
                             int32_t NilPointerCode);

private:
    int32_t FAllocRecordsBy;
};

// Every session is served as session 0; object ids counted from 1.
class TQVNInProcessDatabaseData : public TQVNDatabaseData {
public:
    // NilTableCode: what Free raises for a nil entry of the table list.
    TQVNInProcessDatabaseData(const std::string& DatabaseName, int32_t NilTableCode);

    int32_t GetNewObjectId() override;
    // Deletes every table, the first each time, then the base's part.
    void Free() override;

private:
    int32_t FLastObjectID = 0;
    int32_t FNilTableCode;
};
