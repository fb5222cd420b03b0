// The session list and the session component: names and lookup, the default
// session, activation, automatic session names, the databases a session
// opens for datasets and hands back, and the engine error's messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "SessionTestSupport.h"
#include "db/components/QVNMain.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"

using namespace comptest;

namespace {

class Sessions : public ComponentsTest {};

// ---- names and lookup ----

TEST_F(Sessions, TheDefaultSessionExistsFromStartUpAndAnswersAnEmptyName) {
    // Nothing in the test creates a session, so whatever is found here comes from the fixture's
    // start of the engine. The default session is there but inactive until something opens it.
    ASSERT_NE(SessionList(), nullptr);
    TQVNSession* def = DefaultSession();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->SessionName(), "Default");
    EXPECT_TRUE(def->IsDefault());
    EXPECT_FALSE(def->Active());
    EXPECT_EQ(SessionList()->Count(), 1);
    EXPECT_EQ(SessionList()->FindSession(""), def);
    EXPECT_EQ(SessionList()->GetSessionByName(""), def);
    EXPECT_EQ(SessionList()->FindSession("dEfAuLt"), def);
}

// The two lookups differ only in how they report a miss: FindSession returns null, so callers must
// check, while GetSessionByName raises an error carrying native code 20002 and the name asked for.
TEST_F(Sessions, AnUnknownNameIsNilToFindAnd20002ToGet) {
    EXPECT_EQ(SessionList()->FindSession("NOPE"), nullptr);
    std::string message;
    EXPECT_EQ(NativeErrorOf([] { SessionList()->GetSessionByName("NOPE"); }, &message), 20002);
    EXPECT_NE(message.find("Invalid session name 'NOPE'"), std::string::npos) << message;
}

TEST_F(Sessions, NamesCompareIgnoringAsciiCaseOnlyOutsideDoubleByteCharacters) {
    auto* ascii = new TQVNSession(nullptr);
    ascii->SetSessionName("Reports");
    // 0x83 0x41 and 0x83 0x61 are two different katakana; the trail bytes are
    // 'A' and 'a'.
    auto* kana = new TQVNSession(nullptr);
    kana->SetSessionName("S\x83\x41");
    EXPECT_EQ(SessionList()->FindSession("REPORTS"), ascii);
    // Only the leading s is folded. The byte 0x41 after 0x83 is the second half of a character and
    // has to match exactly.
    EXPECT_EQ(SessionList()->FindSession("s\x83\x41"), kana);
    // Folding byte by byte would turn 0x61 into 0x41 and wrongly find kana here.
    EXPECT_EQ(SessionList()->FindSession("S\x83\x61"), nullptr);
    auto* other = new TQVNSession(nullptr);
    // The duplicate check must follow the same comparison as the lookup, or this distinct name
    // would be refused.
    EXPECT_NO_THROW(other->SetSessionName("S\x83\x61"));
}

TEST_F(Sessions, ADuplicateNameIsRefusedIgnoringCase) {
    auto* session = new TQVNSession(nullptr);
    // The component has no name yet, so the message stands alone; once SetName has given it one,
    // the same error starts with "Second: ".
    EXPECT_EQ(ErrorText([&] { session->SetSessionName("default"); }), "Duplicate session name 'default'");
    session->SetName("Second");
    EXPECT_EQ(ErrorText([&] { session->SetSessionName("DEFAULT"); }), "Second: Duplicate session name 'DEFAULT'");
    session->SetSessionName("Mine");
    // A session must not count as its own duplicate: changing only the case of its name is
    // allowed, and the new spelling is the one kept.
    EXPECT_NO_THROW(session->SetSessionName("MINE"));
    EXPECT_EQ(session->SessionName(), "MINE");
}

