#pragma once
// What every table kind shares: the field manager (field definitions, the
// record in memory and on disk, default values for new records and the
// table's autoincrement counters), the abstract record store, a cursor's
// record visibility bitmap, and the open-table object they serve.
#include <cstdint>
#include <memory>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNTypesDefs.h"
#include "platform/os/Stream.h"

class TQVNTableData;
class TQVNKeyPath;

// Thread safety: none of its own; its table's owner serialises the callers.
class TQVNBaseFieldManager {
public:
    explicit TQVNBaseFieldManager(TQVNTableData* tableData) : FTableData(tableData) {}
    TQVNBaseFieldManager(const TQVNBaseFieldManager&) = delete;
    TQVNBaseFieldManager& operator=(const TQVNBaseFieldManager&) = delete;
    virtual ~TQVNBaseFieldManager() = default;

    // The field's next value, stored as its last. 30402 / 30403 for a field
    // number outside the definitions / the counters; 20160 past the maximum
    // (the passed value stays stored) or for a step leaving the Int64 range
    // (the last value unchanged), unless the counter cycles.
    virtual int64_t InternalGetNextAutoinc(int32_t fieldNo);
    // Constant defaults and evaluated default expressions, BLOB fields
    // excepted; 20056 for a value longer than its field, which then stays as
    // it was.
    virtual void ApplyDefaultValuesToRecordBuffer(TQVNBaseSession* session, uint8_t* recordBuffer);
    // NULL autoincrement fields get the next value; a value given moves the
    // counter up when it is larger.
    virtual void ApplyAutoincsToRecordBuffer(TQVNBaseSession& session, uint8_t* recordBuffer);
    // The next value, remembered by the session as its last for the field.
    virtual int64_t GetNextAutoinc(TQVNBaseSession& session, int32_t fieldNo);
    // The session's last value for the field; without one 30012 in a
    // multi-user session, else the table's last value (0 for other fields).
    virtual int64_t GetLastAutoinc(TQVNBaseSession& session, int32_t fieldNo);

    void LoadMetadata(platform::TStream& stream);
    void SaveMetadata(platform::TStream& stream) const;
    // The autoincrement section of the most-updated data at buffer + offset:
    // n (Int32), then n Int64 values; offset moves past it. Both check the
    // section against bufferLength first (20164).
    void LoadMostUpdated(const uint8_t* buffer, int32_t bufferLength, int32_t& offset);
    void SaveMostUpdated(uint8_t* buffer, int32_t bufferLength, int32_t& offset) const;
    void RecalcFieldOffsets() { FFieldDefs.RecalcFieldOffsets(); }
    void InitLastAutoIncValues();
    // Both zero-fill the target first.
    void DiskRecordBufferToMemRecordBuffer(const uint8_t* diskRecordBuffer, uint8_t* memRecordBuffer) const;
    void MemRecordBufferToDiskRecordBuffer(const uint8_t* memRecordBuffer, uint8_t* diskRecordBuffer) const;
    // Null bitmaps, then each field's stored bytes at its memory offset.
    bool CompareRecordBuffers(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2) const;
    // 10421 when the first BLOB field has block size 0.
    bool BlobFieldsPresent() const;
    void UpdateLastAutoinc(TQVNBaseSession& session, int32_t fieldNo, int64_t insertedValue);

    TQVNFieldDefs& FieldDefs() { return FFieldDefs; }
    const TQVNFieldDefs& FieldDefs() const { return FFieldDefs; }
    TQVNTableData* TableData() const { return FTableData; }
    const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

private:
    const TQVNFieldDef& AutoincField(int32_t fieldNo) const;
    void RememberInSession(TQVNBaseSession& session, const TQVNFieldDef& field, int64_t value) const;

    TQVNFieldDefs FFieldDefs;
    TQVNTableData* FTableData;
    std::vector<int64_t> FLastAutoIncValues;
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
    virtual void Empty(int32_t sessionID) = 0;
    // Stores a copy of the record buffer; False when it was not stored.
    virtual bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer, TQVNPageItemID& recordID) = 0;
    virtual bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TQVNPageItemID& recordID) = 0;
    virtual bool DeleteRecord(int32_t sessionID, TQVNPageItemID& recordID) = 0;
    // Reads or moves in physical order; the request's IndexID is ignored.
    // grmCurrent on a record that no longer exists answers grrError: the
    // index manager and the scans tell a vanished record by it. grmNext from
    // FirstPosition reads the first record, grmPrior from LastPosition the
    // last; past either end grrEOF or grrBOF.
    virtual void GetRecordBuffer(int32_t sessionID, TQVNNavigationInfo& navigationInfo) = 0;
    // Negative, 0 or positive by physical order.
    virtual int CompareRecordID(const TQVNPageItemID& recordID1, const TQVNPageItemID& recordID2) = 0;
    // Counted from the first record in physical order; for cost estimates only.
    virtual int64_t GetApproximateRecNo(int32_t sessionID, const TQVNPageItemID& recordID) = 0;

    int64_t RecordCount() const { return FRecordCount; }
    // Caches built over the records keep a copy and compare it for equality.
    int32_t TableState() const { return FTableState; }
    int32_t RecordBufferSize() const { return FRecordBufferSize; }

