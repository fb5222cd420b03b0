// The expression object and its grammar: condition and value texts to tree
// shapes, literal types, the errors with their positions, the entry points,
// evaluation over the fixture cursor, trailing tokens in filters, deep
// nesting, and parses that follow one another on a thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNExprNodeAggregate.h"
#include "db/sql/QVNExprNodeDate.h"
#include "db/sql/QVNExprNodeFunctions.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"
#include "platform/data/Variant.h"
#include "tests/db/sql/ExprNodeFixture.h"
#include "tests/db/sql/FreshThreadFixture.h"
#include "tests/db/sql/SQLQueryFixture.h"

using namespace exprtest;

namespace {

// Every text in this suite passes through AnsiToSQLText on its way to the lexer, so a byte escape
// in a case table is read as a character of the ANSI code page, not as a UTF-16 unit. The code
// page 932 rows rely on this, and Print brings names and wide texts back the same way.
std::u16string U16(const std::string& s) { return AnsiToSQLText(s); }

// Short tag for a constant's type, so that the expected trees state the type as well as the value:
// 2147483646 must print "i32 2147483646" and 2147483647 "i64 2147483647". Equal numbers of
// different types therefore never compare equal in a test.
std::string TypeTag(TQVNBaseFieldType t) {
    switch (t) {
        case bftSignedInt32: return "i32";
        case bftSignedInt64: return "i64";
        case bftDouble: return "dbl";
        case bftVarchar: return "str";
        case bftWideVarchar: return "wstr";
        case bftDate: return "date";
        case bftTime: return "time";
        case bftDateTime: return "ts";
        case bftLogical: return "bool";
        // A type without a tag still prints its enum number, so an unexpected type shows up in the
        // failure text instead of passing for a known one.
        default: return "t" + std::to_string(static_cast<int>(t));
    }
}

// Operator, kind and children of a tree in one line.
std::string Print(TQVNExprNode* node) {
    if (node == nullptr) return "<none>";
    if (auto* c = dynamic_cast<TQVNExprNodeConst*>(node)) {
        const TQVNVariant& v = c->Value;
        // NULL is tested before the value is read, and its type is kept, because the grammar makes
        // different NULLs: the constant '' prints "NULL:str" while the word NULL prints
        // "NULL:i32".
        if (v.IsNull()) return "NULL:" + TypeTag(v.DataType());
        if (v.DataType() == bftLogical) return v.AsBoolean() ? "TRUE" : "FALSE";
        if (v.IsStringDataType()) return "'" + v.AsAnsiString() + "'";
        if (v.IsWideStringDataType()) return "w'" + SQLTextToAnsi(v.AsWideString()) + "'";
        // Doubles are taken out before the general numeric branch, which prints through AsInt64
        // and would have no room for a fraction. The %g format drops trailing zeros, so 1E3 reads
        // "dbl 1000" and 1. reads "dbl 1"; only the tag then tells it from the integer.
        if (v.DataType() == bftDouble) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%g", v.AsDouble());
            return "dbl " + std::string(buffer);
        }
        if (v.IsNumericDataType()) return TypeTag(v.DataType()) + " " + std::to_string(v.AsInt64());
        char buffer[64];
        // Dates and times print as day numbers, with the time of day as the fraction: '2020-01-02
        // 12:00:00' gives 43832.500000 and the time 12:00:00 gives 0.500000. Six decimals of a day
        // are about 0.09 seconds, enough for whole seconds. A pure time is read through its own
        // accessor.
        std::snprintf(buffer, sizeof buffer, "%.6f", v.DataType() == bftTime ? v.AsTTime() : v.AsTDateTime());
        return TypeTag(v.DataType()) + " " + buffer;
    }
    // The table part is printed only where the text gave one, so "t.col" and "col" remain
    // different trees.
    if (auto* f = dynamic_cast<TQVNExprNodeField*>(node))
        return f->FTableName.empty() ? f->FFieldName : f->FTableName + "." + f->FFieldName;
    // The head starts as the operator's own text and the steps below replace or extend it in turn.
    // Their order matters: a replacing step such as CAST or CASE discards what stood before it,
    // while the bracketed escape has to be added last.
    std::string head = DataOperatorToText(node->Operator);
    // Function operators have no text of their own there.
    static const char* const kFunctionNames[] = {
        "UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM", "LENGTH", "POS", "SUBSTRING", "SUM", "AVG", "MIN", "MAX",
        "COUNT", "COUNT(*)", "SYSDATE", "CURRENT_DATE", "CURRENT_TIME", "TODATE", "TOSTRING", "EXTRACT", "CAST",
        "LASTAUTOINC", "MIMETOBIN", "ROWNUM", "ABS", "ACOS", "ASIN", "ATAN", "CEIL", "COS", "EXP", "FLOOR", "LOG",
        "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR", "SQRT"};
    // The table is indexed by distance from doUPPER, so its entries must follow the enumeration
    // one for one: distance 0 is UPPER, 5 is LENGTH. An operator added in the middle of the
    // enumeration needs its name at the same place here, or all later names shift by one.
    if (node->Operator >= doUPPER) head = kFunctionNames[node->Operator - doUPPER];
    if (node->Operator == doBETWEEN) head = "BETWEEN";
    if (node->Operator == doNOTBETWEEN) head = "NOT BETWEEN";
    if (node->Operator == doIN) head = "IN";
    if (node->Operator == doNOTIN) head = "NOT IN";
    if (auto* cmp = dynamic_cast<TQVNExprNodeComparison*>(node)) {
        // Comparisons carry their flags in the head. "!3" means three-valued logic is switched off
        // and "*" means a partial, prefix comparison, so name LIKE 'AB%' reads "cmp=!3*(name,
        // 'AB')". Without these marks the tree would look the same as that of a plain name = 'AB'.
        head = "cmp" + head;
        if (!cmp->F3ValueLogic) head += "!3";
        if (cmp->FPartialKey) head += "*";
    }
    if (auto* a = dynamic_cast<TQVNExprNodeAggregated*>(node); a != nullptr && a->distinct) head += " DISTINCT";
    // The part to extract is a field of the node and not a child, so it is added as its enum
    // number: EXTRACT(MONTH FROM d) prints "EXTRACT#1(d)". Otherwise MONTH and YEAR would give
    // equal text.
    if (auto* d = dynamic_cast<TQVNExprNodeDateFunction*>(node); d != nullptr && d->Operator == doEXTRACT)
        head += "#" + std::to_string(static_cast<int>(d->ExtractDateTimeField));
    // The type name comes from the engine's own table, so it can differ from the word in the text:
    // CAST(x AS VARCHAR(20)) prints "CAST:STRING(x, i32 20)", where the size is the second child.
    if (auto* c = dynamic_cast<TQVNExprNodeCast*>(node)) head = "CAST:" + AdvancedFieldTypeToSQLName(c->FCastType);
    if (node->Operator == doCONCAT) head = "||";
    // COALESCE and CASE share one node class, and only the flag tells them apart.
    if (dynamic_cast<TQVNExprNodeCase*>(node) != nullptr)
        head = static_cast<TQVNExprNodeCase*>(node)->FIsCoalesceExpression ? "COALESCE" : "CASE";
    // The escape text belongs to the node and is no child, so it would be lost from the output
    // unless added to the head, as in "LIKE[!](name, 'a!%%')".
    if (auto* b = dynamic_cast<TQVNExprNodeBoolean*>(node); b != nullptr && !b->EscapeStr.empty())
        head += "[" + b->EscapeStr + "]";
    // A chain that changes operator shows each child's own before it.
    auto* chain = dynamic_cast<TQVNExprNodeArithmetic*>(node);
    // An empty operator list means that one operator, the node's own, holds for the whole chain,
    // and the factors print plainly: 8 / 4 / 2 is "/(i32 8, i32 4, i32 2)". With 8 / 4 * 2 each
    // factor after the first shows its own: "/(i32 8, / i32 4, * i32 2)". The first factor has no
    // operator before it.
    const bool mixed = chain != nullptr && !chain->FFactorOperators.empty();
    std::string out = head + "(";
    for (int32_t i = 0; i < node->ChildCount(); ++i) {
        if (i > 0) out += ", ";
        if (mixed && i > 0) out += DataOperatorToText(chain->FactorOperator(i)) + " ";
        // Children print in their stored order by recursion, so the output shows the order of
        // evaluation as well as the nesting. Parentheses of the source text leave no node and are
        // not seen.
        out += Print(node->Child(i));
    }
    return out + ")";
}

struct Parsed {
    std::string Tree;
    // Empty when the parse used up the whole text. A parse that gives up on a construct goes back
    // to where it began, so "x IN ()" leaves the tree "x" and the token "IN"; the pair tells a
    // refused tail from an accepted one.
    std::string NextToken;  // the token the lexer was left on
};

// Parses text as a condition, with an object and a lexer of its own for each call, and reports
// both the tree and the stopping point. Exceptions pass through to the caller, which is what
// FailureOf builds on.
Parsed ParseCondition(const std::string& text, bool partialKey = false, const TQVNSQLParams* params = nullptr) {
    TQVNLexer lexer(U16(text), params, false);
    // The lexer has to be moved onto its first command before the parser may read tokens. This is
    // an EXPECT because an ASSERT returns without a value, which a function with a result cannot
    // do.
    EXPECT_TRUE(lexer.GetNextCommand());
    TQVNExpression expr;
    // The switch is set before the parse because the star is cut from the constant while the tree
    // is built, not when it is evaluated.
    expr.FPartialKey = partialKey;
    expr.ParseForBooleanExpression(nullptr, &lexer);
    TToken token;
    lexer.GetCurrentToken(token);
    return {Print(expr.Root()), SQLTextToAnsi(token.Text)};
}

// Parses text as a value and returns the tree alone. Unlike ParseCondition it does not tell where
// the parse stopped: "1 2" gives "i32 1" and the second number goes unnoticed. A value test
// therefore shows what was taken, not that the whole text was.
std::string ParseValue(const std::string& text, const TQVNSQLParams* params = nullptr) {
    TQVNLexer lexer(U16(text), params, false);
    EXPECT_TRUE(lexer.GetNextCommand());
    TQVNExpression expr;
    expr.ParseForValueExpression(nullptr, &lexer);
    return Print(expr.Root());
}

// Error number and message of an action. Code 0 with an empty message means that nothing was
// thrown, so a case that expects an error fails on the code if the text parses after all.
struct Failure {
    int32_t Code = 0;
    std::string Message;
};

// Runs the action and turns the engine's exception into a value the tests can compare. Only
// EQVNException is caught; an exception of another kind goes on to the test framework and fails
// the test there.
template <class F>
Failure FailureOf(F action) {
    try {
        action();
    } catch (const EQVNException& e) {
        return {e.NativeError, e.Message()};
    }
    return {};
}

// ---- tree shapes ----

struct ShapeCase {
    const char* Text;
    // The expected tree in the notation of Print: the head, then the children in parentheses.
    // Spaces and commas count, since the comparison is between whole strings.
    const char* Tree;
    const char* Next;
};