// The default session is found by its name as given without a search of the
// list: the answer must follow its renames and never reach another session.
TEST_F(Sessions, TheDefaultSessionIsFoundByItsCurrentNameOnly) {
    auto* other = new TQVNSession(nullptr);
    other->SetSessionName("Other");
    struct Case {
        const char* defaultName;
        const char* asked;
        TQVNSession* expected;
    };
    TQVNSession* def = DefaultSession();
    // The rows run in order and each renames the default session first, so a row also checks that
    // the name from the row before no longer counts. After the change to "Main", for example,
    // asking for "Default" gives null. With an empty name of its own, the default session still
    // answers the empty name.
    const Case cases[] = {
        {"Default", "Default", def},  {"Default", "DEFAULT", def}, {"Default", "Other", other},
        {"Main", "Main", def},        {"Main", "mAIN", def},       {"Main", "Default", nullptr},
        {"Main", "OTHER", other},     {"", "Default", nullptr},    {"", "", def},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.defaultName) + " asked " + c.asked);
        // Renaming works here because the default session has not been activated; an active
        // session refuses a new name.
        def->SetSessionName(c.defaultName);
        EXPECT_EQ(SessionList()->FindSession(c.asked), c.expected);
    }
    // A name the default session gave up can be taken by another session.
    def->SetSessionName("Main");
    other->SetSessionName("Default");
    EXPECT_EQ(SessionList()->FindSession("Default"), other);
    // The reverse direction: the name the default session now holds is protected from others,
    // again without regard to case.
    EXPECT_EQ(ErrorText([&] { other->SetSessionName("MAIN"); }), "Duplicate session name 'MAIN'");
}

// Another thread's session opens and closes databases for its own datasets
// while this thread's datasets attach to and detach from the default session:
// each finds its own session, and every database use is handed back (the
// counts end as one round left them).
TEST_F(Sessions, SessionsOfTwoThreadsAttachAndDetachAtTheSameTime) {
    auto* mine = new TQVNSession(nullptr);
    mine->SetSessionName("Worker");
    // One full round of a dataset's use: open, note the session it attached to, close. DBSession
    // is read while the query is open, and the pointer stays usable afterwards because the session
    // is not part of the query.
    const auto run = [](const std::string& sessionName, const std::string& sql) {
        TQVNQuery q(nullptr);
        q.SetSessionName(sessionName);
        q.SetInMemory(true);
        q.SetSQLText(sql);
        q.Open();
        TQVNSession* used = q.DBSession();
        q.Close();
        return used;
    };
    // The use count of each database in list order. Comparing two such vectors also catches a
    // database that was added to the session or dropped from it, since the lengths would differ.
    const auto counts = [](TQVNSession* session) {
        std::vector<int32_t> refs;
        for (int i = 0; i < session->DatabaseCount(); ++i) refs.push_back(session->Databases(i)->RefCount());
        return refs;
    };
    // The first element spells out std::pair so that the loop can deduce its type; the bare braces
    // of the second convert to it. Each session gets its own table, t for the default and w for
    // the worker.
    for (const auto& [session, table] : {std::pair{std::string("Default"), std::string("t")}, {"Worker", "w"}}) {
        TQVNQuery create(nullptr);
        create.SetSessionName(session);
        create.SetInMemory(true);
        create.SetSQLText("CREATE TABLE " + table + " (A INTEGER)");
        create.ExecSQL();
    }
    // One round in each session comes before the counts are taken, so that a database made for the
    // first query is already in the list and does not look like a leak later.
    run("Default", "SELECT A FROM t");
    run("Worker", "SELECT A FROM w");
    const std::vector<int32_t> defaultRefs = counts(DefaultSession());
    const std::vector<int32_t> workerRefs = counts(mine);

    constexpr int kRounds = 200;
    // Written by the worker alone and read only after join, so it needs no lock.
    std::string workerError;
    // The worker reports through workerError. It catches exceptions because one that leaves a
    // thread's function ends the whole process through std::terminate.
    std::thread worker([&] {
        try {
            for (int i = 0; i < kRounds; ++i)
                if (run("Worker", "SELECT A FROM w WHERE A < 5") != mine) workerError = "worker query in another session";
        } catch (const std::exception& e) {
            workerError = e.what();
        }
    });
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(run("Default", "SELECT A FROM t WHERE A > 1"), DefaultSession());
    // Both the error text and the use counts may be read only when the worker has finished; before
    // that its last round could still hold a database.
    worker.join();
    EXPECT_EQ(workerError, "");
    EXPECT_EQ(counts(DefaultSession()), defaultRefs);
    EXPECT_EQ(counts(mine), workerRefs);
}

TEST_F(Sessions, NamesAreListedInOrderOfCreationAndOpenSessionMakesWhatIsMissing) {
    TQVNSession* made = SessionList()->OpenSession("Work");
    EXPECT_TRUE(made->Active());
    // A second call with other letter case must return the existing session instead of making
    // another.
    EXPECT_EQ(SessionList()->OpenSession("WORK"), made);
    // The old entry shows that GetSessionNames replaces the contents of the list and does not
    // append to them.
    std::vector<std::string> names{"stale"};
    SessionList()->GetSessionNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Work"}));
    EXPECT_EQ(SessionList()->Sessions(1), made);
    // Two sessions exist, at 0 and 1, so index 2 is the first one out of range.
    EXPECT_THROW(SessionList()->Sessions(2), platform::EListError);
}

