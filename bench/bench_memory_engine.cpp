// One memory table of 1,000,000 rows (K Integer ascending, S Varchar(20),
// D Double) with a unique index on K: inserted one by one through the
// table's record slot by one session outside a transaction, then scanned in
// physical order by a cursor without index, every field read. The peer is
// SQLite ":memory:" with K as the integer primary key, the inserts in one
// transaction through a prepared statement, the scan through a SELECT of
// every column. Each figure is the best of a few runs.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BestSeconds.h"
#include "db/foundation/QVNBase.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/QVNTemporaryEngine.h"
#include "db/storage/TableHarness.h"

namespace {

constexpr int kCount = 1000000;
constexpr int kRuns = 3;
constexpr int32_t kKey = 0, kText = 1, kValue = 2;

struct Rows {
    std::vector<std::string> texts;
    double Value(int i) const { return i * 0.5 + 0.25; }
};

// Texts of 9 to 20 characters, so the Varchar field is not always full.
Rows MakeRows() {
    Rows rows;
    rows.texts.reserve(kCount);
    char text[21];
    for (int i = 0; i < kCount; ++i) {
        const int digits = std::snprintf(text, sizeof text, "row-%d", i);
        const int length = std::min(digits + i % 12, 20);
        std::memset(text + digits, 'x', static_cast<size_t>(length - digits));
        rows.texts.emplace_back(text, static_cast<size_t>(length));
    }
    return rows;
}

// What a scan read, summed so both sides can be checked against each other
// and the reads are not optimised away.
struct Digest {
    int64_t rows = 0;
    int64_t keys = 0;
    int64_t textBytes = 0;
    double values = 0;
    bool operator==(const Digest& o) const {
        return rows == o.rows && keys == o.keys && textBytes == o.textBytes && values == o.values;
    }
};

struct Times {
    double insert = 0;
    double scan = 0;
    Digest digest;
};

TQVNFieldDef* AddField(TQVNFieldDefs& fields, const char* name, TQVNAdvancedFieldType type, int32_t size) {
    TQVNFieldDef* field = fields.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
    return field;
}

// A database of the kind with one fresh table; the table goes with the
// database. The memory table has a unique index on the key, the temporary
// table none (it only takes rows appended).
template <typename Database, typename Table, bool Indexed>
class EngineTable {
public:
    EngineTable() {
        database.ConnectSession(session);
        // Moved in: GCC 12 warns falsely (-Wrestrict) on assigning the literal.
        creator.FTableName = std::string("T");
        creator.FSession = &session;
        table = static_cast<Table*>(database.CreateTableData(creator));
    }

    void Create() {
        TQVNFieldDefs fields;
        AddField(fields, "K", aftInteger, 0);
        AddField(fields, "S", aftString, 20);
        AddField(fields, "D", aftDouble, 0);
        TQVNIndexDefs indexes;
        if (Indexed) {
            TQVNIndexDef* byKey = indexes.AddCreated();
            byKey->Name = "BY_K";
            byKey->AssignByNames({"K"}, {"ASC"}, {"CASE"});
            byKey->Unique = true;
        }
        TQVNConstraintDefs constraints;
        table->CreateTable(creator, fields, indexes, constraints);
    }
    int32_t Offset(int32_t fieldNo) const {
        return table->FieldManager()->FieldDefs().GetFieldDef(fieldNo)->MemoryOffset;
    }

