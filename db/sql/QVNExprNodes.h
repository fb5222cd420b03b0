#pragma once
// The expression tree of the SQL engine: the node protocol every kind
// answers (evaluation, type inference, binding to a cursor, an operator or a
// record buffer, aggregation steps and the optimizer's questions), the
// constant, field, comparison, Boolean and arithmetic kinds, and the small
// routines the expression unit shares.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNVariant.h"
#include "db/sql/QVNAlgebra.h"

enum TQVNQuantifier : uint8_t { qUNDEFINED, qALL, qANY };

// The answer of a predicate over a subquery that may be unknown.
enum TQVNTruthValue : uint8_t { tvFalse, tvTrue, tvUnknown };

class TQVNExprNode;
class TQVNExprNodeField;
class TQVNLexer;
class TQVNSQLQueryContext;
class TQVNSQLUnion;
using TQVNExprNodeArray = std::vector<TQVNExprNode*>;

// The text an operator has in messages; "unknown" for those without one.
std::string DataOperatorToText(TQVNDataOperator op);

class TQVNExprNode {
public:
    // Nodes given to a constructor belong to the new node from then on.
    TQVNExprNode(bool caseInsensitive, bool partialKey);
    TQVNExprNode(TQVNDataOperator op, bool caseInsensitive, bool partialKey);
    TQVNExprNode(TQVNDataOperator op, TQVNExprNode* node, bool caseInsensitive, bool partialKey);
    TQVNExprNode(TQVNDataOperator op, TQVNExprNode* node1, TQVNExprNode* node2, bool caseInsensitive,
                 bool partialKey);
    TQVNExprNode(TQVNDataOperator op, TQVNExprNode* node1, TQVNExprNode* node2, TQVNExprNode* node3,
                 bool caseInsensitive, bool partialKey);
    TQVNExprNode(const TQVNExprNode&) = delete;
    TQVNExprNode& operator=(const TQVNExprNode&) = delete;
    virtual ~TQVNExprNode();

    virtual void AdjustConstantTypes();
    // The node's result: Value, valid until the node is evaluated again.
    virtual TQVNVariant* GetDataValue() = 0;
    virtual void ResetSubqueryFieldValues();
    virtual TQVNVariant* GetSubqueryFieldValue(int32_t fieldNo);
    virtual bool IsAggregated();
    virtual bool IsAggregatedCountAll();
    virtual void Init();
    virtual void Accumulate();
    virtual void SetCountAll(int64_t recordCount);
    virtual void AssignAO(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor);
    virtual void AssignCursor(TQVNCursor* cursor, TQVNAO* parentQueryAO, TQVNCursor* parentCursor);
    virtual void AssignCursorBuffer(uint8_t* buffer, bool applyToParentQueryFields);
    // The common type of the children, left to right; 30283 when there is none.
    virtual TQVNAdvancedFieldType GetDataType();
    // The children's sizes summed for a string-typed doADD, doCONCAT or
    // doCAST (EIntOverflow past the 32-bit range), else 0.
    virtual int32_t GetDataSize();
    virtual int32_t GetPrecision();
    virtual bool CanBeAssigned(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor, bool forHavingClause);
    virtual bool CanUseIndex(int32_t indexColumnNo, TQVNSearchCondition conditionSearchOperator,
                             const TQVNIndexDef& indexDef, int32_t sessionID);
    virtual void AddAsIndexScanCondition(TQVNScanSearchConditionArray& scanConditions, const TQVNIndexDef& indexDef,
                                         TQVNBaseExpression* expression);
    virtual void ExtendIndexScanCondition(TQVNScanSearchCondition& scanCondition, const TQVNIndexDef& indexDef,
                                          TQVNBaseExpression* expression);
    virtual bool IsJoinCondition(TQVNAO* ao1, TQVNAO* ao2);
    virtual void ReplacePseudonyms(const TQVNSelectList& selectList);
    // groupFields: the links of groupAO that the GROUP BY list names.
    virtual bool CanBeUsedInGroupBy(const TQVNAO* groupAO, const TQVNIntegerArray& groupFields);

    // Appends a child the node owns from then on.
    void AddChild(TQVNExprNode* node);
    int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
    // A tree of the wrong shape gives EListError, never a read past the list.
    TQVNExprNode* Child(int32_t index) const;

    // A field of this query, or UPPER / LOWER over one.
    static bool CanUseNodeAsField(const TQVNExprNode* node);
    // A constant, or an outer reference, which holds still while a subquery runs.
    static bool CanUseNodeAsConst(const TQVNExprNode* node);

