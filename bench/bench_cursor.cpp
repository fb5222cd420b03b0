// The local cursor over a table T(K Integer, A Integer, S Varchar(40)) with a
// unique index on K, against SQLite with CREATE TABLE t(k INTEGER PRIMARY
// KEY, a INTEGER, s TEXT) and the same rows, in two settings: a memory table
// against ":memory:", and a table of a database file against a SQLite file
// with synchronous=FULL in the same folder:
// 100,000 inserts (one batch update through the cursor's insert and post, one
// transaction of prepared inserts), a full scan reading every field, and
// 100,000 random point lookups by key (FindKey on the index, then the record
// read; a prepared SELECT a,s FROM t WHERE k=?). Fixed seed; each figure is
// the best of a few runs.
//
// `bench_cursor ours <mem|file> <insert|scan|lookup> [runs]` runs only our
// side of one line of one setting (after one untimed insert when the line is
// not the insert), so that a profile of it holds nothing else: toggle
// callgrind on `*CursorSide::Insert*`, `*CursorSide::Scan*` or
// `*CursorSide::Lookups*` (kept out of line for that).
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>
#include <unistd.h>

#include "BestSeconds.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNVariant.h"
#include "db/query/QVNEngineStartUp.h"

namespace {

constexpr int kCount = 100000;
constexpr int kLookups = 100000;
constexpr int kRuns = 3;
const std::string kTable = "T";

struct Rows {
    std::vector<int32_t> keys;
    std::vector<std::string> texts;
    std::vector<int32_t> lookups;
};

Rows MakeRows() {
    Rows rows;
    std::mt19937 random(20261212);
    for (int i = 0; i < kCount; ++i) {
        rows.keys.push_back(i * 3 + 1);
        rows.texts.push_back("text-" + std::to_string(random() % 1000000) + std::string(random() % 30, 'x'));
    }
    std::shuffle(rows.keys.begin(), rows.keys.end(), random);
    for (int i = 0; i < kLookups; ++i) rows.lookups.push_back(rows.keys[random() % kCount]);
    return rows;
}

struct Digest {
    int64_t rows = 0;
    int64_t sum = 0;
    int64_t textBytes = 0;
    bool operator==(const Digest& o) const { return rows == o.rows && sum == o.sum && textBytes == o.textBytes; }
};

struct Times {
    double insert = 0, scan = 0, lookup = 0;
    Digest scanned, looked;
};

void Field(TQVNFieldDefs& fields, const char* name, TQVNAdvancedFieldType type, int32_t size) {
    TQVNFieldDef* field = fields.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
}

// fileName empty: the memory database.
class CursorSide {
public:
    explicit CursorSide(const std::string& fileName) {
        QVNEngineStartUp();
        session.FDatabaseName = fileName.empty() ? "MEMORY" : "DB";
        session.FDatabaseFileName = fileName;
        if (!fileName.empty()) session.CreateDatabase();
        session.SetConnected(true);
    }
    ~CursorSide() {
        session.SetConnected(false);
        QVNEngineEnd();
    }

    Times Run(const Rows& rows) {
        Times times;
        times.insert = bench::BestSeconds(kRuns, [&] { Insert(rows); });
        Open();
        times.scan = bench::BestSeconds(kRuns, [&] { times.scanned = Scan(); });
        times.lookup = bench::BestSeconds(kRuns, [&] { times.looked = Lookups(rows); });
        Close();
        return times;
    }

