#pragma once
// A query expression: the statement the processor makes for every query, and
// the query of a FROM subquery. Its tree's leaves hold the SELECTs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNSQLCommand.h"
#include "db/sql/QVNSQLSelect.h"

inline constexpr int32_t kQVNErrorQueryOperandExpected = 30194;
inline constexpr int32_t kQVNErrorCorrespondingParenthesis = 30193;
inline constexpr int32_t kQVNErrorUnionInto = 20272;

enum TQVNQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TQVNQueryExprNode {
public:
    // A leaf without a SELECT yet.
    TQVNQueryExprNode() = default;
    // Takes over everything src holds.
    explicit TQVNQueryExprNode(TQVNQueryExprNode&& Src) noexcept = default;
    TQVNQueryExprNode(const TQVNQueryExprNode&) = delete;
    TQVNQueryExprNode& operator=(const TQVNQueryExprNode&) = delete;

    // The node becomes a set operation whose left operand is what the node
    // was, so operators of equal precedence group to the left.
    void AddNode(TQVNQueryExprType NewType, std::unique_ptr<TQVNQueryExprNode> RightNode, bool AAll,
                 bool ACorresponding, std::unique_ptr<TQVNNameList> ColumnList);

    bool AllConditionsApplied();
    bool HasInto() const;
    // Every SELECT of the expression: only which rows it gives counts.
    void SetRowOrderFree();

    TQVNQueryExprType NodeType = qetSelect;
    std::unique_ptr<TQVNQueryExprNode> Left;
    std::unique_ptr<TQVNQueryExprNode> Right;
    bool All = false;
    bool Corresponding = false;
    std::unique_ptr<TQVNNameList> CorrespondingFields;
    std::unique_ptr<TQVNSQLSelect> SelectCommand;
};

class TQVNSQLUnion : public TQVNSQLCursorCommand {
public:
    TQVNSQLUnion(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNSQLUnion() override;

    void Parse() override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TQVNAO> BuildAOTree(TQVNSQLQueryContext* Query, bool RequestLive, TQVNAO* ParentQueryAO,
                                        TQVNCursor* ParentCursor, bool AllowNotAppliedConditions) override;
    std::unique_ptr<TQVNSQLCursorCommand> ParseAgain() override;
    // A SELECT of one table whose parameters are each an operand of a
    // comparison or a BETWEEN runs again without parsing, while each parameter keeps
    // the type it had when parsed and stays non-NULL: every run builds its
    // tree from a copy of the parse, its parameters' values set anew.
    void PrepareToRunAgain() override;
    bool CanRunAgain() const override { return FParsed != nullptr; }
    bool RunAgain(TQVNLexer& Lexer) override;
    // Only which rows the statement gives counts, not their order.
    void SetRowOrderFree();

    std::unique_ptr<TQVNQueryExprNode> FRootNode;

private:
    // A parameter's constant in FParsed and the type its value had.
    struct TParamConstant {
        TQVNExprNodeConst* Node = nullptr;
        TQVNBaseFieldType Type = bftUnknown;
    };
    // The SELECT as parsed, never built; each run consumes a copy.
    std::unique_ptr<TQVNSQLSelect> FParsed;
    std::vector<TParamConstant> FParamConstants;
    // The query's settings the parse took into its expressions.
    bool FParsedInMemory = false;
    std::string FParsedDatabaseName;
    std::string FParsedSessionName;
    bool SameQuerySettings() const;
    // RunAgain left the last run's copy for a run without the tree.
    bool FCopyPending = false;
    bool CopyParsedAgain();
    void ReadyForTree() override;

    // Where the statement's text starts, to parse it again.
    int32_t FStartCommandNo = -1;
    int32_t FStartTokenNo = -1;
    bool FRowOrderFree = false;
    std::unique_ptr<TQVNQueryExprNode> ParseQueryExpression();
    std::unique_ptr<TQVNQueryExprNode> ParseIntersectTerm();
    std::unique_ptr<TQVNQueryExprNode> ParsePrimary();
    // ALL, CORRESPONDING [BY ( list )] after a set operator, and the operand.
    void ParseSetOperation(TQVNQueryExprNode& Node, TQVNQueryExprType Type, bool IntersectTerm);
    std::unique_ptr<TQVNAO> BuildNodeAO(TQVNQueryExprNode& Node, bool RequestLive, TQVNAO* ParentQueryAO,
                                        TQVNCursor* ParentCursor, bool AllowNotAppliedConditions);
    // Levels of the left-deep tree built so far: each set operation counts
    // into the nesting limit while the expression is parsed.
    std::vector<std::unique_ptr<TQVNSQLNestingGuard>> FOperandLevels;
};
