// Tree changes: insertion with splits, deletion with merges and the root
// collapse, freeing a tree, and the integrity check.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBaseEngine.h"

namespace {

// Keeps three things in step while a tree changes: the entry order inside pages, the left and
// right links between neighbours, and the keys by which parents lead to children. Insertions and
// deletions go down from node to leaf, and each node notes itself and the chosen child in the key
// path. Splits and merges climb that path, going up a level for the parent's change and down again
// afterwards, so the path must match the pages. A node's entry 0 may lack a real key, so merges
// fetch one before it becomes an inner entry. Freeing and the integrity check walk the whole tree.
constexpr const char* kIntegrityError = "Index integrity error. PageNo=%d EntryNo=%d";

// An owned copy of a key, which stays valid when the page it was read from has its entries shifted
// or deleted.
std::vector<uint8_t> CopyOf(const uint8_t* P, int32_t Size) { return std::vector<uint8_t>(P, P + Size); }

void PageNoBytes(int32_t PageNo, uint8_t (&Bytes)[4]) { WriteUnaligned<int32_t>(Bytes, PageNo); }

}  // namespace

// ---------------------------------------------------------------------------
// Split

void TQVNBTreePageController::Split(int32_t SessionID, TQVNKeyPath& KeyPath) {
    TQVNBTreePage& page = *FPage;
    const int32_t count = page.EntryCount();
    // The entry that caused the overflow is already in the page, so callers insert nothing after a
    // split. The upper page gets the odd entry: 101 entries become 50 and 51.
    const int32_t half = count / 2;
    uint8_t childNo[4];
    if (page.IsRoot()) {
        // The root keeps its number: its entries move to two new pages.
        TQVNBTreePageRef a = page.TakeNewIndexPage(SessionID);
        TQVNBTreePageRef b = page.TakeNewIndexPage(SessionID);
        a->CopyFrom(page, 0, half);
        b->CopyFrom(page, half, count - half);
        // The source was the root, and neither half may count as one after the copy.
        a->SetIsRoot(false);
        b->SetIsRoot(false);
        a->SetRightPageNo(b->PageNo());
        b->SetLeftPageNo(a->PageNo());
        a->SetIsDirty(true);
        b->SetIsDirty(true);
        // The first key of the upper half becomes the separator in the root. Entry 0 of the root
        // gets no key, since nothing smaller has to be told apart from it.
        const std::vector<uint8_t> bKey = CopyOf(b->Controller().GetPKey(0), b->KeyPrefixSize());
        // The root may be emptied only now that both halves are filled from it. From here on its
        // entries hold child page numbers and the tree is one level higher.
        page.SetIsLeaf(false);
        page.SetEntryCount(0);
        PageNoBytes(a->PageNo(), childNo);
        InsertEntryAt(0, nullptr, childNo);
        PageNoBytes(b->PageNo(), childNo);
        InsertEntryAt(1, bKey.data(), childNo);
        page.SetIsDirty(true);
        return;
    }
    // Below the root the page keeps its lower half, its number and its parent entry. Just the new
    // page on its right has to be announced to the parent.
    TQVNBTreePageRef n = page.TakeNewIndexPage(SessionID);
    n->CopyFrom(page, half, count - half);
    page.SetEntryCount(half);
    const int32_t oldRight = page.RightPageNo();
    n->SetRightPageNo(oldRight);
    n->SetLeftPageNo(page.PageNo());
    // The link chain must stay whole in both directions: splitting page 5 before page 9 into a new
    // page 12 gives 5, 12, 9, so page 9 has to point back to 12. A value of -1 means there is no
    // neighbour.
    if (oldRight != -1) {
        TQVNBTreePageRef right = page.TakeIndexPage(SessionID, oldRight);
        right->SetLeftPageNo(n->PageNo());
        right->SetIsDirty(true);
    }
    page.SetRightPageNo(n->PageNo());
    n->SetIsDirty(true);
    page.SetIsDirty(true);
    const std::vector<uint8_t> nKey = CopyOf(n->Controller().GetPKey(0), n->KeyPrefixSize());
    PageNoBytes(n->PageNo(), childNo);
    // The path stands at the split page's level. One level up it names the parent and the entry
    // that led here, which is where InsertNodeEntry finds its place.
    KeyPath.DecLevel();
    {
        TQVNBTreePageRef parent = page.TakeIndexPage(SessionID, KeyPath.CurrentPageNo());
        // The parent may overflow in turn and split itself with the same path, so one leaf split
        // can climb as far as the root.
        parent->InsertNodeEntry(SessionID, nKey.data(), childNo, KeyPath);
    }
    // Undoes the DecLevel above, so the caller finds the path at the level it passed in.
    KeyPath.IncLevel();
}

