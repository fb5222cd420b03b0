// Running an operator tree: inputs first, then every operator with inputs
// writes its rows into a private result table, which then carries the sort
// index and the select list's projection; the inputs are freed.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNStackBuffer.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"

namespace {

std::string Upper(const std::string& S) { return UpperCaseAnsiText(S); }

bool IsAutoIncType(TQVNAdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

// The plain type stored the same way as an auto-increment type.
TQVNAdvancedFieldType PlainType(TQVNAdvancedFieldType Type) {
    switch (Type) {
        case aftAutoInc:
        case aftAutoIncInteger:
            return aftInteger;
        case aftAutoIncShortint:
            return aftShortint;
        case aftAutoIncSmallint:
            return aftSmallint;
        case aftAutoIncLargeint:
            return aftLargeint;
        case aftAutoIncByte:
            return aftByte;
        case aftAutoIncWord:
            return aftWord;
        case aftAutoIncCardinal:
            return aftCardinal;
        default:
            return Type;
    }
}

// The memory the exact-bytes set of a DISTINCT fill may take.
constexpr size_t kDistinctKeyBytes = size_t{16} << 20;
// The set is kept while at least one row in this many finds its key there,
// judged once this many keys are kept.
constexpr int64_t kDistinctKeysMinHitShare = 16;
constexpr int64_t kDistinctKeysTrial = 1024;

// A value's exact bytes, tagged with its type and null mark, appended to a
// row's key.
void AppendValueKey(std::string& Key, const TQVNVariant& Value) {
    const bool isNull = Value.IsNull();
    Key.push_back(static_cast<char>(isNull ? 0 : 1));
    Key.push_back(static_cast<char>(Value.DataType()));
    if (isNull) return;
    const uint32_t size = static_cast<uint32_t>(Value.DataSize());
    for (int shift = 0; shift < 32; shift += 8) Key.push_back(static_cast<char>((size >> shift) & 0xFF));
    Key.append(reinterpret_cast<const char*>(Value.pData()), size);
}

const char* const kHiddenField =
    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d";

}  // namespace

void TQVNAO::Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    FIsRootAO = IsRootAO;
    if (!FIsAOTable && FFilterExpr) FFilterExpr->AssignAO(this, ParentQueryAO, ParentCursor);
    if (FLeftAO) FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
    if (FRightAO) FRightAO->Execute(false, ParentQueryAO, ParentCursor);
    SwapInputsIfNeeded();
    if (FTopRowCount > 0 && HasResultIndex() && FLeftAO && FLeftAO->FResultDataset) {
        TQVNTable& input = *FLeftAO->FResultDataset;
        TQVNStringList names = FResultIndexFieldsList;
        bool created = false;
        input.SetIndexName(input.FindOrCreateIndex(names, FResultIndexAscDescFieldsList,
                                                   FResultIndexCaseInsFieldsList, created));
    }
    if ((FLeftAO || FRightAO) && !StreamsToParent()) Materialize();
    // An offered table this run did not take goes now, not with the tree.
    FOfferedResult.Drop();
    if (HasResultIndex()) EnsureResultIndex(true);
}

void TQVNAO::Materialize() {
    if (FIsMaterialized) return;
    TQVNStringList fieldNamesList, aliasList;
    PrepareResultTable(fieldNamesList, aliasList);
    FillResultTable();
    FinishMaterialization(fieldNamesList, aliasList);
}

namespace {

// The columns a result table shows, in order, as Shown(name, alias): the
// select list's named entries, or every visible link without an alias. A
// select list that shows a hidden link raises.
template <class TShown>
void ForEachShownColumn(const TQVNAO& AO, TShown&& Shown) {
    static const std::string kNoAlias;
    if (AO.FResultFieldsOrder.ItemCount() == 0) {
        for (const TQVNFieldLink& link : AO.FFieldLinks)
            if (!link.IsHidden) Shown(link.FieldName, kNoAlias);
        return;
    }
    for (int32_t i = 0; i < AO.FResultFieldsOrder.ItemCount(); ++i) {
        const int32_t no = AO.FResultFieldsOrder.Item(i);
        const TQVNFieldLink& link = AO.FFieldLinks[static_cast<size_t>(no)];
        if (link.IsHidden) throw EQVNException(10312, kHiddenField, {AO.FTableName, link.FieldName, link.DisplayName, no});
        if (!link.DisplayName.empty()) Shown(link.FieldName, link.DisplayName);
    }
}

TQVNAdvancedFieldType StoredType(const TQVNFieldLink& Link, bool HasSelectList) {
    const TQVNAdvancedFieldType type = Link.FieldType;
    return (HasSelectList ? type == aftAutoInc : IsAutoIncType(type)) ? PlainType(type) : type;
}

// Whether the result shows exactly the columns Names and Aliases list.
bool ShowsColumns(const TQVNAO& AO, const TQVNStringList& Names, const TQVNStringList& Aliases) {
    if (Names.size() != Aliases.size()) return false;
    size_t n = 0;
    bool same = true;
    ForEachShownColumn(AO, [&](const std::string& Name, const std::string& Alias) {
        same = same && n < Names.size() && Names[n] == Name && Aliases[n] == Alias;
        ++n;
    });
    return same && n == Names.size();
}

}  // namespace

