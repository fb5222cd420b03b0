/*
 * Keeps the process's sessions in one list and, in each session, the databases attached to it.
 * CreateSessionList must run before a session is constructed, because the constructor enters the
 * session in that list; the first to enter becomes the default session. A name leads to a session
 * and then to a database, which is opened with a reference count and closed or freed when the last
 * reference is handed back, unless it keeps its connection. Starting, stopping and finding
 * databases by name share one recursive process-wide lock, while the list has its own.
 */
#include <algorithm>
#include <string>

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainDataSet.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "platform/text/Format.h"

// Session and database names match ignoring the case of ASCII letters only,
// whatever collation the other component names use; a CP932 double-byte
// character compares byte for byte, since its trail byte may be a letter.
bool SameComponentName(std::string_view A, std::string_view B) { return SameUpperCaseAnsiText(A, B); }

namespace {

// Owned through CreateSessionList and FreeSessionList; null outside that span.
TQVNSessionList* gSessionList = nullptr;
// Does not own the session: the list's destructor deletes it, and the session's own destructor
// clears this pointer.
TQVNSession* gDefaultSession = nullptr;
// Has to be recursive: StartSession, for one, starts the default session while it already holds
// this lock.
std::recursive_mutex gSessionLock;
// The default session's manager is owned here, whereas another session owns its manager in
// FOwnHandle.
std::unique_ptr<TQVNSessionComponentManager> gDefaultSessionHandle;
// A borrowed pointer to one of the session managers, so whatever frees a manager must also move or
// clear it.
TQVNSessionComponentManager* gCurrentSessionHandle = nullptr;

// Raises when no list exists. The session destructor therefore tests gSessionList itself, since it
// must not throw.
TQVNSessionList& TheSessionList() {
    if (gSessionList == nullptr) platform::DatabaseError("The session list does not exist");
    return *gSessionList;
}

// Only code -8 passes the caller's Message through; the other listed codes replace it with a fixed
// text, and an unlisted code gives an empty one.
std::string EngineErrorText(int32_t Code, const std::string& Message) {
    switch (Code) {
        case -1: return "Error adding record";
        case -2: return "Error updating record";
        case -3: return "Error deleting record";
        case -4: return "Error updating record - record was modified by other process";
        case -5: return "Error deleting record - record was modified by other process";
        case -6: return "Error updating record - record was deleted by other process";
        case -7: return "Error deleting record - record was deleted by other process";
        case -8: return Message;
        case -9: return "Cannot update record in temporary mode";
        case -10: return "Cannot delete record in temporary mode";
        case -11: return "Cannot cancel operation in temporary mode";
        case -12: return "Record is locked";
        case -13: return "Table is locked";
        default: return std::string();
    }
}

}  // namespace

// ---- engine error ----

EQVNEngineError::EQVNEngineError(int32_t ErrorCode, const std::string& ErrMessage)
    : platform::EDatabaseError(std::string()),
      FErrorCode(ErrorCode),
      FErrorMessage(EngineErrorText(ErrorCode, ErrMessage)) {
    // For code -12 the message ends in "# -12 Record is locked".
    SetMessage("Quorvane Engine Error # " + std::to_string(ErrorCode) + " " + FErrorMessage);
}

// ---- process-wide state ----

TQVNSessionList* SessionList() { return gSessionList; }
TQVNSession* DefaultSession() { return gDefaultSession; }
std::recursive_mutex& SessionLock() { return gSessionLock; }
TQVNSessionComponentManager* DefaultSessionHandle() { return gDefaultSessionHandle.get(); }
TQVNSessionComponentManager* CurrentSessionHandle() { return gCurrentSessionHandle; }

void CreateSessionList() {
    if (gSessionList != nullptr) return;
    // The list has to exist before the session is made, as the constructor raises without it.
    // Being first on the list is what makes this session the default one.
    gSessionList = new TQVNSessionList();
    gDefaultSession = new TQVNSession(nullptr);
    gDefaultSession->SetSessionName("Default");
}

void FreeSessionList() noexcept {
    // The list stays reachable while its sessions go, so that each can take
    // itself off it and move its databases to the default session (freed last).
    delete gSessionList;
    gSessionList = nullptr;
    gDefaultSession = nullptr;
    gDefaultSessionHandle.reset();
    gCurrentSessionHandle = nullptr;
}

// ---- session list ----

TQVNSessionList::TQVNSessionList() = default;

