/*
 * Reads and writes the packed page header, manages a cached page's buffer and per-session table
 * stamps, and keeps lists of pages found by number and walked by age. A page owns its buffer or
 * borrows a block, and its header fields live only in those bytes. A list works either on sorted
 * arrays searched by halving, with a memo of recent answers, or on unsorted arrays with a hash
 * from number to position. In both kinds the age order is a chain through the pages themselves.
 * Arrays, hash, memo and chain describe the same pages, so a change to a list must keep them in
 * step.
 */
#include "db/storage/QVNPage.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/Random.h"

namespace L = QVNPageHeaderLayout;

namespace {

// Stamp of a page the storage gave back.
constexpr int32_t kFreedPageState = 0x7FFFFFFF;

// Indexed directly by the page type value, so the order must follow TQVNPageType from 0 to 12. A
// new type needs its name here and the bound in GetPageTypeName moved with it.
const char* const kPageTypeNames[] = {"Unknown Page",
                                      "Empty Page",
                                      "EAM Page",
                                      "PFS Page",
                                      "FileSystemDirectory Page",
                                      "ActiveSessionList Page",
                                      "TableList Page",
                                      "TableLocks Page",
                                      "TableMetaData Page",
                                      "TableMostUpdated Page",
                                      "TableRecord Page",
                                      "TableBlob Page",
                                      "TableIndex Page"};

[[noreturn]] void RaiseReadError(int32_t PageNo, int32_t PageType) {
    throw EQVNException(20299, "Error reading database file page. Page No: %d, type %d", {PageNo, PageType});
}

}  // namespace

// ---------------------------------------------------------------------------
// Page header and page types

TQVNDiskPageHeader ReadPageHeader(const void* Buffer) {
    // Fields are copied one by one because the stored header is packed and a plain struct is not:
    // NextPageNo lies at byte 10, right after the two-byte PageType, where the compiler would pad
    // the struct to a four-byte boundary.
    const auto* p = static_cast<const uint8_t*>(Buffer);
    TQVNDiskPageHeader h;
    std::memcpy(h.Signature, p + L::Signature, 4);
    h.State = ReadUnaligned<int32_t>(p + L::State);
    h.PageType = ReadUnaligned<uint16_t>(p + L::PageType);
    h.NextPageNo = ReadUnaligned<int32_t>(p + L::NextPageNo);
    h.CRC32 = ReadUnaligned<uint32_t>(p + L::CRC32);
    h.CRCType = p[L::CRCType];
    h.HashType = p[L::HashType];
    h.Cipherype = p[L::Cipherype];
    h.MACType = p[L::MACType];
    h.ObjectID = ReadUnaligned<int32_t>(p + L::ObjectID);
    // The record ID takes six bytes: the page number at 26 to 29 and the item number at 30 and 31,
    // ending where Reserved starts.
    h.RecordID.PageNo = ReadUnaligned<int32_t>(p + L::RecordID);
    h.RecordID.ItemNo = ReadUnaligned<uint16_t>(p + L::RecordID + 4);
    std::memcpy(h.Reserved, p + L::Reserved, sizeof h.Reserved);
    return h;
}

// Mirrors ReadPageHeader field for field; a change to one needs the same change in the other. It
// touches the first 40 bytes of the buffer, which must be there, and leaves the page data behind
// them alone.
void WritePageHeader(void* Buffer, const TQVNDiskPageHeader& Header) {
    auto* p = static_cast<uint8_t*>(Buffer);
    std::memcpy(p + L::Signature, Header.Signature, 4);
    WriteUnaligned<int32_t>(p + L::State, Header.State);
    WriteUnaligned<uint16_t>(p + L::PageType, Header.PageType);
    WriteUnaligned<int32_t>(p + L::NextPageNo, Header.NextPageNo);
    WriteUnaligned<uint32_t>(p + L::CRC32, Header.CRC32);
    p[L::CRCType] = Header.CRCType;
    p[L::HashType] = Header.HashType;
    p[L::Cipherype] = Header.Cipherype;
    p[L::MACType] = Header.MACType;
    WriteUnaligned<int32_t>(p + L::ObjectID, Header.ObjectID);
    WriteUnaligned<int32_t>(p + L::RecordID, Header.RecordID.PageNo);
    WriteUnaligned<uint16_t>(p + L::RecordID + 4, Header.RecordID.ItemNo);
    std::memcpy(p + L::Reserved, Header.Reserved, sizeof Header.Reserved);
}

