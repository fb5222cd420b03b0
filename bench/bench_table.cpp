// The table layer against SQLite on the same rows: T(K Integer primary key,
// I Integer, S String(20)) with an index on S on both sides. Per table kind
// (the test kind with B-tree indexes in header-less test pages, the memory
// kind, against ":memory:"; the disk kind in a database file, against a
// SQLite file in the same folder with synchronous=FULL and a page cache of
// our cache's size, since every commit of ours flushes): every row inserted
// in one transaction, a point lookup of every row by its key, a full scan
// reading every field, and counts of a key range filtered by S LIKE 'a%'.
// Every answer is checked against the rows themselves; a disagreement exits
// non-zero.
//
// `bench_table ours <test|memory|disk> <insert|lookup|scan|count> [runs]`
// runs only our side of one line of one kind (after one untimed insert when
// the line is not the insert), so that a profile of it holds nothing else:
// toggle callgrind on `*InsertAll*`, `*LookupAll*`, `*ScanAll*` or
// `*CountRanges*` (kept out of line for that).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "BestSeconds.h"
#include "db/foundation/QVNArrays.h"
#include "db/storage/BTreeTestSupport.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/ScanTestSupport.h"
#include "db/storage/TableHarness.h"
#include "db/storage/TableTestSupport.h"

namespace {

constexpr int32_t kMemoryRows = 1000000;
// The test kind keeps each record in a vector of its own and copies a page
// image on every cache miss; it runs the same work on the same row count.
constexpr int32_t kTestRows = 1000000;
constexpr uint16_t kTestPageSize = 4096;
// Enough to hold every index page: SQLite's ":memory:" never evicts either.
constexpr int32_t kTestCachePages = 1 << 16;
// Every page of the disk kind goes through the file: a tenth of the rows
// keeps the program near a minute.
constexpr int32_t kDiskRows = 100000;
constexpr int kRanges = 10;
constexpr int kReadRuns = 1;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "bench_table: %s\n", what.c_str());
    std::exit(1);
}

struct Row {
    int32_t k = 0;
    int32_t i = 0;
    std::string s;
};

struct Range {
    int32_t low = 0, high = 0;
    int64_t expected = 0;  // rows in [low, high] whose S starts with 'a'
};

// The rows in insertion order, the lookup order (indexes into rows), the
// ranges with their answers, and what a full scan sums to.
struct Workload {
    int32_t count = 0;
    std::vector<Row> rows;
    std::vector<int32_t> lookup;
    std::vector<Range> ranges;
    int64_t scanSum = 0;
};

bool LikeA(const char *s) { return s[0] == 'a' || s[0] == 'A'; }

// What a scan adds up per row: every field read.
int64_t RowSum(int32_t k, int32_t i, const char *s, size_t length) {
    return int64_t{k} + i + static_cast<int64_t>(length) * 31 + static_cast<unsigned char>(s[0]);
}

Workload MakeWorkload(int32_t count) {
    std::mt19937 rng(20261212);
    Workload w;
    w.count = count;
    std::vector<int32_t> keys(static_cast<size_t>(count));
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::uniform_int_distribution<int32_t> anyInt(-1000000000, 1000000000);
    std::uniform_int_distribution<int> length(1, 20), letter(0, 25);
    w.rows.resize(static_cast<size_t>(count));
    for (int32_t n = 0; n < count; ++n) {
        Row &r = w.rows[static_cast<size_t>(n)];
        r.k = keys[static_cast<size_t>(n)] * 3 + 1;
        r.i = anyInt(rng);
        r.s.resize(static_cast<size_t>(length(rng)));
        for (char &c : r.s) c = static_cast<char>('a' + letter(rng));
        w.scanSum += RowSum(r.k, r.i, r.s.c_str(), r.s.size());
    }
    w.lookup.resize(static_cast<size_t>(count));
    std::iota(w.lookup.begin(), w.lookup.end(), 0);
    std::shuffle(w.lookup.begin(), w.lookup.end(), rng);
    // Ranges of a tenth of the keys each, starting anywhere.
    std::uniform_int_distribution<int32_t> start(0, count - count / 10);
    for (int n = 0; n < kRanges; ++n) {
        Range range;
        range.low = start(rng) * 3;
        range.high = range.low + (count / 10) * 3;
        w.ranges.push_back(range);
    }
    for (const Row &r : w.rows)
        for (Range &range : w.ranges)
            if (r.k >= range.low && r.k <= range.high && LikeA(r.s.c_str())) ++range.expected;
    return w;
}

