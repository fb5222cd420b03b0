// A statement's private result table outlives the statement only out of
// sight: emptied and out of the temporary database's list, for the next
// statement of its session whose result has the very same columns to fill
// again. Whatever the reuse, no result table shows in TEMP once its statement
// ended (also after a failure mid-fill), a reused table shows only the new
// statement's rows, a result of another shape or session never gets it, and
// a session or database that closes frees every table it held.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

// The result tables TEMP lists.
std::vector<std::string> ResultTables() {
    std::vector<std::string> names, result;
    DefaultSession()->GetTableNames("TEMP", names);
    for (const std::string& name : names)
        if (name.rfind("TEMPORARY_TABLE_", 0) == 0) result.push_back(name);
    return result;
}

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

    Shown Statement(const std::string& sql, const std::string& sessionName = std::string(), bool requestLive = false) {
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
            if (auto* table = dynamic_cast<TQVNTable*>(statement->Queries.back()->GetResultDataset()))
                run.Table = table->TableName();
        run.CanModify = query.CanModify();
        for (; !query.Eof(); query.Next()) {
            for (int i = 0; i < query.FieldCount(); ++i) {
                platform::Field& field = query.Fields(i);
                run.Rows += i == 0 ? "" : "|";
                run.Rows += field.IsNull() ? "<null>" : field.AsString();
            }
            run.Rows += ";";
        }
        query.Close();
        return run;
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
    // another order, an alias, a column of another size, another type.
    const Case cases[] = {
        {"SELECT id FROM p WHERE id = 2", "2;"},
        {"SELECT v, id FROM p WHERE id = 2", "b|2;"},
        {"SELECT id, v AS x FROM p WHERE id = 2", "2|b;"},
        {"SELECT id, v FROM w", "7|wide;"},
        {"SELECT id, n AS v FROM p WHERE id = 2", "2|20;"},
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
    EXPECT_EQ(Statement("SELECT id, v FROM p WHERE id = 1", "OTHER").Rows, "1|a;");
    EXPECT_EQ(session->StatementKeep(), nullptr);
    EXPECT_EQ(session->FindDatabase("TEMP"), nullptr) << "freed once unused, as before";
}

TEST_F(ResultTableReuse, DroppingUnusedConnectionsFreesTheHeldTables) {
    Statement("SELECT id, v FROM p WHERE id = 1");
    ASSERT_EQ(OpenTempDataSets(*DefaultSession()), 1);
    DefaultSession()->DropConnections();
    EXPECT_EQ(DefaultSession()->StatementKeep(), nullptr);
    EXPECT_EQ(OpenTempDataSets(*DefaultSession()), 0);
}

}  // namespace
