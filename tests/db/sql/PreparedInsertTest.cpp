// A prepared INSERT run again and again must store what a statement made
// afresh for each run stores: the same rows and autoinc values, the same
// RowsAffected, the same error at the same row, whatever changed between the
// runs (the table altered or made again here or by another process, a
// transaction rolled back, the database moved to another file); and between
// runs it holds nothing that keeps another process from taking the table.
//
// Each step runs the same values through a statement prepared once on table
// p and through a fresh statement on table q, which every change treats as
// it treats p: the two tables must end alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLModify.h"
#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Outcome;
using ddltest::Quoted;
using ddltest::RunWorker;

constexpr const char* kNull = "<null>";

// The values of one run; kNull binds NULL, digits bind an integer.
struct Values {
    std::string Id, V, N;
};

// :m is the id plus 1000; other parameters keep their values.
void Bind(TQVNQuery& query, const Values& values) {
    for (int i = 0; i < query.ParamCount(); ++i) {
        platform::Param& param = query.Params().Items(i);
        if (param.Name() == "m") {
            param.SetAsInteger(std::stoi(values.Id) + 1000);
            continue;
        }
        if (param.Name() != "id" && param.Name() != "v" && param.Name() != "n") continue;
        const std::string& value = param.Name() == "id" ? values.Id : param.Name() == "v" ? values.V : values.N;
        if (value == kNull)
            param.Clear();
        else if (value.find_first_not_of("0123456789") == std::string::npos)
            param.SetAsInteger(std::stoi(value));
        else
            param.SetAsString(value);
    }
}

// "rows <n>" or "error <code>".
std::string RunWith(TQVNQuery& query, const Values& values) {
    Bind(query, values);
    try {
        query.ExecSQL();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    return "rows " + std::to_string(query.RowsAffected());
}

class PreparedInsert : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        database->SetMultiUser(MultiUser());
        for (const char* table : {"p", "q"})
            Exec(std::string("CREATE TABLE ") + table +
                 " (a AUTOINC, id INTEGER, v VARCHAR(6) NOT NULL, n SMALLINT, PRIMARY KEY (id), INDEX vi (v))");
        insert = Query(InsertInto("p"));
        insert->Prepare();
    }

    void TearDown() override {
        QVNSetInsertTargetStaysOpen(true);
        insert.reset();
        DDLFixture::TearDown();
    }
    virtual bool MultiUser() const { return true; }

    // The VALUES rows of the statements the test runs.
    virtual std::string ValuesRows() const { return "(:id, :v, :n), (:id + 1000, :v, :n * 2)"; }
    std::string InsertInto(const std::string& table) const {
        return "INSERT INTO " + table + " (id, v, n) VALUES " + ValuesRows();
    }

    std::unique_ptr<TQVNQuery> Query(const std::string& sql) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName("DB");
        query->SetSessionName(database->SessionName());
        query->SetSQLText(sql);
        return query;
    }

    std::string Content(const std::string& table) {
        std::unique_ptr<TQVNQuery> select = Query("SELECT * FROM " + table + " ORDER BY id");
        return Outcome(*select);
    }

    // Runs rows of values through the prepared statement on p and fresh
    // ones on q; ids are offset by base so that each step's rows are new.
    void ExpectSameAsFresh(const std::string& step, int base) {
        auto id = [base](int k) { return std::to_string(base + k); };
        const std::vector<Values> runs = {
            {id(1), "a", "5"},
            {id(2), kNull, "6"},        // NOT NULL refused at the first row
            {id(1), "b", "7"},          // the key taken
            {id(3), "c", "20000"},      // twice is past SMALLINT at the second row
            {id(4), "d", "x"},          // no number
            {id(5), "e", kNull},
            {id(6), "f", "40000"},      // past SMALLINT at the first row
            {id(7), "g", "9"},
        };
        for (const Values& values : runs) {
            std::unique_ptr<TQVNQuery> fresh = Query(InsertInto("q"));
            const std::string ran = RunWith(*insert, values);
            EXPECT_EQ(ran, RunWith(*fresh, values))
                << step << ": " << values.Id << ", " << values.V << ", " << values.N;
        }
        EXPECT_EQ(Content("p"), Content("q")) << step;
        ASSERT_TRUE(insert->Prepared()) << step;
    }

    // Another process's statement on the same file, for both tables.
    void OtherProcessOnBoth(const std::string& sqlBefore, const std::string& sqlAfter, const std::string& answer) {
        for (const char* table : {"p", "q"})
            ASSERT_EQ(RunWorker("exec " + Quoted(path) + " \"" + sqlBefore + table + sqlAfter + "\""), answer);
    }
    void ExecOnBoth(const std::string& sqlBefore, const std::string& sqlAfter) {
        for (const char* table : {"p", "q"}) Exec(sqlBefore + table + sqlAfter);
    }

    std::unique_ptr<TQVNQuery> insert;
};