// ---- activation ----

TEST_F(Sessions, ActivatingAnySessionActivatesTheDefaultFirst) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("S2");
    std::vector<std::string> started;
    DefaultSession()->OnStartup = [&](platform::Component*) { started.push_back("Default"); };
    session->OnStartup = [&](platform::Component*) { started.push_back("S2"); };
    session->Open();
    // The order records when the handlers run: the opened session's own OnStartup fires first, and
    // the default session's follows while that same Open is still going on. Code in a session's
    // OnStartup therefore can't count on the default session's handler having run.
    EXPECT_EQ(started, (std::vector<std::string>{"S2", "Default"}));
    EXPECT_TRUE(DefaultSession()->Active());
    ASSERT_NE(DefaultSessionHandle(), nullptr);
    EXPECT_EQ(DefaultSession()->Handle(), DefaultSessionHandle());
    EXPECT_NE(session->Handle(), DefaultSessionHandle());
    // Opening a session also makes it the current one, both in the session list and for callers
    // that ask for the current handle.
    EXPECT_EQ(CurrentSessionHandle(), session->Handle());
    EXPECT_EQ(SessionList()->CurrentSession(), session);
    // Deactivating makes the default session current again.
    session->Close();
    EXPECT_FALSE(session->Active());
    EXPECT_EQ(SessionList()->CurrentSession(), DefaultSession());
    // The default session's handle goes with it.
    DefaultSession()->Close();
    EXPECT_EQ(DefaultSessionHandle(), nullptr);
}

TEST_F(Sessions, ASessionWithoutANameCannotBeActivatedAndAnActiveOneCannotBeRenamed) {
    auto* session = new TQVNSession(nullptr);
    // The name is checked before activation, and the failure must leave the session inactive so
    // that it can be named and opened afterwards, as the next steps do.
    EXPECT_EQ(ErrorText([&] { session->Open(); }), "Session name missing");
    EXPECT_FALSE(session->Active());
    session->SetSessionName("S");
    session->Open();
    EXPECT_EQ(ErrorText([&] { session->SetSessionName("T"); }), "Cannot perform this operation on an active session");
    // Switching to automatic naming would change the name too, so it is refused under the same
    // rule as a rename.
    EXPECT_EQ(ErrorText([&] { session->SetAutoSessionName(true); }),
              "Cannot perform this operation on an active session");
}

TEST_F(Sessions, LockSessionActivatesAndHoldsTheOneLock) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("L");
    session->LockSession();
    EXPECT_TRUE(session->Active());
    // Re-entrant for the owning thread.
    EXPECT_TRUE(SessionLock().try_lock());
    // Gives back only the extra level taken by try_lock just above; UnlockSession then releases
    // the level LockSession took. Each successful lock needs its own unlock, or the lock stays
    // with this thread.
    SessionLock().unlock();
    session->UnlockSession();
    // A failed activation leaves the lock free.
    auto* nameless = new TQVNSession(nullptr);
    EXPECT_THROW(nameless->LockSession(), platform::EDatabaseError);
    bool freeElsewhere = false;
    // The check must run on another thread. The lock is re-entrant, so try_lock on this thread
    // would succeed even if the failed LockSession had left it held.
    std::thread([&] {
        freeElsewhere = SessionLock().try_lock();
        if (freeElsewhere) SessionLock().unlock();
    }).join();
    EXPECT_TRUE(freeElsewhere);
}

TEST_F(Sessions, DeactivatingClosesTheDatabasesAndFreesTheTemporaryOnes) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("S");
    auto* kept = new TQVNDatabase(session);
    kept->SetDatabaseName("KEPT");
    kept->SetDatabaseFileName("MEMORY");
    kept->SetTemporary(false);
    // KEPT has MEMORY as its file name, not as its database name, so the lookup by name doesn't
    // match it and a second, temporary database is made. That is why the session now has 2.
    TQVNDatabase* temp = session->OpenDatabase("MEMORY");
    EXPECT_TRUE(temp->Temporary());
    EXPECT_EQ(session->DatabaseCount(), 2);
    session->Close();
    // Closing the session removes the temporary database from its list, so temp must not be used
    // any more. The one marked as not temporary stays for the next activation.
    EXPECT_EQ(session->DatabaseCount(), 1);
    EXPECT_EQ(session->Databases(0), kept);
    EXPECT_FALSE(kept->Connected());
}

