// BLOB values of disk tables: shared BLOB pages, large BLOBs on chained
// pages, and the cache entries of record buffers.
#include "db/storage/QVNDiskBlobs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBlobFieldStreams.h"
#include "db/storage/QVNDiskEngine.h"

namespace {

// The error for a value that cannot be reached: an entry number the page does not hold, a freed
// page, or a layout or page list that does not add up.
constexpr int32_t kCannotFindBlob = 20171;
// Page State stamps above it mark freed pages.
constexpr int32_t kLastLiveState = 0x7FFFFFFD;

[[noreturn]] void RaiseCannotFindBlob() { throw EQVNException(kCannotFindBlob, "Cannot find blob field"); }

// Runs from destructors and from the deleter of cache entries, where an escaping exception would
// end the program, hence noexcept and the catch of everything.
void ReleaseBlobData(uint8_t*& Data) noexcept {
    try {
        QVNMemoryManager().FreeAndNillMem(Data);
    } catch (...) {
        // An overrun report of a block we drop anyway: nothing to recover.
        Data = nullptr;
    }
}

// A data buffer of the engine memory manager, freed unless handed to an
// entry; nil for 0 bytes.
class TBlobData {
public:
    // A size of 0 or less allocates nothing and leaves FData null, so callers test the size before
    // they copy.
    explicit TBlobData(int64_t Size)
        : FSize(Size), FData(Size > 0 ? static_cast<uint8_t*>(QVNMemoryManager().GetMem(Size)) : nullptr) {}
    ~TBlobData() { ReleaseBlobData(FData); }
    TBlobData(const TBlobData&) = delete;
    TBlobData& operator=(const TBlobData&) = delete;

    uint8_t* Data() const { return FData; }
    // Hands the buffer and its size to the entry and frees the entry's previous buffer. FData is
    // null afterwards, so the destructor does not free what the entry now owns.
    void MoveInto(TQVNDiskBLOBCache& Cache) {
        ReleaseBlobData(Cache.BlobData);
        Cache.BlobData = std::exchange(FData, nullptr);
        Cache.DataSize = FSize;
    }

private:
    int64_t FSize;
    uint8_t* FData;
};

}  // namespace

// ---------------------------------------------------------------------------
// Stored records

TQVNDiskBlobHeader TQVNDiskBlobHeader::Read(const uint8_t* Buffer) {
    // The fields are packed without padding: 2 bytes of ItemNo, 4 of NumBlocks, then 8 each for
    // DataSize and UncompressedSize, ending at byte 22. Offsets 2, 6 and 14 are not aligned for
    // their types, hence the unaligned reads. Write must keep the same offsets, as stored pages
    // depend on them.
    TQVNDiskBlobHeader h;
    h.ItemNo = ReadUnaligned<uint16_t>(Buffer);
    h.NumBlocks = ReadUnaligned<int32_t>(Buffer + 2);
    h.DataSize = ReadUnaligned<int64_t>(Buffer + 6);
    h.UncompressedSize = ReadUnaligned<int64_t>(Buffer + 14);
    return h;
}

void TQVNDiskBlobHeader::Write(uint8_t* Buffer) const {
    WriteUnaligned<uint16_t>(Buffer, ItemNo);
    WriteUnaligned<int32_t>(Buffer + 2, NumBlocks);
    WriteUnaligned<int64_t>(Buffer + 6, DataSize);
    WriteUnaligned<int64_t>(Buffer + 14, UncompressedSize);
}

// Ten packed bytes: list page at 0, offset within that page at 4, number of data pages at 6.
// ListOffset has 16 bits, so it can name a start up to 65535.
TQVNDiskBlobPageList TQVNDiskBlobPageList::Read(const uint8_t* Buffer) {
    TQVNDiskBlobPageList l;
    l.ListPageNo = ReadUnaligned<int32_t>(Buffer);
    l.ListOffset = ReadUnaligned<uint16_t>(Buffer + 4);
    l.PageCount = ReadUnaligned<int32_t>(Buffer + 6);
    return l;
}

void TQVNDiskBlobPageList::Write(uint8_t* Buffer) const {
    WriteUnaligned<int32_t>(Buffer, ListPageNo);
    WriteUnaligned<uint16_t>(Buffer + 4, ListOffset);
    WriteUnaligned<int32_t>(Buffer + 6, PageCount);
}

// ---------------------------------------------------------------------------
// Shared BLOB page

int32_t TQVNSmallBlobPage::BlobCount() const { return ReadUnaligned<uint16_t>(LPage->PageData()); }

void TQVNSmallBlobPage::SetBlobCount(int32_t Value) {
    WriteUnaligned<uint16_t>(LPage->PageData(), static_cast<uint16_t>(Value));
}

// Entries lie back to back, so an entry is found only by stepping over those before it. With data
// sizes 10 and 0, the second entry starts 32 bytes after the first (22 of header and 10 of data),
// and free space starts 54 bytes after it. On success EndOffset is the first free byte; on false
// it is the start of the entry that does not fit, and Entries holds those before it.
bool TQVNSmallBlobPage::WalkEntries(std::vector<TEntry>& Entries, int32_t& EndOffset) const {
    const int64_t PageDataSize = LPage->PageDataSize();
    const uint8_t* Data = LPage->PageData();
    const int32_t Count = BlobCount();
    Entries.clear();
    // A damaged count must not size the list: no more entries fit the page.
    Entries.reserve(static_cast<size_t>(std::min<int64_t>(Count, PageDataSize / TQVNDiskBlobHeader::kSize)));
    int64_t Offset = kFirstEntryOffset;
    for (int32_t i = 0; i < Count; ++i) {
        EndOffset = static_cast<int32_t>(Offset);
        if (Offset + TQVNDiskBlobHeader::kSize > PageDataSize) return false;
        const TQVNDiskBlobHeader Header = TQVNDiskBlobHeader::Read(Data + Offset);
        // The size is compared with the room left rather than added to the offset, so a huge
        // damaged value cannot overflow the sum.
        if (Header.DataSize < 0 || Header.DataSize > PageDataSize - Offset - TQVNDiskBlobHeader::kSize) return false;
        Entries.push_back({static_cast<int32_t>(Offset), Header});
        Offset += TQVNDiskBlobHeader::kSize + Header.DataSize;
    }
    EndOffset = static_cast<int32_t>(Offset);
    return true;
}

