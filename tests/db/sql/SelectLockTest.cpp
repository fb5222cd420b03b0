// SELECT against another process that holds its table: an exclusive lock
// stops it with the cause, and its own shared lock lasts only while it runs.
#include <gtest/gtest.h>

#include "db/storage/QVNWaits.h"
#include "platform/os/Sleep.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;
using storagetest::Worker;

namespace {

class SelectLocks : public SelectFixture {
protected:
    void SetUp() override {
        saved = QVNWaitSettings();
        TQVNWaitSettings& w = QVNWaitSettings();
        w.StatementTablesLockTryCount = 4;
        w.StatementTablesLockDelayMS = 1;
        w.OperatorTableLockTryCount = 1;
        w.OperatorTableLockDelayMS = 1;
        w.TableOpenLockTryCount = w.TableReadLockTryCount = 3;
        w.TableOpenLockDelayMS = w.TableReadLockDelayMS = 1;
        StartUp(false);
        database->SetMultiUser(true);
        MakeTable("T", {{"ID", platform::ftInteger, 0}}, {{"2"}, {"1"}});
        ASSERT_EQ(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), std::string::npos);
        ASSERT_EQ(other.Ask("curopen T"), "ok");
    }
    void TearDown() override {
        platform::SetSleepHook({});
        other.Ask("curclose");
        SelectFixture::TearDown();
        QVNWaitSettings() = saved;
    }

    TQVNWaitSettings saved;
    Worker other;
};

// Opening the table already meets the lock: the table operator reports the
// cause, and the failed statement holds nothing afterwards.
TEST_F(SelectLocks, AnExclusiveLockElsewhereFailsTheSelectWithItsCause) {
    ASSERT_EQ(other.Ask("curlocktable X"), "true");
    const sqltest::Failure f = Fails("SELECT ID FROM T");
    EXPECT_EQ(f.Code, 10303);
    EXPECT_EQ(f.Message, "Error on opening table \"T\" (InMemory = 0) in SQL query: Cannot open table 'T'. Table is locked");
    ASSERT_EQ(other.Ask("curunlocktable X"), "true");
    EXPECT_EQ(other.Ask("curlocktable X"), "true");
    EXPECT_EQ(other.Ask("curunlocktable X"), "true");
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY ID"), (Rows{{"1"}, {"2"}}));
}

