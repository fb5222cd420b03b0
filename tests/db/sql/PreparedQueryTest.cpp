// A query prepared once and run again and again with new parameters must
// answer each run as a query made afresh for that run would: the same rows
// or the same error, whatever changed in between (rows changed by another
// session or another process, the table emptied, its definition altered, the
// table dropped and made again, here or in another process), and an idle
// prepared query keeps no lock that stops another process. A run refills the
// last run's result table where the result keeps its shape: it shows only
// its own rows, and no result table outlives the statement.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainDefs.h"
#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Outcome;
using ddltest::Quoted;
using ddltest::ResultTables;
using ddltest::RunWorker;

// The name of the table the query's last run put its result in ("" when
// it has none).
std::string ResultTableName(TQVNQuery& query) {
    TQVNSQLProcessor* processor = query.StmtHandle();
    if (processor == nullptr || processor->Queries.empty()) return "";
    auto* table = dynamic_cast<TQVNTable*>(processor->Queries.back()->GetResultDataset());
    return table != nullptr ? table->TableName() : "";
}

struct Bounds {
    int32_t Low, High;
};

using platform::Param;

// A parameter's value of one type, named for the failure message.
struct ValueCase {
    const char* Name;
    std::function<void(Param&)> Set;
};

class PreparedQuery : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id), INDEX pn (n))");
        Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), (5, 'e', 50)");
    }

    std::unique_ptr<TQVNQuery> Query(const std::string& sql, const std::string& databaseName = "DB") {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName(databaseName);
        query->SetSQLText(sql);
        return query;
    }

    // Each text as a query of its own, prepared.
    std::vector<std::unique_ptr<TQVNQuery>> Prepared(const std::vector<std::string>& texts,
                                                     const std::string& databaseName = "DB") {
        std::vector<std::unique_ptr<TQVNQuery>> queries;
        for (const std::string& text : texts) {
            queries.push_back(Query(text, databaseName));
            queries.back()->Prepare();
        }
        return queries;
    }

    static void Bind(TQVNQuery& query, const Bounds& b) {
        for (int i = 0; i < query.ParamCount(); ++i) {
            platform::Param& param = query.Params().Items(i);
            param.SetAsInteger(param.Name() == "hi" ? b.High : b.Low);
        }
    }

    // Every prepared query against a fresh one, for each set of bounds.
    void ExpectSameAsFresh(const std::string& step) {
        for (size_t q = 0; q < prepared.size(); ++q) {
            for (const Bounds& b : bounds) {
                Bind(*prepared[q], b);
                std::unique_ptr<TQVNQuery> fresh = Query(kTexts[q]);
                Bind(*fresh, b);
                EXPECT_EQ(Outcome(*prepared[q]), Outcome(*fresh))
                    << step << ": " << kTexts[q] << " with " << b.Low << ", " << b.High;
            }
        }
    }

    void PrepareAll() {
        for (const char* text : kTexts) {
            prepared.push_back(Query(text));
            prepared.back()->Prepare();
        }
    }

    // Another process's statement on the same file.
    std::string OtherProcess(const std::string& sql) { return RunWorker("exec " + Quoted(path) + " \"" + sql + "\""); }

    static constexpr const char* kTexts[] = {
        "SELECT * FROM p WHERE id = :lo",
        "SELECT id, v FROM p WHERE n BETWEEN :lo AND :hi",
        "SELECT v, n FROM p WHERE id >= :lo AND id <= :hi ORDER BY v DESC",
        "SELECT COUNT(*), SUM(n) FROM p WHERE id BETWEEN :lo AND :hi",
    };
    const std::vector<Bounds> bounds = {{1, 3}, {2, 2}, {20, 40}, {4, 1}, {0, 60}, {3, 5}};
    std::vector<std::unique_ptr<TQVNQuery>> prepared;
};

TEST_F(PreparedQuery, EachRunAnswersAsAFreshQueryAcrossChangesOfRowsAndDefinitions) {
    PrepareAll();
    ExpectSameAsFresh("as made");

    // Another session of the same process changes rows.
    {
        ddltest::OtherSession other(path, true);
        ASSERT_EQ(other.Exec("UPDATE p SET n = n + 5, v = 'x' WHERE id <= 2"), 2);
    }
    ExpectSameAsFresh("rows changed by another session");

    ASSERT_EQ(OtherProcess("INSERT INTO p VALUES (6, 'f', 25)"), "done 1\n");
    ASSERT_EQ(OtherProcess("DELETE FROM p WHERE id = 3"), "done 1\n");
    ExpectSameAsFresh("rows changed by another process");

    Exec("DELETE FROM p");
    ExpectSameAsFresh("emptied");
    Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    ExpectSameAsFresh("filled again");

    Exec("ALTER TABLE p ADD (w INTEGER)");
    Exec("UPDATE p SET w = id * 100");
    ExpectSameAsFresh("a column added");
    Exec("ALTER TABLE p DROP v");
    ExpectSameAsFresh("a selected column dropped");

    Exec("DROP TABLE p");
    ExpectSameAsFresh("the table dropped");
    Exec("CREATE TABLE p (n VARCHAR(6), v INTEGER, id INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES ('20', 7, 1), ('30', 8, 2), ('9', 9, 4)");
    ExpectSameAsFresh("made again with other types");

    ASSERT_EQ(OtherProcess("DROP TABLE p"), "done 0\n");
    ASSERT_EQ(OtherProcess("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))"), "done 0\n");
    ASSERT_EQ(OtherProcess("INSERT INTO p VALUES (2, 'two', 20), (3, 'three', 35)"), "done 2\n");
    ExpectSameAsFresh("made again by another process");

    ASSERT_EQ(OtherProcess("ALTER TABLE p ADD (z INTEGER)"), "done 0\n");
    ExpectSameAsFresh("altered by another process");
}

// A table renamed away, here or by another process, fails each run as a
// fresh query fails; another table renamed into its name, and the file
// rebuilt by another process (compacted, repaired), are answered as a fresh
// query answers them. A run that failed leaves the statement to answer the
// next run rightly.
TEST_F(PreparedQuery, EachRunAnswersAsAFreshQueryAcrossRenamesAndRebuilds) {
    PrepareAll();
    ExpectSameAsFresh("as made");
    Exec("CREATE TABLE r (id INTEGER, v VARCHAR(4), n FLOAT, PRIMARY KEY (id), INDEX rn (n))");
    Exec("INSERT INTO r VALUES (2, 'rb', 2.5), (3, 'rc', 35), (7, 'rg', 7)");
    // The database, closed, lets another process have the file to itself;
    // the queries, unprepared by the close, are prepared again after it.
    auto rebuildByAnotherProcess = [&](const std::string& command, const std::string& answer) {
        database->Close();
        ASSERT_EQ(RunWorker(command + " " + Quoted(path)), answer);
        for (auto& query : prepared) query->Prepare();
    };

    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"renamed away", [&] { Exec("RENAME TABLE p TO gone"); }},
        {"another table renamed into its name", [&] { Exec("RENAME TABLE r TO p"); }},
        {"renamed away by another process",
         [&] { ASSERT_EQ(OtherProcess("RENAME TABLE p TO r"), "done 0\n"); }},
        {"the first table renamed back by another process",
         [&] { ASSERT_EQ(OtherProcess("ALTER TABLE gone RENAME TO p"), "done 0\n"); }},
        {"rows changed, then the file compacted by another process",
         [&] {
             Exec("DELETE FROM p WHERE id = 2");
             Exec("UPDATE p SET v = 'cc' WHERE id = 3");
             rebuildByAnotherProcess("compact", "compacted\n");
         }},
        {"a column added, then the file repaired by another process",
         [&] {
             Exec("ALTER TABLE p ADD (w INTEGER)");
             Exec("UPDATE p SET w = id * 3");
             rebuildByAnotherProcess("repair", "repaired \n");
         }},
    };
    for (const auto& [step, change] : changes) {
        change();
        ExpectSameAsFresh(step);
    }
    EXPECT_EQ(Outcome(*Query("SELECT id, v FROM p ORDER BY id")), "1|a;3|cc;4|d;5|e;");
}

