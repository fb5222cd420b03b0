#pragma once
// The engine's one B-tree over cached pages of type 12: key references and
// the key format, the page wrapper with its leaf and node controllers,
// key paths, search, insertion with splits, deletion with merges and root
// collapse, the integrity check, and the two page indexes that find record
// and BLOB pages with room.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/storage/QVNPage.h"

// The text of 20032, raised wherever a walk over the tree's links finds a
// page again or goes deeper than a path can be.
inline constexpr const char* kQVNCircularLinksText = "Index integrity error. Circular links. PageNo=%d EntryNo=%d";

// ---------------------------------------------------------------------------
// What a record key needs of its table: field definitions, null flags and
// reading a stored record. The table data implements it.
class TQVNBTreeTableAccess {
public:
    virtual ~TQVNBTreeTableAccess() = default;
    virtual bool HasFieldManager() const = 0;
    virtual bool HasFieldDefs() const = 0;
    // The definition of the named field and its number; nullptr when none.
    virtual const TQVNFieldDef* FindFieldDef(const std::string& FieldName, int32_t& FieldNo) const = 0;
    virtual bool IsNullField(const uint8_t* RecordBuffer, int32_t FieldNo) const = 0;
    virtual int32_t InMemoryRecordSize() const = 0;
    virtual TQVNGetRecordResult GetRecordByID(int32_t SessionID, const TQVNPageItemID& RecordID,
                                              TQVNGetRecordMode Mode, uint8_t* RecordBuffer) = 0;
};

// ---------------------------------------------------------------------------
// Keys

// How a part compares where both values are present: as a whole integer
// of this width and sign, as a whole double (a NaN equal to everything, -0
// equal to 0, as the typed comparison has it), or by the typed comparison
// (kikNone).
enum TQVNIntegerKeyKind : uint8_t { kikNone, kikInt16, kikUInt16, kikInt32, kikUInt32, kikInt64, kikDouble };

// The in-place kind a value of the type and stored size compares as.
TQVNIntegerKeyKind IntegerKeyKindOf(TQVNBaseFieldType DataType, int32_t ValueSize);

// Whether searches compare keys of whole integer or double parts in place
// instead of through the typed comparison. On by default; tests turn it off
// to compare with the long way. Read at every search of a page: kept where
// the compiler sees it.
namespace qvn_btree {
inline bool KeySearchShortcutsOn = true;
}  // namespace qvn_btree
inline bool& QVNKeySearchShortcuts() { return qvn_btree::KeySearchShortcutsOn; }

struct TQVNKeyPart {
    int32_t OffsetInShortKeyBuffer = 0;
    int32_t OffsetInFullKeyBuffer = 0;
    int32_t OffsetInRecordBuffer = 0;
    int32_t FieldNo = 0;
    int32_t ShortSize = 0;
    int32_t FullSize = 0;
    int32_t AddedSize = 0;
    TQVNBaseFieldType DataType = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
    // A cut, case-sensitive text part whose values tie by letters on the
    // kept bytes is ordered by the whole values, so that case decides only
    // after every letter, as the engine compares texts. Only for keys no
    // database file holds: a stored index keeps the order it was built in.
    bool WholeLettersAtCut = false;
    // Set with the layout: the kind the part compares as when it is not
    // cut (its short and full values alike); kikNone otherwise.
    TQVNIntegerKeyKind WholeInteger = kikNone;
};

class TQVNBTreePage;

class TQVNBTreeKeyRef {
public:
    TQVNBTreeKeyRef() = default;
    TQVNBTreeKeyRef(const TQVNBTreeKeyRef&) = delete;
    TQVNBTreeKeyRef& operator=(const TQVNBTreeKeyRef&) = delete;
    virtual ~TQVNBTreeKeyRef();

