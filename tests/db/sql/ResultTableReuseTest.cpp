// A statement's private result table outlives the statement only out of
// sight: emptied and out of the temporary database's list, for the next
// statement of its session whose result has the very same columns to fill
// again. Whatever the reuse, no result table shows in TEMP once its statement
// ended (also after a failure mid-fill), a reused table shows only the new
// statement's rows, a result of another shape or session never gets it, and
// a session or database that closes frees every table it held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::ResultTables;
using ddltest::ShownRows;

// Open datasets of the session's TEMP database: a table held for reuse is one.
int32_t OpenTempDataSets(TQVNSession& session) {
    TQVNDatabase* temp = session.FindDatabase("TEMP");
    return temp != nullptr ? temp->DataSetCount() : 0;
}

// What one statement of its own showed: the name of its result table and
// its rows as "v1|v2;...", or "error <code>".
struct Shown {
    std::string Table;
    std::string Rows;
    bool CanModify = false;
    // Each field as "name/label/definition/type/size", in order; a name
    // made unique for the run shows without its unique part.
    std::string Names;
    std::string RawNames;
    bool ProbeFound = false;
    // The result table belongs to the statement's own session.
    bool InOwnSession = false;
};

class ResultTableReuse : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))");
        Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), (5, 'e', 50)");
        Exec("CREATE TABLE w (id INTEGER, v VARCHAR(20))");
        Exec("INSERT INTO w VALUES (7, 'wide')");
        processor.reset();
    }

    // Probe: a name asked of the open result (see Shown::ProbeFound).
    Shown Statement(const std::string& sql, const std::string& sessionName = std::string(), bool requestLive = false,
                    const std::string& probe = std::string()) {
        TQVNQuery query(nullptr);
        query.SetRequestLive(requestLive);
        query.SetSessionName(sessionName);
        query.SetDatabaseName(sessionName.empty() ? "DB" : "DB2");
        query.SetSQLText(sql);
        Shown run;
        try {
            query.Open();
        } catch (const EQVNException& e) {
            run.Rows = "error " + std::to_string(e.NativeError);
            return run;
        }
        TQVNSQLProcessor* statement = query.StmtHandle();
        if (statement != nullptr && !statement->Queries.empty())
            if (auto* table = dynamic_cast<TQVNTable*>(statement->Queries.back()->GetResultDataset())) {
                run.Table = table->TableName();
                run.InOwnSession = table->DBSession() == SessionList()->FindSession(sessionName);
            }
        run.CanModify = query.CanModify();
        for (int i = 0; i < query.FieldCount(); ++i) {
            platform::Field& field = query.Fields(i);
            const platform::FieldDef& def = query.GetFieldDefs().Items(i);
            run.Names += field.FieldName() + "/" + field.DisplayName() + "/" + def.Name + "/" +
                         std::to_string(static_cast<int>(def.DataType)) + "/" + std::to_string(def.Size) + ";";
            // Each name finds its own field, whatever case it is asked in.
            EXPECT_EQ(query.FindField(field.FieldName()), &field) << sql;
            EXPECT_EQ(&query.FieldByName(field.FieldName()), &field) << sql;
        }
        run.ProbeFound = !probe.empty() && query.FindField(probe) != nullptr;
        run.RawNames = run.Names;
        run.Names = std::regex_replace(run.Names, std::regex("\\{[0-9A-F-]+\\}"), "{}");
        run.Rows = ShownRows(query);
        query.Close();
        return run;
    }

    struct Step {
        const char* Sql;
        const char* Rows;
    };
    // Each statement by a query of its own, in turn: all take the table the
    // first took, open on their first row (or none) and show their rows.
    void RunStepsInTurn(const std::vector<Step>& steps) {
        std::string firstTable;
        for (const Step& step : steps) {
            TQVNQuery query(nullptr);
            query.SetDatabaseName("DB");
            query.SetSQLText(step.Sql);
            query.Open();
            auto* table = dynamic_cast<TQVNTable*>(query.StmtHandle()->Queries.back()->GetResultDataset());
            ASSERT_NE(table, nullptr) << step.Sql;
            if (firstTable.empty()) firstTable = table->TableName();
            EXPECT_EQ(table->TableName(), firstTable) << step.Sql;
            const bool empty = *step.Rows == '\0';
            EXPECT_TRUE(query.Bof()) << step.Sql;
            EXPECT_EQ(query.Eof(), empty) << step.Sql;
            if (!empty) {
                EXPECT_EQ(query.Fields(0).AsString(), std::string(1, step.Rows[0])) << step.Sql;
            }
            EXPECT_EQ(query.RecordCount(),
                      static_cast<int32_t>(std::count(step.Rows, step.Rows + std::strlen(step.Rows), ';')))
                << step.Sql;
            EXPECT_EQ(ShownRows(query), step.Rows) << step.Sql;
            query.Close();
        }
    }
};

