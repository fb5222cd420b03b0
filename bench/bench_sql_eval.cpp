// Conditions and aggregates evaluated by whole statements on both sides, on
// the same 1,000,000 rows of (A Integer, B Double, C Varchar(20), D Date):
// ours in a memory table through the query component, SQLite's in a
// ":memory:" table, each running SELECT COUNT(*) FROM t WHERE <cond> and
// SELECT SUM(A), AVG(B), MIN(C), MAX(C), COUNT(D) FROM t as a fresh
// statement per run. The rows are loaded untimed. Fixed seed; each figure is
// the best of a few runs. `bench_sql_eval ours <n> [runs]` runs only our side
// of condition n (n = 4: the aggregate), for a profile of that statement.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BestSeconds.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNVariant.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "platform/data/DateTime.h"

namespace {

constexpr int kCount = 1000000;
constexpr int kRuns = 3;
const std::string kTable = "T";

struct Row {
    int32_t a;
    double b;
    std::string c;
    int32_t dayOffset;  // days after 2000-01-01; -1 for NULL
};

std::vector<Row> MakeRows() {
    // Chosen to give the conditions hits and near misses: 'ab%c' takes abc, abxc and abzzc but not
    // ab or abcd, and UPPER makes xyz, XYZ and Xyz equal.
    static const char* texts[] = {"abc", "abxc", "abzzc", "xyz", "XYZ", "Xyz", "hello", "ab", "zzz", "abcd"};
    std::vector<Row> rows;
    rows.reserve(kCount);
    std::mt19937 random(20261212);
    for (int i = 0; i < kCount; ++i) {
        Row row;
        row.a = static_cast<int32_t>(random() % 100000);
        // Sixteenths are exact in a double, from 0 to 124.9375, so the sum behind AVG(B) does not
        // depend on the order of the rows.
        row.b = static_cast<double>(random() % 2000) / 16.0;
        row.c = texts[random() % 10];
        // One draw in ten makes the date NULL. The second draw happens only for the other rows, so
        // the number of draws varies from row to row but is fixed by the seed.
        row.dayOffset = random() % 10 == 0 ? -1 : static_cast<int32_t>(random() % 5000);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The conditions, the same on both sides.
const char* kConditionTexts[] = {
    "A = 12345",
    "B BETWEEN 10.5 AND 20.5 AND C LIKE 'ab%c'",
    "UPPER(C) = 'XYZ' OR A IN (1, 5, 9, 200)",
    "A * 2 + B > 100",
};
// Has to equal the number of texts above. As a statement number on the command line it stands for
// the aggregate, one past the last condition.
constexpr int kConditionCount = 4;

struct Aggregates {
    // Needs 64 bits: a million values averaging about 50,000 add up to some 50,000,000,000.
    int64_t sumA = 0;
    double avgB = 0;
    std::string minC, maxC;
    // COUNT of a column leaves NULLs out, so this is about nine tenths of the rows.
    int64_t countD = 0;
};

void Field(TQVNFieldDefs& fields, const char* name, TQVNAdvancedFieldType type, int32_t size) {
    TQVNFieldDef* field = fields.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
}

class OurSide {
public:
    // The engine is started before the session connects. Load then creates the table T through
    // this session, and the queries reach it by being set to in-memory.
    OurSide() {
        QVNEngineStartUp();
        session.FDatabaseName = "MEMORY";
        session.SetConnected(true);
    }
    ~OurSide() {
        // The record buffer was allocated through the cursor and is given back through it, so this
        // comes before the cursor goes. The cursor is empty if Load never ran. The session it
        // points to is disconnected after it, and the engine ends last.
        if (cursor) cursor->FreeRecordBuffer(cursor->FCurrentRecordBuffer);
        cursor.reset();
        session.SetConnected(false);
        QVNEngineEnd();
    }

    // One cursor creates the table and a second one opens it and fills it row by row through a
    // single record buffer, without any SQL.
    void Load(const std::vector<Row>& rows) {
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        Field(fields, "A", aftInteger, 0);
        Field(fields, "B", aftDouble, 0);
        Field(fields, "C", aftString, 20);
        Field(fields, "D", aftDate, 0);
        {
            TQVNLocalCursor creator;
            creator.FSession = &session;
            creator.FTableName = kTable;
            creator.CreateTable(fields, indexes, constraints);
        }
        cursor = std::make_unique<TQVNLocalCursor>();
        cursor->FSession = &session;
        cursor->FTableName = kTable;
        TQVNFieldDefs f;
        TQVNIndexDefs i;
        TQVNConstraintDefs c;
        cursor->OpenTableByFieldDefs(f, i, c);
        cursor->InternalInitFieldDefs();
        cursor->FCurrentRecordBuffer = cursor->AllocateRecordBuffer();
        // A date is stored as a day number, so adding the offset is enough: offset 31 gives
        // 2000-02-01.
        const int32_t day0 = platform::DateToDayNumber(2000, 1, 1);
        // Brackets all the posts; the matching EndBatchUpdate comes after the last row.
        cursor->BeginBatchUpdate();
        for (const Row& row : rows) {
            // The buffer is the same for each row, so it is set up afresh before the new values go
            // in.
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            TQVNVariant v;
            v.SetAsInteger(row.a);
            cursor->SetFieldValue(v, 0, true, nullptr);
            v.Clear();
            v.SetAsDouble(row.b);
            cursor->SetFieldValue(v, 1, true, nullptr);
            v.Clear();
            v.SetAsAnsiString(row.c);
            cursor->SetFieldValue(v, 2, true, nullptr);
            v.Clear();
            // For a negative offset the variant stays as Clear left it, and the column is set to
            // NULL.
            if (row.dayOffset >= 0) v.SetAsQVNDate(day0 + row.dayOffset);
            cursor->SetFieldValue(v, 3, true, nullptr);
            cursor->InternalInsert();
            cursor->InternalPost(true);
            // The cursor's error code is checked after each post, and the first error ends the
            // program rather than leaving a table with fewer rows.
            if (cursor->FErrorCode != 0) std::abort();
        }
        cursor->EndBatchUpdate();
    }

    // A fresh statement per count, as on SQLite's side.
    int64_t Count(const std::string& condition) {
        // The query is built, opened and closed inside the call, so a timed run covers preparing
        // the statement as well as running it.
        TQVNQuery q(nullptr);
        q.SetInMemory(true);
        q.SetSQLText("SELECT COUNT(*) FROM " + kTable + " WHERE " + condition);
        q.Open();
        const int64_t count = q.Fields(0).AsLargeInt();
        q.Close();
        return count;
    }

    Aggregates Aggregate() {
        TQVNQuery q(nullptr);
        q.SetInMemory(true);
        q.SetSQLText("SELECT SUM(A), AVG(B), MIN(C), MAX(C), COUNT(D) FROM " + kTable);
        q.Open();
        Aggregates result;
        result.sumA = q.Fields(0).AsLargeInt();
        result.avgB = q.Fields(1).AsFloat();
        result.minC = q.Fields(2).AsString();
        result.maxC = q.Fields(3).AsString();
        result.countD = q.Fields(4).AsLargeInt();
        q.Close();
        return result;
    }

private:
    // Declared before the cursor, which keeps a pointer to it: members are destroyed in reverse
    // order, so the session outlives the cursor.
    TQVNLocalSession session;
    std::unique_ptr<TQVNLocalCursor> cursor;
};

class SqliteSide {
public:
    SqliteSide() {
        sqlite3_open(":memory:", &db);
        // SQLite's LIKE ignores the case of ASCII letters unless told otherwise; this makes it
        // exact.
        sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    }
    ~SqliteSide() { sqlite3_close(db); }

    void Load(const std::vector<Row>& rows) {
        sqlite3_exec(db, "CREATE TABLE t(A INTEGER, B REAL, C TEXT, D TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // The bound offset is joined to ' days', so 31 becomes '31 days' and date() gives
        // '2000-02-01'. A NULL offset makes the joined text and the date NULL as well.
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,date('2000-01-01', ? || ' days'))", -1, &insert, nullptr);
        for (const Row& row : rows) {
            sqlite3_bind_int(insert, 1, row.a);
            sqlite3_bind_double(insert, 2, row.b);
            // SQLite keeps only the pointer here; the row it points into lives in the caller's
            // vector, well past the step.
            sqlite3_bind_text(insert, 3, row.c.c_str(), static_cast<int>(row.c.size()), SQLITE_STATIC);
            if (row.dayOffset >= 0)
                sqlite3_bind_int(insert, 4, row.dayOffset);
            else
                sqlite3_bind_null(insert, 4);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A statement that has been stepped takes new bindings only after a reset.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }

    int64_t Count(const std::string& condition) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM t WHERE " + condition).c_str(), -1, &select, nullptr);
        // Stays -1 if no row comes back, a value no real count can equal, so the comparison in
        // main fails.
        int64_t count = -1;
        if (sqlite3_step(select) == SQLITE_ROW) count = sqlite3_column_int64(select, 0);
        sqlite3_finalize(select);
        return count;
    }

    Aggregates Aggregate() {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT sum(A), avg(B), min(C), max(C), count(D) FROM t", -1, &select, nullptr);
        Aggregates result;
        if (sqlite3_step(select) == SQLITE_ROW) {
            result.sumA = sqlite3_column_int64(select, 0);
            result.avgB = sqlite3_column_double(select, 1);
            // The texts are copied into strings before the statement is finalized, which frees
            // SQLite's own copy. On an empty table MIN and MAX would be NULL and the pointer null,
            // so this needs a loaded table.
            result.minC = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
            result.maxC = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
            result.countD = sqlite3_column_int64(select, 4);
        }
        sqlite3_finalize(select);
        return result;
    }

private:
    sqlite3* db = nullptr;
};

// Our side of one statement alone, so that a profile shows only its work.
int RunOursOnly(OurSide& ours, int no, int runs) {
    // Only the time is kept; the count or the aggregates that the statement returns are dropped.
    const double seconds = bench::BestSeconds(runs, [&] {
        if (no < kConditionCount)
            ours.Count(kConditionTexts[no]);
        else
            ours.Aggregate();
    });
    std::printf("%s: %.3f s\n", no < kConditionCount ? kConditionTexts[no] : "aggregate", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Row> rows = MakeRows();
    OurSide ours;
    ours.Load(rows);
    // Handled before SQLite's side is created, so its load does not show up in a profile.
    if (argc >= 3 && std::string(argv[1]) == "ours") {
        const int no = std::atoi(argv[2]);
        // Numbers 0 to 3 pick a condition and 4 the aggregate; anything else ends the program with
        // code 2.
        if (no < 0 || no > kConditionCount) return 2;
        return RunOursOnly(ours, no, argc >= 4 ? std::atoi(argv[3]) : 10);
    }
    SqliteSide peer;
    peer.Load(rows);

    bool same = true;
    double oursEval = 0, peerEval = 0;
    for (int no = 0; no < kConditionCount; ++no) {
        // The lambdas write into these, so after the timed runs they hold the count of the last
        // one.
        int64_t ourCount = 0, peerCount = 0;
        const double ourSeconds = bench::BestSeconds(kRuns, [&] { ourCount = ours.Count(kConditionTexts[no]); });
        const double peerSeconds = bench::BestSeconds(kRuns, [&] { peerCount = peer.Count(kConditionTexts[no]); });
        std::printf("%-45s %8lld / %8lld matches, %.3f s / %.3f s\n", kConditionTexts[no],
                    static_cast<long long>(ourCount), static_cast<long long>(peerCount), ourSeconds, peerSeconds);
        // Counts have to be equal exactly. The flag only ever goes from true to false, so one bad
        // condition is enough, but the remaining ones are still run and printed.
        same = same && ourCount == peerCount;
        oursEval += ourSeconds;
        peerEval += peerSeconds;
    }

    Aggregates ourAgg, peerAgg;
    const double oursAggregate = bench::BestSeconds(kRuns, [&] { ourAgg = ours.Aggregate(); });
    const double peerAggregate = bench::BestSeconds(kRuns, [&] { peerAgg = peer.Aggregate(); });
    std::printf("sum(A) %lld / %lld, avg(B) %.6f / %.6f, min(C) %s / %s, max(C) %s / %s, count(D) %lld / %lld, "
                "%.3f s / %.3f s\n",
                static_cast<long long>(ourAgg.sumA), static_cast<long long>(peerAgg.sumA), ourAgg.avgB, peerAgg.avgB,
                ourAgg.minC.c_str(), peerAgg.minC.c_str(), ourAgg.maxC.c_str(), peerAgg.maxC.c_str(),
                static_cast<long long>(ourAgg.countD), static_cast<long long>(peerAgg.countD), oursAggregate,
                peerAggregate);
    // Text order differs by design (the engine ignores case), so only the
    // numbers are held against each other.
    same = same && ourAgg.sumA == peerAgg.sumA && ourAgg.countD == peerAgg.countD &&
           std::fabs(ourAgg.avgB - peerAgg.avgB) < 1e-9;
    // Both ratios are held back when any result differs, since the times would then be for
    // different answers.
    if (!same) {
        std::printf("the two sides disagree\n");
        return 1;
    }
    // The times of all four conditions are summed before dividing, so the slowest condition weighs
    // most.
    std::printf("ratio sql-eval-vs-sqlite %.3f\n", oursEval / peerEval);
    std::printf("ratio sql-aggregate-vs-sqlite %.3f\n", oursAggregate / peerAggregate);
    return 0;
}
