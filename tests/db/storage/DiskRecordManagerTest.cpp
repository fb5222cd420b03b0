// The disk table's record store on a real database file: the record page
// layout byte for byte, slots per page at the size limits, page allocation
// and release, navigation in physical order (also across a page that is
// freed or reused between two calls), record numbers, the counters and their
// most-updated slice, and damaged ids, slices and indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskRecords.h"

using storagetest::Bytes;
using storagetest::NativeErrorOf;
using storagetest::RaisesNative;

// Beside the record id, where lookup finds them; this file's own.
static bool operator==(const TQVNPageItemID& a, const TQVNPageItemID& b) {
    return a.PageNo == b.PageNo && a.ItemNo == b.ItemNo;
}
static std::ostream& operator<<(std::ostream& os, const TQVNPageItemID& id) {
    return os << "(" << id.PageNo << "," << id.ItemNo << ")";
}

namespace {

// The expected numbers in the tests below follow from this size: slots per page, bitmap bytes and
// raw file offsets. Changing it means working them all out again.
constexpr uint16_t kPageSize = 4096;
constexpr int32_t kPageDataSize = kPageSize - QVNPageHeaderLayout::Size;
// Goes into the object id field of the table's record page headers, where the layout test reads it
// back. Tests that need another table's page use this number plus 1 or plus 5.
constexpr int32_t kTableID = 77;

// Builds an id by hand, for pages and slots that no insert handed out.
TQVNPageItemID ID(int32_t pageNo, uint16_t itemNo) {
    TQVNPageItemID id;
    id.PageNo = pageNo;
    id.ItemNo = itemNo;
    return id;
}

// The object id is counted up from 100 with the number of fields, so that the fields of one table
// get different ids. Size matters for the string field; the other callers leave it at 0.
TQVNFieldDef* AddField(TQVNFieldDefs& defs, const std::string& name, TQVNAdvancedFieldType type, int32_t size = 0) {
    TQVNFieldDef* field = defs.AddCreated();
    field->Name = name;
    field->ObjectID = 100 + defs.Count();
    field->SetFieldDefDataType(type, size);
    return field;
}

// One open handle on the database file with a three-field table on it (ID
// Integer, NAME Varchar(n), AMOUNT Double): a disk record of n + 14 bytes.
// Several handles on one file stand for several processes.
class Handle {
public:
    // The record manager made here knows its table id and record sizes but neither the index root
    // nor the counters. Before it can reach existing records, the caller opens the index by its
    // root or loads the metadata, and loads the counters.
    Handle(const std::string& path, int32_t nameSize, bool multiUser, int32_t tableID = kTableID) {
        pages = std::make_unique<TQVNDiskPageManager>();
        // OpenDatabase reports through these flags, so they must be variables; what it writes back
        // is not looked at here.
        bool readOnly = false, repair = false, multi = multiUser;
        pages->OpenDatabase(path, {}, readOnly, repair, false, multi);
        MakeFields(nameSize);
        MakeRecords(tableID);
    }
    // A new file with a new empty table.
    Handle(const std::string& path, int32_t nameSize) {
        // The order matters: the page manager must exist before the record manager is given a
        // pointer to it, and the fields must be laid out before their buffer sizes go to Init.
        pages = std::make_unique<TQVNDiskPageManager>();
        pages->CreateAndOpenDatabase(path, {}, kPageSize, 8);
        MakeFields(nameSize);
        MakeRecords(kTableID);
        records->CreateRecordPageIndex();
        // The new index is committed under session -2, while Insert and Commit use session 0 by
        // default. A commit of session 0 would not stand in for this one.
        pages->ApplyChanges(-2);
    }
    ~Handle() {
        // The record manager holds a plain pointer to the page manager, so it goes before the file
        // is closed.
        records.reset();
        pages->CloseDatabase();
    }
    // Closes the file and opens it again shared with other handles, as
    // another process would; the table is attached again by the caller.
    void ReopenShared(const std::string& path) {
        // The field layout and the ids map survive the reopening. The index root and the counters
        // go with the old record manager, so callers save both first and hand them to the new one.
        records.reset();
        pages->CloseDatabase();
        pages = std::make_unique<TQVNDiskPageManager>();
        bool readOnly = false, repair = false, multi = true;
        pages->OpenDatabase(path, {}, readOnly, repair, false, multi);
        MakeRecords(kTableID);
    }

    // Eight bytes: the change counter in the first four, the record count in the last four. After
    // three inserts into a new table both hold 3.
    Bytes SavedCounters() const {
        Bytes slice(8);
        int32_t offset = 0;
        records->SaveMostUpdated(slice.data(), 8, offset);
        return slice;
    }
    // Plays the part of whatever carries the counters between processes: a handle does not learn
    // another handle's counts by itself, so tests pass the slice from one to the other.
    void LoadCounters(const Bytes& slice) {
        int32_t offset = 0;
        records->LoadMostUpdated(slice.data(), static_cast<int32_t>(slice.size()), offset);
    }

    // The whole content follows from the id, so a record read back can be checked knowing nothing
    // but its id. For id 10 and a name of 5 characters the name is "klmno" and the amount 5.0.
    // Bytes outside the values stay zero, which lets two buffers be compared whole.
    Bytes Record(int32_t id) const {
        Bytes r(static_cast<size_t>(fields->FieldDefs().GetMemoryRecordBufferSize()), 0);
        WriteUnaligned<int32_t>(r.data() + Def(0).MemoryOffset, id);
        // The last byte of the name field is left out of the loop and stays zero, ending the
        // string.
        const int32_t nameSize = Def(1).MemoryDataSize - 1;
        for (int32_t i = 0; i < nameSize; ++i)
            r[static_cast<size_t>(Def(1).MemoryOffset + i)] = static_cast<uint8_t>('a' + (id + i) % 26);
        WriteUnaligned<double>(r.data() + Def(2).MemoryOffset, id * 0.5);
        return r;
    }
    int32_t IdOf(const Bytes& r) const { return ReadUnaligned<int32_t>(r.data() + Def(0).MemoryOffset); }
    // The same record in the form it has on a page, for tests that compare or write page bytes
    // directly.
    Bytes DiskRecord(int32_t id) const {
        Bytes d(static_cast<size_t>(fields->FieldDefs().GetDiskRecordBufferSize()));
        fields->MemRecordBufferToDiskRecordBuffer(Record(id).data(), d.data());
        return d;
    }

    // The record stays among the session's uncommitted changes until Commit. The id is noted in
    // the map, and an insert with the same number overwrites the older entry.
    TQVNPageItemID Insert(int32_t id, int32_t session = 0) {
        TQVNPageItemID rid;
        const Bytes r = Record(id);
        EXPECT_TRUE(records->AddRecord(session, r.data(), rid)) << id;
        ids[id] = rid;
        return rid;
    }
    void Commit(int32_t session = 0) { pages->ApplyChanges(session); }

    // One navigation step; the record read lands in last.
    TQVNGetRecordResult Step(TQVNGetRecordMode mode, TQVNPageItemID& at, bool first = false, bool lastPos = false) {
        // Filled with a byte the test records do not rely on, so that a field the step failed to
        // write shows up when the buffer is compared with Record.
        last.assign(static_cast<size_t>(fields->FieldDefs().GetMemoryRecordBufferSize()), 0xEE);
        TQVNNavigationInfo nav;
        nav.GetRecordMode = mode;
        nav.RecordID = at;
        nav.RecordBuffer = last.data();
        nav.FirstPosition = first;
        nav.LastPosition = lastPos;
        records->GetRecordBuffer(0, nav);
        if (nav.GetRecordResult == grrOK) {
            // A step that finds a record must also clear the position flags, or the next step
            // would start from the end of the table again.
            EXPECT_FALSE(nav.FirstPosition || nav.LastPosition);
            // The position moves only on success. After an error or an end the caller still stands
            // where it was and can try another mode from the same id.
            at = nav.RecordID;
        }
        return nav.GetRecordResult;
    }
    // Every record id in physical order, forward or backward.
    std::vector<int32_t> Scan(bool forward) {
        // The first step starts from the first or last position, each later one from the id the
        // step before it left in at. The list holds the id fields found in the records, so a
        // record updated with the content of 1000 appears as 1000, not under its key in the map.
        std::vector<int32_t> out;
        TQVNPageItemID at;
        for (TQVNGetRecordResult r = Step(forward ? grmNext : grmPrior, at, forward, !forward); r == grrOK;
             r = Step(forward ? grmNext : grmPrior, at)) {
            EXPECT_EQ(last, Record(IdOf(last))) << "record " << IdOf(last) << " read whole";
            out.push_back(IdOf(last));
        }
        return out;
    }
    // Pairs of page number and record count as the index lists them, seen by session 0 with its
    // uncommitted changes. The counts are the index's own and need not match the bitmaps on
    // damaged pages.
    std::vector<std::pair<int32_t, int32_t>> IndexPages() {
        std::vector<std::pair<int32_t, int32_t>> out;
        records->RecordPageIndex().ForEachRecordPage(0, [&](int32_t p, int32_t n) { out.emplace_back(p, n); });
        return out;
    }

