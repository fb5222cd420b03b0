#pragma once
// A table stored in a database file: the open-table object shared by every
// cursor of the process that has the table open. It keeps the table's three
// internal files (metadata, most-updated values, locks), owns the BLOB store
// and a page cache of its own for the session-private temporary indexes, and
// implements creating, opening, closing, emptying, renaming, deleting and
// repairing the table, the multi-user read bracket, the record operations
// with their most-updated bookkeeping, BLOB streams and the lock entry
// points the local cursor uses.
//
// Storage of one table: the table list maps its name to TableID and the
// first pages of its files.
//  - Metadata file (page type 8): one stream, ZLIB mode 1: field, index and
//    constraint definitions, the record-page index root (Int32), the
//    BLOB-page index root (Int32, -1 without BLOB fields).
//  - Most-updated file (page type 9), uncompressed, 12 + 8N bytes: N (Int32),
//    N last autoincrement values (Int64), TableState (Int32), RecordCount
//    (low 32 bits). Rewritten after every record change; single-user,
//    inside a transaction or batch update, the write is held by the page
//    cache until the session's apply (or a read of the file) instead.
//  - Locks file (page type 7) of 12 x MaxSessionCount bytes.
//
// A record operation or an emptying that fails leaves no trace: the page
// changes it made are rolled back (a statement savepoint of the page cache
// inside a transaction or batch update, the session's changes otherwise),
// the table's counters and autoincrement values are put back, and the
// session's temporary indexes are rebuilt.
//
// Thread safety: every operation but the lock entry points runs under the
// table lock (the database object's section); the lock entry points rely
// on the lock manager's own section.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskBlobs.h"
#include "db/storage/QVNDiskRecords.h"
#include "db/storage/QVNDiskSystemFiles.h"

class TQVNDiskDatabaseData;
class TQVNDiskPageManager;

class TQVNDiskTableData : public TQVNTableData {
public:
    explicit TQVNDiskTableData(TQVNDiskDatabaseData* ADatabaseData);
    // Releases what is left without raising.
    ~TQVNDiskTableData() override;

    // Frees the object through its database when no cursor has it open;
    // True when it is gone (the caller must not use it again).
    bool FreeIfNoCursorsConnected();

