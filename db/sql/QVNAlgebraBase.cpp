// The operator base: field links, column resolution, select lists, the
// result-index fields, DISTINCT and TOP settings, and the base tables
// of a tree.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <typeinfo>
#include <utility>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNTemporaryEngine.h"
#include "db/storage/QVNWaits.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

namespace {

std::string Upper(const std::string& S) { return UpperCaseAnsiText(S); }

// Whether text upper-cased is upper, without making the copy: name lookups
// compare every link of every operator of a tree.
bool IsUpperOf(const std::string& Text, const std::string& Upper) {
    if (Text.size() != Upper.size()) return false;
    for (size_t i = 0; i < Text.size(); ++i) {
        const auto b = static_cast<unsigned char>(Text[i]);
        if (platform::IsCp932LeadByte(b)) {
            if (Upper[i] != Text[i] || (i + 1 < Text.size() && Upper[i + 1] != Text[i + 1])) return false;
            ++i;
        } else if (static_cast<unsigned char>(Upper[i]) != (b >= 'a' && b <= 'z' ? b - 32 : b)) {
            return false;
        }
    }
    return true;
}

// The first bytes of name that leave room for reserve more within a stored
// name's length, never cutting a double-byte character.
std::string FitStoredName(const std::string& Name, size_t Reserve) {
    const size_t limit = TQVNShortString::kMaxLength - Reserve;
    size_t end = 0;
    while (end < Name.size()) {
        const size_t step = platform::IsCp932LeadByte(static_cast<unsigned char>(Name[end])) ? 2 : 1;
        if (end + step > limit) break;
        end += step;
    }
    return Name.substr(0, std::min(end, Name.size()));
}

// Stored names keep their first 255 bytes: two names alike in those would
// meet in the result table.
std::string StoredName(const std::string& Name) { return Upper(FitStoredName(Name, 0)); }

std::string FreeName(const std::string& Wanted, const std::set<std::string>& Names) {
    auto taken = [&](const std::string& candidate) { return Names.count(StoredName(candidate)) > 0; };
    if (!taken(Wanted)) return Wanted;
    std::string candidate = Wanted + "_1";
    for (int32_t n = 2; candidate.size() <= TQVNShortString::kMaxLength && taken(candidate); ++n)
        candidate += std::to_string(n);
    if (candidate.size() <= TQVNShortString::kMaxLength) return candidate;
    // Past the length a stored name may have, the lowest free number.
    for (int32_t n = 1;; ++n) {
        const std::string number = std::to_string(n);
        candidate = FitStoredName(Wanted, number.size() + 1);
        candidate += '_';
        candidate += number;
        if (!taken(candidate)) return candidate;
    }
}

const char* const kInvalidFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

}  // namespace

TQVNAO::TQVNAO() = default;

TQVNAO::~TQVNAO() {
    ReleaseTableLock();
    // A finished result of the statement's own waits, set aside, for the
    // session's next statement of its shape instead of being dropped.
    if (FIsMaterialized && FResultShape) static_cast<void>(TakeKeepableResult());
    // The table's cursor may still hold the filter handed to it: it closes
    // before the filter and the expressions go.
    if (FResultDataset) {
        try {
            FResultDataset->Close();
        } catch (...) {
        }
    }
    for (TQVNFieldLink& link : FFieldLinks) link.Expr.reset();
    FFilterExpr.reset();
    DropResultTable();
    FLeftAO.reset();
    FRightAO.reset();
}

namespace {

void DropTable(std::unique_ptr<TQVNTable>& Table) noexcept {
    if (!Table) return;
    // A table open until now is there to delete without a search of the
    // database's list; a delete that finds none raises and is let go.
    const bool wasOpen = Table->Active();
    try {
        Table->Close();
    } catch (...) {
    }
    try {
        if (Table->Temporary() && !Table->TableName().empty() && (wasOpen || Table->Exists())) Table->DeleteTable();
    } catch (...) {
    }
    try {
        Table.reset();
    } catch (...) {
    }
}

}  // namespace

void TQVNAO::DropResultTable() noexcept { DropTable(FResultDataset); }

namespace {

// Result tables that statements of one session left, emptied and set aside
// out of the temporary database's list, for the session's next statement
// whose result has the same shape to fill instead of making, opening and
// dropping one of its own. The oldest go first once kMax are kept.
class TResultPool final : public TQVNSession::TStatementKeep {
public:
    static constexpr size_t kMax = 8;

    struct TEntry {
        std::unique_ptr<TQVNTable> Table;
        // The table's storage while it is out of the list.
        std::unique_ptr<TQVNTableData> Data;
        TQVNTemporaryDatabaseData* Database = nullptr;
        TQVNResultShape Shape;
    };

    ~TResultPool() override {
        while (!FEntries.empty()) {
            std::unique_ptr<TEntry> entry = std::move(FEntries.back());
            FEntries.pop_back();
            Drop(*entry);
        }
    }

    // Nothing is taken from Entry when it raises.
    void Add(std::unique_ptr<TEntry>& Entry) {
        FEntries.reserve(FEntries.size() + 1);
        FEntries.push_back(std::move(Entry));
        while (FEntries.size() > kMax) {
            std::unique_ptr<TEntry> oldest = std::move(FEntries.front());
            FEntries.erase(FEntries.begin());
            Drop(*oldest);
        }
    }

    // The newest entry Fits accepts, out of the pool and back in the list;
    // nil when none.
    std::unique_ptr<TEntry> Take(const std::function<bool(const TQVNResultShape&)>& Fits) {
        for (size_t i = FEntries.size(); i-- > 0;) {
            if (!Fits(FEntries[i]->Shape)) continue;
            std::unique_ptr<TEntry> taken = std::move(FEntries[i]);
            FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
            if (PutBack(*taken)) return taken;
            Drop(*taken);
            return nullptr;
        }
        return nullptr;
    }

    // A never used result component (see QVNKeepBlankResult): one at most.
    std::unique_ptr<TQVNTable> Blank;
    // Closed base-table components statements left (see QVNKeepBaseTables).
    TQVNKeptTables Bases{true};

    static bool PutBack(TEntry& Entry) noexcept {
        try {
            Entry.Database->PutBack(Entry.Data);
            return true;
        } catch (...) {
            return false;
        }
    }

    // Back in the list and dropped as any result table; a table that cannot
    // go back is closed before its storage goes.
    static void Drop(TEntry& Entry) noexcept {
        if (Entry.Data && !PutBack(Entry)) {
            try {
                Entry.Table->Close();
            } catch (...) {
            }
            Entry.Data.reset();
        }
        DropTable(Entry.Table);
    }

private:
    std::vector<std::unique_ptr<TEntry>> FEntries;
};

// The session's keep as its pool; nil when it holds something else. The
// pool's class is final: its own type is the only one to match.
TResultPool* PoolIn(TQVNSession::TStatementKeep* Keep) noexcept {
    return Keep != nullptr && typeid(*Keep) == typeid(TResultPool) ? static_cast<TResultPool*>(Keep) : nullptr;
}

// The session's pool, made when the session has none; nil when it holds
// something else or is not active.
TResultPool* PoolOf(TQVNSession& Session) {
    if (!Session.Active()) return nullptr;
    auto* pool = PoolIn(Session.StatementKeep());
    if (pool != nullptr || Session.StatementKeep() != nullptr) return pool;
    auto made = std::make_unique<TResultPool>();
    pool = made.get();
    Session.SetStatementKeep(std::move(made));
    return pool;
}

}  // namespace

