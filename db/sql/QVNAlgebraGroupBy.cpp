// The grouping operator: groups of an input sorted on the group columns,
// found by comparing each row's key with the key kept from the row before,
// and the aggregates (and the HAVING filter's own aggregates) accumulated per
// group.
#include <utility>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"

namespace {

std::string Upper(const std::string& S) { return UpperCaseAnsiText(S); }

bool ListHasName(const std::string& List, const std::string& Name) {
    std::vector<std::string> items;
    SplitSemicolonList(items, List);
    const std::string upper = Upper(Name);
    for (const std::string& item : items)
        if (Upper(item) == upper) return true;
    return false;
}

}  // namespace

TQVNAOGroupBy::TQVNAOGroupBy(std::unique_ptr<TQVNAO> Child, const TQVNFields& FieldList,
                             const TQVNSelectList& FieldRefs) {
    InitAO(std::move(Child), nullptr, "", "");
    FIsAOGroupBy = true;
    FIsMaterialized = false;
    FAllFields = FieldList.ItemCount() == 0;
    // One hidden link per input link; the select list unhides what it shows.
    TQVNAO& input = *FLeftAO;
    for (int32_t i = 0; i < input.FFieldCount; ++i) {
        TQVNFieldLink link = InputColumn(input, i);
        link.IsHidden = true;
        FFieldLinks.push_back(std::move(link));
        ++FFieldCount;
    }
    for (int32_t i = 0; i < FieldList.ItemCount(); ++i) {
        const TQVNSelectListItem& entry = FieldList.Items[static_cast<size_t>(i)];
        const int32_t before = FFields.ItemCount();
        int32_t count = FieldExists(entry.FieldName, entry.TableName, true, &FFields, false, false);
        if (count == 0) {
            // A select-list alias of a column (never of an aggregate).
            const std::string name = Upper(entry.FieldName);
            for (const auto& ref : FieldRefs) {
                if (ref->Pseudonym.empty() || Upper(ref->Pseudonym) != name) continue;
                const bool aggregate = ref->IsExpression && ref->ValueExpr && ref->ValueExpr->IsAggregated();
                std::string table = ref->TableName;
                std::string column = ref->FieldName;
                // A column listed a second time is held as an expression.
                if (ref->IsExpression && ref->ValueExpr && ref->ValueExpr->IsField())
                    ref->ValueExpr->GetFieldInfo(table, column);
                if (!aggregate && !column.empty()) count = FieldExists(column, table, true, &FFields, false, false);
                break;
            }
        }
        if (count == 0)
            throw EQVNException(kQVNErrorInvalidGroupByField,
                                "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, "
                                "FieldExists = %d",
                                {entry.TableName, entry.FieldName, i, count});
        // Every column an ambiguous name matched is compared, so the input
        // is sorted on all of them: equal groups are then adjacent.
        for (int32_t k = before; k < FFields.ItemCount(); ++k) {
            const std::string& column = FFieldLinks[static_cast<size_t>(FFields.Item(k))].FieldName;
            if (ListHasName(GroupByFields, column)) continue;
            if (!GroupByFields.empty()) GroupByFields += ';';
            GroupByFields += column;
        }
    }
    if (!FAllFields) FLeftAO->SetIndex(GroupByFields, "", "");
}

TQVNAOGroupBy::TQVNAOGroupBy() { FIsAOGroupBy = true; }

TQVNAOGroupBy::~TQVNAOGroupBy() { RestoreInputWindow(); }

void TQVNAOGroupBy::WidenInputWindow() {
    if (FInputWindow > 0 || !FLeftAO || !FLeftAO->FResultDataset) return;
    TQVNTable& input = *FLeftAO->FResultDataset;
    FInputWindow = input.BufferCount();
    if (FInputWindow < 2) input.SetBufferCount(2);
}

