// "*" over a base table is answered from the table's links by number,
// without asking the table for the list of its columns. Both ways must show
// the same columns, under the same names, in the same order, with the same
// rows: a plain and a qualified "*", "*" beside computed columns, a join's
// one side, a derived table with its own select list, a table wider than
// a result's finish keeps off the heap, and a prepared lookup run again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNExprNodes.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

namespace {

using sqltest::TSwitchSetting;

// The shown columns' names, then the rows (read from the open query); or
// the error's code.
std::string Shown(TQVNQuery& query) {
    try {
        query.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    std::string names;
    for (int i = 0; i < query.FieldCount(); ++i) names += (i == 0 ? "" : ",") + query.Fields(i).FieldName();
    return names + ":" + ddltest::Outcome(query);
}

class StarColumns : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE a (ak INTEGER, ax VARCHAR(10), PRIMARY KEY (ak))");
        Exec("INSERT INTO a VALUES (1, 'a1'), (2, NULL), (3, 'a3')");
        Exec("CREATE TABLE b (bk INTEGER, bc INTEGER, bx VARCHAR(10))");
        Exec("INSERT INTO b VALUES (1, 10, 'b1'), (3, NULL, 'b3'), (7, 70, 'b7')");
    }
    void TearDown() override {
        QVNEvaluationShortcuts() = true;
        DDLFixture::TearDown();
    }

    std::string Run(TQVNQuery& query, bool shortcuts) {
        TSwitchSetting setting(QVNEvaluationShortcuts(), shortcuts);
        return Shown(query);
    }
    std::string Run(const std::string& sql, bool shortcuts) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        return Run(query, shortcuts);
    }
};

TEST_F(StarColumns, StarShowsTheColumnsOfTheListWalk) {
    struct TCase {
        const char* Sql;
        // Worked out by hand; "" where only the two ways are compared,
        // "error" where both must fail.
        const char* Expected;
    };
    const TCase cases[] = {
        {"SELECT * FROM a ORDER BY ak", "ak,ax:1|a1;2|<null>;3|a3;"},
        {"SELECT * FROM a WHERE ak = 2", "ak,ax:2|<null>;"},
        {"SELECT a.* FROM a WHERE ak > 1", "ak,ax:2|<null>;3|a3;"},
        {"SELECT q.* FROM a q WHERE q.ak = 3", "ak,ax:3|a3;"},
        // one side of a join: the other side's table answers no column
        {"SELECT b.* FROM a, b WHERE ak = bk ORDER BY bk", "bk,bc,bx:1|10|b1;3|<null>|b3;"},
        {"SELECT a.* FROM a, b WHERE ak = bk ORDER BY ak", "ak,ax:1|a1;3|a3;"},
        {"SELECT * FROM a, b WHERE ak = bk ORDER BY ak", "ak,ax,bk,bc,bx:1|a1|1|10|b1;3|a3|3|<null>|b3;"},
        // "*" beside computed columns, and a column named twice
        {"SELECT a.*, ak + 1 AS n FROM a WHERE ak = 1", ""},
        {"SELECT ak * 10 AS t, a.* FROM a ORDER BY 1", ""},
        {"SELECT ax, a.* FROM a WHERE ak = 3", ""},
        {"SELECT DISTINCT ak + 1 AS n, a.* FROM a ORDER BY 1", ""},
        {"SELECT ak + 1 AS n, a.* FROM a ORDER BY 3", ""},
        {"SELECT ak + 1 AS n, a.* FROM a WHERE ax IS NULL", ""},
        {"SELECT COUNT(*) AS c FROM (SELECT ak AS k2, a.* FROM a) d", ""},
        {"SELECT bk * 2 AS t, b.* FROM b WHERE bk > 1 ORDER BY bx DESC", ""},
        {"SELECT d.*, 1 AS one FROM (SELECT bk + 1 AS n, b.* FROM b) d ORDER BY 2", ""},
        {"SELECT * FROM (SELECT bk + 1 AS n, b.* FROM b) d WHERE n > 2 ORDER BY 1", ""},
        {"SELECT DISTINCT * FROM b ORDER BY bk", "bk,bc,bx:1|10|b1;3|<null>|b3;7|70|b7;"},
        {"SELECT TOP 2 * FROM b ORDER BY bk DESC", "bk,bc,bx:7|70|b7;3|<null>|b3;"},
        // a derived table shows its own select list only, in its order
        {"SELECT * FROM (SELECT bx, bk FROM b) d ORDER BY bk", "bx,bk:b1|1;b3|3;b7|7;"},
        {"SELECT d.* FROM (SELECT bc FROM b WHERE bk < 7) d ORDER BY 1", ""},
        {"SELECT * FROM a UNION ALL SELECT bk, bx FROM b ORDER BY 1, 2", ""},
        // a qualifier no table has
        {"SELECT z.* FROM a", "error"},
    };
    for (const TCase& c : cases) {
        const std::string fast = Run(c.Sql, true);
        EXPECT_EQ(fast, Run(c.Sql, false)) << c.Sql;
        // Only the case that says so fails, both ways.
        const bool failed = fast.rfind("error ", 0) == 0;
        EXPECT_EQ(failed, std::string(c.Expected) == "error") << c.Sql << ": " << fast;
        if (*c.Expected && !failed) {
            EXPECT_EQ(fast, c.Expected) << c.Sql;
        }
    }
}