    void CreateRecordManager() override;
    void SetFieldDefs(TQVNFieldDefs& FieldDefs) override;
    void SetIndexDefs(TQVNIndexDefs& IndexDefs) override;
    // 30040 for a foreign key or an unknown constraint kind.
    void SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) override;
    // Both also apply (cancel) the session's temporary index pages, in a
    // transaction or not.
    void ApplyChanges(int32_t SessionID, bool InTransaction) override;
    void CancelChanges(int32_t SessionID, bool InTransaction) override;
    // In session -2, applied at once whatever the cursor's transaction; a
    // failure gives back every page the creation added. 20128 without
    // fields, 30395 for a name the table list holds.
    void CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                     TQVNConstraintDefs& ConstraintDefs) override;
    // The table leaves the table list and session -2 is applied even when
    // removing its indexes, BLOBs, records or files failed. 20017 while
    // another cursor has it open.
    void DeleteTable(TQVNCursor* Cursor, bool DesignMode) override;
    std::shared_ptr<const void> LoadedDefinitions() const override { return FLoadedDefinitions; }
    void EmptyTable(TQVNCursor* Cursor) override;
    // The object keeps its old name until it is freed.
    void RenameTable(const std::string& NewTableName, TQVNCursor* Cursor) override;
    // 30396 for a name the table list lacks, 20242 for an exclusive open
    // beside other cursors of the process, 20208 / 20209 when the X / IS
    // lock is refused (the cursor then stays in the list until it closes).
    void OpenTable(TQVNCursor& Cursor) override;
    void CloseTable(TQVNCursor& Cursor) override;
    void RenameField(const std::string& FieldName, const std::string& NewFieldName) override;
    void AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) override;
    void DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) override;
    // Bitmap numbers: PageNo x MaxRecordsOnPage + PageItemNo, in 64 bits.
    int64_t GetBitmapSize(int32_t SessionID) override;
    int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) override;
    TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) override;
    void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
    // Multi-user: inside the read bracket; a refused shared lock answers
    // grrError (20214 / 20215 from Locate / FindKey).
    TQVNGetRecordResult GetRecordBuffer(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode) override;
    // Shared, a step takes the file's read bracket before the lock.
    bool StepLocksDatabaseFirst() const override { return !MultiUser(); }
    bool Locate(TQVNCursor& Cursor, TQVNBaseExpression* SearchExpression) override;
    bool FindKey(TQVNCursor& Cursor, TQVNSearchCondition SearchCondition) override;
    bool FindUniqueKey(TQVNCursor& Cursor) override;
    void WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo, TQVNStream& BLOBStream) override;
    void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
    // 20149 for block size 0, 20248 for a negative stored size; bomWrite,
    // a NULL field or no record buffer start an empty value.
    std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursor& Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQVNBLOBOpenMode OpenMode) override;
    void GetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    void SetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    void FreeDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                            TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) override;
    // 20135 / 20136, 20137, 20138 / 20139 without record manager / buffer.
    bool InsertRecord(TQVNCursor& Cursor) override;
    bool DeleteRecord(TQVNCursor& Cursor) override;
    bool UpdateRecord(TQVNCursor& Cursor) override;
    // Multi-user: inside the read bracket; 20216 / 20217 when refused.
    void SetRecNo(TQVNCursor& Cursor, int64_t RecNo) override;
    int64_t GetRecNo(TQVNCursor& Cursor) override;
    // 20219 / 20220 / 20218 when the shared lock is refused.
    void InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQVNCursor& Cursor) override;
    int64_t InternalGetRecordCount(TQVNCursor& Cursor) override;
    int64_t GetRecordCount(TQVNCursor& Cursor) override;
    int64_t LastAutoincValue(int32_t FieldNo, TQVNBaseSession& Session) override;
    // Reloads the most-updated values and rebuilds the session's temporary
    // indexes over the restored records.
    void Rollback(int32_t SessionID) override;
    // The undo point of one record operation, widened over the cursor's
    // statement: the record operations nest in it and roll back no further.
    void BeginStatementUndo(TQVNCursor& Cursor) override;
    void EndStatementUndo(TQVNCursor& Cursor) override;
    void RollbackStatementUndo(TQVNCursor& Cursor) noexcept override;

    // The most-updated values as the file holds them; 20176 without the file.
    void LoadMostUpdated(int32_t SessionID);
    void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);

    // Single-user: True (IsRecordLocked False) at once, the locks file
    // untouched. S and RW table locks are reported to the table pages cache.
    bool LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                   bool AllowXIRWAfterSIRW);
    bool UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock);
    bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount, int32_t Delay);
    bool UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID);
    bool IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID);

    // The record-page index checked against the records; on the repair road
    // each listed page is checked as well.
    void ValidateRecordPageIndex(TQVNCursor& Cursor);

    int32_t TableID() const { return FTableID; }
    bool Exclusive() const { return FExclusive; }
    int32_t LastUsedTableState() const { return FLastUsedTableState; }
    TQVNTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
    TQVNInternalDBTransactedAccessFile* TableMetadataFile() const { return FTableMetadataFile.get(); }
    TQVNInternalDBTransactedAccessFile* TableMostUpdatedFile() const { return FTableMostUpdatedFile.get(); }
    TQVNDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
    TQVNPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }
    TQVNDiskRecordManager* DiskRecords() const { return static_cast<TQVNDiskRecordManager*>(FRecordManager.get()); }

