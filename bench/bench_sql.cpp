// SQL statements through the query component against SQLite through
// libsqlite3, on the same 100,000 rows
// t(id INTEGER PRIMARY KEY, g INTEGER (100 groups), x DOUBLE, s VARCHAR(20),
// d INTEGER) with indexes on g and x, and u(k INTEGER PRIMARY KEY,
// name VARCHAR(20), w INTEGER) of 10,000 rows whose keys include every g,
// each in a database file in the same folder. SQLite runs with
// synchronous=FULL (our commits flush), our side's page cache size and
// exclusive locking (our single-user database holds its file alone); its
// statements are prepared once and bound per run, ours are one prepared
// query each with the parameters set per run. Both sides read every column
// they return, and each workload's rows are compared by a digest. Fixed seed;
// each figure is the best of a few runs. A workload the engine refuses
// (statement not supported) is left out with a note. Eight more tables
// jK(aK INTEGER PRIMARY KEY, bK INTEGER, xK VARCHAR(20)) of 1,000 rows each
// serve joins of all eight on equality chains and stars, the tables listed
// in another order than their equalities, as generated SQL logic tests
// write them.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "BestSeconds.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "db/storage/QVNDiskDatabase.h"

namespace {

constexpr int kRows = 100000;
constexpr int kGroups = 100;
constexpr int kURows = 10000;
constexpr int kLookups = 100000;
// A range spans kRows / 100 = 1,000 rows, so one range-scan run reads 200 * 1,000 = 200,000 rows.
constexpr int kRanges = 200;
constexpr int kInserts = 1000;
constexpr int kRuns = 3;
constexpr int kJoinTables = 8;
constexpr int kJoinRows = 1000;
// The native error number that Refused turns into a skipped workload; an engine error with any
// other number is thrown on.
constexpr int kUnsupported = 30153;
// x takes the values 0, 0.5, 1, ... in a shuffled order: a width of
// n * 0.5 - 0.25 selects n rows.
constexpr double kXStep = 0.5;

// The fields are declared id, g, d, x, s, and the brace initializers in MakeData follow that
// order. The tables list the columns as id, g, x, s, d, and RowValues does the reordering.
struct Row {
    int32_t id, g, d;
    double x;
    std::string s;
};

// Made once in main and handed to both sides by const reference, so both load and query the same
// values.
struct Data {
    std::vector<Row> t;
    std::vector<Row> inserts;  // for the INSERT workloads, into their own table
    // Each id lies in 1 to kRows and so names an existing row; ids may repeat.
    std::vector<int32_t> lookups;
    std::vector<double> rangeStarts;
    // bK of each row of each join table; aK is the row number.
    std::vector<std::vector<int32_t>> joinB;
};

// The length is 5 plus 0 to 15, so 5 to 20 letters, which just fits VARCHAR(20).
std::string Word(std::mt19937& random) {
    std::string s(5 + random() % 16, 'a');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    return s;
}

// All values but the join tables' come from one generator, so the order of the draws is part of
// the fixture: one more or one fewer draw changes everything after it. Within a row the braces
// evaluate left to right, g before d before the word.
Data MakeData() {
    Data data;
    std::mt19937 random(20261213);
    // A permutation of 0 to 99,999 gives each row an x of its own. Without duplicates a range's
    // width alone settles how many rows it selects.
    std::vector<int32_t> order(kRows);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (int i = 0; i < kRows; ++i) {
        // The shuffled position 7, for instance, becomes x = 3.5. Multiples of 0.5 are exact in a
        // double, so range bounds never meet a rounded value.
        Row row{i + 1, static_cast<int32_t>(random() % kGroups), static_cast<int32_t>(random() % 1000),
                order[static_cast<size_t>(i)] * kXStep, Word(random)};
        data.t.push_back(std::move(row));
    }
    for (int i = 0; i < kInserts; ++i) {
        // These x values are drawn freely and may repeat, unlike those of t. The ids run from 1 to
        // 1,000 again for each run, so ins has to be empty before they go in.
        Row row{i + 1, static_cast<int32_t>(random() % kGroups), static_cast<int32_t>(random() % 1000),
                static_cast<double>(random() % 100000) * kXStep, Word(random)};
        data.inserts.push_back(std::move(row));
    }
    for (int i = 0; i < kLookups; ++i) data.lookups.push_back(static_cast<int32_t>(1 + random() % kRows));
    // The highest start is 98,999 * 0.5 = 49,499.5. A range from there ends at 49,999.25, still
    // below the largest x of 49,999.5, so no range is cut short at the end.
    for (int i = 0; i < kRanges; ++i) data.rangeStarts.push_back((random() % (kRows - kRows / 100)) * kXStep);
    // A generator of their own leaves the other workloads' rows as they were.
    std::mt19937 joinRandom(20261214);
    // Each b gets a value from 1 to 1,000, and each of these exists as an aK. An equality between
    // a b and another table's a thus finds exactly one row.
    data.joinB.assign(kJoinTables, std::vector<int32_t>(kJoinRows));
    for (auto& table : data.joinB)
        for (int32_t& b : table) b = static_cast<int32_t>(1 + joinRandom() % kJoinRows);
    return data;
}

// What a workload read: order-free sums over every column returned.
struct Digest {
    int64_t rows = 0;
    // Needs 64 bits: 100,000 point lookups with ids averaging about 50,000 already add up to some
    // 5,000,000,000.
    int64_t ints = 0;
    // Adds up the lengths of the texts in bytes, not their characters.
    int64_t textBytes = 0;
    double reals = 0;
};

// Counts, integers and text lengths must agree exactly. Sums of reals may differ by a millionth of
// the peer's sum, since rounding depends on the order in which rows are added: for a sum of
// 2,500,000 that allows 2.5. Below 1 the allowance stays at 0.000001, so a sum of zero can still
// match.
bool Near(const Digest& a, const Digest& b) {
    return a.rows == b.rows && a.ints == b.ints && a.textBytes == b.textBytes &&
           std::abs(a.reals - b.reals) <= 1e-6 * std::max(1.0, std::abs(b.reals));
}

// A column's kind, the same on both sides.
enum Kind { kInt, kReal, kText };

// One workload: a timing per side and the digest of what the timed runs read.
struct Work {
    std::string name;
    double seconds = 0;
    Digest digest;
    // Set both for a statement the engine refuses and for a workload not named on the command
    // line; the note tells which.
    bool skipped = false;
    std::string note;
};

// The statements, the same text on both sides but for TOP/LIMIT and the
// parameter marks.
struct Statement {
    // Both texts are borrowed pointers, so their owner has to outlive the Statement. Their
    // contents also serve as the key under which each side keeps its prepared statement.
    const char* ours;
    const char* peer;
    // One entry per returned column, in select order. Select reads exactly this many columns, so
    // the list has to match the statement; it is empty for statements that return no rows.
    std::vector<Kind> kinds;
};

const Statement kPointLookup{"SELECT * FROM t WHERE id = :id", "SELECT * FROM t WHERE id = ?1",
                             {kInt, kInt, kReal, kText, kInt}};
const Statement kRange{"SELECT * FROM t WHERE x BETWEEN :lo AND :hi", "SELECT * FROM t WHERE x BETWEEN ?1 AND ?2",
                       {kInt, kInt, kReal, kText, kInt}};
const Statement kOrderByS{"SELECT * FROM t ORDER BY s", "SELECT * FROM t ORDER BY s",
                          {kInt, kInt, kReal, kText, kInt}};
const Statement kTopByX{"SELECT TOP 100 * FROM t ORDER BY x DESC", "SELECT * FROM t ORDER BY x DESC LIMIT 100",
                        {kInt, kInt, kReal, kText, kInt}};
const Statement kGroupBy{"SELECT g, COUNT(*), SUM(x), AVG(x) FROM t GROUP BY g",
                         "SELECT g, COUNT(*), SUM(x), AVG(x) FROM t GROUP BY g", {kInt, kInt, kReal, kReal}};
const Statement kDistinct{"SELECT DISTINCT g FROM t", "SELECT DISTINCT g FROM t", {kInt}};
// u.w is k % 50 and g runs from 0 to 99, so two groups share each result row: g = 7 and g = 57
// both count under w = 7.
const Statement kInnerJoin{"SELECT u.w, COUNT(*), SUM(t.x) FROM t INNER JOIN u ON t.g = u.k GROUP BY u.w",
                           "SELECT u.w, COUNT(*), SUM(t.x) FROM t INNER JOIN u ON t.g = u.k GROUP BY u.w",
                           {kInt, kInt, kReal}};
// With w = 3 the keys are 3, 53, 103 and so on, 200 rows of u. Only 3 and 53 can occur as g; the
// other 198 come back once each with NULL for t.id and t.x, and these must read as 0 on both sides
// for the digests to agree.
const Statement kLeftJoin{"SELECT u.k, u.name, t.id, t.x FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = :w",
                          "SELECT u.k, u.name, t.id, t.x FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = ?1",
                          {kInt, kText, kInt, kReal}};
// There are at most 100 * 1,000 distinct pairs of g and d, so UNION has many duplicates to remove
// among 100,000 rows. The UNION ALL below splits t by id and returns each row once.
const Statement kUnion{"SELECT g, d FROM t WHERE id <= 50000 UNION SELECT g, d FROM t WHERE id > 50000",
                       "SELECT g, d FROM t WHERE id <= 50000 UNION SELECT g, d FROM t WHERE id > 50000",
                       {kInt, kInt}};
const Statement kUnionAll{"SELECT id, s FROM t WHERE id <= 50000 UNION ALL SELECT id, s FROM t WHERE id > 50000",
                          "SELECT id, s FROM t WHERE id <= 50000 UNION ALL SELECT id, s FROM t WHERE id > 50000",
                          {kInt, kText}};
const Statement kInsert{"INSERT INTO ins (id, g, x, s, d) VALUES (:id, :g, :x, :s, :d)",
                        "INSERT INTO ins (id, g, x, s, d) VALUES (?1, ?2, ?3, ?4, ?5)", {}};
// d is in neither index of t, so the update finds its rows by x without having to move index
// entries.
const Statement kUpdate{"UPDATE t SET d = d + 1 WHERE x BETWEEN :lo AND :hi",
                        "UPDATE t SET d = d + 1 WHERE x BETWEEN ?1 AND ?2", {}};
const Statement kDelete{"DELETE FROM t WHERE x BETWEEN :lo AND :hi", "DELETE FROM t WHERE x BETWEEN ?1 AND ?2", {}};

// The parameter values of one run of a statement, in the order of the marks.
struct Value {
    // Tells which one of the three members below counts; the other two keep their defaults.
    Kind kind;
    int32_t i = 0;
    double r = 0;
    std::string s;
};
Value I(int32_t v) { return Value{kInt, v, 0, {}}; }
Value R(double v) { return Value{kReal, 0, v, {}}; }
// Keeps its own copy of the text, so the bytes stay in place for as long as the Value lives.
// PeerSide::Bind relies on that.
Value S(const std::string& v) { return Value{kText, 0, 0, v}; }

// Gives the values in the order id, g, x, s, d, which is the order of the marks in kInsert and
// kInsertT.
std::vector<Value> RowValues(const Row& row) { return {I(row.id), I(row.g), R(row.x), S(row.s), I(row.d)}; }

// ---- our side ----

class OurSide {
public:
    // The engine is started first, then a session creates the database file, and only then does
    // the component open it. The queries made later find this open database by the name BENCH
    // alone.
    explicit OurSide(const std::string& fileName) {
        QVNEngineStartUp();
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
    // Members would otherwise be destroyed after this body, that is after QVNEngineEnd. So the
    // queries go first, then the owner with the database the queries use, and the engine ends
    // last.
    ~OurSide() {
        queries.clear();
        owner.reset();
        QVNEngineEnd();
    }

    // For statements that run once or rarely, such as the fixture's and the transaction commands.
    // The query lives for this call only and is not kept in the map.
    void Exec(const std::string& sql) {
        TQVNQuery q(nullptr);
        q.SetDatabaseName("BENCH");
        q.SetSQLText(sql);
        q.ExecSQL();
    }

    // Reaches the page cache through an open cursor on t, so t must exist: main calls this after
    // RunAll. The size is pages times page size; 2,048 pages of 4,096 bytes, say, give 8,192 KiB.
    int32_t CacheKiB() {
        TQVNTable table(nullptr);
        table.SetDatabaseName("BENCH");
        table.SetTableName("t");
        table.Open();
        // The casts are unchecked and hold because BENCH is a database in a disk file.
        const auto* disk =
            static_cast<const TQVNDiskDatabaseData*>(static_cast<TQVNLocalCursor*>(table.Handle())->DatabaseData());
        const int32_t kib = disk->DiskPageManager()->CacheCapacity() * disk->PageSize() / 1024;
        table.Close();
        return kib;
    }

    // The prepared query of a statement, made on first use.
    TQVNQuery& Prepared(const Statement& statement) {
        // A first lookup puts an empty pointer into the map, and the reference lets the new query
        // be stored in the same slot. Each query sits on the heap behind its pointer, so a
        // reference handed out stays good when more statements are added.
        std::unique_ptr<TQVNQuery>& q = queries[statement.ours];
        if (!q) {
            q = std::make_unique<TQVNQuery>(nullptr);
            q->SetDatabaseName("BENCH");
            q->SetSQLText(statement.ours);
            q->Prepare();
        }
        return *q;
    }

    // Values go to parameters by position, not by name, so they must come in the order of the
    // marks. Items counts from 0 where SQLite's marks count from 1.
    void Bind(TQVNQuery& q, const std::vector<Value>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            platform::Param& p = q.Params().Items(static_cast<int>(i));
            switch (values[i].kind) {
                case kInt:
                    p.SetAsInteger(values[i].i);
                    break;
                case kReal:
                    p.SetAsFloat(values[i].r);
                    break;
                case kText:
                    p.SetAsString(values[i].s);
                    break;
            }
        }
    }

