// UPDATE and DELETE skip work they can prove redundant: the re-reads of a
// record the editing protocol has just read, the entries of an index whose
// key bytes did not change, the neighbour search of a delete that moves by
// bookmark, the whole image of a leaf a delete only shifts. The same
// statements run on copies of one database file with the shortcuts on and
// off: every statement reports the same count or error, the rows read the
// same through a full scan and through each index, another process reads
// the same, and the files end byte for byte the same. A table with a memo
// column runs them too: a delete frees the memo's blocks by the record it
// reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/sql/QVNSQLModify.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskEngine.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

using namespace ddltest;

namespace {

// 600 rows with duplicate group keys (g), distinct doubles (x), texts of
// one to twenty letters (s) and NULLs in g and s, all three indexed; with a
// memo, texts of a few bytes to several blocks and NULLs in it.
std::string CreateStatement(bool Memo) {
    return std::string("CREATE TABLE @ (id INTEGER, g INTEGER, x DOUBLE, s VARCHAR(40), d INTEGER, ") +
           (Memo ? "m MEMO, " : "") + "PRIMARY KEY (id), INDEX ig (g), INDEX ix (x), INDEX iss (s))";
}

std::string FillStatement(bool Memo) {
    std::string values;
    for (int id = 0; id < 600; ++id) {
        const std::string g = id % 29 == 0 ? "NULL" : std::to_string(id % 7);
        const std::string s = id % 31 == 0 ? "NULL" : "'" + std::string(static_cast<size_t>(1 + id % 20), 'a' + id % 26) + "'";
        const std::string m =
            id % 11 == 0 ? "NULL" : "'" + std::string(static_cast<size_t>(3 + id * 53 % 1200), 'k' + id % 9) + "'";
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " + g + ", " +
                  std::to_string((id * 37 % 600) * 0.5) + ", " + s + ", " + std::to_string(id) +
                  (Memo ? ", " + m : "") + ")";
    }
    return "INSERT INTO @ VALUES " + values;
}

// Statements that change no indexed column, change one, move rows to a
// longer text, set NULLs and take them away, and delete ranges at the start,
// middle and end of an index, rows of equal keys, no row and every row;
// some inside a transaction that commits or rolls back.
const std::vector<std::string> kScript = {
    "UPDATE @ SET d = d + 1 WHERE x BETWEEN 20 AND 80",
    "UPDATE @ SET d = d * 2, g = g WHERE g = 3",
    "UPDATE @ SET g = g + 10 WHERE x BETWEEN 100 AND 130",
    "UPDATE @ SET x = x + 1000 WHERE id BETWEEN 300 AND 320",
    "UPDATE @ SET s = 'a much longer text than it was' WHERE x BETWEEN 140 AND 170",
    "UPDATE @ SET g = 0 WHERE g IS NULL",
    "UPDATE @ SET g = NULL, s = NULL WHERE x BETWEEN 200 AND 205",
    "UPDATE @ SET s = 'b' WHERE s = 'a'",
    "DELETE FROM @ WHERE x BETWEEN 0 AND 9.5",
    "DELETE FROM @ WHERE x BETWEEN 150 AND 160",
    "DELETE FROM @ WHERE x BETWEEN 1250 AND 2000",
    "DELETE FROM @ WHERE g = 5",
    "DELETE FROM @ WHERE s IS NULL",
    "DELETE FROM @ WHERE x BETWEEN 5000 AND 6000",
    "UPDATE @ SET d = 0 WHERE x < -1",
    "START TRANSACTION",
    "UPDATE @ SET d = d + 7, s = 'inside' WHERE x BETWEEN 60 AND 90",
    "DELETE FROM @ WHERE x BETWEEN 90 AND 120",
    "ROLLBACK",
    "START TRANSACTION",
    "UPDATE @ SET g = g + 100 WHERE g = 1",
    "DELETE FROM @ WHERE x BETWEEN 250 AND 260",
    "COMMIT",
    // The first row moves its entries, the second repeats its new key: the
    // statement is taken back over leaves the transaction had changed.
    "START TRANSACTION",
    "DELETE FROM @ WHERE x BETWEEN 262 AND 270",
    "UPDATE @ SET d = d + 3 WHERE g = 4",
    "UPDATE @ SET g = g + 50, x = x + 0.25, id = 5000 WHERE x BETWEEN 271 AND 280",
    "DELETE FROM @ WHERE g = 3",
    "COMMIT",
    "UPDATE @ SET d = -d",
    "DELETE FROM @ WHERE g = 2",
};

// What the table holds: every row by a full scan, then the ids each index
// range gives, each checked against the same condition read without an
// index (an expression on the column serves none).
const sqltest::TAgreeingReads kReads = {
    {"SELECT id, g, x, s, d FROM @", ""},
    {"SELECT id FROM @ WHERE g BETWEEN -1000 AND 1000 ORDER BY id",
     "SELECT id FROM @ WHERE g + 0 BETWEEN -1000 AND 1000 ORDER BY id"},
    {"SELECT id FROM @ WHERE g IS NULL ORDER BY id", "SELECT id FROM @ WHERE g + 0 IS NULL ORDER BY id"},
    {"SELECT id FROM @ WHERE x BETWEEN -1 AND 100000 ORDER BY id",
     "SELECT id FROM @ WHERE x + 0 BETWEEN -1 AND 100000 ORDER BY id"},
    {"SELECT id FROM @ WHERE s BETWEEN 'a' AND 'zzzz' ORDER BY id",
     "SELECT id FROM @ WHERE s || '' BETWEEN 'a' AND 'zzzz' ORDER BY id"},
    {"SELECT id FROM @ WHERE id BETWEEN 0 AND 100000 ORDER BY id",
     "SELECT id FROM @ WHERE id + 0 BETWEEN 0 AND 100000 ORDER BY id"},
};

class ModifyShortcuts : public ::testing::TestWithParam<std::tuple<bool, bool, bool>>,
                        protected sqltest::TShortcutRun {
protected:
    bool MultiUser() const { return std::get<0>(GetParam()); }
    bool InMemory() const { return std::get<1>(GetParam()); }
    bool Memo() const { return std::get<2>(GetParam()); }
    std::string Table() const override { return InMemory() ? "MEMORY w" : "w"; }

    void SetUp() override {
        QVNEngineStartUp();
        seed = folder.File("seed.qvn");
        CreateDatabaseFile(seed);
        if (InMemory()) return;
        Open(seed, MultiUser());
        Exec(CreateStatement(Memo()));
        // One commit for the rows, not one per row.
        Exec("START TRANSACTION");
        Exec(FillStatement(Memo()));
        Exec("COMMIT");
        Close();
    }
    void TearDown() override {
        Close();
        QVNEngineEnd();
    }
    // Each statement's count and the table after it; the index reads must
    // agree with the reads that use no index.
    std::string Transcript(const std::string& file, bool shortcuts) {
        sqltest::TSwitchSetting on(QVNModifyShortcuts(), shortcuts);
        std::filesystem::copy_file(seed, file);
        Open(file, MultiUser());
        std::string out;
        if (InMemory()) {
            Exec(CreateStatement(Memo()));
            Exec(FillStatement(Memo()));
        }
        for (const std::string& statement : kScript) {
            out += statement + ": " + CountOrError(statement) + "\n";
            out += ReadAll(kReads, statement);
            if (Memo()) out += Read("SELECT id, m FROM @") + "\n";
        }
        if (InMemory()) Exec("DROP TABLE @");
        Close();
        return out;
    }
};

TEST_P(ModifyShortcuts, TheSameCountsRowsIndexesAndFileBytesAsTheLongWay) {
    const std::string shortPath = folder.File("short.qvn"), longPath = folder.File("long.qvn");
    const std::string taken = Transcript(shortPath, true);
    const std::string longWay = Transcript(longPath, false);
    EXPECT_EQ(taken, longWay);
    // The statement meant to fail part-way did.
    EXPECT_NE(taken.find("id = 5000 WHERE x BETWEEN 271 AND 280: error"), std::string::npos);
    if (InMemory()) return;
    EXPECT_TRUE(ReadFile(shortPath) == ReadFile(longPath)) << "the two files differ";
    // Another process reads the committed rows the same way from both.
    const std::string dump = RunWorker("rows " + Quoted(shortPath) + " w d");
    EXPECT_EQ(dump.rfind("err", 0), std::string::npos) << dump;
    EXPECT_EQ(dump, RunWorker("rows " + Quoted(longPath) + " w d"));
}

INSTANTIATE_TEST_SUITE_P(SessionsAndTables, ModifyShortcuts,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "MultiUser" : "SingleUser") +
                                    (std::get<1>(info.param) ? "Memory" : "Disk") +
                                    (std::get<2>(info.param) ? "WithMemo" : "");
                         });

