// Chains of 200,000 terms of one binary operator (or two of one precedence
// in turn) or of one comparison, in the select list and in WHERE: each
// evaluates to SQLite's answer. SQLite
// itself refuses trees deeper than 1,000, so its answer is folded: the
// first 900 terms, then the value so far (as a literal) and the next 900,
// and so on; a left-deep chain gives the same value either way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// A tenth under the sanitizers: their frames are larger, so evaluation that
// recursed once per term would still overflow the stack, and the full length
// takes many minutes there.
constexpr int kTerms = 20000;
#else
constexpr int kTerms = 200000;
#endif
constexpr int kFoldStep = 900;

const Rows kRows = {{"1", "1", "2", "1", "x"}, {"2", "3", "1", "1", "y"}, {"3", "0", "5", "1", "x"}};

struct Chain {
    const char* Label;
    // The operator before the i-th term (from 1).
    std::function<std::string(int)> Operator;
    // The i-th term (0-based).
    std::function<std::string(int)> Term;
};

std::function<std::string(int)> Each(const std::string& op) {
    return [op](int) { return op; };
}

// Two operators of one precedence in turn, the first before odd terms.
std::function<std::string(int)> InTurn(const std::string& odd, const std::string& even) {
    return [odd, even](int i) { return i % 2 ? odd : even; };
}

std::string Text(const Chain& chain, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) {
        if (i > from) text += " " + chain.Operator(i) + " ";
        text += chain.Term(i);
    }
    return text;
}

class OperatorChain : public SQLiteComparison {
protected:
    void SetUp() override {
        StartUp(false);
        const std::vector<Column> columns = {{"ID", platform::ftInteger, 0},
                                             {"A", platform::ftInteger, 0},
                                             {"B", platform::ftInteger, 0},
                                             {"U", platform::ftInteger, 0},
                                             {"S", platform::ftString, 5}};
        MakeBothTables("T", columns, kRows);
    }

    // SQLite's value of the whole chain on the row with that ID, as an SQL
    // literal.
    std::string Folded(const Chain& chain, const std::string& id) {
        std::string value;
        for (int from = 0; from < kTerms; from += kFoldStep) {
            const int to = std::min(kTerms, from + kFoldStep);
            const std::string head = from == 0 ? std::string() : value + " " + chain.Operator(from) + " ";
            const Rows rows = lite.Select("SELECT quote(" + head + Text(chain, from, to) + ") FROM T WHERE ID = " + id);
            if (rows.size() != 1) return "<none>";
            value = rows[0][0];
        }
        return value;
    }

    // The rows (by ID) whose value of the chain meets the condition,
    // SQLite's answer.
    Rows FoldedWhere(const Chain& chain, const std::string& condition) {
        Rows ids;
        for (const Row& row : kRows) {
            const Rows truth = lite.Select("SELECT (" + Folded(chain, row[0]) + ")" + condition);
            if (truth.size() == 1 && truth[0][0] == "1") ids.push_back({row[0]});
        }
        return ids;
    }
};

// quote() writes text in quotes; the value itself is what both give.
std::string Unquoted(const std::string& literal) {
    if (literal.size() >= 2 && literal.front() == '\'') return literal.substr(1, literal.size() - 2);
    return literal;
}

const Chain kValueChains[] = {
    {"+", Each("+"), [](int i) { return i == 0 ? "ID" : i % 2 ? "A" : "B"; }},
    {"-", Each("-"), [](int i) { return i == 0 ? "ID" : i % 2 ? "A" : "B"; }},
    {"*", Each("*"), [](int i) { return i == 0 ? "ID" : i % 100000 == 999 ? "(A + 1)" : "U"; }},
    {"/", Each("/"), [](int i) { return i == 0 ? "ID * 1000000" : i % 100000 == 50000 ? "(B + 1)" : "U"; }},
    {"||", Each("||"), [](int i) { return i % 3 == 0 ? "S" : "'-'"; }},
    {"* and /", InTurn("*", "/"),
     [](int i) { return i == 0 ? "ID * 1000000" : i % 100000 == 999 ? "(A + 1)" : i % 100000 == 50000 ? "(B + 1)" : "U"; }},
    {"- and +", InTurn("-", "+"), [](int i) { return i == 0 ? "ID" : i % 2 ? "A" : "B"; }},
};

