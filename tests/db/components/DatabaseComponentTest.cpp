// The database component over real database files: the checks before an
// open, the password request, a file that was not closed cleanly, the
// settings read back from the file, shared handles, closing with datasets
// attached, transactions and the setters.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "SessionTestSupport.h"
#include "db/components/QVNMain.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/storage/CommitCrashSupport.h"
#include "db/storage/StorageTestUtil.h"
#include "platform/os/FileReplace.h"

using namespace comptest;
using storagetest::TempFolder;
using storagetest::Worker;

namespace {

// Builds database components on files in a temporary folder and frees them in a fixed order. Most
// tests open a component, provoke one situation and then check three things: the error, the
// component's handle and the number of entries in the open database list. That number shows
// whether a failed or closed open left something behind.
class DatabaseComponent : public ComponentsTest {
protected:
    // A database component of the default session on the file.
    TQVNDatabase* Component(const std::string& path, const std::string& password = "",
                            const std::string& databaseName = "DB", bool shared = false) {
        // The component has no owner, so the fixture's list frees it and a test must not delete
        // it.
        auto* database = new TQVNDatabase(nullptr);
        owned.emplace_back(database);
        // Sharing is set before the name, because a name already used in the session is refused
        // unless the component shares its handle. The second component named SHARED depends on
        // this order.
        database->SetHandleShared(shared);
        database->SetDatabaseName(databaseName);
        database->SetDatabaseFileName(path);
        database->SetPassword(password);
        return database;
    }
    // With no database file open the tests expect 2 here. An open file adds one entry, however
    // many components share its handle, so the shared handle tests expect 3.
    int32_t Entries() { return OpenDatabaseList()->Count(); }
    // Reads through the handle, so the database must be open: a closed component has a null
    // handle.
    std::vector<std::string> Tables(TQVNDatabase* database) {
        std::vector<std::string> names;
        database->Handle()->GetTablesList(names);
        return names;
    }

    TempFolder folder;
    // Freed before the layer ends, the last made first.
    struct Owned {
        // A vector does not promise the order in which it destroys its elements, so TearDown pops
        // them one by one from the back.
        std::vector<std::unique_ptr<TQVNDatabase>> list;
        void emplace_back(TQVNDatabase* d) { list.emplace_back(d); }
    } owned;

