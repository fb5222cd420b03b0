#pragma once
// Definition statements run through the processor over a real database
// file, with a second process that reads the file back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLProcessor.h"
#include "db/storage/StorageTestUtil.h"
#include "tests/db/sql/SQLQueryFixture.h"

namespace ddltest {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvn-sql-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// What the worker process prints for its arguments.
inline std::string RunWorker(const std::string& arguments) {
    const std::string command = std::string(SQL_WORKER) + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<no worker>";
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The worker as a child process that stays: one line out per answer, and a
// line in to let it go.
class WorkerProcess : public storagetest::ChildProcess {
public:
    explicit WorkerProcess(std::vector<std::string> arguments) : ChildProcess(SQL_WORKER, std::move(arguments)) {}
    std::string Release() {
        if (!TrySend("")) return "<write failed>";
        return Receive();
    }
};

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A query's rows as "v1|v2;..." ("<null>" for NULL), or "error <code>" when
// it fails to open.
// The rows an open query shows from where it stands, as "v|v;..."
// ("<null>" for NULL).
inline std::string ShownRows(TQVNQuery& query) {
    std::string out;
    for (; !query.Eof(); query.Next()) {
        for (int i = 0; i < query.FieldCount(); ++i) {
            platform::Field& field = query.Fields(i);
            out += i == 0 ? "" : "|";
            out += field.IsNull() ? "<null>" : field.AsString();
        }
        out += ";";
    }
    return out;
}

inline std::string Outcome(TQVNQuery& query) {
    try {
        query.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    std::string out = ShownRows(query);
    query.Close();
    return out;
}

// The result tables the temporary database lists.
inline std::vector<std::string> ResultTables() {
    std::vector<std::string> names, result;
    DefaultSession()->GetTableNames("TEMP", names);
    for (const std::string& name : names)
        if (name.rfind("TEMPORARY_TABLE_", 0) == 0) result.push_back(name);
    return result;
}

// A query on "DB", prepared.
inline std::unique_ptr<TQVNQuery> PreparedQuery(const std::string& sql) {
    auto query = std::make_unique<TQVNQuery>(nullptr);
    query->SetDatabaseName("DB");
    query->SetSQLText(sql);
    query->Prepare();
    return query;
}

// The merge join tests' outer tables: u(k, name, w) with a unique k, NULL
// names and w, and v(k, w) with repeated and NULL keys and no index.
inline void InsertJoinOuterRows(const std::function<void(const std::string&)>& Exec) {
    std::string rows;
    for (int k = 0; k < 120; k += 2) {
        rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(k) + ", " +
                (k % 22 == 0 ? std::string("NULL") : "'name-" + std::to_string(k) + "'") + ", " +
                (k % 26 == 0 ? std::string("NULL") : std::to_string(k % 7)) + ")";
    }
    Exec("INSERT INTO u VALUES " + rows);
    Exec("INSERT INTO v VALUES (5, 2), (5, 2), (NULL, 2), (63, 3), (14, 2), (NULL, NULL), (88, 4), (5, 3), "
         "(200, 2), (-1, 2), (0, 2)");
}

inline void CreateDatabaseFile(const std::string& path, const std::string& password = std::string()) {
    TQVNLocalSession creator;
    creator.FDatabaseName = "MAKER";
    creator.FDatabaseFileName = path;
    creator.Password()->Password = password;
    creator.CreateDatabase();
}

// A second session of this process, "OTHER", with its database component
// "DB2" on the same file; Exec runs a statement there and gives its
// RowsAffected.
class OtherSession {
public:
    OtherSession(const std::string& path, bool multiUser, const std::string& password = std::string())
        : FSession(std::make_unique<TQVNSession>(nullptr)), FOwner(std::make_unique<platform::Component>(nullptr)) {
        FSession->SetSessionName("OTHER");
        auto* database = new TQVNDatabase(FOwner.get());
        database->SetSessionName("OTHER");
        database->SetDatabaseName("DB2");
        database->SetDatabaseFileName(path);
        database->SetPassword(password);
        database->SetMultiUser(multiUser);
    }
    int32_t Exec(const std::string& sql) {
        TQVNQuery change(nullptr);
        change.SetSessionName("OTHER");
        change.SetDatabaseName("DB2");
        change.SetSQLText(sql);
        change.ExecSQL();
        return change.RowsAffected();
    }

private:
    std::unique_ptr<TQVNSession> FSession;
    std::unique_ptr<platform::Component> FOwner;
};

// A component of this process opening the table for itself alone: "open
// <rows>", or "error <code>".
inline std::string OpenExclusively(const std::string& sessionName, const std::string& tableName) {
    TQVNTable table(nullptr);
    table.SetDatabaseName("DB");
    table.SetSessionName(sessionName);
    table.SetTableName(tableName);
    table.SetExclusive(true);
    try {
        table.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    return "open " + std::to_string(table.RecordCount());
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The component layer with the database component "DB" on a file of its
// own, shared with other processes, and a processor for its queries.
class DDLFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QVNEngineStartUp();
        path = folder.File("ddl.qvn");
        CreateDatabaseFile(path);
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
        database->SetMultiUser(true);
        context.DatabaseName = "DB";
        processor = std::make_unique<TQVNSQLProcessor>(&context);
    }
    void TearDown() override {
        processor.reset();
        owner.reset();
        QVNEngineEnd();
    }

    void Exec(const std::string& sql) {
        processor->PrepareStatement(AnsiToSQLText(sql));
        processor->ExecuteQuery();
    }
    sqltest::Failure Fail(const std::string& sql) {
        try {
            Exec(sql);
        } catch (const EQVNException& e) {
            return sqltest::FailureOf(e);
        } catch (const platform::Exception& e) {
            return {0, e.Message()};
        }
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }
    // The whole message, with the native codes of wrapped errors.
    std::string FullMessage(const std::string& sql) {
        try {
            Exec(sql);
        } catch (const platform::Exception& e) {
            return e.Message();
        }
        ADD_FAILURE() << "no error for " << sql;
        return {};
    }
    // The file's tables as another process reads them.
    std::string Dump() { return RunWorker("dump " + Quoted(path)); }
    std::string Rows(const std::string& table, const std::string& field) {
        return RunWorker("rows " + Quoted(path) + " " + table + " " + field);
    }

    // A table component on "DB" for filling and reading rows.
    std::unique_ptr<TQVNTable> Table(const std::string& name) {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetDatabaseName("DB");
        table->SetTableName(name);
        return table;
    }
    void AppendRows(const std::string& tableName, const std::string& field, const std::vector<std::string>& values) {
        std::unique_ptr<TQVNTable> table = Table(tableName);
        table->Open();
        for (const std::string& value : values) {
            table->Append();
            table->FieldByName(field).SetAsString(value);
            table->Post();
        }
        table->Close();
    }

    TempDir folder;
    std::string path;
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
    sqltest::TestQueryContext context;
    std::unique_ptr<TQVNSQLProcessor> processor;
};

// The database component "DB" on a file of its own, single-user or
// multi-user as the test's parameter says, with statements run through the
// query component as an application runs them.
class FileDatabaseTest : public ::testing::TestWithParam<bool> {
protected:
    void OpenDatabase(const std::string& fileName) {
        QVNEngineStartUp();
        path = folder.File(fileName);
        CreateDatabaseFile(path);
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
        database->SetMultiUser(GetParam());
    }
    void TearDown() override {
        owner.reset();
        QVNEngineEnd();
    }

    int32_t Exec(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(sql);
        query.ExecSQL();
        return query.RowsAffected();
    }

    TempDir folder;
    std::string path;
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
};

}  // namespace ddltest
