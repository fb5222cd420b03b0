#pragma once
// The record stores of the in-process table kinds: the memory table's, which
// keeps every record in one growing array with a delete bit per slot, and the
// temporary table's, which appends records to memory up to a share of the
// free memory and spills the rest to a temporary file.
#include <cstdint>
#include <memory>
#include <vector>

#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngine.h"

// Record ids: PageNo is the slot index, ItemNo always 0. Slots of deleted
// records stay empty until the table holds no record; then indexes restart
// at 0.
// Thread safety: none of its own; its table's lock serialises the callers.
class TQVNMemoryRecordManager : public TQVNBaseRecordManager {
public:
    // 10011 for a record size of 0 (unless in design mode) or below 0.
    TQVNMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy);
    ~TQVNMemoryRecordManager() override;

    void Empty(int32_t SessionID) override;
    // False when the record could not be stored (no memory left, no index).
    bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override;
    // False for an index outside the live range or a deleted slot.
    bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override;
    // Deleting the last record moves RecordID to the new last record.
    bool DeleteRecord(int32_t SessionID, TQVNPageItemID& RecordID) override;
    // 10019 when a found record cannot be copied (no record buffer given).
    void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) override;
    int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) override;
    int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) override;
    // Slots in key order lie anywhere in the array: a walk asks for the
    // records a few entries ahead so that their reads overlap.
    void ExpectRecord(const TQVNPageItemID& RecordID) const override {
        if (RecordID.PageNo >= 0 && RecordID.PageNo < FAllocatedRecordCount) __builtin_prefetch(Slot(RecordID.PageNo));
    }

    // Record numbers are 1-based positions among the live records in index
    // order. The index of record number RecNo; RecordCount + 1 answers the
    // index a new record would take. -1 outside 1..RecordCount + 1.
    int64_t GetIndexByRecNo(int64_t RecNo) const;
    // The live records at or below Index; -1 outside the allocated slots.
    int64_t GetRecNoByIndex(int64_t Index) const;

    int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    int32_t FirstRecordID() const { return FFirstRecordID; }
    int32_t LastRecordID() const { return FLastRecordID; }
    bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

private:
    uint8_t* Slot(int32_t Index) const { return FRecordBuffer + int64_t(Index) * FRecordBufferSize; }
    bool IsDeleted(int32_t Index) const;
    // The nearest live slot from Index towards the end (Step 1) or the start
    // (Step -1), Index included, within [FFirstRecordID, FLastRecordID]; -1
    // when there is none.
    int32_t FindLive(int64_t Index, int Step) const;
    void Grow(int64_t NeededIndex);
    void FreeBuffers() noexcept;

    uint8_t* FRecordBuffer = nullptr;
    // Bit i set: no live record in slot i. Every byte ever allocated starts
    // with all bits set, so scans may read any allocated byte.
    uint8_t* FDeleteFlagBuffer = nullptr;
    int32_t FAllocatedRecordCount = 0;
    int32_t FAllocRecordsBy;
    int32_t FFirstRecordID = 0;
    int32_t FLastRecordID = 0;
    // Entry b: live records (0 bits) in the flag byte b.
    uint8_t FBitsTable[256];
    bool FNoRecordsDeleted = true;
};

// Append-only store. Record ids are the 0-based insertion number as a 48-bit
// value: PageNo holds bits 0 to 31, ItemNo bits 32 to 47. Records below
// MaxCachedRecordCount live in memory, later ones in a temporary spill file
// (unless temporary files are disabled), through a one-record write buffer.
// Thread safety: none of its own; its table's lock serialises the callers.
class TQVNTemporaryRecordManager : public TQVNBaseRecordManager {
public:
    // 10124 for a record size of 0 or below. The memory budget is fixed here.
    TQVNTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage, int32_t AllocRecordsBy,
                               bool DisableTempFiles);
    ~TQVNTemporaryRecordManager() override;

    // Also deletes the spill file.
    void Empty(int32_t SessionID) override;
    bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override;
    // Records are never changed one by one: both answer False.
    bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override;
    bool DeleteRecord(int32_t SessionID, TQVNPageItemID& RecordID) override;
    // Forgets the last record added, for a table whose indexes refused it:
    // the store never keeps a record the table could not take whole. The
    // next record takes its number and place.
    void TakeBackLastRecord();
    // Reading a found record raises 10127 (memory), 10125/10128 (writing out
    // the waiting record), 10129 or 10130 (spill file).
    void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) override;
    int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) override;
    // The bytes of the records while they all lie in memory; -1 once one
    // went to the spill file.
    int64_t BytesInMemory() const;
    // The record numbered i becomes the one RecordIDs[i] names; every record
    // must be named once and lie in memory (std::logic_error otherwise,
    // nothing changed).
    void Reorder(const std::vector<TQVNPageItemID>& RecordIDs);
    // Exact: the number + 1, or -1 beyond the last record.
    int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) override;

    static int64_t RecordNumberOf(const TQVNPageItemID& RecordID);
    static TQVNPageItemID RecordIDOf(int64_t RecordNumber);
    // Records kept in memory for a budget of a tenth of FreeMemory, within
    // one allocator block; never above the largest Integer.
    static int32_t MaxCachedRecordCountFor(int64_t FreeMemory, int32_t RecordBufferSize);
    // Where record RecordNumber (at or above MaxCachedRecordCount) lies in
    // the spill file.
    static int64_t SpillFileOffset(int64_t RecordNumber, int32_t MaxCachedRecordCount, int32_t RecordBufferSize);

    int32_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
    int32_t CachedRecordCount() const { return FCachedRecordCount; }
    int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    bool DisableTempFiles() const { return FDisableTempFiles; }
    // Empty until the first record spills.
    std::string SpillFileName() const;

private:
    bool InCache(int64_t RecordNumber) const;
    void GrowCache();
    void WriteTempPage();
    void ReadRecord(int64_t RecordNumber, uint8_t* RecordBuffer);

    int32_t FRecordsPerPage;
    int32_t FPageSize = 0;
    int32_t FCachedRecordCount = 0;
    uint8_t* FCache = nullptr;
    int32_t FAllocatedRecordCount = 0;
    uint8_t* FTempPage = nullptr;
    int32_t FTempPageRecordCount = 0;
    std::unique_ptr<TQVNFileStream> FTempPageFile;
    int32_t FMaxCachedRecordCount = 0;
    int32_t FAllocRecordsBy;
    bool FDisableTempFiles;
};
