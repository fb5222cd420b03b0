// SELECT parsing: the errors of every clause with their places, the select
// list's aliases, every form of FROM item parsed into its references,
// table-name parameters (also malformed ones), the clauses' contents, and
// the token and name routines every statement shares.
#include <gtest/gtest.h>

#include <string>

#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/SQLQueryFixture.h"

using namespace sqltest;

namespace {

// Parses SELECT text without running it and checks either the error raised or the tree that was
// built. ParseFailure turns an exception into a code and message; successful cases use Parse,
// whose result owns both lexer and query and must stay in scope while references from Select() are
// read. The derived fixtures each add a view of one part of the tree: Items flattens the select
// list, From writes the FROM references as text, and Lex feeds short texts to TableNameStatement,
// which exposes the token and name routines.
class SQLSelectParseTest : public ::testing::Test {
protected:
    Failure ParseFailure(const std::string& sql, const TQVNSQLParams* params = nullptr) {
        try {
            // The result is dropped at once: parsing happens while the query is constructed, so an
            // error has already been thrown by the time Parse would return.
            Parse(context, sql, params);
        } catch (const EQVNException& e) {
            return FailureOf(e);
        }
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }

    // Parsed queries hold a pointer to this context. As a fixture member it outlives the local
    // ParsedQuery objects of the tests.
    TestQueryContext context;
};

struct ErrorCase {
    const char* Sql;
    int32_t Code;
    const char* Message;
};

class SelectErrors : public SQLSelectParseTest {};

TEST_F(SelectErrors, EveryClauseReportsWhatItFound) {
    // The code tells apart places that share a message: a missing table name is 30180 for the
    // first FROM item, 30181 for a later one and 30176 after JOIN. At the end of the text the
    // place is that of the last token, so "SELECT a" reports an empty token at column 8. A TOP
    // count too large for 32 bits is refused as no integer instead of being wrapped.
    static const ErrorCase cases[] = {
        {"SELECT TOP x a FROM t", 30158, "Integer expected, but 'x' found at line 1, column 12"},
        {"SELECT TOP 1.5 a FROM t", 30158, "Integer expected, but '1.5' found at line 1, column 12"},
        {"SELECT TOP 99999999999 a FROM t", 30158, "Integer expected, but '99999999999' found at line 1, column 12"},
        {"SELECT TOP", 30158, "Integer expected, but '' found at line 1, column 8"},
        {"SELECT TOP 5, x a FROM t", 30159, "Integer expected, but 'x' found at line 1, column 15"},
        {"SELECT , a FROM t", 30160, "Expression expected, but ',' found at line 1, column 8"},
        {"SELECT a, FROM t", 30160, "Expression expected, but 'FROM' found at line 1, column 11"},
        {"SELECT a AS FROM t", 30162, "Field pseudonym expected, but 'FROM' found at line 1, column 13"},
        {"SELECT a AS 5 FROM t", 30162, "Field pseudonym expected, but '5' found at line 1, column 13"},
        {"SELECT a INTO , FROM t", 30165, "Table name expected, but ',' found at line 1, column 15"},
        {"SELECT a INTO MEMORY IMMEDIATE , FROM t", 30165,
         "Table name expected, but ',' found at line 1, column 32"},
        {"SELECT a INTO\n  db. , FROM t", 30166, "Table name expected, but ',' found at line 2, column 7"},
        {"SELECT a INTO", 30161, "Unexpected end of SQL command found at line 1, column 10"},
        {"SELECT a", 30184, "Token 'FROM' expected, but '' found at line 1, column 8"},
        {"SELECT 1", 30184, "Token 'FROM' expected, but '' found at line 1, column 8"},
        {"SELECT *, a FROM t", 30184, "Token 'FROM' expected, but ',' found at line 1, column 9"},
        {"SELECT a b c FROM t", 30184, "Token 'FROM' expected, but 'c' found at line 1, column 12"},
        {"SELECT a FROM", 30161, "Unexpected end of SQL command found at line 1, column 10"},
        {"SELECT a FROM ,", 30180, "Table name expected, but ',' found at line 1, column 15"},
        {"SELECT a FROM t, ,", 30181, "Table name expected, but ',' found at line 1, column 18"},
        {"SELECT a FROM t PASSWORD x", 30178,
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 26"},
        {"SELECT a FROM (,)", 30179, "Field name expected, but ',' found at line 1, column 16"},
        {"SELECT a FROM t CROSS x", 30168, "Unexpected token 'x' found at line 1, column 23"},
        {"SELECT a FROM t NATURAL x", 30169, "Unexpected token 'x' found at line 1, column 25"},
        {"SELECT a FROM t INNER x", 30170, "Unexpected token 'x' found at line 1, column 23"},
        {"SELECT a FROM t LEFT x", 30171, "Unexpected token 'x' found at line 1, column 22"},
        {"SELECT a FROM t RIGHT x", 30172, "Unexpected token 'x' found at line 1, column 23"},
        {"SELECT a FROM t FULL x", 30173, "Unexpected token 'x' found at line 1, column 22"},
        {"SELECT a FROM t LEFT OUTER x", 30174, "Unexpected token 'x' found at line 1, column 28"},
        {"SELECT a FROM t CROSS", 30161, "Unexpected end of SQL command found at line 1, column 17"},
        {"SELECT a FROM t LEFT OUTER WHERE a = 1", 30175,
         "Token 'JOIN' expected, but 'WHERE' found at line 1, column 28"},
        {"SELECT a FROM t NATURAL CROSS JOIN u", 30175,
         "Token 'JOIN' expected, but 'CROSS' found at line 1, column 25"},
        {"SELECT a FROM t JOIN ,", 30176, "Table name expected, but ',' found at line 1, column 22"},
        {"SELECT a FROM t JOIN u USING a", 30167, "Token '(' expected, but 'a' found at line 1, column 30"},
        {"SELECT a FROM t GROUP a", 30185, "Token 'BY' expected, but 'a' found at line 1, column 23"},
        {"SELECT a FROM t ORDER a", 30188, "Token 'BY' expected, but 'a' found at line 1, column 23"},
        {"SELECT a FROM t ORDER BY ,", 30187, "Field name expected, but ',' found at line 1, column 26"},
        {"SELECT a FROM t ORDER BY *", 30187, "Field name expected, but '*' found at line 1, column 26"},
        {"SELECT a FROM t ORDER BY t.()", 30186, "Unexpected token '(' found at line 1, column 28"},
        {"SELECT a FROM t ORDER BY a, ()", 30189, "Unexpected token '(' found at line 1, column 29"},
        {"SELECT a FROM t AS ,", 30177, "Field pseudonym expected, but ',' found at line 1, column 20"},
        {"SELECT a FROM t JOIN u USING (,)", 10408,
         "Field name expected, but expression ',...' found at line 1, column 31"},
        {"SELECT a FROM t JOIN u USING (a, 5)", 10406, "Unexpected token '5' found at line 1, column 34"},
        {"SELECT a FROM t GROUP BY a + 1", 10409,
         "Field name expected, but expression 'a...' found at line 1, column 26"},
        {"SELECT a FROM t GROUP BY a, 5", 10410, "Unexpected token '5' found at line 1, column 29"},
        {"SELECT a FROM t WHERE", 30118, "Unexpected end of SQL command found at line 1, column 17"},
        {"(5)", 30194, "Token 'SELECT' expected, but '5' found at line 1, column 2"},
    };
    for (const ErrorCase& c : cases) {
        const Failure f = ParseFailure(c.Sql);
        EXPECT_EQ(f.Code, c.Code) << c.Sql;
        EXPECT_EQ(f.Message, c.Message) << c.Sql;
    }
}

// A SELECT constructed on a command with no token, or on one that is not a
// SELECT: the statement's own first checks.
TEST_F(SelectErrors, TheStatementChecksItsFirstToken) {
    TQVNLexer empty(u"", nullptr, true);
    // Adds a command that has no tokens, so the constructor meets its own check for a blank
    // command.
    empty.AddCommand();
    try {
        TQVNSQLSelect select(&empty, &context);
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30155);
        EXPECT_EQ(FailureOf(e).Message, "Blank SQL command");
    }
    TQVNLexer update(u"\n  UPDATE t", nullptr, true);
    ASSERT_TRUE(update.GetNextCommand());
    try {
        TQVNSQLSelect select(&update, &context);
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30156);
        EXPECT_EQ(FailureOf(e).Message, "SQL token expected, but 'UPDATE' found at line 2, column 3");
    }
}

