// Pages in blocks of the engine allocator, and pages split between memory and
// a temporary page file.
#include "db/storage/QVNMemoryPageManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"

namespace {

// Stream codes, write and read, in the order of the fields.
constexpr int32_t kWriteAllocatedPageCount = 10362;
constexpr int32_t kWriteLastAllocatedPageNo = 10363;
constexpr int32_t kWriteAllocateBy = 10364;
constexpr int32_t kWritePageSize = 10365;
constexpr int32_t kWritePageHeaderSize = 10366;
constexpr int32_t kWritePageCount = 10367;
constexpr int32_t kWritePages = 10368;
// Each read code is its write code plus 7, so 10362 and 10369 both concern the allocated page
// count, and 10368 and 10375 the pages.
constexpr int32_t kReadAllocatedPageCount = 10369;
constexpr int32_t kReadLastAllocatedPageNo = 10370;
constexpr int32_t kReadAllocateBy = 10371;
constexpr int32_t kReadPageSize = 10372;
constexpr int32_t kReadPageHeaderSize = 10373;
constexpr int32_t kReadPageCount = 10374;
constexpr int32_t kReadPages = 10375;

// Shared by several checks, so the code tells the cases apart: 10392 and 10393 are a read and a
// write in the memory manager, 10396 and 10397 the same in the temporary one.
const char* const kNotInUse = "Page allocation not released";

// Blocks of the engine allocator held until they are handed over; freed
// otherwise, so a failure part-way leaks nothing.
class TBlockList {
public:
    TBlockList() = default;
    // A copy would hold the same pointers, and both destructors would then free the same blocks.
    TBlockList(const TBlockList&) = delete;
    TBlockList& operator=(const TBlockList&) = delete;
    ~TBlockList() {
        for (uint8_t*& b : FBlocks) {
            try {
                QVNMemoryManager().FreeAndNillMem(b);
            } catch (...) {
                // A damaged block guard cannot be reported from here.
            }
        }
    }

    void Allocate(int64_t Count, int32_t Size) {
        // Room is made before the first block exists. Otherwise a push_back that failed to grow
        // would lose the block AllocMem had just returned.
        FBlocks.reserve(static_cast<size_t>(Count));
        for (int64_t i = 0; i < Count; ++i)
            FBlocks.push_back(static_cast<uint8_t*>(QVNMemoryManager().AllocMem(Size)));
    }
    uint8_t* operator[](size_t I) const { return FBlocks[I]; }
    // Appends the blocks to Target, which has room for them.
    void MoveTo(std::vector<uint8_t*>& Target) {
        Target.insert(Target.end(), FBlocks.begin(), FBlocks.end());
        // Ownership passes here: with the list empty, the destructor has nothing left to free.
        FBlocks.clear();
    }

private:
    std::vector<uint8_t*> FBlocks;
};

// Reads the stream's fields one by one; a field cut short or out of range
// raises its own code with the checked read's message.
class TFieldReader {
public:
    explicit TFieldReader(platform::TStream& Stream) : FStream(Stream) {}

