// Turning a parsed SELECT into its operator tree, and running the tree of a
// statement that produces a result: open and lock the base tables, execute,
// unlock, and copy the result into an INTO table where the tree did not
// write it there itself.
#include <algorithm>
#include <utility>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNSQLJoinOrder.h"
#include "db/sql/QVNSQLSelect.h"
#include "db/sql/QVNSQLUnion.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Sleep.h"

namespace {

// Only a base table's operator is marked so (see TQVNAOTable): a flag, not
// a walk of the class tree, on every run.
bool IsPlainTable(const TQVNAO* AO) { return AO != nullptr && AO->FIsAOTable; }

bool IsNameEqual(const std::string& A, const std::string& B) { return SameUpperCaseAnsiText(A, B); }

std::unique_ptr<TQVNAO> WrapInTableExpr(std::unique_ptr<TQVNAO> Tree, TQVNKeptTables* Blanks = nullptr) {
    return std::make_unique<TQVNAOTableExpr>(std::move(Tree), Blanks);
}

// Whether a base table opens in memory: asked for by its reference or by the
// whole query.
bool OpensInMemory(const TQVNSQLQueryContext& Query, bool InMemory) { return InMemory || Query.GetInMemory(); }

// A table component for a FROM item: in the query's database, or in the
// database file the item names through a database component of its own.
std::unique_ptr<TQVNTable> CreateTableComponent(TQVNSQLQueryContext& Query, const std::string& DatabaseFileName,
                                                const std::string& TableName, const std::string& Password,
                                                bool InMemory, std::unique_ptr<TQVNDatabase>& Database) {
    auto table = std::make_unique<TQVNTable>(nullptr);
    table->SetSessionName(Query.GetSessionName());
    if (!DatabaseFileName.empty()) {
        Database = std::make_unique<TQVNDatabase>(nullptr);
        if (Query.HasDatabaseComponent()) {
            Database->SetMultiUser(Query.GetMultiUser());
            Database->SetDisableTempFiles(Query.GetDisableTempFiles());
        }
        Database->SetDatabaseFileName(DatabaseFileName);
        Database->SetSessionName(Query.GetSessionName());
        NameTemporaryDatabase(*Database, "TEMP_DB");
        Database->SetPassword(Password);
        Database->SetSilentMode(true);
        table->SetDatabaseName(Database->DatabaseName());
    } else {
        table->SetDatabaseName(Query.GetDatabaseName());
    }
    table->SetTableName(TableName);
    if (OpensInMemory(Query, InMemory)) table->SetInMemory(true);
    return table;
}

// The table operator of a base table; it owns the database component of a
// table in another database file.
class TQVNAOTableOwningDB : public TQVNAOTable {
public:
    TQVNAOTableOwningDB(const std::string& TableName, const std::string& Alias, std::unique_ptr<TQVNDatabase> Db,
                        std::unique_ptr<TQVNTable> Table)
        : TQVNAOTable(TableName, Alias, Db.get(), std::move(Table)) {
        FOwnedDatabase = std::move(Db);
    }
    ~TQVNAOTableOwningDB() override {
        // The table closes before its database goes.
        if (FIsLocked && FResultDataset && FResultDataset->Handle()) {
            try {
                FResultDataset->Handle()->UnlockTable(ltS, true);
            } catch (...) {
            }
            FIsLocked = false;
        }
        DropResultTable();
        try {
            FOwnedDatabase.reset();
        } catch (...) {
        }
    }

private:
    std::unique_ptr<TQVNDatabase> FOwnedDatabase;
};

std::unique_ptr<TQVNAO> NewTableAO(TQVNSQLQueryContext& Query, const TQVNTableReference& Item) {
    std::unique_ptr<TQVNDatabase> database;
    // A table of another database file comes with its own database
    // component, made for this run: it is not kept.
    TQVNKeptTables* kept = Item.DatabaseName.empty() ? Query.KeptTables() : nullptr;
    std::unique_ptr<TQVNTable> table;
    if (kept)
        table = kept->Take(Query.GetSessionName(), Query.GetDatabaseName(), Item.TableName,
                           OpensInMemory(Query, Item.InMemory));
    if (!table)
        table = CreateTableComponent(Query, Item.DatabaseName, Item.TableName, Item.Password, Item.InMemory, database);
    // A failure to open raises from the constructor; the database component
    // then goes with this frame.
    if (database) return std::make_unique<TQVNAOTableOwningDB>(Item.TableName, Item.Pseudonym, std::move(database),
                                                               std::move(table));
    auto ao = std::make_unique<TQVNAOTable>(Item.TableName, Item.Pseudonym, nullptr, std::move(table));
    ao->FKeptTables = kept;
    return ao;
}

[[noreturn]] void RaiseNotAvailable(const std::string& Word) {
    throw EQVNException(kQVNErrorStatementNotAvailable, "SQL token expected, but '%s' found at line %d, column %d",
                        {Word, 0, 0});
}

bool IsOuterJoinType(TQVNJoinType Type) {
    return Type == ajtLeftOuter || Type == ajtRightOuter || Type == ajtFullOuter;
}

// The name that qualifies a USING column on one side of a join.
std::string UsingQualifier(const TQVNTableReference& Side) {
    return Side.Pseudonym.empty() ? Side.TableName : Side.Pseudonym;
}

// The parts of the ON conditions of joined sides that their joins could
// not place, as one condition (none when nothing is left).
std::unique_ptr<TQVNExpression> TakeUnplacedOnParts(TQVNTableReference& Item) {
    std::unique_ptr<TQVNExpression> parts;
    for (TQVNTableReference* side : {Item.LeftTable.get(), Item.RightTable.get()}) {
        if (side->TableType != attJoinedTable || !side->SearchCondition) continue;
        std::unique_ptr<TQVNExpression> unplaced = std::move(side->SearchCondition);
        if (unplaced->IsEmpty()) continue;
        if (!parts)
            parts = std::move(unplaced);
        else
            parts->AddAndMoveNodesFromExpression(*unplaced);
    }
    return parts;
}

// A FROM item's ON parts that no join in it could place.
void CheckOnConditionsPlaced(const TQVNTableReference& Item) {
    if (Item.TableType == attJoinedTable && Item.SearchCondition && !Item.SearchCondition->IsEmpty())
        throw EQVNException(20270, "ON condition for JOIN is not applicable");
}

}  // namespace

