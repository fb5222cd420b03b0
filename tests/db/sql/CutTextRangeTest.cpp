// A text column longer than an index keeps is indexed by its first bytes;
// rows whose kept bytes tie differ only behind them. A range over such an
// index counts the rows the same condition counts without it, for every
// comparison, bounds at the first, middle and last rows and between them,
// ascending, descending and case-insensitive indexes, single- and
// multi-user files. (A strict bound used to skip every row of the leaves
// whose first keys tied with it.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

class CutTextRange : public ddltest::FileDatabaseTest {
protected:
    std::string Count(const std::string& where) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText("SELECT COUNT(*) FROM t WHERE " + where);
        return ddltest::Outcome(query);
    }
};

TEST_P(CutTextRange, StrictAndLooseBoundsCountAsWithoutTheIndex) {
    OpenDatabase("cut.qvn");
    // The index keeps 20 bytes of each value: all rows tie there.
    const std::string prefix(22, 'a');
    const auto value = [&](int n) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d", n);
        return prefix + digits;
    };
    Exec("CREATE TABLE t (s VARCHAR(40))");
    for (int n = 0; n < 1200; ++n) Exec("INSERT INTO t VALUES ('" + value((n * 7919) % 1200 * 2) + "')");
    const std::string bounds[] = {value(0), value(1), value(1200), value(1201), value(2398), value(2399),
                                  prefix, prefix + "z", std::string(21, 'a')};
    for (const char* index : {"s", "s DESC", "s NOCASE"}) {
        SCOPED_TRACE(index);
        Exec(std::string("CREATE INDEX t_s ON t (") + index + ")");
        for (const std::string& bound : bounds)
            for (const char* op : {">", "<", ">=", "<=", "="}) {
                const std::string indexed = Count("s " + std::string(op) + " '" + bound + "'");
                const std::string scanned = Count("s || '' " + std::string(op) + " '" + bound + "'");
                EXPECT_EQ(indexed, scanned) << op << " " << bound;
            }
        Exec("DROP INDEX t.t_s");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CutTextRange, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "MultiUser" : "SingleUser");
                         });

}  // namespace
