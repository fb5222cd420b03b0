// Taking a condition apart: parts pushed down to the operators that can
// evaluate them, equalities between two inputs turned into join keys, and
// comparisons turned into index scan conditions, whose nodes leave the tree
// while the scan runs and come back afterwards.
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/foundation/QVNTypesDefs.h"
#include "db/sql/QVNAlgebraUnion.h"
#include "db/sql/QVNExpression.h"

namespace {

constexpr int32_t kMaxChosenConditionNo = 255;

bool IsAndNode(const TQVNExprNode* node) {
    return node && node->Operator == doAND && dynamic_cast<const TQVNExprNodeBoolean*>(node) != nullptr;
}

// The nodes an index can serve: comparisons and null tests.
bool IsScanCandidate(const TQVNExprNode* node) {
    if (dynamic_cast<const TQVNExprNodeComparison*>(node)) return true;
    return dynamic_cast<const TQVNExprNodeBoolean*>(node) &&
           (node->Operator == doISNULL || node->Operator == doISNOTNULL);
}

bool IsOuterJoin(const TQVNAO* ao) {
    const auto* join = dynamic_cast<const TQVNAOJoin*>(ao);
    return join && join->FOuterJoin;
}

void AppendFieldItem(TQVNFields& fields, const TQVNExprNode* node) {
    TQVNSelectListItem item;
    static_cast<const TQVNExprNodeField*>(node)->FillItem(item);
    fields.Append(item);
}

// Whether a part could name a column of ao: an equality between two
// columns of this query that names none cannot. Asked as a join key would
// ask it, making what it finds visible.
bool MayNameColumnOf(const TQVNExprNode* node, TQVNAO* ao) {
    if (node->Operator != doEQ || node->ChildCount() < 2 || !dynamic_cast<const TQVNExprNodeComparison*>(node))
        return true;
    for (int32_t i = 0; i < 2; ++i) {
        const auto* field = dynamic_cast<const TQVNExprNodeField*>(node->Child(i));
        if (!field || field->FGetFromParent) return true;
        TQVNIntegerArray numbers;
        if (ao->FieldExists(field->FFieldName, field->FTableName, true, &numbers, false, false) > 0) return true;
    }
    return false;
}

}  // namespace

// ---- filter parts ----

void TQVNExpression::ApplyFilterParts(TQVNAO* ao, TQVNAO* parentQueryAO, TQVNCursor* parentCursor,
                                      bool allowRecurse, bool forHavingClause) {
    if (!ao) return;
    // Rows an outer join null-extends must still meet the condition above
    // it: nothing is pushed into its inputs.
    // A set operator ran its inputs already and pairs their columns by
    // position or list: its condition stays with it.
    // A query in FROM shows its columns under the names of its select
    // list, which its own operators may use for other columns: a condition
    // of the enclosing query stays above it.
    if (allowRecurse && !IsOuterJoin(ao) && !dynamic_cast<const TQVNAOUnion*>(ao)) {
        for (TQVNAO* input : {ao->FLeftAO.get(), ao->FRightAO.get()})
            if (input && !input->FIsDerivedTable)
                ApplyFilterParts(input, parentQueryAO, parentCursor, allowRecurse, forHavingClause);
    }
    if (!FRootExprNode) return;
    std::unique_ptr<TQVNExprNode> part;
    if (IsAndNode(FRootExprNode.get())) {
        auto& children = FRootExprNode->Children;
        // Asked first, moved after: an error while asking leaves the tree whole.
        std::vector<bool> taken(children.size(), false);
        bool anyTaken = false;
        for (size_t i = 0; i < children.size(); ++i) {
            taken[i] = children[i]->CanBeAssigned(ao, parentQueryAO, parentCursor, forHavingClause);
            anyTaken = anyTaken || taken[i];
        }
        if (anyTaken) {
            std::vector<std::unique_ptr<TQVNExprNode>> kept;
            for (size_t i = 0; i < children.size(); ++i) {
                if (!taken[i]) {
                    kept.push_back(std::move(children[i]));
                    continue;
                }
                if (!part) {
                    part = std::move(children[i]);
                } else {
                    if (!IsAndNode(part.get())) {
                        auto conjunction = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
                        conjunction->AddChild(part.release());
                        part = std::move(conjunction);
                    }
                    part->AddChild(children[i].release());
                }
            }
            children = std::move(kept);
        }
        if (children.empty()) FRootExprNode.reset();
    } else if (FRootExprNode->CanBeAssigned(ao, parentQueryAO, parentCursor, forHavingClause)) {
        part = std::move(FRootExprNode);
    }
    if (part) ao->SetFilter(new TQVNExpression(part.release()));
}

