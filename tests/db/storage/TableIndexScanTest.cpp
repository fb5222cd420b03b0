// The scans of a cursor's view over B-tree record indexes: each of the four
// scans in both directions, from the start and from a record, finding one
// record or filling the bitmap, checked against a plain walk over the
// records; the choice between them; DISTINCT, ranges, record numbers and
// FindKey through an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BTreeTestSupport.h"
#include "ScanTestSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBTreeRecordIndex.h"

using harness::HarnessCursor;
using scantest::KeyCondition;
using scantest::PredicateExpression;
using storagetest::NativeErrorOf;
using tabletest::Bytes;

namespace {

class Probe : public scantest::ScanProbeTable {
public:
    using ScanProbeTable::ScanProbeTable;
    using TQVNTableData::GetRecordIDByIndexPosition;
    using TQVNTableData::PrepareRecordBitmap;
};

struct Row {
    int32_t slot, v, w;
};

// Fields V and W Integer; indexes IV on V (duplicates) and IW on W
// (unique values), in small pages so that they take several levels; a
// harness cursor of session 3. Row i has V = i * 7 % 10 and W = i.
struct Indexed {
    explicit Indexed(int32_t rowCount = 40) {
        table.SetTableName("T");
        table.UsePages(&pages);
        table.UseIndexManager(std::make_unique<TQVNBaseIndexManager>(&table, &pages));
        TQVNFieldDefs fields;
        for (const char* name : {"V", "W"}) {
            TQVNFieldDef* field = fields.AddCreated();
            field->Name = name;
            field->SetFieldDefDataType(aftInteger, 0);
        }
        TQVNIndexDefs noIndexes;
        TQVNConstraintDefs noConstraints;
        TQVNCursor creator;
        table.CreateTable(creator, fields, noIndexes, noConstraints);
        cursor = std::make_unique<HarnessCursor>(table, session);
        iv = AddIndex("IV", {"V"});
        iw = AddIndex("IW", {"W"});
        for (int32_t i = 0; i < rowCount; ++i) Insert(i * 7 % 10, i);
        Rewind();
    }

    // Temporary: one of the engine's own indexes, whose posts are not held
    // to unique keys.
    int32_t AddIndex(const std::string& name, const TQVNStringList& columns, bool unique = false,
                     bool temporary = false) {
        TQVNIndexDef def;
        def.Name = name;
        def.AssignByNames(columns, TQVNStringList(columns.size(), "ASC"), TQVNStringList(columns.size(), "CASE"));
        def.Unique = unique;
        def.Temporary = temporary;
        return table.IndexManager()->CreateIndex(*cursor, def);
    }
    int32_t Offset(int32_t field) { return table.FieldManager()->FieldDefs().GetFieldDef(field)->MemoryOffset; }
    Bytes Record(int32_t v, int32_t w) {
        Bytes record(static_cast<size_t>(cursor->FRecordBufferSize), 0);
        std::memcpy(record.data() + Offset(0), &v, 4);
        std::memcpy(record.data() + Offset(1), &w, 4);
        return record;
    }
    int32_t V(const uint8_t* record) {
        int32_t v;
        std::memcpy(&v, record + Offset(0), 4);
        return v;
    }
    int32_t W(const uint8_t* record) {
        int32_t w;
        std::memcpy(&w, record + Offset(1), 4);
        return w;
    }
    TQVNPageItemID Insert(int32_t v, int32_t w) {
        const Bytes record = Record(v, w);
        std::memcpy(cursor->FCurrentRecordBuffer, record.data(), record.size());
        EXPECT_TRUE(table.InsertRecord(*cursor));
        rows.push_back({cursor->CurrentRecordID.PageNo, v, w});
        return cursor->CurrentRecordID;
    }
    void Rewind() {
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        cursor->CurrentRecordID = TQVNPageItemID{0, 0};
    }
    // The cursor's view walked from its end back to its start.
    std::vector<int32_t> WalkBackward() {
        std::vector<int32_t> slots;
        cursor->FirstPosition = false;
        cursor->LastPosition = true;
        while (table.GetRecordBuffer(*cursor, grmPrior) == grrOK) slots.push_back(cursor->CurrentRecordID.PageNo);
        return slots;
    }
    void StandOn(int32_t slot) {
        cursor->CurrentRecordID = TQVNPageItemID{slot, 0};
        cursor->FirstPosition = cursor->LastPosition = false;
        ASSERT_EQ(table.GetRecordByID(3, cursor->CurrentRecordID, grmCurrent, cursor->FCurrentRecordBuffer), grrOK);
    }
    // The rows in the order of an index (-1: physical), equal keys by slot.
    std::vector<Row> InOrder(int32_t indexID) {
        std::vector<Row> ordered = rows;
        std::stable_sort(ordered.begin(), ordered.end(), [&](const Row& a, const Row& b) {
            if (indexID == iv) return a.v < b.v;
            if (indexID == iw) return a.w < b.w;
            return false;
        });
        return ordered;
    }
    // What a search must answer: the next (prior) row in the cursor's order
    // after (before) the current one that passes, or the first (last) one.
    std::optional<int32_t> Expected(int32_t indexID, const std::function<bool(const Row&)>& passes, bool forward,
                                    std::optional<int32_t> currentSlot) {
        std::vector<Row> ordered = InOrder(indexID);
        if (!forward) std::reverse(ordered.begin(), ordered.end());
        auto it = ordered.begin();
        if (currentSlot) {
            it = std::find_if(ordered.begin(), ordered.end(), [&](const Row& r) { return r.slot == *currentSlot; });
            ++it;
        }
        for (; it != ordered.end(); ++it)
            if (passes(*it)) return it->slot;
        return std::nullopt;
    }
    std::vector<int32_t> Passing(int32_t indexID, const std::function<bool(const Row&)>& passes) {
        std::vector<int32_t> slots;
        for (const Row& r : InOrder(indexID))
            if (passes(r)) slots.push_back(r.slot);
        return slots;
    }
    // The bitmap's visible records in its numbering order.
    std::vector<int32_t> BitmapSlots(TQVNRecordBitmap& bitmap, int32_t indexID) {
        std::vector<int32_t> slots;
        for (int64_t recNo = 1; recNo <= bitmap.GetRecordCount(); ++recNo) {
            TQVNPageItemID id;
            if (bitmap.IndexBased()) {
                TQVNKeyPath position;
                bitmap.GetIndexPosByRecNo(indexID, recNo, position);
                table.GetRecordIDByIndexPosition(3, indexID, id, position);
            } else {
                id = bitmap.GetRecordIDByRecNo(recNo);
            }
            slots.push_back(id.PageNo);
        }
        return slots;
    }

