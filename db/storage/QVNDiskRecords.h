#pragma once
// Records of a disk table: the view over one record page (a presence bitmap,
// then fixed-size slots) and the disk table's record store, which keeps its
// records on such pages, finds pages with room and numbers records through
// the table's record-page index, and keeps the record count and change
// counter its owner stores in the table's most-updated file.
//
// Record page data: ceil(MaxRecordsOnPage / 8) bitmap bytes, bit i (least
// significant first) set when slot i holds a record, then MaxRecordsOnPage
// slots of the disk record size. A freed slot keeps its bytes; only its bit
// is cleared. A slot number at or above MaxRecordsOnPage (a damaged record
// id) is a free slot to every operation and is never read or written.
//
// Thread safety: none of their own; the owning table's lock serialises the
// callers.
#include <cstdint>
#include <memory>

#include "db/foundation/QVNPageItemID.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNPage.h"
#include "platform/os/Stream.h"

class TQVNDiskPageManager;
class TQVNDiskTableData;
class TQVNInternalDBTransactedAccessFile;

// A short-lived view over a record page taken from the page cache; it owns
// neither the page nor a buffer.
class TQVNSmallRecordPage {
public:
    // 20140 when the slots do not fit the page's data.
    TQVNSmallRecordPage(TQVNPage* Page, int32_t RecordBufferSize, int32_t MaxRecordsOnPage);

    // The lowest free slot; 20141 when the page is full.
    void AddRecord(const uint8_t* RecordBuffer, TQVNPageItemID& RecordID);
    // False, changing nothing, when the slot is free.
    bool UpdateRecord(const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID);
    bool DeleteRecord(const TQVNPageItemID& RecordID);
    bool GetRecordBuffer(const TQVNPageItemID& RecordID, uint8_t* RecordBuffer) const;
    // The slot's stored bytes in the page; nil when the slot is free.
    const uint8_t* RecordData(const TQVNPageItemID& RecordID) const;
    // A hint that the slot will be read soon: its bytes are brought near.
    void ExpectRecord(const TQVNPageItemID& RecordID) const;
    // Lowest / highest occupied slot: 20143 / 20144 on an empty page.
    void GetFirstRecordID(TQVNPageItemID& RecordID) const;
    void GetLastRecordID(TQVNPageItemID& RecordID) const;
    // Nearest occupied slot above / below RecordID's; False when none.
    bool GetNextRecordID(TQVNPageItemID& RecordID) const;
    bool GetPriorRecordID(TQVNPageItemID& RecordID) const;
    // The RecNoOnPage-th occupied slot, 0-based; 20146 beyond the records.
    void GetRecordID(int32_t RecNoOnPage, TQVNPageItemID& RecordID) const;
    // Occupied slots below RecordID's.
    void GetRecNoOnPage(const TQVNPageItemID& RecordID, int32_t& RecNoOnPage) const;

    // Occupied slots among the first MaxRecordsOnPage.
    int64_t RecordCount() const;
    int32_t RecordDataOffset() const { return FRecordDataOffset; }

private:
    bool IsOccupied(int32_t Slot) const;
    uint8_t* SlotData(int32_t Slot) const;
    // The nearest occupied slot from From towards the end (Step 1) or the
    // start (Step -1), From included; -1 when none.
    int32_t FindOccupied(int32_t From, int Step) const;

    TQVNPage* LPage;
    int32_t FRecordBufferSize;
    int32_t FMaxRecordsOnPage;
    int32_t FRecordDataOffset;
};

// Record ids: PageNo the record page, ItemNo the slot. Every page is taken
// from the page cache and put back on every path, but for the page of the
// record a read lands on: the session keeps that one for its next step
// (the page manager hands it back wherever another take needs it).
class TQVNDiskRecordManager : public TQVNBaseRecordManager {
public:
    // The record-page index is made here without a tree (root -1).
    TQVNDiskRecordManager(TQVNDiskPageManager* PageManager, TQVNBaseFieldManager* FieldManager,
                          TQVNInternalDBTransactedAccessFile* MostUpdatedFile, TQVNDiskTableData* TableData);
    ~TQVNDiskRecordManager() override;

