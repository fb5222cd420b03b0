// Parsing SQL text against SQLite's prepare, on the same 10,000 statements
// SELECT <item> FROM t WHERE <cond> with typical select items and conditions
// (comparisons joined by AND/OR, IN lists, LIKE, functions, CASE, nested
// parentheses down to depth 5). Ours: lex each statement and parse the item
// with ParseForValueExpression and the condition with
// ParseForBooleanExpression; SQLite: sqlite3_prepare_v2 then sqlite3_finalize
// of the same text on a ":memory:" database holding t. Fixed seed; each
// figure is the best of a few runs.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BestSeconds.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNLexer.h"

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
        return "(" + Nested(depth - 1) + (Pick(2) ? " AND " : " OR ") + "B < " + Int() + ")";
    }
    std::string Int() { return std::to_string(Pick(100000)); }
    std::string Letter() { return std::string(1, char('A' + Pick(26))); }
    int Pick(int n) { return int(FRandom() % uint64_t(n)); }

    std::mt19937_64 FRandom{20261212};
};

struct Statement {
    std::string Text;
    std::u16string Wide;
};

// Lexes the statement and parses its two expressions; false when either
// does not parse or leaves part of its clause unread.
bool ParseOurs(const Statement& s) {
    TQVNLexer lexer(s.Wide, nullptr, false);
    if (!lexer.GetNextCommand()) return false;
    TToken token;
    lexer.GetNextToken(token);  // past SELECT
    TQVNExpression item;
    item.ParseForValueExpression(nullptr, &lexer);
    if (item.Root() == nullptr) return false;
    lexer.GetCurrentToken(token);
    if (token.TokenType != tktReservedWord) return false;  // FROM
    lexer.GetNextToken(token);                            // t
    lexer.GetNextToken(token);                            // WHERE
    lexer.GetNextToken(token);
    TQVNExpression condition;
    condition.ParseForBooleanExpression(nullptr, &lexer);
    lexer.GetCurrentToken(token);
    return token.TokenType == tktNone;
}

}  // namespace

int main() {
    Maker maker;
    std::vector<Statement> statements;
    statements.reserve(kCount);
    for (int n = 0; n < kCount; ++n) {
        Statement s;
        s.Text = "SELECT " + maker.Item() + " FROM t WHERE " + maker.Condition();
        s.Wide = AnsiToSQLText(s.Text);
        statements.push_back(std::move(s));
    }

    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "CREATE TABLE t(A INTEGER, B REAL, C TEXT, NAME TEXT, CITY TEXT)", nullptr, nullptr, nullptr);

    // Both sides must accept every statement, or the figures compare
    // different work.
    for (const Statement& s : statements) {
        bool ok = false;
        try {
            ok = ParseOurs(s);
        } catch (const EQVNException& e) {
            std::fprintf(stderr, "ours refused %s: %s\n", s.Text.c_str(), e.Message().c_str());
            return 1;
        }
        if (!ok) {
            std::fprintf(stderr, "ours left part of %s unread\n", s.Text.c_str());
            return 1;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, s.Text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "SQLite refused %s: %s\n", s.Text.c_str(), sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_finalize(st);
    }

    const double ours = bench::BestSeconds(kRuns, [&] {
        for (const Statement& s : statements) ParseOurs(s);
    });
    const double peer = bench::BestSeconds(kRuns, [&] {
        for (const Statement& s : statements) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, s.Text.c_str(), -1, &st, nullptr);
            sqlite3_finalize(st);
        }
    });
    sqlite3_close(db);

    std::printf("statements %d\n", kCount);
    std::printf("ours lex+parse %.3f ms (%.2f us/statement)\n", ours * 1e3, ours * 1e6 / kCount);
    std::printf("sqlite prepare+finalize %.3f ms (%.2f us/statement)\n", peer * 1e3, peer * 1e6 / kCount);
    std::printf("ratio sql-parse-vs-sqlite-prepare %.3f\n", ours / peer);
    return 0;
}
