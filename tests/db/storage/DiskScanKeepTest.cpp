// A scan of a disk table keeps the page of its current record between
// steps. Whatever happens to that page between two steps (another
// connection of the process changing it, the scanning session's own changes, commits,
// rollbacks, a spill, another process) the
// next step reads the table as a fresh scan of the same session does, and a
// cursor closed mid-scan leaves no page in use.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DiskTableSupport.h"
#include "db/storage/QVNBTreeRecordIndex.h"

using namespace disktabletest;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

using Seen = std::vector<std::pair<int32_t, std::string>>;

class DiskScanKeepTest : public ::testing::Test {
protected:
    void SetUp() override { disktabletest::CreateDiskDatabase(path); }

    // Steps the cursor forward up to Count rows (from before the first when
    // Restart), answering what it read.
    static Seen Step(TableT& t, size_t Count, bool Restart = false) {
        if (Restart) {
            t.cursor.FIndexID = -1;
            t.cursor.FirstPosition = true;
            t.cursor.LastPosition = false;
        }
        Seen seen;
        while (seen.size() < Count && t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK)
            seen.emplace_back(t.IdIn(t.cursor.FCurrentRecordBuffer), t.NameIn(t.cursor.FCurrentRecordBuffer));
        return seen;
    }
    // The rows a fresh scan of the session reads after the row with the id.
    static Seen FreshAfter(TableT& fresh, int32_t Id) {
        const Seen all = Step(fresh, SIZE_MAX, true);
        size_t at = 0;
        while (at < all.size() && all[at].first != Id) ++at;
        EXPECT_LT(at, all.size()) << "row " << Id << " is gone";
        return Seen(all.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, all.size())), all.end());
    }

    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    TempFolder folder;
    std::string path = folder.File("scan.qvn");
};

constexpr int32_t kRows = 400;

// A second connection to the same database object, with a cursor on T. In a
// single-user file it shares the page cache's session with the first, so
// its takes meet the scan's kept page head on.
struct OtherSession {
    explicit OtherSession(OpenDatabase& Open) : open(Open) { open.db.ConnectSession(session); }
    ~OtherSession() {
        cursor.reset();
        try {
            open.db.DisconnectSession(session);
        } catch (...) {
        }
    }
    TableT Table() {
        if (!cursor) cursor = std::make_unique<HarnessCursor>(open.Table(), session);
        return TableT(open.Table(), *cursor);
    }

    OpenDatabase& open;
    harness::TestSession session{&open.db, 1};
    std::unique_ptr<HarnessCursor> cursor;
};

