// The local session and the registry of open databases over real database
// files: which sessions share a database object, connecting and
// disconnecting, creating a database, passwords, transactions; the
// components layer's start-up and end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/StorageTestUtil.h"

using namespace comptest;
using storagetest::TempFolder;

namespace {

// Follows local sessions from connecting to disconnecting and watches the registry of open
// databases that they share. Sessions are set up unconnected, and SetConnected then finds or adds
// the entry for the file; when the last session of a file leaves, the entry goes and the file is
// closed. Most tests judge this by the number of entries, by whether two sessions hold the same
// database object, and by the connection count of the file. The start-up tests run without the
// fixture because they call the layer's start and end themselves.
class LocalSession : public ComponentsTest {
protected:
    // A new database file of that name in the test's folder; answers its path.
    std::string NewDatabase(const std::string& name, const std::string& password = "") {
        const std::string path = folder.File(name);
        // The creator lives only inside this function. The entry counts in the tests rely on it
        // leaving no open database behind.
        TQVNLocalSession creator;
        creator.FDatabaseName = name;
        creator.FDatabaseFileName = path;
        creator.Password()->Password = password;
        creator.CreateDatabase();
        return path;
    }
    std::unique_ptr<TQVNLocalSession> Session(const std::string& path, bool multiUser = false,
                                              const std::string& sessionName = "", const std::string& password = "") {
        auto session = std::make_unique<TQVNLocalSession>();
        // The same name for all sessions made here, so whatever tells their databases apart comes
        // from the file path.
        session->FDatabaseName = "DB";
        session->FDatabaseFileName = path;
        session->FMultiUser = multiUser;
        session->FSessionName = sessionName;
        session->Password()->Password = password;
        return session;
    }
    // MEMORY and TEMP are included: 2 means that no database file is open, 3 that one is.
    int32_t Entries() { return OpenDatabaseList()->Count(); }