    // One line timed as the best of Runs; -1 for a line that does not exist.
    double RunOne(const Rows& rows, std::string_view line, int runs) {
        if (line == "insert") return bench::BestSeconds(runs, [&] { Insert(rows); });
        if (line != "scan" && line != "lookup") return -1;
        Insert(rows);
        Open();
        Digest digest;
        const double seconds = line == "scan" ? bench::BestSeconds(runs, [&] { digest = Scan(); })
                                              : bench::BestSeconds(runs, [&] { digest = Lookups(rows); });
        Close();
        return seconds;
    }

private:
    void Create() {
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        Field(fields, "K", aftInteger, 0);
        Field(fields, "A", aftInteger, 0);
        Field(fields, "S", aftString, 40);
        TQVNIndexDef* index = indexes.AddCreated();
        index->Name = "PK";
        index->AssignByNames({"K"}, {"ASC"}, {"CASE"});
        index->Unique = true;
        index->Primary = true;
        TQVNLocalCursor creator;
        creator.FSession = &session;
        creator.FTableName = kTable;
        creator.CreateTable(fields, indexes, constraints);
    }
    void Open() {
        cursor = std::make_unique<TQVNLocalCursor>();
        cursor->FSession = &session;
        cursor->FTableName = kTable;
        TQVNFieldDefs f;
        TQVNIndexDefs i;
        TQVNConstraintDefs c;
        cursor->OpenTableByFieldDefs(f, i, c);
        cursor->InternalInitFieldDefs();
        cursor->FCurrentRecordBuffer = cursor->AllocateRecordBuffer();
    }
    void Close() {
        cursor->FreeRecordBuffer(cursor->FCurrentRecordBuffer);
        cursor.reset();
    }
    [[gnu::noinline]] void Insert(const Rows& rows) {
        Create();
        Open();
        cursor->BeginBatchUpdate();
        for (int i = 0; i < kCount; ++i) {
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            const int32_t key = rows.keys[static_cast<size_t>(i)];
            const int32_t a = key * 2;
            char text[41] = {};
            std::strncpy(text, rows.texts[static_cast<size_t>(i)].c_str(), 40);
            cursor->SetFieldData(0, &key, cursor->FCurrentRecordBuffer);
            cursor->SetFieldData(1, &a, cursor->FCurrentRecordBuffer);
            cursor->SetFieldData(2, text, cursor->FCurrentRecordBuffer);
            cursor->InternalInsert();
            cursor->InternalPost(true);
            if (cursor->FErrorCode != 0) std::abort();
        }
        cursor->EndBatchUpdate();
        Close();
    }
    void Read(Digest& digest) {
        int32_t k = 0, a = 0;
        char text[41] = {};
        cursor->GetFieldData(0, &k, cursor->FCurrentRecordBuffer);
        cursor->GetFieldData(1, &a, cursor->FCurrentRecordBuffer);
        if (cursor->GetFieldData(2, text, cursor->FCurrentRecordBuffer)) digest.textBytes += std::strlen(text);
        ++digest.rows;
        digest.sum += k + a;
    }
    [[gnu::noinline]] Digest Scan() {
        Digest digest;
        cursor->InternalFirst();
        while (cursor->GetRecordBuffer(grmNext) == grrOK) Read(digest);
        return digest;
    }
    [[gnu::noinline]] Digest Lookups(const Rows& rows) {
        Digest digest;
        cursor->SetIndexName("PK");
        uint8_t* key = cursor->AllocateKeyRecordBuffer();
        cursor->InternalInitKeyBuffer(key);
        cursor->FKeyBuffer = key;
        cursor->FKeyFieldCount = 1;
        for (int32_t wanted : rows.lookups) {
            cursor->SetFieldData(0, &wanted, key);
            if (cursor->FindKey(scEqual) && cursor->GetRecordBuffer(grmCurrent) == grrOK) Read(digest);
        }
        cursor->FKeyBuffer = nullptr;
        QVNMemoryManager().FreeAndNillMem(key);
        cursor->SetIndexName("");
        return digest;
    }

    TQVNLocalSession session;
    std::unique_ptr<TQVNLocalCursor> cursor;
};

class SqliteSide {
public:
    explicit SqliteSide(const std::string& fileName) {
        sqlite3_open(fileName.c_str(), &db);
        // As ours holds its file: durable, alone, with a cache of our size
        // (1,000 pages of 4 KiB).
        sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-4000", nullptr,
                     nullptr, nullptr);
    }
    ~SqliteSide() { sqlite3_close(db); }

