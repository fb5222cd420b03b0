/*
 * Moves field values between packed record buffers and callers, keeps a session's named objects,
 * and holds the shared state of a table cursor. A record starts with one null bit per field, where
 * a set bit means NULL, and each field's bytes lie at its MemoryOffset. The cursor maps a visible
 * field to its table field through FieldNoReference, then uses the same layout-checked routines as
 * the free functions. Many session and cursor methods here just raise EAbstractError and need a
 * derived class to do the work.
 */
#include "db/foundation/QVNBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNVariantBuffers.h"
#include "platform/data/Variant.h"
#include "platform/os/Exception.h"

using namespace platform;

namespace {

// Being noreturn, it lets the stubs below that declare a result have no return statement.
[[noreturn]] void Abstract() { throw EAbstractError(); }

[[noreturn]] void RaiseInvalidFieldNo(int32_t Code, int32_t FieldNo, int32_t FieldCount) {
    throw EQVNException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, FieldCount});
}

void CheckFieldNo(int32_t Code, int32_t FieldNo, int32_t FieldCount) {
    if (FieldNo < 0 || FieldNo >= FieldCount) RaiseInvalidFieldNo(Code, FieldNo, FieldCount);
}

// Declared types whose data lives in BLOB streams, not in the record.
bool IsBlobDeclaredType(TQVNAdvancedFieldType T) {
    return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo || T == aftWideMemo;
}

// Depends on the enumerators from the first to the last of these standing together; a type
// inserted between them would be treated as an integer.
bool IsIntegerBaseFieldType(TQVNBaseFieldType T) { return T >= bftSignedInt8 && T <= bftUnsignedInt32; }

// Bytes of the platform dataset's buffer for an integer field of the
// declared type; 0 where the dataset takes the record's bytes as they are.
int32_t DatasetIntegerSize(TQVNAdvancedFieldType T) {
    switch (AdvancedFieldTypeToFieldType(T)) {
        case ftSmallint:
        case ftWord: return 2;
        case ftInteger:
        case ftAutoInc: return 4;
        case ftLargeint: return 8;
        default: return 0;
    }
}

// The error's own function keeps the check's path free of its set-up.
[[noreturn]] [[gnu::cold]] void RaiseFieldOutsideLayout(int32_t FieldNo, const TQVNFieldDef& Field) {
    throw EQVNException(10002, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                        {FieldNo, Field.MemoryOffset, Field.MemoryDataSize});
}

// A field's bytes must lie inside the record layout, and its declared type
// must be the one its storage type was sized for: stored metadata carries
// both, and the conversions below go by the declared type. LayoutSize is the
// memory record size the caller's record buffers were made for, or -1 for the
// size the list computes now.
inline void CheckFieldInLayout(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, const TQVNFieldDef& Field,
                               int32_t LayoutSize) {
    // Added in 64 bits, so a large offset and size from stored metadata cannot wrap round to a
    // small end.
    const int64_t end = int64_t{Field.MemoryOffset} + Field.MemoryDataSize;
    // An offset inside the null bitmap is refused too, since writing such a field would overwrite
    // null bits.
    if (Field.MemoryOffset < FieldDefs.NullBitmapSize() || Field.MemoryDataSize < 0 ||
        end > (LayoutSize >= 0 ? LayoutSize : FieldDefs.GetMemoryRecordBufferSize()) ||
        AdvancedFieldTypeToBaseFieldType(Field.AdvancedFieldType) != Field.BaseFieldType)
        RaiseFieldOutsideLayout(FieldNo, Field);
}

std::atomic<TQVNLocalEngineServices*> gLocalEngineServices{nullptr};
std::atomic<TQVNOpenDatabaseList*> gOpenDatabaseList{nullptr};

}  // namespace

// ---- field access ----

int64_t ReadRecordIntegerBytes(const uint8_t* P, int32_t Size, bool IsSigned) {
    // Builds the value from the lowest byte up, whatever the machine's byte order. Size must be at
    // most 8; size 0 gives 0.
    uint64_t u = 0;
    for (int32_t i = 0; i < Size; ++i) u |= uint64_t{P[i]} << (8 * i);
    // Extends the sign by filling the bytes above: the single byte 0xFE becomes -2. Size 8 has
    // none to fill, and a shift by 64 would be undefined.
    if (IsSigned && Size > 0 && Size < 8 && (P[Size - 1] & 0x80)) u |= ~uint64_t{0} << (8 * Size);
    return static_cast<int64_t>(u);
}

