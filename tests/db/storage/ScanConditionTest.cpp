// Planning a search of the open-table object: the conditions built from a
// cursor's view, intersecting and simplifying key conditions, choosing
// between an index range and a full read, and testing a record against
// what the chosen scan does not cover.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BTreeTestSupport.h"
#include "IndexTestSupport.h"
#include "ScanTestSupport.h"
#include "StorageTestUtil.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"

using indextest::IndexStore;
using scantest::KeyCondition;
using scantest::PredicateExpression;
using scantest::ScanProbeTable;
using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::RecordOf;
using tabletest::ValueOf;

namespace {

// Direction and case lists for a definition of one column, parallel to its name list. AddIndex
// builds its own lists, since it takes column lists of differing length.
const TQVNStringList kAsc{"ASC"}, kCase{"CASE"};

// Records of two Integer columns A and B after the null byte.
Bytes Pair(int32_t a, int32_t b) {
    // Byte 0 is the null byte and stays 0, A fills bytes 1 to 4 and B bytes 5 to 8, nine bytes in
    // all. The integers start at odd offsets, hence memcpy instead of a cast pointer.
    Bytes record(1 + 4 + 4, 0);
    std::memcpy(record.data() + 1, &a, 4);
    std::memcpy(record.data() + 5, &b, 4);
    return record;
}
// Needs a record laid out as Pair does it, with B at offset 5. The tests also use B as a label
// that tells which of two keys with the same A survived.
int32_t SecondOf(const uint8_t* record) {
    int32_t b;
    std::memcpy(&b, record + 5, 4);
    return b;
}

// Orders pair records by A, then B, on as many columns as asked.
class PairIndex : public indextest::TestIndex {
public:
    using TestIndex::TestIndex;
    // With a field count of 1, (5, 1) and (5, 2) compare equal; with 2 the first is lower. Several
    // tests rest on this: two keys can tie for the index and still be told apart by B.
    int CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2, int32_t fieldCount) override {
        const int32_t a1 = ValueOf(buffer1), a2 = ValueOf(buffer2);
        // B is read only after A has tied and at least two fields are asked for. A record that
        // ends after A may therefore be compared on one field.
        if (a1 != a2 || fieldCount < 2) return a1 < a2 ? -1 : a1 > a2 ? 1 : 0;
        const int32_t b1 = SecondOf(buffer1), b2 = SecondOf(buffer2);
        return b1 < b2 ? -1 : b1 > b2 ? 1 : 0;
    }
};

// Makes the indexes of the planner's table order records as PairIndex does. It keeps its own
// references to the table and the store because CreateIndexObject passes both on, so both have to
// outlive the manager.
class PairIndexManager : public indextest::TestIndexManager {
public:
    PairIndexManager(tabletest::TestTableData& table, IndexStore& store)
        : TestIndexManager(table, store), FTable(table), FStore(store) {}

protected:
    std::unique_ptr<TQVNIndex> CreateIndexObject() override {
        return std::make_unique<PairIndex>(this, FStore, FTable);
    }

private:
    tabletest::TestTableData& FTable;
    IndexStore& FStore;
};

