// INSERT ... VALUES run through the processor on a real database file: rows
// by position and by name, the row count, rows longer than the table, the
// rows kept before a failing row outside a transaction and none of them
// after a rollback; and the value assignment of every field type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/foundation/QVNVariant.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLModify.h"
#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

class SQLInsertExec : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    }
};

TEST_F(SQLInsertExec, RowsByPositionAndByName) {
    Exec("INSERT INTO t VALUES (1, 'x'), (2, 'y')");
    EXPECT_EQ(processor->RowsAffected(), 2);
    Exec("insert into t (b, a) values ('z', 3)");
    EXPECT_EQ(processor->RowsAffected(), 1);
    // Fewer values than fields: the rest stay empty.
    Exec("INSERT INTO t VALUES (4 * 10)");
    EXPECT_EQ(Rows("t", "a"), "1,2,3,40\n");
    EXPECT_EQ(Rows("t", "b"), "x,y,z,<null>\n");
}

TEST_F(SQLInsertExec, ScriptCountsEveryRow) {
    Exec("INSERT INTO t VALUES (1, 'x'); INSERT INTO t (a) VALUES (2), (3), (4)");
    EXPECT_EQ(processor->RowsAffected(), 4);
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4\n");
}

// A row longer than the table is refused before the first row goes in,
// with both counts and the row's place.
TEST_F(SQLInsertExec, RowLongerThanTheTableIsRefusedBeforeAnyRow) {
    const sqltest::Failure f = Fail("INSERT INTO t VALUES (1, 'x'),\n  (2, 'y', 3)");
    EXPECT_EQ(f.Code, 20259);
    EXPECT_EQ(f.Message,
              "Number of field names does not equal the number of field values: 2 <> 3. Found at line 2, column 3");
    EXPECT_EQ(processor->RowsAffected(), 0);
    EXPECT_EQ(Rows("t", "a"), "\n");
}

TEST_F(SQLInsertExec, UnknownColumnAndTableFailWithoutRows) {
    EXPECT_NE(FullMessage("INSERT INTO t (a, nope) VALUES (1, 2)").find("nope"), std::string::npos);
    EXPECT_NE(Fail("INSERT INTO missing VALUES (1)").Code, 0);
    EXPECT_EQ(Rows("t", "a"), "\n");
}

// An integer column refuses a value it cannot hold instead of keeping its
// low bytes; the values at its limits are stored exactly.
TEST_F(SQLInsertExec, IntegerOutOfRangeIsRefused) {
    const sqltest::Failure f = Fail("INSERT INTO t (a) VALUES (5000000000)");
    EXPECT_EQ(f.Code, 30051);
    Exec("INSERT INTO t (a) VALUES (2147483647), (-2147483648)");
    EXPECT_EQ(Rows("t", "a"), "2147483647,-2147483648\n");
}

// BYTE, SHORTINT and CARDINAL columns refuse a value they cannot hold, on
// INSERT and UPDATE alike, instead of storing its low bytes; the rows read
// back by another process hold exactly what was stored.
TEST_F(SQLInsertExec, NarrowColumnsRefuseWhatTheyCannotHold) {
    Exec("CREATE TABLE n (id INTEGER, y BYTE, sh SHORTINT, cd CARDINAL)");
    Exec("INSERT INTO n VALUES (1, 255, -128, 4294967295), (2, 0, 127, 0)");
    for (const char* sql : {"INSERT INTO n VALUES (3, 256, 0, 0)", "INSERT INTO n VALUES (3, 0, 128, 0)",
                            "INSERT INTO n VALUES (3, 0, -129, 0)", "INSERT INTO n VALUES (3, 0, 0, -1)",
                            "INSERT INTO n VALUES (3, 0, 0, 4294967296)", "UPDATE n SET y = y + 1",
                            "UPDATE n SET sh = sh - 1 WHERE id = 1", "UPDATE n SET cd = cd + 1 WHERE id = 1"}) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, 30051) << sql;
        EXPECT_EQ(f.Message.rfind("Cannot cast from '", 0), 0u) << sql << ": " << f.Message;
    }
    EXPECT_EQ(Rows("n", "y"), "255,0\n");
    EXPECT_EQ(Rows("n", "sh"), "-128,127\n");
    EXPECT_EQ(Rows("n", "cd"), "4294967295,0\n");
}

