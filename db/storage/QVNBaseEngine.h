#pragma once
// What every table kind shares: the field manager (field definitions, the
// record in memory and on disk, default values for new records and the
// table's autoincrement counters), the abstract record store, a cursor's
// record visibility bitmap, the index abstraction and the index manager, the
// constraint manager, the open-table object they serve, and the
// open-database object that owns the open tables of one database.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/storage/QVNBTree.h"
#include "platform/os/Stream.h"

class TQVNTableData;

// Whether record changes skip the work they can prove redundant: the re-reads
// of a record the editing protocol has just read, the index entries of an
// update whose key bytes did not change, the neighbour search of a delete
// whose caller moves by bookmark, the whole-page image an open statement
// keeps of a leaf a delete only shifts. On by default; tests turn it off to
// compare with the long way.
bool& QVNModifyShortcuts();
// Whether inserts skip work they can prove redundant: the descent of a key
// that goes after the last entry of the rightmost leaf the last insert
// went into, and the copy of the entries a leaf insert moves, saved for a
// statement rollback that can move them back. On by default; tests turn it
// off to compare with the long way.
bool& QVNInsertShortcuts();

// Thread safety: none of its own; its table's owner serialises the callers.
class TQVNBaseFieldManager {
public:
    explicit TQVNBaseFieldManager(TQVNTableData* ATableData) : FTableData(ATableData) { PlanFields(); }
    TQVNBaseFieldManager(const TQVNBaseFieldManager&) = delete;
    TQVNBaseFieldManager& operator=(const TQVNBaseFieldManager&) = delete;
    virtual ~TQVNBaseFieldManager() = default;

    // The field's next value, stored as its last. 30402 / 30403 for a field
    // number outside the definitions / the counters; 20160 past the maximum
    // (the passed value stays stored) or for a step leaving the Int64 range
    // (the last value unchanged), unless the counter cycles.
    virtual int64_t InternalGetNextAutoinc(int32_t FieldNo);
    // Constant defaults and evaluated default expressions, BLOB fields
    // excepted; 20056 for a value longer than its field, which then stays as
    // it was.
    virtual void ApplyDefaultValuesToRecordBuffer(TQVNBaseSession* Session, uint8_t* RecordBuffer);
    // NULL autoincrement fields get the next value; a value given moves the
    // counter up when it is larger.
    virtual void ApplyAutoincsToRecordBuffer(TQVNBaseSession& Session, uint8_t* RecordBuffer);
    // The next value, remembered by the session as its last for the field.
    virtual int64_t GetNextAutoinc(TQVNBaseSession& Session, int32_t FieldNo);
    // The session's last value for the field; without one 30012 in a
    // multi-user session, else the table's last value (0 for other fields).
    virtual int64_t GetLastAutoinc(TQVNBaseSession& Session, int32_t FieldNo);

    void LoadMetadata(platform::TStream& Stream);
    void SaveMetadata(platform::TStream& Stream) const;
    // The fields copied from Source and laid out as LoadMetadata lays out
    // the ones it reads.
    void SetFieldDefs(const TQVNFieldDefs& Source);
    // Checked becomes the list as it is, by swap (its old fields go back in
    // Checked), keeping the list's LoadedItemCount, and is laid out as
    // SetFieldDefs lays it out: a list already copied once is not copied
    // again.
    void TakeFieldDefs(TQVNFieldDefs& Checked);
    // Any other change of the definitions goes through here, so that what
    // the manager keeps worked out from them is worked out again afterwards.
    template <typename TEdit>
    void EditFieldDefs(TEdit&& Edit) {
        try {
            Edit(FFieldDefs);
        } catch (...) {
            PlanFields();
            throw;
        }
        PlanFields();
    }
    // The autoincrement section of the most-updated data at buffer + offset:
    // n (Int32), then n Int64 values; offset moves past it. Both check the
    // section against BufferLength first (20164).
    void LoadMostUpdated(const uint8_t* Buffer, int32_t BufferLength, int32_t& Offset);
    void SaveMostUpdated(uint8_t* Buffer, int32_t BufferLength, int32_t& Offset) const;
    void RecalcFieldOffsets() {
        EditFieldDefs([](TQVNFieldDefs& Fields) { Fields.RecalcFieldOffsets(); });
    }
    void InitLastAutoIncValues();
    // A spare manager of an earlier open of the table, taken by a new table
    // object: its counters start as a fresh one's would.
    void Reattach(TQVNTableData* ATableData) {
        FTableData = ATableData;
        InitLastAutoIncValues();
    }
    // Both zero-fill the target first.
    void DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskRecordBuffer, uint8_t* MemRecordBuffer) const;
    void MemRecordBufferToDiskRecordBuffer(const uint8_t* MemRecordBuffer, uint8_t* DiskRecordBuffer) const;
    // Null bitmaps, then each field's stored bytes at its memory offset.
    bool CompareRecordBuffers(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const;
    // 10421 when the first BLOB field has block size 0.
    bool BlobFieldsPresent() const;
    void UpdateLastAutoinc(TQVNBaseSession& Session, int32_t FieldNo, int64_t InsertedValue);

    // Read only: changes go through the setters above.
    const TQVNFieldDefs& FieldDefs() const { return FFieldDefs; }
    TQVNTableData* TableData() const { return FTableData; }
    const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }
    // Stands for the last values and the list they belong to as they now
    // are: every change of either takes a stamp no manager of the process
    // had before, so an equal stamp means the same values, never a rolled
    // back or reused copy of them.
    uint64_t AutoincStamp() const { return FAutoincStamp; }

private:
    static uint64_t NewAutoincStamp() noexcept;
    void Restamp() noexcept { FAutoincStamp = NewAutoincStamp(); }
    const TQVNFieldDef& AutoincField(int32_t FieldNo) const;
    void RememberInSession(TQVNBaseSession& Session, const TQVNFieldDef& Field, int64_t Value) const;
    // Works out the copy runs and the first BLOB field from the definitions
    // as they now are; every change of the list ends here.
    void PlanFields() noexcept;
    // The record conversion one way by the planned runs; false (nothing
    // done) when there is no plan.
    bool CopyPlannedRuns(bool ToDisk, const uint8_t* From, uint8_t* To) const;

    // Fields that lie back to back on both sides, the null bitmap first,
    // make one run.
    struct TFieldRun {
        int32_t Mem, Disk, Length;
    };

    TQVNFieldDefs FFieldDefs;
    TQVNTableData* FTableData;
    std::vector<int64_t> FLastAutoIncValues;
    uint64_t FAutoincStamp = NewAutoincStamp();
    // The plan of the record conversion, kept with the list it was worked
    // out from. Without one (too many fields, a size out of range) each
    // record is converted field by field.
    std::vector<TFieldRun> FRuns;
    bool FPlanned = false;
    // Whether the runs lie in the memory / disk record's order without
    // overlap, so only the bytes between them need clearing.
    bool FMemOrdered = false, FDiskOrdered = false;
    int32_t FMemSize = 0, FDiskSize = 0;
    // A record size past the Int32 range raises on conversion that way, as
    // working it out per record did.
    bool FMemSizeOverflows = false, FDiskSizeOverflows = false;
    // The plan of most tables, one run from the start of both records with
    // neither size overflowing: the bytes of the run, the rest of the
    // target cleared. 0 for any other plan.
    int32_t FOneRunLength = 0;
    // -1 without BLOB fields.
    int32_t FFirstBlobField = -1;
};

// The record store of one table; each table kind supplies its own.
// Thread safety: none of its own; its table's lock serialises the callers.
class TQVNBaseRecordManager {
public:
    TQVNBaseRecordManager() = default;
    TQVNBaseRecordManager(const TQVNBaseRecordManager&) = delete;
    TQVNBaseRecordManager& operator=(const TQVNBaseRecordManager&) = delete;
    virtual ~TQVNBaseRecordManager() = default;

