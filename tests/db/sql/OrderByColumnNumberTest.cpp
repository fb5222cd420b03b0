// ORDER BY a column's number sorts on the column shown there, whatever the
// names: a base table's column shown under the name of another of its
// columns (two columns shown under each other's names) is no other column.
#include <gtest/gtest.h>

#include <string>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class OrderByColumnNumber : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        Query("CREATE TABLE T3 (X3 INTEGER, B3 INTEGER)");
        Query("CREATE TABLE T4 (K INTEGER)");
        Query("INSERT INTO T4 VALUES (1)");
        Query("INSERT INTO T3 VALUES (1, 30)");
        Query("INSERT INTO T3 VALUES (2, 20)");
        Query("INSERT INTO T3 VALUES (3, 10)");
    }

    std::string Text(const std::string& sql) {
        std::string out;
        for (const Row& row : Query(sql)) {
            for (const std::string& value : row) out += value + ",";
            out += "|";
        }
        return out;
    }
};

struct Case {
    const char* Sql;
    const char* Expected;
};

TEST_P(OrderByColumnNumber, SortsOnTheColumnShownThere) {
    const Case cases[] = {
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY 1", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY 2", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY 1 DESC", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 WHERE X3 > 0 ORDER BY 1", "1,30,|2,20,|3,10,|"},
        {"SELECT DISTINCT X3 AS B3, B3 AS X3 FROM T3 ORDER BY 1", "1,30,|2,20,|3,10,|"},
        {"SELECT B3 AS X3 FROM T3 ORDER BY 1", "10,|20,|30,|"},
        // Names sort on the names shown, as before.
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY B3", "1,30,|2,20,|3,10,|"},
        {"SELECT X3 AS B3, B3 AS X3 FROM T3 ORDER BY X3", "3,10,|2,20,|1,30,|"},
        {"SELECT X3 AS Y, B3 AS Z FROM T3 ORDER BY 2", "3,10,|2,20,|1,30,|"},
        {"SELECT B3, X3 FROM T3 ORDER BY 1", "10,3,|20,2,|30,1,|"},
        {"SELECT X3, X3 FROM T3 ORDER BY 2 DESC", "3,3,|2,2,|1,1,|"},
        // A join and a grouping sorted the same way already.
        {"SELECT X3 AS B3, B3 AS X3, K FROM T3, T4 ORDER BY 1", "1,30,1,|2,20,1,|3,10,1,|"},
        {"SELECT X3 AS B3, B3 AS X3, K FROM T3, T4 ORDER BY 2", "3,10,1,|2,20,1,|1,30,1,|"},
        {"SELECT X3 AS B3, MAX(B3) AS X3 FROM T3 GROUP BY X3 ORDER BY 2", "3,10,|2,20,|1,30,|"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.Sql), c.Expected) << c.Sql;
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrderByColumnNumber, ::testing::Bool());

}  // namespace
