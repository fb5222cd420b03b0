// UPDATE and DELETE run through the processor on a real database file and
// in memory: the rows they find through their internal SELECT, each row
// changed once even when the change moves it along the index the walk
// follows, what a failing row leaves behind on memory and disk tables, and
// results that are not a base table refused before anything is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "db/storage/QVNWaits.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "platform/os/Sleep.h"
#include "tests/db/storage/StorageTestUtil.h"

using namespace ddltest;

namespace {

class SQLUpdateDelete : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
        Exec("INSERT INTO t VALUES (1, 'p'), (2, 'q'), (3, 'r'), (4, 's'), (5, 't')");
        // A failed UPDATE pass on a disk table is repeated: keep the
        // pauses between passes short.
        saved = QVNWaitSettings();
        QVNWaitSettings().UpdatePassDelayMS = 1;
    }
    void TearDown() override {
        QVNWaitSettings() = saved;
        DDLFixture::TearDown();
    }
    TQVNWaitSettings saved;
    // A table's values in its physical order, read in this process (memory
    // tables have no file another process could read).
    std::string Values(const std::string& tableName, const std::string& field, bool inMemory) {
        std::unique_ptr<TQVNTable> table = Table(tableName);
        if (inMemory) {
            table->SetDatabaseName("");
            table->SetInMemory(true);
        }
        table->Open();
        std::string out;
        for (table->First(); !table->Eof(); table->Next()) {
            if (!out.empty()) out += ',';
            out += table->FieldByName(field).AsString();
        }
        table->Close();
        return out;
    }
};

TEST_F(SQLUpdateDelete, UpdateChangesTheRowsWhereSelects) {
    Exec("UPDATE t SET b = 'x', a = a * 10 WHERE a > 3");
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(Rows("t", "a"), "1,2,3,40,50\n");
    EXPECT_EQ(Rows("t", "b"), "p,q,r,x,x\n");
    // The table's own name qualifies a column.
    Exec("UPDATE t SET t.b = 'y' WHERE a = 2");
    EXPECT_EQ(processor->RowsAffected(), 1);
    EXPECT_EQ(Rows("t", "b"), "p,y,r,x,x\n");
    Exec("UPDATE t SET b = NULL");
    EXPECT_EQ(processor->RowsAffected(), 5);
    EXPECT_EQ(Rows("t", "b"), "<null>,<null>,<null>,<null>,<null>\n");
}

TEST_F(SQLUpdateDelete, UpdateRefusesAValueTheColumnCannotHold) {
    EXPECT_EQ(Fail("UPDATE t SET a = 5000000000 WHERE a = 1").Code, 30051);
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
}

TEST_F(SQLUpdateDelete, DeleteWithAndWithoutWhere) {
    Exec("DELETE FROM t WHERE a = 2 OR b = 'r'");
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(Rows("t", "a"), "1,4,5\n");
    Exec("DELETE FROM t");
    EXPECT_EQ(processor->RowsAffected(), 3);
    EXPECT_EQ(Rows("t", "a"), "\n");
}

// A derived table's result is a temporary table: deleting there would report rows
// while the base table stays as it was.
TEST_F(SQLUpdateDelete, DeleteOfAResultThatIsNotTheTableIsRefused) {
    const sqltest::Failure f = Fail("DELETE FROM (SELECT * FROM t) s WHERE a > 1");
    EXPECT_EQ(f.Code, 10069);
    EXPECT_EQ(f.Message, "Dataset is in read only mode");
    EXPECT_EQ(processor->RowsAffected(), 0);
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
}

TEST_F(SQLUpdateDelete, InsideATransactionRollbackTakesTheChangesBack) {
    Exec("START TRANSACTION; UPDATE t SET a = a + 100; DELETE FROM t WHERE a > 103");
    EXPECT_EQ(processor->RowsAffected(), 7);
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
    Exec("START TRANSACTION; DELETE FROM t WHERE a < 3; COMMIT");
    EXPECT_EQ(Rows("t", "a"), "3,4,5\n");
}

// A change that moves a row ahead along the index the search follows does
// not meet the row again: each row that matched at the start changes once.
class UpdateAlongIndex : public SQLUpdateDelete, public ::testing::WithParamInterface<bool> {};

