// Read-only tree algorithms: exact entries, searches by condition, first
// and last positions and keys, and stepping a key path.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTree.h"

// ---------------------------------------------------------------------------
// Leaf

int TQVNBTreeLeafController::CompareEntry(bool, int32_t, const uint8_t*, const uint8_t* Reference,
                                          uint16_t Position) {
    // Keys are left out here: the result orders entries by reference alone, so it means something
    // just among entries whose keys already tie.
    return TQVNBTreeKeyRef::CompareReferences(Reference, GetPReference(Position), FPage->ReferenceSize());
}

// Returns the entry's index in this leaf, or -1. With a key the page search compares key and
// reference together; without one there is no order to use, so the references are scanned from the
// front.
int32_t TQVNBTreeLeafController::FindExact(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
    const int32_t count = FPage->EntryCount();
    const int32_t size = FPage->ReferenceSize();
    if (!Key) {
        for (int32_t p = 0; p < count; ++p)
            if (TQVNBTreeKeyRef::CompareReferences(GetPReference(p), Reference, size) == 0) return p;
        return -1;
    }
    // Entries of equal keys lie in the order of their references, so the
    // search by both lands on the entry itself.
    TQVNKeyPathPosition type = kppUnknown;
    // Mode 2 lets the reference decide among equal keys, where modes 0 and 1 stop at the first or
    // last of them. The returned position is also set on a miss, as the place where the entry
    // would go, so the type has to be checked.
    const int32_t p = FindPositionInPage(true, SessionID, Key, Reference, 0, type, 2);
    return type == kppOnKey ? p : -1;
}

bool TQVNBTreeLeafController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TQVNKeyPath& Position) {
    const int32_t p = FindExact(SessionID, Key, Reference);
    if (p < 0) return false;
    // The path is touched on success alone; a node that gets false can drop its own item and try
    // the next child.
    Position.AddItem(FPage->PageNo(), p, FPage->EntryCount());
    return true;
}

// An empty leaf answers false and adds nothing, which is what lets FirstOrLastPosition move on to
// a neighbour.
bool TQVNBTreeLeafController::GetFirstPosition(int32_t, TQVNKeyPath& Position) {
    if (FPage->EntryCount() == 0) return false;
    Position.AddItem(FPage->PageNo(), 0, FPage->EntryCount());
    return true;
}

bool TQVNBTreeLeafController::GetLastPosition(int32_t, TQVNKeyPath& Position) {
    const int32_t count = FPage->EntryCount();
    if (count == 0) return false;
    Position.AddItem(FPage->PageNo(), count - 1, count);
    return true;
}

// Returns the index of the first or last entry that satisfies "entry Operator Key", or -1.
// Matching entries form one unbroken run, so one end of it is either an end of the page, tested
// with a single comparison, or is found by the page search. Take entries 10, 20, 20, 30 and key
// 20: mode 0 gives 1 and mode 1 gives 2.
int32_t TQVNBTreeLeafController::PositionByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                                     TQVNSearchCondition Operator) {
    const int32_t count = FPage->EntryCount();
    if (count == 0) return -1;
    // Without a key or a condition the whole leaf matches, so its ends are the answer.
    if (!Key || Operator == scNone) return First ? 0 : count - 1;
    // Key against one entry: below 0 the key is lower than the entry.
    const auto keyVs = [&](int32_t p) {
        return KeyRef()->CompareShortKeys(Key, GetPKey(p), true, SessionID, nullptr, GetPReference(p));
    };
    const auto search = [&](int mode, TQVNKeyPathPosition& type) {
        return FindPositionInPage(true, SessionID, Key, nullptr, 0, type, mode);
    };
    TQVNKeyPathPosition type = kppUnknown;
    switch (Operator) {
        case scEqual: {
            const int32_t p = search(First ? 0 : 1, type);
            return type == kppOnKey ? p : -1;
        }
        case scLower:
            // The lowest entry is the first match if any entry matches, so comparing it settles
            // the question without a search.
            if (First) return keyVs(0) > 0 ? 0 : -1;
            // The entry before the first equal one, or before the insertion place. In 10, 20, 20,
            // 30 key 20 gives 1 - 1 = 0; key 5 gives 0 - 1 = -1, which already means nothing
            // found.
            return search(0, type) - 1;
        case scGreater: {
            if (!First) return keyVs(count - 1) < 0 ? count - 1 : -1;
            int32_t p = search(1, type);
            // On a hit the search stands on the last equal entry, so the next one is the first
            // greater: key 20 gives 2 + 1 = 3. On a miss, as with key 25, position 3 is already
            // the greater entry. Past the end it equals count and becomes -1.
            if (type == kppOnKey) ++p;
            return p < count ? p : -1;
        }
        case scLowerEqual: {
            if (First) return keyVs(0) >= 0 ? 0 : -1;
            const int32_t p = search(1, type);
            // On a hit the last equal entry itself is the answer; on a miss the position belongs
            // to the first greater entry, so the one before it is taken: key 25 gives 3 - 1 = 2.
            return type == kppOnKey ? p : p - 1;
        }
        case scGreaterEqual: {
            if (!First) return keyVs(count - 1) <= 0 ? count - 1 : -1;
            const int32_t p = search(0, type);
            return p < count ? p : -1;
        }
        default: return First ? 0 : count - 1;
    }
}

