// The query component hands the processor its text with each parameter
// marker made a '?', and every other byte as it was written: a colon in a
// quoted identifier is no marker, and no quoted identifier is taken for one
// whatever its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QueryTestSupport.h"

using namespace querytest;

namespace {

using QueryQuotedColon = QueryFixture;

struct Case {
    const char* Sql;
    const char* Text;                 // what the processor is handed, less the line break
    std::vector<std::string> Params;  // the markers' names in order
};

TEST_F(QueryQuotedColon, OnlyTheMarkersChange) {
    const Case cases[] = {
        // The stand-in's own spelling beside a quoted colon.
        {"SELECT \":\", \"<cut colon>\" FROM t WHERE x = :p",
         "SELECT \":\", \"<cut colon>\" FROM t WHERE x = ?", {"p"}},
        {"SELECT \"<cut colon>\", \":\" FROM t", "SELECT \"<cut colon>\", \":\" FROM t", {}},
        {"SELECT \"<cut colon>\":\" FROM t", "SELECT \"<cut colon>\":\" FROM t", {}},
        {"SELECT \":\"<cut colon>\" FROM t", "SELECT \":\"<cut colon>\" FROM t", {}},
        {"SELECT \":\", \"<cut colon>\", \"<cut colon 1>\" FROM t WHERE x = :p AND y = :q",
         "SELECT \":\", \"<cut colon>\", \"<cut colon 1>\" FROM t WHERE x = ? AND y = ?", {"p", "q"}},
        // Neighbours that were right already.
        {"SELECT \":\"abc FROM t WHERE x = :p", "SELECT \":\"abc FROM t WHERE x = ?", {"p"}},
        {"SELECT \":\", \":\" FROM t WHERE a = :a AND b = :b",
         "SELECT \":\", \":\" FROM t WHERE a = ? AND b = ?", {"a", "b"}},
        {"SELECT \":\":\" FROM t", "SELECT \":\":\" FROM t", {}},
        {"SELECT \"<cut colon>\" FROM t WHERE x = :p", "SELECT \"<cut colon>\" FROM t WHERE x = ?", {"p"}},
        {"SELECT 'a:b', \"c:d\" FROM t WHERE x = :p", "SELECT 'a:b', \"c:d\" FROM t WHERE x = ?", {"p"}},
        {"SELECT * FROM t", "SELECT * FROM t", {}},
    };
    for (const Case& c : cases) {
        TestQuery& q = Query(c.Sql);
        EXPECT_EQ(q.Text(), std::string(c.Text) + "\r\n") << c.Sql;
        std::vector<std::string> names;
        for (int i = 0; i < q.ParamCount(); ++i) names.push_back(q.Params().Items(i).Name());
        EXPECT_EQ(names, c.Params) << c.Sql;
    }
}

// A text of several lines is joined before the markers are found: the
// stand-in's spelling on one line and a quoted colon on another.
TEST_F(QueryQuotedColon, LinesKeepTheirQuotedNames) {
    TestQuery& q = Query("SELECT \"<cut colon>\"\nFROM t\nWHERE \":\" = :p");
    EXPECT_EQ(q.Text(), "SELECT \"<cut colon>\"\r\nFROM t\r\nWHERE \":\" = ?\r\n");
    ASSERT_EQ(q.ParamCount(), 1);
    EXPECT_EQ(q.Params().Items(0).Name(), "p");
}

}  // namespace