    // Index builds read the table through a cursor of the engine services.
    harness::ScopedHarnessServices services;
    btreetest::TestPages pages{512, 256};
    tabletest::TestDatabaseData database;
    Probe table{&database};
    harness::TestSession session{&database, 3};
    std::unique_ptr<HarnessCursor> cursor;
    std::vector<Row> rows;
    int32_t iv = -1, iw = -1;
};

// ---------------------------------------------------------------------------
// The four scans against a plain walk

// A scan set up by hand: the cursor's index, the key conditions (the first
// one or two are the scan's range when rangeIndex is set) and a filter on
// the rest.
struct ScanSetup {
    const char* name;
    bool cursorOnV;                 // else physical order, or IW when cursorOnW
    bool cursorOnW;
    bool rangeOnV;                  // the range's index: IV, else IW
    bool tableScan;                 // the range is tested per record instead
    TQVNSearchCondition low, high;  // scNone: no such bound
    int32_t lowKey, highKey;
    std::function<bool(const Row&)> filter;
};

bool Bound(TQVNSearchCondition c, int32_t value, int32_t key) {
    switch (c) {
        case scEqual: return value == key;
        case scLower: return value < key;
        case scGreater: return value > key;
        case scLowerEqual: return value <= key;
        case scGreaterEqual: return value >= key;
        default: return true;
    }
}

std::vector<ScanSetup> ScanSetups() {
    const auto oddW = [](const Row& r) { return r.w % 2 == 1; };
    const auto evenV = [](const Row& r) { return r.v % 2 == 0; };
    const auto all = [](const Row&) { return true; };
    return {
        {"table in physical order", false, false, true, true, scGreaterEqual, scLowerEqual, 3, 6, oddW},
        {"table in index order", true, false, false, true, scGreater, scLower, 9, 30, evenV},
        {"index in cursor order", true, false, true, false, scGreaterEqual, scLowerEqual, 3, 6, oddW},
        {"index in cursor order, open above", true, false, true, false, scGreater, scNone, 6, 0, all},
        {"index in physical order", false, false, false, false, scGreaterEqual, scLowerEqual, 10, 25, evenV},
        {"index in physical order, one key", false, false, true, false, scEqual, scNone, 3, 0, oddW},
        {"index in physical order, one key, all", false, false, true, false, scEqual, scNone, 4, 0, all},
        {"index in another index's order", true, false, false, false, scGreater, scLowerEqual, 8, 31, oddW},
        {"index in another index's order, on W", false, true, true, false, scGreaterEqual, scLower, 2, 7, evenV},
    };
}

TEST(TableIndexScan, EveryScanFindsWhatAWalkOverTheRecordsFinds) {
    for (const ScanSetup& s : ScanSetups()) {
        SCOPED_TRACE(s.name);
        Indexed t;
        const int32_t cursorIndex = s.cursorOnV ? t.iv : s.cursorOnW ? t.iw : -1;
        const int32_t rangeIndex = s.rangeOnV ? t.iv : t.iw;
        t.cursor->FIndexID = cursorIndex;
        const auto passes = [&](const Row& r) {
            const int32_t key = s.rangeOnV ? r.v : r.w;
            return Bound(s.low, key, s.lowKey) && Bound(s.high, key, s.highKey) && s.filter(r);
        };
        PredicateExpression filter([&](const uint8_t* record) {
            return s.filter(Row{0, t.V(record), t.W(record)});
        });
        Bytes lowKey = t.Record(s.lowKey, s.lowKey), highKey = t.Record(s.highKey, s.highKey);

        for (bool forward : {true, false}) {
            for (bool fill : {false, true}) {
                std::vector<std::optional<int32_t>> starts{std::nullopt};
                if (!fill)
                    for (const Row& r : t.rows) starts.push_back(r.slot);
                for (const std::optional<int32_t>& start : starts) {
                    SCOPED_TRACE(std::string(forward ? "forward" : "backward") + (fill ? ", filling" : "") +
                                 (start ? ", from slot " + std::to_string(*start) : ", restart"));
                    TQVNScanSearchConditionArray conditions;
                    // Forward the lower bound leads, backward the upper one.
                    std::vector<std::pair<TQVNSearchCondition, Bytes*>> bounds;
                    if (s.low != scNone) bounds.push_back({s.low, &lowKey});
                    if (s.high != scNone) bounds.push_back({s.high, &highKey});
                    if (!forward) std::reverse(bounds.begin(), bounds.end());
                    for (auto& [c, key] : bounds) conditions.AddCondition(*KeyCondition(rangeIndex, c, *key, 1));
                    conditions.AddExpression(&filter);
                    const int32_t scanStart = s.tableScan ? -1 : 0;
                    const int32_t scanEnd = s.tableScan || bounds.size() < 2 ? -1 : 1;
                    if (start) {
                        t.StandOn(*start);
                    } else {
                        t.cursor->FirstPosition = forward;
                        t.cursor->LastPosition = !forward;
                    }
                    TQVNRecordBitmap bitmap(&t.table);
                    if (fill) t.table.PrepareRecordBitmap(bitmap, cursorIndex);
                    TQVNPageItemID found{-1, 0};
                    const bool answer = t.table.ScanByConditions(*t.cursor, conditions, scanStart, scanEnd, fill,
                                                                 fill ? &bitmap : nullptr, found, forward, !start);
                    if (fill) {
                        EXPECT_FALSE(answer);
                        EXPECT_EQ(t.BitmapSlots(bitmap, cursorIndex), t.Passing(cursorIndex, passes));
                        continue;
                    }
                    const std::optional<int32_t> expected = t.Expected(cursorIndex, passes, forward, start);
                    ASSERT_EQ(answer, expected.has_value());
                    if (expected) {
                        EXPECT_EQ(found.PageNo, *expected);
                    }
                    // The scan moves no cursor.
                    EXPECT_EQ(t.cursor->FirstPosition, !start && forward);
                }
            }
        }
    }
}

// Physical and other-order scans from the start visit the whole range: the
// bitmap they leave is complete and active, unless a one-key equality
// stopped at its first hit.
TEST(TableIndexScan, ARestartingScanOfTheWholeRangeLeavesACompleteBitmap) {
    struct Case {
        const char* name;
        bool cursorOnV;
        TQVNSearchCondition low, high;
        int32_t lowKey, highKey;
        bool active;
    };
    const Case cases[] = {
        {"physical order", false, scGreaterEqual, scLowerEqual, 10, 25, true},
        {"physical order, one key", false, scEqual, scNone, 12, 0, false},
        {"another index's order", true, scGreaterEqual, scLowerEqual, 10, 25, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Indexed t;
        const int32_t cursorIndex = c.cursorOnV ? t.iv : -1;
        t.cursor->FIndexID = cursorIndex;
        Bytes low = t.Record(c.lowKey, c.lowKey), high = t.Record(c.highKey, c.highKey);
        TQVNScanSearchConditionArray conditions;
        conditions.AddCondition(*KeyCondition(t.iw, c.low, low, 1));
        if (c.high != scNone) conditions.AddCondition(*KeyCondition(t.iw, c.high, high, 1));
        TQVNRecordBitmap bitmap(&t.table);
        TQVNPageItemID found;
        ASSERT_TRUE(t.table.ScanByConditions(*t.cursor, conditions, 0, c.high != scNone ? 1 : -1, false, &bitmap,
                                             found, true, true));
        EXPECT_EQ(bitmap.Active(), c.active);
        const auto passes = [&](const Row& r) { return Bound(c.low, r.w, c.lowKey) && Bound(c.high, r.w, c.highKey); };
        if (c.active) {
            EXPECT_EQ(t.BitmapSlots(bitmap, cursorIndex), t.Passing(cursorIndex, passes));
        }
    }
}

// ---------------------------------------------------------------------------
// The chosen scan, seen by how many records the filter had to test

TEST(TableIndexScan, ANarrowRangeIsScannedThroughItsIndexAndAWideOneByReadingTheTable) {
    struct Case {
        int32_t from, to;
        bool throughIndex;
        bool standOnLast;  // the count starts over wherever the cursor stands
    };
    for (const Case& c : {Case{10, 13, true, false}, Case{0, 37, false, false}, Case{10, 13, true, true}}) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + (c.standOnLast ? ", on the last" : ""));
        Indexed t;
        if (c.standOnLast) t.StandOn(39);
        t.cursor->UseBitmap();
        // W in the range is one part the expression offers to IW; V even the
        // part it keeps.
        PredicateExpression filter([&](const uint8_t* r) { return t.W(r) >= c.from && t.W(r) <= c.to; });
        filter.AddPart([&](const uint8_t* r) { return t.V(r) % 2 == 0; });
        filter.Offer(0, t.iw, scGreaterEqual, t.Record(c.from, c.from), 1);
        filter.Offer(0, t.iw, scLowerEqual, t.Record(c.to, c.to), 1);
        t.cursor->FFilterExpression = &filter;
        std::vector<int32_t> expected;
        for (const Row& row : t.rows)
            if (row.w >= c.from && row.w <= c.to && row.v % 2 == 0) expected.push_back(row.w);

        EXPECT_EQ(t.table.GetRecordCount(*t.cursor), static_cast<int64_t>(expected.size()));
        // Through the index only the range's records are tested; reading the
        // table tests every record.
        EXPECT_EQ(filter.evaluations, c.throughIndex ? c.to - c.from + 1 : 40);
        EXPECT_FALSE(filter.Extracted(0)) << "the taken part is given back";

        std::vector<int32_t> seen;
        TQVNGetRecordResult r;
        t.cursor->FirstPosition = true;
        t.cursor->LastPosition = false;
        while ((r = t.table.GetRecordBuffer(*t.cursor, grmNext)) == grrOK)
            seen.push_back(t.W(t.cursor->FCurrentRecordBuffer));
        EXPECT_EQ(r, grrEOF);
        EXPECT_EQ(seen, expected);
    }
}

