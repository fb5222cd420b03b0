// Disk tables shared by processes: rows inserted by worker processes are
// all there for the next opener, a worker killed in the middle of a commit
// leaves a file that opens with RepairNeeded and is repaired on the table's
// repair road with every committed row and BLOB intact, rounds of workers
// killed at random moments never lose a row whose commit returned, commits
// cut after each of their writes, eight writers at once, pages cached
// before another process emptied the table, and scans whose page another
// process freed, and reads between other processes' and sessions' commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "db/storage/CommitCrashSupport.h"
#include "DiskTableSupport.h"
#include "LocksTestSupport.h"
#include "helpers/storage_worker/TableCommands.h"

using namespace disktabletest;
using storagetest::TempFolder;
using storagetest::NativeErrorOf;
using storagetest::Worker;

namespace {

class DiskTableProcessTest : public ::testing::Test {
protected:
    void SetUp() override { disktabletest::CreateDiskDatabase(path); }

    // Connects and opens T, for repair when the file needs it.
    static void OpenT(Worker& w, const std::string& file) {
        const std::string id = w.Ask("tconnect " + file + " 1");
        ASSERT_NE("err", id.substr(0, 3)) << id;
        const bool repair = id.find("repair") != std::string::npos;
        ASSERT_EQ("ok", w.Ask(repair ? "topen repair" : "topen"));
    }
    // The keys a worker reports until it says done (or dies).
    static std::vector<int32_t> Keys(Worker& w, size_t stopAfter = SIZE_MAX) {
        std::vector<int32_t> keys;
        for (std::string line = w.Receive(); line.rfind("k ", 0) == 0; line = w.Receive()) {
            keys.push_back(std::stoi(line.substr(2)));
            if (keys.size() >= stopAfter) break;
        }
        return keys;
    }
    // Opens the file here, the table for repair when the file needs it, and
    // checks that every key is there with its values and the index adds up.
    // Answers whether a repair was needed.
    bool CheckKeys(const std::map<int32_t, size_t>& docSizes, Rows* all = nullptr) {
        OpenDatabase open(path, true);
        const bool repair = open.session.FRepairNeeded;
        if (repair) open.Table().SetIsRepairing(true);
        TableT t(open.Table(), open.Cursor());
        const Rows rows = t.All();
        for (const auto& [id, size] : docSizes) {
            const auto it = rows.find(id);
            if (it == rows.end()) {
                ADD_FAILURE() << "committed row " << id << " is missing";
                continue;
            }
            EXPECT_EQ("n" + std::to_string(id), it->second.name);
            EXPECT_TRUE(it->second.doc == TableCommandDoc(id, size)) << "BLOB of row " << id;
        }
        EXPECT_EQ(static_cast<int64_t>(rows.size()), t.table.InternalGetRecordCount(t.cursor));
        EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        if (all) *all = rows;
        return repair;
    }

    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    TempFolder folder;
    std::string path = folder.File("shared.qvn");
};

TEST_F(DiskTableProcessTest, TwoWritersAndOneKilledInItsCommitLoseNoCommittedRow) {
    std::map<int32_t, size_t> committed;
    Worker a;
    ASSERT_NE("err", a.Ask("tconnect " + path + " 1").substr(0, 3));
    ASSERT_EQ("ok", a.Ask("tcreate"));
    ASSERT_EQ("ok", a.Ask("topen"));
    a.Send("tinsert 1 5 3000");
    for (int32_t id : Keys(a)) committed[id] = 3000;
    ASSERT_EQ(5u, committed.size());

    Worker b;
    OpenT(b, path);
    b.Send("tinsert 100 3 100");
    for (int32_t id : Keys(b)) committed[id] = 100;
    ASSERT_EQ(8u, committed.size());
    a.Send("tinsert 10 2 50");
    for (int32_t id : Keys(a)) committed[id] = 50;
    ASSERT_EQ(10u, committed.size());
    // An insert like the one to come counts its writes; the next one stops
    // after its header mark and one page.
    const std::string writes = b.Ask("twrites 300 9000");
    ASSERT_EQ("ok ", writes.substr(0, 3)) << writes;
    committed[300] = 9000;
    std::istringstream counts(writes.substr(3));
    int total = 0, mark = 0;
    counts >> total >> mark;
    ASSERT_EQ("ok", b.Ask("tcrash " + std::to_string(mark + 1)));
    b.Send("tinsert 200 1 9000");
    EXPECT_EQ("<eof>", b.Receive()) << "the worker died in its commit";
    a.Kill();

    // The journal takes the interrupted commit back at the next open: no
    // repair, and no trace of the row it was writing.
    Rows rows;
    EXPECT_FALSE(CheckKeys(committed, &rows)) << "the interrupted commit asks for repair";
    EXPECT_EQ(0u, rows.count(200));
    Rows again;
    EXPECT_FALSE(CheckKeys(committed, &again));
    EXPECT_EQ(rows, again);
}

TEST_F(DiskTableProcessTest, KilledAtRandomMomentsNoReportedRowIsLost) {
    const int rounds = storagetest::SoakRounds(3, 200);
    std::mt19937 random(20261212);
    std::map<int32_t, size_t> committed;
    {
        Worker w;
        ASSERT_NE("err", w.Ask("tconnect " + path + " 1").substr(0, 3));
        ASSERT_EQ("ok", w.Ask("tcreate"));
    }
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t size = std::uniform_int_distribution<int>(0, 1)(random) ? 6000 : 80;
        const size_t stopAfter = std::uniform_int_distribution<size_t>(1, 12)(random);
        Worker w;
        OpenT(w, path);
        w.Send("tinsert " + std::to_string(round * 1000) + " 1000 " + std::to_string(size));
        for (int32_t id : Keys(w, stopAfter)) committed[id] = size;
        // A moment into the next commit, or between two.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        w.Kill();
        Rows rows;
        CheckKeys(committed, &rows);
        // A row whose commit went through unreported counts from now on;
        // one the kill cut may name BLOB pages never written.
        for (const auto& [id, row] : rows) {
            if (committed.count(id)) continue;
            if (row.doc == TableCommandDoc(id, size))
                committed.emplace(id, size);
            else
                EXPECT_EQ("<error", row.doc.substr(0, 6)) << "row " << id;
        }
        if (HasFailure()) break;
    }
}

