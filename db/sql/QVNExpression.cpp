/*
 * Builds a tree of expression nodes from key values, filter text or lexer tokens, then binds and
 * evaluates it. Parses put their result in the root node, and evaluation, type and shape queries
 * mostly hand the call on to it; without a root they answer with a neutral value, except where a
 * value or field name is required and an exception is raised. A tree with field references is
 * bound to a cursor or operator before it is evaluated. Constants are adjusted during the parse
 * when a cursor is already set, otherwise after binding. The services class at the end uses the
 * same parse and evaluation to tell a computed default from a constant one.
 */
#include "db/sql/QVNExpression.h"

#include <utility>

#include "db/foundation/QVNException.h"
#include "platform/data/Variant.h"

TQVNAdvancedFieldType SQLNameToAdvancedFieldType(const std::string& Name) {
    std::string upper = Name;
    // Only a to z are changed, so the result does not depend on the locale and other bytes pass
    // through as they are: "varchar" is looked up as "VARCHAR".
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return SQLNameRowToAdvancedFieldType(upper);
}

TQVNExpression::TQVNExpression() = default;

TQVNExpression::TQVNExpression(TQVNExprNode* RootNode) : FRootExprNode(RootNode) {}

TQVNExpression::~TQVNExpression() = default;

// An expression without a root still gives a valid, empty copy; nullptr means only that the tree
// could not be copied. The memo table and the set of extracted nodes are not carried over.
std::unique_ptr<TQVNExpression> TQVNExpression::CloneParsed() const {
    std::unique_ptr<TQVNExprNode> root;
    if (FRootExprNode) {
        root = CloneExprTree(FRootExprNode.get());
        if (!root) return nullptr;
    }
    auto copy = std::make_unique<TQVNExpression>(root.release());
    copy->LLex = LLex;
    // The token is copied by value into the copy's own storage, where its token pointer already
    // points. Taking over the pointer instead would tie the copy to this object or to the lexer.
    copy->FTokenCopy = Token();
    copy->LCursor = LCursor;
    copy->LDataset = LDataset;
    copy->FCaseInsensitive = FCaseInsensitive;
    copy->FPartialKey = FPartialKey;
    copy->F3ValueLogic = F3ValueLogic;
    copy->LQueryContext = LQueryContext;
    return copy;
}

void TQVNExpression::FreeTree() {
    FRootExprNode.reset();
    FExtractedNodes.clear();
}

