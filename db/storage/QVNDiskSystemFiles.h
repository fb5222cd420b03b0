#pragma once
// The small files a database file keeps inside itself, and the table and
// record locks that several processes place in them.
//
// Internal files are chains of pages of one page type, linked through the
// page headers' NextPageNo and named by their first page. Their content
// starts with a 10-byte file header on the first page; content byte p lies on
// chain page (p + 10) div D at data offset (p + 10) mod D, D being the page
// data size.
//  - Transacted files go through the page cache within a session: their
//    changes appear with the session's commit and vanish with its cancel.
//  - Direct files have a fixed size and are read, written and byte-locked
//    straight in the database file, stored unencrypted: their bytes are the
//    targets of the byte-range locks all processes share.
//
// Lock bytes (sessions file, table locks files) are never written; only the
// byte-range locks on them carry meaning, so a process that dies frees them.
//
// Thread safety: none of their own. The disk database object calls the files
// under its critical section; the lock manager has a critical section of its
// own (see TQVNDatabaseTableLockManager).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/storage/QVNPage.h"

class TQVNDiskPageManager;

inline constexpr int32_t kInternalFileHeaderSize = 10;

// ---------------------------------------------------------------------------
// Internal files

// The field, index and constraint definitions a table's metadata content
// parses into, and where the rest of that content starts. Never changed
// once made: opens copy from it.
struct TQVNKnownDefinitions {
    TQVNFieldDefs Fields;
    TQVNIndexDefs Indexes;
    TQVNConstraintDefs Constraints;
    int64_t RestPosition = 0;
};

// When something kept was last seen to be what the file holds for one
// session (single-user only): it stays true while the page manager's change
// epoch stands and nothing of this process wrote it since.
struct TQVNSessionView {
    bool Valid = false;
    int32_t SessionID = -1;
    uint64_t PageEpoch = 0;
};

// A table's most-updated values as the file holds them for one session.
struct TQVNKnownMostUpdated : TQVNSessionView {
    std::vector<uint8_t> Values;
};

// A transacted file's content as last read, kept to be checked against the
// file's stored bytes: equal stored bytes inflate to the same content, so
// reading it again costs the read and a compare, not the inflate.
struct TQVNKnownContent {
    int32_t StartPageNo = -1;
    TQVNCompressionAlgorithm Algorithm = acaNone;
    std::vector<uint8_t> Stored;
    std::vector<uint8_t> Plain;
    // What a table's metadata reader parsed from Plain: the same bytes parse
    // into the same definitions, so it is kept and dropped with Plain.
    std::shared_ptr<const TQVNKnownDefinitions> Definitions;
    // Where the content was last read or checked as the file's.
    TQVNSessionView Seen;
};

// A file whose content is read and written whole through the page cache in
// a session (-2 for system work); the content may be stored compressed.
class TQVNInternalDBTransactedAccessFile {
public:
    TQVNInternalDBTransactedAccessFile(TQVNDiskPageManager* PageManager, uint16_t PageTypeID);
    TQVNInternalDBTransactedAccessFile(const TQVNInternalDBTransactedAccessFile&) = delete;
    TQVNInternalDBTransactedAccessFile& operator=(const TQVNInternalDBTransactedAccessFile&) = delete;

    // One new page becomes the (empty, uncompressed) file; 30383 when open.
    void CreateFile(int32_t SessionID);
    // StartPageNo -1 leaves the file as it is.
    void OpenFile(int32_t StartPageNo);
    // Gives every page of the chain back in the session and closes the file.
    void DeleteFile(int32_t SessionID, int32_t StartPageNo);
    // Repair only: a fresh page header and an empty file header on the first
    // page, read with CRC errors ignored. 20301 when closed.
    void InitFileHeader(int32_t SessionID);
    // Grows the chain with new pages or ends it earlier (pages that followed
    // are not given back), then stores the size record.
    void SetFileSize(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
                     TQVNCompressionAlgorithm CompressionAlgorithm);
    void GetFileSize(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                     TQVNCompressionAlgorithm& CompressionAlgorithm, bool& FileWasChanged, bool SyncronizeAllowed);
    // The content size before compression.
    int32_t GetSize(int32_t SessionID);
    // Count bytes of the content from its start (30387 when the content is
    // shorter); compressed content is read whole and decompressed.
    void ReadFile(int32_t SessionID, void* Buffer, int32_t Count, bool SynchronizeAllowed);
    // The whole content into Known.Plain, taken from Known as it is when
    // the stored bytes are Known's; Known then describes this file.
    void ReadContent(int32_t SessionID, TQVNKnownContent& Known);
    // Replaces the content with Count bytes, compressed with Algorithm
    // (acaNone: stored as they are).
    void WriteFile(int32_t SessionID, const void* Buffer, int32_t Count, TQVNCompressionAlgorithm Algorithm,
                   int32_t CompressionMode);
    // Byte-range lock on byte 0 of the first page.
    bool LockFile();
    bool UnlockFile();

