// Random SELECTs whose select lists name their columns in every way that
// can collide, run by us and by SQLite over the same rows: aliases equal to
// input columns, to other aliases and to the names a join makes up
// (ID_1), under DISTINCT and GROUP BY (by column, by qualified column, by
// alias), over joins of tables that share column names and over queries in
// FROM. The generator keeps to what both dialects answer alike: no NULLs,
// no ambiguous names, only grouped columns beside aggregates. Rows are
// compared as multisets; names are not compared. The seed of a failing
// round is printed, and QVN_NAME_SEED repeats it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/db/sql/SQLitePeer.h"
#include "tests/db/sql/SelectFixture.h"
#include "tests/db/storage/StorageTestUtil.h"

using namespace selecttest;

namespace {

// A column the select list can name, and how it is written.
struct Source {
    std::string Text;
};

class QueryGenerator {
public:
    explicit QueryGenerator(uint32_t seed) : FRandom(seed) {}

    std::string Next() {
        std::vector<Source> columns;
        const std::string from = From(columns);
        const bool grouped = Pick(3) == 0;
        const bool distinct = Pick(3) == 0;
        std::vector<std::string> items;
        std::vector<std::string> aliases;
        std::string groupBy;
        if (grouped) {
            // One or two group columns; the select list shows them, computes
            // over them and aggregates any column.
            std::vector<Source> keys;
            for (int n = 1 + Pick(2); n > 0; --n) keys.push_back(columns[Pick(columns.size())]);
            for (int n = 1 + Pick(3); n > 0; --n) {
                const int kind = Pick(4);
                if (kind == 3)
                    items.push_back(Aggregate(columns));
                else
                    items.push_back(Computed(keys[Pick(keys.size())].Text, kind == 0));
                aliases.push_back(Alias());
            }
            // A group column shown under an alias no input column and no
            // other item has may be grouped by that alias.
            for (size_t i = 0; i < keys.size(); ++i) {
                std::string key = keys[i].Text;
                if (Pick(3) == 0) {
                    const std::string alias = "G" + std::to_string(i + 1);
                    items.push_back(keys[i].Text);
                    aliases.push_back(alias);
                    key = alias;
                }
                groupBy += (i ? ", " : "") + key;
            }
        } else {
            for (int n = 1 + Pick(4); n > 0; --n) {
                items.push_back(Computed(columns[Pick(columns.size())].Text, Pick(2) == 0));
                aliases.push_back(Alias());
            }
        }
        std::string sql = distinct ? "SELECT DISTINCT " : "SELECT ";
        for (size_t i = 0; i < items.size(); ++i)
            sql += (i ? ", " : "") + items[i] + (aliases[i].empty() ? "" : " AS " + aliases[i]);
        sql += from;
        if (grouped) sql += " GROUP BY " + groupBy;
        return sql;
    }

private:
    int Pick(size_t n) { return static_cast<int>(FRandom() % n); }

    // An alias that may be an input column's name, another item's alias or
    // a name a join makes up; often none.
    std::string Alias() {
        static const char* names[] = {"ID", "K", "V", "W", "X", "Y", "ID_1", "K_1", "X_1"};
        return Pick(3) == 0 ? std::string() : names[Pick(sizeof names / sizeof *names)];
    }

    std::string Computed(const std::string& column, bool plain) {
        if (plain) return column;
        switch (Pick(4)) {
            case 0: return "- " + column;
            case 1: return column + " * 2";
            case 2: return column + " + 1";
            default: return "7";
        }
    }

    std::string Aggregate(const std::vector<Source>& columns) {
        static const char* functions[] = {"SUM", "MIN", "MAX"};
        if (Pick(3) == 0) return "COUNT(*)";
        return std::string(functions[Pick(3)]) + "(" + columns[Pick(columns.size())].Text + ")";
    }

