// The expression object's entry points over the fixture cursor: filters
// evaluated record by record, trailing tokens, Locate and the any-record
// test, NULL results, empty expressions and editing the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNExpression.h"
#include "platform/data/Variant.h"
#include "tests/db/sql/ExprNodeFixture.h"

using namespace exprtest;

namespace {

// Gives the text of the EQVNException that action raises, cut before " - Native error", so the
// tests compare the wording without the native code behind it. Exceptions of other types pass
// through to the test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQVNException& e) {
        // When the suffix is absent, find gives npos and substr keeps the whole text.
        return e.Message().substr(0, e.Message().find(" - Native error"));
    }
    // An action that raises nothing gives an empty text, which fails the comparison with an
    // expected message.
    return "";
}

// Tests name the records by their place in the table, counted from 1: the expected text "12" means
// that the first and second records are accepted and the other three are not.
class FilterRecords : public ::testing::Test {
protected:
    void SetUp() override {
        struct Record {
            int32_t i;          // 0: NULL
            const char* s;      // nullptr and "" are NULL
            std::u16string w;
        } records[] = {
            {1, "ABC", u"caf\u00E9"},
            {2, "A_x", u"abc"},
            {3, "caf?", u"caf?"},
            {0, "", u""},
            {5, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
        };
        // Buffers are kept in table order, so buffers[n] is the record that Matches reports as n +
        // 1.
        for (const Record& r : records) {
            uint8_t* b = cursor.NewRecord();
            if (r.i) cursor.SetInt(b, fI, r.i);
            // The empty text is not a null pointer, so it does reach SetText; the rows for S IS
            // NULL and S = '' both expect record 4.
            if (r.s) cursor.SetText(b, fS, r.s);
            cursor.SetWide(b, fW, r.w);
            buffers.push_back(b);
        }
    }

    // Record numbers (1-based) the expression accepts.
    std::string Matches(TQVNExpression& expr) {
        // The numbers are joined without a separator, which is unambiguous just as long as there
        // are fewer than ten records.
        std::string matches;
        for (size_t n = 0; n < buffers.size(); ++n) {
            // Fields are read from the assigned buffer, so it has to be set before each GetResult.
            expr.AssignCursorBuffer(buffers[n], false);
            if (expr.GetResult()) matches += std::to_string(n + 1);
        }
        return matches;
    }

    // A new expression for each text keeps one filter's tree and flags from reaching the next.
    std::string Filter(const std::string& text, bool caseInsensitive = false) {
        TQVNExpression expr;
        expr.ParseForFilter(&cursor, text, caseInsensitive, false);
        return Matches(expr);
    }

    // Wide condition texts, for characters CP932 cannot hold.
    std::string Condition(const std::u16string& text) {
        // The lexer gets the UTF-16 text directly; passing it through a narrow string would lose
        // the characters the tests are about.
        TQVNLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        TQVNExpression expr;
        // No query is passed to the parser, so the cursor is set before parsing for the column
        // names to be looked up in.
        expr.LCursor = &cursor;
        expr.ParseForBooleanExpression(nullptr, &lexer);
        return Matches(expr);
    }

    FixtureCursor cursor;
    // Pointers handed out by cursor.NewRecord. The fixture frees none of them and uses them while
    // the cursor lives.
    std::vector<uint8_t*> buffers;
};

TEST_F(FilterRecords, FilterTextsSelectTheirRecords) {
    // Rows worth knowing before changing evaluation: NOT (I = NULL) accepts all five records, so
    // NOT sees the comparison as false, not as unknown. I NOT IN (1, 2) still leaves the NULL of
    // record 4 out. I / 2 = 1 accepts 2 and 3 because the division is integral: 3 / 2 gives 1. I +
    // 1 > 2 fails for record 1 (2 > 2), which gets in through S = 'ABC'.
    const std::pair<const char*, const char*> rows[] = {
        // A_% keeps LIKE: '_' is a wildcard, not a prefix character.
        {"S LIKE 'A_%'", "12"},
        {"S LIKE 'AB%'", "1"},
        {"S LIKE 'A!_%' ESCAPE '!'", "2"},
        {"S IS NULL", "4"},
        {"S = ''", "4"},
        {"S <> ''", "1235"},
        {"I IN (1, 2, 5) AND NOT S LIKE '%C'", "25"},
        {"I NOT IN (1, 2)", "35"},
        {"I < 3", "12"},
        {"I = NULL", ""},
        {"NOT (I = NULL)", "12345"},
        {"I * 2 BETWEEN 4 AND 10", "235"},
        {"I + 1 > 2 OR S = 'ABC'", "1235"},
        {"i - 1 = 0", "1"},
        {"(I = 1 OR I = 5) AND S IS NOT NULL", "15"},
        {"S = '\x93\xFA\x96\x7B'", "5"},
        {"I >= 2 IS NOT TRUE", "14"},
        {"TRUE", "12345"},
        {"I / 2 = 1", "23"},
    };
    for (const auto& [text, matches] : rows) EXPECT_EQ(Filter(text), matches) << text;
    // The same text with and without the flag: 'abc' meets the "ABC" of record 1 when case is
    // ignored and meets nothing otherwise.
    EXPECT_EQ(Filter("S = 'abc'", true), "1");
    EXPECT_EQ(Filter("S = 'abc'", false), "");
}

TEST_F(FilterRecords, TextCP932CannotHoldMatchesNoQuestionMark) {
    // The constant stays wide: 'caf?' in S is not 'café'.
    EXPECT_EQ(Condition(u"S = 'caf\u00E9'"), "");
    // W can hold the accented letter, so record 1 matches while the question mark in record 3 does
    // not.
    EXPECT_EQ(Condition(u"W = 'caf\u00E9'"), "1");
    // Text that CP932 does hold still matches across widths: a wide constant finds the narrow
    // bytes in record 5.
    EXPECT_EQ(Condition(u"S = '\u65E5\u672C'"), "5");
}

TEST_F(FilterRecords, FilterWithTokensLeftOverIsRefused) {
    const std::pair<const char*, const char*> rows[] = {
        {"I = 1 I = 2", "Boolean expression expected, but 'I' found at line 1, column 7"},
        {"I IN ()", "Boolean expression expected, but 'IN' found at line 1, column 3"},
        {"I = 1; I = 2", "Boolean expression expected, but 'I' found at line 1, column 8"},
        {"I = 1 )(", "Boolean expression expected, but ')' found at line 1, column 7"},
        {"TRUE = I", "Boolean expression expected, but '=' found at line 1, column 6"},
    };
    for (const auto& [text, message] : rows) {
        // One expression is parsed twice, for the code and then for the message, so a failed parse
        // must leave it fit for another.
        TQVNExpression expr;
        EXPECT_EQ(CodeOf([&] { expr.ParseForFilter(&cursor, text, false, false); }), 30066) << text;
        EXPECT_EQ(MessageOf([&] { expr.ParseForFilter(&cursor, text, false, false); }), message) << text;
        // A refused text leaves no partly built tree that could later be evaluated as a filter.
        EXPECT_TRUE(expr.IsEmpty()) << text;
    }
}

TEST_F(FilterRecords, FilterEntryErrors) {
    TQVNExpression expr;
    EXPECT_EQ(CodeOf([&] { expr.ParseForFilter(&cursor, "", false, false); }), 30119);
    // Comments and spaces yield no tokens, so this text counts as blank, like the empty one.
    EXPECT_EQ(CodeOf([&] { expr.ParseForFilter(&cursor, "  /* nothing */ -- here", false, false); }), 30119);
    EXPECT_EQ(MessageOf([&] { expr.ParseForFilter(&cursor, " ", false, false); }), "Blank SQL command");
    // Parameters have no values in a filter.
    EXPECT_EQ(CodeOf([&] { expr.ParseForFilter(&cursor, "I = :p", false, false); }), 30358);
    EXPECT_EQ(CodeOf([&] { expr.ParseForFilter(&cursor, "I = ?", false, false); }), 30358);
    // A column the cursor does not have is the field binding's error.
    EXPECT_NE(CodeOf([&] { expr.ParseForFilter(&cursor, "NOPE = 1", false, false); }), 0);
}

// A filter has no query to run a subquery for: any form of one is refused
// at its first word, never run without a query.
TEST_F(FilterRecords, SubqueriesInAFilterAreRefused) {
    // Extra parentheses do not hide the subquery, and a valid remainder such as OR I = 1 does not
    // save the text. After EXISTS the first word in the parentheses is refused whatever it is: in
    // NOT EXISTS (1) that is the 1 at column 13.
    const std::pair<const char*, const char*> rows[] = {
        {"I IN (SELECT I FROM T)", "Subquery not allowed here, but 'SELECT' found at line 1, column 7"},
        {"EXISTS (SELECT * FROM T)", "Subquery not allowed here, but 'SELECT' found at line 1, column 9"},
        {"I = ((SELECT MAX(I) FROM T))", "Subquery not allowed here, but 'SELECT' found at line 1, column 7"},
        {"I > ALL (SELECT I FROM T) OR I = 1", "Subquery not allowed here, but 'SELECT' found at line 1, column 10"},
        {"NOT EXISTS (1)", "Subquery not allowed here, but '1' found at line 1, column 13"},
    };
    for (const auto& [text, message] : rows) {
        TQVNExpression expr;
        EXPECT_EQ(CodeOf([&] { expr.ParseForFilter(&cursor, text, false, false); }), 30066) << text;
        EXPECT_EQ(MessageOf([&] { expr.ParseForFilter(&cursor, text, false, false); }), message) << text;
        EXPECT_TRUE(expr.IsEmpty()) << text;
    }
}

TEST_F(FilterRecords, NullResultsAndEmptyExpressions) {
    // A lone column is a complete Boolean condition. SetUp never sets B, so its value is NULL in
    // each record.
    TQVNLexer lexer(u"B", nullptr, false);
    lexer.GetNextCommand();
    TQVNExpression expr;
    expr.LCursor = &cursor;
    expr.ParseForBooleanExpression(nullptr, &lexer);
    expr.AssignCursorBuffer(buffers[0], false);
    EXPECT_TRUE(expr.GetValue(true)->IsNull());
    // GetResult takes a NULL outcome as not accepted instead of raising.
    EXPECT_FALSE(expr.GetResult());
    expr.AssignCursorBuffer(buffers[0], false);
    // With false the NULL comes back as a real Boolean false, whereas the call with true above
    // kept it NULL.
    TQVNVariant* value = expr.GetValue(false);
    EXPECT_FALSE(value->IsNull());
    EXPECT_FALSE(value->AsBoolean());
    // The tree is a single field node, which is what lets GetFieldInfo name a column.
    EXPECT_TRUE(expr.IsField());
    std::string table, field;
    expr.GetFieldInfo(table, field);
    EXPECT_EQ(field, "B");

    TQVNExpression empty;
    EXPECT_TRUE(empty.IsEmpty());
    // GetValue gives a null pointer for an empty expression, so callers must test it before use;
    // GetResult raises 30110 in the same state.
    EXPECT_EQ(empty.GetValue(false), nullptr);
    EXPECT_EQ(CodeOf([&] { empty.GetResult(); }), 30110);
    EXPECT_EQ(MessageOf([&] { empty.GetResult(); }), "Value is Null");
    EXPECT_EQ(CodeOf([&] {
                  std::string t, f;
                  empty.GetFieldInfo(t, f);
              }),
              30198);
    // With no tree there is nothing to object to, so the answer is true even without an operator
    // or grouping columns.
    EXPECT_TRUE(empty.CanBeUsedInGroupBy(nullptr, TQVNIntegerArray()));
    // An AND whose parts all went elsewhere is empty too.
    TQVNExpression hollow(new TQVNExprNodeBoolean(doAND, true, false, std::string()));
    // The constructor was given an AND node, so emptiness cannot be judged by the root pointer
    // alone: an AND without children counts as well.
    EXPECT_TRUE(hollow.IsEmpty());
}

TEST_F(FilterRecords, LocateBuildsOneComparisonPerName) {
    TQVNExpression expr;
    // Names are separated by semicolons and each needs its own value. "I;S" is two names and a
    // plain integer is one value, hence (2) against (1).
    EXPECT_EQ(MessageOf([&] { expr.ParseForLocate(&cursor, "I;S", platform::Variant::FromInteger(1), false, false); }),
              "Count of FieldNames (2) not equal counts of KeyValues (1)");
    EXPECT_EQ(CodeOf([&] { expr.ParseForLocate(&cursor, "I;S", platform::Variant::FromInteger(1), false, false); }),
              30112);

    // Blanks around the name are dropped and its case is ignored. The first flag ignores case in
    // the values, so "abc" finds the "ABC" of record 1.
    expr.ParseForLocate(&cursor, "  s ", platform::Variant::FromString("abc"), true, false);
    // One name gives the comparison itself as the root, with no AND around it.
    auto* cmp = dynamic_cast<TQVNExprNodeComparison*>(expr.Root());
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(dynamic_cast<TQVNExprNodeField*>(cmp->Child(0))->FFieldName, "S");
    EXPECT_FALSE(cmp->F3ValueLogic);
    EXPECT_FALSE(expr.F3ValueLogic);
    EXPECT_EQ(Matches(expr), "1");

    // The same expression is parsed again: the new tree replaces the old one, as the count of two
    // children shows.
    expr.ParseForLocate(&cursor, "I;S",
                        platform::Variant::ArrayOf({platform::Variant::FromInteger(2), platform::Variant::FromString("A_x")}),
                        false, false);
    ASSERT_EQ(expr.Root()->Operator, doAND);
    EXPECT_EQ(expr.Root()->ChildCount(), 2);
    EXPECT_EQ(Matches(expr), "2");

    // A number against a date column is a date-time serial number.
    uint8_t* dated = cursor.NewRecord();
    TQVNVariant date;
    date.SetAsTDate(45000);
    cursor.Set(dated, fDT, date);
    expr.ParseForLocate(&cursor, "DT", platform::Variant::FromInteger(45000), false, false);
    // The integer key has become a date-time constant of equal value, so the comparison is made
    // between dates.
    EXPECT_DOUBLE_EQ(expr.Root()->Child(1)->Value.AsTDateTime(), 45000.0);
    expr.AssignCursorBuffer(dated, false);
    EXPECT_TRUE(expr.GetResult());
}

TEST_F(FilterRecords, AnyRecordMatchConditionComparesOneField) {
    TQVNExpression expr;
    TQVNVariant three;
    three.SetAsInteger(3);
    // The condition is built from a column name, an operator and a value, with no SQL text. I >= 3
    // accepts records 3 and 5, and the NULL in record 4 does not pass.
    expr.ParseForIsAnyRecordMatchCondition(&cursor, "I", doGE, three);
    EXPECT_EQ(Matches(expr), "35");
    EXPECT_FALSE(dynamic_cast<TQVNExprNodeComparison*>(expr.Root())->F3ValueLogic);
}

TEST(ExpressionObject, EditingTheTree) {
    TQVNExpression a(new TQVNExprNodeComparison(doEQ, Int(1), Int(1), true, false, false));
    TQVNExpression b(new TQVNExprNodeComparison(doEQ, Int(2), Int(3), true, false, false));
    // Moving joins the two roots under a new AND, and b must give up its nodes or both expressions
    // would hold the same tree.
    a.AddAndMoveNodesFromExpression(b);
    EXPECT_TRUE(b.IsEmpty());
    ASSERT_EQ(a.Root()->Operator, doAND);
    ASSERT_EQ(a.Root()->ChildCount(), 2);
    EXPECT_EQ(a.Root()->Child(0)->Child(0)->Value.AsInteger(), 1);
    // 1 = 1 holds but 2 = 3 does not, so the joined condition is false.
    EXPECT_FALSE(a.GetResult());

    // An AND added to an AND root is spread into it.
    TQVNExpression c(new TQVNExprNodeBoolean(doAND, new TQVNExprNodeComparison(doEQ, Int(4), Int(4), true, false, false),
                                             new TQVNExprNodeComparison(doEQ, Int(5), Int(5), true, false, false), true,
                                             false));
    a.AddAndMoveNodesFromExpression(c);
    // Two children plus the two from c make four; nesting c's AND as one child would have given
    // three.
    EXPECT_EQ(a.Root()->ChildCount(), 4);

    TQVNExpression empty;
    TQVNExpression d(Int(7));
    // An empty target takes the moved root as it is, with no AND, so the value 7 can still be read
    // from it.
    empty.AddAndMoveNodesFromExpression(d);
    EXPECT_EQ(empty.GetValue(true)->AsInteger(), 7);
    EXPECT_TRUE(d.IsEmpty());

    TQVNExpression e;
    e.AddNode(Int(1));
    EXPECT_FALSE(e.IsEmpty());
}

TEST(ExpressionObject, DefaultValueTextsAreOneValueOrNothing) {
    // Bad text is answered with false and not with an exception, the unclosed quote and the empty
    // text included.
    const std::pair<const char*, bool> rows[] = {
        {"123", true}, {"'abc'", true}, {"1 + 2", true}, {"(4)", true},
        {"1 2", false}, {"'abc", false}, {"", false}, {"1; 2", false}, {"= 1", false},
        // No query runs a default's subquery.
        {"(SELECT 1 FROM T)", false}, {"1 + (SELECT MAX(I) FROM T)", false},
    };
    for (const auto& [text, expected] : rows) {
        TQVNExpression expr;
        EXPECT_EQ(expr.ParseForDefaultValueExpression(text), expected) << text;
    }
    TQVNExpression expr;
    ASSERT_TRUE(expr.ParseForDefaultValueExpression("2 * 3 + 1"));
    // 2 * 3 + 1 is 7 because the product binds tighter than the sum; grouping the sum first would
    // give 8.
    EXPECT_EQ(expr.GetValue(true)->AsInteger(), 7);
}

TEST(ExpressionObject, ServicesTellExpressionsFromConstants) {
    TQVNSQLExpressionServices services;
    // The caller owns the expression it is given, which starts without a tree.
    std::unique_ptr<TQVNBaseExpression> created = services.CreateExpression();
    EXPECT_TRUE(created->IsEmpty());
    // The variant lives to the end of the full expression that dereferences it, long enough for
    // the call that reads it.
    auto text = [](const char* s) {
        auto v = std::make_unique<TQVNVariant>();
        v->SetAsAnsiString(s);
        return v;
    };
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("123")));
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("abc")));
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("NULL")));
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("")));
    // Texts that must be computed count as expressions: arithmetic and the date and time words, in
    // either case. Plain constants, NULL and the empty text do not, and neither does UPPER(NAME),
    // so a function call is not enough.
    EXPECT_TRUE(services.IsDefaultValueExpression(*text("1 + 2")));
    EXPECT_TRUE(services.IsDefaultValueExpression(*text("NOW")));
    EXPECT_TRUE(services.IsDefaultValueExpression(*text("current_date")));
    EXPECT_FALSE(services.IsDefaultValueExpression(*text("UPPER(NAME)")));
    TQVNVariant number;
    number.SetAsInteger(5);
    // A variant that holds a number instead of text is a constant as it stands.
    EXPECT_FALSE(services.IsDefaultValueExpression(number));
}

}  // namespace

