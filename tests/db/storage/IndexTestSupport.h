#pragma once
// A small index kind for the storage tests, over test tables: the entries of
// an index are an ordered multimap from a record's Integer value to its id,
// kept in a store by root page number as a B-tree keeps its pages, so they
// outlive the index objects the manager opens and frees. The store counts
// the calls of the slots and can make building, rebuilding and inserting
// misbehave. And an index manager that makes such indexes; and B-tree
// record indexes that raise on a chosen change.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBTreeRecordIndex.h"
#include "db/storage/QVNBaseEngine.h"

namespace indextest {

using Entries = std::multimap<int32_t, TQVNPageItemID>;

inline bool SameID(const TQVNPageItemID& a, const TQVNPageItemID& b) {
    return a.PageNo == b.PageNo && a.ItemNo == b.ItemNo;
}

struct IndexStore {
    std::map<int32_t, Entries> roots;
    int32_t nextRoot = 1;
    std::map<std::string, int> calls;
    // Run at the start of a build or a rebuild of a temporary index.
    std::function<void()> onBuild;
    std::function<void()> onRebuild;
    // Every insert moves the index to a new root, as a split of the root does.
    bool moveRootOnInsert = false;
    // Run before an entry changes ("InsertRecord", "DeleteRecord", "UpdateRecord
    // before", "UpdateRecord after") with the index's root; may raise.
    std::function<void(const std::string&, int32_t)> onChange;

    int Calls(const std::string& slot) const {
        const auto it = calls.find(slot);
        return it == calls.end() ? 0 : it->second;
    }
};

class TestIndex : public TQVNIndex {
public:
    TestIndex(TQVNBaseIndexManager* manager, IndexStore& store, tabletest::TestTableData& table)
        : TQVNIndex(manager), FStore(store), FTable(table) {}