void TQVNAO::PrepareResultTable(TQVNStringList& FieldNamesList, TQVNStringList& AliasList) {
    TQVNTable& table = *FResultDataset;
    const bool hasSelectList = FResultFieldsOrder.ItemCount() > 0;
    if (hasSelectList && !(FIsRootAO && FResultImmediate)) {
        // The statement copies the temporary result into the INTO table.
        FResultTableName.clear();
        FResultDatabaseName.clear();
    }
    FRefilled = false;
    FProjectedAtOpen = false;
    FResultMade.reset();
    // The last run's table of the very same shape is emptied and filled
    // again: a new one's definitions would only be thrown away. Its lists
    // are compared in place and stand for this run's: a refilled table
    // keeps its projection, so the lists left empty serve nothing after.
    // Else one that an earlier statement of the session left set aside.
    // Its columns may have other names: they are renamed (most statements
    // name a computed column uniquely).
    bool shows = false;
    if (FOfferedResult.Table) {
        shows = ShowsColumns(*this, FOfferedResult.Shape.FieldNames, FOfferedResult.Shape.Aliases);
    } else if (MayKeepResult()) {
        // A set-aside table of another number of columns, or whose first
        // column is of another type or size, is turned away before the
        // columns are compared one by one.
        struct {
            size_t Columns = 0;
            TQVNAdvancedFieldType Type = aftUnknown;
            int32_t Size = 0;
        } key;
        for (const TQVNFieldLink& link : FFieldLinks) {
            if (link.IsHidden) continue;
            if (key.Columns++ > 0) continue;
            key.Type = StoredType(link, hasSelectList);
            key.Size = link.FieldSize;
        }
        // Two pointers: the test is held without an allocation.
        FOfferedResult = QVNTakeResultSetAside(*FResultDataset, [this, &key](const TQVNResultShape& Shape) {
            return Shape.Columns.size() == key.Columns &&
                   (key.Columns == 0 || (Shape.Columns[0].Type == key.Type && Shape.Columns[0].Size == key.Size)) &&
                   FitsShapeButNames(Shape);
        });
        if (FOfferedResult.Table) shows = RenameOfferedColumns();
    }
    if (shows && RefillOfferedTable(FOfferedResult.Shape.FieldNames, FOfferedResult.Shape.Aliases)) return;
    ForEachShownColumn(*this, [&](const std::string& Name, const std::string& Alias) {
        FieldNamesList.push_back(Name);
        AliasList.push_back(Alias);
    });
    table.GetFieldDefs().Clear();
    table.GetIndexDefs().Clear();
    table.AdvFieldDefs().Clear();
    table.AdvIndexDefs().Clear();
    for (const TQVNFieldLink& link : FFieldLinks) {
        if (link.IsHidden) continue;
        const TQVNResultShape::TColumn column = StoredColumn(link, hasSelectList);
        TQVNAdvFieldDef* def =
            table.AdvFieldDefs().Add(column.Name, column.Type, column.Size, false,
                                     static_cast<TCompressionAlgorithm>(column.CompressionAlgorithm),
                                     column.CompressionMode);
        def->BLOBBlockSize = column.BlockSize;
    }
    FResultShape = KeepableShape(FieldNamesList, AliasList);
    FOfferedResult.Drop();
    if (FTopRowCount >= 0 && HasResultIndex()) CreateResultIndex(true);
    if (!FResultTableName.empty()) {
        table.SetDatabaseName(FResultDatabaseName);
        table.SetTableName(FResultTableName);
        table.SetInMemory(FResultInMemory);
        table.SetTemporary(false);
    } else {
        table.SetInMemory(false);
        table.SetTemporary(true);
        table.SetDisableTempFiles(FDisableTempFiles);
        do {
            table.SetTableName(MakeUniqueName("TEMPORARY_TABLE_"));
        } while (table.Exists());
    }
    // Only a private table whose one index is the unique one gets it late:
    // a later search for an index finds the same definitions either way.
    FDistinctBySortedRows = FDistinctApplied && FResultTableName.empty() && table.AdvIndexDefs().Count() == 0 &&
                            DistinctRowsArriveSorted();
    if (FDistinctApplied && !FDistinctBySortedRows)
        table.AdvIndexDefs().Add(MakeUniqueName("TEMPORARY_INDEX_"), FDistinctFields, platform::ixUnique);
    table.CreateTable();
    // A private table without index shows the select list from its first
    // open where it can: applied after the fill, it would be closed and
    // opened again for it.
    FProjectedAtOpen = FProjectsAtOpen && FResultTableName.empty() && !FDistinctApplied && !HasResultIndex() &&
                       table.OpenProjected(FieldNamesList, AliasList);
    if (!table.Active()) table.Open();
    if (FTopRowCount >= 0 && HasResultIndex()) table.SetIndexName(table.AdvIndexDefs().GetDef(0)->Name);
    if (FResultShape) FResultMade = std::make_shared<const char>('\0');
}

namespace {

// One row of a private result: Fill writes Buffer's columns, the row goes
// in through the table's cursor, whose own buffer is put back however it
// ends; a refused row is undone as Cancel undoes an insert.
template <class F>
void InsertFilledRow(TQVNTable& Table, uint8_t* Buffer, F&& Fill) {
    TQVNCursor* const cursor = Table.Handle();
    uint8_t* const own = cursor->FCurrentRecordBuffer;
    Table.InitInsertBuffer(Buffer);
    try {
        RunWithFinish(
            [&] {
                Fill();
                Table.InsertRecordBuffer(Buffer);
            },
            [&] { cursor->FCurrentRecordBuffer = own; });
    } catch (...) {
        try {
            Table.CancelRecordBuffer(Buffer);
        } catch (...) {
        }
        throw;
    }
}

int32_t StoredBlockSize(const TQVNFieldLink& Link) {
    return Link.BLOBBlockSize > 0 ? Link.BLOBBlockSize : kQVNDefaultBLOBBlockSize;
}

}  // namespace

TQVNResultShape::TColumn TQVNAO::StoredColumn(const TQVNFieldLink& Link, bool HasSelectList) {
    return {Link.FieldName,
            StoredType(Link, HasSelectList),
            Link.FieldSize,
            Link.BLOBCompressionAlgorithm,
            Link.BLOBCompressionMode,
            StoredBlockSize(Link)};
}