// A probe table of one database with pair indexes (which order the test
// kind's one-Integer records by their value as well) and a cursor of
// session 1 without index.
struct Planner {
    // The cursor is pointed at this object's own session and record buffer, so a Planner must not
    // be copied or moved: the copy's cursor would still point into the first object. FIndexID is
    // left alone, and a test that wants an active index sets it.
    Planner() {
        session.FSessionID = 1;
        cursor.FSession = &session;
        cursor.FTableName = "T";
        cursor.FCurrentRecordBuffer = current.data();
        cursor.FRecordBufferSize = static_cast<int32_t>(current.size());
        auto indexManager = std::make_unique<PairIndexManager>(table, store);
        // Taken before the move, as the unique_ptr is empty afterwards. The table then owns the
        // manager, and this pointer is good for as long as the table lives.
        manager = indexManager.get();
        table.UseIndexManager(std::move(indexManager));
    }
    // Returns the ID the manager gives the index, which the key conditions are then built with.
    // The direction and case lists need one entry per column: {"A", "B"} gets {"ASC", "ASC"} and
    // {"CASE", "CASE"}.
    int32_t AddIndex(const std::string& name, const TQVNStringList& columns = {"A"}, bool unique = false) {
        TQVNIndexDef def;
        def.Name = name;
        def.AssignByNames(columns, TQVNStringList(columns.size(), "ASC"), TQVNStringList(columns.size(), "CASE"));
        def.Unique = unique;
        return manager->CreateIndex(cursor, def);
    }
    // Adds one record per value, both ends included, so (0, 99) gives 100 records. They go
    // straight into the record store, and the indexes already defined are rebuilt from it
    // afterwards.
    void AddRecords(int32_t from, int32_t to) {
        for (int32_t v = from; v <= to; ++v) {
            TQVNPageItemID id;
            const Bytes record = RecordOf(v);
            table.Records().AddRecord(session.FSessionID, record.data(), id);
        }
        // Covers the indexes that exist at this moment; with none defined the loop does nothing. A
        // test that calls AddIndex after AddRecords leaves the filling of that index to
        // CreateIndex.
        for (int32_t i = 0; i < manager->IndexDefs().Count(); ++i)
            manager->OpenIndex(manager->IndexDefs().GetDef(i)->ObjectID)->RebuildTemporaryIndex(cursor);
    }
    // Sums the counts of all read modes since the table was made. It is a running total, so a test
    // takes it before and after the call it is interested in and compares the two.
    int Reads() {
        int n = 0;
        for (const auto& [mode, count] : table.Records().reads) n += count;
        return n;
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // table goes, with the manager it owns, before the database and the store that they refer to.
    // The cursor likewise goes before the session it points at.
    IndexStore store;
    tabletest::TestDatabaseData database;
    ScanProbeTable table{&database};
    PairIndexManager* manager;
    TQVNBaseSession session;
    TQVNCursor cursor;
    Bytes current = RecordOf(0);
};

// ---------------------------------------------------------------------------
// The intersection table

enum Outcome { kC1, kC2, kShorter, kLonger, kLongerAsEqual, kEmpty, kBoth };

// Indexed by the value of the outcome, so the names must stand in the order of the enum. A new
// outcome needs its name at the same place, or the lookup runs past the array.
const char* NameOf(Outcome o) {
    static const char* names[] = {"C1", "C2", "shorter", "longer", "longer as scEqual", "empty", "both"};
    return names[o];
}
// Relies on the comparison values counting up from scNone = 0 in just this order.
const char* NameOf(TQVNSearchCondition c) {
    static const char* names[] = {"scNone", "scEqual", "scLower", "scGreater", "scLowerEqual", "scGreaterEqual"};
    return names[c];
}

// One row per pair of comparisons: the outcome for r < 0, for r = 0 with
// key field counts (1, 1), (1, 2) and (2, 1), and for r > 0.
struct IntersectionRow {
    // Written as C1 x C2, where r is the order of C1's key against C2's.
    TQVNSearchCondition c1, c2;
    // kC1 and kC2 name the condition that survives, kShorter and kLonger the one with fewer or
    // more key fields. With kLongerAsEqual the longer one survives as an equality. kEmpty means no
    // record can meet the pair, and kBoth that they stay side by side. Below and above need one
    // outcome each, because A has decided by then and the field counts no longer matter.
    Outcome below, equal11, equal12, equal21, above;
};

// Two strict lower bounds with r = 0 keep the shorter key: A < 5 is tighter than (A, B) < (5, 2),
// which still admits (5, 1). With scLowerEqual it is the longer key, since A <= 5 admits (5, 3)
// and (A, B) <= (5, 2) does not. For scLower x scGreaterEqual with counts (2, 1), the record (5,
// 0) meets both (A, B) < (5, 1) and A >= 5, so neither can go.
const IntersectionRow kIntersectionTable[] = {
    {scEqual, scEqual, kEmpty, kLonger, kLonger, kLonger, kEmpty},
    {scEqual, scLower, kC1, kEmpty, kEmpty, kEmpty, kEmpty},
    {scEqual, scGreater, kEmpty, kEmpty, kEmpty, kEmpty, kC1},
    {scEqual, scLowerEqual, kC1, kC1, kBoth, kC1, kEmpty},
    {scEqual, scGreaterEqual, kEmpty, kC1, kBoth, kC1, kC1},
    {scLower, scEqual, kEmpty, kEmpty, kEmpty, kEmpty, kC2},
    {scLower, scLower, kC1, kShorter, kShorter, kShorter, kC2},
    {scLower, scGreater, kEmpty, kEmpty, kEmpty, kEmpty, kBoth},
    {scLower, scLowerEqual, kC1, kC1, kC1, kC1, kC2},
    {scLower, scGreaterEqual, kEmpty, kEmpty, kEmpty, kBoth, kBoth},
    {scGreater, scEqual, kC2, kEmpty, kEmpty, kEmpty, kEmpty},
    {scGreater, scLower, kBoth, kEmpty, kEmpty, kEmpty, kEmpty},
    {scGreater, scGreater, kC2, kShorter, kShorter, kShorter, kC1},
    {scGreater, scLowerEqual, kBoth, kEmpty, kEmpty, kBoth, kEmpty},
    {scGreater, scGreaterEqual, kC2, kC1, kC1, kC1, kC1},
    {scLowerEqual, scEqual, kEmpty, kC2, kC2, kBoth, kC2},
    {scLowerEqual, scLower, kC1, kBoth, kBoth, kBoth, kC2},
    {scLowerEqual, scGreater, kEmpty, kEmpty, kBoth, kEmpty, kBoth},
    {scLowerEqual, scLowerEqual, kC1, kLonger, kLonger, kLonger, kC2},
    {scLowerEqual, scGreaterEqual, kEmpty, kLongerAsEqual, kBoth, kBoth, kBoth},
    {scGreaterEqual, scEqual, kC2, kC2, kC2, kBoth, kEmpty},
    {scGreaterEqual, scLower, kBoth, kEmpty, kBoth, kEmpty, kEmpty},
    {scGreaterEqual, scGreater, kC2, kC2, kC2, kC2, kC1},
    {scGreaterEqual, scLowerEqual, kBoth, kLongerAsEqual, kBoth, kBoth, kEmpty},
    {scGreaterEqual, scGreaterEqual, kC2, kLonger, kLonger, kLonger, kC1},
};

// One cell with its key field counts. C1's key is (4 | 5 | 6, 1), C2's
// (5, 2): r follows A alone, and B tells the two keys apart.
struct IntersectionCase {
    TQVNSearchCondition c1, c2;
    // Is -1, 0 or 1 and is added to 5 to give the A of C1's key. It is thus the sign of r as well.
    int sign;
    int32_t n1, n2;
    Outcome expected;
};

// Unfolds the table into single cells: 25 rows, three pairs of field counts and three signs of r
// make 225 cases.
std::vector<IntersectionCase> IntersectionCases() {
    std::vector<IntersectionCase> cases;
    // In each pair the smaller count is 1, so the keys can be compared on A alone. With (2, 2) B
    // would count too, and (5, 1) against (5, 2) would no longer give r = 0.
    const std::pair<int32_t, int32_t> counts[] = {{1, 1}, {1, 2}, {2, 1}};
    for (const IntersectionRow& row : kIntersectionTable) {
        // Must stand in the order of counts, because k picks from both arrays.
        const Outcome equal[] = {row.equal11, row.equal12, row.equal21};
        for (int k = 0; k < 3; ++k) {
            const auto [n1, n2] = counts[k];
            cases.push_back({row.c1, row.c2, -1, n1, n2, row.below});
            cases.push_back({row.c1, row.c2, 0, n1, n2, equal[k]});
            cases.push_back({row.c1, row.c2, 1, n1, n2, row.above});
        }
    }
    return cases;
}

// Gives, for instance, "scEqual x scLower, r<0, fields 1/2". The first name is made a std::string
// because two character pointers cannot be added.
std::string Describe(const IntersectionCase& c) {
    return std::string(NameOf(c.c1)) + " x " + NameOf(c.c2) + ", r" + (c.sign < 0 ? "<0" : c.sign > 0 ? ">0" : "=0") +
           ", fields " + std::to_string(c.n1) + "/" + std::to_string(c.n2);
}

// Checks both flags and what the call leaves in C1, which is input and output at once. The two
// flags exclude each other: an empty intersection is not reported as merged, and for kBoth neither
// is set.
TEST(ScanConditionIntersection, EveryCellOfTheTableGivesItsOutcome) {
    Planner p;
    const int32_t index = p.AddIndex("AB", {"A", "B"});
    for (const IntersectionCase& c : IntersectionCases()) {
        SCOPED_TRACE(Describe(c) + ", expected " + NameOf(c.expected));
        // B is 1 in C1's key and 2 in C2's, and with this label the checks below see whose key was
        // kept even where A is 5 in both.
        Bytes key1 = Pair(5 + c.sign, 1), key2 = Pair(5, 2);
        auto c1 = KeyCondition(index, c.c1, key1, c.n1);
        auto c2 = KeyCondition(index, c.c2, key2, c.n2);
        // Both start as true, so that a call which forgets to clear one of them fails wherever
        // false is expected.
        bool merged = true, empty = true;
        p.table.IntersectScanConditions(*c1, *c2, merged, empty);

        // Brings the relative outcomes down to kC1 or kC2 by the field counts. With (1, 2) the
        // shorter is C1 and the longer C2, with (2, 1) it is the other way round.
        Outcome kept = c.expected;
        if (kept == kShorter) kept = c.n2 < c.n1 ? kC2 : kC1;
        // With equal counts both rules fall to C1. For two inclusive bounds that meet, such as A
        // <= 5 and A >= 5, C1 therefore keeps its key and only its comparison changes.
        if (kept == kLonger || kept == kLongerAsEqual) kept = c.n2 > c.n1 ? kC2 : kC1;
        EXPECT_EQ(empty, c.expected == kEmpty);
        EXPECT_EQ(merged, c.expected != kEmpty && c.expected != kBoth);
        // Once the intersection is empty nothing is asked of C1's contents, since such a search
        // has no use for the condition.
        if (c.expected == kEmpty) continue;
        // C1 now holds the kept condition (or itself, unchanged, for both).
        const bool fromC2 = kept == kC2;
        // The label B shows whose key it is; the A below it alone would not when r = 0.
        EXPECT_EQ(SecondOf(c1->KeyRecordBuffer), fromC2 ? 2 : 1);
        EXPECT_EQ(ValueOf(c1->KeyRecordBuffer), fromC2 ? 5 : 5 + c.sign);
        EXPECT_EQ(c1->KeyFieldCount, fromC2 ? c.n2 : c.n1);
        // kLongerAsEqual is the one outcome that yields a comparison neither side had to begin
        // with. Otherwise the comparison must move together with the key and its field count.
        EXPECT_EQ(c1->Condition, c.expected == kLongerAsEqual ? scEqual : fromC2 ? c.c2 : c.c1);
        // A merged condition owns its key; C2 is untouched.
        if (merged) {
            EXPECT_NE(c1->KeyRecordBuffer, key2.data());
        }
        EXPECT_EQ(c2->Condition, c.c2);
    }
}

// Checks the same cells by meaning instead of by table: whatever simplifying does to a pair, the
// records let through must be those that meet both of the original conditions.
TEST(ScanConditionIntersection, SimplifiedConditionsLetThroughExactlyTheRecordsBothDo) {
    Planner p;
    const int32_t index = p.AddIndex("AB", {"A", "B"});
    for (const IntersectionCase& c : IntersectionCases()) {
        SCOPED_TRACE(Describe(c));
        Bytes key1 = Pair(5 + c.sign, 1), key2 = Pair(5, 2);
        auto c1 = KeyCondition(index, c.c1, key1, c.n1);
        auto c2 = KeyCondition(index, c.c2, key2, c.n2);
        TQVNScanSearchConditionArray conditions;
        // Passed by reference, so c1 and c2 stay as they are and serve below as the measure for
        // the simplified list.
        conditions.AddCondition(*c1);
        conditions.AddCondition(*c2);
        bool isEmpty = false;
        p.table.SimplifyScanConditions(conditions, isEmpty);
        if (!isEmpty) {
            // Simplifying may merge or drop conditions but has no cause to add one.
            EXPECT_LE(conditions.Count(), 2);
        }
        // The 20 records surround the keys: A runs from 3 to 7 around 4, 5 and 6, and B from 0 to
        // 3 around 1 and 2. There is thus a record below, on and above each key, on one field as
        // well as on two.
        for (int32_t a = 3; a <= 7; ++a)
            for (int32_t b = 0; b <= 3; ++b) {
                const Bytes record = Pair(a, b);
                const bool both = p.table.IsRecordMatchingScanCondition(*c1, record.data()) &&
                                  p.table.IsRecordMatchingScanCondition(*c2, record.data());
                // The flag has to be asked first, because an empty intersection leaves the list as
                // it was. Passing -1 for both chosen conditions means that the scan covers none,
                // so the whole list is tested.
                const bool simplified = !isEmpty && p.table.IsRecordMatchingConditions(p.cursor, conditions, -1,
                                                                                       TQVNPageItemID{0, 0},
                                                                                       record.data(), -1);
                EXPECT_EQ(simplified, both) << "record (" << a << ", " << b << ")";
            }
    }
}

// An equality on A alone and a strict bound on A and B overlap without either containing the
// other: (5, 0) meets both A = 5 and (A, B) < (5, 1), (5, 3) only the first and (4, 9) only the
// second. The intersection table has kEmpty for these counts, which would lose (5, 0), so the pair
// must be refused beforehand.
TEST(ScanConditionIntersection, AnEqualityWithFewerFieldsThanAStrictBoundDoesNotIntersect) {
    Planner p;
    const int32_t index = p.AddIndex("AB", {"A", "B"});
    Bytes key = Pair(5, 1);
    struct Case {
        TQVNSearchCondition a;
        int32_t na;
        TQVNSearchCondition b;
        int32_t nb;
        bool can;
    };
    // The refused pair appears in both orders of its operands. With the field counts the other way
    // round it is accepted, as (A, B) = (5, 1) lies wholly inside or outside a bound on A.
    // Inclusive bounds are accepted with any of the counts here, the table having kBoth where they
    // overlap.
    const Case cases[] = {
        {scEqual, 1, scLower, 2, false},      {scEqual, 2, scLower, 1, true},
        {scGreater, 2, scEqual, 1, false},    {scGreater, 1, scEqual, 2, true},
        {scEqual, 1, scLowerEqual, 2, true},  {scLower, 1, scGreater, 2, true},
        {scEqual, 1, scGreaterEqual, 2, true}, {scEqual, 1, scEqual, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.a)) + "/" + std::to_string(c.na) + " with " + NameOf(c.b) + "/" +
                     std::to_string(c.nb));
        EXPECT_EQ(p.table.CanIntersectScanConditions(*KeyCondition(index, c.a, key, c.na),
                                                     *KeyCondition(index, c.b, key, c.nb)),
                  c.can);
    }
}

