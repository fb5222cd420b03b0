#pragma once
// The seam between the engine's files and the operating system: an open file
// (positioned I/O, size, flush, byte-range locks) and the file system that
// opens one. OsFile is the real file and the operating system's file system
// the default; a test puts its own file system in place to fail any
// operation on purpose.
//
// Thread safety: a FileHandle is used by one thread at a time (its owner
// serialises); the file system in force is chosen while no other thread
// opens files.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Answer of a byte-range lock or unlock.
enum class LockAnswer {
    Done,
    // Another handle holds an overlapping range (lock), or this handle does
    // not hold exactly that range (unlock).
    Refused,
    // The system call failed; LastError tells why.
    Failed
};

// One buffer of a gathered write.
struct WriteSlice {
    const void* buffer;
    int64_t count;
};

// What an open asks for and what it denies to every other open of the file.
struct ShareMode {
    bool read = true;
    bool write = false;
    bool denyRead = false;
    bool denyWrite = false;
};

class FileHandle {
public:
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    virtual ~FileHandle() = default;

    // Reads answer the bytes got, fewer than count only at the end of the
    // file; writes answer count. -1 (or, for a write, any other count) is a
    // failure that LastError explains.
    virtual int64_t ReadAt(void* buffer, int64_t count, int64_t offset) = 0;
    virtual int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) = 0;
    // Writes the slices one after another from offset, as WriteAt would one
    // by one, and answers how many were written whole; fewer than count is a
    // failure that LastError explains. A handle that can hand the system
    // many buffers in one call does so; this one writes each by WriteAt and
    // stops at the first that fails.
    virtual int64_t WriteSlicesAt(const WriteSlice* slices, int64_t count, int64_t offset);
    // -1 on failure.
    virtual int64_t Size() = 0;
    virtual bool Truncate(int64_t size) = 0;
    // Grows the file to size with its blocks reserved, so that later writes
    // below size cannot fail for want of space. A file already that long
    // keeps its size.
    virtual bool Allocate(int64_t size) = 0;
    // Puts the data and the size on stable storage.
    virtual bool DataSync() = 0;

    // Exclusive lock of count bytes at offset (any position, also beyond the
    // end). A range overlapping one this handle holds is refused, as one held
    // by another handle or process is.
    virtual LockAnswer LockRange(int64_t offset, int64_t count) = 0;
    // Releases exactly a range this handle locked.
    virtual LockAnswer UnlockRange(int64_t offset, int64_t count) = 0;
    // Whether any handle (this one included) holds a lock overlapping the
    // range; asks without locking. False with LastError on failure.
    virtual bool QueryRange(int64_t offset, int64_t count, bool& locked) = 0;
    virtual bool HoldsRangeLocks() const = 0;

    // Closing drops the handle's locks.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // errno of the last failure.
    virtual int LastError() const = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens an existing file, or creates it (and cuts it to 0 bytes), with an
    // access and the denials. A conflict with another open's access or
    // denials fails with EACCES. On failure: nullptr, error set to the errno.
    virtual std::unique_ptr<FileHandle> Open(const std::string& path, const ShareMode& share, bool create,
                                             int& error) = 0;
    // Opens a new file in folder for reading and writing that has no name:
    // no other open can reach it, and it is gone once its handle closes,
    // also when the process is killed. On failure: nullptr, error set to the
    // errno.
    virtual std::unique_ptr<FileHandle> OpenTemporary(const std::string& folder, int& error) = 0;
    // Each answers False with error set to the errno on failure.
    virtual bool Remove(const std::string& path, int& error) = 0;
    // Replaces a file of the name to, as the system's rename does.
    virtual bool Rename(const std::string& from, const std::string& to, int& error) = 0;
    // Writes the folder's entries (names made, moved or removed) to disk.
    virtual bool FlushFolder(const std::string& folder, int& error) = 0;
};

// The file system every engine file is opened through.
FileSystem& Files();
// The operating system's, which Files() answers unless a test replaced it.
FileSystem& OsFiles();

// Puts a file system in place for the life of the object.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& files);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* saved_;
};

}  // namespace platform