    TQVNDiskPageManager* PageManager() const { return LPageManager; }
    int32_t StartPageNo() const { return FStartPageNo; }
    uint16_t PageTypeID() const { return FPageTypeID; }

private:
    void CheckOpened(const char* OperationName) const;
    int32_t GetPageCount(int64_t Size) const;
    // The first page, taken for a new size after the checks SetFileSize
    // makes; Resize then changes the chain and stores the size record.
    TQVNPage* TakeFirstToResize(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize);
    void Resize(int32_t SessionID, TQVNPage& First, int32_t NewSize, int32_t DecompressedSize,
                TQVNCompressionAlgorithm CompressionAlgorithm);
    // The page reached after N links from the first page; 20300 when the
    // chain ends or leaves the file on the way.
    int32_t GetNthPageNo(int32_t SessionID, int32_t N);
    // A chain page of the file's type (20300 naming the links followed to it
    // otherwise), in use until PutPage.
    TQVNPage* TakePage(int32_t SessionID, int32_t PageNo, bool SynchronizeAllowed, int32_t LinksFollowed);
    // 20300 for a size record no file can have: negative sizes, an unknown
    // algorithm, stored and plain sizes that differ without compression, or
    // more pages than the database file holds.
    void CheckFileHeader(int32_t Size, int32_t DecompressedSize, uint8_t CompressionAlgorithm);
    // The size record, checked; 30389 when closed.
    void ReadCheckedHeader(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                           TQVNCompressionAlgorithm& Algorithm, bool SynchronizeAllowed);
    // The first Count stored bytes, walking the chain from the first page.
    void ReadStored(int32_t SessionID, uint8_t* Buffer, int32_t Count, bool SynchronizeAllowed);

    TQVNDiskPageManager* LPageManager;
    int32_t FStartPageNo = -1;
    uint16_t FPageTypeID;
};

// A file of fixed size whose bytes are read, written and locked straight in
// the database file, bypassing cache, transactions and encryption.
// What opening a direct access file reads: its first page, its stored and
// usable sizes and its chain of pages.
struct TQVNKnownChain {
    int32_t StartPageNo = -1;
    int32_t StoredSize = 0;
    int32_t FileSize = 0;
    TQVNIntegerArray Pages;
};

class TQVNInternalDBDirectAccessFile {
public:
    TQVNInternalDBDirectAccessFile(TQVNDiskPageManager* PageManager, uint16_t PageTypeID);
    TQVNInternalDBDirectAccessFile(const TQVNInternalDBDirectAccessFile&) = delete;
    TQVNInternalDBDirectAccessFile& operator=(const TQVNInternalDBDirectAccessFile&) = delete;