struct Times {
    double insert = 0, lookup = 0, scan = 0, count = 0;
};

// ---------------------------------------------------------------------------
// Ours

void DefineFields(TQVNFieldDefs &fields) {
    const auto add = [&](const char *name, TQVNAdvancedFieldType type, int32_t size) {
        TQVNFieldDef *field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
    };
    add("K", aftInteger, 0);
    add("I", aftInteger, 0);
    add("S", aftString, 20);
}

void DefineIndex(TQVNIndexDef &def, const char *name, const char *column, bool primary) {
    def.Name = name;
    def.AssignByNames({column}, {"ASC"}, {"CASE"});
    def.Unique = primary;
    def.Primary = primary;
}

// A table of one kind with its indexes, a harness cursor on it and the
// session it works in.
class OurTable {
public:
    virtual ~OurTable() = default;
    virtual const char *Kind() const = 0;
    // The SQLite database to compare with and its page cache in KiB (0:
    // SQLite's default).
    virtual std::string PeerFile() const { return ":memory:"; }
    virtual int32_t PeerCacheKiB() { return 0; }
    TQVNTableData &Table() { return *FTable; }
    harness::HarnessCursor &Cursor() { return *FCursor; }
    TQVNBaseSession &Session() { return *FSession; }
    int32_t PrimaryIndex() const { return FPrimary; }
    // The session's page changes still waiting for a commit.
    bool HasPendingChanges() const {
        const TQVNSessionPageInfo *s = FTable->PageManager()->FindSession(FSession->FSessionID);
        return s && (s->DirtyPages->Count() > 0 || s->AddedPageNumbers->ItemCount() > 0 ||
                     s->RemovedPageNumbers->ItemCount() > 0);
    }

    int32_t Offset(int32_t field) const { return FTable->FieldManager()->FieldDefs().GetFieldDef(field)->MemoryOffset; }
    void Fill(uint8_t *buffer, const Row &r) const {
        std::memset(buffer, 0, static_cast<size_t>(FCursor->FRecordBufferSize));
        std::memcpy(buffer + FOffsetK, &r.k, 4);
        std::memcpy(buffer + FOffsetI, &r.i, 4);
        std::memcpy(buffer + FOffsetS, r.s.c_str(), r.s.size() + 1);
    }
    int32_t K(const uint8_t *b) const { return Int(b + FOffsetK); }
    int32_t I(const uint8_t *b) const { return Int(b + FOffsetI); }
    const char *S(const uint8_t *b) const { return reinterpret_cast<const char *>(b + FOffsetS); }
    bool Null(const uint8_t *b, int32_t field) const { return GetBufferBit(field, b); }

protected:
    void Attach(TQVNTableData &table, TQVNBaseSession &session) {
        FTable = &table;
        FSession = &session;
        FCursor = std::make_unique<harness::HarnessCursor>(table, session);
        FOffsetK = Offset(0);
        FOffsetI = Offset(1);
        FOffsetS = Offset(2);
    }
    void Detach() { FCursor.reset(); }