// The intersection table has no row for scNone. The call must then clear both flags and leave C1
// alone, whichever side the scNone is on.
TEST(ScanConditionIntersection, ANoneComparisonOnEitherSideLeavesBoth) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes key = Pair(5, 0);
    for (const auto& [a, b] : {std::pair{scNone, scEqual}, std::pair{scLower, scNone}}) {
        auto c1 = KeyCondition(index, a, key, 1);
        bool merged = true, empty = true;
        p.table.IntersectScanConditions(*c1, *KeyCondition(index, b, key, 1), merged, empty);
        EXPECT_FALSE(merged);
        EXPECT_FALSE(empty);
        EXPECT_EQ(c1->Condition, a);
    }
}

// ---------------------------------------------------------------------------
// Prefix comparisons are never intersected nor taken for one another

TEST(ScanConditionPartial, APrefixConditionIntersectsWithNothing) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes key = Pair(5, 0);
    // One prefix flag is enough to refuse, on either side. The comparisons themselves form a pair
    // the intersection table covers, so the refusal comes from the flag.
    for (const auto& [partialA, partialB] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        EXPECT_FALSE(p.table.CanIntersectScanConditions(*KeyCondition(index, scEqual, key, 1, partialA),
                                                        *KeyCondition(index, scGreaterEqual, key, 1, partialB)));
    }
}

// Index, comparison, key and field count are the same in both checks, so the flag alone decides.
// If it were ignored, a prefix condition could be dropped as the duplicate of a full one, or the
// reverse, and the search would find other records.
TEST(ScanConditionPartial, EqualityNeedsTheSamePrefixFlag) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes key = Pair(5, 0);
    EXPECT_TRUE(p.table.ScanConditionsEqual(*KeyCondition(index, scEqual, key, 1, true),
                                            *KeyCondition(index, scEqual, key, 1, true)));
    EXPECT_FALSE(p.table.ScanConditionsEqual(*KeyCondition(index, scEqual, key, 1, true),
                                             *KeyCondition(index, scEqual, key, 1, false)));
}