    void TearDown() override {
        while (!owned.list.empty()) owned.list.pop_back();
        ComponentsTest::TearDown();
    }
};

// ---- checks before any handle is made ----

TEST_F(DatabaseComponent, AnEmptyNameOrAMissingFileFailsBeforeAnyHandleIsMade) {
    // This file does not exist either, yet the error is about the name, so the name is checked
    // before the file. The component's own Name leads the message.
    TQVNDatabase* nameless = Component(folder.File("x.qvn"), "", "");
    nameless->SetName("Orders");
    EXPECT_EQ(ErrorText([&] { nameless->Open(); }), "Orders: Database name missing");
    TQVNDatabase* missing = Component(folder.File("none.qvn"), "", "MISSING");
    EXPECT_EQ(ErrorText([&] { missing->Open(); }),
              "Database file '" + folder.File("none.qvn") + "' does not exist");
    EXPECT_EQ(missing->Handle(), nullptr);
    // Neither failed open added an entry to the list.
    EXPECT_EQ(Entries(), 2);
    EXPECT_FALSE(missing->Exists());
}

// The same empty name that fails above is accepted once Temporary is set, which has to happen
// before the open.
TEST_F(DatabaseComponent, ATemporaryDatabaseMayBeNameless) {
    const std::string path = NewDatabaseFile(folder, "t.qvn", {}, {"T1"});
    TQVNDatabase* database = Component(path, "", "");
    database->SetTemporary(true);
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(Tables(database), (std::vector<std::string>{"T1"}));
}

// The setter takes a value without an error and ignores it. The trailing space belongs to the
// version text.
TEST_F(DatabaseComponent, CurrentVersionAlwaysReadsTheEngineVersion) {
    TQVNDatabase* database = Component("");
    EXPECT_EQ(database->CurrentVersion(), "7.30 ");
    database->SetCurrentVersion("1.00");
    EXPECT_EQ(database->CurrentVersion(), "7.30 ");
}

TEST_F(DatabaseComponent, NewComponentsHaveTheDocumentedDefaults) {
    TQVNDatabase* database = Component("");
    EXPECT_EQ(database->Session(), DefaultSession());
    EXPECT_EQ(database->SessionName(), "Default");
    EXPECT_TRUE(database->KeepConnection());
    EXPECT_FALSE(database->Exclusive());
    EXPECT_FALSE(database->MultiUser());
    EXPECT_FALSE(database->ReadOnly());
    EXPECT_FALSE(database->SilentMode());
    EXPECT_EQ(database->PageSize(), 4096);
    EXPECT_EQ(database->PageCountInExtent(), 8);
    EXPECT_EQ(database->MaxConnections(), 500);
    EXPECT_EQ(database->CryptoAlgorithm(), craRijndael_128);
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("Mine");
    // A session given as owner also becomes the database's session, without a SetSessionName call.
    auto* inSession = new TQVNDatabase(session);
    EXPECT_EQ(inSession->Session(), session);
    EXPECT_EQ(inSession->SessionName(), "Mine");
}

// ---- passwords ----

class Passwords : public DatabaseComponent {
protected:
    void SetUp() override {
        DatabaseComponent::SetUp();
        path = NewDatabaseFile(folder, "enc.qvn", {"secret"}, {"T1"});
    }
    std::string path;
};

TEST_F(Passwords, AWrongPasswordWithoutAnyoneToAskFailsWith30445AndLeavesNothingOpen) {
    // Silent, and also not silent without dialogs installed.
    for (bool silent : {true, false}) {
        // The component of the first round still exists in the second and keeps its name in the
        // session, so each round needs a name of its own.
        TQVNDatabase* database = Component(path, "wrong", silent ? "SILENT" : "LOUD");
        database->SetSilentMode(silent);
        EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 30445);
        EXPECT_EQ(database->Handle(), nullptr);
        EXPECT_EQ(Entries(), 2);
    }
}

// The open calls the handler again for as long as the password is wrong and the handler sets
// Continue. The first answer here is wrong and the second right, so two calls are expected.
TEST_F(Passwords, AnOnPasswordHandlerThatSetsTheRightPasswordGetsTheDatabaseOpen) {
    TQVNDatabase* database = Component(path, "wrong");
    database->SetSilentMode(true);
    int asked = 0;
    database->OnPassword = [&](platform::Component* sender, bool& Continue) {
        ++asked;
        EXPECT_EQ(sender, database);
        // Continue is false again at the second call too, so a handler that does nothing ends the
        // open with the password error.
        EXPECT_FALSE(Continue);
        static_cast<TQVNDatabase*>(sender)->SetPassword(asked == 1 ? "still wrong" : "secret");
        Continue = true;
    };
    database->Open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(Tables(database), (std::vector<std::string>{"T1"}));
    // A handler that gives up lets the error pass.
    TQVNDatabase* other = Component(folder.File("enc.qvn"), "wrong", "OTHER");
    // The file has to be closed first. While it is open, a component with another password is
    // refused with 20298 and never gets as far as asking.
    database->Close();
    other->OnPassword = [](platform::Component*, bool&) {};
    EXPECT_EQ(NativeErrorOf([&] { other->Open(); }), 30445);
}

TEST_F(Passwords, TheDialogAnswersWithTheTypedTextAndCancelLeavesThePassword) {
    DialogsDouble dialogs;
    dialogs.typedPassword = "secret";
    TQVNDatabase* database = Component(path, "wrong");
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->Password(), "secret");
    // The open shows no name in the dialog.
    EXPECT_EQ(dialogs.passwordNames, (std::vector<std::string>{""}));
    database->Close();

    // After a cancel the open fails as it does with nobody to ask, and the password set before it
    // is kept.
    dialogs.passwordOk = false;
    database->SetPassword("wrong again");
    EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 30445);
    EXPECT_EQ(database->Password(), "wrong again");
    EXPECT_EQ(database->Handle(), nullptr);
    // Silent components never ask.
    database->SetSilentMode(true);
    EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 30445);
    // One request came from the first open and one from the cancelled one; the silent open added
    // none.
    EXPECT_EQ(dialogs.passwordNames.size(), 2u);
}