    // Slots, in the engine's order.
    virtual void Empty(int32_t SessionID) = 0;
    // Stores a copy of the record buffer; False when it was not stored.
    virtual bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) = 0;
    virtual bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) = 0;
    virtual bool DeleteRecord(int32_t SessionID, TQVNPageItemID& RecordID) = 0;
    // Reads or moves in physical order; the request's IndexID is ignored.
    // grmCurrent on a record that no longer exists answers grrError: the
    // index manager and the scans tell a vanished record by it. grmNext from
    // FirstPosition reads the first record, grmPrior from LastPosition the
    // last; past either end grrEOF or grrBOF.
    virtual void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) = 0;
    // The records of Count ids, each answered as grmCurrent answers it, in
    // the order given. Done counts the ids answered: a failure raised
    // belongs to IDs[Done]. A store of pages takes a page once for a run of
    // ids on it.
    virtual void GetRecordBuffers(int32_t SessionID, const TQVNPageItemID* IDs, uint8_t* const* Buffers,
                                  TQVNGetRecordResult* Results, size_t Count, size_t& Done);
    // Negative, 0 or positive by physical order.
    virtual int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) = 0;
    // Counted from the first record in physical order; for cost estimates only.
    virtual int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;
    // A hint that the record will be read soon: a store that keeps records
    // in memory may start bringing it near. Never reads or checks anything.
    virtual void ExpectRecord(const TQVNPageItemID& RecordID) const { (void)RecordID; }

    int64_t RecordCount() const { return FRecordCount; }
    // Caches built over the records keep a copy and compare it for equality.
    int32_t TableState() const { return FTableState; }
    int32_t RecordBufferSize() const { return FRecordBufferSize; }

protected:
    // A kind calls it on every change of its record set.
    void AdvanceTableState() { FTableState = NextTableState(FTableState); }

    int64_t FRecordCount = 0;
    int32_t FTableState = 0;
    int32_t FRecordBufferSize = 0;
};

// A cursor's record visibility bitmap: one bit per record slot of the table
// (bitmap record numbers, see TQVNTableData), or per position of one index
// when IndexBased, set for the records the cursor's filter, range and
// DISTINCT let through. Record numbers seen by the user are 1-based ranks
// among the set bits. The bits hold at most the bit array's Int32 count: a
// larger size or bit number raises the platform's integer overflow rather
// than wrapping into a wrong bit.
// Thread safety: none of its own; its table's lock serialises the callers.
class TQVNRecordBitmap {
public:
    // 10425 for a nil table. Inactive, not index based, TableState -1.
    explicit TQVNRecordBitmap(TQVNTableData* ATableData);
    TQVNRecordBitmap(const TQVNRecordBitmap&) = delete;
    TQVNRecordBitmap& operator=(const TQVNRecordBitmap&) = delete;

    // The number of visible records.
    int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }
    // Set bits before the record's bit plus 1, whether that bit is set or
    // not; -1 when the bit lies at or beyond Size.
    int64_t GetRecNoByRecordID(const TQVNPageItemID& RecordID) const;
    int64_t GetRecNoByIndexPos(int32_t IndexID, const TQVNKeyPath& IndexPos) const;
    // The RecNo-th visible record (1-based).
    TQVNPageItemID GetRecordIDByRecNo(int64_t RecNo) const;
    void GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TQVNKeyPath& IndexPos) const;
    // False at or beyond Size.
    bool IsRecordVisible(const TQVNPageItemID& RecordID) const;
    bool IsRecordVisible(int32_t IndexID, const TQVNKeyPath& IndexPos) const;
    // On an index-based bitmap a record id has no bit: both only Clear it,
    // so it is rebuilt. Otherwise the array grows to take the bit, new bits
    // clear.
    void ShowRecord(const TQVNPageItemID& RecordID);
    void HideRecord(const TQVNPageItemID& RecordID);
    void ShowRecord(int32_t IndexID, const TQVNKeyPath& IndexPos);
    void HideRecord(int32_t IndexID, const TQVNKeyPath& IndexPos);
    void SetAllBits() { FBitmap.SetAllBits(); }
    // Inactive, size 0.
    void Clear();
    // The next visible record after the current one's bit in the direction,
    // or from the first (last) bit with restart. A current bit beyond Size
    // searches backward from the last bit.
    bool FindRecord(bool Restart, bool GoForward, const TQVNPageItemID& CurRecordID,
                    TQVNPageItemID& FoundRecordID) const;
    bool FindRecord(bool Restart, bool GoForward, const TQVNKeyPath& CurIndexPos, TQVNKeyPath& FoundRecordIndexPos,
                    int32_t IndexID) const;

    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    bool IndexBased() const { return FIndexBased; }
    void SetIndexBased(bool Value) { FIndexBased = Value; }
    int32_t TableState() const { return FTableState; }
    void SetTableState(int32_t Value) { FTableState = Value; }
    int64_t Size() const { return FBitmap.Size(); }
    void SetSize(int64_t Value);
    // The table's records changed since the bits were built; always so for a
    // table without a record manager.
    bool Outdated() const;

private:
    void SetVisible(int64_t BitNo, bool Value);
    int64_t GetRecNoByBitNo(int64_t BitNo) const;
    bool IsBitSet(int64_t BitNo) const;
    int32_t GetBitNoByRecNo(int64_t RecNo) const;
    bool FindBitNo(bool Restart, bool GoForward, int64_t CurBitNo, int32_t& FoundBitNo) const;

    TQVNBitsArray FBitmap;
    TQVNTableData* FTableData;
    bool FActive = false;
    bool FIndexBased = false;
    int32_t FTableState = -1;
};

class TQVNBaseIndexManager;

// The state of one range scan over an index, made by the index's kind.
class TQVNIndexSearchInfo {
public:
    virtual ~TQVNIndexSearchInfo() = default;
};

// An index of one table as the rest of the storage engine sees it: build and
// drop, navigation in key order, positions and record numbers, range scans,
// uniqueness checks and upkeep when records change. Positions are key paths
// made by CreateIndexPosition.
// Thread safety: none of its own; its table's lock serialises the callers.
class TQVNIndex {
public:
    explicit TQVNIndex(TQVNBaseIndexManager* AIndexManager) : FIndexManager(AIndexManager) {}
    TQVNIndex(const TQVNIndex&) = delete;
    TQVNIndex& operator=(const TQVNIndex&) = delete;
    virtual ~TQVNIndex() = default;

