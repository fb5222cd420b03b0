// Disk tables through their slots: the road from creating a table in a file
// to reading its records back after the file was closed, the table's life
// (create, open, close, empty, rename, delete, field rename) with its
// errors, the most-updated file, bitmap numbers, cursor positions after a
// delete, temporary indexes made after the open, and the lock entry points.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DiskTableSupport.h"

using namespace disktabletest;
using storagetest::NativeErrorOf;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// Each test gets a new fixture object, and SetUp makes a new database file in that object's own
// temporary folder, so no test sees tables left by another. Tests open the file themselves,
// because single-user or multi-user mode is chosen at each open.
class DiskTableTest : public ::testing::Test {
protected:
    void SetUp() override { disktabletest::CreateDiskDatabase(path); }

    // Members are built in this order and destroyed in reverse. path calls folder.File in its
    // initializer, so folder must stay above it, and the waits and services declared first outlive
    // the folder.
    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    TempFolder folder;
    std::string path = folder.File("tables.qvn");
};

// ---------------------------------------------------------------------------
// The main road

TEST_F(DiskTableTest, RecordsAndBlobsSurviveClosingAndReopeningTheFile) {
    const std::string large = Text(3, 20000);
    Rows expected;
    {
        // The block ends the first OpenDatabase before the second one is made. Without it the
        // later reads could be answered from what the first one still held in memory, and would
        // say nothing about the file.
        OpenDatabase open(path, false);
        CreateTableT(open);
        TableT t(open.Table(), open.Cursor());
        ASSERT_TRUE(t.Insert(1, "one", "small value"));
        ASSERT_TRUE(t.Insert(2, "two"));
        ASSERT_TRUE(t.Insert(3, "three", large));
        ASSERT_TRUE(t.Insert(4, "four", Text(4, 100)));
        const std::string replaced = Text(9, 5000);
        ASSERT_TRUE(t.Update(1, "uno", &replaced));
        ASSERT_TRUE(t.Update(2, "dos"));
        ASSERT_TRUE(t.Delete(4));
        // Row 1 gets a new name and a new document, row 2 a new name over a document that was
        // never set, row 3 stays as inserted and row 4 is gone. Four inserts less one delete give
        // the count of 3 checked below.
        expected = {{1, {"uno", replaced}}, {2, {"dos", ""}}, {3, {"three", large}}};
        EXPECT_EQ(expected, t.All());
        EXPECT_EQ(3, t.table.InternalGetRecordCount(t.cursor));
    }
    OpenDatabase again(path, false);
    TableT t(again.Table(), again.Cursor());
    EXPECT_EQ(expected, t.All());
    EXPECT_EQ(3, t.table.InternalGetRecordCount(t.cursor));
    EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
    // The index came back with the table and orders by its key.
    ASSERT_TRUE(t.Insert(0, "zero"));
    // Id 0 was inserted last, so a walk that starts with 0 must follow the index key and not the
    // order of insertion. The index is chosen by its ObjectID, not by its position in the list of
    // definitions.
    t.cursor.FIndexID = t.table.IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    // FirstPosition set and LastPosition cleared put the cursor before the first record, so the
    // first grmNext returns the first key. Both flags are set because earlier calls on this cursor
    // may have moved it.
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    std::vector<int32_t> keys;
    while (t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) keys.push_back(t.IdIn(t.cursor.FCurrentRecordBuffer));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), keys);
}

TEST_F(DiskTableTest, ATransactionReachesTheFileAtCommitAndNotAtRollback) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        // Each pass needs a file of its own: both create the same table, and creating over a
        // listed name raises an error.
        TempFolder own;
        const std::string file = own.File("t.qvn");
        disktabletest::CreateDiskDatabase(file);
        {
            OpenDatabase open(file, false);
            CreateTableT(open);
            TableT t(open.Table(), open.Cursor());
            ASSERT_TRUE(t.Insert(1, "kept", "k"));
            open.session.StartTransaction();
            // One insert and one delete inside the transaction leave one record whichever way it
            // ends: 1 + 1 - 1 after a commit, the original 1 after a rollback. The count alone
            // can't tell the two apart, so the rows read after reopening do: row 2 for commit, row
            // 1 for rollback.
            ASSERT_TRUE(t.Insert(2, "in transaction", Text(2, 9000)));
            ASSERT_TRUE(t.Delete(1));
            if (commit)
                open.session.Commit(true);
            else
                open.session.Rollback();
            EXPECT_EQ(commit ? 1 : 1, t.table.InternalGetRecordCount(t.cursor));
        }
        OpenDatabase again(file, false);
        TableT t(again.Table(), again.Cursor());
        const Rows expected = commit ? Rows{{2, {"in transaction", Text(2, 9000)}}} : Rows{{1, {"kept", "k"}}};
        EXPECT_EQ(expected, t.All());
        EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
    }
}

