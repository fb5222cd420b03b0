// INSERT, UPDATE and DELETE as parsed: what each reads of its command, the
// internal SELECT UPDATE and DELETE build, and the parse errors of each
// statement as the processor raises them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNSQLModify.h"
#include "db/sql/QVNSQLProcessor.h"
#include "db/sql/QVNSQLSelect.h"
#include "tests/db/sql/SQLQueryFixture.h"

using namespace sqltest;

namespace {

// Checks the parsing of row statements by two routes. ParseAs builds one statement directly on a
// lexer of its own, so a test can read the fields the constructor filled in; Run sends text
// through the processor and turns the exception into a Failure, which CheckTable compares with a
// table of codes and messages. For UPDATE and DELETE the tests also read back the tokens of the
// SELECT that finds the rows, since that text decides which rows are changed.
struct ErrorCase {
    const char* Sql;
    int32_t Code;
    const char* Message;
};

template <class T>
struct Parsed {
    // Declared before Statement and so destroyed after it: the statement was given a raw pointer
    // to this lexer.
    std::unique_ptr<TQVNLexer> Lexer;
    std::unique_ptr<T> Statement;
    T* operator->() const { return Statement.get(); }
};

class SQLModifyParse : public ::testing::Test {
protected:
    // The lexer must be on a command before the statement is made, because the constructor does
    // the parsing. A parse error therefore leaves here as an exception and fails the calling test.
    template <class T>
    Parsed<T> ParseAs(const std::string& sql) {
        Parsed<T> parsed;
        parsed.Lexer = std::make_unique<TQVNLexer>(AnsiToSQLText(sql), nullptr, false);
        EXPECT_TRUE(parsed.Lexer->GetNextCommand()) << sql;
        parsed.Statement = std::make_unique<T>(parsed.Lexer.get(), &context);
        return parsed;
    }
    // Parse errors come out of the processor before anything runs.
    Failure Run(const std::string& sql) {
        processor.PrepareStatement(AnsiToSQLText(sql));
        try {
            processor.OpenQuery();
        } catch (const EQVNException& e) {
            return FailureOf(e);
        }
        // Reached when OpenQuery returns normally. The empty Failure has code 0, so the caller's
        // comparison fails as well and shows which case it was.
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }
    void CheckTable(const std::vector<ErrorCase>& cases) {
        for (const ErrorCase& c : cases) {
            const Failure f = Run(c.Sql);
            EXPECT_EQ(f.Code, c.Code) << c.Sql << " -> " << f.Message;
            EXPECT_EQ(f.Message, c.Message) << c.Sql;
        }
    }
    // Joins the token texts with single spaces. Quotes are not part of a token's text, so 'y'
    // comes out as y, and a dot between names stands alone as a token.
    static std::string Texts(const TQVNLexer& lexer, int command) {
        std::string out;
        for (const TToken& token : lexer.Commands[static_cast<size_t>(command)].Tokens) {
            if (!out.empty()) out += ' ';
            out += SQLTextToAnsi(token.Text);
        }
        return out;
    }

