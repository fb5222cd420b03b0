#pragma once
// Pages and the page cache every storage kind derives from: the 40-byte page
// header and page types, the cached page, the page-number-sorted list with
// least-recently-used stamps, and the abstract page manager that keeps clean
// pages shared by all sessions and each session's changes until it applies
// or cancels them.
//
// Invariants of the page cache (tests in tests/db/storage/PageCacheTest.cpp
// unless named otherwise):
//  1. A page number is in at most one list: the shared list of clean pages
//     or one session's dirty list. The shared list never holds two pages of
//     one number; a newer copy drops the older one
//     (AddedPageReplacesAStaleCopyOfItsNumber).
//  2. A session sees its own dirty page of a number first, else the shared
//     clean page, else the page read from storage; it never sees another
//     session's unapplied change
//     (ChangedPageMovesToItsSessionAndOthersReadTheStoredVersion).
//  3. A page in use (UseCount > 0) by one session is refused to every other
//     session (PageHeldByAnotherSessionIsRefusedUntilReleased), and a page
//     marked dirty moves to its session's dirty list at its last PutPage.
//  4. A shared clean page may be evicted only when nobody uses it, oldest
//     stamp first, and only while the list holds more than the capacity
//     (EvictionFreesTheOldestPagesNotInUse,
//     CleanPagesAreKeptOnlyWhileBelowCapacity).
//  5. A page taken out of every list while in use (released, or replaced by
//     a newer copy) stays valid for its users and is freed by its last
//     PutPage (StaleCopyInUseSurvivesTheCommitAndIsFreedByItsLastUser).
//  6. Apply writes the dirty pages in ascending page order, then gives back
//     the removed numbers (a commit cut in between leaves unused pages, never
//     a freed page a written record still names); each written page replaces
//     any shared copy another session read meanwhile and becomes the shared
//     clean page. A failed write leaves the written pages applied and the rest
//     dirty, so a retry writes only the rest
//     (ApplyWritesInPageOrderThenGivesBackNumbersInOrder).
//  7. Cancel frees the session's dirty pages and gives back the numbers it
//     added; other sessions' copies are untouched, since they never saw the
//     change (CancelGivesBackAddedNumbersButNotReleasedOnes).
//  8. A read that fails, or a page of the wrong type, leaves nothing cached
//     that a later GetPage could take for the stored page
//     (FailedReadLeavesNothingCached, PageTypeCheckAndNothingCachedFromAFailedCheck).
//  9. In multi-user files a cached page is read again when its stored State
//     stamp changed, unless its session has unsaved changes on it
//     (SynchronizeTest.*).
// 10. A page is trusted without a look at the file only when the stamp it
//     carries for the session names the same table and the same table state
//     as the session's work state: equal states of two tables never share
//     trust (TableStateStampTest.* in PageStatementTest.cpp).
// 11. A statement savepoint brackets one operation inside a session's
//     pending changes (PageStatementTest.cpp). Rolling it back leaves those
//     changes exactly as at BeginStatement: pages dirty before get back the
//     image they had when the statement first took them, pages first dirtied
//     in it are dropped (a borrowed block gets its old bytes back), numbers
//     it added are given back and numbers it released are forgotten.
//     EndStatement keeps everything. One statement per session at a time;
//     Begin, Rollback and End out of turn, and ApplyChanges while one is
//     open, are programming errors (std::logic_error). Begin and Rollback
//     refuse while the session holds a page (20152); CancelChanges also
//     closes the open statement.
// 12. A session keeps at most CacheCapacity changed pages in memory, plus
//     the pages it holds and the one it takes: before each take (GetPage,
//     AddPage) the pages it used least recently and does not hold go to its
//     spill file (where the storage names one), and they come back at its
//     next take of them. PutPage, which runs in destructors, never spills.
//     A spill that fails fails the take and keeps the pages in memory. A
//     spilled page is one of the session's changed pages for every rule
//     above: GetPage, statements, Apply (in the same page order) and Cancel
//     treat it as the page in memory, and other sessions never see it.
// 13. A session may keep one page it read past its PutPage (KeepPage), so a
//     scan does not take its record page again at every step. The kept page
//     stays in use but is handed back, as if put back at once, before any
//     other take of its number by any session, and before the session's
//     apply, cancel, statement begin or rollback and spill; it is never kept
//     in multi-user files, where every read must look at the file again
//     (KeptPageTest.*).
//
// Thread safety: none of its own. A page manager and its pages are used under
// the owning database object's critical section.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/storage/QVNSpillFile.h"

