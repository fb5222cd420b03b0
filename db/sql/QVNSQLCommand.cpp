#include "db/sql/QVNSQLCommand.h"

#include <mutex>

#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLUnion.h"
#include "platform/data/DatabaseError.h"

namespace {

constexpr const char* kCommandEnd = "Unexpected end of SQL command found at line %d, column %d";

bool IsOperatorStart(char16_t c) {
    switch (c) {
        case u'+': case u'-': case u'*': case u'/': case u'=': case u'<': case u'>': case u'|':
            return true;
        default:
            return false;
    }
}

std::mutex& NameSourceLock() {
    static std::mutex lock;
    return lock;
}

TQVNUniqueNameSource& NameSource() {
    static TQVNUniqueNameSource source;
    return source;
}

std::string DrawName(const std::string& prefix) {
    TQVNUniqueNameSource source;
    {
        std::lock_guard guard(NameSourceLock());
        source = NameSource();
    }
    return source ? source(prefix) : MakeUniqueName(prefix);
}

}  // namespace

void SetQVNUniqueNameSource(TQVNUniqueNameSource source) {
    std::lock_guard guard(NameSourceLock());
    NameSource() = std::move(source);
}

void NameTemporaryDatabase(TQVNDatabase& database, const std::string& prefix) {
    while (true) {
        try {
            database.SetDatabaseName(DrawName(prefix));
            return;
        } catch (const platform::EDatabaseError&) {
            // The session holds a component of that name: draw again.
        }
    }
}

// ---- TQVNTableReference ----

TQVNTableReference::TQVNTableReference() = default;

TQVNTableReference::~TQVNTableReference() {
    // A long chain of joins is as deep as it has joins: take it apart
    // without recursion.
    std::vector<std::unique_ptr<TQVNTableReference>> pending;
    if (LeftTable) pending.push_back(std::move(LeftTable));
    if (RightTable) pending.push_back(std::move(RightTable));
    while (!pending.empty()) {
        std::unique_ptr<TQVNTableReference> node = std::move(pending.back());
        pending.pop_back();
        if (node->LeftTable) pending.push_back(std::move(node->LeftTable));
        if (node->RightTable) pending.push_back(std::move(node->RightTable));
    }
}

void TQVNTableReference::MakeJoin(std::unique_ptr<TQVNTableReference> rightNode, TQVNJoinType joinType,
                                  bool isNatural, std::unique_ptr<TQVNNameList> fields,
                                  std::unique_ptr<TQVNExpression> onCondition) {
    auto left = std::make_unique<TQVNTableReference>();
    left->TableType = TableType;
    left->DatabaseName = DatabaseName;
    left->TableName = TableName;
    left->Pseudonym = Pseudonym;
    left->Password = Password;
    left->InMemory = InMemory;
    left->NaturalJoin = NaturalJoin;
    left->PseudonymNamesJoin = PseudonymNamesJoin;
    left->JoinType = JoinType;
    left->LeftTable = std::move(LeftTable);
    left->RightTable = std::move(RightTable);
    left->UsingFields = std::move(UsingFields);
    left->SearchCondition = std::move(SearchCondition);
    left->SubQuery = std::move(SubQuery);

    LeftTable = std::move(left);
    RightTable = std::move(rightNode);
    TableType = attJoinedTable;
    JoinType = joinType;
    NaturalJoin = isNatural;
    PseudonymNamesJoin = false;
    UsingFields = std::move(fields);
    SearchCondition = std::move(onCondition);
}

void TQVNTableReference::MakeSubQuery(TQVNLexer* lexer, TQVNSQLQueryContext* query) {
    TableType = attSubQuery;
    SubQuery = std::make_unique<TQVNSQLUnion>(lexer, query);
}

// ---- TQVNSQLNestingGuard ----

TQVNSQLNestingGuard::TQVNSQLNestingGuard(TQVNLexer* lexer, const TToken& token) : FLexer(lexer) {
    if (FLexer->NestingDepth >= kQVNMaxExpressionNesting)
        throw EQVNException(kQVNErrorBooleanExpressionExpected, "Expression nested too deeply at line %d, column %d",
                            {token.LineNum, token.ColumnNum});
    ++FLexer->NestingDepth;
}

// ---- TQVNSQLCommand ----

TQVNSQLCommand::TQVNSQLCommand(TQVNLexer* lexer, TQVNSQLQueryContext* query) : LLex(lexer), LQuery(query) {}

TQVNSQLCommand::~TQVNSQLCommand() = default;

TQVNCursor* TQVNSQLCommand::GetResultCursor() { return nullptr; }

TQVNDataSet* TQVNSQLCommand::GetResultDataset() { return nullptr; }

