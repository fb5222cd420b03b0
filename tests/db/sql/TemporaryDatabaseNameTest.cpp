// A statement that names a table of another database file opens that file
// through a database component of its own, named after a fresh GUID. A name
// the session already holds is drawn again: the statement neither fails nor
// disturbs the component that holds the name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/sql/QVNSQLCommand.h"
#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

constexpr const char* kTakenGuid = "{00000000-0000-4000-8000-000000000000}";

// A GUID no component holds yet.
std::string FreshGuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "{00000000-0000-4000-8000-%012d}", n);
    return text;
}

class TemporaryDatabaseName : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        other = folder.File("other.qvn");
        CreateDatabaseFile(other);
        file = Quoted(other);
        Exec("CREATE TABLE " + file + ".o (n INTEGER)");
        Exec("INSERT INTO " + file + ".o VALUES (1), (2)");
        // Every prefix the statements use, taken with the first GUID drawn.
        for (const char* prefix : {"TEMP_DB", "ExternalDb"}) {
            auto holder = std::make_unique<TQVNDatabase>(nullptr);
            holder->SetDatabaseName(prefix + std::string(kTakenGuid));
            holder->SetDatabaseFileName(path);
            holders.push_back(std::move(holder));
        }
        // Each component draws the taken name first, then a fresh one.
        SetQVNUniqueNameSource([this](const std::string& prefix) {
            drawn.push_back(prefix);
            ++draws;
            return prefix + (draws % 2 == 1 ? std::string(kTakenGuid) : FreshGuid(draws));
        });
    }
    void TearDown() override {
        SetQVNUniqueNameSource({});
        holders.clear();
        DDLFixture::TearDown();
    }
    std::string other;
    std::string file;
    std::vector<std::unique_ptr<TQVNDatabase>> holders;
    std::vector<std::string> drawn;
    int draws = 0;

    // The statements' own components still in the session.
    static int FreeNamed() {
        int count = 0;
        for (int32_t i = 0; i < DefaultSession()->DatabaseCount(); ++i) {
            const std::string name = DefaultSession()->Databases(i)->DatabaseName();
            if (name.find("{00000000-0000-4000-8000-") != std::string::npos && name.find(kTakenGuid) == std::string::npos)
                ++count;
        }
        return count;
    }
};

TEST_F(TemporaryDatabaseName, ATakenNameIsDrawnAgain) {
    struct Case {
        std::string Sql;
        std::string Prefix;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM " + file + ".o", "TEMP_DB"},
        {"INSERT INTO " + file + ".o VALUES (3)", "TEMP_DB"},
        {"INSERT INTO " + file + ".o SELECT n + 10 FROM " + file + ".o", "TEMP_DB"},
        {"UPDATE " + file + ".o SET n = n * 2 WHERE n > 10", "TEMP_DB"},
        {"DELETE FROM " + file + ".o WHERE n = 1", "TEMP_DB"},
        {"CREATE TABLE " + file + ".x (a INTEGER)", "ExternalDb"},
        {"CREATE INDEX ix ON " + file + ".x (a)", "TEMP_DB"},
        {"ALTER TABLE " + file + ".x ADD (b INTEGER)", "ExternalDb"},
        {"DROP TABLE " + file + ".x", "ExternalDb"},
    };
    for (const Case& c : cases) {
        drawn.clear();
        Exec(c.Sql);
        // Two draws per database component the statement opens.
        ASSERT_FALSE(drawn.empty()) << c.Sql;
        EXPECT_EQ(drawn.size() % 2, 0u) << c.Sql;
        for (const std::string& prefix : drawn) EXPECT_EQ(prefix, c.Prefix) << c.Sql;
    }
    // A statement's components go with it, at the latest when the next
    // statement starts.
    Exec("CREATE TABLE z (a INTEGER)");
    EXPECT_EQ(FreeNamed(), 0);
    EXPECT_EQ(RunWorker("rows " + file + " o n"), "2,3,22,24,26\n");
    // The holders keep their names and still open their file.
    for (const std::unique_ptr<TQVNDatabase>& holder : holders) {
        EXPECT_NE(holder->DatabaseName().find(kTakenGuid), std::string::npos);
        holder->Open();
        EXPECT_TRUE(holder->Connected());
        holder->Close();
    }
}

}  // namespace
