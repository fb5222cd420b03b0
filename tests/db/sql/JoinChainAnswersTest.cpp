// Joins of several tables: what each shows and in which order must not
// depend on which columns the joins inside keep for themselves, or on when
// the unique-key lookups turn to a map of the inner table. A table of
// statements over one small fixture (keys with NULLs, tables with and
// without an index on their key, LEFT joins in a chain, conditions on the
// far tables) pins each answer with its column names and row order; larger
// tables then compare the map taken at once, after reckoning, with the
// lookups that wait their turn and with the seeks alone.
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

// The lookup settings for the test's span, put back however it ends.
class LookupScope {
public:
    LookupScope(bool MapAfterSeeks, int64_t ReckonAfterSeeks) : FSaved(QVNKeyMapTuning()) {
        QVNKeyMapTuning().MapAfterSeeks = MapAfterSeeks;
        QVNKeyMapTuning().ReckonAfterSeeks = ReckonAfterSeeks;
    }
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;
    ~LookupScope() { QVNKeyMapTuning() = FSaved; }

private:
    TQVNKeyMapTuning FSaved;
};

class JoinChainAnswers : public SelectFixture {
protected:
    void SetUp() override { StartUp(false); }

    // Tk(Ak, Bk, Xk); T1, T2 and T5 keep Ak under a unique index.
    void MakeTables(const std::vector<Rows>& Tables) {
        for (size_t i = 0; i < Tables.size(); ++i) {
            const std::string k = std::to_string(i + 1);
            TQVNTable& t = NewTable("T" + k);
            t.GetFieldDefs().Add("A" + k, platform::ftInteger, 0);
            t.GetFieldDefs().Add("B" + k, platform::ftInteger, 0);
            t.GetFieldDefs().Add("X" + k, platform::ftString, 10);
            if (i == 0 || i == 1 || i == 4) t.GetIndexDefs().Add("T_A" + k, "A" + k, platform::ixUnique);
            t.CreateTable();
            // One commit for a table's rows, not one per row.
            database->StartTransaction();
            AppendRows(t, Tables[i]);
            database->Commit();
        }
    }

    // The column names, then the rows, or the error's code and text.
    std::string Outcome(const std::string& sql, bool RequestLive = false) {
        try {
            const Rows rows = Query(sql, RequestLive);
            std::string out;
            // A computed column's name is made anew each run.
            for (const std::string& name : ResultNames()) out += (name.rfind("Expr{", 0) == 0 ? "Expr" : name) + ",";
            out += "\n";
            for (const Row& row : rows) {
                for (const std::string& value : row) out += value + "|";
                out += "\n";
            }
            return out;
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError) + ": " + e.what();
        }
    }
};

struct Case {
    const char* Sql;
    const char* Expected;
    bool RequestLive = false;
};

