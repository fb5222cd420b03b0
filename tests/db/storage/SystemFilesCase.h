#pragma once
// A database file holding the system files (directory on page 2, sessions
// file, empty table list), made the way a new database makes them, and one
// open of it: its own page manager and file handle, so a second open in this
// process meets the first one's byte-range locks as another process would.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

namespace storagetest {

constexpr uint16_t kSystemFilesPageSize = 4096;
// Where the pages begin in a file whose header is at offset 0.
constexpr size_t kSystemFilesFirstPage = 380;

inline size_t PageStart(int32_t pageNo) { return kSystemFilesFirstPage + size_t(pageNo) * kSystemFilesPageSize; }

// A new database: directory, sessions file for MaxSessionCount sessions and
// an empty table list, written in session -2 and applied.
inline void CreateDatabaseWithSystemFiles(const std::string& path, int32_t maxSessionCount = 500) {
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, kSystemFilesPageSize, 8);
    TQVNSystemDirectory directory(&pm);
    directory.CreateDirectory();
    TQVNActiveSessionsFile sessions(&pm);
    const int32_t sessionsPage = sessions.CreateFile(maxSessionCount);
    TQVNTableListFile tables(&pm);
    const int32_t tablesPage = tables.CreateFile();
    directory.CreateFile(dbftActiveSessionsList, sessionsPage);
    directory.CreateFile(dbftTablesList, tablesPage);
    directory.SaveDirectory();
    pm.ApplyChanges(-2);
}

// One open of the database with its system files, as a connecting process
// opens them.
class SystemFilesOpen {
public:
    explicit SystemFilesOpen(const std::string& path, bool multiUser = true) {
        bool readOnly = false, repairNeeded = false, multi = multiUser;
        pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multi);
        directory.LoadDirectory();
        sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
        tables.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
        tables.Load();
    }

    // The content bytes of the sessions file locked by anyone, this open
    // included.
    int32_t LockedSessionBytes() {
        int32_t count = 0;
        for (int32_t n = 0; n < sessions.MaxSessionCount(); ++n)
            if (pm.IsPageByteLocked(sessions.StartPageNo(), SessionByteOffset(n))) ++count;
        return count;
    }
    // Offset in the sessions file's first page of session n's byte.
    uint16_t SessionByteOffset(int32_t n) const {
        return static_cast<uint16_t>(pm.PageHeaderSize() + kInternalFileHeaderSize + n);
    }

    TQVNDiskPageManager pm;
    TQVNSystemDirectory directory{&pm};
    TQVNActiveSessionsFile sessions{&pm};
    TQVNTableListFile tables{&pm};
};

}  // namespace storagetest
