// The table list file: its stored entries, name lookup (ASCII letters fold,
// double-byte characters never do), changes in memory saved in session -2,
// and damaged list sizes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "SystemFilesCase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

using storagetest::Bytes;
using storagetest::CreateDatabaseWithSystemFiles;
using storagetest::Get;
using storagetest::PageStart;
using storagetest::Put;
using storagetest::RaisesNative;
using storagetest::ReadAll;
using storagetest::SystemFilesOpen;
using storagetest::TempFolder;
using storagetest::WriteAll;

namespace {

// A file's own 10-byte header comes right after this page header, so content on the first page
// starts at page start + kHeader + 10.
constexpr int kHeader = QVNPageHeaderLayout::Size;

// Each test gets a new database on disk with an empty table list. Tests change the list through
// one open, then check it through raw file bytes or a second open, so a result can't come just
// from what the first open keeps in memory.
class TableListTest : public ::testing::Test {
protected:
    void SetUp() override { CreateDatabaseWithSystemFiles(path); }

    // Saves the list in memory and applies session -2, as the database
    // object does after a change.
    static void SaveAndApply(SystemFilesOpen& db) {
        // Save has to come first: it leaves the changed pages in session -2, and only ApplyChanges
        // brings them into the file, where StoredList and other opens can find them.
        db.tables.Save();
        db.pm.ApplyChanges(-2);
    }
    static std::vector<std::string> Names(SystemFilesOpen& db) {
        // GetTablesList loads the stored list again and replaces the one in memory. Changes not
        // yet saved are therefore not a thing to look for here; use TableList() or TableExists()
        // for those.
        TQVNStringList names;
        db.tables.GetTablesList(names);
        return names;
    }
    // The list file's content bytes as stored (one page), after its header.
    Bytes StoredList() const {
        // Reads the file itself, past any open's pages, so changes still waiting in session -2
        // don't show. The chain to a next page is not followed, so keep the lists in these tests
        // short enough for one page.
        const Bytes b = ReadAll(path);
        const size_t data = PageStart(4) + kHeader;
        const int32_t size = Get<int32_t>(b, data + 1);
        return Bytes(b.begin() + data + 10, b.begin() + data + 10 + size);
    }

    // Must stay declared before path, whose initializer calls folder.File().
    TempFolder folder;
    std::string path = folder.File("tables.db");
};

// ---------------------------------------------------------------------------
// Stored entries

TEST_F(TableListTest, AnEntryIsStoredAs272Bytes) {
    {
        // The block ends this open before the raw bytes are read.
        SystemFilesOpen db(path);
        db.tables.AddTable(17, "Orders", 21, 22, 23);
        SaveAndApply(db);
    }
    const Bytes b = ReadAll(path);
    const size_t data = PageStart(4) + kHeader;
    EXPECT_EQ(Get<uint16_t>(b, PageStart(4) + QVNPageHeaderLayout::PageType), ptTableList);
    // Header: 10, Size 272, DecompressedSize 272, uncompressed.
    EXPECT_EQ(Bytes(b.begin() + data, b.begin() + data + 10), (Bytes{10, 0x10, 0x01, 0, 0, 0x10, 0x01, 0, 0, 0}));
    // One length byte, 255 name bytes, then four 32-bit numbers at 256, 260, 264 and 268: 1 + 255
    // + 16 = 272. Starting from zeros also demands that the 249 name bytes behind "Orders" are
    // stored as zero.
    Bytes entry(272, 0);
    const std::string name = "Orders";
    entry[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), entry.begin() + 1);
    Put<int32_t>(entry, 256, 17);
    Put<int32_t>(entry, 260, 21);
    Put<int32_t>(entry, 264, 22);
    Put<int32_t>(entry, 268, 23);
    EXPECT_EQ(StoredList(), entry);

    SystemFilesOpen again(path);
    int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
    // A new open has to get the four numbers back from the file, and finds the entry by a name in
    // other case.
    again.tables.OpenTable("orders", id, meta, mostUpdated, locks);
    EXPECT_EQ((std::vector<int32_t>{id, meta, mostUpdated, locks}), (std::vector<int32_t>{17, 21, 22, 23}));
}

