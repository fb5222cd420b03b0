// A result table is filled with the joined rows' columns read from where
// each column is stored, found once per fill instead of walking the join's
// links for every row. Both ways must give the same rows: inner chains,
// outer joins whose rows have a null side (missing matches and NULL keys),
// columns mixed with expressions and constants, a column read twice,
// DISTINCT, a derived table, and a prepared join run again after its rows
// changed; set operations and groupings among the operators.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNExprNodes.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

namespace {

using ddltest::Outcome;
using sqltest::TSwitchSetting;

// Every statement orders its rows or has one row, so that the comparison
// is of the rows alone.
const char* const kJoins[] = {
    // an inner chain, tables listed apart from their equalities
    "SELECT ax, bx, cx FROM c, a, b WHERE ak = bk AND bc = ck ORDER BY 1, 2, 3",
    // a star counted over a copied result
    "SELECT COUNT(*), SUM(ak), MAX(cx) FROM b, c, a WHERE ak = bk AND ak = ck",
    // outer joins: the null side's columns come from a row that is not there
    "SELECT ak, ax, bx, cx FROM a LEFT JOIN b ON ak = bk LEFT JOIN c ON bc = ck ORDER BY 1, 2, 3, 4",
    "SELECT ak, ax, bx FROM b RIGHT JOIN a ON bk = ak ORDER BY 1, 2, 3",
    "SELECT ak, ax, bk, bx FROM a FULL OUTER JOIN b ON ak = bk ORDER BY 1, 2, 3, 4",
    "SELECT ak, bx, cx FROM a LEFT JOIN b ON ak = bk INNER JOIN c ON ak = ck ORDER BY 1, 2, 3",
    // expressions, constants and a column read twice among the columns
    "SELECT ak + 1, bx, 'k', ax, bx, cx || '!' FROM a, b, c WHERE ak = bk AND bc = ck ORDER BY 1, 2, 3, 4",
    "SELECT ax, CASE WHEN bx IS NULL THEN 'none' ELSE bx END FROM a LEFT JOIN b ON ak = bk ORDER BY 1, 2",
    "SELECT DISTINCT bx, cx FROM a, b, c WHERE ak = bk AND bc = ck ORDER BY 1, 2",
    // operators that turn their links while read, over and under a join
    "SELECT ax, bx FROM a, b WHERE ak = bk UNION ALL SELECT cx, cx FROM c ORDER BY 1, 2",
    "SELECT ax, cx FROM a LEFT JOIN c ON ak = ck UNION SELECT bx, bx FROM b ORDER BY 1, 2",
    "SELECT bc, COUNT(*), MAX(cx) FROM a, b, c WHERE ak = bk AND bc = ck GROUP BY bc ORDER BY 1",
    // a derived table on one side
    "SELECT d.ax, cx FROM (SELECT ak, ax FROM a WHERE ak > 1) d LEFT JOIN c ON d.ak = ck ORDER BY 1, 2",
};

class JoinRowCopy : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        // a's keys into b: present, missing (9), NULL, repeated in b; b's
        // keys into c: present, missing, NULL.
        Exec("CREATE TABLE a (ak INTEGER, ax VARCHAR(10), PRIMARY KEY (ak))");
        Exec("INSERT INTO a VALUES (1, 'a1'), (2, 'a2'), (3, 'a3'), (9, 'a9'), (4, NULL), (5, 'a5')");
        Exec("CREATE TABLE b (bk INTEGER, bc INTEGER, bx VARCHAR(10))");
        Exec("INSERT INTO b VALUES (1, 10, 'b1'), (2, 20, 'b2'), (2, 30, 'b2b'), (3, NULL, 'b3'), "
             "(NULL, 10, 'bnull'), (4, 77, NULL), (8, 40, 'b8')");
        Exec("CREATE TABLE c (ck INTEGER, cx VARCHAR(10), PRIMARY KEY (ck))");
        Exec("INSERT INTO c VALUES (10, 'c10'), (20, 'c20'), (30, NULL), (40, 'c40'), (1, 'c1'), (5, 'c5')");
    }
    void TearDown() override {
        QVNEvaluationShortcuts() = true;
        DDLFixture::TearDown();
    }

    std::string Run(TQVNQuery& query, bool shortcuts) {
        TSwitchSetting setting(QVNEvaluationShortcuts(), shortcuts);
        return Outcome(query);
    }
    std::string Run(const std::string& sql, bool shortcuts) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        return Run(query, shortcuts);
    }
    void ExpectBothWaysAlike(const std::string& step) {
        for (const char* sql : kJoins) EXPECT_EQ(Run(sql, true), Run(sql, false)) << step << ": " << sql;
    }
};

