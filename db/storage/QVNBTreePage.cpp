// The B-tree page wrapper: its header, entry moves and dispatch to the
// controller of the page's kind, and the search inside one page.
#include <algorithm>
#include <cstring>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBaseEngine.h"

namespace {

// Byte offsets of the sibling links inside the page data. Each link is a 32-bit page number, so
// the left one fills bytes 2 to 5 and the right one bytes 6 to 9. Neither offset is a multiple of
// four, hence the unaligned reads and writes below.
constexpr int kLeftPageNo = 2;
constexpr int kRightPageNo = 6;

}  // namespace

// Gives the page back through its own PutIndexPage instead of deleting the wrapper here. A null
// pointer is skipped. Since this is noexcept, an exception escaping from PutIndexPage would end
// the program.
void TQVNBTreePageRelease::operator()(TQVNBTreePage* Page) const noexcept {
    if (Page) Page->PutIndexPage(Page);
}

TQVNBTreePage::TQVNBTreePage(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef)
    : LKeyRef(KeyRef), LPageManager(PageManager) {}

TQVNBTreePage::~TQVNBTreePage() = default;

TQVNBTreeKeyRef::~TQVNBTreeKeyRef() = default;

namespace {

// Enough for the deepest walk of a tree with room to spare.
constexpr size_t kMaxSpareWrappers = 16;

}  // namespace

int32_t TQVNBTreePage::LeftPageNo() const { return ReadUnaligned<int32_t>(PageData() + kLeftPageNo); }
void TQVNBTreePage::SetLeftPageNo(int32_t Value) { WriteUnaligned<int32_t>(PageData() + kLeftPageNo, Value); }
int32_t TQVNBTreePage::RightPageNo() const { return ReadUnaligned<int32_t>(PageData() + kRightPageNo); }
void TQVNBTreePage::SetRightPageNo(int32_t Value) { WriteUnaligned<int32_t>(PageData() + kRightPageNo, Value); }
void TQVNBTreePage::SetKeyPrefixSize(uint16_t Value) { WriteUnaligned<uint16_t>(PageData() + kKeyPrefixSize, Value); }
// The count is stored in 16 bits, so the range is checked before the write: 65536 would otherwise
// be stored as 0. On a throw the header still holds the old count.
void TQVNBTreePage::SetEntryCount(int32_t Value) {
    if (Value < 0 || Value > 0xFFFF) throw platform::EIntOverflow();
    WriteUnaligned<uint16_t>(PageData() + kEntryCount, static_cast<uint16_t>(Value));
}
void TQVNBTreePage::SetPagePrefixSize(uint16_t Value) {
    WriteUnaligned<uint16_t>(PageData() + kPagePrefixSize, Value);
}

// An entry that ends exactly at the end of the page data still fits. With entries starting at 100,
// 40 bytes each and 4000 bytes of data, a page of 96 has room (100 + 97 * 40 = 3980) and a page of
// 97 has not (4020).
bool TQVNBTreePage::HasRoomForOneMore() const {
    return EntriesOffset() + (int64_t{EntryCount()} + 1) * EntrySize() <= PageDataSize();
}

// True only when the entries reach past the page data, so an exactly full page does not overflow.
// InsertEntryAt can bring a page into this state, because it enlarges the buffer rather than
// refuse an entry.
bool TQVNBTreePage::Overflows() const { return EntriesOffset() + int64_t{EntryCount()} * EntrySize() > PageDataSize(); }

// Takes the entry count as an argument, so a caller can ask about a count the page does not have
// yet. With 3980 bytes left after header and prefix and entries of 40 bytes, 49 entries (1960) are
// less than half and 50 (2000) are not.
bool TQVNBTreePage::LessThanHalfFullWith(int32_t Entries) const {
    return int64_t{Entries} * EntrySize() < (PageDataSize() - PagePrefixSize() - kHeaderSize) / 2;
}

// ---------------------------------------------------------------------------
// Taking and giving back pages

void TQVNBTreePage::RaiseUnsoundHeader() const {
    // The -1 stands in for an entry number, because the error concerns the page header and not one
    // entry.
    throw EQVNException(20028, "Index integrity error. PageNo=%d EntryNo=%d", {PageNo(), -1});
}

std::unique_ptr<TQVNBTreePage> TQVNBTreePage::MakeWrapper(TQVNPageManager* PageManager, TQVNBTreeKeyRef* KeyRef) {
    auto& spares = KeyRef->FSpareWrappers;
    // Room made before the first wrapper goes out, so that giving one back,
    // where nothing may throw, never allocates.
    if (spares.capacity() < kMaxSpareWrappers) spares.reserve(kMaxSpareWrappers);
    return std::make_unique<TQVNBTreePage>(PageManager, KeyRef);
}