// A file's bytes with the data of its tables' locks pages blanked. A record
// lock leaves the record's id in its session's cell there, and only the
// session's lock byte, never stored, says whether the cell counts: a record
// lock taken and given back is no change to the file's contents.
std::string BytesBesideLockCells(const std::string& path) {
    std::string bytes = ReadFile(path);
    // Pages follow the header records of a file without a moved header.
    constexpr size_t kFirstPage = 380;
    if (bytes.size() < kFirstPage) return bytes;
    const size_t pageSize = DecodeDBHeader(reinterpret_cast<const uint8_t*>(bytes.data())).PageSize;
    for (size_t at = kFirstPage; pageSize > QVNPageHeaderLayout::Size && at + pageSize <= bytes.size();
         at += pageSize) {
        uint16_t type = 0;
        std::memcpy(&type, bytes.data() + at + QVNPageHeaderLayout::PageType, sizeof type);
        if (type == ptTableLocks)
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + QVNPageHeaderLayout::Size),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + pageSize), '\0');
    }
    return bytes;
}

// A batch taken back inside a transaction puts back every byte its changes
// overwrote on pages the transaction had changed before it, where it saved
// only those bytes: the deleted records' slots, the record page list's
// counts, the updated records, the leaves its deletes shifted and merged.
// The transaction then ends as if the batch had never run, with the
// shortcuts on or off, down to the file's bytes; an insert after it places
// its record by the page list's counts. In a shared file the batch's edits
// lock each record they change, which leaves the last one's id in the
// session's cell of the table's locks file.
class ModifyTakenBack : public ::testing::TestWithParam<bool>, protected sqltest::TShortcutRun {
protected:
    bool MultiUser() const { return GetParam(); }
    std::string Table() const override { return "w"; }