// The input is prefix equality, bound, prefix equality. Of duplicates the last stays, so the first
// entry goes and the bound moves up to slot 0, ahead of the remaining equality.
TEST(ScanConditionPartial, APrefixEqualityStaysBesideABoundOfTheSameKey) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes five = Pair(5, 0);
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scEqual, five, 1, true));
    conditions.AddCondition(*KeyCondition(index, scGreaterEqual, five, 1));
    conditions.AddCondition(*KeyCondition(index, scEqual, five, 1, true));
    bool isEmpty = true;
    p.table.SimplifyScanConditions(conditions, isEmpty);
    ASSERT_FALSE(isEmpty);
    // The two prefix equalities are one; the bound stays beside it.
    ASSERT_EQ(conditions.Count(), 2);
    EXPECT_EQ(conditions.Items[0]->Condition, scGreaterEqual);
    EXPECT_FALSE(conditions.Items[0]->PartialCompare);
    EXPECT_EQ(conditions.Items[1]->Condition, scEqual);
    EXPECT_TRUE(conditions.Items[1]->PartialCompare);
}

// ---------------------------------------------------------------------------
// Simplifying

TEST(ScanConditionSimplify, AClosedRangeOfOneKeyBecomesOneEquality) {
    // A >= 5 with A <= 5 is the kLongerAsEqual cell of the table at r = 0. Turning the range into
    // an equality matters for the choice of the scan, where an equality on a unique index is taken
    // without any estimate.
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes five = Pair(5, 0);
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scGreaterEqual, five, 1));
    conditions.AddCondition(*KeyCondition(index, scLowerEqual, five, 1));
    bool isEmpty = true;
    p.table.SimplifyScanConditions(conditions, isEmpty);
    ASSERT_FALSE(isEmpty);
    ASSERT_EQ(conditions.Count(), 1);
    EXPECT_EQ(conditions.Items[0]->Condition, scEqual);
    EXPECT_EQ(ValueOf(conditions.Items[0]->KeyRecordBuffer), 5);
}

// A >= 5 and A = 3 exclude each other. The list must then keep its three entries in their places,
// with the expression still between the key conditions, so not even the reordering may have taken
// place.
TEST(ScanConditionSimplify, AnEmptyIntersectionLeavesTheConditionsAsTheyWere) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes five = Pair(5, 0), three = Pair(3, 0);
    PredicateExpression filter([](const uint8_t*) { return true; });
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scGreaterEqual, five, 1));
    conditions.AddExpression(&filter);
    conditions.AddCondition(*KeyCondition(index, scEqual, three, 1));
    // Starts as false here because true is the expected answer.
    bool isEmpty = false;
    p.table.SimplifyScanConditions(conditions, isEmpty);
    EXPECT_TRUE(isEmpty);
    ASSERT_EQ(conditions.Count(), 3);
    EXPECT_EQ(conditions.Items[1]->Expression, &filter);
}

// Six conditions go in and five come out. On "second", A > 2 and A < 8 stay as a range; on
// "first", A < 8 and A < 4 merge into A < 4 although other entries stand between them.
TEST(ScanConditionSimplify, KeyConditionsComeByIndexInOrderOfFirstUseAndExpressionsLast) {
    Planner p;
    // Both indexes are on column A, yet conditions merge only within one index: the A < 8 of
    // "second" is not replaced by the A < 4 of "first".
    const int32_t first = p.AddIndex("A1"), second = p.AddIndex("A2");
    Bytes two = Pair(2, 0), eight = Pair(8, 0), four = Pair(4, 0);
    PredicateExpression e1([](const uint8_t*) { return true; }), e2([](const uint8_t*) { return true; });
    TQVNScanSearchConditionArray conditions;
    conditions.AddExpression(&e1);
    conditions.AddCondition(*KeyCondition(second, scGreater, two, 1));
    conditions.AddCondition(*KeyCondition(first, scLower, eight, 1));
    conditions.AddExpression(&e2);
    conditions.AddCondition(*KeyCondition(second, scLower, eight, 1));
    conditions.AddCondition(*KeyCondition(first, scLower, four, 1));
    bool isEmpty = true;
    p.table.SimplifyScanConditions(conditions, isEmpty);
    ASSERT_FALSE(isEmpty);
    ASSERT_EQ(conditions.Count(), 5);
    // Index "second" appeared first: its range, then "first"'s tighter bound.
    EXPECT_EQ(conditions.Items[0]->IndexID, second);
    EXPECT_EQ(conditions.Items[0]->Condition, scGreater);
    EXPECT_EQ(conditions.Items[1]->IndexID, second);
    EXPECT_EQ(conditions.Items[1]->Condition, scLower);
    EXPECT_EQ(conditions.Items[2]->IndexID, first);
    EXPECT_EQ(ValueOf(conditions.Items[2]->KeyRecordBuffer), 4);
    EXPECT_EQ(conditions.Items[3]->Expression, &e1);
    EXPECT_EQ(conditions.Items[4]->Expression, &e2);
}

// On one field the keys a, b and c all compare as 5, so the first two go. What remains is the
// condition on 9, then c with its B of 3.
TEST(ScanConditionSimplify, OfEqualConditionsTheLastStays) {
    Planner p;
    const int32_t index = p.AddIndex("AB", {"A", "B"});
    // Equal on A, told apart by B, which one key column does not compare.
    Bytes a = Pair(5, 1), b = Pair(5, 2), c = Pair(5, 3), other = Pair(9, 0);
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scGreater, a, 1));
    conditions.AddCondition(*KeyCondition(index, scGreater, other, 1));
    conditions.AddCondition(*KeyCondition(index, scGreater, b, 1));
    conditions.AddCondition(*KeyCondition(index, scGreater, c, 1));
    // Called directly, because a full simplification would go on to intersect A > 5 with A > 9 and
    // leave a single condition.
    p.table.RemoveDuplicateScanConditions(conditions);
    ASSERT_EQ(conditions.Count(), 2);
    EXPECT_EQ(ValueOf(conditions.Items[0]->KeyRecordBuffer), 9);
    EXPECT_EQ(SecondOf(conditions.Items[1]->KeyRecordBuffer), 3);

    // Different comparisons, field counts or indexes are not duplicates.
    const int32_t another = p.AddIndex("A2");
    // The second, third and fourth conditions differ from the first in one respect each: the
    // comparison, the field count and the index. A duplicate has to agree in all of them.
    TQVNScanSearchConditionArray distinct;
    distinct.AddCondition(*KeyCondition(index, scGreater, a, 1));
    distinct.AddCondition(*KeyCondition(index, scGreaterEqual, a, 1));
    distinct.AddCondition(*KeyCondition(index, scGreater, a, 2));
    distinct.AddCondition(*KeyCondition(another, scGreater, a, 1));
    p.table.RemoveDuplicateScanConditions(distinct);
    EXPECT_EQ(distinct.Count(), 4);
}

// Two copies of one condition must neither remain as a pair nor count as empty, and the comparison
// must survive unchanged. For scEqual this also keeps an equality from being lost against itself.
// scNone is not among the comparisons, as it does not intersect.
TEST(ScanConditionSimplify, TwoEqualKeyConditionsLeaveOne) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes seven = Pair(7, 0);
    for (TQVNSearchCondition c : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
        SCOPED_TRACE(NameOf(c));
        TQVNScanSearchConditionArray conditions;
        conditions.AddCondition(*KeyCondition(index, c, seven, 1));
        conditions.AddCondition(*KeyCondition(index, c, seven, 1));
        bool isEmpty = true;
        p.table.SimplifyScanConditions(conditions, isEmpty);
        ASSERT_FALSE(isEmpty);
        ASSERT_EQ(conditions.Count(), 1);
        EXPECT_EQ(conditions.Items[0]->Condition, c);
    }
}