// The page is set before Init, which writes into its data. The caller's pointer is assigned last,
// so a throw on the way leaves it as it was; after success the caller holds the wrapper and has to
// give it back.
void TQVNBTreePage::AddIndexPage(int32_t SessionID, TQVNBTreePage*& Page) {
    std::unique_ptr<TQVNBTreePage> wrapper = NewWrapper();
    wrapper->SetPage(LPageManager->AddPage(SessionID, ptTableIndex));
    wrapper->Init();
    Page = wrapper.release();
}

void TQVNBTreePage::GetIndexPage(int32_t SessionID, int32_t PageNo, TQVNBTreePage*& Page) {
    std::unique_ptr<TQVNBTreePage> wrapper = NewWrapper();
    wrapper->SetPage(LPageManager->GetPage(SessionID, PageNo, ptTableIndex, true));
    // The page is already taken from the manager when its header is checked, so a failed check has
    // to put it back before the exception goes on. Page is then left unassigned.
    try {
        wrapper->CheckStoredHeader();
    } catch (...) {
        LPageManager->PutPage(wrapper->Page());
        throw;
    }
    Page = wrapper.release();
}

void TQVNBTreePage::RemoveIndexPage(int32_t SessionID, int32_t PageNo) { LPageManager->RemovePage(SessionID, PageNo); }

TQVNBTreePageRef TQVNBTreePage::TakeNewIndexPage(int32_t SessionID) {
    TQVNBTreePage* p = nullptr;
    AddIndexPage(SessionID, p);
    return TQVNBTreePageRef(p);
}

TQVNBTreePageRef TQVNBTreePage::TakeIndexPage(int32_t SessionID, int32_t PageNo) {
    return TakeIndexPage(*LPageManager, *LKeyRef, SessionID, PageNo);
}

// Works from its arguments alone and uses no member of a page, so a caller needs only the manager
// and the key reference to take one. The shorter overload passes its own two pointers on to it.
TQVNBTreePageRef TQVNBTreePage::TakeIndexPage(TQVNPageManager& PageManager, TQVNBTreeKeyRef& KeyRef,
                                              int32_t SessionID, int32_t PageNo) {
    std::unique_ptr<TQVNBTreePage> wrapper = NewWrapper(&PageManager, &KeyRef);
    wrapper->SetPage(PageManager.GetPage(SessionID, PageNo, ptTableIndex, true));
    try {
        wrapper->CheckStoredHeader();
    } catch (...) {
        PageManager.PutPage(wrapper->Page());
        wrapper->SetPage(nullptr);
        throw;
    }
    return TQVNBTreePageRef(wrapper.release());
}

TQVNBTreePageRef TQVNBTreePage::ReadOnTheWayDown(int32_t SessionID, int32_t PageNo) {
    TQVNBTreePage* p = nullptr;
    {
        // The guard lives in its own block so that it covers this single take and is gone before
        // the reference is returned.
        TQVNPageManager::TReadingTakes Reading(*LPageManager);
        GetIndexPage(SessionID, PageNo, p);
    }
    return TQVNBTreePageRef(p);
}

TQVNBTreePageRef TQVNBTreePage::TakeOnTheWayDown(int32_t SessionID, int32_t PageNo) {
    TQVNBTreePageRef child = ReadOnTheWayDown(SessionID, PageNo);
    // Only a leaf is prepared for change; an inner page comes back just as it was read. Should
    // PrepareChange throw, the reference in child gives the page back.
    if (child->IsLeaf()) LPageManager->PrepareChange(child->Page());
    return child;
}

// Tells the page manager which bytes an insert at the end of Path is about to change, so it has to
// run before the insert. It must name the same bytes that InsertEntryAt moves and writes, and the
// two have to be changed together.
void TQVNBTreePage::PrepareLeafEntryInsert(const TQVNKeyPath& Path) {
    // The leaf is the last item of the path. An empty path gives -1, which the test below turns
    // into preparing the whole page. A position equal to the count is valid and means appending.
    const int32_t position = Path.Count > 0 ? Path.Items[Path.Count - 1].EntryNo : -1;
    const int32_t count = EntryCount();
    // A split, or a place InsertLeafEntryAt refuses: the whole page.
    if (!IsLeaf() || !HasRoomForOneMore() || position < 0 || position > count) {
        LPageManager->PrepareChange(Page());
        return;
    }
    // The entries from the place on move up by one; the count grows.
    uint8_t* const place = Controller().GetPKey(position);
    const auto entry = static_cast<size_t>(EntrySize());
    // Covers the entries that move plus the free slot the last of them moves into. With 10 entries
    // of 40 bytes and position 7 that is (10 + 1 - 7) * 40 = 160 bytes: three entries and one free
    // slot.
    const size_t length = static_cast<size_t>(count + 1 - position) * entry;
    if (QVNInsertShortcuts()) {
        // A rollback moves the entries back: the insert must follow, so the
        // one check it makes on the way is made first.
        CheckKeyFitsPage();
        LPageManager->PrepareShiftUp(Page(), place, length, entry);
    } else {
        LPageManager->PrepareRangeChange(Page(), place, length);
    }
    // The count lies in the header, outside the range of moved entries, so its two bytes are
    // prepared separately.
    LPageManager->PrepareRangeChange(Page(), PageData() + kEntryCount, sizeof(uint16_t));
}