// ---------------------------------------------------------------------------
// Insertion

void TQVNBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQVNKeyPath& KeyPath) {
    TQVNKeyPathPosition type = kppUnknown;
    InsertLeafEntryAt(SessionID, FindPositionInPage(true, SessionID, Key, Reference, 0, type, 2), Key, Reference,
                      KeyPath);
}

// Inserts at a place already found. The path must hold the ancestors alone on entry; the leaf
// itself is added at the end, and just when the entry stayed in this page without a split or
// sharing.
void TQVNBTreeLeafController::InsertLeafEntryAt(int32_t SessionID, int32_t Position, const uint8_t* Key,
                                                const uint8_t* Reference, TQVNKeyPath& KeyPath) {
    InsertEntryAt(Position, Key, Reference);
    // Overflow is measured after the insertion, so the new entry is dealt out along with the
    // others. Sharing is tried first where the key allows it, and a false answer from it leads to
    // the split. Both mark the pages they change as dirty themselves.
    if (FPage->Overflows()) {
        if (!KeyRef()->LeavesShareEntries() || !ShareWithNeighbour(SessionID, KeyPath)) Split(SessionID, KeyPath);
        return;
    }
    FPage->SetIsDirty(true);
    KeyPath.AddItem(FPage->PageNo(), Position, FPage->EntryCount());
}

namespace {

// The least room, in entries, a neighbour must have to take entries of an
// overflowing leaf: one with less would soon overflow itself.
constexpr int32_t kLeastRoomShared = 8;

}  // namespace

