#pragma once
// The field manager every table kind uses: its field definitions, the record
// in memory and on disk, default values for new records and the table's
// autoincrement counters.
#include <cstdint>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNTypesDefs.h"
#include "platform/os/Stream.h"

class TQVNTableData;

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
