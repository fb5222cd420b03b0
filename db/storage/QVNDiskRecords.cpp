/*
 * Keeps fixed-size table records in slots of database pages. A page view handles one page, whose
 * data area starts with a bitmap of used slots followed by the slots themselves; the record
 * manager picks pages through a page index, converts records between memory and disk form, and
 * tracks the record count and table state. A change to a record goes to the page first, then to
 * the index where the page's count changes, then to the counters. Navigation looks for a neighbour
 * on the current page before asking the index for another page. Init has to run first, since it
 * sets the slot size and slot count that each view is built from.
 */
#include "db/storage/QVNDiskRecords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskEngine.h"

namespace {

// Files written before this version carry no reliable record page headers.
constexpr double kCheckedHeadersVersion = 2.99;
// Stamps above this mark a freed page (and two reserved values).
constexpr int32_t kLastLiveState = 0x7FFFFFFD;
// Four bytes of table state followed by four bytes of record count.
constexpr int32_t kMostUpdatedSliceSize = 8;

constexpr const char* kRecordNotFound = "Record not found";

// The owner's id sits in the page header, outside the data area that holds the bitmap and the
// slots.
int32_t ObjectIDOf(const TQVNPage& Page) {
    return ReadUnaligned<int32_t>(Page.PageBuffer() + QVNPageHeaderLayout::ObjectID);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record page view

TQVNSmallRecordPage::TQVNSmallRecordPage(TQVNPage* Page, int32_t RecordBufferSize, int32_t MaxRecordsOnPage)
    : LPage(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset(MaxRecordsOnPage / 8 + (MaxRecordsOnPage % 8 != 0 ? 1 : 0)) {
    // The bitmap is rounded up to whole bytes: 100 slots need 13 bytes, so with 40-byte records
    // the page must offer 4013 bytes of data. The sum is made in 64 bits so that a large product
    // cannot wrap round and pass the test.
    if (RecordBufferSize <= 0 || MaxRecordsOnPage <= 0 ||
        int64_t{FRecordDataOffset} + int64_t{MaxRecordsOnPage} * RecordBufferSize > Page->PageDataSize())
        throw EQVNException(20140, "Invalid number of records on page");
}

// Slot 0 is the lowest bit of the first byte; slot 10 is bit 2 of the second. A slot outside the
// page counts as empty, which lets the update, delete and read methods pass on a caller's number
// without testing it first.
bool TQVNSmallRecordPage::IsOccupied(int32_t Slot) const {
    if (Slot < 0 || Slot >= FMaxRecordsOnPage) return false;
    return (LPage->PageData()[Slot >> 3] >> (Slot & 7)) & 1;
}

// Makes no range check, so callers must have tested the slot number before.
uint8_t* TQVNSmallRecordPage::SlotData(int32_t Slot) const {
    return LPage->PageData() + FRecordDataOffset + int64_t{Slot} * FRecordBufferSize;
}

// Returns the nearest occupied slot from From onwards in the direction of Step, From included, or
// -1. A start beyond the near end is pulled in, but one beyond the far end finds nothing: From -1
// with Step -1 skips the loop, which is how a step back from slot 0 ends.
int32_t TQVNSmallRecordPage::FindOccupied(int32_t From, int Step) const {
    if (Step > 0 && From < 0) From = 0;
    if (Step < 0 && From >= FMaxRecordsOnPage) From = FMaxRecordsOnPage - 1;
    const uint8_t* bitmap = LPage->PageData();
    for (int32_t i = From; i >= 0 && i < FMaxRecordsOnPage;) {
        // A byte without records is passed over whole.
        if (bitmap[i >> 3] == 0) {
            // Lands on the nearest slot of the neighbouring byte: from slot 10 it goes forward to
            // 16 or back to 7.
            i = Step > 0 ? (i | 7) + 1 : (i & ~7) - 1;
            continue;
        }
        if ((bitmap[i >> 3] >> (i & 7)) & 1) return i;
        i += Step;
    }
    return -1;
}

// With 100 slots, the first 8 bytes are counted in one go, the next 4 singly, and of the
// thirteenth only the low 4 bits.
int64_t TQVNSmallRecordPage::RecordCount() const {
    const uint8_t* bitmap = LPage->PageData();
    int64_t count = 0;
    const int32_t whole = FMaxRecordsOnPage / 8;
    // Eight bytes a count where they are whole: every delete counts the
    // records its page keeps.
    int32_t b = 0;
    for (; b + 8 <= whole; b += 8) count += __builtin_popcountll(ReadUnaligned<uint64_t>(bitmap + b));
    for (; b < whole; ++b) count += __builtin_popcount(bitmap[b]);
    // Bits past the last slot are not records, whatever they hold.
    if (const int32_t rest = FMaxRecordsOnPage % 8) count += __builtin_popcount(bitmap[whole] & ((1u << rest) - 1));
    return count;
}

// Takes the lowest free slot, so a slot freed by a delete is filled again before any higher one.
// Record order on the page is therefore not insertion order.
void TQVNSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) {
    const uint8_t* bitmap = LPage->PageData();
    int32_t slot = 0;
    while (slot < FMaxRecordsOnPage && bitmap[slot >> 3] == 0xFF) slot = (slot | 7) + 1;
    // The first byte with a clear bit: its lowest clear bit is the slot, one
    // bit test instead of one per occupied slot before it.
    if (slot < FMaxRecordsOnPage) slot += __builtin_ctz(~static_cast<unsigned>(bitmap[slot >> 3]) & 0xFFu);
    // The last byte may have clear bits that belong to no slot. With 100 slots all in use, the
    // search above can stop at bit 4 of the thirteenth byte, which gives slot 100 and is refused
    // here.
    if (slot >= FMaxRecordsOnPage) throw EQVNException(20141, "Cannot add record to page. Page is full");
    uint8_t* bit = LPage->PageData() + (slot >> 3);
    const auto size = static_cast<size_t>(FRecordBufferSize);
    // Both ranges are announced before either is written, because the old bytes are saved at that
    // point. Announced after the write, the saved bytes would already be the new ones.
    LPage->PageManager()->PrepareRangeChange(LPage, bit, 1);
    LPage->PageManager()->PrepareRangeChange(LPage, SlotData(slot), size);
    *bit |= static_cast<uint8_t>(1u << (slot & 7));
    std::memcpy(SlotData(slot), RecordBuffer, size);
    LPage->SetIsDirty(true);
    RecordID.PageNo = LPage->PageNo();
    RecordID.ItemNo = static_cast<uint16_t>(slot);
}

// Overwrites an occupied slot only, so an update cannot bring a deleted record back. The bitmap
// stays as it is.
bool TQVNSmallRecordPage::UpdateRecord(const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) {
    if (!IsOccupied(RecordID.ItemNo)) return false;
    const auto size = static_cast<size_t>(FRecordBufferSize);
    LPage->PageManager()->PrepareRangeChange(LPage, SlotData(RecordID.ItemNo), size);
    std::memcpy(SlotData(RecordID.ItemNo), RecordBuffer, size);
    LPage->SetIsDirty(true);
    return true;
}

// Clears the slot's bit and leaves the record bytes in place until the slot is used again. A
// second delete of the same record finds the bit clear and returns false, so callers do not count
// it twice.
bool TQVNSmallRecordPage::DeleteRecord(const TQVNPageItemID& RecordID) {
    const int32_t slot = RecordID.ItemNo;
    if (!IsOccupied(slot)) return false;
    uint8_t* bit = LPage->PageData() + (slot >> 3);
    LPage->PageManager()->PrepareRangeChange(LPage, bit, 1);
    *bit &= static_cast<uint8_t>(~(1u << (slot & 7)));
    LPage->SetIsDirty(true);
    return true;
}

// The target must have room for a whole disk record; it is left untouched when the slot is empty.
bool TQVNSmallRecordPage::GetRecordBuffer(const TQVNPageItemID& RecordID, uint8_t* RecordBuffer) const {
    const uint8_t* data = RecordData(RecordID);
    if (!data) return false;
    std::memcpy(RecordBuffer, data, static_cast<size_t>(FRecordBufferSize));
    return true;
}

// The pointer leads into the page itself, so it may be used only while the page is held.
const uint8_t* TQVNSmallRecordPage::RecordData(const TQVNPageItemID& RecordID) const {
    return IsOccupied(RecordID.ItemNo) ? SlotData(RecordID.ItemNo) : nullptr;
}

// Merely a hint to the processor: it changes nothing and does not look at the bitmap. The first
// and last byte of the slot are asked for, because a record may straddle a cache line.
void TQVNSmallRecordPage::ExpectRecord(const TQVNPageItemID& RecordID) const {
    const int32_t slot = RecordID.ItemNo;
    if (slot >= FMaxRecordsOnPage) return;
    const uint8_t* data = SlotData(slot);
    __builtin_prefetch(data);
    __builtin_prefetch(data + FRecordBufferSize - 1);
}

// An empty page raises an exception here instead of returning false, unlike the stepping methods
// below. Callers expect a page listed in the index to hold at least one record.
void TQVNSmallRecordPage::GetFirstRecordID(TQVNPageItemID& RecordID) const {
    const int32_t slot = FindOccupied(0, 1);
    if (slot < 0)
        throw EQVNException(20143, "Record not found. PageNo=%d, PageRecordCount=%d", {LPage->PageNo(), RecordCount()});
    RecordID.PageNo = LPage->PageNo();
    RecordID.ItemNo = static_cast<uint16_t>(slot);
}

void TQVNSmallRecordPage::GetLastRecordID(TQVNPageItemID& RecordID) const {
    const int32_t slot = FindOccupied(FMaxRecordsOnPage - 1, -1);
    if (slot < 0) throw EQVNException(20144, kRecordNotFound);
    RecordID.PageNo = LPage->PageNo();
    RecordID.ItemNo = static_cast<uint16_t>(slot);
}

// The slot stepped from need not be occupied, so a cursor whose record was deleted can still move
// on. When nothing follows, the item number keeps its old value.
bool TQVNSmallRecordPage::GetNextRecordID(TQVNPageItemID& RecordID) const {
    RecordID.PageNo = LPage->PageNo();
    const int32_t slot = FindOccupied(int32_t{RecordID.ItemNo} + 1, 1);
    if (slot < 0) return false;
    RecordID.ItemNo = static_cast<uint16_t>(slot);
    return true;
}

// From slot 0 the search starts at -1 and ends at once with false.
bool TQVNSmallRecordPage::GetPriorRecordID(TQVNPageItemID& RecordID) const {
    RecordID.PageNo = LPage->PageNo();
    const int32_t slot = FindOccupied(int32_t{RecordID.ItemNo} - 1, -1);
    if (slot < 0) return false;
    RecordID.ItemNo = static_cast<uint16_t>(slot);
    return true;
}

// RecNoOnPage counts occupied slots from 0. With slots 2, 5 and 9 in use, number 1 gives slot 5
// and number 3 raises the exception; a negative number never enters the loop and raises it too.
void TQVNSmallRecordPage::GetRecordID(int32_t RecNoOnPage, TQVNPageItemID& RecordID) const {
    int32_t slot = -1;
    for (int32_t n = 0; n <= RecNoOnPage; ++n) {
        slot = FindOccupied(slot + 1, 1);
        if (slot < 0) break;
    }
    if (RecNoOnPage < 0 || slot < 0) throw EQVNException(20146, kRecordNotFound);
    RecordID.PageNo = LPage->PageNo();
    RecordID.ItemNo = static_cast<uint16_t>(slot);
}

// The reverse of GetRecordID: counts the occupied slots below the given one, so with slots 2, 5
// and 9 in use slot 9 gives 2. It does not ask whether the slot itself is occupied, and a slot
// past the end gives the full count.
void TQVNSmallRecordPage::GetRecNoOnPage(const TQVNPageItemID& RecordID, int32_t& RecNoOnPage) const {
    const int32_t below = RecordID.ItemNo < FMaxRecordsOnPage ? RecordID.ItemNo : FMaxRecordsOnPage;
    const uint8_t* bitmap = LPage->PageData();
    int32_t count = 0;
    for (int32_t b = 0; b < below / 8; ++b) count += __builtin_popcount(bitmap[b]);
    if (const int32_t rest = below % 8) count += __builtin_popcount(bitmap[below / 8] & ((1u << rest) - 1));
    RecNoOnPage = count;
}

// ---------------------------------------------------------------------------
// Record manager

// A page taken from the cache, put back however the block is left; a page
// marked Keep stays with its session for the next step of a read.
class TQVNDiskRecordManager::TPageHold {
public:
    // A null page is allowed; the destructor then does nothing.
    TPageHold(TQVNPageManager& PageManager, TQVNPage* Page) : FPageManager(PageManager), FPage(Page) {}
    // A copy would hand the same page back twice.
    TPageHold(const TPageHold&) = delete;
    TPageHold& operator=(const TPageHold&) = delete;
    ~TPageHold() {
        if (!FPage) return;
        if (FKeep)
            FPageManager.KeepPage(FPage);
        else
            FPageManager.PutPage(FPage);
    }
    TQVNPage* Page() const { return FPage; }
    // The page holds the record the cursor now stands on: its next step
    // most likely reads this page again.
    void Keep() { FKeep = true; }

private:
    TQVNPageManager& FPageManager;
    TQVNPage* FPage;
    // Putting the page back is the default, so an early return or an exception before Keep does
    // not leave it with the session.
    bool FKeep = false;
};

// Only the page index is owned. The managers, the file and the table data are used as given and
// not freed by the destructor.
TQVNDiskRecordManager::TQVNDiskRecordManager(TQVNDiskPageManager* PageManager, TQVNBaseFieldManager* FieldManager,
                                             TQVNInternalDBTransactedAccessFile* MostUpdatedFile,
                                             TQVNDiskTableData* TableData)
    : FRecordPageIndex(std::make_unique<TQVNBTreeRecordPageIndex>(PageManager)),
      LPageManager(PageManager),
      LFieldManager(FieldManager),
      LMostUpdatedFile(MostUpdatedFile),
      LTableData(TableData) {
    if (!PageManager || !FieldManager) throw std::invalid_argument("a record manager needs its page and field managers");
}

TQVNDiskRecordManager::~TQVNDiskRecordManager() {
    // A guard overrun found while freeing cannot be reported from here.
    try {
        // An exception leaving a destructor would end the program, so the failure is swallowed and
        // the pointer dropped.
        QVNMemoryManager().FreeAndNillMem(FTempDiskRecordBuffer);
    } catch (...) {
        FTempDiskRecordBuffer = nullptr;
    }
}

// Each record costs its own size plus an eighth of a byte for its bit, and one byte is set aside
// for rounding the bitmap up. With 4001 data bytes and 100-byte records, 4000 / 100.125 is 39.95,
// so 39 slots, which take 5 + 3900 bytes. A result of 0 means that not even one record fits.
int32_t TQVNDiskRecordManager::CalcMaxRecordsOnPage(int32_t PageDataSize, int32_t DiskRecordBufferSize) {
    if (DiskRecordBufferSize <= 0 || PageDataSize <= 1) return 0;
    // The stored format fixes this rule, rounding included.
    const double slots = (PageDataSize - 1) / (DiskRecordBufferSize + 0.125);
    return static_cast<int32_t>(slots);
}

void TQVNDiskRecordManager::Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, int32_t) {
    // Worked out and tested before anything is changed, so a record that is too large leaves the
    // earlier settings and buffer intact.
    const int32_t maxRecords = CalcMaxRecordsOnPage(LPageManager->PageDataSize(), DiskRecordBufferSize);
    if (maxRecords == 0)
        throw EQVNException(20174,
                            "Cannot create table. Record is too large to fit in current database page. Please "
                            "increase page size of database file or decrease record size");
    // Frees the buffer of an earlier Init, whose size may have been different.
    QVNMemoryManager().FreeAndNillMem(FTempDiskRecordBuffer);
    FTempDiskRecordBuffer = static_cast<uint8_t*>(QVNMemoryManager().AllocMem(DiskRecordBufferSize));
    FRecordBufferSize = RecordBufferSize;
    FDiskRecordBufferSize = DiskRecordBufferSize;
    FMaxRecordsOnPage = maxRecords;
    FRecordPageIndex->SetMaxRecordsOnPage(maxRecords);
    // The counters start again from zero, so a stored state and count must be loaded after Init,
    // not before it.
    FRecordCount = 0;
    FTableState = 0;
}

// The view only points at the page and must not outlive the hold on it. Building it also checks
// that the slots set by Init fit this page.
TQVNSmallRecordPage TQVNDiskRecordManager::View(TQVNPage* Page) const {
    return TQVNSmallRecordPage(Page, FDiskRecordBufferSize, FMaxRecordsOnPage);
}

bool TQVNDiskRecordManager::IsRecordPageStillOurs(const TQVNPage& Page) const {
    if (IsRecordPageValid(Page)) return true;
    // Another session may have freed the page, or given it to another table
    // or kind; a type no page ever carries is damage instead, raised as a
    // scan raises it rather than passed off as another user's change.
    const uint16_t type = Page.PageType();
    if (type == ptUnknown || type > ptTableIndex) RaiseDamagedPageType(ptTableRecord, type);
    return false;
}

// When header errors are suppressed, or the file is older than the checked version, the header is
// not looked at and the answer is true for whatever page is given. Code that must know the type or
// owner in those cases has to test them itself, as RebuildRecordPageIndex does.
bool TQVNDiskRecordManager::IsRecordPageValid(const TQVNPage& Page) const {
    TQVNDatabaseFreeSpaceManager* freeSpace = LPageManager->FreeSpaceManager();
    if (freeSpace && freeSpace->SuppressDBHeaderErrors()) return true;
    if (LPageManager->DBHeader()->Version < kCheckedHeadersVersion) return true;
    return Page.State() <= kLastLiveState && Page.PageType() == ptTableRecord && ObjectIDOf(Page) == FTableID;
}

// ---- most-updated and metadata slices ----

void TQVNDiskRecordManager::LoadMostUpdated(const uint8_t* Buffer, int32_t BufferLength, int32_t& Offset) {
    // Offset moves only after the slice has been read, so it still marks the start of the slice
    // when the exception is raised.
    if (Offset < 0 || int64_t{Offset} + kMostUpdatedSliceSize > BufferLength)
        throw EQVNException(20164, "Invalid table header data");
    FTableState = ReadUnaligned<int32_t>(Buffer + Offset);
    // Read as unsigned, so that a count above 2147483647 does not come back negative.
    FRecordCount = ReadUnaligned<uint32_t>(Buffer + Offset + 4);
    Offset += kMostUpdatedSliceSize;
}

// Must write the same layout that LoadMostUpdated reads: state first, count four bytes later.
void TQVNDiskRecordManager::SaveMostUpdated(uint8_t* Buffer, int32_t BufferLength, int32_t& Offset) const {
    if (Offset < 0 || int64_t{Offset} + kMostUpdatedSliceSize > BufferLength)
        throw EQVNException(20164, "Invalid table header data");
    WriteUnaligned<int32_t>(Buffer + Offset, FTableState);
    WriteUnaligned<uint32_t>(Buffer + Offset + 4, static_cast<uint32_t>(FRecordCount));
    Offset += kMostUpdatedSliceSize;
}

// The index's root page number is all that is stored here; the index is opened from it.
void TQVNDiskRecordManager::LoadMetadata(platform::TStream& Stream) {
    uint8_t root[4];
    Stream.ReadBuffer(root, sizeof root);
    FRecordPageIndex->OpenIndex(ReadUnaligned<int32_t>(root));
}

void TQVNDiskRecordManager::SaveMetadata(platform::TStream& Stream) const {
    uint8_t root[4];
    WriteUnaligned<int32_t>(root, FRecordPageIndex->RootPageNo());
    Stream.WriteBuffer(root, sizeof root);
}

void TQVNDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex->CreateIndex(-2); }

