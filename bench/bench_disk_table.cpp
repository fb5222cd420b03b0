// Disk tables against a SQLite file in the same folder on the same rows:
// T(ID Integer unique index, NAME String(40), AMOUNT Double, CREATED
// DateTime), 100,000 rows from a fixed seed. SQLite keeps its default
// rollback journal, gets CREATE UNIQUE INDEX on id (not INTEGER PRIMARY
// KEY), prepared statements and a page cache of our cache's size; where our
// file is held single-user, SQLite holds its file with locking_mode=EXCLUSIVE.
// Scans and lookups run on a freshly opened file on both sides, as the
// multi-user ones do. Every commit on our side writes through the page
// manager's ordered flushes, so SQLite runs with synchronous=FULL. Every
// answer is checked against the rows; a disagreement exits non-zero. Last,
// a child process that runs only a transaction of 1,000,000 rows of 100
// bytes reports its peak memory (VmHWM).
//   bench_disk_table                              the comparisons
//   bench_disk_table multiuser  only the multi-user read overhead: the
//                     same scan and lookups single-user and multi-user
//   bench_disk_table --peak <folder>  that child: prints its peak and its
//                     starting memory in KiB and the cache in KiB
//   bench_disk_table --child ours|sqlite <file> <from> <count>
//                     one of the inserting processes: opens the file, waits
//                     for a byte on stdin, inserts rows from..from+count-1
//                     committed one at a time
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cinttypes>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNWaits.h"
#include "db/storage/TableHarness.h"

namespace {

constexpr int32_t kRows = 100000;
// Every commit waits for the disk (a few ms each): kept small enough for the
// program to run in about a minute.
constexpr int32_t kAutocommitRows = 1000;
constexpr int kProcesses = 4;
constexpr int32_t kRowsPerProcess = 250;
constexpr int32_t kNameSize = 40;
constexpr int32_t kPeakRows = 1000000;
constexpr int32_t kPeakNameSize = 80;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_disk_table: %s\n", what.c_str());
    std::exit(1);
}

struct Row {
    int32_t id = 0;
    std::string name;
    double amount = 0;
    double created = 0;  // days since 1899-12-30, as the DateTime field holds it
};

// What a scan or a lookup adds up per row: every field read.
double RowSum(int32_t id, size_t nameLength, double amount, double created) {
    return id + static_cast<double>(nameLength) * 31 + amount + created;
}

struct Workload {
    std::vector<Row> rows;
    std::vector<int32_t> lookup;  // indexes into rows
    double scanSum = 0;
};

Row MakeRow(std::mt19937& rng, int32_t id) {
    std::uniform_int_distribution<int> length(1, kNameSize), letter(0, 25);
    std::uniform_int_distribution<int32_t> cents(-10000000, 10000000);
    std::uniform_int_distribution<int32_t> second(0, 86400 * 3650);
    Row r;
    r.id = id;
    r.name.resize(static_cast<size_t>(length(rng)));
    for (char& c : r.name) c = static_cast<char>('a' + letter(rng));
    r.amount = cents(rng) / 100.0;
    r.created = 43831.0 + second(rng) / 86400.0;
    return r;
}

Workload MakeWorkload() {
    std::mt19937 rng(20261212);
    Workload w;
    std::vector<int32_t> ids(kRows);
    std::iota(ids.begin(), ids.end(), 0);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int32_t id : ids) {
        w.rows.push_back(MakeRow(rng, id * 7 + 1));
        const Row& r = w.rows.back();
        w.scanSum += RowSum(r.id, r.name.size(), r.amount, r.created);
    }
    w.lookup.resize(kRows);
    std::iota(w.lookup.begin(), w.lookup.end(), 0);
    std::shuffle(w.lookup.begin(), w.lookup.end(), rng);
    return w;
}

// Rows of the autocommit runs: ids past the loaded ones.
Row ExtraRow(int32_t n) {
    std::mt19937 rng(static_cast<uint32_t>(n) * 2654435761u);
    return MakeRow(rng, kRows * 7 + 1 + n);
}

std::string File(const std::string& folder, const char* name) { return folder + "/" + name; }

// ---------------------------------------------------------------------------
// Ours