    // Adds to the digest without clearing it, so that a workload can sum several statements or
    // many lookups into one; the caller starts each run with an empty one.
    void Select(const Statement& statement, const std::vector<Value>& values, Digest& digest) {
        TQVNQuery& q = Prepared(statement);
        Bind(q, values);
        q.Open();
        const int columns = static_cast<int>(statement.kinds.size());
        // The field objects are looked up once per opening and then read for each row, which keeps
        // the lookup out of the row loop.
        std::vector<platform::Field*> fields;
        for (int c = 0; c < columns; ++c) fields.push_back(&q.Fields(c));
        while (!q.Eof()) {
            ++digest.rows;
            for (int c = 0; c < columns; ++c) {
                switch (statement.kinds[static_cast<size_t>(c)]) {
                    case kInt:
                        digest.ints += fields[static_cast<size_t>(c)]->AsInteger();
                        break;
                    case kReal:
                        digest.reals += fields[static_cast<size_t>(c)]->AsFloat();
                        break;
                    case kText:
                        digest.textBytes += static_cast<int64_t>(fields[static_cast<size_t>(c)]->AsString().size());
                        break;
                }
            }
            q.Next();
        }
        // Closing ends the result but keeps the query in the map, so the next call can bind new
        // values and open it again.
        q.Close();
    }

