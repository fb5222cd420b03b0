// Query expressions end to end through the processor, on a database file
// and in memory: UNION, EXCEPT (MINUS) and INTERSECT with and without ALL,
// pairing by position, CORRESPONDING and CORRESPONDING BY, precedence and
// parentheses, the ORDER BY of the whole, INTO, set operations under the
// features of an enclosing SELECT, their errors, and the private result
// tables none of them leaves behind. Randomised rows are checked against
// SQLite and, for the ALL forms SQLite lacks, against a multiset model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/sql/QVNAlgebraUnion.h"
#include "db/sql/QVNSQLUnion.h"
#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

class SetOperations : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // A one-column integer table X; "" is NULL.
    void Values(const std::string& name, const std::vector<std::string>& values) {
        Rows rows;
        for (const std::string& v : values) rows.push_back({v});
        MakeTable(name, {{"X", platform::ftInteger, 0}}, rows);
    }

    // The last result goes with its processor first.
    void ExpectNoLeftovers(const std::string& after) {
        processor = std::make_unique<TQVNSQLProcessor>(&context);
        EXPECT_TRUE(LeftoverResultTables().empty()) << "after " << after;
    }
};

// ---- the merge of each operation ----

struct MergeCase {
    std::vector<std::string> Left;
    std::vector<std::string> Right;
    const char* Operation;
    Rows Expected;
    // Left rows first, then right rows: the order is part of the result.
    bool Ordered;
};

TEST_P(SetOperations, EachOperationCombinesItsInputs) {
    const MergeCase cases[] = {
        {{"1", "2"}, {"1", "3"}, "UNION", {{"1"}, {"2"}, {"3"}}, false},
        {{"2", "1"}, {"3", "1"}, "UNION ALL", {{"2"}, {"1"}, {"3"}, {"1"}}, true},
        {{}, {"1", "2"}, "UNION ALL", {{"1"}, {"2"}}, true},
        {{"1", "2"}, {}, "UNION ALL", {{"1"}, {"2"}}, true},
        {{}, {}, "UNION", {}, false},
        {{"2", "2", "1"}, {}, "UNION", {{"1"}, {"2"}}, false},
        {{}, {"3", "3"}, "UNION", {{"3"}}, false},
        {{"1", "1", "2"}, {"1"}, "INTERSECT", {{"1"}}, false},
        {{"1", "1", "2"}, {"1"}, "INTERSECT ALL", {{"1"}}, false},
        {{"1", "1", "2"}, {"1", "1", "1"}, "INTERSECT ALL", {{"1"}, {"1"}}, false},
        {{"1", "1", "2", "2", "2"}, {"2", "1", "2"}, "INTERSECT ALL", {{"1"}, {"2"}, {"2"}}, false},
        {{"1", "2"}, {}, "INTERSECT", {}, false},
        {{}, {"1"}, "INTERSECT", {}, false},
        {{"1", "2", "2", "3"}, {"2"}, "EXCEPT", {{"1"}, {"3"}}, false},
        {{"1", "2", "2", "3"}, {"2"}, "EXCEPT ALL", {{"1"}, {"2"}, {"3"}}, false},
        {{"2", "2", "2"}, {"2", "2", "2", "2"}, "EXCEPT ALL", {}, false},
        {{"1", "2", "2", "3"}, {"2"}, "MINUS", {{"1"}, {"3"}}, false},
        {{"3", "1", "3"}, {}, "EXCEPT", {{"1"}, {"3"}}, false},
        {{"3", "1", "3"}, {}, "EXCEPT ALL", {{"1"}, {"3"}, {"3"}}, false},
        {{"5", "4"}, {"1", "2", "3", "4", "5", "6"}, "EXCEPT", {}, false},
        // Nulls are equal to each other and below every value.
        {{""}, {""}, "INTERSECT", {{"<null>"}}, false},
        {{""}, {""}, "EXCEPT", {}, false},
        {{"", "", "1"}, {""}, "UNION", {{"<null>"}, {"1"}}, false},
        {{"", "", "1"}, {"", "1"}, "INTERSECT ALL", {{"<null>"}, {"1"}}, false},
        {{"", "", "1"}, {""}, "EXCEPT ALL", {{"<null>"}, {"1"}}, false},
        {{"", "0"}, {"0"}, "EXCEPT", {{"<null>"}}, false},
    };
    int n = 0;
    for (const MergeCase& c : cases) {
        const std::string l = "L" + std::to_string(n), r = "R" + std::to_string(n);
        ++n;
        Values(l, c.Left);
        Values(r, c.Right);
        const std::string sql = "SELECT X FROM " + l + " " + c.Operation + " SELECT X FROM " + r;
        const Rows rows = Query(sql);
        if (c.Ordered)
            EXPECT_EQ(rows, c.Expected) << sql;
        else
            EXPECT_EQ(Sorted(rows), Sorted(c.Expected)) << sql;
        EXPECT_EQ(ResultNames(), (std::vector<std::string>{"X"})) << sql;
    }
    ExpectNoLeftovers("the merges");
}

