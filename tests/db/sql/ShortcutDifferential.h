#pragma once
// What the differential tests of the engine's shortcuts share: a switch
// turned on or off for one run and put back whatever the test does, and
// the database "DB" over one copy of a seed file at a time, with "@" in a
// statement standing for the table and the table's reads, each index read
// checked against the same condition read without an index.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/db/sql/DDLTestFixture.h"

namespace sqltest {

class TSwitchSetting {
public:
    TSwitchSetting(bool& Switch, bool On) : FSwitch(Switch), FSaved(Switch) { FSwitch = On; }
    ~TSwitchSetting() { FSwitch = FSaved; }
    TSwitchSetting(const TSwitchSetting&) = delete;
    TSwitchSetting& operator=(const TSwitchSetting&) = delete;

private:
    bool& FSwitch;
    bool FSaved;
};

// Pairs of an index read and the same read without an index ("" where the
// read is a full scan already).
using TAgreeingReads = std::vector<std::pair<std::string, std::string>>;

class TShortcutRun {
protected:
    virtual ~TShortcutRun() = default;
    // The table "@" stands for, on disk or in memory.
    virtual std::string Table() const = 0;

    void Open(const std::string& file, bool multiUser, const std::string& password = std::string()) {
        owner = std::make_unique<platform::Component>(nullptr);
        auto* database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(file);
        database->SetMultiUser(multiUser);
        if (!password.empty()) database->SetPassword(password);
    }
    void Close() { owner.reset(); }
    std::string Named(const std::string& sql) const {
        const std::string table = Table();
        std::string text = sql;
        for (size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += table.size())
            text.replace(at, 1, table);
        return text;
    }
    // Runs a statement that must succeed; its count.
    int32_t Exec(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(Named(sql));
        query.ExecSQL();
        return query.RowsAffected();
    }
    // A statement's count, or the error's code and message it ends with.
    std::string CountOrError(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(Named(sql));
        try {
            query.ExecSQL();
        } catch (const EQVNException& e) {
            return "error " + std::to_string(e.NativeError) + " " + e.what();
        }
        return std::to_string(query.RowsAffected());
    }
    std::string Read(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetSQLText(Named(sql));
        return ddltest::Outcome(query);
    }
    // The rows of each read, a line each; After names what the reads follow.
    std::string ReadAll(const TAgreeingReads& reads, const std::string& after) {
        std::string out;
        for (const auto& [indexed, plain] : reads) {
            const std::string rows = Read(indexed);
            if (!plain.empty()) {
                EXPECT_EQ(rows, Read(plain)) << after << "; " << indexed;
            }
            out += rows + "\n";
        }
        return out;
    }

    ddltest::TempDir folder;
    std::string seed;
    std::unique_ptr<platform::Component> owner;
};

}  // namespace sqltest
