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

}  // namespace
