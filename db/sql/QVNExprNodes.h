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
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNUtils.h"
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
std::string DataOperatorToText(TQVNDataOperator Op);

// Whether expressions take the steps they can in registers: chains of + and
// * and running sums of numbers (TQVNRunningNumber). On by default; tests
// turn it off to compare with the typed values' way.
bool& QVNEvaluationShortcuts();

// One input row while a grouping operator's aggregates take it: the column
// reads inside find each input's active record once for the row instead of
// once per column. Only the innermost row is served: once a nested one
// (a subquery's grouping inside an argument) ends, the outer row's reads
// go back to asking their dataset.
class TQVNAccumulatedRowScope {
public:
    TQVNAccumulatedRowScope();
    ~TQVNAccumulatedRowScope();
    TQVNAccumulatedRowScope(const TQVNAccumulatedRowScope&) = delete;
    TQVNAccumulatedRowScope& operator=(const TQVNAccumulatedRowScope&) = delete;
};

// The children of a node, each owned. Nearly every node has one or two:
// those stay inside the node, so that building and freeing a tree costs no
// heap call for them; a longer list takes a block of the thread's kept node
// blocks. The slots past the last child are empty.
class TQVNExprChildren {
public:
    using value_type = std::unique_ptr<TQVNExprNode>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    TQVNExprChildren() = default;
    TQVNExprChildren(const TQVNExprChildren&) = delete;
    TQVNExprChildren& operator=(const TQVNExprChildren&) = delete;
    // Inline: most nodes freed are leaves.
    ~TQVNExprChildren() {
        if (FSize != 0 || FData != FInline) FreeAll();
    }
    // The children become Other's, in order (the present ones are freed);
    // Other is left empty.
    TQVNExprChildren& operator=(std::vector<value_type>&& Other);

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    value_type& operator[](size_t Index) { return FData[Index]; }
    const value_type& operator[](size_t Index) const { return FData[Index]; }
    iterator begin() { return FData; }
    iterator end() { return FData + FSize; }
    const_iterator begin() const { return FData; }
    const_iterator end() const { return FData + FSize; }
    value_type& back() { return FData[FSize - 1]; }
    const value_type& back() const { return FData[FSize - 1]; }

    void reserve(size_t Count) {
        if (Count > FCapacity) Grow(Count);
    }
    void push_back(value_type&& Node) {
        if (FSize == FCapacity) Grow(size_t{FCapacity} * 2);
        FData[FSize++] = std::move(Node);
    }
    // Node is owned from the call on, also when the list cannot grow.
    void emplace_back(TQVNExprNode* Node) {
        value_type owned(Node);
        push_back(std::move(owned));
    }
    // Frees the child at At; the later ones move up.
    iterator erase(const_iterator At);
    // Frees every child, first to last.
    void clear();
    // The children as a vector, in order; the list is left empty.
    std::vector<value_type> TakeAll();

private:
    static constexpr uint32_t kInline = 2;
    void Grow(size_t Count);
    void FreeAll() noexcept;
    void ReleaseBlock() noexcept;

    value_type* FData = FInline;
    uint32_t FSize = 0;
    uint32_t FCapacity = kInline;
    value_type FInline[kInline];
};

class TQVNExprNode {
public:
    // Nodes given to a constructor belong to the new node from then on.
    TQVNExprNode(bool CaseInsensitive, bool PartialKey);
    TQVNExprNode(TQVNDataOperator Op, bool CaseInsensitive, bool PartialKey);
    TQVNExprNode(TQVNDataOperator Op, TQVNExprNode* Node, bool CaseInsensitive, bool PartialKey);
    TQVNExprNode(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, bool CaseInsensitive,
                 bool PartialKey);
    TQVNExprNode(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, TQVNExprNode* Node3,
                 bool CaseInsensitive, bool PartialKey);
    TQVNExprNode(const TQVNExprNode&) = delete;
    TQVNExprNode& operator=(const TQVNExprNode&) = delete;
    virtual ~TQVNExprNode();
    // Every statement makes and drops a few dozen nodes: their blocks come
    // from those the thread's last nodes left, not from the heap each time.
    static void* operator new(size_t Size);
    static void operator delete(void* Block, size_t Size) noexcept;

