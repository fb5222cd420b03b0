// The dataset component: database uses, record buffers and bookmarks,
// navigation, editing with the edit copy, and the index support the table
// component builds on.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/components/QVNMainDataSetSupport.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBlobFieldStreams.h"
#include "db/storage/QVNDiskTable.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Format.h"

namespace {

std::mutex gHandlerLock;
TQVNApplicationExceptionHandler gApplicationExceptionHandler;

constexpr int32_t kBookmarkIDSize = 6;
constexpr int32_t kBookmarkSize = 7;
using qvn_dataset::CurrentBufferGuard;
using qvn_dataset::PositionGuard;

}  // namespace

TQVNLocalCursor* QVNLocalCursorOf(TQVNCursor* Cursor) noexcept {
    if (Cursor == nullptr) return nullptr;
    if (typeid(*Cursor) == typeid(TQVNLocalCursor)) return static_cast<TQVNLocalCursor*>(Cursor);
    return dynamic_cast<TQVNLocalCursor*>(Cursor);
}

// ---- idle tables ----

namespace {

// Recursive: closing an idle table may come back here through its close.
std::recursive_mutex gIdleMutex;
std::vector<TQVNIdleTable*> gIdleTables;
// Read without the lock: the common case, no idle table, costs no lock.
std::atomic<size_t> gIdleCount{0};

}  // namespace

bool QVNHoldIdle(TQVNIdleTable& Table) noexcept {
    std::lock_guard<std::recursive_mutex> lock(gIdleMutex);
    try {
        gIdleTables.push_back(&Table);
    } catch (...) {
        return false;
    }
    gIdleCount = gIdleTables.size();
    return true;
}