// ---- automatic session names ----

TEST_F(Sessions, AnAutomaticNameIsTheComponentNameWithTheFirstFreeNumber) {
    platform::Component form(nullptr);
    auto* session = new TQVNSession(&form);
    session->SetName("Session1");
    session->SetAutoSessionName(true);
    // The name is built as component name, underscore, number: "Session1" with the first free
    // number 1 gives "Session1_1". While automatic naming is on, the name can't be set by hand.
    EXPECT_EQ(session->SessionName(), "Session1_1");
    EXPECT_EQ(ErrorText([&] { session->SetSessionName("X"); }),
              "Session1: Cannot modify SessionName while AutoSessionName is enabled");
    // A new component name renews the automatic one.
    session->SetName("Orders");
    EXPECT_EQ(session->SessionName(), "Orders_1");

    platform::Component other(nullptr);
    auto* second = new TQVNSession(&other);
    second->SetName("Session2");
    second->SetAutoSessionName(true);
    // Numbers are shared by all automatically named sessions, not counted per component name: 1 is
    // still held by Orders_1, so this one gets 2 although no other name starts with Session2.
    EXPECT_EQ(second->SessionName(), "Session2_2");
    // Turning it off gives the number back; the name stays.
    session->SetAutoSessionName(false);
    EXPECT_EQ(session->SessionName(), "Orders_1");
    platform::Component third(nullptr);
    auto* reuse = new TQVNSession(&third);
    reuse->SetName("S3");
    reuse->SetAutoSessionName(true);
    // Number 1 was freed when the first session left automatic naming, so it is given out again,
    // ahead of 3. Orders_1 keeps its text, and the two names still differ by their first part.
    EXPECT_EQ(reuse->SessionName(), "S3_1");
}

TEST_F(Sessions, TwoSessionsOnOneOwnerCannotUseAutomaticNames) {
    platform::Component form(nullptr);
    auto* first = new TQVNSession(&form);
    first->SetName("Session1");
    auto* second = new TQVNSession(&form);
    second->SetName("Session2");
    EXPECT_EQ(ErrorText([&] { second->SetAutoSessionName(true); }),
              "Session2: Cannot enable AutoSessionName property with more than one session on a form or "
              "data-module");
    // The refusal must leave the property off.
    EXPECT_FALSE(second->AutoSessionName());
    // With the second session gone the owner has just one again, which is the condition for
    // turning automatic naming on.
    delete second;
    first->SetAutoSessionName(true);
    EXPECT_EQ(ErrorText([&] { new TQVNSession(&form); }),
              "Cannot add a session to the form or data-module while session 'Session1' has AutoSessionName "
              "enabled");
    // The constructor threw after it was given the form as owner. Nothing of the failed session
    // may remain: the form still has one component, and the list holds only the default session
    // and the first one.
    EXPECT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(SessionList()->Count(), 2);
}

TEST_F(Sessions, TheAutomaticNameReachesTheDatabasesOfTheOwner) {
    platform::Component form(nullptr);
    // Made before the session, so that the database is already on the owner when automatic naming
    // is turned on and has to be moved, not merely picked up on creation.
    auto* database = new TQVNDatabase(&form);
    auto* session = new TQVNSession(&form);
    session->SetName("Session1");
    session->SetAutoSessionName(true);
    EXPECT_EQ(database->SessionName(), "Session1_1");
    EXPECT_EQ(database->Session(), session);
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
    // A database put on the owner later joins the session too.
    platform::Component elsewhere(nullptr);
    auto* later = new TQVNDatabase(&elsewhere);
    // Moves the database from one owner to another. Joining the new owner is enough for it to take
    // over the automatic session name; no name is set on it here.
    form.InsertComponent(later);
    EXPECT_EQ(later->Session(), session);
    EXPECT_EQ(session->DatabaseCount(), 2);
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
}