// ---- record operations ----

void TQVNDiskRecordManager::Empty(int32_t SessionID) {
    // The page numbers are gathered first, so no page is removed while the index is being walked.
    // The index itself is emptied after the removals, since it is the list of what to remove.
    std::vector<int32_t> pages;
    FRecordPageIndex->ForEachRecordPage(SessionID, [&](int32_t PageNo, int32_t) { pages.push_back(PageNo); });
    for (int32_t pageNo : pages) LPageManager->RemovePage(SessionID, pageNo);
    AdvanceTableState();
    FRecordPageIndex->EmptyIndex(SessionID);
    FRecordCount = 0;
}

// Failures of all kinds, exceptions included, come back as false. RecordID and the record count
// are set only once both the page and the index have taken the record.
bool TQVNDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) {
    try {
        if (!RecordBuffer || !FTempDiskRecordBuffer) return false;
        int32_t pageNo = -1;
        TQVNPage* page = nullptr;
        // The found entry's leaf stays held until its count is raised below:
        // a record placed takes that leaf once.
        TQVNBTreePageRef roomLeaf;
        // Prefers a listed page with room; a new page is added only when the index offers none.
        if (FRecordPageIndex->FindPageForNewRecord(SessionID, pageNo, &roomLeaf)) {
            // The slot's bytes and its bit are all the record changes.
            TQVNPageManager::TReadingTakes reading(*LPageManager);
            page = LPageManager->GetPage(SessionID, pageNo, ptTableRecord, true);
        }
        const bool isNew = page == nullptr;
        if (isNew) page = LPageManager->AddPage(SessionID, ptTableRecord);
        TPageHold hold(*LPageManager, page);
        if (isNew) {
            // Later validity checks compare this id with the table's own. Without it the new page
            // would be taken for another table's.
            WriteUnaligned<int32_t>(page->PageBuffer() + QVNPageHeaderLayout::ObjectID, FTableID);
            page->SetIsDirty(true);
        } else if (!IsRecordPageValid(*page)) {
            // The index names a page that is not ours: a record written there
            // would overwrite whatever owns it now.
            return false;
        }
        // The one conversion buffer is shared by adds and updates, so its content lasts only until
        // the next of these calls.
        LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer);
        TQVNPageItemID id;
        View(page).AddRecord(FTempDiskRecordBuffer, id);
        // The index is told how many records were added, here 1, and the held leaf is handed over
        // to it; roomLeaf must not be used after this.
        FRecordPageIndex->AddRecord(SessionID, id.PageNo, 1, std::move(roomLeaf));
        RecordID = id;
        ++FRecordCount;
        AdvanceTableState();
        return true;
    } catch (...) {
        return false;
    }
}

