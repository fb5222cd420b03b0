#pragma once
// The BLOB values of a memory table. A record's BLOB slot holds a handle,
// not an address: record buffers are copied freely (cursor buffers, scratch
// buffers, a second cursor's older copy), so a copy may outlive the value it
// names. A handle is a block number and the block's generation; releasing a
// block moves its generation on, so a stale, released or garbage handle is
// refused instead of reaching freed memory.
#include <cstdint>
#include <vector>

// Thread safety: none of its own; its table's lock serialises the callers.
class TQVNMemoryBlobBlocks {
public:
    // 0 names no block.
    using THandle = uint64_t;

    TQVNMemoryBlobBlocks() = default;
    TQVNMemoryBlobBlocks(const TQVNMemoryBlobBlocks&) = delete;
    TQVNMemoryBlobBlocks& operator=(const TQVNMemoryBlobBlocks&) = delete;

    // A zero-filled block of Size bytes (EIntOverflow beyond the engine's
    // 32-bit block sizes).
    THandle Allocate(int64_t Size);
    bool IsValid(THandle Handle) const;
    // The block's bytes; a handle that names no live block raises
    // NilPointerCode "Nil pointer occured".
    uint8_t* Data(THandle Handle, int32_t NilPointerCode);
    int64_t Size(THandle Handle, int32_t NilPointerCode) const;
    // Frees the block; its handle and every copy of it become invalid. The
    // same refusal as Data for a handle without a live block.
    void Release(THandle Handle, int32_t NilPointerCode);
    // Every block freed, every handle invalid.
    void Clear();
    int32_t LiveCount() const { return FLiveCount; }

    // A handle in a record buffer's slot, little-endian.
    static THandle ReadHandle(const uint8_t* Slot);
    static void WriteHandle(uint8_t* Slot, THandle Handle);

private:
    struct TBlock {
        std::vector<uint8_t> Bytes;
        uint32_t Generation = 1;
        bool Live = false;
    };
    const TBlock* Find(THandle Handle) const;
    const TBlock& Checked(THandle Handle, int32_t NilPointerCode) const;

    std::vector<TBlock> FBlocks;
    std::vector<uint32_t> FFreeBlocks;
    int32_t FLiveCount = 0;
};
