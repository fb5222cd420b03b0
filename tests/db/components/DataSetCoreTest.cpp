// The dataset component over the local cursor: opening and closing with the
// database it attaches, navigation, record numbers, bookmarks, editing with
// the copy of the record as it was, and the read-only refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "db/foundation/QVNException.h"
#include "platform/data/DatabaseError.h"

using namespace dstest;
using comptest::NativeErrorOf;

namespace {

// Each test gets a memory table T with rows 1 to 5. Tests that need a file or a unique index call
// one of the helpers below; the memory table is there in any case.
class DataSetCore : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        MakeStandardTable("T", {{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {5, "five"}});
    }
    // A database file with the table T and its rows 1 to 5; answers its path.
    std::string MakeDiskDatabase() {
        const std::string path = folder.File("db.qvn");
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
        // A second session fills the file that the first one created. The cursor is declared after
        // the session and so is destroyed before it, and both are gone when the path reaches the
        // test.
        auto session = comptest::Connect("DB", path);
        comptest::CreateStandardTable(*session, "T");
        comptest::OpenCursor cursor(*session, "T");
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
        // answering a string cannot do.
        for (int32_t id = 1; id <= 5; ++id) EXPECT_EQ(cursor.Insert(id, "n" + std::to_string(id)), 0);
        return path;
    }
    // A memory table whose first index is a unique constraint, rows 1 to 5.
    void MakeUniqueTable(const std::string& Name) {
        // The constraint is derived from index definition 0, which MakeFields has just added, so
        // the fields must be made first. It is what makes a second row with the same ID fail.
        comptest::CreateTable(*memory, Name, [](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs& c) {
            comptest::MakeFields(f, i);
            AddConstraintDefFromIndexDef(*i.GetIndexDef(0), c);
        });
        comptest::OpenCursor cursor(*memory, Name);
        // A failure here leaves only this helper; the calling test goes on.
        for (int32_t id : {1, 2, 3, 4, 5}) ASSERT_EQ(cursor.Insert(id), 0);
    }
    storagetest::TempFolder folder;
};

// Besides reading both ways, this pins what a closed dataset looks like: no handle, no database,
// no use flags, and a RecordCount of 0 instead of an error.
TEST_F(DataSetCore, OpensReadsEveryRecordBothWaysAndCloses) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    ASSERT_TRUE(d.Active());
    EXPECT_EQ(d.RecordCount(), 5);
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(IdsBackward(d), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    d.First();
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "one");
    EXPECT_TRUE(d.FieldByName("DOC").IsNull());
    EXPECT_EQ(d.GetFieldDefs().Count(), 3);
    EXPECT_TRUE(d.GetFieldDefs().Items(0).Required);
    d.Close();
    EXPECT_FALSE(d.Active());
    EXPECT_EQ(d.Handle(), nullptr);
    EXPECT_EQ(d.Database(), nullptr);
    EXPECT_EQ(d.DBFlags(), 0);
    EXPECT_EQ(d.RecordCount(), 0);
}

// The cursor's record size includes the 7 bytes of a bookmark, while the dataset's RecordSize
// leaves them out.
TEST_F(DataSetCore, RecordLayoutOverTheCursor) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    EXPECT_EQ(d.BookmarkSize(), 7);
    EXPECT_EQ(d.RecordSize(), d.Handle()->FRecordSize - 7);
    EXPECT_EQ(d.CurrentVersion(), "7.30 ");
    // The setter takes a value and drops it, so the version reads the same afterwards.
    d.SetCurrentVersion("1.0");
    EXPECT_EQ(d.CurrentVersion(), "7.30 ");
    // The six key buffers are there while open, with their trailer cleared.
    for (int i = 0; i < 6; ++i) {
        // Valid indexes are 0 to 5. The byte at FKeyOffset, where the trailer begins after the
        // key's record data, must be zero so that a fresh buffer does not pass for one already
        // filled.
        ASSERT_NE(d.KeyBuffer(i), nullptr) << i;
        EXPECT_EQ(d.KeyBuffer(i)[d.Handle()->FKeyOffset], 0) << i;
    }
}

// The blank name is found before any database is attached, so there is nothing to hand back: the
// database is null and the flags are 0 after the error.
TEST_F(DataSetCore, OpeningWithoutDatabaseNameFailsBeforeAnyDatabase) {
    TestDataSet& d = NewDataSet("T", "");
    try {
        d.Open();
        // By default FAIL records the failure and returns; it does not throw, so the catch below
        // cannot swallow it.
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("DatabaseName property is blank"), std::string::npos);
    }
    EXPECT_EQ(d.Database(), nullptr);
    EXPECT_EQ(d.DBFlags(), 0);
}

