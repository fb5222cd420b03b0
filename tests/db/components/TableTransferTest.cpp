// The table component's transfers: the record copy with its progress and
// log, importing from engine and other datasets, exporting, copying a table
// into this or another database or the memory database, and merging another
// dataset in by the six batch-move kinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "platform/data/DatabaseError.h"

using namespace tabletest;
using comptest::NativeErrorOf;

namespace {

// A wait window and dialogs writing what they are asked into one journal.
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
    bool AskPassword(const std::string&, std::string&) override { return false; }
    bool AskRepair() override { return false; }
    void ShowConvertNotice() override {}
    void ShowRepairLog(const std::string&) override {}
    void ProcessMessages() override { journal.push_back("messages"); }
    std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() override {
        journal.push_back("create");
        return std::make_unique<JournalWindow>(journal, aborted);
    }
};

class Transfers : public TableFixture {
protected:
    // ID Integer (required), NAME String(20), QTY Integer; primary index on
    // ID and a unique one on QTY; rows (i, "n<i>", i * 10) for i = 1..count.
    TQVNTable& MakeR(const std::string& name = "R", int count = 3, bool memory = false) {
        TQVNTable& t = Table(name, memory);
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("QTY", platform::ftInteger);
        t.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        t.GetIndexDefs().Add("BY_QTY", "QTY", platform::ixUnique);
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= count; ++i) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(i);
            t.FieldByName("NAME").SetAsString("n" + std::to_string(i));
            t.FieldByName("QTY").SetAsInteger(i * 10);
            t.Post();
        }
        t.Close();
        return t;
    }

    // A second database file, made empty (with a password when given).
    std::string OtherDatabase(const std::string& file, const std::string& password = "") {
        const std::string other = folder.File(file);
        TQVNLocalSession creator;
        creator.FDatabaseName = "OTHER";
        creator.FDatabaseFileName = other;
        creator.Password()->Password = password;
        creator.CreateDatabase();
        return other;
    }

    // A table of the file through a component of its own.
    TQVNTable& TableOn(const std::string& file, const std::string& password, const std::string& table) {
        auto* db = new TQVNDatabase(owner.get());
        db->SetDatabaseName("ON" + std::to_string(++onCount));
        db->SetDatabaseFileName(file);
        db->SetPassword(password);
        db->SetSilentMode(true);
        TQVNTable& t = Table(table);
        t.SetDatabaseName(db->DatabaseName());
        return t;
    }

    // "ID:NAME:QTY" of every record in the order of the primary index.
    static std::vector<std::string> Rows(TQVNTable& t) {
        const bool wasOpen = t.Active();
        if (!wasOpen) t.Open();
        std::vector<std::string> out;
        t.First();
        while (!t.Eof()) {
            std::string row;
            for (int i = 0; i < t.FieldCount(); ++i) {
                if (i) row += ":";
                platform::Field& f = t.Fields(i);
                row += f.IsNull() ? "<null>" : f.AsString();
            }
            out.push_back(row);
            t.Next();
        }
        if (!wasOpen) t.Close();
        return out;
    }

    int onCount = 0;
};

// ---- copy ----

struct CopyCase {
    const char* label;
    // "" this database, "MEMORY", or "file" for another file with a password.
    std::string destination;
    bool sourceOpen;
};

TEST_F(Transfers, CopyTableCopiesRecordsAndIndexesAndLeavesTheSourceAsItWas) {
    const CopyCase cases[] = {
        {"this database, closed", "", false},
        {"this database, open on a record", "", true},
        {"memory, closed", "MEMORY", false},
        {"memory, open", "MEMORY", true},
        {"other file with password, closed", "file", false},
        {"other file with password, open", "file", true},
    };
    TQVNTable& source = MakeR("R", 40);
    int n = 0;
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string newName = "COPY" + std::to_string(++n);
        std::string dest = c.destination;
        std::string file;
        if (dest == "file") {
            file = OtherDatabase("other" + std::to_string(n) + ".qvn", "pw" + std::to_string(n));
            dest = file;
        }
        if (c.sourceOpen) {
            source.Open();
            source.First();
            source.MoveBy(6);
        }
        std::string log;
        bool go = true;
        std::vector<int32_t> percents;
        source.OnCopyProgress = [&](platform::Component* sender, int32_t percent, bool&) {
            EXPECT_EQ(sender, &source);
            percents.push_back(percent);
        };
        EXPECT_TRUE(source.CopyTable(newName, log, go, dest, c.destination == "file" ? "pw" + std::to_string(n) : "",
                                     false, false, true, 10, 20));
        EXPECT_EQ(log, "");
        EXPECT_EQ(percents.front(), 10);
        // 40 records over 10 points: every fifth record, the last at 36 done.
        EXPECT_EQ(percents.back(), 19);
        EXPECT_EQ(source.Active(), c.sourceOpen);
        if (c.sourceOpen) {
            EXPECT_EQ(source.FieldByName("ID").AsInteger(), 7);
            source.Close();
        }
        TQVNTable& copy = c.destination == "file"   ? TableOn(file, "pw" + std::to_string(n), newName)
                          : c.destination == "MEMORY" ? Table(newName, true)
                                                      : Table(newName);
        EXPECT_EQ(Rows(copy), Rows(source));
        copy.Open();
        copy.GetIndexDefs().Update();
        EXPECT_GE(copy.GetIndexDefs().IndexOf("BY_QTY"), 0);
        copy.Close();
    }
}

}  // namespace