// The children show how the text was grouped. In "a = 1 AND b = 2 OR c = 3" the AND is the first
// child of the OR, as AND binds tighter, while "a OR b OR c" is one node with three children. NOT
// takes just the next predicate, so "NOT b = 2 AND c = 3" negates b = 2 alone.
TEST(ExpressionGrammar, ConditionsBuildTheirTrees) {
    // Some rows pin fallbacks. The comma in an IN list may be left out, so "(1, 2 3)" has three
    // values, but an empty list or a trailing comma makes the parser give up IN and return to the
    // operand. LIKE becomes a prefix comparison only for a pattern such as 'AB%'; a wildcard
    // elsewhere, as in 'A_%' or '%AB', keeps the LIKE node.
    const ShapeCase cases[] = {
        // precedence and associativity
        {"a = 1 AND b = 2 OR c = 3", "OR(AND(cmp=(a, i32 1), cmp=(b, i32 2)), cmp=(c, i32 3))", ""},
        {"a OR b OR c", "OR(a, b, c)", ""},
        {"a = 1 AND b = 2 AND c = 3", "AND(cmp=(a, i32 1), cmp=(b, i32 2), cmp=(c, i32 3))", ""},
        {"NOT a = 1", "NOT(cmp=(a, i32 1))", ""},
        {"NOT (NOT a = 1)", "NOT(NOT(cmp=(a, i32 1)))", ""},
        {"a = 1 OR NOT b = 2 AND c = 3", "OR(cmp=(a, i32 1), AND(NOT(cmp=(b, i32 2)), cmp=(c, i32 3)))", ""},
        // flattening of parenthesised ANDs into the root
        {"a = 1 AND (b = 2 AND (c = 3 AND d = 4))",
         "AND(cmp=(a, i32 1), cmp=(b, i32 2), cmp=(c, i32 3), cmp=(d, i32 4))", ""},
        // IS TRUE / FALSE / UNKNOWN
        {"a = 1 IS TRUE", "cmp=(a, i32 1)", ""},
        {"a = 1 IS NOT FALSE", "cmp=(a, i32 1)", ""},
        {"a = 1 IS FALSE", "NOT(cmp=(a, i32 1))", ""},
        {"a = 1 IS NOT TRUE", "NOT(cmp=(a, i32 1))", ""},
        {"a = 1 IS UNKNOWN", "IS NULL(cmp=(a, i32 1))", ""},
        {"a = 1 IS NOT UNKNOWN", "IS NOT NULL(cmp=(a, i32 1))", ""},
        // predicates
        {"x IS NULL", "IS NULL(x)", ""},
        {"x IS NOT NULL", "IS NOT NULL(x)", ""},
        {"x BETWEEN 1 AND 5 AND y = 2", "AND(BETWEEN(x, i32 1, i32 5), cmp=(y, i32 2))", ""},
        {"x NOT BETWEEN 1 AND 5", "NOT BETWEEN(x, i32 1, i32 5)", ""},
        {"x IN (1, 2 3)", "IN(x, i32 1, i32 2, i32 3)", ""},
        {"x NOT IN (1)", "NOT IN(x, i32 1)", ""},
        {"x IN ()", "x", "IN"},
        {"x IN (1, )", "x", "IN"},
        {"t.col >= 2", "cmp>=(t.col, i32 2)", ""},
        {"[select] <> 1", "cmp<>(select, i32 1)", ""},
        // comparison rules: empty text is NULL text, the NULL literal keeps three-valued logic
        {"name = ''", "IS NULL(name)", ""},
        {"'' <> name", "IS NOT NULL(name)", ""},
        {"name = NULL", "cmp=(name, NULL:i32)", ""},
        {"name = 'x'", "cmp=!3(name, 'x')", ""},
        {"name = DATE '2020-01-02'", "cmp=!3(name, date 43832.000000)", ""},
        {"'x' = 1", "cmp=('x', i32 1)", ""},
        {"1 = 2", "cmp=(i32 1, i32 2)", ""},
        // LIKE: a plain prefix pattern becomes a partial comparison
        {"name LIKE 'AB%'", "cmp=!3*(name, 'AB')", ""},
        {"name NOT LIKE 'AB%'", "cmp<>!3*(name, 'AB')", ""},
        {"name LIKE 'A_%'", "LIKE(name, 'A_%')", ""},
        {"name LIKE '%AB'", "LIKE(name, '%AB')", ""},
        {"name LIKE 'a!%%' ESCAPE '!'", "LIKE[!](name, 'a!%%')", ""},
        {"name NOT LIKE 'a%b'", "NOT LIKE(name, 'a%b')", ""},
        // a Boolean literal ends the predicate
        {"TRUE = x", "TRUE", "="},
        {"FALSE", "FALSE", ""},
        // a row operand as a Boolean primary
        {"flag", "flag", ""},
        {"(a = 1 AND b = 2) OR c", "OR(AND(cmp=(a, i32 1), cmp=(b, i32 2)), c)", ""},
        // arithmetic inside comparisons
        {"a + b > 1", "cmp>(+(a, b), i32 1)", ""},
        {"a * 2 + b / 3 < 4", "cmp<(+(*(a, i32 2), /(b, i32 3)), i32 4)", ""},
    };
    for (const ShapeCase& c : cases) {
        // The trace adds the source text to each failure below it; without it a failed row in a
        // long table could be told only by its tree.
        SCOPED_TRACE(c.Text);
        const Parsed parsed = ParseCondition(c.Text);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.NextToken, c.Next);
    }
}

// With the switch on, a trailing star is removed from the constant and the comparison is marked
// partial: 'AB*' becomes 'AB' under "cmp=!3*". The constant may stand on either side of the
// operator, and the operands keep their order.
TEST(ExpressionGrammar, PartialKeyStarMakesPrefixComparisons) {
    EXPECT_EQ(ParseCondition("name = 'AB*'", true).Tree, "cmp=!3*(name, 'AB')");
    EXPECT_EQ(ParseCondition("'AB*' = name", true).Tree, "cmp=!3*('AB', name)");
    // Without the switch the star is text.
    EXPECT_EQ(ParseCondition("name = 'AB*'", false).Tree, "cmp=!3(name, 'AB*')");
    // No star: an ordinary comparison.
    EXPECT_EQ(ParseCondition("name = 'AB'", true).Tree, "cmp=!3(name, 'AB')");
}

// Integer rows stand at the edges of the types. 2147483646 is the last i32 here and 2147483647
// already becomes i64; leading zeros do not widen a number, however long its text. A subtraction
// is a sum with negated terms, so 1 - 2 - 3 is "+(i32 1, -(i32 2), -(i32 3))", which keeps the
// chain flat and its result independent of grouping.
TEST(ExpressionGrammar, ValuesBuildTheirTrees) {
    // A minus is normally a node around a positive constant, as in "-(i64 9223372036854775807)".
    // The digits 9223372036854775808 do not fit a signed 64-bit number without their sign, so in
    // that one case sign and digits are read together into one constant, also where the minus is a
    // subtraction: "1 - 9223372036854775808" becomes a sum with the negative constant.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "i32 0"},
        {"000000000000000042", "i32 42"},
        {"0000000000000000042", "i32 42"},
        {"2147483646", "i32 2147483646"},
        {"2147483647", "i64 2147483647"},
        {"999999999999999999", "i64 999999999999999999"},
        {"1000000000000000000", "i64 1000000000000000000"},
        {"4294967296", "i64 4294967296"},
        {"9223372036854775807", "i64 9223372036854775807"},
        {"1.5", "dbl 1.5"},
        {"1E3", "dbl 1000"},
        {"'abc'", "'abc'"},
        {"''", "NULL:str"},
        {"NULL", "NULL:i32"},
        {"TRUE", "TRUE"},
        {"DATE '2020-01-02'", "date 43832.000000"},
        {"TIME '12:00:00'", "time 0.500000"},
        {"TIMESTAMP '2020-01-02 12:00:00'", "ts 43832.500000"},
        {"1 - 2 - 3", "+(i32 1, -(i32 2), -(i32 3))"},
        // A chain of * and / is one node, each factor with its operator
        // where they change.
        {"2 * 3 / 4", "*(i32 2, * i32 3, / i32 4)"},
        {"2 * 3 * 4", "*(i32 2, i32 3, i32 4)"},
        {"8 / 4 / 2", "/(i32 8, i32 4, i32 2)"},
        {"2 * 3 / 4 / 5 * 6", "*(i32 2, * i32 3, / i32 4, / i32 5, * i32 6)"},
        {"8 / 4 * 2", "/(i32 8, / i32 4, * i32 2)"},
        {"2 * (3 * 4)", "*(i32 2, *(i32 3, i32 4))"},
        // The smallest LARGEINT is read with its sign; one past it is not a number.
        {"-9223372036854775808", "i64 -9223372036854775808"},
        {"1 - 9223372036854775808", "+(i32 1, i64 -9223372036854775808)"},
        {"-9223372036854775807", "-(i64 9223372036854775807)"},
        {"-a", "-(a)"},
        {"+a", "a"},
        {"a - (-b)", "+(a, -(-(b)))"},
        {"((1))", "i32 1"},
        {"a + b", "+(a, b)"},
        {"x.y * 2", "*(x.y, i32 2)"},
    };
    for (const auto& [text, tree] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseValue(text), tree);
    }
}

// A quoted text constant holds ANSI text when the text survives the trip
// through the ANSI code page and stays wide text otherwise: plain ASCII
// takes a shorter way there, which must store the very bytes and type the
// general way does, for every character.
TEST(ExpressionGrammar, QuotedTextIsStoredAsItsCodePageReductionGives) {
    std::vector<std::u16string> bodies;
    // Each ASCII code from 1 to 127 stands between two letters, so it is tested inside a text and
    // not at its edge. Code 0 is left out here and has a body of its own below.
    for (char16_t c = 1; c < 0x80; ++c) bodies.push_back(std::u16string(u"a") + c + u"b");
    bodies.push_back(u"x");
    bodies.push_back(u"\\~");                 // the two ASCII codes some code pages move
    bodies.push_back(u"\u65e5\u672c");           // in the ANSI code page
    bodies.push_back(u"ab\u00e9");               // not in it: stays wide
    bodies.push_back(u"a" + std::u16string(1, u'\0') + u"b");  // a NUL ends the text
    bodies.push_back(u"\u007f\u0080");
    for (const std::u16string& body : bodies) {
        std::u16string quoted;
        for (const char16_t c : body) {
            quoted += c;
            // A quote inside a constant is written twice, and the lexer has to give back one.
            // Without the doubling the body a'b would end its constant after the a.
            if (c == u'\'') quoted += c;
        }
        SCOPED_TRACE(SQLTextToAnsi(quoted));
        // The UTF-16 text goes straight to the lexer and not through U16, which takes ANSI bytes
        // and could not carry a character from outside the code page.
        TQVNLexer lexer(u"'" + quoted + u"'", nullptr, false);
        ASSERT_TRUE(lexer.GetNextCommand());
        TQVNExpression expr;
        expr.ParseForValueExpression(nullptr, &lexer);
        auto* node = dynamic_cast<TQVNExprNodeConst*>(expr.Root());
        ASSERT_NE(node, nullptr);
        TQVNVariant expected;
        expected.SetAsWideString(body);
        // The general way, done by hand: store the text wide, then reduce it. Whatever type and
        // bytes come out are the reference, so the test does not depend on knowing which
        // characters the current code page holds.
        expected.TryToReduceWideStringToAnsiString();
        const TQVNVariant& got = node->Value;
        EXPECT_EQ(got.DataType(), expected.DataType());
        // Sizes are asserted, not just expected, because the memcmp below reads got's length from
        // both buffers and would run past the end of a shorter expected value.
        ASSERT_EQ(got.DataSize(), expected.DataSize());
        EXPECT_EQ(std::memcmp(got.pData(), expected.pData(), static_cast<size_t>(got.DataSize())), 0);
    }
}

TEST(ExpressionGrammar, TextsThatAreNoValueLeaveTheExpressionEmpty) {
    // One sign only, unknown functions are no columns, a quoted string is never a name.
    EXPECT_EQ(ParseValue("- -1"), "<none>");
    // As a value an unknown function is refused quietly and leaves no root. The same call at the
    // start of a condition raises error 30066, because there the parser has nothing else left to
    // try.
    EXPECT_EQ(ParseValue("foo(1)"), "<none>");
    EXPECT_EQ(ParseValue("t.'x'"), "<none>");
}