// Rows of other kinds: values of one token each, which a run takes into
// the last run's parse where the parameters keep their types.
class PreparedInsertRows : public PreparedInsert, public ::testing::WithParamInterface<const char*> {
protected:
    std::string ValuesRows() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Rows, PreparedInsertRows,
                         ::testing::Values("(:id, :v, :n), (:id + 1000, :v, :n * 2)",
                                           "(:id, :v, :n), (:m, 'k', 12)",
                                           "(:m, 'k', NULL), (:id, :v, :n)"));

// The target of a run goes back, closed, to the statement, and the next run
// opens that component again; in between another process can open the table
// for itself alone, whether the run succeeded or failed.
TEST_F(PreparedInsert, TheTargetGoesBackClosedAndServesTheNextRun) {
    for (int k = 1; k <= 3; ++k) {
        const Values values{std::to_string(k), "v", std::to_string(k)};
        EXPECT_EQ(RunWith(*insert, values), "rows 2");
        EXPECT_EQ(insert->StmtHandle()->KeptTables().Count(), 1u);
        EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n") << k;
    }
    EXPECT_EQ(RunWith(*insert, {"1", "w", "1"}).rfind("error ", 0), 0u);
    EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n");
    EXPECT_EQ(Content("p"), "1|1|v|1;3|2|v|2;5|3|v|3;2|1001|v|2;4|1002|v|4;6|1003|v|6;");
}

// A table named by a parameter is the one each run's value names.
TEST_F(PreparedInsert, ATableNamedByAParameterFollowsItsValue) {
    std::unique_ptr<TQVNQuery> into = Query("INSERT INTO :t (id, v, n) VALUES (:id, :v, :n)");
    into->Prepare();
    int id = 0;
    for (const char* table : {"p", "p", "q", "p", "q", "q"}) {
        into->ParamByName("t").SetAsString(table);
        EXPECT_EQ(RunWith(*into, {std::to_string(++id), "w", "1"}), "rows 1") << id;
    }
    const std::string p = Content("p"), q = Content("q");
    EXPECT_EQ(std::count(p.begin(), p.end(), ';'), 3) << p;
    EXPECT_EQ(std::count(q.begin(), q.end(), ';'), 3) << q;
}

