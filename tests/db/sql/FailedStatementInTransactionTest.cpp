// A statement that fails part-way inside a transaction takes back every row
// it changed (records, unique index entries, BLOB values, autoincrement
// counters) and leaves the transaction's earlier changes as they were; the
// transaction goes on and its COMMIT or ROLLBACK stores what it should.
// Single-user and multi-user; another process (or, single-user, a fresh
// open of the file) reads what was stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/storage/QVNWaits.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/storage/StorageTestUtil.h"

using namespace ddltest;

namespace {

// The parameter: whether the database is shared with other processes.
class FailedStatementInTransaction : public DDLFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        database->SetMultiUser(GetParam());
        saved = QVNWaitSettings();
        QVNWaitSettings().UpdatePassDelayMS = 1;
        QVNWaitSettings().RecordLockTryCount = 2;
        QVNWaitSettings().RecordLockDelayMS = 1;
    }
    void TearDown() override {
        QVNWaitSettings() = saved;
        DDLFixture::TearDown();
    }

    // The field's values in table order as this session sees them, with
    // its transaction's changes.
    std::string Seen(const std::string& tableName, const std::string& field) {
        std::unique_ptr<TQVNTable> table = Table(tableName);
        table->Open();
        std::string out;
        for (table->First(); !table->Eof(); table->Next()) {
            if (!out.empty()) out += ',';
            out += table->FieldByName(field).IsNull() ? "<null>" : table->FieldByName(field).AsString();
        }
        table->Close();
        return out + "\n";
    }
    // What the file holds: read by another process when it is shared,
    // otherwise by this one after the database was closed and opened again.
    std::string Stored(const std::string& tableName, const std::string& field) {
        if (GetParam()) return Rows(tableName, field);
        database->Close();
        return Seen(tableName, field);
    }
    // The statement fails; RowsAffected reports its rows as before.
    void ExpectFailure(const std::string& sql, int32_t code) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, code) << f.Message;
    }

    TQVNWaitSettings saved;
};

// ---- UPDATE ----

// u's rows 1..5 change in key order; a row inserted earlier in the
// transaction holds the key the failing row would take.
TEST_P(FailedStatementInTransaction, UpdateFailingAtAnyRowLeavesTheTransactionAsItWas) {
    for (const int failingRow : {1, 3, 5}) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE("row " + std::to_string(failingRow) + (commit ? " commit" : " rollback"));
            Exec("DROP TABLE IF EXISTS u");
            Exec("CREATE TABLE u (id INTEGER, k INTEGER, bl BLOB, PRIMARY KEY (id), UNIQUE INDEX uk (k))");
            Exec("INSERT INTO u VALUES (1, 10, 'b1'), (2, 20, 'b2'), (3, 30, 'b3'), (4, 40, 'b4'), (5, 50, 'b5')");
            Exec("START TRANSACTION");
            // Earlier work of the transaction on the pages the statement
            // changes again: a BLOB value and a key.
            Exec("UPDATE u SET bl = 'early', k = 21 WHERE id = 2");
            Exec("INSERT INTO u VALUES (9, " + std::to_string(1000 + failingRow * 10) +
                 ", 'blocker')");
            ExpectFailure("UPDATE u SET k = k + 1000, bl = 'late' WHERE id BETWEEN 1 AND 5", 30320);
            EXPECT_EQ(Seen("u", "k"), "10,21,30,40,50," + std::to_string(1000 + failingRow * 10) + "\n");
            EXPECT_EQ(Seen("u", "bl"), "b1,early,b3,b4,b5,blocker\n");
            // The keys the failed rows took are free again, the transaction
            // goes on.
            Exec("UPDATE u SET k = 1011 WHERE id = 1");
            Exec("UPDATE u SET k = 1021 WHERE id = 2");
            Exec(commit ? "COMMIT" : "ROLLBACK");
            if (commit) {
                EXPECT_EQ(Stored("u", "k"), "1011,1021,30,40,50," + std::to_string(1000 + failingRow * 10) + "\n");
                EXPECT_EQ(Stored("u", "bl"), "b1,early,b3,b4,b5,blocker\n");
            } else {
                EXPECT_EQ(Stored("u", "k"), "10,20,30,40,50\n");
                EXPECT_EQ(Stored("u", "bl"), "b1,b2,b3,b4,b5\n");
            }
            // Every entry of the unique index names its row's stored key.
            Exec("UPDATE u SET k = k + 2000");
            EXPECT_EQ(processor->RowsAffected(), commit ? 6 : 5);
        }
    }
}