bool QVNIsBlankResult(TQVNTable& Table) {
    return !Table.Active() && Table.Handle() == nullptr && Table.TableName().empty() && Table.DatabaseName().empty() &&
           Table.ReadAdvFieldDefs().Count() == 0 && Table.AdvIndexDefs().Count() == 0 &&
           Table.GetFieldDefs().Count() == 0 && Table.GetIndexDefs().Count() == 0;
}

bool QVNSetResultAside(TQVNKeptResult& Kept) noexcept {
    TQVNTable* table = Kept.Table.get();
    if (table == nullptr || !table->Active() || !table->Temporary()) return false;
    auto* cursor = QVNLocalCursorOf(table->Handle());
    TQVNTableData* data = cursor ? cursor->TableData() : nullptr;
    auto* temporary = data ? dynamic_cast<TQVNTemporaryDatabaseData*>(data->DatabaseData()) : nullptr;
    TQVNDatabase* database = table->Database();
    // A table held open keeps its database open: only one that stays open
    // anyway may hold a table set aside.
    if (temporary == nullptr || database == nullptr || !database->Connected() || !database->KeepConnection())
        return false;
    TQVNSession* session = database->Session();
    if (session == nullptr) return false;
    try {
        TResultPool* pool = PoolOf(*session);
        if (pool == nullptr) return false;
        // The refill that takes it puts the dataset on its first row.
        QVNEmptyForRefill(*table);
        auto entry = std::make_unique<TResultPool::TEntry>();
        entry->Database = temporary;
        entry->Data = temporary->SetAside(data);
        if (!entry->Data) return false;
        entry->Table = std::move(Kept.Table);
        entry->Shape = std::move(Kept.Shape);
        try {
            pool->Add(entry);
        } catch (...) {
            TResultPool::Drop(*entry);
        }
    } catch (...) {
        return false;
    }
    Kept.Made.reset();
    return true;
}

std::unique_ptr<TQVNTable> TQVNKeptTables::TakeAnyBlank() noexcept { return std::move(FBlank); }

void QVNKeepBlankResult(std::unique_ptr<TQVNTable>& Table) noexcept {
    try {
        if (!Table || !QVNIsBlankResult(*Table)) return;
        TQVNSession* session = Table->DBSession();
        TResultPool* pool = session ? PoolOf(*session) : nullptr;
        if (pool != nullptr && !pool->Blank) pool->Blank = std::move(Table);
    } catch (...) {
        // A session gone meanwhile: the component goes as it would have.
    }
}

void QVNKeepBlankResult(TQVNKeptTables& Tables) noexcept {
    std::unique_ptr<TQVNTable> table = Tables.TakeAnyBlank();
    QVNKeepBlankResult(table);
    try {
        table.reset();
    } catch (...) {
    }
}

void QVNKeepBaseTables(TQVNKeptTables& Tables) noexcept {
    Tables.CloseOpen();
    // Oldest first, so that the session's bound drops the oldest.
    while (std::unique_ptr<TQVNTable> table = Tables.TakeOldest()) {
        try {
            // Closed, a component names its session and holds no database.
            TQVNSessionList* sessions = SessionList();
            TQVNSession* session = sessions ? sessions->FindSession(table->SessionName()) : nullptr;
            // Only while its database stays open: the keep empties when one
            // closes, and one closed already (a database that does not keep
            // its connection closes with its last table) or closing (its
            // queries let go of their statements) has been. A session or
            // database that keeps no connection keeps nothing either.
            TQVNDatabase* database = session ? session->FindDatabase(table->DatabaseName()) : nullptr;
            TResultPool* pool = database != nullptr && session->KeepConnections() && database->KeepConnection() &&
                                        database->Connected() && !database->Closing()
                                    ? PoolOf(*session)
                                    : nullptr;
            if (pool != nullptr && !table->Active() && table->KeepsDefinitions()) pool->Bases.Keep(std::move(table));
        } catch (...) {
            // The component goes as it would have.
        }
        try {
            table.reset();
        } catch (...) {
        }
    }
}

std::unique_ptr<TQVNTable> QVNTakeKeptBaseTable(const std::string& SessionName, const std::string& DatabaseName,
                                                const std::string& TableName, bool InMemory) noexcept {
    try {
        TQVNSessionList* sessions = SessionList();
        TQVNSession* session = sessions ? sessions->FindSession(SessionName) : nullptr;
        auto* pool = session ? PoolIn(session->StatementKeep()) : nullptr;
        if (pool == nullptr) return nullptr;
        return pool->Bases.Take(SessionName, DatabaseName, TableName, InMemory);
    } catch (...) {
        return nullptr;
    }
}

size_t QVNKeptBaseTableCount(TQVNSession* Session) noexcept {
    auto* pool = Session ? PoolIn(Session->StatementKeep()) : nullptr;
    return pool ? pool->Bases.Count() : 0;
}

std::unique_ptr<TQVNTable> QVNTakeBlankResult(TQVNSession* Session, const std::string& SessionName) noexcept {
    auto* pool = Session ? PoolIn(Session->StatementKeep()) : nullptr;
    if (pool == nullptr || !pool->Blank || pool->Blank->SessionName() != SessionName) return nullptr;
    return std::move(pool->Blank);
}

bool QVNEmptyForRefill(TQVNTable& Table, bool EmptyRows) {
    auto* cursor = QVNLocalCursorOf(Table.Handle());
    if (cursor == nullptr || cursor->TableData() == nullptr) return false;
    // The statement's dataset read the table through this cursor last; the
    // table has no calculated fields.
    cursor->Dataset = static_cast<TQVNDataSet*>(&Table);
    cursor->FRecordBufferSize = cursor->FRecordSize;
    cursor->FReadOnly = false;
    if (EmptyRows) cursor->TableData()->EmptyTable(cursor);
    return true;
}

TQVNKeptResult QVNTakeResultSetAside(TQVNTable& Blank, const std::function<bool(const TQVNResultShape&)>& Fits) {
    TQVNSession* session = Blank.DBSession();
    auto* pool = session ? PoolIn(session->StatementKeep()) : nullptr;
    if (pool == nullptr) return {};
    std::unique_ptr<TResultPool::TEntry> entry = pool->Take(Fits);
    if (!entry) return {};
    // Made afresh for this statement: nothing that read the table before
    // may take its lists for this one's.
    TQVNKeptResult kept(std::move(entry->Table), std::move(entry->Shape), std::make_shared<const char>('\0'));
    // Emptied as it was set aside (see QVNSetResultAside), out of reach since.
    kept.Emptied = true;
    return kept;
}

void TQVNAO::ReleaseTableLock() noexcept {
    if (!FIsAOTable || !FIsLocked || !FResultDataset || !FResultDataset->Active() || !FResultDataset->Handle())
        return;
    try {
        FResultDataset->Handle()->UnlockTable(ltS, true);
    } catch (...) {
    }
    FIsLocked = false;
}

TQVNKeptResult::TQVNKeptResult(std::unique_ptr<TQVNTable> ATable, TQVNResultShape AShape,
                               std::shared_ptr<const void> AMade)
    : Table(std::move(ATable)), Shape(std::move(AShape)), Made(std::move(AMade)) {}

TQVNKeptResult::TQVNKeptResult() = default;