    // Declared before the record manager, which points to both the pages and the fields: members
    // are destroyed in reverse order, so it goes first.
    std::unique_ptr<TQVNDiskPageManager> pages;
    std::unique_ptr<TQVNBaseFieldManager> fields;
    std::unique_ptr<TQVNDiskRecordManager> records;
    // Deleting a record leaves its entry here, so that tests can go on using the id of a freed
    // slot or a freed page.
    std::map<int32_t, TQVNPageItemID> ids;
    Bytes last;

private:
    const TQVNFieldDef& Def(int32_t no) const { return *fields->FieldDefs().GetFieldDef(no); }
    void MakeFields(int32_t nameSize) {
        fields = std::make_unique<TQVNBaseFieldManager>(nullptr);
        fields->EditFieldDefs([&](TQVNFieldDefs& defs) {
            AddField(defs, "ID", aftInteger);
            AddField(defs, "NAME", aftString, nameSize);
            AddField(defs, "AMOUNT", aftDouble);
        });
        // Must follow the adding of the fields: Record and MakeRecords read the offsets and buffer
        // sizes that depend on it.
        fields->RecalcFieldOffsets();
    }
    void MakeRecords(int32_t tableID) {
        records = std::make_unique<TQVNDiskRecordManager>(pages.get(), fields.get(), nullptr, nullptr);
        // The id is set before any page is touched, because pages are stamped with it and checked
        // against it.
        records->SetTableID(tableID);
        records->Init(fields->FieldDefs().GetMemoryRecordBufferSize(), fields->FieldDefs().GetDiskRecordBufferSize(),
                      fields->FieldDefs().Count());
    }
};

// The name size giving a disk record of n bytes.
constexpr int32_t NameSizeFor(int32_t diskRecordSize) { return diskRecordSize - 14; }

// Each test gets a folder of its own. The handles are locals of the test body, so they close their
// files before the folder member is destroyed.
class DiskRecordManagerTest : public ::testing::Test {
protected:
    std::string Path() const { return folder.File("t.db"); }
    storagetest::TempFolder folder;
};

// ---------------------------------------------------------------------------
// Layout

TEST_F(DiskRecordManagerTest, RecordPageBytesAfterThreeInsertsAndADeleteOfTheMiddleOne) {
    int32_t pageNo = -1;
    Bytes disk[3];
    {
        Handle t(Path(), 5);  // disk record 19 bytes
        ASSERT_EQ(t.fields->FieldDefs().GetDiskRecordBufferSize(), 19);
        // A record costs its 19 bytes and one bit of the bitmap, hence the divisor 19.125. All
        // slots together take 27 + 212 * 19 = 4055 bytes.
        ASSERT_EQ(t.records->MaxRecordsOnPage(), 212);  // 4055 / 19.125
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(t.Insert(10 + i).ItemNo, i);
            disk[i] = t.DiskRecord(10 + i);
        }
        pageNo = t.ids[10].PageNo;
        TQVNPageItemID middle = t.ids[11];
        ASSERT_TRUE(t.records->DeleteRecord(0, middle));
        // The delete is committed and the handle closed by the end of the block, so the bytes read
        // next come from the finished file.
        t.Commit();
    }
    const Bytes file = storagetest::ReadAll(Path());
    // Page n starts n page sizes after the file's first page; the product is taken in size_t to
    // keep it out of 32-bit arithmetic.
    const size_t at = size_t(storagetest::DiskCase::kFirstPage) + size_t(pageNo) * kPageSize;
    const Bytes page(file.begin() + long(at), file.begin() + long(at + kPageSize));
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 4), Bytes({'Q', 'V', 'N', 'P'}));
    EXPECT_EQ(storagetest::Get<uint16_t>(page, QVNPageHeaderLayout::PageType), ptTableRecord);
    EXPECT_EQ(storagetest::Get<int32_t>(page, QVNPageHeaderLayout::ObjectID), kTableID);

    // 212 slots: 27 bitmap bytes, slot i at 27 + 19 i.
    Bytes want(kPageDataSize, 0);
    // Binary 101: slots 0 and 2 in use, slot 1 free. The records start at bytes 27, 46 and 65, and
    // the deleted one is still expected at 46.
    want[0] = 0x05;
    for (int32_t i = 0; i < 3; ++i) std::copy(disk[i].begin(), disk[i].end(), want.begin() + 27 + 19 * i);
    EXPECT_EQ(Bytes(page.begin() + QVNPageHeaderLayout::Size, page.end()), want)
        << "bit 1 cleared, the freed slot's bytes left as they were";
}

// A slot costs its record bytes plus one bit, with the bitmap rounded up to whole bytes: 201 slots
// need 26 bytes, and 26 + 201 * 20 = 4046 bytes fit. 4054 is the largest size accepted, one bitmap
// byte and one record making 4055.
TEST_F(DiskRecordManagerTest, SlotsPerPageAtTheSizeLimits) {
    struct Case {
        int32_t diskRecordSize;
        int32_t slots;  // 0: refused with 20174
        int32_t bitmapBytes;
    };
    const Case cases[] = {
        {20, 201, 26}, {100, 40, 5}, {2000, 2, 1}, {4000, 1, 1}, {4054, 1, 1}, {4055, 0, 0}, {4056, 0, 0},
    };
    // Lends its open file and its fields to the record managers made in the loop; its own record
    // size plays no part.
    Handle probe(Path(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diskRecordSize);
        EXPECT_EQ(TQVNDiskRecordManager::CalcMaxRecordsOnPage(kPageDataSize, c.diskRecordSize), c.slots);
        TQVNDiskRecordManager records(probe.pages.get(), probe.fields.get(), nullptr, nullptr);
        if (c.slots == 0) {
            // The refusal comes from Init, before any page is asked for, so there is nothing to
            // clean up before the next case.
            EXPECT_TRUE(RaisesNative(20174, [&] { records.Init(c.diskRecordSize, c.diskRecordSize, 3); }));
            continue;
        }
        records.Init(c.diskRecordSize, c.diskRecordSize, 3);
        EXPECT_EQ(records.MaxRecordsOnPage(), c.slots);
        EXPECT_EQ(records.RecordPageIndex().MaxRecordsOnPage(), c.slots);
        // Session 5 exists just for this scratch page: it is put back first and then cancelled
        // with the session's changes, so each round starts from the same file.
        TQVNPage* page = probe.pages->AddPage(5, ptTableRecord);
        const TQVNSmallRecordPage view(page, c.diskRecordSize, c.slots);
        // The records begin right after the bitmap, so this offset equals the number of bitmap
        // bytes, for example 5 for 40 slots.
        EXPECT_EQ(view.RecordDataOffset(), c.bitmapBytes);
        EXPECT_LE(c.bitmapBytes + c.slots * c.diskRecordSize, kPageDataSize);
        probe.pages->PutPage(page);
        probe.pages->CancelChanges(5);
    }
}