void TQVNSQLCommand::MarkEnd() {
    const int32_t commandNo = LLex->CurrentCommandNo;
    if (commandNo >= 0 && commandNo < LLex->NumCommands) {
        const TSQLCommand& command = LLex->Commands[static_cast<size_t>(commandNo)];
        if (command.NumTokens > 0) Token = command.Tokens[static_cast<size_t>(command.NumTokens - 1)];
    }
    Token.TokenType = tktNone;
    Token.ReservedWord = rwNone;
    Token.Text.clear();
    Token.ParamValue = nullptr;
}

bool TQVNSQLCommand::GetCurrentToken() {
    if (LLex->GetCurrentToken(Token)) return true;
    MarkEnd();
    return false;
}

bool TQVNSQLCommand::GetNextToken() {
    if (LLex->GetNextToken(Token)) return true;
    MarkEnd();
    return false;
}

bool TQVNSQLCommand::TokenIs(TTokenTypes tokenTypes) const {
    if (!tokenTypes.Contains(Token.TokenType)) return false;
    if (Token.TokenType != tktString) return true;
    return !Token.Text.empty() && !IsOperatorStart(Token.Text[0]);
}

std::string TQVNSQLCommand::TokenName() const {
    if (Token.TokenType == tktParameter) return Token.ParamValue != nullptr ? Token.ParamValue->AsAnsiString() : "";
    return SQLTextToAnsi(Token.Text);
}

void TQVNSQLCommand::ReadTableNameToken(std::string& databaseName, std::string& tableName, int32_t code,
                                        const char* message) {
    const std::string name = TokenName();
    if (Token.TokenType == tktParameter && !name.empty() && name[0] == '"') {
        // A value cut short names no table: refuse it rather than read past
        // its end. No CP932 trail byte is a double quote, so the search
        // cannot stop inside a character.
        const size_t close = name.find('"', 1);
        if (close == std::string::npos || name.size() <= close + 2) RaiseTokenFound(code, message);
        databaseName = name.substr(1, close - 1);
        tableName = name.substr(close + 2);
    } else {
        tableName = name;
    }
    GetNextToken();
}

std::unique_ptr<TQVNExpression> TQVNSQLCommand::NewExpression() const {
    auto expr = std::make_unique<TQVNExpression>();
    if (LQuery != nullptr) {
        expr->FInMemory = LQuery->GetInMemory();
        expr->FDatabaseName = LQuery->GetDatabaseName();
        expr->FSessionName = LQuery->GetSessionName();
    }
    return expr;
}

// At the end of the command the expression has no token to place its
// error at: the statement reports it at the command's last token.
void TQVNSQLCommand::ParseValue(TQVNExpression& expr) {
    if (!GetCurrentToken()) RaiseAtToken(kQVNErrorValueEndFound, kCommandEnd);
    expr.ParseForValueExpression(LQuery, LLex);
    GetCurrentToken();
}

void TQVNSQLCommand::ParseCondition(TQVNExpression& expr) {
    if (!GetCurrentToken()) RaiseAtToken(kQVNErrorConditionEndFound, kCommandEnd);
    expr.ParseForBooleanExpression(LQuery, LLex);
    GetCurrentToken();
}

void TQVNSQLCommand::RaiseAtToken(int32_t code, const std::string& message) const {
    throw EQVNException(code, message, {Token.LineNum, Token.ColumnNum});
}

void TQVNSQLCommand::RaiseTokenFound(int32_t code, const std::string& message) const {
    throw EQVNException(code, message, {SQLTextToAnsi(Token.Text), Token.LineNum, Token.ColumnNum});
}

void TQVNSQLCommand::RaiseTokenExpected(int32_t code, const std::string& expected) const {
    throw EQVNException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {expected, SQLTextToAnsi(Token.Text), Token.LineNum, Token.ColumnNum});
}

bool TQVNSQLCommand::ExpectNextToken(TTokenTypes tokenTypes, int32_t nativeErrorCode, const std::string& errorMsg) {
    if (!GetNextToken()) {
        if (nativeErrorCode == -1) return false;
        RaiseAtToken(kQVNErrorCommandEnd, kCommandEnd);
    }
    if (nativeErrorCode != -1 && !TokenIs(tokenTypes)) RaiseTokenFound(nativeErrorCode, errorMsg);
    return true;
}

bool TQVNSQLCommand::CheckPseudonym(std::string& pseudonym) {
    if (IsWord(rwAS)) {
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktParameter}))
            RaiseTokenFound(kQVNErrorPseudonymExpected,
                            "Field pseudonym expected, but '%s' found at line %d, column %d");
    } else if (!TokenIs({tktString, tktBracketedString, tktParameter})) {
        return false;
    }
    pseudonym = TokenName();
    GetNextToken();
    return true;
}

