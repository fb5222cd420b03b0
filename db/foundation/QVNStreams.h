#pragma once
// The engine's streams (memory, file, temporary) with block-wise copies, and
// the checked stream routines that raise under the caller's native code.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/File.h"
#include "platform/os/Stream.h"

inline constexpr uint16_t kQVNFileCreateMode = 0xFF00;

class TQVNStream;
using TQVNNoCancelProgressEvent = std::function<void(TQVNStream& sender, double percentDone)>;

class TQVNStream : public platform::TStream {
public:
    TQVNStream() = default;
    TQVNStream(const TQVNStream&) = delete;
    TQVNStream& operator=(const TQVNStream&) = delete;

    virtual void Lock() { FCSect.lock(); }
    virtual void Unlock() { FCSect.unlock(); }

    void NotifyProgress(double PercentDone);
    // Copies this stream's whole content to stream at its position.
    void SaveToStream(platform::TStream& Stream);
    // Replaces the content with StreamSize bytes of stream from FromPosition.
    void LoadFromStreamWithPosition(platform::TStream& Stream, int64_t FromPosition, int64_t StreamSize);
    void LoadFromStream(platform::TStream& Stream);
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t Value) { FBlockSize = Value; }
    const TQVNNoCancelProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TQVNNoCancelProgressEvent Handler) { FOnProgress = std::move(Handler); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

protected:
    std::recursive_mutex FCSect;
    int32_t FBlockSize = 102400;
    TQVNNoCancelProgressEvent FOnProgress;
    bool FModified = false;
};

// A stream over one block of the engine allocator; below 2 GiB.
class TQVNMemoryStream : public TQVNStream {
public:
    // Takes over buffer (a block of the engine allocator) when given; else
    // reserves DefaultAllocatedSize bytes when that is not 0.
    explicit TQVNMemoryStream(void* ABuffer = nullptr, int32_t DefaultAllocatedSize = 0);
    ~TQVNMemoryStream() override;

    int32_t Read(void* ABuffer, int32_t Count) override;
    int32_t Write(const void* ABuffer, int32_t Count) override;
    // A target before 0 or beyond the 32-bit range leaves the position as it is.
    int64_t Seek(int64_t Offset, platform::SeekOrigin Origin) override;
    int64_t GetSize() override { return FBufferSize; }
    void SetSize(int64_t NewSize) override;

    uint8_t* Buffer() const { return FBuffer; }
    int32_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

private:
    void FreeBuffer() noexcept;

    uint8_t* FBuffer = nullptr;
    int32_t FBufferSize = 0;
    int32_t FAllocatedBufferSize = 0;
    int32_t FPosition = 0;
};

class TQVNFileStream : public TQVNStream {
public:
    // mode kQVNFileCreateMode creates or truncates (shared with nobody);
    // anything else opens an existing file with the platform's open mode.
    // A temporary file is deleted when the stream closes.
    TQVNFileStream(const std::string& AFileName, uint16_t AMode, bool AIsTemporary);
    ~TQVNFileStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, platform::SeekOrigin Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;

    const std::string& FileName() const { return FFileName; }
    uint16_t Mode() const { return FMode; }
    bool IsTemporary() const { return FIsTemporary; }

private:
    std::unique_ptr<platform::FileHandle> FFile;
    std::string FFileName;
    uint16_t FMode;
    bool FIsTemporary;
    int64_t FPosition = 0;
};

// In memory up to MemoryLimit bytes, then in a temporary file.
class TQVNTemporaryStream : public TQVNStream {
public:
    explicit TQVNTemporaryStream(bool DisableTempFiles = false);

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, platform::SeekOrigin Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;

    TQVNFileStream* FileStream() const { return FFileStream.get(); }
    TQVNMemoryStream* MemoryStream() const { return FMemoryStream.get(); }
    const std::string& FileName() const { return FFileName; }
    bool InMemory() const { return FInMemory; }
    int32_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(int32_t Value) { FMemoryLimit = Value; }

private:
    TQVNStream& Active();
    void MoveToFile();

    int32_t FMemoryLimit = 1048576;
    std::unique_ptr<TQVNMemoryStream> FMemoryStream;
    std::unique_ptr<TQVNFileStream> FFileStream;
    std::string FFileName;
    bool FInMemory = true;
    bool FDisableTempFiles;
};

// A new empty file named QVN... in the temporary folder ($TMPDIR, else /tmp),
// created exclusively and readable by its owner only.
std::string MakeTempFileName();
// A temporary stream (deleted when it closes) on a new MakeTempFileName file;
// the file is removed again when the stream cannot take it.
std::unique_ptr<TQVNFileStream> CreateTempFileStream();

void CheckedStreamWrite(const void* Buffer, int32_t Count, platform::TStream& Stream, int32_t NativeErrorCode);
void CheckedStreamRead(void* Buffer, int32_t Count, platform::TStream& Stream, int32_t NativeErrorCode);
void CheckedStreamSeek(platform::TStream& Stream, int32_t NativeErrorCode, int64_t Position);