// A parsed statement keeps the token it stopped at as its own copy: the
// lexer may go once the statement is parsed, and its token room goes on to
// the next lexer of the thread, which writes other tokens there.
TEST_F(SelectErrors, AParsedStatementKeepsTheTokenItStoppedAt) {
    struct Case {
        const char* Sql;
        bool LeftOperand;  // the SELECT left of a set operation, else the only one
        TTokenType Type;
        std::u16string Text;
    };
    const Case cases[] = {
        {"SELECT a FROM t", false, tktNone, u""},
        {"SELECT a FROM t WHERE a = 1", false, tktNone, u""},
        {"SELECT a FROM t UNION SELECT b FROM u", true, tktReservedWord, u"UNION"},
        {"SELECT a, b\n  FROM t WHERE b > 2\n  EXCEPT SELECT c, d FROM u", true, tktReservedWord, u"EXCEPT"},
    };
    for (const Case& c : cases) {
        sqltest::ParsedQuery parsed = Parse(context, c.Sql);
        ASSERT_TRUE(parsed.Query) << c.Sql;
        const TQVNQueryExprNode& root = *parsed.Query->FRootNode;
        // A set operation makes the root an operator node with its operands below it, so the first
        // SELECT hangs under Left. A lone SELECT sits on the root itself.
        const TQVNSQLSelect* select = c.LeftOperand ? root.Left->SelectCommand.get() : root.SelectCommand.get();
        ASSERT_NE(select, nullptr) << c.Sql;
        // A copy, while now below is a reference into the statement. Comparing the two shows
        // whether the statement's token changed after its lexer was freed and another lexer wrote
        // its tokens.
        const TToken was = select->Token();
        EXPECT_EQ(was.TokenType, c.Type) << c.Sql;
        EXPECT_EQ(was.Text, c.Text) << c.Sql;
        // Even the empty token at the end of a command carries a line, since later errors take
        // their place from it.
        EXPECT_GT(was.LineNum, 0) << c.Sql;

        parsed.Lexer.reset();
        TQVNLexer next(u"INSERT INTO somewhere_else VALUES ('a longer text than any above', 12345678)", nullptr, true);
        ASSERT_TRUE(next.GetNextCommand());
        const TToken& now = select->Token();
        EXPECT_EQ(now.TokenType, was.TokenType) << c.Sql;
        EXPECT_EQ(now.Text, was.Text) << c.Sql;
        EXPECT_EQ(now.LineNum, was.LineNum) << c.Sql;
        EXPECT_EQ(now.ColumnNum, was.ColumnNum) << c.Sql;
    }
}

