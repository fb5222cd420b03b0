// A merge join may seek its inner table's index instead of walking to the
// next outer key, and may pass over outer rows its filter refuses before
// looking for their partners. Neither may change a row, the rows' order, a
// floating-point sum over them or an error: every statement here runs with
// both shortcuts off (the plain walk) and on with several walk lengths, on
// the same prepared query, and the outcomes must be equal to the character.
// The rows have NULL keys on both sides, duplicates on both sides, keys
// without partner, and DOUBLE values whose sum depends on the order they are
// added in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Outcome;

// The tuning for the test's span, put back however it ends.
class TuningScope {
public:
    explicit TuningScope(const TQVNMergeJoinTuning& Tuning) : FSaved(QVNMergeJoinTuning()) {
        QVNMergeJoinTuning() = Tuning;
    }
    TuningScope(const TuningScope&) = delete;
    TuningScope& operator=(const TuningScope&) = delete;
    ~TuningScope() { QVNMergeJoinTuning() = FSaved; }

private:
    TQVNMergeJoinTuning FSaved;
};

struct Setting {
    const char* Name;
    TQVNMergeJoinTuning Tuning;
};

// The plain walk first: the others are compared with it.
const Setting kSettings[] = {
    {"walk", {-1, false}},
    {"seek at once", {0, true}},
    {"seek after one step", {1, true}},
    {"seek after three steps", {3, true}},
    {"default", {}},
    {"filter first, walk", {-1, true}},
};

// t(id, g, x, xi) joined on g to u(k, name, w) as the join benchmark does, and
// to v(k, w) whose k repeats and holds NULLs (no unique index on it).
const char* const kStatements[] = {
    "SELECT u.w, COUNT(*), SUM(t.x) FROM t INNER JOIN u ON t.g = u.k GROUP BY u.w",
    "SELECT u.k, u.name, t.id, t.x FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = :w",
    "SELECT u.w, SUM(t.x), COUNT(t.id) FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = :w OR u.w > 5 GROUP BY u.w",
    "SELECT u.k, t.id FROM u LEFT JOIN t ON u.k = t.g AND t.x > 0 WHERE u.w IN (:w, 4) OR u.name IS NULL",
    "SELECT u.k, t.id FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = :w OR t.x > 1",
    "SELECT u.k, t.id FROM u LEFT JOIN t ON u.k = t.g WHERE u.w = :w AND t.id IS NULL",
    "SELECT t.id, u.k FROM t RIGHT JOIN u ON t.g = u.k WHERE u.w = :w",
    "SELECT u.k, t.id FROM u FULL JOIN t ON u.k = t.g AND t.x > 0 WHERE u.w = :w OR u.w IS NULL",
    "SELECT v.k, v.w, t.id, t.x FROM v LEFT JOIN t ON v.k = t.g WHERE v.w = :w",
    "SELECT v.w, SUM(t.x) FROM v INNER JOIN t ON v.k = t.g WHERE v.w BETWEEN :w AND 4 GROUP BY v.w",
    "SELECT u.k, t.id FROM u LEFT JOIN t ON u.k = t.g WHERE u.name LIKE 'n%' AND u.w <> :w",
    "SELECT u.k, t.id FROM u LEFT JOIN t ON u.k = t.g WHERE u.name > :w",
};

class MergeJoinShortcut : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE t (id INTEGER, g INTEGER, x DOUBLE, xi LARGEINT, PRIMARY KEY (id), INDEX t_g (g))");
        Exec("CREATE TABLE u (k INTEGER, name VARCHAR(20), w INTEGER, PRIMARY KEY (k))");
        Exec("CREATE TABLE v (k INTEGER, w INTEGER)");
        // Keys with long gaps between them and runs of one key; NULL keys; keys
        // no outer row has. The x values of one group add up differently
        // depending on their order; xi holds them exactly.
        std::string rows;
        for (int id = 1; id <= 400; ++id) {
            const int g = id % 37 == 0 ? -1 : (id * 7) % 90;
            const char* x = id % 3 == 0 ? "10000000000000000" : id % 3 == 1 ? "1" : "-10000000000000000";
            rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                    (id % 41 == 0 ? std::string("NULL") : std::to_string(g)) + ", " + x + ", " + x + ")";
        }
        // One commit for the rows, not one per row.
        Exec("START TRANSACTION; INSERT INTO t VALUES " + rows + "; COMMIT");
        ddltest::InsertJoinOuterRows([&](const std::string& sql) { Exec(sql); });
    }

    static void Bind(TQVNQuery& query, int32_t W) {
        for (int i = 0; i < query.ParamCount(); ++i) query.Params().Items(i).SetAsInteger(W);
    }

    // Each statement under each setting, for each parameter, on one prepared
    // query each: the outcomes equal the plain walk's.
    void ExpectAllSettingsAgree(const std::string& step) {
        for (const char* text : kStatements) {
            std::unique_ptr<TQVNQuery> query = ddltest::PreparedQuery(text);
            for (int32_t w : {3, 0, 99, -5, 2}) {
                std::string walked;
                for (const Setting& setting : kSettings) {
                    TuningScope tuning(setting.Tuning);
                    Bind(*query, w);
                    const std::string outcome = Outcome(*query);
                    if (&setting == &kSettings[0]) {
                        walked = outcome;
                        continue;
                    }
                    EXPECT_EQ(outcome, walked) << step << ": " << text << " with " << w << ", " << setting.Name;
                }
            }
        }
    }
};

TEST_F(MergeJoinShortcut, EveryStatementGivesTheWalksRowsInItsOrder) { ExpectAllSettingsAgree("fresh tables"); }

TEST_F(MergeJoinShortcut, RowsChangedBetweenRunsAreSeenAlike) {
    // One prepared query per statement runs before and after each change.
    const std::vector<std::string> changes = {
        "DELETE FROM t WHERE g BETWEEN 20 AND 40",
        "UPDATE t SET g = 6 WHERE id < 30",
        "INSERT INTO u VALUES (7, 'odd', 3), (9, NULL, 3), (1001, 'far', 3)",
        "UPDATE u SET w = 3 WHERE k > 60",
        "DELETE FROM u WHERE w = 3",
        "DELETE FROM t",
    };
    for (const std::string& change : changes) {
        Exec(change);
        ExpectAllSettingsAgree("after " + change);
    }
}

TEST_F(MergeJoinShortcut, TheFixturesSumsDependOnTheOrderOfAddition) {
    // If every sum came out exact, no test above could see rows added in
    // another order: some group's DOUBLE sum must differ from the exact sum
    // of the same values held as integers.
    std::unique_ptr<TQVNQuery> query =
        ddltest::PreparedQuery("SELECT u.w, SUM(t.x), SUM(t.xi) FROM t INNER JOIN u ON t.g = u.k GROUP BY u.w");
    query->Open();
    int rounded = 0;
    for (; !query->Eof(); query->Next())
        if (query->Fields(1).AsFloat() != static_cast<double>(query->Fields(2).AsLargeInt())) ++rounded;
    query->Close();
    EXPECT_GT(rounded, 0);
}

}  // namespace
