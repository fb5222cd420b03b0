// The local session, the process-wide registry of open databases, the
// services the storage engine calls up through, and the components layer's
// start-up and end.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/QVNTemporaryEngine.h"
#include "platform/data/Component.h"
#include "platform/os/CanonicalPath.h"

namespace {

// Find compares these with the session's FDatabaseName exactly as it stands and upper-cases only
// the entry's own name. A session therefore has to carry the name in upper case already; "Memory"
// would be looked up as a file.
const char kMemoryDatabaseName[] = "MEMORY";
const char kTemporaryDatabaseName[] = "TEMP";

// Also serves as the started flag: it is null before QVNComponentsStartUp and again after
// QVNComponentsEnd, and both functions return at once when there is nothing for them to do.
std::unique_ptr<TQVNOpenDatabaseRegistry> gRegistry;

TQVNOpenDatabaseRegistry& Registry() {
    if (!gRegistry) throw std::logic_error("The components layer has not been started");
    return *gRegistry;
}

// Takes the entry out of the registry and frees it once no session uses it.
void ReleaseIfUnused(TQVNOpenDatabaseRegistry& Registry, TQVNDatabaseData* DatabaseData) {
    // Callers disconnect their session first, because an entry whose session list is not empty is
    // left in place.
    if (!DatabaseData->SessionList().empty()) return;
    std::unique_ptr<TQVNDatabaseData> owned = Registry.Extract(DatabaseData);
    // Extract gives null for an object that is not registered, and then there is nothing to free.
    if (owned) owned->FreeIfNoSessionsConnected(owned);
}

// Holds no state, so the single gServices object can serve every session. The storage engine gets
// only its address, which QVNComponentsEnd takes back.
class TLocalEngineServices : public TQVNLocalEngineServices {
public:
    // The cursor is only prepared here, with its session and table name; its table data arrives
    // later through OpenTable. It keeps the address of the session, so the session has to outlive
    // it.
    std::unique_ptr<TQVNCursor> CreateLocalCursor(TQVNBaseSession& Session, const std::string& TableName) override {
        auto cursor = std::make_unique<TQVNLocalCursor>();
        cursor->FSession = &Session;
        cursor->FTableName = TableName;
        return cursor;
    }
    void OpenTable(TQVNCursor& Cursor, TQVNTableData& TableData) override {
        // The interface passes the base cursor type, but only TQVNLocalCursor takes table data
        // here, so any other kind is refused with an exception.
        auto* local = dynamic_cast<TQVNLocalCursor*>(&Cursor);
        if (!local) throw std::invalid_argument("OpenTable: not a cursor of the local engine");
        local->OpenTable(TableData);
    }
    std::unique_ptr<TQVNBaseBLOBStream> CreateBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> TemporaryStream,
                                                         TQVNCursor& Cursor, TQVNBLOBOpenMode OpenMode,
                                                         int32_t FieldNo) override {
        // Ownership of the temporary stream moves into the new stream, while the cursor is passed
        // by address and stays with its owner.
        return std::make_unique<TQVNLocalBLOBStream>(std::move(TemporaryStream), &Cursor, OpenMode, FieldNo);
    }
};

TLocalEngineServices gServices;

// Field, definition, parameter and component names match as the engine's
// own names do, so a name found by SQL is found by the components too.
int CompareNamesByCollation(std::string_view A, std::string_view B) { return QVNCompareAnsiNames(A, B); }

}  // namespace

// ---- registry ----

TQVNOpenDatabaseRegistry::~TQVNOpenDatabaseRegistry() { FreeAll(); }

// Two spellings of a path that resolve to the same canonical path give the same key, so they lead
// to one entry instead of opening the file twice.
std::string TQVNOpenDatabaseRegistry::FileKey(const std::string& FileName) {
    return platform::CanonicalFilePath(FileName);
}

TQVNDatabaseData* TQVNOpenDatabaseRegistry::Add(std::unique_ptr<TQVNDatabaseData> DatabaseData) {
    std::lock_guard guard(FLock);
    // The in-process kinds are found by name, a file by where it is.
    const bool inProcess = !dynamic_cast<TQVNDiskDatabaseData*>(DatabaseData.get());
    // FKeys runs parallel to FList: index i in both describes the same database, so each insertion
    // and removal has to touch both. An empty key marks an in-process database.
    FKeys.push_back(inProcess ? std::string() : FileKey(DatabaseData->DatabaseName()));
    FList.push_back(std::move(DatabaseData));
    return FList.back().get();
}