// The reported case: ids 2 and 3 changed before the unique error at id 4.
TEST_P(FailedStatementInTransaction, TheRowsBeforeAUniqueErrorAreNotCommitted) {
    Exec("CREATE TABLE u (id INTEGER PRIMARY KEY, k INTEGER, UNIQUE INDEX uk (k))");
    Exec("INSERT INTO u VALUES (2, 20), (3, 30), (4, 40), (7, 1040)");
    Exec("START TRANSACTION");
    ExpectFailure("UPDATE u SET k = k + 1000 WHERE id BETWEEN 2 AND 6", 30320);
    Exec("COMMIT");
    EXPECT_EQ(Stored("u", "k"), "20,30,40,1040\n");
}

// With a page cache of a few pages the transaction's changed pages go to
// its spill file, before and during the statement: the failure at the last
// row still brings every page back as the statement found it.
TEST_P(FailedStatementInTransaction, AFailureAfterPagesSpilledBringsThemBack) {
    constexpr int kRows = 300;
    const std::string early(400, 'e'), late(400, 'l');
    Exec("CREATE TABLE v (id INTEGER, k INTEGER, bl BLOB, PRIMARY KEY (id), UNIQUE INDEX vk (k))");
    std::string values, ks, bls;
    for (int id = 0; id < kRows; ++id) {
        values += (id ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id) + ", 'b" + std::to_string(id) +
                  "')";
        ks += std::to_string(id) + ",";
        bls += (id % 2 ? "b" + std::to_string(id) : early) + ",";
    }
    // An odd id, which the earlier change passes over.
    Exec("INSERT INTO v VALUES " + values + ", (" + std::to_string(kRows + 1) + ", " +
         std::to_string(1000 + kRows - 1) + ", 'blocker')");
    std::unique_ptr<TQVNTable> pin = Table("v");
    pin->Open();
    auto* cursor = dynamic_cast<TQVNLocalCursor*>(pin->Handle());
    ASSERT_NE(cursor, nullptr);
    cursor->TableData()->PageManager()->SetCacheCapacity(4);
    Exec("START TRANSACTION");
    Exec("UPDATE v SET bl = '" + early + "' WHERE id / 2 * 2 = id");
    ExpectFailure("UPDATE v SET k = k + 1000, bl = '" + late + "' WHERE id BETWEEN 0 AND " + std::to_string(kRows),
                  30320);
    Exec("COMMIT");
    pin->Close();
    EXPECT_EQ(Stored("v", "k"), ks + std::to_string(1000 + kRows - 1) + "\n");
    EXPECT_EQ(Stored("v", "bl"), bls + "blocker\n");
}

// ---- INSERT ... SELECT ----

// The SELECT's third (first, last) row fails: by a key the table holds, or
// by NULL into a NOT NULL column. The counter the failed rows advanced
// stands where it stood, so the next row takes the number after the rows
// the transaction kept.
TEST_P(FailedStatementInTransaction, InsertSelectFailingAtAnyRowLeavesNoRowAndNoNumber) {
    struct Case {
        int failingRow;
        const char* failingValue;
        int32_t code;
    };
    const Case cases[] = {
        {1, "7", 30320}, {3, "7", 30320}, {5, "7", 30320}, {3, "NULL", 30508}, {5, "NULL", 30508},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.failingRow) + " " + c.failingValue);
        Exec("DROP TABLE IF EXISTS a");
        Exec("DROP TABLE IF EXISTS src");
        Exec("CREATE TABLE a (id AUTOINC, k INTEGER NOT NULL, bl BLOB, PRIMARY KEY (id), UNIQUE INDEX ak (k))");
        Exec("CREATE TABLE src (n INTEGER, k INTEGER, bl BLOB)");
        for (int n = 1; n <= 5; ++n) {
            const std::string k = n == c.failingRow ? c.failingValue : std::to_string(100 + n);
            Exec("INSERT INTO src VALUES (" + std::to_string(n) + ", " + k + ", 's" + std::to_string(n) + "')");
        }
        Exec("START TRANSACTION");
        Exec("INSERT INTO a (k, bl) VALUES (7, 'first')");
        ExpectFailure("INSERT INTO a (k, bl) SELECT k, bl FROM src", c.code);
        EXPECT_EQ(Seen("a", "id"), "1\n");
        Exec("INSERT INTO a (k, bl) VALUES (8, 'after')");
        // A key a failed row took is free.
        Exec("INSERT INTO a (k, bl) VALUES (101, 'again')");
        Exec("COMMIT");
        EXPECT_EQ(Stored("a", "id"), "1,2,3\n");
        EXPECT_EQ(Stored("a", "k"), "7,8,101\n");
        EXPECT_EQ(Stored("a", "bl"), "first,after,again\n");
    }
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiUser, FailedStatementInTransaction, ::testing::Values(false, true));

