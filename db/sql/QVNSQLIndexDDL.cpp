/*
 * Parses and runs the two statements that add an index to a table and remove one. Each constructor
 * parses its whole text, so names, flags and password are in the object's fields before ExecSQL is
 * called. ExecSQL then prepares a local TQVNDDLTarget from those fields, opens its table, makes
 * one AddIndex or DeleteIndex call and closes the table again. Both parsers refuse text left over
 * after the statement, so nothing is run from a half-read command.
 */
#include "db/sql/QVNSQLIndexDDL.h"

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLTableDDL.h"

namespace {

// Reserved words are let in, so an index or column may bear one as its name; a parameter is not,
// unlike for passwords.
constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
constexpr const char* kIndexKeywordExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kOnKeywordExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
constexpr const char* kItemEnd = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
// Has no '%s', only line and column, so it goes through RaiseAtToken, while the messages that
// quote a token go through RaiseTokenFound.
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";

// Keeps the list's order and gives an empty string when Take accepts none. For columns A and B
// DESC, the three calls in ExecSQL give "A;B", "B" and "".
std::string JoinNames(const std::vector<TQVNIndexField>& Fields, bool (*Take)(const TQVNIndexField&)) {
    std::string joined;
    for (const TQVNIndexField& field : Fields) {
        if (!Take(field)) continue;
        if (!joined.empty()) joined += ';';
        joined += field.FieldName;
    }
    return joined;
}

// Runs step on the opened table and closes it again, also after a failure.
template <class F>
void WithOpenTable(TQVNTable& Table, F&& Step) {
    // Outside the try: when opening itself fails, Close is not called.
    Table.Open();
    try {
        Step();
    } catch (...) {
        Table.Close();
        throw;
    }
    Table.Close();
}

}  // namespace

// ---- CREATE INDEX ----

TQVNDDLCreateIndex::TQVNDDLCreateIndex(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLCommand(Lexer, Query) {
    // Parse is virtual, so the call belongs in this body: during the base constructor it would not
    // yet reach this class's version.
    ParseAndKeepToken();
}

void TQVNDDLCreateIndex::Parse() {
    GetCurrentToken();
    if (IsWord(rwUNIQUE)) {
        Unique = true;
        ExpectNextToken({tktReservedWord}, kQVNErrorCreateIndexKeyword, kIndexKeywordExpected);
    }
    // Reached with or without UNIQUE, so this one check covers both forms.
    if (!IsWord(rwINDEX)) RaiseTokenFound(kQVNErrorCreateIndexKeywordWord, kIndexKeywordExpected);
    ExpectNextToken(kNameTokens, kQVNErrorCreateIndexName, "index name expected, but '%s' found at line %d, column %d");
    IndexName = TokenName();
    ExpectNextToken({tktReservedWord}, kQVNErrorCreateIndexOn, kOnKeywordExpected);
    if (!IsWord(rwON)) RaiseTokenFound(kQVNErrorCreateIndexOnWord, kOnKeywordExpected);
    GetNextToken();
    ParseTableName(DatabaseFileName, TableName, InMemory, Password, TableAlias);
    if (Token().TokenType != tktLeftParenthesis)
        RaiseTokenFound(kQVNErrorCreateIndexColumns, "'(' symbol expected, but '%s' found at line %d, column %d");
    ParseItems();
    // The statement ends with its column list: nothing after it is dropped unread.
    if (GetNextToken()) RaiseTokenFound(kQVNErrorUnexpectedToken, kUnexpectedToken);
}

// Each round starts on '(' or ',' and ends on ',' or ')', which the loop condition then tests. An
// empty list "()" is refused, because a name must follow the opening parenthesis.
void TQVNDDLCreateIndex::ParseItems() {
    while (Token().TokenType != tktRightParenthesis) {
        ExpectNextToken(kNameTokens, kQVNErrorCreateIndexField,
                        "Field name expected, but '%s' found at line %d, column %d");
        // PASSWORD is tested before the token is taken as a column, since kNameTokens accepts it
        // too. Its value replaces any password read with the table name, and no index field is
        // added.
        if (IsWord(rwPASSWORD)) {
            ExpectNextToken({tktQuotedString, tktParameter}, kQVNErrorCreateIndexPassword, kPasswordExpected);
            Password = TokenName();
            ExpectNextToken({tktRightParenthesis, tktComma}, kQVNErrorCreateIndexItemEnd, kItemEnd);
            continue;
        }
        // Without modifiers a column is ascending and case-sensitive. Modifiers come in any order
        // and the last of a pair wins: "A DESC NOCASE ASC" ends ascending and case-insensitive.
        TQVNIndexField field{SQLTextToAnsi(Token().Text), false, false};
        while (true) {
            if (!GetNextToken()) RaiseAtToken(kQVNErrorCommandEnd, kUnexpectedEnd);
            if (Token().TokenType == tktRightParenthesis || Token().TokenType == tktComma) break;
            if (IsWord(rwASC)) field.desc = false;
            else if (IsWord(rwDESC)) field.desc = true;
            else if (IsWord(rwCASE)) field.nocase = false;
            else if (IsWord(rwNOCASE)) field.nocase = true;
            // Any other word would silently index less, or in another order,
            // than the statement says.
            else RaiseTokenFound(kQVNErrorCreateIndexItemEnd, kItemEnd);
        }
        QVNIndexFields.push_back(std::move(field));
    }
}

void TQVNDDLCreateIndex::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    const std::string fields = JoinNames(QVNIndexFields, [](const TQVNIndexField&) { return true; });
    const std::string descFields = JoinNames(QVNIndexFields, [](const TQVNIndexField& f) { return f.desc; });
    const std::string caseInsFields = JoinNames(QVNIndexFields, [](const TQVNIndexField& f) { return f.nocase; });
    TQVNDDLTarget target;
    target.Prepare(Query, "TEMP_DB", DatabaseFileName, TableName, Password, InMemory);
    WithOpenTable(*target.Table, [&] {
        target.Table->AddIndex(IndexName, fields, Unique ? platform::ixUnique : 0, descFields, caseInsFields);
    });
}

