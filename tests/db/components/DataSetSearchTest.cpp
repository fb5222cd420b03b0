// Filters, FindRecord, Locate and Lookup of the dataset on one table of 50
// rows with NULLs, names differing in case, and CP932 text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "db/foundation/QVNException.h"

using namespace dstest;
using platform::Variant;

namespace {

// The bytes are written as hex escapes, so the text does not depend on the encoding the source is
// saved in.
const std::string kNihongo = "\x93\xfa\x96\x7b\x8c\xea";  // three kanji in CP932
// Row i (1 to 50) has NAME kNames[i % 7] ("" is NULL) and CITY NULL when
// i is a multiple of 5, else "C" + i % 3.
const std::vector<std::string> kNames = {"alpha", "Alpha", "ALPHA", "beta", "", kNihongo, "Gamma"};

// Remainder 0 picks the first name, so the first exact "alpha" is row 7, while row 1 is "Alpha"
// and row 2 is "ALPHA". The cast to size_t needs ids that are not negative.
std::string NameOf(int32_t id) { return kNames[static_cast<size_t>(id % 7)]; }

// Every test here starts from the same 50 rows and opens its own dataset on them by the name "P".
// Expected results are computed from the row number with the rules that filled the table, so a
// change to NameOf or to the CITY rule changes the expected ids as well.
class DataSetSearch : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        comptest::CreateTable(*memory, "P", [](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs&) {
            comptest::AddField(f, "ID", aftInteger);
            comptest::AddField(f, "NAME", aftString, 20);
            comptest::AddField(f, "CITY", aftString, 20);
            comptest::AddIndex(i, "BY_ID", {"ID"}, true);
        });
        comptest::OpenCursor cursor(*memory, "P");
        for (int32_t id = 1; id <= 50; ++id) {
            // The record buffer is reset for each row, so a column that is not set below stays
            // NULL instead of keeping the previous row's value.
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            cursor.SetInt(0, id);
            if (!NameOf(id).empty()) cursor.SetText(1, NameOf(id));
            // Row 13 gets "C1" because 13 % 3 is 1; row 15 is a multiple of 5 and gets no city.
            if (id % 5 != 0) cursor.SetText(2, "C" + std::to_string(id % 3));
            cursor->InternalInsert();
            cursor->InternalPost(true);
            // A failed post ends SetUp here, so no test body runs on a half-filled table.
            ASSERT_EQ(cursor->FErrorCode, 0);
        }
        // Exceptions that reach the application handler are counted instead of ending the test.
        // The lambda holds this fixture's address, so TearDown has to take it out again.
        SetQVNApplicationExceptionHandler([this](std::exception_ptr) { ++handled; });
    }
    void TearDown() override {
        SetQVNApplicationExceptionHandler(nullptr);
        DataSetTest::TearDown();
    }

    // The ids come out ascending, which is the order a forward scan of the dataset is expected to
    // give, so the two vectors can be compared directly.
    static std::vector<int32_t> Where(const std::function<bool(int32_t)>& keep) {
        std::vector<int32_t> ids;
        for (int32_t id = 1; id <= 50; ++id)
            if (keep(id)) ids.push_back(id);
        return ids;
    }

    int handled = 0;
};

// One set of filter settings with the rows it should leave visible. The expected predicate is
// written out by hand instead of being derived from the text, so it checks the parser and the
// evaluation independently.
struct FilterCase {
    const char* name;
    std::string text;
    platform::TFilterOptions options;
    bool filtered;
    // The record-filter event: ids it refuses; none when not set.
    std::function<bool(int32_t)> event;
    std::function<bool(int32_t)> expected;
};

