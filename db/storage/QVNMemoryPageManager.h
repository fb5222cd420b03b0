#pragma once
// The page managers of the memory and temporary storage kinds. The memory
// kind keeps every page in a block of the engine allocator and copies them to
// and from a stream; the temporary kind keeps pages in an inner memory page
// manager up to a tenth of the free memory and the rest in a temporary page
// file.
//
// Invariants (tests in tests/db/storage/MemoryPageManagerTest.cpp and
// TemporaryPageManagerTest.cpp):
//  1. A page number is in use exactly when its bit is set in the allocated
//     page map; PageCount is the number of set bits, so giving back a number
//     that is not in use changes nothing.
//  2. Memory pages work on the stored block itself: a cached page borrows the
//     block, and only a page that took a buffer of its own (an enlarged
//     B-tree page) is copied back when written.
//  3. A stream is loaded only after every count in it was checked against the
//     others and against the bytes left in the stream; a load that fails
//     leaves the manager empty, never half loaded.
//  4. Page-file positions and sizes are 64-bit; file page numbers only grow.
//
// Thread safety: none of their own, as every page manager.
#include <cstdint>
#include <memory>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/storage/QVNPage.h"

class TQVNFileStream;

class TQVNMemoryPageManager : public TQVNPageManager {
public:
    static constexpr int32_t kPageSize = 4096;
    static constexpr int32_t kDefaultAllocateBy = 50;
    // The largest growth step a stream may carry: each step allocates that
    // many blocks at once.
    static constexpr int32_t kMaxAllocateBy = 1024;

    TQVNMemoryPageManager();
    ~TQVNMemoryPageManager() override;

    // Raises 20097 while a session has changes to apply and 20152 while a
    // page is in use: both work on the blocks a load replaces.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) override;
    void InternalAddPage(TQVNPage* APage) override;
    void InternalRemovePage(int32_t PageNo) override;
    bool InternalReadPage(TQVNPage* APage) override;
    void InternalWritePage(TQVNPage* APage) override;

    const TQVNBitsArray& AllocatedPageMap() const { return *FAllocatedPageMap; }
    int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    int32_t AllocateBy() const { return FAllocateBy; }
    int32_t GetLastAllocatedPageNo() const { return LastAllocatedPageNo; }
    bool IsPageInUse(int32_t PageNo) const;

private:
    // Back to the state of a new manager.
    void Clear() noexcept;
    void FreeBlocks() noexcept;

    std::unique_ptr<TQVNBitsArray> FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    int32_t FAllocateBy = kDefaultAllocateBy;
    int32_t LastAllocatedPageNo = 0;
    // One zero-filled block of the engine allocator per page number; as many
    // as the map has bits.
    std::vector<uint8_t*> FDataPtrs;
};

class TQVNTemporaryPageManager : public TQVNPageManager {
public:
    static constexpr int32_t kPageSize = 4096;

    explicit TQVNTemporaryPageManager(bool DisableTempFiles);
    ~TQVNTemporaryPageManager() override;

    void InternalAddPage(TQVNPage* APage) override;
    void InternalRemovePage(int32_t PageNo) override;
    bool InternalReadPage(TQVNPage* APage) override;
    void InternalWritePage(TQVNPage* APage) override;

    // Where a file page lies in the page file.
    static int64_t PageFileOffset(int32_t PageNo);
    // The size the page file is grown to when it is shorter than
    // AllocatedPageCount pages: half as much again, so it is not grown at
    // every page.
    static int64_t PageFileGrowSize(int32_t AllocatedPageCount);
    // Pages kept in memory for a free memory size: a tenth of it.
    static int32_t MemoryPageBudget(int64_t FreeMemorySize);

    bool IsFilePage(int32_t PageNo) const { return !FDisableTempFiles && PageNo >= FMaxMemoryPageCount; }
    bool IsPageInUse(int32_t PageNo) const;
    int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
    bool DisableTempFiles() const { return FDisableTempFiles; }
    // Nil until the first file page.
    const TQVNFileStream* PageFile() const { return FTempPageFile.get(); }

private:
    TQVNFileStream& OpenPageFile();
    void GrowMap(int32_t BitCount);
    // A file page's own buffer, allocated when it has none.
    static void OwnPageBuffer(TQVNPage* APage);

    std::unique_ptr<TQVNBitsArray> FAllocatedPageMap;
    // One above the highest page number handed out.
    int32_t FAllocatedPageCount = 0;
    std::unique_ptr<TQVNFileStream> FTempPageFile;
    int32_t FMaxMemoryPageCount = 0;
    // The memory pages' manager; nil until the first memory page, and then
    // kept: a memory page in use has it.
    std::unique_ptr<TQVNMemoryPageManager> FMemoryPageManager;
    bool FDisableTempFiles;
};
