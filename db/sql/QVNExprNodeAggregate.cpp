/*
 * Folds the records of one group into a single COUNT, SUM, AVG, MIN or MAX result. Init empties
 * the state, Accumulate feeds one record's argument to AccumulateValue, and GetDataValue finishes
 * the result. A NULL in Value or AvgSum means that no value has arrived yet. While FSumRunning is
 * set, the current sum is in FRunningSum and the variant is out of date, so SettleSum has to run
 * before the variant is read or added to.
 */
#include "db/sql/QVNExprNodeAggregate.h"

#include <algorithm>
#include <string_view>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNVariantBuffers.h"

namespace {

// Relies on the enum keeping the integer types contiguous between these two bounds.
bool IsIntegerBaseType(TQVNBaseFieldType T) { return T >= bftSignedInt8 && T <= bftUnsignedInt32; }

// Distinct values compare as IN and MIN do: two-valued and ignoring case.
TQVNCompareResult CompareForDistinct(const TQVNVariant& A, const TQVNVariant& B) {
    return A.Compare(B, true, true, false);
}

}  // namespace

TQVNExprNodeAggregated::TQVNExprNodeAggregated(TQVNDataOperator Op) : TQVNExprNode(Op, false, false) {}

TQVNExprNodeAggregated::TQVNExprNodeAggregated(TQVNDataOperator Op, bool IsDistinct, TQVNExprNode* Node)
    : TQVNExprNode(Op, Node, false, false), distinct(IsDistinct) {}

void TQVNExprNodeAggregated::Init() {
    TQVNExprNode::Init();
    count = 0;
    Value.Clear(Value.DataType());
    if (Operator == doAVG) AvgSum.Clear(AvgSum.DataType());
    // The register sum is dropped rather than settled; storing it here would carry the previous
    // group's total into the new one.
    FSumRunning = false;
    FExtremeLength = -1;
    FSeen.clear();
}

// The cast happens once, on the first value, so the rest of the group adds up in SumType. If Load
// declines the value, FSumRunning stays false and the sum goes on in the variant.
void TQVNExprNodeAggregated::StartSum(TQVNVariant& Sum, const TQVNVariant& V, TQVNBaseFieldType SumType) {
    Sum.Assign(V, true);
    if (Sum.DataType() != SumType) Sum.Cast(SumType);
    FSumRunning = QVNEvaluationShortcuts() && FRunningSum.Load(Sum);
}

void TQVNExprNodeAggregated::AddToSum(TQVNVariant& Sum, const TQVNVariant& V) {
    if (FSumRunning) {
        if (FRunningSum.Apply(TQVNRunningNumber::TStep::Add, V)) return;
        // Apply declined this step, so the total so far goes back into Sum before V is added to
        // it. The rest of the group then takes the slower Add path.
        SettleSum();
    }
    Sum.Add(V);
}

void TQVNExprNodeAggregated::SettleSum() {
    if (!FSumRunning) return;
    // The target chosen here must be the variant that AccumulateValue passes as Sum for the same
    // operator.
    FRunningSum.StoreInto(Operator == doAVG ? AvgSum : Value);
    FSumRunning = false;
}

void TQVNExprNodeAggregated::SetCountAll(int64_t RecordCount) { count = RecordCount; }

// The lower bound serves as both the lookup and the insertion point, which keeps FSeen sorted.
// With 2 and 5 seen, a 3 lands on 5, differs and is inserted before it; a second 3 then finds its
// equal. Callers filter out NULL first.
bool TQVNExprNodeAggregated::SeenBefore(const TQVNVariant& AValue) {
    auto at = std::lower_bound(FSeen.begin(), FSeen.end(), AValue,
                               [](const std::unique_ptr<TQVNVariant>& item, const TQVNVariant& v) {
                                   return CompareForDistinct(*item, v) == cmprLower;
                               });
    if (at != FSeen.end() && CompareForDistinct(**at, AValue) == cmprEqual) return true;
    auto copy = std::make_unique<TQVNVariant>();
    copy->Assign(AValue, true);
    FSeen.insert(at, std::move(copy));
    return false;
}

