// A merge join walks its inputs through their indexes with the records read
// a batch ahead in page order. What it reads ahead must never show: every
// statement here gives the same rows, in the same order, with the same
// floating-point sums and errors as the walk that reads one record at a
// time, also after rows change between runs (in this process, in another
// one, in a transaction rolled back). The cursor-level tests change rows
// in the middle of one walk, where a batch read before the change would
// show old rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/foundation/QVNScanConditions.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Outcome;
using ddltest::Quoted;
using ddltest::RunWorker;

class ReadAheadScope {
public:
    explicit ReadAheadScope(bool On) : FSaved(QVNMergeJoinTuning()) { QVNMergeJoinTuning().ReadInputsAhead = On; }
    ReadAheadScope(const ReadAheadScope&) = delete;
    ReadAheadScope& operator=(const ReadAheadScope&) = delete;
    ~ReadAheadScope() { QVNMergeJoinTuning() = FSaved; }

private:
    TQVNMergeJoinTuning FSaved;
};

// t's records lie in id order on many pages; its index on g visits them in
// random order. g repeats, is NULL on some rows and has values no u.k has.
// x values of one group add up differently depending on their order. v has
// no index; e is empty.
const char* const kStatements[] = {
    "SELECT u.w, COUNT(*), SUM(t.x) FROM t INNER JOIN u ON t.g = u.k GROUP BY u.w",
    "SELECT u.k, u.name, t.id, t.x FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = :w",
    "SELECT t.id, t.g, u.k FROM t RIGHT JOIN u ON t.g = u.k WHERE u.w = :w OR u.w IS NULL",
    "SELECT u.k, t.id, t.s FROM u FULL JOIN t ON u.k = t.g WHERE u.w = :w OR t.id < 40",
    "SELECT u.k, t.id FROM u FULL JOIN t ON u.k = t.g",
    "SELECT t.id, t.x, u.name FROM t INNER JOIN u ON t.g = u.k WHERE t.id > :w",
    "SELECT v.k, v.w, t.id, t.x FROM v LEFT JOIN t ON v.k = t.g WHERE v.w = :w",
    "SELECT v.w, SUM(t.x), COUNT(*) FROM v INNER JOIN t ON v.k = t.g GROUP BY v.w",
    "SELECT u.k, e.id FROM u LEFT JOIN e ON u.k = e.g WHERE u.w = :w",
    "SELECT e.id, t.id FROM e FULL JOIN t ON e.g = t.g WHERE t.id < :w + 30",
    "SELECT u.k, t.id FROM u INNER JOIN t ON u.k = t.g AND t.x > 0 WHERE u.w = :w",
    "SELECT t.g, COUNT(*), SUM(t.x) FROM t INNER JOIN t2 ON t.g = t2.g2 WHERE t2.id < 300 GROUP BY t.g",
};

constexpr int kRows = 2000;

class JoinReadAhead : public ddltest::FileDatabaseTest {
protected:
    void SetUp() override {
        OpenDatabase("readahead.qvn");
        Exec("CREATE TABLE t (id INTEGER, g INTEGER, x DOUBLE, s VARCHAR(40), PRIMARY KEY (id), INDEX t_g (g))");
        Exec("CREATE TABLE t2 (id INTEGER, g2 INTEGER, PRIMARY KEY (id), INDEX t2_g (g2))");
        Exec("CREATE TABLE u (k INTEGER, name VARCHAR(20), w INTEGER, PRIMARY KEY (k))");
        Exec("CREATE TABLE v (k INTEGER, w INTEGER)");
        Exec("CREATE TABLE e (id INTEGER, g INTEGER, PRIMARY KEY (id), INDEX e_g (g))");
        std::mt19937 random(5701);
        std::string rows, rows2;
        for (int id = 1; id <= kRows; ++id) {
            const int g = static_cast<int>(random() % 130) - 5;
            const char* x = id % 3 == 0 ? "1e16" : id % 3 == 1 ? "1" : "-1e16";
            rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                    (id % 53 == 0 ? std::string("NULL") : std::to_string(g)) + ", " + x + ", 'row " +
                    std::to_string(id) + " padding to fill the pages')";
            rows2 += (rows2.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                     std::to_string(random() % 40) + ")";
        }
        // One commit for the rows, not one per row.
        Exec("START TRANSACTION");
        Exec("INSERT INTO t VALUES " + rows);
        Exec("INSERT INTO t2 VALUES " + rows2);
        Exec("COMMIT");
        ddltest::InsertJoinOuterRows([&](const std::string& sql) { Exec(sql); });
    }

    // Each statement with and without reading ahead, on one prepared query,
    // for several parameters: the outcomes are equal to the character.
    void ExpectReadAheadUnseen(const std::string& step) {
        for (const char* text : kStatements) {
            std::unique_ptr<TQVNQuery> query = ddltest::PreparedQuery(text);
            for (int32_t w : {3, 0, 99}) {
                for (int i = 0; i < query->ParamCount(); ++i) query->Params().Items(i).SetAsInteger(w);
                std::string plain, ahead;
                {
                    ReadAheadScope scope(false);
                    plain = Outcome(*query);
                }
                {
                    ReadAheadScope scope(true);
                    ahead = Outcome(*query);
                }
                EXPECT_EQ(ahead, plain) << step << ": " << text << " with " << w;
                EXPECT_NE(plain.rfind("error", 0), 0u) << step << ": " << text << ": " << plain;
            }
        }
    }
};

TEST_P(JoinReadAhead, EveryStatementGivesTheOneByOneWalksRows) { ExpectReadAheadUnseen("fresh tables"); }

TEST_P(JoinReadAhead, RowsChangedBetweenRunsAreSeenAlike) {
    const std::vector<std::string> changes = {
        "UPDATE t SET x = x + 1, s = 'changed' WHERE g BETWEEN 10 AND 40",
        "DELETE FROM t WHERE x < 0",
        "UPDATE t SET g = 6 WHERE id < 300",
        "INSERT INTO u VALUES (7, 'odd', 3), (9, NULL, 3), (1001, 'far', 3)",
        "INSERT INTO e VALUES (1, 6), (2, NULL), (3, 6)",
        "DELETE FROM t",
    };
    for (const std::string& change : changes) {
        Exec(change);
        ExpectReadAheadUnseen("after " + change);
    }
}

TEST_P(JoinReadAhead, AnotherProcessesAndRolledBackChangesAreSeenAlike) {
    // A single-user database holds its file alone.
    if (GetParam()) {
        ASSERT_EQ(RunWorker("exec " + Quoted(path) + " \"UPDATE t SET s = 'other', g = 8 WHERE x = 1\""),
                  "done 667\n");
        ExpectReadAheadUnseen("after the other process's update");
    }
    Exec("START TRANSACTION");
    Exec("UPDATE t SET s = 'in transaction', x = -x WHERE g < 30");
    ExpectReadAheadUnseen("in the transaction");
    Exec("ROLLBACK");
    ExpectReadAheadUnseen("after the rollback");
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiUser, JoinReadAhead, ::testing::Bool());

// One table component walked through the index on g, a change made in the
// middle of the walk: the rows read after it are those a walk without read
// ahead reads.
class IndexWalkReadAhead : public JoinReadAhead {
protected:
    struct Walk {
        std::unique_ptr<TQVNTable> Table;
        std::string Rows;
    };

