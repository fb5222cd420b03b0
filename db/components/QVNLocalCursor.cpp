// The local cursor: its record layout, table-level operations, opening and
// closing, reading and positioning, index changes, the order of two records,
// batch updates and constraint checks.
#include <cstring>
#include <exception>
#include <typeinfo>

#include "db/components/QVNLocalCursorSupport.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/QVNTemporaryEngine.h"

using qvn_local::TSectionGuard;

namespace {

// Used when TableExists has already answered no; RaiseNoTableData covers the later case in which
// the database yields no table object.
[[noreturn]] void RaiseTableNotFound(int32_t Code, const std::string& TableName) {
    throw EQVNException(Code, "Table '%s' not found", {TableName});
}

[[noreturn]] void RaiseNoTableData(int32_t Code, const std::string& TableName) {
    throw EQVNException(Code, "Table not found, table name = %s", {TableName});
}

}  // namespace

// The disk kind's lock entry points, as the cursor's shared-table view.
class TQVNDiskTableLocks : public TQVNMultiUserTable {
public:
    // The table is held by reference and not owned, so no call may go through this view once the
    // table object is gone. The cursor keeps the view in FDiskTableLocks and drops it whenever its
    // table changes.
    explicit TQVNDiskTableLocks(TQVNDiskTableData& ATable) : FTable(ATable) {}

    bool LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                   bool AllowXIRWAfterSIRW) override {
        return FTable.LockTable(SessionID, LockType, TryCount, Delay, AllowXIRWAfterSIRW);
    }
    bool UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock) override {
        return FTable.UnlockTable(SessionID, LockType, IgnoreIfNoLock);
    }
    bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount, int32_t Delay) override {
        return FTable.LockRecord(SessionID, RecordID, TryCount, Delay);
    }
    void UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) override {
        FTable.UnlockRecord(SessionID, RecordID);
    }
    bool IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID) override {
        return FTable.IsRecordLocked(SessionID, RecordID);
    }
    void LoadMostUpdated(int32_t SessionID) override { FTable.LoadMostUpdated(SessionID); }
    void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) override {
        FTable.ClearModifiedBLOBFieldsInRecordBuffer(RecordBuffer);
    }
    void FreeIfNoCursorsConnected() override { FTable.FreeIfNoCursorsConnected(); }

private:
    TQVNDiskTableData& FTable;
};

TQVNLocalCursor::TQVNLocalCursor() { FIndexPositionCache = std::make_unique<TQVNIndexPositionCache>(); }

TQVNLocalCursor::~TQVNLocalCursor() {
    try {
        // By the time CloseTable rethrows a stream or detach failure it has already let go of the
        // table and cleared the cursor's copies, so dropping the exception here skips no clean-up.
        CloseTable();
    } catch (...) {
        // A destructor cannot report it; the table's own upkeep goes on.
    }
}

// ---- helpers ----

TQVNLocalSession* TQVNLocalCursor::LocalSession() const {
    // Asked at every open and close: the session is nearly always exactly
    // the local kind, which its type tells without a walk of the classes.
    if (FSession && typeid(*FSession) == typeid(TQVNLocalSession)) return static_cast<TQVNLocalSession*>(FSession);
    // Reached by classes derived from the local session, by sessions of another kind and by a null
    // session; the last two give null.
    return dynamic_cast<TQVNLocalSession*>(FSession);
}

// Refreshes FDatabaseData from the session and raises the caller's own error code when there is
// none. It has to run before the section guard is made, because the guard needs the database
// returned here.
TQVNDatabaseData& TQVNLocalCursor::TakeDatabaseData(int32_t Code) {
    TQVNLocalSession* session = LocalSession();
    FDatabaseData = session ? session->DatabaseData() : nullptr;
    if (!FDatabaseData) throw EQVNException(Code, "Nil pointer occured");
    return *FDatabaseData;
}

// Without a session the ID is -1.
int32_t TQVNLocalCursor::SessionID() const { return FSession ? FSession->FSessionID : -1; }
bool TQVNLocalCursor::SessionMultiUser() const { return FSession && FSession->FMultiUser; }
bool TQVNLocalCursor::SessionInTransaction() const { return InTransaction(); }

// Changes of the attached table go through here, because the cached multi-user answer and the disk
// view belong to the previous table object. Assigning FTableData alone would leave lock calls
// going to the old table.
void TQVNLocalCursor::SetTableData(TQVNTableData* Value) {
    FTableData = Value;
    FDiskTableLocks.reset();
    FMultiUserAnswer = nullptr;
    FMultiUserAsked = false;
}