TEST_F(StarColumns, AWideTableShowsEveryColumnInItsPlace) {
    // More columns than a result's finish numbers without the heap.
    std::string create = "CREATE TABLE w (k INTEGER";
    std::string insert = "INSERT INTO w VALUES (1";
    std::string expected = "k";
    std::string row = "1";
    for (int i = 0; i < 40; ++i) {
        create += ", c" + std::to_string(i) + " INTEGER";
        insert += ", " + std::to_string(i * 3);
        expected += ",c" + std::to_string(i);
        row += "|" + std::to_string(i * 3);
    }
    Exec(create + ", PRIMARY KEY (k))");
    Exec(insert + ")");
    Exec("INSERT INTO w (k, c39) VALUES (2, 5)");
    const std::string sql = "SELECT * FROM w WHERE k = 1";
    EXPECT_EQ(Run(sql, true), expected + ":" + row + ";");
    EXPECT_EQ(Run(sql, false), expected + ":" + row + ";");
    const std::string last = Run("SELECT c39 + 1 AS n, w.* FROM w WHERE k = 2", true);
    EXPECT_EQ(last, Run("SELECT c39 + 1 AS n, w.* FROM w WHERE k = 2", false));
    EXPECT_EQ(last.find("6|2|"), last.find(':') + 1) << last;
    EXPECT_NE(last.find("|5;"), std::string::npos) << last;
}

TEST_F(StarColumns, APreparedStarLookupShowsEachRunsRow) {
    auto fast = ddltest::PreparedQuery("SELECT * FROM b WHERE bk = :k");
    auto slow = ddltest::PreparedQuery("SELECT * FROM b WHERE bk = :k");
    for (const int32_t key : {1, 3, 5, 7, 1}) {
        fast->Params().Items(0).SetAsInteger(key);
        slow->Params().Items(0).SetAsInteger(key);
        const std::string shown = Run(*fast, true);
        EXPECT_EQ(shown, Run(*slow, false)) << key;
        if (key == 5) {
            EXPECT_EQ(shown, "bk,bc,bx:") << key;
        }
    }
    // A column added between runs shows in the next run, both ways.
    Exec("ALTER TABLE b ADD (bn INTEGER)");
    Exec("UPDATE b SET bn = 5 WHERE bk = 7");
    fast->Params().Items(0).SetAsInteger(7);
    slow->Params().Items(0).SetAsInteger(7);
    EXPECT_EQ(Run(*fast, true), "bk,bc,bx,bn:7|70|b7|5;");
    EXPECT_EQ(Run(*slow, false), "bk,bc,bx,bn:7|70|b7|5;");
}

}  // namespace
