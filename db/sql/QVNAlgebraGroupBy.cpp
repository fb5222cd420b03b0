// The grouping operator: groups of an input sorted on the group columns,
// found by comparing each row with a second cursor one row ahead, and the
// aggregates (and the HAVING filter's own aggregates) accumulated per group.
#include <utility>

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

TQVNAOGroupBy::~TQVNAOGroupBy() { CloseTempDataset(); }

void TQVNAOGroupBy::CloseTempDataset() noexcept {
    if (!FTempDataset) return;
    try {
        FTempDataset->Close();
    } catch (...) {
    }
    FTempDataset.reset();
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
        CloseTempDataset();
        throw;
    }
    CloseTempDataset();
}

void TQVNAOGroupBy::OpenTempDataset() {
    if (FTempDataset || !FLeftAO || !FLeftAO->FResultDataset) return;
    TQVNTable& source = *FLeftAO->FResultDataset;
    auto copy = std::make_unique<TQVNTable>(nullptr);
    copy->SetSessionName(source.SessionName());
    copy->SetInMemory(source.InMemory());
    if (source.Temporary()) copy->SetTemporary(true);
    else copy->SetDatabaseName(source.DatabaseName());
    copy->SetTableName(source.TableName());
    copy->SetReadOnly(true);
    try {
        copy->Open();
        if (source.IsDistinctApplied())
            copy->ApplyDistinct(source);
        else
            copy->SetIndexName(source.IndexName());
    } catch (const std::exception&) {
        try {
            copy->Close();
        } catch (...) {
        }
        throw EQVNException(kQVNErrorOpenInputCopy, "Cannot open table %s, InMemory = %d",
                            {source.TableName(), source.InMemory() ? 1 : 0});
    }
    FTempDataset = std::move(copy);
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

TQVNExpression* TQVNAOGroupBy::InputTableFilter() const {
    return FLeftAO && FLeftAO->FIsAOTable ? FLeftAO->FFilterExpr.get() : nullptr;
}

void TQVNAOGroupBy::AdvanceGroupCursors() {
    TQVNExpression* filter = InputTableFilter();
    if (filter) FLeftAO->FResultDataset->SetSQLFilter(filter, nullptr, nullptr);
    FLeftAO->Next();
    if (filter) FTempDataset->SetSQLFilter(filter, nullptr, nullptr);
    FTempDataset->Next();
}

void TQVNAOGroupBy::CompareGroupKeys() {
    // The look-ahead cursor past the end: the input is on its last row.
    if (FTempDataset->Eof()) {
        FCompareResult = cmprLower;
        return;
    }
    TQVNAO& input = *FLeftAO;
    const bool directAccess = input.FResultFieldsOrder.ItemCount() > 0;
    FCompareResult = cmprEqual;
    for (int32_t k = 0; k < FFields.ItemCount(); ++k) {
        const int32_t no = FFields.Item(k);
        const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
        const int32_t inputNo = link.FieldNo;
        const std::string& name = link.FieldName;
        try {
            input.GetFieldValue(FCurrentKey, inputNo, false, false);
            FAheadKey.SetNull();
            FTempDataset->GetFieldValue(FAheadKey, input.FFieldLinks[static_cast<size_t>(inputNo)].FieldNo,
                                        directAccess);
            FCompareResult = FCurrentKey.Compare(FAheadKey, false, false, false);
        } catch (const EQVNException& e) {
            throw EQVNException(kQVNErrorCompareGroupKeys, "Cannot compare values for fields: %s, %s. Error: %s",
                                {name, name, e.Message()});
        }
        if (FCompareResult == cmprBothNull) FCompareResult = cmprEqual;
        else if (FCompareResult == cmprLeftNull) FCompareResult = cmprLower;
        else if (FCompareResult == cmprRightNull) FCompareResult = cmprGreater;
        if (FCompareResult != cmprEqual) return;
    }
}

void TQVNAOGroupBy::InternalFirst() {
    FEOF = false;
    FLeftAO->First();
    if (!FAllFields) {
        OpenTempDataset();
        if (TQVNExpression* filter = InputTableFilter()) FTempDataset->SetSQLFilter(filter, nullptr, nullptr);
        FTempDataset->First();
        // An empty input has no groups.
        FEOF = FTempDataset->Eof();
    }
    FFirstTimeCalled = true;
    InternalNext();
}

void TQVNAOGroupBy::InternalNext() {
    if (FAllFields)
        NextOverAll();
    else
        NextGroup();
    // The look-ahead cursor is done once the groups are: it goes before the
    // input's table can be dropped.
    if (FEOF) CloseTempDataset();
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
    if (TQVNExpression* filter = InputTableFilter()) FTempDataset->SetSQLFilter(filter, nullptr, nullptr);
    FTempDataset->Next();
    if (FTempDataset->Eof()) {
        // A single input row is the one group.
        AccumulateAggregates();
        return;
    }
    ScanGroup(true);
}

void TQVNAOGroupBy::ScanGroup(bool Continue) {
    if (!Continue) {
        AdvanceGroupCursors();
        InitAggregates();
        if (FLeftAO->GetEof()) {
            FEOF = true;
            return;
        }
    }
    do {
        CompareGroupKeys();
        AccumulateAggregates();
        if (FCompareResult == cmprEqual) AdvanceGroupCursors();
    } while (!FLeftAO->GetEof() && FCompareResult == cmprEqual);
}