    // Slots, in the engine's order.
    // Builds the index over the table's records and records its root page in
    // AIndexDef. The base keeps a copy of AIndexDef, or its own copy when
    // given that very object.
    virtual void CreateIndex(TQVNCursor& Cursor, TQVNIndexDef& AIndexDef);
    virtual void DropIndex(int32_t SessionID) = 0;
    virtual void EmptyIndex(int32_t SessionID) = 0;
    // Attaches to an existing index; the base keeps a copy of AIndexDef.
    virtual void OpenIndex(const TQVNIndexDef& AIndexDef);
    virtual void RebuildTemporaryIndex(TQVNCursor& Cursor) = 0;
    virtual void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                 TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) = 0;
    // For a cursor that reads ahead, the next record going forward from the
    // records read ahead (whose reading showed the current one still there);
    // false, with nothing done, when they cannot tell.
    virtual bool GetNextRecordReadAhead(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                        TQVNIndexPositionCache& IndexPositionCache, int32_t TableState) {
        (void)SessionID, (void)NavigationInfo, (void)IndexPositionCache, (void)TableState;
        return false;
    }
    // As GetRecordBuffer, starting from the key of the navigation record's
    // buffer when its record no longer exists.
    virtual void GetClosestRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                        TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) = 0;
    virtual std::unique_ptr<TQVNKeyPath> CreateIndexPosition() = 0;
    virtual void FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& IndexPosition) = 0;
    // False when the record (found by its key and id) is not in the index.
    virtual bool GetIndexPosition(int32_t SessionID, const TQVNPageItemID& RecordID, const uint8_t* RecordBuffer,
                                  TQVNKeyPath& IndexPosition) = 0;
    virtual int CompareRecordPositionsInIndex(const TQVNKeyPath& RecordPosition1,
                                              const TQVNKeyPath& RecordPosition2) = 0;
    // 1-based ranks in key order.
    virtual int64_t GetRecNoByRecordID(int32_t SessionID, const TQVNPageItemID& RecordID,
                                       const uint8_t* RecordBuffer) = 0;
    virtual TQVNPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) = 0;
    // Hides, in an index-based bitmap, every position whose first
    // DistinctFieldCount key parts equal those of the previous visible one.
    virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TQVNRecordBitmap& Bitmap,
                                             int32_t DistinctFieldCount) = 0;
    virtual std::unique_ptr<TQVNIndexSearchInfo> CreateSearchInfo() = 0;
    virtual void FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& SearchInfo) = 0;
    // The next entry of a range scan, from the start condition's end with
    // Restart, else after the position kept in SearchInfo (on a first call
    // without Restart, after the key in RecordBuffer); stops at the end
    // condition, nil for none.
    virtual bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                            const TQVNScanSearchCondition* StartScanCondition,
                            const TQVNScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                            TQVNPageItemID& RecordID, TQVNIndexSearchInfo& SearchInfo) = 0;
    // Where FindRecord last stood with SearchInfo, nil for an index that
    // keeps no place; a copy stays good while the index does not change.
    virtual const TQVNKeyPath* FoundPlace(const TQVNIndexSearchInfo& SearchInfo) const {
        (void)SearchInfo;
        return nullptr;
    }
    // The position of a record FindRecord found at Place (from FoundPlace),
    // as GetIndexPosition answers it; an index may answer from the place
    // without a search.
    virtual bool GetPositionAt(int32_t SessionID, const TQVNKeyPath* Place, const TQVNPageItemID& RecordID,
                               const uint8_t* RecordBuffer, TQVNKeyPath& IndexPosition) {
        (void)Place;
        return GetIndexPosition(SessionID, RecordID, RecordBuffer, IndexPosition);
    }
    virtual int CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                            int32_t IndexFieldCount) = 0;
    // Which of two conditions on this index bounds the range lower.
    virtual int CompareConditions(const TQVNScanSearchCondition& Condition1,
                                  const TQVNScanSearchCondition& Condition2) = 0;
    virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                              const TQVNScanSearchCondition& RangeCondition1,
                                              const TQVNScanSearchCondition& RangeCondition2) = 0;
    // False when a unique or primary index already holds the key.
    virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
    virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                 const uint8_t* NewRecordBuffer) = 0;
    // The entry of the cursor's current record.
    virtual void InsertRecord(TQVNCursor& Cursor) = 0;
    virtual void DeleteRecord(TQVNCursor& Cursor) = 0;
    // Called before and after the record store changes the record.
    virtual void UpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored) = 0;
    // Whether the update from the edit record buffer to the current one
    // leaves this index's key bytes as they were, so its entry stays.
    virtual bool KeepsEntryOnUpdate(const TQVNCursor&) { return false; }
    // The numbering base of index-based record bitmaps.
    virtual int32_t GetMaxEntriesPerPage() = 0;
    virtual void GetRecordIDByIndexPosition(int32_t SessionID, const TQVNKeyPath& IndexPos,
                                            TQVNPageItemID& RecordID) = 0;

    // Nil until the index is created or opened.
    const TQVNIndexDef* IndexDef() const { return FIndexDef.get(); }
    TQVNBaseIndexManager* IndexManager() const { return FIndexManager; }

protected:
    std::unique_ptr<TQVNIndexDef> FIndexDef;
    TQVNBaseIndexManager* FIndexManager;
};

// A table's index definitions and the index objects opened on them;
// temporary indexes for sorting and searching; record changes and navigation
// run through every index of the table. Indexes are named by their
// definition's ObjectID. The definitions here are the authoritative ones;
// every open index object holds a copy.
// Thread safety: none of its own; every entry runs under the table lock.
class TQVNBaseIndexManager {
public:
    // TempPageManager: the page cache of temporary indexes, as the kind
    // chooses it.
    TQVNBaseIndexManager(TQVNTableData* ATableData, TQVNPageManager* TempPageManager);
    // TempPages gives that cache when a temporary index first needs it, so a
    // table that never sorts or searches through one never makes it.
    TQVNBaseIndexManager(TQVNTableData* ATableData, std::function<TQVNPageManager*()> TempPages);
    TQVNBaseIndexManager(const TQVNBaseIndexManager&) = delete;
    TQVNBaseIndexManager& operator=(const TQVNBaseIndexManager&) = delete;
    // Closes the open indexes, always the first, until none is open.
    virtual ~TQVNBaseIndexManager();

    // Slots, in the engine's order.
    // The definition list's stream form; temporary indexes are not written.
    virtual void LoadMetadata(platform::TStream& Stream);
    virtual void SaveMetadata(platform::TStream& Stream);
    // The definitions become a copy of AIndexDefs.
    virtual void CreateIndexDefs(const TQVNIndexDefs& AIndexDefs);

    // The cache the index's pages live in.
    TQVNPageManager* GetPageManager(const TQVNIndex& Index) const;
    TQVNIndex* FindOpenIndex(int32_t IndexID) const;
    // The open object, else one opened on the definition; 20018 without one.
    TQVNIndex* OpenIndex(int32_t IndexID);
    void CloseIndex(int32_t IndexID);

    // IndexDef gets a new object id from the database; a copy joins the
    // definitions and the index is built. Answers the object id.
    int32_t CreateIndex(TQVNCursor& Cursor, TQVNIndexDef& IndexDef);
    void CreateIndexesByIndexDefs(TQVNCursor& Cursor);
    void DropIndex(int32_t SessionID, int32_t IndexID);
    void DropAllIndexes(int32_t SessionID);
    void DropTemporaryIndexes(int32_t SessionID);
    void EmptyIndex(int32_t SessionID, int32_t IndexID);
    void EmptyAllIndexes(int32_t SessionID);
    // Field names compare ignoring case by the collation.
    void RenameField(const std::string& FieldName, const std::string& NewFieldName);

    // Temporary indexes of other sessions are skipped; -1 when none serves.
    int32_t FindIndex(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                      const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                      const TQVNFieldDefs& FieldDefs) const;
    bool IsIndexExists(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                       const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                       const TQVNFieldDefs& FieldDefs) const;
    // A session's own index over the columns, current as of the records'
    // TableState; answers its object id.
    int32_t CreateTemporaryIndex(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                                 const TQVNStringList& AscDescList, const TQVNStringList& CaseSensitivityList);
    int32_t FindOrCreateIndex(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                              const TQVNStringList& AscDescList, const TQVNStringList& CaseSensitivityList,
                              bool& IsCreated);
    // Rebuilds every temporary index the records changed under. A rebuild
    // may navigate the table, which comes back here: that nested call
    // returns at once with IsChanged False.
    void SynchronizeTemporaryIndexes(TQVNCursor& Cursor, bool& IsChanged);