TEST_F(DiskRecordManagerTest, APageFillsExactlyAndTheNextInsertTakesANewPage) {
    // These sizes give 201, 40, 2 and 1 slots a page. The first leaves its last bitmap byte partly
    // used, the second fills whole bytes, and the last takes a new page with each record.
    for (const int32_t size : {20, 100, 2000, 4054}) {
        SCOPED_TRACE(size);
        Handle t(folder.File("fill" + std::to_string(size) + ".db"), NameSizeFor(size));
        const int32_t slots = t.records->MaxRecordsOnPage();
        for (int32_t i = 0; i < slots; ++i) {
            const TQVNPageItemID id = t.Insert(i);
            EXPECT_EQ(id.PageNo, t.ids[0].PageNo);
            // A page without gaps hands out its slots in rising order, starting from 0.
            EXPECT_EQ(id.ItemNo, i);
        }
        const TQVNPageItemID extra = t.Insert(slots);
        EXPECT_NE(extra.PageNo, t.ids[0].PageNo);
        EXPECT_EQ(extra.ItemNo, 0);
        t.Commit();
        const std::vector<std::pair<int32_t, int32_t>> want{{t.ids[0].PageNo, slots}, {extra.PageNo, 1}};
        // The index must list the full page with its full count and the new page with 1, in page
        // order.
        EXPECT_EQ(t.IndexPages(), want);
        t.records->ValidateRecordPageIndex(0, true);
        EXPECT_EQ(t.Scan(true).size(), size_t(slots) + 1);
    }
}

TEST_F(DiskRecordManagerTest, DeletingTheLastRecordOfAPageReleasesItAndTakesItOutOfTheIndex) {
    Handle t(Path(), NameSizeFor(2000));  // two records a page
    for (int32_t i = 0; i < 6; ++i) t.Insert(i);
    t.Commit();
    const int32_t middle = t.ids[2].PageNo;
    // Two records a page put ids 2 and 3 together; the rest of the test depends on it.
    ASSERT_EQ(t.ids[3].PageNo, middle);
    ASSERT_TRUE(t.records->DeleteRecord(0, t.ids[2]));
    // With one of its two records left the page stays listed.
    EXPECT_EQ(t.IndexPages().size(), 3u);
    ASSERT_TRUE(t.records->DeleteRecord(0, t.ids[3]));
    // The entry leaves the index with the delete itself, while the page stays marked as used until
    // the commit. A rollback could otherwise find the page handed to somebody else.
    EXPECT_EQ(t.IndexPages(), (std::vector<std::pair<int32_t, int32_t>>{{t.ids[0].PageNo, 2}, {t.ids[4].PageNo, 2}}));
    EXPECT_TRUE(t.pages->FreeSpaceManager()->GetPageUsageFromPFS(middle)) << "freed only when the session applies";
    t.Commit();
    EXPECT_FALSE(t.pages->FreeSpaceManager()->GetPageUsageFromPFS(middle));
    EXPECT_EQ(t.Scan(true), (std::vector<int32_t>{0, 1, 4, 5}));
    t.records->ValidateRecordPageIndex(0, true);
}

TEST_F(DiskRecordManagerTest, AnInsertAfterDeletesTakesTheLowestFreeSlot) {
    Handle t(Path(), NameSizeFor(100));  // 40 records a page
    for (int32_t i = 0; i < 10; ++i) t.Insert(i);
    // Deleted out of order on purpose: the inserts below fill 3, 5 and 7 whatever order they were
    // freed in, and then go on to slot 10, the first one not used before.
    for (int32_t i : {7, 3, 5}) ASSERT_TRUE(t.records->DeleteRecord(0, t.ids[i]));
    EXPECT_EQ(t.Insert(100), ID(t.ids[0].PageNo, 3));
    EXPECT_EQ(t.Insert(101), ID(t.ids[0].PageNo, 5));
    EXPECT_EQ(t.Insert(102), ID(t.ids[0].PageNo, 7));
    EXPECT_EQ(t.Insert(103), ID(t.ids[0].PageNo, 10));
    EXPECT_EQ(t.Scan(true), (std::vector<int32_t>{0, 1, 2, 100, 4, 101, 6, 102, 8, 9, 103}));
}

// ---------------------------------------------------------------------------
// Navigation

TEST_F(DiskRecordManagerTest, NavigationAtTheEndsAndOnAnEmptyTable) {
    // Two records a page: ids 0 and 1, 2 and 3, and 4 alone, so a step from 1 to 2 or from 2 to 1
    // crosses a page.
    Handle t(Path(), NameSizeFor(2000));
    struct Case {
        const char* name;
        bool empty;
        TQVNGetRecordMode mode;
        bool firstPosition, lastPosition;
        int32_t from;  // the record the request stands on; -1 none
        TQVNGetRecordResult result;
        int32_t found;  // the record read on grrOK
    };
    // An empty table answers grrEOF to each request, also to a step backward. With records the
    // ends differ: before the first is grrBOF, after the last grrEOF, and asking for the current
    // record while on a first or last position is grrError.
    const Case cases[] = {
        {"empty, next from first", true, grmNext, true, false, -1, grrEOF, 0},
        {"empty, prior from last", true, grmPrior, false, true, -1, grrEOF, 0},
        {"empty, current", true, grmCurrent, false, false, -1, grrEOF, 0},
        {"empty, prior from first", true, grmPrior, true, false, -1, grrEOF, 0},
        {"first position, next", false, grmNext, true, false, -1, grrOK, 0},
        {"first position, prior", false, grmPrior, true, false, -1, grrBOF, 0},
        {"first position, current", false, grmCurrent, true, false, -1, grrError, 0},
        {"last position, prior", false, grmPrior, false, true, -1, grrOK, 4},
        {"last position, next", false, grmNext, false, true, -1, grrEOF, 0},
        {"last position, current", false, grmCurrent, false, true, -1, grrError, 0},
        {"next from the last record", false, grmNext, false, false, 4, grrEOF, 0},
        {"prior from the first record", false, grmPrior, false, false, 0, grrBOF, 0},
        {"next across a page", false, grmNext, false, false, 1, grrOK, 2},
        {"prior across a page", false, grmPrior, false, false, 2, grrOK, 1},
        {"next on a page", false, grmNext, false, false, 2, grrOK, 3},
        {"current", false, grmCurrent, false, false, 3, grrOK, 3},
    };
    // The empty cases must run first, since both rounds share one handle and the records of the
    // second round stay.
    for (const bool empty : {true, false}) {
        if (!empty)
            for (int32_t i = 0; i < 5; ++i) t.Insert(i);
        t.Commit();
        for (const Case& c : cases) {
            if (c.empty != empty) continue;
            SCOPED_TRACE(c.name);
            TQVNPageItemID at = c.from >= 0 ? t.ids[c.from] : TQVNPageItemID{};
            EXPECT_EQ(t.Step(c.mode, at, c.firstPosition, c.lastPosition), c.result);
            if (c.result == grrOK) {
                EXPECT_EQ(at, t.ids[c.found]);
                EXPECT_EQ(t.last, t.Record(c.found));
            }
        }
    }
}

TEST_F(DiskRecordManagerTest, CurrentOnAFreedSlotIsAnErrorAndMovingWithoutABufferOnlyMoves) {
    Handle t(Path(), NameSizeFor(100));
    for (int32_t i = 0; i < 3; ++i) t.Insert(i);
    ASSERT_TRUE(t.records->DeleteRecord(0, t.ids[1]));
    // The failed read leaves at on the freed slot, so the next step starts from there. A freed
    // slot is thus still a usable position to move on from.
    TQVNPageItemID at = t.ids[1];
    EXPECT_EQ(t.Step(grmCurrent, at), grrError);
    EXPECT_EQ(t.Step(grmNext, at), grrOK);
    EXPECT_EQ(at, t.ids[2]) << "the slot after the freed one";

    // No record buffer is set here: the request moves from slot 2 over the freed slot 1 to slot 0
    // and answers with the id alone.
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmPrior;
    nav.RecordID = t.ids[2];
    t.records->GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_EQ(nav.RecordID, t.ids[0]);
}