// Unlike a blank name, a missing table is noticed only after the database has been found. The open
// flag set on the way must be cleared again, or the dataset would stay attached to a database it
// does not use.
TEST_F(DataSetCore, AFailedOpenHandsTheDatabaseBack) {
    TestDataSet& d = NewDataSet("NO_SUCH_TABLE");
    EXPECT_THROW(d.Open(), EQVNException);
    EXPECT_FALSE(d.Active());
    EXPECT_EQ(d.Database(), nullptr);
    EXPECT_EQ(d.DBFlags(), 0);
    EXPECT_EQ(d.Handle(), nullptr);
}

// A database name and whether setting it should turn InMemory on.
struct NameCase {
    const char* name;
    bool inMemory;
};

class DatabaseNameSetter : public DataSetCore, public ::testing::WithParamInterface<NameCase> {};

// The whole name is compared without regard to case, so "MeMoRy" counts and "MEMORY2" does not.
// The name is kept as it was given, not rewritten in capitals.
TEST_P(DatabaseNameSetter, InMemoryFollowsTheName) {
    TestDataSet d;
    d.SetDatabaseName(GetParam().name);
    EXPECT_EQ(d.InMemory(), GetParam().inMemory);
    EXPECT_EQ(d.DatabaseName(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Names, DatabaseNameSetter,
                         ::testing::Values(NameCase{"MEMORY", true}, NameCase{"memory", true},
                                           NameCase{"MeMoRy", true}, NameCase{"DB", false},
                                           NameCase{"MEMORY2", false}, NameCase{"", false}));

// The two properties are not mirror images. Setting InMemory to true rewrites the name to MEMORY;
// setting it to false clears only the property, so the name stays MEMORY while InMemory answers
// false.
TEST_F(DataSetCore, InMemorySetterAndTheAttachedDatabase) {
    TestDataSet d;
    d.SetDatabaseName("DB");
    d.SetInMemory(true);
    EXPECT_EQ(d.DatabaseName(), "MEMORY");
    d.SetInMemory(false);
    EXPECT_EQ(d.DatabaseName(), "MEMORY");
    EXPECT_FALSE(d.InMemory());

    TestDataSet& open = NewDataSet("T");
    open.Open();
    // The same name does nothing, even with a database attached.
    EXPECT_NO_THROW(open.SetDatabaseName("MEMORY"));
    // A real change of name is refused as long as a database is attached, since the attachment was
    // made under the old name.
    EXPECT_THROW(open.SetDatabaseName("OTHER"), platform::EDatabaseError);
    open.Close();
    // A use other than the open one keeps the database attached.
    open.SetDBFlag(kDBFlagStructure, true);
    ASSERT_NE(open.Database(), nullptr);
    EXPECT_THROW(open.SetDatabaseName("OTHER"), platform::EDatabaseError);
    // Clearing the last use releases the database, and only then is the new name accepted.
    open.SetDBFlag(kDBFlagStructure, false);
    EXPECT_EQ(open.Database(), nullptr);
    EXPECT_NO_THROW(open.SetDatabaseName("OTHER"));
}

// Each use is one bit, not a counter: IndexDefs is set twice here, yet clearing it once is enough.
// The database is attached with the first bit and released when the last one goes.
TEST_F(DataSetCore, DatabaseUseFlagsAttachOnTheFirstAndReleaseOnTheLast) {
    TestDataSet& d = NewDataSet("T");
    d.SetDBFlag(kDBFlagFieldDefs, true);
    TQVNDatabase* database = d.Database();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->DataSetCount(), 1);
    d.SetDBFlag(kDBFlagIndexDefs, true);
    d.SetDBFlag(kDBFlagIndexDefs, true);
    // FieldDefs is bit 4 and IndexDefs bit 5, so the two together read 16 + 32 = 48.
    EXPECT_EQ(d.DBFlags(), (1 << 4) | (1 << 5));
    // Bits above 15 are never set, and clearing an unset bit does nothing.
    d.SetDBFlag(16, true);
    d.SetDBFlag(1, false);
    EXPECT_EQ(d.DBFlags(), (1 << 4) | (1 << 5));
    d.SetDBFlag(kDBFlagFieldDefs, false);
    EXPECT_EQ(d.Database(), database);
    d.SetDBFlag(kDBFlagIndexDefs, false);
    EXPECT_EQ(d.Database(), nullptr);
    EXPECT_EQ(d.DBFlags(), 0);
}

// Run once without and once with KeepConnection. The first close leaves the connection up because
// the other dataset still uses it; after the second, with no dataset left, KeepConnection alone
// decides.
TEST_F(DataSetCore, TwoDatasetsShareOneDatabaseThatClosesAfterTheLastUnlessKept) {
    const std::string path = MakeDiskDatabase();
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        TQVNDatabase database(nullptr);
        database.SetDatabaseName("DB");
        database.SetDatabaseFileName(path);
        database.SetKeepConnection(keep);
        TestDataSet& a = NewDataSet("T", "DB");
        TestDataSet& b = NewDataSet("T", "DB");
        a.Open();
        b.Open();
        EXPECT_EQ(a.Database(), &database);
        EXPECT_EQ(b.Database(), &database);
        EXPECT_EQ(database.DataSetCount(), 2);
        a.Close();
        EXPECT_TRUE(database.Connected());
        b.Close();
        EXPECT_EQ(database.DataSetCount(), 0);
        EXPECT_EQ(database.Connected(), keep);
        // The database is a local of this pass, so the datasets that point to it are destroyed
        // first. The references a and b are dead from here on.
        datasets.clear();
    }
}

