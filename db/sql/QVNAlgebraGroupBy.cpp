// The grouping operator: groups of an input sorted on the group columns,
// found by comparing each row's key with the key kept from the row before,
// and the aggregates (and the HAVING filter's own aggregates) accumulated per
// group.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodeAggregate.h"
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

bool IsIntegerFieldType(TQVNAdvancedFieldType Type) {
    return (Type >= aftShortint && Type <= aftCardinal) || (Type >= aftAutoIncShortint && Type <= aftAutoIncCardinal);
}

// Numbers whose value is their stored bytes, kept and given back as such.
bool IsPlainNumberType(TQVNBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftDouble; }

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
    // Here the statement holds its tables' locks: the input is read now.
    FGroupsInMemory = BuildsGroupsInMemory() && ReadGroupsIntoMemory(ParentQueryAO, ParentCursor);
    try {
        TQVNAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
    } catch (...) {
        ReleaseGroupsInMemory();
        RestoreInputWindow();
        throw;
    }
    ReleaseGroupsInMemory();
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
    // The input stays on its row until every aggregate has taken it.
    const TQVNAccumulatedRowScope row;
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
    if (FGroupsInMemory) {
        FMemGroup = 0;
        FFirstTimeCalled = false;
        FEOF = FMemGroupStarts.empty();
        AccumulateMemoryGroup();
        return;
    }
    FEOF = false;
    if (!FAllFields) WidenInputWindow();
    FLeftAO->First();
    // An empty input has no groups.
    if (!FAllFields) FEOF = FLeftAO->GetEof();
    FFirstTimeCalled = true;
    InternalNext();
}

void TQVNAOGroupBy::InternalNext() {
    if (FGroupsInMemory) {
        if (FMemGroup < FMemGroupStarts.size()) ++FMemGroup;
        FEOF = FMemGroup >= FMemGroupStarts.size();
        AccumulateMemoryGroup();
        return;
    }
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

// ---- groups of integer keys built in memory ----

bool TQVNAOGroupBy::BuildsGroupsInMemory() {
    if (FGroupInMemoryBytes == 0 || FAllFields || FFields.ItemCount() == 0 || FFilterExpr ||
        FHasUnresolvedOuterNames || !FLeftAO)
        return false;
    // A base table whose rows reach the grouping unfiltered, through the
    // index the grouping asked for; or a join that would store its rows for
    // that index alone.
    TQVNAO& input = *FLeftAO;
    auto* join = dynamic_cast<TQVNAOJoin*>(&input);
    FMemFromJoin = join && join->CanRunAheadForGrouping();
    if (!FMemFromJoin &&
        (!input.FIsAOTable || input.FFilterExpr || input.FDistinctApplied || input.FTopRowCount >= 0 ||
         !input.FResultDataset || !input.HasResultIndex() || !input.FResultDataset->IndexName().empty()))
        return false;
    for (int32_t k = 0; k < FFields.ItemCount(); ++k) {
        const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FFields.Item(k))];
        if (link.AO != &input || link.IsExpression || !IsIntegerFieldType(link.FieldType)) return false;
    }
    // Every column shown is a group column or an aggregate alone, whose
    // argument is a number.
    FMemAggregates.clear();
    FMemArgNodes.clear();
    for (size_t i = 0; i < FFieldLinks.size(); ++i) {
        const TQVNFieldLink& link = FFieldLinks[i];
        if (link.IsAggregate) {
            auto* node = link.Expr ? dynamic_cast<TQVNExprNodeAggregated*>(link.Expr->Root()) : nullptr;
            if (!node) return false;
            FMemAggregates.push_back(node);
            if (node->Operator == doCOUNTALL) continue;
            if (node->ChildCount() != 1) return false;
            const TQVNAdvancedFieldType type = node->Child(0)->GetDataType();
            if (!IsIntegerFieldType(type) && type != aftSingle && type != aftDouble) return false;
            FMemArgNodes.push_back(node);
            continue;
        }
        if (link.IsHidden) continue;
        if (link.IsExpression || !FFields.IsValueExists(static_cast<int32_t>(i))) return false;
    }
    return true;
}