    template <typename T>
    T Read(int32_t Code) {
        uint8_t bytes[sizeof(T)];
        // The position is kept from before the read, so that a later Check reports where the bad
        // field starts, not where the stream stands after it.
        FPosition = FStream.Position();
        FSize = sizeof(T);
        CheckedStreamRead(bytes, sizeof(T), FStream, Code);
        return ReadUnaligned<T>(bytes);
    }
    // Checks the field read last.
    void Check(bool Valid, int32_t Code) {
        // Both sizes are the field's size because the bytes did arrive in full; only the value was
        // out of range.
        if (!Valid) Raise(Code, FPosition, FSize, FSize);
    }
    [[noreturn]] void Raise(int32_t Code, int64_t Position, int64_t BlockSize, int64_t BytesRead) {
        throw EQVNException(Code,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                            {static_cast<long long>(Position), static_cast<long long>(FStream.GetSize()),
                             static_cast<long long>(BlockSize), static_cast<long long>(BytesRead)});
    }

private:
    platform::TStream& FStream;
    int64_t FPosition = 0;
    int32_t FSize = 0;
};

// Callers name T explicitly, so the width in the stream is set by the call and has to match the
// Read of the same field in LoadFromStream.
template <typename T>
void WriteField(platform::TStream& Stream, T Value, int32_t Code) {
    uint8_t bytes[sizeof(T)];
    WriteUnaligned<T>(bytes, Value);
    CheckedStreamWrite(bytes, sizeof(T), Stream, Code);
}

// The range is tested before GetBit, so a negative number or one past the map's end counts as not
// in use instead of reaching the map.
bool BitInUse(const TQVNBitsArray& Map, int32_t PageNo) {
    return PageNo >= 0 && PageNo < Map.Size() && Map.GetBit(PageNo);
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory page manager

TQVNMemoryPageManager::TQVNMemoryPageManager() : FAllocatedPageMap(std::make_unique<TQVNBitsArray>()) {
    FPageSize = kPageSize;
    FPageHeaderSize = 0;
    FPageDataSize = kPageSize;
    // A cached page borrows its block, so keeping it costs a page object;
    // evicting it costs a scan of the cache now and a new object and read
    // at the next visit. Every page stays cached.
    FCacheCapacity = std::numeric_limits<int32_t>::max();
}

TQVNMemoryPageManager::~TQVNMemoryPageManager() { FreeBlocks(); }

// Pages that borrowed one of these blocks point to freed memory afterwards, so they have to be
// dropped first, as LoadFromStream does with the shared pages.
void TQVNMemoryPageManager::FreeBlocks() noexcept {
    for (uint8_t*& b : FDataPtrs) {
        try {
            QVNMemoryManager().FreeAndNillMem(b);
        } catch (...) {
            // A damaged block guard cannot be reported from here.
        }
    }
    FDataPtrs.clear();
}

void TQVNMemoryPageManager::Clear() noexcept {
    FreeBlocks();
    try {
        FAllocatedPageMap->SetSize(0);
    } catch (...) {
        // Should resizing the old map fail, a new empty one takes its place, so the map never
        // describes blocks that are already gone.
        FAllocatedPageMap = std::make_unique<TQVNBitsArray>();
    }
    FAllocatedPageCount = 0;
    FAllocateBy = kDefaultAllocateBy;
    LastAllocatedPageNo = 0;
    FPageCount = 0;
}

bool TQVNMemoryPageManager::IsPageInUse(int32_t PageNo) const { return BitInUse(*FAllocatedPageMap, PageNo); }

// Takes a free number whose block already exists if there is one, and otherwise grows the blocks
// and the map. The page is then pointed straight at the block, without a copy.
void TQVNMemoryPageManager::InternalAddPage(TQVNPage* APage) {
    int32_t no = 0;
    const bool full = FAllocatedPageMap->NonZeroBitCount() == FAllocatedPageCount;
    // The last number is 0 both with no blocks and with only page 0 given out, so the count of
    // blocks decides between them. When the map is full the last number is the highest one, and
    // the next lies just past the blocks.
    if (full || !FAllocatedPageMap->FindBit(false, no)) no = FAllocatedPageCount == 0 ? 0 : LastAllocatedPageNo + 1;
    // With 10 blocks, all in use, and FAllocateBy at 4, no is 10 and grown is max(11, 14) = 14, so
    // four blocks are added. The 64-bit sums cannot overflow before the cap is applied.
    if (no >= FAllocatedPageCount) {
        // Blocks and map grow together, or not at all.
        const int64_t grown = std::min<int64_t>(std::max<int64_t>(int64_t(no) + 1, int64_t(FAllocatedPageCount) + FAllocateBy),
                                                std::numeric_limits<int32_t>::max());
        if (no >= grown) throw EQVNException(20064, "Invalid page number");
        TBlockList blocks;
        blocks.Allocate(grown - FAllocatedPageCount, kPageSize);
        // The steps that can fail come before MoveTo. If reserve or SetSize raises, the new blocks
        // are freed by their list and the page count is unchanged.
        FDataPtrs.reserve(static_cast<size_t>(grown));
        FAllocatedPageMap->SetSize(static_cast<int32_t>(grown));
        blocks.MoveTo(FDataPtrs);
        FAllocatedPageCount = static_cast<int32_t>(grown);
    }
    // Kept as a guard of the bookkeeping, though the number chosen above is
    // never one in use.
    if (no < FPageCount && FAllocatedPageMap->GetBit(no)) throw EQVNException(20037, kNotInUse);
    ++FPageCount;
    FAllocatedPageMap->SetBit(no, true);
    LastAllocatedPageNo = std::max(LastAllocatedPageNo, no);
    APage->FreeAndNilPageBuffer();
    APage->SetPageNo(no);
    APage->SetPageBuffer(FDataPtrs[static_cast<size_t>(no)]);
    // The block stays the manager's; a page that took itself for the owner would free memory that
    // FDataPtrs still lists.
    APage->SetOwnBuffer(false);
}

// Only the bit is cleared. The block and LastAllocatedPageNo stay as they are, so a later
// InternalAddPage can hand the number out again without allocating. A second removal of the same
// page does nothing, which keeps FPageCount right.
void TQVNMemoryPageManager::InternalRemovePage(int32_t PageNo) {
    if (!IsPageInUse(PageNo)) return;
    --FPageCount;
    FAllocatedPageMap->SetBit(PageNo, false);
}

// Nothing is copied: the page gets the block itself, so changes made through its buffer are in the
// store at once.
bool TQVNMemoryPageManager::InternalReadPage(TQVNPage* APage) {
    if (!IsPageInUse(APage->PageNo())) throw EQVNException(10392, kNotInUse);
    APage->FreeAndNilPageBuffer();
    APage->SetPageBuffer(FDataPtrs[static_cast<size_t>(APage->PageNo())]);
    APage->SetOwnBuffer(false);
    return true;
}

void TQVNMemoryPageManager::InternalWritePage(TQVNPage* APage) {
    if (!IsPageInUse(APage->PageNo())) throw EQVNException(10393, kNotInUse);
    uint8_t* block = FDataPtrs[static_cast<size_t>(APage->PageNo())];
    // A page that borrows the block has nothing to write back, and memcpy must not be given the
    // same memory as source and target. Only a page with a different buffer is copied.
    if (APage->PageBuffer() && APage->PageBuffer() != block) std::memcpy(block, APage->PageBuffer(), kPageSize);
}

void TQVNMemoryPageManager::SaveToStream(platform::TStream& Stream) {
    WriteField<int32_t>(Stream, FAllocatedPageCount, kWriteAllocatedPageCount);
    WriteField<int32_t>(Stream, LastAllocatedPageNo, kWriteLastAllocatedPageNo);
    WriteField<int32_t>(Stream, FAllocateBy, kWriteAllocateBy);
    WriteField<uint16_t>(Stream, FPageSize, kWritePageSize);
    WriteField<uint16_t>(Stream, FPageHeaderSize, kWritePageHeaderSize);
    WriteField<int32_t>(Stream, FPageCount, kWritePageCount);
    FAllocatedPageMap->SaveToStream(Stream);
    // Blocks of free pages are written too, so the part after the map is exactly
    // FAllocatedPageCount pages long, which is the length LoadFromStream expects.
    for (uint8_t* block : FDataPtrs) CheckedStreamWrite(block, kPageSize, Stream, kWritePages);
}

// Replaces the whole content. The old pages are gone once Clear has run, and the members are set
// only after the stream has been read in full, so a failure in between leaves an empty manager
// rather than a half-loaded one.
void TQVNMemoryPageManager::LoadFromStream(platform::TStream& Stream) {
    if (AnyPageInUse()) throw EQVNException(20152, "Some session pages not released");
    for (const TQVNSessionPageInfo& s : FSessions)
        if (HasChanges(s.SessionID)) throw EQVNException(20097, "Cannot free non-commited pages");
    // Must come before Clear, since cached pages borrow the blocks that Clear frees.
    DropSharedPages();
    Clear();

    TFieldReader reader(Stream);
    const int32_t allocatedPageCount = reader.Read<int32_t>(kReadAllocatedPageCount);
    reader.Check(allocatedPageCount >= 0, kReadAllocatedPageCount);
    const int32_t lastAllocatedPageNo = reader.Read<int32_t>(kReadLastAllocatedPageNo);
    // With 8 blocks the last number may be 0 to 7; with none it has to be 0, the value Clear sets.
    reader.Check(allocatedPageCount == 0 ? lastAllocatedPageNo == 0
                                         : lastAllocatedPageNo >= 0 && lastAllocatedPageNo < allocatedPageCount,
                 kReadLastAllocatedPageNo);
    const int32_t allocateBy = reader.Read<int32_t>(kReadAllocateBy);
    reader.Check(allocateBy >= 1 && allocateBy <= kMaxAllocateBy, kReadAllocateBy);
    // Blocks are allocated and read in units of kPageSize, so a stream with another page size
    // cannot be taken over.
    reader.Check(reader.Read<uint16_t>(kReadPageSize) == kPageSize, kReadPageSize);
    reader.Check(reader.Read<uint16_t>(kReadPageHeaderSize) == 0, kReadPageHeaderSize);
    const int32_t pageCount = reader.Read<int32_t>(kReadPageCount);
    reader.Check(pageCount >= 0 && pageCount <= allocatedPageCount, kReadPageCount);
    const int64_t mapPosition = Stream.Position();

    auto map = std::make_unique<TQVNBitsArray>();
    map->LoadFromStream(Stream);
    // The map is checked against the counts read before it, under their codes.
    if (map->Size() != allocatedPageCount)
        reader.Raise(kReadAllocatedPageCount, mapPosition, 4, 4);
    int32_t highest = 0;
    // No page above the last number may be in use: a last number of 4 with bit 6 set is refused.
    if (map->Find(true, false, 0, highest) && highest > lastAllocatedPageNo)
        reader.Raise(kReadLastAllocatedPageNo, mapPosition, 4, 4);
    if (map->NonZeroBitCount() != pageCount) reader.Raise(kReadPageCount, mapPosition, 4, 4);

    const int64_t pagesPosition = Stream.Position();
    const int64_t pagesSize = int64_t(allocatedPageCount) * kPageSize;
    const int64_t left = std::max<int64_t>(0, Stream.GetSize() - pagesPosition);
    // Compared before anything is allocated: a count of 100 with only 40 pages left in the stream
    // raises here instead of first claiming memory for 100 blocks.
    if (pagesSize > left) reader.Raise(kReadPages, pagesPosition, pagesSize, left);
    TBlockList blocks;
    blocks.Allocate(allocatedPageCount, kPageSize);
    for (int32_t i = 0; i < allocatedPageCount; ++i)
        CheckedStreamRead(blocks[static_cast<size_t>(i)], kPageSize, Stream, kReadPages);

    // With the room reserved, MoveTo and the assignments after it have no allocation left that
    // could fail, so the members change together.
    FDataPtrs.reserve(static_cast<size_t>(allocatedPageCount));
    blocks.MoveTo(FDataPtrs);
    FAllocatedPageMap = std::move(map);
    FAllocatedPageCount = allocatedPageCount;
    FAllocateBy = allocateBy;
    LastAllocatedPageNo = lastAllocatedPageNo;
    FPageCount = pageCount;
}

// ---------------------------------------------------------------------------
// Temporary page manager

TQVNTemporaryPageManager::TQVNTemporaryPageManager(bool DisableTempFiles)
    : FAllocatedPageMap(std::make_unique<TQVNBitsArray>()),
      FMaxMemoryPageCount(MemoryPageBudget(QVNMemoryManager().GetFreeMemorySize())),
      FDisableTempFiles(DisableTempFiles) {
    FPageSize = kPageSize;
    FPageHeaderSize = 0;
    FPageDataSize = kPageSize;
}

TQVNTemporaryPageManager::~TQVNTemporaryPageManager() = default;

// Page numbers are used as they are, without subtracting the pages kept in memory, so page 100
// starts 100 pages into the file. Widening first keeps the product from overflowing 32 bits.
int64_t TQVNTemporaryPageManager::PageFileOffset(int32_t PageNo) { return int64_t(PageNo) * kPageSize; }

// Half as much again as needed: asked for 10 pages, the file becomes 15 long. It then stays that
// size until page 15 needs a sixteenth, which makes it 24.
int64_t TQVNTemporaryPageManager::PageFileGrowSize(int32_t AllocatedPageCount) {
    return int64_t(AllocatedPageCount) * kPageSize * 3 / 2;
}

// A tenth of the free memory, in whole pages: room for 1000 pages gives 100. A negative size gives
// 0, and a huge one is capped at what the int32 result can hold.
int32_t TQVNTemporaryPageManager::MemoryPageBudget(int64_t FreeMemorySize) {
    const int64_t pages = std::max<int64_t>(0, FreeMemorySize / 10 / kPageSize);
    return static_cast<int32_t>(std::min<int64_t>(pages, std::numeric_limits<int32_t>::max()));
}

bool TQVNTemporaryPageManager::IsPageInUse(int32_t PageNo) const { return BitInUse(*FAllocatedPageMap, PageNo); }

TQVNFileStream& TQVNTemporaryPageManager::OpenPageFile() {
    if (!FTempPageFile) FTempPageFile = CreateTempFileStream();
    return *FTempPageFile;
}

// The map usually ends up longer than FAllocatedPageCount; the bits beyond are simply not in use.
// From 0 it grows to 1024, and from 4096, when 4097 are needed, to 6144.
void TQVNTemporaryPageManager::GrowMap(int32_t BitCount) {
    if (BitCount <= FAllocatedPageMap->Size()) return;
    // In steps, so adding page after page does not copy the map each time.
    const int64_t step = std::max<int64_t>(int64_t(FAllocatedPageMap->Size()) / 2, 1024);
    const int64_t size = std::min<int64_t>(std::max<int64_t>(BitCount, int64_t(FAllocatedPageMap->Size()) + step),
                                           std::numeric_limits<int32_t>::max());
    FAllocatedPageMap->SetSize(static_cast<int32_t>(size));
}

// A page that only borrows a memory block gets a buffer of its own, so bytes read from the file do
// not overwrite that block.
void TQVNTemporaryPageManager::OwnPageBuffer(TQVNPage* APage) {
    if (APage->PageBuffer() && APage->OwnBuffer()) return;
    APage->SetPageBuffer(static_cast<uint8_t*>(QVNMemoryManager().AllocMem(kPageSize)));
    APage->SetOwnBuffer(true);
}

// The next unused number decides whether the page goes to the file or to memory. File pages always
// take that number, while the memory manager may hand out a freed one instead.
void TQVNTemporaryPageManager::InternalAddPage(TQVNPage* APage) {
    // Also guarantees that the additions of 1 below cannot overflow.
    if (FAllocatedPageCount == std::numeric_limits<int32_t>::max()) throw EQVNException(20064, "Invalid page number");
    // The map has room for the next number before either kind hands it out.
    GrowMap(FAllocatedPageCount + 1);
    if (IsFilePage(FAllocatedPageCount)) {
        const int32_t no = FAllocatedPageCount;
        TQVNFileStream& file = OpenPageFile();
        // The file is extended before the page is ever written, so a read of a page that was only
        // added still finds a full page of bytes.
        if (file.GetSize() < PageFileOffset(no + 1)) file.SetSize(PageFileGrowSize(no + 1));
        OwnPageBuffer(APage);
        // A spare page's buffer holds the bytes of the page it was.
        APage->ClearPageBuffer();
        APage->SetPageNo(no);
        FAllocatedPageCount = no + 1;
        ++FPageCount;
        FAllocatedPageMap->SetBit(no, true);
        return;
    }
    // Made at the first memory page: many temporary tables never get one.
    if (!FMemoryPageManager) FMemoryPageManager = std::make_unique<TQVNMemoryPageManager>();
    FMemoryPageManager->InternalAddPage(APage);
    const int32_t no = APage->PageNo();
    // The number may be a reused one: if page 2 was freed and comes back while the count is 5, the
    // count has to stay 5.
    FAllocatedPageCount = std::max(FAllocatedPageCount, no + 1);
    ++FPageCount;
    FAllocatedPageMap->SetBit(no, true);
}

void TQVNTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
    if (!IsPageInUse(PageNo)) return;
    --FPageCount;
    FAllocatedPageMap->SetBit(PageNo, false);
    // Memory pages are marked in two maps, this one and the memory manager's, and both must be
    // cleared or the number would never be handed out again. The manager exists here, as it was
    // made when its first page was added.
    if (!IsFilePage(PageNo)) FMemoryPageManager->InternalRemovePage(PageNo);
}

bool TQVNTemporaryPageManager::InternalReadPage(TQVNPage* APage) {
    const int32_t no = APage->PageNo();
    if (!IsPageInUse(no)) throw EQVNException(10396, kNotInUse);
    if (!IsFilePage(no)) return FMemoryPageManager->InternalReadPage(APage);
    if (!FTempPageFile) throw EQVNException(30482, "Invalid pointer");
    // Has to precede the read: the page may have no buffer yet, or one borrowed from the memory
    // manager.
    OwnPageBuffer(APage);
    FTempPageFile->Seek(PageFileOffset(no), platform::SeekOrigin::Beginning);
    FTempPageFile->ReadBuffer(APage->PageBuffer(), kPageSize);
    return true;
}

void TQVNTemporaryPageManager::InternalWritePage(TQVNPage* APage) {
    const int32_t no = APage->PageNo();
    if (!IsPageInUse(no)) throw EQVNException(10397, kNotInUse);
    // The memory manager checks the number against its own map as well, and copies only if the
    // page's buffer is not already the block.
    if (!IsFilePage(no)) {
        FMemoryPageManager->InternalWritePage(APage);
        return;
    }
    TQVNFileStream& file = OpenPageFile();
    file.Seek(PageFileOffset(no), platform::SeekOrigin::Beginning);
    file.WriteBuffer(APage->PageBuffer(), kPageSize);
}