TQVNKeptResult::TQVNKeptResult(TQVNKeptResult&& Other) noexcept = default;

TQVNKeptResult& TQVNKeptResult::operator=(TQVNKeptResult&& Other) noexcept {
    if (this != &Other) {
        Drop();
        Table = std::move(Other.Table);
        Shape = std::move(Other.Shape);
        Made = std::move(Other.Made);
        Emptied = Other.Emptied;
        Other.Emptied = false;
    }
    return *this;
}

TQVNKeptResult::~TQVNKeptResult() {
    // Most holds a statement passes along hold no table.
    if (Table) Drop();
}

void TQVNKeptResult::Drop() noexcept {
    if (Table && !QVNSetResultAside(*this)) DropTable(Table);
    Table.reset();
    Emptied = false;
}

void TQVNKeptResult::Discard() noexcept {
    DropTable(Table);
    Table.reset();
    Made.reset();
    Emptied = false;
}

void TQVNAO::InitAO(std::unique_ptr<TQVNAO> LeftAO, std::unique_ptr<TQVNAO> RightAO, const std::string& TableName,
                    const std::string& TableAlias, std::unique_ptr<TQVNTable> ResultTable) {
    FResultDataset = std::move(ResultTable);
    if (!FResultDataset) {
        // Named for the last input of a named session, as a new one is.
        const std::string* sessionName = nullptr;
        TQVNDatabase* database = nullptr;
        for (TQVNAO* input : {LeftAO.get(), RightAO.get()}) {
            if (!input || !input->FResultDataset) continue;
            if (!input->FResultDataset->SessionName().empty()) sessionName = &input->FResultDataset->SessionName();
            if (!database) database = input->FResultDataset->Database();
        }
        static const std::string kNoName;
        // A blank an earlier statement of the session left unused is that
        // new component.
        if (database != nullptr)
            FResultDataset = QVNTakeBlankResult(database->Session(), sessionName ? *sessionName : kNoName);
        if (!FResultDataset) {
            FResultDataset = std::make_unique<TQVNTable>(nullptr);
            if (sessionName) FResultDataset->SetSessionName(*sessionName);
        }
    }
    FIsRootAO = FIsAOTable = FIsAOGroupBy = FHasSetResultFields = false;
    FTableName = TableName;
    FTableAlias = TableAlias;
    FDisableTempFiles =
        (LeftAO && LeftAO->FDisableTempFiles) || (RightAO && RightAO->FDisableTempFiles);
    FLeftAO = std::move(LeftAO);
    FRightAO = std::move(RightAO);
    FResultFieldsOrder.SetSize(0);
    FIsMaterialized = true;
    FFieldCount = 0;
    FFieldLinks.clear();
    // An operator links every column its inputs show, and a select list
    // adds its computed columns after them: room for both from the start,
    // not a move of every link when the first computed one comes.
    if (FLeftAO || FRightAO) {
        constexpr size_t kComputedRoom = 4;
        size_t room = kComputedRoom;
        for (const TQVNAO* input : {FLeftAO.get(), FRightAO.get()})
            if (input) room += static_cast<size_t>(std::max(input->FFieldCount, input->FResultFieldsOrder.ItemCount()));
        FFieldLinks.reserve(room);
    }
    FLeftAONull = FRightAONull = FDistinctApplied = false;
    FDistinctFields.clear();
    FFilterExpr.reset();
    FTopRowCount = FFirstRowNo = -1;
    FExpressionsExists = FIsLocked = false;
    FreeIndexLists();
    FResultTableName.clear();
    FResultDatabaseName.clear();
    FResultInMemory = FResultImmediate = false;
    FValue.SetNull();
}

void TQVNAO::SetFilter(TQVNExpression* Filter) {
    std::unique_ptr<TQVNExpression> owned(Filter);
    if (!owned) return;
    if (!FFilterExpr)
        FFilterExpr = std::move(owned);
    else
        FFilterExpr->AddAndMoveNodesFromExpression(*owned);
}

// ---- rows ----

int64_t TQVNAO::InternalGetRecordCount() {
    return FIsMaterialized && FResultDataset && FResultDataset->Active() ? FResultDataset->RecordCount() : 0;
}

void TQVNAO::First() {
    if (FIsMaterialized)
        FResultDataset->First();
    else
        InternalFirst();
}

void TQVNAO::Next() {
    if (FIsMaterialized)
        FResultDataset->Next();
    else
        InternalNext();
}

bool TQVNAO::GetEof() { return FIsMaterialized ? FResultDataset->Eof() : InternalGetEof(); }

int64_t TQVNAO::GetRecordCount() {
    return FIsMaterialized ? static_cast<int64_t>(FResultDataset->RecordCount()) : InternalGetRecordCount();
}

// ---- settings ----

void TQVNAO::SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) {
    if (FDistinctApplied || !FResultIndexFieldsList.empty()) return;
    FTopRowCount = TopRowCount;
    FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

void TQVNAO::FreeIndexLists() {
    FResultIndexFieldsList.clear();
    FResultIndexAscDescFieldsList.clear();
    FResultIndexCaseInsFieldsList.clear();
}

void TQVNAO::SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                      const std::string& CaseInsensitiveFields) {
    FreeIndexLists();
    std::vector<std::string> names, desc, caseIns;
    SplitSemicolonList(names, IndexFieldNames);
    SplitSemicolonList(desc, DescFields);
    SplitSemicolonList(caseIns, CaseInsensitiveFields);
    for (const std::string& name : names) {
        if (name.empty()) continue;
        FResultIndexFieldsList.push_back(name);
        FResultIndexAscDescFieldsList.push_back(std::find(desc.begin(), desc.end(), name) != desc.end() ? "DESC"
                                                                                                          : "ASC");
        FResultIndexCaseInsFieldsList.push_back(
            std::find(caseIns.begin(), caseIns.end(), name) != caseIns.end() ? "NO_CASE" : "CASE");
    }
    if (FDistinctApplied) ApplyDistinct(FDistinctFields);
}

void TQVNAO::BuildResultIndexFields(std::string& Fields, std::string& DescFields,
                                     std::string& CaseInsFields) const {
    Fields.clear();
    DescFields.clear();
    CaseInsFields.clear();
    auto add = [](std::string& list, const std::string& name) {
        if (!list.empty()) list += ';';
        list += name;
    };
    for (size_t i = 0; i < FResultIndexFieldsList.size(); ++i) {
        add(Fields, FResultIndexFieldsList[i]);
        if (FResultIndexAscDescFieldsList[i] == "DESC") add(DescFields, FResultIndexFieldsList[i]);
        if (FResultIndexCaseInsFieldsList[i] == "NO_CASE") add(CaseInsFields, FResultIndexFieldsList[i]);
    }
}