// What the kept target learnt of its table serves a run only while the
// table's stored definitions are the same.
TEST_P(PreparedInsertRows, EachRunStoresWhatAFreshStatementStoresAcrossChangesOfDefinitionAndFile) {
    const std::string otherPath = folder.File("other.qvn");
    ddltest::CreateDatabaseFile(otherPath);
    for (const char* table : {"p", "q"})
        ASSERT_EQ(RunWorker("exec " + Quoted(otherPath) + " \"CREATE TABLE " + table +
                            " (v VARCHAR(3), n FLOAT, id INTEGER, PRIMARY KEY (id))\""),
                  "done 0\n");
    auto session = std::make_unique<TQVNSession>(nullptr);
    session->SetSessionName("OTHER");
    // The database component, closed, moves to a session or a file; the
    // statements, unprepared by the close, follow it.
    auto moveDatabase = [&](const std::string& sessionName, const std::string& file) {
        database->Close();
        database->SetSessionName(sessionName);
        database->SetDatabaseFileName(file);
        insert->SetSessionName(sessionName);
        insert->Prepare();
    };

    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"as made", [] {}},
        {"a column added", [&] { ExecOnBoth("ALTER TABLE ", " ADD (z INTEGER)"); }},
        {"the column n dropped by another process",
         [&] { OtherProcessOnBoth("ALTER TABLE ", " DROP n", "done 0\n"); }},
        {"n added again as INTEGER by another process",
         [&] { OtherProcessOnBoth("ALTER TABLE ", " ADD (n INTEGER)", "done 0\n"); }},
        {"dropped and made again with another layout",
         [&] {
             ExecOnBoth("DROP TABLE ", "");
             ExecOnBoth("CREATE TABLE ", " (n VARCHAR(8), v VARCHAR(2), id SMALLINT, a AUTOINC, PRIMARY KEY (id))");
         }},
        {"made again by another process",
         [&] {
             OtherProcessOnBoth("DROP TABLE ", "", "done 0\n");
             OtherProcessOnBoth("CREATE TABLE ", " (id INTEGER, v VARCHAR(6) NOT NULL, n SMALLINT, PRIMARY KEY (id))",
                                "done 0\n");
         }},
        {"the database in another session", [&] { moveDatabase("OTHER", path); }},
        {"the database on another file", [&] { moveDatabase("OTHER", otherPath); }},
        {"the database back on its own file", [&] { moveDatabase("", path); }},
    };
    int base = 0;
    for (const auto& [step, change] : changes) {
        change();
        ExpectSameAsFresh(step, base += 100);
    }
}

// Rows a run stored in a transaction that rolled back are gone, and the next
// runs store, number and refuse rows as fresh statements do.
TEST_P(PreparedInsertRows, RunsAfterARollbackStoreWhatAFreshStatementStores) {
    ExpectSameAsFresh("before", 100);
    const std::string before = Content("p");
    Exec("START TRANSACTION");
    ExpectSameAsFresh("in the transaction", 200);
    Exec("ROLLBACK");
    EXPECT_EQ(Content("p"), before);
    EXPECT_EQ(Content("q"), before);
    ExpectSameAsFresh("rolled back", 200);
    Exec("START TRANSACTION");
    ExpectSameAsFresh("committed", 300);
    Exec("COMMIT");
    EXPECT_EQ(Content("p"), Content("q"));
}

// A processor keeps closed targets across texts; when its database moves to
// another file holding a table of the same name with another layout, the
// next INSERT stores by that table's own layout.
TEST_F(PreparedInsert, AKeptTargetFollowsItsDatabaseToAnotherFile) {
    const std::string otherPath = folder.File("other.qvn");
    ddltest::CreateDatabaseFile(otherPath);
    ASSERT_EQ(RunWorker("exec " + Quoted(otherPath) + " \"CREATE TABLE p (n VARCHAR(4), id FLOAT, PRIMARY KEY (id))\""),
              "done 0\n");
    Exec("INSERT INTO p (id, v, n) VALUES (1, 'a', 2)");
    ASSERT_EQ(processor->KeptTables().Count(), 1u);
    database->Close();
    database->SetDatabaseFileName(otherPath);
    Exec("INSERT INTO p (id, n) VALUES (1.5, 'bb')");
    EXPECT_EQ(processor->RowsAffected(), 1);
    EXPECT_EQ(Content("p"), "bb|1.5;");
    EXPECT_EQ(RunWorker("rows " + Quoted(otherPath) + " p n"), "bb\n");
}

// A run inside a single-user transaction leaves its target open for the
// next run. Whatever comes between two runs (another statement, another
// component, another process, the transaction's end) must find the table as
// a statement that closed its target would have left it: each scenario runs
// once with targets closed after every run and once left open, and the two
// transcripts must agree step by step.
class PreparedInsertLeftOpen : public PreparedInsert, public ::testing::WithParamInterface<bool> {
protected:
    bool MultiUser() const override { return GetParam(); }
    // Values of one token each: only such a statement runs again.
    std::string ValuesRows() const override { return "(:id, :v, :n), (:m, 'k', 12)"; }

