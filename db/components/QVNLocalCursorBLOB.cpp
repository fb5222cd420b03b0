// The local cursor's BLOB streams, the copying of one field value into
// another cursor's record, filters, DISTINCT, index lookup and searching.
#include <cstring>
#include <string>

#include "db/components/QVNLocalCursorSupport.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNVariant.h"
#include "db/storage/QVNWaits.h"

using qvn_local::TSectionGuard;

namespace {

[[noreturn]] void RaiseInvalidFieldNo(int32_t code, int32_t fieldNo, int32_t fieldCount) {
    throw EQVNException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, fieldCount});
}

bool IsBlobType(TQVNBaseFieldType type) { return type == bftBlob || type == bftClob || type == bftWideClob; }

TQVNLocalBLOBStream& EntryAt(std::vector<std::unique_ptr<TQVNStream>>& streams, size_t position, int32_t nilCode) {
    auto* entry = dynamic_cast<TQVNLocalBLOBStream*>(streams[position].get());
    if (!entry) throw EQVNException(nilCode, "Nil pointer occured");
    return *entry;
}

}  // namespace

// ---- the BLOB stream ----

TQVNLocalBLOBStream::TQVNLocalBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> temporaryStream,
                                         TQVNCursor* cursor, TQVNBLOBOpenMode openMode, int32_t fieldNo)
    : FOpenMode(openMode), FTemporaryStream(std::move(temporaryStream)), FFieldNo(fieldNo), FCursor(cursor) {}

int32_t TQVNLocalBLOBStream::Read(void* buffer, int32_t count) { return FTemporaryStream->Read(buffer, count); }

int32_t TQVNLocalBLOBStream::Write(const void* buffer, int32_t count) {
    if (FOpenMode == bomRead) throw EQVNException(10115, "Cannot write to read only stream");
    const int32_t written = FTemporaryStream->Write(buffer, count);
    if (written > 0) SetModified(true);
    return written;
}

int64_t TQVNLocalBLOBStream::Seek(int64_t offset, platform::SeekOrigin origin) {
    return FTemporaryStream->Seek(offset, origin);
}

int64_t TQVNLocalBLOBStream::GetSize() { return FTemporaryStream->GetSize(); }

void TQVNLocalBLOBStream::SetSize(int64_t newSize) {
    if (FOpenMode == bomRead) throw EQVNException(10116, "Cannot write to read only stream");
    FTemporaryStream->SetSize(newSize);
    SetModified(true);
}

// ---- the cursor's BLOB operations ----

int32_t TQVNLocalCursor::TableFieldNoOfVisible(int32_t fieldNo, int32_t code) {
    const int32_t count = FVisibleFieldDefs.Count();
    if (fieldNo < 0 || fieldNo >= count) RaiseInvalidFieldNo(code, fieldNo, count);
    return FVisibleFieldDefs.GetFieldDef(fieldNo)->FieldNoReference;
}

bool TQVNLocalCursor::ReReadCurrentRecord() {
    uint8_t* position = SavePosition();
    TQVNGetRecordResult result = grrError;
    try {
        FirstPosition = false;
        LastPosition = false;
        result = FTableData->GetRecordBuffer(*this, grmCurrent);
    } catch (...) {
        RestorePosition(position);
        FreePosition(position);
        throw;
    }
    RestorePosition(position);
    FreePosition(position);
    return result == grrOK;
}

TQVNStream* TQVNLocalCursor::OpenBLOBStream(bool toInsert, int32_t fieldNo, TQVNBLOBOpenMode openMode) {
    const int32_t tableFieldNo = TableFieldNoOfVisible(fieldNo, 10110);
    if (openMode != bomRead) {
        for (size_t i = 0; i < FBLOBStreams.size(); ++i) {
            const TQVNLocalBLOBStream& entry = EntryAt(FBLOBStreams, i, 10114);
            if (entry.FieldNo() == tableFieldNo && entry.OpenMode() != bomRead)
                throw EQVNException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                                    {tableFieldNo, FFieldDefs.GetFieldDef(tableFieldNo)->Name.str()});
        }
    }
    std::unique_ptr<TQVNStream> stream = FTableData->InternalCreateBlobStream(*this, toInsert, tableFieldNo, openMode);
    if (!stream) return nullptr;
    FBLOBStreams.push_back(std::move(stream));
    return FBLOBStreams.back().get();
}

TQVNStream* TQVNLocalCursor::InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                                      TQVNBLOBOpenMode openMode, bool canDoGetRecordBuffer) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    const bool sharedDatabase = tableData.DatabaseData() && tableData.DatabaseData()->MultiUser();
    if (!sharedDatabase || !MultiUserTable()) return OpenBLOBStream(toInsert, fieldNo, openMode);

    // No other session changes the record while its BLOB is read.
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!LockTable(ltS, waits.BLOBTableLockTryCount, waits.BLOBTableLockDelayMS, true)) return nullptr;
    TQVNStream* result = nullptr;
    RunWithFinish(
        [&] {
            const bool reRead = !toInsert && !toEdit && canDoGetRecordBuffer && FBLOBStreams.empty();
            if (!reRead || ReReadCurrentRecord()) result = OpenBLOBStream(toInsert, fieldNo, openMode);
        },
        [this] { UnlockTable(ltS, false); });
    return result;
}