// ---- join keys ----

int32_t TQVNExpression::ExtractJoinConditions(TQVNAO* ao1, TQVNAO* ao2, TQVNFields& fieldList1,
                                              TQVNFields& fieldList2, bool ao1Checked) {
    if (!FRootExprNode) return 0;
    int32_t count = 0;
    if (IsAndNode(FRootExprNode.get())) {
        auto& children = FRootExprNode->Children;
        std::vector<bool> extracted(children.size(), false);
        for (size_t i = 0; i < children.size(); ++i) {
            // Asking a long tree for every part at every join would cost
            // the cube of the number of tables.
            if (ao1Checked && !MayNameColumnOf(children[i].get(), ao2)) continue;
            if (!children[i]->IsJoinCondition(ao1, ao2)) continue;
            AppendFieldItem(fieldList1, children[i]->Child(0));
            AppendFieldItem(fieldList2, children[i]->Child(1));
            extracted[i] = true;
            ++count;
        }
        if (count == 0) return 0;
        std::vector<std::unique_ptr<TQVNExprNode>> kept;
        for (size_t i = 0; i < children.size(); ++i)
            if (!extracted[i]) kept.push_back(std::move(children[i]));
        children = std::move(kept);
        if (children.empty()) FRootExprNode.reset();
        return count;
    }
    if (dynamic_cast<TQVNExprNodeComparison*>(FRootExprNode.get()) && FRootExprNode->Operator == doEQ &&
        FRootExprNode->IsJoinCondition(ao1, ao2)) {
        AppendFieldItem(fieldList1, FRootExprNode->Child(0));
        AppendFieldItem(fieldList2, FRootExprNode->Child(1));
        FRootExprNode.reset();
        return 1;
    }
    return 0;
}

// ---- index scans ----

namespace {

template <class Visit>
bool WalkScanCandidates(TQVNExprNode* node, const Visit& visit) {
    if (IsScanCandidate(node)) return visit(node);
    if (IsAndNode(node))
        for (auto& child : node->Children)
            if (WalkScanCandidates(child.get(), visit)) return true;
    // OR, NOT, IN, LIKE, a BETWEEN left whole and the rest: nothing below
    // serves an index.
    return false;
}

// A BETWEEN of a column bound to the scanned cursor and two non-NULL
// constants. As a conjunct it holds exactly where column >= low and
// column <= high both hold: the same three values compared the same way
// (three-valued, case-insensitive), and where it is unknown the pair is
// unknown or false, which drops the row all the same. A NULL bound stays
// with the BETWEEN, which then compares nothing at all.
bool IsSplittableRange(const TQVNExprNode* node) {
    if (node->Operator != doBETWEEN || node->ChildCount() != 3 ||
        dynamic_cast<const TQVNExprNodeBoolean*>(node) == nullptr)
        return false;
    const auto* field = dynamic_cast<const TQVNExprNodeField*>(node->Children[0].get());
    if (!field || field->FGetFromParent || !field->LCursor) return false;
    for (size_t i = 1; i < 3; ++i) {
        const auto* bound = dynamic_cast<const TQVNExprNodeConst*>(node->Children[i].get());
        if (!bound || bound->Value.IsNull()) return false;
    }
    return true;
}

std::unique_ptr<TQVNExprNode> RangeBound(TQVNDataOperator op, std::unique_ptr<TQVNExprNode> field,
                                         std::unique_ptr<TQVNExprNode> bound) {
    return std::make_unique<TQVNExprNodeComparison>(op, field.release(), bound.release(), true, true, false);
}

}  // namespace

void TQVNExpression::SplitRangeConjuncts() {
    if (IsSplittableRange(FRootExprNode.get())) {
        auto conjunction = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
        conjunction->AddChild(FRootExprNode.release());
        FRootExprNode = std::move(conjunction);
    }
    if (!IsAndNode(FRootExprNode.get())) return;
    auto& children = FRootExprNode->Children;
    if (std::none_of(children.begin(), children.end(), [](const auto& c) { return IsSplittableRange(c.get()); }))
        return;
    std::vector<std::unique_ptr<TQVNExprNode>> split;
    for (auto& child : children) {
        if (!IsSplittableRange(child.get())) {
            split.push_back(std::move(child));
            continue;
        }
        auto& parts = child->Children;
        std::unique_ptr<TQVNExprNode> secondField = static_cast<TQVNExprNodeField*>(parts[0].get())->CopyBound();
        split.push_back(RangeBound(doGE, std::move(parts[0]), std::move(parts[1])));
        split.push_back(RangeBound(doLE, std::move(secondField), std::move(parts[2])));
    }
    children = std::move(split);
}

