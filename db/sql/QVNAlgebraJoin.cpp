// The join operator: a cross product, a merge of two inputs sorted on their
// keys, or a nested loop that tests every pair; outer joins add the rows
// without partner with the other side null.
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/sql/QVNAlgebraJoin.h"
#include "db/sql/QVNExpression.h"

namespace {

std::string Upper(const std::string& S) { return UpperCaseAnsiText(S); }

const char* const kInvalidJoinField =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
const char* const kListLengths = "Error - different list lengths. L1 = %d, L2 = %d";

// How a column's values are ordered by its sort index; two key columns can
// be merged only when both are ordered the way the key comparison orders
// them, which is so within one of these kinds.
enum class TSortKind { None, Number, Date, Time, Logical, Text, WideText };

TSortKind SortKindOf(TQVNAdvancedFieldType Type) {
    switch (Type) {
        case aftShortint: case aftSmallint: case aftInteger: case aftLargeint: case aftByte: case aftWord:
        case aftCardinal: case aftAutoInc: case aftAutoIncShortint: case aftAutoIncSmallint:
        case aftAutoIncInteger: case aftAutoIncLargeint: case aftAutoIncByte: case aftAutoIncWord:
        case aftAutoIncCardinal: case aftSingle: case aftDouble: case aftExtended: case aftCurrency:
            return TSortKind::Number;
        case aftDate: case aftDateTime: case aftTimeStamp:
            return TSortKind::Date;
        case aftTime:
            return TSortKind::Time;
        case aftBoolean:
            return TSortKind::Logical;
        case aftChar: case aftString:
            return TSortKind::Text;
        case aftWideChar: case aftWideString:
            return TSortKind::WideText;
        default:
            return TSortKind::None;
    }
}

// The values an integer column of the type can hold; false for a type
// that is not an integer.
bool IntegerRange(TQVNAdvancedFieldType Type, int64_t& Low, int64_t& High) {
    return StoredIntegerRange(AdvancedFieldTypeToBaseFieldType(Type), Low, High);
}

}  // namespace

// ---- construction ----

TQVNAOJoin::TQVNAOJoin(std::unique_ptr<TQVNAO> LeftChild, std::unique_ptr<TQVNAO> RightChild,
                       TQVNJoinType JoinType, bool IsNatural, const TQVNFields* FieldList1,
                       const TQVNFields* FieldList2, std::unique_ptr<TQVNExpression> JoinCondition) {
    InitAO(std::move(LeftChild), std::move(RightChild), "", "");
    FIsMaterialized = false;
    SetJoinType(JoinType, IsNatural, FieldList1, FieldList2, std::move(JoinCondition));
    FEof = FEqualStarted = false;
    FFirstTimeCalled = true;

    const int32_t leftCount = FLeftAO->FFieldCount;
    for (TQVNAO* input : {FLeftAO.get(), FRightAO.get()}) {
        for (int32_t i = 0; i < input->FFieldCount; ++i) {
            FFieldLinks.push_back(InputColumn(*input, i));
            ++FFieldCount;
        }
    }

    if (IsNatural) LinkNaturalKeys(leftCount);
    if (!FDekart) LinkKeys(IsNatural, FieldList1, FieldList2);
    // The zipper meets each pair once only when equal keys are all a pair
    // needs; a further condition goes through the pass that records matches.
    FFullOuterMerge = FJoinType == ajtFullOuter && FMergeKeys && (!FJoinCondition || FJoinCondition->IsEmpty());
    MakeFieldNamesUnique();
    // The keys are read from the inputs, which show them. The join itself
    // shows what reads its rows asks for by name (a natural join shows its
    // keys): a result it stores holds only those, not every key below it.
    if (!IsNatural)
        for (TQVNFieldLink& link : FFieldLinks) link.IsHidden = true;
    FIsMaterialized = false;
}

void TQVNAOJoin::SetJoinType(TQVNJoinType JoinType, bool IsNatural, const TQVNFields* FieldList1,
                             const TQVNFields* FieldList2, std::unique_ptr<TQVNExpression> JoinCondition) {
    if (JoinType == ajtInner && !JoinCondition && FieldList1 && FieldList1->ItemCount() == 0 && FieldList2 &&
        FieldList2->ItemCount() == 0)
        JoinType = ajtCross;
    FJoinType = JoinType;
    FJoinCondition = std::move(JoinCondition);
    FInnerJoin = JoinType == ajtInner;
    FDekart = JoinType == ajtCross;
    FOuterJoin = JoinType == ajtLeftOuter || JoinType == ajtRightOuter || JoinType == ajtFullOuter;
    const int32_t count1 = FieldList1 ? FieldList1->ItemCount() : 0;
    const int32_t count2 = FieldList2 ? FieldList2->ItemCount() : 0;
    if (!FDekart && !IsNatural && count1 != count2)
        throw EQVNException(kQVNErrorJoinListLengths, kListLengths, {count1, count2});
    FFieldsLink = count1 > 0;
}

void TQVNAOJoin::LinkNaturalKeys(int32_t LeftCount) {
    for (int32_t r = LeftCount; r < FFieldCount; ++r)
        for (int32_t l = 0; l < LeftCount; ++l) {
            TQVNFieldLink& left = FFieldLinks[static_cast<size_t>(l)];
            TQVNFieldLink& right = FFieldLinks[static_cast<size_t>(r)];
            if (!SameUpperCaseAnsiText(left.FieldName, right.FieldName)) continue;
            FFields1.Append(l);
            FFields2.Append(r);
            left.IsHidden = right.IsHidden = false;
            FLeftAO->FieldExists(left.FieldName, "", true, nullptr, false, false);
            FRightAO->FieldExists(right.FieldName, "", true, nullptr, false, false);
        }
    FFieldsLink = FFields1.ItemCount() > 0;
}

void TQVNAOJoin::LinkKeys(bool IsNatural, const TQVNFields* FieldList1, const TQVNFields* FieldList2) {
    if (!IsNatural) {
        FindKeyColumns(FieldList1, FFields1, kQVNErrorJoinLeftField);
        FindKeyColumns(FieldList2, FFields2, kQVNErrorJoinRightField);
    }
    PairKeysLeftToRight();
    // Keys of different kinds (text against numbers) sort apart from
    // how they compare: a merge would pass over matching rows, so such a
    // join tests every pair instead.
    FMergeKeys = FFieldsLink;
    for (int32_t i = 0; i < FFields1.ItemCount() && FMergeKeys; ++i) {
        const TSortKind kind1 = SortKindOf(FFieldLinks[static_cast<size_t>(FFields1.Item(i))].FieldType);
        const TSortKind kind2 = SortKindOf(FFieldLinks[static_cast<size_t>(FFields2.Item(i))].FieldType);
        if (kind1 == TSortKind::None || kind1 != kind2) FMergeKeys = false;
    }
    if (FMergeKeys) SortInputsOnKeys();
}

void TQVNAOJoin::FindKeyColumns(const TQVNFields* FieldList, TQVNIntegerArray& Columns, int32_t ErrorCode) {
    const int32_t count = FieldList ? FieldList->ItemCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const TQVNSelectListItem& item = FieldList->Items[static_cast<size_t>(i)];
        const int32_t found = FieldExists(item.FieldName, item.TableName, true, &Columns, false, false);
        if (found != 1)
            throw EQVNException(ErrorCode, kInvalidJoinField, {item.TableName, item.FieldName, i, found});
    }
}