// ---------------------------------------------------------------------------
// Temporary indexes

TEST_F(DiskTableTest, ATemporaryIndexMadeAfterAPlainReadOrdersByItsKeyAndFollowsARollback) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    const std::vector<std::pair<int32_t, std::string>> fruit = {{1, "cherry"}, {2, "apple"}, {3, "banana"}};
    for (const auto& [id, name] : fruit) ASSERT_TRUE(t.Insert(id, name));
    ASSERT_EQ(fruit.size(), t.All().size());
    // Reading through stored indexes only needs no cache for temporary ones.
    EXPECT_EQ(nullptr, t.table.TemporaryPageManager());
    // The call returns the new index's ID, which goes straight into FIndexID below. The cache for
    // temporary pages exists from this point on; the check just before shows that plain reading
    // had not made one.
    const int32_t byName = t.table.IndexManager()->CreateTemporaryIndex(t.cursor, {"NAME"}, {"ASC"}, {"CASE"});
    ASSERT_NE(nullptr, t.table.TemporaryPageManager());
    // Every call starts again before the first record, so the same lambda can be used before,
    // inside and after a transaction without depending on where the last walk stopped.
    const auto inNameOrder = [&] {
        t.cursor.FIndexID = byName;
        t.cursor.FirstPosition = true;
        t.cursor.LastPosition = false;
        std::vector<int32_t> ids;
        while (t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) ids.push_back(t.IdIn(t.cursor.FCurrentRecordBuffer));
        return ids;
    };
    // By name the order is apple (2), banana (3), cherry (1), which differs from both the id order
    // and the insertion order 1, 2, 3.
    EXPECT_EQ((std::vector<int32_t>{2, 3, 1}), inNameOrder());
    // The rollback pass runs first on purpose of the check that follows it: aardvark (4) sorts to
    // the front while its transaction is open, and the commit pass then expects 2, 3, 5, 1. A
    // leftover entry for 4 would break that list. Blueberry (5) falls between banana and cherry
    // and must stay after the commit.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        open.session.StartTransaction();
        ASSERT_TRUE(t.Insert(commit ? 5 : 4, commit ? "blueberry" : "aardvark"));
        EXPECT_EQ((commit ? std::vector<int32_t>{2, 3, 5, 1} : std::vector<int32_t>{4, 2, 3, 1}), inNameOrder());
        if (commit)
            open.session.Commit(true);
        else
            open.session.Rollback();
    }
    EXPECT_EQ((std::vector<int32_t>{2, 3, 5, 1}), inNameOrder());
}

// ---------------------------------------------------------------------------
// Table life

TEST_F(DiskTableTest, CreatingWithoutFieldsRaisesAndWritesNothing) {
    OpenDatabase open(path, false);
    const std::set<int32_t> before = open.UsedPages();
    TQVNCursor creator;
    creator.FTableName = "EMPTY";
    creator.FSession = &open.session;
    // The table object is taken from the database directly so that CreateTable can be given empty
    // definitions. The static_cast is not checked at run time and relies on this database handing
    // out disk tables.
    auto& table = static_cast<TQVNDiskTableData&>(*open.db.FindOrCreateTableData(creator));
    TQVNFieldDefs noFields;
    TQVNIndexDefs noIndexes;
    TQVNConstraintDefs noConstraints;
    EXPECT_EQ(20128, NativeErrorOf([&] { table.CreateTable(creator, noFields, noIndexes, noConstraints); }));
    // Comparing the whole set of used pages, not just its size, also catches a page that was freed
    // while another was taken.
    EXPECT_EQ(before, open.UsedPages());
    TQVNStringList names;
    open.db.GetTablesList(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(DiskTableTest, CreatingOverAListedNameGivesBackEveryPageItAdded) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    const std::set<int32_t> before = open.UsedPages();
    // The name is already in the table list, so the second creation raises 30395. Whatever pages
    // it had taken by then must be free again, or every failed attempt would make the file grow.
    EXPECT_EQ(30395, NativeErrorOf([&] { CreateTableT(open); }));
    EXPECT_EQ(before, open.UsedPages());
    // The first table is untouched.
    TableT t(open.Table(), open.Cursor());
    ASSERT_TRUE(t.Insert(1, "a"));
    EXPECT_EQ(1u, t.All().size());
}

TEST_F(DiskTableTest, ForeignKeysAreRefusedAtCreation) {
    OpenDatabase open(path, false);
    TQVNCursor creator;
    creator.FTableName = "FK";
    creator.FSession = &open.session;
    auto& table = static_cast<TQVNDiskTableData&>(*open.db.FindOrCreateTableData(creator));
    TQVNFieldDefs fields;
    Field(fields, "ID", aftInteger, 0);
    TQVNIndexDefs noIndexes;
    TQVNConstraintDefs constraints;
    // The constraint is added as a unique one and then retyped, so what creation refuses here is
    // the ConstraintType value ctFK.
    constraints.AddUnique()->ConstraintType = ctFK;
    const std::set<int32_t> before = open.UsedPages();
    EXPECT_EQ(30040, NativeErrorOf([&] { table.CreateTable(creator, fields, noIndexes, constraints); }));
    EXPECT_EQ(before, open.UsedPages());
}

TEST_F(DiskTableTest, OpeningErrors) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    EXPECT_EQ(30396, NativeErrorOf([&] { open.Cursor("NOPE"); }));

    HarnessCursor& first = open.Cursor();
    TQVNDiskTableData& table = open.Table();
    // This cursor is built by hand instead of through open.Cursor because FExclusive has to be set
    // before the table is opened with it.
    harness::HarnessCursor exclusive(open.session, "T");
    exclusive.FExclusive = true;
    // An exclusive open needs the table to itself, and the first cursor is still connected, even
    // though both belong to the same session. The refusal must leave the cursor list at one entry
    // and the first cursor's table lock in place.
    EXPECT_EQ(20242, NativeErrorOf([&] { table.OpenTable(exclusive); }));
    EXPECT_EQ(1u, table.CursorList().size()) << "a refused exclusive open is not listed";
    EXPECT_TRUE(first.FTableLockedByCursor);
}

