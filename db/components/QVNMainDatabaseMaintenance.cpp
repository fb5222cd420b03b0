// Database component: the operations on a database file as a whole, and the
// rebuild that compaction, repair and the password and settings changes
// share: every table is copied into a new file made with the wanted
// settings, which then takes the place of the old one.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNEngineDialogs.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/storage/QVNDiskFileHolders.h"
#include "db/storage/QVNDiskJournal.h"
#include "platform/os/CanonicalPath.h"
#include "platform/os/Exception.h"
#include "platform/os/FileRemoval.h"
#include "platform/os/FileReplace.h"
#include "platform/text/Format.h"

namespace {

// The size of the database file; 0 when it cannot be read (the open of the
// rebuild then names the problem).
uint64_t DatabaseFileSize(const std::string& FileName) {
    uint64_t Bytes = 0;
    return platform::SizeOfFile(FileName, Bytes) ? Bytes : 0;
}

// Whether two names reach one file: by canonical path (links resolved), or
// for existing files by their identity (hard links).
bool SameFile(const std::string& A, const std::string& B) {
    if (platform::CanonicalFilePath(A) == platform::CanonicalFilePath(B)) return true;
    platform::FileIdentity IdA, IdB;
    return platform::IdentifyFile(A, IdA) && platform::IdentifyFile(B, IdB) && IdA == IdB;
}

void AppendFile(std::ofstream& Out, const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    if (!In) throw platform::EOSError(errno, "Cannot open file \"" + FileName + "\".");
    Out << In.rdbuf();
    if (In.bad()) throw platform::EOSError(EIO, "Cannot read file \"" + FileName + "\".");
}

}  // namespace

void TQVNDatabase::CreateDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    FSession->LockSession();
    try {
        CreateSessionHandle();
        try {
            static_cast<TQVNLocalSession*>(FHandle)->CreateDatabase();
        } catch (...) {
            DropHandleQuietly();
            throw;
        }
        FreeSessionHandle();
    } catch (...) {
        FSession->UnlockSession();
        throw;
    }
    FSession->UnlockSession();
}

void TQVNDatabase::DeleteDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    // Held alone while it goes: another process would write on into a file
    // that no longer has a name.
    const auto Held = QVNHoldDatabaseFileAlone(FDatabaseFileName);
    // The journal of a commit cut short goes with its file.
    int Error = 0;
    if (platform::RemoveFile(FDatabaseFileName)) RemoveJournalFile(FDatabaseFileName, Error);
}

void TQVNDatabase::RenameDatabase(const std::string& NewDatabaseFileName) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    // Held alone while it moves: another process would write on into the
    // file under the name it no longer has.
    const auto Held = QVNHoldDatabaseFileAlone(FDatabaseFileName);
    // Never over an existing file: a plain rename would destroy it.
    if (!platform::RenameNoReplace(FDatabaseFileName, NewDatabaseFileName)) return;
    // The journal of a commit cut short moves with its file, which it names,
    // so that the next open under the new name can still take it back.
    int Error = 0;
    platform::Files().Rename(JournalFileName(FDatabaseFileName), JournalFileName(NewDatabaseFileName), Error);
    FDatabaseFileName = NewDatabaseFileName;
}

void TQVNDatabase::TruncateDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    const bool SavedExclusive = FExclusive;
    FExclusive = true;
    try {
        Open();
        static_cast<TQVNLocalSession*>(FHandle)->TruncateDatabase();
        Close();
    } catch (...) {
        FExclusive = SavedExclusive;
        DropHandleQuietly();
        throw;
    }
    FExclusive = SavedExclusive;
}

// ---- the four rebuilds ----

void TQVNDatabase::CheckTargetIsNotDatabaseFile(const std::string& NewDatabaseFileName) {
    if (!SameFile(NewDatabaseFileName, FDatabaseFileName)) return;
    throw EQVNException(30449, "Create database error: '%s'",
                        {"the new database file '" + NewDatabaseFileName + "' is the database file itself"});
}

