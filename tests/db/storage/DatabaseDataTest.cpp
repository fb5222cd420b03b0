// The open-database object over the test kinds: table lookup by name, the
// session list, freeing, commit and rollback with and without a page cache,
// the table-level checks it relies on, and its one lock shared with its
// tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BTreeTestSupport.h"
#include "StorageTestUtil.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNPage.h"

using btreetest::TestPages;
using storagetest::NativeErrorOf;
using tabletest::TestDatabaseData;
using tabletest::TestTableData;
using Log = std::vector<std::string>;

namespace {

// CP932 names. The katakana DI has the trail byte 'a', the katakana A the
// trail byte 'A': upper-casing bytes one by one would make them equal.
const std::string kKatakanaA = "\x83\x41";
const std::string kKatakanaDi = "\x83\x61";
// Full-width letters take two bytes each. The trail bytes run from 60 to 62 here and from 81 to 83
// in the lower-case name, 0x21 apart, so shifting bytes by the ASCII case distance of 0x20 cannot
// pair them. The trail bytes 61 and 62 are also the codes of 'a' and 'b'.
const std::string kFullWidthUpperABC = "\x82\x60\x82\x61\x82\x62";
const std::string kFullWidthLowerABC = "\x82\x81\x82\x82\x82\x83";
// The trail bytes B6 and D6 lie outside ASCII, so the two omegas match only where a comparison
// knows the case pairs of the code page.
const std::string kGreekCapitalOmega = "\x83\xb6";
const std::string kGreekSmallOmega = "\x83\xd6";

// Records which objects asked to be forgotten.
class RecordingOpenDatabaseList : public TQVNOpenDatabaseList {
public:
    // The call is recorded even if the object is not in entries, and repeats are kept, so a second
    // request for the same object shows up in removed.
    void Remove(TQVNDatabaseData* databaseData) noexcept override {
        removed.push_back(databaseData);
        std::erase(entries, databaseData);
    }

    // Neither vector owns its objects. Pointers in removed may outlive the database they name and
    // serve for comparison alone.
    std::vector<TQVNDatabaseData*> entries;
    std::vector<TQVNDatabaseData*> removed;
};

// A page of the session with every data byte = fill, handed back dirty.
int32_t ChangePage(TQVNPageManager& pages, int32_t sessionID, uint8_t fill) {
    // The page number is read while the page is still held, because after PutPage the pointer is
    // no longer the caller's to use.
    TQVNPage* page = pages.AddPage(sessionID, ptTableIndex);
    std::memset(page->PageData(), fill, static_cast<size_t>(page->PageDataSize()));
    const int32_t no = page->PageNo();
    pages.PutPage(page);
    return no;
}

// A session the page manager does not know counts as 0, the same answer as for a session whose
// changes are all applied or cancelled.
int32_t DirtyPageCount(const TQVNPageManager& pages, int32_t sessionID) {
    const TQVNSessionPageInfo* session = pages.FindSession(sessionID);
    return session ? session->DirtyPages->Count() : 0;
}

// One test database, listed in an installed list of open databases, its
// tables writing to the log.
class DatabaseDataTest : public ::testing::Test {
protected:
    DatabaseDataTest() : previousList(QVNOpenDatabaseList()) {
        // The list goes in before the first database is made, and the one found there was saved in
        // the initializer above so that the destructor can put it back.
        SetQVNOpenDatabaseList(&openDatabases);
        UseDatabase(nullptr);
    }
    // The database goes first, while this fixture's list is still installed and the log its tables
    // write to still exists. Restoring the list earlier would send the removal to the previous
    // list.
    ~DatabaseDataTest() override {
        owner.reset();
        SetQVNOpenDatabaseList(previousList);
    }

    // Null pages give a database without a page cache. Calling this again replaces the fixture's
    // current database, and pointers to its tables must not be used afterwards.
    void UseDatabase(std::unique_ptr<TQVNPageManager> pages) {
        auto made = std::make_unique<TestDatabaseData>(std::move(pages));
        made->log = &log;
        db = made.get();
        openDatabases.entries.push_back(db);
        // A database replaced here is destroyed by this assignment, after the new one is listed,
        // so its removal is recorded now. Tests that count removals clear the record after the
        // call.
        owner = std::move(made);
    }
    // Each call makes a new cursor. The cursors are held by pointer, so references handed out
    // earlier stay valid when the vector grows. The cursor does not join a table's cursor list
    // until OpenTable.
    TQVNCursor& CursorOn(const std::string& tableName, TQVNBaseSession* session = nullptr) {
        cursors.push_back(std::make_unique<TQVNCursor>());
        cursors.back()->FTableName = tableName;
        cursors.back()->FSession = session;
        return *cursors.back();
    }
    TQVNTableData* Open(const std::string& tableName) { return db->FindOrCreateTableData(CursorOn(tableName)); }
    // Also where a table of that name in another case is open.
    TQVNTableData* Create(const std::string& tableName) { return db->CreateTableData(CursorOn(tableName)); }