    // The table's record operations call these. Each changes every index or,
    // raising, none. The cursor's current record buffer holds the record
    // (for an update its new values, the edit record buffer the old ones).
    void InsertRecord(TQVNCursor& Cursor);
    void UpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored);
    // Takes back what UpdateRecord with the same flag did, on every index it
    // can; failures are not reported.
    void UndoUpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored);
    // Reads the stored record into the current record buffer (unless the
    // buffer is known to hold it) and removes its entries; False, with
    // nothing removed, when the record is already gone.
    bool DeleteRecord(TQVNCursor& Cursor);

    // The indexes that can hold their entries back while the cursor's
    // session alone fills the table (see TQVNBTreeRecordIndex::DeferEntries)
    // start doing so; answers whether any does.
    bool DeferEntries(TQVNCursor& Cursor);
    bool DefersEntries() const { return FDefersEntries; }
    // The held entries into the trees. Raising, some may be left out: the
    // caller undoes the whole fill.
    void WriteDeferredEntries();
    // Forgets the held entries of the cursor's record, for an insert undone.
    void ForgetDeferredEntries(const TQVNCursor& Cursor);
    // Forgets every held entry, for a fill undone as a whole.
    void DropDeferredEntries();

    // Through the navigation record's index; from the closest key when its
    // current record no longer exists.
    void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                         TQVNIndexPositionCache* IndexPositionCache, int32_t TableState);

    // A spare manager of an earlier open of the table, taken by a new table
    // object: it answers to that table and its temporary indexes' cache.
    void Reattach(TQVNTableData* ATableData, std::function<TQVNPageManager*()> TempPages);
    // Closes the open indexes and answers whether the definitions are still
    // as the metadata load left them: a manager whose definitions changed
    // since (a root that moved, even in a change rolled back later, an index
    // made, dropped or emptied, a session's temporary index) is not kept for
    // a later open.
    bool CloseForSpare();

    TQVNTableData* TableData() const { return FTableData; }
    TQVNIndexDefs& IndexDefs() { return FIndexDefs; }
    const TQVNIndexDefs& IndexDefs() const { return FIndexDefs; }
    TQVNPageManager* PageManager() const { return FPageManager; }

protected:
    // A new, unopened index object; every table's indexes are B-tree record
    // indexes.
    virtual std::unique_ptr<TQVNIndex> CreateIndexObject();
    // A candidate name for a new temporary index; CreateTemporaryIndex asks
    // again while the name is taken.
    virtual std::string NewTemporaryIndexName();

    void BuildIndex(TQVNCursor& Cursor, TQVNIndexDef& IndexDef);

    TQVNTableData* FTableData;
    TQVNIndexDefs FIndexDefs;
    std::vector<std::unique_ptr<TQVNIndex>> FOpenIndexList;
    TQVNPageManager* FPageManager;
    std::function<TQVNPageManager*()> FTemporaryPages;
    bool FSynchronizingTemporaryIndexes = false;
    // Set by every change this manager makes to its definitions.
    bool FDefinitionsChanged = false;
    bool FDefersEntries = false;

private:
    TQVNBaseRecordManager& Records() const;
    // A split or merge of the root moved the index: the definition follows.
    void FollowRoot(const TQVNIndex& Index, TQVNIndexDef& IndexDef);
    bool BufferHoldsStoredRecord(const TQVNCursor& Cursor) const;
    // The indexes whose entries the running update keeps, found before the
    // record is stored and used again after it: the buffers do not change
    // in between.
    struct TKeptEntries {
        const TQVNCursor* Cursor = nullptr;
        TQVNPageItemID RecordID;
        std::vector<bool> Kept;
    };
    TKeptEntries FKeptEntries;
    // Runs Undo on the first Count indexes, last first, ignoring failures.
    void UndoOnIndexes(int32_t Count, const std::function<void(TQVNIndex&)>& Undo);
};

// A table's constraint definitions (NOT NULL, CHECK, primary key, unique)
// and the check of a record against them before it is stored. Primary keys
// and unique constraints are enforced through the table's unique indexes.
// Definitions refer to fields and indexes by object id; LinkObjectId turns
// the names they hold into those ids.
// Thread safety: none of its own; its callers hold the table lock.
// A primary key's NOT NULL check resolved to the table's fields once, for an
// index built over stored rows: Check raises what a post of the record
// would (30330). Empty (inactive) for an index without a primary key.
class TQVNNullKeyCheck {
public:
    bool Active() const { return !FFieldNos.empty(); }
    void Check(const uint8_t* RecordBuffer) const;

private:
    friend class TQVNBaseConstraintManager;
    std::vector<int32_t> FFieldNos;
    std::string FConstraintName;
    std::string FColumnNames;
};

class TQVNBaseConstraintManager {
public:
    explicit TQVNBaseConstraintManager(TQVNTableData* ATableData) : FTableData(ATableData) {}
    TQVNBaseConstraintManager(const TQVNBaseConstraintManager&) = delete;
    TQVNBaseConstraintManager& operator=(const TQVNBaseConstraintManager&) = delete;

    void LoadMetadata(platform::TStream& Stream) { FConstraintDefs.LoadFromStream(Stream); }
    void SaveMetadata(platform::TStream& Stream) const { FConstraintDefs.SaveToStream(Stream); }
    // Against the table's current field and index definitions: 30325 / 30331
    // (primary key), 30326 / 30332 (unique), 30027 (NOT NULL, CHECK) for a
    // name without definition, 30037 for any other kind.
    void LinkObjectId(TQVNConstraintDef& ConstraintDef);
    void LinkObjectIds();
    // "$C_NotNull$<table>$<column>" or "$C_Check$..." for every unnamed
    // definition; a taken name gets random digits until it is free. 30038
    // for an unnamed definition of another kind.
    void FillConstraintAutoNames();
    // The primary-key or unique constraint the index implies, numbered by
    // the database and linked; nothing for an ordinary index.
    void AddConstraintFromIndex(const TQVNIndexDef& IndexDef);
    // The first primary-key or unique constraint of the index; nothing when
    // there is none.
    void DeleteConstraintForIndexID(int32_t IndexObjectID);
    // Walks the definitions in order and stops at the first violation, which
    // raises, or answers False without RaiseException. A definition that
    // does not fit the table (missing field or index, unsupported kind)
    // raises in any case. Primary keys and unique constraints are only
    // checked with CheckUniqueIndexes.
    bool CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer,
                          bool ToInsert, const TQVNPageItemID& CurrentRecordID, bool RaiseException,
                          bool CheckUniqueIndexes);
    // What a post raises for a second entry of the index's key (30319 for a
    // primary key, else 30320): under its constraint's name, or, where none
    // is linked yet but ConstraintFollows, the name of the one the index
    // will bring; else under the index's own.
    EQVNException DuplicateKeyError(const TQVNIndexDef& IndexDef, bool ConstraintFollows) const;
    // The NOT NULL check of the primary key a post checks for the index,
    // under the constraint DuplicateKeyError names.
    TQVNNullKeyCheck NullKeyCheck(const TQVNIndexDef& IndexDef, bool ConstraintFollows) const;

    TQVNConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
    const TQVNConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }
    TQVNTableData* TableData() const { return FTableData; }
    // A spare manager of an earlier open, taken by a new table object.
    void Reattach(TQVNTableData* ATableData) { FTableData = ATableData; }

private:
    // Nil when the table has no field (index) definitions yet.
    const TQVNFieldDefs* TableFieldDefs() const;
    const TQVNIndexDefs* TableIndexDefs() const;
    void LinkUniqueConstraint(TQVNConstraintDefUnique& ConstraintDef, int32_t IndexCode, int32_t FieldCode);
    bool CheckColumnConstraint(const TQVNConstraintDefColumn& ConstraintDef, const uint8_t* RecordBuffer,
                               bool RaiseException);
    bool CheckUniqueConstraint(const TQVNConstraintDefUnique& ConstraintDef, int32_t SessionID,
                               const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer, bool ToInsert,
                               const TQVNPageItemID& CurrentRecordID, bool RaiseException);
    bool CheckIndexesWithoutConstraint(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                       const uint8_t* OldRecordBuffer, bool ToInsert,
                                       const TQVNPageItemID& CurrentRecordID, bool RaiseException);
    bool HasConstraintForIndex(int32_t IndexObjectID) const;
    // The constraint linked to the index, or, with ConstraintFollows, the
    // one adding it brings (made in Implied); nil for neither.
    const TQVNConstraintDefUnique* KeyConstraintOf(const TQVNIndexDef& IndexDef, bool ConstraintFollows,
                                                   TQVNConstraintDefs& Implied) const;

    TQVNConstraintDefs FConstraintDefs;
    TQVNTableData* FTableData;
};

