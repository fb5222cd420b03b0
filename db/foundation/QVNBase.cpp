#include "db/foundation/QVNBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/Exception.h"

using namespace platform;

namespace {

[[noreturn]] void Abstract() { throw EAbstractError(); }

[[noreturn]] void RaiseInvalidFieldNo(int32_t code, int32_t fieldNo, int32_t fieldCount) {
    throw EQVNException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, fieldCount});
}

void CheckFieldNo(int32_t code, int32_t fieldNo, int32_t fieldCount) {
    if (fieldNo < 0 || fieldNo >= fieldCount) RaiseInvalidFieldNo(code, fieldNo, fieldCount);
}

// Declared types whose data lives in BLOB streams, not in the record.
bool IsBlobDeclaredType(TQVNAdvancedFieldType t) {
    return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}

bool IsIntegerBaseFieldType(TQVNBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }

// Bytes of the platform dataset's buffer for an integer field of the
// declared type; 0 where the dataset takes the record's bytes as they are.
int32_t DatasetIntegerSize(TQVNAdvancedFieldType t) {
    switch (AdvancedFieldTypeToFieldType(t)) {
        case ftSmallint:
        case ftWord: return 2;
        case ftInteger:
        case ftAutoInc: return 4;
        case ftLargeint: return 8;
        default: return 0;
    }
}

// A field's bytes must lie inside the record layout its list computes, and
// its declared type must be the one its storage type was sized for: stored
// metadata carries both, and the conversions below go by the declared type.
void CheckFieldInLayout(int32_t fieldNo, const TQVNFieldDefs& fieldDefs, const TQVNFieldDef& field) {
    const int64_t end = int64_t{field.MemoryOffset} + field.MemoryDataSize;
    if (field.MemoryOffset < fieldDefs.NullBitmapSize() || field.MemoryDataSize < 0 ||
        end > fieldDefs.GetMemoryRecordBufferSize() ||
        AdvancedFieldTypeToBaseFieldType(field.AdvancedFieldType) != field.BaseFieldType)
        throw EQVNException(10002,
                            "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                            {fieldNo, field.MemoryOffset, field.MemoryDataSize});
}

std::atomic<TQVNLocalEngineServices*> gLocalEngineServices{nullptr};
std::atomic<TQVNOpenDatabaseList*> gOpenDatabaseList{nullptr};

}  // namespace

// ---- field access ----

int64_t ReadRecordInteger(const uint8_t* p, int32_t size, bool isSigned) {
    uint64_t u = 0;
    for (int32_t i = 0; i < size; ++i) u |= uint64_t{p[i]} << (8 * i);
    if (isSigned && size > 0 && size < 8 && (p[size - 1] & 0x80)) u |= ~uint64_t{0} << (8 * size);
    return static_cast<int64_t>(u);
}

