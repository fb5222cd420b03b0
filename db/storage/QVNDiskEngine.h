#pragma once
// The disk storage kind: the file's header records, the page manager that
// stores pages in the database file, page encryption, and the free-space
// manager. The file handle itself is in QVNDiskFile.h.
//
// The commit (TQVNDiskPageManager::ApplyChanges) and its invariants (tests in
// tests/db/storage unless named otherwise):
//  1. A commit runs under the file header lock (one byte at the header's
//     locked-bytes record + 4), so commits of processes sharing the file
//     never interleave (DiskMultiUserTest.ConcurrentAllocationsNeverShareAPage).
//  2. Order on disk: the header is read again (a commit cut short is taken
//     back first, see 3); the bytes as stored of every page the commit
//     will overwrite (pages it allocated need none), with the header's image
//     and the file's length, go to the rollback journal beside the file
//     (QVNDiskJournal.h), which is flushed; then the header is written with
//     WriteChangesState = 1 ("writing") and flushed; then the session's pages
//     are written and the pages it removed given back; flushed; then the
//     header with State + 1 and WriteChangesState = 2 ("written") is written
//     and flushed, and the journal's header blanked. A commit without changes
//     writes nothing (DiskFormatTest.CommitFlushesBeforeAndAfterItsPageWrites).
//  3. Whoever takes the header lock and reads a header that says "writing"
//     (an open, a commit, a page allocation or release, a page count) writes
//     the journal's images back when the journal belongs to that commit,
//     restores the length and the header, and cuts the journal: a commit cut
//     at any write is whole or absent and the file opens clean
//     (FileFaultTest.ACommitCutAfterAnyWriteIsWholeOrAbsent,
//     DiskTableCutCommitTest, JournalTest). A failed commit is taken back at
//     once and its session keeps its changes. A "writing" header without a
//     journal that belongs to it, a file older than the current format, or a
//     file shorter than the pages its header counts is opened with
//     RepairNeeded set, and no commit writes over such a mark
//     (JournalTest.ACommitRefusesAFileThatNeedsRepair).
//  4. Multi-user stamps: every page write raises the page's State stamp
//     (wrapping to 0 below the three reserved values) and every commit the
//     header's State, so another process sees that a page or the file changed
//     without reading it whole (DiskFormatTest.PageStateStampsAndRegions).
//  5. Page allocation and release write their PFS and EAM pages and the
//     header at once, outside the commit, under the same header lock; a
//     process that dies after allocating leaks the pages, it never corrupts
//     (DiskMultiUserTest.KillAfterAllocationWithoutCommitOpensClean).
//  6. A header read that comes back short never replaces the header in
//     memory (DiskFormatTest.AHeaderCutShortLeavesTheOneInMemory).
//
// Thread safety: none of their own. Page manager, free-space manager and
// table pages cache are used under the disk database object's critical
// section; processes coordinate only through the byte-range locks.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/foundation/QVNPassword.h"
#include "db/storage/QVNDiskFile.h"
#include "db/storage/QVNPage.h"
#include "platform/os/FileReplace.h"

// ---------------------------------------------------------------------------
// Page encryption

extern const char* const QVNCryptoAlgorithmNames[kLastCryptoAlgorithm + 1];

// Code DataSize bytes in place with the algorithm's cipher, keyed from the
// password, from the all-0xFF vector. False when the cipher failed; an id
// above 7 leaves the buffer as it is and answers True.
bool EncryptBuffer(uint8_t CryptoAlgorithm, void* Buffer, int32_t DataSize, const std::string& Password);
bool DecryptBuffer(uint8_t CryptoAlgorithm, void* Buffer, int32_t DataSize, const std::string& Password);

// ---------------------------------------------------------------------------
// File header records

// WriteChangesState of the file header: a commit under way, or none.
inline constexpr uint8_t kDBWritingChanges = 1;
inline constexpr uint8_t kDBChangesWritten = 2;
// The stamp of a freed page. A page write never produces it or the two
// stamps below it.
inline constexpr int32_t kPageFreedState = 0x7FFFFFFF;
inline constexpr int32_t kPageFirstReservedState = 0x7FFFFFFD;
// The stamp a page write gives after State.
inline int32_t NextPageState(int32_t State) {
    return int64_t(State) + 1 >= kPageFirstReservedState ? 0 : State + 1;
}