// ---------------------------------------------------------------------------
// Page header and page types

enum TQVNPageType : uint16_t {
    ptUnknown = 0,
    ptEmpty = 1,
    ptEAM = 2,
    ptPFS = 3,
    ptFileSystemDirectory = 4,
    ptActiveSessionList = 5,
    ptTableList = 6,
    ptTableLocks = 7,
    ptTableMetaData = 8,
    ptTableMostUpdated = 9,
    ptTableRecord = 10,
    ptTableBlob = 11,
    ptTableIndex = 12
};
// Asks GetPage to accept any stored page type.
inline constexpr uint16_t ptAnyPageType = 255;

// The header at the start of every page, little-endian and packed.
struct TQVNDiskPageHeader {
    char Signature[4] = {'Q', 'V', 'N', 'P'};
    int32_t State = 0;
    uint16_t PageType = ptUnknown;
    int32_t NextPageNo = -1;
    uint32_t CRC32 = 0;
    uint8_t CRCType = 0;
    uint8_t HashType = 0;
    uint8_t Cipherype = 0;
    uint8_t MACType = 0;
    int32_t ObjectID = -1;
    TQVNPageItemID RecordID;
    uint8_t Reserved[8] = {};
};

// Field offsets of the stored header.
namespace QVNPageHeaderLayout {
inline constexpr int Signature = 0;
inline constexpr int State = 4;
inline constexpr int PageType = 8;
inline constexpr int NextPageNo = 10;
inline constexpr int CRC32 = 14;
inline constexpr int CRCType = 18;
inline constexpr int HashType = 19;
inline constexpr int Cipherype = 20;
inline constexpr int MACType = 21;
inline constexpr int ObjectID = 22;
inline constexpr int RecordID = 26;
inline constexpr int Reserved = 32;
inline constexpr int Size = 40;
}  // namespace QVNPageHeaderLayout
static_assert(QVNPageHeaderLayout::RecordID + kPageItemIDSize == QVNPageHeaderLayout::Reserved);
static_assert(QVNPageHeaderLayout::Reserved + 8 == QVNPageHeaderLayout::Size);
static_assert(QVNPageHeaderLayout::Size == 40);

TQVNDiskPageHeader ReadPageHeader(const void* Buffer);
void WritePageHeader(void* Buffer, const TQVNDiskPageHeader& Header);

// The page type's text; above 12 raises 30382.
std::string GetPageTypeName(uint16_t PageType);
// Raises NativeErrorCode naming both types when they differ.
void CheckPageType(uint16_t Found, uint16_t Expected, int32_t NativeErrorCode);
// 20153: a page read for one type holds another, which only damage explains.
[[noreturn]] void RaiseDamagedPageType(uint16_t Expected, uint16_t Found);

// ---------------------------------------------------------------------------
// Cached page

class TQVNPageManager;
class TQVNSortedPageList;

// What a page was checked against for one session: the table read and its
// state at the time. The table id is part of the stamp because states of
// different tables are counted independently and often coincide.
struct TQVNPageTableStateInfo {
    int32_t TableID = -1;
    int32_t TableState = 0;
    bool IsTableStateValueAssigned = false;
};

// A page in the cache. Thread safety: one thread at a time, under its
// page manager's owner.
class TQVNPage {
public:
    explicit TQVNPage(TQVNPageManager* PageManager);
    ~TQVNPage();
    TQVNPage(const TQVNPage&) = delete;
    TQVNPage& operator=(const TQVNPage&) = delete;

    // PageSize zero-filled bytes with the initial header; a page-size buffer
    // the page already owns is cleared and kept.
    void AllocPageBuffer();
    void ClearPageBuffer();
    void FreeAndNilPageBuffer();
    void InitHeader();
    // Lets the buffer hold more than a page (a B-tree page one entry over).
    void EnlargePageBuffer(int32_t NewSize);
    // Multi-user disk pages: re-reads the page when its stored State changed.
    void Synchronize();
    bool GetTableState(int32_t SessionID, int32_t& TableID, int32_t& TableState) const;
    void SetTableState(int32_t SessionID, int32_t TableID, int32_t TableState);

