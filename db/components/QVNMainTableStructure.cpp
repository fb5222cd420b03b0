// The table component's structure operations: create, delete, empty and
// rename a table, rename a field, add and drop indexes, restructure.
#include <memory>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/components/QVNMainTableSupport.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNTypes.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/text/Format.h"

namespace {

// The %s takes the operation name handed to RaiseInTransaction, so one text serves each refused
// operation while the error code tells them apart.
constexpr const char* kInTransactionText = "Cannot perform '%s' operation on a database in transaction";

// Includes aftGuid, which IsSizedAdvancedType leaves out: a GUID needs a size to pass
// CheckAdvFieldDefs, but its index columns take the default indexed size.
bool IsStringAdvancedType(TQVNAdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString || Type == aftGuid;
}

bool IsSizedAdvancedType(TQVNAdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString ||
           Type == aftBytes || Type == aftVarBytes;
}

bool IsBlobAdvancedType(TQVNAdvancedFieldType Type) {
    return Type == aftBlob || Type == aftGraphic || Type == aftMemo || Type == aftFormattedMemo ||
           Type == aftWideMemo;
}

bool IsSizedBaseType(TQVNBaseFieldType Type) {
    return Type == bftChar || Type == bftWideChar || Type == bftVarchar || Type == bftWideVarchar ||
           Type == bftBytes || Type == bftVarBytes;
}

// NULL does not count as empty text, so a NULL default goes on to the expression test and the cast
// instead of being cleared.
bool ReadsAsEmptyText(const TQVNVariant& Value) {
    return !Value.IsNull() && qvn_table::ValueAsAnsiText(Value).empty();
}

// A limit: NULL or non-empty text is cast to the base type, empty text
// becomes NULL of it; any other value stays.
void PrepareLimit(TQVNVariant& Value, TQVNBaseFieldType Base) {
    if (Value.IsNull()) {
        Value.Cast(Base);
        return;
    }
    const std::string Text = qvn_table::ValueAsAnsiText(Value);
    if (Text.empty())
        Value.Clear(Base);
    else
        Value.Cast(Base);
}

[[noreturn]] void RaiseInTransaction(int32_t Code, const char* Operation) {
    throw EQVNException(Code, kInTransactionText, {Operation});
}

}  // namespace

// ---- steps of CreateTable ----

void TQVNTable::PrepareFieldDefs() {
    // The size is forced whatever the caller set. This runs when the plain definitions are the
    // source; PrepareAdvFieldDefs does the same for the advanced ones.
    platform::FieldDefs& Defs = GetFieldDefs();
    for (int i = 0; i < Defs.Count(); ++i)
        if (Defs.Items(i).DataType == platform::ftGuid) Defs.Items(i).Size = 38;
}

// Normalises the definitions in place and must run before CheckAdvFieldDefs: a GUID field given
// with size 0 passes the check because its size was set here, while a string field with size 0 is
// still refused.
void TQVNTable::PrepareAdvFieldDefs() {
    for (int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
        TQVNAdvFieldDef& Def = *AdvFieldDefs().GetDef(i);
        const TQVNBaseFieldType Base = AdvancedFieldTypeToBaseFieldType(Def.DataType);
        TQVNVariant& Default = Def.DefaultValue();
        if (ReadsAsEmptyText(Default)) {
            Default.Clear(Base);
        } else {
            bool IsExpression = false;
            // A default that cannot be parsed counts as a plain constant, so an error here does
            // not stop the table's creation.
            try {
                IsExpression = IsDefaultValueExpression(Default);
            } catch (...) {
                IsExpression = false;
            }
            // An expression keeps its text for later evaluation. A constant is cast to the field's
            // base type, and an error from that cast does leave the method.
            if (!IsExpression) Default.Cast(Base);
        }
        PrepareLimit(Def.MinValue(), Base);
        PrepareLimit(Def.MaxValue(), Base);
        // A size on a type that has none is dropped: an integer field given with Size 10 goes on
        // with 0. The GUID line comes after this one so that its size stands whatever its base
        // type is.
        if (Def.Size != 0 && !IsSizedBaseType(Base)) Def.Size = 0;
        if (Def.DataType == aftGuid) Def.Size = 38;
    }
}

