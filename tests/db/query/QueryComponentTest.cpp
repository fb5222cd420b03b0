// The query component: the statement's life (explicit and implicit
// preparation, the database held only while used), running and opening,
// parameters handed to the processor by their types, the SQL text and its
// parameters, master-detail, refresh, and a database that disconnects its
// queries before its other datasets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QueryTestSupport.h"
#include "tests/db/components/SessionTestSupport.h"
#include "db/foundation/QVNTypes.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

using namespace querytest;
using comptest::NativeErrorOf;

namespace {

using QueryLifeCycle = QueryFixture;

// ---- statement life cycle ----

TEST_F(QueryLifeCycle, ExplicitPrepareKeepsItsStatementAcrossCloseAndOpen) {
    // The table rows used throughout: CODE 1 belongs to IDs 1 and 3, CODE 2 to IDs 2, 4 and 5. ID
    // 6 has neither, so filtering by CODE is easy to tell from reading all six rows.
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :CODE");
    q.ParamByName("CODE").SetAsInteger(1);
    q.Prepare();
    // Kept for comparing addresses: the same pointer after each close and reopen shows that the
    // statement was reused and not rebuilt.
    TQVNSQLProcessor* statement = q.StmtHandle();
    ASSERT_NE(statement, nullptr);
    EXPECT_TRUE(q.Prepared());
    EXPECT_NE(q.Database(), nullptr);

    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));
    q.Close();
    EXPECT_TRUE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), statement);
    // The comparison is with the whole flag word, not one bit. Close must have cleared the open
    // use and left the prepared use, which alone keeps the database attached.
    EXPECT_EQ(q.DBFlags(), 1u << kDBFlagPrepared);

    // A new value needs no new prepare: the next Open hands the current parameter values to the
    // existing statement, so the rows change from 1, 3 to 2, 4, 5 while statementsMade stays 1.
    q.ParamByName("CODE").SetAsInteger(2);
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
    EXPECT_EQ(q.StmtHandle(), statement);
    q.Close();
    EXPECT_EQ(q.statementsMade, 1);

    // UnPrepare ends the last use, so the statement, the flag and the database pointer all go
    // together.
    q.UnPrepare();
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), nullptr);
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_EQ(q.Database(), nullptr);
}

// Open on an unprepared query prepares it for that opening alone, and Close undoes this. Two
// openings therefore make two statements, where the explicitly prepared query above makes one.
TEST_F(QueryLifeCycle, ImplicitPrepareEndsWithTheLastUse) {
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :CODE");
    q.ParamByName("CODE").SetAsInteger(2);
    q.Open();
    EXPECT_TRUE(q.Prepared());
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
    q.Close();
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), nullptr);
    EXPECT_EQ(q.Database(), nullptr);
    EXPECT_EQ(q.DBFlags(), 0u);

    q.ParamByName("CODE").SetAsInteger(1);
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));
    q.Close();
    EXPECT_EQ(q.statementsMade, 2);
}

// The result cursor belongs to the statement: closing the query only lets
// go of it, so a kept statement still holds a working result.
TEST_F(QueryLifeCycle, ClosingNeverFreesTheStatementsCursor) {
    TestQuery& q = Query("SELECT * FROM T");
    q.Prepare();
    q.Open();
    TQVNCursor* cursor = q.Handle();
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->FSettingProjection);
    EXPECT_EQ(cursor, q.StmtHandle()->Queries.back()->GetResultCursor());
    q.Close();
    // The query's own handle is cleared by Close, while the statement goes on returning the same
    // cursor with its six records. Freeing the cursor in Close would leave the statement with a
    // dangling result.
    EXPECT_EQ(q.Handle(), nullptr);
    ASSERT_EQ(q.StmtHandle()->Queries.size(), 1u);
    EXPECT_EQ(q.StmtHandle()->Queries.back()->GetResultCursor(), cursor);
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    q.Open();
    EXPECT_EQ(Ids(q).size(), 6u);
}

TEST_F(QueryLifeCycle, UnpreparingAnOpenQueryClosesItFirst) {
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :CODE");
    q.ParamByName("CODE").SetAsInteger(1);
    q.Prepare();
    q.Open();
    ASSERT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));
    // No Close comes first: UnPrepare has to close the dataset itself, since the open result rests
    // on the statement about to be freed.
    q.UnPrepare();
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), nullptr);
    EXPECT_EQ(q.Database(), nullptr);
    // This opening prepares implicitly, so SetPrepared(false) below is tried on a query that never
    // had an explicit prepare. It has to close and release just as UnPrepare does.
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));
    q.SetPrepared(false);
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.DBFlags(), 0u);
}

// One failing call: the text to set, the method to run on it, and the native error code and
// message fragment it must give.
struct LifeCycleError {
    const char* Name;
    const char* Sql;
    int Action;  // 0 Open, 1 ExecSQL, 2 Prepare
    int32_t Code;
    const char* Text;
};