void TQVNAO::ApplyDistinct(const std::string& DistinctFields) {
    std::vector<std::string> raw, names;
    SplitSemicolonList(raw, DistinctFields);
    for (auto& n : raw)
        if (!n.empty()) names.push_back(n);
    FDistinctApplied = !names.empty();
    if (!FDistinctApplied) return;
    FDistinctFields = DistinctFields;
    FDistinctFieldCount = static_cast<int32_t>(names.size());
    FDistinctFieldsMap.assign(names.size(), -1);
    for (size_t i = 0; i < names.size(); ++i)
        for (int32_t k = 0; k < FFieldCount; ++k)
            if (Upper(FFieldLinks[static_cast<size_t>(k)].FieldName) == names[i]) {
                FDistinctFieldsMap[i] = k;
                break;
            }
    // A join condition may tell apart input rows that agree on every shown
    // column: such inputs keep all their rows.
    auto* join = dynamic_cast<TQVNAOJoin*>(this);
    if (!join || FFilterExpr || join->FJoinCondition) return;
    for (TQVNAO* input : {FLeftAO.get(), FRightAO.get()}) {
        if (!input || input->FIsAOTable) continue;
        std::string list;
        for (const TQVNFieldLink& link : FFieldLinks) {
            if (link.IsHidden || link.AO != input) continue;
            if (!list.empty()) list += ';';
            list += input->FFieldLinks[static_cast<size_t>(link.FieldNo)].FieldName;
        }
        if (!list.empty()) input->ApplyDistinct(list);
    }
}

void TQVNAO::SetResultTable(bool InMemory, bool Immediate, const std::string& TableName,
                            const std::string& DatabaseName) {
    FResultInMemory = InMemory;
    FResultImmediate = Immediate;
    FResultTableName = TableName;
    FResultDatabaseName = DatabaseName;
}

// ---- select lists ----

void TQVNAO::SetResultFields(TQVNSelectList& FieldRefs, bool Distinct) {
    if (FieldRefs.empty()) {
        FieldExists("*", "", true, &FResultFieldsOrder, false, false);
    } else {
        for (auto& entry : FieldRefs) {
            TQVNSelectListItem& item = *entry;
            if (IsShownAlready(item)) HoldAsRepeat(item, FieldRefs);
            if (item.IsExpression && item.ValueExpr && (FIsAOGroupBy || !item.ValueExpr->IsAggregated())) {
                TQVNFieldLink link;
                link.Expr.reset(item.ValueExpr);
                item.ValueExpr = nullptr;
                bool resolved = true;
                try {
                    link.Expr->AssignAO(this, LOuterQueryAO, LOuterCursor);
                } catch (const EQVNException& e) {
                    if (!FOuterNamesMayWait || e.NativeError != kQVNErrorFieldNotFound) throw;
                    resolved = false;
                    FHasUnresolvedOuterNames = true;
                }
                // The alias is what the column shows; inside the operator it
                // needs a name no input column has.
                link.DisplayName = item.Pseudonym.empty() ? MakeUniqueName("Expr") : item.Pseudonym;
                link.FieldName = FreeLinkName(link.DisplayName, FFieldCount);
                if (resolved) {
                    link.FieldType = link.Expr->GetDataType();
                    link.FieldSize = link.Expr->GetDataSize();
                    link.FieldPrecision = link.Expr->GetPrecision();
                } else {
                    // A stand-in type: a probe's tree never runs.
                    link.FieldType = aftInteger;
                    link.FieldSize = 4;
                }
                link.AO = this;
                link.IsExpression = true;
                link.IsAggregate = link.Expr->IsAggregated();
                const TQVNFieldLink& placed = FFieldLinks.emplace_back(std::move(link));
                FResultFieldsOrder.Append(FFieldCount);
                item.BoundAO = this;
                item.BoundFieldNo = FFieldCount;
                ++FFieldCount;
                FExpressionsExists = true;
                if (!FIsAOGroupBy) {
                    // An operator built above selects the computed column.
                    item.IsExpression = false;
                    item.FieldName = placed.DisplayName;
                    item.TableName.clear();
                }
                continue;
            }
            if (item.IsExpression) continue;
            const std::string name = item.AllFields ? "*" : item.FieldName;
            if (name.empty()) continue;
            const int32_t before = FResultFieldsOrder.ItemCount();
            if (FindSelectItemLinks(item, true, FResultFieldsOrder) == 0)
                throw EQVNException(kQVNErrorSelectFieldNotFound, "Cannot find field %s", {name});
            if (name == "*") continue;
            while (FResultFieldsOrder.ItemCount() > before + 1)
                FResultFieldsOrder.Delete(FResultFieldsOrder.ItemCount() - 1);
            const int32_t no = FResultFieldsOrder.Item(FResultFieldsOrder.ItemCount() - 1);
            FFieldLinks[static_cast<size_t>(no)].DisplayName = item.Pseudonym.empty() ? item.FieldName : item.Pseudonym;
            item.BoundAO = this;
            item.BoundFieldNo = no;
        }
    }
    std::string distinctList;
    for (int32_t i = 0; i < FResultFieldsOrder.ItemCount(); ++i) {
        TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Item(i))];
        if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
        if (Distinct) {
            if (!distinctList.empty()) distinctList += ';';
            distinctList += link.FieldName;
        }
    }
    if (Distinct) ApplyDistinct(distinctList);
    FHasSetResultFields = true;
}

bool TQVNAO::IsShownAlready(const TQVNSelectListItem& Item) {
    if (Item.IsExpression || Item.AllFields || Item.FieldName.empty()) return false;
    TQVNIntegerArray found;
    return FindSelectItemLinks(Item, false, found) > 0 && FResultFieldsOrder.IsValueExists(found.Item(0));
}

void TQVNAO::HoldAsRepeat(TQVNSelectListItem& Item, const TQVNSelectList& FieldRefs) {
    // One column named twice in other spellings (T.A and A): the second is
    // shown as a copy, named as a repeated column is.
    Item.ValueExpr = new TQVNExpression(new TQVNExprNodeField(nullptr, Item.FieldName, Item.TableName));
    Item.IsExpression = true;
    Item.IsDuplicatedField = true;
    if (Item.Pseudonym.empty()) Item.Pseudonym = RepeatedColumnAlias(FieldRefs, Item.FieldName, Item.TableName);
}

std::string RepeatedColumnAlias(const TQVNSelectList& List, const std::string& Field, const std::string& Table) {
    const std::string upTable = Upper(Table);
    for (int32_t n = 1;; ++n) {
        const std::string candidate = platform::Format("%s_%d", {Field, n});
        const std::string upCandidate = Upper(candidate);
        bool taken = false;
        for (const auto& other : List)
            if (Upper(other->TableName) == upTable &&
                (Upper(other->FieldName) == upCandidate || Upper(other->Pseudonym) == upCandidate))
                taken = true;
        if (!taken) return candidate;
    }
}

int32_t TQVNAO::FindSelectItemLinks(const TQVNSelectListItem& Item, bool Unhide, TQVNIntegerArray& Numbers) {
    if (!Item.AllFields && Item.BoundAO) {
        const int32_t no = Item.BoundAO == this ? Item.BoundFieldNo : FindLinkTo(Item.BoundAO, Item.BoundFieldNo);
        if (no >= 0) {
            if (Unhide) FFieldLinks[static_cast<size_t>(no)].IsHidden = false;
            Numbers.Append(no);
            return 1;
        }
    }
    return FieldExists(Item.AllFields ? "*" : Item.FieldName, Item.TableName, Unhide, &Numbers, false, false);
}

int32_t TQVNAO::FindLinkTo(const TQVNAO* AO, int32_t FieldNo) const {
    for (int32_t k = 0; k < FFieldCount; ++k) {
        const TQVNFieldLink* link = &FFieldLinks[static_cast<size_t>(k)];
        while (!link->IsExpression && link->AO && link->AO != this) {
            if (link->AO == AO) {
                if (link->FieldNo == FieldNo) return k;
                break;
            }
            if (link->FieldNo < 0 || link->FieldNo >= link->AO->FFieldCount) break;
            link = &link->AO->FFieldLinks[static_cast<size_t>(link->FieldNo)];
        }
    }
    return -1;
}

