#pragma once
// The session list with the default session, the session component, the
// database component and the engine error. Sessions group database
// components by name and share them among the datasets that name them; a
// database component opens one database (a file, MEMORY or TEMP) through a
// local session, asking for a password or a repair when the file needs it.
// Thread safety: used from the user-interface thread. One re-entrant session
// lock guards every session's database list and every open; the session list
// has a lock of its own.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/QVNEngineDialogs.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPassword.h"
#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"

class TQVNDataSet;
class TQVNDatabase;
class TQVNLocalSession;
class TQVNSession;

// The record-level result codes of the local cursor as an error of the
// dataset framework: "Quorvane Engine Error # <code> <text>".
class EQVNEngineError : public platform::EDatabaseError {
public:
    // ErrMessage is the text of code -8 (a failed check of a post); the
    // other codes have texts of their own, codes outside the table none.
    EQVNEngineError(int32_t ErrorCode, const std::string& ErrMessage = std::string());

    int32_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    // The engine error a failed post check raised (code -8): SQL statements
    // report that one, with its own native code, instead of this wrapper.
    void SetCause(std::exception_ptr Cause) { FCause = std::move(Cause); }
    const std::exception_ptr& Cause() const { return FCause; }

private:
    int32_t FErrorCode;
    std::string FErrorMessage;
    std::exception_ptr FCause;
};

enum TQVNDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };
using TQVNDatabaseNotifyEvent = std::function<void(TQVNDatabaseEvent, TQVNDatabase*)>;
using TQVNNotifyEvent = std::function<void(platform::Component*)>;
// The handler sets Password and answers True to try again.
using TQVNPasswordEvent = std::function<void(platform::Component*, bool& Continue)>;
using TQVNOnNeedRepairEvent = std::function<void(platform::Component*, bool& DoRepair)>;
using TQVNProgressEvent = std::function<void(platform::Component*, int32_t PercentDone, bool& Continue)>;

// All session components of the process, in order of creation; the first
// one is the default session.
class TQVNSessionList {
public:
    TQVNSessionList();
    // Frees every session, the last first; never raises.
    ~TQVNSessionList();
    TQVNSessionList(const TQVNSessionList&) = delete;
    TQVNSessionList& operator=(const TQVNSessionList&) = delete;

    void AddSession(TQVNSession* Session);
    void RemoveSession(TQVNSession* Session);
    int32_t Count();
    // EListError outside 0 .. Count() - 1.
    TQVNSession* Sessions(int32_t Index);
    // The session whose handle is the current one; nil when none.
    TQVNSession* CurrentSession();
    void SetCurrentSession(TQVNSession* Value);
    // An empty name gives the default session; names compare ignoring the
    // case of ASCII letters; nil when none has it.
    TQVNSession* FindSession(const std::string& SessionName);
    // As FindSession, but 20002 when no session has the name.
    TQVNSession* GetSessionByName(const std::string& SessionName);
    void GetSessionNames(std::vector<std::string>& List);
    // The session of that name, made when none has it; activated.
    TQVNSession* OpenSession(const std::string& SessionName);

    // The numbers of automatic session names: the first free one is taken.
    int32_t TakeSessionNumber();
    void ReleaseSessionNumber(int32_t Number);

private:
    std::recursive_mutex FLock;
    std::vector<TQVNSession*> FSessions;
    std::vector<bool> FSessionNumbers;
};

// The list while the components layer runs; nil before start-up and after
// the end.
TQVNSessionList* SessionList();
// The session "Default", made right after the list.
TQVNSession* DefaultSession();
// The one lock of all sessions; re-entrant for its owning thread.
std::recursive_mutex& SessionLock();
TQVNSessionComponentManager* DefaultSessionHandle();
TQVNSessionComponentManager* CurrentSessionHandle();

// Make and free the list with the default session (the components layer's
// start-up and end call them).
void CreateSessionList();
void FreeSessionList() noexcept;

