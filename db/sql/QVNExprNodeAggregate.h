#pragma once
// Aggregate nodes: COUNT(*), COUNT, SUM, AVG, MIN and MAX over the records
// of a group, driven by the grouping operator through Init, Accumulate and
// one GetDataValue per group.
#include <cstdint>
#include <memory>
#include <vector>

#include "db/sql/QVNExprNodes.h"

class TQVNExprNodeAggregated : public TQVNExprNode {
public:
    // COUNT(*): no argument.
    explicit TQVNExprNodeAggregated(TQVNDataOperator Op);
    // The other aggregates over node, which the new node owns.
    TQVNExprNodeAggregated(TQVNDataOperator Op, bool IsDistinct, TQVNExprNode* Node);

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool IsAggregated() override { return true; }
    bool IsAggregatedCountAll() override { return Operator == doCOUNTALL; }
    // Only a grouping operator evaluates aggregates; the argument is then
    // resolved against all of its input's columns.
    bool CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool ForHavingClause) override;
    void Init() override;
    void Accumulate() override;
    // One record's argument value, as Accumulate reads it from the row.
    void AccumulateValue(const TQVNVariant& V);
    void SetCountAll(int64_t RecordCount) override;
    bool CanBeUsedInGroupBy(const TQVNAO*, const TQVNIntegerArray&) override { return true; }

    // Records counted: non-NULL values for COUNT and AVG, all records for
    // COUNT(*). Kept wide so a long group cannot wrap it.
    int64_t count = 0;
    bool distinct = false;
    // Running sum of AVG, always a double.
    TQVNVariant AvgSum;

private:
    // Adds V to Sum (Value for SUM, AvgSum for AVG), in registers while they
    // take the steps.
    void AddToSum(TQVNVariant& Sum, const TQVNVariant& V);
    // Sets the first value of Sum and starts the sum in registers.
    void StartSum(TQVNVariant& Sum, const TQVNVariant& V, TQVNBaseFieldType SumType);
    // Puts a sum kept in registers back into its typed value.
    void SettleSum();

    TQVNRunningNumber FRunningSum;
    bool FSumRunning = false;

    // MIN and MAX: V against the extreme so far, as V.Compare(Value) orders
    // them two-valued and ignoring case.
    TQVNCompareResult CompareWithExtreme(const TQVNVariant& V);
    // The text length of the extreme in Value; -1 until measured.
    int64_t FExtremeLength = -1;

    // With DISTINCT: true when value was already accumulated in this group;
    // otherwise it is remembered.
    bool SeenBefore(const TQVNVariant& AValue);

    // The group's distinct non-NULL values so far, kept sorted by Compare.
    std::vector<std::unique_ptr<TQVNVariant>> FSeen;
};
