// The open-database object of a database file: connecting and disconnecting
// sessions of one or many processes, opening and closing the file's system
// structures around them, commit and rollback with the multi-user table
// locks, and the table list operations the disk tables call.
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskFileHolders.h"
#include "db/storage/QVNWaits.h"

namespace {

using TDatabaseGuard = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void RaiseNil(int32_t Code) { throw EQVNException(Code, "Pointer is nil"); }

// A system file the directory does not name: the file is damaged.
int32_t SystemFilePage(const TQVNSystemDirectory& Dir, TQVNDBFileType FileType) {
    const int32_t pageNo = Dir.GetFileFirstPageNo(FileType);
    if (pageNo < 0)
        throw EQVNException(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                            {0});
    return pageNo;
}

}  // namespace

TQVNDiskDatabaseData::TQVNDiskDatabaseData() = default;

TQVNDiskDatabaseData::~TQVNDiskDatabaseData() {
    // The tables go first: they stand on the page manager.
    TQVNDatabaseData::Free();
    CloseDatabase();
}

void TQVNDiskDatabaseData::Free() {
    TDatabaseGuard guard(FCSect);
    TQVNDatabaseData::Free();
    CloseDatabase();
}

TQVNDiskPageManager& TQVNDiskDatabaseData::OpenPageManager() {
    if (!FDiskPageManager) throw EQVNException(30399, "Error - database file is not opened.");
    return *FDiskPageManager;
}

TQVNTableListFile& TQVNDiskDatabaseData::ListFile(int32_t NilCode) {
    if (!FTableListFile) RaiseNil(NilCode);
    return *FTableListFile;
}

bool TQVNDiskDatabaseData::Encrypted() const { return FDiskPageManager && FDiskPageManager->Encrypted(); }

// ---------------------------------------------------------------------------
// Opening and closing

void TQVNDiskDatabaseData::OpenDatabase(TQVNBaseSession& Session) {
    FReadOnlySetting = FReadOnly;
    FDiskPageManager = std::make_unique<TQVNDiskPageManager>();
    FPageManager = FDiskPageManager.get();
    FMultiUser = Session.FMultiUser;
    try {
        // Another holder fails an exclusive open instead of turning it into
        // a shared read-only one.
        if (WantsFileAlone(Session)) QVNHoldDatabaseFileAlone(FDatabaseName);
        FDiskPageManager->OpenDatabase(FDatabaseName, FPassword, FReadOnly, Session.FRepairNeeded, Session.FExclusive,
                                       FMultiUser);
        Session.FMultiUser = FMultiUser;
        FPassword = *FDiskPageManager->Password();
        FPageSize = FDiskPageManager->PageSize();
        FPageCountInExtent = FDiskPageManager->DBHeader()->PageCountInExtent;
        if (TQVNDatabaseFreeSpaceManager* fsm = FDiskPageManager->FreeSpaceManager())
            fsm->SetSuppressDBHeaderErrors(FSuppressDBHeaderErrors);

        FSystemDir = std::make_unique<TQVNSystemDirectory>(FDiskPageManager.get());
        FSystemDir->LoadDirectory();
        FActiveSessionsFile = std::make_unique<TQVNActiveSessionsFile>(FDiskPageManager.get());
        FActiveSessionsFile->OpenFile(SystemFilePage(*FSystemDir, dbftActiveSessionsList));
        FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
        FTableListFile = std::make_unique<TQVNTableListFile>(FDiskPageManager.get());
        FTableListFile->OpenFile(SystemFilePage(*FSystemDir, dbftTablesList));
        FTableListFile->Load();
        FTableLockManager = std::make_unique<TQVNDatabaseTableLockManager>(FMaxSessionCount, FDiskPageManager.get());
    } catch (...) {
        CloseDatabase();
        throw;
    }
}

bool TQVNDiskDatabaseData::FindKnownLocksChain(int32_t TableID, int32_t StartPageNo, TQVNKnownChain& Chain) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    const auto it = FKnownLocksChains.find(TableID);
    if (it == FKnownLocksChains.end() || it->second.StartPageNo != StartPageNo) return false;
    Chain = it->second;
    return true;
}

void TQVNDiskDatabaseData::NoteLocksChain(int32_t TableID, const TQVNKnownChain& Chain) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    FKnownLocksChains[TableID] = Chain;
}

