/*
 * Packs and unpacks the fixed-layout records stored around compressed data, computes their
 * checksum, and sends one block at a time to zlib, bzip2 or PPM. The two dispatch routines turn a
 * platform::Exception from a library binding into False with an empty buffer, and keep zlib's
 * message per thread for a later query. The growth class computes output buffer sizes from the
 * input and expected sizes. The block header array keeps three parallel vectors with spare room,
 * and its position search depends on items being appended in ascending order.
 */
#include "db/foundation/QVNCompression.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <new>

#include <zlib.h>

#include "db/foundation/QVNBZip2.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNPPM.h"
#include "db/foundation/QVNZlib.h"

static_assert(std::endian::native == std::endian::little, "stored formats are read in host order");

namespace {

// Written only when a zlib call throws or decompresses to nothing. A later success does not clear
// it, so it means something only right after a failed call.
thread_local std::string tlsKeptZlibText;

// Reads and writes one little-endian field and steps over it.
template <typename T>
T Take(const uint8_t*& P) {
    // Fields are stored without padding, so a 64-bit one may start at offset 4; a plain pointer
    // read would be misaligned.
    const T v = ReadUnaligned<T>(P);
    P += sizeof(T);
    return v;
}
// T is deduced from the argument, so a member's declared type fixes its stored width; changing
// that type changes the format.
template <typename T>
void Put(uint8_t*& P, T V) {
    WriteUnaligned<T>(P, V);
    P += sizeof(T);
}

}  // namespace

TQVNCompressionAlgorithm CompressionAlgorithmFromName(const std::string& Name) {
    std::string upper = Name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (uint8_t n = 0; n < std::size(kQVNCompressionAlgorithmNames); ++n)
        if (upper == kQVNCompressionAlgorithmNames[n]) return static_cast<TQVNCompressionAlgorithm>(n);
    return acaNone;
}

void TQVNBLOBDescriptor::SaveToBuffer(uint8_t* Buffer) const {
    // The order here is the format and must match LoadFromBuffer: the fields start at offsets 0,
    // 4, 12, 20, 28, 29 and 30, and Buffer needs room for kSize bytes.
    Put(Buffer, BlockSize);
    Put(Buffer, NumBlocks);
    Put(Buffer, UncompressedSize);
    Put(Buffer, StartPosition);
    Put(Buffer, static_cast<uint8_t>(CompressionAlgorithm));
    Put(Buffer, CompressionMode);
    Put(Buffer, Reserved);
}

TQVNBLOBDescriptor TQVNBLOBDescriptor::LoadFromBuffer(const uint8_t* Buffer) {
    TQVNBLOBDescriptor d;
    d.BlockSize = Take<int32_t>(Buffer);
    d.NumBlocks = Take<int64_t>(Buffer);
    d.UncompressedSize = Take<int64_t>(Buffer);
    d.StartPosition = Take<int64_t>(Buffer);
    // The number is not checked here; one above 3 reaches the default case of the dispatch
    // routines, which answers False.
    d.CompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(Take<uint8_t>(Buffer));
    d.CompressionMode = Take<uint8_t>(Buffer);
    d.Reserved = Take<uint16_t>(Buffer);
    return d;
}

void TQVNCompressedStreamBlockHeader::SaveToBuffer(uint8_t* Buffer) const {
    // The fields start at offsets 0, 4, 8 and 12, in the order LoadFromBuffer takes them.
    Put(Buffer, CompressedSize);
    Put(Buffer, UncompressedSize);
    Put(Buffer, Crc32);
    Put(Buffer, OffsetToNextHeader);
}

TQVNCompressedStreamBlockHeader TQVNCompressedStreamBlockHeader::LoadFromBuffer(const uint8_t* Buffer) {
    TQVNCompressedStreamBlockHeader h;
    h.CompressedSize = Take<int32_t>(Buffer);
    h.UncompressedSize = Take<int32_t>(Buffer);
    h.Crc32 = Take<uint32_t>(Buffer);
    h.OffsetToNextHeader = Take<int64_t>(Buffer);
    return h;
}

