/*
 * Moves bytes between memory, files and other streams, each stream keeping its own position. The
 * block copies work through the virtual Read, Write, Seek, GetSize and SetSize, so the same loops
 * serve memory, file and temporary streams, and the checked routines turn a short transfer into an
 * exception under the caller's code. A temporary stream forwards to a memory stream until a write
 * would pass its limit, then moves content and position to a file once and stays there. No routine
 * here takes the stream's lock, so threads sharing a stream must call Lock and Unlock themselves.
 */
#include "db/foundation/QVNStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/FileRemoval.h"

using platform::SeekOrigin;

namespace {

// Size and position of a memory stream are int32_t fields, so this is the furthest end a write or
// seek may reach.
constexpr int64_t kMaxMemoryStreamSize = std::numeric_limits<int32_t>::max();

// A copy buffer that goes back to the allocator on every path.
class TCopyBuffer {
public:
    explicit TCopyBuffer(int32_t Size) : FData(static_cast<uint8_t*>(QVNMemoryManager().GetMem(Size))) {}
    // A second owner would free the same block twice.
    TCopyBuffer(const TCopyBuffer&) = delete;
    TCopyBuffer& operator=(const TCopyBuffer&) = delete;
    // An exception leaving a destructor would end the program, so the copy loops call Free
    // themselves on success to let a guard failure reach their caller.
    ~TCopyBuffer() {
        try {
            QVNMemoryManager().FreeAndNillMem(FData);
        } catch (...) {
            // Only reached while another error unwinds; that one is reported.
        }
    }
    // Frees and reports a guard failure.
    void Free() { QVNMemoryManager().FreeAndNillMem(FData); }
    uint8_t* Data() const { return FData; }

private:
    uint8_t* FData;
};

// Size is read only for End, so a caller may pass 0 for the other origins and save the size query.
int64_t SeekBase(int64_t Position, int64_t Size, SeekOrigin Origin) {
    switch (Origin) {
        case SeekOrigin::Beginning: return 0;
        case SeekOrigin::Current: return Position;
        case SeekOrigin::End: return Size;
    }
    return 0;
}

}  // namespace

// ---- TQVNStream ----

void TQVNStream::NotifyProgress(double PercentDone) {
    // The handler runs between blocks of a copy, so an exception it throws ends the copy there.
    if (FOnProgress) FOnProgress(*this, PercentDone);
}

void TQVNStream::SaveToStream(platform::TStream& Stream) {
    // With a block of 0 each pass would copy nothing and the loop would not end, so it is refused
    // before either stream moves.
    if (FBlockSize == 0) throw EQVNException(10418, "Stream block size = 0 is not allowed");
    // The copy starts at this stream's byte 0 but writes at the target's current position. Both
    // positions are put back after success; after an exception they stay where the copy stopped.
    const int64_t ownPosition = Position();
    const int64_t targetPosition = Stream.Position();
    Seek(0, SeekOrigin::Beginning);
    NotifyProgress(0);
    TCopyBuffer buffer(FBlockSize);
    const int64_t size = GetSize();
    int64_t copied = 0;
    while (copied < size) {
        // The last block is cut to what remains: 250000 bytes in blocks of 102400 go as 102400,
        // 102400 and 45200. An empty stream skips the loop, so the percentage below never divides
        // by 0.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
        CheckedStreamRead(buffer.Data(), n, *this, 10146);
        CheckedStreamWrite(buffer.Data(), n, Stream, 10147);
        copied += n;
        NotifyProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    }
    buffer.Free();
    Seek(ownPosition, SeekOrigin::Beginning);
    // The target ends at the start of the copied bytes, not behind them; a caller that wants to
    // append more must seek first.
    Stream.Seek(targetPosition, SeekOrigin::Beginning);
    NotifyProgress(100);
}