// ---- column resolution ----

int32_t TQVNAO::FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                            TQVNIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields) {
    if (FIsDerivedTable && FResultFieldsOrder.ItemCount() > 0)
        return SelectItemExists(FieldName, TableName, FieldNumbers);
    // Names compare ignoring case in place: every column a statement names
    // asks here, most often unqualified.
    const bool unqualified = TableName.empty();
    if (FIsAOTable && !unqualified && !SameUpperCaseAnsiText(FTableName, TableName) &&
        !SameUpperCaseAnsiText(FTableAlias, TableName))
        return 0;
    const bool mayUnhide = Unhide && !UnhideChildrenOnly;
    int32_t count = 0;
    auto match = [&](int32_t k, bool allowUnhide) {
        ++count;
        if (FieldNumbers) FieldNumbers->Append(k);
        if (allowUnhide) FFieldLinks[static_cast<size_t>(k)].IsHidden = false;
    };
    // An input names at most its own columns: the list of them is given its
    // room at once, as every operator of every run asks for "*".
    const auto inputColumns = [](const TQVNAO& Input) {
        const int32_t room = std::max(Input.FFieldCount, 1);
        return TQVNIntegerArray(0, room, room);
    };
    if (FieldName == "*") {
        // A base table answers an unqualified "*" with every one of its
        // columns, unhiding each when asked: its links are matched by number
        // without the list of them, which every run of a statement over a
        // table would otherwise build once more.
        TQVNAO* const left = FLeftAO.get();
        const bool leftShowsAll = left && QVNEvaluationShortcuts() && left->FIsAOTable && TableName.empty() &&
                                  !(left->FIsDerivedTable && left->FResultFieldsOrder.ItemCount() > 0);
        TQVNIntegerArray t;
        if (leftShowsAll) {
            if (Unhide)
                for (int32_t k = 0; k < left->FFieldCount; ++k)
                    left->FFieldLinks[static_cast<size_t>(k)].IsHidden = false;
        } else if (left) {
            t = inputColumns(*left);
            left->FieldExists("*", TableName, Unhide, &t, false, false);
        }
        const auto leftShows = [&](int32_t No) {
            return leftShowsAll ? No >= 0 && No < left->FFieldCount : t.IsValueExists(No);
        };
        const bool tableQualifies = unqualified || SameUpperCaseAnsiText(FTableName, TableName);
        for (int32_t k = 0; k < FFieldCount; ++k) {
            const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(k)];
            const bool isMatch = FIsAOTable || (link.IsExpression && tableQualifies) ||
                                 (left && link.AO == left && leftShows(link.FieldNo));
            if (isMatch) match(k, mayUnhide && !FIsAOGroupBy);
        }
        if (FRightAO) {
            t = inputColumns(*FRightAO);
            FRightAO->FieldExists("*", TableName, Unhide, &t, false, false);
            for (int32_t k = 0; k < FFieldCount; ++k) {
                const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(k)];
                if (link.AO == FRightAO.get() && t.IsValueExists(link.FieldNo)) match(k, mayUnhide && !FIsAOGroupBy);
            }
        }
        return count;
    }
    for (TQVNAO* input : {FLeftAO.get(), FRightAO.get()}) {
        if (!input) continue;
        TQVNIntegerArray t = inputColumns(*input);
        input->FieldExists(FieldName, TableName, Unhide, &t, false, false);
        for (int32_t i = 0; i < t.ItemCount(); ++i) {
            const int32_t no = t.Item(i);
            for (int32_t k = 0; k < FFieldCount; ++k) {
                const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(k)];
                if (link.AO != input || link.FieldNo != no || link.IsExpression) continue;
                if (ScanOnlyVisibleFields && link.IsHidden) continue;
                match(k, mayUnhide);
            }
        }
    }
    const bool qualifies = unqualified || SameUpperCaseAnsiText(FTableName, TableName) ||
                           SameUpperCaseAnsiText(FTableAlias, TableName);
    if (!qualifies) return count;
    // A column's own name comes before an alias that only shows another
    // column under it, and an alias is no further match for a name an
    // input column has.
    for (const bool byAlias : {false, true}) {
        if (byAlias && count > 0) break;
        for (int32_t k = 0; k < FFieldCount; ++k) {
            TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(k)];
            // Lengths first: most names differ in them.
            const std::string& name = byAlias ? link.DisplayName : link.FieldName;
            if (name.size() != FieldName.size() || !SameUpperCaseAnsiText(name, FieldName)) continue;
            if (ScanOnlyVisibleFields && link.IsHidden) continue;
            // A query in FROM's columns are found in it, under the names its
            // select list shows; the names they have inside it mean nothing here.
            if (link.AO && link.AO != this && link.AO->FIsDerivedTable && link.AO->FResultFieldsOrder.ItemCount() > 0)
                continue;
            if (mayUnhide) link.IsHidden = false;
            if (FieldNumbers && !FieldNumbers->IsValueExists(k)) {
                FieldNumbers->Append(k);
                ++count;
            }
            return count;
        }
    }
    return count;
}

int32_t TQVNAO::SelectItemExists(const std::string& FieldName, const std::string& TableName,
                                 TQVNIntegerArray* FieldNumbers) const {
    if (!TableName.empty() && !SameUpperCaseAnsiText(TableName, FTableName) &&
        !SameUpperCaseAnsiText(TableName, FTableAlias))
        return 0;
    const bool all = FieldName == "*";
    int32_t count = 0;
    for (int32_t i = 0; i < FResultFieldsOrder.ItemCount(); ++i) {
        const int32_t k = FResultFieldsOrder.Item(i);
        if (!all && !SameUpperCaseAnsiText(FFieldLinks[static_cast<size_t>(k)].DisplayName, FieldName)) continue;
        ++count;
        if (FieldNumbers) FieldNumbers->Append(k);
    }
    return count;
}

bool TQVNAO::FindFieldInFieldLinks(const std::string& FieldName, int32_t& FieldNo) const {
    for (int32_t k = 0; k < FFieldCount; ++k) {
        const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(k)];
        if (SameUpperCaseAnsiText(link.FieldName, FieldName) || SameUpperCaseAnsiText(link.DisplayName, FieldName)) {
            FieldNo = k;
            return true;
        }
    }
    return false;
}

// ---- field access ----

void TQVNAO::CheckFieldNo(int32_t FieldNo, int32_t Code) const {
    if (FieldNo < 0 || FieldNo >= FFieldCount) throw EQVNException(Code, kInvalidFieldNo, {FieldNo, FFieldCount});
}

bool TQVNAO::UseDirectAccess() const {
    // A set operator's links name the visible columns of its inputs'
    // results while it merges; once materialised it reads its own result
    // like every other kind.
    return FIsMaterialized || !FReadsInputProjection;
}

