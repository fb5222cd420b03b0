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

bool IsPlainTable(const TQVNAO* ao) { return dynamic_cast<const TQVNAOTable*>(ao) != nullptr; }

bool IsNameEqual(const std::string& a, const std::string& b) { return UpperCaseAnsiText(a) == UpperCaseAnsiText(b); }

std::unique_ptr<TQVNAO> WrapInTableExpr(std::unique_ptr<TQVNAO> tree) {
    return std::make_unique<TQVNAOTableExpr>(std::move(tree));
}

// A table component for a FROM item: in the query's database, or in the
// database file the item names through a database component of its own.
std::unique_ptr<TQVNTable> CreateTableComponent(TQVNSQLQueryContext& query, const std::string& databaseFileName,
                                                const std::string& tableName, const std::string& password,
                                                bool inMemory, std::unique_ptr<TQVNDatabase>& database) {
    auto table = std::make_unique<TQVNTable>(nullptr);
    table->SetSessionName(query.GetSessionName());
    if (!databaseFileName.empty()) {
        database = std::make_unique<TQVNDatabase>(nullptr);
        if (query.HasDatabaseComponent()) {
            database->SetMultiUser(query.GetMultiUser());
            database->SetDisableTempFiles(query.GetDisableTempFiles());
        }
        database->SetDatabaseFileName(databaseFileName);
        database->SetSessionName(query.GetSessionName());
        NameTemporaryDatabase(*database, "TEMP_DB");
        database->SetPassword(password);
        database->SetSilentMode(true);
        table->SetDatabaseName(database->DatabaseName());
    } else {
        table->SetDatabaseName(query.GetDatabaseName());
    }
    table->SetTableName(tableName);
    if (inMemory || query.GetInMemory()) table->SetInMemory(true);
    return table;
}