    // New unencrypted pages in session -2 for Size zero bytes; the caller
    // applies session -2. 20157 when open.
    void CreateFile(int32_t Size);
    // Opens at StartPageNo (-1: keeps the current first page) and reads the
    // chain's page numbers.
    void OpenFile(int32_t StartPageNo);
    // Opens on a chain read before, reading nothing.
    void OpenKnownChain(const TQVNKnownChain& Chain);
    // Gives every page of the chain back in session -2 and closes the file.
    void DeleteFile(int32_t StartPageNo);
    // The stored Size, read from the file.
    int32_t GetSize();
    void ReadBuffer(void* Buffer, int32_t Count, int32_t Position);
    // 20158 past the stored size.
    void WriteBuffer(const void* Buffer, int32_t Count, int32_t Position);
    // Byte-range lock on byte 0 of the first page (its page header).
    bool LockFile();
    bool UnlockFile();
    // Locks on the file byte that holds content byte ByteNo.
    bool LockByte(int32_t ByteNo);
    bool UnlockByte(int32_t ByteNo);
    bool IsByteLocked(int32_t ByteNo);
    // Whether any of ByteCount content bytes from ByteNo is locked by another
    // handle: one region query per page touched. ByteCount <= 0: False.
    bool IsRegionLocked(int32_t ByteNo, int32_t ByteCount);
    // Locks the file bytes of ByteCount content bytes from ByteNo, one lock
    // per page touched; to every other handle each byte tests as LockByte
    // would leave it. All or nothing: a lock refused gives back the ones
    // taken before it. ByteCount <= 0: True.
    bool LockRegion(int32_t ByteNo, int32_t ByteCount);
    // Gives back what LockRegion of the same bytes took; False when a lock
    // was not held or not released (the others are released still).
    bool UnlockRegion(int32_t ByteNo, int32_t ByteCount);

    TQVNDiskPageManager* PageManager() const { return LPageManager; }
    int32_t StartPageNo() const { return FStartPageNo; }
    uint16_t PageTypeID() const { return FPageTypeID; }
    // The usable content size (D - 10 for a one-page file).
    int32_t FileSize() const { return FFileSize; }
    const TQVNIntegerArray& FilePages() const { return FFilePages; }

private:
    void CheckOpened(const char* OperationName) const;
    // The page header read from the file; 20155 for a page of another type.
    TQVNDiskPageHeader ReadPageHeader(int32_t PageNo);
    // The chain page and the offset from that page's start (header
    // included) of content byte Position; 20159 outside the content.
    void GetBytePosition(int32_t Position, int32_t& PageNo, uint16_t& Offset) const;
    // The open check and the position of content byte ByteNo, then Call(page, offset).
    template <class F>
    bool OnByte(const char* OperationName, int32_t ByteNo, F&& Call);
    // The same as an index into the page list.
    int32_t GetByteIndex(int64_t Position, uint16_t& Offset) const;
    // Call(page, offset, count) for each page's run of the content bytes,
    // in order, until one answers False.
    template <class F>
    bool OnPageRuns(int32_t ByteNo, int32_t ByteCount, F&& Call);
    // Moves Count bytes at content position Position between Buffer and the
    // file, page by page (20159 outside the content).
    void Transfer(uint8_t* Buffer, int32_t Count, int32_t Position, bool Write);

    TQVNDiskPageManager* LPageManager;
    int32_t FStartPageNo = -1;
    uint16_t FPageTypeID;
    int32_t FFileSize = 0;
    TQVNIntegerArray FFilePages;
};

// ---------------------------------------------------------------------------
// System directory

enum TQVNDBFileType : uint8_t { dbftUnknown = 0, dbftTablesList = 1, dbftActiveSessionsList = 2 };

struct TQVNSystemDirectoryListItem {
    TQVNDBFileType FileID = dbftUnknown;
    int32_t FirstPageNo = -1;
};
inline constexpr int32_t kSystemDirectoryItemSize = 1 + 4;
inline constexpr int32_t kSystemDirectoryPageNo = 2;

// Where the system files begin: the transacted file on page 2, 5-byte
// entries (file type, first page).
class TQVNSystemDirectory {
public:
    explicit TQVNSystemDirectory(TQVNDiskPageManager* PageManager);

    // The directory file of a new database: must land on page 2 (30392).
    void CreateDirectory();
    void LoadDirectory();
    void SaveDirectory();
    // Appends an entry; saved by SaveDirectory.
    void CreateFile(TQVNDBFileType FileType, int32_t FirstPageNo);
    // The first page of the first entry of the type, -1 when none.
    int32_t GetFileFirstPageNo(TQVNDBFileType FileType) const;

    TQVNDiskPageManager* PageManager() const { return LPageManager; }
    const std::vector<TQVNSystemDirectoryListItem>& FileList() const { return FFileList; }

private:
    TQVNDiskPageManager* LPageManager;
    std::unique_ptr<TQVNInternalDBTransactedAccessFile> FHandle;
    std::vector<TQVNSystemDirectoryListItem> FFileList;
};

// ---------------------------------------------------------------------------
// Active sessions file