    std::vector<std::unique_ptr<TQVNExprNode>> Children;
    TQVNDataOperator Operator = doUNDEFINED;
    TQVNVariant Value;
    bool FCaseInsensitive;
    bool FPartialKey;

protected:
    // Writes value as the next key column fieldNo of the scan condition and
    // records this node as served by it. value itself is left as it is.
    void AddScanKeyValue(const TQVNVariant& value, TQVNCursor& cursor, TQVNScanSearchCondition& scanCondition,
                         TQVNBaseExpression* expression, int32_t fieldNo);
    // Appends a scan condition over the field's cursor and index keyed by
    // one value.
    void AddKeyedScanCondition(TQVNScanSearchConditionArray& scanConditions, const TQVNIndexDef& indexDef,
                               TQVNBaseExpression* expression, const TQVNExprNodeField& field,
                               TQVNSearchCondition searchCondition, bool partialCompare, const TQVNVariant& key);
};

class TQVNExprNodeConst : public TQVNExprNode {
public:
    TQVNExprNodeConst() : TQVNExprNode(false, false) {}

    TQVNVariant* GetDataValue() override { return &Value; }
    TQVNAdvancedFieldType GetDataType() override;
    // Bytes of 8-bit text, twice the UTF-16 units of wide text, else 0.
    int32_t GetDataSize() override;
    bool CanBeAssigned(TQVNAO*, TQVNAO*, TQVNCursor*, bool) override { return true; }

    // A pattern whose only wildcard is one final '%': a prefix comparison
    // can stand for the LIKE.
    bool IsLikePatternEqualToPartialComparePattern() const;
    // Drops the last character, keeping 8-bit or wide text as it is.
    void TruncateForPartialCompare();
    bool IsUpperCase() const;
    bool IsLowerCase() const;
};

class TQVNExprNodeField : public TQVNExprNode {
public:
    // With a cursor the node binds to it at once.
    TQVNExprNodeField(TQVNCursor* cursor, const std::string& fieldName, const std::string& tableName);

    TQVNVariant* GetDataValue() override;
    void AssignAO(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) override;
    void AssignCursor(TQVNCursor* cursor, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) override;
    void AssignCursorBuffer(uint8_t* buffer, bool applyToParentQueryFields) override;
    TQVNAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return FFieldSize; }
    bool CanBeAssigned(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor, bool forHavingClause) override;
    void ReplacePseudonyms(const TQVNSelectList& selectList) override;
    bool CanBeUsedInGroupBy(const TQVNAO* groupAO, const TQVNIntegerArray& groupFields) override;

    bool TryAssignAO(TQVNAO* aoToAssign);
    bool FindFieldInCursor(TQVNCursor* cursor, int32_t& fieldNo) const;
    void FillItem(TQVNSelectListItem& item) const;
    // A second node for the same column, bound where this one is.
    std::unique_ptr<TQVNExprNodeField> CopyBound() const;

    TQVNCursor* LCursor = nullptr;
    TQVNAO* LAO = nullptr;
    uint8_t* LRecordBuffer = nullptr;
    std::string FTableName;
    std::string FFieldName;
    std::string FFieldNameInAO;
    int32_t FFieldNo = -1;
    int32_t FFieldOffsetInBuffer = 0;
    TQVNAdvancedFieldType FFieldType = aftUnknown;
    TQVNBaseFieldType FBaseFieldType = bftUnknown;
    int32_t FFieldSize = 0;
    int32_t FFieldPrecision = 0;
    bool FGetFromParent = false;
    bool FScanOnlyVisibleFieldsInAO = false;

private:
    // The whole content of a large field of the record, read through the cursor.
    std::string ReadLargeField();
};

// A parenthesised SELECT inside an expression. The node keeps only where
// the query's text starts in the lexer of the whole SQL text and parses it
// afresh whenever it needs it; a query that does not refer to the outer
// query runs once and its result serves the node for its whole life, a
// correlated one runs again at every evaluation with the outer record
// exposed to it.
class TQVNExprNodeSubquery : public TQVNExprNode {
public:
    // The lexer's current token is the query's SELECT; the lexer is left
    // after the query. dataset is the query context of the whole statement.
    TQVNExprNodeSubquery(bool mustHaveOneField, bool mustHaveOneRow, TQVNSQLQueryContext* dataset,
                         TQVNLexer* lexer);
    ~TQVNExprNodeSubquery() override;