bool TQVNAO::MayKeepResult() const {
    // Only a statement's own result is offered again; an INTO table, an
    // index or a DISTINCT would each need more than emptying.
    return FKeepsResult && FIsRootAO && FResultTableName.empty() && !FDistinctApplied && !HasResultIndex();
}

bool TQVNAO::KeepsBLOBs(TQVNAdvancedFieldType Type) {
    // A temporary table frees its BLOB store for good when it is emptied.
    const TQVNBaseFieldType base = AdvancedFieldTypeToBaseFieldType(Type);
    return base == bftBlob || base == bftClob || base == bftWideClob;
}

std::optional<TQVNResultShape> TQVNAO::KeepableShape(const TQVNStringList& FieldNamesList,
                                                     const TQVNStringList& AliasList) const {
    if (!MayKeepResult()) return std::nullopt;
    const bool hasSelectList = FResultFieldsOrder.ItemCount() > 0;
    TQVNResultShape shape;
    shape.Columns.reserve(FFieldLinks.size());
    for (const TQVNFieldLink& link : FFieldLinks) {
        if (link.IsHidden) continue;
        shape.Columns.push_back(StoredColumn(link, hasSelectList));
        if (KeepsBLOBs(shape.Columns.back().Type)) return std::nullopt;
    }
    // The fill writes stored field numbers through the table's cursor: the
    // projection a refilled table keeps must show every stored field in
    // stored order.
    if (FieldNamesList.size() != shape.Columns.size()) return std::nullopt;
    for (size_t i = 0; i < FieldNamesList.size(); ++i)
        if (FieldNamesList[i] != shape.Columns[i].Name) return std::nullopt;
    shape.FieldNames = FieldNamesList;
    shape.Aliases = AliasList;
    shape.SessionName = FResultDataset->SessionName();
    shape.DisableTempFiles = FDisableTempFiles;
    return shape;
}

bool TQVNAO::FitsOfferedShape(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) const {
    return FitsShape(FOfferedResult.Shape, FieldNamesList, AliasList);
}

bool TQVNAO::FitsShape(const TQVNResultShape& Shape, const TQVNStringList& FieldNamesList,
                       const TQVNStringList& AliasList) const {
    // What KeepableShape would give, compared in place: a kept shape was
    // keepable, so one equal to it is too.
    if (!MayKeepResult()) return false;
    // The shape's own lists (as a refill passes them) are equal
    // without a compare.
    const bool ownLists = &FieldNamesList == &Shape.FieldNames && &AliasList == &Shape.Aliases;
    if ((!ownLists && (Shape.FieldNames != FieldNamesList || Shape.Aliases != AliasList)) ||
        Shape.DisableTempFiles != FDisableTempFiles || Shape.SessionName != FResultDataset->SessionName())
        return false;
    return StoredColumnsFit(Shape, true);
}

bool TQVNAO::StoredColumnsFit(const TQVNResultShape& Shape, bool WithNames) const {
    const bool hasSelectList = FResultFieldsOrder.ItemCount() > 0;
    // Each column as StoredColumn would give it, compared field by field
    // without a copy of its name: every run of a kept statement asks.
    size_t c = 0;
    for (const TQVNFieldLink& link : FFieldLinks) {
        if (link.IsHidden) continue;
        if (c >= Shape.Columns.size()) return false;
        const TQVNResultShape::TColumn& column = Shape.Columns[c];
        if ((WithNames && link.FieldName != column.Name) || StoredType(link, hasSelectList) != column.Type ||
            link.FieldSize != column.Size || link.BLOBCompressionAlgorithm != column.CompressionAlgorithm ||
            link.BLOBCompressionMode != column.CompressionMode || StoredBlockSize(link) != column.BlockSize)
            return false;
        ++c;
    }
    return c == Shape.Columns.size();
}

bool TQVNAO::FitsShapeButNames(const TQVNResultShape& Shape) const {
    if (!MayKeepResult() || Shape.DisableTempFiles != FDisableTempFiles ||
        Shape.SessionName != FResultDataset->SessionName())
        return false;
    if (!StoredColumnsFit(Shape, false)) return false;
    const size_t c = Shape.Columns.size();
    // As KeepableShape asks: the columns shown are the stored ones, in
    // stored order, under their own names.
    auto stored = FFieldLinks.begin();
    size_t n = 0;
    bool same = true;
    ForEachShownColumn(*this, [&](const std::string& Name, const std::string&) {
        while (stored != FFieldLinks.end() && stored->IsHidden) ++stored;
        same = same && stored != FFieldLinks.end() && stored->FieldName == Name;
        if (stored != FFieldLinks.end()) ++stored;
        ++n;
    });
    return same && n == c;
}

bool TQVNAO::RenameOfferedColumns() {
    TQVNResultShape& shape = FOfferedResult.Shape;
    if (ShowsColumns(*this, shape.FieldNames, shape.Aliases)) return true;
    try {
        // The shape's lists take the new names in place, their strings
        // reused: should the rename fail, the table goes with them.
        size_t n = 0;
        ForEachShownColumn(*this, [&](const std::string& Name, const std::string& Alias) {
            if (n < shape.FieldNames.size()) {
                shape.FieldNames[n] = Name;
            } else {
                shape.FieldNames.push_back(Name);
            }
            if (n < shape.Aliases.size()) {
                shape.Aliases[n] = Alias;
            } else {
                shape.Aliases.push_back(Alias);
            }
            ++n;
        });
        shape.FieldNames.resize(n);
        shape.Aliases.resize(n);
        FOfferedResult.Table->RenameOpenColumns(shape.FieldNames, shape.Aliases);
    } catch (...) {
        // Half renamed, it is no table of any shape: a new one is made.
        FOfferedResult.Discard();
        return false;
    }
    // The rename checked that the table stores as many columns.
    for (size_t i = 0; i < shape.FieldNames.size() && i < shape.Columns.size(); ++i)
        shape.Columns[i].Name = shape.FieldNames[i];
    return true;
}