void TQVNExpression::CreateIndexScanConditions(TQVNIndexDefs& indexDefs, TQVNScanSearchConditionArray& scanConditions,
                                               int32_t sessionID) {
    if (!FRootExprNode) return;
    SplitRangeConjuncts();
    WalkScanCandidates(FRootExprNode.get(), [&](TQVNExprNode* node) {
        TryCreateIndexScanConditionsFromNode(node, indexDefs, scanConditions, sessionID);
        return false;
    });
}

void TQVNExpression::TryCreateIndexScanConditionsFromNode(TQVNExprNode* node, TQVNIndexDefs& indexDefs,
                                                          TQVNScanSearchConditionArray& scanConditions,
                                                          int32_t sessionID) {
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
        TQVNIndexDef* indexDef = indexDefs.GetIndexDef(i);
        if (indexDef && node->CanUseIndex(0, scNone, *indexDef, sessionID))
            node->AddAsIndexScanCondition(scanConditions, *indexDef, this);
    }
}

bool TQVNExpression::ExtendMultiFieldIndexCondition(TQVNScanSearchCondition& scanCondition, TQVNIndexDef& indexDef) {
    if (!FRootExprNode) return false;
    return WalkScanCandidates(FRootExprNode.get(), [&](TQVNExprNode* node) {
        return ExtendMultiFieldIndexConditionFromNode(node, scanCondition, indexDef);
    });
}

bool TQVNExpression::ExtendMultiFieldIndexConditionFromNode(TQVNExprNode* node, TQVNScanSearchCondition& scanCondition,
                                                            TQVNIndexDef& indexDef) {
    if (scanCondition.KeyFieldCount >= indexDef.ColumnCount()) return false;
    // Extensions are never limited to one session's temporary indexes.
    if (!node->CanUseIndex(scanCondition.KeyFieldCount, scanCondition.Condition, indexDef, -1)) return false;
    node->ExtendIndexScanCondition(scanCondition, indexDef, this);
    return true;
}

void TQVNExpression::RemoveExtractedNodes(TQVNScanSearchConditionArray& scanConditions, int32_t scanConditionNo,
                                          int32_t scanEndConditionNo) {
    // The numbers were once members of a set of bytes: beyond it, nothing.
    const auto chosenNo = [](int32_t no) { return no >= 0 && no <= kMaxChosenConditionNo ? no : -1; };
    // Each node out of the tree must be named exactly once by the chosen
    // conditions, or it would be given back twice; a node that stays in the
    // tree must not be named at all.
    std::unordered_set<TQVNExprNode*> named;
    for (TQVNScanSearchCondition* condition :
         scanConditions.ChosenConditions(chosenNo(scanConditionNo), chosenNo(scanEndConditionNo))) {
        auto& expressions = condition->ParentExpressions;
        auto& nodes = condition->ParentExpressionNodes;
        const size_t count = std::min(expressions.size(), nodes.size());
        expressions.resize(count);
        nodes.resize(count);
        for (size_t j = 0; j < expressions.size();) {
            if (expressions[j] != this) {
                ++j;
                continue;
            }
            TQVNExprNode* node = nodes[j];
            bool keep = false;
            if (named.insert(node).second) {
                if (UnlinkRootOrChild(node)) {
                    FExtractedNodes.insert(node);
                    keep = true;
                } else {
                    // Out already (an earlier call for this scan): named once.
                    keep = FExtractedNodes.count(node) != 0;
                }
            }
            if (keep) {
                ++j;
                continue;
            }
            // Deeper in the tree, or named a second time: not given back.
            expressions.erase(expressions.begin() + static_cast<std::ptrdiff_t>(j));
            nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

bool TQVNExpression::UnlinkRootOrChild(TQVNExprNode* node) {
    if (!FRootExprNode || !node) return false;
    if (node == FRootExprNode.get()) {
        static_cast<void>(FRootExprNode.release());
        return true;
    }
    auto& children = FRootExprNode->Children;
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const std::unique_ptr<TQVNExprNode>& child) { return child.get() == node; });
    if (it == children.end()) return false;
    static_cast<void>(it->release());
    children.erase(it);
    return true;
}