TEST_P(UpdateAlongIndex, EachMatchingRowChangesOnce) {
    const bool inMemory = GetParam();
    const std::string name = inMemory ? "MEMORY h" : "h";
    Exec("CREATE TABLE " + name + " (a INTEGER, INDEX ia (a))");
    Exec("INSERT INTO " + name + " VALUES (3), (-1), (1), (2)");
    Exec("UPDATE " + name + " SET a = a + 10 WHERE a > 0");
    EXPECT_EQ(processor->RowsAffected(), 3);
    EXPECT_EQ(Values("h", "a", inMemory), "13,-1,11,12");
}

// A row whose WHERE answer turns true only through an earlier row's change
// is not changed: the rows are those that matched when the statement
// started. Here each row matches when the row two places before it has
// b = 1, so a walk that tests rows as it goes would set every row.
TEST_P(UpdateAlongIndex, ARowMatchingOnlyAfterAnEarlierChangeStaysAsItWas) {
    const bool inMemory = GetParam();
    const std::string name = inMemory ? "MEMORY c" : "c";
    const std::string where = " WHERE EXISTS (SELECT * FROM " + name + " u WHERE u.a = x.a - 2 AND u.b = 1)";
    Exec("CREATE TABLE " + name + " (a INTEGER, b INTEGER)");
    for (const char* around : {"", "START TRANSACTION; "}) {
        SCOPED_TRACE(around);
        Exec(std::string(around) + "DELETE FROM " + name);
        Exec("INSERT INTO " + name + " VALUES (1, 1), (2, 1), (3, 0), (4, 0), (5, 0), (6, 0)");
        Exec("UPDATE " + name + " x SET b = 1" + where);
        EXPECT_EQ(processor->RowsAffected(), 2);
        if (*around != '\0') Exec("COMMIT");
        EXPECT_EQ(Values("c", "b", inMemory), "1,1,1,1,0,0");
    }
}

// A DELETE whose rows come along an index range (written as a pair of
// comparisons or as BETWEEN) removes exactly the rows of the range, each
// once, by itself and inside a transaction.
TEST_P(UpdateAlongIndex, DeleteAlongAnIndexRangeRemovesEachRowOfTheRangeOnce) {
    const bool inMemory = GetParam();
    const std::string name = inMemory ? "MEMORY r" : "r";
    struct Case {
        const char* where;
        int rows;
        const char* left;
    };
    const Case cases[] = {
        {"a BETWEEN 2 AND 5", 5, "1,6,7,0"},
        {"a >= 2 AND a <= 5", 5, "1,6,7,0"},
        {"a BETWEEN 5 AND 2", 0, "1,5,3,2,6,7,0,4,3"},
        {"a BETWEEN 3 AND 3 AND b = 'y'", 1, "1,5,3,2,6,7,0,4"},
        {"a BETWEEN 0 AND 7", 9, ""},
    };
    Exec("CREATE TABLE " + name + " (a INTEGER, b VARCHAR(4), INDEX ia (a))");
    for (const char* around : {"", "START TRANSACTION; "}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(around) + c.where);
            Exec("DELETE FROM " + name);
            Exec("INSERT INTO " + name +
                 " VALUES (1, 'x'), (5, 'x'), (3, 'x'), (2, 'x'), (6, 'x'), (7, 'x'), (0, 'x'), (4, 'x'), (3, 'y')");
            Exec(std::string(around) + "DELETE FROM " + name + " WHERE " + c.where);
            EXPECT_EQ(processor->RowsAffected(), c.rows);
            if (*around != '\0') Exec("COMMIT");
            EXPECT_EQ(Values("r", "a", inMemory), c.left);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, UpdateAlongIndex, ::testing::Values(false, true));

// Ranges of a few hundred rows over indexes whose equal keys fill many
// pages: each changed row's entries leave their places in every index, so
// a later statement through any index finds exactly the rows it should.
class RangesOverEqualKeys : public SQLUpdateDelete {
protected:
    static constexpr int kRows = 2000;
    void SetUp() override {
        SQLUpdateDelete::SetUp();
        Exec("CREATE TABLE w (id INTEGER, g INTEGER, x INTEGER, PRIMARY KEY (id), INDEX ig (g), INDEX ix (x))");
        std::string values;
        for (int id = 0; id < kRows; ++id) {
            values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                      std::to_string(id % 4) + ", " + std::to_string(id * 7 % kRows) + ")";
        }
        // One commit for the rows: outside a transaction each row of the
        // INSERT is committed on its own, with the flushes of a commit each.
        Exec("START TRANSACTION; INSERT INTO w VALUES " + values + "; COMMIT");
    }
    // Deletes the rows of each group through the group index, and the count
    // of each, then what is left through the primary key.
    std::string DeleteByGroup(const std::vector<int>& groups) {
        std::string out;
        for (int g : groups) {
            Exec("DELETE FROM w WHERE g = " + std::to_string(g));
            out += std::to_string(g) + ":" + std::to_string(processor->RowsAffected()) + " ";
        }
        Exec("DELETE FROM w WHERE id >= 0");
        return out + "rest:" + std::to_string(processor->RowsAffected());
    }
};