// A search pinned to one entry of a unique index goes straight to that
// entry instead of through the range scan; both give the same record, and
// tests turn it off to compare.
struct TQVNScanTuning {
    bool DirectUniqueKeyLookups = true;
};
TQVNScanTuning& QVNScanTuning();

// The open-table object: one per open table of a database, shared by every
// cursor that has the table open. The kinds supply the record store and the
// table's bitmap record numbers: a dense numbering of the record slots in
// which every record id has exactly one number below GetBitmapSize.
//
// A table with a database object belongs to it: the kind's CreateTableData
// hands it over, and the database frees it, taking it out of its table list
// first, so the list never holds a freed table.
// Thread safety: Lock and Unlock enter the database object's section, the one
// lock of everything kept in memory for the database, so table and database
// operations serialise and may nest.
class TQVNTableData : public TQVNBTreeTableAccess {
public:
    explicit TQVNTableData(TQVNDatabaseData* ADatabaseData) : FDatabaseData(ADatabaseData) {}
    TQVNTableData(const TQVNTableData&) = delete;
    TQVNTableData& operator=(const TQVNTableData&) = delete;
    virtual ~TQVNTableData() = default;

    // Slots, in the engine's order.
    virtual void CreateRecordManager() = 0;
    // The definitions get new object ids; a copy becomes the field manager's
    // (made when the table has none), with offsets and autoincrement
    // counters set up from it.
    virtual void SetFieldDefs(TQVNFieldDefs& FieldDefs);
    // The definitions get new object ids and become the index manager's.
    virtual void SetIndexDefs(TQVNIndexDefs& IndexDefs);
    // The definitions get new object ids and the table's name; a copy goes
    // to the constraint manager (made when the table has none), which links
    // and names it. 30058 for a kind other than primary key, unique, NOT
    // NULL and CHECK, after every definition got its id, before any is kept.
    virtual void SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs);
    // The cursor's record layout: where the field values start and the
    // record size.
    virtual void InitCursorLayout(TQVNCursor& Cursor);
    // Outside a transaction the session's page changes are applied
    // (cancelled) at once; inside one the session's commit (rollback) does it.
    virtual void ApplyChanges(int32_t SessionID, bool InTransaction);
    virtual void CancelChanges(int32_t SessionID, bool InTransaction);
    // Makes the table's storage and sets its definitions up.
    virtual void CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                             TQVNConstraintDefs& ConstraintDefs) = 0;
    // 20017 while a cursor has the table open, unless DesignMode. The kinds
    // call it before they remove their storage.
    virtual void DeleteTable(TQVNCursor* Cursor, bool DesignMode);
    // Autoincrement fields start again from their initial values and every
    // index is emptied. The kinds empty their record store around it.
    virtual void EmptyTable(TQVNCursor* Cursor);
    // 10150 while a cursor has the table open.
    virtual void RenameTable(const std::string& NewTableName, TQVNCursor* Cursor);
    virtual void OpenTable(TQVNCursor& Cursor);
    virtual void CloseTable(TQVNCursor& Cursor);
    // What the managers' definitions were loaded from when the first of the
    // open cursors opened the table: the same object means the same stored
    // definitions. Nil where the kind keeps no such thing. Changes made to
    // the managers while the table stays open are not told apart.
    virtual std::shared_ptr<const void> LoadedDefinitions() const { return nullptr; }
    // Names compare ignoring case. 30343 for a missing field, 30344 when
    // another field has the new name; a field may change the case of its own
    // name. Index columns follow the new name.
    virtual void RenameField(const std::string& FieldName, const std::string& NewFieldName);
    // Creates and builds the index with the cursor position kept; a
    // persistent index made through a persistent cursor adds the constraint
    // it implies.
    virtual void AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor);
    // Puts the records in the order a build of the index would give them,
    // without making it, so that a table read once in that order needs none.
    // False, with nothing changed, where the kind keeps records where they
    // are, the table has an index, or the sort would take more than MaxBytes.
    virtual bool SortRecords(TQVNIndexDef&, TQVNCursor&, size_t) { return false; }
    // With a cursor, a persistent index dropped through a persistent cursor
    // takes its constraint with it. The session is the cursor's, else -2.
    virtual void DeleteIndex(int32_t IndexID, TQVNCursor* Cursor);
    virtual int64_t GetBitmapSize(int32_t SessionID) = 0;
    virtual int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) = 0;
    virtual TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) = 0;
    // The kinds that keep BLOB data in record buffers drop it here.
    virtual void ClearBlobsCacheInRecordBuffer(uint8_t*) {}
    // Fills the cursor's current record buffer with the current, next or
    // prior record its view lets through: grrOK, grrBOF, grrEOF, or grrError
    // (the current record is gone or no longer visible; the cursor stays).
    // An empty table answers grrEOF. With DISTINCT, next and prior pass over
    // the records equal to the current one on the DISTINCT columns; a
    // restricted view already past an end answers that end again.
    virtual TQVNGetRecordResult GetRecordBuffer(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode);
    // Whether GetRecordBuffer takes the database's lock before any other
    // work and does all of it under that lock: a caller's bracket of the
    // same lock around the step would only take it a second time.
    virtual bool StepLocksDatabaseFirst() const { return true; }
    // The first visible record for which the expression holds, read into the
    // current record buffer; False leaves the cursor where it was. 10272
    // for a nil expression. The cursor's bitmap is neither read nor filled.
    virtual bool Locate(TQVNCursor& Cursor, TQVNBaseExpression* SearchExpression);
    // The first visible record whose key on the cursor's index compares
    // with the cursor's key buffer as asked; the record buffer is not read.
    // 20258 without an active index.
    virtual bool FindKey(TQVNCursor& Cursor, TQVNSearchCondition SearchCondition);
    // FindKey for an equality; when the key names every column of the
    // cursor's index, that index keeps keys unique and nothing restricts the
    // view, the one entry is found by one descent without a scan.
    virtual bool FindUniqueKey(TQVNCursor& Cursor);
    // The stream's content becomes the field's value in the cursor's
    // current record buffer.
    virtual void WriteBLOBFieldToRecordBuffer(TQVNCursor& Cursor, int32_t FieldNo, TQVNStream& BLOBStream) = 0;
    virtual void ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) {}
    // ClearBLOBFieldInRecordBuffer for every BLOB, CLOB and wide CLOB field,
    // in field order.
    virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
    virtual std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursor& Cursor, bool ToInsert, int32_t FieldNo,
                                                                 TQVNBLOBOpenMode OpenMode) = 0;
    // A stored value's compressed bytes, handed to another table or taken
    // from one without decompressing.
    virtual void GetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                   TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) = 0;
    virtual void SetDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                   TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) = 0;
    virtual void FreeDirectBlobData(TQVNCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                    TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData) = 0;
    // Record operations on the cursor's current record (the edit record
    // buffer holds an updated record as it was). The kinds build them on
    // the shared steps below; False when the store refused the record.
    virtual bool InsertRecord(TQVNCursor& Cursor) = 0;
    virtual bool DeleteRecord(TQVNCursor& Cursor) = 0;
    virtual bool UpdateRecord(TQVNCursor& Cursor) = 0;
    // Stands on the RecNo-th visible record (1-based; below 1 the first,
    // beyond the count the last); nothing on an empty view.
    virtual void SetRecNo(TQVNCursor& Cursor, int64_t RecNo);
    // The current record's 1-based number among the visible ones; -1 at
    // either end or on an empty view.
    virtual int64_t GetRecNo(TQVNCursor& Cursor);
    // The same in the kind's own order, for a cursor without restriction.
    virtual void InternalSetRecNo(TQVNCursor& Cursor, int64_t RecNo) = 0;
    virtual int64_t InternalGetRecNo(TQVNCursor& Cursor) = 0;
    virtual int64_t InternalGetRecordCount(TQVNCursor& Cursor) = 0;
    // Tables without autoincrement counters of their own answer 0.
    virtual int64_t LastAutoincValue(int32_t, TQVNBaseSession&) { return 0; }
    // The session's page changes are gone: its cursors' temporary indexes
    // are rebuilt against the restored records.
    virtual void Rollback(int32_t SessionID);
    // Around one statement's record operations inside a transaction: when
    // the statement fails, everything they changed goes back at once and the
    // transaction's earlier changes stay. One per cursor at a time, which
    // the cursor sees to. Kinds whose changes no transaction takes back keep
    // nothing.
    virtual void BeginStatementUndo(TQVNCursor&) {}
    virtual void EndStatementUndo(TQVNCursor&) {}
    virtual void RollbackStatementUndo(TQVNCursor&) noexcept {}

    // The number of records the cursor's view lets through; a table other
    // processes change counts a restricted view under its read bracket.
    virtual int64_t GetRecordCount(TQVNCursor& Cursor);
    // The count itself, for callers already reading the table.
    int64_t CountViewRecords(TQVNCursor& Cursor);

    // Raise std::logic_error for a table without a database object.
    void Lock();
    void Unlock();
    void RebuildTemporaryIndexes(int32_t SessionID);
    // Under the table lock; 20018 for a table without indexes.
    void EmptyIndex(int32_t IndexID, int32_t SessionID);
    // Through DeleteIndex, the first definition each time; std::logic_error
    // when a drop leaves the definition in place.
    void DeleteAllIndexes(TQVNCursor* Cursor);
    void EmptyAllIndexes(int32_t SessionID);
    // Under the table lock with the cursor position kept: the name of an
    // index over the columns, a new temporary one when none serves
    // (IsCreated). The session's page changes are applied on success and
    // cancelled when anything raises. 10324 for an index id without
    // definition.
    std::string FindOrCreateIndex(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                                  const TQVNStringList& AscDescList, const TQVNStringList& CaseSensitivityList,
                                  bool& IsCreated);
    // Under the table lock: whether an index serves the columns for the
    // cursor's fields and session.
    bool IndexExists(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                     const TQVNStringList& CaseSensitivityList);
    // The memory record size of the fields; 10131 without fields, except
    // at design time, when an empty record's size.
    int32_t GetRecordSize() const;
    // Posts here refuse a second entry of one key: unique or primary, not one
    // of the engine's temporary indexes, in a table whose posts are checked.
    bool KeepsKeysUnique(const TQVNIndexDef& Def) const;
    // Whether adding the index through the cursor brings a constraint.
    bool ConstraintFollowsIndex(const TQVNIndexDef& IndexDef, const TQVNCursor& Cursor) const;
    // For an index built over rows that repeat a key it must keep unique:
    // the error a post would raise once the index is in place.
    [[noreturn]] void RaiseDuplicateKey(const TQVNIndexDef& IndexDef, const TQVNCursor& Cursor) const;
    // For the same index, the check of a key a post would refuse as NULL.
    TQVNNullKeyCheck NullKeyCheck(const TQVNIndexDef& IndexDef, const TQVNCursor& Cursor) const;
    // Whether storing the record would duplicate a key of the unique index.
    // An empty table answers False without opening the index.
    // CurrentRecordID is not consulted.
    bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                  const uint8_t* OldRecordBuffer, bool ToInsert,
                                  const TQVNPageItemID& CurrentRecordID);

    // Bit numbers of index-based bitmaps: the position read as a number in
    // base GetMaxEntriesPerPage + 1 of the index, and back.
    int64_t GetBitmapRecNoByIndexPosition(int32_t IndexID, const TQVNKeyPath& IndexPos);
    void GetIndexPositionByBitmapRecNo(int32_t IndexID, TQVNKeyPath& IndexPos, int64_t BitmapRecNo);

    TQVNPageManager* PageManager() const { return FPageManager; }
    TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& Value) { FTableName = Value; }
    // Nil until the kind sets the table's fields (constraints) up.
    TQVNBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
    TQVNBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
    // A result table of the engine's own, which users do not edit.
    virtual bool IsTemporaryTable() const { return false; }
    TQVNBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
    // Nil until the kind sets the table's indexes up.
    TQVNBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
    // The cursors that have the table open, in the order they opened it.
    const std::vector<TQVNCursor*>& CursorList() const { return FCursorList; }
    // The session layer's cursor copies its repair flag here.
    bool IsRepairing() const { return FIsRepairing; }
    void SetIsRepairing(bool Value) { FIsRepairing = Value; }
    const TQVNCompression& BLOBCompression() const { return FBLOBCompression; }
    void SetBLOBCompression(const TQVNCompression& Value) { FBLOBCompression = Value; }
    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    // Intermediate data stays in memory rather than in temporary files.
    bool DisableTempFiles() const { return FDisableTempFiles; }
    void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }

    // Record keys of the table's indexes read fields and records here.
    bool HasFieldManager() const override { return FFieldManager != nullptr; }
    bool HasFieldDefs() const override;
    const TQVNFieldDef* FindFieldDef(const std::string& FieldName, int32_t& FieldNo) const override;
    bool IsNullField(const uint8_t* RecordBuffer, int32_t FieldNo) const override;
    int32_t InMemoryRecordSize() const override;
    // Through the record manager; grrError without one.
    TQVNGetRecordResult GetRecordByID(int32_t SessionID, const TQVNPageItemID& RecordID, TQVNGetRecordMode Mode,
                                      uint8_t* RecordBuffer) override;
    // As the record manager's GetRecordBuffers; grrError for all without one.
    void GetRecordsByID(int32_t SessionID, const TQVNPageItemID* IDs, uint8_t* const* Buffers,
                        TQVNGetRecordResult* Results, size_t Count, size_t& Done);