// Stores the low Size bytes, lowest first, and drops the rest without an error: 300 in one byte
// becomes 44. A caller that must not lose digits checks first, as CheckIntegerFitsRecord does.
void WriteRecordInteger(uint8_t* P, int64_t Value, int32_t Size) {
    const auto u = static_cast<uint64_t>(Value);
    for (int32_t i = 0; i < Size; ++i) P[i] = static_cast<uint8_t>(u >> (8 * i));
}

namespace {

// BYTE, SHORTINT and CARDINAL fields take their values through a wider
// dataset integer: a value the stored type cannot hold is refused with the
// conversion's error, never stored as its low bytes.
void CheckIntegerFitsRecord(const uint8_t* In, const TQVNFieldDef& Field) {
    const int32_t datasetSize = DatasetIntegerSize(Field.AdvancedFieldType);
    // A field at least as wide as the dataset's integer is copied without narrowing.
    if (datasetSize <= Field.MemoryDataSize) return;
    // Among the dataset types DatasetIntegerSize gives a size for, ftWord is the one read as
    // unsigned.
    const bool datasetSigned = AdvancedFieldTypeToFieldType(Field.AdvancedFieldType) != ftWord;
    const int64_t value = ReadRecordInteger(In, datasetSize, datasetSigned);
    // Tests by a round trip: store, read back with the field's own signedness, compare. In one
    // byte 300 comes back as 44, and 200 in a signed byte as -56, so both are refused. The field
    // is narrower than 8 bytes here, and CheckFieldInLayout has already ruled out a negative size,
    // so the scratch space is enough.
    uint8_t stored[8];
    WriteRecordInteger(stored, value, Field.MemoryDataSize);
    if (ReadRecordInteger(stored, Field.MemoryDataSize, IsSignedIntegerBaseFieldType(Field.BaseFieldType)) == value)
        return;
    // Worked out just for the error, which names the type the value came from.
    TQVNBaseFieldType datasetType = bftSignedInt64;
    if (datasetSize == 2) datasetType = datasetSigned ? bftSignedInt16 : bftUnsignedInt16;
    if (datasetSize == 4) datasetType = bftSignedInt32;
    RaiseCastError(30051, datasetType, Field.BaseFieldType);
}

// Returns false for NULL and true for a value. Passing no Buffer asks only that question, and BLOB
// types answer it without copying, as their data is not in the record.
bool ReadFieldInLayout(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, int32_t LayoutSize, void* Buffer,
                       const uint8_t* RecordBuffer) {
    CheckFieldNo(10000, FieldNo, FieldDefs.Count());
    if (!RecordBuffer) throw EQVNException(10003, "Nil pointer occured");
    if (GetBufferBit(FieldNo, RecordBuffer)) return false;
    const TQVNFieldDef& field = *FieldDefs.GetFieldDef(FieldNo);
    if (!Buffer || IsBlobDeclaredType(field.AdvancedFieldType)) return true;
    CheckFieldInLayout(FieldNo, FieldDefs, field, LayoutSize);
    const uint8_t* data = RecordBuffer + field.MemoryOffset;
    auto* out = static_cast<uint8_t*>(Buffer);
    // Both floating types below are handed out as a double, so the caller needs 8 bytes whatever
    // the field's stored size.
    if (field.AdvancedFieldType == aftSingle) {
        WriteUnaligned<double>(out, ReadUnaligned<float>(data));
        return true;
    }
    if (field.AdvancedFieldType == aftExtended) {
        WriteUnaligned<double>(out, static_cast<double>(ReadExtended(data)));
        return true;
    }
    // Only an integer can be narrower in the record than in the dataset:
    // other fields skip asking for the dataset's size.
    if (IsIntegerBaseFieldType(field.BaseFieldType)) {
        if (const int32_t datasetSize = DatasetIntegerSize(field.AdvancedFieldType);
            datasetSize > field.MemoryDataSize) {
            // Reading with the stored type's sign and writing at the dataset's width keeps the
            // value: a signed byte 0xFF becomes 0xFFFF in two bytes, an unsigned one 0x00FF.
            const int64_t value =
                ReadRecordInteger(data, field.MemoryDataSize, IsSignedIntegerBaseFieldType(field.BaseFieldType));
            WriteRecordInteger(out, value, datasetSize);
            return true;
        }
    }
    // Here the caller's buffer must have room for MemoryDataSize bytes.
    std::memcpy(out, data, static_cast<size_t>(field.MemoryDataSize));
    return true;
}

// The counterpart of ReadFieldInLayout. The checks come before the first write, so a refused value
// leaves both the bytes and the null bit as they were.
void WriteFieldInLayout(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, int32_t LayoutSize, const void* Buffer,
                        uint8_t* RecordBuffer) {
    CheckFieldNo(10004, FieldNo, FieldDefs.Count());
    if (!RecordBuffer) throw EQVNException(10003, "Nil pointer occured");
    const TQVNFieldDef& field = *FieldDefs.GetFieldDef(FieldNo);
    const auto* in = static_cast<const uint8_t*>(Buffer);
    const TQVNAdvancedFieldType t = field.AdvancedFieldType;
    // Besides a missing buffer, a text or GUID value that starts with its terminator counts as
    // NULL, so an empty string is stored as NULL. Wide types test a whole 16-bit unit, because the
    // first byte alone may be zero in a real character.
    const bool isNull = !in || ((t == aftChar || t == aftString || t == aftGuid) && in[0] == 0) ||
                        ((t == aftWideChar || t == aftWideString) && ReadUnaligned<uint16_t>(in) == 0);
    if (isNull) {
        // The field's old bytes stay in the record; the bit alone marks it NULL.
        SetBufferBit(true, FieldNo, RecordBuffer);
        return;
    }
    // Must precede the integer check below, which relies on a MemoryDataSize that is not negative.
    CheckFieldInLayout(FieldNo, FieldDefs, field, LayoutSize);
    uint8_t* data = RecordBuffer + field.MemoryOffset;
    if (t == aftSingle) {
        WriteUnaligned<float>(data, static_cast<float>(ReadUnaligned<double>(in)));
    } else if (t == aftExtended) {
        WriteExtended(data, ReadUnaligned<double>(in));
    } else {
        if (IsIntegerBaseFieldType(field.BaseFieldType)) CheckIntegerFitsRecord(in, field);
        // The low bytes of a wider dataset integer are the record's bytes.
        std::memcpy(data, in, static_cast<size_t>(field.MemoryDataSize));
    }
    // Cleared last, once the bytes are in place.
    SetBufferBit(false, FieldNo, RecordBuffer);
}

}  // namespace