// ---------------------------------------------------------------------------
// Views through an index: DISTINCT, ranges, record numbers, FindKey

TEST(TableIndexView, DistinctMovesOnToTheNextKeyInBothDirections) {
    Indexed t(20);
    t.cursor->FIndexID = t.iv;
    t.cursor->FDistinctFieldCount = 1;
    std::vector<int32_t> forward, backward;
    while (t.table.GetRecordBuffer(*t.cursor, grmNext) == grrOK) forward.push_back(t.V(t.cursor->FCurrentRecordBuffer));
    EXPECT_EQ(forward, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    t.cursor->FirstPosition = false;
    t.cursor->LastPosition = true;
    while (t.table.GetRecordBuffer(*t.cursor, grmPrior) == grrOK) backward.push_back(t.V(t.cursor->FCurrentRecordBuffer));
    EXPECT_EQ(backward, (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(t.cursor->FDistinctRecordBuffer, nullptr);
}

TEST(TableIndexView, DistinctCountsOneRecordPerKeyAndADeleteOutdatesItsBitmap) {
    Indexed t(20);
    t.cursor->FIndexID = t.iv;
    t.cursor->FDistinctFieldCount = 1;
    t.cursor->UseBitmap();
    EXPECT_EQ(t.table.GetRecordCount(*t.cursor), 10);
    EXPECT_TRUE(t.cursor->FRecordBitmap->IndexBased());
    // Slots 3 and 13 both hold V = 1; without slot 13 the key stays.
    t.StandOn(13);
    ASSERT_TRUE(t.table.DeleteRecord(*t.cursor));
    EXPECT_TRUE(t.cursor->FRecordBitmap->Outdated());
    EXPECT_EQ(t.table.GetRecordCount(*t.cursor), 10);
}

TEST(TableIndexView, ARangeOnTheCursorsIndexBoundsNavigationAndCount) {
    Indexed t;
    t.cursor->FIndexID = t.iv;
    t.cursor->UseBitmap();
    uint8_t* start = t.cursor->NewBuffer();
    uint8_t* end = t.cursor->NewBuffer();
    const Bytes three = t.Record(3, 0), five = t.Record(5, 0);
    std::memcpy(start, three.data(), three.size());
    std::memcpy(end, five.data(), five.size());
    t.cursor->ApplyRange(start, end, 1, 1, true, false);
    std::vector<int32_t> seen;
    while (t.table.GetRecordBuffer(*t.cursor, grmNext) == grrOK) seen.push_back(t.V(t.cursor->FCurrentRecordBuffer));
    EXPECT_EQ(seen, (std::vector<int32_t>{4, 4, 4, 4, 5, 5, 5, 5}));
    EXPECT_EQ(t.table.GetRecordCount(*t.cursor), 8);
}

TEST(TableIndexView, RecordNumbersFollowTheIndexWithAndWithoutFilter) {
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "all records");
        Indexed t;
        t.cursor->FIndexID = t.iw;
        t.cursor->UseBitmap();
        PredicateExpression oddW([&](const uint8_t* r) { return t.W(r) % 2 == 1; });
        if (filtered) t.cursor->FFilterExpression = &oddW;
        const int64_t count = filtered ? 20 : 40;
        EXPECT_EQ(t.table.GetRecordCount(*t.cursor), count);
        struct Case {
            int64_t set;
            int64_t number;
        };
        for (const Case& c : {Case{1, 1}, Case{7, 7}, Case{count, count}, Case{count + 5, count}, Case{0, 1},
                              Case{-3, 1}, Case{INT64_MIN, 1}}) {
            SCOPED_TRACE(c.set);
            t.Rewind();
            t.cursor->SetRecNo(c.set);
            EXPECT_FALSE(t.cursor->FirstPosition);
            const int32_t expectedW = filtered ? static_cast<int32_t>(2 * c.number - 1) : static_cast<int32_t>(c.number - 1);
            EXPECT_EQ(t.cursor->CurrentRecordID.PageNo, expectedW);
            EXPECT_EQ(t.table.GetRecNo(*t.cursor), c.number);
        }
    }
}

TEST(TableIndexView, FindKeyFindsTheFirstRecordThatCompares) {
    Indexed t;
    t.cursor->FIndexID = t.iv;
    uint8_t* key = t.cursor->NewBuffer();
    const Bytes four = t.Record(4, 0);
    std::memcpy(key, four.data(), four.size());
    t.cursor->FKeyBuffer = key;
    t.cursor->FKeyFieldCount = 1;
    struct Case {
        TQVNSearchCondition c;
        int32_t v;
    };
    for (const Case& c : {Case{scEqual, 4}, Case{scGreater, 5}, Case{scGreaterEqual, 4}, Case{scLower, 0},
                          Case{scLowerEqual, 0}}) {
        SCOPED_TRACE(c.c);
        t.StandOn(39);
        ASSERT_TRUE(t.table.FindKey(*t.cursor, c.c));
        EXPECT_FALSE(t.cursor->FirstPosition);
        const TQVNPageItemID id = t.cursor->CurrentRecordID;
        EXPECT_EQ(t.rows[static_cast<size_t>(id.PageNo)].v, c.v);
        // The first of equal keys: the lowest slot.
        int32_t first = -1;
        for (const Row& r : t.rows)
            if (r.v == c.v && first < 0) first = r.slot;
        EXPECT_EQ(id.PageNo, first);
    }
    const Bytes ten = t.Record(10, 0);
    std::memcpy(key, ten.data(), ten.size());
    t.StandOn(5);
    EXPECT_FALSE(t.table.FindKey(*t.cursor, scGreaterEqual));
    EXPECT_EQ(t.cursor->CurrentRecordID.PageNo, 5);
}

TEST(TableIndexView, LocateTakesAnEqualityOnAUniqueIndexStraightToItsRecord) {
    Indexed t;
    const int32_t unique = t.AddIndex("UW", {"W"}, true);
    PredicateExpression w17([&](const uint8_t* r) { return t.W(r) == 17; });
    w17.Offer(0, unique, scEqual, t.Record(17, 17), 1);
    ASSERT_TRUE(t.table.Locate(*t.cursor, &w17));
    EXPECT_EQ(t.cursor->CurrentRecordID.PageNo, 17);
    EXPECT_EQ(t.W(t.cursor->FCurrentRecordBuffer), 17);
    EXPECT_EQ(w17.evaluations, 0) << "the equality covered the whole expression";
    EXPECT_FALSE(w17.Extracted(0));
}

// Each V repeats four times: a unique index over V would answer an equality
// with one of them, so it is refused and leaves the table's indexes as they were.
TEST(TableIndexView, AUniqueIndexOverRepeatedKeysIsRefused) {
    Indexed t;
    EXPECT_EQ(NativeErrorOf([&] { t.AddIndex("UV", {"V"}, true); }), 30320);
    const TQVNIndexDefs& defs = t.table.IndexManager()->IndexDefs();
    ASSERT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs.GetIndexDef(0)->ObjectID, t.iv);
    EXPECT_EQ(defs.GetIndexDef(1)->ObjectID, t.iw);
    const int32_t unique = t.AddIndex("UW", {"W"}, true);
    PredicateExpression w17([&](const uint8_t* r) { return t.W(r) == 17; });
    w17.Offer(0, unique, scEqual, t.Record(17, 17), 1);
    ASSERT_TRUE(t.table.Locate(*t.cursor, &w17));
    EXPECT_EQ(t.W(t.cursor->FCurrentRecordBuffer), 17);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A scan in another index's order that cannot place a record

TEST(TableIndexScan, ARecordTheCursorsIndexCannotPlaceIsAnError) {
    struct Case {
        const char* name;
        int32_t standOn;
        bool restart;
        // What is broken before the scan: the slot's record, or its entry in
        // the cursor's index.
        bool dropRecord;
        int32_t brokenSlot;
        int32_t code;
    };
    const Case cases[] = {
        {"the current record is gone", 5, false, true, 5, 10387},
        {"the current record is not in the cursor's index", 5, false, false, 5, 10386},
        {"a record of the range is not in the cursor's index", 5, true, false, 12, 10432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Indexed t;
        t.cursor->FIndexID = t.iv;
        t.StandOn(c.brokenSlot);
        if (c.dropRecord) {
            TQVNPageItemID id = t.cursor->CurrentRecordID;
            ASSERT_TRUE(t.table.Records().DeleteRecord(3, id));
        } else {
            t.table.IndexManager()->OpenIndex(t.iv)->DeleteRecord(*t.cursor);
        }
        if (c.dropRecord)
            t.cursor->CurrentRecordID = TQVNPageItemID{c.standOn, 0};
        else
            t.StandOn(c.standOn);
        Bytes low = t.Record(10, 10), high = t.Record(25, 25);
        TQVNScanSearchConditionArray conditions;
        conditions.AddCondition(*KeyCondition(t.iw, scGreaterEqual, low, 1));
        conditions.AddCondition(*KeyCondition(t.iw, scLowerEqual, high, 1));
        TQVNPageItemID found;
        try {
            t.table.ScanByConditions(*t.cursor, conditions, 0, 1, false, nullptr, found, true, c.restart);
            ADD_FAILURE() << "no error";
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, c.code);
            EXPECT_EQ(std::string(e.what()), "Cannot find record position in index " + std::to_string(t.iv) +
                                                 ", RecordID = " + std::to_string(c.brokenSlot) + " 0 - Native error: " +
                                                 std::to_string(c.code));
        }
    }
}

TEST(TableIndexView, ACurrentRecordThatIsGoneHasNoNumber) {
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "all records");
        Indexed t;
        t.cursor->FIndexID = t.iv;
        PredicateExpression any([](const uint8_t*) { return true; });
        if (filtered) t.cursor->FFilterExpression = &any;
        t.StandOn(7);
        TQVNPageItemID id = t.cursor->CurrentRecordID;
        ASSERT_TRUE(t.table.Records().DeleteRecord(3, id));
        EXPECT_EQ(t.table.GetRecNo(*t.cursor), -1);
    }
}

}  // namespace

