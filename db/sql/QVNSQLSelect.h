#pragma once
// One SELECT: its select list, INTO target, FROM items with their joins,
// WHERE, GROUP BY, HAVING and ORDER BY, parsed in that order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNSQLCommand.h"

inline constexpr int32_t kQVNErrorSelectBlank = 30155;
inline constexpr int32_t kQVNErrorSelectExpected = 30156;
inline constexpr int32_t kQVNErrorTopCount = 30158;
inline constexpr int32_t kQVNErrorTopFirstRow = 30159;
inline constexpr int32_t kQVNErrorSelectItemExpression = 30160;
inline constexpr int32_t kQVNErrorSelectItemPseudonym = 30162;
inline constexpr int32_t kQVNErrorIntoTableName = 30165;
inline constexpr int32_t kQVNErrorIntoTableAfterDatabase = 30166;
inline constexpr int32_t kQVNErrorUsingParenthesis = 30167;
inline constexpr int32_t kQVNErrorAfterCross = 30168;
inline constexpr int32_t kQVNErrorAfterOuter = 30174;
inline constexpr int32_t kQVNErrorJoinExpected = 30175;
inline constexpr int32_t kQVNErrorJoinTableName = 30176;
inline constexpr int32_t kQVNErrorFromPassword = 30178;
inline constexpr int32_t kQVNErrorParenthesizedFromItem = 30179;
inline constexpr int32_t kQVNErrorFromTableName = 30180;
inline constexpr int32_t kQVNErrorFromNextTableName = 30181;
inline constexpr int32_t kQVNErrorFromExpected = 30184;
inline constexpr int32_t kQVNErrorGroupBy = 30185;

class TQVNSQLSelect : public TQVNSQLCursorCommand {
public:
    TQVNSQLSelect(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNSQLSelect() override;

    void Parse() override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TQVNAO> BuildAOTree(TQVNSQLQueryContext* Query, bool RequestLive, TQVNAO* ParentQueryAO,
                                        TQVNCursor* ParentCursor, bool AllowNotAppliedConditions) override;

    // A SELECT of one table with neither INTO, GROUP BY nor HAVING, made
    // from this one as parsed, expressions copied, for a run that consumes
    // it in place of this one; nil for any other SELECT, or one holding an
    // expression that cannot be copied.
    std::unique_ptr<TQVNSQLSelect> CopyParsed() const;
    // This copy of Parsed (made by CopyParsed), consumed by a run whose tree
    // is gone, made a fresh copy again in place; false when an expression
    // cannot be copied, and the copy then serves no run.
    bool RefillFromParsed(const TQVNSQLSelect& Parsed);

    int32_t SelectListCount() const { return static_cast<int32_t>(SelectList.size()); }
    int32_t FromTablesCount() const { return static_cast<int32_t>(FromTables.size()); }

    bool Distinct = false;
    int32_t TopRowCount = -1;
    int32_t FirstRowNo = -1;
    bool AllFields = false;
    // The entries' expressions belong to the statement until an operator
    // takes one over (and clears the entry's link).
    TQVNSelectList SelectList;
    std::vector<std::unique_ptr<TQVNTableReference>> FromTables;
    std::unique_ptr<TQVNExpression> SearchCondition;
    TQVNFields GroupByFields;
    std::unique_ptr<TQVNExpression> HavingCondition;
    bool FSubqueryHasNotAppliedConditions = false;
    // Only which rows the query gives counts, not their order (the query of
    // EXISTS, IN, ANY or ALL).
    bool FRowOrderFree = false;

private:
    struct TUnparsed {};
    // A SELECT with nothing in it yet, for CopyParsed.
    TQVNSQLSelect(TQVNLexer* Lexer, TQVNSQLQueryContext* Query, TUnparsed);
    // CopyParsed's filling of Copy, a blank SELECT or an earlier copy.
    bool CopyParsedInto(TQVNSQLSelect& Copy) const;

    // The enclosing query that outer names bind to, and whether names it
    // cannot answer yet may wait (while probing).
    struct OuterQuery {
        TQVNAO* AO;
        TQVNCursor* Cursor;
        bool AllowNotAppliedConditions;
    };
    // BuildAOTree's steps.
    bool SelectsAggregate() const;
    // Select-list columns this query's tables lack become expressions on
    // the enclosing query's row.
    void BindOuterSelectColumns(TQVNAO& Tree, const OuterQuery& Outer);
    void SetBoundResultFields(TQVNAO& AO, TQVNSelectList& List, bool ADistinct, const OuterQuery& Outer);
    // The computed columns GROUP BY names by their alias, computed before
    // grouping; without grouping, every computed column over a plain table.
    std::unique_ptr<TQVNAO> PlaceComputedColumns(std::unique_ptr<TQVNAO> Tree, bool Grouped,
                                                 const OuterQuery& Outer);
    // Per select-list item: GROUP BY names it by its alias; empty when it
    // names none so. computed: some item is computed (not aggregated).
    std::vector<bool> GroupByAliasColumns(TQVNAO& Tree, bool& Computed);
    void ApplyHaving(TQVNAO& Tree, TQVNAO& GroupAO, const OuterQuery& Outer);
    // Places the WHERE parts still left on the finished tree; 30144 when a
    // part cannot be placed and may not wait.
    void ApplyRestOfSearchCondition(TQVNAO& Tree, const OuterQuery& Outer);
    // TOP n over the tree.
    std::unique_ptr<TQVNAO> LimitToTopRows(std::unique_ptr<TQVNAO> Tree);
    // The FROM items joined into one tree: in FROM order, or, where that
    // order cannot show in the result, in the order the join planning
    // chooses.
    std::unique_ptr<TQVNAO> BuildFromTree(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                          bool AllowNotAppliedConditions, bool Grouped);
    // TreeJoinedHere: the tree is a join this statement made of two sides
    // its WHERE was asked about. RowOrderFree: the order of the joined rows
    // cannot show in the result.
    std::unique_ptr<TQVNAO> JoinToTree(std::unique_ptr<TQVNAO> Tree, std::unique_ptr<TQVNAO> Right,
                                       bool TreeJoinedHere, bool RowOrderFree);
    // Whether the rows, their order and their columns stay the same
    // whatever order the FROM items are joined in (the aggregates aside).
    bool JoinOrderMayChange(bool Grouped) const;
    bool OrderByFixesRowOrder() const;
    // InsideOuterJoin: the item lies within a side of an outer join, where
    // no WHERE equality may become a join key.
    std::unique_ptr<TQVNAO> BuildFromItemAO(TQVNTableReference& Item, TQVNAO* ParentQueryAO,
                                            TQVNCursor* ParentCursor, bool AllowNotAppliedConditions,
                                            bool InsideOuterJoin);
    std::unique_ptr<TQVNAO> BuildJoinAO(TQVNTableReference& Item, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                        bool AllowNotAppliedConditions, bool InsideOuterJoin);
    void FreeSelectExpressions() noexcept;
    int32_t ParseTopNumber(int32_t Code);
    void ParseSelectItem();
    void ParseInto();
    void ParseFrom();
    std::unique_ptr<TQVNTableReference> ParseFromItem(int32_t NameErrorCode);
    std::unique_ptr<TQVNTableReference> ParseTablePrimary(int32_t NameErrorCode);
    void ParseJoins(TQVNTableReference& Item);
    void ReplaceConditionPseudonyms(TQVNTableReference& Item);

    // Where the SELECT keyword stood, for errors about the whole statement.
    TToken FSelectToken;
};
