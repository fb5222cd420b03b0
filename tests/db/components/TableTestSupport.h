#pragma once
// Table component tests: a database component over a fresh database file (or
// the memory database), tables made through the component itself, and small
// readers of what a table shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/components/QVNMain.h"
#include "db/storage/StorageTestUtil.h"
#include "platform/data/DataLink.h"

namespace tabletest {

using platform::Variant;

inline Variant I(int32_t v) { return Variant::FromInteger(v); }
inline Variant S(const std::string& v) { return Variant::FromString(v); }

// Counts the dataset-change events a resync sends; scrolling is not counted.
class ChangeCounter : public platform::DataLink {
public:
    int changes = 0;

protected:
    void DataSetChanged() override { ++changes; }
    void DataSetScrolled(int) override {}
};

// A component layer with the database "DB" on a file of its own (or, with
// memory set, the names point at the memory database).
class TableFixture : public comptest::ComponentsTest {
protected:
    void StartDatabase() {
        comptest::ComponentsTest::SetUp();
        path = folder.File("tables.qvn");
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
    }
    void SetUp() override { StartDatabase(); }
    void TearDown() override {
        for (auto& t : tables) {
            try {
                t->Close();
            } catch (...) {
            }
        }
        tables.clear();
        owner.reset();
        comptest::ComponentsTest::TearDown();
    }

    // A closed table component on the database (or on the memory database).
    TQVNTable& Table(const std::string& name, bool memory = false) {
        tables.push_back(std::make_unique<TQVNTable>(nullptr));
        TQVNTable& t = *tables.back();
        if (memory)
            t.SetInMemory(true);
        else
            t.SetDatabaseName("DB");
        t.SetTableName(name);
        return t;
    }

    std::vector<std::string> TableNames() {
        database->Open();
        std::vector<std::string> names;
        database->Handle()->GetTablesList(names);
        return names;
    }

    storagetest::TempFolder folder;
    std::string path;
    std::unique_ptr<platform::Component> owner;
    TQVNDatabase* database = nullptr;
    std::vector<std::unique_ptr<TQVNTable>> tables;
};

// The integer field Name of every record, in the order the table shows them.
inline std::vector<int32_t> Column(TQVNTable& t, const std::string& name = "ID") {
    std::vector<int32_t> out;
    t.First();
    while (!t.Eof()) {
        out.push_back(t.FieldByName(name).AsInteger());
        t.Next();
    }
    return out;
}

inline std::vector<std::string> TextColumn(TQVNTable& t, const std::string& name) {
    std::vector<std::string> out;
    t.First();
    while (!t.Eof()) {
        platform::Field& f = t.FieldByName(name);
        out.push_back(f.IsNull() ? "<null>" : f.AsString());
        t.Next();
    }
    return out;
}

// A wait window and dialogs writing what they are asked into one journal;
// "messages" is journalled only when asked for.
class JournalWindow : public TQVNWaitWindow {
public:
    JournalWindow(std::vector<std::string>& journal, bool& aborted) : journal_(journal), aborted_(aborted) {}
    ~JournalWindow() override { journal_.push_back("free"); }
    void Show(const std::string& text) override { journal_.push_back("show " + text); }
    void SetProgress(int percent) override { journal_.push_back("progress " + std::to_string(percent)); }
    void ShowNow() override { journal_.push_back("now"); }
    bool Terminated() const override { return aborted_; }
    void Close() override { journal_.push_back("close"); }

private:
    std::vector<std::string>& journal_;
    bool& aborted_;
};

class JournalDialogs : public TQVNEngineDialogs {
public:
    std::vector<std::string> journal;
    bool aborted = false;
    bool journalMessages = false;
    bool AskPassword(const std::string&, std::string&) override { return false; }
    bool AskRepair() override { return false; }
    void ShowConvertNotice() override {}
    void ShowRepairLog(const std::string&) override {}
    void ProcessMessages() override {
        if (journalMessages) journal.push_back("messages");
    }
    std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() override {
        journal.push_back("create");
        return std::make_unique<JournalWindow>(journal, aborted);
    }
};

}  // namespace tabletest