// A statement holds its shared lock only while it runs: once the result is
// materialised another process gets the table exclusively at once, while
// this process still reads its result.
TEST_F(SelectLocks, TheSharedLockEndsWithTheRun) {
    EXPECT_EQ(Query("SELECT ID FROM T ORDER BY ID"), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(other.Ask("curlocktable X"), "true");
    EXPECT_EQ(Read(), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(other.Ask("curunlocktable X"), "true");
    // Shared locks of other processes do not stop a SELECT.
    EXPECT_EQ(other.Ask("curlocktable S"), "true");
    EXPECT_EQ(Query("SELECT ID FROM T WHERE ID = 2"), (Rows{{"2"}}));
    EXPECT_EQ(other.Ask("curunlocktable S"), "true");
}

// A statement that fails while it fills its result keeps its tree until the
// processor runs again or goes; then the table is free for another process
// at once and no result table is left.
TEST_F(SelectLocks, AFailureMidFillReleasesTheTableWithTheStatement) {
    const sqltest::Failure f = Fails("SELECT 10 / (ID - 2) AS Q FROM T ORDER BY ID");
    EXPECT_NE(f.Code, 0);
    processor.reset();
    EXPECT_EQ(other.Ask("curlocktable X"), "true");
    EXPECT_EQ(other.Ask("curunlocktable X"), "true");
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// The statement's own retries: a table opened before the other process took
// its read-write lock is locked in rounds, each failed round releasing what it
// took and pausing; the statement gives up after its rounds, or goes on once
// the other process lets go.
TEST_F(SelectLocks, LockRoundsGiveUpOrSucceedWhenTheTableIsReleased) {
    sqltest::ParsedQuery parsed = sqltest::Parse(context, "SELECT ID FROM T");
    auto table = std::make_unique<TQVNTable>(nullptr);
    table->SetDatabaseName("DB");
    table->SetTableName("T");
    parsed.Query->RootAO = std::make_unique<TQVNAOTable>("T", "", nullptr, std::move(table));
    const std::string taken = other.Ask("curlocktable RW");
    ASSERT_EQ(taken, "true") << "a read-write lock is granted beside an open table";

    std::vector<int> pauses;
    platform::SetSleepHook([&](int ms) { pauses.push_back(ms); });
    EXPECT_FALSE(parsed.Query->OpenAndLockTables());
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1), 4);

    int rounds = 0;
    platform::SetSleepHook([&](int) {
        if (++rounds == 2) other.Ask("curunlocktable RW");
    });
    EXPECT_TRUE(parsed.Query->OpenAndLockTables());
    EXPECT_EQ(rounds, 2);
    platform::SetSleepHook({});
    EXPECT_TRUE(parsed.Query->RootAO->UnlockTables());
    EXPECT_EQ(other.Ask("curlocktable RW"), "true");
    EXPECT_EQ(other.Ask("curunlocktable RW"), "true");
}

// A set operation makes its operands while the statement's tree is built,
// before the statement holds its tables. Here a table opened after them is
// held by a writer; while the statement waits for it, another process
// commits a row to the operands' table. The statement then runs after that
// commit, and every part of it must show the row.
TEST_F(SelectLocks, SetOperationOperandsAreReadAsOfTheStatementLocks) {
    Worker writer;
    ASSERT_EQ(writer.Ask("curconnect " + path + " 1 W2").rfind("err", 0), std::string::npos);
    ASSERT_EQ(writer.Ask("curcreateauto"), "ok");
    ASSERT_EQ(writer.Ask("curopen A"), "ok");
    ASSERT_EQ(writer.Ask("curautoinc 2"), "ok");
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    // Each case meets one more row of A.
    const std::vector<Case> cases = {
        {"SELECT COUNT(*) AS N FROM A UNION ALL SELECT COUNT(*) + 10 FROM A UNION ALL SELECT COUNT(*) + 100 FROM T "
         "ORDER BY 1",
         {{"3"}, {"13"}, {"102"}}},
        {"SELECT X.ID FROM A X JOIN A Y ON X.ID = Y.ID UNION SELECT ID + 10 FROM A UNION ALL SELECT ID + 100 FROM T "
         "ORDER BY 1",
         {{"1"}, {"2"}, {"3"}, {"4"}, {"11"}, {"12"}, {"13"}, {"14"}, {"101"}, {"102"}}},
        {"SELECT D.N, T.ID FROM (SELECT COUNT(*) AS N FROM A EXCEPT SELECT COUNT(*) + 10 FROM A) D, T ORDER BY 2",
         {{"5", "1"}, {"5", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        ASSERT_EQ(other.Ask("curlocktable RW"), "true");
        int pauses = 0;
        platform::SetSleepHook([&](int) {
            if (++pauses != 1) return;
            EXPECT_EQ(writer.Ask("curautoinc 1"), "ok");
            EXPECT_EQ(other.Ask("curunlocktable RW"), "true");
        });
        EXPECT_EQ(Query(c.Sql), c.Expected);
        platform::SetSleepHook({});
        EXPECT_GE(pauses, 1);
        // The statement left no lock behind on either table.
        EXPECT_EQ(other.Ask("curlocktable X"), "true");
        EXPECT_EQ(other.Ask("curunlocktable X"), "true");
        EXPECT_EQ(writer.Ask("curlocktable X"), "true");
        EXPECT_EQ(writer.Ask("curunlocktable X"), "true");
    }
    writer.Ask("curclose");
}

}  // namespace