TQVNSessionList::~TQVNSessionList() {
    // Held while sessions are deleted, and each of them locks FLock again in RemoveSession on the
    // same thread, so FLock must be recursive. Deleting from the back leaves the default session,
    // the first entry, until last.
    std::lock_guard guard(FLock);
    while (!FSessions.empty()) {
        TQVNSession* last = FSessions.back();
        delete last;
        // A session takes itself off; this keeps the loop finite if it did not.
        if (!FSessions.empty() && FSessions.back() == last) FSessions.pop_back();
    }
}

void TQVNSessionList::AddSession(TQVNSession* Session) {
    std::lock_guard guard(FLock);
    if (FSessions.empty()) Session->FDefault = true;
    FSessions.push_back(Session);
}

// A session that is not on the list is ignored.
void TQVNSessionList::RemoveSession(TQVNSession* Session) {
    std::lock_guard guard(FLock);
    auto it = std::find(FSessions.begin(), FSessions.end(), Session);
    if (it != FSessions.end()) FSessions.erase(it);
}

int32_t TQVNSessionList::Count() {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FSessions.size());
}

TQVNSession* TQVNSessionList::Sessions(int32_t Index) {
    std::lock_guard guard(FLock);
    if (Index < 0 || Index >= static_cast<int32_t>(FSessions.size()))
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {Index}));
    return FSessions[static_cast<size_t>(Index)];
}

// The null test matters: without it a closed session would match when there is no current handle
// either. Answers null when no listed session owns the current handle.
TQVNSession* TQVNSessionList::CurrentSession() {
    std::lock_guard guard(FLock);
    for (TQVNSession* session : FSessions)
        if (session->FHandle != nullptr && session->FHandle == gCurrentSessionHandle) return session;
    return nullptr;
}

// Value must not be null. Asking for its handle starts a session that is still closed.
void TQVNSessionList::SetCurrentSession(TQVNSession* Value) { gCurrentSessionHandle = Value->Handle(); }

TQVNSession* TQVNSessionList::FindSession(const std::string& SessionName) {
    if (SessionName.empty()) return gDefaultSession;
    // Statements name the default session most of the time. Names are unique
    // and the default session is the first on the list, so a name it has as
    // given settles the search without the list's lock.
    if (gDefaultSession != nullptr && gDefaultSession->SessionName() == SessionName) return gDefaultSession;
    std::lock_guard guard(FLock);
    for (TQVNSession* session : FSessions)
        if (SameComponentName(session->SessionName(), SessionName)) return session;
    return nullptr;
}

// Differs from FindSession in raising for an unknown name instead of answering null. An empty name
// still answers the default session, which may be null.
TQVNSession* TQVNSessionList::GetSessionByName(const std::string& SessionName) {
    if (SessionName.empty()) return gDefaultSession;
    TQVNSession* session = FindSession(SessionName);
    if (session == nullptr) throw EQVNException(20002, "Invalid session name '%s'", {SessionName});
    return session;
}

void TQVNSessionList::GetSessionNames(std::vector<std::string>& List) {
    std::lock_guard guard(FLock);
    List.clear();
    for (TQVNSession* session : FSessions) List.push_back(session->SessionName());
}

TQVNSession* TQVNSessionList::OpenSession(const std::string& SessionName) {
    TQVNSession* session = FindSession(SessionName);
    if (session == nullptr) {
        // Held by the unique_ptr until the name is accepted, so a refused name frees the session
        // again. Once released it has no owner component, but the constructor has put it on the
        // list, whose destructor deletes what is left there.
        auto made = std::make_unique<TQVNSession>(nullptr);
        made->SetSessionName(SessionName);
        session = made.release();
    }
    session->SetActive(true);
    return session;
}

// Hands out the lowest free number: with 0 and 2 taken it gives 1, and with 0 to 2 taken it
// appends 3. It takes no lock itself; callers hold gSessionLock.
int32_t TQVNSessionList::TakeSessionNumber() {
    auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    const auto number = static_cast<int32_t>(it - FSessionNumbers.begin());
    if (it == FSessionNumbers.end())
        FSessionNumbers.push_back(true);
    else
        *it = true;
    return number;
}

// Numbers outside the table, such as the -1 of a session without one, are ignored.
void TQVNSessionList::ReleaseSessionNumber(int32_t Number) {
    if (Number >= 0 && Number < static_cast<int32_t>(FSessionNumbers.size()))
        FSessionNumbers[static_cast<size_t>(Number)] = false;
}