    TQVNVariant* GetDataValue() override;
    void ResetSubqueryFieldValues() override;
    TQVNVariant* GetSubqueryFieldValue(int32_t fieldNo) override;
    void AssignAO(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) override;
    void AssignCursor(TQVNCursor* cursor, TQVNAO* parentQueryAO, TQVNCursor* parentCursor) override;
    void AssignCursorBuffer(uint8_t* buffer, bool applyToParentQueryFields) override;
    bool CanBeAssigned(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor, bool forHavingClause) override;
    TQVNAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

    // The predicates' questions. A NULL tested value and a comparison that
    // only NULL rows could decide answer unknown; NULL rows never match.
    virtual bool Exists();
    virtual TQVNTruthValue IsValueIn(const TQVNVariant& value);
    virtual TQVNTruthValue QuantifiedCompare(TQVNDataOperator op, TQVNQuantifier quantifier,
                                             const TQVNVariant& value);

    bool IsCorrelated() const { return FCorrelated; }
    // How many times the query was executed: tests see the kept result.
    int32_t RunCount() const { return FRunCount; }
    // How many times IN searched the result rather than answer from memory.
    int32_t InLookupCount() const { return FInLookupCount; }

    bool FMustHaveOneField = false;
    bool FMustHaveOneRow = false;
    // EXISTS, IN, ANY and ALL ask only which rows the query gives, never in
    // which order.
    bool FRowsAsSet = false;
    TQVNVariant FValue;
    std::vector<std::unique_ptr<TQVNVariant>> FFieldValues;
    TQVNSQLQueryContext* LDataset = nullptr;
    TQVNLexer* LLexer = nullptr;
    TQVNAO* LAO = nullptr;
    TQVNCursor* LCursor = nullptr;
    uint8_t* LCursorRecordBuffer = nullptr;
    std::unique_ptr<TQVNSQLUnion> FSubquery;
    int32_t FCommandNo = 0;
    int32_t FTokenNo = 0;
    const TQVNVariant* LValueToCheck = nullptr;
    TQVNVariant FPriorValueToCheck;
    TQVNTruthValue FPriorResult = tvFalse;
    bool FPriorResultInitalized = false;
    TQVNDataOperator FCompareOperator = doUNDEFINED;
    TQVNQuantifier FCompareQuantifier = qUNDEFINED;
    bool FCorrelated = false;

protected:
    // A node with no query text, for stand-ins that answer by themselves.
    TQVNExprNodeSubquery();

private:
    class TRunFrame;
    // Runs the query when its result is not kept, checks the result's shape
    // and hands the result dataset to read; every failure frees the
    // statement so the next evaluation runs afresh.
    template <class F>
    void Run(F read);
    // The first column of every row, read once for a kept result.
    const std::deque<TQVNVariant>& FirstColumn();
    // Parses the query at its start into a new statement.
    std::unique_ptr<TQVNSQLUnion> ParseStatement();
    // The type and size of the query's first visible column.
    void ComputeTypeAndSize(TQVNAdvancedFieldType& type, int32_t& size);

    std::deque<TQVNVariant> FFirstColumn;
    bool FFirstColumnRead = false;
    int32_t FRunCount = 0;
    int32_t FInLookupCount = 0;
};

class TQVNExprNodeComparison : public TQVNExprNode {
public:
    TQVNExprNodeComparison(TQVNDataOperator op, TQVNExprNode* node1, TQVNExprNode* node2, bool trueFalseNullLogic,
                           bool caseInsensitive, bool partialKey);
    // node2 is the subquery.
    TQVNExprNodeComparison(TQVNDataOperator op, TQVNQuantifier quantifier, TQVNExprNode* node1,
                           TQVNExprNode* node2, bool trueFalseNullLogic, bool caseInsensitive, bool partialKey);

    void AdjustConstantTypes() override;
    TQVNVariant* GetDataValue() override;
    bool CanUseIndex(int32_t indexColumnNo, TQVNSearchCondition conditionSearchOperator,
                     const TQVNIndexDef& indexDef, int32_t sessionID) override;
    void AddAsIndexScanCondition(TQVNScanSearchConditionArray& scanConditions, const TQVNIndexDef& indexDef,
                                 TQVNBaseExpression* expression) override;
    void ExtendIndexScanCondition(TQVNScanSearchCondition& scanCondition, const TQVNIndexDef& indexDef,
                                  TQVNBaseExpression* expression) override;
    bool IsJoinCondition(TQVNAO* ao1, TQVNAO* ao2) override;

