// The dataset component's field data: buffer forms between the platform's
// fields and the cursor, calculated fields, typed values for the SQL engine,
// BLOB streams, filters, projection and searching.
#include <cmath>
#include <cstring>
#include <vector>

#include "db/components/QVNMain.h"
#include "db/components/QVNMainDataSetSupport.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypes.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DateTime.h"

namespace {

// Divisions by it must stay in floating point.
constexpr double kMSecsPerDay = platform::kMSecsPerDay;
using platform::kDateDelta;
using qvn_dataset::CurrentBufferGuard;
using qvn_dataset::PositionGuard;

// The types whose buffer form differs from the engine's storage; a
// timestamp keeps the engine's form and goes through DataConvert.
bool IsDateTimeKind(platform::TFieldType type) {
    return type == platform::ftDate || type == platform::ftTime || type == platform::ftDateTime;
}

platform::Variant KeyValuesVariant(const std::vector<platform::Variant>& values) {
    if (values.size() == 1) return values[0];
    return platform::Variant::ArrayOf(values);
}

}  // namespace

// ---- date and time forms ----

void TQVNDataSet::ConvertDateTimeValue(const platform::Field& field, const void* source, bool toEngine,
                                       void* destination) {
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    switch (field.DataType()) {
        case platform::ftDate:
            if (toEngine)
                WriteUnaligned<int32_t>(out, DateTimeToQVNDate(ReadUnaligned<double>(in)));
            else
                WriteUnaligned<double>(out, QVNDateToDateTime(ReadUnaligned<int32_t>(in)));
            break;
        case platform::ftTime:
            if (toEngine)
                WriteUnaligned<int32_t>(out, DateTimeToQVNTime(ReadUnaligned<double>(in)));
            else
                WriteUnaligned<double>(out, QVNTimeToDateTime(ReadUnaligned<int32_t>(in)));
            break;
        case platform::ftDateTime:
            if (toEngine)
                WriteQVNDateTime(out, DateTimeToQVNDateTime(ReadUnaligned<double>(in)));
            else
                WriteUnaligned<double>(out, QVNDateTimeToDateTime(ReadQVNDateTime(in)));
            break;
        case platform::ftTimeStamp:
            if (toEngine)
                WriteQVNDateTime(out, DateTimeToQVNDateTime(platform::SQLTimeStampToDateTime(in)));
            else
                platform::DateTimeToSQLTimeStamp(QVNDateTimeToDateTime(ReadQVNDateTime(in)), out);
            break;
        default: break;
    }
}

void TQVNDataSet::DataConvert(const platform::Field& field, const void* source, void* dest, bool toNative) {
    if (field.DataType() == platform::ftTimeStamp)
        ConvertDateTimeValue(field, source, toNative, dest);
    else
        platform::DataSet::DataConvert(field, source, dest, toNative);
}

// ---- reading and writing field data ----

bool TQVNDataSet::GetCalculatedFieldData(const platform::Field& field, uint8_t* recordBuffer, void* buffer) {
    uint8_t* slot = recordBuffer + FHandle->FCalculatedFieldsOffset + field.Offset();
    if (slot[0] == 0) return false;
    if (buffer == nullptr) return true;
    const size_t size = static_cast<size_t>(field.DataSize());
    if (field.DataType() == platform::ftWideString) {
        // At most what the field's buffer holds, terminator included.
        std::u16string text;
        const auto buf = FCalcWideStrings.find(recordBuffer);
        if (buf != FCalcWideStrings.end()) {
            const auto cell = buf->second.find(field.Offset());
            if (cell != buf->second.end()) text = cell->second;
        }
        const size_t chars = std::min(text.size(), size / 2 - 1);
        std::memcpy(buffer, text.data(), chars * 2);
        std::memset(static_cast<uint8_t*>(buffer) + chars * 2, 0, 2);
        return true;
    }
    std::memcpy(buffer, slot + 1, size);
    return true;
}

void TQVNDataSet::SetCalculatedFieldData(const platform::Field& field, uint8_t* recordBuffer, const void* buffer) {
    uint8_t* slot = recordBuffer + FHandle->FCalculatedFieldsOffset + field.Offset();
    slot[0] = buffer != nullptr ? 1 : 0;
    if (field.DataType() == platform::ftWideString) {
        auto& cells = FCalcWideStrings[recordBuffer];
        if (buffer == nullptr) {
            cells.erase(field.Offset());
            if (cells.empty()) FCalcWideStrings.erase(recordBuffer);
            return;
        }
        // Zero-terminated text, cut to the field's size.
        const auto* in = static_cast<const uint8_t*>(buffer);
        const size_t limit = static_cast<size_t>(field.DataSize()) / 2 - 1;
        std::u16string text;
        for (size_t i = 0; i < limit; ++i) {
            const char16_t c = ReadUnaligned<char16_t>(in + 2 * i);
            if (c == 0) break;
            text.push_back(c);
        }
        cells[field.Offset()] = std::move(text);
        return;
    }
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
}