void TQVNAOJoin::PairKeysLeftToRight() {
    if (FFields1.ItemCount() != FFields2.ItemCount())
        throw EQVNException(kQVNErrorJoinRightField, kListLengths, {FFields1.ItemCount(), FFields2.ItemCount()});
    for (int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        const int32_t no1 = FFields1.Item(i);
        const int32_t no2 = FFields2.Item(i);
        const TQVNFieldLink& link1 = FFieldLinks[static_cast<size_t>(no1)];
        const TQVNFieldLink& link2 = FFieldLinks[static_cast<size_t>(no2)];
        if (link1.AO == link2.AO)
            throw EQVNException(kQVNErrorJoinSameTable,
                                "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = "
                                "%d, No2 = %d.",
                                {link1.FieldName, link2.FieldName, no1, no2});
        if (link1.AO == FRightAO.get()) {
            FFields1.SetItem(i, no2);
            FFields2.SetItem(i, no1);
        }
    }
}

void TQVNAOJoin::SortInputsOnKeys() {
    for (const TQVNIntegerArray* keys : {&FFields1, &FFields2}) {
        TQVNAO* input = nullptr;
        std::vector<std::string> names;
        for (int32_t i = 0; i < keys->ItemCount(); ++i) {
            const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(keys->Item(i))];
            input = link.AO;
            const std::string name = input->FFieldLinks[static_cast<size_t>(link.FieldNo)].FieldName;
            // A column named twice adds nothing to the order.
            if (std::find(names.begin(), names.end(), Upper(name)) == names.end()) names.push_back(Upper(name));
        }
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "" : ";") + name;
        if (input) input->SetIndex(list, "", "");
    }
}

TQVNAOJoin::~TQVNAOJoin() {
    // The inputs' tables may serve another statement after this one.
    try {
        ReadInputsAhead(false);
    } catch (...) {
    }
    FRightBeginBookmark.clear();
    FRightEndBookmark.clear();
    FJoinCondition.reset();
}

void TQVNAOJoin::Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    // The run ahead for a grouping stood for this run; a later one runs.
    if (FRanAhead) {
        FRanAhead = false;
        FStreams = false;
        return;
    }
    if (FJoinCondition) FJoinCondition->AssignAO(this, ParentQueryAO, ParentCursor);
    // Once the map took the inner input's sort away, no other way of
    // joining is left to a later run.
    if (!FKeyMapped) {
        FIndexLookups = FRowOrderFree && LookUpInnerRows();
        FKeyMapped = FIndexLookups && MapInnerKeys(!ParentQueryAO && !ParentCursor);
    }
    FMapAfterSeeksAllowed = FIndexLookups && !FKeyMapped && MayMapAfterSeeks(!ParentQueryAO && !ParentCursor);
    // Asked before the inputs run, while they still show how they are
    // sorted; the inputs may change sides afterwards.
    NoteSeekableInputs();
    if (FIndexLookups) {
        // The outer input is read once, in any order: a join there gives its
        // rows as it makes them.
        auto* outerJoin = dynamic_cast<TQVNAOJoin*>(FLeftAO.get());
        if (outerJoin && !outerJoin->FIsMaterialized && !outerJoin->FDistinctApplied &&
            outerJoin->FTopRowCount < 0 && outerJoin->FResultFieldsOrder.ItemCount() == 0 &&
            !outerJoin->HasResultIndex())
            outerJoin->FStreams = true;
    }
    // A result table needs a column even when nothing above reads one
    // (COUNT(*) over a cross product): the first column is kept.
    bool anyShown = false;
    for (const TQVNFieldLink& link : FFieldLinks) anyShown = anyShown || !link.IsHidden;
    if (!anyShown && FFieldCount > 0) {
        TQVNAO* ao = this;
        int32_t no = 0;
        while (ao && no >= 0 && no < ao->FFieldCount) {
            TQVNFieldLink& link = ao->FFieldLinks[static_cast<size_t>(no)];
            link.IsHidden = false;
            if (link.Dataset || link.IsExpression) break;
            ao = link.AO;
            no = link.FieldNo;
        }
    }
    TQVNAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

bool TQVNAOJoin::CanRunAheadForGrouping() const {
    // The table would hold every row the join makes, in the order made, and
    // be read through the grouping's index alone.
    return !FRanAhead && !FStreams && !FIsMaterialized && HasResultIndex() && !FDistinctApplied &&
           FTopRowCount < 0 && FResultFieldsOrder.ItemCount() == 0 && FResultTableName.empty();
}

void TQVNAOJoin::RunAheadForGrouping(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    FAsideIndexFields = std::move(FResultIndexFieldsList);
    FAsideIndexAscDesc = std::move(FResultIndexAscDescFieldsList);
    FAsideIndexCaseIns = std::move(FResultIndexCaseInsFieldsList);
    FResultIndexFieldsList.clear();
    FResultIndexAscDescFieldsList.clear();
    FResultIndexCaseInsFieldsList.clear();
    FStreams = true;
    Execute(false, ParentQueryAO, ParentCursor);
    FRanAhead = true;
}

void TQVNAOJoin::MaterializeAfterRunAhead() {
    FStreams = false;
    FResultIndexFieldsList = std::move(FAsideIndexFields);
    FResultIndexAscDescFieldsList = std::move(FAsideIndexAscDesc);
    FResultIndexCaseInsFieldsList = std::move(FAsideIndexCaseIns);
    Materialize();
    if (HasResultIndex()) EnsureResultIndex(true);
}

int32_t TQVNAOJoin::FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                                TQVNIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields) {
    // The inputs' own names stay usable; a column both inputs have is
    // ambiguous under the join's name too.
    const bool named = !FTableAlias.empty() && !TableName.empty() && SameUpperCaseAnsiText(TableName, FTableAlias);
    return TQVNAO::FieldExists(FieldName, named ? std::string() : TableName, Unhide, FieldNumbers,
                               UnhideChildrenOnly, ScanOnlyVisibleFields);
}

bool TQVNAOJoin::InnerTableSeekable(const TQVNAO* Outer, const TQVNAO* Inner, const TQVNIntegerArray& OuterKeys,
                                    const TQVNIntegerArray& InnerKeys) const {
    if (!FMergeKeys || !Outer || !Inner || !Inner->FIsAOTable || !Inner->FResultDataset || Inner->FFilterExpr ||
        Inner->FDistinctApplied || Inner->FTopRowCount >= 0)
        return false;
    // The seek goes through an index of exactly the key columns, each once;
    // integers compare alike in the index and in the join.
    std::vector<int32_t> innerColumns;
    for (int32_t i = 0; i < OuterKeys.ItemCount(); ++i) {
        const TQVNFieldLink& outer = FFieldLinks[static_cast<size_t>(OuterKeys.Item(i))];
        const TQVNFieldLink& key = FFieldLinks[static_cast<size_t>(InnerKeys.Item(i))];
        int64_t low = 0, high = 0;
        if (outer.AO != Outer || key.AO != Inner || !IntegerRange(outer.FieldType, low, high) ||
            !IntegerRange(key.FieldType, low, high))
            return false;
        if (std::find(innerColumns.begin(), innerColumns.end(), key.FieldNo) != innerColumns.end()) return false;
        innerColumns.push_back(key.FieldNo);
    }
    return !innerColumns.empty() && static_cast<int32_t>(Inner->FResultIndexFieldsList.size()) == InnerKeys.ItemCount();
}