TEST_F(DiskRecordManagerTest, RecordNumbersRoundTripOverSeveralPages) {
    Handle t(Path(), NameSizeFor(1000));  // four records a page
    // Pages of 4, 4, 4, 4 and 3 records. After the deletes they hold 3, 2, 4, 3 and 3, so finding
    // a record by its number has to add up uneven page counts.
    for (int32_t i = 0; i < 19; ++i) t.Insert(i);
    for (int32_t i : {0, 5, 6, 13}) ASSERT_TRUE(t.records->DeleteRecord(0, t.ids[i]));
    t.Commit();
    const std::vector<int32_t> order = t.Scan(true);
    ASSERT_EQ(order.size(), 15u);
    ASSERT_EQ(t.records->RecordCount(), 15);
    // Record numbers start at 1. Going from number to id and back must give the same number, with
    // gaps on a page skipped in both directions.
    for (int64_t recNo = 1; recNo <= 15; ++recNo) {
        TQVNPageItemID id;
        t.records->SetRecNo(0, recNo, id);
        EXPECT_EQ(id, t.ids[order[size_t(recNo - 1)]]) << recNo;
        int64_t back = 0;
        t.records->GetRecNo(0, id, back);
        EXPECT_EQ(back, recNo);
    }
    TQVNPageItemID id;
    // One past the count is refused with an error of its own rather than answered with the last
    // record.
    EXPECT_TRUE(RaisesNative(20113, [&] { t.records->SetRecNo(0, 16, id); }));
    // The approximate number may be far from the exact one: this record is the 15th and the answer
    // is 7. Callers must not use it to find a record.
    EXPECT_EQ(t.records->GetApproximateRecNo(0, t.ids[18]), 7);
}

TEST_F(DiskRecordManagerTest, RecordIDsCompareByPageThenUnsignedSlot) {
    Handle t(Path(), 1);
    TQVNDiskRecordManager& r = *t.records;
    EXPECT_EQ(r.CompareRecordID(ID(3, 0), ID(3, 0)), 0);
    // The page decides before the slot, and page numbers keep their sign: page -1 sorts before
    // page 2 although its slot number is higher.
    EXPECT_EQ(r.CompareRecordID(ID(-1, 9), ID(2, 0)), -1);
    EXPECT_EQ(r.CompareRecordID(ID(4, 0), ID(3, 60000)), 1);
    // Read as a signed 16-bit number, 60000 would be -5536 and sort before slot 1.
    EXPECT_EQ(r.CompareRecordID(ID(3, 60000), ID(3, 1)), 1);
}

// The current page is freed, or freed and reused by another table, by another
// handle on the file between two steps of a scan: the scan goes on with the
// pages beyond it and reads every remaining record once.
TEST_F(DiskRecordManagerTest, AScanGoesOnWhenItsPageIsFreedOrReusedMeanwhile) {
    // Each combination works on a file of its own, because the writer's deletes are committed and
    // cannot be undone for the next one.
    for (const bool reuse : {false, true}) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::string(forward ? "forward" : "backward") + (reuse ? ", page reused" : ", page freed"));
            const std::string path = folder.File(std::string("scan") + (reuse ? "r" : "f") + (forward ? "1" : "0"));
            Handle reader(path, NameSizeFor(1000));
            for (int32_t i = 0; i < 20; ++i) reader.Insert(i);  // five pages of four
            reader.Commit();
            // Both must be taken before the reopening, which drops the record manager holding
            // them; all handles on this table start from the same root and counters.
            const int32_t root = reader.records->RecordPageIndex().RootPageNo();
            const Bytes counters = reader.SavedCounters();
            reader.ReopenShared(path);
            reader.records->RecordPageIndex().OpenIndex(root);
            reader.LoadCounters(counters);
            Handle writer(path, NameSizeFor(1000), true);
            writer.records->RecordPageIndex().OpenIndex(root);
            writer.LoadCounters(counters);
            // The writer inserted nothing itself, so it borrows the ids to know which records to
            // delete.
            writer.ids = reader.ids;
            Handle other(path, NameSizeFor(1000), true, kTableID + 1);
            // The other table's index gets its page now. Made after the third page is freed, it
            // could take that page itself, and the reuse check below expects a record page there.
            other.records->CreateRecordPageIndex();
            other.Commit(-2);

            // Two records into the third page, which then goes.
            const int32_t inPage = forward ? 9 : 10;
            TQVNPageItemID at;
            std::vector<int32_t> seen;
            ASSERT_EQ(reader.Step(forward ? grmNext : grmPrior, at, forward, !forward), grrOK);
            seen.push_back(reader.IdOf(reader.last));
            while (seen.back() != inPage) {
                ASSERT_EQ(reader.Step(forward ? grmNext : grmPrior, at), grrOK);
                seen.push_back(reader.IdOf(reader.last));
            }
            const int32_t gone = at.PageNo;
            // All four records go, not just the two still unread: the page is released only when
            // its last record is deleted.
            for (int32_t i = 8; i < 12; ++i) ASSERT_TRUE(writer.records->DeleteRecord(0, writer.ids[i]));
            writer.Commit();
            ASSERT_FALSE(writer.pages->FreeSpaceManager()->GetPageUsageFromPFS(gone));
            if (reuse) {
                other.Insert(500);
                other.Commit();
                ASSERT_EQ(other.ids[500].PageNo, gone) << "the freed page is the next one handed out";
            }
            // The reader now learns of the change: it had change counter 20 and count 20, and the
            // four deletes made them 24 and 16.
            reader.LoadCounters(writer.SavedCounters());
            // The position still names the page that is gone. The first step has to find its
            // neighbour by page number and must not read the other table's record 500.
            for (TQVNGetRecordResult r = reader.Step(forward ? grmNext : grmPrior, at); r == grrOK;
                 r = reader.Step(forward ? grmNext : grmPrior, at)) {
                EXPECT_EQ(reader.last, reader.Record(reader.IdOf(reader.last)));
                seen.push_back(reader.IdOf(reader.last));
            }
            std::vector<int32_t> want;
            // Records of the freed page count if they were read before it went: 8 and 9 forward,
            // 10 and 11 backward. So 10 and 11, or 8 and 9, are missed, and no other record is.
            for (int32_t i = 0; i < 20; ++i)
                if (i < 8 || i > 11 || (forward ? i <= inPage : i >= inPage)) want.push_back(i);
            if (!forward) std::reverse(want.begin(), want.end());
            EXPECT_EQ(seen, want);
        }
    }
}