// The same missing text is reported under two codes: 20034 when Open or ExecSQL finds it, 30142
// when Prepare is called directly. The message is the same, so callers that tell the cases apart
// need the code.
TEST_F(QueryLifeCycle, StatementErrors) {
    const LifeCycleError cases[] = {
        {"open without text", "", 0, 20034, "No SQL statement available"},
        {"exec without text", "", 1, 20034, "No SQL statement available"},
        {"prepare without text", "", 2, 30142, "No SQL statement available"},
        {"processor error passes through", "foo bar", 0, 30154,
         "SQL token expected, but 'foo' found at line 1, column 1"},
        {"processor error on exec", "foo bar", 1, 30154, "SQL token expected, but 'foo' found at line 1, column 1"},
        {"statement error on open", "SELECT * FROM NOPE", 0, 10303, "Error on opening table \"NOPE\""},
        {"statement error on exec", "DELETE FROM NOPE", 1, 10303, "Error on opening table \"NOPE\""},
        {"statement without result opened", "DELETE FROM T WHERE ID = 6", 0, 20001, "Error creating table handle"},
    };
    for (const LifeCycleError& c : cases) {
        SCOPED_TRACE(c.Name);
        TestQuery& q = Query(c.Sql);
        try {
            if (c.Action == 0) q.Open();
            if (c.Action == 1) q.ExecSQL();
            if (c.Action == 2) q.Prepare();
            // Reached only when the action did not throw. It records the failure without leaving
            // the test, so the state checks below still run for this row.
            ADD_FAILURE() << "no error";
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, c.Code);
            // The text is searched for as a fragment, so the message may carry more around it. The
            // full message is printed when the fragment is not found.
            EXPECT_NE(e.Message().find(c.Text), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(q.Active());
        // Only an explicit prepare keeps its use of the database.
        EXPECT_EQ(q.DBFlags(), c.Action == 2 ? (1u << kDBFlagPrepared) : 0u);
        EXPECT_FALSE(q.Prepared());
        EXPECT_EQ(q.StmtHandle(), nullptr);
        // For the Prepare row this hands back the use that the failed call kept. For the other
        // rows there is nothing to release and the call must do no harm, so one check on the
        // database pointer fits every row.
        q.UnPrepare();
        EXPECT_EQ(q.Database(), nullptr);
    }
}

// A failed explicit prepare keeps its use of the database; a new text lets
// it go, as it would a statement.
TEST_F(QueryLifeCycle, ANewTextLetsGoOfWhatAFailedPrepareHeld) {
    TestQuery& q = Query("");
    EXPECT_THROW(q.Prepare(), EQVNException);
    ASSERT_EQ(q.DBFlags(), 1u << kDBFlagPrepared);
    // Although no statement exists, the failed prepare still counts the query among the database's
    // datasets. That is the use the new text has to release.
    ASSERT_EQ(database->DataSetCount(), 1);
    q.SetSQLText("SELECT * FROM T");
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_EQ(q.Database(), nullptr);
    EXPECT_EQ(database->DataSetCount(), 0);
    q.Open();
    EXPECT_EQ(Ids(q).size(), 6u);
}

TEST_F(QueryLifeCycle, PreparingAnOpenQueryIsRefused) {
    TestQuery& q = Query("SELECT * FROM T");
    q.Open();
    try {
        // The refusal must not disturb the open result: the query stays active and its six rows
        // can still be read afterwards.
        q.Prepare();
        ADD_FAILURE() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30141);
        EXPECT_NE(e.Message().find("Cannot perform this operation on an open dataset"), std::string::npos);
    }
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(Ids(q).size(), 6u);
    q.Close();
    // The refused prepare took the prepared use: it is handed back by UnPrepare.
    q.UnPrepare();
    EXPECT_EQ(q.Database(), nullptr);
}

TEST_F(QueryLifeCycle, FailedExecSQLReleasesItsUseAndTheQueryRunsAgain) {
    TestQuery& q = Query("DELETE FROM NOPE");
    EXPECT_EQ(NativeErrorOf([&] { q.ExecSQL(); }), 10303);
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_EQ(q.Database(), nullptr);
    // With the query's use gone nothing holds the database any more, so its reference count is
    // back at zero. A use leaked on the error path would show here.
    EXPECT_EQ(database->RefCount(), 0);

    q.SetSQLText("UPDATE T SET NAME = NAME WHERE ID <= 4");
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 4);
    EXPECT_EQ(q.DBFlags(), 0u);

    // Explicitly prepared: the failure gives back the run's use only.
    TestQuery& p = Query("DELETE FROM NOPE");
    // Preparing succeeds although the table does not exist: the table is looked for when the
    // statement runs, so the 10303 comes from ExecSQL.
    p.Prepare();
    EXPECT_EQ(NativeErrorOf([&] { p.ExecSQL(); }), 10303);
    EXPECT_TRUE(p.Prepared());
    EXPECT_EQ(p.DBFlags(), 1u << kDBFlagPrepared);
    // A second run gives the same error and not one about the query's state, which shows that the
    // first failure left the prepared statement able to run.
    EXPECT_EQ(NativeErrorOf([&] { p.ExecSQL(); }), 10303);
}

TEST_F(QueryLifeCycle, ExecSQLOnAnOpenQueryIsRefused) {
    TestQuery& q = Query("SELECT * FROM T");
    q.Open();
    EXPECT_EQ(NativeErrorOf([&] { q.ExecSQL(); }), kQVNErrorForeign);
    EXPECT_TRUE(q.Active());
    // Exactly the open use remains: the refused run neither left a use of its own behind nor took
    // away the one that keeps the result open.
    EXPECT_EQ(q.DBFlags(), 1u << kDBFlagOpen);
}

TEST_F(QueryLifeCycle, RowsAffected) {
    TestQuery& q = Query("UPDATE T SET NAME = NAME");
    // -1 means that no count is known, as distinct from 0, which a prepared but not yet run
    // statement reports further down.
    EXPECT_EQ(q.RowsAffected(), -1);
    q.ExecSQL();
    // The statement is gone, its count stays.
    EXPECT_EQ(q.StmtHandle(), nullptr);
    EXPECT_EQ(q.RowsAffected(), 6);

    q.SetSQLText("UPDATE T SET NAME = NAME WHERE CODE = 1; UPDATE T SET NAME = NAME WHERE CODE = 2");
    q.ExecSQL();
    // The count covers the whole script: two rows with CODE 1 and three with CODE 2 make 5.
    // Reporting the last statement alone would give 3.
    EXPECT_EQ(q.RowsAffected(), 5);

    q.SetSQLText("SELECT * FROM T");
    q.Open();
    q.Close();
    // A SELECT changes no rows, so it replaces the 5 of the earlier script by -1 and does not
    // leave the old count standing.
    EXPECT_EQ(q.RowsAffected(), -1);

    // While prepared, the statement answers.
    q.SetSQLText("UPDATE T SET NAME = NAME WHERE ID > 2");
    q.Prepare();
    EXPECT_EQ(q.RowsAffected(), 0);
    q.ExecSQL();
    // IDs 3 to 6 match, so the count is 4. It is read from the living statement here and again
    // after UnPrepare, when the query has to have kept it.
    EXPECT_EQ(q.RowsAffected(), 4);
    q.UnPrepare();
    EXPECT_EQ(q.RowsAffected(), 4);
}