TQVNMultiUserTable* TQVNLocalCursor::MultiUserTable() const {
    // Every read and post asks: the answer for this table object, nil or the
    // view made for it, stands until the object changes.
    if (FMultiUserAsked) return FMultiUserAnswer;
    // The in-process kinds are never shared: their exact type answers at
    // once, where the casts below fail only after a walk of the classes.
    if (FTableData) {
        const std::type_info& kind = typeid(*FTableData);
        if (kind == typeid(TQVNMemoryTableData) || kind == typeid(TQVNTemporaryTableData)) {
            FMultiUserAsked = true;
            return FMultiUserAnswer;
        }
    }
    // A table can be shared in two ways: it implements the lock interface itself, or it is a disk
    // table that gets a view wrapped around it. Otherwise the answer stays the null left by
    // SetTableData, and that null is cached too.
    if (auto* shared = dynamic_cast<TQVNMultiUserTable*>(FTableData)) {
        FMultiUserAnswer = shared;
    } else if (auto* disk = dynamic_cast<TQVNDiskTableData*>(FTableData)) {
        FDiskTableLocks = std::make_unique<TQVNDiskTableLocks>(*disk);
        FMultiUserAnswer = FDiskTableLocks.get();
    }
    FMultiUserAsked = true;
    return FMultiUserAnswer;
}

// Gives a table to lock only in a multi-user session; LockTable and UnlockTable below ask
// MultiUserTable directly and do not look at the session's flag.
TQVNMultiUserTable* TQVNLocalCursor::LockingTable() const { return SessionMultiUser() ? MultiUserTable() : nullptr; }

bool TQVNLocalCursor::IsTemporaryTable() const { return FTableData && FTableData->IsTemporaryTable(); }

// Turns a missing table into an exception with the caller's code, so the methods below can use the
// reference without a further test.
TQVNTableData& TQVNLocalCursor::Table(int32_t Code, const char* Text) const {
    if (!FTableData) throw EQVNException(Code, Text);
    return *FTableData;
}

TQVNTableData& TQVNLocalCursor::FindOrCreateTableDataOrRaise(TQVNDatabaseData& ADatabaseData, int32_t Code,
                                                              const char* Text) {
    TQVNTableData* tableData = ADatabaseData.FindOrCreateTableData(*this);
    if (!tableData) {
        // A text with a percent sign expects the table name and goes through RaiseNoTableData, as
        // with the one DeleteTable passes. "Pointer is nil" from CreateTable has no placeholder
        // and is thrown as it stands.
        if (std::strchr(Text, '%')) RaiseNoTableData(Code, FTableName);
        throw EQVNException(Code, Text);
    }
    return *tableData;
}

// Reads back what WriteBookmark stored behind the field values: four bytes of page number, then
// two of item number. With FBookmarkOffset 40 the page is in bytes 40 to 43 and the item in 44 and
// 45.
TQVNPageItemID TQVNLocalCursor::BookmarkRecordID(const uint8_t* RecordBuffer) const {
    TQVNPageItemID id;
    id.PageNo = static_cast<int32_t>(ReadRecordInteger(RecordBuffer + FBookmarkOffset, 4, true));
    id.ItemNo = static_cast<uint16_t>(ReadRecordInteger(RecordBuffer + FBookmarkOffset + 4, 2, false));
    return id;
}

// The buffer must reach past the fields to FRecordSize, since the ID and the flag after it lie in
// that tail.
void TQVNLocalCursor::WriteBookmark(uint8_t* RecordBuffer, const TQVNPageItemID& RecordID, uint8_t Flag) const {
    WriteRecordInteger(RecordBuffer + FBookmarkOffset, RecordID.PageNo, 4);
    WriteRecordInteger(RecordBuffer + FBookmarkOffset + 4, RecordID.ItemNo, 2);
    RecordBuffer[FBookmarkOffset + kQVNBookmarkIDSize] = Flag;
}

// ---- table-level operations ----

void TQVNLocalCursor::CreateTable(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                  TQVNConstraintDefs& ConstraintDefs) {
    TQVNDatabaseData& databaseData = TakeDatabaseData(20151);
    // CloseTable and DeleteTable take the section of the same database again while this guard
    // holds it, so the section must allow repeated entry by one thread.
    TSectionGuard guard(databaseData);
    CloseTable();
    // Creating replaces a table of the same name. DeleteTable ends with a close, so no table is
    // attached when the new object is fetched.
    if (databaseData.TableExists(FTableName)) DeleteTable();
    TQVNTableData& tableData = FindOrCreateTableDataOrRaise(databaseData, 20151, "Pointer is nil");
    SetTableData(&tableData);
    try {
        tableData.CreateTable(*this, FieldDefs, IndexDefs, ConstraintDefs);
    } catch (...) {
        // An in-process table that could not be made must not stay listed,
        // or the name would name a table without fields from then on.
        const bool inProcess = !MultiUserTable();
        try {
            // inProcess had to be read before this close: afterwards FTableData is null,
            // MultiUserTable answers null for every kind, and a disk table would be taken for an
            // in-process one.
            CloseTable();
            if (inProcess) databaseData.FreeTableData(&tableData);
        } catch (...) {
            // The creation's own error is the one to report.
        }
        throw;
    }
    // The cursor comes out closed even on success; using the new table takes a separate open.
    CloseTable();
}