// This test uses no fixture, so it starts and ends the engine itself. The inner block destroys the
// component and the dialogs before QVNEngineEnd runs.
TEST(PasswordDialog, ShowPasswordDialogStoresTheTextOnlyAfterOk) {
    QVNEngineStartUp();
    {
        TQVNDatabase database(nullptr);
        database.SetPassword("old");
        // No dialogs are installed yet, so the call returns false, the same answer as a cancel.
        EXPECT_FALSE(ShowPasswordDialog(&database, "NAME"));
        EXPECT_EQ(database.Password(), "old");
        DialogsDouble dialogs;
        dialogs.typedPassword = "\x83\x70\x83\x58";  // CP932 text
        EXPECT_TRUE(ShowPasswordDialog(&database, "NAME"));
        // The typed bytes arrive unchanged, without a conversion from CP932.
        EXPECT_EQ(database.Password(), "\x83\x70\x83\x58");
        EXPECT_EQ(dialogs.passwordNames, (std::vector<std::string>{"NAME"}));
        dialogs.passwordOk = false;
        EXPECT_FALSE(ShowPasswordDialog(&database, "NAME"));
        EXPECT_EQ(database.Password(), "\x83\x70\x83\x58");
    }
    QVNEngineEnd();
}

// The program's path: a wrong password answered in the dialog, the tables
// listed through the default session, and the given password used again.
TEST_F(Passwords, AProgramOpensWithTheDialogListsTablesAndReopensWithTheGivenPassword) {
    const std::string templ = NewDatabaseFile(folder, "TEIKEI.QVN", {"teikei"}, {"CUSTOMERS", "ORDERS"});
    DialogsDouble dialogs;
    dialogs.typedPassword = "teikei";
    TQVNDatabase* database = Component(templ, "guess", "TEIKEI");
    database->SetSessionName("Default");
    database->SetMultiUser(false);
    database->SetConnected(true);
    ASSERT_TRUE(database->Connected());
    EXPECT_EQ(dialogs.passwordNames.size(), 1u);
    std::vector<std::string> tables;
    DefaultSession()->GetTableNames("TEIKEI", tables);
    EXPECT_EQ(tables, (std::vector<std::string>{"CUSTOMERS", "ORDERS"}));
    // Listing the tables through the session leaves no use of the database counted.
    EXPECT_EQ(database->RefCount(), 0);
    database->SetConnected(false);
    EXPECT_EQ(Entries(), 2);
    database->SetConnected(true);
    EXPECT_TRUE(database->Connected());
    // The typed password was stored in the component by the first open, so the second one succeeds
    // without another request.
    EXPECT_EQ(dialogs.passwordNames.size(), 1u);
}

// The second component is not silent and dialogs are installed, yet nobody is asked: the file is
// already open under "secret", and a different password is refused at once.
TEST_F(Passwords, ASecondComponentWithAnotherPasswordIsRefusedWithoutARequest) {
    TQVNDatabase* first = Component(path, "secret", "A");
    first->Open();
    DialogsDouble dialogs;
    TQVNDatabase* second = Component(path, "other", "B");
    EXPECT_EQ(NativeErrorOf([&] { second->Open(); }), 20298);
    EXPECT_TRUE(dialogs.passwordNames.empty());
    EXPECT_EQ(second->Handle(), nullptr);
    EXPECT_EQ(Tables(first), (std::vector<std::string>{"T1"}));
}

// ---- settings read back ----