// Taken as a read: the page view saves the bytes it is about to change
// before changing them, not the whole page.
TQVNPage* TQVNDiskRecordManager::TakeForSlotChange(int32_t SessionID, int32_t PageNo) {
    // With the switch off, the page is taken in the ordinary way. With it on, the reading mode
    // covers this single call and ends on return.
    if (!QVNModifyShortcuts()) return LPageManager->GetPage(SessionID, PageNo, ptTableRecord, true);
    TQVNPageManager::TReadingTakes reading(*LPageManager);
    return LPageManager->GetPage(SessionID, PageNo, ptTableRecord, true);
}

// Returns false for a missing buffer, an impossible page number, a page that is not the table's,
// or an empty slot; unlike in AddRecord, exceptions pass through to the caller. The record stays
// in its slot, so the index and the record count need no change.
bool TQVNDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         const TQVNPageItemID& RecordID) {
    if (!RecordBuffer || !FTempDiskRecordBuffer || !CanBeRecordPage(RecordID.PageNo)) return false;
    // The slot's bytes are all the update changes.
    TPageHold hold(*LPageManager, TakeForSlotChange(SessionID, RecordID.PageNo));
    // Must come before the write, or another owner's page would be overwritten.
    if (!IsRecordPageValid(*hold.Page())) return false;
    LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer);
    if (!View(hold.Page()).UpdateRecord(FTempDiskRecordBuffer, RecordID)) return false;
    AdvanceTableState();
    return true;
}