// FoundReference may be null; otherwise its buffer must have room for a whole reference of the key
// ref's size. It is written on success alone.
bool TQVNBTreeLeafController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TQVNSearchCondition Operator, TQVNKeyPath& Position,
                                              uint8_t* FoundReference) {
    const int32_t p = PositionByCondition(SessionID, First, Key, Operator);
    if (p < 0) return false;
    Position.AddItem(FPage->PageNo(), p, FPage->EntryCount());
    if (FoundReference)
        std::memcpy(FoundReference, GetPReference(p), static_cast<size_t>(KeyRef()->ReferenceSize()));
    return true;
}

// ---------------------------------------------------------------------------
// Node

int TQVNBTreeNodeController::CompareEntry(bool, int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                          uint16_t Position) {
    // A node's entry stands for the first entry of the subtree below it, so comparing means
    // reading that child. Keys decide first, and references break a tie.
    TQVNBTreeKeyRef* keyRef = KeyRef();
    const auto compare = [&](const uint8_t* FirstKey, const uint8_t* FirstReference) {
        const int c = keyRef->CompareShortKeys(Key, FirstKey, true, SessionID, Reference, FirstReference);
        // The size comes from the key ref because both references belong to leaf entries, whereas
        // this node's own references hold child page numbers.
        return c != 0 ? c : TQVNBTreeKeyRef::CompareReferences(Reference, FirstReference, keyRef->ReferenceSize());
    };
    // A leaf child's first entry is compared where it lies, while the leaf
    // is held; below a node child it is found and copied.
    std::vector<uint8_t> firstKey, firstReference;
    TQVNBTreePageRef child;
    {
        // A neighbour looked at on the way down is only read: an open
        // statement need not save its image.
        TQVNPageManager::TReadingTakes Reading(*FPage->PageManager());
        child = FPage->TakeIndexPage(SessionID, ChildPageNo(Position));
        if (!child->IsLeaf()) {
            firstKey.resize(static_cast<size_t>(keyRef->ShortKeySize()));
            // At least one byte is reserved so that data() yields a usable pointer even when
            // references have no size.
            firstReference.resize(std::max<size_t>(keyRef->ReferenceSize(), 1));
            child->GetFirstEntry(SessionID, firstKey.data(), firstReference.data());
            // The copies are enough from here on. The released child also tells the code below
            // which of the two sources to compare with.
            child.reset();
        }
    }
    if (!child) return compare(firstKey.data(), firstReference.data());
    if (child->EntryCount() == 0) throw EQVNException(20025, "Index error: page is empty");
    return compare(child->Controller().GetPKey(0), child->Controller().GetPReference(0));
}

// Chooses the single child whose range covers key and reference. The search starts at entry 1,
// because whatever sorts below entry 1 belongs to child 0. With children starting at 10, 20 and
// 30, key 25 gives position 2 and so child 1; key 5 gives position 1 and so child 0.
int32_t TQVNBTreeNodeController::ChildForEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
    TQVNKeyPathPosition type = kppUnknown;
    const int32_t p = FindPositionInPage(false, SessionID, Key, Reference, 1, type, 2);
    return type == kppOnKey ? p : p - 1;
}