void TQVNDiskDatabaseData::ForgetTable(int32_t TableID) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    FKnownLocksChains.erase(TableID);
    FKnownMetadata.erase(TableID);
    FSpareManagers.erase(TableID);
}

TQVNKnownContent TQVNDiskDatabaseData::TakeKnownMetadata(int32_t TableID) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    const auto it = FKnownMetadata.find(TableID);
    if (it == FKnownMetadata.end()) return {};
    TQVNKnownContent Content = std::move(it->second);
    FKnownMetadata.erase(it);
    return Content;
}

void TQVNDiskDatabaseData::NoteMetadata(int32_t TableID, TQVNKnownContent&& Content) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    FKnownMetadata[TableID] = std::move(Content);
}

void TQVNDiskDatabaseData::ForgetMetadataSeen(int32_t TableID) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    const auto it = FKnownMetadata.find(TableID);
    if (it != FKnownMetadata.end()) it->second.Seen.Valid = false;
}

void TQVNDiskDatabaseData::KeepSpareManagers(int32_t TableID,
                                             std::shared_ptr<const TQVNKnownDefinitions> Definitions,
                                             TQVNSpareManagers&& Managers) noexcept {
    if (!Definitions || !Managers.Fields) return;
    try {
        std::lock_guard<std::mutex> guard(FKnownChainsLock);
        const auto known = FKnownMetadata.find(TableID);
        if (known == FKnownMetadata.end() || known->second.Definitions != Definitions) return;
        FSpareManagers[TableID] = TSpare{std::move(Definitions), std::move(Managers)};
    } catch (...) {
        // Not kept: the next open lays its definitions out again.
    }
}

TQVNSpareManagers TQVNDiskDatabaseData::TakeSpareManagers(
    int32_t TableID, const std::shared_ptr<const TQVNKnownDefinitions>& Definitions) {
    std::lock_guard<std::mutex> guard(FKnownChainsLock);
    const auto it = FSpareManagers.find(TableID);
    if (it == FSpareManagers.end()) return {};
    TQVNSpareManagers Managers;
    if (Definitions && it->second.Definitions == Definitions) Managers = std::move(it->second.Managers);
    FSpareManagers.erase(it);
    return Managers;
}

void TQVNDiskDatabaseData::CloseDatabase() noexcept {
    {
        // The next file opened under this object may be another one.
        std::lock_guard<std::mutex> guard(FKnownChainsLock);
        FKnownLocksChains.clear();
        FKnownMetadata.clear();
        FSpareManagers.clear();
    }
    FSystemDir.reset();
    FTableListFile.reset();
    FActiveSessionsFile.reset();
    FTableLockManager.reset();
    FSingleUserConnected = false;
    FTableListCurrent = false;
    if (FDiskPageManager) {
        try {
            FDiskPageManager->CloseDatabase();
        } catch (...) {
            // The handle is gone either way; closing reports nothing.
        }
        FPageManager = nullptr;
        FDiskPageManager.reset();
        FReadOnly = FReadOnlySetting;
    }
}

bool TQVNDiskDatabaseData::WantsFileAlone(const TQVNBaseSession& Session) {
    return Session.FExclusive && !Session.FReadOnly;
}

void TQVNDiskDatabaseData::CheckFileHeldAlone() {
    const TQVNDatabaseFile& file = FDiskPageManager->DatabaseFile();
    if (file.ShareMode() == smExclusive) return;
    // Open for writing and shared: opened before, for sessions that are not
    // this one's. Open for reading only: the file cannot be written here, or
    // a writer that came after the check before the open made the open fall
    // back; a read that denies writing tells which.
    if (file.AccessMode() == amReadWrite ||
        !QVNHoldDatabaseFile(FDatabaseName, platform::ShareMode{true, false, false, true}))
        QVNRaiseDatabaseFileInUse(FDatabaseName);
}

// ---------------------------------------------------------------------------
// Sessions

void TQVNDiskDatabaseData::ConnectSession(TQVNBaseSession& Session) {
    TDatabaseGuard guard(FCSect);
    if (!FDiskPageManager) OpenDatabase(Session);
    try {
        if (WantsFileAlone(Session)) CheckFileHeldAlone();
        if (Session.FMultiUser != FMultiUser)
            throw EQVNException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
        if (FMultiUser) {
            Session.FSessionID = FActiveSessionsFile->MultiUserConnect();
        } else {
            Session.FSessionID = 0;
            if (!FSingleUserConnected) {
                // Another process holds the file: this one may still read it.
                if (FActiveSessionsFile->SingleUserConnect()) {
                    FSingleUserConnected = true;
                    FDiskPageManager->SetSingleUserWriter(true);
                } else {
                    FReadOnly = true;
                }
            }
        }
        FSessionList.push_back(&Session);
    } catch (...) {
        // A first connection that failed leaves the file closed.
        if (FSessionList.empty()) CloseDatabase();
        throw;
    }
}

