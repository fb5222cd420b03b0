// Planning the join order of FROM items whose order cannot show in the
// result: an equality graph over the items from the WHERE condition, walked
// from the first item so that each next item has an equality to those
// before it.
#include "db/sql/QVNSQLJoinOrder.h"

#include <string>
#include <unordered_set>

#include "db/foundation/QVNCollation.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodeAggregate.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"

namespace {

// The largest size_t, which no item index can reach. OwnerOf returns it both for a column found
// nowhere and for an ambiguous one.
constexpr size_t kNoItem = static_cast<size_t>(-1);

// Every name by which a column of the operator's tree can be found.
void CollectNames(const TQVNAO& AO, std::unordered_set<std::string>& Names) {
    // Names are upper-cased, so columns that differ only in case count as the same. A differing
    // display name is a second way to reach the column.
    for (const TQVNFieldLink& link : AO.FFieldLinks) {
        Names.insert(UpperCaseAnsiText(link.FieldName));
        if (!link.DisplayName.empty()) Names.insert(UpperCaseAnsiText(link.DisplayName));
    }
    // Inputs are walked too, so a name that exists only deeper in the tree still counts.
    for (const TQVNAO* input : {AO.FLeftAO.get(), AO.FRightAO.get()})
        if (input) CollectNames(*input, Names);
}

bool NamesDisjoint(const TQVNFromItemAOs& Items) {
    std::unordered_set<std::string> seen;
    for (const auto& item : Items) {
        // Names are gathered per item first: a repeat inside one item is no clash, only one shared
        // by two items. With {ID, NAME} and {id, CITY}, the second ID fails to insert and the
        // answer is false.
        std::unordered_set<std::string> own;
        CollectNames(*item, own);
        for (const std::string& name : own)
            if (!seen.insert(name).second) return false;
    }
    return true;
}

// The one item that has the column, or kNoItem.
size_t OwnerOf(const TQVNExprNodeField& Field, const TQVNFromItemAOs& Items, int32_t* LinkNo = nullptr) {
    size_t owner = kNoItem;
    for (size_t i = 0; i < Items.size(); ++i) {
        TQVNIntegerArray numbers;
        if (Items[i]->FieldExists(Field.FFieldName, Field.FTableName, false, &numbers, false, false) == 0) continue;
        // A second owner, or several matches within one item, makes the column ambiguous. LinkNo
        // may already have been written by then, so use it only when the returned owner is valid.
        if (owner != kNoItem || numbers.ItemCount() != 1) return kNoItem;
        owner = i;
        if (LinkNo) *LinkNo = numbers.Item(0);
    }
    return owner;
}

// The two items an equality between columns of two items joins.
bool EqualityEnds(const TQVNExprNode* Node, const TQVNFromItemAOs& Items, size_t& A, size_t& B) {
    if (Node->Operator != doEQ || Node->ChildCount() != 2 || !dynamic_cast<const TQVNExprNodeComparison*>(Node))
        return false;
    const auto* left = dynamic_cast<const TQVNExprNodeField*>(Node->Child(0));
    const auto* right = dynamic_cast<const TQVNExprNodeField*>(Node->Child(1));
    if (!left || !right || left->FGetFromParent || right->FGetFromParent) return false;
    // A and B are written even when the result is false. An equality within one item, such as t.x
    // = t.y, links nothing and fails on A != B.
    A = OwnerOf(*left, Items);
    B = OwnerOf(*right, Items);
    return A != kNoItem && B != kNoItem && A != B;
}

// Relies on the enum declaring the integer types contiguously between these two ends.
bool IsIntegerType(TQVNAdvancedFieldType Type) { return Type >= aftShortint && Type <= aftAutoIncCardinal; }

bool IsTextType(TQVNAdvancedFieldType Type) {
    switch (Type) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo:
        case aftGuid:
        // An unknown type counts as text, which makes MIN and MAX over it refuse reordering.
        case aftUnknown:
            return true;
        default:
            return false;
    }
}