// What an open query shows of its result besides the rows: its fields, the
// field lists the open derived, the record count and whether it may be
// changed; then the rows. "error <code>" when it fails to open.
std::string Described(TQVNQuery& query) {
    try {
        query.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    std::string out;
    for (int i = 0; i < query.FieldCount(); ++i) {
        const platform::Field& field = query.Fields(i);
        out += "field " + field.FieldName() + " " + std::to_string(field.DataType()) + " " +
               std::to_string(field.Size()) + (field.ReadOnly() ? " ro" : "") + "\n";
    }
    platform::FieldDefs& defs = query.GetFieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        const platform::FieldDef& def = defs.Items(i);
        out += "def " + def.Name + " " + std::to_string(def.DataType) + " " + std::to_string(def.Size) +
               (def.Required ? " required" : "") + "\n";
    }
    const TQVNAdvFieldDefs& adv = query.AdvFieldDefs();
    for (int32_t i = 0; i < adv.Count(); ++i) {
        const TQVNAdvFieldDef& def = *adv.GetDef(i);
        out += "adv " + def.Name + " " + std::to_string(def.DataType) + " " + std::to_string(def.Size) + "\n";
    }
    out += "count " + std::to_string(query.RecordCount()) + (query.CanModify() ? " live" : " read-only") + "\n";
    for (; !query.Eof(); query.Next()) {
        for (int i = 0; i < query.FieldCount(); ++i) out += (i == 0 ? "" : "|") + query.Fields(i).AsString();
        out += ";";
    }
    query.Close();
    return out;
}

// A run whose result table is the last run's, refilled, shows the field lists
// the last open derived: each run must still show what a fresh query shows,
// fields and lists included, where the result changes its columns between
// runs (by the table's definition, here or in another process, or by a
// parameter's type), where it is empty and where a run fails.
TEST_F(PreparedQuery, EachRunShowsTheFieldsOfAFreshQuery) {
    using platform::Param;
    struct Text {
        const char* Sql;
        bool Live;
    };
    const Text texts[] = {
        {"SELECT * FROM p WHERE id >= :lo AND id <= :hi", false},
        {"SELECT id, v AS name, n * 2 AS twice FROM p WHERE n BETWEEN :lo AND :hi", false},
        {"SELECT :lo AS a, id FROM p WHERE id <= :hi", false},
        {"SELECT v, COUNT(*) AS c FROM p WHERE id BETWEEN :lo AND :hi GROUP BY v", false},
        {"SELECT * FROM p WHERE id >= :lo AND id <= :hi", true},
    };
    // The parameters of one run: :lo, then :hi.
    struct Values {
        const char* Name;
        std::function<void(Param&)> Low;
        int32_t High;
    };
    const std::vector<Values> runs = {
        {"integers", [](Param& p) { p.SetAsInteger(1); }, 3},
        {"other integers", [](Param& p) { p.SetAsInteger(2); }, 5},
        {"nothing found", [](Param& p) { p.SetAsInteger(60); }, 70},
        {"a string", [](Param& p) { p.SetAsString("2"); }, 4},
        {"a longer string", [](Param& p) { p.SetAsString("0000002"); }, 4},
        {"a float", [](Param& p) { p.SetAsFloat(1.0); }, 2},
        {"a typed null",
         [](Param& p) {
             p.Clear();
             p.SetDataType(platform::ftInteger);
         },
         5},
        {"integers again", [](Param& p) { p.SetAsInteger(1); }, 3},
    };
    std::vector<std::unique_ptr<TQVNQuery>> queries;
    for (const Text& text : texts) {
        queries.push_back(Query(text.Sql));
        queries.back()->SetRequestLive(text.Live);
        queries.back()->Prepare();
    }
    auto bind = [](TQVNQuery& query, const Values& values) {
        values.Low(query.ParamByName("lo"));
        query.ParamByName("hi").SetAsInteger(values.High);
    };
    auto expectFresh = [&](const std::string& step) {
        for (size_t t = 0; t < queries.size(); ++t) {
            for (const Values& values : runs) {
                std::unique_ptr<TQVNQuery> fresh = Query(texts[t].Sql);
                fresh->SetRequestLive(texts[t].Live);
                bind(*fresh, values);
                bind(*queries[t], values);
                EXPECT_EQ(Described(*queries[t]), Described(*fresh))
                    << step << ": " << texts[t].Sql << (texts[t].Live ? " (live)" : "") << " with " << values.Name;
            }
        }
    };
    expectFresh("as made");
    // A live query's statement keeps its base table open between runs, which
    // a change of definition would be refused for: it is compared as made.
    ASSERT_TRUE(texts[queries.size() - 1].Live);
    queries.pop_back();
    // Each change of the table between runs: statements run here, then
    // statements of another process with the answers it prints.
    struct Change {
        const char* Step;
        std::vector<std::string> Here;
        std::vector<std::pair<std::string, std::string>> Elsewhere;
    };
    const Change changes[] = {
        {"a column added", {"ALTER TABLE p ADD (w INTEGER)", "UPDATE p SET w = id * 100"}, {}},
        {"a column made longer", {"ALTER TABLE p MODIFY (v VARCHAR(30))"}, {}},
        {"a column retyped", {"ALTER TABLE p MODIFY (n VARCHAR(8))"}, {}},
        {"a column dropped", {"ALTER TABLE p DROP w"}, {}},
        {"a column added by another process", {}, {{"ALTER TABLE p ADD (z VARCHAR(3))", "done 0\n"}}},
        {"the table dropped", {"DROP TABLE p"}, {}},
        {"made again with other sizes and types",
         {"CREATE TABLE p (id INTEGER, v VARCHAR(4), n SMALLINT, PRIMARY KEY (id))",
          "INSERT INTO p VALUES (1, 'aa', 10), (2, 'bb', 20), (3, 'cc', 30)"},
         {}},
        {"made again by another process",
         {},
         {{"DROP TABLE p", "done 0\n"},
          {"CREATE TABLE p (id INTEGER, v VARCHAR(12), n INTEGER, PRIMARY KEY (id))", "done 0\n"},
          {"INSERT INTO p VALUES (2, 'two', 20), (3, 'three', 35)", "done 2\n"}}},
    };
    for (const Change& change : changes) {
        for (const std::string& sql : change.Here) Exec(sql);
        for (const auto& [sql, answer] : change.Elsewhere) ASSERT_EQ(OtherProcess(sql), answer) << change.Step;
        expectFresh(change.Step);
    }
}