void TQVNExpression::AdjustRoot() {
    if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// ---- parse entry points ----

void TQVNExpression::ParseForLocate(TQVNCursor* Cursor, const std::string& KeyFields,
                                    const platform::Variant& KeyValues, bool CaseInsensitive, bool PartialKey) {
    // The old tree goes first, so a count mismatch below leaves the expression empty rather than
    // holding the previous condition.
    FreeTree();
    LCursor = Cursor;
    F3ValueLogic = false;
    std::vector<std::string> names;
    SplitSemicolonList(names, KeyFields);
    // The array flag is one bit of the variant's type, so it is masked out. Anything that is no
    // array counts as one value: "A;B" with a single value gives 2 against 1 and raises.
    const bool isArray = (KeyValues.Type() & platform::varArray) != 0;
    const int32_t valueCount = isArray ? static_cast<int32_t>(KeyValues.Items().size()) : 1;
    if (static_cast<int32_t>(names.size()) != valueCount)
        throw EQVNException(kQVNErrorLocateCountMismatch,
                            "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                            {static_cast<int>(names.size()), valueCount});
    std::unique_ptr<TQVNExprNode> root;
    // The AND node is made only for two or more fields. With one field its comparison becomes the
    // root itself, which is the case the else branch in the loop serves.
    if (names.size() > 1) root = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
    for (size_t i = 0; i < names.size(); ++i) {
        const platform::Variant& key = isArray ? KeyValues.Items()[i] : KeyValues;
        auto field = std::make_unique<TQVNExprNodeField>(Cursor, names[i], std::string());
        auto constant = std::make_unique<TQVNExprNodeConst>();
        // Read before the field node is released into the comparison below, after which the local
        // pointer is null.
        const TQVNBaseFieldType fieldType = field->FBaseFieldType;
        // A plain number given for a date or time field is taken as a day count whose fraction is
        // the time of day, so 0.5 means noon. Other keys keep their own variant type.
        const bool serial = key.Type() == platform::varInteger || key.Type() == platform::varDouble;
        if (serial && (fieldType == bftDate || fieldType == bftTime || fieldType == bftDateTime))
            constant->Value.SetAsTDateTime(key.Type() == platform::varInteger ? static_cast<double>(key.AsInt64())
                                                                              : key.AsDouble());
        else
            constant->Value.SetAsVariant(key);
        // The comparison takes over both operands, hence the release calls.
        auto comparison = std::make_unique<TQVNExprNodeComparison>(doEQ, field.release(), constant.release(), false,
                                                                   CaseInsensitive, PartialKey);
        if (root)
            root->AddChild(comparison.release());
        else
            root = std::move(comparison);
    }
    FRootExprNode = std::move(root);
    if (LCursor != nullptr) AdjustRoot();
}

void TQVNExpression::ParseForFilter(TQVNCursor* Cursor, const std::string& FilterText, bool CaseInsensitive,
                                    bool PartialKey) {
    LCursor = Cursor;
    FCaseInsensitive = CaseInsensitive;
    FPartialKey = PartialKey;
    TQVNLexer lexer(AnsiToSQLText(FilterText), nullptr, false);
    if (!lexer.GetNextCommand()) throw EQVNException(kQVNErrorBlankCommand, "Blank SQL command");
    // No dataset is passed; fields resolve through the cursor set above, which must therefore be
    // in place before this call. A null cursor leaves the constants unadjusted until a later
    // binding.
    ParseForBooleanExpression(nullptr, &lexer);
    // A filter is one condition: whatever follows it would be silently
    // ignored, so it is an error.
    bool leftOver = Token().TokenType != tktNone;
    // The next command is fetched only when the first was read to its end, since fetching it moves
    // the lexer on. Its first token goes into the expression's copy, which Token() returns once
    // the parse is over, so the error below names the right text and position.
    if (!leftOver && lexer.GetNextCommand()) {
        lexer.GetCurrentToken(FTokenCopy);
        leftOver = true;
    }
    // The lexer is local to this call, so the pointer to it must be cleared before either way out.
    LLex = nullptr;
    if (leftOver) {
        // The condition parsed so far is dropped, so a caller that catches the error does not go
        // on with half a filter.
        FreeTree();
        throw EQVNException(kQVNErrorBooleanExpressionExpected,
                            "Boolean expression expected, but '%s' found at line %d, column %d",
                            {SQLTextToAnsi(Token().Text), Token().LineNum, Token().ColumnNum});
    }
}

// Builds a single comparison of a field with a value directly, without a lexer. Case-insensitive
// and partial matching are both off, so the value is compared as given.
void TQVNExpression::ParseForIsAnyRecordMatchCondition(TQVNCursor* Cursor, const std::string& FieldName,
                                                       TQVNDataOperator Op, const TQVNVariant& Value) {
    FreeTree();
    LCursor = Cursor;
    F3ValueLogic = false;
    auto field = std::make_unique<TQVNExprNodeField>(Cursor, FieldName, std::string());
    auto constant = std::make_unique<TQVNExprNodeConst>();
    constant->Value.Assign(Value, true);
    FRootExprNode =
        std::make_unique<TQVNExprNodeComparison>(Op, field.release(), constant.release(), false, false, false);
    if (LCursor != nullptr) AdjustRoot();
}

void TQVNExpression::ParseForBooleanExpression(void* Dataset, TQVNLexer* Lexer) {
    FreeTree();
    LDataset = Dataset;
    // The scope must be opened before the first token is read, as it starts the parse on this
    // lexer, and it ends the parse on the error paths too.
    TParseScope parse(*this, Lexer);
    if (!ReadCurrentToken())
        throw EQVNException(kQVNErrorConditionEndFound, "Unexpected end of SQL command found at line %d, column %d",
                            {Token().LineNum, Token().ColumnNum});
    FRootExprNode = ParseSearchCondition();
    if (!FRootExprNode)
        RaiseTokenFound(kQVNErrorBooleanExpressionExpected,
                        "Boolean expression expected, but '%s' found at line %d, column %d");
    // Flattening comes before the adjustment of constants and lets later steps find the conjuncts
    // as direct children of the root.
    MoveAndNodesToRoot();
    if (LCursor != nullptr) AdjustRoot();
}

void TQVNExpression::ParseForValueExpression(void* Dataset, TQVNLexer* Lexer) {
    LDataset = Dataset;
    TParseScope parse(*this, Lexer);
    if (!ReadCurrentToken())
        throw EQVNException(kQVNErrorValueEndFound, "Unexpected end of SQL command found at line %d, column %d",
                            {Token().LineNum, Token().ColumnNum});
    // The old tree is not freed up front as in the condition parse; this assignment replaces it
    // once the new value has been parsed.
    FRootExprNode = ParseValueExpression();
}

void TQVNExpression::ParseForRowSubqueryExpression(void* Dataset, TQVNLexer* Lexer) {
    LDataset = Dataset;
    TParseScope parse(*this, Lexer);
    if (!ReadCurrentToken())
        throw EQVNException(kQVNErrorRowSubqueryEndFound, "Unexpected end of SQL command found at line %d, column %d",
                            {Token().LineNum, Token().ColumnNum});
    FRootExprNode = ParseSubquery(false, false);
}

bool TQVNExpression::ParseForDefaultValueExpression(const std::string& DefaultValue) {
    try {
        TQVNLexer lexer(AnsiToSQLText(DefaultValue), nullptr, true);
        if (!lexer.GetNextCommand()) return false;
        ParseForValueExpression(nullptr, &lexer);
        // All three tests are needed: a value was found, nothing follows it in its command, and
        // the text holds no second command. A text such as "1 2" fails the second test.
        const bool oneValue = FRootExprNode != nullptr && Token().TokenType == tktNone && lexer.NumCommands == 1;
        LLex = nullptr;
        return oneValue;
    } catch (...) {
        // A text that is no expression is a constant default, not an error.
        LLex = nullptr;
        return false;
    }
}

// ---- evaluation ----

// Filters and defaults evaluate here for the storage engine and the cursors:
// what the typed values raise reaches them as an engine error. A date or
// time no field can read is refused here, before a result holds it.
TQVNVariant* TQVNExpression::GetValue(bool TrueFalseNullLogic) {
    if (!FRootExprNode) return nullptr;
    return WithEngineErrors([&] {
        TQVNVariant* value = FRootExprNode->GetDataValue();
        // Unknown becomes false in the variant the root returned, so a filter rejects a row whose
        // condition is null. Callers that must tell null from false pass true.
        if (value->IsNull() && !TrueFalseNullLogic) value->SetAsLogical(false);
        // A filter's Logical answer, at every row, needs no call to learn it is no date.
        if (value->IsDateTimeDataType()) CheckResultDateTimeValue(*value);
        return value;
    });
}

bool TQVNExpression::GetResult() {
    // Checked first because GetValue returns nullptr for an empty expression. The outer wrapper is
    // there for the conversion to Boolean, which runs after GetValue's own wrapper has ended.
    if (!FRootExprNode) throw EQVNException(kQVNErrorExpressionValueIsNull, "Value is Null");
    return WithEngineErrors([&] { return GetValue(false)->AsBoolean(); });
}

void TQVNExpression::ResetSubqueryFieldValues() {
    if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
}

TQVNVariant* TQVNExpression::GetSubqueryFieldValue(int32_t FieldNo) {
    return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(FieldNo) : nullptr;
}

bool TQVNExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TQVNExpression::IsAggregatedCountAll() { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }

void TQVNExpression::Init() {
    if (FRootExprNode) FRootExprNode->Init();
}

void TQVNExpression::SetCountAll(int64_t RecordCount) {
    if (FRootExprNode) FRootExprNode->SetCountAll(RecordCount);
}

// ---- binding ----

void TQVNExpression::AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignAO(AO, ParentQueryAO, ParentCursor);
    // Adjusting follows the binding, because a condition parsed without a cursor has skipped this
    // step so far. The two cursor bindings below keep the same order.
    AdjustRoot();
}

void TQVNExpression::AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursor(Cursor, ParentQueryAO, ParentCursor);
    AdjustRoot();
}