// ---- session ----

TQVNSession::TQVNSession(platform::Component* AOwner) : platform::Component(AOwner) {
    // Checked before the session is listed: if this raises, the list holds no pointer to a session
    // that was never completed.
    ValidateAutoSession(AOwner, false);
    TheSessionList().AddSession(this);
}

TQVNSession::~TQVNSession() {
    Destroying();
    ReleaseStatementKeep();
    try {
        SetActive(false);
    } catch (...) {
        // A destructor cannot report it; the handle goes all the same.
        FOwnHandle.reset();
        if (FDefault) gDefaultSessionHandle.reset();
        FHandle = nullptr;
    }
    // Databases the session made go while it can still take them off its
    // list; the others outlive it in the default session.
    DestroyComponents();
    // Detach runs over a copy with FDatabases already emptied, so changes to the member list
    // cannot disturb the loop.
    const std::vector<TQVNDatabase*> others = FDatabases;
    FDatabases.clear();
    for (TQVNDatabase* database : others) database->Detach(this);
    // FSessionNumber keeps its value after automatic naming is switched off, although the number
    // has been given back by then. The FAutoSessionName test prevents releasing a number that may
    // now belong to another session.
    if (FSessionNumber >= 0 && FAutoSessionName && gSessionList != nullptr) {
        std::lock_guard lock(gSessionLock);
        gSessionList->ReleaseSessionNumber(FSessionNumber);
    }
    // Off the quick look-up first, then off the list.
    if (gDefaultSession == this) gDefaultSession = nullptr;
    if (gSessionList != nullptr) gSessionList->RemoveSession(this);
}

void TQVNSession::SetActive(bool Value) {
    if (Value != Active()) StartSession(Value);
}

// Starts or stops the session under the process-wide lock. Call it through SetActive, which
// filters out requests for the state the session is already in; a second start here would replace
// the manager in use.
void TQVNSession::StartSession(bool Value) {
    std::lock_guard lock(gSessionLock);
    if (Value) {
        // Runs before the name is checked, so a handler can still supply the session name.
        if (OnStartup) OnStartup(this);
        if (FSessionName.empty()) platform::DatabaseError("Session name missing", this);
        // Another session never starts without the default one; this call re-enters StartSession
        // with the lock held.
        if (!FDefault && gDefaultSession != nullptr) gDefaultSession->SetActive(true);
        if (FDefault) {
            if (!gDefaultSessionHandle) gDefaultSessionHandle = std::make_unique<TQVNSessionComponentManager>();
            FHandle = gDefaultSessionHandle.get();
        } else {
            FOwnHandle = std::make_unique<TQVNSessionComponentManager>();
            FHandle = FOwnHandle.get();
        }
        return;
    }
    ReleaseStatementKeep();
    // Makes this session the current one while its databases are closed below.
    gCurrentSessionHandle = FHandle;
    // Runs from the back and tests the index again, because deleting or closing one database may
    // take others off the list too. Temporary databases are freed, the others only closed.
    for (size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TQVNDatabase* database = FDatabases[i];
        if (database->Temporary())
            delete database;
        else
            database->Close();
    }
    // The current pointer must not outlive the manager it points to: it becomes null after the
    // default session stops, and goes back to the default manager, or null, after another one
    // does.
    if (FDefault) {
        gDefaultSessionHandle.reset();
        if (gCurrentSessionHandle == FHandle) gCurrentSessionHandle = nullptr;
    } else {
        FOwnHandle.reset();
        gCurrentSessionHandle = gDefaultSessionHandle.get();
    }
    FHandle = nullptr;
}

// Not a plain getter: an open session becomes the current one, and a closed session is started,
// with whatever errors that raises.
TQVNSessionComponentManager* TQVNSession::Handle() {
    if (FHandle != nullptr)
        gCurrentSessionHandle = FHandle;
    else
        SetActive(true);
    return FHandle;
}

// On return the lock is held and must be given back through UnlockSession. If the session cannot
// be started, the lock is released before the exception leaves, so the caller must not unlock
// then.
void TQVNSession::LockSession() {
    gSessionLock.lock();
    try {
        Handle();
    } catch (...) {
        gSessionLock.unlock();
        throw;
    }
}

void TQVNSession::UnlockSession() { gSessionLock.unlock(); }

