// Joins of up to eight tables whose lookups read an inner table once into a
// map: the map reads the table through its cursor instead of the dataset's
// moves, and must give what those moves give. A table of statements over one
// small fixture (keys with NULLs and repeats, tables with and without an
// index on their key, rows deleted and changed after they were stored, LEFT
// joins in a chain, conditions on the far tables, a table joined twice) pins
// each answer with its row order; each runs with the lookups alone, with the
// map read through the dataset, and with the map read through the cursor,
// keeping its rows or only their bookmarks, taken at once or after seeks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

struct Setting {
    const char* Name;
    bool Map;
    bool WalkCursor;
    bool KeepRows;
    // How many of the inner table's rows one seek stands for before the
    // unique-key lookups turn to the map (huge: at once).
    int64_t SeeksPerMappedRow;
    // A lookup into a table nothing reads above leaves that table alone.
    bool LeaveUnreadRows = true;
};

const Setting kSettings[] = {
    {"lookups alone", false, false, true, 4},
    {"map through the dataset", true, false, true, 4},
    {"map through the cursor", true, true, true, 4},
    {"map through the cursor, bookmarks only", true, true, false, 4},
    {"map through the cursor at once", true, true, true, int64_t{1} << 40},
    {"map through the cursor, unread rows shown", true, true, true, 4, false},
};

// The map settings for the test's span, put back however it ends.
class SettingScope {
public:
    explicit SettingScope(const Setting& S) : FSaved(QVNKeyMapTuning()) {
        TQVNKeyMapTuning& tuning = QVNKeyMapTuning();
        tuning.MapUnindexedKeys = S.Map;
        tuning.MapAfterSeeks = S.Map;
        tuning.WalkCursor = S.WalkCursor;
        tuning.KeepRows = S.KeepRows;
        tuning.SeeksPerMappedRow = S.SeeksPerMappedRow;
        tuning.LeaveUnreadRows = S.LeaveUnreadRows;
    }
    SettingScope(const SettingScope&) = delete;
    SettingScope& operator=(const SettingScope&) = delete;
    ~SettingScope() { QVNKeyMapTuning() = FSaved; }

private:
    TQVNKeyMapTuning FSaved;
};

class JoinMapWalk : public SelectFixture {
protected:
    void SetUp() override { StartUp(false); }

