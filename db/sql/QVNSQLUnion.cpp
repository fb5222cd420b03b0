// The query expression: SELECTs combined by UNION, EXCEPT (MINUS) and
// INTERSECT, INTERSECT binding tighter, with the ORDER BY of the whole.
#include "db/sql/QVNSQLUnion.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebraUnion.h"

// ---- the tree ----

void TQVNQueryExprNode::AddNode(TQVNQueryExprType NewType, std::unique_ptr<TQVNQueryExprNode> RightNode, bool AAll,
                                bool ACorresponding, std::unique_ptr<TQVNNameList> ColumnList) {
    auto left = std::make_unique<TQVNQueryExprNode>(std::move(*this));
    Left = std::move(left);
    Right = std::move(RightNode);
    SelectCommand.reset();
    NodeType = NewType;
    CorrespondingFields = std::move(ColumnList);
    All = AAll;
    Corresponding = ACorresponding;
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

TQVNSQLUnion::TQVNSQLUnion(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNSQLCursorCommand(Lexer, Query),
      FStartCommandNo(Lexer->CurrentCommandNo),
      FStartTokenNo(Lexer->GetCurrentTokenNo()) {
    ParseAndKeepToken();
}

TQVNSQLUnion::~TQVNSQLUnion() = default;

void TQVNSQLUnion::SetRowOrderFree() {
    FRowOrderFree = true;
    FRootNode->SetRowOrderFree();
}

std::unique_ptr<TQVNSQLCursorCommand> TQVNSQLUnion::ParseAgain() {
    TLexerPositionGuard position(LLex);
    LLex->CurrentCommandNo = FStartCommandNo;
    LLex->SetCurrentTokenNo(FStartTokenNo);
    auto again = std::make_unique<TQVNSQLUnion>(LLex, LQuery);
    if (FRowOrderFree) again->SetRowOrderFree();
    return again;
}

namespace {

// Whether a value of the parameter's type, parsed again as an operand of
// Parent, builds the same nodes around it: a plain comparison or a BETWEEN.
bool TakesAnyValueOfItsType(const TQVNExprNode* Parent) {
    if (Parent == nullptr) return false;
    if (typeid(*Parent) == typeid(TQVNExprNodeComparison))
        return static_cast<const TQVNExprNodeComparison*>(Parent)->FQuantifier == qUNDEFINED;
    return typeid(*Parent) == typeid(TQVNExprNodeBoolean) &&
           (Parent->Operator == doBETWEEN || Parent->Operator == doNOTBETWEEN);
}

// Notes the parameters' constants of a tree; false when one stands where
// another value might have been parsed into other nodes.
bool NoteParamConstants(TQVNExprNode& Node, const TQVNExprNode* Parent, std::vector<TQVNExprNodeConst*>& Found) {
    if (auto* constant = NodeOfKind<TQVNExprNodeConst>(&Node); constant && constant->ParamTokenNo >= 0) {
        if (!TakesAnyValueOfItsType(Parent)) return false;
        Found.push_back(constant);
    }
    for (const auto& child : Node.Children)
        if (!NoteParamConstants(*child, &Node, Found)) return false;
    return true;
}

}  // namespace

bool TQVNSQLUnion::SameQuerySettings() const {
    return LQuery == nullptr || (LQuery->GetInMemory() == FParsedInMemory &&
                                 LQuery->GetDatabaseName() == FParsedDatabaseName &&
                                 LQuery->GetSessionName() == FParsedSessionName);
}

void TQVNSQLUnion::PrepareToRunAgain() {
    if (FRootNode->NodeType != qetSelect || !OrderByItems.empty() || FRowOrderFree) return;
    const int32_t commandNo = LLex->CurrentCommandNo;
    if (commandNo < 0 || commandNo >= LLex->NumCommands) return;
    std::unique_ptr<TQVNSQLSelect> parsed = FRootNode->SelectCommand->CopyParsed();
    if (!parsed) return;
    std::vector<TQVNExprNodeConst*> constants;
    if (parsed->SearchCondition && parsed->SearchCondition->Root() &&
        !NoteParamConstants(*parsed->SearchCondition->Root(), nullptr, constants))
        return;
    for (const auto& item : parsed->SelectList)
        if (item->ValueExpr && item->ValueExpr->Root() &&
            !NoteParamConstants(*item->ValueExpr->Root(), nullptr, constants))
            return;
    // Every parameter of the text must be one of them, each once, holding
    // its value as taken over: a parameter elsewhere (a table name, TOP)
    // was taken by the parse itself.
    const std::vector<TToken>& tokens = LLex->Commands[static_cast<size_t>(commandNo)].Tokens;
    const auto params = std::count_if(tokens.begin(), tokens.end(),
                                      [](const TToken& token) { return token.TokenType == tktParameter; });
    if (params != static_cast<std::ptrdiff_t>(constants.size())) return;
    std::vector<TParamConstant> noted;
    std::vector<bool> seen(tokens.size(), false);
    for (TQVNExprNodeConst* constant : constants) {
        const auto no = static_cast<size_t>(constant->ParamTokenNo);
        if (no >= tokens.size() || seen[no] || tokens[no].TokenType != tktParameter) return;
        seen[no] = true;
        const TQVNVariant* value = tokens[no].ParamValue;
        if (value == nullptr || value->IsNull() || value->DataType() == bftLogical) return;
        TQVNVariant again(bftUnknown);
        again.Assign(*value, true);
        if (!SameVariant(again, constant->Value)) return;
        noted.push_back({constant, value->DataType()});
    }
    // A lookup of one base table, its columns as they are, may learn to run
    // without its tree (see TQVNLookupPlan); the tree's run decides.
    const bool lookup = parsed->FromTablesCount() == 1 && parsed->FromTables[0]->TableType == attTable &&
                        parsed->FromTables[0]->DatabaseName.empty() && !parsed->Distinct &&
                        parsed->TopRowCount < 0 && parsed->FirstRowNo < 0 && parsed->GroupByFields.Items.empty() &&
                        !parsed->HavingCondition && IntoTable.empty() && parsed->SearchCondition &&
                        std::none_of(parsed->SelectList.begin(), parsed->SelectList.end(),
                                     [](const auto& item) { return item->IsExpression; });
    if (lookup) EnableLookup();
    FParsed = std::move(parsed);
    FParamConstants = std::move(noted);
    if (LQuery != nullptr) {
        FParsedInMemory = LQuery->GetInMemory();
        FParsedDatabaseName = LQuery->GetDatabaseName();
        FParsedSessionName = LQuery->GetSessionName();
    }
}

bool TQVNSQLUnion::RunAgain(TQVNLexer& Lexer) {
    if (!FParsed || &Lexer != LLex || Lexer.CurrentCommandNo != FStartCommandNo || Lexer.CurrentCommandNo < 0 ||
        Lexer.CurrentCommandNo >= Lexer.NumCommands || !SameQuerySettings())
        return false;
    const std::vector<TToken>& tokens = Lexer.Commands[static_cast<size_t>(Lexer.CurrentCommandNo)].Tokens;
    for (const TParamConstant& param : FParamConstants) {
        const auto no = static_cast<size_t>(param.Node->ParamTokenNo);
        if (no >= tokens.size()) return false;
        const TQVNVariant* value = tokens[no].ParamValue;
        if (value == nullptr || value->IsNull() || value->DataType() != param.Type) return false;
    }
    for (const TParamConstant& param : FParamConstants)
        param.Node->Value.Assign(*tokens[static_cast<size_t>(param.Node->ParamTokenNo)].ParamValue, true);
    // A lookup the last run learnt reads without a tree: the copy is made
    // only when the run needs the tree after all.
    FCopyPending = ArmLookup(tokens);
    return FCopyPending || CopyParsedAgain();
}

bool TQVNSQLUnion::CopyParsedAgain() {
    FCopyPending = false;
    // The last run's copy, its tree gone first, is made a copy again in
    // place rather than built anew.
    FreeTree();
    std::unique_ptr<TQVNSQLSelect>& select = FRootNode->SelectCommand;
    if (select && select->RefillFromParsed(*FParsed)) return true;
    select = FParsed->CopyParsed();
    return select != nullptr;
}

void TQVNSQLUnion::ReadyForTree() {
    if (FCopyPending && !CopyParsedAgain())
        throw EQVNException(kQVNErrorStatementNotAvailable, "SQL token expected, but '%s' found at line %d, column %d",
                            {std::string("SELECT"), 0, 0});
}

void TQVNSQLUnion::Parse() {
    // Every query counts one level, so subqueries nested in FROM items and
    // expressions share the expression grammar's limit.
    GetCurrentToken();
    TQVNSQLNestingGuard guard(LLex, Token());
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

void TQVNSQLUnion::ParseSetOperation(TQVNQueryExprNode& Node, TQVNQueryExprType Type, bool IntersectTerm) {
    FOperandLevels.push_back(std::make_unique<TQVNSQLNestingGuard>(LLex, Token()));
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
            if (Token().TokenType != tktLeftParenthesis) RaiseTokenExpected(kQVNErrorCorrespondingParenthesis, "(");
            GetNextToken();
            // An empty list parses, so that the operator can name it.
            if (Token().TokenType == tktRightParenthesis)
                columns = std::make_unique<TQVNNameList>();
            else
                ParseColumnNameList(columns);
            if (Token().TokenType == tktRightParenthesis) GetNextToken();
        }
    }
    std::unique_ptr<TQVNQueryExprNode> right = IntersectTerm ? ParsePrimary() : ParseIntersectTerm();
    Node.AddNode(Type, std::move(right), all, corresponding, std::move(columns));
}

std::unique_ptr<TQVNQueryExprNode> TQVNSQLUnion::ParsePrimary() {
    if (Token().TokenType == tktLeftParenthesis) {
        TQVNSQLNestingGuard guard(LLex, Token());
        GetNextToken();
        std::unique_ptr<TQVNQueryExprNode> inner = ParseQueryExpression();
        if (Token().TokenType == tktRightParenthesis) GetNextToken();
        return inner;
    }
    if (!IsWord(rwSELECT)) RaiseTokenExpected(kQVNErrorQueryOperandExpected, "SELECT");
    auto leaf = std::make_unique<TQVNQueryExprNode>();
    leaf->SelectCommand = std::make_unique<TQVNSQLSelect>(LLex, LQuery);
    GetCurrentToken();
    return leaf;
}

bool TQVNSQLUnion::AllConditionsApplied() { return FRootNode->AllConditionsApplied(); }

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildNodeAO(TQVNQueryExprNode& Node, bool RequestLive, TQVNAO* ParentQueryAO,
                                                  TQVNCursor* ParentCursor, bool AllowNotAppliedConditions) {
    if (Node.NodeType == qetSelect)
        return Node.SelectCommand->BuildAOTree(ResultDataset, RequestLive, ParentQueryAO, ParentCursor,
                                               AllowNotAppliedConditions);
    // Operands over one table stay table operators and feed the set
    // operator directly.
    std::unique_ptr<TQVNAO> left =
        BuildNodeAO(*Node.Left, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
    std::unique_ptr<TQVNAO> right =
        BuildNodeAO(*Node.Right, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
    TQVNUnionType kind = autUnion;
    if (Node.NodeType == qetIntersect)
        kind = autIntersect;
    else if (Node.NodeType == qetExcept)
        kind = autExcept;
    TQVNFields fields;
    if (Node.CorrespondingFields)
        for (const std::string& name : *Node.CorrespondingFields) {
            TQVNSelectListItem item;
            item.FieldName = name;
            fields.Append(item);
        }
    return std::make_unique<TQVNAOUnion>(std::move(left), std::move(right), kind, ParentQueryAO, ParentCursor,
                                         Node.Corresponding, !Node.All,
                                         Node.CorrespondingFields ? &fields : nullptr);
}

std::unique_ptr<TQVNAO> TQVNSQLUnion::BuildAOTree(TQVNSQLQueryContext* Query, bool RequestLive,
                                                  TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                                  bool AllowNotAppliedConditions) {
    ResultDataset = Query;
    std::unique_ptr<TQVNAO> root =
        BuildNodeAO(*FRootNode, RequestLive, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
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
