// The table's transfers into other tables: the notifications around them,
// ExportTable, CopyTable and BatchMove.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "platform/os/CanonicalPath.h"
#include "platform/text/Format.h"

namespace {

// Given as a destination file name, this text selects the in-memory database. The comparison is
// exact, so "memory" in small letters is taken as a file path.
const char kMemoryDatabaseName[] = "MEMORY";

// The three steps every transfer notification takes when its event is not
// assigned: a wait window while the transfer runs, unless the table shows
// none (silent database, temporary table).
void OpenTransferWindow(std::unique_ptr<TQVNWaitWindow>& Window, bool Shows, const char* Text,
                        bool ProcessMessages) {
    if (!Shows) return;
    Window = QVNOpenWaitWindow(Text);
    if (ProcessMessages) QVNProcessMessages();
}

void TransferWindowProgress(std::unique_ptr<TQVNWaitWindow>& Window, bool Shows, int32_t PercentDone,
                            bool& Continue) {
    // The window is tested as well because Shows is worked out anew at each step, and it may be
    // true now although no window was opened at the start.
    if (Shows && Window) QVNWaitWindowProgress(Window.get(), PercentDone, Continue);
}

void CloseTransferWindow(std::unique_ptr<TQVNWaitWindow>& Window, bool Shows) {
    if (Shows && Window) QVNCloseWaitWindow(Window);
}

}  // namespace

// ---- notifications ----

void TQVNTable::InternalBeforeCopy(platform::Component* Sender) {
    // An assigned event takes the place of the window. The import, export and batch move
    // notifications follow the same pattern and share FWaitWindow, so the component holds one such
    // window at a time.
    if (BeforeCopy) return BeforeCopy(Sender);
    OpenTransferWindow(FWaitWindow, ShowsWaitWindow(), "Copy Table...", true);
}

// Continue is passed by reference down to the handler, which can set it to false to stop the
// transfer.
void TQVNTable::InternalOnCopyProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue) {
    if (OnCopyProgress) return OnCopyProgress(Sender, PercentDone, Continue);
    TransferWindowProgress(FWaitWindow, ShowsWaitWindow(), PercentDone, Continue);
}

void TQVNTable::InternalAfterCopy(platform::Component* Sender) {
    if (AfterCopy) return AfterCopy(Sender);
    CloseTransferWindow(FWaitWindow, ShowsWaitWindow());
}

void TQVNTable::InternalBeforeImport(platform::Component* Sender) {
    if (BeforeImport) return BeforeImport(Sender);
    OpenTransferWindow(FWaitWindow, ShowsWaitWindow(), "Import Table...", false);
}

void TQVNTable::InternalOnImportProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue) {
    if (OnImportProgress) return OnImportProgress(Sender, PercentDone, Continue);
    TransferWindowProgress(FWaitWindow, ShowsWaitWindow(), PercentDone, Continue);
}

void TQVNTable::InternalAfterImport(platform::Component* Sender) {
    if (AfterImport) return AfterImport(Sender);
    CloseTransferWindow(FWaitWindow, ShowsWaitWindow());
}

void TQVNTable::InternalBeforeExport(platform::Component* Sender) {
    if (BeforeExport) return BeforeExport(Sender);
    OpenTransferWindow(FWaitWindow, ShowsWaitWindow(), "Export Table...", false);
}

void TQVNTable::InternalOnExportProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue) {
    if (OnExportProgress) return OnExportProgress(Sender, PercentDone, Continue);
    TransferWindowProgress(FWaitWindow, ShowsWaitWindow(), PercentDone, Continue);
}

void TQVNTable::InternalAfterExport(platform::Component* Sender) {
    if (AfterExport) return AfterExport(Sender);
    CloseTransferWindow(FWaitWindow, ShowsWaitWindow());
}

void TQVNTable::InternalBeforeBatchMove(platform::Component* Sender) {
    if (BeforeBatchMove) return BeforeBatchMove(Sender);
    OpenTransferWindow(FWaitWindow, ShowsWaitWindow(), "Batch Moving...", false);
}

void TQVNTable::InternalOnBatchMoveProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue) {
    if (OnBatchMoveProgress) return OnBatchMoveProgress(Sender, PercentDone, Continue);
    TransferWindowProgress(FWaitWindow, ShowsWaitWindow(), PercentDone, Continue);
}

void TQVNTable::InternalAfterBatchMove(platform::Component* Sender) {
    if (AfterBatchMove) return AfterBatchMove(Sender);
    CloseTransferWindow(FWaitWindow, ShowsWaitWindow());
}

// ---- export ----

bool TQVNTable::ExportTable(platform::DataSet& DestinationTable, const std::function<void()>& CreateTablePointer) {
    std::string Log;
    return ExportTable(DestinationTable, CreateTablePointer, Log);
}