    TQVNPageManager* PageManager() const { return LPageManager; }
    int32_t PageNo() const { return FPageNo; }
    void SetPageNo(int32_t Value) { FPageNo = Value; }
    uint8_t* PageBuffer() const { return FPageBuffer; }
    // Takes a buffer owned elsewhere (OwnBuffer False) or handed over.
    void SetPageBuffer(uint8_t* Value) { FPageBuffer = Value; }
    bool OwnBuffer() const { return FOwnBuffer; }
    void SetOwnBuffer(bool Value) { FOwnBuffer = Value; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool Value) { FIsDirty = Value; }
    int32_t UseCount() const { return FUseCount; }
    int32_t SessionID() const { return FSessionID; }
    bool Reloaded() const { return FReloaded; }
    void SetReloaded(bool Value) { FReloaded = Value; }
    bool EncryptionEnabled() const { return FEncryptionEnabled; }
    void SetEncryptionEnabled(bool Value) { FEncryptionEnabled = Value; }
    // The buffer holds the page as its write stores it, data enciphered and
    // checked: only the header's stamps are still to be set.
    bool Sealed() const { return FSealed; }
    TQVNSortedPageList* ParentList() const { return FParentList; }

    int32_t PageSize() const;
    int32_t PageHeaderSize() const;
    uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }
    int32_t PageDataSize() const { return PageSize() - PageHeaderSize(); }

    // Header fields in the buffer.
    TQVNDiskPageHeader PageHeader() const { return ReadPageHeader(FPageBuffer); }
    void SetPageHeader(const TQVNDiskPageHeader& Header) { WritePageHeader(FPageBuffer, Header); }
    uint16_t PageType() const;
    void SetPageType(uint16_t Value);
    int32_t State() const;
    void SetState(int32_t Value);
    int32_t NextPageNo() const;
    void SetNextPageNo(int32_t Value);

private:
    friend class TQVNPageManager;

    // Whether the page owns a buffer of exactly one page, worth keeping for
    // the next page read or added.
    bool HoldsPageSizeBuffer() const;
    // Back to the state of a new page, keeping its buffer when it owns one
    // of page size (for the manager's spare pages).
    void Recycle();

    TQVNPageManager* LPageManager;
    int32_t FPageNo = -1;
    uint8_t* FPageBuffer = nullptr;
    bool FOwnBuffer = true;
    bool FIsDirty = false;
    int32_t FUseCount = 0;
    TQVNSortedPageList* FParentList = nullptr;
    int32_t FSessionID = 0;
    bool FReloaded = false;
    bool FEncryptionEnabled = true;
    bool FSealed = false;
    // Added by its session in the transaction under way.
    bool FAddedHere = false;
    std::vector<TQVNPageTableStateInfo> FTableStates;
    // Neighbours in the stamp order of the one list that tracks it (the
    // shared pages); only that list reads or writes them.
    TQVNPage* FLRUPrev = nullptr;
    TQVNPage* FLRUNext = nullptr;
    const TQVNSortedPageList* FLRUList = nullptr;
    uint64_t FLRUEpoch = 0;
    friend class TQVNSortedPageList;
};

// A page reference with its page's properties passed through; the base of
// the B-tree page.
class TQVNPageController {
public:
    explicit TQVNPageController(TQVNPage* Page = nullptr) : LPage(Page) {}

    TQVNPage* Page() const { return LPage; }
    void SetPage(TQVNPage* Value) { LPage = Value; }
    int32_t PageNo() const { return LPage->PageNo(); }
    void SetPageNo(int32_t Value) { LPage->SetPageNo(Value); }
    int32_t PageSize() const { return LPage->PageSize(); }
    uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
    void SetPageBuffer(uint8_t* Value) { LPage->SetPageBuffer(Value); }
    bool OwnBuffer() const { return LPage->OwnBuffer(); }
    void SetOwnBuffer(bool Value) { LPage->SetOwnBuffer(Value); }
    bool IsDirty() const { return LPage->IsDirty(); }
    void SetIsDirty(bool Value) { LPage->SetIsDirty(Value); }
    int32_t UseCount() const { return LPage->UseCount(); }
    TQVNPageManager* PageManager() const { return LPage->PageManager(); }
    uint8_t* PageData() const { return LPage->PageData(); }
    int32_t PageDataSize() const { return LPage->PageDataSize(); }
    void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

protected:
    TQVNPage* LPage;
};

// ---------------------------------------------------------------------------
// Sorted page list

struct TQVNPageElement {
    TQVNPage* Page = nullptr;
    int64_t LRUCount = 0;
};