protected:
    bool IsDiskTable() const override { return true; }
    bool IsInBatchUpdate(const TQVNCursor& Cursor) const override { return Cursor.FBatchUpdate; }
    void BeforeStoringRecord(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;
    void RecordOperationSucceeded(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;
    void RecordOperationFailed(TQVNCursor& Cursor, TQVNRecordOperation Operation) override;

private:
    // The way back of one record operation or emptying: a statement
    // savepoint of the page cache, and the most-updated values as they were.
    // Registered with the table for the hooks of the shared record steps,
    // unless it spans a statement (sessions' statements interleave, record
    // operations do not); rolls back on destruction unless finished.
    class TUndoPoint {
    public:
        // KeepOthers: the session has other pending page changes (a
        // transaction or a batch update) that must stay.
        TUndoPoint(TQVNDiskTableData& Table, int32_t SessionID, bool KeepOthers, bool Registered = true);
        TUndoPoint(const TUndoPoint&) = delete;
        TUndoPoint& operator=(const TUndoPoint&) = delete;
        ~TUndoPoint();
        // The changes stay pending: the statement ends, ready for an apply.
        void Keep();
        // Nothing is left to undo.
        void Finish();
        void Rollback() noexcept;
        // Whether the operation's most-updated write may be held: single
        // user, inside a statement of its own, so nothing reads the file
        // before the session's apply but through this object.
        bool HoldsMostUpdated() const { return FHoldsMostUpdated; }

    private:
        // The session's held most-updated write as it was before.
        void RestoreHeld() noexcept;

        TQVNDiskTableData& LTable;
        int32_t FSessionID;
        bool FKeepOthers;
        bool FStatementOpen = false;
        bool FDone = false;
        bool FHoldsMostUpdated = false;
        // The session's held most-updated values as they were (none: not held).
        bool FHadHeld = false;
        bool FRegistered;
        std::vector<uint8_t> FSnapshot;
        std::vector<uint8_t> FHeldBefore;
        TUndoPoint* FPrevious;
    };
    // The most-updated values of one session's last record operation,
    // written through a file object of its own: the table may close before
    // the apply. Held under the file's first page, which nothing else holds.
    class THeldMostUpdated : public TQVNHeldWrite {
    public:
        THeldMostUpdated(TQVNDiskPageManager& Pages, int32_t StartPageNo);
        void Write(int32_t SessionID) override;

        // Empty: a direct write superseded the held one.
        std::vector<uint8_t> Values;

    private:
        TQVNInternalDBTransactedAccessFile FFile;
    };
    // The statement undo point a cursor opened, if any; taken out of the list.
    std::unique_ptr<TUndoPoint> TakeStatementUndo(const TQVNCursor& Cursor);
    enum class TReadSteps { All, NoIndexSync, CountOnly };

    TQVNDiskDatabaseData& Database() const;
    TQVNDiskPageManager& DiskPages() const;
    bool MultiUser() const;

    void CreateTableFiles();
    void OpenTableFiles(int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
    void DeleteTableFiles();
    void FreeTableFiles() noexcept;
    // The metadata content as the session sees it, with what the last read
    // of the same bytes parsed.
    TQVNKnownContent ReadMetadata(int32_t SessionID);
    // FieldsLaidOut: the field manager is a spare laid out from
    // Known.Definitions already; IndexesLaidOut: so are the index and
    // constraint managers.
    void LoadMetadata(TQVNKnownContent Known, bool FieldsLaidOut, bool IndexesLaidOut);
    // Copies of the definitions just parsed, to be kept with the content
    // they came from; nil when a copy refuses them.
    std::shared_ptr<const TQVNKnownDefinitions> KeepDefinitions(int64_t RestPosition) const;
    void SaveMetadata(int32_t SessionID);
    // Writes the values now; a write the session held for later is
    // superseded by it.
    void SaveMostUpdated(int32_t SessionID);
    // The same write, held by the page cache for the session's apply.
    void HoldMostUpdated(int32_t SessionID);
    // The session's held most-updated write, nullptr when none is.
    THeldMostUpdated* HeldMostUpdated(int32_t SessionID) const;
    int32_t MostUpdatedKey() const { return FTableMostUpdatedFile ? FTableMostUpdatedFile->StartPageNo() : -1; }
    void InitMostUpdated(int32_t SessionID);
    int32_t GetDiskRecordBufferSize() const;
    void CreateBlobManager();
    void OpenForRepair(TQVNCursor& Cursor);
    void RepairRecordPageIndex(int32_t SessionID);
    // Everything but the object and its cursor list, in an order that lets
    // each part go before what it uses; never raises.
    void ReleaseManagers() noexcept;
    // The same, handing the definition managers to the database object for
    // the next open, which takes them if it loads the same definitions.
    void ReleaseManagersKeepingDefinitions() noexcept;
    std::function<TQVNPageManager*()> TemporaryPagesOnDemand();
    std::unique_ptr<TQVNBaseIndexManager> MakeIndexManager();
    int32_t MostUpdatedBufferSize() const;
    // What the most-updated bytes are made of: the field manager's stamp of
    // its last values, the record manager's state and count as stored. Equal
    // sources serialise to equal bytes.
    struct TMostUpdatedSource {
        uint64_t AutoincStamp = 0;
        int32_t TableState = 0;
        uint32_t RecordCount = 0;
        bool operator==(const TMostUpdatedSource&) const = default;
    };
    TMostUpdatedSource MostUpdatedSource() const;
    // The most-updated values as bytes, and back into the managers.
    std::vector<uint8_t> SnapshotMostUpdated() const;
    // Into Bytes, reusing its room. A record operation asks three times
    // between two changes: the bytes of a source are made once.
    void SerializeMostUpdated(std::vector<uint8_t>& Bytes) const;
    // The values in memory are what the session's view of the file holds
    // (just read or written); forgotten when the file objects change.
    void NoteMostUpdatedKnown(int32_t SessionID);
    // The same, where FKnownMostUpdated.Values already hold the values.
    void MarkMostUpdatedKnown(int32_t SessionID);
    void ForgetMostUpdatedKnown() {
        FKnownMostUpdated.Valid = false;
        FKnownSource.reset();
    }
    // Whether reading the file again would give the values in memory back.
    bool MostUpdatedStillKnown(int32_t SessionID);
    // Whether values known for a session still stand: single-user, the same
    // session, and no page changed since they were noted.
    bool StillHolds(const TQVNSessionView& Known, int32_t SessionID);
    // Known seen now by the session, where single-user.
    void MarkSeen(TQVNSessionView& Known, int32_t SessionID);
    void RestoreMostUpdated(const std::vector<uint8_t>& Snapshot) noexcept;
    // The values an earlier open of the table knew, put in memory for
    // LoadMostUpdated's check, which then needs no read of the file.
    void TakeKnownMostUpdated(int32_t SessionID, TQVNKnownMostUpdated&& Known);
    // The session's temporary index pages cancelled and the indexes rebuilt
    // over the records as they now are.
    void ResyncTemporaryIndexes(int32_t SessionID) noexcept;

    // The read bracket of a multi-user read: the shared table lock, the
    // most-updated values, the table's work state for page checks, the
    // temporary indexes brought up to date, then Operation (CountOnly stops
    // after the most-updated values). False when the shared lock was
    // refused. Single-user runs Operation alone. Operation is any callable:
    // a record read comes here at every row, and a wrapper made for each
    // would be allocated and freed each time.
    template <class TOperation>
    bool InReadBracket(TQVNCursor& Cursor, TReadSteps Steps, TOperation&& Operation);
    void RaiseIfLocked(bool Locked, int32_t Code) const;
    bool RunRecordOperation(TQVNCursor& Cursor, TQVNRecordOperation Operation);

    int32_t FTableID = -1;
    std::unique_ptr<TQVNTableLocksFile> FTableLocksFile;
    std::unique_ptr<TQVNInternalDBTransactedAccessFile> FTableMetadataFile;
    // The kept definitions the last metadata load copied or parsed; nil when
    // none were kept.
    std::shared_ptr<const TQVNKnownDefinitions> FLoadedDefinitions;
    std::unique_ptr<TQVNInternalDBTransactedAccessFile> FTableMostUpdatedFile;
    std::unique_ptr<TQVNDiskBlobManager> FBlobManager;
    std::unique_ptr<TQVNPageManager> FTemporaryPageManager;
    bool FExclusive = false;
    bool FIsChangingTableList = false;
    int32_t FLastUsedTableState = -1;
    // Single-user, only this object writes the most-updated file, and a
    // session's view of its pages changes otherwise only where the page
    // manager's change epoch moves (commit, cancel, statement rollback,
    // pages dropped). While the epoch stands, the same session asks and the
    // values in memory still equal what it last read or wrote, the file
    // holds them: an insert's refresh need not read it again.
    TQVNKnownMostUpdated FKnownMostUpdated;
    // What FKnownMostUpdated.Values were serialised from; none when they
    // came another way. While the managers' source is still this one, the
    // values in memory equal them without serialising again.
    std::optional<TMostUpdatedSource> FKnownSource;
    std::vector<uint8_t> FMostUpdatedScratch;
    // The last bytes serialised and their source.
    struct TSerializedMostUpdated {
        bool Valid = false;
        TMostUpdatedSource Source;
        std::vector<uint8_t> Bytes;
    };
    mutable TSerializedMostUpdated FSerialized;
    // Multi-user, the values a session last read from committed pages, with
    // the file's commit counter read under the same shared table lock. While
    // the counter stands nobody committed, so the file still holds them: a
    // session with nothing of its own to apply, whose values in memory still
    // equal these, need not read them again.
    struct TCommittedMostUpdated {
        bool Valid = false;
        int32_t SessionID = -1;
        int64_t Counter = -1;
        std::vector<uint8_t> Values;
        TMostUpdatedSource Source;
    };
    TCommittedMostUpdated FCommittedMostUpdated;
    bool CommittedMostUpdatedStands(int32_t SessionID, int64_t Counter);
    // Room the undo points borrow for their copies of the values: a record
    // operation makes one at every record.
    std::vector<uint8_t> FSpareSnapshot, FSpareHeldBefore;
    // The running record operation's way back, nil between operations.
    TUndoPoint* FUndoPoint = nullptr;
    // The open statement undo points, by the cursor that opened each.
    std::vector<std::pair<const TQVNCursor*, std::unique_ptr<TUndoPoint>>> FStatementUndos;
    // The BLOB fields of the record buffer as they were before an insert or
    // update stored them: a failed operation gives the buffer its values
    // back, so posting it again stores them rather than ids of values the
    // undo took away.
    struct TSavedBlobField {
        int32_t FieldNo = -1;
        std::vector<uint8_t> Slot;
        bool IsNull = true;
        bool Modified = false;
        TQVNPartialTemporaryBLOBDescriptor Descriptor;
        std::vector<uint8_t> Data;
    };
    std::vector<TSavedBlobField> FSavedBlobFields;
    void SaveBlobFields(const uint8_t* RecordBuffer);
    void RestoreBlobFields(TQVNCursor& Cursor) noexcept;
};
