// Definition and transaction statements as parsed: the column-definition
// grammar turned into advanced field and index definitions, what ALTER,
// CREATE/DROP INDEX and the transaction words read, and the parse errors of
// each statement family as the processor raises them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNSQLIndexDDL.h"
#include "db/sql/QVNSQLProcessor.h"
#include "db/sql/QVNSQLTableDDL.h"
#include "db/sql/QVNSQLTransaction.h"
#include "tests/db/sql/DDLTestSupport.h"
#include "tests/db/sql/SQLQueryFixture.h"

using namespace sqltest;

namespace {

// A statement built the way the processor builds it: the lexer on the
// command, moved past the words the processor reads itself.
template <class T>
struct Parsed {
    // Declared ahead of Statement so that it is destroyed after it: the statement was given a
    // plain pointer to this lexer. Returning Parsed by value moves the two unique_ptrs but not the
    // objects they hold, so that pointer stays good.
    std::unique_ptr<TQVNLexer> Lexer;
    std::unique_ptr<T> Statement;
    // Lets a test read the statement's fields straight off the result. The statement lives only as
    // long as this Parsed, so a field read from a temporary must be used within the same
    // expression.
    T* operator->() const { return Statement.get(); }
};

// The statement is parsed by its constructor, so its fields can be read as soon as this returns,
// and a parse error leaves as an exception. wordsBefore has to match what the processor consumes:
// 1 for CREATE, ALTER and DROP, 2 for RENAME TABLE, 0 for COMMIT and ROLLBACK. A wrong count
// starts the constructor on the wrong word.
template <class T>
Parsed<T> ParseAs(TQVNSQLQueryContext& context, const std::string& sql, int wordsBefore) {
    Parsed<T> parsed;
    parsed.Lexer = std::make_unique<TQVNLexer>(AnsiToSQLText(sql), nullptr, false);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one. The helper therefore carries on after a failure here.
    EXPECT_TRUE(parsed.Lexer->GetNextCommand()) << sql;
    TToken token;
    // The words themselves are not checked; token is overwritten on each turn and only the lexer's
    // position matters afterwards.
    for (int i = 0; i < wordsBefore; ++i) parsed.Lexer->GetNextToken(token);
    // The statement gets the addresses of both the lexer and the context, so the caller's context
    // has to outlive the returned Parsed. The fixture's member does.
    parsed.Statement = std::make_unique<T>(parsed.Lexer.get(), &context);
    return parsed;
}

using ddltest::Describe;

// One refused statement. Code is compared as well as Message because several errors share a text:
// "Blank SQL command" is 30249 after CREATE TABLE but 30251 after DROP TABLE.
struct ErrorCase {
    const char* Sql;
    int32_t Code;
    // Lines and columns in these texts count from 1. When the command ends too early there is no
    // offending word, and the position is that of the last token read: "DROP INDEX" reports column
    // 6, where INDEX starts.
    const char* Message;
};

// Tests take one of two routes. Accepted syntax is parsed with ParseAs and its fields inspected,
// without running anything; refused syntax goes through the processor with Run, which also covers
// how the processor picks the statement class and lets the error out. Each test gets a fresh
// fixture, hence its own context and processor.
class DDLParse : public ::testing::Test {
protected:
    // The one column of "CREATE TABLE t (<column>)" as an advanced definition.
    std::string Column(const std::string& column) {
        // The definition is put between the parentheses unchanged, so it may hold several
        // attributes but must describe a single column, and that column has to be called c for the
        // name check below.
        auto create = ParseAs<TQVNDDLCreateTable>(context, "CREATE TABLE t (" + column + ")", 1);
        EXPECT_EQ(create->SQLFieldDefs.GetCount(), 1) << column;
        // The failed EXPECT above does not stop the helper, so this return keeps GetDef(0) from
        // being asked for a definition when the list is empty. The empty text then fails the
        // caller's comparison as well.
        if (create->SQLFieldDefs.GetCount() != 1) return "";
        TQVNAdvFieldDef def;
        // The target starts out default-constructed, so whatever Describe prints beyond the
        // defaults was put there by the clause under test.
        SQLFieldDefToAdvFieldDef(*create->SQLFieldDefs.GetDef(0), def);
        // The text from Describe carries no name, so the name is checked separately. This is what
        // shows that "[c]" loses its brackets and that IF NOT EXISTS is not taken for the column.
        EXPECT_EQ(def.Name, "c") << column;
        return Describe(def);
    }

    // Returns the index definitions in the order the statement gives them, whether they come from
    // a column attribute or from a clause of their own. "a INTEGER UNIQUE, b INTEGER, INDEX (b),
    // PRIMARY KEY (a)" yields the unique index, then i$b, then the primary key.
    std::vector<std::string> Indexes(const std::string& definitions) {
        auto create = ParseAs<TQVNDDLCreateTable>(context, "CREATE TABLE t (" + definitions + ")", 1);
        std::vector<std::string> out;
        for (const TQVNIndexClause& clause : create->Indexes) {
            // A new definition for each clause; reusing one would let columns or flags of an
            // earlier index show up in the next.
            TQVNAdvIndexDef def;
            IndexClauseToAdvIndexDef(clause, def);
            out.push_back(Describe(def));
        }
        return out;
    }