    // One step's outcome: "rows <n>", "error <code>", or a worker's answer.
    std::string Step(const std::string& sql) {
        try {
            Exec(sql);
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError);
        } catch (const platform::Exception& e) {
            return "error " + e.Message();
        }
        return "done " + std::to_string(processor->RowsAffected());
    }
    // Starts p afresh, then runs the prepared INSERT on p inside a
    // transaction, with Between after its second run, and ends the
    // transaction by End.
    std::string Scenario(const std::string& between, const std::function<std::string()>& Between,
                         const std::string& end) {
        if (Step("ROLLBACK").rfind("done", 0) == 0) ADD_FAILURE() << "a transaction was left running";
        Step("DROP TABLE p");
        Exec("CREATE TABLE p (a AUTOINC, id INTEGER, v VARCHAR(6) NOT NULL, n SMALLINT, PRIMARY KEY (id), INDEX vi (v))");
        Exec("INSERT INTO p (id, v, n) VALUES (900, 'z', 1)");
        insert->Prepare();
        std::string out = Step("START TRANSACTION") + ";";
        const std::vector<Values> before = {{"1", "a", "5"}, {"2", "b", "6"}};
        const std::vector<Values> after = {
            {"3", "c", "7"},
            {"1", "d", "8"},            // the key taken
            {"4", kNull, "9"},          // NOT NULL refused at the first row
            {"5", "e", "20000"},        // past SMALLINT at the second row
            {"6", "f", kNull},
            {"7", "g", "10"},
        };
        for (const Values& values : before) out += RunWith(*insert, values) + ";";
        out += between + ": " + Between() + ";";
        for (const Values& values : after) out += RunWith(*insert, values) + ";";
        out += Step(end) + ";";
        return out + Content("p") + "|" + Rows("p", "id");
    }
    void ExpectSameEitherWay(const std::string& between, const std::function<std::string()>& Between) {
        for (const char* end : {"COMMIT", "ROLLBACK"}) {
            QVNSetInsertTargetStaysOpen(false);
            const std::string closed = Scenario(between, Between, end);
            QVNSetInsertTargetStaysOpen(true);
            EXPECT_EQ(Scenario(between, Between, end), closed) << between << ", " << end;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Users, PreparedInsertLeftOpen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MultiUser" : "SingleUser";
                         });

TEST_P(PreparedInsertLeftOpen, RunsStoreAndFailAsRunsThatCloseTheirTarget) {
    ExpectSameEitherWay("nothing", [] { return std::string(); });
}

TEST_P(PreparedInsertLeftOpen, StatementsBetweenRunsSeeWhatTheyWouldSee) {
    const std::vector<std::string> between = {
        "SELECT COUNT(*) FROM p",
        "INSERT INTO p (id, v, n) VALUES (50, 'x', 1)",
        "INSERT INTO p (id, v, n) VALUES (1, 'x', 1)",
        "DELETE FROM p WHERE id = 2",
        "ALTER TABLE p ADD (z INTEGER)",
        "CREATE INDEX ni ON p (n)",
        "DROP TABLE p",
        "TRUNCATE TABLE p",
        "COMMIT",
        "ROLLBACK",
    };
    for (const std::string& sql : between) ExpectSameEitherWay(sql, [&] { return Step(sql); });
    ExpectSameEitherWay("COMMIT and a new transaction", [&] { return Step("COMMIT") + Step("START TRANSACTION"); });
    for (bool commit : {true, false})
        ExpectSameEitherWay(commit ? "the component's commit" : "the component's rollback", [&] {
            commit ? database->Commit() : database->Rollback();
            database->StartTransaction();
            return std::string("done");
        });
    ExpectSameEitherWay("DROP and CREATE", [&] {
        return Step("DROP TABLE p") + Step("CREATE TABLE p (id INTEGER, v VARCHAR(2), n INTEGER, PRIMARY KEY (id))");
    });
    // The named columns at other places and of other types: a run must find
    // each by its name again, not where the last run found it.
    ExpectSameEitherWay("v moved to the end", [&] {
        return Step("ALTER TABLE p DROP v") + Step("ALTER TABLE p ADD (v INTEGER)");
    });
    ExpectSameEitherWay("made again in another order", [&] {
        return Step("DROP TABLE p") + Step("CREATE TABLE p (n VARCHAR(4), v SMALLINT, id INTEGER, PRIMARY KEY (id))");
    });
}