void TQVNBTreePage::PrepareLeafEntryDelete(int32_t Position) {
    const int32_t count = EntryCount();
    // The narrow preparation holds only for a plain removal inside one leaf. If the page may merge
    // once it has one entry fewer, or the position is out of range, more than the shifted entries
    // could change, so the whole page is prepared.
    if (!QVNModifyShortcuts() || !IsLeaf() || MayMergeWith(count - 1) || Position < 0 || Position >= count) {
        LPageManager->PrepareChange(Page());
        return;
    }
    // The entries behind the place move down by one over it; the last slot
    // keeps its bytes. Only the entry deleted is saved: a rollback moves the
    // others back up.
    if (Position < count - 1) {
        // Deleting position 7 of 10 entries moves the two behind it, (10 - 1 - 7) * 40 = 80 bytes
        // for entries of 40. Deleting the last entry moves nothing, and then only the count is
        // prepared.
        const auto entry = static_cast<size_t>(EntrySize());
        LPageManager->PrepareShiftDown(Page(), Controller().GetPKey(Position),
                                       static_cast<size_t>(count - 1 - Position) * entry, entry);
    }
    LPageManager->PrepareRangeChange(Page(), PageData() + kEntryCount, sizeof(uint16_t));
}

// ---------------------------------------------------------------------------
// Header set-up and entry moves

void TQVNBTreePage::Init() {
    // Only the header is cleared; bytes behind it keep what they held and are out of reach while
    // the count is 0. The links are set after the clearing, because -1 marks a missing neighbour
    // and a cleared link would read as page 0.
    std::memset(PageData(), 0, kHeaderSize);
    SetLeftPageNo(-1);
    SetRightPageNo(-1);
}

// Requires room for the header and two entries. The reference counts as at least 4 bytes because
// an inner page stores a 32-bit child page number in its place. For a key of 100 and a reference
// of 8 bytes, 216 bytes must fit behind the header.
void TQVNBTreePage::CheckKeyFitsPage() const {
    const int64_t entry = int64_t{LKeyRef->ShortKeySize()} + std::max<int32_t>(LKeyRef->ReferenceSize(), 4);
    if (kHeaderSize + 2 * entry > LPageManager->PageDataSize())
        throw EQVNException(20028, "Index key too large for page. KeySize=%d, PageDataSize=%d",
                            {LKeyRef->ShortKeySize(), int32_t{LPageManager->PageDataSize()}});
}

// The size check comes first, so a key that is too large throws before the page is touched. A new
// tree is one page that is root and leaf at once. Init has to precede the setters, as it clears
// the header they write to.
void TQVNBTreePage::InitAsRoot() {
    CheckKeyFitsPage();
    Init();
    SetIsRoot(true);
    SetIsLeaf(true);
    SetHasKeys(true);
    SetHasSuffixes(false);
    SetPagePrefixSize(0);
    SetKeyPrefixSize(static_cast<uint16_t>(LKeyRef->ShortKeySize()));
}

// Key must supply KeyPrefixSize bytes, which may be written over the old key without moving any
// entry. UpdateReference does the same for the reference part.
void TQVNBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
    std::memcpy(Controller().GetPKey(Position), Key, KeyPrefixSize());
}

void TQVNBTreePage::UpdateReference(int32_t Position, const uint8_t* Reference) {
    std::memcpy(Controller().GetPReference(Position), Reference, static_cast<size_t>(ReferenceSize()));
}

// Replaces the whole page: header and prefix come from Source first, then Count of its entries.
// Sibling links and flags are copied too, so a caller that wants others must set them afterwards.
// Source's entry size is used because this page's own header is not valid beforehand. The two
// pages must be distinct, as memcpy allows no overlap.
void TQVNBTreePage::CopyFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
    const int32_t head = Source.EntriesOffset();
    std::memcpy(PageData(), Source.PageData(), static_cast<size_t>(head));
    std::memcpy(PageData() + head, Source.PageData() + head + int64_t{StartNo} * Source.EntrySize(),
                static_cast<size_t>(int64_t{Count} * Source.EntrySize()));
    SetEntryCount(Count);
}

// Both pages must have the same entry size, and the caller must have made sure there is room,
// since nothing is checked here. The count is raised after the copy because the target is worked
// out from the old one: appending 3 entries to 5 fills slots 5 to 7.
void TQVNBTreePage::AppendFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
    const int32_t size = EntrySize();
    std::memcpy(PageData() + EntriesOffset() + int64_t{EntryCount()} * size,
                Source.PageData() + Source.EntriesOffset() + int64_t{StartNo} * size,
                static_cast<size_t>(int64_t{Count} * size));
    SetEntryCount(EntryCount() + Count);
}

