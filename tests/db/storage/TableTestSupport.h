#pragma once
// A small table kind for the storage tests: records in a vector of slots with
// delete flags, the physical order and the bitmap record number being the
// slot, and index positions numbered in a base each test index chooses.
// Record buffers have the memory layout of one Integer field: a null-bitmap
// byte, then the value. And a database kind over such tables.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/QVNPage.h"

namespace tabletest {

using Bytes = std::vector<uint8_t>;

inline constexpr int32_t kTestRecordBufferSize = 1 + 4;

inline Bytes RecordOf(int32_t value) {
    Bytes record(kTestRecordBufferSize, 0);
    std::memcpy(record.data() + 1, &value, sizeof value);
    return record;
}

inline int32_t ValueOf(const uint8_t* record) {
    int32_t value;
    std::memcpy(&value, record + 1, sizeof value);
    return value;
}

// The record id of slot n is (n, 0).
class TestRecordManager : public TQVNBaseRecordManager {
public:
    struct Slot {
        Bytes bytes;
        bool deleted = false;
    };

    // How the store treats a call a test wants to fail.
    enum class Refusal { None, AnswerFalse, Raise };

    explicit TestRecordManager(int32_t recordBufferSize) { FRecordBufferSize = recordBufferSize; }

    void Empty(int32_t) override {
        slots.clear();
        FRecordCount = 0;
        AdvanceTableState();
    }
    bool AddRecord(int32_t, const uint8_t* recordBuffer, TQVNPageItemID& recordID) override {
        if (!Accepts(refuseAdd)) return false;
        slots.push_back({Bytes(recordBuffer, recordBuffer + FRecordBufferSize), false});
        recordID = IDOfSlot(static_cast<int64_t>(slots.size()) - 1);
        ++FRecordCount;
        AdvanceTableState();
        return true;
    }
    bool UpdateRecord(int32_t, const uint8_t* recordBuffer, const TQVNPageItemID& recordID) override {
        if (!Accepts(refuseUpdate)) return false;
        Slot* slot = Live(recordID);
        if (!slot) return false;
        slot->bytes.assign(recordBuffer, recordBuffer + FRecordBufferSize);
        AdvanceTableState();
        return true;
    }
    bool DeleteRecord(int32_t, TQVNPageItemID& recordID) override {
        if (!Accepts(refuseDelete)) return false;
        Slot* slot = Live(recordID);
        if (!slot) return false;
        slot->deleted = true;
        --FRecordCount;
        AdvanceTableState();
        return true;
    }
    void GetRecordBuffer(int32_t, TQVNNavigationInfo& info) override {
        ++reads[info.GetRecordMode];
        const bool atEnd = info.FirstPosition || info.LastPosition;
        int64_t slot = -1;
        switch (info.GetRecordMode) {
            case grmCurrent:
                if (!atEnd && Live(info.RecordID)) slot = info.RecordID.PageNo;
                break;
            case grmNext:
                if (!info.LastPosition) slot = NextLive(info.FirstPosition ? 0 : int64_t{info.RecordID.PageNo} + 1, 1);
                break;
            case grmPrior:
                if (!info.FirstPosition)
                    slot = NextLive(info.LastPosition ? static_cast<int64_t>(slots.size()) - 1
                                                      : int64_t{info.RecordID.PageNo} - 1,
                                    -1);
                break;
        }
        if (slot < 0) {
            info.GetRecordResult = info.GetRecordMode == grmCurrent ? grrError
                                   : info.GetRecordMode == grmNext  ? grrEOF
                                                                    : grrBOF;
            return;
        }
        info.RecordID = IDOfSlot(slot);
        info.FirstPosition = info.LastPosition = false;
        info.GetRecordResult = grrOK;
        const Bytes& bytes = slots[static_cast<size_t>(slot)].bytes;
        if (info.RecordBuffer) std::memcpy(info.RecordBuffer, bytes.data(), bytes.size());
    }
    int CompareRecordID(const TQVNPageItemID& recordID1, const TQVNPageItemID& recordID2) override {
        return recordID1.PageNo < recordID2.PageNo ? -1 : recordID1.PageNo > recordID2.PageNo ? 1 : 0;
    }
    int64_t GetApproximateRecNo(int32_t, const TQVNPageItemID& recordID) override { return recordID.PageNo; }

