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

// The field and constraint lists a cursor laid out from its table's
// definitions, kept by a dataset between its opens: an open that loaded the
// same stored definitions takes them instead of copying them again.
struct TQVNCursorFieldLists {
    TQVNFieldDefs Fields;
    TQVNFieldDefs Visible;
    TQVNConstraintDefs Constraints;
    // The cursor's copy of the index definitions, when it was still the one
    // its open made.
    TQVNIndexDefs Indexes;
    bool HasIndexes = false;
};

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
    void CreateTable(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs, TQVNConstraintDefs& ConstraintDefs) override;
    void DeleteTable() override;
    void EmptyTable() override;
    void RenameTable(const std::string& NewTableName) override;
    void InternalInitFieldDefs() override;
    void OpenTableByFieldDefs(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                              TQVNConstraintDefs& ConstraintDefs) override;
    void CloseTable() override;
    void LockTableData() override;
    void UnlockTableData() override;
    bool LockTable(TQVNLockType LockType, int32_t TryCount, int32_t Delay, bool AllowXIRWAfterSIRW) override;
    bool UnlockTable(TQVNLockType LockType, bool IgnoreIfNoLock) override;
    void RenameField(const std::string& FieldName, const std::string& NewFieldName) override;
    TQVNIndexDefs& GetIndexDefs() override;
    void AddIndex(const TQVNIndexDef& IndexDef) override;
    void DeleteIndex(const std::string& Name) override;
    void DeleteAllIndexes() override;
    std::string FindOrCreateIndex(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                  const TQVNStringList& CaseSensitivityList, bool& IsCreated) override;
    bool IndexExists(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                     const TQVNStringList& CaseSensitivityList) override;
    void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo, TQVNCursor& DestCursor) override;
    void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) override;
    void FreeRecordBuffer(uint8_t*& Buffer) override;
    // Expressions read a whole large field of the current record through these.
    std::unique_ptr<TQVNStream> CreateBlobReadStream(int32_t FieldNo) override;
    void ClearBlobsCacheInRecordBuffer(uint8_t* RecordBuffer) override;
    int64_t GetRecordCount() override;
    TQVNGetRecordResult GetRecordBuffer(TQVNGetRecordMode GetRecordMode) override;
    void SetRecNo(int64_t Value) override;
    int64_t GetRecNo() override;
    int32_t CompareRecordsOrder(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalCancel(bool ToInsert) override;
    void InternalPost(bool ToInsert) override;
    void InternalDelete() override;
    bool IsRecordLocked() override;
    void ApplyDistinct(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                       const TQVNStringList& CaseSensitivityList) override;
    void ActivateFilters(const std::string& FilterText, bool CaseInsensitive, bool PartialKey) override;
    void DeactivateFilters() override;
    bool Locate(const std::string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                bool PartialKey) override;
    bool FindKey(TQVNSearchCondition SearchCondition) override;
    // FindKey(scEqual), by one descent where the key pins one entry.
    bool FindUniqueKey() override;
    bool IsAnyRecordMatchCondition(const std::string& FieldName, TQVNDataOperator Op,
                                   const TQVNVariant& Value) override;
    TQVNStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo, TQVNBLOBOpenMode OpenMode,
                                         bool CanDoGetRecordBuffer) override;
    void InternalCloseBLOB(int32_t FieldNo) override;
    void ClearBLOBStreams(bool WriteOnly) override;
    int64_t LastAutoincValue(int32_t FieldNo) override;
    // Outside a transaction a batch applies its changes at its end and
    // cancels them all on failure; inside one it is the statement's undo
    // point, so a failure takes back only what the batch changed.
    void BeginBatchUpdate() override;
    void EndBatchUpdate() override;
    void CancelBatchUpdate() override;
    bool CheckConstraints(bool ToInsert) override;

    // Attaches the cursor to a table object that is already open (the
    // storage engine's result and temporary tables).
    void OpenTable(TQVNTableData& ATableData);

    // Lays the record out from Lists, laid out by another cursor from the
    // same stored definitions, instead of copying the table's lists; Lists
    // gets what the cursor held.
    void TakeFieldLists(TQVNCursorFieldLists& Lists) noexcept;
    // Gives the lists to Lists while they are still as laid out from the
    // table (no projection, no refresh since); False when they are not.
    bool HandOverFieldLists(TQVNCursorFieldLists& Lists) noexcept;
    // A projection set on the lists just read: they are no longer as laid out.
    void ForgetFieldListsLayout() noexcept { FFieldListsAsLaidOut = false; }
    // A projection about to replace the visible list of lists still as laid
    // out: the list goes to Visible (true) for HandOverProjectedFieldLists
    // to give back at the close; false leaves it in place.
    bool SetAsideVisibleList(TQVNFieldDefs& Visible) noexcept;
    // HandOverFieldLists for a cursor a projection showed other fields
    // since: the stored and constraint lists are still as laid out, Visible
    // is the visible list SetAsideVisibleList took from them.
    bool HandOverProjectedFieldLists(TQVNCursorFieldLists& Lists, TQVNFieldDefs& Visible) noexcept;
    // The index definitions a closed cursor copied when it opened the table
    // from the stored definitions For: the next open takes them when its
    // table loads the very same definitions and it is the table's only
    // cursor, instead of copying them again. Lists must outlive the open.
    void OfferIndexDefs(TQVNCursorFieldLists* Lists, std::shared_ptr<const void> For) noexcept;

    // Nil while closed.
    TQVNTableData* TableData() const { return FTableData; }
    // A disk table of a multi-user session: other processes may commit to
    // it whenever this session holds no lock on it.
    bool SharesTableWithOtherProcesses() const { return LockingTable() != nullptr; }
    TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }

