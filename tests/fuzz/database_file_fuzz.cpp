// Opens arbitrary bytes as a database file, reads its header, walks every
// page through the page cache and the free-space bits, reads the system
// directory and the system files it names (the sessions file and the table
// list), and closes it; then connects a session through the database object,
// lists the tables, opens the first and disconnects. Every input must end in
// success or the engine's own error.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Exception.h"

namespace {

// Runs f; the engine's errors (and its integer-overflow error) are answers.
template <class F>
bool Engine(F&& f) {
    try {
        f();
        return true;
    } catch (const EQVNException&) {
    } catch (const platform::EIntOverflow&) {
    }
    return false;
}

// The system files as opening a database reads them.
void ReadSystemFiles(TQVNDiskPageManager& pm) {
    TQVNSystemDirectory directory(&pm);
    if (!Engine([&] { directory.LoadDirectory(); })) return;
    const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
    if (sessionsPage != -1) {
        TQVNInternalDBDirectAccessFile sessions(&pm, ptActiveSessionList);
        Engine([&] {
            sessions.OpenFile(sessionsPage);
            const int32_t size = std::min(sessions.GetSize(), sessions.FileSize());
            if (size <= 0) return;
            std::string bytes(static_cast<size_t>(size), '\0');
            sessions.ReadBuffer(bytes.data(), size, 0);
            sessions.IsRegionLocked(0, size);
            sessions.IsByteLocked(size - 1);
        });
    }
    const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
    if (tablesPage != -1) {
        TQVNInternalDBTransactedAccessFile tables(&pm, ptTableList);
        tables.OpenFile(tablesPage);
        Engine([&] {
            // A compressed file may claim any plain size; the caller's buffer
            // for it is not what is tested here.
            const int32_t size = tables.GetSize(-2);
            if (size > (1 << 24)) return;
            std::string bytes(static_cast<size_t>(size), '\0');
            tables.ReadFile(-2, bytes.data(), size, true);
        });
    }
}

// A session as the database object sees it; it never starts a transaction.
class TFuzzSession : public TQVNBaseSession {};

void OpenDatabaseObject(const std::string& path) {
    TQVNDiskDatabaseData database;
    database.SetDatabaseName(path);
    database.SetPassword({"fuzz", 0});
    TFuzzSession session;
    session.FMultiUser = true;
    if (!Engine([&] { database.ConnectSession(session); })) return;
    Engine([&] {
        TQVNStringList names;
        database.GetTablesList(names);
        int32_t id = 0, metadata = 0, mostUpdated = 0, locks = 0;
        if (!names.empty()) database.OpenTable(names.front(), id, metadata, mostUpdated, locks);
    });
    Engine([&] { database.DisconnectSession(session); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    QVNWaitSettings().HeaderLockTryCount = 1;
    const int fd = ::memfd_create("database", 0);
    if (fd < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!std::ofstream(path, std::ios::binary)
             .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size))) {
        ::close(fd);
        return 0;
    }
    {
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = false, multiUser = false;
        if (Engine([&] { pm.OpenDatabase(path, {"fuzz", 0}, readOnly, repair, false, multiUser); })) {
            int32_t count = 0;
            Engine([&] { count = pm.GetPageCount(); });
            // Every page the header counts, but a lying header must not make
            // the walk long: pages past the input's end all fail alike, so
            // one of them is enough.
            const int64_t stored = (int64_t(size) - pm.OffsetToFirstPage()) / pm.PageSize();
            const int64_t walk = std::min<int64_t>(count, std::max<int64_t>(stored, 0) + 1);
            for (int32_t no = 0; no < walk; ++no) {
                Engine([&] {
                    if (pm.FreeSpaceManager()->IsSystemPage(no)) return;
                    TQVNPage* p = pm.GetPage(0, no, ptAnyPageType, true);
                    pm.PutPage(p);
                });
                Engine([&] { pm.FreeSpaceManager()->GetPageUsageFromPFS(no); });
            }
            ReadSystemFiles(pm);
        }
        pm.CloseDatabase();
    }
    OpenDatabaseObject(path);
    ::close(fd);
    return 0;
}