void TQVNLocalCursor::DeleteTable() {
    TQVNDatabaseData& databaseData = TakeDatabaseData(20132);
    TSectionGuard guard(databaseData);
    CloseTable();
    if (!databaseData.TableExists(FTableName)) RaiseTableNotFound(20132, FTableName);
    TQVNTableData& tableData = FindOrCreateTableDataOrRaise(databaseData, 10027, "Table not found, table name = %s");
    SetTableData(&tableData);
    try {
        if (TQVNBaseFieldManager* fields = tableData.FieldManager()) {
            const TQVNFieldDefs& defs = fields->FieldDefs();
            // The session is given the field IDs while the field manager still exists to list
            // them; after the table's DeleteTable it may be gone.
            for (int32_t i = 0; i < defs.Count(); ++i) FSession->DeleteObject(defs.GetFieldDef(i)->ObjectID);
        }
        // The in-process kinds free a deleted table at once; a disk table
        // object is released by the close that follows.
        const bool keepsTableData = MultiUserTable() != nullptr;
        tableData.DeleteTable(this, false);
        // For an in-process kind FTableData now points at a freed object. It is dropped here so
        // that the CloseTable below does not try to detach from it.
        if (!keepsTableData) SetTableData(nullptr);
    } catch (...) {
        CloseTable();
        throw;
    }
    CloseTable();
}

void TQVNLocalCursor::EmptyTable() {
    TQVNDatabaseData& databaseData = TakeDatabaseData(20133);
    TSectionGuard guard(databaseData);
    CloseTable();
    if (!databaseData.TableExists(FTableName)) RaiseTableNotFound(20133, FTableName);
    TQVNTableData& tableData = FindOrCreateTableDataOrRaise(databaseData, 10073, "Table not found, table name = %s");
    SetTableData(&tableData);
    try {
        // The table is attached but not opened, so FIsOpen stays false; the CloseTable on either
        // way out detaches it again.
        tableData.EmptyTable(this);
    } catch (...) {
        CloseTable();
        throw;
    }
    CloseTable();
}

void TQVNLocalCursor::RenameTable(const std::string& NewTableName) {
    TQVNDatabaseData& databaseData = TakeDatabaseData(20134);
    TSectionGuard guard(databaseData);
    CloseTable();
    if (!databaseData.TableExists(FTableName)) RaiseTableNotFound(20134, FTableName);
    // Names are compared in upper case, so changing "orders" to "Orders" passes here although
    // TableExists may find the table itself. Changing "orders" to "orders" also passes here but is
    // refused by the exact comparison that follows.
    if (UpperCaseAnsiText(NewTableName) != UpperCaseAnsiText(FTableName) && databaseData.TableExists(NewTableName))
        throw EQVNException(30451, "Table %s already exists", {NewTableName});
    if (NewTableName == FTableName)
        throw EQVNException(30452, "Cannot rename table '%s' into itself", {NewTableName});
    TQVNTableData& tableData = FindOrCreateTableDataOrRaise(databaseData, 10151, "Table not found, table name = %s");
    SetTableData(&tableData);
    try {
        tableData.RenameTable(NewTableName, this);
    } catch (...) {
        CloseTable();
        throw;
    }
    CloseTable();
    // The name changes only after the rename and the close have both succeeded, so a failure
    // leaves the cursor naming the old table.
    FTableName = NewTableName;
}

// ---- layout, opening and closing ----

void TQVNLocalCursor::InternalInitFieldDefs() {
    // Copies the table's definitions into the cursor, which then works on its own lists. The table
    // must already be attached.
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    if (TQVNBaseFieldManager* fields = tableData.FieldManager())
        FFieldDefs.Assign(fields->FieldDefs());
    else
        FFieldDefs.Clear();
    // Offsets are worked out before the visible list is copied from these fields and before
    // LayOutRecord reads them.
    FFieldDefs.RecalcFieldOffsets();
    if (!FSettingProjection) {
        // The visible list starts as a full copy in which entry i refers to field i. While
        // FSettingProjection is set, the existing visible list is kept.
        FVisibleFieldDefs.Assign(FFieldDefs);
        for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference = i;
    }
    LayOutRecord();
    if (TQVNBaseConstraintManager* constraints = tableData.ConstraintManager())
        FConstraintDefs.Assign(constraints->ConstraintDefs());
    else
        FConstraintDefs.Clear();
    // These two flags record that the lists still match the table's definitions, which the
    // hand-over methods require. With a projection only the stored lists qualify.
    FFieldListsAsLaidOut = !FSettingProjection;
    FStoredListsAsLaidOut = true;
}