    // Slots, in the engine's order.
    virtual void SetPartCount(int32_t Value);
    virtual int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys,
                                 int32_t SessionID, const uint8_t* Reference1, const uint8_t* Reference2) = 0;
    virtual int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) = 0;

    // Zero-filled buffers from the engine memory manager.
    uint8_t* AllocShortKeyBuffer() const;
    uint8_t* AllocFullKeyBuffer() const;
    static void FreeAndNilKeyBuffer(uint8_t*& Buffer);
    static int CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size);

    int32_t ShortKeySize() const { return FShortKeySize; }
    int32_t FullKeySize() const { return FFullKeySize; }
    uint16_t ReferenceSize() const { return FReferenceSize; }
    void SetReferenceSize(uint16_t Value) { FReferenceSize = Value; }
    bool KeyIsReference() const { return FKeyIsReference; }
    int32_t CompareFieldCount() const { return FCompareFieldCount; }
    // Whether an overflowing leaf first hands entries to a neighbour with
    // room instead of splitting. Only unique record indexes do: a page
    // index's leaves decide which page a new record or BLOB goes to, and
    // fuller leaves there would change that choice.
    bool LeavesShareEntries() const { return FLeavesShareEntries; }
    void SetCompareFieldCount(int32_t Value) { FCompareFieldCount = Value; }
    int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
    // The parts a comparison reads where each of them is a whole integer or
    // double (see CompareWholeIntegers); 0 where the layout is otherwise or
    // the shortcut is off.
    int32_t WholeIntegerCompareCount() const {
        const int32_t count = std::min(FCompareFieldCount, PartCount());
        return count > 0 && count <= FWholeIntegerParts && QVNKeySearchShortcuts() ? count : 0;
    }
    // CompareShortKeys' answer for keys of Count whole integer or double
    // parts, Count from WholeIntegerCompareCount(); false, deciding nothing,
    // where a part of either key is NULL.
    bool CompareWholeIntegers(int32_t Count, const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                              int& Result) const;

    int32_t FShortKeySize = 0;
    int32_t FFullKeySize = 0;
    uint16_t FReferenceSize = 0;
    bool FKeyIsReference = false;
    bool FLeavesShareEntries = false;
    int32_t FCompareFieldCount = 0;
    std::vector<TQVNKeyPart> Parts;
    // The leading parts whose WholeInteger is set, with the layout.
    int32_t FWholeIntegerParts = 0;

private:
    friend class TQVNBTreePage;
    // Page wrappers the tree gave back: every operation takes a wrapper per
    // page it visits, so they are kept for the next take instead of freed.
    std::vector<std::unique_ptr<TQVNBTreePage>> FSpareWrappers;
};

namespace qvn_btree {

template <typename T>
int CompareStoredNumbers(const uint8_t* Value1, const uint8_t* Value2) {
    const T a = ReadUnaligned<T>(Value1), b = ReadUnaligned<T>(Value2);
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace qvn_btree

// Two values of one in-place kind other than kikNone.
inline int CompareIntegerKeyValues(TQVNIntegerKeyKind Kind, const uint8_t* Value1, const uint8_t* Value2) {
    using qvn_btree::CompareStoredNumbers;
    switch (Kind) {
        case kikInt32: return CompareStoredNumbers<int32_t>(Value1, Value2);
        case kikInt64: return CompareStoredNumbers<int64_t>(Value1, Value2);
        case kikUInt32: return CompareStoredNumbers<uint32_t>(Value1, Value2);
        case kikInt16: return CompareStoredNumbers<int16_t>(Value1, Value2);
        case kikUInt16: return CompareStoredNumbers<uint16_t>(Value1, Value2);
        case kikDouble: return CompareStoredNumbers<double>(Value1, Value2);
        default: return 0;
    }
}

inline bool TQVNBTreeKeyRef::CompareWholeIntegers(int32_t Count, const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                                  int& Result) const {
    for (int32_t i = 0; i < Count; ++i) {
        const TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
        const uint8_t* p1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
        const uint8_t* p2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
        if ((p1[0] | p2[0]) != 0) return false;
        const int c = CompareIntegerKeyValues(part.WholeInteger, p1 + 1, p2 + 1);
        if (c != 0) {
            Result = part.Descending ? -c : c;
            return true;
        }
    }
    Result = 0;
    return true;
}

// Keys of a record index, made from record buffers.
class TQVNRecordKeyRef : public TQVNBTreeKeyRef {
public:
    void SetPartCount(int32_t Value) override;
    int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys, int32_t SessionID,
                         const uint8_t* Reference1, const uint8_t* Reference2) override;
    int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;

    // NeverStored: the index lives only in this process (a temporary index,
    // an in-process table), so its cut texts may take the engine's order.
    void Assign(const TQVNIndexDef& IndexDef, TQVNBTreeTableAccess* ATableData, bool NeverStored = false);
    void MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
    void MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;
    // True when the two record buffers hold the same null flags and value
    // bytes in every part of the key, of types whose equal bytes always
    // compare equal: their keys are the same without a comparison. False
    // leaves the answer to the comparison.
    bool SameKeyBytes(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const;
    void SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare);
    // Whether short keys have sort keys: no part is compared partially.
    bool HasSortKeys() const;
    // Appends bytes whose memcmp order is CompareShortKeys' order for keys
    // of this layout (NULLs first, descending parts reversed, the engine's
    // collation), so that a sort encodes each key once instead of comparing
    // typed values at every step. A cut part whose value fills its stored
    // bytes ends the bytes and sets ReachesCut: where two such keys' bytes
    // tie, only CompareShortKeys (with the whole values) can order them.
    // Only where HasSortKeys(); false where this key's values have no such
    // bytes (a NaN, some text).
    bool AppendSortKey(const uint8_t* KeyBuffer, std::string& Key, bool& ReachesCut) const;

    const uint8_t* LRecordBuffer = nullptr;
    TQVNBTreeTableAccess* LTableData = nullptr;
    std::vector<int32_t> FCompareLengths;

private:
    // One part's comparison over values of ValueSize bytes each.
    int ComparePart(const TQVNKeyPart& Part, const uint8_t* Part1, const uint8_t* Part2, int32_t Length,
                    int32_t ValueSize) const;
    // Of two parts that compare equal, whether the comparison reaches the
    // cut: one more byte behind Part1's kept value makes them unequal.
    bool ComparisonReachesCut(const TQVNKeyPart& Part, const uint8_t* Part1, const uint8_t* Part2, int32_t Length,
                              int32_t ValueSize) const;
    // Whether two parts that compare unequal differ only by case on kept
    // bytes that reach the cut, where only the whole values can tell.
    bool TieByLettersAtCut(const TQVNKeyPart& Part, const uint8_t* Part1, const uint8_t* Part2, int32_t Length,
                           int32_t ValueSize) const;
    void MakeFullKeyOfRecord(int32_t SessionID, const uint8_t* Reference, std::vector<uint8_t>& Key);
};

// Keys of a page index: a page number without flag byte; the reference is
// the 16-bit amount.
class TQVNPageKeyRef : public TQVNBTreeKeyRef {
public:
    TQVNPageKeyRef();
    int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys, int32_t SessionID,
                         const uint8_t* Reference1, const uint8_t* Reference2) override;
    int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;
};