class SQLInsertKeyed : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE k (id INTEGER, PRIMARY KEY (id))");
    }
};

// Each row of a VALUES list is posted by itself: outside a transaction the
// rows before a failing one stay, and the statement still fails.
TEST_F(SQLInsertKeyed, RowsBeforeAFailingRowStayOutsideATransaction) {
    EXPECT_NE(FullMessage("INSERT INTO k VALUES (1), (2), (1), (4), (5)").find("Native error: 30319"),
              std::string::npos);
    EXPECT_EQ(Rows("k", "id"), "1,2\n");
    // The table stays usable: the failed row was cancelled.
    Exec("INSERT INTO k VALUES (3)");
    EXPECT_EQ(Rows("k", "id"), "1,2,3\n");
}

TEST_F(SQLInsertKeyed, RollbackTakesBackTheRowsBeforeAFailingRow) {
    Exec("START TRANSACTION");
    EXPECT_NE(FullMessage("INSERT INTO k VALUES (1), (2), (1), (4), (5)").find("Native error: 30319"),
              std::string::npos);
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("k", "id"), "\n");

    Exec("START TRANSACTION; INSERT INTO k VALUES (7), (8); COMMIT");
    EXPECT_EQ(Rows("k", "id"), "7,8\n");
}

// A VALUES list whose third row fails, with the columns named out of table
// order: the rows before it stay in, the error is the failing row's own,
// and the failed row leaves no trace, whether the statement ran by itself or
// inside a transaction that commits afterwards. Another process reads the
// rows back.
class SQLInsertFailingRow : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE r (id INTEGER, n SMALLINT, s VARCHAR(8) NOT NULL, PRIMARY KEY (id))");
    }
};

TEST_F(SQLInsertFailingRow, RowsBeforeTheFailingRowStayAndTheErrorIsItsOwn) {
    struct Case {
        const char* ThirdRow;  // (s, n, id)
        int32_t Code;
    };
    const Case cases[] = {
        {"('c', 3, 1)", 30319},     // the key of the first row again
        {"('c', 40000, 3)", 30051}, // more than a SMALLINT holds
        {"(NULL, 3, 3)", 30508},    // NULL into NOT NULL
        {"('c', 'x3', 3)", 30051},  // text that is no number
    };
    for (const bool inTransaction : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ThirdRow) + (inTransaction ? " in a transaction" : ""));
            Exec("DELETE FROM r");
            if (inTransaction) Exec("START TRANSACTION");
            const sqltest::Failure f = Fail(std::string("INSERT INTO r (s, n, id) VALUES ('a', 1, 1), ('b', 2, 2), ") +
                                            c.ThirdRow + ", ('d', 4, 4)");
            // The row's own error, told once under its own code.
            EXPECT_EQ(f.Code, c.Code) << f.Message;
            const std::string message = FullMessage(std::string("INSERT INTO r (s, n, id) VALUES ") + c.ThirdRow);
            EXPECT_NE(message.find("Native error: " + std::to_string(c.Code)), std::string::npos) << message;
            EXPECT_EQ(message.find("Native error:"), message.rfind("Native error:")) << message;
            if (inTransaction) Exec("COMMIT");
            EXPECT_EQ(Rows("r", "id"), "1,2\n");
            EXPECT_EQ(Rows("r", "n"), "1,2\n");
            EXPECT_EQ(Rows("r", "s"), "a,b\n");
            // The table takes rows again at once.
            Exec("INSERT INTO r (id, s) VALUES (3, 'c')");
            EXPECT_EQ(Rows("r", "s"), "a,b,c\n");
        }
    }
}

// Rows of one VALUES list of different lengths by position: a later, longer
// row still reaches the columns the earlier rows left out.
TEST_F(SQLInsertExec, LaterLongerRowsReachTheirColumns) {
    Exec("INSERT INTO t VALUES (1), (2, 'y'), (3), (4, 'w')");
    EXPECT_EQ(processor->RowsAffected(), 4);
    EXPECT_EQ(Rows("t", "a"), "1,2,3,4\n");
    EXPECT_EQ(Rows("t", "b"), "<null>,y,<null>,w\n");
}