// The statement runs with the database's dialogs silenced, and the setting
// comes back afterwards, also when the run fails.
TEST_F(QueryLifeCycle, OpeningSilencesTheDatabaseForTheRun) {
    // The setting starts as false, so a run that forgot to restore it would leave true behind and
    // fail the checks below.
    database->SetSilentMode(false);
    {
        // A restructure shows a wait window unless its database is silent:
        // run by ExecSQL, which leaves the setting alone, it shows one;
        // opened, none (and then fails for want of a result).
        comptest::DialogsDouble dialogs;
        TestQuery& alter = Query("ALTER TABLE M ADD (X INTEGER)");
        alter.ExecSQL();
        EXPECT_EQ(dialogs.waitWindows, 1);
        alter.SetSQLText("ALTER TABLE M ADD (Y INTEGER)");
        EXPECT_EQ(NativeErrorOf([&] { alter.Open(); }), 20001);
        // The count is still the 1 left by ExecSQL, so the second restructure showed no window
        // although it ran under the same double.
        EXPECT_EQ(dialogs.waitWindows, 1);
        EXPECT_FALSE(database->SilentMode());
    }
    TestQuery& q = Query("SELECT * FROM T");
    q.Open();
    EXPECT_FALSE(database->SilentMode());
    q.Close();
    TestQuery& bad = Query("SELECT * FROM NOPE");
    EXPECT_EQ(NativeErrorOf([&] { bad.Open(); }), 10303);
    EXPECT_FALSE(database->SilentMode());

    // The same failure with the setting true beforehand: the old value has to be put back, and
    // simply setting false after the run would fail here.
    database->SetSilentMode(true);
    bad.SetSQLText("SELECT * FROM NOPE");
    // Preparing first leaves the run itself as the step that fails, so the restore is tried with a
    // statement that was already there.
    bad.Prepare();
    EXPECT_EQ(NativeErrorOf([&] { bad.Open(); }), 10303);
    EXPECT_TRUE(database->SilentMode());
    bad.UnPrepare();
}

TEST_F(QueryLifeCycle, ReadOnlyComesFromTheStatementAndTheDatabase) {
    TestQuery& q = Query("SELECT * FROM T");
    q.Open();
    EXPECT_TRUE(q.ReadOnly());
    EXPECT_FALSE(q.CanModify());
    q.Close();

    // With a live result requested, this plain SELECT on one table gives rows that can be edited.
    // Without the request the same text was read only above.
    q.SetRequestLive(true);
    q.Open();
    EXPECT_FALSE(q.ReadOnly());
    EXPECT_TRUE(q.CanModify());
    q.First();
    // Posting through the query and reading the field back shows that CanModify is more than a
    // flag: the edit is accepted by the live result.
    q.Edit();
    q.FieldByName("NAME").SetAsString("changed");
    q.Post();
    EXPECT_EQ(q.FieldByName("NAME").AsString(), "changed");
    q.Close();

    database->Open();
    // RequestLive is still on and the text is unchanged, so the read-only result of the next
    // opening can come from the database alone.
    database->SetReadOnly(true);
    q.Open();
    EXPECT_TRUE(q.ReadOnly());
    q.Close();
}

// ---- parameters ----

struct BindCase {
    const char* Name;
    // A plain function pointer, so the setters must be lambdas without captures. That is why the
    // memo case converts its text again and does not use the local variable.
    void (*Set)(platform::Param& p);
    TQVNBaseFieldType Type;
    bool IsNull;
    std::string Bytes;  // the value's bytes when not null
};

// Gives the UTF-16 code units as they lie in memory, two bytes each in the machine's byte order
// and without a terminator.
std::string Bytes16(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

TEST_F(QueryLifeCycle, ParametersReachTheProcessorByTheirTypes) {
    const std::string japanese = platform::Utf16ToCp932(u"日本語のメモ");
    const BindCase cases[] = {
        {"null string is a typed null", [](platform::Param& p) { p.SetDataType(platform::ftString); }, bftVarchar,
         true, ""},
        {"null integer is a typed null", [](platform::Param& p) { p.SetDataType(platform::ftInteger); },
         bftSignedInt32, true, ""},
        {"null of no type", [](platform::Param&) {}, bftUnknown, true, ""},
        {"value of no type is not copied",
         [](platform::Param& p) {
             // The type is reset after the value is set, so the parameter ends up holding a value
             // with no type. The processor must then see an untyped null and not the 5.
             p.SetValue(platform::Variant::FromInteger(5));
             p.SetDataType(platform::ftUnknown);
         },
         bftUnknown, true, ""},
        {"time as milliseconds since midnight",
         [](platform::Param& p) {
             // 0.75 of a day is 18 hours, or 18 * 3,600,000 = 64,800,000 ms, which is 0x03DCC500
             // and lies in memory as 00 C5 DC 03. The expected string is given its length because
             // its first byte is zero and would otherwise end it.
             p.SetDataType(platform::ftTime);
             p.SetAsDateTime(0.75);
         },
         bftTime, false, std::string("\x00\xc5\xdc\x03", 4)},
        {"blob bytes", [](platform::Param& p) { p.SetAsBlob(std::string("\x00\x01\xff\x00", 4)); }, bftBlob, false,
         std::string("\x00\x01\xff\x00", 4)},
        {"graphic bytes",
         [](platform::Param& p) {
             p.SetDataType(platform::ftGraphic);
             p.SetValue(platform::Variant::FromString("GIF"));
         },
         bftBlob, false, "GIF"},
        {"memo in code page 932 without terminator",
         [](platform::Param& p) { p.SetAsMemo(platform::Utf16ToCp932(u"日本語のメモ")); }, bftVarchar, false,
         japanese},
        {"wide memo as UTF-16", [](platform::Param& p) { p.SetAsWideMemo(u"日本語"); }, bftWideVarchar, false,
         Bytes16(u"日本語")},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // ID = 0 matches no row, so the statement really runs with its parameter and deletes
        // nothing. The IS NULL test lets the same text take a parameter of whatever type.
        TestQuery& q = Query("DELETE FROM T WHERE ID = 0 AND :P IS NULL");
        c.Set(q.ParamByName("P"));
        // Without the explicit prepare the statement would be gone when ExecSQL returns, and there
        // would be no processor parameters left to look at.
        q.Prepare();
        q.ExecSQL();
        TQVNSQLParams& params = q.StmtHandle()->SQLParams();
        ASSERT_EQ(params.Count(), 1);
        TQVNSQLParam& p = *params.Items(0);
        EXPECT_TRUE(p.Name == u"P");
        EXPECT_EQ(p.DataType(), c.Type);
        EXPECT_EQ(p.IsNull(), c.IsNull);
        if (!c.IsNull) {
            // The size is compared along with the content, so a terminator counted into a memo or
            // a blob cut at its first zero byte would both fail.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.pData()), static_cast<size_t>(p.DataSize())),
                      c.Bytes);
        }
        q.UnPrepare();
    }
}

