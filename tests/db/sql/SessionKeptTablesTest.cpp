// Base-table components that a query's statements closed go to the query's
// session when the query goes, and a new query of that session opens one of
// them instead of making its own. A new query must still answer as one that
// found nothing kept: whatever changed the table in between (a column, an
// index, the table dropped and made again, renamed, changed by another
// process) shows at once, and a component kept for one session or database
// never serves another. A kept component is closed: it holds no table open
// that an exclusive open, here or in another process, would meet. The keep
// empties when its session or one of the session's databases closes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Quoted;
using ddltest::RunWorker;

constexpr const char* kText = "SELECT * FROM p WHERE id > 1";

// Everything an open table component tells of its table's definition, in
// one line: what a kept component's lists would get wrong.
std::string Describe(TQVNTable& Table) {
    std::string out = "fields";
    platform::FieldDefs& defs = Table.GetFieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        const platform::FieldDef& def = defs.Items(i);
        out += " " + def.Name + ":" + std::to_string(def.DataType) + ":" + std::to_string(def.Size) +
               (def.Required ? ":req" : "");
    }
    out += " | adv";
    const TQVNAdvFieldDefs& adv = Table.AdvFieldDefs();
    for (int32_t i = 0; i < adv.Count(); ++i) {
        const TQVNAdvFieldDef* def = adv.GetDef(i);
        out += " " + def->Name + ":" + std::to_string(def->DataType) + ":" + std::to_string(def->Size);
    }
    out += " | engine";
    const TQVNFieldDefs& engine = Table.QVNFieldDefs();
    for (int32_t i = 0; i < engine.Count(); ++i) {
        const TQVNFieldDef* def = engine.GetFieldDef(i);
        out += " " + def->Name.str() + ":" + std::to_string(def->BaseFieldType) + ":" + std::to_string(def->FieldSize) +
               "@" + std::to_string(def->MemoryOffset);
    }
    out += " | indexes";
    platform::IndexDefs& indexes = Table.GetIndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
        const platform::IndexDef& def = indexes.Items(i);
        out += " " + def.Name + "(" + def.Fields + "/" + def.DescFields + "/" + def.CaseInsFields +
               "):" + std::to_string(def.Options);
    }
    out += " | adv indexes";
    const TQVNAdvIndexDefs& advIndexes = Table.AdvIndexDefs();
    for (int32_t i = 0; i < advIndexes.Count(); ++i) {
        const TQVNAdvIndexDef* def = advIndexes.GetDef(i);
        out += " " + def->Name + "(" + def->Fields + "/" + def->DescFields + "/" + def->CaseInsFields +
               "):" + std::to_string(def->Options);
    }
    out += " | rows " + std::to_string(Table.RecordCount());
    return out;
}

