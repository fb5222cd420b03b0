// Table locks between worker processes: compatibility of held and requested
// types, write locks at commit, and mutual exclusion under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskDatabase.h"

using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// Checks table locks between separate processes by sending text commands to workers and comparing
// their answers. The fixture creates a shared database, asks a short-lived worker for the page
// value that the lock commands name, and keeps it for the tests, which connect their own workers
// to the same file. Connect has to come before lock commands; it answers with a session number
// counted from 0, or with text starting with err. The first tests check single answers step by
// step; the last two let threads drive a worker apiece and look for lost or torn writes in a plain
// file that the table lock guards.
class DiskLocksProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block destroys the creating object before a worker connects, so this
            // process takes up no session and the Connect below gets 0.
            TQVNDiskDatabaseData data;
            data.SetDatabaseName(path);
            data.CreateDatabase();
        }
        Worker w;
        EXPECT_EQ(Connect(w), "0");
        page = w.Ask("locksfile");
        // Gives session 0 back, so the first Connect of a test gets 0 again.
        EXPECT_EQ(w.Ask("disconnect"), "ok");
    }
    std::string Connect(Worker& w) { return w.Ask("connect " + path + " 1"); }
    // With the default single try a conflict comes back as the answer "false", which the tests
    // compare; the contention tests pass 1000000 tries so that a worker keeps asking until its
    // turn comes.
    std::string Lock(Worker& w, const std::string& type, int tries = 1, const std::string& flag = "") {
        return w.Ask("locktable " + page + " " + type + " " + std::to_string(tries) + " 2" +
                     (flag.empty() ? "" : " " + flag));
    }
    std::string Unlock(Worker& w, const std::string& type) { return w.Ask("unlocktable " + page + " " + type); }

    TempFolder folder;
    // Has to stay below folder: members are initialised in declaration order, and this initialiser
    // calls folder.File.
    std::string path = folder.File("shared.qvn");
    std::string page;
};

TEST_F(DiskLocksProcessTest, HeldAndRequestedTypesAcrossProcesses) {
    struct Case {
        const char* held;
        const char* requested;
        const char* flag;
        const char* answer;
    } cases[] = {
        {"IS", "RW", "", "true"},     {"IS", "X", "", "false"},     {"S", "XIRW", "", "true"},
        {"S", "RW", "", "false"},     {"SIRW", "SIRW", "", "true"}, {"SIRW", "XIRW", "", "false"},
        {"XIRW", "S", "", "true"},    {"XIRW", "XIRW", "", "false"}, {"RW", "S", "", "false"},
        {"RW", "SIRW", "", "true"},   {"U", "X", "", "false"},      {"X", "IS", "", "false"},
        {"X", "U", "", "false"},      {"U", "RW", "", "true"},
    };
    Worker a, b;
    ASSERT_EQ(Connect(a), "0");
    ASSERT_EQ(Connect(b), "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " held, " + c.requested + " asked");
        ASSERT_EQ(Lock(a, c.held), "true");
        const std::string answer = Lock(b, c.requested, 1, c.flag);
        EXPECT_EQ(answer, c.answer);
        // A lock that b was given must go before the next row, or it would count as held there
        // too. For RW held and SIRW asked, both are granted and both are released.
        if (answer == "true") { EXPECT_EQ(Unlock(b, c.requested), "true"); }
        ASSERT_EQ(Unlock(a, c.held), "true");
    }
}

TEST_F(DiskLocksProcessTest, CommitWaitsForReadersAndWritesNothingWithoutTheWriteLock) {
    Worker reader, writer;
    ASSERT_EQ(Connect(reader), "0");
    ASSERT_EQ(Connect(writer), "1");
    ASSERT_EQ(Lock(reader, "S"), "true");
    ASSERT_EQ(writer.Ask("begin"), "ok");
    // Granted beside the reader's S, because XIRW only announces writing; the conflict comes at
    // commit, which needs the stronger write lock.
    ASSERT_EQ(Lock(writer, "XIRW"), "true");
    ASSERT_NE(writer.Ask("addpages 1"), "");
    EXPECT_EQ(writer.Ask("dbcommit"), "err 20233");
    // The failed commit keeps its changed pages, so the same transaction can try again below.
    EXPECT_NE(writer.Ask("pending"), "0");
    // The reader is still served, the writer's intent still held.
    EXPECT_EQ(Lock(reader, "S"), "true");
    // The reader took S twice, so it takes two unlocks before the commit can get its write lock.
    EXPECT_EQ(Unlock(reader, "S"), "true");
    EXPECT_EQ(Unlock(reader, "S"), "true");
    EXPECT_EQ(writer.Ask("dbcommit"), "ok");
    EXPECT_EQ(writer.Ask("pending"), "0");
    // The write locks went with the commit.
    EXPECT_EQ(Lock(reader, "X"), "true");
}

