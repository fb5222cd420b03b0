// Constant expressions evaluated by the parser and by SQLite side by side.
// The generator only writes expressions on which the two dialects agree by
// design, so any difference is a precedence, associativity or arithmetic
// fault of ours (or of the generator).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNLexer.h"
#include "tests/db/sql/ExprNodeFixture.h"

namespace {

int SoakRounds(int normal, int soak) {
    const char* value = std::getenv("QVN_STORAGE_SOAK");
    return value && std::string(value) == "1" ? soak : normal;
}

// A number as both dialects compute it: integers stay integers until a
// double meets them.
struct Number {
    bool IsInt = true;
    int64_t I = 0;
    double D = 0;
    // Over the fixture rows: the value depends on a column, and Bound is
    // the largest magnitude it can take on any row.
    bool HasColumn = false;
    double Bound = 0;
    double AsDouble() const { return IsInt ? double(I) : D; }
};

struct Generated {
    std::string Text;
    Number Value;
};

// Builds random expressions and tracks their value, so that a step that
// would divide by zero or leave the 32-bit range is not taken: SQLite gives
// NULL for a division by zero where we raise, and computes in 64 bits where
// 32-bit integers wrap.
class ExpressionGenerator {
public:
    // withColumns: leaves may also be the fixture columns I (integer) and D
    // (double), whose values lie within kColumnBound; the generator then
    // knows bounds, not values, so a column is never a divisor.
    explicit ExpressionGenerator(uint64_t seed, bool withColumns = false) : FRandom(seed), FColumns(withColumns) {}
    static constexpr double kColumnBound = 20;

    Generated Value(int depth) {
        for (;;) {
            std::optional<Generated> g = TryValue(depth);
            if (g) return *g;
        }
    }

    // A condition; its truth as 0 or 1.
    std::pair<std::string, bool> Condition(int depth) {
        int kind = Pick(depth <= 0 ? 4 : 7);
        switch (kind) {
            case 0:
            case 1: {
                static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
                int op = Pick(6);
                Generated a = Value(depth - 1), b = Value(depth - 1);
                double x = a.Value.AsDouble(), y = b.Value.AsDouble();
                bool r = op == 0 ? x == y : op == 1 ? x != y : op == 2 ? x < y : op == 3 ? x <= y : op == 4 ? x > y : x >= y;
                return {a.Text + " " + ops[op] + " " + b.Text, r};
            }
            case 2: {
                Generated a = Value(depth - 1), lo = Value(0), hi = Value(0);
                bool negated = Pick(3) == 0;
                double x = a.Value.AsDouble();
                bool r = x >= lo.Value.AsDouble() && x <= hi.Value.AsDouble();
                return {a.Text + (negated ? " NOT" : "") + " BETWEEN " + lo.Text + " AND " + hi.Text, r != negated};
            }
            case 3: {
                Generated a = Value(depth - 1);
                bool negated = Pick(3) == 0;
                std::string list;
                bool r = false;
                for (int n = 0, count = 1 + Pick(4); n < count; ++n) {
                    Generated item = Value(0);
                    if (n) list += ", ";
                    list += item.Text;
                    if (item.Value.AsDouble() == a.Value.AsDouble()) r = true;
                }
                return {a.Text + (negated ? " NOT" : "") + " IN (" + list + ")", r != negated};
            }
            case 4: {
                // One NOT only, over a parenthesised condition: our grammar
                // takes at most one NOT in a row.
                auto c = Condition(depth - 1);
                return {"NOT (" + c.first + ")", !c.second};
            }
            case 5: {
                auto a = Condition(depth - 1), b = Condition(depth - 1);
                return {"(" + a.first + ") AND (" + b.first + ")", a.second && b.second};
            }
            default: {
                // Without parentheses too, so AND binding tighter than OR is
                // checked.
                auto a = Condition(depth - 1), b = Condition(depth - 1), c = Condition(depth - 1);
                return {"(" + a.first + ") OR (" + b.first + ") AND (" + c.first + ")", a.second || (b.second && c.second)};
            }
        }
    }

private:
    int Pick(int n) { return int(FRandom() % uint64_t(n)); }

