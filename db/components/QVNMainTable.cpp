// The table component: opening through its own local cursor, the index
// choice, key buffers, key search, ranges and the master-detail link.
#include <cstring>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/components/QVNMainTableSupport.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Format.h"

using platform::DatabaseError;

namespace qvn_table {

// The trailer sits FKeyOffset bytes into a key buffer, behind the field values. As the code here
// uses it, byte 0 is the modified flag, byte 1 the exclusive flag, and bytes 2 to 5 hold the
// number of key fields as an int32. A count of 0 stands for all fields of the index wherever a
// search or range reads it.
uint8_t* KeyTrailer(TQVNCursor& Cursor, uint8_t* KeyBuffer) { return KeyBuffer + Cursor.FKeyOffset; }

// Copied with memcpy because the count starts at offset 2, where a direct int32 read could be
// misaligned.
int32_t KeyTrailerFieldCount(const uint8_t* Trailer) {
    int32_t Count = 0;
    std::memcpy(&Count, Trailer + 2, sizeof(Count));
    return Count;
}

void SetKeyTrailerFieldCount(uint8_t* Trailer, int32_t Count) { std::memcpy(Trailer + 2, &Count, sizeof(Count)); }

// For a BLOB value the text is all bytes but the last, so a DataSize of 6 gives 5 characters. Null
// and sizes of 0 or less return early, which also keeps the subtraction from going below zero and
// turning into a huge size_t.
std::string ValueAsAnsiText(const TQVNVariant& Value) {
    if (Value.DataType() != bftBlob) return Value.AsAnsiString();
    if (Value.IsNull() || Value.DataSize() <= 0) return std::string();
    const auto* Bytes = reinterpret_cast<const char*>(Value.pData());
    return std::string(Bytes, static_cast<size_t>(Value.DataSize() - 1));
}

}  // namespace qvn_table

using namespace qvn_table;