TEST_F(DiskScanKeepTest, TheNextStepReadsWhatAFreshScanReadsWhateverHappenedToThePage) {
    struct Case {
        const char* name;
        // Runs between two steps of the scan; Next is the row the scan
        // reads next, on the page it stands on.
        std::function<void(OpenDatabase&, OtherSession&, TableT& Own, int32_t Next)> change;
    };
    const std::vector<Case> cases = {
        {"another connection updates the next row",
         [](OpenDatabase&, OtherSession& other, TableT&, int32_t next) {
             TableT t = other.Table();
             ASSERT_TRUE(t.Update(next, "changed"));
         }},
        {"another connection deletes the next row and commits",
         [](OpenDatabase&, OtherSession& other, TableT&, int32_t next) {
             TableT t = other.Table();
             other.session.StartTransaction();
             ASSERT_TRUE(t.Delete(next));
             ASSERT_TRUE(t.Insert(kRows + 1, "added"));
             other.session.Commit(true);
         }},
        {"another connection's change still pending",
         [](OpenDatabase&, OtherSession& other, TableT&, int32_t next) {
             TableT t = other.Table();
             other.session.StartTransaction();
             ASSERT_TRUE(t.Update(next, "pending"));
         }},
        {"another connection's change rolled back",
         [](OpenDatabase&, OtherSession& other, TableT&, int32_t next) {
             TableT t = other.Table();
             other.session.StartTransaction();
             ASSERT_TRUE(t.Update(next, "undone"));
             other.session.Rollback();
         }},
        {"the scanning session changes the next row in a transaction",
         [](OpenDatabase& open, OtherSession&, TableT& own, int32_t next) {
             open.session.StartTransaction();
             ASSERT_TRUE(own.Update(next, "own"));
             ASSERT_TRUE(own.Delete(next + 1));
         }},
        {"the scanning session commits its change",
         [](OpenDatabase& open, OtherSession&, TableT& own, int32_t next) {
             open.session.StartTransaction();
             ASSERT_TRUE(own.Update(next, "own"));
             open.session.Commit(true);
         }},
        {"the scanning session rolls back its change",
         [](OpenDatabase& open, OtherSession&, TableT& own, int32_t next) {
             open.session.StartTransaction();
             ASSERT_TRUE(own.Update(next, "own"));
             open.session.Rollback();
         }},
        {"the scanning session spills its changes",
         [](OpenDatabase& open, OtherSession&, TableT& own, int32_t next) {
             open.Pages().SetCacheCapacity(8);
             open.session.StartTransaction();
             ASSERT_TRUE(own.Update(next, "own"));
             for (int32_t id = kRows + 10; id < kRows + 600; ++id)
                 ASSERT_TRUE(own.Insert(id, "spill" + std::to_string(id)));
             const TQVNSessionPageInfo* slot = open.Pages().FindSession(open.session.FSessionID);
             ASSERT_TRUE(slot && slot->Spilled && slot->Spilled->Count() > 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder own;
        path = own.File("scan.qvn");
        SetUp();
        OpenDatabase open(path, false);
        CreateTableT(open);
        {
            TableT t(open.Table(), open.Cursor());
            open.session.StartTransaction();
            for (int32_t id = 1; id <= kRows; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
            open.session.Commit(true);
        }
        OtherSession other(open);
        TableT scan(open.Table(), open.Cursor());
        const Seen first = Step(scan, 3, true);
        ASSERT_EQ(first.size(), 3u);
        const int32_t at = first.back().first;
        // Changes go through a cursor of their own, as a second data set on
        // the same session would make them.
        TableT writer(open.Table(), open.Cursor());
        c.change(open, other, writer, at + 1);
        if (::testing::Test::HasFatalFailure()) return;
        TableT fresh(open.Table(), open.Cursor());
        const Seen expected = FreshAfter(fresh, at);
        EXPECT_EQ(Step(scan, SIZE_MAX), expected);
        if (open.session.FInTransaction) open.session.Rollback();
        if (other.session.FInTransaction) other.session.Rollback();
    }
}

TEST_F(DiskScanKeepTest, ACursorClosedMidScanLeavesNoPageInUse) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    {
        TableT t(open.Table(), open.Cursor());
        for (int32_t id = 1; id <= 50; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
    }
    open.CloseAll();
    for (const bool lookup : {false, true}) {
        SCOPED_TRACE(lookup ? "after a lookup" : "mid-scan");
        TableT t(open.Table(), open.Cursor());
        if (lookup) {
            ASSERT_TRUE(t.Find(20));
            ASSERT_EQ(t.table.GetRecordBuffer(t.cursor, grmCurrent), grrOK);
        } else {
            ASSERT_EQ(Step(t, 10, true).size(), 10u);
        }
        open.CloseAll();
        EXPECT_EQ(open.Pages().PagesInUse(), 0);
    }
    // And the file closes with nothing held.
    OtherSession other(open);
    EXPECT_EQ(other.Table().All().size(), 50u);
}

// Files shared with other processes keep no page: a change another process
// commits between two steps is read at the next step.
TEST_F(DiskScanKeepTest, AnotherProcessesChangeIsReadAtTheNextStep) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    {
        TableT t(open.Table(), open.Cursor());
        for (int32_t id = 1; id <= 40; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
    }
    TableT scan(open.Table(), open.Cursor());
    const Seen first = Step(scan, 3, true);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(open.Pages().PagesInUse(), 0);
    Worker w;
    const std::string id = w.Ask("tconnect " + path + " 1");
    ASSERT_NE("err", id.substr(0, 3)) << id;
    ASSERT_EQ("ok", w.Ask("topen"));
    ASSERT_EQ("ok", w.Ask("tdelete 4"));
    ASSERT_EQ("ok", w.Ask("tdelete 5"));
    ASSERT_EQ("ok", w.Ask("tclose"));
    const Seen next = Step(scan, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].first, 6);
}

}  // namespace

namespace {

// A walk through the index keeps the record ids of its leaf between steps;
// a rollback that takes the leaf back to its stored form is read at the
// next step as a fresh read of the walk's position reads it.
TEST_F(DiskScanKeepTest, AnIndexWalkReadsALeafARollbackRestored) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    open.session.StartTransaction();
    for (int32_t id = 1; id <= 60; ++id) ASSERT_TRUE(t.Insert(id * 10, "n" + std::to_string(id)));
    open.session.Commit(true);
    TQVNDiskTableData& table = open.Table();
    const int32_t sessionID = open.session.FSessionID;
    TQVNIndex& index = *table.IndexManager()->OpenIndex(table.IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID);
    std::unique_ptr<TQVNIndexSearchInfo> info = index.CreateSearchInfo();
    auto* walk = dynamic_cast<TQVNBTreeSearchInfo*>(info.get());
    ASSERT_NE(walk, nullptr);
    std::vector<uint8_t> record(static_cast<size_t>(t.cursor.FRecordBufferSize), 0);
    TQVNPageItemID id;
    TableT writer(open.Table(), open.Cursor());
    int32_t steps = 0;
    for (bool first = true; index.FindRecord(sessionID, first, true, nullptr, nullptr, record.data(), id, *info);
         first = false) {
        ++steps;
        TQVNPageItemID fresh;
        index.GetRecordIDByIndexPosition(sessionID, walk->CurrentPosition, fresh);
        ASSERT_EQ(id.PageNo, fresh.PageNo) << "step " << steps;
        ASSERT_EQ(id.ItemNo, fresh.ItemNo) << "step " << steps;
        if (steps == 3) {
            open.session.StartTransaction();
            ASSERT_TRUE(writer.Insert(35, "between"));
        }
        if (steps == 5) open.session.Rollback();
    }
    EXPECT_GE(steps, 59);
}

}  // namespace
