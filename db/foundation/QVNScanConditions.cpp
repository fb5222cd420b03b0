#include "db/foundation/QVNScanConditions.h"

#include <algorithm>
#include <cstring>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypesDefs.h"

namespace {
// The chosen numbers were once tested as members of a set of bytes.
constexpr int32_t kMaxChosenNumber = 255;

bool IsChosen(int32_t itemNo, int32_t scanConditionNo, int32_t scanEndConditionNo) {
    return itemNo <= kMaxChosenNumber && (itemNo == scanConditionNo || itemNo == scanEndConditionNo);
}
}  // namespace

TQVNScanSearchCondition::TQVNScanSearchCondition(bool externalKeyRecordBuffer)
    : FExternalKeyRecordBuffer(externalKeyRecordBuffer) {}

TQVNScanSearchCondition::~TQVNScanSearchCondition() { ClearKeyRecordBuffer(); }

void TQVNScanSearchCondition::ClearKeyRecordBuffer() {
    if (!FExternalKeyRecordBuffer) QVNMemoryManager().FreeAndNillMem(KeyRecordBuffer);
    KeyRecordBuffer = nullptr;
}

void TQVNScanSearchCondition::Assign(const TQVNScanSearchCondition& source) {
    ClearKeyRecordBuffer();
    FExternalKeyRecordBuffer = false;
    Condition = source.Condition;
    KeyRecordBufferSize = source.KeyRecordBufferSize;
    KeyFieldCount = source.KeyFieldCount;
    IndexID = source.IndexID;
    Expression = source.Expression;
    CreatedFromExpression = source.CreatedFromExpression;
    PartialCompare = source.PartialCompare;
    ParentExpressions = source.ParentExpressions;
    ParentExpressionNodes = source.ParentExpressionNodes;
    if (source.KeyRecordBuffer && source.KeyRecordBufferSize > 0) {
        KeyRecordBuffer = static_cast<uint8_t*>(QVNMemoryManager().GetMem(source.KeyRecordBufferSize));
        std::memcpy(KeyRecordBuffer, source.KeyRecordBuffer, static_cast<size_t>(source.KeyRecordBufferSize));
    }
}

void TQVNScanSearchConditionArray::Delete(int32_t itemNo) {
    if (itemNo < 0 || itemNo >= Count())
        throw EQVNException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {itemNo, Count()});
    if (!Items[itemNo]) throw EQVNException(10414, "Nil pointer occured");
    Items.erase(Items.begin() + itemNo);
}

void TQVNScanSearchConditionArray::AddExpression(TQVNBaseExpression* expression) {
    auto condition = std::make_unique<TQVNScanSearchCondition>(false);
    condition->Expression = expression;
    Items.push_back(std::move(condition));
}

void TQVNScanSearchConditionArray::AddCondition(const TQVNScanSearchCondition& scanSearchCondition) {
    if (!scanSearchCondition.Expression && scanSearchCondition.IndexID < 0)
        throw EQVNException(10388, "Invalid scan condition - indexID = %d, count = %d",
                            {scanSearchCondition.IndexID, scanSearchCondition.KeyFieldCount});
    auto condition = std::make_unique<TQVNScanSearchCondition>(false);
    condition->Assign(scanSearchCondition);
    Items.push_back(std::move(condition));
}

void TQVNScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(TQVNIndexDefs& indexDefs,
                                                                           int32_t sessionID) {
    // The expressions append to this array: only the conditions present
    // before the first call are asked.
    const int32_t initialCount = Count();
    std::vector<TQVNBaseExpression*> expressions;
    for (int32_t i = 0; i < initialCount; ++i)
        if (Items[i] && Items[i]->Expression) expressions.push_back(Items[i]->Expression);
    for (TQVNBaseExpression* expression : expressions)
        expression->CreateIndexScanConditions(indexDefs, *this, sessionID);
    if (expressions.empty()) return;
    for (int32_t i = 0; i < Count(); ++i)
        if (Items[i] && !Items[i]->Expression) ExtendMultiFieldIndexCondition(*Items[i], indexDefs, expressions);
}

void TQVNScanSearchConditionArray::ExtendMultiFieldIndexCondition(
    TQVNScanSearchCondition& condition, TQVNIndexDefs& indexDefs,
    const std::vector<TQVNBaseExpression*>& expressions) {
    auto* index = static_cast<TQVNIndexDef*>(indexDefs.GetDefByObjectId(condition.IndexID));
    if (!index || index->ColumnCount() < 2) return;
    // Each round starts again from the first expression; a round in which
    // none extends the condition ends it.
    bool extended = true;
    while (extended && condition.KeyFieldCount < index->ColumnCount()) {
        extended = std::any_of(expressions.begin(), expressions.end(), [&](TQVNBaseExpression* expression) {
            return expression->ExtendMultiFieldIndexCondition(condition, *index);
        });
    }
}

void TQVNScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(int32_t& scanConditionNo,
                                                                               int32_t& scanEndConditionNo) {
    // Every position is examined, the last one included.
    for (int32_t i = 0; i < Count();) {
        const TQVNScanSearchCondition* condition = Items[i].get();
        if (!condition || !condition->CreatedFromExpression || IsChosen(i, scanConditionNo, scanEndConditionNo)) {
            ++i;
            continue;
        }
        Delete(i);
        if (i < scanConditionNo) --scanConditionNo;
        if (i < scanEndConditionNo) --scanEndConditionNo;
        i = 0;
    }
}

std::vector<TQVNScanSearchCondition*> TQVNScanSearchConditionArray::ChosenConditions(
    int32_t scanConditionNo, int32_t scanEndConditionNo) const {
    std::vector<TQVNScanSearchCondition*> chosen;
    for (int32_t no : {scanConditionNo, scanEndConditionNo}) {
        if (no < 0 || no >= Count() || !Items[no]) continue;
        if (std::find(chosen.begin(), chosen.end(), Items[no].get()) == chosen.end()) chosen.push_back(Items[no].get());
    }
    return chosen;
}

void TQVNScanSearchConditionArray::ExtractChosenConditionsFromExpressions(int32_t scanConditionNo,
                                                                         int32_t scanEndConditionNo) {
    for (int32_t i = 0; i < Count(); ++i)
        if (Items[i] && Items[i]->Expression)
            Items[i]->Expression->RemoveExtractedNodes(*this, scanConditionNo, scanEndConditionNo);
}

void TQVNScanSearchConditionArray::ReturnExtractedConditionsToExpressions(int32_t scanConditionNo,
                                                                         int32_t scanEndConditionNo) {
    for (TQVNScanSearchCondition* condition : ChosenConditions(scanConditionNo, scanEndConditionNo)) {
        const size_t n = std::min(condition->ParentExpressions.size(), condition->ParentExpressionNodes.size());
        for (size_t k = 0; k < n; ++k) condition->ParentExpressions[k]->AddNode(condition->ParentExpressionNodes[k]);
    }
}