TEST_F(DatabaseComponent, AfterOpenTheSettingsAreTheFilesNotTheOnesSetBefore) {
    // The values after the path are the password, the algorithm, the page size, the pages in an
    // extent and the connection limit. Each of the last four differs from what is set on the
    // component below, so a setting that was not read back would show.
    const std::string path = NewDatabaseFile(folder, "s.qvn", {"pw", craBlowfish, 8192, 16, 30});
    TQVNDatabase* database = Component(path, "pw");
    database->SetPageSize(1024);
    database->SetPageCountInExtent(2);
    database->SetMaxConnections(7);
    database->SetCryptoAlgorithm(craSquare);
    database->Open();
    EXPECT_EQ(database->PageSize(), 8192);
    EXPECT_EQ(database->PageCountInExtent(), 16);
    EXPECT_EQ(database->MaxConnections(), 30);
    EXPECT_EQ(database->CryptoAlgorithm(), craBlowfish);
}

// ---- a file that was not closed cleanly ----

// The file's worker process dies in the middle of a commit, with no journal
// left to take it back.
std::string CrashedDatabaseFile(const TempFolder& folder, const std::string& name) {
    const std::string path = NewDatabaseFile(folder, name, {}, {"T1"});
    storagetest::CutCommit(path, false);
    return path;
}

// Repairs by a stand-in: answers the log it was given, or raises.
class RepairingDatabase : public TQVNDatabase {
public:
    RepairingDatabase() : TQVNDatabase(nullptr) {}
    std::string RepairDatabase() override {
        ++repairs;
        // No handle while the repair runs, and no questions asked by it.
        EXPECT_EQ(Handle(), nullptr);
        EXPECT_TRUE(FNoRequestAutoRepair);
        // The error is raised after the count and the checks, so a failed repair is counted as
        // well.
        if (raise) throw EQVNException(12345, "repair failed");
        return log;
    }
    // Makes the protected flag readable for the tests, which check that Open clears it again after
    // the repair, whether that succeeded or raised.
    bool NoRequestAutoRepair() const { return FNoRequestAutoRepair; }

    std::string log;
    bool raise = false;
    int repairs = 0;
};

class NotClosedCleanly : public DatabaseComponent {
protected:
    void SetUp() override {
        DatabaseComponent::SetUp();
        path = CrashedDatabaseFile(folder, "crash.qvn");
    }
    // Does the same work as Component, but with the repairing class. The password and the silent
    // mode stay at their defaults.
    RepairingDatabase* Repairing(const std::string& name) {
        auto* database = new RepairingDatabase();
        owned.emplace_back(database);
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(path);
        return database;
    }
    std::string path;
};

// An unclean file can still be opened as it is; FRepairNeeded on the handle records its state. The
// block ends the life of the dialogs, so the last open covers the case with nobody to ask.
TEST_F(NotClosedCleanly, SilentOrWithoutDialogsItOpensWithoutAQuestionOrRepair) {
    {
        DialogsDouble dialogs;
        RepairingDatabase* database = Repairing("CRASH1");
        database->SetSilentMode(true);
        database->Open();
        EXPECT_TRUE(database->Connected());
        EXPECT_TRUE(database->Handle()->FRepairNeeded);
        EXPECT_EQ(dialogs.repairQuestions, 0);
        EXPECT_EQ(database->repairs, 0);
        database->Close();
        // Not silent, the dialog's No answer opens it as it is.
        database->SetSilentMode(false);
        database->Open();
        EXPECT_EQ(dialogs.repairQuestions, 1);
        EXPECT_EQ(database->repairs, 0);
        database->Close();
    }
    RepairingDatabase* database = Repairing("CRASH2");
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->repairs, 0);
}