// Several columns: the merge compares every paired column in order, on
// inputs that are materialised operators as well as plain tables.
TEST_P(SetOperations, RowsCompareOnEveryPairedColumn) {
    MakeTable("A", {{"N", platform::ftInteger, 0}, {"S", platform::ftString, 10}},
              {{"1", "b"}, {"1", "a"}, {"2", "a"}, {"2", "a"}, {"3", ""}});
    MakeTable("B", {{"N", platform::ftInteger, 0}, {"S", platform::ftString, 10}},
              {{"1", "a"}, {"2", "b"}, {"2", "a"}, {"3", ""}, {"4", "z"}});
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT N, S FROM A INTERSECT SELECT N, S FROM B", {{"1", "a"}, {"2", "a"}, {"3", "<null>"}}},
        {"SELECT N, S FROM A EXCEPT SELECT N, S FROM B", {{"1", "b"}}},
        {"SELECT N, S FROM A EXCEPT ALL SELECT N, S FROM B", {{"1", "b"}, {"2", "a"}}},
        {"SELECT N, S FROM A UNION SELECT N, S FROM B",
         {{"1", "a"}, {"1", "b"}, {"2", "a"}, {"2", "b"}, {"3", "<null>"}, {"4", "z"}}},
        {"SELECT N * 1 AS N, S FROM A WHERE N > 1 INTERSECT SELECT N, S FROM B WHERE S = 'a'", {{"2", "a"}}},
        {"SELECT N + 0 AS M, S FROM A UNION ALL SELECT N, S FROM B WHERE N = 4",
         {{"1", "b"}, {"1", "a"}, {"2", "a"}, {"2", "a"}, {"3", "<null>"}, {"4", "z"}}},
        {"SELECT S FROM A EXCEPT SELECT S FROM B WHERE N < 2", {{"b"}, {"<null>"}}},
        {"SELECT DISTINCT N FROM A INTERSECT ALL SELECT N FROM B", {{"1"}, {"2"}, {"3"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorted(Query(c.Sql)), Sorted(c.Expected)) << c.Sql;
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"N"}));
    ExpectNoLeftovers("the multi-column merges");
}

// An operand with a WHERE over a plain table is copied out and sorted apart
// from the table: it must give the rows, their order and the column names
// that the whole table read through a sort of its own gives. Many columns,
// duplicates, NULLs, texts alike but for case or past their first 20 bytes.
TEST_P(SetOperations, AFilteredTableOperandMergesLikeTheWholeTable) {
    const std::string longText(22, 'm');
    const std::vector<Column> columns = {{"ID", platform::ftInteger, 0}, {"N", platform::ftInteger, 0},
                                         {"S", platform::ftString, 40},  {"X", platform::ftFloat, 0},
                                         {"B", platform::ftBoolean, 0},  {"T", platform::ftString, 8}};
    const char* texts[] = {"abc", "ABC", "Abc", "", "b"};
    Rows a, b;
    for (int id = 1; id <= 40; ++id) {
        const std::string n = id % 9 == 0 ? "" : std::to_string((id * 7) % 5);
        std::string s = texts[id % 5];
        if (id % 3 == 0 && !s.empty()) s = longText + s;
        const std::string x = id % 4 == 0 ? "" : std::to_string((id % 3) * 0.5);
        const Row row = {std::to_string(id), n, s, x, id % 2 ? "True" : "False", texts[(id / 2) % 5]};
        a.push_back(row);
        if (id % 3 != 1) b.push_back(row);
        if (id % 5 == 0) b.push_back({std::to_string(100 + id), n, s + "x", x, "True", "zz"});
    }
    MakeTable("A", columns, a);
    MakeTable("B", columns, b);
    MakeTable("E", columns, {});
    const char* const lists[] = {"N, S, X, B, T", "S AS Q, N, S, T", "X, N"};
    const char* const ops[] = {"UNION", "INTERSECT", "EXCEPT", "INTERSECT ALL", "EXCEPT ALL"};
    for (const char* list : lists)
        for (const char* op : ops) {
            const std::string select = std::string("SELECT ") + list + " FROM ";
            const std::string whole = select + "A " + op + " " + select + "B";
            const Rows expected = Query(whole);
            const std::vector<std::string> names = ResultNames();
            for (const std::string& filtered :
                 {select + "A WHERE ID > 0 " + op + " " + select + "B", select + "A " + op + " " + select + "B WHERE ID > 0",
                  select + "A WHERE ID > 0 " + op + " " + select + "B WHERE ID > 0"}) {
                EXPECT_EQ(Query(filtered), expected) << filtered;
                EXPECT_EQ(ResultNames(), names) << filtered;
            }
            // An operand whose WHERE passes nothing is an empty table.
            const std::string none = select + "A " + op + " " + select + "B WHERE ID < 0";
            EXPECT_EQ(Query(none), Query(select + "A " + op + " " + select + "E")) << none;
        }
    ExpectNoLeftovers("the filtered operands");
}