    virtual void AdjustConstantTypes();
    // The node's result: Value, valid until the node is evaluated again.
    virtual TQVNVariant* GetDataValue() = 0;
    virtual void ResetSubqueryFieldValues();
    virtual TQVNVariant* GetSubqueryFieldValue(int32_t FieldNo);
    virtual bool IsAggregated();
    virtual bool IsAggregatedCountAll();
    virtual void Init();
    virtual void Accumulate();
    virtual void SetCountAll(int64_t RecordCount);
    virtual void AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    virtual void AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    virtual void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields);
    // The common type of the children, left to right; 30283 when there is none.
    virtual TQVNAdvancedFieldType GetDataType();
    // The children's sizes summed for a string-typed doADD, doCONCAT or
    // doCAST (EIntOverflow past the 32-bit range), else 0.
    virtual int32_t GetDataSize();
    virtual int32_t GetPrecision();
    virtual bool CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool ForHavingClause);
    virtual bool CanUseIndex(int32_t IndexColumnNo, TQVNSearchCondition ConditionSearchOperator,
                             const TQVNIndexDef& IndexDef, int32_t SessionID);
    virtual void AddAsIndexScanCondition(TQVNScanSearchConditionArray& ScanConditions, const TQVNIndexDef& IndexDef,
                                         TQVNBaseExpression* Expression);
    virtual void ExtendIndexScanCondition(TQVNScanSearchCondition& ScanCondition, const TQVNIndexDef& IndexDef,
                                          TQVNBaseExpression* Expression);
    virtual bool IsJoinCondition(TQVNAO* AO1, TQVNAO* AO2);
    virtual void ReplacePseudonyms(const TQVNSelectList& SelectList);
    // GroupFields: the links of GroupAO that the GROUP BY list names.
    virtual bool CanBeUsedInGroupBy(const TQVNAO* GroupAO, const TQVNIntegerArray& GroupFields);

    // Appends a child the node owns from then on.
    void AddChild(TQVNExprNode* Node);
    int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
    // A tree of the wrong shape gives EListError, never a read past the list.
    // Inline: every evaluated node asks for its children at every row.
    TQVNExprNode* Child(int32_t Index) const {
        if (Index < 0 || Index >= ChildCount()) RaiseChildIndexError(Index);
        return Children[static_cast<size_t>(Index)].get();
    }

    // A field of this query, or UPPER / LOWER over one.
    static bool CanUseNodeAsField(const TQVNExprNode* Node);
    // A constant, or an outer reference, which holds still while a subquery runs.
    static bool CanUseNodeAsConst(const TQVNExprNode* Node);

    // The node's own kind where it is a constant or a column, nil else: the
    // parse asks of nearly every operand, and a cast through the type
    // information costs more than the check it guards. Both kinds are final.
    TQVNExprNodeConst* AsConst();
    const TQVNExprNodeConst* AsConst() const;
    bool IsConstNode() const { return FKind == TKind::Const; }
    bool IsFieldNode() const { return FKind == TKind::Field; }

    // The exact kind of the final node classes the parse builds and the
    // optimizer asks about most, Other for every other class: told without
    // the type information, whose comparison of two different types costs
    // a string comparison.
    enum class TKind : uint8_t { Other, Const, Field, Comparison, Boolean };
    TKind Kind() const { return FKind; }

    TQVNExprChildren Children;
    TQVNDataOperator Operator = doUNDEFINED;
    TQVNVariant Value;
    bool FCaseInsensitive;
    bool FPartialKey;

protected:
    // Set by the constructors of that kind's class only; each such class is final.
    TKind FKind = TKind::Other;
    [[noreturn]] static void RaiseChildIndexError(int32_t Index);
    // Writes value as the next key column FieldNo of the scan condition and
    // records this node as served by it. value itself is left as it is.
    void AddScanKeyValue(const TQVNVariant& AValue, TQVNCursor& Cursor, TQVNScanSearchCondition& ScanCondition,
                         TQVNBaseExpression* Expression, int32_t FieldNo);
    // Appends a scan condition over the field's cursor and index keyed by
    // one value.
    void AddKeyedScanCondition(TQVNScanSearchConditionArray& ScanConditions, const TQVNIndexDef& IndexDef,
                               TQVNBaseExpression* Expression, const TQVNExprNodeField& Field,
                               TQVNSearchCondition SearchCondition, bool PartialCompare, const TQVNVariant& Key);
};