// One damaged entry makes the whole page unusable for lookups, even when the wanted entry lies
// before it.
std::vector<TQVNSmallBlobPage::TEntry> TQVNSmallBlobPage::CheckedEntries() const {
    std::vector<TEntry> Entries;
    int32_t EndOffset = 0;
    if (!WalkEntries(Entries, EndOffset)) RaiseCannotFindBlob();
    return Entries;
}

// ItemNo is a label stored with the entry, not its position, so the search compares numbers.
// Positions shift when an earlier entry is deleted, but the ids kept in records still match.
TQVNSmallBlobPage::TEntry TQVNSmallBlobPage::FindEntry(uint16_t ItemNo) const {
    for (const TEntry& Entry : CheckedEntries())
        if (Entry.Header.ItemNo == ItemNo) return Entry;
    RaiseCannotFindBlob();
}

// Starts at the entry count, which is free as long as nothing was deleted, and goes up from there.
// With entries 0 and 2 left after deleting 1, the count is 2; 2 is taken, so the result is 3.
// After 65534 the search goes on at 0, and 65535 is not given out: DeleteBlobByID uses it in the
// id that names no value.
uint16_t TQVNSmallBlobPage::NewItemNo(int32_t BlobCount, const std::vector<uint16_t>& UsedItemNos) {
    std::vector<bool> Used(65536, false);
    for (uint16_t No : UsedItemNos) Used[No] = true;
    uint32_t No = static_cast<uint32_t>(BlobCount) & 0xFFFF;
    // At most every number once; a page never holds that many entries.
    for (int32_t Step = 0; Step < 65536 && No != 65535; ++Step) {
        if (!Used[No]) return static_cast<uint16_t>(No);
        No = No == 65534 ? 0 : No + 1;
    }
    throw EQVNException(20172, "Invalid blob field ID");
}

// Appends the value after the last entry and returns its id. The checks come before the first
// write, so a refused call leaves the page as it was, which the second try in StoreSmallBlob
// relies on. Marking the page dirty and telling the page index are left to the caller.
// SizeInBlobPageIndex serves the error text alone.
void TQVNSmallBlobPage::AddBlob(const TQVNDiskBLOBCache& BlobCache, TQVNPageItemID& PageItemID,
                                int32_t SizeInBlobPageIndex) {
    std::vector<TEntry> Entries;
    int32_t EndOffset = 0;
    const bool Fits = WalkEntries(Entries, EndOffset);
    const int64_t BlobSize = BlobCache.DataSize + TQVNDiskBlobHeader::kSize;
    // A value may end exactly at the page end: with 100 data bytes and EndOffset 56, a value of 22
    // bytes needs 44 and fits, while one of 23 does not.
    if (!Fits || BlobCache.DataSize < 0 || EndOffset + BlobSize > LPage->PageDataSize())
        throw EQVNException(20290,
                            "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                            "PageDataSize=%d, SizeInBlobPageIndex=%d",
                            {BlobCount(), EndOffset, BlobSize, LPage->PageDataSize(), SizeInBlobPageIndex});
    std::vector<uint16_t> Used;
    Used.reserve(Entries.size());
    for (const TEntry& Entry : Entries) Used.push_back(Entry.Header.ItemNo);
    TQVNDiskBlobHeader Header;
    Header.ItemNo = NewItemNo(BlobCount(), Used);
    Header.NumBlocks = BlobCache.NumBlocks;
    Header.DataSize = BlobCache.DataSize;
    Header.UncompressedSize = BlobCache.UncompressedSize;
    uint8_t* At = LPage->PageData() + EndOffset;
    Header.Write(At);
    if (BlobCache.DataSize > 0)
        std::memcpy(At + TQVNDiskBlobHeader::kSize, BlobCache.BlobData, static_cast<size_t>(BlobCache.DataSize));
    // Raised after the entry is written, since the count is what makes WalkEntries see it.
    SetBlobCount(BlobCount() + 1);
    PageItemID.PageNo = LPage->PageNo();
    PageItemID.ItemNo = Header.ItemNo;
}

// Closes the gap by moving the rest of the page down. Deleting an entry at offset 24 with 10 data
// bytes moves everything from offset 56 to 24. The other entries keep their item numbers, so ids
// held by records stay valid. BlobSize returns header and data together, the amount the page index
// has to give back.
void TQVNSmallBlobPage::DeleteBlob(const TQVNPageItemID& PageItemID, int32_t& BlobSize) {
    const TEntry Entry = FindEntry(PageItemID.ItemNo);
    BlobSize = static_cast<int32_t>(Entry.Header.DataSize + TQVNDiskBlobHeader::kSize);
    const int32_t Next = Entry.Offset + BlobSize;
    uint8_t* Data = LPage->PageData();
    // Source and target overlap whenever the tail is longer than the deleted entry, so this has to
    // be memmove.
    std::memmove(Data + Entry.Offset, Data + Next, static_cast<size_t>(LPage->PageDataSize() - Next));
    SetBlobCount(BlobCount() - 1);
}

// The value is copied out of the page, so the entry does not depend on the page staying in the
// cache. BlobCache is not touched until the lookup and the allocation have succeeded.
void TQVNSmallBlobPage::ReadBlob(TQVNDiskBLOBCache& BlobCache, const TQVNPageItemID& PageItemID) {
    const TEntry Entry = FindEntry(PageItemID.ItemNo);
    TBlobData Data(Entry.Header.DataSize);
    if (Entry.Header.DataSize > 0)
        std::memcpy(Data.Data(), LPage->PageData() + Entry.Offset + TQVNDiskBlobHeader::kSize,
                    static_cast<size_t>(Entry.Header.DataSize));
    BlobCache.NumBlocks = Entry.Header.NumBlocks;
    BlobCache.UncompressedSize = Entry.Header.UncompressedSize;
    BlobCache.Modified = false;
    Data.MoveInto(BlobCache);
}

// ---------------------------------------------------------------------------
// BLOB manager: pages