void TQVNDatabase::ReplaceByWorkingFile() { platform::ReplaceFileAtomically(WorkingFileName(), FDatabaseFileName); }

bool TQVNDatabase::RebuildThroughWorkingFile(const std::function<bool(const std::function<void()>&)>& Copy) {
    // A working file left by an interrupted rebuild is not the database.
    platform::RemoveFile(WorkingFileName());
    bool Result;
    try {
        // The replacement runs while the copy still holds the old file alone:
        // no other process can open it in between and write where nobody
        // reads again.
        Result = Copy([this] { ReplaceByWorkingFile(); });
    } catch (...) {
        platform::RemoveFile(WorkingFileName());
        throw;
    }
    if (!Result) platform::RemoveFile(WorkingFileName());
    return Result;
}

bool TQVNDatabase::CompactDatabase(const std::string& NewDatabaseFileName) {
    return CompactInto(NewDatabaseFileName, {});
}

bool TQVNDatabase::CompactInto(const std::string& NewDatabaseFileName, const std::function<void()>& WhileSourceHeld) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    // Outside the step that deletes the new file on failure.
    CheckTargetIsNotDatabaseFile(NewDatabaseFileName);
    Open();
    Close();
    std::string Log;
    bool Copied;
    try {
        Copied = CopyDatabase(NewDatabaseFileName, Log, false, FPassword, FCryptoAlgorithm, FPageSize,
                              FPageCountInExtent, FMaxConnections, CompactSteps(), WhileSourceHeld);
    } catch (...) {
        platform::RemoveFile(NewDatabaseFileName);
        throw;
    }
    if (!Copied) {
        platform::RemoveFile(NewDatabaseFileName);
        throw EQVNException(30456, "Operation %s failed: %s", {"CompactDatabase", Log});
    }
    return true;
}

bool TQVNDatabase::CompactDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    return RebuildThroughWorkingFile(
        [&](const std::function<void()>& Replace) { return CompactInto(WorkingFileName(), Replace); });
}

bool TQVNDatabase::RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log) {
    return RepairInto(NewDatabaseFileName, Log, {});
}

bool TQVNDatabase::RepairInto(const std::string& NewDatabaseFileName, std::string& Log,
                              const std::function<void()>& WhileSourceHeld) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    CheckTargetIsNotDatabaseFile(NewDatabaseFileName);
    Open();
    Close();
    return CopyDatabase(NewDatabaseFileName, Log, true, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                        FMaxConnections, RepairSteps(), WhileSourceHeld);
}

std::string TQVNDatabase::RepairDatabase() {
    std::string Log;
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    const bool Repaired = RebuildThroughWorkingFile(
        [&](const std::function<void()>& Replace) { return RepairInto(WorkingFileName(), Log, Replace); });
    if (!Repaired && Log.empty()) Log = "Unknown error";
    return Log;
}

bool TQVNDatabase::ChangeDatabaseSettings(std::string& Log, bool IgnoreErrors, const std::string& NewPassword,
                                          TQVNCryptoAlgorithm NewCryptoAlgorithm, int32_t NewPageSize,
                                          int32_t NewPageCountInExtent, int32_t NewMaxConnections) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    Open();
    Close();
    if (NewMaxConnections <= 0) throw EQVNException(20274, "MaxConnections value must be positive ( >= 0)");
    const bool Result = RebuildThroughWorkingFile([&](const std::function<void()>& Replace) {
        return CopyDatabase(WorkingFileName(), Log, IgnoreErrors, NewPassword, NewCryptoAlgorithm, NewPageSize,
                            NewPageCountInExtent, NewMaxConnections, ChangeSettingsSteps(), Replace);
    });
    if (Result) {
        FPassword = NewPassword;
        FCryptoAlgorithm = NewCryptoAlgorithm;
    }
    return Result;
}

