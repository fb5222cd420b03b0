#pragma once
// SQLite as an independent oracle for the table layer: the same rows in an
// in-memory SQLite table, strings ordered by the engine's collation
// (registered with SQLite), NULLs first as in the engine's keys, and rows
// named by a rowid the test chooses (the record's slot in the test kind).
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/foundation/QVNCollation.h"

namespace oracle {

// One row of the table t(id INTEGER NOT NULL UNIQUE, a INTEGER, s TEXT).
struct Row {
    int64_t rowid = 0;
    int32_t id = 0;
    std::optional<int32_t> a;
    std::optional<std::string> s;
};

class SqliteTable {
public:
    SqliteTable() {
        Check(sqlite3_open(":memory:", &FDb));
        Check(sqlite3_create_collation(FDb, "QVN", SQLITE_UTF8, nullptr, &Collate));
        Exec("CREATE TABLE t(id INTEGER NOT NULL UNIQUE, a INTEGER, s TEXT COLLATE QVN)");
    }
    ~SqliteTable() { sqlite3_close(FDb); }
    SqliteTable(const SqliteTable&) = delete;
    SqliteTable& operator=(const SqliteTable&) = delete;

    void Insert(const Row& row) {
        Statement st(*this, "INSERT INTO t(rowid, id, a, s) VALUES(?, ?, ?, ?)");
        st.Bind(row);
        st.Done();
    }
    void Update(const Row& row) {
        Statement st(*this, "UPDATE t SET id = ?2, a = ?3, s = ?4 WHERE rowid = ?1");
        st.Bind(row);
        st.Done();
    }
    void Delete(int64_t rowid) {
        Statement st(*this, "DELETE FROM t WHERE rowid = ?");
        sqlite3_bind_int64(st.Get(), 1, rowid);
        st.Done();
    }
    // The rowids of the rows that pass the condition (SQL, may be empty), in
    // the order given (SQL ORDER BY list, may be empty for rowid order).
    std::vector<int64_t> RowIDs(const std::string& where, const std::string& orderBy) {
        std::string sql = "SELECT rowid FROM t";
        if (!where.empty()) sql += " WHERE " + where;
        sql += " ORDER BY " + (orderBy.empty() ? std::string("rowid") : orderBy + ", rowid");
        Statement st(*this, sql);
        std::vector<int64_t> ids;
        while (st.Step()) ids.push_back(sqlite3_column_int64(st.Get(), 0));
        return ids;
    }
    std::vector<Row> Rows(const std::string& where, const std::string& orderBy) {
        std::string sql = "SELECT rowid, id, a, s FROM t";
        if (!where.empty()) sql += " WHERE " + where;
        sql += " ORDER BY " + (orderBy.empty() ? std::string("rowid") : orderBy + ", rowid");
        Statement st(*this, sql);
        std::vector<Row> rows;
        while (st.Step()) {
            Row row;
            row.rowid = sqlite3_column_int64(st.Get(), 0);
            row.id = sqlite3_column_int(st.Get(), 1);
            if (sqlite3_column_type(st.Get(), 2) != SQLITE_NULL) row.a = sqlite3_column_int(st.Get(), 2);
            if (sqlite3_column_type(st.Get(), 3) != SQLITE_NULL)
                row.s = reinterpret_cast<const char*>(sqlite3_column_text(st.Get(), 3));
            rows.push_back(row);
        }
        return rows;
    }
    int64_t Count(const std::string& where) {
        Statement st(*this, "SELECT COUNT(*) FROM t" + (where.empty() ? std::string() : " WHERE " + where));
        st.Step();
        return sqlite3_column_int64(st.Get(), 0);
    }

private:
    class Statement {
    public:
        Statement(SqliteTable& table, const std::string& sql) : FTable(table) {
            table.Check(sqlite3_prepare_v2(table.FDb, sql.c_str(), -1, &FStmt, nullptr));
        }
        ~Statement() { sqlite3_finalize(FStmt); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* Get() const { return FStmt; }
        void Bind(const Row& row) {
            sqlite3_bind_int64(FStmt, 1, row.rowid);
            sqlite3_bind_int(FStmt, 2, row.id);
            if (row.a)
                sqlite3_bind_int(FStmt, 3, *row.a);
            else
                sqlite3_bind_null(FStmt, 3);
            if (row.s)
                sqlite3_bind_text(FStmt, 4, row.s->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(FStmt, 4);
        }
        bool Step() {
            const int rc = sqlite3_step(FStmt);
            if (rc == SQLITE_ROW) return true;
            FTable.Check(rc == SQLITE_DONE ? SQLITE_OK : rc);
            return false;
        }
        void Done() { Step(); }

    private:
        SqliteTable& FTable;
        sqlite3_stmt* FStmt = nullptr;
    };

    static int Collate(void*, int length1, const void* text1, int length2, const void* text2) {
        return QVNCompareAnsiText(std::string_view(static_cast<const char*>(text1), static_cast<size_t>(length1)),
                                  std::string_view(static_cast<const char*>(text2), static_cast<size_t>(length2)),
                                  false);
    }
    void Exec(const std::string& sql) { Check(sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr)); }
    void Check(int rc) {
        if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(FDb));
    }

    sqlite3* FDb = nullptr;
};

}  // namespace oracle
