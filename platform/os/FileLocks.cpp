// Byte-range locks of OsFile with the platform's per-handle semantics. The
// kernel's OFD locks refuse every other handle and process; the table of
// ranges this handle holds refuses a second overlapping lock through the same
// handle (which the kernel would merge) and an unlock of a range it does not
// hold exactly, and answers the "locked?" question for its own ranges, which
// F_OFD_GETLK does not report. A handle that cannot write holds shared locks
// and makes them exclusive by refusing a range another handle also holds.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/os/File.h"

namespace platform {

namespace {

bool ValidRange(int64_t offset, int64_t count) {
    return offset >= 0 && count > 0 && offset <= std::numeric_limits<int64_t>::max() - count;
}

bool Overlaps(int64_t aOffset, int64_t aCount, int64_t bOffset, int64_t bCount) {
    return aOffset < bOffset + bCount && bOffset < aOffset + aCount;
}

struct flock RangeLock(short type, int64_t offset, int64_t count) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(count);
    return fl;
}

// Whether an open file description other than fd's holds a lock overlapping
// the range: a write lock conflicts with every lock but fd's own.
bool OtherHoldsRange(int fd, int64_t offset, int64_t count, bool& held) {
    struct flock fl = RangeLock(F_WRLCK, offset, count);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    held = fl.l_type != F_UNLCK;
    return true;
}

bool ReleaseRange(int fd, int64_t offset, int64_t count) {
    struct flock fl = RangeLock(F_UNLCK, offset, count);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

LockAnswer OsFile::LockRange(int64_t offset, int64_t count) {
    if (lockFd_ < 0) {
        lastError_ = EBADF;
        return LockAnswer::Failed;
    }
    if (!ValidRange(offset, count)) {
        lastError_ = EINVAL;
        return LockAnswer::Failed;
    }
    for (const Range& r : ranges_)
        if (Overlaps(r.offset, r.count, offset, count)) return LockAnswer::Refused;
    struct flock fl = RangeLock(lockFdWrites_ ? F_WRLCK : F_RDLCK, offset, count);
    if (fcntl(lockFd_, F_OFD_SETLK, &fl) != 0) {
        lastError_ = errno;
        // The kernel names a conflicting lock either way.
        return errno == EAGAIN || errno == EACCES ? LockAnswer::Refused : LockAnswer::Failed;
    }
    // A shared lock keeps writers out but not another shared holder, so a
    // handle that cannot write asks whether any other open file description
    // holds the range, and gives the range back if one does. Two such handles
    // racing may both lose, never both win.
    if (!lockFdWrites_) {
        bool contested = false;
        const bool asked = OtherHoldsRange(lockFd_, offset, count, contested);
        if (!asked || contested) {
            const int error = asked ? EAGAIN : errno;
            if (!ReleaseRange(lockFd_, offset, count)) {
                // Still held: listed, so that it can be unlocked.
                lastError_ = errno;
                ranges_.push_back({offset, count});
                return LockAnswer::Failed;
            }
            lastError_ = error;
            return asked ? LockAnswer::Refused : LockAnswer::Failed;
        }
    }
    ranges_.push_back({offset, count});
    return LockAnswer::Done;
}

LockAnswer OsFile::UnlockRange(int64_t offset, int64_t count) {
    if (lockFd_ < 0) {
        lastError_ = EBADF;
        return LockAnswer::Failed;
    }
    const auto held = std::find_if(ranges_.begin(), ranges_.end(),
                                   [&](const Range& r) { return r.offset == offset && r.count == count; });
    if (held == ranges_.end()) return LockAnswer::Refused;
    if (!ReleaseRange(lockFd_, offset, count)) {
        lastError_ = errno;
        return LockAnswer::Failed;
    }
    ranges_.erase(held);
    return LockAnswer::Done;
}

bool OsFile::QueryRange(int64_t offset, int64_t count, bool& locked) {
    if (lockFd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    if (!ValidRange(offset, count)) {
        lastError_ = EINVAL;
        return false;
    }
    locked = std::any_of(ranges_.begin(), ranges_.end(),
                         [&](const Range& r) { return Overlaps(r.offset, r.count, offset, count); });
    if (locked) return true;
    struct flock fl = RangeLock(F_WRLCK, offset, count);
    if (fcntl(lockFd_, F_OFD_GETLK, &fl) != 0) {
        lastError_ = errno;
        return false;
    }
    locked = fl.l_type != F_UNLCK;
    return true;
}

}  // namespace platform