std::string GetPageTypeName(uint16_t PageType) {
    // The bound keeps the index inside the name table. ptAnyPageType (255) is a request and not a
    // stored type, so it raises here too.
    if (PageType > ptTableIndex) throw EQVNException(30382, "Unknown Page Type: (%d)", {int(PageType)});
    return kPageTypeNames[PageType];
}

// Both names are looked up while the message is built, so a type above 12 on either side surfaces
// as 30382 from GetPageTypeName instead of NativeErrorCode.
void CheckPageType(uint16_t Found, uint16_t Expected, int32_t NativeErrorCode) {
    if (Found == Expected) return;
    throw EQVNException(NativeErrorCode, "Wrong page type. Found '%s', but expecting: '%s'",
                        {GetPageTypeName(Found), GetPageTypeName(Expected)});
}

// Reports the bare numbers and not the names, so a damaged type field with a value outside the
// name table can still be shown.
void RaiseDamagedPageType(uint16_t Expected, uint16_t Found) {
    throw EQVNException(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        {int(Expected), int(Found)});
}

// ---------------------------------------------------------------------------
// Page

TQVNPage::TQVNPage(TQVNPageManager* PageManager) : LPageManager(PageManager) {}

TQVNPage::~TQVNPage() {
    // Destructors are noexcept by default: an exception leaving this one would end the program.
    try {
        FreeAndNilPageBuffer();
    } catch (...) {
        // A damaged block guard cannot be reported from here.
    }
}

void TQVNPage::AllocPageBuffer() {
    if (HoldsPageSizeBuffer()) {
        ClearPageBuffer();
    } else {
        // Reached with no buffer, a borrowed block or an owned buffer of another size, such as one
        // enlarged earlier. The old one is let go before the page-size block is taken.
        FreeAndNilPageBuffer();
        FPageBuffer = static_cast<uint8_t*>(QVNMemoryManager().AllocMem(PageSize()));
        // The buffer before may have been borrowed; with the flag left False the new block would
        // never be freed by this page.
        FOwnBuffer = true;
    }
    // A page smaller than the 40-byte header gets none, since writing it would run past the end of
    // the buffer.
    if (PageSize() >= L::Size) InitHeader();
}

bool TQVNPage::HoldsPageSizeBuffer() const {
    // Ownership is tested before the size, so the memory manager is asked only about blocks the
    // page owns. An enlarged buffer fails the comparison and is not reused as it is.
    return FPageBuffer && FOwnBuffer && QVNMemoryManager().GetMemoryBufferSize(FPageBuffer) == PageSize();
}

void TQVNPage::Recycle() {
    // A borrowed block stays with its owner.
    if (!FOwnBuffer) FPageBuffer = nullptr;
    // An owned buffer stays whatever its size; AllocPageBuffer decides later whether it can be
    // used again. The page must be off its lists by now, because the links below are cleared
    // without joining its neighbours.
    FOwnBuffer = true;
    FPageNo = -1;
    FIsDirty = false;
    FUseCount = 0;
    FParentList = nullptr;
    FSessionID = 0;
    FReloaded = false;
    FEncryptionEnabled = true;
    FSealed = false;
    FAddedHere = false;
    // A stamp left over would vouch for the bytes of whatever page this object holds next.
    FTableStates.clear();
    FLRUPrev = FLRUNext = nullptr;
    FLRUList = nullptr;
    FLRUEpoch = 0;
}

void TQVNPage::ClearPageBuffer() { std::memset(FPageBuffer, 0, static_cast<size_t>(PageSize())); }

void TQVNPage::FreeAndNilPageBuffer() {
    if (!FPageBuffer) return;
    // A borrowed block is only forgotten; its owner frees it.
    if (FOwnBuffer) QVNMemoryManager().FreeAndNillMem(FPageBuffer);
    FPageBuffer = nullptr;
}

// A default header carries the signature, state 0, type ptUnknown, and -1 for both the next page
// and the object ID.
void TQVNPage::InitHeader() { WritePageHeader(FPageBuffer, TQVNDiskPageHeader{}); }