TEST_F(DiskRecordManagerTest, EveryPageTakenGoesBackAlsoWhenAnOperationFails) {
    Handle t(Path(), NameSizeFor(1000));
    for (int32_t i = 0; i < 6; ++i) t.Insert(i);
    t.Commit();
    // A page taken with GetPage has a use count until it is put back. Changed pages are kept with
    // the session, apart from the shared ones, so both lists are searched. Anything above 0 after
    // an operation is a page that was not returned.
    const auto pagesInUse = [&] {
        int32_t n = 0;
        for (int32_t i = 0; i < t.pages->SharedPages().Count(); ++i) n += t.pages->SharedPages().Item(i)->UseCount() > 0;
        if (const TQVNSessionPageInfo* session = t.pages->FindSession(0))
            for (int32_t i = 0; i < session->DirtyPages->Count(); ++i) n += session->DirtyPages->Item(i)->UseCount() > 0;
        return n;
    };
    // The second page listed with its records gone: reading it fails.
    TQVNPage* page = t.pages->GetPage(0, t.ids[4].PageNo, ptTableRecord, true);
    // Clearing the bitmap byte takes records 4 and 5 off the page while the index still lists it
    // with two, so the index leads each search onto a page with nothing to read.
    page->PageData()[0] = 0;
    page->SetIsDirty(true);
    t.pages->PutPage(page);
    const int32_t indexRoot = t.records->RecordPageIndex().RootPageNo();
    const Bytes r = t.Record(1);
    TQVNPageItemID id;
    int64_t recNo = 0;
    struct Case {
        const char* name;
        int32_t code;
        std::function<void()> run;
    };
    // Each way of reaching the damaged page has its own error number. Code 0 stands for no error:
    // the update and delete on the index page answer false instead of throwing.
    const Case cases[] = {
        {"next onto a listed page without records", 20143,
         [&] {
             TQVNPageItemID at = t.ids[3];
             t.Step(grmNext, at);
         }},
        {"prior from the last position onto it", 20144,
         [&] {
             TQVNPageItemID at;
             t.Step(grmPrior, at, false, true);
         }},
        {"record number on it", 20146, [&] { t.records->SetRecNo(0, 5, id); }},
        {"record number past the end", 20113, [&] { t.records->SetRecNo(0, 7, id); }},
        {"update on an index page", 0, [&] { EXPECT_FALSE(t.records->UpdateRecord(0, r.data(), ID(indexRoot, 0))); }},
        {"delete on an index page", 0,
         [&] {
             TQVNPageItemID at = ID(indexRoot, 0);
             EXPECT_FALSE(t.records->DeleteRecord(0, at));
         }},
        {"record number on a page that is not the table's", 20114,
         [&] { t.records->GetRecNo(0, ID(indexRoot, 0), recNo); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RaisesNative(c.code, c.run));
        // Checked after each case, so a page left in use is blamed on the operation that kept it.
        EXPECT_EQ(pagesInUse(), 0);
    }
    std::string message;
    // Run a second time for its text, which has to name the page and its count of 0, the facts
    // needed to find the damage.
    NativeErrorOf(cases[0].run, &message);
    EXPECT_NE(message.find("Record not found. PageNo=" + std::to_string(t.ids[4].PageNo) + ", PageRecordCount=0"),
              std::string::npos)
        << message;
    TQVNPageItemID added;
    // After all the failures an ordinary insert still works and returns its pages too.
    EXPECT_TRUE(t.records->AddRecord(0, r.data(), added));
    EXPECT_EQ(pagesInUse(), 0);
    t.pages->CancelChanges(0);
}

// Updates and deletes save only the slot bytes, bits and page counts they
// overwrite on pages the session changed before the statement: taken back,
// the statement leaves the records and the page list as it found them, and
// the committed file is the one the long way (whole pages saved) writes.
// The modify shortcuts on or off for a block, put back however it ends.
class TShortcuts {
public:
    // The old value is taken before the switch is set; the members of the initializer list run
    // before the body.
    explicit TShortcuts(bool On) : FSaved(QVNModifyShortcuts()) { QVNModifyShortcuts() = On; }
    ~TShortcuts() { QVNModifyShortcuts() = FSaved; }
    // A copy would put the saved value back a second time, perhaps after another block had changed
    // it.
    TShortcuts(const TShortcuts&) = delete;
    TShortcuts& operator=(const TShortcuts&) = delete;

private:
    bool FSaved;
};

TEST_F(DiskRecordManagerTest, AStatementTakenBackPutsBackItsInsertsUpdatesAndDeletes) {
    struct Case {
        const char* name;
        std::function<void(Handle&)> run;
    };
    // Overwrites record id with the content of record as, which lets a scan tell new content from
    // old by the id field.
    const auto update = [](Handle& t, int32_t id, int32_t as) {
        const Bytes r = t.Record(as);
        ASSERT_TRUE(t.records->UpdateRecord(0, r.data(), t.ids[id]));
    };
    const auto remove = [](Handle& t, int32_t id) {
        TQVNPageItemID at = t.ids[id];
        ASSERT_TRUE(t.records->DeleteRecord(0, at));
    };
    // 30-byte records, 134 a page: ids 0..399 fill three pages.
    const Case cases[] = {
        {"updates", [&](Handle& t) { for (int32_t id : {0, 1, 133, 134, 200, 398}) update(t, id, 1000 + id); }},
        {"the same record twice",
         [&](Handle& t) {
             update(t, 7, 1007);
             update(t, 7, 2007);
         }},
        {"deletes", [&](Handle& t) { for (int32_t id : {0, 5, 150, 398}) remove(t, id); }},
        {"a page emptied", [&](Handle& t) { for (int32_t id = 134; id < 268; ++id) remove(t, id); }},
        {"deletes then updates", [&](Handle& t) {
             for (int32_t id = 0; id < 399; id += 3) remove(t, id);
             for (int32_t id = 1; id < 399; id += 3) update(t, id, 5000 + id);
         }},
        // The room left on the last page, then new pages: each placement
        // raises the count of the entry its room search found.
        {"inserts", [&](Handle& t) { for (int32_t id = 400; id < 700; ++id) t.Insert(id); }},
        {"deletes then inserts into their room", [&](Handle& t) {
             for (int32_t id = 0; id < 300; id += 2) remove(t, id);
             for (int32_t id = 700; id < 900; ++id) t.Insert(id);
         }},
    };
    // One table of 400 records, copied for each run.
    const std::string seed = folder.File("seed.db");
    std::map<int32_t, TQVNPageItemID> ids;
    TQVNMemoryStream metadata;
    Bytes counters;
    {
        Handle t(seed, NameSizeFor(30));
        // Committed and closed once, the seed is copied as a plain file; its index root and
        // counters travel in metadata and counters beside it.
        for (int32_t i = 0; i < 400; ++i) t.Insert(i);
        t.Commit();
        t.records->SaveMetadata(metadata);
        counters = t.SavedCounters();
        ids = t.ids;
    }
    // The statement runs on its copy, is taken back, and the rest commits.
    const auto run = [&](const Case& c, const std::string& path, bool shortcuts) {
        // Set for the whole run, the changes before the statement included, and put back when the
        // lambda returns.
        const TShortcuts switched(shortcuts);
        // The copy fails if the target exists, which is why both files are removed at the end of
        // each case.
        std::filesystem::copy_file(seed, path);
        Handle t(path, NameSizeFor(30), false);
        // The stream is shared by all runs and stands at its end after being saved or read, so it
        // is rewound each time.
        metadata.Seek(0, platform::SeekOrigin::Beginning);
        t.records->LoadMetadata(metadata);
        t.LoadCounters(counters);
        t.ids = ids;
        // Every record page and the page list changed before the statement.
        for (int32_t id : {2, 140, 300}) update(t, id, 3000 + id);
        remove(t, 399);
        // Taken before the statement but after the changes above: the rollback must return to this
        // state, not to the committed one.
        const std::vector<int32_t> rows = t.Scan(true);
        const auto listed = t.IndexPages();
        t.pages->BeginStatement(0);
        c.run(t);
        t.pages->RollbackStatement(0);
        EXPECT_EQ(t.Scan(true), rows);
        EXPECT_EQ(t.IndexPages(), listed);
        // Commits the changes made before the statement. The file then also shows whether the
        // rollback left anything behind in the pages.
        t.Commit();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shortWay = folder.File("short.db"), longWay = folder.File("long.db");
        run(c, shortWay, true);
        run(c, longWay, false);
        // Compared with a plain == so that a failure does not print two whole database files.
        EXPECT_TRUE(storagetest::ReadAll(shortWay) == storagetest::ReadAll(longWay)) << "the files differ";
        std::filesystem::remove(shortWay);
        std::filesystem::remove(longWay);
    }
}

TEST_F(DiskRecordManagerTest, DeletingTheTableFreesItsRecordAndIndexPages) {
    Handle t(Path(), NameSizeFor(2000));
    for (int32_t i = 0; i < 1400; ++i) t.Insert(i);  // 700 record pages: more than one index leaf holds
    t.Commit();
    // Counts the pages marked as used, leaving out the system pages, which stay in use whatever
    // tables exist. Page 0 is such a page, so the count starts at 1.
    const auto usedPages = [&] {
        TQVNDatabaseFreeSpaceManager& space = *t.pages->FreeSpaceManager();
        int32_t n = 0;
        const int32_t count = t.pages->GetPageCount();
        for (int32_t p = 1; p < count; ++p) n += !space.IsSystemPage(p) && space.GetPageUsageFromPFS(p);
        return n;
    };
    // 700 record pages, at least two leaves and a root make 703 or more. A smaller count would
    // mean the index had a single leaf and the test missed the deeper tree.
    ASSERT_GT(usedPages(), 702);
    t.records->Delete(0);
    t.Commit();
    // -1 means the table has no index any more; compare Empty, which keeps the root so that the
    // table can be filled again.
    EXPECT_EQ(t.records->RecordPageIndex().RootPageNo(), -1);
    EXPECT_EQ(t.records->RecordCount(), 0);
    EXPECT_EQ(usedPages(), 0);
}

// Random inserts, updates and deletes, applied now and then, against a plain
// model of the records; a partly used bitmap byte (4 and 201 slots) and a
// whole one (40).
TEST_F(DiskRecordManagerTest, RandomChangesAgreeWithAModel) {
    const int operations = storagetest::SoakRounds(400, 40000);
    for (const int32_t size : {1000, 100, 20}) {
        SCOPED_TRACE(size);
        Handle t(folder.File("model" + std::to_string(size) + ".db"), NameSizeFor(size));
        // Seeded with the record size, so each size repeats the same changes on each run and a
        // failure can be reproduced.
        std::mt19937 random(size);
        std::map<int32_t, int32_t> model;  // id -> value written last (its record's id field)
        std::map<int32_t, TQVNPageItemID> where;
        int32_t nextID = 0;
        // Sorts the model by record id, which is the physical order a scan must follow, and then
        // compares the scan, the count, the index and a few record numbers with it.
        const auto check = [&] {
            std::vector<std::pair<TQVNPageItemID, int32_t>> stored;
            for (const auto& [key, id] : where) stored.emplace_back(id, model[key]);
            std::sort(stored.begin(), stored.end(), [&](const auto& a, const auto& b) {
                return t.records->CompareRecordID(a.first, b.first) < 0;
            });
            std::vector<int32_t> want;
            for (const auto& entry : stored) want.push_back(entry.second);
            ASSERT_EQ(t.Scan(true), want);
            ASSERT_EQ(t.records->RecordCount(), int64_t(want.size()));
            t.records->ValidateRecordPageIndex(0, true);
            for (int n = 0; n < 5 && !stored.empty(); ++n) {
                // Record numbers start at 1, so the remainder is raised by one and entry recNo - 1
                // is the one expected.
                const int64_t recNo = int64_t(random() % stored.size()) + 1;
                TQVNPageItemID id;
                t.records->SetRecNo(0, recNo, id);
                ASSERT_EQ(id, stored[size_t(recNo - 1)].first);
                int64_t back = 0;
                t.records->GetRecNo(0, id, back);
                ASSERT_EQ(back, recNo);
            }
        };
        for (int op = 0; op < operations; ++op) {
            // Of ten draws five insert, three delete and two update, so the table tends to grow
            // while slots keep being freed and filled again.
            const unsigned kind = random() % 10;
            if (kind < 5 || model.empty()) {
                const int32_t key = nextID++;
                where[key] = t.Insert(key);
                model[key] = key;
                // Inserts skip the draws below, so commits and checks come only after a delete or
                // an update.
                continue;
            }
            auto it = model.begin();
            std::advance(it, long(random() % model.size()));
            const int32_t key = it->first;
            if (kind < 8) {
                TQVNPageItemID id = where[key];
                ASSERT_TRUE(t.records->DeleteRecord(0, id));
                // The slot is free now, and perhaps its whole page has left the table; either way
                // a second delete must answer false without an error.
                ASSERT_FALSE(t.records->DeleteRecord(0, id)) << "deleted once";
                model.erase(key);
                where.erase(key);
            } else {
                // Far above any key the run can reach, so an updated record cannot be mistaken for
                // one still holding its first content.
                const int32_t value = 1000000 + op;
                const Bytes r = t.Record(value);
                ASSERT_TRUE(t.records->UpdateRecord(0, r.data(), where[key]));
                model[key] = value;
            }
            if (random() % 50 == 0) t.Commit();
            if (random() % 100 == 0) {
                // An ASSERT inside the lambda ends only the lambda; this wrapper ends the test as
                // well. The check also runs over changes not yet committed.
                ASSERT_NO_FATAL_FAILURE(check());
            }
        }
        t.Commit();
        ASSERT_NO_FATAL_FAILURE(check());
    }
}

// ---------------------------------------------------------------------------
// Counters and their slices

TEST_F(DiskRecordManagerTest, CountersFollowInsertsUpdatesDeletesAndEmpty) {
    Handle t(Path(), NameSizeFor(2000));
    TQVNDiskRecordManager& r = *t.records;
    EXPECT_EQ(r.RecordCount(), 0);
    EXPECT_EQ(r.TableState(), 0);
    for (int32_t i = 0; i < 5; ++i) t.Insert(i);
    EXPECT_EQ(r.RecordCount(), 5);
    // Each insert, update and delete adds one to the change counter, while the record count
    // follows inserts and deletes alone.
    EXPECT_EQ(r.TableState(), 5);
    const Bytes changed = t.Record(42);
    EXPECT_TRUE(r.UpdateRecord(0, changed.data(), t.ids[1]));
    EXPECT_EQ(r.RecordCount(), 5);
    EXPECT_EQ(r.TableState(), 6);
    EXPECT_TRUE(r.DeleteRecord(0, t.ids[0]));
    EXPECT_EQ(r.RecordCount(), 4);
    EXPECT_EQ(r.TableState(), 7);

    // Refusals change nothing.
    EXPECT_FALSE(r.DeleteRecord(0, t.ids[0]));
    EXPECT_FALSE(r.UpdateRecord(0, changed.data(), t.ids[0]));
    EXPECT_EQ(r.RecordCount(), 4);
    EXPECT_EQ(r.TableState(), 7);

    TQVNPageItemID at = t.ids[1];
    EXPECT_EQ(t.Step(grmCurrent, at), grrOK);
    EXPECT_EQ(t.last, changed);

    t.Commit();
    const int32_t root = r.RecordPageIndex().RootPageNo();
    r.Empty(0);
    t.Commit();
    EXPECT_EQ(r.RecordCount(), 0);
    // Emptying counts as one change, from 7 to 8, however many records go.
    EXPECT_EQ(r.TableState(), 8) << "an emptied table never goes back to an earlier state";
    EXPECT_EQ(r.RecordPageIndex().RootPageNo(), root);
    EXPECT_TRUE(t.IndexPages().empty());
    // The map also holds the id deleted earlier, so this covers every page the table used; they
    // are free only because of the commit above.
    for (const auto& [key, id] : t.ids) EXPECT_FALSE(t.pages->FreeSpaceManager()->GetPageUsageFromPFS(id.PageNo));
    TQVNPageItemID none;
    EXPECT_EQ(t.Step(grmNext, none, true), grrEOF);
    EXPECT_EQ(t.Insert(7).ItemNo, 0);
    EXPECT_EQ(r.RecordCount(), 1);
}

TEST_F(DiskRecordManagerTest, TheChangeCounterWrapsToZeroAndNeverToMinusOne) {
    Handle t(Path(), 1);
    Bytes slice(8);
    // One below the highest 32-bit value: the first insert reaches it and the second must go on at
    // 0. Adding without a check would give a negative number, and -1 must not appear.
    WriteUnaligned<int32_t>(slice.data(), 2147483646);
    t.LoadCounters(slice);
    t.Insert(1);
    EXPECT_EQ(t.records->TableState(), 2147483647);
    t.Insert(2);
    EXPECT_EQ(t.records->TableState(), 0);
    WriteUnaligned<int32_t>(slice.data(), 2147483647);
    // The two records inserted above; loading a slice replaces both counters, so the count has to
    // be given again.
    WriteUnaligned<uint32_t>(slice.data() + 4, 2);
    t.LoadCounters(slice);
    t.records->Empty(0);
    EXPECT_EQ(t.records->TableState(), 0);
}

TEST_F(DiskRecordManagerTest, MostUpdatedSliceBytesAndItsLengthChecks) {
    Handle t(Path(), 1);
    for (int32_t i = 0; i < 3; ++i) t.Insert(i);
    // The eight bytes go to positions 4 to 11. The 0xAA bytes on both sides show any write outside
    // them, and the offset ends at 12, ready for the next reader.
    Bytes buffer(14, 0xAA);
    int32_t offset = 4;
    t.records->SaveMostUpdated(buffer.data(), 14, offset);
    EXPECT_EQ(offset, 12);
    EXPECT_EQ(buffer, Bytes({0xAA, 0xAA, 0xAA, 0xAA, 3, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xAA}));

    // The count is stored in 32 bits and read back without a sign.
    WriteUnaligned<uint32_t>(buffer.data() + 8, 0xFFFFFFF0u);
    offset = 4;
    t.records->LoadMostUpdated(buffer.data(), 14, offset);
    EXPECT_EQ(t.records->RecordCount(), 0xFFFFFFF0ll);
    EXPECT_EQ(offset, 12);

    struct Case {
        int32_t length, offset;
    };
    // Too short from the start, seven bytes left where eight are needed, a negative offset, and an
    // offset so high that adding 8 to it would overflow. All must be refused before a byte or the
    // offset changes.
    for (const Case c : {Case{0, 0}, Case{7, 0}, Case{14, 7}, Case{14, -1}, Case{14, 2147483647}}) {
        SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.offset));
        int32_t at = c.offset;
        EXPECT_TRUE(RaisesNative(20164, [&] { t.records->LoadMostUpdated(buffer.data(), c.length, at); }));
        EXPECT_TRUE(RaisesNative(20164, [&] { t.records->SaveMostUpdated(buffer.data(), c.length, at); }));
        EXPECT_EQ(at, c.offset);
    }
    EXPECT_EQ(t.records->RecordCount(), 0xFFFFFFF0ll) << "a refused load leaves the counters";
}

