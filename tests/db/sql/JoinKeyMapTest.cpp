// Joins of three to nine tables whose row order cannot show look their inner
// rows up by key; where the inner table has no stored index on the key, the
// lookups read that table once into a map instead of building an index. The
// map must give the rows the index gives: every statement here runs with the
// map off (the index lookups) and on, and the outcomes must be equal to the
// character. The keys hold NULLs on both sides, repeats on both sides, zero
// (what a NULL would read as), keys without partner and values the inner
// column cannot hold; chains and stars are written in FROM orders unlike
// their equalities' order, with LEFT joins, filters on several tables, keys
// of two columns, aggregates, grouping and ORDER BY on top.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// The map settings for the test's span, put back however it ends.
class KeyMapScope {
public:
    // Off: every lookup seeks, as the index lookups alone do.
    explicit KeyMapScope(bool On, bool KeepRows = true, int64_t MaxKeptBytes = TQVNKeyMapTuning{}.MaxKeptBytes,
                         int64_t SeeksPerMappedRow = TQVNKeyMapTuning{}.SeeksPerMappedRow)
        : FSaved(QVNKeyMapTuning()) {
        QVNKeyMapTuning().MapUnindexedKeys = On;
        QVNKeyMapTuning().MapAfterSeeks = On;
        QVNKeyMapTuning().KeepRows = KeepRows;
        QVNKeyMapTuning().MaxKeptBytes = MaxKeptBytes;
        QVNKeyMapTuning().SeeksPerMappedRow = SeeksPerMappedRow;
    }
    KeyMapScope(const KeyMapScope&) = delete;
    KeyMapScope& operator=(const KeyMapScope&) = delete;
    ~KeyMapScope() { QVNKeyMapTuning() = FSaved; }

private:
    TQVNKeyMapTuning FSaved;
};

// T1 .. T9 (Ak, Bk, Xk): T1 and T5 keep Ak unique under a stored index (their
// lookups seek it); the others have no index. A2 is a SMALLINT, which cannot
// hold 70000; B3 a LARGEINT, whose 5000000000 no INTEGER holds.
constexpr int kTables = 9;

const char* const kStatements[] = {
    // chains, the written order unlike the equalities'
    "SELECT X1, X2, X3 FROM T3, T1, T2 WHERE A1 = B2 AND A2 = B3 ORDER BY 1, 2, 3",
    "SELECT X2, X3, X4, X6 FROM T6, T2, T4, T3 WHERE A2 = B3 AND A3 = B4 AND A4 = B6 ORDER BY 1, 2, 3, 4",
    "SELECT X3, X4, X6, X7, X8 FROM T8, T4, T7, T3, T6 WHERE A3 = B4 AND A4 = B6 AND A6 = B7 AND A7 = B8 "
    "ORDER BY 1, 2, 3, 4, 5",
    "SELECT X1, X2, X3, X4, X5, X6, X7, X8, X9 FROM T5, T9, T1, T7, T3, T8, T2, T6, T4 WHERE A1 = B2 AND "
    "A2 = B3 AND A3 = B4 AND A4 = B5 AND A5 = B6 AND A6 = B7 AND A7 = B8 AND A8 = B9 ORDER BY 1, 2, 3, 4, 5, "
    "6, 7, 8, 9",
    "SELECT COUNT(*), SUM(A9), MIN(B4), MAX(A6) FROM T9, T7, T4, T8, T6 WHERE B4 = A6 AND A6 = B7 AND B7 = A8 "
    "AND A8 = B9",
    // stars: one column against the keys of all the others
    "SELECT COUNT(*), SUM(A8), MAX(B1) FROM T2, T5, T8, T3, T6, T1, T4, T7 WHERE B1 = A2 AND B1 = A3 AND "
    "B1 = A4 AND B1 = A5 AND B1 = A6 AND B1 = A7 AND B1 = A8",
    "SELECT X1, X4, X6, X9 FROM T9, T6, T4, T1 WHERE B1 = A4 AND B1 = A6 AND B1 = A9 ORDER BY 1, 2, 3, 4",
    "SELECT X7, X3, X8 FROM T3, T8, T7 WHERE B7 = B3 AND B7 = B8 ORDER BY 1, 2, 3",
    // filters on several tables, one over two tables
    "SELECT X1, X2, X3, X4 FROM T4, T2, T1, T3 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND X1 <> 'q' AND B3 > 0 "
    "AND A2 < 5 ORDER BY 1, 2, 3, 4",
    "SELECT X3, X4, X6 FROM T6, T3, T4 WHERE A3 = B4 AND A4 = B6 AND A3 + A6 <> 2 ORDER BY 1, 2, 3",
    // LEFT joins among the inner ones
    "SELECT X1, X2, X3, X4 FROM T1 LEFT JOIN T2 ON A1 = B2, T3, T4 WHERE A3 = B1 AND A4 = B3 ORDER BY 1, 2, 3, 4",
    "SELECT X3, X6, X7, X8 FROM T3, T6 LEFT JOIN T8 ON A6 = B8, T7 WHERE A3 = B6 AND A7 = B3 "
    "ORDER BY 1, 2, 3, 4",
    // a key of two columns (the map takes one); a table joined twice
    "SELECT X1, X4, X6 FROM T1, T4, T6 WHERE A4 = A6 AND B4 = B6 AND A1 = B4 ORDER BY 1, 2, 3",
    "SELECT s.X4, t.X4, X6 FROM T4 s, T6, T4 t WHERE s.A4 = B6 AND t.B4 = A6 ORDER BY 1, 2, 3",
    // grouping over the lookups
    "SELECT X2, COUNT(*), SUM(A3) FROM T3, T1, T2 WHERE A1 = B2 AND A2 = B3 GROUP BY X2",
    "SELECT A4, COUNT(*), MAX(B7) FROM T7, T4, T9, T6 WHERE A4 = B6 AND A6 = B7 AND A9 = B4 GROUP BY A4",
    // as a subquery's set
    "SELECT X1 FROM T1 WHERE A1 IN (SELECT B2 FROM T2, T3, T4 WHERE A2 = B3 AND A3 = B4) ORDER BY 1",
    "SELECT X1 FROM T1 WHERE EXISTS (SELECT * FROM T4, T6, T7 WHERE A4 = B6 AND A6 = B7 AND B4 = T1.A1) "
    "ORDER BY 1",
    // an expression that fails on some rows only
    "SELECT COUNT(*) FROM T6, T3, T4 WHERE A3 = B4 AND A4 = B6 AND X3 + 1 > 0",
};