TQVNTable::TQVNTable(platform::Component* AOwner)
    : TQVNDataSet(AOwner), FMasterLink(std::in_place, this) {
    // The callbacks hold a plain pointer to this table. That holds because the link is a member
    // and the destructor resets it before the dataset part goes.
    FMasterLink->OnMasterChange = [this] { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

TQVNTable::~TQVNTable() {
    // The link goes before the dataset part, which may still tell it about
    // the close; closing quietly first keeps that order.
    CloseQuietly();
    FMasterLink.reset();
}

// ---- properties ----

void TQVNTable::SetTableName(const std::string& Value) {
    // Setting the same name again is accepted on an open table, since this return comes before the
    // inactive check. A real change needs the table closed.
    if (Value == FTableName) return;
    CheckInactive();
    FTableName = Value;
    // The index definitions read so far belong to the old table. Clearing the mark makes the next
    // ReadIndexDefs read them again instead of returning at once.
    GetIndexDefs().SetUpdated(false);
    DataEvent(platform::dePropertyChange);
}

void TQVNTable::SetTemporary(bool Value) {
    CheckInactive();
    FTemporary = Value;
    if (Value) SetDatabaseName("TEMP");
}

// Asks the attached database when there is one. Otherwise it opens one for the question and closes
// it on both paths; the inner catch rethrows so that the outer one turns the error into False.
bool TQVNTable::Exists() {
    if (DatabaseName().empty()) return false;
    try {
        if (Database()) return Database()->Handle()->TableExists(FTableName);
        TQVNDatabase* Db = OpenDatabase();
        bool Result = false;
        try {
            Result = Db->Handle()->TableExists(FTableName);
        } catch (...) {
            CloseDatabase(Db);
            throw;
        }
        CloseDatabase(Db);
        return Result;
    } catch (...) {
        return false;
    }
}

void TQVNTable::SetMasterSource(platform::DataSource* Value) {
    // Refuses a source that already depends on this table, which would have master and detail
    // updating each other without end. The check runs before the link changes, so the old master
    // stays after a refusal.
    if (Value && IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed", this);
    FMasterLink->SetDataSource(Value);
}

void TQVNTable::WithDBFlag(int32_t Flag, const std::function<void()>& Step) {
    // Idle tables are closed before the flag is set, and the flag is set before the guarded part.
    // Only a flag that was set successfully is therefore cleared, whether Step returns or raises.
    QVNCloseIdleTables();
    SetDBFlag(Flag, true);
    RunWithFinish([&] { Step(); }, [&] { SetDBFlag(Flag, false); });
}

void TQVNTable::CheckSetKeyMode() {
    if (State() != platform::dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
}

// Gives the trailer of the buffer that SetKeyBuffer made current, so the four key properties work
// only between SetKey, EditKey or a range edit and the Post or Cancel that ends it. Code is the
// exception number that tells which property was used on a closed table.
uint8_t* TQVNTable::CurrentKeyTrailer(int32_t Code) {
    if (!Handle()) throw EQVNException(Code, "Nil pointer occured");
    CheckSetKeyMode();
    return KeyTrailer(*Handle(), CurrentKeyBuffer());
}

bool TQVNTable::KeyExclusive() { return CurrentKeyTrailer(10282)[1] != 0; }

void TQVNTable::SetKeyExclusive(bool Value) { CurrentKeyTrailer(10283)[1] = Value ? 1 : 0; }

int32_t TQVNTable::KeyFieldCount() { return KeyTrailerFieldCount(CurrentKeyTrailer(10284)); }

// Limits a search or range bound to the leading index fields: with 2 on a three-field index the
// third field is ignored. Setting 0 brings back the whole index.
void TQVNTable::SetKeyFieldCount(int32_t Value) { SetKeyTrailerFieldCount(CurrentKeyTrailer(10285), Value); }

platform::Field& TQVNTable::IndexFields(int32_t Index) {
    if (Index < 0 || Index >= IndexFieldCount()) DatabaseError("Field index out of range", this);
    // Goes from a position in the index to a field number, then to the field object bearing it.
    // With an index map of {3, 1}, position 1 means field number 1. Field numbers count from 1,
    // hence the minus one when the definition is looked up for the message. The error below is
    // reached when the column has no field object.
    const int32_t FieldNo = IndexFieldMap()[static_cast<size_t>(Index)];
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields(i).FieldNo() == FieldNo) return Fields(i);
    DatabaseError(platform::Format("Cannot access index field '%s'", {GetFieldDefs().Items(FieldNo - 1).Name}), this);
}

void TQVNTable::SetIndexField(int32_t Index, const platform::Variant& Value) { IndexFields(Index).SetValue(Value); }

// ---- opening ----

void TQVNTable::CheckTableName() {
    if (FTableName.find_first_not_of(" \t\r\n") == std::string::npos)
        DatabaseError("Missing TableName property", this);
}

namespace {

// The stored definitions Cursor's open loaded its table's managers from; nil
// when another cursor had the table open already (its managers may have
// changed since their load).
std::shared_ptr<const void> DefinitionsLoadedBy(const TQVNLocalCursor& Cursor) {
    const TQVNTableData* Data = Cursor.TableData();
    if (!Data || Data->CursorList().size() != 1 || Data->CursorList().front() != &Cursor) return nullptr;
    return Data->LoadedDefinitions();
}

}  // namespace

TQVNCursor* TQVNTable::CreateHandle() {
    CheckTableName();
    GetIndexDefs().SetUpdated(false);
    TQVNCursor* Result = ExternalHandle();
    const bool opened = Result == nullptr;
    std::shared_ptr<const void> loaded;
    if (opened) {
        std::unique_ptr<TQVNLocalCursor> Cursor = CreateCursor();
        // Lists shown through a projection are not the stored definitions'.
        if (!OpensProjected()) loaded = DefinitionsLoadedBy(*Cursor);
        Result = Cursor.release();
    }
    // The handle must be set before the definitions are read: ReadIndexDefs works through Handle()
    // and would open a second, temporary cursor without one. Until the release just above, an
    // error frees the new cursor.
    SetHandle(Result);
    if (!TakeKeptDefinitions(loaded)) ReadIndexDefs(opened);
    NoteOpenDefinitions(std::move(loaded));
    // An index chosen while the table was closed takes effect here. An empty name leaves the
    // cursor on the order it opened with.
    const std::string Name = ResolveIndexName(FIndexName, FFieldsIndex);
    if (!Name.empty()) Result->SetIndexName(Name);
    return Result;
}

void TQVNTable::InternalOpenComplete() {
    CompleteOpenDefinitions();
    CheckMasterRange();
}

void TQVNTable::AddFieldObjectsToFieldDefs() {
    platform::FieldDefs& Defs = GetFieldDefs();
    for (int i = 0; i < FieldCount(); ++i) {
        platform::Field& F = Fields(i);
        // Calculated and other non-data fields have no column, so they are passed over, as are
        // names already defined. This lets field objects alone describe a table that has no
        // definitions yet.
        if (F.FieldKind() != platform::fkData || FieldDefsContain(Defs, F.FieldName())) continue;
        Defs.Add(F.FieldName(), F.DataType(), F.Size(), F.Required());
    }
}

// An in-memory table does without temporary files whatever the settings say. A table of the TEMP
// database follows its own property, and any other follows its database, or gets false without
// one.
void TQVNTable::ResolveDisableTempFiles(TQVNCursor& Cursor) {
    TQVNDatabase* Db = Database();
    if (InMemory())
        Cursor.FDisableTempFiles = true;
    else if (Db && platform::SameName(Db->DatabaseName(), "TEMP"))
        Cursor.FDisableTempFiles = FDisableTempFiles;
    else
        Cursor.FDisableTempFiles = Db && Db->DisableTempFiles();
}

std::unique_ptr<TQVNLocalCursor> TQVNTable::CreateCursor() {
    auto Cursor = std::make_unique<TQVNLocalCursor>();
    TQVNDatabase* Db = Database();
    Cursor->FSession = Db ? Db->Handle() : nullptr;
    Cursor->FTableName = FTableName;
    Cursor->FExclusive = FExclusive;
    Cursor->FReadOnly = ReadOnly() || (Db && Db->ReadOnly());
    Cursor->FInMemory = InMemory();
    Cursor->FTemporary = FTemporary;
    ResolveDisableTempFiles(*Cursor);
    Cursor->FIsDesignMode = IgnoreDesignMode() ? false : IsDesignMode();
    Cursor->FIsRepairing = FIsRepairing;
    AddFieldObjectsToFieldDefs();
    // The definitions handed to the open only make a table missing at design
    // time. Lists a close kept are the table's own as the last open derived
    // them: remade from their platform copies they would lose what those
    // cannot hold, yet the open takes them as they are when it finds the
    // table unchanged.
    const bool keptListsServe = KeepsDefinitions() && !Cursor->FIsDesignMode;
    if ((FTemporary || InMemory()) && !keptListsServe) {
        if (GetFieldDefs().Count() == 0) {
            AdvFieldDefsToFieldDefs(AdvFieldDefs(), GetFieldDefs());
        } else {
            QVNFieldDefs().Clear();
            FieldDefsToQVNFieldDefs(GetFieldDefs(), QVNFieldDefs());
        }
        // Index definitions pass through the advanced form on their way to the engine's. The last
        // step looks up field definitions, so the field lists above have to be ready first. With
        // no platform index definitions, the engine's list stays as it is.
        if (GetIndexDefs().Count() > 0) {
            QVNIndexDefs().Clear();
            IndexDefsToAdvIndexDefs(GetIndexDefs(), AdvIndexDefs());
            AdvIndexDefsToQVNIndexDefs(AdvIndexDefs(), QVNIndexDefs(), GetFieldDefs());
        }
    }
    OfferKeptIndexDefs(*Cursor);
    Cursor->OpenTableByFieldDefs(QVNFieldDefs(), QVNIndexDefs(), QVNConstraintDefs());
    // The offer serves this one open. Withdrawing it keeps the cursor from holding on to lists
    // that this table may change later.
    Cursor->OfferIndexDefs(nullptr, nullptr);
    // Hands the cursor's mode back to the property, so a table opened in a read-only database
    // reports itself read-only too.
    SetReadOnly(Cursor->FReadOnly);
    return Cursor;
}

// An open table uses the base class. A closed one opens a cursor just to read the definitions and
// frees it at the end of the step. The visible definitions feed the platform list, while the
// advanced list needs the full ones as well; the restructure list starts as a copy of the advanced
// one.
void TQVNTable::InternalInitFieldDefs() {
    if (Handle()) {
        TQVNDataSet::InternalInitFieldDefs();
        return;
    }
    WithDBFlag(4, [this] {
        CheckTableName();
        std::unique_ptr<TQVNLocalCursor> Cursor = CreateCursor();
        Cursor->InternalInitFieldDefs();
        QVNFieldDefs().Assign(Cursor->FVisibleFieldDefs);
        QVNFieldDefsToFieldDefs(Cursor->FVisibleFieldDefs, Cursor->FConstraintDefs, GetFieldDefs());
        QVNFieldDefsToAdvFieldDefs(Cursor->FVisibleFieldDefs, Cursor->FFieldDefs, Cursor->FConstraintDefs,
                                   AdvFieldDefs());
        RestructureFieldDefs().Assign(AdvFieldDefs());
    });
}

void TQVNTable::UpdateIndexDefs() { ReadIndexDefs(false); }

void TQVNTable::ReadIndexDefs(bool HandleJustOpened) {
    // Returns at once while the list is marked as updated, so callers that want a fresh read clear
    // the mark first. The read goes from the cursor to the engine, advanced and platform lists in
    // turn, each made from the one before, and the restructure list copies the advanced one.
    if (GetIndexDefs().Updated()) return;
    WithDBFlag(5, [this, HandleJustOpened] {
        ForgetKeptDefinitions();
        GetFieldDefs().Update();
        std::unique_ptr<TQVNLocalCursor> Temporary;
        TQVNCursor* Cursor = Handle();
        if (!Cursor) {
            Temporary = CreateCursor();
            Cursor = Temporary.get();
        }
        // A cursor opened here has just read its table's index definitions.
        const bool fresh = HandleJustOpened || Temporary != nullptr;
        QVNIndexDefs().Assign(fresh ? Cursor->FIndexDefs : Cursor->GetIndexDefs());
        QVNIndexDefsToAdvIndexDefs(QVNIndexDefs(), AdvIndexDefs());
        AdvIndexDefsToIndexDefs(AdvIndexDefs(), GetIndexDefs());
        RestructureIndexDefs().Assign(AdvIndexDefs(), false);
        // Marked last, so that an error in an earlier step leaves the list to be read again by the
        // next call.
        GetIndexDefs().SetUpdated(true);
    });
}

// ---- index selection ----

void TQVNTable::SetIndex(const std::string& AValue, bool FieldsIndex) {
    // A copy: the name may live in this table's index definitions, which
    // resolving it rereads.
    const std::string Value = AValue;
    if (Active()) CheckBrowseMode();
    if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
    if (Active()) {
        // The new index is resolved and made active before the names are stored, so if it cannot
        // be found the error leaves the old choice in place. The master range is rebuilt
        // afterwards, because its values belong to index positions that now mean other fields.
        ChangeActiveIndex(ResolveIndexName(Value, FieldsIndex));
        CheckMasterRange();
    }
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    if (Active()) Resync(0);
}

std::string TQVNTable::ResolveIndexName(const std::string& Value, bool FieldsIndex) {
    if (Value.empty()) return std::string();
    // The mark is cleared because UpdateIndexDefs would otherwise keep the list it has; the name
    // is then looked up in definitions just read. A plain index name is returned as given, without
    // a check that it exists.
    GetIndexDefs().SetUpdated(false);
    UpdateIndexDefs();
    if (!FieldsIndex) return Value;
    platform::IndexDef* Def = GetIndexDefs().GetIndexForFields(Value, false);
    if (!Def) DatabaseError(platform::Format("No index for fields '%s'", {Value}), this);
    return Def->Name;
}

std::string TQVNTable::FindOrCreateIndex(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                         const TQVNStringList& CaseSensitivityList, bool& IsCreated) {
    if (!Handle()) throw EQVNException(10311, "Nil pointer occured");
    return Handle()->FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
}

bool TQVNTable::IndexExists(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                            const TQVNStringList& CaseSensitivityList) {
    if (!Handle()) throw EQVNException(10514, "Nil pointer occured");
    return Handle()->IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
}

void TQVNTable::ApplyDistinct(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                              const TQVNStringList& CaseSensitivityList) {
    if (!Handle()) throw EQVNException(10319, "Nil pointer occured");
    Handle()->ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
    // The cursor may have ended on another index while applying the distinct, so the property is
    // brought into line with the one it reports.
    SetIndexName(Handle()->IndexName());
}

// Runs no DISTINCT of its own: it moves to the other cursor's index and copies its distinct field
// count. Both datasets must be open, or 10319 is raised.
void TQVNTable::ApplyDistinct(TQVNDataSet& Ds) {
    if (!Handle()) throw EQVNException(10319, "Nil pointer occured");
    TQVNCursor* Other = Ds.Handle();
    if (!Other) throw EQVNException(10319, "Nil pointer occured");
    SetIndexName(Other->IndexName());
    Handle()->FDistinctFieldCount = Other->FDistinctFieldCount;
    Handle()->DisableRecordBitmap();
}

// ---- keys ----

void TQVNTable::SetKeyBuffer(int32_t KeyIndex, bool Clear) {
    if (!Handle()) throw EQVNException(10286, "Nil pointer occured");
    CheckBrowseMode();
    TQVNCursor& Cursor = *Handle();
    SetCurrentKeyBuffer(KeyBuffer(KeyIndex));
    // Saved before the buffer is cleared, so that Cancel can bring back the key as it was before
    // SetKey and not an empty one.
    std::memcpy(KeyBuffer(kQVNKeySave), CurrentKeyBuffer(), static_cast<size_t>(Cursor.FKeyBufferSize));
    if (Clear) PrepareKeyBuffer(CurrentKeyBuffer());
    SetState(platform::dsSetKey);
    // An edited key starts with the modified flag it was posted with. PostKeyBuffer writes the
    // flag back to the trailer, so opening a key with EditKey and posting it unchanged does not
    // lose it.
    SetModified(KeyTrailer(Cursor, CurrentKeyBuffer())[0] != 0);
    DataEvent(platform::deDataSetChange);
}

void TQVNTable::PostKeyBuffer(bool Commit) {
    if (!Handle()) throw EQVNException(10288, "Nil pointer occured");
    TQVNCursor& Cursor = *Handle();
    // Sent while the set-key state still holds, so linked controls can hand over pending input
    // before the key is kept or restored.
    DataEvent(platform::deCheckBrowseMode);
    if (Commit)
        KeyTrailer(Cursor, CurrentKeyBuffer())[0] = Modified() ? 1 : 0;
    else
        std::memcpy(CurrentKeyBuffer(), KeyBuffer(kQVNKeySave), static_cast<size_t>(Cursor.FKeyBufferSize));
    SetState(platform::dsBrowse);
    SetModified(false);
    DataEvent(platform::deDataSetChange);
}

void TQVNTable::Post() {
    platform::DataSet::Post();
    if (State() == platform::dsSetKey) PostKeyBuffer(true);
}

void TQVNTable::Cancel() {
    platform::DataSet::Cancel();
    if (State() == platform::dsSetKey) PostKeyBuffer(false);
}

// Writes Count values into the leading index fields of one key buffer. The set-key state makes
// field writes land in the current key buffer instead of a record, and both paths put the old
// state back. Two values on a three-field index give a count of 2, a search on the first two
// fields. More values than the index has fields raise in IndexFields, and no values leave the
// count at 0, which means the whole index.
template <typename SetField>
void TQVNTable::FillKeyFields(int32_t KeyIndex, size_t Count, SetField Set) {
    if (!Handle()) throw EQVNException(10289, "Nil pointer occured");
    if (!HasActiveIndex()) DatabaseError("No index currently active", this);
    TQVNCursor& Cursor = *Handle();
    const platform::TDataSetState SaveState = State();
    SetState(platform::dsSetKey);
    try {
        SetCurrentKeyBuffer(PrepareKeyBuffer(KeyBuffer(KeyIndex)));
        for (size_t i = 0; i < Count; ++i) Set(IndexFields(static_cast<int32_t>(i)), i);
        uint8_t* Trailer = KeyTrailer(Cursor, CurrentKeyBuffer());
        SetKeyTrailerFieldCount(Trailer, static_cast<int32_t>(Count));
        Trailer[0] = Modified() ? 1 : 0;
    } catch (...) {
        SetState(SaveState);
        SetModified(false);
        throw;
    }
    SetState(SaveState);
    SetModified(false);
}

// One switch for the whole process, returned by reference so that callers can change it. When off,
// integer variants go through Field::SetValue like other values; SetIntegerKeyFields does not look
// at it.
bool& qvn_table::IntegerVariantKeys() {
    static bool Direct = true;
    return Direct;
}

namespace {

// The variant types Field::SetValue stores through SetAsLargeInt.
bool IsIntegerVariant(platform::TVarType Type) {
    switch (Type) {
        case platform::varShortInt:
        case platform::varByte:
        case platform::varSmallint:
        case platform::varWord:
        case platform::varInteger:
        case platform::varLongWord:
        case platform::varInt64: return true;
        default: return false;
    }
}

}  // namespace

void TQVNTable::SetKeyFields(int32_t KeyIndex, const std::vector<platform::Variant>& Values) {
    const bool Direct = qvn_table::IntegerVariantKeys();
    // The direct write is tried first for integer variants. Whenever it declines, the field takes
    // the value itself, with its own conversion and errors.
    FillKeyFields(KeyIndex, Values.size(), [&](platform::Field& Field, size_t i) {
        const platform::Variant& Value = Values[i];
        if (Direct && IsIntegerVariant(Value.Type()) && WriteIntegerKeyField(Field, Value.AsInt64())) return;
        Field.SetValue(Value);
    });
}

void TQVNTable::SetIntegerKeyFields(int32_t KeyIndex, const std::vector<int64_t>& Values) {
    FillKeyFields(KeyIndex, Values.size(), [&](platform::Field& Field, size_t i) {
        if (!WriteIntegerKeyField(Field, Values[i])) Field.SetAsLargeInt(Values[i]);
    });
}

namespace {

// The values a dataset integer field of the type takes (the field refuses
// others); false for a type that is not an integer.
bool DatasetIntegerRange(platform::TFieldType Type, int64_t& Low, int64_t& High) {
    switch (Type) {
        case platform::ftShortint: Low = INT8_MIN, High = INT8_MAX; return true;
        case platform::ftByte: Low = 0, High = UINT8_MAX; return true;
        case platform::ftSmallint: Low = INT16_MIN, High = INT16_MAX; return true;
        case platform::ftWord: Low = 0, High = UINT16_MAX; return true;
        case platform::ftInteger:
        case platform::ftAutoInc: Low = INT32_MIN, High = INT32_MAX; return true;
        case platform::ftLongWord: Low = 0, High = UINT32_MAX; return true;
        case platform::ftLargeint: Low = INT64_MIN, High = INT64_MAX; return true;
        default: return false;
    }
}

}  // namespace

// A key field of a table column gets an integer that both the field and the
// column hold as the value's own low bytes: what SetAsLargeInt stores
// through the field, without its steps. False leaves the value to the field,
// which converts it or refuses it with its own message.
bool TQVNTable::WriteIntegerKeyField(platform::Field& Field, int64_t Value) {
    int64_t Low = 0, High = 0;
    // These cases need the field's own path: a validation handler has to run, and a value out of
    // range has to raise the field's message. For instance 300 for an ftByte field is above 255
    // and is left to the field.
    if (Field.Calculated() || Field.OnValidate || Field.DataSet() != this ||
        !DatasetIntegerRange(Field.DataType(), Low, High) || Value < Low || Value > High)
        return false;
    TQVNCursor& Cursor = *Handle();
    // Two lookups lead from the field to its column: the field number, counted from 1, picks a
    // visible definition, and that one's FieldNoReference picks the entry in the cursor's full
    // list. The offsets and sizes used below come from the full list.
    const int32_t Visible = Field.FieldNo() - 1;
    if (Visible < 0 || Visible >= Cursor.FVisibleFieldDefs.Count()) return false;
    const int32_t FieldNo = Cursor.FVisibleFieldDefs.GetFieldDef(Visible)->FieldNoReference;
    if (FieldNo < 0 || FieldNo >= Cursor.FFieldDefs.Count()) return false;
    const TQVNFieldDef& Def = *Cursor.FFieldDefs.GetFieldDef(FieldNo);
    // The column may be narrower than the dataset field, so the value is checked again with Low
    // and High now holding the column's range. The size and offset tests keep the copy inside the
    // key buffer.
    if (!StoredIntegerRange(Def.BaseFieldType, Low, High) || Value < Low || Value > High ||
        Def.MemoryDataSize != FixedValueSize(Def.BaseFieldType) || Def.MemoryOffset < 0 ||
        Def.MemoryOffset + Def.MemoryDataSize > Cursor.FKeyBufferSize)
        return false;
    uint8_t* Key = CurrentKeyBuffer();
    // Little-endian: the low bytes lead.
    std::memcpy(Key + Def.MemoryOffset, &Value, static_cast<size_t>(Def.MemoryDataSize));
    SetBufferBit(false, FieldNo, Key);
    // The write went past the field, so the change notice that its setter would give is given
    // here.
    FieldChanged(&Field);
    return true;
}

// The lock is wanted but not required: when it cannot be had within the configured tries, Step
// runs without it. A lock that was taken is released on both paths, and an error from Step goes on
// to the caller. The table must be open.
void TQVNTable::UnderSharedLock(const std::function<void()>& Step) {
    TQVNCursor& Cursor = *Handle();
    const TQVNWaitSettings& W = QVNWaitSettings();
    if (!Cursor.LockTable(ltS, W.ResyncSharedLockTryCount, W.ResyncSharedLockDelayMS, true)) {
        Step();
        return;
    }
    try {
        Step();
    } catch (...) {
        Cursor.UnlockTable(ltS, false);
        throw;
    }
    Cursor.UnlockTable(ltS, false);
}

namespace {

// Points the cursor at the lookup key and settles how many fields count. A stored count of 0
// becomes the number of index fields, so 0 on a three-field index searches by all 3.
void PrepareLookup(TQVNCursor& Cursor, uint8_t* LookupBuffer, int32_t IndexFieldCount) {
    Cursor.FKeyBuffer = LookupBuffer;
    const int32_t Count = KeyTrailerFieldCount(KeyTrailer(Cursor, LookupBuffer));
    Cursor.FKeyFieldCount = Count != 0 ? Count : IndexFieldCount;
}

}  // namespace

bool TQVNTable::GotoKey() { return GotoEqualKey(false); }

bool TQVNTable::GotoEqualKey(bool Unique) {
    if (!Handle()) throw EQVNException(10290, "Nil pointer occured");
    CheckBrowseMode();
    // BeforeScroll runs ahead of the search and so also when nothing is found; AfterScroll follows
    // only a hit.
    if (BeforeScroll) BeforeScroll(*this);
    CursorPosChanged();
    TQVNCursor& Cursor = *Handle();
    PrepareLookup(Cursor, KeyBuffer(kQVNKeyLookup), IndexFieldCount());
    if (!(Unique ? Cursor.FindUniqueKey() : Cursor.FindKey(scEqual))) return false;
    // The search moved only the cursor. The resync brings the dataset's records to it, with
    // rmExact asking for the very record that was found.
    UnderSharedLock([this] { Resync(platform::rmExact | platform::rmCenter); });
    if (AfterScroll) AfterScroll(*this);
    return true;
}

void TQVNTable::GotoNearest() {
    if (!Handle()) throw EQVNException(10291, "Nil pointer occured");
    CheckBrowseMode();
    CursorPosChanged();
    TQVNCursor& Cursor = *Handle();
    uint8_t* Lookup = KeyBuffer(kQVNKeyLookup);
    PrepareLookup(Cursor, Lookup, IndexFieldCount());
    const bool Exclusive = KeyTrailer(Cursor, Lookup)[1] != 0;
    // With keys 10, 20 and 30 in ascending order, a search for 20 stops on 20, or on 30 when the
    // key is exclusive. A search for 35 finds nothing, and the table then goes to the last record.
    const bool Found = Cursor.FindKey(Exclusive ? scGreater : scGreaterEqual);
    UnderSharedLock([this, Found] {
        if (!Found) Last();
        Resync(platform::rmCenter);
    });
}

bool TQVNTable::FindKey(const std::vector<platform::Variant>& KeyValues) {
    // Has to come before the key is filled: SetKeyFields switches the dataset state for a while,
    // and a pending edit must be settled before that.
    CheckBrowseMode();
    SetKeyFields(kQVNKeyLookup, KeyValues);
    return GotoKey();
}

bool TQVNTable::FindUniqueKey(const std::vector<platform::Variant>& KeyValues) {
    CheckBrowseMode();
    SetKeyFields(kQVNKeyLookup, KeyValues);
    return GotoEqualKey(true);
}

void TQVNTable::FindNearest(const std::vector<platform::Variant>& KeyValues) {
    CheckBrowseMode();
    SetKeyFields(kQVNKeyLookup, KeyValues);
    GotoNearest();
}

bool TQVNTable::FindUniqueIntegerKey(const std::vector<int64_t>& KeyValues) {
    CheckBrowseMode();
    SetIntegerKeyFields(kQVNKeyLookup, KeyValues);
    return GotoEqualKey(true);
}

void TQVNTable::FindNearestInteger(const std::vector<int64_t>& KeyValues) {
    CheckBrowseMode();
    SetIntegerKeyFields(kQVNKeyLookup, KeyValues);
    GotoNearest();
}

// ---- ranges ----

void TQVNTable::SetRange(const std::vector<platform::Variant>& StartValues,
                         const std::vector<platform::Variant>& EndValues) {
    // The two bounds may have different lengths: {5} to {5, 100} compares one field at the start
    // and two at the end. Filling the buffers changes nothing in the cursor until ApplyRange.
    CheckBrowseMode();
    SetKeyFields(kQVNKeyRangeStart, StartValues);
    SetKeyFields(kQVNKeyRangeEnd, EndValues);
    ApplyRange();
}

bool TQVNTable::SetCursorRange() {
    if (!Handle()) throw EQVNException(10296, "Nil pointer occured");
    TQVNCursor& Cursor = *Handle();
    uint8_t* Start = KeyBuffer(kQVNKeyRangeStart);
    uint8_t* End = KeyBuffer(kQVNKeyRangeEnd);
    uint8_t* CurStart = KeyBuffer(kQVNKeyCurRangeStart);
    uint8_t* CurEnd = KeyBuffer(kQVNKeyCurRangeEnd);
    // The comparison below is byte for byte, so leftover bytes in string fields could make equal
    // ranges look different. All four buffers are cleaned the same way first.
    for (uint8_t* Buffer : {Start, CurStart, End, CurEnd}) Cursor.ClearStringFieldsGarbage(Buffer);
    const auto Size = static_cast<size_t>(Cursor.FKeyBufferSize);
    // False means that the wanted range is already the one in force. ApplyRange then stays on the
    // current record.
    if (std::memcmp(Start, CurStart, Size) == 0 && std::memcmp(End, CurEnd, Size) == 0) return false;
    const uint8_t* StartTrailer = KeyTrailer(Cursor, Start);
    const uint8_t* EndTrailer = KeyTrailer(Cursor, End);
    int32_t StartCount = KeyTrailerFieldCount(StartTrailer);
    int32_t EndCount = KeyTrailerFieldCount(EndTrailer);
    if (StartCount == 0) StartCount = IndexFieldCount();
    if (EndCount == 0) EndCount = IndexFieldCount();
    Cursor.ApplyRange(Start, End, StartCount, EndCount, StartTrailer[1] != 0, EndTrailer[1] != 0);
    // Recorded only after the cursor took the range. If ApplyRange raises, the buffers still
    // differ and the next call tries again.
    std::memcpy(CurStart, Start, Size);
    std::memcpy(CurEnd, End, Size);
    return true;
}

void TQVNTable::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) UnderSharedLock([this] { First(); });
}

void TQVNTable::CancelRange() {
    CheckBrowseMode();
    // Brings the cursor to the dataset's current record before the range goes, so that the resync
    // can stay there instead of moving to the first record as ApplyRange does.
    UpdateCursorPos();
    if (ClearCursorRange()) UnderSharedLock([this] { Resync(0); });
}

// ---- master-detail ----

void TQVNTable::MasterChanged() {
    CheckBrowseMode();
    SetLinkRanges(FMasterLink->Fields());
    // A master change that leaves the link values the same gives an equal range, so the detail
    // keeps its position.
    ApplyRange();
}

void TQVNTable::MasterDisabled() { CancelRange(); }

void TQVNTable::CheckMasterRange() {
    // Used while opening and while SetIndex changes the index. Unlike MasterChanged it sets the
    // range without moving to the first record; SetIndex resyncs by itself afterwards.
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        SetLinkRanges(FMasterLink->Fields());
        SetCursorRange();
    }
}