class TQVNExprNodeConst final : public TQVNExprNode {
public:
    TQVNExprNodeConst() : TQVNExprNode(false, false) { FKind = TKind::Const; }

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

    // The parameter token the value was taken from, -1 for any other
    // constant: a statement that runs again sets the value from that
    // parameter's next value instead of parsing its text again.
    int32_t ParamTokenNo = -1;
};

inline TQVNExprNodeConst* TQVNExprNode::AsConst() {
    return FKind == TKind::Const ? static_cast<TQVNExprNodeConst*>(this) : nullptr;
}
inline const TQVNExprNodeConst* TQVNExprNode::AsConst() const {
    return FKind == TKind::Const ? static_cast<const TQVNExprNodeConst*>(this) : nullptr;
}

class TQVNExprNodeField final : public TQVNExprNode {
public:
    // With a cursor the node binds to it at once.
    TQVNExprNodeField(TQVNCursor* Cursor, std::string FieldName, std::string TableName);
    // The names as the SQL text has them (an empty table name: none).
    TQVNExprNodeField(TQVNCursor* Cursor, std::u16string_view FieldName, std::u16string_view TableName);

    TQVNVariant* GetDataValue() override;
    void AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) override;
    TQVNAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return FFieldSize; }
    bool CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool ForHavingClause) override;
    void ReplacePseudonyms(const TQVNSelectList& SelectList) override;
    bool CanBeUsedInGroupBy(const TQVNAO* GroupAO, const TQVNIntegerArray& GroupFields) override;

    bool TryAssignAO(TQVNAO* AOToAssign);
    bool FindFieldInCursor(TQVNCursor* Cursor, int32_t& FieldNo) const;
    void FillItem(TQVNSelectListItem& Item) const;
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

    // Arms the direct read below for the rows up to the next Init.
    void Init() override;

private:
    // The whole content of a large field of the record, read through the cursor.
    std::string ReadLargeField();

    // A column of a dataset read straight from its active record while a
    // grouping operator accumulates: the way through the operators' links
    // and the cursor's field are found once after each Init instead of at
    // every row. Init comes at every run and group, so nothing found
    // survives a reopen of the table (whose definitions may have changed).
    // Off outside accumulation, and for columns behind a join (whose null
    // rows change the way from row to row).
    enum class TDirectRead : uint8_t { Off, Unresolved, Resolved };
    bool ReadDirect();
    bool ResolveDirectRead();
    TDirectRead FDirectRead = TDirectRead::Off;
    TQVNDataSet* FDirectDataset = nullptr;
    TQVNCursor* FDirectCursor = nullptr;
    const TQVNFieldDef* FDirectDef = nullptr;
    int32_t FDirectBitNo = -1;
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
    TQVNExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, TQVNSQLQueryContext* Dataset,
                         TQVNLexer* Lexer);
    ~TQVNExprNodeSubquery() override;

    TQVNVariant* GetDataValue() override;
    void ResetSubqueryFieldValues() override;
    TQVNVariant* GetSubqueryFieldValue(int32_t FieldNo) override;
    void AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) override;
    bool CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool ForHavingClause) override;
    TQVNAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

    // The predicates' questions. A NULL tested value and a comparison that
    // only NULL rows could decide answer unknown; NULL rows never match.
    virtual bool Exists();
    virtual TQVNTruthValue IsValueIn(const TQVNVariant& AValue);
    virtual TQVNTruthValue QuantifiedCompare(TQVNDataOperator AOperator, TQVNQuantifier Quantifier,
                                             const TQVNVariant& AValue);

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
    void Run(F Read);
    // The first column of every row, read once for a kept result.
    const std::deque<TQVNVariant>& FirstColumn();
    // Parses the query at its start into a new statement.
    std::unique_ptr<TQVNSQLUnion> ParseStatement();
    // The type and size of the query's first visible column.
    void ComputeTypeAndSize(TQVNAdvancedFieldType& Type, int32_t& Size);

    std::deque<TQVNVariant> FFirstColumn;
    bool FFirstColumnRead = false;
    int32_t FRunCount = 0;
    int32_t FInLookupCount = 0;
};

