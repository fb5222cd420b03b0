// What a closed disk table leaves for its next open (its definition
// managers, its most-updated values) must make that open equal to a fresh
// one. A transaction that moved an index root or counted autoincrement
// values up and was rolled back changes what the file holds back, but not
// what the closed table held: the next statement must see the file. Each
// case runs a statement prepared before the change and a fresh one, and
// compares both with the same work done on a database opened afresh.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Outcome;

class KeptTableState : public ddltest::FileDatabaseTest {
protected:
    void SetUp() override { OpenDatabase("kept.qvn"); }
    void TearDown() override {
        prepared.reset();
        FileDatabaseTest::TearDown();
    }

    std::string Fresh(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        return Outcome(query);
    }
    // The prepared statement and a fresh one must agree; answers the rows.
    std::string Read(const std::string& sql) {
        if (!prepared || prepared->SQLText() != sql) {
            prepared = std::make_unique<TQVNQuery>(nullptr);
            prepared->SetDatabaseName("DB");
            prepared->SetSQLText(sql);
            prepared->Prepare();
        }
        const std::string fresh = Fresh(sql);
        EXPECT_EQ(Outcome(*prepared), fresh) << sql;
        return fresh;
    }
    // Enough rows to split the primary key's root more than once.
    void InsertMany(int32_t From, int32_t Count) {
        TQVNQuery insert(nullptr);
        insert.SetDatabaseName("DB");
        insert.SetSQLText("INSERT INTO k (id, v) VALUES (:id, :v)");
        insert.Prepare();
        for (int32_t id = From; id < From + Count; ++id) {
            insert.ParamByName("id").SetAsInteger(id);
            insert.ParamByName("v").SetAsString("value " + std::to_string(id) + std::string(40, 'x'));
            insert.ExecSQL();
        }
    }
    // Everything a later open could get wrong: lookups through the key
    // across the rows, the count and the autoincrement values handed out.
    std::string Survey() {
        std::string out;
        for (const int32_t id : {1, 2, 3, 150, 777, 1999, 2500, 3999})
            out += Read("SELECT id, SUBSTRING(v FROM 1 FOR 10) FROM k WHERE id = " + std::to_string(id)) + "/";
        out += Read("SELECT COUNT(*), MIN(id), MAX(id) FROM k") + "/";
        out += Read("SELECT n, w FROM a ORDER BY n");
        return out;
    }
    // The schema, the committed rows, a rolled-back transaction that grew
    // the index and the counters, then more committed work.
    void Scenario(bool ReopenAfterRollback) {
        Exec("CREATE TABLE k (id INTEGER, v VARCHAR(60), PRIMARY KEY (id))");
        Exec("CREATE TABLE a (n AUTOINC, w INTEGER)");
        InsertMany(1, 3);
        Exec("INSERT INTO a (w) VALUES (10)");
        Survey();
        database->StartTransaction();
        InsertMany(1000, 3000);
        Exec("INSERT INTO a (w) VALUES (20)");
        Exec("INSERT INTO a (w) VALUES (30)");
        Survey();
        database->Rollback();
        if (ReopenAfterRollback) {
            prepared.reset();
            database->Close();
            database->Open();
        }
        Survey();
        InsertMany(100, 1000);
        InsertMany(2000, 2000);
        Exec("INSERT INTO a (w) VALUES (40)");
    }

    std::unique_ptr<TQVNQuery> prepared;
};

TEST_P(KeptTableState, RollbackLeavesNothingKeptThatAFreshOpenWouldNotSee) {
    Scenario(false);
    const std::string kept = Survey();

    // The same work on a second file, the database closed and opened again
    // right after the rollback: nothing of before is there to be kept.
    prepared.reset();
    database->Close();
    path = folder.File("fresh.qvn");
    ddltest::CreateDatabaseFile(path);
    database->SetDatabaseFileName(path);
    Scenario(true);
    EXPECT_EQ(Survey(), kept);
    EXPECT_NE(kept.find("/3003|1|3999;/"), std::string::npos) << kept;
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptTableState, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MultiUser" : "SingleUser";
                         });

}  // namespace