TEST_F(RangesOverEqualKeys, ChangedAndDeletedRowsLeaveEveryIndex) {
    // x = id * 7 mod 2000 spreads each x range evenly over the groups.
    Exec("UPDATE w SET g = g + 10 WHERE x BETWEEN 500 AND 999");
    EXPECT_EQ(processor->RowsAffected(), 500);
    Exec("DELETE FROM w WHERE x BETWEEN 1000 AND 1499");
    EXPECT_EQ(processor->RowsAffected(), 500);
    // The rows moved within the index the UPDATE walked, each once.
    Exec("UPDATE w SET x = x + 1 WHERE x BETWEEN 0 AND 499");
    EXPECT_EQ(processor->RowsAffected(), 500);
    // The moved rows and the one already at 500 (id 1500, group 10).
    Exec("DELETE FROM w WHERE x BETWEEN 1 AND 500");
    EXPECT_EQ(processor->RowsAffected(), 501);
    EXPECT_EQ(DeleteByGroup({0, 1, 2, 3, 10, 11, 12, 13}),
              "0:125 1:125 2:125 3:125 10:124 11:125 12:125 13:125 rest:0");
}

TEST_F(RangesOverEqualKeys, RollbackRestoresTheRowsAndTheirIndexEntries) {
    const std::string before = Rows("w", "g");
    Exec("START TRANSACTION; UPDATE w SET g = g + 10 WHERE x BETWEEN 0 AND 999; DELETE FROM w WHERE g < 10");
    // The two statements' rows together.
    EXPECT_EQ(processor->RowsAffected(), 2000);
    // Another process reads the rows as they were committed meanwhile.
    EXPECT_EQ(Rows("w", "g"), before);
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("w", "g"), before);
    EXPECT_EQ(DeleteByGroup({0, 1, 2, 3, 10, 11, 12, 13}), "0:500 1:500 2:500 3:500 10:0 11:0 12:0 13:0 rest:0");
}

// A unique index met halfway: the statement fails and no row changes, nor
// any entry of the other indexes; the same rows then change cleanly.
TEST_F(RangesOverEqualKeys, AUniqueKeyMetHalfwayChangesNoRow) {
    Exec("CREATE UNIQUE INDEX ux ON w (x)");
    QVNWaitSettings().UpdatePassCount = 1;
    const std::string before = Rows("w", "x");
    EXPECT_NE(FullMessage("UPDATE w SET x = x + 1000, g = g + 10 WHERE x BETWEEN 0 AND 1999"), "");
    EXPECT_EQ(Rows("w", "x"), before);
    Exec("UPDATE w SET x = x + 2000, g = g + 10 WHERE x BETWEEN 0 AND 999");
    EXPECT_EQ(processor->RowsAffected(), 1000);
    EXPECT_EQ(DeleteByGroup({0, 1, 2, 3, 10, 11, 12, 13}),
              "0:250 1:250 2:250 3:250 10:250 11:250 12:250 13:250 rest:0");
}

TEST_F(RangesOverEqualKeys, DeletesOfNoRowAndOfEveryRow) {
    Exec("DELETE FROM w WHERE x BETWEEN 5000 AND 6000");
    EXPECT_EQ(processor->RowsAffected(), 0);
    Exec("UPDATE w SET g = 0 WHERE x < 0");
    EXPECT_EQ(processor->RowsAffected(), 0);
    Exec("START TRANSACTION; DELETE FROM w WHERE x BETWEEN 0 AND 1999");
    EXPECT_EQ(processor->RowsAffected(), kRows);
    Exec("ROLLBACK");
    Exec("DELETE FROM w WHERE x BETWEEN 0 AND 1999");
    EXPECT_EQ(processor->RowsAffected(), kRows);
    EXPECT_EQ(Rows("w", "x"), "\n");
    EXPECT_EQ(DeleteByGroup({0, 1, 2, 3}), "0:0 1:0 2:0 3:0 rest:0");
}