TEST_F(DiskRecordManagerTest, TheTableReopensFromItsMetadataAndCountersInANewHandle) {
    Bytes counters;
    TQVNMemoryStream metadata;
    {
        Handle t(Path(), 30);
        for (int32_t i = 0; i < 300; ++i) t.Insert(i);
        // Every seventh record goes, 43 of the 300, so the reopened table has gaps on its pages.
        for (int32_t i = 0; i < 300; i += 7) ASSERT_TRUE(t.records->DeleteRecord(0, t.ids[i]));
        t.Commit();
        t.records->SaveMetadata(metadata);
        counters = t.SavedCounters();
    }
    // LoadMetadata takes the place of the OpenIndex call used elsewhere; the counters are not in
    // these four bytes and have to be loaded on their own.
    ASSERT_EQ(metadata.GetSize(), 4);
    Handle t(Path(), 30, false);
    metadata.Seek(0, platform::SeekOrigin::Beginning);
    t.records->LoadMetadata(metadata);
    t.LoadCounters(counters);
    std::vector<int32_t> want;
    for (int32_t i = 0; i < 300; ++i)
        if (i % 7 != 0) want.push_back(i);
    EXPECT_EQ(t.Scan(true), want);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(t.Scan(false), want);
    t.records->ValidateRecordPageIndex(0, true);
}

