// The leaves and the simplest inner nodes of an operator tree: a base table
// read in place, the operator that computes a select list over one input,
// and the top-rows operator.
#include <memory>
#include <string>
#include <string_view>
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

// Links to every column the input shows (its select list, or all its links).
void LinkInputColumns(TQVNAO& AO) {
    TQVNAO& input = *AO.FLeftAO;
    const int32_t shown = input.FResultFieldsOrder.ItemCount() > 0 ? input.FResultFieldsOrder.ItemCount() : input.FFieldCount;
    AO.FFieldLinks.reserve(AO.FFieldLinks.size() + static_cast<size_t>(shown));
    if (input.FResultFieldsOrder.ItemCount() > 0) {
        for (int32_t i = 0; i < input.FResultFieldsOrder.ItemCount(); ++i)
            AO.AddChildFieldLink(input.FResultFieldsOrder.Item(i), true);
    } else {
        for (int32_t i = 0; i < input.FFieldCount; ++i) AO.AddChildFieldLink(i, true);
    }
}

}  // namespace

// ---- table operator ----

TQVNAOTable::TQVNAOTable(const std::string& TableName, const std::string& TableAlias, TQVNDatabase* Db,
                         std::unique_ptr<TQVNTable> Table) {
    InitAO(nullptr, nullptr, TableName, TableAlias, std::move(Table));
    FDatabase = Db;
    FDisableTempFiles = Db != nullptr && Db->DisableTempFiles();
    FIsAOTable = true;
    // A table the statement's last run left open is open already.
    if (!FResultDataset->Active()) try {
        FResultDataset->Open();
    } catch (const std::exception& e) {
        const std::string cause = e.what();
        const int32_t inMemory = FResultDataset->InMemory() ? 1 : 0;
        throw EQVNException(kQVNErrorOpenSQLTable, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                            {TableName, inMemory, cause});
    }
    const TQVNAdvFieldDefs& defs = FResultDataset->ReadAdvFieldDefs();
    FFieldCount = defs.Count();
    // Each link filled where it stands: every statement on the table makes
    // one per column, and a link made apart would be moved in and destroyed.
    FFieldLinks.resize(static_cast<size_t>(FFieldCount));
    for (int32_t i = 0; i < FFieldCount; ++i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        FillDatasetColumn(link, *FResultDataset, i, *defs.GetDef(i));
        link.IsHidden = true;
    }
}

TQVNAOTable::~TQVNAOTable() {
    // The statement's root is what the query shows: it stays the query's
    // until the statement goes. A table with an index chosen for this run
    // starts afresh next time.
    if (!FKeptTables || FIsRootAO || !FResultDataset || !FResultDataset->Active() ||
        !(FResultDataset->KeepsDefinitions() || FResultDataset->KeepsDefinitionsUnderProjection()) ||
        !FResultDataset->IndexName().empty() || !FResultDataset->IndexFieldNames().empty())
        return;
    ReleaseTableLock();
    // A DISTINCT changes what the next open would show; a projection has
    // made the table's cursor its own: only its closed lists are kept.
    if (!FDistinctApplied && !FResultDataset->KeepsDefinitionsUnderProjection() &&
        FKeptTables->KeepOpen(FResultDataset))
        return;
    // The cursor goes before the filter and expressions it was handed.
    try {
        FResultDataset->CloseKeepingDefinitions();
    } catch (...) {
        return;
    }
    if (FResultDataset->KeepsDefinitions()) FKeptTables->Keep(std::move(FResultDataset));
}

void TQVNAOTable::SetResultFields(TQVNSelectList& FieldRefs, bool Distinct) {
    if (FieldRefs.empty()) {
        TQVNAO::SetResultFields(FieldRefs, Distinct);
        return;
    }
    TQVNStringList fields, aliases;
    for (auto& entry : FieldRefs) {
        const TQVNSelectListItem& item = *entry;
        const std::string table = Upper(item.TableName);
        if (!table.empty() && table != Upper(FTableName) && table != Upper(FTableAlias))
            throw EQVNException(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                                {Upper(FTableName), Upper(FTableAlias), table});
        // "*" keeps the whole table: nothing is applied.
        if (item.AllFields) return;
        if (item.IsExpression) return;
        // A column shown a second time under one name gets the next free
        // "_n" name, as an alias shown twice does.
        std::string alias = item.Pseudonym;
        const std::string shown = Upper(alias.empty() ? item.FieldName : alias);
        for (size_t i = 0; i < fields.size() && alias.empty(); ++i)
            if (Upper(aliases[i].empty() ? fields[i] : aliases[i]) == shown) alias = item.FieldName;
        fields.push_back(item.FieldName);
        aliases.push_back(alias);
    }
    TQVNAO::SetResultFields(FieldRefs, Distinct);
    FResultDataset->ApplyProjection(fields, aliases, true);
}

