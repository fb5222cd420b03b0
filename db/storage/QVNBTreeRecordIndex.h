#pragma once
// The one index kind of a table: a B-tree whose leaf entries are (short
// record key, record id), ordered by key and then by record id, kept in step
// with the table's records; it serves navigation in key order, record
// numbers, range scans, uniqueness checks and range estimates.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBTree.h"

// One range scan: not started until the first step that finds a record.
// Final: every step of a scan tells it from other search infos by its exact
// type, which costs a compare where a cast down the hierarchy costs a walk.
class TQVNBTreeSearchInfo final : public TQVNIndexSearchInfo {
public:
    bool GoForward = true;
    bool Started = false;
    // Unset until a scan with a start condition places it. Held in place:
    // a key lookup sets it at every search.
    bool HasEndPosition = false;
    TQVNKeyPath EndPosition;
    TQVNKeyPath CurrentPosition;
    // The record ids of the leaf the scan stands in, copied at its second
    // step there: the steps through one leaf then take no page. They hold
    // while the tree and the page manager report no change since.
    struct TLeafIDs {
        int32_t PageNo = -1;
        int32_t SessionID = 0;
        uint64_t TreeChanges = 0;
        uint64_t PageEpoch = 0;
        std::vector<uint8_t> References;
        // Whether the steps tell the record store which records come next:
        // only records held in process memory gain from it; a disk table's
        // record pages are read in batches that bring their own slots near.
        bool ExpectsRecords = false;
    } LeafIDs;
    // Back to the state of a new search info. The paths' items past their
    // counts are left as they are: nothing reads them. The leaf's id buffer
    // keeps its memory.
    void Reset();
};

// Whether an index keeps the search info handed back to it for the next
// search instead of freeing it. On by default; tests turn it off to compare
// with a new search info per search.
bool& QVNReuseSearchInfos();

// Whether indexes may hold entries back (TQVNBTreeRecordIndex::DeferEntries).
// On by default; tests turn it off to compare with an entry per insert.
bool& QVNDeferIndexEntries();
// For tests: the number of held entries written into the trees before the
// next one raises; negative (the default) for none.
int64_t& QVNDeferredEntriesWrittenBeforeFault();

// The live entries a unique index holds back, found by key: a multiset of
// entry numbers hashed and compared by key bytes the caller keeps, entry
// E's key at Base + E * Stride (Base passed anew each call: the store
// grows). Open addressing with linear probing: a slot holds the key's
// 32-bit hash high and E + 1 low, so most lookups read one slot's cache
// line and compare key bytes only where the hashes meet. Entry numbers are
// below UINT32_MAX.
class TQVNHeldKeySet {
public:
    // Empty, for keys of KeySize bytes Stride apart; frees the slots.
    void Start(size_t KeySize, size_t Stride);
    void Clear() { Start(FKeySize, FStride); }
    bool Contains(const uint8_t* Key, const uint8_t* Base) const;
    // Raises (out of memory) with the set unchanged.
    void Add(uint32_t Entry, const uint8_t* Base);
    // The entry's key must still be at its place; an entry not in the set
    // is no fault.
    void Remove(uint32_t Entry, const uint8_t* Base);
    size_t Size() const { return FLive; }
    size_t SlotCount() const { return FSlots.size(); }

private:
    // A slot's low half is never 0 for an entry: 0 is empty, a gone slot
    // keeps the probe chains through it whole until the next rehash.
    static constexpr uint64_t kEmpty = 0;
    static constexpr uint64_t kGone = uint64_t{1} << 32;
    static constexpr size_t kFirstSlots = 64;
    uint32_t HashOf(const uint8_t* Key) const;
    void Rehash(size_t SlotCount);
    size_t FKeySize = 0;
    size_t FStride = 0;
    std::vector<uint64_t> FSlots;
    size_t FLive = 0;
    // Live and gone slots: what a probe for an empty slot walks past.
    size_t FTaken = 0;
};