bool TQVNAOGroupBy::ReadGroupsIntoMemory(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    if (FMemFromJoin ? !ReadJoinRows(ParentQueryAO, ParentCursor) : !ReadTableRows(ParentQueryAO, ParentCursor))
        return false;
    SortMemoryRows();
    for (int32_t k = 0; k < FFields.ItemCount(); ++k) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FFields.Item(k))];
        FMemKeyLinks.emplace_back(link.AO, link.Dataset);
        link.AO = nullptr;
        link.Dataset = nullptr;
    }
    return true;
}

bool TQVNAOGroupBy::ReadJoinRows(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    // The join would store its rows in the order it makes them, under
    // record ids that count up from the first, and its index keeps equal
    // keys in record id order: the order read here.
    auto& join = static_cast<TQVNAOJoin&>(*FLeftAO);
    join.RunAheadForGrouping(ParentQueryAO, ParentCursor);
    bool fits = false;
    try {
        fits = ReadMemoryRows();
    } catch (...) {
        ReleaseGroupsInMemory();
        throw;
    }
    if (fits) return true;
    ReleaseGroupsInMemory();
    join.MaterializeAfterRunAhead();
    return false;
}

bool TQVNAOGroupBy::ReadTableRows(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    TQVNAO& input = *FLeftAO;
    // The input takes the index it reads the groups through, as it would.
    input.Execute(false, ParentQueryAO, ParentCursor);
    TQVNTable& table = *input.FResultDataset;
    const std::string index = table.IndexName();
    // An index of further columns orders a group's rows by them before
    // their record ids.
    const TQVNAdvIndexDef* def = index.empty() ? nullptr : table.AdvIndexDefs().Find(index);
    if (!def) return false;
    std::vector<std::string> columns;
    SplitSemicolonList(columns, def->Fields);
    if (static_cast<int32_t>(columns.size()) != FFields.ItemCount()) return false;
    bool fits = false;
    table.SetIndexName("");
    try {
        fits = ReadMemoryRows();
        table.SetIndexName(index);
    } catch (...) {
        ReleaseGroupsInMemory();
        table.SetIndexName(index);
        throw;
    }
    if (!fits) ReleaseGroupsInMemory();
    return fits;
}

bool TQVNAOGroupBy::ReadMemoryRows() {
    TQVNAO& input = *FLeftAO;
    const size_t keys = static_cast<size_t>(FFields.ItemCount());
    const size_t rowBytes = keys * (sizeof(int64_t) + 1) + FMemArgNodes.size() * sizeof(TMemArg) +
                            sizeof(TQVNPageItemID) + sizeof(uint32_t);
    FMemKeyTypes.assign(keys, bftUnknown);
    FMemKeySizes.assign(keys, 0);
    size_t bytes = 0;
    for (input.First(); !input.GetEof(); input.Next()) {
        bytes += rowBytes;
        if (bytes > FGroupInMemoryBytes || FMemRowCount >= UINT32_MAX) return false;
        ++FMemRowCount;
        if (!FMemFromJoin) FMemRecordIDs.push_back(input.FResultDataset->ActiveRecordID());
        for (size_t k = 0; k < keys; ++k) {
            const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FFields.Item(static_cast<int32_t>(k)))];
            input.GetFieldValue(FRowKey, link.FieldNo, false, false);
            if (!KeepIntegerValue(FRowKey, FMemKeys, FMemKeyNulls, FMemKeyTypes[k], FMemKeySizes[k])) return false;
        }
        for (TQVNExprNodeAggregated* node : FMemArgNodes) {
            const TQVNVariant& value = *node->Child(0)->GetDataValue();
            TMemArg arg;
            arg.Type = value.DataType();
            arg.IsNull = value.IsNull();
            if (!arg.IsNull) {
                const int32_t size = value.DataSize();
                if (!IsPlainNumberType(arg.Type) || size <= 0 || size > static_cast<int32_t>(sizeof(arg.Bits)))
                    return false;
                std::memcpy(&arg.Bits, value.pData(), static_cast<size_t>(size));
                arg.Size = static_cast<uint8_t>(size);
            }
            FMemArgs.push_back(arg);
        }
    }
    return true;
}