// Places the bookmark directly behind the last field. With a last field at offset 36 and 4 bytes
// long, FBookmarkOffset and FKeyOffset are 40, and the record ends kQVNBookmarkSize bytes later,
// where FCalculatedFieldsOffset begins. This relies on the last definition also lying last in
// memory; without fields the bookmark starts at 0.
void TQVNLocalCursor::LayOutRecord() {
    FMemoryRecordSize = FFieldDefs.GetMemoryRecordBufferSize();
    FFieldLayoutSize = FMemoryRecordSize;
    const int32_t count = FFieldDefs.Count();
    FFieldValuesOffset = count > 0 ? FFieldDefs.GetFieldDef(0)->MemoryOffset : 0;
    if (count > 0) {
        const TQVNFieldDef& last = *FFieldDefs.GetFieldDef(count - 1);
        FBookmarkOffset = last.MemoryOffset + last.MemoryDataSize;
    } else {
        FBookmarkOffset = 0;
    }
    FKeyOffset = FBookmarkOffset;
    FKeyBufferSize = FBookmarkOffset + kQVNBookmarkIDSize;
    FRecordSize = FBookmarkOffset + kQVNBookmarkSize;
    FRecordBufferSize = FRecordSize;
    FCalculatedFieldsOffset = FRecordSize;
}

// Swaps in lists laid out earlier instead of copying the table's. They must arrive with their
// memory offsets filled in, because LayOutRecord reads the offsets and nothing here recalculates
// them. What the cursor held before ends up in Lists.
void TQVNLocalCursor::TakeFieldLists(TQVNCursorFieldLists& Lists) noexcept {
    FFieldDefs.Swap(Lists.Fields);
    FVisibleFieldDefs.Swap(Lists.Visible);
    FConstraintDefs.Swap(Lists.Constraints);
    LayOutRecord();
    FFieldListsAsLaidOut = true;
    FStoredListsAsLaidOut = true;
}

// The counterpart of TakeFieldLists. On false neither the cursor nor Lists has changed.
bool TQVNLocalCursor::HandOverFieldLists(TQVNCursorFieldLists& Lists) noexcept {
    // A projection set since the open leaves the visible list its own.
    if (!FFieldListsAsLaidOut || FSettingProjection || !LaidOutVisibleList(FVisibleFieldDefs)) return false;
    HandOverLaidOutLists(Lists, FVisibleFieldDefs);
    return true;
}

// After the swaps the cursor holds whatever was in Lists, so the flags are cleared and the layout
// size becomes -1; this stops the foreign lists from being handed over in turn. Indexes go along
// only while they are unchanged, and HasIndexes tells the next cursor whether they did.
void TQVNLocalCursor::HandOverLaidOutLists(TQVNCursorFieldLists& Lists, TQVNFieldDefs& Visible) noexcept {
    FFieldDefs.Swap(Lists.Fields);
    Visible.Swap(Lists.Visible);
    FConstraintDefs.Swap(Lists.Constraints);
    FFieldLayoutSize = -1;
    FFieldListsAsLaidOut = false;
    FStoredListsAsLaidOut = false;
    Lists.HasIndexes = FIndexDefsAsLaidOut;
    if (FIndexDefsAsLaidOut) FIndexDefs.Swap(Lists.Indexes);
    FIndexDefsAsLaidOut = false;
}

// True when the visible list is still the one InternalInitFieldDefs builds: same count, same
// order, same names. If two columns were exchanged, entry 0 would refer to field 1 and the test
// fails at once.
bool TQVNLocalCursor::LaidOutVisibleList(const TQVNFieldDefs& Visible) const noexcept {
    if (Visible.Count() != FFieldDefs.Count()) return false;
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& visible = *Visible.GetFieldDef(i);
        if (visible.FieldNoReference != i || visible.Name != FFieldDefs.GetFieldDef(i)->Name) return false;
    }
    return true;
}

// Moves the untouched visible list out to the caller before a projection replaces it.
// FStoredListsAsLaidOut is left as it was, which is what lets HandOverProjectedFieldLists later
// pass on the stored fields together with this list.
bool TQVNLocalCursor::SetAsideVisibleList(TQVNFieldDefs& Visible) noexcept {
    if (!FFieldListsAsLaidOut || FSettingProjection || !LaidOutVisibleList(FVisibleFieldDefs)) return false;
    Visible.Swap(FVisibleFieldDefs);
    FFieldListsAsLaidOut = false;
    return true;
}

// Checks the list set aside earlier, not FVisibleFieldDefs, which may by now hold a projection.
bool TQVNLocalCursor::HandOverProjectedFieldLists(TQVNCursorFieldLists& Lists, TQVNFieldDefs& Visible) noexcept {
    if (!FStoredListsAsLaidOut || FSettingProjection || !LaidOutVisibleList(Visible)) return false;
    HandOverLaidOutLists(Lists, Visible);
    return true;
}

// Lists is kept as a plain pointer, so it must live until the next open, where PrepareOpenedTable
// takes the offer or drops it. For identifies the loaded definitions the index list belongs to.
void TQVNLocalCursor::OfferIndexDefs(TQVNCursorFieldLists* Lists, std::shared_ptr<const void> For) noexcept {
    FOfferedLists = Lists;
    FOfferedFor = std::move(For);
}