class OurFile {
public:
    static void Create(const std::string& path, int32_t nameSize = kNameSize) {
        TQVNDiskDatabaseData maker;
        maker.SetDatabaseName(path);
        maker.CreateDatabase();
        OurFile file(path, false);
        TQVNCursor creator;
        creator.FTableName = "T";
        creator.FSession = &file.FSession;
        auto& table = static_cast<TQVNDiskTableData&>(*file.FDatabase.FindOrCreateTableData(creator));
        TQVNFieldDefs fields;
        const auto add = [&](const char* name, TQVNAdvancedFieldType type, int32_t size) {
            TQVNFieldDef* field = fields.AddCreated();
            field->Name = name;
            field->SetFieldDefDataType(type, size);
        };
        add("ID", aftInteger, 0);
        add("NAME", aftString, nameSize);
        add("AMOUNT", aftDouble, 0);
        add("CREATED", aftDateTime, 0);
        TQVNIndexDefs indexes;
        TQVNIndexDef* byId = indexes.AddCreated();
        byId->Name = "BY_ID";
        byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
        byId->Unique = true;
        TQVNConstraintDefs constraints;
        table.CreateTable(creator, fields, indexes, constraints);
        table.CloseTable(creator);
        table.FreeIfNoCursorsConnected();
    }

    OurFile(const std::string& path, bool multiUser) {
        FDatabase.SetDatabaseName(path);
        FSession.FMultiUser = multiUser;
        FDatabase.ConnectSession(FSession);
    }
    ~OurFile() {
        FCursor.reset();
        try {
            FDatabase.DisconnectSession(FSession);
        } catch (...) {
        }
    }

    void Open() {
        TQVNCursor probe;
        probe.FTableName = "T";
        probe.FSession = &FSession;
        FTable = static_cast<TQVNDiskTableData*>(FDatabase.FindOrCreateTableData(probe));
        FCursor = std::make_unique<harness::HarnessCursor>(FSession, "T");
        FCursor->Attach(*FTable);
        const TQVNFieldDefs& defs = FTable->FieldManager()->FieldDefs();
        for (int32_t f = 0; f < 4; ++f) FOffset[f] = defs.GetFieldDef(f)->MemoryOffset;
        FIndexID = FTable->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    }

    int32_t CacheCapacity() { return FDatabase.DiskPageManager()->CacheCapacity(); }
    int32_t PageSize() const { return FDatabase.PageSize(); }

    void Fill(uint8_t* b, const Row& r) const {
        std::memset(b, 0, static_cast<size_t>(FCursor->FRecordBufferSize));
        std::memcpy(b + FOffset[0], &r.id, 4);
        std::memcpy(b + FOffset[1], r.name.c_str(), r.name.size() + 1);
        std::memcpy(b + FOffset[2], &r.amount, 8);
        std::memcpy(b + FOffset[3], &r.created, 8);
    }
    double Sum(const uint8_t* b) const {
        int32_t id;
        double amount, created;
        std::memcpy(&id, b + FOffset[0], 4);
        std::memcpy(&amount, b + FOffset[2], 8);
        std::memcpy(&created, b + FOffset[3], 8);
        return RowSum(id, std::strlen(reinterpret_cast<const char*>(b + FOffset[1])), amount, created);
    }

    // The post of the local cursor: outside a transaction the insert
    // commits itself; a multi-user session takes the table's RW lock and
    // reads the most-updated values first.
    void Insert(const Row& r) {
        Fill(FCursor->FCurrentRecordBuffer, r);
        const int32_t s = FSession.FSessionID;
        const TQVNWaitSettings& waits = QVNWaitSettings();
        if (!FTable->LockTable(s, ltRW, waits.PostTableLockRounds, waits.PostTableLockDelayMS, true))
            Fail("ours: the table lock of an insert was not had");
        bool done = false;
        try {
            FTable->LoadMostUpdated(s);
            done = FTable->InsertRecord(*FCursor);
        } catch (...) {
            FTable->UnlockTable(s, ltRW, false);
            throw;
        }
        FTable->UnlockTable(s, ltRW, false);
        if (!done) Fail("ours: an insert was refused, id " + std::to_string(r.id));
    }