// A writer killed in its commit beside a process that stays connected: the
// survivor reads the table (half-written pages, if it meets them), then the
// survivor's next commit or a new process's open takes the writer's commit
// back, a third process commits to the same pages, and the survivor reads
// exactly the committed rows, never pages it kept from the half commit.
TEST_F(DiskTableProcessTest, ASurvivorOfAKilledWriterReadsTheCommittedRowsNotTheHalfWrittenOnes) {
    for (const bool survivorTakesBack : {true, false}) {
        SCOPED_TRACE(survivorTakesBack ? "taken back by the survivor's commit" : "taken back by a new open");
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        SetUp();
        std::map<int32_t, size_t> committed;
        Worker a;
        ASSERT_NE("err", a.Ask("tconnect " + path + " 1").substr(0, 3));
        ASSERT_EQ("ok", a.Ask("tcreate"));
        ASSERT_EQ("ok", a.Ask("topen"));
        a.Send("tinsert 1 20 100");
        for (int32_t id : Keys(a)) committed[id] = 100;
        Worker s;
        OpenT(s, path);
        ASSERT_EQ("ok", s.Ask("tscan").substr(0, 2));
        std::istringstream counts(a.Ask("twrites 500 100").substr(3));
        int writes = 0, mark = 0, final = 0;
        counts >> writes >> mark >> final;
        ASSERT_GT(final, mark + 1);
        committed[500] = 100;
        // Killed after the mark and the first page of its commit.
        ASSERT_EQ("ok", a.Ask("tcrash " + std::to_string(mark + 1)));
        a.Send("tinsert 600 1 100");
        EXPECT_EQ("<eof>", a.Receive());
        const std::string halfRead = s.Ask("tscan");
        EXPECT_NE("<eof>", halfRead) << "the survivor died reading";
        Worker t;
        if (survivorTakesBack) {
            s.Send("tinsert 700 1 100");
            EXPECT_EQ(std::vector<int32_t>{700}, Keys(s));
            committed[700] = 100;
        }
        OpenT(t, path);
        t.Send("tinsert 800 1 100");
        EXPECT_EQ(std::vector<int32_t>{800}, Keys(t));
        committed[800] = 100;
        std::map<int32_t, std::string> expected, scanned;
        for (const auto& [id, size] : committed) expected[id] = std::to_string(size);
        const std::string scan = s.Ask("tscan");
        ASSERT_EQ("ok", scan.substr(0, 2)) << scan;
        std::istringstream rows(scan.substr(2));
        for (std::string row; rows >> row;)
            scanned[std::stoi(row.substr(0, row.find(':')))] = row.substr(row.find(':') + 1);
        EXPECT_EQ(expected, scanned);
        EXPECT_FALSE(CheckKeys(committed)) << "a repair was asked for";
        if (HasFailure()) return;
    }
}