// A prepared INSERT runs again after the table changed under it: each run
// finds the columns by name in the table as it is then.
TEST_F(SQLInsertExec, APreparedInsertFindsTheColumnsOfTheTableAsItIsAtEachRun) {
    TQVNQuery insert(nullptr);
    insert.SetDatabaseName("DB");
    insert.SetSQLText("INSERT INTO t (b, a) VALUES (:b, :a)");
    insert.Prepare();
    const auto run = [&](const std::string& b, int32_t a) {
        insert.Params().Items(0).SetAsString(b);
        insert.Params().Items(1).SetAsInteger(a);
        insert.ExecSQL();
        EXPECT_EQ(insert.RowsAffected(), 1);
    };
    run("x", 1);
    Exec("ALTER TABLE t ADD (c INTEGER DEFAULT 9)");
    run("y", 2);
    Exec("ALTER TABLE t DROP b");
    Exec("ALTER TABLE t ADD (b VARCHAR(10))");
    run("z", 3);
    EXPECT_EQ(Rows("t", "a"), "1,2,3\n");
    EXPECT_EQ(Rows("t", "b"), "<null>,<null>,z\n");
    // The added column's default fills the rows already there.
    EXPECT_EQ(Rows("t", "c"), "9,9,9\n");
}

// What a row gets without a value, and values longer than a page's worth of
// a short field: counters, defaults, a BLOB and a long memo, read back by
// another process after the commit; a rolled-back transaction's rows are
// gone and the next rows are numbered as the counter stands.
TEST_F(SQLInsertExec, CountersDefaultsAndLongValuesArriveWhole) {
    Exec("CREATE TABLE w (id AUTOINC, k INTEGER DEFAULT 7, m MEMO, bl BLOB, PRIMARY KEY (id))");
    const std::string longText(20000, 'q');
    const std::string bytes = std::string(9000, 'b') + "end";
    TQVNQuery insert(nullptr);
    insert.SetDatabaseName("DB");
    insert.SetSQLText("INSERT INTO w (m, bl) VALUES (:m, :bl)");
    insert.Prepare();
    Exec("START TRANSACTION");
    for (int i = 0; i < 3; ++i) {
        insert.Params().Items(0).SetAsString(longText + std::to_string(i));
        insert.Params().Items(1).SetAsString(bytes);
        insert.ExecSQL();
    }
    Exec("COMMIT");
    EXPECT_EQ(Rows("w", "id"), "1,2,3\n");
    EXPECT_EQ(Rows("w", "k"), "7,7,7\n");
    const std::string memos = Rows("w", "m");
    EXPECT_EQ(memos, longText + "0," + longText + "1," + longText + "2\n");
    EXPECT_EQ(Rows("w", "bl"), bytes + "," + bytes + "," + bytes + "\n");

    Exec("START TRANSACTION; INSERT INTO w (k) VALUES (1), (2); ROLLBACK");
    EXPECT_EQ(Rows("w", "k"), "7,7,7\n");
    Exec("INSERT INTO w (k) VALUES (5)");
    EXPECT_EQ(Rows("w", "k"), "7,7,7,5\n");
    const std::string ids = Rows("w", "id");
    EXPECT_EQ(ids.substr(0, 6), "1,2,3,") << ids;
}

// A table in another database file, named before a dot.
TEST_F(SQLInsertExec, IntoATableOfAnotherFile) {
    const std::string other = folder.File("other.qvn");
    CreateDatabaseFile(other);
    Exec("CREATE TABLE '" + other + "'.o (n INTEGER)");
    Exec("INSERT INTO '" + other + "'.o VALUES (11), (12)");
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(RunWorker("rows " + Quoted(other) + " o n"), "11,12\n");
}

int WorkTables();