bool TQVNTable::ExportTable(platform::DataSet& DestinationTable, const std::function<void()>& CreateTablePointer,
                            std::string& Log) {
    // The result is true when nothing was added to the log, so text the caller had already put
    // there does not count as a failure.
    const std::string LogAtEntry = Log;
    const bool WasActive = Active();
    DestinationTable.Close();
    platform::TBookmark Mark;
    // Taken before the table is closed and reopened below, which loses the position.
    if (WasActive) Mark = GetBookmark();
    // Every way out leaves the table as it was found: closed again, or open
    // on its record.
    const auto Restore = [&] {
        if (!WasActive) {
            Close();
            return;
        }
        if (!Active()) Open();
        // The bookmark comes from before the reopening, so it is checked before the jump.
        if (!Mark.empty() && BookmarkValid(Mark)) GotoBookmark(Mark);
    };
    // For the paths where an error is already on its way out: a failing restore must not take its
    // place.
    const auto RestoreQuietly = [&] {
        try {
            Restore();
        } catch (...) {
        }
    };
    Close();
    Open();
    if (!Handle()) {
        RestoreQuietly();
        throw EQVNException(10262, "Nil pointer occured");
    }

    try {
        // An engine destination receives the full advanced definitions; any other dataset can take
        // only the plain ones.
        if (auto* EngineDestination = dynamic_cast<TQVNDataSet*>(&DestinationTable))
            EngineDestination->AdvFieldDefs().Assign(AdvFieldDefs());
        else
            DestinationTable.GetFieldDefs().Assign(GetFieldDefs());
    } catch (...) {
        RestoreQuietly();
        throw;
    }

    try {
        // The caller's function creates the destination table from the definitions assigned just
        // before. An empty function skips the step, and the destination is then opened as it is.
        if (CreateTablePointer) CreateTablePointer();
    } catch (const std::exception& E) {
        Log += platform::Format("Error exporting table. Cannot create table due to error: %s\r\n", {E.what()});
        Restore();
        return false;
    }

    try {
        DestinationTable.Open();
        platform::FieldDefs& Defs = DestinationTable.GetFieldDefs();
        // Cleared on the definitions and on the field objects alike, so a source record with NULL
        // in a required field does not fail the destination's required check.
        for (int32_t i = 0; i < Defs.Count(); ++i) Defs.Items(i).Required = false;
        for (int32_t i = 0; i < DestinationTable.FieldCount(); ++i) DestinationTable.Fields(i).SetRequired(false);
    } catch (const std::exception& E) {
        Log += platform::Format("Error exporting table. Cannot open destination table due to error: %s\r\n",
                                {E.what()});
        Restore();
        return false;
    }

    TQVNCursor* Cursor = Handle();
    // The source stays locked while it is read. Each way out unlocks it before Restore, since
    // Restore may close the table and with it the cursor this pointer refers to.
    Cursor->LockTableData();
    bool NotifiedBefore = false;
    try {
        InternalBeforeExport(this);
        NotifiedBefore = true;
        // Errors of the copy are gathered apart from the caller's log, so they can be added below
        // under one heading.
        std::string CopyLog;
        bool Continue = true;
        CopyDataSetRecords(
            this, *this, DestinationTable, CopyLog, Continue, true, false,
            [this](platform::Component* Sender, int32_t PercentDone, bool& Go) {
                InternalOnExportProgress(Sender, PercentDone, Go);
            },
            0, 100);
        if (!CopyLog.empty())
            Log += platform::Format("Error exporting table. Cannot copy data due to error: %s\r\n", {CopyLog});
    } catch (...) {
        // If the before-notification itself raised, no after-notification follows. An error from
        // the latter is dropped in favour of the first one.
        if (NotifiedBefore) {
            try {
                InternalAfterExport(this);
            } catch (...) {
            }
        }
        Cursor->UnlockTableData();
        RestoreQuietly();
        throw;
    }
    // Decided before the after-notification runs, so a handler that touches the log does not alter
    // the result.
    const bool Result = Log == LogAtEntry;
    try {
        InternalAfterExport(this);
    } catch (...) {
        Cursor->UnlockTableData();
        RestoreQuietly();
        throw;
    }
    Cursor->UnlockTableData();
    Restore();
    return Result;
}

// ---- copy ----

// What CopyTable puts back on every path: the table open on the record it
// was on, or closed, as it was found.
class TQVNTable::TablePlace {
public:
    // Has to be built before CopyTable closes the table, because it reads the active state and the
    // bookmark from it.
    explicit TablePlace(TQVNTable& Table) : FTable(Table), FWasActive(Table.Active()) {
        if (FWasActive) FMark = Table.GetBookmark();
    }

    bool WasActive() const { return FWasActive; }

    void Restore() {
        if (!FWasActive) {
            FTable.Close();
            return;
        }
        // CopyTable's own steps may already have left the table open; it is opened again only when
        // it is not.
        if (!FTable.Active()) FTable.Open();
        if (!FMark.empty() && FTable.BookmarkValid(FMark)) FTable.GotoBookmark(FMark);
    }

private:
    TQVNTable& FTable;
    const bool FWasActive;
    platform::TBookmark FMark;
};

