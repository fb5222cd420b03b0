// A rebuild killed at any moment: a worker process compacts, repairs or
// changes the password of a database of several tables, telling its progress
// through a pipe, and is killed with SIGKILL at points of that progress and
// after random delays. The database file must then open (through the repair
// of an open when it was left marked as not closed cleanly) and hold exactly
// the tables, indexes and rows it held before; a later compaction must
// succeed despite the working file the killed rebuild left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MaintenanceTestSupport.h"

using namespace comptest;
using namespace mainttest;

namespace {

constexpr int32_t kRows = 1000;
const std::vector<std::string> kTables{"ORDERS", "PARTS", "PEOPLE"};

// The maintenance worker as a child process; one left behind is killed.
class RebuildWorker : public storagetest::ChildProcess {
public:
    explicit RebuildWorker(std::vector<std::string> args) : ChildProcess(MAINT_WORKER, std::move(args)) {}
    ~RebuildWorker() {
        if (Running()) Kill();
    }
    // A worker that has ended reads nothing; SIGPIPE is ignored.
    void Go() { TrySend("go"); }
};

// A line at which a worker in step mode waits.
bool IsStep(const std::string& line) { return line.rfind("progress ", 0) == 0 || line == "after"; }

class RebuildCrash : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        FOldPipeHandler = ::signal(SIGPIPE, SIG_IGN);
        path = FilledDatabaseFile(folder, "crash.qvn", kTables, kRows, {"one"});
        before = Snapshot(path, "one");
    }
    void TearDown() override {
        ::signal(SIGPIPE, FOldPipeHandler);
        ComponentsTest::TearDown();
    }

    std::string Other(const std::string& pw) const { return pw == "one" ? "two" : "one"; }

    std::vector<std::string> Args(const std::string& operation, const char* mode) const {
        return {operation, path, password, Other(password), mode};
    }

    // The file opens, through the repair when it was left marked, with the
    // password of before or the new one, and holds what it held before.
    void CheckDatabase(const std::string& where) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(Exists(path));
        std::string opened;
        for (const std::string& pw : {password, Other(password)}) {
            platform::Component owner(nullptr);
            auto* database = new TQVNDatabase(&owner);
            database->SetDatabaseName("CHECK");
            database->SetDatabaseFileName(path);
            database->SetPassword(pw);
            database->OnNeedRepair = [&](platform::Component*, bool& DoRepair) {
                ++repairs;
                DoRepair = true;
            };
            try {
                database->Open();
            } catch (const EQVNException& e) {
                if (e.NativeError == 30445) continue;
                ADD_FAILURE() << e.Message();
                return;
            }
            database->Close();
            opened = pw;
            break;
        }
        ASSERT_FALSE(opened.empty()) << "no password opens the file";
        password = opened;
        EXPECT_EQ(Snapshot(path, password), before);
    }

    // Runs the operation to its end in step mode; answers the number of
    // steps it waited at.
    int CountSteps(const std::string& operation) {
        RebuildWorker worker(Args(operation, "step"));
        int steps = 0;
        for (std::string line = worker.Receive(); line != "<eof>"; line = worker.Receive()) {
            if (IsStep(line)) {
                ++steps;
                worker.Go();
            } else {
                EXPECT_EQ(line, "done");
            }
        }
        worker.Wait();
        CheckDatabase(operation + " run to its end");
        return steps;
    }

    // Kills the worker while it waits at step number step (from 0), or, with
    // a delay, that many microseconds after letting it go on from there.
    void KillAtStep(const std::string& operation, int step, int delayUs) {
        RebuildWorker worker(Args(operation, "step"));
        int seen = 0;
        for (std::string line = worker.Receive(); line != "<eof>"; line = worker.Receive()) {
            if (!IsStep(line)) continue;
            if (seen++ < step) {
                worker.Go();
                continue;
            }
            if (delayUs >= 0) {
                worker.Go();
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            }
            break;
        }
        worker.Kill();
        CheckDatabase(operation + " killed at step " + std::to_string(step) + " + " + std::to_string(delayUs) +
                      "us");
    }

    void KillAfter(const std::string& operation, int delayUs) {
        RebuildWorker worker(Args(operation, "run"));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        worker.Kill();
        CheckDatabase(operation + " killed after " + std::to_string(delayUs) + "us");
    }

    void Crash(const std::string& operation) {
        std::mt19937 random(20261213);
        const int steps = CountSteps(operation);
        ASSERT_GE(steps, 3);
        const auto started = std::chrono::steady_clock::now();
        {
            RebuildWorker worker(Args(operation, "run"));
            while (worker.Receive() != "<eof>") {
            }
            worker.Wait();
        }
        const int runUs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
        CheckDatabase(operation + " run freely");

        // The first and the last progress, the end of the copy, and random
        // steps, each exactly there and a little after.
        std::vector<int> points{0, steps - 2, steps - 1};
        const int extra = storagetest::SoakRounds(2, 40);
        for (int i = 0; i < extra; ++i) points.push_back(std::uniform_int_distribution<int>(0, steps - 1)(random));
        for (const int point : points) {
            KillAtStep(operation, point, -1);
            KillAtStep(operation, point, std::uniform_int_distribution<int>(0, 3000)(random));
        }
        // After the end of the copy, while the file is being replaced.
        for (int i = 0; i < storagetest::SoakRounds(3, 30); ++i)
            KillAtStep(operation, steps - 1, std::uniform_int_distribution<int>(0, 400)(random));
        for (int i = 0; i < storagetest::SoakRounds(4, 60); ++i)
            KillAfter(operation, std::uniform_int_distribution<int>(0, runUs + runUs / 5)(random));

        // A rebuild killed in the middle leaves its working file; the next
        // compaction starts over.
        KillAtStep(operation, 1, -1);
        EXPECT_TRUE(Exists(path + ".tmp"));
        CheckDatabase(operation + " before the last compaction");
        platform::Component owner(nullptr);
        auto* database = new TQVNDatabase(&owner);
        database->SetDatabaseName("LAST");
        database->SetDatabaseFileName(path);
        database->SetPassword(password);
        EXPECT_TRUE(database->CompactDatabase());
        EXPECT_FALSE(Exists(path + ".tmp"));
        CheckDatabase(operation + " compacted at the end");
    }

    FastFolder folder;
    std::string path;
    std::string before;
    std::string password = "one";
    int repairs = 0;