// A file with a password: INSERT opens it with the password the statement
// names, and a missing or wrong one is the database's refusal, with no row
// written. The file holds no clear text of the rows.
TEST_F(SQLInsertExec, IntoATableOfAFileWithAPassword) {
    const std::string other = folder.File("secret.qvn");
    CreateDatabaseFile(other, "pw");
    const std::string file = Quoted(other);
    Exec("CREATE TABLE " + file + ".o PASSWORD 'pw' (n INTEGER, s VARCHAR(20))");
    Exec("INSERT INTO t VALUES (7, 'SEVENSECR')");
    const std::string refused = "Cannot open database - incorrect password - Native error: 30445";
    for (const std::string& sql : {"INSERT INTO " + file + ".o VALUES (1, 'x')",
                                   "INSERT INTO " + file + ".o PASSWORD 'wrong' VALUES (1, 'x')",
                                   "INSERT INTO " + file + ".o PASSWORD 'wrong' SELECT * FROM t"}) {
        EXPECT_EQ(FullMessage(sql), refused) << sql;
        EXPECT_EQ(processor->RowsAffected(), 0) << sql;
    }
    Exec("INSERT INTO " + file + ".o PASSWORD 'pw' (s, n) VALUES ('ELEVENSECRET', 11), ('TWELVESECRET', 12)");
    EXPECT_EQ(processor->RowsAffected(), 2);
    Exec("INSERT INTO " + file + ".o PASSWORD 'pw' SELECT a, b FROM t");
    EXPECT_EQ(processor->RowsAffected(), 1);
    EXPECT_EQ(WorkTables(), 0);

    TQVNDatabase secret(nullptr);
    secret.SetDatabaseName("SECRET");
    secret.SetDatabaseFileName(other);
    secret.SetPassword("pw");
    secret.SetSilentMode(true);
    TQVNTable table(nullptr);
    table.SetDatabaseName("SECRET");
    table.SetTableName("o");
    table.Open();
    std::string rows;
    for (table.First(); !table.Eof(); table.Next())
        rows += table.FieldByName("n").AsString() + "=" + table.FieldByName("s").AsString() + ";";
    table.Close();
    secret.Close();
    EXPECT_EQ(rows, "11=ELEVENSECRET;12=TWELVESECRET;7=SEVENSECR;");
    const std::string bytes = ReadFile(other);
    for (const char* text : {"ELEVENSECRET", "TWELVESECRET", "SEVENSECR"})
        EXPECT_EQ(bytes.find(text), std::string::npos) << text;
}

// ---- INSERT ... SELECT ----

// The work tables the statement left in the temporary database.
int WorkTables() {
    std::vector<std::string> names;
    DefaultSession()->GetTableNames("TEMP", names);
    int count = 0;
    for (const std::string& name : names)
        if (name.rfind("TmpTableForInsert", 0) == 0) ++count;
    return count;
}

// The rows are read before the first one is inserted: a table copied into
// itself doubles exactly once.
TEST_F(SQLInsertExec, SelectFromTheTargetDoublesItOnce) {
    Exec("INSERT INTO t VALUES (1, 'x'), (2, 'y')");
    Exec("INSERT INTO t SELECT * FROM t");
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(Rows("t", "a"), "1,2,1,2\n");
    Exec("INSERT INTO t (b, a) SELECT b, a + 10 FROM t WHERE a = 1");
    EXPECT_EQ(processor->RowsAffected(), 2);
    EXPECT_EQ(Rows("t", "a"), "1,2,1,2,11,11\n");
    EXPECT_EQ(Rows("t", "b"), "x,y,x,y,x,x\n");
    EXPECT_EQ(WorkTables(), 0);
}

// A SELECT whose width differs from the column list, or exceeds the table
// without one, is refused before anything is inserted.
TEST_F(SQLInsertExec, SelectOfTheWrongWidthIsRefused) {
    Exec("INSERT INTO t VALUES (1, 'x')");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"INSERT INTO t (a) SELECT a, b FROM t", "1 <> 2. Found at line 1, column 19"},
        {"INSERT INTO t (a, b) SELECT a FROM t", "2 <> 1. Found at line 1, column 22"},
        {"INSERT INTO t\n  (SELECT a, b, a FROM t)", "2 <> 3. Found at line 2, column 4"},
    };
    for (const auto& [sql, counts] : cases) {
        const sqltest::Failure f = Fail(sql);
        EXPECT_EQ(f.Code, 20259) << sql;
        EXPECT_EQ(f.Message, "Number of field names does not equal the number of field values: " + counts) << sql;
    }
    // Narrower than the table without a list is allowed.
    Exec("INSERT INTO t SELECT a FROM t");
    EXPECT_EQ(Rows("t", "a"), "1,1\n");
    EXPECT_EQ(Rows("t", "b"), "x,<null>\n");
    EXPECT_EQ(WorkTables(), 0);
}