bool TQVNAO::RefillOfferedTable(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) {
    TQVNTable* kept = FOfferedResult.Table.get();
    if (kept == nullptr || !kept->Active() || !FitsOfferedShape(FieldNamesList, AliasList) ||
        !QVNEmptyForRefill(*kept, !FOfferedResult.Emptied))
        return false;
    // A dataset that found no row at its last positioning holds none to
    // drop: the emptied table would show it the same.
    if (!(kept->State() == platform::dsBrowse && kept->Bof() && kept->Eof())) kept->First();
    std::unique_ptr<TQVNTable> blank = std::move(FResultDataset);
    AdoptResult(FOfferedResult);
    // Unused, it serves the statement's next run, or else the session's
    // next statement, as a new component.
    if (FBlankTables)
        FBlankTables->KeepBlank(std::move(blank));
    else
        QVNKeepBlankResult(blank);
    return true;
}

TQVNKeptResult TQVNAO::TakeKeepableResult() noexcept {
    // One hold, returned in place on every path: a run of a statement takes
    // it once, and each move of a shape copies its lists' heads.
    TQVNKeptResult kept;
    if (!FResultShape || !FResultDataset || !FResultDataset->Active()) return kept;
    kept.Table = std::move(FResultDataset);
    kept.Shape = std::move(*FResultShape);
    kept.Made = std::move(FResultMade);
    FResultShape.reset();
    return kept;
}

void TQVNAO::FillResultTable() {
    TQVNTable& table = *FResultDataset;
    std::vector<TQVNVariant> previous(FDistinctApplied ? static_cast<size_t>(FDistinctFieldCount) : 0);
    TQVNVariant current;
    // The exact bytes of the DISTINCT columns of rows already in the table:
    // a row that repeats them is a duplicate under any comparison the
    // unique index makes, so it needs no insert and no unique check. Rows
    // that differ only in bytes the index treats as equal still go to the
    // index. Bounded, past the bound the index alone decides. An input whose
    // repeats are adjacent (sorted, as a union's is) never finds a kept key
    // that the previous row did not already match, so once the set has shown
    // that it misses, it is dropped rather than paid for at every row.
    std::unordered_set<std::string> storedKeys;
    size_t storedKeyBytes = 0;
    bool keysPay = FDistinctApplied && !FDistinctBySortedRows;
    bool seen = false;
    int64_t keysKept = 0;
    int64_t keysHit = 0;
    std::string key;
    // Only rows that passed the filter count towards the TOP window: the
    // top-rows operator skips to its first row, an input that took the
    // window stops once it holds every row the window can reach.
    int64_t limit = -1;
    if (FTopRowCount >= 0) limit = FSkipsWindowStart ? FTopRowCount : FTopRowCount + std::max<int64_t>(FFirstRowNo, 1) - 1;
    int64_t passed = 0;
    int64_t stored = 0;
    // An input that can give one row only is not asked for a next one: the
    // answer is known, and finding it would search the table again.
    const bool oneRowAtMost = YieldsOneRowAtMost();
    // A private result's rows are built in one buffer and inserted through
    // its cursor: the dataset's insert state, and the re-read of every
    // posted row, serve no reader while the table fills.
    // A usual record fits on the stack: a point lookup fills one row a run.
    const size_t rowSize = FillsThroughRecordBuffer() ? static_cast<size_t>(table.Handle()->FRecordBufferSize) : 0;
    TQVNStackBuffer<uint8_t, 1024> rowBytes(rowSize);
    uint8_t* rowBuffer = nullptr;
    if (rowSize > 0) {
        rowBuffer = rowBytes.Data();
        std::memset(rowBuffer, 0, rowSize);
    }
    // A fill through the buffer ends on the first row, where the reopen for
    // the projection would leave the dataset; the dataset's inserts end on
    // the last, so a select list shown from the open is applied again.
    if (!rowBuffer) FProjectedAtOpen = false;
    const auto nextRow = [&] {
        if (oneRowAtMost) return false;
        Next();
        return !GetEof();
    };
    First();
    // An input without rows copies none: the plan is made only for a row or
    // for a lookup that learns from it.
    const bool anyRow = !GetEof();
    const bool learns = FLookupPlan && FLookupPlan->Learning;
    TRowCopy rowCopy;
    if (anyRow || learns) rowCopy = PlanRowCopy();
    if (learns) NoteLookup(rowCopy, rowBuffer != nullptr, oneRowAtMost);
    for (bool more = anyRow; more; more = nextRow()) {
        if (limit >= 0 && stored >= limit) break;
        if (FFilterExpr && !FFilterExpr->GetResult()) continue;
        ++passed;
        if (FSkipsWindowStart && FFirstRowNo > 0 && passed < FFirstRowNo) continue;
        if (FDistinctApplied) {
            bool differs = false;
            key.clear();
            for (size_t p = 0; p < previous.size(); ++p) {
                const int32_t no = FDistinctFieldsMap[p];
                current.SetNull();
                if (no >= 0) GetFieldValue(current, no, true, true);
                if (previous[p].Compare(current, false, false, false) != cmprEqual &&
                    !(previous[p].IsNull() && current.IsNull()))
                    differs = true;
                // The buffer of the previous value is reused when the size
                // is the same; current may only borrow its bytes.
                if (current.IsNull())
                    previous[p].SetNull();
                else
                    previous[p].SetData(current.pData(), current.DataSize(), current.DataType(), true);
                if (keysPay) AppendValueKey(key, current);
            }
            const bool repeat = FDistinctBySortedRows ? seen && !differs : !table.Bof() && !differs && stored > 0;
            seen = true;
            if (repeat) continue;
            if (keysPay && storedKeys.count(key) > 0) {
                ++keysHit;
                continue;
            }
        }
        if (rowBuffer) {
            // Only rows stored unchecked come here: a refused row would need
            // the dataset's insert state.
            InsertFilledRow(table, rowBuffer, [&] { CopyRowInto(rowBuffer, rowCopy); });
            ++stored;
            continue;
        }
        table.Insert();
        try {
            CopyRowInto(nullptr, rowCopy);
            if (FDistinctApplied && !FDistinctBySortedRows && !table.Handle()->CheckConstraints(true)) {
                table.Cancel();
            } else {
                table.Post();
                ++stored;
            }
            // Stored now, or refused as equal to a stored row: either way a
            // later row with these bytes is a duplicate.
            if (keysPay && storedKeyBytes < kDistinctKeyBytes) {
                storedKeyBytes += key.size() + sizeof(std::string);
                storedKeys.insert(key);
                if (++keysKept >= kDistinctKeysTrial && keysHit * kDistinctKeysMinHitShare < keysKept) {
                    keysPay = false;
                    storedKeys = {};
                }
            }
        } catch (...) {
            try {
                table.Cancel();
            } catch (...) {
            }
            throw;
        }
    }
    // The dataset never left the empty table it began on, or the dataset's
    // inserts left it on the last row of a refilled table, which no reopen
    // for the select list follows: it is put on the first row, where a
    // reader that opens the result finds it.
    if ((rowBuffer || FRefilled) && stored > 0) table.First();
    if (FTopRowCount >= 0) FTopRowCount = -1;
}

