// CRC-32, algorithm names and the dispatch over zlib, bzip2 and PPM.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <thread>

#include "CompressionTestUtil.h"
#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNZlib.h"

namespace {

// Bit by bit, without a table: the reflected polynomial, no inversions.
uint32_t BitwiseCRC(uint32_t crc, const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

TEST(CompressionCRC32, KnownValueAndEmptyLength) {
    EXPECT_EQ(CalculateCRC32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(CalculateCRC32(0x12345678u, "abc", 0), 0x12345678u);
    // Without inversion a run of zeros from 0 stays 0; stored pages rely on it.
    const std::vector<uint8_t> zeros(1000, 0);
    EXPECT_EQ(CalculateCRC32(0, zeros.data(), 1000), 0u);
    EXPECT_NE(CalculateCRC32(0, "abc", 3), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3)));
}

TEST(CompressionCRC32, MatchesBitwiseAndContinues) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const auto data = RandomBytes(seed * 37, seed);
        EXPECT_EQ(CalculateCRC32(0, data.data(), int32_t(data.size())), BitwiseCRC(0, data)) << seed;
        const size_t cut = data.size() / 3;
        const uint32_t first = CalculateCRC32(0, data.data(), int32_t(cut));
        EXPECT_EQ(CalculateCRC32(first, data.data() + cut, int32_t(data.size() - cut)),
                  CalculateCRC32(0, data.data(), int32_t(data.size())));
    }
}

// Page-sized and larger buffers, starting at every alignment: the wide
// loop's word steps and its byte head and tail must agree with the bitwise form.
TEST(CompressionCRC32, MatchesBitwiseOnLargeBuffersAtAnyAlignment) {
    for (const size_t size : {size_t(4096), size_t(65537)}) {
        const auto data = RandomBytes(size + 8, uint32_t(size));
        for (size_t at = 0; at < 8; ++at) {
            const std::vector<uint8_t> part(data.begin() + long(at), data.begin() + long(at + size));
            EXPECT_EQ(CalculateCRC32(0xA5A5A5A5u, data.data() + at, int32_t(size)), BitwiseCRC(0xA5A5A5A5u, part))
                << size << " at " << at;
        }
    }
}

TEST(CompressionNames, FromName) {
    const struct {
        const char* name;
        TQVNCompressionAlgorithm algorithm;
    } cases[] = {{"zlib", acaZLIB}, {"Ppm", acaPPM}, {"BZIP", acaBZIP}, {"none", acaNone},
                 {"LZMA", acaNone}, {"", acaNone},   {"zlib ", acaNone}};
    for (const auto& c : cases) EXPECT_EQ(CompressionAlgorithmFromName(c.name), c.algorithm) << c.name;
}

TEST(CompressionDefaults, BlockSizeByMode) {
    const int32_t expected[] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576, 1572864, 1572864, 1572864};
    for (uint8_t mode = 0; mode < 10; ++mode) EXPECT_EQ(GetDefaultBLOBBlockSize(mode), expected[mode]);
    EXPECT_EQ(GetDefaultBLOBBlockSize(200), 1572864);
}

// Compress, then decompress with the exact expected size.
void ExpectRoundTrip(TQVNCompressionAlgorithm algorithm, uint8_t mode, const std::vector<uint8_t>& input) {
    TQVNCompressedStreamBlockHeader header;
    header.UncompressedSize = 77;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBufferByAlgorithm(algorithm, mode, input.data(), int32_t(input.size()), header, packed));
    EXPECT_EQ(header.CompressedSize, int32_t(packed.size()));
    EXPECT_EQ(header.UncompressedSize, 77) << "only CompressedSize is written";
    int32_t outSize = int32_t(input.size());
    std::vector<uint8_t> unpacked;
    ASSERT_TRUE(DecompressBufferByAlgorithm(algorithm, packed.data(), int32_t(packed.size()), outSize, unpacked));
    EXPECT_EQ(outSize, int32_t(input.size()));
    EXPECT_TRUE(unpacked == input);
}

struct TAlgorithmMode {
    TQVNCompressionAlgorithm algorithm;
    uint8_t mode;
};

std::vector<TAlgorithmMode> AllAlgorithmModes() {
    std::vector<TAlgorithmMode> v;
    for (uint8_t m = 0; m <= 9; ++m) v.push_back({acaZLIB, m});
    for (uint8_t m = 1; m <= 9; ++m) v.push_back({acaBZIP, m});
    for (uint8_t m = 0; m <= 12; ++m) v.push_back({acaPPM, m});
    return v;
}

class CompressionRoundTrip : public ::testing::TestWithParam<TAlgorithmMode> {};

