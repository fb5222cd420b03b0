// The B-tree record index over a test table with an Integer column K and a
// string column S, its pages in the header-less test pages or in a database
// file: building, navigation and its position cache, uniqueness, record
// numbers, range scans and estimates, DISTINCT, upkeep on record changes,
// one search per checked insert, and that no operation keeps a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BTreeTestSupport.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBTreeRecordIndex.h"
#include "db/storage/QVNDiskEngine.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "TableTestSupport.h"

using storagetest::NativeErrorOf;
using tabletest::Bytes;

namespace {

constexpr int32_t kSession = 0;
constexpr uint16_t kPageSize = 512;

// Test pages that count what the index asks of them.
class CountingPages : public btreetest::TestPages {
public:
    explicit CountingPages(uint16_t pageSize) : TestPages(pageSize) {}
    TQVNPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed) override {
        ++gets;
        lastType = PageType;
        lastSynchronizeAllowed = SynchronizeAllowed;
        return TestPages::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
    }
    void InternalAddPage(TQVNPage* p) override {
        ++adds;
        TestPages::InternalAddPage(p);
    }
    int gets = 0;
    int adds = 0;
    uint16_t lastType = 0;
    bool lastSynchronizeAllowed = false;
};

// Pages in use by anyone, in the shared list or the session's changes.
int PagesInUse(const TQVNPageManager& pages, int32_t session) {
    int inUse = 0;
    const TQVNSortedPageList& shared = pages.SharedPages();
    for (int32_t i = 0; i < shared.Count(); ++i) inUse += shared.Item(i)->UseCount() > 0;
    if (const TQVNSessionPageInfo* info = pages.FindSession(session))
        for (int32_t i = 0; i < info->DirtyPages->Count(); ++i) inUse += info->DirtyPages->Item(i)->UseCount() > 0;
    return inUse;
}

struct Entry {
    std::optional<int32_t> k;
    std::string s;
    int32_t slot;
};

// The test table, the index manager over it and a cursor of session 0.
class IndexedTable {
public:
    // Memory pages are CountingPages unless given.
    explicit IndexedTable(bool disk, uint16_t pageSize = kPageSize, std::unique_ptr<CountingPages> given = nullptr) {
        if (disk) {
            auto file = std::make_unique<TQVNDiskPageManager>();
            file->CreateAndOpenDatabase(folder.File("records.db"), {}, pageSize, 8);
            pages = std::move(file);
        } else {
            auto counting = given ? std::move(given) : std::make_unique<CountingPages>(pageSize);
            counting_ = counting.get();
            pages = std::move(counting);
        }
        table.SetTableName("T");
        table.UsePages(pages.get());
        auto fields = std::make_unique<TQVNBaseFieldManager>(&table);
        fields->EditFieldDefs([&](TQVNFieldDefs& defs) {
            TQVNFieldDef* k = defs.AddCreated();
            k->Name = "K";
            k->ObjectID = database.GetNewObjectId();
            k->SetFieldDefDataType(aftInteger, 0);
            TQVNFieldDef* s = defs.AddCreated();
            s->Name = "S";
            s->ObjectID = database.GetNewObjectId();
            s->SetFieldDefDataType(aftString, 20);
        });
        fields->RecalcFieldOffsets();
        table.UseFieldManager(std::move(fields));
        table.UseIndexManager(std::make_unique<TQVNBaseIndexManager>(&table, pages.get()));
        cursor = std::make_unique<harness::HarnessCursor>(table, session);
        cursor->FEditRecordBuffer = cursor->NewBuffer();
    }

    TQVNBaseIndexManager& Manager() { return *table.IndexManager(); }
    CountingPages* Counting() { return counting_; }
    const TQVNFieldDef& Field(int32_t no) { return *table.FieldManager()->FieldDefs().GetFieldDef(no); }

    Bytes Record(std::optional<int32_t> k, const std::string& s = "") {
        Bytes record(static_cast<size_t>(cursor->FRecordBufferSize), 0);
        if (k)
            std::memcpy(record.data() + Field(0).MemoryOffset, &*k, sizeof(int32_t));
        else
            SetBufferBit(true, 0, record.data());
        std::memcpy(record.data() + Field(1).MemoryOffset, s.data(), std::min<size_t>(s.size(), 20));
        return record;
    }
    std::optional<int32_t> KOf(const uint8_t* record) {
        if (GetBufferBit(0, record)) return std::nullopt;
        int32_t k;
        std::memcpy(&k, record + Field(0).MemoryOffset, sizeof k);
        return k;
    }
    std::string SOf(const uint8_t* record) {
        const char* p = reinterpret_cast<const char*>(record + Field(1).MemoryOffset);
        return std::string(p, strnlen(p, 20));
    }

    // An index over the columns ("K", "S", ...); maxIndexed cuts string keys.
    int32_t AddIndex(const TQVNStringList& columns, bool unique = false, int32_t maxIndexed = -1) {
        TQVNIndexDef def;
        def.Name = "I" + std::to_string(++indexes_);
        def.AssignByNames(columns, TQVNStringList(columns.size(), "ASC"), TQVNStringList(columns.size(), "CASE"));
        if (maxIndexed >= 0)
            for (int32_t i = 0; i < def.ColumnCount(); ++i) def.GetIndexColumn(i).MaxIndexedSize = maxIndexed;
        def.Unique = unique;
        return Manager().CreateIndex(*cursor, def);
    }
    // A unique index of one column in the given order and case handling
    // ("DESC", "NO_CASE").
    int32_t AddUniqueIndex(const std::string& column, const std::string& order, const std::string& caseHandling) {
        TQVNIndexDef def;
        def.Name = "I" + std::to_string(++indexes_);
        def.AssignByNames({column}, {order}, {caseHandling});
        def.Unique = true;
        return Manager().CreateIndex(*cursor, def);
    }
    TQVNBTreeRecordIndex& Index(int32_t id) { return dynamic_cast<TQVNBTreeRecordIndex&>(*Manager().OpenIndex(id)); }

    // Records stored and entered into every index, as a kind's insert does.
    TQVNPageItemID Store(std::optional<int32_t> k, const std::string& s = "") {
        const Bytes record = Record(k, s);
        TQVNPageItemID id;
        table.Records().AddRecord(kSession, record.data(), id);
        return id;
    }
    TQVNPageItemID Add(std::optional<int32_t> k, const std::string& s = "") {
        const TQVNPageItemID id = Store(k, s);
        std::memcpy(cursor->FCurrentRecordBuffer, Record(k, s).data(), static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->CurrentRecordID = id;
        Manager().InsertRecord(*cursor);
        return id;
    }
    void Remove(const TQVNPageItemID& id) {
        cursor->CurrentRecordID = id;
        Manager().DeleteRecord(*cursor);
        TQVNPageItemID gone = id;
        table.Records().DeleteRecord(kSession, gone);
    }
    // The edit buffer holds the record as it was, the current one the new
    // values.
    void Change(const TQVNPageItemID& id, std::optional<int32_t> k, const std::string& s) {
        ASSERT_EQ(table.GetRecordByID(kSession, id, grmCurrent, cursor->FEditRecordBuffer), grrOK);
        const Bytes record = Record(k, s);
        std::memcpy(cursor->FCurrentRecordBuffer, record.data(), record.size());
        cursor->CurrentRecordID = id;
        Manager().UpdateRecord(*cursor, true);
        ASSERT_TRUE(table.Records().UpdateRecord(kSession, record.data(), id));
        Manager().UpdateRecord(*cursor, false);
    }

    // Every record of the index in its order, read through the index.
    std::vector<Entry> Walk(int32_t indexID, bool forward = true) {
        TQVNIndex& index = Index(indexID);
        Bytes buffer(static_cast<size_t>(cursor->FRecordBufferSize), 0);
        TQVNNavigationInfo info;
        info.IndexID = indexID;
        info.RecordBuffer = buffer.data();
        info.FirstPosition = forward;
        info.LastPosition = !forward;
        info.GetRecordMode = forward ? grmNext : grmPrior;
        std::vector<Entry> entries;
        const size_t limit = table.Records().slots.size() + 1;
        for (;;) {
            index.GetRecordBuffer(kSession, info, nullptr, 0);
            if (info.GetRecordResult != grrOK || entries.size() > limit) break;
            entries.push_back({KOf(buffer.data()), SOf(buffer.data()), info.RecordID.PageNo});
        }
        // An empty index has no first or last record to stand on.
        EXPECT_EQ(info.GetRecordResult, entries.empty() ? grrError : forward ? grrEOF : grrBOF);
        if (!forward) std::reverse(entries.begin(), entries.end());
        return entries;
    }
    std::vector<int32_t> WalkSlots(int32_t indexID, bool forward = true) {
        std::vector<int32_t> slots;
        for (const Entry& e : Walk(indexID, forward)) slots.push_back(e.slot);
        return slots;
    }
    std::vector<int32_t> WalkKeys(int32_t indexID) {
        std::vector<int32_t> keys;
        for (const Entry& e : Walk(indexID)) keys.push_back(e.k.value_or(-999));
        return keys;
    }

    int InUse() { return PagesInUse(*pages, kSession); }

    storagetest::TempFolder folder;
    std::unique_ptr<TQVNPageManager> pages;
    tabletest::TestDatabaseData database;
    tabletest::TestTableData table{&database};
    harness::TestSession session{&database, kSession};
    harness::ScopedHarnessServices services;
    std::unique_ptr<harness::HarnessCursor> cursor;

private:
    CountingPages* counting_ = nullptr;
    int indexes_ = 0;
};

// A condition on the index's leading columns; the key record is its own.
class Condition {
public:
    Condition(IndexedTable& t, TQVNSearchCondition op, std::optional<int32_t> k, const std::string& s = "",
              int32_t keyFields = 1, bool partial = false)
        : record_(t.Record(k, s)), condition_(true) {
        condition_.Condition = op;
        condition_.KeyRecordBuffer = record_.data();
        condition_.KeyRecordBufferSize = static_cast<int32_t>(record_.size());
        condition_.KeyFieldCount = keyFields;
        condition_.PartialCompare = partial;
    }
    const TQVNScanSearchCondition* get() const { return &condition_; }
    const TQVNScanSearchCondition& operator*() const { return condition_; }

private:
    Bytes record_;
    TQVNScanSearchCondition condition_;
};

struct PagesParam {
    bool disk;
    std::string Name() const { return disk ? "Disk" : "Memory"; }
};

class RecordIndexTest : public ::testing::TestWithParam<PagesParam> {
protected:
    RecordIndexTest() : t(GetParam().disk) {}
    // No operation of a test may leave a page taken.
    void TearDown() override { EXPECT_EQ(t.InUse(), 0); }

    // Keys 0..count-1 stored in a scrambled order, so slots and keys differ.
    std::vector<TQVNPageItemID> AddScrambled(int32_t count) {
        std::vector<int32_t> keys(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) keys[static_cast<size_t>(i)] = (i * 37) % count;
        std::vector<TQVNPageItemID> byKey(static_cast<size_t>(count));
        for (int32_t k : keys) byKey[static_cast<size_t>(k)] = t.Add(k, "s" + std::to_string(k));
        return byKey;
    }
    // The scan's record keys, restarted and stepped until it fails.
    std::vector<int32_t> Scan(TQVNIndex& index, bool forward, const TQVNScanSearchCondition* start,
                              const TQVNScanSearchCondition* end) {
        auto info = index.CreateSearchInfo();
        std::vector<int32_t> keys;
        Bytes buffer = t.Record(0);
        TQVNPageItemID id;
        for (bool restart = true; keys.size() < 1000; restart = false) {
            if (!index.FindRecord(kSession, restart, forward, start, end, buffer.data(), id, *info)) break;
            EXPECT_EQ(t.table.GetRecordByID(kSession, id, grmCurrent, buffer.data()), grrOK);
            keys.push_back(t.KOf(buffer.data()).value_or(-999));
        }
        index.FreeSearchInfo(info);
        EXPECT_EQ(info, nullptr);
        return keys;
    }
    static std::vector<int32_t> Range(int32_t from, int32_t to) {
        std::vector<int32_t> keys;
        for (int32_t k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) keys.push_back(k);
        return keys;
    }