// Takes FLock although FindOrCreate calls it with FLock already held, so the mutex has to be one
// that the same thread can lock again.
TQVNDatabaseData* TQVNOpenDatabaseRegistry::Find(const TQVNBaseSession& Session) {
    std::lock_guard guard(FLock);
    const std::string& name = Session.FDatabaseName;
    if (name == kMemoryDatabaseName || name == kTemporaryDatabaseName) {
        // The session name plays no part here, so all sessions that name MEMORY share one entry,
        // and likewise for TEMP.
        for (size_t i = 0; i < FList.size(); ++i)
            if (FKeys[i].empty() && UpperCaseAnsiText(FList[i]->DatabaseName()) == name) return FList[i].get();
        return nullptr;
    }
    const std::string key = FileKey(Session.FDatabaseFileName);
    const std::string sessionName = UpperCaseAnsiText(Session.FSessionName);
    // A file entry is shared only if both the path key and the session name match, the latter
    // without regard to case. Sessions "Main" and "MAIN" on one file share an entry; "Main" and
    // "Other" get one each.
    for (size_t i = 0; i < FList.size(); ++i)
        if (!FKeys[i].empty() && FKeys[i] == key && UpperCaseAnsiText(FList[i]->SessionName()) == sessionName)
            return FList[i].get();
    return nullptr;
}

TQVNDatabaseData* TQVNOpenDatabaseRegistry::FindOrCreate(TQVNLocalSession& Session) {
    std::lock_guard guard(FLock);
    if (TQVNDatabaseData* found = Find(Session)) return found;
    // The settings of the first session shape the entry. A later session that finds it does not
    // change them; SetConnected copies the entry's values back into that session instead.
    auto disk = std::make_unique<TQVNDiskDatabaseData>();
    disk->SetDatabaseName(Session.FDatabaseFileName);
    disk->SetReadOnly(Session.FReadOnly);
    disk->SetMaxSessionCount(Session.FMaxSessionCount);
    disk->SetPassword(*Session.Password());
    disk->SetPageSize(Session.PageSize());
    disk->SetPageCountInExtent(Session.PageCountInExtent());
    disk->SetSessionName(Session.FSessionName);
    return Add(std::move(disk));
}

// Hands ownership to the caller, so the object dies with the returned pointer unless the caller
// keeps it. The result is null if the object is not in the list.
std::unique_ptr<TQVNDatabaseData> TQVNOpenDatabaseRegistry::Extract(TQVNDatabaseData* DatabaseData) {
    std::lock_guard guard(FLock);
    for (size_t i = 0; i < FList.size(); ++i) {
        if (FList[i].get() != DatabaseData) continue;
        std::unique_ptr<TQVNDatabaseData> owned = std::move(FList[i]);
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
        FKeys.erase(FKeys.begin() + static_cast<std::ptrdiff_t>(i));
        return owned;
    }
    return nullptr;
}