// Once its result is closed, a prepared query holds nothing that keeps
// another process from the table, whether its last run succeeded or failed:
// that process can alter and drop it.
TEST_F(PreparedQuery, AnIdlePreparedQueryLetsAnotherProcessTakeTheTable) {
    PrepareAll();
    ExpectSameAsFresh("run once");
    // SUM of text fails after the table is open.
    Exec("DROP TABLE p");
    Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n VARCHAR(4), PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES (1, 'a', 'x'), (5, 'e', 'y')");
    ExpectSameAsFresh("failing runs");
    for (auto& query : prepared) EXPECT_TRUE(query->Prepared());
    EXPECT_EQ(OtherProcess("ALTER TABLE p ADD (z INTEGER)"), "done 0\n");
    EXPECT_EQ(OtherProcess("DROP TABLE p"), "done 0\n");
    ExpectSameAsFresh("dropped by another process");
}

// A live result is the base table itself, open for the query to change it;
// a result read in place is too. Once the query is closed it shows nothing:
// the table goes back closed, and this process and another may take it alone
// and alter it; the next run opens it again and answers as a fresh query.
TEST_F(PreparedQuery, AClosedQueryLetsTheTableBeTakenAndAltered) {
    const std::vector<std::string> texts = {"SELECT * FROM p", kTexts[0], kTexts[1], kTexts[2], kTexts[3]};
    int32_t column = 0;
    for (const bool live : {true, false})
    for (const std::string& text : texts) {
        SCOPED_TRACE(text + (live ? ", live" : ""));
        std::unique_ptr<TQVNQuery> query = Query(text);
        query->SetRequestLive(live);
        query->Prepare();
        for (int round = 0; round < 2; ++round) {
            Bind(*query, {1, 4});
            std::unique_ptr<TQVNQuery> fresh = Query(text);
            fresh->SetRequestLive(live);
            Bind(*fresh, {1, 4});
            EXPECT_EQ(Outcome(*query), Outcome(*fresh)) << round;
            EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n") << round;
            EXPECT_NO_THROW(Exec("ALTER TABLE p ADD (w" + std::to_string(++column) + " INTEGER)")) << round;
            EXPECT_EQ(OtherProcess("ALTER TABLE p ADD (x" + std::to_string(column) + " INTEGER)"), "done 0\n")
                << round;
        }
    }
}

// A run of the same shape takes the last run's table, emptied: more rows,
// fewer rows and none at all each show exactly that run's rows. A result
// whose columns change (a column added to the table) gets a table of its
// own, and the old one goes at once.
TEST_F(PreparedQuery, ARefilledResultTableShowsOnlyItsOwnRun) {
    std::unique_ptr<TQVNQuery> lookup = Query("SELECT * FROM p WHERE n >= :lo AND n <= :hi");
    lookup->Prepare();
    const std::vector<std::pair<Bounds, std::string>> runs = {
        {{10, 50}, "1|a|10;2|b|20;3|c|30;4|d|40;5|e|50;"},
        {{20, 20}, "2|b|20;"},
        {{60, 70}, ""},
        {{30, 40}, "3|c|30;4|d|40;"},
        {{10, 10}, "1|a|10;"},
    };
    std::string table;
    for (const auto& [bounds, rows] : runs) {
        Bind(*lookup, bounds);
        EXPECT_EQ(Outcome(*lookup), rows) << bounds.Low << ".." << bounds.High;
        if (table.empty()) table = ResultTableName(*lookup);
        EXPECT_EQ(ResultTableName(*lookup), table) << "the run made a table of its own";
        EXPECT_EQ(ResultTables(), std::vector<std::string>{table});
    }

    Exec("ALTER TABLE p ADD (w INTEGER)");
    Exec("UPDATE p SET w = id * 100");
    Bind(*lookup, {20, 30});
    EXPECT_EQ(Outcome(*lookup), "2|b|20|200;3|c|30|300;");
    const std::string altered = ResultTableName(*lookup);
    EXPECT_NE(altered, table);
    EXPECT_EQ(ResultTables(), std::vector<std::string>{altered});
}

// A run takes the last run's table only where every stored column is as it
// was, name, type and size alike: a change of any one of them alone, with a
// value only the changed column holds, shows as a fresh query shows it, on
// the run that makes a table anew and on the next, which refills that one.
TEST_F(PreparedQuery, ARefillNeedsEveryColumnAsBefore) {
    // All columns, and a select list whose names and aliases follow the
    // table's columns.
    const char* const texts[] = {"SELECT * FROM p WHERE id = :lo", "SELECT p.*, id AS k, id FROM p WHERE id = :lo"};
    std::vector<std::unique_ptr<TQVNQuery>> lookups;
    for (const char* text : texts) {
        lookups.push_back(Query(text));
        lookups.back()->Prepare();
    }
    struct Change {
        const char* Step;
        std::vector<std::string> Sql;
    };
    const Change changes[] = {
        {"as made", {}},
        {"a column renamed", {"ALTER TABLE p RENAME v TO w"}},
        {"a column made longer",
         {"ALTER TABLE p MODIFY (w VARCHAR(24))", "UPDATE p SET w = 'twenty-four characters!!' WHERE id >= 3"}},
        {"a column retyped to hold fractions", {"ALTER TABLE p MODIFY (n FLOAT)", "UPDATE p SET n = n + 0.75"}},
        {"a column retyped to a narrower type", {"ALTER TABLE p MODIFY (n SMALLINT)"}},
        {"two columns of one type swapped",
         {"DROP TABLE p", "CREATE TABLE p (id INTEGER, b INTEGER, a INTEGER, PRIMARY KEY (id))",
          "INSERT INTO p VALUES (2, 20, 200), (3, 30, 300), (4, 40, 400)"}},
        {"the same columns under each other's names",
         {"DROP TABLE p", "CREATE TABLE p (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))",
          "INSERT INTO p VALUES (2, 200, 20), (3, 300, 30), (4, 400, 40)"}},
        {"a memo column added", {"ALTER TABLE p ADD (m MEMO)", "UPDATE p SET m = 'a memo'"}},
        {"the memo column dropped", {"ALTER TABLE p DROP m"}},
    };
    for (const Change& change : changes) {
        for (const std::string& sql : change.Sql) Exec(sql);
        for (size_t t = 0; t < lookups.size(); ++t) {
            for (const int32_t id : {3, 2, 4, 9}) {
                Bind(*lookups[t], {id, 0});
                std::unique_ptr<TQVNQuery> fresh = Query(texts[t]);
                Bind(*fresh, {id, 0});
                EXPECT_EQ(Described(*lookups[t]), Described(*fresh)) << change.Step << ", " << texts[t] << ", id " << id;
            }
        }
        EXPECT_LE(ResultTables().size(), lookups.size()) << change.Step;
    }
}