// With one key condition per index nothing merges: simplifying only puts
// the key conditions first, each in its place, and takes a copy of a key
// that lives in the caller's buffer, so that changing that buffer later
// changes no planned condition. Each arrangement: 'k' a key condition held
// as the caller's (on an index of its own), 'K' one owning its key, 'e' an
// expression.
TEST(ScanConditionSimplify, OneConditionPerIndexKeepsEachInItsOrderAndOwnsItsKey) {
    Planner p;
    // An arrangement may hold at most three key conditions, as each takes the next index from
    // here. A longer one needs another index.
    const int32_t indexes[] = {p.AddIndex("A1"), p.AddIndex("A2"), p.AddIndex("A3")};
    for (const std::string arrangement : {"k", "e", "ek", "ke", "eKek", "kKk", "ekeKe", "eee"}) {
        SCOPED_TRACE(arrangement);
        std::vector<Bytes> keys;
        // Reserved in advance so that push_back does not relocate the Bytes objects whose data a
        // 'k' condition points into.
        keys.reserve(arrangement.size());
        std::vector<std::unique_ptr<PredicateExpression>> expressions;
        // The key conditions in the order they were added, each with its value. The expressions
        // are appended after the loop, since they come last wherever they stood.
        std::vector<std::pair<char, int32_t>> expected;
        TQVNScanSearchConditionArray conditions;
        int32_t nextIndex = 0;
        for (const char kind : arrangement) {
            if (kind == 'e') {
                expressions.push_back(std::make_unique<PredicateExpression>([](const uint8_t*) { return true; }));
                conditions.AddExpression(expressions.back().get());
                continue;
            }
            // Gives 10, 11 and 12 for the first, second and third index, so that the value minus
            // 10 leads back to the index in the checks.
            const int32_t value = 10 + nextIndex;
            keys.push_back(Pair(value, 0));
            auto condition = KeyCondition(indexes[nextIndex++], scGreater, keys.back(), 1);
            // This is where the two kinds part: the list takes its own copy of a condition passed
            // by reference, whereas the moved one goes in as it is and still refers to the buffer
            // in keys.
            if (kind == 'K')
                conditions.AddCondition(*condition);
            else
                conditions.AddCondition(std::move(condition));
            expected.emplace_back('k', value);
        }
        // One entry per expression. Its value of 0 is a filler which the checks do not look at.
        expected.insert(expected.end(), expressions.size(), std::pair<char, int32_t>('e', 0));
        bool isEmpty = true;
        p.table.SimplifyScanConditions(conditions, isEmpty);
        ASSERT_FALSE(isEmpty);
        // The callers' keys change after planning; the plan must not see it.
        for (Bytes& key : keys) key = Pair(-1, 0);
        ASSERT_EQ(conditions.Count(), static_cast<int32_t>(expected.size()));
        // Counts separately from i, since the expressions are to keep their own order behind the
        // keys: for "eKek", slots 2 and 3 must hold expressions 0 and 1.
        size_t expressionNo = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const TQVNScanSearchCondition& condition = *conditions.Items[i];
            if (expected[i].first == 'e') {
                EXPECT_EQ(condition.Expression, expressions[expressionNo++].get()) << "slot " << i;
                continue;
            }
            ASSERT_EQ(condition.Expression, nullptr) << "slot " << i;
            // Both kinds must end up owning their key. The value check that follows would
            // otherwise see the caller's later change.
            EXPECT_FALSE(condition.ExternalKeyRecordBuffer()) << "slot " << i;
            EXPECT_EQ(ValueOf(condition.KeyRecordBuffer), expected[i].second) << "slot " << i;
            EXPECT_EQ(condition.IndexID, indexes[expected[i].second - 10]) << "slot " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Building the conditions of a cursor's view

TEST(ScanConditionBuild, TheViewsPartsComeInTheirOrder) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    // Four different values of A, so that the value in a condition tells which part of the view it
    // was made from.
    Bytes start = Pair(2, 0), end = Pair(8, 0), distinct = Pair(5, 0), key = Pair(4, 0);
    // The distinct buffer is a whole record buffer of the cursor.
    distinct.resize(15);
    PredicateExpression search([](const uint8_t*) { return true; }), filter([](const uint8_t*) { return true; }),
        sqlFilter([](const uint8_t*) { return true; });
    // The range and distinct conditions carry no index of their own and take this one.
    p.cursor.FIndexID = index;
    // The two sizes differ on purpose: the range bounds must come out with the key buffer's 9
    // bytes, the distinct step with the whole record buffer's 15.
    p.cursor.FKeyBufferSize = 9;
    p.cursor.FRecordBufferSize = 15;
    p.cursor.FFilterExpression = &filter;
    p.cursor.FSQLFilterExpression = &sqlFilter;
    p.cursor.FRangeStartBuffer = start.data();
    p.cursor.FRangeStartKeyFieldCount = 1;
    p.cursor.FRangeEndBuffer = end.data();
    // Unlike the start's single field, so that mixed-up counts show. The exclusive flag below
    // turns the upper bound from scLowerEqual into scLower.
    p.cursor.FRangeEndKeyFieldCount = 2;
    p.cursor.FRangeEndExclusive = true;
    p.cursor.FDistinctFieldCount = 1;
    p.cursor.FDistinctRecordBuffer = distinct.data();
    // Stands for the key of a search, handed in from outside the cursor. It is expected first,
    // ahead of everything the cursor itself contributes.
    auto keyCondition = KeyCondition(index, scLowerEqual, key, 1);

    // The direction affects the last condition only. From the distinct key 5 a forward step must
    // go to keys above 5 and a backward step to keys below it; the filters and range bounds are
    // the same either way.
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        TQVNScanSearchConditionArray conditions;
        p.table.BuildScanConditions(p.cursor, conditions, forward, &search, keyCondition.get());
        ASSERT_EQ(conditions.Count(), 7);
        EXPECT_EQ(conditions.Items[0]->Condition, scLowerEqual);
        EXPECT_EQ(conditions.Items[1]->Expression, &search);
        EXPECT_EQ(conditions.Items[2]->Expression, &filter);
        EXPECT_EQ(conditions.Items[3]->Expression, &sqlFilter);
        const TQVNScanSearchCondition& rangeStart = *conditions.Items[4];
        EXPECT_EQ(rangeStart.Condition, scGreaterEqual);
        EXPECT_EQ(rangeStart.KeyFieldCount, 1);
        EXPECT_EQ(rangeStart.KeyRecordBufferSize, 9);
        EXPECT_EQ(ValueOf(rangeStart.KeyRecordBuffer), 2);
        const TQVNScanSearchCondition& rangeEnd = *conditions.Items[5];
        EXPECT_EQ(rangeEnd.Condition, scLower);
        EXPECT_EQ(rangeEnd.KeyFieldCount, 2);
        const TQVNScanSearchCondition& step = *conditions.Items[6];
        EXPECT_EQ(step.Condition, forward ? scGreater : scLower);
        EXPECT_EQ(step.KeyRecordBufferSize, 15);
        EXPECT_EQ(step.KeyFieldCount, 1);
        EXPECT_EQ(ValueOf(step.KeyRecordBuffer), 5);
        // Copies: the array owns its keys.
        EXPECT_NE(step.KeyRecordBuffer, distinct.data());
        for (int i : {0, 4, 5, 6}) EXPECT_EQ(conditions.Items[i]->IndexID, index);
    }
}

