// Page indexes: page number to record count or bytes taken, for finding
// record and BLOB pages with room and for numbering records over pages.
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBaseEngine.h"

namespace {

constexpr const char* kInvalidPageNo = "Index error: invalid page number";
constexpr const char* kInvalidPosition = "Index error: invalid position";

// The key of an entry: the four bytes of the page number in the form PageNoAt and FindPageInLeaf
// read back. The tree gets a pointer to Bytes, so the object has to live until the search, insert
// or delete has returned.
struct TPageKey {
    explicit TPageKey(int32_t PageNo) { WriteUnaligned<int32_t>(Bytes, PageNo); }
    uint8_t Bytes[4];
};

// The reference half of an entry, sixteen bits wide, so 65535 is the most it can hold. Callers
// check the range before they cast: 65536 would be stored as 0.
struct TAmount {
    explicit TAmount(uint16_t Amount) { WriteUnaligned<uint16_t>(Bytes, Amount); }
    uint8_t Bytes[2];
};

}  // namespace

TQVNBTreePageIndex::TQVNBTreePageIndex(TQVNPageManager* PageManager) : LPageManager(PageManager) {}

// The one place where a root page number of -1, meaning no tree, is refused. Each caller passes
// its own code, so the number in the exception tells which operation met the missing tree.
TQVNBTreePageRef TQVNBTreePageIndex::TakeRoot(int32_t SessionID, int32_t Code, const char* Message) {
    if (FRootPageNo == -1) throw EQVNException(Code, Message);
    TQVNBTreePage wrapper(LPageManager, &FKeyRef);
    return wrapper.TakeIndexPage(SessionID, FRootPageNo);
}

// FRootPageNo is set last: if taking or initializing the page throws, the index still names the
// root it had before.
void TQVNBTreePageIndex::CreateIndex(int32_t SessionID) {
    NoteTreeChange();
    TQVNBTreePage wrapper(LPageManager, &FKeyRef);
    TQVNBTreePageRef root = wrapper.TakeNewIndexPage(SessionID);
    root->InitAsRoot();
    root->SetIsDirty(true);
    FRootPageNo = root->PageNo();
}

// Dropping an index that has no tree does nothing, while EmptyIndex throws 20115 for it. The root
// number goes back to -1 only after the pages are freed, since TakeRoot needs it to reach them.
void TQVNBTreePageIndex::DropIndex(int32_t SessionID) {
    NoteTreeChange();
    if (FRootPageNo == -1) return;
    TQVNBTreePageRef root = TakeRoot(SessionID, 20115, kInvalidPageNo);
    root->FreeAllPages(SessionID, false);
    FRootPageNo = -1;
}

void TQVNBTreePageIndex::EmptyIndex(int32_t SessionID) {
    NoteTreeChange();
    TQVNBTreePageRef root = TakeRoot(SessionID, 20115, kInvalidPageNo);
    // Passing true, where DropIndex passes false, goes with the root being used on: it is
    // initialized again below and FRootPageNo stays as it is.
    root->FreeAllPages(SessionID, true);
    root->InitAsRoot();
    root->SetIsDirty(true);
}

void TQVNBTreePageIndex::CheckIntegrity(int32_t SessionID) {
    TQVNBTreePageRef root = TakeRoot(SessionID, 20115, kInvalidPageNo);
    TQVNKeyPath path;
    root->CheckIntegrity(SessionID, path);
}

bool TQVNBTreePageIndex::GetFirstPosition(int32_t SessionID, TQVNKeyPath& Path) {
    TQVNBTreePageRef root = TakeRoot(SessionID, 20115, kInvalidPageNo);
    Path.Clear();
    return root->GetFirstPosition(SessionID, Path);
}

bool TQVNBTreePageIndex::GetLastPosition(int32_t SessionID, TQVNKeyPath& Path) {
    TQVNBTreePageRef root = TakeRoot(SessionID, 20116, kInvalidPageNo);
    Path.Clear();
    return root->GetLastPosition(SessionID, Path);
}