TEST_F(DiskTableTest, DeleteTableRemovesItAndGivesItsPagesBack) {
    OpenDatabase open(path, false);
    const std::set<int32_t> empty = open.UsedPages();
    CreateTableT(open);
    {
        HarnessCursor& c = open.Cursor();
        TableT t(open.Table(), c);
        // Ids divisible by 3 get a 7000-size document and the others one of 50, which makes 10
        // large and 20 small ones. Deleting the table then has to give back pages used for
        // documents of both sizes as well as those of the records.
        for (int32_t id = 1; id <= 30; ++id) ASSERT_TRUE(t.Insert(id, "n", Text(id, id % 3 == 0 ? 7000 : 50)));
        // Another cursor has it open.
        TQVNCursor deleter;
        deleter.FTableName = "T";
        deleter.FSession = &open.session;
        EXPECT_EQ(20017, NativeErrorOf([&] { t.table.DeleteTable(&deleter, false); }));
    }
    // The open cursor is what made the deletion above fail with 20017. All cursors are closed
    // first, then the same deletion is tried again with a fresh cursor that was never opened on
    // the table.
    open.CloseAll();
    TQVNCursor deleter;
    deleter.FTableName = "T";
    deleter.FSession = &open.session;
    TQVNDiskTableData& table = open.Table();
    table.DeleteTable(&deleter, false);
    // A true answer shows that no cursor was still connected. The reference named table is not
    // used after this call; later steps ask the database for the table again.
    EXPECT_TRUE(table.FreeIfNoCursorsConnected());
    EXPECT_EQ(empty, open.UsedPages()) << "every page of the table is free again";
    EXPECT_EQ(30396, NativeErrorOf([&] { open.Cursor(); }));
    open.CloseAll();
    // The name can be used again.
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    EXPECT_TRUE(t.All().empty());
}

TEST_F(DiskTableTest, RenameKeepsTheRecordsUnderTheNewName) {
    {
        OpenDatabase open(path, false);
        CreateTableT(open);
        {
            TableT t(open.Table(), open.Cursor());
            ASSERT_TRUE(t.Insert(1, "a", "doc"));
        }
        open.CloseAll();
        TQVNCursor renamer;
        renamer.FTableName = "T";
        renamer.FSession = &open.session;
        TQVNDiskTableData& table = open.Table();
        table.RenameTable("U", &renamer);
        // Only the stored name changes. The object in memory still answers T, so it is let go
        // below, and the table is looked up as U after a reopen.
        EXPECT_EQ("T", table.TableName()) << "the object keeps its old name";
        EXPECT_FALSE(renamer.FExclusive);
        table.FreeIfNoCursorsConnected();
    }
    // A second OpenDatabase has to read the table list from the file, which shows that the new
    // name was stored and the old one is gone: T raises 30396 like any unlisted name.
    OpenDatabase again(path, false);
    EXPECT_EQ(30396, NativeErrorOf([&] { again.Cursor("T"); }));
    again.CloseAll();
    TableT t(again.Table("U"), again.Cursor("U"));
    EXPECT_EQ((Rows{{1, {"a", "doc"}}}), t.All());
}