// A worker commits transactions of 1, 10 and 100 rows (small BLOBs and a
// large one in each) and is killed at a random moment: the next open asks
// for no repair, every reported transaction is there whole, and every other
// one is whole or absent.
TEST_F(DiskTableProcessTest, KilledInTransactionsEveryTransactionIsWholeOrAbsent) {
    const int rounds = storagetest::SoakRounds(6, 300);
    std::mt19937 random(20261213);
    std::map<int32_t, size_t> committed;
    {
        Worker w;
        ASSERT_NE("err", w.Ask("tconnect " + path + " 1").substr(0, 3));
        ASSERT_EQ("ok", w.Ask("tcreate"));
    }
    const int32_t sizes[] = {1, 10, 100};
    for (int round = 0; round < rounds; ++round) {
        const int32_t rows = sizes[round % 3];
        SCOPED_TRACE("round " + std::to_string(round) + ", transactions of " + std::to_string(rows));
        const int32_t from = round * 10000;
        const size_t docSize = 80;
        Worker w;
        OpenT(w, path);
        w.Send("tbatches " + std::to_string(from) + " 50 " + std::to_string(rows) + " " + std::to_string(docSize));
        const size_t stopAfter = std::uniform_int_distribution<size_t>(1, 4)(random);
        std::vector<std::pair<int32_t, int32_t>> reported;
        std::string line = w.Receive();
        for (; line.rfind("b ", 0) == 0; line = w.Receive()) {
            std::istringstream in(line.substr(2));
            int32_t first = 0, last = 0;
            in >> first >> last;
            reported.emplace_back(first, last);
            if (reported.size() >= stopAfter) break;
        }
        ASSERT_FALSE(reported.empty()) << line;
        // A moment into the next commit, or between two.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        w.Kill();
        const auto docOf = [&](int32_t id, int32_t last) { return id == last ? size_t{6000} : docSize; };
        for (const auto& [first, last] : reported)
            for (int32_t id = first; id <= last; ++id) committed[id] = docOf(id, last);
        Rows all;
        {
            OpenDatabase open(path, true);
            EXPECT_FALSE(open.session.FRepairNeeded);
            TableT t(open.Table(), open.Cursor());
            all = t.All();
            EXPECT_EQ(static_cast<int64_t>(all.size()), t.table.InternalGetRecordCount(t.cursor));
            EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        }
        // Transactions the kill fell after, unreported, are whole.
        for (int32_t first = reported.back().second + 1; all.count(first); first += rows) {
            for (int32_t id = first; id < first + rows; ++id) {
                EXPECT_EQ(1u, all.count(id)) << "row " << id << " of a transaction that is there in part";
                committed[id] = docOf(id, first + rows - 1);
            }
        }
        for (const auto& [id, size] : committed) {
            const auto it = all.find(id);
            if (it == all.end()) {
                ADD_FAILURE() << "committed row " << id << " is missing";
                continue;
            }
            EXPECT_TRUE(it->second.doc == TableCommandDoc(id, size)) << "BLOB of row " << id;
        }
        for (const auto& [id, row] : all) EXPECT_TRUE(committed.count(id)) << "row " << id << " of no transaction";
        if (HasFailure()) break;
    }
}

}  // namespace

namespace {

// Pages this process cached while reading the table stay in its page cache
// after the cursor closed. Another process empties the table and fills it
// with as many changes as it had seen: the old pages must not pass for the
// table as it now is.
TEST_F(DiskTableProcessTest, PagesCachedBeforeAnotherProcessEmptiedTheTableAreNotTrusted) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    {
        TableT t(open.Table(), open.Cursor());
        for (int32_t id = 1; id <= 5; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
        EXPECT_EQ(5u, t.All().size());
    }
    open.CloseAll();

    Worker other;
    OpenT(other, path);
    ASSERT_EQ("ok", other.Ask("tempty"));
    other.Send("tinsert 100 5 0");
    EXPECT_EQ(5u, Keys(other).size());
    ASSERT_EQ("ok", other.Ask("tclose"));

    TableT t(open.Table(), open.Cursor());
    const Rows rows = t.All();
    std::vector<int32_t> ids;
    for (const auto& [id, row] : rows) ids.push_back(id);
    EXPECT_EQ((std::vector<int32_t>{100, 101, 102, 103, 104}), ids);
    EXPECT_EQ(5, t.table.InternalGetRecordCount(t.cursor));
}

// Opening a table again reads nothing of its lock file it read before; a
// table another process deleted and made again under the same name is
// locked through its own new lock file all the same.
TEST_F(DiskTableProcessTest, ATableAnotherProcessMadeAgainIsLockedThroughItsNewLockFile) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    {
        TableT t(open.Table(), open.Cursor());
        ASSERT_TRUE(t.Insert(1, "n1"));
    }
    open.CloseAll();

    Worker other;
    OpenT(other, path);
    ASSERT_EQ("ok", other.Ask("tdrop"));
    ASSERT_EQ("ok", other.Ask("tcreate"));
    ASSERT_EQ("ok", other.Ask("topen"));