bool TQVNDiskRecordManager::DeleteRecord(int32_t SessionID, TQVNPageItemID& RecordID) {
    if (!CanBeRecordPage(RecordID.PageNo)) return false;
    // The slot's bit is all the delete changes on the page.
    TPageHold hold(*LPageManager, TakeForSlotChange(SessionID, RecordID.PageNo));
    if (!IsRecordPageValid(*hold.Page())) return false;
    TQVNSmallRecordPage view = View(hold.Page());
    // A record that is already gone stops here, before the index and the record count are lowered.
    if (!view.DeleteRecord(RecordID)) return false;
    // Counted after the bit was cleared, so the deleted record is no longer included.
    const int64_t left = view.RecordCount();
    // The index is given the number left on the page, not the number deleted: deleting one of five
    // records passes 4.
    FRecordPageIndex->DeleteRecord(SessionID, RecordID.PageNo, static_cast<int32_t>(left));
    // Given back to the file when the session applies its changes.
    if (left == 0) LPageManager->RemovePage(SessionID, RecordID.PageNo);
    --FRecordCount;
    AdvanceTableState();
    return true;
}

// ---- navigation ----

bool TQVNDiskRecordManager::CanBeRecordPage(int32_t PageNo) const {
    // Turns away page numbers below 1 and system pages before any page is read. True says nothing
    // about what the page really holds.
    const TQVNDatabaseFreeSpaceManager* freeSpace = LPageManager->FreeSpaceManager();
    return PageNo >= 1 && !(freeSpace && freeSpace->IsSystemPage(PageNo));
}

