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

constexpr int64_t kMaxMemoryStreamSize = std::numeric_limits<int32_t>::max();

// A copy buffer that goes back to the allocator on every path.
class TCopyBuffer {
public:
    explicit TCopyBuffer(int32_t size) : FData(static_cast<uint8_t*>(QVNMemoryManager().GetMem(size))) {}
    TCopyBuffer(const TCopyBuffer&) = delete;
    TCopyBuffer& operator=(const TCopyBuffer&) = delete;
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

int64_t SeekBase(int64_t position, int64_t size, SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::Beginning: return 0;
        case SeekOrigin::Current: return position;
        case SeekOrigin::End: return size;
    }
    return 0;
}

}  // namespace

// ---- TQVNStream ----

void TQVNStream::NotifyProgress(double percentDone) {
    if (FOnProgress) FOnProgress(*this, percentDone);
}

void TQVNStream::SaveToStream(platform::TStream& stream) {
    if (FBlockSize == 0) throw EQVNException(10418, "Stream block size = 0 is not allowed");
    const int64_t ownPosition = Position();
    const int64_t targetPosition = stream.Position();
    Seek(0, SeekOrigin::Beginning);
    NotifyProgress(0);
    TCopyBuffer buffer(FBlockSize);
    const int64_t size = GetSize();
    int64_t copied = 0;
    while (copied < size) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
        CheckedStreamRead(buffer.Data(), n, *this, 10146);
        CheckedStreamWrite(buffer.Data(), n, stream, 10147);
        copied += n;
        NotifyProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    }
    buffer.Free();
    Seek(ownPosition, SeekOrigin::Beginning);
    stream.Seek(targetPosition, SeekOrigin::Beginning);
    NotifyProgress(100);
}

void TQVNStream::LoadFromStreamWithPosition(platform::TStream& stream, int64_t fromPosition, int64_t streamSize) {
    if (FBlockSize == 0) throw EQVNException(10419, "Stream block size = 0 is not allowed");
    const int64_t ownPosition = Position();
    const int64_t sourcePosition = stream.Position();
    stream.Seek(fromPosition, SeekOrigin::Beginning);
    SetSize(0);
    Seek(0, SeekOrigin::Beginning);
    NotifyProgress(0);
    TCopyBuffer buffer(FBlockSize);
    // Bounds read from a file may be hostile: past the last position the
    // source simply runs short and the read says so.
    int64_t end;
    if (__builtin_add_overflow(fromPosition, streamSize, &end)) end = INT64_MAX;
    const int64_t sourceSize = stream.GetSize();
    for (int64_t pos = stream.Position(); pos < end; pos = stream.Position()) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(FBlockSize, end - pos));
        CheckedStreamRead(buffer.Data(), n, stream, 10148);
        CheckedStreamWrite(buffer.Data(), n, *this, 10149);
        NotifyProgress(static_cast<double>(stream.Position()) / static_cast<double>(sourceSize) * 100.0);
    }
    buffer.Free();
    Seek(ownPosition, SeekOrigin::Beginning);
    stream.Seek(sourcePosition, SeekOrigin::Beginning);
    NotifyProgress(100);
}

void TQVNStream::LoadFromStream(platform::TStream& stream) { LoadFromStreamWithPosition(stream, 0, stream.GetSize()); }

void TQVNStream::LoadFromFile(const std::string& fileName) {
    TQVNFileStream file(fileName, platform::fmOpenRead | platform::fmShareDenyWrite, false);
    LoadFromStream(file);
}

void TQVNStream::SaveToFile(const std::string& fileName) {
    TQVNFileStream file(fileName, kQVNFileCreateMode, false);
    SaveToStream(file);
}

// ---- TQVNMemoryStream ----