protected:
    // A kind calls it on every change of its record set. Past the largest
    // Integer it goes on at 0 instead of overflowing (only equality counts),
    // and it never turns negative: -1 means "none" to a new bitmap and to a
    // cursor's index position cache.
    void AdvanceTableState() { FTableState = FTableState >= 0 && FTableState < INT32_MAX ? FTableState + 1 : 0; }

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
    explicit TQVNRecordBitmap(TQVNTableData* aTableData);
    TQVNRecordBitmap(const TQVNRecordBitmap&) = delete;
    TQVNRecordBitmap& operator=(const TQVNRecordBitmap&) = delete;

    // The number of visible records.
    int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }
    // Set bits before the record's bit plus 1, whether that bit is set or
    // not; -1 when the bit lies at or beyond Size.
    int64_t GetRecNoByRecordID(const TQVNPageItemID& recordID) const;
    int64_t GetRecNoByIndexPos(int32_t indexID, const TQVNKeyPath& indexPos) const;
    // The RecNo-th visible record (1-based).
    TQVNPageItemID GetRecordIDByRecNo(int64_t recNo) const;
    void GetIndexPosByRecNo(int32_t indexID, int64_t recNo, TQVNKeyPath& indexPos) const;
    // False at or beyond Size.
    bool IsRecordVisible(const TQVNPageItemID& recordID) const;
    bool IsRecordVisible(int32_t indexID, const TQVNKeyPath& indexPos) const;
    // On an index-based bitmap a record id has no bit: both only Clear it,
    // so it is rebuilt. Otherwise the array grows to take the bit, new bits
    // clear.
    void ShowRecord(const TQVNPageItemID& recordID);
    void HideRecord(const TQVNPageItemID& recordID);
    void ShowRecord(int32_t indexID, const TQVNKeyPath& indexPos);
    void HideRecord(int32_t indexID, const TQVNKeyPath& indexPos);
    void SetAllBits() { FBitmap.SetAllBits(); }
    // Inactive, size 0.
    void Clear();
    // The next visible record after the current one's bit in the direction,
    // or from the first (last) bit with restart. A current bit beyond Size
    // searches backward from the last bit.
    bool FindRecord(bool restart, bool goForward, const TQVNPageItemID& curRecordID,
                    TQVNPageItemID& foundRecordID) const;
    bool FindRecord(bool restart, bool goForward, const TQVNKeyPath& curIndexPos, TQVNKeyPath& foundRecordIndexPos,
                    int32_t indexID) const;

    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }
    bool IndexBased() const { return FIndexBased; }
    void SetIndexBased(bool value) { FIndexBased = value; }
    int32_t TableState() const { return FTableState; }
    void SetTableState(int32_t value) { FTableState = value; }
    int64_t Size() const { return FBitmap.Size(); }
    void SetSize(int64_t value);
    // The table's records changed since the bits were built; always so for a
    // table without a record manager.
    bool Outdated() const;

private:
    void SetVisible(int64_t bitNo, bool value);
    int64_t GetRecNoByBitNo(int64_t bitNo) const;
    bool IsBitSet(int64_t bitNo) const;
    int32_t GetBitNoByRecNo(int64_t recNo) const;
    bool FindBitNo(bool restart, bool goForward, int64_t curBitNo, int32_t& foundBitNo) const;

    TQVNBitsArray FBitmap;
    TQVNTableData* FTableData;
    bool FActive = false;
    bool FIndexBased = false;
    int32_t FTableState = -1;
};

// The open-table object: one per open table of a database, shared by every
// cursor that has the table open. The kinds supply the record store and the
// table's bitmap record numbers: a dense numbering of the record slots in
// which every record id has exactly one number below GetBitmapSize.
class TQVNTableData {
public:
    explicit TQVNTableData(TQVNDatabaseData* aDatabaseData) : FDatabaseData(aDatabaseData) {}
    TQVNTableData(const TQVNTableData&) = delete;
    TQVNTableData& operator=(const TQVNTableData&) = delete;
    virtual ~TQVNTableData() = default;

    virtual void CreateRecordManager() = 0;
    virtual int64_t GetBitmapSize(int32_t sessionID) = 0;
    virtual int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& recordID) = 0;
    virtual TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t bitmapRecNo) = 0;

    // Bit numbers of index-based bitmaps: the position read as a number in
    // base GetMaxEntriesPerPage + 1 of the index, and back.
    int64_t GetBitmapRecNoByIndexPosition(int32_t indexID, const TQVNKeyPath& indexPos);
    void GetIndexPositionByBitmapRecNo(int32_t indexID, TQVNKeyPath& indexPos, int64_t bitmapRecNo);

    TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }
    TQVNBaseRecordManager* RecordManager() const { return FRecordManager.get(); }

protected:
    // The numbering base of the named index's positions.
    virtual int32_t GetIndexMaxEntriesPerPage(int32_t indexID) = 0;

    TQVNDatabaseData* FDatabaseData;
    std::unique_ptr<TQVNBaseRecordManager> FRecordManager;
};