void TQVNPage::EnlargePageBuffer(int32_t NewSize) {
    if (!FPageBuffer) throw EQVNException(20038, "Invalid page buffer. Buffer is Nil");
    // The lower bound is the page size and not the current buffer size, so an already enlarged
    // buffer may be brought back down as far as one page.
    if (NewSize < PageSize()) throw EQVNException(20039, "Invalid page modification");
    if (FOwnBuffer) {
        void* p = FPageBuffer;
        QVNMemoryManager().ReallocMem(p, NewSize);
        // The block may have moved, so pointers into the page taken before the call no longer
        // hold.
        FPageBuffer = static_cast<uint8_t*>(p);
        return;
    }
    // A block owned elsewhere cannot be resized here, so its page is copied into a new one that
    // the page owns. The borrowed block stays as it was, and later changes to the page no longer
    // reach it.
    auto* fresh = static_cast<uint8_t*>(QVNMemoryManager().AllocMem(NewSize));
    std::memcpy(fresh, FPageBuffer, static_cast<size_t>(PageSize()));
    FPageBuffer = fresh;
    FOwnBuffer = true;
}

void TQVNPage::Synchronize() {
    int32_t stored = 0;
    if (!LPageManager->ReadStoredPageState(FPageNo, stored)) return;
    // An unreadable stamp keeps the cached page.
    if (stored == kFreedPageState || stored == State()) {
        // For an equal stamp this changes nothing. For a freed page the cached header takes the
        // freed stamp, so any other stamp stored later differs from it and leads to a fresh read.
        SetState(stored);
        return;
    }
    if (!LPageManager->InternalReadPage(this)) RaiseReadError(FPageNo, PageType());
}

bool TQVNPage::GetTableState(int32_t SessionID, int32_t& TableID, int32_t& TableState) const {
    // Session IDs start at -2, so the offset of 2 makes them indexes: session -2 uses entry 0 and
    // session 3 entry 5. Outside the vector the outputs stay untouched; a gap entry fills them
    // with defaults but still returns False.
    const size_t index = static_cast<size_t>(SessionID + 2);
    if (SessionID < -2 || index >= FTableStates.size()) return false;
    TableID = FTableStates[index].TableID;
    TableState = FTableStates[index].TableState;
    return FTableStates[index].IsTableStateValueAssigned;
}

void TQVNPage::SetTableState(int32_t SessionID, int32_t TableID, int32_t TableState) {
    if (SessionID < -2) return;
    const size_t index = static_cast<size_t>(SessionID + 2);
    // Growing for session 3 on an empty vector makes six entries; the first five stay unassigned,
    // so GetTableState returns False for those sessions. IDs below -2 are ignored.
    if (index >= FTableStates.size()) FTableStates.resize(index + 1);
    FTableStates[index] = {TableID, TableState, true};
}

// The header accessors work on the buffer itself and need one to be present. The page object keeps
// no copy of these fields, so a re-read of the buffer changes them at once.
uint16_t TQVNPage::PageType() const { return ReadUnaligned<uint16_t>(FPageBuffer + L::PageType); }
void TQVNPage::SetPageType(uint16_t Value) { WriteUnaligned<uint16_t>(FPageBuffer + L::PageType, Value); }
int32_t TQVNPage::State() const { return ReadUnaligned<int32_t>(FPageBuffer + L::State); }
void TQVNPage::SetState(int32_t Value) { WriteUnaligned<int32_t>(FPageBuffer + L::State, Value); }
int32_t TQVNPage::NextPageNo() const { return ReadUnaligned<int32_t>(FPageBuffer + L::NextPageNo); }
void TQVNPage::SetNextPageNo(int32_t Value) { WriteUnaligned<int32_t>(FPageBuffer + L::NextPageNo, Value); }

// ---------------------------------------------------------------------------
// Sorted page list

TQVNSortedPageList::TQVNSortedPageList(int32_t Size, bool TrackLRU, TOrder Order)
    : FTrackLRU(TrackLRU), FNumberOrder(Order == TOrder::ByNumber) {
    // Size becomes the number of listed places, not just reserved room; places made this way hold
    // no page until they are filled.
    SetSize(Size);
}

void TQVNSortedPageList::ForgetFound() {
    // Entries of epoch 0 are never taken: a wrapped counter starts afresh.
    if (++FFoundEpoch == 0) {
        FFound.fill({});
        FFoundEpoch = 1;
    }
}