struct TQVNDBHeader {
    char Signature[16] = {};
    int16_t HeaderSize = 0;
    double Version = 0;
    uint16_t PageSize = 0;
    uint16_t PageCountInExtent = 0;
    int32_t TotalPageCount = 0;
    int32_t LastUsedPageNo = 0;
    int32_t State = 0;
    uint8_t WriteChangesState = 0;
    uint8_t Encrypted = 0;
    uint8_t Reserved[32] = {};
};
inline constexpr int kDBHeaderSize = 16 + 2 + 8 + 2 + 2 + 4 + 4 + 4 + 1 + 1 + 32;
inline constexpr int kDBHeaderWriteChangesStateAt = 42;
inline constexpr int kDBHeaderStateAt = 38;
static_assert(kDBHeaderStateAt + 4 == kDBHeaderWriteChangesStateAt);
static_assert(kDBHeaderSize == 76);

struct TQVNCryptoHeader {
    int16_t CryptoHeaderSize = 0;
    uint8_t CryptoAlgorithm = 0;
    uint8_t CryptoMode = 0;
    uint8_t ControlBlock[256] = {};
    uint32_t ControlBlockCRC = 0;
    uint8_t Reserverd[16] = {};
};
inline constexpr int kCryptoHeaderSize = 2 + 1 + 1 + 256 + 4 + 16;
static_assert(kCryptoHeaderSize == 280);

struct TQVNLockedBytes {
    int16_t LockedByteSize = 0;
    uint8_t FSMByte = 0;
    uint8_t TablesByte = 0;
    uint8_t DBHeaderByte = 0;
    uint8_t Reserved[15] = {};
};
inline constexpr int kLockedBytesSize = 2 + 1 + 1 + 1 + 15;
static_assert(kLockedBytesSize == 20);

void EncodeDBHeader(const TQVNDBHeader& Header, uint8_t* Out);
TQVNDBHeader DecodeDBHeader(const uint8_t* In);
void EncodeCryptoHeader(const TQVNCryptoHeader& Header, uint8_t* Out);
TQVNCryptoHeader DecodeCryptoHeader(const uint8_t* In);
void EncodeLockedBytes(const TQVNLockedBytes& Bytes, uint8_t* Out);

// ---------------------------------------------------------------------------
// Disk page manager

class TQVNDatabaseFreeSpaceManager;
class TQVNDiskTablePagesCacheManager;
class TQVNJournalWriter;

// The page cache of a database file: the file's header records, page
// positions, page encryption and checks, object ids, and each commit
// bracketed by the header's write state.
// Thread safety: none of its own (see the commit notes above).
class TQVNDiskPageManager : public TQVNPageManager {
public:
    TQVNDiskPageManager();
    ~TQVNDiskPageManager() override;

