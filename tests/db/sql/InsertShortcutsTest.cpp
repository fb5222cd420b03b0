// An insert whose key sorts after the last entry of the rightmost leaf the
// last insert went into starts from that leaf instead of the root. The same
// statements run on copies of one database file with the shortcut on and
// off: every statement reports the same count or the same error, the rows
// read the same through a full scan and through each index, another
// process reads the same, and the files end byte for byte the same. An
// entry of an index that allows repeats goes into the leaf its one descent
// by key and record found, held from that descent rather than taken again:
// the same comparison holds for it, on a tree whose leaves split often.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "db/storage/QVNBaseEngine.h"
#include "platform/os/Random.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

using namespace ddltest;

namespace {

enum class TKind { Disk, Memory, Encrypted };

constexpr const char* kPassword = "secret";

// A primary key, a wide unique text whose few entries per page make a tree
// of several levels within a few thousand rows, a unique integer that may
// be NULL, and a column of repeating values.
const char* kCreate =
    "CREATE TABLE @ (id INTEGER, w VARCHAR(200), u INTEGER, g INTEGER, PRIMARY KEY (id), "
    "UNIQUE INDEX iw (w), UNIQUE INDEX iu (u), INDEX ig (g))";

// The wide key of a number: equal width, so text order is number order.
std::string Wide(int n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    digits.insert(0, 8 - digits.size(), '0');
    return (n < 0 ? "a" : "b") + digits + std::string(180, 'x');
}

std::string Row(int id, const std::string& u) {
    return "(" + std::to_string(id) + ", '" + Wide(id) + "', " + u + ", " + std::to_string(id % 5) + ")";
}

// One INSERT of the ids from, from + step, ... (Count rows); u is the id
// unless every row's u is NULL.
std::string InsertRun(int from, int count, int step, bool nullU = false) {
    std::string values;
    for (int i = 0, id = from; i < count; ++i, id += step)
        values += (values.empty() ? "" : ", ") + Row(id, nullU ? "NULL" : std::to_string(id));
    return "INSERT INTO @ VALUES " + values;
}

std::vector<std::string> Script() {
    std::vector<std::string> s;
    // Ascending one row a statement, then many rows a statement: leaves and
    // nodes split at every level of the wide index.
    for (int id = 1; id <= 40; ++id) s.push_back(InsertRun(id, 1, 1));
    for (int from = 41; from < 2541; from += 500) s.push_back(InsertRun(from, 500, 1));
    // Keys that repeat the last one, or one in the middle, on each unique
    // index: the same error, nothing of the statement left.
    s.push_back("INSERT INTO @ VALUES " + Row(2540, "99999"));
    s.push_back("INSERT INTO @ VALUES " + Row(5000, "2540"));
    s.push_back("INSERT INTO @ VALUES (6000, '" + Wide(2540) + "', 6000, 1)");
    s.push_back(InsertRun(3000, 3, 1) + ", " + Row(3002, "7000"));
    s.push_back(InsertRun(3003, 3, 1) + ", " + Row(1500, "7001"));
    s.push_back(InsertRun(3003, 2, 1));
    // Descending, then below every key, then keys between others.
    s.push_back(InsertRun(-1, 300, -1));
    s.push_back(InsertRun(5001, 200, -1));
    s.push_back(InsertRun(5002, 100, 2));
    // NULLs in the unique integer, ascending keys on the other indexes.
    s.push_back(InsertRun(6000, 50, 1, true));
    s.push_back(InsertRun(6050, 3, 1, true));
    // Inside a transaction that rolls back: what is taken back is not
    // where the next ascending key goes.
    s.push_back("START TRANSACTION");
    s.push_back(InsertRun(7000, 400, 1));
    s.push_back("ROLLBACK");
    s.push_back(InsertRun(6100, 40, 1));
    s.push_back("START TRANSACTION");
    s.push_back(InsertRun(6200, 300, 1));
    s.push_back("COMMIT");
    // The last rows deleted: the rightmost leaf shrinks or goes.
    s.push_back("DELETE FROM @ WHERE id >= 6150");
    s.push_back(InsertRun(6160, 30, 1));
    s.push_back("DELETE FROM @ WHERE id > 5500");
    s.push_back(InsertRun(5501, 20, 1));
    // The same inside one transaction, where no commit comes between the
    // deletes and the inserts, and a failed statement in the middle.
    s.push_back("START TRANSACTION");
    s.push_back(InsertRun(6600, 100, 1));
    s.push_back("DELETE FROM @ WHERE id >= 6650");
    s.push_back(InsertRun(6660, 20, 1));
    s.push_back("DELETE FROM @ WHERE id > 6605");
    s.push_back(InsertRun(6606, 5, 1));
    s.push_back(InsertRun(6611, 3, 1) + ", " + Row(6612, "8000"));
    s.push_back(InsertRun(6611, 30, 1));
    // Rows between others, then statements that fail at their first, a
    // middle and their last row after putting entries in the middle of
    // leaves the transaction changed already: each is taken back whole.
    s.push_back(InsertRun(5003, 10, 2));
    s.push_back("INSERT INTO @ VALUES " + Row(5002, "9001") + ", " + Row(5041, "5041"));
    s.push_back("INSERT INTO @ VALUES " + Row(5041, "5041") + ", " + Row(5004, "9002") + ", " + Row(5043, "5043"));
    s.push_back(InsertRun(5045, 5, 2) + ", " + Row(5100, "9003"));
    s.push_back(InsertRun(5023, 10, 2));
    // An update that moves a key into the middle of a leaf the transaction
    // changed already, then fails at its second row: the statement is taken
    // back whole, the moved entries included.
    s.push_back("UPDATE @ SET g = g - 1, u = 9999 WHERE id IN (5003, 5005)");
    s.push_back("COMMIT");
    return s;
}

// What the table holds: every row by a full scan, then the ids each index
// range gives, each checked against the same condition read without an
// index (an expression on the column serves none).
const sqltest::TAgreeingReads kReads = {
    {"SELECT id, w, u, g FROM @", ""},
    {"SELECT id FROM @ WHERE id BETWEEN -100000 AND 100000 ORDER BY id",
     "SELECT id FROM @ WHERE id + 0 BETWEEN -100000 AND 100000 ORDER BY id"},
    {"SELECT id FROM @ WHERE w BETWEEN 'a' AND 'c' ORDER BY id",
     "SELECT id FROM @ WHERE w || '' BETWEEN 'a' AND 'c' ORDER BY id"},
    {"SELECT id FROM @ WHERE u BETWEEN -100000 AND 100000 ORDER BY id",
     "SELECT id FROM @ WHERE u + 0 BETWEEN -100000 AND 100000 ORDER BY id"},
    {"SELECT id FROM @ WHERE u IS NULL ORDER BY id", "SELECT id FROM @ WHERE u + 0 IS NULL ORDER BY id"},
    {"SELECT id FROM @ WHERE g = 3 ORDER BY id", "SELECT id FROM @ WHERE g + 0 = 3 ORDER BY id"},
};

// A wide key that repeats: few entries fill a leaf, and where an entry
// goes among equal keys depends on its record. The unique u lets an
// update fail after it has moved entries of the repeating index.
const char* kRepeatsCreate =
    "CREATE TABLE @ (id INTEGER, k VARCHAR(200), u INTEGER, PRIMARY KEY (id), INDEX ik (k), UNIQUE INDEX iu (u))";

std::string RepeatRow(int id) {
    return "(" + std::to_string(id) + ", '" + Wide(id % 7) + "', " + std::to_string(id) + ")";
}

std::string RepeatRun(int from, int count, int step) {
    std::string values;
    for (int i = 0, id = from; i < count; ++i, id += step) values += (values.empty() ? "" : ", ") + RepeatRow(id);
    return "INSERT INTO @ VALUES " + values;
}

// Moves the entries of ids 100 to 259 to one key, then fails at id 260 on
// the unique index.
std::string MovingUpdate() {
    return "UPDATE @ SET k = '" + Wide(3) + "', u = CASE WHEN id = 260 THEN 5 ELSE u + 100000 END "
           "WHERE id BETWEEN 100 AND 260";
}

std::vector<std::string> RepeatsScript() {
    // In transactions, so that the file is written at their ends alone.
    std::vector<std::string> s{"START TRANSACTION"};
    // One row a statement, the table read after each: the first leaves
    // fill one entry at a time, exactly full, then split.
    for (int id = 1; id <= 30; ++id) s.push_back(RepeatRun(id, 1, 1));
    // Many rows a statement, ascending, descending and interleaved: splits
    // in the middle of runs of equal keys.
    s.push_back(RepeatRun(61, 300, 1));
    s.push_back(RepeatRun(2000, 200, -3));
    s.push_back(RepeatRun(1001, 100, 5));
    s.push_back("COMMIT");
    // An update that moves many entries among equal keys, splitting
    // leaves, then fails at its last row: the statement is taken back whole
    // and the transaction goes on.
    s.push_back("START TRANSACTION");
    s.push_back(RepeatRun(3000, 100, 1));
    s.push_back(MovingUpdate());
    s.push_back(RepeatRun(3150, 50, 2));
    s.push_back("COMMIT");
    // A transaction rolled back after its inserts split leaves.
    s.push_back("START TRANSACTION");
    s.push_back(RepeatRun(4000, 200, 1));
    s.push_back("ROLLBACK");
    s.push_back(RepeatRun(4000, 20, 7));
    return s;
}

const sqltest::TAgreeingReads kRepeatsReads = {
    {"SELECT id, k, u FROM @", ""},
    {"SELECT id FROM @ WHERE k BETWEEN 'a' AND 'c' ORDER BY k, id",
     "SELECT id FROM @ WHERE k || '' BETWEEN 'a' AND 'c' ORDER BY k, id"},
    {"SELECT id FROM @ WHERE k = '" + Wide(3) + "' ORDER BY id",
     "SELECT id FROM @ WHERE k || '' = '" + Wide(3) + "' ORDER BY id"},
    {"SELECT id FROM @ WHERE u BETWEEN -1000000 AND 1000000 ORDER BY id",
     "SELECT id FROM @ WHERE u + 0 BETWEEN -1000000 AND 1000000 ORDER BY id"},
};

class InsertShortcuts : public ::testing::TestWithParam<std::tuple<bool, TKind>>, protected sqltest::TShortcutRun {
protected:
    bool MultiUser() const { return std::get<0>(GetParam()); }
    TKind Kind() const { return std::get<1>(GetParam()); }
    std::string Table() const override { return Kind() == TKind::Memory ? "MEMORY w" : "w"; }
    std::string Password() const { return Kind() == TKind::Encrypted ? kPassword : ""; }