void WriteRecordInteger(uint8_t* p, int64_t value, int32_t size) {
    const auto u = static_cast<uint64_t>(value);
    for (int32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

bool IsSignedIntegerBaseFieldType(TQVNBaseFieldType t) { return t >= bftSignedInt8 && t <= bftSignedInt64; }

bool GetFieldValueFromRecordBuffer(int32_t fieldNo, const TQVNFieldDefs& fieldDefs, void* buffer,
                                   const uint8_t* recordBuffer) {
    CheckFieldNo(10000, fieldNo, fieldDefs.Count());
    if (!recordBuffer) throw EQVNException(10003, "Nil pointer occured");
    if (GetBufferBit(fieldNo, recordBuffer)) return false;
    const TQVNFieldDef& field = *fieldDefs.GetFieldDef(fieldNo);
    if (!buffer || IsBlobDeclaredType(field.AdvancedFieldType)) return true;
    CheckFieldInLayout(fieldNo, fieldDefs, field);
    const uint8_t* data = recordBuffer + field.MemoryOffset;
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t datasetSize = DatasetIntegerSize(field.AdvancedFieldType);
    if (field.AdvancedFieldType == aftSingle) {
        WriteUnaligned<double>(out, ReadUnaligned<float>(data));
    } else if (field.AdvancedFieldType == aftExtended) {
        WriteUnaligned<double>(out, static_cast<double>(ReadExtended(data)));
    } else if (IsIntegerBaseFieldType(field.BaseFieldType) && datasetSize > field.MemoryDataSize) {
        const int64_t value =
            ReadRecordInteger(data, field.MemoryDataSize, IsSignedIntegerBaseFieldType(field.BaseFieldType));
        WriteRecordInteger(out, value, datasetSize);
    } else {
        std::memcpy(out, data, static_cast<size_t>(field.MemoryDataSize));
    }
    return true;
}

void SetFieldValueInRecordBuffer(int32_t fieldNo, const TQVNFieldDefs& fieldDefs, const void* buffer,
                                 uint8_t* recordBuffer) {
    CheckFieldNo(10004, fieldNo, fieldDefs.Count());
    if (!recordBuffer) throw EQVNException(10003, "Nil pointer occured");
    const TQVNFieldDef& field = *fieldDefs.GetFieldDef(fieldNo);
    const auto* in = static_cast<const uint8_t*>(buffer);
    const TQVNAdvancedFieldType t = field.AdvancedFieldType;
    const bool isNull = !in || ((t == aftChar || t == aftString || t == aftGuid) && in[0] == 0) ||
                        ((t == aftWideChar || t == aftWideString) && ReadUnaligned<uint16_t>(in) == 0);
    if (isNull) {
        SetBufferBit(true, fieldNo, recordBuffer);
        return;
    }
    CheckFieldInLayout(fieldNo, fieldDefs, field);
    uint8_t* data = recordBuffer + field.MemoryOffset;
    if (t == aftSingle) {
        WriteUnaligned<float>(data, static_cast<float>(ReadUnaligned<double>(in)));
    } else if (t == aftExtended) {
        WriteExtended(data, ReadUnaligned<double>(in));
    } else {
        // The low bytes of a wider dataset integer are the record's bytes.
        std::memcpy(data, in, static_cast<size_t>(field.MemoryDataSize));
    }
    SetBufferBit(false, fieldNo, recordBuffer);
}

bool BuffersEqual(const void* buffer1, const void* buffer2, int32_t size) {
    if (!buffer1) throw EQVNException(10122, "Nil pointer occured");
    if (!buffer2) throw EQVNException(10123, "Nil pointer occured");
    return size <= 0 || std::memcmp(buffer1, buffer2, static_cast<size_t>(size)) == 0;
}

// ---- session ----

bool TQVNBaseSession::GetConnected() { Abstract(); }
void TQVNBaseSession::SetConnected(bool) { Abstract(); }
bool TQVNBaseSession::GetSuppressDBHeaderErrors() { Abstract(); }
void TQVNBaseSession::SetSuppressDBHeaderErrors(bool) { Abstract(); }
void TQVNBaseSession::CreateDatabase() { Abstract(); }
void TQVNBaseSession::DeleteDatabase() { Abstract(); }
void TQVNBaseSession::RenameDatabase(const std::string&) { Abstract(); }
void TQVNBaseSession::GetTablesList(std::vector<std::string>&) { Abstract(); }
bool TQVNBaseSession::TableExists(const std::string&) { Abstract(); }
void TQVNBaseSession::StartTransaction() { Abstract(); }
void TQVNBaseSession::Commit(bool) { Abstract(); }
void TQVNBaseSession::Rollback() { Abstract(); }
void TQVNBaseSession::FlushBuffers() { Abstract(); }

void TQVNBaseSession::SetObject(std::unique_ptr<TQVNSessionNamedObject> value) {
    TQVNSessionNamedObject* found =
        value->ObjectID == -1 ? GetObjectByName(value->Name.str()) : GetObjectByID(value->ObjectID);
    if (found == value.get()) {
        // Already stored: the list keeps its one owner.
        static_cast<void>(value.release());
        return;
    }
    if (found) RemoveObject(found);
    FSessionNamedObjectList.push_back(std::move(value));
}

TQVNSessionNamedObject* TQVNBaseSession::GetObjectByName(std::string_view objectName) {
    for (const auto& object : FSessionNamedObjectList)
        if (QVNCompareAnsiText(object->Name.str(), objectName, true) == 0) return object.get();
    return nullptr;
}

TQVNSessionNamedObject* TQVNBaseSession::GetObjectByID(int32_t id) {
    for (const auto& object : FSessionNamedObjectList)
        if (object->ObjectID == id) return object.get();
    return nullptr;
}

void TQVNBaseSession::DeleteObject(int32_t id) {
    if (TQVNSessionNamedObject* found = GetObjectByID(id)) RemoveObject(found);
}

void TQVNBaseSession::RemoveObject(const TQVNSessionNamedObject* object) {
    std::erase_if(FSessionNamedObjectList, [&](const auto& held) { return held.get() == object; });
}

// ---- cursor: slots ----

TQVNCursor::TQVNCursor() = default;
TQVNCursor::~TQVNCursor() = default;

void TQVNCursor::CreateTable(TQVNFieldDefs&, TQVNIndexDefs&, TQVNConstraintDefs&) { Abstract(); }
void TQVNCursor::DeleteTable() { Abstract(); }
void TQVNCursor::EmptyTable() { Abstract(); }
void TQVNCursor::RenameTable(const std::string&) { Abstract(); }
void TQVNCursor::InternalInitFieldDefs() { Abstract(); }
void TQVNCursor::OpenTableByFieldDefs(TQVNFieldDefs&, TQVNIndexDefs&, TQVNConstraintDefs&) { Abstract(); }
void TQVNCursor::CloseTable() { Abstract(); }
void TQVNCursor::LockTableData() { Abstract(); }
void TQVNCursor::UnlockTableData() { Abstract(); }
bool TQVNCursor::LockTable(TQVNLockType, int32_t, int32_t, bool) { Abstract(); }
bool TQVNCursor::UnlockTable(TQVNLockType, bool) { Abstract(); }

void TQVNCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
    TQVNFieldDef* field = FFieldDefs.GetFieldDefByName(fieldName);
    if (!field) throw EQVNException(30345, "Field '%s' not found", {fieldName});
    if (FFieldDefs.GetDefNumberByName(newFieldName) >= 0)
        throw EQVNException(30346, "Cannot rename field '%s'. Field '%s' already exists", {fieldName, newFieldName});
    field->Name = newFieldName;
}

TQVNIndexDefs& TQVNCursor::GetIndexDefs() { return FIndexDefs; }
void TQVNCursor::AddIndex(const TQVNIndexDef&) { Abstract(); }
void TQVNCursor::DeleteIndex(const std::string&) { Abstract(); }
void TQVNCursor::DeleteAllIndexes() { Abstract(); }
std::string TQVNCursor::FindOrCreateIndex(TQVNStringList&, const TQVNStringList&, const TQVNStringList&, bool&) {
    Abstract();
}
bool TQVNCursor::IndexExists(TQVNStringList&, const TQVNStringList&, const TQVNStringList&) { Abstract(); }
void TQVNCursor::CopyFieldValue(int32_t, bool, int32_t, TQVNCursor&) { Abstract(); }
void TQVNCursor::InternalInitRecord(uint8_t*, bool) { Abstract(); }
void TQVNCursor::FreeRecordBuffer(uint8_t*& buffer) { QVNMemoryManager().FreeAndNillMem(buffer); }
int64_t TQVNCursor::GetRecordCount() { Abstract(); }
TQVNGetRecordResult TQVNCursor::GetRecordBuffer(TQVNGetRecordMode) { Abstract(); }
void TQVNCursor::SetRecNo(int64_t) { Abstract(); }
int64_t TQVNCursor::GetRecNo() { Abstract(); }
int32_t TQVNCursor::CompareRecordsOrder(const TQVNPageItemID&, const TQVNPageItemID&) { Abstract(); }
void TQVNCursor::InternalFirst() { Abstract(); }
void TQVNCursor::InternalLast() { Abstract(); }
void TQVNCursor::InternalInsert() { Abstract(); }
void TQVNCursor::InternalEdit() { Abstract(); }
void TQVNCursor::InternalCancel(bool) { Abstract(); }
void TQVNCursor::InternalPost(bool) { Abstract(); }
void TQVNCursor::InternalDelete() { Abstract(); }
bool TQVNCursor::IsRecordLocked() { Abstract(); }
void TQVNCursor::ApplyDistinct(TQVNStringList&, const TQVNStringList&, const TQVNStringList&) { Abstract(); }
void TQVNCursor::ActivateFilters(const std::string&, bool, bool) { Abstract(); }
void TQVNCursor::DeactivateFilters() { Abstract(); }
bool TQVNCursor::Locate(const std::string&, const platform::Variant&, bool, bool) { Abstract(); }
bool TQVNCursor::FindKey(TQVNSearchCondition) { Abstract(); }
bool TQVNCursor::IsAnyRecordMatchCondition(const std::string&, TQVNDataOperator, const TQVNVariant&) { Abstract(); }
std::unique_ptr<TQVNStream> TQVNCursor::CreateBlobReadStream(int32_t) { Abstract(); }
void TQVNCursor::ClearBlobsCacheInRecordBuffer(uint8_t*) { Abstract(); }
TQVNStream* TQVNCursor::InternalCreateBlobStream(bool, bool, int32_t, TQVNBLOBOpenMode, bool) { Abstract(); }
void TQVNCursor::InternalCloseBLOB(int32_t) { Abstract(); }
void TQVNCursor::ClearBLOBStreams(bool) { Abstract(); }
int64_t TQVNCursor::LastAutoincValue(int32_t) { Abstract(); }
void TQVNCursor::BeginBatchUpdate() { Abstract(); }
void TQVNCursor::EndBatchUpdate() { Abstract(); }
void TQVNCursor::CancelBatchUpdate() { Abstract(); }
bool TQVNCursor::CheckConstraints(bool) { Abstract(); }

// ---- cursor: own operations ----

void TQVNCursor::SetIndexName(const std::string& value) {
    FIndexName = value;
    const TQVNMetaObjectDef* index = FIndexDefs.GetDefByName(value);
    FIndexID = index ? index->ObjectID : -1;
}

bool TQVNCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) {
    CheckFieldNo(10005, fieldNo, FVisibleFieldDefs.Count());
    return GetFieldValueFromRecordBuffer(FVisibleFieldDefs.GetFieldDef(fieldNo)->FieldNoReference, FFieldDefs, buffer,
                                         recordBuffer);
}

void TQVNCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) {
    CheckFieldNo(10006, fieldNo, FVisibleFieldDefs.Count());
    SetFieldValueInRecordBuffer(FVisibleFieldDefs.GetFieldDef(fieldNo)->FieldNoReference, FFieldDefs, buffer,
                                recordBuffer);
}

const TQVNFieldDef& TQVNCursor::TableFieldFor(int32_t fieldNo, bool directAccess, int32_t directCode,
                                              int32_t visibleCode) const {
    if (directAccess) {
        CheckFieldNo(directCode, fieldNo, FFieldDefs.Count());
        return *FFieldDefs.GetFieldDef(fieldNo);
    }
    CheckFieldNo(visibleCode, fieldNo, FVisibleFieldDefs.Count());
    // A visible field reads the bit of the table field it shows, which must exist.
    CheckFieldNo(visibleCode, FVisibleFieldDefs.GetFieldDef(fieldNo)->FieldNoReference, FFieldDefs.Count());
    return *FVisibleFieldDefs.GetFieldDef(fieldNo);
}

void TQVNCursor::GetFieldValue(TQVNVariant& value, int32_t fieldNo, bool directAccess) {
    const TQVNFieldDef& field = TableFieldFor(fieldNo, directAccess, 20191, 10317);
    const int32_t bitNo = directAccess ? fieldNo : field.FieldNoReference;
    if (GetBufferBit(bitNo, FCurrentRecordBuffer)) {
        value.SetNull(value.DataType());
        return;
    }
    value.SetData(FCurrentRecordBuffer + field.MemoryOffset, field.MemoryDataSize, field.BaseFieldType, true);
}

