// The dataset component's field data: buffer forms between the platform's
// fields and the cursor, calculated fields, typed values for the SQL engine,
// BLOB streams, filters, projection and searching.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/components/QVNMainDataSetSupport.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNVariantBuffers.h"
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
bool IsDateTimeKind(platform::TFieldType Type) {
    return Type == platform::ftDate || Type == platform::ftTime || Type == platform::ftDateTime;
}

platform::Variant KeyValuesVariant(const std::vector<platform::Variant>& Values) {
    // A one-field search gets the bare value, while several key fields get an array holding one
    // element per field in order. An empty list also takes the array path.
    if (Values.size() == 1) return Values[0];
    return platform::Variant::ArrayOf(Values);
}

}  // namespace

// ---- date and time forms ----

void TQVNDataSet::ConvertDateTimeValue(const platform::Field& Field, const void* Source, bool ToEngine,
                                       void* Destination) {
    // Both pointers address raw record bytes that may be unaligned, so each value goes through the
    // unaligned helpers. For date, time and datetime the platform side is a double counting days.
    // The engine side is a 32-bit integer for a date or a time and the wider datetime form
    // otherwise.
    const auto* in = static_cast<const uint8_t*>(Source);
    auto* out = static_cast<uint8_t*>(Destination);
    switch (Field.DataType()) {
        case platform::ftDate:
            if (ToEngine)
                WriteUnaligned<int32_t>(out, DateTimeToQVNDate(ReadUnaligned<double>(in)));
            else
                WriteUnaligned<double>(out, QVNDateToDateTime(ReadUnaligned<int32_t>(in)));
            break;
        case platform::ftTime:
            if (ToEngine)
                WriteUnaligned<int32_t>(out, DateTimeToQVNTime(ReadUnaligned<double>(in)));
            else
                WriteUnaligned<double>(out, QVNTimeToDateTime(ReadUnaligned<int32_t>(in)));
            break;
        case platform::ftDateTime:
            if (ToEngine)
                WriteQVNDateTime(out, DateTimeToQVNDateTime(ReadUnaligned<double>(in)));
            else
                WriteUnaligned<double>(out, QVNDateTimeToDateTime(ReadQVNDateTime(in)));
            break;
        // The platform side here is an SQL timestamp structure and not a double, so the value
        // passes through a day count on its way in either direction.
        case platform::ftTimeStamp:
            if (ToEngine)
                WriteQVNDateTime(out, DateTimeToQVNDateTime(platform::SQLTimeStampToDateTime(in)));
            else
                platform::DateTimeToSQLTimeStamp(QVNDateTimeToDateTime(ReadQVNDateTime(in)), out);
            break;
        // For other types the destination is left untouched, so a caller must pass only the four
        // types above or fill the destination itself.
        default: break;
    }
}

void TQVNDataSet::DataConvert(const platform::Field& Field, const void* Source, void* Dest, bool ToNative) {
    // GetFieldData and SetFieldData hand a timestamp over in the engine's form, so it is turned
    // into the platform's structure here. The other date types have already been changed there
    // into the form that the base class converts. Note that the direction flag and the destination
    // change places in this call.
    if (Field.DataType() == platform::ftTimeStamp)
        ConvertDateTimeValue(Field, Source, ToNative, Dest);
    else
        platform::DataSet::DataConvert(Field, Source, Dest, ToNative);
}

// ---- reading and writing field data ----

bool TQVNDataSet::GetCalculatedFieldData(const platform::Field& Field, uint8_t* RecordBuffer, void* Buffer) {
    // A calculated field's slot is one flag byte followed by the value bytes. The slots lie after
    // the stored fields, starting at the cursor's calculated offset. A flag of 0 means null, and a
    // null Buffer asks only whether there is a value.
    uint8_t* slot = RecordBuffer + FHandle->FCalculatedFieldsOffset + Field.Offset();
    if (slot[0] == 0) return false;
    if (Buffer == nullptr) return true;
    const size_t size = static_cast<size_t>(Field.DataSize());
    if (Field.DataType() == platform::ftWideString) {
        // At most what the field's buffer holds, terminator included.
        std::u16string text;
        // Wide text is not kept in the slot. It lives in a map keyed first by the address of the
        // record buffer and then by the field's offset. A slot flagged as set but without an entry
        // reads as an empty string.
        const auto buf = FCalcWideStrings.find(RecordBuffer);
        if (buf != FCalcWideStrings.end()) {
            const auto cell = buf->second.find(Field.Offset());
            if (cell != buf->second.end()) text = cell->second;
        }
        // With a DataSize of 22 there is room for 22 / 2 - 1 = 10 characters, so a text of 12 is
        // cut to 10. They fill bytes 0 to 19 and the terminator goes into bytes 20 and 21. The
        // size must be at least 2, since the subtraction is unsigned.
        const size_t chars = std::min(text.size(), size / 2 - 1);
        std::memcpy(Buffer, text.data(), chars * 2);
        std::memset(static_cast<uint8_t*>(Buffer) + chars * 2, 0, 2);
        return true;
    }
    std::memcpy(Buffer, slot + 1, size);
    return true;
}

