/*
 * Connects a database component to its engine session, keeps it listed in one session component,
 * and closes its datasets before the connection goes. Open checks the name and session, borrows a
 * shared handle if one is on offer, or else runs ConnectLoop, which builds a handle from the
 * component's fields and may ask for a password or a repair. FHandle is the pointer the methods
 * work through, FSharedHandle is this component's share in owning it, and FAcquiredHandle marks a
 * handle made elsewhere. Settings that identify the database are checked against the open state,
 * and names are checked for clashes within the session.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "db/components/QVNEngineDialogs.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainDataSet.h"
#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/FileExists.h"
#include "platform/text/Format.h"

namespace {

// Files of a version below this are converted rather than repaired.
constexpr double kConvertBelowVersion = 2.99;

constexpr const char* kRepairFailedText =
    "Cannot convert database to the new format. Please contact support@quorvane.example with this issue";

// Leaves the session lock on every path out of the open.
class SessionLockGuard {
public:
    explicit SessionLockGuard(TQVNSession& Session) : FSession(Session) { FSession.LockSession(); }
    ~SessionLockGuard() { FSession.UnlockSession(); }
    SessionLockGuard(const SessionLockGuard&) = delete;
    SessionLockGuard& operator=(const SessionLockGuard&) = delete;

private:
    TQVNSession& FSession;
};

// The version in the header of the file the session has open; NaN when the
// session is on no disk file.
double OpenFileVersion(TQVNBaseSession* Handle) {
    // A failed cast at either step ends as a null disk pointer, so a session of another kind gives
    // NaN instead of an error. NaN compares false with any limit, which sends RepairBeforeOpen
    // down its repair branch, not the convert one.
    auto* local = dynamic_cast<TQVNLocalSession*>(Handle);
    auto* disk = local != nullptr ? dynamic_cast<TQVNDiskDatabaseData*>(local->DatabaseData()) : nullptr;
    if (disk == nullptr || disk->DiskPageManager() == nullptr) return std::nan("");
    return disk->DiskPageManager()->DBHeader()->Version;
}

}  // namespace

bool ShowPasswordDialog(TQVNDatabase* Database, const std::string& DatabaseName) {
    std::string typed;
    if (!QVNAskPassword(DatabaseName, typed)) return false;
    Database->SetPassword(typed);
    return true;
}

// An owner that is itself a session takes the database; with any other owner, or none, it goes to
// the default session.
TQVNDatabase::TQVNDatabase(platform::Component* AOwner) : platform::Component(AOwner) {
    TQVNSession* session = dynamic_cast<TQVNSession*>(AOwner);
    if (session == nullptr) session = DefaultSession();
    if (session == nullptr) platform::DatabaseError("The session list does not exist");
    FSession = session;
    FSessionName = session->SessionName();
    session->AddDatabase(this);
}

TQVNDatabase::~TQVNDatabase() {
    Destroying();
    try {
        Close();
    } catch (...) {
        // A destructor cannot report it; the handle goes all the same.
        DropHandleQuietly();
    }
    if (FSession != nullptr) {
        try {
            FSession->RemoveDatabase(this);
        } catch (...) {
            // Only the session's notification hook can raise here.
        }
    }
}

// Closes the database before letting go of the session that is disappearing, since Close still
// notifies FSession. The database then moves to the default session, unless there is none or that
// is the one going; FSession stays null in that case until CheckSessionName finds a session by
// name.
void TQVNDatabase::Detach(TQVNSession* Gone) noexcept {
    try {
        Close();
    } catch (...) {
        DropHandleQuietly();
    }
    RemoveFreeNotification(Gone);
    FSession = nullptr;
    TQVNSession* fallback = DefaultSession();
    if (fallback == nullptr || fallback == Gone) return;
    FSessionName.clear();
    FSession = fallback;
    try {
        fallback->AddDatabase(this);
    } catch (...) {
        // Only the session's notification hook can raise here.
    }
}

// ---- open and close ----

void TQVNDatabase::SetConnected(bool Value) {
    if (Value == Connected()) return;
    if (Value)
        Open();
    else
        Close();
}

void TQVNDatabase::Open() {
    if (FHandle != nullptr) return;
    CheckDatabaseName();
    CheckSessionName(true);
    // Borrowing skips the file test, the connect loop and any password question, because the
    // lender's handle has been through its own open.
    if (FHandleShared) {
        if (TQVNDatabase* lender = FSession->FindSharedHandleLender(FDatabaseName)) {
            // Each holder keeps its own share; the last one to close frees it.
            FSharedHandle = lender->FSharedHandle;
            FHandle = lender->FHandle;
            FAcquiredHandle = true;
            return;
        }
    }
    // A repair inside ConnectLoop calls Open again on this component and so takes the same
    // session's lock a second time on the same thread. LockSession therefore has to allow nesting.
    SessionLockGuard lock(*FSession);
    if (!FTemporary && !platform::FileExists(FDatabaseFileName))
        platform::DatabaseError(platform::Format("Database file '%s' does not exist", {FDatabaseFileName}), this);
    ConnectLoop();
    // The fields now take what the open really got, which can differ from what CreateSessionHandle
    // asked for. CompactInto and RepairInto rely on this: they open and close the file first, then
    // pass these fields on as the settings of the new file.
    FReadOnly = FHandle->FReadOnly;
    if (auto* local = dynamic_cast<TQVNLocalSession*>(FHandle)) {
        FCryptoAlgorithm = static_cast<TQVNCryptoAlgorithm>(local->Password()->CryptoAlgorithm);
        FPageSize = local->PageSize();
        FPageCountInExtent = local->PageCountInExtent();
    }
    FMaxConnections = FHandle->FMaxSessionCount;
    FSession->DBNotification(dbOpen, this);
}

// Each round starts with a fresh handle, because CreateSessionHandle copies FPassword into it and
// a password typed after a failure reaches the engine only that way. The inner catch drops the
// failed handle before the outer one decides whether to try again.
void TQVNDatabase::ConnectLoop() {
    for (;;) {
        try {
            CreateSessionHandle();
            try {
                FHandle->SetConnected(true);
                if (FHandle->FRepairNeeded && !FSilentMode && !IsDesignMode()) RepairBeforeOpen();
            } catch (...) {
                DropHandleQuietly();
                throw;
            }
            return;
        } catch (const EQVNException& e) {
            // Only this error leads to another try, and only while RequestPassword agrees; every
            // other failure, or a refusal, leaves the loop as the original exception.
            if (e.NativeError != 30445 || !RequestPassword()) throw;
        }
    }
}

void TQVNDatabase::RepairBeforeOpen() {
    // Read while the handle is still connected, since the version comes from the open file's
    // header. A version of 2.98 asks to convert, while 2.99 asks to repair.
    const double version = OpenFileVersion(FHandle);
    const bool repair = version < kConvertBelowVersion ? NeedConvert() : NeedRepair();
    if (!repair) return;
    // RepairDatabase begins with CheckClosed and would refuse to run while this handle is set.
    FreeSessionHandle();
    const bool saved = FNoRequestAutoRepair;
    // The repair opens this same database again and would meet the same repair flag; with this
    // set, NeedRepair and NeedConvert answer no, so the question does not recur without end.
    FNoRequestAutoRepair = true;
    try {
        std::string log;
        try {
            log = RepairDatabase();
        } catch (...) {
            throw EQVNException(20238, kRepairFailedText);
        }
        QVNShowRepairLog(log);
    } catch (...) {
        FNoRequestAutoRepair = saved;
        throw;
    }
    FNoRequestAutoRepair = saved;
    // Connects directly instead of through Open, so a file still marked for repair is not asked
    // about twice. If this fails, ConnectLoop drops the handle.
    CreateSessionHandle();
    FHandle->SetConnected(true);
}

// A handler replaces the dialog, even in silent mode. Continue starts as false, so a handler that
// does nothing ends the open with the engine's error; one that sets it to true should have set a
// new password first, or the same one is tried again.
bool TQVNDatabase::RequestPassword() {
    if (OnPassword) {
        bool Continue = false;
        OnPassword(this, Continue);
        return Continue;
    }
    if (FSilentMode) return false;
    return ShowPasswordDialog(this, std::string());
}

bool TQVNDatabase::NeedRepair() {
    if (FNoRequestAutoRepair) return false;
    if (OnNeedRepair) {
        bool DoRepair = false;
        OnNeedRepair(this, DoRepair);
        return DoRepair;
    }
    return QVNAskRepair();
}

bool TQVNDatabase::NeedConvert() {
    if (FNoRequestAutoRepair) return false;
    return QVNShowConvertNotice();
}

void TQVNDatabase::CreateSessionHandle() {
    auto handle = std::make_shared<TQVNLocalSession>();
    handle->FDatabaseName = FDatabaseName;
    handle->FDatabaseFileName = FDatabaseFileName;
    handle->Password()->Password = FPassword;
    handle->Password()->CryptoAlgorithm = FCryptoAlgorithm;
    handle->SetPageSize(FPageSize);
    handle->SetPageCountInExtent(FPageCountInExtent);
    handle->FMaxSessionCount = FMaxConnections;
    handle->FReadOnly = FReadOnly;
    handle->FExclusive = FExclusive;
    handle->FMultiUser = FMultiUser;
    // Only multi-user components keep their sessions apart; single-user ones
    // share one open database per file.
    if (FMultiUser) handle->FSessionName = FSessionName;
    handle->FSessionHandle = FSession != nullptr ? FSession->FHandle : nullptr;
    // The members change only once the handle is fully set up, so an exception above leaves them
    // as they were. Connecting is left to the caller.
    FSharedHandle = std::move(handle);
    FHandle = FSharedHandle.get();
    FAcquiredHandle = false;
}

void TQVNDatabase::FreeSessionHandle() {
    // The share moves to a local and the members are cleared before the disconnect, so the
    // component already counts as closed if that raises.
    std::shared_ptr<TQVNLocalSession> handle = std::move(FSharedHandle);
    FSharedHandle.reset();
    FHandle = nullptr;
    FAcquiredHandle = false;
    // Another component still holding the shared handle keeps it connected.
    if (handle && handle.use_count() == 1) handle->SetConnected(false);
}

void TQVNDatabase::DropHandleQuietly() noexcept {
    try {
        FreeSessionHandle();
    } catch (...) {
        // The handle is freed even when disconnecting failed.
    }
    FSharedHandle.reset();
    FHandle = nullptr;
    FAcquiredHandle = false;
}

void TQVNDatabase::Close() {
    if (FHandle == nullptr) return;
    QVNCloseIdleTables();
    // Sent while the handle is still set, so listeners see the database before its datasets and
    // connection go.
    if (FSession != nullptr) FSession->DBNotification(dbClose, this);
    FClosing = true;
    try {
        CloseDataSets();
    } catch (...) {
        FClosing = false;
        throw;
    }
    FClosing = false;
    // FAcquiredHandle alone does not tell the cases apart: a handle borrowed in Open also sets it
    // but comes with a share, which FreeSessionHandle must give back.
    if (FAcquiredHandle && !FSharedHandle) {
        // Set from outside: its maker keeps and frees it.
        FHandle = nullptr;
        FAcquiredHandle = false;
    } else {
        FreeSessionHandle();
    }
    FRefCount = 0;
}

void TQVNDatabase::CloseDataSets() {
    // Queries first: a query's result may stand on tables the other
    // datasets hold. The search starts again after each, since a disconnect
    // changes the list.
    for (;;) {
        auto query = std::find_if(FDataSets.begin(), FDataSets.end(),
                                  [](TQVNDataSet* d) { return d->ClosesBeforeOtherDataSets(); });
        if (query == FDataSets.end()) break;
        // The pointer is kept because Disconnect may change the list and invalidate the iterator;
        // hence the second search below. Erasing a query that is still listed keeps the loop from
        // finding it again.
        TQVNDataSet* first = *query;
        first->Disconnect();
        auto still = std::find(FDataSets.begin(), FDataSets.end(), first);
        if (still != FDataSets.end()) FDataSets.erase(still);
    }
    while (!FDataSets.empty()) {
        TQVNDataSet* last = FDataSets.back();
        last->Disconnect();
        // A dataset leaves the list when it disconnects; one that did not is
        // taken off here, so the loop ends.
        if (!FDataSets.empty() && FDataSets.back() == last) FDataSets.pop_back();
    }
}

TQVNDataSet* TQVNDatabase::DataSets(int32_t Index) const {
    if (Index < 0 || Index >= DataSetCount())
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {Index}));
    return FDataSets[static_cast<size_t>(Index)];
}

void TQVNDatabase::AddDataSet(TQVNDataSet* DataSet) {
    if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end()) FDataSets.push_back(DataSet);
}

void TQVNDatabase::RemoveDataSet(TQVNDataSet* DataSet) {
    auto it = std::find(FDataSets.begin(), FDataSets.end(), DataSet);
    if (it != FDataSets.end()) FDataSets.erase(it);
}

// ---- settings ----

void TQVNDatabase::SetDatabaseName(const std::string& Value) {
    if (Value == FDatabaseName) return;
    CheckInactive();
    ValidateName(Value);
    FDatabaseName = Value;
}

// Closes an open database instead of refusing, unlike SetDatabaseName, and does so before the new
// name is stored.
void TQVNDatabase::SetDatabaseFileName(const std::string& Value) {
    if (Value == FDatabaseFileName) return;
    SetConnected(false);
    FDatabaseFileName = Value;
}

void TQVNDatabase::SetSessionName(const std::string& Value) {
    CheckInactive();
    if (Value == FSessionName) return;
    FSessionName = Value;
    if (!IsDestroying()) CheckSessionName(false);
}

void TQVNDatabase::SetKeepConnection(bool Value) {
    if (Value == FKeepConnection) return;
    FKeepConnection = Value;
    if (Value) return;
    // A table left open idle counts as a user of the connection: it goes
    // first, so the database closes as it would without it.
    QVNCloseIdleTables();
    if (FRefCount == 0) Close();
}

void TQVNDatabase::SetHandle(TQVNBaseSession* Value) {
    if (FHandle != nullptr) Close();
    if (Value == nullptr) return;
    CheckDatabaseName();
    CheckSessionName(true);
    // CheckSessionName has by now settled and activated FSession, so the comparison is with the
    // session this database will really use.
    if (FSession->Handle() != Value->FSessionHandle)
        platform::DatabaseError("Database handle owned by a different session", this);
    FHandle = Value;
    FSession->DBNotification(dbOpen, this);
    FAcquiredHandle = true;
}

bool TQVNDatabase::Exists() const { return platform::FileExists(FDatabaseFileName); }

// ---- transactions ----

bool TQVNDatabase::InTransaction() const { return FHandle != nullptr && FHandle->FInTransaction; }

void TQVNDatabase::StartTransaction() {
    QVNCloseIdleTables();
    // Has to precede InTransaction, which answers false for a closed database and would let the
    // null handle through.
    CheckActive();
    if (InTransaction()) platform::DatabaseError("Database is already within a transaction");
    FHandle->StartTransaction();
}

void TQVNDatabase::Commit(bool DoFlushBuffers) {
    QVNCloseIdleTables();
    CheckActive();
    FHandle->Commit(DoFlushBuffers);
}

void TQVNDatabase::Rollback() {
    QVNCloseIdleTables();
    CheckActive();
    FHandle->Rollback();
}

// ---- checks ----

void TQVNDatabase::CheckDatabaseName() {
    if (FDatabaseName.empty() && !FTemporary) platform::DatabaseError("Database name missing", this);
}

void TQVNDatabase::CheckActive() {
    if (FHandle == nullptr) platform::DatabaseError("Cannot perform this operation on a closed database", this);
}

void TQVNDatabase::CheckInactive() {
    // Without a form designer an open database is never closed here.
    CheckClosed();
}

void TQVNDatabase::CheckClosed() {
    if (FHandle != nullptr) platform::DatabaseError("Cannot perform this operation on an open database", this);
}

// With Required false, an unknown session name is tolerated and the database stays with its
// present session; Open repeats the check with true. A found session that differs takes the
// database over, leaving the old list first.
void TQVNDatabase::CheckSessionName(bool Required) {
    TQVNSessionList* list = SessionList();
    if (list == nullptr) platform::DatabaseError("The session list does not exist", this);
    TQVNSession* found = Required ? list->GetSessionByName(FSessionName) : list->FindSession(FSessionName);
    if (found != nullptr && found != FSession) {
        if (FSession != nullptr) {
            FSession->RemoveDatabase(this);
            RemoveFreeNotification(FSession);
        }
        FSession = found;
        FreeNotification(found);
        found->AddDatabase(this);
        try {
            ValidateName(FDatabaseName);
        } catch (...) {
            // The database is already listed in the new session, where this name belongs to
            // another, so the name is given up before the error goes on.
            FDatabaseName.clear();
            throw;
        }
    }
    if (Required) FSession->SetActive(true);
}

// Two databases in one session may bear the same name only if both share handles. A temporary one
// that nobody uses gives way to the newcomer; any other clash raises.
void TQVNDatabase::ValidateName(const std::string& Name) {
    if (Name.empty() || FSession == nullptr) return;
    std::lock_guard lock(SessionLock());
    for (int32_t i = 0; i < FSession->DatabaseCount(); ++i) {
        TQVNDatabase* other = FSession->Databases(i);
        if (other == this || (other->DatabaseName().empty() && !other->Temporary()) ||
            !SameComponentName(other->DatabaseName(), Name))
            continue;
        if (other->HandleShared() && FHandleShared) continue;
        if (other->Temporary() && other->RefCount() == 0) {
            delete other;
            // The deleted database took itself off the list this loop indexes, so the walk ends
            // here.
            return;
        }
        platform::DatabaseError(platform::Format("Duplicate database name '%s'", {Name}), this);
    }
}