TQVNMemoryStream::TQVNMemoryStream(void* buffer, int32_t defaultAllocatedSize) {
    if (buffer) {
        FBuffer = static_cast<uint8_t*>(buffer);
        FBufferSize = FAllocatedBufferSize = static_cast<int32_t>(QVNMemoryManager().GetMemoryBufferSize(buffer));
    } else if (defaultAllocatedSize != 0) {
        FBuffer = static_cast<uint8_t*>(QVNMemoryManager().GetMem(defaultAllocatedSize));
        FAllocatedBufferSize = defaultAllocatedSize;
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

void TQVNMemoryStream::SetSize(int64_t newSize) {
    if (newSize <= 0) {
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
        FBuffer = static_cast<uint8_t*>(QVNMemoryManager().GetMem(newSize));
        FAllocatedBufferSize = static_cast<int32_t>(newSize);
    } else if (newSize > FAllocatedBufferSize) {
        const int64_t reserve = newSize > kMaxMemoryStreamSize ? newSize : std::min(2 * newSize, kMaxMemoryStreamSize);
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
    FBufferSize = static_cast<int32_t>(newSize);
    // Bytes a growing resize adds never show stale heap contents.
    if (FBufferSize > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<size_t>(FBufferSize - oldSize));
    if (FPosition > FBufferSize) FPosition = FBufferSize;
}

int32_t TQVNMemoryStream::Read(void* buffer, int32_t count) {
    if (FPosition >= FBufferSize || count < 1) return 0;
    const int32_t n = std::min(count, FBufferSize - FPosition);
    std::memcpy(buffer, FBuffer + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TQVNMemoryStream::Write(const void* buffer, int32_t count) {
    if (count < 1) return 0;
    const int64_t end = int64_t(FPosition) + count;
    if (end > kMaxMemoryStreamSize) return 0;
    if (end > FBufferSize) SetSize(end);
    std::memcpy(FBuffer + FPosition, buffer, static_cast<size_t>(count));
    FPosition = static_cast<int32_t>(end);
    return count;
}

int64_t TQVNMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = SeekBase(FPosition, FBufferSize, origin);
    if ((offset > 0 && base > kMaxMemoryStreamSize - offset) || base + offset < 0) return FPosition;
    const int64_t target = base + offset;
    if (target <= kMaxMemoryStreamSize) FPosition = static_cast<int32_t>(target);
    return FPosition;
}

// ---- TQVNFileStream ----

TQVNFileStream::TQVNFileStream(const std::string& fileName, uint16_t mode, bool isTemporary)
    : FFileName(fileName), FMode(mode), FIsTemporary(isTemporary) {
    int error = 0;
    if (mode == kQVNFileCreateMode) {
        FFile = platform::Files().Open(fileName, platform::ShareMode{true, true, true, true}, true, error);
        if (!FFile) throw EQVNException(10104, "Cannot create file. FileName = %s", {fileName});
        return;
    }
    platform::ShareMode share;
    if (platform::ShareOfOpenMode(mode, share)) FFile = platform::Files().Open(fileName, share, false, error);
    if (!FFile)
        throw EQVNException(10105, "Cannot open file. FileName = %s, Mode = %d", {fileName, static_cast<int>(mode)});
}

TQVNFileStream::~TQVNFileStream() {
    FFile.reset();
    if (FIsTemporary) platform::RemoveFile(FFileName);
}

int32_t TQVNFileStream::Read(void* buffer, int32_t count) {
    if (count < 1) return 0;
    const int64_t n = FFile->ReadAt(buffer, count, FPosition);
    if (n <= 0 || n > count) return 0;
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TQVNFileStream::Write(const void* buffer, int32_t count) {
    if (count < 1) return 0;
    const int64_t n = FFile->WriteAt(buffer, count, FPosition);
    if (n <= 0 || n > count) return 0;
    FPosition += n;
    return static_cast<int32_t>(n);
}

int64_t TQVNFileStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = SeekBase(FPosition, origin == SeekOrigin::End ? GetSize() : 0, origin);
    int64_t target;
    if (!__builtin_add_overflow(base, offset, &target) && target >= 0) FPosition = target;
    return FPosition;
}

int64_t TQVNFileStream::GetSize() {
    const int64_t size = FFile->Size();
    return size < 0 ? 0 : size;
}

void TQVNFileStream::SetSize(int64_t newSize) {
    if (newSize < 0 || !FFile->Truncate(newSize)) {
        const int error = newSize < 0 ? EINVAL : FFile->LastError();
        throw platform::EOSError(error, "Cannot set the size of " + FFileName + ": " + std::strerror(error));
    }
    if (newSize < FPosition) FPosition = newSize;
}

// ---- TQVNTemporaryStream ----

TQVNTemporaryStream::TQVNTemporaryStream(bool disableTempFiles)
    : FMemoryStream(std::make_unique<TQVNMemoryStream>()), FDisableTempFiles(disableTempFiles) {}

TQVNStream& TQVNTemporaryStream::Active() {
    if (FInMemory) return *FMemoryStream;
    return *FFileStream;
}

int32_t TQVNTemporaryStream::Read(void* buffer, int32_t count) { return Active().Read(buffer, count); }
int64_t TQVNTemporaryStream::Seek(int64_t offset, SeekOrigin origin) { return Active().Seek(offset, origin); }
int64_t TQVNTemporaryStream::GetSize() { return Active().GetSize(); }
void TQVNTemporaryStream::SetSize(int64_t newSize) { Active().SetSize(newSize); }

void TQVNTemporaryStream::MoveToFile() {
    std::unique_ptr<TQVNFileStream> file = CreateTempFileStream();
    file->LoadFromStream(*FMemoryStream);
    file->Seek(FMemoryStream->Position(), SeekOrigin::Beginning);
    FFileName = file->FileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    FInMemory = false;
}

int32_t TQVNTemporaryStream::Write(const void* buffer, int32_t count) {
    if (FInMemory && !FDisableTempFiles && FMemoryStream->GetSize() + count > FMemoryLimit) MoveToFile();
    return Active().Write(buffer, count);
}

// ---- free routines ----

std::string MakeTempFileName() { return platform::MakeTempFile(platform::TempDirectory(), "QVN"); }

std::unique_ptr<TQVNFileStream> CreateTempFileStream() {
    const std::string name = MakeTempFileName();
    try {
        return std::make_unique<TQVNFileStream>(name, kQVNFileCreateMode, true);
    } catch (...) {
        platform::RemoveFile(name);  // the name's empty file is ours until the stream takes it
        throw;
    }
}

void CheckedStreamWrite(const void* buffer, int32_t count, platform::TStream& stream, int32_t nativeErrorCode) {
    const int64_t position = stream.Position();
    const int32_t written = stream.Write(buffer, count);
    if (written < count)
        throw EQVNException(nativeErrorCode,
                            "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                            {static_cast<long long>(position), static_cast<long long>(stream.GetSize()), count, written});
}

void CheckedStreamRead(void* buffer, int32_t count, platform::TStream& stream, int32_t nativeErrorCode) {
    const int64_t position = stream.Position();
    const int32_t read = stream.Read(buffer, count);
    if (read < count)
        throw EQVNException(nativeErrorCode,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                            {static_cast<long long>(position), static_cast<long long>(stream.GetSize()), count, read});
}

void CheckedStreamSeek(platform::TStream& stream, int32_t nativeErrorCode, int64_t position) {
    const int64_t before = stream.Position();
    if (stream.Seek(position, SeekOrigin::Beginning) != position)
        throw EQVNException(nativeErrorCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                            {static_cast<long long>(position), static_cast<long long>(before),
                             static_cast<long long>(stream.GetSize())});
}
