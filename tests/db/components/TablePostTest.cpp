// What the table component shows after a post: the record as stored (the
// autoincrement and default values the store filled in, a BLOB written by
// the store), its bookmark, the walk on from it in the active index, the
// calculated fields and events, and a refused post that keeps the insert.
// A disk table, one with a BLOB field and the memory database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TableTestSupport.h"

using namespace tabletest;

namespace {

// The table component with its active buffer in view.
class ShownTable : public TQVNTable {
public:
    using TQVNTable::TQVNTable;
    using platform::DataSet::ActiveBuffer;
};

enum class Kind { Disk, DiskWithBlob, Memory };

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    static const char* const names[] = {"Disk", "DiskWithBlob", "Memory"};
    return names[static_cast<int>(info.param)];
}

// P(ID AutoInc, N Integer default 7, S String(12), F Double, B Boolean
// [, M Memo]): ID the primary key, BY_S an index on S.
class TablePost : public TableFixture, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        table = std::make_unique<ShownTable>(nullptr);
        ShownTable& t = *table;
        if (GetParam() == Kind::Memory)
            t.SetInMemory(true);
        else
            t.SetDatabaseName("DB");
        t.SetTableName("P");
        if (t.Exists()) t.DeleteTable();
        t.AdvFieldDefs().Add("ID", aftAutoInc, 0, false);
        t.AdvFieldDefs().Add("N", aftInteger, 0, false)->DefaultValue().SetAsInteger(7);
        t.AdvFieldDefs().Add("S", aftString, 12, false);
        t.AdvFieldDefs().Add("F", aftDouble, 0, false);
        t.AdvFieldDefs().Add("B", aftBoolean, 0, false);
        if (GetParam() == Kind::DiskWithBlob) t.AdvFieldDefs().Add("M", aftMemo, 0, false);
        t.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
        t.AdvIndexDefs().Add("BY_S", "S", 0, false, "", "S");
        t.CreateTable();
        t.Open();
    }
    void TearDown() override {
        if (table) {
            try {
                table->Close();
                if (GetParam() == Kind::Memory) table->DeleteTable();
            } catch (...) {
            }
        }
        table.reset();
        TableFixture::TearDown();
    }

    // Appends and posts a record with S and F; the memo too where there is one.
    void Add(const std::string& s, double f) {
        ShownTable& t = *table;
        t.Append();
        t.FieldByName("S").SetAsString(s);
        t.FieldByName("F").SetAsFloat(f);
        if (GetParam() == Kind::DiskWithBlob) t.FieldByName("M").SetAsString("memo of " + s);
        t.Post();
    }

    // The record bytes and the record ID the active buffer holds, and those
    // of the same record read afresh from the table.
    void ExpectActiveRecordIsTheStoredOne() {
        ShownTable& t = *table;
        TQVNCursor& cursor = *t.Handle();
        const auto recordBytes = static_cast<size_t>(cursor.FBookmarkOffset);
        std::vector<uint8_t> fresh(static_cast<size_t>(cursor.FRecordBufferSize), 0xA5);
        ASSERT_TRUE(t.GetCurrentRecord(fresh.data()));
        const uint8_t* shown = t.ActiveBuffer();
        if (GetParam() == Kind::DiskWithBlob) {
            // A BLOB field's place holds the cache of the buffer it was read
            // into; its content is compared through the field instead.
            EXPECT_EQ(t.FieldByName("M").AsString(), "memo of " + t.FieldByName("S").AsString());
            return;
        }
        EXPECT_EQ(std::memcmp(shown, fresh.data(), recordBytes), 0);
        EXPECT_EQ(std::memcmp(shown + recordBytes, t.GetBookmark().data(), 6), 0);
    }

    std::vector<int32_t> Ids() { return Column(*table); }

    std::unique_ptr<ShownTable> table;
};

