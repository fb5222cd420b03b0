// The compressed BLOB stream of QVNCompression.h.
#include <algorithm>
#include <climits>
#include <cstring>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNException.h"

using platform::SeekOrigin;

namespace {

// Each block is stored as this header followed directly by its compressed bytes, so 100 compressed
// bytes give an OffsetToNextHeader of 100 + kHeaderSize = 121.
constexpr int32_t kHeaderSize = TQVNCompressedStreamBlockHeader::kSize;

[[noreturn]] void RaisePosition(int32_t Code, int64_t Requested, int64_t Position, int64_t Size) {
    throw EQVNException(Code, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {static_cast<long long>(Requested), static_cast<long long>(Position),
                         static_cast<long long>(Size)});
}

[[noreturn]] void RaiseTooSmall(int32_t Code, int64_t Size, int64_t AtLeast) {
    throw EQVNException(Code, "Stream size = %d too small. Should be at least = %d",
                        {static_cast<long long>(Size), static_cast<long long>(AtLeast)});
}

// A Block of -1 means that the descriptor was rejected and not a stored block; the constructor
// then passes NumBlocks and BlockSize in the places of the two sizes.
[[noreturn]] void RaiseInvalidHeader(int64_t Block, int64_t CompressedSize, int64_t UncompressedSize) {
    throw EQVNException(10084, "Invalid BLOB block header. Block = %d, CompressedSize = %d, UncompressedSize = %d",
                        {static_cast<long long>(Block), static_cast<long long>(CompressedSize),
                         static_cast<long long>(UncompressedSize)});
}

[[noreturn]] void RaiseInvalidSize(int32_t Code, int64_t Size, int64_t Expected) {
    throw EQVNException(Code, "Invalid stream size = %d. Should be = %d",
                        {static_cast<long long>(Size), static_cast<long long>(Expected)});
}

// Sizes from a descriptor may be absurd; messages and bounds then saturate.
int64_t SaturatedAdd(int64_t A, int64_t B) {
    // Saturating upwards only is enough, because the caller adds two values that are not negative.
    int64_t sum = 0;
    return __builtin_add_overflow(A, B, &sum) ? INT64_MAX : sum;
}

// Positions the container and raises code when it does not get there.
void SeekContainer(platform::TStream& Stream, int32_t Code, int64_t Position) {
    // Taken before the seek, so that the message shows where the container stood and not where a
    // failed seek left it.
    const int64_t before = Stream.Position();
    if (Stream.Seek(Position, SeekOrigin::Beginning) != Position)
        RaisePosition(Code, Position, before, Stream.GetSize());
}

}  // namespace

// Binds the stream to the part of the container that begins at StartPosition. A compressed BLOB
// being created starts with no blocks, while an existing one gets its size and headers from the
// stored chain. An uncompressed BLOB has no headers, so its size comes from the descriptor.
TQVNCompressedBLOBStream::TQVNCompressedBLOBStream(platform::TStream& Stream, const TQVNBLOBDescriptor& Descriptor,
                                                   bool ToCreate, bool ToRepair)
    : FRepair(ToRepair),
      FStartPosition(Descriptor.StartPosition),
      FCompressionMode(Descriptor.CompressionMode),
      FCompressionAlgorithm(Descriptor.CompressionAlgorithm),
      FCompressedStream(Stream),
      FBLOBDescriptor(Descriptor) {
    // A negative start would make a memory container read before its buffer.
    if (FStartPosition < 0) RaisePosition(10103, FStartPosition, Stream.Position(), Stream.GetSize());
    SeekContainer(Stream, 10103, FStartPosition);
    if (Compressed()) {
        if (ToCreate) {
            // Zero asks for the default of the compression mode, but only on creation. When an
            // existing BLOB is opened, a zero block size falls through to the check below and is
            // refused.
            if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = GetDefaultBLOBBlockSize(FCompressionMode);
            FBLOBDescriptor.NumBlocks = 0;
        }
        // Positions are later divided by the block size to find a block, so zero or a negative
        // value has to be stopped before any header is read.
        if (FBLOBDescriptor.BlockSize <= 0 || FBLOBDescriptor.NumBlocks < 0)
            RaiseInvalidHeader(-1, FBLOBDescriptor.NumBlocks, FBLOBDescriptor.BlockSize);
        if (!ToCreate) ReadBlockHeaders();
        SetBlockSize(FBLOBDescriptor.BlockSize);
    } else {
        SeekContainer(Stream, 10079, FStartPosition);
        if (!ToCreate) {
            const int64_t size = FBLOBDescriptor.UncompressedSize;
            // Subtracting the start from the container size cannot overflow, whereas adding an
            // absurd descriptor size to the start could. Repair mode skips this check.
            if (!ToRepair && (size < 0 || Stream.GetSize() - FStartPosition < size))
                RaiseTooSmall(10081, Stream.GetSize(), SaturatedAdd(FStartPosition, std::max<int64_t>(size, 0)));
            FUncompressedSize = std::max<int64_t>(size, 0);
        }
        if (FBLOBDescriptor.BlockSize > 0) SetBlockSize(FBLOBDescriptor.BlockSize);
    }
    UpdateStatistics();
}