// ---------------------------------------------------------------------------
// Key path

enum TQVNKeyPathPosition : uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

struct TQVNKeyPathItem {
    int32_t PageNo = -1;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
};

inline constexpr int32_t kQVNKeyPathMaxLevels = 32;

// A path of pages from the root to a key. Thread safety: one thread at a time.
class TQVNKeyPath {
public:
    void Clear() { Count = ItemNo = 0; }
    void Assign(const TQVNKeyPath& KeyPath);
    // Whether both paths lead to entries of one leaf: equal but for the
    // leaf's entry number, so that one copy serves the leaf's entries.
    bool SameLeaf(const TQVNKeyPath& Other) const;
    // Beyond the 32 levels a path holds: 20032 (a tree that deep has a cycle).
    // Made at every level of a descent: kept where the compiler sees it.
    void AddItem(int32_t APageNo, int32_t AEntryNo, int32_t AEntryCount) {
        if (ItemNo < 0 || ItemNo >= kQVNKeyPathMaxLevels) RaiseTooDeep(APageNo, AEntryNo);
        Items[ItemNo] = {APageNo, AEntryNo, AEntryCount};
        ++ItemNo;
        ++Count;
    }
    [[noreturn]] static void RaiseTooDeep(int32_t APageNo, int32_t AEntryNo);
    void DeleteLastItem();
    void IncLevel() { ++ItemNo; }
    void DecLevel() { --ItemNo; }
    int32_t CurrentPageNo() const { return Items[ItemNo].PageNo; }
    void SetCurrentPageNo(int32_t Value) { Items[ItemNo].PageNo = Value; }
    bool PageExists(int32_t APageNo) const;
    int Compare(const TQVNKeyPath& AKeyPath) const;
    double GetApproxRecNoInPercents() const;
    int64_t GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const;
    void FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage);

    TQVNKeyPathItem Items[kQVNKeyPathMaxLevels];
    int32_t Count = 0;
    int32_t ItemNo = 0;
    TQVNKeyPathPosition PositionType = kppUnknown;
    int32_t IndexState = 0;
};

// ---------------------------------------------------------------------------
// Page wrapper and controllers

class TQVNBTreePageController {
public:
    explicit TQVNBTreePageController(TQVNBTreePage* Page) : FPage(Page) {}
    TQVNBTreePageController(const TQVNBTreePageController&) = delete;
    TQVNBTreePageController& operator=(const TQVNBTreePageController&) = delete;
    virtual ~TQVNBTreePageController() = default;