private:
    sighandler_t FOldPipeHandler = SIG_DFL;
};

// A table copy into a new database file, killed at its progress steps, a
// little after them and after random delays: the target then opens
// (through the repair of an open when it was left marked) and holds the
// copied table whole, or without rows (its creation is committed before the
// rows, which are committed together at the end), or not at all; the
// source is untouched.
TEST_F(RebuildCrash, AKilledCopyLeavesTheTargetTableWholeOrWithoutRows) {
    std::mt19937 random(20261214);
    const std::string target = folder.File("target.qvn");
    const auto newTarget = [&] {
        std::remove(target.c_str());
        comptest::CreateDatabaseFileAt(target, "TARGET", {});
    };
    const auto snapshot = [&] {
        return Snapshot(target, "", [](TQVNDatabase& database) {
            database.OnNeedRepair = [](platform::Component*, bool& DoRepair) { DoRepair = true; };
        });
    };
    const std::vector<std::string> args{"copy", path, password, target, "step"};
    newTarget();
    const std::string none = snapshot();
    int steps = 0;
    {
        RebuildWorker worker(args);
        for (std::string line = worker.Receive(); line != "<eof>"; line = worker.Receive()) {
            if (IsStep(line)) {
                ++steps;
                worker.Go();
            } else {
                EXPECT_EQ(line, "done");
            }
        }
        worker.Wait();
    }
    const std::string whole = snapshot();
    ASSERT_NE(whole.find("rows " + std::to_string(kRows)), std::string::npos) << whole;
    ASSERT_GE(steps, 3);
    // The copied table as created, before any row: its rows' lines dropped.
    std::string empty;
    {
        std::istringstream lines(whole);
        for (std::string line; std::getline(lines, line);) {
            const bool row = line.rfind("  ", 0) == 0 && line.rfind("  field", 0) != 0 &&
                             line.rfind("  index", 0) != 0 && line.rfind("  rows", 0) != 0;
            if (line == "  rows " + std::to_string(kRows)) line = "  rows 0";
            if (!row) empty += line + "\n";
        }
    }
    const auto check = [&](const std::string& where) {
        SCOPED_TRACE(where);
        std::string got;
        ASSERT_NO_THROW(got = snapshot());
        EXPECT_TRUE(got == whole || got == empty || got == none) << got;
        EXPECT_EQ(Snapshot(path, password), before);
    };
    std::vector<int> points{0, steps / 2, steps - 1};
    for (int i = 0; i < storagetest::SoakRounds(2, 40); ++i)
        points.push_back(std::uniform_int_distribution<int>(0, steps - 1)(random));
    for (const int point : points) {
        for (const int delayUs : {-1, std::uniform_int_distribution<int>(0, 3000)(random)}) {
            newTarget();
            RebuildWorker worker({"copy", path, password, target, "step"});
            int seen = 0;
            for (std::string line = worker.Receive(); line != "<eof>"; line = worker.Receive()) {
                if (!IsStep(line)) continue;
                if (seen++ < point) {
                    worker.Go();
                    continue;
                }
                if (delayUs >= 0) {
                    worker.Go();
                    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                }
                break;
            }
            worker.Kill();
            check("killed at step " + std::to_string(point) + " + " + std::to_string(delayUs) + "us");
        }
    }
    for (int i = 0; i < storagetest::SoakRounds(4, 60); ++i) {
        newTarget();
        const auto started = std::chrono::steady_clock::now();
        RebuildWorker worker({"copy", path, password, target, "run"});
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
        worker.Kill();
        const auto ran = std::chrono::steady_clock::now() - started;
        check("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(ran).count()) +
              "us");
    }
}

