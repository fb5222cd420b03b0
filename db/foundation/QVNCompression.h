#pragma once
// Block compression for BLOBs and internal files: the algorithm numbers and
// names, the two dispatch routines over zlib, bzip2 and PPM, the engine's
// CRC-32, and the compressed BLOB stream with its stored block format.
#include <cstdint>
#include <string>
#include <vector>

#include "db/foundation/QVNStreams.h"

enum TQVNCompressionAlgorithm : uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };
enum TQVNCompressionLevel : uint8_t { aclNone = 0, aclFastest = 1, aclNormal = 2, aclMaximum = 3 };

struct TQVNCompression {
    TQVNCompressionAlgorithm CompressionAlgorithm;
    uint8_t CompressionMode;
    TQVNCompressionLevel CompressionLevel;
};
static_assert(sizeof(TQVNCompression) == 3);

// SQL names, indexed by algorithm.
inline constexpr const char* kQVNCompressionAlgorithmNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};

// ASCII upper-casing only; an unknown name is acaNone.
TQVNCompressionAlgorithm CompressionAlgorithmFromName(const std::string& Name);

// Stored with the record that owns the BLOB: 32 bytes, little-endian.
struct TQVNBLOBDescriptor {
    static constexpr int32_t kSize = 4 + 8 + 8 + 8 + 1 + 1 + 2;

    int32_t BlockSize = 0;  // 0 in a new descriptor: the mode's default
    int64_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    int64_t StartPosition = 0;
    TQVNCompressionAlgorithm CompressionAlgorithm = acaNone;
    uint8_t CompressionMode = 0;
    uint16_t Reserved = 0;

    void SaveToBuffer(uint8_t* Buffer) const;
    static TQVNBLOBDescriptor LoadFromBuffer(const uint8_t* Buffer);
};
static_assert(TQVNBLOBDescriptor::kSize == 32);

// The header of a value a table keeps whole in its own BLOB store: 20 bytes,
// little-endian, followed by CompressedSize bytes of compressed blocks.
// Tables hand such values to one another without decompressing them.
struct TQVNPartialTemporaryBLOBDescriptor {
    static constexpr int32_t kSize = 4 + 8 + 8;

    int32_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    int64_t CompressedSize = 0;
};

// Precedes every compressed block in the container: 20 bytes, little-endian.
struct TQVNCompressedStreamBlockHeader {
    static constexpr int32_t kSize = 4 + 4 + 4 + 8;

    int32_t CompressedSize = 0;
    int32_t UncompressedSize = 0;
    uint32_t Crc32 = 0;  // of the uncompressed bytes, from 0
    int64_t OffsetToNextHeader = 0;  // CompressedSize + kSize

    void SaveToBuffer(uint8_t* Buffer) const;
    static TQVNCompressedStreamBlockHeader LoadFromBuffer(const uint8_t* Buffer);
};
static_assert(TQVNCompressedStreamBlockHeader::kSize == 20);

// Reflected 0xEDB88320 table without initial or final inversion: pages,
// headers and blocks of existing files store exactly this value.
uint32_t CalculateCRC32(uint32_t StartValue, const void* Buffer, int32_t Length);

int32_t GetDefaultBLOBBlockSize(uint8_t CompressionMode);

// Compresses InSize bytes; only header.CompressedSize is written. Answers
// False (never raises) when the library fails or there is nothing to do;
// only memory exhaustion passes through.
bool CompressBufferByAlgorithm(TQVNCompressionAlgorithm Algorithm, uint8_t Mode, const void* InBuf, int32_t InSize,
                               TQVNCompressedStreamBlockHeader& Header, std::vector<uint8_t>& OutBuf);
// OutSize comes in as the expected size (0 or less: unknown) and goes out as
// the real one. Output beyond the expected size fails the call, so a block
// cannot expand past what its header promises.
bool DecompressBufferByAlgorithm(TQVNCompressionAlgorithm Algorithm, const void* InBuf, int32_t InSize,
                                 int32_t& OutSize, std::vector<uint8_t>& OutBuf);
// The calling thread's text of its last failed zlib call.
std::string GetLastZlibErrorText();

// Output sizes of the bindings: 64-bit arithmetic checked against the 32-bit
// limit of the interfaces (platform::EIntOverflow beyond it).
int64_t CheckedOutputSize(int64_t Size);

// How a binding's decompression output grows: as bytes arrive, never beyond
// the expected size plus the one byte that shows a stream producing more,
// and without an expected size never beyond the 32-bit limit.
class TQVNOutputGrowth {
public:
    TQVNOutputGrowth(int32_t InSize, int32_t ExpectedSize);
    int64_t InitialSize() const;
    // False when the output already stands at the limit.
    bool Grow(std::vector<uint8_t>& Out) const;
    bool Fits(int64_t Produced) const { return Produced < FLimit; }

private:
    int64_t FDelta;
    int64_t FLimit;
};