// A nil bookmark equals another nil one and sorts after a real one. Two real ones compare by
// position, so first comes before last.
TEST_F(DataSetCore, CompareBookmarksWithNilBookmarks) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    const platform::TBookmark first = d.GetBookmark();
    d.Last();
    const platform::TBookmark last = d.GetBookmark();
    struct Case {
        platform::TBookmark a, b;
        int expected;
    } cases[] = {{{}, {}, 0}, {first, {}, -1}, {{}, first, 1}, {first, first, 0}, {first, last, -1}, {last, first, 1}};
    for (const Case& c : cases) {
        const int r = d.CompareBookmarks(c.a, c.b);
        // Only the sign is promised, so the result is reduced to -1, 0 or 1: a 5 gives 1 - 0 = 1,
        // a -5 gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.expected);
    }
}

// Of a bookmark's 7 bytes the first 6 find the record. With the seventh overwritten, the bookmark
// must still be valid and lead to row 3, while an empty bookmark is not valid.
TEST_F(DataSetCore, BookmarksGoBackAndAreOnlySixBytesDeep) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Next();
    d.Next();
    platform::TBookmark third = d.GetBookmark();
    ASSERT_EQ(third.size(), 7u);
    d.First();
    // The seventh byte is not part of the record's identity.
    third[6] = 0x5A;
    d.GotoBookmark(third);
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 3);
    EXPECT_TRUE(d.BookmarkValid(third));
    EXPECT_FALSE(d.BookmarkValid({}));
}

// The read into a caller's room gives GetBookmark's bytes, its unused
// seventh byte zero whatever the room held, and writes nothing past them or
// where GetBookmark gives no bookmark.
TEST_F(DataSetCore, ReadBookmarkGivesGetBookmarksBytesInPlace) {
    TestDataSet& d = NewDataSet("T");
    constexpr uint8_t kFill = 0xA5;
    // One byte longer than a bookmark: the eighth is a guard that shows a write past the end. The
    // fill is not zero, so a seventh byte that was skipped differs from one that was cleared.
    std::vector<uint8_t> room(8, kFill);
    const std::vector<uint8_t> untouched = room;
    EXPECT_FALSE(d.ReadBookmark(room.data()));  // closed
    EXPECT_EQ(room, untouched);
    d.Open();
    // The room is refilled on each call, so bytes left by the row before cannot pass for this
    // row's. An ASSERT in here ends only the lambda, not the test.
    auto readMatches = [&](const std::string& where) {
        std::fill(room.begin(), room.end(), kFill);
        const platform::TBookmark expected = d.GetBookmark();
        ASSERT_EQ(expected.size(), 7u) << where;
        ASSERT_TRUE(d.ReadBookmark(room.data())) << where;
        EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 7), expected) << where;
        EXPECT_EQ(room[7], kFill) << where;
    };
    for (d.First(); !d.Eof(); d.Next()) readMatches("row " + d.FieldByName("ID").AsString());
    // A record being inserted has a bookmark too, and both ways of reading it must agree there as
    // well.
    d.Insert();
    readMatches("inserting");
    d.Cancel();
    // Going back to First before each Delete empties the table wherever the previous delete left
    // the position.
    while (!d.IsEmpty()) {
        d.First();
        d.Delete();
    }
    // The rows read above left their bytes in the room; it has to look untouched again before the
    // last comparison.
    std::fill(room.begin(), room.end(), kFill);
    EXPECT_TRUE(d.GetBookmark().empty());
    EXPECT_FALSE(d.ReadBookmark(room.data()));  // no record
    EXPECT_EQ(room, untouched);
}

// After row 2 is deleted the dataset stands on row 3. Testing the dead bookmark must leave the
// cursor there, or the Next that follows would start from the wrong place and miss row 4.
TEST_F(DataSetCore, BookmarkOfADeletedRecordIsNotValidAndThePositionStays) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Next();
    const platform::TBookmark second = d.GetBookmark();
    d.Delete();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 3);
    // The pointer itself is compared: the check may look elsewhere, but has to put the cursor's
    // current buffer back.
    uint8_t* currentBefore = d.Handle()->FCurrentRecordBuffer;
    EXPECT_FALSE(d.BookmarkValid(second));
    EXPECT_EQ(d.Handle()->FCurrentRecordBuffer, currentBefore);
    d.Next();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 4);
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 3, 4, 5}));
}