// The kept table goes with the statement whichever way it ends: a failed
// run, a new text, UnPrepare, and the query freed while prepared.
TEST_F(PreparedQuery, NoResultTableOutlivesItsStatement) {
    std::vector<std::unique_ptr<TQVNQuery>> queries;
    for (int i = 0; i < 4; ++i) {
        queries.push_back(Query("SELECT * FROM p WHERE id <= :lo"));
        queries.back()->Prepare();
        Bind(*queries.back(), {3, 0});
        EXPECT_EQ(Outcome(*queries.back()), "1|a|10;2|b|20;3|c|30;");
        Bind(*queries.back(), {1, 0});
        EXPECT_EQ(Outcome(*queries.back()), "1|a|10;");
    }
    EXPECT_EQ(ResultTables().size(), 4u);

    queries[0]->UnPrepare();
    queries[1]->SetSQLText("SELECT id FROM p WHERE id = 2");
    queries[2].reset();
    EXPECT_EQ(ResultTables().size(), 1u);

    // A failed run shows no result and keeps no table.
    Exec("DROP TABLE p");
    EXPECT_EQ(Outcome(*queries[3]), "error 10303");
    EXPECT_EQ(Outcome(*queries[1]), "error 10303");
    EXPECT_EQ(ResultTables(), std::vector<std::string>{});
    Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES (2, 'b', 20)");
    Bind(*queries[3], {2, 0});
    EXPECT_EQ(Outcome(*queries[3]), "2|b|20;");
    EXPECT_EQ(Outcome(*queries[1]), "2;");
    queries.clear();
    EXPECT_EQ(ResultTables(), std::vector<std::string>{});
}

// The query's own calculated fields and filter read the refilled table
// through the same cursor the fill wrote with: each run shows them for its
// rows only.
TEST_F(PreparedQuery, CalculatedFieldsAndFiltersFollowEachRefill) {
    std::unique_ptr<TQVNQuery> query = Query("SELECT * FROM p WHERE id >= :lo");
    query->AddCalculatedField("LABEL", platform::ftString, 40);
    query->OnCalcFields = [](platform::DataSet& ds) {
        ds.FieldByName("LABEL").SetAsString(ds.FieldByName("V").AsString() + "#" + ds.FieldByName("N").AsString());
    };
    query->Prepare();
    auto labels = [&] {
        std::string out;
        query->Open();
        for (; !query->Eof(); query->Next()) out += query->FieldByName("LABEL").AsString() + ";";
        query->Close();
        return out;
    };
    for (int32_t run = 0; run < 6; ++run) {
        const int32_t low = run % 2 == 0 ? 4 : 2;
        Bind(*query, {low, 0});
        query->SetFiltered(run >= 3);
        query->SetFilterText("n < 50");
        const std::string expected = low == 4 ? (run >= 3 ? "d#40;" : "d#40;e#50;")
                                              : (run >= 3 ? "b#20;c#30;d#40;" : "b#20;c#30;d#40;e#50;");
        EXPECT_EQ(labels(), expected) << "run " << run;
    }
}

// A run takes its parameters' values afresh whatever their type, null
// (typed or not) included, and a type that changes between runs: each run
// answers as a fresh query with the same values, where the value stands as
// a value, a LIKE pattern or a TOP count.
TEST_F(PreparedQuery, ParametersOfEveryTypeAnswerAsAFreshQuery) {
    const ValueCase values[] = {
        {"integer", [](Param& p) { p.SetAsInteger(2); }},
        {"large integer", [](Param& p) { p.SetAsLargeInt(40); }},
        {"float", [](Param& p) { p.SetAsFloat(3.0); }},
        {"fraction", [](Param& p) { p.SetAsFloat(2.5); }},
        {"currency", [](Param& p) { p.SetAsCurrency(200000); }},
        {"string", [](Param& p) { p.SetAsString("b"); }},
        {"digits", [](Param& p) { p.SetAsString("3"); }},
        {"pattern", [](Param& p) { p.SetAsString("d%"); }},
        {"wide string", [](Param& p) { p.SetAsWideString(u"c"); }},
        {"memo", [](Param& p) { p.SetAsMemo("e"); }},
        {"boolean", [](Param& p) { p.SetAsBoolean(true); }},
        {"date and time", [](Param& p) { p.SetAsDateTime(45000.25); }},
        {"date",
         [](Param& p) {
             p.SetAsDateTime(45000);
             p.SetDataType(platform::ftDate);
         }},
        {"time",
         [](Param& p) {
             p.SetAsDateTime(0.5);
             p.SetDataType(platform::ftTime);
         }},
        {"blob", [](Param& p) { p.SetAsBlob(std::string("a\0b", 3)); }},
        {"null integer",
         [](Param& p) {
             p.Clear();
             p.SetDataType(platform::ftInteger);
         }},
        {"null string",
         [](Param& p) {
             p.Clear();
             p.SetDataType(platform::ftString);
         }},
        {"null without type",
         [](Param& p) {
             p.Clear();
             p.SetDataType(platform::ftUnknown);
         }},
    };
    const char* const texts[] = {
        "SELECT id FROM p WHERE n = :x OR v = :x OR id = :x",
        "SELECT :x AS a, id FROM p WHERE id <= 2",
        "SELECT id, n + :x FROM p WHERE id = 3",
        "SELECT id FROM p WHERE v LIKE :x",
        "SELECT id FROM p WHERE :x IS NULL AND id < 3",
        "SELECT TOP :x id FROM p ORDER BY id",
    };
    for (const char* text : texts) {
        std::unique_ptr<TQVNQuery> query = Query(text);
        query->Prepare();
        // Forward, then backward: every type follows every other.
        std::vector<const ValueCase*> order;
        for (const ValueCase& value : values) order.push_back(&value);
        for (auto it = std::rbegin(values); it != std::rend(values); ++it) order.push_back(&*it);
        for (const ValueCase* value : order) {
            std::unique_ptr<TQVNQuery> fresh = Query(text);
            value->Set(fresh->Params().Items(0));
            query->SetParams(fresh->Params());
            EXPECT_EQ(Outcome(*query), Outcome(*fresh)) << text << " with " << value->Name;
        }
    }
}

// A table named by a parameter is looked for at each run by the value of
// that run, a missing one included.
TEST_F(PreparedQuery, ATableNameParameterNamesEachRunsTable) {
    Exec("CREATE TABLE q (id INTEGER, w VARCHAR(10), PRIMARY KEY (id))");
    Exec("INSERT INTO q VALUES (1, 'q1'), (2, 'q2')");
    std::unique_ptr<TQVNQuery> query = Query("SELECT * FROM :t WHERE id <= 2");
    query->Prepare();
    const std::pair<const char*, const char*> runs[] = {
        {"p", "1|a|10;2|b|20;"}, {"q", "1|q1;2|q2;"}, {"none", "error 10303"}, {"P", "1|a|10;2|b|20;"}};
    for (const auto& [table, rows] : runs) {
        query->Params().Items(0).SetAsString(table);
        EXPECT_EQ(Outcome(*query), rows) << table;
    }
}

// A new text on the same statement is scanned and parsed anew: no token of
// the last text, nor its parameters, reach the run.
TEST_F(PreparedQuery, ANewTextIsReadAnew) {
    std::unique_ptr<TQVNQuery> query = Query("SELECT id FROM p WHERE id <= :lo");
    query->Prepare();
    query->Params().Items(0).SetAsInteger(2);
    EXPECT_EQ(Outcome(*query), "1;2;");
    TQVNSQLProcessor& processor = *query->StmtHandle();
    processor.PrepareStatement(u"SELECT id FROM p WHERE id >= :lo");
    EXPECT_EQ(Outcome(*query), "2;3;4;5;");
    processor.PrepareStatement(u"SELECT id FROM p WHERE id = :hi");
    EXPECT_EQ(Outcome(*query), "error 30358");

    query->SetSQLText("SELECT v FROM p WHERE n > :lo ORDER BY v");
    query->Prepare();
    query->Params().Items(0).SetAsInteger(30);
    EXPECT_EQ(Outcome(*query), "d;e;");
    query->SetSQLText("SELECT n FROM p WHERE id = :lo");
    query->Params().Items(0).SetAsInteger(1);
    EXPECT_EQ(Outcome(*query), "10;");
}