// Turns the master's values into a range whose two ends are equal. A master value of 7 gives start
// and end {7} with a count of 1, which selects the details whose first index field is 7. Master
// fields pair with index fields by position, so their order must match the index, and more of them
// than the index has raises in IndexFields.
void TQVNTable::SetLinkRanges(const std::vector<platform::Field*>& AMasterFields) {
    if (!Handle()) throw EQVNException(10299, "Nil pointer occured");
    TQVNCursor& Cursor = *Handle();
    const platform::TDataSetState SaveState = State();
    SetState(platform::dsSetKey);
    try {
        SetCurrentKeyBuffer(PrepareKeyBuffer(KeyBuffer(kQVNKeyRangeStart)));
        uint8_t* Trailer = KeyTrailer(Cursor, CurrentKeyBuffer());
        Trailer[0] = 1;
        for (size_t i = 0; i < AMasterFields.size(); ++i)
            IndexFields(static_cast<int32_t>(i)).SetValue(AMasterFields[i]->Value());
        SetKeyTrailerFieldCount(Trailer, static_cast<int32_t>(AMasterFields.size()));
    } catch (...) {
        SetState(SaveState);
        SetModified(false);
        throw;
    }
    SetState(SaveState);
    SetModified(false);
    std::memcpy(KeyBuffer(kQVNKeyRangeEnd), KeyBuffer(kQVNKeyRangeStart),
                static_cast<size_t>(Cursor.FKeyBufferSize));
}