// A failed copy drops its batch and still removes the work table.
TEST_F(SQLInsertKeyed, FailedSelectCopyLeavesNoRowsAndNoWorkTable) {
    Exec("INSERT INTO k VALUES (1), (2)");
    Exec("CREATE TABLE s (n INTEGER)");
    Exec("INSERT INTO s VALUES (5), (2), (6)");
    EXPECT_NE(FullMessage("INSERT INTO k SELECT n FROM s").find("30319"), std::string::npos);
    EXPECT_EQ(Rows("k", "id"), "1,2\n");
    EXPECT_EQ(WorkTables(), 0);
    Exec("INSERT INTO k SELECT n + 10 FROM s");
    EXPECT_EQ(processor->RowsAffected(), 3);
    EXPECT_EQ(Rows("k", "id"), "1,2,15,12,16\n");
    EXPECT_EQ(WorkTables(), 0);
}

// ---- value assignment by field type ----

class AssignValue : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE v (i INTEGER, s SMALLINT, y BYTE, wd WORD, l LARGEINT, f FLOAT, c VARCHAR(20), "
             "w WIDESTRING(20), d DATE, tm TIME, ts TIMESTAMP, m MEMO, bl BLOB, lg BOOLEAN, sh SHORTINT, "
             "cd CARDINAL)");
        table = Table("v");
        table->Open();
        table->Insert();
    }
    void TearDown() override {
        table->Cancel();
        table.reset();
        DDLFixture::TearDown();
    }
    std::unique_ptr<TQVNTable> table;
};

struct AssignCase {
    const char* Field;
    std::function<void(TQVNVariant&)> Set;
    // The field's text after the assignment, or the error's code.
    std::string Text;
    int32_t Code = 0;
};

