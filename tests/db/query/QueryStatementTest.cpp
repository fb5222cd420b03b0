// The query component with the engine's own statements: SELECT opened and
// read (parameters, live and read-only results, master-detail), definition
// statements run by ExecSQL on a database file, their failures, a statement
// without result opened, table names from parameters, and statements a
// dataset runs through a temporary query.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/query/QVNMainQuery.h"
#include "tests/db/components/TableTestSupport.h"

using comptest::NativeErrorOf;

namespace {

// Base for every fixture below. Tests get their queries from Query(), bound to the database name
// "DB", and look at the outcome through HasTable() or the inherited database object. Many of them
// end by expecting database->RefCount() to be 0, so whatever a test opens or prepares must be
// closed or unprepared before that check.
class QueryStatements : public tabletest::TableFixture {
protected:
    void TearDown() override {
        // The queries are destroyed before the base teardown runs. As members they would otherwise
        // live until the fixture's destructor, and one still open or prepared would hold the
        // database through the teardown.
        queries.clear();
        tabletest::TableFixture::TearDown();
    }

    // The returned reference stays good when later calls add more queries, because the vector
    // holds pointers and its growth moves only those. Tests rely on this when they use two queries
    // side by side.
    TQVNQuery& Query(const std::string& sql) {
        queries.push_back(std::make_unique<TQVNQuery>(nullptr));
        TQVNQuery& q = *queries.back();
        q.SetDatabaseName("DB");
        q.SetSQLText(sql);
        return q;
    }

    // Names are compared with platform::SameName rather than byte by byte. The list is a copy, so
    // the answer is worked out before the database is closed.
    bool HasTable(const std::string& name) {
        const std::vector<std::string> names = TableNames();
        const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return platform::SameName(n, name);
        });
        // The look-up closes the database again, so it does not disturb the RefCount() checks that
        // follow. A test unprepares or closes its own queries before it calls this.
        database->Close();
        return found;
    }

    std::vector<std::unique_ptr<TQVNQuery>> queries;
};

TEST_F(QueryStatements, ExecSQLRunsEveryCommandAndAFailureLeavesNothingHeld) {
    // Two commands in one text, parted by a semicolon. Both tables are looked for afterwards, so
    // running only the first command would fail the test.
    TQVNQuery& q = Query("CREATE TABLE A1 (a INTEGER);\nCREATE TABLE A2 (b VARCHAR(10))");
    q.ExecSQL();
    // ExecSQL on a query nobody prepared makes its statement for the run only. Afterwards the
    // query is unprepared again and has let go of the database.
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.Database(), nullptr);
    EXPECT_TRUE(HasTable("A1"));
    EXPECT_TRUE(HasTable("A2"));

    TQVNQuery& again = Query("CREATE TABLE A1 (a INTEGER)");
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { again.ExecSQL(); }, &message), 30247);
    EXPECT_NE(message.find("Table 'A1' already exists"), std::string::npos) << message;
    // The failed run must clean up as fully as a good one: no flags, no database, no statement. A
    // reference left here would keep the database in use after the error.
    EXPECT_EQ(again.DBFlags(), 0u);
    EXPECT_EQ(again.Database(), nullptr);
    EXPECT_EQ(again.StmtHandle(), nullptr);
    EXPECT_EQ(database->RefCount(), 0);

    // The component that has just failed is used again with a new text, which shows that the error
    // left no state that blocks the next run.
    again.SetSQLText("DROP TABLE A1");
    again.ExecSQL();
    EXPECT_FALSE(HasTable("A1"));
}

// Open runs the statement first and only then finds that there is no result to show. The caller
// gets error 20001, but the work is done: the table exists, so an error from Open does not mean
// that nothing happened.
TEST_F(QueryStatements, AStatementWithoutResultOpenedFailsAfterRunning) {
    TQVNQuery& q = Query("CREATE TABLE OPENED (a INTEGER)");
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { q.Open(); }, &message), 20001);
    EXPECT_NE(message.find("Error creating table handle"), std::string::npos) << message;
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_TRUE(HasTable("OPENED"));
}

