// Conditions, computed columns and aggregates through whole statements over
// a table with a column of each number type, text and NULLs: the values,
// the NULL answers and the errors a statement gives, and a prepared
// statement that keeps answering so while its table changes type.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

using ddltest::Outcome;

namespace {

class EvaluationValues : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE e (id INTEGER, sh SHORTINT, sm SMALLINT, i INTEGER, l LARGEINT, bt BYTE, w WORD, "
             "c CARDINAL, si SINGLE, d DOUBLE, x EXTENDED, s VARCHAR(12), PRIMARY KEY (id))");
        Exec("INSERT INTO e VALUES (1, -5, 300, 70000, 5000000000, 200, 60000, 4000000000, 1.5, 2.25, 3.5, 'abc')");
        Exec("INSERT INTO e VALUES (2, 5, -300, -70000, -5000000000, 0, 0, 0, -1.5, -2.25, -3.5, 'XyZ')");
        Exec("INSERT INTO e VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        Exec("INSERT INTO e VALUES (4, 127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, "
             "0.5, 1e300, 1e300, 'ab\\c')");
    }

    std::unique_ptr<TQVNQuery> Query(const std::string& sql) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName("DB");
        query->SetSQLText(sql);
        return query;
    }

    std::string OutcomeOf(const std::string& sql) { return Outcome(*Query(sql)); }
};