    // Puts the change counter where a test needs it, as a kind that loads it
    // from its medium does.
    void SetTableState(int32_t value) { FTableState = value; }

    static TQVNPageItemID IDOfSlot(int64_t slot) { return TQVNPageItemID{static_cast<int32_t>(slot), 0}; }

    std::vector<Slot> slots;
    Refusal refuseAdd = Refusal::None;
    Refusal refuseUpdate = Refusal::None;
    Refusal refuseDelete = Refusal::None;
    // Reads and steps asked of the store, by mode: a scan of the table
    // steps, an index scan reads records by id.
    std::map<TQVNGetRecordMode, int> reads;

private:
    static bool Accepts(Refusal refusal) {
        if (refusal == Refusal::Raise) throw std::runtime_error("the store failed");
        return refusal == Refusal::None;
    }
    Slot* Live(const TQVNPageItemID& recordID) {
        if (recordID.PageNo < 0 || recordID.PageNo >= static_cast<int64_t>(slots.size())) return nullptr;
        Slot& slot = slots[static_cast<size_t>(recordID.PageNo)];
        return slot.deleted ? nullptr : &slot;
    }
    int64_t NextLive(int64_t from, int step) const {
        for (int64_t i = from; i >= 0 && i < static_cast<int64_t>(slots.size()); i += step)
            if (!slots[static_cast<size_t>(i)].deleted) return i;
        return -1;
    }
};

// With or without a database object. Index positions of index id i number in
// base maxEntriesPerPage[i] + 1; an index without an entry there numbers as
// its opened index says. With a log, its rollbacks and its destruction are
// written to it.
class TestTableData : public TQVNTableData {
public:
    explicit TestTableData(TQVNDatabaseData* databaseData = nullptr) : TQVNTableData(databaseData) {
        MakeRecordManager();
    }
    ~TestTableData() override {
        if (log) log->push_back("free " + FTableName + (StillListed() ? " (listed)" : ""));
    }

    void Rollback(int32_t sessionID) override {
        if (log) log->push_back("rollback " + FTableName + " " + std::to_string(sessionID));
        TQVNTableData::Rollback(sessionID);
    }