// One CopyTable: what was asked, where the copy goes, and the components
// it makes (freed again on every path).
struct TQVNTable::TableCopy {
    // The references point to CopyTable's arguments, so this structure must not outlive that call.
    // Log and Continue are written through them for the caller to see.
    const std::string& NewTableName;
    std::string& Log;
    bool& Continue;
    const std::string& DestDatabaseFileName;
    const std::string& DestDatabasePassword;
    bool IgnoreErrors;
    bool OverwriteExistingTable;
    bool CopyIndexes;
    int32_t MinProgress;
    int32_t MaxProgress;

    // At most one of the two is set. With neither, the copy goes to the database file named by the
    // caller, through a database component made for it.
    bool ToMemory = false;
    bool ToOwnDatabase = false;
    std::string OwnFileName{};
    // The destination database as messages name it, and whether a database
    // component stands for it.
    std::string DestText{};
    bool HasComponent = false;
    // Declared before NewTable so that it is destroyed after it: the table is attached to this
    // database and has to go first.
    std::unique_ptr<TQVNDatabase> DestDatabase{};
    std::unique_ptr<TQVNTable> NewTable{};

    // A problem of the copy: raised, or logged when errors are ignored
    // (the copy then stops with False).
    bool Refuse(int32_t Code, const std::string& Text) {
        // Returns false when it does not raise, so a step can end with its result directly and
        // RunTableCopy stops there.
        if (!IgnoreErrors) throw EQVNException(Code, Text);
        Log += Text;
        return false;
    }
};

bool TQVNTable::CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName,
                          const std::string& DestDatabasePassword) {
    std::string Log;
    bool Continue = true;
    // The short form raises on problems, refuses to overwrite an existing table, copies the
    // indexes and reports progress from 0 to 100. The log text is dropped.
    return CopyTable(NewTableName, Log, Continue, DestDatabaseFileName, DestDatabasePassword, false, false, true, 0,
                     100);
}

bool TQVNTable::CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                          const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                          bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes, int32_t MinProgress,
                          int32_t MaxProgress) {
    // Notes the place first and closes afterwards, so the copy starts from a freshly opened table.
    TablePlace Place(*this);
    if (Place.WasActive()) Close();
    TableCopy Copy{NewTableName, Log, Continue, DestDatabaseFileName, DestDatabasePassword,
                   IgnoreErrors, OverwriteExistingTable, CopyIndexes, MinProgress, MaxProgress};
    // Also on errors: the after-notification, the table as it was found, and
    // no component of the copy left behind.
    const auto Finish = [&] {
        // The new table is freed before the database it belongs to, and both before the source
        // goes back to its record.
        Copy.NewTable.reset();
        Copy.DestDatabase.reset();
        InternalAfterCopy(this);
        Place.Restore();
    };
    return RunWithFinish([&] { return RunTableCopy(Copy); }, Finish);
}

// Runs the copy in a fixed order: refuse a copy onto itself, open the destination, check the field
// objects, notify, then create and fill the table. A step that returns false has logged its
// reason, and nothing after it runs.
bool TQVNTable::RunTableCopy(TableCopy& Copy) {
    Open();
    Copy.ToMemory = Copy.DestDatabaseFileName == kMemoryDatabaseName;
    Copy.ToOwnDatabase = Copy.DestDatabaseFileName.empty();
    Copy.OwnFileName = Database() ? Database()->DatabaseFileName() : std::string();

    // A copy onto itself would delete (or overwrite) the very table it
    // reads: refused before anything is created or deleted.
    if (CopiesOntoItself(Copy)) {
        const std::string DbText = InMemory() ? std::string(kMemoryDatabaseName) : Copy.OwnFileName;
        return Copy.Refuse(30447, platform::Format("Cannot copy table '%s.%s' into it self", {DbText, TableName()}));
    }
    if (!OpenCopyDestination(Copy)) return false;
    CheckCopyFieldObjects();
    InternalBeforeCopy(this);
    MakeCopyTable(Copy);
    if (!CreateCopyTable(Copy)) return false;
    return CopyRecordsIntoCopy(Copy);
}

// An empty destination name means the table's own database. MEMORY matches only when this table is
// in memory too, and a file path only when it is not. The table names are compared once the
// databases are known to be the same.
bool TQVNTable::CopiesOntoItself(const TableCopy& Copy) {
    bool SameDatabase = false;
    if (Copy.ToOwnDatabase)
        SameDatabase = true;
    else if (Copy.ToMemory)
        SameDatabase = InMemory();
    else if (!InMemory() && !Copy.OwnFileName.empty())
        SameDatabase = platform::CanonicalFilePath(Copy.DestDatabaseFileName) ==
                       platform::CanonicalFilePath(Copy.OwnFileName);
    return SameDatabase && SameComponentName(Copy.NewTableName, TableName());
}

