#include "platform/os/FileContent.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/FileRemoval.h"

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write of nothing with bytes left is a full device by another name.
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Closes fd; false with errno of the first failure of ok or the close.
bool Finish(int fd, bool ok) {
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok) errno = savedErrno;
    return ok && closed;
}

}  // namespace

bool ReadFileContent(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Finish(fd, false);
        if (got == 0) return Finish(fd, true);
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

bool CreateNewFile(const std::string& path, std::string_view bytes, FilePermissions permissions) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = !permissions || ::fchmod(fd, *permissions) == 0;
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (Finish(fd, ok)) return true;
    const int savedErrno = errno;
    RemoveFile(path);
    errno = savedErrno;
    return false;
}

bool ReplaceFileContent(const std::string& path, std::string_view bytes, FilePermissions permissions) {
    if (!permissions) {
        struct stat old {};
        if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) permissions = old.st_mode & 07777;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden name of its own beside the target, so the rename stays within
    // one file system; another writer's temporary name is only skipped.
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        const std::string temp = folder + "." + name + suffix + ".tmp";
        if (!CreateNewFile(temp, bytes, permissions)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(temp.c_str(), path.c_str()) == 0) return true;
        const int savedErrno = errno;
        RemoveFile(temp);
        errno = savedErrno;
        return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace platform
