#pragma once
// A parsed SQL expression: owns its node tree, parses conditions and values
// from the lexer's tokens, binds field references and evaluates. The storage
// engine and the cursors reach it through TQVNBaseExpression.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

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
TQVNAdvancedFieldType SQLNameToAdvancedFieldType(const std::string& Name);

class TQVNExpression : public TQVNBaseExpression {
public:
    TQVNExpression();
    // Takes ownership of RootNode.
    explicit TQVNExpression(TQVNExprNode* RootNode);
    ~TQVNExpression() override;
    // Token may point at the expression's own copy: never copied or moved.
    TQVNExpression(const TQVNExpression&) = delete;
    TQVNExpression& operator=(const TQVNExpression&) = delete;

    // ---- parse entry points ----
    void ParseForLocate(TQVNCursor* Cursor, const std::string& KeyFields, const platform::Variant& KeyValues,
                        bool CaseInsensitive, bool PartialKey) override;
    // Anything left after the condition raises 30066: a filter never
    // silently tests less than its text says.
    void ParseForFilter(TQVNCursor* Cursor, const std::string& FilterText, bool CaseInsensitive,
                        bool PartialKey) override;
    void ParseForIsAnyRecordMatchCondition(TQVNCursor* Cursor, const std::string& FieldName, TQVNDataOperator Op,
                                           const TQVNVariant& Value) override;
    // Leaves the lexer on the first token after the condition.
    void ParseForBooleanExpression(void* Dataset, TQVNLexer* Lexer);
    // No value there leaves the expression empty.
    void ParseForValueExpression(void* Dataset, TQVNLexer* Lexer);
    // A parenthesised query with any number of fields and rows; nothing
    // there leaves the expression empty.
    void ParseForRowSubqueryExpression(void* Dataset, TQVNLexer* Lexer);
    bool ParseForDefaultValueExpression(const std::string& DefaultValue) override;
    // Grammar productions entered on this thread so far; tests watch the
    // work of nested parses with it.
    static int64_t ProductionCount();

    // ---- evaluation ----
    TQVNVariant* GetValue(bool TrueFalseNullLogic) override;
    bool GetResult() override;
    void ResetSubqueryFieldValues();
    TQVNVariant* GetSubqueryFieldValue(int32_t FieldNo);
    bool IsAggregated();
    bool IsAggregatedCountAll();
    void Init();
    // Inline: a grouping operator calls it for every aggregate at every row.
    void Accumulate() {
        if (FRootExprNode) FRootExprNode->Accumulate();
    }
    void SetCountAll(int64_t RecordCount);