TEST_F(QueryStatements, ATableNameFromAParameter) {
    TQVNQuery& q = Query("CREATE TABLE :N (a INTEGER)");
    // The parameter list comes from the text alone. It is there right after the text is set, with
    // no Prepare, even though the marker stands where a table name goes and not a value.
    ASSERT_EQ(q.ParamCount(), 1);
    q.ParamByName("N").SetAsString("FROM_PARAM");
    q.ExecSQL();
    EXPECT_TRUE(HasTable("FROM_PARAM"));

    // Explicitly prepared, the statement runs again with the next value.
    q.SetSQLText("DROP TABLE :N");
    q.ParamByName("N").SetAsString("FROM_PARAM");
    q.Prepare();
    q.ExecSQL();
    EXPECT_TRUE(q.Prepared());
    // The query stays prepared from its first run, and the new name takes effect at the next
    // ExecSQL. Table SECOND does not exist yet at this point; another query creates it before q
    // runs again and drops it.
    q.ParamByName("N").SetAsString("SECOND");
    TQVNQuery& create = Query("CREATE TABLE SECOND (a INTEGER)");
    create.ExecSQL();
    q.ExecSQL();
    // A query prepared by hand keeps its hold until it is unprepared by hand, so this comes before
    // HasTable closes the database.
    q.UnPrepare();
    EXPECT_FALSE(HasTable("FROM_PARAM"));
    EXPECT_FALSE(HasTable("SECOND"));
}

TEST_F(QueryStatements, ADatasetRunsAStatementThroughATemporaryQuery) {
    // The table ANY is neither created nor opened here. The component serves only as a dataset
    // that knows its database.
    TQVNTable& t = Table("ANY");
    EXPECT_EQ(t.PSExecuteStatement("CREATE TABLE BY_DATASET (a INTEGER)", nullptr), 0);
    EXPECT_TRUE(HasTable("BY_DATASET"));
    EXPECT_EQ(database->RefCount(), 0);

    platform::Params params;
    params.Add("N", platform::ftString).SetAsString("BY_DATASET");
    // Receives ownership of the temporary query when the caller passes its address. The first call
    // above passes none and just gets the result code.
    std::unique_ptr<TQVNQuery> handedOut;
    EXPECT_EQ(t.PSExecuteStatement("DROP TABLE :N", &params, &handedOut), 0);
    ASSERT_NE(handedOut, nullptr);
    // The query handed out carries the dataset's database name and the parameter values it ran
    // with, but it is no longer prepared, so keeping it does not hold the database.
    EXPECT_EQ(handedOut->DatabaseName(), "DB");
    EXPECT_EQ(handedOut->ParamByName("N").AsString(), "BY_DATASET");
    EXPECT_FALSE(handedOut->Prepared());
    EXPECT_FALSE(HasTable("BY_DATASET"));

    // The statement's error reaches the caller; no query is handed out.
    std::unique_ptr<TQVNQuery> none;
    EXPECT_EQ(NativeErrorOf([&] { t.PSExecuteStatement("GRANT x", nullptr, &none); }), 30153);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(database->RefCount(), 0);
}


// T(ID, NAME, CODE) on the database file, written through a table component.
class QuerySelect : public QueryStatements {
protected:
    // The rows matter to the expectations below: CODE 1 is held by IDs 1 and 3, CODE 2 by IDs 2, 4
    // and 5. A filter on CODE therefore gives two or three rows, and changing this data changes
    // the counts in nearly every test of the fixture.
    void SetUp() override {
        QueryStatements::SetUp();
        TQVNTable& t = Table("T");
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("CODE", platform::ftInteger);
        t.GetIndexDefs().Add("ID", "ID", platform::ixPrimary | platform::ixUnique);
        t.CreateTable();
        t.Open();
        const struct {
            int32_t id;
            const char* name;
            int32_t code;
        } rows[] = {{1, "one", 1}, {2, "two", 2}, {3, "three", 1}, {4, "four", 2}, {5, "five", 2}};
        for (const auto& r : rows) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(r.id);
            t.FieldByName("NAME").SetAsString(r.name);
            t.FieldByName("CODE").SetAsInteger(r.code);
            t.Post();
        }
        // Left open, the table would keep its own reference, and the tests that expect RefCount()
        // to be 0 would fail whatever their queries did.
        t.Close();
    }

    // Rewinds before reading, so it gives the whole result wherever the query stood, and leaves
    // the query at its end. An empty result gives an empty list.
    static std::vector<std::string> Names(TQVNQuery& q) {
        std::vector<std::string> out;
        for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName("NAME").AsString());
        return out;
    }
};

