// The table's transfers into other tables: the notifications around them,
// ExportTable, CopyTable and BatchMove.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "platform/os/CanonicalPath.h"
#include "platform/text/Format.h"

namespace {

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
    if (Shows && Window) QVNWaitWindowProgress(Window.get(), PercentDone, Continue);
}

void CloseTransferWindow(std::unique_ptr<TQVNWaitWindow>& Window, bool Shows) {
    if (Shows && Window) QVNCloseWaitWindow(Window);
}

}  // namespace

// ---- notifications ----

void TQVNTable::InternalBeforeCopy(platform::Component* Sender) {
    if (BeforeCopy) return BeforeCopy(Sender);
    OpenTransferWindow(FWaitWindow, ShowsWaitWindow(), "Copy Table...", true);
}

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
    const std::string LogAtEntry = Log;
    const bool WasActive = Active();
    DestinationTable.Close();
    platform::TBookmark Mark;
    if (WasActive) Mark = GetBookmark();
    // Every way out leaves the table as it was found: closed again, or open
    // on its record.
    const auto Restore = [&] {
        if (!WasActive) {
            Close();
            return;
        }
        if (!Active()) Open();
        if (!Mark.empty() && BookmarkValid(Mark)) GotoBookmark(Mark);
    };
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
        if (auto* EngineDestination = dynamic_cast<TQVNDataSet*>(&DestinationTable))
            EngineDestination->AdvFieldDefs().Assign(AdvFieldDefs());
        else
            DestinationTable.GetFieldDefs().Assign(GetFieldDefs());
    } catch (...) {
        RestoreQuietly();
        throw;
    }

    try {
        if (CreateTablePointer) CreateTablePointer();
    } catch (const std::exception& E) {
        Log += platform::Format("Error exporting table. Cannot create table due to error: %s\r\n", {E.what()});
        Restore();
        return false;
    }

    try {
        DestinationTable.Open();
        platform::FieldDefs& Defs = DestinationTable.GetFieldDefs();
        for (int32_t i = 0; i < Defs.Count(); ++i) Defs.Items(i).Required = false;
        for (int32_t i = 0; i < DestinationTable.FieldCount(); ++i) DestinationTable.Fields(i).SetRequired(false);
    } catch (const std::exception& E) {
        Log += platform::Format("Error exporting table. Cannot open destination table due to error: %s\r\n",
                                {E.what()});
        Restore();
        return false;
    }

    TQVNCursor* Cursor = Handle();
    Cursor->LockTableData();
    bool NotifiedBefore = false;
    try {
        InternalBeforeExport(this);
        NotifiedBefore = true;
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

bool TQVNTable::CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName,
                          const std::string& DestDatabasePassword) {
    std::string Log;
    bool Continue = true;
    return CopyTable(NewTableName, Log, Continue, DestDatabaseFileName, DestDatabasePassword, false, false, true, 0,
                     100);
}