void TQVNBTreePage::InsertFrom(const TQVNBTreePage& Source, int32_t StartNo, int32_t Count) {
    const int32_t size = EntrySize();
    uint8_t* entries = PageData() + EntriesOffset();
    // Opens a gap of Count entries at the front before the copy fills it; the other order would
    // overwrite this page's own entries. MoveMemoryOverlapped takes the source first and the
    // target second, the reverse of memmove.
    MoveMemoryOverlapped(entries, entries + int64_t{Count} * size, int64_t{EntryCount()} * size);
    std::memcpy(entries, Source.PageData() + Source.EntriesOffset() + int64_t{StartNo} * size,
                static_cast<size_t>(int64_t{Count} * size));
    SetEntryCount(EntryCount() + Count);
}

// ---------------------------------------------------------------------------
// Dispatch

void TQVNBTreePage::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVNKeyPath& KeyPath) {
    // A tree opened from storage is checked before it first grows.
    if (IsRoot()) CheckKeyFitsPage();
    Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TQVNBTreePage::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVNKeyPath& KeyPath) {
    return Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TQVNBTreePage::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                              TQVNKeyPath& Position) {
    return Controller().FindEntry(SessionID, Key, Reference, Position);
}

bool TQVNBTreePage::GetFirstPosition(int32_t SessionID, TQVNKeyPath& Position) {
    return Controller().GetFirstPosition(SessionID, Position);
}

bool TQVNBTreePage::GetLastPosition(int32_t SessionID, TQVNKeyPath& Position) {
    return Controller().GetLastPosition(SessionID, Position);
}

bool TQVNBTreePage::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TQVNSearchCondition Operator,
                                    TQVNKeyPath& Position, uint8_t* FoundReference) {
    // An empty page has no entry to match, so the controller is not asked, and Position and
    // FoundReference stay as the caller passed them.
    if (EntryCount() == 0) return false;
    return Controller().FindByCondition(SessionID, First, Key, Operator, Position, FoundReference);
}

void TQVNBTreePage::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
    // A wrapper with no page, or with page number -1, has nothing to free, and Controller is not
    // reached for it.
    if (!Page() || PageNo() == -1) return;
    Controller().FreeAllPages(SessionID, KeepRootPage);
}

void TQVNBTreePage::CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath) {
    Controller().CheckIntegrity(SessionID, KeyPath);
}

void TQVNBTreePage::GetFirstKey(int32_t SessionID, uint8_t* Key) { Controller().GetFirstKey(SessionID, Key); }
void TQVNBTreePage::GetLastKey(int32_t SessionID, uint8_t* Key) { Controller().GetLastKey(SessionID, Key); }
void TQVNBTreePage::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
    Controller().GetFirstEntry(SessionID, Key, Reference);
}
void TQVNBTreePage::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
    Controller().GetLastEntry(SessionID, Key, Reference);
}

void TQVNBTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVNKeyPath& KeyPath) {
    // Node entries go straight to the node controller without the usual dispatch, so a leaf has to
    // be refused here. The error number tells this call from DeleteNodeEntry, which has the same
    // text.
    if (IsLeaf()) throw EQVNException(20020, "Internal index error");
    FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

void TQVNBTreePage::DeleteNodeEntry(int32_t SessionID, TQVNKeyPath& KeyPath, bool MergeWithLeft) {
    if (IsLeaf()) throw EQVNException(20024, "Internal index error");
    FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft);
}

// ---------------------------------------------------------------------------
// Controller base: the search inside one page

namespace {

// The binary search of one page: KeyVs(p) orders the searched key against
// the entry at p (below 0: the key is lower).
template <typename TKeyVs, typename TEntryVs>
int32_t SearchPage(const TKeyVs& KeyVs, const TEntryVs& EntryVs, bool ByReference, int32_t StartPosition,
                   int32_t Count, TQVNKeyPathPosition& PositionType, int SearchMode) {
    // Entries before low order below the key and entries after high order above it. When the loop
    // ends, low is the insertion place. Looking for 25 in 10, 20, 30 probes 20, then 30, and
    // returns 2, the place of 30.
    int32_t low = StartPosition, high = Count - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        int c = KeyVs(middle);
        // The reference decides only between equal keys, so entries have to be ordered by key
        // first and reference second.
        if (c == 0 && ByReference) c = EntryVs(middle);
        if (c < 0) {
            high = middle - 1;
        } else if (c > 0) {
            low = middle + 1;
        } else {
            PositionType = kppOnKey;
            int32_t p = middle;
            // The binary search can land on any of several equal keys. Mode 0 walks to the first,
            // mode 1 to the last, and other modes keep the one found. Looking for 7 in 5, 7, 7, 7,
            // 9 hits position 2 and returns 1, 3 or 2. The walk is linear in the number of equal
            // keys and does not go below StartPosition.
            if (SearchMode == 0) {
                while (p > StartPosition && KeyVs(p - 1) == 0) --p;
            } else if (SearchMode == 1) {
                while (p < Count - 1 && KeyVs(p + 1) == 0) ++p;
            }
            return p;
        }
    }
    // Also reached when StartPosition is at or past Count: the loop is skipped and StartPosition
    // comes back. The result can equal Count, so it need not name an existing entry.
    PositionType = kppBeforeKey;
    return low;
}