// Remainders 0 to 2 are the three spellings of alpha, hence id % 7 <= 2 for the case-insensitive
// case. The text and the event must both accept a row: "ID <= 10" with even ids leaves 2, 4, 6, 8
// and 10. The cases with filtered off expect all 50 rows, whatever text or event is set.
std::vector<FilterCase> FilterCases() {
    auto all = [](int32_t) { return true; };
    auto even = [](int32_t id) { return id % 2 == 0; };
    return {
        {"TextAbove40", "ID > 40", 0, true, nullptr, [](int32_t id) { return id > 40; }},
        {"TextButNotFiltered", "ID > 40", 0, false, nullptr, all},
        {"CaseSensitive", "NAME = 'alpha'", 0, true, nullptr, [](int32_t id) { return NameOf(id) == "alpha"; }},
        {"CaseInsensitive", "NAME = 'alpha'", platform::foCaseInsensitive, true, nullptr,
         [](int32_t id) { return id % 7 <= 2; }},
        {"NullNames", "NAME IS NULL", 0, true, nullptr, [](int32_t id) { return NameOf(id).empty(); }},
        {"NullCities", "CITY IS NULL AND ID < 30", 0, true, nullptr,
         [](int32_t id) { return id % 5 == 0 && id < 30; }},
        {"Cp932Text", "NAME = '" + kNihongo + "'", 0, true, nullptr,
         [](int32_t id) { return NameOf(id) == kNihongo; }},
        {"EventOnly", "", 0, true, even, even},
        {"EventButNotFiltered", "", 0, false, even, all},
        {"TextAndEvent", "ID <= 10", 0, true, even, [](int32_t id) { return id <= 10 && id % 2 == 0; }},
        {"NoMatch", "ID > 100", 0, true, nullptr, [](int32_t) { return false; }},
    };
}

class Filters : public DataSetSearch, public ::testing::WithParamInterface<FilterCase> {};

// The settings are tried twice, first made before the open and then on the open dataset, because
// the filter takes effect at a different moment each time. Both rounds scan forward and backward,
// since skipping refused rows has to work in either direction.
TEST_P(Filters, RowsSeenInOrderBothWays) {
    const FilterCase& c = GetParam();
    TestDataSet& d = NewDataSet("P");
    d.SetFilterText(c.text);
    d.SetFilterOptions(c.options);
    d.SetFiltered(c.filtered);
    if (c.event)
        d.SetOnFilterRecord([&](platform::DataSet& ds, bool& accept) {
            // The result goes straight into accept, so the event returns true for the ids that
            // stay visible.
            accept = c.event(ds.FieldByName("ID").AsInteger());
        });
    d.Open();
    const std::vector<int32_t> expected = Where(c.expected);
    EXPECT_EQ(Ids(d), expected);
    std::vector<int32_t> backward = expected;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(IdsBackward(d), backward);

    // The same settings made on the open dataset give the same rows.
    d.Close();
    d.SetFiltered(false);
    d.SetOnFilterRecord(nullptr);
    d.SetFilterText("");
    d.Open();
    // Seeing all 50 rows here proves that nothing of the first round's filter survived the close,
    // so the second round really tests its own settings.
    EXPECT_EQ(Ids(d).size(), 50u);
    if (c.event)
        d.SetOnFilterRecord([&](platform::DataSet& ds, bool& accept) {
            accept = c.event(ds.FieldByName("ID").AsInteger());
        });
    d.SetFilterOptions(c.options);
    d.SetFilterText(c.text);
    // Filtered is switched on last, when the text, options and event are already in place on the
    // open dataset.
    d.SetFiltered(c.filtered);
    EXPECT_EQ(Ids(d), expected);
    EXPECT_EQ(IdsBackward(d), backward);
}

INSTANTIATE_TEST_SUITE_P(Cases, Filters, ::testing::ValuesIn(FilterCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Setting Filtered to the value it already has still repositions: from row 50 the dataset goes
// back to 11, the first row above 10.
TEST_F(DataSetSearch, FilteredMovesToTheFirstRecordEvenWhenUnchanged) {
    TestDataSet& d = NewDataSet("P");
    d.SetFilterText("ID > 10");
    d.SetFiltered(true);
    d.Open();
    d.Last();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 50);
    d.SetFiltered(true);
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 11);
    // Switching off shows every record again, the event's refusals included.
    d.SetOnFilterRecord([](platform::DataSet&, bool& accept) { accept = false; });
    // Setting the event while Filtered is on takes effect at once, without a reopen or another
    // SetFiltered.
    EXPECT_TRUE(d.IsEmpty());
    d.SetFiltered(false);
    EXPECT_EQ(Ids(d).size(), 50u);
}