void TQVNCursor::SetFieldValue(TQVNVariant& value, int32_t fieldNo, bool directAccess, uint8_t* recordBuffer) {
    uint8_t* record = recordBuffer ? recordBuffer : FCurrentRecordBuffer;
    const TQVNFieldDef& field = TableFieldFor(fieldNo, directAccess, 20192, 20193);
    const int32_t bitNo = directAccess ? fieldNo : field.FieldNoReference;
    if (value.IsNull()) {
        SetBufferBit(true, bitNo, record);
        return;
    }
    // The cast and the size check come first, so a failure leaves the field
    // and its null bit as they were.
    value.Cast(field.BaseFieldType);
    const bool stored = value.CopyDataToAddress(record + field.MemoryOffset, field.MemoryDataSize);
    SetBufferBit(!stored, bitNo, record);
}

void TQVNCursor::ClearStringFieldsGarbage(uint8_t* recordBuffer) {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        if (!IsStringBaseFieldType(field.BaseFieldType) || field.MemoryDataSize <= 0) continue;
        uint8_t* area = recordBuffer + field.MemoryOffset;
        const auto size = static_cast<size_t>(field.MemoryDataSize);
        if (GetBufferBit(i, recordBuffer)) {
            std::memset(area, 0, size);
            continue;
        }
        // A damaged record may hold no terminator: the search stays inside
        // the field, and without one nothing is cleared.
        size_t end = size;
        if (IsWideStringBaseFieldType(field.BaseFieldType)) {
            for (size_t p = 0; p + 1 < size; p += 2)
                if (ReadUnaligned<uint16_t>(area + p) == 0) {
                    end = p;
                    break;
                }
        } else if (const void* zero = std::memchr(area, 0, size)) {
            end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - area);
        }
        if (end < size) std::memset(area + end, 0, size - end);
    }
}

