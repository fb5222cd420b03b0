#pragma once
// A file handle over open/pread/pwrite with the platform's open modes and
// share modes, byte-range locks with the platform's per-handle semantics, and
// temporary file names.
//
// Locks are open-file-description (OFD) locks, so they belong to this handle:
// a second handle, in this process or another, is refused like another
// process. Share modes are OFD locks on a few bytes far beyond any real file
// end (FileShare.cpp); byte-range locks are in FileLocks.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/FileHandle.h"

namespace platform {

// Open modes: an access part and a share part.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// The share mode of an open mode (access and share parts); False for an
// unknown access part.
bool ShareOfOpenMode(uint16_t mode, ShareMode& share);

// The real file. Thread safety: one thread at a time; the owner serialises.
class OsFile final : public FileHandle {
public:
    OsFile() = default;
    ~OsFile() override;

    // Creates or truncates for reading and writing, shared with nobody.
    bool Create(const std::string& path);
    // Opens an existing file with an access and share mode. fmShareCompat
    // denies nothing.
    bool Open(const std::string& path, uint16_t mode);
    // Opens an existing file, or creates it (and cuts it to 0 bytes), with an
    // access and the denials. A conflict with another open's access or
    // denials fails with EACCES.
    bool OpenShared(const std::string& path, const ShareMode& share, bool create = false);
    // A new file in folder without a name (see FileSystem::OpenTemporary); it
    // takes no share locks, since nobody else can open it.
    bool OpenTemporary(const std::string& folder);
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    int LastError() const override { return lastError_; }

    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override;
    int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override;
    // One pwritev for as many slices as the system takes in a call.
    int64_t WriteSlicesAt(const WriteSlice* slices, int64_t count, int64_t offset) override;
    int64_t Size() override;
    bool Truncate(int64_t size) override;
    bool Allocate(int64_t size) override;
    // Flushes the data (and the size) but not every metadata change.
    bool DataSync() override;

    // Exclusive lock of count bytes at offset (any position, also beyond the
    // end). A range overlapping one this handle holds is refused, as one held
    // by another handle or process is. A handle that cannot write takes a
    // shared lock (which refuses every writer's lock) and gives it back,
    // answering Refused, when another handle holds any lock overlapping the
    // range: at most one read-only handle holds a contested range, and two
    // racing may both be refused.
    LockAnswer LockRange(int64_t offset, int64_t count) override;
    LockAnswer UnlockRange(int64_t offset, int64_t count) override;
    bool QueryRange(int64_t offset, int64_t count, bool& locked) override;
    bool HoldsRangeLocks() const override { return !ranges_.empty(); }

private:
    struct Range {
        int64_t offset;
        int64_t count;
    };
    bool TakeShareLocks(const std::string& path, const ShareMode& share);
    int OpenLockDescriptor(const std::string& path, int accessFlags);

    int fd_ = -1;
    // The descriptor that holds the locks: fd_ when it reads and writes.
    int lockFd_ = -1;
    bool lockFdWrites_ = false;
    int lastError_ = 0;
    std::vector<Range> ranges_;
};

// The folder for temporary files: $TMPDIR when set and non-empty, else /tmp.
std::string TempDirectory();
// Creates a new empty file "<dir>/<prefix>XXXXXX" exclusively with owner-only
// permissions and answers its name; throws EOSError on failure.
std::string MakeTempFile(const std::string& dir, const std::string& prefix);

}  // namespace platform