// Null means the page cannot hold records or is no longer in the file. Any page type is accepted,
// so callers must check the page before they build a view on it.
TQVNPage* TQVNDiskRecordManager::TakeCurrentPage(int32_t SessionID, int32_t PageNo) {
    if (!CanBeRecordPage(PageNo)) return nullptr;
    try {
        return LPageManager->TakeKeptPage(SessionID, PageNo, ptAnyPageType, true);
    } catch (const EQVNException& e) {
        // Another process may have freed the file's last pages and cut them off.
        if (e.NativeError == 20299 && PageNo >= LPageManager->GetPageCount()) return nullptr;
        // Other errors, and the same error for a page still inside the file, go on to the caller.
        throw;
    }
}

// With a null buffer it only tells whether the record exists.
bool TQVNDiskRecordManager::ReadRecord(const TQVNSmallRecordPage& Page, const TQVNPageItemID& RecordID,
                                       uint8_t* RecordBuffer) const {
    const uint8_t* data = Page.RecordData(RecordID);
    if (!data) return false;
    if (RecordBuffer) LFieldManager->DiskRecordBufferToMemRecordBuffer(data, RecordBuffer);
    return true;
}

// For slots the bitmap has just shown as occupied, where a miss is an error and not an ordinary
// answer.
void TQVNDiskRecordManager::ReadSlot(const TQVNSmallRecordPage& Page, const TQVNPageItemID& RecordID,
                                     uint8_t* RecordBuffer, int32_t NotFoundCode) {
    if (!ReadRecord(Page, RecordID, RecordBuffer)) throw EQVNException(NotFoundCode, kRecordNotFound);
}