void TQVNSortedPageList::SetSize(int32_t NewSize) {
    // The memo may name pages that are about to drop off the end.
    if (NewSize < ItemCount) ForgetFound();
    if (NewSize == 0) {
        ItemCount = 0;
        FFirst = 0;
        FAllocItemCount = 0;
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<int32_t>().swap(KeyItems);
        std::vector<TQVNPageElement>().swap(ValueItems);
        std::vector<int32_t>().swap(FSlots);
        FHashShift = 32;
        std::vector<TQVNPage*>().swap(FByNumber);
        FByNumberValid = false;
        ForgetChain();
        return;
    }
    const bool Shrinks = NewSize < ItemCount;
    // With room for 2000, 500 places free at the front and 1500 pages, asking for 1501 would end
    // at 2001. Sliding the pages to the start makes them fit without allocating.
    if (FFirst > 0 && FFirst + NewSize > FAllocItemCount) {
        // The room freed at the front by deletes is taken back first.
        std::move(KeyItems.begin() + FFirst, KeyItems.begin() + FFirst + ItemCount, KeyItems.begin());
        std::move(ValueItems.begin() + FFirst, ValueItems.begin() + FFirst + ItemCount, ValueItems.begin());
        FFirst = 0;
    }
    if (NewSize > FAllocItemCount) {
        // The step doubles before it is used, starting from 1000: a first insert makes room for
        // 2000, the next growth adds 4000, then 8000, and from there 10000 each time.
        AllocBy = std::min(AllocBy * 2, MaxAllocBy);
        FAllocItemCount = std::max(FAllocItemCount + AllocBy, NewSize);
        KeyItems.resize(static_cast<size_t>(FAllocItemCount));
        ValueItems.resize(static_cast<size_t>(FAllocItemCount));
    }
    ItemCount = NewSize;
    // Growing leaves the new places to the caller, which hashes them.
    if (!FNumberOrder && Shrinks) {
        HashRebuild(ItemCount);
        FByNumberValid = false;
    }
}

void TQVNSortedPageList::Clear() {
    ForgetFound();
    ItemCount = 0;
    FFirst = 0;
    // The slots are zeroed but keep their number, so FHashShift still matches the table.
    std::fill(FSlots.begin(), FSlots.end(), 0);
    FByNumberValid = false;
    ForgetChain();
}

int32_t TQVNSortedPageList::HashFind(int32_t Key) const {
    // Besides answering for an empty list, this keeps HomeSlot from shifting a 32-bit value by 32,
    // which is undefined. Otherwise the probe ends at an empty slot, which the half-full limit
    // guarantees.
    if (FSlots.empty()) return -1;
    const size_t Mask = FSlots.size() - 1;
    for (size_t i = HomeSlot(Key);; i = (i + 1) & Mask) {
        const int32_t Slot = FSlots[i];
        if (Slot == 0) return -1;
        if (KeyItems[static_cast<size_t>(Slot - 1)] == Key) return Slot - 1;
    }
}

void TQVNSortedPageList::HashAdd(int32_t Key, int32_t Position) {
    // At most half full, so probe runs stay short. The rebuild hashes every
    // listed place, the new one too.
    if (static_cast<size_t>(ItemCount) * 2 > FSlots.size()) {
        HashRebuild(ItemCount);
        return;
    }
    const size_t Mask = FSlots.size() - 1;
    size_t i = HomeSlot(Key);
    while (FSlots[i] != 0) i = (i + 1) & Mask;
    FSlots[i] = Position + 1;
}

// The key must be in the hash: the loop has no stop for an empty slot. Its slot still names the
// old position, so the key there must not have been overwritten yet.
void TQVNSortedPageList::HashMove(int32_t Key, int32_t Position) {
    const size_t Mask = FSlots.size() - 1;
    size_t i = HomeSlot(Key);
    while (KeyItems[static_cast<size_t>(FSlots[i] - 1)] != Key) i = (i + 1) & Mask;
    FSlots[i] = Position + 1;
}

