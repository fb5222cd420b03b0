// Which rows a WHERE clause gives must not depend on whether an index
// served it. Each condition is read from a table with indexes on every
// column it names and from a twin holding the same rows without any index,
// through a query prepared once and run for many parameter values (the
// rerun path), and through a query made afresh for each value. Between the
// two tables only the index questions differ: which comparison a column
// key serves, on which side the column stands, BETWEEN split into bounds,
// several bounds of one index merged (into nothing, at times), UPPER on a
// case-blind index, IS NULL, and values of other types than the column's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

struct Setting {
    const char* Name;
    bool MultiUser;
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.Name; }

// A parameter's value: integer, float, text or NULL.
struct Value {
    char Kind;  // 'i', 'f', 's', 'n'
    double Number;
    const char* Text;
};

Value I(int Number) { return {'i', static_cast<double>(Number), ""}; }
Value F(double Number) { return {'f', Number, ""}; }
Value S(const char* Text) { return {'s', 0, Text}; }
Value N() { return {'n', 0, ""}; }

std::string Describe(const Value& value) {
    switch (value.Kind) {
        case 'i': return std::to_string(static_cast<long long>(value.Number));
        case 'f': return std::to_string(value.Number) + "f";
        case 's': return std::string("'") + value.Text + "'";
        default: return "NULL";
    }
}

void Set(platform::Param& param, const Value& value) {
    switch (value.Kind) {
        case 'i': param.SetAsInteger(static_cast<int32_t>(value.Number)); break;
        case 'f': param.SetAsFloat(value.Number); break;
        case 's': param.SetAsString(value.Text); break;
        default: param.Clear(); break;
    }
}

// A condition over k's columns with parameters :a, :b, :c, and the values
// each run binds to them in turn.
struct Shape {
    const char* Where;
    std::vector<std::vector<Value>> Runs;
};

// Integer keys, some absent and some past either end of the rows.
std::vector<std::vector<Value>> Keys() { return {{I(7)}, {I(0)}, {I(40)}, {I(-3)}, {I(1000)}, {I(21)}, {I(7)}}; }

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        // The unique key, the column on either side.
        {"id = :a", Keys()},
        {":a = id", Keys()},
        {"id <> :a", Keys()},
        {"id > :a", Keys()},
        {":a < id", Keys()},
        {"id >= :a", Keys()},
        {"id < :a", Keys()},
        {":a >= id", Keys()},
        // Bounds of one index merged: overlapping, touching, apart, equal.
        {"id >= :a AND id <= :b", {{I(5), I(9)}, {I(9), I(5)}, {I(7), I(7)}, {I(-5), I(100)}, {I(30), I(35)}}},
        {"id BETWEEN :a AND :b", {{I(5), I(9)}, {I(9), I(5)}, {I(7), I(7)}, {I(-5), I(100)}}},
        {"id NOT BETWEEN :a AND :b", {{I(5), I(30)}, {I(9), I(5)}}},
        {"id = :a AND id = :b", {{I(7), I(7)}, {I(7), I(8)}, {I(8), I(7)}}},
        {"id > :a AND id < :b AND id = :c", {{I(3), I(9), I(5)}, {I(3), I(9), I(9)}, {I(3), I(9), I(2)}}},
        {"id >= :a AND id >= :b AND id < :c", {{I(3), I(6), I(9)}, {I(6), I(3), I(9)}, {I(9), I(3), I(6)}}},
        // Two indexes, and one condition no index can serve.
        {"g = :a AND id < :b", {{I(2), I(20)}, {I(0), I(5)}, {I(9), I(40)}}},
        {"g = :a OR id = :b", {{I(2), I(20)}, {I(0), I(5)}}},
        {"x < :a AND g >= :b", {{F(2.5), I(1)}, {F(-1.0), I(0)}, {F(10.0), I(3)}}},
        // Values of another type than the column's.
        {"id = :a", {{S("7")}, {F(7.0)}, {F(7.5)}, {S("x")}, {F(3e10)}, {I(7)}}},
        {"id > :a", {{F(6.5)}, {S("30")}, {F(-3e10)}}},
        {"x = :a", {{I(2)}, {F(2.0)}, {S("2")}}},
        // NULL, never of another type before (see the disabled test below).
        {"id = :a", {{N()}, {I(7)}, {N()}}},
        {"g >= :a AND id < :b", {{N(), I(9)}, {I(2), N()}, {I(2), I(9)}}},
        {"s = :a", {{S("b7")}, {I(7)}, {S("B7")}}},
        // Case-blind text: UPPER and LOWER against a NOCASE index.
        {"UPPER(c) = :a", {{S("C7")}, {S("c7")}, {S("Q")}}},
        {"LOWER(c) = :a", {{S("c7")}, {S("C7")}}},
        {"c = :a", {{S("c7")}, {S("C7")}}},
        {"c > :a AND c < :b", {{S("C1"), S("c3")}, {S("c3"), S("C1")}}},
        // UPPER or LOWER against another column: no index serves it, and
        // asking the indexes must not make the comparison case-blind.
        {"UPPER(c) = c", {{}}},
        {"UPPER(c) = LOWER(c) AND id < :a", {{I(30)}}},
        {"c = LOWER(c) AND g = :a", {{I(1)}, {I(2)}}},
        // Null tests beside a bound.
        {"s IS NULL AND id < :a", {{I(30)}, {I(3)}}},
        {"s IS NOT NULL AND id >= :a", {{I(30)}, {I(3)}}},
    };
    return shapes;
}

