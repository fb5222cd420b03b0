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

[[noreturn]] void RaiseInvalidFieldNo(int32_t Code, int32_t FieldNo, int32_t FieldCount) {
    throw EQVNException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, FieldCount});
}

// The record holds only a reference for these three types, so CopyFieldValue keeps them out of its
// byte copy and reads or passes their content instead.
bool IsBlobType(TQVNBaseFieldType Type) { return Type == bftBlob || Type == bftClob || Type == bftWideClob; }

// The cast gives nil both for an empty slot and for a stream of another class, so either one
// raises NilCode. Callers pass different codes (10114 when opening, 10120 when closing, 10121 when
// clearing), so the error tells which walk met the entry.
TQVNLocalBLOBStream& EntryAt(std::vector<std::unique_ptr<TQVNStream>>& Streams, size_t Position, int32_t NilCode) {
    auto* entry = dynamic_cast<TQVNLocalBLOBStream*>(Streams[Position].get());
    if (!entry) throw EQVNException(NilCode, "Nil pointer occured");
    return *entry;
}

}  // namespace

// ---- the BLOB stream ----

TQVNLocalBLOBStream::TQVNLocalBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> ATemporaryStream,
                                         TQVNCursor* ACursor, TQVNBLOBOpenMode AOpenMode, int32_t AFieldNo)
    : FOpenMode(AOpenMode), FTemporaryStream(std::move(ATemporaryStream)), FFieldNo(AFieldNo), FCursor(ACursor) {}

int32_t TQVNLocalBLOBStream::Read(void* Buffer, int32_t Count) { return FTemporaryStream->Read(Buffer, Count); }

int32_t TQVNLocalBLOBStream::Write(const void* Buffer, int32_t Count) {
    if (FOpenMode == bomRead) throw EQVNException(10115, "Cannot write to read only stream");
    const int32_t written = FTemporaryStream->Write(Buffer, Count);
    // A write that stores nothing leaves the stream unmodified, which CloseBLOBEntry later uses to
    // decide whether the cached value can be dropped.
    if (written > 0) SetModified(true);
    return written;
}

int64_t TQVNLocalBLOBStream::Seek(int64_t Offset, platform::SeekOrigin Origin) {
    return FTemporaryStream->Seek(Offset, Origin);
}

int64_t TQVNLocalBLOBStream::GetSize() { return FTemporaryStream->GetSize(); }

// Any resize that succeeds marks the stream modified, even one to the size it already has.
void TQVNLocalBLOBStream::SetSize(int64_t NewSize) {
    if (FOpenMode == bomRead) throw EQVNException(10116, "Cannot write to read only stream");
    FTemporaryStream->SetSize(NewSize);
    SetModified(true);
}

// ---- the cursor's BLOB operations ----

int32_t TQVNLocalCursor::TableFieldNoOfVisible(int32_t FieldNo, int32_t Code) {
    // FieldNo counts visible fields while the result counts table fields. If the visible fields
    // show table fields 4, 0 and 2, FieldNo 1 gives 0, and both -1 and 3 raise Code.
    const int32_t count = FVisibleFieldDefs.Count();
    if (FieldNo < 0 || FieldNo >= count) RaiseInvalidFieldNo(Code, FieldNo, count);
    return FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference;
}

bool TQVNLocalCursor::ReReadCurrentRecord() {
    // The re-read works on the cursor's own position state, with both end flags cleared, so that
    // state is saved first. It is put back and freed on the normal and on the throwing path. Only
    // the refreshed record buffer stays behind.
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

TQVNStream* TQVNLocalCursor::OpenBLOBStream(bool ToInsert, int32_t FieldNo, TQVNBLOBOpenMode OpenMode) {
    const int32_t tableFieldNo = TableFieldNoOfVisible(FieldNo, 10110);
    // A table field can have many readers but one writer at a time. The check uses the table field
    // number, so two visible fields that show the same table field also exclude each other.
    if (OpenMode != bomRead) {
        for (size_t i = 0; i < FBLOBStreams.size(); ++i) {
            const TQVNLocalBLOBStream& entry = EntryAt(FBLOBStreams, i, 10114);
            if (entry.FieldNo() == tableFieldNo && entry.OpenMode() != bomRead)
                throw EQVNException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                                    {tableFieldNo, FFieldDefs.GetFieldDef(tableFieldNo)->Name.str()});
        }
    }
    std::unique_ptr<TQVNStream> stream = FTableData->InternalCreateBlobStream(*this, ToInsert, tableFieldNo, OpenMode);
    if (!stream) return nullptr;
    // The list owns the stream and the caller only borrows the pointer. It stays valid while the
    // list grows, since the vector moves the owning pointers and not the streams, and it ends when
    // the entry is closed.
    FBLOBStreams.push_back(std::move(stream));
    return FBLOBStreams.back().get();
}