// The table operator of a base table; it owns the database component of a
// table in another database file.
class TQVNAOTableOwningDB : public TQVNAOTable {
public:
    TQVNAOTableOwningDB(const std::string& tableName, const std::string& alias, std::unique_ptr<TQVNDatabase> db,
                        std::unique_ptr<TQVNTable> table)
        : TQVNAOTable(tableName, alias, db.get(), std::move(table)) {
        FOwnedDatabase = std::move(db);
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

std::unique_ptr<TQVNAO> NewTableAO(TQVNSQLQueryContext& query, const TQVNTableReference& item) {
    std::unique_ptr<TQVNDatabase> database;
    std::unique_ptr<TQVNTable> table =
        CreateTableComponent(query, item.DatabaseName, item.TableName, item.Password, item.InMemory, database);
    // A failure to open raises from the constructor; the database component
    // then goes with this frame.
    if (database) return std::make_unique<TQVNAOTableOwningDB>(item.TableName, item.Pseudonym, std::move(database),
                                                               std::move(table));
    return std::make_unique<TQVNAOTable>(item.TableName, item.Pseudonym, nullptr, std::move(table));
}

[[noreturn]] void RaiseNotAvailable(const std::string& word) {
    throw EQVNException(kQVNErrorStatementNotAvailable, "SQL token expected, but '%s' found at line %d, column %d",
                        {word, 0, 0});
}

bool IsOuterJoinType(TQVNJoinType type) {
    return type == ajtLeftOuter || type == ajtRightOuter || type == ajtFullOuter;
}

// The name that qualifies a USING column on one side of a join.
std::string UsingQualifier(const TQVNTableReference& side) {
    return side.Pseudonym.empty() ? side.TableName : side.Pseudonym;
}

// The parts of the ON conditions of joined sides that their joins could
// not place, as one condition (none when nothing is left).
std::unique_ptr<TQVNExpression> TakeUnplacedOnParts(TQVNTableReference& item) {
    std::unique_ptr<TQVNExpression> parts;
    for (TQVNTableReference* side : {item.LeftTable.get(), item.RightTable.get()}) {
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
void CheckOnConditionsPlaced(const TQVNTableReference& item) {
    if (item.TableType == attJoinedTable && item.SearchCondition && !item.SearchCondition->IsEmpty())
        throw EQVNException(20270, "ON condition for JOIN is not applicable");
}

}  // namespace

// ---- the operator tree of a SELECT ----

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildFromItemAO(TQVNTableReference& item, TQVNAO* parentQueryAO,
                                                       TQVNCursor* parentCursor, bool allowNotAppliedConditions,
                                                       bool insideOuterJoin) {
    switch (item.TableType) {
        case attTable:
            return NewTableAO(*ResultDataset, item);
        case attSubQuery: {
            std::unique_ptr<TQVNAO> ao =
                item.SubQuery->BuildAOTree(ResultDataset, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
            if (!item.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
            ao->FTableAlias = item.Pseudonym;
            ao->FIsDerivedTable = true;
            return ao;
        }
        default: {
            std::unique_ptr<TQVNAO> ao =
                BuildJoinAO(item, parentQueryAO, parentCursor, allowNotAppliedConditions, insideOuterJoin);
            if (item.PseudonymNamesJoin) ao->FTableAlias = item.Pseudonym;
            return ao;
        }
    }
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildJoinAO(TQVNTableReference& item, TQVNAO* parentQueryAO,
                                                   TQVNCursor* parentCursor, bool allowNotAppliedConditions,
                                                   bool insideOuterJoin) {
    const bool outer = IsOuterJoinType(item.JoinType);
    // Rows an outer join null-extends must still meet the WHERE condition
    // above it: no join within its sides takes WHERE equalities as keys.
    const bool sidesInsideOuter = insideOuterJoin || outer;
    std::unique_ptr<TQVNAO> left = BuildFromItemAO(*item.LeftTable, parentQueryAO, parentCursor,
                                                   allowNotAppliedConditions, sidesInsideOuter);
    std::unique_ptr<TQVNAO> right = BuildFromItemAO(*item.RightTable, parentQueryAO, parentCursor,
                                                    allowNotAppliedConditions, sidesInsideOuter);
    // What the ON conditions of inner joins within the sides say of tables
    // outside them (a JOIN b JOIN c ON <of a and c> puts the ON on b JOIN c)
    // was left with those joins; it belongs to this join.
    std::unique_ptr<TQVNExpression> sides = TakeUnplacedOnParts(item);
    if (sides && outer) {
        // An outer join's ON stays whole: parts of the sides' conditions
        // cannot be mixed into an ON of its own.
        if ((item.SearchCondition && !item.SearchCondition->IsEmpty()) || item.UsingFields || item.NaturalJoin)
            throw EQVNException(20270, "ON condition for JOIN is not applicable");
        item.SearchCondition = std::move(sides);
    }
    TQVNFields fields1, fields2;
    const bool hasLists = item.JoinType != ajtCross && !item.NaturalJoin;
    if (hasLists) {
        if (item.UsingFields) {
            for (const std::string& name : *item.UsingFields) {
                TQVNSelectListItem column;
                column.FieldName = name;
                column.TableName = UsingQualifier(*item.LeftTable);
                fields1.Append(column);
                column.TableName = UsingQualifier(*item.RightTable);
                fields2.Append(column);
            }
        } else {
            // The ON condition of an outer join within a side went to that
            // join whole; only this join's own condition, the parts its
            // sides left, and, for an inner join outside every outer join,
            // the WHERE give keys here.
            if (item.SearchCondition)
                item.SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
            if (sides) sides->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
            if (!outer && !insideOuterJoin && SearchCondition)
                SearchCondition->ExtractJoinConditions(left.get(), right.get(), fields1, fields2);
        }
    }
    std::unique_ptr<TQVNExpression> joinCondition;
    if (outer && item.SearchCondition && !item.SearchCondition->IsEmpty())
        joinCondition = std::move(item.SearchCondition);
    auto join = std::make_unique<TQVNAOJoin>(std::move(left), std::move(right), item.JoinType, item.NaturalJoin,
                                             hasLists ? &fields1 : nullptr, hasLists ? &fields2 : nullptr,
                                             std::move(joinCondition));
    if (!outer) {
        // What no operator of this join can evaluate stays with the item:
        // the join above takes it, and the FROM item's top raises.
        if (item.SearchCondition) item.SearchCondition->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        if (sides) sides->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        if (sides && !sides->IsEmpty()) {
            if (!item.SearchCondition || item.SearchCondition->IsEmpty())
                item.SearchCondition = std::move(sides);
            else
                item.SearchCondition->AddAndMoveNodesFromExpression(*sides);
        }
    }
    return join;
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::JoinToTree(std::unique_ptr<TQVNAO> tree, std::unique_ptr<TQVNAO> right,
                                                  bool treeJoinedHere) {
    // The right side joins the tree on the WHERE equalities between the
    // two, or as a cross product without any.
    TQVNFields fields1, fields2;
    const int32_t keys = SearchCondition ? SearchCondition->ExtractJoinConditions(tree.get(), right.get(), fields1,
                                                                                  fields2, treeJoinedHere)
                                         : 0;
    return std::make_unique<TQVNAOJoin>(std::move(tree), std::move(right), keys > 0 ? ajtInner : ajtCross, false,
                                        &fields1, &fields2, nullptr);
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

bool TQVNSQLSelect::JoinOrderMayChange(bool grouped) const {
    if (FromTables.size() < 3) return false;
    // Under * the columns come in join order.
    bool listed = !AllFields;
    for (const auto& item : SelectList)
        if (item->AllFields) listed = false;
    if (listed && OrderByFixesRowOrder()) return true;
    // TOP keeps the first rows, and which they are depends on the order.
    if (TopRowCount >= 0) return false;
    // A grouped result comes in the order of its groups.
    return FRowOrderFree || (grouped && listed);
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildFromTree(TQVNAO* parentQueryAO, TQVNCursor* parentCursor,
                                                     bool allowNotAppliedConditions, bool grouped) {
    auto buildItem = [&](size_t i) {
        std::unique_ptr<TQVNAO> ao =
            BuildFromItemAO(*FromTables[i], parentQueryAO, parentCursor, allowNotAppliedConditions, false);
        CheckOnConditionsPlaced(*FromTables[i]);
        return ao;
    };
    if (!JoinOrderMayChange(grouped)) {
        // Each further FROM item joins the tree so far.
        std::unique_ptr<TQVNAO> tree = buildItem(0);
        for (size_t i = 1; i < FromTables.size(); ++i) tree = JoinToTree(std::move(tree), buildItem(i), i > 1);
        return tree;
    }
    TQVNFromItemAOs items;
    for (size_t i = 0; i < FromTables.size(); ++i) items.push_back(buildItem(i));
    bool aggregatesAllow = AggregatesIgnoreRowOrder(HavingCondition.get(), items);
    for (const auto& item : SelectList)
        if (item->IsExpression && !AggregatesIgnoreRowOrder(item->ValueExpr, items)) aggregatesAllow = false;
    std::vector<std::vector<size_t>> groups;
    if (!grouped || aggregatesAllow) groups = PlanJoinOrder(items, SearchCondition.get());
    if (groups.empty()) {
        groups.emplace_back();
        for (size_t i = 0; i < items.size(); ++i) groups.back().push_back(i);
    }
    std::unique_ptr<TQVNAO> tree;
    bool treeJoined = false;
    for (const std::vector<size_t>& group : groups) {
        std::unique_ptr<TQVNAO> groupTree = std::move(items[group[0]]);
        for (size_t k = 1; k < group.size(); ++k)
            groupTree = JoinToTree(std::move(groupTree), std::move(items[group[k]]), k > 1);
        if (!tree) {
            tree = std::move(groupTree);
            treeJoined = group.size() > 1;
            continue;
        }
        tree = JoinToTree(std::move(tree), std::move(groupTree), treeJoined);
        treeJoined = true;
    }
    return tree;
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::BuildAOTree(TQVNSQLQueryContext* query, bool requestLive,
                                                   TQVNAO* parentQueryAO, TQVNCursor* parentCursor,
                                                   bool allowNotAppliedConditions) {
    ResultDataset = query;
    FSubqueryHasNotAppliedConditions = false;
    if (FromTables.empty()) RaiseNotAvailable("FROM");
    const OuterQuery outer{parentQueryAO, parentCursor, allowNotAppliedConditions};
    const bool grouped = GroupByFields.ItemCount() > 0 || SelectsAggregate();
    std::unique_ptr<TQVNAO> tree = BuildFromTree(parentQueryAO, parentCursor, allowNotAppliedConditions, grouped);
    BindOuterSelectColumns(*tree, outer);

    // A HAVING condition on a query that is not grouped cannot be placed: it
    // would otherwise be dropped and every row returned.
    if (!grouped && HavingCondition && !HavingCondition->IsEmpty())
        throw EQVNException(20244, "'Having' condition is not applicable");

    if (grouped || IsPlainTable(tree.get())) tree = PlaceComputedColumns(std::move(tree), grouped, outer);
    if (SearchCondition) SearchCondition->ApplyFilterParts(tree.get(), parentQueryAO, parentCursor, true, false);

    TQVNAO* groupAO = nullptr;
    if (grouped) {
        tree = std::make_unique<TQVNAOGroupBy>(std::move(tree), GroupByFields, SelectList);
        groupAO = tree.get();
    }
    if (tree->FHasSetResultFields) tree = WrapInTableExpr(std::move(tree));

    const bool lateMaterialization = !requestLive && IsPlainTable(tree.get()) && TopRowCount < 0;
    TQVNSelectList noList;
    SetBoundResultFields(*tree, AllFields ? noList : SelectList, Distinct && !lateMaterialization, outer);
    if (grouped && HavingCondition) ApplyHaving(*tree, *groupAO, outer);
    ApplyOrderBy(tree.get());
    if (SearchCondition) ApplyRestOfSearchCondition(*tree, outer);
    if (TopRowCount >= 0) tree = LimitToTopRows(std::move(tree));
    if (lateMaterialization) {
        tree = WrapInTableExpr(std::move(tree));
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

void TQVNSQLSelect::BindOuterSelectColumns(TQVNAO& tree, const OuterQuery& outer) {
    // A select-list column that this query's tables lack may be one of the
    // enclosing query's, read from its current row like a condition's: it
    // becomes an expression, bound to the enclosing query. While probing,
    // the enclosing query may still be unknown.
    if (AllFields) return;
    for (const auto& item : SelectList) {
        if (item->IsExpression || item->AllFields || item->FieldName.empty()) continue;
        TQVNIntegerArray local;
        if (tree.FieldExists(item->FieldName, item->TableName, false, &local, false, false) > 0) continue;
        auto field = std::make_unique<TQVNExprNodeField>(nullptr, item->FieldName, item->TableName);
        if (!outer.AllowNotAppliedConditions && !field->CanBeAssigned(nullptr, outer.AO, outer.Cursor, false))
            continue;
        item->ValueExpr = new TQVNExpression(field.release());
        item->IsExpression = true;
        // Named after the column unless a column of this query has that name.
        if (item->Pseudonym.empty() && tree.FieldExists(item->FieldName, "", false, &local, false, false) == 0)
            item->Pseudonym = item->FieldName;
        item->TableName.clear();
    }
}

void TQVNSQLSelect::SetBoundResultFields(TQVNAO& ao, TQVNSelectList& list, bool distinct, const OuterQuery& outer) {
    // Computed columns bind to the enclosing query as conditions do.
    ao.LOuterQueryAO = outer.AO;
    ao.LOuterCursor = outer.Cursor;
    ao.FOuterNamesMayWait = outer.AllowNotAppliedConditions;
    ao.SetResultFields(list, distinct);
    if (ao.FHasUnresolvedOuterNames) FSubqueryHasNotAppliedConditions = true;
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::PlaceComputedColumns(std::unique_ptr<TQVNAO> tree, bool grouped,
                                                            const OuterQuery& outer) {
    bool computed = false;
    const std::vector<bool> groupsOn = GroupByAliasColumns(*tree, computed);
    const bool computedGroupColumn = std::find(groupsOn.begin(), groupsOn.end(), true) != groupsOn.end();
    if (grouped && computedGroupColumn) {
        // Only those columns are computed before grouping; every other
        // computed item is computed per group, as it would be without
        // them, so a constant or an expression of grouped columns stays
        // allowed beside them.
        TQVNSelectList before;
        for (size_t i = 0; i < SelectList.size(); ++i)
            if (groupsOn[i]) before.push_back(std::move(SelectList[i]));
        tree = WrapInTableExpr(std::move(tree));
        SetBoundResultFields(*tree, before, false, outer);
        for (size_t i = 0, k = 0; i < SelectList.size(); ++i)
            if (groupsOn[i]) SelectList[i] = std::move(before[k++]);
    } else if (!grouped && computed) {
        tree = WrapInTableExpr(std::move(tree));
    }
    return tree;
}

std::vector<bool> TQVNSQLSelect::GroupByAliasColumns(TQVNAO& tree, bool& computed) {
    std::vector<bool> groupsOn(SelectList.size(), false);
    for (size_t i = 0; i < SelectList.size(); ++i) {
        const auto& item = SelectList[i];
        if (!item->IsExpression || !item->ValueExpr || item->ValueExpr->IsAggregated()) continue;
        computed = true;
        if (item->ValueExpr->IsField() || item->Pseudonym.empty()) continue;
        // A GROUP BY name is an input column first; only a name no input
        // has can be the alias.
        for (const TQVNSelectListItem& column : GroupByFields.Items) {
            TQVNIntegerArray inputColumns;
            if (column.TableName.empty() && IsNameEqual(item->Pseudonym, column.FieldName) &&
                tree.FieldExists(column.FieldName, "", false, &inputColumns, false, false) == 0)
                groupsOn[i] = true;
        }
    }
    return groupsOn;
}

void TQVNSQLSelect::ApplyRestOfSearchCondition(TQVNAO& tree, const OuterQuery& outer) {
    SearchCondition->ApplyFilterParts(&tree, outer.AO, outer.Cursor, true, false);
    if (!SearchCondition->IsEmpty() && !outer.AllowNotAppliedConditions)
        throw EQVNException(30144, "Search condition is not applicable");
}

std::unique_ptr<TQVNAO> TQVNSQLSelect::LimitToTopRows(std::unique_ptr<TQVNAO> tree) {
    tree = std::make_unique<TQVNAOSQLTopRowCount>(std::move(tree));
    tree->SetTopRowCount(FirstRowNo, TopRowCount);
    return tree;
}

void TQVNSQLSelect::ApplyHaving(TQVNAO& tree, TQVNAO& groupAO, const OuterQuery& outer) {
    HavingCondition->ApplyFilterParts(&tree, outer.AO, outer.Cursor, false, true);
    HavingCondition->ApplyFilterParts(&groupAO, outer.AO, outer.Cursor, true, true);
    if (!HavingCondition->IsEmpty() && !outer.AllowNotAppliedConditions)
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

void TQVNSQLCursorCommand::ApplyOrderBy(TQVNAO* ao) {
    if (OrderByItems.empty()) return;
    std::string sortFields, descFields;
    const bool onGrouping = dynamic_cast<TQVNAOGroupBy*>(ao) != nullptr;
    for (const TQVNOrderByItem& sortItem : OrderByItems) {
        std::string column = sortItem.ColumnName;
        long long n = 0;
        if (sortItem.IsColumnNumber(n)) {
            const int32_t visible = ao->FResultFieldsOrder.ItemCount();
            if (n < 1 || n > visible)
                throw EQVNException(kQVNErrorOrderByFieldNo, "Invalid field number in ORDER BY clause: %d",
                                    {static_cast<int32_t>(n < -2147483647LL ? -1 : n)});
            column = ao->GetFieldNameByVisibleNumber(static_cast<int32_t>(n - 1));
        }
        TQVNIntegerArray found;
        ao->FieldExists(column, sortItem.TableName, !onGrouping, &found, false, false);
        if (found.ItemCount() == 0)
            throw EQVNException(30195, "Column '%s' from ORDER BY clause not found", {column});
        const std::string name = ao->GetFieldName(found.Item(0), true);
        if (!sortFields.empty()) sortFields += ';';
        sortFields += name;
        if (sortItem.Descending) {
            if (!descFields.empty()) descFields += ';';
            descFields += name;
        }
    }
    ao->SetIndex(sortFields, descFields, "");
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

TQVNDataSet* TQVNSQLCursorCommand::GetResultDataset() { return RootAO ? RootAO->FResultDataset.get() : nullptr; }

void TQVNSQLCursorCommand::CopyIntoTable(TQVNSQLQueryContext* query) {
    TQVNTable& source = *RootAO->FResultDataset;
    auto target = std::make_unique<TQVNTable>(nullptr);
    target->SetSessionName(query->GetSessionName());
    if (IntoMemory || query->GetInMemory())
        target->SetInMemory(true);
    else
        target->SetDatabaseName(IntoDatabase.empty() ? query->GetDatabaseName() : IntoDatabase);
    target->SetTableName(IntoTable);
    // The copy gets the result's columns and no indexes.
    source.AdvIndexDefs().Clear();
    const bool silent = query->GetSilentMode();
    query->SetSilentMode(true);
    std::string log;
    bool imported = false;
    try {
        imported = target->ImportTable(source, log);
    } catch (...) {
        query->SetSilentMode(silent);
        throw;
    }
    query->SetSilentMode(silent);
    if (!imported) throw EQVNException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
}

void TQVNSQLCursorCommand::ExecSQL(TQVNSQLQueryContext* query, bool isRoot, bool requestLive, bool& readOnly,
                                   TQVNAO* parentQueryAO, TQVNCursor* parentCursor) {
    RowsAffected = 0;
    RootAO.reset();
    RootAO = BuildAOTree(query, requestLive, parentQueryAO, parentCursor, false);
    const bool hasInto = !IntoTable.empty();
    if (hasInto && !IsPlainTable(RootAO.get())) {
        std::string database = IntoDatabase;
        if (!IntoMemory && database.empty()) database = query->GetDatabaseName();
        RootAO->SetResultTable(IntoMemory || query->GetInMemory(), IntoImmediate, IntoTable, database);
    }
    if (!OpenAndLockTables()) throw EQVNException(20225, "Table is locked");
    try {
        RootAO->Execute(isRoot, parentQueryAO, parentCursor);
    } catch (...) {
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
    if (!RootAO->UnlockTables()) throw EQVNException(20227, "Cannot unlock table");
    if (isRoot) {
        readOnly = !requestLive || (!IsPlainTable(RootAO.get()) && !hasInto);
        if (TQVNCursor* cursor = GetResultCursor()) cursor->FReadOnly = readOnly;
    }
    if (hasInto && (IsPlainTable(RootAO.get()) || RootAO->FResultTableName.empty())) CopyIntoTable(query);
}
