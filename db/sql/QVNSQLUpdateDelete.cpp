#include <algorithm>
#include <cctype>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLModify.h"
#include "db/sql/QVNSQLSelect.h"

namespace {

constexpr const char* kCommandEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TToken MadeToken(TTokenType type, TReservedWord word, std::u16string text, const TToken& at) {
    TToken token;
    token.TokenType = type;
    token.ReservedWord = word;
    token.Text = std::move(text);
    token.LineNum = at.LineNum;
    token.ColumnNum = at.ColumnNum;
    return token;
}

bool IsEquals(const TToken& token) { return token.TokenType == tktString && token.Text == u"="; }

// Until the engine runs SELECTs the internal one refuses first; a statement
// that got past it still refuses rather than report a change it did not make.
[[noreturn]] void RaiseNotAvailable(const char* word) {
    throw EQVNException(kQVNErrorStatementNotAvailable, "SQL token expected, but '%s' found at line %d, column %d",
                        {std::string(word), 1, 1});
}

}  // namespace

// ---- TQVNSQLUpdate ----

TQVNSQLUpdate::TQVNSQLUpdate(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLCommand(lexer, query) { Parse(); }

TQVNSQLUpdate::~TQVNSQLUpdate() {
    // The SELECT refers to the tokens and values of its own lexer.
    InternalSelecter.reset();
    FSelectLexer.reset();
}

// Only the table's own name qualifies a column, never its alias.
std::string TQVNSQLUpdate::ParseColumn() {
    std::string column = SQLTextToAnsi(Token.Text);
    GetNextToken();
    if (Upper(column) == Upper(TableName) && Token.TokenType == tktDot) {
        GetNextToken();
        column = SQLTextToAnsi(Token.Text);
        GetNextToken();
    }
    return column;
}

void TQVNSQLUpdate::Parse() {
    GetNextToken();
    if (!TokenIs(kNameTokens))
        RaiseTokenFound(kQVNErrorUpdateTableName, "Table name expected, but '%s' found at line %d, column %d");
    const TToken tableToken = Token;
    ParseTableName(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
    if (!IsWord(rwSET)) RaiseTokenExpected(kQVNErrorUpdateSet, "SET");
    GetNextToken();
    if (Token.TokenType == tktLeftParenthesis) {
        IsFieldValuesSubquery = true;
        while (true) {
            GetNextToken();
            FieldNames.push_back(ParseColumn());
            if (Token.TokenType == tktRightParenthesis) break;
            if (Token.TokenType != tktComma) RaiseTokenExpected(kQVNErrorUpdateColumnsEnd, ")");
        }
        GetNextToken();
        if (!IsEquals(Token)) RaiseTokenExpected(kQVNErrorUpdateRowEquals, "=");
        GetNextToken();
        FieldValuesSubqueryExpr = NewExpression();
        FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, LLex);
        GetCurrentToken();
    } else {
        while (true) {
            FieldNames.push_back(ParseColumn());
            if (!IsEquals(Token)) RaiseTokenExpected(kQVNErrorUpdateEquals, "=");
            GetNextToken();
            std::unique_ptr<TQVNExpression> expr = NewExpression();
            ParseValue(*expr);
            FieldValues.push_back(std::move(expr));
            const bool atEnd = Token.TokenType == tktNone && Token.Text.empty();
            if (atEnd || IsWord(rwWHERE)) break;
            if (Token.TokenType != tktComma) RaiseTokenExpected(kQVNErrorUpdateComma, ",");
            if (!GetNextToken()) RaiseAtToken(kQVNErrorUpdateAfterComma, kCommandEnd);
        }
    }
    if (!IsWord(rwWHERE) && !(Token.TokenType == tktNone && Token.Text.empty()))
        RaiseTokenFound(kQVNErrorUnexpectedTokenInUpdate, "Unexpected token '%s' found at line %d, column %d");
    BuildSelect(tableToken);
}

// The internal SELECT is a command of its own: the table reference as
// written, then the WHERE clause's tokens, which take their parameter
// values along.
void TQVNSQLUpdate::BuildSelect(const TToken& at) {
    FSelectLexer = std::make_unique<TQVNLexer>(std::u16string(), nullptr, false);
    TQVNLexer& lexer = *FSelectLexer;
    lexer.AddCommand();
    lexer.AddToken(MadeToken(tktReservedWord, rwSELECT, u"select", at));
    lexer.AddToken(MadeToken(tktString, rwNone, u"*", at));
    lexer.AddToken(MadeToken(tktReservedWord, rwFROM, u"from", at));
    if (IntoMemory) lexer.AddToken(MadeToken(tktReservedWord, rwMEMORY, u"MEMORY", at));
    if (!DatabaseFileName.empty()) {
        lexer.AddToken(MadeToken(tktQuotedString, rwNone, AnsiToSQLText(DatabaseFileName), at));
        lexer.AddToken(MadeToken(tktDot, rwNone, u".", at));
    }
    lexer.AddToken(MadeToken(tktBracketedString, rwNone, AnsiToSQLText(TableName), at));
    if (!FTablePseudonym.empty())
        lexer.AddToken(MadeToken(tktBracketedString, rwNone, AnsiToSQLText(FTablePseudonym), at));
    if (!Password.empty()) {
        lexer.AddToken(MadeToken(tktReservedWord, rwPASSWORD, u"PASSWORD", at));
        lexer.AddToken(MadeToken(tktQuotedString, rwNone, AnsiToSQLText(Password), at));
    }
    if (IsWord(rwWHERE)) {
        TSQLCommand& command = LLex->Commands[static_cast<size_t>(LLex->CurrentCommandNo)];
        for (int32_t i = LLex->GetCurrentTokenNo(); i < command.NumTokens; ++i) {
            TToken& token = command.Tokens[static_cast<size_t>(i)];
            std::unique_ptr<TQVNVariant> value = LLex->ReleaseParamValue(token.ParamValue);
            if (value) {
                lexer.AddToken(token, std::move(value));
                token.ParamValue = nullptr;
            } else {
                lexer.AddToken(token);
            }
        }
        LLex->SetCurrentTokenNo(command.NumTokens);
    }
    lexer.SetCurrentTokenNo(0);
    InternalSelecter = std::make_unique<TQVNSQLSelect>(FSelectLexer.get(), LQuery);
}

void TQVNSQLUpdate::ExecSQL(TQVNSQLQueryContext* query, bool isRoot, bool, bool& readOnly, TQVNAO*, TQVNCursor*) {
    RowsAffected = 0;
    InternalSelecter->ExecSQL(query, isRoot, true, readOnly, nullptr, nullptr);
    RaiseNotAvailable("UPDATE");
}

// ---- TQVNSQLDelete ----

TQVNSQLDelete::TQVNSQLDelete(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLCommand(lexer, query) { Parse(); }

TQVNSQLDelete::~TQVNSQLDelete() = default;

// DELETE FROM ... reads as SELECT * FROM ...: one token more at the front,
// the first two become SELECT and *.
void TQVNSQLDelete::Parse() {
    TSQLCommand& command = LLex->Commands[static_cast<size_t>(LLex->CurrentCommandNo)];
    const TToken at = command.Tokens.front();
    command.Tokens.insert(command.Tokens.begin(), MadeToken(tktReservedWord, rwSELECT, u"select", at));
    command.Tokens[1] = MadeToken(tktString, rwNone, u"*", at);
    command.NumTokens = static_cast<int32_t>(command.Tokens.size());
    LLex->SetCurrentTokenNo(0);
    InternalSelecter = std::make_unique<TQVNSQLSelect>(LLex, LQuery);
}

void TQVNSQLDelete::ExecSQL(TQVNSQLQueryContext* query, bool isRoot, bool, bool& readOnly, TQVNAO*, TQVNCursor*) {
    RowsAffected = 0;
    InternalSelecter->ExecSQL(query, isRoot, true, readOnly, nullptr, nullptr);
    RaiseNotAvailable("DELETE");
}
