// Groups of integer keys built in memory from one read of the table in page
// order, against the walk of the same table through its index (no memory
// allowed): the same rows, columns, types and value bits, the same errors,
// for every integer key width, NULL keys and values, order-sensitive
// floating-point sums, tables whose record ids no longer follow their keys,
// budgets that run out mid-read, and prepared runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// A value as its bits: doubles in hexadecimal, so a sum added in another
// order shows.
std::string Shown(platform::Field& f) {
    if (f.IsNull()) return "<null>";
    if (f.DataType() == platform::ftFloat) {
        char text[64];
        std::snprintf(text, sizeof text, "%a", f.AsFloat());
        return text;
    }
    return f.AsString();
}

// Every row, after a first row of the columns' names and types; or the
// error.
template <typename DataSet>
std::string Rendered(DataSet& ds) {
    std::string out;
    // An expression's generated name differs from run to run.
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const std::string& name = ds.Fields(i).FieldName();
        out += (name.rfind("Expr{", 0) == 0 ? "Expr" : name) + ":" +
               std::to_string(static_cast<int>(ds.Fields(i).DataType())) + " ";
    }
    out += "\n";
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i) out += Shown(ds.Fields(i)) + "|";
        out += "\n";
    }
    return out;
}

class GroupsInMemory : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    struct Budget {
        size_t kept = TQVNAOGroupBy::FGroupInMemoryBytes;
        ~Budget() { TQVNAOGroupBy::FGroupInMemoryBytes = kept; }
    };

    std::string Outcome(const std::string& sql) {
        try {
            processor->SetRequestLive(false);
            processor->PrepareStatement(AnsiToSQLText(sql));
            processor->OpenQuery();
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError) + " " + e.Message();
        }
        if (processor->Queries.empty() || !processor->Queries.back()->GetResultDataset()) return "no result";
        return Rendered(*processor->Queries.back()->GetResultDataset());
    }

    // Each statement within each budget (running out after a few rows,
    // halfway, or never) against the same statement without memory; no
    // result table is left behind.
    // Each budget with the groups' keys sorted in one flat buffer and row
    // by row.
    template <size_t N>
    void ExpectEveryBudgetMatchesNone(const char* const (&Sqls)[N], std::initializer_list<size_t> Budgets) {
        struct FlatKeys {
            ~FlatKeys() { QVNIntegerSortTuning().FlatKeys = true; }
        } flatKeys;
        for (const char* sql : Sqls) {
            TQVNAOGroupBy::FGroupInMemoryBytes = 0;
            const std::string without = Outcome(sql);
            for (size_t bytes : Budgets) {
                TQVNAOGroupBy::FGroupInMemoryBytes = bytes;
                for (bool flat : {true, false}) {
                    QVNIntegerSortTuning().FlatKeys = flat;
                    EXPECT_EQ(Outcome(sql), without) << sql << " within " << bytes << " bytes, flat " << flat;
                }
            }
        }
        processor.reset();
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
    }

    // T: keys of every integer width drawn with repeats, extremes and
    // NULLs; X doubles whose sum depends on the order of addition; then a
    // third of the rows deleted and new ones added into their room, so
    // record ids no longer follow the ids or the keys.
    void MakeT() {
        Query("CREATE TABLE T (ID INTEGER, SH SHORTINT, SM SMALLINT, I INTEGER, L LARGEINT, W WORD, "
              "CA CARDINAL, X DOUBLE, F SINGLE, N INTEGER, U INTEGER, C INTEGER, INDEX BY_ID (ID), "
              "INDEX BY_SH (SH), INDEX BY_SM (SM), INDEX BY_I (I), INDEX BY_L (L), INDEX BY_W (W), "
              "INDEX BY_CA (CA), INDEX BY_C (C))");
        std::vector<std::vector<std::string>> pools = IntegerWidthPools();
        // X, F: sums that depend on the order of addition; N, U: more integers.
        pools.insert(pools.end(), {{"1e16", "-1e16", "1", "0.1", "3", "-2.5", "0.001", "1e-300"},
                                   {"0.5", "-1e8", "3.25", "1e8"},
                                   {"-5", "0", "7", "2147483647", "1000"},
                                   {"1", "2", "3", "4"}});
        std::mt19937 random(20261214);
        // C: one value in every row.
        auto makeRows = [&](int count, int firstId) {
            Rows rows = RandomRows(random, pools, count, firstId);
            for (Row& row : rows) row.push_back("7");
            return rows;
        };
        TQVNTable& t = NewTable("T");
        // One commit for the whole fixture, not one flush a row.
        if (!inMemory) database->StartTransaction();
        AppendRows(t, makeRows(600, 1));
        DeleteEveryThirdID(t);
        AppendRows(t, makeRows(150, 1000));
        if (!inMemory) database->Commit();
    }

    // U: K joins T.I (repeats, extremes and NULLs on both sides), W a few
    // groups, SM joins T.SM, Y doubles whose sum depends on its order, L
    // large integers whose sum overflows; deleted and refilled like T.
    void MakeU() {
        Query("CREATE TABLE U (ID INTEGER, K INTEGER, W INTEGER, SM SMALLINT, Y DOUBLE, L LARGEINT, "
              "INDEX BY_K (K), INDEX BY_W (W))");
        const std::vector<std::vector<std::string>> pools = {
            {"-3", "0", "3", "65536", "2147483647", "-2147483648", "7"},
            {"1", "2", "3"},
            {"-32768", "32767", "-7", "0", "300"},
            {"1e16", "-1e16", "1", "0.1", "-2.5"},
            {"9223372036854775807", "1", "-9223372036854775807"}};
        std::mt19937 random(20261215);
        TQVNTable& u = NewTable("U");
        if (!inMemory) database->StartTransaction();
        AppendRows(u, RandomRows(random, pools, 45, 1));
        DeleteEveryThirdID(u);
        AppendRows(u, RandomRows(random, pools, 20, 100));
        if (!inMemory) database->Commit();
    }
};