void TQVNExpression::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
    AdjustRoot();
}

TQVNAdvancedFieldType TQVNExpression::GetDataType() {
    return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

int32_t TQVNExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TQVNExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

// ---- shape ----

bool TQVNExpression::IsEmpty() {
    if (!FRootExprNode) return true;
    // Asked at every record: the cheap test first.
    return FRootExprNode->ChildCount() == 0 && NodeOfKind<TQVNExprNodeBoolean>(FRootExprNode.get()) != nullptr;
}

bool TQVNExpression::IsField() const {
    return NodeOfKind<TQVNExprNodeField>(FRootExprNode.get()) != nullptr;
}

// Only the root and its direct children are tested; a field deeper in the tree does not count.
bool TQVNExpression::IsFieldsExpression() const {
    if (!FRootExprNode) return false;
    if (IsField()) return true;
    for (const auto& child : FRootExprNode->Children)
        if (NodeOfKind<TQVNExprNodeField>(child.get()) != nullptr) return true;
    return false;
}

void TQVNExpression::GetFieldInfo(std::string& TableName, std::string& FieldName) const {
    auto* field = NodeOfKind<TQVNExprNodeField>(FRootExprNode.get());
    if (field == nullptr) throw EQVNException(kQVNErrorNodeIsNotField, "Node is not a field");
    TableName = field->FTableName;
    FieldName = field->FFieldName;
}

// Lifts the conjuncts of nested ANDs up to the root, to any depth. AND(AND(a, b), c) becomes
// AND(c, a, b): lifted nodes go to the end, so the order of conjuncts may change.
void TQVNExpression::MoveAndNodesToRoot() {
    if (!FRootExprNode || FRootExprNode->Operator != doAND) return;
    auto& children = FRootExprNode->Children;
    size_t i = 0;
    while (i < children.size()) {
        if (children[i]->Operator != doAND) {
            ++i;
            continue;
        }
        // The node is moved out before the erase so that its children outlive the slot. The index
        // stays put, since the next child has slid into it, and lifted children that are ANDs
        // themselves are reached later in the same loop.
        std::unique_ptr<TQVNExprNode> emptied = std::move(children[i]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& grandChild : emptied->Children) children.push_back(std::move(grandChild));
    }
}

void TQVNExpression::AddNode(TQVNExprNode* Node) {
    // The node belongs to the tree again, so it must no longer be listed as extracted.
    FExtractedNodes.erase(Node);
    if (!FRootExprNode)
        FRootExprNode.reset(Node);
    else
        FRootExprNode->AddChild(Node);
}

void TQVNExpression::AddAndMoveNodesFromExpression(TQVNExpression& Expr) {
    if (!FRootExprNode) {
        FRootExprNode = std::move(Expr.FRootExprNode);
        return;
    }
    // A root that is not a Boolean AND is first wrapped in one, so that both conditions hold
    // together. With a = 1 here and b = 2 AND c = 3 in Expr, the result after flattening is one
    // AND with three children.
    if (!(FRootExprNode->Operator == doAND && NodeOfKind<TQVNExprNodeBoolean>(FRootExprNode.get()) != nullptr)) {
        auto root = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
        root->AddChild(FRootExprNode.release());
        FRootExprNode = std::move(root);
    }
    if (Expr.FRootExprNode) FRootExprNode->AddChild(Expr.FRootExprNode.release());
    MoveAndNodesToRoot();
}

void TQVNExpression::ReplacePseudonyms(const TQVNSelectList& SelectList) {
    if (FRootExprNode) FRootExprNode->ReplacePseudonyms(SelectList);
}

bool TQVNExpression::CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                   bool ForHavingClause) {
    // An empty expression names no fields, so nothing can fail to resolve and the answer is true.
    // The GROUP BY test below treats it the same way.
    return !FRootExprNode || FRootExprNode->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause);
}