std::string TQVNDatabase::ChangePassword(const std::string& NewPassword) {
    return ChangePassword(NewPassword, FCryptoAlgorithm);
}

std::string TQVNDatabase::ChangePassword(const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm) {
    std::string Log;
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    const bool Result = RebuildThroughWorkingFile([&](const std::function<void()>& Replace) {
        return CopyDatabase(WorkingFileName(), Log, false, NewPassword, NewCryptoAlgorithm, FPageSize,
                            FPageCountInExtent, FMaxConnections, ChangePasswordSteps(), Replace);
    });
    if (Result) {
        FPassword = NewPassword;
        FCryptoAlgorithm = NewCryptoAlgorithm;
    }
    return Log;
}

// ---- other operations on the file ----

void TQVNDatabase::MakeExecutableDatabase(const std::string& ExeStubFileName, const std::string& ExeDbFileName) {
    std::ofstream Out(ExeDbFileName, std::ios::binary | std::ios::trunc);
    if (!Out) throw platform::EOSError(errno, "Cannot create file \"" + ExeDbFileName + "\".");
    AppendFile(Out, ExeStubFileName);
    AppendFile(Out, FDatabaseFileName);
    Out.close();
    if (!Out) throw platform::EOSError(EIO, "Cannot write file \"" + ExeDbFileName + "\".");
}

int32_t TQVNDatabase::GetDBFileConnectionsCount() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckActive();
    auto* Local = dynamic_cast<TQVNLocalSession*>(FHandle);
    return Local != nullptr ? Local->GetDBFileConnectionsCount() : 0;
}

void TQVNDatabase::FlushBuffers() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckActive();
    FHandle->FlushBuffers();
}

void TQVNDatabase::GetTablesList(std::vector<std::string>& List) {
    try {
        const bool OpenedHere = !Connected();
        if (OpenedHere) Open();
        try {
            FHandle->GetTablesList(List);
        } catch (...) {
            if (OpenedHere) Close();
            throw;
        }
        if (OpenedHere) Close();
    } catch (...) {
        // The list holds what was read before the failure.
    }
}

bool TQVNDatabase::TableExists(const std::string& TableName) {
    if (!Connected()) Open();
    return FHandle != nullptr && FHandle->TableExists(TableName);
}

// ---- the rebuild ----

TQVNDatabase::RebuildSteps TQVNDatabase::CompactSteps() const {
    return {&BeforeCompact, &OnCompactProgress, &AfterCompact, kQVNCompactWaitText, false};
}

TQVNDatabase::RebuildSteps TQVNDatabase::RepairSteps() const {
    return {&BeforeRepair, &OnRepairProgress, &AfterRepair, kQVNRepairWaitText, true};
}

TQVNDatabase::RebuildSteps TQVNDatabase::ChangePasswordSteps() const {
    return {&BeforeChangePassword, &OnChangePasswordProgress, &AfterChangePassword, kQVNChangePasswordWaitText,
            false};
}

TQVNDatabase::RebuildSteps TQVNDatabase::ChangeSettingsSteps() const {
    return {&BeforeChangeDatabaseSettings, &OnChangeDatabaseSettingsProgress, &AfterChangeDatabaseSettings,
            kQVNChangeSettingsWaitText, false};
}

void TQVNDatabase::RebuildBefore(const RebuildSteps& Steps) {
    if (*Steps.Before) {
        (*Steps.Before)(this);
        return;
    }
    if (FSilentMode) return;
    FWaitWindow = QVNOpenWaitWindow(Steps.WaitText, Steps.ShowAtOnce);
}

void TQVNDatabase::RebuildProgress(const RebuildSteps& Steps, int32_t PercentDone, bool& Continue) {
    if (*Steps.Progress) {
        (*Steps.Progress)(this, PercentDone, Continue);
        return;
    }
    if (FSilentMode) return;
    if (FWaitWindow) QVNWaitWindowProgress(FWaitWindow.get(), PercentDone, Continue, Steps.ShowAtOnce);
}