void TQVNAO::GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool Copy, bool AccessToHidden) {
    CheckFieldNo(FieldNo, 10307);
    Value.SetNull();
    TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
    if (!link.Dataset && !link.AO && !link.IsExpression)
        throw EQVNException(10309, "Invalid field link: table name = %s, FieldNo = %d", {FTableName, FieldNo});
    if (link.IsHidden && !AccessToHidden)
        throw EQVNException(
            10310, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
            {FTableName, link.FieldName, link.DisplayName, FieldNo});
    if (link.IsExpression) {
        if (TQVNVariant* v = link.Expr ? link.Expr->GetValue(true) : nullptr) Value.Assign(*v, false);
        return;
    }
    if (link.Dataset) {
        if (link.Dataset->Bof() && link.Dataset->Eof()) return;
        link.Dataset->GetFieldValue(Value, link.FieldNo, UseDirectAccess());
        return;
    }
    if ((FLeftAONull && link.AO == FLeftAO.get()) || (FRightAONull && link.AO == FRightAO.get())) return;
    link.AO->GetFieldValue(Value, link.FieldNo, Copy, AccessToHidden);
}

TQVNAdvancedFieldType TQVNAO::GetFieldType(int32_t FieldNo) {
    CheckFieldNo(FieldNo, 10376);
    return FFieldLinks[static_cast<size_t>(FieldNo)].FieldType;
}

int32_t TQVNAO::GetFieldSize(int32_t FieldNo) {
    CheckFieldNo(FieldNo, 10377);
    return FFieldLinks[static_cast<size_t>(FieldNo)].FieldSize;
}

int32_t TQVNAO::GetFieldPrecision(int32_t FieldNo) {
    CheckFieldNo(FieldNo, 10378);
    return FFieldLinks[static_cast<size_t>(FieldNo)].FieldPrecision;
}

bool TQVNAO::GetFieldDatsetAndFieldNo(TQVNDataSet*& SrcFieldDatset, int32_t& SrcFieldDatasetFieldNo) {
    bool directAccess = false;
    return DatasetColumnOf(SrcFieldDatasetFieldNo, SrcFieldDatset, SrcFieldDatasetFieldNo, directAccess);
}

bool TQVNAO::DatasetColumnOf(int32_t FieldNo, TQVNDataSet*& Dataset, int32_t& DatasetFieldNo, bool& DirectAccess,
                             bool* PassesTwoInputs, std::vector<const bool*>* NullGuards) const {
    const TQVNAO* ao = this;
    int32_t no = FieldNo;
    if (PassesTwoInputs) *PassesTwoInputs = false;
    while (ao) {
        // A set operation turns its links from one input to the other as it
        // reads, and a grouping in memory for a while: an answer kept for a
        // whole fill passes only operators whose links stay as they are. A
        // select list's operator reads its one input through fixed links.
        // Nor does it ever read a null row of its input: no guard is kept.
        bool mayReadNullRows = true;
        if (NullGuards) {
            // The base table first, then the select list's operator: a type
            // that is not the one asked for costs a compare of names.
            const std::type_info& type = typeid(*ao);
            if (type == typeid(TQVNAOTable))
                mayReadNullRows = true;
            else if (type == typeid(TQVNAOTableExpr))
                mayReadNullRows = false;
            else if (type != typeid(TQVNAO) && type != typeid(TQVNAOJoin))
                return false;
        }
        if (PassesTwoInputs && ao->FRightAO) *PassesTwoInputs = true;
        if (no < 0 || no >= ao->FFieldCount) return false;
        const TQVNFieldLink& link = ao->FFieldLinks[static_cast<size_t>(no)];
        if (link.IsExpression) return false;
        if (link.Dataset) {
            Dataset = link.Dataset;
            DatasetFieldNo = link.FieldNo;
            DirectAccess = ao->UseDirectAccess();
            return true;
        }
        if (NullGuards) {
            if (mayReadNullRows && link.AO == ao->FLeftAO.get()) NullGuards->push_back(&ao->FLeftAONull);
            if (mayReadNullRows && link.AO == ao->FRightAO.get()) NullGuards->push_back(&ao->FRightAONull);
        } else if ((ao->FLeftAONull && link.AO == ao->FLeftAO.get()) ||
                   (ao->FRightAONull && link.AO == ao->FRightAO.get())) {
            return false;
        }
        no = link.FieldNo;
        ao = link.AO;
    }
    return false;
}

bool TQVNAO::RecordColumnOf(int32_t FieldNo, TRecordColumn& Column, bool* PassesTwoInputs,
                            std::vector<const bool*>* NullGuards) const {
    TQVNDataSet* dataset = nullptr;
    int32_t fieldNo = -1;
    bool directAccess = false;
    if (!DatasetColumnOf(FieldNo, dataset, fieldNo, directAccess, PassesTwoInputs, NullGuards)) return false;
    TQVNCursor* cursor = dataset->Handle();
    if (!cursor) return false;
    // As the dataset and the cursor read it: past the projection the record
    // is laid out by the table's own definitions.
    const TQVNFieldDefs& defs = directAccess ? cursor->FFieldDefs : cursor->FVisibleFieldDefs;
    if (fieldNo < 0 || fieldNo >= defs.Count()) return false;
    const TQVNFieldDef* def = defs.GetFieldDef(fieldNo);
    const int32_t bitNo = directAccess ? fieldNo : def->FieldNoReference;
    if (bitNo < 0 || bitNo >= cursor->FFieldDefs.Count()) return false;
    Column = {dataset, cursor, def, bitNo};
    return true;
}

void TQVNAO::CopyFieldValue(int32_t SrcFieldNo, int32_t DestFieldNo, uint8_t* DestBuffer) {
    CheckFieldNo(SrcFieldNo, 10307);
    const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(SrcFieldNo)];
    TQVNDataSet* source = nullptr;
    int32_t sourceFieldNo = SrcFieldNo;
    if (!link.IsHidden && !link.IsExpression && GetFieldDatsetAndFieldNo(source, sourceFieldNo) &&
        !(source->Bof() && source->Eof())) {
        source->CopyFieldValue(sourceFieldNo, UseDirectAccess(), DestFieldNo, FResultDataset.get(), DestBuffer);
        return;
    }
    GetFieldValue(FValue, SrcFieldNo, false, true);
    if (DestBuffer)
        FResultDataset->Handle()->SetFieldValue(FValue, DestFieldNo, false, DestBuffer);
    else
        FResultDataset->SetFieldValue(FValue, DestFieldNo, false);
    FValue.SetNull();
}

// ---- names ----

std::string TQVNAO::GetFieldName(int32_t FieldNo, bool ApplyOrderBy) {
    CheckFieldNo(FieldNo, 10306);
    const TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
    if (link.Dataset) {
        if (link.Dataset == FResultDataset.get()) return link.FieldName;
        return link.Dataset->QVNFieldDefs().GetFieldDef(link.FieldNo)->Name;
    }
    // An expression column has no source field: its own name answers.
    if (ApplyOrderBy || link.IsExpression || !link.AO) return link.FieldName;
    return link.AO->GetFieldName(link.FieldNo, false);
}

std::string TQVNAO::GetFieldNameByColumnNo(int32_t ColumnNo) { return FFieldLinks[static_cast<size_t>(ColumnNo)].FieldName; }

std::string TQVNAO::GetFieldNameByColumnName(const std::string& ColumnName) const {
    int32_t no = -1;
    return FindFieldInFieldLinks(ColumnName, no) ? FFieldLinks[static_cast<size_t>(no)].FieldName : std::string();
}

std::string TQVNAO::GetFieldNameByVisibleNumber(int32_t VisibleFieldNo) const {
    if (VisibleFieldNo < 0 || VisibleFieldNo >= FResultFieldsOrder.ItemCount())
        throw EQVNException(kQVNErrorOrderByFieldNo, "Invalid field number in ORDER BY clause: %d",
                            {VisibleFieldNo + 1});
    return FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Item(VisibleFieldNo))].DisplayName;
}