bool TQVNDataSet::GetFieldData(const platform::Field& field, void* buffer) {
    uint8_t* recordBuffer = Active() ? GetActiveRecordBuffer() : nullptr;
    if (recordBuffer == nullptr) return false;
    TQVNCursor& cursor = CheckHandle(10050);
    if (field.Calculated()) return GetCalculatedFieldData(field, recordBuffer, buffer);
    const platform::TFieldType type = field.DataType();
    if (buffer == nullptr || !IsDateTimeKind(type))
        return cursor.GetFieldData(field.FieldNo() - 1, buffer, recordBuffer);
    uint8_t engine[kQVNDateTimeSize] = {};
    if (!cursor.GetFieldData(field.FieldNo() - 1, engine, recordBuffer)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    uint8_t value[8];
    ConvertDateTimeValue(field, engine, false, value);
    const double v = ReadUnaligned<double>(value);
    if (type == platform::ftDate)
        WriteUnaligned<int32_t>(out, static_cast<int32_t>(std::trunc(v)) + kDateDelta);
    else if (type == platform::ftTime)
        WriteUnaligned<int32_t>(out, static_cast<int32_t>(std::llround(std::fabs(v - std::trunc(v)) * kMSecsPerDay)));
    else
        WriteUnaligned<double>(out, (v + kDateDelta) * kMSecsPerDay);
    return true;
}

void TQVNDataSet::SetFieldData(platform::Field& field, const void* buffer) {
    const platform::TDataSetState state = State();
    if (state != platform::dsEdit && state != platform::dsInsert && state != platform::dsSetKey &&
        state != platform::dsCalcFields && state != platform::dsFilter && state != platform::dsNewValue &&
        state != platform::dsInternalCalc)
        throw EQVNException(10007, "Dataset not in edit or insert mode");
    if (state == platform::dsSetKey &&
        (field.FieldNo() <= 0 || (FIndexFieldCount > 0 && !IsIndexField(field))))
        throw EQVNException(20019, "Field %s is not in the current index", {field.DisplayName()});
    uint8_t* recordBuffer = GetActiveRecordBuffer();
    TQVNCursor& cursor = CheckHandle(10051);
    if (recordBuffer == nullptr) throw EQVNException(10051, "Nil pointer occured");
    if (field.Calculated()) {
        SetCalculatedFieldData(field, recordBuffer, buffer);
    } else {
        field.Validate(buffer);
        const platform::TFieldType type = field.DataType();
        if (buffer != nullptr && IsDateTimeKind(type)) {
            uint8_t engine[kQVNDateTimeSize] = {};
            const auto* in = static_cast<const uint8_t*>(buffer);
            double v;
            if (type == platform::ftDate)
                v = ReadUnaligned<int32_t>(in) - kDateDelta;
            else if (type == platform::ftTime)
                v = ReadUnaligned<int32_t>(in) / kMSecsPerDay;
            else
                v = ReadUnaligned<double>(in) / kMSecsPerDay - kDateDelta;
            uint8_t value[8];
            WriteUnaligned<double>(value, v);
            ConvertDateTimeValue(field, value, true, engine);
            cursor.SetFieldData(field.FieldNo() - 1, engine, recordBuffer);
        } else {
            cursor.SetFieldData(field.FieldNo() - 1, buffer, recordBuffer);
        }
    }
    if (state != platform::dsCalcFields && state != platform::dsFilter && state != platform::dsNewValue)
        FieldChanged(&field);
}

// ---- typed values ----

void TQVNDataSet::GetFieldValue(TQVNVariant& value, int32_t fieldNo, bool directAccess) {
    TQVNCursor& cursor = CheckHandle(10315);
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    const TQVNFieldDefs& defs = directAccess ? cursor.FFieldDefs : cursor.FVisibleFieldDefs;
    const TQVNFieldDef* def = (fieldNo >= 0 && fieldNo < defs.Count()) ? defs.GetFieldDef(fieldNo) : nullptr;
    const TQVNBaseFieldType baseType = def != nullptr ? def->BaseFieldType : bftUnknown;
    if (baseType != bftBlob && baseType != bftClob && baseType != bftWideClob) {
        cursor.GetFieldValue(value, fieldNo, directAccess);
        return;
    }
    value.Clear(baseType);
    int32_t position = fieldNo;
    if (directAccess) {
        for (int32_t i = 0; i < cursor.FVisibleFieldDefs.Count(); ++i)
            if (cursor.FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference == fieldNo) {
                position = i;
                break;
            }
    }
    TQVNBLOBStream stream(Fields(position), platform::bmRead);
    const int64_t size = stream.Size();
    if (size <= 0) return;
    if (size >= INT32_MAX) throw EQVNException(10108, "BLOB value is too large for a typed value");
    // The bytes read and one zero byte after them.
    std::vector<uint8_t> block(static_cast<size_t>(size) + 1, 0);
    stream.SetPosition(0);
    stream.ReadBuffer(block.data(), static_cast<int32_t>(size));
    const int32_t dataSize = baseType == bftBlob ? static_cast<int32_t>(size) + 1 : static_cast<int32_t>(size);
    value.SetData(block.data(), dataSize, baseType, true);
}

void TQVNDataSet::SetFieldValue(TQVNVariant& value, int32_t fieldNo, bool directAccess) {
    TQVNCursor& cursor = CheckHandle(10316);
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    platform::Field& field = Fields(fieldNo);
    if (!field.IsBlob() || value.IsNull()) {
        cursor.SetFieldValue(value, fieldNo, directAccess, cursor.FCurrentRecordBuffer);
        return;
    }
    // The value's own bytes, whoever owns them; a BLOB value's last byte is
    // its terminating zero.
    int32_t size = value.DataSize();
    if (value.DataType() == bftBlob && size > 0) --size;
    TQVNBLOBStream stream(field, platform::bmWrite);
    if (size > 0) stream.WriteBuffer(value.pData(), size);
}

void TQVNDataSet::CopyFieldValue(int32_t srcFieldNo, bool useDirectFieldAccess, int32_t destFieldNo,
                                 TQVNDataSet* destDataset) {
    TQVNCursor& cursor = CheckHandle(10500);
    if (destDataset == nullptr) throw EQVNException(10503, "Nil pointer occured");
    if (destDataset->FHandle == nullptr) throw EQVNException(10504, "Nil pointer occured");
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    destDataset->FHandle->FCurrentRecordBuffer = destDataset->GetActiveRecordBuffer();
    cursor.CopyFieldValue(srcFieldNo, useDirectFieldAccess, destFieldNo, *destDataset->FHandle);
}

// ---- BLOBs ----

std::unique_ptr<platform::TStream> TQVNDataSet::CreateBlobStream(platform::Field& field,
                                                                 platform::TBlobStreamMode mode) {
    if (mode != platform::bmRead && FReadOnly) throw EQVNException(10107, "Dataset is in read only mode");
    auto stream = std::make_unique<TQVNBLOBStream>(field, mode);
    if (stream->BLOBStream() == nullptr && !FIsRefreshing) {
        FIsRefreshing = true;
        try {
            Refresh();
        } catch (...) {
            FIsRefreshing = false;
            throw;
        }
        FIsRefreshing = false;
    }
    return stream;
}

TQVNStream* TQVNDataSet::CreateEngineBlobStream(platform::Field& field, platform::TBlobStreamMode mode) {
    TQVNCursor& cursor = CheckHandle(10108);
    const platform::TDataSetState state = State();
    if (mode != platform::bmRead && state != platform::dsInsert && state != platform::dsEdit)
        throw EQVNException(10111, "Dataset not in edit or insert mode");
    const TQVNBLOBOpenMode openMode =
        mode == platform::bmWrite ? bomWrite : (mode == platform::bmReadWrite ? bomReadWrite : bomRead);
    CurrentBufferGuard current(cursor);
    uint8_t* buffer = GetActiveRecordBuffer();
    cursor.FCurrentRecordBuffer = buffer;
    if (buffer == nullptr) return cursor.InternalCreateBlobStream(true, false, field.FieldNo() - 1, openMode, false);
    PositionGuard position(cursor);
    cursor.CurrentRecordID = ReadRecordID(buffer);
    return cursor.InternalCreateBlobStream(state == platform::dsInsert, state == platform::dsEdit,
                                           field.FieldNo() - 1, openMode, state == platform::dsBrowse);
}

void TQVNDataSet::CloseBlob(platform::Field& field) {
    TQVNCursor& cursor = CheckHandle(10108);
    CurrentBufferGuard current(cursor);
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    cursor.InternalCloseBLOB(field.FieldNo() - 1);
}

// ---- filters ----

void TQVNDataSet::ActivateFilters() {
    TQVNCursor& cursor = CheckHandle(10269);
    if (!Filter().empty())
        cursor.ActivateFilters(Filter(), (FilterOptions() & platform::foCaseInsensitive) != 0,
                               (FilterOptions() & platform::foNoPartialCompare) == 0);
    else
        cursor.DeactivateFilters();
    cursor.FilterRecord = OnFilterRecord() ? &TQVNDataSet::FilterRecord : nullptr;
}

void TQVNDataSet::DeactivateFilters() {
    TQVNCursor& cursor = CheckHandle(10270);
    cursor.DeactivateFilters();
    // An unfiltered dataset shows every record: the record-filter event no
    // longer applies either.
    cursor.FilterRecord = nullptr;
}

void TQVNDataSet::SetFilterData(const std::string& text, platform::TFilterOptions options) {
    if (Active()) {
        CheckHandle(10266);
        CheckBrowseMode();
    }
    platform::DataSet::SetFilterText(text);
    platform::DataSet::SetFilterOptions(options);
    if (Active() && Filtered()) {
        ActivateFilters();
        First();
    }
}

void TQVNDataSet::SetFilterText(const std::string& text) { SetFilterData(text, FilterOptions()); }

void TQVNDataSet::SetFilterOptions(platform::TFilterOptions options) { SetFilterData(Filter(), options); }

void TQVNDataSet::SetFiltered(bool value) {
    if (!Active()) {
        platform::DataSet::SetFiltered(value);
        return;
    }
    CheckHandle(10267);
    CheckBrowseMode();
    if (value != Filtered()) {
        // Stored first so the filter event sees the new setting.
        platform::DataSet::SetFiltered(value);
        if (value)
            ActivateFilters();
        else
            DeactivateFilters();
    }
    if (value)
        First();
    else
        Refresh();
}

void TQVNDataSet::SetOnFilterRecord(FilterRecordEvent handler) {
    if (!Active()) {
        platform::DataSet::SetOnFilterRecord(std::move(handler));
        return;
    }
    CheckHandle(10275);
    CheckBrowseMode();
    const bool had = static_cast<bool>(OnFilterRecord());
    platform::DataSet::SetOnFilterRecord(std::move(handler));
    const bool has = static_cast<bool>(OnFilterRecord());
    if (had != has) {
        if (Filtered())
            ActivateFilters();
        else
            DeactivateFilters();
    }
    if (Filtered()) First();
}

bool TQVNDataSet::InternalFilterRecord(uint8_t* buffer) {
    if (!IsRecordFilterActive()) return true;
    const platform::TDataSetState saved = State();
    uint8_t* savedBuffer = FFilterBuffer;
    SetState(platform::dsFilter);
    FFilterBuffer = buffer;
    bool accept = true;
    try {
        OnFilterRecord()(*this, accept);
    } catch (...) {
        QVNHandleApplicationException(std::current_exception());
    }
    SetState(saved);
    FFilterBuffer = savedBuffer;
    return accept;
}

bool TQVNDataSet::FilterRecord(uint8_t* buffer, void* dataset) {
    return static_cast<TQVNDataSet*>(dataset)->InternalFilterRecord(buffer);
}

void TQVNDataSet::SetSQLFilter(TQVNBaseExpression* filterExpr, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) {
    CheckHandle(10300).SetSQLFilter(filterExpr, parentQueryAO, parentCursor);
}

// ---- projection ----

void TQVNDataSet::ApplyProjection(const TQVNStringList& fieldNamesList, const TQVNStringList& aliasList) {
    TQVNCursor* cursor = &CheckHandle(10320);
    cursor->ApplyProjection(fieldNamesList, aliasList);
    cursor->FSettingProjection = true;
    FExternalHandle = cursor;
    cursor->FirstPosition = true;
    // From here on the dataset owns the cursor, whatever happens.
    struct Own {
        TQVNDataSet& d;
        TQVNCursor* c;
        ~Own() {
            c->FSettingProjection = false;
            if (d.FExternalHandle == c) d.FExternalHandle = nullptr;
        }
    } own{*this, cursor};
    try {
        Close();
        FExternalHandle = cursor;
        FHandle = cursor;
        if (FDatabase != nullptr) cursor->FSession = FDatabase->Handle();
        Open();
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        try {
            Close();
        } catch (...) {
        }
        FExternalHandle = cursor;
        FHandle = cursor;
        cursor->FSettingProjection = false;
        try {
            Open();
        } catch (...) {
        }
        std::rethrow_exception(first);
    }
}

bool TQVNDataSet::IsDistinctApplied() { return CheckHandle(10326).FDistinctFieldCount > 0; }

// ---- searching ----

bool TQVNDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    bool found = false;
    TQVNCursor& cursor = CheckHandle(10268);
    UpdateCursorPos();
    CursorPosChanged();
    const bool searchOnly = !Filtered();
    struct Search {
        TQVNDataSet& d;
        TQVNCursor& c;
        bool searchOnly;
        uint8_t* buffer = nullptr;
        ~Search() {
            d.ReleaseHeldWideStrings(buffer);
            if (buffer != nullptr) c.FreeRecordBuffer(buffer);
            if (searchOnly) {
                try {
                    d.DeactivateFilters();
                } catch (...) {
                }
            }
        }
    } search{*this, cursor, searchOnly};
    if (searchOnly) ActivateFilters();
    search.buffer = cursor.AllocateRecordBuffer();
    platform::TGetResult result;
    if (goForward) {
        if (restart) InternalFirst();
        result = GetRecord(search.buffer, platform::gmNext, false);
    } else {
        if (restart) InternalLast();
        result = GetRecord(search.buffer, platform::gmPrior, false);
    }
    if (result == platform::grOK) {
        Resync(platform::rmExact | platform::rmCenter);
        found = true;
    }
    if (found && AfterScroll) AfterScroll(*this);
    return found;
}