TEST_F(ResultTableReuse, TheNextStatementOfTheSameShapeFillsTheTableWithItsOwnRowsOnly) {
    const Shown first = Statement("SELECT id, v FROM p WHERE id <= 3");
    ASSERT_EQ(first.Rows, "1|a;2|b;3|c;");
    ASSERT_FALSE(first.Table.empty()) << "the result is a private table";
    EXPECT_TRUE(ResultTables().empty()) << "the ended statement's table is out of sight";
    EXPECT_EQ(OpenTempDataSets(*DefaultSession()), 1) << "held for the next statement";

    const Shown second = Statement("SELECT id, v FROM p WHERE id >= 4");
    EXPECT_EQ(second.Table, first.Table) << "the same shape takes the table back";
    EXPECT_EQ(second.Rows, "4|d;5|e;");
    EXPECT_EQ(second.CanModify, first.CanModify);
    const Shown none = Statement("SELECT id, v FROM p WHERE id > 99");
    EXPECT_EQ(none.Table, first.Table);
    EXPECT_EQ(none.Rows, "");
    EXPECT_TRUE(ResultTables().empty());
}

TEST_F(ResultTableReuse, AQueryAskingForALiveResultGetsWhatAFreshTableGives) {
    for (bool live : {false, true}) {
        const Shown fresh = Statement("SELECT id, n * 2 AS d FROM p WHERE id <= 2", "", live);
        const Shown reused = Statement("SELECT id, n * 2 AS d FROM p WHERE id >= 4", "", live);
        EXPECT_EQ(reused.Table, fresh.Table) << live;
        EXPECT_EQ(reused.Rows, "4|80;5|100;") << live;
        EXPECT_EQ(reused.CanModify, fresh.CanModify) << live;
    }
}

TEST_F(ResultTableReuse, AResultOfAnotherShapeNeverGetsTheTable) {
    struct Case {
        const char* Other;
        const char* Rows;
    };
    // Each against a table left by "SELECT id, v FROM p": another column,
    // another order of types, a column of another size, another type.
    const Case cases[] = {
        {"SELECT id FROM p WHERE id = 2", "2;"},
        {"SELECT v, id FROM p WHERE id = 2", "b|2;"},
        {"SELECT id, v FROM w", "7|wide;"},
        {"SELECT id, n AS v FROM p WHERE id = 2", "2|20;"},
        {"SELECT id, v, n FROM p WHERE id = 2", "2|b|20;"},
    };
    for (const Case& c : cases) {
        const Shown left = Statement("SELECT id, v FROM p WHERE id = 1");
        ASSERT_EQ(left.Rows, "1|a;");
        const Shown other = Statement(c.Other);
        EXPECT_NE(other.Table, left.Table) << c.Other;
        EXPECT_EQ(other.Rows, c.Rows) << c.Other;
        EXPECT_TRUE(ResultTables().empty()) << c.Other;
    }
}

