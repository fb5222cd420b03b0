// Table and record locks of one multi-user session through the table lock
// manager, without contention and with the engine's default waits, on a new
// database file (4096-byte pages) with a locks file for 500 sessions: a
// LockTable + UnlockTable round trip for each lock type, and LockRecord +
// UnlockRecord. The peer is SQLite taking and giving back a lock on an empty
// database file in the same folder, prepared once, synchronous=FULL (nothing
// is written on either side): its write lock (BEGIN IMMEDIATE then COMMIT)
// against our locks that keep others from writing, its read lock (BEGIN, a
// read, COMMIT) against those that do not.
// Also timed, without a peer: a multi-user session of the disk database
// object connecting and disconnecting while another stays connected, and the
// first connection (the file and its system files opened) with the last
// disconnection (all closed again).
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A transaction of the peer taking and giving back its lock: the write lock
// (BEGIN IMMEDIATE, COMMIT) or the read lock (BEGIN, a read of the schema,
// COMMIT).
double SQLiteRoundTrip(const std::string& path, bool write) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // An empty database as a user's file: its header page written once.
    Check(sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA user_version=1", nullptr, nullptr, nullptr), db);
    std::vector<sqlite3_stmt*> steps;
    for (const char* sql : write ? std::vector<const char*>{"BEGIN IMMEDIATE", "COMMIT"}
                                 : std::vector<const char*>{"BEGIN", "SELECT count(*) FROM sqlite_master", "COMMIT"}) {
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
        steps.push_back(statement);
    }
    const double us = MicrosecondsPer(kRoundTrips, bench::BestSeconds(kRuns, [&] {
                                          for (int i = 0; i < kRoundTrips; ++i)
                                              for (sqlite3_stmt* statement : steps) {
                                                  Check(sqlite3_step(statement), db);
                                                  sqlite3_reset(statement);
                                              }
                                      }));
    for (sqlite3_stmt* statement : steps) sqlite3_finalize(statement);
    sqlite3_close(db);
    return us;
}

}  // namespace

int main() {
    TempFolder folder;
    LockDatabase db(folder.File("locks.db"));
    const char* const names[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
    const TQVNLockType types[] = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltX};
    double us[7] = {};
    for (TQVNLockType type : types) {
        us[type] = TableRoundTrip(db, type);
        std::printf("table lock %-4s LockTable + UnlockTable: %.3f us\n", names[type], us[type]);
    }
    std::printf("record lock LockRecord + UnlockRecord: %.3f us\n", RecordRoundTrip(db));
    db.manager.Close();

    const ConnectTimes connects = ConnectRoundTrips(folder.File("sessions.db"));
    std::printf("ConnectSession + DisconnectSession, another session connected: %.3f us\n", connects.joinAndLeave);
    std::printf("first ConnectSession (open) + last DisconnectSession (close): %.3f us\n", connects.openAndClose);

    const double peerWrite = SQLiteRoundTrip(folder.File("peer.db"), true);
    const double peerRead = SQLiteRoundTrip(folder.File("peer.db"), false);
    std::printf("sqlite BEGIN IMMEDIATE + COMMIT (synchronous=FULL): %.3f us\n", peerWrite);
    std::printf("sqlite BEGIN + read + COMMIT: %.3f us\n", peerRead);
    // Locks that let others read stand against the peer's read lock, the
    // others against its write lock.
    for (TQVNLockType type : types) {
        const bool shared = type == ltIS || type == ltS || type == ltSIRW;
        std::string name = names[type];
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::printf("ratio lock-%s-roundtrip-vs-sqlite-%s %.3f\n", name.c_str(),
                    shared ? "read-transaction" : "begin-immediate", us[type] / (shared ? peerRead : peerWrite));
    }
    return 0;
}
