#include "platform/os/File.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/Exception.h"

namespace platform {

OsFile::~OsFile() { Close(); }

bool OsFile::Create(const std::string& path) {
    return OpenShared(path, ShareMode{true, true, true, true}, true);
}

bool ShareOfOpenMode(uint16_t mode, ShareMode& share) {
    share = ShareMode{};
    switch (mode & 0x0F) {
        case fmOpenRead: break;
        case fmOpenWrite: share.read = false; share.write = true; break;
        case fmOpenReadWrite: share.write = true; break;
        default: return false;
    }
    switch (mode & 0xF0) {
        case fmShareExclusive: share.denyRead = share.denyWrite = true; break;
        case fmShareDenyWrite: share.denyWrite = true; break;
        case fmShareDenyRead: share.denyRead = true; break;
        default: break;
    }
    return true;
}

bool OsFile::Open(const std::string& path, uint16_t mode) {
    ShareMode share;
    if (!ShareOfOpenMode(mode, share)) {
        Close();
        lastError_ = EINVAL;
        return false;
    }
    return OpenShared(path, share);
}

void OsFile::Close() {
    // Closing the last descriptor of an open file description drops its locks.
    if (lockFd_ >= 0 && lockFd_ != fd_) ::close(lockFd_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    lockFd_ = -1;
    lockFdWrites_ = false;
    ranges_.clear();
}

int64_t OsFile::ReadAt(void* buffer, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t OsFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return -1;
        }
        if (n == 0) {
            // No progress and no error would loop for ever; callers take a
            // short count as success, so this is a failure.
            lastError_ = EIO;
            return -1;
        }
        done += n;
    }
    return done;
}

int64_t OsFile::WriteSlicesAt(const WriteSlice* slices, int64_t count, int64_t offset) {
    constexpr int64_t kMaxSlicesPerCall = IOV_MAX;
    int64_t whole = 0;
    // Bytes of slice whole already written by a call that stopped inside it.
    int64_t partial = 0;
    std::vector<iovec> vector;
    while (whole < count) {
        vector.clear();
        for (int64_t i = whole; i < count && i - whole < kMaxSlicesPerCall; ++i) {
            const int64_t skip = i == whole ? partial : 0;
            vector.push_back({const_cast<char*>(static_cast<const char*>(slices[i].buffer)) + skip,
                              static_cast<size_t>(slices[i].count - skip)});
        }
        const ssize_t n = ::pwritev(fd_, vector.data(), static_cast<int>(vector.size()), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return whole;
        }
        if (n == 0) {
            lastError_ = EIO;
            return whole;
        }
        offset += n;
        int64_t left = n;
        while (left > 0) {
            const int64_t rest = slices[whole].count - partial;
            if (left < rest) {
                partial += left;
                break;
            }
            left -= rest;
            partial = 0;
            ++whole;
        }
    }
    return whole;
}

int64_t OsFile::Size() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        lastError_ = errno;
        return -1;
    }
    return st.st_size;
}

bool OsFile::Truncate(int64_t size) {
    if (ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    lastError_ = errno;
    return false;
}

bool OsFile::Allocate(int64_t size) {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        lastError_ = errno;
        return false;
    }
    if (st.st_size >= size) return true;
    const int error = posix_fallocate(fd_, st.st_size, static_cast<off_t>(size - st.st_size));
    if (error == 0) return true;
    // A file system that cannot reserve still grows the file; its writes may
    // then fail later, as on any file system without reservations.
    if (error == EOPNOTSUPP || error == EINVAL) return Truncate(size);
    lastError_ = error;
    return false;
}

bool OsFile::DataSync() {
    if (fdatasync(fd_) == 0) return true;
    lastError_ = errno;
    return false;
}

std::string TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) return env;
    return "/tmp";
}

bool OsFile::OpenTemporary(const std::string& folder) {
    Close();
    lastError_ = 0;
#ifdef O_TMPFILE
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    // Only a file system without unnamed files is worth the named way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        lastError_ = errno;
        return false;
    }
#endif
    // A named file removed at once: a kill in between is the only way to
    // leave it behind.
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += ".qvn-spill-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0 || ::unlink(name.data()) != 0) {
        lastError_ = errno;
        Close();
        return false;
    }
    return true;
}

std::string MakeTempFile(const std::string& dir, const std::string& prefix) {
    std::string pattern = dir;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkstemp creates the file with O_EXCL and mode 0600.
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw EOSError(errno, "Cannot create temporary file in " + dir + ": " + std::strerror(errno));
    ::close(fd);
    return std::string(buf.data());
}

}  // namespace platform
