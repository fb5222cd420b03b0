// Values at the edges of what a result can hold, and failures of the layers
// under the engine: each statement gives its rows or an engine error with
// its code, never an error of the platform or of the dataset framework, and
// reading the result never fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

class ResultValueCases : public SelectFixture {
protected:
    void SetUp() override {
        StartUp(false);
        MakeTable("X",
                  {{"ID", platform::ftInteger, 0},
                   {"L", platform::ftLargeint, 0},
                   {"D", platform::ftDate, 0},
                   {"TS", platform::ftDateTime, 0},
                   {"TM", platform::ftTime, 0},
                   {"S", platform::ftString, 10}},
                  {{"3", "5000000000", "2024/03/01", "2024/03/01 12:00:00", "9:30:00", "abc"}});
    }

    // The rows, or "error <code>" for an engine error; any other exception
    // fails the test where it is raised.
    std::string Outcome(const std::string& sql) {
        try {
            std::string text;
            for (const Row& row : Query(sql)) {
                for (const std::string& value : row) text += value + ";";
                text += "|";
            }
            return text;
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError);
        }
    }
};

struct Case {
    const char* Sql;
    const char* Expected;
};

TEST_F(ResultValueCases, EachStatementGivesItsRowsOrAnEngineError) {
    const Case cases[] = {
        // the smallest LARGEINT as a literal; one past it is no number
        {"SELECT -9223372036854775808 AS V FROM X", "-9223372036854775808;|"},
        {"SELECT 1 - 9223372036854775808 AS V FROM X", "-9223372036854775807;|"},
        {"SELECT L - 9223372036854775808 AS V FROM X", "-9223372031854775808;|"},
        {"SELECT ID FROM X WHERE -9223372036854775808 < L", "3;|"},
        {"SELECT -9223372036854775809 AS V FROM X", "error 30062"},
        // a CAST size is a constant; a column in it is refused before any row
        {"SELECT CAST('abcdef' AS VARCHAR(2 + 3)) AS V FROM X", "abcde;|"},
        {"SELECT CAST(S AS VARCHAR(2)) AS V FROM X", "ab;|"},
        {"SELECT CAST('abc' AS VARCHAR(ID)) AS V FROM X", "error 30464"},
        {"SELECT CAST('abc' AS VARCHAR(L)) AS V FROM X", "error 30464"},
        {"SELECT CAST('abc' AS VARCHAR(1 + X.ID * 2)) AS V FROM X", "error 30464"},
        // a date part of a time of day: the time has none
        {"SELECT EXTRACT(YEAR FROM TM) AS V FROM X", "error 30052"},
        {"SELECT EXTRACT(MONTH FROM (CURRENT_TIME)) AS V FROM X", "error 30052"},
        {"SELECT EXTRACT(YEAR FROM (CURRENT_TIME)) AS V FROM X", "error 30052"},
        {"SELECT ID FROM X WHERE EXTRACT(YEAR FROM (CURRENT_DATE)) > 2000", "3;|"},
        // a date or time no field can hold is refused when it is made
        {"SELECT TS - D AS V FROM X", "error 30509"},
        {"SELECT D - 800000 AS V FROM X", "error 30509"},
        {"SELECT TODATE('x', '') AS V FROM X", "error 30509"},
        {"SELECT TODATE(S, '') AS V FROM X", "error 30509"},
        {"SELECT TODATE('0000/01/01', 'YYYY/MM/DD') AS V FROM X", "error 30509"},
        {"SELECT TODATE('2024/03/01', 'YYYY/MM/DD') AS V FROM X", "2024/03/01;|"},
        {"SELECT TODATE('2024/03/01 10:20', 'YYYY/MM/DD HH24:NN') AS V FROM X", "2024/03/01 10:20:00;|"},
        {"SELECT TODATE('10:20', 'HH24:NN') AS V FROM X", "10:20:00;|"},
        {"SELECT TS + 1 AS V FROM X", "2024/03/02 12:00:00;|"},
        {"SELECT D - 1 AS V FROM X", "2024/02/29;|"},
        {"SELECT EXTRACT(HOUR FROM TM) AS V FROM X", "9;|"},
        {"SELECT EXTRACT(YEAR FROM TS) AS V FROM X", "2024;|"},
        {"SELECT EXTRACT(DAY FROM D) AS V FROM X", "1;|"},
        // arithmetic the platform traps is an engine error (negating the
        // smallest INTEGER, ID - 3 being 0)
        {"SELECT - (ID - 3 - 2147483646 - 2) AS V FROM X", "error 30507"},
        {"SELECT SQRT(-1) AS V FROM X", "error 30507"},
        {"SELECT EXP(1000) AS V FROM X", "error 30507"},
        {"SELECT ID FROM X WHERE - (ID - 3 - 2147483646 - 2) > 0", "error 30507"},
        {"SELECT 1 / 0 AS V FROM X", "error 30128"},
    };
    for (const Case& c : cases) EXPECT_EQ(Outcome(c.Sql), c.Expected) << c.Sql;
}

TEST_F(ResultValueCases, TheSmallestLargeintIsInsertedAndReadBack) {
    Query("INSERT INTO X (ID, L) VALUES (4, -9223372036854775808)");
    EXPECT_EQ(Query("SELECT L FROM X WHERE ID = 4"), (Rows{{"-9223372036854775808"}}));
    EXPECT_EQ(Query("SELECT ID FROM X WHERE L = -9223372036854775808"), (Rows{{"4"}}));
}

}  // namespace
