// Joins of three and more tables whose row order cannot show (an ORDER BY
// over every column, aggregates, grouping): an inner join on integer keys
// into a base table looks each outer row's partners up in that table's key
// index, and a join below it gives its rows as it makes them. The rows are
// SQLite's, over keys of every integer width, unique, non-unique and
// missing indexes, keys of two columns, NULLs, duplicates and values the
// inner column cannot hold; the joins that cannot look up (text keys, a
// filter on the inner table, a column used twice as key) give them too.
// Texts differ in more than case: SQLite orders case apart from us.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// A text for a table's row: texts repeat, and NULL is one of them.
std::string Text(std::mt19937& random) {
    static const char* const kTexts[] = {"abc", "abd", "q", "zz", ""};
    return kTexts[random() % 5];
}

// A key: small values that repeat, NULLs, and beyond the narrow columns'
// range (-1 and 70000 for a Word or Smallint; for a Largeint, 5000000000
// for an Integer).
std::string Key(std::mt19937& random, bool Largeint = false) {
    switch (random() % (Largeint ? 12 : 11)) {
        case 0:
            return "";
        case 1:
            return "-1";
        case 2:
            return "70000";
        case 11:
            return "5000000000";
        default:
            return std::to_string(random() % 8);
    }
}

// P(PA Integer unique, PB Largeint, PX), Q(QA Smallint indexed, QB Integer,
// QX), R(RA Integer without index, RB Word, RS), S(SA, SC Integer, unique
// together, SX), V(VA Integer primary, VB Integer).
class JoinIndexLookup : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    struct Index {
        const char* Name;
        const char* Fields;
        platform::TIndexOptions Options;
    };

    void SetUp() override { StartUp(GetParam()); }

    void MakeIndexed(const std::string& name, const std::vector<Column>& columns, const Rows& rows,
                     const std::vector<Index>& indexes) {
        lite.Load(name, columns, rows);
        TQVNTable& t = NewTable(name);
        for (const Column& c : columns) t.GetFieldDefs().Add(c.Name, c.Type, c.Size);
        for (const Index& index : indexes) t.GetIndexDefs().Add(index.Name, index.Fields, index.Options);
        t.CreateTable();
        AppendRows(t, rows);
    }

    void FillTables(std::mt19937& random) {
        DropTables();
        const int n = 1 + static_cast<int>(random() % 12);
        Rows p, q, r, s, v;
        for (int i = 0; i < n; ++i) {
            // The unique columns take each value once; 70000 and beyond do
            // not fit the narrow columns, so those hold small keys only.
            p.push_back({std::to_string(i), Key(random, true), Text(random)});
            q.push_back({std::to_string(random() % 8), Key(random), Text(random)});
            r.push_back({Key(random), std::to_string(random() % 8), Text(random)});
            s.push_back({std::to_string(i % 4), std::to_string(i / 4), Text(random)});
            v.push_back({std::to_string(i * 2), Key(random)});
        }
        MakeIndexed("P",
                    {{"PA", platform::ftInteger, 0}, {"PB", platform::ftLargeint, 0}, {"PX", platform::ftString, 10}},
                    p, {{"P_PA", "PA", platform::ixUnique}});
        MakeIndexed("Q",
                    {{"QA", platform::ftSmallint, 0}, {"QB", platform::ftInteger, 0}, {"QX", platform::ftString, 10}},
                    q, {{"Q_QA", "QA", 0}});
        MakeIndexed("R", {{"RA", platform::ftInteger, 0}, {"RB", platform::ftWord, 0}, {"RS", platform::ftString, 10}},
                    r, {});
        MakeIndexed("S",
                    {{"SA", platform::ftInteger, 0}, {"SC", platform::ftInteger, 0}, {"SX", platform::ftString, 10}}, s,
                    {{"S_SASC", "SA;SC", platform::ixUnique}});
        MakeIndexed("V", {{"VA", platform::ftInteger, 0}, {"VB", platform::ftInteger, 0}}, v,
                    {{"V_PK", "VA", platform::ixPrimary | platform::ixUnique}});
    }
};