TEST_F(DiskTableTest, RenameAndEmptyRefuseATableOpenElsewhereInTheProcess) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    // This open cursor is the reason for both refusals below. The cursor named other is never
    // connected, so the list must still hold one entry at the end.
    open.Cursor();
    TQVNCursor other;
    other.FTableName = "T";
    other.FSession = &open.session;
    EXPECT_EQ(20242, NativeErrorOf([&] { open.Table().RenameTable("U", &other); }));
    EXPECT_EQ(20242, NativeErrorOf([&] { open.Table().EmptyTable(&other); }));
    EXPECT_FALSE(other.FExclusive) << "the cursor's exclusive flag is put back";
    EXPECT_EQ(1u, open.Table().CursorList().size());
}

TEST_F(DiskTableTest, EmptyTableMovesTheStateOnAndKeepsTheTable) {
    int32_t stateBefore = 0;
    {
        OpenDatabase open(path, false);
        CreateTableT(open);
        {
            TableT t(open.Table(), open.Cursor());
            for (int32_t id = 1; id <= 10; ++id) ASSERT_TRUE(t.Insert(id, "n", Text(id, 3000)));
            // The state is read after ten inserts, while the table is still open, and kept outside
            // the block to be compared with the state found after emptying and reopening.
            stateBefore = t.table.DiskRecords()->TableState();
        }
        const std::set<int32_t> beforeEmpty = open.UsedPages();
        open.CloseAll();
        TQVNCursor emptier;
        emptier.FTableName = "T";
        emptier.FSession = &open.session;
        open.Table().EmptyTable(&emptier);
        // The used pages shrink but need not fall to the level of an empty database, because the
        // table itself stays: its definition is still there, and it is opened and written again
        // below.
        EXPECT_LT(open.UsedPages().size(), beforeEmpty.size());
    }
    OpenDatabase again(path, false);
    TableT t(again.Table(), again.Cursor());
    EXPECT_TRUE(t.All().empty());
    EXPECT_EQ(0, t.table.InternalGetRecordCount(t.cursor));
    EXPECT_NE(0, t.table.DiskRecords()->TableState()) << "an emptied table never looks like a new one";
    EXPECT_NE(stateBefore, t.table.DiskRecords()->TableState());
    ASSERT_TRUE(t.Insert(5, "after", "x"));
    EXPECT_EQ((Rows{{5, {"after", "x"}}}), t.All());
}

TEST_F(DiskTableTest, RenamedFieldIsStoredAtOnce) {
    {
        OpenDatabase open(path, false);
        CreateTableT(open);
        TQVNDiskTableData& table = open.Table();
        open.Cursor();
        // Nothing is saved or committed by the test between this call and the end of the block, so
        // the new name can be found after the reopen only if the rename itself stored it.
        table.RenameField("NAME", "TITLE");
    }
    OpenDatabase again(path, false);
    again.Cursor();
    // The number starts at -1, so kName can only come from the lookup. It shows that the renamed
    // field kept its position.
    int32_t no = -1;
    EXPECT_NE(nullptr, again.Table().FindFieldDef("TITLE", no));
    EXPECT_EQ(kName, no);
}

// ---------------------------------------------------------------------------
// Stored values

TEST_F(DiskTableTest, TheMostUpdatedFileOfAThreeFieldTableIs36Bytes) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    ASSERT_TRUE(t.Insert(1, "a"));
    ASSERT_TRUE(t.Insert(2, "b"));
    TQVNInternalDBTransactedAccessFile& file = *t.table.TableMostUpdatedFile();
    ASSERT_EQ(36, file.GetSize(0));
    uint8_t bytes[36];
    file.ReadFile(0, bytes, 36, false);
    int32_t n, state, count;
    std::memcpy(&n, bytes, 4);
    // The field count takes bytes 0 to 3 and the state starts at 28, which leaves 24 bytes between
    // them, 8 for each of the three fields. State and record count take 4 bytes each, so the file
    // ends at 4 + 24 + 8 = 36. memcpy is used because a byte array need not be aligned for
    // int32_t.
    std::memcpy(&state, bytes + 28, 4);
    std::memcpy(&count, bytes + 32, 4);
    EXPECT_EQ(3, n);
    EXPECT_EQ(t.table.DiskRecords()->TableState(), state);
    EXPECT_EQ(2, count);
    EXPECT_EQ(state, t.table.LastUsedTableState());
}