// A query's columns (name and type) and rows, or its error's code.
std::string Answer(TQVNQuery& Query) {
    try {
        Query.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    std::string out;
    for (int i = 0; i < Query.FieldCount(); ++i)
        out += Query.Fields(i).FieldName() + ":" + std::to_string(Query.Fields(i).DataType()) + " ";
    out += "=";
    for (; !Query.Eof(); Query.Next()) {
        out += " ";
        for (int i = 0; i < Query.FieldCount(); ++i)
            out += (i ? "|" : "") + (Query.Fields(i).IsNull() ? std::string("<null>") : Query.Fields(i).AsString());
    }
    Query.Close();
    return out;
}

// Puts a taken component back in its session's keep.
void PutBack(std::unique_ptr<TQVNTable> Table) {
    if (!Table) return;
    TQVNKeptTables holder;
    holder.Keep(std::move(Table));
    QVNKeepBaseTables(holder);
}

// The component layer with "DB" on a database file shared with other
// processes; the table p lives in memory or in that file as the parameter
// says (true: memory).
class SessionKeptTables : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        QVNEngineStartUp();
        path = folder.File("kept.qvn");
        ddltest::CreateDatabaseFile(path);
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
        database->SetMultiUser(true);
        Exec("CREATE TABLE p (id INTEGER NOT NULL, v VARCHAR(10), n INTEGER, PRIMARY KEY (id), INDEX pn (n))");
        Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    }
    void TearDown() override {
        owner.reset();
        QVNEngineEnd();
    }

    bool InMemory() const { return GetParam(); }
    std::string DatabaseName() const { return InMemory() ? "MEMORY" : "DB"; }

    std::unique_ptr<TQVNQuery> Query(const std::string& sql) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName(DatabaseName());
        query->SetSQLText(sql);
        return query;
    }
    void Exec(const std::string& sql) { Query(sql)->ExecSQL(); }
    // A new query object's answer; the query goes before this returns.
    std::string Ask(const std::string& sql) { return Answer(*Query(sql)); }
    // The answer of a new query that finds nothing kept for p: what p holds
    // aside is put back afterwards, the fresh query's own component dropped.
    std::string AskFresh(const std::string& sql) {
        std::unique_ptr<TQVNTable> aside = TakeKept("p");
        const std::string answer = Ask(sql);
        TakeKept("p");
        PutBack(std::move(aside));
        return answer;
    }
    std::unique_ptr<TQVNTable> TakeKept(const std::string& table) {
        return QVNTakeKeptBaseTable(DefaultSession()->SessionName(), DatabaseName(), table, InMemory());
    }
    // The kept component of p, left where it is; nil when none.
    TQVNTable* PeekKept() {
        std::unique_ptr<TQVNTable> table = TakeKept("p");
        TQVNTable* seen = table.get();
        PutBack(std::move(table));
        return seen;
    }
    static size_t KeptCount() { return QVNKeptBaseTableCount(DefaultSession()); }

    // A new component of p, opened and described.
    std::string DescribeNew() {
        TQVNTable table(nullptr);
        table.SetDatabaseName(DatabaseName());
        table.SetTableName("p");
        table.Open();
        return Describe(table);
    }
    // The kept component of p, opened, described and closed as a statement
    // closes it, back in the keep.
    std::string DescribeKept() {
        std::unique_ptr<TQVNTable> table = TakeKept("p");
        if (!table) return "none kept";
        table->Open();
        const std::string described = Describe(*table);
        table->CloseKeepingDefinitions();
        PutBack(std::move(table));
        return described;
    }

    ddltest::TempDir folder;
    std::string path;
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
};

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, SessionKeptTables, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Memory" : "File"; });

TEST_P(SessionKeptTables, ANewQueryOpensTheComponentTheLastQueryClosed) {
    const std::string first = Ask(kText);
    EXPECT_EQ(first, "id:3 v:1 n:3 = 2|b|20 3|c|30");
    ASSERT_EQ(KeptCount(), 1u);
    TQVNTable* kept = PeekKept();
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->Active());
    // Each new query takes it, leaving none while it runs, and gives it back.
    for (const char* text : {kText, "SELECT * FROM p WHERE n >= 20", "SELECT COUNT(*) FROM p"}) {
        std::unique_ptr<TQVNQuery> query = Query(text);
        query->Open();
        EXPECT_EQ(PeekKept(), nullptr) << text;
        query->Close();
        query.reset();
        EXPECT_EQ(PeekKept(), kept) << text;
    }
    EXPECT_EQ(PeekKept(), kept);
    EXPECT_EQ(Ask(kText), first);
    EXPECT_EQ(DescribeKept(), DescribeNew());
}

