// The table component's indexes, key search, ranges and master-detail link,
// on a database file and on the memory database.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TableTestSupport.h"
#include "platform/data/DatabaseError.h"

using namespace tabletest;
using comptest::NativeErrorOf;

namespace {

// The list below is in ascending ID order, so insertion order and primary key order are the same
// sequence, 10 to 100. Changing a row here shifts the expected ID lists in the tests.
struct Row {
    int32_t id;
    const char* name;
    int32_t code;
};

// Ten rows; NAME mixes the case of its first letter so the case-sensitive
// and the case-insensitive index order them differently.
const std::vector<Row> kRows = {
    {10, "delta", 1}, {20, "Alpha", 1},   {30, "charlie", 2}, {40, "Bravo", 2}, {50, "echo", 2},
    {60, "foxtrot", 3}, {70, "golf", 3}, {80, "hotel", 3},   {90, "india", 4}, {100, "juliet", 4},
};

// K(ID Integer, NAME String(20), CODE Integer) with the indexes "ID"
// (primary, on ID), BY_CODE_NAME (CODE;NAME), BY_ID_DESC (ID descending) and
// BY_NAME_CI (NAME, case-insensitive).
class TableKeys : public TableFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Leaves the table open with ten posted rows and no index chosen; tests that search or set
    // ranges must pick an index first. The field and index definitions go in before CreateTable,
    // which builds the table from them.
    void SetUp() override {
        TableFixture::SetUp();
        TQVNTable& t = Keyed();
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("CODE", platform::ftInteger);
        t.GetIndexDefs().Add("ID", "ID", platform::ixPrimary | platform::ixUnique);
        // A plain index that tells upper case from lower: under CODE 2 it gives Bravo (40),
        // charlie (30), echo (50), because capitals sort before small letters.
        t.GetIndexDefs().Add("BY_CODE_NAME", "CODE;NAME");
        t.GetIndexDefs().Add("BY_ID_DESC", "ID", platform::ixDescending);
        t.GetIndexDefs().Add("BY_NAME_CI", "NAME", platform::ixCaseInsensitive);
        t.CreateTable();
        t.Open();
        for (const Row& r : kRows) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(r.id);
            t.FieldByName("NAME").SetAsString(r.name);
            t.FieldByName("CODE").SetAsInteger(r.code);
            t.Post();
        }
    }
    // Asks the fixture for the table on the first call, made in SetUp, and hands back that same
    // object afterwards, so a test works on the table SetUp filled. The parameter picks the store:
    // true is the memory database.
    TQVNTable& Keyed() {
        if (!keyed) keyed = &Table("K", GetParam());
        return *keyed;
    }
    // Returns a copy, so bytes taken before an edit can be compared with the buffer after it. The
    // table must be open, since the length comes from its handle.
    std::vector<uint8_t> KeyBytes(int index) {
        const uint8_t* b = keyed->GetKeyBuffer(index);
        return std::vector<uint8_t>(b, b + keyed->Handle()->FKeyBufferSize);
    }

    TQVNTable* keyed = nullptr;
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableKeys, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// ---- index choice ----

