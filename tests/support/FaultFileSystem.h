#pragma once
// A file system for tests that fails on purpose: it opens real files through
// the operating system's file system and, by rules a test sets, fails the
// n-th call of a kind with a chosen errno, moves fewer bytes than asked,
// refuses locks, breaks the files opened so far, or "crashes" after k writes
// (nothing more reaches the disk, every call still answers success, as the
// process that died never learned otherwise). It records the writes,
// truncations and flushes in order. While the object lives, every engine file
// is opened through it.
//
// Thread safety: one thread at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/FileHandle.h"

namespace testsupport {

enum class FileOp { Open, Read, Write, Size, Truncate, Flush, Lock, Unlock, Query, Allocate, Remove, Rename, FlushFolder };
inline constexpr int kFileOpCount = static_cast<int>(FileOp::FlushFolder) + 1;
const char* FileOpName(FileOp op);

// A change that reaches the disk (or would have, after a crash).
struct FileEvent {
    FileOp Op;  // Write, Truncate, Flush, Allocate, Remove, Rename or FlushFolder
    std::string Path;  // for a rename: "from -> to"
    int64_t Offset;  // the size for a truncation or an allocation
    int64_t Count;
    bool operator==(const FileEvent&) const = default;
};

class FaultFileSystem final : public platform::FileSystem {
public:
    FaultFileSystem() = default;
    FaultFileSystem(const FaultFileSystem&) = delete;
    FaultFileSystem& operator=(const FaultFileSystem&) = delete;

    // Calls are counted per kind over every file; "nth" counts from the
    // moment a rule is set, 1 being the next call.
    // The nth call of op and the times - 1 after it (times 0: every later
    // call) fail with error. A failing open opens nothing.
    void Fail(FileOp op, int64_t nth, int error, int64_t times = 1);
    // The nth read answers only bytes bytes, as a file that ends there; the
    // nth write stores only bytes bytes and fails with ENOSPC, as a full disk.
    void Short(FileOp op, int64_t nth, int64_t bytes);
    // The nth lock and the times - 1 after it are refused as if another
    // process held the range.
    void RefuseLocks(int64_t nth = 1, int64_t times = 1);
    // The next k writes reach the disk, nothing after them: writes,
    // truncations and flushes answer success and do nothing. onCrash, when
    // given, runs at the first call that no longer reaches the disk (a worker
    // process kills itself there).
    void CrashAfterWrites(int64_t k, std::function<void()> onCrash = {});
    bool Crashed() const { return crashed_; }
    // Every file opened so far stops working: each call fails with EBADF, as
    // on a lost share. Files opened later work.
    void BreakOpenFiles();
    // Allocations grow files without reserving their blocks, as on a file
    // system without reservations: a test can grow a file to gigabytes
    // without the disk holding them.
    void SparseAllocations() { sparse_ = true; }
    void ClearRules();

    int64_t Calls(FileOp op) const { return calls_[static_cast<int>(op)]; }
    const std::vector<FileEvent>& Events() const { return events_; }
    void ClearEvents() { events_.clear(); }
    int64_t Flushes() const;

    std::unique_ptr<platform::FileHandle> Open(const std::string& path, const platform::ShareMode& share, bool create,
                                               int& error) override;
    // Counted, failed and broken as an open; its path in the events is
    // "<folder>/(temporary)".
    std::unique_ptr<platform::FileHandle> OpenTemporary(const std::string& folder, int& error) override;
    bool Remove(const std::string& path, int& error) override;
    bool Rename(const std::string& from, const std::string& to, int& error) override;
    bool FlushFolder(const std::string& folder, int& error) override;

private:
    friend class FaultFile;
    enum class Action { Forward, Fail, Short, Refuse, Swallow };
    struct Rule {
        FileOp op;
        int64_t first;
        int64_t last;  // -1: no end
        Action action;
        int error;
        int64_t bytes;
    };
    struct Verdict {
        Action action = Action::Forward;
        int error = 0;
        int64_t bytes = 0;
    };
    // Counts the call and answers what to do with it.
    Verdict Next(FileOp op, uint64_t generation);
    // A change of the file system itself (no file of its own): counted,
    // failed, recorded or swallowed by the rules, else done by change.
    bool Change(FileOp op, const std::string& path, int& error, const std::function<bool()>& change);
    void Record(FileOp op, const std::string& path, int64_t offset, int64_t count);

    platform::FileSystem& real_ = platform::OsFiles();
    std::vector<Rule> rules_;
    int64_t calls_[kFileOpCount] = {};
    std::vector<FileEvent> events_;
    int64_t writesLeft_ = -1;  // -1: no crash planned
    bool crashed_ = false;
    bool sparse_ = false;
    std::function<void()> onCrash_;
    uint64_t brokenBefore_ = 0;  // files of earlier generations are broken
    uint64_t generation_ = 0;
    platform::ScopedFileSystem inPlace_{*this};
};

}  // namespace testsupport
