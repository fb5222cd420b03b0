// Taking a condition apart: parts pushed down to the operators that can
// evaluate them, equalities between two inputs turned into join keys, and
// comparisons turned into index scan conditions, whose nodes leave the tree
// while the scan runs and come back afterwards.
#include <algorithm>
#include <iterator>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNStackBuffer.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/sql/QVNAlgebraUnion.h"
#include "db/sql/QVNExpression.h"

namespace {

constexpr int32_t kMaxChosenConditionNo = 255;

bool IsAndNode(const TQVNExprNode* Node) {
    return Node && Node->Operator == doAND && NodeOfKind<TQVNExprNodeBoolean>(Node) != nullptr;
}

// The nodes an index can serve: comparisons and null tests.
bool IsScanCandidate(const TQVNExprNode* Node) {
    if (NodeOfKind<TQVNExprNodeComparison>(Node)) return true;
    return NodeOfKind<TQVNExprNodeBoolean>(Node) &&
           (Node->Operator == doISNULL || Node->Operator == doISNOTNULL);
}

// The columns a scan candidate compares as they are, for a cheap test of
// which indexes could serve it: an index serves it only through its first
// column. False when an operand is UPPER or LOWER: asking an index then
// also settles the comparison's case, so every index is asked as before.
bool PlainColumnsOf(const TQVNExprNode* Node, const TQVNExprNodeField* (&Fields)[2], int& Count) {
    Count = 0;
    const size_t operands = std::min<size_t>(Node->Children.size(), 2);
    for (size_t i = 0; i < operands; ++i) {
        const TQVNExprNode* operand = Node->Children[i].get();
        if (!operand) continue;
        if (operand->Operator == doUPPER || operand->Operator == doLOWER) return false;
        if (const auto* field = NodeOfKind<TQVNExprNodeField>(operand)) Fields[Count++] = field;
    }
    return true;
}

bool FirstColumnIsOneOf(const TQVNIndexDef& IndexDef, const TQVNExprNodeField* const (&Fields)[2], int Count) {
    if (IndexDef.ColumnCount() == 0) return false;
    const std::string& column = IndexDef.GetIndexColumn(0).FieldName;
    for (int i = 0; i < Count; ++i)
        if (SameUpperCaseAnsiText(Fields[i]->FFieldName, column)) return true;
    return false;
}

bool IsOuterJoin(const TQVNAO* AO) {
    const auto* join = dynamic_cast<const TQVNAOJoin*>(AO);
    return join && join->FOuterJoin;
}

// Whether a condition may go on into the operator's inputs: not through an
// outer join or a set operator. The select list's operator, above every
// table of every statement, answers by its type without a cast.
bool PassesConditionsToInputs(const TQVNAO* AO) {
    if (typeid(*AO) == typeid(TQVNAOTableExpr)) return true;
    return !IsOuterJoin(AO) && !dynamic_cast<const TQVNAOUnion*>(AO);
}

void AppendFieldItem(TQVNFields& Fields, const TQVNExprNode* Node) {
    TQVNSelectListItem item;
    static_cast<const TQVNExprNodeField*>(Node)->FillItem(item);
    Fields.Append(item);
}

// Whether a part could name a column of ao: an equality between two
// columns of this query that names none cannot. Asked as a join key would
// ask it, making what it finds visible.
bool MayNameColumnOf(const TQVNExprNode* Node, TQVNAO* AO) {
    if (Node->Operator != doEQ || Node->ChildCount() < 2 || !NodeOfKind<TQVNExprNodeComparison>(Node))
        return true;
    for (int32_t i = 0; i < 2; ++i) {
        const auto* field = NodeOfKind<TQVNExprNodeField>(Node->Child(i));
        if (!field || field->FGetFromParent) return true;
        TQVNIntegerArray numbers;
        if (AO->FieldExists(field->FFieldName, field->FTableName, true, &numbers, false, false) > 0) return true;
    }
    return false;
}

}  // namespace

// ---- filter parts ----