// A UNION of integer columns keeps each row once, in the order of its
// columns with NULL first, whether its pairs are typed alike or not, with
// repeats inside each operand and across them, extremes of the type, and an
// empty operand.
TEST_P(SetOperations, UnionOfIntegerColumnsShowsEachRowOnceInColumnOrder) {
    const std::vector<Column> columns = {{"ID", platform::ftInteger, 0},
                                         {"A", platform::ftInteger, 0},
                                         {"B", platform::ftLargeint, 0},
                                         {"C", platform::ftSmallint, 0}};
    const std::string low = "-9223372036854775807", high = "9223372036854775807";
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"3", "1"}, {"", "2"}, {"3", "1"}, {"-2", high}, {"", ""}, {"0", low}, {"", ""}, {"3", "0"}, {"-2", high}};
    Rows left, right;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [a, b] = pairs[i];
        const std::string c = a.empty() ? "" : std::to_string(std::stoi(a) * 2);
        left.push_back({std::to_string(i + 1), a, b, c});
        // The right operand holds the same rows twice over, and rows of its own.
        right.push_back({std::to_string(i + 1), a, b, c});
        right.push_back({std::to_string(i + 50), a, b, c});
        if (i % 3 == 0) right.push_back({std::to_string(i + 100), std::to_string(i), b, "7"});
    }
    MakeTable("L", columns, left);
    MakeTable("R", columns, right);
    MakeTable("E", columns, {});
    // The expected rows: every distinct row of both operands, ordered on its
    // columns with NULL first.
    const auto expected = [](const std::vector<Rows>& operands) {
        const auto key = [](const std::string& v) {
            return v.empty() ? std::pair<int, long long>{0, 0} : std::pair<int, long long>{1, std::stoll(v)};
        };
        std::vector<Row> all;
        for (const Rows& rows : operands) all.insert(all.end(), rows.begin(), rows.end());
        std::sort(all.begin(), all.end(), [&](const Row& x, const Row& y) {
            for (size_t i = 0; i < x.size(); ++i)
                if (key(x[i]) != key(y[i])) return key(x[i]) < key(y[i]);
            return false;
        });
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (Row& row : all)
            for (std::string& v : row)
                if (v.empty()) v = "<null>";
        return all;
    };
    const auto columnsOf = [](const Rows& rows, std::vector<size_t> picked) {
        Rows out;
        for (const Row& row : rows) {
            Row r;
            for (size_t i : picked) r.push_back(row[i]);
            out.push_back(r);
        }
        return out;
    };
    const Rows lAB = columnsOf(left, {1, 2}), rAB = columnsOf(right, {1, 2});
    EXPECT_EQ(Query("SELECT A, B FROM L UNION SELECT A, B FROM R"), expected({lAB, rAB}));
    EXPECT_EQ(Query("SELECT A, B FROM L WHERE ID > 0 UNION SELECT A, B FROM R WHERE ID > 0"), expected({lAB, rAB}));
    EXPECT_EQ(Query("SELECT A, B FROM L UNION SELECT A, B FROM E"), expected({lAB}));
    EXPECT_EQ(Query("SELECT A, B FROM E UNION SELECT A, B FROM E"), Rows{});
    // SMALLINT against INTEGER, and the other way round.
    EXPECT_EQ(Query("SELECT C, A FROM L UNION SELECT A, C FROM R"),
              expected({columnsOf(left, {3, 1}), columnsOf(right, {1, 3})}));
    // Three operands, the first union feeding the second.
    EXPECT_EQ(Query("SELECT A FROM L UNION SELECT A FROM R UNION SELECT C FROM L"),
              expected({columnsOf(left, {1}), columnsOf(right, {1}), columnsOf(left, {3})}));
    ExpectNoLeftovers("the integer unions");
}

// The distinct rows of an integer UNION sorted in memory against the merge
// of inputs sorted through indexes (no memory allowed), and against budgets
// that run out in the first or in the second input and so fall back to the
// merge: the same rows in the same order, for every integer width, NULLs,
// extremes of each type, repeats within and across the operands, empty
// operands, and unions nested, ordered, filtered and cut by TOP.
TEST_P(SetOperations, IntegerUnionSortedInMemoryMatchesTheIndexMerge) {
    struct Budget {
        size_t kept = TQVNAOUnion::FSortInMemoryBytes;
        ~Budget() { TQVNAOUnion::FSortInMemoryBytes = kept; }
    } budget;
    const std::vector<Column> columns = {{"ID", platform::ftInteger, 0},
                                         {"SM", platform::ftSmallint, 0},
                                         {"I", platform::ftInteger, 0},
                                         {"L", platform::ftLargeint, 0},
                                         {"W", platform::ftWord, 0}};
    const std::vector<std::vector<std::string>> pools = {
        {"-32768", "32767", "-1", "0", "300"},
        {"-2147483648", "2147483647", "-7", "0", "7", "65536"},
        {"-9223372036854775807", "9223372036854775807", "-1", "0", "4294967296"},
        {"0", "65535", "32768", "2"}};
    std::mt19937 random(20261214);
    auto makeRows = [&](int count, int firstId) { return RandomRows(random, pools, count, firstId); };
    Rows p = makeRows(300, 1), q = makeRows(200, 1000);
    // Rows of P again in Q: repeats across the operands.
    q.insert(q.end(), p.begin(), p.begin() + 40);
    MakeTable("P", columns, p);
    MakeTable("Q", columns, q);
    const char* const sqls[] = {
        "SELECT SM, W FROM P UNION SELECT SM, W FROM Q",
        "SELECT I, L FROM P WHERE ID > 20 UNION SELECT I, L FROM Q WHERE ID < 1100",
                "SELECT SM, I, L, W FROM P UNION SELECT SM, I, L, W FROM Q",
        "SELECT L FROM P UNION SELECT L FROM Q UNION SELECT L FROM P WHERE ID < 10",
        "SELECT I, SM FROM P UNION SELECT I, SM FROM Q ORDER BY 2 DESC",
        "SELECT * FROM (SELECT SM, I FROM P UNION SELECT SM, I FROM Q) s WHERE SM > 0",
        "SELECT TOP 5 I FROM (SELECT I FROM P UNION SELECT I FROM Q) s ORDER BY I DESC",
        "SELECT DISTINCT I FROM P UNION SELECT DISTINCT I FROM Q WHERE ID > 1050",
        "SELECT I FROM P WHERE ID < 0 UNION SELECT I FROM Q WHERE ID < 0",
        "SELECT I, L FROM P UNION SELECT I, L FROM Q WHERE ID < 0",
        "SELECT I, L FROM P WHERE ID < 0 UNION SELECT I, L FROM Q",
    };
    struct FlatKeys {
        ~FlatKeys() { QVNIntegerSortTuning().FlatKeys = true; }
    } flatKeys;
    for (const char* sql : sqls) {
        TQVNAOUnion::FSortInMemoryBytes = 0;
        const Rows merged = Query(sql);
        ASSERT_FALSE(HasFailure()) << sql;
        // 22 bytes a row of two columns: 4096 runs out in P, 8192 in Q;
        // 14000 holds the rows of two columns but not their flat sort
        // buffer, so they are sorted row by row.
        for (size_t bytes : {size_t{4096}, size_t{8192}, size_t{14000}, budget.kept}) {
            TQVNAOUnion::FSortInMemoryBytes = bytes;
            // The flat sort and the row-by-row sort alike.
            for (bool flat : {true, false}) {
                QVNIntegerSortTuning().FlatKeys = flat;
                EXPECT_EQ(Query(sql), merged) << sql << " within " << bytes << " bytes, flat " << flat;
            }
        }
    }
    ExpectNoLeftovers("the integer unions sorted in memory");
}