    void SetUp() override {
        QVNEngineStartUp();
        seed = folder.File("seed.qvn");
        CreateDatabaseFile(seed, Password());
    }
    // The table made once in the seed: the two copies start from the same
    // table. A memory table is made in each run.
    void MakeTable(const std::string& create) {
        if (Kind() == TKind::Memory) return;
        Open(seed, MultiUser(), Password());
        Exec(create);
        Close();
    }
    void TearDown() override {
        Close();
        QVNEngineEnd();
    }
    // The count, or the error's code and message.
    std::string Exec(const std::string& sql) { return CountOrError(sql); }
    // Each statement's outcome and the table after it; the index reads must
    // agree with the reads that use no index. In a shared file another
    // process appends rows after the keys this one last inserted, between
    // two of its statements, where its pages are cached.
    struct TScenario {
        const char* create;
        std::vector<std::string> script;
        const sqltest::TAgreeingReads& reads;
        // Whether the table is read after every statement, or only after
        // those that may leave it other than an insert says.
        bool readEach;
        // Whether another process inserts in the middle of the script.
        bool otherProcess;
        // The field another process reads the committed rows by.
        const char* readField;
        // What the transcript must hold: the script meets the failure it
        // was written for.
        std::string failure;
    };
    std::string Transcript(const TScenario& scenario, const std::string& file, bool shortcuts) {
        sqltest::TSwitchSetting on(QVNInsertShortcuts(), shortcuts);
        // New pages take random stamps: the same ones on both ways.
        platform::SeedRandom(57);
        std::filesystem::copy_file(seed, file);
        Open(file, MultiUser(), Password());
        std::string out = Kind() == TKind::Memory ? Exec(scenario.create) + "\n" : "";
        const std::vector<std::string>& script = scenario.script;
        for (size_t i = 0; i < script.size(); ++i) {
            const std::string& statement = script[i];
            const std::string outcome = Exec(statement);
            out += statement.substr(0, 60) + ": " + outcome + "\n";
            if (scenario.otherProcess && MultiUser() && Kind() == TKind::Disk && i == 30) {
                // The statement's texts are quoted by the shell in double quotes.
                out += RunWorker("exec " + Quoted(file) + " \"" + Named(InsertRun(3100, 60, 1)) + "\"") + "\n";
                out += Exec(InsertRun(3160, 10, 1)) + "\n";
                out += Exec(InsertRun(3050, 10, 1)) + "\n";
            }
            // The table is read after what may leave it other than the
            // statement says: a failure, a delete, a transaction's end.
            const bool failed = outcome.rfind("error", 0) == 0;
            if (!scenario.readEach && statement.rfind("INSERT", 0) == 0 && !failed && i + 1 != script.size())
                continue;
            out += ReadAll(scenario.reads, statement.substr(0, 60));
        }
        if (Kind() == TKind::Memory) out += Exec("DROP TABLE @") + "\n";
        Close();
        return out;
    }

