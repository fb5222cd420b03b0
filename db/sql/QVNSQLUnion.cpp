#include "db/sql/QVNSQLUnion.h"

#include "db/foundation/QVNException.h"

bool TQVNQueryExprNode::AllConditionsApplied() {
    if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
    return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

bool TQVNQueryExprNode::HasInto() const {
    if (NodeType == qetSelect) return !SelectCommand->IntoTable.empty();
    return Left->HasInto() || Right->HasInto();
}

TQVNSQLUnion::TQVNSQLUnion(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLCursorCommand(lexer, query) {
    Parse();
}

TQVNSQLUnion::~TQVNSQLUnion() = default;

void TQVNSQLUnion::Parse() {
    // Every query counts one level, so subqueries nested in FROM items and
    // expressions share the expression grammar's limit.
    GetCurrentToken();
    TQVNSQLNestingGuard guard(LLex, Token);
    FRootNode = ParseQueryExpression();
    ParseOrderBy();
    if (FRootNode->NodeType == qetSelect) {
        const TQVNSQLSelect& select = *FRootNode->SelectCommand;
        IntoTable = select.IntoTable;
        IntoDatabase = select.IntoDatabase;
        IntoMemory = select.IntoMemory;
        IntoImmediate = select.IntoImmediate;
    }
}

std::unique_ptr<TQVNQueryExprNode> TQVNSQLUnion::ParseQueryExpression() {
    std::unique_ptr<TQVNQueryExprNode> node = ParsePrimary();
    // The set operations are not available yet: refuse them rather than
    // run the first operand alone.
    for (TReservedWord word : {rwUNION, rwEXCEPT, rwMINUS, rwINTERSECT})
        if (IsWord(word))
            RaiseTokenFound(kQVNErrorStatementNotAvailable, "SQL token expected, but '%s' found at line %d, column %d");
    return node;
}

std::unique_ptr<TQVNQueryExprNode> TQVNSQLUnion::ParsePrimary() {
    if (Token.TokenType == tktLeftParenthesis) {
        TQVNSQLNestingGuard guard(LLex, Token);
        GetNextToken();
        std::unique_ptr<TQVNQueryExprNode> inner = ParseQueryExpression();
        if (Token.TokenType == tktRightParenthesis) GetNextToken();
        return inner;
    }
    if (!IsWord(rwSELECT)) RaiseTokenExpected(kQVNErrorQueryOperandExpected, "SELECT");
    auto leaf = std::make_unique<TQVNQueryExprNode>();
    leaf->SelectCommand = std::make_unique<TQVNSQLSelect>(LLex, LQuery);
    GetCurrentToken();
    return leaf;
}

bool TQVNSQLUnion::AllConditionsApplied() { return FRootNode->AllConditionsApplied(); }

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildAOTree(TQVNSQLQueryContext* query, bool requestLive,
                                                  TQVNAO* parentQueryAO, TQVNCursor* parentCursor,
                                                  bool allowNotAppliedConditions) {
    ResultDataset = query;
    return FRootNode->SelectCommand->BuildAOTree(ResultDataset, requestLive, parentQueryAO, parentCursor,
                                                 allowNotAppliedConditions);
}
