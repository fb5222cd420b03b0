// Definition statements carried out on a real database file: the table
// definitions another process reads back after CREATE, each ALTER form,
// CREATE/DROP INDEX and RENAME; failures that leave the table as it was;
// tables of another file; TRUNCATE; and the statements the component layer
// refuses inside a transaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db/storage/QVNWaits.h"
#include "support/BuildPaths.h"
#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

std::string GoldenPath(const std::string& name) { return qvn::test::SourceDir() + "/tests/fixtures/sql/" + name; }

// Compares text with the checked-in golden file; QVN_UPDATE_GOLDEN=1 writes
// the file instead, for a reviewed change of the stored form.
void ExpectGolden(const std::string& name, const std::string& text) {
    const char* update = std::getenv("QVN_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(GoldenPath(name), std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, ReadFile(GoldenPath(name)));
}

class DDLExec : public DDLFixture {};

TEST_F(DDLExec, DefinitionsReadBackByAnotherProcessMatchTheGoldenFile) {
    const char* steps[] = {
        "CREATE TABLE kinds ("
        " id AUTOINC(LARGEINT, INCREMENT 10, STARTVALUE 100, NOMAXVALUE, CYCLED),"
        " c CHAR(4), s VARCHAR(30) NOT NULL DEFAULT 'say \"hi\"', wc WIDECHAR(3), ws WIDESTRING(12),"
        " i8 SHORTINT, i16 SMALLINT MINVALUE 1 MAXVALUE 500, i32 INTEGER DEFAULT 1+2, i64 LARGEINT,"
        " u8 BYTE, u16 WORD, u32 CARDINAL, sg SINGLE, d DOUBLE, e EXTENDED, b BOOLEAN, m MONEY,"
        " dt DATE DEFAULT CURRENT_DATE, tm TIME, dtm DATETIME DEFAULT NOW, ts TIMESTAMP,"
        " bt BYTES(8), vb VARBYTES(16),"
        " bl BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9 BLOBBLOCKSIZE 65536,"
        " gr GRAPHIC, me MEMO, fm FORMATTEDMEMO, wm WIDEMEMO, g GUID, u VARCHAR(10) UNIQUE,"
        " PRIMARY KEY (id), UNIQUE INDEX ux (c DESC, s NOCASE), INDEX (i32))",
        "CREATE TABLE counters (a AUTOINCINTEGER(INITIALVALUE 5), b AUTOINCWORD)",
        "ALTER TABLE kinds ADD (extra INTEGER NOT NULL DEFAULT 7)",
        "ALTER TABLE kinds ADD (IF NOT EXISTS extra VARCHAR(5), more MEMO, INDEX by_more_u (u))",
        "ALTER TABLE kinds MODIFY (s VARCHAR(40), i64 INTEGER MAXVALUE 9)",
        "ALTER TABLE kinds DROP COLUMN more",
        "ALTER TABLE kinds DROP (e, sg)",
        "ALTER TABLE kinds DROP tm",
        "ALTER TABLE kinds DROP i8, i16",
        "ALTER TABLE kinds RENAME COLUMN wm TO widememo",
        "ALTER TABLE kinds RENAME u16 TO word16",
        "CREATE INDEX by_d ON kinds (d DESC, c NOCASE)",
        "CREATE UNIQUE INDEX by_g ON kinds (g)",
        "DROP INDEX kinds.[i$i32]",
        "RENAME TABLE kinds TO kinds2",
        "ALTER TABLE kinds2 RENAME TO kinds3",
        "RENAME counters TO counters2",
    };
    std::string text;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        ASSERT_NO_THROW(Exec(step));
        EXPECT_EQ(processor->RowsAffected(), 0);
        database->Close();
        text += std::string("== ") + step + "\n" + Dump();
    }
    ExpectGolden("ddl_definitions.golden", text);
}