// Subqueries and parenthesised FROM items count into the expression
// grammar's nesting limit, so no text can exhaust the stack.
TEST_F(SelectErrors, NestingIsBounded) {
    // The three texts reach the limit by different routes, yet all must end in the same code.
    std::string parentheses = "SELECT a FROM " + std::string(400, '(') + "t" + std::string(400, ')');
    EXPECT_EQ(ParseFailure(parentheses).Code, 30066);

    std::string subqueries = "SELECT a FROM t";
    // Each turn wraps the text so far: after two turns it reads SELECT a FROM (SELECT a FROM
    // (SELECT a FROM t) s) s. The innermost query is therefore 300 levels down.
    for (int i = 0; i < 300; ++i) subqueries = "SELECT a FROM (" + subqueries + ") s";
    EXPECT_EQ(ParseFailure(subqueries).Code, 30066);

    // Without an ON to close it, a JOIN takes the following join as its right side, so this chain
    // nests to the right and each further table is one level deeper. LongJoinChainsParseAndFree
    // has the counterpart with ON.
    std::string joins = "SELECT a FROM t0";
    for (int i = 1; i < 400; ++i) joins += " JOIN t" + std::to_string(i);
    EXPECT_EQ(ParseFailure(joins).Code, 30066);

    // Well inside the limit all three forms parse.
    std::string shallow = "SELECT a FROM t";
    // Forty subqueries and, below, sixty parentheses must pass, so a lower limit that refuses
    // ordinary queries is noticed as well.
    for (int i = 0; i < 40; ++i) shallow = "SELECT a FROM (" + shallow + ") s";
    EXPECT_NO_THROW(Parse(context, shallow));
    EXPECT_NO_THROW(Parse(context, "SELECT a FROM " + std::string(60, '(') + "t" + std::string(60, ')')));
}

// A left-deep chain of joins nests as deep as it is long without any
// recursion in the parser: a long one parses and is freed.
TEST_F(SelectErrors, LongJoinChainsParseAndFree) {
    std::string sql = "SELECT x AS a FROM t0";
    // The ON after each JOIN closes that join before the next begins, which makes the chain
    // left-deep: ((t0 t1) t2) and so on. Each condition also uses the alias a, so the replacement
    // of aliases by columns has to cope with the same length.
    for (int i = 1; i < 50000; ++i) sql += " JOIN t" + std::to_string(i) + " ON a = 1";
    ParsedQuery parsed = Parse(context, sql);
    const TQVNTableReference* item = parsed.Select().FromTables[0].get();
    int depth = 0;
    // Walks down the left side in a loop, since recursion this deep could use up the stack. The
    // joins for t1 to t49999 give 49999 steps and leave t0 at the bottom.
    while (item->TableType == attJoinedTable) {
        item = item->LeftTable.get();
        ++depth;
    }
    EXPECT_EQ(depth, 49999);
    EXPECT_EQ(item->TableName, "t0");
}

// ---- the select list ----

class SelectList : public SQLSelectParseTest {
protected:
    struct Item {
        // Copies of the item's names as parsed. Field is empty for an item held as an expression,
        // and Alias is empty when none was written or generated.
        std::string Table, Field, Alias;
        // HasExpr tells whether the item kept an expression tree; a plain column gives its tree up
        // and is known by name alone.
        bool Expression, Duplicated, HasExpr;
    };

    // Takes the items in the order of the select list, so an index in a test is the position in
    // the text.
    static std::vector<Item> Items(const TQVNSQLSelect& select) {
        std::vector<Item> items;
        for (const auto& i : select.SelectList)
            items.push_back({i->TableName, i->FieldName, i->Pseudonym, i->IsExpression, i->IsDuplicatedField,
                             i->ValueExpr != nullptr});
        return items;
    }
};

// A repeat is numbered with the lowest suffix not yet used by a name or alias, in any letter case.
// In the fourth case a_1 and A_2 are taken by aliases, so the last a becomes a_3. The generated
// name keeps the spelling of its own item, as in A_1, and a column with an alias of its own gets
// no number.
TEST_F(SelectList, RepeatedColumnsGetTheLowestFreeNumber) {
    struct Case {
        const char* Sql;
        std::vector<std::string> Aliases;  // one per item
    } cases[] = {
        {"SELECT a, a FROM t", {"", "a_1"}},
        {"SELECT a, A, a FROM t", {"", "A_1", "a_2"}},
        {"SELECT a, a_1, a FROM t", {"", "", "a_2"}},
        {"SELECT a, b AS a_1, 1 AS A_2, a FROM t", {"", "a_1", "A_2", "a_3"}},
        {"SELECT a, a AS z, a FROM t", {"", "z", "a_1"}},
        {"SELECT t.a, t.a, t.a FROM t", {"", "a_1", "a_2"}},
        // Another qualifier is another column; its names do not count.
        {"SELECT t.a, a, u.a_1, t.a FROM t, u", {"", "", "", "a_1"}},
        {"SELECT a + 1, a FROM t", {"", ""}},
        {"SELECT t.*, t.* FROM t", {"", ""}},
        {"SELECT t.*, a, x FROM t", {"", "", ""}},
    };
    for (const Case& c : cases) {
        ParsedQuery parsed = Parse(context, c.Sql);
        const std::vector<Item> items = Items(parsed.Select());
        // Stops the test on a length mismatch, because the loop below indexes both vectors by the
        // same position.
        ASSERT_EQ(items.size(), c.Aliases.size()) << c.Sql;
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].Alias, c.Aliases[i]) << c.Sql << " item " << i;
    }
}