    double InsertInTransaction(const Workload& w) {
        return InsertInTransaction(static_cast<int32_t>(w.rows.size()),
                                   [&w](int32_t n) { return w.rows[static_cast<size_t>(n)]; });
    }
    // Rows made one at a time, so that only the transaction takes memory.
    double InsertInTransaction(int32_t count, const std::function<Row(int32_t)>& row) {
        const auto start = Clock::now();
        FSession.StartTransaction();
        for (int32_t n = 0; n < count; ++n) Insert(row(n));
        FSession.Commit(false);
        return Seconds(start);
    }

    void Scan(int64_t expectedRows, double expectedSum) {
        FCursor->FIndexID = -1;
        FCursor->FirstPosition = true;
        FCursor->LastPosition = false;
        int64_t rows = 0;
        double sum = 0;
        while (FTable->GetRecordBuffer(*FCursor, grmNext) == grrOK) {
            ++rows;
            sum += Sum(FCursor->FCurrentRecordBuffer);
        }
        if (rows != expectedRows || sum != expectedSum) Fail("ours: the scan read other rows");
    }

    void Lookups(const Workload& w) {
        FCursor->FIndexID = FIndexID;
        if (!FKey) FKey = FCursor->NewBuffer();
        std::memset(FKey, 0, static_cast<size_t>(FCursor->FRecordBufferSize));
        FCursor->FKeyBuffer = FKey;
        FCursor->FKeyFieldCount = 1;
        int32_t found = 0;
        for (int32_t n : w.lookup) {
            const Row& r = w.rows[static_cast<size_t>(n)];
            std::memcpy(FKey + FOffset[0], &r.id, 4);
            if (!FTable->FindKey(*FCursor, scEqual)) continue;
            if (FTable->GetRecordBuffer(*FCursor, grmCurrent) != grrOK) continue;
            found += Sum(FCursor->FCurrentRecordBuffer) == RowSum(r.id, r.name.size(), r.amount, r.created);
        }
        FCursor->FKeyBuffer = nullptr;
        if (found != static_cast<int32_t>(w.lookup.size()))
            Fail("ours: lookups found " + std::to_string(found) + " of " + std::to_string(w.lookup.size()));
    }

    int64_t Count() { return FTable->InternalGetRecordCount(*FCursor); }

private:
    TQVNDiskDatabaseData FDatabase;
    harness::TestSession FSession{&FDatabase, 0};
    TQVNDiskTableData* FTable = nullptr;
    std::unique_ptr<harness::HarnessCursor> FCursor;
    int32_t FOffset[4] = {};
    int32_t FIndexID = -1;
    uint8_t* FKey = nullptr;
};

// ---------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(std::string("sqlite: ") + sqlite3_errmsg(db));
}

class PeerFile {
public:
    // cacheKiB: the page cache our side has, in KiB.
    // exclusive: the file held by this connection alone, as ours is held
    // single-user, so neither side pays for lock calls per statement.
    PeerFile(const std::string& path, int32_t cacheKiB, bool exclusive) {
        Check(sqlite3_open(path.c_str(), &FDb), FDb);
        if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
        // The engine's own wait for a table lock is of this order.
        sqlite3_busy_timeout(FDb, 90000);
        Exec("PRAGMA synchronous=FULL");
        Exec(("PRAGMA cache_size=-" + std::to_string(cacheKiB)).c_str());
    }
    ~PeerFile() {
        for (sqlite3_stmt* s : {FInsert, FSelect, FScan}) sqlite3_finalize(s);
        sqlite3_close(FDb);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(std::string("sqlite: ") + sql + ": " + sqlite3_errmsg(FDb));
    }
    void Create() {
        Exec("CREATE TABLE t(id INTEGER, name VARCHAR(40), amount DOUBLE, created DATETIME);"
             "CREATE UNIQUE INDEX t_id ON t(id)");
    }