TQVNStream* TQVNLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                      TQVNBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    // The lock and the re-read are needed only when the database is multi-user and the table has a
    // shared view. Otherwise the section taken above is enough.
    const bool sharedDatabase = tableData.DatabaseData() && tableData.DatabaseData()->MultiUser();
    if (!sharedDatabase || !MultiUserTable()) return OpenBLOBStream(ToInsert, FieldNo, OpenMode);

    // No other session changes the record while its BLOB is read.
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // A lock that is not had within the configured tries gives nil instead of an exception, so
    // callers must check the result.
    if (!LockTable(ltS, waits.BLOBTableLockTryCount, waits.BLOBTableLockDelayMS, true)) return nullptr;
    TQVNStream* result = nullptr;
    RunWithFinish(
        [&] {
            // The record is read afresh only for plain browsing. During an insert or edit the
            // buffer holds the user's unsaved values, which a re-read would overwrite, and with a
            // stream already open the record is left as that stream found it. If the re-read
            // fails, no stream is opened and the result is nil.
            const bool reRead = !ToInsert && !ToEdit && CanDoGetRecordBuffer && FBLOBStreams.empty();
            if (!reRead || ReReadCurrentRecord()) result = OpenBLOBStream(ToInsert, FieldNo, OpenMode);
        },
        [this] { UnlockTable(ltS, false); });
    return result;
}

void TQVNLocalCursor::CloseBLOBEntry(size_t Position) {
    // The entry leaves the list before anything else happens, so code that comes back here while
    // the field is being closed no longer finds it.
    std::unique_ptr<TQVNStream> owned = std::move(FBLOBStreams[Position]);
    FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(Position));
    auto& entry = static_cast<TQVNLocalBLOBStream&>(*owned);
    // Declared after owned, so it is destroyed first: the dataset's stream goes while the stream
    // under it still exists. Both are freed on the early return and when the table raises too.
    std::unique_ptr<TQVNStream> user(entry.UserBLOBStream());
    entry.SetUserBLOBStream(nullptr);
    if (!FTableData) return;
    // A writer's content reaches the record buffer here and not at each Write, so writers must be
    // closed before the record is stored. PostSteps does this with ClearBLOBStreams(true).
    if (entry.OpenMode() != bomRead) FTableData->WriteBLOBFieldToRecordBuffer(*this, entry.FieldNo(), entry);
    // The stored value is read again when needed, not the cached one.
    if (!entry.Modified() && MultiUserTable() && FCurrentRecordBuffer)
        FTableData->ClearBLOBFieldInRecordBuffer(FCurrentRecordBuffer, entry.FieldNo());
}

void TQVNLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    const int32_t tableFieldNo = TableFieldNoOfVisible(FieldNo, 10118);
    size_t position = 0;
    // Closing an entry shifts the later ones down, so the position moves on only past entries of
    // other fields. With fields 2, 5, 5 and field 5 closed, position 1 is handled twice and the
    // list ends as 2.
    while (position < FBLOBStreams.size()) {
        if (EntryAt(FBLOBStreams, position, 10120).FieldNo() == tableFieldNo)
            CloseBLOBEntry(position);
        else
            ++position;
    }
}

void TQVNLocalCursor::ClearBLOBStreams(bool WriteOnly) {
    // The list is this cursor's own: an empty one needs no section.
    if (FBLOBStreams.empty()) return;
    TSectionGuard guard(FTableData ? FTableData->DatabaseData() : nullptr);
    size_t position = 0;
    while (position < FBLOBStreams.size()) {
        TQVNLocalBLOBStream* entry = &EntryAt(FBLOBStreams, position, 10121);
        if (WriteOnly && entry->OpenMode() == bomRead) {
            ++position;
            continue;
        }
        // Freeing the dataset's stream closes its field through the dataset,
        // which takes this entry (and the field's others) out of the list.
        if (TQVNStream* user = entry->UserBLOBStream()) {
            // The link is cut before the delete, so a CloseBLOBEntry that runs for this entry
            // during or after it finds nil and does not free the same stream twice.
            entry->SetUserBLOBStream(nullptr);
            delete user;
        }
        // An entry nobody closed is closed here, so the walk always ends.
        if (position < FBLOBStreams.size() && FBLOBStreams[position].get() == entry) CloseBLOBEntry(position);
    }
}