    void CreateRecordManager() override { MakeRecordManager(); }
    void CreateTable(TQVNCursor&, TQVNFieldDefs& fieldDefs, TQVNIndexDefs& indexDefs,
                     TQVNConstraintDefs& constraintDefs) override {
        SetFieldDefs(fieldDefs);
        FRecordManager =
            std::make_unique<TestRecordManager>(FFieldManager->FieldDefs().GetMemoryRecordBufferSize());
        SetIndexDefs(indexDefs);
        SetConstraintDefs(constraintDefs);
    }
    // The test kind keeps no BLOBs.
    void WriteBLOBFieldToRecordBuffer(TQVNCursor&, int32_t, TQVNStream&) override { NoBlobs(); }
    std::unique_ptr<TQVNStream> InternalCreateBlobStream(TQVNCursor&, bool, int32_t, TQVNBLOBOpenMode) override {
        NoBlobs();
    }
    void GetDirectBlobData(TQVNCursor&, int32_t, uint8_t*, TQVNPartialTemporaryBLOBDescriptor&, uint8_t*&) override {
        NoBlobs();
    }
    void SetDirectBlobData(TQVNCursor&, int32_t, uint8_t*, TQVNPartialTemporaryBLOBDescriptor&, uint8_t*&) override {
        NoBlobs();
    }
    void FreeDirectBlobData(TQVNCursor&, int32_t, uint8_t*, TQVNPartialTemporaryBLOBDescriptor&, uint8_t*&) override {
        NoBlobs();
    }
    bool InsertRecord(TQVNCursor& cursor) override { return PerformInsertRecord(cursor, kNoRecordsCode, kNoBufferCode); }
    bool DeleteRecord(TQVNCursor& cursor) override { return PerformDeleteRecord(cursor, kNoRecordsCode, kNoBufferCode); }
    bool UpdateRecord(TQVNCursor& cursor) override { return PerformUpdateRecord(cursor, kNoRecordsCode, kNoBufferCode); }
    // Record numbers count live slots in physical order.
    void InternalSetRecNo(TQVNCursor& cursor, int64_t recNo) override {
        const auto& slots = Records().slots;
        int64_t seen = 0;
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].deleted && ++seen == recNo) {
                cursor.CurrentRecordID = TestRecordManager::IDOfSlot(static_cast<int64_t>(i));
                return;
            }
    }
    int64_t InternalGetRecNo(TQVNCursor& cursor) override {
        const auto& slots = Records().slots;
        int64_t seen = 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].deleted) continue;
            ++seen;
            if (static_cast<int32_t>(i) == cursor.CurrentRecordID.PageNo) return seen;
        }
        return -1;
    }
    int64_t InternalGetRecordCount(TQVNCursor&) override { return Records().RecordCount(); }
    int64_t GetBitmapSize(int32_t) override { return static_cast<int64_t>(Records().slots.size()); }
    int64_t GetBitmapRecNoByRecordID(const TQVNPageItemID& recordID) override { return recordID.PageNo; }
    TQVNPageItemID GetRecordIDByBitmapRecNo(int64_t bitmapRecNo) override {
        return TestRecordManager::IDOfSlot(bitmapRecNo);
    }

    TestRecordManager& Records() { return static_cast<TestRecordManager&>(*FRecordManager); }
    void DropRecordManager() { FRecordManager.reset(); }
    // Records of the field manager's layout instead of the one Integer field.
    void UseFieldManager(std::unique_ptr<TQVNBaseFieldManager> fieldManager) {
        FFieldManager = std::move(fieldManager);
        FRecordManager =
            std::make_unique<TestRecordManager>(FFieldManager->FieldDefs().GetMemoryRecordBufferSize());
    }
    void UsePages(TQVNPageManager* pages) { FPageManager = pages; }
    void UseIndexManager(std::unique_ptr<TQVNBaseIndexManager> indexManager) {
        FIndexManager = std::move(indexManager);
    }

    static constexpr int32_t kNoRecordsCode = 99001;
    static constexpr int32_t kNoBufferCode = 99002;

    std::map<int32_t, int32_t> maxEntriesPerPage;
    std::vector<std::string>* log = nullptr;

protected:
    int32_t GetIndexMaxEntriesPerPage(int32_t indexID) override {
        const auto it = maxEntriesPerPage.find(indexID);
        if (it == maxEntriesPerPage.end()) return TQVNTableData::GetIndexMaxEntriesPerPage(indexID);
        return it->second;
    }

private:
    [[noreturn]] static void NoBlobs() { throw std::logic_error("the test table kind keeps no BLOBs"); }
    void MakeRecordManager() { FRecordManager = std::make_unique<TestRecordManager>(kTestRecordBufferSize); }
    bool StillListed() const {
        if (!FDatabaseData) return false;
        for (const auto& tableData : FDatabaseData->TableDataList())
            if (tableData.get() == this) return true;
        return false;
    }
};

// A database kind whose tables are test tables, counted as they are created
// and sharing the database's log; with pages, a page cache of its own. The
// tables its medium would list beside the open ones are storedTables.
class TestDatabaseData : public TQVNDatabaseData {
public:
    explicit TestDatabaseData(std::unique_ptr<TQVNPageManager> pages = nullptr) : FOwnedPages(std::move(pages)) {
        FPageManager = FOwnedPages.get();
    }

    void GetTablesList(TQVNStringList& list) override {
        TQVNDatabaseData::GetTablesList(list);
        list.insert(list.end(), storedTables.begin(), storedTables.end());
    }
    TQVNTableData* CreateTableData(TQVNCursor& cursor) override {
        ++created;
        auto tableData = std::make_unique<TestTableData>(this);
        tableData->SetTableName(cursor.FTableName);
        tableData->log = log;
        return AddTableData(std::move(tableData));
    }
    int32_t GetNewObjectId() override {
        std::lock_guard<std::recursive_mutex> guard(FCSect);
        return ++FLastObjectID;
    }