TEST_F(DDLExec, CreateAndDropTableOutcomes) {
    Exec("CREATE TABLE t (a INTEGER)");
    AppendRows("t", "a", {"1", "2"});
    sqltest::Failure f = Fail("CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(f.Code, 30247);
    EXPECT_EQ(f.Message, "Cannot create table. Table 't' already exists");
    // IF NOT EXISTS leaves the old table, rows and all.
    Exec("CREATE TABLE IF NOT EXISTS t (b VARCHAR(3))");
    EXPECT_EQ(Rows("t", "a"), "1,2\n");

    // Errors of the table component come wrapped with their own message.
    f = Fail("CREATE TABLE u (a INTEGER, a INTEGER)");
    EXPECT_EQ(f.Code, 30248);
    EXPECT_EQ(f.Message.rfind("Error creating table: '", 0), 0u) << f.Message;
    const std::string message = FullMessage("CREATE TABLE u (a INTEGER, PRIMARY KEY (b))");
    EXPECT_EQ(message.rfind("Error creating table: 'Cannot find index field 'b'", 0), 0u) << message;
    EXPECT_NE(message.find("' - Native error: 30248"), std::string::npos) << message;

    Exec("DROP TABLE t");
    Exec("DROP TABLE t");
    Exec("DROP TABLE IF EXISTS t");
    Exec("DROP TABLE IF EXISTS t x y");
    EXPECT_EQ(Fail("DROP TABLE " + Quoted(folder.File("none.qvn")) + ".t").Code, 30250);
    database->Close();
    EXPECT_EQ(Dump(), "");
}

TEST_F(DDLExec, AlterRefusalsLeaveTheTableAsItWas) {
    Exec("CREATE TABLE t (a VARCHAR(10), b INTEGER)");
    AppendRows("t", "a", {"12", "abc", "7"});
    database->Close();
    const std::string before = Dump();
    const std::string rowsBefore = Rows("t", "a");

    struct Refusal {
        const char* Sql;
        int32_t InnerCode;
    };
    const Refusal refusals[] = {
        {"ALTER TABLE t MODIFY (a INTEGER)", 0},  // "abc" is no integer
        {"ALTER TABLE t ADD (b INTEGER)", 30351},
        {"ALTER TABLE t MODIFY (z INTEGER)", 30259},
        {"ALTER TABLE t DROP z", 30349},
        {"ALTER TABLE missing ADD (c INTEGER)", 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.Sql);
        const std::string message = FullMessage(r.Sql);
        EXPECT_EQ(message.rfind("Error altering table: '", 0), 0u) << message;
        EXPECT_NE(message.find("' - Native error: 30265"), std::string::npos) << message;
        if (r.InnerCode != 0) {
            EXPECT_NE(message.find("Native error: " + std::to_string(r.InnerCode) + "'"), std::string::npos) << message;
        }
        database->Close();
        EXPECT_EQ(Dump(), before);
        EXPECT_EQ(Rows("t", "a"), rowsBefore);
    }

    // MODIFY that converts keeps the values and what it does not state.
    Exec("ALTER TABLE t MODIFY (a VARCHAR(20))");
    EXPECT_EQ(Rows("t", "a"), rowsBefore);
}

// Rows that repeat a key refuse a unique index with the error a post of the
// repeat would raise; the file stays as it was, and another process reads it.
TEST_F(DDLExec, UniqueIndexOverRepeatedKeysIsRefused) {
    Exec("CREATE TABLE t (a VARCHAR(10), b INTEGER)");
    AppendRows("t", "a", {"x", "Y", "y"});
    database->Close();
    const std::string before = Dump();
    const sqltest::Failure f = Fail("CREATE UNIQUE INDEX ua ON t (a NOCASE)");
    EXPECT_EQ(f.Code, 30320);
    EXPECT_EQ(f.Message, "Constraint unique 'C_Unique$a' violated. Duplicate found.");
    database->Close();
    EXPECT_EQ(Dump(), before);
    // Compared with case, the keys are distinct.
    Exec("CREATE UNIQUE INDEX ua ON t (a)");
    database->Close();
    EXPECT_NE(Dump(), before);
}

TEST_F(DDLExec, AddIfNotExistsStillRebuildsAndKeepsRows) {
    Exec("CREATE TABLE t (a VARCHAR(10))");
    AppendRows("t", "a", {"x", "y"});
    Exec("ALTER TABLE t ADD (IF NOT EXISTS a INTEGER, b INTEGER DEFAULT 4)");
    EXPECT_EQ(Rows("t", "a"), "x,y\n");
    // Rows that were there take the new column's default.
    EXPECT_EQ(Rows("t", "b"), "4,4\n");
    Exec("ALTER TABLE t ADD (IF NOT EXISTS a INTEGER)");
    EXPECT_EQ(Rows("t", "a"), "x,y\n");
}

// An ALTER after a SELECT of the same table through one processor derives
// its new layout from the table's definitions as the last open read them:
// the columns it leaves alone keep their rows.
TEST_F(DDLExec, AnAlterAfterASelectOfItsTableKeepsTheColumnsItLeavesAlone) {
    struct Case {
        const char* alter;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"ALTER TABLE t ADD (c INTEGER)", {"a", "b", "c"}},
        {"ALTER TABLE t RENAME b TO d", {"a", "d"}},
        {"ALTER TABLE t MODIFY (b VARCHAR(8))", {"a", "b"}},
        {"ALTER TABLE t DROP b", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alter);
        Exec("CREATE TABLE t (a VARCHAR(10), b INTEGER)");
        AppendRows("t", "a", {"x", "y"});
        Exec("SELECT a FROM t WHERE a > ''");
        Exec(c.alter);
        std::unique_ptr<TQVNTable> table = Table("t");
        table->Open();
        std::vector<std::string> fields;
        for (int i = 0; i < table->FieldCount(); ++i) fields.push_back(table->Fields(i).FieldName());
        table->Close();
        table.reset();
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(Rows("t", "a"), "x,y\n");
        Exec("DROP TABLE t");
    }
}