// Splits alone leave leaves a third empty under keys that come in no order,
// and half empty under keys that grow: a bigger tree takes more of the page
// cache from the records. An overflowing leaf first hands entries to its
// fuller-roomed neighbour, as many as evens the two out; the parent's key of
// whichever of the two now starts with another entry follows.
bool TQVNBTreeLeafController::ShareWithNeighbour(int32_t SessionID, TQVNKeyPath& KeyPath) {
    TQVNBTreePage& page = *FPage;
    // Sharing needs a parent, whose item lies just below the current level in the path. The root
    // has none.
    if (page.IsRoot() || KeyPath.ItemNo < 1 || KeyPath.ItemNo > KeyPath.Count) return false;
    const TQVNKeyPathItem& up = KeyPath.Items[KeyPath.ItemNo - 1];
    const int32_t size = page.EntrySize();
    const int32_t count = page.EntryCount();
    // Whole entries that fit behind the page's entry offset. It serves for the neighbour too,
    // since a neighbour with another entry size is passed over below.
    const int32_t capacity = (page.PageDataSize() - page.EntriesOffset()) / size;
    TQVNBTreePageRef parent;
    TQVNBTreePageRef neighbour;
    bool toRight = false;
    {
        // Looked at only: the page changed is prepared below.
        TQVNPageManager::TReadingTakes Reading(*page.PageManager());
        parent = page.TakeIndexPage(SessionID, up.PageNo);
        const int32_t children = parent->EntryCount();
        const auto childNo = [&](int32_t i) { return ReadUnaligned<int32_t>(parent->Controller().GetPReference(i)); };
        // The path is checked against the parent before it is relied on: the noted entry must
        // exist and lead to this very page. Otherwise nothing is changed and the caller splits.
        if (parent->IsLeaf() || up.EntryNo < 0 || up.EntryNo >= children || childNo(up.EntryNo) != page.PageNo())
            return false;
        // One below the least room, because a candidate must beat this value: a neighbour with
        // room for 7 entries is passed over, one with room for 8 is taken. On equal room the right
        // one wins, as it is looked at first.
        int32_t bestRoom = kLeastRoomShared - 1;
        for (const bool right : {true, false}) {
            const int32_t i = up.EntryNo + (right ? 1 : -1);
            // Just children of the same parent qualify, so a single key in a single parent has to
            // follow the move.
            if (i < 0 || i >= children) continue;
            const int32_t no = childNo(i);
            // The parent's order and the page links must agree on who the neighbour is.
            if (no != (right ? page.RightPageNo() : page.LeftPageNo())) continue;
            TQVNBTreePageRef other = page.TakeIndexPage(SessionID, no);
            if (!other->IsLeaf() || other->EntrySize() != size || other->KeyPrefixSize() != page.KeyPrefixSize())
                continue;
            const int32_t room = capacity - other->EntryCount();
            if (room <= bestRoom) continue;
            bestRoom = room;
            neighbour = std::move(other);
            toRight = right;
        }
        if (!neighbour) return false;
    }
    TQVNPageManager& pages = *page.PageManager();
    const int32_t others = neighbour->EntryCount();
    // Evens out the two pages without overfilling the neighbour. With a capacity of 100, 101
    // entries here and 80 there, (101 - 80 + 1) / 2 gives 11, which leaves 90 and 91.
    const int32_t move = std::min((count - others + 1) / 2, capacity - others);
    // Refused if nothing would move or if this page would be left empty.
    if (move < 1 || move >= count) return false;
    // Both pages were taken for reading, so they are prepared before the first byte in them
    // changes.
    pages.PrepareChange(neighbour->Page());
    pages.PrepareChange(parent->Page());
    // The parent's entry of the child whose first entry changes.
    const int32_t keyAt = up.EntryNo + (toRight ? 1 : 0);
    // To the right go the last entries, which land in front of the neighbour's own, so the
    // neighbour's first key changes. To the left go the first ones, and this page's first key
    // changes. The parent entry concerned is at least 1 in both cases, so no higher ancestor needs
    // a new key.
    if (toRight) {
        neighbour->InsertFrom(page, count - move, move);
        page.SetEntryCount(count - move);
        parent->UpdateKey(keyAt, neighbour->Controller().GetPKey(0));
    } else {
        neighbour->AppendFrom(page, 0, move);
        uint8_t* const entries = GetPKey(0);
        // The remaining entries slide down over those handed away, and source and target may
        // overlap. The sizes are multiplied in 64 bits.
        MoveMemoryOverlapped(entries + int64_t{move} * size, entries, int64_t{count - move} * size);
        page.SetEntryCount(count - move);
        parent->UpdateKey(keyAt, GetPKey(0));
    }
    neighbour->SetIsDirty(true);
    parent->SetIsDirty(true);
    page.SetIsDirty(true);
    return true;
}

// The path item is added before the descent, because a split in the child finds its way back to
// this node through the path alone.
void TQVNBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQVNKeyPath& KeyPath) {
    const int32_t child = ChildForEntry(SessionID, Key, Reference);
    KeyPath.AddItem(FPage->PageNo(), child, FPage->EntryCount());
    TQVNBTreePageRef page = FPage->TakeOnTheWayDown(SessionID, ChildPageNo(child));
    page->InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

void TQVNBTreePage::InsertLeafEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                      TQVNKeyPath& Path) {
    // The place comes from the last path item instead of a new search. It may equal the entry
    // count, which appends; an empty path gives -1 and is refused.
    const int32_t position = Path.Count > 0 ? Path.Items[Path.Count - 1].EntryNo : -1;
    if (!IsLeaf() || position < 0 || position > EntryCount() || Path.Items[Path.Count - 1].PageNo != PageNo())
        throw std::logic_error("An insert place must end in the leaf it is used on, within its entries");
    // The leaf's item must go first: the leaf controller expects to find the parent on top of the
    // path, and adds the leaf again itself when the entry stays.
    Path.DeleteLastItem();
    // As InsertLeafEntry checks a tree opened from storage before it first
    // grows: the check depends on the key and page sizes alone.
    CheckKeyFitsPage();
    FLeafController.InsertLeafEntryAt(SessionID, position, Key, Reference, Path);
}

void TQVNBTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQVNKeyPath& KeyPath) {
    const int32_t count = FPage->EntryCount();
    int32_t position = count;
    // The new child lies right of the one that was split, so its entry follows the one noted in
    // the path: a descent through entry 3 puts it at 4. With a single entry the end is the one
    // possible place, and the path is not asked.
    if (count > 1) {
        position = KeyPath.Items[KeyPath.ItemNo].EntryNo + 1;
        if (position < 1 || position > count)
            throw EQVNException(20028, kIntegrityError, {FPage->PageNo(), position});
    }
    InsertEntryAt(position, Key, Reference);
    if (FPage->Overflows()) {
        Split(SessionID, KeyPath);
        return;
    }
    FPage->SetIsDirty(true);
}

// ---------------------------------------------------------------------------
// Deletion and merges

bool TQVNBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQVNKeyPath& KeyPath) {
    // Key and reference must both match. A negative position means there is no such entry, and the
    // page is left untouched.
    const int32_t p = FindExact(SessionID, Key, Reference);
    if (p < 0) return false;
    FPage->PrepareLeafEntryDelete(p);
    DeleteEntryAt(p);
    FPage->SetIsDirty(true);
    // After a successful merge this leaf has left the tree, so it is not added to the path.
    if (FPage->MayMergeWith(FPage->EntryCount()) && TryMerge(SessionID, KeyPath)) return true;
    // A leaf that stays ends the path, for a delete of a neighbouring entry
    // to start from.
    if (KeyPath.ItemNo >= 0 && KeyPath.ItemNo < kQVNKeyPathMaxLevels)
        KeyPath.AddItem(FPage->PageNo(), p, FPage->EntryCount());
    return true;
}

// Deletes just where no merge could follow, which is why it needs no path. The test uses the count
// after the deletion and runs before anything changes. False therefore means an untouched page,
// whether the entry was missing or a merge might be due.
bool TQVNBTreeLeafController::DeleteEntryWithoutMerge(int32_t SessionID, const uint8_t* Key,
                                                      const uint8_t* Reference) {
    const int32_t p = FindExact(SessionID, Key, Reference);
    if (p < 0 || FPage->MayMergeWith(FPage->EntryCount() - 1)) return false;
    FPage->PrepareLeafEntryDelete(p);
    DeleteEntryAt(p);
    FPage->SetIsDirty(true);
    return true;
}