// One byte per possible session, never written: a session is connected
// while its byte is locked, and a single-user connection locks them all.
// Scans run under the file lock, waited for with the header lock waits.
class TQVNActiveSessionsFile {
public:
    explicit TQVNActiveSessionsFile(TQVNDiskPageManager* PageManager);
    ~TQVNActiveSessionsFile();
    TQVNActiveSessionsFile(const TQVNActiveSessionsFile&) = delete;
    TQVNActiveSessionsFile& operator=(const TQVNActiveSessionsFile&) = delete;

    // Creates the file in session -2 and answers its first page; the file is
    // closed again.
    int32_t CreateFile(int32_t AMaxSessionCount);
    void OpenFile(int32_t AStartPageNo);
    void OpenKnownChain(const TQVNKnownChain& Chain);
    // The chain of the open file; 10483 without one.
    TQVNKnownChain Chain() const;
    void CloseFile();

    // The lowest free session id, its byte locked until disconnection; 0
    // untouched when the page manager is single-user. 20094 when none is
    // free or the file lock is not had.
    int32_t MultiUserConnect();
    void MultiUserDisconnect(int32_t SessionID);
    // True only when every byte was free and is now locked by this object.
    bool SingleUserConnect();
    void SingleUserDisconnect();
    // Connected sessions of all processes (a single-user holder counts all).
    int32_t GetDBFileConnectionsCount();

    int32_t StartPageNo() const;
    int32_t MaxSessionCount() const { return FMaxSessionCount; }

private:
    // The open handle; 20156 when the file is closed.
    TQVNInternalDBDirectAccessFile& Handle();

    TQVNDiskPageManager* LPageManager;
    std::unique_ptr<TQVNInternalDBDirectAccessFile> FHandle;
    int32_t FMaxSessionCount = 0;
};

// ---------------------------------------------------------------------------
// Table list file

inline constexpr int32_t kTableListItemSize = 272;
inline constexpr int32_t kTableNameMaxLength = 255;

// One catalogue entry as stored: the name as a short string (length byte,
// then up to 255 bytes in code page 932; the rest as it was stored).
struct TQVNTableListItem {
    std::array<uint8_t, 256> TableName{};
    int32_t TableID = 0;
    int32_t MetaDataFilePageNo = -1;
    int32_t MostUpdatedFilePageNo = -1;
    int32_t LocksFilePageNo = -1;

    std::string Name() const { return std::string(reinterpret_cast<const char*>(TableName.data()) + 1, TableName[0]); }
    // Cut to 255 bytes; the bytes after the name are left as they are.
    void SetName(const std::string& Value);
};

// The catalogue of the database's tables, read and written whole in
// session -2. None of the operations saves; the caller does.
class TQVNTableListFile {
public:
    explicit TQVNTableListFile(TQVNDiskPageManager* PageManager);
    ~TQVNTableListFile();
    TQVNTableListFile(const TQVNTableListFile&) = delete;
    TQVNTableListFile& operator=(const TQVNTableListFile&) = delete;

    // Creates an empty list file in session -2 and answers its first page;
    // the file is closed again.
    int32_t CreateFile();
    // 30393 when open; page -1 (no list file) leaves it closed.
    void OpenFile(int32_t AStartPageNo);
    void OpenKnownChain(const TQVNKnownChain& Chain);
    // The chain of the open file; 10483 without one.
    TQVNKnownChain Chain() const;
    void CloseFile();
    void Load();
    void Save();

    // 30395 for a listed name.
    void AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                  int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
    // 30396 for an unlisted name.
    void OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                   int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo);
    // 30405 for an unlisted name.
    void RemoveTable(const std::string& TableName);
    // 30397 for an unlisted name; the new name is not checked.
    void RenameTable(const std::string& TableName, const std::string& NewTableName);
    bool TableExists(const std::string& TableName);
    // Loads the list, then names every entry in list order.
    void GetTablesList(TQVNStringList& List);

    int32_t StartPageNo() const;
    const std::vector<TQVNTableListItem>& TableList() const { return FTableList; }

private:
    // The open handle; 30389 naming the operation when the file is closed.
    TQVNInternalDBTransactedAccessFile& Handle(const char* OperationName);
    // Case-insensitive for ASCII letters only; double-byte characters are
    // compared as they are, and the name as it would be stored (cut to 255
    // bytes). -1 when none.
    int32_t FindTable(const std::string& TableName) const;

    TQVNDiskPageManager* LPageManager;
    std::unique_ptr<TQVNInternalDBTransactedAccessFile> FHandle;
    std::vector<TQVNTableListItem> FTableList;
};