// The search of a page by key alone where the key is one whole integer or
// double part and the searched value is present: the probes SearchPage
// makes, each reading only the entry's value, with nothing else to keep
// in registers. -1, with no answer, where a probe meets an entry whose part
// is NULL: the caller then searches the long way, which orders NULLs.
template <typename T, bool Descending>
[[gnu::noinline]] int32_t SearchWholeValues(const uint8_t* Parts, int64_t EntrySize, T Wanted, int32_t StartPosition,
                                            int32_t Count, TQVNKeyPathPosition& PositionType, int SearchMode) {
    // Whether the key orders below or above the held value; neither is a
    // tie (a NaN ties with everything, as the typed comparison has it).
    const auto below = [&](T Held) { return Descending ? Held < Wanted : Wanted < Held; };
    // A descending part swaps the operands. In 30, 20, 10 the value 25 belongs before 20, so held
    // 20 counts as above the key in page order, although it is the smaller number.
    const auto above = [&](T Held) { return Descending ? Wanted < Held : Held < Wanted; };
    int32_t low = StartPosition, high = Count - 1;
    while (low <= high) {
        // Both ends lie at or above 0 inside the loop.
        const auto middle = static_cast<int32_t>((static_cast<uint32_t>(low) + static_cast<uint32_t>(high)) >> 1);
        // A part starts with one NULL flag byte, nonzero for NULL, and the value follows at once,
        // hence the unaligned read. PositionType is not written before a result is certain, so the
        // caller can start again after -1.
        const uint8_t* part = Parts + middle * EntrySize;
        if (part[0] != 0) return -1;
        const T held = ReadUnaligned<T>(part + 1);
        if (below(held)) {
            high = middle - 1;
        } else if (above(held)) {
            low = middle + 1;
        } else {
            int32_t p = middle;
            // A neighbour fails to tie either because its value differs or because it is NULL. The
            // flag keeps the two apart, since a differing value ends the walk normally.
            const auto ties = [&](int32_t Position, bool& Null) {
                const uint8_t* other = Parts + Position * EntrySize;
                Null = other[0] != 0;
                if (Null) return false;
                const T value = ReadUnaligned<T>(other + 1);
                return !below(value) && !above(value);
            };
            bool null = false;
            if (SearchMode == 0) {
                while (p > StartPosition && ties(p - 1, null)) --p;
            } else if (SearchMode == 1) {
                while (p < Count - 1 && ties(p + 1, null)) ++p;
            }
            // A walk stopped by a NULL gives up the match already found, leaving the general
            // comparison to decide how that neighbour orders.
            if (null) return -1;
            PositionType = kppOnKey;
            return p;
        }
    }
    PositionType = kppBeforeKey;
    return low;
}

}  // namespace

int32_t TQVNBTreePageController::FindPositionInPage(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key,
                                                    const uint8_t* Reference, int32_t StartPosition,
                                                    TQVNKeyPathPosition& PositionType, int SearchMode) {
    // Most searches: by key alone, of one whole integer or double part
    // whose value is present. Read with as little as that needs: the
    // descent of every lookup comes here once a level.
    const TQVNBTreeKeyRef& keyRef = *FPage->KeyRef();
    const int32_t count = FPage->EntryCount();
    // The short way needs no reference to break ties, at least one entry, and a comparison that
    // ends after the first part, either because one field is compared or because the key has one
    // part.
    if (!Reference && count > 0 && keyRef.FWholeIntegerParts > 0 && keyRef.FCompareFieldCount > 0 &&
        (keyRef.FCompareFieldCount == 1 || keyRef.Parts.size() == 1) && QVNKeySearchShortcuts()) {
        const TQVNKeyPart& part = keyRef.Parts[0];
        const uint8_t* const wanted = Key + part.OffsetInShortKeyBuffer;
        if (wanted[0] == 0) {
            // Points at the part inside the first entry, so adding whole entry sizes reaches the
            // same part of every later entry.
            const uint8_t* const parts = GetPKey(0) + part.OffsetInShortKeyBuffer;
            const int64_t entrySize = FPage->EntrySize();
            const auto search = [&]<typename T>() {
                const T value = ReadUnaligned<T>(wanted + 1);
                return part.Descending ? SearchWholeValues<T, true>(parts, entrySize, value, StartPosition, count,
                                                                    PositionType, SearchMode)
                                       : SearchWholeValues<T, false>(parts, entrySize, value, StartPosition, count,
                                                                     PositionType, SearchMode);
            };
            int32_t p = -1;
            // The type is chosen once per search and not at each probe. It appears in no argument,
            // so it cannot be deduced and has to be spelled out in the call. A kind not listed
            // leaves p at -1.
            switch (part.WholeInteger) {
                case kikInt32: p = search.operator()<int32_t>(); break;
                case kikInt64: p = search.operator()<int64_t>(); break;
                case kikUInt32: p = search.operator()<uint32_t>(); break;
                case kikInt16: p = search.operator()<int16_t>(); break;
                case kikUInt16: p = search.operator()<uint16_t>(); break;
                case kikDouble: p = search.operator()<double>(); break;
                default: break;
            }
            // A found position is not negative, so -1 can only mean that no answer was reached,
            // and the full search below starts from the beginning.
            if (p >= 0) return p;
        }
    }
    return FindPositionByLayout(MayUseFullKeys, SessionID, Key, Reference, StartPosition, PositionType, SearchMode);
}