// ---- SET (columns) = (SELECT ...) ----

class UpdateFromRowSubquery : public SQLUpdateDelete {
protected:
    void SetUp() override {
        SQLUpdateDelete::SetUp();
        Exec("CREATE TABLE s (c INTEGER, d VARCHAR(10))");
        Exec("INSERT INTO s VALUES (2, 'two'), (3, 'three'), (9, 'nine')");
    }
};

struct RowSubqueryCase {
    const char* Sql;
    int64_t Rows;
    const char* A;
    const char* B;
};

// Column i takes field i of the subquery's row: the first row when there
// are several, NULL when there is none.
TEST_F(UpdateFromRowSubquery, EachColumnTakesItsFieldOfTheSubquerysRow) {
    const std::vector<RowSubqueryCase> cases = {
        {"UPDATE t SET (a, b) = (SELECT c, d FROM s WHERE c = 9) WHERE a = 1", 1, "9,2,3,4,5", "nine,q,r,s,t"},
        {"UPDATE t SET (b, a) = (SELECT d, c * 10 FROM s) WHERE a > 3", 2, "1,2,3,20,20", "p,q,r,two,two"},
        // Correlated with the row being changed.
        {"UPDATE t SET (b) = (SELECT d FROM s WHERE s.c = t.a)", 5, "1,2,3,4,5", "<null>,two,three,<null>,<null>"},
        {"UPDATE t SET (t.a, b) = (SELECT c, d FROM s WHERE c > 100) WHERE a = 5", 1, "1,2,3,4,<null>",
         "p,q,r,s,<null>"},
        // The subquery's fields may be computed from the row being changed.
        {"UPDATE t SET (a) = (SELECT c + t.a FROM s WHERE c = 9)", 5, "10,11,12,13,14", "p,q,r,s,t"},
        {"UPDATE t SET (a, b) = (SELECT MAX(c) + t.a, t.b FROM s) WHERE a < 3", 2, "10,11,3,4,5", "p,q,r,s,t"},
        {"UPDATE t SET (b) = (SELECT t.b FROM s WHERE s.c = t.a)", 5, "1,2,3,4,5", "<null>,q,r,<null>,<null>"},
    };
    for (const RowSubqueryCase& c : cases) {
        Exec("DELETE FROM t; INSERT INTO t VALUES (1, 'p'), (2, 'q'), (3, 'r'), (4, 's'), (5, 't')");
        Exec(c.Sql);
        EXPECT_EQ(processor->RowsAffected(), c.Rows) << c.Sql;
        EXPECT_EQ(Rows("t", "a"), std::string(c.A) + "\n") << c.Sql;
        EXPECT_EQ(Rows("t", "b"), std::string(c.B) + "\n") << c.Sql;
    }
}

// A subquery narrower than the column list leaves a column without a value:
// 30359, and no row changed, on a disk table and in memory.
TEST_F(UpdateFromRowSubquery, FewerFieldsThanColumnsChangeNothing) {
    Exec("CREATE TABLE MEMORY m (a INTEGER, b VARCHAR(10))");
    Exec("INSERT INTO MEMORY m VALUES (1, 'p'), (2, 'q')");
    for (const char* sql : {"UPDATE t SET (a, b) = (SELECT c FROM s)", "UPDATE MEMORY m SET (a, b) = (SELECT c FROM s)",
                            "UPDATE t SET (b, a) = (SELECT d FROM s WHERE c = 2) WHERE a = 1"}) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, 30359) << sql;
        EXPECT_EQ(f.Message, "Value is Null") << sql;
    }
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
    EXPECT_EQ(Rows("t", "b"), "p,q,r,s,t\n");
    EXPECT_EQ(Values("m", "a", true), "1,2");
    EXPECT_EQ(Values("m", "b", true), "p,q");
}