// The constant built for a parameter follows the type stored in the parameter, with no cast in the
// tree: the integer 7 becomes "i32 7" and the logical true becomes TRUE, which can then stand as a
// whole condition.
TEST(ExpressionGrammar, ParametersLandInTheBranchOfTheirType) {
    TQVNSQLParams params;
    TQVNSQLParam* n = params.AddCreated();
    n->Name = u"n";
    n->SetAsInteger(7);
    TQVNSQLParam* s = params.AddCreated();
    s->Name = u"s";
    s->SetAsAnsiString("abc");
    TQVNSQLParam* nul = params.AddCreated();
    nul->Name = u"nul";
    // Clearing with a type leaves a typed NULL, which prints "NULL:str". That is the same constant
    // as the empty text '', and so x = :nul turns into IS NULL(x) below.
    nul->Clear(bftVarchar);
    TQVNSQLParam* unknownNull = params.AddCreated();
    // This parameter gets a name but no value and no type. It reads as "NULL:i32", the same
    // constant as the word NULL.
    unknownNull->Name = u"u";
    TQVNSQLParam* flag = params.AddCreated();
    flag->Name = u"flag";
    flag->SetAsLogical(true);
    TQVNSQLParam* d = params.AddCreated();
    d->Name = u"d";
    // The date is given as its day number, which is the number Print shows again.
    d->SetAsTDate(45000);

    EXPECT_EQ(ParseValue(":n + 1", &params), "+(i32 7, i32 1)");
    EXPECT_EQ(ParseValue(":s", &params), "'abc'");
    EXPECT_EQ(ParseValue(":nul", &params), "NULL:str");
    EXPECT_EQ(ParseValue(":u", &params), "NULL:i32");
    EXPECT_EQ(ParseValue(":flag", &params), "TRUE");
    EXPECT_EQ(ParseValue(":d", &params), "date 45000.000000");
    // A NULL text parameter against a column is an IS NULL test.
    EXPECT_EQ(ParseCondition("x = :nul", false, &params).Tree, "IS NULL(x)");
    EXPECT_EQ(ParseCondition(":flag", false, &params).Tree, "TRUE");
}

// After a minus only the next term is negated and later terms join the same sum. After a plus the
// remaining terms are grouped under one node: :d + 1 + 2 is the date plus (1 + 2). The grouping
// makes no difference for a plus but would change the result for a minus, hence the two shapes.
TEST(ExpressionGrammar, DateArithmeticNegatesOnlyTheFirstTermAfterMinus) {
    TQVNSQLParams params;
    TQVNSQLParam* d = params.AddCreated();
    d->Name = u"d";
    d->SetAsTDate(45000);
    // D - 1 + 2 is D - 1 + 2, that is D + 1.
    EXPECT_EQ(ParseValue(":d - 1 + 2", &params), "+(date 45000.000000, -(i32 1), i32 2)");
    // Parentheses make 1 + 2 a single term, so here the minus does apply to the whole of it.
    EXPECT_EQ(ParseValue(":d - (1 + 2)", &params), "+(date 45000.000000, -(+(i32 1, i32 2)))");
    EXPECT_EQ(ParseValue(":d + 1 + 2", &params), "+(date 45000.000000, +(+(i32 1, i32 2)))");
    EXPECT_EQ(ParseValue(":d - 1", &params), "+(date 45000.000000, -(i32 1))");

    TQVNLexer lexer(U16(":d - 1 + 2"), &params, false);
    lexer.GetNextCommand();
    TQVNExpression expr;
    expr.ParseForValueExpression(nullptr, &lexer);
    ASSERT_FALSE(expr.IsEmpty());
    // The number is checked besides the tree: 45000 - 1 + 2 is 45001. Had the minus taken in the
    // rest of the chain the result would be 45000 - 3 = 44997, which is the right answer only for
    // the parenthesised text that follows.
    EXPECT_DOUBLE_EQ(expr.GetValue(true)->AsTDateTime(), 45001.0);
    TQVNLexer lexer2(U16(":d - (1 + 2)"), &params, false);
    lexer2.GetNextCommand();
    TQVNExpression expr2;
    expr2.ParseForValueExpression(nullptr, &lexer2);
    EXPECT_DOUBLE_EQ(expr2.GetValue(true)->AsTDateTime(), 44997.0);
}

// Text minus a date is tried only where a '-' follows: the trees are the
// same whether the minus stands after the text, far after it, before it
// or nowhere.
TEST(ExpressionGrammar, TextMinusADateIsFoundWhereverItsMinusStands) {
    TQVNSQLParams params;
    TQVNSQLParam* d = params.AddCreated();
    d->Name = u"d";
    d->SetAsTDate(45000);
    // The text side may be a constant, a column, a function or a whole concatenation. In 'a' || c
    // - :d the concatenation is built first and the date is taken from it, so the || node is the
    // first child of the sum.
    const std::pair<const char*, const char*> values[] = {
        {"'2020-01-05' - :d", "+('2020-01-05', -(date 45000.000000))"},
        {"c - :d", "+(c, -(date 45000.000000))"},
        {"'a' || c - :d", "+(||('a', c), -(date 45000.000000))"},
        {"'a' + 'b' - :d", "+(||('a', 'b'), -(date 45000.000000))"},
        {"'abc'", "'abc'"},
        {"'a' || 'b'", "||('a', 'b')"},
        {"UPPER('x') - :d", "+(UPPER('x'), -(date 45000.000000))"},
        {":d - 1", "+(date 45000.000000, -(i32 1))"},
        {"CURRENT_DATE - 'x'", "+(CURRENT_DATE(), -('x'))"},
    };
    for (const auto& [text, tree] : values) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseValue(text, &params), tree);
    }
    // In these conditions a minus stands somewhere in the text but often not behind the text
    // operand. In "c = 'x' AND a - 1 > 0" it belongs to the second comparison, and 'x' must stay a
    // plain constant. In "c = 'y' - :d" it does belong to the text, and the difference becomes the
    // right side of the comparison.
    const std::pair<const char*, const char*> conditions[] = {
        {"c = 'x' AND a - 1 > 0", "AND(cmp=!3(c, 'x'), cmp>(+(a, -(i32 1)), i32 0))"},
        {"a - 1 > 0 AND c = 'x'", "AND(cmp>(+(a, -(i32 1)), i32 0), cmp=!3(c, 'x'))"},
        {"'x' - :d > 0 OR c LIKE 'a%'", "OR(cmp>(+('x', -(date 45000.000000)), i32 0), cmp=!3*(c, 'a'))"},
        {"c = 'x' OR c = 'y' - :d", "OR(cmp=!3(c, 'x'), cmp=(c, +('y', -(date 45000.000000))))"},
        {"c IN ('a', 'b') AND NOT (c = 'z')", "AND(IN(c, 'a', 'b'), NOT(cmp=!3(c, 'z')))"},
    };
    for (const auto& [text, tree] : conditions) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseCondition(text, false, &params).Tree, tree);
    }
}

// ---- errors ----

struct ErrorCase {
    const char* Text;
    int32_t Code;
    // The message up to the " - Native error" tail that the engine adds. The tests cut that tail
    // before they compare, as the number in it is checked through Code already.
    const char* Message;
};