bool TQVNTable::OpenCopyDestination(TableCopy& Copy) {
    if (Copy.ToOwnDatabase) {
        Copy.DestText = InMemory() ? std::string(kMemoryDatabaseName) : Copy.OwnFileName;
        // This decides which error code CreateCopyTable uses for an existing table: 30448 with a
        // component, 10515 without.
        Copy.HasComponent = !InMemory();
        return true;
    }
    // No database component is made here, so DestDatabase stays empty. MakeCopyTable then uses the
    // MEMORY name itself, and CopyRecordsIntoCopy works without a batch transaction.
    if (Copy.ToMemory) {
        Copy.DestText = kMemoryDatabaseName;
        return true;
    }
    Copy.DestText = Copy.DestDatabaseFileName;
    Copy.HasComponent = true;
    Copy.DestDatabase = std::make_unique<TQVNDatabase>(nullptr);
    TQVNDatabase& Dest = *Copy.DestDatabase;
    Dest.SetSessionName(SessionName());
    // A unique name keeps this short-lived database from clashing with others in the session it
    // shares with the source.
    Dest.SetDatabaseName(MakeUniqueName("TempDb"));
    Dest.SetDatabaseFileName(Copy.DestDatabaseFileName);
    Dest.SetPassword(Copy.DestDatabasePassword);
    try {
        Dest.Open();
    } catch (const std::exception& E) {
        // The component is of no use without an open database. Finish accepts it being gone
        // already.
        Copy.DestDatabase.reset();
        if (!Copy.IgnoreErrors) throw;
        Copy.Log += platform::Format("Cannot open database '%s' due to error: %s\r\n",
                                     {Copy.DestDatabaseFileName, E.what()});
        return false;
    }
    return true;
}