bool GetFieldValueFromRecordBuffer(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, void* Buffer,
                                   const uint8_t* RecordBuffer) {
    return ReadFieldInLayout(FieldNo, FieldDefs, -1, Buffer, RecordBuffer);
}

void SetFieldValueInRecordBuffer(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, const void* Buffer,
                                 uint8_t* RecordBuffer) {
    WriteFieldInLayout(FieldNo, FieldDefs, -1, Buffer, RecordBuffer);
}

// Compares raw bytes. The pointers are checked first, so a null one raises even for size 0;
// otherwise a size of zero or less counts as equal.
bool BuffersEqual(const void* Buffer1, const void* Buffer2, int32_t Size) {
    if (!Buffer1) throw EQVNException(10122, "Nil pointer occured");
    if (!Buffer2) throw EQVNException(10123, "Nil pointer occured");
    return Size <= 0 || std::memcmp(Buffer1, Buffer2, static_cast<size_t>(Size)) == 0;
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

// Takes ownership of Value, which must not be null. An object with ID -1 replaces one of the same
// name, and others replace one of the same ID. The replaced object is destroyed, so pointers to it
// obtained earlier become invalid.
void TQVNBaseSession::SetObject(std::unique_ptr<TQVNSessionNamedObject> Value) {
    TQVNSessionNamedObject* found =
        Value->ObjectID == -1 ? GetObjectByName(Value->Name.str()) : GetObjectByID(Value->ObjectID);
    // Value may already point at an object the list owns. Letting it go out of scope would then
    // delete that object while the list still held it.
    if (found == Value.get()) {
        // Already stored: the list keeps its one owner.
        static_cast<void>(Value.release());
        return;
    }
    if (found) RemoveObject(found);
    FSessionNamedObjectList.push_back(std::move(Value));
}

// The pointer is borrowed: the session goes on owning the object, and it is valid until the object
// is removed. If names repeat, the one stored first is returned.
TQVNSessionNamedObject* TQVNBaseSession::GetObjectByName(std::string_view ObjectName) {
    for (const auto& object : FSessionNamedObjectList)
        if (QVNCompareAnsiText(object->Name.str(), ObjectName, true) == 0) return object.get();
    return nullptr;
}

TQVNSessionNamedObject* TQVNBaseSession::GetObjectByID(int32_t ID) {
    for (const auto& object : FSessionNamedObjectList)
        if (object->ObjectID == ID) return object.get();
    return nullptr;
}

// An unknown ID is ignored.
void TQVNBaseSession::DeleteObject(int32_t ObjectID) {
    if (TQVNSessionNamedObject* found = GetObjectByID(ObjectID)) RemoveObject(found);
}

// Matches by address, so others with the same name or ID stay. Erasing the entry destroys the
// object.
void TQVNBaseSession::RemoveObject(const TQVNSessionNamedObject* Object) {
    std::erase_if(FSessionNamedObjectList, [&](const auto& held) { return held.get() == Object; });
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

// Both lookups come before the change, so an error leaves the field's name alone. Giving a field
// its present name is refused as well, as the second lookup finds the field itself. Only
// FFieldDefs is changed here, not the visible list.
void TQVNCursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    TQVNFieldDef* field = FFieldDefs.GetFieldDefByName(FieldName);
    if (!field) throw EQVNException(30345, "Field '%s' not found", {FieldName});
    if (FFieldDefs.GetDefNumberByName(NewFieldName) >= 0)
        throw EQVNException(30346, "Cannot rename field '%s'. Field '%s' already exists", {FieldName, NewFieldName});
    field->Name = NewFieldName;
}

// Hands out the cursor's own list, so changes made through the reference take effect in it.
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
// Releases a buffer from AllocateRecordBuffer, through the same memory manager.
void TQVNCursor::FreeRecordBuffer(uint8_t*& Buffer) { QVNMemoryManager().FreeAndNillMem(Buffer); }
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

void TQVNCursor::SetIndexName(const std::string& Value) {
    FIndexName = Value;
    const TQVNMetaObjectDef* index = FIndexDefs.GetDefByName(Value);
    // An unknown name is not an error: FIndexName keeps it, and the ID becomes -1.
    FIndexID = index ? index->ObjectID : -1;
}

// FieldNo counts visible fields. It is checked here, and the table field it refers to is checked
// again in ReadFieldInLayout. Passing FFieldLayoutSize measures the field against the cursor's
// layout size, where the free function has the list compute one.
bool TQVNCursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) {
    CheckFieldNo(10005, FieldNo, FVisibleFieldDefs.Count());
    return ReadFieldInLayout(FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference, FFieldDefs, FFieldLayoutSize,
                             Buffer, RecordBuffer);
}