TEST_F(Sessions, TheAutomaticNameReachesTheDatasetsOfTheOwner) {
    platform::Component form(nullptr);
    auto* before = new BorrowingDataSet(&form);
    // Even a session name set explicitly is replaced once a session on the same owner turns on
    // automatic naming.
    before->SetSessionName("Default");
    auto* session = new TQVNSession(&form);
    session->SetName("Session1");
    session->SetAutoSessionName(true);
    EXPECT_EQ(before->SessionName(), "Session1_1");
    auto* later = new BorrowingDataSet(nullptr);
    form.InsertComponent(later);
    EXPECT_EQ(later->SessionName(), "Session1_1");
    // A renamed session component renames them all.
    session->SetName("Orders");
    EXPECT_EQ(before->SessionName(), "Orders_1");
    EXPECT_EQ(later->SessionName(), "Orders_1");
}

// ---- freeing a session ----

TEST_F(Sessions, AFreedSessionFreesItsOwnDatabasesAndMovesTheOthersToTheDefault) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("S2");
    platform::Component form(nullptr);
    auto* moved = new TQVNDatabase(&form);
    // This database belongs to the form and refers to the session only by name. It must outlive
    // the session, while the next one, owned by the session, goes with it.
    moved->SetSessionName("S2");
    EXPECT_EQ(moved->Session(), session);
    auto* owned = new TQVNDatabase(session);
    owned->SetDatabaseName("OWNED");
    // Starts recording after the setup, so the log holds just what happens while the session is
    // deleted.
    EventLog events;
    delete session;
    EXPECT_EQ(moved->Session(), DefaultSession());
    // The name is cleared, not set to "Default": an empty name stands for the default session
    // whatever that is called at the time.
    EXPECT_EQ(moved->SessionName(), "");
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 1);
    // The one event is the moved database being added to the default session.
    EXPECT_EQ(events, (std::vector<TQVNDatabaseEvent>{dbAdd}));
    // The moved database leaves the default session's list when freed.
    delete moved;
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
}

// ---- databases for datasets ----