bool TQVNBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TQVNKeyPath& KeyPath) {
    const int32_t child = ChildForEntry(SessionID, Key, Reference);
    KeyPath.AddItem(FPage->PageNo(), child, FPage->EntryCount());
    // Pages are only read on the way down, since the entry may turn out not to exist.
    TQVNBTreePageRef page = FPage->ReadOnTheWayDown(SessionID, ChildPageNo(child));
    return page->DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

namespace {

// Whether page X's entries fit into neighbour B. A page with no entries
// always goes, so the tree never keeps an empty page below the root.
bool MergeFits(const TQVNBTreePage& X, const TQVNBTreePage& B) {
    if (X.EntryCount() == 0) return true;
    // Counted in 64 bits, so large counts cannot overflow the product. The total must fit behind
    // the entry offset of either page.
    const int64_t bytes = (int64_t{X.EntryCount()} + B.EntryCount()) * X.EntrySize();
    return bytes + X.EntriesOffset() < B.PageDataSize() && bytes + B.EntriesOffset() <= B.PageDataSize() &&
           X.EntrySize() == B.EntrySize();
}

}  // namespace

// Moves this page's entries into a neighbour, the left one preferred, then unlinks the page,
// deletes its parent entry and frees it. Neighbours come from the page links, so they may belong
// to another parent; DeleteNodeEntry corrects the ancestor keys for that case. On false no page
// has been changed.
bool TQVNBTreePageController::TryMerge(int32_t SessionID, TQVNKeyPath& KeyPath) {
    TQVNBTreePage& x = *FPage;
    const int32_t leftNo = x.LeftPageNo(), rightNo = x.RightPageNo();
    TQVNBTreePageRef target;
    bool withLeft = false;
    // The neighbours are only looked at until one takes X's entries: the
    // one that does is saved for the statement then.
    const auto look = [&](int32_t PageNo) {
        return QVNModifyShortcuts() ? x.ReadOnTheWayDown(SessionID, PageNo) : x.TakeIndexPage(SessionID, PageNo);
    };
    if (leftNo != -1) {
        TQVNBTreePageRef left = look(leftNo);
        if (MergeFits(x, *left)) {
            target = std::move(left);
            withLeft = true;
        }
    }
    if (!target && rightNo != -1) {
        TQVNBTreePageRef right = look(rightNo);
        if (MergeFits(x, *right)) target = std::move(right);
    }
    if (!target) return false;
    x.PageManager()->PrepareChange(target->Page());
    const int32_t xNo = x.PageNo();
    const int32_t xCount = x.EntryCount();
    // The neighbour on the far side still points at X and must skip it. With pages 4, 7, 9 and 7
    // merging into 4, page 9 gets 4 as its left link, and 4 gets 9 as its right link further down.
    const int32_t otherNo = withLeft ? rightNo : leftNo;
    if (otherNo != -1) {
        TQVNBTreePageRef other = x.TakeIndexPage(SessionID, otherNo);
        if (withLeft)
            other->SetLeftPageNo(leftNo);
        else
            other->SetRightPageNo(rightNo);
        other->SetIsDirty(true);
    }
    KeyPath.DecLevel();
    if (KeyPath.ItemNo < 0) throw EQVNException(20028, kIntegrityError, {xNo, -1});
    std::vector<uint8_t> firstKey(static_cast<size_t>(x.KeyPrefixSize()));
    if (withLeft) {
        // X's entry 0 becomes an inner entry of L and needs its real key.
        if (!x.IsLeaf() && xCount > 0) {
            x.GetFirstKey(SessionID, firstKey.data());
            x.UpdateKey(0, firstKey.data());
        }
        target->AppendFrom(x, 0, xCount);
        target->SetRightPageNo(rightNo);
    } else {
        // X's entries go in front, which turns the target's entry 0 into an inner entry. In a node
        // it therefore needs its real key first.
        if (!target->IsLeaf() && target->EntryCount() > 0) {
            target->GetFirstKey(SessionID, firstKey.data());
            target->UpdateKey(0, firstKey.data());
        }
        target->InsertFrom(x, 0, xCount);
        target->SetLeftPageNo(leftNo);
    }
    target->SetIsDirty(true);
    {
        TQVNBTreePageRef parent = x.TakeIndexPage(SessionID, KeyPath.CurrentPageNo());
        // May merge the parent too, or collapse the root, before it returns.
        parent->DeleteNodeEntry(SessionID, KeyPath, withLeft);
    }
    // Freed last: the entries have been moved, and neither the links nor the parent lead to the
    // page any more.
    x.RemoveIndexPage(SessionID, xNo);
    KeyPath.IncLevel();
    return true;
}

void TQVNBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft) {
    TQVNBTreePage& page = *FPage;
    const int32_t level = KeyPath.ItemNo;
    const int32_t count = page.EntryCount();
    const int32_t e = KeyPath.Items[level].EntryNo;
    if (e < 0 || e >= count) throw EQVNException(20028, kIntegrityError, {page.PageNo(), e});
    const int32_t keySize = page.KeyPrefixSize();
    if (MergeWithLeft) {
        // The smallest key of this node changes: the ancestor entry that
        // leads here takes the key of entry 1.
        if (e == 0 && count > 1) {
            const std::vector<uint8_t> key = CopyOf(GetPKey(1), keySize);
            for (int32_t j = level - 1; j >= 0; --j) {
                const int32_t k = KeyPath.Items[j].EntryNo;
                // Where the path went through entry 0, that ancestor holds no separator for this
                // subtree, so the search goes on higher up. The first ancestor entered through a
                // later entry has it.
                if (k < 1) continue;
                TQVNBTreePageRef up = page.TakeIndexPage(SessionID, KeyPath.Items[j].PageNo);
                if (k < up->EntryCount()) {
                    up->UpdateKey(k, key.data());
                    up->SetIsDirty(true);
                }
                break;
            }
        }
    } else {
        // The page on the right now starts with the merged child's entries.
        const std::vector<uint8_t> key = CopyOf(GetPKey(e), keySize);
        // The right neighbour inherits the key that led to the merged child. With e = 2 of 5
        // entries, entry 3 takes the key of entry 2 and moves to place 2 with the deletion. If e
        // is the last entry, that neighbour belongs to another parent, and the nearest ancestor
        // with an entry after the path's own is updated.
        if (e < count - 1) {
            page.UpdateKey(e + 1, key.data());
        } else {
            for (int32_t j = level - 1; j >= 0; --j) {
                TQVNBTreePageRef up = page.TakeIndexPage(SessionID, KeyPath.Items[j].PageNo);
                const int32_t k = KeyPath.Items[j].EntryNo;
                if (k >= up->EntryCount() - 1) continue;
                up->UpdateKey(k + 1, key.data());
                up->SetIsDirty(true);
                break;
            }
        }
    }
    // Comes after the key changes, because it shifts the entries that e and e + 1 refer to.
    DeleteEntryAt(e);
    page.SetIsDirty(true);
    bool merged = false;
    // The path already stands at this node's level, so TryMerge can climb on from here. Once it
    // succeeds this page is freed and must not be touched again.
    if (!page.IsRoot() && page.LessThanHalfFull()) merged = TryMerge(SessionID, KeyPath);
    if (!merged && page.IsRoot() && page.EntryCount() == 1) {
        // Root collapse: the only child moves into the root page.
        const int32_t childNo = ChildPageNo(0);
        {
            TQVNBTreePageRef child = page.TakeIndexPage(SessionID, childNo);
            page.CopyFrom(*child, 0, child->EntryCount());
        }
        // Set after the copy, so that no root mark or links of the former child remain. The root
        // page keeps its number, and the tree gets one level lower.
        page.SetIsRoot(true);
        page.SetLeftPageNo(-1);
        page.SetRightPageNo(-1);
        page.SetIsDirty(true);
        page.RemoveIndexPage(SessionID, childNo);
    }
}