TEST_F(TableListTest, ALongNameIsListedWithItsFirst255BytesAndFoundByTheWholeName) {
    // The cut at 255 bytes falls inside the capitals: 250 x's and "ABCDE" stay, "FGHIJ" and the
    // y's are lost.
    const std::string longName = std::string(250, 'x') + "ABCDEFGHIJ" + std::string(40, 'y');
    ASSERT_EQ(longName.size(), 300u);
    const std::string stored = longName.substr(0, 255);
    {
        SystemFilesOpen db(path);
        db.tables.AddTable(1, longName, 5, 6, 7);
        SaveAndApply(db);
    }
    SystemFilesOpen db(path);
    EXPECT_EQ(Names(db), std::vector<std::string>{stored});
    // 255 is the largest value the length byte can hold, which is why a name ends there.
    EXPECT_EQ(StoredList()[0], 255);
    // The whole name names the entry it made: it is neither "not exists"
    // nor a second entry of the same stored name.
    EXPECT_TRUE(db.tables.TableExists(longName));
    EXPECT_TRUE(db.tables.TableExists(stored));
    EXPECT_TRUE(RaisesNative(30395, [&] { db.tables.AddTable(2, longName, 8, 9, 10); }));
    // A name one byte shorter is a different name: lookup compares whole stored names, not
    // beginnings.
    EXPECT_FALSE(db.tables.TableExists(stored.substr(0, 254)));
}

TEST_F(TableListTest, RemovingTheFirstOfThreeMovesTheOthersUp) {
    {
        SystemFilesOpen db(path);
        db.tables.AddTable(1, "First", 10, 11, 12);
        db.tables.AddTable(2, "Second", 20, 21, 22);
        db.tables.AddTable(3, "Third", 30, 31, 32);
        // Saving all three first means the removal has to shorten a stored file, from 816 bytes to
        // 544.
        SaveAndApply(db);
        db.tables.RemoveTable("FIRST");
        SaveAndApply(db);
    }
    const Bytes stored = StoredList();
    // Two entries of 272 bytes. An ASSERT, because the lines below index into these bytes.
    ASSERT_EQ(stored.size(), 544u);
    EXPECT_EQ(std::string(stored.begin() + 1, stored.begin() + 1 + stored[0]), "Second");
    // Offset 256 is the first entry's table id and 268 its locks page. Both must be Second's, so
    // the whole entry moved and not just its name.
    EXPECT_EQ(Get<int32_t>(stored, 256), 2);
    EXPECT_EQ(Get<int32_t>(stored, 268), 22);
    SystemFilesOpen db(path);
    EXPECT_EQ(Names(db), (std::vector<std::string>{"Second", "Third"}));
}

// ---------------------------------------------------------------------------
// Name lookup

struct NameCase {
    const char* what;
    std::string listed;
    std::string asked;
    // Decides three results at once: whether the asked name is found, whether adding it is
    // refused, and whether the list then holds one entry or two.
    bool sameTable;
};