    harness::ScopedHarnessServices services;
    Database database;
    harness::TestSession session{&database};
    TQVNCursor creator;
    Table* table = nullptr;
};

using MemoryTable = EngineTable<TQVNMemoryDatabaseData, TQVNMemoryTableData, true>;
using TemporaryTable = EngineTable<TQVNTemporaryDatabaseData, TQVNTemporaryTableData, false>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

template <typename Kind>
Times RunOurs(const Rows& rows) {
    Kind t;
    Times times;
    const auto insertStart = std::chrono::steady_clock::now();
    t.Create();
    {
        harness::HarnessCursor cursor(*t.table, t.session);
        const int32_t keyAt = t.Offset(kKey), textAt = t.Offset(kText), valueAt = t.Offset(kValue);
        uint8_t* buffer = cursor.FCurrentRecordBuffer;
        // No field is NULL: every null bit stays clear.
        std::memset(buffer, 0, static_cast<size_t>(cursor.FRecordBufferSize));
        for (int i = 0; i < kCount; ++i) {
            const std::string& text = rows.texts[static_cast<size_t>(i)];
            const int32_t key = i;
            const double value = rows.Value(i);
            std::memcpy(buffer + keyAt, &key, sizeof key);
            std::memcpy(buffer + textAt, text.c_str(), text.size() + 1);
            std::memcpy(buffer + valueAt, &value, sizeof value);
            if (!t.table->InsertRecord(cursor)) Fail("a table refused an insert");
        }
    }
    times.insert = std::chrono::duration<double>(std::chrono::steady_clock::now() - insertStart).count();

    harness::HarnessCursor cursor(*t.table, t.session);
    const int32_t keyAt = t.Offset(kKey), textAt = t.Offset(kText), valueAt = t.Offset(kValue);
    const uint8_t* buffer = cursor.FCurrentRecordBuffer;
    Digest& d = times.digest;
    times.scan = bench::BestSeconds(kRuns, [&] {
        d = Digest{};
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        while (t.table->GetRecordBuffer(cursor, grmNext) == grrOK) {
            int32_t key;
            double value;
            if (GetBufferBit(kKey, buffer) || GetBufferBit(kText, buffer) || GetBufferBit(kValue, buffer))
                Fail("a table read a NULL field");
            std::memcpy(&key, buffer + keyAt, sizeof key);
            std::memcpy(&value, buffer + valueAt, sizeof value);
            ++d.rows;
            d.keys += key;
            d.textBytes += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(buffer + textAt)));
            d.values += value;
        }
    });
    return times;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

Times RunSQLite(const Rows& rows) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db);
    Times times;
    const auto insertStart = std::chrono::steady_clock::now();
    Check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, s TEXT, d REAL)", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr), db);
    for (int i = 0; i < kCount; ++i) {
        const std::string& text = rows.texts[static_cast<size_t>(i)];
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, rows.Value(i));
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    times.insert = std::chrono::duration<double>(std::chrono::steady_clock::now() - insertStart).count();

    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT k, s, d FROM t", -1, &select, nullptr), db);
    Digest& d = times.digest;
    times.scan = bench::BestSeconds(kRuns, [&] {
        d = Digest{};
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            ++d.rows;
            d.keys += sqlite3_column_int(select, 0);
            if (!sqlite3_column_text(select, 1)) Fail("sqlite read a NULL text");
            d.textBytes += sqlite3_column_bytes(select, 1);
            d.values += sqlite3_column_double(select, 2);
        }
        Check(rc, db);
        sqlite3_reset(select);
    });
    sqlite3_finalize(select);
    sqlite3_close(db);
    return times;
}

// Inserting needs a fresh table each time, so whole runs are repeated and
// the best of each phase kept.
template <typename Run>
Times Best(Run&& run, const Rows& rows) {
    Times best = run(rows);
    for (int i = 1; i < kRuns; ++i) {
        const Times next = run(rows);
        best.insert = std::min(best.insert, next.insert);
        best.scan = std::min(best.scan, next.scan);
    }
    return best;
}

}  // namespace

int main() {
    const Rows rows = MakeRows();
    const Times ours = Best(RunOurs<MemoryTable>, rows);
    const Times temporary = Best(RunOurs<TemporaryTable>, rows);
    const Times peer = Best(RunSQLite, rows);
    if (!(ours.digest == peer.digest) || ours.digest.rows != kCount) Fail("the scans read different rows");
    if (!(temporary.digest == peer.digest)) Fail("the temporary table's scan read different rows");
    std::printf("memory table: insert %.3f s, scan %.3f s; sqlite :memory: insert %.3f s, scan %.3f s\n", ours.insert,
                ours.scan, peer.insert, peer.scan);
    std::printf("temporary table: append %.3f s, scan %.3f s\n", temporary.insert, temporary.scan);
    std::printf("ratio memory-insert-1m-vs-sqlite-mem %.3f\n", ours.insert / peer.insert);
    std::printf("ratio memory-scan-1m-vs-sqlite-mem %.3f\n", ours.scan / peer.scan);
    std::printf("ratio temporary-append-scan-1m-vs-sqlite-mem %.3f\n",
                (temporary.insert + temporary.scan) / (peer.insert + peer.scan));
    return 0;
}