void TQVNDataSet::SetCalculatedFieldData(const platform::Field& Field, uint8_t* RecordBuffer, const void* Buffer) {
    uint8_t* slot = RecordBuffer + FHandle->FCalculatedFieldsOffset + Field.Offset();
    // The flag is written for wide strings too, although their text is kept elsewhere, so that
    // GetCalculatedFieldData can test every type for null in the same way.
    slot[0] = Buffer != nullptr ? 1 : 0;
    if (Field.DataType() == platform::ftWideString) {
        // The index operator creates an entry for this buffer if there is none. A null write
        // therefore removes the whole entry once it is empty, and must return at once because the
        // reference to it is then dangling.
        auto& cells = FCalcWideStrings[RecordBuffer];
        if (Buffer == nullptr) {
            cells.erase(Field.Offset());
            if (cells.empty()) FCalcWideStrings.erase(RecordBuffer);
            return;
        }
        // Zero-terminated text, cut to the field's size.
        const auto* in = static_cast<const uint8_t*>(Buffer);
        // The loop stops at this limit even if no terminator was met, so the source is never read
        // past the field's size. A DataSize of 22 allows at most 10 characters.
        const size_t limit = static_cast<size_t>(Field.DataSize()) / 2 - 1;
        std::u16string text;
        for (size_t i = 0; i < limit; ++i) {
            const char16_t c = ReadUnaligned<char16_t>(in + 2 * i);
            if (c == 0) break;
            text.push_back(c);
        }
        cells[Field.Offset()] = std::move(text);
        return;
    }
    // Setting null clears only the flag. The old value bytes stay in the slot and are ignored
    // until a new value is written.
    if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field.DataSize()));
}

bool TQVNDataSet::GetFieldData(const platform::Field& Field, void* Buffer) {
    // A closed dataset or a missing record buffer gives false, the same answer as for a null
    // field, and not an error.
    uint8_t* recordBuffer = Active() ? GetActiveRecordBuffer() : nullptr;
    if (recordBuffer == nullptr) return false;
    TQVNCursor& cursor = CheckHandle(10050);
    if (Field.Calculated()) return GetCalculatedFieldData(Field, recordBuffer, Buffer);
    const platform::TFieldType type = Field.DataType();
    // Field numbers start at 1 and the cursor's at 0, hence the subtraction. A pure null test
    // needs no conversion, so it goes straight to the cursor even for date types.
    if (Buffer == nullptr || !IsDateTimeKind(type))
        return cursor.GetFieldData(Field.FieldNo() - 1, Buffer, recordBuffer);
    // The buffer is sized for the datetime form. A date or a time uses only its first four bytes.
    uint8_t engine[kQVNDateTimeSize] = {};
    if (!cursor.GetFieldData(Field.FieldNo() - 1, engine, recordBuffer)) return false;
    auto* out = static_cast<uint8_t*>(Buffer);
    uint8_t value[8];
    ConvertDateTimeValue(Field, engine, false, value);
    const double v = ReadUnaligned<double>(value);
    // The day count is now put into the form a platform field expects: a day number for a date,
    // milliseconds since midnight for a time, and milliseconds in all for a datetime. A time of
    // 0.25 becomes 21600000, which is 06:00. Rounding is needed because most fractions are not
    // exact in binary and truncation could lose a millisecond. The absolute value is used because
    // the fraction of a negative day count still runs forward from midnight.
    if (type == platform::ftDate)
        WriteUnaligned<int32_t>(out, static_cast<int32_t>(std::trunc(v)) + kDateDelta);
    else if (type == platform::ftTime)
        WriteUnaligned<int32_t>(out, static_cast<int32_t>(std::llround(std::fabs(v - std::trunc(v)) * kMSecsPerDay)));
    else
        WriteUnaligned<double>(out, (v + kDateDelta) * kMSecsPerDay);
    return true;
}