// The code tells where a condition was missing: 30066 at the start, 30069 after AND and 30070
// after OR. Columns count from 1 and point at the offending token. When the text simply ends there
// is no such token and the position is that of the last one read: "a = 1 AND" reports column 7,
// where AND begins.
TEST(ExpressionGrammar, MalformedConditionsRaiseTheirCodes) {
    // Numbers out of range are reported at their digits. "x = 9223372036854775808" gives column 5,
    // while "x = -9223372036854775809" gives column 6, one past the sign, and the sign is not part
    // of the quoted symbol.
    const ErrorCase cases[] = {
        {"NOT NOT a = 1", 30066, "Boolean expression expected, but 'NOT' found at line 1, column 1"},
        {"= 1", 30066, "Boolean expression expected, but '=' found at line 1, column 1"},
        {"a = 1 IS MAYBE", 30067,
         "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 10"},
        {"a = 1 IS", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but '' found at line 1, column 7"},
        {"a = 1 AND", 30069, "Boolean expression expected, but '' found at line 1, column 7"},
        {"a = 1 AND = 2", 30069, "Boolean expression expected, but '=' found at line 1, column 11"},
        {"a = 1 OR )(", 30070, "Boolean expression expected, but ')' found at line 1, column 10"},
        {"x LIKE 'a!%' ESCAPE '!!'", 20294,
         "Invalid escape character length (should be a single character) at line 1, column 21"},
        {"x LIKE 'a' ESCAPE ''", 20294,
         "Invalid escape character length (should be a single character) at line 1, column 19"},
        {"x = DATE 5", 20283, "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10"},
        {"x = DATE '2020-13-01'", 20284, "Token 'YYYY-MM-DD' expected, but '2020-13-01' found at line 1, column 10"},
        {"x = DATE 'soon'", 20284, "Token 'YYYY-MM-DD' expected, but 'soon' found at line 1, column 10"},
        {"x = TIME 5", 20285, "Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 10"},
        {"x = TIME '25:00:00'", 20286, "Token 'HH:MM:SS' expected, but '25:00:00' found at line 1, column 10"},
        {"x = TIMESTAMP x", 20287, "Time string expected \"HH:MM:SS\", but found \"x\" at line 1, column 15"},
        {"x = TIMESTAMP '2020-01-01'", 20288,
         "Token 'YYYY-MM-DD' expected, but '2020-01-01' found at line 1, column 15"},
        {"x = 1e+", 30062, "Invalid numeric symbol '1e+' at line 1, column 5"},
        {"x = 1..2", 30062, "Invalid numeric symbol '1..2' at line 1, column 5"},
        {"x = 1e5e5", 30062, "Invalid numeric symbol '1e5e5' at line 1, column 5"},
        {"(a = 1) AND", 30069, "Boolean expression expected, but '' found at line 1, column 9"},
        {"((a)) = 1 OR", 30070, "Boolean expression expected, but '' found at line 1, column 11"},
        {"x = 99999999999999999999", 30062, "Invalid numeric symbol '99999999999999999999' at line 1, column 5"},
        {"x = -9223372036854775809", 30062, "Invalid numeric symbol '9223372036854775809' at line 1, column 6"},
        {"x = 9223372036854775808", 30062, "Invalid numeric symbol '9223372036854775808' at line 1, column 5"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The lambda covers the making of the lexer and the step to the first command as well as
        // the parse, so an error raised at any of these stages is compared in the same way.
        const Failure failure = FailureOf([&] { ParseCondition(c.Text); });
        EXPECT_EQ(failure.Code, c.Code);
        // If the message has no such tail, find gives npos and substr takes the whole message, so
        // the comparison works with or without it.
        EXPECT_EQ(failure.Message.substr(0, failure.Message.find(" - Native error")), c.Message);
    }
}

// ---- nesting ----

std::string Nested(int depth, const std::string& inner) {
    // The inner text with depth pairs of parentheses around it; depth 2 around "a" gives "((a))".
    return std::string(static_cast<size_t>(depth), '(') + inner + std::string(static_cast<size_t>(depth), ')');
}

// The trees are simple on purpose; the real check is that the test ends. Three tries per level
// would make about 4 * 10^28 steps at depth 60, so a production that is no longer remembered shows
// as a test that hangs, not as a wrong tree.
TEST(ExpressionGrammar, DeepParenthesesParseOnceEach) {
    // Without remembering failed productions these take about 3^depth steps.
    EXPECT_EQ(ParseCondition(Nested(60, "a = 1")).Tree, "cmp=(a, i32 1)");
    // Here the parentheses close before the comparison, so they enclose an operand and not a
    // condition. The parser cannot tell the two apart from the opening run alone.
    EXPECT_EQ(ParseCondition(Nested(60, "a") + " = 1").Tree, "cmp=(a, i32 1)");
    EXPECT_EQ(ParseCondition("x IN (" + Nested(60, "1") + ", 2)").Tree, "IN(x, i32 1, i32 2)");
    EXPECT_EQ(ParseValue(Nested(200, "1 + 2")), "+(i32 1, i32 2)");
    // Text and date constants are refused as numbers at every level and
    // taken by the later alternatives: each level is parsed once all the same.
    EXPECT_EQ(ParseValue(Nested(200, "'a'")), "'a'");
    EXPECT_EQ(ParseValue(Nested(200, "DATE '2020-01-02'")), "date 43832.000000");
    EXPECT_EQ(ParseCondition(Nested(100, "s") + " = " + Nested(100, "'x'")).Tree, "cmp=!3(s, 'x')");
    EXPECT_EQ(ParseCondition(Nested(100, "s = ''")).Tree, "IS NULL(s)");
    EXPECT_EQ(ParseCondition(Nested(100, "s LIKE 'ab%'") + " AND " + Nested(100, "t LIKE 'ab%'")).Tree,
              "AND(cmp=!3*(s, 'ab'), cmp=!3*(t, 'ab'))");
    EXPECT_EQ(ParseCondition(Nested(100, "a") + " IN (" + Nested(100, "'a'") + ", " + Nested(100, "NULL") + ")").Tree,
              "IN(a, 'a', NULL:i32)");
    std::string nots = "a = 1";
    for (int i = 0; i < 100; ++i) nots = "NOT (" + nots + ")";
    // A hundred NOTs remain a hundred nodes, since double negation is not removed. The check looks
    // only for two of them in a row instead of spelling out the whole tree.
    EXPECT_NE(ParseCondition(nots).Tree.find("NOT(NOT("), std::string::npos);
}

// The limit is 256 levels. With 300 opening parentheses the error stands at column 257, which is
// the first one past the limit, and it has the code of a missing condition, 30066, but a message
// of its own.
TEST(ExpressionGrammar, NestingBeyondTheLimitIsAnError) {
    const Failure condition = FailureOf([&] { ParseCondition(Nested(300, "a = 1")); });
    EXPECT_EQ(condition.Code, 30066);
    EXPECT_EQ(condition.Message.substr(0, condition.Message.find(" - Native")),
              "Expression nested too deeply at line 1, column 257");
    // A far deeper text stops with the same code, so the depth of the recursion depends on the
    // limit and not on the length of the input.
    const Failure value = FailureOf([&] { ParseValue(Nested(5000, "1")); });
    EXPECT_EQ(value.Code, 30066);
    // NOT with a parenthesis counts too: 400 of them pass the limit although the condition inside
    // is a plain comparison.
    std::string nots = "a = 1";
    for (int i = 0; i < 400; ++i) nots = "NOT (" + nots + ")";
    EXPECT_EQ(FailureOf([&] { ParseCondition(nots); }).Code, 30066);
    // At the limit itself the text parses.
    EXPECT_EQ(ParseValue(Nested(256, "1")), "i32 1");
    // A filter counts the same way, and the lexer's counter is back to 0 afterwards.
    TQVNLexer lexer(U16(Nested(300, "1") + " = 1"), nullptr, false);
    lexer.GetNextCommand();
    TQVNExpression expr;
    EXPECT_EQ(CodeOf([&] { expr.ParseForBooleanExpression(nullptr, &lexer); }), 30066);
    // The count is kept in the lexer, which outlives the failed parse. Each level has to take back
    // its own step while the exception passes through, or the next parse on this lexer would begin
    // part of the way to the limit.
    EXPECT_EQ(lexer.NestingDepth, 0);
}

// ---- the memo table handed from parse to parse ----

// What one parse of a text gives: its tree and the token it stopped at, or
// its error.
std::string Outcome(const std::string& text) {
    // An error is turned into text as well, in the form "error 30069 ...", so texts that parse and
    // texts that fail can stand in one list and be compared as strings.
    return freshthread::OutcomeOrError([&] {
        const Parsed parsed = ParseCondition(text);
        return parsed.Tree + " | next " + parsed.NextToken;
    });
}

TEST(ExpressionGrammar, AHandedOnTableRemembersNothingOfTheParseBefore) {
    // A list of 400 values, 0 to 399, which gives this text far more tokens than its neighbours.
    // Short texts before and after it reuse the same token numbers for quite different
    // productions.
    std::string longIn = "a IN (0";
    for (int i = 1; i < 400; ++i) longIn += ", " + std::to_string(i);
    longIn += ")";
    // One hundred and twenty comparisons joined by OR and AND in turn: "c0 = 0 OR c1 = 1 AND c2 =
    // 2 OR c3 = 3" and so on.
    std::string manyColumns = "c0 = 0";
    for (int i = 1; i < 120; ++i)
        manyColumns += (i % 2 ? " OR c" : " AND c") + std::to_string(i) + " = " + std::to_string(i);
    // Texts whose productions succeed, fail and get asked again at the same
    // token numbers in different ways, and errors raised while the table
    // holds kept copies.
    const std::vector<std::string> texts = {
        "a = 1",
        "(a) = 1",
        "((a + 1) * 2) > 3 AND (b = 'x' OR b IS NULL)",
        Nested(60, "a = 1"),
        Nested(60, "a") + " = " + Nested(60, "1"),
        Nested(100, "s LIKE 'ab%'") + " AND " + Nested(100, "t LIKE 'ab%'"),
        Nested(100, "a") + " IN (" + Nested(100, "'a'") + ", " + Nested(100, "NULL") + ")",
        longIn,
        manyColumns,
        "\"quoted name\" = 'a' AND [bracketed name] <> 'b'",
        // CP932 text whose trail byte is a backslash, as a name and as a constant.
        "\x95\x5C = '\x83\x5C\x83\x74\x83\x67' OR \x95\x5C LIKE '%\x95\x5C%'",
        "UPPER(c) = 'XYZ' OR LOWER(n) LIKE '%a%'",
        "CASE WHEN a > 1 THEN 'big' ELSE 'small' END = 'big'",
        "b BETWEEN 1.5 AND 2.5 AND NOT (c = 'x1')",
        "a = 1 AND",
        "((a)) = 1 OR",
        "x = DATE '2020-13-01'",
        "NOT NOT a = 1",
        Nested(300, "a = 1"),
        "x = 1e5e5",
        "a = 1 IS MAYBE",
    };
    // The results come back in the order of texts, one for each. The helper takes the function and
    // not finished outcomes, as it has to run the parses itself.
    const std::vector<std::string> fresh = freshthread::ExpectSameAsOnAFreshThread(texts, Outcome);
    // Two outcomes are also pinned to fixed strings, one tree and one error, so that the
    // comparison cannot pass merely because both sides are wrong alike. Index 14 is "a = 1 AND"; a
    // text inserted before it moves the index.
    EXPECT_EQ(fresh[0], "cmp=(a, i32 1) | next ");
    EXPECT_EQ(fresh[14], "error 30069 Boolean expression expected, but '' found at line 1, column 7");
}

// The outcome of a parse of text by Expr, which may have parsed before.
std::string OutcomeWith(TQVNExpression& Expr, TQVNLexer& Lexer) {
    // The expression and the lexer belong to the caller, unlike in ParseCondition, so that one
    // object can be used for several texts and one lexer for several commands.
    return freshthread::OutcomeOrError([&] {
        Expr.ParseForBooleanExpression(nullptr, &Lexer);
        TToken token;
        Lexer.GetCurrentToken(token);
        return Print(Expr.Root()) + " | next " + SQLTextToAnsi(token.Text);
    });
}

// The parser keeps the token it read last and, going back to it, moves the
// lexer alone. One object parsing text after text (and command after
// command of one script) must read each text's own tokens, as a new object
// with that shortcut off does.
TEST(ExpressionGrammar, AnObjectParsingAgainReadsOnlyTheNewTextsTokens) {
    // The list mixes texts that parse with texts that raise an error part of the way, since an
    // object that threw has to be just as ready for the next text as one that finished.
    const std::vector<std::string> texts = {
        "a = 1",
        "(a) = 1",
        "((a + 1) * 2) > 3 AND (b = 'x' OR b IS NULL)",
        "a + b * c - 4 >= (d) OR e <> f",
        "UPPER(c) = 'XYZ' OR LOWER(n) LIKE '%a%'",
        "c LIKE 'a!%' ESCAPE '!' AND a IN (1, 2, 3)",
        "b BETWEEN 1.5 AND 2.5 AND NOT (c = 'x1')",
        "a = 1 IS NOT TRUE",
        "CASE WHEN a > 1 THEN 'big' ELSE 'small' END = 'big'",
        "SUBSTRING(c FROM 1 FOR 2) = 'ab' AND CAST(a AS VARCHAR(10)) = '1'",
        "a = 1 AND = 2",
        "((a)) = 1 OR",
        "x = DATE 'soon'",
        "a = 1 IS MAYBE",
        "(((b))) > (((1))) AND (c) IS NULL",
    };
    // The switch is returned by reference and keeps its value beyond this test, so the old setting
    // is saved here and put back at the end.
    bool& shortcuts = QVNEvaluationShortcuts();
    const bool saved = shortcuts;
    std::vector<std::string> alone;
    // With the shortcut off and a new object for each text, nothing can be left over from an
    // earlier parse. These outcomes are the reference for both loops below.
    shortcuts = false;
    for (const std::string& text : texts) {
        TQVNLexer lexer(U16(text), nullptr, false);
        EXPECT_TRUE(lexer.GetNextCommand());
        TQVNExpression expr;
        alone.push_back(OutcomeWith(expr, lexer));
    }
    shortcuts = true;
    // Each of the 15 texts is paired with each, itself included, so every text follows every other
    // one on a used object.
    for (size_t first = 0; first < texts.size(); ++first) {
        // The object lives through the whole inner loop and is not renewed for each pair. It
        // parses the first text, then a second, then the first again, up to 30 parses, so the
        // check on the first text also covers what the second one before it left behind.
        TQVNExpression expr;
        for (size_t second = 0; second < texts.size(); ++second) {
            SCOPED_TRACE(texts[first] + " then " + texts[second]);
            TQVNLexer before(U16(texts[first]), nullptr, false);
            EXPECT_TRUE(before.GetNextCommand());
            EXPECT_EQ(OutcomeWith(expr, before), alone[first]);
            TQVNLexer after(U16(texts[second]), nullptr, false);
            EXPECT_TRUE(after.GetNextCommand());
            EXPECT_EQ(OutcomeWith(expr, after), alone[second]);
        }
    }
    // Commands of one script, each parsed by the same object.
    for (size_t first = 0; first + 1 < texts.size(); ++first) {
        SCOPED_TRACE(texts[first] + " ; " + texts[first + 1]);
        TQVNLexer lexer(U16(texts[first] + ";\n" + texts[first + 1]), nullptr, false);
        TQVNExpression expr;
        EXPECT_TRUE(lexer.GetNextCommand());
        EXPECT_EQ(OutcomeWith(expr, lexer), alone[first]);
        // The lexer has to find the next command even where the parse of the first one stopped
        // early at an error, as in "a = 1 AND = 2".
        EXPECT_TRUE(lexer.GetNextCommand());
        std::string second = OutcomeWith(expr, lexer);
        // The second command starts on line 2: only positions may differ.
        std::string expected = alone[first + 1];
        for (size_t at = 0; (at = expected.find("line 1,", at)) != std::string::npos; at += 7) expected[at + 5] = '2';
        EXPECT_EQ(second, expected);
    }
    shortcuts = saved;
}

// ---- what a parse leaves ----

// The token a parse stopped at is read from the lexer while it runs; the
// expression keeps it after the lexer is gone, whatever the next lexer
// writes into the token room it hands on.
TEST(ExpressionGrammar, TheTokenAParseStoppedAtOutlivesItsLexer) {
    struct Case {
        const char* Text;
        TTokenType Type;
        const char* TokenText;
        int32_t Line;
        int32_t Column;
    };
    // The rows stop at a reserved word, a name, a comma on the second line and at the end of the
    // text. At the end the token has no text and no type, but it keeps the place of the last
    // token: for "a IN (1, 2)" that is the closing parenthesis in column 11.
    const Case cases[] = {
        {"a = 1 ORDER BY x", tktReservedWord, "ORDER", 1, 7},
        {"a = 1 xyz", tktString, "xyz", 1, 7},
        {"(a = 1)\n, b", tktComma, ",", 2, 1},
        // Past the last token: no text, at the last token's place.
        {"a = 'long enough text'", tktNone, "", 1, 5},
        {"a IN (1, 2)", tktNone, "", 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // The expression is declared outside the block that holds the lexer, so the checks below
        // run after that lexer has been destroyed.
        TQVNExpression expr;
        {
            TQVNLexer lexer(U16(c.Text), nullptr, false);
            ASSERT_TRUE(lexer.GetNextCommand());
            expr.ParseForBooleanExpression(nullptr, &lexer);
        }
        // A second lexer with longer tokens is made before the token is read. If the expression
        // still pointed into shared token room, the names of this statement could show up in place
        // of the expected text.
        TQVNLexer other(U16("SELECT zzzzzzzzzzzzzzzzzzzz, yyyyyyyyyyyyyyyyyyyy FROM wwwwwwwwwwwwwwwwww"), nullptr, false);
        EXPECT_EQ(expr.Token().TokenType, c.Type);
        EXPECT_EQ(SQLTextToAnsi(expr.Token().Text), c.TokenText);
        EXPECT_EQ(expr.Token().LineNum, c.Line);
        EXPECT_EQ(expr.Token().ColumnNum, c.Column);
    }
}

// A production asked again at the same token gets a tree of its own: the
// partial-key cut and the LIKE prefix change what they get, and a tree the
// table shared would be cut once per ask.
TEST(ExpressionGrammar, AProductionAskedAgainGivesATreeOfItsOwn) {
    // Repeated parentheses make the parser ask for the same operand several times. A tree that had
    // already been cut would show up wrong at the next ask. In the IN row the star stays in 'AB*'
    // although the switch is on, because only comparisons cut it.
    const ShapeCase cases[] = {
        {"((((name = 'AB*'))))", "cmp=!3*(name, 'AB')", ""},
        {"((((name)))) = ((((('AB*')))))", "cmp=!3*(name, 'AB')", ""},
        {"(((s LIKE 'abc%'))) AND (((s LIKE 'abc%')))", "AND(cmp=!3*(s, 'abc'), cmp=!3*(s, 'abc'))", ""},
        {"((((a)))) IN ((((1))), ((('AB*'))))", "IN(a, i32 1, 'AB*')", ""},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const Parsed parsed = ParseCondition(c.Text, true);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.NextToken, c.Next);
    }
}

// An operand is read the same whatever follows it: a comparison, a word, a
// closing parenthesis, a comma, the end of the text, or an operator that
// makes it part of a larger value. Names, numbers and texts (code page 932
// among them, with second bytes that read as ASCII) before every kind of
// follower, with signs, comments, and the operators' precedence around them.
TEST(ExpressionGrammar, OperandsKeepTheirTreesWhateverFollowsThem) {
    // Brackets and backquotes make a name, while double quotes make a text constant: "[my col]" is
    // a column but "\"q\"" prints as 'q'. A sign may stand once before an operand; a second one is
    // refused, so "a = 1 - -2" ends after the 1 with the lexer on the minus.
    const ShapeCase conditions[] = {
        {"a = 1", "cmp=(a, i32 1)", ""},
        {"a=1", "cmp=(a, i32 1)", ""},
        {"a <> b", "cmp<>(a, b)", ""},
        {"1 < a", "cmp<(i32 1, a)", ""},
        {"'x' >= name", "cmp>=!3('x', name)", ""},
        {"[my col] <= 2.5", "cmp<=(my col, dbl 2.5)", ""},
        {"\"q\" = 1", "cmp=('q', i32 1)", ""},
        {"`bq` = 1", "cmp=(bq, i32 1)", ""},
        {"a = 1.", "cmp=(a, dbl 1)", ""},
        {"a = .5", "cmp=(a, dbl 0.5)", ""},
        {"a = 1E3", "cmp=(a, dbl 1000)", ""},
        {"a = 2147483647", "cmp=(a, i64 2147483647)", ""},
        {"a = 0.0", "cmp=(a, dbl 0)", ""},
        {"a = ''", "IS NULL(a)", ""},
        {"a + 1 = 2", "cmp=(+(a, i32 1), i32 2)", ""},
        {"a - 1 = 2", "cmp=(+(a, -(i32 1)), i32 2)", ""},
        {"a-1 = 2", "cmp=(+(a, -(i32 1)), i32 2)", ""},
        {"a * 2 > 1", "cmp>(*(a, i32 2), i32 1)", ""},
        {"a / 2 > 1", "cmp>(/(a, i32 2), i32 1)", ""},
        {"1 + a * 2 - b / 4 = c", "cmp=(+(i32 1, *(a, i32 2), /(-(b), i32 4)), c)", ""},
        {"'a' || 'b' = c", "cmp=(||('a', 'b'), c)", ""},
        {"c = 'a' || b", "cmp=(c, ||('a', b))", ""},
        {"'x' + 'y' = c", "cmp=(||('x', 'y'), c)", ""},
        {"c = 'x' + 1", "cmp=(c, ||('x', i32 1))", ""},
        {"'x' - 1 = c", "'x'", "-"},
        {"c = 'x' * 2", "cmp=!3(c, 'x')", "*"},
        {"- a = 1", "cmp=(-(a), i32 1)", ""},
        {"-1 = a", "cmp=(-(i32 1), a)", ""},
        {"a = -1", "cmp=(a, -(i32 1))", ""},
        {"a = - 1", "cmp=(a, -(i32 1))", ""},
        {"a = 1 - -2", "cmp=(a, i32 1)", "-"},
        {"a = +1", "cmp=(a, i32 1)", ""},
        {"a - -b > 0", "a", "-"},
        {"a IS NULL AND 1 + a IS NOT NULL", "AND(IS NULL(a), IS NOT NULL(+(i32 1, a)))", ""},
        {"a + 1 BETWEEN 2 AND b * 3", "BETWEEN(+(a, i32 1), i32 2, *(b, i32 3))", ""},
        {"a BETWEEN -1 AND 'z'", "BETWEEN(a, -(i32 1), 'z')", ""},
        {"a * 2 IN (1, 2 + 3, b, 'x', -4)", "IN(*(a, i32 2), i32 1, +(i32 2, i32 3), b, 'x', -(i32 4))", ""},
        {"a IN (1) OR b NOT IN ('x', 'y')", "OR(IN(a, i32 1), NOT IN(b, 'x', 'y'))", ""},
        {"c || 'x' LIKE 'ab%'", "cmp=!3*(||(c, 'x'), 'ab')", ""},
        {"c LIKE 'a' || '%'", "LIKE(c, ||('a', '%'))", ""},
        {"NOT a = 1 AND b", "AND(NOT(cmp=(a, i32 1)), b)", ""},
        {"NOT (a = 1 OR b = 2) AND c = 3", "AND(NOT(OR(cmp=(a, i32 1), cmp=(b, i32 2))), cmp=(c, i32 3))", ""},
        {"a = 1 OR b = 2 AND NOT c = 3 OR d", "OR(cmp=(a, i32 1), AND(cmp=(b, i32 2), NOT(cmp=(c, i32 3))), d)", ""},
        {"(a) = (1)", "cmp=(a, i32 1)", ""},
        {"((a + 1)) * 2 > 3", "cmp>(*(+(a, i32 1), i32 2), i32 3)", ""},
        {"(a = 1)", "cmp=(a, i32 1)", ""},
        {"(a) IS NULL", "IS NULL(a)", ""},
        {"('x') = (c)", "cmp=!3('x', c)", ""},
        {"t.a = u.b", "cmp=(t.a, u.b)", ""},
        {"t.a", "t.a", ""},
        {"a = 1 AND b", "AND(cmp=(a, i32 1), b)", ""},
        {"a AND b OR c", "OR(AND(a, b), c)", ""},
        {"a b", "a", "b"},
        {"a = 1, 2", "cmp=(a, i32 1)", ","},
        {"a = b c", "cmp=(a, b)", "c"},
        {"1", "i32 1", ""},
        {"'x'", "'x'", ""},
        {"a = 1 THEN 2", "cmp=(a, i32 1)", "THEN"},
        {"a < b < c", "cmp<(a, b)", "<"},
        {"a = b = c", "cmp=(a, b)", "="},
        {"a = 1 = TRUE", "cmp=(a, i32 1)", "="},
        {"a = foo", "cmp=(a, foo)", ""},
        {"a = t.", "a", "="},
        {"a = b.c.d", "cmp=(a, b.c)", "."},
        {"a = 1 -- note\n AND b = 2", "AND(cmp=(a, i32 1), cmp=(b, i32 2))", ""},
        {"a = /* one */ 1 /* two */ AND /**/ b <> 'x'", "AND(cmp=(a, i32 1), cmp<>!3(b, 'x'))", ""},
        {"a\t=\r\n1", "cmp=(a, i32 1)", ""},
        {"\x96\xbc\x91O = '\x93\xfa\x96{'", "cmp=!3(\x96\xbc\x91O, '\x93\xfa\x96{')", ""},
        {"[\x96\xbc\x91O] <> '\xb1\xb2\xb3'", "cmp<>!3(\x96\xbc\x91O, '\xb1\xb2\xb3')", ""},
        {"c = '\x95\\' || '\x95\\'", "cmp=(c, ||('\x95\\', '\x95\\'))", ""},
        {"\x95\\ = 1", "cmp=(\x95\\, i32 1)", ""},
        {"c = '\x93\xfa''s'", "cmp=!3(c, '\x93\xfa's')", ""},
        {"c LIKE '\x93\xfa%'", "cmp=!3*(c, '\x93\xfa')", ""},
        {"a = NULL", "cmp=(a, NULL:i32)", ""},
        {"NULL = a", "cmp=(NULL:i32, a)", ""},
        {"a = TRUE", "cmp=(a, TRUE)", ""},
        {"TRUE", "TRUE", ""},
        {"a = DATE '2020-01-02' AND b < TIME '12:00:00'", "AND(cmp=!3(a, date 43832.000000), cmp<!3(b, time 0.500000))", ""},
        {"a = 1 +", "cmp=(a, ||(i32 1))", ""},
        {"a = 1 *", "cmp=(a, i32 1)", "*"},
        {"a = 'x' ||", "cmp=(a, ||('x'))", ""},
        {"a BETWEEN 1", "a", "BETWEEN"},
        {"a LIKE", "a", "LIKE"},
        {"a - 1 LIKE", "+(a, -(i32 1))", "LIKE"},
        {"a = 1 AND b = 2 +", "AND(cmp=(a, i32 1), cmp=(b, ||(i32 2)))", ""},
    };
    // The token left over is checked with each tree, which matters most for the rows that stop
    // early. "a = b.c.d" takes two name parts and stops at the second dot, and "a < b < c"
    // compares once and leaves the next operator.
    for (const ShapeCase& c : conditions) {
        SCOPED_TRACE(c.Text);
        const Parsed parsed = ParseCondition(c.Text);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.NextToken, c.Next);
    }
    // Values follow the same precedence. In "a + b * c - d / e" the minus is carried by the first
    // factor of the division, giving "/(-(d), e)", so that the outer node can remain a plain sum.
    // A plus with a text constant on either side becomes a concatenation.
    const std::pair<const char*, const char*> values[] = {
        {"a", "a"},
        {"1", "i32 1"},
        {"'x'", "'x'"},
        {"a + b * c - d / e", "+(a, *(b, c), /(-(d), e))"},
        {"-a * b", "*(-(a), b)"},
        {"a * -b", "*(a, -(b))"},
        {"a * (b + c)", "*(a, +(b, c))"},
        {"(a + b) * c", "*(+(a, b), c)"},
        {"'a' || b || 'c'", "||('a', b, 'c')"},
        {"'a' 'b'", "'a'"},
        {"1 2", "i32 1"},
        {"a || 1", "||(a, i32 1)"},
        {"1 || a", "||(i32 1, a)"},
        {"1.5 * 2", "*(dbl 1.5, i32 2)"},
        {"[x y] + 1", "+(x y, i32 1)"},
        {"t.a * t.b", "*(t.a, t.b)"},
        {"'x' + 1", "||('x', i32 1)"},
        {"1 + 'x'", "||(i32 1, 'x')"},
        {"a - 'x'", "a"},
        {"((a))", "a"},
        {"(('x'))", "'x'"},
        {"(1) + (2)", "+(i32 1, i32 2)"},
        {"\x96\xbc\x91O || '\x93\xfa\x96{'", "||(\x96\xbc\x91O, '\x93\xfa\x96{')"},
    };
    for (const auto& [text, tree] : values) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseValue(text), tree);
    }
    // Some of these errors concern single tokens, such as the unterminated string, and some the
    // balance of parentheses. For a missing ')' the position is that of the '(' left open: "a IN
    // (1, 2" reports column 6.
    const ErrorCase errors[] = {
        {"foo(1) = 2", 30066, "Boolean expression expected, but 'foo' found at line 1, column 1"},
        {"a = 1.2.3", 30062, "Invalid numeric symbol '1.2.3' at line 1, column 5"},
        {"a IN (1, 2", 30059, "Missing symbol ')' at line 1, column 6"},
        {"a = 'abc", 30061, "Unterminated string at line 1, column 5"},
        {"a = 1)", 30060, "Unexpected symbol ')' found at line 1, column 6"},
        {"a = b IS NULL", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'NULL' found at line 1, column 10"},
        {"a = 1 AND OR", 30069, "Boolean expression expected, but 'OR' found at line 1, column 11"},
        {"a = 12x", 30062, "Invalid numeric symbol 'x' at line 1, column 7"},
        {"a = (", 30059, "Missing symbol ')' at line 1, column 5"},
        {"x = 1e5e5 AND y = 2", 30062, "Invalid numeric symbol '1e5e5' at line 1, column 5"},
    };
    for (const ErrorCase& c : errors) {
        SCOPED_TRACE(c.Text);
        const Failure failure = FailureOf([&] { ParseCondition(c.Text); });
        EXPECT_EQ(failure.Code, c.Code);
        EXPECT_EQ(failure.Message.substr(0, failure.Message.find(" - Native error")), c.Message);
    }
}