    Walk Start(bool ReadsAhead) {
        Walk walk;
        walk.Table = std::make_unique<TQVNTable>(nullptr);
        walk.Table->SetDatabaseName("DB");
        walk.Table->SetTableName("t");
        walk.Table->SetIndexName("t_g");
        walk.Table->Open();
        walk.Table->Handle()->FIndexPositionCache->SetReadsAhead(ReadsAhead);
        return walk;
    }
    static void Step(Walk& walk, int Rows) {
        for (int i = 0; i < Rows && !walk.Table->Eof(); ++i) {
            walk.Rows += walk.Table->FieldByName("id").AsString() + ":" + walk.Table->FieldByName("s").AsString() +
                         ":" + walk.Table->FieldByName("x").AsString() + ";";
            walk.Table->Next();
        }
    }
    // Both walks read Before rows, the change is made, both read the rest.
    void ExpectSameWalk(int Before, const std::function<void()>& Change, const std::string& Name) {
        Walk plain = Start(false), ahead = Start(true);
        Step(plain, Before);
        Step(ahead, Before);
        Change();
        Step(plain, kRows);
        Step(ahead, kRows);
        EXPECT_EQ(ahead.Rows, plain.Rows) << Name;
        EXPECT_GT(std::count(plain.Rows.begin(), plain.Rows.end(), ';'), Before) << Name;
    }
};

TEST_P(IndexWalkReadAhead, ChangesInTheMiddleOfAWalkShow) {
    // Batches grow 8, 16, 32, ...: each change touches rows of the batch
    // the walks stand in and rows far ahead.
    ExpectSameWalk(200, [&] { Exec("UPDATE t SET s = 'updated ahead', x = 42 WHERE x > 0"); },
                   "update in this process");
    ExpectSameWalk(150, [&] { Exec("DELETE FROM t WHERE x < 0"); }, "delete in this process");
    ExpectSameWalk(100, [&] { Exec("UPDATE t SET g = g - 3 WHERE x = 1"); }, "keys moved in this process");
    if (!GetParam()) return;
    ExpectSameWalk(100,
                   [&] {
                       EXPECT_EQ(RunWorker("exec " + Quoted(path) +
                                           " \"UPDATE t SET s = 'other process' WHERE x < 0\"")
                                     .rfind("done ", 0),
                                 0u);
                   },
                   "update in another process");
}

TEST_P(IndexWalkReadAhead, ChangesOfTheWalksOwnTransactionShow) {
    // Nothing is committed: only the record set's own state tells the batch
    // is old.
    Exec("START TRANSACTION");
    ExpectSameWalk(200, [&] { Exec("UPDATE t SET s = 'uncommitted', x = 7 WHERE x = 1"); },
                   "update in the transaction");
    Exec("COMMIT");
}

TEST_P(IndexWalkReadAhead, ARollbackInTheMiddleOfAWalkShows) {
    // The batch is read while the transaction's change shows; the rollback
    // takes the change back before the walk reaches the rows.
    Exec("START TRANSACTION");
    Exec("UPDATE t SET s = 'rolled back', x = -1 WHERE x > 0");
    ExpectSameWalk(120, [&] { Exec("ROLLBACK"); }, "rollback");
}

TEST_P(IndexWalkReadAhead, ARollbackAndTheSameChangeOverShow) {
    // After the rollback the same number of rows changes again: the record
    // set counts as many changes as when the batch was read.
    Exec("START TRANSACTION");
    Exec("UPDATE t SET s = 'first' WHERE x = 1");
    ExpectSameWalk(120,
                   [&] {
                       Exec("ROLLBACK");
                       Exec("START TRANSACTION");
                       Exec("UPDATE t SET s = 'second' WHERE x = 1");
                   },
                   "rollback and change over");
    Exec("COMMIT");
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiUser, IndexWalkReadAhead, ::testing::Bool());

}  // namespace