    // The other process holds the new table open: no exclusive open here.
    {
        HarnessCursor exclusive(open.session, "T");
        exclusive.FExclusive = true;
        EXPECT_EQ(20208, NativeErrorOf([&] { exclusive.Attach(open.Table()); }));
    }
    {
        TableT t(open.Table(), open.Cursor());
        EXPECT_TRUE(t.All().empty());
    }
    open.CloseAll();
    ASSERT_EQ("ok", other.Ask("tclose"));
    HarnessCursor exclusive(open.session, "T");
    exclusive.FExclusive = true;
    EXPECT_EQ(0, NativeErrorOf([&] { exclusive.Attach(open.Table()); }));
}

}  // namespace

namespace {

// Eight processes insert into one table at once, each its own keys, every
// row committed alone; a reader scans meanwhile and sees the count only grow.
TEST_F(DiskTableProcessTest, EightWritersInsertIntoOneTableAndNoRowIsLostOrDoubled) {
    const int32_t perWorker = storagetest::SoakRounds(25, 10000);
    {
        Worker creator;
        ASSERT_NE("err", creator.Ask("tconnect " + path + " 1").substr(0, 3));
        ASSERT_EQ("ok", creator.Ask("tcreate"));
    }
    std::vector<std::unique_ptr<Worker>> writers;
    for (int w = 0; w < 8; ++w) {
        writers.push_back(std::make_unique<Worker>());
        OpenT(*writers.back(), path);
    }
    for (int w = 0; w < 8; ++w)
        writers[w]->Send("tinsert " + std::to_string(w * 100000) + " " + std::to_string(perWorker) + " " +
                         std::to_string(w % 2 ? 5000 : 40));
    std::map<int32_t, size_t> committed;
    {
        OpenDatabase reader(path, true);
        TableT t(reader.Table(), reader.Cursor());
        size_t seen = 0;
        for (int scan = 0; scan < 5; ++scan) {
            const Rows rows = t.All();
            EXPECT_GE(rows.size(), seen) << "a scan never sees fewer rows than the one before";
            seen = rows.size();
            for (const auto& [id, row] : rows) EXPECT_EQ("n" + std::to_string(id), row.name);
        }
    }
    for (int w = 0; w < 8; ++w) {
        const std::vector<int32_t> keys = Keys(*writers[w]);
        EXPECT_EQ(static_cast<size_t>(perWorker), keys.size()) << "writer " << w;
        for (int32_t id : keys) committed[id] = w % 2 ? 5000 : 40;
    }
    writers.clear();
    Rows rows;
    EXPECT_FALSE(CheckKeys(committed, &rows));
    EXPECT_EQ(committed.size(), rows.size());
}

}  // namespace

namespace {

// A commit cut after every number of its writes, from none to all: the
// file then opens with RepairNeeded exactly when the cut fell inside the
// commit, the table's repair road leaves an index that adds up, every row
// committed before is there with its BLOB, and the row of the cut commit is
// there whole, or gone, or names BLOB pages never written (an engine error
// when read, never a crash).
TEST_F(DiskTableProcessTest, ACommitCutAfterAnyOfItsWritesLosesNoEarlierRow) {
    std::map<int32_t, size_t> before;
    {
        Worker w;
        ASSERT_NE("err", w.Ask("tconnect " + path + " 1").substr(0, 3));
        ASSERT_EQ("ok", w.Ask("tcreate"));
        ASSERT_EQ("ok", w.Ask("topen"));
        w.Send("tinsert 1 20 300");
        for (int32_t id : Keys(w)) before[id] = 300;
        w.Send("tinsert 50 2 9000");
        for (int32_t id : Keys(w)) before[id] = 9000;
    }
    struct Case {
        const char* what;
        std::string measure;  // answers the writes of the whole operation
        std::string run;
        int32_t row;          // the row the operation adds or removes
        bool adds;
    } cases[] = {
        {"an insert with a small value", "twrites 500 200", "tinsert 600 1 200", 600, true},
        {"an insert with a large value", "twrites 501 12000", "tinsert 601 1 12000", 601, true},
        {"a delete of a row with a large value", "tdwrites 50", "tdelete 51", 51, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The measuring run works on a copy of its own.
        TempFolder scratch;
        const std::string measured = scratch.File("m.qvn");
        std::filesystem::copy_file(path, measured);
        int total = 0;
        {
            Worker w;
            OpenT(w, measured);
            const std::string answer = w.Ask(c.measure);
            ASSERT_EQ("ok ", answer.substr(0, 3)) << answer;
            total = std::stoi(answer.substr(3));
        }
        ASSERT_GT(total, 3);
        for (k = 0; k <= total + 1; ++k) {
            SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(total) + " writes");
            const std::string file = scratch.File("k" + std::to_string(k) + ".qvn");
            std::filesystem::copy_file(path, file);
            {
                Worker w;
                OpenT(w, file);
                ASSERT_EQ("ok", w.Ask("tcrash " + std::to_string(k)));
                w.Send(c.run);
                // The worker dies at its cut, or finishes when the cut lies
                // beyond its writes.
                for (std::string line = w.Receive(); line != "<eof>" && line != "done" && line != "ok";
                     line = w.Receive()) {
                }
            }
            OpenDatabase open(file, true);
            const bool repair = open.session.FRepairNeeded;
            if (k == 0) { EXPECT_FALSE(repair) << "nothing was written"; }
            if (k >= total) { EXPECT_FALSE(repair) << "the commit was whole"; }
            if (repair) open.Table().SetIsRepairing(true);
            TableT t(open.Table(), open.Cursor());
            const Rows rows = t.All();
            for (const auto& [id, size] : before) {
                if (id == c.row) continue;
                const auto it = rows.find(id);
                ASSERT_NE(it, rows.end()) << "row " << id;
                EXPECT_TRUE(it->second.doc == TableCommandDoc(id, size)) << "row " << id;
            }
            const auto cut = rows.find(c.row);
            if (k >= total) { EXPECT_EQ(c.adds, cut != rows.end()) << "the operation took effect"; }
            if (cut != rows.end() && c.adds && cut->second.doc != TableCommandDoc(c.row, c.row == 600 ? 200 : 12000)) {
                EXPECT_EQ("<error", cut->second.doc.substr(0, 6));
            }
            EXPECT_EQ(static_cast<int64_t>(rows.size()), t.table.InternalGetRecordCount(t.cursor));
            EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
            if (HasFailure()) return;
        }
    }
}

}  // namespace