TEST_P(CompressionRoundTrip, EveryInputShape) {
    const auto [algorithm, mode] = GetParam();
    const std::vector<uint8_t> inputs[] = {
        TextBytes(1),          TextBytes(255),         TextBytes(256),         RandomBytes(257),
        TextBytes(64 * 1024),  TextBytes(1024 * 1024), RandomBytes(1024 * 1024), RunBytes(1536 * 1024, 0x5A)};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        ExpectRoundTrip(algorithm, mode, input);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CompressionRoundTrip, ::testing::ValuesIn(AllAlgorithmModes()),
                         [](const auto& info) {
                             return std::string(kQVNCompressionAlgorithmNames[info.param.algorithm]) + "_mode" +
                                    std::to_string(info.param.mode);
                         });

TEST(CompressionDispatch, RefusedCalls) {
    const auto input = TextBytes(100);
    TQVNCompressedStreamBlockHeader header;
    std::vector<uint8_t> out{1, 2, 3};
    for (uint8_t a : {0, 1, 2, 3}) {
        const auto algorithm = static_cast<TQVNCompressionAlgorithm>(a);
        header.CompressedSize = 9;
        EXPECT_FALSE(CompressBufferByAlgorithm(algorithm, 6, input.data(), 0, header, out)) << int(a);
        EXPECT_EQ(header.CompressedSize, 0);
        EXPECT_TRUE(out.empty());
        int32_t outSize = 100;
        EXPECT_FALSE(DecompressBufferByAlgorithm(algorithm, input.data(), 0, outSize, out));
        EXPECT_EQ(outSize, 0);
    }
    for (uint8_t a : {0, 4, 255}) {
        const auto algorithm = static_cast<TQVNCompressionAlgorithm>(a);
        EXPECT_FALSE(CompressBufferByAlgorithm(algorithm, 6, input.data(), 100, header, out)) << int(a);
        int32_t outSize = 100;
        EXPECT_FALSE(DecompressBufferByAlgorithm(algorithm, input.data(), 100, outSize, out)) << int(a);
    }
    EXPECT_FALSE(CompressBufferByAlgorithm(acaBZIP, 0, input.data(), 100, header, out)) << "bzip2 mode 0";
    EXPECT_FALSE(CompressBufferByAlgorithm(acaZLIB, 10, input.data(), 100, header, out)) << "zlib level 10";
    EXPECT_TRUE(out.empty());
}

// Old files were written by other library versions: streams made by calling
// the libraries directly must decode.
TEST(CompressionDispatch, DecodesStreamsOfTheLibrariesThemselves) {
    const auto input = TextBytes(200000, 7);
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> packed(compressBound(uLong(input.size())));
        uLongf packedSize = packed.size();
        ASSERT_EQ(compress2(packed.data(), &packedSize, input.data(), uLong(input.size()), level), Z_OK);
        int32_t outSize = int32_t(input.size());
        std::vector<uint8_t> out;
        ASSERT_TRUE(DecompressBufferByAlgorithm(acaZLIB, packed.data(), int32_t(packedSize), outSize, out)) << level;
        EXPECT_TRUE(out == input);
    }
    for (int blockSize : {1, 5, 9}) {
        std::vector<uint8_t> packed(input.size() + input.size() / 100 + 600);
        unsigned packedSize = unsigned(packed.size());
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedSize,
                                           const_cast<char*>(reinterpret_cast<const char*>(input.data())),
                                           unsigned(input.size()), blockSize, 0, 30),
                  BZ_OK);
        int32_t outSize = int32_t(input.size());
        std::vector<uint8_t> out;
        ASSERT_TRUE(DecompressBufferByAlgorithm(acaBZIP, packed.data(), int32_t(packedSize), outSize, out));
        EXPECT_TRUE(out == input);
    }
}

std::vector<uint8_t> Packed(TQVNCompressionAlgorithm algorithm, uint8_t mode, const std::vector<uint8_t>& input) {
    TQVNCompressedStreamBlockHeader header;
    std::vector<uint8_t> packed;
    EXPECT_TRUE(CompressBufferByAlgorithm(algorithm, mode, input.data(), int32_t(input.size()), header, packed));
    return packed;
}

// A larger expected size gives the real one; a smaller one fails instead of
// letting a block expand past what its header promises.
TEST(CompressionDispatch, ExpectedSizeBoundsTheOutput) {
    const auto input = TextBytes(300000, 3);
    for (const auto& [algorithm, mode] : {TAlgorithmMode{acaZLIB, 6}, {acaBZIP, 9}, {acaPPM, 6}}) {
        SCOPED_TRACE(int(algorithm));
        const auto packed = Packed(algorithm, mode, input);
        const struct {
            int32_t expected;
            bool ok;
        } cases[] = {{int32_t(input.size()) + 5000, true}, {int32_t(input.size()), true},
                     {int32_t(input.size()) - 1, false},   {1000, false}};
        for (const auto& c : cases) {
            int32_t outSize = c.expected;
            std::vector<uint8_t> out;
            EXPECT_EQ(DecompressBufferByAlgorithm(algorithm, packed.data(), int32_t(packed.size()), outSize, out),
                      c.ok)
                << c.expected;
            EXPECT_EQ(outSize, c.ok ? int32_t(input.size()) : 0);
            EXPECT_EQ(out.size(), size_t(outSize));
        }
    }
    // Without an expected size zlib and bzip2 still find the real one.
    for (const auto algorithm : {acaZLIB, acaBZIP}) {
        const auto packed = Packed(algorithm, 9, input);
        int32_t outSize = 0;
        std::vector<uint8_t> out;
        EXPECT_TRUE(DecompressBufferByAlgorithm(algorithm, packed.data(), int32_t(packed.size()), outSize, out));
        EXPECT_TRUE(out == input);
    }
}