TEST_F(QuerySelect, AParameterisedSelectOpenedReadClosedAndReopened) {
    // The same steps run twice. With an explicit Prepare the statement must outlive each Close;
    // without it, Open prepares for itself and Close has to undo that.
    for (const bool explicitPrepare : {true, false}) {
        SCOPED_TRACE(explicitPrepare ? "explicit" : "implicit");
        TQVNQuery& q = Query("SELECT NAME FROM T WHERE CODE = :C ORDER BY ID");
        q.ParamByName("C").SetAsInteger(1);
        if (explicitPrepare) q.Prepare();
        // Taken before Open so that the later comparison can show the reopened query using the
        // same statement object. It is compared only in the explicit pass.
        TQVNSQLProcessor* statement = q.StmtHandle();
        q.Open();
        EXPECT_EQ(q.FieldCount(), 1);
        EXPECT_EQ(Names(q), (std::vector<std::string>{"one", "three"}));
        EXPECT_TRUE(q.Handle()->FSettingProjection);
        q.Close();
        // Close puts the query back as it was before Open: prepared, with statement and database,
        // only if the test had prepared it.
        EXPECT_EQ(q.Prepared(), explicitPrepare);
        EXPECT_EQ(q.StmtHandle() != nullptr, explicitPrepare);
        EXPECT_EQ(q.Database() != nullptr, explicitPrepare);

        q.ParamByName("C").SetAsInteger(2);
        q.Open();
        EXPECT_EQ(Names(q), (std::vector<std::string>{"two", "four", "five"}));
        if (explicitPrepare) {
            EXPECT_EQ(q.StmtHandle(), statement);
        }
        q.Close();
        // A null parameter of a known type compares as NULL: no row.
        q.ParamByName("C").Clear();
        q.Open();
        EXPECT_TRUE(q.IsEmpty());
        q.Close();
        // Called in both passes. In the implicit one the query is already unprepared, and the call
        // changes nothing.
        q.UnPrepare();
        EXPECT_EQ(q.RowsAffected(), -1);
        EXPECT_EQ(database->RefCount(), 0);
    }
}

// A query opened again with the same result shape takes back its fields,
// made fresh: nothing set on them in the last open survives, none is seen
// while closed, and the values are those of the new open.
TEST_F(QuerySelect, FieldsOfTheSameShapeComeBackAsNew) {
    TQVNQuery& q = Query("SELECT ID, NAME FROM T WHERE ID = :I");
    q.Prepare();
    q.ParamByName("I").SetAsInteger(1);
    q.Open();
    ASSERT_EQ(q.FieldCount(), 2);
    // The addresses are kept to show that the reopened query hands back the same two objects. A
    // pointer held by a caller thus stays usable across Close and Open while the shape is the
    // same, though what was set through it is lost.
    platform::Field* id = &q.Fields(0);
    platform::Field* name = &q.Fields(1);
    name->SetDisplayLabel("Label");
    name->SetReadOnly(true);
    int validated = 0;
    // The handler captures a local counter. It must be gone after the reopen, and the counter
    // still 0 at the end shows that loading the new row did not call it.
    name->OnValidate = [&](platform::Field&) { ++validated; };
    q.Close();
    // While the query is closed its fields can be reached neither by count nor by name, although
    // the objects come back later.
    EXPECT_EQ(q.FieldCount(), 0);
    EXPECT_EQ(q.FindField("NAME"), nullptr);

    q.ParamByName("I").SetAsInteger(3);
    q.Open();
    ASSERT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(&q.Fields(0), id);
    EXPECT_EQ(&q.Fields(1), name);
    EXPECT_EQ(name->DisplayLabel(), "");
    EXPECT_FALSE(name->ReadOnly());
    EXPECT_FALSE(name->OnValidate);
    EXPECT_EQ(id->FieldNo(), 1);
    EXPECT_EQ(name->FieldNo(), 2);
    EXPECT_EQ(id->AsInteger(), 3);
    EXPECT_EQ(name->AsString(), "three");
    EXPECT_EQ(validated, 0);
    q.Close();
}