    // Slots, in the engine's order.
    virtual int CompareEntry(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                             uint16_t Position) = 0;
    virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 TQVNKeyPath& KeyPath) = 0;
    virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 TQVNKeyPath& KeyPath) = 0;
    virtual void FreeAllPages(int32_t SessionID, bool KeepRootPage) = 0;
    virtual void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath) = 0;
    virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                           TQVNKeyPath& Position) = 0;
    virtual bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& Position) = 0;
    virtual bool GetLastPosition(int32_t SessionID, TQVNKeyPath& Position) = 0;
    // FoundReference, when given, receives the found leaf entry's reference,
    // read while the leaf is held: a caller that wants only that entry need
    // not take the leaf again.
    virtual bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQVNSearchCondition Operator,
                                 TQVNKeyPath& Position, uint8_t* FoundReference) = 0;
    // The edge entries below this page; leaves and nodes find them alike.
    virtual void GetFirstKey(int32_t SessionID, uint8_t* Key) { CopyEdgeEntry(SessionID, false, Key, nullptr); }
    virtual void GetLastKey(int32_t SessionID, uint8_t* Key) { CopyEdgeEntry(SessionID, true, Key, nullptr); }
    virtual void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
        CopyEdgeEntry(SessionID, false, Key, Reference);
    }
    virtual void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
        CopyEdgeEntry(SessionID, true, Key, Reference);
    }

    uint8_t* GetPKey(int32_t Position) const;
    uint8_t* GetPReference(int32_t Position) const;
    void Split(int32_t SessionID, TQVNKeyPath& KeyPath);
    TQVNBTreeKeyRef* KeyRef() const;

    // The search inside one page (modes 0, 1, 2).
    int32_t FindPositionInPage(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               int32_t StartPosition, TQVNKeyPathPosition& PositionType, int SearchMode);

private:
    // FindPositionInPage for any key and entry (the short way takes a key of
    // one whole integer or double part alone).
    int32_t FindPositionByLayout(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                 int32_t StartPosition, TQVNKeyPathPosition& PositionType, int SearchMode);

protected:
    // Entry insert and delete inside this page, the buffer enlarged first
    // when the page is full.
    void InsertEntryAt(int32_t Position, const uint8_t* Key, const uint8_t* Reference);
    void DeleteEntryAt(int32_t Position);
    // Merges this page (not the root) with a neighbour when one fits; the
    // path's current level is this page's.
    bool TryMerge(int32_t SessionID, TQVNKeyPath& KeyPath);
    // The first or last leaf entry below this page, descending without a path.
    void CopyEdgeEntry(int32_t SessionID, bool Last, uint8_t* Key, uint8_t* Reference);

    TQVNBTreePage* FPage;
};

class TQVNBTreeLeafController : public TQVNBTreePageController {
public:
    using TQVNBTreePageController::TQVNBTreePageController;
    int CompareEntry(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                     uint16_t Position) override;
    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQVNKeyPath& KeyPath) override;
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQVNKeyPath& KeyPath) override;
    void FreeAllPages(int32_t SessionID, bool KeepRootPage) override;
    void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath) override;
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& Position) override;
    bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& Position) override;
    bool GetLastPosition(int32_t SessionID, TQVNKeyPath& Position) override;
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQVNSearchCondition Operator,
                         TQVNKeyPath& Position, uint8_t* FoundReference) override;
    // The entry put at Position of this leaf, the page split when it
    // overflows; the path holds the nodes above.
    void InsertLeafEntryAt(int32_t SessionID, int32_t Position, const uint8_t* Key, const uint8_t* Reference,
                           TQVNKeyPath& KeyPath);
    // Deletes the exact entry from this leaf, for a caller that came without
    // a path: only where the entry is here and the leaf needs no merge after
    // (it is the root or stays at least half full). False, nothing changed,
    // otherwise.
    bool DeleteEntryWithoutMerge(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);

private:
    // An overflowing leaf's entries shared with a neighbour under the same
    // parent that has room: False, nothing changed, where none has.
    bool ShareWithNeighbour(int32_t SessionID, TQVNKeyPath& KeyPath);
    // The leaf entry position found for the condition, or -1.
    int32_t PositionByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQVNSearchCondition Operator);
    // The exact entry, or -1.
    int32_t FindExact(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
};

class TQVNBTreeNodeController : public TQVNBTreePageController {
public:
    using TQVNBTreePageController::TQVNBTreePageController;
    int CompareEntry(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                     uint16_t Position) override;
    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQVNKeyPath& KeyPath) override;
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQVNKeyPath& KeyPath) override;
    void FreeAllPages(int32_t SessionID, bool KeepRootPage) override;
    void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath) override;
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& Position) override;
    bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& Position) override;
    bool GetLastPosition(int32_t SessionID, TQVNKeyPath& Position) override;
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQVNSearchCondition Operator,
                         TQVNKeyPath& Position, uint8_t* FoundReference) override;

    void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& KeyPath);
    void DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft);
    int32_t ChildPageNo(int32_t Position) const;
    // The child whose subtree takes (Key, Reference).
    int32_t ChildForEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);

private:
    // The children that may hold entries for the condition; false when none.
    bool ChildRange(int32_t SessionID, const uint8_t* Key, TQVNSearchCondition Operator, int32_t& Lo, int32_t& Hi);
    bool FirstOrLastPosition(int32_t SessionID, bool Last, TQVNKeyPath& Position);
    // Frees the subtree of a child; Depth counts the levels above it.
    void FreeSubtree(int32_t SessionID, int32_t PageNo, int32_t Depth);
};