TEST_F(NotClosedCleanly, AFailedRepairEndsIn20238WithNoHandleLeft) {
    // The real repair raises: no room for its copy.
    platform::SetFreeSpaceRoutine([](const std::string&, uint64_t& free) {
        // One free byte is reported, so the repair has no room for its copy and raises.
        free = 1;
        return true;
    });
    TQVNDatabase* plain = Component(path, "", "PLAIN");
    plain->OnNeedRepair = [](platform::Component*, bool& DoRepair) {
        EXPECT_FALSE(DoRepair);
        // DoRepair arrives as false and setting it to true requests the repair. With this handler
        // the component needs no dialogs installed.
        DoRepair = true;
    };
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { plain->Open(); }, &message), 20238);
    // The text is checked in two pieces because what stands between them is not this test's
    // concern.
    EXPECT_NE(message.find("Cannot convert database to the new format. Please contact "), std::string::npos);
    EXPECT_NE(message.find(" with this issue"), std::string::npos);
    EXPECT_EQ(plain->Handle(), nullptr);
    EXPECT_EQ(Entries(), 2);
    // An empty routine removes the replacement, so the second half and later tests do not run with
    // one free byte.
    platform::SetFreeSpaceRoutine({});

    DialogsDouble dialogs;
    dialogs.repairAnswer = true;
    RepairingDatabase* database = Repairing("CRASH3");
    database->raise = true;
    // The 12345 raised by the repair does not reach the caller, who gets 20238 in its place.
    EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 20238);
    EXPECT_EQ(database->repairs, 1);
    // The flag is cleared even though the repair left by an exception. Otherwise a later repair
    // would run with its questions still suppressed.
    EXPECT_FALSE(database->NoRequestAutoRepair());
    EXPECT_EQ(database->Handle(), nullptr);
    EXPECT_EQ(Entries(), 2);
}

// The repair runs between two attempts to open: Open asks, releases its handle, repairs, opens
// again and then shows the log.
TEST_F(NotClosedCleanly, ASuccessfulRepairOpensTheDatabaseAndShowsItsLog) {
    DialogsDouble dialogs;
    dialogs.repairAnswer = true;
    RepairingDatabase* database = Repairing("CRASH4");
    database->log = "Table T1: 1 record lost";
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->repairs, 1);
    EXPECT_EQ(dialogs.repairQuestions, 1);
    EXPECT_EQ(dialogs.logs, (std::vector<std::string>{"Table T1: 1 record lost"}));
    EXPECT_FALSE(database->NoRequestAutoRepair());
    database->Close();
    // An empty log shows no box.
    database->log.clear();
    database->Open();
    EXPECT_EQ(database->repairs, 2);
    EXPECT_EQ(dialogs.logs.size(), 1u);
}

TEST_F(DatabaseComponent, AnOldFormatFileIsConvertedAfterTheNotice) {
    const std::string path = NewDatabaseFile(folder, "old.qvn", {}, {"T1"});
    {
        // The header's version (a double at byte 18) of an old format.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Writes eight bytes over the version in place. The block closes the stream, so the change
        // is in the file before the database opens it.
        const double old = 2.5;
        file.seekp(18);
        file.write(reinterpret_cast<const char*>(&old), sizeof old);
    }
    DialogsDouble dialogs;
    auto* database = new RepairingDatabase();
    owned.emplace_back(database);
    database->SetDatabaseName("OLD");
    database->SetDatabaseFileName(path);
    database->Open();
    EXPECT_EQ(dialogs.convertNotices, 1);
    EXPECT_EQ(dialogs.repairQuestions, 0);
    // The conversion goes through RepairDatabase as well, but after a notice instead of a
    // question, so no answer has to be set on the dialogs.
    EXPECT_EQ(database->repairs, 1);
    EXPECT_TRUE(database->Connected());
}

// ---- shared handles ----