TEST_F(QueryLifeCycle, OtherTypesGoThroughTheirVariantValue) {
    // ID = 0 again keeps the rows. B stands alone as a condition, so it has to arrive as a logical
    // value, while the others are merely tested for null.
    TestQuery& q = Query("DELETE FROM T WHERE ID = 0 AND :I IS NULL AND :S IS NULL AND :F IS NULL AND :B");
    q.ParamByName("I").SetAsInteger(-42);
    q.ParamByName("S").SetAsString("abc");
    q.ParamByName("F").SetAsFloat(2.5);
    q.ParamByName("B").SetAsBoolean(true);
    q.Prepare();
    q.ExecSQL();
    TQVNSQLParams& params = q.StmtHandle()->SQLParams();
    ASSERT_EQ(params.Count(), 4);
    // The processor's parameters are addressed by position, in the order in which their names
    // appear in the text: I, S, F, B.
    EXPECT_EQ(params.Items(0)->AsInteger(), -42);
    EXPECT_EQ(params.Items(1)->AsAnsiString(), "abc");
    EXPECT_DOUBLE_EQ(params.Items(2)->AsDouble(), 2.5);
    EXPECT_TRUE(params.Items(3)->AsLogical());
    q.UnPrepare();
}

TEST_F(QueryLifeCycle, ATypeTheEngineDoesNotKnowIsRefused) {
    TestQuery& q = Query("DELETE FROM T WHERE ID = 0 AND :P IS NULL");
    // Only the type is set and no value. The type must still be refused, although a null of a
    // known type would pass, and the failed run must leave no use of the database.
    q.ParamByName("P").SetDataType(platform::ftVariant);
    EXPECT_EQ(NativeErrorOf([&] { q.ExecSQL(); }), 30289);
    EXPECT_EQ(q.DBFlags(), 0u);
}

// ---- SQL text and parameters ----

TEST_F(QueryLifeCycle, SameTextKeepsTheQueryOpenAnotherClosesAndUnprepares) {
    TestQuery& q = Query("SELECT * FROM T");
    q.Prepare();
    q.Open();
    // Setting the identical text is no change, so neither the open result nor the statement is
    // given up. Code may assign the text again without losing its place.
    q.SetSQLText("SELECT * FROM T");
    EXPECT_TRUE(q.Active());
    EXPECT_TRUE(q.Prepared());
    q.SetSQLText("SELECT * FROM M");
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.Database(), nullptr);
}

// A prepared query moved to another session gives up the statement and the
// database of the old one: its next run reads the database that name has in
// the new session, as a fresh query does.
TEST_F(QueryLifeCycle, AnotherSessionNameUnpreparesAndTheNextRunReadsThatSession) {
    // A second file is registered under the same database name DB, but in the session ELSEWHERE.
    // The name alone therefore does not say which file is read; the query's session decides.
    const std::string otherPath = folder.File("other.qvn");
    TQVNLocalSession creator;
    creator.FDatabaseName = "DB";
    creator.FDatabaseFileName = otherPath;
    creator.CreateDatabase();
    TQVNSession elsewhere(owner.get());
    elsewhere.SetSessionName("ELSEWHERE");
    // Not deleted in this test: the database was created with the fixture's owner, which is to
    // release it.
    auto* otherDatabase = new TQVNDatabase(owner.get());
    otherDatabase->SetSessionName("ELSEWHERE");
    otherDatabase->SetDatabaseName("DB");
    otherDatabase->SetDatabaseFileName(otherPath);
    TQVNTable& t = Table("T");
    // The session has to be set before CreateTable, so that DB is looked up in ELSEWHERE and the
    // table is created in the second file and not in the first.
    t.SetSessionName("ELSEWHERE");
    t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
    t.GetIndexDefs().Add("ID", "ID", platform::ixPrimary | platform::ixUnique);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(42);
    t.Post();
    t.Close();

    // The range 2 to 99 yields 2 to 6 from the first file and 42 from the second. The results
    // share no ID, so a run against the wrong file cannot go unnoticed.
    const char* const sql = "SELECT ID FROM T WHERE ID BETWEEN :LO AND 99";
    TestQuery& q = Query(sql);
    q.ParamByName("LO").SetAsInteger(2);
    q.Prepare();
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    q.Close();
    // Taken while the explicit prepare still holds the database, for after a Close without it the
    // pointer would be null. It is used for comparison only.
    TQVNDatabase* first = q.Database();

    // The query is closed but prepared here. Keeping the statement would let the next Open read
    // the first file again, since the statement was made for that database.
    q.SetSessionName("ELSEWHERE");
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.Database(), nullptr);
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{42}));
    EXPECT_NE(q.Database(), first);
    q.Close();

    TestQuery& fresh = Query(sql);
    fresh.SetSessionName("ELSEWHERE");
    fresh.ParamByName("LO").SetAsInteger(2);
    fresh.Open();
    EXPECT_EQ(Ids(fresh), (std::vector<int32_t>{42}));
    fresh.Close();

    // The same name keeps the statement; back to the first session reads
    // the first file again.
    q.Prepare();
    // This is the name the query already has, so it must not cost the statement. The empty name in
    // the next step is a real change and does.
    q.SetSessionName("ELSEWHERE");
    EXPECT_TRUE(q.Prepared());
    q.SetSessionName("");
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    q.Close();
}

TEST_F(QueryLifeCycle, ParametersFollowTheTextAndKeepTheirValues) {
    // The texts in this test are never run. They serve only to have their parameter names read, so
    // they need not be valid statements.
    TestQuery& q = Query("SELECT T :A :B");
    ASSERT_EQ(q.ParamCount(), 2);
    q.ParamByName("A").SetAsInteger(1);
    q.SetSQLText("SELECT T :B :A :C");
    ASSERT_EQ(q.ParamCount(), 3);
    // The list takes the order of the new text, B, A, C, while values are carried over by name: A
    // keeps its 1 although it moved from first to second place, and C starts as null.
    EXPECT_EQ(q.Params().Items(0).Name(), "B");
    EXPECT_EQ(q.ParamByName("A").AsInteger(), 1);
    EXPECT_TRUE(q.ParamByName("C").IsNull());

    q.SetParamCheck(false);
    q.SetSQLText("SELECT T :X");
    // With checking off the list stays as it was, three parameters and no X, and Text returns the
    // marker by its name in place of a question mark.
    EXPECT_EQ(q.ParamCount(), 3);
    EXPECT_EQ(q.Text(), "SELECT T :X\r\n");
}