// The metadata stream ends with the two index roots: the record-page
// index's, then the BLOB-page index's, -1 for a table without BLOB fields.
TEST_F(DiskTableTest, TheMetadataStreamEndsWithTheIndexRoots) {
    for (bool withBlob : {true, false}) {
        SCOPED_TRACE(withBlob ? "with a BLOB field" : "without");
        OpenDatabase open(path, false);
        // Both passes work on the same database file, so the two tables need different names.
        const std::string name = withBlob ? "WITH" : "WITHOUT";
        TQVNCursor creator;
        creator.FTableName = name;
        creator.FSession = &open.session;
        auto& created = static_cast<TQVNDiskTableData&>(*open.db.FindOrCreateTableData(creator));
        TQVNFieldDefs fields;
        Field(fields, "ID", aftInteger, 0);
        if (withBlob) Field(fields, "DOC", aftBlob, 0);
        TQVNIndexDefs noIndexes;
        TQVNConstraintDefs noConstraints;
        created.CreateTable(creator, fields, noIndexes, noConstraints);
        // The creating cursor is closed and the table opened again through the usual road, so the
        // roots compared below are those the table has after an open.
        created.CloseTable(creator);
        open.Cursor(name);
        TQVNDiskTableData& table = open.Table(name);
        TQVNInternalDBTransactedAccessFile& file = *table.TableMetadataFile();
        const int32_t size = file.GetSize(0);
        // This must be an ASSERT: with fewer than 8 bytes, the offset size - 8 below would point
        // before the start of the buffer.
        ASSERT_GE(size, 8);
        std::vector<uint8_t> content(static_cast<size_t>(size));
        file.ReadFile(0, content.data(), size, false);
        int32_t recordRoot, blobRoot;
        std::memcpy(&recordRoot, content.data() + size - 8, 4);
        std::memcpy(&blobRoot, content.data() + size - 4, 4);
        EXPECT_EQ(table.DiskRecords()->RecordPageIndex().RootPageNo(), recordRoot);
        EXPECT_GT(recordRoot, 0);
        if (withBlob)
            EXPECT_EQ(table.BlobManager()->BlobPageIndex().RootPageNo(), blobRoot);
        else
            EXPECT_EQ(-1, blobRoot);
        int32_t stored = 0, decompressed = 0;
        TQVNCompressionAlgorithm algorithm = acaNone;
        bool changed = false;
        file.GetFileSize(0, stored, decompressed, algorithm, changed, false);
        EXPECT_EQ(acaZLIB, algorithm) << "the metadata is stored compressed";
    }
}

// Record numbers through the table in physical order, across pages.
TEST_F(DiskTableTest, RecordNumbersRoundTripAcrossPages) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    for (int32_t id = 1; id <= 300; ++id) ASSERT_TRUE(t.Insert(id, "n"));
    ASSERT_GT(t.table.GetBitmapSize(0), 2 * t.table.DiskRecords()->MaxRecordsOnPage()) << "several pages";
    // The numbers are the first two, one in the middle and the last two of 300 records. Record
    // numbers start at 1, so 301 is the first one past the end and raises 20113.
    for (int64_t recNo : {int64_t{1}, int64_t{2}, int64_t{150}, int64_t{299}, int64_t{300}}) {
        t.table.InternalSetRecNo(t.cursor, recNo);
        EXPECT_EQ(recNo, t.table.InternalGetRecNo(t.cursor));
    }
    EXPECT_EQ(20113, NativeErrorOf([&] { t.table.InternalSetRecNo(t.cursor, 301); }));
}

TEST_F(DiskTableTest, BitmapNumbersFollowPagesAndSlots) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    EXPECT_EQ(1, t.table.GetBitmapSize(0)) << "no record page yet";
    ASSERT_TRUE(t.Insert(1, "a"));
    const int64_t perPage = t.table.DiskRecords()->MaxRecordsOnPage();
    const TQVNPageItemID id = t.cursor.CurrentRecordID;
    // Pages are counted from page 0 of the file, not from the table's first page, so the size
    // covers every slot up to the end of the record's page. With 10 records to a page, a record on
    // page 7 would give (7 + 1) * 10 = 80.
    EXPECT_EQ((int64_t{id.PageNo} + 1) * perPage, t.table.GetBitmapSize(0));
    struct Case {
        TQVNPageItemID id;
    } cases[] = {{{0, 0}}, {{id.PageNo, 0}}, {{id.PageNo, static_cast<uint16_t>(perPage - 1)}},
                 {{2000000000, 3}}};
    for (const Case& c : cases) {
        // The number is page times slots per page plus slot, so dividing by the slots per page
        // gives the page back and the remainder the slot. With 10 slots, page 7 slot 9 is 79, and
        // 79 gives 7 and 9 again. This holds only while the slot is below the slots per page.
        const int64_t n = t.table.GetBitmapRecNoByRecordID(c.id);
        EXPECT_EQ(int64_t{c.id.PageNo} * perPage + c.id.ItemNo, n) << "computed in 64 bits";
        const TQVNPageItemID back = t.table.GetRecordIDByBitmapRecNo(n);
        EXPECT_EQ(c.id.PageNo, back.PageNo);
        EXPECT_EQ(c.id.ItemNo, back.ItemNo);
    }
}