void TQVNAOGroupBy::SortMemoryRows() {
    const size_t keys = static_cast<size_t>(FFields.ItemCount());
    // NULL before every value, as the index and the key comparison put it.
    auto compareKeys = [&](uint32_t a, uint32_t b) {
        return CompareIntegerRows(&FMemKeys[a * keys], &FMemKeyNulls[a * keys], &FMemKeys[b * keys],
                                  &FMemKeyNulls[b * keys], keys);
    };
    // A join's rows came in record id order; a table's equal keys go by
    // their record ids, as its index keeps them.
    const TQVNPageItemID* ties = FMemFromJoin ? nullptr : FMemRecordIDs.data();
    if (!SortIntegerRowsFlat(FMemKeys.data(), FMemKeyNulls.data(), FMemRowCount, keys, ties, FGroupInMemoryBytes,
                             FMemOrder)) {
        FMemOrder.resize(FMemRowCount);
        for (size_t r = 0; r < FMemOrder.size(); ++r) FMemOrder[r] = static_cast<uint32_t>(r);
        std::sort(FMemOrder.begin(), FMemOrder.end(), [&](uint32_t a, uint32_t b) {
            const int c = compareKeys(a, b);
            if (c != 0) return c < 0;
            if (FMemFromJoin) return a < b;
            const TQVNPageItemID& ia = FMemRecordIDs[a];
            const TQVNPageItemID& ib = FMemRecordIDs[b];
            return ia.PageNo != ib.PageNo ? ia.PageNo < ib.PageNo : ia.ItemNo < ib.ItemNo;
        });
    }
    FMemGroupStarts.clear();
    for (size_t i = 0; i < FMemOrder.size(); ++i)
        if (i == 0 || compareKeys(FMemOrder[i - 1], FMemOrder[i]) != 0) FMemGroupStarts.push_back(i);
    FMemGroup = 0;
}

void TQVNAOGroupBy::AccumulateMemoryGroup() {
    InitAggregates();
    if (FEOF || !FExpressionsExists) return;
    const size_t begin = FMemGroupStarts[FMemGroup];
    const size_t end = FMemGroup + 1 < FMemGroupStarts.size() ? FMemGroupStarts[FMemGroup + 1] : FMemOrder.size();
    const size_t args = FMemArgNodes.size();
    TQVNVariant value;
    for (size_t i = begin; i < end; ++i) {
        const size_t row = FMemOrder[i];
        size_t a = 0;
        for (TQVNExprNodeAggregated* node : FMemAggregates) {
            if (node->Operator == doCOUNTALL) {
                node->Accumulate();
                continue;
            }
            const TMemArg& arg = FMemArgs[row * args + a++];
            if (arg.IsNull)
                value.Clear(arg.Type);
            else
                value.SetData(&arg.Bits, arg.Size, arg.Type, true);
            node->AccumulateValue(value);
        }
    }
}

void TQVNAOGroupBy::ReleaseGroupsInMemory() noexcept {
    FGroupsInMemory = false;
    // A filled result took the links over, and the input is gone.
    for (size_t k = 0; k < FMemKeyLinks.size() && !FIsMaterialized; ++k) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FFields.Item(static_cast<int32_t>(k)))];
        link.AO = FMemKeyLinks[k].first;
        link.Dataset = FMemKeyLinks[k].second;
    }
    FMemKeyLinks = {};
    FMemArgs = {};
    FMemKeys = {};
    FMemKeyNulls = {};
    FMemRecordIDs = {};
    FMemRowCount = 0;
    FMemOrder = {};
    FMemGroupStarts = {};
    FMemGroup = 0;
}

void TQVNAOGroupBy::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool Copy, bool AccessToHidden) {
    if (FGroupsInMemory && FieldNo >= 0 && static_cast<size_t>(FieldNo) < FFieldLinks.size() &&
        (AccessToHidden || !FFieldLinks[static_cast<size_t>(FieldNo)].IsHidden)) {
        const size_t keys = static_cast<size_t>(FFields.ItemCount());
        for (size_t k = 0; k < keys; ++k) {
            if (FFields.Item(static_cast<int32_t>(k)) != FieldNo) continue;
            Value.SetNull();
            if (FMemGroup >= FMemGroupStarts.size()) return;
            const size_t at = static_cast<size_t>(FMemOrder[FMemGroupStarts[FMemGroup]]) * keys + k;
            if (FMemKeyNulls[at]) return;
            WriteIntegerValue(Value, FMemKeys[at], FMemKeyTypes[k], FMemKeySizes[k]);
            return;
        }
    }
    TQVNAO::GetFieldValue(Value, FieldNo, Copy, AccessToHidden);
}