void TQVNTable::DoOnNewRecord() {
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
        const std::vector<platform::Field*>& Masters = FMasterLink->Fields();
        // A new detail record gets the link values first, so it falls within the current master's
        // range and the platform's new-record step already sees them.
        for (size_t i = 0; i < Masters.size(); ++i)
            IndexFields(static_cast<int32_t>(i)).SetValue(Masters[i]->Value());
    }
    platform::DataSet::DoOnNewRecord();
    ApplyBlobDefaults();
}

// ---- other operations ----

bool TQVNTable::IsRecordLocked() { return Handle() && Handle()->IsRecordLocked(); }

int64_t TQVNTable::LastAutoincValue(int32_t FieldIndex) {
    CheckActive();
    return Handle()->LastAutoincValue(FieldIndex);
}

int64_t TQVNTable::LastAutoincValue(const std::string& FieldName) {
    platform::Field& F = FieldByName(FieldName);
    for (int i = 0; i < FieldCount(); ++i)
        if (&Fields(i) == &F) return LastAutoincValue(i);
    return LastAutoincValue(-1);
}

void TQVNTable::RepairTable() {
    WithDBFlag(11, [this] {
        FIsRepairing = true;
        try {
            // The returned cursor is freed at once, since the open inside CreateCursor does the
            // repair. FIsRepairing reaches the cursor there and must be reset on both paths, or
            // later opens would repair as well.
            CreateCursor();
        } catch (...) {
            FIsRepairing = false;
            throw;
        }
        FIsRepairing = false;
    });
}