    // Doubles with exact binary fractions, so that both parsers read the
    // same value from the literal.
    Generated Leaf() {
        if (FColumns && Pick(3) == 0) {
            Number n;
            n.HasColumn = true;
            n.Bound = kColumnBound;
            n.IsInt = Pick(2) == 0;
            return {n.IsInt ? "I" : "D", n};
        }
        if (Pick(3)) {
            int v = Pick(41);
            return {std::to_string(v), {true, v, 0}};
        }
        static const char* fractions[] = {"0", "25", "5", "75"};
        int whole = Pick(20), f = Pick(4);
        double v = whole + f * 0.25;
        return {std::to_string(whole) + "." + fractions[f], {false, 0, v}};
    }

    static double Magnitude(const Number& n) { return n.HasColumn ? n.Bound : std::fabs(n.AsDouble()); }

    static bool InRange(const Number& n) {
        if (n.HasColumn) return n.Bound < (n.IsInt ? 2147483647.0 : 1e300);
        if (n.IsInt) return n.I >= INT32_MIN && n.I <= INT32_MAX;
        return std::isfinite(n.D);
    }

    std::optional<Generated> TryValue(int depth) {
        if (depth <= 0) return Leaf();
        switch (Pick(5)) {
            case 0: return Leaf();
            case 1: {
                // Unary minus on a parenthesised operand: a sign directly
                // after another would be one sign too many for our grammar,
                // and two minus signs in a row open a comment in SQLite.
                Generated a = Value(depth - 1);
                Number r = a.Value;
                if (r.HasColumn) {
                } else if (r.IsInt) {
                    r.I = -r.I;
                } else {
                    r.D = -r.D;
                }
                if (!InRange(r)) return std::nullopt;
                return Generated{"-(" + a.Text + ")", r};
            }
            case 2: return Paren(depth);
            default: {
                static const char ops[] = {'+', '-', '*', '/'};
                char op = ops[Pick(4)];
                Generated a = Value(depth - 1), b = Value(depth - 1);
                // Without parentheses the operators chain: a - b + c must
                // stay left-associative, and * must bind tighter than +.
                std::optional<Number> r = Apply(op, a.Value, b.Value);
                if (!r) return std::nullopt;
                // The right operand is parenthesised unless it is a leaf, so
                // the tracked value follows the text's grouping.
                bool leafRight = b.Text.find(' ') == std::string::npos && b.Text[0] != '-';
                bool leafLeft = a.Text.find(' ') == std::string::npos || op == '+' || op == '-';
                std::string left = leafLeft ? a.Text : "(" + a.Text + ")";
                std::string right = leafRight ? b.Text : "(" + b.Text + ")";
                return Generated{left + " " + op + " " + right, *r};
            }
        }
    }

    std::optional<Generated> Paren(int depth) {
        Generated a = Value(depth - 1);
        return Generated{"(" + a.Text + ")", a.Value};
    }

    static std::optional<Number> Apply(char op, const Number& a, const Number& b) {
        Number r;
        if (a.HasColumn || b.HasColumn) {
            if (op == '/' && (b.HasColumn || b.AsDouble() == 0)) return std::nullopt;
            r.HasColumn = true;
            r.IsInt = a.IsInt && b.IsInt;
            const double x = Magnitude(a), y = Magnitude(b);
            r.Bound = op == '*' ? x * y : op == '/' ? x / std::fabs(b.AsDouble()) : x + y;
            if (!InRange(r)) return std::nullopt;
            return r;
        }
        if (a.IsInt && b.IsInt) {
            if (op == '/' && b.I == 0) return std::nullopt;
            // Both dialects divide integers truncating toward zero.
            r.I = op == '+' ? a.I + b.I : op == '-' ? a.I - b.I : op == '*' ? a.I * b.I : a.I / b.I;
        } else {
            r.IsInt = false;
            double x = a.AsDouble(), y = b.AsDouble();
            if (op == '/' && y == 0) return std::nullopt;
            r.D = op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : x / y;
        }
        if (!InRange(r)) return std::nullopt;
        return r;
    }