    void CreateIndex(TQVNCursor& cursor, TQVNIndexDef& indexDef) override {
        Count("CreateIndex");
        if (FStore.onBuild) FStore.onBuild();
        indexDef.RootPageNo = FStore.nextRoot++;
        TQVNIndex::CreateIndex(cursor, indexDef);
        Fill();
    }
    void DropIndex(int32_t) override {
        Count("DropIndex");
        FStore.roots.erase(FIndexDef->RootPageNo);
    }
    void EmptyIndex(int32_t) override {
        Count("EmptyIndex");
        Mine().clear();
    }
    void OpenIndex(const TQVNIndexDef& indexDef) override {
        Count("OpenIndex");
        TQVNIndex::OpenIndex(indexDef);
    }
    void RebuildTemporaryIndex(TQVNCursor&) override {
        Count("RebuildTemporaryIndex");
        if (FStore.onRebuild) FStore.onRebuild();
        Fill();
    }
    // Key order, equal keys in the order they came.
    void GetRecordBuffer(int32_t, TQVNNavigationInfo& info, TQVNIndexPositionCache*, int32_t) override {
        Count("GetRecordBuffer");
        Entries& entries = Mine();
        if (info.GetRecordMode == grmNext && info.FirstPosition) return Deliver(info, entries.begin());
        if (info.GetRecordMode == grmPrior && info.LastPosition) return Before(info, entries.end());
        auto it = entries.begin();
        while (it != entries.end() && !SameID(it->second, info.RecordID)) ++it;
        if (it == entries.end()) return Fail(info);
        if (info.GetRecordMode == grmNext) return Deliver(info, std::next(it));
        if (info.GetRecordMode == grmPrior) return Before(info, it);
        Deliver(info, it);
    }
    // From the key left in the buffer: the first entry at or after it
    // (current), after it (next) or before it (prior).
    void GetClosestRecordBuffer(int32_t, TQVNNavigationInfo& info, TQVNIndexPositionCache*, int32_t) override {
        Count("GetClosestRecordBuffer");
        Entries& entries = Mine();
        const int32_t key = tabletest::ValueOf(info.RecordBuffer);
        if (info.GetRecordMode == grmPrior) return Before(info, entries.lower_bound(key));
        Deliver(info, info.GetRecordMode == grmNext ? entries.upper_bound(key) : entries.lower_bound(key));
    }
    std::unique_ptr<TQVNKeyPath> CreateIndexPosition() override { return std::make_unique<TQVNKeyPath>(); }
    void FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& position) override { position.reset(); }
    bool GetIndexPosition(int32_t, const TQVNPageItemID&, const uint8_t*, TQVNKeyPath&) override { Unused(); }
    int CompareRecordPositionsInIndex(const TQVNKeyPath&, const TQVNKeyPath&) override { Unused(); }
    int64_t GetRecNoByRecordID(int32_t, const TQVNPageItemID&, const uint8_t*) override { Unused(); }
    TQVNPageItemID GetRecordIDByRecNo(int32_t, int64_t) override { Unused(); }
    void ApplyDistinctToRecordBitmap(int32_t, TQVNRecordBitmap&, int32_t) override { Unused(); }
    std::unique_ptr<TQVNIndexSearchInfo> CreateSearchInfo() override {
        return std::make_unique<TQVNIndexSearchInfo>();
    }
    void FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& searchInfo) override { searchInfo.reset(); }
    bool FindRecord(int32_t, bool, bool, const TQVNScanSearchCondition*, const TQVNScanSearchCondition*, uint8_t*,
                    TQVNPageItemID&, TQVNIndexSearchInfo&) override {
        Unused();
    }
    int CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2, int32_t) override {
        const int32_t a = tabletest::ValueOf(buffer1), b = tabletest::ValueOf(buffer2);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    // The lower key bounds the range lower; on equal keys a lower bound
    // (greater, greater or equal) comes first.
    int CompareConditions(const TQVNScanSearchCondition& condition1,
                          const TQVNScanSearchCondition& condition2) override {
        const int32_t a = tabletest::ValueOf(condition1.KeyRecordBuffer);
        const int32_t b = tabletest::ValueOf(condition2.KeyRecordBuffer);
        if (a != b) return a < b ? -1 : 1;
        const auto lowerBound = [](TQVNSearchCondition c) { return c == scGreater || c == scGreaterEqual; };
        return lowerBound(condition1.Condition) == lowerBound(condition2.Condition) ? 0
               : lowerBound(condition1.Condition)                                   ? -1
                                                                                    : 1;
    }
    // Exact: the entries whose key satisfies both conditions.
    int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQVNScanSearchCondition& condition1,
                                      const TQVNScanSearchCondition& condition2) override {
        Count("GetApproxRangeRecordCount");
        int64_t n = 0;
        for (const auto& entry : Mine())
            if (Satisfies(entry.first, condition1) && Satisfies(entry.first, condition2)) ++n;
        return n;
    }
    // A unique or primary index refuses a key it holds; the key is the
    // record's first Integer field.
    bool CanInsertRecord(int32_t, const uint8_t* recordBuffer) override {
        return !Refuses() || Mine().count(tabletest::ValueOf(recordBuffer)) == 0;
    }
    bool CanUpdateRecord(int32_t, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer) override {
        const int32_t key = tabletest::ValueOf(newRecordBuffer);
        return !Refuses() || key == tabletest::ValueOf(oldRecordBuffer) || Mine().count(key) == 0;
    }
    void InsertRecord(TQVNCursor& cursor) override {
        Count("InsertRecord");
        Changing("InsertRecord");
        if (FStore.moveRootOnInsert) {
            const int32_t newRoot = FStore.nextRoot++;
            FStore.roots[newRoot] = std::move(Mine());
            FStore.roots.erase(FIndexDef->RootPageNo);
            FIndexDef->RootPageNo = newRoot;
        }
        Mine().emplace(tabletest::ValueOf(cursor.FCurrentRecordBuffer), cursor.CurrentRecordID);
    }
    void DeleteRecord(TQVNCursor& cursor) override {
        Count("DeleteRecord");
        Changing("DeleteRecord");
        Remove(tabletest::ValueOf(cursor.FCurrentRecordBuffer), cursor.CurrentRecordID);
    }
    // The record as it was is in the edit buffer, the new values in the
    // current buffer; an unchanged key keeps its entry.
    void UpdateRecord(TQVNCursor& cursor, bool beforeNewRecordIsStored) override {
        const char* slot = beforeNewRecordIsStored ? "UpdateRecord before" : "UpdateRecord after";
        Count(slot);
        const int32_t oldKey = tabletest::ValueOf(cursor.FEditRecordBuffer);
        const int32_t newKey = tabletest::ValueOf(cursor.FCurrentRecordBuffer);
        if (oldKey == newKey) return;
        Changing(slot);
        if (beforeNewRecordIsStored)
            Remove(oldKey, cursor.CurrentRecordID);
        else
            Mine().emplace(newKey, cursor.CurrentRecordID);
    }
    int32_t GetMaxEntriesPerPage() override { return 4; }
    void GetRecordIDByIndexPosition(int32_t, const TQVNKeyPath&, TQVNPageItemID&) override { Unused(); }

