#pragma once
// The engine's one cursor and one session: the local cursor carries every
// request of a dataset down to a table of the storage engine (disk, memory
// or temporary), the local session connects to the process-wide registry of
// open databases, so that the sessions of a process share one database
// object per file. Also the components layer's start-up and end, which
// install the local cursor's services the storage engine calls up through.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPassword.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

class TQVNDiskDatabaseData;
class TQVNDiskTableLocks;

// What the cursor asks of a table whose records several processes share
// (the disk kind): its table and record locks, the re-read of what other
// processes changed, and the release of the table object once its last
// cursor left. The cursor reaches a disk table through it, and a test may
// give a table kind of its own this view.
class TQVNMultiUserTable {
public:
    virtual ~TQVNMultiUserTable() = default;

    // False when the lock is not had after TryCount tries Delay ms apart;
    // True at once in single-user mode.
    virtual bool LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                           bool AllowXIRWAfterSIRW) = 0;
    virtual bool UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock) = 0;
    virtual bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount, int32_t Delay) = 0;
    virtual void UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;
    // Whether another session holds the record.
    virtual bool IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;
    // Autoincrement values and record count as other processes left them.
    virtual void LoadMostUpdated(int32_t SessionID) = 0;
    virtual void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) = 0;
    // Frees the table object through its database object when no cursor has
    // it open; the caller must not use it afterwards.
    virtual void FreeIfNoCursorsConnected() = 0;
};

// Record-level outcomes left in ErrorCode by edit, post and delete.
enum : int32_t {
    kQVNInsertRefused = -1,
    kQVNUpdateRefused = -2,
    kQVNDeleteRefused = -3,
    kQVNRecordChanged = -4,
    kQVNRecordChangedBeforeDelete = -5,
    kQVNRecordGone = -6,
    kQVNRecordGoneBeforeDelete = -7,
    kQVNPostCheckFailed = -8,
    kQVNEditTemporaryTable = -9,
    kQVNDeleteTemporaryTable = -10,
    kQVNRecordLockFailed = -12,
    kQVNTableLockFailed = -13,
};

// The bookmark flag of a record that was just inserted.
inline constexpr uint8_t kQVNBookmarkInserted = 3;
// The bookmark: record id (page Int32, item UInt16), then the flag byte.
inline constexpr int32_t kQVNBookmarkIDSize = 6;
inline constexpr int32_t kQVNBookmarkSize = kQVNBookmarkIDSize + 1;

class TQVNLocalSession;

// A cursor over one table of the storage engine. It is created closed; the
// dataset sets Session and TableName, then opens it. Record-level failures
// of edit, post and delete are left in ErrorCode; everything else raises.
// Thread safety: one thread at a time; the shared table and database objects
// are guarded by the database object's section, which every operation takes.
class TQVNLocalCursor : public TQVNCursor {
public:
    TQVNLocalCursor();
    // Closes the table; never raises.
    ~TQVNLocalCursor() override;