class TQVNExprNodeComparison final : public TQVNExprNode {
public:
    TQVNExprNodeComparison(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, bool TrueFalseNullLogic,
                           bool CaseInsensitive, bool PartialKey);
    // Node2 is the subquery.
    TQVNExprNodeComparison(TQVNDataOperator Op, TQVNQuantifier Quantifier, TQVNExprNode* Node1,
                           TQVNExprNode* Node2, bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey);

    void AdjustConstantTypes() override;
    TQVNVariant* GetDataValue() override;
    bool CanUseIndex(int32_t IndexColumnNo, TQVNSearchCondition ConditionSearchOperator,
                     const TQVNIndexDef& IndexDef, int32_t SessionID) override;
    void AddAsIndexScanCondition(TQVNScanSearchConditionArray& ScanConditions, const TQVNIndexDef& IndexDef,
                                 TQVNBaseExpression* Expression) override;
    void ExtendIndexScanCondition(TQVNScanSearchCondition& ScanCondition, const TQVNIndexDef& IndexDef,
                                  TQVNBaseExpression* Expression) override;
    bool IsJoinCondition(TQVNAO* AO1, TQVNAO* AO2) override;

    // The column and the constant an index could serve; both nil when the
    // comparison has no such pair.
    void GetFieldAndConstNodes(TQVNExprNodeField*& FieldNode, TQVNExprNode*& ConstNode);
    static TQVNExprNodeField* GetFieldNode(TQVNExprNode* Node);

    bool F3ValueLogic;
    TQVNQuantifier FQuantifier = qUNDEFINED;

private:
    // Set when a wide constant met an 8-bit column but CP932 could not hold
    // it: the comparison then runs in UTF-16, which no index on the column serves.
    bool FWideConstantKept = false;
};

class TQVNExprNodeBoolean final : public TQVNExprNode {
public:
    TQVNExprNodeBoolean(bool CaseInsensitive, bool PartialKey);
    TQVNExprNodeBoolean(TQVNDataOperator Op, bool CaseInsensitive, bool PartialKey, const std::string& AEscapeStr);
    TQVNExprNodeBoolean(TQVNDataOperator Op, TQVNExprNode* Node, bool CaseInsensitive, bool PartialKey);
    TQVNExprNodeBoolean(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, bool CaseInsensitive,
                        bool PartialKey);
    TQVNExprNodeBoolean(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, TQVNExprNode* Node3,
                        bool CaseInsensitive, bool PartialKey);

    TQVNVariant* GetDataValue() override;
    bool CanUseIndex(int32_t IndexColumnNo, TQVNSearchCondition ConditionSearchOperator,
                     const TQVNIndexDef& IndexDef, int32_t SessionID) override;
    void AddAsIndexScanCondition(TQVNScanSearchConditionArray& ScanConditions, const TQVNIndexDef& IndexDef,
                                 TQVNBaseExpression* Expression) override;
    void ExtendIndexScanCondition(TQVNScanSearchCondition& ScanCondition, const TQVNIndexDef& IndexDef,
                                  TQVNBaseExpression* Expression) override;

    std::string EscapeStr;

private:
    void EvaluateAndOr(bool IsAnd);
    void EvaluateInList();
    void EvaluateBetween();
    void EvaluateLike();
    // The IS [NOT] NULL operand's column, nil when it is none.
    TQVNExprNodeField* NullTestField() const;

    // LIKE's pattern as read for the last row: a constant pattern is read
    // once per run instead of once per row.
    TQVNLikePattern FLikePattern;
};