TEST_F(SelectList, PlainColumnsKeepNamesAndDropTheirExpression) {
    ParsedQuery parsed = Parse(context, "SELECT a, t.b x, a, c + 1 AS s, t.*, UPPER(d) 'u', e [w] FROM t");
    const std::vector<Item> items = Items(parsed.Select());
    ASSERT_EQ(items.size(), 7u);
    // Table, Field, Alias, Expression, Duplicated, HasExpr
    EXPECT_EQ(items[0].Field, "a");
    // A first, plain use of a column is stored as names alone.
    EXPECT_FALSE(items[0].Expression || items[0].Duplicated || items[0].HasExpr);
    EXPECT_EQ(items[1].Table, "t");
    EXPECT_EQ(items[1].Field, "b");
    EXPECT_EQ(items[1].Alias, "x");
    EXPECT_FALSE(items[1].HasExpr);
    // The second a cannot stay a plain column, since it needs a name of its own. It is kept as an
    // expression with its tree, its field name is empty, and the generated a_1 is its alias.
    EXPECT_TRUE(items[2].Expression && items[2].Duplicated && items[2].HasExpr);
    EXPECT_EQ(items[2].Field, "");
    EXPECT_EQ(items[2].Alias, "a_1");
    EXPECT_TRUE(items[3].Expression && !items[3].Duplicated && items[3].HasExpr);
    EXPECT_EQ(items[3].Alias, "s");
    EXPECT_EQ(items[4].Table, "t");
    // A qualified star is one item whose field is "*" and whose own AllFields is set.
    EXPECT_EQ(items[4].Field, "*");
    EXPECT_TRUE(parsed.Select().SelectList[4]->AllFields);
    EXPECT_FALSE(items[4].HasExpr);
    // A quoted string or a bracketed name after an item works as an alias without AS.
    EXPECT_EQ(items[5].Alias, "u");
    EXPECT_TRUE(items[5].HasExpr);
    EXPECT_EQ(items[6].Alias, "w");
    // The statement's AllFields stands for a bare * as the whole list; t.* among other items does
    // not set it.
    EXPECT_FALSE(parsed.Select().AllFields);
}

TEST_F(SelectList, AReservedWordIsNoAliasWithoutAs) {
    // INTO follows the column directly. If it were taken as an alias, x would be left where FROM
    // is expected and the target table would be lost.
    ParsedQuery parsed = Parse(context, "SELECT a INTO x FROM t");
    ASSERT_EQ(parsed.Select().SelectListCount(), 1);
    EXPECT_EQ(parsed.Select().SelectList[0]->Pseudonym, "");
    EXPECT_EQ(parsed.Select().IntoTable, "x");
    // An operator after an item is no alias either.
    EXPECT_EQ(ParseFailure("SELECT a = 1 FROM t").Code, 30184);
}

// Double-byte names whose trail bytes are ASCII letters: 0x83 0x41 and
// 0x83 0x61 are two katakana, not one name in two letter cases.
TEST_F(SelectList, JapaneseNamesAreComparedByCharacter) {
    const std::string a = "\x83\x41";
    const std::string b = "\x83\x61";
    ParsedQuery parsed = Parse(context, "SELECT " + a + ", " + b + ", " + a + " FROM t");
    const std::vector<Item> items = Items(parsed.Select());
    ASSERT_EQ(items.size(), 3u);
    // Folding the trail bytes like ASCII letters would mark b as a repeat of a and give it a
    // number.
    EXPECT_FALSE(items[1].Duplicated);
    EXPECT_EQ(items[1].Field, b);
    EXPECT_TRUE(items[2].Duplicated);
    // The suffix goes after the whole two-byte character, so the name stays readable in its code
    // page.
    EXPECT_EQ(items[2].Alias, a + "_1");
}

TEST_F(SelectList, AliasesStandForTheirColumnsInConditions) {
    // Returns "table.field" for one operand of the condition's top operator, with an empty table
    // part when no qualifier is known, as in ".y". An operand that is no field makes the cast give
    // null and shows as "?".
    auto fieldOf = [](TQVNExpression* expr, int child) {
        TQVNExprNode* node = expr->Root()->Child(child);
        auto* field = dynamic_cast<TQVNExprNodeField*>(node);
        return field == nullptr ? std::string("?") : field->FTableName + "." + field->FFieldName;
    };
    // The alias x stands for t.a, so ON x = u.c, WHERE x > 1 and HAVING x < 9 must each have t.a
    // as their left operand. Child 0 is that left operand.
    ParsedQuery parsed =
        Parse(context, "SELECT t.a AS x, b + 1 AS y FROM t JOIN u ON x = u.c WHERE x > 1 GROUP BY a HAVING x < 9");
    const TQVNSQLSelect& select = parsed.Select();
    EXPECT_EQ(fieldOf(select.SearchCondition.get(), 0), "t.a");
    EXPECT_EQ(fieldOf(select.HavingCondition.get(), 0), "t.a");
    // The ON condition belongs to the joined reference, which is the single FROM item here.
    EXPECT_EQ(fieldOf(select.FromTables[0]->SearchCondition.get(), 0), "t.a");

    // An expression's alias stays a name; with * nothing is replaced.
    ParsedQuery computed = Parse(context, "SELECT b + 1 AS y FROM t WHERE y > 1");
    // The alias names b + 1, not a column, so the condition keeps the bare name y with no table.
    EXPECT_EQ(fieldOf(computed.Select().SearchCondition.get(), 0), ".y");
    ParsedQuery star = Parse(context, "SELECT * FROM t WHERE x > 1");
    EXPECT_EQ(fieldOf(star.Select().SearchCondition.get(), 0), ".x");
}

// ---- FROM items ----

std::string Describe(const TQVNTableReference& item) {
    // Writes a reference and what lies below it as text, so that a whole tree can be compared with
    // one string. Joins are put in parentheses, which makes the grouping visible.
    std::string text;
    switch (item.TableType) {
        case attTable:
            text = (item.DatabaseName.empty() ? "" : item.DatabaseName + ":") + item.TableName;
            break;
        case attSubQuery:
            text = "sub";
            break;
        case attJoinedTable: {
            // Indexed by JoinType, so the order of these words has to match the order of the join
            // kinds in that enumeration.
            static const char* kinds[] = {"cross", "inner", "left", "right", "full"};
            // Calls itself for both sides, so it suits the short joins tested here and not a chain
            // of thousands.
            text = std::string("(") + Describe(*item.LeftTable) + (item.NaturalJoin ? " natural " : " ") +
                   kinds[item.JoinType] + " " + Describe(*item.RightTable);
            // Shows that a condition is present and not what it says; the aliases inside
            // conditions are tested in SelectList.
            if (item.SearchCondition) text += " on";
            if (item.UsingFields) {
                text += " using";
                for (const std::string& f : *item.UsingFields) text += " " + f;
            }
            text += ")";
            break;
        }
    }
    // These parts are added for joins as well, because a joined reference carries the names and
    // flags of its leftmost table. That is why "a x JOIN b y ON ..." ends in "as x" outside the
    // parentheses.
    if (item.InMemory) text = "memory " + text;
    if (!item.Pseudonym.empty()) text += " as " + item.Pseudonym;
    if (!item.Password.empty()) text += " pw " + item.Password;
    return text;
}

