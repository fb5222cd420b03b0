// The set operator: pairs the columns of two executed inputs, sorts both on
// every paired column and merges them. The merge shows the row of one input
// at a time through the links; materialisation copies it, and DISTINCT (the
// forms without ALL) removes the duplicates the merge leaves.
#include "db/sql/QVNAlgebraUnion.h"

#include <algorithm>
#include <utility>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNExpression.h"

namespace {

std::string Upper(const std::string& S) { return UpperCaseAnsiText(S); }

const char* const kCannotCompare = "Cannot compare values for fields: %s, %s. Error: %s";

// Columns of one kind sort in the order the comparison of their values
// sees; a text column paired with a number column does not ("10" < "9").
enum class TSortKind { Text, Number, Logical, DateTime, Other };

TSortKind SortKind(TQVNAdvancedFieldType Type) {
    if ((Type >= aftChar && Type <= aftWideString) || (Type >= aftMemo && Type <= aftWideMemo)) return TSortKind::Text;
    if ((Type >= aftShortint && Type <= aftExtended) || Type == aftCurrency) return TSortKind::Number;
    if (Type == aftBoolean) return TSortKind::Logical;
    if (Type >= aftDate && Type <= aftTimeStamp) return TSortKind::DateTime;
    return TSortKind::Other;
}

bool IsIntegerType(TQVNAdvancedFieldType Type) {
    switch (Type) {
        case aftShortint: case aftSmallint: case aftInteger: case aftLargeint: case aftByte: case aftWord:
        case aftCardinal:
            return true;
        default:
            return false;
    }
}

void AppendName(std::string& List, const std::string& Name) {
    if (!List.empty()) List += ';';
    List += Name;
}

// A filtered base table read in a sort order no index of it has walks a new
// index of the whole table and places every passing row in it; its passing
// rows copied out are sorted alone and read in order without a search per
// row. Only a select list of plain columns is copied: the copy's columns are
// then the table's shown columns, in their order.
bool CopiesOutToSort(TQVNAO& Input) {
    if (!Input.FIsAOTable || !Input.FFilterExpr || !Input.HasResultIndex() ||
        Input.FResultFieldsOrder.ItemCount() == 0)
        return false;
    TQVNTable& table = *Input.FResultDataset;
    return table.IndexName().empty() &&
           !table.IndexExists(Input.FResultIndexFieldsList, Input.FResultIndexAscDescFieldsList,
                              Input.FResultIndexCaseInsFieldsList);
}

}  // namespace

TQVNAOUnion::TQVNAOUnion(std::unique_ptr<TQVNAO> LeftChild, std::unique_ptr<TQVNAO> RightChild,
                         TQVNUnionType UnionType, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                         bool IsCorresponding, bool Distinct, const TQVNFields* FieldList) {
    InitAO(std::move(LeftChild), std::move(RightChild), "", "");
    FIsMaterialized = false;
    FReadsInputProjection = true;
    FEof = FFirstTimeCalled = false;
    FShowLeft = true;
    FUnionType = UnionType;
    FAll = !Distinct;
    if (FUnionType != autUnion && FUnionType != autIntersect && FUnionType != autExcept)
        throw EQVNException(kQVNErrorInvalidUnionType, "Invalid union type = %d", {static_cast<int32_t>(FUnionType)});

    // The result tables and their columns exist only once the inputs ran.
    FReadTablesOfOthersWhileBuilt = ReadsTablesOfOthers();
    FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
    FRightAO->Execute(false, ParentQueryAO, ParentCursor);

    const TQVNAdvFieldDefs& left = FLeftAO->FResultDataset->ReadAdvFieldDefs();
    const TQVNAdvFieldDefs& right = FRightAO->FResultDataset->ReadAdvFieldDefs();
    auto findByName = [](const TQVNAdvFieldDefs& defs, const std::string& name) {
        for (int32_t i = 0; i < defs.Count(); ++i)
            if (Upper(defs.GetDef(i)->Name) == name) return i;
        return -1;
    };
    if (FieldList) {
        if (FieldList->ItemCount() == 0)
            throw EQVNException(kQVNErrorEmptyCorrespondingList, "Empty field list, item count = %d", {0});
        for (const TQVNSelectListItem& item : FieldList->Items) {
            const std::string name = Upper(item.FieldName);
            const int32_t l = findByName(left, name);
            const int32_t r = findByName(right, name);
            if (l >= 0 && r >= 0) AddColumnPair(l, r);
        }
    } else if (IsCorresponding) {
        for (int32_t l = 0; l < left.Count(); ++l) {
            const int32_t r = findByName(right, Upper(left.GetDef(l)->Name));
            if (r >= 0) AddColumnPair(l, r);
        }
    } else {
        // Columns paired by position must all have a partner: dropping the
        // surplus would silently lose a column of the result.
        if (left.Count() != right.Count())
            throw EQVNException(kQVNErrorUnionListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
                                {left.Count(), right.Count()});
        for (int32_t i = 0; i < left.Count(); ++i) AddColumnPair(i, i);
    }
    if (FFields1.ItemCount() != FFields2.ItemCount())
        throw EQVNException(kQVNErrorUnionListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
                            {FFields1.ItemCount(), FFields2.ItemCount()});
    if (FFields1.ItemCount() == 0)
        throw EQVNException(kQVNErrorNoUnionPairs, "Empty field list, item count = %d", {0});

    if (FMergeable && !(FUnionType == autUnion && FAll)) {
        FLeftAO->SetIndex(FLeftNames, "", "");
        FRightAO->SetIndex(FRightNames, "", "");
    }
    if (Distinct) {
        std::string names;
        for (const TQVNFieldLink& link : FFieldLinks) AppendName(names, link.FieldName);
        ApplyDistinct(names);
    }
}

