// Moving through, counting and numbering a cursor's view of a table, and
// Locate and FindKey, over the test kind: filters read the table in the
// cursor's order, the record bitmap is filled once and kept while nothing
// changes, and record numbers start on the first visible record.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IndexTestSupport.h"
#include "ScanTestSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"

using harness::HarnessCursor;
using scantest::PredicateExpression;
using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::RecordOf;
using tabletest::ValueOf;

namespace {

// The using declarations make the navigation step and the bitmap rebuild callable from a test,
// without going through the cursor methods that normally lead to them.
class Probe : public scantest::ScanProbeTable {
public:
    using ScanProbeTable::ScanProbeTable;
    using TQVNTableData::InternalGetRecordBuffer;
    using TQVNTableData::RebuildRecordBitmap;
};

bool IsEven(const uint8_t* record) { return ValueOf(record) % 2 == 0; }

// Field V Integer, no index yet, a harness cursor of session 3 with a
// bitmap of its own, standing before the first record.
struct View {
    View() {
        table.SetTableName("T");
        table.UseIndexManager(std::make_unique<indextest::TestIndexManager>(table, store));
        tabletest::CreateTableOfOneInteger(table);
        cursor = std::make_unique<HarnessCursor>(table, session);
        // Gives the cursor a bitmap but does not fill or activate it. That is left to the first
        // count of a restricted view.
        cursor->UseBitmap();
    }

    // Stored through the table's slot; the cursor is left before the first
    // record again.
    TQVNPageItemID Insert(int32_t value) {
        // The new ID is still in the cursor after the insert, and Rewind touches only the two
        // position flags. In a new table the first insert gets slot 0, the next slot 1, and so on,
        // which the tests use when they name slots directly.
        const Bytes record = RecordOf(value);
        std::memcpy(cursor->FCurrentRecordBuffer, record.data(), record.size());
        EXPECT_TRUE(table.InsertRecord(*cursor));
        const TQVNPageItemID id = cursor->CurrentRecordID;
        Rewind();
        return id;
    }
    void InsertAll(std::initializer_list<int32_t> values) {
        for (int32_t v : values) Insert(v);
    }
    void Rewind() {
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
    }
    // Reads by ID straight from the table and past the filter, so the cursor can be put on a
    // record its view hides. A failed assertion leaves only this helper; the calling test goes on.
    void StandOn(const TQVNPageItemID& id) {
        cursor->CurrentRecordID = id;
        cursor->FirstPosition = cursor->LastPosition = false;
        ASSERT_EQ(table.GetRecordByID(3, id, grmCurrent, cursor->FCurrentRecordBuffer), grrOK);
    }
    // The view owns the expression and the cursor only points to it, so the expression must live
    // as long as the cursor uses it. The bitmap is switched off because it may describe the view
    // under an earlier filter; the next count fills it again.
    void Filter(bool (*predicate)(const uint8_t*)) {
        filter = std::make_unique<PredicateExpression>(predicate);
        cursor->FFilterExpression = filter.get();
        cursor->DisableRecordBitmap();
    }
    // The values the cursor's view shows moving in one direction from where
    // it stands, and the answer that ended the walk.
    std::vector<int32_t> Walk(TQVNGetRecordMode mode, TQVNGetRecordResult* end = nullptr) {
        // Any answer other than grrOK ends the walk, an error included, so a test that cares asks
        // for it through end. The cursor stays on the last record shown, and a second walk goes on
        // from there.
        std::vector<int32_t> seen;
        for (;;) {
            const TQVNGetRecordResult r = table.GetRecordBuffer(*cursor, mode);
            if (r != grrOK) {
                if (end) *end = r;
                return seen;
            }
            seen.push_back(ValueOf(cursor->FCurrentRecordBuffer));
        }
    }
    // Adds up the store's reads in the two moving modes; reads by ID are left out. A mode never
    // used has no entry and counts as 0. The total only grows, so tests compare it before and
    // after a call.
    int Steps() {
        const auto& reads = table.Records().reads;
        int n = 0;
        for (TQVNGetRecordMode m : {grmNext, grmPrior}) {
            const auto it = reads.find(m);
            n += it == reads.end() ? 0 : it->second;
        }
        return n;
    }
    void Delete(const TQVNPageItemID& id) {
        StandOn(id);
        ASSERT_TRUE(table.DeleteRecord(*cursor));
    }
    void Update(const TQVNPageItemID& id, int32_t newValue) {
        StandOn(id);
        edit = cursor->NewBuffer();
        // The old image has to be copied before the new value overwrites the current buffer,
        // because the update takes the old index keys from the edit buffer.
        std::memcpy(edit, cursor->FCurrentRecordBuffer, static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->FEditRecordBuffer = edit;
        const Bytes record = RecordOf(newValue);
        std::memcpy(cursor->FCurrentRecordBuffer, record.data(), record.size());
        ASSERT_TRUE(table.UpdateRecord(*cursor));
    }

    // The store and the database stand before the table that is given them, so they are destroyed
    // after it.
    indextest::IndexStore store;
    tabletest::TestDatabaseData database;
    Probe table{&database};
    harness::TestSession session{&database, 3};
    std::unique_ptr<HarnessCursor> cursor;
    std::unique_ptr<PredicateExpression> filter;
    uint8_t* edit = nullptr;
};

// ---------------------------------------------------------------------------
// Navigation of a filtered view

TEST(TableScanNavigation, AFilteredViewShowsItsRecordsInBothDirections) {
    View v;
    v.InsertAll({1, 2, 3, 4, 5, 6, 7, 8, 9});
    v.Filter(IsEven);
    TQVNGetRecordResult end;
    EXPECT_EQ(v.Walk(grmNext, &end), (std::vector<int32_t>{2, 4, 6, 8}));
    EXPECT_EQ(end, grrEOF);
    // The forward walk ends standing on 8 and not behind it. Without moving to the end by hand,
    // the walk back would start at 6.
    v.cursor->FirstPosition = false;
    v.cursor->LastPosition = true;
    EXPECT_EQ(v.Walk(grmPrior, &end), (std::vector<int32_t>{8, 6, 4, 2}));
    EXPECT_EQ(end, grrBOF);
}

// The values 2, 3, 4, 5 lie in slots 0 to 3. The step after 4 reads the hidden 5, finds nothing
// more and has to put back both the position, slot 2, and the buffer. A second try must give the
// same answer and move nothing.
TEST(TableScanNavigation, PastTheLastVisibleRecordTheCursorStaysOnIt) {
    View v;
    v.InsertAll({2, 3, 4, 5});
    v.Filter(IsEven);
    EXPECT_EQ(v.Walk(grmNext), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, 2);
    EXPECT_FALSE(v.cursor->LastPosition);
    EXPECT_EQ(ValueOf(v.cursor->FCurrentRecordBuffer), 4);
    EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, grmNext), grrEOF);
    EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, 2);
    // It still stands there: back is the previous visible record.
    EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, grmPrior), grrOK);
    EXPECT_EQ(ValueOf(v.cursor->FCurrentRecordBuffer), 2);
}