TEST_F(QueryLifeCycle, TheTextSplitsIntoLinesAtEachLineBreak) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // CR LF is one break, but LF CR is two, so a, LF, CR, b has an empty line in the middle. A
    // last break ends its line and opens no further one: the text LF, CR LF, CR gives three empty
    // lines, not four.
    const Case cases[] = {
        {"SELECT A\r\nFROM T", {"SELECT A", "FROM T"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"\r\n", {""}},
        {"a\rb\nc\r\nd\re", {"a", "b", "c", "d", "e"}},
        {"a\n\nb\r\r", {"a", "", "b", ""}},
        {"\n\r\n\r", {"", "", ""}},
        {"no break", {"no break"}},
        {"", {}},
    };
    TestQuery& q = Query("SELECT 1");
    for (const Case& c : cases) {
        q.SetSQLText(c.text);
        EXPECT_EQ(q.SQL(), c.lines) << c.text;
    }
}

TEST_F(QueryLifeCycle, TheStatementRunsTheTextAsLastSet) {
    TestQuery& q = Query("SELECT ID FROM T WHERE ID = 1");
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1}));
    q.Close();
    // SQLText is the lines joined again, each closed by CR LF, the last one included. The text
    // read back is thus longer than the one that was set.
    EXPECT_EQ(q.SQLText(), "SELECT ID FROM T WHERE ID = 1\r\n");

    // Lines set one by one, a text with breaks, then the very same lines:
    // each run reads what the text is at its time.
    q.SetSQL({"SELECT ID FROM T", "WHERE ID >= 5"});
    EXPECT_EQ(q.SQLText(), "SELECT ID FROM T\r\nWHERE ID >= 5\r\n");
    EXPECT_EQ(q.Text(), q.SQLText());
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{5, 6}));
    q.Close();
    q.SetSQLText("SELECT ID FROM T\nWHERE ID <= 2");
    EXPECT_EQ(q.SQLText(), "SELECT ID FROM T\r\nWHERE ID <= 2\r\n");
    q.Prepare();
    // The count so far is noted because earlier openings in this test have already made
    // statements. Only the difference from here on matters.
    const int made = q.statementsMade;
    q.SetSQL({"SELECT ID FROM T", "WHERE ID <= 2"});
    EXPECT_TRUE(q.Prepared()) << "the same lines keep the statement";
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 2}));
    q.Close();
    EXPECT_EQ(q.statementsMade, made);

    // An empty text has no statement to run, and a later text runs again.
    q.SetSQLText("");
    EXPECT_EQ(q.SQLText(), "");
    EXPECT_THROW(q.Open(), EQVNException);
    q.SetSQLText("SELECT ID FROM T WHERE ID = 3");
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{3}));
    q.Close();
}

// A new text replaces the statement exactly when its lines differ: breaks
// of another kind are the same lines; an extra empty line, or one line that
// held a break of its own (set as lines), is not.
TEST_F(QueryLifeCycle, ATextKeepsTheStatementExactlyWhenItsLinesAreTheSame) {
    struct Case {
        const char* Name;
        // Puts the query into its starting state. It is a std::function because the helpers below
        // return lambdas that capture their text, which a plain function pointer could not hold.
        std::function<void(TestQuery&)> First;
        std::string Then;
        bool Same;
        std::vector<std::string> Lines;
    };
    const auto text = [](std::string t) { return [t](TestQuery& q) { q.SetSQLText(t); }; };
    const auto lines = [](std::vector<std::string> l) { return [l](TestQuery& q) { q.SetSQL(l); }; };
    const std::vector<std::string> two{"SELECT ID FROM T", "WHERE ID = 1"};
    const Case cases[] = {
        {"LF then CR LF", text("SELECT ID FROM T\nWHERE ID = 1"), "SELECT ID FROM T\r\nWHERE ID = 1", true, two},
        {"CR then a last break", text("SELECT ID FROM T\rWHERE ID = 1"), "SELECT ID FROM T\nWHERE ID = 1\r\n", true,
         two},
        {"lines asked for between", [](TestQuery& q) {
             q.SetSQLText("SELECT ID FROM T\nWHERE ID = 1");
             EXPECT_EQ(q.SQL().size(), 2u);
         },
         "SELECT ID FROM T\rWHERE ID = 1", true, two},
        {"an empty line more", text("SELECT ID FROM T\nWHERE ID = 1"), "SELECT ID FROM T\n\nWHERE ID = 1", false,
         {"SELECT ID FROM T", "", "WHERE ID = 1"}},
        {"a space more", text("SELECT ID FROM T\nWHERE ID = 1"), "SELECT ID FROM T \nWHERE ID = 1", false,
         {"SELECT ID FROM T ", "WHERE ID = 1"}},
        {"the same as lines", lines(two), "SELECT ID FROM T\nWHERE ID = 1", true, two},
        {"one line holding a break", lines({"SELECT ID FROM T\r\nWHERE ID = 1"}), "SELECT ID FROM T\r\nWHERE ID = 1",
         false, two},
        {"lines, then the same text twice", [](TestQuery& q) {
             // Set as lines, the text is a single line with a break inside it. The text set next
             // splits it into two lines, so the third setting meets equal lines and keeps the
             // statement. Without that second step it would be replaced, as in the case before.
             q.SetSQL({"SELECT ID FROM T\r\nWHERE ID = 1"});
             q.SetSQLText("SELECT ID FROM T\nWHERE ID = 1");
         },
         "SELECT ID FROM T\r\nWHERE ID = 1", true, two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestQuery& q = Query("SELECT 1 FROM T");
        c.First(q);
        // The statement has to exist before the second text is set, since the case asks whether it
        // survives. The count is noted after this, so the preparation itself is not counted.
        q.Prepare();
        const int made = q.statementsMade;
        q.SetSQLText(c.Then);
        // For the line holding its own break, the joined text is the same before and after, yet
        // one line has become two. A comparison of joined texts would wrongly keep the statement
        // there.
        EXPECT_EQ(q.Prepared(), c.Same);
        EXPECT_EQ(q.SQL(), c.Lines);
        // The expected text is built from one to three lines, the most that a case has, each
        // followed by CR LF.
        EXPECT_EQ(q.SQLText(), c.Lines[0] + "\r\n" + (c.Lines.size() > 1 ? c.Lines[1] + "\r\n" : "") +
                                   (c.Lines.size() > 2 ? c.Lines[2] + "\r\n" : ""));
        q.Open();
        EXPECT_EQ(Ids(q), (std::vector<int32_t>{1}));
        q.Close();
        // A kept statement is simply run again. A dropped one is prepared anew by Open, which adds
        // exactly one.
        EXPECT_EQ(q.statementsMade, made + (c.Same ? 0 : 1));
        queries.clear();
    }
}

// What the parameter parser gives back follows every text in turn, whether
// it rewrote the text or left it as it was.
TEST_F(QueryLifeCycle, TheParsedTextFollowsEachText) {
    // One text in a sequence set on the same query. The order of the rows matters, because a row
    // with checking off expects the parameter count left by the row before it.
    struct Step {
        bool ParamCheck;
        std::string Text;
        std::string Parsed;
        int Params;
    };
    const Step steps[] = {
        {true, "SELECT ID FROM T WHERE ID = :P", "SELECT ID FROM T WHERE ID = ?\r\n", 1},
        {true, "SELECT ID FROM T WHERE ID = 1", "SELECT ID FROM T WHERE ID = 1\r\n", 0},
        {true, "SELECT ID FROM T\nWHERE ID = :Q", "SELECT ID FROM T\r\nWHERE ID = ?\r\n", 1},
        {true, "SELECT ID FROM T WHERE NAME <> 'a:b'", "SELECT ID FROM T WHERE NAME <> 'a:b'\r\n", 0},
        {true, "SELECT \":\" FROM T WHERE ID = :P", "SELECT \":\" FROM T WHERE ID = ?\r\n", 1},
        // Unchecked, the text is not parsed and the last list stays.
        {false, "SELECT ID FROM T WHERE ID = :R", "SELECT ID FROM T WHERE ID = :R\r\n", 1},
        {true, "SELECT ID FROM T WHERE ID = :S", "SELECT ID FROM T WHERE ID = ?\r\n", 1},
        {true, "", "", 0},
    };
    TestQuery& q = Query("SELECT 1 FROM T");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Text);
        // Checking is switched before the text is set, because the setting in force at that moment
        // decides whether the text is parsed.
        q.SetParamCheck(s.ParamCheck);
        q.SetSQLText(s.Text);
        EXPECT_EQ(q.Text(), s.Parsed);
        EXPECT_EQ(q.ParamCount(), s.Params);
    }
}

