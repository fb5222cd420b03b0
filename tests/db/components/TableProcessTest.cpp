// The table component against another process: adding an index needs the
// table exclusively and gives up after its tries; rows committed here are
// read back by another process.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/storage/QVNWaits.h"

using namespace tabletest;
using comptest::NativeErrorOf;
using storagetest::Worker;

namespace {

class TableProcess : public TableFixture {
protected:
    void SetUp() override {
        saved = QVNWaitSettings();
        TQVNWaitSettings& w = QVNWaitSettings();
        w.TableOpenLockTryCount = w.TableReadLockTryCount = w.EditTableLockTryCount = w.RecordLockTryCount = 3;
        w.PostTableLockRounds = w.DeleteTableLockRounds = w.BLOBTableLockTryCount = 3;
        w.TableOpenLockDelayMS = w.TableReadLockDelayMS = w.EditTableLockDelayMS = w.RecordLockDelayMS = 1;
        w.PostTableLockDelayMS = w.DeleteTableLockDelayMS = w.BLOBTableLockDelayMS = 1;
        w.AddIndexLockTryCount = 4;
        w.AddIndexLockDelayMS = 5;
        TableFixture::SetUp();
        database->SetMultiUser(true);
        // The worker's table: T(ID Integer NOT NULL, NAME String(20), DOC Blob).
        TQVNLocalSession creator;
        creator.FDatabaseName = "MAKER";
        creator.FDatabaseFileName = path;
        creator.FMultiUser = true;
        creator.SetConnected(true);
        comptest::CreateStandardTable(creator, "T");
        creator.SetConnected(false);
    }
    void TearDown() override {
        TableFixture::TearDown();
        QVNWaitSettings() = saved;
    }

    TQVNWaitSettings saved;
};

TEST_F(TableProcess, AddIndexWhileAnotherProcessHoldsTheTableOpenIsRefusedWith20228) {
    TQVNTable& t = Table("T");
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(5);
    t.FieldByName("NAME").SetAsString("e");
    t.Post();
    t.Close();
    Worker other;
    ASSERT_EQ(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), std::string::npos);
    ASSERT_EQ(other.Ask("curopen T"), "ok");
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { t.AddIndex("BY_NAME", "NAME", 0); }, &message), 20228);
    EXPECT_NE(message.find("Cannot access table 'T' in exclusive mode. Table is open by another user"),
              std::string::npos)
        << message;
    // The failed attempt left no lock behind: the other process still reads,
    // and once it lets go the index is added.
    EXPECT_EQ(other.Ask("curids"), "5");
    EXPECT_EQ(other.Ask("curclose"), "ok");
    t.AddIndex("BY_NAME", "NAME", 0);
    t.GetIndexDefs().Update();
    EXPECT_NE(t.GetIndexDefs().IndexOf("BY_NAME"), -1);
    t.Open();
    t.SetIndexName("BY_NAME");
    EXPECT_EQ(Column(t), std::vector<int32_t>{5});
}

TEST_F(TableProcess, AnOpenTableOfThisProcessAddsItsIndexThroughItsOwnCursor) {
    TQVNTable& t = Table("T");
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(3);
    t.FieldByName("NAME").SetAsString("c");
    t.Post();
    t.AddIndex("BY_NAME", "NAME", 0);
    EXPECT_TRUE(t.Active());
    t.SetIndexName("BY_NAME");
    EXPECT_EQ(Column(t), std::vector<int32_t>{3});
}