// Pages by ascending number (binary search) with a unique stamp each; the
// list does not own its pages. A list made without number order (the cache's
// clean pages, seldom walked by number) finds its pages through a hash of
// their numbers and takes one off by moving its last page into the gap: a
// cache running full inserts and evicts a page at every read, and keeping
// the order would shift half the list each time. Its pages by number (Item)
// are sorted when asked for after a change. A list that tracks stamp order keeps its pages
// chained oldest first through the pages themselves, so the walk and the
// oldest page cost no scan; such a list must be the only tracking list a page
// is in. Taking pages off keeps the room: a session's dirty list empties at
// every apply and fills again at the next change, so only SetSize(0) gives
// the room back.
// Thread safety: one thread at a time.
class TQVNSortedPageList {
public:
    enum class TOrder { ByNumber, None };
    explicit TQVNSortedPageList(int32_t Size = 0, bool TrackLRU = true, TOrder Order = TOrder::ByNumber);

    void SetSize(int32_t NewSize);
    TQVNPage* Find(int32_t Key) const;
    void Insert(TQVNPage* Page);
    void Delete(int32_t PageNo);
    // Takes the first Count pages off in one move (a commit walks the list
    // from its start). Taking them all leaves the pages' stamp links alone:
    // they may be chained in another list, or freed, by then.
    void DeleteFirst(int32_t Count);
    void Clear();
    // Walk in ascending stamp order; each page once even when visited pages
    // are deleted in between.
    TQVNPage* FirstByLRU();
    TQVNPage* NextByLRU();
    void UpdateLRU(TQVNPage* Page);

    int32_t Count() const { return ItemCount; }
    TQVNPage* Item(int32_t Index) const {
        return FNumberOrder ? ValueItems[FFirst + Index].Page : ItemByNumber(Index);
    }
    int32_t AllocItemCount() const { return FAllocItemCount; }

private:
    // Position of key, or where it would be inserted.
    int32_t Search(int32_t Key, bool& Found) const;
    // Position of key, -1 when not listed, in either kind of list.
    int32_t PositionOf(int32_t Key) const;
    // The hash of a list without number order: slots hold a position + 1,
    // 0 is empty; linear probing, and a delete shifts the probe run back so
    // no slot needs a tombstone.
    size_t HomeSlot(int32_t Key) const {
        return static_cast<size_t>((static_cast<uint32_t>(Key) * 2654435769u) >> FHashShift);
    }
    int32_t HashFind(int32_t Key) const;
    void HashAdd(int32_t Key, int32_t Position);
    void HashMove(int32_t Key, int32_t Position);
    void HashRemove(int32_t Key);
    void HashRebuild(int32_t ForCount);
    TQVNPage* ItemByNumber(int32_t Index) const;
    void LinkNewest(TQVNPage* Page);
    void Unlink(TQVNPage* Page);
    void ForgetChain();

    std::vector<int32_t> KeyItems;
    int32_t ItemCount = 0;
    // Where the pages by number start in KeyItems and ValueItems: a delete
    // in the front half moves the pages before it up instead of the rest
    // down. Always 0 in a list without number order.
    int32_t FFirst = 0;
    int32_t AllocBy = 1000;
    int32_t MaxAllocBy = 10000;
    int32_t FAllocItemCount = 0;
    int64_t LRUCount = 0;
    std::vector<TQVNPageElement> ValueItems;
    // Where the last search found its key; checked against the key before use.
    mutable int32_t FLastFound = 0;
    // Recent answers of Find by number, "not listed" included: every take
    // looks in its session's changed pages, then in the shared ones, mostly
    // for the same few pages at every record. Insert and Delete keep the
    // entry of their number right; anything that drops many pages at once
    // moves the epoch, which forgets them all.
    struct TFoundPage {
        int32_t Key = 0;
        uint32_t Epoch = 0;
        TQVNPage* Page = nullptr;
    };
    static constexpr size_t kFoundSlots = 64;
    mutable std::array<TFoundPage, kFoundSlots> FFound{};
    uint32_t FFoundEpoch = 1;
    TFoundPage& FoundSlot(int32_t Key) const { return FFound[static_cast<uint32_t>(Key) % kFoundSlots]; }
    void NoteFound(int32_t Key, TQVNPage* Page) const { FoundSlot(Key) = {Key, FFoundEpoch, Page}; }
    void ForgetFound();
    bool FTrackLRU = true;
    bool FNumberOrder = true;
    std::vector<int32_t> FSlots;
    int FHashShift = 32;
    // The pages by number, while FByNumberValid: a delete keeps it, an
    // insert drops it.
    mutable std::vector<TQVNPage*> FByNumber;
    mutable bool FByNumberValid = false;
    TQVNPage* FOldest = nullptr;
    TQVNPage* FNewest = nullptr;
    // The next page the walk gives: the oldest page stamped after the one it
    // gave last (nullptr: none yet).
    TQVNPage* FWalkNext = nullptr;
    // Emptying the list at once leaves the pages' links as they were (the
    // pages may be freed already); a new epoch tells them apart.
    uint64_t FChainEpoch = 0;
};