// What follows a complete subquery (which opens its tables as it is read).
TEST_F(UpdateFromRowSubquery, OnlyWhereMayFollowTheSubquery) {
    const std::vector<std::tuple<const char*, int32_t, const char*>> cases = {
        {"UPDATE t SET (a, b) = (SELECT c, d FROM s) x", 30246, "Unexpected token 'x' found at line 1, column 44"},
        {"UPDATE t SET (a, b) = (SELECT c, d FROM s) WHERE", 30118,
         "Unexpected end of SQL command found at line 1, column 44"},
        {"UPDATE t SET (a, b) = (SELECT c, d FROM s), a = 1", 30246,
         "Unexpected token ',' found at line 1, column 43"},
    };
    for (const auto& [sql, code, message] : cases) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, code) << sql;
        EXPECT_EQ(f.Message, message) << sql;
    }
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
}

// A name of neither the subquery's tables nor the changed table, in its
// select list or its condition.
TEST_F(UpdateFromRowSubquery, AnUnknownNameInTheSubqueryChangesNothing) {
    const std::vector<std::tuple<const char*, int32_t, const char*>> cases = {
        {"UPDATE t SET (a) = (SELECT c + t.nope FROM s WHERE c = 9)", 30197, "Field 't.nope' not found"},
        {"UPDATE t SET (b) = (SELECT d FROM s WHERE s.c = nope)", 30144, "Search condition is not applicable"},
    };
    for (const auto& [sql, code, message] : cases) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, code) << sql;
        EXPECT_EQ(f.Message, message) << sql;
    }
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
    EXPECT_EQ(Rows("t", "b"), "p,q,r,s,t\n");
}

TEST_F(UpdateFromRowSubquery, InsideATransactionRollbackTakesItBack) {
    Exec("START TRANSACTION; UPDATE t SET (a, b) = (SELECT c, d FROM s WHERE c = 3) WHERE a < 3");
    EXPECT_EQ(processor->RowsAffected(), 2);
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
    Exec("START TRANSACTION; UPDATE t SET (a, b) = (SELECT c, d FROM s WHERE c = 3) WHERE a < 3; COMMIT");
    EXPECT_EQ(Rows("t", "a"), "3,3,3,4,5\n");
    EXPECT_EQ(Rows("t", "b"), "three,three,r,s,t\n");
}

// A failing row on a memory table ends the statement at once: the rows
// changed before it stay changed, and none is changed twice.
TEST_F(SQLUpdateDelete, AFailingRowOnAMemoryTableEndsTheStatement) {
    Exec("CREATE TABLE MEMORY m (a INTEGER, UNIQUE INDEX ua (a))");
    Exec("INSERT INTO MEMORY m VALUES (10), (1), (2)");
    storagetest::SleepRecorder sleeps;
    EXPECT_NE(FullMessage("UPDATE MEMORY m SET a = a + 1"), "");
    EXPECT_EQ(Values("m", "a", true), "11,1,2");
    EXPECT_TRUE(sleeps.pauses.empty());
}

// On a disk table the failed pass's batch is dropped, so the pass is tried
// again, up to the pass count, with a pause between passes; the table ends
// as it was.
TEST_F(SQLUpdateDelete, AFailingPassOnADiskTableIsRepeatedAndLeavesNothing) {
    Exec("CREATE TABLE d (a INTEGER, UNIQUE INDEX ua (a))");
    Exec("INSERT INTO d VALUES (10), (1), (2)");
    QVNWaitSettings().UpdatePassCount = 3;
    QVNWaitSettings().UpdatePassDelayMS = 7;
    {
        storagetest::SleepRecorder sleeps;
        EXPECT_NE(FullMessage("UPDATE d SET a = a + 1"), "");
        EXPECT_EQ(std::count(sleeps.pauses.begin(), sleeps.pauses.end(), 7), 2);
    }
    EXPECT_EQ(Rows("d", "a"), "10,1,2\n");
    EXPECT_EQ(processor->RowsAffected(), 0);
}

