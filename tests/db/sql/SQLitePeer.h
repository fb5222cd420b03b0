#pragma once
// SQLite as the SELECT suites' differential peer: the same rows loaded into
// an in-memory SQLite database, results read as text, and comparisons that
// take numbers by value; and the fixture that makes each comparison table on
// both sides from one set of rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/db/sql/SelectFixture.h"

namespace selecttest {

class SQLitePeer {
public:
    SQLitePeer() { sqlite3_open(":memory:", &FDb); }
    ~SQLitePeer() { sqlite3_close(FDb); }
    SQLitePeer(const SQLitePeer&) = delete;
    SQLitePeer& operator=(const SQLitePeer&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    // A table of these columns holding these rows, made afresh: the rows as
    // the fixture's MakeTable takes them ("" is NULL).
    void Load(const std::string& table, const std::vector<Column>& columns, const Rows& rows) {
        Exec("DROP TABLE IF EXISTS " + table);
        std::string create = "CREATE TABLE " + table + "(";
        for (size_t i = 0; i < columns.size(); ++i) {
            const platform::TFieldType type = columns[i].Type;
            const char* affinity = type == platform::ftString  ? " TEXT"
                                   : type == platform::ftFloat ? " REAL"
                                                               : " INTEGER";
            create += (i ? ", " : "") + std::string(columns[i].Name) + affinity;
        }
        Exec(create + ")");
        for (const Row& row : rows) {
            std::string insert = "INSERT INTO " + table + " VALUES(";
            for (size_t i = 0; i < row.size(); ++i) {
                const bool text = columns[i].Type == platform::ftString;
                insert += i ? "," : "";
                insert += row[i].empty() ? "NULL" : text ? "'" + row[i] + "'" : row[i];
            }
            Exec(insert + ")");
        }
    }
    // NULL reads "<null>".
    Rows Select(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        Rows rows;
        if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(FDb) << " in " << sql;
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // Our rows against SQLite's for one query: a raise on our side, or rows
    // that differ, fail with what (the query and its context) and both
    // sides' rows.
    template <class Ours>
    void ExpectSameRows(Ours&& ours, const std::string& theirs, bool ordered, const std::string& what);

private:
    sqlite3* FDb = nullptr;
};

// Numbers compare by value with a relative tolerance (AVG, sums of
// doubles); everything else as text.
inline bool SameValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double da = std::strtod(a.c_str(), &endA);
    const double db = std::strtod(b.c_str(), &endB);
    if (a.empty() || b.empty() || *endA != '\0' || *endB != '\0') return false;
    return std::fabs(da - db) <= 1e-9 * std::max(1.0, std::fabs(db));
}

// As multisets, or in order when ordered.
inline bool SameRows(Rows a, Rows b, bool ordered) {
    if (a.size() != b.size()) return false;
    // Numbers are compared by value: sort on a normal form first.
    auto normal = [](Rows& rows) {
        for (Row& row : rows)
            for (std::string& v : row) {
                char* end = nullptr;
                const double d = std::strtod(v.c_str(), &end);
                if (!v.empty() && *end == '\0') {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.9g", d);
                    v = text;
                }
            }
    };
    normal(a);
    normal(b);
    if (!ordered) {
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t j = 0; j < a[i].size(); ++j)
            if (!SameValue(a[i][j], b[i][j])) return false;
    }
    return true;
}

inline std::string Show(const Rows& rows) {
    std::string out;
    for (const Row& row : rows) {
        out += "(";
        for (const std::string& v : row) out += v + " ";
        out += ") ";
    }
    return out;
}

template <class Ours>
void SQLitePeer::ExpectSameRows(Ours&& ours, const std::string& theirs, bool ordered, const std::string& what) {
    Rows mine;
    try {
        mine = ours();
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
        return;
    }
    const Rows expected = Select(theirs);
    EXPECT_TRUE(SameRows(mine, expected, ordered))
        << what << "\n ours:   " << Show(mine) << "\n theirs: " << Show(expected);
}

// A query for both engines; Theirs nullptr: the same text.
struct QueryPair {
    const char* Ours;
    const char* Theirs;
    bool Ordered;
};

// The suites that compare with SQLite: every comparison table is made from
// one set of rows on our side and in the peer alike, so the two cannot
// drift apart.
class SQLiteComparison : public SelectFixture {
protected:
    using Indexes = std::vector<std::pair<std::string, std::string>>;

    template <size_t N>
    void ExpectSameRowsAsSQLite(const QueryPair (&Queries)[N]) {
        for (const QueryPair& q : Queries)
            lite.ExpectSameRows([&] { return Query(q.Ours); }, q.Theirs ? q.Theirs : q.Ours, q.Ordered, q.Ours);
    }

    void MakeBothTables(const std::string& name, const std::vector<Column>& columns, const Rows& rows,
                        const Indexes& indexes = {}) {
        lite.Load(name, columns, rows);
        MakeTable(name, columns, rows, indexes);
    }

    // P(ID, G, K, X, S) with the ids 1 to count: G, K, X and S repeat with
    // periods 5, 11, 68 and 10, so groups, ranges and DISTINCT have work to
    // do; no NULLs and no empty strings, where the two engines part ways on
    // purpose.
    void MakeP(int count, const Indexes& indexes) {
        const char* words[] = {"abc", "bad", "cab", "dab", "ace", "bee", "cede", "fade", "gab", "hale"};
        Rows rows;
        for (int id = 1; id <= count; ++id) {
            char x[32];
            std::snprintf(x, sizeof x, "%.2f", (id * 13 % 17) + 0.25 * (id % 4));
            rows.push_back({std::to_string(id), std::to_string(id * 7 % 5), std::to_string(id * 3 % 11), x,
                            words[id * 3 % 10]});
        }
        MakeBothTables("P",
                       {{"ID", platform::ftInteger, 0},
                        {"G", platform::ftInteger, 0},
                        {"K", platform::ftInteger, 0},
                        {"X", platform::ftFloat, 0},
                        {"S", platform::ftString, 10}},
                       rows, indexes);
    }

    SQLitePeer lite;
};

}  // namespace selecttest
