// The table's transfers into other tables: the notifications around them,
// ExportTable, CopyTable and BatchMove.
#include <cmath>
#include <memory>
#include <string>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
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
        try {
            CopyDataSetRecords(
                this, *this, *NewTable, Log, Continue, IgnoreErrors, false,
                [this](platform::Component* Sender, int32_t PercentDone, bool& Go) {
                    InternalOnCopyProgress(Sender, PercentDone, Go);
                },
                MinProgress, MaxProgress);
        } catch (...) {
            try {
                NewTable->Close();
            } catch (...) {
            }
            throw;
        }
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
