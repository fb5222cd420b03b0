#pragma once
// A database file with table locks files for 500 sessions, opened by several
// multi-user handles of this process. Each handle has its own open file
// description, so its byte locks conflict with the others' as another
// process's would; an observer handle reads lock bytes at their absolute
// file offsets.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

namespace storagetest {

inline constexpr int32_t kLockSessions = 500;
inline constexpr uint16_t kLockPageSize = 4096;
inline constexpr int32_t kLockPageData = kLockPageSize - 40;

// Content positions of a locks file for 500 sessions.
inline int32_t LockBytePosition(TQVNLockType type, int32_t session) { return type * kLockSessions + session; }
inline int32_t RecordCellPosition(int32_t session) { return 6 * kLockSessions + 6 * session; }

class LocksDatabase {
public:
    // A new database file with `tables` locks files, committed.
    LocksDatabase(std::string path, int tables) : path_(std::move(path)) {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path_, {}, kLockPageSize, 8);
        for (int i = 0; i < tables; ++i) {
            TQVNTableLocksFile file(&pm);
            tables_.push_back(file.CreateFile(kLockSessions));
        }
        pm.ApplyChanges(-2);
    }

    std::unique_ptr<TQVNDiskPageManager> Open(bool exclusive = false) const {
        auto pm = std::make_unique<TQVNDiskPageManager>();
        bool readOnly = false, repair = false, multiUser = !exclusive;
        pm->OpenDatabase(path_, {}, readOnly, repair, exclusive, multiUser);
        return pm;
    }
    int32_t Table(int i) const { return tables_.at(static_cast<size_t>(i)); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::vector<int32_t> tables_;
};

// The file offset of content byte p of the locks file starting at firstPage,
// following the chain through the page headers as stored.
inline int64_t ContentOffset(TQVNDiskPageManager& pm, int32_t firstPage, int32_t p) {
    int32_t page = firstPage;
    for (int32_t link = 0; link < (p + 10) / kLockPageData; ++link) {
        uint8_t next[4];
        pm.ReadPageRegion(next, page, QVNPageHeaderLayout::NextPageNo, 4);
        std::memcpy(&page, next, 4);
    }
    return pm.GetPageOffset(page) + 40 + (p + 10) % kLockPageData;
}

// Whether any handle other than pm's holds a lock on content byte p.
inline bool ContentByteLocked(TQVNDiskPageManager& pm, int32_t firstPage, int32_t p) {
    return pm.DatabaseFile().IsByteLocked(ContentOffset(pm, firstPage, p));
}

// Shortens the lock manager's release and commit waits for the life of the
// object.
class ShortLockWaits {
public:
    explicit ShortLockWaits(int32_t tries = 3, int32_t delayMS = 1) : saved_(QVNWaitSettings()) {
        TQVNWaitSettings& w = QVNWaitSettings();
        w.LockReleaseTryCount = w.CommitLockTryCount = tries;
        w.LockReleaseDelayMS = w.CommitLockDelayMS = delayMS;
    }
    ~ShortLockWaits() { QVNWaitSettings() = saved_; }
    ShortLockWaits(const ShortLockWaits&) = delete;
    ShortLockWaits& operator=(const ShortLockWaits&) = delete;

private:
    TQVNWaitSettings saved_;
};

}  // namespace storagetest
