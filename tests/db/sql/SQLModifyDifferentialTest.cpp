// INSERT, UPDATE and DELETE run side by side on our engine and on SQLite
// where the two dialects agree: every statement must report the same number
// of rows, and the tables must end with the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

// Runs each SQL statement on our processor and on an in-memory SQLite database, compares the row
// counts straight after it, and compares the contents of table t at the end of the test. Both is
// the step that keeps the two sides alike; OurRows and SqliteRows turn each side into sorted "a|b"
// strings, so storage order plays no part. One test plays a fixed script, the other draws
// statements from a seeded generator, with the longer run chosen when QVN_STORAGE_SOAK is exactly
// 1.
int SoakRounds(int normal, int soak) {
    const char* value = std::getenv("QVN_STORAGE_SOAK");
    return value && std::string(value) == "1" ? soak : normal;
}

class SQLModifyDifferential : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        Both("CREATE TABLE t (a INTEGER, b VARCHAR(20))");
    }
    void TearDown() override {
        sqlite3_close(lite);
        DDLFixture::TearDown();
    }
    // Runs sql on both; for row statements the counts must agree.
    void Both(const std::string& sql) {
        Exec(sql);
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
        // sqlite3_changes keeps the count of the last row statement, so after a CREATE it would
        // say nothing about that CREATE.
        if (sql.rfind("CREATE", 0) != 0) {
            EXPECT_EQ(processor->RowsAffected(), sqlite3_changes(lite)) << sql;
        }
    }
    std::vector<std::string> OurRows() {
        std::unique_ptr<TQVNTable> table = Table("t");
        table->Open();
        std::vector<std::string> rows;
        for (table->First(); !table->Eof(); table->Next()) {
            const platform::Field& a = table->FieldByName("a");
            const platform::Field& b = table->FieldByName("b");
            // NULL gets a marker of its own, the same one as in SqliteRows, so it differs from an
            // empty string.
            rows.push_back((a.IsNull() ? "<null>" : a.AsString()) + "|" + (b.IsNull() ? "<null>" : b.AsString()));
        }
        table->Close();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<std::string> SqliteRows() {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(lite, "SELECT a, b FROM t", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto text = [&](int i) {
                // SQLite converts the integer column to text here and gives a null pointer for
                // NULL. The text is valid until the next step, hence the copy.
                const unsigned char* v = sqlite3_column_text(statement, i);
                return v ? std::string(reinterpret_cast<const char*>(v)) : std::string("<null>");
            };
            rows.push_back(text(0) + "|" + text(1));
        }
        sqlite3_finalize(statement);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    sqlite3* lite = nullptr;
};

TEST_F(SQLModifyDifferential, AScriptOfRowStatements) {
    // After the doubling, a is 1, 2, 6, 20, 202, 204, 606 and 612; the two largest are deleted and
    // the rest drop by one. With the 'x' rows gone and 7 added, 1|two, 5|three, 19|ten, 203|two
    // and 7|none remain, and the last DELETE must report zero.
    const char* script[] = {
        "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')",
        "INSERT INTO t (b, a) VALUES ('ten', 10)",
        "INSERT INTO t SELECT a + 100, b FROM t WHERE a < 3",
        "INSERT INTO t (a) SELECT a * 3 FROM t WHERE a > 100",
        "UPDATE t SET a = a * 2 WHERE a > 2",
        "UPDATE t SET b = 'x' WHERE a = 1 OR a = 202",
        "DELETE FROM t WHERE a > 300",
        "UPDATE t SET a = a - 1",
        "DELETE FROM t WHERE b = 'x'",
        "INSERT INTO t (a) VALUES (7)",
        "UPDATE t SET b = 'none' WHERE b IS NULL",
        "DELETE FROM t WHERE a = 12345",
    };
    for (const char* sql : script) Both(sql);
    EXPECT_EQ(OurRows(), SqliteRows());
}

// Statements drawn at random from forms both dialects read alike.
TEST_F(SQLModifyDifferential, GeneratedStatements) {
    // The fixed seed repeats the same statements with the same standard library, so a failure can
    // be replayed.
    std::mt19937_64 random(20261213);
    auto number = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int rounds = SoakRounds(40, 2000);
    for (int i = 0; i < rounds; ++i) {
        const std::string n = std::to_string(number(-5, 30));
        const std::string m = std::to_string(number(1, 4));
        std::string sql;
        switch (number(0, 5)) {
            case 0: sql = "INSERT INTO t VALUES (" + n + ", 'v" + m + "')"; break;
            case 1: sql = "INSERT INTO t (a) VALUES (" + n + "), (" + n + " + " + m + ")"; break;
            case 2: sql = "INSERT INTO t SELECT a + " + m + ", b FROM t WHERE a > " + n; break;
            case 3: sql = "UPDATE t SET a = a + " + m + " WHERE a < " + n; break;
            case 4: sql = "UPDATE t SET b = 'u" + m + "' WHERE a >= " + n + " AND a < " + n + " + 5"; break;
            // With m = 1 no integer lies between the bounds, so a count of zero is tested too; n =
            // 3 and m = 4 match 4, 5 and 6.
            default: sql = "DELETE FROM t WHERE a > " + n + " AND a < " + n + " + " + m; break;
        }
        Both(sql);
        // Keep the table small: a statement that copies rows doubles it.
        if (OurRows().size() > 60) Both("DELETE FROM t WHERE a > 10");
    }
    EXPECT_EQ(OurRows(), SqliteRows());
}

}  // namespace