// Raises at the first definition that breaks a rule, before the engine is asked to create
// anything. The FieldNo in the first message is the zero-based position in the list.
void TQVNTable::CheckAdvFieldDefs() {
    for (int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
        const TQVNAdvFieldDef& Def = *AdvFieldDefs().GetDef(i);
        if (Def.Name.empty())
            throw EQVNException(30499, "Missing field name. FieldNo=%d, table '%s'", {i, FTableName});
        if (Def.Size <= 0 && (IsStringAdvancedType(Def.DataType) || Def.DataType == aftBytes ||
                              Def.DataType == aftVarBytes))
            throw EQVNException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                                {FTableName, Def.Name,
                                 BaseFieldTypeToSQLName(AdvancedFieldTypeToBaseFieldType(Def.DataType)), Def.Size});
        // The mode matters only with a compression algorithm: caNone passes with mode 0, while any
        // other algorithm needs 1 to 9, so 0 and 10 are both refused.
        if (IsBlobAdvancedType(Def.DataType) && Def.BLOBCompressionAlgorithm != caNone &&
            (Def.BLOBCompressionMode == 0 || Def.BLOBCompressionMode > 9))
            throw EQVNException(20257,
                                "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot "
                                "create table '%s'",
                                {Def.Name, FTableName});
    }
}

// Converts each definition to the engine's form to correct the indexed size per column. It needs
// both field lists filled, so CreateTable calls it after they have been brought in line.
void TQVNTable::PrepareAdvIndexDefs() {
    for (int32_t i = 0; i < AdvIndexDefs().Count(); ++i) {
        TQVNAdvIndexDef& Def = *AdvIndexDefs().GetDef(i);
        TQVNIndexDef Engine;
        AdvIndexDefToQVNIndexDef(Def, Engine, GetFieldDefs());
        bool Changed = false;
        for (int32_t c = 0; c < Engine.ColumnCount(); ++c) {
            TQVNIndexColumn& Column = Engine.GetIndexColumn(c);
            const TQVNAdvFieldDef* Field = AdvFieldDefs().Find(Column.FieldName);
            // A positive size stays for a sized type, or for a field the list does not know. Size
            // 20 on an aftString column is kept; size 0 there, or 20 on an integer column, becomes
            // the default.
            if (Column.MaxIndexedSize > 0 && (!Field || IsSizedAdvancedType(Field->DataType))) continue;
            if (Column.MaxIndexedSize != kQVNDefaultMaxIndexedSize) {
                Column.MaxIndexedSize = kQVNDefaultMaxIndexedSize;
                Changed = true;
            }
        }
        // Written back only after a correction, so a definition that needed none is not put
        // through the conversion and back.
        if (Changed) QVNIndexDefToAdvIndexDef(Engine, Def);
    }
}

// ---- shared steps ----

bool TQVNTable::SessionInTransaction() {
    // Without a database, or with one that has no session handle yet, the answer is false.
    TQVNDatabase* Db = Database();
    return Db && Db->Handle() && Db->Handle()->FInTransaction;
}

// Builds a cursor for one structure operation, owned by the caller. It is exclusive and writable
// whatever the table's own settings are, and it takes the table name as it stands at the call, so
// RenameTable must change FTableName only afterwards.
std::unique_ptr<TQVNLocalCursor> TQVNTable::NewStructureCursor(bool SetDisableTempFiles) {
    auto Cursor = std::make_unique<TQVNLocalCursor>();
    TQVNDatabase* Db = Database();
    Cursor->FSession = Db ? Db->Handle() : nullptr;
    Cursor->FTableName = FTableName;
    Cursor->FInMemory = InMemory();
    Cursor->FTemporary = FTemporary;
    Cursor->FReadOnly = false;
    Cursor->FExclusive = true;
    if (SetDisableTempFiles) ResolveDisableTempFiles(*Cursor);
    return Cursor;
}

// ---- operations ----

