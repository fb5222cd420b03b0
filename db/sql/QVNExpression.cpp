#include "db/sql/QVNExpression.h"

#include <utility>

#include "db/foundation/QVNException.h"
#include "platform/data/Variant.h"

TQVNAdvancedFieldType SQLNameToAdvancedFieldType(const std::string& name) {
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return SQLNameRowToAdvancedFieldType(upper);
}

TQVNExpression::TQVNExpression() = default;

TQVNExpression::TQVNExpression(TQVNExprNode* rootNode) : FRootExprNode(rootNode) {}

TQVNExpression::~TQVNExpression() = default;

void TQVNExpression::FreeTree() {
    FRootExprNode.reset();
    FExtractedNodes.clear();
}

void TQVNExpression::AdjustRoot() {
    if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// ---- parse entry points ----

void TQVNExpression::ParseForLocate(TQVNCursor* cursor, const std::string& keyFields,
                                    const platform::Variant& keyValues, bool caseInsensitive, bool partialKey) {
    FreeTree();
    LCursor = cursor;
    F3ValueLogic = false;
    std::vector<std::string> names;
    SplitSemicolonList(names, keyFields);
    const bool isArray = (keyValues.Type() & platform::varArray) != 0;
    const int32_t valueCount = isArray ? static_cast<int32_t>(keyValues.Items().size()) : 1;
    if (static_cast<int32_t>(names.size()) != valueCount)
        throw EQVNException(kQVNErrorLocateCountMismatch,
                            "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                            {static_cast<int>(names.size()), valueCount});
    std::unique_ptr<TQVNExprNode> root;
    if (names.size() > 1) root = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
    for (size_t i = 0; i < names.size(); ++i) {
        const platform::Variant& key = isArray ? keyValues.Items()[i] : keyValues;
        auto field = std::make_unique<TQVNExprNodeField>(cursor, names[i], std::string());
        auto constant = std::make_unique<TQVNExprNodeConst>();
        const TQVNBaseFieldType fieldType = field->FBaseFieldType;
        const bool serial = key.Type() == platform::varInteger || key.Type() == platform::varDouble;
        if (serial && (fieldType == bftDate || fieldType == bftTime || fieldType == bftDateTime))
            constant->Value.SetAsTDateTime(key.Type() == platform::varInteger ? static_cast<double>(key.AsInt64())
                                                                              : key.AsDouble());
        else
            constant->Value.SetAsVariant(key);
        auto comparison = std::make_unique<TQVNExprNodeComparison>(doEQ, field.release(), constant.release(), false,
                                                                   caseInsensitive, partialKey);
        if (root)
            root->AddChild(comparison.release());
        else
            root = std::move(comparison);
    }
    FRootExprNode = std::move(root);
    if (LCursor != nullptr) AdjustRoot();
}

void TQVNExpression::ParseForFilter(TQVNCursor* cursor, const std::string& filterText, bool caseInsensitive,
                                    bool partialKey) {
    LCursor = cursor;
    FCaseInsensitive = caseInsensitive;
    FPartialKey = partialKey;
    TQVNLexer lexer(AnsiToSQLText(filterText), nullptr, false);
    if (!lexer.GetNextCommand()) throw EQVNException(kQVNErrorBlankCommand, "Blank SQL command");
    ParseForBooleanExpression(nullptr, &lexer);
    // A filter is one condition: whatever follows it would be silently
    // ignored, so it is an error.
    bool leftOver = Token.TokenType != tktNone;
    if (!leftOver && lexer.GetNextCommand()) {
        lexer.GetCurrentToken(Token);
        leftOver = true;
    }
    LLex = nullptr;
    if (leftOver) {
        FreeTree();
        throw EQVNException(kQVNErrorBooleanExpressionExpected,
                            "Boolean expression expected, but '%s' found at line %d, column %d",
                            {SQLTextToAnsi(Token.Text), Token.LineNum, Token.ColumnNum});
    }
}

void TQVNExpression::ParseForIsAnyRecordMatchCondition(TQVNCursor* cursor, const std::string& fieldName,
                                                       TQVNDataOperator op, const TQVNVariant& value) {
    FreeTree();
    LCursor = cursor;
    F3ValueLogic = false;
    auto field = std::make_unique<TQVNExprNodeField>(cursor, fieldName, std::string());
    auto constant = std::make_unique<TQVNExprNodeConst>();
    constant->Value.Assign(value, true);
    FRootExprNode =
        std::make_unique<TQVNExprNodeComparison>(op, field.release(), constant.release(), false, false, false);
    if (LCursor != nullptr) AdjustRoot();
}

void TQVNExpression::ParseForBooleanExpression(void* dataset, TQVNLexer* lexer) {
    FreeTree();
    LDataset = dataset;
    StartParse(lexer);
    if (!LLex->GetCurrentToken(Token))
        throw EQVNException(kQVNErrorConditionEndFound, "Unexpected end of SQL command found at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
    FRootExprNode = ParseSearchCondition();
    if (!FRootExprNode)
        RaiseTokenFound(kQVNErrorBooleanExpressionExpected,
                        "Boolean expression expected, but '%s' found at line %d, column %d");
    MoveAndNodesToRoot();
    if (LCursor != nullptr) AdjustRoot();
}

void TQVNExpression::ParseForValueExpression(void* dataset, TQVNLexer* lexer) {
    LDataset = dataset;
    StartParse(lexer);
    if (!LLex->GetCurrentToken(Token))
        throw EQVNException(kQVNErrorValueEndFound, "Unexpected end of SQL command found at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
    FRootExprNode = ParseValueExpression();
}

void TQVNExpression::ParseForRowSubqueryExpression(void* dataset, TQVNLexer* lexer) {
    LDataset = dataset;
    StartParse(lexer);
    if (!LLex->GetCurrentToken(Token))
        throw EQVNException(kQVNErrorRowSubqueryEndFound, "Unexpected end of SQL command found at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
    FRootExprNode = ParseSubquery(false, false);
}

bool TQVNExpression::ParseForDefaultValueExpression(const std::string& defaultValue) {
    try {
        TQVNLexer lexer(AnsiToSQLText(defaultValue), nullptr, true);
        if (!lexer.GetNextCommand()) return false;
        ParseForValueExpression(nullptr, &lexer);
        const bool oneValue = FRootExprNode != nullptr && Token.TokenType == tktNone && lexer.NumCommands == 1;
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
TQVNVariant* TQVNExpression::GetValue(bool trueFalseNullLogic) {
    if (!FRootExprNode) return nullptr;
    return WithEngineErrors([&] {
        TQVNVariant* value = FRootExprNode->GetDataValue();
        if (value->IsNull() && !trueFalseNullLogic) value->SetAsLogical(false);
        CheckResultDateTimeValue(*value);
        return value;
    });
}

bool TQVNExpression::GetResult() {
    if (!FRootExprNode) throw EQVNException(kQVNErrorExpressionValueIsNull, "Value is Null");
    return WithEngineErrors([&] { return GetValue(false)->AsBoolean(); });
}

void TQVNExpression::ResetSubqueryFieldValues() {
    if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
}

TQVNVariant* TQVNExpression::GetSubqueryFieldValue(int32_t fieldNo) {
    return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(fieldNo) : nullptr;
}

bool TQVNExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TQVNExpression::IsAggregatedCountAll() { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }

void TQVNExpression::Init() {
    if (FRootExprNode) FRootExprNode->Init();
}

void TQVNExpression::Accumulate() {
    if (FRootExprNode) FRootExprNode->Accumulate();
}

void TQVNExpression::SetCountAll(int64_t recordCount) {
    if (FRootExprNode) FRootExprNode->SetCountAll(recordCount);
}

// ---- binding ----

void TQVNExpression::AssignAO(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignAO(ao, parentQueryAO, parentCursor);
    AdjustRoot();
}

void TQVNExpression::AssignCursor(TQVNCursor* cursor, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursor(cursor, parentQueryAO, parentCursor);
    AdjustRoot();
}

void TQVNExpression::AssignCursorBuffer(uint8_t* buffer, bool applyToParentQueryFields) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursorBuffer(buffer, applyToParentQueryFields);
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
    return dynamic_cast<TQVNExprNodeBoolean*>(FRootExprNode.get()) != nullptr && FRootExprNode->ChildCount() == 0;
}

bool TQVNExpression::IsField() const {
    return dynamic_cast<TQVNExprNodeField*>(FRootExprNode.get()) != nullptr;
}

bool TQVNExpression::IsFieldsExpression() const {
    if (!FRootExprNode) return false;
    if (IsField()) return true;
    for (const auto& child : FRootExprNode->Children)
        if (dynamic_cast<TQVNExprNodeField*>(child.get()) != nullptr) return true;
    return false;
}

void TQVNExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
    auto* field = dynamic_cast<TQVNExprNodeField*>(FRootExprNode.get());
    if (field == nullptr) throw EQVNException(kQVNErrorNodeIsNotField, "Node is not a field");
    tableName = field->FTableName;
    fieldName = field->FFieldName;
}

void TQVNExpression::MoveAndNodesToRoot() {
    if (!FRootExprNode || FRootExprNode->Operator != doAND) return;
    auto& children = FRootExprNode->Children;
    size_t i = 0;
    while (i < children.size()) {
        if (children[i]->Operator != doAND) {
            ++i;
            continue;
        }
        std::unique_ptr<TQVNExprNode> emptied = std::move(children[i]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& grandChild : emptied->Children) children.push_back(std::move(grandChild));
    }
}

void TQVNExpression::AddNode(TQVNExprNode* node) {
    FExtractedNodes.erase(node);
    if (!FRootExprNode)
        FRootExprNode.reset(node);
    else
        FRootExprNode->AddChild(node);
}

void TQVNExpression::AddAndMoveNodesFromExpression(TQVNExpression& expr) {
    if (!FRootExprNode) {
        FRootExprNode = std::move(expr.FRootExprNode);
        return;
    }
    if (!(FRootExprNode->Operator == doAND && dynamic_cast<TQVNExprNodeBoolean*>(FRootExprNode.get()) != nullptr)) {
        auto root = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
        root->AddChild(FRootExprNode.release());
        FRootExprNode = std::move(root);
    }
    if (expr.FRootExprNode) FRootExprNode->AddChild(expr.FRootExprNode.release());
    MoveAndNodesToRoot();
}

void TQVNExpression::ReplacePseudonyms(const TQVNSelectList& selectList) {
    if (FRootExprNode) FRootExprNode->ReplacePseudonyms(selectList);
}

bool TQVNExpression::CanBeAssigned(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor,
                                   bool forHavingClause) {
    return !FRootExprNode || FRootExprNode->CanBeAssigned(ao, parentQueryAO, parentCursor, forHavingClause);
}

bool TQVNExpression::CanBeUsedInGroupBy(const TQVNAO* groupAO, const TQVNIntegerArray& groupFields) {
    return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(groupAO, groupFields);
}

// ---- services ----

std::unique_ptr<TQVNBaseExpression> TQVNSQLExpressionServices::CreateExpression() {
    return std::make_unique<TQVNExpression>();
}

bool TQVNSQLExpressionServices::IsDefaultValueExpression(const TQVNVariant& value) {
    if (value.IsNull() || !(value.IsStringDataType() || value.IsWideStringDataType())) return false;
    TQVNExpression expr;
    if (!expr.ParseForDefaultValueExpression(SQLTextToAnsi(value.AsWideString()))) return false;
    // A constant is its own text; an expression (NOW) gives another value.
    // Field references have no value here.
    try {
        TQVNVariant* result = expr.GetValue(true);
        if (result == nullptr || result->IsNull()) return false;
        return result->AsWideString() != value.AsWideString();
    } catch (...) {
        return false;
    }
}