bool TQVNLocalCursor::TakeOfferedIndexDefs() noexcept {
    // The offer is withdrawn before it is checked, so a refused one cannot be picked up by a later
    // open of another table.
    TQVNCursorFieldLists* lists = FOfferedLists;
    FOfferedLists = nullptr;
    const std::shared_ptr<const void> offeredFor = std::move(FOfferedFor);
    FOfferedFor.reset();
    // Only an open that laid the table's managers out itself has them as
    // the stored definitions give them: another cursor's may have changed.
    if (!lists || !lists->HasIndexes || !offeredFor || !FTableData || FTableData->CursorList().size() != 1 ||
        FTableData->CursorList().front() != this || FTableData->LoadedDefinitions() != offeredFor)
        return false;
    FIndexDefs.Swap(lists->Indexes);
    // After the swap the holder has the cursor's former index list, which must not be offered as
    // valid.
    lists->HasIndexes = false;
    return true;
}

// Common last part of both opens: sets the position before the first record, fills the index list
// and makes a new record bitmap. The table must be attached and opened first, since its managers
// are read here.
void TQVNLocalCursor::PrepareOpenedTable(bool InitFieldDefs) {
    FirstPosition = true;
    LastPosition = false;
    FIndexDefsAsLaidOut = false;
    if (TQVNBaseIndexManager* indexes = FTableData->IndexManager()) {
        if (!TakeOfferedIndexDefs()) FIndexDefs.Assign(indexes->IndexDefs());
        FIndexDefsAsLaidOut = true;
    } else {
        FIndexDefs.Clear();
    }
    FOfferedLists = nullptr;
    FOfferedFor.reset();
    FBLOBStreams.clear();
    if (InitFieldDefs) InternalInitFieldDefs();
    // The plain pointer is cleared before the assignment below frees the old bitmap, and set again
    // once the new one stands.
    FRecordBitmap = nullptr;
    FOwnedRecordBitmap = std::make_unique<TQVNRecordBitmap>(FTableData);
    FRecordBitmap = FOwnedRecordBitmap.get();
}

void TQVNLocalCursor::OpenTableByFieldDefs(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                           TQVNConstraintDefs& ConstraintDefs) {
    // Opening an open cursor does nothing, and the definitions passed in are then ignored.
    if (FIsOpen) return;
    TQVNDatabaseData& databaseData = TakeDatabaseData(10028);
    TSectionGuard guard(databaseData);
    TQVNTableData* tableData = databaseData.FindTableData(*this);
    if (!tableData) {
        // In a disk database a missing table object is simply created and then opened below. In
        // the other kinds it means there is no such table, and only design mode builds one from
        // the given definitions.
        if (dynamic_cast<TQVNDiskDatabaseData*>(&databaseData)) {
            tableData = databaseData.CreateTableData(*this);
        } else {
            if (!FIsDesignMode) RaiseNoTableData(10028, FTableName);
            tableData = databaseData.CreateTableData(*this);
            try {
                tableData->CreateTable(*this, FieldDefs, IndexDefs, ConstraintDefs);
            } catch (...) {
                // A table whose creation failed is freed, so that FindTableData does not return it
                // at the next open.
                databaseData.FreeTableData(tableData);
                throw;
            }
        }
    }
    SetTableData(tableData);
    // Set before OpenTable so that the opening itself can see it.
    tableData->SetIsRepairing(FIsRepairing);
    tableData->OpenTable(*this);
    // With false the field lists and the record layout are not filled here; InternalInitFieldDefs
    // or TakeFieldLists has to do that before records are laid out.
    PrepareOpenedTable(false);
    // Set last, so a failed open leaves the cursor marked closed. The table may still be attached
    // then, and CloseTable detaches it whatever this flag says.
    FIsOpen = true;
}

void TQVNLocalCursor::OpenTable(TQVNTableData& ATableData) {
    // The storage engine's result tables live in the temporary database,
    // whatever the session's.
    TQVNLocalSession* session = LocalSession();
    FDatabaseData = session && session->DatabaseData() ? session->DatabaseData() : ATableData.DatabaseData();
    if (!FDatabaseData) throw EQVNException(10260, "Nil pointer occured");
    TSectionGuard guard(*FDatabaseData);
    SetTableData(&ATableData);
    ATableData.OpenTable(*this);
    PrepareOpenedTable(true);
    FIsOpen = true;
}

// Plain pointers are cleared before the objects they may point to are freed. The visible list
// survives while a projection is being set, so it is still there for the next open.
void TQVNLocalCursor::FreeCursorCopies() noexcept {
    FFieldListsAsLaidOut = false;
    FStoredListsAsLaidOut = false;
    FRecordBitmap = nullptr;
    FOwnedRecordBitmap.reset();
    FFilterExpression = nullptr;
    FOwnedFilterExpression.reset();
    FFieldDefs.Clear();
    FMemoryRecordSize = 0;
    FFieldLayoutSize = -1;
    if (!FSettingProjection) FVisibleFieldDefs.Clear();
    FIndexDefs.Clear();
    FIndexDefsAsLaidOut = false;
    FBLOBStreams.clear();
    FConstraintDefs.Clear();
}