// Takes the same path as GetFieldData, from visible to table field, and writes to the record
// passed in.
void TQVNCursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
    CheckFieldNo(10006, FieldNo, FVisibleFieldDefs.Count());
    WriteFieldInLayout(FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference, FFieldDefs, FFieldLayoutSize, Buffer,
                       RecordBuffer);
}

// Returns the table's definition for direct access and the visible one otherwise. Callers must
// choose the null bit to match: FieldNo itself in the first case, FieldNoReference in the second.
// The two codes tell the caller's error reports apart.
const TQVNFieldDef& TQVNCursor::TableFieldFor(int32_t FieldNo, bool DirectAccess, int32_t DirectCode,
                                              int32_t VisibleCode) const {
    if (DirectAccess) {
        CheckFieldNo(DirectCode, FieldNo, FFieldDefs.Count());
        return *FFieldDefs.GetFieldDef(FieldNo);
    }
    CheckFieldNo(VisibleCode, FieldNo, FVisibleFieldDefs.Count());
    // A visible field reads the bit of the table field it shows, which must exist.
    CheckFieldNo(VisibleCode, FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference, FFieldDefs.Count());
    return *FVisibleFieldDefs.GetFieldDef(FieldNo);
}

void TQVNCursor::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) {
    const TQVNFieldDef& field = TableFieldFor(FieldNo, DirectAccess, 20191, 10317);
    const int32_t bitNo = DirectAccess ? FieldNo : field.FieldNoReference;
    if (GetBufferBit(bitNo, FCurrentRecordBuffer)) {
        // A NULL leaves the variant with the data type it had, not the field's.
        Value.SetNull(Value.DataType());
        return;
    }
    Value.SetData(FCurrentRecordBuffer + field.MemoryOffset, field.MemoryDataSize, field.BaseFieldType, true);
}