// ---- DELETE ----

// Another process edits one of the rows, so the DELETE meets its record
// lock at the first, third or last row. The worker makes the table
// T(ID, NAME, DOC BLOB) the way it reads it.
class FailedDeleteInTransaction : public FailedStatementInTransaction {};

TEST_P(FailedDeleteInTransaction, DeleteStoppedByALockedRowDeletesNothing) {
    storagetest::Worker worker;
    ASSERT_NE(worker.Ask("curconnect " + path + " 1 W").rfind("err", 0), 0u);
    ASSERT_EQ(worker.Ask("curcreate"), "ok");
    for (const int lockedRow : {1, 3, 5}) {
        SCOPED_TRACE("row " + std::to_string(lockedRow));
        Exec("DELETE FROM T");
        Exec("INSERT INTO T VALUES (1, 'n1', 'd1'), (2, 'n2', 'd2'), (3, 'n3', 'd3'), (4, 'n4', 'd4'), "
             "(5, 'n5', 'd5'), (9, 'n9', 'd9')");
        ASSERT_EQ(worker.Ask("curopen T"), "ok");
        ASSERT_EQ(worker.Ask("curfind " + std::to_string(lockedRow)), "ok");
        ASSERT_EQ(worker.Ask("curedit"), "0");
        Exec("START TRANSACTION");
        Exec("DELETE FROM T WHERE ID = 9");
        EXPECT_NE(FullMessage("DELETE FROM T WHERE ID <= 5"), "");
        EXPECT_EQ(Seen("T", "ID"), "1,2,3,4,5\n");
        EXPECT_EQ(Seen("T", "DOC"), "d1,d2,d3,d4,d5\n");
        ASSERT_EQ(worker.Ask("curcancel"), "0");
        Exec("DELETE FROM T WHERE ID = 4");
        Exec("COMMIT");
        EXPECT_EQ(Rows("T", "ID"), "1,2,3,5\n");
        EXPECT_EQ(Rows("T", "DOC"), "d1,d2,d3,d5\n");
    }
}

// Record locks of another process need a shared file.
INSTANTIATE_TEST_SUITE_P(MultiUser, FailedDeleteInTransaction, ::testing::Values(true));


}  // namespace

// ---- memory tables ----

// A memory table keeps no changes for a transaction to take back: a failing
// statement there ends as it ends outside one (the rows before the failing
// row stay changed), and the transaction goes on.
TEST_P(FailedStatementInTransaction, OnAMemoryTableAFailureEndsAsOutsideATransaction) {
    // The transaction is the file database's.
    database->Open();
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "by itself");
        Exec("DROP TABLE IF EXISTS MEMORY m");
        Exec("CREATE TABLE MEMORY m (a INTEGER, UNIQUE INDEX ua (a))");
        Exec("INSERT INTO MEMORY m VALUES (1), (2), (3), (13)");
        if (inTransaction) Exec("START TRANSACTION");
        EXPECT_NE(FullMessage("UPDATE MEMORY m SET a = a + 10"), "");
        Exec("INSERT INTO MEMORY m VALUES (5)");
        if (inTransaction) Exec("COMMIT");
        std::unique_ptr<TQVNTable> table = Table("m");
        table->SetDatabaseName("");
        table->SetInMemory(true);
        table->Open();
        std::string values;
        for (table->First(); !table->Eof(); table->Next()) values += table->FieldByName("a").AsString() + ",";
        table->Close();
        EXPECT_EQ(values, "11,12,3,13,5,");
    }
}