// Moves KeyPath itself to the next entry. There is no root check here, so the path has to come
// from an earlier search of this index.
bool TQVNBTreePageIndex::GetNextPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
    return BTreeGetNextPosition(LPageManager, &FKeyRef, SessionID, KeyPath, {20099, 20100});
}

bool TQVNBTreePageIndex::GetPriorPosition(int32_t SessionID, TQVNKeyPath& KeyPath) {
    return BTreeGetPriorPosition(LPageManager, &FKeyRef, SessionID, KeyPath, {20101, 20102});
}

// Finds the entry whose key equals PageNo and leaves its place in Path for AmountAt, SetAmountAt
// or a step. The takes are marked as reading, so the pages passed on the way down are not saved as
// changed; a later SetAmountAt saves the bytes it writes itself.
bool TQVNBTreePageIndex::FindPage(int32_t SessionID, int32_t PageNo, TQVNKeyPath& Path, int32_t RootCode) {
    TQVNPageManager::TReadingTakes reading(*LPageManager);
    TQVNBTreePageRef root = TakeRoot(SessionID, RootCode, kInvalidPageNo);
    Path.Clear();
    const TPageKey key(PageNo);
    return root->FindByCondition(SessionID, true, key.Bytes, scEqual, Path);
}

namespace {

// The leaf entry at the end of a path, checked against its page.
template <typename F>
auto AtPathEnd(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef, int32_t SessionID, const TQVNKeyPath& Path,
               int32_t Code, F AF) {
    // An empty path would index Items at -1, and one with too many levels would read past the
    // array.
    if (Path.Count <= 0 || Path.Count > kQVNKeyPathMaxLevels) throw EQVNException(Code, kInvalidPosition);
    const TQVNKeyPathItem& item = Path.Items[Path.Count - 1];
    TQVNBTreePage wrapper(PageManager, KeyRef);
    // A change through the entry saves its own bytes first.
    TQVNBTreePageRef leaf = QVNModifyShortcuts() ? wrapper.ReadOnTheWayDown(SessionID, item.PageNo)
                                                 : wrapper.TakeIndexPage(SessionID, item.PageNo);
    // The path holds only numbers and may be older than the page, so the entry is checked again:
    // in a leaf of 5 entries only 0 to 4 pass.
    if (!leaf->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->EntryCount())
        throw EQVNException(Code, kInvalidPosition);
    // AF runs while the leaf is still held. It should return values, not pointers into the page,
    // because the leaf is let go when this function returns.
    return AF(*leaf, item.EntryNo);
}

}  // namespace

int32_t TQVNBTreePageIndex::PageNoAt(int32_t SessionID, const TQVNKeyPath& Path) {
    return AtPathEnd(LPageManager, &FKeyRef, SessionID, Path, 20103, [](TQVNBTreePage& leaf, int32_t n) {
        return ReadUnaligned<int32_t>(leaf.Controller().GetPKey(n));
    });
}

uint16_t TQVNBTreePageIndex::AmountAt(int32_t SessionID, const TQVNKeyPath& Path) {
    return AtPathEnd(LPageManager, &FKeyRef, SessionID, Path, 20107, [](TQVNBTreePage& leaf, int32_t n) {
        return ReadUnaligned<uint16_t>(leaf.Controller().GetPReference(n));
    });
}

void TQVNBTreePageIndex::SetAmountAt(int32_t SessionID, const TQVNKeyPath& Path, uint16_t Amount) {
    AtPathEnd(LPageManager, &FKeyRef, SessionID, Path, 20108, [this, Amount](TQVNBTreePage& leaf, int32_t n) {
        uint8_t* amount = leaf.Controller().GetPReference(n);
        // The two bytes are handed over for saving before they are overwritten; in the other order
        // the saved bytes would already be the new ones.
        LPageManager->PrepareRangeChange(leaf.Page(), amount, sizeof(uint16_t));
        WriteUnaligned<uint16_t>(amount, Amount);
        leaf.SetIsDirty(true);
        return 0;
    });
}