// Demands a field object for each field definition: a table with objects for only some of its
// fields is refused instead of losing columns in the copy. This raises even when errors are
// ignored, as it does not go through Refuse.
void TQVNTable::CheckCopyFieldObjects() {
    const platform::FieldDefs& Defs = GetFieldDefs();
    for (int32_t i = 0; i < Defs.Count(); ++i)
        if (!FindField(Defs.Items(i).Name))
            throw EQVNException(20297, "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                                {TableName(), Defs.Items(i).Name});
}

void TQVNTable::MakeCopyTable(TableCopy& Copy) {
    Copy.NewTable = std::make_unique<TQVNTable>(nullptr);
    TQVNTable& NewTable = *Copy.NewTable;
    NewTable.SetTableName(Copy.NewTableName);
    NewTable.SetSessionName(SessionName());
    if (Copy.ToOwnDatabase) {
        NewTable.SetDatabaseName(DatabaseName());
        NewTable.SetInMemory(InMemory());
        // The temporary setting is carried over only inside the same database; a copy into a file
        // or into MEMORY does not get it here.
        if (Temporary()) NewTable.SetTemporary(true);
    } else {
        // The private database is reached by the unique name it got in OpenCopyDestination.
        // Without one the destination is MEMORY, whose file name serves as the database name.
        NewTable.SetDatabaseName(Copy.DestDatabase ? Copy.DestDatabase->DatabaseName() : Copy.DestDatabaseFileName);
    }
    NewTable.AdvFieldDefs().Assign(RestructureFieldDefs());
    if (Copy.CopyIndexes) NewTable.AdvIndexDefs().Assign(RestructureIndexDefs(), true);
}

bool TQVNTable::CreateCopyTable(TableCopy& Copy) {
    TQVNTable& NewTable = *Copy.NewTable;
    // Without permission to overwrite, an existing table ends the copy here. With it, that table
    // is deleted before the new one is created and before any batch transaction starts, so a later
    // failure does not bring it back.
    if (NewTable.Exists()) {
        if (!Copy.OverwriteExistingTable)
            return Copy.Refuse(Copy.HasComponent ? 30448 : 10515,
                               platform::Format("Table '%s.%s' already exists", {Copy.DestText, TableName()}));
        NewTable.DeleteTable();
    }
    try {
        NewTable.CreateTable();
    } catch (const std::exception& E) {
        return Copy.Refuse(30450,
                           platform::Format("Create table '%s.%s' error: '%s'", {Copy.DestText, TableName(), E.what()}));
    }
    return true;
}

namespace {

// The indexes of a table the copy made and alone fills, in a transaction of
// its own: they may take their entries at the end, in key order, instead of
// one descent per record. Nil where none does.
TQVNBaseIndexManager* HoldIndexEntries(TQVNTable& Table) {
    auto* Cursor = dynamic_cast<TQVNLocalCursor*>(Table.Handle());
    TQVNTableData* Data = Cursor ? Cursor->TableData() : nullptr;
    TQVNBaseIndexManager* Indexes = Data ? Data->IndexManager() : nullptr;
    if (!Indexes) return nullptr;
    // The table data is locked just for the switch to deferred entries; the finishing step unlocks
    // it also when that call raises.
    Cursor->LockTableData();
    return RunWithFinish([&] { return Indexes->DeferEntries(*Cursor) ? Indexes : nullptr; },
                         [&] { Cursor->UnlockTableData(); });
}

// Has to run before the commit, or the records would be stored without their index entries. A null
// pointer, or indexes that no longer defer, leaves nothing to do.
void WriteHeldIndexEntries(TQVNTable& Table, TQVNBaseIndexManager* Indexes) {
    if (!Indexes || !Indexes->DefersEntries()) return;
    TQVNCursor& Cursor = *Table.Handle();
    Cursor.LockTableData();
    RunWithFinish([&] { Indexes->WriteDeferredEntries(); }, [&] { Cursor.UnlockTableData(); });
}

}  // namespace

bool TQVNTable::CopyRecordsIntoCopy(TableCopy& Copy) {
    TQVNTable& NewTable = *Copy.NewTable;
    NewTable.Open();
    // A database file of the copy's own is written in one transaction,
    // flushed once at the end instead of after every record. What was
    // posted is committed on every path, as record-by-record commits
    // would have left it; but never records without their index entries:
    // when those cannot be written, nothing is committed.
    const bool Batched = Copy.DestDatabase && !Copy.DestDatabase->InTransaction();
    if (Batched) Copy.DestDatabase->StartTransaction();
    // Held entries cost memory by the row and index (tens of bytes each):
    // a copy of more than this many keeps to one descent a row instead.
    constexpr int64_t kMostHeldEntries = 2'000'000;
    // Counted in 64 bits as rows times indexes, with a table without indexes counted as one.
    // 500,000 rows with 4 indexes make exactly 2,000,000 and are still held; with 5 indexes they
    // make 2,500,000 and are not.
    const int64_t Entries = static_cast<int64_t>(RecordCount()) * std::max<int64_t>(1, NewTable.GetIndexDefs().Count());
    // Entries are held only under the batch transaction, because the failure path needs a rollback
    // to drop the records whose entries could not be written.
    TQVNBaseIndexManager* const Held = Batched && Entries <= kMostHeldEntries ? HoldIndexEntries(NewTable) : nullptr;
    const auto CloseQuietly = [&] {
        try {
            NewTable.Close();
        } catch (...) {
        }
    };
    try {
        // Records move buffer to buffer where the two tables' fields allow.
        const std::unique_ptr<TQVNRecordCopier> Copier = MakeRecordBufferCopier(*this, NewTable);
        CopyDataSetRecords(
            this, *this, NewTable, Copy.Log, Copy.Continue, Copy.IgnoreErrors, false,
            [this](platform::Component* Sender, int32_t PercentDone, bool& Go) {
                InternalOnCopyProgress(Sender, PercentDone, Go);
            },
            Copy.MinProgress, Copy.MaxProgress, Copier.get());
    } catch (...) {
        // The copy has failed, yet the records already posted are kept: their index entries are
        // written and the batch is committed. If the entries fail, the rollback is followed by a
        // throw that skips the commit. The outer catch swallows it, so the error rethrown at the
        // end is the one that stopped the copy.
        try {
            if (Batched) {
                try {
                    WriteHeldIndexEntries(NewTable, Held);
                } catch (...) {
                    Copy.DestDatabase->Rollback();
                    throw;
                }
                Copy.DestDatabase->Commit(true);
            }
        } catch (...) {
        }
        CloseQuietly();
        throw;
    }
    // On the normal path a failure to write the entries becomes the copy's own error: the batch is
    // rolled back, the new table closed, and Refuse raises or logs it.
    if (Batched) {
        try {
            WriteHeldIndexEntries(NewTable, Held);
        } catch (const std::exception& E) {
            try {
                Copy.DestDatabase->Rollback();
            } catch (...) {
            }
            CloseQuietly();
            return Copy.Refuse(30454, platform::Format("Cannot write the indexes of table '%s.%s', nothing copied: '%s'",
                                                       {Copy.DestText, TableName(), E.what()}));
        }
        Copy.DestDatabase->Commit(true);
    }
    NewTable.Close();
    return true;
}

// ---- batch move ----

namespace {

// Copies every field of Source that this table defines into the field of
// that name.
void CopyCommonFields(platform::DataSet& Source, TQVNTable& Table) {
    for (int32_t i = 0; i < Source.FieldCount(); ++i) {
        platform::Field& From = Source.Fields(i);
        // A source field is skipped when this table does not define it, and also when it is
        // defined but has no field object here.
        if (!FieldDefsContain(Table.GetFieldDefs(), From.FieldName())) continue;
        if (platform::Field* To = Table.FindField(From.FieldName())) CopyDataSetFieldValue(From, *To);
    }
}

// Rounds to the nearest whole percent, halves to the even number in the default rounding mode: 1
// of 8 is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38. A total of zero or less gives 100
// and avoids the division.
int32_t BatchPercent(int64_t I, int64_t T) {
    if (T <= 0) return 100;
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(I) / static_cast<double>(T) * 100.0));
}