void TQVNAOTable::Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    FReadsBackwards = false;
    if (HasResultIndex() && !ReadAscendingIndexBackwards()) EnsureResultIndex(!FDistinctApplied);
    if (FDistinctApplied) {
        ApplyTableDistinct();
        FreeIndexLists();
    }
    FResultDataset->SetSQLFilter(FFilterExpr.get(), ParentQueryAO, ParentCursor);
    FPinsUniqueKey = FilterPinsUniqueKey();
    TQVNAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

namespace {

// Types whose distinct values stay distinct under every conversion an
// equality makes (all fit a double exactly), so one value equals one key.
bool KeysEqualExactlyByValue(TQVNBaseFieldType Type) {
    switch (Type) {
        case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftUnsignedInt8:
        case bftUnsignedInt16: case bftUnsignedInt32:
            return true;
        default:
            return false;
    }
}

// The one item of a semicolon list, trimmed as SplitSemicolonList trims it,
// without splitting it into copies on every run; false for a list of other
// than one item. A separator at the very end starts no item.
bool OnlyListItem(std::string_view Text, std::string_view& Item) {
    if (Text.empty()) return false;
    const size_t separator = Text.find(';');
    if (separator != std::string_view::npos && separator + 1 < Text.size()) return false;
    Item = Text.substr(0, separator == std::string_view::npos ? Text.size() : separator);
    while (!Item.empty() && static_cast<unsigned char>(Item.front()) <= ' ') Item.remove_prefix(1);
    while (!Item.empty() && static_cast<unsigned char>(Item.back()) <= ' ') Item.remove_suffix(1);
    return true;
}

}  // namespace

std::vector<TQVNExprNode*> ConjunctionParts(TQVNExprNode* Root) {
    std::vector<TQVNExprNode*> found;
    std::vector<TQVNExprNode*> parts{Root};
    while (!parts.empty()) {
        TQVNExprNode* node = parts.back();
        parts.pop_back();
        if (node->Operator == doAND && NodeOfKind<TQVNExprNodeBoolean>(node)) {
            for (const auto& child : node->Children) parts.push_back(child.get());
            continue;
        }
        found.push_back(node);
    }
    return found;
}

bool TQVNAOTable::FilterPinsUniqueKey() const {
    // A table in memory may hold repeats of a unique key: only a stored
    // table checks every key it keeps.
    if (!FFilterExpr || !FFilterExpr->Root() || !FResultDataset || FResultDataset->InMemory()) return false;
    TQVNCursor* cursor = FResultDataset->Handle();
    if (!cursor) return false;
    const TQVNAdvIndexDefs& indexes = FResultDataset->AdvIndexDefs();
    auto isUniqueKeyColumn = [&](const std::string& Name) {
        for (int32_t i = 0; i < indexes.Count(); ++i) {
            const TQVNAdvIndexDef& def = *indexes.GetDef(i);
            if (def.Temporary || (def.Options & (platform::ixPrimary | platform::ixUnique)) == 0) continue;
            std::string_view column;
            if (OnlyListItem(def.Fields, column) && SameUpperCaseAnsiText(column, Name)) return true;
        }
        return false;
    };
    // Only the parts of a conjunction bind every row.
    for (const TQVNExprNode* node : ConjunctionParts(FFilterExpr->Root())) {
        const auto* comparison = NodeOfKind<TQVNExprNodeComparison>(node);
        if (!comparison || comparison->Operator != doEQ || comparison->FQuantifier != qUNDEFINED ||
            comparison->ChildCount() != 2)
            continue;
        for (int32_t side = 0; side < 2; ++side) {
            const auto* field = NodeOfKind<TQVNExprNodeField>(comparison->Child(side));
            if (!field || field->FGetFromParent || field->LCursor != cursor ||
                !TQVNExprNode::CanUseNodeAsConst(comparison->Child(1 - side)))
                continue;
            if (field->FFieldNo < 0 || field->FFieldNo >= cursor->FFieldDefs.Count()) continue;
            const TQVNFieldDef& def = *cursor->FFieldDefs.GetFieldDef(field->FFieldNo);
            if (KeysEqualExactlyByValue(def.BaseFieldType) && isUniqueKeyColumn(def.Name)) return true;
        }
    }
    return false;
}