TEST_F(ResultTableReuse, AResultOfTheSameTypesUnderOtherNamesGetsTheTableShowingItsOwnNames) {
    struct Case {
        const char* Left;
        const char* Other;
        const char* Rows;
        // A name the left statement showed and the other does not.
        const char* Gone;
    };
    const Case cases[] = {
        // Other stored names, other aliases, names to aliases and back.
        {"SELECT id, v FROM p WHERE id = 1", "SELECT n, v FROM p WHERE id = 2", "20|b;", "id"},
        {"SELECT id, v FROM p WHERE id = 1", "SELECT id, v AS x FROM p WHERE id = 2", "2|b;", "v"},
        {"SELECT id AS a, v AS b FROM p WHERE id = 1", "SELECT id AS c, v AS d FROM p WHERE id = 2", "2|b;", "a"},
        {"SELECT id AS a, v FROM p WHERE id = 1", "SELECT id, v FROM p WHERE id = 2", "2|b;", "a"},
        // The two names trade places.
        {"SELECT id, n FROM p WHERE id = 1", "SELECT n, id FROM p WHERE id = 2", "20|2;", ""},
        {"SELECT id AS a, n AS b FROM p WHERE id = 1", "SELECT id AS b, n AS a FROM p WHERE id = 2", "2|20;", ""},
        // Repeated names, told apart as a fresh table tells them apart.
        {"SELECT id, n FROM p WHERE id = 1", "SELECT id, id FROM p WHERE id = 2", "2|2;", "n"},
        {"SELECT id, n FROM p WHERE id = 1", "SELECT n AS x, id AS x FROM p WHERE id = 2", "20|2;", "id"},
        {"SELECT id, n FROM p WHERE id = 1", "SELECT id AS n, n FROM p WHERE id = 2", "2|20;", "id"},
        // Computed columns, named by the statement or not.
        {"SELECT n * 2 FROM p WHERE id = 1", "SELECT n + 1 FROM p WHERE id = 2", "21;", ""},
        {"SELECT n * 2 AS d FROM p WHERE id = 1", "SELECT n + 1 AS e FROM p WHERE id = 2", "21;", "d"},
        {"SELECT id, UPPER(v) FROM p WHERE id = 1", "SELECT id AS k, LOWER(v) AS l FROM p WHERE id = 2", "2|b;",
         "id"},
    };
    for (bool live : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.Other) + (live ? " (live)" : "");
            // What a table made for it shows.
            DefaultSession()->DropConnections();
            const Shown fresh = Statement(c.Other, "", live, c.Gone);
            ASSERT_EQ(fresh.Rows, c.Rows) << what;
            DefaultSession()->DropConnections();
            const Shown left = Statement(c.Left, "", live);
            ASSERT_NE(left.RawNames, fresh.RawNames) << what;
            const Shown reused = Statement(c.Other, "", live, c.Gone);
            // A live request may read the base table itself: only a private
            // result is sure to be taken back.
            if (!live) {
                EXPECT_EQ(reused.Table, left.Table) << what << ": the same types take the table back";
            }
            EXPECT_EQ(reused.Rows, fresh.Rows) << what;
            EXPECT_EQ(reused.Names, fresh.Names) << what;
            EXPECT_NE(reused.RawNames, left.RawNames) << what << ": still the old names";
            EXPECT_EQ(reused.CanModify, fresh.CanModify) << what;
            EXPECT_FALSE(fresh.ProbeFound) << what;
            EXPECT_FALSE(reused.ProbeFound) << what << ": an old name still finds a field";
            EXPECT_TRUE(ResultTables().empty()) << what;
            // The table serves its first shape again, under its first names.
            const Shown back = Statement(c.Left, "", live);
            if (!live) {
                EXPECT_EQ(back.Table, left.Table) << what;
            }
            EXPECT_EQ(back.Names, left.Names) << what;
        }
    }
}

TEST_F(ResultTableReuse, ARenamedResultKnowsNoneOfItsOldNames) {
    Statement("SELECT id, v FROM p WHERE id = 1");
    TQVNQuery query(nullptr);
    query.SetDatabaseName("DB");
    query.SetSQLText("SELECT n AS k, v AS w FROM p WHERE id = 3");
    query.Open();
    EXPECT_EQ(query.FindField("id"), nullptr);
    EXPECT_EQ(query.FindField("v"), nullptr);
    ASSERT_NE(query.FindField("K"), nullptr);
    EXPECT_EQ(query.FieldByName("k").AsString(), "30");
    EXPECT_EQ(query.FieldByName("w").AsString(), "c");
    try {
        query.FieldByName("id");
        ADD_FAILURE() << "the old name found a field";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("'id' not found"), std::string::npos) << e.what();
    }
    // The result's own table tells the same names.
    TQVNSQLProcessor* statement = query.StmtHandle();
    ASSERT_TRUE(statement != nullptr && !statement->Queries.empty());
    auto* table = dynamic_cast<TQVNTable*>(statement->Queries.back()->GetResultDataset());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->FindField("id"), nullptr);
    EXPECT_EQ(table->FindField("v"), nullptr);
    ASSERT_NE(table->FindField("k"), nullptr);
    EXPECT_EQ(table->GetFieldDefs().Items(0).Name, "k");
    EXPECT_EQ(table->QVNFieldDefs().GetFieldDef(1)->Name.str(), "w");
    EXPECT_EQ(table->AdvFieldDefs().GetDef(0)->Name, "k");
    query.Close();
}