// ---------------------------------------------------------------------------
// Freeing

void TQVNBTreeLeafController::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
    if (!(KeepRootPage && FPage->IsRoot())) FPage->RemoveIndexPage(SessionID, FPage->PageNo());
}

// Frees children before their page, as the page holds their numbers. The depth limit ends the
// recursion with an error if damaged links form a circle. The inner block gives up its reference
// before the page is removed.
void TQVNBTreeNodeController::FreeSubtree(int32_t SessionID, int32_t PageNo, int32_t Depth) {
    if (Depth >= kQVNKeyPathMaxLevels) throw EQVNException(20032, kQVNCircularLinksText, {PageNo, -1});
    {
        TQVNBTreePageRef page = FPage->TakeIndexPage(SessionID, PageNo);
        if (!page->IsLeaf()) {
            const int32_t count = page->EntryCount();
            for (int32_t i = 0; i < count; ++i)
                FreeSubtree(SessionID, ReadUnaligned<int32_t>(page->Controller().GetPReference(i)), Depth + 1);
        }
    }
    FPage->RemoveIndexPage(SessionID, PageNo);
}

void TQVNBTreeNodeController::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
    const int32_t count = FPage->EntryCount();
    // The children are one level below this page, so the depth count starts at 1.
    for (int32_t i = 0; i < count; ++i) FreeSubtree(SessionID, ChildPageNo(i), 1);
    if (!(KeepRootPage && FPage->IsRoot())) FPage->RemoveIndexPage(SessionID, FPage->PageNo());
}

// ---------------------------------------------------------------------------
// Integrity check

void TQVNBTreeLeafController::CheckIntegrity(int32_t SessionID, TQVNKeyPath&) {
    TQVNBTreeKeyRef* keyRef = KeyRef();
    // With cut keys, equal short keys say nothing about the full order, so they are accepted. With
    // whole keys, equal neighbours must have strictly rising references, which also reports an
    // entry stored twice.
    const bool sameSizes = keyRef->ShortKeySize() == keyRef->FullKeySize();
    const int32_t count = FPage->EntryCount();
    for (int32_t n = 0; n + 1 < count; ++n) {
        const int c = keyRef->CompareShortKeys(GetPKey(n), GetPKey(n + 1), false, SessionID, GetPReference(n),
                                               GetPReference(n + 1));
        if (c > 0 || (sameSizes && c == 0 &&
                      TQVNBTreeKeyRef::CompareReferences(GetPReference(n), GetPReference(n + 1),
                                                         FPage->ReferenceSize()) >= 0))
            throw EQVNException(20028, kIntegrityError, {FPage->PageNo(), n});
    }
}