    // Runs a statement that is expected to fail and returns its error. PrepareStatement stays
    // outside the try on purpose of scope: the errors compared here are those OpenQuery raises,
    // and one thrown while preparing would end the test instead of being returned.
    Failure Run(const std::string& sql) {
        processor.PrepareStatement(AnsiToSQLText(sql));
        try {
            processor.OpenQuery();
        } catch (const EQVNException& e) {
            return FailureOf(e);
        }
        // Reached only when OpenQuery came back normally. The failure is recorded with the
        // statement's text, and the empty result lets the caller go on to its remaining cases.
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }

    // N is deduced from the array, so a table can grow without a count to maintain. The checks are
    // non-fatal and all cases share the fixture's one processor, so each refused statement must
    // leave it fit to prepare the next.
    template <size_t N>
    void ExpectErrors(const ErrorCase (&cases)[N]) {
        for (const ErrorCase& c : cases) {
            const Failure f = Run(c.Sql);
            EXPECT_EQ(f.Code, c.Code) << c.Sql;
            EXPECT_EQ(f.Message, c.Message) << c.Sql;
        }
    }

    // Must stay above processor, which is initialized with its address: members are built in order
    // of declaration and destroyed in reverse, so the context exists for the processor's whole
    // life.
    TestQueryContext context;
    TQVNSQLProcessor processor{&context};
};

struct ColumnCase {
    const char* Definition;
    const char* Expected;
};

TEST_F(DDLParse, ColumnDefinitionsBecomeAdvancedDefinitions) {
    // Expected lists the type and then only what the clause set. A[..] is a default held as 8-bit
    // text and W[..] one held as wide text; min= and max= are limits of the column, amin= and
    // amax= those in the counter's parentheses. For a quoted default the inner quotes are doubled:
    // 'say "hi"' is stored as "say ""hi""". A later NULL clears both the required flag and the
    // default, so "NOT NULL DEFAULT 5 NULL" leaves plain INTEGER. -9223372036854775808 is the
    // lowest 64-bit value, whose digits without the sign would not fit a signed 64-bit integer.
    const ColumnCase cases[] = {
        {"c CHAR(5)", "CHAR(5)"},
        {"c fixedchar(5)", "CHAR(5)"},
        {"c VARCHAR(30) NOT NULL", "STRING(30) required"},
        {"c VARCHAR2(30)", "STRING(30)"},
        {"c STRING(1)", "STRING(1)"},
        {"c WIDECHAR(4)", "WIDECHAR(4)"},
        {"c WIDEVARCHAR(40)", "WIDESTRING(40)"},
        {"c BYTES(16)", "BYTES(16)"},
        {"c VARBYTES(16)", "VARBYTES(16)"},
        {"c SIGNEDINT8", "SHORTINT"},
        {"c SMALLINT", "SMALLINT"},
        {"c INTEGER", "INTEGER"},
        {"c INT64", "LARGEINT"},
        {"c UNSIGNEDINT8", "BYTE"},
        {"c WORD", "WORD"},
        {"c CARDINAL", "CARDINAL"},
        {"c DOUBLE", "FLOAT"},
        {"c SINGLE", "SINGLE"},
        {"c EXTENDED", "EXTENDED"},
        {"c BIT", "LOGICAL"},
        {"c MONEY", "CURRENCY"},
        {"c DATE", "DATE"},
        {"c TIME", "TIME"},
        {"c DATETIME", "DATETIME"},
        {"c TIMESTAMP", "TIMESTAMP"},
        {"c CLOB", "MEMO"},
        {"c WIDECLOB", "WIDEMEMO"},
        {"c FORMATTEDMEMO", "FORMATTEDMEMO"},
        {"c GRAPHIC", "GRAPHIC"},
        {"c GUID", "GUID"},
        // Autoincrement options and the counter type of AUTOINC.
        {"c AUTOINC", "AUTOINC"},
        {"c AUTOINC(LARGEINT, INCREMENT 10, STARTVALUE 100, NOMAXVALUE, CYCLED)",
         "AUTOINCLARGEINT inc=10 init=100 cycled"},
        {"c AUTOINC(SMALLINT)", "AUTOINCSMALLINT"},
        {"c AUTOINC(INTEGER)", "AUTOINC"},
        {"c AUTOINC(AUTOINCWORD)", "AUTOINCWORD"},
        {"c AUTOINCBYTE(INITIALVALUE 3 MINVALUE 2 MAXVALUE 200 NOCYCLED)", "AUTOINCBYTE init=3 amin=2 amax=200"},
        {"c AUTOINCINTEGER(MAXVALUE 5, NOMAXVALUE)", "AUTOINCINTEGER"},
        {"c AUTOINC(NOMINVALUE)", "AUTOINC"},
        // NULL and NOT NULL: the last one written counts.
        {"c INTEGER NULL NOT NULL", "INTEGER required"},
        {"c INTEGER NOT NULL NULL", "INTEGER"},
        // Defaults: the time words as 8-bit text, quoted strings wrapped in
        // double quotes, expressions by their value.
        {"c DATETIME DEFAULT NOW", "DATETIME default=A[NOW]"},
        {"c DATETIME DEFAULT 'now'", "DATETIME default=A[NOW]"},
        {"c DATETIME DEFAULT \"'CURRENT_DATE'\"", "DATETIME default=A[CURRENT_DATE]"},
        {"c DATE DEFAULT current_date", "DATE default=A[CURRENT_DATE]"},
        {"c DATETIME DEFAULT SYSDATE", "DATETIME default=A[SYSDATE]"},
        {"c VARCHAR(10) DEFAULT 'abc'", "STRING(10) default=W[\"abc\"]"},
        {"c VARCHAR(20) DEFAULT 'say \"hi\"'", "STRING(20) default=W[\"say \"\"hi\"\"\"]"},
        {"c VARCHAR(10) DEFAULT ''", "STRING(10) default=W[\"\"]"},
        {"c INTEGER DEFAULT 1+2", "INTEGER default=W[3]"},
        {"c INTEGER DEFAULT 'x' DEFAULT 4", "INTEGER default=W[4]"},
        {"c INTEGER DEFAULT 5 NULL", "INTEGER"},
        {"c INTEGER NOT NULL DEFAULT 5 NULL", "INTEGER"},
        {"c INTEGER DEFAULT NULL", "INTEGER"},
        // Value limits.
        {"c INTEGER MINVALUE 1 MAXVALUE 10", "INTEGER min=I[1] max=I[10]"},
        {"c INTEGER MINVALUE -10 MAXVALUE +10", "INTEGER min=I[-10] max=I[10]"},
        {"c LARGEINT MINVALUE -9223372036854775808", "LARGEINT min=I[-9223372036854775808]"},
        {"c INTEGER MINVALUE 1 NOMINVALUE", "INTEGER"},
        {"c INTEGER MAXVALUE 7 NOMAXVALUE MINVALUE 2", "INTEGER min=I[2]"},
        // BLOB settings.
        {"c BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9 BLOBBLOCKSIZE 65536",
         "BLOB alg=1 mode=9 block=65536"},
        {"c MEMO BLOBCOMPRESSIONALGORITHM bzip", "MEMO alg=2"},
        {"c MEMO BLOBCOMPRESSIONALGORITHM LZMA", "MEMO"},
        {"c BLOB BLOBCOMPRESSIONMODE 255", "BLOB mode=255"},
        {"c BLOB BLOBBLOCKSIZE 2147483647", "BLOB block=2147483647"},
        // A word that is no attribute is passed over.
        {"c INTEGER COLLATE", "INTEGER"},
        {"c INTEGER COLLATE NOT NULL", "INTEGER required"},
        {"[c] VARCHAR(3)", "STRING(3)"},
        {"IF NOT EXISTS c INTEGER", "INTEGER"},
    };
    for (const ColumnCase& c : cases) EXPECT_EQ(Column(c.Definition), c.Expected) << c.Definition;
}

// ALTER ... MODIFY relies on this: the parsed column is laid over the definition the table already
// has, so anything the statement leaves out must survive the copy.
TEST_F(DDLParse, OnlyStatedAttributesAreCopied) {
    auto alter = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE t MODIFY (c VARCHAR(40))", 1);
    ASSERT_EQ(alter->SQLFieldDefs.GetCount(), 1);
    // Stands for a column as read from a table. It is filled with values the statement does not
    // mention, and with a size that it does, so that kept and replaced attributes can be told
    // apart.
    TQVNAdvFieldDef existing;
    existing.Name = "C";
    existing.DataType = aftString;
    existing.Size = 10;
    existing.Required = true;
    existing.DefaultValue().SetAsAnsiString("x");
    existing.MinValue().SetAsInt64(3);
    existing.BLOBBlockSize = 1024;
    SQLFieldDefToAdvFieldDef(*alter->SQLFieldDefs.GetDef(0), existing);
    // Only the size moves, from 10 to 40. Required, block size, default and minimum are still the
    // ones set above; a copy that also wrote unstated attributes would drop them from this text.
    EXPECT_EQ(Describe(existing), "STRING(40) required block=1024 default=A[x] min=I[3]");

    // A column of MODIFY states its type: "d NOT NULL" reads NOT as the type.
    EXPECT_EQ(Run("ALTER TABLE t MODIFY (d NOT NULL)").Code, kQVNErrorDefUnknownType);
}

// The flag belongs to the one column it is written before. In this list c carries it and d does
// not, so adding d can still fail on an existing column while c is passed over.
TEST_F(DDLParse, IfNotExistsIsRemembered) {
    auto alter = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE t ADD (IF NOT EXISTS c INTEGER, d INTEGER)", 1);
    // Fatal, since the next lines index the list up to entry 1.
    ASSERT_EQ(alter->SQLFieldDefs.GetCount(), 2);
    EXPECT_TRUE(alter->SQLFieldDefs.GetDef(0)->CreateIfNotExists);
    EXPECT_FALSE(alter->SQLFieldDefs.GetDef(1)->CreateIfNotExists);
    EXPECT_EQ(alter->AlterType, atAdd);
}

// Expected is compared as a whole vector, so a missing, additional or reordered index fails the
// case, not just a wrong description.
struct IndexCase {
    const char* Definitions;
    std::vector<std::string> Expected;
};

TEST_F(DDLParse, KeyAndIndexClausesBecomeIndexDefinitions) {
    // An index without a name gets one from its kind and columns, joined by "$": PRIMARY KEY (a,
    // b) becomes C_PK$a$b, a UNIQUE column c becomes C_Unique$c, INDEX (a) becomes i$a. Statements
    // can refer to these names later, as DROP INDEX kinds.[i$i32] does in DDLExecTest.cpp, so
    // changing the scheme breaks them. Of contradicting words the last counts: "b ASC DESC" sorts
    // descending, and "a NOCASE CASE" compares with case.
    const IndexCase cases[] = {
        {"id AUTOINC, name VARCHAR(30) NOT NULL, note MEMO, PRIMARY KEY (id)", {"C_PK$id (id) primary"}},
        {"a INTEGER, b INTEGER, PRIMARY KEY (a, b)", {"C_PK$a$b (a,b) primary"}},
        {"a INTEGER, PRIMARY KEY pk (a DESC)", {"pk (a) desc(a) primary"}},
        {"a INTEGER, PRIMARY (a)", {"C_PK$a (a) primary"}},
        {"c INTEGER UNIQUE", {"C_Unique$c (c) unique"}},
        {"c INTEGER PRIMARY KEY", {"C_PK$c (c) primary"}},
        {"c INTEGER PRIMARY NOT NULL", {"C_PK$c (c) primary"}},
        {"a INTEGER, b VARCHAR(5), UNIQUE INDEX ux (a DESC, b NOCASE)", {"ux (a,b) desc(a) nocase(b) unique"}},
        {"a INTEGER, INDEX (a)", {"i$a (a)"}},
        {"a INTEGER, b INTEGER, INDEX [by b] (b ASC DESC, a NOCASE CASE)", {"by b (b,a) desc(b)"}},
        {"a INTEGER UNIQUE, b INTEGER, INDEX (b), PRIMARY KEY (a)",
         {"C_Unique$a (a) unique", "i$b (b)", "C_PK$a (a) primary"}},
    };
    for (const IndexCase& c : cases) EXPECT_EQ(Indexes(c.Definitions), c.Expected) << c.Definitions;
}

TEST_F(DDLParse, AlterForms) {
    // Four spellings of DROP have to end in the same name list: bare names, a single name, the
    // COLUMN word, and a parenthesized list. COLUMN must not be read as a column's name.
    auto dropList = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE t DROP c, d", 1);
    EXPECT_EQ(dropList->AlterType, atDrop);
    EXPECT_EQ(dropList->DropColumnNamesList, (TQVNNameList{"c", "d"}));
    auto dropOne = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE t DROP c", 1);
    EXPECT_EQ(dropOne->DropColumnNamesList, (TQVNNameList{"c"}));
    auto dropColumn = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE t DROP COLUMN c", 1);
    EXPECT_EQ(dropColumn->DropColumnNamesList, (TQVNNameList{"c"}));
    // Brackets and double quotes only delimit a name; neither may remain in the list, or the
    // column would not be found.
    auto dropParen = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE t DROP ([c], \"d\")", 1);
    EXPECT_EQ(dropParen->DropColumnNamesList, (TQVNNameList{"c", "d"}));

    // A column rename fills two lists, the old name in one and the new in the other. The
    // lower-case words show that keywords match regardless of case.
    auto renameColumn = ParseAs<TQVNDDLAlterTable>(context, "alter table t rename column c to d", 1);
    EXPECT_EQ(renameColumn->AlterType, atRenameColumn);
    EXPECT_EQ(renameColumn->RenameColumnOldNamesList, (TQVNNameList{"c"}));
    EXPECT_EQ(renameColumn->RenameColumnNewNamesList, (TQVNNameList{"d"}));
    // TO directly after RENAME selects the table rename; with a name in between it is a column
    // rename. The file qualifier and the password are read before the verb and must be kept for
    // either form.
    auto renameTable = ParseAs<TQVNDDLAlterTable>(context, "ALTER TABLE f.t PASSWORD 'p' RENAME TO u", 1);
    EXPECT_EQ(renameTable->AlterType, atRenameTable);
    EXPECT_EQ(renameTable->NewTableName, "u");
    EXPECT_EQ(renameTable->DatabaseName, "f");
    EXPECT_EQ(renameTable->TableName, "t");
    EXPECT_EQ(renameTable->Password, "p");

    // RENAME TABLE: the processor has read RENAME and TABLE.
    auto rename = ParseAs<TQVNDDLRenameTable>(context, "RENAME TABLE MEMORY t TO u", 2);
    // RENAME TABLE ends up with the same AlterType as ALTER TABLE ... RENAME TO, which fits the
    // last test, where a failing RENAME is reported with ALTER's error. MEMORY is taken as a flag
    // and not as the table's name.
    EXPECT_EQ(rename->AlterType, atRenameTable);
    EXPECT_TRUE(rename->IntoMemory);
    EXPECT_EQ(rename->TableName, "t");
    EXPECT_EQ(rename->NewTableName, "u");
}

TEST_F(DDLParse, IndexStatementsReadTheirNamesAndColumns) {
    // PASSWORD stands between two columns here to show that it is lifted out of the list: two
    // index columns remain, and b keeps its place right after a.
    auto create = ParseAs<TQVNDDLCreateIndex>(context, "CREATE UNIQUE INDEX ux ON t (a DESC, PASSWORD 'pw', b NOCASE)", 1);
    EXPECT_TRUE(create->Unique);
    EXPECT_EQ(create->IndexName, "ux");
    EXPECT_EQ(create->TableName, "t");
    EXPECT_EQ(create->Password, "pw");
    // Fatal because the entries are indexed below; a password counted as a column would make the
    // size 3.
    ASSERT_EQ(create->QVNIndexFields.size(), 2u);
    EXPECT_EQ(create->QVNIndexFields[0].FieldName, "a");
    EXPECT_TRUE(create->QVNIndexFields[0].desc);
    // DESC and NOCASE are separate flags, each set only on the column it follows. Checking the
    // unset flag too catches one that leaks to a neighbouring column.
    EXPECT_FALSE(create->QVNIndexFields[0].nocase);
    EXPECT_EQ(create->QVNIndexFields[1].FieldName, "b");
    EXPECT_FALSE(create->QVNIndexFields[1].desc);
    EXPECT_TRUE(create->QVNIndexFields[1].nocase);

    // The name parts as the statement should split them. File and Password are empty text when the
    // statement gives none.
    struct DropCase {
        const char* Sql;
        const char* File;
        const char* Table;
        const char* Index;
        const char* Password;
    };
    // Two-part names are table and index, three-part names have the file in front. Both lengths
    // are tried with a password because they report a bad one under different codes, 30238 for
    // t.ix and 30282 for f.t.ix.
    const DropCase drops[] = {
        {"DROP INDEX t.ix", "", "t", "ix", ""},
        {"DROP INDEX f.t.ix", "f", "t", "ix", ""},
        {"DROP INDEX t.ix PASSWORD 'p'", "", "t", "ix", "p"},
        {"DROP INDEX f.t.ix PASSWORD 'p'", "f", "t", "ix", "p"},
    };
    for (const DropCase& c : drops) {
        auto drop = ParseAs<TQVNDDLDropIndex>(context, c.Sql, 1);
        EXPECT_EQ(drop->DatabaseFileName, c.File) << c.Sql;
        EXPECT_EQ(drop->TableName, c.Table) << c.Sql;
        EXPECT_EQ(drop->IndexName, c.Index) << c.Sql;
        EXPECT_EQ(drop->Password, c.Password) << c.Sql;
    }
}

TEST_F(DDLParse, CommitReadsFlushAnywhere) {
    // FLUSH has to be found directly after COMMIT as well as behind WORK, and in lower case;
    // without it the flag stays false.
    const std::pair<const char*, bool> cases[] = {
        {"COMMIT", false}, {"COMMIT WORK", false}, {"COMMIT FLUSH", true}, {"commit work flush", true},
    };
    // No words are skipped for COMMIT. The temporary Parsed lives until the end of the whole
    // comparison, so reading FFlush through it is valid.
    for (const auto& [sql, flush] : cases)
        EXPECT_EQ(ParseAs<TQVNSQLCommit>(context, sql, 0)->FFlush, flush) << sql;
    // Words after ROLLBACK other than TO are passed over.
    EXPECT_NO_THROW(ParseAs<TQVNSQLRollback>(context, "ROLLBACK WORK", 0));
}

TEST_F(DDLParse, TableStatementErrors) {
    // DROP TABLE and TRUNCATE pass over up to two words after the table name: in "DROP TABLE t x y
    // z" the refusal is for z at column 18, not for x. DDLExecTest.cpp runs "DROP TABLE IF EXISTS
    // t x y" successfully, so tightening this changes accepted syntax.
    const ErrorCase cases[] = {
        {"CREATE TABLE", 30249, "Blank SQL command"},
        {"CREATE TABLE IF t (a INTEGER)", 30486, "Token 'NOT' expected, but 't' found at line 1, column 17"},
        {"CREATE TABLE IF NOT t (a INTEGER)", 30487, "Token 'EXISTS' expected, but 't' found at line 1, column 21"},
        {"CREATE TABLE t (a INTEGER) x", 30246, "Unexpected token 'x' found at line 1, column 28"},
        {"CREATE TABLE (a INTEGER)", 30230, "Table name expected, but '(' found at line 1, column 14"},
        {"DROP TABLE", 30251, "Blank SQL command"},
        {"DROP TABLE IF t", 30485, "Token 'EXISTS' expected, but 't' found at line 1, column 15"},
        {"DROP TABLE t x y z", 30246, "Unexpected token 'z' found at line 1, column 18"},
        {"TRUNCATE", 30490, "Blank SQL command"},
        {"TRUNCATE TABLE t x y z", 30246, "Unexpected token 'z' found at line 1, column 22"},
        {"ALTER TABLE", 30261, "Blank SQL command"},
        {"RENAME TABLE", 30354, "Blank SQL command"},
        {"RENAME TABLE t AS x u", 30355, "Token 'TO' expected, but 'u' found at line 1, column 21"},
        {"RENAME t TO u v", 30246, "Unexpected token 'v' found at line 1, column 15"},
        {"ALTER TABLE t RENAME COLUMN a b", 30352, "Token 'TO' expected, but 'b' found at line 1, column 31"},
        {"ALTER TABLE t CHECK (a)", 30252,
         "ADD, DROP or MODIFY keyword expected, but 'CHECK' found at line 1, column 15"},
        {"ALTER TABLE t 5", 30253, "ADD, DROP or MODIFY keyword expected, but '5' found at line 1, column 15"},
        {"ALTER TABLE t ADD a INTEGER", 30226, "Token '(' expected, but 'a' found at line 1, column 19"},
        // One clause per ALTER, one index per DROP INDEX: more is refused.
        {"ALTER TABLE t ADD (a INTEGER) ADD (b INTEGER)", 30246,
         "Unexpected token 'ADD' found at line 1, column 31"},
        {"ALTER TABLE t MODIFY (a INTEGER) x", 30246, "Unexpected token 'x' found at line 1, column 34"},
        {"ALTER TABLE t RENAME c TO d, e TO f", 30246, "Unexpected token ',' found at line 1, column 28"},
        {"ALTER TABLE t RENAME TO u v", 30246, "Unexpected token 'v' found at line 1, column 27"},
        // DROP: the list after COLUMN or "(" or right after DROP.
        {"ALTER TABLE t DROP", 10408, "Field name expected, but expression '...' found at line 1, column 15"},
        {"ALTER TABLE t DROP COLUMN", 10408, "Field name expected, but expression '...' found at line 1, column 20"},
        {"ALTER TABLE t DROP c,", 10406, "Unexpected token '' found at line 1, column 21"},
        {"ALTER TABLE t DROP (c, d e)", 30246, "Unexpected token 'e' found at line 1, column 26"},
        {"ALTER TABLE t DROP (c d)", 30246, "Unexpected token 'd' found at line 1, column 23"},
        {"ALTER TABLE t DROP c d", 30246, "Unexpected token 'd' found at line 1, column 22"},
        {"ALTER TABLE t DROP (c, d) e", 30246, "Unexpected token 'e' found at line 1, column 27"},
    };
    // The ALTER errors above arrive under their own codes, such as 30252, and not inside the 30265
    // wrapper that errors from running an ALTER get. Parsing therefore has to stay outside that
    // wrapping.
    ExpectErrors(cases);
}

TEST_F(DDLParse, ColumnDefinitionErrors) {
    // Oversized numbers are chosen so that cutting them to the field's width would give an
    // acceptable value: 4294967336 is 2^32 + 40 and would pass as VARCHAR(40), 265 is 256 + 9 and
    // would become mode 9 in a byte, 4294967296 would become 0. The range check must come before
    // any narrowing. For counter and BLOB options a number out of range is 30291 and a word that
    // is no number 30292, though both texts read alike.
    const ErrorCase cases[] = {
        {"CREATE TABLE t a INTEGER", 30226, "Token '(' expected, but 'INTEGER' found at line 1, column 18"},
        {"CREATE TABLE t ()", 30227, "Field name expected, but ')' found at line 1, column 17"},
        {"CREATE TABLE t (5 INTEGER)", 30227, "Field name expected, but '5' found at line 1, column 17"},
        {"CREATE TABLE t (a INTEGER,)", 30227, "Field name expected, but ')' found at line 1, column 27"},
        {"CREATE TABLE t (IF a INTEGER)", 30488, "Token 'NOT' expected, but 'a' found at line 1, column 20"},
        {"CREATE TABLE t (IF NOT a INTEGER)", 30489, "Token 'EXISTS' expected, but 'a' found at line 1, column 24"},
        {"CREATE TABLE t (a 'INTEGER')", 30228, "Field type expected, but 'INTEGER' found at line 1, column 19"},
        {"CREATE TABLE t (a)", 30228, "Field type expected, but ')' found at line 1, column 18"},
        {"CREATE TABLE t (a NUMBERX)", 30232, "Unknown field type 'NUMBERX' at line 1, column 19"},
        {"CREATE TABLE t (a INTEGER NOT NULL 5)", 30229,
         "')' or ',' symbol expected, but '5' found at line 1, column 36"},
        {"CREATE TABLE t (a INTEGER + 1)", 30229, "')' or ',' symbol expected, but '1' found at line 1, column 29"},
        {"CREATE TABLE t (a VARCHAR)", 30233, "'(' symbol expected, but ')' found at line 1, column 26"},
        {"CREATE TABLE t (a VARCHAR(x))", 30235, "Decimal constant expected, but 'x' found at line 1, column 27"},
        {"CREATE TABLE t (a BYTES(1.5))", 30235, "Decimal constant expected, but '1.5' found at line 1, column 25"},
        {"CREATE TABLE t (a VARCHAR(4294967336))", 30235,
         "Decimal constant expected, but '4294967336' found at line 1, column 27"},
        {"CREATE TABLE t (a VARCHAR(10 20))", 30236, "')' or ',' symbol expected, but '20' found at line 1, column 30"},
        {"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", 30291,
         "Integer expected, but '99999999999999999999' found at line 1, column 37"},
        {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30292, "Integer expected, but 'x' found at line 1, column 37"},
        {"CREATE TABLE t (a AUTOINCINTEGER(SMALLINT))", 30294,
         "Unexpected token 'SMALLINT' found at line 1, column 34"},
        {"CREATE TABLE t (a AUTOINC(VARCHAR))", 30295,
         "Unsupported Autoinc DataType (VARCHAR) found at line 1, column 27"},
        {"CREATE TABLE t (a INTEGER NOT 5)", 2011,
         "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31"},
        {"CREATE TABLE t (a INTEGER DEFAULT)", 30297, "Error parsing parameter ')' at line 1, column 34"},
        // Evaluated once while parsing: a column or a failing value is refused.
        {"CREATE TABLE t (a INTEGER DEFAULT x)", 30297, "Error parsing parameter 'x' at line 1, column 35"},
        {"CREATE TABLE t (a INTEGER DEFAULT 1/0)", 30297, "Error parsing parameter '1' at line 1, column 35"},
        // The expression grammar's own errors pass through.
        {"CREATE TABLE t (a INTEGER DEFAULT UPPER(1,2))", 30091,
         "Token ')' expected, but ',' found at line 1, column 42"},
        {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299, "default value for column 'a' declared twice"},
        {"CREATE TABLE t (a INTEGER MINVALUE)", 30051, "Cannot cast from 'STRING' to 'LARGEINT'"},
        {"CREATE TABLE t (a BLOB BLOBCOMPRESSIONMODE 265)", 30291,
         "Integer expected, but '265' found at line 1, column 44"},
        {"CREATE TABLE t (a BLOB BLOBBLOCKSIZE 4294967296)", 30291,
         "Integer expected, but '4294967296' found at line 1, column 38"},
        {"CREATE TABLE t (a BLOB BLOBBLOCKSIZE x)", 30292, "Integer expected, but 'x' found at line 1, column 38"},
        {"CREATE TABLE t (a INTEGER, UNIQUE x (a))", 30267,
         "'INDEX' keyword expected, but 'x' found at line 1, column 35"},
        {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", 30268,
         "'INDEX' keyword expected, but 'KEY' found at line 1, column 35"},
        {"CREATE TABLE t (a INTEGER, INDEX 5 (a))", 30269, "index name expected, but '5' found at line 1, column 34"},
        {"CREATE TABLE t (a INTEGER, INDEX ix (5))", 30274, "Field name expected, but '5' found at line 1, column 38"},
        // After an index column only its order and case words may follow,
        // and nothing after a key or index clause.
        {"CREATE TABLE t (a INTEGER, b INTEGER, INDEX ix (a b))", 30229,
         "')' or ',' symbol expected, but 'b' found at line 1, column 51"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) b INTEGER)", 30229,
         "')' or ',' symbol expected, but 'b' found at line 1, column 44"},
    };
    // No session exists in these tests, and a statement that parses would fail with 20002 instead.
    // Getting the listed code thus shows that the error is raised before any database work starts.
    ExpectErrors(cases);
}