// A finished statement, changed rows or failed, holds nothing of the tables
// it read or changed: while it waits in the processor another process can
// take each for itself alone and change its definition.
TEST_F(SQLUpdateDelete, AFinishedChangeLeavesItsTablesToOtherProcesses) {
    Exec("CREATE INDEX ia ON t (a)");
    Exec("CREATE TABLE s (c INTEGER, d VARCHAR(10))");
    Exec("INSERT INTO s VALUES (2, 'two'), (3, 'three')");
    Exec("CREATE TABLE d (a INTEGER, UNIQUE INDEX ua (a))");
    Exec("INSERT INTO d VALUES (10), (1), (2)");
    QVNWaitSettings().UpdatePassCount = 1;
    struct Case {
        const char* sql;
        std::vector<std::string> tables;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"UPDATE t SET b = 'x' WHERE a > 3", {"t"}, false},
        {"UPDATE t SET a = a", {"t"}, false},
        {"UPDATE t SET b = 'z' WHERE a = 99", {"t"}, false},
        {"UPDATE d SET a = a + 1", {"d"}, true},
        {"UPDATE t SET (b) = (SELECT d FROM s WHERE s.c = t.a)", {"s", "t"}, false},
        {"UPDATE t SET b = (SELECT d FROM s WHERE c = 3) WHERE a = 1", {"s", "t"}, false},
        {"INSERT INTO t (a, b) SELECT c, d FROM s", {"s", "t"}, false},
        {"INSERT INTO t (a, b) VALUES (7, 'v')", {"t"}, false},
        {"INSERT INTO t (a, b) VALUES (7, 'w'), (NULL, NULL)", {"t"}, false},
        {"INSERT INTO d VALUES (11), (10)", {"d"}, true},
        {"DELETE FROM t WHERE a IN (SELECT c FROM s)", {"s", "t"}, false},
        {"DELETE FROM t WHERE a = 5", {"t"}, false},
        {"DELETE FROM t WHERE b IS NULL", {"t"}, false},
        {"DELETE FROM t WHERE a BETWEEN 3 AND 4", {"t"}, false},
    };
    int32_t column = 0;
    for (const Case& c : cases) {
        if (c.fails)
            EXPECT_NE(FullMessage(c.sql), "") << c.sql;
        else
            Exec(c.sql);
        for (const std::string& table : c.tables) {
            EXPECT_EQ(RunWorker("exclusive " + Quoted(path) + " " + table), "exclusive\n") << c.sql << ", " << table;
            const std::string alter = "ALTER TABLE " + table + " ADD (e" + std::to_string(++column) + " INTEGER)";
            EXPECT_EQ(RunWorker("exec " + Quoted(path) + " \"" + alter + "\""), "done 0\n") << c.sql << ", " << table;
        }
    }
    EXPECT_EQ(Rows("t", "a"), "1,7,7\n");
    EXPECT_EQ(Rows("t", "b"), "three,v,w\n");
    EXPECT_EQ(Rows("d", "a"), "10,1,2,11\n");
}

}  // namespace

namespace {

// Another process holds a shared lock on the table: reading goes on, but the
// read-write lock the row statements need is refused until it lets go. Each
// refused attempt pauses for the statement's delay (5 ms here).
class SQLModifyLocks : public SQLUpdateDelete {
protected:
    void SetUp() override {
        SQLUpdateDelete::SetUp();
        TQVNWaitSettings& w = QVNWaitSettings();
        w.ModifyTableLockTryCount = 3;
        w.ModifyTableLockDelayMS = 5;
        ASSERT_EQ(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), std::string::npos);
        ASSERT_EQ(other.Ask("curopen t"), "ok");
        ASSERT_EQ(other.Ask("curlocktable S"), "true");
    }
    void TearDown() override {
        platform::SetSleepHook({});
        other.Ask("curclose");
        SQLUpdateDelete::TearDown();
    }
    storagetest::Worker other;
};

TEST_F(SQLModifyLocks, UpdateAndDeleteGiveUpAfterTheirAttempts) {
    for (const char* sql : {"UPDATE t SET a = 0", "DELETE FROM t WHERE a > 2"}) {
        std::vector<int> pauses;
        platform::SetSleepHook([&](int ms) { pauses.push_back(ms); });
        const sqltest::Failure f = Fail(sql);
        platform::SetSleepHook({});
        EXPECT_EQ(f.Code, 20223) << sql;
        EXPECT_EQ(f.Message, "Table is locked") << sql;
        EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 5), 3) << sql;
    }
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
}

TEST_F(SQLModifyLocks, InsertSelectGivesUpWhenTheLockIsRefused) {
    platform::SetSleepHook([](int) {});
    const sqltest::Failure f = Fail("INSERT INTO t SELECT * FROM t");
    platform::SetSleepHook({});
    EXPECT_EQ(f.Code, 20224);
    EXPECT_EQ(f.Message, "Table is locked");
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4,5\n");
}