// Writes to RecordBuffer, or to the current record when that is null. Value is cast in place, so
// after a successful call with a value the caller's variant has the field's type.
void TQVNCursor::SetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess, uint8_t* RecordBuffer) {
    uint8_t* record = RecordBuffer ? RecordBuffer : FCurrentRecordBuffer;
    const TQVNFieldDef& field = TableFieldFor(FieldNo, DirectAccess, 20192, 20193);
    const int32_t bitNo = DirectAccess ? FieldNo : field.FieldNoReference;
    if (Value.IsNull()) {
        // NULL needs no cast and leaves the old bytes behind; for strings,
        // ClearStringFieldsGarbage can wipe them.
        SetBufferBit(true, bitNo, record);
        return;
    }
    // The cast and the size check come first, so a failure leaves the field
    // and its null bit as they were.
    Value.Cast(field.BaseFieldType);
    // A currency computed past its range (a product, a sum) is refused as
    // storing any number no currency holds is: it would fail every read.
    int64_t TenThousandths = 0;
    if (field.BaseFieldType == bftCurrency && !platform::TryDoubleToCurrency(Value.AsCurrency(), TenThousandths))
        RaiseCastError(30051, bftCurrency, bftCurrency);
    const bool stored = Value.CopyDataToAddress(record + field.MemoryOffset, field.MemoryDataSize);
    // If CopyDataToAddress reports that it stored nothing, the field becomes NULL.
    SetBufferBit(!stored, bitNo, record);
}

// Zeroes what follows the terminator in each string field, so that two records holding the same
// terminated text also hold the same bytes there. In an 8-byte field with two characters and a
// terminator, bytes 2 to 7 are cleared.
void TQVNCursor::ClearStringFieldsGarbage(uint8_t* RecordBuffer) {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        if (!IsStringBaseFieldType(field.BaseFieldType) || field.MemoryDataSize <= 0) continue;
        uint8_t* area = RecordBuffer + field.MemoryOffset;
        const auto size = static_cast<size_t>(field.MemoryDataSize);
        if (GetBufferBit(i, RecordBuffer)) {
            // A NULL string has no text to keep, so its whole area is wiped.
            std::memset(area, 0, size);
            continue;
        }
        // A damaged record may hold no terminator: the search stays inside
        // the field, and without one nothing is cleared.
        size_t end = size;
        if (IsWideStringBaseFieldType(field.BaseFieldType)) {
            // Steps by whole 16-bit units, as a single zero byte may be half of a character: the
            // letter A is 41 00. The condition also stops before a lone last byte of an odd-sized
            // field.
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

// The caller owns the result and gives it back through FreeRecordBuffer.
uint8_t* TQVNCursor::AllocateRecordBuffer() {
    return static_cast<uint8_t*>(QVNMemoryManager().AllocMem(FRecordBufferSize));
}

// Nothing is filled in here; InternalInitKeyBuffer prepares the contents.
uint8_t* TQVNCursor::AllocateKeyRecordBuffer() {
    return static_cast<uint8_t*>(QVNMemoryManager().GetMem(FKeyBufferSize));
}

void TQVNCursor::InternalInitKeyBuffer(uint8_t* RecordBuffer) {
    // Clearing comes first so that it cannot wipe what InternalInitRecord puts in. The max turns a
    // negative size into 0, as the cast would make it enormous.
    std::memset(RecordBuffer, 0, static_cast<size_t>(std::max(FKeyBufferSize, 0)));
    InternalInitRecord(RecordBuffer, false);
}

// Packs the position into 8 bytes: the two flags, four bytes of page number and two of item
// number. RestorePosition reads the same offsets, so the two must change together. The caller owns
// the block and releases it with FreePosition.
uint8_t* TQVNCursor::SavePosition() {
    auto* pos = static_cast<uint8_t*>(QVNMemoryManager().GetMem(kQVNSavedPositionSize));
    pos[0] = FirstPosition ? 1 : 0;
    pos[1] = LastPosition ? 1 : 0;
    WriteRecordInteger(pos + 2, CurrentRecordID.PageNo, 4);
    WriteRecordInteger(pos + 6, CurrentRecordID.ItemNo, 2);
    return pos;
}

// Sets the two flags and the record ID, and does not reload the record buffer. The page number is
// read as signed, so a page of -1 survives the trip, and the item number as unsigned.
void TQVNCursor::RestorePosition(const uint8_t* Pos) {
    FirstPosition = Pos[0] != 0;
    LastPosition = Pos[1] != 0;
    CurrentRecordID.PageNo = static_cast<int32_t>(ReadRecordInteger(Pos + 2, 4, true));
    CurrentRecordID.ItemNo = static_cast<uint16_t>(ReadRecordInteger(Pos + 6, 2, false));
}

void TQVNCursor::FreePosition(uint8_t*& Pos) { QVNMemoryManager().FreeAndNillMem(Pos); }

void TQVNCursor::ClearRecordBitmap() {
    // The leading :: is needed, as the plain name would find this method instead of the free
    // function.
    if (FRecordBitmap) ::ClearRecordBitmap(*FRecordBitmap);
}

// Empties the bitmap but keeps the object, so it can be filled again.
void TQVNCursor::DisableRecordBitmap() { ClearRecordBitmap(); }

// Rebuilds the visible fields as copies of the named table fields, in the order given. A table
// field may be listed more than once.
void TQVNCursor::ApplyProjection(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) {
    const auto count = static_cast<int32_t>(FieldNamesList.size());
    // The lists are paired by position. This check and the next run before Clear, so an error in
    // either keeps the former projection.
    if (AliasList.size() != FieldNamesList.size())
        throw EQVNException(10321, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(AliasList.size())});
    if (count == 0) throw EQVNException(10322, "No fields were specified while setting projection");
    FVisibleFieldDefs.Clear();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t tableFieldNo = FFieldDefs.GetDefNumberByName(FieldNamesList[i]);
        if (tableFieldNo < 0) throw EQVNException(10323, "Cannot find field %s", {FieldNamesList[i]});
        auto visible = std::make_unique<TQVNFieldDef>();
        visible->Assign(*FFieldDefs.GetFieldDef(tableFieldNo));
        // The link GetFieldData and the other accessors follow to reach the null bit and the data.
        visible->FieldNoReference = tableFieldNo;
        const std::string& alias = AliasList[i];
        // Without an alias the copy keeps the table field's name, even if that name is already in
        // the list.
        if (!alias.empty()) {
            std::string name = alias;
            // Three aliases x become x, x_1 and x_2. Fewer than count names are in the list at
            // this point, so the loop finds a free one within its limit.
            for (int32_t suffix = 1; suffix <= count && FVisibleFieldDefs.GetDefNumberByName(name) >= 0; ++suffix)
                name = alias + "_" + std::to_string(suffix);
            visible->Name = name;
        }
        FVisibleFieldDefs.Add(std::move(visible));
    }
}