    TempFolder folder;
};

// ---- start-up and end ----

TEST(ComponentsStartUp, RegistersTheInProcessDatabasesAndInstallsTheServices) {
    // Needs a process in which the layer is not running, so tests that ran earlier must have ended
    // it.
    ASSERT_EQ(OpenDatabaseList(), nullptr);
    // Set beforehand to show that start-up switches design mode off, and does not merely find it
    // off.
    SetIsDesignMode(true);
    QVNComponentsStartUp();
    EXPECT_FALSE(IsDesignMode());
    ASSERT_NE(OpenDatabaseList(), nullptr);
    ASSERT_EQ(OpenDatabaseList()->Count(), 2);
    EXPECT_EQ(OpenDatabaseList()->Entry(0)->DatabaseName(), "MEMORY");
    EXPECT_EQ(OpenDatabaseList()->Entry(1)->DatabaseName(), "TEMP");
    EXPECT_EQ(QVNOpenDatabaseList(), OpenDatabaseList());
    ASSERT_NE(QVNLocalEngineServices(), nullptr);
    auto session = Connect("TEMP");
    std::unique_ptr<TQVNCursor> cursor = QVNLocalEngineServices()->CreateLocalCursor(*session, "X");
    // The service hands out the general cursor type; the cast checks that a local cursor is behind
    // it.
    EXPECT_NE(dynamic_cast<TQVNLocalCursor*>(cursor.get()), nullptr);
    EXPECT_EQ(cursor->FTableName, "X");
    EXPECT_EQ(cursor->FSession, session.get());
    cursor.reset();
    session.reset();
    QVNComponentsEnd();
    EXPECT_EQ(OpenDatabaseList(), nullptr);
    EXPECT_EQ(QVNLocalEngineServices(), nullptr);
    EXPECT_EQ(QVNOpenDatabaseList(), nullptr);
}

TEST(ComponentsStartUp, TheEndFreesDatabasesStillConnected) {
    TempFolder folder;
    QVNComponentsStartUp();
    auto memory = Connect("MEMORY");
    CreateStandardTable(*memory, "T");
    TQVNLocalSession creator;
    creator.FDatabaseName = "D";
    creator.FDatabaseFileName = folder.File("d.qvn");
    creator.CreateDatabase();
    auto disk = Connect("D", folder.File("d.qvn"));
    EXPECT_EQ(OpenDatabaseList()->Count(), 3);
    // Ends the layer while both sessions are still connected. They are destroyed only afterwards,
    // so their destructors must cope with databases that are already gone.
    QVNComponentsEnd();
    EXPECT_EQ(OpenDatabaseList(), nullptr);
    // Sessions that outlive the end no longer reach their databases.
    EXPECT_FALSE(memory->GetConnected());
    EXPECT_FALSE(disk->GetConnected());
    memory.reset();
    disk.reset();
    // The file was closed: a new run opens it.
    QVNComponentsStartUp();
    // The session is a temporary that ends with this statement, before the layer is shut down in
    // the next one.
    EXPECT_TRUE(Connect("D", folder.File("d.qvn"))->GetConnected());
    QVNComponentsEnd();
}

// ---- which sessions share a database object ----

TEST_F(LocalSession, SingleUserSessionsOfOneFileShareOneDatabaseObject) {
    const std::string path = NewDatabase("a.qvn");
    auto first = Session(path, false, "S1");
    auto second = Session(path, false, "S1");
    first->SetConnected(true);
    second->SetConnected(true);
    EXPECT_EQ(first->DatabaseData(), second->DatabaseData());
    EXPECT_EQ(Entries(), 3);
    // The object goes by the path of the file, not by the name DB that the sessions carry.
    EXPECT_EQ(first->DatabaseData()->DatabaseName(), path);
}

TEST_F(LocalSession, MultiUserSessionsOfOtherSessionNamesAreSessionsOfTheFileEach) {
    const std::string path = NewDatabase("m.qvn");
    auto first = Session(path, true, "ONE");
    auto second = Session(path, true, "TWO");
    auto third = Session(path, true, "one");
    first->SetConnected(true);
    second->SetConnected(true);
    third->SetConnected(true);
    // In multi-user mode the session name takes part in the choice: ONE and TWO get separate
    // objects for one file, while "one" joins ONE because case does not count in session names.
    EXPECT_NE(first->DatabaseData(), second->DatabaseData());
    EXPECT_EQ(first->DatabaseData(), third->DatabaseData());
    EXPECT_NE(first->FSessionID, second->FSessionID);
    // Counts the connections to the file across its database objects: two through ONE and one
    // through TWO.
    EXPECT_EQ(first->GetDBFileConnectionsCount(), 3);
}

TEST_F(LocalSession, OneFileByEverySpellingIsOneEntry) {
    const std::string path = NewDatabase("a.qvn");
    // The folder must really exist for the spelling that goes through sub and back to resolve.
    std::filesystem::create_directory(folder.File("sub"));
    std::filesystem::create_symlink(path, folder.File("link.qvn"));
    const std::string cwd = std::filesystem::current_path().string();
    // Lets the relative spellings name the file in the test's folder. The working directory
    // belongs to the whole process and is restored once the sessions are connected.
    std::filesystem::current_path(folder.File(""));
    std::vector<std::unique_ptr<TQVNLocalSession>> sessions;
    for (const std::string& spelling :
         {path, std::string("a.qvn"), std::string("./sub/../a.qvn"), folder.File("link.qvn"), folder.File("./a.qvn")}) {
        sessions.push_back(Session(spelling));
        sessions.back()->SetConnected(true);
        EXPECT_EQ(sessions.back()->DatabaseData(), sessions.front()->DatabaseData()) << spelling;
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(Entries(), 3);
}

TEST_F(LocalSession, FileNamesDifferingInCaseAreTwoDatabases) {
    const std::string lower = NewDatabase("case.qvn");
    const std::string upper = NewDatabase("CASE.QVN");
    auto a = Session(lower);
    auto b = Session(upper);
    a->SetConnected(true);
    b->SetConnected(true);
    EXPECT_NE(a->DatabaseData(), b->DatabaseData());
    // Two in-process databases plus one entry for each of the two files. Folding case, as is done
    // for table names, would make one session work on the other's file.
    EXPECT_EQ(Entries(), 4);
    EXPECT_EQ(b->DatabaseData()->DatabaseName(), upper);
}

TEST_F(LocalSession, OnlyTheExactNamesAreTheInProcessDatabases) {
    auto memory = Connect("MEMORY");
    auto temp = Connect("TEMP");
    EXPECT_EQ(memory->DatabaseData()->DatabaseName(), "MEMORY");
    EXPECT_EQ(temp->DatabaseData()->DatabaseName(), "TEMP");
    // An in-process database gives out no session ids, so the field stays 0.
    EXPECT_EQ(memory->FSessionID, 0);
    // "memory" names a database file.
    const std::string path = NewDatabase("memory");
    auto lower = Session(path);
    // Name and file are both called "memory"; the cast below shows that this leads to a database
    // file and not to the in-process one.
    lower->FDatabaseName = "memory";
    lower->SetConnected(true);
    EXPECT_NE(dynamic_cast<TQVNDiskDatabaseData*>(lower->DatabaseData()), nullptr);
    EXPECT_EQ(Entries(), 3);
}

// ---- connecting and disconnecting ----

TEST_F(LocalSession, TheLastDisconnectionRemovesTheEntryAndClosesTheFile) {
    const std::string path = NewDatabase("c.qvn");
    auto first = Session(path);
    auto second = Session(path);
    first->SetConnected(true);
    second->SetConnected(true);
    first->SetConnected(false);
    // The second session still uses the file, so the entry has to outlive the first disconnection.
    EXPECT_EQ(Entries(), 3);
    second->SetConnected(false);
    EXPECT_EQ(Entries(), 2);
    // Reconnecting opens the file again through a new entry.
    first->SetConnected(true);
    EXPECT_EQ(Entries(), 3);
    // Had the file still been held from before, the new connection could have ended up read-only,
    // as the worker process does in AnotherProcessHasTheFileToItselfOnlyAfterTheLastDisconnection.
    EXPECT_FALSE(first->FReadOnly);
}

TEST_F(LocalSession, DisconnectingForgetsTheDatabaseAndASecondDisconnectDoesNothing) {
    const std::string path = NewDatabase("d.qvn");
    auto first = Session(path, true, "S");
    auto second = Session(path, true, "S");
    first->SetConnected(true);
    second->SetConnected(true);
    ASSERT_EQ(second->GetDBFileConnectionsCount(), 2);
    first->SetConnected(false);
    EXPECT_FALSE(first->GetConnected());
    EXPECT_EQ(first->DatabaseData(), nullptr);
    EXPECT_EQ(second->GetDBFileConnectionsCount(), 1);
    // Repeated on purpose. Giving back a session id twice would take away the one that the second
    // session holds, and the count would fall from 1 to 0.
    first->SetConnected(false);
    EXPECT_EQ(second->GetDBFileConnectionsCount(), 1);
    // The other session's id is still its own.
    auto third = Session(path, true, "S");
    third->SetConnected(true);
    EXPECT_EQ(second->GetDBFileConnectionsCount(), 2);
    second->SetConnected(false);
    third->SetConnected(false);
    EXPECT_EQ(Entries(), 2);
    EXPECT_FALSE(first->GetConnected());

    auto memory = Connect("MEMORY");
    memory->SetConnected(false);
    EXPECT_FALSE(memory->GetConnected());
    memory->SetConnected(false);
    // The entries of the in-process databases stay even when nobody is connected to them.
    EXPECT_EQ(Entries(), 2);
}

TEST_F(LocalSession, AFailedConnectionLeavesNoEntry) {
    const std::string path = NewDatabase("p.qvn", "secret");
    auto wrong = Session(path, false, "", "guess");
    // This session is the first to open the file, so the password fails while opening. A wrong
    // password for a database that is already open gives 20298 instead.
    EXPECT_EQ(NativeErrorOf([&] { wrong->SetConnected(true); }), 30445);
    EXPECT_FALSE(wrong->GetConnected());
    EXPECT_EQ(Entries(), 2);
    // The right password is not met by the failed one's leftovers.
    auto right = Session(path, false, "", "secret");
    // If the failed attempt had left its entry, this session would join a database object that was
    // set up with the wrong password.
    right->SetConnected(true);
    EXPECT_TRUE(right->GetConnected());

    auto missing = Session(folder.File("none.qvn"));
    EXPECT_NE(NativeErrorOf([&] { missing->SetConnected(true); }), 0);
    // The third entry belongs to the session with the right password; the missing file added none.
    EXPECT_EQ(Entries(), 3);
}

// In multi-user mode each connected session holds a session id of the
// file; a refused password holds none, however often it is tried, and the
// right one still connects.
TEST_F(LocalSession, ARefusedPasswordDisconnectsAndHoldsNoSessionId) {
    const std::string path = NewDatabase("ids.qvn", "secret");
    auto first = Session(path, true, "ONE", "secret");
    first->SetConnected(true);
    ASSERT_EQ(first->GetDBFileConnectionsCount(), 1);
    std::vector<std::unique_ptr<TQVNLocalSession>> refused;
    for (int i = 0; i < 3; ++i) {
        // The refused sessions are kept alive in the vector, so the count of 1 after the loop
        // shows that the ids were released on refusal and not by a destructor.
        refused.push_back(Session(path, true, "ONE", "guess"));
        EXPECT_EQ(NativeErrorOf([&] { refused.back()->SetConnected(true); }), 20298);
        EXPECT_FALSE(refused.back()->GetConnected());
        EXPECT_EQ(refused.back()->DatabaseData(), nullptr);
    }
    EXPECT_EQ(first->GetDBFileConnectionsCount(), 1);
    auto right = Session(path, true, "ONE", "secret");
    right->SetConnected(true);
    EXPECT_EQ(first->GetDBFileConnectionsCount(), 2);
    // Destroying the refused sessions must not change the count, and the one with the right
    // password takes it from 2 back to 1.
    refused.clear();
    right.reset();
    EXPECT_EQ(first->GetDBFileConnectionsCount(), 1);
    EXPECT_TRUE(first->GetConnected());
}

TEST_F(LocalSession, ASecondPasswordIsComparedOnlyWhenTheFileIsEncrypted) {
    const std::string encrypted = NewDatabase("e.qvn", "secret");
    auto first = Session(encrypted, false, "", "secret");
    first->SetConnected(true);
    // Differs from the right password only in the case of one letter, which is enough to be
    // refused.
    auto second = Session(encrypted, false, "", "Secret");
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { second->SetConnected(true); }, &message), 20298);
    EXPECT_NE(message.find("Database password is invalid."), std::string::npos);
    EXPECT_FALSE(second->GetConnected());
    // Disconnecting the refused session must leave the first one connected, although both named
    // the same file.
    second->SetConnected(false);
    EXPECT_TRUE(first->GetConnected());