// Each change, made between a query that closed p and a new query of the
// same session, shows in the new query's columns and rows and in what the
// kept component shows of p's fields and indexes, as it would to a query and
// a component made afresh.
TEST_P(SessionKeptTables, EveryChangeOfTheTableShowsToTheNextNewQuery) {
    struct Change {
        const char* Name;
        std::vector<std::string> Statements;
        // Run by another process on the file (tables in the file only).
        bool ByOtherProcess;
    };
    const std::vector<Change> changes = {
        {"a column added", {"ALTER TABLE p ADD (w INTEGER)", "UPDATE p SET w = id * 7"}, false},
        {"a column dropped", {"ALTER TABLE p DROP v"}, false},
        {"a column's type changed", {"ALTER TABLE p MODIFY (n VARCHAR(6))"}, false},
        {"an index made", {"CREATE INDEX pw ON p (w DESC)"}, false},
        {"an index dropped", {"DROP INDEX p.pn"}, false},
        {"rows changed",
         {"DELETE FROM p WHERE id >= 2", "INSERT INTO p (id, n, w) VALUES (9, 'nine', 99)", "DELETE FROM p WHERE id = 1"},
         false},
        {"dropped and made again with other columns",
         {"DROP TABLE p", "CREATE TABLE p (f FLOAT, id INTEGER NOT NULL, s VARCHAR(4), PRIMARY KEY (id), INDEX ps (s))",
          "INSERT INTO p VALUES (1.5, 1, 'x'), (2.5, 2, 'y'), (3.5, 3, NULL)"},
         false},
        {"renamed away and another renamed in its place",
         {"ALTER TABLE p RENAME TO gone", "CREATE TABLE q (id INTEGER NOT NULL, d DATE, PRIMARY KEY (id))",
          "INSERT INTO q VALUES (2, '2024-01-02'), (5, '2024-05-06')", "ALTER TABLE q RENAME TO p"},
         false},
        {"the table emptied", {"DELETE FROM p"}, false},
        {"a column added by another process", {"ALTER TABLE p ADD (z VARCHAR(3))", "INSERT INTO p (id, z) VALUES (4, 'zz')"},
         true},
        {"made again by another process",
         {"DROP TABLE p", "CREATE TABLE p (id INTEGER, v VARCHAR(10), PRIMARY KEY (id))",
          "INSERT INTO p VALUES (2, 'b'), (3, 'c')"},
         true},
        {"dropped", {"DROP TABLE p"}, false},
    };
    ASSERT_NE(Ask(kText).find(" = "), std::string::npos);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.Name);
        if (change.ByOtherProcess && InMemory()) continue;
        ASSERT_NE(PeekKept(), nullptr);
        const std::string before = DescribeKept();
        for (const std::string& sql : change.Statements) {
            if (change.ByOtherProcess)
                ASSERT_EQ(RunWorker("exec " + Quoted(path) + " \"" + sql + "\"").rfind("done ", 0), 0u) << sql;
            else
                Exec(sql);
        }
        const std::string fresh = AskFresh(kText);
        EXPECT_EQ(Ask(kText), fresh);
        if (fresh.rfind("error", 0) == 0) continue;
        const std::string after = DescribeKept();
        EXPECT_EQ(after, DescribeNew());
        EXPECT_NE(after, before);
    }
}

// The same table name in another database of the session, or in another
// session, is another table: its component is never taken for this one.
TEST_P(SessionKeptTables, AComponentServesOnlyItsOwnSessionAndDatabase) {
    const std::string otherPath = folder.File("other.qvn");
    ddltest::CreateDatabaseFile(otherPath);
    auto* other = new TQVNDatabase(owner.get());
    other->SetDatabaseName("DB2");
    other->SetDatabaseFileName(otherPath);
    other->SetMultiUser(true);
    auto onOther = [&](const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB2");
        query.SetSQLText(sql);
        if (sql.rfind("SELECT", 0) == 0) return Answer(query);
        query.ExecSQL();
        return std::string();
    };
    onOther("CREATE TABLE p (id INTEGER, w VARCHAR(8), PRIMARY KEY (id))");
    onOther("INSERT INTO p VALUES (2, 'two'), (4, 'four')");
    const std::string here = Ask(kText);
    const std::string there = onOther(kText);
    EXPECT_EQ(there, "id:3 w:1 = 2|two 4|four");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Ask(kText), here) << round;
        EXPECT_EQ(onOther(kText), there) << round;
    }

    // Another session with a database of the same name on the other file.
    TQVNSession session(nullptr);
    session.SetSessionName("OTHER");
    platform::Component namedOwner(nullptr);
    auto* named = new TQVNDatabase(&namedOwner);
    named->SetSessionName("OTHER");
    named->SetDatabaseName("DB");
    named->SetDatabaseFileName(otherPath);
    named->SetMultiUser(true);
    auto inSession = [&] {
        TQVNQuery query(nullptr);
        query.SetSessionName("OTHER");
        query.SetDatabaseName("DB");
        query.SetSQLText(kText);
        return Answer(query);
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(inSession(), there) << round;
        EXPECT_EQ(Ask(kText), here) << round;
    }
    EXPECT_EQ(QVNKeptBaseTableCount(&session), 1u);
}