// The chain T1-T2-T3-T4-T5 is A1 = B2, A2 = B3, A3 = B4, A4 = B5.
const Case kCases[] = {
    // the chain written in another order than its equalities
    {"SELECT X1, X2, X3, X4, X5 FROM T3, T5, T1, T4, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND A4 = B5 "
     "ORDER BY 1, 2, 3, 4, 5",
     "X1,X2,X3,X4,X5,\n"
     "a|g|p|t|w|\n"
     "d|h|m|r|x|\n"
     "d|h|m|v|z|\n"},
    // every column, in FROM order
    {"SELECT * FROM T3, T5, T1, T4, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND A4 = B5 ORDER BY X1, X2, X3, X4",
     "A3,B3,X3,A5,B5,X5,A1,B1,X1,A4,B4,X4,A2,B2,X2,\n"
     "4|1|p|1|4|w|1|2|a|4|4|t|1|1|g|\n"
     "2|2|m|2|1|x|4|1|d|1|2|r|2|4|h|\n"
     "2|2|m|4|2|z|4|1|d|2|2|v|2|4|h|\n"},
    // no column read above the joins
    {"SELECT COUNT(*) FROM T3, T5, T1, T4, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = B4",
     "Expr,\n"
     "16|\n"},
    // sorted on an inner join's key that is not shown
    {"SELECT X1, X4 FROM T4, T1, T3, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 ORDER BY B3 DESC, X1, X4",
     "X1,X4,\n"
     "d|r|\n"
     "d|v|\n"
     "a|t|\n"
     "a|u|\n"},
    // inner joins' keys shown, grouped on and made distinct
    {"SELECT B2, A2 FROM T3, T1, T2 WHERE A1 = B2 AND A2 = B3 ORDER BY 1, 2",
     "B2,A2,\n"
     "1|1|\n"
     "1|1|\n"
     "3|3|\n"
     "4|2|\n"},
    {"SELECT A2, B3, COUNT(*) FROM T1, T2, T3 WHERE A1 = B2 AND A2 = B3 GROUP BY A2, B3",
     "A2,B3,Expr,\n"
     "1|1|2|\n"
     "2|2|1|\n"
     "3|3|1|\n"},
    {"SELECT DISTINCT B3 FROM T1, T2, T3 WHERE A1 = B2 AND A2 = B3 ORDER BY 1",
     "B3,\n"
     "1|\n"
     "2|\n"
     "3|\n"},
    // a condition over keys of three joins, and one on the far table
    {"SELECT X1, X4 FROM T4, T1, T3, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND A1 + B3 + A4 > 3 ORDER BY 1, 2",
     "X1,X4,\n"
     "a|t|\n"
     "d|r|\n"
     "d|v|\n"},
    {"SELECT X1, X2, X3, X4 FROM T4, T3, T2, T1 WHERE A1 = B2 AND A2 = B3 AND A3 = B4 AND X4 = 'v' ORDER BY 1, 2, 3",
     "X1,X2,X3,X4,\n"
     "d|h|m|v|\n"},
    // the FROM order kept: rows in the order the joins give them
    {"SELECT X1, X2, X3 FROM T1, T2, T3 WHERE A1 = B2 AND A2 = B3",
     "X1,X2,X3,\n"
     "a|g|l|\n"
     "a|g|p|\n"
     "d|h|m|\n"
     "c|i|o|\n"},
    {"SELECT X3, X2, X1 FROM T3, T2, T1 WHERE A1 = B2 AND A2 = B3",
     "X3,X2,X1,\n"
     "l|g|a|\n"
     "p|g|a|\n"
     "o|i|c|\n"
     "m|h|d|\n"},
    // no index on any key
    {"SELECT X1, X3, X4 FROM T4, T1, T3 WHERE B1 = B3 AND B3 = B4 ORDER BY 1, 2, 3",
     "X1,X3,X4,\n"
     "a|m|r|\n"
     "a|m|v|\n"
     "b|o|s|\n"
     "d|l|u|\n"
     "d|p|u|\n"
     "f|m|r|\n"
     "f|m|v|\n"},
    // LEFT joins in the chain, one beside inner joins with a condition on
    // the far table, and one whose far table must be missing
    {"SELECT X1, X2, X3 FROM T1 LEFT JOIN T2 ON A1 = B2 LEFT JOIN T3 ON A2 = B3 ORDER BY 1, 2, 3",
     "X1,X2,X3,\n"
     "a|g|l|\n"
     "a|g|p|\n"
     "b|k|<null>|\n"
     "c|i|o|\n"
     "d|h|m|\n"
     "e|<null>|<null>|\n"
     "f|<null>|<null>|\n"},
    {"SELECT X1, X2, X3, X4 FROM T1 LEFT JOIN T2 ON A1 = B2, T3, T4 WHERE A3 = B1 AND A4 = B3 AND X4 <> 's' "
     "ORDER BY 1, 2, 3, 4",
     "X1,X2,X3,X4,\n"
     "a|g|m|v|\n"
     "d|h|l|r|\n"
     "f|<null>|m|v|\n"},
    {"SELECT X1, X2, X3 FROM T1 LEFT JOIN T2 ON A1 = B2 LEFT JOIN T3 ON A2 = B3 WHERE X3 IS NULL ORDER BY 1, 2",
     "X1,X2,X3,\n"
     "b|k|<null>|\n"
     "e|<null>|<null>|\n"
     "f|<null>|<null>|\n"},
    // a star with aggregates
    {"SELECT COUNT(*), SUM(A5), MAX(B1) FROM T2, T5, T1 WHERE B1 = A2 AND B1 = A5",
     "Expr,Expr,Expr,\n"
     "4|8|3|\n"},
    // the joins inside a query in FROM and inside subqueries
    {"SELECT d.B2, X3 FROM (SELECT A1, B2 FROM T1, T2 WHERE A1 = B2) d, T3 WHERE d.B2 = A3 ORDER BY 1, 2",
     "B2,X3,\n"
     "1|l|\n"
     "2|m|\n"
     "2|n|\n"
     "4|p|\n"},
    {"SELECT X5 FROM T5 WHERE EXISTS (SELECT * FROM T1, T2, T3 WHERE A1 = B2 AND A2 = B3 AND B3 = T5.B5) ORDER BY 1",
     "X5,\n"
     "x|\n"
     "y|\n"
     "z|\n"},
    {"SELECT X1 FROM T1 WHERE A1 IN (SELECT B2 FROM T2, T3, T4 WHERE A2 = B3 AND A3 = B4) ORDER BY 1",
     "X1,\n"
     "a|\n"
     "d|\n"},
    // a table joined with itself: its columns named apart
    {"SELECT * FROM T4 s, T4 t WHERE s.A4 = t.B4",
     "A4,B4,X4,A4_1,B4_1,X4_1,\n"
     "1|2|r|<null>|1|u|\n"
     "2|2|v|1|2|r|\n"
     "2|2|v|2|2|v|\n"
     "3|3|s|3|3|s|\n"
     "4|4|t|4|4|t|\n"},
    {"SELECT * FROM T3, T4 s, T4 t WHERE A3 = s.B4 AND s.A4 = t.B4",
     "A3,B3,X3,A4,B4,X4,A4_1,B4_1,X4_1,\n"
     "2|2|m|1|2|r|<null>|1|u|\n"
     "2|5|n|1|2|r|<null>|1|u|\n"
     "2|2|m|2|2|v|1|2|r|\n"
     "2|5|n|2|2|v|1|2|r|\n"
     "2|2|m|2|2|v|2|2|v|\n"
     "2|5|n|2|2|v|2|2|v|\n"
     "4|1|p|4|4|t|4|4|t|\n"},
    // asked for live
    {"SELECT X1, X2, X3 FROM T3, T1, T2 WHERE A1 = B2 AND A2 = B3 ORDER BY 1, 2, 3",
     "X1,X2,X3,\n"
     "a|g|l|\n"
     "a|g|p|\n"
     "c|i|o|\n"
     "d|h|m|\n", true},
    {"SELECT * FROM T1, T2 WHERE A1 = B2",
     "A1,B1,X1,A2,B2,X2,\n"
     "1|2|a|1|1|g|\n"
     "2|3|b|7|2|k|\n"
     "3|<null>|c|3|3|i|\n"
     "4|1|d|2|4|h|\n", true},
};