int32_t TQVNBTreePageController::FindPositionByLayout(bool MayUseFullKeys, int32_t SessionID, const uint8_t* Key,
                                                      const uint8_t* Reference, int32_t StartPosition,
                                                      TQVNKeyPathPosition& PositionType, int SearchMode) {
    const int32_t count = FPage->EntryCount();
    // An empty page reports kppEOF, whereas SearchPage would report kppBeforeKey at StartPosition.
    if (count == 0) {
        PositionType = kppEOF;
        return 0;
    }
    TQVNBTreeKeyRef* keyRef = FPage->KeyRef();
    // The entries' place and size are read once: each probe below would
    // otherwise read them from the page header again.
    uint8_t* const entries = GetPKey(0);
    const int64_t entrySize = FPage->EntrySize();
    const int32_t keySize = FPage->KeyPrefixSize();
    const auto key = [&](int32_t Position) { return entries + Position * entrySize; };
    const auto reference = [&](int32_t Position) { return key(Position) + keySize; };
    // The comparison through the key layout, which the faster ones below fall back on. It also
    // gets the entry's reference, together with MayUseFullKeys and the session.
    const auto generic = [&](int32_t Position) {
        return keyRef->CompareShortKeys(Key, key(Position), MayUseFullKeys, SessionID, nullptr, reference(Position));
    };
    // The cast loses nothing: a page counts at most 65535 entries, so the highest position is
    // 65534.
    const auto entryVs = [&](int32_t Position) {
        return CompareEntry(MayUseFullKeys, SessionID, Key, Reference, static_cast<uint16_t>(Position));
    };
    // Keys of whole integers or doubles, most keys, compare in place: the
    // same answer without a call through the key layout per probe.
    if (const int32_t integers = keyRef->WholeIntegerCompareCount()) {
        // One such part, the searched value present: its value is read once
        // and each probe reads only the entry's, as a loop over one part does.
        const TQVNKeyPart& part = keyRef->Parts[0];
        if (integers == 1 && Key[part.OffsetInShortKeyBuffer] == 0) {
            const auto onePart = [&]<typename T>() {
                const T wanted = ReadUnaligned<T>(Key + part.OffsetInShortKeyBuffer + 1);
                const int32_t offset = part.OffsetInShortKeyBuffer;
                const bool descending = part.Descending;
                const auto inPlace = [&](int32_t Position) {
                    const uint8_t* entry = key(Position) + offset;
                    // A NULL entry sends this one probe through the general comparison and the
                    // search goes on, unlike SearchWholeValues, which abandons the whole search.
                    if (entry[0] != 0) return generic(Position);
                    const T held = ReadUnaligned<T>(entry + 1);
                    // A NaN on either side is neither lower nor higher and so gives 0, a tie. For
                    // a descending part the sign is turned: wanted 25 against held 20 gives 1,
                    // then -1, so the key lies before the entry.
                    const int c = wanted < held ? -1 : wanted > held ? 1 : 0;
                    return descending ? -c : c;
                };
                return SearchPage(inPlace, entryVs, Reference != nullptr, StartPosition, count, PositionType,
                                  SearchMode);
            };
            switch (part.WholeInteger) {
                case kikInt32: return onePart.operator()<int32_t>();
                case kikInt64: return onePart.operator()<int64_t>();
                case kikUInt32: return onePart.operator()<uint32_t>();
                case kikInt16: return onePart.operator()<int16_t>();
                case kikUInt16: return onePart.operator()<uint16_t>();
                case kikDouble: return onePart.operator()<double>();
                default: break;
            }
        }
        const auto inPlace = [&](int32_t Position) {
            int c = 0;
            // The return value says whether the whole-integer comparison could decide; c holds the
            // order only in that case.
            return keyRef->CompareWholeIntegers(integers, Key, key(Position), c) ? c : generic(Position);
        };
        return SearchPage(inPlace, entryVs, Reference != nullptr, StartPosition, count, PositionType, SearchMode);
    }
    return SearchPage(generic, entryVs, Reference != nullptr, StartPosition, count, PositionType, SearchMode);
}

