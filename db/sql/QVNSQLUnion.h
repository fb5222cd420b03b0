#pragma once
// A query expression: the statement the processor makes for every query, and
// the query of a FROM subquery. Its tree's leaves hold the SELECTs.
#include <cstdint>
#include <memory>

#include "db/sql/QVNSQLCommand.h"
#include "db/sql/QVNSQLSelect.h"

inline constexpr int32_t kQVNErrorQueryOperandExpected = 30194;

enum TQVNQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TQVNQueryExprNode {
public:
    TQVNQueryExprNode() = default;
    TQVNQueryExprNode(const TQVNQueryExprNode&) = delete;
    TQVNQueryExprNode& operator=(const TQVNQueryExprNode&) = delete;

    bool AllConditionsApplied();
    bool HasInto() const;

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
    TQVNSQLUnion(TQVNLexer* lexer, TQVNSQLQueryContext* query);
    ~TQVNSQLUnion() override;

    void Parse() override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TQVNAO> BuildAOTree(TQVNSQLQueryContext* query, bool requestLive, TQVNAO* parentQueryAO,
                                        TQVNCursor* parentCursor, bool allowNotAppliedConditions) override;

    std::unique_ptr<TQVNQueryExprNode> FRootNode;

private:
    std::unique_ptr<TQVNQueryExprNode> ParseQueryExpression();
    std::unique_ptr<TQVNQueryExprNode> ParsePrimary();
};
