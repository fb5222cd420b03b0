// ORDER BY a column named with its table sorts on that table's column, even
// where the select list shows it, or another column, under the other's name
// (X3 AS B3, B3 AS X3); a bare name sorts on the column shown under it. A
// base table is sorted the same whichever way it is read: its result copied
// and sorted, read through an index of its own, live, or under TOP.
#include <gtest/gtest.h>

#include <string>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class OrderByQualifiedColumn : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        // T5 is T3 with an index on each column.
        for (const char* table : {"T3", "T5"}) {
            Query(std::string("CREATE TABLE ") + table + " (X3 INTEGER, B3 INTEGER)");
            Query(std::string("INSERT INTO ") + table + " VALUES (1, 30)");
            Query(std::string("INSERT INTO ") + table + " VALUES (2, 20)");
            Query(std::string("INSERT INTO ") + table + " VALUES (3, 10)");
        }
        Query("CREATE INDEX IX ON T5 (X3)");
        Query("CREATE INDEX IB ON T5 (B3)");
        Query("CREATE TABLE T4 (X3 INTEGER, B3 INTEGER, K INTEGER)");
        Query("INSERT INTO T4 VALUES (3, 100, 1)");
        Query("INSERT INTO T4 VALUES (1, 300, 2)");
        Query("INSERT INTO T4 VALUES (2, 200, 3)");
    }

    // The rows as "a,b,|...", or the error's code.
    std::string Text(const std::string& sql, bool live = false) {
        std::string out;
        try {
            for (const Row& row : Query(sql, live)) {
                for (const std::string& value : row) out += value + ",";
                out += "|";
            }
        } catch (const EQVNException& e) {
            out = "error " + std::to_string(e.NativeError);
        }
        return out;
    }
};

struct Case {
    const char* Sql;
    const char* Expected;
};

TEST_P(OrderByQualifiedColumn, SortsOnTheTablesColumn) {
    const Case cases[] = {
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY T3.X3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY T3.B3", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 A ORDER BY A.X3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 A ORDER BY A.B3", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY T3.X3 DESC", "3,10,|2,20,|1,30,|"},
        {"SELECT DISTINCT X3 AS B3, B3 AS X3 FROM T3 ORDER BY T3.X3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 WHERE X3 > 0 ORDER BY T3.X3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY T3.B3, T3.X3", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY T3.X3, 2", "1,30,|2,20,|3,10,|"},
        {"SELECT x3 AS b3, b3 AS x3 FROM t3 ORDER BY t3.x3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS Z, B3 AS Z FROM T3 ORDER BY T3.B3", "3,10,|2,20,|1,30,|"},
        // A column not shown, under a name another column is shown as.
        {"SELECT B3 AS X3 FROM T3 ORDER BY T3.X3", "30,|20,|10,|"},
        {"SELECT X3 AS B3 FROM T3 ORDER BY T3.B3", "3,|2,|1,|"},
        {"SELECT DISTINCT B3 AS X3 FROM T3 ORDER BY T3.X3", "30,|20,|10,|"},
        // Joins sorted so already.
        {"SELECT T3.X3 AS B3, T3.B3 AS X3, T4.K FROM T3, T4 WHERE T3.X3 = T4.X3 ORDER BY T3.X3",
         "1,30,2,|2,20,3,|3,10,1,|"},
        {"SELECT A.X3 AS B3, A.B3 AS X3, C.X3 AS B4, C.B3 AS X4 FROM T3 A, T4 C WHERE A.X3 = C.K ORDER BY C.X3",
         "2,20,1,300,|3,10,2,200,|1,30,3,100,|"},
        {"SELECT A.X3 AS B3, A.B3 AS X3 FROM T3 A JOIN T4 C ON A.X3 = C.K ORDER BY C.B3 DESC",
         "2,20,|3,10,|1,30,|"},
        {"SELECT X3 AS B3, MAX(B3) AS X3 FROM T3 GROUP BY X3 ORDER BY T3.X3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM (SELECT X3, B3 FROM T3) D ORDER BY D.X3", "1,30,|2,20,|3,10,|"},
        // Bare names sort on the column shown under them, as before.
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY X3", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY B3", "1,30,|2,20,|3,10,|"},
        {"SELECT B3 AS X3 FROM T3 ORDER BY X3", "10,|20,|30,|"},
        {"SELECT B3 AS Z FROM T3 ORDER BY X3", "30,|20,|10,|"},
        {"SELECT * FROM T3 ORDER BY T3.B3", "3,10,|2,20,|1,30,|"},
        // Names no table of the query has.
        {"SELECT B3 AS Z FROM T3 ORDER BY T3.Q", "error 30195"},
        {"SELECT B3 AS Z FROM T3 ORDER BY T9.X3", "error 30195"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.Sql), c.Expected) << c.Sql;
}

// Each statement over T3 and over T5 (with its indexes), read, read live and
// under TOP: all sort alike. "SELECT " begins each, for the TOP to follow.
TEST_P(OrderByQualifiedColumn, EveryWayOfReadingSortsAlike) {
    const Case cases[] = {
        {"SELECT X3 AS B3, B3 AS X3 FROM T ORDER BY T.X3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T ORDER BY T.B3 DESC", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T ORDER BY 1", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T ORDER BY 2", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T ORDER BY X3", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T ORDER BY B3 DESC", "3,10,|2,20,|1,30,|"},
        {"SELECT B3 AS X3 FROM T ORDER BY T.X3", "30,|20,|10,|"},
        {"SELECT B3 AS X3 FROM T ORDER BY X3", "10,|20,|30,|"},
        {"SELECT X3, B3 FROM T ORDER BY T.B3", "3,10,|2,20,|1,30,|"},
    };
    for (const char* table : {"T3", "T5"})
        for (const bool live : {false, true})
            for (const bool top : {false, true})
                for (const Case& c : cases) {
                    std::string sql = c.Sql;
                    for (size_t at = 0; (at = sql.find(" T", at)) != std::string::npos; at += 3)
                        if (at + 2 == sql.size() || sql[at + 2] == ' ' || sql[at + 2] == '.') sql.replace(at + 1, 1, table);
                    if (top) sql.insert(7, "TOP 3 ");
                    EXPECT_EQ(Text(sql, live), c.Expected) << sql << (live ? ", live" : "");
                }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrderByQualifiedColumn, ::testing::Bool());

}  // namespace