// A statement that fails at its first run fails again at the next with the
// same error as a fresh one, and a statement whose table appears later
// answers once it is there.
TEST_F(PreparedQuery, AFailedRunFailsAgainWithTheSameError) {
    const char* const texts[] = {
        "SELECT id FROM p WHERE id = :lo AND",
        "SELECT nosuch FROM p WHERE id = :lo",
        "SELECT SUM(v) FROM p WHERE id <= :lo",
        "SELECT TOP :lo id FROM p",
        "SELECT * FROM later WHERE id = :lo",
        "SELECT id FROM p WHERE id = :lo; SELECT x FROM p",
    };
    std::vector<std::unique_ptr<TQVNQuery>> queries;
    for (const char* text : texts) {
        queries.push_back(Query(text));
        queries.back()->Prepare();
    }
    auto expectSameAsFresh = [&](const std::string& step, const char* low) {
        for (size_t i = 0; i < queries.size(); ++i) {
            for (int run = 0; run < 2; ++run) {
                queries[i]->Params().Items(0).SetAsString(low);
                std::unique_ptr<TQVNQuery> fresh = Query(texts[i]);
                fresh->Params().Items(0).SetAsString(low);
                const std::string expected = Outcome(*fresh);
                EXPECT_EQ(Outcome(*queries[i]), expected) << step << ": " << texts[i] << " run " << run;
            }
        }
    };
    expectSameAsFresh("first runs", "x");
    expectSameAsFresh("a value that fits", "2");
    Exec("CREATE TABLE later (id INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO later VALUES (2)");
    expectSameAsFresh("the table made", "2");
    EXPECT_EQ(Outcome(*queries[4]), "2;");
}

// A run that refills the last run's result leaves the result component it
// made unused; the next run's root takes it instead of a new one. It must
// serve as a new one would, on disk and in memory: through runs that refill,
// runs whose result changed shape (a column added or dropped, the table made
// again with other types), an index made or dropped, rows changed in and out
// of a transaction, and a run that failed.
TEST_F(PreparedQuery, AResultComponentARefillLeftUnusedServesTheNextRunAsANewOne) {
    for (const std::string databaseName : {"DB", "MEMORY"}) {
        auto exec = [&](const std::string& sql) {
            TQVNQuery statement(nullptr);
            statement.SetDatabaseName(databaseName);
            statement.SetSQLText(sql);
            statement.ExecSQL();
        };
        if (databaseName == "MEMORY") {
            exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id), INDEX pn (n))");
            exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), (5, 'e', 50)");
        }
        const std::vector<std::string> texts = {
            "SELECT * FROM p WHERE id = :lo",
            "SELECT id, v FROM p WHERE n BETWEEN :lo AND :hi",
        };
        std::vector<std::unique_ptr<TQVNQuery>> queries = Prepared(texts, databaseName);
        auto expectFresh = [&](const std::string& step) {
            for (size_t q = 0; q < texts.size(); ++q) {
                for (const Bounds& b : std::vector<Bounds>{{2, 40}, {9, 9}, {20, 20}, {3, 50}}) {
                    Bind(*queries[q], b);
                    std::unique_ptr<TQVNQuery> fresh = Query(texts[q], databaseName);
                    Bind(*fresh, b);
                    EXPECT_EQ(Outcome(*queries[q]), Outcome(*fresh))
                        << databaseName << ", " << step << ": " << texts[q] << " with " << b.Low << ", " << b.High;
                }
                // Four runs, at least three of them refills.
                EXPECT_TRUE(queries[q]->StmtHandle()->KeptTables().HasBlank())
                    << databaseName << ", " << step << ": " << texts[q];
            }
        };
        // Another process reaches only the table on disk.
        auto byOtherProcess = [&](const std::string& sql) {
            if (databaseName == "DB") {
                ASSERT_EQ(OtherProcess(sql), "done 0\n");
            } else {
                exec(sql);
            }
        };
        const std::vector<std::pair<std::string, std::function<void()>>> changes = {
            {"as made", [] {}},
            {"rows changed", [&] { exec("UPDATE p SET v = 'z', n = 20 WHERE id = 3"); }},
            {"a column added by another process", [&] { byOtherProcess("ALTER TABLE p ADD (z VARCHAR(3))"); }},
            {"a column added", [&] {
                 exec("ALTER TABLE p ADD (w INTEGER)");
                 exec("UPDATE p SET w = id * 7");
             }},
            {"a column dropped", [&] { exec("ALTER TABLE p DROP v"); }},
            {"an index dropped", [&] { exec("DROP INDEX p.pn"); }},
            {"an index made", [&] { exec("CREATE INDEX pn ON p (n)"); }},
            {"made again with other types", [&] {
                 exec("DROP TABLE p");
                 exec("CREATE TABLE p (n FLOAT, id INTEGER, v VARCHAR(4), PRIMARY KEY (id))");
                 exec("INSERT INTO p VALUES (20.5, 2, 'bb'), (20, 3, 'cc'), (40, 4, NULL)");
             }},
        };
        for (const auto& [step, change] : changes) {
            change();
            expectFresh(step);
        }
        // A run that fails keeps no component it cannot serve again with.
        queries[0]->Params().Items(0).SetAsString("x");
        std::unique_ptr<TQVNQuery> failing = Query(texts[0], databaseName);
        failing->Params().Items(0).SetAsString("x");
        EXPECT_EQ(Outcome(*queries[0]), Outcome(*failing)) << databaseName;
        expectFresh("after a failed run");
        if (databaseName == "DB") {
            // Rows of this session's open transaction show, then go with it.
            database->StartTransaction();
            exec("INSERT INTO p VALUES (25, 5, 'ee')");
            expectFresh("in a transaction");
            database->Rollback();
            expectFresh("rolled back");
        }
        queries.clear();
        exec("DROP TABLE p");
    }
    EXPECT_EQ(ResultTables(), std::vector<std::string>{});
}

// Only a component as a new one is, never opened, with nothing defined,
// is kept; it goes only to an operator of its own session.
TEST(KeptBlankResult, OnlyAnUnusedComponentIsKeptAndOnlyItsSessionTakesIt) {
    struct Case {
        const char* Name;
        std::function<void(TQVNTable&)> Use;
        bool Kept;
    };
    const std::vector<Case> cases = {
        {"as new", [](TQVNTable&) {}, true},
        {"of a named session", [](TQVNTable& t) { t.SetSessionName("S2"); }, true},
        {"named", [](TQVNTable& t) { t.SetTableName("T"); }, false},
        {"in a database", [](TQVNTable& t) { t.SetDatabaseName("DB"); }, false},
        {"with a column", [](TQVNTable& t) { t.AdvFieldDefs().Add("A", aftInteger, 0, false); }, false},
        {"with an index", [](TQVNTable& t) { t.AdvIndexDefs().Add("I", "A", platform::ixUnique); }, false},
        {"with a field definition", [](TQVNTable& t) { t.GetFieldDefs().Add("A", platform::ftInteger, 0, false); }, false},
    };
    for (const Case& c : cases) {
        TQVNKeptTables kept;
        auto table = std::make_unique<TQVNTable>(nullptr);
        c.Use(*table);
        const std::string session = table->SessionName();
        TQVNTable* made = table.get();
        kept.KeepBlank(std::move(table));
        EXPECT_EQ(kept.HasBlank(), c.Kept) << c.Name;
        if (!c.Kept) continue;
        EXPECT_FALSE(kept.TakeBlank(session + "X")) << c.Name;
        EXPECT_TRUE(kept.HasBlank()) << c.Name << ": another session's operator took nothing";
        EXPECT_EQ(kept.TakeBlank(session).get(), made) << c.Name;
        EXPECT_FALSE(kept.HasBlank()) << c.Name;
    }
}

