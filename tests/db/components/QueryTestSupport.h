#pragma once
// Query component tests: a database file with the table T(ID, NAME, CODE),
// and a query whose processor runs two small statements of the test's own
// beside the engine's: "SELECT <table> [:param]" materialises the rows of a
// table (those whose CODE equals the parameter when one is given and not
// null) into a memory table that becomes the result cursor, and
// "DELETE <n>" / "DELETE FAIL" answers n rows affected or fails. Both note
// what the query handed them (parameters, silent mode), so the component's
// side of the statement life cycle can be watched while the engine's own
// SELECT is not the subject.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/components/QVNMainQuery.h"
#include "db/sql/QVNSQLCommand.h"
#include "db/sql/QVNSQLProcessor.h"
#include "platform/data/DataLink.h"

namespace querytest {

struct StatementLog {
    int runs = 0;
    std::vector<bool> silentModes;
    std::vector<std::string> selectedTables;
    int liveResults = 0;
};

inline StatementLog& Log() {
    static StatementLog log;
    return log;
}

inline int& ResultTableCounter() {
    static int counter = 0;
    return counter;
}

// Reads every token of the command, so nothing is left over.
class TestStatement : public TQVNSQLCommand {
public:
    TestStatement(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLCommand(lexer, query) { Parse(); }

    void Parse() override {
        GetCurrentToken();
        while (Token.TokenType != tktNone) {
            Tokens.push_back(Token);
            if (!GetNextToken()) break;
        }
    }

    std::vector<TToken> Tokens;
};

class TestExec : public TestStatement {
public:
    using TestStatement::TestStatement;

    void ExecSQL(TQVNSQLQueryContext* query, bool, bool, bool&, TQVNAO*, TQVNCursor*) override {
        ++Log().runs;
        Log().silentModes.push_back(query->GetSilentMode());
        for (const TToken& t : Tokens) {
            if (t.TokenType == tktInt) RowsAffected = std::stoi(SQLTextToAnsi(t.Text));
            if (t.TokenType == tktString && SQLTextToAnsi(t.Text) == "FAIL")
                throw EQVNException(20225, "Table is locked");
        }
    }
};

class TestSelect : public TestStatement {
public:
    using TestStatement::TestStatement;
    ~TestSelect() override {
        if (!FResult) return;
        try {
            FResult->Close();
            FResult->DeleteTable();
        } catch (...) {
        }
    }

    void ExecSQL(TQVNSQLQueryContext* query, bool, bool requestLive, bool& readOnly, TQVNAO*,
                 TQVNCursor*) override {
        ++Log().runs;
        Log().silentModes.push_back(query->GetSilentMode());
        std::string tableName;
        const TQVNVariant* filter = nullptr;
        for (const TToken& t : Tokens) {
            if (t.TokenType == tktString) tableName = SQLTextToAnsi(t.Text);
            if (t.TokenType == tktParameter) filter = t.ParamValue;
        }
        if (tableName == "FAIL") throw EQVNException(20225, "Table is locked");
        Log().selectedTables.push_back(tableName);

        TQVNTable source(nullptr);
        source.SetSessionName(query->GetSessionName());
        source.SetDatabaseName(query->GetDatabaseName());
        source.SetTableName(tableName);
        source.Open();

        FResult = std::make_unique<TQVNTable>(nullptr);
        FResult->SetInMemory(true);
        FResult->SetTableName("QUERY_RESULT_" + std::to_string(++ResultTableCounter()));
        FResult->GetFieldDefs().Add("ID", platform::ftInteger);
        FResult->GetFieldDefs().Add("NAME", platform::ftString, 20);
        FResult->GetFieldDefs().Add("CODE", platform::ftInteger);
        FResult->CreateTable();
        FResult->Open();
        for (source.First(); !source.Eof(); source.Next()) {
            platform::Field& code = source.FieldByName("CODE");
            if (filter != nullptr && !filter->IsNull() && (code.IsNull() || code.AsInteger() != filter->AsInteger()))
                continue;
            FResult->Append();
            FResult->FieldByName("ID").SetAsInteger(source.FieldByName("ID").AsInteger());
            FResult->FieldByName("NAME").SetAsString(source.FieldByName("NAME").AsString());
            if (!code.IsNull()) FResult->FieldByName("CODE").SetAsInteger(code.AsInteger());
            FResult->Post();
        }
        readOnly = !requestLive;
        if (requestLive) ++Log().liveResults;
    }

    TQVNCursor* GetResultCursor() override { return FResult ? FResult->Handle() : nullptr; }

private:
    std::unique_ptr<TQVNTable> FResult;
};

inline std::unique_ptr<TQVNSQLCommand> MakeTestSelect(TQVNLexer* lexer, TQVNSQLQueryContext* query) {
    return std::make_unique<TestSelect>(lexer, query);
}

inline std::unique_ptr<TQVNSQLCommand> MakeTestExec(TQVNLexer* lexer, TQVNSQLQueryContext* query) {
    return std::make_unique<TestExec>(lexer, query);
}

// A query whose processor knows the test statements.
class TestQuery : public TQVNQuery {
public:
    using TQVNQuery::TQVNQuery;
    int statementsMade = 0;

protected:
    void CreateStatementHandle(const std::u16string& sqlText) override {
        TQVNQuery::CreateStatementHandle(sqlText);
        ++statementsMade;
        StmtHandle()->SetStatementFactory(rwSELECT, rwNone, &MakeTestSelect);
        StmtHandle()->SetStatementFactory(rwDELETE, rwNone, &MakeTestExec);
    }
};

struct Row {
    int32_t id;
    const char* name;
    int32_t code;  // 0 stores NULL
};

// T(ID, NAME, CODE) with six rows in two codes and one without a code, and
// M(CODE) with the codes 1, 2 and a NULL, as a master.
class QueryFixture : public tabletest::TableFixture {
protected:
    void SetUp() override {
        tabletest::TableFixture::SetUp();
        Log() = StatementLog();
        TQVNTable& t = Table("T");
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("CODE", platform::ftInteger);
        t.GetIndexDefs().Add("ID", "ID", platform::ixPrimary | platform::ixUnique);
        t.CreateTable();
        t.Open();
        const Row rows[] = {{1, "one", 1}, {2, "two", 2}, {3, "three", 1},
                            {4, "four", 2}, {5, "five", 2}, {6, "six", 0}};
        for (const Row& r : rows) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(r.id);
            t.FieldByName("NAME").SetAsString(r.name);
            if (r.code != 0) t.FieldByName("CODE").SetAsInteger(r.code);
            t.Post();
        }
        t.Close();
        TQVNTable& m = Table("M");
        m.GetFieldDefs().Add("CODE", platform::ftInteger);
        m.CreateTable();
        m.Open();
        for (int code : {1, 2, 0}) {
            m.Append();
            if (code != 0) m.FieldByName("CODE").SetAsInteger(code);
            m.Post();
        }
        m.Close();
    }

    void TearDown() override {
        queries.clear();
        tabletest::TableFixture::TearDown();
    }

    TestQuery& Query(const std::string& sql) {
        queries.push_back(std::make_unique<TestQuery>(nullptr));
        TestQuery& q = *queries.back();
        q.SetDatabaseName("DB");
        q.SetSQLText(sql);
        return q;
    }

    std::vector<std::unique_ptr<TestQuery>> queries;
};

inline std::vector<int32_t> Ids(platform::DataSet& d) {
    std::vector<int32_t> out;
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("ID").AsInteger());
    return out;
}

}  // namespace querytest