int32_t TQVNAO::GetFieldNoByVisibleNumber(int32_t VisibleFieldNo) const {
    return FResultFieldsOrder.ItemCount() > 0 ? FResultFieldsOrder.Item(VisibleFieldNo) : VisibleFieldNo;
}

void TQVNAO::MakeFieldNamesUnique() {
    for (int32_t i = 0; i < FFieldCount; ++i) {
        std::string name = GetFieldName(i, false);
        FFieldLinks[static_cast<size_t>(i)].FieldName = name.empty() ? MakeUniqueName("Expr") : name;
    }
    // Each link is named apart from the links before it, whose names are
    // final by then: the names before it grow by one at each step.
    auto renameEach = [&](bool hiddenOnly, int32_t first) {
        std::set<std::string> before;
        for (int32_t i = 0; i < FFieldCount; ++i) {
            TQVNFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
            if (i >= first && (!hiddenOnly || link.IsHidden)) link.FieldName = FreeName(link.FieldName, before);
            before.insert(StoredName(link.FieldName));
        }
    };
    renameEach(true, 0);
    renameEach(false, 1);
}

bool TQVNAO::LinkNameTaken(const std::string& Wanted, int32_t LinkCount) const {
    // Names within a stored name's length compare without copies, by their
    // lengths first; a longer one by its stored name.
    constexpr size_t kMax = TQVNShortString::kMaxLength;
    const auto end = FFieldLinks.begin() + LinkCount;
    if (Wanted.size() <= kMax) {
        for (auto link = FFieldLinks.begin(); link != end; ++link) {
            const std::string& name = link->FieldName;
            if (name.size() == Wanted.size()) {
                if (SameUpperCaseAnsiText(name, Wanted)) return true;
            } else if (name.size() > kMax && StoredName(name) == Upper(Wanted)) {
                return true;
            }
        }
        return false;
    }
    const std::string wanted = StoredName(Wanted);
    for (auto link = FFieldLinks.begin(); link != end; ++link) {
        const std::string& name = link->FieldName;
        if (name.size() > kMax ? StoredName(name) == wanted : IsUpperOf(name, wanted)) return true;
    }
    return false;
}

std::string TQVNAO::FreeLinkName(const std::string& Wanted, int32_t LinkCount) const {
    // Every column of every operator asks: a name no link has is the answer
    // without the set of all names.
    return LinkNameTaken(Wanted, LinkCount) ? TakenLinkNameFreed(Wanted, LinkCount) : Wanted;
}

std::string TQVNAO::TakenLinkNameFreed(const std::string& Wanted, int32_t LinkCount) const {
    std::set<std::string> names;
    for (int32_t j = 0; j < LinkCount; ++j) names.insert(StoredName(FFieldLinks[static_cast<size_t>(j)].FieldName));
    return FreeName(Wanted, names);
}

namespace {

// An input's column seen from the operator above, but for its name.
void SetInputColumn(TQVNFieldLink& Link, TQVNAO& Input, int32_t FieldNo) {
    const TQVNFieldLink& source = Input.FFieldLinks[static_cast<size_t>(FieldNo)];
    Link.AO = &Input;
    Link.FieldNo = FieldNo;
    Link.IsHidden = source.IsHidden;
    Link.FieldType = source.FieldType;
    Link.FieldSize = source.FieldSize;
    Link.FieldPrecision = source.FieldPrecision;
    Link.BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
    Link.BLOBCompressionMode = source.BLOBCompressionMode;
    Link.BLOBBlockSize = source.BLOBBlockSize;
}

}  // namespace

TQVNFieldLink TQVNAO::InputColumn(TQVNAO& Input, int32_t FieldNo) {
    TQVNFieldLink link;
    link.FieldName = Input.FFieldLinks[static_cast<size_t>(FieldNo)].FieldName;
    SetInputColumn(link, Input, FieldNo);
    return link;
}

TQVNFieldLink TQVNAO::DatasetColumn(TQVNDataSet& Dataset, int32_t FieldNo) {
    TQVNFieldLink link;
    FillDatasetColumn(link, Dataset, FieldNo, *Dataset.ReadAdvFieldDefs().GetDef(FieldNo));
    return link;
}

void TQVNAO::FillDatasetColumn(TQVNFieldLink& Link, TQVNDataSet& Dataset, int32_t FieldNo,
                               const TQVNAdvFieldDef& Def) {
    Link.Dataset = &Dataset;
    Link.FieldNo = FieldNo;
    Link.FieldName = Def.Name;
    Link.FieldType = Def.DataType;
    Link.FieldSize = Def.Size;
    Link.BLOBCompressionAlgorithm = static_cast<uint8_t>(Def.BLOBCompressionAlgorithm);
    Link.BLOBCompressionMode = Def.BLOBCompressionMode;
    Link.BLOBBlockSize = Def.BLOBBlockSize;
}

void TQVNAO::AddChildFieldLink(int32_t InputFieldNo, bool SkipHidden) {
    TQVNAO& input = *FLeftAO;
    const TQVNFieldLink& source = input.FFieldLinks[static_cast<size_t>(InputFieldNo)];
    const bool inputHasSelectList = input.FResultFieldsOrder.ItemCount() > 0;
    if (inputHasSelectList && source.IsHidden && SkipHidden) return;
    const std::string& shown =
        inputHasSelectList && !source.DisplayName.empty() ? source.DisplayName : source.FieldName;
    // Two shown columns of one name (a join's ID and ID_1) keep the input's
    // own, distinct names: a result table cannot hold both under one. A
    // name no link has yet (the usual case) is copied once, into its link.
    const bool taken = LinkNameTaken(shown, FFieldCount);
    std::string name;
    if (taken) {
        name = TakenLinkNameFreed(shown, FFieldCount);
        if (name != shown) name = FreeLinkName(source.FieldName, FFieldCount);
    }
    // Built in its place: every operator links every input column on every
    // run, all of them as a rule.
    if (FFieldLinks.capacity() == 0) FFieldLinks.reserve(input.FFieldLinks.size());
    TQVNFieldLink& link = FFieldLinks.emplace_back();
    if (taken)
        link.FieldName = std::move(name);
    else
        link.FieldName = shown;
    SetInputColumn(link, input, InputFieldNo);
    ++FFieldCount;
}

// ---- the base tables of a tree ----

bool TQVNAO::OpenTables() {
    if (FIsAOTable) {
        try {
            FResultDataset->Open();
            return true;
        } catch (const std::exception&) {
            try {
                FResultDataset->Close();
            } catch (...) {
            }
            return false;
        }
    }
    if (FLeftAO && !FLeftAO->OpenTables()) return false;
    return !FRightAO || FRightAO->OpenTables();
}

bool TQVNAO::LockTables() {
    if (FIsAOTable) {
        if (!FResultDataset->Active() || !FResultDataset->Handle()) return false;
        const TQVNWaitSettings& waits = QVNWaitSettings();
        FIsLocked = FResultDataset->Handle()->LockTable(ltS, waits.OperatorTableLockTryCount,
                                                        waits.OperatorTableLockDelayMS, true);
        return FIsLocked;
    }
    if (FLeftAO && !FLeftAO->LockTables()) return false;
    return !FRightAO || FRightAO->LockTables();
}