void TQVNSortedPageList::HashRemove(int32_t Key) {
    const size_t Mask = FSlots.size() - 1;
    size_t Gap = HomeSlot(Key);
    while (KeyItems[static_cast<size_t>(FSlots[Gap] - 1)] != Key) Gap = (Gap + 1) & Mask;
    // Every later slot of the run whose home does not lie between the gap
    // and itself moves into the gap.
    for (size_t i = (Gap + 1) & Mask; FSlots[i] != 0; i = (i + 1) & Mask) {
        const size_t Home = HomeSlot(KeyItems[static_cast<size_t>(FSlots[i] - 1)]);
        // With the gap at 5, a key in slot 7 whose home is 4 is 3 steps from home and 2 from the
        // gap, so it moves. With home 6 it is only 1 step away and stays, since in slot 5 a probe
        // from 6 would miss it. The mask keeps distances right across the end of the table.
        if (((i - Home) & Mask) >= ((i - Gap) & Mask)) {
            FSlots[Gap] = FSlots[i];
            Gap = i;
        }
    }
    FSlots[Gap] = 0;
}

void TQVNSortedPageList::HashRebuild(int32_t ForCount) {
    // The smallest table has 64 slots. The 33rd page makes HashAdd rebuild, as 66 exceeds 64, and
    // 34 * 2 = 68 then gives 128 slots and a shift of 25.
    int Bits = 6;
    while ((size_t{1} << Bits) < static_cast<size_t>(ForCount + 1) * 2) ++Bits;
    FSlots.assign(size_t{1} << Bits, 0);
    FHashShift = 32 - Bits;
    const size_t Mask = FSlots.size() - 1;
    for (int32_t p = 0; p < ItemCount; ++p) {
        size_t i = HomeSlot(KeyItems[static_cast<size_t>(p)]);
        while (FSlots[i] != 0) i = (i + 1) & Mask;
        FSlots[i] = p + 1;
    }
}

TQVNPage* TQVNSortedPageList::ItemByNumber(int32_t Index) const {
    if (!FByNumberValid) {
        // Sorted only on the first request after an insert; later requests index into the finished
        // view. Listed pages must keep their numbers, or the order breaks.
        FByNumber.clear();
        for (int32_t i = 0; i < ItemCount; ++i) FByNumber.push_back(ValueItems[static_cast<size_t>(i)].Page);
        std::sort(FByNumber.begin(), FByNumber.end(),
                  [](const TQVNPage* a, const TQVNPage* b) { return a->PageNo() < b->PageNo(); });
        FByNumberValid = true;
    }
    return FByNumber[static_cast<size_t>(Index)];
}

int32_t TQVNSortedPageList::PositionOf(int32_t Key) const {
    if (!FNumberOrder) return HashFind(Key);
    bool Found = false;
    const int32_t At = Search(Key, Found);
    return Found ? At : -1;
}

void TQVNSortedPageList::ForgetChain() {
    // Pages still pointing at this list carry the old epoch, so UpdateLRU does not take them for
    // chained ones.
    ++FChainEpoch;
    FOldest = FNewest = FWalkNext = nullptr;
}

void TQVNSortedPageList::LinkNewest(TQVNPage* Page) {
    if (!FTrackLRU) return;
    Page->FLRUPrev = FNewest;
    Page->FLRUNext = nullptr;
    Page->FLRUList = this;
    Page->FLRUEpoch = FChainEpoch;
    if (FNewest)
        FNewest->FLRUNext = Page;
    else
        FOldest = Page;
    FNewest = Page;
    // Stamped after everything the walk gave so far: the walk reaches it.
    if (!FWalkNext) FWalkNext = Page;
}

void TQVNSortedPageList::Unlink(TQVNPage* Page) {
    if (!FTrackLRU) return;
    // A walk standing before this page steps on to its successor, so deleting the page ahead does
    // not break the walk.
    if (FWalkNext == Page) FWalkNext = Page->FLRUNext;
    if (Page->FLRUPrev)
        Page->FLRUPrev->FLRUNext = Page->FLRUNext;
    else
        FOldest = Page->FLRUNext;
    if (Page->FLRUNext)
        Page->FLRUNext->FLRUPrev = Page->FLRUPrev;
    else
        FNewest = Page->FLRUPrev;
    Page->FLRUPrev = Page->FLRUNext = nullptr;
    Page->FLRUList = nullptr;
}