bool ListHolds(const TQVNStringList& List, const std::string& Name) {
    return std::any_of(List.begin(), List.end(), [&](const std::string& Item) { return SameComponentName(Item, Name); });
}

}  // namespace

// What BatchMove changes and puts back on every path, also when a step
// raises: the after-notification (once the before one went out), this
// table's index and master, the indexes made for the move gone, the
// controls of both datasets, and both on their records again.
class TQVNTable::BatchMoveState {
public:
    // Captures everything Restore needs, so it must be built before BatchMove detaches the master
    // and clears the index. A closed dataset gets an empty bookmark, which Restore skips.
    BatchMoveState(TQVNTable& Table, TQVNDataSet& Source) : FTable(Table), FSource(Source) {
        Table.DisableControls();
        Source.DisableControls();
        FSourceMark = Source.Active() ? Source.GetBookmark() : platform::TBookmark();
        FOwnMark = Table.Active() ? Table.GetBookmark() : platform::TBookmark();
        FSavedIndexFieldNames = Table.IndexFieldNames();
        FSavedIndexName = Table.IndexName();
        FSavedMaster = Table.MasterSource();
        FSourceTable = dynamic_cast<TQVNTable*>(&Source);
    }

    // The former index is selected again before the created one is deleted, because until then the
    // created one may be the current index. The bookmarks come last, once the index and the master
    // are back.
    void Restore() {
        if (Notified) FTable.InternalAfterBatchMove(&FSource);
        RestoreIndex();
        FTable.SetMasterSource(FSavedMaster);
        if (!CreatedIndex.empty() && FTable.Active()) FTable.DeleteIndex(CreatedIndex);
        // DeleteRecordsSourceLacks has by now put the source's former index back, so the index
        // made there is no longer in use.
        if (!SourceCreatedIndex.empty() && FSourceTable && FSourceTable->Active())
            FSourceTable->DeleteIndex(SourceCreatedIndex);
        FTable.EnableControls();
        FSource.EnableControls();
        if (!FSourceMark.empty() && FSource.Active()) FSource.GotoBookmark(FSourceMark);
        // The move may have deleted the record this bookmark stands for, or recreated the whole
        // table, so its validity is checked first.
        if (!FOwnMark.empty() && FTable.Active() && FTable.BookmarkValid(FOwnMark)) FTable.GotoBookmark(FOwnMark);
    }

    // The indexes made here for matching records, deleted again.
    std::string CreatedIndex;
    std::string SourceCreatedIndex;
    // Set once InternalBeforeBatchMove has returned, so a move that fails earlier sends no
    // after-notification.
    bool Notified = false;

private:
    void RestoreIndex() {
        try {
            // The table was ordered either by a field list or by a named index; a non-empty field
            // list takes precedence, and an empty name stands for neither.
            if (!FSavedIndexFieldNames.empty())
                FTable.SetIndexFieldNames(FSavedIndexFieldNames);
            else
                FTable.SetIndexName(FSavedIndexName);
        } catch (...) {
            // The index may have gone with a table the copy recreated.
            FTable.SetIndexName(std::string());
        }
    }

    TQVNTable& FTable;
    TQVNDataSet& FSource;
    TQVNTable* FSourceTable = nullptr;
    platform::TBookmark FSourceMark;
    platform::TBookmark FOwnMark;
    std::string FSavedIndexFieldNames;
    std::string FSavedIndexName;
    platform::DataSource* FSavedMaster = nullptr;
};

// How far BatchMove has come, and whether the progress event lets it go on.
struct TQVNTable::BatchMoveProgress {
    // Starts at 1 because progress is reported before a record is handled: with 4 records in all,
    // the reports read 25, 50, 75 and 100.
    int64_t Done = 1;
    int64_t Total = 0;
    bool Continue = true;
};

// Merges the source into this table record by record, matching through this table's current index.
// The state object remembers what gets changed, and the finishing step restores it on success and
// on failure.
void TQVNTable::BatchMove(TQVNDataSet& Source, TQVNBatchMoveType MoveType, const std::string& AIndexName) {
    BatchMoveState State(*this, Source);
    RunWithFinish(
        [&] {
            // A master would limit this table to its detail records, and matches outside that
            // range would be missed.
            SetMasterSource(nullptr);
            SetIndexFieldNames(std::string());
            Source.Open();
            PrepareBatchMoveTable(Source, MoveType);
            Source.First();
            // Comes after the preparation, which may have recreated the table with the source's
            // indexes. The name of an index made here goes straight into State, so it is deleted
            // even when a later step fails.
            ChooseBatchMoveIndex(Source, AIndexName, State.CreatedIndex);

            BatchMoveProgress Progress;
            Progress.Total = Source.RecordCount();
            // Synchronising passes over this table as well, in the second step, so its records
            // count towards the total.
            if (MoveType == bmtSynchronize) Progress.Total += RecordCount();
            InternalBeforeBatchMove(&Source);
            State.Notified = true;
            MergeBatchMoveRecords(Source, MoveType, Progress);
            // When the progress handler stopped the merge, the deleting pass is left out.
            if (MoveType == bmtSynchronize && Progress.Continue)
                DeleteRecordsSourceLacks(Source, Progress, State.SourceCreatedIndex);
        },
        [&] { State.Restore(); });
}