void TQVNLocalCursor::DetachTable() {
    // Kept in a local because FTableData is cleared below before the last calls on the table.
    TQVNTableData* tableData = FTableData;
    tableData->CloseTable(*this);
    if (FIsDesignMode && (FInMemory || FTemporary)) {
        // A table designed in memory goes with its cursor.
        SetTableData(nullptr);
        tableData->DeleteTable(this, true);
    } else if (TQVNMultiUserTable* shared = MultiUserTable()) {
        // The view would go with the detach: it stays for this last call.
        const std::unique_ptr<TQVNDiskTableLocks> view = std::move(FDiskTableLocks);
        SetTableData(nullptr);
        // FTableData is already null at this point, because this call may free the table object.
        shared->FreeIfNoCursorsConnected();
    }
    SetTableData(nullptr);
}

void TQVNLocalCursor::CloseTable() {
    TQVNLocalSession* session = LocalSession();
    FDatabaseData = session ? session->DatabaseData() : nullptr;
    // Without a database from the session, the attached table's own database supplies the section.
    TQVNDatabaseData* section = FDatabaseData ? FDatabaseData : FTableData ? FTableData->DatabaseData() : nullptr;
    // The first failure is remembered and the remaining steps still run, so an error in a stream
    // does not leave the table attached.
    std::exception_ptr failure;
    {
        TSectionGuard guard(section);
        // Open streams close while the table is attached: a writer's content
        // goes into the record buffer, and a dataset stream's own closing
        // still reaches the table.
        try {
            ClearBLOBStreams(false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (FTableData) {
            try {
                DetachTable();
            } catch (...) {
                // After a failed detach the table is dropped all the same, so a second CloseTable
                // does not try it again.
                SetTableData(nullptr);
                if (!failure) failure = std::current_exception();
            }
        }
        FreeCursorCopies();
        FIsOpen = false;
        // The table rolled back a statement left open as the cursor went.
        FStatementUndo = false;
    }
    // Thrown outside the block, when the guard has already left the section and the cursor is
    // fully closed.
    if (failure) std::rethrow_exception(failure);
}

void TQVNLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
    const int32_t nullBytes = FFieldDefs.NullBitmapSize();
    const int32_t recordSize = FMemoryRecordSize;
    // All bits of the null bitmap are set, marking every field null, and the rest is zeroed. With
    // a 2-byte bitmap and a record size of 40, bytes 0 and 1 become 0xFF and bytes 2 to 39 become
    // 0.
    std::memset(RecordBuffer, 0xFF, static_cast<size_t>(nullBytes));
    if (recordSize > nullBytes) std::memset(RecordBuffer + nullBytes, 0, static_cast<size_t>(recordSize - nullBytes));
    // Defaults come last, because the clearing above would wipe them out. They are applied for an
    // insert into a table that is not temporary.
    if (!FTemporary && InsertMode)
        if (TQVNBaseFieldManager* fields = Table(10260, "Nil pointer occured").FieldManager())
            fields->ApplyDefaultValuesToRecordBuffer(FSession, RecordBuffer);
}

void TQVNLocalCursor::FreeRecordBuffer(uint8_t*& Buffer) {
    // The BLOB cache goes first, while the buffer that leads to it can still be read; freeing the
    // buffer alone would lose track of it.
    if (FTableData && Buffer) FTableData->ClearBlobsCacheInRecordBuffer(Buffer);
    QVNMemoryManager().FreeAndNillMem(Buffer);
}

std::unique_ptr<TQVNStream> TQVNLocalCursor::CreateBlobReadStream(int32_t FieldNo) {
    return Table(10260, "Nil pointer occured").InternalCreateBlobStream(*this, false, FieldNo, bomRead);
}

void TQVNLocalCursor::ClearBlobsCacheInRecordBuffer(uint8_t* RecordBuffer) {
    if (FTableData && RecordBuffer) FTableData->ClearBlobsCacheInRecordBuffer(RecordBuffer);
}

// ---- the table's critical section and locks ----

void TQVNLocalCursor::LockTableData() { Table(10260, "Nil pointer occured").Lock(); }

void TQVNLocalCursor::UnlockTableData() { Table(10261, "Nil pointer occured").Unlock(); }

bool TQVNLocalCursor::LockTable(TQVNLockType LockType, int32_t TryCount, int32_t Delay, bool AllowXIRWAfterSIRW) {
    // Called just for its check that a table is attached. In-process tables have no locks to take,
    // so the method then answers true.
    Table(20221, "Pointer is nil");
    if (TQVNMultiUserTable* shared = MultiUserTable())
        return shared->LockTable(SessionID(), LockType, TryCount, Delay, AllowXIRWAfterSIRW);
    return true;
}

bool TQVNLocalCursor::UnlockTable(TQVNLockType LockType, bool IgnoreIfNoLock) {
    Table(20222, "Pointer is nil");
    if (TQVNMultiUserTable* shared = MultiUserTable())
        return shared->UnlockTable(SessionID(), LockType, IgnoreIfNoLock);
    return true;
}

// ---- structure ----

void TQVNLocalCursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    Table(10260, "Nil pointer occured").RenameField(FieldName, NewFieldName);
}