TEST(TableScanNavigation, FromAnEndOnlyTheOtherDirectionFindsRecords) {
    View v;
    v.InsertAll({2, 4});
    v.Filter(IsEven);
    v.cursor->FirstPosition = false;
    v.cursor->LastPosition = true;
    // At the end there is nothing further on, so the step answers grrEOF and the flag stays.
    // Before the first record, a step back does the same with grrBOF.
    EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, grmNext), grrEOF);
    EXPECT_TRUE(v.cursor->LastPosition);
    v.Rewind();
    EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, grmPrior), grrBOF);
    EXPECT_TRUE(v.cursor->FirstPosition);
}

TEST(TableScanNavigation, ACurrentRecordTheFilterNoLongerLetsThroughIsAnError) {
    View v;
    v.InsertAll({2});
    const TQVNPageItemID changed = v.Insert(4);
    v.Filter(IsEven);
    v.StandOn(changed);
    EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, grmCurrent), grrOK);
    // Changes the stored bytes directly, without UpdateRecord, so neither the cursor nor its
    // bitmap hears of it. The 4 in slot 1 becomes 5, which the filter rejects, and rereading it
    // must be an error and not a silent move to another record.
    v.table.Records().slots[1].bytes = RecordOf(5);
    EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, grmCurrent), grrError);
    EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, changed.PageNo);
    EXPECT_FALSE(v.cursor->FirstPosition);
}

TEST(TableScanNavigation, TheRecordFilterHandlerAloneRestrictsTheView) {
    View v;
    v.InsertAll({1, 2, 3, 4, 5, 6});
    // No filter expression is set, so the handler is the only condition. The count below must take
    // it into account too: 4, 5 and 6 make 3, not the 6 records stored.
    v.cursor->FilterRecord = [](uint8_t* buffer, void*) { return ValueOf(buffer) > 3; };
    EXPECT_EQ(v.Walk(grmNext), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 3);
}