    Times Run(const Rows& rows) {
        Times times;
        times.insert = bench::BestSeconds(kRuns, [&] { Insert(rows); });
        times.scan = bench::BestSeconds(kRuns, [&] { times.scanned = Scan(); });
        times.lookup = bench::BestSeconds(kRuns, [&] { times.looked = Lookups(rows); });
        return times;
    }

private:
    void Insert(const Rows& rows) {
        sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER PRIMARY KEY, a INTEGER, s TEXT)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
        for (int i = 0; i < kCount; ++i) {
            const int32_t key = rows.keys[static_cast<size_t>(i)];
            sqlite3_bind_int(insert, 1, key);
            sqlite3_bind_int(insert, 2, key * 2);
            const std::string& text = rows.texts[static_cast<size_t>(i)];
            sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(std::min<size_t>(text.size(), 40)),
                              SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    Digest Scan() {
        Digest digest;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT k,a,s FROM t", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++digest.rows;
            digest.sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 1);
            digest.textBytes += sqlite3_column_bytes(select, 2);
        }
        sqlite3_finalize(select);
        return digest;
    }
    Digest Lookups(const Rows& rows) {
        Digest digest;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT a,s FROM t WHERE k=?", -1, &select, nullptr);
        for (int32_t wanted : rows.lookups) {
            sqlite3_bind_int(select, 1, wanted);
            if (sqlite3_step(select) == SQLITE_ROW) {
                ++digest.rows;
                digest.sum += wanted + sqlite3_column_int(select, 0);
                digest.textBytes += sqlite3_column_bytes(select, 1);
            }
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        return digest;
    }

    sqlite3* db = nullptr;
};

struct Setting {
    const char* name;
    const char* suffix;
    Times ours, peer;
};

bool Compare(const Rows& rows, Setting& setting, const std::string& ourFile, const std::string& peerFile) {
    {
        CursorSide side(ourFile);
        setting.ours = side.Run(rows);
    }
    setting.peer = SqliteSide(peerFile).Run(rows);
    const bool same = setting.ours.scanned == setting.peer.scanned && setting.ours.looked == setting.peer.looked;
    if (!same) std::printf("%s: the two sides read different rows\n", setting.name);
    std::printf("%s, %d rows: insert %.3f s / %.3f s, scan %.3f s / %.3f s, %d lookups %.3f s / %.3f s\n",
                setting.name, kCount, setting.ours.insert, setting.peer.insert, setting.ours.scan, setting.peer.scan,
                kLookups, setting.ours.lookup, setting.peer.lookup);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const Rows rows = MakeRows();
    char folder[] = "/tmp/bench-cursor-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    if (argc >= 4 && std::string_view(argv[1]) == "ours") {
        const std::string_view setting = argv[2], line = argv[3];
        const int runs = argc >= 5 ? std::max(1, std::atoi(argv[4])) : kRuns;
        double seconds = -1;
        if (setting == "mem" || setting == "file") {
            CursorSide side(setting == "mem" ? std::string() : std::string(folder) + "/cursor.qvn");
            seconds = side.RunOne(rows, line, runs);
        }
        std::filesystem::remove_all(folder);
        if (seconds < 0) {
            std::fprintf(stderr, "usage: bench_cursor ours <mem|file> <insert|scan|lookup> [runs]\n");
            return 2;
        }
        std::printf("ours %.*s %.*s %.3f s\n", static_cast<int>(setting.size()), setting.data(),
                    static_cast<int>(line.size()), line.data(), seconds);
        return 0;
    }
    Setting memory{"memory table vs :memory:", "mem", {}, {}};
    Setting file{"database file vs file (synchronous=FULL)", "file", {}, {}};
    const bool same = Compare(rows, memory, "", ":memory:") &&
                      Compare(rows, file, std::string(folder) + "/cursor.qvn", std::string(folder) + "/t.sqlite");
    std::filesystem::remove_all(folder);
    if (!same) return 1;
    for (const Setting* s : {&memory, &file}) {
        std::printf("ratio cursor-insert-100k-vs-sqlite-%s %.3f\n", s->suffix, s->ours.insert / s->peer.insert);
        std::printf("ratio cursor-scan-vs-sqlite-%s %.3f\n", s->suffix, s->ours.scan / s->peer.scan);
        std::printf("ratio cursor-lookup-vs-sqlite-%s %.3f\n", s->suffix, s->ours.lookup / s->peer.lookup);
    }
    return 0;
}