// The store fills in the autoincrement and default values: the dataset
// shows them at once, byte for byte what a read of the record gives, also
// after a text field was written long and then short.
TEST_P(TablePost, ThePostedRecordIsShownAsStored) {
    ShownTable& t = *table;
    for (int i = 1; i <= 3; ++i) {
        t.Append();
        t.FieldByName("S").SetAsString("a long text");
        t.FieldByName("S").SetAsString("r" + std::to_string(i));
        t.FieldByName("F").SetAsFloat(i / 4.0);
        if (i == 2) t.FieldByName("B").SetAsBoolean(true);
        if (i == 3) t.FieldByName("N").SetAsInteger(-5);
        if (GetParam() == Kind::DiskWithBlob) t.FieldByName("M").SetAsString("memo of r" + std::to_string(i));
        t.Post();
        EXPECT_EQ(t.State(), platform::dsBrowse);
        EXPECT_EQ(t.FieldByName("ID").AsInteger(), i);
        EXPECT_EQ(t.LastAutoincValue("ID"), i);
        EXPECT_EQ(t.FieldByName("N").AsInteger(), i == 3 ? -5 : 7);
        EXPECT_EQ(t.FieldByName("S").AsString(), "r" + std::to_string(i));
        EXPECT_DOUBLE_EQ(t.FieldByName("F").AsFloat(), i / 4.0);
        EXPECT_EQ(t.FieldByName("B").IsNull(), i != 2);
        ExpectActiveRecordIsTheStoredOne();
    }
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
}

// The dataset stands on the posted record in the active index: the walk
// goes on to its neighbours there, whichever index orders it elsewhere.
TEST_P(TablePost, TheWalkGoesOnFromThePostedRecordInTheActiveIndex) {
    ShownTable& t = *table;
    t.SetIndexName("BY_S");
    for (const char* s : {"b", "d", "f"}) Add(s, 1);
    struct Case {
        const char* text;
        bool append;
        std::vector<std::string> forward;  // the record itself, then Next after Next
        std::string prior;                 // one back from the last record
    };
    const std::vector<Case> cases = {
        {"c", true, {"c", "d", "f"}, "d"},
        {"a", false, {"a", "b", "c", "d", "f"}, "d"},
        {"g", true, {"g"}, "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        t.Last();
        if (c.append)
            t.Append();
        else
            t.Insert();
        t.FieldByName("S").SetAsString(c.text);
        t.Post();
        std::vector<std::string> walked;
        while (!t.Eof()) {
            walked.push_back(t.FieldByName("S").AsString());
            t.Next();
        }
        EXPECT_EQ(walked, c.forward);
        // At the end the last record stays the current one.
        EXPECT_EQ(t.FieldByName("S").AsString(), c.forward.back());
        t.Prior();
        EXPECT_EQ(t.FieldByName("S").AsString(), c.prior);
    }
    EXPECT_EQ(TextColumn(t, "S"), (std::vector<std::string>{"a", "b", "c", "d", "f", "g"}));
    t.SetIndexName("");
    // The insert before the first record in its own order, then Prior.
    Add("h", 2);
    t.Prior();
    EXPECT_FALSE(t.Bof());
    EXPECT_EQ(t.FieldByName("S").AsString(), "g");
}

// The bookmark taken after a post finds the record again, is valid and
// orders after the records posted before it.
TEST_P(TablePost, TheBookmarkOfAPostedRecordFindsIt) {
    ShownTable& t = *table;
    Add("x", 1);
    const platform::TBookmark first = t.GetBookmark();
    Add("y", 2);
    const platform::TBookmark second = t.GetBookmark();
    ASSERT_EQ(second.size(), static_cast<size_t>(t.BookmarkSize()));
    EXPECT_TRUE(t.BookmarkValid(second));
    EXPECT_LT(t.CompareBookmarks(first, second), 0);
    t.First();
    t.GotoBookmark(second);
    EXPECT_EQ(t.FieldByName("S").AsString(), "y");
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
    t.GotoBookmark(first);
    EXPECT_EQ(t.FieldByName("S").AsString(), "x");
    t.SetIndexName("PK");
    Add("z", 3);
    EXPECT_EQ(t.RecNo(), 3);
}

// A post the primary key refuses keeps the insert with the values typed;
// the corrected record goes in and is shown.
TEST_P(TablePost, ARefusedPostKeepsTheInsertAndItsValues) {
    ShownTable& t = *table;
    Add("one", 1);
    t.Append();
    t.FieldByName("ID").SetAsInteger(1);
    t.FieldByName("S").SetAsString("two");
    t.FieldByName("F").SetAsFloat(2.5);
    if (GetParam() == Kind::DiskWithBlob) t.FieldByName("M").SetAsString("memo of two");
    EXPECT_THROW(t.Post(), EQVNEngineError);
    EXPECT_EQ(t.State(), platform::dsInsert);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(t.FieldByName("S").AsString(), "two");
    EXPECT_DOUBLE_EQ(t.FieldByName("F").AsFloat(), 2.5);
    EXPECT_EQ(t.FieldByName("N").AsInteger(), 7);
    t.FieldByName("ID").SetAsInteger(5);
    t.Post();
    EXPECT_EQ(t.State(), platform::dsBrowse);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 5);
    EXPECT_EQ(t.FieldByName("S").AsString(), "two");
    ExpectActiveRecordIsTheStoredOne();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 5}));
}