bool TQVNDataSet::LocateRecord(const std::string& keyFields, const platform::Variant& keyValues,
                               platform::TLocateOptions options) {
    if (FHandle == nullptr) throw EQVNException(10271, "Cannot perform LOCATE on a closed dataset");
    TQVNCursor& cursor = *FHandle;
    CheckBrowseMode();
    CursorPosChanged();
    struct Restore {
        TQVNDataSet& d;
        ~Restore() {
            d.SetState(platform::dsBrowse);
            d.FFilterBuffer = nullptr;
        }
    } restore{*this};
    SetState(platform::dsFilter);
    FFilterBuffer = TempBuffer();
    cursor.FCurrentRecordBuffer = FFilterBuffer;
    return cursor.Locate(keyFields, keyValues, (options & platform::loCaseInsensitive) != 0,
                         (options & platform::loPartialKey) != 0);
}

bool TQVNDataSet::Locate(std::string_view keyFields, const std::vector<platform::Variant>& keyValues,
                         platform::TLocateOptions options) {
    if (BeforeScroll) BeforeScroll(*this);
    const bool found = LocateRecord(std::string(keyFields), KeyValuesVariant(keyValues), options);
    if (found) {
        Resync(platform::rmExact | platform::rmCenter);
        if (AfterScroll) AfterScroll(*this);
    }
    return found;
}