// A kept component is closed: another process's exclusive open of the table,
// and one of this process, find nothing in the way; the table can be
// dropped while its component is kept.
TEST_P(SessionKeptTables, AKeptComponentHoldsNoTableOpen) {
    const std::string answer = Ask(kText);
    TQVNTable* kept = PeekKept();
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->Active());
    if (!InMemory()) {
        EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n");
    }
    auto exclusive = std::make_unique<TQVNTable>(nullptr);
    exclusive->SetDatabaseName(DatabaseName());
    exclusive->SetTableName("p");
    exclusive->SetExclusive(true);
    exclusive->Open();
    EXPECT_EQ(exclusive->RecordCount(), 3);
    // While it is held, a new query fares as one that found nothing kept.
    EXPECT_EQ(Ask(kText), AskFresh(kText));
    exclusive.reset();
    EXPECT_EQ(Ask(kText), answer);
    ASSERT_NE(PeekKept(), nullptr);
    if (!InMemory()) {
        EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n");
    }
    // Nor does it stand in the way of a drop.
    Exec("DROP TABLE p");
    EXPECT_EQ(Ask(kText), AskFresh(kText));
}

// Nothing kept outlives what it stands on: closing the session or one of
// its databases empties the keep, and the components go with the session.
TEST_P(SessionKeptTables, TheKeepEmptiesWhenTheSessionOrADatabaseCloses) {
    Ask(kText);
    ASSERT_EQ(KeptCount(), 1u);
    // A prepared query's processor, which the close lets go, keeps one too.
    std::unique_ptr<TQVNQuery> prepared = Query(kText);
    prepared->Prepare();
    Answer(*prepared);
    TQVNDatabase* tables = InMemory() ? DefaultSession()->FindDatabase("MEMORY") : database;
    ASSERT_NE(tables, nullptr);
    tables->Close();
    EXPECT_EQ(KeptCount(), 0u);
    prepared.reset();
    EXPECT_EQ(Ask(kText), "id:3 v:1 n:3 = 2|b|20 3|c|30");
    ASSERT_EQ(KeptCount(), 1u);

    // A named session of its own, closed and then freed with components kept.
    auto session = std::make_unique<TQVNSession>(nullptr);
    session->SetSessionName("S");
    auto namedOwner = std::make_unique<platform::Component>(nullptr);
    auto* named = new TQVNDatabase(namedOwner.get());
    named->SetSessionName("S");
    named->SetDatabaseName("DB");
    named->SetDatabaseFileName(path);
    named->SetMultiUser(true);
    auto inSession = [&](const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetSessionName("S");
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        if (sql.rfind("SELECT", 0) == 0) return Answer(query);
        query.ExecSQL();
        return std::string();
    };
    inSession("CREATE TABLE r (id INTEGER)");
    inSession("CREATE TABLE s (id INTEGER)");
    inSession("INSERT INTO r VALUES (7)");
    EXPECT_EQ(inSession("SELECT * FROM r WHERE id > 0"), "id:3 = 7");
    EXPECT_EQ(QVNKeptBaseTableCount(session.get()), 1u);
    session->SetActive(false);
    EXPECT_EQ(QVNKeptBaseTableCount(session.get()), 0u);
    // The default session's keep stands on its own databases.
    EXPECT_EQ(KeptCount(), 1u);
    session->SetActive(true);
    EXPECT_EQ(inSession("SELECT * FROM r WHERE id > 0"), "id:3 = 7");
    inSession("SELECT * FROM s WHERE id > 0");
    EXPECT_EQ(QVNKeptBaseTableCount(session.get()), 2u);
    // The database freed.
    namedOwner.reset();
    EXPECT_EQ(QVNKeptBaseTableCount(session.get()), 0u);
    // The session freed with a component kept.
    namedOwner = std::make_unique<platform::Component>(nullptr);
    named = new TQVNDatabase(namedOwner.get());
    named->SetSessionName("S");
    named->SetDatabaseName("DB");
    named->SetDatabaseFileName(path);
    named->SetMultiUser(true);
    EXPECT_EQ(inSession("SELECT * FROM r WHERE id > 0"), "id:3 = 7");
    EXPECT_EQ(QVNKeptBaseTableCount(session.get()), 1u);
    session.reset();
    namedOwner.reset();
    // The default session's keep goes with the engine (see TearDown).
    EXPECT_EQ(KeptCount(), 1u);
}