void TQVNDatabase::RebuildAfter(const RebuildSteps& Steps) {
    if (*Steps.After) {
        (*Steps.After)(this);
        return;
    }
    if (!FSilentMode) QVNCloseWaitWindow(FWaitWindow);
}

// What CopyDatabase changes and puts back, also when a step raises: the
// open flags of this component, no target component left behind, and the
// rebuild's After step. Restore runs once: where the rebuild's result is
// about to take the database file's place, or else at the end.
class TQVNDatabase::RebuildState {
public:
    RebuildState(TQVNDatabase& Database, const RebuildSteps& Steps)
        : FDatabase(Database),
          FSteps(Steps),
          FSavedExclusive(Database.FExclusive),
          FSavedReadOnly(Database.FReadOnly),
          FSavedSilentMode(Database.FSilentMode) {}

    bool SavedSilentMode() const { return FSavedSilentMode; }

    void Restore() {
        if (FRestored) return;
        FRestored = true;
        Target.reset();
        FDatabase.FExclusive = FSavedExclusive;
        FDatabase.FReadOnly = FSavedReadOnly;
        FDatabase.FSilentMode = FSavedSilentMode;
        FDatabase.RebuildAfter(FSteps);
    }

    // The new database file's component.
    std::unique_ptr<TQVNDatabase> Target;

private:
    TQVNDatabase& FDatabase;
    const RebuildSteps& FSteps;
    const bool FSavedExclusive;
    const bool FSavedReadOnly;
    const bool FSavedSilentMode;
    bool FRestored = false;
};

bool TQVNDatabase::CopyDatabase(const std::string& NewDatabaseFileName, std::string& Log, bool IgnoreErrors,
                                const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm,
                                int32_t NewPageSize, int32_t NewPageCountInExtent, int32_t NewMaxConnections,
                                const RebuildSteps& Steps, const std::function<void()>& WhileSourceHeld) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    RebuildState State(*this, Steps);
    Log.clear();
    return RunWithFinish(
        [&] {
            RebuildBefore(Steps);
            CheckFreeSpaceFor(NewDatabaseFileName);
            if (!CreateRebuildTarget(State.Target, NewDatabaseFileName, NewPassword, NewCryptoAlgorithm, NewPageSize,
                                     NewPageCountInExtent, NewMaxConnections, Log, IgnoreErrors))
                return false;
            OpenAloneForRebuild(State.SavedSilentMode());
            return CopyTablesAndHandOver(State, Log, IgnoreErrors, Steps, WhileSourceHeld);
        },
        [&] { State.Restore(); });
}

void TQVNDatabase::CheckFreeSpaceFor(const std::string& NewDatabaseFileName) {
    uint64_t FreeBytes = 0;
    if (platform::FolderFreeSpace(platform::FolderOfPath(NewDatabaseFileName), FreeBytes) &&
        DatabaseFileSize(FDatabaseFileName) > FreeBytes)
        throw EQVNException(20303,
                            "There is not enough free space on drive to perform required operation with the "
                            "database file.");
}

bool TQVNDatabase::CreateRebuildTarget(std::unique_ptr<TQVNDatabase>& Target, const std::string& NewDatabaseFileName,
                                       const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm,
                                       int32_t NewPageSize, int32_t NewPageCountInExtent, int32_t NewMaxConnections,
                                       std::string& Log, bool IgnoreErrors) {
    try {
        Target = std::make_unique<TQVNDatabase>(nullptr);
        Target->SetDatabaseFileName(NewDatabaseFileName);
        Target->SetDatabaseName(MakeUniqueName("TempDatabase"));
        Target->SetSessionName(FSessionName);
        Target->SetPassword(NewPassword);
        Target->SetCryptoAlgorithm(NewCryptoAlgorithm);
        Target->SetPageSize(NewPageSize);
        Target->SetPageCountInExtent(NewPageCountInExtent);
        Target->SetMaxConnections(NewMaxConnections);
        Target->CreateDatabase();
        Target->Open();
        return true;
    } catch (const std::exception& E) {
        const std::string Text = platform::Format("Create database error: '%s'", {std::string(E.what())});
        Log += Text;
        if (!IgnoreErrors) throw EQVNException(30449, Text);
        return false;
    }
}