void TQVNAOJoin::NoteSeekableInputs() {
    FSeekableInners.clear();
    const auto note = [&](const TQVNAO* outer, const TQVNAO* inner, const TQVNIntegerArray& outerKeys,
                          const TQVNIntegerArray& innerKeys) {
        if (!InnerTableSeekable(outer, inner, outerKeys, innerKeys)) return;
        for (const std::string& order : inner->FResultIndexAscDescFieldsList)
            if (order != "ASC") return;
        FSeekableInners.push_back(inner);
    };
    note(FLeftAO.get(), FRightAO.get(), FFields1, FFields2);
    note(FRightAO.get(), FLeftAO.get(), FFields2, FFields1);
}

bool TQVNAOJoin::LookUpInnerRows() {
    if (FJoinType != ajtInner || (FJoinCondition && !FJoinCondition->IsEmpty()) ||
        !InnerTableSeekable(FLeftAO.get(), FRightAO.get(), FFields1, FFields2))
        return false;
    FLeftAO->SetIndex("", "", "");
    return true;
}

bool TQVNAOJoin::MapInnerKeys(bool TopLevel) {
    // A subquery runs again for each row of its parent: the index it builds
    // once serves every run, a map would be read again each time.
    const TQVNKeyMapTuning& tuning = QVNKeyMapTuning();
    if (!tuning.MapUnindexedKeys || !FKeyMapAllowed || !TopLevel || FFields2.ItemCount() != 1) return false;
    TQVNAO& inner = *FRightAO;
    TQVNTable& table = *inner.FResultDataset;
    if (!table.IndexName().empty()) return false;
    TQVNStringList names = inner.FResultIndexFieldsList;
    if (table.IndexExists(names, inner.FResultIndexAscDescFieldsList, inner.FResultIndexCaseInsFieldsList))
        return false;
    if (table.RecordCount() > tuning.MaxRows) return false;
    inner.SetIndex("", "", "");
    return true;
}

bool TQVNAOJoin::MayMapAfterSeeks(bool TopLevel) const {
    const TQVNKeyMapTuning& tuning = QVNKeyMapTuning();
    return tuning.MapAfterSeeks && tuning.SeeksPerMappedRow > 0 && FKeyMapAllowed && TopLevel &&
           FFields2.ItemCount() == 1 && FRightAO->FResultDataset->RecordCount() <= tuning.MaxRows;
}

TQVNKeyMapTuning& QVNKeyMapTuning() {
    static TQVNKeyMapTuning tuning;
    return tuning;
}

void TQVNAOJoin::SwapInputsIfNeeded() {
    // The inner side of index lookups is the table whose index is sought.
    if (FIndexLookups) return;
    if (FJoinType != ajtInner && FJoinType != ajtFullOuter) return;
    if (!FLeftAO || !FRightAO || !FLeftAO->FResultDataset || !FRightAO->FResultDataset) return;
    if (FRightAO->FResultDataset->RecordCount() >= FLeftAO->FResultDataset->RecordCount()) return;
    // The links name their input, so the visible column order stays.
    std::swap(FLeftAO, FRightAO);
    std::swap(FFields1, FFields2);
}

// ---- comparing ----

void TQVNAOJoin::CompareJoinKeys() {
    FCompareResult = cmprEqual;
    for (int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        const TQVNFieldLink& link1 = FFieldLinks[static_cast<size_t>(FFields1.Item(i))];
        const TQVNFieldLink& link2 = FFieldLinks[static_cast<size_t>(FFields2.Item(i))];
        try {
            // An input at its end has no row to read.
            FLeftKey.SetNull();
            FRightKey.SetNull();
            if (!FLeftAO->GetEof()) FLeftAO->GetFieldValue(FLeftKey, link1.FieldNo, true, false);
            if (!FRightAO->GetEof()) FRightAO->GetFieldValue(FRightKey, link2.FieldNo, true, false);
            FCompareResult = FLeftKey.Compare(FRightKey, true, false, false);
        } catch (const EQVNException& e) {
            throw EQVNException(kQVNErrorCompareJoinKeys, "Cannot compare values for fields: %s, %s. Error: %s",
                                {link1.FieldName, link2.FieldName, std::string(e.what())});
        }
        if (FCompareResult != cmprEqual) return;
    }
}

bool TQVNAOJoin::JoinConditionHolds() {
    if (!FJoinCondition) return true;
    const bool leftNull = FLeftAONull;
    const bool rightNull = FRightAONull;
    FLeftAONull = FRightAONull = false;
    bool holds = false;
    try {
        holds = FJoinCondition->GetResult();
    } catch (...) {
        FLeftAONull = leftNull;
        FRightAONull = rightNull;
        throw;
    }
    FLeftAONull = leftNull;
    FRightAONull = rightNull;
    return holds;
}

bool TQVNAOJoin::OuterKeyNull() {
    TQVNAO* outer = OuterInput();
    const TQVNIntegerArray& keys = outer == FLeftAO.get() ? FFields1 : FFields2;
    for (int32_t i = 0; i < keys.ItemCount(); ++i) {
        outer->GetFieldValue(FLeftKey, FFieldLinks[static_cast<size_t>(keys.Item(i))].FieldNo, true, false);
        if (FLeftKey.IsNull()) return true;
    }
    return false;
}

bool TQVNAOJoin::InnerKeyBelow() const {
    if (FJoinType == ajtRightOuter) return FCompareResult == cmprLower || FCompareResult == cmprLeftNull;
    return FCompareResult == cmprGreater || FCompareResult == cmprRightNull;
}

bool TQVNAOJoin::InnerKeyAbove() const {
    return FCompareResult == (FJoinType == ajtRightOuter ? cmprGreater : cmprLower);
}

// ---- rows ----

int64_t TQVNAOJoin::InternalGetRecordCount() {
    if (FIsMaterialized) return TQVNAO::InternalGetRecordCount();
    if (!FDekart) return 0;
    const int64_t product = FLeftAO->GetRecordCount() * FRightAO->GetRecordCount();
    if (product > INT32_MAX)
        throw EQVNException(kQVNErrorJoinRowCount, "Too many rows in the cross join: %s",
                            {std::to_string(product)});
    return product;
}

bool TQVNAOJoin::InternalGetEof() {
    // Once lookups have run, every row they give has its outer row current
    // and their end is FEof: the inputs below need not be asked.
    if (FIndexLookups && !FFirstTimeCalled) return FEof;
    return FEof || (FLeftAO->GetEof() && FRightAO->GetEof());
}

void TQVNAOJoin::InnerFirst() {
    InnerInput()->First();
    FInnerRowNo = 0;
}

void TQVNAOJoin::InnerNext() {
    InnerInput()->Next();
    ++FInnerRowNo;
}

void TQVNAOJoin::ReadInputsAhead(bool On) {
    for (TQVNAO* input : {FLeftAO.get(), FRightAO.get()}) {
        if (!input || !input->FIsAOTable || !input->FResultDataset) continue;
        TQVNCursor* cursor = input->FResultDataset->Handle();
        if (!cursor || !cursor->FIndexPositionCache) continue;
        cursor->FIndexPositionCache->SetReadsAhead(On);
    }
}