// ---- the operator tree of a SELECT ----

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildFromItemAO(TQVNTableReference& Item, TQVNAO* ParentQueryAO,
                                                       TQVNCursor* ParentCursor, bool AllowNotAppliedConditions,
                                                       bool InsideOuterJoin) {
    switch (Item.TableType) {
        case attTable:
            return NewTableAO(*ResultDataset, Item);
        case attSubQuery: {
            std::unique_ptr<TQVNAO> ao =
                Item.SubQuery->BuildAOTree(ResultDataset, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
            if (!Item.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
            ao->FTableAlias = Item.Pseudonym;
            ao->FIsDerivedTable = true;
            return ao;
        }
        default: {
            std::unique_ptr<TQVNAO> ao =
                BuildJoinAO(Item, ParentQueryAO, ParentCursor, AllowNotAppliedConditions, InsideOuterJoin);
            if (Item.PseudonymNamesJoin) ao->FTableAlias = Item.Pseudonym;
            return ao;
        }
    }
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildJoinAO(TQVNTableReference& Item, TQVNAO* ParentQueryAO,
                                                   TQVNCursor* ParentCursor, bool AllowNotAppliedConditions,
                                                   bool InsideOuterJoin) {
    const bool outer = IsOuterJoinType(Item.JoinType);
    // Rows an outer join null-extends must still meet the WHERE condition
    // above it: no join within its sides takes WHERE equalities as keys.
    const bool sidesInsideOuter = InsideOuterJoin || outer;
    std::unique_ptr<TQVNAO> left = BuildFromItemAO(*Item.LeftTable, ParentQueryAO, ParentCursor,
                                                   AllowNotAppliedConditions, sidesInsideOuter);
    std::unique_ptr<TQVNAO> right = BuildFromItemAO(*Item.RightTable, ParentQueryAO, ParentCursor,
                                                    AllowNotAppliedConditions, sidesInsideOuter);
    // What the ON conditions of inner joins within the sides say of tables
    // outside them (a JOIN b JOIN c ON <of a and c> puts the ON on b JOIN c)
    // was left with those joins; it belongs to this join.
    std::unique_ptr<TQVNExpression> sides = TakeUnplacedOnParts(Item);
    if (sides && outer) {
        // An outer join's ON stays whole: parts of the sides' conditions
        // cannot be mixed into an ON of its own.
        if ((Item.SearchCondition && !Item.SearchCondition->IsEmpty()) || Item.UsingFields || Item.NaturalJoin)
            throw EQVNException(20270, "ON condition for JOIN is not applicable");
        Item.SearchCondition = std::move(sides);
    }
    TQVNFields fields1, fields2;
    const bool hasLists = Item.JoinType != ajtCross && !Item.NaturalJoin;
    if (hasLists) {
        if (Item.UsingFields) {
            for (const std::string& name : *Item.UsingFields) {
                TQVNSelectListItem column;
                column.FieldName = name;
                column.TableName = UsingQualifier(*Item.LeftTable);
                fields1.Append(column);
                column.TableName = UsingQualifier(*Item.RightTable);
                fields2.Append(column);
            }
        } else {
            // The ON condition of an outer join within a side went to that
            // join whole; only this join's own condition, the parts its
            // sides left, and, for an inner join outside every outer join,
            // the WHERE give keys here.
            if (Item.SearchCondition)
                Item.SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
            if (sides) sides->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
            if (!outer && !InsideOuterJoin && SearchCondition)
                SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
        }
    }
    std::unique_ptr<TQVNExpression> joinCondition;
    if (outer && Item.SearchCondition && !Item.SearchCondition->IsEmpty())
        joinCondition = std::move(Item.SearchCondition);
    auto join = std::make_unique<TQVNAOJoin>(std::move(left), std::move(right), Item.JoinType, Item.NaturalJoin,
                                             hasLists ? &fields1 : nullptr, hasLists ? &fields2 : nullptr,
                                             std::move(joinCondition));
    if (!outer) {
        // What no operator of this join can evaluate stays with the item:
        // the join above takes it, and the FROM item's top raises.
        if (Item.SearchCondition) Item.SearchCondition->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        if (sides) sides->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        if (sides && !sides->IsEmpty()) {
            if (!Item.SearchCondition || Item.SearchCondition->IsEmpty())
                Item.SearchCondition = std::move(sides);
            else
                Item.SearchCondition->AddAndMoveNodesFromExpression(*sides);
        }
    }
    return join;
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::JoinToTree(std::unique_ptr<TQVNAO> Tree, std::unique_ptr<TQVNAO> Right,
                                                  bool TreeJoinedHere, bool RowOrderFree) {
    // The right side joins the tree on the WHERE equalities between the
    // two, or as a cross product without any.
    TQVNFields fields1, fields2;
    const int32_t keys = SearchCondition ? SearchCondition->ExtractJoinConditions(Tree.get(), Right.get(), fields1,
                                                                                  fields2, TreeJoinedHere)
                                         : 0;
    auto join = std::make_unique<TQVNAOJoin>(std::move(Tree), std::move(Right), keys > 0 ? ajtInner : ajtCross,
                                             false, &fields1, &fields2, nullptr);
    join->FRowOrderFree = RowOrderFree;
    join->FKeyMapAllowed = RowOrderFree && ResultDataset && !ResultDataset->GetMultiUser();
    return join;
}

bool TQVNSQLSelect::OrderByFixesRowOrder() const {
    if (OrderByItems.empty()) return false;
    // Rows that tie on an ORDER BY that holds every select item are equal.
    std::vector<bool> sorted(SelectList.size(), false);
    for (const TQVNOrderByItem& sortItem : OrderByItems) {
        const std::string& column = sortItem.ColumnName;
        long long n = 0;
        if (sortItem.IsColumnNumber(n)) {
            if (n >= 1 && n <= static_cast<long long>(sorted.size())) sorted[static_cast<size_t>(n - 1)] = true;
            continue;
        }
        // A name counts for the one select item it can stand for.
        size_t named = 0, count = 0;
        for (size_t i = 0; i < SelectList.size(); ++i) {
            const TQVNSelectListItem& item = *SelectList[i];
            if ((!item.Pseudonym.empty() && IsNameEqual(item.Pseudonym, column)) ||
                (!item.IsExpression && IsNameEqual(item.FieldName, column))) {
                named = i;
                ++count;
            }
        }
        if (count == 1) sorted[named] = true;
    }
    for (const bool s : sorted)
        if (!s) return false;
    return true;
}

bool TQVNSQLSelect::JoinOrderMayChange(bool Grouped) const {
    if (FromTables.size() < 3) return false;
    // Under * the columns come in join order.
    bool listed = !AllFields;
    for (const auto& item : SelectList)
        if (item->AllFields) listed = false;
    if (listed && OrderByFixesRowOrder()) return true;
    // TOP keeps the first rows, and which they are depends on the order.
    if (TopRowCount >= 0) return false;
    // A grouped result comes in the order of its groups.
    return FRowOrderFree || (Grouped && listed);
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildFromTree(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                                     bool AllowNotAppliedConditions, bool Grouped) {
    auto buildItem = [&](size_t i) {
        std::unique_ptr<TQVNAO> ao =
            BuildFromItemAO(*FromTables[i], ParentQueryAO, ParentCursor, AllowNotAppliedConditions, false);
        CheckOnConditionsPlaced(*FromTables[i]);
        return ao;
    };
    if (!JoinOrderMayChange(Grouped)) {
        // Each further FROM item joins the tree so far.
        std::unique_ptr<TQVNAO> tree = buildItem(0);
        for (size_t i = 1; i < FromTables.size(); ++i)
            tree = JoinToTree(std::move(tree), buildItem(i), i > 1, false);
        return tree;
    }
    TQVNFromItemAOs items;
    for (size_t i = 0; i < FromTables.size(); ++i) items.push_back(buildItem(i));
    bool aggregatesAllow = AggregatesIgnoreRowOrder(HavingCondition.get(), items);
    for (const auto& item : SelectList)
        if (item->IsExpression && !AggregatesIgnoreRowOrder(item->ValueExpr, items)) aggregatesAllow = false;
    std::vector<std::vector<size_t>> groups;
    const bool rowOrderFree = !Grouped || aggregatesAllow;
    if (rowOrderFree) groups = PlanJoinOrder(items, SearchCondition.get());
    if (groups.empty()) {
        groups.emplace_back();
        for (size_t i = 0; i < items.size(); ++i) groups.back().push_back(i);
    }
    std::unique_ptr<TQVNAO> tree;
    bool treeJoined = false;
    for (const std::vector<size_t>& group : groups) {
        std::unique_ptr<TQVNAO> groupTree = std::move(items[group[0]]);
        for (size_t k = 1; k < group.size(); ++k)
            groupTree = JoinToTree(std::move(groupTree), std::move(items[group[k]]), k > 1, rowOrderFree);
        if (!tree) {
            tree = std::move(groupTree);
            treeJoined = group.size() > 1;
            continue;
        }
        tree = JoinToTree(std::move(tree), std::move(groupTree), treeJoined, rowOrderFree);
        treeJoined = true;
    }
    return tree;
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildAOTree(TQVNSQLQueryContext* Query, bool RequestLive,
                                                   TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                                   bool AllowNotAppliedConditions) {
    ResultDataset = Query;
    FSubqueryHasNotAppliedConditions = false;
    if (FromTables.empty()) RaiseNotAvailable("FROM");
    const OuterQuery outer{ParentQueryAO, ParentCursor, AllowNotAppliedConditions};
    const bool grouped = GroupByFields.ItemCount() > 0 || SelectsAggregate();
    std::unique_ptr<TQVNAO> tree = BuildFromTree(ParentQueryAO, ParentCursor, AllowNotAppliedConditions, grouped);
    BindOuterSelectColumns(*tree, outer);

    // A HAVING condition on a query that is not grouped cannot be placed: it
    // would otherwise be dropped and every row returned.
    if (!grouped && HavingCondition && !HavingCondition->IsEmpty())
        throw EQVNException(20244, "'Having' condition is not applicable");

    if (grouped || IsPlainTable(tree.get())) tree = PlaceComputedColumns(std::move(tree), grouped, outer);
    if (SearchCondition) SearchCondition->ApplyFilterParts(tree.get(), ParentQueryAO, ParentCursor, true, false);

    TQVNAO* groupAO = nullptr;
    if (grouped) {
        tree = std::make_unique<TQVNAOGroupBy>(std::move(tree), GroupByFields, SelectList);
        groupAO = tree.get();
    }
    if (tree->FHasSetResultFields) tree = WrapInTableExpr(std::move(tree));

    const bool lateMaterialization = !RequestLive && IsPlainTable(tree.get()) && TopRowCount < 0;
    TQVNSelectList noList;
    SetBoundResultFields(*tree, AllFields ? noList : SelectList, Distinct && !lateMaterialization, outer);
    if (grouped && HavingCondition) ApplyHaving(*tree, *groupAO, outer);
    ApplyOrderBy(tree.get());
    if (SearchCondition) ApplyRestOfSearchCondition(*tree, outer);
    if (TopRowCount >= 0) tree = LimitToTopRows(std::move(tree));
    if (lateMaterialization) {
        // The statement's root: a rerun refills the last result, and the
        // component made for it serves the next run.
        tree = WrapInTableExpr(std::move(tree), Query ? Query->KeptTables() : nullptr);
        SetBoundResultFields(*tree, AllFields ? noList : SelectList, Distinct, outer);
    }
    return tree;
}

bool TQVNSQLSelect::SelectsAggregate() const {
    if (AllFields) return false;
    for (const auto& item : SelectList)
        if (item->IsExpression && item->ValueExpr && item->ValueExpr->IsAggregated()) return true;
    return false;
}

void TQVNSQLSelect::BindOuterSelectColumns(TQVNAO& Tree, const OuterQuery& Outer) {
    // A select-list column that this query's tables lack may be one of the
    // enclosing query's, read from its current row like a condition's: it
    // becomes an expression, bound to the enclosing query. While probing,
    // the enclosing query may still be unknown.
    if (AllFields) return;
    for (const auto& item : SelectList) {
        if (item->IsExpression || item->AllFields || item->FieldName.empty()) continue;
        TQVNIntegerArray local;
        if (Tree.FieldExists(item->FieldName, item->TableName, false, &local, false, false) > 0) continue;
        auto field = std::make_unique<TQVNExprNodeField>(nullptr, item->FieldName, item->TableName);
        if (!Outer.AllowNotAppliedConditions && !field->CanBeAssigned(nullptr, Outer.AO, Outer.Cursor, false))
            continue;
        item->ValueExpr = new TQVNExpression(field.release());
        item->IsExpression = true;
        // Named after the column unless a column of this query has that name.
        if (item->Pseudonym.empty() && Tree.FieldExists(item->FieldName, "", false, &local, false, false) == 0)
            item->Pseudonym = item->FieldName;
        item->TableName.clear();
    }
}

void TQVNSQLSelect::SetBoundResultFields(TQVNAO& AO, TQVNSelectList& List, bool ADistinct, const OuterQuery& Outer) {
    // Computed columns bind to the enclosing query as conditions do.
    AO.LOuterQueryAO = Outer.AO;
    AO.LOuterCursor = Outer.Cursor;
    AO.FOuterNamesMayWait = Outer.AllowNotAppliedConditions;
    AO.SetResultFields(List, ADistinct);
    if (AO.FHasUnresolvedOuterNames) FSubqueryHasNotAppliedConditions = true;
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::PlaceComputedColumns(std::unique_ptr<TQVNAO> Tree, bool Grouped,
                                                            const OuterQuery& Outer) {
    bool computed = false;
    const std::vector<bool> groupsOn = GroupByAliasColumns(*Tree, computed);
    const bool computedGroupColumn = std::find(groupsOn.begin(), groupsOn.end(), true) != groupsOn.end();
    if (Grouped && computedGroupColumn) {
        // Only those columns are computed before grouping; every other
        // computed item is computed per group, as it would be without
        // them, so a constant or an expression of grouped columns stays
        // allowed beside them.
        TQVNSelectList before;
        for (size_t i = 0; i < SelectList.size(); ++i)
            if (groupsOn[i]) before.push_back(std::move(SelectList[i]));
        Tree = WrapInTableExpr(std::move(Tree));
        SetBoundResultFields(*Tree, before, false, Outer);
        for (size_t i = 0, k = 0; i < SelectList.size(); ++i)
            if (groupsOn[i]) SelectList[i] = std::move(before[k++]);
    } else if (!Grouped && computed) {
        Tree = WrapInTableExpr(std::move(Tree));
    }
    return Tree;
}

std::vector<bool> TQVNSQLSelect::GroupByAliasColumns(TQVNAO& Tree, bool& Computed) {
    // Made at the first such column: most statements have none.
    std::vector<bool> groupsOn;
    for (size_t i = 0; i < SelectList.size(); ++i) {
        const auto& item = SelectList[i];
        if (!item->IsExpression || !item->ValueExpr || item->ValueExpr->IsAggregated()) continue;
        Computed = true;
        if (item->ValueExpr->IsField() || item->Pseudonym.empty()) continue;
        // A GROUP BY name is an input column first; only a name no input
        // has can be the alias.
        for (const TQVNSelectListItem& column : GroupByFields.Items) {
            TQVNIntegerArray inputColumns;
            if (column.TableName.empty() && IsNameEqual(item->Pseudonym, column.FieldName) &&
                Tree.FieldExists(column.FieldName, "", false, &inputColumns, false, false) == 0) {
                if (groupsOn.empty()) groupsOn.assign(SelectList.size(), false);
                groupsOn[i] = true;
            }
        }
    }
    return groupsOn;
}

void TQVNSQLSelect::ApplyRestOfSearchCondition(TQVNAO& Tree, const OuterQuery& Outer) {
    SearchCondition->ApplyFilterParts(&Tree, Outer.AO, Outer.Cursor, true, false);
    if (!SearchCondition->IsEmpty() && !Outer.AllowNotAppliedConditions)
        throw EQVNException(30144, "Search condition is not applicable");
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::LimitToTopRows(std::unique_ptr<TQVNAO> Tree) {
    Tree = std::make_unique<TQVNAOSQLTopRowCount>(std::move(Tree));
    Tree->SetTopRowCount(FirstRowNo, TopRowCount);
    return Tree;
}

void TQVNSQLSelect::ApplyHaving(TQVNAO& Tree, TQVNAO& GroupAO, const OuterQuery& Outer) {
    HavingCondition->ApplyFilterParts(&Tree, Outer.AO, Outer.Cursor, false, true);
    HavingCondition->ApplyFilterParts(&GroupAO, Outer.AO, Outer.Cursor, true, true);
    if (!HavingCondition->IsEmpty() && !Outer.AllowNotAppliedConditions)
        throw EQVNException(20244, "'Having' condition is not applicable");
}

// ---- running a statement with a result ----

bool TQVNOrderByItem::IsColumnNumber(long long& Number) const {
    const std::string& column = ColumnName;
    if (!TableName.empty() || column.empty() || column == "-1") return false;
    const size_t start = column[0] == '-' || column[0] == '+' ? 1 : 0;
    if (start >= column.size() || column.find_first_not_of("0123456789", start) != std::string::npos) return false;
    Number = column.size() - start > 9 ? -1 : std::stoll(column);
    return true;
}

namespace {

// A base table sorts by its own names for its columns, which the operator
// above it reads through its links to them, whatever they are shown as (one
// may be shown under another's name). A bare name the select list shows is
// the column shown under it: its number, or -1.
int32_t ShownBaseTableColumn(const TQVNAO& AO, const TQVNOrderByItem& Item) {
    if (!AO.FIsAOTable || !Item.TableName.empty()) return -1;
    for (int32_t i = 0; i < AO.FResultFieldsOrder.ItemCount(); ++i) {
        const int32_t k = AO.FResultFieldsOrder.Item(i);
        if (IsNameEqual(AO.FFieldLinks[static_cast<size_t>(k)].DisplayName, Item.ColumnName)) return k;
    }
    return -1;
}

}  // namespace

void TQVNSQLCursorCommand::ApplyOrderBy(TQVNAO* AO) {
    if (OrderByItems.empty()) return;
    std::string sortFields, descFields;
    const bool onGrouping = dynamic_cast<TQVNAOGroupBy*>(AO) != nullptr;
    for (const TQVNOrderByItem& sortItem : OrderByItems) {
        std::string column = sortItem.ColumnName;
        long long n = 0;
        std::string name;
        if (sortItem.IsColumnNumber(n)) {
            const int32_t visible = AO->FResultFieldsOrder.ItemCount();
            if (n < 1 || n > visible)
                throw EQVNException(kQVNErrorOrderByFieldNo, "Invalid field number in ORDER BY clause: %d",
                                    {static_cast<int32_t>(n < -2147483647LL ? -1 : n)});
            // That very column: another shown under the same name (a column
            // of each of two tables) is not it.
            name = AO->GetFieldName(AO->GetFieldNoByVisibleNumber(static_cast<int32_t>(n - 1)), true);
        } else if (const int32_t shown = ShownBaseTableColumn(*AO, sortItem); shown >= 0) {
            name = AO->GetFieldName(shown, true);
        } else {
            TQVNIntegerArray found;
            AO->FieldExists(column, sortItem.TableName, !onGrouping, &found, false, false);
            if (found.ItemCount() == 0)
                throw EQVNException(30195, "Column '%s' from ORDER BY clause not found", {column});
            name = AO->GetFieldName(found.Item(0), true);
        }
        if (!sortFields.empty()) sortFields += ';';
        sortFields += name;
        if (sortItem.Descending) {
            if (!descFields.empty()) descFields += ';';
            descFields += name;
        }
    }
    AO->SetIndex(sortFields, descFields, "");
}

bool TQVNSQLCursorCommand::OpenAndLockTables() {
    if (!RootAO->OpenTables()) return false;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    for (int32_t attempt = 0; attempt < waits.StatementTablesLockTryCount; ++attempt) {
        if (RootAO->LockTables()) return true;
        // No lock of this statement is held while it waits.
        if (!RootAO->UnlockTables()) throw EQVNException(20226, "Cannot unlock table");
        platform::SleepMilliseconds(waits.StatementTablesLockDelayMS);
    }
    return false;
}

TQVNCursor* TQVNSQLCursorCommand::GetResultCursor() {
    return RootAO && RootAO->FResultDataset ? RootAO->FResultDataset->Handle() : nullptr;
}

TQVNKeptResult TQVNSQLCursorCommand::TakeResultTable() noexcept {
    return RootAO ? RootAO->TakeKeepableResult() : TQVNKeptResult();
}

TQVNDataSet* TQVNSQLCursorCommand::GetResultDataset() { return RootAO ? RootAO->FResultDataset.get() : nullptr; }

void TQVNSQLCursorCommand::CopyIntoTable(TQVNSQLQueryContext* Query) {
    TQVNTable& source = *RootAO->FResultDataset;
    auto target = std::make_unique<TQVNTable>(nullptr);
    target->SetSessionName(Query->GetSessionName());
    if (IntoMemory || Query->GetInMemory())
        target->SetInMemory(true);
    else
        target->SetDatabaseName(IntoDatabase.empty() ? Query->GetDatabaseName() : IntoDatabase);
    target->SetTableName(IntoTable);
    // The copy gets the result's columns and no indexes.
    source.AdvIndexDefs().Clear();
    const bool silent = Query->GetSilentMode();
    Query->SetSilentMode(true);
    std::string log;
    bool imported = false;
    try {
        imported = target->ImportTable(source, log);
    } catch (...) {
        Query->SetSilentMode(silent);
        throw;
    }
    Query->SetSilentMode(silent);
    if (!imported) throw EQVNException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
}

void TQVNSQLCursorCommand::BuildAgainUnderLocks(TQVNSQLQueryContext* Query, bool RequestLive, TQVNAO* ParentQueryAO,
                                                TQVNCursor* ParentCursor) {
    // Rows read while the tree was built may predate a commit that landed
    // before the locks, which the reads after them would see.
    std::unique_ptr<TQVNSQLCursorCommand> again = ParseAgain();
    if (!again) return;
    // The first tree holds the statement's tables while the second is built
    // and takes its own locks on them; then it goes with its locks.
    std::unique_ptr<TQVNAO> holder = std::move(RootAO);
    RootAO = again->BuildAOTree(Query, RequestLive, ParentQueryAO, ParentCursor, false);
    FBuiltFrom = std::move(again);
    const bool locked = OpenAndLockTables();
    holder.reset();
    if (!locked) throw EQVNException(20225, "Table is locked");
}

namespace {

// A parameter's value of a type whose constant the tree's build leaves as
// it is: the value the filter's constant takes is what a new tree's would be.
bool LookupTakesParamType(TQVNBaseFieldType Type) {
    return Type == bftSignedInt32 || Type == bftSignedInt64 || Type == bftVarchar || Type == bftChar;
}

// A base table the run is done with goes back as its operator would give it.
void HandBackTable(TQVNKeptTables& Kept, std::unique_ptr<TQVNTable> Table) noexcept {
    if (!Table || Kept.KeepOpen(Table)) return;
    try {
        Table->SetSQLFilter(nullptr, nullptr, nullptr);
        Table->CloseKeepingDefinitions();
    } catch (...) {
        return;
    }
    if (Table->KeepsDefinitions()) Kept.Keep(std::move(Table));
}

void NoteParamConstants(TQVNExprNode& Node, std::vector<TQVNExprNodeConst*>& Found) {
    if (auto* constant = NodeOfKind<TQVNExprNodeConst>(&Node); constant && constant->ParamTokenNo >= 0)
        Found.push_back(constant);
    for (const auto& child : Node.Children) NoteParamConstants(*child, Found);
}

}  // namespace

bool TQVNSQLCursorCommand::ArmLookup(const std::vector<TToken>& Tokens) {
    FLookupArmed = false;
    if (!FLookup || !FLookup->Learnt || !RootAO || !QVNLookupTuning().Enabled) return false;
    for (TQVNExprNodeConst* constant : FLookup->Params) {
        const auto no = static_cast<size_t>(constant->ParamTokenNo);
        if (no >= Tokens.size() || Tokens[no].ParamValue == nullptr) return false;
        const TQVNVariant& value = *Tokens[no].ParamValue;
        if (value.IsNull() || !LookupTakesParamType(value.DataType()) || value.DataType() != constant->Value.DataType())
            return false;
    }
    for (TQVNExprNodeConst* constant : FLookup->Params)
        constant->Value.Assign(*Tokens[static_cast<size_t>(constant->ParamTokenNo)].ParamValue, true);
    FLookupArmed = true;
    return true;
}

void TQVNSQLCursorCommand::FinishLearning(TQVNSQLQueryContext* Query) noexcept {
    TQVNLookupPlan& plan = *FLookup;
    plan.Learning = false;
    if (RootAO) RootAO->FLookupPlan = nullptr;
    TQVNKeptTables* kept = Query->KeptTables();
    // Every parameter of the text must stand in the filter: the plan sets
    // nothing else from them.
    const int32_t commandNo = LLex ? LLex->CurrentCommandNo : -1;
    if (!plan.Noted || !RootAO || !RootAO->ResultMade() || kept == nullptr || plan.Kept != kept ||
        !kept->HoldsOpenSince(plan.Table, kept->OpenStint()) || commandNo < 0 || commandNo >= LLex->NumCommands) {
        plan.Forget();
        return;
    }
    plan.Params.clear();
    NoteParamConstants(*plan.Filter->Root(), plan.Params);
    const std::vector<TToken>& tokens = LLex->Commands[static_cast<size_t>(commandNo)].Tokens;
    const auto params = std::count_if(tokens.begin(), tokens.end(),
                                      [](const TToken& token) { return token.TokenType == tktParameter; });
    if (params != static_cast<std::ptrdiff_t>(plan.Params.size())) {
        plan.Forget();
        return;
    }
    plan.NoteKeyDescent();
    plan.OpenStint = kept->OpenStint();
    plan.Made = RootAO->ResultMade();
    plan.Learnt = true;
}

bool TQVNSQLCursorCommand::RunLookup(TQVNSQLQueryContext* Query, bool& ReadOnly) {
    TQVNLookupPlan& plan = *FLookup;
    TQVNKeptTables* kept = Query->KeptTables();
    // The base table stayed open since the plan's last run, unseen by
    // anything else: no change of its structure, no transaction's start or
    // end and no other statement came between. The result table is the
    // one the plan's run made.
    if (!plan.Learnt || !RootAO || RootAO->FResultDataset || kept == nullptr || kept != plan.Kept ||
        !kept->HoldsOpenSince(plan.Table, plan.OpenStint) || !FOfferedResult.Table ||
        FOfferedResult.Made != plan.Made)
        return false;
    std::unique_ptr<TQVNTable> table =
        kept->Take(Query->GetSessionName(), Query->GetDatabaseName(), plan.Table->TableName(), Query->GetInMemory());
    if (!table || table.get() != plan.Table || !table->Handle()) {
        if (table) HandBackTable(*kept, std::move(table));
        plan.Forget();
        return false;
    }
    TQVNCursor& cursor = *table->Handle();
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // A table another session holds goes the tree's way, which waits for it.
    if (!cursor.LockTable(ltS, waits.OperatorTableLockTryCount, waits.OperatorTableLockDelayMS, true)) {
        HandBackTable(*kept, std::move(table));
        plan.Forget();
        return false;
    }
    if (!RootAO->TakeBackOwnResult(FOfferedResult)) {
        try {
            cursor.UnlockTable(ltS, true);
        } catch (...) {
        }
        HandBackTable(*kept, std::move(table));
        plan.Forget();
        return false;
    }
    bool filtered = false;
    try {
        if (RootAO->FillByKey(*table, plan)) {
            ++QVNLookupTuning().KeyRuns;
        } else {
            filtered = true;
            table->SetSQLFilter(plan.Filter.get(), nullptr, nullptr);
            RootAO->FillFromLookup(*table, plan);
        }
    } catch (...) {
        // As a failed run through the tree: no result, no table held.
        try {
            table->SetSQLFilter(nullptr, nullptr, nullptr);
            cursor.UnlockTable(ltS, true);
        } catch (...) {
        }
        HandBackTable(*kept, std::move(table));
        plan.Forget();
        RootAO.reset();
        throw;
    }
    if (filtered) table->SetSQLFilter(nullptr, nullptr, nullptr);
    const bool unlocked = cursor.UnlockTable(ltS, true);
    TQVNTable* const source = table.get();
    HandBackTable(*kept, std::move(table));
    if (kept->HoldsOpenSince(source, kept->OpenStint()))
        plan.OpenStint = kept->OpenStint();
    else
        plan.Forget();
    if (!unlocked) throw EQVNException(20227, "Cannot unlock table");
    ++QVNLookupTuning().Runs;
    // What the tree's run of a statement with a result table gives.
    ReadOnly = true;
    if (TQVNCursor* result = GetResultCursor()) result->FReadOnly = ReadOnly;
    return true;
}

void TQVNSQLCursorCommand::ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly,
                                   TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    RowsAffected = 0;
    if (FLookupArmed) {
        FLookupArmed = false;
        if (IsRoot && !ParentQueryAO && !ParentCursor && IntoTable.empty() && RunLookup(Query, ReadOnly))
            return;
        ReadyForTree();
    }
    FreeTree();
    // An offer this run cannot use goes with the run, whatever stops it; the
    // tree that can use it takes it over in place.
    const auto dropOffer = [this]() noexcept {
        if (FOfferedResult.Table || FOfferedResult.Made) FOfferedResult = TQVNKeptResult();
    };
    const bool hasInto = !IntoTable.empty();
    try {
        RootAO = BuildAOTree(Query, RequestLive, ParentQueryAO, ParentCursor, false);
        if (!OpenAndLockTables()) throw EQVNException(20225, "Table is locked");
        // A subquery's run, which may repeat for every outer row, keeps its
        // first tree.
        if (!ParentQueryAO && !ParentCursor && RootAO->ReadTablesOfOthersWhileBuilt())
            BuildAgainUnderLocks(Query, RequestLive, ParentQueryAO, ParentCursor);
        if (hasInto && !IsPlainTable(RootAO.get())) {
            std::string database = IntoDatabase;
            if (!IntoMemory && database.empty()) database = Query->GetDatabaseName();
            RootAO->SetResultTable(IntoMemory || Query->GetInMemory(), IntoImmediate, IntoTable, database);
        }
    } catch (...) {
        dropOffer();
        throw;
    }
    // The INTO copy reads the result table from its start: it gets a new one.
    if (FKeepsResult && !hasInto && !IsPlainTable(RootAO.get())) RootAO->OfferResultTable(std::move(FOfferedResult));
    dropOffer();
    // A root lookup over a table kept between runs may learn a plan.
    const bool learning = FLookup && IsRoot && !ParentQueryAO && !ParentCursor && !hasInto && FKeepsResult &&
                          Query->KeptTables() != nullptr && dynamic_cast<TQVNAOTableExpr*>(RootAO.get()) != nullptr;
    if (FLookup) FLookup->Forget();
    if (learning) {
        FLookup->Learning = true;
        RootAO->FLookupPlan = FLookup.get();
    }
    try {
        RootAO->Execute(IsRoot, ParentQueryAO, ParentCursor);
    } catch (...) {
        if (FLookup) FLookup->Forget();
        try {
            RootAO->UnlockTables();
        } catch (...) {
        }
        // A failed run shows no result. The statement may stay with its
        // query, prepared for the next run: its tables go now, or they would
        // keep another process from them until then.
        RootAO.reset();
        throw;
    }
    if (learning) FinishLearning(Query);
    if (!RootAO->UnlockTables()) {
        if (FLookup) FLookup->Forget();
        throw EQVNException(20227, "Cannot unlock table");
    }
    if (IsRoot) {
        ReadOnly = !RequestLive || (!IsPlainTable(RootAO.get()) && !hasInto);
        if (TQVNCursor* cursor = GetResultCursor()) cursor->FReadOnly = ReadOnly;
    }
    if (hasInto && (IsPlainTable(RootAO.get()) || RootAO->FResultTableName.empty())) CopyIntoTable(Query);
}