    TQVNOpenDatabaseList* previousList;
    RecordingOpenDatabaseList openDatabases;
    Log log;
    // Declared before owner, so the cursors are destroyed after the database whose tables may list
    // them.
    std::vector<std::unique_ptr<TQVNCursor>> cursors;
    std::unique_ptr<TQVNDatabaseData> owner;
    // The same object as owner, seen as its test type. It dangles once owner is reset.
    TestDatabaseData* db = nullptr;
};

// ---------------------------------------------------------------------------
// Finding tables by name

TEST_F(DatabaseDataTest, FindTableDataComparesUpperCasedNamesAndTakesTheFirstMatch) {
    // Create skips the lookup, which is how three spellings of "orders" get into one list, at
    // positions 1, 2 and 5. FindOrCreateTableData would have returned the first of them.
    const std::vector<std::string> names = {"CUSTOMERS", "Orders", "ORDERS", kKatakanaA, kFullWidthUpperABC, "orders"};
    for (const std::string& name : names) Create(name);
    struct Case {
        const char* what;
        std::string lookup;
        int expected;  // position in names, -1 for none
    };
    const Case cases[] = {
        {"lower case finds the upper-case name", "customers", 0},
        {"of names differing only in case, the earlier", "orders", 1},
        {"the earlier whatever the lookup's case", "ORDERS", 1},
        {"a double-byte name equal byte for byte", kKatakanaA, 3},
        {"a trail byte 'a' is not upper-cased into another character", kKatakanaDi, -1},
        {"full-width letters stay as they are, as in the file's table list", kFullWidthLowerABC, -1},
        {"a prefix of a name", "CUSTOMER", -1},
        {"an empty name", "", -1},
    };
    for (const Case& c : cases) {
        TQVNTableData* found = db->FindTableData(CursorOn(c.lookup));
        // The list keeps the order of creation, so a position in names is also the position in the
        // list. Comparing pointers tells apart tables whose names match without case.
        TQVNTableData* expected = c.expected < 0 ? nullptr : db->TableDataList()[static_cast<size_t>(c.expected)].get();
        EXPECT_EQ(found, expected) << c.what;
    }
}

TEST_F(DatabaseDataTest, FindOrCreateTableDataCreatesOncePerName) {
    TQVNTableData* first = Open("Invoices");
    EXPECT_EQ(Open("Invoices"), first);
    // The lookup ignores case, and the table keeps the spelling it was first opened with,
    // "Invoices".
    EXPECT_EQ(Open("INVOICES"), first);
    EXPECT_EQ(db->created, 1);
    EXPECT_EQ(first->TableName(), "Invoices");
    EXPECT_EQ(first->DatabaseData(), db);

    TQVNTableData* second = Open("Payments");
    EXPECT_NE(second, first);
    EXPECT_EQ(db->created, 2);
    ASSERT_EQ(db->TableDataList().size(), 2u);
    EXPECT_EQ(db->TableDataList()[1].get(), second);
}

TEST_F(DatabaseDataTest, TableExistsIgnoresCaseByTheCollationOverTheKindsTableList) {
    // These names fold by the collation here, while FindTableData leaves double-byte letters as
    // they are. The full-width lower-case name is therefore found by this check but not by that
    // lookup.
    for (const std::string& name : {std::string("CUSTOMERS"), kFullWidthUpperABC, kKatakanaA, kGreekCapitalOmega})
        Open(name);
    // ARCHIVE is never opened, so a true answer for "archive" can come from the kind's own list
    // alone, and that list is matched without case as well.
    db->storedTables = {"ARCHIVE"};
    struct Case {
        const char* what;
        std::string name;
        bool exists;
    };
    const Case cases[] = {
        {"the name as written", "CUSTOMERS", true},
        {"lower case", "customers", true},
        {"mixed case", "Customers", true},
        {"full-width letters fold", kFullWidthLowerABC, true},
        {"Greek letters fold", kGreekSmallOmega, true},
        {"a double-byte name", kKatakanaA, true},
        {"a trail byte 'a' is not the letter", kKatakanaDi, false},
        {"a table only the kind lists", "archive", true},
        {"a prefix of a name", "CUSTOMER", false},
        {"an empty name", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(db->TableExists(c.name), c.exists) << c.what;
}

// ---------------------------------------------------------------------------
// Sessions and freeing

TEST_F(DatabaseDataTest, SessionsConnectAsSessionZeroAndDisconnectOneByOne) {
    TQVNBaseSession first, second;
    // A value other than 0 shows that connecting overwrites the number. The second session keeps
    // its default until it connects.
    first.FSessionID = 7;
    db->ConnectSession(first);
    db->ConnectSession(second);
    EXPECT_EQ(first.FSessionID, 0);
    EXPECT_EQ(second.FSessionID, 0);
    EXPECT_EQ(db->SessionList(), (std::vector<TQVNBaseSession*>{&first, &second}));

    db->DisconnectSession(first);
    // Disconnecting a session that is no longer listed does nothing. In particular it does not
    // take out the remaining one.
    db->DisconnectSession(first);
    EXPECT_EQ(db->SessionList(), (std::vector<TQVNBaseSession*>{&second}));
}

TEST_F(DatabaseDataTest, FreeIfNoSessionsConnectedWaitsForTheLastSession) {
    TQVNBaseSession session;
    db->ConnectSession(session);
    TQVNTableData* table = Open("T1");
    // Kept because the address is still compared after the object is gone. It is not dereferenced
    // from then on.
    TQVNDatabaseData* object = db;

    // With a session connected the call answers false and leaves the caller's owner, the tables
    // and the open-database list as they were.
    EXPECT_FALSE(db->FreeIfNoSessionsConnected(owner));
    ASSERT_EQ(owner.get(), object);
    EXPECT_EQ(Open("t1"), table);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(openDatabases.removed.empty());

    db->DisconnectSession(session);
    // The object is destroyed through the caller's own pointer, which is why the owner is passed
    // in and comes back null.
    EXPECT_TRUE(db->FreeIfNoSessionsConnected(owner));
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(log, Log{"free T1"});
    EXPECT_EQ(openDatabases.removed, std::vector<TQVNDatabaseData*>{object});
    EXPECT_TRUE(openDatabases.entries.empty());
}

TEST_F(DatabaseDataTest, FreeIfNoSessionsConnectedRefusesAnOwnerOfAnotherObject) {
    std::unique_ptr<TQVNDatabaseData> other = std::make_unique<TestDatabaseData>();
    TQVNDatabaseData* otherObject = other.get();
    Open("T1");
    // The owner must hold the very object the call is made on. The mismatch is found before
    // anything is released, so both databases survive and table T1 is not freed.
    EXPECT_THROW(db->FreeIfNoSessionsConnected(other), std::invalid_argument);
    EXPECT_EQ(other.get(), otherObject);
    EXPECT_EQ(owner.get(), db);
    EXPECT_TRUE(log.empty());
}

TEST_F(DatabaseDataTest, FreeingReleasesEveryTableFromTheFirstAndLeavesTheOpenDatabaseListOnce) {
    enum class Way { Destroy, FreeThenDestroy, DestroyWithoutList };
    struct Case {
        const char* what;
        Way way;
    };
    const Case cases[] = {
        {"destroyed", Way::Destroy},
        {"freed, then destroyed", Way::FreeThenDestroy},
        {"destroyed with no list installed", Way::DestroyWithoutList},
    };
    for (const Case& c : cases) {
        UseDatabase(nullptr);
        // On the first pass UseDatabase has just destroyed the fixture's initial database and its
        // removal was recorded. Both records are emptied so that they hold this case alone.
        log.clear();
        openDatabases.removed.clear();
        for (const char* name : {"A", "B", "C"}) Open(name);
        TQVNDatabaseData* object = db;
        // The list is taken away after the tables are open, so the destructor runs with none
        // installed and has nowhere to report to.
        if (c.way == Way::DestroyWithoutList) SetQVNOpenDatabaseList(nullptr);
        if (c.way == Way::FreeThenDestroy) {
            // Free already empties the table list and leaves the open-database list. The
            // destructor that follows must not do either again, hence one entry in removed and one
            // "free" line for each table.
            owner->Free();
            EXPECT_TRUE(owner->TableDataList().empty()) << c.what;
        }
        owner.reset();
        SetQVNOpenDatabaseList(&openDatabases);

        // No table is still listed while it is destroyed.
        EXPECT_EQ(log, (Log{"free A", "free B", "free C"})) << c.what;
        const std::vector<TQVNDatabaseData*> removed =
            c.way == Way::DestroyWithoutList ? std::vector<TQVNDatabaseData*>{} : std::vector{object};
        EXPECT_EQ(openDatabases.removed, removed) << c.what;
    }
}

TEST_F(DatabaseDataTest, FreeingOneTableTakesItOutOfTheListBeforeItGoes) {
    Open("A");
    TQVNTableData* b = Open("B");
    Open("C");
    log.clear();
    db->FreeTableData(b);
    EXPECT_EQ(log, (Log{"free B"})) << "not listed while destroyed";
    TQVNStringList names;
    db->GetTablesList(names);
    EXPECT_EQ(names, (TQVNStringList{"A", "C"}));

    // Made with this database but not through it, so it is absent from the table list. Knowing its
    // database is not enough to be freed by it.
    TestTableData stranger(db);
    EXPECT_THROW(db->FreeTableData(&stranger), std::invalid_argument);
    EXPECT_THROW(db->FreeTableData(b), std::invalid_argument) << "already gone";
}

// ---------------------------------------------------------------------------
// Commit and rollback

TEST_F(DatabaseDataTest, WithoutPagesCommitDoesNothingAndRollbackStillRollsBackEveryTable) {
    for (const char* name : {"A", "B", "C"}) Open(name);
    // Without a page manager there is nothing to write, and the tables are not told of the commit.
    // Rollback does reach them, in the order they were opened and with the session number.
    db->Commit(3, true);
    EXPECT_TRUE(log.empty());
    db->Rollback(3);
    EXPECT_EQ(log, (Log{"rollback A 3", "rollback B 3", "rollback C 3"}));
}

TEST_F(DatabaseDataTest, CommitAppliesAndRollbackCancelsOnlyTheSessionsPageChanges) {
    UseDatabase(std::make_unique<TestPages>(64));
    // The downcast holds because UseDatabase was handed a TestPages on the line before.
    auto& pages = static_cast<TestPages&>(*db->PageManager());
    Open("A");
    const int32_t committed = ChangePage(pages, 1, 0x11);
    const int32_t cancelled = ChangePage(pages, 2, 0x22);

    // Session 1's page reaches its image with the fill 0x11, while session 2's page stays dirty.
    // Commit does not call the tables here either, so the log is empty.
    db->Commit(1, false);
    ASSERT_FALSE(pages.images[static_cast<size_t>(committed)].empty());
    EXPECT_EQ(pages.images[static_cast<size_t>(committed)][0], 0x11);
    EXPECT_EQ(DirtyPageCount(pages, 1), 0);
    EXPECT_EQ(DirtyPageCount(pages, 2), 1);
    EXPECT_TRUE(log.empty());

    // Rollback does two things: it cancels the session's page changes, then or before that it has
    // each table roll back. The cancelled page was newly added, so its number becomes free again
    // and one live page remains, the committed one.
    db->Rollback(2);
    EXPECT_EQ(DirtyPageCount(pages, 2), 0);
    EXPECT_EQ(pages.freeNumbers.count(cancelled), 1u);
    EXPECT_EQ(pages.LivePages(), 1);
    EXPECT_EQ(log, Log{"rollback A 2"});
}

TEST_F(DatabaseDataTest, TableAppliesAndCancelsPageChangesOnlyOutsideATransaction) {
    struct Case {
        const char* what;
        bool cancel;
        bool inTransaction;
        bool stillDirty;
        bool written;
    };
    const Case cases[] = {
        {"apply outside a transaction writes", false, false, false, true},
        {"apply inside a transaction leaves it to the commit", false, true, true, false},
        {"cancel outside a transaction drops the change", true, false, false, false},
        {"cancel inside a transaction leaves it to the rollback", true, true, true, false},
    };
    for (const Case& c : cases) {
        TestPages pages(64);
        TestTableData table;
        // The table borrows the page manager. Declared after it, the table is destroyed first.
        table.UsePages(&pages);
        const int32_t no = ChangePage(pages, 4, 0x44);
        if (c.cancel)
            table.CancelChanges(4, c.inTransaction);
        else
            table.ApplyChanges(4, c.inTransaction);
        EXPECT_EQ(DirtyPageCount(pages, 4), c.stillDirty ? 1 : 0) << c.what;
        // An empty image means that page number has not been written.
        EXPECT_EQ(!pages.images[static_cast<size_t>(no)].empty(), c.written) << c.what;
        // The two cases inside a transaction leave the page dirty, so the change is dropped before
        // the page manager goes at the end of the pass.
        pages.CancelChanges(4);
    }
}

// ---------------------------------------------------------------------------
// Table-level checks the database's tables make

TEST_F(DatabaseDataTest, DeleteTableIsRefusedWhileACursorHasTheTableOpenExceptInDesignMode) {
    TQVNTableData* table = Open("Goods");
    TQVNCursor& cursor = CursorOn("Goods");
    table->OpenTable(cursor);

    std::string message;
    // NativeErrorOf gives the native error of the exception, and 0 where the call passes, as in
    // the checks below.
    EXPECT_EQ(NativeErrorOf([&] { table->DeleteTable(nullptr, false); }, &message), 20017);
    EXPECT_NE(message.find("Cannot delete table 'Goods'. Table is open by another dataset"), std::string::npos)
        << message;
    // The cursor is still open at this point, so it is the design-mode argument that lets the call
    // through.
    EXPECT_EQ(NativeErrorOf([&] { table->DeleteTable(&cursor, true); }), 0);

    table->CloseTable(cursor);
    EXPECT_EQ(NativeErrorOf([&] { table->DeleteTable(&cursor, false); }), 0);
}

TEST_F(DatabaseDataTest, RenameTableIsRefusedWhileACursorHasTheTableOpen) {
    TQVNTableData* table = Open("Goods");
    TQVNCursor& cursor = CursorOn("Goods");
    table->OpenTable(cursor);

    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { table->RenameTable("Wares", nullptr); }, &message), 10150);
    EXPECT_NE(message.find("Cannot rename table 'Goods'. Table is open by another dataset"), std::string::npos)
        << message;
    // The refusal comes before the name is touched, so the table can still be found as "Goods".
    EXPECT_EQ(table->TableName(), "Goods");

    table->CloseTable(cursor);
    table->RenameTable("Wares", nullptr);
    // The lookup goes by the table's current name. After the rename the same object answers to the
    // new name in another case, and the old name finds nothing.
    EXPECT_EQ(db->FindTableData(CursorOn("WARES")), table);
    EXPECT_EQ(db->FindTableData(CursorOn("Goods")), nullptr);
}

TEST_F(DatabaseDataTest, CursorsJoinAndLeaveTheTablesCursorList) {
    TQVNTableData* table = Open("Goods");
    TQVNCursor& first = CursorOn("Goods");
    TQVNCursor& second = CursorOn("Goods");
    TQVNCursor& never = CursorOn("Goods");
    table->OpenTable(first);
    table->OpenTable(second);
    EXPECT_EQ(table->CursorList(), (std::vector<TQVNCursor*>{&first, &second}));

    // Closing a cursor that did not join, or one that has already left, changes nothing, so a
    // close needs no check beforehand.
    table->CloseTable(never);
    table->CloseTable(first);
    EXPECT_EQ(table->CursorList(), std::vector<TQVNCursor*>{&second});
    table->CloseTable(second);
    table->CloseTable(second);
    EXPECT_TRUE(table->CursorList().empty());
}

// ---------------------------------------------------------------------------
// The one lock

TEST_F(DatabaseDataTest, TableLockIsTheDatabasesRecursiveSection) {
    TQVNTableData* table = Open("Stock");
    // Both tables' calls and the database's count on one section: two locks here and one below
    // make a depth of 3, without this thread blocking itself.
    table->Lock();
    table->Lock();
    db->Lock();
    // The question has to come from another thread, since the section would let its holder
    // straight in.
    auto other = std::async(std::launch::async, [&] { return db->TableExists("STOCK"); });
    // Two unlocks, one through each object, bring the depth from 3 to 1, so the other thread must
    // still wait.
    db->Unlock();
    table->Unlock();
    // Still held once by this thread.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The last unlock lets the other thread finish. It has to come before get, which would
    // otherwise wait for a lock this thread holds.
    table->Unlock();
    EXPECT_TRUE(other.get());
}

TEST(TableDataLock, ATableWithoutADatabaseObjectHasNoLockToTake) {
    TestTableData table;
    // The lock belongs to the database object, so a table without one reports an error instead of
    // carrying on unlocked.
    EXPECT_THROW(table.Lock(), std::logic_error);
    EXPECT_THROW(table.Unlock(), std::logic_error);
}

}  // namespace