    const std::string plain = NewDatabase("plain.qvn");
    auto a = Session(plain, false, "", "");
    auto b = Session(plain, false, "", "anything");
    a->SetConnected(true);
    // The file has no password, so the one given is not compared, and b joins the open database.
    EXPECT_EQ(NativeErrorOf([&] { b->SetConnected(true); }), 0);
    EXPECT_EQ(b->PageSize(), 4096);
}

TEST_F(LocalSession, CreatingAnOpenDatabaseIsRefusedAndAFailedCreationLeavesNoEntry) {
    const std::string path = NewDatabase("o.qvn");
    auto open = Session(path);
    open->SetConnected(true);
    auto creator = Session(path);
    std::string message;
    // Creating would overwrite a file that another session is using, so it is refused before an
    // entry is added or the file is touched.
    EXPECT_EQ(NativeErrorOf([&] { creator->CreateDatabase(); }, &message), 20092);
    EXPECT_NE(message.find("Cannot create database. Database is already open"), std::string::npos);
    EXPECT_EQ(Entries(), 3);
    EXPECT_FALSE(creator->GetConnected());

    // The folder does not exist, so the failure comes from the file system; the test asks only for
    // some error and for no leftover entry.
    auto nowhere = Session(folder.File("no/such/folder.qvn"));
    EXPECT_NE(NativeErrorOf([&] { nowhere->CreateDatabase(); }), 0);
    EXPECT_EQ(Entries(), 3);
    EXPECT_FALSE(nowhere->GetConnected());
    TQVNLocalSession memory;
    memory.FDatabaseName = "MEMORY";
    // MEMORY is registered from start-up on and therefore counts as already open, even if no
    // session is connected to it.
    EXPECT_EQ(NativeErrorOf([&] { memory.CreateDatabase(); }), 20092);
}