    void CreateAndOpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password, uint16_t PageSize,
                               uint16_t ExtentPageCount);
    void OpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password, bool& ReadOnly,
                      bool& RepairNeeded, bool Exclusive, bool& AMultiUser);
    void CloseDatabase();
    void TruncateDatabase();
    void ExtendFile(int32_t PageCount);
    // Whole pages the file holds, which a growth cut short may leave above
    // the header's count.
    int64_t PagesInFile();
    void TruncateFile(int32_t PageCount);

    void InitHeaders();
    void ReadDBHeader();
    void WriteDBHeader(bool CheckExternalChanges);
    void ReadCryptoHeader();
    void WriteCryptoHeader();
    void ReadLockedBytes();
    void WriteLockedBytes();

    int32_t GetPageCount() override;
    // Multi-user: a cached page is trusted when its stamp for the session
    // names the work table and its state; the table id keeps equal states
    // of two tables apart.
    bool IsPageTableStateValid(int32_t SessionID, TQVNPage* Page) override;
    void SetPageTableState(int32_t SessionID, TQVNPage* Page) override;
    void InternalAddPage(TQVNPage* APage) override;
    void InternalRemovePage(int32_t PageNo) override;
    bool InternalReadPage(TQVNPage* APage) override;
    void InternalWritePage(TQVNPage* APage) override;
    // A commit's pages of consecutive numbers reach the file in one write
    // where it can take it; each is journalled, stamped and enciphered when
    // given, as a write of it alone would be.
    void BeginPageRuns() override { FHoldingPages = true; }
    void WriteHeldPages() override;
    void EndPageRuns() override;
    void RemovePage(int32_t SessionID, int32_t PageNo) override;
    TQVNPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed) override;
    void ApplyChanges(int32_t SessionID) override;
    bool ReadStoredPageState(int32_t PageNo, int32_t& State) override;
    // A transaction's pages past the cache wait beside the database, on the
    // disk its commit writes to; an encrypted file's stay encrypted there.
    std::string SpillFolder() const override;
    bool AddedPagesGoInPlace() const override;
    // A page its write enciphers is sealed as that write would store it,
    // its header plain; any other page is enciphered whole.
    const uint8_t* SealSpilledPage(int32_t PageNo, const uint8_t* Bytes, bool EncryptionEnabled,
                                   std::vector<uint8_t>& Scratch) override;
    void OpenSpilledPage(int32_t PageNo, uint8_t* Bytes, bool EncryptionEnabled) override;
    bool SpillSealsForWrite(bool EncryptionEnabled) const override;
    // Readers take no header lock: before a table is read or changed under
    // its lock, a commit another process left cut short is taken back, or
    // the pages it half wrote would be read as whole and built upon.
    void TakeBackCommitCutShort();
    // The same, in one read with the header's commit counter, which every
    // commit (and every commit taken back) moves: -1 where the counter
    // cannot tell that nothing was committed since it was last read (single
    // user, a commit of this process at work or cut short, a failed read).
    // The file handle's generation joins the answer, so that a reopened
    // file never matches a counter read before.
    int64_t CommitCounter();
    // A failed commit of this process is still to be taken back: the file
    // may hold what it half wrote.
    bool TakeBackPending() const { return FTakeBackPending; }
    // A single-user session of this process holds every session byte of the
    // file, so other processes open it only to read; the database object
    // says so while it holds them. A change forgets the header and the PFS
    // and EAM pages kept.
    void SetSingleUserWriter(bool Value);
    bool SingleUserWriter() const { return FSingleUserWriter; }

    int64_t GetPageOffset(int32_t PageNo) const;
    int32_t InternalReadPageState(int32_t PageNo);
    void InternalWritePageState(int32_t PageNo, int32_t PageState);
    void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
    void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);

    bool LockFreeSpaceManager();
    bool UnlockFreeSpaceManager();
    bool LockTables();
    bool UnlockTables();
    bool LockDBHeader();
    bool UnlockDBHeader();
    bool LockLastObjectID();
    bool UnlockLastObjectID();
    bool LockPageByte(int32_t PageNo, uint16_t Offset);
    bool UnlockPageByte(int32_t PageNo, uint16_t Offset);
    bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);
    bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count);
    // One lock of Count bytes of a page; the unlock gives back exactly such
    // a lock.
    bool LockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count);
    bool UnlockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count);

    // Both wait for the last-object-id lock as long as the engine's header
    // waits, whatever the arguments say.
    int32_t GetNextObjectID(int32_t TryCount, int32_t DelayMS);
    void InitObjectID(int32_t TryCount, int32_t DelayMS);

    TQVNDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
    TQVNDBHeader* DBHeader() { return &FDBHeader; }
    const TQVNCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
    const TQVNLockedBytes& LockedBytes() const { return FLockedBytes; }
    TQVNPassword* Password() { return &FPassword; }
    bool IsOpened() const { return FIsOpened; }
    int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
    int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
    int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
    TQVNDatabaseFreeSpaceManager* FreeSpaceManager() { return FDatabaseFreeSpaceManager.get(); }
    TQVNDiskTablePagesCacheManager& TablePagesCacheManager() { return *FTablePagesCacheManager; }
    bool Exclusive() const { return FExclusive; }
    bool Encrypted() const { return FDBHeader.Encrypted != 0; }