    // Slots, in the engine's order.
    void CreateTable(TQVNFieldDefs& fieldDefs, TQVNIndexDefs& indexDefs, TQVNConstraintDefs& constraintDefs) override;
    void DeleteTable() override;
    void EmptyTable() override;
    void RenameTable(const std::string& newTableName) override;
    void InternalInitFieldDefs() override;
    void OpenTableByFieldDefs(TQVNFieldDefs& fieldDefs, TQVNIndexDefs& indexDefs,
                              TQVNConstraintDefs& constraintDefs) override;
    void CloseTable() override;
    void LockTableData() override;
    void UnlockTableData() override;
    bool LockTable(TQVNLockType lockType, int32_t tryCount, int32_t delay, bool allowXIRWAfterSIRW) override;
    bool UnlockTable(TQVNLockType lockType, bool ignoreIfNoLock) override;
    void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
    TQVNIndexDefs& GetIndexDefs() override;
    void AddIndex(const TQVNIndexDef& indexDef) override;
    void DeleteIndex(const std::string& name) override;
    void DeleteAllIndexes() override;
    std::string FindOrCreateIndex(TQVNStringList& fieldNamesList, const TQVNStringList& ascDescList,
                                  const TQVNStringList& caseSensitivityList, bool& isCreated) override;
    bool IndexExists(TQVNStringList& fieldNamesList, const TQVNStringList& ascDescList,
                     const TQVNStringList& caseSensitivityList) override;
    void CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo, TQVNCursor& destCursor) override;
    void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) override;
    void FreeRecordBuffer(uint8_t*& buffer) override;
    // Expressions read a whole large field of the current record through these.
    std::unique_ptr<TQVNStream> CreateBlobReadStream(int32_t fieldNo) override;
    void ClearBlobsCacheInRecordBuffer(uint8_t* recordBuffer) override;
    int64_t GetRecordCount() override;
    TQVNGetRecordResult GetRecordBuffer(TQVNGetRecordMode getRecordMode) override;
    void SetRecNo(int64_t value) override;
    int64_t GetRecNo() override;
    int32_t CompareRecordsOrder(const TQVNPageItemID& recordID1, const TQVNPageItemID& recordID2) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalCancel(bool toInsert) override;
    void InternalPost(bool toInsert) override;
    void InternalDelete() override;
    bool IsRecordLocked() override;
    void ApplyDistinct(TQVNStringList& fieldNamesList, const TQVNStringList& ascDescList,
                       const TQVNStringList& caseSensitivityList) override;
    void ActivateFilters(const std::string& filterText, bool caseInsensitive, bool partialKey) override;
    void DeactivateFilters() override;
    bool Locate(const std::string& keyFields, const platform::Variant& keyValues, bool caseInsensitive,
                bool partialKey) override;
    bool FindKey(TQVNSearchCondition searchCondition) override;
    bool IsAnyRecordMatchCondition(const std::string& fieldName, TQVNDataOperator op,
                                   const TQVNVariant& value) override;
    TQVNStream* InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo, TQVNBLOBOpenMode openMode,
                                         bool canDoGetRecordBuffer) override;
    void InternalCloseBLOB(int32_t fieldNo) override;
    void ClearBLOBStreams(bool writeOnly) override;
    int64_t LastAutoincValue(int32_t fieldNo) override;
    void BeginBatchUpdate() override;
    void EndBatchUpdate() override;
    void CancelBatchUpdate() override;
    bool CheckConstraints(bool toInsert) override;

    // Attaches the cursor to a table object that is already open (the
    // storage engine's result and temporary tables).
    void OpenTable(TQVNTableData& aTableData);

    // Nil while closed.
    TQVNTableData* TableData() const { return FTableData; }
    TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }

private:
    // The session's database object, taken afresh; code with "Nil pointer
    // occured" when the cursor has no connected local session.
    TQVNDatabaseData& TakeDatabaseData(int32_t code);
    TQVNLocalSession* LocalSession() const;
    int32_t SessionID() const;
    bool SessionMultiUser() const;
    bool SessionInTransaction() const;
    // The table's locks when other processes share it (the disk kind), else nil.
    TQVNMultiUserTable* MultiUserTable() const;
    // A disk table of a multi-user session: the editing protocol locks.
    TQVNMultiUserTable* LockingTable() const;
    bool IsTemporaryTable() const;
    TQVNTableData& Table(int32_t code, const char* text) const;
    // The table's definitions again, after an index change.
    void RefreshIndexAndConstraintDefs();
    // The table object of TableName for a table-level operation; nil raises.
    TQVNTableData& FindOrCreateTableDataOrRaise(TQVNDatabaseData& databaseData, int32_t code, const char* text);
    void FreeCursorCopies() noexcept;
    void DetachTable();
    void PrepareOpenedTable(bool initFieldDefs);

    // The editing protocol's steps.
    void PostSteps(bool toInsert);
    void DeleteSteps();
    // Up to rounds single tries, the table's section left during each pause.
    bool LockTableInRounds(TQVNMultiUserTable& table, TQVNLockType lockType, int32_t rounds, int32_t delayMS);
    TQVNPageItemID BookmarkRecordID(const uint8_t* recordBuffer) const;
    void WriteBookmark(uint8_t* recordBuffer, const TQVNPageItemID& recordID, uint8_t flag) const;

    // BLOB streams.
    TQVNStream* OpenBLOBStream(bool toInsert, int32_t fieldNo, TQVNBLOBOpenMode openMode);
    bool ReReadCurrentRecord();
    // Writes a writer's content into the record buffer, drops an unchanged
    // BLOB from a disk table's buffer cache, frees the entry's dataset stream
    // and the entry; the entry leaves the list first.
    void CloseBLOBEntry(size_t position);
    int32_t TableFieldNoOfVisible(int32_t fieldNo, int32_t code);

    // Searching.
    void ReplaceAliasesByTableFieldNames(TQVNStringList& fieldNamesList) const;
    std::unique_ptr<TQVNBaseExpression> NewExpression() const;

    TQVNTableData* FTableData = nullptr;
    TQVNDatabaseData* FDatabaseData = nullptr;
    std::unique_ptr<TQVNRecordBitmap> FOwnedRecordBitmap;
    std::unique_ptr<TQVNBaseExpression> FOwnedFilterExpression;
    // The shared-table view of the disk table the cursor is on.
    mutable std::unique_ptr<TQVNDiskTableLocks> FDiskTableLocks;
};

// The stream the cursor hands out for one BLOB field of its current record.
// It owns the compressed BLOB stream (and so the stream under it) that the
// table made. Reads, seeks and the size go to that stream; a stream opened
// for reading only refuses writes (10115) and resizes (10116). A write or a
// resize marks it modified, so the table writes the field back.
class TQVNLocalBLOBStream : public TQVNBaseBLOBStream {
public:
    // fieldNo: the table field number.
    TQVNLocalBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> temporaryStream, TQVNCursor* cursor,
                        TQVNBLOBOpenMode openMode, int32_t fieldNo);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    TQVNCompressedBLOBStream* TemporaryStream() const override { return FTemporaryStream.get(); }
    TQVNBLOBOpenMode OpenMode() const { return FOpenMode; }
    int32_t FieldNo() const { return FFieldNo; }
    TQVNCursor* Cursor() const { return FCursor; }
    // The dataset's stream over this one: it links itself when created and
    // unlinks itself before it closes the field. Owned by the dataset
    // while linked; the cursor frees it when it closes the field.
    TQVNStream* UserBLOBStream() const { return FUserBLOBStream; }
    void SetUserBLOBStream(TQVNStream* value) { FUserBLOBStream = value; }

private:
    TQVNBLOBOpenMode FOpenMode;
    std::unique_ptr<TQVNCompressedBLOBStream> FTemporaryStream;
    TQVNStream* FUserBLOBStream = nullptr;
    int32_t FFieldNo;
    TQVNCursor* FCursor;
};

// A session of the local engine. Its owner sets the database's names and
// modes, connects it, uses it and disconnects it before freeing it.
// Thread safety: one thread at a time; connecting and disconnecting run
// under the registry's lock.
class TQVNLocalSession : public TQVNBaseSession {
public:
    // MaxSessionCount as a new database file's default.
    TQVNLocalSession();
    // Disconnects when still connected; never raises.
    ~TQVNLocalSession() override;