// Finds the nearest listed page beyond FromPageNo that is still the table's and reads its first or
// last record. FromPageNo itself need not be listed any more. RecordID is set only on success.
bool TQVNDiskRecordManager::StepToListedPage(int32_t SessionID, int32_t FromPageNo, bool Forward,
                                             TQVNPageItemID& RecordID, uint8_t* RecordBuffer) {
    int32_t pageNo = FromPageNo;
    for (;;) {
        // The page found becomes the start of the next search, so a skipped page is not met again.
        // With pages 4, 9 and 12 listed, a forward step from 4 finds 9; if 9 is not ours, the
        // search above 9 gives 12.
        const bool found = Forward ? FRecordPageIndex->FindRecordPageAbove(SessionID, pageNo, pageNo)
                                   : FRecordPageIndex->FindRecordPageBelow(SessionID, pageNo, pageNo);
        if (!found) return false;
        TPageHold hold(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptTableRecord, true));
        // A listed page that is no longer ours is passed over.
        if (!IsRecordPageValid(*hold.Page())) continue;
        TQVNPageItemID id;
        const TQVNSmallRecordPage view = View(hold.Page());
        if (Forward)
            view.GetFirstRecordID(id);
        else
            view.GetLastRecordID(id);
        ReadSlot(view, id, RecordBuffer, Forward ? 20146 : 20148);
        hold.Keep();
        RecordID = id;
        return true;
    }
}