class ScanConditionShapes : public ddltest::DDLFixture, public ::testing::WithParamInterface<Setting> {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        database->SetMultiUser(GetParam().MultiUser);
        Exec("CREATE TABLE k (id INTEGER, g INTEGER, x DOUBLE, s VARCHAR(10), c VARCHAR(10), PRIMARY KEY (id))");
        Exec("CREATE INDEX kg ON k (g)");
        Exec("CREATE INDEX kx ON k (x)");
        Exec("CREATE INDEX ks ON k (s)");
        Exec("CREATE INDEX kc ON k (c NOCASE)");
        Exec("CREATE TABLE plain (id INTEGER, g INTEGER, x DOUBLE, s VARCHAR(10), c VARCHAR(10))");
        for (int i = 1; i <= 36; ++i) {
            if (i % 6 == 0) continue;
            const std::string n = std::to_string(i);
            const std::string s = i % 5 == 0 ? "NULL" : "'b" + n + "'";
            const std::string c = std::string("'") + (i % 2 ? "c" : "C") + n + "'";
            const std::string row = "(" + n + ", " + std::to_string(i % 4) + ", " + std::to_string(i * 0.5) + ", " +
                                    s + ", " + c + ")";
            Exec("INSERT INTO k VALUES " + row);
            Exec("INSERT INTO plain VALUES " + row);
        }
    }

    static std::unique_ptr<TQVNQuery> Query(const std::string& table, const Shape& shape) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName("DB");
        query->SetSQLText("SELECT * FROM " + table + " WHERE " + shape.Where);
        return query;
    }

    static void Bind(TQVNQuery& query, const std::vector<Value>& values) {
        for (int i = 0; i < query.ParamCount(); ++i) {
            platform::Param& param = query.Params().Items(i);
            const size_t no = static_cast<size_t>(param.Name()[0] - 'a');
            ASSERT_LT(no, values.size()) << param.Name();
            Set(param, values[no]);
        }
    }

    // The rows in the order of their text, or the error's code and message.
    static std::string Rows(TQVNQuery& query) {
        std::vector<std::string> rows;
        try {
            query.Open();
            for (; !query.Eof(); query.Next()) {
                std::string row;
                for (int i = 0; i < query.FieldCount(); ++i) {
                    platform::Field& field = query.Fields(i);
                    row += (i == 0 ? "" : "|") + (field.IsNull() ? std::string("<null>") : field.AsString());
                }
                rows.push_back(row);
            }
            query.Close();
        } catch (const EQVNException& e) {
            query.Close();
            return "error " + std::to_string(e.NativeError) + " " + e.what();
        }
        std::sort(rows.begin(), rows.end());
        std::string out;
        for (const std::string& row : rows) out += row + ";";
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Settings, ScanConditionShapes,
                         ::testing::Values(Setting{"SingleUser", false}, Setting{"MultiUser", true}),
                         [](const ::testing::TestParamInfo<Setting>& info) { return info.param.Name; });

// Every shape: the indexed table, prepared once and run for each value, the
// same table through a query made for that value, and the table without an
// index all give the same rows or fail alike.
TEST_P(ScanConditionShapes, IndexedRerunsFreshRunsAndThePlainTwinAgree) {
    int32_t nonEmpty = 0, empty = 0;
    for (const Shape& shape : Shapes()) {
        std::unique_ptr<TQVNQuery> prepared = Query("k", shape);
        prepared->Prepare();
        for (const std::vector<Value>& values : shape.Runs) {
            std::string bound;
            for (const Value& value : values) bound += " " + Describe(value);
            SCOPED_TRACE(std::string(shape.Where) + " with" + bound);
            Bind(*prepared, values);
            const std::string rerun = Rows(*prepared);
            std::unique_ptr<TQVNQuery> fresh = Query("k", shape);
            Bind(*fresh, values);
            std::unique_ptr<TQVNQuery> plain = Query("plain", shape);
            Bind(*plain, values);
            EXPECT_EQ(rerun, Rows(*fresh));
            EXPECT_EQ(rerun, Rows(*plain));
            (rerun.empty() ? empty : nonEmpty) += 1;
        }
    }
    // The values reach rows and miss them both.
    EXPECT_GT(nonEmpty, 20);
    EXPECT_GT(empty, 10);
}

