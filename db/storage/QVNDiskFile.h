#pragma once
// The engine's handle on one database file: positioned I/O with 64-bit
// positions, size, flush, byte-range locks, the re-open of a handle that
// stopped working, and the header signature search. Files are opened through
// the replaceable file system of platform/os.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/FileHandle.h"

enum TQVNAccessMode : uint8_t { amReadOnly = 0, amReadWrite = 1 };
enum TQVNShareMode : uint8_t { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

// The system errors after which a lock or I/O failure means the handle itself
// stopped working (a lost device, share or connection), not a refusal:
// EBADF, EIO, ESTALE, ENXIO, ENODEV, ENOTCONN, ENOLCK.
bool IsCriticalIOError(int Error);

// What a positioned read got: the bytes read (fewer than asked only at the
// end of the file) and, for a failed read, the errno of its first failure.
struct TQVNReadAnswer {
    int64_t Got = 0;
    int Error = 0;
    bool Failed() const { return Error != 0; }
};

// Every failing operation re-opens a handle that stopped working (one that
// holds no byte-range locks) and tries once more; what it reports is the
// first failure. Thread safety: none of its own; the disk database object
// serialises its callers.
class TQVNDatabaseFile {
public:
    TQVNDatabaseFile() = default;
    TQVNDatabaseFile(const TQVNDatabaseFile&) = delete;
    TQVNDatabaseFile& operator=(const TQVNDatabaseFile&) = delete;
    ~TQVNDatabaseFile() = default;

    // Replaces an existing file (unless another open uses it) and opens the
    // new one for reading and writing, exclusively.
    void CreateAndOpenFile(const std::string& FileName);
    void OpenFile(const std::string& FileName, TQVNAccessMode AccessMode, TQVNShareMode ShareMode);
    void CloseFile();
    void OpenFileForDesignTime();
    void CloseFileForDesignTime();
    // True when the handle works, or was opened again. A handle that holds
    // byte-range locks is never re-opened, since that would drop them.
    bool ReopenDatabaseFile();

    // The one read every form below stands on.
    TQVNReadAnswer Read(void* Buffer, int64_t Count, int64_t Position);
    // Answers the bytes got (fewer at the end of the file); a failure raises
    // ErrorCode.
    int64_t ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
    // The same, failure answered as False.
    bool ReadBuffer(void* Buffer, int64_t Count, int64_t Position);
    // All Count bytes or ErrorCode, also when the file ends before them.
    void ReadBufferFully(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
    // Writes all Count bytes or raises ErrorCode.
    void WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
    // Adjacent buffers from Position in as few system calls as the handle
    // can: each slice is tried, retried and reported exactly as WriteBuffer
    // of it alone would be, so a failure names the slice that failed. Whole
    // counts the slices written, also when it raises.
    void WriteSlices(const platform::WriteSlice* Slices, int64_t Count, int64_t Position, int32_t ErrorCode,
                     int64_t& Whole);
    void FlushFileBuffers();

    // Lock answers: True obtained (released), False refused or failed.
    bool LockByte(int64_t Offset, int32_t Count);
    bool UnlockByte(int64_t Offset, int32_t Count);
    // Asked without locking; True also when this object holds the byte, and
    // when the question cannot be answered.
    bool IsByteLocked(int64_t Offset);
    bool IsRegionLocked(int64_t Offset, int32_t Count);

    // The position of the first database header in the file; False (and
    // Offset kept) when there is none.
    bool FindSignature(int64_t& Offset);

    int64_t GetSize();
    void SetSize(int64_t NewSize);
    int64_t GetPosition();
    void SetPosition(int64_t Position);

    const std::string& FileName() const { return FFileName; }
    bool IsOpened() const { return FIsOpened; }
    TQVNAccessMode AccessMode() const { return FAccessMode; }
    TQVNShareMode ShareMode() const { return FShareMode; }
    bool WasCriticalError() const { return FWasCriticalError; }
    bool HoldsLocks() const { return FFile && FFile->HoldsRangeLocks(); }
    // Changes whenever a handle is opened: what was read through an earlier
    // handle may have changed in between.
    uint64_t HandleGeneration() const { return FHandleGeneration; }

private:
    void CheckOpened(const char* OperationName) const;
    void CheckClosed(const char* OperationName) const;
    // Opens FFile with the stored name and modes; False with FOpenError.
    bool OpenHandle(bool Create);
    // Runs Attempt (errno answered, 0 on success) and, after a failure, once
    // more when the handle works or was re-opened. Answers the first errno.
    template <class F>
    int WithReopen(F&& Attempt);
    // The errno of the handle's last failure; EBADF without a handle.
    int HandleError() const;
    bool TrySeek(int64_t Position);
    void Seek(int32_t ErrorCode, int64_t Position);
    bool LockAttempt(bool Lock, int64_t Offset, int32_t Count);
    bool RangeLocked(int64_t Offset, int64_t Count);
    // The size for a message: -1 when not even that can be read.
    int64_t SizeForMessage();
    [[noreturn]] void RaiseIO(int32_t ErrorCode, const char* Message, int64_t Position, int64_t Count, int Error);

    std::string FFileName;
    TQVNAccessMode FAccessMode = amReadWrite;
    TQVNShareMode FShareMode = smExclusive;
    std::unique_ptr<platform::FileHandle> FFile;
    int FOpenError = 0;
    bool FIsOpened = false;
    int32_t DesignOpenCount = 0;
    uint64_t FHandleGeneration = 0;
    bool FWasCriticalError = false;
    int64_t FPosition = 0;
};