bool TQVNAOTable::TransferIndexToParentIfNeeded(TQVNStringList& FieldNamesList, TQVNStringList& AscDescList,
                                                TQVNStringList& CaseSensitivityList) {
    if (!FResultDataset) throw EQVNException(10513, "Nil pointer occured");
    if (!HasResultIndex() || !FResultDataset->IndexName().empty()) return false;
    if (FResultDataset->IndexExists(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                    FResultIndexCaseInsFieldsList))
        return false;
    FieldNamesList = std::move(FResultIndexFieldsList);
    AscDescList = std::move(FResultIndexAscDescFieldsList);
    CaseSensitivityList = std::move(FResultIndexCaseInsFieldsList);
    FreeIndexLists();
    return true;
}

void TQVNAOTable::SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) {
    TQVNAO::SetTopRowCount(FirstRowNo, TopRowCount);
    FUnderTopRows = TopRowCount >= 0;
}

namespace {

// Types whose equal values are equal index keys with no collation or cut
// between them.
bool ComparesByValue(TQVNAdvancedFieldType Type) {
    switch (AdvancedFieldTypeToBaseFieldType(Type)) {
        case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: case bftUnsignedInt8:
        case bftUnsignedInt16: case bftUnsignedInt32: case bftSingle: case bftDouble: case bftExtended:
        case bftCurrency: case bftDate: case bftTime: case bftDateTime: case bftLogical:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool TQVNAOTable::ReadAscendingIndexBackwards() {
    if (!FUnderTopRows || FDistinctApplied || !FResultDataset->IndexName().empty()) return false;
    TQVNTable& table = *FResultDataset;
    const TQVNAdvFieldDefs& defs = table.ReadAdvFieldDefs();
    std::vector<int32_t> fields;
    for (size_t i = 0; i < FResultIndexFieldsList.size(); ++i) {
        if (FResultIndexAscDescFieldsList[i] != "DESC") return false;
        int32_t no = -1;
        for (int32_t k = 0; k < defs.Count() && no < 0; ++k)
            if (SameUpperCaseAnsiText(defs.GetDef(k)->Name, FResultIndexFieldsList[i])) no = k;
        if (no < 0 || !ComparesByValue(defs.GetDef(no)->DataType)) return false;
        fields.push_back(no);
    }
    TQVNStringList names = FResultIndexFieldsList;
    if (table.IndexExists(names, FResultIndexAscDescFieldsList, FResultIndexCaseInsFieldsList)) return false;
    const TQVNStringList ascending(FResultIndexFieldsList.size(), "ASC");
    names = FResultIndexFieldsList;
    if (!table.IndexExists(names, ascending, FResultIndexCaseInsFieldsList)) return false;
    names = FResultIndexFieldsList;
    bool created = false;
    const std::string name = table.FindOrCreateIndex(names, ascending, FResultIndexCaseInsFieldsList, created);
    // A wider index orders ties by its further columns, a descending one
    // would not.
    const TQVNAdvIndexDef* def = table.AdvIndexDefs().Find(name);
    std::vector<std::string> columns;
    if (def) SplitSemicolonList(columns, def->Fields);
    if (created || columns.size() != fields.size()) return false;
    table.SetIndexName(name);
    FreeIndexLists();
    FOrderFields = std::move(fields);
    FRunKey.clear();
    for (size_t i = 0; i < FOrderFields.size(); ++i) FRunKey.push_back(std::make_unique<TQVNVariant>());
    FReadsBackwards = true;
    return true;
}

bool TQVNAOTable::SameKeyAsRun() {
    for (size_t i = 0; i < FOrderFields.size(); ++i) {
        TQVNAO::GetFieldValue(FRowKey, FOrderFields[i], true, true);
        if (FRunKey[i]->Compare(FRowKey, false, false, false) != cmprEqual) return false;
    }
    return true;
}

void TQVNAOTable::ReadRunBackwards() {
    TQVNTable& table = *FResultDataset;
    FRun.clear();
    for (size_t i = 0; i < FOrderFields.size(); ++i) {
        TQVNAO::GetFieldValue(FRowKey, FOrderFields[i], true, true);
        FRunKey[i]->Assign(FRowKey, true);
    }
    FNextRun.clear();
    while (true) {
        FRun.push_back(table.GetBookmark());
        table.Prior();
        if (table.Bof()) break;
        if (!SameKeyAsRun()) {
            FNextRun = table.GetBookmark();
            break;
        }
    }
    FRunRow = FRun.size() - 1;
    ShowRunRow();
}

void TQVNAOTable::ShowRunRow() { FResultDataset->GotoBookmark(FRun[FRunRow]); }

void TQVNAOTable::First() {
    if (!FReadsBackwards) return TQVNAO::First();
    TQVNTable& table = *FResultDataset;
    table.Last();
    FBackwardsEof = table.IsEmpty();
    if (!FBackwardsEof) ReadRunBackwards();
}

void TQVNAOTable::Next() {
    if (!FReadsBackwards) return TQVNAO::Next();
    if (FBackwardsEof) return;
    if (FRunRow > 0) {
        --FRunRow;
        ShowRunRow();
        return;
    }
    if (FNextRun.empty()) {
        FBackwardsEof = true;
        return;
    }
    FResultDataset->GotoBookmark(FNextRun);
    ReadRunBackwards();
}

bool TQVNAOTable::GetEof() { return FReadsBackwards ? FBackwardsEof : TQVNAO::GetEof(); }

// ---- table-expression operator ----

TQVNAOTableExpr::TQVNAOTableExpr(std::unique_ptr<TQVNAO> Child, TQVNKeptTables* Blanks) {
    // A blank of the session InitAO would give a new table is that table.
    std::unique_ptr<TQVNTable> blank;
    if (Blanks && Child && Child->FResultDataset) blank = Blanks->TakeBlank(Child->FResultDataset->SessionName());
    InitAO(std::move(Child), nullptr, "", "", std::move(blank));
    FBlankTables = Blanks;
    FIsMaterialized = false;
    LinkInputColumns(*this);
}

void TQVNAOTableExpr::InternalFirst() { FLeftAO->First(); }
void TQVNAOTableExpr::InternalNext() { FLeftAO->Next(); }
bool TQVNAOTableExpr::InternalGetEof() { return FLeftAO->GetEof(); }
int64_t TQVNAOTableExpr::InternalGetRecordCount() { return FLeftAO->GetRecordCount(); }

void TQVNAOTableExpr::SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) {
    TQVNAO::SetTopRowCount(FirstRowNo, TopRowCount);
    if (FTopRowCount >= 0 && FLeftAO) FLeftAO->SetTopRowCount(FirstRowNo, TopRowCount);
}

void TQVNAOTableExpr::RenameIndexFieldsToDisplayNames() {
    TQVNAO& input = *FLeftAO;
    for (std::string& entry : FResultIndexFieldsList) {
        // The table hands over its own names for its columns (its index
        // lookup turned any other name into one): each is read here through
        // the link to that column, as one may be shown under another's name.
        // A column not shown gets a link of its own.
        int32_t own = -1;
        for (int32_t k = 0; k < input.FFieldCount && own < 0; ++k)
            if (SameUpperCaseAnsiText(input.FFieldLinks[static_cast<size_t>(k)].FieldName, entry)) own = k;
        if (own >= 0) {
            int32_t link = FindLinkTo(&input, own);
            if (link < 0) {
                AddChildFieldLink(own, false);
                link = FFieldCount - 1;
            }
            entry = Upper(FFieldLinks[static_cast<size_t>(link)].FieldName);
            continue;
        }
        int32_t no = -1;
        if (FindFieldInFieldLinks(entry, no)) continue;
        if (!input.FindFieldInFieldLinks(entry, no)) continue;
        const std::string& display = input.FFieldLinks[static_cast<size_t>(no)].DisplayName;
        if (!display.empty()) entry = Upper(display);
    }
}

void TQVNAOTableExpr::AddIndexFieldLinks() {
    TQVNAO& input = *FLeftAO;
    for (const std::string& entry : FResultIndexFieldsList) {
        int32_t no = -1;
        if (FindFieldInFieldLinks(entry, no)) continue;
        if (input.FindFieldInFieldLinks(entry, no)) AddChildFieldLink(no, false);
    }
}

void TQVNAOTableExpr::Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    // Only the table operator marks itself a table.
    if (auto* table = FLeftAO && FLeftAO->FIsAOTable ? static_cast<TQVNAOTable*>(FLeftAO.get()) : nullptr) {
        if (table->TransferIndexToParentIfNeeded(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                                 FResultIndexCaseInsFieldsList)) {
            RenameIndexFieldsToDisplayNames();
            AddIndexFieldLinks();
        }
    }
    TQVNAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

// ---- top-rows operator ----

TQVNAOSQLTopRowCount::TQVNAOSQLTopRowCount(std::unique_ptr<TQVNAO> Child) {
    InitAO(std::move(Child), nullptr, "", "");
    FIsMaterialized = false;
    FSkipsWindowStart = true;
    LinkInputColumns(*this);
}

void TQVNAOSQLTopRowCount::InternalFirst() { FLeftAO->First(); }
void TQVNAOSQLTopRowCount::InternalNext() { FLeftAO->Next(); }
bool TQVNAOSQLTopRowCount::InternalGetEof() { return FLeftAO->GetEof(); }
int64_t TQVNAOSQLTopRowCount::InternalGetRecordCount() { return FLeftAO->GetRecordCount(); }

void TQVNAOSQLTopRowCount::SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) {
    TQVNAO::SetTopRowCount(FirstRowNo, TopRowCount);
    if (FLeftAO) FLeftAO->SetTopRowCount(FirstRowNo, TopRowCount);
}

// ---- base tables kept between runs ----

// The table left open, idle between runs; closed in place by anything else
// that uses the engine meanwhile.
struct TQVNKeptTables::TOpenTable final : TQVNIdleTable {
    explicit TOpenTable(TQVNKeptTables& AOwner) : Owner(AOwner) {}
    // Out of the idle list before the table goes.
    ~TOpenTable() { QVNTakeBackIdle(*this); }
    void CloseIdle() noexcept override { Owner.CloseOpen(); }
    TQVNKeptTables& Owner;
    std::unique_ptr<TQVNTable> Table;
};

namespace {

bool ServesTable(const TQVNTable& Table, const std::string& SessionName, const std::string& DatabaseName,
                 const std::string& TableName, bool InMemory) {
    return Table.SessionName() == SessionName && Table.TableName() == TableName && Table.InMemory() == InMemory &&
           (InMemory || Table.DatabaseName() == DatabaseName);
}

}  // namespace

TQVNKeptTables::TQVNKeptTables(bool OfSession) : FOfSession(OfSession), FOpen(std::make_unique<TOpenTable>(*this)) {}

TQVNKeptTables::~TQVNKeptTables() = default;

bool TQVNKeptTables::HoldsOpen() const { return FOpen->Table != nullptr; }

bool TQVNKeptTables::KeepOpen(std::unique_ptr<TQVNTable>& Table) noexcept {
    if (!FMayKeepOpen || !Table || !Table->Active() || Table->InMemory() || Table->Filtered()) return false;
    TQVNCursor* cursor = Table->Handle();
    const TQVNDatabase* database = Table->Database();
    // Another process could wait on a multi-user table's lock, one that
    // writes the file a read-only open shares could change the table under
    // it, and a database that does not keep its connection closes with its
    // last table: each would tell an open table from a closed one.
    if (cursor == nullptr || cursor->FSession == nullptr || cursor->FSession->FMultiUser || database == nullptr ||
        !database->KeepConnection() || database->ReadOnly() || Table->ReadOnly())
        return false;
    // The run's filter goes with its operator; what the next run reads is
    // found again under its own.
    cursor->SetSQLFilter(nullptr, nullptr, nullptr);
    cursor->DisableRecordBitmap();
    if (cursor->IsViewRestricted()) return false;
    CloseOpen();
    FOpen->Table = std::move(Table);
    ++FOpenStint;
    return true;
}

bool TQVNKeptTables::HoldsOpenSince(const TQVNTable* Table, uint64_t Stint) const {
    return Table != nullptr && FOpen->Table.get() == Table && FOpenStint == Stint;
}

bool TQVNKeptTables::TakeBackOpen() noexcept { return FOpen->Table != nullptr && QVNTakeBackIdle(*FOpen); }

void TQVNKeptTables::HoldOpenIdle() noexcept {
    if (FOpen->Table && !QVNHoldIdle(*FOpen)) CloseOpen();
}

void TQVNKeptTables::CloseOpen() noexcept {
    QVNTakeBackIdle(*FOpen);
    std::unique_ptr<TQVNTable> table = std::move(FOpen->Table);
    if (!table) return;
    ++FOpenStint;
    try {
        table->CloseKeepingDefinitions();
    } catch (...) {
        return;
    }
    if (table->KeepsDefinitions()) Keep(std::move(table));
}

std::unique_ptr<TQVNTable> TQVNKeptTables::Take(const std::string& SessionName, const std::string& DatabaseName,
                                                const std::string& TableName, bool InMemory) noexcept {
    if (FOpen->Table) {
        QVNTakeBackIdle(*FOpen);
        const TQVNTable& open = *FOpen->Table;
        if (open.Active() && open.Handle() != nullptr && ServesTable(open, SessionName, DatabaseName, TableName, InMemory)) {
            ++FOpenStint;
            return std::move(FOpen->Table);
        }
        CloseOpen();
    }
    for (auto it = FTables.begin(); it != FTables.end(); ++it) {
        TQVNTable& table = **it;
        if (!ServesTable(table, SessionName, DatabaseName, TableName, InMemory)) continue;
        std::unique_ptr<TQVNTable> taken = std::move(*it);
        FTables.erase(it);
        // An open made the component read-only after its database; a new
        // component starts writable and takes that from its own open.
        taken->SetReadOnly(false);
        return taken;
    }
    if (FOfSession) return nullptr;
    return QVNTakeKeptBaseTable(SessionName, DatabaseName, TableName, InMemory);
}

std::unique_ptr<TQVNTable> TQVNKeptTables::TakeOldest() noexcept {
    if (FTables.empty()) return nullptr;
    std::unique_ptr<TQVNTable> taken = std::move(FTables.front());
    FTables.erase(FTables.begin());
    return taken;
}

std::unique_ptr<TQVNTable> TQVNKeptTables::TakeBlank(const std::string& SessionName) noexcept {
    if (!FBlank || FBlank->SessionName() != SessionName) return nullptr;
    return std::move(FBlank);
}

void TQVNKeptTables::KeepBlank(std::unique_ptr<TQVNTable> Table) noexcept {
    if (!Table || !QVNIsBlankResult(*Table)) return;
    FBlank = std::move(Table);
}

void TQVNKeptTables::Keep(std::unique_ptr<TQVNTable> Table) noexcept {
    try {
        if (FTables.size() >= kQVNKeptTablesMax) FTables.erase(FTables.begin());
        FTables.push_back(std::move(Table));
    } catch (...) {
    }
}

TQVNLookupTuning& QVNLookupTuning() {
    static TQVNLookupTuning Tuning;
    return Tuning;
}

TQVNLookupPlan::TQVNLookupPlan() = default;

TQVNLookupPlan::~TQVNLookupPlan() = default;

void TQVNLookupPlan::Forget() noexcept {
    Learning = false;
    Noted = false;
    Learnt = false;
    Filter.reset();
    Table = nullptr;
    Kept = nullptr;
    OpenStint = 0;
    Made.reset();
    OneRowAtMost = false;
    DirectAccess = false;
    Columns.clear();
    Params.clear();
    KeyParts.clear();
    KeyFields.clear();
    KeyConstants.clear();
    KeyIndexID = -1;
    KeyBuffer.clear();
}
