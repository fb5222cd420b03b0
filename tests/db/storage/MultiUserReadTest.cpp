// Multi-user reads of a disk table: every read call sees what was committed
// before it, by another process or another session of this one, never
// values kept from an earlier call; a session's own uncommitted changes are
// seen by it alone and gone after its rollback; a read's shared lock is
// given back at once, so a writer in another process gets its lock right
// after the read returns.
#include <gtest/gtest.h>

#include "DiskTableSupport.h"
#include "helpers/storage_worker/TableCommands.h"

using namespace disktabletest;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

class MultiUserReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        TQVNDiskDatabaseData maker;
        maker.SetDatabaseName(path);
        maker.CreateDatabase();
    }

    static void OpenT(Worker& w, const std::string& file) {
        ASSERT_NE("err", w.Ask("tconnect " + file + " 1").substr(0, 3));
        ASSERT_EQ("ok", w.Ask("topen"));
    }
    static size_t KeysUntilDone(Worker& w) {
        size_t keys = 0;
        for (std::string line = w.Receive(); line.rfind("k ", 0) == 0; line = w.Receive()) ++keys;
        return keys;
    }
    static std::vector<int32_t> Ids(const Rows& rows) {
        std::vector<int32_t> ids;
        for (const auto& [id, row] : rows) ids.push_back(id);
        return ids;
    }

    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    TempFolder folder;
    std::string path = folder.File("shared.qvn");
};

// The record count lives in the table's most-updated values alone: a count
// that trusted values read before another process's commit would be stale.
// Each step changes the table in the worker and then reads here twice (the
// second read is the one a kept value would answer).
TEST_F(MultiUserReadTest, EachReadSeesWhatAnotherProcessCommittedBetweenTheReads) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    for (int32_t id = 1; id <= 3; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
    ASSERT_EQ(3, t.table.InternalGetRecordCount(t.cursor));
    ASSERT_EQ(3, t.table.InternalGetRecordCount(t.cursor));

    Worker other;
    OpenT(other, path);
    struct Step {
        const char* command;
        std::vector<int32_t> ids;
    };
    const Step steps[] = {
        {"tinsert 10 1 0", {1, 2, 3, 10}},
        {"tinsert 20 3 0", {1, 2, 3, 10, 20, 21, 22}},
        {"tdelete 2", {1, 3, 10, 20, 21, 22}},
        {"tdelete 21", {1, 3, 10, 20, 22}},
        {"tinsert 40 2 0", {1, 3, 10, 20, 22, 40, 41}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const std::string command = step.command;
        if (command.rfind("tinsert", 0) == 0) {
            other.Send(command);
            KeysUntilDone(other);
        } else {
            ASSERT_EQ("ok", other.Ask(command));
        }
        const auto expected = static_cast<int64_t>(step.ids.size());
        EXPECT_EQ(expected, t.table.InternalGetRecordCount(t.cursor));
        EXPECT_EQ(expected, t.table.InternalGetRecordCount(t.cursor));
        EXPECT_EQ(step.ids, Ids(t.All()));
        EXPECT_EQ(expected, t.table.InternalGetRecordCount(t.cursor));
    }
    // This process's own commit after all that is counted too.
    ASSERT_TRUE(t.Insert(50, "n50"));
    EXPECT_EQ(8, t.table.InternalGetRecordCount(t.cursor));
    EXPECT_EQ((std::vector<int32_t>{1, 3, 10, 20, 22, 40, 41, 50}), Ids(t.All()));
}

// Two sessions of this process share the table object and its values in
// memory. One inserts in a transaction: the other still counts what is
// committed, the first its own rows; after the rollback both count what is
// committed, and after a commit both count the new rows.
TEST_F(MultiUserReadTest, AnotherSessionsUncommittedRowsAreNeitherSeenNorKept) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT a(open.Table(), open.Cursor());
    for (int32_t id = 1; id <= 4; ++id) ASSERT_TRUE(a.Insert(id, "n" + std::to_string(id)));

    harness::TestSession second{&open.db, 1};
    second.FMultiUser = true;
    open.db.ConnectSession(second);
    {
        HarnessCursor cursor(second, "T");
        cursor.Attach(open.Table());
        TableT b(open.Table(), cursor);
        ASSERT_EQ(4, b.table.InternalGetRecordCount(b.cursor));

        struct Case {
            const char* name;
            bool commit;
            int32_t rows;
            // Reads by both sessions while the transaction is open; without
            // them nothing but the insert itself touches the values between
            // the counts before and after it.
            bool readInside;
        };
        int32_t next = 100;
        for (const Case& c : {Case{"two rows, read inside, rollback", false, 2, true},
                              Case{"two rows, read inside, commit", true, 2, true},
                              Case{"one row, no read inside, rollback", false, 1, false},
                              Case{"one row, no read inside, commit", true, 1, false}}) {
            SCOPED_TRACE(c.name);
            const int64_t before = a.table.InternalGetRecordCount(a.cursor);
            open.session.StartTransaction();
            for (int32_t n = 0; n < c.rows; ++n, ++next) ASSERT_TRUE(a.Insert(next, "n" + std::to_string(next)));
            if (c.readInside) {
                EXPECT_EQ(before + c.rows, a.table.InternalGetRecordCount(a.cursor));
                EXPECT_EQ(before, b.table.InternalGetRecordCount(b.cursor));
                EXPECT_EQ(before + c.rows, a.table.InternalGetRecordCount(a.cursor));
                EXPECT_EQ(before, b.table.InternalGetRecordCount(b.cursor));
            }
            if (c.commit)
                open.session.Commit(false);
            else
                open.session.Rollback();
            const int64_t after = c.commit ? before + c.rows : before;
            EXPECT_EQ(after, a.table.InternalGetRecordCount(a.cursor));
            EXPECT_EQ(after, b.table.InternalGetRecordCount(b.cursor));
            EXPECT_EQ(after, static_cast<int64_t>(b.All().size()));
            EXPECT_EQ(after, a.table.InternalGetRecordCount(a.cursor));
        }
    }
    open.db.DisconnectSession(second);
}

// A read takes the table's shared lock and gives it back before it
// returns: a writer in another process, which must find no shared lock,
// gets its exclusive one right after every read here, also between reads
// of one scan.
TEST_F(MultiUserReadTest, AWriterInAnotherProcessIsLetInRightAfterEachRead) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    for (int32_t id = 1; id <= 5; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));

    Worker other;
    OpenT(other, path);
    t.cursor.FIndexID = -1;
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    int32_t next = 100;
    int64_t read = 0;
    while (read < 5 && t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) {
        ++read;
        // The worker's insert takes the table's RW lock, which no shared
        // lock of this process may hold; its short waits give up at once
        // otherwise.
        other.Send("tinsert " + std::to_string(next++) + " 1 0");
        ASSERT_EQ(1u, KeysUntilDone(other));
    }
    EXPECT_EQ(5, read);
    EXPECT_EQ(5 + (next - 100), t.table.InternalGetRecordCount(t.cursor));
}

}  // namespace
