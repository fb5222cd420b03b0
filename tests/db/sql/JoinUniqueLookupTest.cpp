// An inner join whose inner rows are looked up in a unique index finds each
// outer row's partner by one descent of that index instead of the range scan
// a key search runs. Both ways must give the same rows: the table component's
// search on its own (views a range or a filter restricts, keys that name part
// of the index, indexes that repeat keys, an empty table), and joins over
// keys present, missing, NULL, repeated, of two columns, of other integer
// widths and beyond them, text keys, deleted and re-added rows, inside a
// transaction and after its rollback, a prepared join run again, and rows
// another process changed between runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/query/QVNMainQuery.h"
#include "db/storage/QVNBaseEngine.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

namespace {

using ddltest::Outcome;
using ddltest::Quoted;
using ddltest::RunWorker;
using sqltest::TSwitchSetting;

// The joins: every one reads its tables in an order that cannot show, so
// that inner joins into p, q and w look their rows up by key.
const char* const kJoins[] = {
    // a key of p's primary index and of w's unique index on a Word
    "SELECT id, px, wz FROM o, p, w WHERE k = pa AND k2 = wu ORDER BY 1, 2, 3",
    // a key of two columns, a Smallint and an Integer
    "SELECT COUNT(*), SUM(pa), MAX(qy) FROM p, o, q WHERE k = pa AND qa = k2 AND qb = pa",
    // a star around o's key
    "SELECT COUNT(*), SUM(id), MAX(px), MIN(wz) FROM w, p, o, q WHERE pa = k AND wu = k AND qa = k2 AND qb = k",
    "SELECT px, COUNT(*) FROM o, w, p WHERE k = pa AND k2 = wu GROUP BY px",
    // text keys, and outer joins, take no lookup
    "SELECT id, px, sv FROM o, p, ts WHERE k = pa AND t = ss ORDER BY 1, 2, 3",
    "SELECT id, px, wz FROM o LEFT JOIN p ON k = pa LEFT JOIN w ON k2 = wu ORDER BY 1, 2, 3",
    "SELECT id, px, wz FROM p RIGHT JOIN o ON k = pa INNER JOIN w ON k2 = wu ORDER BY 1, 2, 3",
};

class JoinUniqueLookup : public ddltest::DDLFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        database->SetMultiUser(GetParam());
        // o's keys into p: present, deleted (3, 6, ...), missing (99), NULL,
        // repeated, negative, and beyond a Word (70000) and an Integer.
        Exec("CREATE TABLE o (id INTEGER, k LARGEINT, k2 INTEGER, t VARCHAR(10), PRIMARY KEY (id))");
        Exec("INSERT INTO o VALUES (1, 1, 1, 'a'), (2, 2, 2, 'b'), (3, 3, 3, 'c'), (4, 4, 1, 'a'), "
             "(5, 2, 70000, 'zz'), (6, 99, 2, 'b'), (7, NULL, 4, 'a'), (8, 5, NULL, NULL), (9, -1, -1, 'c'), "
             "(10, 5000000000, 5, 'b'), (11, 31, 31, 'a'), (12, 7, 7, 'q'), (13, 1, 3, 'c')");
        Exec("CREATE TABLE p (pa INTEGER, px VARCHAR(10), PRIMARY KEY (pa))");
        for (int a = 1; a <= 30; ++a) Exec("INSERT INTO p VALUES (" + std::to_string(a) + ", 'p" + std::to_string(a) + "')");
        // Rows added after the deletes fill the room left: record ids no
        // longer follow keys.
        Exec("DELETE FROM p WHERE pa = 3 OR pa = 6 OR pa = 9 OR pa = 12");
        Exec("INSERT INTO p VALUES (31, 'p31'), (-1, 'minus')");
        Exec("CREATE TABLE q (qa SMALLINT, qb INTEGER, qy VARCHAR(10), PRIMARY KEY (qa, qb))");
        Exec("INSERT INTO q VALUES (1, 1, 'q11'), (1, 4, 'q14'), (2, 2, 'q22'), (3, 1, 'q31'), (7, 7, 'q77'), "
             "(2, 5, 'q25')");
        Exec("CREATE TABLE w (wu WORD, wz VARCHAR(10))");
        Exec("CREATE UNIQUE INDEX w_u ON w (wu)");
        Exec("INSERT INTO w VALUES (1, 'w1'), (2, 'w2'), (4, 'w4'), (5, 'w5'), (7, 'w7'), (31, 'w31'), "
             "(NULL, 'wnull')");
        Exec("CREATE TABLE ts (ss VARCHAR(10), sv INTEGER, PRIMARY KEY (ss))");
        Exec("INSERT INTO ts VALUES ('a', 10), ('b', 20), ('zz', 30)");
    }
    void TearDown() override {
        QVNScanTuning() = TQVNScanTuning();
        DDLFixture::TearDown();
    }

    std::unique_ptr<TQVNQuery> NewQuery(const std::string& sql) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName("DB");
        query->SetSQLText(sql);
        return query;
    }
    std::string Run(const std::string& sql, bool direct) {
        TSwitchSetting setting(QVNScanTuning().DirectUniqueKeyLookups, direct);
        return Outcome(*NewQuery(sql));
    }
    // Every join both ways, compared; their outcomes.
    std::vector<std::string> ExpectBothWaysAlike(const std::string& step) {
        std::vector<std::string> outcomes;
        for (const char* sql : kJoins) {
            const std::string direct = Run(sql, true);
            EXPECT_EQ(direct, Run(sql, false)) << step << ": " << sql;
            outcomes.push_back(direct);
        }
        return outcomes;
    }
    std::string OtherProcess(const std::string& sql) { return RunWorker("exec " + Quoted(path) + " \"" + sql + "\""); }
};