    // Runs a statement that returns no rows and gives the number of rows it changed. The fixture's
    // rows go in through here too, which keeps them out of InsertRow.
    int64_t Run(const Statement& statement, const std::vector<Value>& values) {
        TQVNQuery& q = Prepared(statement);
        Bind(q, values);
        q.ExecSQL();
        return q.RowsAffected();
    }
    // The INSERT lines' rows, out of line so that a profiler's toggle
    // (`*OurSide::InsertRow*`) holds only them.
    [[gnu::noinline]] int64_t InsertRow(const Statement& statement, const std::vector<Value>& values) {
        return Run(statement, values);
    }
    // The UPDATE and DELETE lines' statements, out of line for the same
    // reason (`*OurSide::ModifyRows*`); Run's steps are spelled out, since a
    // tail call to it would end the toggle's span before the work.
    [[gnu::noinline]] int64_t ModifyRows(const Statement& statement, const std::vector<Value>& values) {
        TQVNQuery& q = Prepared(statement);
        Bind(q, values);
        q.ExecSQL();
        return q.RowsAffected();
    }

private:
    // Owns the database component, which is why the pointer below is a plain one and is not
    // deleted by hand.
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
    std::map<std::string, std::unique_ptr<TQVNQuery>> queries;
};

// ---- SQLite ----

class PeerSide {
public:
    // A negative cache_size is a size in KiB, a positive one a number of pages, hence the minus
    // sign before the number taken from our side. The settings are made before any table exists,
    // so they hold for the whole run.
    PeerSide(const std::string& fileName, int32_t cacheKiB) {
        if (sqlite3_open(fileName.c_str(), &db) != SQLITE_OK) std::abort();
        Exec("PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-" +
             std::to_string(cacheKiB));
    }
    // The statements have to be finalized first: sqlite3_close refuses to close a connection that
    // still has some and leaves it open.
    ~PeerSide() {
        for (auto& [text, statement] : statements) sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), error ? error : "?");
            std::abort();
        }
    }

    sqlite3_stmt* Prepared(const Statement& statement) {
        // s refers to the slot in the map, so sqlite3_prepare_v2 stores the new statement there
        // directly and later calls find it.
        sqlite3_stmt*& s = statements[statement.peer];
        if (!s && sqlite3_prepare_v2(db, statement.peer, -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s: %s\n", statement.peer, sqlite3_errmsg(db));
            std::abort();
        }
        return s;
    }

    void Bind(sqlite3_stmt* s, const std::vector<Value>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers its marks from 1, so value 0 goes to ?1.
            const int at = static_cast<int>(i) + 1;
            switch (values[i].kind) {
                case kInt:
                    sqlite3_bind_int(s, at, values[i].i);
                    break;
                case kReal:
                    sqlite3_bind_double(s, at, values[i].r);
                    break;
                case kText:
                    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. The values
                    // must therefore live until the statement has been stepped, which holds since
                    // Select and Run step it while their caller's vector still exists. Bindings
                    // outlast a reset, so each use binds anew before stepping.
                    sqlite3_bind_text(s, at, values[i].s.c_str(), static_cast<int>(values[i].s.size()),
                                      SQLITE_STATIC);
                    break;
            }
        }
    }

    void Select(const Statement& statement, const std::vector<Value>& values, Digest& digest) {
        sqlite3_stmt* s = Prepared(statement);
        Bind(s, values);
        const int columns = static_cast<int>(statement.kinds.size());
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            ++digest.rows;
            for (int c = 0; c < columns; ++c) {
                switch (statement.kinds[static_cast<size_t>(c)]) {
                    case kInt:
                        digest.ints += sqlite3_column_int(s, c);
                        break;
                    case kReal:
                        digest.reals += sqlite3_column_double(s, c);
                        break;
                    case kText:
                        // Called for its effect: it makes SQLite settle on the UTF-8 form, whose
                        // length sqlite3_column_bytes then reports.
                        sqlite3_column_text(s, c);
                        digest.textBytes += sqlite3_column_bytes(s, c);
                        break;
                }
            }
        }
        // The loop ends on any code other than a row, and only SQLITE_DONE means that all rows
        // were read. An error stops the program here instead of passing for a short result.
        if (rc != SQLITE_DONE) std::abort();
        // A statement must be reset before new values can be bound, and the reset also ends the
        // read it holds open on the database.
        sqlite3_reset(s);
    }

    int64_t Run(const Statement& statement, const std::vector<Value>& values) {
        sqlite3_stmt* s = Prepared(statement);
        Bind(s, values);
        // A statement that returns no rows finishes in a single step. Outside a transaction its
        // commit is part of that step, so the timing of the autocommit workload includes it.
        if (sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_reset(s);
        return sqlite3_changes(db);
    }
    // These two carry the names of OurSide's methods because RunAll is a template that calls both
    // sides alike.
    int64_t InsertRow(const Statement& statement, const std::vector<Value>& values) { return Run(statement, values); }
    int64_t ModifyRows(const Statement& statement, const std::vector<Value>& values) { return Run(statement, values); }

private:
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;
};