// Adds in 64 bits and refuses whatever sixteen bits cannot hold. If CanAddToPage lets them
// through, 65000 plus 600 gives 65600 and throws instead of being stored as 64, and 3 minus 5
// gives -2 and throws 20112.
uint16_t TQVNBTreePageIndex::AddedAmount(uint16_t Current, int32_t Amount) {
    if (!CanAddToPage(Current, Amount)) throw EQVNException(20106, "Cannot add data item to page. Page is full");
    const int64_t total = int64_t{Current} + Amount;
    if (total < 0) throw EQVNException(20112, "Index error: page is empty");
    if (total > 0xFFFF) throw platform::EIntOverflow();
    return static_cast<uint16_t>(total);
}

// Adds to the entry FindPageWithRoom has just found, without another search from the root. False
// means nothing was changed and AddAmount has to search; an amount that does not fit throws from
// AddedAmount.
bool TQVNBTreePageIndex::AddAtRoomPlace(int32_t SessionID, int32_t PageNo, int32_t Amount, TQVNBTreePageRef Leaf) {
    TRoomPlace& place = FRoomPlace;
    if (!place.Valid) return false;
    // Cleared before the checks, so a remembered place serves one add at most, even if something
    // below throws.
    place.Valid = false;
    // The entry number means something only in the same session, for the same page, with no tree
    // change counted and no page bytes replaced since the search. One difference is enough to give
    // the place up.
    if (place.SessionID != SessionID || place.PageNo != PageNo || place.TreeChanges != FTreeChanges ||
        place.PageEpoch != LPageManager->ChangeEpoch())
        return false;
    TQVNBTreePageRef leaf;
    if (Leaf && Leaf->PageNo() == place.LeafPageNo) {
        // Held since the search, taken as the read below would take it.
        leaf = std::move(Leaf);
    } else {
        Leaf.reset();
        // The two bytes of the amount are all that changes.
        TQVNBTreePage wrapper(LPageManager, &FKeyRef);
        TQVNPageManager::TReadingTakes reading(*LPageManager);
        leaf = wrapper.TakeIndexPage(SessionID, place.LeafPageNo);
    }
    // Taking the leaf may have read it again.
    if (place.PageEpoch != LPageManager->ChangeEpoch() || !leaf->IsLeaf() || place.EntryNo >= leaf->EntryCount() ||
        ReadUnaligned<int32_t>(leaf->Controller().GetPKey(place.EntryNo)) != PageNo)
        return false;
    // The key at this entry has just been compared with PageNo, so the amount changed here belongs
    // to that page.
    uint8_t* amount = leaf->Controller().GetPReference(place.EntryNo);
    // Worked out before the page is prepared or written, so a refused amount leaves the leaf as it
    // was.
    const uint16_t added = AddedAmount(ReadUnaligned<uint16_t>(amount), Amount);
    LPageManager->PrepareRangeChange(leaf->Page(), amount, sizeof(uint16_t));
    WriteUnaligned<uint16_t>(amount, added);
    leaf->SetIsDirty(true);
    return true;
}

