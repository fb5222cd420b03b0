#include "platform/os/FileStream.h"

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

[[noreturn]] void Raise(const FileHandle& file, const char* what) {
    throw EOSError(file.LastError() != 0 ? file.LastError() : EIO, what);
}

}  // namespace

int32_t FileHandleStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const int64_t n = file_.ReadAt(buffer, count, pos_);
    if (n < 0 || n > count) Raise(file_, "Stream read error");
    pos_ += n;
    return static_cast<int32_t>(n);
}

int32_t FileHandleStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (file_.WriteAt(buffer, count, pos_) != count) Raise(file_, "Stream write error");
    pos_ += count;
    return count;
}

int64_t FileHandleStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = pos_;
    if (origin == SeekOrigin::End) base = GetSize();
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

int64_t FileHandleStream::GetSize() {
    const int64_t size = file_.Size();
    if (size < 0) Raise(file_, "Stream read error");
    return size;
}

void FileHandleStream::SetSize(int64_t newSize) {
    if (!file_.Truncate(newSize)) Raise(file_, "Stream write error");
}

}  // namespace platform