// Hands a wrapper's page back to the cache and frees the wrapper.
struct TQVNBTreePageRelease {
    void operator()(TQVNBTreePage* Page) const noexcept;
};
using TQVNBTreePageRef = std::unique_ptr<TQVNBTreePage, TQVNBTreePageRelease>;

// Thread safety: one thread at a time, under its page manager's owner.
class TQVNBTreePage : public TQVNPageController {
public:
    TQVNBTreePage(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef);
    ~TQVNBTreePage();
    TQVNBTreePage(const TQVNBTreePage&) = delete;
    TQVNBTreePage& operator=(const TQVNBTreePage&) = delete;

    // A new wrapper over a new page of type 12, initialised.
    void AddIndexPage(int32_t SessionID, TQVNBTreePage*& Page);
    // A new wrapper over a stored page whose header is checked (20028).
    void GetIndexPage(int32_t SessionID, int32_t PageNo, TQVNBTreePage*& Page);
    // Made for every page a tree operation takes: kept where the compiler
    // sees it.
    void PutIndexPage(TQVNBTreePage*& Page) {
        TQVNBTreePage* const wrapper = Page;
        if (!wrapper) return;
        Page = nullptr;
        if (TQVNPage* const page = wrapper->Page()) {
            wrapper->SetPage(nullptr);
            wrapper->LPageManager->PutPage(page);
        }
        // Room for it was made when the first wrapper was handed out.
        auto& spares = wrapper->LKeyRef->FSpareWrappers;
        if (spares.size() < spares.capacity())
            spares.emplace_back(wrapper);
        else
            delete wrapper;
    }
    void RemoveIndexPage(int32_t SessionID, int32_t PageNo);
    // The same, held until the reference goes.
    TQVNBTreePageRef TakeNewIndexPage(int32_t SessionID);
    TQVNBTreePageRef TakeIndexPage(int32_t SessionID, int32_t PageNo);
    // The same without a wrapper to take it through: a tree that takes a
    // page per step of every insert need not make one each time.
    static TQVNBTreePageRef TakeIndexPage(TQVNPageManager& PageManager, TQVNBTreeKeyRef& KeyRef,
                                          int32_t SessionID, int32_t PageNo);
    // A page on the way down from the root to the leaf a change is made in:
    // a node is only read there (its changes take it again by number), so
    // an open statement saves no image of it; a leaf is changed through this
    // take and gets its image.
    TQVNBTreePageRef TakeOnTheWayDown(int32_t SessionID, int32_t PageNo);
    // The same for a delete, whose leaf saves only what the delete changes
    // (PrepareLeafEntryDelete).
    TQVNBTreePageRef ReadOnTheWayDown(int32_t SessionID, int32_t PageNo);