// Components of this process and other processes between the runs: an
// exclusive open and a structure change find the table as free as a run
// that closes its target leaves it.
TEST_P(PreparedInsertLeftOpen, OthersBetweenRunsFindTheTableAsFree) {
    ExpectSameEitherWay("an exclusive component",
                        [&] { return ddltest::OpenExclusively(database->SessionName(), "p"); });
    ExpectSameEitherWay("an index added by a component", [&] {
        TQVNTable table(nullptr);
        table.SetDatabaseName("DB");
        table.SetSessionName(database->SessionName());
        table.SetTableName("p");
        try {
            table.AddIndex("ni", "n", {});
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError);
        }
        return std::string("added");
    });
    // Multi-user, another process waits out the transaction's locks either
    // way; the target is never left open there.
    if (MultiUser()) return;
    ExpectSameEitherWay("another process's exclusive open",
                        [&] { return RunWorker("exclusive " + Quoted(path) + " p"); });
    ExpectSameEitherWay("another process's insert", [&] {
        return RunWorker("exec " + Quoted(path) + " \"INSERT INTO p (id, v, n) VALUES (60, 'w', 1)\"");
    });
}

// Left open, the target is not in the processor's pool of closed ones;
// multi-user, outside a transaction or with the switch off, it goes back
// closed after every run.
TEST_P(PreparedInsertLeftOpen, OnlyASingleUserTransactionLeavesTheTargetOpen) {
    const size_t leftOpen = MultiUser() ? 1u : 0u;
    const auto pooled = [&] { return insert->StmtHandle()->KeptTables().Count(); };
    EXPECT_EQ(RunWith(*insert, {"1", "a", "1"}), "rows 2");
    EXPECT_EQ(pooled(), 1u);
    Exec("START TRANSACTION");
    EXPECT_EQ(RunWith(*insert, {"2", "a", "1"}), "rows 2");
    EXPECT_EQ(pooled(), leftOpen);
    EXPECT_EQ(RunWith(*insert, {"3", "a", "1"}), "rows 2");
    EXPECT_EQ(pooled(), leftOpen);
    Exec("COMMIT");
    EXPECT_EQ(RunWith(*insert, {"4", "a", "1"}), "rows 2");
    EXPECT_EQ(pooled(), 1u);
    Exec("START TRANSACTION");
    EXPECT_EQ(RunWith(*insert, {"5", "a", "1"}), "rows 2");
    EXPECT_EQ(pooled(), leftOpen);
    QVNSetInsertTargetStaysOpen(false);
    EXPECT_EQ(RunWith(*insert, {"6", "a", "1"}), "rows 2");
    EXPECT_EQ(pooled(), 1u);
    Exec("ROLLBACK");
    EXPECT_EQ(Outcome(*Query("SELECT id FROM p ORDER BY id")), "1;2;3;4;1001;1002;1003;1004;");
}

// An INSERT into a memory table in a transaction runs as one that closes
// its target after every run.
TEST_P(PreparedInsertLeftOpen, AMemoryTableTargetStoresAsAFreshOne) {
    std::string transcript[2];
    for (int open = 0; open < 2; ++open) {
        QVNSetInsertTargetStaysOpen(open == 1);
        Exec("CREATE TABLE MEMORY m (id INTEGER, v VARCHAR(6) NOT NULL, PRIMARY KEY (id))");
        std::unique_ptr<TQVNQuery> into = Query("INSERT INTO MEMORY m (id, v) VALUES (:id, :v)");
        into->Prepare();
        Exec("START TRANSACTION");
        for (const Values& values : std::vector<Values>{{"1", "a", ""}, {"1", "b", ""}, {"2", kNull, ""}, {"3", "c", ""}})
            transcript[open] += RunWith(*into, values) + ";";
        Exec("SELECT * FROM MEMORY m");
        transcript[open] += RunWith(*into, {"4", "d", ""}) + ";";
        Exec("COMMIT");
        transcript[open] += Content("MEMORY m");
        into.reset();
        Exec("DROP TABLE MEMORY m");
    }
    EXPECT_EQ(transcript[1], transcript[0]);
}

}  // namespace