// Walks the header chain without reading or checking the compressed data; a damaged block body
// shows up only in DecompressBlock. Blocks of 1000, 1000 and 300 bytes are recorded at
// uncompressed offsets 0, 1000 and 2000 and give a size of 2300. At the end the descriptor
// receives the count and size actually accepted, which in repair mode may be less than it claimed.
void TQVNCompressedBLOBStream::ReadBlockHeaders() {
    platform::TStream& stream = FCompressedStream;
    if (stream.Position() != FStartPosition)
        RaisePosition(10080, FStartPosition, stream.Position(), stream.GetSize());
    const int64_t containerSize = stream.GetSize();
    const int64_t numBlocks = FBLOBDescriptor.NumBlocks;
    const int32_t blockSize = BLOBBlockSize();
    int64_t position = FStartPosition;
    // Every accepted header costs at least 21 container bytes, which bounds
    // the loop whatever NumBlocks says.
    for (int64_t i = 0; i < numBlocks; ++i) {
        try {
            // Running out of container is reported as 10082 and a bad header as 10084. Keep the
            // two codes, since the handler below decides by them whether repair may stop here.
            if (containerSize - position < kHeaderSize) RaiseTooSmall(10082, containerSize, position + kHeaderSize);
            uint8_t raw[kHeaderSize];
            CheckedStreamRead(raw, kHeaderSize, stream, 10082);
            const auto header = TQVNCompressedStreamBlockHeader::LoadFromBuffer(raw);
            // The offset must agree with the compressed size, which is widened first so that a
            // size near the 32-bit limit cannot overflow. As the size is positive, the position
            // moves forward with every accepted header.
            if (header.CompressedSize <= 0 || header.UncompressedSize < 1 || header.UncompressedSize > blockSize ||
                header.OffsetToNextHeader != int64_t(header.CompressedSize) + kHeaderSize)
                RaiseInvalidHeader(i, header.CompressedSize, header.UncompressedSize);
            const int64_t blockEnd = position + header.OffsetToNextHeader;
            if (blockEnd > containerSize) RaiseTooSmall(10082, containerSize, blockEnd);
            // Only the last block may be short. A short block that the
            // descriptor does not call the last, with no room for another
            // header behind it, is the real last block of a descriptor that
            // overstates NumBlocks: the container is too small for the rest,
            // and repair keeps this block. With room behind it, it is a
            // damaged middle block.
            const bool shortBlock = header.UncompressedSize < blockSize;
            const bool endsContainer = containerSize - blockEnd < kHeaderSize;
            if (shortBlock && i != numBlocks - 1 && !endsContainer)
                RaiseInvalidHeader(i, header.CompressedSize, header.UncompressedSize);
            // The product is the block's true uncompressed offset only because every block before
            // it is full; i is 64 bits wide, so large BLOBs do not overflow it.
            FHeaders.AppendItem(header, i * blockSize, position);
            FUncompressedSize += header.UncompressedSize;
            SeekContainer(stream, 10083, blockEnd);
            position = blockEnd;
            // Raised only after the block was appended, so that repair ends the loop with this
            // block still in the list.
            if (shortBlock && i != numBlocks - 1) RaiseTooSmall(10082, containerSize, blockEnd + kHeaderSize);
        } catch (const EQVNException& e) {
            // Repair forgives just the two codes for a short container and a bad header, and keeps
            // the blocks accepted so far. Other errors, such as the failed seek 10083, still reach
            // the caller.
            if (!FRepair || (e.NativeError != 10082 && e.NativeError != 10084)) throw;
            break;
        }
    }
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

// The checksum covers the uncompressed bytes, which is what DecompressBlock recomputes.
// OffsetToNextHeader is not set here; WriteBlock and TruncateBLOB fill it in once the compressed
// size is known.
std::vector<uint8_t> TQVNCompressedBLOBStream::CompressBlock(const uint8_t* Buffer, int32_t ASize,
                                                             TQVNCompressedStreamBlockHeader& Header) {
    // The header changes only when the block compresses.
    TQVNCompressedStreamBlockHeader result = Header;
    result.UncompressedSize = ASize;
    result.Crc32 = CalculateCRC32(0, Buffer, ASize);
    std::vector<uint8_t> out;
    if (!CompressBufferByAlgorithm(FCompressionAlgorithm, FCompressionMode, Buffer, ASize, result, out))
        throw EQVNException(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                            {int(FCompressionAlgorithm), int(FCompressionMode), ASize, result.CompressedSize});
    Header = result;
    return out;
}

// Returns the whole uncompressed block N, which must be an index in FHeaders. It moves the
// container's position, so a caller that writes afterwards has to seek again, as WriteBlock and
// PrepareBlockAppend do.
std::vector<uint8_t> TQVNCompressedBLOBStream::DecompressBlock(int64_t N) {
    const TQVNCompressedStreamBlockHeader& header = FHeaders.Item(N);
    SeekContainer(FCompressedStream, 10086, FHeaders.HeaderPosition(N) + kHeaderSize);
    std::vector<uint8_t> compressed(static_cast<size_t>(header.CompressedSize));
    CheckedStreamRead(compressed.data(), header.CompressedSize, FCompressedStream, 10086);
    // Starts as the size the header promises and is compared with it after the call, before the
    // checksum runs over that many bytes.
    int32_t outSize = header.UncompressedSize;
    std::vector<uint8_t> out;
    if (!DecompressBufferByAlgorithm(FCompressionAlgorithm, compressed.data(), header.CompressedSize, outSize, out))
        throw EQVNException(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                            {int(FCompressionAlgorithm), header.CompressedSize, outSize});
    if (outSize != header.UncompressedSize)
        throw EQVNException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                            {outSize, header.UncompressedSize});
    const uint32_t crc = CalculateCRC32(0, out.data(), outSize);
    if (crc != header.Crc32)
        throw EQVNException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                            {static_cast<long long>(crc), static_cast<long long>(header.Crc32)});
    return out;
}