// DELETE and UPDATE rewrite their tokens while they parse: each run of a
// prepared one reads its text anew and changes the rows its values name.
TEST_F(PreparedQuery, PreparedChangesTakeEachRunsValues) {
    std::unique_ptr<TQVNQuery> update = Query("UPDATE p SET n = :hi WHERE id = :lo");
    std::unique_ptr<TQVNQuery> remove = Query("DELETE FROM p WHERE id = :lo");
    update->Prepare();
    remove->Prepare();
    for (const Bounds& b : std::vector<Bounds>{{1, 11}, {2, 22}, {9, 99}, {3, 33}}) {
        Bind(*update, b);
        update->ExecSQL();
        EXPECT_EQ(update->RowsAffected(), b.Low <= 5 ? 1 : 0) << b.Low;
    }
    for (int32_t id : {2, 7, 4}) {
        Bind(*remove, {id, 0});
        remove->ExecSQL();
        EXPECT_EQ(remove->RowsAffected(), id <= 5 ? 1 : 0) << id;
    }
    std::unique_ptr<TQVNQuery> all = Query("SELECT id, n FROM p ORDER BY id");
    EXPECT_EQ(Outcome(*all), "1|11;3|33;5|50;");
}

// The base table a run reads goes back to the statement closed once the run
// is done with it, and the next run opens that component again: one serves
// every run, and while the query waits (or shows its result) another process
// can take the table for itself alone.
TEST_F(PreparedQuery, ARunsBaseTableGoesBackClosedAndServesTheNextRun) {
    const std::string text = "SELECT * FROM p WHERE id = :lo";
    std::unique_ptr<TQVNQuery> lookup = Query(text);
    lookup->Prepare();
    for (int32_t id : {2, 5, 9, 1, 2}) {
        Bind(*lookup, {id, 0});
        std::unique_ptr<TQVNQuery> fresh = Query(text);
        Bind(*fresh, {id, 0});
        EXPECT_EQ(Outcome(*lookup), Outcome(*fresh)) << id;
        EXPECT_EQ(lookup->StmtHandle()->KeptTables().Count(), 1u) << id;
        EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n") << id;
    }
    Bind(*lookup, {3, 0});
    lookup->Open();
    EXPECT_EQ(lookup->FieldByName("V").AsString(), "c");
    EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " p"), "exclusive\n");
    lookup->Close();
}

// What a kept component learnt of its table serves a run only while the
// table's stored definitions are the same: after each change, here, by
// another process, of the session or of the database file, every run answers
// as a fresh query does.
TEST_F(PreparedQuery, AKeptBaseTableFollowsEveryChangeOfDefinitionSessionAndFile) {
    // Another file with another layout of p.
    const std::string otherPath = folder.File("other.qvn");
    ddltest::CreateDatabaseFile(otherPath);
    const std::string onOther = "exec " + Quoted(otherPath) + " ";
    ASSERT_EQ(RunWorker(onOther + "\"CREATE TABLE p (id INTEGER, w VARCHAR(8), PRIMARY KEY (id))\""), "done 0\n");
    ASSERT_EQ(RunWorker(onOther + "\"INSERT INTO p VALUES (2, 'two'), (4, 'four'), (6, 'six')\""), "done 3\n");
    auto session = std::make_unique<TQVNSession>(nullptr);
    session->SetSessionName("OTHER");

    const std::vector<std::string> texts = {
        "SELECT * FROM p WHERE id >= :lo ORDER BY id DESC",
        "SELECT DISTINCT * FROM p WHERE id <= :hi",
        "SELECT q.* FROM p q WHERE q.id BETWEEN :lo AND :hi",
    };
    std::vector<std::unique_ptr<TQVNQuery>> queries = Prepared(texts);
    auto expectFresh = [&](const std::string& step) {
        for (size_t q = 0; q < texts.size(); ++q) {
            for (const Bounds& b : std::vector<Bounds>{{2, 4}, {1, 9}, {5, 5}}) {
                Bind(*queries[q], b);
                std::unique_ptr<TQVNQuery> fresh = Query(texts[q]);
                fresh->SetSessionName(queries[q]->SessionName());
                Bind(*fresh, b);
                EXPECT_EQ(Outcome(*queries[q]), Outcome(*fresh)) << step << ": " << texts[q];
            }
            ASSERT_TRUE(queries[q]->Prepared()) << step << ": " << texts[q];
            EXPECT_EQ(queries[q]->StmtHandle()->KeptTables().Count(), 1u) << step << ": " << texts[q];
        }
    };
    // The database component, closed, moves to a session or a file; the
    // queries, unprepared by the close, follow it and are prepared again.
    auto moveDatabase = [&](const std::string& sessionName, const std::string& file) {
        database->Close();
        database->SetSessionName(sessionName);
        database->SetDatabaseFileName(file);
        for (auto& query : queries) {
            query->SetSessionName(sessionName);
            query->Prepare();
        }
    };

    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"as made", [] {}},
        {"a column added",
         [&] {
             Exec("ALTER TABLE p ADD (w INTEGER)");
             Exec("UPDATE p SET w = id * 7");
             Exec("SELECT COUNT(*) FROM p");
         }},
        {"a column dropped by another process",
         [&] { ASSERT_EQ(OtherProcess("ALTER TABLE p DROP v"), "done 0\n"); }},
        {"a column added by another process",
         [&] { ASSERT_EQ(OtherProcess("ALTER TABLE p ADD (z VARCHAR(3))"), "done 0\n"); }},
        {"dropped and made again with another layout",
         [&] {
             Exec("DROP TABLE p");
             Exec("CREATE TABLE p (n VARCHAR(6), id INTEGER, f FLOAT, PRIMARY KEY (id))");
             Exec("INSERT INTO p VALUES ('x', 1, 1.5), ('y', 3, 2.5), ('z', 5, 3.5)");
         }},
        {"made again by another process",
         [&] {
             ASSERT_EQ(OtherProcess("DROP TABLE p"), "done 0\n");
             ASSERT_EQ(OtherProcess("CREATE TABLE p (id INTEGER, v VARCHAR(10), PRIMARY KEY (id))"), "done 0\n");
             ASSERT_EQ(OtherProcess("INSERT INTO p VALUES (2, 'b'), (3, 'c')"), "done 2\n");
         }},
        {"the database in another session", [&] { moveDatabase("OTHER", path); }},
        {"the database on another file", [&] { moveDatabase("OTHER", otherPath); }},
        {"the database back in its session, on the other file", [&] { moveDatabase("", otherPath); }},
        {"the database back on its own file", [&] { moveDatabase("", path); }},
    };
    for (const auto& [step, change] : changes) {
        change();
        expectFresh(step);
    }
}