bool TQVNTable::CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                          const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                          bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes, int32_t MinProgress,
                          int32_t MaxProgress) {
    bool Result = false;
    const bool WasActive = Active();
    platform::TBookmark Mark;
    if (WasActive) {
        Mark = GetBookmark();
        Close();
    }
    std::unique_ptr<TQVNDatabase> DestDatabase;
    std::unique_ptr<TQVNTable> NewTable;
    // Also on errors: the after-notification, the table as it was found, and
    // no component of the copy left behind.
    const auto Finish = [&] {
        NewTable.reset();
        DestDatabase.reset();
        InternalAfterCopy(this);
        if (!WasActive) {
            Close();
            return;
        }
        if (!Active()) Open();
        if (!Mark.empty() && BookmarkValid(Mark)) GotoBookmark(Mark);
    };

    try {
        Open();
        const bool ToMemory = DestDatabaseFileName == kMemoryDatabaseName;
        const bool ToOwnDatabase = DestDatabaseFileName.empty();
        const std::string OwnFileName = Database() ? Database()->DatabaseFileName() : std::string();

        // A copy onto itself would delete (or overwrite) the very table it
        // reads: refused before anything is created or deleted.
        bool SameDatabase = false;
        if (ToOwnDatabase)
            SameDatabase = true;
        else if (ToMemory)
            SameDatabase = InMemory();
        else if (!InMemory() && !OwnFileName.empty())
            SameDatabase =
                platform::CanonicalFilePath(DestDatabaseFileName) == platform::CanonicalFilePath(OwnFileName);
        if (SameDatabase && SameComponentName(NewTableName, TableName())) {
            const std::string DbText = InMemory() ? std::string(kMemoryDatabaseName) : OwnFileName;
            const std::string Text =
                platform::Format("Cannot copy table '%s.%s' into it self", {DbText, TableName()});
            if (!IgnoreErrors) throw EQVNException(30447, Text);
            Log += Text;
            Finish();
            return false;
        }

        // The destination database and the name it goes by in messages.
        std::string DestText;
        bool HasComponent = false;
        if (ToOwnDatabase) {
            DestText = InMemory() ? std::string(kMemoryDatabaseName) : OwnFileName;
            HasComponent = !InMemory();
        } else if (ToMemory) {
            DestText = kMemoryDatabaseName;
        } else {
            DestText = DestDatabaseFileName;
            HasComponent = true;
            DestDatabase = std::make_unique<TQVNDatabase>(nullptr);
            DestDatabase->SetSessionName(SessionName());
            DestDatabase->SetDatabaseName(MakeUniqueName("TempDb"));
            DestDatabase->SetDatabaseFileName(DestDatabaseFileName);
            DestDatabase->SetPassword(DestDatabasePassword);
            try {
                DestDatabase->Open();
            } catch (const std::exception& E) {
                DestDatabase.reset();
                if (!IgnoreErrors) throw;
                Log += platform::Format("Cannot open database '%s' due to error: %s\r\n",
                                        {DestDatabaseFileName, E.what()});
                Finish();
                return false;
            }
        }

        const platform::FieldDefs& Defs = GetFieldDefs();
        for (int32_t i = 0; i < Defs.Count(); ++i)
            if (!FindField(Defs.Items(i).Name))
                throw EQVNException(20297,
                                    "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                                    {TableName(), Defs.Items(i).Name});

        InternalBeforeCopy(this);

        NewTable = std::make_unique<TQVNTable>(nullptr);
        NewTable->SetTableName(NewTableName);
        NewTable->SetSessionName(SessionName());
        if (ToOwnDatabase) {
            NewTable->SetDatabaseName(DatabaseName());
            NewTable->SetInMemory(InMemory());
            if (Temporary()) NewTable->SetTemporary(true);
        } else {
            NewTable->SetDatabaseName(DestDatabase ? DestDatabase->DatabaseName() : DestDatabaseFileName);
        }
        NewTable->AdvFieldDefs().Assign(RestructureFieldDefs());
        if (CopyIndexes) NewTable->AdvIndexDefs().Assign(RestructureIndexDefs(), true);

        if (NewTable->Exists()) {
            if (OverwriteExistingTable) {
                NewTable->DeleteTable();
            } else {
                const std::string Text = platform::Format("Table '%s.%s' already exists", {DestText, TableName()});
                if (!IgnoreErrors) throw EQVNException(HasComponent ? 30448 : 10515, Text);
                Log += Text;
                Finish();
                return false;
            }
        }

        try {
            NewTable->CreateTable();
        } catch (const std::exception& E) {
            const std::string Text =
                platform::Format("Create table '%s.%s' error: '%s'", {DestText, TableName(), E.what()});
            if (!IgnoreErrors) throw EQVNException(30450, Text);
            Log += Text;
            Finish();
            return false;
        }

        NewTable->Open();
        // A database file of the copy's own is written in one transaction,
        // flushed once at the end instead of after every record. What was
        // posted is committed on every path, as record-by-record commits
        // would have left it.
        const bool Batched = DestDatabase && !DestDatabase->InTransaction();
        if (Batched) DestDatabase->StartTransaction();
        try {
            CopyDataSetRecords(
                this, *this, *NewTable, Log, Continue, IgnoreErrors, false,
                [this](platform::Component* Sender, int32_t PercentDone, bool& Go) {
                    InternalOnCopyProgress(Sender, PercentDone, Go);
                },
                MinProgress, MaxProgress);
        } catch (...) {
            try {
                if (Batched) DestDatabase->Commit(true);
            } catch (...) {
            }
            try {
                NewTable->Close();
            } catch (...) {
            }
            throw;
        }
        if (Batched) DestDatabase->Commit(true);
        NewTable->Close();
        Result = true;
    } catch (...) {
        try {
            Finish();
        } catch (...) {
        }
        throw;
    }
    Finish();
    return Result;
}

// ---- batch move ----

namespace {

// Copies every field of Source that this table defines into the field of
// that name.
void CopyCommonFields(platform::DataSet& Source, TQVNTable& Table) {
    for (int32_t i = 0; i < Source.FieldCount(); ++i) {
        platform::Field& From = Source.Fields(i);
        if (!FieldDefsContain(Table.GetFieldDefs(), From.FieldName())) continue;
        if (platform::Field* To = Table.FindField(From.FieldName())) CopyDataSetFieldValue(From, *To);
    }
}

int32_t BatchPercent(int64_t I, int64_t T) {
    if (T <= 0) return 100;
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(I) / static_cast<double>(T) * 100.0));
}