// ---- DROP INDEX ----

TQVNDDLDropIndex::TQVNDDLDropIndex(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLCommand(Lexer, Query) {
    ParseAndKeepToken();
}

// Starts by stepping past the current token, whereas CREATE INDEX begins on it.
void TQVNDDLDropIndex::Parse() {
    if (!GetNextToken()) RaiseAtToken(kQVNErrorDropIndexEnd, kUnexpectedEnd);
    ParseTableName(DatabaseFileName, TableName, InMemory, Password, TableAlias);
    // A dot still standing here means three parts: in "f.t.i", f and t are already read as file
    // and table, and i is the index.
    if (Token().TokenType == tktDot) {
        if (!GetNextToken()) RaiseAtToken(kQVNErrorDropIndexNameEnd, kUnexpectedEnd);
        IndexName = TokenName();
        GetNextToken();
        if (!CheckPseudonym(TableAlias)) TableAlias.clear();
    } else {
        // "a.b" was read as file and table: here it is table and index.
        IndexName = TableName;
        // The order matters: IndexName must have its copy before TableName is overwritten. "t.i"
        // becomes table t, index i and no file; a lone "i" leaves TableName empty and is refused
        // below.
        TableName = DatabaseFileName;
        DatabaseFileName.clear();
    }
    if (TableName.empty())
        throw EQVNException(kQVNErrorDropIndexTable, "Table name expected, but '%s' found at line %d, column %d",
                            {IndexName, Token().LineNum, Token().ColumnNum});
    if (IsWord(rwPASSWORD)) {
        ExpectNextToken({tktQuotedString, tktParameter}, kQVNErrorDropIndexPassword, kPasswordExpected);
        Password = TokenName();
        // Steps past the password so that the check below sees what follows it.
        GetNextToken();
    }
    // One index per statement: a second name is refused, not dropped unread.
    if (Token().TokenType != tktNone) RaiseTokenFound(kQVNErrorUnexpectedToken, kUnexpectedToken);
}

void TQVNDDLDropIndex::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    TQVNDDLTarget target;
    target.Prepare(Query, "TEMP_DB", DatabaseFileName, TableName, Password, InMemory);
    WithOpenTable(*target.Table, [&] { target.Table->DeleteIndex(IndexName); });
}