TEST_F(DDLParse, IndexStatementErrors) {
    // In "CREATE INDEX ON t (a)" the word ON is taken as the index name, which is why the
    // complaint is about t at column 17. A stray word in a column list is 30276 here but 30229
    // when the index is declared inside CREATE TABLE. Pairs such as 30267 and 30268 have the same
    // text and differ only by the word found, x against TABLE.
    const ErrorCase cases[] = {
        {"CREATE UNIQUE x ON t (a)", 30267, "'INDEX' keyword expected, but 'x' found at line 1, column 15"},
        {"CREATE UNIQUE TABLE t (a)", 30268, "'INDEX' keyword expected, but 'TABLE' found at line 1, column 15"},
        {"CREATE INDEX 5 ON t (a)", 30269, "index name expected, but '5' found at line 1, column 14"},
        {"CREATE INDEX ON t (a)", 30270, "'ON' keyword expected, but 't' found at line 1, column 17"},
        {"CREATE INDEX ix AS t (a)", 30271, "'ON' keyword expected, but 'AS' found at line 1, column 17"},
        {"CREATE INDEX ix ON t x a", 30273, "'(' symbol expected, but 'a' found at line 1, column 24"},
        {"CREATE INDEX ix ON t (5)", 30274, "Field name expected, but '5' found at line 1, column 23"},
        {"CREATE INDEX ix ON t (a, PASSWORD x)", 30275,
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 35"},
        {"CREATE INDEX ix ON t (PASSWORD 'p' a)", 30276,
         "')' or ',' symbol expected, but 'a' found at line 1, column 36"},
        // Columns take only ASC, DESC, CASE and NOCASE; nothing follows the list.
        {"CREATE INDEX ix ON t (a b)", 30276, "')' or ',' symbol expected, but 'b' found at line 1, column 25"},
        {"CREATE INDEX ix ON t (a DESCENDING)", 30276,
         "')' or ',' symbol expected, but 'DESCENDING' found at line 1, column 25"},
        {"CREATE INDEX ix ON t (a) x", 30246, "Unexpected token 'x' found at line 1, column 26"},
        {"DROP INDEX", 30278, "Unexpected end of SQL command found at line 1, column 6"},
        {"DROP INDEX f.t.", 30281, "Unexpected end of SQL command found at line 1, column 15"},
        {"DROP INDEX ix", 30498, "Table name expected, but 'ix' found at line 1, column 12"},
        {"DROP INDEX t.ix PASSWORD x", 30238,
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 26"},
        {"DROP INDEX f.t.ix PASSWORD x", 30282,
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 28"},
        {"DROP INDEX t.i1, t.i2", 30246, "Unexpected token ',' found at line 1, column 16"},
    };
    ExpectErrors(cases);
}

TEST_F(DDLParse, TransactionStatementErrors) {
    const ErrorCase cases[] = {
        {"START", 30459, "Unexpected end of SQL command found at line 1, column 1"},
        {"START WORK", 30460, "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
        {"start\n  transactions", 30460, "Token 'TRANSACTION' expected, but 'transactions' found at line 2, column 3"},
        // No savepoints: ROLLBACK TO would otherwise roll everything back.
        {"ROLLBACK TO SAVEPOINT s", 30246, "Unexpected token 'TO' found at line 1, column 10"},
    };
    ExpectErrors(cases);
}

// Statements that parse but find no session (the component layer is not
// started here) raise the session error instead of touching anything.
TEST_F(DDLParse, RunningWithoutASessionIsAnError) {
    const char* texts[] = {
        "CREATE TABLE t (a INTEGER)", "DROP TABLE t", "TRUNCATE t", "CREATE INDEX i ON t (a)",
        "DROP INDEX t.i", "START TRANSACTION", "COMMIT", "ROLLBACK",
    };
    // The same code and text are expected from all eight, so none of these statement classes may
    // wrap the session error or fail earlier with one of its own.
    for (const char* text : texts) {
        const Failure f = Run(text);
        EXPECT_EQ(f.Code, 20002) << text;
        EXPECT_EQ(f.Message, "Invalid session name 'Default'") << text;
    }
    // ALTER wraps whatever its run raises.
    for (const char* text : {"ALTER TABLE t ADD (b INTEGER)", "RENAME t TO u"}) {
        // Only the outer error is visible to the caller's code check: 30265 replaces the 20002 of
        // the session error, whose text survives inside the message. RENAME t TO u behaves the
        // same because it is carried out as an ALTER.
        const Failure f = Run(text);
        EXPECT_EQ(f.Code, 30265) << text;
        EXPECT_EQ(f.Message, "Error altering table: 'Invalid session name 'Default'") << text;
    }
}

}  // namespace