// Tries the place left by FindPageWithRoom, then a search by page number, and inserts a new entry
// when the page has none. Adding 1 to page 40 makes 7 into 8 if the page is listed with 7, or
// inserts the pair 40 and 1 if it is not listed.
void TQVNBTreePageIndex::AddAmount(int32_t SessionID, int32_t PageNo, int32_t Amount, TQVNBTreePageRef Leaf) {
    if (FRootPageNo == -1) throw EQVNException(20118, kInvalidPageNo);
    const bool placed = AddAtRoomPlace(SessionID, PageNo, Amount, std::move(Leaf));
    if (placed) {
        NoteAmountChange();
        return;
    }
    // Comes after the try at the remembered place, because that place is compared with
    // FTreeChanges and has to be judged by the count its search saw.
    NoteTreeChange();
    TQVNKeyPath path;
    if (!FindPage(SessionID, PageNo, path, 20117)) {
        // A page without an entry counts as holding nothing, so there is nothing to subtract from.
        // The first amount does not pass through AddedAmount, so its range is checked here before
        // the cast.
        if (Amount < 0) throw EQVNException(20112, "Index error: page is empty");
        if (Amount > 0xFFFF) throw platform::EIntOverflow();
        TQVNBTreePageRef root = TakeRoot(SessionID, 20118, kInvalidPageNo);
        const TPageKey key(PageNo);
        const TAmount amount(static_cast<uint16_t>(Amount));
        TQVNKeyPath insertPath;
        root->InsertLeafEntry(SessionID, key.Bytes, amount.Bytes, insertPath);
        return;
    }
    // The amount is read and written through the same path, which holds because nothing changes
    // the tree between the two.
    SetAmountAt(SessionID, path, AddedAmount(AmountAt(SessionID, path), Amount));
}

// Stores what is left on a page after a delete. Path must be the page's entry as just found and
// OldAmount the amount stored there. An amount of 0 removes the entry, so the page leaves the
// index: 700 bytes less 200 are rewritten as 500, 700 less 700 delete the entry.
void TQVNBTreePageIndex::SetNewAmount(int32_t SessionID, int32_t PageNo, const TQVNKeyPath& Path, uint16_t OldAmount,
                                      int64_t NewAmount) {
    NoteTreeChange();
    // Checked before anything changes: a wrapped amount would hide the page.
    if (NewAmount < 0) throw EQVNException(20112, "Index error: page is empty");
    if (NewAmount > 0xFFFF) throw platform::EIntOverflow();
    if (NewAmount != 0) {
        SetAmountAt(SessionID, Path, static_cast<uint16_t>(NewAmount));
        return;
    }
    TQVNBTreePageRef root = TakeRoot(SessionID, 20110, "Invalid page number");
    const TPageKey key(PageNo);
    // The delete is given key and reference together, so it needs the amount the entry still
    // holds, not the new one. It descends from the root again and fills a path of its own.
    const TAmount amount(OldAmount);
    TQVNKeyPath deletePath;
    root->DeleteLeafEntry(SessionID, key.Bytes, amount.Bytes, deletePath);
}

namespace {

// Page P's entry in Leaf, or -1: the keys are the page numbers, in the order
// TQVNPageKeyRef gives them, each read in place.
int32_t FindPageInLeaf(TQVNBTreePage& Leaf, int32_t PageNo) {
    const int32_t count = Leaf.EntryCount();
    // The reads below take four bytes at the start of each entry, which is right only while the
    // key takes exactly that many.
    if (count <= 0 || Leaf.KeyPrefixSize() != sizeof(int32_t)) return -1;
    const uint8_t* const entries = Leaf.Controller().GetPKey(0);
    const int64_t size = Leaf.EntrySize();
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        // With keys 3, 8, 12 and 20, a search for 12 looks at entry 1, moves low to 2 and finds it
        // there. A search for 9 goes on to entry 2, sets high to 1 and ends with -1.
        const int32_t middle = low + (high - low) / 2;
        const int32_t held = ReadUnaligned<int32_t>(entries + middle * size);
        if (PageNo < held)
            high = middle - 1;
        else if (PageNo > held)
            low = middle + 1;
        else
            return middle;
    }
    return -1;
}

}  // namespace