void TQVNTable::CreateTable() {
    CheckInactive();
    CheckTableName();
    WithDBFlag(3, [this] {
        std::unique_ptr<TQVNLocalCursor> Cursor = NewStructureCursor(true);
        AddFieldObjectsToFieldDefs();
        // Advanced definitions win when there are any, and the plain list is rebuilt from them;
        // otherwise the plain list is the source. Both lists are filled after this step, which the
        // index conversions below depend on.
        if (AdvFieldDefs().Count() == 0) {
            PrepareFieldDefs();
            FieldDefsToAdvFieldDefs(GetFieldDefs(), AdvFieldDefs());
            CheckAdvFieldDefs();
        } else {
            PrepareAdvFieldDefs();
            CheckAdvFieldDefs();
            AdvFieldDefsToFieldDefs(AdvFieldDefs(), GetFieldDefs());
        }
        // The same choice for indexes: the advanced list is the source unless it is empty.
        if (AdvIndexDefs().Count() == 0) {
            AdvIndexDefs().Clear();
            IndexDefsToAdvIndexDefs(GetIndexDefs(), AdvIndexDefs());
        } else {
            AdvIndexDefsToIndexDefs(AdvIndexDefs(), GetIndexDefs());
        }
        PrepareAdvIndexDefs();
        // Indexes are converted before fields because the field conversion also takes the engine's
        // index definitions.
        AdvIndexDefsToQVNIndexDefs(AdvIndexDefs(), QVNIndexDefs(), GetFieldDefs());
        AdvFieldDefsToQVNDefs(AdvFieldDefs(), QVNFieldDefs(), QVNIndexDefs(), FTemporary, QVNConstraintDefs());
        // Tested after the definitions are prepared: a faulty definition is reported first, and a
        // call refused here has already rewritten the component's definition lists, though no
        // table was created.
        if (SessionInTransaction()) RaiseInTransaction(20182, "CreateTable");
        Cursor->CreateTable(QVNFieldDefs(), QVNIndexDefs(), QVNConstraintDefs());
    });
}

void TQVNTable::DeleteTable() {
    // Closes the table itself, where the create, empty and rename operations demand that it is
    // closed already.
    if (Active()) Close();
    CheckTableName();
    WithDBFlag(3, [this] {
        std::unique_ptr<TQVNLocalCursor> Cursor = NewStructureCursor(false);
        if (SessionInTransaction()) RaiseInTransaction(20183, "DeleteTable");
        Cursor->DeleteTable();
    });
}

void TQVNTable::EmptyTable() {
    CheckInactive();
    WithDBFlag(3, [this] { NewStructureCursor(false)->EmptyTable(); });
}

void TQVNTable::RenameTable(const std::string& NewTableName) {
    CheckInactive();
    CheckTableName();
    WithDBFlag(3, [this, &NewTableName] {
        std::unique_ptr<TQVNLocalCursor> Cursor = NewStructureCursor(false);
        if (SessionInTransaction()) RaiseInTransaction(20181, "RenameTable");
        Cursor->RenameTable(NewTableName);
        // Follows the engine's rename, so a failure leaves the component on the old name.
        // RestructureTable reads the new name back from here.
        FTableName = NewTableName;
    });
}

// Needs a closed table, opens it exclusively just for the rename and closes it again on success
// and on failure.
void TQVNTable::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    CheckInactive();
    const bool SavedExclusive = FExclusive;
    FExclusive = true;
    // Puts the exclusive setting back even when Close raises; otherwise later opens of this
    // component would stay exclusive.
    const auto Restore = [this, SavedExclusive] {
        try {
            Close();
        } catch (...) {
            FExclusive = SavedExclusive;
            throw;
        }
        FExclusive = SavedExclusive;
    };
    RunWithFinish(
        [&] {
            Open();
            if (SessionInTransaction()) RaiseInTransaction(20179, "RenameField");
            Handle()->RenameField(FieldName, NewFieldName);
        },
        Restore);
}

// The frame around the index steps. An open table lends its own cursor and must be in browse mode;
// a closed one gets a cursor that lives until the step is over. Code 0 leaves the transaction test
// to the caller, as AddIndex and SortRecords do; any other code is raised here when a transaction
// runs.
void TQVNTable::IndexOperation(int32_t Code, const char* Operation, const std::function<void(TQVNCursor&)>& Step) {
    WithDBFlag(5, [&] {
        std::unique_ptr<TQVNLocalCursor> Own;
        TQVNCursor* Cursor = nullptr;
        if (Active()) {
            CheckBrowseMode();
            CursorPosChanged();
            // The step reads the open cursor's field lists again.
            TakeFieldDefsCopy();
            Cursor = Handle();
        } else {
            Own = CreateCursor();
            Cursor = Own.get();
        }
        try {
            if (Code != 0 && SessionInTransaction()) RaiseInTransaction(Code, Operation);
            Step(*Cursor);
        } catch (...) {
            // Marked as outdated after a failure too, since the step may have changed the indexes
            // before it raised.
            GetIndexDefs().SetUpdated(false);
            throw;
        }
        GetIndexDefs().SetUpdated(false);
    });
}

