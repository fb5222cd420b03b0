// The open-database object: its sessions, its open tables, its one lock, and
// commit and rollback forwarded to the database's page cache.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNPage.h"

namespace {

using TDatabaseGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Runs the same teardown as Free. After an earlier Free it finds the table list empty and
// FLeftOpenDatabaseList set, so nothing is done twice.
TQVNDatabaseData::~TQVNDatabaseData() { FreeTablesAndLeaveOpenDatabaseList(); }

void TQVNDatabaseData::Free() { FreeTablesAndLeaveOpenDatabaseList(); }

// Starts again from the front on each pass instead of iterating, because DeleteTable may take the
// table out of the list and invalidate an iterator.
void TQVNDatabaseData::DeleteEveryTable(int32_t NilEntryCode) {
    while (!FTableDataList.empty()) {
        TQVNTableData* First = FTableDataList.front().get();
        if (!First) throw EQVNException(NilEntryCode, "Nil pointer occured");
        // The size tells whether First still exists. With 3 tables, a size still 3 after
        // DeleteTable means it stayed and is freed below; a size of 2 means it is gone and First
        // must not be touched.
        const size_t Before = FTableDataList.size();
        First->DeleteTable(nullptr, false);
        // A table that stayed (a kind that does not free itself) goes here.
        if (FTableDataList.size() == Before) FreeTableData(First);
    }
}

void TQVNDatabaseData::FreeTablesAndLeaveOpenDatabaseList() noexcept {
    // Each table is out of the list before it is destroyed, and the rest
    // stay listed while it goes.
    while (!FTableDataList.empty()) {
        std::unique_ptr<TQVNTableData> first = std::move(FTableDataList.front());
        FTableDataList.erase(FTableDataList.begin());
        first.reset();
    }
    // Set before the removal and never cleared here, so a second teardown does not look for this
    // object in the list again.
    if (FLeftOpenDatabaseList) return;
    FLeftOpenDatabaseList = true;
    if (TQVNOpenDatabaseList* list = QVNOpenDatabaseList()) list->Remove(this);
}

void TQVNDatabaseData::ConnectSession(TQVNBaseSession& Session) {
    TDatabaseGuard guard(FCSect);
    // The list keeps a plain pointer and owns nothing, so a session has to be disconnected before
    // it is destroyed.
    FSessionList.push_back(&Session);
    Session.FSessionID = 0;
}

void TQVNDatabaseData::DisconnectSession(TQVNBaseSession& Session) {
    TDatabaseGuard guard(FCSect);
    const auto it = std::find(FSessionList.begin(), FSessionList.end(), &Session);
    if (it != FSessionList.end()) FSessionList.erase(it);
}

// Owner must be the very pointer that holds this object, since the reset destroys it. No member
// may be used after that, and a guard on FCSect held across the reset would unlock a destroyed
// mutex.
bool TQVNDatabaseData::FreeIfNoSessionsConnected(std::unique_ptr<TQVNDatabaseData>& Owner) {
    if (Owner.get() != this)
        throw std::invalid_argument("FreeIfNoSessionsConnected: the owner does not hold this database object");
    if (!FSessionList.empty()) return false;
    Free();
    Owner.reset();
    return true;
}

void TQVNDatabaseData::GetTablesList(TQVNStringList& List) {
    TDatabaseGuard guard(FCSect);
    for (const auto& tableData : FTableDataList) List.push_back(tableData->TableName());
}

TQVNTableData* TQVNDatabaseData::FindTableData(TQVNCursor& Cursor) {
    TDatabaseGuard guard(FCSect);
    for (const auto& tableData : FTableDataList)
        if (SameUpperCaseAnsiText(tableData->TableName(), Cursor.FTableName)) return tableData.get();
    return nullptr;
}

// One lock spans the search and the creation, so two threads cannot both miss the table and create
// it twice. FindTableData locks again on the same thread, which the recursive mutex allows.
TQVNTableData* TQVNDatabaseData::FindOrCreateTableData(TQVNCursor& Cursor) {
    TDatabaseGuard guard(FCSect);
    if (TQVNTableData* found = FindTableData(Cursor)) return found;
    return CreateTableData(Cursor);
}

void TQVNDatabaseData::Commit(int32_t SessionID, bool) {
    TDatabaseGuard guard(FCSect);
    if (FPageManager) FPageManager->ApplyChanges(SessionID);
}

// Page changes are cancelled before the tables roll back, so a table that reads pages in its own
// Rollback finds them already cancelled. Without a page manager only the tables take part.
void TQVNDatabaseData::Rollback(int32_t SessionID) {
    TDatabaseGuard guard(FCSect);
    if (FPageManager) FPageManager->CancelChanges(SessionID);
    for (const auto& tableData : FTableDataList) tableData->Rollback(SessionID);
}

bool TQVNDatabaseData::TableExists(const std::string& TableName) {
    TDatabaseGuard guard(FCSect);
    TQVNStringList names;
    GetTablesList(names);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return QVNCompareAnsiNames(name, TableName) == 0; });
}

// Takes ownership. The returned pointer survives later growth of the list, which moves the owning
// pointers and not the tables, and ends with FreeTableData or teardown.
TQVNTableData* TQVNDatabaseData::AddTableData(std::unique_ptr<TQVNTableData> TableData) {
    if (!TableData || TableData->DatabaseData() != this)
        throw std::invalid_argument("AddTableData: the table object does not belong to this database object");
    TDatabaseGuard guard(FCSect);
    FTableDataList.push_back(std::move(TableData));
    return FTableDataList.back().get();
}

void TQVNDatabaseData::FreeTableData(TQVNTableData* TableData) {
    TDatabaseGuard guard(FCSect);
    // Compares addresses only and never looks into TableData, so an unlisted pointer ends in the
    // exception below.
    const auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                                 [TableData](const auto& Listed) { return Listed.get() == TableData; });
    if (it == FTableDataList.end())
        throw std::invalid_argument("FreeTableData: the table object is not one of this database object's");
    std::unique_ptr<TQVNTableData> Freed = std::move(*it);
    FTableDataList.erase(it);
    Freed.reset();
}
