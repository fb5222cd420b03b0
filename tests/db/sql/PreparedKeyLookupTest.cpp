// A prepared SELECT that pins a table's primary key reads, from its second
// run on, without building its operator tree: the table it left open, the
// filter and the result table of the run before. Every scenario here runs
// twice on a fresh table, once with those runs allowed and once with every
// run through the tree, and the two must show the same datasets at every
// step: columns, names, types, sizes, read-only flags, record counts,
// values, NULLs and errors. The counter of runs without the tree proves
// that the first pass took them where they are allowed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Quoted;
using ddltest::RunWorker;

// Turns the runs without the tree on or off for one pass, and their
// descent of the key's index, and back on.
class LookupSwitch {
public:
    explicit LookupSwitch(bool Enabled, bool Descent = true) {
        QVNLookupTuning().Enabled = Enabled;
        QVNLookupTuning().KeyDescent = Descent;
    }
    ~LookupSwitch() {
        QVNLookupTuning().Enabled = true;
        QVNLookupTuning().KeyDescent = true;
    }
    LookupSwitch(const LookupSwitch&) = delete;
    LookupSwitch& operator=(const LookupSwitch&) = delete;
};

// Everything the dataset shows, or "error <code>".
std::string Describe(TQVNQuery& query) {
    try {
        query.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    std::string out = "count " + std::to_string(query.RecordCount()) + (query.CanModify() ? " live" : " read-only");
    for (int i = 0; i < query.FieldCount(); ++i) {
        const platform::Field& field = query.Fields(i);
        out += " [" + field.FieldName() + "/" + field.DisplayName() + " " +
               std::to_string(static_cast<int>(field.DataType())) + ":" + std::to_string(field.Size()) +
               (field.ReadOnly() ? " ro" : "") + "]";
    }
    out += " rows";
    for (; !query.Eof(); query.Next()) {
        out += " ";
        for (int i = 0; i < query.FieldCount(); ++i) {
            platform::Field& field = query.Fields(i);
            out += i == 0 ? "" : "|";
            out += field.IsNull() ? "<null>" : field.AsString();
        }
    }
    query.Close();
    return out;
}

// A key of the table's primary key: Missing for none; Null binds NULL.
constexpr int kNull = -1;

struct Shape {
    const char* Name;
    const char* Create;
    const char* Rows;
    const char* Select;
    // Sets the query's parameters for a key number.
    std::function<void(TQVNQuery&, int)> Bind;
    // A row for a key number no row has yet, as VALUES.
    std::function<std::string(int)> NewRow;
    // Whether runs may go without the tree.
    bool Eligible;
    // Whether those runs read through the filter, never descending the key.
    bool Scans = false;
};

void BindInteger(TQVNQuery& query, int key) {
    platform::Param& param = query.Params().Items(0);
    if (key == kNull)
        param.Clear();
    else
        param.SetAsInteger(key);
}

void BindLarge(TQVNQuery& query, int key) {
    platform::Param& param = query.Params().Items(0);
    if (key == kNull)
        param.Clear();
    else
        param.SetAsLargeInt(int64_t{5000000000} + key);
}

void BindText(TQVNQuery& query, int key) {
    platform::Param& param = query.Params().Items(0);
    if (key == kNull)
        param.Clear();
    else
        param.SetAsString("k" + std::to_string(key));
}

// Odd keys bound as a text longer than the column: the key's index
// cannot take it, and the run reads through the filter instead.
void BindTextOddTooLong(TQVNQuery& query, int key) {
    platform::Param& param = query.Params().Items(0);
    if (key == kNull)
        param.Clear();
    else
        param.SetAsString("k" + std::to_string(key) + (key % 2 == 1 ? "-longer-than-the-column" : ""));
}

// Two-column key (a, b): b is the key number, a its parity.
void BindPair(TQVNQuery& query, int key) {
    for (int i = 0; i < query.ParamCount(); ++i) {
        platform::Param& param = query.Params().Items(i);
        if (key == kNull)
            param.Clear();
        else
            param.SetAsInteger(param.Name() == "a" ? key % 2 : key);
    }
}

std::string IntegerRow(int key) { return "(" + std::to_string(key) + ", 'new', NULL)"; }
std::string TextRow(int key) { return "('k" + std::to_string(key) + "', 'new', NULL)"; }
std::string PairRow(int key) { return "(" + std::to_string(key % 2) + ", " + std::to_string(key) + ", 'new')"; }
// The rows of the shapes keyed by text, and by two integer columns.
const char* const kTextRows = "INSERT INTO k VALUES ('k1', 'one', 10), ('k2', 'two', NULL), ('k3', NULL, 30), ('k5', 'five', 50)";
const char* const kPairRows = "INSERT INTO k VALUES (1, 1, 'one'), (0, 2, 'two'), (1, 3, NULL), (1, 5, 'five'), (0, 1, 'other')";

const Shape kShapes[] = {
    {"StarIntegerKey", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT * FROM k WHERE id = :id", BindInteger, IntegerRow, true},
    // A list of columns projects the base table's own cursor, and such a
    // table is not kept open between runs: every run goes through the tree.
    {"SomeColumns", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT n, id FROM k WHERE id = :id", BindInteger, IntegerRow, false},
    {"RenamedColumns", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT v AS word, id AS no, v FROM k WHERE id = :id", BindInteger, IntegerRow, false},
    {"ConstantFirst", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT * FROM k WHERE :id = id", BindInteger, IntegerRow, true},
    {"LargeIntKey", "CREATE TABLE k (id LARGEINT, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (5000000001, 'one', 10), (5000000002, 'two', NULL), (5000000003, NULL, 30), "
     "(5000000005, 'five', 50)",
     "SELECT * FROM k WHERE id = :id", BindLarge,
     [](int key) { return "(" + std::to_string(int64_t{5000000000} + key) + ", 'new', NULL)"; }, true},
    {"TextKey", "CREATE TABLE k (code VARCHAR(8), v VARCHAR(10), n INTEGER, PRIMARY KEY (code))",
     kTextRows,
     "SELECT * FROM k WHERE code = :id", BindText,
     TextRow, true},
    {"TwoColumnKey", "CREATE TABLE k (a INTEGER, b INTEGER, v VARCHAR(10), PRIMARY KEY (a, b))",
     kPairRows,
     "SELECT * FROM k WHERE a = :a AND b = :b", BindPair,
     PairRow, true},
    {"CharKey", "CREATE TABLE k (code CHAR(6), v VARCHAR(10), n INTEGER, PRIMARY KEY (code))",
     kTextRows,
     "SELECT * FROM k WHERE code = :id", BindText,
     TextRow, true},
    // The key's columns named in another order than the index's.
    {"TwoColumnKeyReversed", "CREATE TABLE k (a INTEGER, b INTEGER, v VARCHAR(10), PRIMARY KEY (a, b))",
     kPairRows,
     "SELECT * FROM k WHERE b = :b AND a = :a", BindPair,
     PairRow, true},
    {"TextKeyTooLongParam", "CREATE TABLE k (code VARCHAR(8), v VARCHAR(10), n INTEGER, PRIMARY KEY (code))",
     kTextRows,
     "SELECT * FROM k WHERE code = :id", BindTextOddTooLong,
     TextRow, true},
    // Eligible, but the filter holds more than one equality per key column:
    // read through the filter.
    {"KeyAndColumn", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT * FROM k WHERE id = :id AND v = 'one'", BindInteger, IntegerRow, true, true},
    {"KeyTwice", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT * FROM k WHERE id = :id AND id = 2", BindInteger, IntegerRow, true, true},
    // Not eligible: part of the key only, or a condition beside the key.
    {"KeyPrefixOnly", "CREATE TABLE k (a INTEGER, b INTEGER, v VARCHAR(10), PRIMARY KEY (a, b))",
     kPairRows,
     "SELECT * FROM k WHERE b = :b", BindPair,
     PairRow, false},
    {"ExtraCondition", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT * FROM k WHERE id = :id AND n > 0", BindInteger, IntegerRow, false},
    {"ComputedColumn", "CREATE TABLE k (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))",
     "INSERT INTO k VALUES (1, 'one', 10), (2, 'two', NULL), (3, NULL, 30), (5, 'five', 50)",
     "SELECT id, n + 1 AS m FROM k WHERE id = :id", BindInteger, IntegerRow, false},
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.Name; }

class PreparedKeyLookup : public ddltest::DDLFixture, public ::testing::WithParamInterface<Shape> {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        database->SetMultiUser(false);
    }

    std::unique_ptr<TQVNQuery> Query(const std::string& sql) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName("DB");
        query->SetSQLText(sql);
        return query;
    }

    // The table made afresh with the shape's rows.
    void FreshTable() {
        try {
            Exec("DROP TABLE k");
        } catch (const EQVNException&) {
        }
        Exec(GetParam().Create);
        Exec(GetParam().Rows);
    }

    // A run for each key, described; kept in Seen, in order.
    void Runs(TQVNQuery& query, const std::string& step, std::initializer_list<int> keys) {
        for (int key : keys) {
            GetParam().Bind(query, key);
            Seen.push_back(step + " key " + std::to_string(key) + ": " + Describe(query));
        }
    }

    struct Taken {
        uint64_t Runs = 0;
        uint64_t Descents = 0;
    };

    // One pass of the scenario Steps describe; the runs without the tree
    // it took, and how many of them descended the key's index.
    Taken Pass(bool Enabled, bool Descent, const std::function<void(TQVNQuery&)>& Steps) {
        LookupSwitch lookups(Enabled, Descent);
        FreshTable();
        std::unique_ptr<TQVNQuery> query = Query(GetParam().Select);
        query->Prepare();
        const uint64_t runs = QVNLookupTuning().Runs;
        const uint64_t descents = QVNLookupTuning().KeyRuns;
        Steps(*query);
        const Taken taken{QVNLookupTuning().Runs - runs, QVNLookupTuning().KeyRuns - descents};
        query.reset();
        return taken;
    }

    // The pass through the tree, the one with runs without it that descend
    // the key's index and the one whose runs read through the filter all
    // show the same; the runs without the tree and the descents were taken
    // exactly where the shape allows them.
    void ExpectSameBothWays(const std::function<void(TQVNQuery&)>& Steps) {
        Seen.clear();
        const Taken descending = Pass(true, true, Steps);
        std::vector<std::string> withDescents = std::move(Seen);
        Seen.clear();
        const Taken scanning = Pass(true, false, Steps);
        std::vector<std::string> withScans = std::move(Seen);
        Seen.clear();
        const Taken slow = Pass(false, true, Steps);
        EXPECT_EQ(slow.Runs, 0u);
        EXPECT_EQ(slow.Descents, 0u);
        EXPECT_EQ(scanning.Descents, 0u);
        EXPECT_EQ(descending.Runs, scanning.Runs);
        if (GetParam().Eligible) {
            EXPECT_GT(descending.Runs, 0u);
        } else {
            EXPECT_EQ(descending.Runs, 0u);
        }
        if (GetParam().Eligible && !GetParam().Scans)
            EXPECT_GT(descending.Descents, 0u);
        else
            EXPECT_EQ(descending.Descents, 0u);
        EXPECT_LE(descending.Descents, descending.Runs);
        ASSERT_EQ(withDescents.size(), Seen.size());
        ASSERT_EQ(withScans.size(), Seen.size());
        for (size_t i = 0; i < Seen.size(); ++i) {
            EXPECT_EQ(withDescents[i], Seen[i]);
            EXPECT_EQ(withScans[i], Seen[i]);
        }
    }

    std::unique_ptr<TQVNTable> Editor() {
        std::unique_ptr<TQVNTable> editor = Table("k");
        editor->Open();
        return editor;
    }

    std::vector<std::string> Seen;
};

INSTANTIATE_TEST_SUITE_P(Shapes, PreparedKeyLookup, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.Name; });

// Hits, misses, NULL and the same key again; then rows changed between runs
// by a component opened before them, which leaves the table open: the next
// runs read the change without the tree.
TEST_P(PreparedKeyLookup, RowsChangedBetweenRunsAreSeen) {
    ExpectSameBothWays([&](TQVNQuery& query) {
        std::unique_ptr<TQVNTable> editor = Editor();
        Runs(query, "as made", {1, 2, 2, 4, 3, kNull, 5, 1});
        editor->First();
        editor->Edit();
        editor->FieldByName("v").SetAsString("changed");
        editor->Post();
        Runs(query, "first row changed", {1, 2, 1, 4});
        editor->Last();
        editor->Delete();
        Runs(query, "last row deleted", {1, 5, 4, 3});
        editor->Close();
        Exec("INSERT INTO k VALUES " + GetParam().NewRow(4));
        Runs(query, "missing key inserted", {4, 1, 4, 6});
        Exec("UPDATE k SET v = 'upd'");
        Runs(query, "rows updated", {4, 2, 4});
        Exec("DELETE FROM k");
        Runs(query, "rows deleted", {4, 2, 1});
    });
}

// Changes of the table's structure between runs: each run after them
// answers as a query made afresh would, and later runs go without the
// tree again.
TEST_P(PreparedKeyLookup, StructureChangedBetweenRuns) {
    ExpectSameBothWays([&](TQVNQuery& query) {
        Runs(query, "as made", {1, 2, 4});
        Exec("ALTER TABLE k ADD (w INTEGER)");
        Runs(query, "column added", {1, 2, 3, 4});
        Exec("CREATE INDEX kv ON k (v)");
        Runs(query, "index created", {2, 1, 5});
        Exec("DROP INDEX k.kv");
        Runs(query, "index dropped", {5, 2, 1});
        Exec("ALTER TABLE k DROP w");
        Runs(query, "column dropped", {3, 1, 3});
        Exec("ALTER TABLE k DROP v");
        Runs(query, "selected column dropped", {1, 2});
        Exec("DROP TABLE k");
        Runs(query, "table dropped", {1, 2});
        Exec(GetParam().Create);
        Exec(GetParam().Rows);
        Runs(query, "made again", {2, 1, 2});
        Exec("DROP TABLE k");
        Exec("CREATE TABLE k (v VARCHAR(4), n VARCHAR(3), id INTEGER, code VARCHAR(8), a INTEGER, b INTEGER, "
             "PRIMARY KEY (id))");
        Exec("INSERT INTO k VALUES ('x', '1', 1, 'k1', 1, 1), ('y', '2', 2, 'k2', 0, 2)");
        Runs(query, "made again with other columns", {1, 2, 1, 3});
    });
}

// Rows of this session's open transaction are seen, before and after its
// end; a row inserted in it by a component open before the runs too.
TEST_P(PreparedKeyLookup, TransactionsBetweenRuns) {
    ExpectSameBothWays([&](TQVNQuery& query) {
        Runs(query, "as made", {1, 4});
        Exec("START TRANSACTION");
        Runs(query, "started", {1, 4});
        Exec("INSERT INTO k VALUES " + GetParam().NewRow(4));
        Runs(query, "uncommitted insert", {4, 1, 4});
        std::unique_ptr<TQVNTable> editor = Editor();
        Runs(query, "a component opened", {4, 1, 4});
        editor->Last();
        editor->Delete();
        Runs(query, "uncommitted delete by a component", {4, 5, 1});
        Exec("ROLLBACK");
        Runs(query, "rolled back", {4, 5, 1});
        database->StartTransaction();
        Runs(query, "started by the database", {1, 2});
        Exec("UPDATE k SET v = 'tx'");
        Runs(query, "updated in it", {1, 2, 1});
        database->Commit();
        Runs(query, "committed", {2, 1});
        editor->Close();
    });
}

// A change of the query's database or of the statement's text between
// runs, and an exclusive open by another component of this process.
TEST_P(PreparedKeyLookup, QuerySettingsChangedBetweenRuns) {
    // Another database holding the table with other rows.
    const std::string second = folder.File("second.qvn");
    ddltest::CreateDatabaseFile(second);
    auto* other = new TQVNDatabase(owner.get());
    other->SetDatabaseName("DB2");
    other->SetDatabaseFileName(second);
    for (const std::string& sql : {std::string(GetParam().Create), "INSERT INTO k VALUES " + GetParam().NewRow(2)}) {
        std::unique_ptr<TQVNQuery> make = Query(sql);
        make->SetDatabaseName("DB2");
        make->ExecSQL();
    }
    ExpectSameBothWays([&](TQVNQuery& query) {
        Runs(query, "as made", {1, 2});
        // A prepared query keeps its database: it is unprepared for another.
        query.UnPrepare();
        query.SetDatabaseName("DB2");
        query.Prepare();
        Runs(query, "other database", {2, 1, 2, 1});
        query.UnPrepare();
        query.SetDatabaseName("DB");
        query.Prepare();
        Runs(query, "back", {1, 2, 1});
        // A parameter bound with another type: the statement is parsed
        // again, and a value that converts otherwise never takes the plan.
        for (const double value : {2.5, 2.0}) {
            query.Params().Items(0).SetAsFloat(value);
            Seen.push_back("float " + std::to_string(value) + ": " + Describe(query));
        }
        Runs(query, "bound as before", {2, 1, 2});
        Seen.push_back(ddltest::OpenExclusively(database->SessionName(), "k"));
        Runs(query, "after an exclusive open", {1, 2});
        query.SetSQLText(std::string(GetParam().Select) + " AND 1 = 1");
        Runs(query, "text changed", {1, 2, 1});
    });
}

// A database shared with other processes leaves no table open between runs:
// every run goes through the tree and sees another process's changes.
TEST(PreparedKeyLookupMultiUser, AnotherProcessAltersTheTableBetweenRuns) {
    for (const bool enabled : {true, false}) {
        LookupSwitch lookups(enabled);
        QVNEngineStartUp();
        ddltest::TempDir folder;
        const std::string path = folder.File("multi.qvn");
        ddltest::CreateDatabaseFile(path);
        {
            platform::Component owner(nullptr);
            auto* database = new TQVNDatabase(&owner);
            database->SetDatabaseName("DB");
            database->SetDatabaseFileName(path);
            database->SetMultiUser(true);
            std::unique_ptr<TQVNQuery> exec = ddltest::PreparedQuery(
                "CREATE TABLE k (id INTEGER, v VARCHAR(10), PRIMARY KEY (id))");
            exec->ExecSQL();
            exec = ddltest::PreparedQuery("INSERT INTO k VALUES (1, 'one'), (2, 'two')");
            exec->ExecSQL();
            std::unique_ptr<TQVNQuery> query = ddltest::PreparedQuery("SELECT * FROM k WHERE id = :id");
            const uint64_t before = QVNLookupTuning().Runs;
            std::vector<std::string> seen;
            for (int key : {1, 2, 1}) {
                BindInteger(*query, key);
                seen.push_back(Describe(*query));
            }
            EXPECT_EQ(RunWorker("exec " + Quoted(path) + " \"ALTER TABLE k ADD (w INTEGER)\"").rfind("done", 0), 0u);
            for (int key : {1, 2, 1}) {
                BindInteger(*query, key);
                seen.push_back(Describe(*query));
            }
            EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " k"), "exclusive\n");
            EXPECT_EQ(QVNLookupTuning().Runs, before);
            EXPECT_NE(seen[0].find("rows 1|one"), std::string::npos) << seen[0];
            EXPECT_EQ(seen[0].find("[W"), std::string::npos) << seen[0];
            EXPECT_NE(seen[3].find("rows 1|one|<null>"), std::string::npos) << seen[3];
            EXPECT_EQ(seen[3], seen[5]);
            query.reset();
            exec.reset();
        }
        QVNEngineEnd();
    }
}

// Between runs without the tree the table is free: another component of
// this process opens it for itself alone, and another process finds the
// file as it would with no run before.
class PreparedKeyLookupIdle : public ddltest::DDLFixture {};

TEST_F(PreparedKeyLookupIdle, LeavesTheTableFreeBetweenRuns) {
    database->SetMultiUser(false);
    Exec("CREATE TABLE k (id INTEGER, v VARCHAR(10), PRIMARY KEY (id))");
    Exec("INSERT INTO k VALUES (1, 'one'), (2, 'two')");
    const std::string fresh = RunWorker("exclusive " + Quoted(path) + " k");
    std::unique_ptr<TQVNQuery> query = ddltest::PreparedQuery("SELECT * FROM k WHERE id = :id");
    const uint64_t before = QVNLookupTuning().Runs;
    for (int key : {1, 2, 1}) {
        BindInteger(*query, key);
        ASSERT_EQ(Describe(*query).rfind("count 1 ", 0), 0u);
    }
    EXPECT_EQ(QVNLookupTuning().Runs, before + 2);
    EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " k"), fresh);
    for (int key : {2, 1}) {
        BindInteger(*query, key);
        ASSERT_EQ(Describe(*query).rfind("count 1 ", 0), 0u);
    }
    EXPECT_EQ(ddltest::OpenExclusively(database->SessionName(), "k").rfind("open ", 0), 0u);
}

}  // namespace