// ---- the same result as the index walk ----

TEST_P(GroupsInMemory, EveryShapeMatchesTheIndexWalkBitForBit) {
    Budget budget;
    MakeT();
    // T2's only index holds I and then L, ordering a group's rows by L, the
    // reverse of their record ids: the walk adds each group's 1e16 first,
    // and the ones after it are lost, while in record id order they count.
    Rows t2;
    for (int id = 1; id <= 200; ++id)
        t2.push_back({std::to_string(id), std::to_string(id % 4), std::to_string(1000 - id), id > 196 ? "1e16" : "1"});
    MakeTable("T2",
              {{"ID", platform::ftInteger, 0},
               {"I", platform::ftInteger, 0},
               {"L", platform::ftLargeint, 0},
               {"X", platform::ftFloat, 0}},
              t2, {{"BY_IL", "I;L"}});
    MakeTable("E", {{"G", platform::ftInteger, 0}, {"X", platform::ftFloat, 0}}, {}, {{"BY_G", "G"}});
    const char* const sqls[] = {
        "SELECT I, COUNT(*), SUM(X), AVG(X), MIN(X), MAX(X) FROM T GROUP BY I",
        "SELECT SH, COUNT(N), SUM(N), AVG(N), MIN(N), MAX(N) FROM T GROUP BY SH",
        "SELECT SM, COUNT(*), SUM(X), AVG(X) FROM T GROUP BY SM",
        "SELECT L, COUNT(X), SUM(X), MIN(N) FROM T GROUP BY L",
        "SELECT W, SUM(X), MAX(L), MIN(SH) FROM T GROUP BY W",
        "SELECT CA, SUM(F), AVG(F), MIN(F), COUNT(F) FROM T GROUP BY CA",
        "SELECT COUNT(*), SUM(X), I FROM T GROUP BY I",
        "SELECT ID, SUM(X), COUNT(*) FROM T GROUP BY ID",
        "SELECT C, COUNT(*), SUM(X), AVG(X), AVG(N) FROM T GROUP BY C",
        "SELECT U, COUNT(*), SUM(X) FROM T GROUP BY U",
        "SELECT SM, W, COUNT(*), SUM(X) FROM T GROUP BY SM, W",
        "SELECT I, COUNT(DISTINCT N), SUM(DISTINCT X), AVG(DISTINCT X) FROM T GROUP BY I",
        "SELECT SM, SUM(L) FROM T GROUP BY SM",
        "SELECT SH, SUM(I) FROM T GROUP BY SH",
        "SELECT I, SUM(X) AS S FROM T GROUP BY I ORDER BY S DESC, I",
        "SELECT DISTINCT C, COUNT(*) FROM T GROUP BY C",
        "SELECT DISTINCT COUNT(*) FROM T GROUP BY SH",
        "SELECT TOP 3 I, SUM(X) FROM T GROUP BY I",
        "SELECT TOP 2, 2 SM, SUM(X) FROM T GROUP BY SM",
        "SELECT I, SUM(X) FROM T WHERE ID > 100 GROUP BY I",
        "SELECT I, SUM(X) FROM T GROUP BY I HAVING COUNT(*) > 100",
        "SELECT I, SUM(X) * 2, COUNT(*) + 1 FROM T GROUP BY I",
        "SELECT * FROM (SELECT SM, SUM(X) AS S FROM T GROUP BY SM) Q WHERE SM > 0",
        "SELECT SH, X, COUNT(*) FROM T GROUP BY SH, X",
        "SELECT I, COUNT(*), SUM(X) FROM T2 GROUP BY I",
        "SELECT I, L, SUM(X) FROM T2 GROUP BY I, L",
        "SELECT G, COUNT(*), SUM(X) FROM E GROUP BY G",
        "SELECT COUNT(*), SUM(X) FROM T",
    };
    ExpectEveryBudgetMatchesNone(sqls, {size_t{200}, size_t{20000}, budget.kept});
}