// Stores the buffer as block FCurrentHeader, whose list entry and header position must already
// exist. Compression comes first, so a block that does not compress leaves both the entry and the
// container untouched. Afterwards the container stands right behind the block, where Append places
// the next one.
void TQVNCompressedBLOBStream::WriteBlock(const uint8_t* Buffer, int32_t ASize) {
    TQVNCompressedStreamBlockHeader& header = FHeaders.Item(FCurrentHeader);
    const std::vector<uint8_t> data = CompressBlock(Buffer, ASize, header);
    header.OffsetToNextHeader = int64_t(header.CompressedSize) + kHeaderSize;
    SeekContainer(FCompressedStream, 10099, FHeaders.HeaderPosition(FCurrentHeader));
    uint8_t raw[kHeaderSize];
    header.SaveToBuffer(raw);
    CheckedStreamWrite(raw, kHeaderSize, FCompressedStream, 10100);
    CheckedStreamWrite(data.data(), header.CompressedSize, FCompressedStream, 10101);
}

int32_t TQVNCompressedBLOBStream::Read(void* Buffer, int32_t Count) {
    if (!Compressed()) {
        // The container has a position of its own that other calls move, so each transfer seeks to
        // the BLOB's position first.
        FCompressedStream.Seek(FStartPosition + FPosition, SeekOrigin::Beginning);
        const int32_t n = FCompressedStream.Read(Buffer, Count);
        if (n > 0) FPosition += n;
        return n;
    }
    // A position at or beyond the end is not an error; it reads nothing.
    if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
    const int32_t blockSize = BLOBBlockSize();
    auto* out = static_cast<uint8_t*>(Buffer);
    int32_t delivered = 0;
    // Plain division finds the block because only the last one may be shorter than the block size.
    FCurrentHeader = FPosition / blockSize;
    while (FPosition < FUncompressedSize && delivered < Count) {
        const std::vector<uint8_t> block = DecompressBlock(FCurrentHeader);
        const int64_t offset = FPosition % blockSize;
        // The piece ends at the block's end, the caller's count or the BLOB's end, whichever comes
        // first. With blocks of 1000, a size of 3200, position 2500 and a count of 800, block 2
        // gives min(500, 800, 700) = 500 bytes and block 3 gives min(1000, 300, 200) = 200, so 700
        // are delivered.
        const int64_t n = std::min({int64_t(blockSize) - offset, int64_t(Count - delivered),
                                    FUncompressedSize - FPosition});
        if (n <= 0) throw EQVNException(10090, "Cannot read from stream. ReadSize = %d", {static_cast<long long>(n)});
        std::memcpy(out + delivered, block.data() + offset, static_cast<size_t>(n));
        FPosition += n;
        delivered += static_cast<int32_t>(n);
        ++FCurrentHeader;
    }
    return delivered;
}