// ---- the workloads, written once for both sides ----

const char* kCreateT = "CREATE TABLE t (id INTEGER, g INTEGER, x DOUBLE, s VARCHAR(20), d INTEGER, PRIMARY KEY (id))";
// In SQLite a column declared this way is the rowid itself, so a lookup by id goes straight to the
// table without a second index.
const char* kCreateTPeer = "CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, x DOUBLE, s VARCHAR(20), d INTEGER)";
const char* kCreateIns =
    "CREATE TABLE ins (id INTEGER, g INTEGER, x DOUBLE, s VARCHAR(20), d INTEGER, PRIMARY KEY (id))";
const char* kCreateInsPeer =
    "CREATE TABLE ins (id INTEGER PRIMARY KEY, g INTEGER, x DOUBLE, s VARCHAR(20), d INTEGER)";
const char* kCreateU = "CREATE TABLE u (k INTEGER, name VARCHAR(20), w INTEGER, PRIMARY KEY (k))";
const char* kCreateUPeer = "CREATE TABLE u (k INTEGER PRIMARY KEY, name VARCHAR(20), w INTEGER)";
// The table ins gets the same two indexes as t, so each inserted row costs two index entries
// besides the row itself.
const char* kIndexes[] = {"CREATE INDEX t_g ON t (g)", "CREATE INDEX t_x ON t (x)", "CREATE INDEX ins_g ON ins (g)",
                          "CREATE INDEX ins_x ON ins (x)"};