class TQVNDiskBlobManager::TPageGuard {
public:
    TPageGuard() = default;
    TPageGuard(TQVNPageManager* PageManager, TQVNPage* Page) : LPageManager(PageManager), LPage(Page) {}
    // The source gives up its page, so the page goes back to the manager once and not from both
    // guards.
    TPageGuard(TPageGuard&& Other) noexcept
        : LPageManager(Other.LPageManager), LPage(std::exchange(Other.LPage, nullptr)) {}
    TPageGuard& operator=(TPageGuard&& Other) noexcept {
        if (this != &Other) {
            // The page held so far goes back before the new one is taken over; StoreLargeBlob
            // relies on this when it walks from page to page with one guard.
            Reset();
            LPageManager = Other.LPageManager;
            LPage = std::exchange(Other.LPage, nullptr);
        }
        return *this;
    }
    ~TPageGuard() { Reset(); }

    TQVNPage* operator->() const { return LPage; }
    TQVNPage* Get() const { return LPage; }
    void Reset() noexcept {
        // The pointer is cleared before the page goes back, so a later Reset or the destructor
        // does nothing.
        if (LPage) LPageManager->PutPage(std::exchange(LPage, nullptr));
    }

private:
    TQVNPageManager* LPageManager = nullptr;
    TQVNPage* LPage = nullptr;
};

// The page cache checks the type when it reads a page; a page already
// cached under another type is refused here the same way, so a damaged id
// or list never reads or frees a page of another kind. A freed page keeps
// its old bytes: a stale id reaching one finds no value there.
TQVNDiskBlobManager::TPageGuard TQVNDiskBlobManager::TakeBlobPage(int32_t SessionID, int32_t PageNo) {
    // The guard holds the page before the checks below, so a refusal still returns it to the
    // manager.
    TPageGuard Page(LPageManager, LPageManager->GetPage(SessionID, PageNo, ptTableBlob, true));
    // Where pages carry no header, the checks of type and state are skipped.
    if (LPageManager->PageHeaderSize() == 0) return Page;
    // Ignoring CRC errors also lets a page of another type through here; the state check below
    // still applies.
    if (!LPageManager->IgnoreCRCErrors() && Page->PageType() != ptTableBlob)
        RaiseDamagedPageType(ptTableBlob, Page->PageType());
    if (Page->State() > kLastLiveState) RaiseCannotFindBlob();
    return Page;
}