TEST_P(TableKeys, IndexNameAndIndexFieldNamesAreTwoViewsOfOneChoice) {
    TQVNTable& t = Keyed();
    // With no index chosen the rows come back as they were inserted.
    EXPECT_EQ(Column(t), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    t.SetIndexName("BY_ID_DESC");
    EXPECT_EQ(t.IndexName(), "BY_ID_DESC");
    // Choosing by index name empties the field list, and choosing by field list empties the name,
    // so at most one of the two properties holds text.
    EXPECT_EQ(t.IndexFieldNames(), "");
    EXPECT_EQ(Column(t), (std::vector<int32_t>{100, 90, 80, 70, 60, 50, 40, 30, 20, 10}));
    t.SetIndexFieldNames("CODE;NAME");
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_EQ(t.IndexFieldNames(), "CODE;NAME");
    // The handle still names the index the field list was resolved to, though the table's own
    // IndexName is empty.
    EXPECT_EQ(t.Handle()->IndexName(), "BY_CODE_NAME");
    EXPECT_EQ(Column(t), (std::vector<int32_t>{20, 10, 40, 30, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(t.IndexFieldCount(), 2);
    EXPECT_EQ(t.IndexFields(1).FieldName(), "NAME");
    // Positions count from 0, so with two index fields the last valid one is 1.
    EXPECT_THROW(t.IndexFields(2), platform::EDatabaseError);
    t.SetIndexFieldNames("");
    EXPECT_EQ(t.IndexFieldCount(), 0);
}

// Counts the change notices a linked data source passes on. The checks compare with an earlier
// count and not with fixed numbers, so they don't depend on how many notices one resync sends.
TEST_P(TableKeys, TheSameChoiceDoesNotResyncButTheSameTextOfTheOtherKindDoes) {
    TQVNTable& t = Keyed();
    platform::DataSource source(nullptr);
    source.SetDataSet(&t);
    ChangeCounter link;
    link.SetDataSource(&source);
    t.SetIndexFieldNames("ID");
    const int afterFirst = link.changes;
    EXPECT_GT(afterFirst, 0);
    t.SetIndexFieldNames("ID");
    EXPECT_EQ(link.changes, afterFirst);
    // The index is named after its field, so both kinds resolve to it.
    t.SetIndexName("ID");
    // The order of rows is the same as before, yet the switch from field list to index name counts
    // as a new choice and resyncs.
    EXPECT_GT(link.changes, afterFirst);
    EXPECT_EQ(t.IndexFieldNames(), "");
    link.SetDataSource(nullptr);
}

// The table starts on an index other than the primary one, so falling back to a default after the
// refusal would show up as a changed name.
TEST_P(TableKeys, AnUnknownIndexNameIsRefusedAndTheTableStaysOnItsIndex) {
    TQVNTable& t = Keyed();
    t.SetIndexName("BY_ID_DESC");
    EXPECT_NE(NativeErrorOf([&] { t.SetIndexName("NOPE"); }), 0);
    EXPECT_EQ(t.IndexName(), "BY_ID_DESC");
}

// ---- key search ----

struct FindCase {
    const char* index;
    std::vector<Variant> key;
    bool found;
    // Compared only when found is true; the 0 in the other cases is a filler.
    int32_t id;
};

// The key's values are matched to the index columns from the left. On BY_CODE_NAME the key {2}
// lands on 40, since Bravo is the first name under CODE 2, while {2, "Charlie"} finds nothing
// because the stored name is "charlie". BY_NAME_CI does match "ALPHA" to "Alpha".
TEST_P(TableKeys, FindKeyMatchesWholeAndLeadingKeys) {
    const std::vector<FindCase> cases = {
        {"ID", {I(40)}, true, 40},
        {"ID", {I(45)}, false, 0},
        {"BY_CODE_NAME", {I(2), S("charlie")}, true, 30},
        // Fewer values than columns: the first record of the leading key.
        {"BY_CODE_NAME", {I(2)}, true, 40},
        {"BY_CODE_NAME", {I(2), S("Charlie")}, false, 0},
        {"BY_ID_DESC", {I(70)}, true, 70},
        {"BY_NAME_CI", {S("ALPHA")}, true, 20},
        {"BY_NAME_CI", {S("zulu")}, false, 0},
    };
    TQVNTable& t = Keyed();
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.index);
        t.SetIndexName(c.index);
        EXPECT_EQ(t.FindKey(c.key), c.found);
        if (c.found) {
            EXPECT_EQ(t.FieldByName("ID").AsInteger(), c.id);
        }
    }
}

// SetUp chose no index, and FindKey does not fall back on the primary key. The error is caught by
// hand because its text is checked too.
TEST_P(TableKeys, FindKeyWithoutAnActiveIndexIsRefused) {
    TQVNTable& t = Keyed();
    try {
        t.FindKey({I(10)});
        FAIL() << "no error";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("No index currently active"), std::string::npos) << e.what();
    }
}

struct NearestCase {
    const char* index;
    int32_t key;
    bool exclusive;
    int32_t id;
};

// "Next" follows the index order, not the size of the number. Under ID, 25 lands on 30; under
// BY_ID_DESC it lands on 20. An exclusive key skips its own match, so 30 goes to 40. A key past
// the end, such as 1000 under ID or 5 under BY_ID_DESC, stops at the last record.
TEST_P(TableKeys, GotoNearestLandsOnTheNextKeyOrTheLastRecord) {
    const std::vector<NearestCase> cases = {
        {"ID", 5, false, 10},     {"ID", 25, false, 30},         {"ID", 30, false, 30},
        {"ID", 30, true, 40},     {"ID", 1000, false, 100},      {"BY_ID_DESC", 25, false, 20},
        {"BY_ID_DESC", 20, true, 10}, {"BY_ID_DESC", 5, false, 10},
    };
    TQVNTable& t = Keyed();
    for (const NearestCase& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.key) + (c.exclusive ? " exclusive" : ""));
        t.SetIndexName(c.index);
        // Puts the cursor back at the start of the index, so where the previous case landed has no
        // part in the result.
        t.First();
        // From here to Post the field assignments fill the search key and not the current record,
        // and Post keeps the key without writing a row. SetKeyExclusive has to come in between,
        // since it raises outside this state.
        t.SetKey();
        t.FieldByName("ID").SetAsInteger(c.key);
        t.SetKeyExclusive(c.exclusive);
        t.Post();
        t.GotoNearest();
        EXPECT_EQ(t.FieldByName("ID").AsInteger(), c.id);
    }
    t.SetIndexName("ID");
    // The one-call form: no record has ID 61, so the cursor goes to 70.
    t.FindNearest({I(61)});
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 70);
}