// The tables live in a database file, where the map serves; a table in
// memory keeps its lookups.
class JoinKeyMap : public SelectFixture {
protected:
    void SetUp() override { StartUp(false); }

    static std::string Name(const char* Prefix, int Table) { return Prefix + std::to_string(Table); }

    // A key from a pool with NULL, zero, repeats and a value past SMALLINT.
    static std::string Key(std::mt19937& random) {
        static const char* const kKeys[] = {"", "0", "1", "2", "2", "3", "5", "70000"};
        return kKeys[random() % 8];
    }

    void FillTables(std::mt19937& random) {
        DropTables();
        static const char* const kTexts[] = {"abc", "abd", "q", "zz", "7"};
        for (int k = 1; k <= kTables; ++k) {
            const bool unique = k == 1 || k == 5;
            const int count = static_cast<int>(random() % 9);
            Rows rows;
            for (int r = 0; r < count; ++r) {
                std::string a = unique ? std::to_string(r % 4 == 3 ? r + 70000 : r) : Key(random);
                if (k == 2 && a == "70000") a = "-3";
                std::string b = Key(random);
                if (k == 3 && b == "70000") b = "5000000000";
                rows.push_back({a, b, kTexts[random() % 5]});
            }
            TQVNTable& t = NewTable(Name("T", k));
            t.GetFieldDefs().Add(Name("A", k), k == 2 ? platform::ftSmallint : platform::ftInteger, 0);
            t.GetFieldDefs().Add(Name("B", k), k == 3 ? platform::ftLargeint : platform::ftInteger, 0);
            t.GetFieldDefs().Add(Name("X", k), platform::ftString, 10);
            if (unique) t.GetIndexDefs().Add(Name("T_A", k), Name("A", k), platform::ixUnique);
            t.CreateTable();
            AppendRows(t, rows);
        }
    }

