/*
 * Puts a layer of injected faults between the engine and the operating system's files. Opened
 * files are wrapped in handles that keep a reference to the file system object, so that object
 * must outlive them. A faultable call first asks Next for a verdict, which counts the call and
 * weighs broken files, then the planned crash, then the rules. A disk change that is not failed is
 * recorded, and then reaches the real file, is cut short or is swallowed.
 */
#include "support/FaultFileSystem.h"

#include <algorithm>
#include <cerrno>

namespace testsupport {

const char* FileOpName(FileOp op) {
    // Indexed by the enum's value, so the names must stay in the order of FileOp.
    static const char* const names[kFileOpCount] = {"Open",  "Read",     "Write",  "Size",   "Truncate",
                                                    "Flush", "Lock",     "Unlock", "Query",  "Allocate",
                                                    "Remove", "Rename", "FlushFolder"};
    return names[static_cast<int>(op)];
}

// A real file behind the rules of its file system.
class FaultFile final : public platform::FileHandle {
public:
    FaultFile(FaultFileSystem& files, std::unique_ptr<platform::FileHandle> real, std::string path,
              uint64_t generation)
        : files_(files), real_(std::move(real)), path_(std::move(path)), generation_(generation) {}

    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override {
        const auto v = files_.Next(FileOp::Read, generation_);
        if (v.action == Action::Fail) return Failed(v.error);
        if (v.action == Action::Short) count = std::min(count, v.bytes);
        return real_->ReadAt(buffer, count, offset);
    }

    int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override {
        const auto v = files_.Next(FileOp::Write, generation_);
        if (v.action == Action::Fail) return Failed(v.error);
        // Recorded before the crash and short cases are told apart, so the event holds the count
        // asked for, even when fewer bytes or none are stored.
        files_.Record(FileOp::Write, path_, offset, count);
        if (v.action == Action::Swallow) return count;
        // With count 4096 and a rule of 100 bytes, 100 are stored and returned, and LastError then
        // answers ENOSPC.
        if (v.action == Action::Short) {
            const int64_t n = real_->WriteAt(buffer, std::min(count, v.bytes), offset);
            error_ = ENOSPC;
            return n;
        }
        return real_->WriteAt(buffer, count, offset);
    }

    int64_t Size() override {
        const auto v = files_.Next(FileOp::Size, generation_);
        if (v.action == Action::Fail) return Failed(v.error);
        return real_->Size();
    }

    bool Truncate(int64_t size) override {
        const auto v = files_.Next(FileOp::Truncate, generation_);
        // Failed returns -1, so the comparison is false: the line keeps the error and answers
        // failure in one step.
        if (v.action == Action::Fail) return Failed(v.error) == 0;
        files_.Record(FileOp::Truncate, path_, size, 0);
        return v.action == Action::Swallow || real_->Truncate(size);
    }

    bool Allocate(int64_t size) override {
        const auto v = files_.Next(FileOp::Allocate, generation_);
        if (v.action == Action::Fail) return Failed(v.error) == 0;
        files_.Record(FileOp::Allocate, path_, size, 0);
        if (v.action == Action::Swallow) return true;
        if (!files_.sparse_) return real_->Allocate(size);
        // Truncate would also cut a longer file, so it runs only when the file is shorter than
        // size. A negative size from the real file counts as a failure.
        const int64_t now = real_->Size();
        return now >= 0 && (now >= size || real_->Truncate(size));
    }

    bool DataSync() override {
        const auto v = files_.Next(FileOp::Flush, generation_);
        if (v.action == Action::Fail) return Failed(v.error) == 0;
        files_.Record(FileOp::Flush, path_, 0, 0);
        return v.action == Action::Swallow || real_->DataSync();
    }

