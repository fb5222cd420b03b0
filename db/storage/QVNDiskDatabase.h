#pragma once
// The open-database object of a database file: sessions of one or many
// processes connect to it; the first connection opens the file and the
// structures inside it (page manager, system directory, sessions file, table
// list, table lock manager), the last disconnection closes them.
//
// Thread safety: every operation except FlushBuffers, TruncateDatabase,
// GetDBFileConnectionsCount, LockTables, UnlockTables and the two flag
// accessors runs under the database lock. Processes coordinate through the
// byte-range locks of the sessions file, the tables byte and the locks files.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "db/foundation/QVNPassword.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

// The definition managers a closed disk table leaves for its next open.
struct TQVNSpareManagers {
    std::unique_ptr<TQVNBaseFieldManager> Fields;
    // Both or neither.
    std::unique_ptr<TQVNBaseIndexManager> Indexes;
    std::unique_ptr<TQVNBaseConstraintManager> Constraints;
    bool Complete() const { return Fields && Indexes && Constraints; }
    // What the closed table knew its most-updated values to be, kept with
    // the field manager they belong to.
    TQVNKnownMostUpdated MostUpdated;
};

class TQVNDiskDatabaseData : public TQVNDatabaseData {
public:
    TQVNDiskDatabaseData();
    ~TQVNDiskDatabaseData() override;

    // Opens the file on the first connection; 20235 for a session whose mode
    // differs from the open database's. A multi-user session takes its id
    // from the sessions file; single-user sessions are all id 0, and when
    // the single-user connection cannot be had the database turns read-only.
    void ConnectSession(TQVNBaseSession& Session) override;
    // A multi-user session in a transaction is rolled back first; a session
    // that is not connected is left alone. The last disconnection rolls back
    // a single-user transaction and closes the file; when a session of this
    // process left table locks behind it then raises 20201, the file closed
    // all the same.
    void DisconnectSession(TQVNBaseSession& Session) override;
    bool FreeIfNoSessionsConnected(std::unique_ptr<TQVNDatabaseData>& Owner) override;
    // Every table of the table list, open or not.
    void GetTablesList(TQVNStringList& List) override;
    // A new file holding the system directory (page 2), the sessions file
    // and an empty table list; closed again on return.
    void CreateDatabase() override;
    TQVNTableData* CreateTableData(TQVNCursor& Cursor) override;
    int32_t GetNewObjectId() override;
    // Multi-user: 20233 with nothing written when the write locks of the
    // changed tables cannot be had.
    void Commit(int32_t SessionID, bool DoFlushBuffers) override;
    void Rollback(int32_t SessionID) override;
    void FlushBuffers() override;
    void Free() override;

    void TruncateDatabase();
    int32_t GetDBFileConnectionsCount();
    bool GetSuppressDBHeaderErrors();
    void SetSuppressDBHeaderErrors(bool Value);
    // The database-wide tables lock around table list changes: 20210 when
    // not had within the tables lock waits, 20211 when not released.
    void LockTables();
    void UnlockTables();