// With automatic naming on, only UpdateAutoSessionName gets past the first test, by raising its
// flag. The session must be inactive and the name unused; changing just the letter case of its own
// name is allowed, as the search then finds this session. An empty name is accepted here but
// refused at start.
void TQVNSession::SetSessionName(const std::string& Value) {
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        platform::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
    CheckInactive();
    if (!Value.empty()) {
        TQVNSession* other = TheSessionList().FindSession(Value);
        if (other != nullptr && other != this)
            platform::DatabaseError(platform::Format("Duplicate session name '%s'", {Value}), this);
    }
    FSessionName = Value;
}

void TQVNSession::SetName(const std::string& NewName) {
    platform::Component::SetName(NewName);
    // The automatic name is built from the component name, so it has to follow a change of it.
    if (FAutoSessionName) UpdateAutoSessionName();
}

// Switching on requires an inactive session that is the only one on its owner. The property is set
// last, so a failure on the way leaves it off; switching off keeps the current session name.
void TQVNSession::SetAutoSessionName(bool Value) {
    if (Value == FAutoSessionName) return;
    if (Value) {
        CheckInactive();
        ValidateAutoSession(Owner(), true);
        FSessionNumber = -1;
        {
            std::lock_guard lock(gSessionLock);
            FSessionNumber = TheSessionList().TakeSessionNumber();
        }
        try {
            UpdateAutoSessionName();
        } catch (...) {
            // The number goes back so that a failed attempt does not use it up.
            std::lock_guard lock(gSessionLock);
            TheSessionList().ReleaseSessionNumber(FSessionNumber);
            FSessionNumber = -1;
            throw;
        }
    } else if (FSessionNumber >= 0) {
        std::lock_guard lock(gSessionLock);
        TheSessionList().ReleaseSessionNumber(FSessionNumber);
    }
    FAutoSessionName = Value;
}

void TQVNSession::UpdateAutoSessionName() {
    FUpdatingAutoSessionName = true;
    try {
        // Numbers count from 0 and names from 1: a component "Main" with number 0 becomes
        // "Main_1".
        SetSessionName(platform::Format("%s_%d", {Name(), FSessionNumber + 1}));
    } catch (...) {
        // The flag is lowered on failure too; left up, it would let later callers rename an
        // automatically named session.
        FUpdatingAutoSessionName = false;
        throw;
    }
    FUpdatingAutoSessionName = false;
    UpdateAutoSessionNames();
}

// Hands the session name to the datasets and databases of the same owner, leaving alone those
// whose name already matches apart from ASCII case. Without an owner there is nothing to update.
void TQVNSession::UpdateAutoSessionNames() {
    platform::Component* owner = Owner();
    if (owner == nullptr) return;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        platform::Component* component = owner->Components(i);
        if (auto* dataSet = dynamic_cast<TQVNDataSet*>(component)) {
            if (!SameComponentName(dataSet->SessionName(), FSessionName)) dataSet->SetSessionName(FSessionName);
        } else if (auto* database = dynamic_cast<TQVNDatabase*>(component)) {
            if (!SameComponentName(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
        }
    }
}

// With AllSessions, another session on the owner is refused whatever its settings; this guards
// switching automatic naming on. Without it, only a sibling that already names itself
// automatically is refused, which guards adding a session.
void TQVNSession::ValidateAutoSession(platform::Component* AOwner, bool AllSessions) {
    if (AOwner == nullptr) return;
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TQVNSession*>(AOwner->Components(i));
        if (other == nullptr || other == this) continue;
        if (AllSessions)
            platform::DatabaseError(
                "Cannot enable AutoSessionName property with more than one session on a form or data-module", this);
        if (other->FAutoSessionName)
            platform::DatabaseError(
                platform::Format(
                    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
                    {other->Name()}),
                this);
    }
}

void TQVNSession::Notification(platform::Component* AComponent, platform::TOperation Operation) {
    platform::Component::Notification(AComponent, Operation);
    // Only insertions matter here, and only to an automatically named session, which adopts
    // datasets and databases as they arrive.
    if (!FAutoSessionName || Operation != platform::opInsert) return;
    if (auto* dataSet = dynamic_cast<TQVNDataSet*>(AComponent)) {
        // An open dataset keeps the session it has until it closes.
        if (!dataSet->Active()) dataSet->SetSessionName(FSessionName);
        return;
    }
    auto* database = dynamic_cast<TQVNDatabase*>(AComponent);
    if (database == nullptr || database->FSession == this) return;
    // The database joins this session's list as well as naming it, so that
    // no list keeps it after it is freed.
    std::lock_guard lock(gSessionLock);
    if (database->FSession != nullptr) database->FSession->RemoveDatabase(database);
    database->FSession = this;
    database->FSessionName = FSessionName;
    AddDatabase(database);
}