    // The column and the constant an index could serve; both nil when the
    // comparison has no such pair.
    void GetFieldAndConstNodes(TQVNExprNodeField*& fieldNode, TQVNExprNode*& constNode);
    static TQVNExprNodeField* GetFieldNode(TQVNExprNode* node);

    bool F3ValueLogic;
    TQVNQuantifier FQuantifier = qUNDEFINED;

private:
    // Set when a wide constant met an 8-bit column but CP932 could not hold
    // it: the comparison then runs in UTF-16, which no index on the column serves.
    bool FWideConstantKept = false;
};

class TQVNExprNodeBoolean : public TQVNExprNode {
public:
    TQVNExprNodeBoolean(bool caseInsensitive, bool partialKey);
    TQVNExprNodeBoolean(TQVNDataOperator op, bool caseInsensitive, bool partialKey, const std::string& escapeStr);
    TQVNExprNodeBoolean(TQVNDataOperator op, TQVNExprNode* node, bool caseInsensitive, bool partialKey);
    TQVNExprNodeBoolean(TQVNDataOperator op, TQVNExprNode* node1, TQVNExprNode* node2, bool caseInsensitive,
                        bool partialKey);
    TQVNExprNodeBoolean(TQVNDataOperator op, TQVNExprNode* node1, TQVNExprNode* node2, TQVNExprNode* node3,
                        bool caseInsensitive, bool partialKey);

    TQVNVariant* GetDataValue() override;
    bool CanUseIndex(int32_t indexColumnNo, TQVNSearchCondition conditionSearchOperator,
                     const TQVNIndexDef& indexDef, int32_t sessionID) override;
    void AddAsIndexScanCondition(TQVNScanSearchConditionArray& scanConditions, const TQVNIndexDef& indexDef,
                                 TQVNBaseExpression* expression) override;
    void ExtendIndexScanCondition(TQVNScanSearchCondition& scanCondition, const TQVNIndexDef& indexDef,
                                  TQVNBaseExpression* expression) override;

    TQVNVariant TempVal{bftLogical};
    std::string EscapeStr;

private:
    void EvaluateAndOr(bool isAnd);
    void EvaluateInList();
    void EvaluateBetween();
    void EvaluateLike();
    // The IS [NOT] NULL operand's column, nil when it is none.
    TQVNExprNodeField* NullTestField() const;
};

class TQVNExprNodeArithmetic : public TQVNExprNode {
public:
    using TQVNExprNode::TQVNExprNode;

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override;
    // Appends the next factor of a product or quotient chain, combined by
    // op: one node holds a whole a * b / c, so no length of chain nests.
    void AddFactor(TQVNDataOperator op, TQVNExprNode* factor);
    // The operator that combines child i (from 1) with the value so far.
    TQVNDataOperator FactorOperator(int32_t i) const {
        return FFactorOperators.empty() ? Operator : FFactorOperators[static_cast<size_t>(i)];
    }

    // Each child's operator, once a chain mixes * and /; empty while every
    // child uses Operator.
    std::vector<TQVNDataOperator> FFactorOperators;

private:
    void EvaluateRound();
    // Stores a double from a math routine: NaN raises EInvalidOp, an
    // infinity EOverflow.
    void StoreMathResult(double result);
    // Stores a whole number that must fit a 32-bit integer (30051 otherwise).
    void StoreWholeNumber(long double value);
};

// Splits Text at ';' from the 1-based position Pos; Item is trimmed of
// blanks and control characters, and Pos moves past the ';'.
void ExtractListItem(std::string_view text, int32_t& pos, std::string& item);
// Trimmed items, ASCII letters upper-cased (CP932 double-byte characters
// stepped over); "a;;b" gives A, an empty item and B.
void SplitSemicolonList(std::vector<std::string>& list, std::string_view text);
// A date, time or timestamp value a result column can hold: a day of the
// years 1 to 9999 (a time alone, a time of one day); anything else raises
// 30509, so that no result holds a value its field cannot read.
void CheckResultDateTimeValue(const TQVNVariant& value);
inline constexpr int32_t kQVNErrorDateTimeOutOfRange = 30509;
// The operator with its operands exchanged; doUNDEFINED for a non-comparison.
TQVNDataOperator MirrorComparisonOperator(TQVNDataOperator op);
// The complementary comparison; doUNDEFINED for a non-comparison.
TQVNDataOperator NegateComparisonOperator(TQVNDataOperator op);