// Each chain in the select list and, against the middle row's value, in
// WHERE.
TEST_F(OperatorChain, ValueChainsGiveSQLitesValuesAndRows) {
    for (const Chain& chain : kValueChains) {
        SCOPED_TRACE(chain.Label);
        std::vector<std::string> theirs;
        for (const Row& row : kRows) theirs.push_back(Folded(chain, row[0]));
        const Rows values = Query("SELECT ID, " + Text(chain, 0, kTerms) + " AS V FROM T ORDER BY ID");
        ASSERT_EQ(values.size(), kRows.size());
        for (size_t r = 0; r < values.size(); ++r) EXPECT_EQ(values[r][1], Unquoted(theirs[r])) << "ID " << values[r][0];

        const std::string& middle = theirs[1];
        Rows atLeastMiddle;
        for (size_t r = 0; r < kRows.size(); ++r)
            if (lite.Select("SELECT (" + theirs[r] + ") >= (" + middle + ")")[0][0] == "1")
                atLeastMiddle.push_back({kRows[r][0]});
        EXPECT_EQ(Query("SELECT ID FROM T WHERE " + Text(chain, 0, kTerms) + " >= " + middle + " ORDER BY ID"),
                  atLeastMiddle);
    }
}

// Chains of AND and of OR whose terms are one comparison each, every
// comparison once (AND and OR in turn), with operands that make the answer
// depend on the row.
TEST_F(OperatorChain, ChainsOfEachComparisonUnderAndOrOrGiveSQLitesRows) {
    const char* const comparisons[] = {"=", "<>", "<", "<=", ">", ">="};
    for (int k = 0; k < 6; ++k) {
        const std::string op = comparisons[k];
        const char* connective = k % 2 ? "OR" : "AND";
        const Chain chain{connective, Each(connective), [op](int i) {
                              if (i % 2 == 0) return "A " + op + " A";
                              return "ID " + op + " " + std::to_string(1 + i % 3);
                          }};
        SCOPED_TRACE(op + " " + connective);
        const Rows ours = Query("SELECT ID FROM T WHERE " + Text(chain, 0, kTerms) + " ORDER BY ID");
        EXPECT_EQ(ours, FoldedWhere(chain, ""));
    }
}

// A chain of comparisons over operand chains: the two sides are runs of
// 100,000 terms each.
TEST_F(OperatorChain, EachComparisonOfTwoLongChainsGivesSQLitesRows) {
    const Chain sum{"+", Each("+"), [](int i) { return i == 0 ? "ID" : "U"; }};
    const Chain product{"*", Each("*"), [](int i) { return i == 0 ? "B" : "U"; }};
    for (const char* comparison : {"=", "<>", "<", "<=", ">", ">="}) {
        SCOPED_TRACE(comparison);
        const std::string left = Text(sum, 0, kTerms / 2);
        const std::string right = Text(product, 0, kTerms / 2) + " + " + std::to_string(kTerms / 2 - 2);
        const Rows ours = Query("SELECT ID FROM T WHERE " + left + " " + comparison + " " + right + " ORDER BY ID");
        Rows theirs;
        for (const Row& row : kRows) {
            // ID + (half the terms - 1) against B + (half the terms - 2).
            const int l = std::atoi(row[0].c_str()) + kTerms / 2 - 1;
            const int r = std::atoi(row[2].c_str()) + kTerms / 2 - 2;
            const Rows truth = lite.Select("SELECT " + std::to_string(l) + " " + comparison + " " + std::to_string(r));
            if (truth[0][0] == "1") theirs.push_back({row[0]});
        }
        EXPECT_EQ(ours, theirs);
    }
}

}  // namespace