// Rows a transaction changed and then rolled back are gone from the next
// run of a prepared query, as from a fresh one; a structure change refused
// inside the transaction leaves the runs as they were.
TEST_F(PreparedQuery, ARunAfterARollbackAnswersAsAFreshQuery) {
    const std::string text = "SELECT id, v, n FROM p WHERE n >= :lo ORDER BY n DESC";
    std::unique_ptr<TQVNQuery> query = Query(text);
    query->Prepare();
    auto expectFresh = [&](const std::string& step) {
        Bind(*query, {20, 0});
        std::unique_ptr<TQVNQuery> fresh = Query(text);
        Bind(*fresh, {20, 0});
        const std::string rows = Outcome(*query);
        EXPECT_EQ(rows, Outcome(*fresh)) << step;
        return rows;
    };
    const std::string before = expectFresh("before");
    EXPECT_EQ(before, "5|e|50;4|d|40;3|c|30;2|b|20;");

    Exec("START TRANSACTION");
    Exec("UPDATE p SET n = n + 100 WHERE id <= 2");
    Exec("INSERT INTO p VALUES (7, 'g', 70)");
    Exec("DELETE FROM p WHERE id = 4");
    EXPECT_EQ(expectFresh("in the transaction"), "2|b|120;1|a|110;7|g|70;5|e|50;3|c|30;");
    EXPECT_EQ(Fail("ALTER TABLE p ADD (z INTEGER)").Code != 0, true);
    expectFresh("a structure change refused");
    Exec("ROLLBACK");
    EXPECT_EQ(expectFresh("rolled back"), before);
}

// What a run shows, as Described does, with an error's message as well as
// its code: a run that does not parse must fail exactly as one that does.
std::string DescribedWithMessage(TQVNQuery& query) {
    try {
        query.Open();
        query.Close();
    } catch (const std::exception& e) {
        query.Close();
        return std::string("error ") + e.what();
    }
    return Described(query);
}

// Grammar productions a run enters: none when the run took its statement
// from the last run instead of parsing the text again.
int64_t ProductionsOfRun(TQVNQuery& query) {
    const int64_t before = TQVNExpression::ProductionCount();
    Outcome(query);
    return TQVNExpression::ProductionCount() - before;
}

// A SELECT of one table whose parameters are compared as values runs again
// from its last parse; any other statement, or a parameter elsewhere, is
// parsed again at every run.
TEST_F(PreparedQuery, OnlyASelectOfOneTableWithComparedParametersSkipsTheParse) {
    struct TextCase {
        const char* Text;
        bool RunsAgainWithoutParse;
    };
    const TextCase cases[] = {
        {"SELECT * FROM p WHERE id = :lo", true},
        {"SELECT id, v AS w FROM p WHERE n > :lo AND id <> :hi ORDER BY w DESC", true},
        {"SELECT DISTINCT x.v FROM p x WHERE x.id >= :lo", true},
        {"SELECT TOP 2 id, n * 2 AS d FROM p WHERE :lo <= n ORDER BY id DESC", true},
        {"SELECT id FROM p WHERE n BETWEEN :lo AND :hi", true},
        {"SELECT id FROM p WHERE n NOT BETWEEN :hi AND :lo OR id = 3", true},
        {"SELECT id FROM p WHERE n IN (:lo, :hi)", false},
        {"SELECT id FROM p WHERE n = -:lo", false},
        {"SELECT :lo AS c, id FROM p", false},
        {"SELECT TOP :lo id FROM p", false},
        {"SELECT COUNT(*) AS c FROM p WHERE id > :lo", false},
        {"SELECT id FROM p WHERE n > :lo GROUP BY id", false},
        {"SELECT a.id FROM p a JOIN p b ON a.id = b.id WHERE a.n > :lo", false},
        {"SELECT id FROM p WHERE id IN (SELECT id FROM p WHERE n > :lo)", false},
        {"SELECT id FROM p WHERE id = :lo UNION SELECT id FROM p WHERE id = :hi", false},
    };
    for (const TextCase& c : cases) {
        std::unique_ptr<TQVNQuery> query = Query(c.Text);
        query->Prepare();
        Bind(*query, {2, 4});
        EXPECT_GT(ProductionsOfRun(*query), 0) << c.Text;
        for (const Bounds& b : bounds) {
            Bind(*query, b);
            std::unique_ptr<TQVNQuery> fresh = Query(c.Text);
            Bind(*fresh, b);
            const std::string expected = Described(*fresh);
            if (c.RunsAgainWithoutParse)
                EXPECT_EQ(ProductionsOfRun(*query), 0) << c.Text;
            else
                EXPECT_GT(ProductionsOfRun(*query), 0) << c.Text;
            EXPECT_EQ(Described(*query), expected) << c.Text << " with " << b.Low << ", " << b.High;
        }
    }
}

// Each run binds its parameters by name from the list the query holds then,
// whether that list keeps the last run's names, reorders them, changes their
// case, lacks one or adds one: each answers as a fresh query given the same
// list.
TEST_F(PreparedQuery, EachRunBindsItsParametersByNameFromTheListItHolds) {
    using Entries = std::vector<std::pair<std::string, int32_t>>;
    struct ListCase {
        const char* Name;
        Entries List;
    };
    const ListCase cases[] = {
        {"in the written order", {{"a", 1}, {"b", 20}}},
        {"same names, new values", {{"a", 4}, {"b", 50}}},
        {"names swapped", {{"b", 30}, {"a", 5}}},
        {"swapped back", {{"a", 2}, {"b", 40}}},
        {"a name in capitals", {{"A", 3}, {"b", 10}}},
        {"one missing", {{"a", 3}}},
        {"one more than written", {{"a", 1}, {"b", 50}, {"c", 2}}},
        {"a name not written", {{"x", 1}, {"b", 20}}},
        {"the written order again", {{"a", 4}, {"b", 20}}},
    };
    const char* const text = "SELECT id FROM p WHERE id = :a OR n = :b ORDER BY id";
    const auto hand = [](TQVNQuery& query, const Entries& list) {
        query.Params().Clear();
        for (const auto& [name, value] : list) query.Params().Add(name).SetAsInteger(value);
    };
    std::unique_ptr<TQVNQuery> query = Query(text);
    query->Prepare();
    for (const ListCase& listCase : cases) {
        // The second run finds the list the first one was handed.
        for (int run = 0; run < 2; ++run) {
            std::unique_ptr<TQVNQuery> fresh = Query(text);
            hand(*fresh, listCase.List);
            hand(*query, listCase.List);
            EXPECT_EQ(DescribedWithMessage(*query), DescribedWithMessage(*fresh)) << listCase.Name << ", run " << run;
        }
    }
}