void TQVNTable::AddIndex(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                         const std::string& DescFields, const std::string& CaseInsFields) {
    // Brings the field definitions up to date before FillQVNIndexDef resolves the index fields
    // against them.
    GetFieldDefs().Update();
    IndexOperation(0, "AddIndex", [&](TQVNCursor& Cursor) {
        if (Name.empty()) throw EQVNException(20046, "Invalid index name '%s'", {std::string()});
        if (Fields.empty()) throw EQVNException(20047, "Cannot find index field '%s'", {std::string()});
        // Stands after the argument checks, so an empty name or field list is reported first even
        // inside a transaction. That is why IndexOperation gets code 0.
        if (SessionInTransaction()) RaiseInTransaction(20175, "AddIndex");
        TQVNIndexDef Def;
        FillQVNIndexDef(Def, Name, Fields, GetFieldDefs(), std::string(), CaseInsFields, DescFields, false,
                        Options);
        Cursor.InternalInitFieldDefs();
        const TQVNWaitSettings& W = QVNWaitSettings();
        // The index is built under an exclusive table lock, tried as often and with such pauses as
        // the wait settings say. The lock is released on both paths below, or other users would
        // stay shut out.
        if (!Cursor.LockTable(ltX, W.AddIndexLockTryCount, W.AddIndexLockDelayMS, true))
            throw EQVNException(20228, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                                {FTableName});
        try {
            Cursor.AddIndex(Def);
        } catch (...) {
            Cursor.UnlockTable(ltX, false);
            throw;
        }
        Cursor.UnlockTable(ltX, false);
    });
}

bool TQVNTable::SortRecords(const std::string& Fields, const std::string& DescFields, const std::string& CaseInsFields,
                            size_t MaxBytes) {
    // Inside a transaction the index path stays, with what it raises there.
    if (Fields.empty() || MaxBytes == 0 || !Active() || SessionInTransaction()) return false;
    // Only a local cursor with table data can sort in place; for any other one the caller gets
    // false and uses an index.
    auto* local = dynamic_cast<TQVNLocalCursor*>(Handle());
    if (!local || !local->TableData()) return false;
    bool sorted = false;
    GetFieldDefs().Update();
    // Whatever stops the sort left the records as they were: the index the
    // caller falls back on then raises what there is to raise.
    try {
        IndexOperation(0, "SortRecords", [&](TQVNCursor& Cursor) {
            TQVNIndexDef Def;
            FillQVNIndexDef(Def, "SORT", Fields, GetFieldDefs(), std::string(), CaseInsFields, DescFields, false, 0);
            Cursor.InternalInitFieldDefs();
            sorted = local->TableData()->SortRecords(Def, Cursor, MaxBytes);
        });
    } catch (const std::exception&) {
        // With sorted set, the error came after the records had been rearranged, so it is passed
        // on. Before that, false sends the caller to the index path.
        if (sorted) throw;
        return false;
    }
    // The old position no longer means the same place among the rearranged records.
    if (sorted) First();
    return sorted;
}

void TQVNTable::DeleteIndex(const std::string& Name) {
    // The non-zero code makes IndexOperation refuse the step inside a transaction;
    // DeleteAllIndexes relies on the same test.
    IndexOperation(20177, "DeleteIndex", [&](TQVNCursor& Cursor) {
        Cursor.InternalInitFieldDefs();
        Cursor.DeleteIndex(Name);
    });
}

void TQVNTable::DeleteAllIndexes() {
    IndexOperation(20178, "DeleteAllIndexes", [](TQVNCursor& Cursor) {
        Cursor.InternalInitFieldDefs();
        Cursor.DeleteAllIndexes();
    });
}

// ---- restructure ----

bool TQVNTable::RestructureTable() {
    std::string Log;
    return RestructureTable(Log);
}

