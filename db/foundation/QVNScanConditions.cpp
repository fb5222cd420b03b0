/*
 * Holds the conditions of a planned index scan and moves filter nodes between the expressions and
 * the conditions that serve them. The expressions first append index conditions to the array,
 * multi-column ones are extended, and the unused ones are then deleted while the two chosen
 * numbers are adjusted. Extraction and return work on those adjusted numbers, because they are
 * plain positions in Items. The array owns its conditions; expressions and tree nodes are held as
 * bare pointers and are not freed here.
 */
#include "db/foundation/QVNScanConditions.h"

#include <algorithm>
#include <cstring>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypesDefs.h"

namespace {
// The chosen numbers were once tested as members of a set of bytes.
constexpr int32_t kMaxChosenNumber = 255;

// A negative number matches nothing, since ItemNo is a position from 0 up, so -1 can stand for "no
// condition".
bool IsChosen(int32_t ItemNo, int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
    return ItemNo <= kMaxChosenNumber && (ItemNo == ScanConditionNo || ItemNo == ScanEndConditionNo);
}
}  // namespace

TQVNScanSearchCondition::TQVNScanSearchCondition(bool AExternalKeyRecordBuffer)
    : FExternalKeyRecordBuffer(AExternalKeyRecordBuffer) {}

TQVNScanSearchCondition::~TQVNScanSearchCondition() { ClearKeyRecordBuffer(); }

void TQVNScanSearchCondition::ClearKeyRecordBuffer() {
    // The flag decides who frees: a caller's buffer is only let go, an own one goes back to the
    // memory manager.
    if (!FExternalKeyRecordBuffer) QVNMemoryManager().FreeAndNillMem(KeyRecordBuffer);
    KeyRecordBuffer = nullptr;
}

void TQVNScanSearchCondition::Assign(const TQVNScanSearchCondition& Source) {
    // This must run before the flag is reset: with the flag already false, a caller's buffer would
    // be freed here as if it were our own. Source must be another object, as the old key is gone
    // before Source is read.
    ClearKeyRecordBuffer();
    FExternalKeyRecordBuffer = false;
    Condition = Source.Condition;
    KeyRecordBufferSize = Source.KeyRecordBufferSize;
    KeyFieldCount = Source.KeyFieldCount;
    IndexID = Source.IndexID;
    Expression = Source.Expression;
    CreatedFromExpression = Source.CreatedFromExpression;
    PartialCompare = Source.PartialCompare;
    RangeHoldsRejectedNulls = Source.RangeHoldsRejectedNulls;
    RangeExcludesNulls = Source.RangeExcludesNulls;
    // Only the pointers are copied, so the copy and the source name the same expressions and
    // nodes.
    ParentExpressions = Source.ParentExpressions;
    ParentExpressionNodes = Source.ParentExpressionNodes;
    // Without a source buffer, or with a size of 0 or less, the pointer stays nil although
    // KeyRecordBufferSize was copied above.
    if (Source.KeyRecordBuffer && Source.KeyRecordBufferSize > 0) {
        KeyRecordBuffer = static_cast<uint8_t*>(QVNMemoryManager().GetMem(Source.KeyRecordBufferSize));
        std::memcpy(KeyRecordBuffer, Source.KeyRecordBuffer, static_cast<size_t>(Source.KeyRecordBufferSize));
    }
}

void TQVNScanSearchConditionArray::Delete(int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count())
        throw EQVNException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {ItemNo, Count()});
    if (!Items[ItemNo]) throw EQVNException(10414, "Nil pointer occured");
    // Later conditions move down by one, so any number kept outside the array must be adjusted by
    // the caller.
    Items.erase(Items.begin() + ItemNo);
}

void TQVNScanSearchConditionArray::AddExpression(TQVNBaseExpression* Expression) {
    auto condition = std::make_unique<TQVNScanSearchCondition>(false);
    condition->Expression = Expression;
    Items.push_back(std::move(condition));
}

void TQVNScanSearchConditionArray::AddCondition(const TQVNScanSearchCondition& ScanSearchCondition) {
    auto condition = std::make_unique<TQVNScanSearchCondition>(false);
    condition->Assign(ScanSearchCondition);
    AddCondition(std::move(condition));
}

void TQVNScanSearchConditionArray::AddCondition(std::unique_ptr<TQVNScanSearchCondition> ScanSearchCondition) {
    // IndexID starts at -1, so a condition that was never given an index or an expression is
    // refused here.
    if (!ScanSearchCondition->Expression && ScanSearchCondition->IndexID < 0)
        throw EQVNException(10388, "Invalid scan condition - indexID = %d, count = %d",
                            {ScanSearchCondition->IndexID, ScanSearchCondition->KeyFieldCount});
    Items.push_back(std::move(ScanSearchCondition));
}

void TQVNScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(TQVNIndexDefs& IndexDefs,
                                                                           int32_t SessionID) {
    // The expressions append to this array: only the conditions present
    // before the first call are asked.
    // Appending leaves the objects of the earlier slots where they are.
    const int32_t initialCount = Count();
    bool anyExpression = false;
    for (int32_t i = 0; i < initialCount; ++i)
        if (Items[i] && Items[i]->Expression) {
            anyExpression = true;
            Items[i]->Expression->CreateIndexScanConditions(IndexDefs, *this, SessionID);
        }
    if (!anyExpression) return;
    // Only a condition on an index of several columns can be extended: the
    // list of expressions is made when the first such one is met.
    std::vector<TQVNBaseExpression*> expressions;
    // Count() is read afresh to take in the conditions just appended, along with index conditions
    // that were there before.
    for (int32_t i = 0; i < Count(); ++i) {
        if (!Items[i] || Items[i]->Expression) continue;
        const auto* index = static_cast<const TQVNIndexDef*>(IndexDefs.GetDefByObjectId(Items[i]->IndexID));
        if (!index || index->ColumnCount() < 2) continue;
        if (expressions.empty())
            for (int32_t k = 0; k < initialCount; ++k)
                if (Items[k] && Items[k]->Expression) expressions.push_back(Items[k]->Expression);
        ExtendMultiFieldIndexCondition(*Items[i], IndexDefs, expressions);
    }
}

