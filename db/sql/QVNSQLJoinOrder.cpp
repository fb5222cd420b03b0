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

constexpr size_t kNoItem = static_cast<size_t>(-1);

// Every name by which a column of the operator's tree can be found.
void CollectNames(const TQVNAO& ao, std::unordered_set<std::string>& names) {
    for (const TQVNFieldLink& link : ao.FFieldLinks) {
        names.insert(UpperCaseAnsiText(link.FieldName));
        if (!link.DisplayName.empty()) names.insert(UpperCaseAnsiText(link.DisplayName));
    }
    for (const TQVNAO* input : {ao.FLeftAO.get(), ao.FRightAO.get()})
        if (input) CollectNames(*input, names);
}

bool NamesDisjoint(const TQVNFromItemAOs& items) {
    std::unordered_set<std::string> seen;
    for (const auto& item : items) {
        std::unordered_set<std::string> own;
        CollectNames(*item, own);
        for (const std::string& name : own)
            if (!seen.insert(name).second) return false;
    }
    return true;
}

// The one item that has the column, or kNoItem.
size_t OwnerOf(const TQVNExprNodeField& field, const TQVNFromItemAOs& items, int32_t* linkNo = nullptr) {
    size_t owner = kNoItem;
    for (size_t i = 0; i < items.size(); ++i) {
        TQVNIntegerArray numbers;
        if (items[i]->FieldExists(field.FFieldName, field.FTableName, false, &numbers, false, false) == 0) continue;
        if (owner != kNoItem || numbers.ItemCount() != 1) return kNoItem;
        owner = i;
        if (linkNo) *linkNo = numbers.Item(0);
    }
    return owner;
}

// The two items an equality between columns of two items joins.
bool EqualityEnds(const TQVNExprNode* node, const TQVNFromItemAOs& items, size_t& a, size_t& b) {
    if (node->Operator != doEQ || node->ChildCount() != 2 || !dynamic_cast<const TQVNExprNodeComparison*>(node))
        return false;
    const auto* left = dynamic_cast<const TQVNExprNodeField*>(node->Child(0));
    const auto* right = dynamic_cast<const TQVNExprNodeField*>(node->Child(1));
    if (!left || !right || left->FGetFromParent || right->FGetFromParent) return false;
    a = OwnerOf(*left, items);
    b = OwnerOf(*right, items);
    return a != kNoItem && b != kNoItem && a != b;
}

bool IsIntegerType(TQVNAdvancedFieldType type) { return type >= aftShortint && type <= aftAutoIncCardinal; }

bool IsTextType(TQVNAdvancedFieldType type) {
    switch (type) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo:
        case aftGuid:
        case aftUnknown:
            return true;
        default:
            return false;
    }
}

bool AggregateIgnoresRowOrder(const TQVNExprNodeAggregated& aggregate, const TQVNFromItemAOs& items) {
    if (aggregate.Operator == doCOUNTALL || aggregate.Operator == doCOUNT) return true;
    const auto* field = aggregate.ChildCount() == 1 ? dynamic_cast<const TQVNExprNodeField*>(aggregate.Child(0))
                                                    : nullptr;
    if (!field) return false;
    int32_t linkNo = -1;
    const size_t owner = OwnerOf(*field, items, &linkNo);
    if (owner == kNoItem) return false;
    const TQVNAdvancedFieldType type = items[owner]->GetFieldType(linkNo);
    switch (aggregate.Operator) {
        case doSUM:
        case doAVG:
            return IsIntegerType(type);
        case doMIN:
        case doMAX:
            return !IsTextType(type);
        default:
            return false;
    }
}

bool NodeAggregatesIgnoreRowOrder(const TQVNExprNode* node, const TQVNFromItemAOs& items) {
    if (const auto* aggregate = dynamic_cast<const TQVNExprNodeAggregated*>(node))
        return AggregateIgnoresRowOrder(*aggregate, items);
    for (const auto& child : node->Children)
        if (!NodeAggregatesIgnoreRowOrder(child.get(), items)) return false;
    return true;
}

}  // namespace

std::vector<std::vector<size_t>> PlanJoinOrder(const TQVNFromItemAOs& items, TQVNExpression* where) {
    if (!NamesDisjoint(items)) return {};
    std::vector<std::vector<size_t>> linked(items.size());
    if (const TQVNExprNode* root = where ? where->Root() : nullptr) {
        const bool conjunction = root->Operator == doAND && dynamic_cast<const TQVNExprNodeBoolean*>(root);
        auto add = [&](const TQVNExprNode* part) {
            size_t a = 0, b = 0;
            if (!EqualityEnds(part, items, a, b)) return;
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
    std::vector<bool> placed(items.size(), false);
    std::vector<bool> reached(items.size(), false);
    for (size_t start = 0; start < items.size(); ++start) {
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
            for (size_t i = 0; i < items.size() && next == kNoItem; ++i)
                if (reached[i] && !placed[i]) next = i;
            if (next == kNoItem) break;
            group.push_back(next);
            placed[next] = true;
            for (size_t other : linked[next]) reached[other] = true;
        }
        groups.push_back(std::move(group));
    }
    for (size_t i : alone) groups.push_back({i});
    return groups;
}

bool AggregatesIgnoreRowOrder(const TQVNExpression* expr, const TQVNFromItemAOs& items) {
    return !expr || !expr->Root() || NodeAggregatesIgnoreRowOrder(expr->Root(), items);
}