    int32_t FPrimary = -1;

private:
    static int32_t Int(const uint8_t *p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    TQVNTableData *FTable = nullptr;
    TQVNBaseSession *FSession = nullptr;
    std::unique_ptr<harness::HarnessCursor> FCursor;
    int32_t FOffsetK = 0, FOffsetI = 0, FOffsetS = 0;
};

// The test kind: records in its vector of slots, B-tree indexes in the
// database's header-less test pages.
class TestKindTable : public OurTable {
public:
    TestKindTable() {
        FTableData.SetTableName("T");
        FTableData.UsePages(FDatabase.PageManager());
        FTableData.UseIndexManager(std::make_unique<TQVNBaseIndexManager>(&FTableData, FDatabase.PageManager()));
        TQVNFieldDefs fields;
        DefineFields(fields);
        TQVNIndexDefs noIndexes;
        TQVNConstraintDefs noConstraints;
        TQVNCursor creator;
        FTableData.CreateTable(creator, fields, noIndexes, noConstraints);
        Attach(FTableData, FSession);
        TQVNIndexDef primary, byS;
        DefineIndex(primary, "PK", "K", true);
        DefineIndex(byS, "BY_S", "S", false);
        FPrimary = FTableData.IndexManager()->CreateIndex(Cursor(), primary);
        FTableData.IndexManager()->CreateIndex(Cursor(), byS);
        FTableData.PageManager()->ApplyChanges(FSession.FSessionID);
    }
    ~TestKindTable() override { Detach(); }
    const char *Kind() const override { return "test"; }

private:
    tabletest::TestDatabaseData FDatabase{std::make_unique<btreetest::TestPages>(kTestPageSize, kTestCachePages)};
    tabletest::TestTableData FTableData{&FDatabase};
    harness::TestSession FSession{&FDatabase, 3};
};

// The memory kind, made by the memory database from definitions.
class MemoryKindTable : public OurTable {
public:
    MemoryKindTable() {
        FDatabase.ConnectSession(FSession);
        TQVNCursor creator;
        creator.FTableName = "T";
        creator.FSession = &FSession;
        auto *table = static_cast<TQVNMemoryTableData *>(FDatabase.CreateTableData(creator));
        TQVNFieldDefs fields;
        DefineFields(fields);
        TQVNIndexDefs indexes;
        DefineIndex(*indexes.AddCreated(), "PK", "K", true);
        DefineIndex(*indexes.AddCreated(), "BY_S", "S", false);
        TQVNConstraintDefs noConstraints;
        table->CreateTable(creator, fields, indexes, noConstraints);
        Attach(*table, FSession);
        FPrimary = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    }
    ~MemoryKindTable() override { Detach(); }
    const char *Kind() const override { return "memory"; }

private:
    TQVNMemoryDatabaseData FDatabase;
    harness::TestSession FSession{&FDatabase, 7};
};

// The folder of the disk kind's file and its SQLite peer's, made by main.
std::string gDiskFolder;

// The disk kind in a database file; the SQLite peer gets a file next to it.
class DiskKindTable : public OurTable {
public:
    DiskKindTable() : FFolder(gDiskFolder) {
        FDatabase.SetDatabaseName(FFolder + "/t.qvn");
        FDatabase.CreateDatabase();
        FDatabase.ConnectSession(FSession);
        TQVNCursor creator;
        creator.FTableName = "T";
        creator.FSession = &FSession;
        auto *table = static_cast<TQVNDiskTableData *>(FDatabase.FindOrCreateTableData(creator));
        TQVNFieldDefs fields;
        DefineFields(fields);
        TQVNIndexDefs indexes;
        DefineIndex(*indexes.AddCreated(), "PK", "K", true);
        DefineIndex(*indexes.AddCreated(), "BY_S", "S", false);
        TQVNConstraintDefs noConstraints;
        table->CreateTable(creator, fields, indexes, noConstraints);
        table->CloseTable(creator);
        table->FreeIfNoCursorsConnected();
        TQVNCursor probe;
        probe.FTableName = "T";
        probe.FSession = &FSession;
        auto *opened = static_cast<TQVNDiskTableData *>(FDatabase.FindOrCreateTableData(probe));
        Attach(*opened, FSession);
        FPrimary = opened->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    }
    ~DiskKindTable() override {
        Detach();
        try {
            FDatabase.DisconnectSession(FSession);
        } catch (...) {
        }
    }
    const char *Kind() const override { return "disk"; }
    std::string PeerFile() const override { return FFolder + "/t.sqlite"; }
    int32_t PeerCacheKiB() override {
        return FDatabase.DiskPageManager()->CacheCapacity() * FDatabase.PageSize() / 1024;
    }

private:
    const std::string FFolder;
    TQVNDiskDatabaseData FDatabase;
    harness::TestSession FSession{&FDatabase, 0};
};

[[gnu::noinline]] double InsertAll(OurTable &t, const Workload &w) {
    harness::HarnessCursor &cursor = t.Cursor();
    const auto start = Clock::now();
    t.Session().StartTransaction();
    for (const Row &r : w.rows) {
        t.Fill(cursor.FCurrentRecordBuffer, r);
        if (!t.Table().InsertRecord(cursor)) Fail(std::string(t.Kind()) + ": an insert was refused");
    }
    t.Session().Commit(false);
    const double took = Seconds(start);
    if (t.HasPendingChanges()) Fail(std::string(t.Kind()) + ": page changes left after the commit");
    if (t.Table().GetRecordCount(cursor) != w.count) Fail(std::string(t.Kind()) + ": wrong record count");
    return took;
}

[[gnu::noinline]] void LookupAll(OurTable &t, const Workload &w) {
    harness::HarnessCursor &cursor = t.Cursor();
    cursor.FIndexID = t.PrimaryIndex();
    uint8_t *key = cursor.NewBuffer();
    std::memset(key, 0, static_cast<size_t>(cursor.FRecordBufferSize));
    cursor.FKeyBuffer = key;
    cursor.FKeyFieldCount = 1;
    const int32_t offsetK = t.Offset(0);
    int32_t found = 0;
    for (int32_t n : w.lookup) {
        const Row &r = w.rows[static_cast<size_t>(n)];
        std::memcpy(key + offsetK, &r.k, 4);
        if (!t.Table().FindKey(cursor, scEqual)) continue;
        if (t.Table().GetRecordBuffer(cursor, grmCurrent) != grrOK) continue;
        const uint8_t *b = cursor.FCurrentRecordBuffer;
        found += t.K(b) == r.k && t.I(b) == r.i && std::strcmp(t.S(b), r.s.c_str()) == 0;
    }
    cursor.FKeyBuffer = nullptr;
    if (found != w.count)
        Fail(std::string(t.Kind()) + ": lookups found " + std::to_string(found) + " of " + std::to_string(w.count));
}

// In the table's own order, as SQLite's scan without ORDER BY.
[[gnu::noinline]] void ScanAll(OurTable &t, const Workload &w) {
    harness::HarnessCursor &cursor = t.Cursor();
    cursor.FIndexID = -1;
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
    int64_t rows = 0, sum = 0;
    while (t.Table().GetRecordBuffer(cursor, grmNext) == grrOK) {
        const uint8_t *b = cursor.FCurrentRecordBuffer;
        const char *s = t.S(b);
        ++rows;
        sum += RowSum(t.K(b), t.I(b), s, std::strlen(s));
    }
    if (rows != w.count || sum != w.scanSum) Fail(std::string(t.Kind()) + ": the scan read other rows");
}

[[gnu::noinline]] void CountRanges(OurTable &t, const Workload &w) {
    harness::HarnessCursor &cursor = t.Cursor();
    cursor.FIndexID = t.PrimaryIndex();
    uint8_t *low = cursor.NewBuffer();
    uint8_t *high = cursor.NewBuffer();
    const int32_t offsetS = t.Offset(2);
    scantest::PredicateExpression likeA(
        [&](const uint8_t *b) { return !t.Null(b, 2) && LikeA(reinterpret_cast<const char *>(b + offsetS)); });
    cursor.FFilterExpression = &likeA;
    for (const Range &range : w.ranges) {
        t.Fill(low, Row{range.low, 0, ""});
        t.Fill(high, Row{range.high, 0, ""});
        cursor.ApplyRange(low, high, 1, 1, false, false);
        const int64_t count = t.Table().GetRecordCount(cursor);
        if (count != range.expected)
            Fail(std::string(t.Kind()) + ": range count " + std::to_string(count) + ", expected " +
                 std::to_string(range.expected));
    }
    cursor.ResetRange();
    cursor.FFilterExpression = nullptr;
}

Times RunOurs(OurTable &t, const Workload &w) {
    Times times;
    times.insert = InsertAll(t, w);
    times.lookup = bench::BestSeconds(kReadRuns, [&] { LookupAll(t, w); });
    times.scan = bench::BestSeconds(kReadRuns, [&] { ScanAll(t, w); });
    times.count = bench::BestSeconds(kReadRuns, [&] { CountRanges(t, w); });
    return times;
}

// ---------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3 *db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(std::string("sqlite: ") + sqlite3_errmsg(db));
}