// ---- the grammar ----

TEST_P(SetOperations, IntersectBindsTighterAndEqualOperatorsGroupToTheLeft) {
    Values("P", {"1", "2"});
    Values("Q", {"2", "3"});
    Values("R", {"3", "4"});
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        // p UNION (q INTERSECT r), not (p UNION q) INTERSECT r = {3}.
        {"SELECT X FROM P UNION SELECT X FROM Q INTERSECT SELECT X FROM R", {{"1"}, {"2"}, {"3"}}},
        {"(SELECT X FROM P UNION SELECT X FROM Q) INTERSECT SELECT X FROM R", {{"3"}}},
        {"SELECT X FROM Q INTERSECT SELECT X FROM R UNION SELECT X FROM P", {{"1"}, {"2"}, {"3"}}},
        // (q EXCEPT p) EXCEPT r = {}, while q EXCEPT (p EXCEPT r) = {2, 3} \ {1, 2} = {3}.
        {"SELECT X FROM Q EXCEPT SELECT X FROM P EXCEPT SELECT X FROM R", {}},
        {"SELECT X FROM Q EXCEPT (SELECT X FROM P EXCEPT SELECT X FROM R)", {{"3"}}},
        {"SELECT X FROM Q MINUS SELECT X FROM P UNION ALL SELECT X FROM R", {{"3"}, {"3"}, {"4"}}},
        // A lone SELECT in parentheses, and parentheses around operands.
        {"(SELECT X FROM P)", {{"1"}, {"2"}}},
        {"((SELECT X FROM P)) UNION ((SELECT X FROM R))", {{"1"}, {"2"}, {"3"}, {"4"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorted(Query(c.Sql)), Sorted(c.Expected)) << c.Sql;
}

TEST_P(SetOperations, TheLastSelectsOrderBySortsTheWhole) {
    Values("P", {"5", "1", "3"});
    Values("Q", {"4", "2", "6"});
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT X FROM P UNION SELECT X FROM Q ORDER BY X", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}},
        {"SELECT X FROM P UNION ALL SELECT X FROM Q ORDER BY X DESC", {{"6"}, {"5"}, {"4"}, {"3"}, {"2"}, {"1"}}},
        {"(SELECT X FROM P UNION ALL SELECT X FROM Q) ORDER BY 1 DESC",
         {{"6"}, {"5"}, {"4"}, {"3"}, {"2"}, {"1"}}},
        {"SELECT X FROM P EXCEPT SELECT X FROM Q WHERE X > 100 ORDER BY X DESC", {{"5"}, {"3"}, {"1"}}},
        // With the first SELECT the ORDER BY stays there: UNION ALL shows
        // that SELECT's rows first, in that order.
        {"SELECT X FROM P ORDER BY X DESC UNION ALL SELECT X FROM Q WHERE X = 2", {{"5"}, {"3"}, {"1"}, {"2"}}},
        {"(SELECT X FROM P) ORDER BY X", {{"1"}, {"3"}, {"5"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
}

TEST_P(SetOperations, IntoUnderASetOperationIsRefusedAndWorksOverASubquery) {
    Values("P", {"1", "2"});
    Values("Q", {"2", "3"});
    const std::string text =
        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) "
        "instead";
    for (const char* sql : {"SELECT X INTO Z FROM P UNION SELECT X FROM Q",
                            "SELECT X FROM P UNION SELECT X INTO Z FROM Q",
                            "SELECT X FROM P UNION (SELECT X FROM Q INTERSECT SELECT X INTO Z FROM P)"}) {
        const sqltest::Failure f = Fails(sql);
        EXPECT_EQ(f.Code, 20272) << sql;
        EXPECT_EQ(f.Message, text) << sql;
    }
    Query("SELECT * INTO Z FROM (SELECT X FROM P UNION SELECT X FROM Q) s");
    EXPECT_EQ(Sorted(Query("SELECT X FROM Z")), (Rows{{"1"}, {"2"}, {"3"}}));
    NewTable("Z");
    ExpectNoLeftovers("INTO");
}

TEST_P(SetOperations, GrammarErrors) {
    Values("P", {"1"});
    struct Case {
        const char* Sql;
        int32_t Code;
        const char* Message;
    };
    const Case cases[] = {
        {"SELECT X FROM P UNION 5", 30194, "Token 'SELECT' expected, but '5' found at line 1, column 23"},
        {"SELECT X FROM P INTERSECT ALL (5)", 30194, "Token 'SELECT' expected, but '5' found at line 1, column 32"},
        {"SELECT X FROM P EXCEPT", 30194, "Token 'SELECT' expected, but '' found at line 1, column 17"},
        {"SELECT X FROM P UNION CORRESPONDING BY X SELECT X FROM P", 30193,
         "Token '(' expected, but 'X' found at line 1, column 40"},
        {"SELECT X FROM P UNION CORRESPONDING BY (X, 5) SELECT X FROM P", 10406,
         "Unexpected token '5' found at line 1, column 44"},
    };
    for (const Case& c : cases) {
        const sqltest::Failure f = Fails(c.Sql);
        EXPECT_EQ(f.Code, c.Code) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
    }
}

// Each set operation and each parenthesis counts one level of the nesting
// limit, so neither a long chain nor deep parentheses can exhaust the stack.
TEST_P(SetOperations, NestingLimitCountsOperandsAndParentheses) {
    Values("P", {"1"});
    std::string chain = "SELECT X FROM P";
    for (int i = 0; i < 40; ++i) chain += (i % 2 ? " UNION SELECT X FROM P" : " INTERSECT SELECT X FROM P");
    EXPECT_EQ(Query(chain), (Rows{{"1"}}));
    std::string longChain = "SELECT X FROM P";
    for (int i = 0; i < 300; ++i) longChain += " UNION ALL SELECT X FROM P";
    std::string deep = std::string(300, '(') + "SELECT X FROM P" + std::string(300, ')');
    for (const std::string& sql : {longChain, deep}) {
        const sqltest::Failure f = Fails(sql);
        EXPECT_EQ(f.Code, 30066) << sql.substr(0, 40);
        EXPECT_EQ(f.Message.rfind("Expression nested too deeply", 0), 0u) << f.Message;
    }
}

// ---- pairing ----

TEST_P(SetOperations, PairingByPositionNameAndList) {
    MakeTable("A", {{"N", platform::ftInteger, 0}, {"S", platform::ftString, 5}, {"D", platform::ftFloat, 0}},
              {{"1", "a", "1.5"}, {"2", "b", "2.5"}});
    MakeTable("B", {{"S", platform::ftString, 20}, {"N", platform::ftInteger, 0}},
              {{"a", "1"}, {"a much longer text", "3"}});
    MakeTable("BL", {{"N", platform::ftInteger, 0}, {"G", platform::ftBlob, 0}}, {{"1", "xyz"}, {"2", "uvw"}});
    MakeTable("BR", {{"N", platform::ftInteger, 0}, {"G", platform::ftBlob, 0}}, {{"1", "xyz"}, {"3", "pqr"}});
    struct Case {
        const char* Sql;
        std::vector<std::string> Names;
        Rows Expected;
    };
    const Case ok[] = {
        // Names from the left input, pairs in the left input's order.
        {"SELECT N, S FROM A UNION CORRESPONDING SELECT S, N FROM B", {"N", "S"},
         {{"1", "a"}, {"2", "b"}, {"3", "a much longer text"}}},
        {"SELECT N, S, D FROM A UNION ALL CORRESPONDING SELECT S, N FROM B", {"N", "S"},
         {{"1", "a"}, {"2", "b"}, {"1", "a"}, {"3", "a much longer text"}}},
        {"SELECT N, S FROM A EXCEPT CORRESPONDING BY (s) SELECT S, N FROM B", {"S"}, {{"b"}}},
        {"SELECT N, S FROM A INTERSECT CORRESPONDING BY (N, Q) SELECT S, N FROM B", {"N"}, {{"1"}}},
        {"SELECT N AS K, S FROM A UNION SELECT N, S FROM B", {"K", "S"},
         {{"1", "a"}, {"2", "b"}, {"3", "a much longer text"}}},
        // The column is as wide as the wider of the pair.
        {"SELECT S FROM A UNION ALL SELECT S FROM B WHERE N = 3", {"S"}, {{"a"}, {"b"}, {"a much longer text"}}},
        // UNION ALL compares nothing: a BLOB column stays in the result.
        {"SELECT N, G FROM BL UNION ALL SELECT N, G FROM BR", {"N", "G"},
         {{"1", "xyz"}, {"2", "uvw"}, {"1", "xyz"}, {"3", "pqr"}}},
        {"SELECT N, G FROM BL UNION ALL CORRESPONDING SELECT G, N FROM BR", {"N", "G"},
         {{"1", "xyz"}, {"2", "uvw"}, {"1", "xyz"}, {"3", "pqr"}}},
    };
    for (const Case& c : ok) {
        const Rows rows = Query(c.Sql);
        EXPECT_EQ(Sorted(rows), Sorted(c.Expected)) << c.Sql;
        EXPECT_EQ(ResultNames(), c.Names) << c.Sql;
    }

    struct ErrorCase {
        const char* Sql;
        int32_t Code;
        const char* Message;
    };
    const ErrorCase errors[] = {
        {"SELECT N, S FROM A UNION SELECT N FROM B", 10338, "Error - different list lengths. L1 = 2, L2 = 1"},
        {"SELECT N FROM A EXCEPT ALL SELECT S, N FROM B", 10338, "Error - different list lengths. L1 = 1, L2 = 2"},
        {"SELECT N FROM A UNION CORRESPONDING BY (Q) SELECT N FROM B", 10339, "Empty field list, item count = 0"},
        {"SELECT D FROM A UNION CORRESPONDING SELECT S, N FROM B", 10339, "Empty field list, item count = 0"},
        {"SELECT N FROM A UNION CORRESPONDING BY () SELECT N FROM B", 10337, "Empty field list, item count = 0"},
        // Comparing needs every pair comparable: refused, never dropped.
        {"SELECT N, G FROM BL INTERSECT SELECT N, G FROM BR", 10335,
         "Cannot compare values for fields: G, G. Error: column type cannot be compared"},
        {"SELECT N, G FROM BL EXCEPT ALL SELECT N, G FROM BR", 10335,
         "Cannot compare values for fields: G, G. Error: column type cannot be compared"},
        {"SELECT G, N FROM BL INTERSECT ALL CORRESPONDING SELECT N, G FROM BR", 10335,
         "Cannot compare values for fields: G, G. Error: column type cannot be compared"},
    };
    for (const ErrorCase& c : errors) {
        const sqltest::Failure f = Fails(c.Sql);
        EXPECT_EQ(f.Code, c.Code) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
        ExpectNoLeftovers(c.Sql);
    }
}

// Text paired with numbers sorts differently on each side ("10" before "9"
// as text): every match is still found, and the rows are the same as those
// of a pairing of like columns.
TEST_P(SetOperations, TextPairedWithNumbersFindsEveryMatch) {
    MakeTable("TS", {{"S", platform::ftString, 8}}, {{"10"}, {"9"}, {"2"}, {""}, {"10"}});
    MakeTable("TN", {{"N", platform::ftInteger, 0}}, {{"9"}, {"10"}, {"3"}, {""}, {"9"}});
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT S FROM TS INTERSECT SELECT N FROM TN", {{"10"}, {"9"}, {"<null>"}}},
        {"SELECT N FROM TN INTERSECT SELECT S FROM TS", {{"10"}, {"9"}, {"<null>"}}},
        {"SELECT S FROM TS INTERSECT ALL SELECT N FROM TN", {{"10"}, {"9"}, {"<null>"}}},
        {"SELECT N FROM TN INTERSECT ALL SELECT S FROM TS", {{"10"}, {"9"}, {"<null>"}}},
        {"SELECT S FROM TS EXCEPT SELECT N FROM TN", {{"2"}}},
        {"SELECT S FROM TS EXCEPT ALL SELECT N FROM TN", {{"10"}, {"2"}}},
        {"SELECT N FROM TN EXCEPT ALL SELECT S FROM TS", {{"9"}, {"3"}}},
        {"SELECT S FROM TS UNION SELECT N FROM TN", {{"10"}, {"9"}, {"2"}, {"3"}, {"<null>"}}},
        {"SELECT S FROM TS UNION ALL SELECT N FROM TN",
         {{"10"}, {"9"}, {"2"}, {"<null>"}, {"10"}, {"9"}, {"10"}, {"3"}, {"<null>"}, {"9"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorted(Query(c.Sql)), Sorted(c.Expected)) << c.Sql;
    ExpectNoLeftovers("text paired with numbers");
}

// UNION without ALL keeps a BLOB pair; removing duplicates then needs an
// index over the BLOB column, which the engine refuses with its own error.
TEST_P(SetOperations, UnionOfABlobColumnFailsCleanly) {
    MakeTable("BL", {{"N", platform::ftInteger, 0}, {"G", platform::ftBlob, 0}}, {{"1", "xyz"}});
    MakeTable("BR", {{"N", platform::ftInteger, 0}, {"G", platform::ftBlob, 0}}, {{"1", "xyz"}});
    const std::string sql = "SELECT N, G FROM BL UNION SELECT N, G FROM BR";
    const sqltest::Failure f = Fails(sql);
    EXPECT_EQ(f.Code, 20295) << f.Message;
    EXPECT_EQ(f.Message.rfind("Cannot index BLOB field 'G'.", 0), 0u) << f.Message;
    ExpectNoLeftovers(sql);
}

// ---- under an enclosing SELECT ----

TEST_P(SetOperations, SelectFeaturesWorkOverASetOperation) {
    Values("P", {"1", "2", "2", "3"});
    Values("Q", {"2", "3", "4", ""});
    struct Case {
        const char* Sql;
        Rows Expected;
        bool Ordered;
    };
    const Case cases[] = {
        {"SELECT X, COUNT(*) AS C FROM (SELECT X FROM P UNION ALL SELECT X FROM Q) s GROUP BY X",
         {{"<null>", "1"}, {"1", "1"}, {"2", "3"}, {"3", "2"}, {"4", "1"}}, false},
        {"SELECT COUNT(*) AS C, SUM(X) AS T FROM (SELECT X FROM P INTERSECT ALL SELECT X FROM Q) s",
         {{"2", "5"}}, false},
        {"SELECT DISTINCT X FROM (SELECT X FROM P UNION ALL SELECT X FROM Q) s WHERE X > 1",
         {{"2"}, {"3"}, {"4"}}, false},
        {"SELECT TOP 2 X FROM (SELECT X FROM P UNION SELECT X FROM Q) s ORDER BY X DESC", {{"4"}, {"3"}}, true},
        {"SELECT X * 10 AS Y FROM (SELECT X FROM P EXCEPT SELECT X FROM Q) s", {{"10"}}, false},
        {"SELECT s.* FROM (SELECT X FROM P EXCEPT ALL SELECT X FROM Q) s", {{"1"}, {"2"}}, false},
        {"SELECT X FROM P WHERE X IN (SELECT X FROM Q INTERSECT SELECT X FROM P WHERE X > 2)", {{"3"}}, false},
        {"SELECT X FROM P WHERE EXISTS (SELECT X FROM Q WHERE X = 4 UNION SELECT X FROM P WHERE X = 9)",
         {{"1"}, {"2"}, {"2"}, {"3"}}, false},
        {"SELECT X FROM (SELECT X FROM (SELECT X FROM P UNION SELECT X FROM Q) a WHERE X > 1) b "
         "EXCEPT SELECT X FROM P",
         {{"4"}}, false},
        {"SELECT Y FROM (SELECT X AS Y FROM P UNION SELECT X FROM Q) s WHERE Y >= 3 ORDER BY Y", {{"3"}, {"4"}},
         true},
        // Operands with their own grouping, DISTINCT and TOP.
        {"SELECT X, COUNT(*) AS C FROM P GROUP BY X UNION ALL SELECT X, COUNT(*) AS C FROM Q WHERE X > 2 GROUP BY X",
         {{"1", "1"}, {"2", "2"}, {"3", "1"}, {"3", "1"}, {"4", "1"}}, false},
        {"SELECT DISTINCT X FROM P UNION ALL SELECT DISTINCT X FROM Q WHERE X < 4",
         {{"1"}, {"2"}, {"3"}, {"2"}, {"3"}}, false},
        {"SELECT TOP 1 X FROM P ORDER BY X DESC UNION ALL SELECT X FROM Q WHERE X = 4", {{"3"}, {"4"}}, true},
        {"SELECT TOP 2 X FROM P INTERSECT SELECT X FROM Q", {{"2"}}, false},
        // Operands that join.
        {"SELECT P.X FROM P INNER JOIN Q ON P.X = Q.X UNION ALL SELECT X FROM Q WHERE X = 4",
         {{"2"}, {"2"}, {"3"}, {"4"}}, false},
        {"SELECT X FROM P EXCEPT ALL SELECT P.X FROM P, Q WHERE P.X = Q.X", {{"1"}}, false},
        {"SELECT a.X FROM P a LEFT JOIN Q b ON a.X = b.X WHERE b.X IS NULL INTERSECT SELECT X FROM P", {{"1"}},
         false},
    };
    for (const Case& c : cases) {
        const Rows rows = Query(c.Sql);
        EXPECT_EQ(c.Ordered ? rows : Sorted(rows), c.Ordered ? c.Expected : Sorted(c.Expected)) << c.Sql;
    }
    Query("SELECT COUNT(*) AS C INTO Z FROM (SELECT X FROM P UNION SELECT X FROM Q) s");
    EXPECT_EQ(Query("SELECT C FROM Z"), (Rows{{"5"}}));
    NewTable("Z");
    ExpectNoLeftovers("the enclosing SELECTs");
}

// A live request gives a read-only result: a set operation is never a
// table of the database.
TEST_P(SetOperations, ResultIsReadOnlyEvenWhenLiveIsRequested) {
    Values("P", {"1"});
    Values("Q", {"2"});
    EXPECT_EQ(Sorted(Query("SELECT X FROM P UNION SELECT X FROM Q", true)), (Rows{{"1"}, {"2"}}));
    EXPECT_TRUE(processor->ReadOnly());
    // A lone SELECT keeps its live table.
    Query("SELECT X FROM P", true);
    EXPECT_FALSE(processor->ReadOnly());
    Query("(SELECT X FROM P)", true);
    EXPECT_FALSE(processor->ReadOnly());
    ExpectNoLeftovers("the live request");
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, SetOperations, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Memory" : "File");
                         });

// ---- randomised: against SQLite, and the ALL forms against a model ----

class SetOperationsRandom : public SQLiteComparison {
protected:
    void SetUp() override { StartUp(false); }

    // K: small keys with NULLs and duplicates; V, S: values without NULLs.
    void MakeRandomTable(const std::string& name, std::mt19937_64& random) {
        Rows rows;
        const int count = static_cast<int>(random() % 21);
        for (int i = 0; i < count; ++i) {
            const int k = static_cast<int>(random() % 6);
            const std::string s(1, static_cast<char>('a' + random() % 3));
            rows.push_back({k == 5 ? "" : std::to_string(k), std::to_string(random() % 3), s});
        }
        MakeBothTables(name,
                       {{"K", platform::ftInteger, 0}, {"V", platform::ftInteger, 0}, {"S", platform::ftString, 4}},
                       rows);
    }
};

uint64_t BaseSeed() {
    const char* text = std::getenv("QVN_SQL_SEED");
    return text ? std::strtoull(text, nullptr, 10) : 20261213;
}

TEST_F(SetOperationsRandom, AgreesWithSQLite) {
    const char* const operands[] = {"SELECT K FROM %1", "SELECT K, V FROM %1", "SELECT K, S FROM %1 WHERE V < 2",
                                    "SELECT V, S FROM %1", "SELECT K, V, S FROM %1"};
    struct Op {
        const char* Ours;
        const char* Theirs;
    };
    const Op ops[] = {{"UNION", "UNION"},
                      {"UNION ALL", "UNION ALL"},
                      {"INTERSECT", "INTERSECT"},
                      {"EXCEPT", "EXCEPT"},
                      {"MINUS", "EXCEPT"}};
    auto subst = [](std::string text, const std::string& table) {
        text.replace(text.find("%1"), 2, table);
        return text;
    };
    for (int round = 0; round < 12; ++round) {
        const uint64_t seed = BaseSeed() + static_cast<uint64_t>(round);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (QVN_SQL_SEED)");
        std::mt19937_64 random(seed);
        const std::string p = "P" + std::to_string(round), q = "Q" + std::to_string(round),
                          r = "R" + std::to_string(round);
        MakeRandomTable(p, random);
        MakeRandomTable(q, random);
        MakeRandomTable(r, random);
        for (const char* operand : operands) {
            for (const Op& op : ops) {
                const std::string left = subst(operand, p), right = subst(operand, q), third = subst(operand, r);
                const std::string ours = left + " " + op.Ours + " " + right;
                const std::string theirs = left + " " + op.Theirs + " " + right;
                const Rows mine = Query(ours);
                const Rows peers = lite.Select(theirs);
                EXPECT_TRUE(SameRows(mine, peers, false)) << ours << "\n ours: " << Show(mine)
                                                          << "\n sqlite: " << Show(peers);
                // Three operands: ours binds INTERSECT tighter, SQLite goes
                // left to right, so the peer gets the grouping spelt out.
                const std::string ours3 = left + " " + op.Ours + " " + right + " INTERSECT " + third;
                const std::string theirs3 =
                    left + " " + op.Theirs + " SELECT * FROM (" + right + " INTERSECT " + third + ")";
                const Rows mine3 = Query(ours3);
                const Rows peers3 = lite.Select(theirs3);
                EXPECT_TRUE(SameRows(mine3, peers3, false)) << ours3 << "\n ours: " << Show(mine3)
                                                            << "\n sqlite: " << Show(peers3);
                // A joined operand.
                const std::string joined = "SELECT a.K, a.V FROM " + p + " a INNER JOIN " + r + " b ON a.K = b.K";
                const std::string oursJ = joined + " " + op.Ours + " SELECT K, V FROM " + q;
                const std::string theirsJ = joined + " " + op.Theirs + " SELECT K, V FROM " + q;
                if (operand == operands[0]) {
                    const Rows mineJ = Query(oursJ);
                    const Rows peersJ = lite.Select(theirsJ);
                    EXPECT_TRUE(SameRows(mineJ, peersJ, false)) << oursJ << "\n ours: " << Show(mineJ)
                                                                << "\n sqlite: " << Show(peersJ);
                }
                const std::string ours4 = left + " " + op.Ours + " " + right + " EXCEPT " + third + " ORDER BY 1";
                const std::string theirs4 = left + " " + op.Theirs + " " + right + " EXCEPT " + third + " ORDER BY 1";
                const Rows mine4 = Query(ours4);
                const Rows peers4 = lite.Select(theirs4);
                EXPECT_TRUE(SameRows(mine4, peers4, false)) << ours4 << "\n ours: " << Show(mine4)
                                                            << "\n sqlite: " << Show(peers4);
                // The first column is the sort key: its order must hold.
                for (size_t i = 1; i < mine4.size(); ++i) {
                    if (mine4[i - 1][0] != "<null>" && mine4[i][0] != "<null>") {
                        EXPECT_LE(std::stoi(mine4[i - 1][0]), std::stoi(mine4[i][0])) << ours4;
                    }
                }
            }
        }
    }
    processor = std::make_unique<TQVNSQLProcessor>(&context);
    EXPECT_TRUE(LeftoverResultTables().empty());
}

// INTERSECT ALL and EXCEPT ALL keep a row min(m, n) and max(m - n, 0) times.
TEST_F(SetOperationsRandom, AllFormsFollowTheMultisetModel) {
    const char* const operands[] = {"SELECT K FROM %1", "SELECT K, S FROM %1", "SELECT V, K FROM %1 WHERE S <> 'c'"};
    auto subst = [](std::string text, const std::string& table) {
        text.replace(text.find("%1"), 2, table);
        return text;
    };
    for (int round = 0; round < 12; ++round) {
        const uint64_t seed = BaseSeed() + 1000 + static_cast<uint64_t>(round);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (QVN_SQL_SEED + 1000)");
        std::mt19937_64 random(seed);
        const std::string p = "P" + std::to_string(round), q = "Q" + std::to_string(round);
        MakeRandomTable(p, random);
        MakeRandomTable(q, random);
        for (const char* operand : operands) {
            const std::string left = subst(operand, p), right = subst(operand, q);
            std::map<Row, int> m, n;
            for (const Row& row : Query(left)) ++m[row];
            for (const Row& row : Query(right)) ++n[row];
            Rows intersect, except;
            for (const auto& [row, count] : m) {
                const int inRight = n.count(row) ? n[row] : 0;
                for (int i = 0; i < std::min(count, inRight); ++i) intersect.push_back(row);
                for (int i = 0; i < std::max(count - inRight, 0); ++i) except.push_back(row);
            }
            const std::string sqlIntersect = left + " INTERSECT ALL " + right;
            const std::string sqlExcept = left + " EXCEPT ALL " + right;
            const std::string sqlMinus = left + " MINUS ALL " + right;
            EXPECT_EQ(Sorted(Query(sqlIntersect)), Sorted(intersect)) << sqlIntersect;
            EXPECT_EQ(Sorted(Query(sqlExcept)), Sorted(except)) << sqlExcept;
            EXPECT_EQ(Sorted(Query(sqlMinus)), Sorted(except)) << sqlMinus;
        }
    }
    processor = std::make_unique<TQVNSQLProcessor>(&context);
    EXPECT_TRUE(LeftoverResultTables().empty());
}

}  // namespace