void TQVNDatabase::OpenAloneForRebuild(bool SavedSilentMode) {
    // The file alone, for writing: an earlier open that fell back to
    // reading beside another process must not make this one share.
    FExclusive = true;
    FReadOnly = false;
    FSilentMode = true;
    RunWithFinish([this] { Open(); }, [this, SavedSilentMode] { FSilentMode = SavedSilentMode; });
}

bool TQVNDatabase::CopyTablesAndHandOver(RebuildState& State, std::string& Log, bool IgnoreErrors,
                                         const RebuildSteps& Steps, const std::function<void()>& WhileSourceHeld) {
    const auto CloseSource = [this] {
        if (FHandle != nullptr) FHandle->SetSuppressDBHeaderErrors(false);
        Close();
    };
    bool Result = false;
    try {
        FHandle->SetSuppressDBHeaderErrors(true);
        if (CopyTablesInto(*State.Target, Log, IgnoreErrors, Steps)) {
            bool Continue = true;
            RebuildProgress(Steps, 100, Continue);
            State.Target->Close();
            State.Target->TruncateDatabase();
            Result = IgnoreErrors || Log.empty();
        }
        // The rebuild's After step comes before its result takes the
        // database file's place.
        State.Restore();
        if (Result && WhileSourceHeld) WhileSourceHeld();
    } catch (...) {
        try {
            CloseSource();
        } catch (...) {
            DropHandleQuietly();
        }
        throw;
    }
    CloseSource();
    return Result;
}

bool TQVNDatabase::CopyTablesInto(TQVNDatabase& Target, std::string& Log, bool IgnoreErrors,
                                  const RebuildSteps& Steps) {
    bool Continue = true;
    // Through the handle, so that a list that cannot be read stops the
    // rebuild instead of leaving tables out of the new file.
    std::vector<std::string> Names;
    FHandle->GetTablesList(Names);
    const int64_t Count = static_cast<int64_t>(Names.size());
    for (int64_t i = 0; i < Count; ++i) {
        CopyTableInto(Target, Names[static_cast<size_t>(i)], static_cast<int32_t>(i * 100 / Count),
                      static_cast<int32_t>((i + 1) * 100 / Count), Log, Continue, IgnoreErrors, Steps);
        if (!Continue) return false;
    }
    return true;
}

void TQVNDatabase::CopyTableInto(TQVNDatabase& Target, const std::string& Name, int32_t MinProgress,
                                 int32_t MaxProgress, std::string& Log, bool& Continue, bool IgnoreErrors,
                                 const RebuildSteps& Steps) {
    try {
        auto Table = std::make_unique<TQVNTable>(nullptr);
        Table->SetTableName(Name);
        Table->SetDatabaseName(FDatabaseName);
        Table->SetSessionName(FSessionName);
        if (IgnoreErrors) Table->RepairTable();
        Table->Open();
        Table->Close();
        Table->OnCopyProgress = [this, &Steps](platform::Component*, int32_t PercentDone, bool& Go) {
            RebuildProgress(Steps, PercentDone, Go);
        };
        Table->BeforeCopy = [](platform::Component*) {};
        Table->AfterCopy = [](platform::Component*) {};
        Table->CopyTable(Name, Log, Continue, Target.DatabaseFileName(), Target.Password(), IgnoreErrors, false, true,
                         MinProgress, MaxProgress);
    } catch (const std::exception& E) {
        const std::string Text =
            platform::Format("Problem occured while copying table '%s': '%s'", {Name, std::string(E.what())});
        Log += Text;
        if (!IgnoreErrors) throw EQVNException(20199, Text);
    }
}
