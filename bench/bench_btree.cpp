// One B-tree of 1,000,000 random distinct int keys with 6-byte record ids:
// inserted by one session and applied once, then looked up in another
// random order. The peer is SQLite keeping the same pairs in one B-tree too:
// a WITHOUT ROWID table keyed on (key, record id), all inserts in one
// transaction, lookups of a key through a prepared statement. Both in memory
// (the memory tables' page manager, at its own cache size, vs ":memory:")
// and in files in one folder, where SQLite holds its file exclusively with
// synchronous=FULL and a cache of our cache's size.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/storage/BTreeTestSupport.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "platform/os/FileRemoval.h"

namespace {

constexpr int kCount = 1000000;
constexpr uint16_t kPageSize = 4096;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

struct Times {
    double insert = 0;
    double lookup = 0;
};

struct Workload {
    std::vector<int32_t> keys;    // insertion order
    std::vector<int32_t> lookup;  // indexes into keys, another order
};

Workload MakeWorkload() {
    std::mt19937 rng(20261212);
    Workload w;
    w.keys.resize(kCount);
    // Distinct: a random permutation of a spread range.
    std::vector<int32_t> all(kCount);
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), rng);
    for (int i = 0; i < kCount; ++i) w.keys[static_cast<size_t>(i)] = all[static_cast<size_t>(i)] * 2000 - 1000000000;
    w.lookup.resize(kCount);
    std::iota(w.lookup.begin(), w.lookup.end(), 0);
    std::shuffle(w.lookup.begin(), w.lookup.end(), rng);
    return w;
}

// Record i's id: 100 records a page.
const uint8_t* IdOf(int i, uint8_t (&id)[6]) {
    WriteUnaligned<int32_t>(id, i / 100);
    WriteUnaligned<uint16_t>(id + 4, static_cast<uint16_t>(i % 100));
    return id;
}

Times RunOurs(TQVNPageManager& pages, const Workload& w) {
    btreetest::FixtureTable table({{"K", bftSignedInt32, 4}});
    TQVNRecordKeyRef keyRef;
    keyRef.Assign(*btreetest::IndexOver({{"K", false, false, 20}}), &table);
    keyRef.SetReferenceSize(6);
    btreetest::Tree tree(pages, keyRef);
    std::vector<uint8_t> record = table.NewRecord(), key(static_cast<size_t>(keyRef.ShortKeySize()));
    const auto keyOf = [&](int32_t k) {
        table.Set<int32_t>(record, 0, k);
        keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
        return key.data();
    };
    uint8_t id[6];
    Times t;
    auto start = Clock::now();
    tree.Create();
    for (int i = 0; i < kCount; ++i) {
        tree.Insert(keyOf(w.keys[static_cast<size_t>(i)]), IdOf(i, id));
    }
    pages.ApplyChanges(0);
    t.insert = Seconds(start);
    start = Clock::now();
    int found = 0;
    for (int i : w.lookup) {
        found += tree.Find(keyOf(w.keys[static_cast<size_t>(i)]), IdOf(i, id));
    }
    t.lookup = Seconds(start);
    if (found != kCount) {
        std::fprintf(stderr, "btree found %d of %d\n", found, kCount);
        std::exit(1);
    }
    return t;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

Times RunSQLite(const std::string& path, const Workload& w, int32_t cacheKiB = 0) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    if (cacheKiB > 0) {
        const std::string settings = "PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-" +
                                     std::to_string(cacheKiB);
        Check(sqlite3_exec(db, settings.c_str(), nullptr, nullptr, nullptr), db);
    }
    Times t;
    auto start = Clock::now();
    Check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID", nullptr, nullptr,
                       nullptr),
          db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), db);
    for (int i = 0; i < kCount; ++i) {
        sqlite3_bind_int(insert, 1, w.keys[static_cast<size_t>(i)]);
        sqlite3_bind_int(insert, 2, i);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    t.insert = Seconds(start);
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k=?", -1, &select, nullptr), db);
    start = Clock::now();
    int found = 0;
    for (int i : w.lookup) {
        sqlite3_bind_int(select, 1, w.keys[static_cast<size_t>(i)]);
        if (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int(select, 0) == i;
        sqlite3_reset(select);
    }
    t.lookup = Seconds(start);
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (found != kCount) {
        std::fprintf(stderr, "sqlite found %d of %d\n", found, kCount);
        std::exit(1);
    }
    return t;
}

void Report(const char* setting, const Times& ours, const Times& peer) {
    std::printf("%s: btree insert %.3f s, lookup %.3f s; sqlite insert %.3f s, lookup %.3f s\n", setting, ours.insert,
                ours.lookup, peer.insert, peer.lookup);
}

}  // namespace

int main() {
    const Workload w = MakeWorkload();

    Times oursMem;
    {
        TQVNMemoryPageManager pages;
        oursMem = RunOurs(pages, w);
    }
    const Times peerMem = RunSQLite(":memory:", w);
    Report("memory", oursMem, peerMem);

    const std::string ourPath = TempPath("bench-btree.db"), peerPath = TempPath("bench-btree.sqlite");
    Times oursFile;
    int32_t cacheKiB = 0;
    {
        TQVNDiskPageManager pages;
        pages.CreateAndOpenDatabase(ourPath, {}, kPageSize, 8);
        cacheKiB = pages.CacheCapacity() * kPageSize / 1024;
        oursFile = RunOurs(pages, w);
        pages.CloseDatabase();
    }
    const Times peerFile = RunSQLite(peerPath, w, cacheKiB);
    platform::RemoveFile(ourPath);
    platform::RemoveFile(peerPath);
    Report("file", oursFile, peerFile);

    std::printf("ratio btree-insert-1m-vs-sqlite-mem %.3f\n", oursMem.insert / peerMem.insert);
    std::printf("ratio btree-lookup-1m-vs-sqlite-mem %.3f\n", oursMem.lookup / peerMem.lookup);
    std::printf("ratio btree-insert-1m-vs-sqlite-file %.3f\n", oursFile.insert / peerFile.insert);
    std::printf("ratio btree-lookup-1m-vs-sqlite-file %.3f\n", oursFile.lookup / peerFile.lookup);
    return 0;
}