// Record numbers start at 1 and follow the row order. Setting one moves the dataset, forwards to 5
// and back to 2 alike. A record still being appended has no place yet and answers -1.
TEST_F(DataSetCore, RecNoReadAndWrite) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    EXPECT_EQ(d.RecNo(), 1);
    d.Next();
    d.Next();
    EXPECT_EQ(d.RecNo(), 3);
    d.SetRecNo(5);
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 5);
    EXPECT_EQ(d.RecNo(), 5);
    d.SetRecNo(2);
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 2);
    d.Append();
    EXPECT_EQ(d.RecNo(), -1);
    d.Cancel();
}

// The copy of the record as it was exists from Edit until Post or Cancel and is null outside that
// span. Cancel must bring back "uno", the last posted name, and not the first one.
TEST_F(DataSetCore, EditPostCancelAndDelete) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Edit();
    ASSERT_NE(d.EditRecordBuffer(), nullptr);
    d.FieldByName("NAME").SetAsString("uno");
    d.Post();
    EXPECT_EQ(d.EditRecordBuffer(), nullptr);
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "uno");

    d.Edit();
    d.FieldByName("NAME").SetAsString("never");
    d.Cancel();
    EXPECT_EQ(d.EditRecordBuffer(), nullptr);
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "uno");

    d.Append();
    d.FieldByName("ID").SetAsInteger(6);
    d.FieldByName("NAME").SetAsString("six");
    d.Post();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 6);

    d.First();
    d.Next();
    d.Delete();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 3, 4, 5, 6}));
    // Closing and opening again makes the dataset read the table afresh, so the second list shows
    // what was stored and not what was left in its buffers.
    d.Close();
    d.Open();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 3, 4, 5, 6}));
    d.First();
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "uno");
}

// After a refused Post the user must be able to correct the value and post again. So the state
// stays dsEdit or dsInsert, and the copy of the old record is the same buffer as before, not a new
// one.
TEST_F(DataSetCore, APostRefusedByAUniqueIndexKeepsStateAndCopyThenSucceeds) {
    MakeUniqueTable("U");
    TestDataSet& d = NewDataSet("U");
    d.Open();
    d.First();
    d.Edit();
    uint8_t* copy = d.EditRecordBuffer();
    d.FieldByName("ID").SetAsInteger(2);
    try {
        d.Post();
        FAIL() << "posted";
    } catch (const EQVNEngineError& e) {
        EXPECT_LT(e.ErrorCode(), 0);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(d.State(), platform::dsEdit);
    EXPECT_EQ(d.EditRecordBuffer(), copy);
    d.FieldByName("ID").SetAsInteger(10);
    d.Post();
    EXPECT_EQ(d.State(), platform::dsBrowse);
    EXPECT_EQ(d.EditRecordBuffer(), nullptr);
    // No index is active, so the changed row keeps its place: 10 stands first, where 1 was, and is
    // not sorted to the end.
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{10, 2, 3, 4, 5}));

    d.Append();
    d.FieldByName("ID").SetAsInteger(3);
    EXPECT_THROW(d.Post(), EQVNEngineError);
    EXPECT_EQ(d.State(), platform::dsInsert);
    d.FieldByName("ID").SetAsInteger(11);
    d.Post();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{10, 2, 3, 4, 5, 11}));
}

// The forms that leave the record in the buffers store and delete as Post
// and Delete do, refuse what they refuse, and with a handler set are them.
TEST_F(DataSetCore, PostAndDeleteWithoutRereadStoreAsPostAndDeleteDo) {
    MakeUniqueTable("U");
    TestDataSet& d = NewDataSet("U");
    d.Open();
    d.First();
    const platform::TBookmark first = d.GetBookmark();
    d.Next();
    const platform::TBookmark second = d.GetBookmark();

    // Row 1 is first given the ID 2, which row 2 still holds, so the post is refused; with 10 it
    // goes through.
    d.GotoBookmark(first);
    d.Edit();
    uint8_t* copy = d.EditRecordBuffer();
    d.FieldByName("ID").SetAsInteger(2);
    EXPECT_THROW(d.PostWithoutReread(), EQVNEngineError);
    EXPECT_EQ(d.State(), platform::dsEdit);
    EXPECT_EQ(d.EditRecordBuffer(), copy);
    d.FieldByName("ID").SetAsInteger(10);
    d.PostWithoutReread();
    EXPECT_EQ(d.State(), platform::dsBrowse);
    EXPECT_EQ(d.EditRecordBuffer(), nullptr);
    // Moves by a bookmark taken earlier instead of by Next, because the post left the cursor where
    // it was without reading the record back in.
    d.GotoBookmark(second);
    d.DeleteWithoutReread();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{10, 3, 4, 5}));

    // With a handler set, both calls have to behave like the plain ones, since the handler may
    // look at the current record. The first row goes from 10 to 11, row 3 is deleted, and the
    // dataset then stands on row 4.
    int afterPost = 0, afterDelete = 0;
    d.AfterPost = [&](platform::DataSet&) { ++afterPost; };
    d.AfterDelete = [&](platform::DataSet&) { ++afterDelete; };
    d.First();
    d.Edit();
    d.FieldByName("ID").SetAsInteger(11);
    d.PostWithoutReread();
    d.Next();
    d.DeleteWithoutReread();
    EXPECT_EQ(afterPost, 1);
    EXPECT_EQ(afterDelete, 1);
    // Delete read the next record in.
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 4);
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{11, 4, 5}));
    d.Close();
    d.Open();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{11, 4, 5}));
}