bool TQVNExpression::CanBeUsedInGroupBy(const TQVNAO* GroupAO, const TQVNIntegerArray& GroupFields) {
    return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(GroupAO, GroupFields);
}

// ---- services ----

std::unique_ptr<TQVNBaseExpression> TQVNSQLExpressionServices::CreateExpression() {
    return std::make_unique<TQVNExpression>();
}

// Tells a default that must be computed from one that is plain text, by evaluating it and
// comparing the texts. "5" gives 5, the same text, so false; "1+1" gives 2, so true. Values that
// are null or no string are refused at once.
bool TQVNSQLExpressionServices::IsDefaultValueExpression(const TQVNVariant& Value) {
    if (Value.IsNull() || !(Value.IsStringDataType() || Value.IsWideStringDataType())) return false;
    TQVNExpression expr;
    if (!expr.ParseForDefaultValueExpression(SQLTextToAnsi(Value.AsWideString()))) return false;
    // A constant is its own text; an expression (NOW) gives another value.
    // Field references have no value here.
    try {
        // Null logic stays on so that a null result is seen as null and refused; otherwise it
        // would arrive as a logical false and be compared as text.
        TQVNVariant* result = expr.GetValue(true);
        if (result == nullptr || result->IsNull()) return false;
        return result->AsWideString() != Value.AsWideString();
    } catch (...) {
        // An evaluation error, such as from a field with nothing bound to it, means the text is
        // treated as a constant.
        return false;
    }
}