// Any change of the result's shape makes every field anew, with the new
// names, types and sizes; a field held from the last open is not handed
// back for a different column.
TEST_F(QuerySelect, FieldsOfAnotherShapeAreMadeAnew) {
    struct Case {
        const char* first;
        const char* second;
        std::vector<std::string> names;
        std::vector<platform::TFieldType> types;
    };
    // Each pair changes one thing: the order, one column, one column more, one column fewer, and
    // last the type alone. In the last pair both results are named ID and X, but X goes from
    // string to integer, so comparing names would not be enough to tell the shapes apart.
    const Case cases[] = {
        {"SELECT ID, NAME FROM T WHERE ID = 2", "SELECT NAME, ID FROM T WHERE ID = 2", {"NAME", "ID"},
         {platform::ftString, platform::ftInteger}},
        {"SELECT ID, NAME FROM T WHERE ID = 2", "SELECT ID, CODE FROM T WHERE ID = 2", {"ID", "CODE"},
         {platform::ftInteger, platform::ftInteger}},
        {"SELECT ID FROM T WHERE ID = 2", "SELECT ID, NAME FROM T WHERE ID = 2", {"ID", "NAME"},
         {platform::ftInteger, platform::ftString}},
        {"SELECT ID, NAME FROM T WHERE ID = 2", "SELECT ID FROM T WHERE ID = 2", {"ID"}, {platform::ftInteger}},
        {"SELECT ID, NAME AS X FROM T WHERE ID = 2", "SELECT ID, CODE AS X FROM T WHERE ID = 2", {"ID", "X"},
         {platform::ftInteger, platform::ftInteger}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        TQVNQuery& q = Query(c.first);
        q.Open();
        // Only the addresses are compared later. Nothing is read through these pointers once the
        // query has closed, since the fields behind them need not exist any more.
        std::vector<platform::Field*> before;
        for (int i = 0; i < q.FieldCount(); ++i) before.push_back(&q.Fields(i));
        q.Close();
        q.SetSQLText(c.second);
        q.Open();
        // Stops the test on a wrong count, as the loop below uses the field index to read the
        // expected names and types.
        ASSERT_EQ(q.FieldCount(), static_cast<int>(c.names.size()));
        for (int i = 0; i < q.FieldCount(); ++i) {
            platform::Field& f = q.Fields(i);
            EXPECT_EQ(f.FieldName(), c.names[static_cast<size_t>(i)]);
            EXPECT_EQ(f.DataType(), c.types[static_cast<size_t>(i)]);
            EXPECT_EQ(f.FieldNo(), i + 1);
            // Row 2 holds "two", so the values show that each new field reads its own column and
            // not the one that stood in its place before.
            if (f.FieldName() == "NAME") {
                EXPECT_EQ(f.AsString(), "two");
            } else if (f.FieldName() == "ID") {
                EXPECT_EQ(f.AsInteger(), 2);
            }
        }
        // The list was made anew: none of the last open's fields is in it.
        for (platform::Field* old : before)
            for (int i = 0; i < q.FieldCount(); ++i) EXPECT_NE(&q.Fields(i), old);
        q.Close();
    }
}

// UPDATE and DELETE run by ExecSQL: an unprepared query frees its statement
// after the run and still answers its count; a prepared one runs again with
// new parameter values; opening a SELECT afterwards answers -1.
TEST_F(QuerySelect, RowsAffectedOfAnUpdateOutlivesItsStatement) {
    TQVNQuery& q = Query("UPDATE T SET NAME = 'x' || NAME WHERE CODE = 2");
    q.ExecSQL();
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.StmtHandle(), nullptr);
    // Three rows have CODE 2. The count is kept by the query itself, as the statement that
    // produced it is already gone.
    EXPECT_EQ(q.RowsAffected(), 3);
    EXPECT_EQ(database->RefCount(), 0);

    // The first run turns CODE 1 into 7 on two rows, the second turns 2 into 8 on three. Different
    // counts show that the prepared statement took the new values and that the count is not left
    // over from the run before.
    TQVNQuery& p = Query("UPDATE T SET CODE = :NEW WHERE CODE = :OLD");
    p.ParamByName("NEW").SetAsInteger(7);
    p.ParamByName("OLD").SetAsInteger(1);
    p.Prepare();
    p.ExecSQL();
    EXPECT_EQ(p.RowsAffected(), 2);
    p.ParamByName("NEW").SetAsInteger(8);
    p.ParamByName("OLD").SetAsInteger(2);
    p.ExecSQL();
    EXPECT_EQ(p.RowsAffected(), 3);
    p.UnPrepare();
    EXPECT_EQ(p.RowsAffected(), 3);

    // Removes the three rows that were just given CODE 8. IDs 1 and 3 remain, with CODE 7 and
    // their first names, because the first update touched only CODE 2.
    q.SetSQLText("DELETE FROM T WHERE CODE = 8");
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 3);
    q.SetSQLText("SELECT NAME FROM T ORDER BY ID");
    q.Open();
    EXPECT_EQ(Names(q), (std::vector<std::string>{"one", "three"}));
    q.Close();
    EXPECT_EQ(q.RowsAffected(), -1);
    EXPECT_EQ(database->RefCount(), 0);
}