void TQVNDataSet::SetFieldData(platform::Field& Field, const void* Buffer) {
    const platform::TDataSetState state = State();
    // Besides edit and insert, writing is allowed while a search key is set, while fields are
    // calculated and while a filter handler runs. In browse state it is refused.
    if (state != platform::dsEdit && state != platform::dsInsert && state != platform::dsSetKey &&
        state != platform::dsCalcFields && state != platform::dsFilter && state != platform::dsNewValue &&
        state != platform::dsInternalCalc)
        throw EQVNException(10007, "Dataset not in edit or insert mode");
    // A search key takes only fields with a positive number, which must also belong to the current
    // index if that index has fields. With an index field count of 0 any such field is accepted.
    if (state == platform::dsSetKey &&
        (Field.FieldNo() <= 0 || (FIndexFieldCount > 0 && !IsIndexField(Field))))
        throw EQVNException(20019, "Field %s is not in the current index", {Field.DisplayName()});
    uint8_t* recordBuffer = GetActiveRecordBuffer();
    TQVNCursor& cursor = CheckHandle(10051);
    if (recordBuffer == nullptr) throw EQVNException(10051, "Nil pointer occured");
    if (Field.Calculated()) {
        SetCalculatedFieldData(Field, recordBuffer, Buffer);
    } else {
        // Validation runs before anything is stored, so a value it rejects with an exception
        // leaves the record buffer as it was. Calculated fields are not validated here.
        Field.Validate(Buffer);
        const platform::TFieldType type = Field.DataType();
        if (Buffer != nullptr && IsDateTimeKind(type)) {
            uint8_t engine[kQVNDateTimeSize] = {};
            const auto* in = static_cast<const uint8_t*>(Buffer);
            // This undoes the steps of GetFieldData: the platform's form becomes a day count, then
            // the engine's form. A time of 21600000 milliseconds becomes 0.25.
            double v;
            if (type == platform::ftDate)
                v = ReadUnaligned<int32_t>(in) - kDateDelta;
            else if (type == platform::ftTime)
                v = ReadUnaligned<int32_t>(in) / kMSecsPerDay;
            else
                v = ReadUnaligned<double>(in) / kMSecsPerDay - kDateDelta;
            uint8_t value[8];
            WriteUnaligned<double>(value, v);
            ConvertDateTimeValue(Field, value, true, engine);
            cursor.SetFieldData(Field.FieldNo() - 1, engine, recordBuffer);
        } else {
            // A null Buffer comes here for date and time types as well, because there is no value
            // to convert.
            cursor.SetFieldData(Field.FieldNo() - 1, Buffer, recordBuffer);
        }
    }
    // Values written while calculating, filtering or fetching new values raise no change
    // notification. Writes in the internal calculation and set-key states do.
    if (state != platform::dsCalcFields && state != platform::dsFilter && state != platform::dsNewValue)
        FieldChanged(&Field);
}

// ---- typed values ----

void TQVNDataSet::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) {
    TQVNCursor& cursor = CheckHandle(10315);
    // The cursor takes the record from this pointer, so it must be set before any value is read
    // through the cursor.
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    // DirectAccess decides which list FieldNo counts in: all of the cursor's fields, or only the
    // visible ones. A number outside the chosen list gives an unknown type and is passed on to the
    // cursor.
    const TQVNFieldDefs& defs = DirectAccess ? cursor.FFieldDefs : cursor.FVisibleFieldDefs;
    const TQVNFieldDef* def = (FieldNo >= 0 && FieldNo < defs.Count()) ? defs.GetFieldDef(FieldNo) : nullptr;
    const TQVNBaseFieldType baseType = def != nullptr ? def->BaseFieldType : bftUnknown;
    if (baseType != bftBlob && baseType != bftClob && baseType != bftWideClob) {
        cursor.GetFieldValue(Value, FieldNo, DirectAccess);
        return;
    }
    // The type is set before the stream is opened, so an empty BLOB returns below with a cleared
    // value that still carries its type.
    Value.Clear(baseType);
    int32_t position = FieldNo;
    if (DirectAccess) {
        // The dataset's fields follow the visible list, so a direct number must be translated. If
        // the visible definitions refer to fields 0, 2 and 5, direct field 2 is found at position
        // 1.
        for (int32_t i = 0; i < cursor.FVisibleFieldDefs.Count(); ++i)
            if (cursor.FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference == FieldNo) {
                position = i;
                break;
            }
    }
    TQVNBLOBStream stream(Fields(position), platform::bmRead);
    const int64_t size = stream.Size();
    if (size <= 0) return;
    // INT32_MAX itself is refused too, because one more byte is added for the terminating zero and
    // the sum must still fit a 32-bit size.
    if (size >= INT32_MAX) throw EQVNException(10108, "BLOB value is too large for a typed value");
    // The bytes read and one zero byte after them.
    std::vector<uint8_t> block(static_cast<size_t>(size) + 1, 0);
    stream.SetPosition(0);
    stream.ReadBuffer(block.data(), static_cast<int32_t>(size));
    // A BLOB counts its terminating zero in the size, and text does not. Five bytes give a data
    // size of 6 for a BLOB and 5 for a CLOB. SetFieldValue takes the extra byte off again.
    const int32_t dataSize = baseType == bftBlob ? static_cast<int32_t>(size) + 1 : static_cast<int32_t>(size);
    Value.SetData(block.data(), dataSize, baseType, true);
}