    // The rows, or the error's code and text.
    std::string Outcome(const std::string& sql) {
        try {
            std::string out;
            for (const Row& row : Query(sql)) {
                for (const std::string& value : row) out += value + "|";
                out += "\n";
            }
            return out;
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError) + ": " + e.what();
        }
    }

    // The map, keeping its rows or only their bookmarks, gives what the
    // index lookups give.
    void ExpectMapGivesTheLookupsOutcome(const std::string& step, const std::vector<std::string>& statements) {
        for (const std::string& sql : statements) {
            std::string looked;
            {
                KeyMapScope off(false);
                looked = Outcome(sql);
            }
            for (const bool keep : {true, false}) {
                KeyMapScope on(true, keep);
                EXPECT_EQ(Outcome(sql), looked) << step << (keep ? " (kept rows): " : " (bookmarks): ") << sql;
            }
            // Seeks turning to the map at once, and after as many seeks as
            // the inner table has rows.
            for (const int64_t perRow : {int64_t{1} << 40, int64_t{1}}) {
                KeyMapScope after(true, true, TQVNKeyMapTuning{}.MaxKeptBytes, perRow);
                EXPECT_EQ(Outcome(sql), looked) << step << " (map after seeks, " << perRow << "): " << sql;
            }
        }
    }
    void ExpectMapGivesTheLookupsOutcome(const std::string& step) {
        ExpectMapGivesTheLookupsOutcome(step, std::vector<std::string>(std::begin(kStatements), std::end(kStatements)));
    }
};