    void Insert(const Row& r) {
        if (!FInsert) FInsert = Prepare("INSERT INTO t VALUES(?, ?, ?, ?)");
        sqlite3_bind_int(FInsert, 1, r.id);
        sqlite3_bind_text(FInsert, 2, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_double(FInsert, 3, r.amount);
        sqlite3_bind_double(FInsert, 4, r.created);
        if (sqlite3_step(FInsert) != SQLITE_DONE) Fail(std::string("sqlite: insert: ") + sqlite3_errmsg(FDb));
        sqlite3_reset(FInsert);
    }

    double InsertInTransaction(const Workload& w) {
        const auto start = Clock::now();
        Exec("BEGIN");
        for (const Row& r : w.rows) Insert(r);
        Exec("COMMIT");
        return Seconds(start);
    }

    void Scan(int64_t expectedRows, double expectedSum) {
        if (!FScan) FScan = Prepare("SELECT * FROM t");
        int64_t rows = 0;
        double sum = 0;
        while (sqlite3_step(FScan) == SQLITE_ROW) {
            ++rows;
            sum += RowSum(sqlite3_column_int(FScan, 0), static_cast<size_t>(sqlite3_column_bytes(FScan, 1)),
                          sqlite3_column_double(FScan, 2), sqlite3_column_double(FScan, 3));
        }
        sqlite3_reset(FScan);
        if (rows != expectedRows || sum != expectedSum) Fail("sqlite: the scan read other rows");
    }

    void Lookups(const Workload& w) {
        if (!FSelect) FSelect = Prepare("SELECT * FROM t WHERE id=?");
        int32_t found = 0;
        for (int32_t n : w.lookup) {
            const Row& r = w.rows[static_cast<size_t>(n)];
            sqlite3_bind_int(FSelect, 1, r.id);
            if (sqlite3_step(FSelect) == SQLITE_ROW)
                found += RowSum(sqlite3_column_int(FSelect, 0), static_cast<size_t>(sqlite3_column_bytes(FSelect, 1)),
                                sqlite3_column_double(FSelect, 2), sqlite3_column_double(FSelect, 3)) ==
                         RowSum(r.id, r.name.size(), r.amount, r.created);
            sqlite3_reset(FSelect);
        }
        if (found != static_cast<int32_t>(w.lookup.size())) Fail("sqlite: lookups found " + std::to_string(found));
    }

    int64_t Count() {
        sqlite3_stmt* count = Prepare("SELECT COUNT(*) FROM t");
        Check(sqlite3_step(count), FDb);
        const int64_t n = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return n;
    }

private:
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr), FDb);
        return statement;
    }

    sqlite3* FDb = nullptr;
    sqlite3_stmt* FInsert = nullptr;
    sqlite3_stmt* FSelect = nullptr;
    sqlite3_stmt* FScan = nullptr;
};

// ---------------------------------------------------------------------------
// Several processes

void WaitForStart() {
    // One byte each: every process reads the one pipe.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (std::getchar() == EOF) Fail("child: no start signal");
}

int Child(const std::string& kind, const std::string& path, int32_t from, int32_t count, int32_t cacheKiB) {
    try {
        if (kind == "ours") {
            harness::ScopedHarnessServices services;
            OurFile file(path, true);
            file.Open();
            WaitForStart();
            for (int32_t n = from; n < from + count; ++n) file.Insert(ExtraRow(n));
        } else {
            PeerFile file(path, cacheKiB, false);
            WaitForStart();
            // A plain autocommit insert takes its write lock after its read
            // lock and is refused at once when two writers meet; writers
            // sharing a file ask for the write lock first.
            for (int32_t n = from; n < from + count; ++n) {
                file.Exec("BEGIN IMMEDIATE");
                file.Insert(ExtraRow(n));
                file.Exec("COMMIT");
            }
        }
    } catch (const EQVNException& e) {
        Fail(std::string("child: ") + e.what());
    }
    return 0;
}

// The processes open the file first; the clock runs from the start signal
// to the last exit.
double RunProcesses(const char* self, const std::string& kind, const std::string& path, int32_t cacheKiB) {
    int go[2];
    if (::pipe(go) != 0) Fail("pipe");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid < 0) Fail("fork");
        if (pid == 0) {
            ::dup2(go[0], 0);
            ::close(go[0]);
            ::close(go[1]);
            const std::string from = std::to_string(kAutocommitRows + p * kRowsPerProcess);
            const std::string count = std::to_string(kRowsPerProcess);
            const std::string cache = std::to_string(cacheKiB);
            ::execl(self, self, "--child", kind.c_str(), path.c_str(), from.c_str(), count.c_str(), cache.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    // Time for every child to open the file before the start.
    ::usleep(500000);
    const auto started = Clock::now();
    std::FILE* start = ::fdopen(go[1], "w");
    const char bytes[kProcesses] = {};
    if (!start || std::fwrite(bytes, 1, kProcesses, start) != kProcesses || std::fclose(start) != 0)
        Fail("start signal");
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(kind + ": an inserting process failed");
    }
    return Seconds(started);
}

}  // namespace