// The block headers of one BLOB: the header, where its data begins in the
// uncompressed content (Positions, ascending) and where it lies in the
// container (HeaderPositions).
class TQVNCompressedStreamBlockHeadersArray {
public:
    void SetSize(int64_t NewSize);
    void AppendItem(const TQVNCompressedStreamBlockHeader& Value, int64_t Pos, int64_t AHeaderPosition);
    // The greatest block whose start is not above pos, clamped to the blocks.
    int64_t FindPosition(int64_t Pos) const;

    int64_t ItemCount() const { return FItemCount; }
    int64_t AllocItemCount() const { return FAllocItemCount; }
    TQVNCompressedStreamBlockHeader& Item(int64_t N) { return FItems[static_cast<size_t>(N)]; }
    int64_t HeaderPosition(int64_t N) const { return FHeaderPositions[static_cast<size_t>(N)]; }
    void SetHeaderPosition(int64_t N, int64_t Value) { FHeaderPositions[static_cast<size_t>(N)] = Value; }

private:
    int64_t FAllocBy = 10;
    int64_t FDeAllocBy = 10;
    int64_t FMaxAllocBy = 10000;
    int64_t FAllocItemCount = 0;
    int64_t FItemCount = 0;
    // All three sized to FAllocItemCount.
    std::vector<TQVNCompressedStreamBlockHeader> FItems;
    std::vector<int64_t> FPositions;
    std::vector<int64_t> FHeaderPositions;
};

// A BLOB as a stream of its uncompressed bytes. Compressed, the content is a
// chain of blocks behind headers from StartPosition on, and only appending
// writes; acaNone is a plain window on the container. The container is not
// owned. BLOBDescriptor is kept current after every change.
class TQVNCompressedBLOBStream : public TQVNStream {
public:
    TQVNCompressedBLOBStream(platform::TStream& Stream, const TQVNBLOBDescriptor& Descriptor, bool ToCreate,
                             bool ToRepair);

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, platform::SeekOrigin Origin) override;
    int64_t GetSize() override { return FUncompressedSize; }
    void SetSize(int64_t NewSize) override;

    platform::TStream& CompressedStream() const { return FCompressedStream; }
    TQVNCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    uint8_t CompressionMode() const { return FCompressionMode; }
    const TQVNBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
    int64_t CompressedSize() const { return FCompressedStream.GetSize(); }
    double CompressionRate() const { return FCompressionRate; }
    int64_t NumBlocks() const { return FHeaders.ItemCount(); }

private:
    bool Compressed() const { return FCompressionAlgorithm != acaNone; }
    int32_t BLOBBlockSize() const { return FBLOBDescriptor.BlockSize; }
    void ReadBlockHeaders();
    std::vector<uint8_t> CompressBlock(const uint8_t* Buffer, int32_t ASize, TQVNCompressedStreamBlockHeader& Header);
    std::vector<uint8_t> DecompressBlock(int64_t N);
    void WriteBlock(const uint8_t* Buffer, int32_t ASize);
    // What an append may change: the block count, the last block (its header,
    // and its stored header and data when it is partial), size and position.
    struct TAppendUndo {
        int64_t ItemCount = 0;
        TQVNCompressedStreamBlockHeader LastHeader;
        int64_t LastHeaderPosition = 0;
        std::vector<uint8_t> LastBlockBytes;
        int64_t UncompressedSize = 0;
        int64_t Position = 0;
    };
    TAppendUndo SaveForAppend();
    void RestoreAfterFailedAppend(const TAppendUndo& Undo) noexcept;
    void Append(const uint8_t* In, int32_t Count);
    void FillToPosition();
    void PrepareBlockAppend();
    void ExtendBLOB(int64_t NewSize);
    void TruncateBLOB(int64_t NewSize);
    void UpdateStatistics();

    bool FRepair;
    TQVNCompressedStreamBlockHeadersArray FHeaders;
    int64_t FUncompressedSize = 0;
    int64_t FCompressedSize = 0;
    int64_t FStartPosition;
    int64_t FCurrentHeader = 0;
    int64_t FPosition = 0;
    uint8_t FCompressionMode;
    TQVNCompressionAlgorithm FCompressionAlgorithm;
    double FCompressionRate = 0;
    platform::TStream& FCompressedStream;
    TQVNBLOBDescriptor FBLOBDescriptor;
};