void TQVNDataSet::SetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess) {
    TQVNCursor& cursor = CheckHandle(10316);
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    platform::Field& field = Fields(FieldNo);
    // A stream can carry bytes but cannot express null, so a null value goes through the cursor
    // even for a BLOB field.
    if (!field.IsBlob() || Value.IsNull()) {
        cursor.SetFieldValue(Value, FieldNo, DirectAccess, cursor.FCurrentRecordBuffer);
        return;
    }
    // The value's own bytes, whoever owns them; a BLOB value's last byte is
    // its terminating zero.
    int32_t size = Value.DataSize();
    // A BLOB value of size 6 writes 5 bytes to the stream. Text values are written at their full
    // size.
    if (Value.DataType() == bftBlob && size > 0) --size;
    TQVNBLOBStream stream(field, platform::bmWrite);
    if (size > 0) stream.WriteBuffer(Value.pData(), size);
}

void TQVNDataSet::CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                                 TQVNDataSet* DestDataset, uint8_t* DestBuffer) {
    TQVNCursor& cursor = CheckHandle(10500);
    if (DestDataset == nullptr) throw EQVNException(10503, "Nil pointer occured");
    if (DestDataset->FHandle == nullptr) throw EQVNException(10504, "Nil pointer occured");
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    // Each cursor works on its own current buffer, so both are set before the copy. A null
    // DestBuffer stands for the destination dataset's active record.
    DestDataset->FHandle->FCurrentRecordBuffer = DestBuffer ? DestBuffer : DestDataset->GetActiveRecordBuffer();
    cursor.CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, DestFieldNo, *DestDataset->FHandle);
}

// ---- BLOBs ----