// Remembers the leaf in which a delete found its entry, for SetAmountInKnownLeaf. It is called
// after the amount was written, so the stamps taken here already include that change.
void TQVNBTreePageIndex::NoteAmountLeaf(int32_t SessionID, const TQVNKeyPath& Path) {
    FAmountLeaf.Valid = false;
    // Another process may change the tree between two deletes.
    if (!QVNModifyShortcuts() || LPageManager->MultiUser() || Path.Count <= 0 || Path.Count > kQVNKeyPathMaxLevels)
        return;
    FAmountLeaf = {true, SessionID, FRootPageNo, Path.Items[Path.Count - 1].PageNo, FShapeChanges,
                   LPageManager->ChangeEpoch()};
}

// Writes the new amount straight into the remembered leaf. On false nothing was written, and
// DeleteRecord searches from the root instead.
bool TQVNBTreePageIndex::SetAmountInKnownLeaf(int32_t SessionID, int32_t PageNo, int64_t NewAmount) {
    TQVNKnownLeaf& known = FAmountLeaf;
    // An amount that ends the entry, or one SetNewAmount refuses, takes the
    // long way.
    if (!known.Valid || NewAmount <= 0 || NewAmount > 0xFFFF) return false;
    if (known.SessionID != SessionID || known.RootPageNo != FRootPageNo || known.Changes != FShapeChanges ||
        known.PageEpoch != LPageManager->ChangeEpoch()) {
        // Stamps that no longer match will not match later either, so the leaf is forgotten rather
        // than checked again at each delete.
        known.Valid = false;
        return false;
    }
    TQVNBTreePage wrapper(LPageManager, &FKeyRef);
    // The two bytes of the amount are all that changes: saved below.
    TQVNBTreePageRef leaf = wrapper.ReadOnTheWayDown(SessionID, known.LeafPageNo);
    // Taking the leaf may have read it again.
    if (known.PageEpoch != LPageManager->ChangeEpoch() || !leaf->IsLeaf()) {
        known.Valid = false;
        return false;
    }
    // Page numbers are unique keys: the one entry of the page, if this leaf
    // holds it, is the one the search from the root would find.
    const int32_t n = FindPageInLeaf(*leaf, PageNo);
    // The page lies in another leaf, which says nothing against this one: it stays remembered
    // until DeleteRecord notes a new one.
    if (n < 0) return false;
    // Counted only now, when the entry is found and the write is certain; the returns above
    // changed no amount.
    NoteAmountChange();
    uint8_t* amount = leaf->Controller().GetPReference(n);
    LPageManager->PrepareRangeChange(leaf->Page(), amount, sizeof(uint16_t));
    WriteUnaligned<uint16_t>(amount, static_cast<uint16_t>(NewAmount));
    leaf->SetIsDirty(true);
    return true;
}

// Looks through the last leaf from its end, then the first leaf from its start, and takes the
// first page below the limit. False therefore does not prove that every page is full, as leaves in
// between are not read. On success with the shortcuts on, the place is kept for the AddAmount that
// follows, and the leaf goes to the caller if asked for.
bool TQVNBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Amount, int32_t& PageNo,
                                          TQVNBTreePageRef* Leaf) {
    // A search that fails or throws must not leave the place of an earlier one behind for the next
    // add.
    FRoomPlace.Valid = false;
    if (Leaf) Leaf->reset();
    TQVNPageManager::TReadingTakes reading(*LPageManager);
    // Zero or negative when the item is larger than a page can take. No stored amount is below
    // that, so the search then ends with false.
    const int64_t limit = RoomLimit(Amount);
    // Only the two end leaves are looked at, so the cost stays bounded.
    for (int pass = 0; pass < 2; ++pass) {
        TQVNBTreePageRef leaf = TakeEndLeaf(SessionID, pass == 0);
        // No end leaf means no entries at all, so the other end need not be tried.
        if (!leaf) return false;
        const int32_t count = leaf->EntryCount();
        // A search that finds no room reads every entry of both leaves, as
        // each insert that needs a new page does: the entries are walked by
        // their size instead of asking the controller for each one.
        const uint8_t* entries = leaf->Controller().GetPKey(0);
        const int64_t entrySize = leaf->EntrySize();
        const int32_t amountOffset = leaf->KeyPrefixSize();
        for (int32_t n = 0; n < count; ++n) {
            // With 5 entries the first pass visits 4, 3, 2, 1, 0 and the second 0 to 4, so both
            // begin at the outer end of the tree.
            const int32_t i = pass == 0 ? count - 1 - n : n;
            const uint8_t* entry = entries + i * entrySize;
            if (ReadUnaligned<uint16_t>(entry + amountOffset) < limit) {
                PageNo = ReadUnaligned<int32_t>(entry);
                // Without the shortcuts the add searches the index again.
                if (QVNInsertShortcuts()) {
                    FRoomPlace = {true, SessionID, PageNo, leaf->PageNo(), i, FTreeChanges,
                                  LPageManager->ChangeEpoch()};
                    // Moved only after the page number, the leaf's number and the entry number
                    // have been copied out of it.
                    if (Leaf) *Leaf = std::move(leaf);
                }
                return true;
            }
        }
    }
    return false;
}