TEST_F(QuerySelect, RequestLiveGivesAWritableSingleTableResult) {
    TQVNQuery& q = Query("SELECT * FROM T WHERE CODE = 2");
    // Asked for before Open, which decides whether the result can be written. The query at the end
    // of the test does not ask, and its result is read-only.
    q.SetRequestLive(true);
    q.Open();
    EXPECT_FALSE(q.ReadOnly());
    EXPECT_TRUE(q.CanModify());
    q.First();
    q.Edit();
    q.FieldByName("NAME").SetAsString("TWO");
    q.Post();
    q.Close();

    // A second query reads the row back from the table, so the test shows that Post reached T and
    // not just the rows held by the first query.
    TQVNQuery& check = Query("SELECT NAME FROM T WHERE ID = 2");
    check.Open();
    EXPECT_EQ(check.FieldByName("NAME").AsString(), "TWO");
    EXPECT_TRUE(check.ReadOnly());
    check.Close();
}

// A result that cannot be live is no error: Open succeeds, returns all its rows and is read-only.
// The cases are a computed column, a TOP limit and the same column selected twice, so callers have
// to check CanModify() rather than trust the request.
TEST_F(QuerySelect, OnlyAPlainSingleTableResultIsLive) {
    const struct {
        const char* Sql;
        int32_t Rows;
    } cases[] = {
        {"SELECT ID, CODE + 1 AS C1 FROM T", 5},
        {"SELECT TOP 2 * FROM T ORDER BY ID", 2},
        {"SELECT ID, ID FROM T", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        TQVNQuery& q = Query(c.Sql);
        q.SetRequestLive(true);
        q.Open();
        EXPECT_TRUE(q.ReadOnly());
        EXPECT_FALSE(q.CanModify());
        EXPECT_EQ(q.RecordCount(), c.Rows);
        q.Close();
    }
}

TEST_F(QuerySelect, RefreshingAReadOnlyResultRunsTheSelectAgain) {
    TQVNQuery& q = Query("SELECT ID FROM T WHERE CODE = 1");
    q.Open();
    ASSERT_TRUE(q.ReadOnly());
    EXPECT_EQ(q.RecordCount(), 2);
    // The row is added through another component while the query stays open. It has CODE 1, so the
    // SELECT finds three rows instead of two once Refresh has run it again.
    TQVNTable& t = Table("T");
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(6);
    t.FieldByName("CODE").SetAsInteger(1);
    t.Post();
    t.Close();
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 3);
    q.Close();
}

TEST_F(QuerySelect, AFailedSelectReleasesTheDatabase) {
    TQVNQuery& q = Query("SELECT * FROM MISSING");
    EXPECT_NE(NativeErrorOf([&] { q.Open(); }), 0);
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.DBFlags(), 0u);
    EXPECT_EQ(database->RefCount(), 0);
    q.SetSQLText("SELECT * FROM T");
    // This result is left open on purpose of nothing but its count; the fixture's teardown
    // destroys the query before the base teardown runs.
    q.Open();
    EXPECT_EQ(q.RecordCount(), 5);
}


TEST_F(QuerySelect, MasterScrollRunsTheDetailSelectAgain) {
    TQVNTable& m = Table("M");
    m.GetFieldDefs().Add("CODE", platform::ftInteger);
    m.CreateTable();
    m.Open();
    // CODE 2 is written first, so First() on the master selects the three-row detail and Next()
    // the two-row one.
    for (int32_t code : {2, 1}) {
        m.Append();
        m.FieldByName("CODE").SetAsInteger(code);
        m.Post();
    }
    platform::DataSource source(nullptr);
    source.SetDataSet(&m);
    TQVNQuery& q = Query("SELECT NAME FROM T WHERE CODE = :CODE ORDER BY NAME");
    // The test never sets :CODE. Its value comes from the master's field of the same name through
    // the data source, so the master is placed on a row before the query opens.
    q.SetDataSource(&source);
    m.First();
    q.Open();
    EXPECT_EQ(Names(q), (std::vector<std::string>{"five", "four", "two"}));
    // Moving the master is enough: the detail is read again without a call on q. Scrolling back
    // gives the first list again.
    m.Next();
    EXPECT_EQ(Names(q), (std::vector<std::string>{"one", "three"}));
    m.First();
    EXPECT_EQ(Names(q), (std::vector<std::string>{"five", "four", "two"}));
    q.Close();
    // The data source is a local of this test, while the query lives on in the fixture until
    // teardown. Without this the query would keep a pointer to a destroyed object.
    q.SetDataSource(nullptr);
    m.Close();
}

}  // namespace