std::unique_ptr<platform::TStream> TQVNDataSet::CreateBlobStream(platform::Field& Field,
                                                                 platform::TBlobStreamMode Mode) {
    if (Mode != platform::bmRead && FReadOnly) throw EQVNException(10107, "Dataset is in read only mode");
    auto stream = std::make_unique<TQVNBLOBStream>(Field, Mode);
    // A stream with no engine stream behind it triggers a refresh. Refreshing may itself ask for
    // BLOB streams and arrive here again, so the flag prevents endless recursion. It is cleared on
    // both the normal and the failing path, or later refreshes would be suppressed.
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

TQVNStream* TQVNDataSet::CreateEngineBlobStream(platform::Field& Field, platform::TBlobStreamMode Mode) {
    TQVNCursor& cursor = CheckHandle(10108);
    const platform::TDataSetState state = State();
    if (Mode != platform::bmRead && state != platform::dsInsert && state != platform::dsEdit)
        throw EQVNException(10111, "Dataset not in edit or insert mode");
    const TQVNBLOBOpenMode openMode =
        Mode == platform::bmWrite ? bomWrite : (Mode == platform::bmReadWrite ? bomReadWrite : bomRead);
    // Each guard is created before the cursor member it covers is overwritten: first the current
    // buffer, then the record ID. Keep this order when changing the method.
    CurrentBufferGuard current(cursor);
    uint8_t* buffer = GetActiveRecordBuffer();
    cursor.FCurrentRecordBuffer = buffer;
    // Without a record buffer there is no record ID to read, so the stream is opened with the
    // flags of an insert.
    if (buffer == nullptr) return cursor.InternalCreateBlobStream(true, false, Field.FieldNo() - 1, openMode, false);
    PositionGuard position(cursor);
    cursor.CurrentRecordID = ReadRecordID(buffer);
    return cursor.InternalCreateBlobStream(state == platform::dsInsert, state == platform::dsEdit,
                                           Field.FieldNo() - 1, openMode, state == platform::dsBrowse);
}

void TQVNDataSet::CloseBlob(platform::Field& Field) {
    TQVNCursor& cursor = CheckHandle(10108);
    CurrentBufferGuard current(cursor);
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    cursor.InternalCloseBLOB(Field.FieldNo() - 1);
}

// ---- filters ----

void TQVNDataSet::ActivateFilters() {
    TQVNCursor& cursor = CheckHandle(10269);
    // The filter text and the filter event are independent. An empty text removes the expression,
    // yet the event below may still be installed. The platform's option forbids partial comparison
    // while the cursor's argument allows it, hence the inverted test.
    if (!Filter().empty())
        cursor.ActivateFilters(Filter(), (FilterOptions() & platform::foCaseInsensitive) != 0,
                               (FilterOptions() & platform::foNoPartialCompare) == 0);
    else
        cursor.DeactivateFilters();
    // The cursor gets the static FilterRecord and not the handler itself. Without a handler it
    // gets null, so no callback is made for each record.
    cursor.FilterRecord = OnFilterRecord() ? &TQVNDataSet::FilterRecord : nullptr;
}

void TQVNDataSet::DeactivateFilters() {
    TQVNCursor& cursor = CheckHandle(10270);
    cursor.DeactivateFilters();
    // An unfiltered dataset shows every record: the record-filter event no
    // longer applies either.
    cursor.FilterRecord = nullptr;
}

void TQVNDataSet::SetFilterData(const std::string& Text, platform::TFilterOptions Options) {
    if (Active()) {
        CheckHandle(10266);
        CheckBrowseMode();
    }
    // The base class setters are called by name because this class's own setters lead back into
    // this method and would recurse.
    platform::DataSet::SetFilterText(Text);
    platform::DataSet::SetFilterOptions(Options);
    // The text and options are stored in any case but take effect at once only if filtering is on.
    // The current record may fail the new filter, so the dataset then moves to the first match.
    if (Active() && Filtered()) {
        ActivateFilters();
        First();
    }
}

void TQVNDataSet::SetFilterText(const std::string& Value) { SetFilterData(Value, FilterOptions()); }

void TQVNDataSet::SetFilterOptions(platform::TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TQVNDataSet::SetFiltered(bool Value) {
    if (!Active()) {
        platform::DataSet::SetFiltered(Value);
        return;
    }
    CheckHandle(10267);
    CheckBrowseMode();
    // Setting the value it already has leaves the cursor's filters alone, but the repositioning
    // below still takes place.
    if (Value != Filtered()) {
        // Stored first so the filter event sees the new setting.
        platform::DataSet::SetFiltered(Value);
        if (Value)
            ActivateFilters();
        else
            DeactivateFilters();
    }
    // A filter just switched on may exclude the current record, so the dataset goes to the first
    // match. Switching it off hides nothing, and a refresh is enough to bring in the other
    // records.
    if (Value)
        First();
    else
        Refresh();
}

void TQVNDataSet::SetOnFilterRecord(FilterRecordEvent Handler) {
    if (!Active()) {
        platform::DataSet::SetOnFilterRecord(std::move(Handler));
        return;
    }
    CheckHandle(10275);
    CheckBrowseMode();
    // This is read before the new handler replaces the old one. Only a change between having a
    // handler and having none needs the cursor updated. Swapping one handler for another does not,
    // because the static callback looks up the current handler on each call.
    const bool had = static_cast<bool>(OnFilterRecord());
    platform::DataSet::SetOnFilterRecord(std::move(Handler));
    const bool has = static_cast<bool>(OnFilterRecord());
    if (had != has) {
        if (Filtered())
            ActivateFilters();
        else
            DeactivateFilters();
    }
    if (Filtered()) First();
}

bool TQVNDataSet::InternalFilterRecord(uint8_t* Buffer) {
    if (!IsRecordFilterActive()) return true;
    // The state and buffer are saved and put back, not reset to browse, because a record can be
    // tested while another operation has set them, as LocateRecord does.
    const platform::TDataSetState saved = State();
    uint8_t* savedBuffer = FFilterBuffer;
    SetState(platform::dsFilter);
    FFilterBuffer = Buffer;
    // A record is accepted unless the handler says otherwise. If the handler throws, the exception
    // goes to the application's handler and does not unwind through the cursor's scan, and the
    // last value of accept counts.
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

// The cursor knows only a plain function pointer and an untyped argument, which must be the
// dataset itself.
bool TQVNDataSet::FilterRecord(uint8_t* Buffer, void* Dataset) {
    return static_cast<TQVNDataSet*>(Dataset)->InternalFilterRecord(Buffer);
}

void TQVNDataSet::SetSQLFilter(TQVNBaseExpression* FilterExpr, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    CheckHandle(10300).SetSQLFilter(FilterExpr, ParentQueryAO, ParentCursor);
}

// ---- projection ----

void TQVNDataSet::ApplyProjection(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList,
                                  bool SetAside) {
    TQVNCursor* cursor = &CheckHandle(10320);
    TakeFieldDefsCopy();
    // The stored definitions the cursor's lists were laid out from by this
    // open, for the reopen below to keep them instead of reading them again.
    std::shared_ptr<const void> laidOutFrom = FDefinitionsFor;
    // The cursor's visible list as laid out, which the projection replaces:
    // kept with the set-aside lists, the close keeps it with the cursor's
    // other lists for the next open.
    TQVNFieldDefs laidOutVisible;
    // The visible list must be set aside before the cursor applies the projection, which replaces
    // it. This happens only when the caller asks for it, the source of the definitions is known
    // and the cursor is a local one.
    TQVNLocalCursor* local = SetAside && FDefinitionsFor ? QVNLocalCursorOf(cursor) : nullptr;
    const bool visibleSetAside = local != nullptr && local->SetAsideVisibleList(laidOutVisible);
    cursor->ApplyProjection(FieldNamesList, AliasList);
    // Set aside once the projection is known to apply; taken up only once
    // the projected open succeeded.
    FProjectionSave.reset();
    std::unique_ptr<TProjectionSave> save;
    if (SetAside && FDefinitionsFor) {
        // Keeping the old lists only saves work on a later open, so a failure here is swallowed
        // and the projection goes ahead without them.
        try {
            save = std::make_unique<TProjectionSave>(this);
            SetAsideForProjection(*save);
            if (visibleSetAside) {
                save->CursorVisible.Swap(laidOutVisible);
                save->HasCursorVisible = true;
            }
        } catch (...) {
            // Nothing was traded yet: the lists are derived anew as before.
            save.reset();
        }
    }
    cursor->FSettingProjection = true;
    FExternalHandle = cursor;
    cursor->FirstPosition = true;
    // From here on the dataset owns the cursor, whatever happens.
    struct Own {
        TQVNDataSet& d;
        TQVNCursor* c;
        // This runs on every way out of the method. The external handle is cleared only if it
        // still names this cursor, and the cursor must stay alive until then.
        ~Own() {
            c->FSettingProjection = false;
            if (d.FExternalHandle == c) d.FExternalHandle = nullptr;
        }
    } own{*this, cursor};
    try {
        // The database stays attached across the reopen: the cursor does.
        FReopeningForProjection = true;
        // The flag covers only this Close. The kept fields are traded while the dataset is closed,
        // and both handles are assigned again before Open so that it works on the projected cursor
        // whatever Close did to them.
        Close();
        FReopeningForProjection = false;
        if (save) TradeKeptFields(save->Fields);
        FExternalHandle = cursor;
        FHandle = cursor;
        if (FDatabase != nullptr) cursor->FSession = FDatabase->Handle();
        FProjectionLaidOutFrom = std::move(laidOutFrom);
        Open();
        FProjectionLaidOutFrom.reset();
        FProjectionSave = std::move(save);
    } catch (...) {
        FReopeningForProjection = false;
        FProjectionLaidOutFrom.reset();
        // The first error is saved before anything else because the recovery may raise others,
        // which are dropped. The dataset is closed and opened once more on the same cursor. The
        // first error is rethrown even if that succeeds, so a caller can see an exception and
        // still have an open dataset.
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
        // An open refused before it reached the cursor (BeforeOpen) left the
        // use the reopen's close kept: a closed dataset gives it up.
        if (!Active()) {
            try {
                SetDBFlag(kDBFlagOpen, false);
            } catch (...) {
            }
        }
        std::rethrow_exception(first);
    }
}

bool TQVNDataSet::IsDistinctApplied() { return CheckHandle(10326).FDistinctFieldCount > 0; }

// ---- searching ----

bool TQVNDataSet::FindRecord(bool Restart, bool GoForward) {
    CheckBrowseMode();
    // BeforeScroll fires before it is known whether a record will be found, while AfterScroll
    // fires only after a match.
    if (BeforeScroll) BeforeScroll(*this);
    bool found = false;
    TQVNCursor& cursor = CheckHandle(10268);
    UpdateCursorPos();
    CursorPosChanged();
    // When filtering is off, the filters are switched on just for this search. The guard below
    // exists before they are activated, so they are switched off again even if activating fails
    // halfway.
    const bool searchOnly = !Filtered();
    struct Search {
        TQVNDataSet& d;
        TQVNCursor& c;
        bool searchOnly;
        uint8_t* buffer = nullptr;
        ~Search() {
            // Held wide strings are keyed by the buffer's address, so they go before the buffer is
            // freed. Otherwise a later buffer at the same address would find the old text.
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
    if (GoForward) {
        // A restart moves outside the records, before the first or after the last, so that the
        // fetch that follows can return the end record itself. Without it the search goes on from
        // the current record.
        if (Restart) InternalFirst();
        result = GetRecord(search.buffer, platform::gmNext, false);
    } else {
        if (Restart) InternalLast();
        result = GetRecord(search.buffer, platform::gmPrior, false);
    }
    if (result == platform::grOK) {
        // The row buffers are filled again around the record found. Filters set only for the
        // search are still on here and go off when the guard leaves scope, after AfterScroll has
        // run.
        Resync(platform::rmExact | platform::rmCenter);
        found = true;
    }
    if (found && AfterScroll) AfterScroll(*this);
    return found;
}

bool TQVNDataSet::LocateRecord(const std::string& KeyFields, const platform::Variant& KeyValues,
                               platform::TLocateOptions Options) {
    if (FHandle == nullptr) throw EQVNException(10271, "Cannot perform LOCATE on a closed dataset");
    TQVNCursor& cursor = *FHandle;
    CheckBrowseMode();
    CursorPosChanged();
    struct Restore {
        TQVNDataSet& d;
        ~Restore() {
            // Browse is the right state to return to because CheckBrowseMode has already ended any
            // edit. It is restored on an exception as well.
            d.SetState(platform::dsBrowse);
            d.FFilterBuffer = nullptr;
        }
    } restore{*this};
    // Candidate records are read into the temporary buffer. Dataset and cursor are both pointed at
    // it, so that field access during the search sees the candidate and not the displayed row.
    SetState(platform::dsFilter);
    FFilterBuffer = TempBuffer();
    cursor.FCurrentRecordBuffer = FFilterBuffer;
    return cursor.Locate(KeyFields, KeyValues, (Options & platform::loCaseInsensitive) != 0,
                         (Options & platform::loPartialKey) != 0);
}

bool TQVNDataSet::Locate(std::string_view KeyFields, const std::vector<platform::Variant>& KeyValues,
                         platform::TLocateOptions Options) {
    if (BeforeScroll) BeforeScroll(*this);
    const bool found = LocateRecord(std::string(KeyFields), KeyValuesVariant(KeyValues), Options);
    // A failed search skips the resync and AfterScroll, so the displayed row stays as it was,
    // although BeforeScroll has already fired.
    if (found) {
        Resync(platform::rmExact | platform::rmCenter);
        if (AfterScroll) AfterScroll(*this);
    }
    return found;
}

platform::Variant TQVNDataSet::Lookup(std::string_view KeyFields, const std::vector<platform::Variant>& KeyValues,
                                      std::string_view ResultFields) {
    // Unlike Locate, this fires no scroll events and does not resync. The options are 0, so the
    // match is case-sensitive and on whole values.
    if (!LocateRecord(std::string(KeyFields), KeyValuesVariant(KeyValues), 0)) return platform::Variant::Null();
    // The found record's identifier goes with it, as a fetch leaves it.
    uint8_t* buffer = TempBuffer();
    // CreateEngineBlobStream reads the record ID from the buffer, so a BLOB among the result
    // fields needs it there.
    WriteRecordID(buffer, FHandle->CurrentRecordID);
    platform::Variant result = CalcFieldValues(buffer, ResultFields);
    // The temporary buffer is used again for other records, so text held under its address must go
    // once the result has been built.
    ReleaseHeldWideStrings(buffer);
    return result;
}

// ---- copying between platform fields ----

namespace {

bool IsBytesField(const platform::Field& F) {
    return F.DataType() == platform::ftBytes || F.DataType() == platform::ftVarBytes;
}

// The bytes a Bytes or VarBytes field holds: all Size of a Bytes field,
// zeros and all; a VarBytes field's own length. Such fields have no text
// form, so they are carried as raw bytes.
std::string FieldBytes(const platform::Field& F) {
    std::string Buffer(static_cast<size_t>(F.DataSize()), '\0');
    F.GetData(Buffer.data());
    const auto Size = static_cast<size_t>(std::max(F.Size(), 0));
    if (F.DataType() == platform::ftBytes) return Buffer.substr(0, Size);
    // The length comes low byte first: bytes 3 and 1 give 3 + 256 = 259. The casts through an
    // unsigned byte stop values above 127 from being sign-extended. A length beyond the field's
    // size is cut to that size.
    const size_t Length = static_cast<uint8_t>(Buffer[0]) | static_cast<size_t>(static_cast<uint8_t>(Buffer[1])) << 8;
    return Buffer.substr(2, std::min(Length, Size));
}

// A number no currency holds would be stored in a currency field and then
// fail every read: it is refused with the engine's conversion error.
void CheckCurrencyHolds(const platform::Field& Source, const platform::Field& Destination) {
    if (Destination.DataType() != platform::ftCurrency) return;
    switch (Source.DataType()) {
        case platform::ftSmallint:
        case platform::ftInteger:
        case platform::ftWord:
        case platform::ftAutoInc:
        case platform::ftLargeint:
        case platform::ftFloat:
        case platform::ftBCD:
        case platform::ftCurrency: break;
        default: return;
    }
    // A currency is a 64-bit count of ten-thousandths, so it ends near 922 trillion. A source of
    // 1e15 would need 1e19 units and is refused. Only success matters here, and the converted
    // number is discarded.
    int64_t TenThousandths = 0;
    if (!platform::TryDoubleToCurrency(Source.AsFloat(), TenThousandths))
        RaiseCastError(30051, AdvancedFieldTypeToBaseFieldType(FieldTypeToAdvancedFieldType(Source.DataType())),
                       bftCurrency);
}

bool IsExtendedField(const TQVNDataSet& DataSet, const platform::Field& Field) {
    const TQVNCursor* Cursor = DataSet.Handle();
    const int32_t FieldNo = Field.FieldNo() - 1;
    // A field number of 0 or less, as a field without stored data has, gives a negative index and
    // therefore false.
    return Cursor && FieldNo >= 0 && FieldNo < Cursor->FVisibleFieldDefs.Count() &&
           Cursor->FVisibleFieldDefs.GetFieldDef(FieldNo)->AdvancedFieldType == aftExtended;
}

// A field hands an Extended over as a Double, which drops its last bits and
// any value past the Double's range: between two Extended fields of the
// engine the value goes across as the engine keeps it. False where that
// does not apply.
bool CopyExtendedValue(platform::Field& Source, platform::Field& Destination) {
    // The cast gives null for a dataset of another kind, and the caller then falls back to the
    // general conversion.
    auto* From = dynamic_cast<TQVNDataSet*>(Source.DataSet());
    auto* To = dynamic_cast<TQVNDataSet*>(Destination.DataSet());
    if (!From || !To || !IsExtendedField(*From, Source) || !IsExtendedField(*To, Destination)) return false;
    TQVNVariant Value;
    From->GetFieldValue(Value, Source.FieldNo() - 1, false);
    To->SetFieldValue(Value, Destination.FieldNo() - 1, false);
    return true;
}

}  // namespace

void SetFieldBytes(platform::Field& F, std::string_view Bytes) {
    const auto Size = static_cast<size_t>(std::max(F.Size(), 0));
    // Longer input is cut to the field's size. Shorter input is followed by zeros because the
    // whole buffer starts zeroed.
    const size_t Length = std::min(Bytes.size(), Size);
    std::string Buffer(static_cast<size_t>(F.DataSize()), '\0');
    const size_t Start = F.DataType() == platform::ftVarBytes ? 2 : 0;
    if (Start != 0) {
        // The length is stored low byte first, as FieldBytes reads it: 259 becomes the bytes 3 and
        // 1.
        Buffer[0] = static_cast<char>(Length & 0xFF);
        Buffer[1] = static_cast<char>(Length >> 8);
    }
    std::copy_n(Bytes.begin(), Length, Buffer.begin() + static_cast<std::ptrdiff_t>(Start));
    F.SetData(Buffer.data());
}

void CopyDataSetFieldValue(platform::Field& Source, platform::Field& Destination) {
    // Null is handled first because reading a null field through a typed getter gives zero or an
    // empty string, which would be stored as a real value.
    if (Source.IsNull()) {
        Destination.Clear();
        return;
    }
    if (IsBytesField(Source) || IsBytesField(Destination)) {
        const std::string Bytes = IsBytesField(Source) ? FieldBytes(Source) : Source.AsString();
        if (IsBytesField(Destination))
            SetFieldBytes(Destination, Bytes);
        else
            Destination.SetAsString(Bytes);
        return;
    }
    // This must come before the switch, which would pass an Extended value through a Double.
    if (CopyExtendedValue(Source, Destination)) return;
    CheckCurrencyHolds(Source, Destination);
    // The source type chooses the form in which the value travels, and the destination field
    // converts it to its own type. Integers go as 64-bit values because a Double is exact only up
    // to 2^53, and an unsigned 32-bit value may not fit a signed one.
    switch (Source.DataType()) {
        case platform::ftSmallint:
        case platform::ftInteger:
        case platform::ftWord:
        case platform::ftAutoInc:
        case platform::ftShortint:
        case platform::ftByte:
        case platform::ftLongWord:
        case platform::ftLargeint: Destination.SetAsLargeInt(Source.AsLargeInt()); break;
        case platform::ftBoolean: Destination.SetAsBoolean(Source.AsBoolean()); break;
        case platform::ftFloat:
        case platform::ftBCD:
        case platform::ftSingle:
        case platform::ftExtended:
        case platform::ftFMTBcd: Destination.SetAsFloat(Source.AsFloat()); break;
        // Currency has its own path so that its four decimals stay exact and do not pass through a
        // Double.
        case platform::ftCurrency: Destination.SetAsCurrency(Source.AsCurrency()); break;
        case platform::ftDate:
        case platform::ftTime:
        case platform::ftDateTime:
        case platform::ftTimeStamp: Destination.SetAsDateTime(Source.AsDateTime()); break;
        case platform::ftWideString:
        case platform::ftFixedWideChar:
        case platform::ftWideMemo: Destination.SetAsWideString(Source.AsWideString()); break;
        default: Destination.SetAsString(Source.AsString()); break;
    }
}