bool TQVNAO::FillsThroughRecordBuffer() const {
    // A BLOB value is written through a stream of the dataset's own record.
    if (!FFillsThroughRecordBuffer || !FResultTableName.empty() || (FDistinctApplied && !FDistinctBySortedRows))
        return false;
    TQVNCursor* cursor = FResultDataset->Handle();
    if (!cursor || cursor->FRecordBufferSize <= 0) return false;
    const TQVNFieldDefs& defs = cursor->FVisibleFieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (IsBlobBaseFieldType(defs.GetFieldDef(i)->BaseFieldType)) return false;
    return true;
}

TQVNAO::TRowCopy TQVNAO::PlanRowCopy() const {
    TRowCopy plan;
    plan.Columns.reserve(static_cast<size_t>(FFieldCount));
    for (int32_t i = 0; i < FFieldCount; ++i) {
        const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        if (link.IsHidden) continue;
        TRowCopy::TColumn column{i, nullptr, -1, 0};
        const size_t guards = plan.Guards.size();
        bool directAccess = false;
        if (QVNEvaluationShortcuts() && !link.IsExpression &&
            !DatasetColumnOf(i, column.Dataset, column.DatasetFieldNo, directAccess, nullptr, &plan.Guards)) {
            column.Dataset = nullptr;
            plan.Guards.resize(guards);
        }
        column.GuardsEnd = static_cast<uint32_t>(plan.Guards.size());
        plan.Columns.push_back(column);
    }
    return plan;
}

void TQVNAO::CopyRowInto(uint8_t* Buffer, const TRowCopy& Plan) {
    int32_t k = 0;
    uint32_t guard = 0;
    const bool direct = UseDirectAccess();
    for (const TRowCopy::TColumn& column : Plan.Columns) {
        bool onNullRow = false;
        for (; guard < column.GuardsEnd; ++guard) onNullRow = onNullRow || *Plan.Guards[guard];
        TQVNDataSet* const source = column.Dataset;
        if (source && !onNullRow && !(source->Bof() && source->Eof()))
            source->CopyFieldValue(column.DatasetFieldNo, direct, k, FResultDataset.get(), Buffer);
        else
            CopyFieldValue(column.FieldNo, k, Buffer);
        ++k;
    }
}

void TQVNAO::FinishMaterialization(TQVNStringList& FieldNamesList, TQVNStringList& AliasList) {
    TQVNTable& table = *FResultDataset;
    if (FDistinctBySortedRows) table.AddIndex(MakeUniqueName("TEMPORARY_INDEX_"), FDistinctFields, platform::ixUnique);
    if (HasResultIndex() && FTopRowCount < 0 && !FDistinctApplied) {
        MapIndexFieldsToFieldNames(FieldNamesList, AliasList);
        if (!SortResultRecords()) CreateResultIndex(false);
    }
    if (!FRefilled && !FProjectedAtOpen) table.ApplyProjection(FieldNamesList, AliasList);
    // Stored field numbers: the visible links in link order. Every run of a
    // statement finishes here: a usual list of columns needs no heap.
    TQVNStackBuffer<int32_t, 32> room(static_cast<size_t>(FFieldCount));
    int32_t* const storedNo = room.Data();
    for (int32_t i = 0, k = 0; i < FFieldCount; ++i)
        storedNo[i] = FFieldLinks[static_cast<size_t>(i)].IsHidden ? -1 : k++;
    auto relink = [&](int32_t i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        link.AO = nullptr;
        link.Expr.reset();
        link.IsExpression = false;
        link.IsAggregate = false;
        link.Dataset = &table;
        link.FieldNo = storedNo[i];
    };
    if (FIsRootAO && FResultFieldsOrder.ItemCount() > 0) {
        for (int32_t j = 0; j < FResultFieldsOrder.ItemCount(); ++j) {
            const int32_t no = FResultFieldsOrder.Item(j);
            const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
            if (link.IsHidden)
                throw EQVNException(10314, kHiddenField, {FTableName, link.FieldName, link.DisplayName, no});
            relink(no);
        }
    }
    for (int32_t i = 0; i < FFieldCount; ++i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        if (!link.IsHidden) {
            if (link.Dataset != &table) relink(i);
            continue;
        }
        // The inputs go now: a hidden link into them has no source left.
        if (link.AO == FLeftAO.get() || link.AO == FRightAO.get() || link.IsExpression) {
            link.Expr.reset();
            link.IsExpression = false;
            link.IsAggregate = false;
            link.AO = nullptr;
            link.Dataset = nullptr;
        }
    }
    FIsMaterialized = true;
    // A lookup's next runs read the input's table through its filter: the
    // filter outlives the operator, which hands its table back open.
    if (FLookupPlan && FLookupPlan->Noted) {
        if (FLeftAO && FLeftAO->FIsAOTable && FLeftAO->FFilterExpr && FLeftAO->FResultDataset) {
            FLookupPlan->Filter = std::move(FLeftAO->FFilterExpr);
            FLookupPlan->Table = FLeftAO->FResultDataset.get();
            FLookupPlan->Kept = static_cast<TQVNAOTable*>(FLeftAO.get())->FKeptTables;
        } else {
            FLookupPlan->Noted = false;
        }
    }
    FLeftAO.reset();
    FRightAO.reset();
}