namespace {

// Between two reads of a scan another process deletes every record of the
// page the scan stands on, which frees the page: the scan goes on with the
// next (prior) listed page and meets every remaining record once.
TEST_F(DiskTableProcessTest, AScanWhosePageAnotherProcessFreedGoesOnWithTheNextPage) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        TempFolder own;
        const std::string file = own.File("scan.qvn");
        disktabletest::CreateDiskDatabase(file);
        OpenDatabase open(file, true);
        CreateTableT(open);
        TableT t(open.Table(), open.Cursor());
        std::map<int32_t, std::vector<int32_t>> idsOfPage;
        for (int32_t id = 1; id <= 300; ++id) {
            ASSERT_TRUE(t.Insert(id, "n"));
            idsOfPage[t.cursor.CurrentRecordID.PageNo].push_back(id);
        }
        ASSERT_GE(idsOfPage.size(), 3u);
        auto middle = std::next(idsOfPage.begin());
        const std::vector<int32_t> doomed = middle->second;

        // The scan reads up to the first record of the middle page in its
        // direction.
        const int32_t standOn = forward ? doomed.front() : doomed.back();
        std::set<int32_t> seen;
        t.cursor.FIndexID = -1;
        t.cursor.FirstPosition = forward;
        t.cursor.LastPosition = !forward;
        const TQVNGetRecordMode step = forward ? grmNext : grmPrior;
        for (;;) {
            ASSERT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, step));
            const int32_t id = t.IdIn(t.cursor.FCurrentRecordBuffer);
            seen.insert(id);
            if (id == standOn) break;
        }
        {
            Worker other;
            OpenT(other, file);
            for (int32_t id : doomed) ASSERT_EQ("ok", other.Ask("tdelete " + std::to_string(id)));
        }
        while (t.table.GetRecordBuffer(t.cursor, step) == grrOK) {
            const int32_t id = t.IdIn(t.cursor.FCurrentRecordBuffer);
            EXPECT_TRUE(seen.insert(id).second) << "record " << id << " twice";
            EXPECT_TRUE(std::find(doomed.begin(), doomed.end(), id) == doomed.end()) << "a deleted record " << id;
        }
        std::set<int32_t> expected;
        for (int32_t id = 1; id <= 300; ++id)
            if (std::find(doomed.begin(), doomed.end(), id) == doomed.end() || id == standOn) expected.insert(id);
        EXPECT_EQ(expected, seen);
    }
}

}  // namespace