TEST_F(Sessions, OpenDatabaseOfAnUnknownNameMakesATemporarySilentDatabase) {
    TQVNSession* session = DefaultSession();
    TQVNDatabase* database = session->OpenDatabase("MEMORY");
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Temporary());
    EXPECT_TRUE(database->SilentMode());
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->Owner(), session);
    // Each OpenDatabase counts as one use. The second call finds the same database despite the
    // lower case and raises the count to 2, so two CloseDatabase calls are needed to bring it back
    // to 0.
    EXPECT_EQ(database->RefCount(), 1);
    EXPECT_EQ(session->OpenDatabase("memory"), database);
    EXPECT_EQ(database->RefCount(), 2);
    session->CloseDatabase(database);
    session->CloseDatabase(database);
    // KeepConnections (the default) keeps it open for the next user.
    EXPECT_EQ(database->RefCount(), 0);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(session->DatabaseCount(), 1);
    // Handing back at 0 leaves the count at 0.
    session->CloseDatabase(database);
    // The count must not go below 0, or the next OpenDatabase would start from a wrong value and a
    // database in use could look unused.
    EXPECT_EQ(database->RefCount(), 0);
    // Unused temporary databases are dropped on request.
    session->DropConnections();
    // DropConnections removed the database, so the pointer taken at the start is no longer valid.
    EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(Sessions, WithoutKeepConnectionsTheLastUserFreesATemporaryDatabase) {
    auto* session = new TQVNSession(nullptr);
    session->SetSessionName("S");
    // Set before the database is opened, because the temporary database takes the setting over
    // from its session, as the KeepConnection check shows.
    session->SetKeepConnections(false);
    TQVNDatabase* database = session->OpenDatabase("MEMORY");
    EXPECT_FALSE(database->KeepConnection());
    // A second use of the same database, so the first CloseDatabase only lowers the count and the
    // second one frees the database.
    session->OpenDatabase("MEMORY");
    session->CloseDatabase(database);
    EXPECT_EQ(session->DatabaseCount(), 1);
    session->CloseDatabase(database);
    EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(Sessions, AFailedOpenFreesTheDatabaseMadeForIt) {
    // A name that is neither MEMORY nor TEMP is a file, and there is none.
    EXPECT_THROW(DefaultSession()->OpenDatabase("NOFILE"), platform::Exception);
    // The database object is made before the open is tried, so the failure has to take it out of
    // the session again.
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
    EXPECT_EQ(OpenDatabaseList()->Count(), 2);
}

TEST_F(Sessions, DoFindDatabasePrefersTheSharedDatabaseOfTheAskingOwner) {
    platform::Component form(nullptr);
    // This one has no owner, so the test frees it through the unique_ptr; the other belongs to the
    // form. Their names match when case is ignored, which leaves the owner to decide between them.
    auto plainOwned = std::make_unique<TQVNDatabase>(nullptr);
    TQVNDatabase* plain = plainOwned.get();
    plain->SetDatabaseName("DB");
    plain->SetHandleShared(true);
    auto* mine = new TQVNDatabase(&form);
    mine->SetHandleShared(true);
    mine->SetDatabaseName("db");
    EXPECT_EQ(DefaultSession()->DoFindDatabase("DB", &form), mine);
    // Without an owner to prefer, the lookup gives the database that has none.
    EXPECT_EQ(DefaultSession()->DoFindDatabase("DB", nullptr), plain);
    EXPECT_EQ(DefaultSession()->FindDatabase("nothing"), nullptr);
    std::vector<std::string> names;
    DefaultSession()->GetDatabaseNames(names);
    // Both databases are listed, although their names differ only in case.
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(Sessions, TableNamesOfAnEmptyDatabaseNameAreEmpty) {
    // An empty database name is not an error; it gives an empty list, and the old entry must be
    // gone.
    std::vector<std::string> names{"stale"};
    DefaultSession()->GetTableNames("", names);
    EXPECT_TRUE(names.empty());
    auto memory = Connect("MEMORY");
    CreateStandardTable(*memory, "T1");
    DefaultSession()->GetTableNames("MEMORY", names);
    // The table was created through another connection to MEMORY, yet the session's own database
    // lists it: both see the same tables in memory.
    EXPECT_EQ(names, (std::vector<std::string>{"T1"}));
    // The temporary database made for the listing is kept (KeepConnections).
    ASSERT_EQ(DefaultSession()->DatabaseCount(), 1);
    // The listing opened the database for itself and handed it back when done, so no use is left
    // behind.
    EXPECT_EQ(DefaultSession()->Databases(0)->RefCount(), 0);
}

// Stands outside the Sessions fixture because it starts and ends the engine itself, with a
// database still open at the end.
TEST(SessionListEnd, ADatabaseThatOutlivesTheSessionsCanStillBeFreed) {
    storagetest::TempFolder folder;
    QVNEngineStartUp();
    auto database = std::make_unique<TQVNDatabase>(nullptr);
    database->SetDatabaseName("DB");
    database->SetDatabaseFileName(NewDatabaseFile(folder, "end.qvn"));
    database->Open();
    // Ending the engine disconnects the database and takes its session away. The object itself
    // still belongs to the unique_ptr, so freeing it afterwards has to work without a session
    // list.
    QVNEngineEnd();
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->Session(), nullptr);
    database.reset();
    EXPECT_EQ(SessionList(), nullptr);
    EXPECT_EQ(DefaultSession(), nullptr);
}

// ---- engine error ----

struct EngineErrorCase {
    int32_t code;
    // The text handed to the constructor. In this table only code -8 uses it; -12 and -14 ignore
    // it.
    std::string given;
    std::string text;
};

TEST(EngineError, MessagesFollowTheCodeTable) {
    // Known codes have a fixed text, -8 passes on the given one, and -14, 0 and 5 have none.
    const std::vector<EngineErrorCase> cases = {
        {-1, "", "Error adding record"},
        {-4, "", "Error updating record - record was modified by other process"},
        {-7, "", "Error deleting record - record was deleted by other process"},
        {-8, "Field 'ID' must have a value", "Field 'ID' must have a value"},
        {-11, "", "Cannot cancel operation in temporary mode"},
        {-12, "ignored", "Record is locked"},
        {-13, "", "Table is locked"},
        {-14, "ignored", ""},
        {0, "", ""},
        {5, "", ""},
    };
    for (const auto& c : cases) {
        const EQVNEngineError e(c.code, c.given);
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(e.ErrorMessage(), c.text) << c.code;
        // The full message is put together from the code and the text: -12 with "ignored" gives
        // "Quorvane Engine Error # -12 Record is locked". With an empty text the space after the
        // number remains, so code 5 ends in "# 5 ".
        EXPECT_EQ(e.Message(), "Quorvane Engine Error # " + std::to_string(c.code) + " " + c.text);
    }
    EXPECT_STREQ(EQVNEngineError(-12).what(), "Quorvane Engine Error # -12 Record is locked");
    // It is a database error of the framework.
    EXPECT_THROW(throw EQVNEngineError(-1), platform::EDatabaseError);
}

}  // namespace