// A '(' opens a parenthesised condition, a parenthesised value or a
// subquery, and the condition is only tried once the value failed: every
// mix of the three reads as the condition grammar says, with the same
// errors, whatever sits right after the operand inside.
TEST(ExpressionGrammar, ParenthesesHoldConditionsAndValuesAlike) {
    // A parenthesised condition is no operand. "(1 = a) = TRUE" therefore ends after the first
    // comparison with "=" left over, and "a = (1 = 1)" falls back to the lone column a. A
    // parenthesised value is one, so "(a) = 1" is an ordinary comparison.
    const ShapeCase conditions[] = {
        {"(a) = 1", "cmp=(a, i32 1)", ""},
        {"(a = 1)", "cmp=(a, i32 1)", ""},
        {"(a AND b) OR c", "OR(AND(a, b), c)", ""},
        {"(a IS NULL)", "IS NULL(a)", ""},
        {"(a LIKE 'x%') AND b", "AND(cmp=!3*(a, 'x'), b)", ""},
        {"(a IN (1)) OR b", "OR(IN(a, i32 1), b)", ""},
        {"(a BETWEEN 1 AND 2)", "BETWEEN(a, i32 1, i32 2)", ""},
        {"(1 = a) = TRUE", "cmp=(i32 1, a)", "="},
        {"x IN ((a), (b))", "IN(x, a, b)", ""},
        {"x IN ((a = 1))", "x", "IN"},
        {"x IN ((a, b))", "x", "IN"},
        {"((a = 1))", "cmp=(a, i32 1)", ""},
        {"((a) = 1)", "cmp=(a, i32 1)", ""},
        {"(((a = 1) AND (b = 2)) OR c)", "OR(AND(cmp=(a, i32 1), cmp=(b, i32 2)), c)", ""},
        {"NOT (c = 'x') AND NOT ('y' <> d)", "AND(NOT(cmp=!3(c, 'x')), NOT(cmp<>!3('y', d)))", ""},
        {"(a = 1) IS FALSE", "NOT(cmp=(a, i32 1))", ""},
        {"('x' = c)", "cmp=!3('x', c)", ""},
        {"([n m] = 1 OR \"q\" = 2)", "OR(cmp=(n m, i32 1), cmp=('q', i32 2))", ""},
        {"((a + 1) = 2)", "cmp=(+(a, i32 1), i32 2)", ""},
        {"(a + 1 = 2)", "cmp=(+(a, i32 1), i32 2)", ""},
        {"a = (b)", "cmp=(a, b)", ""},
        {"a = (1 = 1)", "a", "="},
        {"a = ((b))", "cmp=(a, b)", ""},
        {"(a < b) < c", "cmp<(a, b)", "<"},
        {"a = b AND (c <> 'z' OR d = 2.5)", "AND(cmp=(a, b), OR(cmp<>!3(c, 'z'), cmp=(d, dbl 2.5)))", ""},
        {"(\x96\xbc\x91O = '\x95\\') OR (\x95\\ <> 1)", "OR(cmp=!3(\x96\xbc\x91O, '\x95\\'), cmp<>(\x95\\, i32 1))", ""},
        {"a = 'x' AND b = 'y' OR c = 'z'", "OR(AND(cmp=!3(a, 'x'), cmp=!3(b, 'y')), cmp=!3(c, 'z'))", ""},
        {"a = b.c AND d = 1", "AND(cmp=(a, b.c), cmp=(d, i32 1))", ""},
        {"a = [b] AND 1 = 2", "AND(cmp=(a, b), cmp=(i32 1, i32 2))", ""},
        {"a = 1 AND b", "AND(cmp=(a, i32 1), b)", ""},
    };
    for (const ShapeCase& c : conditions) {
        SCOPED_TRACE(c.Text);
        const Parsed parsed = ParseCondition(c.Text);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.NextToken, c.Next);
    }
    // Asked for a value, the parser refuses the conditions and lists that the condition grammar
    // would look into, and raises nothing. "(a = 1) + 2" gives no value at all, since its first
    // term is none.
    const std::pair<const char*, const char*> values[] = {
        {"(a, b)", "<none>"},
        {"(a AND b)", "<none>"},
        {"(1 = 2)", "<none>"},
        {"((a) + 1)", "+(a, i32 1)"},
        {"(a)", "a"},
        {"(a) || 'x'", "||(a, 'x')"},
        {"('x')", "'x'"},
        {"(a = 1) + 2", "<none>"},
    };
    for (const auto& [text, tree] : values) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseValue(text), tree);
    }
    // Where every reading of a parenthesis fails, the error names the outer '(': "(a = )" reports
    // column 1. After an AND the condition is required, so "(a AND)" reports the ')' in column 7
    // instead. A malformed number is reported at its own place, however it is enclosed.
    const ErrorCase errors[] = {
        {"(a, b) = 1", 30066, "Boolean expression expected, but '(' found at line 1, column 1"},
        {"(a b)", 30066, "Boolean expression expected, but '(' found at line 1, column 1"},
        {"(a = )", 30066, "Boolean expression expected, but '(' found at line 1, column 1"},
        {"(a AND)", 30069, "Boolean expression expected, but ')' found at line 1, column 7"},
        {"(a = 1.2.3)", 30062, "Invalid numeric symbol '1.2.3' at line 1, column 6"},
        {"(1.2.3 = a)", 30062, "Invalid numeric symbol '1.2.3' at line 1, column 2"},
        {"(a = 1 AND b = 2e+)", 30062, "Invalid numeric symbol '2e+' at line 1, column 16"},
        {"(a = DATE 5)", 20283, "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 11"},
    };
    for (const ErrorCase& c : errors) {
        SCOPED_TRACE(c.Text);
        const Failure failure = FailureOf([&] { ParseCondition(c.Text); });
        EXPECT_EQ(failure.Code, c.Code);
        EXPECT_EQ(failure.Message.substr(0, failure.Message.find(" - Native error")), c.Message);
    }
}