bool AggregateIgnoresRowOrder(const TQVNExprNodeAggregated& Aggregate, const TQVNFromItemAOs& Items) {
    if (Aggregate.Operator == doCOUNTALL || Aggregate.Operator == doCOUNT) return true;
    const auto* field = Aggregate.ChildCount() == 1 ? dynamic_cast<const TQVNExprNodeField*>(Aggregate.Child(0))
                                                    : nullptr;
    // An argument that is not a plain column, such as SUM(a + b), is refused even if its result
    // would be an integer.
    if (!field) return false;
    int32_t linkNo = -1;
    const size_t owner = OwnerOf(*field, Items, &linkNo);
    if (owner == kNoItem) return false;
    const TQVNAdvancedFieldType type = Items[owner]->GetFieldType(linkNo);
    switch (Aggregate.Operator) {
        case doSUM:
        case doAVG:
            // Floating-point sums depend on the order of addition: in doubles (1e16 + 1) - 1e16
            // gives 0, but (1e16 - 1e16) + 1 gives 1.
            return IsIntegerType(type);
        case doMIN:
        case doMAX:
            // Text values can compare equal under a collation yet differ in their characters, so
            // the value kept could depend on which row came first.
            return !IsTextType(type);
        default:
            return false;
    }
}

bool NodeAggregatesIgnoreRowOrder(const TQVNExprNode* Node, const TQVNFromItemAOs& Items) {
    // The search stops at an aggregate and judges it whole. A column outside any aggregate has no
    // children to fail on and gives true.
    if (const auto* aggregate = dynamic_cast<const TQVNExprNodeAggregated*>(Node))
        return AggregateIgnoresRowOrder(*aggregate, Items);
    for (const auto& child : Node->Children)
        if (!NodeAggregatesIgnoreRowOrder(child.get(), Items)) return false;
    return true;
}

}  // namespace

// Returns groups of item indexes, or nothing when names clash. For items 0 to 3 with 0.x = 2.x AND
// 2.y = 1.y, item 0 reaches 2, then 2 reaches 1, giving {0, 2, 1} and then {3}.
std::vector<std::vector<size_t>> PlanJoinOrder(const TQVNFromItemAOs& Items, TQVNExpression* Where) {
    if (!NamesDisjoint(Items)) return {};
    std::vector<std::vector<size_t>> linked(Items.size());
    if (const TQVNExprNode* root = Where ? Where->Root() : nullptr) {
        // Only the direct children of a top-level AND are tried. An equality under OR need not
        // hold for every result row, so it must not link items.
        const bool conjunction = root->Operator == doAND && dynamic_cast<const TQVNExprNodeBoolean*>(root);
        auto add = [&](const TQVNExprNode* part) {
            size_t a = 0, b = 0;
            if (!EqualityEnds(part, Items, a, b)) return;
            // Links go both ways so the walk can start from either end. Duplicates are harmless,
            // as they only set the same flag again.
            linked[a].push_back(b);
            linked[b].push_back(a);
        };
        if (conjunction)
            for (const auto& part : root->Children) add(part.get());
        else
            add(root);
    }
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> alone;
    std::vector<bool> placed(Items.size(), false);
    // Not reset between groups: a group ends only once every reached item is placed, so nothing
    // carries over into the next one.
    std::vector<bool> reached(Items.size(), false);
    for (size_t start = 0; start < Items.size(); ++start) {
        if (placed[start]) continue;
        if (linked[start].empty()) {
            alone.push_back(start);
            placed[start] = true;
            continue;
        }
        // Each next item is the first in FROM order with an equality to
        // the group so far.
        std::vector<size_t> group{start};
        placed[start] = true;
        for (size_t other : linked[start]) reached[other] = true;
        for (;;) {
            size_t next = kNoItem;
            // The scan restarts at 0 each time, so an early item reached late still goes before
            // later ones.
            for (size_t i = 0; i < Items.size() && next == kNoItem; ++i)
                if (reached[i] && !placed[i]) next = i;
            if (next == kNoItem) break;
            group.push_back(next);
            placed[next] = true;
            for (size_t other : linked[next]) reached[other] = true;
        }
        groups.push_back(std::move(group));
    }
    // Items without an equality come after all linked groups, each as a group of its own, in FROM
    // order.
    for (size_t i : alone) groups.push_back({i});
    return groups;
}

// A missing or empty expression holds no aggregate, so it cannot depend on row order.
bool AggregatesIgnoreRowOrder(const TQVNExpression* Expr, const TQVNFromItemAOs& Items) {
    return !Expr || !Expr->Root() || NodeAggregatesIgnoreRowOrder(Expr->Root(), Items);
}
