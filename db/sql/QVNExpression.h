#pragma once
// A parsed SQL expression: owns its node tree, parses conditions and values
// from the lexer's tokens, binds field references and evaluates. The storage
// engine and the cursors reach it through TQVNBaseExpression.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "db/foundation/QVNExpressionServices.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNLexer.h"

inline constexpr int32_t kQVNErrorBooleanExpressionExpected = 30066;
inline constexpr int32_t kQVNErrorTruthWordExpected = 30067;
inline constexpr int32_t kQVNErrorAndOperandExpected = 30069;
inline constexpr int32_t kQVNErrorOrOperandExpected = 30070;
inline constexpr int32_t kQVNErrorExpressionValueIsNull = 30110;
inline constexpr int32_t kQVNErrorLocateCountMismatch = 30112;
inline constexpr int32_t kQVNErrorConditionEndFound = 30118;
inline constexpr int32_t kQVNErrorBlankCommand = 30119;
inline constexpr int32_t kQVNErrorValueEndFound = 30136;
inline constexpr int32_t kQVNErrorNodeIsNotField = 30198;
inline constexpr int32_t kQVNErrorMissingSubqueryParenthesis = 30492;
inline constexpr int32_t kQVNErrorRowSubqueryEndFound = 30497;
inline constexpr int32_t kQVNErrorEscapeLength = 20294;
inline constexpr int32_t kQVNErrorDateStringExpected = 20283;
inline constexpr int32_t kQVNErrorInvalidDate = 20284;
inline constexpr int32_t kQVNErrorTimeStringExpected = 20285;
inline constexpr int32_t kQVNErrorInvalidTime = 20286;
inline constexpr int32_t kQVNErrorTimestampStringExpected = 20287;
inline constexpr int32_t kQVNErrorInvalidTimestamp = 20288;

// How deep parentheses, NOT and nested constructs may go in one command.
inline constexpr int32_t kQVNMaxExpressionNesting = 256;

// The advanced type of the first SQL type-name row whose name equals the
// name upper-cased (ASCII); aftUnknown when none does.
TQVNAdvancedFieldType SQLNameToAdvancedFieldType(const std::string& name);

class TQVNExpression : public TQVNBaseExpression {
public:
    TQVNExpression();
    // Takes ownership of rootNode.
    explicit TQVNExpression(TQVNExprNode* rootNode);
    ~TQVNExpression() override;

    // ---- parse entry points ----
    void ParseForLocate(TQVNCursor* cursor, const std::string& keyFields, const platform::Variant& keyValues,
                        bool caseInsensitive, bool partialKey) override;
    // Anything left after the condition raises 30066: a filter never
    // silently tests less than its text says.
    void ParseForFilter(TQVNCursor* cursor, const std::string& filterText, bool caseInsensitive,
                        bool partialKey) override;
    void ParseForIsAnyRecordMatchCondition(TQVNCursor* cursor, const std::string& fieldName, TQVNDataOperator op,
                                           const TQVNVariant& value) override;
    // Leaves the lexer on the first token after the condition.
    void ParseForBooleanExpression(void* dataset, TQVNLexer* lexer);
    // No value there leaves the expression empty.
    void ParseForValueExpression(void* dataset, TQVNLexer* lexer);
    // A parenthesised query with any number of fields and rows; nothing
    // there leaves the expression empty.
    void ParseForRowSubqueryExpression(void* dataset, TQVNLexer* lexer);
    bool ParseForDefaultValueExpression(const std::string& defaultValue) override;
    // Grammar productions entered on this thread so far; tests watch the
    // work of nested parses with it.
    static int64_t ProductionCount();

    // ---- evaluation ----
    TQVNVariant* GetValue(bool trueFalseNullLogic) override;
    bool GetResult() override;
    void ResetSubqueryFieldValues();
    TQVNVariant* GetSubqueryFieldValue(int32_t fieldNo);
    bool IsAggregated();
    bool IsAggregatedCountAll();
    void Init();
    void Accumulate();
    void SetCountAll(int64_t recordCount);

