// The operations of the database component on a whole file, over real files:
// create, delete, rename, truncate, the rebuilds (compact, repair, password
// and settings changes) with their wait window, the replacement of the file
// by the rebuilt copy, the executable database, and the repair an open runs
// on a file that was not closed cleanly.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/CommitCrashSupport.h"
#include "MaintenanceTestSupport.h"
#include "platform/os/Exception.h"
#include "platform/os/FileReplace.h"

using namespace comptest;
using namespace mainttest;

namespace {

// Row count handed to FilledDatabaseFile for the fixture's file. The file has to come out larger
// than 16384 bytes, because the test of a target without room asserts that before it begins.
constexpr int32_t kRows = 300;
// Kept in alphabetical order: the listing test sorts the names it gets back and compares them with
// this vector as it stands.
const std::vector<std::string> kTables{"ACCOUNTS", "ITEMS", "NOTES"};

// Gives each test a filled, password-protected file of its own and a snapshot of its content. The
// tests change or try to change the file through a component, then take a new snapshot and compare
// it with the first, while the inode tells whether the file was replaced or left in place.
class Maintenance : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        path = FilledDatabaseFile(folder, "main.qvn", kTables, kRows, {"pw"});
        // Taken before the test touches the file, so a later equal snapshot means the content
        // survived the operation.
        before = Snapshot(path, "pw");
    }
    void TearDown() override {
        // Both routines are set through platform-wide functions and would outlive the test, so
        // they are cleared here even for a test that stopped at a failed assertion.
        platform::SetFreeSpaceRoutine({});
        platform::SetReplaceRenameRoutine({});
        // The components made by Component() belong to this owner, so it goes before the base
        // class takes down what it set up.
        owner.reset();
        ComponentsTest::TearDown();
    }
    // Configures a component without opening it. Tests that keep several components alive at once
    // give each its own name; the default "MAIN" is also the name by which the truncate test's
    // table finds its database.
    TQVNDatabase* Component(const std::string& file, const std::string& password = "pw",
                            const std::string& name = "MAIN") {
        auto* database = new TQVNDatabase(owner.get());
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(file);
        database->SetPassword(password);
        return database;
    }
    // A rebuild writes its copy under this name beside the database file before the copy takes the
    // file's place. After a rebuild, finished or abandoned, the tests expect it to be gone.
    std::string Working() const { return path + ".tmp"; }

    FastFolder folder;
    std::unique_ptr<platform::Component> owner = std::make_unique<platform::Component>(nullptr);
    std::string path;
    std::string before;
};

// ---- create, delete, rename, truncate ----

TEST_F(Maintenance, CreateDatabaseMakesAClosedFileAndRefusesAnOpenOrHeldOne) {
    TQVNDatabase* fresh = Component(folder.File("new.qvn"), "", "NEW");
    fresh->SetPageSize(8192);
    fresh->CreateDatabase();
    EXPECT_FALSE(fresh->Connected());
    fresh->Open();
    EXPECT_EQ(fresh->PageSize(), 8192);
    // The component's own open state is refused with a text; the file held by a different
    // component, below, is refused with a native error code instead.
    EXPECT_EQ(ErrorText([&] { fresh->CreateDatabase(); }), "Cannot perform this operation on an open database");

    // Another component of the session holds the file open.
    TQVNDatabase* second = Component(folder.File("new.qvn"), "", "SECOND");
    EXPECT_EQ(NativeErrorOf([&] { second->CreateDatabase(); }), 20092);
    EXPECT_FALSE(second->Connected());
    fresh->Close();
    // A newly created database has no tables, so its snapshot is empty.
    EXPECT_EQ(Snapshot(folder.File("new.qvn"), ""), "");
}

TEST_F(Maintenance, DeleteRemovesTheFileAndReportsNoFailure) {
    TQVNDatabase* database = Component(path);
    database->DeleteDatabase();
    EXPECT_FALSE(Exists(path));
    // The file is already gone here. The call has to return quietly, since an exception would end
    // the test as a failure.
    database->DeleteDatabase();
    EXPECT_EQ(ErrorText([&] { database->Open(); }), "Database file '" + path + "' does not exist");
}

