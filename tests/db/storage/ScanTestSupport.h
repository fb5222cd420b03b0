#pragma once
// What the record-finding tests share: an expression double whose parts are
// predicates on the bound record buffer and which may offer index conditions
// for them, as the SQL engine's expressions do, and a test table that lets
// the tests call the table's record-finding steps one by one.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TableTestSupport.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/storage/QVNBaseEngine.h"

namespace scantest {

using tabletest::Bytes;

// A conjunction of parts, each a predicate on the bound buffer. A part
// offered as an index condition is handed to the scan planner; while the
// planner has taken it out of the expression, the part is not evaluated.
// An expression whose every part is out is empty.
class PredicateExpression : public TQVNBaseExpression {
public:
    using Predicate = std::function<bool(const uint8_t*)>;

    explicit PredicateExpression(Predicate predicate) { AddPart(std::move(predicate)); }

    size_t AddPart(Predicate predicate) {
        FParts.push_back(std::make_unique<Part>(Part{std::move(predicate), false}));
        return FParts.size() - 1;
    }
    // The part may be served by a key condition on the index.
    void Offer(size_t part, int32_t indexID, TQVNSearchCondition condition, Bytes key, int32_t keyFieldCount,
               bool partialCompare = false) {
        FOffers.push_back({part, indexID, condition, std::move(key), keyFieldCount, partialCompare});
    }

    bool ParseForDefaultValueExpression(const std::string&) override { return false; }
    void AssignCursor(TQVNCursor*, TQVNAO*, TQVNCursor*) override {}
    void AssignCursorBuffer(uint8_t* buffer, bool) override { boundBuffer = buffer; }
    TQVNVariant* GetValue(bool) override { return nullptr; }
    bool GetResult() override {
        ++evaluations;
        for (const auto& part : FParts)
            if (!part->extracted && !part->predicate(boundBuffer)) return false;
        return true;
    }
    bool IsEmpty() override {
        for (const auto& part : FParts)
            if (!part->extracted) return false;
        return true;
    }
    void CreateIndexScanConditions(TQVNIndexDefs&, TQVNScanSearchConditionArray& scanConditions, int32_t) override {
        for (Offer_& offer : FOffers) {
            TQVNScanSearchCondition condition(true);
            condition.Condition = offer.condition;
            condition.KeyRecordBuffer = offer.key.data();
            condition.KeyRecordBufferSize = static_cast<int32_t>(offer.key.size());
            condition.KeyFieldCount = offer.keyFieldCount;
            condition.IndexID = offer.indexID;
            condition.PartialCompare = offer.partialCompare;
            condition.CreatedFromExpression = true;
            condition.ParentExpressions = {this};
            condition.ParentExpressionNodes = {NodeOf(offer.part)};
            scanConditions.AddCondition(condition);
        }
    }
    bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition&, TQVNIndexDef&) override { return false; }
    void RemoveExtractedNodes(TQVNScanSearchConditionArray& scanConditions, int32_t scanConditionNo,
                              int32_t scanEndConditionNo) override {
        for (TQVNScanSearchCondition* condition : scanConditions.ChosenConditions(scanConditionNo, scanEndConditionNo))
            for (size_t k = 0; k < condition->ParentExpressions.size(); ++k)
                if (condition->ParentExpressions[k] == this) PartOf(condition->ParentExpressionNodes[k]).extracted = true;
    }
    void AddNode(TQVNExprNode* node) override { PartOf(node).extracted = false; }

    // Whether a part is out of the expression now.
    bool Extracted(size_t part) const { return FParts.at(part)->extracted; }

    uint8_t* boundBuffer = nullptr;
    int evaluations = 0;

private:
    struct Part {
        Predicate predicate;
        bool extracted;
    };
    struct Offer_ {
        size_t part;
        int32_t indexID;
        TQVNSearchCondition condition;
        Bytes key;
        int32_t keyFieldCount;
        bool partialCompare;
    };
    // The tree nodes the planner carries are opaque: the parts stand in.
    TQVNExprNode* NodeOf(size_t part) const { return reinterpret_cast<TQVNExprNode*>(FParts.at(part).get()); }
    Part& PartOf(TQVNExprNode* node) {
        for (const auto& part : FParts)
            if (reinterpret_cast<TQVNExprNode*>(part.get()) == node) return *part;
        throw std::logic_error("node of another expression");
    }

    std::vector<std::unique_ptr<Part>> FParts;
    std::vector<Offer_> FOffers;
};

// A test table whose record-finding steps the tests call directly.
class ScanProbeTable : public tabletest::TestTableData {
public:
    using TestTableData::TestTableData;

    using TQVNTableData::BuildScanConditions;
    using TQVNTableData::CanIntersectScanConditions;
    using TQVNTableData::ChooseScanConditions;
    using TQVNTableData::EstimateIndexScanCost;
    using TQVNTableData::EstimateTableScanCost;
    using TQVNTableData::FindObviousScanCondition;
    using TQVNTableData::FindVisibleRecord;
    using TQVNTableData::IntersectScanConditions;
    using TQVNTableData::IsRecordCheckNeeded;
    using TQVNTableData::IsRecordMatchingConditions;
    using TQVNTableData::IsRecordMatchingScanCondition;
    using TQVNTableData::IsUniqueIndex;
    using TQVNTableData::NavigateCursor;
    using TQVNTableData::RemoveDuplicateScanConditions;
    using TQVNTableData::ScanByConditions;
    using TQVNTableData::ScanConditionsEqual;
    using TQVNTableData::SimplifyScanConditions;
};

// A key condition over a caller's key buffer.
inline std::unique_ptr<TQVNScanSearchCondition> KeyCondition(int32_t indexID, TQVNSearchCondition comparison,
                                                             Bytes& key, int32_t keyFieldCount,
                                                             bool partialCompare = false) {
    auto condition = std::make_unique<TQVNScanSearchCondition>(true);
    condition->Condition = comparison;
    condition->KeyRecordBuffer = key.data();
    condition->KeyRecordBufferSize = static_cast<int32_t>(key.size());
    condition->KeyFieldCount = keyFieldCount;
    condition->IndexID = indexID;
    condition->PartialCompare = partialCompare;
    return condition;
}

}  // namespace scantest