    void SetUp() override {
        QVNEngineStartUp();
        seed = folder.File("seed.qvn");
        CreateDatabaseFile(seed);
        Open(seed, MultiUser());
        Exec(CreateStatement(false));
        Exec("START TRANSACTION");
        Exec(FillStatement(false));
        Exec("COMMIT");
        Close();
    }
    void TearDown() override {
        Close();
        QVNEngineEnd();
    }
    // Deletes two rows of every three and changes the third's indexed and
    // unindexed columns, then fails.
    static void ChangeMostRowsThenFail(TQVNTable& Table) {
        int32_t n = 0;
        for (Table.First(); !Table.Eof(); ++n) {
            if (n % 3 != 0) {
                Table.Delete();
                continue;
            }
            Table.Edit();
            Table.FieldByName("d").SetAsInteger(-n);
            Table.FieldByName("g").SetAsInteger(n % 5);
            Table.Post();
            Table.Next();
        }
        throw std::runtime_error("taken back");
    }
    std::string Transcript(const std::string& file, bool shortcuts, bool batch) {
        sqltest::TSwitchSetting on(QVNModifyShortcuts(), shortcuts);
        std::filesystem::copy_file(seed, file);
        Open(file, MultiUser());
        Exec("START TRANSACTION");
        Exec("UPDATE @ SET d = d + 1");
        Exec("DELETE FROM @ WHERE x BETWEEN 0 AND 30");
        if (batch) {
            TQVNTable table(nullptr);
            table.SetDatabaseName("DB");
            table.SetTableName("w");
            table.Open();
            EXPECT_THROW(RunInBatch(*table.Handle(), [&] { ChangeMostRowsThenFail(table); }), std::runtime_error);
            table.Close();
        }
        Exec("INSERT INTO @ (id, g, x, s, d) VALUES (7000, 1, 7000, 'after', 1)");
        Exec("COMMIT");
        const std::string out = ReadAll(kReads, "the transaction");
        Close();
        return out;
    }
};

TEST_P(ModifyTakenBack, EndsAsIfTheBatchHadNeverRun) {
    const std::string plainPath = folder.File("plain.qvn"), shortPath = folder.File("short.qvn"),
                      longPath = folder.File("long.qvn");
    const std::string plain = Transcript(plainPath, true, false);
    EXPECT_EQ(Transcript(shortPath, true, true), plain);
    EXPECT_EQ(Transcript(longPath, false, true), plain);
    EXPECT_TRUE(ReadFile(shortPath) == ReadFile(longPath)) << "the two files differ";
    EXPECT_TRUE(BytesBesideLockCells(shortPath) == BytesBesideLockCells(plainPath)) << "the batch left bytes behind";
    if (!MultiUser()) {
        EXPECT_TRUE(ReadFile(shortPath) == ReadFile(plainPath)) << "a single-user batch locked a record in the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, ModifyTakenBack, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "MultiUser" : "SingleUser"); });

}  // namespace