class FromItems : public SQLSelectParseTest {
protected:
    std::string From(const std::string& from, const TQVNSQLParams* params = nullptr) {
        ParsedQuery parsed = Parse(context, "SELECT * FROM " + from, params);
        std::string text;
        // Top-level items are separated by commas, while a join is one item, however many tables
        // it holds.
        for (const auto& item : parsed.Select().FromTables) text += (text.empty() ? "" : ", ") + Describe(*item);
        return text;
    }
};

TEST_F(FromItems, EveryFormParsesIntoItsReferences) {
    // Things to notice in the cases: "a JOIN b JOIN c" groups to the right and the same chain with
    // ON groups to the left; an alias inside parentheses is dropped, and the one outside counts; a
    // single-quoted string after a table is not taken as its alias. A database name may be quoted
    // or bare, and a FROM item may be a SELECT without parentheses.
    struct Case {
        const char* From;
        const char* Expected;
    } cases[] = {
        {"t", "t"},
        {"t x", "t as x"},
        {"t AS x", "t as x"},
        {"[my table] 'no alias'", "my table"},
        {"MEMORY t", "memory t"},
        {"'c:\\db.qvn'.t x PASSWORD 'secret'", "c:\\db.qvn:t as x pw secret"},
        {"db.t", "db:t"},
        {"t, u v, MEMORY w", "t, u as v, memory w"},
        {"(t) x", "t as x"},
        {"(t x)", "t"},
        {"((t AS y)) AS x", "t as x"},
        {"(SELECT a FROM u) s", "sub as s"},
        {"SELECT a FROM u", "sub"},
        {"a JOIN b ON a.id = b.id", "(a inner b on)"},
        {"a INNER JOIN b ON a.id = b.id", "(a inner b on)"},
        {"a LEFT JOIN b ON a.id = b.id", "(a left b on)"},
        {"a LEFT OUTER JOIN b ON a.id = b.id", "(a left b on)"},
        {"a RIGHT OUTER JOIN b ON a.id = b.id", "(a right b on)"},
        {"a FULL JOIN b ON a.id = b.id", "(a full b on)"},
        {"a CROSS JOIN b", "(a cross b)"},
        {"a NATURAL JOIN b", "(a natural inner b)"},
        {"a NATURAL LEFT OUTER JOIN b", "(a natural left b)"},
        {"a JOIN b USING (id, [k 2])", "(a inner b using id k 2)"},
        {"a JOIN b JOIN c", "(a inner (b inner c))"},
        {"a JOIN b ON a.x = b.x JOIN c ON b.y = c.y", "((a inner b on) inner c on)"},
        {"a x JOIN b y ON x.i = y.i, c", "(a as x inner b as y on) as x, c"},
        {"(a JOIN b ON a.i = b.i) j LEFT JOIN c ON j.i = c.i", "((a inner b on) as j left c on) as j"},
        {"(SELECT a FROM u) s JOIN c ON s.a = c.a", "(sub as s inner c on) as s"},
        {"MEMORY t CROSS JOIN u", "memory (memory t cross u)"},
    };
    for (const Case& c : cases) EXPECT_EQ(From(c.From), c.Expected) << c.From;
}

TEST_F(FromItems, AQueryInMemoryPutsItsTablesThere) {
    // Set before parsing, because the references take the flag while they are built. The text
    // itself has no MEMORY keyword.
    context.InMemory = true;
    EXPECT_EQ(From("t, u"), "memory t, memory u");
    ParsedQuery parsed = Parse(context, "SELECT a FROM t WHERE a > 1");
    // The condition asks the query itself where its tables are.
    EXPECT_EQ(parsed.Select().SearchCondition->LQueryContext, &context);
}

TEST_F(FromItems, TheJoinedItemKeepsItsLeftMostNames) {
    // With an ON after each join the tree is ((a b) c). The outer join therefore has c on its
    // right, and b is the right side of the join below it.
    ParsedQuery parsed = Parse(context, "SELECT * FROM db.a x PASSWORD 'p' JOIN b ON 1 = 1 JOIN c ON 2 = 2");
    const TQVNTableReference& item = *parsed.Select().FromTables[0];
    EXPECT_EQ(item.TableType, attJoinedTable);
    // The outer reference repeats the database, table, alias and password of a, two levels down,
    // so a reader of the top item need not walk the tree for them.
    EXPECT_EQ(item.DatabaseName, "db");
    EXPECT_EQ(item.TableName, "a");
    EXPECT_EQ(item.Pseudonym, "x");
    EXPECT_EQ(item.Password, "p");
    EXPECT_EQ(item.RightTable->TableName, "c");
    EXPECT_EQ(item.LeftTable->RightTable->TableName, "b");
    EXPECT_EQ(item.LeftTable->LeftTable->TableType, attTable);
    // Conditions belong to the joins; the leaf table holds none.
    EXPECT_FALSE(item.LeftTable->LeftTable->SearchCondition);
}

// Builds a set of named text parameters. The caller keeps the returned owner and passes the raw
// pointer to the parser, so the set must stay alive during the parse.
std::unique_ptr<TQVNSQLParams> Params(std::initializer_list<std::pair<const char16_t*, std::string>> values) {
    auto params = std::make_unique<TQVNSQLParams>();
    for (const auto& [name, value] : values) {
        // AddCreated puts the new parameter into the set and hands back a pointer for filling it
        // in; the set remains the owner.
        TQVNSQLParam* p = params->AddCreated();
        p->Name = name;
        p->SetAsAnsiString(value);
    }
    return params;
}