    // Both ways compared: outcomes, reads, file bytes, and what another
    // process reads.
    void ExpectTheSameBothWays(const TScenario& scenario) {
        MakeTable(scenario.create);
        const std::string shortPath = folder.File("short.qvn"), longPath = folder.File("long.qvn");
        const std::string taken = Transcript(scenario, shortPath, true);
        const std::string longWay = Transcript(scenario, longPath, false);
        EXPECT_EQ(taken, longWay);
        EXPECT_NE(taken.find(scenario.failure), std::string::npos) << taken;
        if (Kind() == TKind::Memory) return;
        // The other process's new pages take random stamps of its own.
        const bool OtherProcessWrote = scenario.otherProcess && MultiUser() && Kind() == TKind::Disk;
        if (!OtherProcessWrote) {
            EXPECT_TRUE(ReadFile(shortPath) == ReadFile(longPath)) << "the two files differ";
        }
        if (Kind() == TKind::Encrypted) return;
        // Another process reads the committed rows the same way from both.
        const std::string dump = RunWorker("rows " + Quoted(shortPath) + " w " + scenario.readField);
        EXPECT_EQ(dump.rfind("err", 0), std::string::npos) << dump;
        EXPECT_EQ(dump, RunWorker("rows " + Quoted(longPath) + " w " + scenario.readField));
    }
};

TEST_P(InsertShortcuts, TheSameOutcomesRowsIndexesAndFileBytesAsTheLongWay) {
    ExpectTheSameBothWays({kCreate, Script(), kReads, false, true, "w", "error"});
}

TEST_P(InsertShortcuts, RepeatingKeysSplittingLeavesEndTheSameAsTheLongWay) {
    ExpectTheSameBothWays({kRepeatsCreate, RepeatsScript(), kRepeatsReads, true, false, "k",
                           MovingUpdate().substr(0, 60) + ": error 30320"});
}

INSTANTIATE_TEST_SUITE_P(SessionsAndTables, InsertShortcuts,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(TKind::Disk, TKind::Memory, TKind::Encrypted)),
                         [](const auto& info) {
                             const TKind kind = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) ? "MultiUser" : "SingleUser") +
                                    (kind == TKind::Disk ? "Disk" : kind == TKind::Memory ? "Memory" : "Encrypted");
                         });

}  // namespace