const Statement kInsertT{"INSERT INTO t (id, g, x, s, d) VALUES (:id, :g, :x, :s, :d)",
                         "INSERT INTO t (id, g, x, s, d) VALUES (?1, ?2, ?3, ?4, ?5)", {}};
const Statement kInsertU{"INSERT INTO u (k, name, w) VALUES (:k, :name, :w)",
                         "INSERT INTO u (k, name, w) VALUES (?1, ?2, ?3)", {}};

// The join tables' statements, the same text on both sides.
struct JoinStatements {
    // These strings own the text that the Statements below point into. A copy of this object would
    // hold Statements that still point into the original, so it is built once in Joins and handed
    // out by reference.
    std::vector<std::string> creates, createsPeer, insertTexts, insertTextsPeer;
    std::vector<Statement> inserts;
    std::string chainText, starText;
    Statement chain, star;

    JoinStatements() {
        auto n = [](int k) { return std::to_string(k); };
        for (int k = 1; k <= kJoinTables; ++k) {
            // Left without its closing parenthesis so that the primary key can follow: for k = 3
            // the text ends in x3 VARCHAR(20), and the next line adds the key a3 and closes it.
            const std::string columns = "(a" + n(k) + " INTEGER, b" + n(k) + " INTEGER, x" + n(k) + " VARCHAR(20)";
            creates.push_back("CREATE TABLE j" + n(k) + " " + columns + ", PRIMARY KEY (a" + n(k) + "))");
            createsPeer.push_back("CREATE TABLE j" + n(k) + " (a" + n(k) + " INTEGER PRIMARY KEY, b" + n(k) +
                                  " INTEGER, x" + n(k) + " VARCHAR(20))");
            insertTexts.push_back("INSERT INTO j" + n(k) + " VALUES (:a, :b, :x)");
            insertTextsPeer.push_back("INSERT INTO j" + n(k) + " VALUES (?1, ?2, ?3)");
        }
        // A loop of its own, since a growing vector moves its strings and that may change their
        // c_str(). The pointers are taken only when both vectors have their final size.
        for (int k = 0; k < kJoinTables; ++k)
            inserts.push_back(Statement{insertTexts[static_cast<size_t>(k)].c_str(),
                                        insertTextsPeer[static_cast<size_t>(k)].c_str(), {}});
        // The chain j1-j2-...-j8 and the star around j1, each listed so that
        // the written order puts tables without an equality between them
        // next to each other.
        chainText = "SELECT x1, x2, x3, x4, x5, x6, x7, x8 FROM j3, j7, j1, j5, j8, j2, j6, j4 WHERE a1 = b2 AND "
                    "a2 = b3 AND a3 = b4 AND a4 = b5 AND a5 = b6 AND a6 = b7 AND a7 = b8 ORDER BY 1, 2, 3, 4, 5, "
                    "6, 7, 8";
        // Each row of j1 finds one row in each of the seven other tables: b1 = 5 meets row 5
        // everywhere. The count is therefore 1,000.
        starText = "SELECT COUNT(*), SUM(a8), MAX(b1) FROM j2, j5, j8, j3, j6, j1, j4, j7 WHERE b1 = a2 AND "
                   "b1 = a3 AND b1 = a4 AND b1 = a5 AND b1 = a6 AND b1 = a7 AND b1 = a8";
        // The chain also gives 1,000 rows: b8 of a j8 row names one row of j7, whose b7 names one
        // of j6, and so on down to j1.
        chain = Statement{chainText.c_str(), chainText.c_str(), std::vector<Kind>(kJoinTables, kText)};
        star = Statement{starText.c_str(), starText.c_str(), {kInt, kInt, kInt}};
    }
};
// Built on the first call and kept until the program ends, so the text pointers in its Statements
// stay valid for both sides' runs.
const JoinStatements& Joins() {
    static const JoinStatements joins;
    return joins;
}