// What counts for a row whose event raises is the value accept had at the throw. Rows 10, 20 and
// so on set it to false first and disappear; rows 5, 15 and so on throw without touching it and
// stay, so accept starts out true.
TEST_F(DataSetSearch, AnEventThatRaisesIsReportedAndTheScanGoesOn) {
    TestDataSet& d = NewDataSet("P");
    d.SetFiltered(true);
    d.SetOnFilterRecord([](platform::DataSet& ds, bool& accept) {
        const int32_t id = ds.FieldByName("ID").AsInteger();
        if (id % 10 == 0) {
            accept = false;
            throw EQVNException(12345, "refused");
        }
        if (id % 10 == 5) throw EQVNException(12346, "kept");
    });
    d.Open();
    const std::vector<int32_t> ids = Ids(d);
    EXPECT_EQ(ids, Where([](int32_t id) { return id % 10 != 0; }));
    // How many times a scan calls the event for one row is not fixed here, so the test asks just
    // for more than zero.
    EXPECT_GT(handled, 0);
}

TEST_F(DataSetSearch, FindRecordOnAnUnfilteredDatasetHonoursTheFilterAndLeavesItUnfiltered) {
    TestDataSet& d = NewDataSet("P");
    d.SetFilterText("ID > 45");
    d.Open();
    // The steps depend on each other: each one searches from the row the one before it left. The
    // filter matches 46 to 50, so FindNext at 50 fails and must leave the dataset on 50.
    struct Step {
        std::function<bool()> find;
        bool found;
        int32_t id;
    } steps[] = {
        {[&] { return d.FindFirst(); }, true, 46}, {[&] { return d.FindNext(); }, true, 47},
        {[&] { return d.FindLast(); }, true, 50},  {[&] { return d.FindNext(); }, false, 50},
        {[&] { return d.FindPrior(); }, true, 49}, {[&] { return d.FindPrior(); }, true, 48},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.find(), s.found);
        EXPECT_EQ(d.FieldByName("ID").AsInteger(), s.id);
    }
    EXPECT_FALSE(d.Filtered());
    EXPECT_EQ(Ids(d).size(), 50u);
    // The record-filter event counts for the search too.
    d.SetOnFilterRecord([](platform::DataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() % 2; });
    // Text and event are combined: 46 passes "ID > 45" but is even, so the first match is 47.
    EXPECT_TRUE(d.FindFirst());
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 47);
    EXPECT_EQ(Ids(d).size(), 50u);
}

// The field names are separated by semicolons and values holds one entry for each, in the same
// order. Zero can stand for no match because the ids start at 1.
struct LocateCase {
    const char* name;
    std::string fields;
    std::vector<Variant> values;
    platform::TLocateOptions options;
    int32_t expected;  // 0: not found
};

// Where several rows match, the lowest id is expected. The beta rows are 3, 10, 17, 24 and 31
// onwards, with cities C0, NULL, C2, C0 and C1, so beta with C1 is row 31 and beta with NULL is
// row 10. Row 3 is beta, so ID 3 with "alpha" finds nothing.
std::vector<LocateCase> LocateCases() {
    const Variant alpha = Variant::FromString("alpha");
    return {
        {"ById", "ID", {Variant::FromInteger(17)}, 0, 17},
        {"ByNameExact", "NAME", {Variant::FromString("ALPHA")}, 0, 2},
        {"ByNameCaseInsensitive", "NAME", {Variant::FromString("aLpHa")}, platform::loCaseInsensitive, 1},
        {"CaseSensitiveMiss", "NAME", {Variant::FromString("aLpHa")}, 0, 0},
        {"PartialKey", "NAME", {Variant::FromString("Gam")}, platform::loPartialKey, 6},
        {"PartialNeedsTheOption", "NAME", {Variant::FromString("Gam")}, 0, 0},
        {"PartialCaseInsensitive", "NAME", {Variant::FromString("AL")},
         platform::loPartialKey | platform::loCaseInsensitive, 1},
        {"Cp932", "NAME", {Variant::FromString(kNihongo)}, 0, 5},
        {"NullName", "NAME", {Variant::Null()}, 0, 4},
        {"TwoFields", "NAME;CITY", {Variant::FromString("beta"), Variant::FromString("C1")}, 0, 31},
        {"TwoFieldsWithNull", "NAME;CITY", {Variant::FromString("beta"), Variant::Null()}, 0, 10},
        {"TwoFieldsMiss", "ID;NAME", {Variant::FromInteger(3), alpha}, 0, 0},
        {"Missing", "ID", {Variant::FromInteger(99)}, 0, 0},
    };
}