// The journal of a commit cut short belongs to its file: a delete removes
// it, a rename takes it along, so that the next open under the new name
// still takes the commit back instead of asking for repair.
TEST_F(Maintenance, DeleteAndRenameTakeTheJournalOfACutCommitWithTheFile) {
    const std::string file = FilledDatabaseFile(folder, "plain.qvn", {"T1"}, 20);
    // Taken before the commit is cut, so the comparison after the open shows that the unfinished
    // commit was taken back in full.
    const std::string expected = Snapshot(file, "");
    storagetest::CutCommit(file, true);
    // An assertion rather than an expectation: without a journal to begin with, the checks on
    // where it went would prove nothing.
    ASSERT_TRUE(Exists(file + "-journal"));
    const std::string renamed = folder.File("renamed.qvn");
    TQVNDatabase* database = Component(file, "", "PLAIN");
    database->RenameDatabase(renamed);
    EXPECT_FALSE(Exists(file + "-journal"));
    ASSERT_TRUE(Exists(renamed + "-journal"));
    // Fails the test if called and also declines the repair, so that a repair cannot mend the file
    // and hide a journal that was not used.
    database->OnNeedRepair = [](platform::Component*, bool& DoRepair) {
        ADD_FAILURE() << "a repair was asked for";
        DoRepair = false;
    };
    database->Open();
    EXPECT_FALSE(database->Handle()->FRepairNeeded);
    database->Close();
    EXPECT_EQ(Snapshot(renamed, ""), expected);
    // The open above used up the first journal, so a second commit is cut to give the delete a
    // journal to remove.
    storagetest::CutCommit(renamed, true);
    database->DeleteDatabase();
    EXPECT_FALSE(Exists(renamed));
    EXPECT_FALSE(Exists(renamed + "-journal"));
}

TEST_F(Maintenance, RenameMovesTheFileButNeverOntoAnExistingOne) {
    const std::string other = folder.File("other.qvn");
    {
        std::ofstream(other) << "someone else's file";
    }
    // The successful case has to come last: it moves the file, and the two refusals need it still
    // in its first place.
    const struct {
        const char* what;
        std::string target;
        bool moves;
    } cases[] = {
        {"onto an existing file", other, false},
        {"into a missing folder", folder.File("missing/x.qvn"), false},
        {"onto a free name", folder.File("renamed.qvn"), true},
    };
    TQVNDatabase* database = Component(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read again on each pass, because a rename that succeeds changes the component's file
        // name as well.
        const std::string from = database->DatabaseFileName();
        // A refused rename raises nothing. It shows in the unchanged file name and in the file
        // still being where it was.
        database->RenameDatabase(c.target);
        EXPECT_EQ(database->DatabaseFileName(), c.moves ? c.target : from);
        EXPECT_EQ(Exists(from), !c.moves);
    }
    std::string kept;
    std::getline(std::ifstream(other), kept);
    // The target of the refused rename must keep its own content, not merely still exist.
    EXPECT_EQ(kept, "someone else's file");
    EXPECT_EQ(Snapshot(folder.File("renamed.qvn"), "pw"), before);
    EXPECT_EQ(ErrorText([&] {
                  database->Open();
                  database->RenameDatabase(folder.File("again.qvn"));
              }),
              "Cannot perform this operation on an open database");
}

TEST_F(Maintenance, TruncateCutsTheFileAndLeavesTheDatabaseClosedAsItWas) {
    TQVNDatabase* database = Component(path);
    {
        database->Open();
        TQVNTable table(nullptr);
        table.SetDatabaseName("MAIN");
        table.SetTableName("NOTES");
        // Dropping a table first leaves unused space in the file for the truncation to work on.
        table.DeleteTable();
        database->Close();
    }
    const auto sizeBefore = std::filesystem::file_size(path);
    // Set to false on purpose, so that the check after the truncation notices an exclusive mode
    // that was switched on for the work and not put back.
    database->SetExclusive(false);
    database->TruncateDatabase();
    EXPECT_FALSE(database->Connected());
    EXPECT_FALSE(database->Exclusive());
    // An equal size passes too; the check fails if the file has grown.
    EXPECT_LE(std::filesystem::file_size(path), sizeBefore);
    std::vector<std::string> names;
    database->GetTablesList(names);
    // Three tables were created and NOTES was dropped, which leaves two.
    EXPECT_EQ(names.size(), 2u);
}