    IndexedTable t;
};

// ---- building ----

TEST_P(RecordIndexTest, BuildingOverStoredRecordsEqualsInsertingThemOneByOne) {
    for (int32_t i = 0; i < 120; ++i) t.Store((i * 53) % 40, "b");
    const int cursorsBefore = t.services.services.cursorsMade;
    Bytes callerBuffer(t.cursor->FCurrentRecordBuffer, t.cursor->FCurrentRecordBuffer + t.cursor->FRecordBufferSize);
    const int32_t built = t.AddIndex({"K"});
    EXPECT_EQ(t.services.services.cursorsMade, cursorsBefore + 1);
    EXPECT_TRUE(std::equal(callerBuffer.begin(), callerBuffer.end(), t.cursor->FCurrentRecordBuffer));
    EXPECT_TRUE(t.table.CursorList().size() == 1) << "the build's own cursor closes the table again";

    IndexedTable other(GetParam().disk);
    const int32_t inserted = other.AddIndex({"K"});
    for (int32_t i = 0; i < 120; ++i) other.Add((i * 53) % 40, "b");
    const auto builtSlots = t.WalkSlots(built);
    ASSERT_EQ(builtSlots.size(), 120u);
    EXPECT_EQ(builtSlots, other.WalkSlots(inserted));
    EXPECT_EQ(t.WalkSlots(built, false), builtSlots);
    EXPECT_NE(t.Manager().IndexDefs().GetIndexDef(0)->RootPageNo, -1);
    EXPECT_EQ(other.InUse(), 0);
}

TEST_P(RecordIndexTest, RebuildingATemporaryIndexReadsTheRecordsAgain) {
    for (int32_t k : {5, 3, 9}) t.Store(k);
    const int32_t id = t.AddIndex({"K"});
    t.Store(1);  // not entered: a temporary index is rebuilt instead
    t.Index(id).RebuildTemporaryIndex(*t.cursor);
    EXPECT_EQ(t.WalkKeys(id), (std::vector<int32_t>{1, 3, 5, 9}));
}

TEST_P(RecordIndexTest, PagesAreTakenAsIndexPagesWithSynchronisationAndGiveMaxEntries) {
    const int32_t id = t.AddIndex({"K"});
    t.Add(1);
    t.Walk(id);
    if (CountingPages* counting = t.Counting()) {
        EXPECT_EQ(counting->lastType, ptTableIndex);
        EXPECT_TRUE(counting->lastSynchronizeAllowed);
    }
    // K's short key: a null flag and four bytes.
    const int32_t dataSize = kPageSize - (GetParam().disk ? 40 : 0);
    EXPECT_EQ(t.Index(id).GetMaxEntriesPerPage(), dataSize / (5 + 4));
    EXPECT_EQ(t.Index(id).KeyRef()->ReferenceSize(), 6);
}

// ---- bottom-up build ----

// The tree's own check of key order, links and node keys.
void CheckTree(IndexedTable& t, TQVNBTreeRecordIndex& index) {
    TQVNBTreePage pager(t.pages.get(), index.KeyRef());
    TQVNBTreePageRef root = pager.TakeIndexPage(kSession, index.IndexDef()->RootPageNo);
    TQVNKeyPath path;
    root->CheckIntegrity(kSession, path);
}

// An index over the stored records, built temporary (bottom-up, from sorted
// entries) or not (one insert per record).
int32_t BuildIndexOver(IndexedTable& t, const TQVNStringList& columns, const TQVNStringList& ascDesc,
                       const TQVNStringList& caseList, int32_t maxIndexed, bool temporary) {
    static int built = 0;
    TQVNIndexDef def;
    def.Name = "B" + std::to_string(++built);
    def.AssignByNames(columns, ascDesc, caseList);
    if (maxIndexed >= 0)
        for (int32_t i = 0; i < def.ColumnCount(); ++i) def.GetIndexColumn(i).MaxIndexedSize = maxIndexed;
    def.Temporary = temporary;
    return t.Manager().CreateIndex(*t.cursor, def);
}

// The tree made from sorted entries holds the entries in the order inserts
// give them, for ties, NULLs, cut string keys, descending and
// case-insensitive columns, from an empty table to one of several levels;
// it passes the tree's own check, and it stays in step through later
// inserts and deletes.
TEST_P(RecordIndexTest, ABottomUpBuildOrdersAsInsertsDoAndKeepsWorking) {
    struct Case {
        const char* name;
        TQVNStringList columns, ascDesc, caseList;
        int32_t maxIndexed;
        int32_t records;
        // Texts that differ within their first bytes or end there, each a
        // beginning of others, double-byte ones among them: the sort's
        // leading bytes decide some pairs and must leave the rest alone.
        bool shortTexts = false;
    };
    const Case cases[] = {
        {"no records", {"K"}, {"ASC"}, {"CASE"}, -1, 0},
        {"one page", {"K"}, {"ASC"}, {"CASE"}, -1, 20},
        {"integer ties and NULLs over levels", {"K"}, {"ASC"}, {"CASE"}, -1, 3000},
        {"descending", {"K", "S"}, {"DESC", "ASC"}, {"CASE", "CASE"}, -1, 1500},
        {"case-insensitive text", {"S"}, {"ASC"}, {"NO_CASE"}, -1, 1500},
        {"text cut after four bytes", {"S", "K"}, {"DESC", "ASC"}, {"CASE", "CASE"}, 4, 1500},
        {"short texts", {"S"}, {"ASC"}, {"CASE"}, -1, 1500, true},
        {"short texts, case-insensitive, cut", {"S", "K"}, {"ASC", "DESC"}, {"NO_CASE", "CASE"}, 3, 1500, true},
        {"short texts descending", {"S"}, {"DESC"}, {"NO_CASE"}, -1, 1500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable t(GetParam().disk);
        std::vector<TQVNPageItemID> stored;
        const auto record = [&c](int32_t i) {
            std::optional<int32_t> k;
            if (i % 11 != 0) k = (i * 389) % 97;
            if (c.shortTexts) {
                const char* texts[] = {"", "a", "A", "ab", "aB", "abc", "b", "a_", "\x82\xa0", "a\x82\xa0",
                                       "\x82\xa0\x82\xa2", "abcdefgh", "abcdefghi", "abcdefgH", "z"};
                return std::make_pair(k, std::string(texts[(i * 7) % 15]));
            }
            const char* spellings[] = {"abcd", "ABCD", "Abcd"};
            return std::make_pair(k, std::string(spellings[i % 3]) + std::to_string((i * 7) % 13));
        };
        // Both indexes of one table, so that both see the same record ids,
        // and both temporary, so that both order cut texts alike: one grows
        // by inserts, the other is built over the stored records.
        const int32_t plainID = BuildIndexOver(t, c.columns, c.ascDesc, c.caseList, c.maxIndexed, true);
        for (int32_t i = 0; i < c.records; ++i) {
            const auto [k, s] = record(i);
            stored.push_back(t.Add(k, s));
        }
        const int32_t bulkID = BuildIndexOver(t, c.columns, c.ascDesc, c.caseList, c.maxIndexed, true);
        const auto same = [&] {
            const std::vector<Entry> walked = t.Walk(bulkID), expected = t.Walk(plainID);
            ASSERT_EQ(walked.size(), expected.size());
            for (size_t n = 0; n < walked.size(); ++n) {
                ASSERT_EQ(walked[n].k, expected[n].k) << n;
                ASSERT_EQ(walked[n].s, expected[n].s) << n;
                ASSERT_EQ(walked[n].slot, expected[n].slot) << n;
            }
            EXPECT_EQ(t.WalkSlots(bulkID, false), t.WalkSlots(bulkID));
            CheckTree(t, t.Index(bulkID));
        };
        same();
        EXPECT_EQ(t.InUse(), 0);
        // Full pages split on later inserts, and deletes merge them again.
        for (int32_t i = c.records; i < c.records + 400; ++i) {
            const auto [k, s] = record(i);
            t.Add(k, s);
        }
        for (size_t i = 0; i < stored.size(); i += 3) t.Remove(stored[i]);
        same();
        EXPECT_EQ(t.InUse(), 0);
    }
}

// ---- navigation ----

TEST_P(RecordIndexTest, WalksInKeyOrderBothWaysAcrossManyLeaves) {
    const auto byKey = AddScrambled(300);
    const int32_t id = t.AddIndex({"K"});
    const auto keys = t.WalkKeys(id);
    EXPECT_EQ(keys, Range(0, 299));
    EXPECT_EQ(t.WalkSlots(id, false), t.WalkSlots(id));
}

struct NavCase {
    const char* name;
    bool empty;
    TQVNGetRecordMode mode;
    bool first, last;
    int32_t fromKey;  // the record the cursor stands on, -1 for none
    TQVNGetRecordResult result;
    std::optional<int32_t> key;  // the record read
    bool firstAfter, lastAfter;
};

TEST_P(RecordIndexTest, NavigationAnswersAtTheEndsAndOffTheIndex) {
    const NavCase cases[] = {
        {"first of empty", true, grmNext, true, false, -1, grrError, {}, true, false},
        {"last of empty", true, grmPrior, false, true, -1, grrError, {}, false, true},
        {"first", false, grmNext, true, false, -1, grrOK, 0, false, false},
        {"last", false, grmPrior, false, true, -1, grrOK, 9, false, false},
        {"next of last", false, grmNext, false, false, 9, grrEOF, {}, false, true},
        {"prior of first", false, grmPrior, false, false, 0, grrBOF, {}, true, false},
        {"next of middle", false, grmNext, false, false, 4, grrOK, 5, false, false},
        {"prior of middle", false, grmPrior, false, false, 4, grrOK, 3, false, false},
        {"next past the end", false, grmNext, false, true, -1, grrEOF, {}, false, true},
        {"prior before the start", false, grmPrior, true, false, -1, grrBOF, {}, true, false},
        {"record not in the index", false, grmNext, false, false, 100, grrError, {}, false, false},
    };
    const int32_t emptyID = t.AddIndex({"K"});
    std::vector<TQVNPageItemID> byKey;
    for (int32_t k = 0; k < 10; ++k) byKey.push_back(t.Store(k));
    const TQVNPageItemID stray = t.Store(100);
    const int32_t fullID = t.AddIndex({"K"});
    // The stray record leaves the second index only.
    t.cursor->CurrentRecordID = stray;
    ASSERT_EQ(t.table.GetRecordByID(kSession, stray, grmCurrent, t.cursor->FCurrentRecordBuffer), grrOK);
    t.Index(fullID).DeleteRecord(*t.cursor);
    t.Index(emptyID).EmptyIndex(kSession);
    for (const NavCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = t.Record(c.fromKey);
        TQVNNavigationInfo info;
        info.IndexID = c.empty ? emptyID : fullID;
        info.GetRecordMode = c.mode;
        info.FirstPosition = c.first;
        info.LastPosition = c.last;
        info.RecordBuffer = buffer.data();
        info.RecordID = c.fromKey == 100 ? stray
                        : c.fromKey >= 0 ? byKey[static_cast<size_t>(c.fromKey)]
                                         : TQVNPageItemID{};
        t.Index(info.IndexID).GetRecordBuffer(kSession, info, nullptr, 0);
        EXPECT_EQ(info.GetRecordResult, c.result);
        EXPECT_EQ(info.FirstPosition, c.firstAfter);
        EXPECT_EQ(info.LastPosition, c.lastAfter);
        EXPECT_EQ(info.GetRecordMode, c.mode) << "the caller's mode comes back";
        if (c.key) {
            EXPECT_EQ(t.KOf(buffer.data()), c.key);
            EXPECT_EQ(info.RecordID.PageNo, byKey[static_cast<size_t>(*c.key)].PageNo);
        }
    }
    TQVNNavigationInfo current;
    current.GetRecordMode = grmCurrent;
    EXPECT_EQ(NativeErrorOf([&] { t.Index(fullID).GetRecordBuffer(kSession, current, nullptr, 0); }), 20053);
}

TEST_P(RecordIndexTest, ClosestRecordIsFoundFromTheKeyOfAVanishedRecord) {
    for (int32_t k : {10, 20, 30}) t.Store(k);
    const int32_t id = t.AddIndex({"K"});
    struct Case {
        int32_t key;
        TQVNGetRecordMode mode;
        TQVNGetRecordResult result;
        std::optional<int32_t> found;
    } cases[] = {{15, grmNext, grrOK, 20},  {15, grmPrior, grrOK, 10}, {20, grmNext, grrOK, 30},
                 {20, grmPrior, grrOK, 10}, {30, grmNext, grrEOF, {}}, {10, grmPrior, grrBOF, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + (c.mode == grmNext ? " next" : " prior"));
        Bytes buffer = t.Record(c.key);
        TQVNNavigationInfo info;
        info.IndexID = id;
        info.GetRecordMode = c.mode;
        info.RecordBuffer = buffer.data();
        info.RecordID = TQVNPageItemID{77, 0};
        t.Index(id).GetClosestRecordBuffer(kSession, info, nullptr, 0);
        EXPECT_EQ(info.GetRecordResult, c.result);
        if (c.found) {
            EXPECT_EQ(t.KOf(buffer.data()), c.found);
        }
        EXPECT_EQ(info.LastPosition, c.result == grrEOF);
        EXPECT_EQ(info.FirstPosition, c.result == grrBOF);
    }
}

TEST_P(RecordIndexTest, PositionCacheIsUsedOnlyWhenIndexRecordAndTableStateAllMatch) {
    const auto byKey = AddScrambled(40);
    const int32_t id = t.AddIndex({"K"});
    TQVNBTreeRecordIndex& index = t.Index(id);
    // The cache claims record 20 stands where record 5 does: stepping from
    // the cache reads 6, searching reads 21.
    TQVNKeyPath at5;
    ASSERT_TRUE(index.GetIndexPosition(kSession, byKey[5], t.Record(5, "s5").data(), at5));
    struct Case {
        const char* name;
        int32_t indexID;
        int32_t recordKey;
        int32_t tableState;
        int32_t expected;
    } cases[] = {{"all match", id, 20, 7, 6},
                 {"other index", id + 100, 20, 7, 21},
                 {"other record", id, 19, 7, 21},
                 {"other table state", id, 20, 8, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQVNIndexPositionCache cache;
        cache.IndexID = c.indexID;
        cache.RecordID = byKey[static_cast<size_t>(c.recordKey)];
        cache.TableState = c.tableState;
        cache.Position->Assign(at5);
        Bytes buffer = t.Record(20, "s20");
        TQVNNavigationInfo info;
        info.IndexID = id;
        info.GetRecordMode = grmNext;
        info.RecordID = byKey[20];
        info.RecordBuffer = buffer.data();
        index.GetRecordBuffer(kSession, info, &cache, 7);
        ASSERT_EQ(info.GetRecordResult, grrOK);
        EXPECT_EQ(t.KOf(buffer.data()), c.expected);
        // The cache now holds the record just read.
        TQVNKeyPath there;
        ASSERT_TRUE(index.GetIndexPosition(kSession, info.RecordID, buffer.data(), there));
        EXPECT_EQ(cache.IndexID, id);
        EXPECT_EQ(cache.TableState, 7);
        EXPECT_EQ(cache.RecordID.PageNo, info.RecordID.PageNo);
        EXPECT_EQ(index.CompareRecordPositionsInIndex(*cache.Position, there), 0);
    }
}

// ---- positions and record numbers ----

TEST_P(RecordIndexTest, RecordNumbersFollowTheKeyOrderAcrossLeaves) {
    const auto byKey = AddScrambled(250);
    const int32_t id = t.AddIndex({"K"});
    TQVNBTreeRecordIndex& index = t.Index(id);
    for (int32_t k = 0; k < 250; ++k) {
        const Bytes record = t.Record(k, "s" + std::to_string(k));
        ASSERT_EQ(index.GetRecNoByRecordID(kSession, byKey[static_cast<size_t>(k)], record.data()), k + 1);
        ASSERT_EQ(index.GetRecordIDByRecNo(kSession, k + 1).PageNo, byKey[static_cast<size_t>(k)].PageNo);
    }
    EXPECT_EQ(index.GetRecNoByRecordID(kSession, byKey[3], t.Record(4, "s4").data()), -1) << "key of another";
    EXPECT_EQ(index.GetRecNoByRecordID(kSession, TQVNPageItemID{999, 0}, t.Record(3, "s3").data()), -1);
}

TEST_P(RecordIndexTest, RecordNumbersOutsideOneToCountAreRefused) {
    const int32_t id = t.AddIndex({"K"});
    EXPECT_EQ(NativeErrorOf([&] { t.Index(id).GetRecordIDByRecNo(kSession, 1); }), 20074);
    const auto byKey = AddScrambled(100);
    struct Case {
        int64_t recNo;
        int32_t code;
        int32_t key;
    } cases[] = {{0, 20075, 0}, {-1, 20075, 0},  {INT64_MIN, 20075, 0}, {1, 0, 0},
                 {100, 0, 99},  {101, 20075, 0}, {INT64_MAX, 20075, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recNo);
        std::string message;
        TQVNPageItemID found;
        EXPECT_EQ(NativeErrorOf([&] { found = t.Index(id).GetRecordIDByRecNo(kSession, c.recNo); }, &message), c.code);
        if (c.code)
            EXPECT_NE(message.find("Cannot set RecNo greater than RecordCount"), std::string::npos) << message;
        else
            EXPECT_EQ(found.PageNo, byKey[static_cast<size_t>(c.key)].PageNo);
    }
}

TEST_P(RecordIndexTest, PositionsCompareInKeyOrderAndAnEmptyOneIsNone) {
    const auto byKey = AddScrambled(200);
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K"}));
    auto p1 = index.CreateIndexPosition(), p2 = index.CreateIndexPosition();
    EXPECT_EQ(NativeErrorOf([&] { index.CompareRecordPositionsInIndex(*p1, *p2); }), 10384);
    ASSERT_TRUE(index.GetIndexPosition(kSession, byKey[10], t.Record(10, "s10").data(), *p1));
    EXPECT_EQ(NativeErrorOf([&] { index.CompareRecordPositionsInIndex(*p1, *p2); }), 10385);
    ASSERT_TRUE(index.GetIndexPosition(kSession, byKey[150], t.Record(150, "s150").data(), *p2));
    EXPECT_LT(index.CompareRecordPositionsInIndex(*p1, *p2), 0);
    EXPECT_GT(index.CompareRecordPositionsInIndex(*p2, *p1), 0);
    EXPECT_EQ(index.CompareRecordPositionsInIndex(*p1, *p1), 0);
    EXPECT_FALSE(index.GetIndexPosition(kSession, byKey[10], t.Record(11, "s11").data(), *p2));
    index.FreeIndexPosition(p1);
    EXPECT_EQ(p1, nullptr);
}

TEST_P(RecordIndexTest, BitmapNumbersOfPositionsLeadBackToTheirRecords) {
    const auto byKey = AddScrambled(200);
    const int32_t id = t.AddIndex({"K"});
    TQVNBTreeRecordIndex& index = t.Index(id);
    for (int32_t k = 0; k < 200; k += 7) {
        TQVNKeyPath path, fromNumber;
        ASSERT_TRUE(index.GetIndexPosition(kSession, byKey[static_cast<size_t>(k)],
                                           t.Record(k, "s" + std::to_string(k)).data(), path));
        const int64_t bitNo = t.table.GetBitmapRecNoByIndexPosition(id, path);
        t.table.GetIndexPositionByBitmapRecNo(id, fromNumber, bitNo);
        TQVNPageItemID found;
        index.GetRecordIDByIndexPosition(kSession, fromNumber, found);
        EXPECT_EQ(found.PageNo, byKey[static_cast<size_t>(k)].PageNo) << k;
    }
    TQVNKeyPath empty;
    TQVNPageItemID found;
    EXPECT_EQ(NativeErrorOf([&] { index.GetRecordIDByIndexPosition(kSession, empty, found); }), 20068);
}

TEST_P(RecordIndexTest, PositionsThatDoNotFitTheTreeAreRefused) {
    AddScrambled(200);
    const int32_t id = t.AddIndex({"K"});
    TQVNBTreeRecordIndex& index = t.Index(id);
    TQVNKeyPath deepest;
    ASSERT_TRUE(index.GetIndexPosition(kSession, TQVNPageItemID{0, 0}, t.Record(0, "s0").data(), deepest));
    ASSERT_GE(deepest.Count, 2);
    const std::vector<std::function<void(TQVNKeyPath&)>> damage = {
        [](TQVNKeyPath& p) { p.Items[p.Count - 1].EntryNo = 10000; },
        [](TQVNKeyPath& p) { p.Items[0].EntryNo = -1; },
        [](TQVNKeyPath& p) { p.DeleteLastItem(); },
        [](TQVNKeyPath& p) { p.AddItem(-1, 0, 0); },
    };
    for (size_t i = 0; i < damage.size(); ++i) {
        TQVNKeyPath path;
        path.Assign(deepest);
        damage[i](path);
        TQVNPageItemID found;
        EXPECT_EQ(NativeErrorOf([&] { index.GetRecordIDByIndexPosition(kSession, path, found); }), 20068) << i;
    }
}

// ---- uniqueness ----

TEST_P(RecordIndexTest, UniqueIndexRefusesAnEqualKeyAndASecondNull) {
    t.Add(1);
    t.Add(std::nullopt);
    TQVNBTreeRecordIndex& unique = t.Index(t.AddIndex({"K"}, true));
    TQVNBTreeRecordIndex& plain = t.Index(t.AddIndex({"K"}, false));
    struct Case {
        std::optional<int32_t> key;
        bool uniqueAccepts;
    } cases[] = {{1, false}, {std::nullopt, false}, {2, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? std::to_string(*c.key) : "NULL");
        const Bytes record = t.Record(c.key);
        EXPECT_EQ(unique.CanInsertRecord(kSession, record.data()), c.uniqueAccepts);
        EXPECT_TRUE(plain.CanInsertRecord(kSession, record.data()));
    }
    // A record keeping its key may stay; moving onto another's may not.
    EXPECT_TRUE(unique.CanUpdateRecord(kSession, t.Record(1, "a").data(), t.Record(1, "b").data()));
    EXPECT_FALSE(unique.CanUpdateRecord(kSession, t.Record(5).data(), t.Record(1).data()));
    EXPECT_TRUE(unique.CanUpdateRecord(kSession, t.Record(5).data(), t.Record(6).data()));
}

TEST_P(RecordIndexTest, NonUniqueIndexKeepsEqualKeysInRecordIDOrder) {
    const int32_t id = t.AddIndex({"K"});
    std::vector<int32_t> slotsOfSeven;
    for (int32_t i = 0; i < 150; ++i) {
        const TQVNPageItemID rid = t.Add(i % 3 == 0 ? std::optional<int32_t>(7) : std::nullopt);
        if (i % 3 == 0) slotsOfSeven.push_back(rid.PageNo);
    }
    const auto entries = t.Walk(id);
    ASSERT_EQ(entries.size(), 150u);
    // NULL sorts first; equal keys by record id.
    std::vector<int32_t> sevens;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i < 100) {
            EXPECT_FALSE(entries[i].k.has_value()) << i;
        }
        if (i > 0 && entries[i].k == entries[i - 1].k) {
            EXPECT_LT(entries[i - 1].slot, entries[i].slot) << i;
        }
        if (entries[i].k == 7) sevens.push_back(entries[i].slot);
    }
    EXPECT_EQ(sevens, slotsOfSeven);
}

TEST_P(RecordIndexTest, TruncatedStringKeysAreTellApartByTheirRecords) {
    const int32_t id = t.AddIndex({"S"}, true, 4);
    for (const char* s : {"abcdZ", "abcdA", "abcdM", "abc", "abcd"}) t.Add(1, s);
    std::vector<std::string> order;
    for (const Entry& e : t.Walk(id)) order.push_back(e.s);
    EXPECT_EQ(order, (std::vector<std::string>{"abc", "abcd", "abcdA", "abcdM", "abcdZ"}));
    TQVNBTreeRecordIndex& index = t.Index(id);
    EXPECT_FALSE(index.CanInsertRecord(kSession, t.Record(2, "abcdM").data()));
    EXPECT_TRUE(index.CanInsertRecord(kSession, t.Record(2, "abcdN").data()));
}

// ---- one search per insert ----

// A unique check hands its place to the insert that follows: the tree grows
// through splits exactly as inserts from the root grow it, also where cut
// string keys leave the place to the records behind them.
TEST_P(RecordIndexTest, InsertsAfterTheirUniqueCheckBuildTheTreeInsertsFromTheRootBuild) {
    struct Case {
        const char* name;
        const char* column;
        int32_t maxIndexed;
    };
    const Case cases[] = {{"integer keys", "K", -1}, {"string keys cut after four bytes", "S", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable checked(GetParam().disk), plain(GetParam().disk);
        const int32_t id = checked.AddIndex({c.column}, true, c.maxIndexed);
        const int32_t plainID = plain.AddIndex({c.column}, true, c.maxIndexed);
        TQVNBTreeRecordIndex& index = checked.Index(id);
        for (int32_t i = 0; i < 700; ++i) {
            const int32_t k = (i * 389) % 700;
            const std::string s = "abcd" + std::to_string(100000 + k);
            ASSERT_TRUE(index.CanInsertRecord(kSession, checked.Record(k, s).data())) << k;
            checked.Add(k, s);
            plain.Add(k, s);
            if (i % 97 == 0) {
                ASSERT_FALSE(index.CanInsertRecord(kSession, checked.Record(k, s).data())) << k;
            }
        }
        const std::vector<Entry> walked = checked.Walk(id), expected = plain.Walk(plainID);
        ASSERT_EQ(walked.size(), 700u);
        for (size_t n = 0; n < walked.size(); ++n) {
            ASSERT_EQ(walked[n].k, expected[n].k) << n;
            ASSERT_EQ(walked[n].slot, expected[n].slot) << n;
        }
        EXPECT_EQ(checked.pages->PageCount(), plain.pages->PageCount());
        CheckTree(checked, index);
        EXPECT_EQ(checked.InUse(), 0);
    }
}

// The insert after a check takes fewer pages than an insert from the root:
// the place found by the check is used.
TEST(RecordIndexSearchCountTest, AnInsertAfterItsCheckDoesNotDescendAgain) {
    IndexedTable t(false);
    const int32_t id = t.AddIndex({"K"}, true);
    for (int32_t k = 0; k < 2000; k += 2) t.Add(k);
    TQVNBTreeRecordIndex& index = t.Index(id);
    // Twenty inserts each into two like stretches of keys.
    const auto takesOfAdds = [&](int32_t from, bool check) {
        int takes = 0;
        for (int32_t k = from; k < from + 40; k += 2) {
            if (check) {
                EXPECT_TRUE(index.CanInsertRecord(kSession, t.Record(k).data()));
            }
            const int before = t.Counting()->gets;
            t.Add(k);
            takes += t.Counting()->gets - before;
        }
        return takes;
    };
    const int fromRoot = takesOfAdds(1, false);
    const int atPlace = takesOfAdds(1001, true);
    EXPECT_LT(atPlace, fromRoot);
}

// A place remembered by a check is left alone when anything could have moved
// it before the insert: the insert then searches from the root, and the
// tree stays in order.
TEST_P(RecordIndexTest, ARememberedPlaceIsNotUsedOnceTheTreeOrItsPagesMayHaveChanged) {
    using Keys = std::vector<int32_t>;
    struct Case {
        const char* name;
        // Runs after the check of key 15 over the committed keys 0, 10, ...,
        // 200 plus the session's uncommitted 1..9; answers the keys the
        // tree holds before 15 goes in.
        std::function<Keys(IndexedTable&, TQVNBTreeRecordIndex&)> between;
        // The uncommitted keys and the check run inside a statement.
        bool inStatement = false;
    };
    const auto range = [](int32_t from, int32_t to, int32_t step) {
        Keys keys;
        for (int32_t k = from; k <= to; k += step) keys.push_back(k);
        return keys;
    };
    const Keys committed = range(0, 200, 10);
    Keys withOpen = committed;
    for (int32_t k = 1; k <= 9; ++k) withOpen.push_back(k);
    const Case cases[] = {
        {"nothing", [&](IndexedTable&, TQVNBTreeRecordIndex&) { return withOpen; }},
        {"another key inserted before it",
         [&](IndexedTable& t, TQVNBTreeRecordIndex&) {
             t.Add(-5);
             Keys keys = withOpen;
             keys.push_back(-5);
             return keys;
         }},
        {"the session's changes cancelled",
         [&](IndexedTable& t, TQVNBTreeRecordIndex&) {
             t.pages->CancelChanges(kSession);
             return committed;
         }},
        {"a statement rolled back",
         [&](IndexedTable& t, TQVNBTreeRecordIndex&) {
             t.pages->RollbackStatement(kSession);
             return committed;
         },
         true},
        {"the check made in another session",
         [&](IndexedTable& t, TQVNBTreeRecordIndex& index) {
             EXPECT_TRUE(index.CanInsertRecord(kSession + 1, t.Record(15).data()));
             return withOpen;
         }},
        {"another key checked last",
         [&](IndexedTable& t, TQVNBTreeRecordIndex& index) {
             EXPECT_TRUE(index.CanInsertRecord(kSession, t.Record(195).data()));
             return withOpen;
         }},
        {"the index emptied",
         [&](IndexedTable&, TQVNBTreeRecordIndex& index) {
             index.EmptyIndex(kSession);
             return Keys();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable t(GetParam().disk);
        const int32_t id = t.AddIndex({"K"}, true);
        for (int32_t k : committed) t.Add(k);
        t.pages->ApplyChanges(kSession);
        if (c.inStatement) t.pages->BeginStatement(kSession);
        for (int32_t k = 1; k <= 9; ++k) t.Add(k);
        TQVNBTreeRecordIndex& index = t.Index(id);
        ASSERT_TRUE(index.CanInsertRecord(kSession, t.Record(15).data()));
        Keys expected = c.between(t, index);
        t.Add(15);
        expected.push_back(15);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(t.WalkKeys(id), expected);
        CheckTree(t, index);
        EXPECT_EQ(t.InUse(), 0);
    }
}

// The key of the record a unique search for K finds in the session's view,
// nullopt when none.
std::optional<int32_t> FoundKey(IndexedTable& t, TQVNBTreeRecordIndex& index, int32_t session, int32_t k) {
    const Condition equal(t, scEqual, k);
    auto info = index.CreateSearchInfo();
    Bytes buffer = t.Record(0);
    TQVNPageItemID id;
    std::optional<int32_t> found;
    if (index.FindRecord(session, true, true, equal.get(), equal.get(), buffer.data(), id, *info)) {
        EXPECT_EQ(t.table.GetRecordByID(kSession, id, grmCurrent, buffer.data()), grrOK);
        found = t.KOf(buffer.data());
    }
    index.FreeSearchInfo(info);
    return found;
}

// Searches repeated over an unchanged tree start from a copy of its root;
// anything that could make the root's bytes other than the copy's (a change
// of the tree, changes cancelled or rolled back, the index emptied, another
// session's view) makes the next search take the root again, and every
// search finds exactly the keys the tree holds.
TEST_P(RecordIndexTest, SearchesFindWhatTheTreeHoldsAfterAnythingThatMayChangeItsRoot) {
    using Keys = std::set<int32_t>;
    using IDs = std::map<int32_t, TQVNPageItemID>;
    struct Case {
        const char* name;
        // Runs after searches that kept the root; answers the keys the
        // session's tree holds.
        std::function<Keys(IndexedTable&, TQVNBTreeRecordIndex&, const IDs&, const Keys& all)> between;
        bool inStatement = false;
    };
    Keys committed, open;
    for (int32_t k = 0; k <= 990; k += 10) committed.insert(k);
    // Uncommitted: keys in the first leaf, and enough behind the last to
    // split leaves and so change the session's root.
    for (int32_t k = 1; k <= 9; ++k) open.insert(k);
    for (int32_t k = 1001; k <= 1150; ++k) open.insert(k);
    Keys all = committed;
    all.insert(open.begin(), open.end());
    const Case cases[] = {
        {"nothing", [](IndexedTable&, TQVNBTreeRecordIndex&, const IDs&, const Keys& keys) { return keys; }},
        {"enough keys inserted to split leaves and the root",
         [](IndexedTable& t, TQVNBTreeRecordIndex&, const IDs&, const Keys& keys) {
             Keys now = keys;
             for (int32_t k = 995; k >= 5; k -= 10) {
                 t.Add(k);
                 now.insert(k);
             }
             return now;
         }},
        {"keys deleted",
         [](IndexedTable& t, TQVNBTreeRecordIndex&, const IDs& ids, const Keys& keys) {
             Keys now = keys;
             for (int32_t k : {3, 500, 990}) {
                 t.Remove(ids.at(k));
                 now.erase(k);
             }
             return now;
         }},
        {"a key changed",
         [](IndexedTable& t, TQVNBTreeRecordIndex&, const IDs& ids, const Keys& keys) {
             t.Change(ids.at(20), 21, "");
             Keys now = keys;
             now.erase(20);
             now.insert(21);
             return now;
         }},
        {"the session's changes cancelled",
         [&](IndexedTable& t, TQVNBTreeRecordIndex&, const IDs&, const Keys&) {
             t.pages->CancelChanges(kSession);
             return committed;
         }},
        {"a statement rolled back",
         [&](IndexedTable& t, TQVNBTreeRecordIndex&, const IDs&, const Keys&) {
             t.pages->RollbackStatement(kSession);
             return committed;
         },
         true},
        {"searches of another session in between",
         [&](IndexedTable& t, TQVNBTreeRecordIndex& index, const IDs&, const Keys& keys) {
             for (int pass = 0; pass < 3; ++pass) {
                 EXPECT_EQ(FoundKey(t, index, kSession + 1, 5), std::nullopt);
                 EXPECT_EQ(FoundKey(t, index, kSession + 1, 1100), std::nullopt);
                 EXPECT_EQ(FoundKey(t, index, kSession + 1, 10), 10);
                 EXPECT_EQ(FoundKey(t, index, kSession + 1, 990), 990);
             }
             return keys;
         }},
        {"the changes committed", [](IndexedTable& t, TQVNBTreeRecordIndex&, const IDs&, const Keys& keys) {
             t.pages->ApplyChanges(kSession);
             return keys;
         }},
        {"the index emptied", [](IndexedTable&, TQVNBTreeRecordIndex& index, const IDs&, const Keys&) {
             index.EmptyIndex(kSession);
             return Keys();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable t(GetParam().disk);
        IDs ids;
        const int32_t id = t.AddIndex({"K"}, true);
        for (int32_t k : committed) ids[k] = t.Add(k);
        t.pages->ApplyChanges(kSession);
        if (c.inStatement) t.pages->BeginStatement(kSession);
        for (int32_t k : open) ids[k] = t.Add(k);
        TQVNBTreeRecordIndex& index = t.Index(id);
        for (int pass = 0; pass < 3; ++pass)
            for (int32_t k : {0, 7, 480, 990, 1100}) ASSERT_EQ(FoundKey(t, index, kSession, k), k);
        const Keys expected = c.between(t, index, ids, all);
        for (int32_t k = -5; k <= 1200; ++k)
            EXPECT_EQ(FoundKey(t, index, kSession, k), expected.count(k) ? std::optional<int32_t>(k) : std::nullopt)
                << k;
        CheckTree(t, index);
        if (t.pages->InStatement(kSession)) t.pages->EndStatement(kSession);
        EXPECT_EQ(t.InUse(), 0);
    }
}

// A descent takes every level of the tree until one finds the tree as the
// descent before it left it; from then on the root is not taken again, until
// the tree or its pages may have changed. (A search here descends twice, for
// the start and the end of its range.)
TEST(RecordIndexSearchCountTest, RepeatedSearchesOfAnUnchangedTreeTakeTheRootNoMore) {
    IndexedTable t(false);
    const int32_t id = t.AddIndex({"K"}, true);
    TQVNBTreeRecordIndex& index = t.Index(id);
    for (int32_t k = 0; k < 3000; k += 2) t.Add(k);
    t.pages->ApplyChanges(kSession);
    const auto takes = [&](int32_t k) {
        const Condition equal(t, scEqual, k);
        auto info = index.CreateSearchInfo();
        Bytes buffer = t.Record(0);
        TQVNPageItemID found;
        const int before = t.Counting()->gets;
        EXPECT_TRUE(index.FindRecord(kSession, true, true, equal.get(), equal.get(), buffer.data(), found, *info));
        const int taken = t.Counting()->gets - before;
        index.FreeSearchInfo(info);
        EXPECT_EQ(FoundKey(t, index, kSession, k), k);
        return taken;
    };
    // Each key's first search after the pages may have changed takes the
    // root for both descents; the searches after it take it for neither.
    std::map<int32_t, int> full;
    for (int32_t k : {1000, 2000, 0, 1500, 2998}) {
        t.pages->ApplyChanges(kSession);
        full[k] = takes(k);
        EXPECT_GT(full[k], 4) << k;
        EXPECT_EQ(takes(k), full[k] - 2) << k;
        EXPECT_EQ(takes(k), full[k] - 2) << k;
    }
    // A change of the tree far from the key.
    t.Add(5001);
    EXPECT_EQ(takes(1500), full[1500]);
    EXPECT_EQ(takes(1500), full[1500] - 2);
    EXPECT_EQ(t.InUse(), 0);
}

// A check remembers its place for the record it checked: an insert of
// another record after it (another key, a NULL) goes where its own key
// belongs, for keys the short key holds whole and keys it cuts off.
TEST_P(RecordIndexTest, AnInsertOfAnotherRecordThanTheCheckedOneGoesToItsOwnPlace) {
    struct Key {
        std::optional<int32_t> k;
        std::string s;
    };
    struct Case {
        const char* name;
        const char* column;
        int32_t maxIndexed;
        Key checked, inserted;
    };
    const Case cases[] = {
        {"an integer key further on", "K", -1, {15, ""}, {21175, ""}},
        {"an integer key next to it", "K", -1, {15, ""}, {16, ""}},
        {"an integer key before every other", "K", -1, {15, ""}, {-7, ""}},
        {"a NULL integer key", "K", -1, {15, ""}, {std::nullopt, ""}},
        {"the same integer key, another record", "K", -1, {15, "a"}, {15, "b"}},
        {"a string key further on", "S", -1, {0, "abcd00015"}, {0, "key01175"}},
        {"a string key before it", "S", -1, {0, "key01175"}, {0, "abcd00015"}},
        {"a cut string key further on", "S", 4, {0, "abcd00015"}, {0, "key01175"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable t(GetParam().disk), plain(GetParam().disk);
        // Keys 0, 10, ..., 29990 with texts abcd00000 ... abcd14990,
        // key00000 ... key14990: a tree of a few levels, without the checked
        // or inserted keys.
        for (int32_t k = 0; k < 30000; k += 10) {
            char text[16];
            std::snprintf(text, sizeof text, k < 15000 ? "abcd%05d" : "key%05d", k % 15000);
            t.Add(k, text);
            plain.Add(k, text);
        }
        const int32_t id = t.AddIndex({c.column}, true, c.maxIndexed);
        const int32_t plainID = plain.AddIndex({c.column}, true, c.maxIndexed);
        TQVNBTreeRecordIndex& index = t.Index(id);
        ASSERT_TRUE(index.CanInsertRecord(kSession, t.Record(c.checked.k, c.checked.s).data()));
        t.Add(c.inserted.k, c.inserted.s);
        plain.Add(c.inserted.k, c.inserted.s);
        const std::vector<Entry> walked = t.Walk(id), expected = plain.Walk(plainID);
        ASSERT_EQ(walked.size(), 3001u);
        for (size_t n = 0; n < walked.size(); ++n) {
            ASSERT_EQ(walked[n].k, expected[n].k) << n;
            ASSERT_EQ(walked[n].s, expected[n].s) << n;
        }
        CheckTree(t, index);
        EXPECT_EQ(t.InUse(), 0);
    }
}

// The bytes of every page of the tree, by page number.
std::map<int32_t, Bytes> TreePages(IndexedTable& t, TQVNBTreeRecordIndex& index) {
    std::map<int32_t, Bytes> pages;
    TQVNBTreePage pager(t.pages.get(), index.KeyRef());
    std::vector<int32_t> pending{index.IndexDef()->RootPageNo};
    while (!pending.empty()) {
        const int32_t no = pending.back();
        pending.pop_back();
        TQVNBTreePageRef page = pager.TakeIndexPage(kSession, no);
        pages[no] = Bytes(page->PageData(), page->PageData() + page->PageDataSize());
        if (page->IsLeaf()) continue;
        for (int32_t i = 0; i < page->EntryCount(); ++i) {
            int32_t child;
            std::memcpy(&child, page->Controller().GetPReference(i), sizeof child);
            pending.push_back(child);
        }
    }
    return pages;
}

// Entry counts of the tree's leaves, left to right.
std::vector<int32_t> LeafCounts(IndexedTable& t, TQVNBTreeRecordIndex& index) {
    TQVNBTreePage pager(t.pages.get(), index.KeyRef());
    TQVNBTreePageRef page = pager.TakeIndexPage(kSession, index.IndexDef()->RootPageNo);
    while (!page->IsLeaf()) {
        int32_t child;
        std::memcpy(&child, page->Controller().GetPReference(0), sizeof child);
        page = pager.TakeIndexPage(kSession, child);
    }
    std::vector<int32_t> counts;
    for (;;) {
        counts.push_back(page->EntryCount());
        const int32_t right = page->RightPageNo();
        if (right == -1) break;
        page = pager.TakeIndexPage(kSession, right);
    }
    return counts;
}

// The entries a leaf of the index's key holds at most.
int32_t EntriesPerLeaf(IndexedTable& t, TQVNBTreeRecordIndex& index) {
    const int32_t entry = index.KeyRef()->ShortKeySize() + index.KeyRef()->ReferenceSize();
    return (t.pages->PageDataSize() - TQVNBTreePage::kHeaderSize) / entry;
}

// The root leaf splits in two halves, having no neighbour. Then a leaf of a
// unique index that overflows hands entries to its neighbour while that one
// has room for a few more, and splits once it has not; a leaf of an index of
// repeated keys splits at once, as it always did, whatever room its
// neighbour has.
TEST_P(RecordIndexTest, AnOverflowingLeafHandsEntriesOverWhileItsNeighbourHasRoom) {
    struct Case {
        const char* name;
        bool unique;
        bool descending;  // keys come down: the first leaf overflows
    };
    const Case cases[] = {
        {"unique, keys going up", true, false},
        {"unique, keys going down", true, true},
        {"repeats allowed, keys going up", false, false},
        {"repeats allowed, keys going down", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable table(GetParam().disk);
        const int32_t id = table.AddIndex({"K"}, c.unique);
        TQVNBTreeRecordIndex& index = table.Index(id);
        const int32_t perLeaf = EntriesPerLeaf(table, index);
        int32_t added = 0;
        const auto addNext = [&] {
            table.Add(c.descending ? 100000 - added : added);
            ++added;
        };
        while (added <= perLeaf) addNext();
        const int32_t half = (perLeaf + 1) / 2;
        ASSERT_EQ(LeafCounts(table, index), (std::vector<int32_t>{half, perLeaf + 1 - half}));
        // The leaf the keys go to, and the one beside it.
        const auto growing = [&](const std::vector<int32_t>& counts) {
            return c.descending ? counts.front() : counts.back();
        };
        const auto other = [&](const std::vector<int32_t>& counts) {
            return c.descending ? counts.back() : counts.front();
        };
        // What the root's split left beside the growing leaf.
        const int32_t otherAtFirst = c.descending ? perLeaf + 1 - half : half;
        std::vector<int32_t> before = LeafCounts(table, index);
        std::vector<int32_t> after = before;
        while (after.size() == 2) {
            before = after;
            addNext();
            after = LeafCounts(table, index);
            ASSERT_LE(growing(after), perLeaf);
            if (after.size() == 2) {
                ASSERT_GE(other(after), other(before));
                if (!c.unique) {
                    ASSERT_EQ(other(after), otherAtFirst);
                }
            }
        }
        // The split came when the neighbour had fewer than 8 free places
        // left, or at the first overflow where nothing is handed over.
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(other(after), other(before));
        if (c.unique) {
            EXPECT_GT(other(before), perLeaf - 8);
        } else {
            EXPECT_EQ(other(before), otherAtFirst);
            EXPECT_EQ(growing(before), perLeaf);
        }
        EXPECT_EQ(std::accumulate(after.begin(), after.end(), 0), added);
        CheckTree(table, index);
        std::vector<int32_t> keys = table.WalkKeys(id);
        ASSERT_EQ(keys.size(), static_cast<size_t>(added));
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        if (c.unique) {
            for (int32_t k : keys) ASSERT_EQ(FoundKey(table, index, kSession, k), k);
        }
        EXPECT_EQ(table.InUse(), 0);
    }
}

// A leaf that overflows hands entries to a neighbour under the same parent
// that has room before it splits: keys of a unique index in any order leave
// the leaves mostly full, and the tree stays in order, with every key found
// where it is. Repeated keys split as before and stay in order too.
TEST_P(RecordIndexTest, LeavesStayMostlyFullWhateverOrderTheKeysComeIn) {
    struct Case {
        const char* name;
        bool unique;
        std::function<std::vector<int32_t>()> keys;
    };
    constexpr int32_t kKeys = 2000;
    const auto ascending = [] {
        std::vector<int32_t> keys(kKeys);
        std::iota(keys.begin(), keys.end(), 0);
        return keys;
    };
    const Case cases[] = {
        {"ascending", true, ascending},
        {"descending", true,
         [&] {
             std::vector<int32_t> keys = ascending();
             std::reverse(keys.begin(), keys.end());
             return keys;
         }},
        {"shuffled", true,
         [&] {
             std::vector<int32_t> keys = ascending();
             std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
             return keys;
         }},
        {"seven keys repeated", false,
         [&] {
             std::vector<int32_t> keys = ascending();
             std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
             for (int32_t& k : keys) k %= 7;
             return keys;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable table(GetParam().disk);
        const int32_t id = table.AddIndex({"K"}, c.unique);
        TQVNBTreeRecordIndex& index = table.Index(id);
        std::vector<int32_t> keys = c.keys();
        for (int32_t k : keys) table.Add(k);
        CheckTree(table, index);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(table.WalkKeys(id), keys);
        if (c.unique) {
            for (int32_t k : {-1, 0, 1, 999, 1000, 1999, 2000})
                EXPECT_EQ(FoundKey(table, index, kSession, k), k >= 0 && k < kKeys ? std::optional<int32_t>(k)
                                                                                    : std::nullopt)
                    << k;
        }
        // Splits alone leave a third of each leaf empty for shuffled keys
        // and half of it for keys in order; shared, four fifths are used.
        const int32_t perLeaf = EntriesPerLeaf(table, index);
        if (c.unique) {
            EXPECT_LE(TreePages(table, index).size(), static_cast<size_t>(kKeys * 5 / (perLeaf * 4) + 3));
        }
        EXPECT_EQ(table.InUse(), 0);
    }
}

// Entries an overflowing leaf hands to its neighbour, and the parent's key
// that follows them, go back with a statement's rollback: every page of
// the tree has its bytes as before the statement.
TEST_P(RecordIndexTest, AStatementRollbackTakesBackEntriesHandedToANeighbour) {
    IndexedTable table(GetParam().disk);
    const int32_t id = table.AddIndex({"K"}, true);
    TQVNBTreeRecordIndex& index = table.Index(id);
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < 3000; k += 3) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    // Left uncommitted: the statement saves the images of pages the
    // session changed before it.
    for (int32_t k : keys) table.Add(k);
    const std::map<int32_t, Bytes> before = TreePages(table, index);
    for (int32_t start : {1, 901, 1801, 2701}) {
        SCOPED_TRACE(start);
        table.pages->BeginStatement(kSession);
        // Into one leaf, more than it holds. (Nothing else may take the
        // pages in between: a take in the statement saves their images.)
        for (int32_t k = start; k < start + 3 * 60; k += 3) table.Add(k + 1);
        table.pages->RollbackStatement(kSession);
        EXPECT_EQ(TreePages(table, index), before);
        CheckTree(table, index);
    }
    EXPECT_EQ(table.InUse(), 0);
}


// Inside a transaction every page of the tree is already changed when a
// statement opens; the inserts of the statement, checked or not, split
// leaves and nodes, and its rollback gives every page its bytes back. With
// equal keys the place of an entry depends on its record, and the search
// for it passes nodes it does not change.
TEST_P(RecordIndexTest, AStatementRollbackAfterInsertsGivesEveryTreePageItsBytesBack) {
    struct Case {
        const char* name;
        bool unique;
        int32_t keys;  // the key of row k is k % keys
    };
    const Case cases[] = {{"unique keys", true, 1 << 30}, {"equal keys", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable table(GetParam().disk);
        const int32_t id = table.AddIndex({"K"}, c.unique);
        TQVNBTreeRecordIndex& index = table.Index(id);
        for (int32_t k = 0; k < 900; k += 3) table.Add(k % c.keys);
        const std::map<int32_t, Bytes> before = TreePages(table, index);
        ASSERT_GT(before.size(), 3u);
        table.pages->BeginStatement(kSession);
        for (int32_t k = 1; k < 900; k += 3) {
            if (k % 2 == 0) {
                ASSERT_TRUE(index.CanInsertRecord(kSession, table.Record(k % c.keys).data()));
            }
            table.Add(k % c.keys);
        }
        ASSERT_GT(TreePages(table, index).size(), before.size());
        table.pages->RollbackStatement(kSession);
        EXPECT_EQ(TreePages(table, index), before);
        CheckTree(table, index);
        table.Add(2);
        EXPECT_EQ(table.WalkKeys(id).size(), 301u);
        EXPECT_EQ(table.InUse(), 0);
    }
}

// Deletes go down from the root through nodes they only read, and change
// the leaf and, where leaves merge, the nodes above. Inside a transaction
// every page is changed before the statement opens; the statement's
// rollback gives every page of the tree its bytes back, whether the deletes
// thin the leaves out, empty whole stretches of them, or shrink the tree
// until its root is its only leaf.
TEST_P(RecordIndexTest, AStatementRollbackAfterDeletesGivesEveryTreePageItsBytesBack) {
    struct Case {
        const char* name;
        bool unique;
        int32_t keys;  // the key of row k is k % keys
        int32_t rows;
        int32_t from, to, step;  // the rows deleted in the statement
    };
    const Case cases[] = {{"unique keys, every third row", true, 1 << 30, 900, 0, 900, 3},
                          {"unique keys, a stretch of rows", true, 1 << 30, 900, 200, 800, 1},
                          {"unique keys, all but a few rows", true, 1 << 30, 900, 4, 900, 1},
                          {"equal keys, every other row", false, 5, 900, 1, 900, 2},
                          {"equal keys, almost every row", false, 5, 900, 3, 900, 1},
                          {"a root that is the only leaf", true, 1 << 30, 10, 2, 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable table(GetParam().disk);
        const int32_t id = table.AddIndex({"K"}, c.unique);
        TQVNBTreeRecordIndex& index = table.Index(id);
        std::vector<TQVNPageItemID> rows;
        for (int32_t k = 0; k < c.rows; ++k) rows.push_back(table.Add(k % c.keys));
        const std::map<int32_t, Bytes> before = TreePages(table, index);
        ASSERT_GE(before.size(), c.rows > 100 ? 9u : 1u);
        table.pages->BeginStatement(kSession);
        // Only the entries go: the test records are not pages of the statement.
        for (int32_t k = c.from; k < c.to; k += c.step) {
            table.cursor->CurrentRecordID = rows[static_cast<size_t>(k)];
            ASSERT_TRUE(table.Manager().DeleteRecord(*table.cursor));
        }
        ASSERT_NE(TreePages(table, index), before);
        table.pages->RollbackStatement(kSession);
        EXPECT_EQ(TreePages(table, index), before);
        CheckTree(table, index);
        EXPECT_EQ(table.WalkKeys(id).size(), static_cast<size_t>(c.rows));
        EXPECT_EQ(table.InUse(), 0);
    }
}

// The reference for where an entry belongs: the record stored and its entry
// put in by the root's own insert descent, no place kept or looked up.
void AddFromRoot(IndexedTable& t, TQVNBTreeRecordIndex& index, int32_t k, const std::string& s) {
    TQVNRecordKeyRef& keys = *index.KeyRef();
    const TQVNPageItemID stored = t.Store(k, s);
    // Cut keys are told apart by the record the key was made from: it must
    // outlive the insert.
    const Bytes record = t.Record(k, s);
    Bytes key(static_cast<size_t>(std::max(keys.ShortKeySize(), 1)));
    keys.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    uint8_t ref[TQVNBTreeRecordIndex::kReferenceSize];
    std::memcpy(ref, &stored.PageNo, 4);
    std::memcpy(ref + 4, &stored.ItemNo, 2);
    TQVNBTreePage pager(t.pages.get(), &keys);
    TQVNBTreePageRef root = pager.TakeIndexPage(kSession, index.IndexDef()->RootPageNo);
    TQVNKeyPath path;
    root->InsertLeafEntry(kSession, key.data(), ref, path);
}

// An index that allows equal keys puts each entry where an insert from the
// root by key and record would, byte for byte: with many equal keys (whose
// runs span leaves and nodes), with keys told apart only by their records
// once cut short, and with keys that never repeat. The reference tree takes
// every entry through the root's own insert descent.
TEST_P(RecordIndexTest, EntriesOfAnIndexWithEqualKeysGoWhereARootInsertPutsThem) {
    struct Case {
        const char* name;
        const char* column;
        int32_t maxIndexed;
        int32_t keys;  // the key of row k is k % keys
    };
    const Case cases[] = {{"few keys, long runs", "K", -1, 3},
                          {"some keys repeated", "K", -1, 97},
                          {"no key repeated", "K", -1, 1 << 30},
                          {"string keys cut after four bytes", "S", 4, 1 << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable viaIndex(GetParam().disk), viaRoot(GetParam().disk);
        const int32_t id = viaIndex.AddIndex({c.column}, false, c.maxIndexed);
        const int32_t rootID = viaRoot.AddIndex({c.column}, false, c.maxIndexed);
        TQVNBTreeRecordIndex& reference = viaRoot.Index(rootID);
        for (int32_t i = 0; i < 900; ++i) {
            const int32_t k = ((i * 389) % 900) % c.keys;
            const std::string s = "abcd" + std::to_string(100000 + k);
            viaIndex.Add(k, s);
            AddFromRoot(viaRoot, reference, k, s);
        }
        TQVNBTreeRecordIndex& index = viaIndex.Index(id);
        const std::map<int32_t, Bytes> pages = TreePages(viaIndex, index);
        ASSERT_GT(pages.size(), 8u);
        EXPECT_EQ(pages, TreePages(viaRoot, reference));
        CheckTree(viaIndex, index);
        const std::vector<Entry> walked = viaIndex.Walk(id);
        ASSERT_EQ(walked.size(), 900u);
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(), [](const Entry& a, const Entry& b) {
            return a.k == b.k ? a.slot < b.slot : a.k < b.k;
        }));
        EXPECT_EQ(viaIndex.InUse(), 0);
    }
}

// A unique index puts each entry where the root's insert puts it, byte for
// byte, whether the insert goes down once (at the place its check or its
// own search found) or again from the root: keys coming in ascending,
// descending and scrambled, each checked first or not, committed along the
// way (the leaf a clean cached page when the insert takes it) or all
// inside one transaction, with the default cache or one so small that
// pages are evicted and read again between the search and the insert.
TEST_P(RecordIndexTest, EntriesOfAUniqueIndexGoWhereARootInsertPutsThem) {
    constexpr int32_t kRows = 700;
    // A commit to a file is a flush: there, every so many inserts.
    const int32_t commitEvery = GetParam().disk ? 100 : 1;
    struct Order {
        const char* name;
        std::function<int32_t(int32_t)> key;
    };
    const Order orders[] = {{"ascending", [](int32_t i) { return i; }},
                            {"descending", [](int32_t i) { return kRows - i; }},
                            {"scrambled", [](int32_t i) { return (i * 389) % kRows; }}};
    for (const Order& order : orders)
        for (const bool checked : {false, true})
            for (const bool commitEach : {true, false})
                for (const int32_t cache : {0, 3}) {
                    SCOPED_TRACE(std::string(order.name) + (checked ? ", checked" : "") +
                                 (commitEach ? ", committed along the way" : ", one transaction") +
                                 (cache ? ", small cache" : ""));
                    IndexedTable viaIndex(GetParam().disk), viaRoot(GetParam().disk);
                    const int32_t id = viaIndex.AddIndex({"K"}, true);
                    const int32_t rootID = viaRoot.AddIndex({"K"}, true);
                    TQVNBTreeRecordIndex& index = viaIndex.Index(id);
                    TQVNBTreeRecordIndex& reference = viaRoot.Index(rootID);
                    if (cache) {
                        viaIndex.pages->SetCacheCapacity(cache);
                        viaRoot.pages->SetCacheCapacity(cache);
                    }
                    for (int32_t i = 0; i < kRows; ++i) {
                        const int32_t k = order.key(i);
                        const std::string s = "s" + std::to_string(k);
                        if (checked) {
                            ASSERT_TRUE(index.CanInsertRecord(kSession, viaIndex.Record(k).data()));
                        }
                        viaIndex.Add(k, s);
                        AddFromRoot(viaRoot, reference, k, s);
                        if (commitEach && i % commitEvery == 0) {
                            viaIndex.pages->ApplyChanges(kSession);
                            viaRoot.pages->ApplyChanges(kSession);
                        }
                    }
                    const std::map<int32_t, Bytes> pages = TreePages(viaIndex, index);
                    ASSERT_GT(pages.size(), 8u);
                    EXPECT_EQ(pages, TreePages(viaRoot, reference));
                    CheckTree(viaIndex, index);
                    EXPECT_EQ(viaIndex.WalkKeys(id).size(), static_cast<size_t>(kRows));
                    viaIndex.pages->ApplyChanges(kSession);
                    viaRoot.pages->ApplyChanges(kSession);
                    EXPECT_EQ(viaIndex.InUse(), 0);
                }
}

// The place a check hands to its insert holds in indexes whose order is not
// the bytes' plain order: a descending integer key and a text key that
// ignores case. Scrambled keys, each checked first, put every entry where
// the root's insert puts it, byte for byte; a key the index holds already
// in another case, or the same key again, is refused by the check; and the
// place a check found for one key is not used by an insert of another.
TEST_P(RecordIndexTest, CheckedInsertsOnDescendingAndCaseBlindKeysGoWhereARootInsertPutsThem) {
    constexpr int32_t kRows = 600;
    struct Case {
        const char* name;
        const char* column;
        const char* order;
        const char* caseHandling;
    };
    const Case cases[] = {{"descending integers", "K", "DESC", "CASE"},
                          {"text that ignores case", "S", "ASC", "NO_CASE"},
                          {"descending text that ignores case", "S", "DESC", "NO_CASE"}};
    // Mixed case, so that entries of one key in two cases would sort apart
    // by their bytes.
    const auto text = [](int32_t k) {
        std::string s = "Key" + std::to_string(100000 + k);
        if (k % 2) s[0] = 'k';
        return s;
    };
    const auto otherCase = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable viaIndex(GetParam().disk), viaRoot(GetParam().disk);
        const int32_t id = viaIndex.AddUniqueIndex(c.column, c.order, c.caseHandling);
        const int32_t rootID = viaRoot.AddUniqueIndex(c.column, c.order, c.caseHandling);
        TQVNBTreeRecordIndex& index = viaIndex.Index(id);
        TQVNBTreeRecordIndex& reference = viaRoot.Index(rootID);
        const bool byText = std::string(c.column) == "S";
        const auto keyAt = [](int32_t i) { return (i * 389) % kRows; };
        for (int32_t i = 0; i < kRows; ++i) {
            const int32_t k = keyAt(i);
            const std::string s = text(k);
            // Now and then the check is of the next key, not of the one put in.
            const int32_t checked = i % 7 == 3 && i + 1 < kRows ? keyAt(i + 1) : k;
            ASSERT_TRUE(index.CanInsertRecord(kSession, viaIndex.Record(checked, text(checked)).data())) << k;
            viaIndex.Add(k, s);
            AddFromRoot(viaRoot, reference, k, s);
            if (i % 53 != 0) continue;
            // The same key again; in text, the same letters in the other case.
            const Bytes again = byText ? viaIndex.Record(kRows + k, otherCase(s)) : viaIndex.Record(k, "other");
            EXPECT_FALSE(index.CanInsertRecord(kSession, again.data())) << k;
        }
        const std::map<int32_t, Bytes> pages = TreePages(viaIndex, index);
        ASSERT_GT(pages.size(), 4u);
        EXPECT_EQ(pages, TreePages(viaRoot, reference));
        CheckTree(viaIndex, index);
        EXPECT_EQ(viaIndex.WalkKeys(id).size(), static_cast<size_t>(kRows));
        EXPECT_EQ(viaIndex.InUse(), 0);
    }
}

// Pages no other process writes are not read again when taken, so the leaf
// a search found is still the leaf when the insert takes it, committed and
// cached or not: a checked insert takes that one page, and an unchecked one
// a search's pages, inserting into the leaf the search ended in, never a
// second search.
TEST(RecordIndexSearchCountTest, AnInsertIntoCommittedPagesGoesDownOnce) {
    IndexedTable t(false);
    const int32_t id = t.AddIndex({"K"}, true);
    TQVNBTreeRecordIndex& index = t.Index(id);
    for (int32_t k = 0; k < 12000; k += 2) t.Add(k);
    t.pages->ApplyChanges(kSession);
    for (int32_t k = 1; k < 3000; k += 100) {
        SCOPED_TRACE(k);
        int before = t.Counting()->gets;
        ASSERT_TRUE(index.CanInsertRecord(kSession, t.Record(k).data()));
        const int search = t.Counting()->gets - before;
        ASSERT_GT(search, 2);
        before = t.Counting()->gets;
        t.Add(k);
        EXPECT_EQ(t.Counting()->gets - before, 1);
        t.pages->ApplyChanges(kSession);
        before = t.Counting()->gets;
        t.Add(k + 50);
        EXPECT_EQ(t.Counting()->gets - before, search);
        t.pages->ApplyChanges(kSession);
    }
    CheckTree(t, index);
}

// Pages of a file shared with other processes, held in memory: a page taken
// while its table's state is stale is synchronised, and read again when the
// stored bytes differ from the cached ones.
class SharedTestPages : public CountingPages {
public:
    explicit SharedTestPages(uint16_t pageSize) : CountingPages(pageSize) { SetMultiUser(true); }
    using TQVNPageManager::DropSharedPages;
    bool IsPageTableStateValid(int32_t, TQVNPage*) override { return !stale; }
    bool ReadStoredPageState(int32_t PageNo, int32_t& State) override {
        const TQVNPage* cached = SharedPages().Find(PageNo);
        if (!cached) return false;
        State = cached->State();
        const std::vector<uint8_t>& image = images.at(static_cast<size_t>(PageNo));
        // Another stamp for other bytes; never the freed one.
        if (!std::equal(image.begin(), image.end(), cached->PageBuffer())) State = State == 1 ? 2 : 1;
        return true;
    }
    bool stale = false;
};

// Another process commits entries into the leaf a check found the place in,
// between the check and the insert: taking the leaf reads it again, and
// the kept place, now pointing into other bytes, is not used.
TEST(RecordIndexSharedPagesTest, AKeptPlaceIsNotUsedInALeafAnotherProcessChanged) {
    auto shared = std::make_unique<SharedTestPages>(kPageSize);
    SharedTestPages& pages = *shared;
    IndexedTable t(false, kPageSize, std::move(shared));
    const int32_t id = t.AddIndex({"K"}, true);
    TQVNBTreeRecordIndex& index = t.Index(id);
    for (int32_t k = 0; k <= 400; k += 10) t.Add(k);
    pages.ApplyChanges(kSession);
    const auto before = pages.images;
    // What the other process commits: 11..14 next to where 15 goes.
    for (int32_t k = 11; k <= 14; ++k) t.Add(k);
    pages.ApplyChanges(kSession);
    const auto after = pages.images;
    // This process still sees the tree without them.
    pages.images = before;
    pages.DropSharedPages();
    ASSERT_TRUE(index.CanInsertRecord(kSession, t.Record(15).data()));
    pages.images = after;
    pages.stale = true;
    t.Add(15);
    pages.stale = false;
    std::vector<int32_t> expected;
    for (int32_t k = 0; k <= 400; k += 10) expected.push_back(k);
    for (int32_t k = 11; k <= 15; ++k) expected.push_back(k);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(t.WalkKeys(id), expected);
    CheckTree(t, index);
    pages.ApplyChanges(kSession);
    EXPECT_EQ(t.InUse(), 0);
}

// Another process commits enough keys to change the root while this one
// searches over and over: a file shared with other processes keeps no copy
// of the root, and the searches find every key the other process added.
TEST(RecordIndexSharedPagesTest, SearchesFindKeysAnotherProcessAddedUnderAChangedRoot) {
    auto shared = std::make_unique<SharedTestPages>(kPageSize);
    SharedTestPages& pages = *shared;
    IndexedTable t(false, kPageSize, std::move(shared));
    const int32_t id = t.AddIndex({"K"}, true);
    TQVNBTreeRecordIndex& index = t.Index(id);
    for (int32_t k = 0; k <= 400; k += 10) t.Add(k);
    pages.ApplyChanges(kSession);
    const auto before = pages.images;
    // What the other process commits.
    for (int32_t k = 401; k <= 600; ++k) t.Add(k);
    pages.ApplyChanges(kSession);
    const auto after = pages.images;
    // This process still sees the tree without them.
    pages.images = before;
    pages.DropSharedPages();
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(FoundKey(t, index, kSession, 400), 400);
        EXPECT_EQ(FoundKey(t, index, kSession, 401), std::nullopt);
    }
    pages.images = after;
    pages.stale = true;
    for (int32_t k = 0; k <= 600; ++k)
        EXPECT_EQ(FoundKey(t, index, kSession, k), k > 400 || k % 10 == 0 ? std::optional<int32_t>(k) : std::nullopt)
            << k;
    pages.stale = false;
    EXPECT_EQ(t.InUse(), 0);
}

// ---- range scans ----

// scNone: no condition.
struct Bound {
    TQVNSearchCondition op = scNone;
    int32_t k = 0;
};

struct ScanCase {
    const char* name;
    bool forward;
    Bound start, end;
    std::vector<int32_t> keys;
};

TEST_P(RecordIndexTest, ScansRunFromTheStartConditionToTheEndCondition) {
    AddScrambled(40);
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K"}));
    const auto range = [](int32_t from, int32_t to) { return RecordIndexTest::Range(from, to); };
    const ScanCase cases[] = {
        {">=10 alone", true, {scGreaterEqual, 10}, {}, range(10, 39)},
        {">=10 to <=20", true, {scGreaterEqual, 10}, {scLowerEqual, 20}, range(10, 20)},
        {">10 to <20", true, {scGreater, 10}, {scLower, 20}, range(11, 19)},
        {"only an end condition", true, {}, {scLowerEqual, 20}, range(0, 39)},
        {"only an end condition backward", false, {}, {scGreaterEqual, 20}, range(39, 0)},
        {"<=20 back to >=10", false, {scLowerEqual, 20}, {scGreaterEqual, 10}, range(20, 10)},
        {"<=20 backward alone", false, {scLowerEqual, 20}, {}, range(20, 0)},
        {"=17", true, {scEqual, 17}, {}, {17}},
        {">=100", true, {scGreaterEqual, 100}, {}, {}},
        {">=30 to <=20", true, {scGreaterEqual, 30}, {scLowerEqual, 20}, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Condition> start, end;
        if (c.start.op != scNone) start = std::make_unique<Condition>(t, c.start.op, c.start.k);
        if (c.end.op != scNone) end = std::make_unique<Condition>(t, c.end.op, c.end.k);
        EXPECT_EQ(Scan(index, c.forward, start ? start->get() : nullptr, end ? end->get() : nullptr), c.keys);
        EXPECT_EQ(index.KeyRef()->CompareFieldCount(), index.KeyRef()->PartCount());
    }
}

TEST_P(RecordIndexTest, AScanMayGoOnFromAGivenRecord) {
    const auto byKey = AddScrambled(40);
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K"}));
    const Condition from10(t, scGreaterEqual, 10), to20(t, scLowerEqual, 20);
    struct Case {
        int32_t given;
        bool forward;
        std::vector<int32_t> keys;
    } cases[] = {
        {15, true, Range(16, 20)}, {3, true, Range(10, 20)}, {25, false, Range(20, 10)}, {15, false, Range(14, 10)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given) + (c.forward ? " forward" : " backward"));
        auto info = index.CreateSearchInfo();
        Bytes buffer = t.Record(c.given, "s" + std::to_string(c.given));
        TQVNPageItemID id = byKey[static_cast<size_t>(c.given)];
        const TQVNScanSearchCondition* start = c.forward ? from10.get() : to20.get();
        const TQVNScanSearchCondition* end = c.forward ? to20.get() : from10.get();
        std::vector<int32_t> keys;
        while (keys.size() < 100 &&
               index.FindRecord(kSession, false, c.forward, start, end, buffer.data(), id, *info)) {
            ASSERT_EQ(t.table.GetRecordByID(kSession, id, grmCurrent, buffer.data()), grrOK);
            keys.push_back(*t.KOf(buffer.data()));
        }
        EXPECT_EQ(keys, c.keys);
    }
    // The given record must be in the index.
    auto info = index.CreateSearchInfo();
    TQVNPageItemID missing{999, 0};
    EXPECT_FALSE(index.FindRecord(kSession, false, true, from10.get(), nullptr, t.Record(12).data(), missing, *info));
}

TEST_P(RecordIndexTest, PartialStringConditionsMatchByPrefix) {
    const int32_t id = t.AddIndex({"S"});
    for (const char* s : {"cherry", "apple", "berry", "apricot", "banana", "b"}) t.Add(0, s);
    TQVNBTreeRecordIndex& index = t.Index(id);
    const Condition from(t, scGreaterEqual, 0, "b", 1, true), to(t, scLowerEqual, 0, "b", 1, true);
    auto info = index.CreateSearchInfo();
    Bytes buffer = t.Record(0);
    TQVNPageItemID rid;
    std::vector<std::string> found;
    for (bool restart = true;
         index.FindRecord(kSession, restart, true, from.get(), to.get(), buffer.data(), rid, *info); restart = false) {
        ASSERT_EQ(t.table.GetRecordByID(kSession, rid, grmCurrent, buffer.data()), grrOK);
        found.push_back(t.SOf(buffer.data()));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"b", "banana", "berry"}));
    const TQVNRecordKeyRef& keyRef = *index.KeyRef();
    EXPECT_EQ(keyRef.CompareFieldCount(), keyRef.PartCount());
    for (int32_t length : keyRef.FCompareLengths) EXPECT_EQ(length, -1) << "partial comparison is off again";
}

TEST_P(RecordIndexTest, ScanStateErrors) {
    AddScrambled(10);
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K"}));
    const Condition from(t, scGreaterEqual, 2);
    auto info = index.CreateSearchInfo();
    Bytes buffer = t.Record(0);
    TQVNPageItemID rid;
    ASSERT_TRUE(index.FindRecord(kSession, true, true, from.get(), nullptr, buffer.data(), rid, *info));
    EXPECT_EQ(
        NativeErrorOf([&] { index.FindRecord(kSession, true, true, from.get(), nullptr, buffer.data(), rid, *info); }),
        20078);
    TQVNIndexSearchInfo foreign;
    EXPECT_EQ(NativeErrorOf(
                  [&] { index.FindRecord(kSession, true, true, from.get(), nullptr, buffer.data(), rid, foreign); }),
              20077);
    // Only this index's own kind of search info has a place, and only once
    // a step found a record.
    EXPECT_EQ(index.FoundPlace(foreign), nullptr);
    EXPECT_EQ(index.FoundPlace(*index.CreateSearchInfo()), nullptr);
    const TQVNKeyPath* place = index.FoundPlace(*info);
    ASSERT_NE(place, nullptr);
    TQVNPageItemID atPlace;
    index.GetRecordIDByIndexPosition(kSession, *place, atPlace);
    EXPECT_EQ(atPlace.PageNo, rid.PageNo);
    EXPECT_EQ(atPlace.ItemNo, rid.ItemNo);
    TQVNScanSearchCondition keyless(true);
    keyless.Condition = scGreaterEqual;
    keyless.KeyFieldCount = 1;
    auto fresh = index.CreateSearchInfo();
    EXPECT_EQ(
        NativeErrorOf([&] { index.FindRecord(kSession, true, true, &keyless, nullptr, buffer.data(), rid, *fresh); }),
        20077);
}

// A search info an index takes back serves the next search as a new one
// would: a lookup's end position, a scan left half way (started, on a kept
// leaf) and changes of the tree in between leave no trace in what follows.
TEST_P(RecordIndexTest, ASearchInfoHandedBackServesTheNextSearchAsANewOne) {
    struct Reuse {
        bool saved = QVNReuseSearchInfos();
        ~Reuse() { QVNReuseSearchInfos() = saved; }
    } restore;
    constexpr int32_t kKeys = 300;
    auto byKey = AddScrambled(kKeys);
    const int32_t id = t.AddIndex({"K"}, true);
    TQVNBTreeRecordIndex& index = t.Index(id);
    // Up to limit keys of a scan, its search info handed back unfinished.
    auto steps = [&](bool forward, const TQVNScanSearchCondition* start, const TQVNScanSearchCondition* end,
                     size_t limit) {
        auto info = index.CreateSearchInfo();
        std::vector<int32_t> keys;
        Bytes buffer = t.Record(0);
        TQVNPageItemID rid;
        for (bool restart = true; keys.size() < limit; restart = false) {
            if (!index.FindRecord(kSession, restart, forward, start, end, buffer.data(), rid, *info)) break;
            EXPECT_EQ(t.table.GetRecordByID(kSession, rid, grmCurrent, buffer.data()), grrOK);
            keys.push_back(t.KOf(buffer.data()).value_or(-999));
        }
        index.FreeSearchInfo(info);
        return keys;
    };
    auto seek = [&](int32_t k) { return steps(true, Condition(t, scEqual, k).get(), nullptr, 10); };
    auto run = [&] {
        std::vector<std::vector<int32_t>> out;
        out.push_back(seek(17));
        out.push_back(steps(true, nullptr, nullptr, 1000));
        out.push_back(steps(false, Condition(t, scLowerEqual, 250).get(), Condition(t, scGreaterEqual, 5).get(), 3));
        out.push_back(seek(40));
        out.push_back(steps(false, nullptr, nullptr, 1000));
        t.Remove(byKey[41]);
        out.push_back(seek(41));
        out.push_back(Scan(index, true, Condition(t, scGreaterEqual, 39).get(), Condition(t, scLowerEqual, 43).get()));
        t.Change(byKey[42], 500, "moved");
        out.push_back(steps(true, Condition(t, scGreaterEqual, 290).get(), nullptr, 1000));
        out.push_back(seek(42));
        // The tree back as it was, for the next round.
        t.Change(byKey[42], 42, "s42");
        return out;
    };
    std::vector<int32_t> all = Range(0, kKeys - 1), allBack = Range(kKeys - 1, 0);
    std::vector<std::vector<int32_t>> expected = {
        {17}, all, {250, 249, 248}, {40}, allBack, {}, {39, 40, 42, 43}, {290, 291, 292, 293, 294, 295, 296, 297, 298,
                                                                            299, 500},
        {}};
    QVNReuseSearchInfos() = false;
    EXPECT_EQ(run(), expected) << "a new search info per search";
    byKey[41] = t.Add(41, "s41");
    QVNReuseSearchInfos() = true;
    EXPECT_EQ(run(), expected) << "search infos handed back and taken again";
    // The switch is what the rounds compare: on, the info handed back is the
    // one the next search gets; one taken while it is out is another.
    auto first = index.CreateSearchInfo();
    TQVNIndexSearchInfo* const kept = first.get();
    index.FreeSearchInfo(first);
    auto again = index.CreateSearchInfo();
    auto second = index.CreateSearchInfo();
    EXPECT_EQ(again.get(), kept);
    EXPECT_NE(second.get(), kept);
    EXPECT_EQ(index.FoundPlace(*again), nullptr);
    index.FreeSearchInfo(second);
    index.FreeSearchInfo(again);
}

// ---- estimates and comparisons ----

TEST_P(RecordIndexTest, RangeEstimatesStayWithinTheRecordCount) {
    AddScrambled(200);
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K"}));
    struct Case {
        const char* name;
        TQVNSearchCondition op1;
        int32_t k1;
        TQVNSearchCondition op2;
        int32_t k2;
        int64_t tableCount;
        int64_t low, high;
    } cases[] = {
        {"all keys below the lower bound", scGreaterEqual, 500, scLowerEqual, 900, 200, 0, 0},
        {"all keys above the upper bound", scGreaterEqual, -900, scLowerEqual, -500, 200, 0, 0},
        {"whole index, fewer records said", scGreaterEqual, 0, scLowerEqual, 199, 50, 0, 50},
        {"whole index", scGreaterEqual, 0, scLowerEqual, 199, 200, 150, 200},
        {"upper condition first", scLowerEqual, 199, scGreaterEqual, 0, 200, 150, 200},
        {"a quarter", scGreaterEqual, 50, scLower, 100, 200, 25, 75},
        {"one-sided, same condition twice", scGreaterEqual, 100, scGreaterEqual, 100, 200, 0, 200},
        {"empty range", scGreaterEqual, 150, scLowerEqual, 50, 200, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Condition a(t, c.op1, c.k1), b(t, c.op2, c.k2);
        const int64_t n = index.GetApproxRangeRecordCount(kSession, c.tableCount, *a, *b);
        EXPECT_GE(n, c.low);
        EXPECT_LE(n, c.high);
    }
}

// One leaf of keys 0..3: from the first entry to the second is a quarter of
// the index, so the counts below fall on halves, which go to the even side.
TEST_P(RecordIndexTest, RangeEstimatesRoundHalvesToEven) {
    for (int32_t k = 0; k < 4; ++k) t.Add(k);
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K"}));
    const Condition from(t, scGreaterEqual, 0), to(t, scLowerEqual, 1);
    const std::pair<int64_t, int64_t> cases[] = {{2, 0}, {6, 2}, {10, 2}, {14, 4}, {4, 1}};
    for (const auto& [tableCount, expected] : cases)
        EXPECT_EQ(index.GetApproxRangeRecordCount(kSession, tableCount, *from, *to), expected) << tableCount;
}

TEST_P(RecordIndexTest, ConditionsAndRecordBuffersCompareByTheIndex) {
    TQVNBTreeRecordIndex& index = t.Index(t.AddIndex({"K", "S"}));
    const std::pair<TQVNSearchCondition, int> conditions[] = {{scGreater, -1},   {scGreaterEqual, -1}, {scLower, 1},
                                                              {scLowerEqual, 1}, {scEqual, 0},         {scNone, 0}};
    for (const auto& [op, expected] : conditions) {
        const Condition c(t, op, 1), other(t, scLower, 1);
        EXPECT_EQ(index.CompareConditions(*c, *other), expected) << int(op);
    }
    const Bytes a = t.Record(1, "x"), b = t.Record(1, "y"), c = t.Record(2, "a");
    EXPECT_EQ(index.CompareRecordBuffersByIndex(a.data(), b.data(), 1), 0);
    EXPECT_LT(index.CompareRecordBuffersByIndex(a.data(), b.data(), 2), 0);
    EXPECT_GT(index.CompareRecordBuffersByIndex(c.data(), b.data(), 2), 0);
    EXPECT_EQ(index.KeyRef()->CompareFieldCount(), 2);
}

// ---- DISTINCT ----

TEST_P(RecordIndexTest, DistinctHidesEveryRepeatOfTheLeadingParts) {
    const int32_t id = t.AddIndex({"S", "K"});
    std::map<std::string, int32_t> firstSlot;
    for (int32_t i = 0; i < 180; ++i) {
        const std::string s = "v" + std::to_string((i * 7) % 23);
        const TQVNPageItemID rid = t.Add(i, s);
        firstSlot.emplace(s, rid.PageNo);
    }
    TQVNBTreeRecordIndex& index = t.Index(id);
    TQVNRecordBitmap& bitmap = t.cursor->UseBitmap();
    bitmap.SetIndexBased(true);
    // Every position visible but the very first one's.
    TQVNKeyPath path;
    std::vector<Entry> entries = t.Walk(id);
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(index.GetIndexPosition(kSession, TQVNPageItemID{entries[i].slot, 0},
                                           t.Record(entries[i].k, entries[i].s).data(), path));
        if (i > 0) bitmap.ShowRecord(id, path);
    }
    index.ApplyDistinctToRecordBitmap(kSession, bitmap, 1);
    // The hidden first entry does not count: its group keeps its second.
    EXPECT_EQ(bitmap.GetRecordCount(), 23);
    std::set<std::string> seen;
    for (const Entry& e : entries) {
        ASSERT_TRUE(index.GetIndexPosition(kSession, TQVNPageItemID{e.slot, 0}, t.Record(e.k, e.s).data(), path));
        if (!bitmap.IsRecordVisible(id, path)) continue;
        EXPECT_TRUE(seen.insert(e.s).second) << e.s << " shown twice";
        if (e.s != entries.front().s) {
            EXPECT_EQ(e.slot, firstSlot[e.s]) << "the first of each group stays";
        }
    }
    EXPECT_EQ(index.KeyRef()->CompareFieldCount(), 2);
}

// ---- record changes ----

TEST_P(RecordIndexTest, UpdatesMoveEntriesOnlyWhenTheKeyChanges) {
    const int32_t id = t.AddIndex({"K"});
    std::vector<TQVNPageItemID> ids;
    for (int32_t k = 0; k < 60; ++k) ids.push_back(t.Add(k, "x"));
    t.pages->ApplyChanges(kSession);
    if (CountingPages* counting = t.Counting()) {
        const int gets = counting->gets, adds = counting->adds;
        t.Change(ids[5], 5, "only S changed");
        EXPECT_EQ(counting->gets, gets);
        EXPECT_EQ(counting->adds, adds);
    }
    t.Change(ids[5], 100, "moved");
    auto keys = t.WalkKeys(id);
    EXPECT_EQ(keys.back(), 100);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 5), 0);
    // The old entry already gone: the update cannot find it.
    ASSERT_EQ(t.table.GetRecordByID(kSession, ids[6], grmCurrent, t.cursor->FEditRecordBuffer), grrOK);
    std::memcpy(t.cursor->FEditRecordBuffer, t.Record(66).data(), static_cast<size_t>(t.cursor->FRecordBufferSize));
    std::memcpy(t.cursor->FCurrentRecordBuffer, t.Record(67).data(), static_cast<size_t>(t.cursor->FRecordBufferSize));
    t.cursor->CurrentRecordID = ids[6];
    EXPECT_EQ(NativeErrorOf([&] { t.Index(id).UpdateRecord(*t.cursor, true); }), 20250);
    EXPECT_EQ(NativeErrorOf([&] { t.Index(id).DeleteRecord(*t.cursor); }), 20027);
}

// Memory pages count the live pages; a database file keeps its size, so
// there the pages given back must serve the next tree, which is built in the
// same order and so has the same shape.
TEST_P(RecordIndexTest, DropAndEmptyGiveEveryPageBack) {
    const bool disk = GetParam().disk;
    const int32_t base = t.pages->PageCount();
    const int32_t id = t.AddIndex({"K"});
    AddScrambled(400);
    t.pages->ApplyChanges(kSession);
    const int32_t full = t.pages->PageCount();
    ASSERT_GT(full, base + 3);
    t.Manager().EmptyIndex(kSession, id);
    t.pages->ApplyChanges(kSession);
    if (!disk) {
        EXPECT_EQ(t.pages->PageCount(), base + 1) << "the root stays";
    }
    EXPECT_TRUE(t.WalkKeys(id).empty());
    t.Index(id).RebuildTemporaryIndex(*t.cursor);
    t.pages->ApplyChanges(kSession);
    EXPECT_EQ(t.WalkKeys(id), Range(0, 399));
    EXPECT_EQ(t.pages->PageCount(), full);
    t.Manager().DropIndex(kSession, id);
    t.pages->ApplyChanges(kSession);
    if (!disk) {
        EXPECT_EQ(t.pages->PageCount(), base);
        EXPECT_EQ(t.Counting()->LivePages(), base);
    }
    const int32_t again = t.AddIndex({"K"});
    t.pages->ApplyChanges(kSession);
    EXPECT_EQ(t.WalkKeys(again), Range(0, 399));
    EXPECT_EQ(t.pages->PageCount(), full);
}

TEST_P(RecordIndexTest, AnIndexWithoutATreeNamesTheOperation) {
    TQVNIndexDef def;
    def.AssignByNames({"K"}, {"ASC"}, {"CASE"});
    TQVNBTreeRecordIndex index(&t.Manager());
    index.OpenIndex(def);
    ASSERT_EQ(index.IndexDef()->RootPageNo, -1);
    Bytes record = t.Record(1);
    std::memcpy(t.cursor->FCurrentRecordBuffer, record.data(), record.size());
    TQVNKeyPath path;
    TQVNNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.RecordBuffer = record.data();
    const Condition c(t, scGreaterEqual, 1);
    const std::pair<int32_t, std::function<void()>> cases[] = {
        {20119, [&] { index.DropIndex(kSession); }},
        {20120, [&] { index.EmptyIndex(kSession); }},
        {20121, [&] { index.GetRecordIDByRecNo(kSession, 1); }},
        {20123, [&] { index.GetRecordBuffer(kSession, info, nullptr, 0); }},
        {20124,
         [&] {
             index.GetIndexPosition(kSession, TQVNPageItemID{0, 0}, record.data(), path);
         }},
        {20125, [&] { index.GetApproxRangeRecordCount(kSession, 5, *c, *c); }},
        {20126, [&] { index.CanInsertRecord(kSession, record.data()); }},
        {20127, [&] { index.InsertRecord(*t.cursor); }},
        {20293, [&] { index.GetClosestRecordBuffer(kSession, info, nullptr, 0); }},
    };
    for (const auto& [code, call] : cases) {
        std::string message;
        EXPECT_EQ(NativeErrorOf(call, &message), code);
        EXPECT_NE(message.find("Invalid page number"), std::string::npos) << message;
    }
}

// ---- against a model ----

// Inserts, deletes and key changes in random order, checked against an
// ordered model: an index of many equal keys, and a unique one whose
// overflowing leaves hand entries to their neighbours.
TEST_P(RecordIndexTest, RandomChangesKeepTheIndexEqualToAnOrderedModel) {
    struct Case {
        const char* name;
        bool unique;
        int32_t keyRange;
    };
    const Case cases[] = {{"many equal keys", false, 60}, {"unique keys", true, 3000}};
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable table(GetParam().disk);
        std::mt19937 rng(seed);
        const int32_t id = table.AddIndex({"K"}, c.unique);
        std::uniform_int_distribution<int32_t> keyDist(-c.keyRange, c.keyRange);
        std::multimap<int32_t, int32_t> model;  // key -> slot
        std::map<int32_t, int32_t> keyOfSlot;
        // A key for an insert or a change: any for repeats, else one the
        // index does not hold yet.
        const auto newKey = [&] {
            int32_t k = keyDist(rng);
            while (c.unique && model.count(k)) k = keyDist(rng);
            return k;
        };
        const int rounds = storagetest::SoakRounds(6, 40), steps = storagetest::SoakRounds(150, 500);
        for (int round = 0; round < rounds; ++round) {
            for (int step = 0; step < steps; ++step) {
                const unsigned action = rng() % 10;
                if (action < 5 || keyOfSlot.empty()) {
                    const int32_t k = newKey();
                    const int32_t slot = table.Add(k).PageNo;
                    model.emplace(k, slot);
                    keyOfSlot[slot] = k;
                    continue;
                }
                auto it = keyOfSlot.begin();
                std::advance(it, static_cast<long>(rng() % keyOfSlot.size()));
                const int32_t slot = it->first, k = it->second;
                auto [lo, hi] = model.equal_range(k);
                while (lo->second != slot) ++lo;
                model.erase(lo);
                if (action < 8) {
                    table.Remove(TQVNPageItemID{slot, 0});
                    keyOfSlot.erase(it);
                } else {
                    const int32_t nk = newKey();
                    table.Change(TQVNPageItemID{slot, 0}, nk, "");
                    model.emplace(nk, slot);
                    it->second = nk;
                }
            }
            if (round % 2 == 0) table.pages->ApplyChanges(kSession);
            TQVNBTreeRecordIndex& index = table.Index(id);
            CheckTree(table, index);
            // Equal keys in record id order: the model's pairs sorted.
            std::vector<std::pair<int32_t, int32_t>> expected(model.begin(), model.end());
            std::sort(expected.begin(), expected.end());
            std::vector<std::pair<int32_t, int32_t>> walked;
            for (const Entry& e : table.Walk(id)) walked.emplace_back(*e.k, e.slot);
            ASSERT_EQ(walked, expected) << "round " << round;
            std::vector<std::pair<int32_t, int32_t>> back;
            for (const Entry& e : table.Walk(id, false)) back.emplace_back(*e.k, e.slot);
            ASSERT_EQ(back, expected) << "round " << round;
            for (size_t n = 0; n < expected.size(); n += 11) {
                const TQVNPageItemID rid{expected[n].second, 0};
                ASSERT_EQ(index.GetRecNoByRecordID(kSession, rid, table.Record(expected[n].first).data()),
                          static_cast<int64_t>(n) + 1);
                ASSERT_EQ(index.GetRecordIDByRecNo(kSession, static_cast<int64_t>(n) + 1).PageNo, rid.PageNo);
            }
            if (c.unique) {
                // Every key held is found by a search, and a gone one is not.
                for (int32_t k = -c.keyRange; k <= c.keyRange; k += 7)
                    ASSERT_EQ(FoundKey(table, index, kSession, k), model.count(k) ? std::optional<int32_t>(k) : std::nullopt)
                        << k << " round " << round;
            }
            ASSERT_EQ(table.InUse(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RecordIndexTest, ::testing::Values(PagesParam{false}, PagesParam{true}),
                         [](const ::testing::TestParamInfo<PagesParam>& info) { return info.param.Name(); });

// The table asks the index for its numbering base when the kind does not
// fix one, and the manager makes B-tree record indexes by default.
TEST(RecordIndexDefaultsTest, ManagerMakesRecordIndexesAndTableAsksThemForTheBase) {
    IndexedTable t(false);
    const int32_t id = t.AddIndex({"K"});
    EXPECT_NE(dynamic_cast<TQVNBTreeRecordIndex*>(t.Manager().OpenIndex(id)), nullptr);
    t.Add(3);
    TQVNKeyPath path;
    ASSERT_TRUE(t.Index(id).GetIndexPosition(kSession, TQVNPageItemID{0, 0}, t.Record(3).data(), path));
    // One leaf: entry 0 is number 1 in any base.
    EXPECT_EQ(t.table.GetBitmapRecNoByIndexPosition(id, path), 1);
    path.Items[0].EntryNo = 1;
    const int64_t base = t.Index(id).GetMaxEntriesPerPage() + 1;
    EXPECT_EQ(t.table.GetBitmapRecNoByIndexPosition(id, path), 2);
    path.AddItem(-1, 0, 0);
    EXPECT_EQ(t.table.GetBitmapRecNoByIndexPosition(id, path), 2 * base + 1);
    t.table.maxEntriesPerPage[id] = 4;
    EXPECT_EQ(t.table.GetBitmapRecNoByIndexPosition(id, path), 2 * 5 + 1);
    EXPECT_EQ(NativeErrorOf([&] { t.table.GetBitmapRecNoByIndexPosition(id + 50, path); }), 20018);
}

}  // namespace