int32_t TQVNSortedPageList::Search(int32_t Key, bool& Found) const {
    // Runs of takes of one page (a scan reading a page's records, a B-tree
    // root) hit the last place found; keys are unique, so an equal key there
    // is the answer.
    if (FLastFound < ItemCount && KeyItems[static_cast<size_t>(FFirst + FLastFound)] == Key) {
        Found = true;
        return FLastFound;
    }
    if (ItemCount <= 0) {
        Found = false;
        return 0;
    }
    // A lower bound whose halving step has no branch: a walk in key order
    // takes pages in no order of their numbers, and every probe's branch
    // would be a guess.
    const int32_t* const keys = KeyItems.data() + FFirst;
    // For keys 3, 7, 9, 12 and Key 10: half is 2 and 7 is lower, so first moves to 9; half is 1
    // and 9 is lower, so it moves to 12. 12 is not lower, which gives position 3, not found: the
    // place to insert 10.
    const int32_t* first = keys;
    for (int32_t length = ItemCount; length > 1;) {
        const int32_t half = length / 2;
        first += static_cast<ptrdiff_t>(first[half - 1] < Key) * half;
        length -= half;
    }
    const auto at = static_cast<int32_t>(first - keys) + (*first < Key ? 1 : 0);
    Found = at < ItemCount && keys[at] == Key;
    if (Found) FLastFound = at;
    return at;
}

TQVNPage* TQVNSortedPageList::Find(int32_t Key) const {
    // Every take looks in its session's changed pages first, and a session
    // that only reads has none.
    if (ItemCount == 0) return nullptr;
    // Hash lists answer without the memo, so their inserts and deletes need not maintain it.
    if (!FNumberOrder) {
        const int32_t At = HashFind(Key);
        return At >= 0 ? ValueItems[static_cast<size_t>(At)].Page : nullptr;
    }
    // The memo has one entry per number modulo 64, so pages 5 and 69 displace each other; key and
    // epoch must both match. A nullptr answer is remembered as well.
    const TFoundPage& known = FoundSlot(Key);
    if (known.Key == Key && known.Epoch == FFoundEpoch) return known.Page;
    bool found = false;
    const int32_t i = Search(Key, found);
    TQVNPage* page = found ? ValueItems[static_cast<size_t>(FFirst + i)].Page : nullptr;
    NoteFound(Key, page);
    return page;
}

void TQVNSortedPageList::Insert(TQVNPage* Page) {
    // Nothing below refuses a number already listed, while searches rely on unique keys. The
    // caller must take an older page of that number off first.
    ++LRUCount;
    const int32_t key = Page->PageNo();
    if (!FNumberOrder) {
        const int32_t last = ItemCount;
        SetSize(last + 1);
        // Key and value go in before HashAdd, because a rebuild there reads the keys of all listed
        // places, the new one included.
        KeyItems[static_cast<size_t>(last)] = key;
        ValueItems[static_cast<size_t>(last)] = {Page, LRUCount};
        HashAdd(key, last);
        FByNumberValid = false;
        LinkNewest(Page);
        return;
    }
    int32_t pos = 0;
    if (ItemCount == 1) {
        pos = key >= KeyItems[static_cast<size_t>(FFirst)] ? 1 : 0;
    } else if (ItemCount > 1) {
        bool found = false;
        pos = Search(key, found);
    }
    const int32_t count = ItemCount;
    SetSize(count + 1);
    // Taken only after SetSize, which may reallocate the arrays or slide them to the front. pos
    // counts from FFirst and so survives both.
    const auto keys = KeyItems.begin() + FFirst;
    const auto values = ValueItems.begin() + FFirst;
    std::move_backward(keys + pos, keys + count, keys + count + 1);
    std::move_backward(values + pos, values + count, values + count + 1);
    keys[pos] = key;
    values[pos] = {Page, LRUCount};
    NoteFound(key, Page);
    LinkNewest(Page);
}