    void Init();
    // 20028 when two entries of the tree do not fit a page.
    void InitAsRoot();
    void CheckKeyFitsPage() const;
    void UpdateKey(int32_t Position, const uint8_t* Key);
    void UpdateReference(int32_t Position, const uint8_t* Reference);
    void CopyFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count);
    void AppendFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count);
    void InsertFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count);

    // Dispatchers to the controller of the page's kind.
    void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& KeyPath);
    bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& KeyPath);
    bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& Position);
    bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& Position);
    bool GetLastPosition(int32_t SessionID, TQVNKeyPath& Position);
    bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQVNSearchCondition Operator,
                         TQVNKeyPath& Position, uint8_t* FoundReference = nullptr);
    void FreeAllPages(int32_t SessionID, bool KeepRootPage);
    void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath);
    void GetFirstKey(int32_t SessionID, uint8_t* Key);
    void GetLastKey(int32_t SessionID, uint8_t* Key);
    void GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
    void GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
    void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& KeyPath);
    void DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft);
    // From the root: where a key would go, as the path of nodes and the leaf
    // with the entry number it would take, found by key alone. False,
    // with nothing found, where a node holds the key itself: the place then
    // depends on the record behind it. KeyFound tells whether the leaf
    // holds the key. Where Leaf is given, a leaf below this page is left in
    // it, so that an insert there need not take it again; it stays empty
    // where this page is the leaf.
    bool FindKeyPlace(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& Path, bool& KeyFound,
                      TQVNBTreePageRef* Leaf = nullptr);
    // From the root: the place InsertLeafEntry would give (Key, Reference),
    // by the same comparisons, without changing a page. False, with nothing
    // found, where a node has no child to go down to.
    bool FindEntryPlace(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& Path);
    // On the leaf a path from FindKeyPlace ends in: the entry inserted at
    // the path's place, as InsertLeafEntry from the root would.
    void InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TQVNKeyPath& Path);
    // Before InsertLeafEntryAt on a leaf taken only to read: an open
    // statement saves what that insert overwrites (the whole page where it
    // splits), or only the slot it pushes off the end, which a rollback can
    // tell from the moved entries only once the insert has been made: the
    // insert must follow.
    void PrepareLeafEntryInsert(const TQVNKeyPath& Path);
    // Before the leaf entry at Position goes: the whole page when the delete
    // may merge the leaf, else the entries that move down and the count.
    void PrepareLeafEntryDelete(int32_t Position);
    // Whether a leaf left with Entries entries is merged with a neighbour.
    bool MayMergeWith(int32_t Entries) const { return !IsRoot() && LessThanHalfFullWith(Entries); }

    TQVNBTreePageController& Controller() {
        if (IsLeaf()) return FLeafController;
        return FNodeController;
    }
    TQVNBTreeLeafController& LeafController() { return FLeafController; }
    TQVNBTreeNodeController& NodeController() { return FNodeController; }

    TQVNBTreeKeyRef* KeyRef() const { return LKeyRef; }
    int32_t PageDataSize() const { return LPageManager->PageDataSize(); }

    bool IsRoot() const { return Byte(0) != 0; }
    void SetIsRoot(bool Value) { SetByte(0, Value ? 1 : 0); }
    bool IsLeaf() const { return Byte(1) != 0; }
    void SetIsLeaf(bool Value) { SetByte(1, Value ? 1 : 0); }
    int32_t LeftPageNo() const;
    void SetLeftPageNo(int32_t Value);
    int32_t RightPageNo() const;
    void SetRightPageNo(int32_t Value);
    bool HasKeys() const { return Byte(10) != 0; }
    void SetHasKeys(bool Value) { SetByte(10, Value ? 1 : 0); }
    bool HasSuffixes() const { return Byte(11) != 0; }
    void SetHasSuffixes(bool Value) { SetByte(11, Value ? 1 : 0); }
    // Read on every step of a search: kept where the compiler sees them.
    uint16_t KeyPrefixSize() const { return ReadUnaligned<uint16_t>(PageData() + kKeyPrefixSize); }
    void SetKeyPrefixSize(uint16_t Value);
    uint16_t EntryCount() const { return ReadUnaligned<uint16_t>(PageData() + kEntryCount); }
    void SetEntryCount(int32_t Value);
    uint16_t PagePrefixSize() const { return ReadUnaligned<uint16_t>(PageData() + kPagePrefixSize); }
    void SetPagePrefixSize(uint16_t Value);
    int32_t EntrySize() const { return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? SuffixPtrSize() : 0); }
    int32_t ReferenceSize() const { return IsLeaf() ? LKeyRef->ReferenceSize() : 4; }
    int32_t EntriesOffset() const { return kHeaderSize + PagePrefixSize(); }
    static constexpr int32_t SuffixPtrSize() { return 6; }
    // Fill tests of the tree.
    bool HasRoomForOneMore() const;
    bool Overflows() const;
    bool LessThanHalfFull() const { return LessThanHalfFullWith(EntryCount()); }
    bool LessThanHalfFullWith(int32_t Entries) const;

    static constexpr int32_t kHeaderSize = 18;

private:
    // Offsets of the header's fields in the page data.
    static constexpr int kKeyPrefixSize = 12;
    static constexpr int kEntryCount = 14;
    static constexpr int kPagePrefixSize = 16;

    uint8_t Byte(int Offset) const { return PageData()[Offset]; }
    void SetByte(int Offset, uint8_t Value) { PageData()[Offset] = Value; }
    // 20028 naming the page when its stored header cannot be right. Made at
    // every take of a page: kept where the compiler sees it.
    void CheckStoredHeader() const {
        const uint8_t* const data = PageData();
        const bool sound = (data[0] | data[1]) <= 1 && KeyPrefixSize() == LKeyRef->ShortKeySize() &&
                           EntriesOffset() + int64_t{EntryCount()} * EntrySize() <= PageDataSize();
        if (!sound) RaiseUnsoundHeader();
    }
    [[noreturn]] void RaiseUnsoundHeader() const;
    // A wrapper for a page of this tree, a spare one when there is one.
    std::unique_ptr<TQVNBTreePage> NewWrapper() const { return NewWrapper(LPageManager, LKeyRef); }
    static std::unique_ptr<TQVNBTreePage> NewWrapper(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef) {
        auto& spares = KeyRef->FSpareWrappers;
        if (!spares.empty() && spares.back()->LPageManager == PageManager) {
            std::unique_ptr<TQVNBTreePage> wrapper = std::move(spares.back());
            spares.pop_back();
            return wrapper;
        }
        return MakeWrapper(PageManager, KeyRef);
    }
    static std::unique_ptr<TQVNBTreePage> MakeWrapper(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef);

    TQVNBTreeKeyRef* LKeyRef;
    TQVNPageManager* LPageManager;
    // Held by value: a wrapper is made for every page a tree operation takes.
    TQVNBTreeLeafController FLeafController{this};
    TQVNBTreeNodeController FNodeController{this};
};