TEST_F(SQLModifyLocks, StatementsGoOnOnceTheOtherProcessLetsGo) {
    std::vector<int> lockPauses;
    platform::SetSleepHook([&](int ms) {
        lockPauses.push_back(ms);
        if (std::count(lockPauses.begin(), lockPauses.end(), 5) == 2 && ms == 5) other.Ask("curunlocktable S");
    });
    Exec("UPDATE t SET a = a * 2 WHERE a < 3");
    platform::SetSleepHook({});
    EXPECT_EQ(std::count(lockPauses.begin(), lockPauses.end(), 5), 2);
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(Rows("t", "a"), "2,4,3,4,5\n");

    ASSERT_EQ(other.Ask("curlocktable S"), "true");
    std::vector<int> pauses;
    platform::SetSleepHook([&](int ms) {
        pauses.push_back(ms);
        if (ms == 5) other.Ask("curunlocktable S");
    });
    Exec("DELETE FROM t WHERE a = 4");
    platform::SetSleepHook({});
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 5), 1);
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(Rows("t", "a"), "2,3,5\n");
}

}  // namespace

namespace {

// A new value's subquery names the updated row as a SELECT's select list
// names its table: an unknown qualifier is the SELECT's error, never the
// row's column of that name, and nothing changes.
TEST_F(SQLUpdateDelete, UnknownQualifiersInNewValuesFailAsInASelect) {
    Exec("CREATE TABLE s (c INTEGER, d VARCHAR(10))");
    Exec("INSERT INTO s VALUES (1, 'one'), (2, 'two')");
    struct Case {
        const char* Update;
        const char* Select;
    };
    const Case cases[] = {
        {"UPDATE t SET (b) = (SELECT d FROM s WHERE s.c = x.a)", "SELECT (SELECT d FROM s WHERE s.c = x.a) FROM t"},
        {"UPDATE t SET b = (SELECT d FROM s WHERE s.c = x.a)", "SELECT (SELECT d FROM s WHERE s.c = x.a) FROM t"},
        {"UPDATE t SET b = (SELECT MAX(d) FROM s WHERE s.c < x.a) WHERE a > 1",
         "SELECT (SELECT MAX(d) FROM s WHERE s.c < x.a) FROM t WHERE a > 1"},
        {"UPDATE t SET b = (SELECT x.a || d FROM s WHERE s.c = 1)", "SELECT (SELECT x.a || d FROM s WHERE s.c = 1) FROM t"},
        {"UPDATE t SET b = x.a || 'z'", "SELECT x.a || 'z' FROM t"},
        {"UPDATE t y SET b = (SELECT d FROM s WHERE s.c = t.c)", "SELECT (SELECT d FROM s WHERE s.c = t.c) FROM t y"},
    };
    for (const Case& c : cases) {
        const int32_t expected = Fail(c.Select).Code;
        EXPECT_NE(expected, 0) << c.Select;
        EXPECT_EQ(Fail(c.Update).Code, expected) << c.Update;
    }
    EXPECT_EQ(Rows("t", "b"), "p,q,r,s,t\n");
    EXPECT_EQ(Fail("UPDATE t SET b = (SELECT d FROM s WHERE s.c = x.a) WHERE a = 1").Code, 30144);
}

TEST_F(SQLUpdateDelete, NewValuesReadTheRowByItsTableNameOrAlias) {
    Exec("CREATE TABLE s (c INTEGER, d VARCHAR(10))");
    Exec("INSERT INTO s VALUES (1, 'one'), (2, 'two')");
    Exec("UPDATE t SET b = (SELECT d FROM s WHERE s.c = t.a) WHERE a < 3");
    Exec("UPDATE t x SET (b) = (SELECT d || x.b FROM s WHERE s.c = x.a - 3) WHERE a > 3");
    EXPECT_EQ(Rows("t", "b"), "one,two,r,ones,twot\n");
}

}  // namespace