private:
    // The session's database object, taken afresh; code with "Nil pointer
    // occured" when the cursor has no connected local session.
    TQVNDatabaseData& TakeDatabaseData(int32_t Code);
    TQVNLocalSession* LocalSession() const;
    int32_t SessionID() const;
    bool SessionMultiUser() const;
    bool SessionInTransaction() const;
    // The table's locks when other processes share it (the disk kind), else nil.
    TQVNMultiUserTable* MultiUserTable() const;
    // A disk table of a multi-user session: the editing protocol locks.
    TQVNMultiUserTable* LockingTable() const;
    bool IsTemporaryTable() const;
    TQVNTableData& Table(int32_t Code, const char* Text) const;
    // The table's definitions again, after an index change.
    void RefreshIndexAndConstraintDefs();
    // The table object of TableName for a table-level operation; nil raises.
    TQVNTableData& FindOrCreateTableDataOrRaise(TQVNDatabaseData& ADatabaseData, int32_t Code, const char* Text);
    void FreeCursorCopies() noexcept;
    // Every change of the table object goes through here: the shared-table
    // view made for the old one goes with it.
    void SetTableData(TQVNTableData* Value);
    void DetachTable();
    void PrepareOpenedTable(bool InitFieldDefs);
    // The record's offsets and sizes from FFieldDefs, laid out already.
    void LayOutRecord();

    // The editing protocol's steps.
    void PostSteps(bool ToInsert);
    void DeleteSteps();
    // Up to rounds single tries, the table's section left during each pause.
    bool LockTableInRounds(TQVNMultiUserTable& ATable, TQVNLockType LockType, int32_t Rounds, int32_t DelayMS);
    TQVNPageItemID BookmarkRecordID(const uint8_t* RecordBuffer) const;
    void WriteBookmark(uint8_t* RecordBuffer, const TQVNPageItemID& RecordID, uint8_t Flag) const;

    // BLOB streams.
    TQVNStream* OpenBLOBStream(bool ToInsert, int32_t FieldNo, TQVNBLOBOpenMode OpenMode);
    bool ReReadCurrentRecord();
    // Writes a writer's content into the record buffer, drops an unchanged
    // BLOB from a disk table's buffer cache, frees the entry's dataset stream
    // and the entry; the entry leaves the list first.
    void CloseBLOBEntry(size_t Position);
    int32_t TableFieldNoOfVisible(int32_t FieldNo, int32_t Code);

    // Searching.
    void ReplaceAliasesByTableFieldNames(TQVNStringList& FieldNamesList) const;
    std::unique_ptr<TQVNBaseExpression> NewExpression() const;

    TQVNTableData* FTableData = nullptr;
    TQVNDatabaseData* FDatabaseData = nullptr;
    // The memory record size of FFieldDefs, taken when they are laid out:
    // every record and key buffer made starts from it.
    int32_t FMemoryRecordSize = 0;
    // Whether the field and constraint lists are still those laid out from
    // the table's definitions.
    bool FFieldListsAsLaidOut = false;
    // The same for the stored and constraint lists alone: a projection
    // changes only the visible list.
    bool FStoredListsAsLaidOut = false;
    // Whether the visible list the projection replaced matches the stored one.
    bool LaidOutVisibleList(const TQVNFieldDefs& Visible) const noexcept;
    // The lists as laid out, Visible the visible one, traded into Lists.
    void HandOverLaidOutLists(TQVNCursorFieldLists& Lists, TQVNFieldDefs& Visible) noexcept;
    // The offered index definitions, when they serve this open.
    bool TakeOfferedIndexDefs() noexcept;
    // Whether FIndexDefs is still the copy the open made.
    bool FIndexDefsAsLaidOut = false;
    TQVNCursorFieldLists* FOfferedLists = nullptr;
    std::shared_ptr<const void> FOfferedFor;
    std::unique_ptr<TQVNRecordBitmap> FOwnedRecordBitmap;
    std::unique_ptr<TQVNBaseExpression> FOwnedFilterExpression;
    // The shared-table view of the disk table the cursor is on; made at the
    // first ask, dropped whenever the table object changes.
    mutable std::unique_ptr<TQVNDiskTableLocks> FDiskTableLocks;
    // MultiUserTable's answer for the table object it was asked about, a nil
    // one included: a result table is asked at every row it stores.
    mutable TQVNMultiUserTable* FMultiUserAnswer = nullptr;
    mutable bool FMultiUserAsked = false;
    // A batch begun inside a transaction holds the table's statement undo
    // point until it ends.
    bool FStatementUndo = false;
};