    platform::LockAnswer LockRange(int64_t offset, int64_t count) override {
        const auto v = files_.Next(FileOp::Lock, generation_);
        // A refusal is an answer, not an error, so error_ stays as it was.
        if (v.action == Action::Refuse) return platform::LockAnswer::Refused;
        if (v.action == Action::Fail) return FailedLock(v.error);
        return real_->LockRange(offset, count);
    }

    platform::LockAnswer UnlockRange(int64_t offset, int64_t count) override {
        const auto v = files_.Next(FileOp::Unlock, generation_);
        if (v.action == Action::Fail) return FailedLock(v.error);
        return real_->UnlockRange(offset, count);
    }

    bool QueryRange(int64_t offset, int64_t count, bool& locked) override {
        const auto v = files_.Next(FileOp::Query, generation_);
        if (v.action == Action::Fail) return Failed(v.error) == 0;
        return real_->QueryRange(offset, count, locked);
    }

    // These calls skip Next: they are not counted and no rule, break or crash touches them, so
    // even a broken file can be closed.
    bool HoldsRangeLocks() const override { return real_->HoldsRangeLocks(); }
    void Close() override { real_->Close(); }
    bool IsOpen() const override { return real_->IsOpen(); }
    int LastError() const override { return error_ != 0 ? error_ : real_->LastError(); }

private:
    using Action = FaultFileSystem::Action;

    int64_t Failed(int error) {
        error_ = error;
        return -1;
    }
    platform::LockAnswer FailedLock(int error) {
        error_ = error;
        return platform::LockAnswer::Failed;
    }