// A table set aside is emptied once, as it goes aside: every later fill of
// it, by the statement that takes it, by that statement's next runs or by
// the statement after, shows that fill's rows and no row of an earlier one.
TEST_F(ResultTableReuse, EachFillOfATakenTableShowsItsOwnRowsOnly) {
    const Shown left = Statement("SELECT id, v FROM p");
    ASSERT_EQ(left.Rows, "1|a;2|b;3|c;4|d;5|e;");

    TQVNQuery query(nullptr);
    query.SetDatabaseName("DB");
    query.SetSQLText("SELECT n AS k, v AS w FROM p WHERE id >= :lo");
    query.Prepare();
    struct Run {
        int32_t Low;
        const char* Rows;
    };
    const Run runs[] = {{4, "40|d;50|e;"}, {9, ""}, {1, "10|a;20|b;30|c;40|d;50|e;"}, {5, "50|e;"}, {9, ""}};
    std::string firstTable;
    for (const Run& run : runs) {
        query.ParamByName("lo").SetAsInteger(run.Low);
        query.Open();
        TQVNSQLProcessor* statement = query.StmtHandle();
        ASSERT_TRUE(statement != nullptr && !statement->Queries.empty());
        auto* table = dynamic_cast<TQVNTable*>(statement->Queries.back()->GetResultDataset());
        ASSERT_NE(table, nullptr);
        if (firstTable.empty()) {
            firstTable = table->TableName();
            EXPECT_EQ(firstTable, left.Table) << "the first run takes the table set aside";
        }
        EXPECT_EQ(ShownRows(query), run.Rows) << run.Low;
        EXPECT_EQ(query.RecordCount(), static_cast<int32_t>(std::count(run.Rows, run.Rows + std::strlen(run.Rows), ';')))
            << run.Low;
        query.Close();
    }
    query.ParamByName("lo").SetAsInteger(2);
    query.Open();
    EXPECT_EQ(ShownRows(query), "20|b;30|c;40|d;50|e;");
    query.Close();
    query.UnPrepare();

    // Set aside again with the last run's rows: the next statement of the
    // shape finds it empty, whether it stores none or one.
    const Shown none = Statement("SELECT id, v FROM p WHERE id > 99");
    EXPECT_EQ(none.Table, left.Table);
    EXPECT_EQ(none.Rows, "");
    const Shown one = Statement("SELECT n, v FROM p WHERE id = 3");
    EXPECT_EQ(one.Table, left.Table);
    EXPECT_EQ(one.Rows, "30|c;");
    EXPECT_TRUE(ResultTables().empty());
}

TEST_F(ResultTableReuse, ATakenTableOpensOnItsFirstRowOrEmptyWhateverTheLastFillLeft) {
    // Runs of one shape in turn, each after a fill that stored rows or none:
    // the dataset of a table set aside after an empty fill still stands on
    // no row, one after a fill with rows on its first.
    const std::vector<Step> steps = {
        {"SELECT id, v FROM p WHERE id > 99", ""},
        {"SELECT id, v FROM p WHERE id > 98", ""},
        {"SELECT id, v FROM p WHERE id >= 4", "4|d;5|e;"},
        {"SELECT id, v FROM p WHERE id = 2", "2|b;"},
        {"SELECT id, v FROM p WHERE id > 99", ""},
        {"SELECT id, v FROM p WHERE id <= 1", "1|a;"},
        {"SELECT id, v FROM p WHERE id > 97", ""},
    };
    // Either way of filling: rows from a record buffer of the table's own,
    // or through the dataset's insert and post, which starts from where
    // the dataset stands.
    struct FillWay {
        bool kept = TQVNAO::FFillsThroughRecordBuffer;
        ~FillWay() { TQVNAO::FFillsThroughRecordBuffer = kept; }
    } restore;
    for (const bool throughBuffer : {true, false}) {
        TQVNAO::FFillsThroughRecordBuffer = throughBuffer;
        SCOPED_TRACE(throughBuffer ? "through the buffer" : "through the dataset");
        RunStepsInTurn(steps);
    }
    EXPECT_TRUE(ResultTables().empty());
}