void TQVNTable::ApplyBlobDefaults() {
    if (!Handle()) return;
    TQVNFieldDefs& Defs = Handle()->FVisibleFieldDefs;
    for (int32_t i = 0; i < Defs.Count(); ++i) {
        TQVNFieldDef& Def = *Defs.GetFieldDef(i);
        if ((Def.BaseFieldType != bftBlob && Def.BaseFieldType != bftClob) || Def.DefaultValue().IsNull()) continue;
        std::string Text;
        if (TQVNBaseExpression* Expression = Def.DefaultValueExpr()) {
            // A default expression is evaluated for each new record. If that raises, the stored
            // default value is used, so the insert still goes on.
            try {
                Text = ValueAsAnsiText(*Expression->GetValue(false));
            } catch (...) {
                Text = ValueAsAnsiText(Def.DefaultValue());
            }
        } else {
            Text = ValueAsAnsiText(Def.DefaultValue());
        }
        // Definitions and field objects are matched by position here, and a definition beyond the
        // last field object is skipped.
        if (i >= FieldCount()) continue;
        std::unique_ptr<platform::TStream> Stream = CreateBlobStream(Fields(i), platform::bmWrite);
        if (!Text.empty()) Stream->Write(Text.data(), static_cast<int32_t>(Text.size()));
    }
}