// Thread safety: none of its own; its table's lock serialises the callers.
// Every page an operation takes is handed back before it returns, also when
// it raises.
class TQVNBTreeRecordIndex : public TQVNIndex {
public:
    static constexpr uint16_t kReferenceSize = 6;

    // No tree and no key reference until CreateIndex or OpenIndex.
    explicit TQVNBTreeRecordIndex(TQVNBaseIndexManager* AIndexManager);

    // Slots, in the engine's order.
    void CreateIndex(TQVNCursor& Cursor, TQVNIndexDef& AIndexDef) override;
    // The table's record ids in the order a private build of this index over
    // the table would hold them (keys, then record ids), without making a
    // tree: a table read once in that order needs no index. False, with the
    // ids unknown, for an index that would not be built in memory, or when
    // gathering the entries would take more than MaxBytes.
    bool RecordOrder(TQVNCursor& Cursor, TQVNIndexDef& AIndexDef, size_t MaxBytes,
                     std::vector<TQVNPageItemID>& RecordIDs);
    // 20119 without a tree; the root page goes too.
    void DropIndex(int32_t SessionID) override;
    // 20120 without a tree; the root stays as an empty root leaf.
    void EmptyIndex(int32_t SessionID) override;
    void OpenIndex(const TQVNIndexDef& AIndexDef) override;
    void RebuildTemporaryIndex(TQVNCursor& Cursor) override;
    // grmCurrent raises 20053, no tree 20123. Moving past an end answers
    // grrEOF / grrBOF with that end's flag set, as the physical order does.
    void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                         TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) override;
    // 20293 without a tree.
    // The entry after the cursor's record from the batch read ahead; false
    // when the batch has no such entry or no longer holds.
    bool GetNextRecordReadAhead(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                TQVNIndexPositionCache& IndexPositionCache, int32_t TableState) override;
    void GetClosestRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) override;
    std::unique_ptr<TQVNKeyPath> CreateIndexPosition() override;
    void FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& IndexPosition) override;
    // 20124 without a tree.
    bool GetIndexPosition(int32_t SessionID, const TQVNPageItemID& RecordID, const uint8_t* RecordBuffer,
                          TQVNKeyPath& IndexPosition) override;
    // A position never filled stands for none: 10384 / 10385.
    int CompareRecordPositionsInIndex(const TQVNKeyPath& RecordPosition1, const TQVNKeyPath& RecordPosition2) override;
    // -1 when the record is not in the index.
    int64_t GetRecNoByRecordID(int32_t SessionID, const TQVNPageItemID& RecordID,
                               const uint8_t* RecordBuffer) override;
    // 20074 on an empty index, 20075 for a RecNo outside 1..entry count.
    TQVNPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) override;
    void ApplyDistinctToRecordBitmap(int32_t SessionID, TQVNRecordBitmap& Bitmap, int32_t DistinctFieldCount) override;
    std::unique_ptr<TQVNIndexSearchInfo> CreateSearchInfo() override;
    void FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& SearchInfo) override;
    // A search info of another kind raises 20077, Restart on a started one
    // 20078.
    bool FindRecord(int32_t SessionID, bool Restart, bool GoForward, const TQVNScanSearchCondition* StartScanCondition,
                    const TQVNScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer, TQVNPageItemID& RecordID,
                    TQVNIndexSearchInfo& SearchInfo) override;
    const TQVNKeyPath* FoundPlace(const TQVNIndexSearchInfo& SearchInfo) const override;
    // The place when its entry holds the record's id and key, else a search
    // as GetIndexPosition makes it.
    bool GetPositionAt(int32_t SessionID, const TQVNKeyPath* Place, const TQVNPageItemID& RecordID,
                       const uint8_t* RecordBuffer, TQVNKeyPath& IndexPosition) override;
    int CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2, int32_t IndexFieldCount) override;
    int CompareConditions(const TQVNScanSearchCondition& Condition1,
                          const TQVNScanSearchCondition& Condition2) override;
    // 20125 without a tree; within 0..TableRecordCount.
    int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                      const TQVNScanSearchCondition& RangeCondition1,
                                      const TQVNScanSearchCondition& RangeCondition2) override;
    // 20126 without a tree. Two NULL keys are equal.
    bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
    bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer) override;
    // 20127 without a tree.
    void InsertRecord(TQVNCursor& Cursor) override;
    // 20027 when the entry is missing.
    void DeleteRecord(TQVNCursor& Cursor) override;
    // The edit buffer holds the record as it was, the current buffer the new
    // values; nothing happens (no page is taken) when the keys are equal.
    // 20250 when the old entry is missing.
    void UpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored) override;
    bool KeepsEntryOnUpdate(const TQVNCursor& Cursor) override;
    int32_t GetMaxEntriesPerPage() override;
    // Page numbers in the path are not used: paths made from bitmap record
    // numbers have none. 20068 for a path that does not fit the tree.
    void GetRecordIDByIndexPosition(int32_t SessionID, const TQVNKeyPath& IndexPos, TQVNPageItemID& RecordID) override;

    // Entries held in memory instead of the tree while one session fills a
    // table nobody else sees yet (a copy's new table): each record's entry
    // is noted, and the tree gets them all at the end, in its own order, so
    // that every insert takes the tree's right edge. Only an index whose
    // empty tree and keys allow it: a unique one where equal short key
    // bytes are its own equality (whole integer parts), one allowing
    // repeats where its order is a total one (no floating-point part).
    // Answers whether the index now holds its entries back.
    bool DeferEntries(int32_t SessionID);
    bool DefersEntries() const { return FDeferred.Active; }
    // The held entries into the tree, which serves as before. On a failure
    // the entries left over are dropped: the caller undoes the whole fill.
    void WriteDeferredEntries();
    // Forgets the held entries and serves from the tree again.
    void DropDeferredEntries();
    // Forgets the held entry of the record; False when none is held.
    bool ForgetDeferredEntry(const TQVNPageItemID& RecordID);

    // Nil until the index is created or opened.
    TQVNRecordKeyRef* KeyRef() const { return FKeyRef.get(); }