bool ListHolds(const TQVNStringList& List, const std::string& Name) {
    return std::any_of(List.begin(), List.end(), [&](const std::string& Item) { return SameComponentName(Item, Name); });
}

}  // namespace

void TQVNTable::BatchMove(TQVNDataSet& Source, TQVNBatchMoveType MoveType, const std::string& AIndexName) {
    DisableControls();
    Source.DisableControls();
    TQVNStringList FieldNames, Orders, CaseRules, Parts;
    const platform::TBookmark SourceMark = Source.Active() ? Source.GetBookmark() : platform::TBookmark();
    const platform::TBookmark OwnMark = Active() ? GetBookmark() : platform::TBookmark();
    const std::string SavedIndexFieldNames = IndexFieldNames();
    const std::string SavedIndexName = IndexName();
    platform::DataSource* SavedMaster = MasterSource();
    std::string CreatedIndex;
    std::string SourceCreatedIndex;
    auto* SourceTable = dynamic_cast<TQVNTable*>(&Source);
    bool Notified = false;

    // Also when a step raises: the after-notification, this table's index
    // and master back, the indexes made here gone, both datasets on their
    // records again.
    const auto Finish = [&] {
        if (Notified) InternalAfterBatchMove(&Source);
        try {
            if (!SavedIndexFieldNames.empty())
                SetIndexFieldNames(SavedIndexFieldNames);
            else
                SetIndexName(SavedIndexName);
        } catch (...) {
            // The index may have gone with a table the copy recreated.
            SetIndexName(std::string());
        }
        SetMasterSource(SavedMaster);
        if (!CreatedIndex.empty() && Active()) DeleteIndex(CreatedIndex);
        if (!SourceCreatedIndex.empty() && SourceTable && SourceTable->Active())
            SourceTable->DeleteIndex(SourceCreatedIndex);
        EnableControls();
        Source.EnableControls();
        if (!SourceMark.empty() && Source.Active()) Source.GotoBookmark(SourceMark);
        if (!OwnMark.empty() && Active() && BookmarkValid(OwnMark)) GotoBookmark(OwnMark);
    };

    RunWithFinish(
        [&] {
            SetMasterSource(nullptr);
            SetIndexFieldNames(std::string());
            Source.Open();

            if (MoveType == bmtCopy || !Exists()) {
                Close();
                if (Exists()) DeleteTable();
                GetFieldDefs().Assign(Source.GetFieldDefs());
                Source.GetIndexDefs().Update();
                GetIndexDefs().Assign(Source.GetIndexDefs());
                CreateTable();
            }
            if (!Active()) Open();
            Source.First();

            if (!AIndexName.empty()) SetIndexName(AIndexName);
            if (IndexName().empty() && IndexFieldNames().empty()) {
                GetIndexDefs().Update();
                for (int32_t i = 0; i < GetIndexDefs().Count(); ++i)
                    if (GetIndexDefs().Items(i).Options & platform::ixPrimary) {
                        const std::string Primary = GetIndexDefs().Items(i).Name;
                        SetIndexName(Primary);
                        break;
                    }
            }
            if (IndexName().empty() && IndexFieldNames().empty()) {
                TQVNStringList Names, AscDesc, Cases;
                for (int32_t i = 0; i < Source.FieldCount(); ++i)
                    if (FieldDefsContain(GetFieldDefs(), Source.Fields(i).FieldName())) {
                        Names.push_back(Source.Fields(i).FieldName());
                        AscDesc.push_back("ASC");
                        Cases.push_back("CASE");
                    }
                bool IsCreated = false;
                const std::string Name = FindOrCreateIndex(Names, AscDesc, Cases, IsCreated);
                if (IsCreated) CreatedIndex = Name;
                SetIndexName(Name);
            }

            int64_t T = Source.RecordCount();
            if (MoveType == bmtSynchronize) T += RecordCount();
            int64_t I = 1;
            bool Continue = true;
            InternalBeforeBatchMove(&Source);
            Notified = true;

            while (!Source.Eof()) {
                InternalOnBatchMoveProgress(&Source, BatchPercent(I, T), Continue);
                if (!Continue) break;
                bool Found = false;
                if (MoveType != bmtCopy) {
                    SetKey();
                    for (int32_t k = 0; k < IndexFieldCount(); ++k) {
                        platform::Field& KeyField = IndexFields(k);
                        if (platform::Field* From = Source.FindField(KeyField.FieldName()))
                            CopyDataSetFieldValue(*From, KeyField);
                    }
                    // Leaves the key state with the key kept for the search.
                    Post();
                    Found = GotoKey();
                }
                if (Found) {
                    if (MoveType == bmtAppendUpdate || MoveType == bmtUpdate || MoveType == bmtSynchronize) {
                        Edit();
                        try {
                            CopyCommonFields(Source, *this);
                            Post();
                        } catch (...) {
                            Cancel();
                            throw;
                        }
                    } else if (MoveType == bmtDelete) {
                        Delete();
                    }
                } else if (MoveType != bmtDelete && MoveType != bmtUpdate) {
                    // A record the table refuses is left out; the batch goes on.
                    try {
                        Insert();
                        CopyCommonFields(Source, *this);
                        Post();
                    } catch (...) {
                        try {
                            Cancel();
                        } catch (...) {
                        }
                    }
                }
                Source.Next();
                ++I;
            }

            if (MoveType == bmtSynchronize && Continue) {
                T = static_cast<int64_t>(Source.RecordCount()) + RecordCount();
                First();
                GetIndexDefs().Update();
                const platform::IndexDef* Current = nullptr;
                const int32_t At = GetIndexDefs().IndexOf(IndexName());
                if (At >= 0) Current = &GetIndexDefs().Items(At);
                if (Current) {
                    SplitFieldList(&FieldNames, Current->Fields);
                    SplitFieldList(&Parts, Current->DescFields);
                    for (const std::string& Name : FieldNames)
                        Orders.push_back(ListHolds(Parts, Name) ? "DESC" : "ASC");
                    Parts.clear();
                    SplitFieldList(&Parts, Current->CaseInsFields);
                    for (const std::string& Name : FieldNames)
                        CaseRules.push_back(ListHolds(Parts, Name) ? "NO_CASE" : "CASE");
                }
                std::string SourceIndexFieldNames, SourceIndexName;
                if (SourceTable) {
                    SourceIndexFieldNames = SourceTable->IndexFieldNames();
                    SourceIndexName = SourceTable->IndexName();
                    bool IsCreated = false;
                    TQVNStringList Names = FieldNames;
                    const std::string Name = SourceTable->FindOrCreateIndex(Names, Orders, CaseRules, IsCreated);
                    if (IsCreated) SourceCreatedIndex = Name;
                    SourceTable->SetIndexName(Name);
                }
                std::string KeyText;
                for (const std::string& Name : FieldNames) KeyText += (KeyText.empty() ? "" : ";") + Name;
                const auto RestoreSourceIndex = [&] {
                    if (!SourceTable) return;
                    if (!SourceIndexFieldNames.empty())
                        SourceTable->SetIndexFieldNames(SourceIndexFieldNames);
                    else
                        SourceTable->SetIndexName(SourceIndexName);
                };
                RunWithFinish(
                    [&] {
                        while (!Eof()) {
                            InternalOnBatchMoveProgress(&Source, BatchPercent(I, T), Continue);
                            if (!Continue) break;
                            std::vector<platform::Variant> Values;
                            for (const std::string& Name : FieldNames) Values.push_back(FieldByName(Name).Value());
                            const bool Has = FieldNames.empty() ? true
                                             : SourceTable      ? SourceTable->FindKey(Values)
                                                                : Source.Locate(KeyText, Values, 0);
                            if (Has)
                                Next();
                            else
                                Delete();
                            ++I;
                        }
                    },
                    RestoreSourceIndex);
            }
        },
        Finish);
}