// ---------------------------------------------------------------------------
// Pages that are not this table's, damaged ids and indexes

TEST_F(DiskRecordManagerTest, ARecordIDNamingAnotherTablesPageIsNoRecord) {
    Handle t(Path(), 1);
    t.Insert(1);
    t.Commit();
    // The same page as another table's sees it.
    TQVNDiskRecordManager foreign(t.pages.get(), t.fields.get(), nullptr, nullptr);
    foreign.SetTableID(kTableID + 1);
    foreign.Init(t.fields->FieldDefs().GetMemoryRecordBufferSize(), t.fields->FieldDefs().GetDiskRecordBufferSize(), 3);
    foreign.RecordPageIndex().OpenIndex(t.records->RecordPageIndex().RootPageNo());
    Bytes slice = t.SavedCounters();
    int32_t offset = 0;
    foreign.LoadMostUpdated(slice.data(), 8, offset);

    TQVNPageItemID id = t.ids[1];
    const Bytes r = t.Record(9);
    EXPECT_FALSE(foreign.UpdateRecord(0, r.data(), id));
    EXPECT_FALSE(foreign.DeleteRecord(0, id));
    TQVNNavigationInfo nav;
    nav.RecordID = id;
    foreign.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrError);
    // The index does list a page, but one whose header names another table. The answer is grrError
    // rather than the end of the table, so the mismatch is not taken for an empty table.
    nav.FirstPosition = true;
    nav.GetRecordMode = grmNext;
    foreign.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrError);
    TQVNPageItemID added;
    // The listed page has room for the record, so the refusal cannot come from a lack of space.
    EXPECT_FALSE(foreign.AddRecord(0, r.data(), added)) << "never a record on a page that is not the table's";
    EXPECT_EQ(foreign.RecordCount(), 1);

    // Headers are not checked while header errors are suppressed.
    t.pages->FreeSpaceManager()->SetSuppressDBHeaderErrors(true);
    // A fresh request, because the old one still carries the first position from the step before.
    nav = TQVNNavigationInfo{};
    nav.RecordID = id;
    foreign.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    t.pages->FreeSpaceManager()->SetSuppressDBHeaderErrors(false);
    // The real table can still delete the record, so none of the other table's attempts removed
    // it.
    EXPECT_TRUE(t.records->DeleteRecord(0, id));
}

TEST_F(DiskRecordManagerTest, ASlotNumberPastTheSlotsOfAPageIsAFreeSlot) {
    Handle t(Path(), NameSizeFor(1000));  // four slots a page; bitmap byte 0 has four spare bits
    for (int32_t i = 0; i < 8; ++i) t.Insert(i);
    t.Commit();
    const int32_t first = t.ids[0].PageNo;
    {
        // Stray bits past the last slot are no records either.
        TQVNPage* page = t.pages->GetPage(0, first, ptTableRecord, true);
        // Sets bits 4 to 7, which belong to no slot when a page has four. Code that trusted the
        // bitmap alone would see eight records.
        page->PageData()[0] |= 0xF0;
        page->SetIsDirty(true);
        t.pages->PutPage(page);
    }
    TQVNDiskRecordManager& r = *t.records;
    // Slots 4 and 7 have stray bits set, slot 8 would have its bit in byte 1, which is already the
    // first record's data, and 65535 points far outside the page. The number must be checked
    // against the slot count before any bit is read.
    for (const uint16_t slot : {uint16_t(4), uint16_t(7), uint16_t(8), uint16_t(65535)}) {
        SCOPED_TRACE(slot);
        TQVNPageItemID id = ID(first, slot);
        const Bytes rec = t.Record(99);
        EXPECT_FALSE(r.UpdateRecord(0, rec.data(), id));
        EXPECT_FALSE(r.DeleteRecord(0, id));
        TQVNPageItemID at = id;
        EXPECT_EQ(t.Step(grmCurrent, at), grrError);
        at = id;
        ASSERT_EQ(t.Step(grmNext, at), grrOK);
        EXPECT_EQ(at, t.ids[4]) << "on to the next page";
        at = id;
        ASSERT_EQ(t.Step(grmPrior, at), grrOK);
        EXPECT_EQ(at, t.ids[3]) << "the page's last record";
        int64_t recNo = 0;
        r.GetRecNo(0, id, recNo);
        // The position lies after the page's four records, so its number is 5, the same as that of
        // the first record on the next page.
        EXPECT_EQ(recNo, 5);
    }
    EXPECT_EQ(r.RecordCount(), 8);
    EXPECT_EQ(t.Scan(true), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    TQVNPage* page = t.pages->GetPage(0, first, ptTableRecord, true);
    // Counts the used slots and not the bits: still four with the whole byte set.
    EXPECT_EQ(TQVNSmallRecordPage(page, 1000, 4).RecordCount(), 4);
    t.pages->PutPage(page);
    r.ValidateRecordPageIndex(0, true);
}

TEST_F(DiskRecordManagerTest, ARecordIDWhosePageIsNotInTheFileIsAPageGone) {
    Handle t(Path(), NameSizeFor(1000));
    for (int32_t i = 0; i < 8; ++i) t.Insert(i);
    t.Commit();
    const int32_t pastTheEnd = t.pages->GetPageCount() + 3;
    const int32_t pfs = 0;
    struct Case {
        int32_t pageNo;
        TQVNGetRecordMode mode;
        TQVNGetRecordResult result;
        int32_t found;
    };
    // A page that is gone is placed by its number alone: past the end it lies behind all records,
    // so prior finds the last one; 0 and -1 lie before them, so next finds the first and prior
    // from 0 is grrBOF. Reading the current record there is an error.
    const Case cases[] = {
        {pastTheEnd, grmCurrent, grrError, 0}, {pastTheEnd, grmNext, grrEOF, 0}, {pastTheEnd, grmPrior, grrOK, 7},
        {pfs, grmCurrent, grrError, 0},        {pfs, grmNext, grrOK, 0},         {pfs, grmPrior, grrBOF, 0},
        {-1, grmNext, grrOK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageNo) + " mode " + std::to_string(int(c.mode)));
        TQVNPageItemID at = ID(c.pageNo, 1);
        EXPECT_EQ(t.Step(c.mode, at), c.result);
        if (c.result == grrOK) {
            EXPECT_EQ(at, t.ids[c.found]);
        }
    }
    // Page 0 is the file's first page map, never a record page.
    const Bytes r = t.Record(9);
    TQVNPageItemID id = ID(pfs, 1);
    EXPECT_FALSE(t.records->UpdateRecord(0, r.data(), id));
    EXPECT_FALSE(t.records->DeleteRecord(0, id));
    int64_t recNo = 0;
    EXPECT_TRUE(RaisesNative(20114, [&] { t.records->GetRecNo(0, id, recNo); }));
    // An update has to read the page it names, so here the missing page is an error, while the
    // steps above simply pass over it.
    EXPECT_TRUE(RaisesNative(20299, [&] { t.records->UpdateRecord(0, r.data(), ID(pastTheEnd, 0)); }))
        << "a page the file cannot give is a read error";
    EXPECT_EQ(t.records->RecordCount(), 8);
    EXPECT_EQ(t.Scan(true).size(), 8u);
}

