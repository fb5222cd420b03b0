// Handles of memory-table BLOB blocks: a copy of a handle outliving its
// block is refused with the caller's code, never reaches freed memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "StorageTestUtil.h"
#include "db/storage/QVNMemoryBlobBlocks.h"
#include "platform/os/Exception.h"

using storagetest::NativeErrorOf;
using THandle = TQVNMemoryBlobBlocks::THandle;

namespace {

// Checks the handle table behind BLOB blocks: a block is allocated, reached by its handle,
// released or cleared, and the old handle must then stay dead. Size, Data and Release take an
// error code as last argument, and a refused handle must raise exactly that code. Each test builds
// a table of its own, so block numbers and live counts start fresh. The last tests cover the size
// limits and the byte form of a handle in a record slot.
TEST(MemoryBlobBlocks, ABlockHoldsItsBytesUntilReleased) {
    TQVNMemoryBlobBlocks blocks;
    const THandle h = blocks.Allocate(12);
    EXPECT_TRUE(blocks.IsValid(h));
    EXPECT_EQ(12, blocks.Size(h, 1));
    // The 12 bytes are the 11 letters of the text and its terminating zero, which the string
    // comparison below relies on.
    std::memcpy(blocks.Data(h, 1), "hello world", 12);
    EXPECT_STREQ("hello world", reinterpret_cast<const char*>(blocks.Data(h, 1)));
    EXPECT_EQ(1, blocks.LiveCount());
    blocks.Release(h, 1);
    EXPECT_FALSE(blocks.IsValid(h));
    EXPECT_EQ(0, blocks.LiveCount());
}

TEST(MemoryBlobBlocks, StaleReleasedAndGarbageHandlesAreRefusedWithTheCallersCode) {
    TQVNMemoryBlobBlocks blocks;
    const THandle old = blocks.Allocate(4);
    blocks.Release(old, 1);
    const THandle reused = blocks.Allocate(4);  // the same block, a new generation
    ASSERT_NE(old, reused);
    // The low 32 bits name the block and the high 32 bits its generation: the third case is
    // generation 1 of block 99, the fourth has generation 0.
    const struct {
        const char* name;
        THandle handle;
    } cases[] = {
        {"none", 0},
        {"released, its block reused", old},
        {"beyond every block", (THandle{1} << 32) | 99},
        {"block number without generation", 1},
        {"garbage", 0xDEADBEEFCAFEF00Dull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(blocks.IsValid(c.handle));
        // Three different codes, so a call answering with a fixed code or another call's code
        // shows up.
        EXPECT_EQ(10112, NativeErrorOf([&] { blocks.Data(c.handle, 10112); }));
        EXPECT_EQ(10511, NativeErrorOf([&] { blocks.Size(c.handle, 10511); }));
        EXPECT_EQ(10118, NativeErrorOf([&] { blocks.Release(c.handle, 10118); }));
    }
    EXPECT_TRUE(blocks.IsValid(reused)) << "refusals leave live blocks alone";
}

TEST(MemoryBlobBlocks, ReleasingTwiceIsRefusedTheSecondTime) {
    TQVNMemoryBlobBlocks blocks;
    const THandle h = blocks.Allocate(1);
    blocks.Release(h, 10118);
    EXPECT_EQ(10118, NativeErrorOf([&] { blocks.Release(h, 10118); }));
}

TEST(MemoryBlobBlocks, ClearInvalidatesEveryHandleAndReusesTheBlocks) {
    TQVNMemoryBlobBlocks blocks;
    std::vector<THandle> handles;
    for (int i = 0; i < 5; ++i) handles.push_back(blocks.Allocate(100));
    blocks.Clear();
    EXPECT_EQ(0, blocks.LiveCount());
    for (THandle h : handles) EXPECT_FALSE(blocks.IsValid(h));
    const THandle fresh = blocks.Allocate(3);
    EXPECT_TRUE(blocks.IsValid(fresh));
    // A repeated value would bring an old copy back to life on the new block.
    for (THandle h : handles) EXPECT_NE(h, fresh);
}

TEST(MemoryBlobBlocks, SizesOutsideTheEnginesBlockRangeOverflow) {
    TQVNMemoryBlobBlocks blocks;
    EXPECT_THROW(blocks.Allocate(-1), platform::EIntOverflow);
    // One above the largest unsigned 32-bit value; cut to 32 bits it would become 0 and pass as an
    // empty block.
    EXPECT_THROW(blocks.Allocate(int64_t{1} << 32), platform::EIntOverflow);
    EXPECT_EQ(0, blocks.LiveCount());
}

TEST(MemoryBlobBlocks, HandlesRoundTripThroughARecordSlotLittleEndian) {
    uint8_t slot[10] = {};
    // Eight different byte values, so that any swap shows: the lowest, 0x08, must come first and
    // the highest, 0x01, last.
    const THandle h = 0x0102030405060708ull;
    TQVNMemoryBlobBlocks::WriteHandle(slot, h);
    EXPECT_EQ(0x08, slot[0]);
    EXPECT_EQ(0x01, slot[7]);
    EXPECT_EQ(0, slot[8]) << "the slot's last bytes are not touched";
    EXPECT_EQ(h, TQVNMemoryBlobBlocks::ReadHandle(slot));
}

}  // namespace