    FaultFileSystem& files_;
    std::unique_ptr<platform::FileHandle> real_;
    std::string path_;
    uint64_t generation_;
    // The errno of an injected failure, answered until the real file fails.
    int error_ = 0;
};

void FaultFileSystem::Fail(FileOp op, int64_t nth, int error, int64_t times) {
    // Turns the relative nth into an absolute call number. With 3 calls made, nth 2 and times 2
    // the rule covers calls 5 and 6; times 0 gives -1, an open end.
    const int64_t first = Calls(op) + nth;
    rules_.push_back({op, first, times == 0 ? -1 : first + times - 1, Action::Fail, error, 0});
}

void FaultFileSystem::Short(FileOp op, int64_t nth, int64_t bytes) {
    const int64_t first = Calls(op) + nth;
    rules_.push_back({op, first, first, Action::Short, 0, bytes});
}

void FaultFileSystem::RefuseLocks(int64_t nth, int64_t times) {
    const int64_t first = Calls(FileOp::Lock) + nth;
    rules_.push_back({FileOp::Lock, first, times == 0 ? -1 : first + times - 1, Action::Refuse, 0, 0});
}

void FaultFileSystem::CrashAfterWrites(int64_t k, std::function<void()> onCrash) {
    // With k 0 the very next call that changes the disk is already swallowed.
    writesLeft_ = k;
    crashed_ = false;
    onCrash_ = std::move(onCrash);
}

// Files opened so far have generations up to generation_, all below the new limit. The next
// successful open gets generation_ + 1, which is not below it and works.
void FaultFileSystem::BreakOpenFiles() { brokenBefore_ = generation_ + 1; }

// Call counts, events, broken files and the sparse setting survive this; only the rules and the
// crash plan go.
void FaultFileSystem::ClearRules() {
    rules_.clear();
    writesLeft_ = -1;
    crashed_ = false;
    onCrash_ = {};
}

int64_t FaultFileSystem::Flushes() const {
    int64_t n = 0;
    for (const FileEvent& e : events_) n += e.Op == FileOp::Flush;
    return n;
}

FaultFileSystem::Verdict FaultFileSystem::Next(FileOp op, uint64_t generation) {
    // Counted before any decision, so failed and swallowed calls also move the numbers that rules
    // refer to.
    const int64_t call = ++calls_[static_cast<int>(op)];
    if (generation < brokenBefore_) return {Action::Fail, EBADF, 0};
    // Opens, reads, sizes and locks are not in this list and still reach the real files after a
    // crash.
    const bool changesDisk = op == FileOp::Write || op == FileOp::Truncate || op == FileOp::Flush ||
                             op == FileOp::Allocate || op == FileOp::Remove || op == FileOp::Rename ||
                             op == FileOp::FlushFolder;
    if (changesDisk && writesLeft_ >= 0) {
        // Only writes use up the budget; a flush or truncation passes on to the rules while writes
        // are left. With k 1 the first write goes through, and whatever disk change follows it,
        // even a flush, is the crash.
        if (!crashed_ && op == FileOp::Write && writesLeft_ > 0) {
            --writesLeft_;
        } else if (writesLeft_ == 0) {
            if (!crashed_) {
                // Set before the callback runs, so a disk change made inside the callback is
                // swallowed and does not start it again.
                crashed_ = true;
                if (onCrash_) onCrash_();
            }
            return {Action::Swallow, 0, 0};
        }
    }
    // The rule set first wins when several cover the same call.
    for (const Rule& r : rules_)
        if (r.op == op && call >= r.first && (r.last < 0 || call <= r.last)) return {r.action, r.error, r.bytes};
    return {};
}

void FaultFileSystem::Record(FileOp op, const std::string& path, int64_t offset, int64_t count) {
    events_.push_back({op, path, offset, count});
}

std::unique_ptr<platform::FileHandle> FaultFileSystem::Open(const std::string& path, const platform::ShareMode& share,
                                                            bool create, int& error) {
    // The file about to open is of a generation no break has reached yet.
    const Verdict v = Next(FileOp::Open, generation_ + 1);
    if (v.action == Action::Fail) {
        error = v.error;
        return nullptr;
    }
    // After the crash a create must not cut a file that is on disk.
    std::unique_ptr<platform::FileHandle> real;
    // Tried without create first, so an existing file keeps its bytes. Only when that open fails
    // does the next line open with the caller's own create flag.
    if (create && crashed_) real = real_.Open(path, share, false, error);
    if (!real) real = real_.Open(path, share, create, error);
    if (!real) return nullptr;
    // The generation advances only for a file that did open.
    return std::make_unique<FaultFile>(*this, std::move(real), path, ++generation_);
}

std::unique_ptr<platform::FileHandle> FaultFileSystem::OpenTemporary(const std::string& folder, int& error) {
    const Verdict v = Next(FileOp::Open, generation_ + 1);
    if (v.action == Action::Fail) {
        error = v.error;
        return nullptr;
    }
    std::unique_ptr<platform::FileHandle> real = real_.OpenTemporary(folder, error);
    if (!real) return nullptr;
    return std::make_unique<FaultFile>(*this, std::move(real), folder + "/(temporary)", ++generation_);
}

bool FaultFileSystem::Change(FileOp op, const std::string& path, int& error, const std::function<bool()>& change) {
    // Changes of names and folders belong to no open file, so they pass the newest generation and
    // BreakOpenFiles never fails them.
    const Verdict v = Next(op, generation_ + 1);
    if (v.action == Action::Fail) {
        error = v.error;
        return false;
    }
    // Recorded before the change is tried, so the event is there even if the real file system then
    // refuses.
    Record(op, path, 0, 0);
    return v.action == Action::Swallow || change();
}

bool FaultFileSystem::Remove(const std::string& path, int& error) {
    return Change(FileOp::Remove, path, error, [&] { return real_.Remove(path, error); });
}

bool FaultFileSystem::Rename(const std::string& from, const std::string& to, int& error) {
    return Change(FileOp::Rename, from + " -> " + to, error, [&] { return real_.Rename(from, to, error); });
}

bool FaultFileSystem::FlushFolder(const std::string& folder, int& error) {
    return Change(FileOp::FlushFolder, folder, error, [&] { return real_.FlushFolder(folder, error); });
}

}  // namespace testsupport