// A text in the double-byte code page reaches the statement as it was set.
TEST_F(QueryLifeCycle, ANonAsciiTextRunsAsSet) {
    const std::string word = "\x83\x65\x83\x58\x83\x67";  // three katakana
    TestQuery& q = Query("SELECT '" + word + "' AS W, ID FROM T\nWHERE ID = 2");
    // The break after the quoted word still divides the text into two lines, and the word's bytes
    // stay untouched in the first of them.
    EXPECT_EQ(q.SQL(), (std::vector<std::string>{"SELECT '" + word + "' AS W, ID FROM T", "WHERE ID = 2"}));
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2}));
    EXPECT_EQ(q.FieldByName("W").AsString(), word);
    q.Close();
    // Only the kind of break differs from the first text, so the lines are the same. The parsed
    // text must still hold the word's bytes unchanged and end each line in CR LF.
    q.SetSQLText("SELECT '" + word + "' AS W, ID FROM T\r\nWHERE ID = 2");
    EXPECT_EQ(q.Text(), "SELECT '" + word + "' AS W, ID FROM T\r\nWHERE ID = 2\r\n");
}

TEST_F(QueryLifeCycle, AQuotedColonIsNoParameter) {
    // The quoted colon stands directly before abc, so a parser that removed or ignored the quotes
    // would find a parameter named abc. Only p may be found, and the quoted part must come back
    // whole in the parsed text.
    TestQuery& q = Query("SELECT \":\"abc FROM t WHERE x = :p");
    ASSERT_EQ(q.ParamCount(), 1);
    EXPECT_EQ(q.Params().Items(0).Name(), "p");
    EXPECT_NE(q.Text().find("\":\"abc"), std::string::npos) << q.Text();
    EXPECT_EQ(q.Params().FindParam("abc"), nullptr);
}

// The stand-in hiding a quoted colon from the parameter parser is put back
// only where it stood in: a text that holds its words itself keeps them.
TEST_F(QueryLifeCycle, ATextWithoutAQuotedColonIsNotRewritten) {
    TestQuery& q = Query("SELECT \"<cut colon>\" FROM t WHERE x = :p");
    ASSERT_EQ(q.ParamCount(), 1);
    EXPECT_NE(q.Text().find("\"<cut colon>\""), std::string::npos) << q.Text();
    // Putting the colon back wherever those words occur would turn the quoted text into a quoted
    // colon, which this line would catch.
    EXPECT_EQ(q.Text().find("\":\""), std::string::npos) << q.Text();
}

TEST_F(QueryLifeCycle, ChangingTheTextDropsTheBinaryForm) {
    TestQuery& q = Query("SELECT * FROM T");
    q.SetSQLBinary({1, 2, 3});
    // Makes sure that the binary form was really stored, as otherwise the null check after the
    // text change would prove nothing.
    ASSERT_NE(q.SQLBinary(), nullptr);
    q.SetSQLText("SELECT * FROM M");
    EXPECT_EQ(q.SQLBinary(), nullptr);
}

// ---- master-detail ----

class QueryMasterDetail : public QueryFixture {
protected:
    void SetUp() override {
        QueryFixture::SetUp();
        master = &Table("M");
        source = std::make_unique<platform::DataSource>(nullptr);
        source->SetDataSet(master);
    }
    void TearDown() override {
        // The queries go first because they may still be linked to the source, and the source goes
        // before the base class takes down the table it points to.
        queries.clear();
        source.reset();
        QueryFixture::TearDown();
    }
    // Not owned here: it points to a table that the fixture made.
    TQVNTable* master = nullptr;
    std::unique_ptr<platform::DataSource> source;
};