TEST_P(TableKeys, CancellingAKeyEditRestoresTheLookupBufferByteForByte) {
    TQVNTable& t = Keyed();
    t.SetIndexName("ID");
    // The search leaves 40 in the lookup buffer, which gives Cancel a known key to bring back.
    ASSERT_TRUE(t.FindKey({I(40)}));
    const std::vector<uint8_t> before = KeyBytes(0);
    t.SetKey();
    EXPECT_EQ(t.State(), platform::dsSetKey);
    t.FieldByName("ID").SetAsInteger(99);
    t.SetKeyExclusive(true);
    t.Cancel();
    EXPECT_EQ(t.State(), platform::dsBrowse);
    EXPECT_EQ(KeyBytes(0), before);
    // EditKey keeps the key; a posted edit is searched.
    t.EditKey();
    // Reading 40 here shows that neither the 99 nor the cancelled SetKey left a trace in the key.
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 40);
    t.FieldByName("ID").SetAsInteger(90);
    t.Post();
    EXPECT_TRUE(t.GotoKey());
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 90);
}

// FindKey fills the lookup key and SetRange fills both range ends, so all three buffers hold
// values when the table closes.
TEST_P(TableKeys, EveryKeyStartsClearedAfterAReopenWhateverTheLastOpenLeftInIt) {
    TQVNTable& t = Keyed();
    t.SetIndexName("ID");
    ASSERT_TRUE(t.FindKey({I(40)}));
    t.SetRange({I(20)}, {I(60)});
    ASSERT_EQ(Column(t).size(), 5u);
    t.Close();
    t.Open();
    t.SetIndexName("ID");
    EXPECT_EQ(Column(t).size(), kRows.size());
    // An edit keeps what the buffer holds: after the reopen that is nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"EditKey", [&] { t.EditKey(); }},
        {"EditRangeStart", [&] { t.EditRangeStart(); }},
        {"EditRangeEnd", [&] { t.EditRangeEnd(); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        edit();
        EXPECT_TRUE(t.FieldByName("ID").IsNull());
        // Leaves the key state before the next edit begins, and keeps the buffers as they were for
        // the GotoKey below.
        t.Cancel();
    }
    // The cleared key matches nothing, because no row has a null ID.
    EXPECT_FALSE(t.GotoKey());
    EXPECT_EQ(Column(t).size(), kRows.size());
}

TEST_P(TableKeys, KeyPropertiesNeedTheSetKeyState) {
    TQVNTable& t = Keyed();
    t.SetIndexName("ID");
    EXPECT_THROW(t.SetKeyExclusive(true), platform::EDatabaseError);
    EXPECT_THROW(t.KeyFieldCount(), platform::EDatabaseError);
    // Starting a range end enters the same state as SetKey, so the key properties work here as
    // well. A fresh key is inclusive.
    t.SetRangeStart();
    t.SetKeyFieldCount(1);
    EXPECT_EQ(t.KeyFieldCount(), 1);
    EXPECT_FALSE(t.KeyExclusive());
    t.Cancel();
}

// Each refused operation has its own native code, so a failure tells which call was made.
// IsRecordLocked is the exception: on a closed table it answers false and does not raise.
TEST_P(TableKeys, KeyOperationsOnAClosedTableRaiseTheirNilPointerCodes) {
    TQVNTable& t = Keyed();
    t.Close();
    TQVNStringList fields{"ID"};
    const TQVNStringList asc{"ASC"}, cs{"CASE"};
    bool created = false;
    EXPECT_EQ(NativeErrorOf([&] { t.SetKey(); }), 10286);
    EXPECT_EQ(NativeErrorOf([&] { t.GotoKey(); }), 10290);
    EXPECT_EQ(NativeErrorOf([&] { t.GotoNearest(); }), 10291);
    EXPECT_EQ(NativeErrorOf([&] { t.FindOrCreateIndex(fields, asc, cs, created); }), 10311);
    EXPECT_EQ(NativeErrorOf([&] { t.IndexExists(fields, asc, cs); }), 10514);
    EXPECT_EQ(NativeErrorOf([&] { t.ApplyDistinct(fields, asc, cs); }), 10319);
    EXPECT_FALSE(t.IsRecordLocked());
}

// ---- ranges ----

struct RangeCase {
    const char* index;
    // Either end may hold fewer values than the index has columns. The ids are listed in index
    // order, not in ID order.
    std::vector<Variant> start, end;
    bool startExclusive, endExclusive;
    std::vector<int32_t> ids;
};

// Partial ends compare only the columns given. CODE 3 as an exclusive start drops 60, 70 and 80
// together, leaving 90 and 100. For a descending index the start is the larger value, 80 down to
// 50. In BY_NAME_CI the end "E" leaves out "echo", which is longer and sorts after it.
TEST_P(TableKeys, RangesKeepTheRecordsBetweenTheirEnds) {
    const std::vector<RangeCase> cases = {
        {"ID", {I(20)}, {I(50)}, false, false, {20, 30, 40, 50}},
        {"ID", {I(20)}, {I(50)}, true, true, {30, 40}},
        {"ID", {I(25)}, {I(35)}, false, false, {30}},
        {"ID", {I(41)}, {I(49)}, false, false, {}},
        {"BY_CODE_NAME", {I(2)}, {I(2)}, false, false, {40, 30, 50}},
        {"BY_CODE_NAME", {I(1), S("delta")}, {I(3), S("golf")}, false, false, {10, 40, 30, 50, 60, 70}},
        {"BY_CODE_NAME", {I(3)}, {I(4)}, true, false, {90, 100}},
        {"BY_ID_DESC", {I(80)}, {I(50)}, false, false, {80, 70, 60, 50}},
        {"BY_NAME_CI", {S("B")}, {S("E")}, false, false, {40, 30, 10}},
    };
    TQVNTable& t = Keyed();
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.index);
        t.SetIndexName(c.index);
        t.SetRangeStart();
        for (size_t i = 0; i < c.start.size(); ++i) t.IndexFields(static_cast<int32_t>(i)).SetValue(c.start[i]);
        // Limits the key to its leading columns: {2} to {2} on CODE;NAME then takes in rows 40, 30
        // and 50, whatever their names.
        t.SetKeyFieldCount(static_cast<int32_t>(c.start.size()));
        t.SetKeyExclusive(c.startExclusive);
        // Moves straight from the start key to the end key with no Post between them; the single
        // Post below keeps both.
        t.SetRangeEnd();
        for (size_t i = 0; i < c.end.size(); ++i) t.IndexFields(static_cast<int32_t>(i)).SetValue(c.end[i]);
        t.SetKeyFieldCount(static_cast<int32_t>(c.end.size()));
        t.SetKeyExclusive(c.endExclusive);
        t.Post();
        t.ApplyRange();
        EXPECT_EQ(Column(t), c.ids);
        // Lifts the range before the next case, and the full row count proves that no limit is
        // left behind.
        t.CancelRange();
        EXPECT_EQ(Column(t).size(), kRows.size());
    }
}