class SharedHandles : public DatabaseComponent {
protected:
    void SetUp() override {
        DatabaseComponent::SetUp();
        path = NewDatabaseFile(folder, "shared.qvn", {}, {"T1"});
        // Both components have the same name in the same session. The order of the opens decides
        // the roles: the first makes the handle and the second takes it over.
        lender = Component(path, "", "SHARED", true);
        borrower = Component(path, "", "SHARED", true);
        lender->Open();
        borrower->Open();
    }
    // A table written and read through the handle: the handle is alive and
    // connected. Each call adds a key of its own (the index on ID is unique).
    void ExpectWorking(TQVNDatabase* database) {
        // The fatal checks protect the calls below from a null pointer, but they end just this
        // helper and not the test that called it.
        ASSERT_NE(database->Handle(), nullptr);
        EXPECT_TRUE(database->Handle()->GetConnected());
        auto* local = dynamic_cast<TQVNLocalSession*>(database->Handle());
        ASSERT_NE(local, nullptr);
        OpenCursor cursor(*local, "T1");
        // The number is taken before the insert, so a second call on the same table does not
        // collide with the key of the first.
        const int32_t id = nextId++;
        EXPECT_EQ(cursor.Insert(id, "row"), 0);
        EXPECT_TRUE(cursor.Find(id));
        EXPECT_EQ(Tables(database), (std::vector<std::string>{"T1"}));
    }
    int32_t nextId = 7;
    std::string path;
    TQVNDatabase* lender = nullptr;
    TQVNDatabase* borrower = nullptr;
};

// The borrower is marked as having acquired its handle and the lender is not. The lookup with
// "shared" in lower case shows that database names are compared without regard to case.
TEST_F(SharedHandles, TwoSharedComponentsOfOneNameUseOneHandle) {
    EXPECT_EQ(borrower->Handle(), lender->Handle());
    EXPECT_FALSE(lender->AcquiredHandle());
    EXPECT_TRUE(borrower->AcquiredHandle());
    EXPECT_EQ(DefaultSession()->FindDatabaseHandle("shared"), lender->Handle());
    // Without sharing, the name is taken.
    TQVNDatabase* third = Component(path, "", "THIRD");
    // The third component does not share, so taking the name of an existing one fails, even though
    // the two others share it.
    EXPECT_EQ(ErrorText([&] { third->SetDatabaseName("SHARED"); }), "Duplicate database name 'SHARED'");
}

TEST_F(SharedHandles, ClosingTheBorrowerLeavesTheLenderWorking) {
    borrower->Close();
    EXPECT_EQ(borrower->Handle(), nullptr);
    ExpectWorking(lender);
    EXPECT_EQ(Entries(), 3);
}

// A handle outlives the component that made it for as long as another one uses it. The roles can
// also turn around: the reopened lender gets the handle from the borrower, and the file leaves the
// open list when the last holder closes.
TEST_F(SharedHandles, ClosingTheLenderLeavesTheBorrowerWorkingUntilItClosesToo) {
    lender->Close();
    EXPECT_EQ(lender->Handle(), nullptr);
    ExpectWorking(borrower);
    EXPECT_EQ(Entries(), 3);
    // The remaining holder lends it on.
    lender->Open();
    EXPECT_EQ(lender->Handle(), borrower->Handle());
    borrower->Close();
    ExpectWorking(lender);
    lender->Close();
    EXPECT_EQ(Entries(), 2);
}

TEST_F(SharedHandles, AHandleSetFromOutsideStaysItsMakersAndMustBeOfTheSession) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("Other");
    // Owned by the other session, so its handle belongs to that session although it is open on the
    // same file.
    auto* foreign = new TQVNDatabase(session);
    foreign->SetDatabaseName("FOREIGN");
    foreign->SetDatabaseFileName(path);
    foreign->Open();
    TQVNDatabase* taker = Component(path, "", "TAKER");
    EXPECT_EQ(ErrorText([&] { taker->SetHandle(foreign->Handle()); }),
              "Database handle owned by a different session");
    EXPECT_EQ(taker->Handle(), nullptr);
    // The lender is in the taker's session, so its handle is accepted even though the two names
    // differ and the taker does not share.
    taker->SetHandle(lender->Handle());
    EXPECT_TRUE(taker->AcquiredHandle());
    // Close drops the taker's hold without closing the handle, and setting a null handle further
    // down does the same. The lender must work after both.
    taker->Close();
    ExpectWorking(lender);
    taker->SetHandle(lender->Handle());
    taker->SetHandle(nullptr);
    EXPECT_EQ(taker->Handle(), nullptr);
    ExpectWorking(lender);
}