TEST_F(QueryMasterDetail, ScrollingTheMasterRunsTheQueryAgain) {
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :CODE");
    // CODE was given no value, so it is unbound and is filled from the master's field of the same
    // name each time the query runs.
    q.SetDataSource(source.get());
    master->Open();
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));
    // The query itself is not touched. The move reaches it through the data source, and it takes
    // the new CODE and runs again while staying active.
    master->Next();
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
    // A null master value arrives as an integer null, which no CODE equals.
    master->Next();
    EXPECT_EQ(q.ParamByName("CODE").DataType(), platform::ftInteger);
    EXPECT_TRUE(q.ParamByName("CODE").IsNull());
    // Taking a value from the master must not mark the parameter as bound, or the next scroll
    // would leave it alone and the return to the first row would find no new rows.
    EXPECT_FALSE(q.ParamByName("CODE").Bound());
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{}));
    master->First();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));

    std::vector<platform::Field*> masterFields, detailFields;
    // The pairs come from the parameter names: CODE names the master's field and also the query's
    // own field, and each is returned as the very object that FieldByName gives.
    q.GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0], &master->FieldByName("CODE"));
    ASSERT_EQ(detailFields.size(), 1u);
    EXPECT_EQ(detailFields[0], &q.FieldByName("CODE"));
}

TEST_F(QueryMasterDetail, ABoundParameterIsNotTakenFromTheMaster) {
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :CODE");
    // Setting a value binds the parameter. The master opens on a row with CODE 1, yet the query
    // shows the rows for 2, and the two moves below do not change that.
    q.ParamByName("CODE").SetAsInteger(2);
    q.SetDataSource(source.get());
    master->Open();
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
    master->Next();
    master->Next();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
}

TEST_F(QueryMasterDetail, AMasterWithoutTheParametersFieldFails) {
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :NOPE");
    q.SetDataSource(source.get());
    master->Open();
    EXPECT_EQ(NativeErrorOf([&] { q.Open(); }), kQVNErrorForeign);
    // The failure comes from looking for the field NOPE in the master. Both the use for opening
    // and the implicit prepare must be undone on that path.
    EXPECT_EQ(q.DBFlags(), 0u);
}

TEST_F(QueryMasterDetail, CircularLinksAreRefused) {
    TestQuery& a = Query("SELECT * FROM T WHERE CODE = :CODE");
    TestQuery& b = Query("SELECT * FROM T WHERE CODE = :CODE");
    platform::DataSource sourceA(nullptr), sourceB(nullptr);
    sourceA.SetDataSet(&a);
    sourceB.SetDataSet(&b);
    // Now b follows a. Letting a follow b as well would close the circle, and each scroll would
    // then run the other query without end.
    b.SetDataSource(&sourceA);
    try {
        a.SetDataSource(&sourceB);
        ADD_FAILURE() << "no error";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Circular datalinks are not allowed"), std::string::npos);
    }
    // The refusal must come before anything is stored, so a still has no data source.
    EXPECT_EQ(a.GetDataSource(), nullptr);
    // The shortest circle: sourceA shows a itself.
    EXPECT_THROW(a.SetDataSource(&sourceA), platform::EDatabaseError);
    // The fixture's query b lives longer than the local sourceA, so the link is undone before the
    // source goes out of scope.
    b.SetDataSource(nullptr);
}

// ---- a query going in any state ----