// Takes a new page and, where pages have headers, stamps it with the table's id. The header is
// read, changed and written back so that its other fields keep what AddPage gave them.
TQVNDiskBlobManager::TPageGuard TQVNDiskBlobManager::AddBlobPage(int32_t SessionID) {
    TPageGuard Page(LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
    if (LPageManager->PageHeaderSize() > 0) {
        TQVNDiskPageHeader Header = Page->PageHeader();
        Header.ObjectID = FTableID;
        Page->SetPageHeader(Header);
    }
    return Page;
}

// ---------------------------------------------------------------------------
// BLOB manager: life, metadata, whole table

void TQVNDiskBlobManager::TCacheRelease::operator()(TQVNDiskBLOBCache* Cache) const noexcept {
    // BlobData comes from the engine memory manager, so deleting the entry alone would not release
    // it.
    ReleaseBlobData(Cache->BlobData);
    delete Cache;
}

// The managers are borrowed and must outlive this object. RecordManager may be null as long as
// Empty has no BLOB fields to walk.
TQVNDiskBlobManager::TQVNDiskBlobManager(TQVNPageManager* PageManager, TQVNBaseFieldManager* FieldManager,
                                         TQVNBaseRecordManager* RecordManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(std::make_unique<TQVNBTreeBlobPageIndex>(PageManager)) {
    if (!PageManager || !FieldManager) throw std::invalid_argument("TQVNDiskBlobManager: no page or field manager");
}

TQVNDiskBlobManager::~TQVNDiskBlobManager() = default;

// Releases nothing itself but checks that the cache entries are gone. A modified entry that was
// neither written nor cleared by force is still in the list and raises the error here.
void TQVNDiskBlobManager::Free() {
    if (!FBlobCacheList.empty()) throw EQVNException(20150, "Blob cache not released");
}

// The BLOB metadata is the root page number of the page index, 4 bytes, read just as SaveMetadata
// writes it.
void TQVNDiskBlobManager::LoadMetadata(platform::TStream& Stream) {
    uint8_t Bytes[4];
    Stream.ReadBuffer(Bytes, sizeof Bytes);
    FBlobPageIndex->OpenIndex(ReadUnaligned<int32_t>(Bytes));
}

void TQVNDiskBlobManager::SaveMetadata(platform::TStream& Stream) const {
    uint8_t Bytes[4];
    WriteUnaligned<int32_t>(Bytes, FBlobPageIndex->RootPageNo());
    Stream.WriteBuffer(Bytes, sizeof Bytes);
}

void TQVNDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex->CreateIndex(-2); }

// Field numbers are positions in the definition list, starting at 0, and are gathered anew on each
// call, so a changed field list needs no refresh here.
std::vector<int32_t> TQVNDiskBlobManager::BlobFieldNumbers() const {
    std::vector<int32_t> Numbers;
    const TQVNFieldDefs& Fields = LFieldManager->FieldDefs();
    for (int32_t i = 0; i < Fields.Count(); ++i)
        if (qvn_storage::IsBlobFieldType(Fields.GetFieldDef(i)->BaseFieldType)) Numbers.push_back(i);
    return Numbers;
}

// Reads the table's records from first to last and deletes the values their BLOB fields name, then
// empties the page index. The records are the only way to the values, so this has to run while
// they can still be read. A table without BLOB fields returns at once and needs no record manager.
void TQVNDiskBlobManager::Empty(int32_t SessionID) {
    if (BlobFieldNumbers().empty()) return;
    if (!LRecordManager) throw std::logic_error("TQVNDiskBlobManager::Empty: no record manager");
    std::vector<uint8_t> RecordBuffer(static_cast<size_t>(LFieldManager->FieldDefs().GetMemoryRecordBufferSize()), 0);
    TQVNNavigationInfo Navigation;
    Navigation.GetRecordMode = grmNext;
    Navigation.IndexID = -1;
    Navigation.FirstPosition = true;
    Navigation.RecordBuffer = RecordBuffer.data();
    for (LRecordManager->GetRecordBuffer(SessionID, Navigation); Navigation.GetRecordResult == grrOK;
         LRecordManager->GetRecordBuffer(SessionID, Navigation)) {
        DeleteBlobs(SessionID, RecordBuffer.data());
        // Only the first read starts at the beginning; Navigation carries the position from one
        // read to the next, so it is kept across the loop.
        Navigation.FirstPosition = false;
        Navigation.GetRecordMode = grmNext;
    }
    FBlobPageIndex->EmptyIndex(SessionID);
}

// The values go first, because deleting them updates the page index that is then dropped. A root
// of -1 means there is no index to drop.
void TQVNDiskBlobManager::Delete(int32_t SessionID) {
    Empty(SessionID);
    if (FBlobPageIndex->RootPageNo() != -1) FBlobPageIndex->DropIndex(SessionID);
}

// ---------------------------------------------------------------------------
// BLOB manager: record buffer slots and cache entries

TQVNPageItemID TQVNDiskBlobManager::ReadBlobID(const uint8_t* RecordBuffer, int32_t MemoryOffset) {
    // A BLOB field's slot in the record buffer begins with the value's id, 4 bytes of page number
    // and 2 of item number. The number of its cache entry sits in the same slot at
    // kCacheNumberOffset.
    return {ReadUnaligned<int32_t>(RecordBuffer + MemoryOffset), ReadUnaligned<uint16_t>(RecordBuffer + MemoryOffset + 4)};
}

void TQVNDiskBlobManager::WriteBlobID(uint8_t* RecordBuffer, int32_t MemoryOffset, const TQVNPageItemID& BlobID) {
    WriteUnaligned<int32_t>(RecordBuffer + MemoryOffset, BlobID.PageNo);
    WriteUnaligned<uint16_t>(RecordBuffer + MemoryOffset + 4, BlobID.ItemNo);
}

// The methods that take a field number check it here before touching the slot. Returns where the
// slot starts in the record buffer.
int32_t TQVNDiskBlobManager::CheckedBlobField(const uint8_t* RecordBuffer, int32_t FieldNo) const {
    if (!RecordBuffer) throw std::invalid_argument("TQVNDiskBlobManager: no record buffer");
    const TQVNFieldDef& Field = *LFieldManager->FieldDefs().GetFieldDef(FieldNo);
    // The slot is read as an id and an entry number: any other field's
    // bytes would be taken for them.
    if (!qvn_storage::IsBlobFieldType(Field.BaseFieldType) ||
        Field.MemoryDataSize < kCacheNumberOffset + int32_t(sizeof(uint32_t)))
        throw std::invalid_argument("TQVNDiskBlobManager: not a BLOB field");
    return Field.MemoryOffset;
}

// Null means no entry: either the number is 0 or it is no longer in the list. The second happens
// when a record buffer was copied byte for byte and the entry freed through the other copy. The
// pointer belongs to the list and is valid until the entry is freed.
TQVNDiskBLOBCache* TQVNDiskBlobManager::FindCache(const uint8_t* RecordBuffer, int32_t FieldNo) const {
    const int32_t Offset = CheckedBlobField(RecordBuffer, FieldNo);
    const uint32_t Number = ReadUnaligned<uint32_t>(RecordBuffer + Offset + kCacheNumberOffset);
    if (Number == 0) return nullptr;
    const auto Found = FBlobCacheList.find(Number);
    return Found == FBlobCacheList.end() ? nullptr : Found->second.get();
}

// Steps past 0, which means "no entry", and past numbers still in use. After 4294967295 the
// counter wraps to 0 and moves on to 1, or to the next number not taken.
uint32_t TQVNDiskBlobManager::NextCacheNumber() {
    do {
        ++FLastCacheNumber;
    } while (FLastCacheNumber == 0 || FBlobCacheList.count(FLastCacheNumber) != 0);
    return FLastCacheNumber;
}

// Puts the entry in the list and its number in the slot. A number already there is overwritten
// without freeing its entry, which would then stay in the list with nothing pointing to it, so
// callers first free the old entry or make sure there is none.
TQVNDiskBLOBCache* TQVNDiskBlobManager::CreateCache(uint8_t* RecordBuffer, int32_t FieldNo, TCachePtr Cache) {
    const int32_t Offset = CheckedBlobField(RecordBuffer, FieldNo);
    const uint32_t Number = NextCacheNumber();
    TQVNDiskBLOBCache* Entry = Cache.get();
    FBlobCacheList.emplace(Number, std::move(Cache));
    WriteUnaligned<uint32_t>(RecordBuffer + Offset + kCacheNumberOffset, Number);
    return Entry;
}

void TQVNDiskBlobManager::FreeCache(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear) {
    const int32_t Offset = CheckedBlobField(RecordBuffer, FieldNo);
    const uint32_t Number = ReadUnaligned<uint32_t>(RecordBuffer + Offset + kCacheNumberOffset);
    const auto Found = Number == 0 ? FBlobCacheList.end() : FBlobCacheList.find(Number);
    if (Found == FBlobCacheList.end()) return;
    // A modified entry holds a value that is not on any page yet, so it is kept unless the caller
    // forces its loss.
    if (Found->second->Modified && !ForceClear) return;
    FBlobCacheList.erase(Found);
    // Cleared so that the buffer does not find another value once the number is given out again.
    WriteUnaligned<uint32_t>(RecordBuffer + Offset + kCacheNumberOffset, 0);
}

void TQVNDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear) {
    FreeCache(RecordBuffer, FieldNo, ForceClear);
}

// ---------------------------------------------------------------------------
// BLOB manager: record buffer operations

void TQVNDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
    // An entry already present wins over the stored value, so a value changed but not yet written
    // is what readers get.
    if (FindCache(RecordBuffer, FieldNo)) return;
    const TQVNPageItemID BlobID = ReadBlobID(RecordBuffer, CheckedBlobField(RecordBuffer, FieldNo));
    // With no stored value no entry is made and no error raised; callers that need one look for
    // the entry again and raise their own error.
    if (!NamesStoredValue(BlobID)) return;
    TCachePtr Cache(new TQVNDiskBLOBCache);
    // Read in full before it joins the list: if the read throws, the slot keeps its number and the
    // new entry is released.
    ReadBlobByID(SessionID, BlobID, *Cache);
    CreateCache(RecordBuffer, FieldNo, std::move(Cache));
}