    TestQueryContext context;
    // Takes the address of context, so context has to stay declared above it.
    TQVNSQLProcessor processor{&context};
};

TEST_F(SQLModifyParse, InsertErrors) {
    // An "unexpected end" error gives the place of the last token read: in "INSERT INTO t (a, b)"
    // that is the closing parenthesis, column 20. A row of the wrong length is reported at its own
    // opening parenthesis, so "(3)" in the second row gives column 37, not the place of the first
    // row.
    CheckTable({
        {"INSERT", 30205, "Unexpected end of SQL command found at line 1, column 1"},
        {"INSERT t", 30206, "Token 'INTO' expected, but 't' found at line 1, column 8"},
        {"INSERT INTO (a)", 30207, "Table name expected, but '(' found at line 1, column 13"},
        {"INSERT INTO MEMORY , a", 30208, "Table name expected, but ',' found at line 1, column 20"},
        {"INSERT INTO t", 30209, "Unexpected end of SQL command found at line 1, column 13"},
        {"INSERT INTO f.select VALUES (1)", 30493, "Table name expected, but 'select' found at line 1, column 15"},
        {"INSERT INTO t PASSWORD x", 30210,
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 24"},
        {"INSERT INTO t PASSWORD 'x'", 30211, "Unexpected end of SQL command found at line 1, column 24"},
        {"INSERT INTO t (SELECT a FROM s x y)", 20256, "Missing symbol ')' at line 1, column 34"},
        {"INSERT INTO t (1)", 2156, "Field name expected, but '1' found at line 1, column 16"},
        {"INSERT INTO t (a b)", 30212, "')' or ',' symbol expected, but 'b' found at line 1, column 18"},
        {"INSERT INTO t (a, b)", 30213, "Unexpected end of SQL command found at line 1, column 20"},
        {"INSERT INTO t FOO", 30213, "Unexpected end of SQL command found at line 1, column 15"},
        {"INSERT INTO t VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
        {"INSERT INTO t VALUES (1), 2", 30214, "'(' symbol expected, but '2' found at line 1, column 27"},
        {"INSERT INTO t VALUES (1, )", 30357, "Error parsing parameter ')' at line 1, column 26"},
        {"INSERT INTO t VALUES (1 2)", 30357, "Error parsing parameter '2' at line 1, column 25"},
        {"INSERT INTO t (a, b) VALUES (1, 2), (3)", 20259,
         "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 37"},
        {"INSERT INTO t (a) VALUES\n (1, 2)", 20259,
         "Number of field names does not equal the number of field values: 1 <> 2. Found at line 2, column 2"},
    });
}

// Text after a complete INSERT is not passed over.
TEST_F(SQLModifyParse, InsertRefusesTrailingTokens) {
    // A second row needs a comma before it; without one the parenthesis is left over, just like a
    // stray word.
    EXPECT_EQ(Run("INSERT INTO t VALUES (1) (2)").Code, kQVNErrorQueryLeftOver);
    EXPECT_EQ(Run("INSERT INTO t VALUES (1) x").Code, kQVNErrorQueryLeftOver);
}

TEST_F(SQLModifyParse, InsertReadsTargetColumnsAndRows) {
    // The column list mixes a bare, a double-quoted and a bracketed name, and the file and table
    // names are quoted in two ways. The expected values below show that the delimiters are dropped
    // and inner spaces kept.
    auto insert = ParseAs<TQVNSQLInsert>("insert into MEMORY 'f.qvn'.[my t] PASSWORD 'pw' (a, \"b c\", [d]) "
                                         "values (1, 'x', 2 + 3), (4, NULL, 7)");
    EXPECT_TRUE(insert->IntoMemory);
    EXPECT_EQ(insert->DatabaseFileName, "f.qvn");
    EXPECT_EQ(insert->TableName, "my t");
    EXPECT_EQ(insert->Password, "pw");
    EXPECT_EQ(insert->FieldNames, (std::vector<std::string>{"a", "b c", "d"}));
    ASSERT_EQ(insert->FieldValues.size(), 2u);
    EXPECT_EQ(insert->FieldValues[0].size(), 3u);
    EXPECT_EQ(insert->FieldValues[1].size(), 3u);
    // The third value of the first row is kept as an expression, and 2 + 3 is worked out when its
    // value is asked for.
    EXPECT_EQ(insert->FieldValues[0][2]->GetValue(true)->AsInteger(), 5);
    // A VALUES list leaves the internal SELECT unset; the SELECT forms do the reverse and leave
    // FieldValues empty.
    EXPECT_FALSE(insert->InternalSelecter);

    // Without a column list a row may be of any length here; the target's
    // field count decides when the statement runs.
    auto plain = ParseAs<TQVNSQLInsert>("INSERT INTO t VALUES (1), (1, 2, 3)");
    EXPECT_TRUE(plain->FieldNames.empty());
    EXPECT_EQ(plain->FieldValues.size(), 2u);
}

TEST_F(SQLModifyParse, InsertTakesASelectInEachForm) {
    // The four forms combine a column list or none with a query in parentheses or bare. After
    // "INSERT INTO t (" the parser has to tell a query from a list of columns.
    for (const char* sql : {"INSERT INTO t SELECT a FROM s", "INSERT INTO t (SELECT a FROM s)",
                            "INSERT INTO t (a) SELECT b FROM s", "INSERT INTO t (a) (SELECT b FROM s)"}) {
        auto insert = ParseAs<TQVNSQLInsert>(sql);
        EXPECT_TRUE(insert->InternalSelecter) << sql;
        EXPECT_TRUE(insert->FieldValues.empty()) << sql;
        TToken left;
        // A false answer means that no token is left, so the closing parenthesis of the query was
        // consumed too.
        EXPECT_FALSE(insert.Lexer->GetCurrentToken(left)) << sql << " leaves " << SQLTextToAnsi(left.Text);
    }
}

TEST_F(SQLModifyParse, UpdateErrors) {
    // In "UPDATE t a = 1" the a is taken as the table's alias, so the error names the '=' at
    // column 12. A row form whose query is not closed is reported at its opening parenthesis,
    // column 23, rather than at the end of the text.
    CheckTable({
        {"UPDATE ,", 30217, "Table name expected, but ',' found at line 1, column 8"},
        {"UPDATE t a = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12"},
        {"UPDATE t SET a 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
        // Only the table's own name qualifies a column, not its alias.
        {"UPDATE t x SET x.a = 1", 30221, "Token '=' expected, but '.' found at line 1, column 17"},
        {"UPDATE t SET a = 1 b = 2", 30222, "Token ',' expected, but 'b' found at line 1, column 20"},
        {"UPDATE t SET a = 1,", 30223, "Unexpected end of SQL command found at line 1, column 19"},
        {"UPDATE t SET (a b) = (SELECT c FROM s)", 30494, "Token ')' expected, but 'b' found at line 1, column 17"},
        {"UPDATE t SET (a, b) (SELECT c FROM s)", 30495, "Token '=' expected, but '(' found at line 1, column 21"},
        // The row form takes a parenthesised query and nothing else.
        {"UPDATE t SET (a, b) =", 30497, "Unexpected end of SQL command found at line 1, column 21"},
        {"UPDATE t SET (a, b) = SELECT c, d FROM s", 30246, "Unexpected token 'SELECT' found at line 1, column 23"},
        {"UPDATE t SET (a, b) = (1, 2)", 30246, "Unexpected token '(' found at line 1, column 23"},
        {"UPDATE t SET (a, b) = (SELECT c, d FROM s", 30059, "Missing symbol ')' at line 1, column 23"},
    });
}

TEST_F(SQLModifyParse, UpdateBuildsItsSelectFromTheTableReferenceAndWhere) {
    auto update = ParseAs<TQVNSQLUpdate>("UPDATE t SET t.a = a + 1, b = 'x' WHERE a > 1 AND b = 'y'");
    // The qualifier in t.a is checked against the table and dropped; the list keeps bare column
    // names, in step with FieldValues.
    EXPECT_EQ(update->FieldNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(update->FieldValues.size(), 2u);
    EXPECT_FALSE(update->IsFieldValuesSubquery);
    ASSERT_TRUE(update->FSelectLexer);
    // The SET list does not appear here: the internal SELECT takes all columns of the same table
    // under the same WHERE, which ends in b = 'y' with the quotes lost in Texts.
    EXPECT_EQ(Texts(*update->FSelectLexer, 0), "select * from t WHERE a > 1 AND b = y");
    ASSERT_TRUE(update->InternalSelecter);
    EXPECT_TRUE(update->InternalSelecter->AllFields);
    EXPECT_EQ(update->InternalSelecter->FromTablesCount(), 1);

    auto full = ParseAs<TQVNSQLUpdate>("UPDATE MEMORY 'f.qvn'.t x PASSWORD 'pw' SET a = 1");
    // Memory flag, file, alias and password all have to travel with the table name, or the SELECT
    // would open another table or fail to open this one.
    EXPECT_EQ(Texts(*full->FSelectLexer, 0), "select * from MEMORY f.qvn . t x PASSWORD pw");
    ASSERT_EQ(full->InternalSelecter->FromTablesCount(), 1);
    const TQVNTableReference& from = *full->InternalSelecter->FromTables[0];
    EXPECT_TRUE(from.InMemory);
    EXPECT_EQ(from.DatabaseName, "f.qvn");
    EXPECT_EQ(from.TableName, "t");
    EXPECT_EQ(from.Pseudonym, "x");
    EXPECT_EQ(from.Password, "pw");
}

// A WHERE parameter's value goes with its token into the internal SELECT.
TEST_F(SQLModifyParse, UpdateMovesWhereParametersIntoItsSelect) {
    TQVNSQLParams params;
    TQVNSQLParam* p = params.AddCreated();
    p->Name = u"k";
    p->SetAsInteger(42);
    auto lexer = std::make_unique<TQVNLexer>(u"UPDATE t SET a = 1 WHERE a = :k", &params, false);
    ASSERT_TRUE(lexer->GetNextCommand());
    TQVNSQLUpdate update(lexer.get(), &context);
    const TSQLCommand& select = update.FSelectLexer->Commands[0];
    // back() on an empty vector is undefined, so the test stops here if the command has no tokens.
    ASSERT_GE(select.NumTokens, 1);
    const TToken& last = select.Tokens.back();
    EXPECT_EQ(last.TokenType, tktParameter);
    ASSERT_NE(last.ParamValue, nullptr);
    EXPECT_EQ(last.ParamValue->AsInteger(), 42);
    // The value now lives with the new lexer.
    lexer.reset();
    // The first lexer is gone by now. Had the value stayed with it, this token would point at
    // freed memory.
    EXPECT_EQ(update.FSelectLexer->Commands[0].Tokens.back().ParamValue->AsInteger(), 42);
}

TEST_F(SQLModifyParse, DeleteReadsAsASelect) {
    // The statement rewrites its own command in place: the leading DELETE becomes "select *",
    // while FROM and what follows keep their tokens and letter case. The text is read from the
    // same lexer that was given the DELETE.
    auto del = ParseAs<TQVNSQLDelete>("DELETE FROM t WHERE a = 1");
    EXPECT_EQ(Texts(*del.Lexer, 0), "select * FROM t WHERE a = 1");
    ASSERT_TRUE(del->InternalSelecter);
    EXPECT_EQ(del->InternalSelecter->FromTablesCount(), 1);
    // Its errors are the SELECT's.
    EXPECT_EQ(Run("DELETE t").Code, kQVNErrorFromExpected);
    // Compared with the code a SELECT gives, not with a fixed number, so the two statements must
    // fail alike.
    EXPECT_EQ(Run("DELETE FROM t WHERE").Code, Run("SELECT * FROM t WHERE").Code);
    EXPECT_EQ(Run("DELETE FROM t WHERE a = 1 b").Code, kQVNErrorQueryLeftOver);
}

}  // namespace