void TQVNSQLCommand::ParseTableName(std::string& databaseName, std::string& tableName, bool& inMemory,
                                    std::string& password, std::string& pseudonym) {
    constexpr TTokenTypes kNames{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
    databaseName.clear();
    password.clear();
    inMemory = false;
    if (!TokenIs(kNames))
        RaiseTokenFound(kQVNErrorTableNameExpected, "Table name expected, but '%s' found at line %d, column %d");
    if (IsWord(rwMEMORY)) {
        inMemory = true;
        ExpectNextToken(kNames, kQVNErrorMemoryTableNameExpected,
                        "Table name expected, but '%s' found at line %d, column %d");
    }
    ReadTableNameToken(databaseName, tableName,
                       inMemory ? kQVNErrorMemoryTableNameExpected : kQVNErrorTableNameExpected,
                       "Table name expected, but '%s' found at line %d, column %d");
    if (Token.TokenType == tktDot) {
        databaseName = tableName;
        GetNextToken();
        tableName = TokenName();
        GetNextToken();
    }
    if (!CheckPseudonym(pseudonym)) pseudonym.clear();
    if (IsWord(rwPASSWORD)) {
        ExpectNextToken({tktQuotedString, tktParameter}, kQVNErrorTablePasswordExpected,
                        "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                        "column %d");
        password = TokenName();
        GetNextToken();
    }
}

void TQVNSQLCommand::ParseColumnNameList(std::unique_ptr<TQVNNameList>& list) {
    constexpr TTokenTypes kNames{tktString, tktQuotedString, tktBracketedString};
    if (!list) list = std::make_unique<TQVNNameList>();
    if (!TokenIs(kNames))
        RaiseTokenFound(kQVNErrorColumnListName,
                        "Field name expected, but expression '%s...' found at line %d, column %d");
    while (true) {
        list->push_back(SQLTextToAnsi(Token.Text));
        GetNextToken();
        if (Token.TokenType != tktComma) return;
        GetNextToken();
        if (!TokenIs(kNames))
            RaiseTokenFound(kQVNErrorColumnListToken, "Unexpected token '%s' found at line %d, column %d");
    }
}

void TQVNSQLCommand::ParseFieldList(TQVNFields& fields) {
    while (true) {
        const TToken start = Token;
        std::unique_ptr<TQVNExpression> expr = NewExpression();
        ParseValue(*expr);
        if (!expr->IsField())
            throw EQVNException(kQVNErrorFieldListName,
                                "Field name expected, but expression '%s...' found at line %d, column %d",
                                {SQLTextToAnsi(start.Text), start.LineNum, start.ColumnNum});
        TQVNSelectListItem item;
        expr->GetFieldInfo(item.TableName, item.FieldName);
        fields.Append(item);
        if (Token.TokenType != tktComma) return;
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktReservedWord}))
            RaiseTokenFound(kQVNErrorFieldListToken, "Unexpected token '%s' found at line %d, column %d");
    }
}

// ---- TQVNSQLCursorCommand ----

TQVNSQLCursorCommand::TQVNSQLCursorCommand(TQVNLexer* lexer, TQVNSQLQueryContext* query)
    : TQVNSQLCommand(lexer, query) {}

TQVNSQLCursorCommand::~TQVNSQLCursorCommand() = default;

bool TQVNSQLCursorCommand::ParseOrderBy() {
    if (!IsWord(rwORDER)) return false;
    GetNextToken();
    if (!IsWord(rwBY)) RaiseTokenExpected(kQVNErrorOrderByBy, "BY");
    GetNextToken();
    while (true) {
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord, tktParameter}))
            RaiseTokenFound(kQVNErrorOrderByName, "Field name expected, but '%s' found at line %d, column %d");
        TQVNOrderByItem sortItem;
        sortItem.ColumnName = TokenName();
        GetNextToken();
        if (Token.TokenType == tktDot) {
            sortItem.TableName = sortItem.ColumnName;
            GetNextToken();
            if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter}))
                RaiseTokenFound(kQVNErrorOrderByAfterDot, "Unexpected token '%s' found at line %d, column %d");
            sortItem.ColumnName = TokenName();
            GetNextToken();
        }
        if (IsWord(rwASC)) {
            GetNextToken();
        } else if (IsWord(rwDESC)) {
            sortItem.Descending = true;
            GetNextToken();
        }
        OrderByItems.push_back(std::move(sortItem));
        if (Token.TokenType != tktComma) return true;
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord}))
            RaiseTokenFound(kQVNErrorOrderByAfterComma, "Unexpected token '%s' found at line %d, column %d");
    }
}