protected:
    // ---- record finding ----
    // One navigation step: in key order when the request names an index and
    // is not for the current record, else in physical order. 10015 without
    // a record manager, 10380 without an index manager, 10016 for a request
    // without a record buffer.
    void InternalGetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, int32_t TableState,
                                 TQVNIndexPositionCache* IndexPositionCache);
    // Moves the cursor to the next, prior or current record of its view.
    TQVNGetRecordResult NavigateCursor(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode, bool FillBitmap);
    // Tests on the cursor's current record buffer: its range, then its
    // filter, SQL filter and record-filter handler.
    bool IsRecordInRange(TQVNCursor& Cursor);
    bool IsRecordVisibleInCursor(TQVNCursor& Cursor);

    // Record bitmap upkeep. Prepare clears the bitmap and stamps it with the
    // records' TableState, index based when IndexID is not -1. Check
    // rebuilds an active bitmap that is outdated and an inactive one of a
    // restricted view; Rebuild fills the cursor's bitmap from a full search,
    // the cursor's position and record buffer kept.
    void PrepareRecordBitmap(TQVNRecordBitmap& Bitmap, int32_t IndexID);
    void CheckRecordBitmap(TQVNCursor& Cursor);
    void RebuildRecordBitmap(TQVNCursor& Cursor);
    // The record's position in the index, found by its stored key; False
    // when the record cannot be read or is not in the index.
    bool GetIndexPositionOfRecord(int32_t SessionID, int32_t IndexID, TQVNKeyPath& IndexPos,
                                  const TQVNPageItemID& RecordID);
    void GetRecordIDByIndexPosition(int32_t SessionID, int32_t IndexID, TQVNPageItemID& RecordID,
                                    const TQVNKeyPath& IndexPos);
    // The central search: the next (prior) record of the cursor's view that
    // also satisfies the search expression and the key condition, from the
    // cursor's record or, with Restart, from the start (end). With
    // FillBitmap every such record is shown in Bitmap, which becomes active,
    // and the answer is False. Bitmap may be nil; an active one answers by
    // itself.
    bool FindVisibleRecord(TQVNCursor& Cursor, TQVNBaseExpression* SearchExpression, bool FillBitmap,
                           TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward, bool Restart,
                           const TQVNScanSearchCondition* KeyCondition);
    // Appends the key condition, the search expression, the cursor's filters,
    // its range bounds and the DISTINCT step, in that order. 20258 for a key
    // condition without an index.
    void BuildScanConditions(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions, bool GoForward,
                             TQVNBaseExpression* SearchExpression, const TQVNScanSearchCondition* KeyCondition);
    // Intersects the key conditions of each index, drops duplicates and puts
    // the expressions after them. IsEmpty: no record can satisfy them all;
    // the conditions are then left as they were.
    void SimplifyScanConditions(TQVNScanSearchConditionArray& Conditions, bool& IsEmpty);
    // Conditions comparing a key prefix (PartialCompare) never intersect.
    bool CanIntersectScanConditions(const TQVNScanSearchCondition& A, const TQVNScanSearchCondition& B);
    // Two key conditions of one index: Merged when C1 now stands for both,
    // Empty when nothing satisfies both; otherwise both stay.
    void IntersectScanConditions(TQVNScanSearchCondition& C1, const TQVNScanSearchCondition& C2, bool& Merged,
                                 bool& Empty);
    bool ScanConditionsEqual(const TQVNScanSearchCondition& A, const TQVNScanSearchCondition& B);
    // Of each group of equal conditions the last stays.
    void RemoveDuplicateScanConditions(TQVNScanSearchConditionArray& Conditions);
    // An equality on a one-column unique index, else the only key condition
    // when it is on the cursor's index; True when one was chosen.
    bool FindObviousScanCondition(const TQVNScanSearchConditionArray& Conditions, int32_t& ScanEndCondition,
                                  int32_t& ScanCondition, int32_t IndexID);
    // Unique or primary, or its first column is an autoincrement field.
    bool IsUniqueIndex(int32_t IndexID);
    // Costs in pages read: index entries, plus records read for testing or
    // placing, plus placing each record in another cursor index. Without a
    // page size each entry or record counts one.
    double EstimateIndexScanCost(int32_t SessionID, TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                                 int32_t ScanEndCondition, TQVNFilterRecordEvent FilterRecord, int32_t IndexID);
    // The records ahead of the current one; without one (a scan that
    // starts over) every record.
    double EstimateTableScanCost(int32_t SessionID, const std::optional<TQVNPageItemID>& CurrentRecordID,
                                 int32_t IndexID);
    void ChooseCheapestScanConditions(int32_t SessionID, TQVNScanSearchConditionArray& Conditions,
                                      int32_t& ScanEndCondition, int32_t& ScanCondition,
                                      TQVNFilterRecordEvent FilterRecord,
                                      const std::optional<TQVNPageItemID>& CurrentRecordID, int32_t IndexID);
    // The scan's start and end condition numbers (-1: none; a start of -1
    // reads the table); a range is ordered for the direction. 20273 when the
    // range's index cannot be opened.
    void ChooseScanConditions(int32_t SessionID, TQVNScanSearchConditionArray& Conditions,
                              int32_t& ScanEndCondition, int32_t& ScanCondition, TQVNFilterRecordEvent FilterRecord,
                              bool GoForward, const std::optional<TQVNPageItemID>& CurrentRecordID,
                              int32_t IndexID);
    // Runs the chosen scan over a work buffer bound to every expression;
    // afterwards the expressions are bound to the cursor's record buffer.
    // 10382 for a start condition outside the array.
    bool ScanByConditions(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                          int32_t ScanEndCondition, bool FillBitmap, TQVNRecordBitmap* Bitmap,
                          TQVNPageItemID& FoundRecordID, bool GoForward, bool Restart);
    // The scans proper, over the work buffer RecordBuffer.
    bool ScanTable(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions, bool FillBitmap,
                   TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward, bool Restart,
                   uint8_t* RecordBuffer);
    bool ScanIndexInCursorOrder(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                                int32_t ScanEndCondition, bool FillBitmap, TQVNRecordBitmap* Bitmap,
                                TQVNPageItemID& FoundRecordID, bool GoForward, bool Restart, uint8_t* RecordBuffer);
    bool ScanIndexInPhysicalOrder(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                  int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                  TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward,
                                  bool Restart, uint8_t* RecordBuffer);
    // For a fresh search in physical order whose one condition is an
    // equality on every column of an index that keeps keys unique (at most
    // one entry): that index; nil otherwise.
    TQVNIndex* PinnedUniqueIndex(const TQVNCursor& Cursor, const TQVNScanSearchConditionArray& Conditions,
                                 int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap, bool Restart);
    // That one entry of Index, found by one descent and its record tested as
    // the physical-order scan tests it.
    bool FindByPinnedKey(TQVNCursor& Cursor, TQVNIndex& Index, TQVNScanSearchConditionArray& Conditions,
                         int32_t ScanCondition, TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID,
                         bool GoForward, uint8_t* RecordBuffer);
    // 10387 / 10415 / 10386 / 10414 when the current record cannot be
    // placed in the cursor's index, 10432 for a found one.
    bool ScanIndexInOtherIndexOrder(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                    int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                    TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward,
                                    bool Restart, uint8_t* RecordBuffer);
    bool FindRecordInBitmap(int32_t SessionID, bool Restart, int32_t IndexID, TQVNRecordBitmap& Bitmap,
                            TQVNPageItemID& FoundRecordID, const TQVNPageItemID& CurrentRecordID, bool GoForward);
    // Every condition but the chosen two holds, and then the cursor's
    // record-filter handler accepts the record.
    bool IsRecordMatchingConditions(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                    int32_t ScanCondition, const TQVNPageItemID& RecordID,
                                    const uint8_t* RecordBuffer, int32_t ScanEndCondition);
    bool IsRecordMatchingScanCondition(const TQVNScanSearchCondition& Condition, const uint8_t* RecordBuffer);
    // The conditions IsRecordMatchingConditions tests, in its order, taken
    // once for a scan: the chosen two and the expressions with nothing left
    // to test (which stay so while the scan runs) are left out.
    using TRecordChecks = std::vector<const TQVNScanSearchCondition*>;
    void GatherRecordChecks(const TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                            int32_t ScanEndCondition, TRecordChecks& Checks);
    // As IsRecordMatchingConditions, with the conditions gathered above.
    bool IsRecordPassingChecks(TQVNCursor& Cursor, const TRecordChecks& Checks, const TQVNPageItemID& RecordID,
                               const uint8_t* RecordBuffer);
    // The cursor's record-filter handler, given a copy of the record with its id.
    bool IsRecordAcceptedByFilterHandler(TQVNCursor& Cursor, const TQVNPageItemID& RecordID,
                                         const uint8_t* RecordBuffer);
    bool IsRecordCheckNeeded(const TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                             TQVNFilterRecordEvent FilterRecord, int32_t ScanEndCondition);
    // A kind whose bitmap numbers are not a dense count of its records
    // answers True, so a full bitmap is never set without a scan.
    virtual bool IsDiskTable() const { return false; }
    // Posts check the unique and primary keys; the temporary kind's are not.
    virtual bool ChecksUniqueKeys() const { return FConstraintManager != nullptr; }

    // ---- shared record operations ----
    // The kinds' slots InsertRecord, UpdateRecord and DeleteRecord run these
    // under the table lock, with their own codes for a nil record manager
    // and a nil record buffer (current, or for an update also edit). An operation that fails part-way (the store refuses or
    // raises, an index raises) leaves the records and every index as they
    // were: what was done is undone, and outside a transaction and a batch
    // update the session's page changes are cancelled; then the kind's
    // RecordOperationFailed runs and the failure is answered (False, or the
    // exception passes on).
    enum class TQVNRecordOperation { Insert, Update, Delete };
    bool PerformInsertRecord(TQVNCursor& Cursor, int32_t NoRecordManagerCode, int32_t NoRecordBufferCode);
    bool PerformUpdateRecord(TQVNCursor& Cursor, int32_t NoRecordManagerCode, int32_t NoRecordBufferCode);
    bool PerformDeleteRecord(TQVNCursor& Cursor, int32_t NoRecordManagerCode, int32_t NoRecordBufferCode);
    // Hooks of the kinds. Before the store is called (after the indexes lost
    // an updated or deleted record's entries): write BLOBs, synchronise with
    // other processes.
    virtual void BeforeStoringRecord(TQVNCursor&, TQVNRecordOperation) {}
    // A whole success, before the page changes are applied.
    virtual void RecordOperationSucceeded(TQVNCursor&, TQVNRecordOperation) {}
    // After a failure was undone and the page changes cancelled: a kind that
    // keeps a statement savepoint rolls back to it.
    virtual void RecordOperationFailed(TQVNCursor&, TQVNRecordOperation) {}
    // Inside a batch update page changes wait for its end.
    virtual bool IsInBatchUpdate(const TQVNCursor&) const { return false; }

    // The cursor's session's page changes through ApplyChanges, at once
    // unless its transaction applies them later; those of session -2
    // without a cursor.
    void ApplyChangesUnlessInTransaction(TQVNCursor* Cursor);
    // The end of DeleteTable for the kinds whose deleted tables go at once:
    // the database object destroys this table, unless it stays for its
    // cursors at design time. The caller returns at once afterwards.
    void FreeDeletedTable(bool DesignMode);

    // The numbering base of the named index's positions, as the opened
    // index gives it; 20018 for a table without indexes.
    virtual int32_t GetIndexMaxEntriesPerPage(int32_t IndexID);
    // Every definition of the list, in order, gets a new object id from the
    // database.
    void AssignNewObjectIds(TQVNMetaObjectDefs& Defs);

    bool FIsRepairing = false;
    // Set by the kind, which keeps the pages alive as long as the table.
    TQVNPageManager* FPageManager = nullptr;
    TQVNDatabaseData* FDatabaseData;
    std::string FTableName;
    TQVNCompression FBLOBCompression{acaNone, 0, aclNone};
    bool FActive = false;
    std::unique_ptr<TQVNBaseFieldManager> FFieldManager;
    std::unique_ptr<TQVNBaseConstraintManager> FConstraintManager;
    std::unique_ptr<TQVNBaseRecordManager> FRecordManager;
    std::unique_ptr<TQVNBaseIndexManager> FIndexManager;
    std::vector<TQVNCursor*> FCursorList;
    bool FDisableTempFiles = false;