// Behind a run of '(' a plain operand and a comparison, a word or a ','
// hold no value at any level: every level is a condition, however long the
// run (a run too long to look along takes the general way to the same tree).
TEST(ExpressionGrammar, RunsOfParenthesesKeepTheTreesOfOneLevel) {
    // Seventy levels stay well under the nesting limit of 256, so these rows test a long run and
    // not the limit.
    const std::string deepOpen(70, '('), deepClose(70, ')');
    const std::string deepCondition = deepOpen + "a = 1" + deepClose;
    const std::string deepOperand = deepOpen + "a" + deepClose + " = 1";
    // The rows hold bare pointers, and the two deep ones point into the strings above. Those
    // strings have to outlive the table, so they cannot be built in place inside it.
    const ShapeCase conditions[] = {
        {"(((a = 1)))", "cmp=(a, i32 1)", ""},
        {"((((a = 1) AND b = 2) OR c = 3))", "OR(AND(cmp=(a, i32 1), cmp=(b, i32 2)), cmp=(c, i32 3))", ""},
        {"(((a)) = 1)", "cmp=(a, i32 1)", ""},
        {"(((a) + 1) * 2 > 3)", "cmp>(*(+(a, i32 1), i32 2), i32 3)", ""},
        {"((a IN (1, 2, 3)))", "IN(a, i32 1, i32 2, i32 3)", ""},
        {"x IN (((a)), ((b)))", "IN(x, a, b)", ""},
        {"((NOT (a = 1)))", "NOT(cmp=(a, i32 1))", ""},
        {"((a)) IS NULL", "IS NULL(a)", ""},
        {"(((a LIKE 'x%'))) OR ((b BETWEEN 1 AND 2))", "OR(cmp=!3*(a, 'x'), BETWEEN(b, i32 1, i32 2))", ""},
        {"((a = 1)) = TRUE", "cmp=(a, i32 1)", "="},
        {deepCondition.c_str(), "cmp=(a, i32 1)", ""},
        {deepOperand.c_str(), "cmp=(a, i32 1)", ""},
    };
    for (const ShapeCase& c : conditions) {
        SCOPED_TRACE(c.Text);
        const Parsed parsed = ParseCondition(c.Text);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.NextToken, c.Next);
    }
    const std::pair<const char*, const char*> values[] = {
        {"(((a)))", "a"},
        {"((a = 1))", "<none>"},
        {"(((a, b)))", "<none>"},
        {"((a AND b))", "<none>"},
        {"((a) + (b))", "+(a, b)"},
    };
    for (const auto& [text, tree] : values) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseValue(text), tree);
    }
    const ErrorCase errors[] = {
        {"((a = 1.2.3))", 30062, "Invalid numeric symbol '1.2.3' at line 1, column 7"},
        {"((a, b)) = 1", 30066, "Boolean expression expected, but '(' found at line 1, column 1"},
        {"((a = ))", 30066, "Boolean expression expected, but '(' found at line 1, column 1"},
        {"(((a AND)))", 30069, "Boolean expression expected, but ')' found at line 1, column 9"},
    };
    for (const ErrorCase& c : errors) {
        SCOPED_TRACE(c.Text);
        const Failure failure = FailureOf([&] { ParseCondition(c.Text); });
        EXPECT_EQ(failure.Code, c.Code);
        EXPECT_EQ(failure.Message.substr(0, failure.Message.find(" - Native error")), c.Message);
    }
}