TEST(TableScanNavigation, AnEmptyTableIsAtItsEnd) {
    View v;
    v.Filter(IsEven);
    // An empty table answers grrEOF in every mode, even for a step back, where a table with
    // records would answer grrBOF before its first one.
    for (TQVNGetRecordMode m : {grmCurrent, grmNext, grmPrior})
        EXPECT_EQ(v.table.GetRecordBuffer(*v.cursor, m), grrEOF);
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 0);
    EXPECT_EQ(v.table.GetRecNo(*v.cursor), -1);
}

// ---------------------------------------------------------------------------
// Counting through the bitmap

TEST(TableScanCount, ASecondCountReadsNothingWhileNothingChanges) {
    // The first count reads through the table, calls the filter once for each of the 8 records and
    // leaves the bitmap active. The second takes its answer from the bitmap, so neither the steps
    // nor the evaluations grow.
    View v;
    v.InsertAll({1, 2, 3, 4, 5, 6, 7, 8});
    v.Filter(IsEven);
    const int before = v.Steps();
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 4);
    const int afterFirst = v.Steps();
    EXPECT_GT(afterFirst, before);
    EXPECT_TRUE(v.cursor->FRecordBitmap->Active());
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 4);
    EXPECT_EQ(v.Steps(), afterFirst);
    EXPECT_EQ(v.filter->evaluations, 8);
}

// The count goes 3 (2, 4, 6), then 4 with the 8, then 3 when 6 becomes 7, then 2 when slot 1 with
// the value 2 goes. The variable three holds the ID of the record with the value 6.
TEST(TableScanCount, AnInsertOrUpdateOutdatesTheBitmapAndADeleteKeepsIt) {
    View v;
    v.InsertAll({1, 2, 3, 4});
    const TQVNPageItemID three = v.Insert(6);
    v.Filter(IsEven);
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 3);

    v.Insert(8);
    EXPECT_TRUE(v.cursor->FRecordBitmap->Outdated());
    int steps = v.Steps();
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 4);
    EXPECT_GT(v.Steps(), steps);

    v.Update(three, 7);
    EXPECT_TRUE(v.cursor->FRecordBitmap->Outdated());
    steps = v.Steps();
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 3);
    EXPECT_GT(v.Steps(), steps);

    v.Delete(TQVNPageItemID{1, 0});
    EXPECT_FALSE(v.cursor->FRecordBitmap->Outdated());
    // Taken after the delete, since the delete may itself step to a neighbouring record. What is
    // measured is the count alone, which must not read anything.
    steps = v.Steps();
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 2);
    EXPECT_EQ(v.Steps(), steps);
}

// Without a filter the number comes from the table itself, so the bitmap is not needed and stays
// inactive.
TEST(TableScanCount, AnUnrestrictedCursorCountsTheTable) {
    View v;
    v.InsertAll({1, 2, 3});
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 3);
    EXPECT_FALSE(v.cursor->FRecordBitmap->Active());
}

TEST(TableScanCount, ACursorWithoutABitmapOfItsOwnStillCounts) {
    View v;
    v.InsertAll({1, 2, 3, 4});
    v.Filter(IsEven);
    // Takes away the bitmap the view set up. Counting and numbering must then manage without it,
    // and the last check makes sure that they do not leave one behind in the cursor.
    v.cursor->FRecordBitmap = nullptr;
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 2);
    v.cursor->SetRecNo(2);
    EXPECT_EQ(v.table.GetRecNo(*v.cursor), 2);
    EXPECT_EQ(v.cursor->FRecordBitmap, nullptr);
}

