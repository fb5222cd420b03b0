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

    void NotifyProgress(double percentDone);
    // Copies this stream's whole content to stream at its position.
    void SaveToStream(platform::TStream& stream);
    // Replaces the content with streamSize bytes of stream from fromPosition.
    void LoadFromStreamWithPosition(platform::TStream& stream, int64_t fromPosition, int64_t streamSize);
    void LoadFromStream(platform::TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t value) { FBlockSize = value; }
    const TQVNNoCancelProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TQVNNoCancelProgressEvent handler) { FOnProgress = std::move(handler); }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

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
    // reserves defaultAllocatedSize bytes when that is not 0.
    explicit TQVNMemoryStream(void* buffer = nullptr, int32_t defaultAllocatedSize = 0);
    ~TQVNMemoryStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // A target before 0 or beyond the 32-bit range leaves the position as it is.
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
    int64_t GetSize() override { return FBufferSize; }
    void SetSize(int64_t newSize) override;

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
    TQVNFileStream(const std::string& fileName, uint16_t mode, bool isTemporary);
    ~TQVNFileStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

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
    explicit TQVNTemporaryStream(bool disableTempFiles = false);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    TQVNFileStream* FileStream() const { return FFileStream.get(); }
    TQVNMemoryStream* MemoryStream() const { return FMemoryStream.get(); }
    const std::string& FileName() const { return FFileName; }
    bool InMemory() const { return FInMemory; }
    int32_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(int32_t value) { FMemoryLimit = value; }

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

void CheckedStreamWrite(const void* buffer, int32_t count, platform::TStream& stream, int32_t nativeErrorCode);
void CheckedStreamRead(void* buffer, int32_t count, platform::TStream& stream, int32_t nativeErrorCode);
void CheckedStreamSeek(platform::TStream& stream, int32_t nativeErrorCode, int64_t position);