// Renames the old table away, creates a new one under the original name and copies the records
// over. Success deletes the old table; failure removes the new one and renames the old one back. A
// failed creation or deletion is logged and gives false, while an error during the copy is raised
// after the undo.
bool TQVNTable::RestructureTable(std::string& Log) {
    CheckInactive();
    const std::string N = FTableName;
    // For a table "Orders" the unique name is made from "OLD_Orders_". The rename also moves this
    // component to that name, so from here on it stands for the old table.
    RenameTable(MakeUniqueName("OLD_" + N + "_"));
    const std::string OldName = FTableName;

    TQVNTable NewTable(nullptr);
    NewTable.FTableName = N;
    NewTable.SetDatabaseName(DatabaseName());
    NewTable.SetInMemory(InMemory());
    NewTable.SetSessionName(SessionName());
    NewTable.FTemporary = FTemporary;
    NewTable.AdvFieldDefs().Assign(RestructureFieldDefs());
    NewTable.AdvIndexDefs().Assign(RestructureIndexDefs(), false);
    NewTable.SetIgnoreDesignMode(IgnoreDesignMode());

    // Puts the old table back under N: the new one of that name goes first.
    const auto UndoRename = [&] {
        if (FTableName == N) return;
        FTableName = N;
        // The creation may have failed before a table existed, hence the test. The component
        // points at N for the deletion and then back at OldName, so that RenameTable starts from
        // the right table.
        if (Exists()) DeleteTable();
        FTableName = OldName;
        RenameTable(N);
    };

    try {
        NewTable.CreateTable();
    } catch (const std::exception& E) {
        Log += platform::Format("Error restructuring table. Cannot create table due to error: %s\r\n", {E.what()});
        UndoRename();
        return false;
    }

    bool Result = false;
    // These flags record how far the steps below came, so Cleanup restores the filter only if it
    // was switched off and sends the after-notification only if the before one got through.
    bool FilterSwitched = false;
    bool SavedFiltered = false;
    bool NotifiedBefore = false;
    TQVNAdvFieldDefs Wanted;
    const auto Cleanup = [&] {
        if (FilterSwitched) SetFiltered(SavedFiltered);
        if (NotifiedBefore) InternalAfterRestructure(this);
        NewTable.Close();
        Close();
    };
    try {
        NewTable.Open();
        // Kept aside while this table opens and assigned back afterwards, so the copy works from
        // the requested definitions even if opening refills them.
        Wanted.Assign(RestructureFieldDefs());
        Open();
        RestructureFieldDefs().Assign(Wanted);
        InternalBeforeRestructure(this);
        NotifiedBefore = true;
        SavedFiltered = Filtered();
        // With the filter on, the hidden records would be missing from the copy and lost when the
        // old table is deleted.
        SetFiltered(false);
        FilterSwitched = true;
        bool Continue = true;
        Result = CopyDataSetRecords(
            this, *this, NewTable, Log, Continue, false, true,
            [this](platform::Component* Sender, int32_t PercentDone, bool& Go) {
                InternalOnRestructureProgress(Sender, PercentDone, Go);
            },
            0, 99);
        Cleanup();
    } catch (...) {
        // Cleanup and undo swallow their own errors separately: a failing cleanup does not prevent
        // the undo, and the rethrow below still carries the error that stopped the copy.
        try {
            Cleanup();
        } catch (...) {
        }
        try {
            UndoRename();
        } catch (...) {
        }
        throw;
    }

    if (Result) {
        try {
            DeleteTable();
        } catch (const std::exception& E) {
            Log += platform::Format("Error restructuring table. Cannot delete table due to error: %s\r\n",
                                    {E.what()});
            // The new table is complete, so the component still moves to N. False and the log tell
            // that the old table remains under its OLD_ name.
            Result = false;
        }
        FTableName = N;
    } else {
        // The incomplete new table has to go first, because it occupies the name the old one takes
        // back.
        NewTable.DeleteTable();
        RenameTable(N);
    }
    return Result;
}

// ---- transfer notifications ----

void TQVNTable::InternalBeforeRestructure(platform::Component* Sender) {
    // An assigned event replaces the wait window altogether; the progress and after steps below
    // make the same choice.
    if (BeforeRestructure) {
        BeforeRestructure(Sender);
        return;
    }
    if (ShowsWaitWindow()) FWaitWindow = QVNOpenWaitWindow("Restructure Table...");
}

void TQVNTable::InternalOnRestructureProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue) {
    if (OnRestructureProgress) {
        OnRestructureProgress(Sender, PercentDone, Continue);
        return;
    }
    if (ShowsWaitWindow() && FWaitWindow) QVNWaitWindowProgress(FWaitWindow.get(), PercentDone, Continue);
}

void TQVNTable::InternalAfterRestructure(platform::Component* Sender) {
    if (AfterRestructure) {
        AfterRestructure(Sender);
        return;
    }
    if (ShowsWaitWindow() && FWaitWindow) QVNCloseWaitWindow(FWaitWindow);
}

// A temporary table shows no window, nor does one in a silent database. A table without a database
// component does.
bool TQVNTable::ShowsWaitWindow() {
    if (FTemporary) return false;
    TQVNDatabase* Db = Database();
    return !(Db && Db->SilentMode());
}
