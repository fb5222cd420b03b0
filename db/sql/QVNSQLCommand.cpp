/*
 * Provides the token handling, error raising and common grammar pieces that SQL statements are
 * parsed with, along with the tree of joined tables and the naming of temporary databases. The
 * grammar methods share one current token: they expect it on their first word and leave it just
 * after what they read. Expressions advance the lexer by themselves, so ParseValue and
 * ParseCondition fetch the current token again afterwards. At the end of a command a token of the
 * statement's own, without type or text, takes its place, so type tests fail while errors still
 * have a position.
 */
#include "db/sql/QVNSQLCommand.h"

#include <algorithm>
#include <mutex>

#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLUnion.h"
#include "platform/data/DatabaseError.h"

namespace {

constexpr const char* kCommandEnd = "Unexpected end of SQL command found at line %d, column %d";

// The lexer delivers operators as tktString, like plain names. TokenIs tells the two apart by this
// first character.
bool IsOperatorStart(char16_t C) {
    switch (C) {
        case u'+': case u'-': case u'*': case u'/': case u'=': case u'<': case u'>': case u'|':
            return true;
        default:
            return false;
    }
}

// A local static is created at its first use, so the lock is ready even when another unit needs it
// during static initialisation.
std::mutex& NameSourceLock() {
    static std::mutex lock;
    return lock;
}

TQVNUniqueNameSource& NameSource() {
    static TQVNUniqueNameSource source;
    return source;
}

// The source is copied under the lock and called outside it. The mutex is not recursive, so a
// source that itself called SetQVNUniqueNameSource would otherwise block forever. Just after a
// replacement, a call already under way may still use the previous source.
std::string DrawName(const std::string& Prefix) {
    TQVNUniqueNameSource source;
    {
        std::lock_guard guard(NameSourceLock());
        source = NameSource();
    }
    return source ? source(Prefix) : MakeUniqueName(Prefix);
}

}  // namespace

// An empty source brings back MakeUniqueName, because DrawName tests the source before calling it.
void SetQVNUniqueNameSource(TQVNUniqueNameSource Source) {
    std::lock_guard guard(NameSourceLock());
    NameSource() = std::move(Source);
}

// Repeats until the database accepts a name, so an installed source must sooner or later return a
// free one; a constant name that is taken would keep the loop running.
void NameTemporaryDatabase(TQVNDatabase& Database, const std::string& Prefix) {
    while (true) {
        try {
            Database.SetDatabaseName(DrawName(Prefix));
            return;
        } catch (const platform::EDatabaseError&) {
            // The session holds a component of that name: draw again.
        }
    }
}

// Compares stored bytes, not meaning: the same number held in two different types counts as
// different. Sizes are compared first, so the byte comparison cannot run past the end of B, and
// for nulls no data is read.
bool SameVariant(const TQVNVariant& A, const TQVNVariant& B) {
    if (A.DataType() != B.DataType() || A.IsNull() != B.IsNull() || A.DataSize() != B.DataSize()) return false;
    return A.IsNull() || std::equal(A.pData(), A.pData() + A.DataSize(), B.pData());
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
        // The children are taken out before the node dies at the end of this pass. Its own
        // destructor then finds no subtrees, so the call depth stays the same for ten joins or ten
        // thousand.
        if (node->LeftTable) pending.push_back(std::move(node->LeftTable));
        if (node->RightTable) pending.push_back(std::move(node->RightTable));
    }
}

void TQVNTableReference::MakeJoin(std::unique_ptr<TQVNTableReference> RightNode, TQVNJoinType JType,
                                  bool IsNatural, std::unique_ptr<TQVNNameList> Fields,
                                  std::unique_ptr<TQVNExpression> OnCondition) {
    // The old content moves into a new left child and this node becomes the join, so pointers to
    // this node stay valid. For A JOIN B JOIN C the first call makes this node (A, B); the second
    // pushes that down and makes it ((A, B), C). A field added to the class needs a line here too,
    // or it is lost from the left operand.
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
    RightTable = std::move(RightNode);
    // The names copied to the left child also remain in this node; the table type is what marks it
    // as a join. PseudonymNamesJoin is reset because the pseudonym still held here belongs to the
    // left operand.
    TableType = attJoinedTable;
    JoinType = JType;
    NaturalJoin = IsNatural;
    PseudonymNamesJoin = false;
    UsingFields = std::move(Fields);
    SearchCondition = std::move(OnCondition);
}