    // The table list, read again from the file first, so a table another
    // process listed is seen; the changes are saved at once (session -2;
    // the caller applies it). 20128-20131 without a list file.
    void AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                  int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
    void OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                   int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo);
    // True while the list in memory is the file's without a read: a
    // writable single-user connection holds the file alone, so only this
    // object changes the list, and each change makes the next open read it
    // again. An open needs neither the read nor the tables lock then.
    bool TableListCurrent() const { return FTableListCurrent; }
    void RemoveTable(const std::string& TableName);
    void RenameTable(const std::string& TableName, const std::string& NewTableName);

    // The page chains of table lock files read before. A chain stays as it
    // is while its table lives, and a table made again takes a new id, so a
    // chain found under the table's id and first page is the file's.
    bool FindKnownLocksChain(int32_t TableID, int32_t StartPageNo, TQVNKnownChain& Chain);
    void NoteLocksChain(int32_t TableID, const TQVNKnownChain& Chain);
    // Drops what is kept of a deleted table.
    void ForgetTable(int32_t TableID);
    // The metadata content an open of the table last read, handed out to
    // the next open to check against the file (empty when none), and taken
    // back after it.
    TQVNKnownContent TakeKnownMetadata(int32_t TableID);
    void NoteMetadata(int32_t TableID, TQVNKnownContent&& Content);
    // The table's metadata pages are being written: the kept content must
    // be checked against them again.
    void ForgetMetadataSeen(int32_t TableID);
    // The definition managers of a table's last close, for the next open to
    // take when it loads the very same definitions: the copies, the layout
    // and the managers' making are saved. The field manager may come alone
    // (its index manager's definitions changed since the load). Only the
    // definitions the metadata last read parsed are kept. Dropped with the
    // table's other kept parts.
    void KeepSpareManagers(int32_t TableID, std::shared_ptr<const TQVNKnownDefinitions> Definitions,
                           TQVNSpareManagers&& Managers) noexcept;
    // Empty unless the spares were laid out from Definitions itself.
    TQVNSpareManagers TakeSpareManagers(int32_t TableID,
                                        const std::shared_ptr<const TQVNKnownDefinitions>& Definitions);

    // Settings the session layer fills in before the first connection.
    TQVNPassword* Password() { return &FPassword; }
    void SetPassword(const TQVNPassword& Value) { FPassword = Value; }
    int32_t MaxSessionCount() const { return FMaxSessionCount; }
    void SetMaxSessionCount(int32_t Value) { FMaxSessionCount = Value; }
    int32_t PageSize() const { return FPageSize; }
    void SetPageSize(int32_t Value) { FPageSize = Value; }
    int32_t PageCountInExtent() const { return FPageCountInExtent; }
    void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
    bool Encrypted() const;

    // Nil while closed.
    TQVNDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
    TQVNSystemDirectory* SystemDir() const { return FSystemDir.get(); }
    TQVNActiveSessionsFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
    TQVNTableListFile* TableListFile() const { return FTableListFile.get(); }
    TQVNDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
    bool SingleUserConnected() const { return FSingleUserConnected; }

private:
    void OpenDatabase(TQVNBaseSession& Session);
    // An exclusive session that may write must be the file's only user: it
    // rewrites or replaces the whole file.
    static bool WantsFileAlone(const TQVNBaseSession& Session);
    // 10465 unless the open file is held by this object alone.
    void CheckFileHeldAlone();
    // Frees what is open, page manager last; never raises.
    void CloseDatabase() noexcept;
    // The page manager of the open file; 30399 while closed.
    TQVNDiskPageManager& OpenPageManager();
    TQVNTableListFile& ListFile(int32_t NilCode);

    std::unique_ptr<TQVNSystemDirectory> FSystemDir;
    std::unique_ptr<TQVNActiveSessionsFile> FActiveSessionsFile;
    std::unique_ptr<TQVNTableListFile> FTableListFile;
    TQVNPassword FPassword;
    int32_t FMaxSessionCount = 500;
    int32_t FPageSize = 4096;
    int32_t FPageCountInExtent = 8;
    std::unique_ptr<TQVNDatabaseTableLockManager> FTableLockManager;
    bool FSingleUserConnected = false;
    bool FTableListCurrent = false;
    // ReadOnly as the session layer set it: an open may turn it on for the
    // file's life only, so a later open starts from the setting again.
    bool FReadOnlySetting = false;
    // Handed to each free-space manager the page manager makes on opening.
    bool FSuppressDBHeaderErrors = false;
    std::mutex FKnownChainsLock;
    std::unordered_map<int32_t, TQVNKnownChain> FKnownLocksChains;
    std::unordered_map<int32_t, TQVNKnownContent> FKnownMetadata;
    struct TSpare {
        std::shared_ptr<const TQVNKnownDefinitions> Definitions;
        TQVNSpareManagers Managers;
    };
    std::unordered_map<int32_t, TSpare> FSpareManagers;
    // Owns the page manager the base's FPageManager points at while open.
    std::unique_ptr<TQVNDiskPageManager> FDiskPageManager;
};