// A compressed BLOB can only grow at its end: a write before the end stores nothing and returns 0,
// and one beyond the end first fills the gap with zeros. It either takes all Count bytes or
// throws.
int32_t TQVNCompressedBLOBStream::Write(const void* Buffer, int32_t Count) {
    if (!Compressed()) {
        FCompressedStream.Seek(FStartPosition + FPosition, SeekOrigin::Beginning);
        const int32_t n = FCompressedStream.Write(Buffer, Count);
        if (n > 0) FPosition += n;
        // An uncompressed BLOB is taken to reach to the end of the container, so its size is
        // measured there again after each write.
        FUncompressedSize = FCompressedStream.GetSize() - FStartPosition;
        UpdateStatistics();
        return n;
    }
    if (Count <= 0 || FPosition < FUncompressedSize) return 0;
    // A write that fails (a block that does not compress, a full container)
    // leaves the BLOB as it was, so the owner can store its descriptor and
    // read or append later.
    TAppendUndo undo = SaveForAppend();
    try {
        Append(static_cast<const uint8_t*>(Buffer), Count);
    } catch (...) {
        RestoreAfterFailedAppend(undo);
        throw;
    }
    return Count;
}

// Records what Append can change. It runs outside the try block in Write, so a failing read here
// leaves nothing to undo.
TQVNCompressedBLOBStream::TAppendUndo TQVNCompressedBLOBStream::SaveForAppend() {
    TAppendUndo undo;
    undo.ItemCount = FHeaders.ItemCount();
    undo.UncompressedSize = FUncompressedSize;
    undo.Position = FPosition;
    // With no blocks there is no last header to keep; setting the list back to zero items is the
    // whole undo.
    if (undo.ItemCount == 0) return undo;
    const int64_t last = undo.ItemCount - 1;
    undo.LastHeader = FHeaders.Item(last);
    undo.LastHeaderPosition = FHeaders.HeaderPosition(last);
    // Only a partial last block is rewritten in place; keep its stored bytes.
    if (FUncompressedSize % BLOBBlockSize() != 0) {
        const int32_t size = undo.LastHeader.CompressedSize;
        // Header and data are kept in one buffer in their stored layout, so the restore can put
        // them back with a single write.
        undo.LastBlockBytes.resize(static_cast<size_t>(kHeaderSize) + static_cast<size_t>(size));
        undo.LastHeader.SaveToBuffer(undo.LastBlockBytes.data());
        SeekContainer(FCompressedStream, 10086, undo.LastHeaderPosition + kHeaderSize);
        CheckedStreamRead(undo.LastBlockBytes.data() + kHeaderSize, size, FCompressedStream, 10086);
    }
    return undo;
}

void TQVNCompressedBLOBStream::RestoreAfterFailedAppend(const TAppendUndo& Undo) noexcept {
    // New blocks lie beyond the old chain end, where nothing reads; only the
    // last block may have been rewritten in place.
    try {
        // Drops the entries of blocks the failed write had added, before the old last header is
        // put back at the end of the list.
        FHeaders.SetSize(Undo.ItemCount);
        if (Undo.ItemCount > 0) {
            FHeaders.Item(Undo.ItemCount - 1) = Undo.LastHeader;
            FHeaders.SetHeaderPosition(Undo.ItemCount - 1, Undo.LastHeaderPosition);
        }
        FUncompressedSize = Undo.UncompressedSize;
        FPosition = Undo.Position;
        FCurrentHeader = std::max<int64_t>(Undo.ItemCount - 1, 0);
        UpdateStatistics();
        // The stored bytes come last: should the container fail again, the list, size and position
        // have already been set back.
        if (!Undo.LastBlockBytes.empty() &&
            FCompressedStream.Seek(Undo.LastHeaderPosition, SeekOrigin::Beginning) == Undo.LastHeaderPosition)
            FCompressedStream.Write(Undo.LastBlockBytes.data(), static_cast<int32_t>(Undo.LastBlockBytes.size()));
    } catch (...) {
        // The failure being reported is the write's own.
    }
}