void TQVNScanSearchConditionArray::ExtendMultiFieldIndexCondition(
    TQVNScanSearchCondition& Condition, TQVNIndexDefs& IndexDefs,
    const std::vector<TQVNBaseExpression*>& Expressions) {
    auto* index = static_cast<TQVNIndexDef*>(IndexDefs.GetDefByObjectId(Condition.IndexID));
    if (!index || index->ColumnCount() < 2) return;
    // Each round starts again from the first expression; a round in which
    // none extends the condition ends it.
    bool extended = true;
    // An expression must report true only when it has raised KeyFieldCount, or the loop would not
    // end. With three columns and KeyFieldCount 1, two rounds that each add one column reach 3 and
    // stop it.
    while (extended && Condition.KeyFieldCount < index->ColumnCount()) {
        extended = std::any_of(Expressions.begin(), Expressions.end(), [&](TQVNBaseExpression* expression) {
            return expression->ExtendMultiFieldIndexCondition(Condition, *index);
        });
    }
}

void TQVNScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo,
                                                                               int32_t& ScanEndConditionNo) {
    // Every position is examined, the last one included.
    for (int32_t i = 0; i < Count();) {
        const TQVNScanSearchCondition* condition = Items[i].get();
        // Empty slots are passed over because Delete would raise 10414 on them; conditions not
        // created from expressions stay, chosen or not.
        if (!condition || !condition->CreatedFromExpression || IsChosen(i, ScanConditionNo, ScanEndConditionNo)) {
            ++i;
            continue;
        }
        Delete(i);
        // Only numbers above the deleted position move. With 2 and 3 chosen and position 1
        // deleted, they become 1 and 2 and still name the same conditions.
        if (i < ScanConditionNo) --ScanConditionNo;
        if (i < ScanEndConditionNo) --ScanEndConditionNo;
        i = 0;
    }
}

namespace {

// The chosen conditions, at most two, without a list on the heap: the scan
// asks for them on every run.
struct TChosenPair {
    // Borrowed pointers, valid only while the array keeps these conditions; only the first Count
    // entries are filled.
    TQVNScanSearchCondition* Items[2] = {nullptr, nullptr};
    int Count = 0;
};

TChosenPair ChosenPairOf(const TQVNScanSearchConditionArray& Conditions, int32_t ScanConditionNo,
                         int32_t ScanEndConditionNo) {
    const auto named = [&](int32_t No) {
        return No >= 0 && No < Conditions.Count() ? Conditions.Items[No].get() : nullptr;
    };
    TQVNScanSearchCondition* const pair[] = {named(ScanConditionNo), named(ScanEndConditionNo)};
    TChosenPair chosen;
    for (int i = 0; i < 2; ++i) {
        TQVNScanSearchCondition* condition = pair[i];
        // Equal numbers give the same pointer twice; the second is dropped, or its nodes would be
        // given back twice.
        if (!condition || (chosen.Count > 0 && chosen.Items[0] == condition)) continue;
        const TQVNScanSearchCondition* other = pair[1 - i];
        // If 4 holds rejected NULLs and 5 excludes them, both are taken; with 4 and -1, or 4 and
        // 4, the result is empty.
        if (condition->RangeHoldsRejectedNulls && !(other && other != condition && other->RangeExcludesNulls))
            continue;
        chosen.Items[chosen.Count++] = condition;
    }
    return chosen;
}

}  // namespace

std::vector<TQVNScanSearchCondition*> TQVNScanSearchConditionArray::ChosenConditions(
    int32_t ScanConditionNo, int32_t ScanEndConditionNo) const {
    const TChosenPair chosen = ChosenPairOf(*this, ScanConditionNo, ScanEndConditionNo);
    return std::vector<TQVNScanSearchCondition*>(chosen.Items, chosen.Items + chosen.Count);
}

// Call it after the unused conditions are removed, with the renumbered positions.
void TQVNScanSearchConditionArray::ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo,
                                                                         int32_t ScanEndConditionNo) {
    for (int32_t i = 0; i < Count(); ++i)
        if (Items[i] && Items[i]->Expression)
            Items[i]->Expression->RemoveExtractedNodes(*this, ScanConditionNo, ScanEndConditionNo);
}

void TQVNScanSearchConditionArray::ReturnExtractedConditionsToExpressions(int32_t ScanConditionNo,
                                                                         int32_t ScanEndConditionNo) {
    // Pass the same numbers as for the extraction, with the array unchanged in between, so that
    // the same conditions are picked.
    const TChosenPair chosen = ChosenPairOf(*this, ScanConditionNo, ScanEndConditionNo);
    for (int i = 0; i < chosen.Count; ++i) {
        TQVNScanSearchCondition* condition = chosen.Items[i];
        // The shorter length bounds the loop, so a node without its expression is never touched.
        // Both lists stay filled afterwards.
        const size_t n = std::min(condition->ParentExpressions.size(), condition->ParentExpressionNodes.size());
        for (size_t k = 0; k < n; ++k) condition->ParentExpressions[k]->AddNode(condition->ParentExpressionNodes[k]);
    }
}