namespace {

// Single user, inside a transaction: a statement that meets a unique key
// at its third row, between statements that succeed. The failing row
// leaves nothing, the stored record count agrees with the rows at every
// step, and after COMMIT or ROLLBACK a new opening reads what the session
// saw (the rows the statement changed before its failure stay changed
// inside the transaction, as they always have).
class SingleUserFailingStatement : public ::testing::Test {
protected:
    void SetUp() override {
        QVNEngineStartUp();
        path = folder.File("single.qvn");
        CreateDatabaseFile(path);
        Open();
    }
    void TearDown() override {
        Close();
        QVNEngineEnd();
    }
    void Open() {
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
        context.DatabaseName = "DB";
        processor = std::make_unique<TQVNSQLProcessor>(&context);
    }
    void Close() {
        processor.reset();
        owner.reset();
    }
    void Exec(const std::string& sql) {
        processor->PrepareStatement(AnsiToSQLText(sql));
        processor->ExecuteQuery();
    }
    // The rows by id and the stored record count, as this session sees them.
    std::string State() {
        TQVNTable table(nullptr);
        table.SetDatabaseName("DB");
        table.SetTableName("u");
        table.Open();
        std::vector<std::pair<int, int>> rows;
        for (table.First(); !table.Eof(); table.Next())
            rows.emplace_back(table.FieldByName("id").AsInteger(), table.FieldByName("k").AsInteger());
        const int64_t count = table.RecordCount();
        table.Close();
        EXPECT_EQ(count, static_cast<int64_t>(rows.size())) << "the stored count agrees with the rows";
        std::string out;
        std::sort(rows.begin(), rows.end());
        for (const auto& [id, k] : rows) out += " " + std::to_string(id) + "/" + std::to_string(k);
        return out;
    }

    storagetest::TempFolder folder;
    std::string path;
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
    sqltest::TestQueryContext context;
    std::unique_ptr<TQVNSQLProcessor> processor;
};

TEST_F(SingleUserFailingStatement, TheFailingRowLeavesNothingAndTheCountAgreesThroughCommitOrRollback) {
    Exec("CREATE TABLE u (id INTEGER, k INTEGER, PRIMARY KEY (id))");
    Exec("CREATE UNIQUE INDEX uk ON u (k)");
    Exec("CREATE TABLE src (id INTEGER, k INTEGER)");
    Exec("INSERT INTO u VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60), (7, 1040)");
    // The third row of src meets k = 30.
    Exec("INSERT INTO src VALUES (11, 70), (12, 80), (13, 30), (14, 100)");
    struct Case {
        const char* failing;
    } cases[] = {
        // The third row moved (id 4) meets k = 1040.
        {"UPDATE u SET k = k + 1000 WHERE id BETWEEN 2 AND 6"},
        {"INSERT INTO u SELECT id, k FROM src"},
    };
    for (const Case& c : cases) {
        for (const char* end : {"COMMIT", "ROLLBACK"}) {
            SCOPED_TRACE(std::string(c.failing) + ", then " + end);
            const std::string committed = State();
            Exec("START TRANSACTION");
            Exec("INSERT INTO u VALUES (100, 1000)");
            Exec("DELETE FROM u WHERE id = 1");
            EXPECT_THROW(Exec(c.failing), std::exception);
            // The row that met the key is not there.
            EXPECT_EQ(State().find(" 4/1040"), std::string::npos);
            EXPECT_EQ(State().find(" 13/"), std::string::npos);
            Exec("UPDATE u SET k = k + 1 WHERE id = 100");
            const std::string after = State();
            Exec(end);
            const std::string expected = std::string(end) == "COMMIT" ? after : committed;
            EXPECT_EQ(State(), expected);
            Close();
            Open();
            EXPECT_EQ(State(), expected) << "a new opening";
            // Back to the rows the next case starts from.
            Exec("DELETE FROM u");
            Exec("INSERT INTO u VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60), (7, 1040)");
        }
    }
}

}  // namespace

// An unknown column is the statement's error however many rows it would
// change: none, some, or all of them, and with a subquery for the values.
TEST_F(SQLUpdateDelete, AnUnknownColumnFailsWhetherOrNotARowMatches) {
    const auto rows = [&] { return Values("t", "a", false) + ";" + Values("t", "b", false); };
    const std::string before = rows();
    for (const char* where : {" WHERE a = 99", " WHERE a = 1", ""}) {
        for (const char* set : {"zz = 1", "b = 'x', zz = 1", "(b, zz) = (SELECT 'x', 1 FROM t WHERE a = 1)"}) {
            const std::string sql = std::string("UPDATE t SET ") + set + where;
            SCOPED_TRACE(sql);
            EXPECT_EQ(Fail(sql).Code, kQVNErrorForeign);
            EXPECT_EQ(rows(), before);
        }
    }
}