TEST_F(ResultTableReuse, ResultsWithAnIndexOrDistinctAreDroppedAsBefore) {
    for (const char* sql : {"SELECT DISTINCT v FROM p", "SELECT id, v FROM p ORDER BY v DESC"}) {
        const Shown first = Statement(sql);
        const Shown second = Statement(sql);
        EXPECT_EQ(first.Rows, second.Rows) << sql;
        EXPECT_TRUE(ResultTables().empty()) << sql;
    }
    EXPECT_EQ(Statement("SELECT id, v FROM p ORDER BY v DESC").Rows, "5|e;4|d;3|c;2|b;1|a;");
}

TEST_F(ResultTableReuse, AFailureMidFillLeavesNoTableAndTheNextStatementShowsItsOwnRows) {
    const Shown ok = Statement("SELECT id, n FROM p WHERE id = 1");
    ASSERT_EQ(ok.Rows, "1|10;");
    // Fails on the third row, after two were stored in the table taken back.
    const Shown failed = Statement("SELECT id, n FROM p WHERE 6 / (3 - id) > 0");
    EXPECT_EQ(failed.Rows.rfind("error ", 0), 0u) << failed.Rows;
    EXPECT_TRUE(ResultTables().empty());
    const Shown after = Statement("SELECT id, n FROM p WHERE id >= 4");
    EXPECT_EQ(after.Rows, "4|40;5|50;");
    EXPECT_TRUE(ResultTables().empty());
}

TEST_F(ResultTableReuse, ATableHeldInOneSessionIsNotGivenToAnother) {
    ddltest::OtherSession other(path, true);
    const Shown here = Statement("SELECT id, v FROM p WHERE id = 1");
    const Shown there = Statement("SELECT id, v FROM p WHERE id = 2", "OTHER");
    EXPECT_EQ(there.Rows, "2|b;");
    EXPECT_NE(there.Table, here.Table);
    EXPECT_EQ(Statement("SELECT id, v FROM p WHERE id = 3").Table, here.Table);
}

// A result component a refill left unused serves the session's next
// statement as a new one: statements of two sessions in turn, each refilling
// its session's table, each show their own rows from a table of their own
// session.
TEST_F(ResultTableReuse, StatementsOfTwoSessionsInTurnEachGetTheirSessionsTables) {
    ddltest::OtherSession other(path, true);
    struct Turn {
        const char* Session;
        const char* Sql;
        const char* Rows;
    };
    const Turn turns[] = {
        {"", "SELECT n * 2 FROM p WHERE id = 1", "20;"},
        {"OTHER", "SELECT n + 1 FROM p WHERE id = 2", "21;"},
        {"", "SELECT n * 3 FROM p WHERE id >= 4", "120;150;"},
        {"OTHER", "SELECT n - 1 FROM p WHERE id <= 3", "9;19;29;"},
        {"", "SELECT id, v FROM p WHERE id = 5", "5|e;"},
        {"OTHER", "SELECT id, v FROM p WHERE id = 1", "1|a;"},
        {"", "SELECT n * 4 FROM p WHERE id = 2", "80;"},
        {"OTHER", "SELECT n * 5 FROM p WHERE id > 99", ""},
        {"", "SELECT id AS k, UPPER(v) FROM p WHERE id = 3", "3|C;"},
        {"OTHER", "SELECT id AS k, LOWER(v) FROM p WHERE id = 4", "4|d;"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Turn& turn : turns) {
            const Shown shown = Statement(turn.Sql, turn.Session);
            EXPECT_EQ(shown.Rows, turn.Rows) << turn.Session << ": " << turn.Sql;
            EXPECT_TRUE(shown.InOwnSession) << turn.Session << ": " << turn.Sql;
            EXPECT_TRUE(ResultTables().empty()) << turn.Sql;
        }
    }
}

