// The storage's checksum of page-sized buffers: the value the byte-wise
// CRC gives, at every length and alignment its wide loop and its tail
// split differently, from any start value.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "db/foundation/QVNCompression.h"
#include "db/storage/QVNStorageCRC.h"

namespace {

// Bit by bit, without a table: the reflected polynomial, no inversions.
uint32_t BitwiseCRC(uint32_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(StorageCRC, KnownValuesAndRunsOfZeros) {
    EXPECT_EQ(StorageCRC32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(StorageCRC32(0x12345678u, "abc", 0), 0x12345678u);
    // From 0 a run of zeros stays 0, through the wide loop too; from any
    // other value it does not.
    const std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(StorageCRC32(0, zeros.data(), zeros.size()), 0u);
    EXPECT_EQ(StorageCRC32(1, zeros.data(), zeros.size()), BitwiseCRC(1, zeros.data(), zeros.size()));
}

// Lengths around each step of 16 and 64 bytes, at every offset within 16,
// from start values with high and low bits set.
TEST(StorageCRC, MatchesBitwiseAtEveryLengthAndAlignment) {
    const std::vector<uint8_t> data = Noise(400 + 16, 7);
    for (const uint32_t start : {0u, 0xFFFFFFFFu, 0x80000001u, 0xA5A5A5A5u}) {
        for (size_t at = 0; at < 16; ++at) {
            for (size_t size = 0; size <= 400; ++size) {
                const uint32_t expected = BitwiseCRC(start, data.data() + at, size);
                ASSERT_EQ(StorageCRC32(start, data.data() + at, size), expected)
                    << "start " << start << " at " << at << " size " << size;
                ASSERT_EQ(StorageCRC32Plain(start, data.data() + at, size), expected);
            }
        }
    }
}

// Page sizes and more: many turns of the wide loop, each block carried far.
TEST(StorageCRC, MatchesCalculateCRC32OnPagesAndContinues) {
    for (const size_t size : {size_t(1024), size_t(4096), size_t(8192), size_t(65536 + 37)}) {
        const std::vector<uint8_t> data = Noise(size, static_cast<uint32_t>(size));
        const uint32_t whole = CalculateCRC32(0x1234u, data.data(), static_cast<int32_t>(size));
        EXPECT_EQ(StorageCRC32(0x1234u, data.data(), size), whole) << size;
        // Split anywhere, the second part continues from the first's value.
        const size_t cut = size / 3 + 5;
        EXPECT_EQ(StorageCRC32(StorageCRC32(0x1234u, data.data(), cut), data.data() + cut, size - cut), whole)
            << size;
    }
}

}  // namespace
