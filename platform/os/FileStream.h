#pragma once
// A stream over an open file: reads and writes at its own position, a failed
// call raises EOSError with the file's errno.
#include "platform/os/FileHandle.h"
#include "platform/os/Stream.h"

namespace platform {

class FileHandleStream : public TStream {
public:
    explicit FileHandleStream(FileHandle& file) : file_(file) {}

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // A target before the start leaves the stream at 0.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

private:
    FileHandle& file_;
    int64_t pos_ = 0;
};

}  // namespace platform