INSTANTIATE_TEST_SUITE_P(Users, JoinUniqueLookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MultiUser" : "SingleUser"; });

TEST_P(JoinUniqueLookup, JoinsGiveTheRowsOfTheRangeScan) {
    const std::vector<std::string> outcomes = ExpectBothWaysAlike("as made");
    // The first join, worked out by hand: keys 3, 99, NULL, -1 (into w),
    // 70000 and beyond an Integer meet nothing.
    const std::string expected = Outcome(*NewQuery(
        "SELECT id, px, wz FROM o, p, w WHERE k = pa AND k2 = wu AND id IN (1, 2, 4, 11, 12, 13) ORDER BY 1, 2, 3"));
    EXPECT_EQ(outcomes[0], expected);
    EXPECT_NE(expected.find("p31"), std::string::npos) << expected;
    EXPECT_EQ(outcomes[0].find("wnull"), std::string::npos) << outcomes[0];
}

TEST_P(JoinUniqueLookup, AnOpenTransactionsChangesAreSeenAndItsRollbackUndoesThem) {
    const std::vector<std::string> before = ExpectBothWaysAlike("before");
    Exec("START TRANSACTION");
    Exec("UPDATE p SET px = 'changed' WHERE pa = 2");
    Exec("DELETE FROM p WHERE pa = 4");
    Exec("INSERT INTO p VALUES (99, 'p99')");
    Exec("DELETE FROM w WHERE wu = 1");
    Exec("INSERT INTO q VALUES (2, 99, 'q299')");
    const std::vector<std::string> inside = ExpectBothWaysAlike("inside the transaction");
    EXPECT_NE(inside[0].find("changed"), std::string::npos) << inside[0];
    EXPECT_NE(inside[0].find("p99"), std::string::npos) << inside[0];
    Exec("ROLLBACK");
    EXPECT_EQ(ExpectBothWaysAlike("after the rollback"), before);
}

// A prepared join runs again over rows this session and another process
// changed in between; each run answers as a fresh query the other way.
TEST_P(JoinUniqueLookup, APreparedJoinRunAgainSeesEveryChange) {
    std::vector<std::unique_ptr<TQVNQuery>> prepared;
    for (const char* sql : kJoins) {
        prepared.push_back(NewQuery(sql));
        prepared.back()->Prepare();
    }
    const auto expectAsFresh = [&](const std::string& step) {
        for (size_t i = 0; i < prepared.size(); ++i) {
            std::string again;
            {
                TSwitchSetting setting(QVNScanTuning().DirectUniqueKeyLookups, true);
                again = Outcome(*prepared[i]);
            }
            EXPECT_EQ(again, Run(kJoins[i], false)) << step << ": " << kJoins[i];
        }
    };
    expectAsFresh("first run");
    expectAsFresh("second run");
    Exec("INSERT INTO p VALUES (99, 'p99')");
    Exec("DELETE FROM p WHERE pa = 2");
    expectAsFresh("after this session's changes");
    if (!GetParam()) return;
    const std::string answer = OtherProcess("UPDATE p SET px = 'other' WHERE pa = 1");
    ASSERT_EQ(answer.rfind("err", 0), std::string::npos) << answer;
    OtherProcess("DELETE FROM w WHERE wu = 7");
    OtherProcess("INSERT INTO q VALUES (5, 5, 'q55')");
    expectAsFresh("after another process's changes");
    TSwitchSetting setting(QVNScanTuning().DirectUniqueKeyLookups, true);
    EXPECT_NE(Outcome(*prepared[0]).find("other"), std::string::npos);
}

// The table component's search on its own: FindUniqueKey finds what FindKey
// finds, and leaves the table on the same record, wherever it may take the
// descent and wherever it must not.
TEST_P(JoinUniqueLookup, TheTablesSearchFindsWhatFindKeyFinds) {
    Exec("CREATE TABLE e (ea INTEGER, PRIMARY KEY (ea))");
    Exec("CREATE INDEX q_b ON q (qb)");
    struct Case {
        const char* Table;
        // The index, by its columns.
        const char* Columns;
        std::vector<std::vector<platform::Variant>> Keys;
        // What restricts the view: a range on the index, or a filter.
        std::optional<std::pair<int, int>> Range;
        const char* Filter;
    };
    using platform::Variant;
    const auto i = [](int64_t v) { return Variant::FromInt64(v); };
    const std::vector<Case> cases = {
        {"p", "pa", {{i(1)}, {i(3)}, {i(31)}, {i(-1)}, {i(99)}, {i(0)}}, std::nullopt, ""},
        {"q", "qa;qb", {{i(1), i(4)}, {i(2), i(3)}, {i(7), i(7)}, {i(1)}, {i(2)}}, std::nullopt, ""},
        {"q", "qb", {{i(1)}, {i(5)}, {i(6)}}, std::nullopt, ""},
        {"w", "wu", {{i(1)}, {i(31)}, {i(3)}, {Variant::Null()}}, std::nullopt, ""},
        {"p", "pa", {{i(2)}, {i(8)}, {i(20)}}, std::make_pair(5, 25), ""},
        {"p", "pa", {{i(2)}, {i(8)}, {i(10)}}, std::nullopt, "px <> 'p8'"},
        {"e", "ea", {{i(1)}}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Table) + " " + c.Columns + (c.Range ? " range" : "") + c.Filter);
        TQVNTable table(nullptr);
        table.SetDatabaseName("DB");
        table.SetTableName(c.Table);
        table.SetIndexFieldNames(c.Columns);
        table.Open();
        if (c.Range) table.SetRange({i(c.Range->first)}, {i(c.Range->second)});
        if (*c.Filter) {
            table.SetFilterText(c.Filter);
            table.SetFiltered(true);
        }
        const auto where = [&] {
            std::string row;
            for (int f = 0; f < table.FieldCount(); ++f) row += table.Fields(f).AsString() + ";";
            return row;
        };
        for (const auto& key : c.Keys) {
            SCOPED_TRACE(key[0].IsNull() ? std::string("NULL") : std::to_string(key[0].AsInt64()));
            // From the same record each time, so that staying put shows too.
            table.First();
            const bool scanned = table.FindKey(key);
            const std::string scannedAt = where();
            table.First();
            const bool direct = table.FindUniqueKey(key);
            EXPECT_EQ(direct, scanned);
            EXPECT_EQ(where(), scannedAt);
        }
        table.Close();
    }
}

}  // namespace