// Keeps the buffer pointers without copying, so the buffers must stay alive until the range is
// replaced or reset. The bitmap is cleared last, so nothing gathered under the old bounds remains
// in it.
void TQVNCursor::ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                            int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
    FRangeStartBuffer = StartBuffer;
    FRangeEndBuffer = EndBuffer;
    FRangeStartKeyFieldCount = StartKeyFieldCount;
    FRangeEndKeyFieldCount = EndKeyFieldCount;
    FRangeStartExclusive = StartExclusive;
    FRangeEndExclusive = EndExclusive;
    ClearRecordBitmap();
}

// Drops the pointers without freeing the buffers. The field counts and exclusive flags keep their
// last values, so a null buffer is what marks the lack of a bound.
void TQVNCursor::ResetRange() {
    FRangeStartBuffer = nullptr;
    FRangeEndBuffer = nullptr;
    ClearRecordBitmap();
}

void TQVNCursor::SetSQLFilter(TQVNBaseExpression* FilterExpr, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    FSQLFilterExpression = FilterExpr;
    // Binds the expression to this cursor, so its field references are resolved here. A null
    // filter just removes the former one.
    if (FilterExpr) FilterExpr->AssignCursor(this, ParentQueryAO, ParentCursor);
}

// ---- session-layer services ----

TQVNLocalEngineServices* QVNLocalEngineServices() { return gLocalEngineServices.load(); }
// Replaces the pointer and frees nothing; until the first call the getter returns null. The atomic
// covers the pointer alone, not the use of the object behind it.
void SetQVNLocalEngineServices(TQVNLocalEngineServices* Services) { gLocalEngineServices.store(Services); }
TQVNOpenDatabaseList* QVNOpenDatabaseList() { return gOpenDatabaseList.load(); }
void SetQVNOpenDatabaseList(TQVNOpenDatabaseList* List) { gOpenDatabaseList.store(List); }