void TQVNAOJoin::InternalFirst() {
    // A merge walks its inputs through their indexes from first to last
    // row, the inner one again over each run of equal keys.
    ReadInputsAhead(FMergeKeys && !FIndexLookups && !FKeyMapped && QVNMergeJoinTuning().ReadInputsAhead);
    FLeftAO->First();
    // The first seek places the inner table; reading its first row is waste.
    if (FKeyMapped)
        BuildKeyMap();
    else if (FIndexLookups)
        FInnerKeyUnique = InnerKeyUnique();
    else
        FRightAO->First();
    // Each run starts with seeks; only a unique key's rows come out of the
    // map in the order the seeks would give them.
    FMappedAfterSeeks = false;
    FSeeksBeforeMap = -1;
    if (FMapAfterSeeksAllowed && FInnerKeyUnique)
        FSeeksBeforeMap = std::max<int64_t>(FRightAO->FResultDataset->RecordCount(), 0) /
                          QVNKeyMapTuning().SeeksPerMappedRow;
    FSeeksToMap = FSeeksBeforeMap;
    FOuterRowsRead = FLeftAO->GetEof() ? 0 : 1;
    FInnerRowNo = 0;
    FEof = false;
    switch (FJoinType) {
        case ajtCross:
            FEof = FLeftAO->GetEof() || FRightAO->GetEof();
            break;
        case ajtLeftOuter:
        case ajtInner:
            FEof = FLeftAO->GetEof();
            break;
        case ajtRightOuter:
            FEof = FRightAO->GetEof();
            break;
        case ajtFullOuter:
            FEof = FLeftAO->GetEof() && FRightAO->GetEof();
            break;
    }
    FRightBeginBookmark.clear();
    FRightEndBookmark.clear();
    FRunEndBookmark.clear();
    FRightMatched.clear();
    FSeekKeySourcesFound = false;
    FRightPass = FInnerExhausted = FOuterRowStarted = FOuterRowPending = false;
    // The full outer join's pass over unmatched right rows needs every left
    // row's matches, and counts inner rows by stepping.
    const TQVNMergeJoinTuning& tuning = QVNMergeJoinTuning();
    const bool merged = FMergeKeys && !FIndexLookups && FJoinType != ajtFullOuter && FJoinType != ajtCross;
    FOuterFilterFirst = merged && tuning.SkipRefusedOuterRows && FilterReadsOuterRowOnly();
    FSeekInnerRuns = merged && FJoinType != ajtRightOuter && tuning.WalkBeforeSeek >= 0 &&
                     std::find(FSeekableInners.begin(), FSeekableInners.end(), FRightAO.get()) != FSeekableInners.end();
    FEqualStarted = FBothNullsStarted = FLeftAOEmpty = FRightAOEmpty = false;
    FLinkCount = 0;
    if (FEof) return;
    FFirstTimeCalled = true;
    NextRow();
    FFirstTimeCalled = false;
    SkipFilteredRows();
}

void TQVNAOJoin::InternalNext() {
    NextRow();
    SkipFilteredRows();
}

namespace {

// Whether Node reads constants and Outer's columns (through Join) alone, by
// operators whose result a second evaluation does not change.
bool ReadsOnly(const TQVNExprNode* Node, const TQVNAOJoin& Join, const TQVNAO* Outer) {
    if (dynamic_cast<const TQVNExprNodeConst*>(Node)) return Node->ChildCount() == 0;
    if (const auto* field = dynamic_cast<const TQVNExprNodeField*>(Node)) {
        return !field->FGetFromParent && !field->LRecordBuffer && !field->LCursor && field->LAO == &Join &&
               field->FFieldNo >= 0 && field->FFieldNo < static_cast<int32_t>(Join.FFieldLinks.size()) &&
               Join.FFieldLinks[static_cast<size_t>(field->FFieldNo)].AO == Outer;
    }
    const auto* comparison = dynamic_cast<const TQVNExprNodeComparison*>(Node);
    if (comparison ? comparison->FQuantifier != qUNDEFINED : !dynamic_cast<const TQVNExprNodeBoolean*>(Node))
        return false;
    for (int32_t i = 0; i < Node->ChildCount(); ++i)
        if (!ReadsOnly(Node->Child(i), Join, Outer)) return false;
    return true;
}

}  // namespace

bool TQVNAOJoin::FilterReadsOuterRowOnly() const {
    return FFilterExpr && FFilterExpr->Root() && ReadsOnly(FFilterExpr->Root(), *this, OuterInput());
}

bool TQVNAOJoin::OuterRowFailsFilter() {
    if (!FOuterFilterFirst) return false;
    try {
        return !FFilterExpr->GetResult();
    } catch (const EQVNException&) {
        return false;
    }
}

TQVNMergeJoinTuning& QVNMergeJoinTuning() {
    static TQVNMergeJoinTuning tuning;
    return tuning;
}

void TQVNAOJoin::SkipFilteredRows() {
    if (!FStreams || !FFilterExpr) return;
    while (!InternalGetEof() && !FFilterExpr->GetResult()) NextRow();
}

void TQVNAOJoin::NextRow() {
    FLeftAONull = FRightAONull = false;
    if (FKeyMapped || FMappedAfterSeeks)
        NextMappedRow();
    else if (FIndexLookups)
        NextLookedUpRow();
    else if (FJoinType == ajtCross)
        NextCrossRow();
    else if (FFullOuterMerge)
        NextFullOuterRow();
    else
        NextJoinedRow();
    FFirstTimeCalled = false;
}

void TQVNAOJoin::NextCrossRow() {
    if (FFirstTimeCalled) return;
    FRightAO->Next();
    if (!FRightAO->GetEof()) return;
    FLeftAO->Next();
    if (FLeftAO->GetEof())
        FEof = true;
    else
        FRightAO->First();
}

void TQVNAOJoin::PositionInnerRun() {
    TQVNAO* inner = InnerInput();
    bool moved = FRightBeginBookmark.empty();
    if (moved) {
        InnerFirst();
    } else {
        inner->FResultDataset->GotoBookmark(FRightBeginBookmark);
        FInnerRowNo = FRightBeginRowNo;
        // The previous run's rows share its first row's key: when that key is
        // below this outer row's, so are they all, and the walk resumes where
        // the run ended instead of stepping through the run again.
        if (!FRunEndBookmark.empty()) {
            CompareJoinKeys();
            if (InnerKeyBelow()) {
                inner->FResultDataset->GotoBookmark(FRunEndBookmark);
                FInnerRowNo = FRunEndRowNo;
                moved = true;
            }
        }
    }
    // A long walk is cut short by one seek, which lands where the walk
    // would: on the first row of the index not below the outer key. A seek
    // past every key leaves the table on its last row, which the walk then
    // steps off.
    int32_t walked = 0;
    while (!inner->GetEof()) {
        CompareJoinKeys();
        if (!InnerKeyBelow()) break;
        if (FSeekInnerRuns && walked++ == QVNMergeJoinTuning().WalkBeforeSeek && MakeSeekKey()) {
            if (QVNMergeJoinTuning().IntegerSeekKeys)
                inner->FResultDataset->FindNearestInteger(FSeekKey);
            else
                inner->FResultDataset->FindNearest(SeekKeyVariants());
            moved = true;
            continue;
        }
        InnerNext();
        moved = true;
    }
    if (inner->GetEof()) {
        FInnerExhausted = true;
        return;
    }
    if (moved) {
        FRightBeginBookmark = inner->FResultDataset->GetBookmark();
        FRightBeginRowNo = FInnerRowNo;
        FRunEndBookmark.clear();
    }
}