// Peak memory of this process in KiB, as the kernel counts it.
int64_t PeakKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) Fail("no /proc/self/status");
    char line[256];
    int64_t kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %" SCNd64, &kib) == 1) break;
    std::fclose(status);
    return kib;
}

// A child that runs only one transaction of kPeakRows rows of 100 bytes
// (4 + 80 + 8 + 8) and prints its peak memory.
int PeakChild(const std::string& folder) {
    try {
        harness::ScopedHarnessServices services;
        const std::string path = File(folder, "peak.qvn");
        OurFile::Create(path, kPeakNameSize);
        OurFile file(path, false);
        file.Open();
        const int64_t before = PeakKiB();
        file.InsertInTransaction(kPeakRows, [](int32_t n) {
            std::mt19937 rng(static_cast<uint32_t>(n));
            Row r = MakeRow(rng, n);
            r.name.assign(kPeakNameSize, static_cast<char>('a' + n % 26));
            return r;
        });
        if (file.Count() != kPeakRows) Fail("ours: wrong record count of the peak run");
        std::printf("%" PRId64 " %" PRId64 " %d\n", PeakKiB(), before, file.CacheCapacity() * file.PageSize() / 1024);
    } catch (const EQVNException& e) {
        Fail(std::string("peak child: ") + e.what());
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak") return PeakChild(argv[2]);
    if (argc == 7 && std::string(argv[1]) == "--child")
        return Child(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    const bool multiUserOnly = argc == 2 && std::string(argv[1]) == "multiuser";
    if (argc != 1 && !multiUserOnly) Fail("usage: bench_disk_table [multiuser]");
    const Workload w = MakeWorkload();

    char folderName[] = "/tmp/bench_disk_table.XXXXXX";
    if (!::mkdtemp(folderName)) Fail("no temporary folder");
    const std::string folder = folderName;
    const std::string ourPath = File(folder, "t.qvn"), peerPath = File(folder, "t.sqlite");

    harness::ScopedHarnessServices services;
    int32_t cacheKiB = 0;
    double oursInsert = 0, oursAutocommit = 0, oursScan = 0, oursLookup = 0, multiScan = 0, multiLookup = 0;
    double peerInsert, peerAutocommit, peerScan, peerLookup;
    try {
        OurFile::Create(ourPath);
        {
            OurFile ours(ourPath, false);
            ours.Open();
            cacheKiB = ours.CacheCapacity() * ours.PageSize() / 1024;
            oursInsert = ours.InsertInTransaction(w);
            if (ours.Count() != kRows) Fail("ours: wrong record count");
        }
        {
            // Read on a fresh open, as the multi-user reads below are: cold
            // caches on both sides of the overhead.
            OurFile ours(ourPath, false);
            ours.Open();
            auto start = Clock::now();
            ours.Scan(kRows, w.scanSum);
            oursScan = Seconds(start);
            start = Clock::now();
            ours.Lookups(w);
            oursLookup = Seconds(start);
        }
        {
            OurFile ours(ourPath, true);
            ours.Open();
            auto start = Clock::now();
            ours.Scan(kRows, w.scanSum);
            multiScan = Seconds(start);
            start = Clock::now();
            ours.Lookups(w);
            multiLookup = Seconds(start);
        }
        if (multiUserOnly) {
            std::filesystem::remove_all(folder);
            std::printf("ours: scan %.3f s, %d lookups %.3f s\n", oursScan, kRows, oursLookup);
            std::printf("ours multi-user: scan %.3f s, lookups %.3f s\n", multiScan, multiLookup);
            std::printf("ratio disk-multiuser-read-overhead %.3f\n",
                        (multiScan + multiLookup) / (oursScan + oursLookup));
            return 0;
        }
        {
            OurFile ours(ourPath, false);
            ours.Open();
            const auto start = Clock::now();
            for (int32_t n = 0; n < kAutocommitRows; ++n) ours.Insert(ExtraRow(n));
            oursAutocommit = Seconds(start);
        }
    } catch (const EQVNException& e) {
        Fail(std::string("ours: ") + e.what());
    }
    {
        PeerFile peer(peerPath, cacheKiB, true);
        peer.Create();
        peerInsert = peer.InsertInTransaction(w);
        if (peer.Count() != kRows) Fail("sqlite: wrong record count");
    }
    {
        PeerFile peer(peerPath, cacheKiB, true);
        auto start = Clock::now();
        peer.Scan(kRows, w.scanSum);
        peerScan = Seconds(start);
        start = Clock::now();
        peer.Lookups(w);
        peerLookup = Seconds(start);
        start = Clock::now();
        for (int32_t n = 0; n < kAutocommitRows; ++n) peer.Insert(ExtraRow(n));
        peerAutocommit = Seconds(start);
    }

    const double oursProcs = RunProcesses(argv[0], "ours", ourPath, cacheKiB);
    const double peerProcs = RunProcesses(argv[0], "sqlite", peerPath, cacheKiB);
    const int64_t total = kRows + kAutocommitRows + int64_t{kProcesses} * kRowsPerProcess;
    try {
        OurFile ours(ourPath, false);
        ours.Open();
        if (ours.Count() != total) Fail("ours: rows missing after the processes");
    } catch (const EQVNException& e) {
        Fail(std::string("ours: ") + e.what());
    }
    if (PeerFile(peerPath, cacheKiB, false).Count() != total) Fail("sqlite: rows missing after the processes");
    // The peak of a process that runs only the large transaction.
    std::FILE* peak = ::popen(("'" + std::string(argv[0]) + "' --peak '" + folder + "'").c_str(), "r");
    long long peakKiB = -1, startKiB = -1;
    int peakCacheKiB = 0;
    if (!peak || std::fscanf(peak, "%lld %lld %d", &peakKiB, &startKiB, &peakCacheKiB) != 3 || ::pclose(peak) != 0)
        Fail("the peak run failed");
    std::filesystem::remove_all(folder);

    std::printf("%d rows of 100 bytes in one transaction: peak %lld KiB (%lld KiB before it)\n", kPeakRows, peakKiB,
                startKiB);
    std::printf("cache %d KiB both sides, page size 4096\n", cacheKiB);
    std::printf("ours:   insert %d in one txn %.3f s, %d autocommit %.3f s, scan %.3f s, %d lookups %.3f s\n", kRows,
                oursInsert, kAutocommitRows, oursAutocommit, oursScan, kRows, oursLookup);
    std::printf("ours multi-user: scan %.3f s, lookups %.3f s\n", multiScan, multiLookup);
    std::printf("sqlite: insert %d in one txn %.3f s, %d autocommit %.3f s, scan %.3f s, %d lookups %.3f s\n", kRows,
                peerInsert, kAutocommitRows, peerAutocommit, peerScan, kRows, peerLookup);
    std::printf("%d processes x %d autocommit inserts: ours %.3f s, sqlite %.3f s\n", kProcesses, kRowsPerProcess,
                oursProcs, peerProcs);
    std::printf("ratio disk-insert-txn-100k-vs-sqlite %.3f\n", oursInsert / peerInsert);
    std::printf("ratio disk-insert-autocommit-vs-sqlite-full %.3f\n", oursAutocommit / peerAutocommit);
    std::printf("ratio disk-full-scan-100k-vs-sqlite %.3f\n", oursScan / peerScan);
    std::printf("ratio disk-point-lookup-100k-vs-sqlite %.3f\n", oursLookup / peerLookup);
    std::printf("ratio disk-multiuser-read-overhead %.3f\n", (multiScan + multiLookup) / (oursScan + oursLookup));
    std::printf("ratio disk-4proc-insert-vs-sqlite %.3f\n", oursProcs / peerProcs);
    std::printf("memory disk-insert-txn-1m-peak-mib %.1f\n", peakKiB / 1024.0);
    std::printf("memory cache-mib %.1f\n", peakCacheKiB / 1024.0);
    return 0;
}
