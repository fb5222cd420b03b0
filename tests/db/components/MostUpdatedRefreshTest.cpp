// The autoincrement counter and record count an insert starts from, with the
// table kept open between inserts: after a post that failed its checks, a
// rolled-back transaction, and (multi-user) another process's inserts, the
// next row's key is the one the file holds, never a value left in memory.
// After many record changes in one transaction or batch, what a new opening
// of the file reads after the commit, after the table was closed and opened
// again in the middle, after an emptying and after a rollback is what the
// same changes made one at a time leave; other processes see only committed
// counters; a process killed mid-transaction leaves the committed ones.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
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
// asked; ExtraFields integer fields after them.
void CreateAutoincTable(TQVNLocalSession& session, bool uniqueName, int32_t ExtraFields = 0) {
    CreateTable(session, "A", [uniqueName, ExtraFields](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs&) {
        AddField(f, "ID", aftAutoInc);
        AddField(f, "NAME", aftString, 10);
        for (int32_t n = 0; n < ExtraFields; ++n) AddField(f, "X" + std::to_string(n), aftInteger);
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

// What a new opening of the file sees: each row as ID:NAME, the record
// count, and the ID the next insert takes.
struct Seen {
    std::vector<std::string> rows;
    int64_t count = 0;
    int32_t nextID = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    out << "count " << s.count << ", next " << s.nextID << ", rows";
    for (const std::string& r : s.rows) out << ' ' << r;
    return out;
}

Seen SeenFresh(const std::string& path) {
    auto session = Connect("FRESH", path);
    OpenCursor c(*session, "A");
    Seen seen;
    seen.rows = Rows(c);
    seen.count = c->GetRecordCount();
    EXPECT_EQ(InsertNamed(c, "probe"), 0);
    seen.nextID = static_cast<int32_t>(c->LastAutoincValue(0));
    return seen;
}

enum class Mode { Alone, Transaction, Batch };
const char* NameOf(Mode m) { return m == Mode::Alone ? "alone" : m == Mode::Transaction ? "transaction" : "batch"; }

class HeldMostUpdated : public ComponentsTest {
protected:
    std::string NewFile(const std::string& name) {
        const std::string path = folder.File(name);
        TQVNLocalSession creator;
        creator.FDatabaseName = name;
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
        return path;
    }

    // Runs Script in the mode on a new file holding one committed row, then
    // answers what a new opening sees.
    Seen Run(Mode mode, const std::function<void(TQVNLocalSession&, std::unique_ptr<OpenCursor>&)>& script) {
        const std::string path = NewFile(std::string("held-") + NameOf(mode) + std::to_string(++runs) + ".qvn");
        {
            auto session = Connect("DB", path);
            CreateAutoincTable(*session, true);
            auto c = std::make_unique<OpenCursor>(*session, "A");
            EXPECT_EQ(InsertNamed(*c, "before"), 0);
            if (mode == Mode::Transaction) session->StartTransaction();
            if (mode == Mode::Batch) (*c)->BeginBatchUpdate();
            script(*session, c);
            if (mode == Mode::Transaction) session->Commit(true);
            if (mode == Mode::Batch) (*c)->EndBatchUpdate();
        }
        return SeenFresh(path);
    }

    TempFolder folder;
    int runs = 0;
};

// The same changes made one at a time are the reference: held or not, the
// file ends with the same counters.
TEST_F(HeldMostUpdated, ManyChangesLeaveTheCountersOneAtATimeLeaves) {
    struct Case {
        const char* name;
        std::function<void(TQVNLocalSession&, std::unique_ptr<OpenCursor>&)> script;
    } cases[] = {
        {"inserts", [](TQVNLocalSession&, std::unique_ptr<OpenCursor>& c) {
             for (const char* n : {"a", "b", "c", "d"}) EXPECT_EQ(InsertNamed(*c, n), 0);
         }},
        // A refused row moved the counter before its check failed.
        {"inserts with a refused one", [](TQVNLocalSession&, std::unique_ptr<OpenCursor>& c) {
             EXPECT_EQ(InsertNamed(*c, "a"), 0);
             EXPECT_NE(InsertNamed(*c, "a"), 0);
             EXPECT_EQ(InsertNamed(*c, "b"), 0);
         }},
        {"inserts and deletes", [](TQVNLocalSession&, std::unique_ptr<OpenCursor>& c) {
             for (const char* n : {"a", "b", "c"}) EXPECT_EQ(InsertNamed(*c, n), 0);
             (*c)->SetIndexName("BY_ID");
             ASSERT_TRUE(c->Find(2));
             (*c)->InternalDelete();
             EXPECT_EQ((*c)->FErrorCode, 0);
         }},
        // The table object goes away with its last cursor; a held write
        // must outlive it and be what the next opening reads.
        {"inserts around a close", [](TQVNLocalSession& s, std::unique_ptr<OpenCursor>& c) {
             for (const char* n : {"a", "b"}) EXPECT_EQ(InsertNamed(*c, n), 0);
             c.reset();
             c = std::make_unique<OpenCursor>(s, "A");
             EXPECT_EQ((*c)->GetRecordCount(), 3);
             EXPECT_EQ(InsertNamed(*c, "c"), 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Seen reference = Run(Mode::Alone, k.script);
        EXPECT_EQ(static_cast<int64_t>(reference.rows.size()), reference.count);
        for (Mode mode : {Mode::Transaction, Mode::Batch}) {
            // Closing the table ends a batch's cursor: that case is for
            // transactions.
            if (mode == Mode::Batch && std::string(k.name) == "inserts around a close") continue;
            EXPECT_EQ(Run(mode, k.script), reference) << NameOf(mode);
        }
    }
}

// The counters' section grows with the field count: a table of 202 fields
// holds more than a kilobyte of it, and keeps and restores its counters as
// a table of two does.
TEST_F(HeldMostUpdated, WideTablesKeepTheirCountersAsNarrowOnesDo) {
    for (const int32_t extra : {0, 200}) {
        SCOPED_TRACE(std::to_string(extra) + " more fields");
        const std::string path = NewFile("held-wide" + std::to_string(extra) + ".qvn");
        {
            auto session = Connect("DB", path);
            CreateAutoincTable(*session, true, extra);
            OpenCursor c(*session, "A");
            ASSERT_EQ(InsertNamed(c, "a"), 0);
            EXPECT_NE(InsertNamed(c, "a"), 0);
            ASSERT_EQ(InsertNamed(c, "b"), 0);
            session->StartTransaction();
            ASSERT_EQ(InsertNamed(c, "c"), 0);
            EXPECT_NE(InsertNamed(c, "c"), 0);
            ASSERT_EQ(InsertNamed(c, "d"), 0);
            session->Commit(true);
            session->StartTransaction();
            ASSERT_EQ(InsertNamed(c, "gone"), 0);
            session->Rollback();
        }
        const Seen seen = SeenFresh(path);
        EXPECT_EQ(seen, (Seen{{"1:a", "2:b", "3:c", "4:d"}, 4, 5})) << seen;
    }
}

TEST_F(HeldMostUpdated, AnEmptyingAfterHeldChangesIsNotUndoneAtTheCommit) {
    const std::string path = NewFile("held-empty.qvn");
    {
        auto session = Connect("DB", path);
        CreateAutoincTable(*session, true);
        session->StartTransaction();
        {
            OpenCursor c(*session, "A");
            for (const char* n : {"a", "b", "c"}) ASSERT_EQ(InsertNamed(c, n), 0);
        }
        NewCursor(*session, "A")->EmptyTable();
        session->Commit(true);
    }
    const Seen seen = SeenFresh(path);
    EXPECT_EQ(seen.count, 0) << seen;
    EXPECT_TRUE(seen.rows.empty()) << seen;
}

TEST_F(HeldMostUpdated, ARollbackLeavesTheCommittedCounters) {
    const std::string path = NewFile("held-rollback.qvn");
    {
        auto session = Connect("DB", path);
        CreateAutoincTable(*session, true);
        OpenCursor c(*session, "A");
        ASSERT_EQ(InsertNamed(c, "kept"), 0);
        session->StartTransaction();
        for (const char* n : {"a", "b", "c"}) ASSERT_EQ(InsertNamed(c, n), 0);
        session->Rollback();
        EXPECT_EQ(c->GetRecordCount(), 1);
        ASSERT_EQ(InsertNamed(c, "next"), 0);
        EXPECT_EQ(c->LastAutoincValue(0), 2);
    }
    const Seen seen = SeenFresh(path);
    EXPECT_EQ(seen.rows, (std::vector<std::string>{"1:kept", "2:next"}));
    EXPECT_EQ(seen.count, 2);
    EXPECT_EQ(seen.nextID, 3);
}

// Multi-user: another process reads the counters between the changes and
// after the commit, and sees only committed ones.
TEST_F(HeldMostUpdated, AnotherProcessSeesOnlyCommittedCounters) {
    const TQVNWaitSettings saved = QVNWaitSettings();
    const std::string path = NewFile("held-multi.qvn");
    {
        auto session = Connect("DB", path, true, "HERE");
        CreateAutoincTable(*session, true);
        OpenCursor c(*session, "A");
        ASSERT_EQ(InsertNamed(c, "one"), 0);
        Worker other;
        ASSERT_NE(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), 0u);
        ASSERT_EQ(other.Ask("curopen A"), "ok");
        EXPECT_EQ(other.Ask("curcount"), "1");
        session->StartTransaction();
        ASSERT_EQ(InsertNamed(c, "two"), 0);
        EXPECT_EQ(other.Ask("curcount"), "1");
        ASSERT_EQ(InsertNamed(c, "three"), 0);
        EXPECT_EQ(other.Ask("curcount"), "1");
        session->Commit(true);
        EXPECT_EQ(other.Ask("curcount"), "3");
        EXPECT_EQ(other.Ask("curautoinc 1"), "ok");
        EXPECT_EQ(other.Ask("curcount"), "4");
        EXPECT_EQ(other.Ask("curclose"), "ok");
    }
    QVNWaitSettings() = saved;
    const Seen seen = SeenFresh(path);
    EXPECT_EQ(seen.count, 4) << seen;
    EXPECT_EQ(seen.nextID, 5) << seen;
}

// A process killed in the middle of a transaction leaves what it committed,
// counters included.
TEST_F(HeldMostUpdated, AProcessKilledMidTransactionLeavesTheCommittedCounters) {
    const std::string path = NewFile("held-kill.qvn");
    {
        Worker worker;
        ASSERT_NE(worker.Ask("curconnect " + path + " 0 W").rfind("err", 0), 0u);
        ASSERT_EQ(worker.Ask("curcreateauto"), "ok");
        ASSERT_EQ(worker.Ask("curopen A"), "ok");
        ASSERT_EQ(worker.Ask("curbegin"), "ok");
        ASSERT_EQ(worker.Ask("curautoinc 3"), "ok");
        ASSERT_EQ(worker.Ask("curcommit"), "ok");
        ASSERT_EQ(worker.Ask("curbegin"), "ok");
        ASSERT_EQ(worker.Ask("curautoinc 5"), "ok");
        worker.Kill();
    }
    auto session = Connect("AFTER", path);
    OpenCursor c(*session, "A");
    EXPECT_EQ(c->GetRecordCount(), 3);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    c->InternalInsert();
    c->InternalPost(true);
    ASSERT_EQ(c->FErrorCode, 0);
    EXPECT_EQ(c->LastAutoincValue(0), 4);
    EXPECT_EQ(c->GetRecordCount(), 4);
}

}  // namespace
