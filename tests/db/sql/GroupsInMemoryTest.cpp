// Groups of integer keys built in memory from one read of the table in page
// order, against the walk of the same table through its index (no memory
// allowed): the same rows, columns, types and value bits, the same errors,
// for every integer key width, NULL keys and values, order-sensitive
// floating-point sums, tables whose record ids no longer follow their keys,
// budgets that run out mid-read, and prepared runs.
#include <gtest/gtest.h>

#include <cstdio>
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
    for (const char* sql : sqls) {
        TQVNAOGroupBy::FGroupInMemoryBytes = 0;
        const std::string walked = Outcome(sql);
        // Ran out after a few rows, halfway, or never.
        for (size_t bytes : {size_t{200}, size_t{20000}, budget.kept}) {
            TQVNAOGroupBy::FGroupInMemoryBytes = bytes;
            EXPECT_EQ(Outcome(sql), walked) << sql << " within " << bytes << " bytes";
        }
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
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

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, GroupsInMemory, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