namespace {

// Whether every part of the filter is an equality of a column of the
// cursor's table with a constant, and together they name every column of
// the table's primary key: the filter finds one row at most, by its key.
bool FilterPinsPrimaryKey(const TQVNExpression& Filter, TQVNTable& Table) {
    TQVNCursor* cursor = Table.Handle();
    if (cursor == nullptr || Filter.Root() == nullptr) return false;
    std::vector<std::string> pinned;
    for (const TQVNExprNode* node : ConjunctionParts(Filter.Root())) {
        const auto* comparison = NodeOfKind<TQVNExprNodeComparison>(node);
        if (!comparison || comparison->Operator != doEQ || comparison->FQuantifier != qUNDEFINED ||
            comparison->ChildCount() != 2)
            return false;
        const TQVNExprNodeField* field = nullptr;
        for (int32_t side = 0; side < 2 && !field; ++side) {
            const auto* f = NodeOfKind<TQVNExprNodeField>(comparison->Child(side));
            if (f && !f->FGetFromParent && f->LCursor == cursor && NodeOfKind<TQVNExprNodeConst>(comparison->Child(1 - side)))
                field = f;
        }
        if (!field || field->FFieldNo < 0 || field->FFieldNo >= cursor->FFieldDefs.Count()) return false;
        pinned.push_back(Upper(cursor->FFieldDefs.GetFieldDef(field->FFieldNo)->Name));
    }
    const TQVNIndexDefs& indexes = cursor->FIndexDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TQVNIndexDef& def = *indexes.GetIndexDef(i);
        if (def.Temporary || !def.Primary || def.ColumnCount() == 0) continue;
        for (int32_t c = 0; c < def.ColumnCount(); ++c)
            if (std::find(pinned.begin(), pinned.end(), Upper(def.GetIndexColumn(c).FieldName)) == pinned.end())
                return false;
        return true;
    }
    return false;
}

}  // namespace

void TQVNAO::NoteLookup(const TRowCopy& Plan, bool ThroughBuffer, bool OneRowAtMost) {
    TQVNLookupPlan& plan = *FLookupPlan;
    plan.Noted = false;
    TQVNAO* input = FLeftAO.get();
    // Only a select list over one stored table, every row of which is
    // copied column by column from the table's record.
    if (!ThroughBuffer || !input || !input->FIsAOTable || FRightAO || FFilterExpr || FDistinctApplied ||
        FTopRowCount >= 0 || HasResultIndex() || !FResultShape || !FResultTableName.empty() || !input->FFilterExpr ||
        input->FDistinctApplied || input->HasResultIndex() || !input->FResultDataset ||
        !static_cast<TQVNAOTable*>(input)->FKeptTables)
        return;
    TQVNTable& table = *input->FResultDataset;
    if (table.InMemory() || !table.IndexName().empty() || !table.IndexFieldNames().empty() ||
        !FilterPinsPrimaryKey(*input->FFilterExpr, table))
        return;
    if (!Plan.Guards.empty()) return;
    plan.Columns.clear();
    for (const TRowCopy::TColumn& column : Plan.Columns) {
        if (column.Dataset != &table || column.DatasetFieldNo < 0) return;
        plan.Columns.push_back(column.DatasetFieldNo);
    }
    plan.OneRowAtMost = OneRowAtMost;
    plan.DirectAccess = UseDirectAccess();
    plan.Noted = true;
}

bool TQVNAO::TakeBackOwnResult(TQVNKeptResult& Kept) {
    TQVNTable* kept = Kept.Table.get();
    // The fill that follows puts the dataset on its first row, or on none.
    if (FResultDataset || kept == nullptr || !kept->Active() || !QVNEmptyForRefill(*kept)) return false;
    AdoptResult(Kept);
    return true;
}

void TQVNAO::AdoptResult(TQVNKeptResult& Kept) noexcept {
    FResultDataset = std::move(Kept.Table);
    FResultMade = std::move(Kept.Made);
    FResultShape = std::move(Kept.Shape);
    Kept.Emptied = false;
    FRefilled = true;
}