namespace {

// The template library's statements, verbatim, on tables made by CREATE
// TABLE through the query component.
class QueryTemplateTexts : public QueryStatements {
protected:
    void SetUp() override {
        QueryStatements::SetUp();
        // One text creates both tables and fills the first. The rows with code 7 and 2 go in out
        // of order, so a sorted read can be told from one in order of insertion.
        Query("CREATE TABLE CODETBL (CODESIKIBETSU VARCHAR(10), CODE INTEGER, MEISHO VARCHAR(40), "
              "PRIMARY KEY (CODESIKIBETSU, CODE));\n"
              "CREATE TABLE DATATBL (CODE VARCHAR(13), TYPE INTEGER, TITLE VARCHAR(100), MEMO MEMO, "
              "COUNT INTEGER, PRIMARY KEY (CODE));\n"
              "INSERT INTO CODETBL VALUES ('TYPE', 7, 'seven'), ('TYPE', 2, 'two'), ('OTHER', 1, 'other')")
            .ExecSQL();
    }

    // Runs a writing statement as the template window does.
    void Write(const std::string& sql, const std::function<void(TQVNQuery&)>& bind) {
        // The query stays in the fixture's list after the call, which is how callers read
        // queries.back()->RowsAffected() for the statement just written.
        TQVNQuery& q = Query(sql);
        bind(q);
        q.ExecSQL();
        q.Close();
    }
    // Gives each row as one string with the asked fields joined by '|', such as "2|two" for CODE
    // and MEISHO, so a whole result can be compared at once.
    std::vector<std::string> Read(const std::string& sql, const std::function<void(TQVNQuery&)>& bind,
                                  const std::vector<std::string>& fields) {
        TQVNQuery& q = Query(sql);
        bind(q);
        q.Open();
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (const std::string& f : fields) row += (row.empty() ? "" : "|") + q.FieldByName(f).AsString();
            rows.push_back(row);
        }
        q.Close();
        return rows;
    }
};

const char* const kInsert =
    "INSERT INTO DATATBL( CODE, TYPE, TITLE, MEMO,  COUNT ) VALUES (    :CODE,   :TYPE,  :TITLE,   :MEMO,   :COUNT )";
const char* const kUpdate = " UPDATE DATATBL SET  TYPE =:TYPE,  TITLE =:TITLE,  MEMO =:MEMO  WHERE CODE =:CODE ";
const char* const kDelete = "DELETE FROM DATATBL WHERE  CODE = :CODE";
// Sets COUNT alone, while kUpdate leaves COUNT out. The row read after both must therefore show
// the new title and memo together with the count of 3.
const char* const kCount = " UPDATE DATATBL SET  COUNT =:COUNT  WHERE CODE =:CODE ";
const char* const kRead = "SELECT * FROM DATATBL WHERE CODE = :CODE  ORDER BY CODE";

