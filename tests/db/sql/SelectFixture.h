#pragma once
// SELECT statements run through the processor over real tables: a database
// file of its own (or the memory database), tables made through the table
// component, and readers of the result the processor hands back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/sql/QVNSQLProcessor.h"
#include "db/storage/StorageTestUtil.h"
#include "tests/db/sql/SQLQueryFixture.h"

namespace selecttest {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Values for columns of every integer width in turn (SHORTINT, SMALLINT,
// INTEGER, LARGEINT, WORD, CARDINAL): each width's extremes, repeats and zero.
inline std::vector<std::vector<std::string>> IntegerWidthPools() {
    return {{"-128", "127", "-1", "0", "5"},
            {"-32768", "32767", "-7", "0", "300"},
            {"-2147483648", "2147483647", "-3", "0", "3", "65536"},
            {"-9223372036854775807", "9223372036854775807", "-1", "0", "4294967296"},
            {"0", "65535", "32768", "2"},
            {"0", "4294967295", "2147483648", "9"}};
}

// The ids 1 to count in a shuffled order, so that rows whose order keys tie
// arrive out of id order.
inline std::vector<int> ShuffledIds(int count, std::mt19937& random) {
    std::vector<int> ids(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    return ids;
}

inline const std::string& Pick(const std::vector<std::string>& pool, std::mt19937& random) {
    return pool[random() % pool.size()];
}

// A sort test's first columns ID, S, L, I: a text or NULL, the same text
// behind a long shared prefix (so that sort keys reach their cut), and a
// small integer or NULL.
inline Row SortKeyColumns(int id, const std::vector<std::string>& texts, std::mt19937& random) {
    static const std::string prefix(200, 'p');
    Row row{std::to_string(id), random() % 9 == 0 ? "" : Pick(texts, random)};
    row.push_back(prefix + std::string(1, static_cast<char>('a' + random() % 3)) + Pick(texts, random));
    row.push_back(random() % 10 == 0 ? "" : std::to_string(static_cast<int>(random() % 7) - 3));
    return row;
}

// count rows with the ids from firstId, then one column per pool: a value
// drawn from it, or NULL ("") one time in eight.
inline Rows RandomRows(std::mt19937& random, const std::vector<std::vector<std::string>>& pools, int count,
                       int firstId) {
    Rows rows;
    for (int r = 0; r < count; ++r) {
        Row row{std::to_string(firstId + r)};
        for (const auto& pool : pools) row.push_back(random() % 8 == 0 ? "" : pool[random() % pool.size()]);
        rows.push_back(row);
    }
    return rows;
}

// The seed of a randomised test's first round: QVN_JOIN_SEED repeats a
// printed one.
inline unsigned FirstJoinSeed() {
    const char* fixed = std::getenv("QVN_JOIN_SEED");
    return fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
}

// One row of a result as texts; "<null>" for NULL.
inline Row RowOf(platform::DataSet& ds) {
    Row row;
    for (int i = 0; i < ds.FieldCount(); ++i) {
        platform::Field& f = ds.Fields(i);
        row.push_back(f.IsNull() ? "<null>" : f.AsString());
    }
    return row;
}

// What a reader sees of a result: the row shown as it opens, the count,
// its rows from the first on and from the last back (turned round), or the
// error when the statement failed.
struct Shown {
    Row AtOpen;
    int RecordCount = 0;
    Rows Forward;
    Rows Backward;
    std::string Error;
    bool operator==(const Shown&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    out << shown.Forward.size() << " rows, " << shown.RecordCount << " counted, at the open:";
    for (const std::string& value : shown.AtOpen) out << " " << value;
    if (!shown.Error.empty()) out << ", error " << shown.Error;
    return out;
}

inline Shown ShownBy(TQVNDataSet* ds) {
    Shown shown;
    if (!ds) return shown;
    if (!ds->Eof()) shown.AtOpen = RowOf(*ds);
    shown.RecordCount = ds->RecordCount();
    for (ds->First(); !ds->Eof(); ds->Next()) shown.Forward.push_back(RowOf(*ds));
    for (ds->Last(); !ds->Bof(); ds->Prior()) shown.Backward.push_back(RowOf(*ds));
    std::reverse(shown.Backward.begin(), shown.Backward.end());
    return shown;
}

struct Column {
    const char* Name;
    platform::TFieldType Type;
    int32_t Size;
};

// Param: the query's tables live in memory.
class SelectFixture : public ::testing::Test {
protected:
    void StartUp(bool memory) {
        QVNEngineStartUp();
        path = folder.File("select.qvn");
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
        inMemory = memory;
        context.DatabaseName = memory ? "MEMORY" : "DB";
        context.SessionName = DefaultSession()->SessionName();
        context.InMemory = memory;
        processor = std::make_unique<TQVNSQLProcessor>(&context);
    }
    void TearDown() override {
        processor.reset();
        for (auto& t : tables) {
            try {
                t->Close();
                if (t->Exists()) t->DeleteTable();
            } catch (...) {
            }
        }
        tables.clear();
        owner.reset();
        QVNEngineEnd();
    }

    // Drops the tables made so far, for the next case or round.
    void DropTables() {
        for (auto& t : tables) {
            t->Close();
            if (t->Exists()) t->DeleteTable();
        }
        tables.clear();
    }

    TQVNTable& NewTable(const std::string& name) {
        tables.push_back(std::make_unique<TQVNTable>(nullptr));
        TQVNTable& t = *tables.back();
        if (inMemory)
            t.SetInMemory(true);
        else
            t.SetDatabaseName("DB");
        t.SetTableName(name);
        return t;
    }

    // A table with the columns and rows given; "" is NULL.
    TQVNTable& MakeTable(const std::string& name, const std::vector<Column>& columns, const Rows& rows,
                         const std::vector<std::pair<std::string, std::string>>& indexes = {}) {
        TQVNTable& t = NewTable(name);
        for (const Column& c : columns) t.GetFieldDefs().Add(c.Name, c.Type, c.Size);
        for (const auto& [indexName, fields] : indexes) t.GetIndexDefs().Add(indexName, fields);
        t.CreateTable();
        AppendRows(t, rows);
        return t;
    }

    // Appends the rows to the table; "" is NULL.
    static void AppendRows(TQVNTable& t, const Rows& rows) {
        t.Open();
        for (const Row& row : rows) {
            t.Append();
            for (size_t i = 0; i < row.size(); ++i)
                if (!row[i].empty()) t.Fields(static_cast<int>(i)).SetAsString(row[i]);
            t.Post();
        }
        t.Close();
    }

    // Deletes every row whose ID is a multiple of three, so that rows added
    // afterwards fill the room left and record ids no longer follow IDs.
    static void DeleteEveryThirdID(TQVNTable& t) {
        t.Open();
        t.First();
        while (!t.Eof()) {
            if (t.FieldByName("ID").AsInteger() % 3 == 0)
                t.Delete();
            else
                t.Next();
        }
        t.Close();
    }

    // Runs sql and shows what a reader sees of the last command's result,
    // or the error it failed with.
    Shown ShowResult(const std::string& sql, bool requestLive = false) {
        try {
            processor->SetRequestLive(requestLive);
            processor->PrepareStatement(AnsiToSQLText(sql));
            processor->OpenQuery();
        } catch (const EQVNException& e) {
            Shown failed;
            failed.Error = std::to_string(e.NativeError) + " " + e.what();
            return failed;
        }
        if (processor->Queries.empty()) return {};
        return ShownBy(processor->Queries.back()->GetResultDataset());
    }

    // Runs sql and reads the last command's result; "<null>" for NULL.
    Rows Query(const std::string& sql, bool requestLive = false) {
        processor->SetRequestLive(requestLive);
        processor->PrepareStatement(AnsiToSQLText(sql));
        processor->OpenQuery();
        return Read();
    }

    Rows Read() {
        Rows rows;
        // A statement without a result is gone once it ran.
        if (processor->Queries.empty()) return rows;
        TQVNDataSet* ds = processor->Queries.back()->GetResultDataset();
        if (!ds) return rows;
        ds->First();
        while (!ds->Eof()) {
            Row row;
            for (int i = 0; i < ds->FieldCount(); ++i) {
                platform::Field& f = ds->Fields(i);
                row.push_back(f.IsNull() ? "<null>" : f.AsString());
            }
            rows.push_back(row);
            ds->Next();
        }
        return rows;
    }

    std::vector<std::string> ResultNames() {
        std::vector<std::string> names;
        TQVNDataSet* ds = processor->Queries.back()->GetResultDataset();
        for (int i = 0; i < ds->FieldCount(); ++i) names.push_back(ds->Fields(i).FieldName());
        return names;
    }

    sqltest::Failure Fails(const std::string& sql, bool requestLive = false) {
        try {
            Query(sql, requestLive);
        } catch (const EQVNException& e) {
            return sqltest::FailureOf(e);
        }
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }

    // A processor of its own ends the last statements: none may leave a
    // result table behind.
    void ExpectNoLeftovers(const std::string& after) {
        processor = std::make_unique<TQVNSQLProcessor>(&context);
        EXPECT_TRUE(LeftoverResultTables().empty()) << "after " << after;
    }

    // Result tables still present in the temporary database, in memory and
    // in the query's database.
    std::vector<std::string> LeftoverResultTables() {
        std::vector<std::string> left;
        for (const char* db : {"TEMP", "MEMORY", "DB"}) {
            std::vector<std::string> names;
            DefaultSession()->GetTableNames(db, names);
            for (const std::string& n : names)
                if (n.rfind("TEMPORARY_TABLE_", 0) == 0) left.push_back(std::string(db) + ":" + n);
        }
        return left;
    }

    storagetest::TempFolder folder;
    std::string path;
    bool inMemory = false;
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
    std::vector<std::unique_ptr<TQVNTable>> tables;
    sqltest::TestQueryContext context;
    std::unique_ptr<TQVNSQLProcessor> processor;
};

}  // namespace selecttest
