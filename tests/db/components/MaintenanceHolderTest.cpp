// Maintenance while another process holds the database open, in single-user
// and multi-user mode: every operation that replaces, moves or deletes the
// file, and an exclusive open, refuses with 10465 and leaves the file where
// it is, so that the holder's later writes land in the database.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>

#include "MaintenanceTestSupport.h"

using namespace comptest;
using namespace mainttest;
using storagetest::Worker;

namespace {

constexpr int32_t kRows = 40;
constexpr int32_t kHolderRow = 1001;

// One way to touch the whole file. run gets a component that is still closed, so it makes its own
// attempt to open the file; only rename uses path, to build its target name.
struct Operation {
    const char* name;
    std::function<void(TQVNDatabase&, const std::string& path)> run;
};

const Operation kOperations[] = {
    {"compact", [](TQVNDatabase& d, const std::string&) { d.CompactDatabase(); }},
    {"repair", [](TQVNDatabase& d, const std::string&) { d.RepairDatabase(); }},
    {"change password", [](TQVNDatabase& d, const std::string&) { d.ChangePassword("secret"); }},
    {"change settings",
     [](TQVNDatabase& d, const std::string&) {
         std::string log;
         d.ChangeDatabaseSettings(log, false, "", d.CryptoAlgorithm(), 8192, 16, 50);
     }},
    {"delete", [](TQVNDatabase& d, const std::string&) { d.DeleteDatabase(); }},
    {"rename", [](TQVNDatabase& d, const std::string& path) { d.RenameDatabase(path + ".moved"); }},
    {"exclusive open",
     [](TQVNDatabase& d, const std::string&) {
         // Has to come before Open, which would otherwise be the shared open that another test
         // here expects to succeed.
         d.SetExclusive(true);
         d.Open();
     }},
};

// The parameter is the multi-user flag, given to the holder and to the component alike, so both
// sides are always in the same mode.
class MaintenanceHolder : public ComponentsTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        // Commands go to the holder through a pipe; with the signal ignored, writing to a holder
        // that has died fails as an error instead of killing the test process.
        FOldPipeHandler = ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        ::signal(SIGPIPE, FOldPipeHandler);
        ComponentsTest::TearDown();
    }
    bool MultiUser() const { return GetParam(); }

    // The holder: a session of another process that makes table T in a new
    // file, with rows 1 .. kRows, and keeps it open.
    std::string StartHolder(Worker& holder, const std::string& name) const {
        // No tables and no rows: the helper's own session is closed again before the holder
        // connects, and T comes from the holder.
        const std::string path = FilledDatabaseFile(folder, name, {}, 0);
        EXPECT_EQ(holder.Ask("tconnect " + path + " " + (MultiUser() ? "1" : "0")).rfind("err", 0), std::string::npos);
        EXPECT_EQ(holder.Ask("tcreate"), "ok");
        EXPECT_EQ(holder.Ask("topen"), "ok");
        Insert(holder, 1, kRows);
        return path;
    }
    // Rows from .. from + count - 1, each committed alone.
    static void Insert(Worker& holder, int32_t from, int32_t count) {
        // The holder answers with one "k id" line per row and then "done", so 1 and 40 give "k 1"
        // to "k 40". Each line must be read here, or the next Ask would take a leftover line for
        // its answer.
        holder.Send("tinsert " + std::to_string(from) + " " + std::to_string(count) + " 10");
        for (int32_t id = from; id < from + count; ++id) EXPECT_EQ(holder.Receive(), "k " + std::to_string(id));
        EXPECT_EQ(holder.Receive(), "done");
    }

    // Returned closed. The caller opens it or runs an operation on it.
    std::unique_ptr<TQVNDatabase> Component(const std::string& path) const {
        auto database = std::make_unique<TQVNDatabase>(nullptr);
        database->SetDatabaseName("MAINT");
        database->SetDatabaseFileName(path);
        database->SetMultiUser(MultiUser());
        database->SetSilentMode(true);
        return database;
    }

    FastFolder folder;

private:
    sighandler_t FOldPipeHandler = SIG_DFL;
};

TEST_P(MaintenanceHolder, EveryOperationOnTheWholeFileRefusesWith10465AndTheHoldersWritesLand) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        // The index in the array gives each operation its own file, held0.qvn to held6.qvn, so one
        // that wrongly succeeds can't spoil the next.
        const std::string name = "held" + std::to_string(&op - kOperations) + ".qvn";
        std::string path;
        {
            Worker holder;
            path = StartHolder(holder, name);
            const uint64_t inode = Inode(path);
            auto database = Component(path);
            std::string message;
            EXPECT_EQ(NativeErrorOf([&] { op.run(*database, path); }, &message), 10465);
            EXPECT_EQ(message.rfind("Error - database file " + path + " is in use.", 0), 0u) << message;
            EXPECT_FALSE(database->Connected());
            database.reset();
            // One comparison covers three failures: a replacement has another inode, and a moved
            // or deleted file gives 0.
            EXPECT_EQ(Inode(path), inode);
            EXPECT_FALSE(Exists(path + ".tmp"));
            EXPECT_FALSE(Exists(path + ".moved"));
            // Key 1001 lies outside 1 .. 40, so it can't collide with the rows already there.
            Insert(holder, kHolderRow, 1);
            EXPECT_EQ(holder.Ask("tclose"), "ok");
        }
        // Read only after the holder's scope has ended, so the text comes from the file and not
        // from a session still open.
        const std::string held = Snapshot(path, "");
        // 40 rows from the start plus the late one make "rows 41"; the next check finds that row
        // itself, as "1001 n1001".
        EXPECT_NE(held.find("  rows " + std::to_string(kRows + 1) + "\n"), std::string::npos) << held;
        EXPECT_NE(held.find("  " + std::to_string(kHolderRow) + " n" + std::to_string(kHolderRow)), std::string::npos)
            << held;
    }
}

TEST_P(MaintenanceHolder, AnOpenThatIsNotExclusiveStillReadsBesideTheHolder) {
    Worker holder;
    const std::string path = StartHolder(holder, "shared.qvn");
    auto database = Component(path);
    database->Open();
    // Beside a single-user holder the open succeeds but is read-only; in multi-user mode it can
    // write.
    EXPECT_EQ(database->ReadOnly(), !MultiUser());
    TQVNTable table(nullptr);
    table.SetDatabaseName("MAINT");
    table.SetTableName("T");
    table.Open();
    EXPECT_EQ(table.RecordCount(), kRows);
    table.Close();
    database->Close();
    EXPECT_EQ(holder.Ask("tclose"), "ok");
}

TEST_P(MaintenanceHolder, AnotherComponentOfThisProcessHoldingTheFileStopsTheRebuildToo) {
    const std::string path = FilledDatabaseFile(folder, "own.qvn", {"T"}, kRows);
    auto other = Component(path);
    // Both components live in one process, so the second needs a database name other than MAINT.
    other->SetDatabaseName("OTHER");
    other->Open();
    auto database = Component(path);
    EXPECT_EQ(NativeErrorOf([&] { database->CompactDatabase(); }), 10465);
    other->Close();
    // The same component object succeeds once the other has closed, so the refusal left it usable.
    EXPECT_TRUE(database->CompactDatabase());
    EXPECT_NE(Snapshot(path, "").find("  rows " + std::to_string(kRows) + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, MaintenanceHolder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MultiUser" : "SingleUser"; });

}  // namespace
