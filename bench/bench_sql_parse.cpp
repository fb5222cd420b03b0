// Preparing SQL statements against SQLite's prepare, on the same 10,000
// statements SELECT <item> FROM t WHERE <cond> with typical select items and
// conditions (comparisons joined by AND/OR, IN lists, LIKE, functions, CASE,
// nested parentheses down to depth 5) over an empty table t. The engine's
// prepare only keeps the text, so each side does the whole work up to the
// first row: ours through the query component (text, Prepare, Open: parse,
// names resolved against t, operators built and planned, the run ending on
// the empty table, Close), SQLite through sqlite3_prepare_v2, one
// sqlite3_step and sqlite3_finalize on a ":memory:" database. Fixed seed;
// each figure is the best of a few runs.
// Arguments: ours|peer|both, runs, then "columns" for select lists of plain
// columns only, so that results of one shape repeat from statement to
// statement (anything else keeps the mixed items).
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BestSeconds.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"

namespace {

constexpr int kCount = 10000;
constexpr int kRuns = 5;

class Maker {
public:
    std::string Item() {
        switch (Pick(8)) {
            case 0: return "A";
            case 1: return "A * 2 + " + Int();
            case 2: return "UPPER(C)";
            case 3: return "ROUND(B)";
            case 4: return "CASE WHEN A > " + Int() + " THEN 'big' ELSE 'small' END";
            case 5: return "COALESCE(C, 'none')";
            case 6: return "CAST(A AS VARCHAR(12))";
            default: return "(B - " + Int() + ") / 2.5";
        }
    }

    std::string Condition() {
        switch (Pick(8)) {
            case 0: return "NAME LIKE '" + Letter() + "%' AND CITY <> ''";
            case 1: return "A = " + Int();
            case 2: return "A >= " + Int() + " AND A < " + Int() + " OR B > " + Int() + ".5";
            case 3: {
                std::string list = Int();
                for (int n = Pick(8); n >= 0; --n) list += ", " + Int();
                return "A IN (" + list + ") AND NOT (C = 'x" + Int() + "')";
            }
            case 4: return "B BETWEEN " + Int() + ".5 AND " + Int() + ".5 AND C LIKE 'ab%c'";
            case 5: return "UPPER(C) = 'XYZ' OR LOWER(NAME) LIKE '%" + Letter() + "%'";
            case 6: return Nested(5);
            default: return "(A + 1) * 2 > " + Int() + " AND (CITY = 'Tokyo' OR CITY = 'Osaka' OR NAME IS NULL)";
        }
    }

private:
    std::string Nested(int depth) {
        if (depth == 0) return "A > " + Int();
        std::string text(1, '(');
        text += Nested(depth - 1);
        text += Pick(2) ? " AND " : " OR ";
        return text + "B < " + Int() + ")";
    }
    std::string Int() { return std::to_string(Pick(100000)); }
    std::string Letter() { return std::string(1, char('A' + Pick(26))); }
    int Pick(int n) { return int(FRandom() % uint64_t(n)); }

    std::mt19937_64 FRandom{20261212};
};

struct Statement {
    std::string Text;
};

// The engine's whole preparation of a statement: the query component is
// given the text, prepared and opened on the empty table, so the statement
// is parsed, its names resolved against the table, its operators built and
// planned, and the run ends at once. The statement is dropped afterwards,
// as SQLite's is finalized. Kept out of line so that a profile can be
// limited to it (callgrind --toggle-collect='*PrepareOurs*').
[[gnu::noinline]] void PrepareOurs(const Statement& s) {
    TQVNQuery q(nullptr);
    q.SetInMemory(true);
    q.SetSQLText(s.Text);
    q.Prepare();
    q.Open();
    q.Close();
}

// SQLite's whole preparation: compile, one step (the table is empty, so it
// ends at once) and finalize; false when it refuses the text.
bool PrepareSqlite(sqlite3* db, const Statement& s) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, s.Text.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string side = argc > 1 ? argv[1] : "both";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRuns;
    // "columns": every select list names plain columns, so results of one
    // shape repeat from statement to statement.
    const bool columnsOnly = argc > 3 && std::string(argv[3]) == "columns";
    Maker maker;
    std::vector<Statement> statements;
    statements.reserve(kCount);
    for (int n = 0; n < kCount; ++n)
        statements.push_back(Statement{"SELECT " + (columnsOnly ? std::string("A, C") : maker.Item()) + " FROM t WHERE " +
                                       maker.Condition()});

    QVNEngineStartUp();
    {
        TQVNQuery create(nullptr);
        create.SetInMemory(true);
        create.SetSQLText("CREATE TABLE t (A INTEGER, B DOUBLE, C VARCHAR(20), NAME VARCHAR(20), CITY VARCHAR(20))");
        create.ExecSQL();
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "CREATE TABLE t(A INTEGER, B REAL, C TEXT, NAME TEXT, CITY TEXT)", nullptr, nullptr, nullptr);

    // Both sides must accept every statement, or the figures compare
    // different work.
    for (const Statement& s : statements) {
        try {
            PrepareOurs(s);
        } catch (const EQVNException& e) {
            std::fprintf(stderr, "ours refused %s: %s\n", s.Text.c_str(), e.Message().c_str());
            return 1;
        }
        if (!PrepareSqlite(db, s)) {
            std::fprintf(stderr, "SQLite refused %s: %s\n", s.Text.c_str(), sqlite3_errmsg(db));
            return 1;
        }
    }

    const double ours = side == "peer" ? 0 : bench::BestSeconds(runs, [&] {
        for (const Statement& s : statements) PrepareOurs(s);
    });
    const double peer = side == "ours" ? 0 : bench::BestSeconds(runs, [&] {
        for (const Statement& s : statements) PrepareSqlite(db, s);
    });
    sqlite3_close(db);
    QVNEngineEnd();

    std::printf("statements %d\n", kCount);
    std::printf("ours prepare+open %.3f ms (%.2f us/statement)\n", ours * 1e3, ours * 1e6 / kCount);
    std::printf("sqlite prepare+step+finalize %.3f ms (%.2f us/statement)\n", peer * 1e3, peer * 1e6 / kCount);
    if (side == "both") std::printf("ratio sql-prepare-vs-sqlite %.3f\n", ours / peer);
    return 0;
}