// ---- listing, testing, counting and flushing ----

TEST_F(Maintenance, ListingAndTestingTablesOpenAsTheyShould) {
    TQVNDatabase* database = Component(path);
    std::vector<std::string> names;
    // Listing on a closed component opens the database for the call and closes it again, as the
    // check on Connected below shows.
    database->GetTablesList(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, kTables);
    EXPECT_FALSE(database->Connected());

    // Errors are swallowed: a wrong password lists nothing.
    TQVNDatabase* wrong = Component(path, "bad", "WRONG");
    wrong->SetSilentMode(true);
    names.clear();
    wrong->GetTablesList(names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(wrong->Connected());

    // The lower-case name finds ITEMS, so the lookup ignores case. Unlike the listing, this call
    // leaves the database open.
    EXPECT_TRUE(database->TableExists("items"));
    EXPECT_TRUE(database->Connected());
    EXPECT_FALSE(database->TableExists("MISSING"));
    names.clear();
    database->GetTablesList(names);
    EXPECT_EQ(names.size(), 3u);
    // A listing that finds the database already open must not close it.
    EXPECT_TRUE(database->Connected());
    EXPECT_GE(database->GetDBFileConnectionsCount(), 1);
    database->FlushBuffers();
    database->Close();
    EXPECT_EQ(ErrorText([&] { database->FlushBuffers(); }),
              "Cannot perform this operation on a closed database");
    EXPECT_EQ(ErrorText([&] { database->GetDBFileConnectionsCount(); }),
              "Cannot perform this operation on a closed database");
}

// ---- the rebuilds ----

TEST_F(Maintenance, CompactAndChangePasswordReplaceTheFileWithAnEqualCopy) {
    TQVNDatabase* database = Component(path);
    const uint64_t original = Inode(path);
    EXPECT_TRUE(database->CompactDatabase());
    // A different inode shows that a new file took the old one's place, rather than the old one
    // being rewritten.
    EXPECT_NE(Inode(path), original);
    EXPECT_FALSE(Exists(Working()));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(Snapshot(path, "pw"), before);

    EXPECT_EQ(database->ChangePassword("secret", craBlowfish), "");
    EXPECT_EQ(database->Password(), "secret");
    EXPECT_EQ(database->CryptoAlgorithm(), craBlowfish);
    EXPECT_FALSE(Exists(Working()));
    // The old password must stop working, otherwise the file would not really have been encrypted
    // anew.
    EXPECT_EQ(NativeErrorOf([&] { Snapshot(path, "pw"); }), 30445);
    EXPECT_EQ(Snapshot(path, "secret"), before);
    database->Open();
    // Checked again after an open, so that the value is known to agree with the file and not just
    // with the property set by the change.
    EXPECT_EQ(database->CryptoAlgorithm(), craBlowfish);
    database->Close();

    // The one-argument form keeps the algorithm.
    EXPECT_EQ(database->ChangePassword("again"), "");
    EXPECT_EQ(Snapshot(path, "again", [](TQVNDatabase& d) { d.SetCryptoAlgorithm(craBlowfish); }), before);
}

TEST_F(Maintenance, CompactIntoAnotherFileLeavesTheDatabaseAlone) {
    TQVNDatabase* database = Component(path);
    const uint64_t original = Inode(path);
    EXPECT_TRUE(database->CompactDatabase(folder.File("copy.qvn")));
    // With a separate target there is no replacement step, so the original keeps its inode.
    EXPECT_EQ(Inode(path), original);
    EXPECT_EQ(Snapshot(folder.File("copy.qvn"), "pw"), before);
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

TEST_F(Maintenance, ChangeDatabaseSettingsRebuildsWithTheNewSettings) {
    TQVNDatabase* database = Component(path);
    int befores = 0;
    database->BeforeChangeDatabaseSettings = [&](platform::Component*) { ++befores; };
    std::string log;
    // The zero at the end, the maximum number of connections, is what gets refused: the same page
    // size and extent pass in the next call. The refusal comes before the Before event and before
    // a working file is made, as the two checks below show.
    EXPECT_EQ(NativeErrorOf([&] { database->ChangeDatabaseSettings(log, false, "pw", craRijndael_128, 8192, 4, 0); }),
              20274);
    EXPECT_EQ(befores, 0);
    EXPECT_FALSE(Exists(Working()));

    EXPECT_TRUE(database->ChangeDatabaseSettings(log, false, "new", craSquare, 8192, 4, 40));
    EXPECT_EQ(log, "");
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(database->Password(), "new");
    EXPECT_EQ(database->CryptoAlgorithm(), craSquare);
    database->Open();
    // These values come from the reopened file: 8192, 4 and 40 are the last three arguments of the
    // call above.
    EXPECT_EQ(database->PageSize(), 8192);
    EXPECT_EQ(database->PageCountInExtent(), 4);
    EXPECT_EQ(database->MaxConnections(), 40);
    database->Close();
    EXPECT_EQ(Snapshot(path, "new", [](TQVNDatabase& d) { d.SetCryptoAlgorithm(craSquare); }), before);
}

TEST_F(Maintenance, TheWaitWindowShowsEachRebuildAndItsEventsReplaceIt) {
    // Takes the place of the wait window and records what is done to it. It has to exist before
    // the rebuild starts.
    WaitDialogsDouble dialogs;
    TQVNDatabase* database = Component(path);
    EXPECT_TRUE(database->CompactDatabase());
    EXPECT_EQ(dialogs.wait.shown, (std::vector<std::string>{"Compacting Database..."}));
    EXPECT_EQ(dialogs.wait.showNow, 0);
    ASSERT_FALSE(dialogs.wait.progress.empty());
    // The progress may skip values but must never fall back, and it has to end at 100.
    EXPECT_EQ(dialogs.wait.progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(dialogs.wait.progress.begin(), dialogs.wait.progress.end()));
    EXPECT_EQ(dialogs.wait.closed, 1);
    EXPECT_EQ(dialogs.wait.freed, 1);

    // The repair puts its window on screen at once.
    dialogs.wait = {};
    EXPECT_EQ(database->RepairDatabase(), "");
    EXPECT_EQ(dialogs.wait.shown, (std::vector<std::string>{"Repairing Database..."}));
    EXPECT_GE(dialogs.wait.showNow, 1);
    EXPECT_EQ(dialogs.wait.closed, 1);

    // Events stand in for the window; silent mode shows none.
    dialogs.wait = {};
    std::vector<std::string> steps;
    database->BeforeChangePassword = [&](platform::Component* s) {
        EXPECT_EQ(s, database);
        steps.push_back("before");
    };
    database->OnChangePasswordProgress = [&](platform::Component*, int32_t p, bool&) {
        // Records the final step alone, since the number of calls before it depends on the size of
        // the work.
        if (p == 100) steps.push_back("100");
    };
    database->AfterChangePassword = [&](platform::Component*) { steps.push_back("after"); };
    // The password stays the same, so the snapshot at the end can still be read with "pw".
    database->ChangePassword("pw");
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front(), "before");
    // The entry before the last. With the steps before, 100, after the size is 3 and this is index
    // 1; a repeated 100 would do no harm.
    EXPECT_EQ(steps[steps.size() - 2], "100");
    EXPECT_EQ(steps.back(), "after");
    // No events are set for the settings change, so silent mode alone has to keep the window away
    // here.
    database->SetSilentMode(true);
    std::string log;
    database->ChangeDatabaseSettings(log, false, "pw", craRijndael_128, 4096, 8, 500);
    // Covers both operations, the password change with events and the silent settings change,
    // because the recording was last cleared before the first of them.
    EXPECT_EQ(dialogs.wait.windows, 0);
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

TEST_F(Maintenance, CancellingInTheWaitWindowRaises30456AndKeepsTheDatabase) {
    WaitDialogsDouble dialogs;
    dialogs.wait.abortAtStep = 1;
    TQVNDatabase* database = Component(path);
    const uint64_t original = Inode(path);
    std::string message;
    // A cancelled compaction raises. A repair, password change or settings change cancelled
    // through its progress event reports the stop in its log instead, as the last test shows.
    EXPECT_EQ(NativeErrorOf([&] { database->CompactDatabase(); }, &message), 30456);
    EXPECT_EQ(message.rfind("Operation CompactDatabase failed: ", 0), 0u) << message;
    EXPECT_FALSE(Exists(Working()));
    EXPECT_EQ(Inode(path), original);
    EXPECT_EQ(dialogs.wait.closed, 1);
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

// A small file system of its own when the process may mount one; otherwise
// the free-space routine answers as such a file system would.
class SmallFolder {
public:
    explicit SmallFolder(const std::string& path, uint64_t bytes) : FPath(path) {
        std::filesystem::create_directory(path);
        const std::string options = "size=" + std::to_string(bytes);
        // Mounting needs privileges, so a failure here is expected in an ordinary run and selects
        // the simulated answer below.
        FMounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!FMounted)
            platform::SetFreeSpaceRoutine([path, bytes](const std::string& folder, uint64_t& free) {
                // Just the small folder itself answers with the limit. Other folders report 1 <<
                // 40 bytes, one TiB, so work elsewhere does not run out of room.
                free = folder == path ? bytes : uint64_t{1} << 40;
                return true;
            });
    }
    ~SmallFolder() {
        // The mount has to go before the test folder is removed, since a directory in use as a
        // mount point cannot be deleted. The object is local to the test and so ends before the
        // fixture does.
        if (FMounted) ::umount(FPath.c_str());
        platform::SetFreeSpaceRoutine({});
    }

private:
    std::string FPath;
    bool FMounted = false;
};

TEST_F(Maintenance, ATargetWithoutRoomForTheFileRaises20303BeforeWritingAnything) {
    SmallFolder small(folder.File("small"), 16384);
    // Guards the premise: a database that fits into 16384 bytes would be copied without an error.
    ASSERT_GT(std::filesystem::file_size(path), 16384u);
    TQVNDatabase* database = Component(path);
    EXPECT_EQ(NativeErrorOf([&] { database->CompactDatabase(folder.File("small/new.qvn")); }), 20303);
    EXPECT_FALSE(Exists(folder.File("small/new.qvn")));
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

TEST_F(Maintenance, ARepairWhoseTableCannotBeCopiedStillReplacesTheFile) {
    TQVNDatabase* database = Component(path);
    // The listing names a table that is not there, as a damaged list would.
    database->BeforeRepair = [&](platform::Component*) {
        InstallListing(path, "pw", [](TQVNStringList& list) { list.push_back("GHOST"); });
    };
    const uint64_t original = Inode(path);
    const std::string log = database->RepairDatabase();
    EXPECT_EQ(log.rfind("Problem occured while copying table 'GHOST': '", 0), 0u) << log;
    // Searching from position 1 skips the entry at the start. Finding no second one means GHOST
    // was the single failure and the real tables were copied.
    EXPECT_EQ(log.find("Problem occured", 1), std::string::npos) << log;
    // One table that fails does not hold the repair back: the new file still takes the old one's
    // place.
    EXPECT_NE(Inode(path), original);
    EXPECT_FALSE(Exists(Working()));
    EXPECT_EQ(Snapshot(path, "pw"), before);

    // Not ignoring errors, the same table stops a compaction with 20199.
    database->BeforeCompact = [&](platform::Component*) {
        InstallListing(path, "pw", [](TQVNStringList& list) { list.push_back("GHOST"); });
    };
    EXPECT_EQ(NativeErrorOf([&] { database->CompactDatabase(); }), 20199);
    EXPECT_FALSE(Exists(Working()));
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

TEST_F(Maintenance, ATableListThatCannotBeReadLeavesTheDatabaseUntouched) {
    const struct {
        const char* what;
        std::function<void(TQVNDatabase&)> run;
    } cases[] = {
        {"compact", [](TQVNDatabase& d) { d.CompactDatabase(); }},
        {"repair", [](TQVNDatabase& d) { d.RepairDatabase(); }},
        {"password", [](TQVNDatabase& d) { d.ChangePassword("other"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The components of earlier passes are still alive under the same owner, so each case has
        // its own name.
        TQVNDatabase* database = Component(path, "pw", std::string("LIST_") + c.what);
        const auto breakListing = [&](platform::Component*) {
            InstallListing(path, "pw",
                           [](TQVNStringList&) { throw EQVNException(20128, "The table list cannot be read"); });
        };
        // One handler serves all three events; the operation under test fires its own and the
        // others stay idle.
        database->BeforeCompact = database->BeforeRepair = database->BeforeChangePassword = breakListing;
        const uint64_t original = Inode(path);
        EXPECT_EQ(NativeErrorOf([&] { c.run(*database); }), 20128);
        EXPECT_EQ(Inode(path), original);
        EXPECT_FALSE(Exists(Working()));
        // The failed change must not leave "other" in the component, or it could no longer open
        // its unchanged file.
        EXPECT_EQ(database->Password(), "pw");
        EXPECT_EQ(Snapshot(path, "pw"), before);
    }
}

TEST_F(Maintenance, ARebuildOntoTheDatabaseFileItselfRaises30449AndKeepsIt) {
    // The symbolic link, the hard link and the detour through "sub" reach the same file by other
    // names, so comparing the path strings would not be enough to recognise it.
    ASSERT_EQ(::symlink(path.c_str(), folder.File("link.qvn").c_str()), 0);
    ASSERT_EQ(::link(path.c_str(), folder.File("hard.qvn").c_str()), 0);
    const std::string relative = folder.File("sub/../main.qvn");
    // The folder has to exist, because the system resolves "sub" before it follows the "..".
    std::filesystem::create_directory(folder.File("sub"));
    for (const std::string& target : {path, folder.File("link.qvn"), folder.File("hard.qvn"), relative}) {
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(target + (repair ? " repair" : " compact"));
            TQVNDatabase* database = Component(path, "pw", repair ? "SELF_R" : "SELF_C");
            std::string message;
            std::string log;
            EXPECT_EQ(NativeErrorOf(
                          [&] {
                              if (repair)
                                  database->RepairDatabase(target, log);
                              else
                                  database->CompactDatabase(target);
                          },
                          &message),
                      30449);
            EXPECT_EQ(message.rfind("Create database error: '", 0), 0u) << message;
            // The message names the target as the caller wrote it, not the resolved path.
            EXPECT_NE(message.find(target), std::string::npos) << message;
            EXPECT_EQ(Snapshot(path, "pw"), before);
            // The two names come back for each of the four targets, so the component is removed
            // before its name is used again.
            delete database;
        }
    }
}

// Makes the folder read-only for real: a read-only bind mount refuses even
// root. Without the right to mount, or when told, only the rename step of the
// replacement is refused.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(const std::string& folder, bool mount) : FFolder(folder) {
        // Binds the folder onto itself first. Linux ignores the read-only flag on the first bind,
        // so it takes the remount below to apply it.
        FMounted = mount && ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (FMounted &&
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount(folder.c_str());
            // A bind that could not be made read-only is of no use, so it is undone and the
            // refused rename is used instead.
            FMounted = false;
        }
        if (!FMounted)
            platform::SetReplaceRenameRoutine([](const std::string&, const std::string&) {
                // The caller takes its error code from errno, so the simulated refusal gives the
                // same code as a real read-only file system.
                errno = EROFS;
                return false;
            });
    }
    ~ReadOnlyFolder() {
        if (FMounted) ::umount(FFolder.c_str());
        platform::SetReplaceRenameRoutine({});
    }
    // A copy would unmount the folder a second time when it is destroyed.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string FFolder;
    bool FMounted = false;
};

TEST_F(Maintenance, AReplacementThatFailsLeavesTheDatabaseFileIntact) {
    const struct {
        const char* what;
        // Only the rename fails: removing the database file first would work.
        bool wholeFolder;
    } cases[] = {{"read-only folder", true}, {"rename refused", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a folder of its own, so that making it read-only does not touch the
        // fixture's main file.
        const std::string dir = folder.File(c.wholeFolder ? "ro" : "rename");
        std::filesystem::create_directory(dir);
        const std::string file = dir + "/db.qvn";
        std::filesystem::copy_file(path, file);
        TQVNDatabase* database = Component(file, "pw", c.wholeFolder ? "RO" : "RENAME");
        std::unique_ptr<ReadOnlyFolder> readOnly;
        // After the copy, just before the new file takes the old one's place.
        database->AfterCompact = [&](platform::Component*) {
            readOnly = std::make_unique<ReadOnlyFolder>(dir, c.wholeFolder);
        };
        const uint64_t original = Inode(file);
        try {
            database->CompactDatabase();
            ADD_FAILURE() << "no error";
        } catch (const platform::EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), EROFS) << e.Message();
        }
        // Lifts the restriction before the file is opened again and before the second compaction,
        // which has to write to the folder.
        readOnly.reset();
        EXPECT_EQ(Inode(file), original);
        EXPECT_EQ(Snapshot(file, "pw"), before);
        // The failed copy is removed where the folder lets it go; the next
        // rebuild starts over despite one left behind.
        EXPECT_EQ(Exists(file + ".tmp"), c.wholeFolder);
        // Left in place, the handler would block the folder again during the second compaction.
        database->AfterCompact = nullptr;
        EXPECT_TRUE(database->CompactDatabase());
        EXPECT_FALSE(Exists(file + ".tmp"));
        EXPECT_EQ(Snapshot(file, "pw"), before);
    }
}

TEST_F(Maintenance, TheRebuildsStartOverALeftoverWorkingFile) {
    const struct {
        const char* what;
        std::function<void(TQVNDatabase&)> run;
    } cases[] = {
        {"compact", [](TQVNDatabase& d) { d.CompactDatabase(); }},
        {"repair", [](TQVNDatabase& d) { EXPECT_EQ(d.RepairDatabase(), ""); }},
        {"password", [](TQVNDatabase& d) { EXPECT_EQ(d.ChangePassword("pw"), ""); }},
        {"settings",
         [](TQVNDatabase& d) {
             std::string log;
             EXPECT_TRUE(d.ChangeDatabaseSettings(log, true, "pw", craRijndael_128, 4096, 8, 500));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Written anew for each case, since the rebuild before it removed the file. The
            // content is no database, so a rebuild that tried to go on from it would fail.
            std::ofstream(Working()) << "half a database";
        }
        TQVNDatabase* database = Component(path, "pw", std::string("LEFT_") + c.what);
        c.run(*database);
        EXPECT_FALSE(Exists(Working()));
        EXPECT_EQ(Snapshot(path, "pw"), before);
    }
}

TEST_F(Maintenance, MakeExecutableDatabaseAppendsTheFileToTheStubAndTheResultOpens) {
    const std::string stub = folder.File("stub.bin");
    {
        std::ofstream out(stub, std::ios::binary);
        // The factor 7 has no common divisor with 256, so the pattern runs through all byte
        // values. The length of 5000 is no multiple of 4096, so the database starts at an uneven
        // offset behind the stub.
        for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(i * 7));
    }
    TQVNDatabase* database = Component(path);
    const std::string exe = folder.File("app.exe");
    {
        std::ofstream(exe) << "an older and longer file that is overwritten";
    }
    database->MakeExecutableDatabase(stub, exe);
    // The exact sum shows that the older file's content is gone and that nothing was put between
    // the two parts.
    EXPECT_EQ(std::filesystem::file_size(exe), std::filesystem::file_size(stub) + std::filesystem::file_size(path));
    // The result is opened as a database directly, so the open has to find the data behind the
    // stub.
    EXPECT_EQ(Snapshot(exe, "pw"), before);
    EXPECT_THROW(database->MakeExecutableDatabase(folder.File("missing.bin"), folder.File("x.exe")),
                 platform::EOSError);
}

// ---- the repair of an open ----

// A file whose worker process was killed in its commit, with no journal left.
std::string KilledHolderFile(const FastFolder& folder) {
    const std::string file = FilledDatabaseFile(folder, "held.qvn", {"T1", "T2"}, 50);
    storagetest::CutCommit(file, false);
    return file;
}

TEST_F(Maintenance, AnOpenRepairsAFileNotClosedCleanly) {
    const std::string file = KilledHolderFile(folder);
    // Read after the commit was cut short, so the repair is measured against what the file held at
    // that point.
    const std::string expected = Snapshot(file, "");
    WaitDialogsDouble dialogs;
    TQVNDatabase* database = Component(file, "", "HELD");
    database->OnNeedRepair = [](platform::Component*, bool& DoRepair) { DoRepair = true; };
    // The repair meets a table it cannot copy, so that its log is shown.
    database->BeforeRepair = [&](platform::Component*) {
        InstallListing(file, "", [](TQVNStringList& list) { list.push_back("GHOST"); });
    };
    const uint64_t original = Inode(file);
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_FALSE(database->Handle()->FRepairNeeded);
    EXPECT_NE(Inode(file), original);
    // The log is shown because it is not empty: the false table name puts one problem into it.
    ASSERT_EQ(dialogs.logs.size(), 1u);
    EXPECT_EQ(dialogs.logs[0].rfind("Problem occured while copying table 'GHOST'", 0), 0u) << dialogs.logs[0];
    database->Close();
    EXPECT_EQ(Snapshot(file, ""), expected);
}

TEST_F(Maintenance, ARepairThatRaisesDuringAnOpenGives20238AndNoHandle) {
    const std::string file = KilledHolderFile(folder);
    const std::string expected = Snapshot(file, "");
    // No room anywhere: the repair's copy cannot start.
    platform::SetFreeSpaceRoutine([](const std::string&, uint64_t& free) {
        free = 1;
        return true;
    });
    TQVNDatabase* database = Component(file, "", "HELD");
    database->OnNeedRepair = [](platform::Component*, bool& DoRepair) { DoRepair = true; };
    const uint64_t original = Inode(file);
    // The open reports its own error, not the 20303 that a lack of room gives when a rebuild is
    // called directly.
    EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 20238);
    EXPECT_EQ(database->Handle(), nullptr);
    EXPECT_EQ(Inode(file), original);
    EXPECT_FALSE(Exists(file + ".tmp"));
    EXPECT_EQ(Snapshot(file, ""), expected);
}

}  // namespace

namespace {

// The version in a file's header (a double at byte 18).
double HeaderVersion(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    double version = 0;
    in.seekg(18);
    in.read(reinterpret_cast<char*>(&version), sizeof version);
    return version;
}

TEST_F(Maintenance, AnOldFormatFileIsConvertedByTheRepairOfAnOpen) {
    // Read before the header is overwritten, as the version the conversion has to bring back.
    const double current = HeaderVersion(path);
    {
        // Opening for both reading and writing keeps the content; opening for output alone would
        // empty the file. The block closes the stream, so the change is written out before the
        // database is opened.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const double old = 2.5;
        file.seekp(18);
        file.write(reinterpret_cast<const char*>(&old), sizeof old);
    }
    WaitDialogsDouble dialogs;
    TQVNDatabase* database = Component(path);
    const uint64_t original = Inode(path);
    // No OnNeedRepair handler is set: an old format is announced by a notice and then converted by
    // the repair.
    database->Open();
    EXPECT_EQ(dialogs.convertNotices, 1);
    EXPECT_EQ(dialogs.wait.shown, (std::vector<std::string>{"Repairing Database..."}));
    EXPECT_TRUE(database->Connected());
    database->Close();
    EXPECT_NE(Inode(path), original);
    EXPECT_EQ(HeaderVersion(path), current);
    EXPECT_FALSE(Exists(Working()));
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

}  // namespace

namespace {

TEST_F(Maintenance, ACancelledRepairOrPasswordChangeAnswersItsLogAndKeepsTheDatabase) {
    TQVNDatabase* database = Component(path);
    // Stops at the first progress call, before the new file can take the old one's place.
    const auto stop = [](platform::Component*, int32_t, bool& Continue) { Continue = false; };
    database->OnRepairProgress = stop;
    database->OnChangePasswordProgress = stop;
    database->OnChangeDatabaseSettingsProgress = stop;
    const uint64_t original = Inode(path);

    // No exception here: the log carries the stop as its single line, ending in a carriage return
    // and line feed.
    EXPECT_EQ(database->RepairDatabase(), "Terminated by User.\r\n");
    EXPECT_EQ(database->ChangePassword("other"), "Terminated by User.\r\n");
    EXPECT_EQ(database->Password(), "pw");
    std::string log;
    // Returns false and hands the log back through its first argument. The password passed in must
    // not reach the component, as the check below shows.
    EXPECT_FALSE(database->ChangeDatabaseSettings(log, true, "other", craRijndael_128, 8192, 8, 500));
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_EQ(database->Password(), "pw");

    EXPECT_EQ(Inode(path), original);
    EXPECT_FALSE(Exists(Working()));
    EXPECT_EQ(Snapshot(path, "pw"), before);
}

}  // namespace