private:
    friend class TQVNDatabaseFreeSpaceManager;
    class TDesignTimeBracket;

    void CheckHeaderFile(int32_t ErrorCode) const;
    // Reads the header; a short read is 20237, or 10470 when even the
    // signature is missing and CheckSignatureFirst is set.
    void LoadDBHeader(bool CheckSignatureFirst);
    void CheckSignature() const;
    void CheckHeaderValues() const;
    bool IsSystemPage(int32_t PageNo) const;
    // Called before any write that may reach a PFS or EAM page.
    void ForgetSystemPages(int32_t PageNo);
    TQVNDatabaseFreeSpaceManager& FreeSpace();
    bool LockOneByte(int64_t Offset);
    bool UnlockOneByte(int64_t Offset);
    void SetPageSizes(uint16_t PageSize);

    std::unique_ptr<TQVNDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
    std::unique_ptr<TQVNDatabaseFile> FDatabaseFile;
    TQVNDBHeader FDBHeader;
    TQVNCryptoHeader FCryptoHeader;
    TQVNPassword FPassword;
    TQVNLockedBytes FLockedBytes;
    int32_t FLockDBHeaderCount = 0;
    // The outermost LockDBHeader found the file ours alone and took no byte
    // lock: its UnlockDBHeader releases none.
    bool FHeaderLockSkipped = false;
    // True while the file is open exclusively and stays open between
    // accesses: no other process can open it, so no one else writes it.
    bool NoOtherWriter() const;
    // The same, once the open is done and the header's place is settled.
    bool HeaderOnlyOurs() const;
    // Once the open is done, nobody else writes the header: the file is
    // ours alone, or a single-user writer's without a failed commit waiting
    // to be taken back (which another opener may do), outside design time.
    bool HeaderWrittenOnlyHere() const;
    // The header's bytes as this object last read or wrote them through the
    // same handle: a read under the lock need not go to the file.
    uint8_t FKnownHeader[kDBHeaderSize] = {};
    bool FKnownHeaderValid = false;
    uint64_t FKnownHeaderGeneration = 0;
    void KnowHeader(const uint8_t* Bytes);
    bool HeaderKnown() const;
    bool FExclusive = false;
    // Logically open: in design-time mode the handle is closed between accesses.
    bool FIsOpened = false;
    std::unique_ptr<TQVNDiskTablePagesCacheManager> FTablePagesCacheManager;
    int64_t FOffsetToDBHeader = 0;
    int64_t FOffsetToCryptoHeader = 0;
    int64_t FOffsetToLockedBytes = 0;
    int64_t FOffsetToLastObjectID = 0;
    int64_t FOffsetToFirstPage = 0;
    // The cipher text of the page being written, kept between writes.
    std::vector<uint8_t> FWriteImage;
    // Journals and stamps a page about to be written and answers the bytes
    // to write: its buffer, or its cipher text in Image.
    const uint8_t* PreparePageWrite(TQVNPage* APage, std::vector<uint8_t>& Image);
    // Sets the cipher and the plain data's CRC in a page image's header and
    // enciphers its data in place.
    void EncipherPageData(int32_t PageNo, uint8_t* Page);
    bool FHoldingPages = false;
    // The pages held back, the bytes to write of each, and the headers they
    // had before their stamps; the cipher texts' buffers are kept between
    // commits.
    std::vector<TQVNPage*> FHeldPages;
    std::vector<platform::WriteSlice> FHeldSlices;
    std::vector<uint8_t> FHeldHeaders;
    std::vector<std::vector<uint8_t>> FHeldImages;

    // ---- commit journal (QVNDiskCommit.cpp) ----
    // Writes the before-images of every page the session's commit will
    // overwrite, the header's image and the file's length, and flushes them.
    void WriteJournal(int32_t SessionID);
    void AddPageImage(int32_t PageNo);
    // The database file's identity on disk, {} when it cannot be told.
    platform::FileIdentity FileIdentity() const;
    // Called before a page is written in place: during a commit, a page
    // without an image gets one, flushed, first.
    void JournalPage(int32_t PageNo);
    // A commit failed after its journal was on disk: the file goes back to
    // what it was, if that can be done now (else the next taker of the
    // header lock does it).
    void TakeBackFailedCommit();
    // Under the header lock, with a header that says a commit is under way:
    // writes back the images of a journal that belongs to that commit, or
    // discards a journal that does not.
    void RollBackJournal();
    // Takes back a commit the header's state byte says was cut short.
    void TakeBackIfWriting(uint8_t WriteChangesState);
    // Gives the restored image stamps that no process can hold: the file's
    // current page (Current) may have been read by another process.
    void RestampImage(int32_t PageNo, uint8_t* Image, const uint8_t* Current);
    void RestampTableState(uint8_t* Image, const uint8_t* Current);
    // Removes the journal file when no commit needs it.
    void RemoveIdleJournal();
    // Whether the file needs repair: a commit cut short without a journal
    // that could take it back, an old format, or missing pages.
    bool FileNeedsRepair();

    std::unique_ptr<TQVNJournalWriter> FJournal;
    // A commit of this object is writing in place.
    bool FCommitting = false;
    // A commit of this object failed and is not yet taken back.
    bool FTakeBackPending = false;
    bool FSingleUserWriter = false;
    // Set once the file's layout is known: from then on a header that says
    // a commit is under way sends the header lock's taker to the journal.
    bool FJournalReady = false;
    // Pages from this number on were not in the file before the commit.
    int32_t FJournalPageLimit = 0;
    // Pages the committing session allocated: nothing refers to them if the
    // commit is taken back, so their old bytes do not matter.
    std::unordered_set<int32_t> FPagesWithoutImage;
    std::vector<uint8_t> FImageBuffer;
};