// The stream the cursor hands out for one BLOB field of its current record.
// It owns the compressed BLOB stream (and so the stream under it) that the
// table made. Reads, seeks and the size go to that stream; a stream opened
// for reading only refuses writes (10115) and resizes (10116). A write or a
// resize marks it modified, so the table writes the field back.
class TQVNLocalBLOBStream : public TQVNBaseBLOBStream {
public:
    // AFieldNo: the table field number.
    TQVNLocalBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> ATemporaryStream, TQVNCursor* ACursor,
                        TQVNBLOBOpenMode AOpenMode, int32_t AFieldNo);

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, platform::SeekOrigin Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;

    TQVNCompressedBLOBStream* TemporaryStream() const override { return FTemporaryStream.get(); }
    TQVNBLOBOpenMode OpenMode() const { return FOpenMode; }
    int32_t FieldNo() const { return FFieldNo; }
    TQVNCursor* Cursor() const { return FCursor; }
    // The dataset's stream over this one: it links itself when created and
    // unlinks itself before it closes the field. Owned by the dataset
    // while linked; the cursor frees it when it closes the field.
    TQVNStream* UserBLOBStream() const { return FUserBLOBStream; }
    void SetUserBLOBStream(TQVNStream* Value) { FUserBLOBStream = Value; }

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
    void SetConnected(bool Value) override;
    bool GetSuppressDBHeaderErrors() override;
    void SetSuppressDBHeaderErrors(bool Value) override;
    // 20092 when the database is open in the process for this session.
    void CreateDatabase() override;
    void DeleteDatabase() override;
    void RenameDatabase(const std::string& NewDatabaseFileName) override;
    void GetTablesList(std::vector<std::string>& List) override;
    bool TableExists(const std::string& TableName) override;
    void StartTransaction() override;
    // 20229 outside a transaction; a failed commit leaves the transaction on.
    void Commit(bool DoFlushBuffers) override;
    void Rollback() override;
    void FlushBuffers() override;

    void TruncateDatabase();
    // Sessions of every process connected to the file; 0 for other kinds.
    int32_t GetDBFileConnectionsCount();

    // Nil while not connected.
    TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }
    TQVNPassword* Password() { return &FPassword; }
    int32_t PageSize() const { return FPageSize; }
    void SetPageSize(int32_t Value) { FPageSize = Value; }
    int32_t PageCountInExtent() const { return FPageCountInExtent; }
    void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }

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
    TQVNDatabaseData* Add(std::unique_ptr<TQVNDatabaseData> DatabaseData);
    // The session's entry, nil when none.
    TQVNDatabaseData* Find(const TQVNBaseSession& Session);
    // The found entry, else a new disk entry made from the session.
    TQVNDatabaseData* FindOrCreate(TQVNLocalSession& Session);
    // Takes the entry out of the list and hands it over; nil when not listed.
    std::unique_ptr<TQVNDatabaseData> Extract(TQVNDatabaseData* DatabaseData);
    void Remove(TQVNDatabaseData* DatabaseData) noexcept override;
    // Disconnects the sessions still connected to each entry (they read as
    // not connected afterwards) and calls its Free, the first entry each
    // time; a failure of one does not keep the others.
    void FreeAll() noexcept;

    int32_t Count();
    TQVNDatabaseData* Entry(int32_t Index);
    // Where a disk entry's file is: the canonical path, so that one file
    // reached by several spellings has one entry.
    static std::string FileKey(const std::string& FileName);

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