// A delete that looks for no record to stand on next leaves the cursor to
// a move by bookmark or First; a plain Delete after it again reads its
// neighbour in.
TEST_F(DataSetCore, APlainDeleteAfterOneWithoutRereadStandsOnTheNextRecord) {
    // Rows 1 to 5: 2 goes without a reread and the bookmark leads to 3; the plain delete of 3
    // stands on 4, and Next reaches 5. Then 1 goes without a reread, First finds 4, and its plain
    // delete stands on 5, the only row left.
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Next();
    const platform::TBookmark second = d.GetBookmark();
    d.Next();
    const platform::TBookmark third = d.GetBookmark();
    d.GotoBookmark(second);
    d.DeleteWithoutReread();
    d.GotoBookmark(third);
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 3);
    d.Delete();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 4);
    d.Next();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 5);
    d.First();
    d.DeleteWithoutReread();
    d.First();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 4);
    d.Delete();
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 5);
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{5}));
}

// Close does not post. The edited name is dropped and row 1 reads "one" again, and the appended
// row 7 is not stored, so the reopened table still has its five rows.
TEST_F(DataSetCore, ClosingInEditOrInsertCancelsThroughTheCursor) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Edit();
    d.FieldByName("NAME").SetAsString("lost");
    d.Close();
    d.Open();
    d.First();
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "one");
    d.Append();
    d.FieldByName("ID").SetAsInteger(7);
    d.Close();
    d.Open();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// The property is set before the open, so the platform's own check on CanModify answers and its
// error is raised, not one of this library's codes.
TEST_F(DataSetCore, ReadOnlyRefusals) {
    TestDataSet& d = NewDataSet("T");
    d.SetReadOnly(true);
    d.Open();
    EXPECT_FALSE(d.CanModify());
    // The platform refuses editing before the cursor is asked.
    EXPECT_THROW(d.Edit(), platform::EDatabaseError);
    EXPECT_THROW(d.Append(), platform::EDatabaseError);
    EXPECT_THROW(d.Delete(), platform::EDatabaseError);
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// The dataset's own refusals, met when the setting changes under an edit.
TEST_F(DataSetCore, ReadOnlyCodesOfPostDeleteAndAddRecord) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Edit();
    // Edit has already passed the platform's check, so only the dataset's own check can stop the
    // Post now.
    d.SetReadOnly(true);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { d.Post(); }, &message), 10032);
    EXPECT_NE(message.find("Dataset is in read only mode"), std::string::npos);
    d.SetReadOnly(false);
    // The refused Post left the edit open; it is dropped here so that the delete below starts from
    // browse state.
    d.Cancel();
    // The platform checks before the events; the dataset checks after them.
    d.BeforeDelete = [&](platform::DataSet&) { d.SetReadOnly(true); };
    EXPECT_EQ(NativeErrorOf([&] { d.Delete(); }), 10069);
    d.BeforeDelete = nullptr;
    d.SetReadOnly(false);
    // The same trick for adding: AppendRecord gets past the platform while the dataset is
    // writable, and the event then turns it read-only before the record is stored.
    d.OnNewRecord = [&](platform::DataSet&) { d.SetReadOnly(true); };
    EXPECT_EQ(NativeErrorOf([&] { d.AppendRecord({platform::Variant::FromInteger(9)}); }), 10077);
    d.OnNewRecord = nullptr;
    d.SetReadOnly(false);
    d.Cancel();
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// 38 is the length of a GUID written as text in braces: 32 hex digits, 4 hyphens and 2 braces.
TEST_F(DataSetCore, GuidFieldsHaveSize38) {
    comptest::CreateTable(*memory, "G", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        comptest::AddField(f, "ID", aftInteger);
        comptest::AddField(f, "G", aftGuid);
    });
    TestDataSet& d = NewDataSet("G");
    d.Open();
    EXPECT_EQ(d.GetFieldDefs().Items(1).DataType, platform::ftGuid);
    EXPECT_EQ(d.GetFieldDefs().Items(1).Size, 38);
}