private:
    using Buffer = std::vector<uint8_t>;

    // The record's short key, as the tree stores it.
    Buffer ShortKeyOf(const uint8_t* RecordBuffer);
    // The same into Key, which keeps its room from one record to the next.
    const Buffer& ShortKeyInto(const uint8_t* RecordBuffer, Buffer& Key);
    // The entry of the record; 20127 without a tree. Deleting answers
    // whether the entry was there.
    void InsertEntry(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID);
    bool DeleteEntry(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID);
    int32_t RootPageNo() const { return FIndexDef ? FIndexDef->RootPageNo : -1; }
    TQVNPageManager* Pages() const;
    TQVNRecordKeyRef& Keys() const;
    TQVNBaseRecordManager& Records() const;
    void AssignKeyRef();
    // Raises Code ("Invalid page number") when the index has no tree.
    TQVNBTreePageRef TakeRoot(int32_t SessionID, int32_t Code);
    TQVNBTreePageRef TakePage(int32_t SessionID, int32_t PageNo);
    TQVNBTreePageRef TakePage(TQVNPageManager& PageManager, int32_t SessionID, int32_t PageNo);
    // The kept copy of the root for a search of the session, nullptr when
    // none holds; NoteRootRead keeps a copy of a root the session took.
    TQVNBTreePage* KeptRoot(int32_t SessionID, TQVNPageManager& PageManager);
    void NoteRootRead(int32_t SessionID, TQVNPageManager& PageManager, const TQVNBTreePage& Root);

    bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& Path);
    bool GetLastPosition(int32_t SessionID, TQVNKeyPath& Path);
    // False, with the path unchanged, at the end of the index.
    bool StepPosition(int32_t SessionID, TQVNKeyPath& Path, bool Forward);
    TQVNPageItemID RecordIDAt(int32_t SessionID, const TQVNKeyPath& Path);
    // As RecordIDAt with the leaf held in Leaf (number LeafNo) between calls:
    // taken again only when the path is on another leaf.
    TQVNPageItemID RecordIDAt(int32_t SessionID, const TQVNKeyPath& Path, TQVNBTreePageRef& Leaf, int32_t& LeafNo);
    // As RecordIDAt for the scan's current position, from the leaf's ids
    // the scan copied while they still hold.
    TQVNPageItemID ScanRecordID(int32_t SessionID, TQVNBTreeSearchInfo& Info);
    // Tells the record store of the kept leaf's record Ahead entries past
    // EntryNo in the walk's direction, when the leaf has one there.
    void ExpectAhead(const TQVNBTreeSearchInfo& Info, int32_t EntryNo, int32_t Ahead);
    // Whether the condition is an equality on every key part of an index
    // that holds each key once: at most one entry meets it.
    bool FindsOneEntry(const TQVNScanSearchCondition& Condition) const;
    // The position found for a scan condition over its key fields; the found
    // entry's reference too when FoundReference is given.
    bool FindByScanCondition(int32_t SessionID, const TQVNScanSearchCondition& Condition, int32_t KeyFieldCount,
                             bool PartialCompare, bool First, TQVNKeyPath& Path, uint8_t* FoundReference = nullptr);
    // The record id of the entry a one-entry search found at the path's end,
    // read during the search: the leaf is not taken again.
    TQVNPageItemID FoundRecordID(int32_t SessionID, TQVNBTreeSearchInfo& Info, const uint8_t* FoundReference);
    // Reads the record at the position into the navigation record and
    // caches the position.
    void DeliverRecord(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, const TQVNKeyPath& Path,
                       TQVNIndexPositionCache* IndexPositionCache, int32_t TableState);
    // Reads the records of the entries from Path on a batch ahead, in page
    // order, and delivers the first.
    void ReadAheadAndDeliver(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, const TQVNKeyPath& Path,
                             TQVNIndexPositionCache& Cache, int32_t TableState);
    void DeliverAheadEntry(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, TQVNIndexReadAhead& Ahead,
                           size_t EntryNo, TQVNIndexPositionCache& Cache, int32_t TableState);
    void FillFromTable(TQVNCursor& Cursor, TQVNBaseSession& Session);
    // A cursor of its own over the index's table, before its first record.
    class TTableReader;
    // Whether no other process, and no other session while it is built,
    // reads the tree's pages: a temporary index, or any index of a table
    // that lives in this process only. Such a tree may be built bottom-up,
    // and no file holds its order, so its cut texts take the engine's.
    bool BuildsPrivately() const;
    // The sort keys of a build's entries (TQVNRecordKeyRef::AppendSortKey)
    // laid end to end, entry i in [Ends[i], Ends[i + 1]), and the entries
    // whose key reached a cut; dropped, and the keys compared as typed
    // values, once one entry has none.
    struct TSortKeys {
        bool Exact = false;
        std::string Bytes;
        std::vector<uint32_t> Ends{0};
        std::vector<uint8_t> ReachCut;
        void Add(const TQVNRecordKeyRef& KeyRef, const uint8_t* Key);
    };
    // Appends the reader's record as an entry (short key then reference) of
    // EntrySize bytes, with its sort key.
    void GatherEntry(const TQVNCursor& Reader, std::vector<uint8_t>& Entries, size_t EntrySize, TSortKeys& SortKeys);
    // The entries' numbers in the tree's order: keys, whole values where a
    // cut key cannot tell, and then record ids.
    std::vector<uint32_t> SortedEntryOrder(int32_t SessionID, const std::vector<uint8_t>& Entries, size_t EntrySize,
                                           const TSortKeys& SortKeys);
    // The empty tree filled bottom-up with the entries (short key then
    // reference, EntrySize bytes each): they are sorted in the tree's order
    // (by their sort keys where they are exact), packed into full leaves, and each level of nodes is made over the one
    // below until one fits the root, which keeps its page. With KeysUnique,
    // False and nothing built when two entries share a key.
    bool BuildFromEntries(int32_t SessionID, std::vector<uint8_t>& Entries, size_t EntrySize,
                          const TSortKeys& SortKeys, bool KeysUnique);
    // BuildFromEntries with the entries' order given.
    bool BuildFromOrder(int32_t SessionID, std::vector<uint8_t>& Entries, size_t EntrySize,
                        std::vector<uint32_t> Order, bool KeysUnique);
    // The place a unique check found for a key the tree lacks, kept for the
    // insert that follows it, so that an insert searches the tree once.
    // Key is the record's short key.
    void RememberKeyPlace(TQVNPageManager& PageManager, int32_t SessionID, const uint8_t* RecordBuffer,
                          const Buffer& Key);
    // Whether the remembered place still holds for the record (short key
    // Key): the same session and key, no change of this tree and no page
    // event since. It is forgotten either way: a place serves one insert.
    bool TakeKeyPlace(int32_t SessionID, const uint8_t* RecordBuffer, const Buffer& Key);
    // The place of a key no entry holds yet, found by a search that only
    // reads; False when a node or the leaf holds the key, where the place
    // depends on the record behind it.
    // With the shortcuts on, Leaf is left holding the leaf the place ends
    // in, so that the insert need not take it again.
    bool FindNewKeyPlace(int32_t SessionID, const Buffer& Key, TQVNBTreePageRef& Leaf);
    // The place of a key that sorts after every entry of the rightmost leaf
    // the last insert through this index went into: the end of that leaf,
    // which a descent by key would reach too. False, with nothing found,
    // when that leaf is not known to be still the rightmost (Changes is the
    // tree's count of changes it must have been noted under) or the key
    // does not sort after its last entry.
    // The leaf is left in Leaf where one is given.
    bool FindKeyPlaceAtEnd(int32_t SessionID, const uint8_t* Key, uint64_t Changes, TQVNKeyPath& Path,
                           TQVNBTreePageRef* Leaf = nullptr);
    // Whether the noted rightmost leaf may still serve, before its page is
    // taken.
    bool EndPlaceHolds(int32_t SessionID, uint64_t Changes) const;
    // Notes the place's leaf for FindKeyPlaceAtEnd when the place is on the
    // rightmost path of the tree.
    void NoteEndPlace(int32_t SessionID, const TQVNKeyPath& Path);
    // The place of the entry (Key, Reference) by a search that only reads,
    // so that pages passed on the way save no statement image; False where
    // the tree gives no place to go down to.
    // With the shortcuts on, Leaf is left holding the leaf the place ends
    // in, so that the insert need not take it again.
    bool FindEntryPlace(int32_t SessionID, const Buffer& Key, const Buffer& Reference, TQVNBTreePageRef& Leaf);
    // The entry (Key, Reference) into the tree: at the place a unique check
    // found (AtPlace), else after the rightmost leaf's last key where it
    // sorts there, else where a descent finds it.
    void PlaceEntry(int32_t SessionID, const Buffer& Key, const Buffer& Reference, bool AtPlace);
    // The entries into the tree one by one in the given order; Record, when
    // not empty, the room a cut key's record is read into.
    void PlaceInOrder(int32_t SessionID, const std::vector<uint8_t>& Entries, size_t EntrySize,
                      const std::vector<uint32_t>& Order, std::vector<uint8_t>& Record);
    // Notes the record's entry among the held ones.
    void HoldEntry(const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID);
    // A read or change other than the held fill's own: the held entries go
    // into the tree first, so that nothing sees the index without them.
    void WriteDeferredBeforeUse() {
        if (FDeferred.Active) WriteDeferredEntries();
    }
    // Inserts at the place found or taken, into Leaf where the search left
    // it held; False, with nothing done, when taking the leaf read pages
    // again.
    bool InsertAtKeyPlace(int32_t SessionID, const Buffer& Key, const Buffer& Reference, TQVNBTreePageRef Leaf = {});
    // Deletes the entry from the leaf the last delete through this index
    // left, without a descent, where that leaf still holds it and stays at
    // least half full; False, with nothing done, otherwise. The leaf is
    // forgotten on any change of the tree or page event in between.
    bool DeleteInLastLeaf(int32_t SessionID, const Buffer& Key, const Buffer& Reference);

    std::unique_ptr<TQVNRecordKeyRef> FKeyRef;
    // Whether the short key holds every key value whole (no part is cut):
    // two records of equal short keys then have equal keys. Set with the
    // key reference.
    bool FShortKeyWhole = false;
    // The search info last handed back, kept for the next CreateSearchInfo:
    // a key lookup makes one per seek.
    std::unique_ptr<TQVNBTreeSearchInfo> FSpareSearchInfo;
    // Moves with every change of the tree through this index, the only way
    // its pages change apart from the page manager's own events.
    uint64_t FTreeChanges = 0;
    struct TKeyPlace {
        bool Valid = false;
        int32_t SessionID = 0;
        int32_t RootPageNo = -1;
        uint64_t TreeChanges = 0;
        uint64_t PageEpoch = 0;
        // The key the place was found for: the short key where it holds
        // every value whole (ByShortKey), else the whole key values, as a
        // short key cut off leaves the place to them.
        bool ByShortKey = false;
        Buffer FullKey;
        TQVNKeyPath Path;
    } FKeyPlace;
    // The root as a search last read it: every search starts there, and a
    // copy spares each lookup a take and a give-back of the page. It holds
    // while the tree and the pages stay as they were when it was read (the
    // same stamps as a known leaf), only where no other process writes the
    // file: a shared file's pages are checked against it at every take.
    // Copied at the second search that finds the stamps unchanged, so that
    // searches between changes copy nothing.
    struct TKeptRoot {
        const TQVNPageManager* Pages = nullptr;
        const TQVNRecordKeyRef* Keys = nullptr;
        int32_t SessionID = 0;
        int32_t RootPageNo = -1;
        uint64_t TreeChanges = 0;
        uint64_t PageEpoch = 0;
        // The stamps are those of the last root read; Copied when Copy
        // holds its bytes.
        bool Seen = false;
        bool Copied = false;
        std::unique_ptr<TQVNPage> Copy;
        // Over Copy, taking the pages below through the page manager.
        std::unique_ptr<TQVNBTreePage> Wrapper;
        // Whether the stamps are those of a read of root RootNo of this tree
        // now (Changes its changes so far).
        bool StampsHold(const TQVNPageManager& PageManager, const TQVNRecordKeyRef* KeyRef, int32_t Session,
                        int32_t RootNo, uint64_t Changes) const {
            return Pages == &PageManager && Keys == KeyRef && SessionID == Session && RootPageNo == RootNo &&
                   TreeChanges == Changes && PageEpoch == PageManager.ChangeEpoch();
        }
    } FKeptRoot;
    // The leaf the last delete's descent ended in; Valid while a delete may
    // start there.
    TQVNKnownLeaf FDeleteLeaf;
    // The rightmost path of the tree the last insert ended in, kept for
    // keys that grow along the index's order; valid under the same
    // conditions as a known leaf.
    struct TEndPlace {
        TQVNKnownLeaf Leaf;
        TQVNKeyPath Path;
    } FEndPlace;
    // The entries held back (DeferEntries): short key then reference, one
    // after the other; Gone marks one forgotten again. Keys holds the live
    // entries' numbers of a unique index, hashed and compared by key bytes.
    struct TDeferred {
        // Entry numbers stay below it (TQVNHeldKeySet).
        static constexpr uint32_t kMostEntries = UINT32_MAX;
        bool Active = false;
        bool Unique = false;
        // Every key part a whole integer: the entries' order is the same in
        // any tree, so the tree may be built bottom-up from them.
        bool WholeIntegers = false;
        int32_t SessionID = 0;
        size_t KeySize = 0;
        size_t EntrySize = 0;
        std::vector<uint8_t> Entries;
        std::vector<uint8_t> Gone;
        Buffer Probe;
        TQVNHeldKeySet Keys;
    } FDeferred;
    Buffer FKeyScratch;
    // The key and reference of the entry an insert or a unique check is
    // working on.
    Buffer FEntryKey;
    Buffer FEntryReference;
    // The same for the entry a delete removes.
    Buffer FDeleteKey;
    Buffer FDeleteReference;
};