// Fills up a partial last block, then adds new ones. With blocks of 1000, a size of 2300 and 1500
// bytes to add, used is 300, so 700 bytes complete block 2, and the other 800 become block 3 at
// offset 3000; the size ends at 3800.
void TQVNCompressedBLOBStream::Append(const uint8_t* In, int32_t Count) {
    // Filling writes through this same method, but with the position exactly at the end, so the
    // nested call does not fill again. It must come before FCurrentHeader is set, because it may
    // add blocks.
    if (FPosition > FUncompressedSize) FillToPosition();
    const int32_t blockSize = BLOBBlockSize();
    FCurrentHeader = std::max<int64_t>(FHeaders.ItemCount() - 1, 0);
    int32_t done = 0;
    const int64_t used = FPosition % blockSize;
    if (used > 0) {
        // A compressed block cannot be extended in place, so its old content is unpacked, joined
        // with the new bytes and written again as a whole at the same header position.
        std::vector<uint8_t> block = DecompressBlock(FCurrentHeader);
        done = static_cast<int32_t>(std::min<int64_t>(blockSize - used, Count));
        block.insert(block.end(), In, In + done);
        WriteBlock(block.data(), static_cast<int32_t>(block.size()));
    }
    if (done < Count) {
        // Needed after a rewrite too, since the completed block may have a new compressed size and
        // the next header follows its new end.
        PrepareBlockAppend();
        while (done < Count) {
            const int32_t n = std::min(blockSize, Count - done);
            // FPosition stays at its old value until the loop is over, so adding done gives the
            // uncompressed offset of the new block. The entry must exist before WriteBlock, which
            // looks up its header and position there.
            FHeaders.AppendItem({}, FPosition + done, FCompressedStream.Position());
            FCurrentHeader = FHeaders.ItemCount() - 1;
            WriteBlock(In + done, n);
            done += n;
        }
    }
    FUncompressedSize += Count;
    FPosition += Count;
    UpdateStatistics();
}

void TQVNCompressedBLOBStream::FillToPosition() {
    // Kept in a local because extending the BLOB sets FPosition back to the old end before
    // writing.
    const int64_t target = FPosition;
    SetSize(target);
    if (Seek(target, SeekOrigin::Beginning) != target)
        RaisePosition(10091, target, FPosition, FUncompressedSize);
    if (FUncompressedSize != target) RaiseInvalidSize(10092, FUncompressedSize, target);
}

// New blocks follow the last one; bytes a truncation left behind are
// overwritten.
void TQVNCompressedBLOBStream::PrepareBlockAppend() {
    // The place comes from the last header and not from the container's size. A last header at
    // 5000 with 400 compressed bytes puts the next one at 5421.
    const int64_t count = FHeaders.ItemCount();
    const int64_t next = count == 0 ? FStartPosition
                                    : FHeaders.HeaderPosition(count - 1) + FHeaders.Item(count - 1).OffsetToNextHeader;
    SeekContainer(FCompressedStream, 10102, next);
}

// For a compressed BLOB this only sets the number: a negative target becomes 0, and one beyond the
// end is kept so that a later Write can fill the gap. An uncompressed BLOB moves the container and
// takes over the position it reports.
int64_t TQVNCompressedBLOBStream::Seek(int64_t Offset, SeekOrigin Origin) {
    int64_t target = Offset;
    // The End origin adds the offset to the size, so -10 on a BLOB of 2300 bytes leads to 2290.
    const int64_t base = Origin == SeekOrigin::Current ? FPosition : Origin == SeekOrigin::End ? FUncompressedSize : 0;
    // A target beyond the 64-bit range leaves the position as it is.
    if (__builtin_add_overflow(Offset, base, &target) ||
        (!Compressed() && target > 0 && target > INT64_MAX - FStartPosition))
        return FPosition;
    if (!Compressed()) {
        FPosition = FCompressedStream.Seek(FStartPosition + target, SeekOrigin::Beginning) - FStartPosition;
        return FPosition;
    }
    FPosition = std::max<int64_t>(target, 0);
    return FPosition;
}