// ---------------------------------------------------------------------------
// Page manager

// What a session's open statement must undo on rollback.
struct TQVNStatementSavepoint {
    struct TSavedImage {
        std::vector<uint8_t> Bytes;
        // The storage block the page borrowed when it was saved: changes to
        // such a page reach storage at once, so rollback writes it back.
        uint8_t* BorrowedBlock = nullptr;
    };
    int32_t AddedCount = 0;
    int32_t RemovedCount = 0;
    // Pages that entered the dirty list during the statement.
    std::unordered_set<int32_t> JoinedDirtyPages;
    // Images at the statement's first take: of pages dirty before it, and of
    // pages whose buffer is a storage block.
    std::unordered_map<int32_t, TSavedImage> SavedImages;
    // The bytes a change about to be made overwrites, where the change knows
    // them, on a page dirty before the statement and not saved whole: a
    // record or an entry is a few bytes of a page copied at every record.
    // Put back after the whole images, last first, so a range saved before
    // an image of the same page still ends as the statement found it.
    // A range with a Shift saved only the Shift bytes at its end; the rest
    // of its old bytes lie Shift bytes further up in the changed page. One
    // with a Shift below 0 saved only the -Shift bytes at its start; the
    // rest of its old bytes lie -Shift bytes further down.
    struct TSavedRange {
        int32_t PageNo = 0;
        int32_t Offset = 0;
        int32_t Length = 0;
        size_t At = 0;
        int32_t Shift = 0;
    };
    std::vector<TSavedRange> SavedRanges;
    std::vector<uint8_t> RangeBytes;
    // The Length of every saved range together: what a rollback may need.
    size_t RangeSpan = 0;
    // A rollback of the statement failed part-way: it is repeated before the
    // session's next statement or apply, which must not build on it.
    bool RollbackFailed = false;
};

// A small write a session makes again at every record it changes (a
// table's running counters), held back instead: made once before the
// session's pages are applied, or at once where something is about to read
// it back; dropped with the session's changes. Writing it again gives the
// same bytes, so an early write may be repeated at the apply.
class TQVNHeldWrite {
public:
    virtual ~TQVNHeldWrite() = default;
    virtual void Write(int32_t SessionID) = 0;
};

struct TQVNSessionPageInfo {
    int32_t SessionID = 0;
    std::unique_ptr<TQVNSortedPageList> DirtyPages;
    std::unique_ptr<TQVNIntegerArray> AddedPageNumbers;
    std::unique_ptr<TQVNIntegerArray> RemovedPageNumbers;
    // Nil while no statement is open.
    std::unique_ptr<TQVNStatementSavepoint> Statement;
    // Changed pages past the cache; nil until the session's first spill.
    std::unique_ptr<TQVNSpillFile> Spilled;
    // Pages the session added that went past the cache to their own place
    // in the file instead of the spill file: no committed page names them
    // before the commit, so nobody reads them there, and the commit need
    // not write them again.
    // By number, with the stamp the page had before that write: a page
    // taken back gets it again, so that the commit stamps it once.
    std::map<int32_t, int32_t> WrittenInPlace;
    // The one page the session keeps in use between its reads (invariant 13).
    TQVNPage* KeptPage = nullptr;
    // By a key of the holder's choice (the first page of what it writes).
    std::map<int32_t, std::unique_ptr<TQVNHeldWrite>> HeldWrites;
};

namespace platform {
class TStream;
}

// Thread safety: none of its own (see the notes at the top).
class TQVNPageManager {
public:
    TQVNPageManager();
    virtual ~TQVNPageManager();
    TQVNPageManager(const TQVNPageManager&) = delete;
    TQVNPageManager& operator=(const TQVNPageManager&) = delete;

    // Raises 20097 while a session has unapplied changes; otherwise frees
    // every page. The destructor frees without asking.
    void Free();