void TQVNAOJoin::NextJoinedRow() {
    if (FRightPass) {
        FRightAO->Next();
        ++FInnerRowNo;
        NextUnmatchedRightRow();
        return;
    }
    TQVNAO* outer = OuterInput();
    TQVNAO* inner = InnerInput();
    if (FFirstTimeCalled) {
        FOuterRowStarted = FOuterRowPending = false;
    } else if (FOuterRowPending) {
        FOuterRowPending = false;
        FOuterRowStarted = false;
        outer->Next();
    } else if (FOuterRowStarted) {
        InnerNext();
    }
    while (true) {
        bool noInnerRows = false;
        if (!FOuterRowStarted) {
            if (outer->GetEof()) {
                if (FJoinType == ajtFullOuter) {
                    FRightPass = true;
                    FRightAO->First();
                    FInnerRowNo = 0;
                    NextUnmatchedRightRow();
                    return;
                }
                FEof = true;
                return;
            }
            if (OuterRowFailsFilter()) {
                outer->Next();
                continue;
            }
            FOuterRowStarted = true;
            FLinkCount = 0;
            if (FMergeKeys) {
                noInnerRows = FInnerExhausted || OuterKeyNull();
                if (!noInnerRows) PositionInnerRun();
                noInnerRows = noInnerRows || FInnerExhausted;
            } else {
                InnerFirst();
            }
        }
        bool runOver = noInnerRows || inner->GetEof();
        bool keysEqual = !FFieldsLink;
        if (!runOver && FFieldsLink) {
            CompareJoinKeys();
            keysEqual = FCompareResult == cmprEqual;
            if (FMergeKeys && InnerKeyAbove()) {
                runOver = true;
                // The first row above the run: where the next greater outer
                // key's walk may resume.
                if (!FRightBeginBookmark.empty()) {
                    FRunEndBookmark = inner->FResultDataset->GetBookmark();
                    FRunEndRowNo = FInnerRowNo;
                }
            }
        }
        if (!runOver) {
            if (keysEqual && JoinConditionHolds()) {
                ++FLinkCount;
                if (FJoinType == ajtFullOuter) {
                    if (FRightMatched.size() <= static_cast<size_t>(FInnerRowNo))
                        FRightMatched.resize(static_cast<size_t>(FInnerRowNo) + 1, false);
                    FRightMatched[static_cast<size_t>(FInnerRowNo)] = true;
                }
                return;
            }
            InnerNext();
            continue;
        }
        if (FLinkCount == 0 && FJoinType != ajtInner) {
            // The outer row alone, the inner side null.
            if (FJoinType == ajtRightOuter)
                FLeftAONull = true;
            else
                FRightAONull = true;
            FOuterRowPending = true;
            return;
        }
        outer->Next();
        FOuterRowStarted = false;
    }
}

bool TQVNAOJoin::SeekInnerRun() {
    if (!MakeSeekKey()) return false;
    TQVNTable& inner = *FRightAO->FResultDataset;
    if (!QVNMergeJoinTuning().IntegerSeekKeys) {
        if (FInnerKeyUnique) return inner.FindUniqueKey(SeekKeyVariants());
        inner.FindNearest(SeekKeyVariants());
        return true;
    }
    if (FInnerKeyUnique) return inner.FindUniqueIntegerKey(FSeekKey);
    inner.FindNearestInteger(FSeekKey);
    return true;
}

const std::vector<platform::Variant>& TQVNAOJoin::SeekKeyVariants() {
    FSeekKeyVariants.resize(FSeekKey.size());
    for (size_t i = 0; i < FSeekKey.size(); ++i) FSeekKeyVariants[i] = platform::Variant::FromInt64(FSeekKey[i]);
    return FSeekKeyVariants;
}

bool TQVNAOJoin::MakeSeekKey() {
    FSeekKey.resize(static_cast<size_t>(FFields1.ItemCount()));
    for (int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        const TQVNFieldLink& key = FFieldLinks[static_cast<size_t>(FFields2.Item(i))];
        int64_t value = 0;
        if (!OuterKeyValue(i, value)) return false;
        int64_t low = 0, high = 0;
        IntegerRange(key.FieldType, low, high);
        if (value < low || value > high) return false;
        FSeekKey[static_cast<size_t>(i)] = value;
    }
    return true;
}

bool TQVNAOJoin::OuterKeyValue(int32_t KeyNo, int64_t& Value) {
    bool isNull = false;
    if (!QVNMergeJoinTuning().IntegerSeekKeys || !ReadSeekKeyValue(static_cast<size_t>(KeyNo), Value, isNull)) {
        FLeftAO->GetFieldValue(FLeftKey, FFieldLinks[static_cast<size_t>(FFields1.Item(KeyNo))].FieldNo, true, false);
        isNull = FLeftKey.IsNull();
        if (!isNull) Value = FLeftKey.AsInt64();
    }
    return !isNull;
}

namespace {

// Where Input's column FieldNo lies in a dataset's record, for reading it
// there as an integer: false where the read must go through the operators
// (a hidden column on the way, which that read refuses, an expression, a
// column of another type).
template <typename Source>
bool FindKeySource(const TQVNAO& Input, int32_t FieldNo, Source& Found) {
    const TQVNAO* ao = &Input;
    int32_t no = FieldNo;
    while (ao && no >= 0 && no < ao->FFieldCount) {
        const TQVNFieldLink& link = ao->FFieldLinks[static_cast<size_t>(no)];
        if (link.IsHidden) return false;
        if (link.Dataset || link.IsExpression) break;
        ao = link.AO;
        no = link.FieldNo;
    }
    Source source;
    if (!Input.RecordColumnOf(FieldNo, source, nullptr, &source.NullGuards)) return false;
    // Integers of one to eight bytes, signed and unsigned.
    const TQVNFieldDef& def = *source.Def;
    if (def.BaseFieldType < bftSignedInt8 || def.BaseFieldType > bftUnsignedInt32 ||
        def.MemoryDataSize != FixedValueSize(def.BaseFieldType))
        return false;
    Found = std::move(source);
    return true;
}

// The value as the read through the operators gives it; false where that
// read must be made after all.
template <typename Source>
bool ReadKeySource(const Source& Found, int64_t& Value, bool& IsNull) {
    if (!Found.Dataset || Found.Dataset->Handle() != Found.Cursor) return false;
    IsNull = true;
    for (const bool* guard : Found.NullGuards)
        if (*guard) return true;
    TQVNDataSet& dataset = *Found.Dataset;
    if (dataset.Bof() && dataset.Eof()) return true;
    uint8_t* record = dataset.GetActiveRecordBuffer();
    if (!record) return false;
    // The cursor is left on the record, as a read through it leaves it.
    Found.Cursor->FCurrentRecordBuffer = record;
    if (GetBufferBit(Found.BitNo, record)) return true;
    IsNull = false;
    const TQVNFieldDef& def = *Found.Def;
    Value = ReadRecordInteger(record + def.MemoryOffset, def.MemoryDataSize,
                              IsSignedIntegerBaseFieldType(def.BaseFieldType));
    return true;
}

}  // namespace

void TQVNAOJoin::FindSeekKeySources() {
    FSeekKeySourcesFound = true;
    FSeekKeySources.assign(static_cast<size_t>(FFields1.ItemCount()), TSeekKeySource{});
    for (int32_t i = 0; i < FFields1.ItemCount(); ++i)
        FindKeySource(*FLeftAO, FFieldLinks[static_cast<size_t>(FFields1.Item(i))].FieldNo,
                      FSeekKeySources[static_cast<size_t>(i)]);
}