    // ---- binding ----
    void AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    void AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) override;

    TQVNAdvancedFieldType GetDataType();
    int32_t GetDataSize();
    int32_t GetPrecision();

    // ---- shape ----
    bool IsEmpty() override;
    bool IsField() const;
    bool IsFieldsExpression() const;
    void GetFieldInfo(std::string& TableName, std::string& FieldName) const;
    void MoveAndNodesToRoot();
    // Links node in: as the root when there is none, else as the root's
    // last child.
    void AddNode(TQVNExprNode* Node) override;
    // expr is left empty.
    void AddAndMoveNodesFromExpression(TQVNExpression& Expr);
    void ReplacePseudonyms(const TQVNSelectList& SelectList);
    bool CanBeUsedInGroupBy(const TQVNAO* GroupAO, const TQVNIntegerArray& GroupFields);
    // Every name the expression uses resolves in ao or the enclosing query.
    bool CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool ForHavingClause);

    // ---- taking the condition apart (QVNExpressionExtraction.cpp) ----
    // Moves each part some operator of the tree under ao can evaluate to the
    // lowest such operator, left input first; nothing goes below an outer
    // join. What no operator took stays here.
    void ApplyFilterParts(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool AllowRecurse,
                          bool ForHavingClause);
    // Takes the equalities between a column of AO1 and one of AO2 out as key
    // pairs, in written order; answers their number. An ambiguous column
    // raises and leaves the tree as it was. AO1Checked: AO1 joins two
    // operators this condition was taken apart for before, so no column it
    // names is ambiguous in AO1, and only the parts that name a column of
    // AO2 need asking.
    int32_t ExtractJoinConditions(TQVNAO* AO1, TQVNAO* AO2, TQVNFields& FieldList1, TQVNFields& FieldList2,
                                  bool AO1Checked = false);
    // Appends a condition per index and node that can serve it: comparisons
    // and null tests at the root or under ANDs from the root. A BETWEEN of a
    // column and two constants among the root's conjuncts first becomes its
    // two comparisons, so that each bound can serve.
    void CreateIndexScanConditions(TQVNIndexDefs& IndexDefs, TQVNScanSearchConditionArray& ScanConditions,
                                   int32_t SessionID) override;
    void TryCreateIndexScanConditionsFromNode(TQVNExprNode* Node, TQVNIndexDefs& IndexDefs,
                                              TQVNScanSearchConditionArray& ScanConditions, int32_t SessionID);
    // Adds the next index column's key from the first node that can give it.
    bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition& ScanCondition, TQVNIndexDef& IndexDef) override;
    bool ExtendMultiFieldIndexConditionFromNode(TQVNExprNode* Node, TQVNScanSearchCondition& ScanCondition,
                                                TQVNIndexDef& IndexDef);
    // Only the root or a child of it can be unlinked; a node the condition
    // names elsewhere stays in the tree and leaves the condition's lists, so
    // giving the nodes back never links one twice.
    void RemoveExtractedNodes(TQVNScanSearchConditionArray& ScanConditions, int32_t ScanConditionNo,
                              int32_t ScanEndConditionNo) override;

    TQVNExprNode* Root() const { return FRootExprNode.get(); }
    // A copy of the expression as parsed, before any operator took it
    // apart; nil when it holds a node CloneExprTree cannot copy.
    std::unique_ptr<TQVNExpression> CloneParsed() const;

    TQVNLexer* LLex = nullptr;
    // The token the parse reads. While a parse runs it is the lexer's own,
    // so that a step or a backtrack copies no text; past the end of the
    // command and once the parse is over, the expression's copy.
    const TToken& Token() const { return *FToken; }
    TQVNCursor* LCursor = nullptr;
    void* LDataset = nullptr;
    bool FCaseInsensitive = false;
    bool FPartialKey = false;
    bool F3ValueLogic = true;
    // The query the statement runs for, nil outside one: the parse asks it
    // for its session, database and whether its tables are in memory only
    // where the text needs them.
    const TQVNSQLQueryContext* LQueryContext = nullptr;