TEST_F(DiskTableTest, ABlobStreamForWritingStartsEmptyAndZeroBlockSizeIsRefused) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    ASSERT_TRUE(t.Insert(1, "a", "stored text"));
    ASSERT_TRUE(t.Find(1));
    EXPECT_EQ("stored text", t.ReadDoc());
    // The record already holds an 11-character document, yet the stream opened for writing has
    // size 0: writing replaces the old content and does not begin with it.
    std::unique_ptr<TQVNStream> write = t.table.InternalCreateBlobStream(t.cursor, false, kDoc, bomWrite);
    EXPECT_EQ(0, write->Size());
    write.reset();
    // The block size is changed in the field definition the open table uses, after the normal read
    // and write streams have worked, so the zero alone explains error 20149.
    t.table.FieldManager()->FieldDefs().GetFieldDef(kDoc)->BLOBBlockSize = 0;
    EXPECT_EQ(20149, NativeErrorOf([&] { t.table.InternalCreateBlobStream(t.cursor, false, kDoc, bomRead); }));
}

// ---------------------------------------------------------------------------
// Cursor positions after a delete

TEST_F(DiskTableTest, DeletingMovesTheCursorToANeighbourOrBeforeTheFirst) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    ASSERT_TRUE(t.Insert(1, "only"));
    ASSERT_TRUE(t.Delete(1));
    EXPECT_TRUE(t.cursor.FirstPosition) << "the only record: before the first";
    EXPECT_FALSE(t.cursor.LastPosition);

    for (int32_t id = 1; id <= 3; ++id) ASSERT_TRUE(t.Insert(id, "n"));
    ASSERT_TRUE(t.Find(2));
    ASSERT_TRUE(t.table.DeleteRecord(t.cursor));
    // grmCurrent reads the record the cursor stands on without moving, so it shows where the
    // delete left it. Of 1, 2 and 3 the record 2 is gone, and the cursor must stand on 3.
    ASSERT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, grmCurrent));
    EXPECT_EQ(3, t.IdIn(t.cursor.FCurrentRecordBuffer)) << "a middle record: the next one";
    ASSERT_TRUE(t.Find(3));
    ASSERT_TRUE(t.table.DeleteRecord(t.cursor));
    // Records 1 and 3 were left and 3 has just been deleted, so there is no next record. The
    // cursor falls back to 1; it goes before the first only when no record remains, as in the case
    // at the top.
    EXPECT_FALSE(t.cursor.FirstPosition);
    ASSERT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, grmCurrent));
    EXPECT_EQ(1, t.IdIn(t.cursor.FCurrentRecordBuffer)) << "the last of several: the one before";
}

// ---------------------------------------------------------------------------
// Lock entry points

TEST_F(DiskTableTest, SingleUserLockEntryPointsAnswerAtOnceWithoutPlacingLocks) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    ASSERT_TRUE(t.Insert(1, "a"));
    const TQVNPageItemID id = t.cursor.CurrentRecordID;
    // In single-user mode every lock type is granted, and each unlock answers true too, so callers
    // can use the same lock and unlock calls in both modes.
    for (TQVNLockType type : {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX}) {
        EXPECT_TRUE(t.table.LockTable(0, type, 1, 1, false));
        EXPECT_TRUE(t.table.UnlockTable(0, type, false));
    }
    EXPECT_TRUE(t.table.LockRecord(0, id, 1, 1));
    // LockRecord has just answered true, yet the record does not count as locked: the answer is
    // given without anything being noted down.
    EXPECT_FALSE(t.table.IsRecordLocked(0, id));
    EXPECT_TRUE(t.table.UnlockRecord(0, id));
    EXPECT_EQ(0, open.db.TableLockManager()->SessionLocks(0).Count()) << "nothing reached the lock manager";
}

}  // namespace

// ---------------------------------------------------------------------------
// The repair road