bool QVNTakeBackIdle(TQVNIdleTable& Table) noexcept {
    if (gIdleCount == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(gIdleMutex);
    auto found = std::find(gIdleTables.begin(), gIdleTables.end(), &Table);
    if (found == gIdleTables.end()) return false;
    gIdleTables.erase(found);
    gIdleCount = gIdleTables.size();
    return true;
}

void QVNCloseIdleTables() noexcept {
    if (gIdleCount == 0) return;
    std::lock_guard<std::recursive_mutex> lock(gIdleMutex);
    while (!gIdleTables.empty()) {
        TQVNIdleTable* table = gIdleTables.back();
        gIdleTables.pop_back();
        // The count drops once the table is closed: its holder taking it
        // back meanwhile waits on the lock for the close to end instead of
        // finding it gone while the close still runs.
        table->CloseIdle();
        gIdleCount = gIdleTables.size();
    }
}

void SetQVNApplicationExceptionHandler(TQVNApplicationExceptionHandler Handler) {
    std::lock_guard<std::mutex> lock(gHandlerLock);
    gApplicationExceptionHandler = std::move(Handler);
}

void QVNHandleApplicationException(std::exception_ptr Error) noexcept {
    TQVNApplicationExceptionHandler handler;
    {
        std::lock_guard<std::mutex> lock(gHandlerLock);
        handler = gApplicationExceptionHandler;
    }
    try {
        if (handler) {
            handler(Error);
            return;
        }
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    } catch (...) {
    }
}

// ---- life cycle ----

TQVNDataSet::TQVNDataSet(platform::Component* AOwner)
    : platform::DataSet(AOwner) {
    // No form designer runs components here, so the design-time flag stays as the program set it.
}

TQVNDataSet::~TQVNDataSet() {
    FreeEditRecordBuffer();
    CloseQuietly();
    // What the close could not hand back goes now: the buffers' held values,
    // the key buffers and the cursor.
    FCalcWideStrings.clear();
    ReleaseKeyBuffers();
    try {
        if (FHandle != nullptr) DestroyHandle();
    } catch (...) {
    }
    try {
        while (FDBFlags != 0) {
            for (int32_t bit = 0; bit < 16; ++bit)
                if (FDBFlags & (1u << bit)) SetDBFlag(bit, false);
        }
    } catch (...) {
        FDBFlags = 0;
        FDatabase = nullptr;
    }
}

void TQVNDataSet::Disconnect() { Close(); }

TQVNCursor* TQVNDataSet::CreateHandle() { return nullptr; }

void TQVNDataSet::DestroyHandle() {
    TakeFieldDefsCopy();
    if (FExternalHandle == nullptr && FHandle != nullptr) {
        FHandle->FSettingProjection = false;
        delete FHandle;
    }
    FHandle = nullptr;
    FExternalHandle = nullptr;
}

TQVNCursor& TQVNDataSet::CheckHandle(int32_t Code) const {
    if (FHandle == nullptr) throw EQVNException(Code, "Nil pointer occured");
    return *FHandle;
}

void TQVNDataSet::CheckCursorError() {
    if (FHandle == nullptr || FHandle->FErrorCode == 0) return;
    EQVNEngineError error(FHandle->FErrorCode, FHandle->FErrorMessage);
    if (FHandle->FErrorCode == kQVNPostCheckFailed) error.SetCause(FHandle->FErrorCause);
    throw error;
}

// ---- properties ----

void TQVNDataSet::SetDatabaseName(const std::string& Value) {
    if (Value == FDatabaseName) return;
    CheckInactive();
    if (FDatabase != nullptr) platform::DatabaseError("Cannot perform this operation on an open database", this);
    FDatabaseName = Value;
    FInMemory = SameComponentName(Value, "MEMORY");
    DataEvent(platform::dePropertyChange);
}

void TQVNDataSet::SetSessionName(const std::string& Value) {
    CheckInactive();
    // A database attached through the old session would go on serving the
    // dataset: a use that can be given up (a prepared statement) is given
    // up; any other refuses the change, as a new database name does.
    if (FDatabase != nullptr && Value != FSessionName) {
        Disconnect();
        if (FDatabase != nullptr) platform::DatabaseError("Cannot perform this operation on an open database", this);
    }
    FSessionName = Value;
    DataEvent(platform::dePropertyChange);
}

void TQVNDataSet::SetInMemory(bool Value) {
    CheckInactive();
    FInMemory = Value;
    if (Value) FDatabaseName = "MEMORY";
}

// ---- database uses ----

void TQVNDataSet::SetDBFlag(int32_t Flag, bool Value) {
    const bool inRange = Flag >= 0 && Flag <= 15;
    const uint16_t bit = inRange ? static_cast<uint16_t>(1u << Flag) : 0;
    if (Value) {
        if (inRange && (FDBFlags & bit)) return;
        if (FDBFlags == 0) {
            FDatabase = AttachDatabase();
            FDatabase->AddDataSet(this);
            FreeNotification(FDatabase);
        }
        if (inRange) FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
        return;
    }
    if (!inRange || !(FDBFlags & bit)) return;
    FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
    if (FDBFlags != 0 || FDatabase == nullptr) return;
    TQVNDatabase* database = FDatabase;
    TQVNSession* session = database->Session();
    RemoveFreeNotification(database);
    session->LockSession();
    try {
        database->RemoveDataSet(this);
        FDatabase = nullptr;
        CloseDatabase(database);
    } catch (...) {
        FDatabase = nullptr;
        session->UnlockSession();
        throw;
    }
    session->UnlockSession();
}

void TQVNDataSet::ResolveDatabaseSession() {
    if (FSessionName.empty() || FDatabaseName.empty()) return;
    TQVNSession* session = SessionList()->FindSession(FSessionName);
    if (session == nullptr || session->DoFindDatabase(FDatabaseName, this) != nullptr) return;
    TQVNDatabase* database = DefaultSession()->DoFindDatabase(FDatabaseName, this);
    if (database != nullptr) database->CheckSessionName(true);
}

void TQVNDataSet::Notification(platform::Component* AComponent, platform::TOperation Operation) {
    platform::DataSet::Notification(AComponent, Operation);
    // A database freed while still attached (it closed this dataset first)
    // takes every use with it, so nothing reaches it afterwards.
    if (Operation == platform::opRemove && AComponent != nullptr && AComponent == FDatabase) {
        FDatabase = nullptr;
        FDBFlags = 0;
    }
}

TQVNDatabase* TQVNDataSet::AttachDatabase() {
    // ResolveDatabaseSession and OpenDatabase with the session looked up once:
    // the move CheckSessionName may make changes no session's name.
    TQVNSession* session = SessionList()->GetSessionByName(FSessionName);
    if (!FSessionName.empty() && !FDatabaseName.empty()) {
        // Nearly always the session has the database: found and opened at once.
        if (TQVNDatabase* database = session->OpenFoundDatabase(FDatabaseName, this, Owner())) return database;
        if (session->DoFindDatabase(FDatabaseName, this) == nullptr) {
            TQVNDatabase* database = DefaultSession()->DoFindDatabase(FDatabaseName, this);
            if (database != nullptr) database->CheckSessionName(true);
        }
    }
    return session->DoOpenDatabase(FDatabaseName, Owner());
}

TQVNDatabase* TQVNDataSet::OpenDatabase() {
    return SessionList()->GetSessionByName(FSessionName)->DoOpenDatabase(FDatabaseName, Owner());
}

void TQVNDataSet::CloseDatabase(TQVNDatabase* ADatabase) {
    if (ADatabase != nullptr) ADatabase->Session()->CloseDatabase(ADatabase);
}

TQVNSession* TQVNDataSet::DBSession() const {
    if (FDatabase != nullptr) return FDatabase->Session();
    return SessionList()->GetSessionByName(FSessionName);
}

void TQVNDataSet::GetDatabaseNameList(std::vector<std::string>& List) {
    List.clear();
    TQVNSession* session = DBSession();
    for (int32_t i = 0; i < session->DatabaseCount(); ++i) List.push_back(session->Databases(i)->DatabaseName());
}

// ---- opening and closing ----

void TQVNDataSet::OpenCursor(bool InfoQuery) {
    if (InfoQuery) {
        platform::DataSet::OpenCursor(true);
        return;
    }
    if (FDatabaseName.empty()) platform::DatabaseError("DatabaseName property is blank", this);
    QVNCloseIdleTables();
    SetDBFlag(kDBFlagOpen, true);
    FFieldDefsReadThisOpen = false;
    if (FHandle == nullptr) FHandle = CreateHandle();
    if (FHandle == nullptr) throw EQVNException(20001, "Error creating table handle");
    platform::DataSet::OpenCursor(false);
}

void TQVNDataSet::InternalOpen() {
    if (FHandle == nullptr) return;
    SetBookmarkSize(kBookmarkSize);
    if (!FFieldDefsReadThisOpen || !GetFieldDefs().Updated()) {
        GetFieldDefs().SetUpdated(false);
        GetFieldDefs().Update();
    }
    FFieldDefsReadThisOpen = false;
    BuildIndexFieldMap();
    FreeEditRecordBuffer();
    for (int i = 0; i < GetFieldDefs().Count(); ++i) {
        platform::FieldDef& def = GetFieldDefs().Items(i);
        if (def.DataType == platform::ftGuid) def.Size = 38;
    }
    CreateFields();
    BindFields(true);
    FHandle->Dataset = this;
    FHandle->FRecordBufferSize += CalcFieldsSize();
    if (Filtered())
        ActivateFilters();
    else
        DeactivateFilters();
    CreateKeyBuffers();
    ClearCursorRange();
    InternalOpenComplete();
}

void TQVNDataSet::InternalInitFieldDefs() {
    FDefinitionsFor.reset();
    GetFieldDefs().Clear();
    if (FHandle == nullptr) return;
    if (!FIgnoreDesignMode) FHandle->FIsDesignMode = IsDesignMode();
    if (!KeepsCursorListsForProjection()) FHandle->InternalInitFieldDefs();
    if (FOpenProjectionNames != nullptr) ProjectAtOpen();
    FFieldDefsCopyDue = true;
    QVNFieldDefsToFieldDefs(FHandle->FVisibleFieldDefs, FHandle->FConstraintDefs, GetFieldDefs());
    // A copy still due from an earlier open takes those definitions before
    // they are derived anew, as if it had been made then.
    if (FRestructureCopyDue) {
        FRestructureFieldDefs.Swap(FAdvFieldDefs);
        FRestructureCopyDue = false;
    }
    QVNFieldDefsToAdvFieldDefs(FHandle->FVisibleFieldDefs, FHandle->FFieldDefs, FHandle->FConstraintDefs,
                               FAdvFieldDefs);
    FRestructureCopyDue = true;
    GetFieldDefs().SetUpdated(true);
    FFieldDefsReadThisOpen = true;
}

bool TQVNDataSet::KeepsCursorListsForProjection() {
    if (!FProjectionLaidOutFrom) return false;
    auto* local = QVNLocalCursorOf(FHandle);
    const TQVNTableData* data = local ? local->TableData() : nullptr;
    // Laid out by this cursor from the stored definitions the table still
    // has, and no other cursor of the table could have changed them since:
    // a read now would copy the same lists. The projection is on the visible
    // list only; the record's layout stays, the room for calculated fields
    // is added again by the open.
    if (data == nullptr || data->CursorList().size() != 1 || data->CursorList().front() != local ||
        data->LoadedDefinitions() != FProjectionLaidOutFrom)
        return false;
    local->FRecordBufferSize = local->FRecordSize;
    local->ForgetFieldListsLayout();
    return true;
}

void TQVNDataSet::TakeDueFieldDefsCopy() {
    FFieldDefsCopyDue = false;
    if (FHandle != nullptr)
        FQVNFieldDefs.Assign(FHandle->FVisibleFieldDefs);
    else
        FQVNFieldDefs.Clear();
}

void TQVNDataSet::TakeDueRestructureCopy() const {
    FRestructureFieldDefs.Assign(FAdvFieldDefs);
    FRestructureCopyDue = false;
}

bool TQVNDataSet::OpenProjected(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) {
    FOpenProjectionNames = &FieldNamesList;
    FOpenProjectionAliases = &AliasList;
    FProjectedAtOpen = false;
    RunWithFinish([this] { Open(); },
                  [this] {
                      FOpenProjectionNames = nullptr;
                      FOpenProjectionAliases = nullptr;
                  });
    const bool projected = FProjectedAtOpen;
    FProjectedAtOpen = false;
    return projected;
}

namespace {

// Whether the first Count definitions of Defs hold one named Name, compared
// as a lookup by name compares.
bool NamedAmongFirst(const TQVNFieldDefs& Defs, int32_t Count, std::string_view Name) {
    for (int32_t j = 0; j < Count; ++j)
        if (QVNCompareAnsiNames(Defs.GetFieldDef(j)->Name.str(), Name) == 0) return true;
    return false;
}

// The cursor's visible definitions, already one for each stored field, made
// again in place as its projection would make them anew: a renamed result
// keeps its columns where they are. False, nothing changed, when a name
// would not find its stored field in its own place.
bool ReprojectInPlace(TQVNCursor& Cursor, const TQVNStringList& Names, const TQVNStringList& Aliases) {
    const auto count = static_cast<int32_t>(Names.size());
    TQVNFieldDefs& visible = Cursor.FVisibleFieldDefs;
    if (count == 0 || visible.Count() != count) return false;
    for (int32_t i = 0; i < count; ++i)
        if (Cursor.FFieldDefs.GetDefNumberByName(Names[static_cast<size_t>(i)]) != i) return false;
    for (int32_t i = 0; i < count; ++i) {
        TQVNFieldDef& def = *visible.GetFieldDef(i);
        def.Assign(*Cursor.FFieldDefs.GetFieldDef(i));
        def.FieldNoReference = i;
        const std::string& alias = Aliases[static_cast<size_t>(i)];
        if (alias.empty()) continue;
        if (!NamedAmongFirst(visible, i, alias)) {
            def.Name = alias;
            continue;
        }
        std::string name = alias;
        for (int32_t suffix = 1; suffix <= count && NamedAmongFirst(visible, i, name); ++suffix)
            name = alias + "_" + std::to_string(suffix);
        def.Name = name;
    }
    return true;
}

// The dataset's lists, one item for each visible definition already, given
// what QVNFieldDefsToFieldDefs and QVNFieldDefsToAdvFieldDefs make from
// definitions without constraints, in place. False when an item is missing
// or a name is taken: the lists are then made anew, which reports it.
bool RefillDatasetDefsInPlace(const TQVNFieldDefs& Visible, platform::FieldDefs& Defs, TQVNAdvFieldDefs& AdvDefs) {
    const int32_t count = Visible.Count();
    if (Defs.Count() != count || AdvDefs.Count() != count) return false;
    for (int32_t i = 0; i < count; ++i)
        if (AdvDefs.GetDef(i) == nullptr) return false;
    // Names cleared first: a name then found is one given before it.
    for (int32_t i = 0; i < count; ++i) Defs.Items(i).Name.clear();
    for (int32_t i = 0; i < count; ++i) {
        const TQVNFieldDef& source = *Visible.GetFieldDef(i);
        const std::string& name = source.Name.str();
        if (name.empty() || Defs.IndexOf(name) >= 0) return false;
        platform::FieldDef& def = Defs.Items(i);
        def.Name = name;
        def.DataType = AdvancedFieldTypeToFieldType(source.AdvancedFieldType);
        def.Size = IsSizedAdvancedFieldType(source.AdvancedFieldType) ? source.FieldSize : 0;
        def.Required = false;
        def.FieldNo = i + 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const TQVNFieldDef& source = *Visible.GetFieldDef(i);
        TQVNAdvFieldDef& def = *AdvDefs.GetDef(i);
        QVNAssignAdvFieldDef(source, def);
        // What a new definition holds beyond the stored field's settings.
        def.Required = false;
        def.MinValue().SetNull();
        def.MaxValue().SetNull();
    }
    return true;
}

}  // namespace

void TQVNDataSet::RenameOpenColumns(const TQVNStringList& Names, const TQVNStringList& Aliases) {
    auto* cursor = QVNLocalCursorOf(FHandle);
    TQVNTableData* data = cursor ? cursor->TableData() : nullptr;
    TQVNBaseFieldManager* stored = data ? data->FieldManager() : nullptr;
    const auto count = static_cast<int32_t>(Names.size());
    if (!Active() || stored == nullptr || Aliases.size() != Names.size() || stored->FieldDefs().Count() != count ||
        cursor->FFieldDefs.Count() != count)
        throw EQVNException(10323, "Cannot find field %s", {Names.empty() ? std::string() : Names.front()});
    // Set by position, not one rename after another: names may trade places.
    stored->EditFieldDefs([&](TQVNFieldDefs& Defs) {
        for (int32_t i = 0; i < count; ++i) Defs.GetFieldDef(i)->Name = Names[static_cast<size_t>(i)];
    });
    // The stored form (cut to its longest length) is the one the cursor reads.
    for (int32_t i = 0; i < count; ++i) cursor->FFieldDefs.GetFieldDef(i)->Name = stored->FieldDefs().GetFieldDef(i)->Name;
    // A table set aside shows its stored fields one to one: its lists are
    // renamed where they stand rather than copied anew.
    const bool inPlace = ReprojectInPlace(*cursor, Names, Aliases);
    if (!inPlace) cursor->ApplyProjection(Names, Aliases);
    cursor->ForgetFieldListsLayout();
    // The dataset's lists and fields as an open derives them.
    BindFields(false);
    DestroyFields();
    FDefinitionsFor.reset();
    FKeptFieldListsFor.reset();
    FFieldDefsCopyDue = true;
    if (!inPlace || cursor->FConstraintDefs.Count() != 0 ||
        !RefillDatasetDefsInPlace(cursor->FVisibleFieldDefs, GetFieldDefs(), FAdvFieldDefs)) {
        QVNFieldDefsToFieldDefs(cursor->FVisibleFieldDefs, cursor->FConstraintDefs, GetFieldDefs());
        QVNFieldDefsToAdvFieldDefs(cursor->FVisibleFieldDefs, cursor->FFieldDefs, cursor->FConstraintDefs,
                                   FAdvFieldDefs);
    }
    FRestructureCopyDue = true;
    GetFieldDefs().SetUpdated(true);
    for (int i = 0; i < GetFieldDefs().Count(); ++i) {
        platform::FieldDef& def = GetFieldDefs().Items(i);
        if (def.DataType == platform::ftGuid) def.Size = 38;
    }
    CreateFields();
    BindFields(true);
}

void TQVNDataSet::ProjectAtOpen() {
    const TQVNStringList& names = *FOpenProjectionNames;
    const TQVNStringList& aliases = *FOpenProjectionAliases;
    const TQVNFieldDefs& stored = FHandle->FFieldDefs;
    // Only a projection that keeps every stored field where it is: one that
    // drops or moves a field, or names one the table lacks, is left to
    // ApplyProjection after the fill, which reports what is wrong with it.
    if (names.empty() || aliases.size() != names.size() ||
        names.size() != static_cast<size_t>(stored.Count()))
        return;
    for (int32_t i = 0; i < stored.Count(); ++i)
        if (stored.GetDefNumberByName(names[static_cast<size_t>(i)]) != i) return;
    FHandle->ApplyProjection(names, aliases);
    if (auto* local = QVNLocalCursorOf(FHandle)) local->ForgetFieldListsLayout();
    FProjectedAtOpen = true;
}

bool TQVNDataSet::TakeKeptDefinitions(const std::shared_ptr<const void>& Loaded, bool HandleListsKept) {
    if (!Loaded || Loaded != FDefinitionsFor || FHandle == nullptr) return false;
    if (!FIgnoreDesignMode) FHandle->FIsDesignMode = IsDesignMode();
    if (!HandleListsKept) {
        auto* local = QVNLocalCursorOf(FHandle);
        if (local && FKeptFieldLists && FKeptFieldListsFor == Loaded)
            local->TakeFieldLists(*FKeptFieldLists);
        else
            FHandle->InternalInitFieldDefs();
    }
    FKeptFieldListsFor.reset();
    GetFieldDefs().SetUpdated(true);
    GetIndexDefs().SetUpdated(true);
    FFieldDefsReadThisOpen = true;
    return true;
}

void TQVNDataSet::OfferKeptIndexDefs(TQVNLocalCursor& Cursor) noexcept {
    if (FKeptFieldLists && FKeptFieldListsFor) Cursor.OfferIndexDefs(FKeptFieldLists.get(), FKeptFieldListsFor);
}

void TQVNDataSet::CloseKeepingDefinitions() {
    FClosingKeepsDefinitions = true;
    try {
        Close();
    } catch (...) {
        FClosingKeepsDefinitions = false;
        FDefinitionsFor.reset();
        throw;
    }
    FClosingKeepsDefinitions = false;
}

void TQVNDataSet::SetAsideForProjection(TProjectionSave& Save) {
    // The platform lists first: the only step that may fail.
    Save.FieldDefs.Assign(GetFieldDefs());
    Save.IndexDefs.Assign(GetIndexDefs());
    TakeFieldDefsCopy();
    Save.DefinitionsFor = FDefinitionsFor;
    TradeListsWith(Save);
}

void TQVNDataSet::TradeListsWith(TProjectionSave& Save) noexcept {
    FQVNFieldDefs.Swap(Save.QVNFieldDefs);
    FQVNIndexDefs.Swap(Save.QVNIndexDefs);
    FAdvIndexDefs.Swap(Save.AdvIndexDefs);
    FAdvFieldDefs.Swap(Save.AdvFieldDefs);
    FRestructureIndexDefs.Swap(Save.RestructureIndexDefs);
    FRestructureFieldDefs.Swap(Save.RestructureFieldDefs);
    std::swap(FRestructureCopyDue, Save.RestructureCopyDue);
}

bool TQVNDataSet::TakeBackFromProjection() noexcept {
    std::unique_ptr<TProjectionSave> save = std::move(FProjectionSave);
    if (!save) return false;
    try {
        GetFieldDefs().Assign(save->FieldDefs);
        GetIndexDefs().Assign(save->IndexDefs);
    } catch (...) {
        return false;
    }
    // What the projected open derived goes with the save, its fields too.
    FFieldDefsCopyDue = false;
    TradeListsWith(*save);
    TradeKeptFields(save->Fields);
    FDefinitionsFor = std::move(save->DefinitionsFor);
    return true;
}

void TQVNDataSet::InternalClose() {
    FFieldDefsReadThisOpen = false;
    if (FHandle != nullptr) {
        FreeEditRecordBuffer();
        ReleaseKeyBuffers();
    }
    BindFields(false);
    DestroyFields();
    FKeptFieldListsFor.reset();
    // The table's own lists a projection set aside serve the next open in
    // place of the projected ones; the cursor's lists are the projection's
    // and are not kept.
    TQVNFieldDefs laidOutVisible;
    const bool visibleSetAside = FClosingKeepsDefinitions && FProjectionSave && FProjectionSave->HasCursorVisible;
    if (visibleSetAside) laidOutVisible.Swap(FProjectionSave->CursorVisible);
    const bool takenBack =
        FClosingKeepsDefinitions && !FDefinitionsFor && FProjectionSave && TakeBackFromProjection();
    FProjectionSave.reset();
    // The projection changed only the cursor's visible list: with the one
    // it replaced, the cursor's lists are kept as an unprojected close keeps
    // them.
    if (takenBack && visibleSetAside && FDefinitionsFor) {
        if (auto* local = QVNLocalCursorOf(FHandle)) {
            if (!FKeptFieldLists) FKeptFieldLists = std::make_unique<TQVNCursorFieldLists>();
            if (local->HandOverProjectedFieldLists(*FKeptFieldLists, laidOutVisible))
                FKeptFieldListsFor = FDefinitionsFor;
        }
    }
    if (!takenBack && FClosingKeepsDefinitions && FDefinitionsFor) {
        // The kept lists serve the next open, which does not copy them
        // again: the copy is made before the cursor hands its lists over.
        TakeFieldDefsCopy();
        if (auto* local = QVNLocalCursorOf(FHandle)) {
            if (!FKeptFieldLists) FKeptFieldLists = std::make_unique<TQVNCursorFieldLists>();
            if (local->HandOverFieldLists(*FKeptFieldLists)) FKeptFieldListsFor = FDefinitionsFor;
        }
    }
    if (!FClosingKeepsDefinitions || !FDefinitionsFor) {
        FDefinitionsFor.reset();
        // A copy still due takes the definitions themselves: they go now.
        if (FRestructureCopyDue) {
            FRestructureFieldDefs.Swap(FAdvFieldDefs);
            FRestructureCopyDue = false;
        }
        FAdvFieldDefs.Clear();
        FFieldDefsCopyDue = false;
        FQVNFieldDefs.Clear();
        FAdvIndexDefs.Clear();
        FQVNIndexDefs.Clear();
    }
    FIndexFieldMap.clear();
    FIndexFieldCount = 0;
    FKeySize = 0;
}

void TQVNDataSet::CloseCursor() {
    try {
        platform::DataSet::CloseCursor();
    } catch (...) {
        if (FHandle != nullptr) DestroyHandle();
        SetDBFlag(kDBFlagOpen, false);
        throw;
    }
    if (FHandle != nullptr) DestroyHandle();
    if (!FReopeningForProjection) SetDBFlag(kDBFlagOpen, false);
}

void TQVNDataSet::InternalHandleException() { QVNHandleApplicationException(std::current_exception()); }

void TQVNDataSet::SetActive(bool Value) {
    if (!Value && (State() == platform::dsEdit || State() == platform::dsInsert)) CancelThroughCursor();
    platform::DataSet::SetActive(Value);
}

bool TQVNDataSet::CanModify() const { return platform::DataSet::CanModify() && !FReadOnly; }

// ---- record buffers ----

platform::TRecordBuffer TQVNDataSet::AllocRecordBuffer() { return CheckHandle(10052).AllocateRecordBuffer(); }

void TQVNDataSet::FreeRecordBuffer(platform::TRecordBuffer& Buffer) {
    ReleaseHeldWideStrings(Buffer);
    CheckHandle(10053).FreeRecordBuffer(Buffer);
}

int TQVNDataSet::RecordSize() const { return CheckHandle(10055).FRecordSize - kBookmarkSize; }

void TQVNDataSet::InternalInitRecord(platform::TRecordBuffer Buffer) {
    CheckHandle(10054).InternalInitRecord(Buffer, true);
}

void TQVNDataSet::InitRecord(platform::TRecordBuffer Buffer) {
    // The base marks the buffer inserted through SetBookmarkFlag.
    platform::DataSet::InitRecord(Buffer);
    TQVNPageItemID id;
    id.PageNo = -1;
    id.ItemNo = 0xFFFF;
    WriteRecordID(Buffer, id);
}

void TQVNDataSet::ClearCalcFields(platform::TRecordBuffer Buffer) {
    if (Buffer == nullptr) throw EQVNException(10039, "Nil pointer occured");
    TQVNCursor& cursor = CheckHandle(10040);
    ReleaseHeldWideStrings(Buffer);
    if (CalcFieldsSize() > 0)
        std::memset(Buffer + cursor.FCalculatedFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TQVNDataSet::ReleaseHeldWideStrings(const uint8_t* Buffer) noexcept {
    if (Buffer != nullptr && !FCalcWideStrings.empty()) FCalcWideStrings.erase(Buffer);
}

size_t TQVNDataSet::HeldWideStringCount() const {
    size_t count = 0;
    for (const auto& entry : FCalcWideStrings) count += entry.second.size();
    return count;
}

void TQVNDataSet::WriteRecordID(uint8_t* Buffer, const TQVNPageItemID& ID) const {
    uint8_t* p = Buffer + FHandle->FBookmarkOffset;
    WriteUnaligned<int32_t>(p, ID.PageNo);
    WriteUnaligned<uint16_t>(p + 4, ID.ItemNo);
}

TQVNPageItemID TQVNDataSet::ReadRecordID(const uint8_t* Buffer) const {
    const uint8_t* p = Buffer + FHandle->FBookmarkOffset;
    TQVNPageItemID id;
    id.PageNo = ReadUnaligned<int32_t>(p);
    id.ItemNo = ReadUnaligned<uint16_t>(p + 4);
    return id;
}

// ---- fetching ----

platform::TGetResult TQVNDataSet::GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode Mode, bool DoCheck) {
    TQVNCursor& cursor = CheckHandle(10041);
    cursor.FCurrentRecordBuffer = Buffer;
    const TQVNGetRecordMode cursorMode =
        Mode == platform::gmCurrent ? grmCurrent : (Mode == platform::gmNext ? grmNext : grmPrior);
    platform::TGetResult result;
    switch (cursor.GetRecordBuffer(cursorMode)) {
        case grrOK:
            ShowReadRecord(Buffer, cursor);
            result = platform::grOK;
            break;
        case grrBOF: result = platform::grBOF; break;
        case grrEOF: result = platform::grEOF; break;
        default: result = platform::grError; break;
    }
    if (result == platform::grError && DoCheck) throw EQVNException(10026, "Cannot retrieve record");
    return result;
}

void TQVNDataSet::ShowReadRecord(uint8_t* Buffer, const TQVNCursor& Cursor) {
    WriteRecordID(Buffer, Cursor.CurrentRecordID);
    Buffer[Cursor.FBookmarkOffset + kBookmarkIDSize] = platform::bfCurrent;
    // A record read by a walk without calculated fields has nothing
    // to clear or compute: no slots, no held texts, no handler.
    if (HasCalculation() || !FCalcWideStrings.empty()) {
        ClearCalcFields(Buffer);
        CalculateFields(Buffer);
    }
}

bool TQVNDataSet::GetCurrentRecord(platform::TRecordBuffer Buffer) {
    if (FHandle == nullptr || IsEmpty()) return false;
    uint8_t* active = ActiveBuffer();
    if (active == nullptr || GetBookmarkFlag(active) != platform::bfCurrent) return false;
    UpdateCursorPos();
    CurrentBufferGuard guard(*FHandle);
    FHandle->FCurrentRecordBuffer = Buffer;
    return FHandle->GetRecordBuffer(grmCurrent) == grrOK;
}

void TQVNDataSet::InternalFirst() { CheckHandle(10044).InternalFirst(); }

void TQVNDataSet::InternalLast() { CheckHandle(10045).InternalLast(); }

// ---- bookmarks ----

void TQVNDataSet::InternalGotoBookmark(const uint8_t* ABookmark) {
    if (ABookmark == nullptr) throw EQVNException(10037, "Nil pointer occured");
    TQVNCursor& cursor = CheckHandle(10038);
    cursor.CurrentRecordID.PageNo = ReadUnaligned<int32_t>(ABookmark);
    cursor.CurrentRecordID.ItemNo = ReadUnaligned<uint16_t>(ABookmark + 4);
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
}

void TQVNDataSet::InternalSetToRecord(platform::TRecordBuffer Buffer) {
    TQVNCursor& cursor = CheckHandle(10046);
    (void)cursor;
    if (Buffer == nullptr) throw EQVNException(10047, "Nil pointer occured");
    InternalGotoBookmark(Buffer + FHandle->FBookmarkOffset);
}

void TQVNDataSet::GetBookmarkData(platform::TRecordBuffer Buffer, uint8_t* Data) {
    if (Buffer == nullptr) throw EQVNException(10034, "Nil pointer occured");
    if (Data == nullptr) throw EQVNException(10035, "Nil pointer occured");
    TQVNCursor& cursor = CheckHandle(10036);
    std::memcpy(Data, Buffer + cursor.FBookmarkOffset, kBookmarkIDSize);
}

void TQVNDataSet::SetBookmarkData(platform::TRecordBuffer Buffer, const uint8_t* Data) {
    if (Data == nullptr) return;
    TQVNCursor& cursor = CheckHandle(10058);
    if (Buffer == nullptr) throw EQVNException(10061, "Nil pointer occured");
    std::memcpy(Buffer + cursor.FBookmarkOffset, Data, kBookmarkIDSize);
}

platform::TBookmarkFlag TQVNDataSet::GetBookmarkFlag(platform::TRecordBuffer Buffer) {
    if (Buffer == nullptr) throw EQVNException(10059, "Nil pointer occured");
    TQVNCursor& cursor = CheckHandle(10060);
    const uint8_t flag = Buffer[cursor.FBookmarkOffset + kBookmarkIDSize];
    return flag <= platform::bfInserted ? static_cast<platform::TBookmarkFlag>(flag) : platform::bfCurrent;
}

void TQVNDataSet::SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Flag) {
    TQVNCursor& cursor = CheckHandle(10057);
    if (Buffer == nullptr || static_cast<uint8_t>(Flag) > platform::bfInserted) return;
    Buffer[cursor.FBookmarkOffset + kBookmarkIDSize] = static_cast<uint8_t>(Flag);
}

int TQVNDataSet::CompareBookmarks(const platform::TBookmark& Bookmark1, const platform::TBookmark& Bookmark2) {
    TQVNCursor& cursor = CheckHandle(10063);
    const bool has1 = !Bookmark1.empty();
    const bool has2 = !Bookmark2.empty();
    if (has1 && has2) {
        if (Bookmark1.size() < kBookmarkIDSize || Bookmark2.size() < kBookmarkIDSize)
            platform::DatabaseError("Invalid bookmark", this);
        TQVNPageItemID id1;
        TQVNPageItemID id2;
        id1.PageNo = ReadUnaligned<int32_t>(Bookmark1.data());
        id1.ItemNo = ReadUnaligned<uint16_t>(Bookmark1.data() + 4);
        id2.PageNo = ReadUnaligned<int32_t>(Bookmark2.data());
        id2.ItemNo = ReadUnaligned<uint16_t>(Bookmark2.data() + 4);
        return cursor.CompareRecordsOrder(id1, id2);
    }
    if (has1) return -1;
    if (has2) return 1;
    return 0;
}

bool TQVNDataSet::BookmarkValid(const platform::TBookmark& ABookmark) {
    if (FHandle == nullptr || ABookmark.size() < kBookmarkIDSize) return false;
    TQVNCursor& cursor = *FHandle;
    CursorPosChanged();
    PositionGuard position(cursor);
    CurrentBufferGuard current(cursor);
    struct Scratch {
        TQVNCursor& cursor;
        uint8_t* buffer;
        ~Scratch() { cursor.FreeRecordBuffer(buffer); }
    } scratch{cursor, cursor.AllocateRecordBuffer()};
    cursor.FCurrentRecordBuffer = scratch.buffer;
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    cursor.CurrentRecordID.PageNo = ReadUnaligned<int32_t>(ABookmark.data());
    cursor.CurrentRecordID.ItemNo = ReadUnaligned<uint16_t>(ABookmark.data() + 4);
    return cursor.GetRecordBuffer(grmCurrent) == grrOK;
}

// ---- record count and numbers ----

int TQVNDataSet::RecordCount() {
    if (!Active()) return 0;
    return static_cast<int>(CheckHandle(10056).GetRecordCount());
}

int TQVNDataSet::RecNo() {
    TQVNCursor& cursor = CheckHandle(10043);
    if (State() == platform::dsInsert) return -1;
    uint8_t* buffer = ActiveBuffer();
    if (buffer == nullptr || !Active() || IsEmpty()) return -1;
    PositionGuard position(cursor);
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    cursor.CurrentRecordID = ReadRecordID(buffer);
    return static_cast<int>(static_cast<int32_t>(cursor.GetRecNo()));
}

void TQVNDataSet::SetRecNo(int Value) {
    CheckBrowseMode();
    TQVNCursor& cursor = CheckHandle(10042);
    if (BeforeScroll) BeforeScroll(*this);
    cursor.SetRecNo(static_cast<int64_t>(Value));
    Resync(platform::rmCenter);
    if (AfterScroll) AfterScroll(*this);
}

// ---- editing ----

void TQVNDataSet::FreeEditRecordBuffer() noexcept {
    if (FEditRecordBuffer == nullptr) return;
    if (FHandle != nullptr) {
        try {
            FHandle->FreeRecordBuffer(FEditRecordBuffer);
        } catch (...) {
        }
        if (FHandle->FEditRecordBuffer == FEditRecordBuffer) FHandle->FEditRecordBuffer = nullptr;
    }
    FEditRecordBuffer = nullptr;
}

void TQVNDataSet::InternalInsert() {
    if (FReadOnly) return;
    CheckHandle(10064).InternalInsert();
}

void TQVNDataSet::InternalEdit() {
    if (FReadOnly) return;
    TQVNCursor& cursor = CheckHandle(10065);
    uint8_t* active = ActiveBuffer();
    if (active == nullptr) throw EQVNException(10067, "Nil pointer occured");
    FreeEditRecordBuffer();
    FEditRecordBuffer = cursor.AllocateRecordBuffer();
    std::memcpy(FEditRecordBuffer, active, static_cast<size_t>(cursor.FRecordSize));
    cursor.FCurrentRecordBuffer = active;
    cursor.InternalEdit();
    try {
        CheckCursorError();
    } catch (...) {
        FreeEditRecordBuffer();
        throw;
    }
}

void TQVNDataSet::InternalPost() {
    platform::DataSet::InternalPost();
    if (!Active()) throw EQVNException(10029, "Dataset is not opened");
    if (State() != platform::dsInsert && State() != platform::dsEdit)
        throw EQVNException(10030, "Dataset is not in insert or edit mode");
    if (FReadOnly) throw EQVNException(10032, "Dataset is in read only mode");
    TQVNCursor& cursor = CheckHandle(10048);
    const bool toInsert = State() == platform::dsInsert;
    FInsertStoredAsPosted = false;
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    if (!toInsert) cursor.FEditRecordBuffer = FEditRecordBuffer;
    cursor.InternalPost(toInsert);
    if (!toInsert && cursor.FErrorCode == 0) FreeEditRecordBuffer();
    CheckCursorError();
    FInsertStoredAsPosted = toInsert && InsertStoresBufferAsPosted(cursor);
}

bool TQVNDataSet::InsertStoresBufferAsPosted(const TQVNCursor& Cursor) const {
    // The disk store copies the record's bytes to its page and back, and
    // writes nothing else into them but a BLOB field's place.
    if (typeid(Cursor) != typeid(TQVNLocalCursor)) return false;
    const TQVNTableData* table = static_cast<const TQVNLocalCursor&>(Cursor).TableData();
    if (table == nullptr || typeid(*table) != typeid(TQVNDiskTableData) || table->FieldManager() == nullptr ||
        qvn_storage::HasBlobFields(table->FieldManager()))
        return false;
    // Another process may change the record as soon as the post lets go of
    // the table.
    const TQVNDatabaseData* database = table->DatabaseData();
    return database != nullptr && !database->MultiUser() &&
           !static_cast<const TQVNLocalCursor&>(Cursor).SharesTableWithOtherProcesses();
}

bool TQVNDataSet::ShowPostedRecord(platform::TRecordBuffer Buffer) {
    const bool stored = FInsertStoredAsPosted;
    FInsertStoredAsPosted = false;
    if (!stored || FHandle == nullptr || Buffer == nullptr) return false;
    TQVNCursor& cursor = *FHandle;
    // A filter or a range decides again whether the record shows.
    if (cursor.IsViewRestricted() || cursor.FCurrentRecordBuffer != Buffer) return false;
    const TQVNBaseFieldManager& fields =
        *static_cast<const TQVNLocalCursor&>(cursor).TableData()->FieldManager();
    // The page holds the record in its stored form; a read gives back what
    // that form holds. Where both forms are the null bitmap and the fields
    // back to back in the same order, that is every byte as it is; else the
    // buffer goes there and back as the store and a read take it.
    const TQVNFieldDefs& defs = fields.FieldDefs();
    int32_t end = defs.NullBitmapSize();
    bool sameForm = true;
    for (int32_t i = 0, count = defs.Count(); i < count && sameForm; ++i) {
        const TQVNFieldDef& field = *defs.GetFieldDef(i);
        sameForm = field.MemoryOffset == end && field.DiskOffset == end && field.DiskDataSize == field.MemoryDataSize &&
                   field.MemoryDataSize >= 0 && !__builtin_add_overflow(end, field.MemoryDataSize, &end);
    }
    if (!sameForm) {
        const auto diskSize = static_cast<size_t>(defs.GetDiskRecordBufferSize());
        if (FStoredForm.size() < diskSize) FStoredForm.resize(diskSize);
        fields.MemRecordBufferToDiskRecordBuffer(Buffer, FStoredForm.data());
        fields.DiskRecordBufferToMemRecordBuffer(FStoredForm.data(), Buffer);
    }
    ShowReadRecord(Buffer, cursor);
    return true;
}

void TQVNDataSet::InitInsertBuffer(uint8_t* Buffer) { InitRecord(Buffer); }

namespace {

// Runs Step with the cursor on Buffer, and leaves it on the buffer it was on.
template <typename S>
void OnRecordBuffer(TQVNCursor& Cursor, uint8_t* Buffer, S&& Step) {
    uint8_t* const Previous = Cursor.FCurrentRecordBuffer;
    Cursor.FCurrentRecordBuffer = Buffer;
    RunWithFinish(Step, [&] { Cursor.FCurrentRecordBuffer = Previous; });
}

}  // namespace

void TQVNDataSet::InsertRecordBuffer(uint8_t* Buffer) {
    if (!Active()) throw EQVNException(10029, "Dataset is not opened");
    if (FReadOnly) throw EQVNException(10032, "Dataset is in read only mode");
    TQVNCursor& cursor = CheckHandle(10048);
    OnRecordBuffer(cursor, Buffer, [&] { cursor.InternalPost(true); });
    CheckCursorError();
}

void TQVNDataSet::CancelRecordBuffer(uint8_t* Buffer) {
    TQVNCursor& cursor = CheckHandle(10066);
    OnRecordBuffer(cursor, Buffer, [&] { cursor.InternalCancel(true); });
    CheckCursorError();
}

void TQVNDataSet::CancelThroughCursor() {
    TQVNCursor& cursor = CheckHandle(10066);
    const bool toInsert = State() == platform::dsInsert;
    FreeEditRecordBuffer();
    cursor.FCurrentRecordBuffer = GetActiveRecordBuffer();
    cursor.InternalCancel(toInsert);
    CheckCursorError();
}

void TQVNDataSet::InternalCancel() { CancelThroughCursor(); }

void TQVNDataSet::PostWithoutReread() {
    if (State() != platform::dsEdit && State() != platform::dsInsert) return;
    if (OnPostError || BeforePost || AfterPost) {
        Post();
        return;
    }
    InternalPost();
    SetState(platform::dsBrowse);
    DataEvent(platform::deUpdateState);
    SetModified(false);
}

void TQVNDataSet::DeleteWithoutReread() {
    // Anything but a plain delete of a shown record raises or cancels as
    // Delete does.
    if (OnDeleteError || BeforeDelete || AfterDelete || BeforeScroll || AfterScroll || !Active() ||
        State() != platform::dsBrowse || IsEmpty() || !CanModify()) {
        Delete();
        return;
    }
    UpdateCursorPos();
    TQVNCursor& cursor = CheckHandle(10070);
    cursor.FNoPositionAfterDelete = true;
    RunWithFinish([&] { InternalDelete(); }, [&] { cursor.FNoPositionAfterDelete = false; });
    SetModified(false);
}

void TQVNDataSet::InternalDelete() {
    if (!Active()) throw EQVNException(10068, "Dataset is not opened");
    if (FReadOnly) throw EQVNException(10069, "Dataset is in read only mode");
    TQVNCursor& cursor = CheckHandle(10070);
    uint8_t* active = ActiveBuffer();
    if (active == nullptr) throw EQVNException(10071, "Nil pointer occured");
    cursor.FCurrentRecordBuffer = active;
    cursor.InternalDelete();
    CheckCursorError();
}

void TQVNDataSet::InternalAddRecord(platform::TRecordBuffer Buffer, bool) {
    if (!Active()) throw EQVNException(10075, "Dataset is not opened");
    if (State() != platform::dsInsert) throw EQVNException(10076, "Dataset is not in insert or edit mode");
    if (FReadOnly) throw EQVNException(10077, "Dataset is in read only mode");
    TQVNCursor& cursor = CheckHandle(10078);
    cursor.FCurrentRecordBuffer = Buffer;
    cursor.InternalPost(true);
    CheckCursorError();
}

void TQVNDataSet::InternalRefresh() {
    if (Active() && IsRecordFilterActive()) FHandle->DisableRecordBitmap();
}

uint8_t* TQVNDataSet::GetActiveRecordBuffer() {
    switch (State()) {
        case platform::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
        case platform::dsEdit:
        case platform::dsInsert: return ActiveBuffer();
        case platform::dsSetKey: return FKeyBuffer;
        case platform::dsCalcFields: return ActiveBuffer();
        case platform::dsFilter: return FFilterBuffer;
        case platform::dsOldValue: return FEditRecordBuffer;
        default: return nullptr;
    }
}

// ---- index support ----

void TQVNDataSet::ChangeActiveIndex(const std::string& IndexName) {
    ClearCursorRange();
    UpdateCursorPos();
    if (FHandle != nullptr) FHandle->SetIndexName(IndexName);
    FKeySize = 0;
    FIndexFieldCount = 0;
    BuildIndexFieldMap();
}

void TQVNDataSet::BuildIndexFieldMap() {
    FIndexFieldMap.clear();
    FIndexFieldCount = 0;
    FKeySize = 0;
    if (FHandle == nullptr || FHandle->IndexName().empty()) return;
    TQVNIndexDef* index = FHandle->GetIndexDefs().GetIndexDefByName(FHandle->IndexName());
    if (index == nullptr) throw EQVNException(10325, "Cannot find index %s", {FHandle->IndexName()});
    FIndexFieldCount = index->ColumnCount();
    FIndexFieldMap.assign(static_cast<size_t>(FIndexFieldCount), 0);
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const std::string& name = index->GetIndexColumn(i).FieldName;
        // A column that names no field of the cursor maps to 0 and adds nothing.
        const int32_t position = FHandle->FFieldDefs.GetDefNumberByName(name);
        FIndexFieldMap[static_cast<size_t>(i)] = static_cast<uint16_t>(position + 1);
        if (position >= 0) FKeySize += FHandle->FFieldDefs.GetFieldDef(position)->MemoryDataSize;
    }
}