TEST_F(JoinKeyMap, GivesTheRowsOfTheIndexLookups) {
    const unsigned base = FirstJoinSeed();
    const int rounds = storagetest::SoakRounds(6, 300);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const unsigned seed = base + static_cast<unsigned>(round);
        std::mt19937 random(seed);
        FillTables(random);
        ExpectMapGivesTheLookupsOutcome("seed " + std::to_string(seed));
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

// A map of many keys grows as they come: keys spread wide (negative, past
// INTEGER's middle, repeated) in tables of hundreds of rows, each key still
// found after the map was rebuilt larger.
TEST_F(JoinKeyMap, ManyKeysAreFoundAsFewAre) {
    std::mt19937 random(23);
    FillTables(random);
    for (const int k : {2, 3, 4, 6}) {
        Rows rows;
        for (int r = 0; r < 400; ++r) {
            const int64_t a = (r % 7 == 0 ? -1 : 1) * static_cast<int64_t>(random() % 300) * (r % 5 == 0 ? 1000003 : 1);
            rows.push_back({std::to_string(k == 2 ? a % 30000 : a), std::to_string(random() % 300), "m"});
        }
        // One commit for the rows, not one per row.
        database->StartTransaction();
        AppendRows(NewTable(Name("T", k)), rows);
        database->Commit();
    }
    ExpectMapGivesTheLookupsOutcome("many keys");
    const std::string counted = Outcome("SELECT COUNT(*) FROM T4, T2, T3 WHERE A2 = B3 AND A3 = B4");
    EXPECT_NE(counted, "0|\n") << counted;
}

// Nothing of a run's map outlives the run: rows added, changed and deleted
// between runs, and a table emptied, are seen as the lookups see them.
TEST_F(JoinKeyMap, RunsAfterTheTablesChangeSeeTheChanges) {
    std::mt19937 random(11);
    FillTables(random);
    const std::string chain =
        "SELECT X1, X2, X3, X4 FROM T4, T2, T1, T3 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 ORDER BY 1, 2, 3, 4";
    const std::vector<std::string> changes = {
        "INSERT INTO T3 VALUES (1, 2, 'new'), (NULL, 1, 'nul'), (1, 0, 'zero')",
        "INSERT INTO T4 VALUES (1, 1, 'm'), (2, 1, 'n')",
        "UPDATE T3 SET A3 = 2 WHERE A3 = 1",
        "DELETE FROM T4 WHERE B4 = 2",
        "UPDATE T3 SET A3 = NULL WHERE X3 = 'new'",
        "DELETE FROM T3",
    };
    for (const std::string& change : changes) {
        {
            KeyMapScope on(true);
            Query(chain);
        }
        Query(change);
        std::string looked;
        {
            KeyMapScope off(false);
            looked = Outcome(chain);
        }
        KeyMapScope on(true);
        EXPECT_EQ(Outcome(chain), looked) << "after " << change;
    }
}

// A map whose kept rows would pass its bound keeps bookmarks only, from
// the first row or from one in the middle of the walk; either way each row
// is the row the lookups find.
TEST_F(JoinKeyMap, KeptRowsPastTheirBoundGoBackToBookmarks) {
    std::mt19937 random(5);
    FillTables(random);
    Rows rows;
    for (int r = 0; r < 60; ++r) rows.push_back({std::to_string(r % 7), std::to_string(r % 5), "b" + std::to_string(r)});
    AppendRows(NewTable("T3"), rows);
    AppendRows(NewTable("T4"), rows);
    const char* const chain =
        "SELECT X1, X2, X3, X4 FROM T4, T2, T1, T3 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 ORDER BY 1, 2, 3, 4";
    std::string looked;
    {
        KeyMapScope off(false);
        looked = Outcome(chain);
    }
    ASSERT_NE(looked, "");
    for (const int64_t bound : {int64_t{0}, int64_t{1}, int64_t{100}, int64_t{1000}, int64_t{1} << 20}) {
        KeyMapScope on(true, true, bound);
        EXPECT_EQ(Outcome(chain), looked) << "bound " << bound;
    }
}

// Kept rows carry every column as the read gives it: NULLs, texts of every
// length, numbers with fractions and MEMO values stored apart from the
// record, each read back for the row the key finds.
TEST_F(JoinKeyMap, KeptRowsGiveEveryColumnAsTheReadGivesIt) {
    const char* const kMemos[] = {"", "m", "a memo longer than any text column in these tables, stored apart"};
    std::mt19937 random(17);
    for (int k = 1; k <= 3; ++k) {
        Rows rows;
        for (int r = 0; r < 40; ++r) {
            const bool nulls = r % 6 == 5;
            rows.push_back({k == 1 ? std::to_string(r) : std::to_string(random() % 12),
                            std::to_string(random() % 12), nulls ? "" : std::string(random() % 25, 'a' + r % 26),
                            nulls ? "" : std::to_string(r) + ".25", r % 4 == 0 ? "" : kMemos[r % 3]});
        }
        const std::string a = Name("A", k), b = Name("B", k), t = Name("S", k), f = Name("F", k), m = Name("M", k);
        MakeTable(Name("C", k),
                  {{a.c_str(), platform::ftInteger, 0},
                   {b.c_str(), platform::ftInteger, 0},
                   {t.c_str(), platform::ftString, 30},
                   {f.c_str(), platform::ftFloat, 0},
                   {m.c_str(), platform::ftMemo, 0}},
                  rows);
    }
    ExpectMapGivesTheLookupsOutcome(
        "columns", {"SELECT A1, S1, S2, F2, M2, S3, F3, M3, B3 FROM C3, C1, C2 WHERE A1 = B2 AND A2 = B3 "
                    "ORDER BY 1, 2, 3, 4, 6, 7, 9",
                    "SELECT COUNT(*), MAX(S3), SUM(F3), MIN(F2) FROM C2, C3, C1 WHERE A1 = B2 AND A2 = B3",
                    "SELECT S2, COUNT(*) FROM C1, C3, C2 WHERE A1 = B2 AND A2 = B3 AND F3 > 3 GROUP BY S2"});
}

// Lookups of a unique key that turn to the map part way give the rows in the
// order the seeks give them, on tables large enough for many seeks before
// and after the turn; the next run seeks through the key index again, and
// sees rows changed in between.
TEST_F(JoinKeyMap, SeeksTurningToTheMapGiveTheSeeksRows) {
    std::mt19937 random(29);
    FillTables(random);
    Rows unique, others;
    for (int r = 0; r < 300; ++r) {
        unique.push_back({std::to_string((r * 7919) % 300), std::to_string(random() % 320), "u" + std::to_string(r)});
        others.push_back({std::to_string(random() % 320), std::to_string(random() % 320), "o" + std::to_string(r % 9)});
    }
    Query("DELETE FROM T1");
    database->StartTransaction();
    AppendRows(NewTable("T1"), unique);
    AppendRows(NewTable("T2"), others);
    AppendRows(NewTable("T4"), others);
    database->Commit();
    // No ORDER BY over all items: the rows come in the order the join makes
    // them, which the turn must not change.
    const std::vector<std::string> statements = {
        "SELECT X4, X1, X2 FROM T4, T1, T2 WHERE B4 = A1 AND B1 = A2",
        "SELECT X1, X4 FROM T4, T1 WHERE A4 = A1 ORDER BY 2",
        "SELECT COUNT(*), SUM(A1), MAX(X2) FROM T2, T1 WHERE B2 = A1",
    };
    ExpectMapGivesTheLookupsOutcome("large", statements);
    Query("UPDATE T1 SET X1 = 'changed' WHERE A1 < 150");
    Query("DELETE FROM T1 WHERE A1 > 250");
    ExpectMapGivesTheLookupsOutcome("changed", statements);
}

}  // namespace