private:
    static bool Satisfies(int32_t key, const TQVNScanSearchCondition& condition) {
        const int32_t bound = tabletest::ValueOf(condition.KeyRecordBuffer);
        switch (condition.Condition) {
            case scEqual: return key == bound;
            case scLower: return key < bound;
            case scGreater: return key > bound;
            case scLowerEqual: return key <= bound;
            case scGreaterEqual: return key >= bound;
            default: return true;
        }
    }
    bool Refuses() const { return FIndexDef->Unique || FIndexDef->Primary; }
    [[noreturn]] static void Unused() { throw std::logic_error("slot not used by the test index"); }
    void Count(const std::string& slot) { ++FStore.calls[slot]; }
    void Changing(const std::string& slot) {
        if (FStore.onChange) FStore.onChange(slot, FIndexDef->RootPageNo);
    }
    Entries& Mine() { return FStore.roots[FIndexDef->RootPageNo]; }
    void Fill() {
        Entries& entries = Mine();
        entries.clear();
        const auto& slots = FTable.Records().slots;
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].deleted)
                entries.emplace(tabletest::ValueOf(slots[i].bytes.data()),
                                tabletest::TestRecordManager::IDOfSlot(static_cast<int64_t>(i)));
    }
    void Remove(int32_t key, const TQVNPageItemID& recordID) {
        auto [first, last] = Mine().equal_range(key);
        for (auto it = first; it != last; ++it)
            if (SameID(it->second, recordID)) {
                Mine().erase(it);
                return;
            }
    }
    void Fail(TQVNNavigationInfo& info) { info.GetRecordResult = grrError; }
    void Before(TQVNNavigationInfo& info, Entries::iterator it) {
        if (it == Mine().begin()) {
            info.GetRecordResult = grrBOF;
            return;
        }
        Deliver(info, std::prev(it));
    }
    // The record of the entry, read from the store; past the end grrEOF.
    void Deliver(TQVNNavigationInfo& info, Entries::iterator it) {
        if (it == Mine().end()) {
            info.GetRecordResult = grrEOF;
            return;
        }
        info.RecordID = it->second;
        info.FirstPosition = info.LastPosition = false;
        info.GetRecordResult = grrOK;
        const auto& bytes = FTable.Records().slots.at(static_cast<size_t>(it->second.PageNo)).bytes;
        if (info.RecordBuffer) std::memcpy(info.RecordBuffer, bytes.data(), bytes.size());
    }

    IndexStore& FStore;
    tabletest::TestTableData& FTable;
};

// Temporary index names come from scriptedNames while it holds any.
class TestIndexManager : public TQVNBaseIndexManager {
public:
    TestIndexManager(tabletest::TestTableData& table, IndexStore& store)
        : TQVNBaseIndexManager(&table, table.PageManager()), FTable(table), FStore(store) {}

    using TQVNBaseIndexManager::BuildIndex;
    std::deque<std::string> scriptedNames;
    int namesAsked = 0;

protected:
    std::unique_ptr<TQVNIndex> CreateIndexObject() override {
        return std::make_unique<TestIndex>(this, FStore, FTable);
    }
    std::string NewTemporaryIndexName() override {
        ++namesAsked;
        if (scriptedNames.empty()) return TQVNBaseIndexManager::NewTemporaryIndexName();
        std::string name = std::move(scriptedNames.front());
        scriptedNames.pop_front();
        return name;
    }

private:
    tabletest::TestTableData& FTable;
    IndexStore& FStore;
};

// What makes the next change of a chosen index raise.
struct IndexFault {
    std::string slot;
    int32_t indexID = -1;
    bool fired = false;

    void Check(const std::string& changing, int32_t id) {
        if (fired || changing != slot || id != indexID) return;
        fired = true;
        throw EQVNException(77, "index refused");
    }
};

// A B-tree record index that raises as its fault says, before it changes
// anything.
class FaultyBTreeIndex : public TQVNBTreeRecordIndex {
public:
    FaultyBTreeIndex(TQVNBaseIndexManager* manager, IndexFault& fault)
        : TQVNBTreeRecordIndex(manager), FFault(fault) {}
    void InsertRecord(TQVNCursor& cursor) override {
        FFault.Check("InsertRecord", FIndexDef->ObjectID);
        TQVNBTreeRecordIndex::InsertRecord(cursor);
    }
    void DeleteRecord(TQVNCursor& cursor) override {
        FFault.Check("DeleteRecord", FIndexDef->ObjectID);
        TQVNBTreeRecordIndex::DeleteRecord(cursor);
    }
    void UpdateRecord(TQVNCursor& cursor, bool before) override {
        FFault.Check(before ? "UpdateRecord before" : "UpdateRecord after", FIndexDef->ObjectID);
        TQVNBTreeRecordIndex::UpdateRecord(cursor, before);
    }

private:
    IndexFault& FFault;
};

class FaultyBTreeIndexManager : public TQVNBaseIndexManager {
public:
    FaultyBTreeIndexManager(TQVNTableData& table, IndexFault& fault)
        : TQVNBaseIndexManager(&table, table.PageManager()), FFault(fault) {}

protected:
    std::unique_ptr<TQVNIndex> CreateIndexObject() override {
        return std::make_unique<FaultyBTreeIndex>(this, FFault);
    }

private:
    IndexFault& FFault;
};

}  // namespace indextest
