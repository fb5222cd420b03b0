// The autoincrement counter and record count an insert starts from, with the
// table kept open between inserts: after a post that failed its checks, a
// rolled-back transaction, and (multi-user) another process's inserts, the
// next row's key is the one the file holds, never a value left in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/storage/QVNWaits.h"
#include "db/storage/StorageTestUtil.h"

using namespace comptest;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

constexpr int32_t kName = 1;

// A(ID AutoInc, NAME String(10)) with ID unique, and NAME unique too where
// asked.
void CreateAutoincTable(TQVNLocalSession& session, bool uniqueName) {
    CreateTable(session, "A", [uniqueName](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs&) {
        AddField(f, "ID", aftAutoInc);
        AddField(f, "NAME", aftString, 10);
        AddIndex(i, "BY_ID", {"ID"}, true);
        AddIndex(i, "BY_NAME", {"NAME"}, uniqueName);
    });
}

// The post's result code; the row takes its ID from the counter.
int32_t InsertNamed(OpenCursor& c, const std::string& name) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    c.SetText(kName, name);
    c->InternalInsert();
    c->InternalPost(true);
    return c->FErrorCode;
}

std::vector<std::string> Rows(OpenCursor& c) {
    std::vector<std::string> rows;
    c->SetIndexName("BY_ID");
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) rows.push_back(std::to_string(c.Int(0)) + ":" + c.Text(kName));
    return rows;
}

class MostUpdatedRefresh : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        path = folder.File("most-updated.qvn");
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
    }

    TempFolder folder;
    std::string path;
};

TEST_F(MostUpdatedRefresh, APostThatFailsItsCheckLeavesTheCounterAsTheFileHasIt) {
    auto session = Connect("DB", path);
    CreateAutoincTable(*session, true);
    OpenCursor c(*session, "A");
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "autocommit");
        if (inTransaction) session->StartTransaction();
        const std::string tag = inTransaction ? "t" : "a";
        ASSERT_EQ(InsertNamed(c, tag + "1"), 0);
        // The counter moved for this row before its unique NAME was refused.
        EXPECT_NE(InsertNamed(c, tag + "1"), 0);
        EXPECT_NE(InsertNamed(c, tag + "1"), 0);
        ASSERT_EQ(InsertNamed(c, tag + "2"), 0);
        if (inTransaction) session->Commit(false);
    }
    EXPECT_EQ(Rows(c), (std::vector<std::string>{"1:a1", "2:a2", "3:t1", "4:t2"}));
    EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(MostUpdatedRefresh, ARolledBackTransactionGivesItsKeysAgain) {
    auto session = Connect("DB", path);
    CreateAutoincTable(*session, true);
    OpenCursor c(*session, "A");
    ASSERT_EQ(InsertNamed(c, "kept"), 0);
    session->StartTransaction();
    ASSERT_EQ(InsertNamed(c, "gone1"), 0);
    ASSERT_EQ(InsertNamed(c, "gone2"), 0);
    session->Rollback();
    ASSERT_EQ(InsertNamed(c, "next"), 0);
    EXPECT_EQ(Rows(c), (std::vector<std::string>{"1:kept", "2:next"}));
    EXPECT_EQ(c->GetRecordCount(), 2);
}

TEST_F(MostUpdatedRefresh, AnotherProcessesInsertsMoveTheCounterInMultiUserMode) {
    const TQVNWaitSettings saved = QVNWaitSettings();
    {
        auto session = Connect("DB", path, true, "HERE");
        CreateAutoincTable(*session, false);
        OpenCursor c(*session, "A");
        ASSERT_EQ(InsertNamed(c, "h1"), 0);
        Worker other;
        ASSERT_NE(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), 0u);
        ASSERT_EQ(other.Ask("curopen A"), "ok");
        ASSERT_EQ(other.Ask("curautoinc 3"), "ok");
        ASSERT_EQ(InsertNamed(c, "h2"), 0);
        EXPECT_EQ(c->LastAutoincValue(0), 5);
        const std::vector<std::string> rows = Rows(c);
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows.front(), "1:h1");
        EXPECT_EQ(rows.back(), "5:h2");
        EXPECT_EQ(c->GetRecordCount(), 5);
        EXPECT_EQ(other.Ask("curclose"), "ok");
    }
    QVNWaitSettings() = saved;
}

}  // namespace