// Which rows each condition holds for: NULL operands hold for none, and
// mixed number types compare as their common type does.
TEST_F(EvaluationValues, ConditionsOverEveryNumberTypeAndText) {
    struct Case {
        const char* condition;
        const char* ids;
    };
    const Case cases[] = {
        {"sh < sm", "1;4;"},
        {"sh > sm", "2;"},
        {"i = 70000", "1;"},
        {"l > i", "1;4;"},
        {"l = 9223372036854775807", "4;"},
        {"bt >= w", "2;"},
        {"c > l", "2;"},
        {"c = 4294967295", "4;"},
        {"si < d", "1;4;"},
        {"si = 1.5", "1;"},
        {"d = x", "4;"},
        {"x > 3", "1;4;"},
        {"i < 0 OR sh > 100", "2;4;"},
        {"NOT (i > 0)", "2;3;"},
        {"i > 0 AND s LIKE 'ab%'", "1;4;"},
        {"i IN (1, 70000, -70000)", "1;2;"},
        {"l NOT IN (0, 5000000000)", "2;4;"},
        {"d BETWEEN -3 AND 2.25", "1;2;"},
        {"sm NOT BETWEEN -300 AND 300", "4;"},
        {"i IS NULL", "3;"},
        {"sh * 2 + si > 0", "2;4;"},
        {"i * 2 + d > 100", "1;4;"},
        {"l - i < 0", "2;"},
        {"w / 2 > 30000", "4;"},
        {"UPPER(s) = 'XYZ'", "2;"},
        {"LOWER(s) = 'xyz'", "2;"},
        {"UPPER(s) = 'AB\\C'", "4;"},
        {"UPPER(s) = 'XYZ' OR i IN (70000)", "1;2;"},
        {"s = 'abc' AND NOT (d < 0)", "1;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeOf(std::string("SELECT id FROM e WHERE ") + c.condition + " ORDER BY id"), c.ids)
            << c.condition;
}

// Computed values keep their types and NULLs; integers wrap in their
// width, and a value a result column cannot hold is an error.
TEST_F(EvaluationValues, ComputedValuesNullsAndErrors) {
    struct Case {
        const char* select;
        const char* rows;
    };
    const Case cases[] = {
        {"SELECT sh + sm, i * 2, l - 1 FROM e WHERE id <= 3 ORDER BY id",
         "295|140000|4999999999;-295|-140000|-5000000001;<null>|<null>|<null>;"},
        {"SELECT si * 2, d + i, UPPER(s), LOWER(s) FROM e WHERE id <= 3 ORDER BY id",
         "3|70002.25|ABC|abc;-3|-70002.25|XYZ|xyz;<null>|<null>|<null>|<null>;"},
        {"SELECT i + 1 FROM e WHERE id = 4", "-2147483648;"},
        {"SELECT d * 1e10 FROM e WHERE id = 4", "error 30507"},
        {"SELECT i / sh FROM e WHERE id = 1", "-14000;"},
        {"SELECT i / (sh - sh) FROM e WHERE id = 1", "error 30128"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeOf(c.select), c.rows) << c.select;
}

// Aggregates skip NULLs, answer NULL (COUNT 0) over no rows, and sum
// integers in 64 bits, wrapping there.
TEST_F(EvaluationValues, AggregatesOverNullsEmptySetsAndMixedTypes) {
    struct Case {
        const char* select;
        const char* rows;
    };
    const Case cases[] = {
        {"SELECT COUNT(*), COUNT(i), SUM(i), MIN(i), MAX(i) FROM e", "4|3|2147483647|-70000|2147483647;"},
        {"SELECT SUM(sh), SUM(c), SUM(l) FROM e WHERE id <= 2", "0|4000000000|0;"},
        {"SELECT AVG(sm), AVG(si), MIN(d), MAX(x) FROM e WHERE id <= 3", "0|0|-2.25|3.5;"},
        {"SELECT MIN(s), MAX(s), COUNT(s) FROM e", "ab\\c|XyZ|3;"},
        {"SELECT SUM(sh + si), SUM(i * 2) FROM e WHERE id <= 3", "0|0;"},
        {"SELECT COUNT(*), COUNT(i), SUM(i), AVG(d), MIN(s), MAX(l) FROM e WHERE id > 10",
         "0|0|<null>|<null>|<null>|<null>;"},
        {"SELECT COUNT(*), SUM(i), MIN(s) FROM e WHERE id = 3", "1|<null>|<null>;"},
        {"SELECT COUNT DISTINCT(sh), SUM DISTINCT(bt) FROM e", "3|455;"},
        {"SELECT SUM(l) FROM e", "9223372036854775807;"},
        {"SELECT SUM(l) FROM e WHERE id <> 2", "-9223372031854775809;"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeOf(c.select), c.rows) << c.select;
}

// A prepared statement answers each run as a fresh one would while its
// table is altered under it, with the same values, NULLs and errors.
TEST_F(EvaluationValues, APreparedStatementFollowsItsTableThroughAlter) {
    const char* texts[] = {
        "SELECT id, i * 2 + d FROM e WHERE UPPER(s) LIKE 'AB%' OR i IN (-70000) ORDER BY id",
        "SELECT COUNT(*), SUM(i), MIN(s), MAX(d) FROM e WHERE d BETWEEN -3 AND 3 OR i IS NULL",
        "SELECT id FROM e WHERE NOT (sm > 0) AND s <> 'q' ORDER BY id",
    };
    std::vector<std::unique_ptr<TQVNQuery>> prepared;
    for (const char* text : texts) {
        prepared.push_back(Query(text));
        prepared.back()->Prepare();
    }
    auto expectFresh = [&](const std::string& step) {
        for (size_t n = 0; n < prepared.size(); ++n)
            EXPECT_EQ(Outcome(*prepared[n]), OutcomeOf(texts[n])) << step << ": " << texts[n];
    };
    expectFresh("as made");
    Exec("ALTER TABLE e MODIFY (i LARGEINT)");
    Exec("UPDATE e SET i = i * 100000 WHERE id = 1");
    expectFresh("a column widened");
    Exec("ALTER TABLE e MODIFY (si DOUBLE, sm INTEGER)");
    expectFresh("a single and a small integer widened");
    Exec("ALTER TABLE e DROP s");
    expectFresh("a column dropped");
    Exec("ALTER TABLE e ADD (s WIDESTRING(8))");
    Exec("UPDATE e SET s = 'abz' WHERE id <= 2");
    expectFresh("added again as wide text");
}

}  // namespace