bool TQVNAOJoin::ReadSeekKeyValue(size_t KeyNo, int64_t& Value, bool& IsNull) {
    if (!FSeekKeySourcesFound) FindSeekKeySources();
    return KeyNo < FSeekKeySources.size() && ReadKeySource(FSeekKeySources[KeyNo], Value, IsNull);
}

bool TQVNAOJoin::InnerKeyUnique() const {
    TQVNCursor* cursor = FRightAO->FResultDataset->Handle();
    if (!cursor || cursor->IndexName().empty()) return false;
    const TQVNIndexDef* index = cursor->GetIndexDefs().GetIndexDefByName(cursor->IndexName());
    return index && (index->Unique || index->Primary) && index->ColumnCount() == FFields2.ItemCount();
}

void TQVNAOJoin::NextOuterRow() {
    FLeftAO->Next();
    ++FOuterRowsRead;
}

bool TQVNAOJoin::OuterProgress(int64_t& Read, int64_t& Total) const {
    const TQVNAO* outer = FLeftAO.get();
    if (outer->FIsAOTable) {
        // A filter or a DISTINCT passes over rows the count here misses.
        if (outer->FFilterExpr || outer->FDistinctApplied || outer->FTopRowCount >= 0 || !outer->FResultDataset)
            return false;
        Read = FOuterRowsRead;
        Total = outer->FResultDataset->RecordCount();
        return Read > 0 && Total >= Read;
    }
    // A join that reads its outer input once, in order, as it gives rows.
    const auto* join = dynamic_cast<const TQVNAOJoin*>(outer);
    return join && join->FStreams && join->FIndexLookups && !join->FIsMaterialized &&
           join->OuterProgress(Read, Total);
}

bool TQVNAOJoin::OuterRowsReachMap() const {
    const int64_t reckonAfter = QVNKeyMapTuning().ReckonAfterSeeks;
    if (reckonAfter <= 0 || FSeeksBeforeMap <= 0) return false;
    // The seeks so far, this outer row's included: the table itself gives
    // one outer row a seek.
    const int64_t seeks = FSeeksToMap - FSeeksBeforeMap + 1;
    if (seeks != (FLeftAO->FIsAOTable ? 1 : reckonAfter)) return false;
    int64_t read = 0, total = 0;
    if (!OuterProgress(read, total)) return false;
    return seeks * total >= FSeeksToMap * read;
}

void TQVNAOJoin::NextLookedUpRow() {
    TQVNAO* outer = FLeftAO.get();
    if (FFirstTimeCalled) {
        FOuterRowStarted = false;
    } else if (FInnerKeyUnique) {
        NextOuterRow();
        FOuterRowStarted = false;
    } else {
        FRightAO->Next();
    }
    while (true) {
        if (!FOuterRowStarted) {
            if (outer->GetEof()) {
                FEof = true;
                return;
            }
            if (OuterRowsReachMap()) FSeeksBeforeMap = 0;
            if (FSeeksBeforeMap == 0) {
                MapAfterSeeks();
                return;
            }
            if (FSeeksBeforeMap > 0) --FSeeksBeforeMap;
            FOuterRowStarted = true;
            if (!SeekInnerRun()) {
                NextOuterRow();
                FOuterRowStarted = false;
                continue;
            }
        }
        // A seek past every key leaves the table on its last row, below; a
        // unique key's seek finds that very key or nothing.
        if (!FRightAO->GetEof()) {
            if (FInnerKeyUnique) return;
            CompareJoinKeys();
            if (FCompareResult == cmprEqual) return;
        }
        NextOuterRow();
        FOuterRowStarted = false;
    }
}

void TQVNAOJoin::TKeyRuns::Reset() { Reset(0); }

void TQVNAOJoin::TKeyRuns::Reset(size_t Keys) {
    constexpr size_t kMostKeysAtOnce = size_t{1} << 16;
    size_t slots = 16;
    while (slots < 2 * std::min(Keys, kMostKeysAtOnce)) slots *= 2;
    FSlots.assign(slots, TSlot{});
    FUsed = 0;
}

size_t TQVNAOJoin::TKeyRuns::SlotOf(int64_t Key) const {
    // Keys in a run (1, 2, 3, ...) spread over the whole array.
    uint64_t h = static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return static_cast<size_t>(h) & (FSlots.size() - 1);
}

void TQVNAOJoin::TKeyRuns::Grow() {
    std::vector<TSlot> old(FSlots.size() * 2);
    old.swap(FSlots);
    for (const TSlot& slot : old) {
        if (!slot.Used()) continue;
        size_t i = SlotOf(slot.Key);
        while (FSlots[i].Used()) i = (i + 1) & (FSlots.size() - 1);
        FSlots[i] = slot;
    }
}

TQVNAOJoin::TMappedRun& TQVNAOJoin::TKeyRuns::Emplace(int64_t Key, uint32_t Row, bool& Added) {
    // At most half full: a probe meets a free slot within a few steps.
    if (FSlots.empty())
        Reset();
    else if (2 * (FUsed + 1) > FSlots.size())
        Grow();
    size_t i = SlotOf(Key);
    while (FSlots[i].Used() && FSlots[i].Key != Key) i = (i + 1) & (FSlots.size() - 1);
    TSlot& slot = FSlots[i];
    Added = !slot.Used();
    if (Added) {
        slot.Key = Key;
        slot.Run = TMappedRun{Row, Row};
        ++FUsed;
    }
    return slot.Run;
}

const TQVNAOJoin::TMappedRun* TQVNAOJoin::TKeyRuns::Find(int64_t Key) const {
    if (FSlots.empty()) return nullptr;
    for (size_t i = SlotOf(Key);; i = (i + 1) & (FSlots.size() - 1)) {
        const TSlot& slot = FSlots[i];
        if (!slot.Used()) return nullptr;
        if (slot.Key == Key) return &slot.Run;
    }
}

namespace {

// The bytes the dataset keeps of a stored record's ID where a record buffer
// holds its bookmark (page number, then item number), and the row's mark
// after them: what the dataset's own read writes there.
constexpr size_t kRecordIDBytes = 6;

void ShowRecordID(uint8_t* Record, const TQVNCursor& Cursor) {
    uint8_t* at = Record + Cursor.FBookmarkOffset;
    WriteUnaligned<int32_t>(at, Cursor.CurrentRecordID.PageNo);
    WriteUnaligned<uint16_t>(at + 4, Cursor.CurrentRecordID.ItemNo);
    at[kRecordIDBytes] = platform::bfCurrent;
}

}  // namespace

bool TQVNAOJoin::WalksInnerCursor(TQVNTable& Table, const TSeekKeySource& Key) const {
    // The cursor gives the dataset every row it shows (filters and ranges are
    // the cursor's); a dataset that computes or announces nothing when it
    // reads, and whose bookmark is the record's ID, shows them unchanged.
    const auto* tableAO = dynamic_cast<const TQVNAOTable*>(FRightAO.get());
    TQVNCursor* cursor = Table.Handle();
    return QVNKeyMapTuning().WalkCursor && tableAO && tableAO->FIsMaterialized && !tableAO->ReadsBackwards() &&
           KeptRowSize(Table) != 0 && Table.State() == platform::dsBrowse && Key.Dataset == &Table &&
           Key.Cursor == cursor && Key.NullGuards.empty() && cursor->FBookmarkOffset >= 0 &&
           static_cast<size_t>(Table.BookmarkSize()) >= kRecordIDBytes &&
           static_cast<size_t>(cursor->FBookmarkOffset) + kRecordIDBytes < static_cast<size_t>(cursor->FRecordBufferSize);
}