// Moves a changed value from its cache entry to the pages: the old stored value is deleted, the
// new one stored, and the new id put in the slot. It does not look at the null flag, so this is
// also where the old value of a field just set to null goes away.
void TQVNDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
    TQVNDiskBLOBCache* Cache = FindCache(RecordBuffer, FieldNo);
    if (!Cache || !Cache->Modified) return;
    const int32_t Offset = CheckedBlobField(RecordBuffer, FieldNo);
    TQVNPageItemID BlobID = ReadBlobID(RecordBuffer, Offset);
    // Deleting also resets BlobID, so when the new value is empty the slot ends up with the id
    // that names nothing.
    if (NamesStoredValue(BlobID)) DeleteBlobByID(SessionID, BlobID);
    if (Cache->UncompressedSize > 0) BlobID = StoreBlob(SessionID, *Cache);
    WriteBlobID(RecordBuffer, Offset, BlobID);
    // Cleared first, because FreeCache without force would keep a modified entry.
    Cache->Modified = false;
    FreeCache(RecordBuffer, FieldNo, false);
}

void TQVNDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
    for (int32_t FieldNo : BlobFieldNumbers()) WriteBlob(SessionID, RecordBuffer, FieldNo);
}

// Deletes the stored value but resets just a local copy of the id: the buffer still shows the old
// one. A field flagged null is passed over. An entry that remains is marked unmodified, so a later
// WriteBlob does not store its value and an unforced clear can free it.
void TQVNDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
    const int32_t Offset = CheckedBlobField(RecordBuffer, FieldNo);
    if (GetBufferBit(FieldNo, RecordBuffer)) return;
    TQVNPageItemID BlobID = ReadBlobID(RecordBuffer, Offset);
    if (NamesStoredValue(BlobID)) DeleteBlobByID(SessionID, BlobID);
    if (TQVNDiskBLOBCache* Cache = FindCache(RecordBuffer, FieldNo)) Cache->Modified = false;
}

void TQVNDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
    for (int32_t FieldNo : BlobFieldNumbers()) DeleteBlob(SessionID, RecordBuffer, FieldNo);
}

// Copies the bytes as stored, still compressed, to the stream's current position, and reports the
// block count and uncompressed size needed to read them. A null field gives zero for both and
// writes nothing.
void TQVNDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TQVNBLOBDescriptor& BLOBDescriptor,
                                                           platform::TStream& Stream) {
    CheckedBlobField(RecordBuffer, FieldNo);
    if (GetBufferBit(FieldNo, RecordBuffer)) {
        BLOBDescriptor.NumBlocks = 0;
        BLOBDescriptor.UncompressedSize = 0;
        return;
    }
    ReadBlob(SessionID, RecordBuffer, FieldNo);
    const TQVNDiskBLOBCache* Cache = FindCache(RecordBuffer, FieldNo);
    // The field is not null, yet it has neither a cache entry nor a stored value.
    if (!Cache) throw EQVNException(20162, "Cannot read BLOB field value");
    if (Cache->DataSize > 0) Stream.WriteBuffer(Cache->BlobData, static_cast<int32_t>(Cache->DataSize));
    BLOBDescriptor.NumBlocks = Cache->NumBlocks;
    BLOBDescriptor.UncompressedSize = Cache->UncompressedSize;
}

// Takes over the stream's compressed bytes as a modified cache entry; no page changes until
// WriteBlob. The id in the slot stays, since WriteBlob needs it to delete the old value. A stream
// that was not modified leaves the buffer as it is.
void TQVNDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TQVNStream& Stream) {
    CheckedBlobField(RecordBuffer, FieldNo);
    if (!Stream.Modified()) return;
    TQVNCompressedBLOBStream& Compressed = qvn_storage::CompressedBLOBStreamOf(Stream);
    platform::TStream& Container = Compressed.CompressedStream();
    const int64_t Size = Container.GetSize();
    // The new value is whole before the old entry goes.
    TBlobData Data(Size);
    if (Size > 0) {
        // The stream's position may be anywhere after earlier reads or writes, and the value has
        // to be copied from its first byte.
        Container.SetPosition(0);
        Container.ReadBuffer(Data.Data(), static_cast<int32_t>(Size));
    }
    TCachePtr Cache(new TQVNDiskBLOBCache);
    Cache->NumBlocks = static_cast<int32_t>(Compressed.BLOBDescriptor().NumBlocks);
    Cache->UncompressedSize = Compressed.BLOBDescriptor().UncompressedSize;
    Cache->Modified = true;
    Data.MoveInto(*Cache);
    const bool IsNull = Stream.GetSize() == 0;
    // Forced, because the new value replaces even one that was changed and not yet written.
    FreeCache(RecordBuffer, FieldNo, true);
    CreateCache(RecordBuffer, FieldNo, std::move(Cache));
    SetBufferBit(IsNull, FieldNo, RecordBuffer);
}

// PBlobData points into the cache entry and is not a copy: the caller must not free it, and it is
// valid until the entry is freed or replaced. A null field returns a zeroed descriptor and a null
// pointer.
void TQVNDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                                            TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                            uint8_t*& PBlobData) {
    CheckedBlobField(RecordBuffer, FieldNo);
    BLOBDescriptor = TQVNPartialTemporaryBLOBDescriptor{};
    PBlobData = nullptr;
    if (GetBufferBit(FieldNo, RecordBuffer)) return;
    ReadBlob(SessionID, RecordBuffer, FieldNo);
    const TQVNDiskBLOBCache* Cache = FindCache(RecordBuffer, FieldNo);
    if (!Cache) throw EQVNException(20291, "Cannot read BLOB field value");
    BLOBDescriptor.NumBlocks = Cache->NumBlocks;
    BLOBDescriptor.UncompressedSize = Cache->UncompressedSize;
    BLOBDescriptor.CompressedSize = Cache->DataSize;
    PBlobData = Cache->BlobData;
}