// A statement prepared once runs with groups in memory and without, and
// after its table changed, always as a fresh statement at the index walk.
TEST_P(GroupsInMemory, PreparedRunsMatchFreshWalks) {
    Budget budget;
    MakeT();
    const std::string sql = "SELECT SM, COUNT(*), SUM(X), AVG(X), MIN(N) FROM T GROUP BY SM";
    TQVNQuery prepared(nullptr);
    prepared.SetDatabaseName(GetParam() ? "MEMORY" : "DB");
    prepared.SetSQLText(sql);
    prepared.Prepare();
    auto preparedRun = [&] {
        prepared.Open();
        const std::string out = Rendered(prepared);
        prepared.Close();
        return out;
    };
    for (int round = 0; round < 3; ++round) {
        TQVNAOGroupBy::FGroupInMemoryBytes = 0;
        const std::string walked = Outcome(sql);
        for (size_t bytes : {budget.kept, size_t{0}, size_t{20000}, budget.kept}) {
            TQVNAOGroupBy::FGroupInMemoryBytes = bytes;
            EXPECT_EQ(preparedRun(), walked) << "round " << round << " within " << bytes << " bytes";
        }
        AppendRows(*tables.front(), {{std::to_string(5000 + round), "1", "300", "0", "0", "2", "9", "1e16", "1", "", "", "7"},
                                     {std::to_string(6000 + round), "", "", "", "", "", "", "-1e16", "", "4", "", "7"}});
    }
}

// ---- groups over a join, read as the join makes its rows ----