    // A FROM clause and the columns it offers, written so that each names
    // one column only.
    std::string From(std::vector<Source>& columns) {
        switch (Pick(5)) {
            case 0: {
                // One spelling per column: a column listed under two
                // spellings is not what this test is about.
                const std::string qualifier = Pick(2) ? "A." : "";
                for (const char* c : {"ID", "K", "V"}) columns.push_back({qualifier + c});
                return " FROM A";
            }
            case 1:
                Qualified(columns);
                return " FROM A, B WHERE A.K = B.K";
            case 2:
                Qualified(columns);
                return " FROM A JOIN B ON A.ID = B.ID";
            case 3:
                Qualified(columns);
                return " FROM A, B";
            default:
                return Derived(columns);
        }
    }

    void Qualified(std::vector<Source>& columns) {
        for (const char* c : {"A.ID", "A.K", "A.V", "B.ID", "B.K", "B.W"}) columns.push_back({c});
    }

    // A query in FROM whose shown names are distinct but may be another
    // column's name inside it.
    std::string Derived(std::vector<Source>& columns) {
        static const char* names[] = {"ID", "K", "V", "W", "X", "ID_1", "K_1"};
        const bool joined = Pick(2) == 0;
        const std::vector<std::string> inner = joined
                                                   ? std::vector<std::string>{"A.ID", "A.K", "B.ID", "B.K", "A.V", "W"}
                                                   : std::vector<std::string>{"ID", "K", "V"};
        std::vector<std::string> shown;
        std::string list;
        for (int n = 1 + Pick(4); n > 0; --n) {
            const std::string column = inner[Pick(inner.size())];
            std::string name = names[Pick(sizeof names / sizeof *names)];
            bool taken = false;
            for (const std::string& s : shown) taken = taken || s == name;
            if (taken) continue;
            const std::string value = Pick(3) == 0 ? column + " * 3" : column;
            list += (list.empty() ? "" : ", ") + value + " AS " + name;
            shown.push_back(name);
        }
        const std::string qualifier = Pick(2) ? "Q." : "";
        for (const std::string& name : shown) columns.push_back({qualifier + name});
        return " FROM (SELECT " + list + (joined ? " FROM A, B WHERE A.K = B.K" : " FROM A") + ") Q";
    }

    std::mt19937 FRandom;
};

struct Table {
    const char* Name;
    const char* Value;
};
const Table kTables[] = {{"A", "V"}, {"B", "W"}};

class NameDifferential : public SQLiteComparison, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // Fresh tables of 0-8 rows; small values repeat, so DISTINCT and the
    // groups have work to do.
    void FillTables(std::mt19937& random) {
        DropTables();
        for (const Table& table : kTables) {
            Rows rows;
            for (int id = 1, count = static_cast<int>(random() % 9); id <= count; ++id) {
                const std::string k = std::to_string(random() % 3);
                const std::string value = std::to_string(random() % 4);
                rows.push_back({std::to_string(id), k, value});
            }
            const std::vector<Column> columns = {
                {"ID", platform::ftInteger, 0}, {"K", platform::ftInteger, 0}, {table.Value, platform::ftInteger, 0}};
            MakeBothTables(table.Name, columns, rows);
        }
    }
};

TEST_P(NameDifferential, TheSameRowsAsSQLite) {
    const char* fixed = std::getenv("QVN_NAME_SEED");
    const unsigned base = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    const int rounds = storagetest::SoakRounds(4, 300);
    for (int round = 0; round < rounds; ++round) {
        const unsigned seed = base + static_cast<unsigned>(round);
        std::mt19937 random(seed);
        FillTables(random);
        QueryGenerator generator(seed);
        for (int n = 0; n < 60; ++n) {
            const std::string sql = generator.Next();
            lite.ExpectSameRows([&] { return Query(sql); }, sql, false, "seed " + std::to_string(seed) + ": " + sql);
        }
        if (HasFailure()) break;
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, NameDifferential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