void TQVNAOUnion::Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    // Here the statement holds its tables' locks: the inputs are read now.
    FRowsInMemory = SortsRowsInMemory() && ReadRowsIntoMemory(ParentQueryAO, ParentCursor);
    if (!FRowsInMemory)
        for (std::unique_ptr<TQVNAO>* input : {&FLeftAO, &FRightAO})
            if (*input && CopiesOutToSort(**input)) {
                *input = std::make_unique<TQVNAOTableExpr>(std::move(*input));
                (*input)->Execute(false, ParentQueryAO, ParentCursor);
            }
    try {
        TQVNAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
    } catch (...) {
        ReleaseRowsInMemory();
        throw;
    }
    ReleaseRowsInMemory();
}

// ---- the distinct rows of integer columns, sorted in memory ----

bool TQVNAOUnion::SortsRowsInMemory() const {
    // The rows come out as the merge shows them; a filter or a window over
    // them is left to the merge.
    return !FIsMaterialized && FLeftAO && FRightAO && DistinctRowsArriveSorted() && FDistinctApplied &&
           !FFilterExpr && FTopRowCount < 0 && FSortInMemoryBytes > 0;
}

bool TQVNAOUnion::ReadRowsIntoMemory(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    // The inputs are read in their own order: the sort they were asked for
    // waits, and is asked again when the rows do not fit.
    TQVNAO* inputs[] = {FLeftAO.get(), FRightAO.get()};
    TQVNStringList held[2][3];
    for (int i = 0; i < 2; ++i) {
        std::swap(held[i][0], inputs[i]->FResultIndexFieldsList);
        std::swap(held[i][1], inputs[i]->FResultIndexAscDescFieldsList);
        std::swap(held[i][2], inputs[i]->FResultIndexCaseInsFieldsList);
    }
    auto giveBack = [&] {
        ReleaseRowsInMemory();
        for (int i = 0; i < 2; ++i) {
            inputs[i]->FResultIndexFieldsList = std::move(held[i][0]);
            inputs[i]->FResultIndexAscDescFieldsList = std::move(held[i][1]);
            inputs[i]->FResultIndexCaseInsFieldsList = std::move(held[i][2]);
        }
    };
    bool fits = false;
    try {
        size_t bytes = 0;
        FMemTypes.assign(static_cast<size_t>(FPairCount), bftUnknown);
        FMemSizes.assign(static_cast<size_t>(FPairCount), 0);
        FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
        FRightAO->Execute(false, ParentQueryAO, ParentCursor);
        fits = ReadInputRows(*FLeftAO, FFields1, bytes) && ReadInputRows(*FRightAO, FFields2, bytes);
        if (fits) SortRowsInMemory();
    } catch (...) {
        giveBack();
        throw;
    }
    if (!fits) {
        giveBack();
        return false;
    }
    // The links lead nowhere while the rows come from memory; the result
    // table takes them over once it is filled.
    for (int32_t i = 0; i < FPairCount; ++i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        link.Dataset = nullptr;
        link.AO = nullptr;
    }
    return true;
}