// Read at every probe of a search and every entry move: kept where the
// compiler sees them.
inline uint8_t* TQVNBTreePageController::GetPKey(int32_t Position) const {
    return FPage->PageData() + FPage->EntriesOffset() + int64_t{Position} * FPage->EntrySize();
}

inline uint8_t* TQVNBTreePageController::GetPReference(int32_t Position) const {
    return GetPKey(Position) + FPage->KeyPrefixSize();
}

inline TQVNBTreeKeyRef* TQVNBTreePageController::KeyRef() const { return FPage->KeyRef(); }

inline int32_t TQVNBTreeNodeController::ChildPageNo(int32_t Position) const {
    return ReadUnaligned<int32_t>(GetPReference(Position));
}

// ---------------------------------------------------------------------------
// Index-level navigation, shared by every index kind; each passes its codes.

struct TQVNBTreeStepCodes {
    int32_t InvalidPosition;  // the path is empty
    int32_t InvalidPageNo;    // a neighbour is missing
};

bool BTreeGetNextPosition(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef, int32_t SessionID,
                          TQVNKeyPath& KeyPath, const TQVNBTreeStepCodes& Codes);
bool BTreeGetPriorPosition(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef, int32_t SessionID,
                           TQVNKeyPath& KeyPath, const TQVNBTreeStepCodes& Codes);

// ---------------------------------------------------------------------------
// Page indexes

// A leaf an operation may start from instead of the root: valid while the
// session, the root, the tree's count of changes and the page epoch it was
// noted under all still hold.
struct TQVNKnownLeaf {
    bool Valid = false;
    int32_t SessionID = 0;
    int32_t RootPageNo = -1;
    int32_t LeafPageNo = -1;
    uint64_t Changes = 0;
    uint64_t PageEpoch = 0;
};

// Thread safety: none of its own; its table's owner serialises the callers.
class TQVNBTreePageIndex {
public:
    explicit TQVNBTreePageIndex(TQVNPageManager* PageManager);
    virtual ~TQVNBTreePageIndex() = default;
    TQVNBTreePageIndex(const TQVNBTreePageIndex&) = delete;
    TQVNBTreePageIndex& operator=(const TQVNBTreePageIndex&) = delete;

    // Whether a page holding CurrentAmount takes AddAmount more: while its
    // amount stays below the limit for AddAmount.
    bool CanAddToPage(uint16_t CurrentAmount, int32_t AddAmount) { return CurrentAmount < RoomLimit(AddAmount); }
    // The amount a page must hold less of to take AddAmount more: a room
    // search that reads every entry of a full leaf compares each with it.
    virtual int64_t RoomLimit(int32_t AddAmount) = 0;

    void CreateIndex(int32_t SessionID);
    void DropIndex(int32_t SessionID);
    void EmptyIndex(int32_t SessionID);
    void OpenIndex(int32_t ARootPageNo) {
        NoteTreeChange();
        FRootPageNo = ARootPageNo;
    }

    int32_t RootPageNo() const { return FRootPageNo; }
    TQVNPageKeyRef& KeyRef() { return FKeyRef; }
    TQVNPageManager* PageManager() const { return LPageManager; }
    void CheckIntegrity(int32_t SessionID);

protected:
    bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& Path);
    bool GetLastPosition(int32_t SessionID, TQVNKeyPath& Path);
    bool GetNextPosition(int32_t SessionID, TQVNKeyPath& KeyPath);
    bool GetPriorPosition(int32_t SessionID, TQVNKeyPath& KeyPath);
    // The page's entry by scEqual; RootCode when there is no tree.
    bool FindPage(int32_t SessionID, int32_t PageNo, TQVNKeyPath& Path, int32_t RootCode);
    int32_t PageNoAt(int32_t SessionID, const TQVNKeyPath& Path);
    uint16_t AmountAt(int32_t SessionID, const TQVNKeyPath& Path);
    void SetAmountAt(int32_t SessionID, const TQVNKeyPath& Path, uint16_t Amount);
    // Amount A added to page P, or P entered with A. Leaf is the leaf
    // FindPageWithRoom left held, if any: its entry is changed without
    // taking the leaf again while the found entry still holds.
    void AddAmount(int32_t SessionID, int32_t PageNo, int32_t Amount, TQVNBTreePageRef Leaf = {});
    // The page's new amount: written, or its entry deleted at 0.
    void SetNewAmount(int32_t SessionID, int32_t PageNo, const TQVNKeyPath& Path, uint16_t OldAmount,
                      int64_t NewAmount);
    // The leaf at the end of Path, where the amount of a page that stays
    // listed was just written: the next SetAmountInKnownLeaf starts there.
    void NoteAmountLeaf(int32_t SessionID, const TQVNKeyPath& Path);
    // Page P's amount set to NewAmount (1 to 0xFFFF) in the leaf
    // NoteAmountLeaf noted, while the tree's shape, the session and the page
    // epoch still hold and the leaf lists P. False, with nothing changed,
    // when it does not: the caller then searches from the root.
    bool SetAmountInKnownLeaf(int32_t SessionID, int32_t PageNo, int64_t NewAmount);
    // A page of the last or first leaf with room for Amount. Its entry is
    // remembered for the AddAmount that follows, so that placing an item
    // searches the index once. With Leaf given (and the shortcuts on), the
    // found entry's leaf is left held there for that AddAmount.
    bool FindPageWithRoom(int32_t SessionID, int32_t Amount, int32_t& PageNo, TQVNBTreePageRef* Leaf = nullptr);
    // The root page; Code when the index has no tree.
    TQVNBTreePageRef TakeRoot(int32_t SessionID, int32_t Code, const char* Message);
    // Every change of the tree moves its count: a remembered entry then no
    // longer holds. A change of one entry's amount in place leaves the
    // tree's shape, and so its last leaf, as they were.
    void NoteTreeChange() {
        ++FTreeChanges;
        ++FShapeChanges;
    }
    void NoteAmountChange() { ++FTreeChanges; }

    int32_t FRootPageNo = -1;
    TQVNPageKeyRef FKeyRef;
    TQVNPageManager* LPageManager;