// Copies the caller's compressed bytes into a new modified entry, so the caller keeps its buffer.
// A negative size counts as 0, and size 0 sets the field to null.
void TQVNDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(int32_t, uint8_t* RecordBuffer, int32_t FieldNo,
                                                            TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                            uint8_t*& PBlobData) {
    CheckedBlobField(RecordBuffer, FieldNo);
    const int64_t Size = std::max<int64_t>(BLOBDescriptor.CompressedSize, 0);
    if (Size > 0 && !PBlobData) throw EQVNException(20161, "Pointer is nil");
    TBlobData Data(Size);
    // Copied before the old entry is freed below: PBlobData may be the pointer
    // GetDirectBlobInfoFromRecordBuffer returned for this same field, which points into that
    // entry.
    if (Size > 0) std::memcpy(Data.Data(), PBlobData, static_cast<size_t>(Size));
    TCachePtr Cache(new TQVNDiskBLOBCache);
    Cache->NumBlocks = BLOBDescriptor.NumBlocks;
    Cache->UncompressedSize = BLOBDescriptor.UncompressedSize;
    Cache->Modified = true;
    Data.MoveInto(*Cache);
    FreeCache(RecordBuffer, FieldNo, true);
    CreateCache(RecordBuffer, FieldNo, std::move(Cache));
    SetBufferBit(Size == 0, FieldNo, RecordBuffer);
}

// ---------------------------------------------------------------------------
// BLOB manager: values by id

bool TQVNDiskBlobManager::IsSmallBlob(int64_t DataSize) const {
    // The 24 bytes are the 2-byte entry count and one 22-byte header. With 4000 data bytes a page,
    // a value of 3975 is small and one of 3976 goes to pages of its own, though it would just fit.
    // AddBlob can therefore place any small value on an empty page.
    return DataSize + 24 < int64_t{LPageManager->PageDataSize()};
}

// Any failure, a page of another type included, says "small".
bool TQVNDiskBlobManager::IsLargeBlob(int32_t SessionID, const TQVNPageItemID& BlobID) {
    try {
        const TPageGuard Page = TakeBlobPage(SessionID, BlobID.PageNo);
        const int64_t DataSize = ReadUnaligned<int64_t>(Page->PageData() + 6);
        const int64_t PageCount = ReadUnaligned<int32_t>(Page->PageData() + 28);
        const int64_t PageDataSize = LPageManager->PageDataSize();
        // Tests whether the size suits the page count. The first page gives up room to its
        // headers, so the lower bound is two pages down, not one: with 1000 data bytes a page and
        // a count of 3, sizes from 1001 to 2999 pass. On a shared page these bytes are something
        // else, so the answer is a guess that Dispatch backs up with a second try.
        return (PageCount - 2) * PageDataSize < DataSize && DataSize < PageCount * PageDataSize;
    } catch (...) {
        return false;
    }
}

template <class Small, class Large>
void TQVNDiskBlobManager::Dispatch(int32_t SessionID, const TQVNPageItemID& BlobID, Small&& SmallWork,
                                   Large&& LargeWork) {
    // The item number tells the two storage forms apart, except for kAmbiguousItemNo, which may
    // stand for either. There the guess of IsLargeBlob decides which is tried first and a failure
    // leads to the other; if both fail, the caller gets the second error. Work passed in should
    // therefore do its checks before it changes a page.
    if (BlobID.ItemNo == kLargeBlobItemNo) return LargeWork();
    if (BlobID.ItemNo != kAmbiguousItemNo) return SmallWork();
    if (IsLargeBlob(SessionID, BlobID)) {
        try {
            LargeWork();
        } catch (...) {
            SmallWork();
        }
    } else {
        try {
            SmallWork();
        } catch (...) {
            LargeWork();
        }
    }
}

void TQVNDiskBlobManager::ReadBlobByID(int32_t SessionID, const TQVNPageItemID& BlobID, TQVNDiskBLOBCache& BlobCache) {
    Dispatch(
        SessionID, BlobID, [&] { ReadSmallBlob(SessionID, BlobID, BlobCache); },
        [&] { ReadLargeBlob(SessionID, BlobID, BlobCache); });
}

void TQVNDiskBlobManager::DeleteBlobByID(int32_t SessionID, TQVNPageItemID& BlobID) {
    Dispatch(
        SessionID, BlobID, [&] { DeleteSmallBlob(SessionID, BlobID); }, [&] { DeleteLargeBlob(SessionID, BlobID); });
    // Resets the caller's id so that it no longer names the deleted value; WriteBlob stores this
    // when no new value follows.
    BlobID = {-1, 0xFFFF};
}

TQVNPageItemID TQVNDiskBlobManager::StoreBlob(int32_t SessionID, const TQVNDiskBLOBCache& BlobCache) {
    // The choice goes by the compressed size, as those are the bytes that take up page space.
    return IsSmallBlob(BlobCache.DataSize) ? StoreSmallBlob(SessionID, BlobCache)
                                           : StoreLargeBlob(SessionID, BlobCache);
}

void TQVNDiskBlobManager::ReadSmallBlob(int32_t SessionID, const TQVNPageItemID& BlobID, TQVNDiskBLOBCache& BlobCache) {
    const TPageGuard Page = TakeBlobPage(SessionID, BlobID.PageNo);
    TQVNSmallBlobPage(Page.Get()).ReadBlob(BlobCache, BlobID);
}

// Takes the entry off its page, frees the page when that was its last entry, and gives the space
// back to the page index.
void TQVNDiskBlobManager::DeleteSmallBlob(int32_t SessionID, const TQVNPageItemID& BlobID) {
    int32_t BlobSize = 0;
    bool PageEmpty = false;
    {
        const TPageGuard Page = TakeBlobPage(SessionID, BlobID.PageNo);
        TQVNSmallBlobPage BlobPage(Page.Get());
        BlobPage.DeleteBlob(BlobID, BlobSize);
        Page->SetIsDirty(true);
        PageEmpty = BlobPage.BlobCount() == 0;
    }
    // The block above has ended, so this method no longer holds the page when it is removed.
    if (PageEmpty) LPageManager->RemovePage(SessionID, BlobID.PageNo);
    // BlobSize includes the header, as it does when StoreSmallBlob adds to the index, so the two
    // amounts cancel out. The index is told even when the page itself is gone.
    FBlobPageIndex->DeleteBlob(SessionID, BlobSize, BlobID.PageNo);
}