// Takes no lock itself; Notification calls it with gSessionLock held.
void TQVNSession::AddDatabase(TQVNDatabase* Database) {
    FDatabases.push_back(Database);
    DBNotification(dbAdd, Database);
}

void TQVNSession::RemoveDatabase(TQVNDatabase* Database) {
    {
        // The inner scope ends this method's hold on the lock before the handler is told. A caller
        // such as Notification still holds its own. The event is sent even when the database was
        // not on the list.
        std::lock_guard lock(gSessionLock);
        auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
        if (it != FDatabases.end()) FDatabases.erase(it);
    }
    DBNotification(dbRemove, Database);
}

void TQVNSession::SetStatementKeep(std::unique_ptr<TStatementKeep> Keep) {
    ReleaseStatementKeep();
    FStatementKeep = std::move(Keep);
}

void TQVNSession::ReleaseStatementKeep() noexcept {
    // Out of reach first: what its release closes may tell the session.
    std::unique_ptr<TStatementKeep> gone = std::move(FStatementKeep);
    try {
        gone.reset();
    } catch (...) {
    }
}

void TQVNSession::DBNotification(TQVNDatabaseEvent DBEvent, TQVNDatabase* Param) {
    // The kept statements go before OnDBNotify hears of the close.
    if (DBEvent == dbClose) ReleaseStatementKeep();
    if (OnDBNotify) OnDBNotify(DBEvent, Param);
}

void TQVNSession::CheckInactive() {
    if (Active()) platform::DatabaseError("Cannot perform this operation on an active session", this);
}

// With no owner given, the search is by name alone.
TQVNDatabase* TQVNSession::FindDatabase(const std::string& DatabaseName) {
    std::lock_guard lock(gSessionLock);
    return FindDatabaseLocked(DatabaseName, nullptr);
}

// The caller holds gSessionLock. A match needs the same owner and a shared handle as well as the
// name; a null owner matches nothing.
TQVNDatabase* TQVNSession::FindOwnedDatabaseLocked(const std::string& DatabaseName,
                                                   platform::Component* AOwner) const {
    if (AOwner != nullptr)
        for (TQVNDatabase* database : FDatabases)
            if (database->Owner() == AOwner && database->HandleShared() &&
                SameComponentName(database->DatabaseName(), DatabaseName))
                return database;
    return nullptr;
}

TQVNDatabase* TQVNSession::FindNamedDatabaseLocked(const std::string& DatabaseName) const {
    // A database without a name can match an empty DatabaseName only if it is temporary.
    for (TQVNDatabase* database : FDatabases)
        if ((!database->DatabaseName().empty() || database->Temporary()) &&
            SameComponentName(database->DatabaseName(), DatabaseName))
            return database;
    return nullptr;
}

TQVNDatabase* TQVNSession::FindDatabaseLocked(const std::string& DatabaseName, platform::Component* AOwner) const {
    // A shared database of the given owner wins over the first one in the list with that name.
    if (TQVNDatabase* owned = FindOwnedDatabaseLocked(DatabaseName, AOwner)) return owned;
    return FindNamedDatabaseLocked(DatabaseName);
}

// Opens a database that already exists and counts one reference; null means that nothing was
// opened or counted. The DataSet search only decides whether to go on, while the one returned is
// chosen by AOwner and then by name.
TQVNDatabase* TQVNSession::OpenFoundDatabase(const std::string& DatabaseName, platform::Component* DataSet,
                                             platform::Component* AOwner) {
    std::lock_guard lock(gSessionLock);
    // Both searches end in the same search by name, made once.
    const TQVNDatabase* ownedByDataSet = FindOwnedDatabaseLocked(DatabaseName, DataSet);
    TQVNDatabase* named = FindNamedDatabaseLocked(DatabaseName);
    if (ownedByDataSet == nullptr && named == nullptr) return nullptr;
    TQVNDatabase* database = FindOwnedDatabaseLocked(DatabaseName, AOwner);
    if (database == nullptr) database = named;
    // Reached when only the search by DataSet succeeded: that database is not handed to a
    // different owner.
    if (database == nullptr) return nullptr;
    database->Open();
    // Counted after Open, so a failed open leaves no reference behind.
    ++database->FRefCount;
    return database;
}