    // Slots, in the engine's order.
    bool GetConnected() override;
    void SetConnected(bool value) override;
    bool GetSuppressDBHeaderErrors() override;
    void SetSuppressDBHeaderErrors(bool value) override;
    // 20092 when the database is open in the process for this session.
    void CreateDatabase() override;
    void DeleteDatabase() override;
    void RenameDatabase(const std::string& newDatabaseFileName) override;
    void GetTablesList(std::vector<std::string>& list) override;
    bool TableExists(const std::string& tableName) override;
    void StartTransaction() override;
    // 20229 outside a transaction; a failed commit leaves the transaction on.
    void Commit(bool doFlushBuffers) override;
    void Rollback() override;
    void FlushBuffers() override;

    void TruncateDatabase();
    // Sessions of every process connected to the file; 0 for other kinds.
    int32_t GetDBFileConnectionsCount();

    // Nil while not connected.
    TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }
    TQVNPassword* Password() { return &FPassword; }
    int32_t PageSize() const { return FPageSize; }
    void SetPageSize(int32_t value) { FPageSize = value; }
    int32_t PageCountInExtent() const { return FPageCountInExtent; }
    void SetPageCountInExtent(int32_t value) { FPageCountInExtent = value; }

private:
    // The registry's end takes the session off a database it frees.
    friend class TQVNOpenDatabaseRegistry;

    TQVNDiskDatabaseData* DiskDatabaseData() const;
    // The connected database, else the registry's entry for the session
    // when there is one (none is made).
    TQVNDatabaseData* EntryDatabaseData();

    TQVNDatabaseData* FDatabaseData = nullptr;
    TQVNPassword FPassword;
    int32_t FPageSize = kQVNDefaultPageSize;
    int32_t FPageCountInExtent = kQVNDefaultPageCountInExtent;
};

// The process-wide registry of open database objects: the memory and the
// temporary database for the whole run, and one object per database file
// and session name that a session of the process has open. It owns its
// entries.
// Thread safety: every operation runs under its re-entrant lock, which a
// caller may hold around several (the sessions do, to connect as one step).
class TQVNOpenDatabaseRegistry : public TQVNOpenDatabaseList {
public:
    TQVNOpenDatabaseRegistry() = default;
    // Frees what End has not; never raises.
    ~TQVNOpenDatabaseRegistry() override;

    std::recursive_mutex& Mutex() { return FLock; }
    // Appends an entry; answers it.
    TQVNDatabaseData* Add(std::unique_ptr<TQVNDatabaseData> databaseData);
    // The session's entry, nil when none.
    TQVNDatabaseData* Find(const TQVNBaseSession& session);
    // The found entry, else a new disk entry made from the session.
    TQVNDatabaseData* FindOrCreate(TQVNLocalSession& session);
    // Takes the entry out of the list and hands it over; nil when not listed.
    std::unique_ptr<TQVNDatabaseData> Extract(TQVNDatabaseData* databaseData);
    void Remove(TQVNDatabaseData* databaseData) noexcept override;
    // Disconnects the sessions still connected to each entry (they read as
    // not connected afterwards) and calls its Free, the first entry each
    // time; a failure of one does not keep the others.
    void FreeAll() noexcept;

    int32_t Count();
    TQVNDatabaseData* Entry(int32_t index);
    // Where a disk entry's file is: the canonical path, so that one file
    // reached by several spellings has one entry.
    static std::string FileKey(const std::string& fileName);

private:
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TQVNDatabaseData>> FList;
    // The canonical path of each disk entry, parallel to FList ("" for the
    // memory and temporary databases).
    std::vector<std::string> FKeys;
};

// The registry while the components layer runs; nil before start-up and
// after the end.
TQVNOpenDatabaseRegistry* OpenDatabaseList();

// The components layer's start-up: the registry with the memory and the
// temporary database, the design-time switch cleared, the local cursor's
// services installed. The engine's start-up (db/query) calls it; tests of
// this layer alone may call it directly. A second call does nothing.
void QVNComponentsStartUp();
// The end: every remaining database object is freed, the registry too, and
// the services are uninstalled. Never raises.
void QVNComponentsEnd();