namespace {

// The tests share one pattern: Fill a table, damage the file in a way the table does not notice,
// reopen it through Repair, then open it once more without repairing to see what was stored.
class DiskTableRepairTest : public DiskTableTest {
protected:
    static constexpr int32_t kRows = 250;
    // Rows over several record pages.
    void Fill(OpenDatabase& open) {
        CreateTableT(open);
        TableT t(open.Table(), open.Cursor());
        // A failing ASSERT leaves only this helper, and the calling test goes on. It also needs a
        // void function, which is why Repair, which returns rows, uses EXPECT.
        for (int32_t id = 1; id <= kRows; ++id) ASSERT_TRUE(t.Insert(id, "row" + std::to_string(id), Text(id, 100)));
        open.CloseAll();
    }
    // Opens the table for repair and answers its rows.
    Rows Repair(OpenDatabase& open) {
        // The flag has to be on the table object before the cursor is opened, since the repair is
        // part of opening the table.
        open.Table().SetIsRepairing(true);
        TableT t(open.Table(), open.Cursor());
        const Rows rows = t.All();
        EXPECT_EQ(static_cast<int64_t>(rows.size()), t.table.InternalGetRecordCount(t.cursor));
        EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
        return rows;
    }
};

TEST_F(DiskTableRepairTest, ACountTheIndexDisagreesWithIsRebuiltAndStored) {
    {
        OpenDatabase open(path, false);
        Fill(open);
        TableT t(open.Table(), open.Cursor());
        TQVNInternalDBTransactedAccessFile& file = *t.table.TableMostUpdatedFile();
        uint8_t bytes[36];
        file.ReadFile(0, bytes, 36, false);
        const int32_t wrong = 55;
        // Offset 32 is the record count in the 36-byte most-updated file. It is set to 55 while
        // the index still leads to 250 records; the other bytes are written back as they were
        // read.
        std::memcpy(bytes + 32, &wrong, 4);
        file.WriteFile(-2, bytes, 36, acaNone, 0);
        // WriteFile and ApplyChanges are given the same number, -2, so that the change just
        // written is the one applied. The next block reads 55 from the file and so shows that it
        // arrived.
        open.Pages().ApplyChanges(-2);
    }
    {
        OpenDatabase open(path, false);
        TableT t(open.Table(), open.Cursor());
        // A plain open takes the stored count as it is and does not compare it with the index.
        // Only the explicit validation finds the difference and raises 20292.
        EXPECT_EQ(55, t.table.InternalGetRecordCount(t.cursor));
        EXPECT_EQ(20292, NativeErrorOf([&] { t.table.ValidateRecordPageIndex(t.cursor); }));
    }
    {
        OpenDatabase open(path, false);
        EXPECT_EQ(static_cast<size_t>(kRows), Repair(open).size());
    }
    OpenDatabase again(path, false);
    TableT t(again.Table(), again.Cursor());
    EXPECT_EQ(kRows, t.table.InternalGetRecordCount(t.cursor)) << "the most-updated file holds the counted records";
    EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
    EXPECT_EQ(static_cast<size_t>(kRows), t.All().size());
}

// An interrupted commit can free a record page the index still lists with
// its old count: the counts add up, and only a look at each listed page
// tells.
TEST_F(DiskTableRepairTest, AListedPageTheFileHoldsFreeIsDroppedFromTheIndex) {
    int32_t freedPage = -1;
    {
        OpenDatabase open(path, false);
        Fill(open);
        TableT t(open.Table(), open.Cursor());
        ASSERT_TRUE(t.Find(1));
        freedPage = t.cursor.CurrentRecordID.PageNo;
        open.CloseAll();
        // The page is freed behind the table's back: the table is already closed, and nothing
        // tells its record-page index, which goes on listing the page with its old count.
        open.Pages().FreeSpaceManager()->FreePage(freedPage);
    }
    Rows rows;
    {
        OpenDatabase open(path, false);
        rows = Repair(open);
        // How many rows are lost depends on how many fit on a page, so the test sets bounds: fewer
        // than 250, because one page is gone, but more than 0, because the rest must survive.
        EXPECT_LT(rows.size(), static_cast<size_t>(kRows));
        EXPECT_GT(rows.size(), 0u) << "the other pages keep their records";
        EXPECT_EQ(0u, rows.count(1)) << "the records of a freed page are gone with it";
        bool listed = false;
        // The callback gets the page number first and ignores the second value. The "or" keeps an
        // earlier hit, so a match on one page is not overwritten by the pages after it.
        open.Table().DiskRecords()->RecordPageIndex().ForEachRecordPage(
            0, [&](int32_t p, int32_t) { listed = listed || p == freedPage; });
        EXPECT_FALSE(listed);
    }
    // New records never land on the freed page while the index names it.
    OpenDatabase again(path, false);
    TableT t(again.Table(), again.Cursor());
    for (int32_t id = 100; id < 110; ++id) ASSERT_TRUE(t.Insert(id, "new"));
    const Rows after = t.All();
    EXPECT_EQ(rows.size() + 10, after.size());
    EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
}

}  // namespace

// ---------------------------------------------------------------------------
// Multi-user mode against another process