    // Tk(Ak, Bk, Xk); T1, T2 and T5 keep Ak under a unique index, the others
    // have no index. Each table loses a row and has one changed after its
    // rows were stored, so the stored order has gaps and a moved row.
    void MakeTables() {
        const std::vector<Rows> tables = {
            {{"1", "2", "a"}, {"2", "3", "b"}, {"3", "", "c"}, {"4", "1", "d"}, {"5", "9", "e"}, {"6", "2", "f"},
             {"7", "4", "g"}},
            {{"1", "1", "h"}, {"2", "4", "i"}, {"3", "3", "j"}, {"4", "", "k"}, {"7", "2", "l"}, {"8", "5", "m"}},
            {{"1", "1", "n"}, {"2", "2", "o"}, {"2", "5", "p"}, {"", "3", "q"}, {"4", "1", "r"}, {"6", "", "s"},
             {"3", "7", "t"}},
            {{"1", "2", "u"}, {"3", "3", "v"}, {"4", "4", "w"}, {"", "1", "x"}, {"2", "2", "y"}, {"5", "6", "z"}},
            {{"1", "4", "A"}, {"2", "1", "B"}, {"3", "3", "C"}, {"4", "2", "D"}, {"6", "6", "E"}},
            {{"1", "1", "F"}, {"1", "2", "G"}, {"2", "", "H"}, {"3", "4", "I"}, {"", "2", "J"}, {"5", "1", "K"}},
            {{"2", "1", "L"}, {"1", "1", "M"}, {"3", "2", "N"}, {"1", "3", "O"}, {"4", "", "P"}},
            {{"1", "2", "Q"}, {"2", "1", "R"}, {"", "3", "S"}, {"3", "3", "T"}, {"2", "2", "U"}, {"9", "4", "V"}},
        };
        for (size_t i = 0; i < tables.size(); ++i) {
            const std::string k = std::to_string(i + 1);
            TQVNTable& t = NewTable("T" + k);
            t.GetFieldDefs().Add("A" + k, platform::ftInteger, 0);
            t.GetFieldDefs().Add("B" + k, platform::ftInteger, 0);
            t.GetFieldDefs().Add("X" + k, platform::ftString, 10);
            if (i == 0 || i == 1 || i == 4) t.GetIndexDefs().Add("T_A" + k, "A" + k, platform::ixUnique);
            t.CreateTable();
            database->StartTransaction();
            AppendRows(t, tables[i]);
            database->Commit();
        }
        // A gap in the stored order of every table, and a row changed.
        const char* const gone = "bjqvCHNS";
        for (int k = 1; k <= 8; ++k) {
            const std::string n = std::to_string(k);
            Query("DELETE FROM T" + n + " WHERE X" + n + " = '" + gone[k - 1] + "'");
        }
        Query("UPDATE T4 SET B4 = 3 WHERE X4 = 'z'");
        Query("UPDATE T6 SET A6 = 4 WHERE X6 = 'K'");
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

    // Every setting gives Expected.
    void ExpectUnderEverySetting(const std::string& sql, const std::string& Expected) {
        for (const Setting& setting : kSettings) {
            SettingScope scope(setting);
            EXPECT_EQ(Outcome(sql), Expected) << setting.Name << ": " << sql;
        }
    }
};

struct Case {
    const char* Sql;
    const char* Expected;
};

// The chain T1-T2-...-T8 is A1 = B2, A2 = B3, ..., A7 = B8; the star joins
// B1 to the A column of every other table.
const Case kCases[] = {
    // the chain of eight, written in another order than its equalities
    {"SELECT X1, X2, X3, X4, X5, X6, X7, X8 FROM T3, T7, T1, T5, T8, T2, T6, T4 WHERE A1 = B2 AND A2 = B3 AND "
     "A3 = B4 AND A4 = B5 AND A5 = B6 AND A6 = B7 AND A7 = B8 ORDER BY 1, 2, 3, 4, 5, 6, 7, 8",
     "a|h|r|w|A|F|L|Q|\n"
     "a|h|r|w|A|F|L|U|\n"
     "a|h|r|w|A|F|M|R|\n"
     "d|i|o|u|B|G|L|Q|\n"
     "d|i|o|u|B|G|L|U|\n"
     "d|i|o|u|B|G|M|R|\n"
     "d|i|o|y|D|I|O|R|\n"},
    // the star of eight, aggregated
    {"SELECT COUNT(*), SUM(A8), MAX(B1) FROM T2, T5, T8, T3, T6, T1, T4, T7 WHERE B1 = A2 AND B1 = A3 AND "
     "B1 = A4 AND B1 = A5 AND B1 = A6 AND B1 = A7 AND B1 = A8",
     "4|4|1|\n"},
    // the star's rows
    {"SELECT X1, X3, X6, X7 FROM T7, T3, T1, T6 WHERE B1 = A3 AND B1 = A6 AND B1 = A7 ORDER BY 1, 2, 3, 4",
     "d|n|F|M|\n"
     "d|n|F|O|\n"
     "d|n|G|M|\n"
     "d|n|G|O|\n"
     "g|r|K|P|\n"},
    // no usable index on any key
    {"SELECT X3, X4, X6, X8 FROM T8, T6, T4, T3 WHERE B3 = B4 AND B4 = B6 AND B6 = B8 ORDER BY 1, 2, 3, 4",
     "n|x|F|R|\n"
     "n|x|K|R|\n"
     "o|u|G|Q|\n"
     "o|u|G|U|\n"
     "o|u|J|Q|\n"
     "o|u|J|U|\n"
     "o|y|G|Q|\n"
     "o|y|G|U|\n"
     "o|y|J|Q|\n"
     "o|y|J|U|\n"
     "r|x|F|R|\n"
     "r|x|K|R|\n"},
    // the chain from the far end, every inner key indexed
    {"SELECT X1, X2, X5 FROM T5, T1, T2 WHERE B2 = A1 AND B1 = A5 ORDER BY 1, 2, 3", "a|h|B|\n"
     "d|i|A|\n"},
    // conditions on the far tables
    {"SELECT X1, X2, X3, X4, X5 FROM T5, T4, T3, T2, T1 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND A4 = B5 AND "
     "X5 <> 'D' AND B4 > 0 ORDER BY 1, 2, 3, 4, 5",
     "a|h|r|w|A|\n"
     "d|i|o|u|B|\n"},
    {"SELECT X6, X7, X8 FROM T8, T7, T6 WHERE A6 = B7 AND A7 = B8 AND A6 + A8 > 3 ORDER BY 1, 2, 3", "I|O|R|\n"},
    // LEFT joins in the chain
    {"SELECT X1, X2, X3, X4 FROM T1 LEFT JOIN T2 ON A1 = B2, T3, T4 WHERE A3 = B1 AND A4 = B3 ORDER BY 1, 2, 3, 4",
     "a|h|o|y|\n"
     "a|h|p|z|\n"
     "d|i|n|u|\n"
     "f|<null>|o|y|\n"
     "f|<null>|p|z|\n"
     "g|<null>|r|u|\n"},
    {"SELECT X6, X7, X8, X3 FROM T6, T7 LEFT JOIN T8 ON A7 = B8, T3 WHERE A6 = B7 AND A3 = B6 ORDER BY 1, 2, 3, 4",
     "F|L|Q|n|\n"
     "F|L|U|n|\n"
     "F|M|R|n|\n"
     "G|L|Q|o|\n"
     "G|L|Q|p|\n"
     "G|L|U|o|\n"
     "G|L|U|p|\n"
     "G|M|R|o|\n"
     "G|M|R|p|\n"
     "I|O|R|r|\n"},
    // a table joined twice
    {"SELECT s.X4, t.X4, X6 FROM T4 s, T6, T4 t WHERE s.A4 = B6 AND t.B4 = A6 ORDER BY 1, 3, 2", "u|x|F|\n"
     "u|w|K|\n"
     "w|z|I|\n"
     "y|x|G|\n"},
    // ORDER BY a column's number where another column shows the same name:
    // the numbered column orders the rows
    {"SELECT s.X4, t.X4 FROM T4 s, T4 t WHERE s.A4 = t.B4 ORDER BY 2 DESC",
     "y|y|\n"
     "u|x|\n"
     "w|w|\n"
     "y|u|\n"},
    // no row meets the map's keys: the table is read again afterwards
    {"SELECT X1, X4, X8 FROM T1, T8, T4 WHERE A1 = B8 AND B4 = A8 + 100 ORDER BY 1, 2, 3", ""},
    // tables in the middle of the chain of which only the keys are read, by
    // the joins beside them and by a condition over two of them
    {"SELECT X1, X4 FROM T4, T2, T1, T3 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 ORDER BY 1, 2", "a|w|\n"
     "a|x|\n"
     "d|u|\n"
     "d|y|\n"},
    {"SELECT X1, X5 FROM T5, T3, T1, T4, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND A4 = B5 AND A2 + B4 > 3 "
     "ORDER BY 1, 2",
     "a|A|\n"
     "d|B|\n"
     "d|D|\n"},
    {"SELECT COUNT(*), MIN(A6) FROM T6, T7, T8, T2 WHERE A6 = B7 AND A7 = B8 AND A8 = B2", "7|1|\n"},
    // grouped over the lookups, the groups in their order
    {"SELECT X2, COUNT(*), SUM(A3) FROM T3, T1, T2 WHERE A1 = B2 AND A2 = B3 GROUP BY X2", "h|2|5|\n"
     "i|1|2|\n"},
    // the joins as a subquery's set
    {"SELECT X5 FROM T5 WHERE A5 IN (SELECT B1 FROM T3, T2, T1 WHERE A2 = B3 AND A1 = B2) ORDER BY 1", "A|\n"
     "B|\n"},
};

TEST_F(JoinMapWalk, EachStatementGivesItsKnownRowsUnderEverySetting) {
    MakeTables();
    for (const Case& c : kCases) ExpectUnderEverySetting(c.Sql, c.Expected);
    ExpectNoLeftovers("the cases");
}

// Rows a transaction has added, changed and deleted and not yet committed
// are the rows the map reads, as the lookups read them, and after the
// rollback the map reads the committed rows again.
TEST_F(JoinMapWalk, UncommittedChangesAreReadAsTheLookupsReadThem) {
    MakeTables();
    const char* const statements[] = {
        "SELECT X1, X2, X3, X4, X5, X6 FROM T6, T4, T2, T5, T3, T1 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND "
        "A4 = B5 AND A5 = B6 ORDER BY 1, 2, 3, 4, 5, 6",
        "SELECT COUNT(*), SUM(A8), MAX(X4) FROM T2, T8, T3, T1, T4 WHERE B1 = A2 AND B1 = A3 AND B1 = A4 AND "
        "B1 = A8",
    };
    const auto expectSettingsAgree = [&](const std::string& step) {
        for (const char* sql : statements) {
            std::string looked;
            {
                SettingScope scope(kSettings[0]);
                looked = Outcome(sql);
            }
            EXPECT_EQ(looked.find("error"), std::string::npos) << looked;
            for (const Setting& setting : kSettings) {
                SettingScope scope(setting);
                EXPECT_EQ(Outcome(sql), looked) << step << ", " << setting.Name << ": " << sql;
            }
        }
    };
    expectSettingsAgree("committed");
    const std::string committed = Outcome(statements[0]);
    database->StartTransaction();
    Query("INSERT INTO T3 VALUES (1, 1, 'n2'), (NULL, 2, 'nk'), (4, 4, 'r2')");
    Query("DELETE FROM T4 WHERE X4 = 'w'");
    Query("UPDATE T8 SET A8 = 1 WHERE X8 = 'R'");
    Query("INSERT INTO T6 VALUES (2, 1, 'H2')");
    expectSettingsAgree("uncommitted");
    EXPECT_NE(Outcome(statements[0]), committed);
    database->Rollback();
    expectSettingsAgree("rolled back");
    EXPECT_EQ(Outcome(statements[0]), committed);
}

}  // namespace
