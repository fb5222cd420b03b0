// The query expression: SELECTs combined by UNION, EXCEPT (MINUS) and
// INTERSECT, INTERSECT binding tighter, with the ORDER BY of the whole.
#include "db/sql/QVNSQLUnion.h"

#include <utility>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebraUnion.h"

// ---- the tree ----

void TQVNQueryExprNode::AddNode(TQVNQueryExprType newType, std::unique_ptr<TQVNQueryExprNode> rightNode, bool all,
                                bool corresponding, std::unique_ptr<TQVNNameList> columnList) {
    auto left = std::make_unique<TQVNQueryExprNode>(std::move(*this));
    Left = std::move(left);
    Right = std::move(rightNode);
    SelectCommand.reset();
    NodeType = newType;
    CorrespondingFields = std::move(columnList);
    All = all;
    Corresponding = corresponding;
}

bool TQVNQueryExprNode::AllConditionsApplied() {
    if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
    return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

bool TQVNQueryExprNode::HasInto() const {
    if (NodeType == qetSelect) return !SelectCommand->IntoTable.empty();
    return Left->HasInto() || Right->HasInto();
}

void TQVNQueryExprNode::SetRowOrderFree() {
    if (NodeType == qetSelect) {
        SelectCommand->FRowOrderFree = true;
        return;
    }
    Left->SetRowOrderFree();
    Right->SetRowOrderFree();
}

// ---- the statement ----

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
    // An ORDER BY written after the last SELECT sorts the whole result.
    if (OrderByItems.empty() && FRootNode->NodeType != qetSelect && FRootNode->Right->NodeType == qetSelect)
        OrderByItems = std::move(FRootNode->Right->SelectCommand->OrderByItems);
    if (FRootNode->NodeType == qetSelect) {
        const TQVNSQLSelect& select = *FRootNode->SelectCommand;
        IntoTable = select.IntoTable;
        IntoDatabase = select.IntoDatabase;
        IntoMemory = select.IntoMemory;
        IntoImmediate = select.IntoImmediate;
    } else if (FRootNode->HasInto()) {
        throw EQVNException(kQVNErrorUnionInto,
                            "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
                            "union select ...) instead");
    }
}

std::unique_ptr<TQVNQueryExprNode> TQVNSQLUnion::ParseQueryExpression() {
    // The levels this expression adds are released when it is complete.
    const size_t levels = FOperandLevels.size();
    std::unique_ptr<TQVNQueryExprNode> node = ParseIntersectTerm();
    while (true) {
        if (IsWord(rwUNION))
            ParseSetOperation(*node, qetUnion, false);
        else if (IsWord(rwEXCEPT) || IsWord(rwMINUS))
            ParseSetOperation(*node, qetExcept, false);
        else
            break;
    }
    FOperandLevels.resize(levels);
    return node;
}

std::unique_ptr<TQVNQueryExprNode> TQVNSQLUnion::ParseIntersectTerm() {
    std::unique_ptr<TQVNQueryExprNode> node = ParsePrimary();
    while (IsWord(rwINTERSECT)) ParseSetOperation(*node, qetIntersect, true);
    return node;
}

void TQVNSQLUnion::ParseSetOperation(TQVNQueryExprNode& node, TQVNQueryExprType type, bool intersectTerm) {
    FOperandLevels.push_back(std::make_unique<TQVNSQLNestingGuard>(LLex, Token));
    GetNextToken();
    bool all = false;
    if (IsWord(rwALL)) {
        all = true;
        GetNextToken();
    }
    bool corresponding = false;
    std::unique_ptr<TQVNNameList> columns;
    if (IsWord(rwCORRESPONDING)) {
        corresponding = true;
        GetNextToken();
        if (IsWord(rwBY)) {
            GetNextToken();
            if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(kQVNErrorCorrespondingParenthesis, "(");
            GetNextToken();
            // An empty list parses, so that the operator can name it.
            if (Token.TokenType == tktRightParenthesis)
                columns = std::make_unique<TQVNNameList>();
            else
                ParseColumnNameList(columns);
            if (Token.TokenType == tktRightParenthesis) GetNextToken();
        }
    }
    std::unique_ptr<TQVNQueryExprNode> right = intersectTerm ? ParsePrimary() : ParseIntersectTerm();
    node.AddNode(type, std::move(right), all, corresponding, std::move(columns));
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

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildNodeAO(TQVNQueryExprNode& node, bool requestLive, TQVNAO* parentQueryAO,
                                                  TQVNCursor* parentCursor, bool allowNotAppliedConditions) {
    if (node.NodeType == qetSelect)
        return node.SelectCommand->BuildAOTree(ResultDataset, requestLive, parentQueryAO, parentCursor,
                                               allowNotAppliedConditions);
    // Operands over one table stay table operators and feed the set
    // operator directly.
    std::unique_ptr<TQVNAO> left =
        BuildNodeAO(*node.Left, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
    std::unique_ptr<TQVNAO> right =
        BuildNodeAO(*node.Right, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
    TQVNUnionType kind = autUnion;
    if (node.NodeType == qetIntersect)
        kind = autIntersect;
    else if (node.NodeType == qetExcept)
        kind = autExcept;
    TQVNFields fields;
    if (node.CorrespondingFields)
        for (const std::string& name : *node.CorrespondingFields) {
            TQVNSelectListItem item;
            item.FieldName = name;
            fields.Append(item);
        }
    return std::make_unique<TQVNAOUnion>(std::move(left), std::move(right), kind, parentQueryAO, parentCursor,
                                         node.Corresponding, !node.All,
                                         node.CorrespondingFields ? &fields : nullptr);
}

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildAOTree(TQVNSQLQueryContext* query, bool requestLive,
                                                  TQVNAO* parentQueryAO, TQVNCursor* parentCursor,
                                                  bool allowNotAppliedConditions) {
    ResultDataset = query;
    std::unique_ptr<TQVNAO> root =
        BuildNodeAO(*FRootNode, requestLive, parentQueryAO, parentCursor, allowNotAppliedConditions);
    if (FRootNode->NodeType == qetSelect || OrderByItems.empty()) {
        ApplyOrderBy(root.get());
        return root;
    }
    // Column numbers in the ORDER BY count the set operation's columns; the
    // list lasts only while they are resolved, so that an enclosing SELECT
    // still applies its own select list.
    for (int32_t i = 0; i < root->FFieldCount; ++i) root->FResultFieldsOrder.Append(i);
    ApplyOrderBy(root.get());
    root->FResultFieldsOrder.SetSize(0);
    return root;
}