bool TQVNAO::UnlockTables() {
    if (FIsAOTable) {
        if (!FIsLocked) return true;
        if (!FResultDataset->Active() || !FResultDataset->Handle()) return false;
        const bool unlocked = FResultDataset->Handle()->UnlockTable(ltS, true);
        FIsLocked = !unlocked;
        return unlocked;
    }
    if (FLeftAO && !FLeftAO->UnlockTables()) return false;
    return !FRightAO || FRightAO->UnlockTables();
}

bool TQVNAO::ReadsTablesOfOthers() const {
    if (FIsAOTable) {
        const auto* cursor = FResultDataset ? dynamic_cast<const TQVNLocalCursor*>(FResultDataset->Handle()) : nullptr;
        return cursor != nullptr && cursor->SharesTableWithOtherProcesses();
    }
    return (FLeftAO && FLeftAO->ReadsTablesOfOthers()) || (FRightAO && FRightAO->ReadsTablesOfOthers());
}

bool TQVNAO::ReadTablesOfOthersWhileBuilt() const {
    return FReadTablesOfOthersWhileBuilt || (FLeftAO && FLeftAO->ReadTablesOfOthersWhileBuilt()) ||
           (FRightAO && FRightAO->ReadTablesOfOthersWhileBuilt());
}

bool TQVNAO::CloseTables() {
    if (FIsAOTable) {
        try {
            FResultDataset->Close();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    if (FLeftAO && !FLeftAO->CloseTables()) return false;
    return !FRightAO || FRightAO->CloseTables();
}

bool ReadIntegerValue(const TQVNVariant& Value, int64_t& Number) {
    const uint8_t* p = Value.pData();
    auto read = [&](auto typed) {
        if (Value.DataSize() != static_cast<int32_t>(sizeof(typed))) return false;
        std::memcpy(&typed, p, sizeof(typed));
        Number = static_cast<int64_t>(typed);
        return true;
    };
    switch (Value.DataType()) {
        case bftSignedInt8: return read(int8_t{});
        case bftSignedInt16: return read(int16_t{});
        case bftSignedInt32: return read(int32_t{});
        case bftSignedInt64: return read(int64_t{});
        case bftUnsignedInt8: return read(uint8_t{});
        case bftUnsignedInt16: return read(uint16_t{});
        case bftUnsignedInt32: return read(uint32_t{});
        default: return false;
    }
}

void WriteIntegerValue(TQVNVariant& Value, int64_t Number, TQVNBaseFieldType Type, int32_t Size) {
    uint8_t bytes[sizeof(int64_t)];
    auto put = [&](auto typed) {
        typed = static_cast<decltype(typed)>(Number);
        std::memcpy(bytes, &typed, sizeof(typed));
    };
    switch (Size) {
        case 1: put(uint8_t{}); break;
        case 2: put(uint16_t{}); break;
        case 4: put(uint32_t{}); break;
        default: put(int64_t{}); break;
    }
    Value.SetData(bytes, Size, Type, true);
}

bool KeepIntegerValue(const TQVNVariant& Value, std::vector<int64_t>& Numbers, std::vector<uint8_t>& Nulls,
                      TQVNBaseFieldType& Type, int32_t& Size) {
    int64_t number = 0;
    const bool isNull = Value.IsNull();
    if (!isNull) {
        if (!ReadIntegerValue(Value, number)) return false;
        // Every value of a column goes back in the one form.
        if (Type == bftUnknown) {
            Type = Value.DataType();
            Size = Value.DataSize();
        } else if (Type != Value.DataType()) {
            return false;
        }
    }
    Numbers.push_back(number);
    Nulls.push_back(isNull ? 1 : 0);
    return true;
}

int CompareIntegerRows(const int64_t* A, const uint8_t* ANulls, const int64_t* B, const uint8_t* BNulls,
                       size_t Width) {
    for (size_t c = 0; c < Width; ++c) {
        const bool na = ANulls[c] != 0, nb = BNulls[c] != 0;
        if (na || nb) {
            if (na && nb) continue;
            return na ? -1 : 1;
        }
        if (A[c] != B[c]) return A[c] < B[c] ? -1 : 1;
    }
    return 0;
}

TQVNIntegerSortTuning& QVNIntegerSortTuning() {
    static TQVNIntegerSortTuning tuning;
    return tuning;
}

namespace {

// One row's sort words: its columns, then the tie; the row number last.
template <size_t Width>
struct TFlatRow {
    uint64_t Words[Width + 1];
    uint32_t Row;
};

template <size_t Width>
bool SortFlatRows(const int64_t* Values, const uint8_t* Nulls, size_t Rows, const TQVNPageItemID* TieIDs,
                  size_t Bytes, std::vector<uint32_t>& Order) {
    if (Rows > Bytes / sizeof(TFlatRow<Width>)) return false;
    // A column with a NULL keeps word 0 for it and moves its values up by
    // one, which the largest value cannot take.
    bool hasNull[Width] = {};
    for (size_t r = 0; r < Rows; ++r)
        for (size_t c = 0; c < Width; ++c)
            if (Nulls[r * Width + c]) hasNull[c] = true;
    for (size_t r = 0; r < Rows; ++r)
        for (size_t c = 0; c < Width; ++c)
            if (hasNull[c] && !Nulls[r * Width + c] && Values[r * Width + c] == INT64_MAX) return false;
    constexpr uint64_t kSignBit = uint64_t{1} << 63;
    std::vector<TFlatRow<Width>> rows(Rows);
    for (size_t r = 0; r < Rows; ++r) {
        TFlatRow<Width>& row = rows[r];
        for (size_t c = 0; c < Width; ++c) {
            const size_t at = r * Width + c;
            const uint64_t word = static_cast<uint64_t>(Values[at]) ^ kSignBit;
            row.Words[c] = !hasNull[c] ? word : Nulls[at] ? 0 : word + 1;
        }
        // A record id sorts by its signed page number, then its item.
        row.Words[Width] = TieIDs ? (uint64_t{static_cast<uint32_t>(TieIDs[r].PageNo) ^ 0x80000000u} << 16) |
                                        TieIDs[r].ItemNo
                                  : r;
        row.Row = static_cast<uint32_t>(r);
    }
    std::sort(rows.begin(), rows.end(), [](const TFlatRow<Width>& a, const TFlatRow<Width>& b) {
        for (size_t w = 0; w <= Width; ++w)
            if (a.Words[w] != b.Words[w]) return a.Words[w] < b.Words[w];
        return a.Row < b.Row;
    });
    Order.resize(Rows);
    for (size_t r = 0; r < Rows; ++r) Order[r] = rows[r].Row;
    return true;
}

}  // namespace

bool SortIntegerRowsFlat(const int64_t* Values, const uint8_t* Nulls, size_t Rows, size_t Width,
                         const TQVNPageItemID* TieIDs, size_t Bytes, std::vector<uint32_t>& Order) {
    if (!QVNIntegerSortTuning().FlatKeys || Rows > UINT32_MAX) return false;
    switch (Width) {
        case 1:
            return SortFlatRows<1>(Values, Nulls, Rows, TieIDs, Bytes, Order);
        case 2:
            return SortFlatRows<2>(Values, Nulls, Rows, TieIDs, Bytes, Order);
        case 3:
            return SortFlatRows<3>(Values, Nulls, Rows, TieIDs, Bytes, Order);
        default:
            return false;
    }
}