// The grouped join against the same join stored in a table and read back
// through an index on the group columns (no memory allowed): within a
// group, rows are added in the order the join made them.
TEST_P(GroupsInMemory, GroupsOverAJoinMatchTheStoredJoinBitForBit) {
    Budget budget;
    MakeT();
    MakeU();
    MakeTable("E", {{"G", platform::ftInteger, 0}, {"X", platform::ftFloat, 0}}, {}, {{"BY_G", "G"}});
    const char* const sqls[] = {
        // Inner joins grouped on either side's columns, on one or two keys.
        "SELECT U.W, COUNT(*), SUM(T.X), AVG(T.X), MIN(T.X), MAX(T.X) FROM T INNER JOIN U ON T.I = U.K GROUP BY U.W",
        "SELECT T.SM, COUNT(*), SUM(U.Y), SUM(T.X), AVG(T.F) FROM T INNER JOIN U ON T.I = U.K GROUP BY T.SM",
        "SELECT U.W, T.SH, COUNT(*), SUM(T.X), SUM(U.Y) FROM U INNER JOIN T ON U.K = T.I GROUP BY U.W, T.SH",
        "SELECT U.SM, COUNT(*), SUM(T.X) FROM T INNER JOIN U ON T.SM = U.SM GROUP BY U.SM",
        "SELECT T.L, SUM(T.X), COUNT(U.Y) FROM T JOIN U ON T.I = U.K AND T.SM = U.SM GROUP BY T.L",
        "SELECT U.W, SUM(T.N), MIN(T.CA), MAX(T.W) FROM T INNER JOIN U ON T.I = U.K WHERE T.ID > 100 GROUP BY U.W",
        "SELECT U.W, COUNT(*), SUM(T.X) FROM T, U WHERE T.I = U.K GROUP BY U.W",
        // Outer joins: the null side's keys and arguments.
        "SELECT U.W, COUNT(*), COUNT(T.X), SUM(T.X), AVG(T.X) FROM U LEFT JOIN T ON U.K = T.I GROUP BY U.W",
        "SELECT T.SM, COUNT(*), SUM(U.Y), MIN(U.K) FROM T LEFT JOIN U ON T.I = U.K GROUP BY T.SM",
        "SELECT U.W, COUNT(*), SUM(T.X) FROM T RIGHT JOIN U ON T.I = U.K GROUP BY U.W",
        "SELECT U.W, T.C, COUNT(*), SUM(T.X), SUM(U.Y) FROM T FULL JOIN U ON T.I = U.K GROUP BY U.W, T.C",
        "SELECT U.W, COUNT(*), SUM(T.X) FROM U LEFT JOIN T ON U.K = T.I AND T.X > 0 GROUP BY U.W",
        "SELECT U.W, COUNT(*), SUM(T.X) FROM U LEFT JOIN T ON U.K = T.I WHERE T.ID IS NULL OR T.N > 0 GROUP BY U.W",
        // Three tables; an empty side.
        "SELECT U.W, COUNT(*), SUM(T.X), SUM(R.X) FROM T JOIN U ON T.I = U.K JOIN T R ON R.ID = T.ID GROUP BY U.W",
        "SELECT U.W, COUNT(*), SUM(T.X) FROM T, U, U V WHERE T.I = U.K AND V.K = T.I GROUP BY U.W",
        "SELECT U.W, COUNT(*), SUM(E.X) FROM U JOIN E ON U.K = E.G GROUP BY U.W",
        "SELECT U.W, COUNT(*), SUM(E.X) FROM U LEFT JOIN E ON U.K = E.G GROUP BY U.W",
        // Over the groups: order, DISTINCT, TOP, a query around.
        "SELECT U.W, SUM(T.X) AS S FROM T JOIN U ON T.I = U.K GROUP BY U.W ORDER BY S DESC",
        "SELECT DISTINCT T.C, COUNT(*) FROM T JOIN U ON T.I = U.K GROUP BY T.C",
        "SELECT TOP 2 U.W, SUM(T.X) FROM T JOIN U ON T.I = U.K GROUP BY U.W",
        "SELECT * FROM (SELECT U.W, SUM(T.X) AS S FROM T JOIN U ON T.I = U.K GROUP BY U.W) Q WHERE W > 1",
        // Subqueries, run again for each outer row when they name it.
        "SELECT ID, SM FROM T WHERE SM IN (SELECT T.SM FROM T JOIN U ON T.I = U.K GROUP BY T.SM) AND ID < 40",
        "SELECT K, W FROM U WHERE W IN (SELECT V.W FROM T JOIN U V ON T.I = V.K WHERE V.K = U.K GROUP BY V.W)",
        // Shapes read through the stored join (HAVING, a key that is not an
        // integer); an expression argument; large sums that wrap.
        "SELECT U.W, SUM(T.X) FROM T JOIN U ON T.I = U.K GROUP BY U.W HAVING COUNT(*) > 2",
        "SELECT U.Y, COUNT(*), SUM(T.X) FROM T JOIN U ON T.I = U.K GROUP BY U.Y",
        "SELECT U.W, SUM(T.X + U.Y) FROM T JOIN U ON T.I = U.K GROUP BY U.W",
        "SELECT U.W, SUM(U.L) FROM T JOIN U ON T.I = U.K GROUP BY U.W",
        "SELECT T.SM, SUM(T.L) FROM T JOIN U ON T.I = U.K GROUP BY T.SM",
        // A row the join makes raises, after others were read.
        "SELECT U.W, SUM(T.X) FROM T JOIN U ON T.I = U.K WHERE T.ID / (T.N - 7) > 0 GROUP BY U.W",
        "SELECT U.W, SUM(T.X) FROM T JOIN U ON T.I = U.K WHERE 1 / (T.ID - 500) > 0 GROUP BY U.W",
    };
    ExpectEveryBudgetMatchesNone(sqls, {size_t{200}, size_t{6000}, budget.kept});
}