void TQVNAOGroupBy::RestoreInputWindow() noexcept {
    if (FInputWindow == 0) return;
    const int window = FInputWindow;
    FInputWindow = 0;
    if (!FLeftAO || !FLeftAO->FResultDataset) return;
    try {
        if (FLeftAO->FResultDataset->BufferCount() != window) FLeftAO->FResultDataset->SetBufferCount(window);
    } catch (...) {
    }
}

void TQVNAOGroupBy::SetTopRowCount(int32_t, int32_t) {}

void TQVNAOGroupBy::SetResultFields(TQVNSelectList& FieldRefs, bool Distinct) {
    // DISTINCT over the group rows is applied while this operator fills its
    // result, like on any other operator.
    TQVNAO::SetResultFields(FieldRefs, Distinct);
    // A probe that left the enclosing query's columns unbound cannot tell
    // them from this query's own: the run that binds them checks.
    if (FieldRefs.empty() || FHasUnresolvedOuterNames) return;
    for (TQVNFieldLink& link : FFieldLinks) {
        if (link.IsHidden || !link.IsExpression || !link.Expr) continue;
        if (!link.Expr->CanBeUsedInGroupBy(this, FFields))
            throw EQVNException(kQVNErrorExpressionNotGrouped,
                                "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. "
                                "Possibly expression is not aggregate, but it uses fields not included into group "
                                "fields",
                                {link.FieldName, link.DisplayName});
    }
    for (const auto& ref : FieldRefs) {
        const TQVNSelectListItem& item = *ref;
        if (item.IsExpression) continue;
        const std::string name = item.AllFields ? "*" : item.FieldName;
        if (name.empty()) continue;
        TQVNIntegerArray found;
        if (FindSelectItemLinks(item, false, found) == 0)
            throw EQVNException(kQVNErrorGroupSelectFieldNotFound, "Cannot find field %s in table %s",
                                {name, item.TableName});
        for (int32_t i = 0; i < found.ItemCount(); ++i) {
            const int32_t no = found.Item(i);
            if (FFields.IsValueExists(no)) continue;
            throw EQVNException(kQVNErrorFieldNotInGroupBy,
                                "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                                "FieldNo = %d, Found field name = '%s'",
                                {item.TableName, name, no, FFieldLinks[static_cast<size_t>(no)].FieldName});
        }
    }
}

void TQVNAOGroupBy::Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    try {
        TQVNAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
    } catch (...) {
        RestoreInputWindow();
        throw;
    }
    RestoreInputWindow();
}

int64_t TQVNAOGroupBy::InternalGetRecordCount() { return FLeftAO ? FLeftAO->GetRecordCount() : 0; }

bool TQVNAOGroupBy::InternalGetEof() { return FEOF; }

bool TQVNAOGroupBy::IsCountAllOnly() const {
    bool any = false;
    for (const TQVNFieldLink& link : FFieldLinks) {
        if (!link.IsAggregate || !link.Expr) continue;
        if (!link.Expr->IsAggregatedCountAll()) return false;
        any = true;
    }
    return any;
}

void TQVNAOGroupBy::InitAggregates() {
    if (FFilterExpr) FFilterExpr->Init();
    if (!FExpressionsExists) return;
    for (TQVNFieldLink& link : FFieldLinks)
        if (link.IsAggregate && link.Expr) link.Expr->Init();
}

void TQVNAOGroupBy::AccumulateAggregates() {
    if (FFilterExpr) FFilterExpr->Accumulate();
    if (!FExpressionsExists) return;
    for (TQVNFieldLink& link : FFieldLinks)
        if (link.IsAggregate && link.Expr) link.Expr->Accumulate();
}

void TQVNAOGroupBy::ReadGroupKey(int32_t K, std::vector<std::unique_ptr<TQVNVariant>>& Key) {
    if (Key.size() < static_cast<size_t>(FFields.ItemCount())) Key.resize(static_cast<size_t>(FFields.ItemCount()));
    std::unique_ptr<TQVNVariant>& value = Key[static_cast<size_t>(K)];
    if (!value) value = std::make_unique<TQVNVariant>();
    const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FFields.Item(K))];
    try {
        FLeftAO->GetFieldValue(FRowKey, link.FieldNo, false, false);
    } catch (const EQVNException& e) {
        throw EQVNException(kQVNErrorCompareGroupKeys, "Cannot compare values for fields: %s, %s. Error: %s",
                            {link.FieldName, link.FieldName, e.Message()});
    }
    // The row's bytes leave the input's window two rows on: the key keeps
    // its own.
    value->Assign(FRowKey, true);
}

