// The query component with the engine's own statements: definition
// statements run by ExecSQL on a database file, their failures, a statement
// without result opened, table names from parameters, and statements a
// dataset runs through a temporary query.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/components/QVNMainQuery.h"

using comptest::NativeErrorOf;

namespace {

// Runs the engine's own definition statements through queries that find the fixture's database by
// the name "DB", then checks the outcome from outside with HasTable. The fixture owns the queries,
// so each test works with references. Several tests also check that a finished or failed statement
// leaves no reference on the database.
class QueryStatements : public tabletest::TableFixture {
protected:
    void TearDown() override {
        // The queries go first, while the database they name still exists; the base fixture then
        // takes that down.
        queries.clear();
        tabletest::TableFixture::TearDown();
    }

    // The reference stays valid when later calls grow the vector, because the vector holds
    // pointers and the query objects do not move.
    TQVNQuery& Query(const std::string& sql) {
        queries.push_back(std::make_unique<TQVNQuery>(nullptr));
        TQVNQuery& q = *queries.back();
        q.SetDatabaseName("DB");
        q.SetSQLText(sql);
        return q;
    }

    // Compares names with SameName rather than byte by byte, and closes the database again so that
    // the look-up does not leave it open for the next statement.
    bool HasTable(const std::string& name) {
        const std::vector<std::string> names = TableNames();
        const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return platform::SameName(n, name);
        });
        database->Close();
        return found;
    }

    std::vector<std::unique_ptr<TQVNQuery>> queries;
};

TEST_F(QueryStatements, ExecSQLRunsEveryCommandAndAFailureLeavesNothingHeld) {
    TQVNQuery& q = Query("CREATE TABLE A1 (a INTEGER);\nCREATE TABLE A2 (b VARCHAR(10))");
    q.ExecSQL();
    // Without an explicit Prepare, ExecSQL prepares only for its own run and lets go of the
    // database afterwards.
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.Database(), nullptr);
    EXPECT_TRUE(HasTable("A1"));
    EXPECT_TRUE(HasTable("A2"));

    TQVNQuery& again = Query("CREATE TABLE A1 (a INTEGER)");
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { again.ExecSQL(); }, &message), 30247);
    EXPECT_NE(message.find("Table 'A1' already exists"), std::string::npos) << message;
    EXPECT_EQ(again.DBFlags(), 0u);
    EXPECT_EQ(again.Database(), nullptr);
    EXPECT_EQ(again.StmtHandle(), nullptr);
    EXPECT_EQ(database->RefCount(), 0);

    // The same query object is usable after its failure once it has new text.
    again.SetSQLText("DROP TABLE A1");
    again.ExecSQL();
    EXPECT_FALSE(HasTable("A1"));
}

TEST_F(QueryStatements, AStatementWithoutResultOpenedFailsAfterRunning) {
    TQVNQuery& q = Query("CREATE TABLE OPENED (a INTEGER)");
    std::string message;
    // The statement runs before the missing cursor is noticed, so the error does not undo it: the
    // table exists afterwards.
    EXPECT_EQ(NativeErrorOf([&] { q.Open(); }, &message), 20001);
    EXPECT_NE(message.find("Error creating table handle"), std::string::npos) << message;
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_TRUE(HasTable("OPENED"));
}

TEST_F(QueryStatements, ATableNameFromAParameter) {
    TQVNQuery& q = Query("CREATE TABLE :N (a INTEGER)");
    ASSERT_EQ(q.ParamCount(), 1);
    q.ParamByName("N").SetAsString("FROM_PARAM");
    q.ExecSQL();
    EXPECT_TRUE(HasTable("FROM_PARAM"));

    // Explicitly prepared, the statement runs again with the next value.
    q.SetSQLText("DROP TABLE :N");
    q.ParamByName("N").SetAsString("FROM_PARAM");
    q.Prepare();
    q.ExecSQL();
    EXPECT_TRUE(q.Prepared());
    q.ParamByName("N").SetAsString("SECOND");
    // SECOND is created only after q was prepared and had dropped FROM_PARAM, so the second run
    // succeeds only if it reads the parameter's current value.
    TQVNQuery& create = Query("CREATE TABLE SECOND (a INTEGER)");
    create.ExecSQL();
    q.ExecSQL();
    q.UnPrepare();
    EXPECT_FALSE(HasTable("FROM_PARAM"));
    EXPECT_FALSE(HasTable("SECOND"));
}

TEST_F(QueryStatements, ADatasetRunsAStatementThroughATemporaryQuery) {
    // Nothing here creates or opens this table; the dataset only supplies the database to run in.
    TQVNTable& t = Table("ANY");
    EXPECT_EQ(t.PSExecuteStatement("CREATE TABLE BY_DATASET (a INTEGER)", nullptr), 0);
    EXPECT_TRUE(HasTable("BY_DATASET"));
    EXPECT_EQ(database->RefCount(), 0);

    platform::Params params;
    params.Add("N", platform::ftString).SetAsString("BY_DATASET");
    std::unique_ptr<TQVNQuery> handedOut;
    EXPECT_EQ(t.PSExecuteStatement("DROP TABLE :N", &params, &handedOut), 0);
    ASSERT_NE(handedOut, nullptr);
    EXPECT_EQ(handedOut->DatabaseName(), "DB");
    EXPECT_EQ(handedOut->ParamByName("N").AsString(), "BY_DATASET");
    // The caller now owns the query, which keeps its parameters but no prepared statement.
    EXPECT_FALSE(handedOut->Prepared());
    EXPECT_FALSE(HasTable("BY_DATASET"));

    // The statement's error reaches the caller; no query is handed out.
    std::unique_ptr<TQVNQuery> none;
    EXPECT_EQ(NativeErrorOf([&] { t.PSExecuteStatement("GRANT x", nullptr, &none); }), 30153);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(database->RefCount(), 0);
}

}  // namespace
