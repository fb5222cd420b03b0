// The largest and smallest values of the fixed-point and 64-bit integer
// columns through the statements that compare and carry them: MIN and MAX
// (alone, grouped and over a join), ORDER BY, WHERE = and GROUP BY. Each
// gives the stored value back, never a range error.
#include <gtest/gtest.h>

#include <string>

#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

class NumericExtremes : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE n (id INTEGER, cy CURRENCY, i64 LARGEINT)");
        Exec("INSERT INTO n VALUES (1, 922337203685477.5807, 9223372036854775807)");
        Exec("INSERT INTO n VALUES (2, -922337203685477.5808, -9223372036854775807)");
        Exec("INSERT INTO n VALUES (3, 0, 0)");
        Exec("INSERT INTO n VALUES (4, NULL, NULL)");
        Exec("CREATE TABLE k (cy CURRENCY, i64 LARGEINT, tag VARCHAR(5))");
        Exec("INSERT INTO k VALUES (922337203685477.5807, 9223372036854775807, 'max')");
        Exec("INSERT INTO k VALUES (-922337203685477.5808, -9223372036854775807, 'min')");
    }

    std::string OutcomeOf(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        try {
            return Outcome(query);
        } catch (const EQVNException& e) {
            return "engine error " + std::to_string(e.NativeError) + ": " + e.what();
        } catch (const std::exception& e) {
            return std::string("raised ") + e.what();
        }
    }
};

TEST_F(NumericExtremes, StatementsGiveTheStoredExtremes) {
    const std::string cyMax = OutcomeOf("SELECT cy FROM n WHERE id = 1");
    const std::string cyMin = OutcomeOf("SELECT cy FROM n WHERE id = 2");
    ASSERT_EQ(cyMax.rfind("raised", 0), std::string::npos) << cyMax;
    ASSERT_EQ(cyMin.rfind("raised", 0), std::string::npos) << cyMin;
    // A currency column keeps a double; the one nearest either limit lies
    // just beyond it and reads as that limit.
    ASSERT_EQ(cyMax, "922337203685477.5807;");
    ASSERT_EQ(cyMin, "-922337203685477.5808;");
    const std::string mx = cyMax.substr(0, cyMax.size() - 1);
    const std::string mn = cyMin.substr(0, cyMin.size() - 1);
    struct Case {
        std::string Sql;
        std::string Expected;
    };
    const Case cases[] = {
        {"SELECT MIN(cy), MAX(cy) FROM n", mn + "|" + mx + ";"},
        {"SELECT MIN(i64), MAX(i64) FROM n", "-9223372036854775807|9223372036854775807;"},
        {"SELECT MAX(n.cy), MIN(n.i64) FROM n, k WHERE n.cy = k.cy", mx + "|-9223372036854775807;"},
        {"SELECT id, MAX(cy), MIN(cy) FROM n GROUP BY id", "1|" + mx + "|" + mx + ";2|" + mn + "|" + mn +
                                                               ";3|0|0;4|<null>|<null>;"},
        {"SELECT cy, COUNT(*) FROM n GROUP BY cy", "<null>|1;" + mn + "|1;0|1;" + mx + "|1;"},
        {"SELECT i64, COUNT(*) FROM n GROUP BY i64", "<null>|1;-9223372036854775807|1;0|1;9223372036854775807|1;"},
        {"SELECT id FROM n ORDER BY cy", "4;2;3;1;"},
        {"SELECT id FROM n ORDER BY cy DESC", "1;3;2;4;"},
        {"SELECT id FROM n ORDER BY i64 DESC", "1;3;2;4;"},
        {"SELECT id FROM n WHERE cy = 922337203685477.5807", "1;"},
        {"SELECT id FROM n WHERE cy = -922337203685477.5808", "2;"},
        {"SELECT id FROM n WHERE i64 = 9223372036854775807", "1;"},
        {"SELECT n.id, k.tag FROM n, k WHERE n.cy = k.cy ORDER BY n.id", "1|max;2|min;"},
        {"SELECT n.id, k.tag FROM n JOIN k ON n.i64 = k.i64 ORDER BY n.id", "1|max;2|min;"},
        {"SELECT k.tag, MAX(n.cy) FROM n JOIN k ON n.cy = k.cy GROUP BY k.tag", "max|" + mx + ";min|" + mn + ";"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeOf(c.Sql), c.Expected) << c.Sql;
}

// A number no currency can hold is refused when it is stored, with the
// engine's conversion error, and the row keeps what it had; it would
// otherwise be stored and fail every later read.
TEST_F(NumericExtremes, CurrencyOutOfRangeIsRefusedOnStore) {
    struct Case {
        const char* Sql;
        const char* Message;
    };
    const Case cases[] = {
        {"INSERT INTO n VALUES (5, 1e300, 0)", "Cannot cast from 'FLOAT' to 'CURRENCY'"},
        {"INSERT INTO n VALUES (5, -922337203685477.75, 0)", "Cannot cast from 'FLOAT' to 'CURRENCY'"},
        {"INSERT INTO n (id, cy) SELECT 5, i64 FROM n WHERE id = 1", "Cannot cast from 'LARGEINT' to 'CURRENCY'"},
        {"UPDATE n SET cy = cy * 2 WHERE id = 1", "Cannot cast from 'CURRENCY' to 'CURRENCY'"},
    };
    for (const Case& c : cases) {
        const sqltest::Failure f = Fail(c.Sql);
        EXPECT_EQ(f.Code, 30051) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
    }
    EXPECT_EQ(OutcomeOf("SELECT id, cy FROM n ORDER BY id"),
              "1|922337203685477.5807;2|-922337203685477.5808;3|0;4|<null>;");
    // Retyping a column to CURRENCY refuses alike, and the table stays as it was.
    const std::string message = FullMessage("ALTER TABLE n MODIFY (i64 CURRENCY)");
    EXPECT_EQ(message.rfind("Error altering table: 'Cannot cast from 'LARGEINT' to 'CURRENCY'", 0), 0u) << message;
    EXPECT_EQ(OutcomeOf("SELECT id, i64 FROM n ORDER BY id"),
              "1|9223372036854775807;2|-9223372036854775807;3|0;4|<null>;");
}

// A currency computed past its range (a product, a sum, a total) is refused
// with the same conversion error as storing it, when the statement makes its
// rows, never left in a row whose every read then fails. A value inside the
// range, and one that only passes through a condition, are kept.
TEST_F(NumericExtremes, CurrencyComputedPastItsRangeIsRefusedWithTheConversionError) {
    for (const char* sql : {"SELECT cy * 10 FROM n WHERE id = 1", "SELECT cy + cy FROM n WHERE id = 2",
                            "SELECT cy - 1 FROM n WHERE id = 2", "SELECT id, cy * -2 FROM n ORDER BY id",
                            "SELECT SUM(n.cy) FROM n, k WHERE n.id = 1"}) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, 30051) << sql;
        EXPECT_EQ(f.Message, "Cannot cast from 'CURRENCY' to 'CURRENCY'") << sql;
    }
    EXPECT_EQ(OutcomeOf("SELECT id, cy * 10 FROM n WHERE id > 2 ORDER BY id"), "3|0;4|<null>;");
    EXPECT_EQ(OutcomeOf("SELECT cy * 1 FROM n WHERE id = 1"), "922337203685477.5807;");
    EXPECT_EQ(OutcomeOf("SELECT id FROM n WHERE cy * 10 > 0"), "1;");
}

}  // namespace