TEST_F(DDLExec, TablesOfAnotherFile) {
    const std::string other = folder.File("other.qvn");
    CreateDatabaseFile(other);
    Exec("CREATE TABLE " + Quoted(other) + ".t (a INTEGER, PRIMARY KEY (a))");
    Exec("CREATE INDEX ix ON " + Quoted(other) + ".t (a DESC)");
    EXPECT_EQ(RunWorker("dump " + Quoted(other)),
              "table t\n  field a INTEGER\n  index C_PK$a (a) primary\n  index ix (a) desc(a)\n"
              "  constraint C_PK$a primary\n");
    Exec("DROP INDEX " + Quoted(other) + ".t.ix");
    Exec("TRUNCATE " + Quoted(other) + ".t");
    Exec("DROP TABLE " + Quoted(other) + ".t");
    EXPECT_EQ(RunWorker("dump " + Quoted(other)), "");
    database->Close();
    EXPECT_EQ(Dump(), "");
}

// PASSWORD after the table name, or among the index columns, opens a file
// that has one; the statement's temporary database never asks.
TEST_F(DDLExec, TablesOfAFileWithAPassword) {
    const std::string other = folder.File("secret.qvn");
    CreateDatabaseFile(other, "pw");
    const std::string file = Quoted(other);
    const std::string refused =
        "Error creating table: 'Cannot open database - incorrect password - Native error: 30445' - Native error: 30248";
    EXPECT_EQ(FullMessage("CREATE TABLE " + file + ".t (a INTEGER)"), refused);
    EXPECT_EQ(FullMessage("CREATE TABLE " + file + ".t PASSWORD 'wrong' (a INTEGER)"), refused);
    Exec("CREATE TABLE " + file + ".t PASSWORD 'pw' (a INTEGER, b INTEGER)");
    Exec("CREATE INDEX ix ON " + file + ".t (a, PASSWORD 'pw', b DESC)");
    Exec("ALTER TABLE " + file + ".t PASSWORD 'pw' ADD (c INTEGER)");
    Exec("DROP INDEX " + file + ".t.ix PASSWORD 'pw'");
    // Without the password the table cannot be seen, which is no reason to
    // report it dropped.
    EXPECT_EQ(FullMessage("DROP TABLE IF EXISTS " + file + ".t"),
              "Error dropping table: 'Cannot open database - incorrect password - Native error: 30445' - Native "
              "error: 30250");

    TQVNDatabase secret(nullptr);
    secret.SetDatabaseName("SECRET");
    secret.SetDatabaseFileName(other);
    secret.SetPassword("pw");
    secret.SetSilentMode(true);
    TQVNTable table(nullptr);
    table.SetDatabaseName("SECRET");
    table.SetTableName("t");
    table.Open();
    EXPECT_EQ(table.RestructureFieldDefs().Count(), 3);
    EXPECT_EQ(table.RestructureIndexDefs().Count(), 0);
    table.Close();
    secret.Close();
    Exec("DROP TABLE " + file + ".t PASSWORD 'pw'");
    EXPECT_FALSE(table.Exists());
}