TEST_P(TableKeys, SetRangeTakesPartialKeysAndFindKeyStaysInsideTheRange) {
    TQVNTable& t = Keyed();
    t.SetIndexName("BY_CODE_NAME");
    t.SetRange({I(3)}, {I(3)});
    EXPECT_EQ(Column(t), (std::vector<int32_t>{60, 70, 80}));
    // A row with CODE 2 and the name "echo" does exist (50), but it lies outside the range, so the
    // search must miss it.
    EXPECT_FALSE(t.FindKey({I(2), S("echo")}));
    EXPECT_TRUE(t.FindKey({I(3), S("golf")}));
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 70);
}

// Two Next calls move from 20 to 40. Applying equal ends again must leave the cursor there, while
// a changed start, 30, sends it to the new first record.
TEST_P(TableKeys, TheSameRangeAppliedTwiceDoesNotMove) {
    TQVNTable& t = Keyed();
    t.SetIndexName("ID");
    t.SetRange({I(20)}, {I(60)});
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 20);
    t.Next();
    t.Next();
    ASSERT_EQ(t.FieldByName("ID").AsInteger(), 40);
    t.SetRange({I(20)}, {I(60)});
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 40);
    // A different range goes to its first record.
    t.SetRange({I(30)}, {I(60)});
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 30);
}