bool TQVNDataSet::ClearCursorRange() {
    TQVNCursor& cursor = CheckHandle(10287);
    auto modified = [&](int index) {
        const uint8_t* key = FKeyBuffers[static_cast<size_t>(index)];
        return key != nullptr && key[cursor.FKeyOffset] != 0;
    };
    if (!modified(3) && !modified(4)) {
        cursor.ResetRange();
        return false;
    }
    PrepareKeyBuffer(FKeyBuffers[3]);
    PrepareKeyBuffer(FKeyBuffers[4]);
    cursor.ResetRange();
    return true;
}

uint8_t* TQVNDataSet::PrepareKeyBuffer(uint8_t* Buffer) {
    TQVNCursor& cursor = CheckHandle(10280);
    if (Buffer != nullptr) cursor.InternalInitKeyBuffer(Buffer);
    return Buffer;
}

void TQVNDataSet::CreateKeyBuffers() {
    CheckHandle(10281);
    // Made on first use: most opens never search by key or set a range, and
    // a buffer not yet made reads as a cleared one.
    FKeyBuffersOpen = true;
}

uint8_t* TQVNDataSet::KeyBuffer(int Index) {
    uint8_t*& key = FKeyBuffers[static_cast<size_t>(Index)];
    if (key == nullptr && FKeyBuffersOpen) {
        key = CheckHandle(10281).AllocateKeyRecordBuffer();
        PrepareKeyBuffer(key);
    }
    return key;
}