void TQVNStream::LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize) {
    if (FBlockSize == 0) throw EQVNException(10419, "Stream block size = 0 is not allowed");
    const int64_t ownPosition = Position();
    const int64_t sourcePosition = Stream.Position();
    Stream.Seek(FromPosition, SeekOrigin::Beginning);
    // The old content goes before the first read, so a failed load leaves just the blocks copied
    // so far. Emptying also pulls the position back, which is why it was saved above.
    SetSize(0);
    Seek(0, SeekOrigin::Beginning);
    NotifyProgress(0);
    TCopyBuffer buffer(FBlockSize);
    // Bounds read from a file may be hostile: past the last position the
    // source simply runs short and the read says so.
    int64_t end;
    if (__builtin_add_overflow(FromPosition, StreamSize, &end)) end = INT64_MAX;
    const int64_t sourceSize = Stream.GetSize();
    for (int64_t pos = Stream.Position(); pos < end; pos = Stream.Position()) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(FBlockSize, end - pos));
        CheckedStreamRead(buffer.Data(), n, Stream, 10148);
        CheckedStreamWrite(buffer.Data(), n, *this, 10149);
        // Progress is measured against the whole source, not the requested range: loading bytes 50
        // to 99 of 200 reports 50 after the last block, and the final call then reports 100.
        NotifyProgress(static_cast<double>(Stream.Position()) / static_cast<double>(sourceSize) * 100.0);
    }
    buffer.Free();
    // The old position is restored even when the new content is shorter; a memory stream then
    // reads 0 bytes until it is moved back.
    Seek(ownPosition, SeekOrigin::Beginning);
    Stream.Seek(sourcePosition, SeekOrigin::Beginning);
    NotifyProgress(100);
}

void TQVNStream::LoadFromStream(platform::TStream& Stream) { LoadFromStreamWithPosition(Stream, 0, Stream.GetSize()); }

void TQVNStream::LoadFromFile(const std::string& FileName) {
    TQVNFileStream file(FileName, platform::fmOpenRead | platform::fmShareDenyWrite, false);
    LoadFromStream(file);
}

void TQVNStream::SaveToFile(const std::string& FileName) {
    // Create mode truncates an existing file, so no tail of longer old content remains behind the
    // copy.
    TQVNFileStream file(FileName, kQVNFileCreateMode, false);
    SaveToStream(file);
}

// ---- TQVNMemoryStream ----

TQVNMemoryStream::TQVNMemoryStream(void* ABuffer, int32_t DefaultAllocatedSize) {
    if (ABuffer) {
        FBuffer = static_cast<uint8_t*>(ABuffer);
        // The whole adopted block counts as content, with the position at 0. The destructor frees
        // it, so the caller must not.
        FBufferSize = FAllocatedBufferSize = static_cast<int32_t>(QVNMemoryManager().GetMemoryBufferSize(ABuffer));
    } else if (DefaultAllocatedSize != 0) {
        // Reserved room is not content: FBufferSize stays 0 until a write or SetSize raises it.
        FBuffer = static_cast<uint8_t*>(QVNMemoryManager().GetMem(DefaultAllocatedSize));
        FAllocatedBufferSize = DefaultAllocatedSize;
    }
}

TQVNMemoryStream::~TQVNMemoryStream() { FreeBuffer(); }

void TQVNMemoryStream::FreeBuffer() noexcept {
    try {
        QVNMemoryManager().FreeAndNillMem(FBuffer);
    } catch (...) {
        // A destructor cannot report a guard failure; the block is released anyway.
        FBuffer = nullptr;
    }
    FBufferSize = FAllocatedBufferSize = 0;
    FPosition = 0;
}

// FBufferSize never exceeds FAllocatedBufferSize. Shrinking to a size above 0 keeps the block for
// later growth; only 0 or less releases it.
void TQVNMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize <= 0) {
        // The stream is empty before the allocator can report a damaged
        // block, so nothing later reads or writes through a stale pointer.
        void* old = FBuffer;
        FBuffer = nullptr;
        FBufferSize = FAllocatedBufferSize = 0;
        FPosition = 0;
        QVNMemoryManager().FreeAndNillMem(old);
        return;
    }
    const int32_t oldSize = FBufferSize;
    if (FAllocatedBufferSize == 0) {
        // The allocator refuses sizes beyond 2^31 - 1 before anything changes.
        FBuffer = static_cast<uint8_t*>(QVNMemoryManager().GetMem(NewSize));
        FAllocatedBufferSize = static_cast<int32_t>(NewSize);
    } else if (NewSize > FAllocatedBufferSize) {
        // Doubling spares a reallocation for each small append: with 100 bytes allocated, growing
        // to 200 reserves 400, and growth to 300 and 400 then fits. Near the limit the reserve is
        // capped, while a size beyond it is passed on unchanged for the allocator to refuse.
        const int64_t reserve = NewSize > kMaxMemoryStreamSize ? NewSize : std::min(2 * NewSize, kMaxMemoryStreamSize);
        void* p = FBuffer;
        try {
            QVNMemoryManager().ReallocMem(p, reserve);
        } catch (...) {
            // A damaged old block is reported after the new one took its
            // place: keep the new block (same contents, same size) and raise.
            if (p != FBuffer) {
                FBuffer = static_cast<uint8_t*>(p);
                FAllocatedBufferSize = static_cast<int32_t>(reserve);
            }
            throw;
        }
        FBuffer = static_cast<uint8_t*>(p);
        FAllocatedBufferSize = static_cast<int32_t>(reserve);
    }
    FBufferSize = static_cast<int32_t>(NewSize);
    // Bytes a growing resize adds never show stale heap contents.
    if (FBufferSize > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<size_t>(FBufferSize - oldSize));
    // This also catches a position that Seek left past the end: at 10, SetSize(6) moves it to 6.
    if (FPosition > FBufferSize) FPosition = FBufferSize;
}