// Gives the first or last leaf, or nil for an empty tree. Only the last one is remembered between
// calls; the first is found from the root each time.
TQVNBTreePageRef TQVNBTreePageIndex::TakeEndLeaf(int32_t SessionID, bool Last) {
    TQVNBTreePage wrapper(LPageManager, &FKeyRef);
    TQVNKnownLeaf& known = FLastLeaf;
    // The remembered leaf is still the last one only while the same session uses the same root, no
    // change of shape was counted and no page bytes were replaced.
    if (Last && known.Valid && known.SessionID == SessionID && known.RootPageNo == FRootPageNo &&
        known.Changes == FShapeChanges && known.PageEpoch == LPageManager->ChangeEpoch()) {
        TQVNBTreePageRef leaf = wrapper.TakeIndexPage(SessionID, known.LeafPageNo);
        // Taking the leaf may have read it again.
        if (known.PageEpoch == LPageManager->ChangeEpoch() && leaf->IsLeaf() && leaf->EntryCount() > 0) return leaf;
    }
    // Forgotten before the search, so an empty tree or an exception below leaves no old leaf
    // behind.
    if (Last) known.Valid = false;
    TQVNKeyPath path;
    if (!(Last ? GetLastPosition(SessionID, path) : GetFirstPosition(SessionID, path))) return nullptr;
    TQVNBTreePageRef leaf = wrapper.TakeIndexPage(SessionID, path.Items[path.Count - 1].PageNo);
    // Another process may change the tree between two searches.
    if (Last && !LPageManager->MultiUser())
        known = {true, SessionID, FRootPageNo, leaf->PageNo(), FShapeChanges, LPageManager->ChangeEpoch()};
    return leaf;
}

// ---------------------------------------------------------------------------
// Record pages

int64_t TQVNBTreeRecordPageIndex::RoomLimit(int32_t) { return FMaxRecordsOnPage; }

// The 1 does not affect the result, since RoomLimit for record pages ignores its argument. With a
// limit of 50 records, a page with 49 is taken and one with 50 is not.
bool TQVNBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, int32_t& PageNo, TQVNBTreePageRef* Leaf) {
    return FindPageWithRoom(SessionID, 1, PageNo, Leaf);
}

// Leaf can be the one FindPageForNewRecord handed out: if it is the remembered page, the add uses
// it without taking it again.
void TQVNBTreeRecordPageIndex::AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount, TQVNBTreePageRef Leaf) {
    AddAmount(SessionID, PageNo, AddCount, std::move(Leaf));
}