    TQVNPage* AddPage(int32_t SessionID, uint16_t PageType);
    void PutPage(TQVNPage* APage);
    // Instead of PutPage for a page only read: its session keeps it in use
    // for its next read (invariant 13), handing back the one it kept before.
    // Multi-user files put it back at once.
    void KeepPage(TQVNPage* APage);
    // The session's kept page when it has that number and is still the
    // cached page of it, taken over by the caller as GetPage would give it;
    // otherwise the kept page is handed back and the page taken by GetPage.
    TQVNPage* TakeKeptPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed);
    // Puts back the session's kept page, if any: a cursor closing leaves
    // nothing in use.
    void HandBackKeptPage(int32_t SessionID);
    // Drops the session's changes and closes its open statement, if any.
    void CancelChanges(int32_t SessionID);

    // A savepoint inside the session's pending changes, so one failed
    // operation can be undone without losing the transaction's earlier work
    // (invariant 11). A failed rollback leaves the statement open and may be
    // repeated.
    void BeginStatement(int32_t SessionID);
    void RollbackStatement(int32_t SessionID);
    void EndStatement(int32_t SessionID);
    bool InStatement(int32_t SessionID) const;
    // Repeats the session's statement rollback that failed part-way, if
    // there is one; raises as RollbackStatement does.
    void RepeatFailedRollback(int32_t SessionID);
    // A page its session took only to read (TReadingTakes) is about to be
    // changed through that take: an open statement saves the image the take
    // would have saved.
    void PrepareChange(TQVNPage* Page);
    // As PrepareChange, for a change of the Length bytes at At alone: only
    // those are saved where the page was dirty before the statement.
    void PrepareRangeChange(TQVNPage* Page, const uint8_t* At, size_t Length);
    // As PrepareRangeChange, for a change that moves the first Length -
    // Shift bytes at At up by Shift and then overwrites the Shift bytes at
    // At (an entry inserted into a page's sorted entries): only the Shift
    // bytes pushed off the end are saved, and a rollback moves the rest back.
    void PrepareShiftUp(TQVNPage* Page, const uint8_t* At, size_t Length, size_t Shift);
    // The other way: a change that moves the last Length - Shift bytes at At
    // down by Shift, over the Shift bytes at At, whatever it leaves in the
    // last Shift bytes (an entry deleted from a page's sorted entries): only
    // the Shift bytes at At are saved, and a rollback moves the rest back up.
    void PrepareShiftDown(TQVNPage* Page, const uint8_t* At, size_t Length, size_t Shift);

    // Held writes (see TQVNHeldWrite). Holding one under a key replaces the
    // one held there; HeldWrite answers nullptr when none is.
    void HoldWrite(int32_t SessionID, int32_t Key, std::unique_ptr<TQVNHeldWrite> Write);
    TQVNHeldWrite* HeldWrite(int32_t SessionID, int32_t Key);
    void DropHeldWrite(int32_t SessionID, int32_t Key) noexcept;
    // Every session's write under the key: what it writes went away.
    void DropHeldWrites(int32_t Key) noexcept;
    // Makes the held write now and keeps it held (an open statement may
    // still take the pages back).
    void WriteHeld(int32_t SessionID, int32_t Key);

    // Slots, in the engine's order.
    virtual int32_t GetPageCount() { return FPageCount; }
    virtual bool IsPageTableStateValid(int32_t SessionID, TQVNPage* Page);
    virtual void SetPageTableState(int32_t SessionID, TQVNPage* Page);
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    virtual void InternalAddPage(TQVNPage* APage) = 0;
    virtual void InternalRemovePage(int32_t PageNo) = 0;
    virtual bool InternalReadPage(TQVNPage* APage) = 0;
    virtual void InternalWritePage(TQVNPage* APage) = 0;
    // Between BeginPageRuns and EndPageRuns a storage may hold back the
    // writes of up to kMaxPageRun pages of consecutive numbers, to hand them
    // over together; the caller leaves the bytes of a page it gave
    // InternalWritePage alone until WriteHeldPages or EndPageRuns wrote them.
    // EndPageRuns stops holding back first, so it ends the runs also when its
    // write raises.
    static constexpr int32_t kMaxPageRun = 32;
    virtual void BeginPageRuns() {}
    virtual void WriteHeldPages() {}
    virtual void EndPageRuns() {}
    virtual void RemovePage(int32_t SessionID, int32_t PageNo);
    virtual TQVNPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed);
    virtual void ApplyChanges(int32_t SessionID);

    // The State stored for the page, for Synchronize: False where pages are
    // not shared with other processes.
    virtual bool ReadStoredPageState(int32_t PageNo, int32_t& State);

    int32_t PageSize() const { return FPageSize; }
    int32_t PageHeaderSize() const { return FPageHeaderSize; }
    int32_t PageDataSize() const { return FPageDataSize; }
    int32_t PageCount() { return GetPageCount(); }
    bool MultiUser() const { return FMultiUser; }
    void SetMultiUser(bool Value) { FMultiUser = Value; }
    bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
    void SetIgnoreCRCErrors(bool Value) { FIgnoreCRCErrors = Value; }
    int32_t CacheCapacity() const { return FCacheCapacity; }
    // The clean pages kept for all sessions, and the changed pages each
    // session keeps in memory before it spills. At least 1.
    void SetCacheCapacity(int32_t Pages);
    const TQVNSortedPageList& SharedPages() const { return *FSharedPages; }
    // The session's slot, nullptr when it has none.
    const TQVNSessionPageInfo* FindSession(int32_t SessionID) const;
    // Whether the session has anything to apply.
    bool HasChanges(int32_t SessionID) const;
    // Pages taken and not yet put back, kept pages included.
    int32_t PagesInUse() const { return FPagesInUse; }

    // Moves whenever pages may come to hold other bytes than the trees over
    // them wrote: changes cancelled, a statement rolled back, a commit, the
    // cached pages dropped, a page read again because another process may
    // have changed it. A place remembered in a tree holds only while it
    // stays.
    uint64_t ChangeEpoch() const { return FChangeEpoch; }
    // A read that another process's pages could have changed, as a page
    // synchronised against the file is: places kept in trees are dropped.
    void NoteOtherProcessesMayHaveWritten() {
        if (FMultiUser) ++FChangeEpoch;
    }

    // While one lives, takes only read the pages they take and give each
    // back before it ends: an open statement saves no image for them. A
    // take that changes a page comes later and saves its image then, before
    // the change, so a rollback stays exact.
    class TReadingTakes {
    public:
        explicit TReadingTakes(TQVNPageManager& Pages) : FPages(Pages) { ++FPages.FReadingTakes; }
        ~TReadingTakes() { --FPages.FReadingTakes; }
        TReadingTakes(const TReadingTakes&) = delete;
        TReadingTakes& operator=(const TReadingTakes&) = delete;

    private:
        TQVNPageManager& FPages;
    };