platform::Variant TQVNDataSet::Lookup(std::string_view keyFields, const std::vector<platform::Variant>& keyValues,
                                      std::string_view resultFields) {
    if (!LocateRecord(std::string(keyFields), KeyValuesVariant(keyValues), 0)) return platform::Variant::Null();
    // The found record's identifier goes with it, as a fetch leaves it.
    uint8_t* buffer = TempBuffer();
    WriteRecordID(buffer, FHandle->CurrentRecordID);
    platform::Variant result = CalcFieldValues(buffer, resultFields);
    ReleaseHeldWideStrings(buffer);
    return result;
}

// ---- copying between platform fields ----

void CopyDataSetFieldValue(platform::Field& source, platform::Field& destination) {
    if (source.IsNull()) {
        destination.Clear();
        return;
    }
    switch (source.DataType()) {
        case platform::ftSmallint:
        case platform::ftInteger:
        case platform::ftWord:
        case platform::ftAutoInc:
        case platform::ftShortint:
        case platform::ftByte:
        case platform::ftLongWord:
        case platform::ftLargeint: destination.SetAsLargeInt(source.AsLargeInt()); break;
        case platform::ftBoolean: destination.SetAsBoolean(source.AsBoolean()); break;
        case platform::ftFloat:
        case platform::ftBCD:
        case platform::ftSingle:
        case platform::ftExtended:
        case platform::ftFMTBcd: destination.SetAsFloat(source.AsFloat()); break;
        case platform::ftCurrency: destination.SetAsCurrency(source.AsCurrency()); break;
        case platform::ftDate:
        case platform::ftTime:
        case platform::ftDateTime:
        case platform::ftTimeStamp: destination.SetAsDateTime(source.AsDateTime()); break;
        case platform::ftWideString:
        case platform::ftFixedWideChar:
        case platform::ftWideMemo: destination.SetAsWideString(source.AsWideString()); break;
        default: destination.SetAsString(source.AsString()); break;
    }
}