void TQVNAOGroupBy::KeepGroupKey() {
    for (int32_t k = 0; k < FFields.ItemCount(); ++k) ReadGroupKey(k, FGroupKey);
}

void TQVNAOGroupBy::CompareGroupKeys() {
    FCompareResult = cmprEqual;
    for (int32_t k = 0; k < FFields.ItemCount(); ++k) {
        ReadGroupKey(k, FRowGroupKey);
        const size_t at = static_cast<size_t>(k);
        try {
            FCompareResult = FGroupKey[at]->Compare(*FRowGroupKey[at], false, false, false);
        } catch (const EQVNException& e) {
            const std::string& name = FFieldLinks[static_cast<size_t>(FFields.Item(k))].FieldName;
            throw EQVNException(kQVNErrorCompareGroupKeys, "Cannot compare values for fields: %s, %s. Error: %s",
                                {name, name, e.Message()});
        }
        if (FCompareResult == cmprBothNull) FCompareResult = cmprEqual;
        else if (FCompareResult == cmprLeftNull) FCompareResult = cmprLower;
        else if (FCompareResult == cmprRightNull) FCompareResult = cmprGreater;
        if (FCompareResult != cmprEqual) return;
    }
    // The row belongs to the group: its key is the one the next row meets.
    std::swap(FGroupKey, FRowGroupKey);
}

void TQVNAOGroupBy::InternalFirst() {
    FEOF = false;
    if (!FAllFields) WidenInputWindow();
    FLeftAO->First();
    // An empty input has no groups.
    if (!FAllFields) FEOF = FLeftAO->GetEof();
    FFirstTimeCalled = true;
    InternalNext();
}

void TQVNAOGroupBy::InternalNext() {
    if (FAllFields)
        NextOverAll();
    else
        NextGroup();
    if (FEOF) RestoreInputWindow();
}

void TQVNAOGroupBy::NextOverAll() {
    if (!FFirstTimeCalled) {
        FEOF = true;
        return;
    }
    FFirstTimeCalled = false;
    // COUNT(*) alone is the input's row count, unless HAVING has aggregates
    // of its own that must see the rows.
    if (IsCountAllOnly() && !(FFilterExpr && FFilterExpr->IsAggregated())) {
        const int64_t count = FLeftAO->GetRecordCount();
        for (TQVNFieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr) link.Expr->SetCountAll(count);
        return;
    }
    InitAggregates();
    while (!FLeftAO->GetEof()) {
        AccumulateAggregates();
        FLeftAO->Next();
    }
    FLeftAO->First();
}

void TQVNAOGroupBy::NextGroup() {
    if (!FFirstTimeCalled) {
        ScanGroup(false);
        return;
    }
    FFirstTimeCalled = false;
    InitAggregates();
    if (FEOF) return;
    ScanGroup(true);
}

void TQVNAOGroupBy::ScanGroup(bool Continue) {
    if (!Continue) {
        // From the last group's row (back in the window) onto the next
        // group's first; past the input's end the input stays there.
        FLeftAO->Next();
        InitAggregates();
        if (FLeftAO->GetEof()) {
            FEOF = true;
            return;
        }
    }
    KeepGroupKey();
    while (true) {
        AccumulateAggregates();
        FLeftAO->Next();
        // Past the end the input still shows its last row: the group's.
        if (FLeftAO->GetEof()) return;
        CompareGroupKeys();
        if (FCompareResult != cmprEqual) {
            FLeftAO->FResultDataset->Prior();
            return;
        }
    }
}