TEST_F(JoinChainAnswers, EachStatementGivesItsKnownRowsInTheirOrder) {
    MakeTables({
        {{"1", "2", "a"}, {"2", "3", "b"}, {"3", "", "c"}, {"4", "1", "d"}, {"5", "9", "e"}, {"6", "2", "f"}},
        {{"1", "1", "g"}, {"2", "4", "h"}, {"3", "3", "i"}, {"4", "", "j"}, {"7", "2", "k"}},
        {{"1", "1", "l"}, {"2", "2", "m"}, {"2", "5", "n"}, {"", "3", "o"}, {"4", "1", "p"}, {"6", "", "q"}},
        {{"1", "2", "r"}, {"3", "3", "s"}, {"4", "4", "t"}, {"", "1", "u"}, {"2", "2", "v"}},
        {{"1", "4", "w"}, {"2", "1", "x"}, {"3", "3", "y"}, {"4", "2", "z"}},
    });
    for (const Case& c : kCases) EXPECT_EQ(Outcome(c.Sql, c.RequestLive), c.Expected) << c.Sql;
    ExpectNoLeftovers("the cases");
}

// Tables of some hundreds of rows, so that the lookups of a unique key seek
// long enough to reckon: the map they then take at once must give the rows
// the seeks give, in their order, whether the reckoning finds the outer
// rows many (a chain whose keys mostly meet), few (a driving table whose
// keys mostly miss) or cannot reckon at all (a filtered driving table).
TEST_F(JoinChainAnswers, TheMapTakenAtOnceGivesTheRowsOfTheSeeks) {
    std::mt19937 random(69);
    std::vector<Rows> tables(5);
    for (size_t k = 0; k < tables.size(); ++k) {
        for (int r = 1; r <= 300; ++r) {
            // T4's keys mostly miss every other table's.
            const int64_t range = k == 3 ? 3000 : 330;
            const std::string b = random() % 20 == 0 ? "" : std::to_string(random() % range);
            const std::string a = k == 2 && r % 7 == 0 ? "" : std::to_string(k == 2 ? r % 290 : r);
            tables[k].push_back({a, b, std::string(1, static_cast<char>('a' + random() % 6))});
        }
    }
    MakeTables(tables);
    const char* const statements[] = {
        "SELECT X3, X2, X1, X5 FROM T3, T2, T1, T5 WHERE A2 = B3 AND A1 = B2 AND A5 = B1 ORDER BY 1, 2, 3, 4",
        "SELECT X3, X2, X1, X5, A3, A2, A1, A5 FROM T3, T2, T1, T5 WHERE A2 = B3 AND A1 = B2 AND A5 = B1 "
        "ORDER BY 1, 2, 3, 4, 5, 6, 7, 8",
        "SELECT COUNT(*), SUM(A5), MAX(B3), MIN(A1) FROM T3, T1, T2, T5 WHERE B3 = A1 AND B3 = A2 AND B3 = A5",
        "SELECT X3, X2, X1, A3 FROM T3, T2, T1 WHERE A2 = B3 AND A1 = B2 AND X3 <> 'c' ORDER BY 1, 2, 3, 4",
        "SELECT X4, X2, X1, A4 FROM T4, T2, T1 WHERE A2 = B4 AND A1 = B2 ORDER BY 1, 2, 3, 4",
        "SELECT X3, X4, X2, X1, A3 FROM T3 LEFT JOIN T4 ON A4 = B3, T2, T1 WHERE A2 = B3 AND A1 = B2 "
        "ORDER BY 1, 2, 3, 4, 5",
        "SELECT X5, COUNT(*), SUM(A3) FROM T3, T2, T1, T5 WHERE A2 = B3 AND A1 = B2 AND A5 = B1 GROUP BY X5",
        "SELECT X5, A5 FROM T5 WHERE A5 IN (SELECT B1 FROM T3, T2, T1 WHERE A2 = B3 AND A1 = B2) ORDER BY 1, 2",
        "SELECT X3, X2, X1 FROM T3, T2, T1 WHERE A2 = B3 AND A1 = B2",
    };
    for (const char* sql : statements) {
        std::string seeks;
        {
            LookupScope off(false, 0);
            seeks = Outcome(sql);
        }
        EXPECT_EQ(seeks.find("error"), std::string::npos) << seeks;
        for (const int64_t reckonAfter : {int64_t{0}, int64_t{1}, int64_t{16}}) {
            LookupScope on(true, reckonAfter);
            EXPECT_EQ(Outcome(sql), seeks) << "reckoned after " << reckonAfter << " seeks: " << sql;
        }
    }
    ExpectNoLeftovers("the lookups");
}

}  // namespace