void TQVNTable::PrepareBatchMoveTable(TQVNDataSet& Source, TQVNBatchMoveType MoveType) {
    // bmtCopy replaces an existing table, records included. The other move types keep it and
    // create one only where none exists.
    if (MoveType == bmtCopy || !Exists()) {
        Close();
        if (Exists()) DeleteTable();
        GetFieldDefs().Assign(Source.GetFieldDefs());
        // The source's index definitions are brought up to date before they are taken over for the
        // new table.
        Source.GetIndexDefs().Update();
        GetIndexDefs().Assign(Source.GetIndexDefs());
        CreateTable();
    }
    if (!Active()) Open();
}

// Settles the index whose fields serve as the matching key: the one the caller names, else the
// primary one, else one over the fields both datasets share. GotoSourceKey and the deleting pass
// both depend on this choice.
void TQVNTable::ChooseBatchMoveIndex(TQVNDataSet& Source, const std::string& AIndexName, std::string& CreatedIndex) {
    if (!AIndexName.empty()) SetIndexName(AIndexName);
    if (IndexName().empty() && IndexFieldNames().empty()) {
        GetIndexDefs().Update();
        for (int32_t i = 0; i < GetIndexDefs().Count(); ++i)
            if (GetIndexDefs().Items(i).Options & platform::ixPrimary) {
                // Held as a string of its own, so the name does not depend on the list entry while
                // the index is being switched.
                const std::string Primary = GetIndexDefs().Items(i).Name;
                SetIndexName(Primary);
                break;
            }
    }
    if (IndexName().empty() && IndexFieldNames().empty()) {
        // The three lists run in parallel, one entry per shared field. With such an index two
        // records match only when all these fields agree, compared case-sensitively.
        TQVNStringList Names, AscDesc, Cases;
        for (int32_t i = 0; i < Source.FieldCount(); ++i)
            if (FieldDefsContain(GetFieldDefs(), Source.Fields(i).FieldName())) {
                Names.push_back(Source.Fields(i).FieldName());
                AscDesc.push_back("ASC");
                Cases.push_back("CASE");
            }
        bool IsCreated = false;
        const std::string Name = FindOrCreateIndex(Names, AscDesc, Cases, IsCreated);
        // An index that already existed is not recorded, so Restore leaves it in place.
        if (IsCreated) CreatedIndex = Name;
        SetIndexName(Name);
    }
}

// Each source record is looked up by key, except for bmtCopy, which inserts them all. A match is
// updated for append-update, update and synchronise, deleted for delete, and otherwise left alone.
// A record without a match is inserted unless the type is update or delete.
void TQVNTable::MergeBatchMoveRecords(TQVNDataSet& Source, TQVNBatchMoveType MoveType, BatchMoveProgress& Progress) {
    while (!Source.Eof()) {
        InternalOnBatchMoveProgress(&Source, BatchPercent(Progress.Done, Progress.Total), Progress.Continue);
        // Stops before the current record is touched; the records already merged stay as they are.
        if (!Progress.Continue) break;
        const bool Found = MoveType != bmtCopy && GotoSourceKey(Source);
        if (Found) {
            if (MoveType == bmtAppendUpdate || MoveType == bmtUpdate || MoveType == bmtSynchronize)
                UpdateFromSource(Source);
            else if (MoveType == bmtDelete)
                Delete();
        } else if (MoveType != bmtDelete && MoveType != bmtUpdate) {
            InsertFromSource(Source);
        }
        Source.Next();
        ++Progress.Done;
    }
}

// Searches this table for the source's current record by the fields of the active index. A key
// field the source lacks keeps the value SetKey gave it.
bool TQVNTable::GotoSourceKey(TQVNDataSet& Source) {
    SetKey();
    for (int32_t k = 0; k < IndexFieldCount(); ++k) {
        platform::Field& KeyField = IndexFields(k);
        if (platform::Field* From = Source.FindField(KeyField.FieldName())) CopyDataSetFieldValue(*From, KeyField);
    }
    // Leaves the key state with the key kept for the search.
    Post();
    return GotoKey();
}