private:
    using TNodePtr = std::unique_ptr<TQVNExprNode>;
    class TNestingGuard;
    class TParseScope;
    // The built-in functions' routines (QVNExpressionFunctions.cpp).
    friend class TQVNFunctionParser;
    // Where a built-in function may stand decides which ones are tried.
    enum TFunctionGroup : uint8_t { fgPrimary, fgNumeric, fgString, fgDateTime, fgValue };

    void FreeTree();
    void AdjustRoot();
    // Takes node out of the tree when it is the root or a child of it.
    bool UnlinkRootOrChild(TQVNExprNode* Node);
    // Replaces each BETWEEN IsSplittableRange accepts among the root's
    // conjuncts by its lower and its upper comparison.
    void SplitRangeConjuncts();

    // ---- the grammar (QVNExpressionGrammar.cpp) ----
    void StartParse(TQVNLexer* Lexer);
    // Drops what the parse remembered and passes the table on to the next
    // parse of this thread.
    void EndParse() noexcept;
    int32_t Position() const { return LLex->GetCurrentTokenNo(); }
    void Restore(int32_t TokenNo);
    // Asked at nearly every token: inline.
    void Next() {
        if (const TToken* t = LLex->StepToken())
            FToken = t;
        else
            EndOfCommandToken(FToken, true);
    }
    bool IsWord(TReservedWord Word) const { return IsReservedWord(*FToken, Word); }
    bool IsOperator(std::u16string_view Text) const { return FToken->TokenType == tktString && FToken->Text == Text; }
    // Reads the lexer's current token; false (and a tktNone copy) outside
    // the command, as TQVNLexer::GetCurrentToken.
    bool ReadCurrentToken();
    // Token becomes a copy of what it was, of type tktNone: the end of the
    // command. ClearText also empties its text.
    void EndOfCommandToken(const TToken* From, bool ClearText);
    // Whether an operator '-' stands at token From of the command being
    // parsed or after it (true when that cannot be told).
    bool MinusAtOrAfter(int32_t From);
    [[noreturn]] void RaiseAtToken(int32_t Code, const std::string& Message) const;
    [[noreturn]] void RaiseTokenFound(int32_t Code, const std::string& Message) const;
    template <class F>
    TNodePtr Memo(int32_t Production, F Parse);

    TNodePtr ParseSearchCondition();
    TNodePtr ParseBooleanTerm();
    TNodePtr ParseBooleanFactor();
    TNodePtr ParseBooleanTest();
    TNodePtr ParseBooleanPrimary();
    TNodePtr ParseParenthesizedCondition();
    TNodePtr ParsePredicate();
    TNodePtr ParsePredicateAfterOperand(TNodePtr Left);
    TNodePtr BuildComparison(TQVNDataOperator Op, TNodePtr Left, TNodePtr Right);
    TNodePtr ParseLike(TNodePtr Operand, bool Negated);
    TNodePtr ParseInList(TNodePtr Operand, bool Negated);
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
    // The operand most conditions are made of, read straight to its node;
    // nullptr when it is of another shape (see the grammar).
    TNodePtr ParsePlainOperand();
    // The plain operand at the token, its checks passed.
    TNodePtr ReadPlainOperand();
    bool ParenthesesHoldNoValue() const;
    TNodePtr ParseSubquery(bool OneField, bool OneRow);
    // Any number of '(' then the query; with RequireSelect the attempt
    // fails unless the query starts with SELECT.
    TNodePtr ParseSubqueryAt(bool OneField, bool OneRow, bool RequireSelect);
    // Every function starts with its reserved word: most operands are none,
    // and that is told here without a call.
    TNodePtr ParseFunction(TFunctionGroup Group) {
        return FToken->TokenType == tktReservedWord ? ParseFunctionAt(Group) : nullptr;
    }
    TNodePtr ParseFunctionAt(TFunctionGroup Group);
    TNodePtr ParseStringValueExpression();
    TNodePtr ParseStringPrimary();
    TNodePtr ParseDateTimePrimary();
    TNodePtr ParseDateTimeArithmetic();

    // FToken points into the lexer's tokens only while a parse runs: no
    // token is added or rewritten then, so the tokens stay where they are.
    TToken FTokenCopy;
    const TToken* FToken = &FTokenCopy;
    // The last '-' of the command a parse reads (-1: none), found once per
    // parse for the command and token count it was found for.
    const TSQLCommand* FMinusCommand = nullptr;
    int32_t FMinusTokenCount = -1;
    int32_t FLastMinusTokenNo = -1;

    std::unique_ptr<TQVNExprNode> FRootExprNode;
    // Nodes a scan took out of the tree and has not given back yet.
    std::unordered_set<TQVNExprNode*> FExtractedNodes;
    // What each production gave at each token from FParsedBase on, at the
    // token's distance from it times the count of productions plus the
    // production: a failure, or where it ended and, once asked for a
    // second time, a copy in FParsedTrees. A long condition has millions
    // of entries, so an entry is two plain integers: the table then grows
    // by filling and moving bytes.
    static constexpr int32_t kNotParsed = -1;
    static constexpr int32_t kParseFailed = -2;
    static constexpr int32_t kNoTree = -1;
    struct TParsed {
        int32_t End = kNotParsed;  // or kParseFailed, or the token after it
        int32_t Tree = kNoTree;    // index into FParsedTrees
    };
    std::vector<TParsed> FParsed;
    std::vector<std::unique_ptr<TQVNExprNode>> FParsedTrees;
    int32_t FParsedBase = 0;
};

// One parse from the lexer's current token: whatever way it ends, its memo
// table goes back for the next parse, so that the many short expressions of
// a statement do not each grow a table of their own.
class TQVNExpression::TParseScope {
public:
    TParseScope(TQVNExpression& Expr, TQVNLexer* Lexer) : FExpr(Expr) { Expr.StartParse(Lexer); }
    ~TParseScope() { FExpr.EndParse(); }
    TParseScope(const TParseScope&) = delete;
    TParseScope& operator=(const TParseScope&) = delete;

private:
    TQVNExpression& FExpr;
};

// Counts one level of nesting on the command's lexer for its lifetime.
class TQVNExpression::TNestingGuard {
public:
    explicit TNestingGuard(TQVNExpression& Expr) : FLexer(Expr.LLex) {
        if (FLexer->NestingDepth >= kQVNMaxExpressionNesting)
            Expr.RaiseAtToken(kQVNErrorBooleanExpressionExpected, "Expression nested too deeply at line %d, column %d");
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
    bool IsDefaultValueExpression(const TQVNVariant& Value) override;
};