private:
    class TRecordOperationRun;

    TQVNDatabaseData& OwningDatabase() const;
    void CheckRecordOperation(TQVNCursor& Cursor, int32_t NoRecordManagerCode, int32_t NoRecordBufferCode,
                              bool NeedsEditBuffer) const;
    // After an insert or update: shown when the cursor's view lets the
    // record through, else hidden.
    void ShowStoredRecordInBitmap(TQVNCursor& Cursor) noexcept;
    // Whether the cursor's current record is still stored.
    bool StoredRecordExists(TQVNCursor& Cursor);
    // The record a cursor stands on once its current one is deleted: the
    // next one, else the prior one; the cursor is left as it was.
    bool FindRecordAfterDelete(TQVNCursor& Cursor, TQVNPageItemID& NeighbourID);
};

// The open-database object: one per open database and process, shared by
// every session connected to it and every open table of it. It owns its open
// table objects and its recursive section, the only lock of what the storage
// engine keeps in memory for the database. Kinds: a database file, the
// in-memory database and the temporary database.
//
// Ownership: the session layer's list of open databases owns each object (a
// std::unique_ptr per entry); an object made only to create a database file
// belongs to its maker. The owner takes the object out of the list and calls
// Free before destroying it, or lets FreeIfNoSessionsConnected free it. On
// the way out the object also asks the list to forget it, so a list entry
// never outlives its object.
// The page manager is the kind's: the base only reaches it.
// Thread safety: the slots but FreeIfNoSessionsConnected, and TableExists,
// take the lock; a caller that reads the lists while other threads use the
// database holds it around the reading. Free and destruction are the owner's,
// once nobody else uses the object.
class TQVNDatabaseData {
public:
    // TryCount 20, DelayMS 50, single-user, no page manager.
    TQVNDatabaseData() = default;
    TQVNDatabaseData(const TQVNDatabaseData&) = delete;
    TQVNDatabaseData& operator=(const TQVNDatabaseData&) = delete;
    // Does whatever Free has not done, without raising.
    virtual ~TQVNDatabaseData();