// A step remembers the record page it last found takeable; a page map asked
// for right after it is still no record page, in whatever mode.
TEST_F(DiskRecordManagerTest, APageMapIsNoRecordPageAlsoRightAfterAStepOnARecordPage) {
    Handle t(Path(), NameSizeFor(1000));
    for (int32_t i = 0; i < 8; ++i) t.Insert(i);
    t.Commit();
    const TQVNDatabaseFreeSpaceManager& space = *t.pages->FreeSpaceManager();
    std::vector<int32_t> maps;
    // The maps are looked up rather than written down as numbers, so the test follows the file's
    // own layout.
    for (int32_t p = 0; p < t.pages->GetPageCount(); ++p)
        if (space.IsSystemPage(p)) maps.push_back(p);
    ASSERT_GE(maps.size(), 2u) << "the file's first page maps";
    struct Case {
        TQVNGetRecordMode mode;
        TQVNGetRecordResult result;
    };
    for (const int32_t map : maps) {
        for (const Case c : {Case{grmCurrent, grrError}, Case{grmNext, grrOK}, Case{grmPrior, grrBOF}}) {
            SCOPED_TRACE("page " + std::to_string(map) + " mode " + std::to_string(int(c.mode)));
            // One record from each page, so that the remembered page is once the first and once
            // the second when the map is asked for.
            for (const int32_t before : {0, 5}) {
                TQVNPageItemID at = t.ids[before];
                ASSERT_EQ(t.Step(grmCurrent, at), grrOK);
                // The slot number is one that is in use on the remembered page. If the step took
                // the map for that page, it would find a record here.
                at = ID(map, t.ids[before].ItemNo);
                ASSERT_EQ(t.Step(c.mode, at), c.result);
                if (c.result == grrOK) {
                    EXPECT_EQ(at, t.ids[0]) << "on to the first record page";
                }
            }
        }
    }
    EXPECT_EQ(t.Scan(true), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(t.Scan(false), (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
}

// On the repair road every listed page must still be the table's, used and
// counted right; elsewhere only the counts are added up.
TEST_F(DiskRecordManagerTest, TheRepairRoadChecksEveryListedPageAndTheRebuildRepairsIt) {
    struct Case {
        const char* name;
        // Damages the committed table; returns the records it should hold
        // after a rebuild.
        std::function<std::vector<int32_t>(Handle&)> damage;
        bool outsideRepairToo;
    };
    const auto freeInPFS = [](Handle& t) {
        // A commit cut after it freed the page: the index still lists it.
        t.pages->RemovePage(0, t.ids[4].PageNo);
        t.Commit();
        return std::vector<int32_t>{0, 1, 2, 3, 8, 9, 10};
    };
    const auto otherTable = [](Handle& t) {
        TQVNPage* page = t.pages->GetPage(0, t.ids[4].PageNo, ptTableRecord, true);
        // Changes only the owner in the page header; the records and bitmap stay intact, and the
        // rebuild must leave the page out all the same.
        WriteUnaligned<int32_t>(page->PageBuffer() + QVNPageHeaderLayout::ObjectID, kTableID + 5);
        page->SetIsDirty(true);
        t.pages->PutPage(page);
        t.Commit();
        return std::vector<int32_t>{0, 1, 2, 3, 8, 9, 10};
    };
    const auto countsSwapped = [](Handle& t) {
        // Record 7 moved to the third page's free slot 3: the index still
        // says four records for the second page and three for the third.
        TQVNPage* page = t.pages->GetPage(0, t.ids[7].PageNo, ptTableRecord, true);
        // Clears bit 3, the slot of record 7 on the second page.
        page->PageData()[0] &= 0xF7;
        page->SetIsDirty(true);
        t.pages->PutPage(page);
        page = t.pages->GetPage(0, t.ids[8].PageNo, ptTableRecord, true);
        page->PageData()[0] |= 0x08;
        const Bytes moved = t.DiskRecord(7);
        // Slot 3 starts after one bitmap byte and three records of 1000 bytes, at byte 3001.
        std::memcpy(page->PageData() + 1 + 3 * 1000, moved.data(), moved.size());
        page->SetIsDirty(true);
        t.pages->PutPage(page);
        t.Commit();
        // Record 7 now lies behind 10, so a scan meets it last. The pages really hold 4, 3 and 4
        // while the index says 4, 4 and 3; both add up to 11.
        return std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 7};
    };
    const auto countOff = [](Handle& t) {
        Bytes slice = t.SavedCounters();
        // One more than the 11 records there are. The pages and the index are right, so the
        // rebuild has to keep all the records and correct just the count.
        WriteUnaligned<uint32_t>(slice.data() + 4, 12);
        t.LoadCounters(slice);
        return std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    };
    const Case cases[] = {
        {"a listed page freed", freeInPFS, false},
        {"a listed page of another table", otherTable, false},
        {"counts that add up but lie", countsSwapped, false},
        {"record count off", countOff, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array is the case's number, which gives each case its
        // own file. It works because c is a reference into the array and not a copy.
        Handle t(folder.File(std::string("repair-") + std::to_string(&c - cases)), NameSizeFor(1000));
        for (int32_t i = 0; i < 11; ++i) t.Insert(i);  // pages of 4, 4, 3
        t.Commit();
        // Shows that the table was in order before the damage, so the errors below come from the
        // damage alone.
        t.records->ValidateRecordPageIndex(0, true);
        std::vector<int32_t> want = c.damage(t);
        const int32_t oldRoot = t.records->RecordPageIndex().RootPageNo();
        EXPECT_TRUE(RaisesNative(20292, [&] { t.records->ValidateRecordPageIndex(0, true); }));
        // Without the repair flag the first three kinds of damage pass, since the listed counts
        // still add up to the record count.
        EXPECT_TRUE(RaisesNative(c.outsideRepairToo ? 20292 : 0, [&] { t.records->ValidateRecordPageIndex(0); }));

        const int32_t state = t.records->TableState();
        t.records->RebuildRecordPageIndex(0);
        t.Commit();
        // The rebuild writes a new index instead of mending the old one, so anything that keeps
        // the root, such as saved metadata, has to be taken again afterwards.
        EXPECT_NE(t.records->RecordPageIndex().RootPageNo(), oldRoot);
        EXPECT_TRUE(t.pages->FreeSpaceManager()->GetPageUsageFromPFS(oldRoot)) << "the old index stays as it was";
        // A rebuild changes no record, so it must not count as a change to the table.
        EXPECT_EQ(t.records->TableState(), state);
        t.records->ValidateRecordPageIndex(0, true);
        std::vector<int32_t> got = t.Scan(true);
        EXPECT_EQ(got, want);
        EXPECT_EQ(t.records->RecordCount(), int64_t(want.size()));
    }
}

TEST_F(DiskRecordManagerTest, TheRebuildLeavesOutPagesWithoutRecords) {
    Handle t(Path(), NameSizeFor(1000));
    for (int32_t i = 0; i < 8; ++i) t.Insert(i);
    t.Commit();
    // A live page of the table whose records are all gone, as a damaged
    // file may hold.
    TQVNPage* page = t.pages->GetPage(0, t.ids[4].PageNo, ptTableRecord, true);
    // Takes away the page's four records but leaves its header and its mark as used, so only
    // counting its slots can show that it is empty.
    page->PageData()[0] = 0;
    page->SetIsDirty(true);
    t.pages->PutPage(page);
    t.Commit();
    t.records->RebuildRecordPageIndex(0);
    t.Commit();
    EXPECT_EQ(t.IndexPages(), (std::vector<std::pair<int32_t, int32_t>>{{t.ids[0].PageNo, 4}}));
    // The saved count of 8 is replaced by what the rebuild found on the pages.
    EXPECT_EQ(t.records->RecordCount(), 4);
    // The page the index does not hold is never chosen for an insert, and
    // the next insert after the full page takes a new one.
    EXPECT_NE(t.Insert(100).PageNo, t.ids[4].PageNo);
}

}  // namespace