namespace {

// Once counted, a view is walked on its bitmap: the filter is not asked
// again, and the order is the cursor's.
TEST(TableIndexView, ACountedViewIsWalkedOnItsBitmap) {
    for (bool onIndex : {false, true}) {
        SCOPED_TRACE(onIndex ? "index order" : "physical order");
        Indexed t;
        t.cursor->FIndexID = onIndex ? t.iv : -1;
        t.cursor->UseBitmap();
        PredicateExpression oddW([&](const uint8_t* r) { return t.W(r) % 2 == 1; });
        t.cursor->FFilterExpression = &oddW;
        const auto passes = [](const Row& r) { return r.w % 2 == 1; };
        ASSERT_EQ(t.table.GetRecordCount(*t.cursor), 20);
        EXPECT_EQ(t.cursor->FRecordBitmap->IndexBased(), onIndex);
        const int evaluations = oddW.evaluations;
        std::vector<int32_t> forward, backward;
        while (t.table.GetRecordBuffer(*t.cursor, grmNext) == grrOK) forward.push_back(t.cursor->CurrentRecordID.PageNo);
        t.cursor->FirstPosition = false;
        t.cursor->LastPosition = true;
        while (t.table.GetRecordBuffer(*t.cursor, grmPrior) == grrOK)
            backward.push_back(t.cursor->CurrentRecordID.PageNo);
        const std::vector<int32_t> expected = t.Passing(t.cursor->FIndexID, passes);
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, std::vector<int32_t>(expected.rbegin(), expected.rend()));
        EXPECT_EQ(oddW.evaluations, evaluations);
    }
}

}  // namespace