// Answers from one of three positions: before the first or after the last record, on a record to
// be read again, or on a record to step away from.
void TQVNDiskRecordManager::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) {
    TQVNNavigationInfo& nav = NavigationInfo;
    // Only a record that was read is passed as Found, so with any other result the cursor keeps
    // its position and flags and the caller can try again from there.
    const auto answer = [&](TQVNGetRecordResult Result, const TQVNPageItemID* Found = nullptr) {
        nav.GetRecordResult = Result;
        if (!Found) return;
        nav.RecordID = *Found;
        nav.FirstPosition = nav.LastPosition = false;
    };
    // An empty table gives end of file for each mode, stepping back included.
    if (FRecordCount == 0) return answer(grrEOF);
    TQVNPageItemID id = nav.RecordID;
    if (nav.FirstPosition || nav.LastPosition) {
        const bool first = nav.FirstPosition;
        // Before the first record only a step forward makes sense, after the last only a step
        // back. From before the first, a step back answers grrBOF and a read of the current record
        // grrError.
        if (nav.GetRecordMode != (first ? grmNext : grmPrior)) {
            if (nav.GetRecordMode == grmCurrent) return answer(grrError);
            return answer(first ? grrBOF : grrEOF);
        }
        int32_t pageNo = -1;
        // The count says there are records, so an index without pages is an error here and not an
        // end of file.
        if (!(first ? FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo)
                    : FRecordPageIndex->GetLastRecordPage(SessionID, pageNo)))
            return answer(grrError);
        TPageHold hold(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptAnyPageType, true));
        if (!IsRecordPageStillOurs(*hold.Page())) return answer(grrError);
        const TQVNSmallRecordPage view = View(hold.Page());
        if (first)
            view.GetFirstRecordID(id);
        else
            view.GetLastRecordID(id);
        ReadSlot(view, id, nav.RecordBuffer, first ? 20146 : 20148);
        hold.Keep();
        return answer(grrOK, &id);
    }
    TQVNPage* page = TakeCurrentPage(SessionID, id.PageNo);
    if (nav.GetRecordMode == grmCurrent) {
        if (!page) return answer(grrError);
        TPageHold hold(*LPageManager, page);
        if (!IsRecordPageStillOurs(*page) || !ReadRecord(View(page), id, nav.RecordBuffer)) return answer(grrError);
        hold.Keep();
        return answer(grrOK, &id);
    }
    // With slots 3 and 5 used on page 7 and page 12 listed next, a step forward from slot 3 gives
    // slot 5 of page 7, and the one after it the first record of page 12.
    const bool forward = nav.GetRecordMode == grmNext;
    if (page) {
        // The hold ends with this block, so the current page is given back before the index is
        // searched for another one.
        TPageHold hold(*LPageManager, page);
        if (IsRecordPageValid(*page)) {
            TQVNSmallRecordPage view = View(page);
            if (forward ? view.GetNextRecordID(id) : view.GetPriorRecordID(id)) {
                ReadSlot(view, id, nav.RecordBuffer, forward ? 20145 : 20147);
                hold.Keep();
                return answer(grrOK, &id);
            }
        }
    }
    // The next or prior listed page, also when the current one is gone: the
    // index is asked for pages beyond its number, not for its neighbours.
    if (!StepToListedPage(SessionID, nav.RecordID.PageNo, forward, id, nav.RecordBuffer))
        return answer(forward ? grrEOF : grrBOF);
    answer(grrOK, &id);
}

// Reads many records in the order given, with one result for each. Done counts the finished
// entries, so after an exception the caller knows how far the results go.
void TQVNDiskRecordManager::GetRecordBuffers(int32_t SessionID, const TQVNPageItemID* IDs, uint8_t* const* Buffers,
                                             TQVNGetRecordResult* Results, size_t Count, size_t& Done) {
    Done = 0;
    if (FRecordCount == 0) {
        std::fill(Results, Results + Count, grrEOF);
        Done = Count;
        return;
    }
    while (Done < Count) {
        const int32_t pageNo = IDs[Done].PageNo;
        // Neighbouring ids on the same page form a run, for which the page is taken once. Ids on
        // pages 5, 5, 8, 5 make three runs, so ids sorted by page cost the fewest takes.
        size_t end = Done + 1;
        while (end < Count && IDs[end].PageNo == pageNo) ++end;
        TQVNPage* page = TakeCurrentPage(SessionID, pageNo);
        if (!page) {
            // Without the page no record of the run can be read, so the whole run is answered at
            // once.
            std::fill(Results + Done, Results + end, grrError);
            Done = end;
            continue;
        }
        TPageHold hold(*LPageManager, page);
        if (!IsRecordPageStillOurs(*page)) {
            std::fill(Results + Done, Results + end, grrError);
            Done = end;
            continue;
        }
        const TQVNSmallRecordPage view = View(page);
        // The slots of a run are read one after the other: their fetches
        // from memory overlap.
        for (size_t n = Done; n < end; ++n) view.ExpectRecord(IDs[n]);
        for (; Done < end; ++Done) {
            // Set before the read, so an entry whose read throws is already marked as failed while
            // Done still points at it.
            Results[Done] = grrError;
            if (ReadRecord(view, IDs[Done], Buffers[Done])) Results[Done] = grrOK;
        }
        hold.Keep();
    }
}

// Orders by place in the file, page first and slot second, which is not the order of insertion
// because freed slots are used again.
int TQVNDiskRecordManager::CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) {
    if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
    if (RecordID1.ItemNo != RecordID2.ItemNo) return RecordID1.ItemNo < RecordID2.ItemNo ? -1 : 1;
    return 0;
}

// A rough middle position that costs no page read; GetRecNo gives the exact number.
int64_t TQVNDiskRecordManager::GetApproximateRecNo(int32_t, const TQVNPageItemID&) { return FRecordCount / 2; }

