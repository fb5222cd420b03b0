#include "platform/os/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/os/Exception.h"

namespace platform {

namespace {

FreeSpaceRoutine& FreeSpaceHook() {
    static FreeSpaceRoutine routine;
    return routine;
}

RenameRoutine& RenameHook() {
    static RenameRoutine routine;
    return routine;
}

// fsync of the file or folder at path, opened read-only (a folder cannot be
// opened for writing).
bool SyncPath(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return result == 0;
}

[[noreturn]] void RaiseOSError(int error, const std::string& what) {
    throw EOSError(error, what + ": " + std::strerror(error));
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity.Device = static_cast<uint64_t>(info.st_dev);
    identity.Inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool SizeOfFile(const std::string& path, uint64_t& bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

bool FolderFreeSpace(const std::string& folder, uint64_t& bytes) {
    if (FreeSpaceHook()) return FreeSpaceHook()(folder, bytes);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

void SetFreeSpaceRoutine(FreeSpaceRoutine routine) { FreeSpaceHook() = std::move(routine); }

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on an existing name
    // just as well, and the old name is dropped only once the new one stands.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) == 0) return true;
    const int savedErrno = errno;
    ::unlink(to.c_str());
    errno = savedErrno;
    return false;
}

bool FlushFolder(const std::string& folder) { return SyncPath(folder, true); }

void ReplaceFileAtomically(const std::string& source, const std::string& target) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) RaiseOSError(errno, "Cannot replace " + target + " by " + source);
    if (!SyncPath(source, false)) RaiseOSError(errno, "Cannot flush " + source);
    const bool renamed = RenameHook() ? RenameHook()(source, target) : ::rename(source.c_str(), target.c_str()) == 0;
    if (!renamed) RaiseOSError(errno, "Cannot replace " + target + " by " + source);
    if (!FlushFolder(FolderOfPath(target))) RaiseOSError(errno, "Cannot flush the folder of " + target);
}

void SetReplaceRenameRoutine(RenameRoutine routine) { RenameHook() = std::move(routine); }

}  // namespace platform