class TQVNExprNodeArithmetic : public TQVNExprNode {
public:
    using TQVNExprNode::TQVNExprNode;

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override;
    // Appends the next factor of a product or quotient chain, combined by
    // op: one node holds a whole a * b / c, so no length of chain nests.
    void AddFactor(TQVNDataOperator Op, TQVNExprNode* Factor);
    // The operator that combines child i (from 1) with the value so far.
    TQVNDataOperator FactorOperator(int32_t I) const {
        return FFactorOperators.empty() ? Operator : FFactorOperators[static_cast<size_t>(I)];
    }

    // Each child's operator, once a chain mixes * and /; empty while every
    // child uses Operator.
    std::vector<TQVNDataOperator> FFactorOperators;

private:
    // The chain's number while its steps stay in registers.
    TQVNRunningNumber FRunning;
    // A chain of +, * and / over the children, left to right.
    void EvaluateChain();
    // Combines the value so far with child i's operand, through the typed value.
    void CombineFactor(int32_t I, const TQVNVariant& Operand);
    void EvaluateRound();
    // Stores a double from a math routine: NaN raises EInvalidOp, an
    // infinity EOverflow.
    void StoreMathResult(double Result);
    // Stores a whole number that must fit a 32-bit integer (30051 otherwise).
    void StoreWholeNumber(long double AValue);
};

// A copy of a tree as the grammar builds it: constants, fields, comparisons,
// Boolean and arithmetic nodes; nil when a node of another kind is in it.
std::unique_ptr<TQVNExprNode> CloneExprTree(const TQVNExprNode* Node);
// Splits Text at ';' from the 1-based position Pos; Item is trimmed of
// blanks and control characters, and Pos moves past the ';'.
void ExtractListItem(std::string_view Text, int32_t& Pos, std::string& Item);
// Trimmed items, ASCII letters upper-cased (CP932 double-byte characters
// stepped over); "a;;b" gives A, an empty item and B.
void SplitSemicolonList(std::vector<std::string>& List, std::string_view Text);
// A date, time or timestamp value a result column can hold: a day of the
// years 1 to 9999 (a time alone, a time of one day); anything else raises
// 30509, so that no result holds a value its field cannot read.
void CheckResultDateTimeValue(const TQVNVariant& Value);
inline constexpr int32_t kQVNErrorDateTimeOutOfRange = 30509;
// The operator with its operands exchanged; doUNDEFINED for a non-comparison.
TQVNDataOperator MirrorComparisonOperator(TQVNDataOperator Op);
// The complementary comparison; doUNDEFINED for a non-comparison.
TQVNDataOperator NegateComparisonOperator(TQVNDataOperator Op);

// The node as a T when it is one. T has no subclasses, so its exact type
// answers at once what a dynamic_cast finds by walking the class tree; the
// optimizer asks this of every node on every run. The kinds Kind() tells
// need not even compare types.
template <class T>
const T* NodeOfKind(const TQVNExprNode* Node) {
    static_assert(std::is_final_v<T>, "only a kind without subclasses is told by its exact type");
    if (Node == nullptr) return nullptr;
    if constexpr (std::is_same_v<T, TQVNExprNodeConst>)
        return Node->Kind() == TQVNExprNode::TKind::Const ? static_cast<const T*>(Node) : nullptr;
    else if constexpr (std::is_same_v<T, TQVNExprNodeField>)
        return Node->Kind() == TQVNExprNode::TKind::Field ? static_cast<const T*>(Node) : nullptr;
    else if constexpr (std::is_same_v<T, TQVNExprNodeComparison>)
        return Node->Kind() == TQVNExprNode::TKind::Comparison ? static_cast<const T*>(Node) : nullptr;
    else if constexpr (std::is_same_v<T, TQVNExprNodeBoolean>)
        return Node->Kind() == TQVNExprNode::TKind::Boolean ? static_cast<const T*>(Node) : nullptr;
    else
        return typeid(*Node) == typeid(T) ? static_cast<const T*>(Node) : nullptr;
}
template <class T>
T* NodeOfKind(TQVNExprNode* Node) {
    return const_cast<T*>(NodeOfKind<T>(static_cast<const TQVNExprNode*>(Node)));
}