// A rerun after the rows under its key changed, were deleted and came back,
// and after the index it used went and came back, reads what is there now.
TEST_P(ScanConditionShapes, RerunsFollowChangedRowsAndIndexes) {
    const Shape lookup{"id = :a", {}};
    const Shape range{"id >= :a AND id <= :b", {}};
    std::unique_ptr<TQVNQuery> one = Query("k", lookup);
    std::unique_ptr<TQVNQuery> some = Query("k", range);
    one->Prepare();
    some->Prepare();
    const auto expectBoth = [&](const std::string& step, const std::string& row, const std::string& rows) {
        SCOPED_TRACE(step);
        Bind(*one, {I(7)});
        EXPECT_EQ(Rows(*one), row);
        Bind(*some, {I(7), I(9)});
        EXPECT_EQ(Rows(*some), rows);
    };
    expectBoth("first", "7|3|3.5|b7|c7;", "7|3|3.5|b7|c7;8|0|4|b8|C8;9|1|4.5|b9|c9;");
    Exec("UPDATE k SET id = 70 WHERE id = 7");
    expectBoth("moved away", "", "8|0|4|b8|C8;9|1|4.5|b9|c9;");
    Exec("UPDATE k SET id = 7, s = 'new' WHERE id = 70");
    expectBoth("moved back", "7|3|3.5|new|c7;", "7|3|3.5|new|c7;8|0|4|b8|C8;9|1|4.5|b9|c9;");
    Exec("DELETE FROM k WHERE id = 8");
    expectBoth("deleted", "7|3|3.5|new|c7;", "7|3|3.5|new|c7;9|1|4.5|b9|c9;");
    Exec("DROP INDEX k.kg");
    expectBoth("an index gone", "7|3|3.5|new|c7;", "7|3|3.5|new|c7;9|1|4.5|b9|c9;");
    // Made again with other columns and no key: a key held twice.
    Exec("DROP TABLE k");
    Exec("CREATE TABLE k (s VARCHAR(10), id INTEGER)");
    Exec("INSERT INTO k VALUES ('one', 7), ('two', 7), ('three', 9)");
    expectBoth("made again", "one|7;two|7;", "one|7;three|9;two|7;");
}