    // Once, after construction: the record sizes, the scratch buffer, the
    // slots per page (20174 when a record does not fit a page); RecordCount
    // and TableState 0.
    void Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, int32_t FieldCount);

    // The owning table's id: compared with record page headers and written
    // into new ones. The table sets it before any page operation, and again
    // whenever its id becomes known (a table being created).
    int32_t TableID() const { return FTableID; }
    void SetTableID(int32_t Value) { FTableID = Value; }

    // The 8 bytes at Buffer + Offset: TableState (Int32), then the low 32
    // bits of RecordCount (loaded with the high half 0). 20164 when the slice
    // passes BufferLength. Offset moves past it.
    void LoadMostUpdated(const uint8_t* Buffer, int32_t BufferLength, int32_t& Offset);
    void SaveMostUpdated(uint8_t* Buffer, int32_t BufferLength, int32_t& Offset) const;
    // The record-page index's root page number (Int32).
    void LoadMetadata(platform::TStream& Stream);
    void SaveMetadata(platform::TStream& Stream) const;
    // A new empty index in the table-creation session -2.
    void CreateRecordPageIndex();

    // Releases every record page; the index keeps its root. TableState
    // advances (it never goes back, so caches built over the old records
    // cannot take the emptied table for the one they saw).
    void Empty(int32_t SessionID) override;
    // False for every failure. In all three the counters move only when the
    // operation succeeds; page changes of a failed one stay in the session
    // for its owner to cancel.
    bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override;
    // False when the slot is free or its page is not this table's record
    // page; errors reading the page propagate.
    bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override;
    // The same; a page left without records is released and leaves the index.
    bool DeleteRecord(int32_t SessionID, TQVNPageItemID& RecordID) override;
    // Physical order: index page order, then slot order. A current page that
    // is gone (freed, or reused by anything else) is stepped over: forward
    // to the first listed page above it, backward to the last below it.
    void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) override;
    void GetRecordBuffers(int32_t SessionID, const TQVNPageItemID* IDs, uint8_t* const* Buffers,
                          TQVNGetRecordResult* Results, size_t Count, size_t& Done) override;
    int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) override;
    // RecordCount div 2, whatever the id.
    int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) override;

    // Empty, then drops the index with its pages.
    void Delete(int32_t SessionID);
    // 1-based positions in physical order; 20113 beyond RecordCount.
    void SetRecNo(int32_t SessionID, int64_t RecNo, TQVNPageItemID& RecordID);
    void GetRecNo(int32_t SessionID, const TQVNPageItemID& RecordID, int64_t& RecNo);
    // A new index over every page of the file that is this table's live
    // record page holding records; RecordCount becomes their sum. The old
    // index's pages are not freed; TableState stays.
    void RebuildRecordPageIndex(int32_t SessionID);
    // 20292 when the index's counts do not add up to RecordCount. On the
    // repair road also when a listed page is not this table's live record
    // page, is free in the file's page map, or holds another number of
    // records than the index says.
    void ValidateRecordPageIndex(int32_t SessionID, bool RepairRoad = false);

    TQVNBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
    int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
    int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
    TQVNInternalDBTransactedAccessFile* MostUpdatedFile() const { return LMostUpdatedFile; }
    TQVNDiskTableData* TableData() const { return LTableData; }

    // Slots per page for a page data size and disk record size, by the
    // stored format's floating-point rule; 0 when a record does not fit.
    static int32_t CalcMaxRecordsOnPage(int32_t PageDataSize, int32_t DiskRecordBufferSize);

private:
    class TPageHold;

    // Page 0 and the file's page maps never hold records.
    bool CanBeRecordPage(int32_t PageNo) const;
    // A record page taken for a change of one slot.
    TQVNPage* TakeForSlotChange(int32_t SessionID, int32_t PageNo);
    // Whether a page reached through a record id is this table's live
    // record page.
    bool IsRecordPageValid(const TQVNPage& Page) const;
    // The same for the current record's page, which another session may have
    // taken away; 20153 for a page no session could have left there.
    bool IsRecordPageStillOurs(const TQVNPage& Page) const;
    // The current record's page, or nullptr when it is gone.
    TQVNPage* TakeCurrentPage(int32_t SessionID, int32_t PageNo);
    // Reads the first (Forward) or last record of the nearest listed valid
    // page beyond FromPageNo; False when there is none.
    bool StepToListedPage(int32_t SessionID, int32_t FromPageNo, bool Forward, TQVNPageItemID& RecordID,
                          uint8_t* RecordBuffer);
    // The slot straight from the page into the memory buffer, if one is
    // given; False when the slot is free.
    bool ReadRecord(const TQVNSmallRecordPage& Page, const TQVNPageItemID& RecordID, uint8_t* RecordBuffer) const;
    // The same; NotFoundCode when the slot is free.
    void ReadSlot(const TQVNSmallRecordPage& Page, const TQVNPageItemID& RecordID, uint8_t* RecordBuffer,
                  int32_t NotFoundCode);
    TQVNSmallRecordPage View(TQVNPage* Page) const;

    std::unique_ptr<TQVNBTreeRecordPageIndex> FRecordPageIndex;
    TQVNDiskPageManager* LPageManager;
    TQVNBaseFieldManager* LFieldManager;
    TQVNInternalDBTransactedAccessFile* LMostUpdatedFile;
    int32_t FMaxRecordsOnPage = 0;
    int32_t FDiskRecordBufferSize = 0;
    uint8_t* FTempDiskRecordBuffer = nullptr;
    TQVNDiskTableData* LTableData;
    int32_t FTableID = -1;
};