sqlite3_stmt *Prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *statement = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
}

// A file peer is durable as ours: synchronous=FULL, with our cache size.
Times RunSQLite(const Workload &w, const std::string &file, int32_t cacheKiB) {
    sqlite3 *db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    // A file is held as ours holds it: durable and alone.
    if (file != ":memory:")
        Check(sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr),
              db);
    if (cacheKiB > 0)
        Check(sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(cacheKiB)).c_str(), nullptr, nullptr, nullptr),
              db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE t(k INTEGER PRIMARY KEY, i INTEGER, s "
                       "VARCHAR(20)); CREATE INDEX ts ON t(s)",
                       nullptr, nullptr, nullptr),
          db);
    Times times;

    auto start = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt *insert = Prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
    for (const Row &r : w.rows) {
        sqlite3_bind_int(insert, 1, r.k);
        sqlite3_bind_int(insert, 2, r.i);
        sqlite3_bind_text(insert, 3, r.s.c_str(), static_cast<int>(r.s.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    times.insert = Seconds(start);

    sqlite3_stmt *select = Prepare(db, "SELECT i, s FROM t WHERE k=?");
    times.lookup = bench::BestSeconds(kReadRuns, [&] {
        int32_t found = 0;
        for (int32_t n : w.lookup) {
            const Row &r = w.rows[static_cast<size_t>(n)];
            sqlite3_bind_int(select, 1, r.k);
            if (sqlite3_step(select) == SQLITE_ROW)
                found += sqlite3_column_int(select, 0) == r.i &&
                         std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(select, 1)), r.s.c_str()) == 0;
            sqlite3_reset(select);
        }
        if (found != w.count) Fail("sqlite: lookups found " + std::to_string(found));
    });
    sqlite3_finalize(select);

    sqlite3_stmt *scan = Prepare(db, "SELECT k, i, s FROM t");
    times.scan = bench::BestSeconds(kReadRuns, [&] {
        int64_t rows = 0, sum = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            const char *s = reinterpret_cast<const char *>(sqlite3_column_text(scan, 2));
            ++rows;
            sum += RowSum(sqlite3_column_int(scan, 0), sqlite3_column_int(scan, 1), s,
                          static_cast<size_t>(sqlite3_column_bytes(scan, 2)));
        }
        sqlite3_reset(scan);
        if (rows != w.count || sum != w.scanSum) Fail("sqlite: the scan read other rows");
    });
    sqlite3_finalize(scan);

    sqlite3_stmt *count = Prepare(db, "SELECT COUNT(*) FROM t WHERE k BETWEEN ? AND ? AND s LIKE 'a%'");
    times.count = bench::BestSeconds(kReadRuns, [&] {
        for (const Range &range : w.ranges) {
            sqlite3_bind_int(count, 1, range.low);
            sqlite3_bind_int(count, 2, range.high);
            Check(sqlite3_step(count), db);
            const int64_t n = sqlite3_column_int64(count, 0);
            sqlite3_reset(count);
            if (n != range.expected) Fail("sqlite: range count " + std::to_string(n));
        }
    });
    sqlite3_finalize(count);
    sqlite3_close(db);
    return times;
}