void TQVNLocalCursor::CloseBLOBEntry(size_t position) {
    std::unique_ptr<TQVNStream> owned = std::move(FBLOBStreams[position]);
    FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(position));
    auto& entry = static_cast<TQVNLocalBLOBStream&>(*owned);
    std::unique_ptr<TQVNStream> user(entry.UserBLOBStream());
    entry.SetUserBLOBStream(nullptr);
    if (!FTableData) return;
    if (entry.OpenMode() != bomRead) FTableData->WriteBLOBFieldToRecordBuffer(*this, entry.FieldNo(), entry);
    // The stored value is read again when needed, not the cached one.
    if (!entry.Modified() && MultiUserTable() && FCurrentRecordBuffer)
        FTableData->ClearBLOBFieldInRecordBuffer(FCurrentRecordBuffer, entry.FieldNo());
}

void TQVNLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    const int32_t tableFieldNo = TableFieldNoOfVisible(fieldNo, 10118);
    size_t position = 0;
    while (position < FBLOBStreams.size()) {
        if (EntryAt(FBLOBStreams, position, 10120).FieldNo() == tableFieldNo)
            CloseBLOBEntry(position);
        else
            ++position;
    }
}

void TQVNLocalCursor::ClearBLOBStreams(bool writeOnly) {
    TSectionGuard guard(FTableData ? FTableData->DatabaseData() : nullptr);
    size_t position = 0;
    while (position < FBLOBStreams.size()) {
        TQVNLocalBLOBStream* entry = &EntryAt(FBLOBStreams, position, 10121);
        if (writeOnly && entry->OpenMode() == bomRead) {
            ++position;
            continue;
        }
        // Freeing the dataset's stream closes its field through the dataset,
        // which takes this entry (and the field's others) out of the list.
        if (TQVNStream* user = entry->UserBLOBStream()) {
            entry->SetUserBLOBStream(nullptr);
            delete user;
        }
        // An entry nobody closed is closed here, so the walk always ends.
        if (position < FBLOBStreams.size() && FBLOBStreams[position].get() == entry) CloseBLOBEntry(position);
    }
}

// ---- copying a field value ----

void TQVNLocalCursor::CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                                     TQVNCursor& destCursor) {
    const TQVNFieldDefs& sourceDefs = directAccess ? FFieldDefs : FVisibleFieldDefs;
    if (srcFieldNo < 0 || srcFieldNo >= sourceDefs.Count()) RaiseInvalidFieldNo(10501, srcFieldNo, sourceDefs.Count());
    const int32_t destCount = destCursor.FVisibleFieldDefs.Count();
    if (destFieldNo < 0 || destFieldNo >= destCount) RaiseInvalidFieldNo(10502, destFieldNo, destCount);
    const TQVNFieldDef& source = *sourceDefs.GetFieldDef(srcFieldNo);
    const int32_t sourceTableNo = directAccess ? srcFieldNo : source.FieldNoReference;
    const TQVNFieldDef& dest = *destCursor.FVisibleFieldDefs.GetFieldDef(destFieldNo);
    const int32_t destTableNo = dest.FieldNoReference;
    uint8_t* destBuffer = destCursor.FCurrentRecordBuffer;
    if (!FCurrentRecordBuffer || !destBuffer) throw EQVNException(10016, "Nil pointer occured");

    if (GetBufferBit(sourceTableNo, FCurrentRecordBuffer)) {
        SetBufferBit(true, destTableNo, destBuffer);
        return;
    }
    if (source.BaseFieldType == dest.BaseFieldType && !IsBlobType(source.BaseFieldType) &&
        source.MemoryDataSize == dest.MemoryDataSize) {
        SetBufferBit(false, destTableNo, destBuffer);
        std::memcpy(destBuffer + dest.MemoryOffset, FCurrentRecordBuffer + source.MemoryOffset,
                    static_cast<size_t>(source.MemoryDataSize));
        return;
    }
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    auto* destLocal = dynamic_cast<TQVNLocalCursor*>(&destCursor);
    if (IsBlobType(source.BaseFieldType) && IsBlobType(dest.BaseFieldType) && destLocal && destLocal->FTableData) {
        // The compressed value passes as it is, into the table field the
        // destination's visible field shows.
        TQVNPartialTemporaryBLOBDescriptor descriptor{};
        uint8_t* data = nullptr;
        tableData.GetDirectBlobData(*this, sourceTableNo, FCurrentRecordBuffer, descriptor, data);
        try {
            destLocal->FTableData->SetDirectBlobData(destCursor, destTableNo, destBuffer, descriptor, data);
        } catch (...) {
            tableData.FreeDirectBlobData(*this, sourceTableNo, FCurrentRecordBuffer, descriptor, data);
            throw;
        }
        tableData.FreeDirectBlobData(*this, sourceTableNo, FCurrentRecordBuffer, descriptor, data);
        return;
    }
    TQVNVariant value;
    if (IsBlobType(source.BaseFieldType)) {
        // A BLOB's typed value is its content, not the reference the record
        // holds.
        std::unique_ptr<TQVNStream> stream =
            tableData.InternalCreateBlobStream(*this, false, sourceTableNo, bomRead);
        std::string content(static_cast<size_t>(stream->GetSize()), '\0');
        stream->Seek(0, platform::SeekOrigin::Beginning);
        if (!content.empty()) stream->ReadBuffer(content.data(), static_cast<int32_t>(content.size()));
        if (source.BaseFieldType == bftWideClob)
            value.SetAsWideString(
                std::u16string(reinterpret_cast<const char16_t*>(content.data()), content.size() / 2));
        else
            value.SetAsAnsiString(content);
    } else {
        GetFieldValue(value, srcFieldNo, directAccess);
    }
    destCursor.SetFieldValue(value, destFieldNo, false, destBuffer);
}