// The calculated fields and the post's events see the stored record: the
// autoincrement value the store gave it.
TEST_P(TablePost, CalculatedFieldsAndEventsSeeTheStoredRecord) {
    ShownTable& t = *table;
    t.Close();
    t.AddCalculatedField("TWICE", platform::ftInteger, 0, platform::fkCalculated);
    t.OnCalcFields = [](platform::DataSet& d) {
        platform::Field& id = d.FieldByName("ID");
        if (!id.IsNull()) d.FieldByName("TWICE").SetAsInteger(2 * id.AsInteger());
    };
    std::vector<std::string> journal;
    t.BeforePost = [&](platform::DataSet& d) { journal.push_back("before " + d.FieldByName("ID").AsString()); };
    t.AfterPost = [&](platform::DataSet& d) {
        journal.push_back("after " + d.FieldByName("ID").AsString() + " " + d.FieldByName("TWICE").AsString());
    };
    t.Open();
    Add("p", 1);
    Add("q", 2);
    EXPECT_EQ(t.FieldByName("TWICE").AsInteger(), 4);
    EXPECT_EQ(journal, (std::vector<std::string>{"before ", "after 1 2", "before ", "after 2 4"}));
}

// A source linked to the dataset is told of the change once per post,
// and reads the stored record; with the controls off it is told at the end.
TEST_P(TablePost, ALinkedSourceSeesOneChangePerPost) {
    ShownTable& t = *table;
    platform::DataSource source(nullptr);
    ChangeCounter link;
    link.SetDataSource(&source);
    source.SetDataSet(&t);
    const int linked = link.changes;
    Add("u", 1);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
    const int perAdd = link.changes - linked;
    EXPECT_GE(perAdd, 1);
    Add("v", 2);
    EXPECT_EQ(link.changes - linked, 2 * perAdd);
    t.DisableControls();
    Add("w", 3);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
    ExpectActiveRecordIsTheStoredOne();
    const int beforeEnable = link.changes;
    t.EnableControls();
    EXPECT_EQ(link.changes, beforeEnable + 1);
    source.SetDataSet(nullptr);
}

// With a filter the record posted is shown only where the filter lets it
// through.
TEST_P(TablePost, AFilterStillDecidesWhatThePostShows) {
    ShownTable& t = *table;
    for (const char* s : {"keep1", "keep2"}) Add(s, 1);
    t.SetFilterText("S <> 'hide'");
    t.SetFiltered(true);
    t.First();
    Add("hide", 3);
    EXPECT_NE(t.FieldByName("S").AsString(), "hide");
    Add("keep3", 4);
    EXPECT_EQ(t.FieldByName("S").AsString(), "keep3");
    EXPECT_EQ(TextColumn(t, "S"), (std::vector<std::string>{"keep1", "keep2", "keep3"}));
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TablePost, ::testing::Values(Kind::Disk, Kind::DiskWithBlob, Kind::Memory), KindName);

}  // namespace