// ---- closing with datasets attached ----

TEST_F(DatabaseComponent, CloseDisconnectsTheDatasetsAndClosesOnce) {
    const std::string path = NewDatabaseFile(folder, "ds.qvn", {}, {"T1"});
    TQVNDatabase* database = Component(path);
    database->SetKeepConnection(false);
    EventLog events;
    BorrowingDataSet first, second;
    // The database has not been opened before: borrowing it through the session opens it, which is
    // the dbOpen in the event list.
    first.Borrow(*DefaultSession(), "DB");
    second.Borrow(*DefaultSession(), "DB");
    EXPECT_EQ(database->RefCount(), 2);
    EXPECT_EQ(database->DataSetCount(), 2);
    EXPECT_EQ(database->DataSets(1), &second);
    database->Close();
    EXPECT_EQ(first.disconnects, 1);
    EXPECT_EQ(second.disconnects, 1);
    EXPECT_EQ(first.Database(), nullptr);
    EXPECT_EQ(database->DataSetCount(), 0);
    EXPECT_EQ(database->RefCount(), 0);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(events, (std::vector<TQVNDatabaseEvent>{dbOpen, dbClose}));
    EXPECT_EQ(Entries(), 2);
    // Outside a close, the last user handing it back closes it.
    BorrowingDataSet third;
    third.Borrow(*DefaultSession(), "DB");
    EXPECT_TRUE(database->Connected());
    third.Disconnect();
    EXPECT_FALSE(database->Connected());
}

// Borrowing a name that no component has makes the session create a temporary database. When its
// last dataset leaves during Close, the component must not be freed, because its own Close is
// still running; DropConnections does that later.
TEST_F(DatabaseComponent, ClosingATemporaryDatabaseWithDatasetsLeavesItForTheSessionToFree) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("S");
    session->SetKeepConnections(false);
    BorrowingDataSet first, second;
    first.Borrow(*session, "MEMORY");
    second.Borrow(*session, "MEMORY");
    // The pointer is fetched before the close, since a disconnected dataset no longer has a
    // database.
    TQVNDatabase* database = first.Database();
    ASSERT_TRUE(database->Temporary());
    database->Close();
    // Still there, closed and unused.
    ASSERT_EQ(session->DatabaseCount(), 1);
    EXPECT_EQ(session->Databases(0), database);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->RefCount(), 0);
    EXPECT_EQ(second.disconnects, 1);
    session->DropConnections();
    EXPECT_EQ(session->DatabaseCount(), 0);
}

// The database is deleted while a dataset still uses it. Its destructor has to detach the dataset,
// which would otherwise keep a dangling pointer, and leave the session's list.
TEST_F(DatabaseComponent, FreeingADatabaseDisconnectsItsDatasets) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("S");
    BorrowingDataSet user;
    user.Borrow(*session, "MEMORY");
    delete user.Database();
    EXPECT_EQ(user.Database(), nullptr);
    EXPECT_EQ(user.disconnects, 1);
    EXPECT_EQ(session->DatabaseCount(), 0);
}

// ---- transactions and setters ----

TEST_F(DatabaseComponent, TransactionsNeedAnOpenDatabaseAndDoNotNest) {
    const std::string path = NewDatabaseFile(folder, "tx.qvn");
    TQVNDatabase* database = Component(path);
    database->SetName("Db1");
    EXPECT_EQ(ErrorText([&] { database->StartTransaction(); }),
              "Db1: Cannot perform this operation on a closed database");
    // Asking about a transaction is allowed on a closed database and gives false, while starting
    // one raises.
    EXPECT_FALSE(database->InTransaction());
    database->Open();
    database->StartTransaction();
    EXPECT_TRUE(database->InTransaction());
    // This error names no component.
    EXPECT_EQ(ErrorText([&] { database->StartTransaction(); }), "Database is already within a transaction");
    database->Commit();
    EXPECT_FALSE(database->InTransaction());
    // The transaction ended with the commit before, so a second one has nothing to commit and
    // fails with 20229.
    EXPECT_EQ(NativeErrorOf([&] { database->Commit(); }), 20229);
    database->StartTransaction();
    database->Rollback();
    EXPECT_FALSE(database->InTransaction());
}