// NewItemCount is the number of records left on the page, not the number removed. At 0 the known
// leaf is passed over and SetNewAmount deletes the entry.
void TQVNBTreeRecordPageIndex::DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount) {
    if (FRootPageNo == -1) throw EQVNException(20110, "Invalid page number");
    if (SetAmountInKnownLeaf(SessionID, PageNo, NewItemCount)) return;
    TQVNKeyPath path;
    // The two codes tell the cases apart: 20110 is an index without a tree, 20111 a page the index
    // does not list.
    if (!FindPage(SessionID, PageNo, path, 20110)) throw EQVNException(20111, "Invalid page number");
    SetNewAmount(SessionID, PageNo, path, AmountAt(SessionID, path), NewItemCount);
    // A page that keeps records keeps its entry where it was: the next
    // delete, mostly on the same or the next page, starts from that leaf.
    if (NewItemCount > 0) NoteAmountLeaf(SessionID, path);
}

bool TQVNBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
    TQVNKeyPath path;
    if (!GetFirstPosition(SessionID, path)) return false;
    PageNo = PageNoAt(SessionID, path);
    return true;
}

bool TQVNBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
    TQVNKeyPath path;
    if (!GetLastPosition(SessionID, path)) return false;
    PageNo = PageNoAt(SessionID, path);
    return true;
}

// CurrentPageNo has to be in the index, otherwise this throws; false means it was the last page.
// FindRecordPageAbove serves for a number that may be missing.
bool TQVNBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& NextPageNo) {
    TQVNKeyPath path;
    if (!FindPage(SessionID, CurrentPageNo, path, 20117)) throw EQVNException(20104, "Invalid page number");
    if (!GetNextPosition(SessionID, path)) return false;
    NextPageNo = PageNoAt(SessionID, path);
    return true;
}

bool TQVNBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& PriorPageNo) {
    TQVNKeyPath path;
    if (!FindPage(SessionID, CurrentPageNo, path, 20117)) throw EQVNException(20105, "Invalid page number");
    if (!GetPriorPosition(SessionID, path)) return false;
    PriorPageNo = PageNoAt(SessionID, path);
    return true;
}

// PageNo itself need not be listed. With pages 3, 8 and 12, both 8 and 9 give 12, and 12 gives
// false.
bool TQVNBTreeRecordPageIndex::FindRecordPageAbove(int32_t SessionID, int32_t PageNo, int32_t& FoundPageNo) {
    TQVNBTreePageRef root = TakeRoot(SessionID, 20117, kInvalidPageNo);
    TQVNKeyPath path;
    const TPageKey key(PageNo);
    if (!root->FindByCondition(SessionID, true, key.Bytes, scGreater, path)) return false;
    FoundPageNo = PageNoAt(SessionID, path);
    return true;
}

// The search runs from the other side, with false as its first argument, to get the nearest lower
// page and not the lowest: with pages 3, 8 and 12, asking below 12 gives 8.
bool TQVNBTreeRecordPageIndex::FindRecordPageBelow(int32_t SessionID, int32_t PageNo, int32_t& FoundPageNo) {
    TQVNBTreePageRef root = TakeRoot(SessionID, 20117, kInvalidPageNo);
    TQVNKeyPath path;
    const TPageKey key(PageNo);
    if (!root->FindByCondition(SessionID, false, key.Bytes, scLower, path)) return false;
    FoundPageNo = PageNoAt(SessionID, path);
    return true;
}

// The walk steps on from a path that lives across the calls, so Visit should not add or remove
// entries of this index.
void TQVNBTreeRecordPageIndex::ForEachRecordPage(int32_t SessionID,
                                                 const std::function<void(int32_t PageNo, int32_t Count)>& Visit) {
    TQVNKeyPath path;
    for (bool more = GetFirstPosition(SessionID, path); more; more = GetNextPosition(SessionID, path))
        Visit(PageNoAt(SessionID, path), AmountAt(SessionID, path));
}