// Narrows the children that can hold matches to Lo..Hi, both included, and returns false when
// there are none. The range may be too wide but must not be too narrow, since callers try the
// children in turn and skip those without a match.
bool TQVNBTreeNodeController::ChildRange(int32_t SessionID, const uint8_t* Key, TQVNSearchCondition Operator,
                                         int32_t& Lo, int32_t& Hi) {
    const int32_t count = FPage->EntryCount();
    Lo = 0;
    Hi = count - 1;
    if (count == 0) return false;
    if (!Key || Operator == scNone) return true;
    TQVNKeyPathPosition firstType = kppUnknown, lastType = kppUnknown;
    // Entry 0 is left out of the comparison, as in ChildForEntry. On a miss both results are the
    // first child that starts above the key, so the child before it is where the key would lie.
    const int32_t firstEqual = FindPositionInPage(false, SessionID, Key, nullptr, 1, firstType, 0);
    const bool onKey = firstType == kppOnKey;
    const int32_t p = firstEqual;
    const int32_t lastEqual = onKey ? FindPositionInPage(false, SessionID, Key, nullptr, 1, lastType, 1) : p;
    // A node compares short keys only: where a part is cut, a key that ties
    // with a node's entries may still be above or below the entries behind
    // them, which the leaves order by the whole values. Every child the tie
    // covers is then searched for the strict conditions too.
    const bool tieIsEqual = !onKey || std::none_of(KeyRef()->Parts.begin(), KeyRef()->Parts.end(),
                                                   [](const TQVNKeyPart& Part) { return Part.AddedSize != 0; });
    switch (Operator) {
        case scEqual:
            // Equal entries may begin at the end of the child before the first tie. With children
            // starting at 10, 20, 20, 30 and key 20, the ties are 1 and 2, so children 0 to 2 are
            // searched.
            Lo = onKey ? firstEqual - 1 : p - 1;
            Hi = onKey ? lastEqual : p - 1;
            break;
        // With uncut parts and key 20 in 10, 20, 20, 30, lower entries end in child 0, as child 1
        // already starts with an equal key. With a cut part, children 1 and 2 may still hold lower
        // values, so Hi becomes 2.
        case scLower: Hi = onKey ? (tieIsEqual ? firstEqual - 1 : lastEqual) : p - 1; break;
        // The mirror case: greater entries begin in child 2 at the earliest when the tie is a true
        // equality, but may begin in child 0 when a part is cut.
        case scGreater: Lo = onKey ? (tieIsEqual ? lastEqual : firstEqual - 1) : p - 1; break;
        case scLowerEqual: Hi = onKey ? lastEqual : p - 1; break;
        case scGreaterEqual: Lo = onKey ? firstEqual - 1 : p - 1; break;
        default: break;
    }
    Lo = std::max(Lo, 0);
    Hi = std::min(Hi, count - 1);
    return Lo <= Hi;
}