void TQVNDiskDatabaseData::DisconnectSession(TQVNBaseSession& Session) {
    TDatabaseGuard guard(FCSect);
    const auto listed = std::find(FSessionList.begin(), FSessionList.end(), &Session);
    // A session whose connection failed holds no slot of the sessions file.
    if (listed == FSessionList.end()) return;
    // Its pages and transaction locks would pass to the next session that
    // gets its id; a failure leaves the session connected.
    if (FMultiUser && Session.FInTransaction) Session.Rollback();
    try {
        if (FMultiUser) {
            FActiveSessionsFile->MultiUserDisconnect(Session.FSessionID);
        } else if (FSingleUserConnected && FSessionList.size() == 1) {
            // Others may connect to write from here on.
            FDiskPageManager->SetSingleUserWriter(false);
            FActiveSessionsFile->SingleUserDisconnect();
            FSingleUserConnected = false;
        }
    } catch (...) {
        if (!IsDesignMode()) throw;
    }
    FSessionList.erase(std::find(FSessionList.begin(), FSessionList.end(), &Session));
    if (!FSessionList.empty()) return;

    // Single-user sessions share id 0 and so one set of pages: it goes with
    // the last of them.
    std::exception_ptr failure;
    if (Session.FInTransaction) {
        try {
            Session.Rollback();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        if (FTableLockManager) FTableLockManager->Close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    CloseDatabase();
    if (failure) std::rethrow_exception(failure);
}

bool TQVNDiskDatabaseData::FreeIfNoSessionsConnected(std::unique_ptr<TQVNDatabaseData>& Owner) {
    if (Owner.get() != this)
        throw std::invalid_argument("FreeIfNoSessionsConnected: the owner does not hold this database object");
    {
        TDatabaseGuard guard(FCSect);
        if (!FSessionList.empty()) return false;
    }
    Free();
    Owner.reset();
    return true;
}

int32_t TQVNDiskDatabaseData::GetDBFileConnectionsCount() {
    if (!FActiveSessionsFile) throw EQVNException(30399, "Error - database file is not opened.");
    return FActiveSessionsFile->GetDBFileConnectionsCount();
}

// ---------------------------------------------------------------------------
// The file

void TQVNDiskDatabaseData::CreateDatabase() {
    TDatabaseGuard guard(FCSect);
    if (FDiskPageManager) throw EQVNException(20092, "Cannot create database. Database is already open");
    // A page size the header cannot hold would be cut silently.
    const uint16_t pageSize = FPageSize > 0 && FPageSize <= 0xFFFF ? static_cast<uint16_t>(FPageSize) : 0;
    const uint16_t extentPages =
        FPageCountInExtent > 0 && FPageCountInExtent <= 0xFFFF ? static_cast<uint16_t>(FPageCountInExtent) : 0;
    TQVNDiskPageManager pageManager;
    try {
        pageManager.CreateAndOpenDatabase(FDatabaseName, FPassword, pageSize, extentPages);
        TQVNSystemDirectory dir(&pageManager);
        TQVNActiveSessionsFile sessionsFile(&pageManager);
        TQVNTableListFile tableList(&pageManager);
        // The directory first: it must land on page 2.
        dir.CreateDirectory();
        dir.CreateFile(dbftActiveSessionsList, sessionsFile.CreateFile(FMaxSessionCount));
        dir.CreateFile(dbftTablesList, tableList.CreateFile());
        dir.SaveDirectory();
        pageManager.ApplyChanges(-2);
    } catch (...) {
        try {
            pageManager.CancelChanges(-2);
            pageManager.CloseDatabase();
        } catch (...) {
            // The creation's own error is the one to report.
        }
        throw;
    }
    pageManager.CloseDatabase();
}

void TQVNDiskDatabaseData::FlushBuffers() {
    if (FDiskPageManager) FDiskPageManager->DatabaseFile().FlushFileBuffers();
}

void TQVNDiskDatabaseData::TruncateDatabase() { OpenPageManager().TruncateDatabase(); }

bool TQVNDiskDatabaseData::GetSuppressDBHeaderErrors() { return FSuppressDBHeaderErrors; }

void TQVNDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
    FSuppressDBHeaderErrors = Value;
    if (FDiskPageManager)
        if (TQVNDatabaseFreeSpaceManager* fsm = FDiskPageManager->FreeSpaceManager())
            fsm->SetSuppressDBHeaderErrors(Value);
}

int32_t TQVNDiskDatabaseData::GetNewObjectId() {
    TDatabaseGuard guard(FCSect);
    const TQVNWaitSettings& waits = QVNWaitSettings();
    return OpenPageManager().GetNextObjectID(waits.ObjectIDTryCount, waits.ObjectIDDelayMS);
}

void TQVNDiskDatabaseData::LockTables() {
    TQVNDiskPageManager& pageManager = OpenPageManager();
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!CallWithRetries(waits.TablesLockTryCount, waits.TablesLockDelayMS,
                         [&pageManager] { return pageManager.LockTables(); }))
        throw EQVNException(20210, "Database tables are locked");
}