// Another process holding the table open: the statements that need it
// alone give up after their (shortened) tries with the table component's
// refusal, and leave the table as it was; once it lets go they run.
TEST_F(DDLExec, StructureChangesWaitForATableAnotherProcessHoldsOpen) {
    struct RestoreWaits {
        TQVNWaitSettings Saved = QVNWaitSettings();
        ~RestoreWaits() { QVNWaitSettings() = Saved; }
    } restore;
    TQVNWaitSettings& waits = QVNWaitSettings();
    waits.AddIndexLockTryCount = 3;
    waits.AddIndexLockDelayMS = 1;
    waits.TableOpenLockTryCount = 3;
    waits.TableOpenLockDelayMS = 1;
    Exec("CREATE TABLE t (a INTEGER, b VARCHAR(5))");
    AppendRows("t", "a", {"1", "2"});
    database->Close();
    const std::string before = Dump();
    {
        WorkerProcess holder({"hold", path, "t"});
        ASSERT_EQ(holder.Receive(), "open");
        database->Open();
        std::string message = FullMessage("CREATE INDEX ix ON t (a)");
        EXPECT_NE(message.find("Cannot access table 't' in exclusive mode"), std::string::npos) << message;
        EXPECT_EQ(FullMessage("ALTER TABLE t ADD (c INTEGER)"),
                  "Error altering table: 'Cannot access table 't' in exclusive mode. Table is open by another user - "
                  "Native error: 20208' - Native error: 30265");
        EXPECT_EQ(FullMessage("DROP TABLE t"),
                  "Error dropping table: 'Cannot access table 't' in exclusive mode. Table is open by another user - "
                  "Native error: 20208' - Native error: 30250");
        database->Close();
        EXPECT_EQ(Dump(), before);
        EXPECT_EQ(holder.Release(), "closed");
    }
    Exec("CREATE INDEX ix ON t (a)");
    Exec("ALTER TABLE t ADD (c INTEGER)");
    EXPECT_EQ(Rows("t", "a"), "1,2\n");
}

// Stored defaults read back as the values the statement wrote: a quoted
// text with double quotes inside stays one string literal.
TEST_F(DDLExec, DefaultsGiveNewRowsTheirValues) {
    Exec("CREATE TABLE d (a INTEGER, s VARCHAR(20) DEFAULT 'say \"hi\"', q VARCHAR(10) DEFAULT 'abc',"
         " n INTEGER DEFAULT 1+2, e VARCHAR(5) DEFAULT 5 NULL)");
    AppendRows("d", "a", {"1"});
    EXPECT_EQ(Rows("d", "s"), "say \"hi\"\n");
    EXPECT_EQ(Rows("d", "q"), "abc\n");
    EXPECT_EQ(Rows("d", "n"), "3\n");
    EXPECT_EQ(Rows("d", "e"), "<null>\n");
}

// MEMORY before the name, or a query in memory, puts the table in the
// memory database; the file never sees it.
TEST_F(DDLExec, MemoryTables) {
    auto memoryTable = [](const std::string& name) {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetInMemory(true);
        table->SetTableName(name);
        return table;
    };
    Exec("CREATE TABLE MEMORY m (a INTEGER, b VARCHAR(4), INDEX (b))");
    EXPECT_TRUE(memoryTable("m")->Exists());
    Exec("ALTER TABLE MEMORY m ADD (c INTEGER)");
    Exec("ALTER TABLE MEMORY m RENAME c TO d");
    std::unique_ptr<TQVNTable> m = memoryTable("m");
    m->Open();
    EXPECT_EQ(m->RestructureFieldDefs().Count(), 3);
    EXPECT_NE(m->RestructureFieldDefs().Find("d"), nullptr);
    m->Append();
    m->FieldByName("a").SetAsInteger(1);
    m->Post();
    m->Close();
    Exec("TRUNCATE MEMORY m");
    m->Open();
    EXPECT_EQ(m->RecordCount(), 0);
    m->Close();

    context.InMemory = true;
    Exec("CREATE TABLE q (a INTEGER)");
    EXPECT_TRUE(memoryTable("q")->Exists());
    Exec("DROP TABLE q");
    EXPECT_FALSE(memoryTable("q")->Exists());
    context.InMemory = false;
    Exec("DROP TABLE MEMORY m");
    EXPECT_FALSE(memoryTable("m")->Exists());
    database->Close();
    EXPECT_EQ(Dump(), "");
}

TEST_F(DDLExec, TruncateEmptiesKeepsStructureAndRestartsCounters) {
    Exec("CREATE TABLE t (id AUTOINC, a VARCHAR(5), PRIMARY KEY (id))");
    AppendRows("t", "a", {"p", "q"});
    database->Close();
    const std::string definitions = Dump();
    Exec("TRUNCATE TABLE t");
    EXPECT_EQ(Rows("t", "id"), "\n");
    AppendRows("t", "a", {"r"});
    EXPECT_EQ(Rows("t", "id"), "1\n");
    Exec("TRUNCATE t");
    EXPECT_EQ(Rows("t", "a"), "\n");
    database->Close();
    EXPECT_EQ(Dump(), definitions);
    EXPECT_EQ(Fail("TRUNCATE missing").Code, 30491);
}

}  // namespace
