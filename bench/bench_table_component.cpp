// The table component over a database file against SQLite over a file in the
// same folder (synchronous=FULL, as our commit flushes; the page cache of our
// side's size; exclusive locking, as our single-user database holds its file
// alone), on the same 100,000
// rows T(ID Integer primary key, S Varchar(40), D Double):
// inserts through Append, field writes and Post in one transaction against
// prepared INSERTs in one transaction; 100,000 random FindKey on the primary
// index reading two fields against a prepared SELECT by primary key; a full
// scan First/Next reading every field against SELECT * stepped; the whole
// table copied into a new database file (CopyTable, indexes included) against
// INSERT INTO t2 SELECT * FROM t into a new attached database holding the
// same primary key (the new file made before the clock starts on both
// sides). Fixed seed; each figure is the best of a few runs.
//
// `bench_table_component ours <insert|findkey|scan|copy> [runs]` runs only our
// side of one line (after one untimed insert when the line is not the
// insert), so that a profile of it holds nothing else: toggle callgrind on
// `*TableSide::Insert*`, `*TableSide::Lookups*`, `*TableSide::Scan*` or
// `*TableSide::CopyOnce*`.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "BestSeconds.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/storage/QVNDiskDatabase.h"

namespace {

// Builds one set of rows in memory and drives two sides over it, each timing insert, lookup, scan
// and copy in its own database file. The insert has to come first, because the other three work on
// the table its last run leaves behind. The table component's side runs first, since the cache
// size read from its open table sets the SQLite cache. Both sides return their times with digests
// of what they read, and main prints ratios only when the digests and copied row counts agree.
// With `ours` as first argument, only the component's side runs, for a single line.
constexpr int kCount = 100000;
constexpr int kLookups = 100000;
constexpr int kRuns = 3;

// One shared input for both sides. The vectors keys, texts and values run in parallel, entry i of
// each making up row i.
struct Rows {
    std::vector<int32_t> keys;
    std::vector<std::string> texts;
    std::vector<double> values;
    std::vector<int32_t> lookups;
};

Rows MakeRows() {
    Rows rows;
    std::mt19937 random(20261213);
    for (int i = 0; i < kCount; ++i) {
        // Keys run 1, 4, 7 up to 299998, so they are unique, as the primary key demands, with gaps
        // between them.
        rows.keys.push_back(i * 3 + 1);
        // At most 5 + 6 + 29 = 40 characters, which just fits the 40 of column S; a longer prefix
        // or filler would break that limit.
        rows.texts.push_back("text-" + std::to_string(random() % 1000000) + std::string(random() % 30, 'x'));
        rows.values.push_back(static_cast<double>(random() % 100000) / 7.0);
    }
    // Shuffled so that the inserts reach the primary key in random order instead of always
    // appending at its end.
    std::shuffle(rows.keys.begin(), rows.keys.end(), random);
    // Wanted keys are drawn from the existing ones, so every lookup should hit; the same key may
    // be drawn more than once.
    for (int i = 0; i < kLookups; ++i) rows.lookups.push_back(rows.keys[random() % kCount]);
    return rows;
}

// Sums over the rows read. They force the fields to be really fetched and let main check that both
// sides saw the same data.
struct Digest {
    int64_t rows = 0;
    int64_t keySum = 0;
    int64_t textBytes = 0;
    double valueSum = 0;
};

// The best of a few runs of Work, each after an untimed Prepare.
template <typename P, typename W>
double BestPreparedSeconds(int runs, P&& Prepare, W&& Work) {
    // Larger than any real run, so the first one replaces it; with runs at 0 it would be returned
    // as it is.
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        Prepare();
        const auto start = std::chrono::steady_clock::now();
        Work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Results of one side: best seconds per line, the row count of the last copy, and the digests of
// the last lookup and scan runs.
struct Times {
    double insert = 0, lookup = 0, scan = 0, copy = 0;
    int64_t copied = 0;
    Digest looked, scanned;
};

// The component's side. It starts the engine in its constructor and ends it in its destructor, so
// one object brackets all engine use.
class TableSide {
public:
    explicit TableSide(const std::string& fileName) {
        QVNEngineStartUp();
        // The session object only creates the database file; the work then goes through the
        // database component opened below, which tables find by the name BENCH.
        TQVNLocalSession creator;
        creator.FDatabaseName = "BENCH";
        creator.FDatabaseFileName = fileName;
        creator.CreateDatabase();
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("BENCH");
        database->SetDatabaseFileName(fileName);
        database->Open();
    }
    ~TableSide() {
        // The owner goes before the engine ends, because the database component was created under
        // it and is not deleted anywhere else here.
        owner.reset();
        QVNEngineEnd();
    }

    Times Run(const Rows& rows) {
        Times times;
        times.insert = bench::BestSeconds(kRuns, [&] { Insert(rows); });
        // Opened only after the last timed Insert, since each Insert deletes and recreates T.
        TQVNTable table(nullptr);
        table.SetDatabaseName("BENCH");
        table.SetTableName("T");
        table.Open();
        const auto* disk =
            static_cast<const TQVNDiskDatabaseData*>(static_cast<TQVNLocalCursor*>(table.Handle())->DatabaseData());
        // Pages times bytes per page, turned into KiB: 1000 pages of 4096 bytes would give 4000.
        // It needs the open table, as the figure is reached through its cursor.
        cacheKiB = disk->DiskPageManager()->CacheCapacity() * disk->PageSize() / 1024;
        times.lookup = bench::BestSeconds(kRuns, [&] { times.looked = Lookups(table, rows); });
        times.scan = bench::BestSeconds(kRuns, [&] { times.scanned = Scan(table); });
        table.Close();
        // A copy needs a target file without T2, so a new database is made before every run,
        // outside the clock.
        times.copy = BestPreparedSeconds(kRuns, [&] { NewDatabase(copyFile); }, [&] { CopyOnce(); });
        times.copied = CountCopy();
        return times;
    }

    // Our side of one line alone, Runs times; its best seconds.
    double RunOne(const Rows& rows, std::string_view line, int runs) {
        if (line == "insert") return bench::BestSeconds(runs, [&] { Insert(rows); });
        // Untimed: fills T for the copy, findkey and scan lines.
        Insert(rows);
        if (line == "copy") {
            const double best = BestPreparedSeconds(runs, [&] { NewDatabase(copyFile); }, [&] { CopyOnce(); });
            if (CountCopy() != kCount) std::abort();
            return best;
        }
        TQVNTable table(nullptr);
        table.SetDatabaseName("BENCH");
        table.SetTableName("T");
        table.Open();
        double best = -1;
        Digest digest;
        if (line == "findkey") best = bench::BestSeconds(runs, [&] { digest = Lookups(table, rows); });
        if (line == "scan") best = bench::BestSeconds(runs, [&] { digest = Scan(table); });
        table.Close();
        // Scan must see every row and findkey must hit on every lookup; an unknown line leaves
        // best at -1 and skips the check.
        if (best >= 0 && digest.rows != (line == "scan" ? kCount : kLookups)) std::abort();
        return best;
    }

    // Path of the copy's target. The caller sets it after construction and before Run or RunOne.
    std::string copyFile;

private:
    static void NewDatabase(const std::string& fileName) {
        // The file left by the previous run is removed first; on the first run there is none, and
        // remove then just returns false.
        std::filesystem::remove(fileName);
        TQVNLocalSession creator;
        creator.FDatabaseName = "COPY";
        creator.FDatabaseFileName = fileName;
        creator.CreateDatabase();
    }
    // Out of line, so that a profiler's toggle finds each line's work.
    [[gnu::noinline]] void CopyOnce() {
        TQVNTable source(nullptr);
        source.SetDatabaseName("BENCH");
        source.SetTableName("T");
        std::string log;
        bool go = true;
        // A copy counts as done only if the call returns true and has also left the log empty.
        if (!source.CopyTable("T2", log, go, copyFile, "", false, false, true, 0, 100) || !log.empty())
            std::abort();
    }
    // Reads the row count back from the copied file through a second database component under its
    // own name, COPYCHECK, so it does not depend on what CopyTable reported.
    int64_t CountCopy() {
        auto* copy = new TQVNDatabase(owner.get());
        copy->SetDatabaseName("COPYCHECK");
        copy->SetDatabaseFileName(copyFile);
        TQVNTable table(nullptr);
        table.SetDatabaseName("COPYCHECK");
        table.SetTableName("T2");
        table.Open();
        const int64_t count = table.RecordCount();
        table.Close();
        return count;
    }
    // One timed run: rebuilds T from nothing, then fills it in a single transaction. Dropping and
    // creating the table is inside the clock, as it is on the SQLite side.
    [[gnu::noinline]] void Insert(const Rows& rows) {
        TQVNTable table(nullptr);
        table.SetDatabaseName("BENCH");
        table.SetTableName("T");
        if (table.Exists()) table.DeleteTable();
        table.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        table.GetFieldDefs().Add("S", platform::ftString, 40);
        table.GetFieldDefs().Add("D", platform::ftFloat);
        table.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        table.CreateTable();
        table.Open();
        // The fields are looked up by name once, before the loop, so that the row loop does not
        // pay for name searches.
        platform::Field& id = table.FieldByName("ID");
        platform::Field& s = table.FieldByName("S");
        platform::Field& d = table.FieldByName("D");
        database->StartTransaction();
        for (int i = 0; i < kCount; ++i) {
            table.Append();
            id.SetAsInteger(rows.keys[static_cast<size_t>(i)]);
            s.SetAsString(rows.texts[static_cast<size_t>(i)]);
            d.SetAsFloat(rows.values[static_cast<size_t>(i)]);
            table.Post();
        }
        // The commit is part of the timed work, so the cost of flushing is counted.
        database->Commit(true);
        table.Close();
    }
    // Adds the current row to the digest. A null id means the key field is not read, and the
    // caller adds the key itself.
    static void Read(Digest& digest, platform::Field* id, platform::Field& s, platform::Field& d) {
        ++digest.rows;
        if (id) digest.keySum += id->AsInteger();
        digest.textBytes += static_cast<int64_t>(s.AsString().size());
        digest.valueSum += d.AsFloat();
    }
    [[gnu::noinline]] static Digest Lookups(TQVNTable& table, const Rows& rows) {
        Digest digest;
        // FindKey below searches by ID, so the primary index is selected first.
        table.SetIndexName("PK");
        platform::Field& s = table.FieldByName("S");
        platform::Field& d = table.FieldByName("D");
        std::vector<platform::Variant> key(1);
        for (int32_t wanted : rows.lookups) {
            key[0] = platform::Variant::FromInteger(wanted);
            // A miss adds nothing, so it shows up as a digest with fewer rows than lookups.
            if (table.FindKey(key)) {
                Read(digest, nullptr, s, d);
                digest.keySum += wanted;
            }
        }
        // The selection is undone because Run hands the same table object on to Scan.
        table.SetIndexName("");
        return digest;
    }
    [[gnu::noinline]] static Digest Scan(TQVNTable& table) {
        Digest digest;
        platform::Field& id = table.FieldByName("ID");
        platform::Field& s = table.FieldByName("S");
        platform::Field& d = table.FieldByName("D");
        // Needed on every run, as the previous one left the table at its end.
        table.First();
        while (!table.Eof()) {
            Read(digest, &id, s, d);
            table.Next();
        }
        return digest;
    }

    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;

public:
    // Filled by Run while the table is open; main reads it before this object is destroyed and
    // gives it to SqliteSide.
    int32_t cacheKiB = 0;
};

// The SQLite side, with the same four lines and the same digests over one connection that stays
// open for all of them.
class SqliteSide {
public:
    SqliteSide(const std::string& fileName, int32_t cacheKiB) : cacheKiB(cacheKiB) {
        sqlite3_open(fileName.c_str(), &db);
        // A negative cache_size is a size in KiB, while a positive one would count pages: 4000 KiB
        // becomes -4000.
        const std::string pragmas = "PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-" +
                                    std::to_string(cacheKiB);
        sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    }
    // sqlite3_close refuses to close while prepared statements remain, so each method finalizes
    // its own before it returns.
    ~SqliteSide() { sqlite3_close(db); }

    Times Run(const Rows& rows) {
        Times times;
        times.insert = bench::BestSeconds(kRuns, [&] { Insert(rows); });
        times.lookup = bench::BestSeconds(kRuns, [&] { times.looked = Lookups(rows); });
        times.scan = bench::BestSeconds(kRuns, [&] { times.scanned = Scan(); });
        times.copy = BestPreparedSeconds(
            kRuns,
            [&] {
                // Frees the name dst and lets go of the old file before it is deleted. On the
                // first run nothing is attached, so the statement fails and its result is ignored.
                sqlite3_exec(db, "DETACH DATABASE dst", nullptr, nullptr, nullptr);
                std::filesystem::remove(copyFile);
                const std::string attach = "ATTACH DATABASE '" + copyFile + "' AS dst; PRAGMA dst.synchronous=FULL; "
                                           "PRAGMA dst.cache_size=-" + std::to_string(cacheKiB);
                sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr);
            },
            [&] {
                // No explicit transaction here: the CREATE and the INSERT each commit by
                // themselves, within the clock.
                if (sqlite3_exec(db,
                                 "CREATE TABLE dst.t2(id INTEGER PRIMARY KEY, s VARCHAR(40), d DOUBLE); "
                                 "INSERT INTO dst.t2 SELECT * FROM t",
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
                    std::abort();
            });
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM dst.t2", -1, &count, nullptr);
        // If the count cannot be read, copied stays 0 and main's comparison fails.
        if (sqlite3_step(count) == SQLITE_ROW) times.copied = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return times;
    }

    std::string copyFile;

private:
    void Insert(const Rows& rows) {
        // INTEGER PRIMARY KEY makes id the rowid, so SQLite keeps the rows in key order in the
        // table's own tree, with no separate index.
        sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, s VARCHAR(40), d DOUBLE)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
        for (int i = 0; i < kCount; ++i) {
            const auto at = static_cast<size_t>(i);
            sqlite3_bind_int(insert, 1, rows.keys[at]);
            // SQLITE_STATIC makes SQLite use the string in place without a copy; this holds
            // because rows stays unchanged until the statement is finalized.
            sqlite3_bind_text(insert, 2, rows.texts[at].c_str(), static_cast<int>(rows.texts[at].size()),
                              SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, rows.values[at]);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A stepped statement must be reset before new values can be bound for the next row.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    Digest Lookups(const Rows& rows) {
        Digest digest;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT s,d FROM t WHERE id=?", -1, &select, nullptr);
        for (int32_t wanted : rows.lookups) {
            sqlite3_bind_int(select, 1, wanted);
            if (sqlite3_step(select) == SQLITE_ROW) {
                ++digest.rows;
                // The wanted key is added, not a column, matching Lookups of the other side, which
                // does not read ID either.
                digest.keySum += wanted;
                digest.textBytes += sqlite3_column_bytes(select, 0);
                digest.valueSum += sqlite3_column_double(select, 1);
            }
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        return digest;
    }
    Digest Scan() {
        Digest digest;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++digest.rows;
            digest.keySum += sqlite3_column_int(select, 0);
            // Length in bytes, to match the string size summed on the other side; the texts are
            // plain ASCII, so encoding makes no difference.
            digest.textBytes += sqlite3_column_bytes(select, 1);
            digest.valueSum += sqlite3_column_double(select, 2);
        }
        sqlite3_finalize(select);
        return digest;
    }

    sqlite3* db = nullptr;
    int32_t cacheKiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const Rows rows = MakeRows();
    // A writable array, because mkdtemp replaces the six X characters in place with the unique
    // name.
    char folder[] = "/tmp/bench-table-component-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    if (argc >= 3 && std::string_view(argv[1]) == "ours") {
        const std::string_view line = argv[2];
        // At least one run: text that is not a number gives 0 from atoi and is raised to 1, while
        // "5" gives 5.
        const int runs = argc >= 4 ? std::max(1, std::atoi(argv[3])) : kRuns;
        double seconds = -1;
        {
            // The inner block destroys the side, and so ends the engine, before the folder is
            // removed.
            TableSide side(std::string(folder) + "/table.qvn");
            side.copyFile = std::string(folder) + "/copy.qvn";
            seconds = side.RunOne(rows, line, runs);
        }
        std::filesystem::remove_all(folder);
        if (seconds < 0) {
            std::fprintf(stderr, "lines: insert, findkey, scan, copy\n");
            return 2;
        }
        // The precision bounds the print, since a string_view carries its length and does not
        // promise a terminator.
        std::printf("ours %.*s %.3f s\n", static_cast<int>(line.size()), line.data(), seconds);
        return 0;
    }
    Times ours;
    int32_t cacheKiB = 0;
    {
        TableSide side(std::string(folder) + "/table.qvn");
        side.copyFile = std::string(folder) + "/copy.qvn";
        ours = side.Run(rows);
        cacheKiB = side.cacheKiB;
    }
    // Made only now because its cache size comes from the finished run of the other side.
    SqliteSide sqlite(std::string(folder) + "/t.sqlite", cacheKiB);
    sqlite.copyFile = std::string(folder) + "/copy.sqlite";
    const Times peer = sqlite.Run(rows);
    std::filesystem::remove_all(folder);
    // Sums of doubles in different orders may differ in the last bits.
    const auto near = [](const Digest& a, const Digest& b) {
        // Counts and integer sums must match exactly; only the double sum has slack, relative to
        // its size. The values average about 7143, so 100,000 rows sum to about 7.14e8 and may
        // differ by about 714.
        return a.rows == b.rows && a.keySum == b.keySum && a.textBytes == b.textBytes &&
               std::abs(a.valueSum - b.valueSum) <= 1e-6 * std::abs(b.valueSum);
    };
    // The copies are compared by row count alone, and any mismatch suppresses all timings.
    if (!near(ours.looked, peer.looked) || !near(ours.scanned, peer.scanned) || ours.copied != kCount ||
        peer.copied != kCount) {
        std::printf("the two sides read different rows\n");
        return 1;
    }
    std::printf("cache %d KiB both sides\n", cacheKiB);
    std::printf("%d rows: insert %.3f s / %.3f s, %d FindKey %.3f s / %.3f s, scan %.3f s / %.3f s\n", kCount,
                ours.insert, peer.insert, kLookups, ours.lookup, peer.lookup, ours.scan, peer.scan);
    // Ratios are our seconds over SQLite's, so below 1 means ours was faster: 0.5 s against 0.25 s
    // prints 2.000.
    std::printf("ratio table-component-insert-100k-vs-sqlite %.3f\n", ours.insert / peer.insert);
    std::printf("ratio table-component-findkey-100k-vs-sqlite %.3f\n", ours.lookup / peer.lookup);
    std::printf("copy into a new file %.3f s / %.3f s\n", ours.copy, peer.copy);
    std::printf("ratio table-component-scan-100k-vs-sqlite %.3f\n", ours.scan / peer.scan);
    std::printf("ratio table-component-copy-100k-vs-sqlite %.3f\n", ours.copy / peer.copy);
    return 0;
}