class TQVNSession : public platform::Component {
public:
    explicit TQVNSession(platform::Component* AOwner);
    // Deactivates (closing its databases), frees the databases it owns and
    // moves the others to the default session; never raises.
    ~TQVNSession() override;

    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    // Makes the session current, activating it first when inactive.
    TQVNSessionComponentManager* Handle();
    // Enters the session lock and makes the session current; the lock is
    // left again when that fails.
    void LockSession();
    void UnlockSession();

    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool Value);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool Value) { FKeepConnections = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    void SetName(const std::string& NewName) override;
    bool IsDefault() const { return FDefault; }
    int32_t SessionNumber() const { return FSessionNumber; }

    TQVNNotifyEvent OnStartup;
    // Told of the session's databases being opened, closed, added, removed.
    TQVNDatabaseNotifyEvent OnDBNotify;

    void AddDatabase(TQVNDatabase* Database);
    void RemoveDatabase(TQVNDatabase* Database);
    void DBNotification(TQVNDatabaseEvent DBEvent, TQVNDatabase* Param);
    // "Cannot perform this operation on an active session" while active.
    void CheckInactive();

    TQVNDatabase* FindDatabase(const std::string& DatabaseName);
    // With AOwner, the shared database of that name AOwner owns comes first.
    TQVNDatabase* DoFindDatabase(const std::string& DatabaseName, platform::Component* AOwner);
    // The datasets' way to a database: the one of that name, or a temporary
    // silent one made for them; opened, and its use counted.
    TQVNDatabase* DoOpenDatabase(const std::string& DatabaseName, platform::Component* AOwner);
    TQVNDatabase* OpenDatabase(const std::string& DatabaseName) { return DoOpenDatabase(DatabaseName, nullptr); }
    // DoOpenDatabase(DatabaseName, AOwner) when DoFindDatabase(DatabaseName,
    // DataSet) finds a database and DoOpenDatabase would not have to make
    // one, under one hold of the lock; nil, with nothing opened, otherwise.
    TQVNDatabase* OpenFoundDatabase(const std::string& DatabaseName, platform::Component* DataSet,
                                    platform::Component* AOwner);
    // Hands a database back: its use count drops, and the last user closes
    // (or frees, when temporary) one that keeps no connection.
    void CloseDatabase(TQVNDatabase* Database);
    // The handle of an open shared database of that name; nil when none.
    TQVNBaseSession* FindDatabaseHandle(const std::string& DatabaseName);
    // Frees the temporary databases nobody uses.
    void DropConnections();

    // What the session's statements leave for its next ones (result tables
    // set aside to be filled again). It goes when the session closes, when
    // one of its databases closes and before its unused databases are
    // dropped: nothing of it outlives what it stands on.
    class TStatementKeep {
    public:
        virtual ~TStatementKeep() = default;
    };
    TStatementKeep* StatementKeep() const { return FStatementKeep.get(); }
    void SetStatementKeep(std::unique_ptr<TStatementKeep> Keep);
    void ReleaseStatementKeep() noexcept;

    int32_t DatabaseCount();
    TQVNDatabase* Databases(int32_t Index);
    // Sorted.
    void GetDatabaseNames(std::vector<std::string>& List);
    // Opens the database for the listing and hands it back, also on failure.
    void GetTableNames(const std::string& DatabaseName, std::vector<std::string>& List);

protected:
    void Notification(platform::Component* AComponent, platform::TOperation Operation) override;

private:
    friend class TQVNDatabase;
    friend class TQVNSessionList;

    void StartSession(bool Value);
    void UpdateAutoSessionName();
    void UpdateAutoSessionNames();
    void ValidateAutoSession(platform::Component* AOwner, bool AllSessions);
    // The shared database of that name with a handle, for a borrower.
    TQVNDatabase* FindSharedHandleLender(const std::string& DatabaseName);
    // DoFindDatabase's search, the session lock held by the caller: the
    // shared one AOwner owns, else the one of that name.
    TQVNDatabase* FindDatabaseLocked(const std::string& DatabaseName, platform::Component* AOwner) const;
    TQVNDatabase* FindOwnedDatabaseLocked(const std::string& DatabaseName, platform::Component* AOwner) const;
    TQVNDatabase* FindNamedDatabaseLocked(const std::string& DatabaseName) const;

    std::unique_ptr<TStatementKeep> FStatementKeep;
    std::unique_ptr<TQVNSessionComponentManager> FOwnHandle;
    TQVNSessionComponentManager* FHandle = nullptr;
    std::vector<TQVNDatabase*> FDatabases;
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    std::string FSessionName;
    int32_t FSessionNumber = -1;
};