// Goes through the children first, checking their links to each other and descending into each,
// then compares this node's keys with the entries below them. The error numbers tell the checks
// apart, since several share one text.
void TQVNBTreeNodeController::CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath) {
    TQVNBTreePage& page = *FPage;
    TQVNBTreeKeyRef* keyRef = KeyRef();
    const int32_t count = page.EntryCount();
    const int32_t pageNo = page.PageNo();
    for (int32_t n = 0; n < count; ++n) {
        // A page already on the path from the root would be its own descendant. Stopping here
        // keeps the recursion from running forever.
        if (KeyPath.PageExists(pageNo)) throw EQVNException(20032, kQVNCircularLinksText, {pageNo, n});
        TQVNBTreePageRef child = page.TakeIndexPage(SessionID, ChildPageNo(n));
        if (n > 0 && child->LeftPageNo() != ChildPageNo(n - 1))
            throw EQVNException(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, n});
        if (n + 1 < count && child->RightPageNo() != ChildPageNo(n + 1))
            throw EQVNException(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, n});
        KeyPath.AddItem(pageNo, n, count);
        child->CheckIntegrity(SessionID, KeyPath);
        KeyPath.DeleteLastItem();
    }
    const int32_t keySize = keyRef->ShortKeySize();
    // Keeps the reference buffers at one byte or more, so data() points at real storage even for a
    // reference size of 0.
    const int32_t referenceSize = std::max<int32_t>(keyRef->ReferenceSize(), 1);
    const bool sameSizes = keySize == keyRef->FullKeySize();
    std::vector<uint8_t> lastKey(static_cast<size_t>(keySize)), firstKey(static_cast<size_t>(keySize));
    std::vector<uint8_t> lastReference(static_cast<size_t>(referenceSize)),
        firstReference(static_cast<size_t>(referenceSize));
    // Starts at 1 because entry 0 need not hold a real key, and stops one short because each step
    // also looks at entry n + 1. With 4 entries n takes the values 1 and 2.
    for (int32_t n = 1; n + 1 < count; ++n) {
        if (keyRef->CompareShortKeys(GetPKey(n), GetPKey(n + 1), false, SessionID, nullptr, nullptr) > 0)
            throw EQVNException(20029, kIntegrityError, {pageNo, n});
        {
            TQVNBTreePageRef before = page.TakeIndexPage(SessionID, ChildPageNo(n - 1));
            before->GetLastEntry(SessionID, lastKey.data(), lastReference.data());
        }
        // Nothing in the child before entry n may be greater than its key, and below, nothing in
        // child n + 1 may be smaller than the key of entry n + 1. Equal keys are allowed on both
        // sides.
        if (keyRef->CompareShortKeys(lastKey.data(), GetPKey(n), false, SessionID, nullptr, nullptr) > 0)
            throw EQVNException(20030, kIntegrityError, {pageNo, n});
        {
            TQVNBTreePageRef after = page.TakeIndexPage(SessionID, ChildPageNo(n + 1));
            after->GetFirstEntry(SessionID, firstKey.data(), firstReference.data());
        }
        if (keyRef->CompareShortKeys(firstKey.data(), GetPKey(n + 1), false, SessionID, nullptr, nullptr) < 0)
            throw EQVNException(20031, kIntegrityError, {pageNo, n});
        // Equal whole keys may run across several children, but their references must still rise
        // from one child to the next but one.
        if (sameSizes &&
            keyRef->CompareShortKeys(lastKey.data(), firstKey.data(), false, SessionID, nullptr, nullptr) == 0 &&
            TQVNBTreeKeyRef::CompareReferences(lastReference.data(), firstReference.data(),
                                               keyRef->ReferenceSize()) >= 0)
            throw EQVNException(20194, kIntegrityError, {pageNo, n});
    }
}