// ---- copying a field value ----

void TQVNLocalCursor::CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                                     TQVNCursor& DestCursor) {
    // The value is passed by the cheapest way that fits: a null as its bit alone, equal types and
    // sizes as raw bytes, BLOB to BLOB in compressed form, and the rest through a variant.
    // DirectAccess says whether SrcFieldNo counts table fields or visible ones; DestFieldNo counts
    // visible ones.
    const TQVNFieldDefs& sourceDefs = DirectAccess ? FFieldDefs : FVisibleFieldDefs;
    if (SrcFieldNo < 0 || SrcFieldNo >= sourceDefs.Count()) RaiseInvalidFieldNo(10501, SrcFieldNo, sourceDefs.Count());
    const int32_t destCount = DestCursor.FVisibleFieldDefs.Count();
    if (DestFieldNo < 0 || DestFieldNo >= destCount) RaiseInvalidFieldNo(10502, DestFieldNo, destCount);
    const TQVNFieldDef& source = *sourceDefs.GetFieldDef(SrcFieldNo);
    // Null bits are numbered by table field. For a visible source field 1 that refers to table
    // field 4, the bit tested is number 4, while the data offset comes from the definition itself.
    const int32_t sourceTableNo = DirectAccess ? SrcFieldNo : source.FieldNoReference;
    const TQVNFieldDef& dest = *DestCursor.FVisibleFieldDefs.GetFieldDef(DestFieldNo);
    const int32_t destTableNo = dest.FieldNoReference;
    uint8_t* destBuffer = DestCursor.FCurrentRecordBuffer;
    if (!FCurrentRecordBuffer || !destBuffer) throw EQVNException(10016, "Nil pointer occured");

    // A set bit means null. Only the destination's bit changes, so its old data bytes stay and
    // must not be read while the bit is set.
    if (GetBufferBit(sourceTableNo, FCurrentRecordBuffer)) {
        SetBufferBit(true, destTableNo, destBuffer);
        return;
    }
    if (source.BaseFieldType == dest.BaseFieldType && !IsBlobType(source.BaseFieldType) &&
        source.MemoryDataSize == dest.MemoryDataSize) {
        // The destination may have been null before, and without this the copied bytes would still
        // read as null.
        SetBufferBit(false, destTableNo, destBuffer);
        std::memcpy(destBuffer + dest.MemoryOffset, FCurrentRecordBuffer + source.MemoryOffset,
                    static_cast<size_t>(source.MemoryDataSize));
        return;
    }
    // The table is asked for only now, so nulls and plain byte copies work without it.
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    auto* destLocal = dynamic_cast<TQVNLocalCursor*>(&DestCursor);
    if (IsBlobType(source.BaseFieldType) && IsBlobType(dest.BaseFieldType) && destLocal && destLocal->FTableData) {
        // The compressed value passes as it is, into the table field the
        // destination's visible field shows.
        TQVNPartialTemporaryBLOBDescriptor descriptor{};
        uint8_t* data = nullptr;
        // The source table hands out the data and has to take it back, so FreeDirectBlobData is
        // called both after the store and when the destination raises.
        tableData.GetDirectBlobData(*this, sourceTableNo, FCurrentRecordBuffer, descriptor, data);
        try {
            destLocal->FTableData->SetDirectBlobData(DestCursor, destTableNo, destBuffer, descriptor, data);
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
        // Wide text is counted in 2-byte units, so 10 bytes give 5 characters.
        if (source.BaseFieldType == bftWideClob)
            value.SetAsWideString(
                std::u16string(reinterpret_cast<const char16_t*>(content.data()), content.size() / 2));
        else
            value.SetAsAnsiString(content);
    } else {
        // SrcFieldNo is passed as the caller gave it, together with DirectAccess, and not as
        // sourceTableNo, since the two arguments are read together.
        GetFieldValue(value, SrcFieldNo, DirectAccess);
    }
    DestCursor.SetFieldValue(value, DestFieldNo, false, destBuffer);
}

// ---- filters, DISTINCT and searching ----

std::unique_ptr<TQVNBaseExpression> TQVNLocalCursor::NewExpression() const {
    TQVNExpressionServices* services = QVNExpressionServices();
    if (!services) throw EQVNException(10272, "Nil pointer occured");
    return services->CreateExpression();
}

void TQVNLocalCursor::ActivateFilters(const std::string& FilterText, bool CaseInsensitive, bool PartialKey) {
    // The plain pointer is cleared before its owner frees the expression, so it never points at a
    // freed filter.
    FFilterExpression = nullptr;
    FOwnedFilterExpression.reset();
    // The visible records are worked out again, also when the text fails.
    DisableRecordBitmap();
    // The new expression stays local until it has parsed. If parsing raises, it is freed here and
    // the cursor is left without a filter, not with the former one.
    std::unique_ptr<TQVNBaseExpression> expression = NewExpression();
    expression->ParseForFilter(this, FilterText, CaseInsensitive, PartialKey);
    FOwnedFilterExpression = std::move(expression);
    FFilterExpression = FOwnedFilterExpression.get();
}

void TQVNLocalCursor::DeactivateFilters() {
    FFilterExpression = nullptr;
    FOwnedFilterExpression.reset();
    DisableRecordBitmap();
}

bool TQVNLocalCursor::Locate(const std::string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                             bool PartialKey) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    std::unique_ptr<TQVNBaseExpression> expression = NewExpression();
    // The expression lives for this one search and is freed on return, so the active filter is not
    // touched.
    expression->ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
    return tableData.Locate(*this, expression.get());
}