uint32_t CalculateCRC32(uint32_t StartValue, const void* Buffer, int32_t Length) {
    // Stored checksums are the reflected CRC-32 without the inversions zlib
    // applies at both ends; undoing them lets zlib's wide loop do the bytes.
    if (Length <= 0) return StartValue;
    // With no inversion left in the result, it can be passed back as StartValue to continue over
    // the next piece of data.
    return ~static_cast<uint32_t>(
        crc32_z(~StartValue, static_cast<const Bytef*>(Buffer), static_cast<z_size_t>(Length)));
}

int32_t GetDefaultBLOBBlockSize(uint8_t CompressionMode) {
    if (CompressionMode == 0) return 102400;
    if (CompressionMode <= 3) return 524288;
    if (CompressionMode <= 6) return 1048576;
    return 1572864;
}

int64_t CheckedOutputSize(int64_t Size) {
    if (Size < 0 || Size > INT32_MAX) throw platform::EIntOverflow();
    return Size;
}

// FDelta is the input size rounded up to a multiple of 256, at least 256: 1000 gives 1024.
// Widening before the additions keeps sizes near INT32_MAX from overflowing.
TQVNOutputGrowth::TQVNOutputGrowth(int32_t InSize, int32_t ExpectedSize)
    : FDelta(std::max<int64_t>((int64_t(InSize) + 255) / 256 * 256, 256)),
      FLimit(ExpectedSize > 0 ? int64_t(ExpectedSize) + 1 : int64_t(INT32_MAX)) {}

int64_t TQVNOutputGrowth::InitialSize() const { return std::min(FLimit, std::max<int64_t>(4 * FDelta, 65536)); }

bool TQVNOutputGrowth::Grow(std::vector<uint8_t>& Out) const {
    const int64_t current = static_cast<int64_t>(Out.size());
    if (current >= FLimit) return false;
    // Doubles, or adds FDelta where that is more, which also moves an empty buffer on. With 1000
    // bytes in and 100000 expected, 65536 would become 131072 but is cut to 100001, and the next
    // call answers False.
    Out.resize(static_cast<size_t>(std::min(FLimit, std::max(2 * current, current + FDelta))));
    return true;
}

bool CompressBufferByAlgorithm(TQVNCompressionAlgorithm Algorithm, uint8_t Mode, const void* InBuf, int32_t InSize,
                               TQVNCompressedStreamBlockHeader& Header, std::vector<uint8_t>& OutBuf) {
    Header.CompressedSize = 0;
    OutBuf.clear();
    if (Algorithm == acaNone || InSize <= 0) return false;
    try {
        switch (Algorithm) {
            case acaZLIB:
                try {
                    OutBuf = ZlibCompressBuf(InBuf, InSize, Mode);
                } catch (const EZlibError&) {
                    // The outer handler keeps no details, so the text is copied before the
                    // rethrow.
                    tlsKeptZlibText = ZlibErrorText();
                    throw;
                }
                break;
            case acaBZIP: OutBuf = BZ2CompressBuf(InBuf, InSize, Mode); break;
            case acaPPM: OutBuf = PPMCompressBuffer(InBuf, InSize, Mode); break;
            default: return false;
        }
    } catch (const platform::Exception&) {
        OutBuf.clear();
        return false;
    }
    Header.CompressedSize = static_cast<int32_t>(CheckedOutputSize(static_cast<int64_t>(OutBuf.size())));
    return Header.CompressedSize > 0;
}