protected:
    // The two halves of ApplyChanges: every dirty page written and every
    // removed page given back, then the written pages kept as clean shared
    // pages. A failure in the first leaves the dirty pages in the session.
    void WriteChanges(int32_t SessionID);
    void KeepWrittenPages(int32_t SessionID);
    TQVNSessionPageInfo& SessionSlot(int32_t SessionID);
    TQVNSessionPageInfo* FindSessionSlot(int32_t SessionID);
    // Forgets every clean shared page (the storage behind them went away).
    void DropSharedPages();
    // Whether any page, listed or taken out of the lists, is in use.
    bool AnyPageInUse() const;
    // Whether the session holds a page (its use count is above 0).
    bool SessionHoldsPages(int32_t SessionID) const;
    // A commit in the middle of a statement would leave nothing to roll
    // back to: std::logic_error. A statement whose rollback failed is rolled
    // back again first.
    void CheckNoOpenStatement(int32_t SessionID);
    // Before an apply: every held write of the session made, then forgotten.
    // A failed write keeps the rest held, to be tried again.
    void WriteHeldWrites(int32_t SessionID);
    // Where a session's changed pages past the cache wait for its commit;
    // empty keeps them all in memory (storage that is memory itself).
    virtual std::string SpillFolder() const;
    // Whether a page the session added goes to its own place in the file
    // when it leaves the cache, rather than to the spill file.
    virtual bool AddedPagesGoInPlace() const;
    // A page's bytes as its spill file holds them, and back: storage that
    // keeps its data encrypted on disk keeps the spilled bytes so too. The
    // sealed bytes are Bytes itself where they need no change, else Scratch.
    virtual const uint8_t* SealSpilledPage(int32_t PageNo, const uint8_t* Bytes, bool EncryptionEnabled,
                                           std::vector<uint8_t>& Scratch);
    virtual void OpenSpilledPage(int32_t PageNo, uint8_t* Bytes, bool EncryptionEnabled);
    // True when a page's sealed bytes are already the bytes its write stores
    // (but for the header's stamps): a commit writes them as they come back.
    virtual bool SpillSealsForWrite(bool EncryptionEnabled) const;

    int32_t FCacheCapacity = 0;
    std::unique_ptr<TQVNSortedPageList> FSharedPages;
    std::vector<TQVNSessionPageInfo> FSessions;
    uint16_t FPageSize = 0;
    uint16_t FPageHeaderSize = 0;
    uint16_t FPageDataSize = 0;
    int32_t FPageCount = 0;
    bool FMultiUser = false;
    bool FIgnoreCRCErrors = false;
    uint64_t FChangeEpoch = 0;