// Both numbers count from 0. With pages of 10, 5 and 20 records, RecNo 12 is not below 10 but is
// below 15, so it is record 2 of the second page; 35 runs past the last page and throws. The cost
// grows with the number of pages before the record.
void TQVNBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& RecNoOnPage) {
    TQVNKeyPath path;
    int64_t before = 0;
    for (bool more = GetFirstPosition(SessionID, path); more; more = GetNextPosition(SessionID, path)) {
        const uint16_t count = AmountAt(SessionID, path);
        if (RecNo < before + count) {
            PageNo = PageNoAt(SessionID, path);
            RecNoOnPage = static_cast<int32_t>(RecNo - before);
            return;
        }
        before += count;
    }
    throw EQVNException(20113, "Cannot set RecNo greater than RecordCount");
}

// The reverse of GetRecordByRecNo: record 2 on the second page, after a first page of 10 records,
// is number 12.
void TQVNBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage,
                                                int64_t& RecNo) {
    TQVNKeyPath path;
    // Checked first because the loop below would otherwise run through to the end and give a
    // number past all pages for one that is not listed.
    if (!FindPage(SessionID, PageNo, path, 20117)) throw EQVNException(20114, "Invalid page number");
    int64_t before = 0;
    for (bool more = GetFirstPosition(SessionID, path); more; more = GetNextPosition(SessionID, path)) {
        if (PageNoAt(SessionID, path) == PageNo) break;
        before += AmountAt(SessionID, path);
    }
    RecNo = before + RecNoOnPage;
}

void TQVNBTreeRecordPageIndex::Validate(int32_t SessionID, int64_t StoredRecordCount) {
    TQVNKeyPath path;
    int64_t total = 0;
    for (bool more = GetFirstPosition(SessionID, path); more; more = GetNextPosition(SessionID, path))
        total += AmountAt(SessionID, path);
    // The sum over all entries has to equal the count stored with the table; both go into the
    // message.
    if (total != StoredRecordCount)
        throw EQVNException(20292,
                            "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                            "MostUpdated.RecordCount=%d",
                            {total, StoredRecordCount});
}

// ---------------------------------------------------------------------------
// BLOB pages

int64_t TQVNBTreeBlobPageIndex::RoomLimit(int32_t AddAmount) {
    // The search wants an amount strictly below this, so amount, new bytes and 2 together stay
    // under the page's data size. With 4000 data bytes and a BLOB of 500 the limit is 3498: a page
    // holding 3497 is taken, one holding 3498 is not.
    return int64_t{LPageManager->PageDataSize()} - 2 - AddAmount;
}

// No leaf is asked for here, so the AddBlob that follows takes the remembered leaf again by its
// number.
bool TQVNBTreeBlobPageIndex::FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo) {
    return FindPageWithRoom(SessionID, BlobSize, PageNo);
}

// The size comes before the page number here, while AddAmount wants the page number first. Both
// are int32_t, so a swap would compile.
void TQVNBTreeBlobPageIndex::AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
    AddAmount(SessionID, PageNo, BlobSize);
}

// BlobSize is what the delete gives back, unlike DeleteRecord, which is told what remains. The
// difference is taken in 64 bits, and a size above the stored amount makes it negative, which
// SetNewAmount refuses with 20112.
void TQVNBTreeBlobPageIndex::DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
    if (FRootPageNo == -1) throw EQVNException(20110, "Invalid page number");
    TQVNKeyPath path;
    if (!FindPage(SessionID, PageNo, path, 20110)) throw EQVNException(20111, "Invalid page number");
    const uint16_t current = AmountAt(SessionID, path);
    if (current == 0) throw EQVNException(20112, "Index error: page is empty");
    SetNewAmount(SessionID, PageNo, path, current, int64_t{current} - BlobSize);
}

// A page that is not listed gives -1, which no stored amount can equal. An index without a tree
// still throws 20117.
int32_t TQVNBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
    TQVNKeyPath path;
    if (!FindPage(SessionID, PageNo, path, 20117)) return -1;
    return AmountAt(SessionID, path);
}