TQVNIndexDefs& TQVNLocalCursor::GetIndexDefs() {
    // The caller may change what it is handed.
    FIndexDefsAsLaidOut = false;
    // Returns the cursor's own list, refreshed from the table at each call: changes made by the
    // caller do not reach the table and are overwritten next time.
    if (FTableData && FTableData->IndexManager()) FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
    return FIndexDefs;
}

// Needs an attached table, which its callers have checked. The laid-out flags are cleared because
// the definitions have just changed, and these lists must not be handed to a later open as the
// stored ones.
void TQVNLocalCursor::RefreshIndexAndConstraintDefs() {
    GetIndexDefs();
    FFieldListsAsLaidOut = false;
    FStoredListsAsLaidOut = false;
    if (TQVNBaseConstraintManager* constraints = FTableData->ConstraintManager())
        FConstraintDefs.Assign(constraints->ConstraintDefs());
}

void TQVNLocalCursor::AddIndex(const TQVNIndexDef& IndexDef) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    // The duplicate check looks at the cursor's copy of the index list, which
    // RefreshIndexAndConstraintDefs brings up to date after each change made here.
    if (FIndexDefs.GetDefByName(IndexDef.Name.str()))
        throw EQVNException(20022, "Cannot create index '%s'. Index already exists", {IndexDef.Name.str()});
    // The table works on a copy, so whatever AddIndex does to it leaves the caller's definition as
    // it was.
    TQVNIndexDef copy;
    copy.Assign(IndexDef);
    tableData.AddIndex(copy, *this);
    RefreshIndexAndConstraintDefs();
}

void TQVNLocalCursor::DeleteIndex(const std::string& Name) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    // Points into FIndexDefs, so it must not be used after the refresh below has replaced that
    // list.
    const TQVNMetaObjectDef* index = FIndexDefs.GetDefByName(Name);
    if (!index) throw EQVNException(20021, "Cannot delete index '%s'. Index not found", {Name});
    tableData.DeleteIndex(index->ObjectID, this);
    RefreshIndexAndConstraintDefs();
}

void TQVNLocalCursor::DeleteAllIndexes() {
    Table(10260, "Nil pointer occured").DeleteAllIndexes(this);
    RefreshIndexAndConstraintDefs();
}

// ---- reading and positioning ----

int64_t TQVNLocalCursor::GetRecordCount() { return Table(10260, "Nil pointer occured").GetRecordCount(*this); }

TQVNGetRecordResult TQVNLocalCursor::GetRecordBuffer(TQVNGetRecordMode GetRecordMode) {
    TQVNTableData& tableData = Table(10260, "Nil pointer occured");
    // Every step of a scan comes here: one lock pair per step where the
    // table's own takes the same lock first.
    if (tableData.StepLocksDatabaseFirst()) return tableData.GetRecordBuffer(*this, GetRecordMode);
    // For the remaining tables the database section is entered here, ahead of any lock the table
    // takes itself; the opposite order could deadlock with an operation that holds the database
    // first.
    TSectionGuard guard(tableData.DatabaseData());
    return tableData.GetRecordBuffer(*this, GetRecordMode);
}

void TQVNLocalCursor::SetRecNo(int64_t Value) { Table(10260, "Nil pointer occured").SetRecNo(*this, Value); }

int64_t TQVNLocalCursor::GetRecNo() { return Table(10260, "Nil pointer occured").GetRecNo(*this); }

// Reads no record: the new position is expressed by the two flags alone, and the next fetch has to
// act on them.
void TQVNLocalCursor::InternalFirst() {
    FirstPosition = true;
    LastPosition = false;
}

void TQVNLocalCursor::InternalLast() {
    FirstPosition = false;
    LastPosition = true;
}

void TQVNLocalCursor::InternalInsert() {}

bool TQVNLocalCursor::FindKey(TQVNSearchCondition SearchCondition) {
    return Table(10260, "Nil pointer occured").FindKey(*this, SearchCondition);
}

bool TQVNLocalCursor::FindUniqueKey() { return Table(10260, "Nil pointer occured").FindUniqueKey(*this); }

int64_t TQVNLocalCursor::LastAutoincValue(int32_t FieldNo) {
    return Table(10260, "Nil pointer occured").LastAutoincValue(FieldNo, *FSession);
}