// A full bitmap without scanning only when every slot holds a record.
TEST(TableScanCount, AViewOfEveryRecordIsCountedRightWithAndWithoutHoles) {
    struct Case {
        const char* name;
        std::vector<int> deleted;
        bool takesTheShortcut;
    };
    const Case cases[] = {
        {"no holes", {}, true},
        {"a hole in the middle", {2}, false},
        {"the first slot free", {0}, false},
        {"the last slot free", {5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        std::vector<TQVNPageItemID> ids;
        for (int32_t value = 1; value <= 6; ++value) ids.push_back(v.Insert(value));
        for (int slot : c.deleted) v.Delete(ids[static_cast<size_t>(slot)]);
        // The deletes moved the cursor, so it is put back before the first record to give each
        // case the same start.
        v.Rewind();
        const int64_t live = static_cast<int64_t>(ids.size() - c.deleted.size());
        // No condition: the bitmap is rebuilt for an active bitmap that went
        // out of date.
        TQVNRecordBitmap& bitmap = *v.cursor->FRecordBitmap;
        bitmap.SetActive(true);
        // A state that differs from the table's makes the bitmap count as out of date, although no
        // record was changed since.
        bitmap.SetTableState(-1);
        const int steps = v.Steps();
        v.table.RebuildRecordBitmap(*v.cursor);
        EXPECT_TRUE(bitmap.Active());
        EXPECT_FALSE(bitmap.Outdated());
        EXPECT_EQ(bitmap.GetRecordCount(), live);
        for (size_t i = 0; i < ids.size(); ++i) {
            // Each slot is checked by itself because the right total could hide a wrong bit. With
            // slot 2 deleted, slots 0, 1, 3, 4 and 5 must be visible and slot 2 not.
            const bool isDeleted =
                std::find(c.deleted.begin(), c.deleted.end(), static_cast<int>(i)) != c.deleted.end();
            EXPECT_EQ(bitmap.IsRecordVisible(ids[i]), !isDeleted) << "slot " << i;
        }
        // The shortcut reads the first and the last record only.
        if (c.takesTheShortcut) {
            EXPECT_EQ(v.Steps() - steps, 2);
        } else {
            EXPECT_GT(v.Steps() - steps, 2);
        }
    }
}

// ---------------------------------------------------------------------------
// Record numbers

TEST(TableScanRecNo, NumbersBelowOneStandOnTheFirstVisibleRecord) {
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "all records");
        View v;
        v.InsertAll({1, 2, 3, 4, 5, 6});
        if (filtered) v.Filter(IsEven);
        // INT64_MIN is among the numbers because subtracting even 1 from it overflows, so it has
        // to be caught before any arithmetic. Each number must lead to the first visible record:
        // slot 0 without a filter, slot 1 with the value 2 under it.
        for (int64_t recNo : {int64_t{0}, int64_t{-1}, int64_t{-1000}, INT64_MIN}) {
            SCOPED_TRACE(recNo);
            v.Rewind();
            v.cursor->SetRecNo(recNo);
            EXPECT_FALSE(v.cursor->FirstPosition);
            EXPECT_FALSE(v.cursor->LastPosition);
            EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, filtered ? 1 : 0);
            EXPECT_EQ(v.table.GetRecNo(*v.cursor), 1);
        }
    }
}

TEST(TableScanRecNo, NumbersCountVisibleRecordsAndStopAtTheLast) {
    View v;
    v.InsertAll({1, 2, 3, 4, 5, 6});
    v.Filter(IsEven);
    struct Case {
        int64_t recNo;
        int32_t slot;
        int64_t number;
    };
    // The even values 2, 4, 6 lie in slots 1, 3 and 5. Number 4 and INT64_MAX go past them and
    // stop at slot 5, whose number is still 3. There is no rewind between cases, so SetRecNo must
    // count from the start of the view and not from the current record.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 3, 2}, Case{3, 5, 3}, Case{4, 5, 3}, Case{INT64_MAX, 5, 3}}) {
        SCOPED_TRACE(c.recNo);
        v.cursor->SetRecNo(c.recNo);
        EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, c.slot);
        EXPECT_EQ(v.table.GetRecNo(*v.cursor), c.number);
    }
}

TEST(TableScanRecNo, AnEndOrAnEmptyViewHasNoNumberAndSettingOneChangesNothing) {
    View v;
    v.InsertAll({1, 3, 5});
    EXPECT_EQ(v.table.GetRecNo(*v.cursor), -1) << "before the first record";
    v.Filter(IsEven);
    // Puts the cursor on the stored 3, which the filter hides. It has a position then but no
    // visible record, and so no number.
    v.StandOn(TQVNPageItemID{1, 0});
    EXPECT_EQ(v.table.GetRecNo(*v.cursor), -1) << "no visible record";
    v.Rewind();
    v.cursor->SetRecNo(1);
    EXPECT_TRUE(v.cursor->FirstPosition);
}

// ---------------------------------------------------------------------------
// Locate and FindKey