bool DecompressBufferByAlgorithm(TQVNCompressionAlgorithm Algorithm, const void* InBuf, int32_t InSize,
                                 int32_t& OutSize, std::vector<uint8_t>& OutBuf) {
    // OutSize is both input and result: the expectation is saved before the zeroing that makes
    // each False return report 0.
    const int32_t expectedSize = OutSize;
    OutSize = 0;
    OutBuf.clear();
    if (Algorithm == acaNone || InSize <= 0) return false;
    try {
        switch (Algorithm) {
            case acaZLIB:
                try {
                    OutBuf = ZlibDecompressBuf(InBuf, InSize, expectedSize);
                } catch (const EZlibError&) {
                    tlsKeptZlibText = ZlibErrorText();
                    throw;
                }
                // Empty output without an exception also ends in False below, so its text is kept
                // too.
                if (OutBuf.empty()) tlsKeptZlibText = ZlibErrorText();
                break;
            case acaBZIP: OutBuf = BZ2DecompressBuf(InBuf, InSize, expectedSize); break;
            case acaPPM: OutBuf = PPMDecompressBuffer(InBuf, InSize, expectedSize); break;
            default: return false;
        }
    } catch (const platform::Exception&) {
        OutBuf.clear();
        return false;
    }
    OutSize = static_cast<int32_t>(OutBuf.size());
    // A result shorter than expected still answers True; the caller can tell by comparing OutSize.
    return OutSize > 0;
}

std::string GetLastZlibErrorText() { return tlsKeptZlibText; }

void TQVNCompressedStreamBlockHeadersArray::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw platform::ERangeError();
    if (NewSize == 0) {
        // Emptying releases the memory, but the grown allocation steps stay as they are.
        FItemCount = FAllocItemCount = 0;
        FItems.clear();
        FPositions.clear();
        FHeaderPositions.clear();
        FItems.shrink_to_fit();
        FPositions.shrink_to_fit();
        FHeaderPositions.shrink_to_fit();
        return;
    }
    if (NewSize > FAllocItemCount) {
        // The step doubles before it is used: the first append allocates 20 entries, the 21st adds
        // 40 for 60 in all, up to 10000 at a time.
        FAllocBy = std::min(FAllocBy * 2, FMaxAllocBy);
        FAllocItemCount = std::max(FAllocItemCount + FAllocBy, NewSize);
    } else if (NewSize < FItemCount && FAllocItemCount - NewSize > FDeAllocBy) {
        // Shrinking reallocates only when the slack exceeds FDeAllocBy, and each time raises that
        // threshold up to the maximum, so repeated truncations reallocate less often.
        FDeAllocBy = std::min(FDeAllocBy * 2, FMaxAllocBy);
        FAllocItemCount = NewSize;
    }
    const auto n = static_cast<size_t>(FAllocItemCount);
    FItems.resize(n);
    FPositions.resize(n);
    FHeaderPositions.resize(n);
    FItemCount = NewSize;
}

void TQVNCompressedStreamBlockHeadersArray::AppendItem(const TQVNCompressedStreamBlockHeader& Value, int64_t Pos,
                                                       int64_t AHeaderPosition) {
    // Raises FItemCount first, since the new item's index is taken from it. Pos must not be below
    // the previous item's, or FindPosition's binary search fails.
    SetSize(FItemCount + 1);
    const auto last = static_cast<size_t>(FItemCount - 1);
    FItems[last] = Value;
    FPositions[last] = Pos;
    FHeaderPositions[last] = AHeaderPosition;
}

int64_t TQVNCompressedStreamBlockHeadersArray::FindPosition(int64_t Pos) const {
    // 0 is also the answer for no blocks, so callers must check ItemCount before using it as an
    // index.
    if (FItemCount == 0) return 0;
    // The search stops at FItemCount because the spare entries behind it hold zeros or old
    // positions that break the ascending order.
    const auto end = FPositions.begin() + static_cast<ptrdiff_t>(FItemCount);
    const int64_t after = std::upper_bound(FPositions.begin(), end, Pos) - FPositions.begin();
    // For starts 0, 100 and 250, position 100 finds two starts not above it and gives block 1; 900
    // gives block 2, and a negative position is raised from -1 to 0.
    return std::clamp<int64_t>(after - 1, 0, FItemCount - 1);
}