namespace {

// A commit of the case's operation, cut after every number of its writes
// from none to all, on copies of the base file.
struct CutCase {
    std::string measure;              // the operation, answering "ok <writes>"
    std::string run;                  // the same operation on a fresh copy
    std::map<int32_t, size_t> adds;   // rows it inserts, with their BLOB sizes
    std::set<int32_t> removes;        // rows it deletes
};

class DiskTableCutCommitTest : public DiskTableProcessTest {
protected:
    static void OpenT(Worker& w, const std::string& file) {
        const std::string id = w.Ask("tconnect " + file + " 1");
        ASSERT_NE("err", id.substr(0, 3)) << id;
        const bool repair = id.find("repair") != std::string::npos;
        ASSERT_EQ("ok", w.Ask(repair ? "topen repair" : "topen"));
    }

    // The writes of the whole operation and the positions among them of
    // the header mark and the final header, measured on a copy of its own;
    // `measured` then names that copy.
    struct Writes {
        int total = 0, mark = 0, final = 0;
    };
    static Writes Measure(const std::string& base, const CutCase& c, TempFolder& scratch, std::string& measured) {
        measured = scratch.File("measured.qvn");
        std::filesystem::copy_file(base, measured);
        Worker w;
        OpenT(w, measured);
        const std::string answer = w.Ask(c.measure);
        Writes writes;
        EXPECT_EQ("ok ", answer.substr(0, 3)) << answer;
        std::istringstream(answer.substr(std::min<size_t>(answer.size(), 3))) >> writes.total >> writes.mark >>
            writes.final;
        EXPECT_GE(writes.mark, 1) << answer;
        EXPECT_GT(writes.final, writes.mark) << answer;
        return writes;
    }

    // Wherever the cut falls, the next open takes back what the journal
    // holds and asks for no repair: before the final header reached the
    // file the database is exactly the one before the commit, from then on
    // exactly the one after it. The index adds up either way.
    void CutAfterEveryWrite(const std::string& base, const std::map<int32_t, size_t>& before, const CutCase& c,
                            TempFolder& scratch, const Writes& writes) {
        const int total = writes.total;
        ASSERT_GT(total, 3);
        for (int k = 0; k <= total + 1; ++k) {
            SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(total) + " writes");
            const std::string file = scratch.File("k" + std::to_string(k) + ".qvn");
            std::filesystem::copy_file(base, file);
            {
                Worker w;
                OpenT(w, file);
                ASSERT_EQ("ok", w.Ask("tcrash " + std::to_string(k)));
                w.Send(c.run);
                for (std::string line = w.Receive(); line != "<eof>" && line != "done" && line.rfind("ok", 0) != 0;
                     line = w.Receive()) {
                    ASSERT_NE("err", line.substr(0, 3)) << line;
                }
            }
            OpenDatabase open(file, true);
            EXPECT_FALSE(open.session.FRepairNeeded);
            const bool committed = k >= writes.final;
            TableT t(open.Table(), open.Cursor());
            const Rows rows = t.All();
            std::map<int32_t, size_t> expected;
            for (const auto& [id, size] : before)
                if (!committed || !c.removes.count(id)) expected[id] = size;
            if (committed) expected.insert(c.adds.begin(), c.adds.end());
            for (const auto& [id, size] : expected) {
                const auto it = rows.find(id);
                if (it == rows.end()) {
                    ADD_FAILURE() << "row " << id << " is missing";
                    continue;
                }
                EXPECT_EQ("n" + std::to_string(id), it->second.name) << "row " << id;
                EXPECT_TRUE(it->second.doc == TableCommandDoc(id, size))
                    << "BLOB of row " << id << ": " << it->second.doc.substr(0, 12);
            }
            for (const auto& [id, row] : rows) EXPECT_TRUE(expected.count(id)) << "row " << id << " should be absent";
            EXPECT_EQ(static_cast<int64_t>(rows.size()), t.table.InternalGetRecordCount(t.cursor));
            EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
            if (HasFailure()) return;
        }
    }

    static size_t UsedPageCount(const std::string& file) {
        OpenDatabase open(file, true);
        return open.UsedPages().size();
    }
};

// On 512-byte pages, the insert that needs a new record page and at the
// same time splits a B-tree page (two pages or more taken by a row without
// a BLOB), cut after each of its writes.
TEST_F(DiskTableCutCommitTest, AnInsertTakingANewRecordPageAndSplittingABTreeIsWholeOrAbsent) {
    auto makeBase = [&](const std::string& file, int32_t rows, bool findSplit) -> int32_t {
        {
            TQVNDiskDatabaseData maker;
            maker.SetDatabaseName(file);
            maker.SetPageSize(512);
            maker.CreateDatabase();
        }
        OpenDatabase open(file, true);
        CreateTableT(open);
        TableT t(open.Table(), open.Cursor());
        size_t used = open.UsedPages().size();
        for (int32_t id = 1; id <= rows; ++id) {
            EXPECT_TRUE(t.Insert(id, "n" + std::to_string(id)));
            const size_t now = open.UsedPages().size();
            if (findSplit && now >= used + 2) return id;
            used = now;
        }
        return findSplit ? 0 : rows;
    };
    TempFolder scratch;
    const int32_t splitting = makeBase(scratch.File("search.qvn"), 2000, true);
    ASSERT_GT(splitting, 1) << "no insert took a record page and split a B-tree";
    const std::string base = folder.File("split.qvn");
    makeBase(base, splitting - 1, false);
    std::map<int32_t, size_t> before;
    for (int32_t id = 1; id < splitting; ++id) before[id] = 0;
    const std::string id = std::to_string(splitting);
    const CutCase c{"twrites " + id + " 0", "tinsert " + id + " 1 0", {{splitting, 0}}, {}};
    std::string measured;
    const Writes writes = Measure(base, c, scratch, measured);
    ASSERT_GE(UsedPageCount(measured), UsedPageCount(base) + 2) << "the insert no longer splits";
    CutAfterEveryWrite(base, before, c, scratch, writes);
}