// ---------------------------------------------------------------------------
// Free space

// Whether the search for a free page starts past the PFS and EAM bytes it
// has already seen full. On by default; tests turn it off to compare the
// file with the long way.
bool& QVNFreeSpaceSearchHints();

// Whether a page a transaction added goes to its own place in the file when
// it leaves the cache, instead of to the session's spill file. On by
// default; tests turn it off to reach the spill file with added pages.
bool& QVNAddedPagesInPlace();

// Allocates and frees pages through one bit per page in PFS pages and a
// fullness mark per extent in EAM pages, both stored in the file at fixed
// page numbers and read and written straight from and to it under the file
// header lock.
// Thread safety: none of its own; used through its page manager only.
class TQVNDatabaseFreeSpaceManager {
public:
    explicit TQVNDatabaseFreeSpaceManager(TQVNDiskPageManager* APageManager);

    int32_t GetPage(int32_t DesiredStartPageNo);
    void FreePage(int32_t PageNo);
    void CheckPageNoForSystemPages(int32_t PageNo) const;
    bool GetPageUsageFromPFS(int32_t PageNo);
    bool IsSystemPage(int64_t PageNo) const;

    int32_t AddPagesStep() const;
    int32_t DelPagesStep() const { return AddPagesStep(); }
    bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
    void SetSuppressDBHeaderErrors(bool Value) { FSuppressDBHeaderErrors = Value; }
    int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
    int32_t TotalPageCount() const { return FTotalPageCount; }
    int64_t PFSPagesAddressed() const { return FPFSPage_PagesAddressed; }
    int64_t EAMPagesAddressed() const { return FEAMPage_PagesAddressed; }
    // A PFS or EAM page may have been written past this manager: the pages
    // it kept are read again. Inside its own operation it is the writer.
    void ForgetSystemPages() {
        if (!FCachingSystemPages) DropSystemPages();
    }
    // The file was put back to an earlier state: nothing kept stays.
    void DiscardSystemPages() { DropSystemPages(); }
    // The PFS and EAM pages that record a page's use.
    int64_t GetPFSPageNoForPage(int64_t PageNo) const;
    int64_t GetEAMPageNoForPage(int64_t PageNo) const;

private:
    class TSystemPage;

    int64_t GetPFSPageNo(int64_t GroupNo) const { return GroupNo * FPFSPage_PagesAddressed; }
    int64_t GetEAMPageNo(int64_t GroupNo) const;
    int64_t GetLastPFSGroupNo() const;
    int64_t GetLastEAMGroupNo() const;
    int32_t FindFreePage();
    int32_t FindFreePageInEAMGroup(int64_t EAMPageNo);
    int32_t AppendPage();
    int32_t FindLastUsedPage();
    void SetPageUsage(int32_t PageNo, bool Used);
    void SetPageUsageInPFS(int32_t PageNo, bool Used);
    void UpdateExtentUsageInEAM(int32_t PageNo);
    void TruncateFreeTail();
    void LoadFromDBHeader();
    void SaveToDBHeader();
    // The header lock around an allocation or release, with the values
    // reloaded before and written back after, also on failure.
    template <class F>
    auto UnderHeaderLock(int32_t LockErrorCode, F&& Work);