TEST_F(FromItems, TableNamesFromParameters) {
    // A value that begins with a double quote is split into a file name and a table name. The
    // separator after the closing quote may be a dot, as in f, or a slash, as in g; a value
    // without quotes, such as orders, is a table name as a whole.
    auto params = Params({{u"t", "orders"},
                          {u"f", "\"c:\\data\\x.qvn\".items"},
                          {u"g", "\"y.qvn\"/\x83\x41"},
                          {u"a", "alias"},
                          {u"p", "secret"}});
    EXPECT_EQ(From(":t", params.get()), "orders");
    EXPECT_EQ(From(":f x", params.get()), "c:\\data\\x.qvn:items as x");
    EXPECT_EQ(From(":g", params.get()), "y.qvn:\x83\x41");
    // A parameter can also stand for an alias or a password, and there its value is taken as it
    // is.
    EXPECT_EQ(From("t :a PASSWORD :p", params.get()), "t as alias pw secret");
    EXPECT_EQ(From("t JOIN :f ON 1 = 1", params.get()), "(t inner c:\\data\\x.qvn:items on)");
}

// A value that begins with a double quote but has no closing quote, or no
// table name after the separator, is refused with the table-name error of
// its place, naming the parameter.
TEST_F(FromItems, MalformedQuotedParameterValuesAreRefused) {
    // In order: a quote alone, no closing quote, no separator after the file name, a separator
    // with no table name, and an empty file name with nothing after it.
    const std::string values[] = {"\"", "\"c:\\x.qvn", "\"x.qvn\"", "\"x.qvn\".", "\"\""};
    // Each place where a FROM item can begin, with the code that place uses. The message names the
    // parameter t and not its value, at the column of the colon.
    struct Place {
        const char* From;
        int32_t Code;
        const char* Message;
    } places[] = {
        {":t", 30180, "Table name expected, but 't' found at line 1, column 15"},
        {"u, :t", 30181, "Table name expected, but 't' found at line 1, column 18"},
        {"u JOIN :t ON 1 = 1", 30176, "Table name expected, but 't' found at line 1, column 22"},
        {"(:t)", 30179, "Field name expected, but 't' found at line 1, column 16"},
        {"MEMORY :t", 30180, "Table name expected, but 't' found at line 1, column 22"},
    };
    // Each value is tried at each place, so splitting the value must fail in the same way
    // whichever branch of the FROM parser asked for it.
    for (const std::string& value : values) {
        auto params = Params({{u"t", value}});
        for (const Place& place : places) {
            const Failure f = ParseFailure(std::string("SELECT * FROM ") + place.From, params.get());
            EXPECT_EQ(f.Code, place.Code) << value << " in " << place.From;
            EXPECT_EQ(f.Message, place.Message) << value << " in " << place.From;
        }
    }
    // The shortest well-formed value: an empty file name and a one-letter table.
    auto params = Params({{u"t", "\"\".x"}});
    // The empty file name leaves the database name empty, so the result reads like a plain table
    // x.
    EXPECT_EQ(From(":t", params.get()), "x");
}

// ---- the other clauses ----

class SelectClauses : public SQLSelectParseTest {};

TEST_F(SelectClauses, DistinctTopAndInto) {
    struct Case {
        const char* Sql;
        bool Distinct;
        // -1 stands for a number that was not written, which keeps it apart from TOP 0, a real
        // count of zero. The second number after TOP becomes First: "TOP 10, 5" gives 10 and 5.
        int32_t Top, First;
        const char* IntoDatabase;
        const char* IntoTable;
        // IMMEDIATE is a keyword after MEMORY and an ordinary name elsewhere, so "INTO IMMEDIATE"
        // names a table and leaves both flags false.
        bool Memory, Immediate;
    } cases[] = {
        {"SELECT a FROM t", false, -1, -1, "", "", false, false},
        {"SELECT ALL a FROM t", false, -1, -1, "", "", false, false},
        {"SELECT DISTINCT TOP 10 a FROM t", true, 10, -1, "", "", false, false},
        {"SELECT TOP 10, 5 * FROM t", false, 10, 5, "", "", false, false},
        {"SELECT TOP 0 a INTO x FROM t", false, 0, -1, "", "x", false, false},
        {"SELECT a INTO MEMORY x FROM t", false, -1, -1, "", "x", true, false},
        {"SELECT a INTO MEMORY IMMEDIATE x FROM t", false, -1, -1, "", "x", true, true},
        {"SELECT a INTO 'other.qvn'.[x y] FROM t", false, -1, -1, "other.qvn", "x y", false, false},
        {"SELECT a INTO IMMEDIATE FROM t", false, -1, -1, "", "IMMEDIATE", false, false},
    };
    for (const Case& c : cases) {
        ParsedQuery parsed = Parse(context, c.Sql);
        const TQVNSQLSelect& s = parsed.Select();
        EXPECT_EQ(s.Distinct, c.Distinct) << c.Sql;
        EXPECT_EQ(s.TopRowCount, c.Top) << c.Sql;
        EXPECT_EQ(s.FirstRowNo, c.First) << c.Sql;
        EXPECT_EQ(s.IntoDatabase, c.IntoDatabase) << c.Sql;
        EXPECT_EQ(s.IntoTable, c.IntoTable) << c.Sql;
        EXPECT_EQ(s.IntoMemory, c.Memory) << c.Sql;
        EXPECT_EQ(s.IntoImmediate, c.Immediate) << c.Sql;
        // The query expression takes over its lone SELECT's target.
        EXPECT_EQ(parsed.Query->IntoTable, c.IntoTable) << c.Sql;
        // The lone SELECT's target is compared field by field on the query as well, because the
        // flags have to move together with the names.
        EXPECT_EQ(parsed.Query->IntoDatabase, c.IntoDatabase) << c.Sql;
        EXPECT_EQ(parsed.Query->IntoMemory, c.Memory) << c.Sql;
        EXPECT_EQ(parsed.Query->IntoImmediate, c.Immediate) << c.Sql;
    }
}