    // Slots, in the engine's order.
    // The session is served as session 0; the disk kind numbers its sessions.
    virtual void ConnectSession(TQVNBaseSession& Session);
    virtual void DisconnectSession(TQVNBaseSession& Session);
    // When no session is connected, frees this object, which Owner must hold
    // (std::invalid_argument otherwise), and answers True: Owner is then
    // empty, so no caller is left holding a freed object. False leaves
    // everything as it was. Takes no lock.
    virtual bool FreeIfNoSessionsConnected(std::unique_ptr<TQVNDatabaseData>& Owner);
    // Appends the names of the open table objects, in list order.
    virtual void GetTablesList(TQVNStringList& List);
    virtual void CreateDatabase() {}
    // A new table object of the kind for the cursor's table, named after it
    // and handed to AddTableData.
    virtual TQVNTableData* CreateTableData(TQVNCursor& Cursor) = 0;
    // The first open table, in list order, whose name equals the cursor's
    // table name once both are upper-cased; nil when none.
    virtual TQVNTableData* FindTableData(TQVNCursor& Cursor);
    virtual TQVNTableData* FindOrCreateTableData(TQVNCursor& Cursor);
    // The object ids that metadata definitions carry.
    virtual int32_t GetNewObjectId() = 0;
    // Applies the session's page changes when there is a page manager.
    virtual void Commit(int32_t SessionID, bool DoFlushBuffers);
    // Cancels the session's page changes when there is a page manager, then
    // rolls back every open table, page manager or not.
    virtual void Rollback(int32_t SessionID);
    virtual void FlushBuffers() {}

    // Frees the open tables, always the first of the list, and leaves the
    // process-wide list of open databases. A kind whose own release may
    // raise, or whose tables need its structures, overrides it, does its
    // part first and then calls this; the owner calls it before destruction.
    virtual void Free();

    void Lock() { FCSect.lock(); }
    void Unlock() { FCSect.unlock(); }
    // Whether GetTablesList names the table, ignoring case by the collation.
    bool TableExists(const std::string& TableName);
    // Takes one of its tables out of the list and destroys it, for a kind
    // whose deleted tables go at once; nobody may use the table afterwards.
    // std::invalid_argument for a table not in the list.
    void FreeTableData(TQVNTableData* TableData);

    const std::vector<TQVNBaseSession*>& SessionList() const { return FSessionList; }
    const std::vector<std::unique_ptr<TQVNTableData>>& TableDataList() const { return FTableDataList; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value) { FDatabaseName = Value; }
    TQVNPageManager* PageManager() const { return FPageManager; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MultiUser() const { return FMultiUser; }
    void SetMultiUser(bool Value) { FMultiUser = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value) { FSessionName = Value; }

protected:
    // Appends a new table object made with this database object (else
    // std::invalid_argument); answers it.
    TQVNTableData* AddTableData(std::unique_ptr<TQVNTableData> TableData);
    // For the in-process kinds: deletes every table through its
    // DeleteTable, the first each time; a table that stays is freed here. A
    // nil entry raises NilEntryCode.
    void DeleteEveryTable(int32_t NilEntryCode);

    std::recursive_mutex FCSect;
    std::vector<TQVNBaseSession*> FSessionList;
    std::vector<std::unique_ptr<TQVNTableData>> FTableDataList;
    std::string FDatabaseName;
    TQVNPageManager* FPageManager = nullptr;
    bool FReadOnly = false;
    int32_t FTryCount = 20;
    int32_t FDelayMS = 50;
    bool FMultiUser = false;
    std::string FSessionName;

private:
    void FreeTablesAndLeaveOpenDatabaseList() noexcept;

    bool FLeftOpenDatabaseList = false;
};