// With no range set, CancelRange must send no change notice to linked controls; after a real range
// it must send at least one.
TEST_P(TableKeys, CancelRangeResyncsOnlyWhenARangeWasSet) {
    TQVNTable& t = Keyed();
    t.SetIndexName("ID");
    platform::DataSource source(nullptr);
    source.SetDataSet(&t);
    ChangeCounter link;
    link.SetDataSource(&source);
    const int before = link.changes;
    t.CancelRange();
    EXPECT_EQ(link.changes, before);
    t.SetRange({I(20)}, {I(30)});
    const int ranged = link.changes;
    t.CancelRange();
    EXPECT_GT(link.changes, ranged);
    EXPECT_EQ(Column(t).size(), kRows.size());
    link.SetDataSource(nullptr);
}

// A range is held in terms of one index's columns, so it does not carry over: the two rows 20 and
// 30 become ten again.
TEST_P(TableKeys, SwitchingTheIndexDropsTheRange) {
    TQVNTable& t = Keyed();
    t.SetIndexName("ID");
    t.SetRange({I(20)}, {I(30)});
    ASSERT_EQ(Column(t).size(), 2u);
    t.SetIndexName("BY_ID_DESC");
    EXPECT_EQ(Column(t).size(), kRows.size());
}

// ---- master-detail ----