TEST_F(SelectClauses, TopAndIntoFromParameters) {
    auto params = std::make_unique<TQVNSQLParams>();
    TQVNSQLParam* n = params->AddCreated();
    n->Name = u"n";
    // One count is held as an integer and the other as the text "3"; both have to arrive as
    // numbers.
    n->SetAsInteger(7);
    TQVNSQLParam* m = params->AddCreated();
    m->Name = u"m";
    m->SetAsAnsiString("3");
    TQVNSQLParam* x = params->AddCreated();
    x->Name = u"x";
    x->SetAsAnsiString("target");
    ParsedQuery parsed = Parse(context, "SELECT TOP :n, :m a INTO :x FROM t", params.get());
    EXPECT_EQ(parsed.Select().TopRowCount, 7);
    EXPECT_EQ(parsed.Select().FirstRowNo, 3);
    EXPECT_EQ(parsed.Select().IntoTable, "target");

    // Added to the same set for a second parse. Text that is no number gives the error a wrong
    // literal gives after TOP, 30158.
    TQVNSQLParam* bad = params->AddCreated();
    bad->Name = u"bad";
    bad->SetAsAnsiString("many");
    EXPECT_EQ(ParseFailure("SELECT TOP :bad a FROM t", params.get()).Code, 30158);
}

TEST_F(SelectClauses, WhereGroupHavingAndOrderBy) {
    // Each clause has several items in different spellings, so a list that ends too early or a
    // qualifier that gets lost shows up in the counts and names below.
    ParsedQuery parsed = Parse(context,
                               "SELECT g, COUNT(*) FROM t WHERE a > 1 AND b < 2 GROUP BY t.g, [h] HAVING COUNT(*) > 1 "
                               "ORDER BY t.c DESC, d, 2 ASC, 'e f'");
    const TQVNSQLSelect& s = parsed.Select();
    ASSERT_TRUE(s.SearchCondition);
    EXPECT_FALSE(s.SearchCondition->IsEmpty());
    ASSERT_EQ(s.GroupByFields.ItemCount(), 2);
    EXPECT_EQ(s.GroupByFields.Items[0].TableName, "t");
    EXPECT_EQ(s.GroupByFields.Items[0].FieldName, "g");
    EXPECT_EQ(s.GroupByFields.Items[1].FieldName, "h");
    ASSERT_TRUE(s.HavingCondition);
    // COUNT(*) makes the condition an aggregated one, which sets HAVING apart from a condition
    // that can be tested on single rows.
    EXPECT_TRUE(s.HavingCondition->IsAggregated());
    ASSERT_EQ(s.OrderByItemsCount(), 4);
    // A column number is kept as the text "2" in the column name, and a quoted string counts as a
    // name. Missing qualifiers stay empty.
    const std::pair<std::string, std::string> names[] = {{"t", "c"}, {"", "d"}, {"", "2"}, {"", "e f"}};
    // DESC sets the flag; ASC and no word at all both leave it false.
    const bool descending[] = {true, false, false, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.OrderByItems[i].TableName, names[i].first);
        EXPECT_EQ(s.OrderByItems[i].ColumnName, names[i].second);
        EXPECT_EQ(s.OrderByItems[i].Descending, descending[i]);
    }
    // An ORDER BY directly after a lone SELECT belongs to that SELECT, so the enclosing query has
    // none. The next test has one after the closing parentheses.
    EXPECT_EQ(parsed.Query->OrderByItemsCount(), 0);
    // Conditions are not yet placed in any operator tree.
    EXPECT_FALSE(parsed.Query->AllConditionsApplied());
    // Without a WHERE or HAVING there is nothing left to place, so the answer is true straight
    // after parsing.
    EXPECT_TRUE(Parse(context, "SELECT a FROM t").Query->AllConditionsApplied());
}

TEST_F(SelectClauses, AParenthesisedQueryAndItsOwnOrderBy) {
    // The ORDER BY inside the parentheses stays with the SELECT, and the one outside goes to the
    // query. Both must survive, since neither replaces the other.
    ParsedQuery parsed = Parse(context, "((SELECT a FROM t ORDER BY a)) ORDER BY b DESC");
    EXPECT_EQ(parsed.Select().OrderByItemsCount(), 1);
    ASSERT_EQ(parsed.Query->OrderByItemsCount(), 1);
    EXPECT_EQ(parsed.Query->OrderByItems[0].ColumnName, "b");
    EXPECT_TRUE(parsed.Query->OrderByItems[0].Descending);
}

// ---- the routines every statement shares ----