bool TQVNLocalCursor::IsAnyRecordMatchCondition(const std::string& FieldName, TQVNDataOperator Op,
                                                const TQVNVariant& Value) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    std::unique_ptr<TQVNBaseExpression> expression = NewExpression();
    // This goes through the same table search as Locate; only the way the expression is built
    // differs.
    expression->ParseForIsAnyRecordMatchCondition(this, FieldName, Op, Value);
    return tableData.Locate(*this, expression.get());
}

void TQVNLocalCursor::ReplaceAliasesByTableFieldNames(TQVNStringList& FieldNamesList) const {
    for (std::string& name : FieldNamesList) {
        // Table field names win over aliases. If the table has a field Sum shown as Total, Total
        // becomes Sum, but a name that is itself a table field stays, even when it is also another
        // field's alias. Names unknown to both lists are left for the table to judge.
        if (FFieldDefs.GetDefNumberByName(name) >= 0) continue;
        const int32_t visibleNo = FVisibleFieldDefs.GetDefNumberByName(name);
        if (visibleNo < 0) continue;
        const int32_t tableNo = FVisibleFieldDefs.GetFieldDef(visibleNo)->FieldNoReference;
        // A visible field whose reference lies outside the table's fields has no table name to
        // give, so its alias stays in the list.
        if (tableNo >= 0 && tableNo < FFieldDefs.Count()) name = FFieldDefs.GetFieldDef(tableNo)->Name.str();
    }
}

std::string TQVNLocalCursor::FindOrCreateIndex(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                               const TQVNStringList& CaseSensitivityList, bool& IsCreated) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    // The caller's list is changed in place and holds table field names afterwards, also when the
    // table then raises.
    ReplaceAliasesByTableFieldNames(FieldNamesList);
    std::string name = tableData.FindOrCreateIndex(*this, FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
    // Called for its effect on the cursor after a possible index creation; the list it returns is
    // not used here.
    GetIndexDefs();
    return name;
}

bool TQVNLocalCursor::IndexExists(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                  const TQVNStringList& CaseSensitivityList) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    ReplaceAliasesByTableFieldNames(FieldNamesList);
    return tableData.IndexExists(*this, FieldNamesList, AscDescList, CaseSensitivityList);
}

void TQVNLocalCursor::ApplyDistinct(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                    const TQVNStringList& CaseSensitivityList) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    TSectionGuard guard(tableData.DatabaseData());
    bool isCreated = false;
    // The cursor is put on an index over the DISTINCT fields before their number is set. Replacing
    // aliases does not change the length of the list, so three names give a count of 3.
    SetIndexName(FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, isCreated));
    FDistinctFieldCount = static_cast<int32_t>(FieldNamesList.size());
    // A bitmap worked out before holds the records visible without DISTINCT, so it is dropped
    // last.
    DisableRecordBitmap();
}