// Equal keys whose rows the join makes in neither record id nor key order:
// U's rows for a group come in U.K order, and T's for a key in T's index
// order. Added in join order the sum is 1, in reverse 0, in T's record id
// order 2.
TEST_P(GroupsInMemory, AGroupAddsItsJoinedRowsInTheOrderTheJoinMadeThem) {
    Budget budget;
    // U: K descending in record id order, all in group 1.
    MakeTable("U", {{"K", platform::ftInteger, 0}, {"W", platform::ftInteger, 0}},
              {{"3", "1"}, {"2", "1"}, {"1", "1"}}, {{"BY_K", "K"}});
    // T: the join meets G 1, 2, 3 in turn, each G's rows in id order.
    MakeTable("T", {{"ID", platform::ftInteger, 0}, {"G", platform::ftInteger, 0}, {"X", platform::ftFloat, 0}},
              {{"1", "3", "-1e17"}, {"2", "2", "1"}, {"3", "3", "1"}, {"4", "1", "1e17"}, {"5", "1", "1"},
               {"6", "2", "1"}},
              {{"BY_G", "G"}});
    for (const char* sql : {"SELECT U.W, SUM(T.X), COUNT(*) FROM T JOIN U ON T.G = U.K GROUP BY U.W",
                            "SELECT U.W, SUM(T.X) FROM U LEFT JOIN T ON U.K = T.G GROUP BY U.W"}) {
        TQVNAOGroupBy::FGroupInMemoryBytes = 0;
        const std::string stored = Outcome(sql);
        EXPECT_NE(stored.find("|0x1p+0|"), std::string::npos) << sql << "\n" << stored;
        TQVNAOGroupBy::FGroupInMemoryBytes = budget.kept;
        EXPECT_EQ(Outcome(sql), stored) << sql;
    }
}

// A join grouped by a statement prepared once, with its parameter changed
// between runs and the budget with it, against fresh statements that store
// the join.
TEST_P(GroupsInMemory, PreparedJoinGroupingsMatchFreshStoredRuns) {
    Budget budget;
    MakeT();
    MakeU();
    const std::string sql =
        "SELECT U.W, COUNT(*), SUM(T.X), AVG(U.Y) FROM T JOIN U ON T.I = U.K WHERE T.ID > :lo GROUP BY U.W";
    TQVNQuery prepared(nullptr);
    prepared.SetDatabaseName(GetParam() ? "MEMORY" : "DB");
    prepared.SetSQLText(sql);
    prepared.Prepare();
    int round = 0;
    for (int lo : {0, 300, 2000, 50}) {
        const std::string fresh = "SELECT U.W, COUNT(*), SUM(T.X), AVG(U.Y) FROM T JOIN U ON T.I = U.K WHERE T.ID > " +
                                  std::to_string(lo) + " GROUP BY U.W";
        TQVNAOGroupBy::FGroupInMemoryBytes = 0;
        const std::string stored = Outcome(fresh);
        TQVNAOGroupBy::FGroupInMemoryBytes = (round++ % 2 == 0) ? budget.kept : size_t{300};
        prepared.ParamByName("lo").SetAsInteger(lo);
        prepared.Open();
        EXPECT_EQ(Rendered(prepared), stored) << "lo " << lo;
        prepared.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, GroupsInMemory, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