class Locates : public DataSetSearch, public ::testing::WithParamInterface<LocateCase> {};

// The dataset starts on row 2. Cases that expect row 1 therefore show that the search runs from
// the top of the table and not from the current row, and a miss must leave it on row 2.
TEST_P(Locates, FindTheFirstMatchOrStay) {
    const LocateCase& c = GetParam();
    TestDataSet& d = NewDataSet("P");
    d.Open();
    d.First();
    d.Next();
    const bool found = d.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expected != 0);
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), found ? c.expected : 2);
    EXPECT_EQ(d.State(), platform::dsBrowse);
}

INSTANTIATE_TEST_SUITE_P(Cases, Locates, ::testing::ValuesIn(LocateCases()),
                         [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

// Row 3 stays current throughout, while the lookups read rows 10, 13 and 15 and ask for one that
// does not exist.
TEST_F(DataSetSearch, LookupGivesValuesWithoutMoving) {
    TestDataSet& d = NewDataSet("P");
    d.AddCalculatedField("TWICE", platform::ftInteger);
    d.OnCalcFields = [](platform::DataSet& ds) {
        ds.FieldByName("TWICE").SetAsInteger(ds.FieldByName("ID").AsInteger() * 2);
    };
    d.Open();
    d.First();
    d.Next();
    d.Next();
    const Variant one = d.Lookup("ID", {Variant::FromInteger(10)}, "NAME");
    EXPECT_EQ(one.AsAnsiString(), "beta");
    // Several result fields come back as one array in the order asked for. TWICE is 26, calculated
    // for the found row 13 and not for the current row 3.
    const Variant several = d.Lookup("ID", {Variant::FromInteger(13)}, "NAME;CITY;TWICE");
    ASSERT_EQ(several.Items().size(), 3u);
    EXPECT_EQ(several.Items()[0].AsAnsiString(), "Gamma");
    EXPECT_EQ(several.Items()[1].AsAnsiString(), "C1");
    EXPECT_EQ(several.Items()[2].AsInt64(), 26);
    const Variant nullCity = d.Lookup("ID", {Variant::FromInteger(15)}, "CITY");
    EXPECT_TRUE(nullCity.IsNull());
    // A missing row gives NULL just as a NULL field does, so a caller cannot tell the two apart
    // from the result.
    const Variant missing = d.Lookup("ID", {Variant::FromInteger(99)}, "NAME");
    EXPECT_TRUE(missing.IsNull());
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 3);
    // The calculated value is still that of row 3, so the calculation done for row 13 did not
    // overwrite the current record's.
    EXPECT_EQ(d.FieldByName("TWICE").AsInteger(), 6);
    d.Next();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 4);
}

}  // namespace

namespace {

// The text is accepted while the dataset is closed and parsed by the open, which then has to undo
// what it had already acquired: no handle and no database flag may remain.
TEST_F(DataSetSearch, AFilterThatDoesNotParseFailsTheOpenAndReleasesEverything) {
    TestDataSet& d = NewDataSet("P");
    d.SetFilterText("ID = = 3");
    d.SetFiltered(true);
    EXPECT_THROW(d.Open(), EQVNException);
    EXPECT_FALSE(d.Active());
    EXPECT_EQ(d.Handle(), nullptr);
    EXPECT_EQ(d.DBFlags(), 0);
    // On an open dataset the text is refused and the dataset stays usable.
    d.SetFilterText("");
    d.Open();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 1);
    // With the dataset open the setter itself parses the text, so the error comes from here and
    // not from a later open.
    EXPECT_THROW(d.SetFilterText("ID >"), EQVNException);
    d.SetFiltered(false);
    EXPECT_EQ(Ids(d).size(), 50u);
}

}  // namespace
