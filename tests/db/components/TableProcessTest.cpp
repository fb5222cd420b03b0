// The table component against another process holding its table open: adding
// an index needs the table exclusively, and gives up after its tries.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