void TQVNSortedPageList::Delete(int32_t PageNo) {
    if (ItemCount == 0) throw EQVNException(20165, "TSortedPageList.Delete - no elements in array!");
    const int32_t pos = PositionOf(PageNo);
    if (pos < 0)
        throw EQVNException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                            {PageNo, ItemCount});
    // The page is read from its entry before the moves below overwrite it.
    Unlink(ValueItems[static_cast<size_t>(FFirst + pos)].Page);
    if (!FNumberOrder) {
        // Has to run while the keys are in their old places, since probing compares keys through
        // the positions in the slots.
        HashRemove(PageNo);
        if (FByNumberValid)
            FByNumber.erase(std::lower_bound(FByNumber.begin(), FByNumber.end(), PageNo,
                                             [](const TQVNPage* a, int32_t no) { return a->PageNo() < no; }));
        // The last page fills the gap. Its key also remains in the old place past the end, where
        // HashMove still finds it through the old slot.
        const int32_t last = --ItemCount;
        if (pos != last) {
            KeyItems[static_cast<size_t>(pos)] = KeyItems[static_cast<size_t>(last)];
            ValueItems[static_cast<size_t>(pos)] = ValueItems[static_cast<size_t>(last)];
            HashMove(KeyItems[static_cast<size_t>(pos)], pos);
        }
        return;
    }
    NoteFound(PageNo, nullptr);
    const auto keys = KeyItems.begin() + FFirst;
    const auto values = ValueItems.begin() + FFirst;
    // In 2, 4, 6, 8, deleting 4 (position 1) moves 2 up one place and advances FFirst; deleting 6
    // (position 2) moves 8 down instead.
    if (pos < ItemCount / 2) {
        // The shorter side moves: a list spilled oldest first loses its
        // lowest numbers, one at a time.
        std::move_backward(keys, keys + pos, keys + pos + 1);
        std::move_backward(values, values + pos, values + pos + 1);
        ++FFirst;
    } else {
        std::move(keys + pos + 1, keys + ItemCount, keys + pos);
        std::move(values + pos + 1, values + ItemCount, values + pos);
    }
    // An emptied list starts at the front again and has its whole room for the next inserts.
    if (--ItemCount == 0) FFirst = 0;
}

void TQVNSortedPageList::DeleteFirst(int32_t Count) {
    if (Count <= 0) return;
    if (Count > ItemCount) throw EQVNException(20165, "TSortedPageList.Delete - no elements in array!");
    if (Count == ItemCount) {
        Clear();
        return;
    }
    if (!FNumberOrder) {
        // The first by number; from the last of them, so that each delete
        // shortens the end of the view by number.
        for (int32_t i = Count - 1; i >= 0; --i) Delete(ItemByNumber(i)->PageNo());
        // Delete keeps the view by number valid, so the pages are sorted at most once for the
        // whole loop.
        return;
    }
    // Each page leaves the chain and the memo on its own, but the arrays need no move: advancing
    // FFirst drops all Count entries together.
    for (int32_t i = FFirst; i < FFirst + Count; ++i) {
        Unlink(ValueItems[static_cast<size_t>(i)].Page);
        NoteFound(KeyItems[static_cast<size_t>(i)], nullptr);
    }
    FFirst += Count;
    ItemCount -= Count;
}

TQVNPage* TQVNSortedPageList::FirstByLRU() {
    assert(FTrackLRU);
    FWalkNext = FOldest;
    return NextByLRU();
}

TQVNPage* TQVNSortedPageList::NextByLRU() {
    assert(FTrackLRU);
    TQVNPage* page = FWalkNext;
    // The walk advances before the page is handed out, so the caller may delete that page.
    if (page) FWalkNext = page->FLRUNext;
    return page;
}

void TQVNSortedPageList::UpdateLRU(TQVNPage* Page) {
    ++LRUCount;
    if (FTrackLRU && Page->FLRUList == this && Page->FLRUEpoch == FChainEpoch) {
        // Chained here means listed here: no search needed. The newest page
        // (a run of takes of one page) stays where it is; only a walk that
        // has passed it reaches it again, as a new link would.
        if (Page == FNewest) {
            if (!FWalkNext) FWalkNext = Page;
            return;
        }
        Unlink(Page);
        LinkNewest(Page);
        return;
    }
    // Lists that do not track age order come here: they pay for a search and renew the stamp in
    // the entry, while Unlink and LinkNewest return at once. Chained pages took the path above,
    // where the position in the chain is the order and the entry's stamp is not renewed.
    const int32_t pos = PositionOf(Page->PageNo());
    if (pos < 0) throw EQVNException(20167, "Page not found");
    ValueItems[static_cast<size_t>(FFirst + pos)].LRUCount = LRUCount;
    Unlink(Page);
    LinkNewest(Page);
}