// One transaction of many inserts (small and large BLOBs) and deletes
// (rows with small and large BLOBs), cut after each of its commit's writes.
TEST_F(DiskTableCutCommitTest, ATransactionOfManyInsertsAndDeletesLosesNoEarlierRow) {
    std::map<int32_t, size_t> before;
    {
        Worker w;
        ASSERT_NE("err", w.Ask("tconnect " + path + " 1").substr(0, 3));
        ASSERT_EQ("ok", w.Ask("tcreate"));
        ASSERT_EQ("ok", w.Ask("topen"));
        w.Send("tinsert 1 30 300");
        for (int32_t id : Keys(w)) before[id] = 300;
        w.Send("tinsert 31 3 9000");
        for (int32_t id : Keys(w)) before[id] = 9000;
    }
    ASSERT_EQ(33u, before.size());
    // 25 inserts, the last two with large BLOBs; 12 deletes, two of them
    // of rows with large BLOBs.
    CutCase c{"ttxn 700 25 200 2 21 12", "ttxn 700 25 200 2 21 12", {}, {}};
    for (int32_t id = 700; id < 725; ++id) c.adds[id] = id >= 723 ? 6000 : 200;
    for (int32_t id = 21; id <= 32; ++id) c.removes.insert(id);
    TempFolder scratch;
    std::string measured;
    CutAfterEveryWrite(path, before, c, scratch, Measure(path, c, scratch, measured));
}

}  // namespace

// Multi-user reads: every read call sees what was committed before it, by
// another process or another session of this one, never values kept from an
// earlier call; a session's own uncommitted changes are seen by it alone and
// gone after its rollback; a read's shared lock is given back before it
// returns.

namespace {

std::vector<int32_t> IdsOf(const Rows& rows) {
    std::vector<int32_t> ids;
    for (const auto& [id, row] : rows) ids.push_back(id);
    return ids;
}

// The record count lives in the table's most-updated values alone: a count
// that trusted values read before another process's commit would be stale.
// Each step changes the table in the worker and then reads here twice (the
// second read is the one a kept value would answer).
TEST_F(DiskTableProcessTest, EachReadSeesWhatAnotherProcessCommittedBetweenTheReads) {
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
            Keys(other);
        } else {
            ASSERT_EQ("ok", other.Ask(command));
        }
        const auto expected = static_cast<int64_t>(step.ids.size());
        EXPECT_EQ(expected, t.table.InternalGetRecordCount(t.cursor));
        EXPECT_EQ(expected, t.table.InternalGetRecordCount(t.cursor));
        EXPECT_EQ(step.ids, IdsOf(t.All()));
        EXPECT_EQ(expected, t.table.InternalGetRecordCount(t.cursor));
    }
    // This process's own commit after all that is counted too.
    ASSERT_TRUE(t.Insert(50, "n50"));
    EXPECT_EQ(8, t.table.InternalGetRecordCount(t.cursor));
    EXPECT_EQ((std::vector<int32_t>{1, 3, 10, 20, 22, 40, 41, 50}), IdsOf(t.All()));
}

// Two sessions of this process share the table object and its values in
// memory. One inserts in a transaction: the other still counts what is
// committed, the first its own rows; after the rollback both count what is
// committed, and after a commit both count the new rows.
TEST_F(DiskTableProcessTest, AnotherSessionsUncommittedRowsAreNeitherSeenNorKept) {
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
TEST_F(DiskTableProcessTest, AWriterInAnotherProcessIsLetInRightAfterEachRead) {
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
        ASSERT_EQ(1u, Keys(other).size());
    }
    EXPECT_EQ(5, read);
    EXPECT_EQ(5 + (next - 100), t.table.InternalGetRecordCount(t.cursor));
}

}  // namespace