TEST_F(DiskLocksProcessTest, LeavingInATransactionReleasesTheTransactionLocks) {
    Worker stays, leaves, other;
    ASSERT_EQ(Connect(stays), "0");
    ASSERT_EQ(Connect(leaves), "1");
    // The same process connects a second time. The commands that follow act for session 2, the
    // latest one.
    ASSERT_EQ(Connect(leaves), "2");
    ASSERT_EQ(leaves.Ask("begin"), "ok");
    ASSERT_EQ(Lock(leaves, "XIRW"), "true");
    ASSERT_NE(leaves.Ask("addpages 2"), "");
    ASSERT_EQ(Connect(other), "3");
    EXPECT_EQ(Lock(other, "RW"), "false");
    // Session 2 leaves in its transaction; session 1 of its process stays.
    ASSERT_EQ(leaves.Ask("disconnect"), "ok");
    EXPECT_EQ(Lock(other, "RW"), "true");
    EXPECT_EQ(Unlock(other, "RW"), "true");
    // The number that the disconnect freed is handed out again, although session 3 is in use. The
    // new session must not inherit the two added pages, hence nothing pending.
    EXPECT_EQ(Connect(leaves), "2");
    EXPECT_EQ(leaves.Ask("pending"), "0");
    EXPECT_EQ(leaves.Ask("dbcommit"), "ok");
}

// Rounds each worker runs while the others compete for the same lock.
int Rounds() { return storagetest::SoakRounds(15, 10000); }

TEST_F(DiskLocksProcessTest, ExclusiveLockSerialisesReadIncrementWrite) {
    const std::string counter = folder.File("counter");
    // Starts empty, and the first incr counts from zero. With 15 rounds the eight workers must
    // leave 120; an increment made from a stale value would leave less.
    storagetest::WriteAll(counter, {});
    const int workers = 8, rounds = Rounds();
    // One slot for each thread, so no mutex is needed; the slots are read after the joins.
    std::vector<std::string> failures(workers);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([&, i] {
            Worker w;
            // The threads connect in no fixed order, so the session number is not known and just
            // the err prefix is tested.
            if (Connect(w).rfind("err", 0) == 0) {
                failures[i] = "connect";
                return;
            }
            for (int r = 0; r < rounds && failures[i].empty(); ++r) {
                if (Lock(w, "X", 1000000) != "true") failures[i] = "lock";
                if (w.Ask("incr " + counter).rfind("err", 0) == 0) failures[i] = "incr";
                if (Unlock(w, "X") != "true") failures[i] = "unlock";
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < workers; ++i) EXPECT_EQ(failures[i], "") << i;
    const storagetest::Bytes text = storagetest::ReadAll(counter);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::to_string(workers * rounds) + "\n");
}

TEST_F(DiskLocksProcessTest, SharedReadersNeverSeeAHalfWrittenPair) {
    const std::string pair = folder.File("pair");
    storagetest::WriteAll(pair, storagetest::Bytes(16, 0));
    const int readers = 4, rounds = Rounds();
    // Slot 0 belongs to the writer, slots 1 to readers to the reading threads.
    std::vector<std::string> failures(readers + 1);
    std::vector<int> written(readers + 1, 0);
    std::atomic<bool> writerDone{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        Worker w;
        Connect(w);
        // Counts from 1, so a written value never looks like the zero pair the file starts with.
        for (int r = 1; r <= rounds * readers && failures[0].empty(); ++r) {
            if (Lock(w, "RW", 1000000) != "true") failures[0] = "lock";
            if (w.Ask("writepair " + pair + " " + std::to_string(r)) != "ok") failures[0] = "write";
            if (Unlock(w, "RW") != "true") failures[0] = "unlock";
        }
        // Set after a failure as well, since the loop ends on one; otherwise the readers would
        // wait for ever in their last round.
        writerDone = true;
    });
    for (int i = 1; i <= readers; ++i)
        threads.emplace_back([&, i] {
            Worker w;
            Connect(w);
            // Readers read alongside the writer for their rounds; then they
            // let it finish alone (four readers may keep it out for a long
            // time) and read once more, so every reader meets its values.
            for (int r = 0; r <= rounds && failures[i].empty(); ++r) {
                // The wait comes before S is taken. A reader that waited while holding S would
                // keep the writer from its RW lock, and neither would finish.
                if (r == rounds)
                    while (!writerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (Lock(w, "S", 1000000) != "true") failures[i] = "lock";
                const std::string seen = w.Ask("readpair " + pair);
                // A reply without the ok prefix is kept whole as the failure text, so the message
                // shows what the reader saw.
                if (seen.rfind("ok ", 0) != 0) failures[i] = seen;
                if (seen != "ok 0") ++written[i];
                if (Unlock(w, "S") != "true") failures[i] = "unlock";
            }
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << i;
    // The readers did meet the writer's values, not only the empty start.
    int seenWritten = 0;
    for (int n : written) seenWritten += n;
    EXPECT_GT(seenWritten, 0);
}

}  // namespace