namespace {

TEST(ExpressionObject, EntryPointsAtTheEndOfACommandRaiseTheirCodes) {
    TQVNLexer lexer(u"x", nullptr, false);
    lexer.GetNextCommand();
    // The command has one token, number 0, so number 1 stands just past its end.
    lexer.SetCurrentTokenNo(1);
    TQVNExpression expr;
    // Each entry point has its own code for the same state, so the code tells which kind of
    // expression was wanted.
    EXPECT_EQ(CodeOf([&] { expr.ParseForBooleanExpression(nullptr, &lexer); }), 30118);
    EXPECT_EQ(CodeOf([&] { expr.ParseForValueExpression(nullptr, &lexer); }), 30136);
    EXPECT_EQ(CodeOf([&] { expr.ParseForRowSubqueryExpression(nullptr, &lexer); }), 30497);
    // rfind with position 0 can match just at the start, so a result of 0 means that the message
    // begins with this text.
    EXPECT_EQ(MessageOf([&] { expr.ParseForValueExpression(nullptr, &lexer); }).rfind("Unexpected end of SQL command", 0),
              0u);
    // No value there is no error: the expression stays empty.
    TQVNLexer other(u"= 1", nullptr, false);
    other.GetNextCommand();
    expr.ParseForValueExpression(nullptr, &other);
    EXPECT_TRUE(expr.IsEmpty());
}

TEST(ExpressionObject, SQLTypeNamesMapToTheirFirstRow) {
    // Case is ignored and two names may share a type, as Memo and CLOB do. Unknown and empty names
    // give aftUnknown without raising.
    const std::pair<const char*, TQVNAdvancedFieldType> rows[] = {
        {"STRING", aftString}, {"string", aftString}, {"Memo", aftMemo}, {"CLOB", aftMemo},
        {"WIDECLOB", aftWideMemo}, {"char", aftChar}, {"NOPE", aftUnknown}, {"", aftUnknown},
    };
    for (const auto& [name, type] : rows) EXPECT_EQ(SQLNameToAdvancedFieldType(name), type) << name;
}

}  // namespace