    TQVNDiskPageManager* LPageManager;
    int64_t FPageCountInExtent;
    int64_t FPFSPage_PagesAddressed;
    int64_t FEAMPage_ExtentsAddressed;
    int64_t FEAMPage_PagesAddressed;
    // Every EAM page is the first or second page of a PFS group: pages
    // past the second of a group are never PFS or EAM pages.
    bool FEAMPagesLeadPFSGroups = false;
    // The first of those pages in the group of the page last asked about
    // (0 before any): the next question is mostly about the same group.
    mutable std::atomic<int64_t> FPlainRunStart{0};
    int32_t FLastUsedPageNo;
    int32_t FTotalPageCount;
    bool FSuppressDBHeaderErrors = false;
    // PFS and EAM pages read during the current operation under the header lock.
    bool FCachingSystemPages = false;
    struct TKeptSystemPage {
        std::unique_ptr<TQVNPage> Page;
        // The page's data bytes before this index are all 0xFF (nothing free
        // there), as far as this copy of the page shows: a search for a free
        // page or extent starts here. Every byte set below it lowers it, and
        // a page read again from the file starts at 0.
        int32_t FullBelow = 0;
    };
    std::map<int32_t, TKeptSystemPage> FSystemPages;
    // Page objects with their buffers kept for the next PFS or EAM read.
    std::vector<std::unique_ptr<TQVNPage>> FSparePages;
    std::unique_ptr<TQVNPage> TakeSparePage();
    void KeepSparePage(std::unique_ptr<TQVNPage> Page);
    // PFS and EAM pages read under the header lock serve the operation, and
    // later operations too while no other process can write the file: an
    // exclusive handle or a single-user writer's, outside design time, the
    // same handle throughout.
    bool SystemPagesMayStay() const;
    void BeginCachingSystemPages();
    void EndCachingSystemPages();
    void DropSystemPages();
    uint64_t FSystemPagesGeneration = 0;
};

class TQVNDTPCTableInfo {
public:
    explicit TQVNDTPCTableInfo(int32_t ATableID) : TableID(ATableID) {}
    void TableIsSLocked();
    void TableIsSUnlocked();
    void TableIsRWLocked();
    void TableIsRWUnlocked();
    bool GetIsMostUpdatedLoaded() const { return IsMostUpdatedLoaded; }
    void SetIsMostUpdatedLoaded(int32_t ATableState);
    bool IsTableLockedFromModification() const { return TableSLockCount + TableRWLockCount > 0; }

    int32_t TableID;
    int32_t TableSLockCount = 0;
    int32_t TableRWLockCount = 0;
    bool IsMostUpdatedLoaded = false;
    int32_t TableState = -1;

private:
    void Reset();
};

class TQVNDTPCSessionInfo {
public:
    TQVNDTPCTableInfo& GetTableInfo(int32_t TableID);
    void BeginWorkWithTable(int32_t TableID) { FWorkTableIDs.push_back(TableID); }
    void EndWorkWithTable(int32_t TableID);
    // The table last begun and its state, True only while that table is
    // locked from modification and its most-updated values were loaded.
    bool GetWorkTableState(int32_t& WorkTableID, int32_t& WorkTableState);

private:
    std::vector<std::unique_ptr<TQVNDTPCTableInfo>> FTableInfo;
    std::vector<int32_t> FWorkTableIDs;
};

// What each session knows of each table's most-updated values during its
// current table locks, so pages read while a table cannot change need no
// second check against the file.
// Thread safety: none of its own; used through its page manager only.
class TQVNDiskTablePagesCacheManager {
public:
    void TableIsSLocked(int32_t SessionID, int32_t TableID) { Table(SessionID, TableID).TableIsSLocked(); }
    void TableIsSUnlocked(int32_t SessionID, int32_t TableID) { Table(SessionID, TableID).TableIsSUnlocked(); }
    void TableIsRWLocked(int32_t SessionID, int32_t TableID) { Table(SessionID, TableID).TableIsRWLocked(); }
    void TableIsRWUnlocked(int32_t SessionID, int32_t TableID) { Table(SessionID, TableID).TableIsRWUnlocked(); }
    bool GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID) {
        return Table(SessionID, TableID).GetIsMostUpdatedLoaded();
    }
    void SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID, int32_t TableState) {
        Table(SessionID, TableID).SetIsMostUpdatedLoaded(TableState);
    }
    void BeginWorkWithTable(int32_t SessionID, int32_t TableID) { Session(SessionID).BeginWorkWithTable(TableID); }
    void EndWorkWithTable(int32_t SessionID, int32_t TableID) { Session(SessionID).EndWorkWithTable(TableID); }
    bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableID, int32_t& WorkTableState) {
        return Session(SessionID).GetWorkTableState(WorkTableID, WorkTableState);
    }

private:
    TQVNDTPCSessionInfo& Session(int32_t SessionID);
    TQVNDTPCTableInfo& Table(int32_t SessionID, int32_t TableID) { return Session(SessionID).GetTableInfo(TableID); }

    std::vector<std::unique_ptr<TQVNDTPCSessionInfo>> FSessionInfo;
};