TEST_F(QueryTemplateTexts, EveryStatementRunsOnTablesMadeByCreateTable) {
    // The parameter is named CODE but is compared with CODESIKIBETSU. The value 'TYPE' picks two
    // of the three rows, and the order by the CODE column puts 2 before 7.
    EXPECT_EQ(Read("SELECT * FROM [CODETBL] WHERE [CODESIKIBETSU] = :CODE ORDER BY [CODE]",
                   [](TQVNQuery& q) { q.ParamByName("CODE").SetAsString("TYPE"); }, {"CODE", "MEISHO"}),
              (std::vector<std::string>{"2|two", "7|seven"}));

    auto insert = [&](const char* code, const char* type, const char* title, const char* memo) {
        Write(kInsert, [&](TQVNQuery& q) {
            q.ParamByName("CODE").SetAsString(code);
            // TYPE is an integer column, yet the value is bound as a string; it reads back as 7 or
            // 2.
            q.ParamByName("TYPE").SetAsString(type);
            q.ParamByName("TITLE").SetAsString(title);
            q.ParamByName("MEMO").SetAsString(memo);
            q.ParamByName("COUNT").SetAsInteger(0);
        });
        EXPECT_EQ(queries.back()->RowsAffected(), 1) << code;
    };
    insert("4261213040000", "7", "Thanks", "Dear customer,\r\nthank you.\r\n");
    insert("4261213040001", "2", "Notice", "Closed on Monday.");
    const std::vector<std::string> fields{"CODE", "TYPE", "TITLE", "MEMO", "COUNT"};
    EXPECT_EQ(Read("SELECT * FROM DATATBL", [](TQVNQuery&) {}, fields),
              (std::vector<std::string>{"4261213040000|7|Thanks|Dear customer,\r\nthank you.\r\n|0",
                                        "4261213040001|2|Notice|Closed on Monday.|0"}));
    EXPECT_EQ(Read("SELECT * FROM DATATBL WHERE TYPE = :TYPE ",
                   [](TQVNQuery& q) { q.ParamByName("TYPE").SetAsInteger(2); }, {"CODE"}),
              (std::vector<std::string>{"4261213040001"}));

    Write(kUpdate, [](TQVNQuery& q) {
        q.ParamByName("TYPE").SetAsInteger(2);
        q.ParamByName("TITLE").SetAsString("Thanks again");
        q.ParamByName("MEMO").SetAsString("Line one\r\nLine two");
        q.ParamByName("CODE").SetAsString("4261213040000");
    });
    EXPECT_EQ(queries.back()->RowsAffected(), 1);
    Write(kCount, [](TQVNQuery& q) {
        q.ParamByName("COUNT").SetAsInteger(3);
        q.ParamByName("CODE").SetAsString("4261213040000");
    });
    EXPECT_EQ(queries.back()->RowsAffected(), 1);
    EXPECT_EQ(Read(kRead, [](TQVNQuery& q) { q.ParamByName("CODE").SetAsString("4261213040000"); }, fields),
              (std::vector<std::string>{"4261213040000|2|Thanks again|Line one\r\nLine two|3"}));

    // A key without a row changes nothing and reads nothing.
    Write(kCount, [](TQVNQuery& q) {
        q.ParamByName("COUNT").SetAsInteger(9);
        q.ParamByName("CODE").SetAsString("4000000000000");
    });
    EXPECT_EQ(queries.back()->RowsAffected(), 0);
    EXPECT_TRUE(Read(kRead, [](TQVNQuery& q) { q.ParamByName("CODE").SetAsString("4000000000000"); }, fields).empty());

    Write(kDelete, [](TQVNQuery& q) { q.ParamByName("CODE").SetAsString("4261213040001"); });
    EXPECT_EQ(queries.back()->RowsAffected(), 1);
    EXPECT_EQ(Read("SELECT * FROM DATATBL", [](TQVNQuery&) {}, {"CODE"}),
              (std::vector<std::string>{"4261213040000"}));
    // The key is the table's primary key: a second row with it is refused.
    std::string refused;
    // ExecSQL throws inside Write, so the row count check in insert is not reached. If nothing
    // were thrown, the message would stay empty and the search for the error number would fail.
    try {
        insert("4261213040000", "7", "Again", "x");
    } catch (const platform::Exception& e) {
        refused = e.Message();
    }
    EXPECT_NE(refused.find("Native error: 30319"), std::string::npos) << refused;
    EXPECT_EQ(database->RefCount(), 0);
}

}  // namespace