// A statement cut short, missing a token or holding a stray one at any
// place stops its parse with half-built trees about: it raises the
// engine's error (or parses, where the rest still reads as a statement),
// and frees every node once. Run under the sanitizer, a node freed twice
// or never shows here.
TEST(ExpressionGrammar, StatementsSpoiledAtEveryTokenFailCleanly) {
    // The tokens are written with spaces between them because the loop below splits at spaces and
    // at nothing else. A constant therefore must not contain a space, or it would be cut in two
    // before any spoiling is done.
    const char* const statements[] = {
        "SELECT A * 2 + 7 , UPPER ( C ) AS u FROM t WHERE A IN ( 1 , 2 , 3 , 4 , 5 ) AND NOT ( C = 'x' )",
        "SELECT CASE WHEN A > 3 THEN 'big' ELSE 'small' END FROM t WHERE ( ( A > 1 AND B < 2 ) OR B < 3 )",
        "SELECT COALESCE ( C , 'none' ) , CAST ( A AS VARCHAR ( 12 ) ) FROM t WHERE NAME LIKE 'A%' AND CITY <> ''",
        "SELECT ( B - 5 ) / 2.5 FROM t WHERE B BETWEEN 1.5 AND 9.5 AND C LIKE 'a!%' ESCAPE '!' OR A IS NOT NULL",
        "SELECT A , COUNT ( * ) FROM t WHERE A NOT IN ( 7 , - 8 , 9.5 ) GROUP BY A HAVING COUNT ( * ) > 1 OR MAX ( B ) < 2",
        "SELECT A FROM t WHERE ( A + 1 ) * 2 > 5 AND ( CITY = 'Tokyo' OR CITY = 'Osaka' OR NAME IS NULL ) IS NOT FALSE",
    };
    // One context serves all the texts, so each spoiled statement is parsed after many failed ones
    // on the same context.
    sqltest::TestQueryContext context;
    for (const char* statement : statements) {
        std::vector<std::string> tokens;
        std::string word;
        for (const char* p = statement;; ++p) {
            // The end of the text is handled like a space, so that the last word is stored too
            // before the loop ends.
            if (*p == ' ' || *p == '\0') {
                if (!word.empty()) tokens.push_back(word);
                word.clear();
                if (*p == '\0') break;
            } else {
                word += *p;
            }
        }
        const auto join = [](const std::vector<std::string>& parts) {
            std::string text;
            for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
            return text;
        };
        std::vector<std::string> spoiled;
        // Counting starts at 1 to keep the leading SELECT in place. Each position gives seven
        // texts: the statement cut off there, the statement without that token, and five with a
        // stray token put in before it.
        for (size_t at = 1; at < tokens.size(); ++at) {
            // Cut after the first tokens; at position 1 that is the word SELECT alone.
            spoiled.push_back(join(std::vector<std::string>(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(at))));
            std::vector<std::string> dropped = tokens;
            dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(at));
            spoiled.push_back(join(dropped));
            // The stray quote turns the rest of the statement inside out: it opens a constant that
            // runs to the next quote, so tokens further on change their meaning too.
            for (const char* stray : {")", "(", ",", "AND", "'"}) {
                std::vector<std::string> inserted = tokens;
                inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), stray);
                spoiled.push_back(join(inserted));
            }
        }
        for (const std::string& text : spoiled) {
            SCOPED_TRACE(text);
            try {
                sqltest::ParsedQuery parsed = sqltest::Parse(context, text);
                // Many spoiled texts are still valid, for example when a whole operand of a list
                // is dropped, so a success is accepted as long as it yields a query. Which texts
                // fail is not pinned; only the manner of failing is.
                EXPECT_TRUE(parsed.Query);
            } catch (const EQVNException& e) {
                EXPECT_NE(e.NativeError, 0);
            }
        }
    }
}

// A copy of a parsed condition is the same tree and owns every node of
// it: it stays whole once the original is gone. A tree with a node the
// copy does not take has no copy.
TEST(ExpressionCopy, ACopyIsTheSameTreeAndOwnsItsNodes) {
    // The rows cover the parts of a node that a copy could lose: the escape text, the operators of
    // a mixed chain, the partial flag, negated forms and table names. Print shows each of them, so
    // a lost one makes the two strings differ.
    const char* const copied[] = {
        "a = 1",
        "t.a >= 2 AND b < 3.5 OR NOT (c <> 'x') AND d IS NULL",
        "s LIKE 'a!%b' ESCAPE '!' AND s NOT LIKE 'x_'",
        "a * 2 / 3 - b + 4 > (a + 1) * 2",
        "a BETWEEN 1 AND 2 AND b NOT IN (1, 2, 3, 4, 5)",
        "name = 'AB*'",
        "a = 1 IS NOT TRUE",
        // ABS is an arithmetic node of its own operator.
        "a + ABS(b) > 1",
    };
    for (const char* text : copied) {
        SCOPED_TRACE(text);
        TQVNLexer lexer(U16(text), nullptr, false);
        ASSERT_TRUE(lexer.GetNextCommand());
        auto original = std::make_unique<TQVNExpression>();
        // With the switch on, the row "name = 'AB*'" becomes a partial comparison, and the copy
        // has to carry that mark. The switch changes nothing for rows without a star.
        original->FPartialKey = true;
        original->ParseForBooleanExpression(nullptr, &lexer);
        const std::string tree = Print(original->Root());
        std::unique_ptr<TQVNExpression> copy = original->CloneParsed();
        ASSERT_NE(copy, nullptr);
        // Different roots are required before the original is destroyed; a copy that merely
        // pointed at the same root would compare equal while both were alive.
        ASSERT_NE(copy->Root(), original->Root());
        // The original is freed before the copy is printed. A node shared deeper in the tree,
        // which the check on the roots cannot see, would then be read after it was freed, which a
        // run under the sanitizer reports.
        original.reset();
        EXPECT_EQ(Print(copy->Root()), tree);
        EXPECT_EQ(copy->Token().TokenType, tktNone);
    }
    // A text function, COALESCE and CAST are nodes the copy does not take. One of them anywhere in
    // the tree is enough for a null result, not a partial tree, so a caller has to test the
    // pointer before using it.
    for (const char* text : {"UPPER(s) = 'X'", "COALESCE(a, 1) = 2", "CAST(a AS VARCHAR(3)) = 'x'"}) {
        SCOPED_TRACE(text);
        TQVNLexer lexer(U16(text), nullptr, false);
        ASSERT_TRUE(lexer.GetNextCommand());
        TQVNExpression expr;
        expr.ParseForBooleanExpression(nullptr, &lexer);
        EXPECT_EQ(expr.CloneParsed(), nullptr);
    }
}

}  // namespace

// ---- built-in functions ----

TEST(FunctionSyntax, FunctionsBuildTheirNodes) {
    // Several spellings lead to one tree: NOW, SYSDATE and CURRENT_TIMESTAMP all print
    // "SYSDATE()", and the three separators of CAST make no difference. The format text of
    // TOSTRING and TODATE is no child and does not appear, so these rows do not check that it was
    // kept.
    const std::pair<const char*, const char*> cases[] = {
        // aggregates
        {"COUNT(*)", "COUNT(*)()"},
        {"COUNT(x)", "COUNT(x)"},
        {"COUNT DISTINCT (x)", "COUNT DISTINCT(x)"},
        {"SUM(a + 1)", "SUM(+(a, i32 1))"},
        {"AVG(a)", "AVG(a)"},
        {"MIN(a)", "MIN(a)"},
        {"MAX(a) * 2", "*(MAX(a), i32 2)"},
        // CAST: three separator forms, NULL operand, size
        {"CAST(x AS VARCHAR(20))", "CAST:STRING(x, i32 20)"},
        {"CAST(x, VARCHAR(20))", "CAST:STRING(x, i32 20)"},
        {"CAST(x VARCHAR(20))", "CAST:STRING(x, i32 20)"},
        {"CAST(NULL AS INTEGER)", "CAST:INTEGER(NULL:i32)"},
        // numeric functions
        {"POSITION('b' IN 'abc')", "POS('b', 'abc')"},
        {"POS('b', 'abc')", "POS('b', 'abc')"},
        {"EXTRACT(MONTH FROM d)", "EXTRACT#1(d)"},
        {"EXTRACT(YEAR FROM (NOW))", "EXTRACT#0(SYSDATE())"},
        {"LENGTH(s) + 1", "+(LENGTH(s), i32 1)"},
        {"ABS(-1)", "ABS(-(i32 1))"},
        {"SQRT(4) * FLOOR(x)", "*(SQRT(i32 4), FLOOR(x))"},
        {"RAND(5)", "RAND(i32 5)"},
        {"POWER(2, 10)", "POWER(i32 2, i32 10)"},
        {"ROUND(x)", "ROUND(x)"},
        {"ROUND(x, 2)", "ROUND(x, i32 2)"},
        {"ROUND(x, 2, HALFUP)", "ROUND(x, i32 2, i32 287)"},
        {"ROUND(x, 2, RNDUP)", "ROUND(x, i32 2, i32 291)"},
        // string functions and concatenation
        {"UPPER(s)", "UPPER(s)"},
        {"TRIM(s) || 'x'", "||(TRIM(s), 'x')"},
        {"'x' + b", "||('x', b)"},
        {"a + 'x'", "||(a, 'x')"},
        {"a || b || c", "||(a, b, c)"},
        {"(LENGTH(a)) || 'x'", "||(LENGTH(a), 'x')"},
        {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING(s, i32 2, i32 3)"},
        {"SUBSTRING(s, 2, 3)", "SUBSTRING(s, i32 2, i32 3)"},
        {"SUBSTRING(s, 2)", "SUBSTRING(s, i32 2)"},
        {"SUBSTRING(s, 2 FOR)", "SUBSTRING(s, i32 2)"},
        {"TOSTRING(d, 'yyyy')", "TOSTRING(d)"},
        // datetime primaries
        {"NOW", "SYSDATE()"},
        {"SYSDATE", "SYSDATE()"},
        {"CURRENT_TIMESTAMP", "SYSDATE()"},
        {"CURRENT_TIME", "CURRENT_TIME()"},
        {"CURRENT_DATE", "CURRENT_DATE()"},
        {"TODATE(s, 'x')", "TODATE(s)"},
        {"NOW - 1", "+(SYSDATE(), -(i32 1))"},
        // primaries of their own
        {"COALESCE(a, b)", "COALESCE(a, b)"},
        {"COALESCE(a b)", "COALESCE(a, b)"},
        {"CASE WHEN a = 1 THEN 1 END", "CASE(cmp=(a, i32 1), i32 1)"},
        {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "CASE(x, i32 1, 'a', i32 2, 'b', 'c')"},
        {"MIMETOBIN('QUJD')", "MIMETOBIN('QUJD')"},
        {"ROWNUM", "ROWNUM()"},
    };
    for (const auto& [text, tree] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseValue(text), tree);
    }
}

TEST(FunctionSyntax, FunctionsStandOnlyWhereTheirGroupMay) {
    // NOW inside EXTRACT needs parentheses; MIMETOBIN is no operand; the
    // clock words take no parentheses and CAST without '(' is no cast.
    EXPECT_EQ(FailureOf([] { ParseValue("EXTRACT(YEAR FROM NOW)"); }).Code, 20281);
    // MIMETOBIN is complete as a value by itself, so the parse ends before the "||" and the
    // concatenation stays unread. ParseValue does not report the rest, which is why the tree alone
    // is expected here.
    EXPECT_EQ(ParseValue("MIMETOBIN('QUJD') || 'x'"), "MIMETOBIN('QUJD')");
    // A + with no string operand after it adds nothing to the concatenation.
    EXPECT_EQ(ParseValue("1 + MIMETOBIN('QUJD')"), "||(i32 1)");
    // Without its parenthesis, or with nothing inside it, CAST is refused quietly and leaves no
    // root. Other functions raise an error in the same situation, such as POS with 30078 and
    // 30079.
    EXPECT_EQ(ParseValue("CAST x"), "<none>");
    EXPECT_EQ(ParseValue("CAST()"), "<none>");
}