void TQVNExpression::ApplyFilterParts(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                      bool AllowRecurse, bool ForHavingClause) {
    if (!AO) return;
    // Rows an outer join null-extends must still meet the condition above
    // it: nothing is pushed into its inputs.
    // A set operator ran its inputs already and pairs their columns by
    // position or list: its condition stays with it.
    // A query in FROM shows its columns under the names of its select
    // list, which its own operators may use for other columns: a condition
    // of the enclosing query stays above it.
    if (AllowRecurse && (AO->FLeftAO || AO->FRightAO) && PassesConditionsToInputs(AO)) {
        for (TQVNAO* input : {AO->FLeftAO.get(), AO->FRightAO.get()})
            if (input && !input->FIsDerivedTable)
                ApplyFilterParts(input, ParentQueryAO, ParentCursor, AllowRecurse, ForHavingClause);
    }
    if (!FRootExprNode) return;
    std::unique_ptr<TQVNExprNode> part;
    if (IsAndNode(FRootExprNode.get())) {
        auto& children = FRootExprNode->Children;
        // Asked first, moved after: an error while asking leaves the tree whole.
        // A usual condition's parts are noted without the heap.
        TQVNStackBuffer<uint8_t, 32> room(children.size());
        uint8_t* const taken = room.Data();
        bool anyTaken = false;
        for (size_t i = 0; i < children.size(); ++i) {
            taken[i] = children[i]->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause);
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
    } else if (FRootExprNode->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause)) {
        part = std::move(FRootExprNode);
    }
    if (part) AO->SetFilter(new TQVNExpression(part.release()));
}

// ---- join keys ----