namespace {

// One table with every kind of column, built, filled, changed, indexed,
// emptied and dropped by scripts the query component runs; inside a
// transaction the rows follow COMMIT and ROLLBACK while the structure
// statements are refused and leave the table as it was.
class QueryScript : public QueryStatements {
protected:
    // Every call uses a new query, so anything that lasts from one call to the next, such as an
    // open transaction, belongs to the database and not to a query.
    int64_t Run(const std::string& sql) {
        TQVNQuery& q = Query(sql);
        q.ExecSQL();
        return q.RowsAffected();
    }
    // Text returned when the statement runs after all does not contain the word the test looks
    // for, so a statement wrongly accepted fails the check.
    std::string Refusal(const std::string& sql) {
        try {
            Run(sql);
        } catch (const platform::Exception& e) {
            return e.Message();
        }
        return "no error";
    }
    // Puts one column of all rows, in ID order, and the number of fields into one string, as in
    // "first,second (20 fields)". A null adds nothing between the commas, and an empty table gives
    // " (20 fields)".
    std::string Column(const std::string& field) {
        TQVNQuery& q = Query("SELECT * FROM ALLKINDS ORDER BY ID");
        q.Open();
        std::string out;
        for (q.First(); !q.Eof(); q.Next()) out += (out.empty() ? "" : ",") + q.FieldByName(field).AsString();
        // Read before Close, because a closed query reports no fields.
        const int32_t fields = q.FieldCount();
        q.Close();
        return out + " (" + std::to_string(fields) + " fields)";
    }
};

TEST_F(QueryScript, ATableOfEveryColumnKindFromCreateToDrop) {
    Run("CREATE TABLE ALLKINDS (ID AUTOINC, C CHAR(4), S VARCHAR(20), W WIDESTRING(10), SM SMALLINT, "
        "I INTEGER, L LARGEINT, B BYTE, WD WORD, F FLOAT, CU CURRENCY, LG BOOLEAN, D DATE, TM TIME, "
        "TS TIMESTAMP, M MEMO, WM WIDEMEMO, BL BLOB, BY BYTES(4), G GUID, PRIMARY KEY (ID))");
    // Names 17 of the 20 columns; ID, BY and G are left out. The value for L does not fit in 32
    // bits, and B and WD get the largest values of one and two bytes.
    EXPECT_EQ(Run("INSERT INTO ALLKINDS (C, S, W, SM, I, L, B, WD, F, CU, LG, D, TM, TS, M, WM, BL) VALUES "
                  "('abcd', 'first', 'wide', -5, 100, 5000000000, 255, 65535, 1.5, 2.25, TRUE, '2026-12-13', "
                  "'10:20:30', '2026-12-13 10:20:30', 'memo\r\ntext', 'wide memo', 'raw'),\n"
                  "('efgh', 'second', NULL, 7, 200, -1, 0, 0, -0.5, 0, FALSE, NULL, NULL, NULL, NULL, NULL, NULL)"),
              2);
    EXPECT_EQ(Column("S"), "first,second (20 fields)");
    EXPECT_EQ(Column("L"), "5000000000,-1 (20 fields)");
    EXPECT_EQ(Column("M"), "memo\r\ntext, (20 fields)");
    EXPECT_EQ(Run("UPDATE ALLKINDS SET I = I + 1, S = S || '!' WHERE SM > 0"), 1);
    EXPECT_EQ(Column("I"), "100,201 (20 fields)");

    Run("ALTER TABLE ALLKINDS ADD (EXTRA INTEGER DEFAULT 5); ALTER TABLE ALLKINDS DROP COLUMN G");
    // One column was added and one dropped, so the count is still 20, and the rows keep their
    // values through both changes.
    EXPECT_EQ(Column("S"), "first,second! (20 fields)");
    Run("INSERT INTO ALLKINDS (S) VALUES ('third')");
    // The rebuilt table gives the rows it held the new default too.
    EXPECT_EQ(Column("EXTRA"), "5,5,5 (20 fields)");
    Run("CREATE INDEX BY_S ON ALLKINDS (S DESC)");
    TQVNQuery& ordered = Query("SELECT S FROM ALLKINDS ORDER BY S DESC");
    ordered.Open();
    EXPECT_EQ(ordered.FieldByName("S").AsString(), "third");
    ordered.Close();

    // Inside a transaction: rows follow ROLLBACK, structure is refused.
    Run("START TRANSACTION; DELETE FROM ALLKINDS WHERE ID = 1; UPDATE ALLKINDS SET S = 'changed'");
    // Row 1 is deleted and the other two are changed. This query was not the one that started the
    // transaction, yet it sees the uncommitted rows.
    EXPECT_EQ(Column("S"), "changed,changed (20 fields)");
    for (const char* sql : {"TRUNCATE TABLE ALLKINDS", "DROP TABLE ALLKINDS", "ALTER TABLE ALLKINDS DROP EXTRA",
                            "CREATE INDEX BY_I ON ALLKINDS (I)", "DROP INDEX ALLKINDS.BY_S"})
        EXPECT_NE(Refusal(sql).find("transaction"), std::string::npos) << sql;
    Run("ROLLBACK");
    // The deleted row and the old texts are back, and all 20 fields are there, so none of the
    // refused statements left a trace.
    EXPECT_EQ(Column("S"), "first,second!,third (20 fields)");
    Run("START TRANSACTION; INSERT INTO ALLKINDS (S) VALUES ('fourth'); COMMIT");
    EXPECT_EQ(Column("ID"), "1,2,3,4 (20 fields)");

    // Emptying restarts the counter; the structure stays.
    Run("TRUNCATE TABLE ALLKINDS");
    EXPECT_EQ(Column("ID"), " (20 fields)");
    Run("INSERT INTO ALLKINDS (S) VALUES ('again')");
    // The first row after the emptying gets ID 1, not 5, although IDs up to 4 had been given out.
    EXPECT_EQ(Column("ID"), "1 (20 fields)");
    Run("DROP INDEX ALLKINDS.BY_S; DROP TABLE ALLKINDS");
    EXPECT_FALSE(HasTable("ALLKINDS"));
    EXPECT_EQ(database->RefCount(), 0);
}

}  // namespace