bool TQVNAOUnion::ReadInputRows(TQVNAO& Input, const TQVNIntegerArray& Fields, size_t& Bytes) {
    TQVNDataSet& data = *Input.FResultDataset;
    const size_t rowBytes = static_cast<size_t>(FPairCount) * (sizeof(int64_t) + 1) + sizeof(uint32_t);
    TQVNVariant value;
    for (Input.First(); !Input.GetEof(); Input.Next()) {
        Bytes += rowBytes;
        if (Bytes > FSortInMemoryBytes || FMemOrder.size() >= UINT32_MAX) return false;
        for (int32_t i = 0; i < FPairCount; ++i) {
            const size_t c = static_cast<size_t>(i);
            data.GetFieldValue(value, Fields.Item(i), false);
            if (!KeepIntegerValue(value, FMemValues, FMemNulls, FMemTypes[c], FMemSizes[c])) return false;
        }
        FMemOrder.push_back(static_cast<uint32_t>(FMemOrder.size()));
    }
    return true;
}

void TQVNAOUnion::SortRowsInMemory() {
    const size_t width = static_cast<size_t>(FPairCount);
    // NULL before every value, as the merge's comparison puts it.
    auto compare = [&](uint32_t a, uint32_t b) {
        return CompareIntegerRows(&FMemValues[a * width], &FMemNulls[a * width], &FMemValues[b * width],
                                  &FMemNulls[b * width], width);
    };
    // Equal rows are one row of the result: which of them stands for it
    // does not show.
    if (!SortIntegerRowsFlat(FMemValues.data(), FMemNulls.data(), FMemOrder.size(), width, nullptr,
                             FSortInMemoryBytes, FMemOrder))
        std::sort(FMemOrder.begin(), FMemOrder.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    FMemOrder.erase(std::unique(FMemOrder.begin(), FMemOrder.end(),
                                [&](uint32_t a, uint32_t b) { return compare(a, b) == 0; }),
                    FMemOrder.end());
    FMemRow = 0;
}

void TQVNAOUnion::ReleaseRowsInMemory() {
    FRowsInMemory = false;
    FMemValues = {};
    FMemNulls = {};
    FMemOrder = {};
    FMemRow = 0;
}

void TQVNAOUnion::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool Copy, bool AccessToHidden) {
    if (!FRowsInMemory || FIsMaterialized || FieldNo < 0 || FieldNo >= FPairCount)
        return TQVNAO::GetFieldValue(Value, FieldNo, Copy, AccessToHidden);
    Value.SetNull();
    if (FMemRow >= FMemOrder.size()) return;
    const size_t c = static_cast<size_t>(FieldNo);
    const size_t at = static_cast<size_t>(FMemOrder[FMemRow]) * static_cast<size_t>(FPairCount) + c;
    if (FMemNulls[at]) return;
    WriteIntegerValue(Value, FMemValues[at], FMemTypes[c], FMemSizes[c]);
}

bool TQVNAOUnion::DistinctRowsArriveSorted() const {
    // The merge shows each input in its sort order and the smaller row first;
    // every column is paired, so the rows are sorted on all of them.
    return FUnionType == autUnion && !FAll && FMergeable && FPairsIntegerAlike && FPairCount == FFieldCount;
}