// A search on a key held once takes its record id during the descent. Rows
// another process deletes and renames between searches must be seen
// there as the same search through a twin index without uniqueness sees
// them, each key searched right after its neighbour in the same leaf.
TEST_F(TableProcess, FindKeyOnAUniqueIndexSeesAnotherProcessesCommittedChanges) {
    constexpr int32_t kRows = 1500;
    TQVNTable& t = Table("T");
    t.Open();
    std::map<int32_t, std::string> rows;
    t.Database()->StartTransaction();
    for (int32_t id = 0; id < kRows; ++id) {
        t.Append();
        t.FieldByName("ID").SetAsInteger(id * 2);
        t.FieldByName("NAME").SetAsString("n" + std::to_string(id * 2));
        t.Post();
        rows[id * 2] = "n" + std::to_string(id * 2);
    }
    t.Database()->Commit();
    t.AddIndex("N_ID", "ID", 0);
    const auto compare = [&](const std::string& stage) {
        int32_t found = 0;
        for (int32_t id = -1; id <= kRows * 2 + 10; ++id) {
            std::optional<std::string> names[2];
            for (int side = 0; side < 2; ++side) {
                t.SetIndexName(side == 0 ? "BY_ID" : "N_ID");
                if (t.FindKey({I(id)})) names[side] = t.FieldByName("NAME").AsString();
            }
            const auto row = rows.find(id);
            const std::optional<std::string> expected =
                row == rows.end() ? std::nullopt : std::optional<std::string>(row->second);
            EXPECT_EQ(names[0], expected) << stage << " id " << id;
            EXPECT_EQ(names[1], expected) << stage << " id " << id;
            if (names[0]) ++found;
        }
        EXPECT_EQ(found, static_cast<int32_t>(rows.size())) << stage;
    };
    compare("before");
    Worker other;
    ASSERT_EQ(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), std::string::npos);
    ASSERT_EQ(other.Ask("curopen T"), "ok");
    for (int32_t round = 0; round < 3; ++round) {
        const int32_t at = 100 + round * 900;
        for (int32_t id = at; id < at + 40; id += 4) {
            ASSERT_EQ(other.Ask("curfind " + std::to_string(id)), "ok") << id;
            ASSERT_EQ(other.Ask("curdelete"), "0") << id;
            rows.erase(id);
            ASSERT_EQ(other.Ask("curfind " + std::to_string(id + 2)), "ok") << id;
            ASSERT_EQ(other.Ask("curedit"), "0") << id;
            ASSERT_EQ(other.Ask("curname r" + std::to_string(round)), "ok");
            ASSERT_EQ(other.Ask("curpost"), "0") << id;
            rows[id + 2] = "r" + std::to_string(round);
        }
        compare("round " + std::to_string(round));
    }
}

}  // namespace

namespace {

// Inserts that fill pages, deletes that leave room in the first, a middle
// and the last of them, and a rolled-back transaction in between: each row
// is placed through the room search a run of inserts keeps, and another
// process that opens the file after the commit reads back exactly the rows
// committed.
class TablePlacementReadBack : public TableFixture {};

TEST_F(TablePlacementReadBack, AnotherProcessReadsBackTheRowsPlacedAfterDeletesAndARollback) {
    {
        Worker maker;
        ASSERT_EQ(maker.Ask("curconnect " + path + " 0 W").rfind("err", 0), std::string::npos);
        ASSERT_EQ(maker.Ask("curcreate"), "ok");
    }
    TQVNTable& t = Table("T");
    t.Open();
    std::set<int32_t> rows;
    const auto insert = [&](int32_t id) {
        t.Append();
        t.FieldByName("ID").SetAsInteger(id);
        t.FieldByName("NAME").SetAsString("n" + std::to_string(id));
        t.Post();
        rows.insert(id);
    };
    const auto remove = [&](int32_t id) {
        t.SetIndexName("BY_ID");
        ASSERT_TRUE(t.FindKey({I(id)})) << id;
        t.Delete();
        rows.erase(id);
    };
    t.Database()->StartTransaction();
    for (int32_t id = 1; id <= 3000; ++id) insert(id);
    t.Database()->Commit();
    for (int32_t id : {1, 2, 3, 2998, 2999, 3000, 1500}) remove(id);
    const std::set<int32_t> committed = rows;
    t.Database()->StartTransaction();
    for (int32_t id = 5001; id <= 6000; ++id) insert(id);
    t.Database()->Rollback();
    rows = committed;
    t.Database()->StartTransaction();
    for (int32_t id = 7001; id <= 7400; ++id) insert(id);
    remove(7200);
    for (int32_t id = 7401; id <= 7500; ++id) insert(id);
    t.Database()->Commit();
    t.SetIndexName("");
    const std::vector<int32_t> natural = Column(t);
    t.Close();
    database->Close();

    std::string expected;
    for (int32_t id : rows) expected += (expected.empty() ? "" : " ") + std::to_string(id);
    Worker reader;
    ASSERT_EQ(reader.Ask("curconnect " + path + " 0 R").rfind("err", 0), std::string::npos);
    ASSERT_EQ(reader.Ask("curopen T"), "ok");
    EXPECT_EQ(reader.Ask("curids"), expected);
    // This process, in the order of the pages, sees the same rows.
    EXPECT_EQ(std::set<int32_t>(natural.begin(), natural.end()), rows);
    EXPECT_EQ(natural.size(), rows.size());
}

}  // namespace