// ---- the table as a whole ----

void TQVNDiskRecordManager::Delete(int32_t SessionID) {
    // The pages go first, because the index that lists them is dropped next.
    Empty(SessionID);
    FRecordPageIndex->DropIndex(SessionID);
}

void TQVNDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TQVNPageItemID& RecordID) {
    int32_t pageNo = -1, recNoOnPage = 0;
    // Record numbers start at 1 for callers and at 0 in the index, so record 1 is asked for as 0.
    FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo - 1, pageNo, recNoOnPage);
    TPageHold hold(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptTableRecord, true));
    View(hold.Page()).GetRecordID(recNoOnPage, RecordID);
}

void TQVNDiskRecordManager::GetRecNo(int32_t SessionID, const TQVNPageItemID& RecordID, int64_t& RecNo) {
    int32_t recNoOnPage = 0;
    if (!CanBeRecordPage(RecordID.PageNo)) throw EQVNException(20114, "Invalid page number");
    {
        // The page is put back at the end of this block, before the index is searched.
        TPageHold hold(*LPageManager, LPageManager->GetPage(SessionID, RecordID.PageNo, ptTableRecord, true));
        if (!IsRecordPageValid(*hold.Page())) throw EQVNException(20114, "Invalid page number");
        View(hold.Page()).GetRecNoOnPage(RecordID, recNoOnPage);
    }
    FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, recNoOnPage, RecNo);
    // Back to counting from 1: with 10 records on the pages before and 2 below it on its own page,
    // the record is number 13.
    ++RecNo;
}

// Builds the index and the record count anew from the pages themselves, without relying on the old
// index or the old count.
void TQVNDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
    FRecordPageIndex->CreateIndex(SessionID);
    FRecordCount = 0;
    TQVNDatabaseFreeSpaceManager* freeSpace = LPageManager->FreeSpaceManager();
    const int32_t pageCount = LPageManager->GetPageCount();
    for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
        if (freeSpace && freeSpace->IsSystemPage(pageNo)) continue;
        int64_t records = 0;
        // Pages of other kinds, unreadable pages and pages of other tables
        // are passed over.
        try {
            TPageHold hold(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptTableRecord, true));
            const TQVNPage& page = *hold.Page();
            // Type and owner are tested here as well, because IsRecordPageValid accepts any page
            // in old files or while header errors are suppressed. Without these tests, pages of
            // other tables would enter the index.
            if (page.PageType() == ptTableRecord && ObjectIDOf(page) == FTableID && IsRecordPageValid(page) &&
                (!freeSpace || freeSpace->GetPageUsageFromPFS(pageNo)))
                records = View(hold.Page()).RecordCount();
        } catch (...) {
            records = 0;
        }
        // A page without records would enter the index with a count of 0,
        // which no delete could ever take out again.
        if (records == 0) continue;
        // Each page is added once with its full count, where AddRecord adds 1 for a single record.
        FRecordPageIndex->AddRecord(SessionID, pageNo, static_cast<int32_t>(records));
        FRecordCount += records;
    }
}

// The first check works with the table's record count as a whole; RepairRoad adds a look at each
// listed page, which reads them all. Nothing is rebuilt here: an exception tells the caller that
// the index does not hold.
void TQVNDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID, bool RepairRoad) {
    FRecordPageIndex->Validate(SessionID, FRecordCount);
    if (!RepairRoad) return;
    // An interrupted commit may have freed a listed page while the counts
    // still add up: each listed page must still be ours, used and counted
    // right, or the index is rebuilt.
    std::vector<std::pair<int32_t, int32_t>> listed;
    int64_t total = 0;
    // The list is copied first, so that no record page is taken while the index is being walked.
    FRecordPageIndex->ForEachRecordPage(SessionID, [&](int32_t PageNo, int32_t Count) {
        listed.emplace_back(PageNo, Count);
        total += Count;
    });
    TQVNDatabaseFreeSpaceManager* freeSpace = LPageManager->FreeSpaceManager();
    const int32_t pageCount = LPageManager->GetPageCount();
    bool sound = true;
    for (const auto& [pageNo, count] : listed) {
        if (pageNo < 1 || pageNo >= pageCount || (freeSpace && freeSpace->IsSystemPage(pageNo))) {
            sound = false;
            break;
        }
        // Any page type is accepted, so that judging the page is left to the tests below.
        TPageHold hold(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptAnyPageType, true));
        // Counts are compared page by page because errors can cancel out: pages listed with 3 and
        // 5 records that really hold 5 and 3 still add up to 8.
        if (!IsRecordPageValid(*hold.Page()) || (freeSpace && !freeSpace->GetPageUsageFromPFS(pageNo)) ||
            View(hold.Page()).RecordCount() != count) {
            sound = false;
            break;
        }
    }
    if (!sound)
        throw EQVNException(20292,
                            "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                            "MostUpdated.RecordCount=%d",
                            {total, FRecordCount});
}