// A database that does not keep its connection closes with its last table:
// nothing is kept for it, and each new query answers as before.
TEST_P(SessionKeptTables, NothingIsKeptForADatabaseThatClosesWithItsLastTable) {
    const std::string answer = Ask(kText);
    // The memory database is one the session made: it goes when it closes,
    // and the session makes the next one as it is told.
    struct KeepConnections {
        ~KeepConnections() { DefaultSession()->SetKeepConnections(true); }
    } restore;
    DefaultSession()->SetKeepConnections(false);
    if (InMemory())
        DefaultSession()->FindDatabase("MEMORY")->SetKeepConnection(false);
    else
        database->SetKeepConnection(false);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Ask(kText), AskFresh(kText)) << round;
        if (InMemory()) {
            EXPECT_EQ(DefaultSession()->FindDatabase("MEMORY"), nullptr) << round;
        } else {
            EXPECT_EQ(Ask(kText), answer) << round;
            EXPECT_FALSE(database->Connected()) << round;
        }
        EXPECT_EQ(KeptCount(), 0u) << round;
    }
}

// A session keeps a bounded number of components, the oldest going first.
TEST_P(SessionKeptTables, TheOldestComponentsGoFirst) {
    const size_t tables = TQVNKeptTables::kQVNKeptTablesMax + 4;
    for (size_t i = 0; i < tables; ++i) Exec("CREATE TABLE t" + std::to_string(i) + " (id INTEGER)");
    for (size_t i = 0; i < tables; ++i) Ask("SELECT * FROM t" + std::to_string(i));
    EXPECT_EQ(KeptCount(), TQVNKeptTables::kQVNKeptTablesMax);
    EXPECT_EQ(TakeKept("t0"), nullptr);
    EXPECT_EQ(TakeKept("t3"), nullptr);
    EXPECT_NE(TakeKept("t4"), nullptr);
    EXPECT_NE(TakeKept("t" + std::to_string(tables - 1)), nullptr);
}