TEST(FunctionSyntax, MalformedFunctionsRaiseTheirCodes) {
    // Each step of a function's syntax has its own code, so the code alone tells how far the parse
    // came. For POS it is 30078 without the '(', 30079 without the first argument, 30080 without
    // the separator, 30081 without the second argument and 30082 without the ')'. The wording
    // follows the function as well, and COUNT wants DISTINCT before the parenthesis, not inside
    // it.
    const ErrorCase cases[] = {
        {"COUNT(* x)", 30073, "Token ')' expected, but 'x' found at line 1, column 9"},
        {"COUNT", 30074, "Token '(' expected, but '' found at line 1, column 1"},
        {"COUNT(DISTINCT x)", 30102, "Argument expected for function 'COUNT' at line 1, column 7"},
        {"SUM(a b)", 30075, "Token ')' expected, but 'b' found at line 1, column 7"},
        {"CAST(x AS BLOB)", 30077, "Cannot convert an expression to specified type: 'BLOB'"},
        {"CAST(x AS NOSUCHTYPE)", 30077, "Cannot convert an expression to specified type: 'Unknown'"},
        {"CAST(x AS VARCHAR(20 x))", 30465, "Token ')' expected, but 'x' found at line 1, column 22"},
        {"CAST(x AS INTEGER x)", 30076, "Token ')' expected, but 'x' found at line 1, column 19"},
        {"POS 'a'", 30078, "Token '(' expected, but 'a' found at line 1, column 5"},
        {"POS()", 30079, "Argument expected for function 'POS' at line 1, column 5"},
        {"POSITION('a' 'b')", 30080, "Token ',' or 'IN' expected, but 'b' found at line 1, column 14"},
        {"POSITION('a' IN )", 30081, "Argument expected for function 'POS' at line 1, column 17"},
        {"POS('a', 'b' c)", 30082, "Token ')' expected, but 'c' found at line 1, column 14"},
        {"EXTRACT YEAR", 20277, "Token '(' expected, but 'YEAR' found at line 1, column 9"},
        {"EXTRACT(12 FROM d)", 20278,
         "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but '12' found at line 1, column 9"},
        {"EXTRACT(ZONE FROM d)", 20279,
         "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'ZONE' found at line 1, column 9"},
        {"EXTRACT(DAY d)", 20280, "Token 'FROM' expected, but 'd' found at line 1, column 13"},
        {"EXTRACT(DAY FROM)", 20281, "Argument expected for function 'EXTRACT (... FROM ...)' at line 1, column 17"},
        {"EXTRACT(DAY FROM d e)", 20282, "Token ')' expected, but 'e' found at line 1, column 20"},
        {"LENGTH", 30083, "Token '(' expected, but '' found at line 1, column 1"},
        {"LENGTH(s t)", 30084, "Token ')' expected, but 't' found at line 1, column 10"},
        {"LENGTH()", 30085, "Argument expected for function 'LENGTH' at line 1, column 8"},
        {"LASTAUTOINC t", 30086, "Token '(' expected, but 't' found at line 1, column 13"},
        {"LASTAUTOINC(t c)", 30334, "Token ',' expected, but 'c' found at line 1, column 15"},
        {"LASTAUTOINC(t, c d)", 30089, "Token ')' expected, but 'd' found at line 1, column 18"},
        {"ABS 1", 20261, "Token '(' expected, but '1' found at line 1, column 5"},
        {"RAND()", 20262, "Argument expected for function 'RAND' at line 1, column 6"},
        {"SQRT('x')", 20262, "Argument expected for function 'SQRT' at line 1, column 6"},
        {"ABS(1 2)", 20263, "Token ')' expected, but '2' found at line 1, column 7"},
        {"POWER 2", 20264, "Token '(' expected, but '2' found at line 1, column 7"},
        {"POWER()", 20265, "Argument expected for function 'POWER' at line 1, column 7"},
        {"POWER(2 3)", 20267, "comma (\",\") expected but not found at line 1, column 9"},
        {"POWER(2, )", 20268, "Argument expected for function 'POWER' at line 1, column 10"},
        {"POWER(2, 3 4)", 20266, "Token ')' expected, but '4' found at line 1, column 12"},
        {"ROUND 1", 30502, "Token '(' expected, but '1' found at line 1, column 7"},
        {"ROUND()", 30503, "Argument expected for function 'ROUND' at line 1, column 7"},
        {"ROUND(1, )", 30504, "Argument expected for function 'ROUND' at line 1, column 10"},
        {"ROUND(x, 2, 'HALFUP')", 30505, "Argument expected for function 'ROUND' at line 1, column 13"},
        {"ROUND(x, 2, SELECT)", 30505, "Argument expected for function 'ROUND' at line 1, column 13"},
        {"ROUND(1, 2 3)", 30506, "Token ')' expected, but '3' found at line 1, column 12"},
        {"UPPER s", 30090, "Token '(' expected, but 's' found at line 1, column 7"},
        {"LOWER(s t)", 30091, "Token ')' expected, but 't' found at line 1, column 9"},
        {"UPPER() x", 30092, "String argument expected for function 'UPPER', but 'x' found at line 1, column 9"},
        {"SUBSTRING s", 30098, "Token '(' expected, but 's' found at line 1, column 11"},
        {"SUBSTRING(, 2)", 30099, "Argument expected for function 'SUBSTRING' at line 1, column 11"},
        {"SUBSTRING(s 2)", 30100, "Token ',' or 'from' expected, but '2' found at line 1, column 13"},
        {"SUBSTRING(s, )", 30101, "Argument expected for function 'SUBSTRING' at line 1, column 14"},
        {"SUBSTRING(s, 2 3)", 30103, "Token ')' or ',' or 'FOR' expected, but '3' found at line 1, column 16"},
        {"SUBSTRING(s, 2, 3 4)", 30104, "Token ')' expected, but '4' found at line 1, column 19"},
        {"TOSTRING d", 30093, "Token '(' expected, but 'd' found at line 1, column 10"},
        {"TOSTRING()", 30094, "Argument expected for function 'TOSTRING' at line 1, column 10"},
        {"TOSTRING(d)", 30095, "Token ',' expected, but ')' found at line 1, column 11"},
        {"TOSTRING(d, f)", 30096, "Const DateFormat string expected, but 'f' found at line 1, column 13"},
        {"TOSTRING(d, 'x' y)", 30097, "Token ')' expected, but 'y' found at line 1, column 17"},
        {"TODATE s", 30105, "Token '(' expected, but 's' found at line 1, column 8"},
        {"TODATE()", 30107, "Argument expected for function 'ToDate' at line 1, column 8"},
        {"TODATE(s 'x')", 30108, "Token ',' expected, but 'x' found at line 1, column 10"},
        {"TODATE(s, 1)", 30109, "Const DateFormat string expected, but '1' found at line 1, column 11"},
        {"TODATE(s, 'x' y)", 30106, "Token ')' expected, but 'y' found at line 1, column 15"},
        {"COALESCE a", 20275, "Token '(' expected, but 'a' found at line 1, column 10"},
        {"COALESCE(a,, b)", 20275, "Token ')' expected, but ',' found at line 1, column 12"},
        {"COALESCE(a =)", 20275, "Token ')' expected, but '=' found at line 1, column 12"},
        {"COALESCE()", 20276, "COALESCE arguments are missing at line 1, column 10"},
        {"CASE WHEN", 30474, "Search Condition for CASE function expected, but '' found at line 1, column 6"},
        {"CASE WHEN a = 1 1", 30475, "Token 'THEN' expected, but '1' found at line 1, column 17"},
        {"CASE WHEN a = 1 THEN", 30476,
         "When Expression for CASE function expected, but '' found at line 1, column 17"},
        {"CASE WHEN a = 1 THEN 1 ELSE", 30477,
         "'Else Result Expression' for CASE function expected, but '' found at line 1, column 24"},
        {"CASE WHEN a = 1 THEN 1", 30478, "Token 'END' expected, but '' found at line 1, column 22"},
        {"CASE", 30467, "Input expression for CASE function expected, but '' found at line 1, column 1"},
        {"CASE x END", 30468, "Token 'WHEN' expected, but 'END' found at line 1, column 8"},
        {"CASE x WHEN THEN", 30469, "When Expression for CASE function expected, but 'THEN' found at line 1, column 13"},
        {"CASE x WHEN 1 2", 30470, "Token 'THEN' expected, but '2' found at line 1, column 15"},
        {"CASE x WHEN 1 THEN 2 ELSE END", 30471,
         "'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 27"},
        {"CASE x WHEN 1 THEN 2", 30472, "Token 'END' expected, but '' found at line 1, column 20"},
        {"MIMETOBIN x", 30479, "Token '(' expected, but 'x' found at line 1, column 11"},
        {"MIMETOBIN(x)", 30480, "String argument expected for function 'MimeToBin()', but 'x' found at line 1, column 11"},
        {"MIMETOBIN('QUJD' x)", 30481, "Token ')' expected, but 'x' found at line 1, column 18"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The errors are provoked through the value entry point, since a function name starts a
        // value. Messages without a position, such as those for a type CAST cannot convert to, are
        // compared in the same way.
        const Failure failure = FailureOf([&] { ParseValue(c.Text); });
        EXPECT_EQ(failure.Code, c.Code);
        EXPECT_EQ(failure.Message.substr(0, failure.Message.find(" - Native error")), c.Message);
    }
}

// No plain parentheses are used, so the 300 levels come from the calls alone. They pass the limit
// of 256, which shows that an argument counts as a level just as a parenthesis does.
TEST(FunctionSyntax, FunctionArgumentsCountIntoTheNestingLimit) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "ABS(";
    text += "1";
    for (int i = 0; i < 300; ++i) text += ")";
    const Failure failure = FailureOf([&] { ParseValue(text); });
    EXPECT_EQ(failure.Code, 30066);
    // Only the wording is searched for, so the column at which the limit is met is left open here,
    // unlike in the test with plain parentheses.
    EXPECT_NE(failure.Message.find("Expression nested too deeply"), std::string::npos);
}

TEST(FunctionSyntax, FunctionsInsideDeepNestingParseOnceEach) {
    // Function nodes inside parentheses and inside each other: every level
    // must be parsed a bounded number of times, or these never finish.
    EXPECT_EQ(ParseCondition(Nested(60, "ABS(a)") + " = 1").Tree, "cmp=(ABS(a), i32 1)");
    EXPECT_EQ(ParseCondition(Nested(60, "UPPER(s)") + " = 'X'").Tree, "cmp=!3(UPPER(s), 'X')");
    std::string abs = "a", upper = "s", coalesce = "a";
    // Forty rounds, each adding a call and a pair of parentheses around it, so that the two kinds
    // of nesting alternate. This stays under the limit, and any growth by a factor per level would
    // already keep the test from ending.
    for (int i = 0; i < 40; ++i) {
        abs = "(ABS(" + abs + "))";
        upper = "(UPPER(" + upper + "))";
        coalesce = "(COALESCE(" + coalesce + ", 1))";
    }
    // Just the beginning of the tree is compared, enough to see two calls inside each other. The
    // length given to substr has to match the expected text exactly: "cmp=(ABS(ABS" is 12
    // characters long.
    EXPECT_EQ(ParseCondition(abs + " = 1").Tree.substr(0, 12), "cmp=(ABS(ABS");
    EXPECT_EQ(ParseCondition(upper + " = 'X'").Tree.substr(0, 14), "cmp=!3(UPPER(U");
    EXPECT_EQ(ParseCondition(coalesce + " = 1").Tree.substr(0, 18), "cmp=(COALESCE(COAL");
}