// Puts the entry in even when the page is full, by enlarging the buffer, and leaves any split to
// the caller. Position may run from 0 to the entry count, the latter appending.
void TQVNBTreePageController::InsertEntryAt(int32_t Position, const uint8_t* Key, const uint8_t* Reference) {
    const int32_t size = FPage->EntrySize();
    if (!FPage->HasRoomForOneMore()) {
        // The buffer must hold the page header, everything before the entries, and all entries
        // with the new one. It grows by at least one entry: a page size of 4096 with entries of 40
        // bytes asks for 4136 or more.
        const int64_t needed = int64_t{FPage->Page()->PageHeaderSize()} + FPage->EntriesOffset() +
                               (int64_t{FPage->EntryCount()} + 1) * size;
        FPage->EnlargePageBuffer(static_cast<int32_t>(std::max<int64_t>(FPage->PageSize() + size, needed)));
    }
    const int32_t count = FPage->EntryCount();
    // This pointer is taken only after the enlargement, so it cannot refer to a buffer that has
    // been replaced.
    uint8_t* entry = GetPKey(Position);
    MoveMemoryOverlapped(entry, entry + size, int64_t{count - Position} * size);
    // Without a Key the key bytes stay zero, which also clears what the moved entry left behind.
    // Reference has no such case and must be given.
    std::memset(entry, 0, FPage->KeyPrefixSize());
    if (Key) std::memcpy(entry, Key, FPage->KeyPrefixSize());
    std::memcpy(entry + FPage->KeyPrefixSize(), Reference, static_cast<size_t>(FPage->ReferenceSize()));
    FPage->SetEntryCount(count + 1);
}

void TQVNBTreePageController::DeleteEntryAt(int32_t Position) {
    const int32_t count = FPage->EntryCount();
    if (count == 0) throw EQVNException(20025, "Index error: page is empty");
    const int32_t size = FPage->EntrySize();
    uint8_t* entry = GetPKey(Position);
    // Closes the gap with the entries behind it: removing position 2 of 5 moves 2 entries down.
    // Removing the last one moves nothing, and the slot that falls free keeps its old bytes. The
    // page may end up empty, as merging is not done here.
    MoveMemoryOverlapped(entry + size, entry, int64_t{count - 1 - Position} * size);
    FPage->SetEntryCount(count - 1);
}

void TQVNBTreePageController::CopyEdgeEntry(int32_t SessionID, bool Last, uint8_t* Key, uint8_t* Reference) {
    // Descends without a path, so the depth is counted here.
    TQVNBTreePageRef held;
    TQVNBTreePage* page = FPage;
    for (int32_t depth = 0; !page->IsLeaf(); ++depth) {
        const int32_t count = page->EntryCount();
        // Child links that form a circle would keep this loop going for ever; the limit on levels
        // turns that into an error naming the page reached.
        if (depth >= kQVNKeyPathMaxLevels)
            throw EQVNException(20032, kQVNCircularLinksText,
                                {page->PageNo(), Last ? count - 1 : 0});
        if (count == 0)
            throw EQVNException(20028, "Index integrity error. PageNo=%d EntryNo=%d", {page->PageNo(), 0});
        const int32_t entry = Last ? count - 1 : 0;
        const int32_t child = ReadUnaligned<int32_t>(page->Controller().GetPReference(entry));
        // The child's number was read before this assignment, which gives the previous page back.
        // The new page is taken first, so two can be held for a moment.
        held = FPage->TakeIndexPage(SessionID, child);
        page = held.get();
    }
    const int32_t count = page->EntryCount();
    if (count == 0) throw EQVNException(20025, "Index error: page is empty");
    const int32_t entry = Last ? count - 1 : 0;
    // Either output may be null when the caller wants only the other. A buffer that is passed must
    // have room for the leaf's key prefix or reference size.
    if (Key) std::memcpy(Key, page->Controller().GetPKey(entry), page->KeyPrefixSize());
    if (Reference)
        std::memcpy(Reference, page->Controller().GetPReference(entry), static_cast<size_t>(page->ReferenceSize()));
}

// ---------------------------------------------------------------------------
// Key path