    // ---- binding ----
    void AssignAO(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor);
    void AssignCursor(TQVNCursor* cursor, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) override;
    void AssignCursorBuffer(uint8_t* buffer, bool applyToParentQueryFields) override;

    TQVNAdvancedFieldType GetDataType();
    int32_t GetDataSize();
    int32_t GetPrecision();

    // ---- shape ----
    bool IsEmpty() override;
    bool IsField() const;
    bool IsFieldsExpression() const;
    void GetFieldInfo(std::string& tableName, std::string& fieldName) const;
    void MoveAndNodesToRoot();
    // Links node in: as the root when there is none, else as the root's
    // last child.
    void AddNode(TQVNExprNode* node) override;
    // expr is left empty.
    void AddAndMoveNodesFromExpression(TQVNExpression& expr);
    void ReplacePseudonyms(const TQVNSelectList& selectList);
    bool CanBeUsedInGroupBy(const TQVNAO* groupAO, const TQVNIntegerArray& groupFields);
    // Every name the expression uses resolves in ao or the enclosing query.
    bool CanBeAssigned(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor, bool forHavingClause);

    // ---- taking the condition apart (QVNExpressionExtraction.cpp) ----
    // Moves each part some operator of the tree under ao can evaluate to the
    // lowest such operator, left input first; nothing goes below an outer
    // join. What no operator took stays here.
    void ApplyFilterParts(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor, bool allowRecurse,
                          bool forHavingClause);
    // Takes the equalities between a column of ao1 and one of ao2 out as key
    // pairs, in written order; answers their number. An ambiguous column
    // raises and leaves the tree as it was. ao1Checked: ao1 joins two
    // operators this condition was taken apart for before, so no column it
    // names is ambiguous in ao1, and only the parts that name a column of
    // ao2 need asking.
    int32_t ExtractJoinConditions(TQVNAO* ao1, TQVNAO* ao2, TQVNFields& fieldList1, TQVNFields& fieldList2,
                                  bool ao1Checked = false);
    // Appends a condition per index and node that can serve it: comparisons
    // and null tests at the root or under ANDs from the root. A BETWEEN of a
    // column and two constants among the root's conjuncts first becomes its
    // two comparisons, so that each bound can serve.
    void CreateIndexScanConditions(TQVNIndexDefs& indexDefs, TQVNScanSearchConditionArray& scanConditions,
                                   int32_t sessionID) override;
    void TryCreateIndexScanConditionsFromNode(TQVNExprNode* node, TQVNIndexDefs& indexDefs,
                                              TQVNScanSearchConditionArray& scanConditions, int32_t sessionID);
    // Adds the next index column's key from the first node that can give it.
    bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition& scanCondition, TQVNIndexDef& indexDef) override;
    bool ExtendMultiFieldIndexConditionFromNode(TQVNExprNode* node, TQVNScanSearchCondition& scanCondition,
                                                TQVNIndexDef& indexDef);
    // Only the root or a child of it can be unlinked; a node the condition
    // names elsewhere stays in the tree and leaves the condition's lists, so
    // giving the nodes back never links one twice.
    void RemoveExtractedNodes(TQVNScanSearchConditionArray& scanConditions, int32_t scanConditionNo,
                              int32_t scanEndConditionNo) override;

    TQVNExprNode* Root() const { return FRootExprNode.get(); }

    TQVNLexer* LLex = nullptr;
    TToken Token;
    TQVNCursor* LCursor = nullptr;
    void* LDataset = nullptr;
    bool FCaseInsensitive = false;
    bool FPartialKey = false;
    bool F3ValueLogic = true;
    bool FInMemory = false;
    std::string FDatabaseName;
    std::string FSessionName;