void TQVNTableReference::MakeSubQuery(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) {
    TableType = attSubQuery;
    SubQuery = std::make_unique<TQVNSQLUnion>(Lexer, Query);
}

// ---- TQVNSQLNestingGuard ----

TQVNSQLNestingGuard::TQVNSQLNestingGuard(TQVNLexer* Lexer, const TToken& Token) : FLexer(Lexer) {
    // The depth is kept in the lexer, so everything parsing from the same lexer counts together.
    // The test comes before the increment because a constructor that throws gets no destructor
    // call, and the count would stay one too high.
    if (FLexer->NestingDepth >= kQVNMaxExpressionNesting)
        throw EQVNException(kQVNErrorBooleanExpressionExpected, "Expression nested too deeply at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
    ++FLexer->NestingDepth;
}

// ---- TQVNSQLCommand ----

TQVNSQLCommand::TQVNSQLCommand(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : LLex(Lexer), LQuery(Query) {}

TQVNSQLCommand::~TQVNSQLCommand() = default;

TQVNCursor* TQVNSQLCommand::GetResultCursor() { return nullptr; }

TQVNDataSet* TQVNSQLCommand::GetResultDataset() { return nullptr; }

bool TQVNSQLCommand::CanRunAgain() const { return false; }

bool TQVNSQLCommand::RunAgain(TQVNLexer&) { return false; }

// Keeps a private copy, so the token no longer depends on the lexer's storage. When the value
// already is that copy, only the pointer needs setting.
void TQVNSQLCommand::SetToken(const TToken& Value) {
    if (&Value != &FOwnToken) FOwnToken = Value;
    FToken = &FOwnToken;
}

void TQVNSQLCommand::MarkEnd() {
    const int32_t commandNo = LLex->CurrentCommandNo;
    const TToken* last = FToken;
    if (commandNo >= 0 && commandNo < LLex->NumCommands) {
        const TSQLCommand& command = LLex->Commands[static_cast<size_t>(commandNo)];
        if (command.NumTokens > 0) last = &command.Tokens[static_cast<size_t>(command.NumTokens - 1)];
    }
    // Copies first, so the wiping below touches the private copy and not the lexer's token.
    SetToken(*last);
    FOwnToken.TokenType = tktNone;
    FOwnToken.ReservedWord = rwNone;
    FOwnToken.Text.clear();
    FOwnToken.ParamValue = nullptr;
}

bool TQVNSQLCommand::GetCurrentToken() {
    if (const TToken* t = LLex->TokenAt(LLex->GetCurrentTokenNo())) {
        // Points into the lexer's own tokens without copying, so the pointer is good only as long
        // as they are.
        FToken = t;
        return true;
    }
    MarkEnd();
    return false;
}

// With tktString in the set, price passes but * and <= do not. A quoted text that starts with an
// operator character passes, since its type is another one.
bool TQVNSQLCommand::TokenIs(TTokenTypes TokenTypes) const {
    if (!TokenTypes.Contains(Token().TokenType)) return false;
    if (Token().TokenType != tktString) return true;
    return !Token().Text.empty() && !IsOperatorStart(Token().Text[0]);
}

// A parameter stands for its value, so names can be supplied at run time; without a value the name
// is empty.
std::string TQVNSQLCommand::TokenName() const {
    if (Token().TokenType == tktParameter) return Token().ParamValue != nullptr ? Token().ParamValue->AsAnsiString() : "";
    return SQLTextToAnsi(Token().Text);
}

void TQVNSQLCommand::ReadTableNameToken(std::string& DatabaseName, std::string& TableName, int32_t Code,
                                        const char* Message) {
    // A parameter may carry the database in double quotes before the table. In "db1".orders the
    // closing quote is at index 4, so the database is the 3 characters from index 1 and the table
    // starts at index 6, after the quote and one separator. Otherwise DatabaseName is left as the
    // caller set it.
    const std::string name = TokenName();
    if (Token().TokenType == tktParameter && !name.empty() && name[0] == '"') {
        // A value cut short names no table: refuse it rather than read past
        // its end. No CP932 trail byte is a double quote, so the search
        // cannot stop inside a character.
        const size_t close = name.find('"', 1);
        if (close == std::string::npos || name.size() <= close + 2) RaiseTokenFound(Code, Message);
        DatabaseName = name.substr(1, close - 1);
        TableName = name.substr(close + 2);
    } else {
        TableName = name;
    }
    GetNextToken();
}

std::unique_ptr<TQVNExpression> TQVNSQLCommand::NewExpression() const {
    auto expr = std::make_unique<TQVNExpression>();
    expr->LQueryContext = LQuery;
    return expr;
}

// At the end of the command the expression has no token to place its
// error at: the statement reports it at the command's last token.
void TQVNSQLCommand::ParseValue(TQVNExpression& Expr) {
    if (!GetCurrentToken()) RaiseAtToken(kQVNErrorValueEndFound, kCommandEnd);
    Expr.ParseForValueExpression(LQuery, LLex);
    // The expression moved the lexer but not this statement's token. Reaching the end of the
    // command here is no error: the end token becomes current and the result is not needed.
    GetCurrentToken();
}

void TQVNSQLCommand::ParseCondition(TQVNExpression& Expr) {
    if (!GetCurrentToken()) RaiseAtToken(kQVNErrorConditionEndFound, kCommandEnd);
    Expr.ParseForBooleanExpression(LQuery, LLex);
    GetCurrentToken();
}

// The message must contain exactly two %d, for line and column; RaiseTokenFound needs a %s for the
// token text before them.
void TQVNSQLCommand::RaiseAtToken(int32_t Code, const std::string& Message) const {
    throw EQVNException(Code, Message, {Token().LineNum, Token().ColumnNum});
}

void TQVNSQLCommand::RaiseTokenFound(int32_t Code, const std::string& Message) const {
    throw EQVNException(Code, Message, {SQLTextToAnsi(Token().Text), Token().LineNum, Token().ColumnNum});
}

void TQVNSQLCommand::RaiseTokenExpected(int32_t Code, const std::string& Expected) const {
    throw EQVNException(Code, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {Expected, SQLTextToAnsi(Token().Text), Token().LineNum, Token().ColumnNum});
}

// With the code -1 this is only a step: the end of the command gives false and neither the type
// set nor the message is used. With another code it returns true or raises.
bool TQVNSQLCommand::ExpectNextToken(TTokenTypes TokenTypes, int32_t NativeErrorCode, const std::string& ErrorMsg) {
    if (!GetNextToken()) {
        if (NativeErrorCode == -1) return false;
        RaiseAtToken(kQVNErrorCommandEnd, kCommandEnd);
    }
    if (NativeErrorCode != -1 && !TokenIs(TokenTypes)) RaiseTokenFound(NativeErrorCode, ErrorMsg);
    return true;
}

// Without AS, a reserved word or quoted string is not taken as a pseudonym, so in "T1 WHERE" the
// WHERE stays for the caller. On false neither the token nor Pseudonym has changed.
bool TQVNSQLCommand::CheckPseudonym(std::string& Pseudonym) {
    if (IsWord(rwAS)) {
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktParameter}))
            RaiseTokenFound(kQVNErrorPseudonymExpected,
                            "Field pseudonym expected, but '%s' found at line %d, column %d");
    } else if (!TokenIs({tktString, tktBracketedString, tktParameter})) {
        return false;
    }
    Pseudonym = TokenName();
    GetNextToken();
    return true;
}