// The setters treat an open database in different ways: the name and the session name are refused,
// a new file name closes it, and turning KeepConnection off closes it if no dataset uses it.
TEST_F(DatabaseComponent, SettersOfAnOpenDatabase) {
    const std::string path = NewDatabaseFile(folder, "set.qvn");
    const std::string other = NewDatabaseFile(folder, "other.qvn");
    TQVNDatabase* database = Component(path);
    database->SetName("Db1");
    database->Open();
    EXPECT_EQ(ErrorText([&] { database->SetDatabaseName("RENAMED"); }),
              "Db1: Cannot perform this operation on an open database");
    // Refused although "Default" is the session the database already belongs to, unlike the
    // database name, where the same value passes.
    EXPECT_EQ(ErrorText([&] { database->SetSessionName("Default"); }),
              "Db1: Cannot perform this operation on an open database");
    // The same name is no change.
    EXPECT_NO_THROW(database->SetDatabaseName("DB"));
    database->SetDatabaseFileName(other);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseFileName(), other);
    database->Open();
    // Turning KeepConnection off while no dataset uses it closes it.
    database->SetKeepConnection(false);
    EXPECT_FALSE(database->Connected());
}

// The session name is looked up at the open, not when it is set. Until then the database stays in
// its old session, and an unknown name costs nothing but the failed open with 20002.
TEST_F(DatabaseComponent, SessionNameMovesTheDatabaseAndUnknownNamesFailOnOpen) {
    const std::string path = NewDatabaseFile(folder, "sn.qvn");
    TQVNDatabase* database = Component(path);
    database->SetSessionName("Later");
    EXPECT_EQ(database->Session(), DefaultSession());
    EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 20002);
    auto* session = new TQVNSession(nullptr);
    // "LATER" is found for "Later", so session names ignore case too.
    session->SetSessionName("LATER");
    database->Open();
    EXPECT_EQ(database->Session(), session);
    // Nobody activated the session; opening the database did.
    EXPECT_TRUE(session->Active());
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
    EXPECT_EQ(session->DatabaseCount(), 1);
    // Moving to a session where the name is taken clears the name.
    TQVNDatabase* second = Component(path);
    EXPECT_EQ(second->Session(), DefaultSession());
    EXPECT_EQ(ErrorText([&] { second->SetSessionName("later"); }), "Duplicate database name 'DB'");
    EXPECT_EQ(second->DatabaseName(), "");
    // The move itself is not undone by the error: the database is in the new session, but without
    // a name.
    EXPECT_EQ(second->Session(), session);
}

// A temporary database stays in the session's list after its last user has left, still holding its
// name. A component that wants the name pushes it out, but one that is in use stays and the name
// is refused.
TEST_F(DatabaseComponent, ATemporaryDatabaseNobodyUsesMakesRoomForItsName) {
    TQVNDatabase* temp = DefaultSession()->OpenDatabase("MEMORY");
    DefaultSession()->CloseDatabase(temp);
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 1);
    TQVNDatabase* database = Component("");
    database->SetDatabaseName("memory");
    // Before the rename the list held two, the temporary one and this component under "DB"; one
    // remains, and it is the component.
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 1);
    EXPECT_EQ(DefaultSession()->Databases(0), database);
    // A used one does not.
    TQVNDatabase* used = DefaultSession()->OpenDatabase("TEMP");
    EXPECT_EQ(used->RefCount(), 1);
    // Starts without a name, so the failure can come from nothing but the rename to "temp". The
    // message repeats the name as it was typed.
    TQVNDatabase* other = Component("", "", "");
    EXPECT_EQ(ErrorText([&] { other->SetDatabaseName("temp"); }), "Duplicate database name 'temp'");
}

}  // namespace