// A small block that expands enormously stops at the expected size.
TEST(CompressionDispatch, DecompressionBombStopsAtExpectedSize) {
    const auto huge = RunBytes(16 * 1024 * 1024, 0);
    for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
        const auto packed = Packed(algorithm, 9, huge);
        ASSERT_LT(packed.size(), 200000u);
        int32_t outSize = 4096;
        std::vector<uint8_t> out;
        EXPECT_FALSE(DecompressBufferByAlgorithm(algorithm, packed.data(), int32_t(packed.size()), outSize, out));
        EXPECT_EQ(outSize, 0);
        EXPECT_EQ(out.capacity(), 0u);
    }
}

using TDamage = std::vector<uint8_t> (*)(std::vector<uint8_t>);

TEST(CompressionDispatch, CorruptInputFailsCleanly) {
    const auto input = TextBytes(20000, 5);
    const struct {
        const char* name;
        TDamage damage;
    } damages[] = {
        {"cut by 1", [](std::vector<uint8_t> v) { v.pop_back(); return v; }},
        {"cut by half", [](std::vector<uint8_t> v) { v.resize(v.size() / 2); return v; }},
        {"header bit", [](std::vector<uint8_t> v) { v[1] ^= 0x10; return v; }},
        {"middle bit", [](std::vector<uint8_t> v) { v[v.size() / 2] ^= 0x04; return v; }},
        {"end bit", [](std::vector<uint8_t> v) { v[v.size() - 2] ^= 0x01; return v; }},
        {"random", [](std::vector<uint8_t> v) { return RandomBytes(v.size(), 99); }},
        {"one byte", [](std::vector<uint8_t> v) { v.resize(1); return v; }},
    };
    for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
        const auto packed = Packed(algorithm, 6, input);
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(kQVNCompressionAlgorithmNames[algorithm]) + " " + d.name);
            const auto bad = d.damage(packed);
            int32_t outSize = int32_t(input.size());
            std::vector<uint8_t> out;
            const bool ok = DecompressBufferByAlgorithm(algorithm, bad.data(), int32_t(bad.size()), outSize, out);
            EXPECT_LE(outSize, int32_t(input.size()));
            EXPECT_EQ(out.size(), size_t(outSize));
            // PPM carries no checksum: a flipped bit may decode to other bytes.
            if (algorithm != acaPPM || std::string(d.name).find("bit") == std::string::npos) {
                EXPECT_FALSE(ok);
            }
            if (!ok) {
                EXPECT_EQ(outSize, 0);
            }
        }
    }
}

TEST(CompressionZlibErrorText, PerThreadAndOnlyForInitialisation) {
    const auto packed = Packed(acaZLIB, 6, TextBytes(1000));
    auto bad = packed;
    bad[bad.size() / 2] ^= 0xFF;
    int32_t outSize = 1000;
    std::vector<uint8_t> out;
    EXPECT_FALSE(DecompressBufferByAlgorithm(acaZLIB, bad.data(), int32_t(bad.size()), outSize, out));
    EXPECT_EQ(GetLastZlibErrorText(), "");

    std::string otherThreadText = "unset";
    std::thread failing([&] {
        SetZlibInflateVersionForThread("0.0.0");
        int32_t size = 1000;
        std::vector<uint8_t> o;
        EXPECT_FALSE(DecompressBufferByAlgorithm(acaZLIB, packed.data(), int32_t(packed.size()), size, o));
        EXPECT_EQ(GetLastZlibErrorText(), "InflateInit_ error: " + std::to_string(Z_VERSION_ERROR));
        // A failed compression keeps the binding's last text.
        TQVNCompressedStreamBlockHeader header;
        EXPECT_FALSE(CompressBufferByAlgorithm(acaZLIB, 42, packed.data(), 10, header, o));
        EXPECT_EQ(GetLastZlibErrorText(), "InflateInit_ error: " + std::to_string(Z_VERSION_ERROR));
    });
    failing.join();
    std::thread other([&] { otherThreadText = GetLastZlibErrorText(); });
    other.join();
    EXPECT_EQ(otherThreadText, "");
    EXPECT_EQ(GetLastZlibErrorText(), "");
}

}  // namespace