TEST_F(AssignValue, EachFieldTypeByValueKind) {
    auto integer = [](int64_t n) { return [n](TQVNVariant& v) { v.SetAsInt64(n); }; };
    auto int32 = [](int32_t n) { return [n](TQVNVariant& v) { v.SetAsInteger(n); }; };
    auto text = [](std::string s) { return [s](TQVNVariant& v) { v.SetAsAnsiString(s); }; };
    auto wide = [](std::u16string s) { return [s](TQVNVariant& v) { v.SetAsWideString(s); }; };
    auto real = [](double d) { return [d](TQVNVariant& v) { v.SetAsDouble(d); }; };
    auto null = [](TQVNVariant& v) { v.SetNull(bftSignedInt32); };
    const std::vector<AssignCase> cases = {
        {"i", int32(7), "7"},
        {"i", integer(2147483647), "2147483647"},
        {"i", integer(5000000000), "", 30051},
        {"i", integer(-2147483649), "", 30051},
        {"i", real(3e10), "", 30051},
        {"i", text("42"), "42"},
        {"i", text("5000000000"), "", 30051},
        {"i", null, ""},
        {"s", integer(-32768), "-32768"},
        {"s", integer(40000), "", 30051},
        {"y", integer(255), "255"},
        // BYTE, SHORTINT and CARDINAL hold less than their platform fields.
        {"y", integer(256), "", 30051},
        {"y", integer(-1), "", 30051},
        {"y", text("300"), "", 30051},
        {"y", real(200.0), "200"},
        {"sh", integer(-128), "-128"},
        {"sh", integer(127), "127"},
        {"sh", integer(128), "", 30051},
        {"sh", integer(-129), "", 30051},
        {"cd", integer(4294967295), "4294967295"},
        {"cd", integer(4294967296), "", 30051},
        {"cd", integer(-1), "", 30051},
        {"wd", integer(65535), "65535"},
        {"wd", integer(65536), "", 30051},
        {"wd", integer(-1), "", 30051},
        {"l", integer(5000000000), "5000000000"},
        {"l", text("-9000000000"), "-9000000000"},
        {"f", real(2.5), "2.5"},
        {"c", text("abc"), "abc"},
        {"c", int32(12), "12"},
        {"c", null, ""},
        {"w", wide(u"wide"), "wide"},
        {"m", text("memo text"), "memo text"},
        {"m", wide(u"wide memo"), "wide memo"},
        // A number into a memo is its raw bytes, not its digits.
        {"m", int32(0x44434241), "ABCD"},
        {"bl", text("raw"), "raw"},
        {"lg", [](TQVNVariant& v) { v.SetAsLogical(true); }, "True"},
        // Integer values of every width and sign, against the limits of
        // narrower and wider fields.
        {"i", [](TQVNVariant& v) { v.SetAsCardinal(4294967295u); }, "", 30051},
        {"i", [](TQVNVariant& v) { v.SetAsCardinal(2147483647u); }, "2147483647"},
        {"i", [](TQVNVariant& v) { v.SetAsShortint(-128); }, "-128"},
        {"s", [](TQVNVariant& v) { v.SetAsWord(40000); }, "", 30051},
        {"s", [](TQVNVariant& v) { v.SetAsByte(200); }, "200"},
        {"s", [](TQVNVariant& v) { v.SetAsSmallint(-32768); }, "-32768"},
        {"y", [](TQVNVariant& v) { v.SetAsShortint(-1); }, "", 30051},
        {"wd", [](TQVNVariant& v) { v.SetAsShortint(-5); }, "", 30051},
        {"wd", [](TQVNVariant& v) { v.SetAsCardinal(65535u); }, "65535"},
    };
    for (const AssignCase& c : cases) {
        platform::Field& field = table->FieldByName(c.Field);
        field.Clear();
        TQVNVariant value;
        c.Set(value);
        try {
            AssignVariantToField(&value, field);
            EXPECT_EQ(c.Code, 0) << c.Field << " took " << field.AsString();
            if (c.Text.empty()) {
                EXPECT_TRUE(field.IsNull()) << c.Field << ": " << field.AsString();
            } else {
                EXPECT_EQ(field.AsString(), c.Text) << c.Field;
            }
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, c.Code) << c.Field << ": " << e.Message();
            EXPECT_TRUE(field.IsNull()) << c.Field << " changed by a refused value";
        }
    }
}

TEST_F(AssignValue, DatesAndTimesKeepTheirParts) {
    TQVNVariant value;
    value.SetAsTDateTime(45000.75);  // a date at 18:00
    AssignVariantToField(&value, table->FieldByName("d"));
    EXPECT_DOUBLE_EQ(table->FieldByName("d").AsDateTime(), 45000.0);
    AssignVariantToField(&value, table->FieldByName("tm"));
    EXPECT_NEAR(table->FieldByName("tm").AsDateTime(), 0.75, 1e-9);
    AssignVariantToField(&value, table->FieldByName("ts"));
    EXPECT_NEAR(table->FieldByName("ts").AsDateTime(), 45000.75, 1e-9);
}

TEST_F(AssignValue, NoValueIsRefusedAndNullClears) {
    platform::Field& field = table->FieldByName("i");
    field.SetAsInteger(3);
    try {
        AssignVariantToField(nullptr, field);
        ADD_FAILURE() << "no error for a missing value";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30359);
        EXPECT_EQ(sqltest::FailureOf(e).Message, "Value is Null");
    }
    EXPECT_EQ(field.AsInteger(), 3);
    TQVNVariant null;
    null.SetNull(bftVarchar);
    AssignVariantToField(&null, field);
    EXPECT_TRUE(field.IsNull());
}

// A BLOB value carries a terminator that is not stored.
TEST_F(AssignValue, BlobValueStoresItsBytesWithoutTheTerminator) {
    TQVNVariant value;
    const char bytes[] = {'a', '\0', 'b', '\0'};
    value.SetData(bytes, 4, bftBlob, true);
    AssignVariantToField(&value, table->FieldByName("bl"));
    EXPECT_EQ(table->FieldByName("bl").AsString(), std::string("a\0b", 3));
}

}  // namespace