    std::mt19937_64 FRandom;
    bool FColumns = false;
};

class Sqlite {
public:
    Sqlite() {
        if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    }
    ~Sqlite() { sqlite3_close(FDb); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void Exec(const std::string& sql) {
        if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(FDb));
    }

    // SELECT <expr>: the column's type and value.
    Number Select(const std::string& expr) {
        sqlite3_stmt* st = nullptr;
        std::string sql = "SELECT " + expr;
        if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(FDb));
        Number n;
        if (sqlite3_step(st) != SQLITE_ROW) {
            sqlite3_finalize(st);
            throw std::runtime_error(sql + ": no row");
        }
        int type = sqlite3_column_type(st, 0);
        if (type == SQLITE_INTEGER) {
            n.I = sqlite3_column_int64(st, 0);
        } else if (type == SQLITE_FLOAT) {
            n.IsInt = false;
            n.D = sqlite3_column_double(st, 0);
        } else {
            sqlite3_finalize(st);
            throw std::runtime_error(sql + ": neither integer nor double");
        }
        sqlite3_finalize(st);
        return n;
    }

private:
    sqlite3* FDb = nullptr;
};

// Doubles agree within one unit in the last place.
bool WithinOneUlp(double a, double b) {
    if (a == b) return true;
    return std::nextafter(a, b) == b;
}

// The value entry points stop before what follows the expression (a select
// item stops before FROM), so a part left unread would go unnoticed.
void ExpectWholeCommandRead(TQVNLexer& lexer, const std::string& text) {
    TToken token;
    lexer.GetCurrentToken(token);
    EXPECT_EQ(token.TokenType, tktNone) << text << ": stopped at '" << SQLTextToAnsi(token.Text) << "'";
}

Number OurValue(const std::string& text) {
    TQVNLexer lexer(AnsiToSQLText(text), nullptr, false);
    EXPECT_TRUE(lexer.GetNextCommand());
    TQVNExpression expr;
    expr.ParseForValueExpression(nullptr, &lexer);
    ExpectWholeCommandRead(lexer, text);
    TQVNVariant* v = expr.GetValue(false);
    Number n;
    EXPECT_FALSE(v->IsNull()) << text;
    if (v->DataType() == bftDouble) {
        n.IsInt = false;
        n.D = v->AsDouble();
    } else {
        EXPECT_TRUE(v->IsNumericDataType()) << text;
        n.I = v->AsInt64();
    }
    return n;
}

bool OurCondition(const std::string& text) {
    TQVNLexer lexer(AnsiToSQLText(text), nullptr, false);
    EXPECT_TRUE(lexer.GetNextCommand());
    TQVNExpression expr;
    expr.ParseForBooleanExpression(nullptr, &lexer);
    ExpectWholeCommandRead(lexer, text);
    return expr.GetResult();
}

void ExpectSameValue(Sqlite& peer, const std::string& text) {
    SCOPED_TRACE(text);
    Number ours, theirs = peer.Select(text);
    try {
        ours = OurValue(text);
    } catch (const EQVNException& e) {
        ADD_FAILURE() << "raised " << e.NativeError << ": " << e.Message();
        return;
    }
    ASSERT_EQ(ours.IsInt, theirs.IsInt) << "integer against double";
    if (ours.IsInt)
        EXPECT_EQ(ours.I, theirs.I);
    else
        EXPECT_TRUE(WithinOneUlp(ours.D, theirs.D)) << ours.D << " against " << theirs.D;
}

TEST(SqliteDifferential, HandPickedValuesCheckPrecedenceAndIntegerDivision) {
    Sqlite peer;
    for (const char* text : {"1 + 2 * 3", "(1 + 2) * 3", "10 - 4 - 3", "10 - (4 - 3)", "7 / 2", "-7 / 2", "7 / 2.0",
                             "7 / 2 * 2", "2 * 7 / 2", "1 - 2 + 3 * 4 / 5", "-(3) * 4", "7 / 2 + 0.5", "0.5 + 7 / 2",
                             "24 / 2 / 3", "2.5 * 4 - 1", "1 - (-(2))", "3 - 7.25 - 1"})
        ExpectSameValue(peer, text);
}