// A statement run again from its last parse answers each run as a fresh one
// whatever its parameters become: another type, NULL, a value that fails,
// then a good one again.
TEST_F(PreparedQuery, ARunFromTheLastParseAnswersAsAFreshQueryWhateverItsParametersBecome) {
    const ValueCase values[] = {
        {"integer", [](Param& p) { p.SetAsInteger(2); }},
        {"another integer", [](Param& p) { p.SetAsInteger(4); }},
        {"digits", [](Param& p) { p.SetAsString("3"); }},
        {"other digits", [](Param& p) { p.SetAsString("30"); }},
        {"text", [](Param& p) { p.SetAsString("c"); }},
        {"longer text", [](Param& p) { p.SetAsString("cccccccccccccccc"); }},
        {"integer again", [](Param& p) { p.SetAsInteger(3); }},
        {"float", [](Param& p) { p.SetAsFloat(2.0); }},
        {"fraction", [](Param& p) { p.SetAsFloat(2.5); }},
        {"large integer", [](Param& p) { p.SetAsLargeInt(5); }},
        {"wide string", [](Param& p) { p.SetAsWideString(u"b"); }},
        {"null integer",
         [](Param& p) {
             p.Clear();
             p.SetDataType(platform::ftInteger);
         }},
        {"integer after null", [](Param& p) { p.SetAsInteger(1); }},
        {"date and time", [](Param& p) { p.SetAsDateTime(45000.25); }},
        {"boolean", [](Param& p) { p.SetAsBoolean(true); }},
        {"integer last", [](Param& p) { p.SetAsInteger(5); }},
    };
    const char* const texts[] = {
        "SELECT * FROM p WHERE id = :x",
        "SELECT id, v FROM p WHERE v >= :x ORDER BY v",
        "SELECT n, v AS w FROM p WHERE n < :x OR id = :x",
        "SELECT id FROM p WHERE n / 10 = :x",
        "SELECT id, v FROM p WHERE n NOT BETWEEN :x AND 35 ORDER BY v",
        "SELECT id FROM p WHERE v BETWEEN 'b' AND :x",
        // A text compared with a column holds NULL as False, a number as
        // unknown: the row whose v is NULL shows under NOT for text only.
        "SELECT id FROM p WHERE NOT (v = :x)",
    };
    Exec("INSERT INTO p VALUES (6, NULL, NULL)");
    for (const char* text : texts) {
        std::unique_ptr<TQVNQuery> query = Query(text);
        query->Prepare();
        for (int pass = 0; pass < 2; ++pass) {
            for (const ValueCase& value : values) {
                for (int run = 0; run < 2; ++run) {
                    std::unique_ptr<TQVNQuery> fresh = Query(text);
                    value.Set(fresh->Params().Items(0));
                    query->SetParams(fresh->Params());
                    EXPECT_EQ(DescribedWithMessage(*query), DescribedWithMessage(*fresh))
                        << text << " with " << value.Name << ", pass " << pass << ", run " << run;
                }
            }
        }
    }
}

// A run from the last parse builds its tree from that parse made whole again:
// whatever the run before took over or renamed (computed columns moved into
// the tree, a column named twice shown as a copy, WHERE parts moved to the
// table) must be back, or the next run shows other columns or rows. A run
// that failed part way, its table gone, leaves the next run whole too.
TEST_F(PreparedQuery, ARunFromTheLastParseAfterAnyRunShowsWhatAFreshQueryShows) {
    const char* const texts[] = {
        "SELECT id, p.id, id AS again, n * 2 AS twice, n - id AS diff FROM p WHERE id >= :lo AND id <= :hi",
        "SELECT DISTINCT n / 20 AS band FROM p WHERE n BETWEEN :lo AND :hi",
        "SELECT TOP 2 v, n + id AS total FROM p WHERE id > :lo AND n < :hi ORDER BY v DESC",
        "SELECT v, n FROM p WHERE id = :lo OR id = :hi",
    };
    const std::vector<Bounds> runs = {{1, 30}, {2, 2}, {4, 1}, {0, 60}, {3, 50}, {1, 30}};
    std::vector<std::unique_ptr<TQVNQuery>> queries;
    for (const char* text : texts) {
        queries.push_back(Query(text));
        queries.back()->Prepare();
    }
    const auto expectFresh = [&](const std::string& step, bool fromLastParse) {
        for (size_t t = 0; t < queries.size(); ++t) {
            for (const Bounds& b : runs) {
                std::unique_ptr<TQVNQuery> fresh = Query(texts[t]);
                Bind(*fresh, b);
                Bind(*queries[t], b);
                const std::string expected = DescribedWithMessage(*fresh);
                if (fromLastParse) {
                    EXPECT_EQ(ProductionsOfRun(*queries[t]), 0) << step << ": " << texts[t];
                }
                EXPECT_EQ(DescribedWithMessage(*queries[t]), expected)
                    << step << ": " << texts[t] << " with " << b.Low << ", " << b.High;
            }
        }
    };
    expectFresh("first runs", false);
    expectFresh("runs again", true);
    Exec("DROP TABLE p");
    expectFresh("the table gone", false);
    Exec("CREATE TABLE p (n INTEGER, v VARCHAR(10), id INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES (20, 'x', 1), (40, 'y', 2), (60, 'z', 3), (20, 'x', 4)");
    expectFresh("made again", false);
    expectFresh("made again, runs again", true);
}

// A text without parameters is mostly run once: it keeps its parse for
// later runs only once it runs again, and from its third run on runs from
// that parse as a text with parameters does from its second. Every run
// answers as a fresh query does; a failed run starts the count again.
TEST_F(PreparedQuery, ATextWithoutParametersRunsFromItsLastParseOnceItRunsAgain) {
    enum TParse { kParses, kFromLastParse, kEither };
    const char* const texts[] = {
        "SELECT id, n * 2 AS twice FROM p WHERE id >= 2 AND n < 50",
        "SELECT * FROM p WHERE id = 3",
        "SELECT v, n FROM p WHERE n BETWEEN 10 AND 40",
    };
    for (const char* text : texts) {
        std::unique_ptr<TQVNQuery> query = Query(text);
        query->Prepare();
        const auto expectRun = [&](const std::string& step, TParse parse) {
            // One run each.
            std::unique_ptr<TQVNQuery> fresh = Query(text);
            const std::string expected = Described(*fresh);
            const int64_t before = TQVNExpression::ProductionCount();
            EXPECT_EQ(Described(*query), expected) << step << ": " << text;
            const int64_t productions = TQVNExpression::ProductionCount() - before;
            if (parse == kParses) {
                EXPECT_GT(productions, 0) << step << ": " << text;
            } else if (parse == kFromLastParse) {
                EXPECT_EQ(productions, 0) << step << ": " << text;
            }
        };
        expectRun("first run", kParses);
        expectRun("second run", kParses);
        expectRun("third run", kFromLastParse);
        Exec("UPDATE p SET n = n + 5 WHERE id = 3");
        expectRun("rows changed", kFromLastParse);
        Exec("DROP TABLE p");
        expectRun("the table gone", kEither);
        Exec("CREATE TABLE p (n INTEGER, v VARCHAR(10), id INTEGER, PRIMARY KEY (id))");
        Exec("INSERT INTO p VALUES (10, 'a', 1), (20, 'b', 2), (30, 'c', 3), (40, 'd', 4), (50, 'e', 5)");
        expectRun("made again", kParses);
        expectRun("made again, runs again", kParses);
        expectRun("made again, third run", kFromLastParse);
        query.reset();
        Exec("DROP TABLE p");
        Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id), INDEX pn (n))");
        Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), (5, 'e', 50)");
    }
    EXPECT_EQ(ResultTables(), std::vector<std::string>{});
}

}  // namespace