// A dataset that was not opened has no cursor to ask. Each operation raises a code of its own, so
// the number alone tells which call was made too early. Testing a bookmark and counting records
// are the exceptions: they answer false and 0.
TEST_F(DataSetCore, OperationsWithoutACursorRaiseTheirCodes) {
    TestDataSet d;
    EXPECT_EQ(NativeErrorOf([&] { d.ClearCursorRange(); }), 10287);
    EXPECT_EQ(NativeErrorOf([&] { d.CreateKeyBuffers(); }), 10281);
    EXPECT_EQ(NativeErrorOf([&] { d.HasActiveIndex(); }), 10381);
    EXPECT_EQ(NativeErrorOf([&] { d.PrepareKeyBuffer(nullptr); }), 10280);
    EXPECT_EQ(NativeErrorOf([&] { d.ActivateFilters(); }), 10269);
    EXPECT_EQ(NativeErrorOf([&] { d.DeactivateFilters(); }), 10270);
    EXPECT_EQ(NativeErrorOf([&] { d.IsDistinctApplied(); }), 10326);
    EXPECT_EQ(NativeErrorOf([&] { d.SetSQLFilter(nullptr, nullptr, nullptr); }), 10300);
    EXPECT_EQ(NativeErrorOf([&] { d.ApplyProjection({}, {}); }), 10320);
    EXPECT_EQ(NativeErrorOf([&] { d.LocateRecord("ID", platform::Variant::FromInteger(1), 0); }), 10271);
    EXPECT_EQ(NativeErrorOf([&] { d.CopyFieldValue(0, false, 0, &d); }), 10500);
    EXPECT_EQ(NativeErrorOf([&] {
                  TQVNVariant v;
                  d.GetFieldValue(v, 0, false);
              }),
              10315);
    EXPECT_EQ(NativeErrorOf([&] {
                  TQVNVariant v;
                  d.SetFieldValue(v, 0, false);
              }),
              10316);
    EXPECT_FALSE(d.BookmarkValid({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d.RecordCount(), 0);
}

// The map holds field numbers counted from 1, while GetFieldDef counts from 0: ID is 1 in the map
// and definition 0 in the cursor. The key is as long as that field's data in memory.
TEST_F(DataSetCore, IndexFieldMapFollowsTheActiveIndex) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    EXPECT_FALSE(d.HasActiveIndex());
    EXPECT_EQ(d.IndexFieldCount(), 0);
    d.ChangeActiveIndex("BY_ID");
    EXPECT_TRUE(d.HasActiveIndex());
    EXPECT_EQ(d.IndexFieldCount(), 1);
    EXPECT_EQ(d.IndexFieldMap(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(d.KeySize(), d.Handle()->FFieldDefs.GetFieldDef(0)->MemoryDataSize);
    EXPECT_TRUE(d.IsIndexField(d.FieldByName("ID")));
    EXPECT_FALSE(d.IsIndexField(d.FieldByName("NAME")));
    // An unknown index name raises an error and is not taken for "no index"; the empty name is
    // what switches the index off, with no fields and a key size of 0.
    EXPECT_EQ(NativeErrorOf([&] { d.ChangeActiveIndex("NOPE"); }), 10325);
    d.ChangeActiveIndex("");
    EXPECT_EQ(d.IndexFieldCount(), 0);
    EXPECT_EQ(d.KeySize(), 0);
}

}  // namespace

namespace {

// A field may be listed more than once. Names that would clash get a suffix, so the second K
// becomes K_1. The projection rebuilds the fields over the cursor that is already open;
// handlesCreated staying at 1 proves that no other was made.
TEST_F(DataSetCore, ProjectionShowsTheListedFieldsUnderTheirAliasesAndKeepsTheCursor) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    TQVNCursor* cursor = d.Handle();
    // The two lists belong together by position: NAME is shown as N, and ID twice as K.
    d.ApplyProjection({"NAME", "ID", "ID"}, {"N", "K", "K"});
    ASSERT_TRUE(d.Active());
    EXPECT_EQ(d.Handle(), cursor);
    ASSERT_EQ(d.FieldCount(), 3);
    EXPECT_EQ(d.Fields(0).FieldName(), "N");
    EXPECT_EQ(d.Fields(1).FieldName(), "K");
    EXPECT_EQ(d.Fields(2).FieldName(), "K_1");
    d.First();
    EXPECT_EQ(d.FieldByName("N").AsString(), "one");
    EXPECT_EQ(d.FieldByName("K_1").AsInteger(), 1);
    // This mark is on only while the projection is being set; left on, it would still treat the
    // cursor as one to be kept.
    EXPECT_FALSE(cursor->FSettingProjection);
    EXPECT_EQ(d.handlesCreated, 1);
    // The dataset owns the cursor again: closing frees it and the next open
    // makes a new one with every field.
    d.Close();
    EXPECT_EQ(d.Handle(), nullptr);
    d.Open();
    EXPECT_EQ(d.FieldCount(), 3);
    EXPECT_EQ(d.Fields(0).FieldName(), "ID");
    // One field with no alias: lists of different lengths are refused.
    EXPECT_EQ(comptest::NativeErrorOf([&] { d.ApplyProjection({"ID"}, {}); }), 10321);
}

// The record is read into the caller's buffer, and the cursor's own current buffer must be the
// same one afterwards. While a record is being appended there is nothing stored to read, so the
// answer is false.
TEST_F(DataSetCore, GetCurrentRecordReadsTheActiveRecordAfresh) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Next();
    // The caller's buffer has to be as large as the cursor's whole record buffer, not just the
    // RecordSize the dataset reports.
    std::vector<uint8_t> buffer(static_cast<size_t>(d.Handle()->FRecordBufferSize));
    uint8_t* before = d.Handle()->FCurrentRecordBuffer;
    ASSERT_TRUE(d.GetCurrentRecord(buffer.data()));
    EXPECT_EQ(d.Handle()->FCurrentRecordBuffer, before);
    int32_t id = 0;
    ASSERT_TRUE(d.Handle()->GetFieldData(0, &id, buffer.data()));
    EXPECT_EQ(id, 2);
    d.Append();
    EXPECT_FALSE(d.GetCurrentRecord(buffer.data()));
    d.Cancel();
}

// A provider's transaction is one more use of the database with a flag of its own, held from start
// to end. Ending it with false rolls back, so the posted name is gone and the row reads "n1"
// again.
TEST_F(DataSetCore, ProviderTransactionsHoldTheDatabase) {
    TQVNDatabase database(nullptr);
    database.SetDatabaseName("DB");
    database.SetDatabaseFileName(MakeDiskDatabase());
    TestDataSet& d = NewDataSet("T", "DB");
    d.Open();
    EXPECT_FALSE(d.PSInTransaction());
    d.PSStartTransaction();
    EXPECT_TRUE(d.PSInTransaction());
    EXPECT_NE(d.DBFlags() & (1 << kDBFlagProviderTransaction), 0);
    d.Edit();
    d.FieldByName("NAME").SetAsString("rolled back");
    d.Post();
    d.PSEndTransaction(false);
    EXPECT_FALSE(d.PSInTransaction());
    EXPECT_EQ(d.DBFlags() & (1 << kDBFlagProviderTransaction), 0);
    d.Close();
    d.Open();
    d.First();
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "n1");
    // A failed start gives the flag back.
    d.PSStartTransaction();
    // A start inside a running transaction fails, but the running one is left as it was and can
    // still be ended below; after that only the open flag remains.
    EXPECT_ANY_THROW(d.PSStartTransaction());
    d.PSEndTransaction(true);
    EXPECT_EQ(d.DBFlags(), 1 << kDBFlagOpen);
    // With no handler the answer is false, meaning the update was not dealt with here. A handler
    // that sets uaApplied turns it into true.
    EXPECT_FALSE(d.PSUpdateRecord(ukModify, d));
    d.OnUpdateRecord = [](TQVNDataSet&, TQVNUpdateKind, TQVNUpdateAction& action) { action = uaApplied; };
    EXPECT_TRUE(d.PSUpdateRecord(ukModify, d));
    d.Close();
    // The database is a local and dies at the end of this test, before the fixture's teardown, so
    // the dataset using it has to go now.
    datasets.clear();
}