// Our sum reads the sign after + or - as the next factor's own sign, so a
// second sign there (1 - -2) is not an expression of ours; the generator
// parenthesises a negated right operand. What the value entry point makes
// of it must not pass for a value.
TEST(SqliteDifferential, SecondSignAfterPlusOrMinusIsNotReadAsAValue) {
    for (const char* text : {"1 - -(2)", "1 + -2", "1 - -2"}) {
        TQVNLexer lexer(AnsiToSQLText(text), nullptr, false);
        ASSERT_TRUE(lexer.GetNextCommand());
        TQVNExpression expr;
        try {
            expr.ParseForValueExpression(nullptr, &lexer);
        } catch (const EQVNException&) {
            continue;
        }
        TToken token;
        lexer.GetCurrentToken(token);
        EXPECT_NE(token.TokenType, tktNone) << text << " read as a whole";
    }
}

TEST(SqliteDifferential, GeneratedValues) {
    Sqlite peer;
    ExpressionGenerator gen(20261212);
    for (int n = 0, rounds = SoakRounds(300, 20000); n < rounds; ++n) {
        Generated g = gen.Value(1 + n % 4);
        ExpectSameValue(peer, g.Text);
        if (HasFailure()) return;
    }
}

TEST(SqliteDifferential, GeneratedConditions) {
    Sqlite peer;
    ExpressionGenerator gen(20261213);
    for (int n = 0, rounds = SoakRounds(300, 20000); n < rounds; ++n) {
        auto [text, expected] = gen.Condition(1 + n % 3);
        SCOPED_TRACE(text);
        Number theirs = peer.Select(text);
        ASSERT_TRUE(theirs.IsInt);
        ASSERT_EQ(theirs.I, expected ? 1 : 0) << "generator and SQLite disagree";
        bool ours = false;
        try {
            ours = OurCondition(text);
        } catch (const EQVNException& e) {
            ADD_FAILURE() << "raised " << e.NativeError << ": " << e.Message();
            return;
        }
        EXPECT_EQ(ours, expected);
        if (HasFailure()) return;
    }
}

// The same conditions over columns: the fixture rows loaded into SQLite's
// t(I, D), counted with SELECT count(*) FROM t WHERE <cond>, against our
// filter evaluated record by record over the fixture cursor. No NULL in the
// rows: NULL under NOT and NULL arithmetic are left out here.
TEST(SqliteDifferential, GeneratedConditionsOverFixtureRows) {
    Sqlite peer;
    peer.Exec("CREATE TABLE t(I INTEGER, D REAL)");
    exprtest::FixtureCursor cursor;
    std::vector<uint8_t*> records;
    std::mt19937_64 random(20261214);
    for (int n = 0; n < 40; ++n) {
        const int i = int(random() % 41) - 20;
        const double d = (int(random() % 161) - 80) * 0.25;
        uint8_t* record = cursor.NewRecord();
        cursor.SetInt(record, exprtest::fI, i);
        TQVNVariant value;
        value.SetAsDouble(d);
        cursor.Set(record, exprtest::fD, value);
        records.push_back(record);
        peer.Exec("INSERT INTO t VALUES(" + std::to_string(i) + ", " + std::to_string(d) + ")");
    }
    ExpressionGenerator gen(20261215, true);
    for (int n = 0, rounds = SoakRounds(200, 10000); n < rounds; ++n) {
        const std::string text = gen.Condition(1 + n % 3).first;
        SCOPED_TRACE(text);
        const Number theirs = peer.Select("count(*) FROM t WHERE " + text);
        int64_t ours = 0;
        try {
            TQVNExpression expr;
            expr.ParseForFilter(&cursor, text, false, false);
            for (uint8_t* record : records) {
                expr.AssignCursorBuffer(record, false);
                if (expr.GetResult()) ++ours;
            }
        } catch (const EQVNException& e) {
            ADD_FAILURE() << "raised " << e.NativeError << ": " << e.Message();
            return;
        }
        EXPECT_EQ(ours, theirs.I);
        if (HasFailure()) return;
    }
}

