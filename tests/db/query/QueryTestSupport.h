#pragma once
// Query component tests: a database file with the table T(ID, NAME, CODE)
// and the master M(CODE), queried through the engine's own statements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLProcessor.h"
#include "platform/data/DataLink.h"
#include "tests/db/components/TableTestSupport.h"

namespace querytest {

// A query that counts the statements it makes.
class TestQuery : public TQVNQuery {
public:
    using TQVNQuery::TQVNQuery;
    int statementsMade = 0;

protected:
    void CreateStatementHandle(std::u16string sqlText) override {
        TQVNQuery::CreateStatementHandle(std::move(sqlText));
        ++statementsMade;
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