private:
    // The shared pages never hold two pages of one number: inserting one
    // drops the older copy.
    void InsertShared(TQVNPage* Page);
    // Takes a page of that number out of the shared pages, if any.
    void DropShared(int32_t PageNo);
    // Frees a page no longer listed, or leaves it to its last PutPage.
    void Release(TQVNPage* Page);
    // A page object for a number not cached, a spare one when there is one:
    // a cache running full evicts a page for every page it reads, and a new
    // page buffer costs an allocation, zero fill and fresh memory each time.
    TQVNPage* NewPage();
    // Frees a page no longer listed nor in use, or keeps it as a spare.
    void FreePage(TQVNPage* Page);
    void EvictShared();
    // Moves the session's least recently used changed pages it does not hold
    // to its spill file until no more than the capacity stay in memory.
    // Raises 10486 (or the storage's cipher error) with nothing lost.
    void SpillExcess(TQVNSessionPageInfo& Session);
    void WriteInPlace(TQVNSessionPageInfo& Session);
    // The session's changed page of the number, read back from its spill
    // file when it went there; nullptr when the session did not change it.
    TQVNPage* FindChanged(TQVNSessionPageInfo& Session, int32_t PageNo);
    // Reads a spilled page back into Writer, a page in no list, to be written;
    // from Read where a read of its run of slots already holds its bytes.
    void ReadSpilledPage(TQVNSpillFile& Spilled, int32_t PageNo, TQVNPage& Writer, const uint8_t* Read = nullptr);
    void FreeAll();
    // Saves the image a page has at its first take in an open statement
    // when rollback would need it.
    void NoteStatementTake(TQVNStatementSavepoint& Statement, TQVNPage* Page, bool WasDirty);
    // Saves the bytes of a range change; Shift as PrepareShiftUp takes it,
    // below 0 as PrepareShiftDown takes its opposite, 0 for a plain range.
    void SaveStatementRange(TQVNPage* Page, const uint8_t* At, size_t Length, int64_t Shift);
    // Closes the session's statement, keeping its containers and image
    // buffers for the next one: a statement opens at every record changed.
    void RecycleStatement(TQVNSessionPageInfo& Session);
    void HandBackKept(TQVNSessionPageInfo& Session);
    // Hands back every kept page of that number: a take of it by any
    // session sees the cache as if the page had been put back.
    void HandBackKeptNumber(int32_t PageNo);

    // Pages taken out of every list while still in use.
    std::vector<TQVNPage*> FDetachedPages;
    // Pages whose use count is above 0, wherever they are: with none in use,
    // ApplyChanges need not walk the shared pages at every record.
    int32_t FPagesInUse = 0;
    std::unique_ptr<TQVNStatementSavepoint> FSpareStatement;
    std::vector<std::vector<uint8_t>> FSpareImages;
    // The sealed image of a page on its way to a spill file.
    std::vector<uint8_t> FSpillImage;
    // Added pages leaving the cache together, written as one run.
    std::vector<TQVNPage*> FInPlaceRun;
    std::vector<int32_t> FInPlaceStates;
    // Spilled pages of consecutive slots read back by the commit in one read.
    std::vector<uint8_t> FSpillRun;
    std::vector<TQVNPage*> FSparePages;
    int32_t FReadingTakes = 0;
    // Sessions with a kept page: with none, takes skip the hand-back walk.
    int32_t FKeptPageCount = 0;
};

// Inline: page data offsets are asked for in every scan of a page.
inline int32_t TQVNPage::PageSize() const { return LPageManager->PageSize(); }
inline int32_t TQVNPage::PageHeaderSize() const { return LPageManager->PageHeaderSize(); }