TEST(TableScanLocate, FindsTheFirstVisibleRecordTheExpressionHoldsFor) {
    View v;
    v.InsertAll({1, 2, 3, 4, 5, 6, 7, 8});
    v.Filter(IsEven);
    // Fills the cursor's bitmap for the filter first, so that the checks at the end can show that
    // the search did not mix its own condition into it.
    EXPECT_EQ(v.table.GetRecordCount(*v.cursor), 4);
    PredicateExpression aboveFive([](const uint8_t* r) { return ValueOf(r) > 5; });
    // Slot 7 holds 8, which fits both conditions. A search from the current record would stop
    // there or find nothing; the answer must be 6 in slot 5, since the search starts at the first
    // visible record. The 7 fits the expression but not the filter.
    v.StandOn(TQVNPageItemID{7, 0});
    ASSERT_TRUE(v.table.Locate(*v.cursor, &aboveFive));
    EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, 5);
    EXPECT_EQ(ValueOf(v.cursor->FCurrentRecordBuffer), 6);
    EXPECT_FALSE(v.cursor->FirstPosition);
    EXPECT_FALSE(v.cursor->LastPosition);
    // The cursor's bitmap is the filter's alone and stays as it was.
    EXPECT_TRUE(v.cursor->FRecordBitmap->Active());
    EXPECT_EQ(v.cursor->FRecordBitmap->GetRecordCount(), 4);
}

TEST(TableScanLocate, NothingFoundLeavesTheCursorWhereItWas) {
    View v;
    v.InsertAll({1, 2, 3});
    v.StandOn(TQVNPageItemID{1, 0});
    PredicateExpression never([](const uint8_t*) { return false; });
    EXPECT_FALSE(v.table.Locate(*v.cursor, &never));
    EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, 1);
    // The buffer is checked as well as the position, because a search that read records into it
    // would otherwise leave the last one there.
    EXPECT_EQ(ValueOf(v.cursor->FCurrentRecordBuffer), 2);
    EXPECT_EQ(NativeErrorOf([&] { v.table.Locate(*v.cursor, nullptr); }), 10272);
}

TEST(TableScanLocate, FindKeyWithoutAnIndexRaisesAndTheCursorStays) {
    View v;
    v.InsertAll({1, 2});
    v.StandOn(TQVNPageItemID{1, 0});
    // No index was made in this view. The error has to come before the cursor is moved, so it
    // still stands on slot 1.
    EXPECT_EQ(NativeErrorOf([&] { v.table.FindKey(*v.cursor, scEqual); }), 20258);
    EXPECT_EQ(v.cursor->CurrentRecordID.PageNo, 1);
}

// ---------------------------------------------------------------------------
// Errors of the navigation step and of the scan dispatch

TEST(TableScanErrors, ANavigationStepNeedsItsManagersAndABuffer) {
    {
        // The missing pieces are tried in turn. At first only the buffer is missing, which gives
        // 10016. With a buffer but no index manager the code is 10380. In the last call both
        // managers are missing and the code is 10015, so the record manager is checked before the
        // index manager.
        View v;
        TQVNNavigationInfo info;
        EXPECT_EQ(NativeErrorOf([&] { v.table.InternalGetRecordBuffer(3, info, 0, nullptr); }), 10016);
        v.table.UseIndexManager(nullptr);
        Bytes buffer(16);
        info.RecordBuffer = buffer.data();
        EXPECT_EQ(NativeErrorOf([&] { v.table.InternalGetRecordBuffer(3, info, 0, nullptr); }), 10380);
        v.table.DropRecordManager();
        EXPECT_EQ(NativeErrorOf([&] { v.table.InternalGetRecordBuffer(3, info, 0, nullptr); }), 10015);
    }
}

TEST(TableScanErrors, AStartConditionOutsideTheArrayRaises10382) {
    View v;
    v.InsertAll({1});
    TQVNScanSearchConditionArray conditions;
    TQVNPageItemID found;
    // The array is empty, so no start is valid: 0 equals the count, 3 lies beyond it and -2 is
    // negative. The number passed in must come back unchanged in the message.
    for (int32_t start : {0, 3, -2}) {
        try {
            v.table.ScanByConditions(*v.cursor, conditions, start, -1, false, nullptr, found, true, true);
            // Reached only when the scan did not raise. Without it, a call that returned quietly
            // would let the test pass.
            ADD_FAILURE() << "no error for " << start;
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, 10382);
            EXPECT_EQ(std::string(e.what()),
                      "Invalid condition number = " + std::to_string(start) + ", count = 0 - Native error: 10382");
        }
    }
}

}  // namespace