// What another process sees of one record read, through raw byte locks of
// the table's locks file: the read takes its shared byte only while it holds
// the locks file's lock (a process in the middle of its check holds that
// lock, and the read waits its tries for it), a writer's byte keeps the read
// out, and nothing the read took is still held when it returns, refused or
// not.
TEST_F(DiskTableProcessTest, ARecordReadLocksOnlyBetweenTheChecksOfOtherProcessesAndHoldsNothingAfter) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    for (int32_t id = 1; id <= 3; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
    QVNWaitSettings().TableReadLockTryCount = 3;

    TQVNDiskPageManager& pages = *open.db.DiskPageManager();
    const int32_t locksPage = t.table.TableLocksFile()->GetStartPageNo();
    const int32_t sessions = open.db.MaxSessionCount();
    const int32_t session = open.session.FSessionID;
    const std::string fileLock = std::to_string(pages.GetPageOffset(locksPage)) + " 1";
    const auto byteOf = [&](TQVNLockType type, int32_t s) {
        return std::to_string(storagetest::ContentOffset(pages, locksPage, type * sessions + s)) + " 1";
    };
    const std::string shared = byteOf(ltS, session), otherWriter = byteOf(ltRW, session + 1);

    Worker other;
    ASSERT_EQ("ok", other.Ask("open " + path + " rw -"));
    t.cursor.FIndexID = -1;
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    struct Case {
        const char* name;
        std::string held;  // by the other process while this one reads
    };
    for (const Case& c : {Case{"the locks file's lock of a check", fileLock}, Case{"a writer's byte", otherWriter}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("done", other.Ask("lock " + c.held));
        EXPECT_EQ(grrError, t.table.GetRecordBuffer(t.cursor, grmNext));
        EXPECT_EQ("free", other.Ask("query " + shared));
        ASSERT_EQ("done", other.Ask("unlock " + c.held));
        EXPECT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, grmNext));
        EXPECT_EQ("free", other.Ask("query " + shared));
        EXPECT_EQ("free", other.Ask("query " + fileLock));
    }
    // The two reads that got through read the first two rows.
    EXPECT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, grmNext));
    EXPECT_EQ(grrEOF, t.table.GetRecordBuffer(t.cursor, grmNext));
}

// Two sessions of this process share one handle, so one lock owner for the
// kernel: the second session closing its table between the first one's
// reads gives back only its own bytes. The first reads on to the end, and
// another process then finds the first's open byte alone still held.
TEST_F(DiskTableProcessTest, ASessionClosingItsTableBetweenAnotherSessionsReadsGivesBackOnlyItsOwnLocks) {
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    for (int32_t id = 1; id <= 4; ++id) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));

    TQVNDiskPageManager& pages = *open.db.DiskPageManager();
    const int32_t locksPage = t.table.TableLocksFile()->GetStartPageNo();
    const int32_t sessions = open.db.MaxSessionCount();
    const auto byteOf = [&](TQVNLockType type, int32_t s) {
        return std::to_string(storagetest::ContentOffset(pages, locksPage, type * sessions + s)) + " 1";
    };
    Worker other;
    ASSERT_EQ("ok", other.Ask("open " + path + " rw -"));

    harness::TestSession second{&open.db, 1};
    second.FMultiUser = true;
    open.db.ConnectSession(second);
    const int32_t first = open.session.FSessionID, closing = second.FSessionID;
    ASSERT_NE(first, closing);
    {
        auto cursor = std::make_unique<HarnessCursor>(second, "T");
        cursor->Attach(open.Table());
        cursor->FIndexID = -1;
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        ASSERT_EQ(grrOK, t.table.GetRecordBuffer(*cursor, grmNext));
        EXPECT_EQ("locked", other.Ask("query " + byteOf(ltIS, closing)));

        t.cursor.FIndexID = -1;
        t.cursor.FirstPosition = true;
        t.cursor.LastPosition = false;
        std::vector<int32_t> ids;
        ASSERT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, grmNext));
        ids.push_back(t.IdIn(t.cursor.FCurrentRecordBuffer));
        cursor.reset();
        EXPECT_EQ("free", other.Ask("query " + byteOf(ltIS, closing)));
        while (t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) ids.push_back(t.IdIn(t.cursor.FCurrentRecordBuffer));
        EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), ids);
    }
    EXPECT_EQ("locked", other.Ask("query " + byteOf(ltIS, first)));
    for (const int32_t s : {first, closing}) {
        SCOPED_TRACE(s);
        EXPECT_EQ("free", other.Ask("query " + byteOf(ltS, s)));
    }
    EXPECT_EQ("free", other.Ask("query " + std::to_string(pages.GetPageOffset(locksPage)) + " 1"));
    open.db.DisconnectSession(second);
}