// The distinct step means moving past the key of the current record. Before the first or after the
// last record there is none, and the buffer's contents must not restrict the scan. Nothing else is
// set on this cursor, so the list stays empty.
TEST(ScanConditionBuild, TheDistinctStepNeedsAPositionOnARecord) {
    Planner p;
    p.cursor.FIndexID = p.AddIndex("A");
    Bytes distinct = Pair(5, 0);
    p.cursor.FDistinctFieldCount = 1;
    p.cursor.FDistinctRecordBuffer = distinct.data();
    p.cursor.FRecordBufferSize = 9;
    for (auto [first, last] : {std::pair{true, false}, std::pair{false, true}}) {
        p.cursor.FirstPosition = first;
        p.cursor.LastPosition = last;
        TQVNScanSearchConditionArray conditions;
        p.table.BuildScanConditions(p.cursor, conditions, true, nullptr, nullptr);
        EXPECT_EQ(conditions.Count(), 0);
    }
}

// The index ID -1 stands for no index. A key can be compared only in the order of some index, so
// building stops with the error instead of making a condition that cannot be tested.
TEST(ScanConditionBuild, AKeyConditionWithoutIndexRaises20258) {
    Planner p;
    Bytes key = Pair(1, 0);
    auto noIndex = KeyCondition(-1, scEqual, key, 1);
    TQVNScanSearchConditionArray conditions;
    EXPECT_EQ(NativeErrorOf([&] { p.table.BuildScanConditions(p.cursor, conditions, true, nullptr, noIndex.get()); }),
              20258);
    // A range bound of a cursor without index is such a condition too.
    p.cursor.FRangeStartBuffer = key.data();
    // No key condition is passed this time and the list is a new one, so the error can come only
    // from the range bound, which takes over the cursor's missing index.
    TQVNScanSearchConditionArray rangeOnly;
    EXPECT_EQ(NativeErrorOf([&] { p.table.BuildScanConditions(p.cursor, rangeOnly, true, nullptr, nullptr); }),
              20258);
}

// Takes the empty intersection through the whole search: A = 3 with A >= 5 has r < 0, which the
// table gives as kEmpty, so FindKey can answer without touching the index or the table.
TEST(ScanConditionBuild, ARangeFromFiveAndAKeyOfThreeFindNothingWithoutReadingARecord) {
    Planner p;
    p.AddRecords(1, 9);
    p.cursor.FIndexID = p.AddIndex("A");
    Bytes start = RecordOf(5), key = RecordOf(3);
    p.cursor.FRangeStartBuffer = start.data();
    p.cursor.FRangeStartKeyFieldCount = 1;
    p.cursor.FKeyBuffer = key.data();
    p.cursor.FKeyBufferSize = static_cast<int32_t>(key.size());
    p.cursor.FKeyFieldCount = 1;
    p.cursor.FirstPosition = true;
    // Taken after the records and the index are made, so that whatever reading this took does not
    // count.
    const int readsBefore = p.Reads();
    EXPECT_FALSE(p.table.FindKey(p.cursor, scEqual));
    EXPECT_EQ(p.Reads(), readsBefore);
    EXPECT_EQ(p.store.Calls("GetRecordBuffer"), 0);
    // A search that finds nothing leaves the cursor where it was, here before the first record.
    EXPECT_TRUE(p.cursor.FirstPosition);
}

// ---------------------------------------------------------------------------
// Choosing the scan

TEST(ScanChoice, IndexUniquenessComesFromTheDefinitionOrAnAutoincrementFirstColumn) {
    // Four ways to the answer: neither flag set, Unique, Primary, and a first column that numbers
    // itself. An ID without an index gives false and raises nothing.
    Planner p;
    TQVNFieldDefs fields;
    for (auto [name, type] : {std::pair{"A", aftInteger}, std::pair{"N", aftAutoIncInteger}}) {
        TQVNFieldDef* field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, 0);
    }
    p.table.SetFieldDefs(fields);
    // The index on N is created without the unique flag, so its answer can come only from the type
    // of its first column. The field definitions must be set by then for that type to be found.
    const int32_t plain = p.AddIndex("P"), unique = p.AddIndex("U", {"A"}, true), autoinc = p.AddIndex("N", {"N"});
    // Built by hand because AddIndex sets only the unique flag. Unique is left as it is here, so
    // that Primary alone has to count.
    TQVNIndexDef primaryDef;
    primaryDef.Name = "PK";
    primaryDef.AssignByNames({"A"}, kAsc, kCase);
    primaryDef.Primary = true;
    const int32_t primary = p.manager->CreateIndex(p.cursor, primaryDef);
    EXPECT_FALSE(p.table.IsUniqueIndex(plain));
    EXPECT_TRUE(p.table.IsUniqueIndex(unique));
    EXPECT_TRUE(p.table.IsUniqueIndex(primary));
    EXPECT_TRUE(p.table.IsUniqueIndex(autoinc));
    EXPECT_FALSE(p.table.IsUniqueIndex(9999));
}

// Slot 2 wins because at most one record can match it, and no estimate could better that. Slot 1
// is an equality on a unique index too, but its key covers one of two columns, and several records
// may share that A.
TEST(ScanChoice, AnEqualityOnAOneColumnUniqueIndexIsTakenAtOnce) {
    Planner p;
    p.AddRecords(1, 50);
    const int32_t range = p.AddIndex("R"), unique = p.AddIndex("U", {"A"}, true),
                  uniquePair = p.AddIndex("UP", {"A", "B"}, true);
    Bytes two = RecordOf(2), seven = RecordOf(7);
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(range, scGreaterEqual, two, 1));
    conditions.AddCondition(*KeyCondition(uniquePair, scEqual, seven, 1));
    conditions.AddCondition(*KeyCondition(unique, scEqual, seven, 1));
    // 99 is no slot of the list, so a position the call fails to set stands out.
    int32_t start = 99, end = 99;
    // The end position comes before the start in the argument list. A result of -1 means that no
    // condition was chosen for that place.
    p.table.ChooseScanConditions(1, conditions, end, start, nullptr, true, TQVNPageItemID{0, 0}, -1);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(p.store.Calls("GetApproxRangeRecordCount"), 0);
}

// The cursor already runs in the order of this index, so starting at the bound skips records and
// costs nothing extra. The start is slot 1 because positions count the expressions as well.
TEST(ScanChoice, TheOnlyKeyConditionOnTheCursorsIndexIsTakenAtOnce) {
    Planner p;
    p.AddRecords(1, 50);
    const int32_t index = p.AddIndex("A");
    Bytes two = RecordOf(2);
    PredicateExpression filter([](const uint8_t*) { return true; });
    TQVNScanSearchConditionArray conditions;
    conditions.AddExpression(&filter);
    conditions.AddCondition(*KeyCondition(index, scGreaterEqual, two, 1));
    int32_t start = 99, end = 99;
    p.table.ChooseScanConditions(1, conditions, end, start, nullptr, true, TQVNPageItemID{0, 0}, index);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(p.store.Calls("GetApproxRangeRecordCount"), 0);
}

