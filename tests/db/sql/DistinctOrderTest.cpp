// SELECT DISTINCT over integer columns of one base table, against a model
// read straight from the table in its stored order: each distinct row once,
// where it first appears, for every integer width, NULLs, extremes, an index
// on the columns or none, and a table whose record order no longer follows
// its ids after deletes and refills. A faster DISTINCT must keep this order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class DistinctOrder : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // T: every integer width with repeats, extremes and NULLs; a third of
    // the rows deleted and new ones added into their room.
    void MakeT(bool indexed) {
        const std::vector<std::vector<std::string>> pools = IntegerWidthPools();
        std::mt19937 random(20261214);
        Query(std::string("CREATE TABLE T (ID INTEGER, SH SHORTINT, SM SMALLINT, I INTEGER, L LARGEINT, W WORD, "
                          "CA CARDINAL") +
              (indexed ? ", INDEX BY_I (I), INDEX BY_SM_W (SM, W))" : ")"));
        TQVNTable& t = NewTable("T");
        if (!inMemory) database->StartTransaction();
        AppendRows(t, RandomRows(random, pools, 400, 1));
        DeleteEveryThirdID(t);
        AppendRows(t, RandomRows(random, pools, 100, 1000));
        if (!inMemory) database->Commit();
    }

    // The distinct rows of the columns in the table's stored order, each
    // where it first appears among the rows Keep lets through.
    template <typename Keep>
    Rows Model(const std::vector<std::string>& columns, Keep keep) {
        TQVNTable& t = *tables.front();
        Rows rows;
        std::set<Row> seen;
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) {
            if (!keep(t)) continue;
            Row row;
            for (const std::string& c : columns) {
                platform::Field& f = t.FieldByName(c);
                row.push_back(f.IsNull() ? "<null>" : f.AsString());
            }
            if (seen.insert(row).second) rows.push_back(row);
        }
        t.Close();
        return rows;
    }
    Rows Model(const std::vector<std::string>& columns) {
        return Model(columns, [](TQVNTable&) { return true; });
    }
};

TEST_P(DistinctOrder, RowsComeOnceWhereTheyFirstAppear) {
    for (bool indexed : {false, true}) {
        MakeT(indexed);
        const std::vector<std::vector<std::string>> lists = {{"SH"}, {"SM"}, {"I"}, {"L"}, {"W"}, {"CA"},
                                                             {"SM", "W"}, {"W", "SM"}, {"I", "L", "SH"}};
        for (const auto& columns : lists) {
            std::string list;
            for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
            const std::string sql = "SELECT DISTINCT " + list + " FROM T";
            EXPECT_EQ(Query(sql), Model(columns)) << sql << (indexed ? " indexed" : "");
            EXPECT_EQ(ResultNames(), columns) << sql;
        }
        const auto iPositive = [](TQVNTable& t) {
            platform::Field& f = t.FieldByName("I");
            return !f.IsNull() && f.AsInteger() > 0;
        };
        EXPECT_EQ(Query("SELECT DISTINCT SM, W FROM T WHERE I > 0"), Model({"SM", "W"}, iPositive));
        // ORDER BY puts the distinct rows in its order, NULL first.
        Rows sorted = Model({"L"});
        std::sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
            if (a[0] == "<null>" || b[0] == "<null>") return a[0] == "<null>" && b[0] != "<null>";
            return std::stoll(a[0]) < std::stoll(b[0]);
        });
        EXPECT_EQ(Query("SELECT DISTINCT L FROM T ORDER BY L"), sorted);
        // The stored order is not the sorted one: a DISTINCT that sorted its
        // rows would fail above.
        EXPECT_NE(Model({"L"}), sorted);
        DropTables();
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// Repeats only, one value, and no rows at all.
TEST_P(DistinctOrder, DegenerateTables) {
    MakeTable("S", {{"A", platform::ftInteger, 0}, {"B", platform::ftLargeint, 0}},
              {{"7", ""}, {"7", ""}, {"", ""}, {"7", ""}, {"", ""}});
    EXPECT_EQ(Query("SELECT DISTINCT A, B FROM S"), (Rows{{"7", "<null>"}, {"<null>", "<null>"}}));
    EXPECT_EQ(Query("SELECT DISTINCT B FROM S"), (Rows{{"<null>"}}));
    MakeTable("E", {{"A", platform::ftInteger, 0}}, {});
    EXPECT_EQ(Query("SELECT DISTINCT A FROM E"), Rows{});
    EXPECT_EQ(ResultNames(), std::vector<std::string>{"A"});
}

INSTANTIATE_TEST_SUITE_P(Tables, DistinctOrder, ::testing::Values(false, true));

}  // namespace