void TQVNCompressedBLOBStream::SetSize(int64_t NewSize) {
    // A negative size would cut the container before StartPosition.
    NewSize = std::max<int64_t>(NewSize, 0);
    if (!Compressed()) {
        // Caps the size so that adding the start position below cannot overflow.
        NewSize = std::min(NewSize, INT64_MAX - FStartPosition);
        FCompressedStream.SetSize(FStartPosition + NewSize);
        FUncompressedSize = NewSize;
    } else if (NewSize > FUncompressedSize) {
        ExtendBLOB(NewSize);
    } else if (NewSize < FUncompressedSize) {
        TruncateBLOB(NewSize);
    }
    // Shrinking may leave the position behind the new end; it is pulled back so that the next
    // write does not fill the removed part with zeros.
    FPosition = std::min(FPosition, FUncompressedSize);
    UpdateStatistics();
}

// Grows the BLOB by writing zeros through its own Write, at most a block at a time. From 2300 to
// 4500 with blocks of 1000 the pieces are 1000, 1000 and 200 bytes.
void TQVNCompressedBLOBStream::ExtendBLOB(int64_t NewSize) {
    // Write refuses a position before the end, and one beyond it would make Append call back into
    // this method to fill the gap.
    FPosition = FUncompressedSize;
    const int64_t extension = NewSize - FUncompressedSize;
    if (extension <= 0)
        throw EQVNException(10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                            {static_cast<long long>(NewSize), static_cast<long long>(FUncompressedSize),
                             static_cast<long long>(extension)});
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(BLOBBlockSize(), extension)));
    for (int64_t left = extension; left > 0;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
        CheckedStreamWrite(zeros.data(), n, *this, 10097);
        left -= n;
    }
}

// Keeps the full blocks and shortens the one that NewSize falls into. Cutting 3800 bytes to 2300
// with blocks of 1000 gives full = 2 and rest = 300, so block 2 is packed again from its first 300
// bytes and three entries remain.
void TQVNCompressedBLOBStream::TruncateBLOB(int64_t NewSize) {
    const int32_t blockSize = BLOBBlockSize();
    const int64_t full = NewSize / blockSize;
    const auto rest = static_cast<int32_t>(NewSize % blockSize);
    if (rest > 0) {
        const std::vector<uint8_t> block = DecompressBlock(full);
        TQVNCompressedStreamBlockHeader shortened = FHeaders.Item(full);
        // Works on a copy of the header and before anything is cut, so a block that does not
        // unpack or compress leaves the list and the container unchanged.
        const std::vector<uint8_t> data = CompressBlock(block.data(), rest, shortened);
        FHeaders.SetSize(full + 1);
        TQVNCompressedStreamBlockHeader& header = FHeaders.Item(full);
        header = shortened;
        const int64_t headerPosition = FHeaders.HeaderPosition(full);
        // Cuts the container at the block's header, which removes the old block and everything
        // stored behind it.
        FCompressedStream.SetSize(headerPosition);
        if (FCompressedStream.GetSize() != headerPosition)
            RaiseInvalidSize(10093, FCompressedStream.GetSize(), headerPosition);
        SeekContainer(FCompressedStream, 10094, headerPosition);
        header.OffsetToNextHeader = int64_t(header.CompressedSize) + kHeaderSize;
        FHeaders.SetHeaderPosition(full, FCompressedStream.Position());
        uint8_t raw[kHeaderSize];
        header.SaveToBuffer(raw);
        if (FCompressedStream.Write(raw, kHeaderSize) < kHeaderSize)
            throw EQVNException(10095, "Error writing to stream");
        if (FCompressedStream.Write(data.data(), header.CompressedSize) < header.CompressedSize)
            throw EQVNException(10096, "Error writing to stream");
    } else {
        // A cut on a block boundary only shortens the list; the container keeps its bytes.
        FHeaders.SetSize(full);
    }
    FUncompressedSize = NewSize;
}

// Has to follow each change of the headers or the size, because it also copies the block count and
// size into the descriptor that the owner stores. It sums over all headers, so its cost grows with
// the number of blocks.
void TQVNCompressedBLOBStream::UpdateStatistics() {
    FCompressedSize = 0;
    for (int64_t i = 0; i < FHeaders.ItemCount(); ++i) FCompressedSize += FHeaders.Item(i).CompressedSize;
    // The rate is the percentage saved: 250 compressed bytes for 1000 give 75. It turns negative
    // when the blocks grew, and block headers are not counted.
    FCompressionRate = Compressed() && FUncompressedSize > 0
                           ? (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) * 100
                           : 0;
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount();
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}