private:
    using TNodePtr = std::unique_ptr<TQVNExprNode>;
    class TNestingGuard;
    // The built-in functions' routines (QVNExpressionFunctions.cpp).
    friend class TQVNFunctionParser;
    // Where a built-in function may stand decides which ones are tried.
    enum TFunctionGroup : uint8_t { fgPrimary, fgNumeric, fgString, fgDateTime, fgValue };

    void FreeTree();
    void AdjustRoot();
    // Takes node out of the tree when it is the root or a child of it.
    bool UnlinkRootOrChild(TQVNExprNode* node);
    // Replaces each BETWEEN IsSplittableRange accepts among the root's
    // conjuncts by its lower and its upper comparison.
    void SplitRangeConjuncts();

    // ---- the grammar (QVNExpressionGrammar.cpp) ----
    void StartParse(TQVNLexer* lexer);
    int32_t Position() const;
    void Restore(int32_t tokenNo);
    void Next();
    bool IsWord(TReservedWord word) const;
    bool IsOperator(std::u16string_view text) const;
    [[noreturn]] void RaiseAtToken(int32_t code, const std::string& message) const;
    [[noreturn]] void RaiseTokenFound(int32_t code, const std::string& message) const;
    template <class F>
    TNodePtr Memo(int32_t production, F parse);

    TNodePtr ParseSearchCondition();
    TNodePtr ParseBooleanTerm();
    TNodePtr ParseBooleanFactor();
    TNodePtr ParseBooleanTest();
    TNodePtr ParseBooleanPrimary();
    TNodePtr ParseParenthesizedCondition();
    TNodePtr ParsePredicate();
    TNodePtr ParsePredicateAfterOperand(TNodePtr left);
    TNodePtr BuildComparison(TQVNDataOperator op, TNodePtr left, TNodePtr right);
    TNodePtr ParseLike(TNodePtr operand, bool negated);
    TNodePtr ParseInList(TNodePtr operand, bool negated);
    TNodePtr ParseBooleanLiteral();
    TNodePtr ParseRowOperand();
    TNodePtr ParseNullLiteral();
    TNodePtr ParseValueExpression();
    TNodePtr ParseNumericValueExpression();
    TNodePtr ParseTerm();
    TNodePtr ParseFactor();
    TNodePtr ParseNumericPrimary();
    TNodePtr ParsePrimary();
    TNodePtr ParseParenthesizedValue();
    TNodePtr ParseLiteral();
    TNodePtr ParseNumberToken();
    TNodePtr ParseDateTimeLiteral();
    TNodePtr ParseColumnReference();
    TNodePtr ParseSubquery(bool oneField, bool oneRow);
    // Any number of '(' then the query; with requireSelect the attempt
    // fails unless the query starts with SELECT.
    TNodePtr ParseSubqueryAt(bool oneField, bool oneRow, bool requireSelect);
    TNodePtr ParseFunction(TFunctionGroup group);
    TNodePtr ParseStringValueExpression();
    TNodePtr ParseStringPrimary();
    TNodePtr ParseDateTimePrimary();
    TNodePtr ParseDateTimeArithmetic();

    std::unique_ptr<TQVNExprNode> FRootExprNode;
    // Nodes a scan took out of the tree and has not given back yet.
    std::unordered_set<TQVNExprNode*> FExtractedNodes;
    // Productions known to fail at a token of the command being parsed.
    std::unordered_set<int64_t> FFailed;
    struct TParsed {
        int32_t End = 0;
        std::unique_ptr<TQVNExprNode> Tree;
    };
    // Productions that succeeded at a token: where they ended and a copy.
    std::unordered_map<int64_t, TParsed> FSucceeded;
};

// Counts one level of nesting on the command's lexer for its lifetime.
class TQVNExpression::TNestingGuard {
public:
    explicit TNestingGuard(TQVNExpression& expr) : FLexer(expr.LLex) {
        if (FLexer->NestingDepth >= kQVNMaxExpressionNesting)
            expr.RaiseAtToken(kQVNErrorBooleanExpressionExpected, "Expression nested too deeply at line %d, column %d");
        ++FLexer->NestingDepth;
    }
    ~TNestingGuard() { --FLexer->NestingDepth; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
    TQVNLexer* FLexer;
};

class TQVNSQLExpressionServices : public TQVNExpressionServices {
public:
    std::unique_ptr<TQVNBaseExpression> CreateExpression() override;
    bool IsDefaultValueExpression(const TQVNVariant& value) override;
};