// An error cancels the edit and goes on to end the batch, whereas InsertFromSource drops the
// refused record and lets the batch continue.
void TQVNTable::UpdateFromSource(TQVNDataSet& Source) {
    Edit();
    try {
        CopyCommonFields(Source, *this);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

void TQVNTable::InsertFromSource(TQVNDataSet& Source) {
    // A record the table refuses is left out; the batch goes on.
    try {
        Insert();
        CopyCommonFields(Source, *this);
        Post();
    } catch (...) {
        // Insert itself may have failed, leaving nothing to cancel, so an error here is dropped
        // too.
        try {
            Cancel();
        } catch (...) {
        }
    }
}

void TQVNTable::DeleteRecordsSourceLacks(TQVNDataSet& Source, BatchMoveProgress& Progress,
                                         std::string& SourceCreatedIndex) {
    // Counted anew because the merge may have added records here, while Done runs on. With 10
    // source records and a table grown from 5 to 9, the total goes from 15 to 19, and this pass
    // starts at 11 of 19, or 58 percent.
    Progress.Total = static_cast<int64_t>(Source.RecordCount()) + RecordCount();
    First();
    TQVNStringList FieldNames, Orders, CaseRules;
    CurrentIndexKeyLists(FieldNames, Orders, CaseRules);
    auto* SourceTable = dynamic_cast<TQVNTable*>(&Source);
    std::string SourceIndexFieldNames, SourceIndexName;
    if (SourceTable) {
        SourceIndexFieldNames = SourceTable->IndexFieldNames();
        SourceIndexName = SourceTable->IndexName();
        bool IsCreated = false;
        // A copy goes into the call, so FieldNames remains the key list whatever happens to the
        // argument.
        TQVNStringList Names = FieldNames;
        // The source needs an index with the same fields, orders and case rules, so that the
        // values read here in FieldNames order fit its FindKey.
        const std::string Name = SourceTable->FindOrCreateIndex(Names, Orders, CaseRules, IsCreated);
        if (IsCreated) SourceCreatedIndex = Name;
        SourceTable->SetIndexName(Name);
    }
    std::string KeyText;
    // Joins the names with semicolons, so "ID" and "Line" become "ID;Line". Locate takes this form
    // when the source is not a table.
    for (const std::string& Name : FieldNames) KeyText += (KeyText.empty() ? "" : ";") + Name;
    // Runs before State.Restore, which may then delete the index made for the source without it
    // being the selected one.
    const auto RestoreSourceIndex = [&] {
        if (!SourceTable) return;
        if (!SourceIndexFieldNames.empty())
            SourceTable->SetIndexFieldNames(SourceIndexFieldNames);
        else
            SourceTable->SetIndexName(SourceIndexName);
    };
    RunWithFinish([&] { DeleteUnmatchedRecords(Source, FieldNames, KeyText, Progress); }, RestoreSourceIndex);
}

void TQVNTable::CurrentIndexKeyLists(TQVNStringList& FieldNames, TQVNStringList& Orders, TQVNStringList& CaseRules) {
    GetIndexDefs().Update();
    const int32_t At = GetIndexDefs().IndexOf(IndexName());
    // Leaves all three lists empty when the current index name is not among the definitions;
    // DeleteUnmatchedRecords then deletes nothing.
    if (At < 0) return;
    const platform::IndexDef& Current = GetIndexDefs().Items(At);
    TQVNStringList Parts;
    SplitFieldList(&FieldNames, Current.Fields);
    SplitFieldList(&Parts, Current.DescFields);
    // One entry per key field, in key order: fields "A;B" with descending "B" give ASC, DESC. The
    // case rules below are built the same way.
    for (const std::string& Name : FieldNames) Orders.push_back(ListHolds(Parts, Name) ? "DESC" : "ASC");
    Parts.clear();
    SplitFieldList(&Parts, Current.CaseInsFields);
    for (const std::string& Name : FieldNames) CaseRules.push_back(ListHolds(Parts, Name) ? "NO_CASE" : "CASE");
}

void TQVNTable::DeleteUnmatchedRecords(TQVNDataSet& Source, const TQVNStringList& FieldNames,
                                       const std::string& KeyText, BatchMoveProgress& Progress) {
    auto* SourceTable = dynamic_cast<TQVNTable*>(&Source);
    while (!Eof()) {
        InternalOnBatchMoveProgress(&Source, BatchPercent(Progress.Done, Progress.Total), Progress.Continue);
        if (!Progress.Continue) break;
        std::vector<platform::Variant> Values;
        for (const std::string& Name : FieldNames) Values.push_back(FieldByName(Name).Value());
        // Without key fields there is no way to tell what the source lacks, so the record counts
        // as present and stays.
        const bool Has = FieldNames.empty() ? true
                         : SourceTable      ? SourceTable->FindKey(Values)
                                            : Source.Locate(KeyText, Values, 0);
        // Only a kept record needs the step forward: Delete leaves the table on the following
        // record, and a further Next would skip that one unchecked.
        if (Has)
            Next();
        else
            Delete();
        ++Progress.Done;
    }
}