// Tries the children from the end that First asks for, so the first success is the wanted entry.
// For equality the leading child may hold no match at all, and the loop then goes on to its
// neighbour.
bool TQVNBTreeNodeController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TQVNSearchCondition Operator, TQVNKeyPath& Position,
                                              uint8_t* FoundReference) {
    int32_t lo = 0, hi = 0;
    if (!ChildRange(SessionID, Key, Operator, lo, hi)) return false;
    const int32_t count = FPage->EntryCount();
    for (int32_t i = First ? lo : hi; First ? i <= hi : i >= lo; i += First ? 1 : -1) {
        // The node's item goes in before the descent because the levels below append theirs; the
        // path thus runs from the root to the leaf. A failed child must leave it as it was, so
        // that one deletion restores it.
        Position.AddItem(FPage->PageNo(), i, count);
        TQVNBTreePageRef child = FPage->TakeIndexPage(SessionID, ChildPageNo(i));
        if (child->FindByCondition(SessionID, First, Key, Operator, Position, FoundReference)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

bool TQVNBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TQVNKeyPath& Position) {
    int32_t lo = 0, hi = 0;
    // Without a key every child has to be tried, and each leaf below scans its references. With
    // one, the children covering equal keys are enough.
    if (!ChildRange(SessionID, Key, Key ? scEqual : scNone, lo, hi)) return false;
    const int32_t count = FPage->EntryCount();
    for (int32_t i = lo; i <= hi; ++i) {
        Position.AddItem(FPage->PageNo(), i, count);
        TQVNBTreePageRef child = FPage->TakeIndexPage(SessionID, ChildPageNo(i));
        if (child->FindEntry(SessionID, Key, Reference, Position)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

bool TQVNBTreeNodeController::FirstOrLastPosition(int32_t SessionID, bool Last, TQVNKeyPath& Position) {
    // A child that answers "empty" (a page a damaged or older tree kept) is
    // passed over for its neighbour.
    const int32_t count = FPage->EntryCount();
    // n counts the attempts while i walks inward from the chosen end, so one loop serves both
    // directions.
    for (int32_t n = 0; n < count; ++n) {
        const int32_t i = Last ? count - 1 - n : n;
        Position.AddItem(FPage->PageNo(), i, count);
        TQVNBTreePageRef child = FPage->TakeIndexPage(SessionID, ChildPageNo(i));
        if (Last ? child->GetLastPosition(SessionID, Position) : child->GetFirstPosition(SessionID, Position))
            return true;
        Position.DeleteLastItem();
    }
    return false;
}

bool TQVNBTreeNodeController::GetFirstPosition(int32_t SessionID, TQVNKeyPath& Position) {
    return FirstOrLastPosition(SessionID, false, Position);
}

bool TQVNBTreeNodeController::GetLastPosition(int32_t SessionID, TQVNKeyPath& Position) {
    return FirstOrLastPosition(SessionID, true, Position);
}

// ---------------------------------------------------------------------------
// The place of a new key

// The same comparisons as a unique search by scEqual and an insert descent
// make; where no node holds the key both choose the same child at every
// level and the same leaf position whatever the record id.
bool TQVNBTreePage::FindKeyPlace(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& Path, bool& KeyFound,
                                 TQVNBTreePageRef* Leaf) {
    // On a false return Path may still hold the levels passed so far, so it is of use just after
    // true.
    Path.Clear();
    KeyFound = false;
    TQVNBTreePageRef held;
    TQVNBTreePage* page = this;
    TQVNKeyPathPosition type = kppUnknown;
    while (!page->IsLeaf()) {
        const int32_t count = page->EntryCount();
        if (count == 0) return false;
        const int32_t p = page->Controller().FindPositionInPage(false, SessionID, Key, nullptr, 1, type, 0);
        // A tie with a node's entry makes the place ambiguous: equal keys may also end the child
        // before it, and the record id would decide where an insert goes. The caller gets false
        // instead of a place.
        if (type == kppOnKey) return false;
        Path.AddItem(page->PageNo(), p - 1, count);
        // The child is taken before the assignment lets go of its parent, which is needed because
        // the parent's page is still being read for the child's number. From then on held keeps
        // page valid.
        held = page->TakeIndexPage(SessionID, ReadUnaligned<int32_t>(page->Controller().GetPReference(p - 1)));
        page = held.get();
    }
    const int32_t p = page->Controller().FindPositionInPage(true, SessionID, Key, nullptr, 0, type, 0);
    KeyFound = type == kppOnKey;
    // The position is that of the first equal entry when KeyFound is set, otherwise the insertion
    // place, which may equal the entry count.
    Path.AddItem(page->PageNo(), p, page->EntryCount());
    // When the descent began on a leaf, nothing was taken and Leaf receives an empty reference;
    // the place then lies in this page itself.
    if (Leaf) *Leaf = std::move(held);
    return true;
}

// Unlike FindKeyPlace, a tie in a node is no obstacle here, since the reference settles which
// child to enter. Whether the entry exists is not reported: the position is either its own or the
// one where it would be inserted.
bool TQVNBTreePage::FindEntryPlace(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                   TQVNKeyPath& Path) {
    Path.Clear();
    TQVNBTreePageRef held;
    TQVNBTreePage* page = this;
    TQVNKeyPathPosition type = kppUnknown;
    while (!page->IsLeaf()) {
        const int32_t count = page->EntryCount();
        const int32_t child = count > 0 ? page->FNodeController.ChildForEntry(SessionID, Key, Reference) : -1;
        if (child < 0 || child >= count) return false;
        Path.AddItem(page->PageNo(), child, count);
        held = page->TakeIndexPage(SessionID, page->FNodeController.ChildPageNo(child));
        page = held.get();
    }
    const int32_t p = page->FLeafController.FindPositionInPage(true, SessionID, Key, Reference, 0, type, 2);
    Path.AddItem(page->PageNo(), p, page->EntryCount());
    return true;
}

// ---------------------------------------------------------------------------
// Stepping a key path

namespace {

// Moves the path by one entry and returns false at the end of the tree. Items run from the root at
// 0 to the leaf at Count - 1. After false or an exception the path is the one passed in.
bool StepPosition(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef, int32_t SessionID, TQVNKeyPath& KeyPath,
                  const TQVNBTreeStepCodes& Codes, bool Forward) {
    if (KeyPath.Count <= 0 || KeyPath.Count > kQVNKeyPathMaxLevels)
        throw EQVNException(Codes.InvalidPosition, "Index error: invalid position");
    // Most steps stay inside the leaf: no page is read and nothing can fail,
    // so the path need not be kept for a way back.
    TQVNKeyPathItem& leaf = KeyPath.Items[KeyPath.Count - 1];
    // This relies on the entry count stored in the path, so the path must still match the pages.
    if (leaf.EntryCount > 0 && (Forward ? leaf.EntryNo < leaf.EntryCount - 1 : leaf.EntryNo >= 1)) {
        leaf.EntryNo += Forward ? 1 : -1;
        return true;
    }
    TQVNBTreePage pages(PageManager, KeyRef);
    TQVNKeyPath saved;
    saved.Assign(KeyPath);
    // Empty leaves along the level chain are passed over, each at most once.
    // The bound is asked for only when a step passes an empty leaf: a disk
    // page count reads the file header under its lock.
    int64_t limit = -1;
    for (int64_t pass = 0;; ++pass) {
        // With 10 pages the limit is 12, so pass 13 is refused; a chain that runs in a circle
        // therefore ends in an error rather than an endless loop.
        if (pass > 0 && limit < 0) limit = int64_t{PageManager->PageCount()} + 2;
        if (pass > 0 && pass > limit) {
            KeyPath.Assign(saved);
            throw EQVNException(Codes.InvalidPageNo, "Index error: invalid page number");
        }
        // Climbs to the deepest level that can still move. The levels below it stand on their edge
        // entries, so each of them must change to its neighbour page. An empty page counts as
        // exhausted in both directions: forward it is stored as entry 0 of 0, backward as -1 of 0.
        int32_t level = KeyPath.Count - 1;
        while (level >= 0 && (Forward ? KeyPath.Items[level].EntryNo >= KeyPath.Items[level].EntryCount - 1
                                      : KeyPath.Items[level].EntryNo < 1))
            --level;
        if (level < 0) {
            KeyPath.Assign(saved);
            return false;
        }
        // For example, forward from entry 0 of 3 in the root and 4 of 5 in the leaf, the root item
        // becomes 1 and the leaf item entry 0 of the right neighbour.
        KeyPath.Items[level].EntryNo += Forward ? 1 : -1;
        try {
            for (int32_t d = level + 1; d < KeyPath.Count; ++d) {
                int32_t next = -1;
                {
                    // The inner block releases the old page before the neighbour is taken, so the
                    // step holds one page at a time.
                    TQVNBTreePageRef old = pages.TakeIndexPage(SessionID, KeyPath.Items[d].PageNo);
                    next = Forward ? old->RightPageNo() : old->LeftPageNo();
                }
                // The level above still had an entry in this direction, so a neighbour has to
                // exist; its absence means that links and nodes disagree. The handler below
                // restores the path first.
                if (next == -1) throw EQVNException(Codes.InvalidPageNo, "Index error: invalid page number");
                TQVNBTreePageRef page = pages.TakeIndexPage(SessionID, next);
                const int32_t count = page->EntryCount();
                KeyPath.Items[d] = {next, Forward ? 0 : count - 1, count};
            }
        } catch (...) {
            KeyPath.Assign(saved);
            throw;
        }
        // An empty leaf is no position to stop at, so another pass goes on from it.
        if (KeyPath.Items[KeyPath.Count - 1].EntryCount > 0) return true;
    }
}

}  // namespace

// Codes supplies the error numbers, so each caller reports a bad path or page under its own.
bool BTreeGetNextPosition(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef, int32_t SessionID,
                          TQVNKeyPath& KeyPath, const TQVNBTreeStepCodes& Codes) {
    return StepPosition(PageManager, KeyRef, SessionID, KeyPath, Codes, true);
}

bool BTreeGetPriorPosition(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef, int32_t SessionID,
                           TQVNKeyPath& KeyPath, const TQVNBTreeStepCodes& Codes) {
    return StepPosition(PageManager, KeyRef, SessionID, KeyPath, Codes, false);
}