// ---- filters, DISTINCT and searching ----

std::unique_ptr<TQVNBaseExpression> TQVNLocalCursor::NewExpression() const {
    TQVNExpressionServices* services = QVNExpressionServices();
    if (!services) throw EQVNException(10272, "Nil pointer occured");
    return services->CreateExpression();
}

void TQVNLocalCursor::ActivateFilters(const std::string& filterText, bool caseInsensitive, bool partialKey) {
    FFilterExpression = nullptr;
    FOwnedFilterExpression.reset();
    // The visible records are worked out again, also when the text fails.
    DisableRecordBitmap();
    std::unique_ptr<TQVNBaseExpression> expression = NewExpression();
    expression->ParseForFilter(this, filterText, caseInsensitive, partialKey);
    FOwnedFilterExpression = std::move(expression);
    FFilterExpression = FOwnedFilterExpression.get();
}

void TQVNLocalCursor::DeactivateFilters() {
    FFilterExpression = nullptr;
    FOwnedFilterExpression.reset();
    DisableRecordBitmap();
}

bool TQVNLocalCursor::Locate(const std::string& keyFields, const platform::Variant& keyValues, bool caseInsensitive,
                             bool partialKey) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    std::unique_ptr<TQVNBaseExpression> expression = NewExpression();
    expression->ParseForLocate(this, keyFields, keyValues, caseInsensitive, partialKey);
    return tableData.Locate(*this, expression.get());
}

bool TQVNLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, TQVNDataOperator op,
                                                const TQVNVariant& value) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    std::unique_ptr<TQVNBaseExpression> expression = NewExpression();
    expression->ParseForIsAnyRecordMatchCondition(this, fieldName, op, value);
    return tableData.Locate(*this, expression.get());
}

void TQVNLocalCursor::ReplaceAliasesByTableFieldNames(TQVNStringList& fieldNamesList) const {
    for (std::string& name : fieldNamesList) {
        if (FFieldDefs.GetDefNumberByName(name) >= 0) continue;
        const int32_t visibleNo = FVisibleFieldDefs.GetDefNumberByName(name);
        if (visibleNo < 0) continue;
        const int32_t tableNo = FVisibleFieldDefs.GetFieldDef(visibleNo)->FieldNoReference;
        if (tableNo >= 0 && tableNo < FFieldDefs.Count()) name = FFieldDefs.GetFieldDef(tableNo)->Name.str();
    }
}

std::string TQVNLocalCursor::FindOrCreateIndex(TQVNStringList& fieldNamesList, const TQVNStringList& ascDescList,
                                               const TQVNStringList& caseSensitivityList, bool& isCreated) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    ReplaceAliasesByTableFieldNames(fieldNamesList);
    std::string name = tableData.FindOrCreateIndex(*this, fieldNamesList, ascDescList, caseSensitivityList, isCreated);
    GetIndexDefs();
    return name;
}

bool TQVNLocalCursor::IndexExists(TQVNStringList& fieldNamesList, const TQVNStringList& ascDescList,
                                  const TQVNStringList& caseSensitivityList) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    ReplaceAliasesByTableFieldNames(fieldNamesList);
    return tableData.IndexExists(*this, fieldNamesList, ascDescList, caseSensitivityList);
}

void TQVNLocalCursor::ApplyDistinct(TQVNStringList& fieldNamesList, const TQVNStringList& ascDescList,
                                    const TQVNStringList& caseSensitivityList) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    bool isCreated = false;
    SetIndexName(FindOrCreateIndex(fieldNamesList, ascDescList, caseSensitivityList, isCreated));
    FDistinctFieldCount = static_cast<int32_t>(fieldNamesList.size());
    DisableRecordBitmap();
}