// Here the closing comes from the database's side. The dataset must end up closed with all its use
// flags cleared, just as if it had been closed itself.
TEST_F(DataSetCore, TheDatabaseClosingDisconnectsItsDatasets) {
    TestDataSet& d = NewDataSet("T");
    d.Open();
    std::vector<std::string> names;
    d.GetDatabaseNameList(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "MEMORY"), names.end());
    d.Database()->CloseDataSets();
    EXPECT_FALSE(d.Active());
    EXPECT_EQ(d.DBFlags(), 0);
}

}  // namespace

namespace {

// The database names session S2 before there is one and waits in the default session. It is not
// moved when S2 appears, but when a dataset of S2 first looks for "DB" and opens it.
TEST_F(DataSetCore, ADatabaseWaitingForItsSessionIsMovedThereBeforeTheFirstUse) {
    const std::string path = MakeDiskDatabase();
    TQVNDatabase database(nullptr);
    database.SetDatabaseName("DB");
    database.SetDatabaseFileName(path);
    // Named for a session that does not exist yet: it stays in the default one.
    database.SetSessionName("S2");
    ASSERT_EQ(database.Session(), DefaultSession());
    TQVNSession s2(nullptr);
    s2.SetSessionName("S2");
    TestDataSet& d = NewDataSet("T", "DB");
    d.SetSessionName("S2");
    // The dataset's session follows from its own name, so it is already S2 while the database has
    // not been moved yet.
    EXPECT_EQ(d.DBSession(), &s2);
    d.Open();
    EXPECT_EQ(d.Database(), &database);
    EXPECT_EQ(database.Session(), &s2);
    EXPECT_EQ(d.DBSession(), &s2);
    EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    d.Close();
    datasets.clear();
}

// Which database a dataset of a named session attaches at its first use:
// the session's own of that name, the shared one its owner owns before a
// plain one, or a temporary one made for it when the session has none; each
// attach is counted once and handed back with the last use.
TEST_F(DataSetCore, ADatasetOfANamedSessionAttachesTheDatabaseItsOwnerWouldFind) {
    const std::string path = MakeDiskDatabase();
    struct Case {
        const char* Name;
        bool Plain;     // a plain database "DB" in the session
        bool FormOwns;  // a shared "DB" the dataset's owner owns
        bool OwnedByForm;
        const char* Expected;  // "plain", "form" or "made"
    };
    // The third row is the telling one: a shared database owned by the form exists, but the
    // dataset has no owner, so the plain one is taken.
    const Case cases[] = {
        {"the session's own database", true, false, false, "plain"},
        {"the owner's shared database first", true, true, true, "form"},
        {"an owner's database serves no other owner", true, true, false, "plain"},
        {"the owner's database alone", false, true, true, "form"},
        {"none of that name: one made", false, false, false, "made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQVNSession s2(nullptr);
        s2.SetSessionName("S2");
        platform::Component form(nullptr);
        std::unique_ptr<TQVNDatabase> plain;
        if (c.Plain) {
            plain = std::make_unique<TQVNDatabase>(nullptr);
            plain->SetSessionName("S2");
            // Shared as well: two databases of one name must both be.
            plain->SetHandleShared(true);
            plain->SetDatabaseName("DB");
            plain->SetDatabaseFileName(path);
        }
        TQVNDatabase* formDatabase = nullptr;
        if (c.FormOwns) {
            formDatabase = new TQVNDatabase(&form);
            formDatabase->SetSessionName("S2");
            formDatabase->SetHandleShared(true);
            // Written in small letters on purpose: the dataset asks for "DB" and must still find
            // it.
            formDatabase->SetDatabaseName("db");
            formDatabase->SetDatabaseFileName(path);
        }
        // Held as a string, so that the comparisons with == below compare the text and not two
        // pointers.
        const std::string expected = c.Expected;
        const int32_t databases = s2.DatabaseCount();
        TestDataSet d(c.OwnedByForm ? &form : nullptr);
        // With no "DB" at all the session makes one: a memory one opens.
        d.SetDatabaseName(expected == "made" ? "MEMORY" : "DB");
        d.TableName = "T";
        d.SetSessionName("S2");
        // A single use flag is enough to attach and connect the database; the table itself need
        // not be opened.
        d.SetDBFlag(kDBFlagFieldDefs, true);
        TQVNDatabase* attached = d.Database();
        ASSERT_NE(attached, nullptr);
        EXPECT_EQ(attached->Session(), &s2);
        if (expected == "plain") {
            EXPECT_EQ(attached, plain.get());
        }
        if (expected == "form") {
            EXPECT_EQ(attached, formDatabase);
        }
        if (expected == "made") {
            // Exactly one database more than before, and marked as temporary, shows that it was
            // made for this dataset and not found.
            EXPECT_EQ(s2.DatabaseCount(), databases + 1);
            EXPECT_TRUE(attached->Temporary());
        }
        EXPECT_EQ(attached->RefCount(), 1);
        EXPECT_TRUE(attached->Connected());
        d.SetDBFlag(kDBFlagFieldDefs, false);
        EXPECT_EQ(d.Database(), nullptr);
        // The session keeps the one it made (it keeps connections).
        EXPECT_EQ(s2.DatabaseCount(), databases + (expected == "made" ? 1 : 0));
        // The pointer may still be used after the release: the database outlives the dataset's use
        // in every case, even the one the session made, which the session keeps.
        EXPECT_EQ(attached->RefCount(), 0);
    }
}

// The session is looked up before a database is attached, so the open ends with the name in the
// message and no use flag left set.
TEST_F(DataSetCore, AnUnknownSessionNameFailsTheOpen) {
    TestDataSet& d = NewDataSet("T");
    d.SetSessionName("NO_SUCH_SESSION");
    std::string message;
    EXPECT_EQ(comptest::NativeErrorOf([&] { d.Open(); }, &message), 20002);
    EXPECT_NE(message.find("Invalid session name 'NO_SUCH_SESSION'"), std::string::npos);
    EXPECT_EQ(d.DBFlags(), 0);
}

}  // namespace

namespace {

TEST_F(DataSetCore, ADatabaseFreedWhileAttachedIsForgotten) {
    const std::string path = MakeDiskDatabase();
    auto database = std::make_unique<TQVNDatabase>(nullptr);
    database->SetDatabaseName("DB");
    database->SetDatabaseFileName(path);
    TestDataSet& d = NewDataSet("T", "DB");
    d.Open();
    // A second use next to the open one. Closing the dataset alone would not release the database,
    // so freeing the database has to clear both.
    d.SetDBFlag(kDBFlagStructure, true);
    database.reset();
    EXPECT_FALSE(d.Active());
    EXPECT_EQ(d.Database(), nullptr);
    EXPECT_EQ(d.DBFlags(), 0);
    // The flag is already gone, so this must do nothing; reaching for the freed database here
    // would be an error.
    d.SetDBFlag(kDBFlagStructure, false);
    datasets.clear();
}

}  // namespace