bool TQVNAOJoin::InnerRowUnread() const {
    if (!QVNKeyMapTuning().LeaveUnreadRows || !FIndexLookups || FFilterExpr ||
        (FJoinCondition && !FJoinCondition->IsEmpty()))
        return false;
    // What reads the join's rows shows the columns it asks for by name, and
    // a join above that keys on one shows it here too.
    for (const TQVNFieldLink& link : FFieldLinks)
        if (link.AO == FRightAO.get() && !link.IsHidden) return false;
    return true;
}

void TQVNAOJoin::BuildKeyMap() {
    FMapBookmarks.clear();
    FMapNext.clear();
    FMapBookmarkSize = 0;
    FMappedRow = kNoMappedRow;
    const int32_t keyNo = FFieldLinks[static_cast<size_t>(FFields2.Item(0))].FieldNo;
    TQVNTable& table = *FRightAO->FResultDataset;
    const auto rows = static_cast<size_t>(std::max<int64_t>(table.RecordCount(), 0));
    FKeyMap.Reset(rows);
    FMapNext.reserve(rows);
    TSeekKeySource source;
    const bool direct = QVNMergeJoinTuning().IntegerSeekKeys && FindKeySource(*FRightAO, keyNo, source);
    FMapRows.clear();
    FMapPositioned = false;
    FMapRowsUnread = InnerRowUnread();
    FMapRowSize = FMapRowsUnread ? 0 : KeptRowSize(table);
    const auto maxKept = static_cast<size_t>(std::max<int64_t>(QVNKeyMapTuning().MaxKeptBytes, 0));
    // The bytes grow ahead of the rows, zeroed, and are cut to them at the
    // end: a row's bytes are written in place.
    const auto grow = [](std::vector<uint8_t>& bytes, size_t need, size_t bound) {
        if (bytes.size() < need) bytes.resize(std::max(need, std::min(2 * bytes.size(), bound)));
    };
    if (FMapRowSize != 0) FMapRows.resize(std::min(rows * FMapRowSize, maxKept));
    // Bookmark: the first BookmarkBytes of the row's bookmark (the rest are
    // zero), or null where the row gives none.
    const auto addRow = [&](int64_t key, const uint8_t* record, const uint8_t* bookmark, size_t bookmarkBytes) {
        const size_t row = FMapNext.size();
        // Every bookmark of a table has the table's one size; a first row
        // without a bookmark leaves every bookmark empty.
        if (row == 0 && bookmark) {
            FMapBookmarkSize = static_cast<size_t>(std::max(table.BookmarkSize(), 0));
            FMapBookmarks.resize(rows * FMapBookmarkSize);
        }
        if (FMapBookmarkSize != 0) {
            const size_t slot = row * FMapBookmarkSize;
            grow(FMapBookmarks, slot + FMapBookmarkSize, SIZE_MAX);
            if (bookmark) std::memcpy(FMapBookmarks.data() + slot, bookmark, std::min(bookmarkBytes, FMapBookmarkSize));
        }
        if (FMapRowSize != 0) {
            const size_t at = row * FMapRowSize;
            if (record && at + FMapRowSize <= maxKept) {
                grow(FMapRows, at + FMapRowSize, maxKept);
                std::memcpy(FMapRows.data() + at, record, FMapRowSize);
            } else {
                // Past the bound every row goes back through its bookmark.
                FMapRows.clear();
                FMapRows.shrink_to_fit();
                FMapRowSize = 0;
            }
        }
        FMapNext.push_back(kNoMappedRow);
        bool added = false;
        TMappedRun& run = FKeyMap.Emplace(key, static_cast<uint32_t>(row), added);
        if (!added) {
            FMapNext[run.Last] = static_cast<uint32_t>(row);
            run.Last = static_cast<uint32_t>(row);
        }
    };
    if (direct && WalksInnerCursor(table, source)) {
        // The rows are read by the cursor alone, each into a buffer of the
        // map's own as the dataset's read would have them. A failed read
        // leaves the dataset to find its place again from its own record.
        TQVNCursor& cursor = *table.Handle();
        std::vector<uint8_t> record(static_cast<size_t>(cursor.FRecordBufferSize));
        const TQVNFieldDef& def = *source.Def;
        const bool isSigned = IsSignedIntegerBaseFieldType(def.BaseFieldType);
        table.CursorPosChanged();
        cursor.InternalFirst();
        for (;;) {
            cursor.FCurrentRecordBuffer = record.data();
            const TQVNGetRecordResult got = cursor.GetRecordBuffer(grmNext);
            if (got == grrError) {
                cursor.FCurrentRecordBuffer = table.GetActiveRecordBuffer();
                throw EQVNException(10026, "Cannot retrieve record");
            }
            if (got != grrOK) break;
            ShowRecordID(record.data(), cursor);
            // A null key meets no outer row.
            if (GetBufferBit(source.BitNo, record.data())) continue;
            const int64_t key = ReadRecordInteger(record.data() + def.MemoryOffset, def.MemoryDataSize, isSigned);
            if (FMapRowsUnread)
                addRow(key, nullptr, nullptr, 0);
            else
                addRow(key, record.data(), record.data() + cursor.FBookmarkOffset, kRecordIDBytes);
        }
        cursor.FCurrentRecordBuffer = table.GetActiveRecordBuffer();
        // The dataset ends where its own walk would have left it: on the
        // last row, past which it found no more.
        table.Last();
    } else {
        for (FRightAO->First(); !FRightAO->GetEof(); FRightAO->Next()) {
            int64_t key = 0;
            bool isNull = false;
            if (!direct || !ReadKeySource(source, key, isNull)) {
                FRightAO->GetFieldValue(FRightKey, keyNo, true, false);
                isNull = FRightKey.IsNull();
                if (!isNull) key = FRightKey.AsInt64();
            }
            if (isNull) continue;
            std::vector<uint8_t>& bookmark = FMapBookmark;
            bookmark.resize(FMapRowsUnread ? 0 : static_cast<size_t>(std::max(table.BookmarkSize(), 0)));
            const bool marked = !bookmark.empty() && table.ReadBookmark(bookmark.data());
            addRow(key, table.GetActiveRecordBuffer(), marked ? bookmark.data() : nullptr, bookmark.size());
        }
    }
    FMapBookmarks.resize(FMapNext.size() * FMapBookmarkSize);
    FMapRows.resize(FMapNext.size() * FMapRowSize);
    FMapBookmark.resize(FMapBookmarkSize);
}

size_t TQVNAOJoin::KeptRowSize(TQVNTable& Table) {
    // A copy gives what a read gives only to a dataset that holds one record
    // and computes or announces nothing when it reads or moves.
    TQVNCursor* cursor = Table.Handle();
    if (!QVNKeyMapTuning().KeepRows || !cursor || cursor->FRecordBufferSize <= 0 || Table.BufferCount() != 1 ||
        Table.HasCalculation() || Table.BeforeScroll || Table.AfterScroll)
        return 0;
    return static_cast<size_t>(cursor->FRecordBufferSize);
}