int64_t TQVNAO::FillFromLookup(TQVNTable& Source, const TQVNLookupPlan& Plan) {
    TQVNTable& table = *FResultDataset;
    TQVNCursor* const resultCursor = table.Handle();
    const size_t rowSize = static_cast<size_t>(std::max(resultCursor->FRecordBufferSize, 1));
    TQVNStackBuffer<uint8_t, 1024> rowBytes(rowSize);
    uint8_t* const rowBuffer = rowBytes.Data();
    std::memset(rowBuffer, 0, rowSize);
    int64_t stored = 0;
    Source.First();
    for (bool more = !Source.Eof(); more;) {
        InsertFilledRow(table, rowBuffer, [&] {
            int32_t k = 0;
            for (const int32_t field : Plan.Columns)
                Source.CopyFieldValue(field, Plan.DirectAccess, k++, &table, rowBuffer);
        });
        ++stored;
        if (Plan.OneRowAtMost) break;
        Source.Next();
        more = !Source.Eof();
    }
    table.First();
    return stored;
}

void TQVNLookupPlan::NoteKeyDescent() {
    KeyParts.clear();
    KeyFields.clear();
    KeyConstants.clear();
    KeyIndexID = -1;
    KeyBuffer.clear();
    TQVNCursor* cursor = Table ? Table->Handle() : nullptr;
    if (cursor == nullptr || !Filter || Filter->Root() == nullptr || cursor->FRecordBufferSize <= 0) return;
    // Only equalities of a plain column with a constant, joined by AND
    // (FilterPinsPrimaryKey saw to that when the plan was noted).
    const std::vector<TQVNExprNode*> comparisons = ConjunctionParts(Filter->Root());
    const TQVNIndexDefs& indexes = cursor->FIndexDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TQVNIndexDef& def = *indexes.GetIndexDef(i);
        if (def.Temporary || !def.Primary || def.ColumnCount() == 0) continue;
        if (static_cast<size_t>(def.ColumnCount()) != comparisons.size()) return;
        for (int32_t c = 0; c < def.ColumnCount(); ++c) {
            const std::string column = Upper(def.GetIndexColumn(c).FieldName);
            TQVNExprNode* found = nullptr;
            const TQVNExprNodeField* foundField = nullptr;
            TQVNExprNodeConst* foundConstant = nullptr;
            for (TQVNExprNode* comparison : comparisons) {
                if (!NodeOfKind<TQVNExprNodeComparison>(comparison) || comparison->ChildCount() != 2) return;
                for (int32_t side = 0; side < 2; ++side) {
                    const auto* field = NodeOfKind<TQVNExprNodeField>(comparison->Child(side));
                    auto* constant = NodeOfKind<TQVNExprNodeConst>(comparison->Child(1 - side));
                    if (!field || !constant || field->FGetFromParent || field->LCursor != cursor ||
                        field->FFieldNo < 0 || field->FFieldNo >= cursor->FFieldDefs.Count() ||
                        Upper(cursor->FFieldDefs.GetFieldDef(field->FFieldNo)->Name) != column)
                        continue;
                    // A column pinned twice is left to the scan.
                    if (found) return;
                    found = comparison;
                    foundField = field;
                    foundConstant = constant;
                    break;
                }
            }
            if (!found) return;
            KeyParts.push_back(found);
            KeyFields.push_back(foundField->FFieldNo);
            KeyConstants.push_back(foundConstant);
        }
        KeyIndexID = def.ObjectID;
        KeyBuffer.assign(static_cast<size_t>(cursor->FRecordBufferSize), 0);
        return;
    }
}