// ---------------------------------------------------------------------------
// Lock types and a table's locks file

enum TQVNLockType : uint8_t { ltIS = 0, ltS = 1, ltSIRW = 2, ltXIRW = 3, ltRW = 4, ltU = 5, ltX = 6 };
inline constexpr int kQVNLockTypeCount = 7;

// Row: the type another session holds; column: the type requested; 1: the
// request is compatible.
inline constexpr uint8_t kQVNLockCompatibility[kQVNLockTypeCount][kQVNLockTypeCount] = {
    // IS S  SIRW XIRW RW U  X
    {1, 1, 1, 1, 1, 1, 0},  // IS
    {1, 1, 1, 1, 0, 1, 0},  // S
    {1, 1, 1, 0, 1, 1, 0},  // SIRW
    {1, 1, 0, 0, 0, 1, 0},  // XIRW
    {1, 0, 1, 0, 0, 1, 0},  // RW
    {1, 1, 1, 1, 1, 1, 0},  // U
    {0, 0, 0, 0, 0, 0, 0},  // X
};

// A table's locks file for M sessions: the lock byte of type t (IS .. U) and
// session s at content byte t * M + s, the U row doubling as the record lock
// byte, and session s's locked record id (6 bytes) at 6 * M + 6 * s. X has no
// byte: it is the file lock, held by the lock manager.
class TQVNTableLocksFile {
public:
    explicit TQVNTableLocksFile(TQVNDiskPageManager* PageManager);
    ~TQVNTableLocksFile();
    TQVNTableLocksFile(const TQVNTableLocksFile&) = delete;
    TQVNTableLocksFile& operator=(const TQVNTableLocksFile&) = delete;

    // Creates the file of 12 * M bytes in session -2 and answers its first
    // page; the file stays open.
    int32_t CreateFile(int32_t AMaxSessionCount);
    void OpenFile(int32_t AStartPageNo);
    void OpenKnownChain(const TQVNKnownChain& Chain);
    // The chain of the open file; 10483 without one.
    TQVNKnownChain Chain() const;
    void CloseFile();
    void DeleteFile();
    // 10483 without an open file.
    int32_t GetStartPageNo() const;
    bool LockFile();
    bool UnlockFile();

    // 20200 for a session id not below M; ltX answers False untouched.
    bool LockTable(int32_t SessionID, TQVNLockType LockType);
    bool UnlockTable(int32_t SessionID, TQVNLockType LockType);
    bool IsTableLockedByAnyOtherSession(int32_t SessionID, TQVNLockType LockType);
    // Every held type the request is not compatible with is probed in the
    // file; compatible types cost nothing.
    bool IsTableLockAllowed(int32_t SessionID, TQVNLockType LockType, bool AllowXIRWAfterSIRW);
    // Locks the session's record lock byte and writes the record id.
    bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID);
    bool UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID);
    bool IsRecordLockedByAnyOtherSession(int32_t SessionID, const TQVNPageItemID& RecordID);

    int32_t MaxSessionCount() const { return FMaxSessionCount; }
    int32_t StartPageNo() const { return GetStartPageNo(); }
    bool IsOpen() const { return FHandle != nullptr; }

private:
    friend class TQVNDatabaseTableLockManager;

    // 20200 outside 0 .. M - 1: another id would name another session's byte.
    void CheckSessionID(int32_t SessionID) const;
    // The session's record id cell, written without its lock byte: for a
    // record lock that a stronger table lock covers until it goes.
    void WriteRecordID(int32_t SessionID, const TQVNPageItemID& RecordID);

    TQVNDiskPageManager* LPageManager;
    std::unique_ptr<TQVNInternalDBDirectAccessFile> FHandle;
    int32_t FMaxSessionCount = 0;
};

// ---------------------------------------------------------------------------
// Table lock manager

struct TQVNTableLockItem {
    TQVNLockType LockType = ltIS;
    // The first page of the table's locks file: the table's identity here.
    int32_t LocksFilePageNo = -1;
    int32_t Count = 0;
    // The lock's byte (for X, the locks file's file lock) is held.
    bool HasPhysicalLock = false;
    bool IsXIRWAfterSIRWAllowed = false;
};