void TQVNAOUnion::AddColumnPair(int32_t LeftNo, int32_t RightNo) {
    const TQVNAdvFieldDef& left = *FLeftAO->FResultDataset->ReadAdvFieldDefs().GetDef(LeftNo);
    const TQVNAdvFieldDef& right = *FRightAO->FResultDataset->ReadAdvFieldDefs().GetDef(RightNo);
    // UNION ALL compares nothing, and UNION keeps every pair; INTERSECT and
    // EXCEPT must compare every column, so a pair that cannot be compared is
    // refused before any row is merged rather than left out of the result.
    const bool comparable = IsConvertibleAdvancedFieldType(left.DataType) && IsConvertibleAdvancedFieldType(right.DataType);
    if (!comparable && FUnionType != autUnion)
        throw EQVNException(kQVNErrorCompareUnionKeys, kCannotCompare,
                            {left.Name, right.Name, std::string("column type cannot be compared")});
    if (SortKind(left.DataType) != SortKind(right.DataType)) FMergeable = false;
    if (left.DataType != right.DataType || !IsIntegerType(left.DataType)) FPairsIntegerAlike = false;
    TQVNFieldLink link = DatasetColumn(*FLeftAO->FResultDataset, LeftNo);
    link.DisplayName = left.Name;
    link.FieldSize = std::max(left.Size, right.Size);
    FFieldLinks.push_back(std::move(link));
    ++FFieldCount;
    ++FPairCount;
    FFields1.Append(LeftNo);
    FFields2.Append(RightNo);
    FLeftPairNames.push_back(left.Name);
    FRightPairNames.push_back(right.Name);
    AppendName(FLeftNames, left.Name);
    AppendName(FRightNames, right.Name);
}

int32_t TQVNAOUnion::FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                                 TQVNIntegerArray* FieldNumbers, bool UnhideChildrenOnly,
                                 bool ScanOnlyVisibleFields) {
    // The columns are this operator's own: the inputs' names do not reach
    // beyond it.
    const std::string table = Upper(TableName);
    if (!table.empty() && table != Upper(FTableName) && table != Upper(FTableAlias)) return 0;
    const bool mayUnhide = Unhide && !UnhideChildrenOnly;
    const bool all = FieldName == "*";
    const std::string name = Upper(FieldName);
    int32_t count = 0;
    for (int32_t k = 0; k < FFieldCount; ++k) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(k)];
        if (!all && Upper(link.FieldName) != name && Upper(link.DisplayName) != name) continue;
        if (ScanOnlyVisibleFields && link.IsHidden) continue;
        if (mayUnhide) link.IsHidden = false;
        if (FieldNumbers) {
            if (FieldNumbers->IsValueExists(k)) continue;
            FieldNumbers->Append(k);
        }
        ++count;
        if (!all) break;
    }
    return count;
}

// ---- the merge ----

bool TQVNAOUnion::LeftHasRow() { return !FLeftAO->GetEof(); }
bool TQVNAOUnion::RightHasRow() { return !FRightAO->GetEof(); }

void TQVNAOUnion::CompareUnionKeys() {
    TQVNDataSet& left = *FLeftAO->FResultDataset;
    TQVNDataSet& right = *FRightAO->FResultDataset;
    FCompareResult = cmprEqual;
    for (int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        TQVNVariant l, r;
        try {
            left.GetFieldValue(l, FFields1.Item(i), false);
            right.GetFieldValue(r, FFields2.Item(i), false);
            FCompareResult = l.Compare(r, false, false, false);
        } catch (const EQVNException& e) {
            const size_t pair = static_cast<size_t>(i);
            throw EQVNException(kQVNErrorCompareUnionKeys, kCannotCompare,
                                {FLeftPairNames[pair], FRightPairNames[pair], e.Message()});
        }
        if (FCompareResult == cmprBothNull) FCompareResult = cmprEqual;
        if (FCompareResult == cmprLeftNull) FCompareResult = cmprLower;
        if (FCompareResult == cmprRightNull) FCompareResult = cmprGreater;
        if (FCompareResult != cmprEqual) return;
    }
}

void TQVNAOUnion::ShowLeftRow() {
    for (int32_t i = 0; i < FPairCount; ++i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        link.Dataset = FLeftAO->FResultDataset.get();
        link.FieldNo = FFields1.Item(i);
    }
}

void TQVNAOUnion::ShowRightRow() {
    for (int32_t i = 0; i < FPairCount; ++i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        link.Dataset = FRightAO->FResultDataset.get();
        link.FieldNo = FFields2.Item(i);
    }
}