void TQVNExprNodeAggregated::Accumulate() {
    if (Operator == doCOUNTALL) {
        ++count;
        return;
    }
    // Checked here because the default branch of AccumulateValue would count records for an
    // unknown operator.
    if (Operator != doSUM && Operator != doAVG && Operator != doMIN && Operator != doMAX && Operator != doCOUNT)
        throw EQVNException(30134, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    AccumulateValue(*Child(0)->GetDataValue());
}

void TQVNExprNodeAggregated::AccumulateValue(const TQVNVariant& v) {
    switch (Operator) {
        case doSUM:
            if (v.IsNull()) return;
            if (!v.IsNumericDataType())
                throw EQVNException(30132, "Not numeric argument in numeric operator '%s'", {std::string("SUM")});
            if (distinct && SeenBefore(v)) return;
            if (!FSumRunning && Value.IsNull()) {
                // Integers add in 64 bits, the type the sum reports.
                StartSum(Value, v, IsIntegerBaseType(v.DataType()) ? bftSignedInt64 : v.DataType());
            } else {
                AddToSum(Value, v);
            }
            break;
        case doAVG:
            if (v.IsNull()) return;
            if (!v.IsNumericDataType())
                throw EQVNException(30133, "Not numeric argument in numeric operator '%s'", {std::string("AVG")});
            if (distinct && SeenBefore(v)) return;
            if (!FSumRunning && AvgSum.IsNull())
                StartSum(AvgSum, v, bftDouble);
            else
                AddToSum(AvgSum, v);
            // Counts just the values that were added, so 1, 2 and NULL give a sum of 3 over a
            // count of 2, an average of 1.5.
            ++count;
            break;
        case doMIN:
        case doMAX:
            // The first value is taken without a comparison. Later NULLs are skipped, so a group
            // yields NULL only if all its values are NULL.
            if (Value.IsNull() ||
                (!v.IsNull() && CompareWithExtreme(v) == (Operator == doMIN ? cmprLower : cmprGreater))) {
                Value.Assign(v, true);
                // The kept length belonged to the replaced text and would cut or overrun the new
                // one.
                FExtremeLength = -1;
            }
            break;
        default:  // doCOUNT
            if (v.IsNull()) return;
            if (distinct && SeenBefore(v)) return;
            ++count;
            break;
    }
}

TQVNCompareResult TQVNExprNodeAggregated::CompareWithExtreme(const TQVNVariant& V) {
    const TQVNBaseFieldType type = V.DataType();
    if (!QVNEvaluationShortcuts() || type != Value.DataType() || (type != bftVarchar && type != bftChar))
        return V.Compare(Value, true, true, false);
    // Both non-NULL texts of one type: the comparison Compare makes, with
    // the extreme's length kept while it stays the extreme.
    if (FExtremeLength < 0) FExtremeLength = static_cast<int64_t>(AnsiTextOf(Value.pData(), Value.DataSize()).size());
    const std::string_view extreme(reinterpret_cast<const char*>(Value.pData()), static_cast<size_t>(FExtremeLength));
    const int c = QVNCompareAnsiText(AnsiTextOf(V.pData(), V.DataSize()), extreme, true);
    return c < 0 ? cmprLower : c > 0 ? cmprGreater : cmprEqual;
}

TQVNVariant* TQVNExprNodeAggregated::GetDataValue() {
    SettleSum();
    // The caller may change the value it is handed.
    FExtremeLength = -1;
    switch (Operator) {
        case doAVG:
            // AvgSum is left undivided, so asking again gives the same average. With no values it
            // is NULL and the division by a zero count is skipped.
            Value.Assign(AvgSum, true);
            if (!Value.IsNull()) {
                TQVNVariant divisor;
                divisor.SetAsDouble(static_cast<double>(count));
                Value.Division(divisor);
            }
            break;
        case doCOUNT:
        case doCOUNTALL:
            // A count is never NULL: a group with nothing counted reports 0.
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(static_cast<int32_t>(count));
            break;
        default:
            break;
    }
    return &Value;
}

TQVNAdvancedFieldType TQVNExprNodeAggregated::GetDataType() {
    switch (Operator) {
        case doSUM: {
            const TQVNAdvancedFieldType t = Child(0)->GetDataType();
            if (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) return t;
            // Matches the 64-bit type in which AccumulateValue sums integers.
            return aftLargeint;
        }
        case doAVG: return aftDouble;
        case doMIN:
        case doMAX: return Children.empty() ? aftUnknown : Child(0)->GetDataType();
        case doCOUNT:
        case doCOUNTALL: return aftInteger;
        default: return TQVNExprNode::GetDataType();
    }
}

int32_t TQVNExprNodeAggregated::GetDataSize() {
    if (Operator == doMIN || Operator == doMAX) return Children.empty() ? 0 : Child(0)->GetDataSize();
    return TQVNExprNode::GetDataSize();
}

bool TQVNExprNodeAggregated::CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool) {
    // The cast also rejects a null AO.
    if (!dynamic_cast<TQVNAOGroupBy*>(AO)) return false;
    return TQVNExprNode::CanBeAssigned(AO, ParentQueryAO, ParentCursor, false);
}
