// Handles of memory-table BLOB blocks: the low 32 bits are the block number
// plus one (so that 0 is no handle), the high 32 bits the generation.
#include "db/storage/QVNMemoryBlobBlocks.h"

#include <limits>

#include "db/foundation/QVNException.h"
#include "platform/os/Exception.h"

namespace {

// The number returned is still one above the block's index. Handle 0x0000000300000005 gives number
// 5, so index 4, and generation 3.
uint32_t BlockNoOf(TQVNMemoryBlobBlocks::THandle Handle) { return static_cast<uint32_t>(Handle & 0xFFFFFFFFu); }
uint32_t GenerationOf(TQVNMemoryBlobBlocks::THandle Handle) { return static_cast<uint32_t>(Handle >> 32); }

}  // namespace

TQVNMemoryBlobBlocks::THandle TQVNMemoryBlobBlocks::Allocate(int64_t Size) {
    if (Size < 0 || Size > std::numeric_limits<int32_t>::max()) throw platform::EIntOverflow();
    uint32_t BlockNo;
    // The block released last is reused first. Its generation moved on at release, so the new
    // handle differs from the old one.
    if (!FFreeBlocks.empty()) {
        BlockNo = FFreeBlocks.back();
        FFreeBlocks.pop_back();
    } else {
        // The limit keeps BlockNo + 1 within the low 32 bits of the handle.
        if (FBlocks.size() >= std::numeric_limits<uint32_t>::max() - 1) throw platform::EIntOverflow();
        BlockNo = static_cast<uint32_t>(FBlocks.size());
        FBlocks.emplace_back();
    }
    // The reference is taken only after emplace_back, which may move the elements.
    TBlock& Block = FBlocks[BlockNo];
    try {
        Block.Bytes.assign(static_cast<size_t>(Size), 0);
    } catch (...) {
        // The block is not live yet, so it goes back on the free list and its number is not lost.
        FFreeBlocks.push_back(BlockNo);
        throw;
    }
    Block.Live = true;
    ++FLiveCount;
    return (static_cast<THandle>(Block.Generation) << 32) | (static_cast<THandle>(BlockNo) + 1);
}

const TQVNMemoryBlobBlocks::TBlock* TQVNMemoryBlobBlocks::Find(THandle Handle) const {
    const uint32_t Number = BlockNoOf(Handle);
    if (Number == 0 || Number > FBlocks.size()) return nullptr;
    const TBlock& Block = FBlocks[Number - 1];
    // Both tests are needed. Say index 0 is released at generation 1 and reused at 2: it is live
    // again, but the old handle 0x100000001 still carries 1 and is refused.
    return Block.Live && Block.Generation == GenerationOf(Handle) ? &Block : nullptr;
}

const TQVNMemoryBlobBlocks::TBlock& TQVNMemoryBlobBlocks::Checked(THandle Handle, int32_t NilPointerCode) const {
    const TBlock* Block = Find(Handle);
    if (!Block) throw EQVNException(NilPointerCode, "Nil pointer occured");
    return *Block;
}

bool TQVNMemoryBlobBlocks::IsValid(THandle Handle) const { return Find(Handle) != nullptr; }

uint8_t* TQVNMemoryBlobBlocks::Data(THandle Handle, int32_t NilPointerCode) {
    // The pointer survives growth of FBlocks, whose elements move their vectors, but not Release
    // or Clear of the block.
    return const_cast<TBlock&>(Checked(Handle, NilPointerCode)).Bytes.data();
}

int64_t TQVNMemoryBlobBlocks::Size(THandle Handle, int32_t NilPointerCode) const {
    return static_cast<int64_t>(Checked(Handle, NilPointerCode).Bytes.size());
}

void TQVNMemoryBlobBlocks::Release(THandle Handle, int32_t NilPointerCode) {
    TBlock& Block = const_cast<TBlock&>(Checked(Handle, NilPointerCode));
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(Block.Bytes);
    Block.Live = false;
    // Generation 0 never appears in a handle, so a zero-filled slot is never
    // mistaken for a block.
    if (++Block.Generation == 0) Block.Generation = 1;
    --FLiveCount;
    FFreeBlocks.push_back(BlockNoOf(Handle) - 1);
}

void TQVNMemoryBlobBlocks::Clear() {
    // FBlocks keeps its entries because they hold the generations. Starting over at generation 1
    // would let old handles match new blocks. The free list is emptied first so that each index
    // enters it once.
    FFreeBlocks.clear();
    for (uint32_t i = 0; i < FBlocks.size(); ++i) {
        TBlock& Block = FBlocks[i];
        if (Block.Live) {
            std::vector<uint8_t>().swap(Block.Bytes);
            Block.Live = false;
            if (++Block.Generation == 0) Block.Generation = 1;
        }
        FFreeBlocks.push_back(i);
    }
    FLiveCount = 0;
}

TQVNMemoryBlobBlocks::THandle TQVNMemoryBlobBlocks::ReadHandle(const uint8_t* Slot) {
    THandle Handle = 0;
    // Building the value byte by byte works for any host byte order and for an unaligned slot.
    for (int i = 7; i >= 0; --i) Handle = (Handle << 8) | Slot[i];
    return Handle;
}

void TQVNMemoryBlobBlocks::WriteHandle(uint8_t* Slot, THandle Handle) {
    for (int i = 0; i < 8; ++i) Slot[i] = static_cast<uint8_t>(Handle >> (8 * i));
}