void TQVNDiskDatabaseData::UnlockTables() {
    if (!OpenPageManager().UnlockTables()) throw EQVNException(20211, "Cannot unlock database tables");
}

// ---------------------------------------------------------------------------
// Tables and transactions

TQVNTableData* TQVNDiskDatabaseData::CreateTableData(TQVNCursor& Cursor) {
    TDatabaseGuard guard(FCSect);
    // A table object lives on the open file's page manager.
    OpenPageManager();
    auto table = std::make_unique<TQVNDiskTableData>(this);
    table->SetTableName(Cursor.FTableName);
    return AddTableData(std::move(table));
}

void TQVNDiskDatabaseData::GetTablesList(TQVNStringList& List) {
    TDatabaseGuard guard(FCSect);
    if (FTableListFile) FTableListFile->GetTablesList(List);
}

void TQVNDiskDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
    TDatabaseGuard guard(FCSect);
    const bool locking = FMultiUser && FTableLockManager;
    if (locking && !FTableLockManager->AddRWLocksBeforeCommit(SessionID))
        throw EQVNException(20233, "Cannot commit changes. Locks of modified tables failed");
    TQVNDatabaseData::Commit(SessionID, DoFlushBuffers);
    if (DoFlushBuffers) FlushBuffers();
    if (locking) FTableLockManager->ClearTransactionLocks(SessionID);
}

void TQVNDiskDatabaseData::Rollback(int32_t SessionID) {
    TDatabaseGuard guard(FCSect);
    if (FMultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(SessionID);
    TQVNDatabaseData::Rollback(SessionID);
}

// The list is read again before each change: another process may have
// changed it since, and the change is saved at once so the next reader of
// the file sees it. The disk tables hold the tables lock around both.
void TQVNDiskDatabaseData::AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                                    int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo) {
    TDatabaseGuard guard(FCSect);
    FTableListCurrent = false;
    TQVNTableListFile& list = ListFile(20128);
    list.Load();
    list.AddTable(TableID, TableName, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
    list.Save();
}

void TQVNDiskDatabaseData::OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                                     int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) {
    TDatabaseGuard guard(FCSect);
    TQVNTableListFile& list = ListFile(20129);
    if (!FTableListCurrent) {
        // A list read while system changes wait to be applied may show one
        // that a failure then cancels: such a read is used once, not kept.
        const TQVNDiskPageManager& pages = OpenPageManager();
        const bool settled =
            FSingleUserConnected && !FReadOnly && !pages.TakeBackPending() && !pages.HasChanges(-2);
        list.Load();
        FTableListCurrent = settled;
    }
    list.OpenTable(TableName, TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
}

void TQVNDiskDatabaseData::RemoveTable(const std::string& TableName) {
    TDatabaseGuard guard(FCSect);
    FTableListCurrent = false;
    TQVNTableListFile& list = ListFile(20130);
    list.Load();
    list.RemoveTable(TableName);
    list.Save();
}

void TQVNDiskDatabaseData::RenameTable(const std::string& TableName, const std::string& NewTableName) {
    TDatabaseGuard guard(FCSect);
    FTableListCurrent = false;
    TQVNTableListFile& list = ListFile(20131);
    list.Load();
    list.RenameTable(TableName, NewTableName);
    list.Save();
}