// 100 records valued 0..99 in pages of 4096 bytes, a cursor in physical
// order: a range of few keys beats reading the table, a range of most does
// not.
TEST(ScanChoice, ANarrowRangeIsReadThroughTheIndexAndAWideOneByReadingTheTable) {
    // Made before the planner, so that the pages outlive the table that is given their address.
    btreetest::TestPages pages(4096);
    struct Case {
        int32_t from;
        int32_t expectedStart;
    };
    // By the cost formulas checked further down, reading the table costs 100 * 5 / 4096. From 90
    // on there are 10 entries, costing 10 * 11 / 4096, and the index wins; from 5 on there are 95,
    // costing 95 * 11 / 4096, and the full read wins.
    for (const Case& c : {Case{90, 0}, Case{5, -1}}) {
        SCOPED_TRACE(c.from);
        Planner p;
        p.table.UsePages(&pages);
        p.AddRecords(0, 99);
        const int32_t index = p.AddIndex("A"), other = p.AddIndex("A2");
        Bytes from = RecordOf(c.from);
        TQVNScanSearchConditionArray conditions;
        conditions.AddCondition(*KeyCondition(index, scGreaterEqual, from, 1));
        // A second index with the same bound costs the same as the first. Slot 0 is expected all
        // the same, so an equal cost must not displace the earlier candidate.
        conditions.AddCondition(*KeyCondition(other, scGreaterEqual, from, 1));
        int32_t start = 99, end = 99;
        p.table.ChooseScanConditions(1, conditions, end, start, nullptr, true, TQVNPageItemID{0, 0}, -1);
        EXPECT_EQ(start, c.expectedStart);
        EXPECT_EQ(end, -1);
    }
}

// The list puts the upper bound first, so the positions cannot come from the order of the entries.
// Forward, the scan starts at 10 in slot 1 and ends at 20 in slot 0; backward the two change
// places. The expression is chosen for neither.
TEST(ScanChoice, ARangeIsOrderedForTheDirection) {
    Planner p;
    p.AddRecords(0, 99);
    const int32_t index = p.AddIndex("A");
    Bytes ten = RecordOf(10), twenty = RecordOf(20);
    PredicateExpression filter([](const uint8_t*) { return true; });
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scLowerEqual, twenty, 1));
    conditions.AddCondition(*KeyCondition(index, scGreaterEqual, ten, 1));
    conditions.AddExpression(&filter);
    for (bool forward : {true, false}) {
        int32_t start = 99, end = 99;
        p.table.ChooseScanConditions(1, conditions, end, start, nullptr, forward, TQVNPageItemID{0, 0}, -1);
        EXPECT_EQ(start, forward ? 1 : 0);
        EXPECT_EQ(end, forward ? 0 : 1);
    }
}

// The costs rise in steps: the index entries alone, then the records that have to be read for
// checking, then finding each record's place in another index.
TEST(ScanChoice, ReadingRecordsAndPlacingThemInAnotherIndexCostMore) {
    btreetest::TestPages pages(4096);
    Planner p;
    p.table.UsePages(&pages);
    p.AddRecords(0, 99);
    const int32_t index = p.AddIndex("A"), other = p.AddIndex("A2");
    Bytes from = RecordOf(50);
    PredicateExpression filter([](const uint8_t*) { return true; });
    TQVNScanSearchConditionArray keyOnly, withFilter;
    keyOnly.AddCondition(*KeyCondition(index, scGreaterEqual, from, 1));
    withFilter.AddCondition(*KeyCondition(index, scGreaterEqual, from, 1));
    withFilter.AddExpression(&filter);
    const double entries = p.table.EstimateIndexScanCost(1, keyOnly, 0, -1, nullptr, -1);
    const double checked = p.table.EstimateIndexScanCost(1, withFilter, 0, -1, nullptr, -1);
    // The handler has to see the record just as a filter does. It is read once either way, so the
    // cost must equal that of the list with the expression.
    const double handler =
        p.table.EstimateIndexScanCost(1, keyOnly, 0, -1, [](uint8_t*, void*) { return true; }, -1);
    // The last argument is the index whose order the cursor follows. The scan runs on a different
    // one, which adds work even though no filter asks for the records.
    const double otherOrder = p.table.EstimateIndexScanCost(1, keyOnly, 0, -1, nullptr, other);
    EXPECT_GT(entries, 0.0);
    EXPECT_GT(checked, entries);
    EXPECT_DOUBLE_EQ(handler, checked);
    EXPECT_GT(otherOrder, checked);
    // Fifty entries of a 5-byte key and a record id in 4096-byte pages.
    EXPECT_DOUBLE_EQ(entries, 50.0 * (5 + 6) / 4096);
}

// In physical order the cost is bytes over page size, since neighbouring records share pages; in
// index order it is one page per record. For 5-byte records that is 60 against about 0.07, which
// is why a full read in index order is so much easier for a range to beat.
TEST(ScanChoice, TheTableCostCountsTheRecordsAheadOfTheCurrentOne) {
    btreetest::TestPages pages(4096);
    Planner p;
    p.table.UsePages(&pages);
    p.AddRecords(0, 99);
    const int32_t index = p.AddIndex("A");
    // The position at page 40 leaves 60 of the 100 records ahead. Without a position, as in the
    // last two checks, all 100 count.
    EXPECT_DOUBLE_EQ(p.table.EstimateTableScanCost(1, TQVNPageItemID{40, 0}, -1), 60.0 * 5 / 4096);
    // In index order every record is a page of its own.
    EXPECT_DOUBLE_EQ(p.table.EstimateTableScanCost(1, TQVNPageItemID{40, 0}, index), 60.0);
    // A scan that starts over reads every record.
    EXPECT_DOUBLE_EQ(p.table.EstimateTableScanCost(1, std::nullopt, -1), 100.0 * 5 / 4096);
    EXPECT_DOUBLE_EQ(p.table.EstimateTableScanCost(1, std::nullopt, index), 100.0);
}

// ---------------------------------------------------------------------------
// Testing records against the conditions the scan does not cover

TEST(ScanRecordTest, AKeyConditionComparesTheRecordWithItsKey) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes five = RecordOf(5);
    struct Case {
        TQVNSearchCondition c;
        bool below, equal, above;
    };
    // The comparison reads from the record to the key: record 4 against key 5 is below, so scLower
    // accepts it. scNone accepts nothing, not even the equal record.
    for (const Case& c : {Case{scEqual, false, true, false}, Case{scLower, true, false, false},
                          Case{scGreater, false, false, true}, Case{scLowerEqual, true, true, false},
                          Case{scGreaterEqual, false, true, true}, Case{scNone, false, false, false}}) {
        SCOPED_TRACE(NameOf(c.c));
        auto condition = KeyCondition(index, c.c, five, 1);
        EXPECT_EQ(p.table.IsRecordMatchingScanCondition(*condition, RecordOf(4).data()), c.below);
        EXPECT_EQ(p.table.IsRecordMatchingScanCondition(*condition, RecordOf(5).data()), c.equal);
        EXPECT_EQ(p.table.IsRecordMatchingScanCondition(*condition, RecordOf(6).data()), c.above);
    }
}