// ---------------------------------------------------------------------------

std::string SizeLabel(int32_t count) {
    if (count % 1000000 == 0) return std::to_string(count / 1000000) + "m";
    if (count % 1000 == 0) return std::to_string(count / 1000) + "k";
    return std::to_string(count);
}

struct Result {
    std::string kind;
    std::string peerName;
    int32_t count;
    Times ours, peer;
};

template <typename Kind>
Result Compare(const Workload &w) {
    Result result{"", "", w.count, {}, {}};
    std::string peerFile;
    int32_t peerCacheKiB = 0;
    {
        Kind table;
        result.kind = table.Kind();
        result.ours = RunOurs(table, w);
        peerFile = table.PeerFile();
        peerCacheKiB = table.PeerCacheKiB();
    }
    result.peerName = peerFile == ":memory:" ? "sqlite-mem" : "sqlite-file";
    result.peer = RunSQLite(w, peerFile, peerCacheKiB);
    std::printf(
        "%s kind, %d rows: insert %.3f s, lookup %.3f s, scan %.3f s, %d "
        "range counts %.3f s\n",
        result.kind.c_str(), w.count, result.ours.insert, result.ours.lookup, result.ours.scan, kRanges,
        result.ours.count);
    std::printf(
        "%s, %d rows: insert %.3f s, lookup %.3f s, scan %.3f s, %d "
        "range counts %.3f s\n",
        result.peerName.c_str(), w.count, result.peer.insert, result.peer.lookup, result.peer.scan, kRanges,
        result.peer.count);
    std::fflush(stdout);
    return result;
}