void TQVNOpenDatabaseRegistry::Remove(TQVNDatabaseData* DatabaseData) noexcept {
    // The object is being freed by whoever holds it: forget it, never free it.
    std::lock_guard guard(FLock);
    for (size_t i = 0; i < FList.size(); ++i) {
        if (FList[i].get() != DatabaseData) continue;
        // The pointer has to be released before the erase, since erasing a unique_ptr that still
        // owns the object would delete it a second time.
        static_cast<void>(FList[i].release());
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
        FKeys.erase(FKeys.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void TQVNOpenDatabaseRegistry::FreeAll() noexcept {
    std::lock_guard guard(FLock);
    while (!FList.empty()) {
        // Extracting shortens the list on each pass, which ends the loop, and keeps Find from
        // handing out a database that is being closed.
        std::unique_ptr<TQVNDatabaseData> first = Extract(FList.front().get());
        // A session that outlives its database must not reach it again.
        const std::vector<TQVNBaseSession*> sessions = first->SessionList();
        for (TQVNBaseSession* session : sessions) {
            try {
                first->DisconnectSession(*session);
            } catch (...) {
                // Freeing the object below closes what is left.
            }
            if (auto* local = dynamic_cast<TQVNLocalSession*>(session)) local->FDatabaseData = nullptr;
        }
        try {
            first->Free();
        } catch (...) {
            // The object's destructor does what Free could not.
        }
    }
}

int32_t TQVNOpenDatabaseRegistry::Count() {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FList.size());
}

TQVNDatabaseData* TQVNOpenDatabaseRegistry::Entry(int32_t Index) {
    std::lock_guard guard(FLock);
    // An index out of range throws std::out_of_range. So does a negative one, since -1 becomes a
    // huge size_t.
    return FList.at(static_cast<size_t>(Index)).get();
}

// Null while the components layer is not started. The registry stays owned by this file.
TQVNOpenDatabaseRegistry* OpenDatabaseList() { return gRegistry.get(); }

// ---- session ----

TQVNLocalSession::TQVNLocalSession() { FMaxSessionCount = kQVNDefaultMaxConnections; }

TQVNLocalSession::~TQVNLocalSession() {
    try {
        SetConnected(false);
    } catch (...) {
        // A destructor cannot report it.
    }
}

TQVNDiskDatabaseData* TQVNLocalSession::DiskDatabaseData() const {
    // Null for a session that is not connected as well as for one on MEMORY or TEMP, so one null
    // test in the callers covers both cases.
    return dynamic_cast<TQVNDiskDatabaseData*>(FDatabaseData);
}

bool TQVNLocalSession::GetConnected() { return FDatabaseData != nullptr; }

void TQVNLocalSession::SetConnected(bool Value) {
    // Returning before Registry() matters at the end of the program: FreeAll has cleared
    // FDatabaseData, so a session destroyed after QVNComponentsEnd stops here instead of meeting
    // the exception for a missing registry.
    if (Value == (FDatabaseData != nullptr)) return;
    TQVNOpenDatabaseRegistry& registry = Registry();
    // Held over the whole sequence, so that no other session can join or release the entry between
    // finding it, connecting to it and checking the password.
    std::lock_guard guard(registry.Mutex());
    const auto disconnect = [&](TQVNDatabaseData* databaseData) {
        // The session lets go of the object whatever happens next: it may be
        // freed below, or later by the last other session.
        FDatabaseData = nullptr;
        databaseData->DisconnectSession(*this);
        // Only file entries go when their last session leaves. MEMORY and TEMP stay registered
        // until the registry is emptied, as FindOrCreate can make nothing but file entries.
        if (dynamic_cast<TQVNDiskDatabaseData*>(databaseData)) ReleaseIfUnused(registry, databaseData);
    };
    if (!Value) {
        disconnect(FDatabaseData);
        return;
    }
    TQVNDatabaseData* databaseData = registry.FindOrCreate(*this);
    try {
        databaseData->ConnectSession(*this);
    } catch (...) {
        // An entry the failed connection made (a wrong password, a missing
        // file) must not stay, or it would keep the failed settings.
        if (dynamic_cast<TQVNDiskDatabaseData*>(databaseData)) ReleaseIfUnused(registry, databaseData);
        throw;
    }
    // Set only once ConnectSession has succeeded, so GetConnected stays false after a failed
    // attempt.
    FDatabaseData = databaseData;
    FReadOnly = databaseData->ReadOnly();
    TQVNDiskDatabaseData* disk = DiskDatabaseData();
    // The in-process kinds end here: they take over the read-only state above but have no password
    // or page settings to copy.
    if (!disk) return;
    const std::string& stored = disk->Password()->Password;
    // This matters when the session joins an entry that is already open. If the entry holds "red"
    // and the session brings "blue", FindOrCreate still returns the entry, and the mismatch is
    // caught here. The reference stored points into the disk object, which disconnect may free, so
    // it must not be read after that call.
    if (disk->Encrypted() && !stored.empty() && FPassword.Password != stored) {
        // A refused session holds nothing: neither the database object nor,
        // in multi-user mode, a session id of the file.
        try {
            disconnect(databaseData);
        } catch (...) {
            // The refusal is the error to report.
        }
        throw EQVNException(20298, "Database password is invalid.");
    }
    // The open database decides, not the session's wishes: a session that asked for another page
    // size or session limit than the entry has ends up with the entry's values.
    FPassword = *disk->Password();
    FPageSize = disk->PageSize();
    FPageCountInExtent = disk->PageCountInExtent();
    FMaxSessionCount = disk->MaxSessionCount();
}

bool TQVNLocalSession::GetSuppressDBHeaderErrors() {
    TQVNDiskDatabaseData* disk = DiskDatabaseData();
    return disk && disk->GetSuppressDBHeaderErrors();
}

void TQVNLocalSession::SetSuppressDBHeaderErrors(bool Value) {
    if (TQVNDiskDatabaseData* disk = DiskDatabaseData()) disk->SetSuppressDBHeaderErrors(Value);
}

void TQVNLocalSession::CreateDatabase() {
    TQVNOpenDatabaseRegistry& registry = Registry();
    std::lock_guard guard(registry.Mutex());
    // MEMORY and TEMP are registered at start-up, so asking to create them ends in this error too.
    if (registry.Find(*this)) throw EQVNException(20092, "Cannot create database. Database is already open");
    TQVNDatabaseData* databaseData = registry.FindOrCreate(*this);
    // The session points at the entry only while the file is being created. The release step
    // clears the pointer and drops the unused entry, so the session is not connected afterwards
    // and has to connect separately.
    FDatabaseData = databaseData;
    const auto release = [&] {
        FDatabaseData = nullptr;
        ReleaseIfUnused(registry, databaseData);
    };
    RunWithFinish([&] { databaseData->CreateDatabase(); }, release);
}

void TQVNLocalSession::DeleteDatabase() {}

void TQVNLocalSession::RenameDatabase(const std::string&) {}

TQVNDatabaseData* TQVNLocalSession::EntryDatabaseData() {
    if (FDatabaseData) return FDatabaseData;
    // Not connected: only an entry that exists is asked, none is made.
    TQVNOpenDatabaseRegistry& registry = Registry();
    // Lets an unconnected session see the tables of a database that another session holds open, or
    // of MEMORY and TEMP. With no entry, GetTablesList leaves its list untouched and TableExists
    // returns false.
    return registry.Find(*this);
}

void TQVNLocalSession::GetTablesList(std::vector<std::string>& List) {
    if (TQVNDatabaseData* databaseData = EntryDatabaseData()) databaseData->GetTablesList(List);
}

bool TQVNLocalSession::TableExists(const std::string& TableName) {
    TQVNDatabaseData* databaseData = EntryDatabaseData();
    return databaseData && databaseData->TableExists(TableName);
}

// Only marks the session. The database object is first called at Commit or Rollback, which pass
// FSessionID to tell whose changes are meant.
void TQVNLocalSession::StartTransaction() { FInTransaction = true; }

void TQVNLocalSession::Commit(bool DoFlushBuffers) {
    if (!FInTransaction)
        throw EQVNException(20229, "Database is not within a transaction. Cannot perform operation");
    if (FDatabaseData) FDatabaseData->Commit(FSessionID, DoFlushBuffers);
    // Cleared only after the database's Commit has returned. If that throws, the session still
    // counts as in a transaction and Rollback remains possible.
    FInTransaction = false;
}

void TQVNLocalSession::Rollback() {
    if (!FInTransaction)
        throw EQVNException(20229, "Database is not within a transaction. Cannot perform operation");
    if (FDatabaseData) FDatabaseData->Rollback(FSessionID);
    FInTransaction = false;
}

void TQVNLocalSession::FlushBuffers() {
    if (FDatabaseData) FDatabaseData->FlushBuffers();
}

void TQVNLocalSession::TruncateDatabase() {
    if (TQVNDiskDatabaseData* disk = DiskDatabaseData()) disk->TruncateDatabase();
}

int32_t TQVNLocalSession::GetDBFileConnectionsCount() {
    TQVNDiskDatabaseData* disk = DiskDatabaseData();
    return disk ? disk->GetDBFileConnectionsCount() : 0;
}

// ---- start-up and end ----

void QVNComponentsStartUp() {
    if (gRegistry) return;
    gRegistry = std::make_unique<TQVNOpenDatabaseRegistry>();
    SetQVNOpenDatabaseList(gRegistry.get());
    // Both in-process entries are added before any session exists, so Find can rely on them when a
    // session names MEMORY or TEMP.
    gRegistry->Add(std::make_unique<TQVNMemoryDatabaseData>());
    gRegistry->Add(std::make_unique<TQVNTemporaryDatabaseData>());
    SetIsDesignMode(false);
    platform::SetNameCompare(&CompareNamesByCollation);
    CreateSessionList();
    SetQVNLocalEngineServices(&gServices);
}

void QVNComponentsEnd() {
    if (!gRegistry) return;
    // The sessions close their databases while the registry still holds them.
    FreeSessionList();
    gRegistry->FreeAll();
    SetQVNLocalEngineServices(nullptr);
    SetQVNOpenDatabaseList(nullptr);
    gRegistry.reset();
    platform::SetNameCompare(nullptr);
}