namespace {

// Two conditions on one index that the planner could not merge make a range
// only when they bound it from opposite sides: an equality beside a bound on
// more fields, or two bounds on the same side, are not a start and an end.
// Index IVW on (V, W); row i has V = i * 7 % 10 and W = i.
TEST(TableIndexView, ConditionsThatBoundTheSameSideAreNoRange) {
    struct Case {
        const char* name;
        // The range end on IVW: (V, W) over endFields fields.
        int32_t endV, endW, endFields;
        bool endExclusive;
        // The filter V < 4, offered to IVW.
        bool filterBelowFour;
        // FindKey V = 4 on one field, else a walk over the view.
        bool findKey;
    };
    const Case cases[] = {
        {"V = 4 and (V, W) < (5, 3)", 5, 3, 2, true, false, true},
        {"V = 4 and (V, W) < (4, 20)", 4, 20, 2, true, false, true},
        {"(V, W) <= (4, 12) and V < 4", 4, 12, 2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Indexed t;
        const int32_t ivw = t.AddIndex("IVW", {"V", "W"});
        t.cursor->FIndexID = ivw;
        uint8_t* end = t.cursor->NewBuffer();
        const Bytes endKey = t.Record(c.endV, c.endW);
        std::memcpy(end, endKey.data(), endKey.size());
        t.cursor->ApplyRange(nullptr, end, 0, c.endFields, false, c.endExclusive);
        PredicateExpression belowFour([&](const uint8_t* r) { return t.V(r) < 4; });
        belowFour.Offer(0, ivw, scLower, t.Record(4, 0), 1);
        if (c.filterBelowFour) t.cursor->FFilterExpression = &belowFour;
        const auto inRange = [&](const Row& r) {
            const bool below = r.v < c.endV || (r.v == c.endV && (r.w < c.endW || (!c.endExclusive && r.w == c.endW)));
            return below && (!c.filterBelowFour || r.v < 4);
        };
        std::vector<Row> ordered = t.rows;
        std::sort(ordered.begin(), ordered.end(),
                  [](const Row& a, const Row& b) { return a.v != b.v ? a.v < b.v : a.w < b.w; });
        std::vector<int32_t> expected;
        for (const Row& r : ordered)
            if (inRange(r) && (!c.findKey || r.v == 4)) expected.push_back(r.slot);
        if (c.findKey) {
            uint8_t* key = t.cursor->NewBuffer();
            const Bytes four = t.Record(4, 0);
            std::memcpy(key, four.data(), four.size());
            t.cursor->FKeyBuffer = key;
            t.cursor->FKeyFieldCount = 1;
            ASSERT_TRUE(t.table.FindKey(*t.cursor, scEqual));
            EXPECT_EQ(t.cursor->CurrentRecordID.PageNo, expected.front());
            continue;
        }
        std::vector<int32_t> forward;
        while (t.table.GetRecordBuffer(*t.cursor, grmNext) == grrOK) forward.push_back(t.cursor->CurrentRecordID.PageNo);
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(t.WalkBackward(), std::vector<int32_t>(expected.rbegin(), expected.rend()));
        EXPECT_EQ(t.table.GetRecordCount(*t.cursor), static_cast<int64_t>(expected.size()));
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The range walk's own bookkeeping: the leaf's record ids it keeps between
// steps and the place it hands to an index-based bitmap.

// After every step the walk's record id is the one its position holds in the
// tree as it is now, read from the root, whatever changed between steps.
TEST(IndexRangeWalk, EachStepAnswersTheRecordItsPositionHoldsNow) {
    struct Case {
        const char* name;
        // Runs after the walk's step number Step (1 is the first find).
        std::function<void(Indexed&, int32_t Step, int32_t CurrentSlot)> change;
    };
    const std::vector<Case> cases = {
        {"nothing changes", [](Indexed&, int32_t, int32_t) {}},
        {"a record with the current key lands right after it",
         [](Indexed& t, int32_t step, int32_t slot) {
             if (step == 3) t.Insert(t.rows[static_cast<size_t>(slot)].v, t.rows[static_cast<size_t>(slot)].w);
         }},
        {"the next records go",
         [](Indexed& t, int32_t step, int32_t slot) {
             if (step != 10) return;
             for (int32_t gone : {slot + 1, slot + 2}) {
                 t.StandOn(gone);
                 ASSERT_TRUE(t.table.DeleteRecord(*t.cursor));
             }
         }},
    };
    for (const Case& c : cases) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (forward ? ", forward" : ", backward"));
            Indexed t(200);
            TQVNIndex& index = *t.table.IndexManager()->OpenIndex(t.iw);
            std::unique_ptr<TQVNIndexSearchInfo> info = index.CreateSearchInfo();
            auto* walk = dynamic_cast<TQVNBTreeSearchInfo*>(info.get());
            ASSERT_NE(walk, nullptr);
            Bytes record(static_cast<size_t>(t.cursor->FRecordBufferSize), 0);
            TQVNPageItemID id;
            int32_t steps = 0;
            for (bool first = true;; first = false) {
                // A step onto a place a change took away is the engine's
                // error, never an id kept from before: a page the change
                // freed cannot be read, an entry it moved out of the leaf is
                // an invalid position, as the tree's shape has it.
                bool found = false;
                try {
                    found = index.FindRecord(3, first, forward, nullptr, nullptr, record.data(), id, *info);
                } catch (const EQVNException& e) {
                    EXPECT_TRUE(e.NativeError == 20299 || e.NativeError == 20068) << e.NativeError;
                    break;
                }
                if (!found) break;
                ++steps;
                TQVNPageItemID fresh;
                t.table.GetRecordIDByIndexPosition(3, t.iw, fresh, walk->CurrentPosition);
                ASSERT_EQ(id.PageNo, fresh.PageNo) << "step " << steps;
                c.change(t, steps, id.PageNo);
                if (::testing::Test::HasFatalFailure()) return;
            }
            EXPECT_GT(steps, 3);
        }
    }
}

// A counted view on the cursor's index, for ranges of every size and a
// filter, numbers and walks exactly the records a walk over the rows picks.
TEST(IndexRangeWalk, ACountedRangeIsWalkedAndNumberedAsTheRowsPickIt) {
    struct Case {
        const char* name;
        int32_t low, high;  // W bounds, inclusive
        bool filtered;
    };
    const Case cases[] = {
        {"empty range", 500, 600, true},        {"one key", 77, 77, false},
        {"one key filtered out", 78, 78, true}, {"a part, filtered", 40, 160, true},
        {"whole table", -1, 1000, false},       {"whole table, filtered", -1, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Indexed t(200);
        t.cursor->FIndexID = t.iw;
        t.cursor->UseBitmap();
        PredicateExpression evenV([&](const uint8_t* r) { return t.V(r) % 2 == 0; });
        if (c.filtered) t.cursor->FFilterExpression = &evenV;
        Bytes low = t.Record(0, c.low), high = t.Record(0, c.high);
        t.cursor->ApplyRange(low.data(), high.data(), 1, 1, false, false);
        const auto passes = [&](const Row& r) {
            return r.w >= c.low && r.w <= c.high && (!c.filtered || r.v % 2 == 0);
        };
        const std::vector<int32_t> expected = t.Passing(t.iw, passes);
        ASSERT_EQ(t.table.GetRecordCount(*t.cursor), static_cast<int64_t>(expected.size()));
        ASSERT_TRUE(t.cursor->FRecordBitmap->IndexBased());
        std::vector<int32_t> forward, numbers;
        t.Rewind();
        while (t.table.GetRecordBuffer(*t.cursor, grmNext) == grrOK) {
            forward.push_back(t.cursor->CurrentRecordID.PageNo);
            numbers.push_back(static_cast<int32_t>(t.table.GetRecNo(*t.cursor)));
        }
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(t.WalkBackward(), std::vector<int32_t>(expected.rbegin(), expected.rend()));
        std::vector<int32_t> ranks(expected.size());
        std::iota(ranks.begin(), ranks.end(), 1);
        EXPECT_EQ(numbers, ranks);
        t.cursor->ResetRange();
        t.cursor->FFilterExpression = nullptr;
    }
}

// A record whose stored key is not the key of its entry cannot be placed by
// the walk's own position: counting it is the error a search gives.
TEST(IndexRangeWalk, ARecordWhoseKeyLeftItsEntryIsAnErrorWhenCounted) {
    Indexed t(200);
    t.cursor->FIndexID = t.iw;
    t.cursor->UseBitmap();
    // Slot 60's record gets W 70 behind its index's back: its entry still
    // says 60, inside the range as 70 is.
    const Bytes moved = t.Record(t.rows[60].v, 70);
    ASSERT_TRUE(t.table.Records().UpdateRecord(3, moved.data(), TQVNPageItemID{60, 0}));
    Bytes low = t.Record(0, 50), high = t.Record(0, 80);
    t.cursor->ApplyRange(low.data(), high.data(), 1, 1, false, false);
    try {
        t.table.GetRecordCount(*t.cursor);
        ADD_FAILURE() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 10432);
        EXPECT_EQ(std::string(e.what()), "Cannot find record position in index " + std::to_string(t.iw) +
                                             ", RecordID = 60 0 - Native error: 10432");
    }
}

}  // namespace

namespace {

// An engine index declared unique may still hold a key twice (its posts
// are not checked): an equality range on it reaches every entry of the
// key, both ways, rather than ending at the first one found.
TEST(IndexRangeWalk, AnEqualityOnAUniqueIndexThatHoldsAKeyTwiceReachesEveryEntry) {
    Indexed t;
    const int32_t uv = t.AddIndex("UV", {"V"}, true, true);
    t.cursor->FIndexID = uv;
    t.cursor->UseBitmap();
    Bytes key = t.Record(3, 0);
    t.cursor->ApplyRange(key.data(), key.data(), 1, 1, false, false);
    std::vector<int32_t> expected;
    for (const Row& r : t.rows)
        if (r.v == 3) expected.push_back(r.slot);
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(t.table.GetRecordCount(*t.cursor), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(t.WalkBackward(), std::vector<int32_t>(expected.rbegin(), expected.rend()));
    t.cursor->ResetRange();
}

}  // namespace