// The locks one session holds, in the order they were taken.
class TQVNTableLockList {
public:
    // A lock already listed counts up (its flags stay).
    void AddLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock, bool IsXIRWAfterSIRWAllowed);
    // 20202 when not listed. Counts down; the item goes at 0 or with
    // IgnoreCount, and only then HasPhysicalLock answers its flag.
    void RemoveLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock, bool IgnoreCount);
    bool LockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const;
    bool LockExists(TQVNLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed) const;
    // A lock of another type on the table at least as strong as LockType.
    bool StrongerLockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const;
    void SetPhysicalLock(int32_t ItemNo);
    bool IsWeakerNonPhysicalLock(int32_t ItemNo, TQVNLockType LockType) const;
    // 20201 while any lock is listed.
    void CheckEmpty() const;

    // A is compatible with nothing that B is not compatible with.
    static bool IsLockStrongerOrEqual(TQVNLockType A, TQVNLockType B);

    int32_t Count() const { return static_cast<int32_t>(FLockList.size()); }
    const TQVNTableLockItem& Item(int32_t ItemNo) const { return FLockList.at(static_cast<size_t>(ItemNo)); }

private:
    int32_t Find(TQVNLockType LockType, int32_t LocksFilePageNo) const;

    std::vector<TQVNTableLockItem> FLockList;
};

// The table and record locks of every session of this process on one
// database file, placed as byte-range locks in the tables' locks files only
// when a stronger lock of the same session does not already cover them.
// Thread safety: one critical section makes every check-and-set atomic
// within the process; waits leave and re-enter it (unless the caller says it
// holds it). Lock order: database object, this manager, the locks file lock.
class TQVNDatabaseTableLockManager {
public:
    TQVNDatabaseTableLockManager(int32_t MaxSessionCount, TQVNDiskPageManager* PageManager);
    TQVNDatabaseTableLockManager(const TQVNDatabaseTableLockManager&) = delete;
    TQVNDatabaseTableLockManager& operator=(const TQVNDatabaseTableLockManager&) = delete;

    // 20201 when a session still holds locks; the destructor does not check.
    void Close();

    bool LockTable(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& TableLocksFile, int32_t ATryCount,
                   int32_t ADelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW);
    bool UnlockTable(int32_t SessionID, TQVNLockType LockType, TQVNTableLocksFile& TableLocksFile,
                     bool IgnoreIfNoLock, bool IgnoreCount);
    bool LockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile, const TQVNPageItemID& RecordID,
                    int32_t ATryCount, int32_t ADelayMS);
    bool UnlockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile, const TQVNPageItemID& RecordID);
    bool IsRecordLocked(int32_t SessionID, TQVNTableLocksFile& TableLocksFile, const TQVNPageItemID& RecordID);
    // Commit: RW on every table the session holds XIRW on.
    bool AddRWLocksBeforeCommit(int32_t SessionID);
    // End of a transaction: drops XIRW and RW, keeping SIRW where a record
    // is still locked.
    bool ClearTransactionLocks(int32_t SessionID);

    const TQVNTableLockList& SessionLocks(int32_t SessionID) const;
    int32_t MaxSessionCount() const { return FMaxSessionCount; }

private:
    TQVNTableLockList& List(int32_t SessionID);
    bool DatabaseOpenExclusively() const;
    // Section: the caller's hold of the critical section, left for the waits.
    bool PlacePhysicalLocksForWeakerLocks(int32_t SessionID, TQVNLockType LockType,
                                          TQVNTableLocksFile& TableLocksFile,
                                          std::unique_lock<std::recursive_mutex>& Section);
    bool AddSIRWLocksForLockedRecords(int32_t SessionID);
    // The tables of the list's locks of a type, in list order: a copy, since
    // locking and unlocking them changes the list.
    static std::vector<int32_t> TablesWith(const TQVNTableLockList& List, TQVNLockType LockType);

    std::vector<std::unique_ptr<TQVNTableLockList>> FSessionLockList;
    int32_t FMaxSessionCount;
    std::recursive_mutex FCSect;
    TQVNDiskPageManager* LPageManager;
};