// Names given on the command line pick the workloads to run (for profiling
// one of them); without any, all run. "--lookups=N" runs the first N point
// lookups only and "--ours" leaves the peer out, so that a profiler's run of
// our side stays short.
std::vector<std::string> gOnly;
// main can only lower this, since it takes the smaller of the two numbers.
size_t gLookups = kLookups;
bool gOursOnly = false;
// Names must match exactly. A name that fits no workload still counts as a choice, so given alone
// it leaves every workload out.
bool Wanted(const std::string& name) {
    return gOnly.empty() || std::find(gOnly.begin(), gOnly.end(), name) != gOnly.end();
}

struct Results {
    std::map<std::string, Work> works;
    double load = 0;
};

// Runs f once and reports whether the engine turned it down as not supported; then the workload is
// marked as skipped with the engine's message. Other engine errors pass through to main, which
// gives up the whole run.
template <typename Side>
bool Refused(Side&, const std::function<void()>& f, Work& work) {
    try {
        f();
        return false;
    } catch (const EQVNException& e) {
        if (e.NativeError != kUnsupported) throw;
        work.skipped = true;
        work.note = e.what();
        return true;
    }
}

// Runs the same sequence on either side, with the flag choosing the dialect. The order matters:
// the SELECT workloads read t as loaded, the INSERT workloads touch only ins, and the UPDATE and
// DELETE that change t come last.
template <typename Side>
Results RunAll(Side& side, const Data& data, bool ours) {
    Results results;
    // The fixture: tables, indexes and rows in one transaction each.
    const auto start = std::chrono::steady_clock::now();
    side.Exec(ours ? kCreateT : kCreateTPeer);
    side.Exec(ours ? kCreateIns : kCreateInsPeer);
    side.Exec(ours ? kCreateU : kCreateUPeer);
    // Created before any row is loaded, so the load time includes keeping the indexes up to date.
    for (const char* index : kIndexes) side.Exec(index);
    const JoinStatements& joins = Joins();
    for (int k = 0; k < kJoinTables; ++k)
        side.Exec(ours ? joins.creates[static_cast<size_t>(k)] : joins.createsPeer[static_cast<size_t>(k)]);
    // Without the transaction each of the 118,000 rows (100,000 + 10,000 + 8 * 1,000) would be a
    // commit of its own, with its own flush to disk.
    side.Exec(ours ? "START TRANSACTION" : "BEGIN");
    for (const Row& row : data.t) side.Run(kInsertT, RowValues(row));
    // Keys start at 0 because g does; w = k % 50 puts 200 keys under each value.
    for (int k = 0; k < kURows; ++k) side.Run(kInsertU, {I(k), S("name-" + std::to_string(k)), I(k % 50)});
    for (int k = 0; k < kJoinTables; ++k)
        for (int r = 0; r < kJoinRows; ++r)
            side.Run(joins.inserts[static_cast<size_t>(k)],
                     {I(r + 1), I(data.joinB[static_cast<size_t>(k)][static_cast<size_t>(r)]),
                      S("j" + std::to_string(k + 1) + " row " + std::to_string(r + 1))});
    side.Exec("COMMIT");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    results.load = took.count();

    // A SELECT workload: the digest of the last of the timed runs.
    auto select = [&](const std::string& name, const std::function<void(Digest&)>& body) {
        // The entry is made before the name is checked, so a workload left out still has one with
        // its note.
        Work& work = results.works[name];
        work.name = name;
        if (!Wanted(name)) {
            work.skipped = true;
            work.note = "not asked for";
            return;
        }
        // Our side first runs the body once untimed. If any of its statements is refused, the
        // whole workload is skipped, even when an earlier statement in it worked. The trial also
        // leaves the queries prepared, and its digest is thrown away.
        if (ours) {
            if (Refused(side, [&] {
                    Digest d;
                    body(d);
                }, work))
                return;
        }
        work.seconds = bench::BestSeconds(kRuns, [&] {
            // Select only adds to the digest, so without a fresh one per run the sums would grow
            // with the number of runs.
            work.digest = Digest{};
            body(work.digest);
        });
    };

    select("point-lookup", [&](Digest& d) {
        for (int32_t id : data.lookups) side.Select(kPointLookup, {I(id)}, d);
    });
    // The width is 1,000 * 0.5 - 0.25 = 499.75. From lo = 10 the range ends at 509.75 and takes
    // 10, 10.5 and so on up to 509.5, exactly 1,000 rows; the quarter keeps the upper bound
    // between two values.
    select("range-scan", [&](Digest& d) {
        for (double lo : data.rangeStarts)
            side.Select(kRange, {R(lo), R(lo + (kRows / 100) * kXStep - kXStep / 2)}, d);
    });
    select("order-by", [&](Digest& d) {
        side.Select(kOrderByS, {}, d);
        side.Select(kTopByX, {}, d);
    });
    select("group-by", [&](Digest& d) {
        side.Select(kGroupBy, {}, d);
        side.Select(kDistinct, {}, d);
    });
    select("join", [&](Digest& d) {
        side.Select(kInnerJoin, {}, d);
        side.Select(kLeftJoin, {I(3)}, d);
    });
    select("union", [&](Digest& d) {
        side.Select(kUnion, {}, d);
        side.Select(kUnionAll, {}, d);
    });
    select("join-8-tables", [&](Digest& d) {
        side.Select(joins.chain, {}, d);
        side.Select(joins.star, {}, d);
    });

    // The INSERT workloads start each run on an empty table, emptied untimed.
    auto inserts = [&](const std::string& name, bool inTransaction) {
        Work& work = results.works[name];
        work.name = name;
        if (!Wanted(name)) {
            work.skipped = true;
            work.note = "not asked for";
            return;
        }
        double best = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            // The rows bring the same ids each time, so those of the run before have to go or the
            // primary key would reject them.
            side.Exec("DELETE FROM ins");
            const auto from = std::chrono::steady_clock::now();
            // The start and the commit lie inside the timed span, so the transaction's one flush
            // counts, as the 1,000 separate commits do in the autocommit case.
            if (inTransaction) side.Exec(ours ? "START TRANSACTION" : "BEGIN");
            int64_t changed = 0;
            for (const Row& row : data.inserts) changed += side.InsertRow(kInsert, RowValues(row));
            if (inTransaction) side.Exec("COMMIT");
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - from;
            best = std::min(best, spent.count());
            // These workloads read nothing back, so the digest's row count holds the number of
            // rows changed, and Near compares that.
            work.digest = Digest{changed, 0, 0, 0};
        }
        work.seconds = best;
    };
    inserts("insert-autocommit", false);
    inserts("insert-transaction", true);

    // UPDATE and DELETE of 10 % of the rows by a range of x; each DELETE run
    // takes its own tenth.
    const double tenth = (kRows / 10) * kXStep;
    auto modify = [&](const std::string& name, const Statement& statement, bool moving) {
        Work& work = results.works[name];
        work.name = name;
        if (!Wanted(name)) {
            work.skipped = true;
            work.note = "not asked for";
            return;
        }
        int run = 0;
        work.seconds = bench::BestSeconds(kRuns, [&] {
            // DELETE moves on with each run, from 0 to 4,999.75, then 5,000 to 9,999.75 and so on,
            // since a second run on the same range would find nothing left. UPDATE stays on 15,000
            // to 19,999.75 and changes the same 10,000 rows again each time.
            const double lo = moving ? run * tenth : 3 * tenth;
            ++run;
            work.digest = Digest{side.ModifyRows(statement, {R(lo), R(lo + tenth - kXStep / 2)}), 0, 0, 0};
        });
    };
    // The update has to come before the deletes, which shrink t for whatever follows.
    modify("update-range", kUpdate, false);
    modify("delete-range", kDelete, true);
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with position 0 tests only the start of the argument. A value that is not a number
        // reads as 0 and leaves no lookups.
        if (arg.rfind("--lookups=", 0) == 0)
            gLookups = std::min(gLookups, static_cast<size_t>(std::strtoul(arg.c_str() + 10, nullptr, 10)));
        else if (arg == "--ours")
            gOursOnly = true;
        else
            gOnly.emplace_back(arg);
    }
    Data data = MakeData();
    // Cut after the data is made, so a smaller number of lookups changes none of the other values.
    data.lookups.resize(std::min(data.lookups.size(), gLookups));
    // The order of the report, not of the runs: join-8-tables runs with the other SELECT workloads
    // but is printed last.
    const char* order[] = {"point-lookup",      "range-scan",         "order-by",     "group-by",     "join",
                           "union",             "insert-autocommit",  "insert-transaction",
                           "update-range",      "delete-range",       "join-8-tables"};
    // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
    // the X's.
    char folder[] = "/tmp/bench-sql-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    Results ours, peer;
    int32_t cacheKiB = 0;
    {
        // The block around this object closes the database and ends the engine before SQLite's
        // side starts, so the two are not open at the same time.
        OurSide side(std::string(folder) + "/sql.qvn");
        try {
            ours = RunAll(side, data, true);
        } catch (const std::exception& e) {
            std::printf("our side failed: %s\n", e.what());
            std::filesystem::remove_all(folder);
            return 1;
        }
        // Read while the database is still open and after RunAll has created t, then passed on as
        // SQLite's cache size.
        cacheKiB = side.CacheKiB();
    }
    if (gOursOnly) {
        std::filesystem::remove_all(folder);
        for (const char* name : order) {
            const Work& a = ours.works[name];
            if (!a.skipped)
                std::printf("%-20s %.4f s  (%lld rows)\n", name, a.seconds, static_cast<long long>(a.digest.rows));
        }
        return 0;
    }
    {
        PeerSide side(std::string(folder) + "/sql.sqlite", cacheKiB);
        peer = RunAll(side, data, false);
    }
    std::filesystem::remove_all(folder);

    std::printf("cache %d KiB both sides; fixture load %.3f s / %.3f s\n", cacheKiB, ours.load, peer.load);
    // Matched to the array order by position: entry 4 is the line name for join. A workload added
    // to one has to go to the same place in the other.
    const char* lineNames[] = {"sql-point-lookup-pk-vs-sqlite",   "sql-range-scan-100k-vs-sqlite",
                               "sql-order-by-100k-vs-sqlite",     "sql-group-by-100k-vs-sqlite",
                               "sql-join-100k-vs-sqlite",         "sql-union-100k-vs-sqlite",
                               "sql-insert-autocommit-vs-sqlite", "sql-insert-transaction-vs-sqlite",
                               "sql-update-range-100k-vs-sqlite", "sql-delete-range-100k-vs-sqlite",
                               "sql-join-8-tables-vs-sqlite"};
    // The workloads that go into the mixed ratio; the two INSERT workloads and the join of eight
    // tables are not among them.
    const char* mixed[] = {"point-lookup", "range-scan", "order-by",     "group-by",
                           "join",         "union",      "update-range", "delete-range"};
    bool same = true;
    for (const char* name : order) {
        const Work& a = ours.works[name];
        const Work& b = peer.works[name];
        if (a.skipped) {
            std::printf("%-20s skipped: %s\n", name, a.note.c_str());
            continue;
        }
        std::printf("%-20s %.4f s / %.4f s  (%lld rows)\n", name, a.seconds, b.seconds,
                    static_cast<long long>(b.digest.rows));
        // A difference is printed and remembered but does not stop the loop, so one run shows all
        // workloads that disagree.
        if (!Near(a.digest, b.digest)) {
            std::printf("%s: the two sides read different rows (%lld/%lld rows, %lld/%lld, %lld/%lld bytes, %g/%g)\n",
                        name, static_cast<long long>(a.digest.rows), static_cast<long long>(b.digest.rows),
                        static_cast<long long>(a.digest.ints), static_cast<long long>(b.digest.ints),
                        static_cast<long long>(a.digest.textBytes), static_cast<long long>(b.digest.textBytes),
                        a.digest.reals, b.digest.reals);
            same = false;
        }
    }
    // With any digest differing no ratio is printed, since the times would be for different work.
    if (!same) return 1;
    for (size_t i = 0; i < std::size(order); ++i) {
        const Work& a = ours.works[order[i]];
        // Our time over SQLite's: 0.5 means we take half as long, 2 twice as long.
        if (!a.skipped) std::printf("ratio %s %.3f\n", lineNames[i], a.seconds / peer.works[order[i]].seconds);
    }
    // A ratio of summed times, so longer workloads weigh more. Times of 2 s and 0.1 s against 1 s
    // and 0.2 s give 2.1 / 1.2 = 1.75.
    double oursMixed = 0, peerMixed = 0;
    for (const char* name : mixed) {
        // A workload missing on either side is left out of both sums, which keeps them over the
        // same work.
        if (ours.works[name].skipped || peer.works[name].skipped) continue;
        oursMixed += ours.works[name].seconds;
        peerMixed += peer.works[name].seconds;
    }
    // The sum stays 0 when none of the mixed workloads ran, for example when only an INSERT
    // workload was asked for; then there is nothing to divide by.
    if (peerMixed > 0) std::printf("ratio sql-mixed-100k-vs-sqlite %.3f\n", oursMixed / peerMixed);
    return 0;
}