// The query is destroyed in the state a case leaves it in: what it held
// goes with it, its links are undone, nothing it left unposted reaches the
// table, and the next query and the master run on.
TEST_F(QueryMasterDetail, AQueryGoesInAnyStateAndLeavesNothingBehind) {
    struct Case {
        const char* Name;
        // Brings the query into the state to be destroyed in. The second argument is a data source
        // belonging to the case, for the row that shows the query through one.
        std::function<void(TestQuery&, platform::DataSource& Attached)> Leave;
    };
    const Case cases[] = {
        {"never opened", [](TestQuery&, platform::DataSource&) {}},
        {"prepared, never opened", [](TestQuery& q, platform::DataSource&) { q.Prepare(); }},
        {"open", [](TestQuery& q, platform::DataSource&) {
             q.Open();
             q.Next();
         }},
        {"open and prepared", [](TestQuery& q, platform::DataSource&) {
             q.Prepare();
             q.Open();
         }},
        {"editing a live result", [](TestQuery& q, platform::DataSource&) {
             q.SetRequestLive(true);
             q.Open();
             q.Edit();
             // Changed but not posted. If destroying the query posted the edit, the first row's
             // name would no longer read one in the check below.
             q.FieldByName("NAME").SetAsString("CHANGED");
         }},
        {"appending to a live result", [](TestQuery& q, platform::DataSource&) {
             q.SetRequestLive(true);
             q.Open();
             q.Append();
             // The new row is likewise never posted, so ID 99 must not turn up among the rows read
             // afterwards.
             q.FieldByName("ID").SetAsInteger(99);
         }},
        {"detail of an open master", [this](TestQuery& q, platform::DataSource&) {
             q.SetSQLText("SELECT * FROM T WHERE CODE = :CODE");
             q.SetDataSource(source.get());
             master->Open();
             q.Open();
         }},
        {"detail whose master closed", [this](TestQuery& q, platform::DataSource&) {
             q.SetSQLText("SELECT * FROM T WHERE CODE = :CODE");
             q.SetDataSource(source.get());
             master->Open();
             q.Open();
             master->Close();
         }},
        {"shown through a data source", [](TestQuery& q, platform::DataSource& Attached) {
             Attached.SetDataSet(&q);
             q.Open();
         }},
        {"a failed open", [](TestQuery& q, platform::DataSource&) {
             q.SetSQLText("SELECT NOPE FROM T");
             EXPECT_THROW(q.Open(), EQVNException);
         }},
        // The statement is prepared when taking the master's values fails.
        {"a failed open, then closed and run again", [this](TestQuery& q, platform::DataSource&) {
             q.SetSQLText("SELECT * FROM T WHERE CODE = :NOPE");
             q.SetDataSource(source.get());
             master->Open();
             EXPECT_THROW(q.Open(), EQVNException);
             EXPECT_FALSE(q.Active());
             q.Close();
             // The failed open must leave a query that can still be used: without the source and
             // with NOPE bound to 2, the same text runs and gives IDs 2, 4 and 5.
             q.SetDataSource(nullptr);
             q.ParamByName("NOPE").SetAsInteger(2);
             q.Open();
             EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the query is made and still alive when it is destroyed, so the source
        // can be asked whether the query removed itself from it.
        platform::DataSource attached(nullptr);
        TestQuery& q = Query("SELECT * FROM T");
        c.Leave(q, attached);
        queries.clear();

        EXPECT_EQ(attached.GetDataSet(), nullptr);
        // The master is the only other dataset on this database, and it counts only while open.
        // Anything above that would be a use the destroyed query had left behind.
        EXPECT_EQ(database->DataSetCount(), master->Active() ? 1 : 0);
        if (master->Active()) {
            // Scrolling notifies whatever is linked to the master's source, so a link to the
            // destroyed query that had been left in place would be followed here.
            master->Next();
            master->First();
            // Each case has to start with a closed master, and the count of zero at the end of the
            // round relies on it too.
            master->Close();
        }
        EXPECT_EQ(source->GetDataSet(), master);
        TestQuery& check = Query("SELECT ID, NAME FROM T");
        check.Open();
        EXPECT_EQ(Ids(check), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
        check.First();
        EXPECT_EQ(check.FieldByName("NAME").AsString(), "one");
        queries.clear();
        EXPECT_EQ(database->DataSetCount(), 0);
    }
}

// The parameter list is the query's own for its whole life: values set
// before a prepare stay through unprepare and the next prepare.
TEST_F(QueryLifeCycle, ParametersKeepTheirValuesAcrossPrepareAndUnprepare) {
    TestQuery& q = Query("SELECT * FROM T WHERE CODE = :CODE");
    // The address is kept because callers may hold on to the list. It has to be the same object
    // after every prepare, unprepare and run, whichever accessor returns it.
    platform::Params* const list = &q.Params();
    q.ParamByName("CODE").SetAsInteger(2);
    q.Prepare();
    q.UnPrepare();
    EXPECT_EQ(q.ParamByName("CODE").AsInteger(), 2);
    q.Prepare();
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{2, 4, 5}));
    // The query is still open here, so UnPrepare closes it too, and the next Open prepares by
    // itself with the value set in between.
    q.UnPrepare();
    EXPECT_FALSE(q.Active());
    q.ParamByName("CODE").SetAsInteger(1);
    q.Open();
    EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(&q.Params(), list);
    EXPECT_EQ(q.GetParamList(), list);
    EXPECT_EQ(q.PSGetParams(), list);
}

// A query of another thread's session runs and goes while one of this
// thread stays open.
TEST_F(QueryLifeCycle, AQueryOnAnotherThreadsSessionComesAndGoesBesideAnOpenOne) {
    TestQuery& here = Query("SELECT * FROM T WHERE CODE = 2");
    here.Open();
    std::vector<int32_t> seen;
    std::string failure;
    // The thread is joined at once, so its results are read only after it has ended and need no
    // lock. The query opened above stays open throughout.
    std::thread([&] {
        try {
            // Owns the worker's session and database. It is created and destroyed on the worker
            // thread and outlives the queries, which are local to each round.
            platform::Component owns(nullptr);
            auto* session = new TQVNSession(&owns);
            session->SetSessionName("WORKER");
            auto* workerDatabase = new TQVNDatabase(&owns);
            workerDatabase->SetSessionName("WORKER");
            workerDatabase->SetDatabaseName("DB");
            // The same file as the one the open query reads, but reached through a session and
            // database object of the worker's own.
            workerDatabase->SetDatabaseFileName(path);
            for (int round = 0; round < 3; ++round) {
                TQVNQuery q(nullptr);
                q.SetSessionName("WORKER");
                q.SetDatabaseName("DB");
                q.SetSQLText("SELECT * FROM T WHERE CODE = :CODE");
                q.ParamByName("CODE").SetAsInteger(1);
                q.Open();
                seen = Ids(q);
                // Only the middle round closes its query. In rounds 0 and 2 it is destroyed while
                // open, so both ways of going are tried beside the other thread's query.
                if (round == 1) q.Close();
            }
        } catch (const std::exception& e) {
            // An exception leaving the thread function would end the whole program, so its text is
            // carried back and checked after the join.
            failure = e.what();
        }
    }).join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(here.Active());
    EXPECT_EQ(Ids(here), (std::vector<int32_t>{2, 4, 5}));
}

// ---- refresh and the database closing its datasets ----

TEST_F(QueryLifeCycle, RefreshingAReadOnlyQueryRunsItAgain) {
    TestQuery& q = Query("SELECT * FROM T");
    q.Open();
    ASSERT_TRUE(q.ReadOnly());
    TQVNTable& t = Table("T");
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(7);
    t.Post();
    t.Close();
    // The row was added through a separate table, and the open result does not show it yet. Had it
    // appeared already, the count after Refresh would prove nothing.
    EXPECT_EQ(Ids(q).size(), 6u);
    q.Refresh();
    EXPECT_EQ(Ids(q).size(), 7u);
}

TEST_F(QueryLifeCycle, ClosingTheDatabaseDisconnectsQueriesFirst) {
    std::vector<std::string> order;
    TestQuery& q = Query("SELECT * FROM T");
    q.AfterClose = [&](platform::DataSet&) { order.push_back("query"); };
    // Prepared as well as open, so closing the database has to end both uses. Closing the result
    // alone would leave the statement behind.
    q.Prepare();
    q.Open();
    TQVNTable& t = Table("M");
    t.AfterClose = [&](platform::DataSet&) { order.push_back("table"); };
    t.Open();
    // The query counts once although it holds two uses, prepared and open; the table is the second
    // dataset.
    ASSERT_EQ(database->DataSetCount(), 2);
    database->Close();
    EXPECT_EQ(order, (std::vector<std::string>{"query", "table"}));
    // Unlike the query's own Close, closing the database also ends an explicit prepare, since the
    // statement cannot go on without its database.
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), nullptr);
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_EQ(database->DataSetCount(), 0);
}

}  // namespace