TEST_F(TableListTest, NamesFoldOnlySingleByteAsciiLetters) {
    // In Shift-JIS a trail byte can have the value of an ASCII letter. Folding byte by byte would
    // make 83 41 and 83 61 the same name, though they are two characters. The literals are split
    // before some letters because a hex escape takes in every hex digit that follows: "\x5Ca"
    // would be one escape.
    const NameCase cases[] = {
        {"ASCII case", "Orders", "ORDERS", true},
        {"ASCII case, lower asked", "ORDERS", "orders", true},
        {"different ASCII names", "Orders", "Order", false},
        {"katakana a / di: trail bytes 0x41 and 0x61", "\x83\x41", "\x83\x61", false},
        {"the same katakana", "\x83\x41", "\x83\x41", true},
        {"full-width A / a: a non-ASCII letter", "\x82\x60", "\x82\x81", false},
        {"ASCII letter after a double-byte character", "\x95\x5C" "a", "\x95\x5C" "A", true},
        {"trail byte z / Z in the middle of a name", "x\x83\x7A" "y", "X\x83\x5A" "Y", false},
        {"lead byte range top: 0xFC", "\xFC\x61" "b", "\xFC\x61" "B", true},
        {"half-width katakana is single-byte", "\xB1" "a", "\xB1" "A", true},
        {"lead byte at the end of the name", "ab\x83", "AB\x83", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is saved in this loop, so every case opens the file with an empty list again.
        SystemFilesOpen db(path);
        db.tables.AddTable(1, c.listed, 5, 6, 7);
        EXPECT_EQ(db.tables.TableExists(c.asked), c.sameTable);
        EXPECT_EQ(RaisesNative(30395, [&] { db.tables.AddTable(2, c.asked, 8, 9, 10); }), c.sameTable);
        EXPECT_EQ(db.tables.TableList().size(), c.sameTable ? 1u : 2u);
    }
}

TEST_F(TableListTest, RenameGivesTheEntryItsNewNameOnly) {
    SystemFilesOpen db(path);
    db.tables.AddTable(1, "Orders", 10, 11, 12);
    db.tables.AddTable(2, "Items", 20, 21, 22);
    db.tables.RenameTable("ORDERS", "Invoices");
    EXPECT_FALSE(db.tables.TableExists("Orders"));
    int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
    db.tables.OpenTable("invoices", id, meta, mostUpdated, locks);
    // The entry keeps its table id and page numbers, so the table's data stays reachable under the
    // new name.
    EXPECT_EQ((std::vector<int32_t>{id, meta, mostUpdated, locks}), (std::vector<int32_t>{1, 10, 11, 12}));
    // Not checked against the other entries: the caller refuses duplicates.
    db.tables.RenameTable("Invoices", "Items");
    EXPECT_EQ(db.tables.TableList().size(), 2u);
    EXPECT_EQ(db.tables.TableList()[0].Name(), "Items");
}

// ---------------------------------------------------------------------------
// Errors leave the list as it was

TEST_F(TableListTest, RefusedChangesRaiseTheirCodeAndLeaveTheList) {
    SystemFilesOpen db(path);
    db.tables.AddTable(1, "Orders", 10, 11, 12);
    int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
    // Each call fails for its own reason: a name already there, three names not there, and opening
    // a file that is already open.
    const struct {
        int32_t code;
        std::function<void()> call;
    } cases[] = {
        {30395, [&] { db.tables.AddTable(2, "orders", 20, 21, 22); }},
        {30396, [&] { db.tables.OpenTable("Items", id, meta, mostUpdated, locks); }},
        {30405, [&] { db.tables.RemoveTable("Items"); }},
        {30397, [&] { db.tables.RenameTable("Items", "Orders2"); }},
        {30393, [&] { db.tables.OpenFile(4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string message;
        EXPECT_EQ(storagetest::NativeErrorOf(c.call, &message), c.code);
        // The other four messages must contain a quote mark; OpenFile is given no table name to
        // quote.
        if (c.code != 30393) {
            EXPECT_NE(message.find("'"), std::string::npos) << message;
        }
        ASSERT_EQ(db.tables.TableList().size(), 1u);
        EXPECT_EQ(db.tables.TableList()[0].Name(), "Orders");
        EXPECT_EQ(db.tables.TableList()[0].TableID, 1);
        EXPECT_EQ(db.tables.TableList()[0].LocksFilePageNo, 12);
    }
    // The refused OpenFile call must not have disturbed the page the list was already open on.
    EXPECT_EQ(db.tables.StartPageNo(), 4);
}

TEST_F(TableListTest, AClosedListFileCannotBeReadOrWritten) {
    SystemFilesOpen db(path);
    TQVNTableListFile closed(&db.pm);
    // Page -1 is accepted without an error but leaves the object closed, as the raised codes below
    // show.
    closed.OpenFile(-1);
    EXPECT_EQ(closed.StartPageNo(), -1);
    EXPECT_TRUE(RaisesNative(30389, [&] { closed.Load(); }));
    EXPECT_TRUE(RaisesNative(30389, [&] { closed.Save(); }));
    TQVNStringList names;
    EXPECT_TRUE(RaisesNative(30389, [&] { closed.GetTablesList(names); }));
    db.tables.CloseFile();
    // Closing also empties the list in memory, so no entries of the closed file can be looked up.
    EXPECT_TRUE(db.tables.TableList().empty());
    db.tables.OpenFile(4);  // open again after closing
    db.tables.Load();
}

// ---------------------------------------------------------------------------
// Session -2 and other opens

TEST_F(TableListTest, ChangesAreMadeInSessionMinus2AndVanishWithItsCancel) {
    SystemFilesOpen db(path);
    db.tables.AddTable(1, "Orders", 10, 11, 12);
    db.tables.Save();
    // The change must not land in session 0, where cancelling session -2 would not undo it.
    EXPECT_EQ(db.pm.FindSession(0), nullptr);
    ASSERT_NE(db.pm.FindSession(-2), nullptr);
    EXPECT_GT(db.pm.FindSession(-2)->DirtyPages->Count(), 0);
    EXPECT_EQ(Names(db), std::vector<std::string>{"Orders"});  // the session sees its own change
    db.pm.CancelChanges(-2);
    // With the session's pages dropped, GetTablesList reads the unchanged file and the unsaved
    // table is gone from memory too.
    EXPECT_TRUE(Names(db).empty());
    EXPECT_TRUE(StoredList().empty());
}

TEST_F(TableListTest, AnotherOpensSavedChangeIsSeenAfterTheListIsLoadedAgain) {
    SystemFilesOpen a(path), b(path);
    b.tables.AddTable(1, "Orders", 10, 11, 12);
    SaveAndApply(b);
    EXPECT_FALSE(a.tables.TableExists("Orders"));  // the list in memory until loaded
    // Names loads the list again as a side effect, which is what makes the next check succeed.
    EXPECT_EQ(Names(a), std::vector<std::string>{"Orders"});
    EXPECT_TRUE(a.tables.TableExists("Orders"));
}

// ---------------------------------------------------------------------------
// Damaged list sizes

TEST_F(TableListTest, ADamagedListSizeRaisesAndKeepsTheListInMemory) {
    {
        SystemFilesOpen db(path);
        db.tables.AddTable(1, "Orders", 10, 11, 12);
        SaveAndApply(db);
    }
    const Bytes good = ReadAll(path);
    // 100 and 271 are not multiples of 272. -272 and 272000000 are, so a test for whole entries
    // alone would let them pass.
    const struct {
        const char* what;
        int32_t size;
    } cases[] = {
        {"not whole entries", 100},
        {"one byte short", 271},
        {"negative", -272},
        {"more than the file holds", 272 * 1000000},
        {"the largest Integer", 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened while the file is still good, so that one entry is in memory before the size is
        // damaged.
        SystemFilesOpen db(path);
        ASSERT_EQ(db.tables.TableList().size(), 1u);
        Bytes b = good;
        const size_t header = PageStart(4) + kHeader;
        Put<int32_t>(b, header + 1, c.size);
        // DecompressedSize gets the same value, as in an undamaged uncompressed file, so the two
        // fields don't give the damage away by differing.
        Put<int32_t>(b, header + 5, c.size);
        // A new stamp, as a write by another process leaves: the page is read again.
        const size_t state = PageStart(4) + QVNPageHeaderLayout::State;
        Put<int32_t>(b, state, Get<int32_t>(good, state) + 1);
        WriteAll(path, b);
        std::string message;
        const int32_t code = storagetest::NativeErrorOf([&] { db.tables.Load(); }, &message);
        EXPECT_NE(code, 0);
        // Which check refuses the size depends on the case, so any of the three codes will do.
        EXPECT_TRUE(code == 20300 || code == 20155 || code == 20189) << code << " " << message;
        // A failed Load must leave the earlier entries in place and not a cleared or half-filled
        // list.
        ASSERT_EQ(db.tables.TableList().size(), 1u);
        EXPECT_EQ(db.tables.TableList()[0].Name(), "Orders");
        // The next case opens this file again and needs it undamaged.
        WriteAll(path, good);
    }
}

}  // namespace