// A memory table's component closed keeping its lists opens with the lists a
// new component derives: primary, descending and case-insensitive indexes,
// required fields and defaults included.
TEST(KeptMemoryTable, AReopenShowsWhatANewComponentShows) {
    QVNEngineStartUp();
    {
        auto exec = [](const std::string& sql) {
            TQVNQuery query(nullptr);
            query.SetDatabaseName("MEMORY");
            query.SetSQLText(sql);
            query.ExecSQL();
        };
        exec("CREATE TABLE m (id INTEGER NOT NULL, name VARCHAR(12) NOT NULL DEFAULT 'x', d DOUBLE, "
             "PRIMARY KEY (id))");
        exec("CREATE INDEX mn ON m (name DESC)");
        exec("CREATE UNIQUE INDEX md ON m (d, name)");
        exec("INSERT INTO m VALUES (1, 'a', 1.5), (2, 'B', 2.5)");
        auto component = [] {
            auto table = std::make_unique<TQVNTable>(nullptr);
            table->SetDatabaseName("MEMORY");
            table->SetTableName("m");
            return table;
        };
        std::unique_ptr<TQVNTable> fresh = component();
        fresh->Open();
        const std::string expected = Describe(*fresh);
        fresh.reset();
        std::unique_ptr<TQVNTable> kept = component();
        for (int open = 0; open < 3; ++open) {
            kept->Open();
            EXPECT_EQ(Describe(*kept), expected) << open;
            kept->CloseKeepingDefinitions();
            EXPECT_TRUE(kept->KeepsDefinitions()) << open;
        }
        // A change of the table is seen at the next open.
        exec("DROP INDEX m.mn");
        kept->Open();
        const std::string changed = Describe(*kept);
        kept->Close();
        fresh = component();
        fresh->Open();
        EXPECT_EQ(changed, Describe(*fresh));
        EXPECT_NE(changed, expected);
        fresh.reset();
        exec("DROP TABLE m");
    }
    QVNEngineEnd();
}

// A statement that shows some of p's columns opens p's component through a
// projection; closed, the component keeps p's own lists, not the projected
// ones: the next statement, projected otherwise or not at all, answers as
// one that found nothing kept, and so does one after a change of p.
TEST_P(SessionKeptTables, AProjectedComponentIsKeptWithTheTablesOwnLists) {
    struct Step {
        const char* Sql;
        // Run as a statement that changes p, not asked.
        bool Change;
    };
    const std::vector<Step> steps = {
        {"SELECT v FROM p WHERE id > 1", false},
        {"SELECT * FROM p WHERE id > 1", false},
        {"SELECT n AS x, id FROM p", false},
        {"SELECT id, v, n FROM p", false},
        {"SELECT n, id AS n FROM p", false},
        {"SELECT v, v FROM p WHERE id < 3", false},
        {"SELECT * FROM p", false},
        {"SELECT v FROM p", false},
        {"ALTER TABLE p ADD (w INTEGER)", true},
        {"SELECT * FROM p WHERE id > 1", false},
        {"SELECT w, id FROM p", false},
        {"ALTER TABLE p DROP v", true},
        {"SELECT n FROM p WHERE id >= 2", false},
        {"SELECT * FROM p", false},
        {"SELECT v FROM p", false},
        {"SELECT id FROM p", false},
    };
    ASSERT_NE(Ask("SELECT * FROM p").find(" = "), std::string::npos);
    TQVNTable* kept = PeekKept();
    ASSERT_NE(kept, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Sql);
        if (step.Change) {
            Exec(step.Sql);
            continue;
        }
        const std::string fresh = AskFresh(step.Sql);
        EXPECT_EQ(Ask(step.Sql), fresh);
        if (fresh.rfind("error", 0) == 0) continue;
        // The same component, projected or not, goes back each time.
        EXPECT_EQ(PeekKept(), kept);
        EXPECT_EQ(KeptCount(), 1u);
        EXPECT_EQ(DescribeKept(), DescribeNew());
    }
}

// A projected statement that fails, or a query closed in the middle of a
// projected result, leaves p's component as a new one would be.
TEST_P(SessionKeptTables, AProjectedComponentLeftEarlyIsKeptAsANewOne) {
    ASSERT_NE(Ask("SELECT v FROM p").find(" = "), std::string::npos);
    {
        std::unique_ptr<TQVNQuery> query = Query("SELECT n, v FROM p WHERE id > 1");
        query->Open();
        query->Next();
    }
    EXPECT_EQ(DescribeKept(), DescribeNew());
    EXPECT_EQ(Ask("SELECT v, missing FROM p"), AskFresh("SELECT v, missing FROM p"));
    EXPECT_EQ(Ask("SELECT * FROM p WHERE id > 1"), "id:3 v:1 n:3 = 2|b|20 3|c|30");
    EXPECT_EQ(DescribeKept(), DescribeNew());
}

}  // namespace