TEST_F(LocalSession, AnotherProcessHasTheFileToItselfOnlyAfterTheLastDisconnection) {
    const std::string path = NewDatabase("w.qvn");
    auto session = Session(path);
    session->SetConnected(true);
    {
        storagetest::Worker worker;
        ASSERT_EQ(worker.Ask("connect " + path + " 0 rw"), "0");
        // The worker may connect while this process has the file, but it gets read-only access
        // although it asked for rw.
        EXPECT_EQ(worker.Ask("readonly"), "1");
        worker.Ask("disconnect");
    }
    session->SetConnected(false);
    storagetest::Worker worker;
    ASSERT_EQ(worker.Ask("connect " + path + " 0 rw"), "0");
    // The same request now gets write access, which shows that the last disconnection released the
    // file for other processes and not just within this one.
    EXPECT_EQ(worker.Ask("readonly"), "0");
    worker.Ask("disconnect");
}

TEST_F(LocalSession, TransactionsNeedAStart) {
    auto memory = Connect("MEMORY");
    std::string message;
    // Commit and Rollback raise the same error when nothing was started, so neither can be used as
    // a harmless clean-up call.
    EXPECT_EQ(NativeErrorOf([&] { memory->Commit(true); }, &message), 20229);
    EXPECT_NE(message.find("Database is not within a transaction. Cannot perform operation"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] { memory->Rollback(); }), 20229);
    memory->StartTransaction();
    EXPECT_TRUE(memory->FInTransaction);
    memory->Commit(false);
    EXPECT_FALSE(memory->FInTransaction);
    memory->StartTransaction();
    memory->Rollback();
    EXPECT_FALSE(memory->FInTransaction);
}

TEST_F(LocalSession, TablesOfTheConnectedDatabase) {
    auto memory = Connect("MEMORY");
    CreateStandardTable(*memory, "ALPHA");
    std::vector<std::string> names;
    memory->GetTablesList(names);
    EXPECT_EQ(names, std::vector<std::string>{"ALPHA"});
    EXPECT_TRUE(memory->TableExists("alpha"));
    EXPECT_FALSE(memory->TableExists("BETA"));
    EXPECT_FALSE(memory->GetSuppressDBHeaderErrors());
    // Connections are counted per database file, so a connected memory session still answers 0.
    EXPECT_EQ(memory->GetDBFileConnectionsCount(), 0);
    // Not connected: nothing is made for a file nobody has open.
    auto unconnected = Session(folder.File("none.qvn"));
    // The list still holds ALPHA from the call above; emptying it makes the check depend on the
    // unconnected session alone.
    names.clear();
    unconnected->GetTablesList(names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(unconnected->TableExists("ALPHA"));
    // Asking an unconnected session about tables must not open or register its file.
    EXPECT_EQ(Entries(), 2);
}

}  // namespace