// A reader in another process while the copy runs: the copied table is
// there without rows at every step (its rows and counters are committed
// together at the end, whatever the copier keeps in memory meanwhile), and
// whole once the copy is done.
TEST_F(RebuildCrash, AReaderSeesTheCopiedTableWithoutRowsUntilTheCopyCommits) {
    const std::string target = folder.File("target.qvn");
    comptest::CreateDatabaseFileAt(target, "TARGET", {});
    const auto snapshot = [&] { return Snapshot(target, ""); };
    const std::string none = snapshot();
    std::vector<std::string> during;
    {
        RebuildWorker worker({"copy", path, password, target, "step"});
        for (std::string line = worker.Receive(); line != "<eof>"; line = worker.Receive()) {
            if (IsStep(line)) {
                if (line != "after") during.push_back(snapshot());
                worker.Go();
            } else {
                EXPECT_EQ(line, "done");
            }
        }
        worker.Wait();
    }
    const std::string whole = snapshot();
    ASSERT_NE(whole.find("rows " + std::to_string(kRows)), std::string::npos) << whole;
    ASSERT_GE(during.size(), 3u);
    std::string empty;
    {
        std::istringstream lines(whole);
        for (std::string line; std::getline(lines, line);) {
            const bool row = line.rfind("  ", 0) == 0 && line.rfind("  field", 0) != 0 &&
                             line.rfind("  index", 0) != 0 && line.rfind("  rows", 0) != 0;
            if (line == "  rows " + std::to_string(kRows)) line = "  rows 0";
            if (!row) empty += line + "\n";
        }
    }
    for (size_t i = 0; i < during.size(); ++i) {
        // The first step may come before the table is made.
        if (i == 0 && during[i] == none) continue;
        EXPECT_EQ(during[i], empty) << "at step " << i;
    }
    EXPECT_EQ(Snapshot(path, password), before);
}

TEST_F(RebuildCrash, AKilledCompactionLeavesTheOldOrTheNewDatabase) { Crash("compact"); }

TEST_F(RebuildCrash, AKilledRepairLeavesTheOldOrTheNewDatabase) { Crash("repair"); }

TEST_F(RebuildCrash, AKilledPasswordChangeLeavesTheOldOrTheNewDatabase) { Crash("password"); }

}  // namespace