int32_t TQVNExpression::ExtractJoinConditions(TQVNAO* AO1, TQVNAO* AO2, TQVNFields& FieldList1,
                                              TQVNFields& FieldList2, bool AO1Checked) {
    if (!FRootExprNode) return 0;
    int32_t count = 0;
    if (IsAndNode(FRootExprNode.get())) {
        auto& children = FRootExprNode->Children;
        std::vector<bool> extracted(children.size(), false);
        for (size_t i = 0; i < children.size(); ++i) {
            // Asking a long tree for every part at every join would cost
            // the cube of the number of tables.
            if (AO1Checked && !MayNameColumnOf(children[i].get(), AO2)) continue;
            if (!children[i]->IsJoinCondition(AO1, AO2)) continue;
            AppendFieldItem(FieldList1, children[i]->Child(0));
            AppendFieldItem(FieldList2, children[i]->Child(1));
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
    if (NodeOfKind<TQVNExprNodeComparison>(FRootExprNode.get()) && FRootExprNode->Operator == doEQ &&
        FRootExprNode->IsJoinCondition(AO1, AO2)) {
        AppendFieldItem(FieldList1, FRootExprNode->Child(0));
        AppendFieldItem(FieldList2, FRootExprNode->Child(1));
        FRootExprNode.reset();
        return 1;
    }
    return 0;
}

// ---- index scans ----

namespace {

template <class Visit>
bool WalkScanCandidates(TQVNExprNode* Node, const Visit& AVisit) {
    if (IsScanCandidate(Node)) return AVisit(Node);
    if (IsAndNode(Node))
        for (auto& child : Node->Children)
            if (WalkScanCandidates(child.get(), AVisit)) return true;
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
bool IsSplittableRange(const TQVNExprNode* Node) {
    if (Node->Operator != doBETWEEN || Node->ChildCount() != 3 ||
        NodeOfKind<TQVNExprNodeBoolean>(Node) == nullptr)
        return false;
    const auto* field = NodeOfKind<TQVNExprNodeField>(Node->Children[0].get());
    if (!field || field->FGetFromParent || !field->LCursor) return false;
    for (size_t i = 1; i < 3; ++i) {
        const auto* bound = NodeOfKind<TQVNExprNodeConst>(Node->Children[i].get());
        if (!bound || bound->Value.IsNull()) return false;
    }
    return true;
}

std::unique_ptr<TQVNExprNode> RangeBound(TQVNDataOperator Op, std::unique_ptr<TQVNExprNode> Field,
                                         std::unique_ptr<TQVNExprNode> Bound) {
    return std::make_unique<TQVNExprNodeComparison>(Op, Field.release(), Bound.release(), true, true, false);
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

void TQVNExpression::CreateIndexScanConditions(TQVNIndexDefs& IndexDefs, TQVNScanSearchConditionArray& ScanConditions,
                                               int32_t SessionID) {
    if (!FRootExprNode) return;
    SplitRangeConjuncts();
    WalkScanCandidates(FRootExprNode.get(), [&](TQVNExprNode* node) {
        TryCreateIndexScanConditionsFromNode(node, IndexDefs, ScanConditions, SessionID);
        return false;
    });
}

void TQVNExpression::TryCreateIndexScanConditionsFromNode(TQVNExprNode* Node, TQVNIndexDefs& IndexDefs,
                                                          TQVNScanSearchConditionArray& ScanConditions,
                                                          int32_t SessionID) {
    const TQVNExprNodeField* fields[2] = {nullptr, nullptr};
    int fieldCount = 0;
    const bool byFirstColumn = PlainColumnsOf(Node, fields, fieldCount);
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TQVNIndexDef* indexDef = IndexDefs.GetIndexDef(i);
        if (!indexDef || (byFirstColumn && !FirstColumnIsOneOf(*indexDef, fields, fieldCount))) continue;
        if (Node->CanUseIndex(0, scNone, *indexDef, SessionID))
            Node->AddAsIndexScanCondition(ScanConditions, *indexDef, this);
    }
}

bool TQVNExpression::ExtendMultiFieldIndexCondition(TQVNScanSearchCondition& ScanCondition, TQVNIndexDef& IndexDef) {
    if (!FRootExprNode) return false;
    return WalkScanCandidates(FRootExprNode.get(), [&](TQVNExprNode* node) {
        return ExtendMultiFieldIndexConditionFromNode(node, ScanCondition, IndexDef);
    });
}

bool TQVNExpression::ExtendMultiFieldIndexConditionFromNode(TQVNExprNode* Node, TQVNScanSearchCondition& ScanCondition,
                                                            TQVNIndexDef& IndexDef) {
    if (ScanCondition.KeyFieldCount >= IndexDef.ColumnCount()) return false;
    // Extensions are never limited to one session's temporary indexes.
    if (!Node->CanUseIndex(ScanCondition.KeyFieldCount, ScanCondition.Condition, IndexDef, -1)) return false;
    Node->ExtendIndexScanCondition(ScanCondition, IndexDef, this);
    return true;
}

void TQVNExpression::RemoveExtractedNodes(TQVNScanSearchConditionArray& ScanConditions, int32_t ScanConditionNo,
                                          int32_t ScanEndConditionNo) {
    // The numbers were once members of a set of bytes: beyond it, nothing.
    const auto chosenNo = [](int32_t no) { return no >= 0 && no <= kMaxChosenConditionNo ? no : -1; };
    // Each node out of the tree must be named exactly once by the chosen
    // conditions, or it would be given back twice; a node that stays in the
    // tree must not be named at all.
    // At most two conditions of a few key columns each name nodes here: a
    // short list searched in place costs less than a hashed set built and
    // freed on every scan.
    TQVNExprNode* inPlace[8];
    std::vector<TQVNExprNode*> spilled;
    size_t namedCount = 0;
    const auto nameOnce = [&](TQVNExprNode* node) {
        TQVNExprNode** const first = spilled.empty() ? inPlace : spilled.data();
        if (std::find(first, first + namedCount, node) != first + namedCount) return false;
        if (spilled.empty() && namedCount < std::size(inPlace)) {
            inPlace[namedCount++] = node;
            return true;
        }
        if (spilled.empty()) spilled.assign(inPlace, inPlace + namedCount);
        spilled.push_back(node);
        ++namedCount;
        return true;
    };
    for (TQVNScanSearchCondition* condition :
         ScanConditions.ChosenConditions(chosenNo(ScanConditionNo), chosenNo(ScanEndConditionNo))) {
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
            if (nameOnce(node)) {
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

bool TQVNExpression::UnlinkRootOrChild(TQVNExprNode* Node) {
    if (!FRootExprNode || !Node) return false;
    if (Node == FRootExprNode.get()) {
        static_cast<void>(FRootExprNode.release());
        return true;
    }
    auto& children = FRootExprNode->Children;
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const std::unique_ptr<TQVNExprNode>& child) { return child.get() == Node; });
    if (it == children.end()) return false;
    static_cast<void>(it->release());
    children.erase(it);
    return true;
}
