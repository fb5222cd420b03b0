// A query prepared once and run again and again with new parameters must
// answer each run as a query made afresh for that run would: the same rows
// or the same error, whatever changed in between (rows changed by another
// session or another process, the table emptied, its definition altered, the
// table dropped and made again, here or in another process), and an idle
// prepared query keeps no lock that stops another process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Quoted;
using ddltest::RunWorker;

// Rows as "v1|v2;..." or "error <code>".
std::string Outcome(TQVNQuery& query) {
    try {
        query.Open();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
    std::string out;
    for (; !query.Eof(); query.Next()) {
        for (int i = 0; i < query.FieldCount(); ++i) {
            platform::Field& field = query.Fields(i);
            out += i == 0 ? "" : "|";
            out += field.IsNull() ? "<null>" : field.AsString();
        }
        out += ";";
    }
    query.Close();
    return out;
}

struct Bounds {
    int32_t Low, High;
};

class PreparedQuery : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id), INDEX pn (n))");
        Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40), (5, 'e', 50)");
    }

    std::unique_ptr<TQVNQuery> Query(const std::string& sql) {
        auto query = std::make_unique<TQVNQuery>(nullptr);
        query->SetDatabaseName("DB");
        query->SetSQLText(sql);
        return query;
    }

    static void Bind(TQVNQuery& query, const Bounds& b) {
        for (int i = 0; i < query.ParamCount(); ++i) {
            platform::Param& param = query.Params().Items(i);
            param.SetAsInteger(param.Name() == "hi" ? b.High : b.Low);
        }
    }

    // Every prepared query against a fresh one, for each set of bounds.
    void ExpectSameAsFresh(const std::string& step) {
        for (size_t q = 0; q < prepared.size(); ++q) {
            for (const Bounds& b : bounds) {
                Bind(*prepared[q], b);
                std::unique_ptr<TQVNQuery> fresh = Query(kTexts[q]);
                Bind(*fresh, b);
                EXPECT_EQ(Outcome(*prepared[q]), Outcome(*fresh))
                    << step << ": " << kTexts[q] << " with " << b.Low << ", " << b.High;
            }
        }
    }

    void PrepareAll() {
        for (const char* text : kTexts) {
            prepared.push_back(Query(text));
            prepared.back()->Prepare();
        }
    }

    // Another process's statement on the same file.
    std::string OtherProcess(const std::string& sql) { return RunWorker("exec " + Quoted(path) + " \"" + sql + "\""); }

    static constexpr const char* kTexts[] = {
        "SELECT * FROM p WHERE id = :lo",
        "SELECT id, v FROM p WHERE n BETWEEN :lo AND :hi",
        "SELECT v, n FROM p WHERE id >= :lo AND id <= :hi ORDER BY v DESC",
        "SELECT COUNT(*), SUM(n) FROM p WHERE id BETWEEN :lo AND :hi",
    };
    const std::vector<Bounds> bounds = {{1, 3}, {2, 2}, {20, 40}, {4, 1}, {0, 60}, {3, 5}};
    std::vector<std::unique_ptr<TQVNQuery>> prepared;
};

TEST_F(PreparedQuery, EachRunAnswersAsAFreshQueryAcrossChangesOfRowsAndDefinitions) {
    PrepareAll();
    ExpectSameAsFresh("as made");

    // Another session of the same process changes rows.
    {
        auto session = std::make_unique<TQVNSession>(nullptr);
        session->SetSessionName("OTHER");
        platform::Component otherOwner(nullptr);
        auto* other = new TQVNDatabase(&otherOwner);
        other->SetSessionName("OTHER");
        other->SetDatabaseName("DB2");
        other->SetDatabaseFileName(path);
        other->SetMultiUser(true);
        TQVNQuery change(nullptr);
        change.SetSessionName("OTHER");
        change.SetDatabaseName("DB2");
        change.SetSQLText("UPDATE p SET n = n + 5, v = 'x' WHERE id <= 2");
        change.ExecSQL();
        ASSERT_EQ(change.RowsAffected(), 2);
    }
    ExpectSameAsFresh("rows changed by another session");

    ASSERT_EQ(OtherProcess("INSERT INTO p VALUES (6, 'f', 25)"), "done 1\n");
    ASSERT_EQ(OtherProcess("DELETE FROM p WHERE id = 3"), "done 1\n");
    ExpectSameAsFresh("rows changed by another process");

    Exec("DELETE FROM p");
    ExpectSameAsFresh("emptied");
    Exec("INSERT INTO p VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    ExpectSameAsFresh("filled again");

    Exec("ALTER TABLE p ADD (w INTEGER)");
    Exec("UPDATE p SET w = id * 100");
    ExpectSameAsFresh("a column added");
    Exec("ALTER TABLE p DROP v");
    ExpectSameAsFresh("a selected column dropped");

    Exec("DROP TABLE p");
    ExpectSameAsFresh("the table dropped");
    Exec("CREATE TABLE p (n VARCHAR(6), v INTEGER, id INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES ('20', 7, 1), ('30', 8, 2), ('9', 9, 4)");
    ExpectSameAsFresh("made again with other types");

    ASSERT_EQ(OtherProcess("DROP TABLE p"), "done 0\n");
    ASSERT_EQ(OtherProcess("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))"), "done 0\n");
    ASSERT_EQ(OtherProcess("INSERT INTO p VALUES (2, 'two', 20), (3, 'three', 35)"), "done 2\n");
    ExpectSameAsFresh("made again by another process");

    ASSERT_EQ(OtherProcess("ALTER TABLE p ADD (z INTEGER)"), "done 0\n");
    ExpectSameAsFresh("altered by another process");
}

// Once its result is closed, a prepared query holds nothing that keeps
// another process from the table, whether its last run succeeded or failed:
// that process can alter and drop it.
TEST_F(PreparedQuery, AnIdlePreparedQueryLetsAnotherProcessTakeTheTable) {
    PrepareAll();
    ExpectSameAsFresh("run once");
    // SUM of text fails after the table is open.
    Exec("DROP TABLE p");
    Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n VARCHAR(4), PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES (1, 'a', 'x'), (5, 'e', 'y')");
    ExpectSameAsFresh("failing runs");
    for (auto& query : prepared) EXPECT_TRUE(query->Prepared());
    EXPECT_EQ(OtherProcess("ALTER TABLE p ADD (z INTEGER)"), "done 0\n");
    EXPECT_EQ(OtherProcess("DROP TABLE p"), "done 0\n");
    ExpectSameAsFresh("dropped by another process");
}

}  // namespace