namespace {

using storagetest::Worker;

// These tests use a worker process for the other side of a lock conflict. It is given the start
// page of the table's locks file, so LocksPage first creates the table, stores one row and returns
// that number after closing everything.
class DiskTableMultiUserTest : public DiskTableTest {
protected:
    // The table's locks file, as the worker names it.
    int32_t LocksPage() {
        OpenDatabase open(path, true);
        CreateTableT(open);
        TableT t(open.Table(), open.Cursor());
        EXPECT_TRUE(t.Insert(1, "a", "x"));
        return t.table.TableLocksFile()->GetStartPageNo();
    }
};

TEST_F(DiskTableMultiUserTest, ATableLockedElsewhereIsReportedOnceTheTriesAreSpent) {
    const int32_t locks = LocksPage();
    Worker other;
    ASSERT_NE("err", other.Ask("connect " + path + " 1").substr(0, 3));
    ASSERT_EQ("true", other.Ask("locktable " + std::to_string(locks) + " X 1 1"));

    OpenDatabase open(path, true);
    EXPECT_EQ(20209, NativeErrorOf([&] { open.Cursor(); }));
    // The failed attempt is cleared away before the exclusive one. The same foreign lock gives two
    // codes: 20209 for an ordinary open and 20208 for an exclusive one.
    open.CloseAll();
    harness::HarnessCursor exclusive(open.session, "T");
    exclusive.FExclusive = true;
    EXPECT_EQ(20208, NativeErrorOf([&] { exclusive.Attach(open.Table()); }));
}

TEST_F(DiskTableMultiUserTest, AReadWhileAnotherProcessWritesIsRefusedAfterTheSharedLockTries) {
    const int32_t locks = LocksPage();
    // The table is opened before the worker takes its lock, so the errors below come from reading
    // and not from opening.
    OpenDatabase open(path, true);
    TableT t(open.Table(), open.Cursor());
    EXPECT_EQ(1, t.table.InternalGetRecordCount(t.cursor));

    Worker other;
    ASSERT_NE("err", other.Ask("connect " + path + " 1").substr(0, 3));
    ASSERT_EQ("true", other.Ask("locktable " + std::to_string(locks) + " RW 1 1"));
    t.cursor.FirstPosition = true;
    // The same conflict is reported in different ways: GetRecordBuffer answers grrError, while
    // Locate raises 20214 and counting a range raises 20218.
    EXPECT_EQ(grrError, t.table.GetRecordBuffer(t.cursor, grmNext));
    EXPECT_EQ(20214, NativeErrorOf([&] { t.table.Locate(t.cursor, nullptr); }));
    // Counting a range reads the records it counts, so it waits as the
    // other reads do: a commit in the middle would make it count some rows
    // before and some after.
    uint8_t* low = t.cursor.NewBuffer();
    uint8_t* high = t.cursor.NewBuffer();
    t.Fill(low, 0, "");
    t.Fill(high, 10, "");
    t.cursor.FIndexID = t.table.IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    // The range runs from 0 to 10 on the index, so the single stored row with id 1 lies inside it
    // and the count is 1 once the lock is gone.
    t.cursor.ApplyRange(low, high, 1, 1, false, false);
    EXPECT_EQ(20218, NativeErrorOf([&] { t.table.GetRecordCount(t.cursor); }));

    ASSERT_EQ("true", other.Ask("unlocktable " + std::to_string(locks) + " RW"));
    // The same cursor with the same range now succeeds, so the refused count left both usable.
    EXPECT_EQ(1, t.table.GetRecordCount(t.cursor));
    // The range and the index are taken off before the last read, which then checks that plain
    // reading works again too.
    t.cursor.ResetRange();
    t.cursor.FIndexID = -1;
    t.cursor.FirstPosition = true;
    EXPECT_EQ(grrOK, t.table.GetRecordBuffer(t.cursor, grmNext));
    EXPECT_EQ(1, t.IdIn(t.cursor.FCurrentRecordBuffer));
}

// A read-only process shares a file held single-user and takes the tables
// lock to read the table list. The holder, the only process that can change
// the list, opens its tables from the list it keeps without waiting for that
// lock; its own changes of the list still wait for it.
TEST_F(DiskTableTest, AReadOnlySharerHoldingTheTablesLockDelaysOnlyTheHoldersListChanges) {
    OpenDatabase open(path, false);
    CreateTableT(open);
    // Opening and closing once here, before the worker connects, means that the open made under
    // the worker's lock is a new one and not a cursor that was still connected.
    open.Cursor();
    open.CloseAll();
    Worker w;
    ASSERT_EQ(w.Ask("connect " + path + " 0"), "0");
    ASSERT_EQ(w.Ask("readonly"), "1");
    ASSERT_EQ(w.Ask("locktables"), "ok");
    {
        TableT t(open.Table(), open.Cursor());
        ASSERT_TRUE(t.Insert(1, "one"));
        EXPECT_EQ((Rows{{1, {"one", ""}}}), t.All());
    }
    open.CloseAll();
    EXPECT_EQ(20210, NativeErrorOf([&] { CreateTableT(open, "U"); }));
    ASSERT_EQ(w.Ask("unlocktables"), "ok");
    // The same creation succeeds once the lock is released. Had the refused attempt left U in the
    // list, this would raise 30395.
    CreateTableT(open, "U");
    EXPECT_EQ(w.Ask("disconnect"), "ok");
    EXPECT_NO_THROW(open.Cursor("U"));
}

}  // namespace