uint8_t* TQVNCursor::AllocateRecordBuffer() {
    return static_cast<uint8_t*>(QVNMemoryManager().AllocMem(FRecordBufferSize));
}

uint8_t* TQVNCursor::AllocateKeyRecordBuffer() {
    return static_cast<uint8_t*>(QVNMemoryManager().GetMem(FKeyBufferSize));
}

void TQVNCursor::InternalInitKeyBuffer(uint8_t* recordBuffer) {
    std::memset(recordBuffer, 0, static_cast<size_t>(std::max(FKeyBufferSize, 0)));
    InternalInitRecord(recordBuffer, false);
}

uint8_t* TQVNCursor::SavePosition() {
    auto* pos = static_cast<uint8_t*>(QVNMemoryManager().GetMem(kQVNSavedPositionSize));
    pos[0] = FirstPosition ? 1 : 0;
    pos[1] = LastPosition ? 1 : 0;
    WriteRecordInteger(pos + 2, CurrentRecordID.PageNo, 4);
    WriteRecordInteger(pos + 6, CurrentRecordID.ItemNo, 2);
    return pos;
}

void TQVNCursor::RestorePosition(const uint8_t* pos) {
    FirstPosition = pos[0] != 0;
    LastPosition = pos[1] != 0;
    CurrentRecordID.PageNo = static_cast<int32_t>(ReadRecordInteger(pos + 2, 4, true));
    CurrentRecordID.ItemNo = static_cast<uint16_t>(ReadRecordInteger(pos + 6, 2, false));
}

void TQVNCursor::FreePosition(uint8_t*& pos) { QVNMemoryManager().FreeAndNillMem(pos); }

void TQVNCursor::ClearRecordBitmap() {
    if (FRecordBitmap) ::ClearRecordBitmap(*FRecordBitmap);
}

void TQVNCursor::DisableRecordBitmap() { ClearRecordBitmap(); }

void TQVNCursor::ApplyProjection(const TQVNStringList& fieldNamesList, const TQVNStringList& aliasList) {
    const auto count = static_cast<int32_t>(fieldNamesList.size());
    if (aliasList.size() != fieldNamesList.size())
        throw EQVNException(10321, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(aliasList.size())});
    if (count == 0) throw EQVNException(10322, "No fields were specified while setting projection");
    FVisibleFieldDefs.Clear();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t tableFieldNo = FFieldDefs.GetDefNumberByName(fieldNamesList[i]);
        if (tableFieldNo < 0) throw EQVNException(10323, "Cannot find field %s", {fieldNamesList[i]});
        auto visible = std::make_unique<TQVNFieldDef>();
        visible->Assign(*FFieldDefs.GetFieldDef(tableFieldNo));
        visible->FieldNoReference = tableFieldNo;
        const std::string& alias = aliasList[i];
        if (!alias.empty()) {
            std::string name = alias;
            for (int32_t suffix = 1; suffix <= count && FVisibleFieldDefs.GetDefNumberByName(name) >= 0; ++suffix)
                name = alias + "_" + std::to_string(suffix);
            visible->Name = name;
        }
        FVisibleFieldDefs.Add(std::move(visible));
    }
}

void TQVNCursor::ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                            int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
    FRangeStartBuffer = startBuffer;
    FRangeEndBuffer = endBuffer;
    FRangeStartKeyFieldCount = startKeyFieldCount;
    FRangeEndKeyFieldCount = endKeyFieldCount;
    FRangeStartExclusive = startExclusive;
    FRangeEndExclusive = endExclusive;
    ClearRecordBitmap();
}

void TQVNCursor::ResetRange() {
    FRangeStartBuffer = nullptr;
    FRangeEndBuffer = nullptr;
    ClearRecordBitmap();
}

void TQVNCursor::SetSQLFilter(TQVNBaseExpression* filterExpr, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) {
    FSQLFilterExpression = filterExpr;
    if (filterExpr) filterExpr->AssignCursor(this, parentQueryAO, parentCursor);
}

// ---- session-layer services ----

TQVNLocalEngineServices* QVNLocalEngineServices() { return gLocalEngineServices.load(); }
void SetQVNLocalEngineServices(TQVNLocalEngineServices* services) { gLocalEngineServices.store(services); }
TQVNOpenDatabaseList* QVNOpenDatabaseList() { return gOpenDatabaseList.load(); }
void SetQVNOpenDatabaseList(TQVNOpenDatabaseList* list) { gOpenDatabaseList.store(list); }