TQVNDatabase* TQVNSession::DoFindDatabase(const std::string& DatabaseName, platform::Component* AOwner) {
    std::lock_guard lock(gSessionLock);
    return FindDatabaseLocked(DatabaseName, AOwner);
}

// Finds a database as FindDatabaseLocked does, or makes a temporary one, then opens it and counts
// a reference that CloseDatabase gives back.
TQVNDatabase* TQVNSession::DoOpenDatabase(const std::string& DatabaseName, platform::Component* AOwner) {
    std::lock_guard lock(gSessionLock);
    TQVNDatabase* database = FindDatabaseLocked(DatabaseName, AOwner);
    std::unique_ptr<TQVNDatabase> made;
    if (database == nullptr) {
        made = std::make_unique<TQVNDatabase>(this);
        made->SetDatabaseName(DatabaseName);
        made->SetKeepConnection(FKeepConnections);
        made->SetTemporary(true);
        made->SetSilentMode(true);
        database = made.get();
    }
    database->Open();
    ++database->FRefCount;
    // The unique_ptr lets go only after a successful open; if Open raises, a newly made database
    // is freed. Afterwards the session owns it as its component. For a database that was found,
    // this does nothing.
    made.release();
    return database;
}

// Gives back one reference: after two opens the first call only lowers the count to 1, and the
// second closes the database unless it keeps its connection. The count does not go below zero.
void TQVNSession::CloseDatabase(TQVNDatabase* Database) {
    if (Database == nullptr) return;
    std::lock_guard lock(gSessionLock);
    if (Database->FRefCount > 0) --Database->FRefCount;
    // A database that is closing takes its datasets' hand-backs as counts
    // only: it finishes its own close and stays where it is.
    if (Database->FRefCount != 0 || Database->FKeepConnection || Database->FClosing) return;
    // A temporary database is deleted instead of closed, unless its own destruction led here,
    // which would delete it twice.
    if (!Database->Temporary())
        Database->Close();
    else if (!Database->IsDestroying())
        delete Database;
}

// A lender must have a handle already and share it; nothing is opened for the search.
TQVNDatabase* TQVNSession::FindSharedHandleLender(const std::string& DatabaseName) {
    std::lock_guard lock(gSessionLock);
    for (TQVNDatabase* database : FDatabases)
        if (database->Handle() != nullptr && database->HandleShared() &&
            SameComponentName(database->DatabaseName(), DatabaseName))
            return database;
    return nullptr;
}

TQVNBaseSession* TQVNSession::FindDatabaseHandle(const std::string& DatabaseName) {
    TQVNDatabase* lender = FindSharedHandleLender(DatabaseName);
    return lender != nullptr ? lender->Handle() : nullptr;
}

void TQVNSession::DropConnections() {
    std::lock_guard lock(gSessionLock);
    // Done before the loop, so that references given up by this release are already off the counts
    // tested below.
    ReleaseStatementKeep();
    // Goes backwards and checks the index again, since one deletion may shorten the list by more
    // than one entry. Databases still referenced stay, as do those that are not temporary.
    for (size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TQVNDatabase* database = FDatabases[i];
        if (database->Temporary() && database->RefCount() == 0) delete database;
    }
}

int32_t TQVNSession::DatabaseCount() { return static_cast<int32_t>(FDatabases.size()); }

TQVNDatabase* TQVNSession::Databases(int32_t Index) {
    if (Index < 0 || Index >= DatabaseCount())
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {Index}));
    return FDatabases[static_cast<size_t>(Index)];
}

void TQVNSession::GetDatabaseNames(std::vector<std::string>& List) {
    // Names are sorted in a local list and moved out at the end, so List keeps its old content if
    // something raises. Equal names stay in the order of FDatabases.
    std::vector<std::string> names;
    for (TQVNDatabase* database : FDatabases) names.push_back(database->DatabaseName());
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QVNCompareAnsiText(a, b, true) < 0;
    });
    List = std::move(names);
}

void TQVNSession::GetTableNames(const std::string& DatabaseName, std::vector<std::string>& List) {
    List.clear();
    if (DatabaseName.empty()) return;
    TQVNDatabase* database = OpenDatabase(DatabaseName);
    // The reference taken by the open is given back on both paths, and an error from the listing
    // still reaches the caller.
    try {
        database->Handle()->GetTablesList(List);
    } catch (...) {
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
}