void TQVNDataSet::ReleaseKeyBuffers() noexcept {
    FKeyBuffersOpen = false;
    for (uint8_t*& key : FKeyBuffers) {
        if (key == nullptr) continue;
        if (FHandle != nullptr) {
            try {
                FHandle->FreeRecordBuffer(key);
            } catch (...) {
            }
        }
        key = nullptr;
    }
    FKeyBuffer = nullptr;
}

bool TQVNDataSet::HasActiveIndex() { return CheckHandle(10381).FIndexID != -1; }

bool TQVNDataSet::IsRecordFilterActive() const {
    return OnFilterRecord() && FHandle != nullptr && FHandle->FilterRecord != nullptr;
}

bool TQVNDataSet::IsIndexField(const platform::Field& Field) const {
    const int32_t no = Field.FieldNo();
    if (no <= 0) return false;
    return std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), static_cast<uint16_t>(no)) != FIndexFieldMap.end();
}

// ---- provider support ----

bool TQVNDataSet::PSInTransaction() const {
    return FHandle != nullptr && FHandle->InTransaction();
}

void TQVNDataSet::PSStartTransaction() {
    SetDBFlag(kDBFlagProviderTransaction, true);
    try {
        FDatabase->StartTransaction();
    } catch (...) {
        SetDBFlag(kDBFlagProviderTransaction, false);
        throw;
    }
}

void TQVNDataSet::PSEndTransaction(bool Commit) {
    try {
        if (Commit)
            FDatabase->Commit(true);
        else
            FDatabase->Rollback();
    } catch (...) {
        SetDBFlag(kDBFlagProviderTransaction, false);
        throw;
    }
    SetDBFlag(kDBFlagProviderTransaction, false);
}

void TQVNDataSet::PSReset() {
    if (Active()) {
        Close();
        Open();
    }
}

bool TQVNDataSet::PSUpdateRecord(TQVNUpdateKind UpdateKind, TQVNDataSet& Delta) {
    if (!OnUpdateRecord) return false;
    TQVNUpdateAction action = uaFail;
    OnUpdateRecord(Delta, UpdateKind, action);
    return action == uaApplied;
}