// Puts the value on a page the index finds room on, or on a new page. The index hears of the new
// bytes after they are on the page, so a refused value leaves its counts unchanged.
TQVNPageItemID TQVNDiskBlobManager::StoreSmallBlob(int32_t SessionID, const TQVNDiskBLOBCache& BlobCache) {
    const int32_t BlobSize = static_cast<int32_t>(BlobCache.DataSize + TQVNDiskBlobHeader::kSize);
    int32_t PageNo = -1;
    TPageGuard Page = FBlobPageIndex->FindPageForNewBlob(SessionID, BlobSize, PageNo) ? TakeBlobPage(SessionID, PageNo)
                                                                                      : AddBlobPage(SessionID);
    // For a new page this is the first time its number is known; for a found page it stays the
    // same.
    PageNo = Page->PageNo();
    TQVNPageItemID BlobID;
    TQVNSmallBlobPage BlobPage(Page.Get());
    try {
        BlobPage.AddBlob(BlobCache, BlobID, -1);
    } catch (const EQVNException& e) {
        if (e.NativeError != 20290) throw;
        // Raised again, with what the index holds for the page.
        BlobPage.AddBlob(BlobCache, BlobID, FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, PageNo));
    }
    Page->SetIsDirty(true);
    // The work on the page is done, so it goes back before the index update starts.
    Page.Reset();
    FBlobPageIndex->AddBlob(SessionID, BlobSize, PageNo);
    return BlobID;
}

// The first page holds the header, the place of the page list, and data from kLargeBlobDataOffset
// on; further pages are filled with data from byte 0. The numbers of the data pages follow as a
// list, chained over more pages if needed. Taking 1000 data bytes a page and a data offset of 32,
// a value of 2500 is split into 968, 1000 and 532 bytes.
TQVNPageItemID TQVNDiskBlobManager::StoreLargeBlob(int32_t SessionID, const TQVNDiskBLOBCache& BlobCache) {
    const int64_t PageDataSize = LPageManager->PageDataSize();
    const int64_t DataSize = BlobCache.DataSize;
    TPageGuard First = AddBlobPage(SessionID);
    // The header's ItemNo stays unwritten: large BLOBs have none.
    uint8_t Header[TQVNDiskBlobHeader::kSize];
    TQVNDiskBlobHeader{0, BlobCache.NumBlocks, DataSize, BlobCache.UncompressedSize}.Write(Header);
    std::memcpy(First->PageData() + 2, Header + 2, TQVNDiskBlobHeader::kSize - 2);
    First->SetIsDirty(true);

    std::vector<int32_t> DataPages{First->PageNo()};
    int64_t Copied = std::min(DataSize, PageDataSize - kLargeBlobDataOffset);
    if (Copied > 0) std::memcpy(First->PageData() + kLargeBlobDataOffset, BlobCache.BlobData, static_cast<size_t>(Copied));
    // Keeps the last data page held after the loop, because the list may begin on it. Moving the
    // next page in returns the one before.
    TPageGuard Last;
    while (Copied < DataSize) {
        TPageGuard Next = AddBlobPage(SessionID);
        const int64_t Count = std::min(DataSize - Copied, PageDataSize);
        std::memcpy(Next->PageData(), BlobCache.BlobData + Copied, static_cast<size_t>(Count));
        Next->SetIsDirty(true);
        DataPages.push_back(Next->PageNo());
        Copied += Count;
        Last = std::move(Next);
    }

    // The list goes on after the last data byte, or on a new page when the
    // data fills its last page.
    const int64_t DataEnd = DataSize + kLargeBlobDataOffset - int64_t(DataPages.size() - 1) * PageDataSize;
    // Without further data pages the first page is also the last.
    TQVNPage* Current = Last.Get() ? Last.Get() : First.Get();
    TPageGuard ListPage;
    int64_t Start = DataEnd;
    if (DataEnd == PageDataSize) {
        ListPage = AddBlobPage(SessionID);
        Current = ListPage.Get();
        Start = 0;
    }
    TQVNDiskBlobPageList List;
    List.ListPageNo = Current->PageNo();
    List.ListOffset = static_cast<uint16_t>(Start);
    List.PageCount = static_cast<int32_t>(DataPages.size());
    size_t Written = 0;
    for (;;) {
        // Can be 0 when fewer than 4 bytes are left after the data. Nothing is written there then,
        // and the list goes on with the next page in the chain; the reader computes the same 0.
        const size_t Room = static_cast<size_t>((PageDataSize - Start) / 4);
        const size_t Count = std::min(Room, DataPages.size() - Written);
        for (size_t i = 0; i < Count; ++i)
            WriteUnaligned<int32_t>(Current->PageData() + Start + 4 * int64_t(i), DataPages[Written + i]);
        Written += Count;
        Current->SetIsDirty(true);
        if (Written == DataPages.size()) break;
        TPageGuard Next = AddBlobPage(SessionID);
        // The link is set before the guard moves on, since that move may return the page Current
        // points to.
        Current->SetNextPageNo(Next->PageNo());
        ListPage = std::move(Next);
        Current = ListPage.Get();
        Start = 0;
    }
    // Written once the whole list is in place, which is why the first page is held to the end.
    List.Write(First->PageData() + TQVNDiskBlobPageList::kOffset);
    return {First->PageNo(), kLargeBlobItemNo};
}