class TQVNDatabase : public platform::Component {
public:
    // Belongs to the owner when that is a session, else to the default session.
    explicit TQVNDatabase(platform::Component* AOwner);
    // Closes and leaves its session; never raises.
    ~TQVNDatabase() override;

    void Open();
    void Close();
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool Value);

    // The engine version with two decimals and a trailing blank; a written
    // value is only stored.
    std::string CurrentVersion() const { return "7.30 "; }
    void SetCurrentVersion(const std::string& Value) { FCurrentVersion = Value; }

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    const std::string& DatabaseFileName() const { return FDatabaseFileName; }
    void SetDatabaseFileName(const std::string& Value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    bool KeepConnection() const { return FKeepConnection; }
    // Within Close, while it closes its datasets.
    bool Closing() const { return FClosing; }
    void SetKeepConnection(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool HandleShared() const { return FHandleShared; }
    void SetHandleShared(bool Value) { FHandleShared = Value; }
    bool MultiUser() const { return FMultiUser; }
    void SetMultiUser(bool Value) { FMultiUser = Value; }
    bool SilentMode() const { return FSilentMode; }
    void SetSilentMode(bool Value) { FSilentMode = Value; }
    bool DisableTempFiles() const { return FDisableTempFiles; }
    void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    int32_t MaxConnections() const { return FMaxConnections; }
    void SetMaxConnections(int32_t Value) { FMaxConnections = Value; }
    int32_t PageSize() const { return FPageSize; }
    void SetPageSize(int32_t Value) { FPageSize = Value; }
    int32_t PageCountInExtent() const { return FPageCountInExtent; }
    void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
    TQVNCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
    void SetCryptoAlgorithm(TQVNCryptoAlgorithm Value) { FCryptoAlgorithm = Value; }

    // The local session while open; nil while closed.
    TQVNBaseSession* Handle() const { return FHandle; }
    // Attaches a session handle made elsewhere (it stays the maker's to free);
    // nil closes.
    void SetHandle(TQVNBaseSession* Value);
    // The handle is borrowed: from another shared component or from outside.
    bool AcquiredHandle() const { return FAcquiredHandle; }
    TQVNSession* Session() const { return FSession; }
    // How many datasets use the database through its session.
    int32_t RefCount() const { return FRefCount; }
    bool Exists() const;

    // The datasets using the database; they add and remove themselves.
    int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
    TQVNDataSet* DataSets(int32_t Index) const;
    void AddDataSet(TQVNDataSet* DataSet);
    void RemoveDataSet(TQVNDataSet* DataSet);
    // Disconnects every dataset, the queries first.
    void CloseDataSets();

    bool InTransaction() const;
    // "Database is already within a transaction" inside one.
    void StartTransaction();
    void Commit(bool DoFlushBuffers = true);
    void Rollback();

    // Checks, as platform database errors naming the component.
    void CheckDatabaseName();
    void CheckActive();
    void CheckInactive();
    void CheckClosed();
    // Finds the session SessionName names (required: 20002 when none) and
    // moves the database there; required also activates it.
    void CheckSessionName(bool Required);
    // "Duplicate database name '%s'" when another component of the session
    // has the name, unless both share handles; a temporary one nobody uses
    // is freed to make room.
    void ValidateName(const std::string& Name);

    // Writes a new database file named DatabaseFileName with the component's
    // password, algorithm, page size, extent size and maximum connections;
    // the database stays closed.
    void CreateDatabase();

    // ---- maintenance of the whole file ----
    // Neither reports a failure of the operating system; a rename never
    // replaces an existing file, and DatabaseFileName follows only a move
    // that happened.
    void DeleteDatabase();
    void RenameDatabase(const std::string& NewDatabaseFileName);
    // Cuts the file after its last page in use; the database stays closed.
    void TruncateDatabase();
    // Rebuilds the database into NewDatabaseFileName (30456 with the log when
    // the copy did not complete), or in place.
    bool CompactDatabase(const std::string& NewDatabaseFileName);
    bool CompactDatabase();
    // Rebuilds with errors ignored into NewDatabaseFileName; the problems met
    // go to Log.
    bool RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log);
    // Rebuilds the file in place; answers the repair log (empty when the
    // copy met no problem).
    virtual std::string RepairDatabase();
    // Rebuilds in place with new settings; 20274 for NewMaxConnections <= 0.
    bool ChangeDatabaseSettings(std::string& Log, bool IgnoreErrors, const std::string& NewPassword,
                                TQVNCryptoAlgorithm NewCryptoAlgorithm, int32_t NewPageSize,
                                int32_t NewPageCountInExtent, int32_t NewMaxConnections);
    // Rebuilds in place under a new password; answers the log.
    std::string ChangePassword(const std::string& NewPassword);
    std::string ChangePassword(const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm);
    // Writes ExeDbFileName as the stub followed by the database file.
    void MakeExecutableDatabase(const std::string& ExeStubFileName, const std::string& ExeDbFileName);
    // Sessions of every process connected to the file; needs the database open.
    int32_t GetDBFileConnectionsCount();
    void FlushBuffers();
    // The tables of the database, opening a closed one for the listing only;
    // every error is swallowed (List then holds what came before it).
    void GetTablesList(std::vector<std::string>& List);
    // Opens a closed database (it stays open); False without a handle.
    bool TableExists(const std::string& TableName);

    TQVNPasswordEvent OnPassword;
    TQVNOnNeedRepairEvent OnNeedRepair;
    TQVNNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact, BeforeChangePassword,
        AfterChangePassword, BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
    TQVNProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress,
        OnChangeDatabaseSettingsProgress;

protected:
    // The open's questions; the dialogs answer them when installed.
    bool RequestPassword();
    bool NeedRepair();
    bool NeedConvert();

    // Makes the local session (own), connected by the caller.
    void CreateSessionHandle();
    // Disconnects and frees an own handle (or drops this component's share
    // of a shared one); nil afterwards.
    void FreeSessionHandle();

    bool FNoRequestAutoRepair = false;

private:
    friend class TQVNSession;

    // The Before, Progress and After steps of one kind of rebuild.
    struct RebuildSteps {
        const TQVNNotifyEvent* Before;
        const TQVNProgressEvent* Progress;
        const TQVNNotifyEvent* After;
        const char* WaitText;
        // The repair puts its window on screen at once.
        bool ShowAtOnce;
    };
    RebuildSteps CompactSteps() const;
    RebuildSteps RepairSteps() const;
    RebuildSteps ChangePasswordSteps() const;
    RebuildSteps ChangeSettingsSteps() const;
    void RebuildBefore(const RebuildSteps& Steps);
    void RebuildProgress(const RebuildSteps& Steps, int32_t PercentDone, bool& Continue);
    void RebuildAfter(const RebuildSteps& Steps);
    // Copies every table into a new database file made with the given
    // settings; False when the copy did not complete (or met problems while
    // errors were not ignored).
    // WhileSourceHeld, when given, runs after a copy that succeeded, while
    // the database file is still open here alone.
    bool CopyDatabase(const std::string& NewDatabaseFileName, std::string& Log, bool IgnoreErrors,
                      const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm, int32_t NewPageSize,
                      int32_t NewPageCountInExtent, int32_t NewMaxConnections, const RebuildSteps& Steps,
                      const std::function<void()>& WhileSourceHeld);
    // CopyDatabase's steps.
    class RebuildState;
    // 20303 when the new file's folder has less room than the database file
    // takes.
    void CheckFreeSpaceFor(const std::string& NewDatabaseFileName);
    // Creates and opens the new database file; False (the problem logged)
    // when that fails while errors are ignored.
    bool CreateRebuildTarget(std::unique_ptr<TQVNDatabase>& Target, const std::string& NewDatabaseFileName,
                             const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm,
                             int32_t NewPageSize, int32_t NewPageCountInExtent, int32_t NewMaxConnections,
                             std::string& Log, bool IgnoreErrors);
    void OpenAloneForRebuild(bool SavedSilentMode);
    // Copies the tables into the target, restores the state and, after a
    // copy that succeeded, runs WhileSourceHeld; closes the database file.
    bool CopyTablesAndHandOver(RebuildState& State, std::string& Log, bool IgnoreErrors, const RebuildSteps& Steps,
                               const std::function<void()>& WhileSourceHeld);
    // False when a progress step stopped the copy.
    bool CopyTablesInto(TQVNDatabase& Target, std::string& Log, bool IgnoreErrors, const RebuildSteps& Steps);
    void CopyTableInto(TQVNDatabase& Target, const std::string& Name, int32_t MinProgress, int32_t MaxProgress,
                       std::string& Log, bool& Continue, bool IgnoreErrors, const RebuildSteps& Steps);
    // CompactDatabase(NewDatabaseFileName) and RepairDatabase(NewDatabaseFileName, Log),
    // with the step of CopyDatabase.
    bool CompactInto(const std::string& NewDatabaseFileName, const std::function<void()>& WhileSourceHeld);
    bool RepairInto(const std::string& NewDatabaseFileName, std::string& Log,
                    const std::function<void()>& WhileSourceHeld);
    std::string WorkingFileName() const { return FDatabaseFileName + ".tmp"; }
    // 30449 when a rebuild's target is the database file itself.
    void CheckTargetIsNotDatabaseFile(const std::string& NewDatabaseFileName);
    // The working file takes the place of the database file.
    void ReplaceByWorkingFile();
    // Runs Copy into the working file (removing one left by an interrupted
    // rebuild first). Copy gets the step that puts the working file in the
    // database's place, to run while it holds the database file alone; when
    // Copy answers False or raises, the working file is removed.
    bool RebuildThroughWorkingFile(const std::function<bool(const std::function<void()>&)>& Copy);
    // The wait window of the running rebuild; null when none is shown.
    std::unique_ptr<TQVNWaitWindow> FWaitWindow;

    void ConnectLoop();
    void RepairBeforeOpen();
    // Drops the handle without raising (a failed open, a destructor).
    void DropHandleQuietly() noexcept;
    void Detach(TQVNSession* Gone) noexcept;

    std::string FCurrentVersion;
    std::vector<TQVNDataSet*> FDataSets;
    bool FKeepConnection = true;
    bool FTemporary = false;
    bool FAcquiredHandle = false;
    bool FHandleShared = false;
    bool FReadOnly = false;
    bool FExclusive = false;
    int32_t FRefCount = 0;
    // Set while Close runs: datasets handing the database back then only
    // lower the count.
    bool FClosing = false;
    TQVNBaseSession* FHandle = nullptr;
    // This component's share of a local session it made or borrowed from
    // another shared component; the last share disconnects and frees it.
    // Empty for a handle set from outside.
    std::shared_ptr<TQVNLocalSession> FSharedHandle;
    TQVNSession* FSession = nullptr;
    std::string FSessionName;
    std::string FDatabaseName;
    std::string FDatabaseFileName;
    std::string FPassword;
    TQVNCryptoAlgorithm FCryptoAlgorithm = craRijndael_128;
    int32_t FPageSize = kQVNDefaultPageSize;
    int32_t FPageCountInExtent = kQVNDefaultPageCountInExtent;
    bool FSilentMode = false;
    bool FMultiUser = false;
    int32_t FMaxConnections = kQVNDefaultMaxConnections;
    bool FDisableTempFiles = false;
};

// Session and database names: equal ignoring ASCII letter case, stepping
// over CP932 double-byte characters.
bool SameComponentName(std::string_view A, std::string_view B);

// Asks the installed dialogs for the database's password; True after OK,
// with the typed text stored as the database's Password. False without
// dialogs.
bool ShowPasswordDialog(TQVNDatabase* Database, const std::string& DatabaseName);