// The parts have a fixed order: MEMORY, the name with an optional database before a dot, the
// pseudonym, PASSWORD. The outputs are cleared first, so values from an earlier table cannot
// linger.
void TQVNSQLCommand::ParseTableName(std::string& DatabaseName, std::string& TableName, bool& InMemory,
                                    std::string& Password, std::string& Pseudonym) {
    constexpr TTokenTypes kNames{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
    DatabaseName.clear();
    Password.clear();
    InMemory = false;
    if (!TokenIs(kNames))
        RaiseTokenFound(kQVNErrorTableNameExpected, "Table name expected, but '%s' found at line %d, column %d");
    if (IsWord(rwMEMORY)) {
        InMemory = true;
        ExpectNextToken(kNames, kQVNErrorMemoryTableNameExpected,
                        "Table name expected, but '%s' found at line %d, column %d");
    }
    ReadTableNameToken(DatabaseName, TableName,
                       InMemory ? kQVNErrorMemoryTableNameExpected : kQVNErrorTableNameExpected,
                       "Table name expected, but '%s' found at line %d, column %d");
    if (Token().TokenType == tktDot) {
        // Only the dot shows that the first name was the database: for db1.orders, TableName holds
        // db1 until this point.
        DatabaseName = TableName;
        GetNextToken();
        TableName = TokenName();
        GetNextToken();
    }
    if (!CheckPseudonym(Pseudonym)) Pseudonym.clear();
    if (IsWord(rwPASSWORD)) {
        ExpectNextToken({tktQuotedString, tktParameter}, kQVNErrorTablePasswordExpected,
                        "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                        "column %d");
        Password = TokenName();
        GetNextToken();
    }
}

// Appends to a list that already exists and creates one only when there is none. Reserved words
// are not accepted as names here, and a trailing comma is an error.
void TQVNSQLCommand::ParseColumnNameList(std::unique_ptr<TQVNNameList>& List) {
    constexpr TTokenTypes kNames{tktString, tktQuotedString, tktBracketedString};
    if (!List) List = std::make_unique<TQVNNameList>();
    if (!TokenIs(kNames))
        RaiseTokenFound(kQVNErrorColumnListName,
                        "Field name expected, but expression '%s...' found at line %d, column %d");
    while (true) {
        List->push_back(SQLTextToAnsi(Token().Text));
        GetNextToken();
        if (Token().TokenType != tktComma) return;
        GetNextToken();
        if (!TokenIs(kNames))
            RaiseTokenFound(kQVNErrorColumnListToken, "Unexpected token '%s' found at line %d, column %d");
    }
}

void TQVNSQLCommand::ParseFieldList(TQVNFields& Fields) {
    while (true) {
        // Copied before the expression is parsed, so that the error can name where the item began.
        const TToken start = Token();
        std::unique_ptr<TQVNExpression> expr = NewExpression();
        ParseValue(*expr);
        // Each item is read as a full expression, which lets the expression parser deal with a
        // table prefix. Something like A + 1 parses as well and is turned away only here.
        if (!expr->IsField())
            throw EQVNException(kQVNErrorFieldListName,
                                "Field name expected, but expression '%s...' found at line %d, column %d",
                                {SQLTextToAnsi(start.Text), start.LineNum, start.ColumnNum});
        TQVNSelectListItem item;
        expr->GetFieldInfo(item.TableName, item.FieldName);
        Fields.Append(item);
        if (Token().TokenType != tktComma) return;
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktReservedWord}))
            RaiseTokenFound(kQVNErrorFieldListToken, "Unexpected token '%s' found at line %d, column %d");
    }
}

// ---- TQVNSQLCursorCommand ----

TQVNSQLCursorCommand::TQVNSQLCursorCommand(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNSQLCommand(Lexer, Query) {}

// The tree goes before the statement it may have been built from.
TQVNSQLCursorCommand::~TQVNSQLCursorCommand() { FreeTree(); }

// Without ORDER nothing is consumed and the result is false. "ORDER BY T.A DESC, 2" adds two
// items: column A of table T, descending, and a column whose name is the text 2.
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
        if (Token().TokenType == tktDot) {
            // As with table names, the first name proves to be the table only when a dot follows.
            // After the dot a number is no longer accepted.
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
        if (Token().TokenType != tktComma) return true;
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord}))
            RaiseTokenFound(kQVNErrorOrderByAfterComma, "Unexpected token '%s' found at line %d, column %d");
    }
}