TEST_F(JoinRowCopy, JoinsGiveTheRowsOfTheLinkWalk) {
    ExpectBothWaysAlike("as made");
    // Worked out by hand: a's rows without a partner show NULLs, whatever
    // row the partner's table was left on.
    EXPECT_EQ(Run(kJoins[2], true),
              "1|a1|b1|c10;2|a2|b2|c20;2|a2|b2b|<null>;3|a3|b3|<null>;4|<null>|<null>|<null>;"
              "5|a5|<null>|<null>;9|a9|<null>|<null>;");
    EXPECT_EQ(Run(kJoins[4], true),
              "<null>|<null>|<null>|bnull;<null>|<null>|8|b8;1|a1|1|b1;2|a2|2|b2;2|a2|2|b2b;3|a3|3|b3;"
              "4|<null>|4|<null>;5|a5|<null>|<null>;9|a9|<null>|<null>;");
}

TEST_F(JoinRowCopy, APreparedJoinRunAgainReadsTheRowsAsChanged) {
    for (const char* sql : {kJoins[0], kJoins[2], kJoins[6]}) {
        auto fast = ddltest::PreparedQuery(sql);
        auto slow = ddltest::PreparedQuery(sql);
        EXPECT_EQ(Run(*fast, true), Run(*slow, false)) << sql;
        Exec("UPDATE b SET bx = 'new' WHERE bk = 2");
        Exec("DELETE FROM c WHERE ck = 10");
        Exec("INSERT INTO b VALUES (5, 40, 'b5')");
        const std::string changed = Run(*fast, true);
        EXPECT_EQ(changed, Run(*slow, false)) << sql;
        EXPECT_EQ(changed, Run(sql, false)) << sql;
        Exec("UPDATE b SET bx = 'b2' WHERE bk = 2");
        Exec("INSERT INTO c VALUES (10, 'c10')");
        Exec("DELETE FROM b WHERE bk = 5");
    }
    ExpectBothWaysAlike("after the changes were undone");
}

// A select list's operator over one input reads the input's stored
// columns the same way: over a table read in place (a point lookup, an
// order handed up from the table, TOP, computed columns beside stored ones,
// NULLs, a memo read through the dataset's own record), over a join with
// missing partners, and over a derived set operation whose links turn.
const char* const kSelectLists[] = {
    "SELECT * FROM a WHERE ak = 4",
    "SELECT * FROM a WHERE ak = 2",
    "SELECT ax, ak FROM a WHERE ak > 1 ORDER BY ax DESC, ak",
    "SELECT TOP 3 ax, ak FROM a ORDER BY ax",
    "SELECT ak * 2, ax, ak FROM a ORDER BY 3",
    "SELECT ax, bx, ak + 0 FROM a LEFT JOIN b ON ak = bk ORDER BY 3, 2",
    "SELECT u.x FROM (SELECT ax AS x FROM a UNION ALL SELECT bx FROM b) u ORDER BY 1",
    "SELECT mk, mt, mv FROM m WHERE mk >= 1 ORDER BY mk",
    "SELECT mt, mk + 1 FROM m ORDER BY 2",
};

TEST_F(JoinRowCopy, ASelectListOverOneInputGivesTheRowsOfTheLinkWalk) {
    Exec("CREATE TABLE m (mk INTEGER, mt MEMO, mv VARCHAR(4), PRIMARY KEY (mk))");
    Exec("INSERT INTO m VALUES (1, 'first memo', 'x'), (2, NULL, NULL), (3, 'third', 'z')");
    for (const char* sql : kSelectLists) EXPECT_EQ(Run(sql, true), Run(sql, false)) << sql;
    // Worked out by hand: the NULL of the looked-up row stays NULL.
    EXPECT_EQ(Run(kSelectLists[0], true), "4|<null>;");
    EXPECT_EQ(Run(kSelectLists[7], true), "1|first memo|x;2|<null>|<null>;3|third|z;");
    // A prepared lookup run again reads each run's row, both ways.
    auto fast = ddltest::PreparedQuery("SELECT * FROM a WHERE ak = :k");
    auto slow = ddltest::PreparedQuery("SELECT * FROM a WHERE ak = :k");
    for (const int32_t key : {1, 4, 9, 7, 4, 2}) {
        fast->Params().Items(0).SetAsInteger(key);
        slow->Params().Items(0).SetAsInteger(key);
        EXPECT_EQ(Run(*fast, true), Run(*slow, false)) << key;
        if (key == 9) Exec("UPDATE a SET ax = 'new' WHERE ak = 4");
    }
    EXPECT_EQ(Run(*fast, true), "2|a2;");
}

}  // namespace