// One line of our side of one kind, timed as the best of Runs; -1 for a
// line that does not exist.
template <typename Kind>
double RunOneOfOurs(const Workload &w, std::string_view line, int runs) {
    Kind table;
    if (line == "insert") return InsertAll(table, w);
    InsertAll(table, w);
    if (line == "lookup") return bench::BestSeconds(runs, [&] { LookupAll(table, w); });
    if (line == "scan") return bench::BestSeconds(runs, [&] { ScanAll(table, w); });
    if (line == "count") return bench::BestSeconds(runs, [&] { CountRanges(table, w); });
    return -1;
}

int RunOursAlone(std::string_view kind, std::string_view line, int runs) {
    double seconds = -1;
    if (kind == "test")
        seconds = RunOneOfOurs<TestKindTable>(MakeWorkload(kTestRows), line, runs);
    else if (kind == "memory")
        seconds = RunOneOfOurs<MemoryKindTable>(MakeWorkload(kMemoryRows), line, runs);
    else if (kind == "disk") {
        char folder[] = "/tmp/bench_table.XXXXXX";
        if (!::mkdtemp(folder)) Fail("no temporary folder");
        gDiskFolder = folder;
        seconds = RunOneOfOurs<DiskKindTable>(MakeWorkload(kDiskRows), line, runs);
        std::filesystem::remove_all(gDiskFolder);
    }
    if (seconds < 0) {
        std::fprintf(stderr, "usage: bench_table ours <test|memory|disk> <insert|lookup|scan|count> [runs]\n");
        return 2;
    }
    std::printf("ours %.*s %.*s %.3f s\n", static_cast<int>(kind.size()), kind.data(), static_cast<int>(line.size()),
                line.data(), seconds);
    return 0;
}

}  // namespace

// QVN_BENCH_KINDS (say "disk" or "memory,disk") runs only the kinds named,
// for before/after comparisons of one kind; unset runs all three.
bool KindWanted(const char *Kind) {
    const char *kinds = std::getenv("QVN_BENCH_KINDS");
    if (!kinds) return true;
    return ("," + std::string(kinds) + ",").find("," + std::string(Kind) + ",") != std::string::npos;
}

int main(int argc, char **argv) {
    harness::ScopedHarnessServices services;
    if (argc >= 4 && std::string_view(argv[1]) == "ours")
        return RunOursAlone(argv[2], argv[3], argc >= 5 ? std::max(1, std::atoi(argv[4])) : kReadRuns);
    std::vector<Result> results;
    if (KindWanted("test") || KindWanted("memory")) {
        const Workload memoryRows = MakeWorkload(kMemoryRows);
        const Workload testRows = kTestRows == kMemoryRows ? Workload{} : MakeWorkload(kTestRows);
        if (KindWanted("test"))
            results.push_back(Compare<TestKindTable>(kTestRows == kMemoryRows ? memoryRows : testRows));
        if (KindWanted("memory")) results.push_back(Compare<MemoryKindTable>(memoryRows));
    }
    if (KindWanted("disk")) {
        char folder[] = "/tmp/bench_table.XXXXXX";
        if (!::mkdtemp(folder)) Fail("no temporary folder");
        gDiskFolder = folder;
        results.push_back(Compare<DiskKindTable>(MakeWorkload(kDiskRows)));
        std::filesystem::remove_all(gDiskFolder);
    }
    for (const Result &r : results) {
        const std::string size = SizeLabel(r.count);
        std::printf("ratio table-%s-insert-indexed-%s-vs-%s %.3f\n", r.kind.c_str(), size.c_str(), r.peerName.c_str(),
                    r.ours.insert / r.peer.insert);
        std::printf("ratio table-%s-lookup-pk-%s-vs-%s %.3f\n", r.kind.c_str(), size.c_str(), r.peerName.c_str(),
                    r.ours.lookup / r.peer.lookup);
        std::printf("ratio table-%s-scan-%s-vs-%s %.3f\n", r.kind.c_str(), size.c_str(), r.peerName.c_str(),
                    r.ours.scan / r.peer.scan);
        std::printf("ratio table-%s-range-count-vs-%s %.3f\n", r.kind.c_str(), r.peerName.c_str(),
                    r.ours.count / r.peer.count);
    }
    return 0;
}