void TQVNAOJoin::GotoMappedRow() {
    TQVNTable& table = *FRightAO->FResultDataset;
    if (FMapRowSize != 0 && FMapPositioned && table.State() == platform::dsBrowse && table.BufferCount() == 1) {
        if (uint8_t* active = table.GetActiveRecordBuffer()) {
            // The row as its read would leave it: the record in the active
            // buffer, and the cursor on it (through the bookmark the copy
            // carries).
            std::memcpy(active, FMapRows.data() + size_t{FMappedRow} * FMapRowSize, FMapRowSize);
            table.CursorPosChanged();
            table.UpdateCursorPos();
            table.Handle()->FCurrentRecordBuffer = active;
            return;
        }
    }
    std::copy_n(FMapBookmarks.begin() + static_cast<std::ptrdiff_t>(size_t{FMappedRow} * FMapBookmarkSize),
                FMapBookmarkSize, FMapBookmark.begin());
    table.GotoBookmark(FMapBookmark);
    FMapPositioned = true;
}

void TQVNAOJoin::MapAfterSeeks() {
    // The inner table is read whole (it has no filter, see
    // InnerTableSeekable) in stored order, each record page once, and then
    // sought through its key index again in later runs.
    TQVNTable& table = *FRightAO->FResultDataset;
    const std::string indexName = table.IndexName();
    const std::string indexFields = table.IndexFieldNames();
    const auto restoreIndex = [&] {
        if (!indexFields.empty())
            table.SetIndexFieldNames(indexFields);
        else
            table.SetIndexName(indexName);
    };
    table.SetIndexName("");
    try {
        BuildKeyMap();
    } catch (...) {
        restoreIndex();
        throw;
    }
    restoreIndex();
    FMappedAfterSeeks = true;
    FSeeksBeforeMap = -1;
    // The current outer row has not been sought: the map starts on it.
    const bool firstTime = FFirstTimeCalled;
    FFirstTimeCalled = true;
    NextMappedRow();
    FFirstTimeCalled = firstTime;
}

void TQVNAOJoin::NextMappedRow() {
    TQVNAO* outer = FLeftAO.get();
    if (!FFirstTimeCalled) {
        if (FMappedRow != kNoMappedRow) FMappedRow = FMapNext[FMappedRow];
        if (FMappedRow != kNoMappedRow) {
            if (!FMapRowsUnread) GotoMappedRow();
            return;
        }
        NextOuterRow();
    }
    for (; !outer->GetEof(); NextOuterRow()) {
        int64_t key = 0;
        if (!OuterKeyValue(0, key)) continue;
        const TMappedRun* run = FKeyMap.Find(key);
        if (!run) continue;
        FMappedRow = run->First;
        if (!FMapRowsUnread) GotoMappedRow();
        return;
    }
    FMappedRow = kNoMappedRow;
    FEof = true;
}

void TQVNAOJoin::NextUnmatchedRightRow() {
    while (!FRightAO->GetEof()) {
        const size_t no = static_cast<size_t>(FInnerRowNo);
        if (no >= FRightMatched.size() || !FRightMatched[no]) {
            FLeftAONull = true;
            return;
        }
        FRightAO->Next();
        ++FInnerRowNo;
    }
    FEof = true;
}

// ---- the full outer zipper ----

void TQVNAOJoin::GotoRightBookmark(const std::vector<uint8_t>& Bookmark) {
    FRightAO->FResultDataset->GotoBookmark(Bookmark);
}

void TQVNAOJoin::NextFullOuterRow() {
    FLeftMoved = FRightMoved = false;
    if (FFirstTimeCalled || FBothNullsStarted)
        CompareJoinKeys();
    else
        AdvanceFullOuter();
    if (FLeftAO->GetEof() && FRightAO->GetEof()) {
        FEof = true;
        return;
    }
    if (FEqualStarted) {
        if (ContinueEqualRun()) return;
        AdvanceFullOuter();
        if (FLeftAO->GetEof() && FRightAO->GetEof()) {
            FEof = true;
            return;
        }
    }
    const bool leftEnd = FLeftAO->GetEof();
    const bool rightEnd = FRightAO->GetEof();
    // An input at its end reads as null, but has no row to give: two null
    // keys are two rows only while both inputs have one.
    if (FCompareResult == cmprBothNull && !leftEnd && !rightEnd) {
        FBothNullsStarted = !FBothNullsStarted;
        if (FBothNullsStarted)
            FRightAONull = true;
        else
            FLeftAONull = true;
        return;
    }
    if (ExtendEqualRun()) return;
    if (leftEnd) {
        FLeftAONull = true;
        return;
    }
    if (rightEnd) {
        FRightAONull = true;
        return;
    }
    // The row with the smaller key comes alone (nulls sort first).
    switch (FCompareResult) {
        case cmprEqual:
        case cmprGreater:
        case cmprRightNull:
            FLeftAONull = true;
            break;
        default:
            FRightAONull = true;
            break;
    }
}

void TQVNAOJoin::AdvanceFullOuter() {
    FLeftMoved = FRightMoved = false;
    CompareJoinKeys();
    const bool leftEnd = FLeftAO->GetEof();
    const bool rightEnd = FRightAO->GetEof();
    if (leftEnd && rightEnd) return;
    if (leftEnd) {
        FRightAO->Next();
        FRightMoved = true;
    } else if (rightEnd) {
        FLeftAO->Next();
        FLeftMoved = true;
    } else {
        const TQVNCompareResult result = FCompareResult;
        if (result == cmprLower || result == cmprLeftNull || result == cmprBothNull) {
            FLeftAO->Next();
            FLeftMoved = true;
        }
        if (result == cmprEqual || result == cmprGreater || result == cmprRightNull || result == cmprBothNull) {
            FRightAO->Next();
            FRightMoved = true;
            // The run's last right row met the left row: the next left row
            // starts over at the run's first.
            if (result == cmprEqual && FRightAO->GetEof()) {
                FLeftAO->Next();
                FLeftMoved = true;
            }
        }
    }
    CompareJoinKeys();
}

bool TQVNAOJoin::ExtendEqualRun() {
    if (FCompareResult != cmprEqual || FLeftAO->GetEof() || FRightAO->GetEof() || !JoinConditionHolds()) return false;
    if (!FEqualStarted) {
        FRightBeginBookmark = FRightAO->FResultDataset->GetBookmark();
        FEqualStarted = true;
    }
    FRightEndBookmark = FRightAO->FResultDataset->GetBookmark();
    return true;
}

bool TQVNAOJoin::ContinueEqualRun() {
    if (FEqualStarted && FLeftMoved && !FLeftAO->GetEof()) GotoRightBookmark(FRightBeginBookmark);
    CompareJoinKeys();
    if (ExtendEqualRun()) return true;
    if (!FEqualStarted) return false;
    // The run is behind the right input: the next left rows meet it again
    // while their key is the run's; the first greater key ends it.
    while (true) {
        CompareJoinKeys();
        if (ExtendEqualRun()) return true;
        if (FCompareResult == cmprEqual && !FLeftAO->GetEof() && !FRightAO->GetEof()) {
            FEqualStarted = false;
            GotoRightBookmark(FRightBeginBookmark);
            CompareJoinKeys();
            return false;
        }
        if (FCompareResult == cmprGreater) {
            FEqualStarted = false;
            GotoRightBookmark(FRightEndBookmark);
            CompareJoinKeys();
            return false;
        }
        FLeftAO->Next();
        FLeftMoved = true;
        if (FLeftAO->GetEof()) {
            FEqualStarted = false;
            GotoRightBookmark(FRightEndBookmark);
            CompareJoinKeys();
            return false;
        }
        GotoRightBookmark(FRightBeginBookmark);
    }
}
