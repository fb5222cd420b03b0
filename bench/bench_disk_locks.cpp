// Table and record locks of one multi-user session through the table lock
// manager, without contention and with the engine's default waits, on a new
// database file (4096-byte pages) with a locks file for 500 sessions: a
// LockTable + UnlockTable round trip for each lock type, and LockRecord +
// UnlockRecord. The peer is SQLite taking and giving back its write lock on
// an empty database file in the same folder: BEGIN IMMEDIATE then COMMIT,
// prepared once, synchronous=FULL (nothing is written on either side).
// Also timed, without a peer: a multi-user session of the disk database
// object connecting and disconnecting while another stays connected, and the
// first connection (the file and its system files opened) with the last
// disconnection (all closed again).
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BestSeconds.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

namespace {

constexpr int kRoundTrips = 20000;
constexpr int kRuns = 5;
constexpr int32_t kSessions = 500;
// A session in the middle of the id range: its "other sessions" are on both
// sides of its own byte.
constexpr int32_t kSession = 7;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_disk_locks: %s\n", what.c_str());
    std::exit(1);
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvn-bench-locks-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) Fail("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

double MicrosecondsPer(int count, double seconds) { return seconds * 1e6 / count; }

// ---------------------------------------------------------------------------
// Ours

struct LockDatabase {
    explicit LockDatabase(const std::string& path) {
        {
            TQVNDiskPageManager creator;
            creator.CreateAndOpenDatabase(path, {}, 4096, 8);
            TQVNTableLocksFile file(&creator);
            table = file.CreateFile(kSessions);
            creator.ApplyChanges(-2);
        }
        bool readOnly = false, repair = false, multiUser = true;
        pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
        if (!multiUser || pm.Exclusive()) Fail("database not opened multi-user");
        locks.OpenFile(table);
    }

    TQVNDiskPageManager pm;
    int32_t table = -1;
    TQVNTableLocksFile locks{&pm};
    TQVNDatabaseTableLockManager manager{kSessions, &pm};
};

double TableRoundTrip(LockDatabase& db, TQVNLockType type) {
    return MicrosecondsPer(kRoundTrips, bench::BestSeconds(kRuns, [&] {
                               for (int i = 0; i < kRoundTrips; ++i) {
                                   if (!db.manager.LockTable(kSession, type, db.locks, 1, 0, false, false))
                                       Fail("lock refused");
                                   if (!db.manager.UnlockTable(kSession, type, db.locks, false, false))
                                       Fail("unlock refused");
                               }
                           }));
}

double RecordRoundTrip(LockDatabase& db) {
    return MicrosecondsPer(kRoundTrips, bench::BestSeconds(kRuns, [&] {
                               for (int i = 0; i < kRoundTrips; ++i) {
                                   const TQVNPageItemID id{100 + i % 1000, static_cast<uint16_t>(i % 7)};
                                   if (!db.manager.LockRecord(kSession, db.locks, id, 1, 0)) Fail("record refused");
                                   if (!db.manager.UnlockRecord(kSession, db.locks, id)) Fail("record unlock refused");
                               }
                           }));
}

// A session as the database object sees it; it never starts a transaction.
class TBenchSession : public TQVNBaseSession {
public:
    TBenchSession() { FMultiUser = true; }
};

constexpr int kConnects = 2000;
constexpr int kOpens = 200;

struct ConnectTimes {
    double joinAndLeave = 0;
    double openAndClose = 0;
};

ConnectTimes ConnectRoundTrips(const std::string& path) {
    TQVNDiskDatabaseData database;
    database.SetDatabaseName(path);
    database.SetMaxSessionCount(kSessions);
    database.CreateDatabase();
    ConnectTimes t;
    TBenchSession first, joining;
    t.openAndClose = MicrosecondsPer(kOpens, bench::BestSeconds(kRuns, [&] {
                                         for (int i = 0; i < kOpens; ++i) {
                                             database.ConnectSession(first);
                                             database.DisconnectSession(first);
                                         }
                                     }));
    TBenchSession stays;
    database.ConnectSession(stays);
    t.joinAndLeave = MicrosecondsPer(kConnects, bench::BestSeconds(kRuns, [&] {
                                         for (int i = 0; i < kConnects; ++i) {
                                             database.ConnectSession(joining);
                                             if (joining.FSessionID != 1) Fail("unexpected session id");
                                             database.DisconnectSession(joining);
                                         }
                                     }));
    database.DisconnectSession(stays);
    return t;
}

// ---------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(std::string("sqlite: ") + sqlite3_errmsg(db));
}

double SQLiteBeginImmediateRoundTrip(const std::string& path) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // An empty database as a user's file: its header page written once.
    Check(sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA user_version=1", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    Check(sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr), db);
    Check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db);
    const double us = MicrosecondsPer(kRoundTrips, bench::BestSeconds(kRuns, [&] {
                                          for (int i = 0; i < kRoundTrips; ++i) {
                                              Check(sqlite3_step(begin), db);
                                              sqlite3_reset(begin);
                                              Check(sqlite3_step(commit), db);
                                              sqlite3_reset(commit);
                                          }
                                      }));
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close(db);
    return us;
}

}  // namespace

int main() {
    TempFolder folder;
    LockDatabase db(folder.File("locks.db"));
    const char* const names[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
    double x = 0;
    for (TQVNLockType type : {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltX}) {
        const double us = TableRoundTrip(db, type);
        if (type == ltX) x = us;
        std::printf("table lock %-4s LockTable + UnlockTable: %.3f us\n", names[type], us);
    }
    std::printf("record lock LockRecord + UnlockRecord: %.3f us\n", RecordRoundTrip(db));
    db.manager.Close();

    const ConnectTimes connects = ConnectRoundTrips(folder.File("sessions.db"));
    std::printf("ConnectSession + DisconnectSession, another session connected: %.3f us\n", connects.joinAndLeave);
    std::printf("first ConnectSession (open) + last DisconnectSession (close): %.3f us\n", connects.openAndClose);

    const double peer = SQLiteBeginImmediateRoundTrip(folder.File("peer.db"));
    std::printf("sqlite BEGIN IMMEDIATE + COMMIT (synchronous=FULL): %.3f us\n", peer);
    std::printf("ratio lock-x-roundtrip-vs-sqlite-begin-immediate %.3f\n", x / peer);
    return 0;
}