// Only a component as a new one is, never opened, with nothing named or
// defined, is kept for its session, one at most; it goes only to an
// operator of that session under the same session name.
TEST_F(ResultTableReuse, OnlyAnUnusedComponentIsKeptForItsSessionAndOnlyItTakesIt) {
    ddltest::OtherSession other(path, true);
    // A statement there opens the session.
    ASSERT_EQ(Statement("SELECT id FROM p WHERE id = 1", "OTHER").Rows, "1;");
    TQVNSession* otherSession = SessionList()->FindSession("OTHER");
    ASSERT_NE(otherSession, nullptr);
    ASSERT_TRUE(otherSession->Active());
    struct Case {
        const char* Name;
        std::function<void(TQVNTable&)> Use;
        bool Kept;
    };
    const std::vector<Case> cases = {
        {"as new", [](TQVNTable&) {}, true},
        {"of another session", [](TQVNTable& t) { t.SetSessionName("OTHER"); }, true},
        {"of no session", [](TQVNTable& t) { t.SetSessionName("NOPE"); }, false},
        {"named", [](TQVNTable& t) { t.SetTableName("T"); }, false},
        {"in a database", [](TQVNTable& t) { t.SetDatabaseName("DB"); }, false},
        {"with a column", [](TQVNTable& t) { t.AdvFieldDefs().Add("A", aftInteger, 0, false); }, false},
        {"with an index", [](TQVNTable& t) { t.AdvIndexDefs().Add("I", "A", platform::ixUnique); }, false},
        {"with a field definition", [](TQVNTable& t) { t.GetFieldDefs().Add("A", platform::ftInteger, 0, false); },
         false},
    };
    for (const Case& c : cases) {
        auto table = std::make_unique<TQVNTable>(nullptr);
        c.Use(*table);
        const std::string name = table->SessionName();
        TQVNSession* session = name.empty() ? DefaultSession() : otherSession;
        TQVNSession* elsewhere = name.empty() ? otherSession : DefaultSession();
        TQVNTable* made = table.get();
        QVNKeepBlankResult(table);
        EXPECT_EQ(table == nullptr, c.Kept) << c.Name;
        if (!c.Kept) continue;
        // A second one stays with its holder.
        auto second = std::make_unique<TQVNTable>(nullptr);
        second->SetSessionName(name);
        QVNKeepBlankResult(second);
        EXPECT_NE(second, nullptr) << c.Name;
        EXPECT_EQ(QVNTakeBlankResult(elsewhere, name), nullptr) << c.Name;
        EXPECT_EQ(QVNTakeBlankResult(session, name + "X"), nullptr) << c.Name;
        EXPECT_EQ(QVNTakeBlankResult(session, name).get(), made) << c.Name;
        EXPECT_EQ(QVNTakeBlankResult(session, name), nullptr) << c.Name << ": taken once";
    }
}

TEST_F(ResultTableReuse, ClosingADatabaseOrTheSessionFreesTheHeldTables) {
    Statement("SELECT id, v FROM p WHERE id = 1");
    ASSERT_EQ(OpenTempDataSets(*DefaultSession()), 1);
    database->Close();
    EXPECT_EQ(DefaultSession()->StatementKeep(), nullptr);
    EXPECT_EQ(OpenTempDataSets(*DefaultSession()), 0);

    ddltest::OtherSession other(path, true);
    Statement("SELECT id, v FROM p WHERE id = 2", "OTHER");
    TQVNSession* session = SessionList()->FindSession("OTHER");
    ASSERT_NE(session, nullptr);
    ASSERT_NE(session->StatementKeep(), nullptr);
    session->Close();
    EXPECT_EQ(session->StatementKeep(), nullptr);
    EXPECT_EQ(OpenTempDataSets(*session), 0);
    // A new statement of the shape makes a table of its own again.
    EXPECT_EQ(Statement("SELECT id, v FROM p WHERE id = 3", "OTHER").Rows, "3|c;");
    EXPECT_TRUE(ResultTables().empty());
}

TEST_F(ResultTableReuse, ASessionThatKeepsNoConnectionHoldsNoTable) {
    ddltest::OtherSession other(path, true);
    TQVNSession* session = SessionList()->FindSession("OTHER");
    ASSERT_NE(session, nullptr);
    session->SetKeepConnections(false);
    // Some columns of the table, and all of them.
    for (const char* sql : {"SELECT id, v FROM p WHERE id = 1", "SELECT * FROM p WHERE id = 1"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Statement(sql, "OTHER").Rows.substr(0, 3), "1|a");
        EXPECT_EQ(session->StatementKeep(), nullptr);
        EXPECT_EQ(session->FindDatabase("TEMP"), nullptr) << "freed once unused, as before";
    }
}

TEST_F(ResultTableReuse, DroppingUnusedConnectionsFreesTheHeldTables) {
    Statement("SELECT id, v FROM p WHERE id = 1");
    ASSERT_EQ(OpenTempDataSets(*DefaultSession()), 1);
    DefaultSession()->DropConnections();
    EXPECT_EQ(DefaultSession()->StatementKeep(), nullptr);
    EXPECT_EQ(OpenTempDataSets(*DefaultSession()), 0);
}

}  // namespace