// A NULL parameter is the NULL literal with the parameter's type. Untyped
// or integer, it is the NULL keyword and the comparison is three-valued: no
// row. Typed as text it is the empty string, so "s = :a" asks for the NULL
// rows; a column against a NULL of another type compares two-valued, NULL
// below every value. Each case must give what the same condition written
// out gives, with or without an index.
TEST_P(ScanConditionShapes, ATypedNullParameterFollowsTheNullRulesOfItsType) {
    struct Case {
        const char* Where;
        const char* Type;
        const char* Written;
    };
    const Case cases[] = {
        {"id > :a", "none", "id > NULL"},      {"id > :a", "integer", "id > NULL"},
        {"id > :a", "text", "id IS NOT NULL"}, {"id > :a", "float", "id IS NOT NULL"},
        {"g > :a", "text", "g IS NOT NULL"},   {"g > :a", "float", "g IS NOT NULL"},
        {"s = :a", "none", "s = NULL"},        {"s = :a", "text", "s IS NULL"},
        {"s = :a", "float", "s IS NULL"},      {"s <> :a", "text", "s IS NOT NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Where) + " with a NULL of type " + c.Type);
        const std::string expected = Rows(*Query("plain", Shape{c.Written, {}}));
        for (const char* table : {"k", "plain"}) {
            std::unique_ptr<TQVNQuery> query = Query(table, Shape{c.Where, {}});
            platform::Param& param = query->Params().Items(0);
            if (c.Type[0] == 't') param.SetAsString("x");
            if (c.Type[0] == 'f') param.SetAsFloat(1.5);
            if (c.Type[0] == 'i') param.SetAsInteger(1);
            param.Clear();
            EXPECT_EQ(Rows(*query), expected) << table;
        }
    }
}

// A key of many columns: its scan takes over as many nodes of the WHERE
// tree as it has columns, and must give each back after the scan. The
// prepared rerun, a fresh query and the plain twin must agree run after run,
// the bound on the last column included.
TEST_P(ScanConditionShapes, AKeyOfManyColumnsGivesEveryNodeBackAfterEachScan) {
    const char* const columns = "a, b, c, d, e, f, g, h, i";
    Exec(std::string("CREATE TABLE wide (id INTEGER, ") +
         "a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER, f INTEGER, g INTEGER, h INTEGER, i INTEGER)");
    Exec(std::string("CREATE INDEX wall ON wide (") + columns + ")");
    Exec(std::string("CREATE TABLE wideplain (id INTEGER, ") +
         "a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER, f INTEGER, g INTEGER, h INTEGER, i INTEGER)");
    for (int n = 1; n <= 24; ++n) {
        std::string row = "(" + std::to_string(n);
        for (int k = 0; k < 8; ++k) row += ", " + std::to_string(k == 7 ? n % 3 : n % 2);
        row += ", " + std::to_string(n) + ")";
        Exec("INSERT INTO wide VALUES " + row);
        Exec("INSERT INTO wideplain VALUES " + row);
    }
    const std::string equal8 = "a = :a AND b = :b AND c = :c AND d = :d AND e = :e AND f = :f AND g = :g AND h = :h";
    const auto values = [](int Odd, int Third, int Last) {
        std::vector<Value> v(8, I(Odd));
        v[7] = I(Third);
        v.push_back(I(Last));
        return v;
    };
    const Shape shapes[] = {
        {"i = :i", {}},
        {"i >= :i", {}},
        {"i < :i", {}},
    };
    for (const Shape& last : shapes) {
        const std::string where = equal8 + " AND " + last.Where;
        for (const char* table : {"wide", "wideplain"}) {
            auto prepared = std::make_unique<TQVNQuery>(nullptr);
            prepared->SetDatabaseName("DB");
            prepared->SetSQLText(std::string("SELECT id FROM ") + table + " WHERE " + where);
            prepared->Prepare();
            for (const std::vector<Value>& run :
                 {values(1, 1, 7), values(0, 2, 14), values(1, 0, 9), values(1, 1, 7), values(0, 1, 30)}) {
                SCOPED_TRACE(where + " on " + table + " with " + Describe(run[0]) + ", " + Describe(run[7]) +
                             ", " + Describe(run[8]));
                Bind(*prepared, run);
                auto fresh = std::make_unique<TQVNQuery>(nullptr);
                fresh->SetDatabaseName("DB");
                fresh->SetSQLText(std::string("SELECT id FROM wideplain WHERE ") + where);
                Bind(*fresh, run);
                EXPECT_EQ(Rows(*prepared), Rows(*fresh));
            }
        }
    }
}

// An equality on the only column of a unique key finds one row at most and
// stops there; an equality on one column of a key of several, or of a key
// that is not unique, must find every row that has the value.
TEST_P(ScanConditionShapes, OnlyTheWholeOfAOneColumnUniqueKeyStopsAtTheFirstRow) {
    struct Case {
        const char* Index;
        const char* Where;
    };
    const Case cases[] = {
        {"CREATE UNIQUE INDEX pair ON keyed (a, b)", "a = :a"},
        {"CREATE UNIQUE INDEX pair ON keyed (a, b)", "b = :a"},
        {"CREATE UNIQUE INDEX pair ON keyed (b, a)", "a = :a"},
        {"CREATE INDEX single ON keyed (a)", "a = :a"},
        {"CREATE UNIQUE INDEX single ON keyed (id)", "id = :a"},
        {"CREATE UNIQUE INDEX single ON keyed (ID)", "id = :a AND a = :a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Index) + " with " + c.Where);
        Exec("CREATE TABLE keyed (id INTEGER, a INTEGER, b INTEGER)");
        Exec("CREATE TABLE keyedplain (id INTEGER, a INTEGER, b INTEGER)");
        for (int n = 1; n <= 12; ++n) {
            const std::string row =
                "(" + std::to_string(n) + ", " + std::to_string(n % 3) + ", " + std::to_string(n / 3) + ")";
            Exec("INSERT INTO keyed VALUES " + row);
            Exec("INSERT INTO keyedplain VALUES " + row);
        }
        Exec(c.Index);
        for (const char* table : {"keyed", "keyedplain"}) {
            std::unique_ptr<TQVNQuery> prepared = Query(table, Shape{c.Where, {}});
            prepared->Prepare();
            for (int value : {1, 2, 0, 4, 1}) {
                Bind(*prepared, {I(value)});
                std::unique_ptr<TQVNQuery> expected = Query("keyedplain", Shape{c.Where, {}});
                Bind(*expected, {I(value)});
                EXPECT_EQ(Rows(*prepared), Rows(*expected)) << table << " with " << value;
            }
        }
        Exec("DROP TABLE keyed");
        Exec("DROP TABLE keyedplain");
    }
}

}  // namespace

