#pragma once
// A memory table standing in for a table other processes share: it answers
// the cursor's lock requests, records each, and refuses the table lock types
// and record locks a test names, as another process holding them would.
#include <set>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/storage/QVNMemoryEngine.h"

namespace comptest {

class SharedMemoryTable : public TQVNMemoryTableData, public TQVNMultiUserTable {
public:
    SharedMemoryTable(TQVNDatabaseData* database, std::vector<std::string>& log)
        : TQVNMemoryTableData(database, 1000), FLog(log) {}

    bool LockTable(int32_t, TQVNLockType lockType, int32_t tryCount, int32_t delay, bool) override {
        FLog.push_back("lock " + Name(lockType) + " " + std::to_string(tryCount) + "x" + std::to_string(delay));
        return !refusedTableLocks.count(lockType);
    }
    bool UnlockTable(int32_t, TQVNLockType lockType, bool ignoreIfNoLock) override {
        FLog.push_back("unlock " + Name(lockType) + (ignoreIfNoLock ? " ignore" : ""));
        return true;
    }
    bool LockRecord(int32_t, const TQVNPageItemID& id, int32_t tryCount, int32_t delay) override {
        FLog.push_back("lock record " + std::to_string(id.PageNo) + " " + std::to_string(tryCount) + "x" +
                       std::to_string(delay));
        return !refuseRecords;
    }
    void UnlockRecord(int32_t, const TQVNPageItemID& id) override {
        FLog.push_back("unlock record " + std::to_string(id.PageNo));
    }
    bool IsRecordLocked(int32_t, const TQVNPageItemID& id) override { return id.PageNo == lockedRecord; }
    void LoadMostUpdated(int32_t) override { FLog.push_back("load most updated"); }
    void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t*) override {}
    void FreeIfNoCursorsConnected() override {}

    std::set<TQVNLockType> refusedTableLocks;
    bool refuseRecords = false;
    int32_t lockedRecord = -1;

private:
    static std::string Name(TQVNLockType t) {
        static const char* names[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
        return names[t];
    }
    std::vector<std::string>& FLog;
};

class SharedMemoryDatabase : public TQVNMemoryDatabaseData {
public:
    TQVNTableData* CreateTableData(TQVNCursor& cursor) override {
        // A table named here is a plain memory table no other process shares.
        if (plainTables.count(cursor.FTableName)) return TQVNMemoryDatabaseData::CreateTableData(cursor);
        auto table = std::make_unique<SharedMemoryTable>(this, log);
        table->SetTableName(cursor.FTableName);
        return AddTableData(std::move(table));
    }
    std::vector<std::string> log;
    std::set<std::string> plainTables;
};

// The shared kind takes the memory database's place in the registry.
inline SharedMemoryDatabase* InstallSharedMemoryDatabase() {
    TQVNOpenDatabaseRegistry& registry = *OpenDatabaseList();
    for (int32_t i = 0; i < registry.Count(); ++i)
        if (registry.Entry(i)->DatabaseName() == "MEMORY") {
            registry.Extract(registry.Entry(i))->Free();
            break;
        }
    auto shared = std::make_unique<SharedMemoryDatabase>();
    SharedMemoryDatabase* database = shared.get();
    registry.Add(std::move(shared));
    return database;
}

}  // namespace comptest