const char* const kOrderFree[] = {
    // chains and stars in FROM orders that are not the equalities' order
    "SELECT PX, QX, RS FROM R, P, Q WHERE PA = QB AND QA = RA ORDER BY 1, 2, 3",
    "SELECT PX, QX, RS, VB FROM V, Q, R, P WHERE PA = QB AND QA = RA AND VA = PA ORDER BY 1, 2, 3, 4",
    "SELECT COUNT(*), SUM(PA), MAX(QB), MIN(VB) FROM Q, R, V, P WHERE PA = RA AND PA = QA AND PA = VA",
    // a Largeint outer key into Integer, Smallint and Word inner keys: the
    // values they cannot hold meet nothing and raise nothing
    "SELECT PA, QA, VA FROM P, Q, V WHERE PB = QA AND QB = VA ORDER BY 1, 2, 3",
    "SELECT PA, RA, VA FROM V, P, R WHERE PB = RB AND VB = PA ORDER BY 1, 2, 3",
    "SELECT PA, RA, VA FROM V, R, P WHERE PB = VA AND RA = VB ORDER BY 1, 2, 3",
    // a key of two columns into a unique index of two columns
    "SELECT PA, QA, SX FROM P, S, Q WHERE SA = PA AND SC = QA AND QB = PA ORDER BY 1, 2, 3",
    // one inner column named by two equalities; a filter on the inner
    // table; a condition over two tables left to the join that streams
    "SELECT PA, QA, RA FROM P, Q, R WHERE QA = PA AND QA = RA ORDER BY 1, 2, 3",
    "SELECT PA, QA, RA FROM R, P, Q WHERE QA = PA AND QB = RA AND QA <> 3 ORDER BY 1, 2, 3",
    "SELECT PA, QA, RA FROM P, Q, R WHERE QA = PA AND RA = QB AND PB + QB > 2 ORDER BY 1, 2, 3",
    "SELECT PA, QA, RA, VA FROM P, Q, R, V WHERE QA = PA AND RA = QB AND VA = RB AND PX <> RS ORDER BY 1, 2, 3, 4",
    // text keys keep the merge
    "SELECT PA, QA, RA FROM P, Q, R WHERE PX = QX AND QA = RA ORDER BY 1, 2, 3",
    // grouping and counting over looked-up joins
    "SELECT QX, COUNT(*) FROM P, R, Q WHERE PA = QB AND RA = QA GROUP BY QX",
    "SELECT PA, COUNT(*), SUM(RA) FROM R, Q, P, V WHERE PA = QB AND RA = QA AND VA = RB GROUP BY PA",
    "SELECT COUNT(*) FROM P, Q, R, S, V WHERE PA = QB AND QA = RA AND SA = RA AND VA = PA",
    // in a subquery whose rows count as a set
    "SELECT PA FROM P WHERE PA IN (SELECT QB FROM Q, R, V WHERE QA = RA AND VA = QB) ORDER BY 1",
    "SELECT PA FROM P WHERE EXISTS (SELECT * FROM Q, R, V WHERE QA = RA AND VA = QB AND QB = P.PA) ORDER BY 1",
};

TEST_P(JoinIndexLookup, LookedUpJoinsGiveSQLitesRows) {
    const unsigned base = FirstJoinSeed();
    const int rounds = storagetest::SoakRounds(8, 400);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const unsigned seed = base + static_cast<unsigned>(round);
        std::mt19937 random(seed);
        FillTables(random);
        for (const char* sql : kOrderFree) {
            const std::string text = sql;
            const bool ordered = text.find("ORDER BY") != std::string::npos;
            lite.ExpectSameRows([&] { return Query(text); }, text, ordered,
                                "seed " + std::to_string(seed) + ": " + text);
        }
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// A prepared statement run again, and again after rows were added to its
// tables: each run finds the rows the tables hold then.
TEST_P(JoinIndexLookup, RunsAgainAfterTheTablesChange) {
    std::mt19937 random(7);
    FillTables(random);
    const std::string sql = "SELECT COUNT(*), SUM(PA), SUM(RA) FROM R, P, Q WHERE PA = QB AND QA = RA";
    processor->PrepareStatement(AnsiToSQLText(sql));
    auto run = [&](const std::string& what) {
        lite.ExpectSameRows(
            [&] {
                processor->OpenQuery();
                return Read();
            },
            sql, false, what);
    };
    run("first run");
    run("second run");
    for (int i = 0; i < 3; ++i) {
        const std::string row = std::to_string(100 + i);
        for (const std::string& insert :
             {"INSERT INTO P VALUES (" + row + ", 1, 'n')", "INSERT INTO Q VALUES (1, " + row + ", 'n')",
              std::string("INSERT INTO R VALUES (1, 1, 'n')")}) {
            lite.Exec(insert);
            Query(insert);
        }
    }
    processor->PrepareStatement(AnsiToSQLText(sql));
    run("after inserts");
    // A live result is asked for: a join's stays read-only, with the rows.
    lite.ExpectSameRows([&] { return Query(sql, true); }, sql, false, "live");
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, JoinIndexLookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