// Functions both dialects have, over an ASCII text column: a table of
// conditions in each dialect's spelling, counted over the same rows. LIKE is
// case-sensitive in ours, so SQLite's is made so. Texts are never empty
// (ours reads an empty text as NULL) and positions start at 1.
TEST(SqliteDifferential, FunctionsOverFixtureRows) {
    Sqlite peer;
    peer.Exec("PRAGMA case_sensitive_like = ON");
    peer.Exec("CREATE TABLE t(I INTEGER, D REAL, S TEXT)");
    exprtest::FixtureCursor cursor;
    std::vector<uint8_t*> records;
    const char* texts[] = {"abc", "ABC", "abd", "xbz", "  ab", "abcd", "b", "Abc", "a_c", "ab%"};
    for (int n = 0; n < 30; ++n) {
        const int i = (n * 7) % 23 - 11;
        const double d = (n * 5 % 17 - 8) * 0.25;
        const std::string text = texts[n % 10];
        uint8_t* record = cursor.NewRecord();
        cursor.SetInt(record, exprtest::fI, i);
        TQVNVariant value;
        value.SetAsDouble(d);
        cursor.Set(record, exprtest::fD, value);
        cursor.SetText(record, exprtest::fS, text);
        records.push_back(record);
        peer.Exec("INSERT INTO t VALUES(" + std::to_string(i) + ", " + std::to_string(d) + ", '" + text + "')");
    }
    const struct {
        const char* Ours;
        const char* Theirs;
    } rows[] = {
        {"S LIKE 'ab%'", nullptr},
        {"S LIKE '%b_'", nullptr},
        {"S LIKE 'a\\_c' ESCAPE '\\'", nullptr},
        {"S NOT LIKE '%c'", nullptr},
        {"UPPER(S) = 'ABC'", nullptr},
        {"LOWER(S) LIKE 'ab%'", nullptr},
        {"LENGTH(S) > 3", nullptr},
        {"TRIM(S) = 'ab'", nullptr},
        {"SUBSTRING(S FROM 2 FOR 2) = 'bc'", "substr(S, 2, 2) = 'bc'"},
        {"SUBSTRING(S FROM 3 FOR 5) = 'c'", "substr(S, 3, 5) = 'c'"},
        {"SUBSTRING(S FROM 2) LIKE '%c'", "substr(S, 2) LIKE '%c'"},
        {"LENGTH(SUBSTRING(S FROM 2 FOR 9)) = 2", "length(substr(S, 2, 9)) = 2"},
        {"LENGTH(UPPER(S)) + LENGTH(TRIM(S)) = 6", "length(upper(S)) + length(trim(S)) = 6"},
        {"POS('b', S) = 2", "instr(S, 'b') = 2"},
        {"POS('c', S) > 0", "instr(S, 'c') > 0"},
        {"ABS(I) > 5", nullptr},
        {"ABS(D) <= 1.25", nullptr},
        {"ABS(I - 3) * 2 BETWEEN 4 AND 10", nullptr},
        {"CASE WHEN I > 0 THEN 1 WHEN I < -5 THEN 2 ELSE 3 END = 3", nullptr},
        {"CASE I WHEN 1 THEN 'one' WHEN -4 THEN 'minus four' ELSE 'other' END = 'other'", nullptr},
        {"COALESCE(I, 0) + D > 2", nullptr},
        {"UPPER(S) IN ('ABC', 'ABD') AND I > 0", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Ours);
        const Number theirs = peer.Select(std::string("count(*) FROM t WHERE ") + (row.Theirs ? row.Theirs : row.Ours));
        int64_t ours = 0;
        try {
            TQVNExpression expr;
            expr.ParseForFilter(&cursor, row.Ours, false, false);
            for (uint8_t* record : records) {
                expr.AssignCursorBuffer(record, false);
                if (expr.GetResult()) ++ours;
            }
        } catch (const EQVNException& e) {
            ADD_FAILURE() << "raised " << e.NativeError << ": " << e.Message();
            continue;
        }
        EXPECT_EQ(ours, theirs.I);
    }
}

}  // namespace