bool TQVNKeyPath::SameLeaf(const TQVNKeyPath& Other) const {
    // Two paths match here even if they stand on different entries of the same leaf: page 3 entry
    // 1, page 9 entry 4 matches page 3 entry 1, page 9 entry 7. A changed entry count on any level
    // makes them differ.
    if (Count != Other.Count || ItemNo != Other.ItemNo || PositionType != Other.PositionType ||
        IndexState != Other.IndexState)
        return false;
    for (int32_t k = 0; k < Count; ++k) {
        const TQVNKeyPathItem &a = Items[k], &b = Other.Items[k];
        if (a.PageNo != b.PageNo || a.EntryCount != b.EntryCount || (k + 1 < Count && a.EntryNo != b.EntryNo))
            return false;
    }
    return true;
}

void TQVNKeyPath::Assign(const TQVNKeyPath& KeyPath) {
    Count = KeyPath.Count;
    ItemNo = KeyPath.ItemNo;
    PositionType = KeyPath.PositionType;
    IndexState = KeyPath.IndexState;
    // Copies just the items in use; those beyond Count keep older values. The clamp keeps the copy
    // inside the fixed array even if Count is out of range.
    std::copy(KeyPath.Items, KeyPath.Items + std::clamp(Count, 0, kQVNKeyPathMaxLevels), Items);
}

void TQVNKeyPath::RaiseTooDeep(int32_t APageNo, int32_t AEntryNo) {
    throw EQVNException(20032, kQVNCircularLinksText, {APageNo, AEntryNo});
}

// The path must have at least one item, as both counters go down unchecked. The item's contents
// stay in the array.
void TQVNKeyPath::DeleteLastItem() {
    --ItemNo;
    --Count;
}

bool TQVNKeyPath::PageExists(int32_t APageNo) const {
    for (int32_t i = 0; i < Count; ++i)
        if (Items[i].PageNo == APageNo) return true;
    return false;
}

// The first level from the root where the entry numbers differ decides, and deeper pages are not
// compared, since they differ by then. Different pages before that point, or different depths,
// mean the paths cannot be ordered, and it throws.
int TQVNKeyPath::Compare(const TQVNKeyPath& AKeyPath) const {
    if (Count != AKeyPath.Count) throw EQVNException(20051, "Invalid index key path");
    for (int32_t i = 0; i < Count; ++i) {
        if (Items[i].PageNo != AKeyPath.Items[i].PageNo) throw EQVNException(20052, "Invalid index key path");
        if (Items[i].EntryNo != AKeyPath.Items[i].EntryNo) return Items[i].EntryNo < AKeyPath.Items[i].EntryNo ? -1 : 1;
    }
    return 0;
}

// Returns a fraction, not a number up to 100. At entry 1 of 4 in the root and entry 5 of 10 in the
// leaf, f is 5 + 1 * 10 = 15 and w is 40, giving 0.375. It is approximate because the neighbouring
// pages are taken to hold as many entries as those on the path.
double TQVNKeyPath::GetApproxRecNoInPercents() const {
    int64_t f = 0, w = 1;
    for (int32_t i = Count - 1; i >= 0; --i) {
        f += Items[i].EntryNo * w;
        w *= Items[i].EntryCount;
    }
    // A path made from a bitmap number knows no entry counts.
    if (w == 0) return 0.0;
    return static_cast<double>(f) / static_cast<double>(w);
}

int64_t TQVNKeyPath::GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const {
    // Each level becomes one digit, its entry number plus one. With 9 entries per page the base is
    // 10, and entries 1 and 5 give 2 * 10 + 6 = 26. The added one keeps zero from being a digit,
    // so the number of levels can be read back. An empty path gives 0.
    const int64_t base = int64_t{MaxEntriesPerPage} + 1;
    int64_t result = 0;
    for (int32_t k = 0; k < Count; ++k) {
        if (__builtin_mul_overflow(result, base, &result) ||
            __builtin_add_overflow(result, int64_t{Items[k].EntryNo} + 1, &result))
            throw platform::EIntOverflow();
    }
    return result;
}

void TQVNKeyPath::FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage) {
    Clear();
    if (RecordNo < 1) return;
    const int64_t base = int64_t{MaxEntriesPerPage} + 1;
    // A base of 1 would keep the digit count below from ending, and a base of 0 would divide by
    // zero.
    if (base < 2) throw platform::EIntOverflow();
    int32_t digits = 0;
    for (int64_t n = RecordNo; n > 0; n /= base) ++digits;
    // The number carries neither page numbers nor entry counts, so the items get -1 and 0 for
    // them. Only the entry numbers are filled in afterwards.
    for (int32_t i = 0; i < digits; ++i) AddItem(-1, 0, 0);
    int64_t n = RecordNo;
    // The lowest digit belongs to the deepest level, so the items are filled from the bottom up.
    // In base 10, 26 gives 6 - 1 = 5 for the last level and 2 - 1 = 1 for the first, undoing
    // GetBitmapRecNoByIndexPosition. MaxEntriesPerPage must be the same in both calls.
    for (int32_t level = digits - 1; level >= 0; --level) {
        Items[level].EntryNo = static_cast<int32_t>(n % base) - 1;
        n /= base;
    }
}