// Every count, size and link is checked before it is used: the pages named
// are in the file, none twice, the chain neither ends early, runs on, nor
// loops, and the page count is the one the size needs.
TQVNDiskBlobManager::TLargeBlobPages TQVNDiskBlobManager::ReadLargeBlobPages(int32_t SessionID, int32_t FirstPageNo) {
    const int64_t PageDataSize = LPageManager->PageDataSize();
    // The count this process knows, read again from the file (under the
    // header lock other processes' commits hold) only before refusing.
    auto* DiskPages = dynamic_cast<TQVNDiskPageManager*>(LPageManager);
    int64_t FilePageCount = DiskPages ? DiskPages->DBHeader()->TotalPageCount : LPageManager->GetPageCount();
    bool CountIsFresh = !DiskPages;
    // Compares with the known count first and fetches a fresh one at most once per call, so a
    // value on pages another process has added is not refused because of an old count.
    const auto BelowPageCount = [&](int64_t Value) {
        if (Value < FilePageCount) return true;
        if (!CountIsFresh) {
            FilePageCount = LPageManager->GetPageCount();
            CountIsFresh = true;
        }
        return Value < FilePageCount;
    };
    // Page 0 is not accepted as a BLOB page, and neither are negative numbers.
    const auto InFile = [&](int64_t PageNo) { return PageNo >= 1 && BelowPageCount(PageNo); };
    TLargeBlobPages Pages;
    TQVNDiskBlobPageList List;
    {
        // The block returns the first page before the list is walked; the list may start on that
        // same page, which is then taken again.
        const TPageGuard First = TakeBlobPage(SessionID, FirstPageNo);
        Pages.Header = TQVNDiskBlobHeader::Read(First->PageData());
        List = TQVNDiskBlobPageList::Read(First->PageData() + TQVNDiskBlobPageList::kOffset);
    }
    const int64_t DataSize = Pages.Header.DataSize;
    const int64_t PageCount = List.PageCount;
    if (DataSize < 0 || PageCount < 1 || !BelowPageCount(PageCount)) RaiseCannotFindBlob();
    // The size must need exactly PageCount pages. Taking 1000 data bytes a page, a data offset of
    // 32 and a count of 3, sizes from 1969 to 2968 pass; 1968 would fit on two pages and 2969
    // would need a fourth.
    if (DataSize > PageCount * PageDataSize - kLargeBlobDataOffset ||
        DataSize + kLargeBlobDataOffset <= (PageCount - 1) * PageDataSize)
        RaiseCannotFindBlob();
    if (List.ListOffset > PageDataSize || !InFile(List.ListPageNo)) RaiseCannotFindBlob();

    // The count has been checked against the file by now, so a damaged one cannot ask for an
    // absurd amount of memory.
    Pages.DataPages.reserve(static_cast<size_t>(PageCount));
    std::unordered_set<int32_t> Visited;
    int32_t PageNo = List.ListPageNo;
    int64_t Start = List.ListOffset;
    for (;;) {
        // A page seen before means the chain loops; without this test a page that yields no
        // numbers could keep the walk going forever.
        if (!Visited.insert(PageNo).second) RaiseCannotFindBlob();
        Pages.ListPages.push_back(PageNo);
        const TPageGuard Page = TakeBlobPage(SessionID, PageNo);
        const int64_t Count = std::min((PageDataSize - Start) / 4, PageCount - int64_t(Pages.DataPages.size()));
        for (int64_t i = 0; i < Count; ++i) {
            const int32_t No = ReadUnaligned<int32_t>(Page->PageData() + Start + 4 * i);
            if (!InFile(No)) RaiseCannotFindBlob();
            Pages.DataPages.push_back(No);
        }
        const int32_t Next = Page->NextPageNo();
        if (int64_t(Pages.DataPages.size()) == PageCount) {
            // With the numbers complete, the chain must end here; a further link means the list
            // and the count disagree.
            if (Next != -1) RaiseCannotFindBlob();
            break;
        }
        if (!InFile(Next)) RaiseCannotFindBlob();
        PageNo = Next;
        Start = 0;
    }

    // The list starts with the page that holds the header, as StoreLargeBlob writes it.
    if (Pages.DataPages.front() != FirstPageNo) RaiseCannotFindBlob();
    // Sorted in a copy, because the order of DataPages is the order of the value's bytes.
    std::vector<int32_t> Sorted = Pages.DataPages;
    std::sort(Sorted.begin(), Sorted.end());
    if (std::adjacent_find(Sorted.begin(), Sorted.end()) != Sorted.end()) RaiseCannotFindBlob();
    for (size_t i = 0; i < Pages.ListPages.size(); ++i) {
        const int32_t ListPageNo = Pages.ListPages[i];
        // The one overlap allowed: the list may begin on the last data page, behind the data. Any
        // other page in both roles is refused, as DeleteLargeBlob would remove it twice.
        if (i == 0 && ListPageNo == Pages.DataPages.back()) continue;
        if (std::binary_search(Sorted.begin(), Sorted.end(), ListPageNo)) RaiseCannotFindBlob();
    }
    return Pages;
}

// Joins the data pages in list order into one buffer. BlobCache is changed after the last page was
// copied, so a failure part way leaves it as it was, which matters when Dispatch then tries the
// small form.
void TQVNDiskBlobManager::ReadLargeBlob(int32_t SessionID, const TQVNPageItemID& BlobID, TQVNDiskBLOBCache& BlobCache) {
    const TLargeBlobPages Pages = ReadLargeBlobPages(SessionID, BlobID.PageNo);
    const int64_t PageDataSize = LPageManager->PageDataSize();
    const int64_t DataSize = Pages.Header.DataSize;
    TBlobData Data(DataSize);
    int64_t Copied = 0;
    for (size_t i = 0; i < Pages.DataPages.size() && Copied < DataSize; ++i) {
        // The first page's data starts behind its header and list place, that of the others at
        // byte 0.
        const int64_t Start = i == 0 ? kLargeBlobDataOffset : 0;
        const int64_t Count = std::min(DataSize - Copied, PageDataSize - Start);
        const TPageGuard Page = TakeBlobPage(SessionID, Pages.DataPages[i]);
        std::memcpy(Data.Data() + Copied, Page->PageData() + Start, static_cast<size_t>(Count));
        Copied += Count;
    }
    BlobCache.NumBlocks = Pages.Header.NumBlocks;
    BlobCache.UncompressedSize = Pages.Header.UncompressedSize;
    BlobCache.Modified = false;
    Data.MoveInto(BlobCache);
}

// Every data page is seen to be a live BLOB page before the first one is
// released: a damaged list must not free a page something else owns.
void TQVNDiskBlobManager::DeleteLargeBlob(int32_t SessionID, const TQVNPageItemID& BlobID) {
    const TLargeBlobPages Pages = ReadLargeBlobPages(SessionID, BlobID.PageNo);
    // Each page is taken just for the checks in TakeBlobPage and returned at once. The first page
    // and the list pages went through them in ReadLargeBlobPages.
    for (size_t i = 1; i < Pages.DataPages.size(); ++i) TakeBlobPage(SessionID, Pages.DataPages[i]);
    for (int32_t PageNo : Pages.DataPages) LPageManager->RemovePage(SessionID, PageNo);
    // When the list begins on the last data page, that page was removed by the loop above and is
    // skipped here.
    for (size_t i = 0; i < Pages.ListPages.size(); ++i)
        if (i != 0 || Pages.ListPages[i] != Pages.DataPages.back())
            LPageManager->RemovePage(SessionID, Pages.ListPages[i]);
}
