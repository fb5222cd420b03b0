// Transactions driven by SQL: START TRANSACTION, COMMIT and ROLLBACK on the
// query's database component, seen from a second process; the component's
// own refusals; and the structure statements refused inside a transaction,
// TRUNCATE among them, with the table left as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

class DDLTransaction : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE t (id AUTOINC, a VARCHAR(10), PRIMARY KEY (id))");
        AppendRows("t", "a", {"old"});
    }
};

TEST_F(DDLTransaction, RollbackLeavesTheFileAsItWasAndCommitShowsTheChange) {
    Exec("START TRANSACTION");
    EXPECT_TRUE(database->InTransaction());
    AppendRows("t", "a", {"new1", "new2"});
    EXPECT_EQ(Rows("t", "a"), "old\n");
    Exec("ROLLBACK");
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(Rows("t", "a"), "old\n");

    Exec("start transaction");
    AppendRows("t", "a", {"kept"});
    Exec("COMMIT WORK");
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(Rows("t", "a"), "old,kept\n");

    Exec("START TRANSACTION; ");
    AppendRows("t", "a", {"flushed"});
    Exec("COMMIT FLUSH");
    EXPECT_EQ(Rows("t", "a"), "old,kept,flushed\n");
    EXPECT_EQ(processor->RowsAffected(), 0);
}

// The transaction belongs to the database component: it spans commands of
// one script and later scripts alike.
TEST_F(DDLTransaction, ATransactionSpansCommandsAndScripts) {
    Exec("START TRANSACTION; COMMIT; START TRANSACTION");
    EXPECT_TRUE(database->InTransaction());
    AppendRows("t", "a", {"later"});
    Exec("ROLLBACK WORK");
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(Rows("t", "a"), "old\n");
}

TEST_F(DDLTransaction, TheComponentsRefusalsPassThrough) {
    sqltest::Failure f = Fail("COMMIT");
    EXPECT_EQ(f.Code, 20229);
    EXPECT_EQ(f.Message, "Database is not within a transaction. Cannot perform operation");
    EXPECT_EQ(Fail("ROLLBACK").Code, 20229);
    Exec("START TRANSACTION");
    f = Fail("START TRANSACTION");
    EXPECT_EQ(f.Message, "Database is already within a transaction");
    EXPECT_TRUE(database->InTransaction());
    // There are no savepoints: ROLLBACK TO is refused and the transaction stays.
    EXPECT_EQ(Fail("ROLLBACK TO SAVEPOINT s").Code, 30246);
    EXPECT_TRUE(database->InTransaction());
    Exec("ROLLBACK");
    EXPECT_FALSE(database->InTransaction());

    database->Close();
    EXPECT_EQ(Fail("START TRANSACTION").Message, "Cannot perform this operation on a closed database");
}

struct Refusal {
    const char* Sql;
    const char* Message;
};

TEST_F(DDLTransaction, StructureStatementsAreRefusedInsideATransaction) {
    Exec("CREATE TABLE u (b INTEGER)");
    database->Close();
    const std::string before = Dump();
    database->Open();
    Exec("START TRANSACTION");
    // Wrapped where the statement wraps; the index statements pass the
    // table component's refusal on as it is.
    const Refusal refusals[] = {
        {"CREATE TABLE v (a INTEGER)",
         "Error creating table: 'Cannot perform 'CreateTable' operation on a database in transaction - Native error: "
         "20182' - Native error: 30248"},
        {"DROP TABLE u",
         "Error dropping table: 'Cannot perform 'DeleteTable' operation on a database in transaction - Native error: "
         "20183' - Native error: 30250"},
        {"ALTER TABLE t ADD (b INTEGER)",
         "Error altering table: 'Cannot perform 'RenameTable' operation on a database in transaction - Native error: "
         "20181' - Native error: 30265"},
        {"ALTER TABLE t DROP a",
         "Error altering table: 'Cannot perform 'RenameTable' operation on a database in transaction - Native error: "
         "20181' - Native error: 30265"},
        {"ALTER TABLE t RENAME a TO b",
         "Error altering table: 'Cannot perform 'RenameField' operation on a database in transaction - Native error: "
         "20179' - Native error: 30265"},
        {"RENAME t TO w",
         "Error altering table: 'Cannot perform 'RenameTable' operation on a database in transaction - Native error: "
         "20181' - Native error: 30265"},
        {"CREATE INDEX ix ON t (a)",
         "Cannot perform 'AddIndex' operation on a database in transaction - Native error: 20175"},
        {"DROP INDEX t.[C_PK$id]",
         "Cannot perform 'DeleteIndex' operation on a database in transaction - Native error: 20177"},
        // Emptying cannot be rolled back: refused like the other structure
        // operations, before anything is emptied.
        {"TRUNCATE t",
         "Error truncating table: 'Cannot perform 'EmptyTable' operation on a database in transaction - Native "
         "error: 20180' - Native error: 30491"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(FullMessage(r.Sql), r.Message) << r.Sql;
    EXPECT_TRUE(database->InTransaction());
    EXPECT_EQ(Rows("t", "a"), "old\n");
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("t", "a"), "old\n");
    database->Close();
    EXPECT_EQ(Dump(), before);
}

}  // namespace