// A check may be skipped only if the scan already guarantees everything. The second and the last
// argument are the two chosen positions; a remaining expression, a remaining key condition or a
// handler each makes the check necessary.
TEST(ScanRecordTest, ARecordIsCheckedWhenAnythingButTheChosenConditionsRemains) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes key = RecordOf(5);
    PredicateExpression expression([](const uint8_t*) { return true; });
    PredicateExpression emptied([](const uint8_t*) { return true; });
    // Makes part 0 of this expression available as the key condition A = 5, which the list can
    // draw from it further down.
    emptied.Offer(0, index, scEqual, RecordOf(5), 1);

    auto fromExpression = KeyCondition(index, scLower, key, 1);
    // Set before the condition is added, so that the copy in the list carries it. Such a condition
    // repeats part of what its expression demands, so it gives no reason for a check of its own.
    fromExpression->CreatedFromExpression = true;
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scGreater, key, 1));
    conditions.AddCondition(*fromExpression);
    conditions.AddExpression(&expression);
    const auto handler = [](uint8_t*, void*) { return true; };
    // Chosen: condition 0, and 1 came from an expression.
    EXPECT_TRUE(p.table.IsRecordCheckNeeded(conditions, 0, nullptr, -1));
    // With the expression gone, slots 0 and 1 remain: one is chosen and the other came from an
    // expression, so nothing is left to check.
    conditions.Delete(2);
    EXPECT_FALSE(p.table.IsRecordCheckNeeded(conditions, 0, nullptr, -1));
    EXPECT_TRUE(p.table.IsRecordCheckNeeded(conditions, 0, handler, -1));
    // Now slot 1 is chosen and the ordinary condition in slot 0 remains. In the next line slot 0
    // is chosen as well, as the other end of the range, and the need is gone.
    EXPECT_TRUE(p.table.IsRecordCheckNeeded(conditions, 1, nullptr, -1));
    EXPECT_FALSE(p.table.IsRecordCheckNeeded(conditions, 1, nullptr, 0));

    // An expression whose every part the chosen condition took needs no check.
    TQVNScanSearchConditionArray offered;
    offered.AddExpression(&emptied);
    TQVNIndexDefs defs;
    // Appends the offered part as a key condition, so slot 0 holds the expression and slot 1 the
    // condition made from it.
    offered.CreateIndexScanConditionsFromExpressions(defs, 1);
    ASSERT_EQ(offered.Count(), 2);
    // Choosing slot 1 is not enough, as the expression still contains the part. Only taking it out
    // leaves the expression with nothing to test.
    EXPECT_TRUE(p.table.IsRecordCheckNeeded(offered, 1, nullptr, -1));
    offered.ExtractChosenConditionsFromExpressions(1, -1);
    EXPECT_FALSE(p.table.IsRecordCheckNeeded(offered, 1, nullptr, -1));
    // Extraction changes the caller's expression itself, so it has to be undone after the scan;
    // otherwise the next use would skip the part although no scan covers it.
    offered.ReturnExtractedConditionsToExpressions(1, -1);
    EXPECT_FALSE(emptied.Extracted(0));
}

// The handler gets nothing but the buffer and the dataset pointer, so its answer and what it saw
// pass through these globals. They outlive a single case, and the test has to reset them before
// each.
bool gHandlerAnswer = true;
std::vector<std::pair<int32_t, TQVNPageItemID>> gHandlerSaw;
void* gHandlerDataset = nullptr;

// Expects the record ID right behind the record: four bytes of page number, then two of item
// number. That matches the bookmark offset and the 6 extra bytes the test gives its cursor.
bool RecordingHandler(uint8_t* buffer, void* dataset) {
    TQVNPageItemID id;
    std::memcpy(&id.PageNo, buffer + tabletest::kTestRecordBufferSize, 4);
    std::memcpy(&id.ItemNo, buffer + tabletest::kTestRecordBufferSize + 4, 2);
    gHandlerSaw.emplace_back(ValueOf(buffer), id);
    gHandlerDataset = dataset;
    return gHandlerAnswer;
}

// The handler comes last and is asked only about records that passed everything else. It can then
// reject a record but cannot bring back one already refused.
TEST(ScanRecordTest, EveryRemainingConditionHoldsAndThenTheHandlerDecidesOnTheRecordAndItsId) {
    Planner p;
    const int32_t index = p.AddIndex("A");
    Bytes low = RecordOf(3), high = RecordOf(8);
    PredicateExpression odd([](const uint8_t* record) { return ValueOf(record) % 2 == 1; });
    TQVNScanSearchConditionArray conditions;
    conditions.AddCondition(*KeyCondition(index, scGreater, low, 1));
    conditions.AddCondition(*KeyCondition(index, scLower, high, 1));
    conditions.AddExpression(&odd);
    p.cursor.FBookmarkOffset = tabletest::kTestRecordBufferSize;
    p.cursor.FRecordBufferSize = tabletest::kTestRecordBufferSize + 6;
    // Its address is all that matters: the handler must receive the very pointer the cursor holds.
    int dataset = 0;
    p.cursor.Dataset = &dataset;

    struct Case {
        int32_t value;
        int32_t chosen;
        bool handlerAnswer;
        bool expected;
        bool handlerAsked;
    };
    // 5 lies between 3 and 8 and is odd, so the handler decides. 4 fails as even and 9 fails A <
    // 8, both before the handler is asked. With slot 1 chosen, 9 passes because the scan answers
    // for that bound; with slot 0 chosen, 3 passes A > 3 in the same way.
    const Case cases[] = {
        {5, -1, true, true, true},  {5, -1, false, false, true}, {4, -1, true, false, false},
        {9, -1, true, false, false}, {9, 1, true, true, true},    {3, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " chosen " + std::to_string(c.chosen));
        p.cursor.FilterRecord = RecordingHandler;
        gHandlerAnswer = c.handlerAnswer;
        gHandlerSaw.clear();
        Bytes record = RecordOf(c.value);
        // The expression reads the record from the buffer assigned to it, so it must be pointed at
        // this case's record before the conditions are tested.
        odd.AssignCursorBuffer(record.data(), false);
        EXPECT_EQ(p.table.IsRecordMatchingConditions(p.cursor, conditions, c.chosen, TQVNPageItemID{77, 3},
                                                     record.data(), -1),
                  c.expected);
        // An assertion, because the checks below read entry 0, which exists only if the handler
        // was called.
        ASSERT_EQ(gHandlerSaw.size(), c.handlerAsked ? 1u : 0u);
        if (c.handlerAsked) {
            EXPECT_EQ(gHandlerSaw[0].first, c.value);
            EXPECT_EQ(gHandlerSaw[0].second.PageNo, 77);
            EXPECT_EQ(gHandlerSaw[0].second.ItemNo, 3);
            EXPECT_EQ(gHandlerDataset, &dataset);
        }
    }
}

}  // namespace