// Orders two records by the active index and, when there is none or the columns are equal, by
// their place in storage. Page 3 item 7 comes before page 3 item 9, and page 4 item 0 comes after
// both. The result is -1, 0 or 1.
int32_t TQVNLocalCursor::CompareRecordsOrder(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) {
    if (FIndexID != -1) {
        TQVNTableData& tableData = Table(10260, "Nil pointer occured");
        // Reading the two records moves the cursor and redirects its current buffer, so both are
        // saved here and put back by restore.
        uint8_t* position = SavePosition();
        uint8_t* savedBuffer = FCurrentRecordBuffer;
        uint8_t* buffer1 = AllocateRecordBuffer();
        uint8_t* buffer2 = AllocateRecordBuffer();
        // Runs on the normal way out and on the exception path. The cursor's own buffer is put
        // back before the position is restored and the two temporary buffers are freed, so
        // FCurrentRecordBuffer does not end up pointing at freed memory.
        const auto restore = [&]() noexcept {
            FCurrentRecordBuffer = savedBuffer;
            RestorePosition(position);
            FreePosition(position);
            QVNMemoryManager().FreeAndNillMem(buffer1);
            QVNMemoryManager().FreeAndNillMem(buffer2);
        };
        int32_t result = 0;
        try {
            const auto read = [&](uint8_t* buffer, const TQVNPageItemID& id) {
                FCurrentRecordBuffer = buffer;
                // Both flags must be off, because the record is addressed by CurrentRecordID and
                // not as the start or end of the table.
                FirstPosition = false;
                LastPosition = false;
                CurrentRecordID = id;
                return tableData.GetRecordBuffer(*this, grmCurrent) == grrOK;
            };
            // A record that cannot be read sorts first: -1 when the first is missing, 1 when only
            // the second is.
            if (!read(buffer1, RecordID1)) {
                result = -1;
            } else if (!read(buffer2, RecordID2)) {
                result = 1;
            } else {
                TQVNBaseIndexManager* indexes = tableData.IndexManager();
                if (!indexes) throw EQVNException(20018, "Nil pointer occured");
                TQVNIndex* index = indexes->OpenIndex(FIndexID);
                const TQVNIndexDef* def = index->IndexDef();
                // All columns of the index take part in the comparison.
                result = index->CompareRecordBuffersByIndex(buffer1, buffer2, def ? def->ColumnCount() : 0);
            }
        } catch (...) {
            restore();
            throw;
        }
        restore();
        // Only the sign of the index comparison is passed on, so -5 becomes -1. A zero falls
        // through to the comparison by page and item.
        if (result != 0) return result < 0 ? -1 : 1;
    }
    if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
    if (RecordID1.ItemNo != RecordID2.ItemNo) return RecordID1.ItemNo < RecordID2.ItemNo ? -1 : 1;
    return 0;
}

// ---- batch updates and constraints ----

void TQVNLocalCursor::BeginBatchUpdate() {
    // A batch has two forms. Outside a transaction it is just a flag, and the changes are applied
    // or cancelled at the end; inside one, the table keeps an undo for this statement so it can be
    // taken back without ending the transaction.
    if (!SessionInTransaction()) {
        FBatchUpdate = true;
        return;
    }
    // A second begin inside the same statement is ignored, so the first end or cancel closes the
    // batch for both.
    if (FStatementUndo) return;
    Table(10260, "Nil pointer occured").BeginStatementUndo(*this);
    // Set after the table has accepted the call, so a failed begin leaves nothing to end or
    // cancel.
    FStatementUndo = true;
}

void TQVNLocalCursor::EndBatchUpdate() {
    // Tested before the transaction state, because this flag tells which form the batch was begun
    // in.
    if (FStatementUndo) {
        FStatementUndo = false;
        Table(10260, "Nil pointer occured").EndStatementUndo(*this);
        return;
    }
    if (SessionInTransaction() || !FBatchUpdate) return;
    // In-process tables have no separate step for applying changes. If ApplyChanges throws,
    // FBatchUpdate stays set and CancelBatchUpdate can still take the changes back.
    if (MultiUserTable()) FTableData->ApplyChanges(SessionID(), false);
    FBatchUpdate = false;
}

void TQVNLocalCursor::CancelBatchUpdate() {
    if (FStatementUndo) {
        FStatementUndo = false;
        // Without a table the cancel just clears the flag, whereas EndBatchUpdate raises an error
        // in that case.
        if (FTableData) FTableData->RollbackStatementUndo(*this);
        return;
    }
    if (SessionInTransaction() || !FBatchUpdate) return;
    if (MultiUserTable()) FTableData->CancelChanges(SessionID(), false);
    FBatchUpdate = false;
}

bool TQVNLocalCursor::CheckConstraints(bool ToInsert) {
    // A table without a constraint manager accepts every record. Otherwise the current and the
    // edit buffer both go to the manager, so they must be filled before this call.
    TQVNBaseConstraintManager* constraints = Table(10260, "Nil pointer occured").ConstraintManager();
    if (!constraints) return true;
    return constraints->CheckConstraints(SessionID(), FCurrentRecordBuffer, FEditRecordBuffer, ToInsert,
                                         CurrentRecordID, false, true);
}