    TestTableData& Table(size_t i) { return static_cast<TestTableData&>(*TableDataList().at(i)); }

    int created = 0;
    std::vector<std::string>* log = nullptr;
    TQVNStringList storedTables;

private:
    std::unique_ptr<TQVNPageManager> FOwnedPages;
    int32_t FLastObjectID = 0;
};

// The table kinds the shared scenario tests run over; each kind's table
// comes with its record manager created.
struct TableKind {
    std::string name;
    std::function<std::unique_ptr<TQVNTableData>()> make;
};

inline void PrintTo(const TableKind& kind, std::ostream* os) { *os << kind.name; }

// Creates the table with one Integer field V and no index or constraint,
// through the kind's CreateTable.
inline void CreateTableOfOneInteger(TQVNTableData& table) {
    TQVNFieldDefs fields;
    TQVNFieldDef* v = fields.AddCreated();
    v->Name = "V";
    v->SetFieldDefDataType(aftInteger, 0);
    TQVNIndexDefs noIndexes;
    TQVNConstraintDefs noConstraints;
    TQVNCursor creator;
    creator.FTableName = table.TableName();
    table.CreateTable(creator, fields, noIndexes, noConstraints);
}

// A memory table of one Integer field, outside any database object's list;
// a database object of the process numbers its definitions and lends it
// its lock.
inline std::unique_ptr<TQVNTableData> MemoryTableOfOneInteger() {
    static TQVNMemoryDatabaseData numbering;
    auto table = std::make_unique<TQVNMemoryTableData>(&numbering, 1000);
    TQVNFieldDefs fields;
    TQVNFieldDef* v = fields.AddCreated();
    v->Name = "V";
    v->SetFieldDefDataType(aftInteger, 0);
    table->SetFieldDefs(fields);
    table->CreateRecordManager();
    return table;
}

// A database file of its own, open in single-user mode while a disk table
// of the kinds' runs lives on it.
struct DiskKindFile {
    DiskKindFile() {
        database.SetDatabaseName(folder.File("kind.qvn"));
        database.CreateDatabase();
        session.FSessionID = 0;
        database.ConnectSession(session);
    }
    ~DiskKindFile() {
        try {
            database.DisconnectSession(session);
        } catch (...) {
        }
    }
    storagetest::TempFolder folder;
    TQVNDiskDatabaseData database;
    TQVNBaseSession session;
};

// A disk table that keeps its file open; its pages go before the file.
class DiskKindTable : public TQVNDiskTableData {
public:
    explicit DiskKindTable(std::unique_ptr<DiskKindFile> file)
        : TQVNDiskTableData(&file->database), FFile(std::move(file)) {}
    ~DiskKindTable() override {
        FIndexManager.reset();
        FRecordManager.reset();
        FFieldManager.reset();
    }

private:
    std::unique_ptr<DiskKindFile> FFile;
};

// A disk table of one Integer field on a file of its own, outside any
// database object's list, with an empty record-page index.
inline std::unique_ptr<TQVNTableData> DiskTableOfOneInteger() {
    auto file = std::make_unique<DiskKindFile>();
    TQVNDiskPageManager* pages = file->database.DiskPageManager();
    auto table = std::make_unique<DiskKindTable>(std::move(file));
    TQVNFieldDefs fields;
    TQVNFieldDef* v = fields.AddCreated();
    v->Name = "V";
    v->SetFieldDefDataType(aftInteger, 0);
    table->SetFieldDefs(fields);
    table->CreateRecordManager();
    table->DiskRecords()->CreateRecordPageIndex();
    pages->ApplyChanges(-2);
    return table;
}

inline std::vector<TableKind> TableKinds() {
    return {{"Test", [] { return std::unique_ptr<TQVNTableData>(std::make_unique<TestTableData>()); }},
            {"Memory", MemoryTableOfOneInteger},
            {"Disk", DiskTableOfOneInteger}};
}

}  // namespace tabletest