// A statement that parses one table name, for the DML and DDL form.
class TableNameStatement : public TQVNSQLCommand {
public:
    // The members below get their starting values before this body runs, so Parse can overwrite
    // them. Calling Parse from here reaches this class's own version.
    TableNameStatement(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLCommand(lexer, query) { Parse(); }
    void Parse() override {
        // Loads the first token; ParseTableName starts from the current token and does not fetch
        // it.
        GetCurrentToken();
        ParseTableName(Database, Table, InMemory, Password, Pseudonym);
    }
    void ExecSQL(TQVNSQLQueryContext*, bool, bool, bool&, TQVNAO*, TQVNCursor*) override {}

    // The starting values are deliberately not empty, and InMemory starts as true. For the text
    // "t" the result must be "||t|||", which proves that ParseTableName clears the parts the text
    // does not mention.
    std::string Database = "old", Table, Password = "old", Pseudonym = "old";
    bool InMemory = true;
};

class StatementRoutines : public SQLSelectParseTest {
protected:
    // Each call replaces the lexer of the call before, so a statement built on the earlier one
    // must not read further tokens.
    TQVNLexer& Lex(const std::string& sql, const TQVNSQLParams* params = nullptr) {
        lexer = std::make_unique<TQVNLexer>(AnsiToSQLText(sql), params, false);
        EXPECT_TRUE(lexer->GetNextCommand());
        return *lexer;
    }
    std::unique_ptr<TQVNLexer> lexer;
};

TEST_F(StatementRoutines, TableNamesOfTheOtherStatements) {
    // The expected text is database, "m" for memory, table, password and alias, each closed by a
    // bar. Here a reserved word such as SELECT is accepted as a table name, and a parameter may
    // supply file and table together.
    struct Case {
        const char* Sql;
        const char* Describe;
    } cases[] = {
        {"t", "||t|||"},
        {"MEMORY t", "|m|t|||"},
        {"'x.qvn'.t AS a PASSWORD 'p'", "x.qvn||t|p|a|"},
        {"SELECT", "||SELECT|||"},
        {"[a b] c", "||a b||c|"},
        {":f :a", "x.qvn||t||al|"},
        {"MEMORY :f", "x.qvn|m|t|||"},
    };
    // f is well formed with a slash as its separator; q has a file name and no table, so it is
    // refused under its parameter name in the error cases.
    auto params = Params({{u"f", "\"x.qvn\"/t"}, {u"q", "\"x.qvn\""}, {u"a", "al"}});
    for (const Case& c : cases) {
        TableNameStatement s(&Lex(c.Sql, params.get()), &context);
        const std::string text = s.Database + "|" + (s.InMemory ? "m" : "") + "|" + s.Table + "|" + s.Password + "|" +
                                 s.Pseudonym + "|";
        EXPECT_EQ(text, c.Describe) << c.Sql;
    }
    // After MEMORY a wrong token has its own code, 30231 instead of 30230. With nothing after it
    // the error is the general end-of-command one, at the place of MEMORY itself.
    const ErrorCase errors[] = {
        {",", 30230, "Table name expected, but ',' found at line 1, column 1"},
        {"MEMORY ,", 30231, "Table name expected, but ',' found at line 1, column 8"},
        {"MEMORY", 30161, "Unexpected end of SQL command found at line 1, column 1"},
        {"  :q", 30230, "Table name expected, but 'q' found at line 1, column 3"},
        {"MEMORY :q", 30231, "Table name expected, but 'q' found at line 1, column 8"},
        {"t PASSWORD x", 30238,
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 12"},
    };
    for (const ErrorCase& c : errors) {
        try {
            TableNameStatement s(&Lex(c.Sql, params.get()), &context);
            ADD_FAILURE() << c.Sql;
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, c.Code) << c.Sql;
            EXPECT_EQ(FailureOf(e).Message, c.Message) << c.Sql;
        }
    }
}

TEST_F(StatementRoutines, TokensAtTheEndOfTheCommand) {
    // Parsing takes t as the table and x as its alias, so the command is used up before the first
    // call below.
    TableNameStatement s(&Lex("t x"), &context);
    // At the end: no token, at the last token's place; code -1 answers false.
    EXPECT_FALSE(s.ExpectNextToken({tktString}, -1, ""));
    EXPECT_EQ(s.Token().TokenType, tktNone);
    EXPECT_EQ(s.Token().Text, u"");
    // The empty token takes over the place of x, the last real token, so an error raised now still
    // points into the text.
    EXPECT_EQ(s.Token().ColumnNum, 3);
    try {
        // The same end with a real code raises an exception. It is the general end-of-command
        // error, 30161, and not the code 1 passed in, which is meant for a token of the wrong
        // kind.
        s.ExpectNextToken({tktString}, 1, "");
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(FailureOf(e).Message, "Unexpected end of SQL command found at line 1, column 3");
        EXPECT_EQ(e.NativeError, 30161);
    }

    // The extra words leave tokens to read after the table name and alias, so the calls below meet
    // real tokens and not the end.
    TableNameStatement t(&Lex("t x y z w"), &context);
    // Code -1 takes any token; otherwise the kind is required.
    EXPECT_TRUE(t.ExpectNextToken({tktString}, -1, ""));
    EXPECT_EQ(t.Token().TokenType, tktString);
    try {
        // A bare word is there but a quoted string is asked for, so this time the caller's own
        // code and format are used.
        t.ExpectNextToken({tktQuotedString}, 12345, "Wrong '%s' at line %d, column %d");
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 12345);
    }
}

TEST_F(StatementRoutines, ColumnAndFieldLists) {
    TableNameStatement s(&Lex("t a, 'b c', [d] x"), &context);
    // The constructor already read a as an alias. Token numbers count from 0, so 1 goes back to a,
    // the start of the list.
    lexer->SetCurrentTokenNo(1);
    // Moving the lexer does not change the statement's current token, so it has to be loaded again
    // before the list is parsed.
    s.GetCurrentToken();
    std::unique_ptr<TQVNNameList> names;
    s.ParseColumnNameList(names);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (TQVNNameList{"a", "b c", "d"}));
    // The list ends at the first token that does not continue it after a comma, and that token
    // stays current for the caller.
    EXPECT_EQ(s.Token().Text, u"x");

    // Lex has replaced the lexer, so the position set on the next line is that of the new text.
    TableNameStatement f(&Lex("t a, u.b, [c] x"), &context);
    lexer->SetCurrentTokenNo(1);
    f.GetCurrentToken();
    TQVNFields fields;
    f.ParseFieldList(fields);
    ASSERT_EQ(fields.ItemCount(), 3);
    // Unlike the column name list, the field list takes qualifiers and stores the table and the
    // field apart.
    EXPECT_EQ(fields.Items[1].TableName, "u");
    EXPECT_EQ(fields.Items[1].FieldName, "b");
    EXPECT_EQ(fields.Items[2].FieldName, "c");
    EXPECT_EQ(f.Token().Text, u"x");
}

}  // namespace