TEST_P(TableKeys, ADetailFollowsItsMasterAndANewDetailTakesTheMasterKeyFirst) {
    // The detail table is filled on its own first, then closed and linked. KID has two rows for
    // 10, one for 20, none for 30 and three for 40, so moving the master shows several, single and
    // empty detail sets.
    TQVNTable& master = Keyed();
    master.SetIndexName("ID");
    TQVNTable& detail = Table("D", GetParam());
    detail.GetFieldDefs().Add("KID", platform::ftInteger);
    detail.GetFieldDefs().Add("N", platform::ftInteger);
    detail.GetIndexDefs().Add("BY_KID", "KID;N");
    detail.CreateTable();
    detail.Open();
    for (int32_t kid : {10, 10, 20, 40, 40, 40}) {
        detail.Append();
        detail.FieldByName("KID").SetAsInteger(kid);
        detail.FieldByName("N").SetAsInteger(static_cast<int32_t>(detail.RecordCount()) + 1);
        detail.Post();
    }
    detail.Close();

    platform::DataSource source(nullptr);
    source.SetDataSet(&master);
    detail.SetIndexName("BY_KID");
    detail.SetMasterSource(&source);
    // The master's ID is paired with the leading column of the detail's index, KID, which is why
    // BY_KID is chosen before the detail opens.
    detail.SetMasterFields("ID");
    detail.Open();
    master.First();
    EXPECT_EQ(Column(detail, "KID"), (std::vector<int32_t>{10, 10}));
    master.Next();
    EXPECT_EQ(Column(detail, "KID"), (std::vector<int32_t>{20}));
    master.Next();
    EXPECT_TRUE(Column(detail, "KID").empty());
    // The detail follows a key search on the master just as it follows Next.
    ASSERT_TRUE(master.FindKey({I(40)}));
    EXPECT_EQ(Column(detail, "KID"), (std::vector<int32_t>{40, 40, 40}));

    int32_t seenInEvent = 0;
    // Reads KID inside the event to prove the master's key is already in the new record by then.
    // The test never assigns KID itself, so the fourth 40 below comes from the link.
    detail.OnNewRecord = [&](platform::DataSet& d) { seenInEvent = d.FieldByName("KID").AsInteger(); };
    detail.Append();
    detail.FieldByName("N").SetAsInteger(99);
    detail.Post();
    EXPECT_EQ(seenInEvent, 40);
    EXPECT_EQ(Column(detail, "KID"), (std::vector<int32_t>{40, 40, 40, 40}));
    // A source already linked to the detail cannot become its master.
    platform::DataSource own(nullptr);
    own.SetDataSet(&detail);
    // Accepting it would make the table its own master.
    EXPECT_THROW(detail.SetMasterSource(&own), platform::EDatabaseError);
    detail.Close();
    // The data source is a local, so the detail lets go of it before it is destroyed.
    detail.SetMasterSource(nullptr);
}

// ---- engine index helpers ----

TEST_P(TableKeys, FindOrCreateIndexAndApplyDistinctChooseTheCursorsIndex) {
    // The three lists describe an index by its columns, their directions and their case handling.
    // NAME, ASC, NO_CASE is met by BY_NAME_CI; NAME, DESC, CASE has no match until
    // FindOrCreateIndex makes one.
    TQVNTable& t = Keyed();
    TQVNStringList fields{"NAME"};
    const TQVNStringList asc{"ASC"}, cs{"NO_CASE"};
    EXPECT_TRUE(t.IndexExists(fields, asc, cs));
    TQVNStringList byName{"NAME"};
    const TQVNStringList desc{"DESC"}, codeCase{"CASE"};
    EXPECT_FALSE(t.IndexExists(byName, desc, codeCase));
    bool created = false;
    const std::string name = t.FindOrCreateIndex(byName, desc, codeCase, created);
    EXPECT_TRUE(created);
    EXPECT_FALSE(name.empty());
    TQVNStringList again{"NAME"};
    EXPECT_TRUE(t.IndexExists(again, desc, codeCase));
    // A leading column of an index serves as well.
    TQVNStringList code{"CODE"};
    // BY_CODE_NAME meets this request, because CODE is its first column.
    EXPECT_TRUE(t.IndexExists(code, asc, codeCase));
    TQVNStringList distinct{"CODE"};
    t.ApplyDistinct(distinct, asc, codeCase);
    // ApplyDistinct picks the index by itself, so the table's property has to agree with the one
    // the cursor really uses.
    EXPECT_EQ(t.IndexName(), t.Handle()->IndexName());
    // One row is shown for each CODE value: ten rows shrink to four.
    EXPECT_EQ(Column(t, "CODE"), (std::vector<int32_t>{1, 2, 3, 4}));
    // A second table over the same table takes the distinct over.
    TQVNTable& other = Table("K", GetParam());
    other.Open();
    other.ApplyDistinct(t);
    EXPECT_EQ(other.IndexName(), t.IndexName());
    EXPECT_EQ(Column(other, "CODE"), (std::vector<int32_t>{1, 2, 3, 4}));
    TQVNTable& closed = Table("K", GetParam());
    // This table was never opened, and the form that takes another table raises the same code as
    // the form that takes lists.
    EXPECT_EQ(NativeErrorOf([&] { closed.ApplyDistinct(t); }), 10319);
}

}  // namespace