void TQVNAOUnion::InternalFirst() {
    if (FRowsInMemory) {
        FMemRow = 0;
        return;
    }
    FLeftAO->First();
    FRightAO->First();
    FEof = false;
    FFirstTimeCalled = true;
    FShowLeft = true;
    ShowLeftRow();
    FRightTaken.clear();
    switch (FUnionType) {
        case autUnion:
            // Unsorted, the merge cannot see duplicates: every row is shown
            // and DISTINCT keeps each once.
            if (FAll || !FMergeable) {
                if (!LeftHasRow()) {
                    FShowLeft = false;
                    ShowRightRow();
                }
            } else {
                SeekUnionRow();
            }
            break;
        case autIntersect:
            SeekIntersectRow();
            break;
        case autExcept:
            SeekExceptRow();
            break;
        default:
            throw EQVNException(kQVNErrorInvalidUnionType, "Invalid union type = %d",
                                {static_cast<int32_t>(FUnionType)});
    }
    FFirstTimeCalled = false;
}

bool TQVNAOUnion::InternalGetEof() {
    if (FRowsInMemory) return FMemRow >= FMemOrder.size();
    if (FEof) return true;
    switch (FUnionType) {
        case autUnion:
            return !LeftHasRow() && !RightHasRow();
        default:
            return !LeftHasRow();
    }
}

void TQVNAOUnion::InternalNext() {
    if (InternalGetEof()) return;
    if (FRowsInMemory) {
        ++FMemRow;
        return;
    }
    switch (FUnionType) {
        case autUnion:
            if (FAll || !FMergeable) {
                if (FShowLeft) {
                    FLeftAO->Next();
                    if (!LeftHasRow()) {
                        FShowLeft = false;
                        ShowRightRow();
                    }
                } else {
                    FRightAO->Next();
                }
                return;
            }
            if (FShowLeft)
                FLeftAO->Next();
            else
                FRightAO->Next();
            SeekUnionRow();
            return;
        case autIntersect:
            // Under ALL the partner of the row shown is used up with it.
            FLeftAO->Next();
            if (FAll && FMergeable && RightHasRow()) FRightAO->Next();
            SeekIntersectRow();
            return;
        case autExcept:
            FLeftAO->Next();
            SeekExceptRow();
            return;
        default:
            throw EQVNException(kQVNErrorInvalidUnionType, "Invalid union type = %d",
                                {static_cast<int32_t>(FUnionType)});
    }
}

void TQVNAOUnion::SeekUnionRow() {
    if (!LeftHasRow() || !RightHasRow()) {
        FShowLeft = LeftHasRow();
    } else {
        // A right row equal to the left one is the same result row.
        CompareUnionKeys();
        while (FCompareResult == cmprEqual) {
            FRightAO->Next();
            if (!RightHasRow()) break;
            CompareUnionKeys();
        }
        FShowLeft = FCompareResult == cmprLower || !RightHasRow();
    }
    if (FShowLeft)
        ShowLeftRow();
    else
        ShowRightRow();
}

bool TQVNAOUnion::FindRightPartner() {
    FRightAO->First();
    for (size_t position = 0; RightHasRow(); ++position, FRightAO->Next()) {
        if (FAll && position < FRightTaken.size() && FRightTaken[position]) continue;
        CompareUnionKeys();
        if (FCompareResult != cmprEqual) continue;
        if (FAll) {
            if (FRightTaken.size() <= position) FRightTaken.resize(position + 1, false);
            FRightTaken[position] = true;
        }
        return true;
    }
    return false;
}

void TQVNAOUnion::SeekIntersectRow() {
    if (!FMergeable) {
        while (LeftHasRow() && !FindRightPartner()) FLeftAO->Next();
        return;
    }
    while (LeftHasRow()) {
        if (!RightHasRow()) {
            FEof = true;
            return;
        }
        CompareUnionKeys();
        if (FCompareResult == cmprEqual) return;
        if (FCompareResult == cmprLower)
            FLeftAO->Next();
        else
            FRightAO->Next();
    }
}

void TQVNAOUnion::SeekExceptRow() {
    if (!FMergeable) {
        while (LeftHasRow() && FindRightPartner()) FLeftAO->Next();
        return;
    }
    while (LeftHasRow()) {
        if (!RightHasRow()) return;
        CompareUnionKeys();
        if (FCompareResult == cmprLower) return;
        if (FCompareResult == cmprGreater) {
            FRightAO->Next();
            continue;
        }
        // Equal: the left row is removed; under ALL it takes one right row
        // with it, so a row left m times and right n times stays m - n times.
        FLeftAO->Next();
        if (FAll) FRightAO->Next();
    }
}