bool TQVNAO::FillByKey(TQVNTable& Source, TQVNLookupPlan& Plan) {
    if (Plan.KeyParts.empty() || !QVNLookupTuning().KeyDescent) return false;
    auto* cursor = dynamic_cast<TQVNLocalCursor*>(Source.Handle());
    TQVNTableData* data = cursor ? cursor->TableData() : nullptr;
    if (data == nullptr || data->IndexManager() == nullptr || cursor->IsViewRestricted() || cursor->FIndexID != -1 ||
        cursor->FRecordBufferSize <= 0 || static_cast<size_t>(cursor->FRecordBufferSize) != Plan.KeyBuffer.size())
        return false;
    const auto* def =
        static_cast<const TQVNIndexDef*>(data->IndexManager()->IndexDefs().GetDefByObjectId(Plan.KeyIndexID));
    if (def == nullptr || !def->Primary || static_cast<size_t>(def->ColumnCount()) != Plan.KeyParts.size()) return false;
    // The scan takes the key from the filter only where each comparison
    // can serve the index at its column; anything else it reads otherwise.
    const int32_t session = cursor->FSession ? cursor->FSession->FSessionID : -2;
    for (size_t k = 0; k < Plan.KeyParts.size(); ++k) {
        const auto column = static_cast<int32_t>(k);
        if (!Plan.KeyParts[k]->CanUseIndex(column, k == 0 ? scNone : scEqual, *def, k == 0 ? session : -1))
            return false;
    }
    uint8_t* const key = Plan.KeyBuffer.data();
    const size_t recordSize = Plan.KeyBuffer.size();
    // The stored record may be wider than the cursor's view of it.
    const TQVNBaseRecordManager* records = data->RecordManager();
    const int32_t storedSize = records ? records->RecordBufferSize() : 0;
    const size_t readSize = std::max(recordSize, static_cast<size_t>(std::max(storedSize, 0)));
    TQVNStackBuffer<uint8_t, 1024> recordBytes(readSize);
    uint8_t* const record = recordBytes.Data();
    std::memset(record, 0, readSize);
    // The cursor is lent its index, key and buffer for the search and the
    // read, and left as it was, whatever happens.
    struct TLent {
        TQVNCursor& Cursor;
        int32_t IndexID, KeyBufferSize, KeyFieldCount;
        uint8_t *KeyBuffer, *RecordBuffer;
        TQVNPageItemID RecordID;
        bool FirstPosition, LastPosition;
        ~TLent() {
            Cursor.FIndexID = IndexID;
            Cursor.FKeyBufferSize = KeyBufferSize;
            Cursor.FKeyFieldCount = KeyFieldCount;
            Cursor.FKeyBuffer = KeyBuffer;
            Cursor.FCurrentRecordBuffer = RecordBuffer;
            Cursor.CurrentRecordID = RecordID;
            Cursor.FirstPosition = FirstPosition;
            Cursor.LastPosition = LastPosition;
        }
    };
    bool found = false;
    {
        TLent lent{*cursor,
                   cursor->FIndexID,
                   cursor->FKeyBufferSize,
                   cursor->FKeyFieldCount,
                   cursor->FKeyBuffer,
                   cursor->FCurrentRecordBuffer,
                   cursor->CurrentRecordID,
                   cursor->FirstPosition,
                   cursor->LastPosition};
        try {
            std::memset(key, 0, recordSize);
            for (size_t k = 0; k < Plan.KeyParts.size(); ++k) {
                // As the scan writes its key: the cast happens on a copy.
                TQVNVariant value;
                value.Assign(*Plan.KeyConstants[k]->GetDataValue(), true);
                cursor->SetFieldValue(value, Plan.KeyFields[k], true, key);
            }
            cursor->FIndexID = Plan.KeyIndexID;
            cursor->FKeyBuffer = key;
            cursor->FKeyBufferSize = static_cast<int32_t>(recordSize);
            cursor->FKeyFieldCount = static_cast<int32_t>(Plan.KeyParts.size());
            found = cursor->FindUniqueKey();
            if (found) {
                // The row is read where the scan would read it: by its id,
                // the cursor's index out of the way.
                cursor->FIndexID = lent.IndexID;
                cursor->FCurrentRecordBuffer = record;
                if (cursor->GetRecordBuffer(grmCurrent) != grrOK) return false;
            }
        } catch (...) {
            // Whatever went wrong goes the scan's way, which reports it.
            return false;
        }
    }
    TQVNTable& table = *FResultDataset;
    if (!found) {
        table.First();
        return true;
    }
    TQVNCursor* const resultCursor = table.Handle();
    const size_t rowSize = static_cast<size_t>(std::max(resultCursor->FRecordBufferSize, 1));
    TQVNStackBuffer<uint8_t, 1024> rowBytes(rowSize);
    uint8_t* const rowBuffer = rowBytes.Data();
    std::memset(rowBuffer, 0, rowSize);
    uint8_t* const sourceBuffer = cursor->FCurrentRecordBuffer;
    InsertFilledRow(table, rowBuffer, [&] {
        RunWithFinish(
            [&] {
                cursor->FCurrentRecordBuffer = record;
                resultCursor->FCurrentRecordBuffer = rowBuffer;
                int32_t k = 0;
                for (const int32_t field : Plan.Columns)
                    cursor->CopyFieldValue(field, Plan.DirectAccess, k++, *resultCursor);
            },
            [&] { cursor->FCurrentRecordBuffer = sourceBuffer; });
    });
    table.First();
    return true;
}

void TQVNAO::MapIndexFieldsToFieldNames(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) {
    for (size_t i = 0; i < AliasList.size(); ++i) {
        const std::string alias = Upper(AliasList[i]);
        if (alias.empty()) continue;
        bool isFieldName = false;
        for (const std::string& name : FieldNamesList)
            if (Upper(name) == alias) isFieldName = true;
        if (isFieldName) continue;
        for (std::string& entry : FResultIndexFieldsList)
            if (Upper(entry) == alias) entry = FieldNamesList[i];
    }
}

void TQVNAO::CreateResultIndex(bool BeforeCreation) {
    std::string fields, descFields, caseInsFields;
    BuildResultIndexFields(fields, descFields, caseInsFields);
    const std::string name = MakeUniqueName("TEMPORARY_INDEX_");
    if (BeforeCreation) {
        FResultDataset->AdvIndexDefs().Add(name, fields, 0, false, descFields, caseInsFields);
        return;
    }
    FResultDataset->AddIndex(name, fields, 0, descFields, caseInsFields);
    FResultDataset->SetIndexName(name);
}

bool TQVNAO::SortResultRecords() {
    // A parent reading this result may search it through its index.
    if (!FIsRootAO || !FResultTableName.empty()) return false;
    std::string fields, descFields, caseInsFields;
    BuildResultIndexFields(fields, descFields, caseInsFields);
    if (!FResultDataset->SortRecords(fields, descFields, caseInsFields, FSortResultBytes)) return false;
    FreeIndexLists();
    return true;
}

void TQVNAO::EnsureResultIndex(bool FreeLists) {
    if (!FResultDataset) throw EQVNException(10308, "Nil pointer occured");
    if (!HasResultIndex() || !FResultDataset->IndexName().empty()) return;
    TQVNStringList names = FResultIndexFieldsList;
    bool created = false;
    FResultDataset->SetIndexName(FResultDataset->FindOrCreateIndex(names, FResultIndexAscDescFieldsList,
                                                                   FResultIndexCaseInsFieldsList, created));
    if (FreeLists) FreeIndexLists();
}

void TQVNAO::ApplyTableDistinct() {
    TQVNStringList names = FResultIndexFieldsList;
    TQVNStringList ascDesc = FResultIndexAscDescFieldsList;
    TQVNStringList caseSensitivity = FResultIndexCaseInsFieldsList;
    std::vector<std::string> distinct;
    SplitSemicolonList(distinct, FDistinctFields);
    for (const std::string& name : distinct) {
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        ascDesc.emplace_back("ASC");
        caseSensitivity.emplace_back("CASE");
    }
    FResultDataset->ApplyDistinct(names, ascDesc, caseSensitivity);
}