private:
    // The amount after adding Amount to Current; 20106, 20112 or an
    // overflow when it cannot be.
    uint16_t AddedAmount(uint16_t Current, int32_t Amount);
    // Adds to the entry FindPageWithRoom found for the page when it still
    // holds: the same session, no change of the tree and no page event
    // since. False, with nothing done, when it does not; the entry is
    // forgotten either way. Leaf, when it is the found entry's leaf, is
    // used instead of a new take.
    bool AddAtRoomPlace(int32_t SessionID, int32_t PageNo, int32_t Amount, TQVNBTreePageRef Leaf);
    // The last or first leaf holding an entry; null when the tree holds
    // none. The last is remembered between searches while its shape stays,
    // so that a run of inserts does not walk down from the root for each.
    TQVNBTreePageRef TakeEndLeaf(int32_t SessionID, bool Last);

    uint64_t FTreeChanges = 0;
    uint64_t FShapeChanges = 0;
    TQVNKnownLeaf FLastLeaf;
    // Where the last amount written in place lies; Changes counts shapes.
    TQVNKnownLeaf FAmountLeaf;
    struct TRoomPlace {
        bool Valid = false;
        int32_t SessionID = 0;
        int32_t PageNo = -1;
        int32_t LeafPageNo = -1;
        int32_t EntryNo = -1;
        uint64_t TreeChanges = 0;
        uint64_t PageEpoch = 0;
    } FRoomPlace;
};

class TQVNBTreeRecordPageIndex : public TQVNBTreePageIndex {
public:
    using TQVNBTreePageIndex::TQVNBTreePageIndex;
    int64_t RoomLimit(int32_t AddAmount) override;

    // As FindPageWithRoom and AddAmount: Leaf carries the found entry's
    // leaf from the one to the other.
    bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo, TQVNBTreePageRef* Leaf = nullptr);
    void AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount, TQVNBTreePageRef Leaf = {});
    void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount);
    bool GetFirstRecordPage(int32_t SessionID, int32_t& PageNo);
    bool GetLastRecordPage(int32_t SessionID, int32_t& PageNo);
    bool GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& NextPageNo);
    bool GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& PriorPageNo);
    // The first listed page numbered above PageNo, or the last numbered
    // below it, whether or not PageNo itself is listed: a reader whose page
    // was freed meanwhile goes on from there.
    bool FindRecordPageAbove(int32_t SessionID, int32_t PageNo, int32_t& FoundPageNo);
    bool FindRecordPageBelow(int32_t SessionID, int32_t PageNo, int32_t& FoundPageNo);
    // Every listed page with its record count, in page order.
    void ForEachRecordPage(int32_t SessionID, const std::function<void(int32_t PageNo, int32_t Count)>& Visit);
    void GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo, int32_t& RecNoOnPage);
    void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage, int64_t& RecNo);
    void Validate(int32_t SessionID, int64_t StoredRecordCount);

    int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
    void SetMaxRecordsOnPage(int32_t Value) { FMaxRecordsOnPage = Value; }

private:
    int32_t FMaxRecordsOnPage = 0;
};

class TQVNBTreeBlobPageIndex : public TQVNBTreePageIndex {
public:
    using TQVNBTreePageIndex::TQVNBTreePageIndex;
    int64_t RoomLimit(int32_t AddAmount) override;

    bool FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo);
    void AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
    void DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
    int32_t GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo);
};