int32_t TQVNMemoryStream::Read(void* ABuffer, int32_t Count) {
    if (FPosition >= FBufferSize || Count < 1) return 0;
    const int32_t n = std::min(Count, FBufferSize - FPosition);
    std::memcpy(ABuffer, FBuffer + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TQVNMemoryStream::Write(const void* ABuffer, int32_t Count) {
    if (Count < 1) return 0;
    // The sum is taken in 64 bits because it can pass the int32_t range; such a write is refused
    // whole, and CheckedStreamWrite reports the 0.
    const int64_t end = int64_t(FPosition) + Count;
    if (end > kMaxMemoryStreamSize) return 0;
    // This also fills a gap left by seeking past the end: with size 4 and position 10, writing 3
    // bytes grows the stream to 13 and zeroes bytes 4 to 12 before the copy lands at 10.
    if (end > FBufferSize) SetSize(end);
    std::memcpy(FBuffer + FPosition, ABuffer, static_cast<size_t>(Count));
    FPosition = static_cast<int32_t>(end);
    return Count;
}

int64_t TQVNMemoryStream::Seek(int64_t Offset, SeekOrigin Origin) {
    const int64_t base = SeekBase(FPosition, FBufferSize, Origin);
    // Subtracting Offset from the limit, rather than adding it to base, keeps a huge offset from
    // overflowing 64 bits.
    if ((Offset > 0 && base > kMaxMemoryStreamSize - Offset) || base + Offset < 0) return FPosition;
    const int64_t target = base + Offset;
    if (target <= kMaxMemoryStreamSize) FPosition = static_cast<int32_t>(target);
    return FPosition;
}

// ---- TQVNFileStream ----

TQVNFileStream::TQVNFileStream(const std::string& AFileName, uint16_t AMode, bool AIsTemporary)
    : FFileName(AFileName), FMode(AMode), FIsTemporary(AIsTemporary) {
    int error = 0;
    if (AMode == kQVNFileCreateMode) {
        FFile = platform::Files().Open(AFileName, platform::ShareMode{true, true, true, true}, true, error);
        if (!FFile) throw EQVNException(10104, "Cannot create file. FileName = %s", {AFileName});
        return;
    }
    platform::ShareMode share;
    // A mode that ShareOfOpenMode rejects leaves FFile null and ends in the same exception as a
    // failed open.
    if (platform::ShareOfOpenMode(AMode, share)) FFile = platform::Files().Open(AFileName, share, false, error);
    if (!FFile)
        throw EQVNException(10105, "Cannot open file. FileName = %s, Mode = %d", {AFileName, static_cast<int>(AMode)});
}

TQVNFileStream::~TQVNFileStream() {
    // The handle is closed before the name is removed, so this stream no longer holds the file
    // open at that point.
    FFile.reset();
    if (FIsTemporary) platform::RemoveFile(FFileName);
}

int32_t TQVNFileStream::Read(void* Buffer, int32_t Count) {
    if (Count < 1) return 0;
    const int64_t n = FFile->ReadAt(Buffer, Count, FPosition);
    // A failed or impossible count becomes 0 and leaves the position alone, so callers see one
    // kind of short transfer.
    if (n <= 0 || n > Count) return 0;
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TQVNFileStream::Write(const void* Buffer, int32_t Count) {
    if (Count < 1) return 0;
    const int64_t n = FFile->WriteAt(Buffer, Count, FPosition);
    if (n <= 0 || n > Count) return 0;
    FPosition += n;
    return static_cast<int32_t>(n);
}

int64_t TQVNFileStream::Seek(int64_t Offset, SeekOrigin Origin) {
    const int64_t base = SeekBase(FPosition, Origin == SeekOrigin::End ? GetSize() : 0, Origin);
    int64_t target;
    // A target past the end is accepted here without the 32-bit limit of memory streams; one that
    // is negative or overflows leaves the position unchanged.
    if (!__builtin_add_overflow(base, Offset, &target) && target >= 0) FPosition = target;
    return FPosition;
}

int64_t TQVNFileStream::GetSize() {
    const int64_t size = FFile->Size();
    return size < 0 ? 0 : size;
}

void TQVNFileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0 || !FFile->Truncate(NewSize)) {
        // A negative size never reached the file, so its last error would describe some other
        // call.
        const int error = NewSize < 0 ? EINVAL : FFile->LastError();
        throw platform::EOSError(error, "Cannot set the size of " + FFileName + ": " + std::strerror(error));
    }
    if (NewSize < FPosition) FPosition = NewSize;
}

// ---- TQVNTemporaryStream ----

TQVNTemporaryStream::TQVNTemporaryStream(bool DisableTempFiles)
    : FMemoryStream(std::make_unique<TQVNMemoryStream>()), FDisableTempFiles(DisableTempFiles) {}

TQVNStream& TQVNTemporaryStream::Active() {
    // Exactly one of the two streams exists at a time, and FInMemory tells which.
    if (FInMemory) return *FMemoryStream;
    return *FFileStream;
}

int32_t TQVNTemporaryStream::Read(void* Buffer, int32_t Count) { return Active().Read(Buffer, Count); }
int64_t TQVNTemporaryStream::Seek(int64_t Offset, SeekOrigin Origin) { return Active().Seek(Offset, Origin); }
int64_t TQVNTemporaryStream::GetSize() { return Active().GetSize(); }
void TQVNTemporaryStream::SetSize(int64_t NewSize) { Active().SetSize(NewSize); }

// The file is filled completely before any member changes, so if creating or loading it throws,
// the memory stream is still the active one and the half-filled file deletes itself.
// LoadFromStream restores the source position, which is then carried over. Pointers obtained from
// MemoryStream() are dead afterwards.
void TQVNTemporaryStream::MoveToFile() {
    std::unique_ptr<TQVNFileStream> file = CreateTempFileStream();
    file->LoadFromStream(*FMemoryStream);
    file->Seek(FMemoryStream->Position(), SeekOrigin::Beginning);
    FFileName = file->FileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    FInMemory = false;
}

int32_t TQVNTemporaryStream::Write(const void* Buffer, int32_t Count) {
    // The test uses the size, not the position: with 1048000 bytes held and a limit of 1048576,
    // writing 1000 bytes moves to a file even if they overwrite existing ones.
    if (FInMemory && !FDisableTempFiles && FMemoryStream->GetSize() + Count > FMemoryLimit) MoveToFile();
    return Active().Write(Buffer, Count);
}

// ---- free routines ----

std::string MakeTempFileName() { return platform::MakeTempFile(platform::TempDirectory(), "QVN"); }

std::unique_ptr<TQVNFileStream> CreateTempFileStream() {
    const std::string name = MakeTempFileName();
    try {
        // When the constructor throws, no destructor runs to delete the temporary file, hence the
        // removal below.
        return std::make_unique<TQVNFileStream>(name, kQVNFileCreateMode, true);
    } catch (...) {
        platform::RemoveFile(name);  // the name's empty file is ours until the stream takes it
        throw;
    }
}

void CheckedStreamWrite(const void* Buffer, int32_t Count, platform::TStream& Stream, int32_t NativeErrorCode) {
    // Taken before the write, since a partial write moves the position; the message then shows
    // where the block began.
    const int64_t position = Stream.Position();
    const int32_t written = Stream.Write(Buffer, Count);
    if (written < Count)
        throw EQVNException(NativeErrorCode,
                            "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                            {static_cast<long long>(position), static_cast<long long>(Stream.GetSize()), Count, written});
}

void CheckedStreamRead(void* Buffer, int32_t Count, platform::TStream& Stream, int32_t NativeErrorCode) {
    const int64_t position = Stream.Position();
    const int32_t read = Stream.Read(Buffer, Count);
    // Reaching the end counts as failure too: asking for 10 bytes with 4 left fills 4 of Buffer
    // and raises.
    if (read < Count)
        throw EQVNException(NativeErrorCode,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                            {static_cast<long long>(position), static_cast<long long>(Stream.GetSize()), Count, read});
}

void CheckedStreamSeek(platform::TStream& Stream, int32_t NativeErrorCode, int64_t Position) {
    const int64_t before = Stream.Position();
    // The streams here answer a refused target with their unmoved position, so comparing the
    // result with the request finds it. A target past the end that the stream accepts passes.
    if (Stream.Seek(Position, SeekOrigin::Beginning) != Position)
        throw EQVNException(NativeErrorCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                            {static_cast<long long>(Position), static_cast<long long>(before),
                             static_cast<long long>(Stream.GetSize())});
}
