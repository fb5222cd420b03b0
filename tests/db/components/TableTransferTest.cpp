// The table component's transfers: the record copy with its progress and
// log, importing from engine and other datasets, exporting, copying a table
// into this or another database or the memory database, and merging another
// dataset in by the six batch-move kinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TableTestSupport.h"
#include "platform/RowDataSet.h"
#include "platform/data/DatabaseError.h"
#include "tests/db/query/QueryTestSupport.h"

using namespace tabletest;
using comptest::NativeErrorOf;

namespace {

// The journal of the transfers also records each "process messages".
class TransferDialogs : public tabletest::JournalDialogs {
public:
    // Without this flag the base class drops the call silently. The wait window test needs the
    // "messages" entries to tell whether messages are processed directly after the window is
    // shown.
    TransferDialogs() { journalMessages = true; }
};

// Installs the dialogs for one test.
struct DialogsScope {
    // The dialogs are one process-wide setting and are held here by plain pointer, so the dialogs
    // object must be declared before the scope. Locals are destroyed in reverse order, and the
    // setting is then cleared while the dialogs still exist.
    explicit DialogsScope(TQVNEngineDialogs* d) { SetQVNEngineDialogs(d); }
    // Runs on an early return by a failed ASSERT as well, so a later test does not find dialogs of
    // a finished one.
    ~DialogsScope() { SetQVNEngineDialogs(nullptr); }
};

// A dataset over rows whose listed records (0-based) cannot be reached:
// moving onto them or positioning on them fails. It can also report a
// record count of its own.
class DamagedRows : public datatest::RowDataSet {
public:
    using RowDataSet::RowDataSet;
    // Positions counted from 0, while record numbers count from 1: {2} makes record #3 unreadable.
    std::set<int> broken;
    // Any value from 0 up replaces the real count; -1 gives the true one. Zero has to be a usable
    // value, because a source that claims to be empty is one of the cases tested.
    int reportedCount = -1;
    int RecordCount() override { return reportedCount >= 0 ? reportedCount : RowDataSet::RecordCount(); }
    void SetRecNo(int value) override {
        // The number given is 1-based, so SetRecNo(3) looks for 2 in the set. The error comes
        // before the base class is called, so a refused jump leaves the position of the rows as it
        // was.
        if (broken.count(value - 1)) platform::DatabaseError("record unreadable", this);
        RowDataSet::SetRecNo(value);
    }

protected:
    platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool check) override {
        // Reading onward fails when the row after the present one is listed, and again the base
        // class is not reached, so the position does not advance. A caller that merely repeats the
        // read meets the same error; it has to step over the record by number. The other read
        // modes are passed on unchecked.
        if (mode == platform::gmNext && broken.count(Position() + 1))
            platform::DatabaseError("record unreadable", this);
        return RowDataSet::GetRecord(buffer, mode, check);
    }
};

// The tables handed out by the helpers belong to the fixture's list and the databases to its owner
// component, so tests keep plain references and free nothing. The list stores pointers, so a
// reference stays good when more tables are added. TearDown closes and drops the tables before the
// owner destroys the databases they use.
class Transfers : public TableFixture {
protected:
    // ID Integer (required), NAME String(20), QTY Integer; primary index on
    // ID and a unique one on QTY; rows (i, "n<i>", i * 10) for i = 1..count.
    TQVNTable& MakeR(const std::string& name = "R", int count = 3, bool memory = false) {
        TQVNTable& t = Table(name, memory);
        // Definitions have to be complete before CreateTable, which builds the table from them.
        // The rows below meet both unique indexes, since i and i * 10 are different for each i.
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("QTY", platform::ftInteger);
        t.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        t.GetIndexDefs().Add("BY_QTY", "QTY", platform::ixUnique);
        t.CreateTable();
        t.Open();
        // A count of 0 skips the loop and leaves an empty table, which one test fills with rows of
        // its own.
        for (int i = 1; i <= count; ++i) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(i);
            t.FieldByName("NAME").SetAsString("n" + std::to_string(i));
            t.FieldByName("QTY").SetAsInteger(i * 10);
            t.Post();
        }
        // The table is handed back closed, so each test decides for itself whether a transfer
        // meets an open or a closed source.
        t.Close();
        return t;
    }

    // A second database file, made empty (with a password when given).
    std::string OtherDatabase(const std::string& file, const std::string& password = "") {
        const std::string other = folder.File(file);
        // A bare session creates the file and goes out of scope here. Nothing of it is kept, so
        // the caller reaches the file by the returned path through a component or as a copy's
        // destination.
        TQVNLocalSession creator;
        creator.FDatabaseName = "OTHER";
        creator.FDatabaseFileName = other;
        creator.Password()->Password = password;
        creator.CreateDatabase();
        return other;
    }

    // A table of the file through a component of its own.
    TQVNTable& TableOn(const std::string& file, const std::string& password, const std::string& table) {
        // The fixture's owner component takes this database and destroys it in TearDown, hence the
        // plain new without a matching delete.
        auto* db = new TQVNDatabase(owner.get());
        // The counter gives ON1, ON2 and so on, so two calls, even for the same file, get separate
        // database names and a table cannot end up on the wrong one.
        db->SetDatabaseName("ON" + std::to_string(++onCount));
        db->SetDatabaseFileName(file);
        db->SetPassword(password);
        db->SetSilentMode(true);
        TQVNTable& t = Table(table);
        // Table() has already pointed the component at "DB"; this line moves it to the new
        // database and must come before the first use of the table.
        t.SetDatabaseName(db->DatabaseName());
        return t;
    }

    // "ID:NAME:QTY" of every record in the order of the primary index.
    static std::vector<std::string> Rows(TQVNTable& t) {
        // A table that was closed is opened for the reading and closed again. One that was open
        // stays open but is left at its end, so a test that checks the source's record must do so
        // before calling this. The records come in the order of the index chosen at the time,
        // which the test of the copy into a new file uses to compare orders.
        const bool wasOpen = t.Active();
        if (!wasOpen) t.Open();
        std::vector<std::string> out;
        t.First();
        while (!t.Eof()) {
            std::string row;
            for (int i = 0; i < t.FieldCount(); ++i) {
                // The separator goes in front of each field but the first: the record 1, "n1", 10
                // becomes "1:n1:10". A null is written out as "<null>", so it does not look like
                // an empty string.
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
    // When set, the source stands on its seventh record as the copy begins and must stand there
    // again afterwards.
    bool sourceOpen;
};

// Each case copies the same 40 records to another kind of destination, then reads the copy through
// a separate component, so what is compared is what was stored and not what the copying component
// remembers.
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
        // Every case has its own table name, and each file case its own file and password: the
        // fifth case makes COPY5 in other5.qvn under "pw5". No case can meet a table left by an
        // earlier one, which matters because overwriting is off.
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
            // Six steps from the first record lead to ID 7.
            source.MoveBy(6);
        }
        std::string log;
        bool go = true;
        std::vector<int32_t> percents;
        source.OnCopyProgress = [&](platform::Component* sender, int32_t percent, bool&) {
            EXPECT_EQ(sender, &source);
            percents.push_back(percent);
        };
        // The three flags are, in order, ignoring errors, overwriting and copying indexes. The
        // last two numbers are the part of the progress scale the copy may use, here 10 to 20.
        EXPECT_TRUE(source.CopyTable(newName, log, go, dest, c.destination == "file" ? "pw" + std::to_string(n) : "",
                                     false, false, true, 10, 20));
        EXPECT_EQ(log, "");
        // The step is 40 / 10 + 1 = 5, so reports follow records 1, 6, 11 and so on up to 36. The
        // first is 10 + 10 * 1/40 = 10.25, rounded to 10; the last is 10 + 10 * 36/40 = 19. The
        // top of the range is therefore not reached here.
        EXPECT_EQ(percents.front(), 10);
        // 40 records over 10 points: every fifth record, the last at 36 done.
        EXPECT_EQ(percents.back(), 19);
        EXPECT_EQ(source.Active(), c.sourceOpen);
        if (c.sourceOpen) {
            EXPECT_EQ(source.FieldByName("ID").AsInteger(), 7);
            // The position has been checked, and Rows below would move an open source to its end.
            source.Close();
        }
        TQVNTable& copy = c.destination == "file"   ? TableOn(file, "pw" + std::to_string(n), newName)
                          : c.destination == "MEMORY" ? Table(newName, true)
                                                      : Table(newName);
        EXPECT_EQ(Rows(copy), Rows(source));
        copy.Open();
        // Rereads the index definitions from the table, so that BY_QTY is found in the copy
        // itself.
        copy.GetIndexDefs().Update();
        EXPECT_GE(copy.GetIndexDefs().IndexOf("BY_QTY"), 0);
        copy.Close();
    }
}

}  // namespace

namespace {

// ---- the record copy ----

struct ProgressCase {
    int records;
    int32_t minProgress, maxProgress;
    size_t calls;
    // The percentages expected at the first and last call. With the number of calls they pin down
    // the step, the scaling into the range and the rounding.
    int32_t first, last;
};

// After the first record, then every min(S, 30) records, S being the count
// over the range plus one and at least one (a reversed range included).
TEST_F(Transfers, TheRecordCopyReportsProgressAfterTheFirstRecordThenByItsStep) {
    // For 29 records over 10 to 20 the step is 29 / 10 + 1 = 3: ten reports, after records 1, 4
    // and on to 28, the last being 10 + 10 * 28/29 = 19.66, rounded to 20. A range of no width, 50
    // to 50, and a reversed one, 60 to 40, come down to a step of one, and the reversed one counts
    // downward. For 1000 records over 10 to 20 the quotient gives 101, which the limit cuts to 30,
    // hence 34 reports.
    const ProgressCase cases[] = {
        {1, 0, 100, 1, 100, 100},     {1, 0, 99, 1, 99, 99},        {1, 10, 20, 1, 20, 20},
        {1, 50, 50, 1, 50, 50},       {1, 60, 40, 1, 40, 40},       {29, 0, 100, 29, 3, 100},
        {29, 0, 99, 29, 3, 99},       {29, 10, 20, 10, 10, 20},     {29, 50, 50, 29, 50, 50},
        {29, 60, 40, 29, 59, 40},     {30, 0, 100, 30, 3, 100},     {30, 0, 99, 30, 3, 99},
        {30, 10, 20, 8, 10, 20},      {30, 50, 50, 30, 50, 50},     {30, 60, 40, 30, 59, 40},
        {31, 0, 100, 31, 3, 100},     {31, 0, 99, 31, 3, 99},       {31, 10, 20, 8, 10, 19},
        {31, 50, 50, 31, 50, 50},     {31, 60, 40, 31, 59, 40},     {1000, 0, 100, 91, 0, 99},
        {1000, 0, 99, 91, 0, 98},     {1000, 10, 20, 34, 10, 20},   {1000, 50, 50, 1000, 50, 50},
        {1000, 60, 40, 1000, 60, 40},
    };
    // One source for each record count, made on first need in the memory database and used again
    // for the other ranges. Building the table of 1000 records for every range would only cost
    // time.
    std::map<int, TQVNTable*> sources;
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.minProgress) + "-" +
                     std::to_string(c.maxProgress));
        if (!sources.count(c.records)) sources[c.records] = &MakeR("R" + std::to_string(c.records), c.records, true);
        TQVNTable& source = *sources[c.records];
        source.Open();
        // The target has ID alone. The source's NAME and QTY find no counterpart and are left out
        // without a log line, as the empty log below shows.
        datatest::RowDataSet target({{"ID", platform::ftInteger}});
        target.Open();
        std::string log;
        bool go = true;
        std::vector<int32_t> percents;
        EXPECT_TRUE(CopyDataSetRecords(&source, source, target, log, go, false, false,
                                       [&](platform::Component* sender, int32_t percent, bool&) {
                                           EXPECT_EQ(sender, &source);
                                           percents.push_back(percent);
                                       },
                                       c.minProgress, c.maxProgress));
        EXPECT_EQ(log, "");
        EXPECT_EQ(target.rows.size(), static_cast<size_t>(c.records));
        // Stops the test on a wrong number of calls, because the lines below read the first, the
        // last and the fifth entry.
        ASSERT_EQ(percents.size(), c.calls);
        EXPECT_EQ(percents.front(), c.first);
        EXPECT_EQ(percents.back(), c.last);
        if (c.records == 1000 && c.maxProgress == 100) {
            // After record 45 the exact share is 4.5: halves go to the even side.
            EXPECT_EQ(percents[4], 4);
        }
        // Closed so that the next range opens the source anew and starts from its first record.
        source.Close();
    }
}

TEST_F(Transfers, ASourceThatCountsNoRecordsAtAProgressPointReportsTheEndOfTheRange) {
    DamagedRows source({{"ID", platform::ftInteger}});
    for (int i = 1; i <= 3; ++i) source.AddRow({std::to_string(i)});
    source.Open();
    // A share of zero records cannot be worked out, so each report gives the end of the range, 80.
    // The copy itself goes by reaching the end of the source and not by the count: all three rows
    // arrive, each with its report.
    source.reportedCount = 0;
    datatest::RowDataSet target({{"ID", platform::ftInteger}});
    target.Open();
    std::string log;
    bool go = true;
    std::vector<int32_t> percents;
    EXPECT_TRUE(CopyDataSetRecords(nullptr, source, target, log, go, false, false,
                                   [&](platform::Component*, int32_t percent, bool&) { percents.push_back(percent); },
                                   5, 80));
    EXPECT_EQ(percents, (std::vector<int32_t>{80, 80, 80}));
    EXPECT_EQ(target.rows.size(), 3u);
}

TEST_F(Transfers, UnderIgnoreErrorsARefusedRecordIsLoggedCancelledAndTheCopyGoesOn) {
    TQVNTable& source = MakeR("R", 3);
    TQVNTable& target = Table("T");
    target.GetFieldDefs().Add("ID", platform::ftInteger);
    target.GetFieldDefs().Add("QTY", platform::ftInteger);
    target.GetIndexDefs().Add("BY_QTY", "QTY", platform::ixUnique);
    target.CreateTable();
    target.Open();
    // This record already holds QTY 20, the value of the source's second record, so BY_QTY refuses
    // exactly that one.
    target.AppendRecord({I(99), I(20)});
    // The refusal the copy will meet, word for word.
    std::string refusal;
    // A trial post of the same duplicate captures the engine's own text, so the expected log does
    // not repeat wording that belongs to the engine. The Cancel afterwards puts the target back
    // into browsing, ready for the copy.
    target.Append();
    target.FieldByName("QTY").SetAsInteger(20);
    try {
        target.Post();
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    target.Cancel();
    ASSERT_FALSE(refusal.empty());

    source.Open();
    std::string log = "before|";
    bool go = true;
    // Ignoring errors keeps the copy going, but a refused record still makes the answer false.
    EXPECT_FALSE(CopyDataSetRecords(&source, source, target, log, go, true, false, nullptr, 0, 100));
    // The message is appended to what the log already held, and the record number counts from 1 in
    // the source.
    EXPECT_EQ(log, "before|Error copying table \"R\". Record #2 was not imported due to error: " + refusal +
                       "\r\n\r\n");
    target.SetIndexName("BY_QTY");
    EXPECT_EQ(Column(target, "QTY"), (std::vector<int32_t>{10, 20, 30}));
    // Read in the order of QTY: record 1 has 10, the old record 99 keeps 20, and record 3 has 30.
    // The refused record 2 has neither replaced the old one nor been stored half filled.
    EXPECT_EQ(Column(target, "ID"), (std::vector<int32_t>{1, 99, 3}));
    // A target still in insert state would show that the refused record was not cancelled.
    EXPECT_EQ(target.State(), platform::dsBrowse);
}

TEST_F(Transfers, AProgressHandlerThatSaysStopEndsTheCopyAfterOneRecord) {
    TQVNTable& source = MakeR("R", 50);
    source.Open();
    datatest::RowDataSet target({{"ID", platform::ftInteger}});
    target.Open();
    std::string log;
    bool go = true;
    int calls = 0;
    EXPECT_FALSE(CopyDataSetRecords(&source, source, target, log, go, false, false,
                                    [&](platform::Component*, int32_t, bool& Continue) {
                                        ++calls;
                                        Continue = false;
                                    },
                                    0, 100));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(go);
    EXPECT_EQ(log, "Terminated by User.\r\n");
    // The report comes after a record is stored, so the first record remains in the target
    // although the copy was stopped and answers false.
    EXPECT_EQ(target.rows.size(), 1u);
}

struct DamageCase {
    const char* label;
    // Positions from 0, whereas the copied IDs and the numbers in the log count from 1. Broken {1,
    // 2} therefore leaves out IDs 2 and 3 and logs records #2 and #3.
    std::set<int> broken;
    std::vector<int32_t> copied;
    std::string log;
};

// The tail case is the delicate one: with the last records broken there is no good record left to
// land on, so the search for the next one has to end at the record count instead of going on
// forever.
TEST_F(Transfers, RecordsThatCannotBeReachedAreSkippedAndLoggedAndTheCopyEnds) {
    const DamageCase cases[] = {
        {"one in the middle", {2}, {1, 2, 4, 5}, "Record #3 corrupted and skipped.\r\n"},
        {"two in a row", {1, 2}, {1, 4, 5}, "Record #2 corrupted and skipped.\r\nRecord #3 corrupted and skipped.\r\n"},
        {"the tail", {3, 4}, {1, 2, 3}, "Record #4 corrupted and skipped.\r\nRecord #5 corrupted and skipped.\r\n"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.label);
        DamagedRows source({{"ID", platform::ftInteger}});
        for (int i = 1; i <= 5; ++i) source.AddRow({std::to_string(i)});
        source.Open();
        // The damage is set once the source is open, so that opening itself meets none and only
        // the copy has to deal with it.
        source.broken = c.broken;
        datatest::RowDataSet target({{"ID", platform::ftInteger}});
        target.Open();
        std::string log;
        bool go = true;
        // Skipped records do not make the copy fail.
        EXPECT_TRUE(CopyDataSetRecords(nullptr, source, target, log, go, false, false, nullptr, 0, 100));
        EXPECT_EQ(log, c.log);
        std::vector<int32_t> copied;
        target.First();
        while (!target.Eof()) {
            copied.push_back(target.FieldByName("ID").AsInteger());
            target.Next();
        }
        // The rows dataset puts an inserted row before the current one.
        std::sort(copied.begin(), copied.end());
        EXPECT_EQ(copied, c.copied);
    }
}

// A table component whose field definitions hold one that gets no field
// object (a type the framework does not know).
class TableWithUnknownDef : public TQVNTable {
public:
    TableWithUnknownDef() : TQVNTable(nullptr) {}

protected:
    void InternalInitFieldDefs() override {
        // The base class first fills in the definitions of the real table. The odd one is then
        // added at the end, which leaves four definitions against three field objects.
        TQVNTable::InternalInitFieldDefs();
        GetFieldDefs().Add("ODD", platform::ftUnknown);
    }
};

TEST_F(Transfers, ASourceFieldWithoutAFieldObjectIsNamedInTheLogOrRefusedWith10499) {
    MakeR("R", 2);
    TableWithUnknownDef source;
    source.SetDatabaseName("DB");
    source.SetTableName("R");
    source.Open();
    // Both counts are preconditions: were ODD missing from the definitions, or did it get a field
    // object, the rest would test nothing.
    ASSERT_EQ(source.GetFieldDefs().Count(), 4);
    ASSERT_EQ(source.FieldCount(), 3);
    TQVNTable& target = Table("T");
    target.GetFieldDefs().Add("ID", platform::ftInteger);
    target.CreateTable();
    target.Open();
    std::string log;
    bool go = true;
    // The unsupported field is logged once for each record copied, so two records give the same
    // line twice. The remaining fields are still copied, and the answer is false.
    EXPECT_FALSE(CopyDataSetRecords(&source, source, target, log, go, true, false, nullptr, 0, 100));
    const std::string odd = "Error copying table \"R\". Type of field 'ODD' is not supported\r\n";
    EXPECT_EQ(log, odd + odd);
    EXPECT_EQ(Column(target), (std::vector<int32_t>{1, 2}));

    std::string message;
    log.clear();
    // With errors not ignored the same text is raised as an exception. The message keeps the line
    // end of the log text in front of the error number.
    EXPECT_EQ(NativeErrorOf([&] { CopyDataSetRecords(&source, source, target, log, go, false, false, nullptr, 0, 100); },
                            &message),
              10499);
    EXPECT_EQ(message, odd + " - Native error: 10499");

    // A source that is no table component is named "unknown".
    datatest::RowDataSet rows({{"ID", platform::ftInteger}, {"ODD", platform::ftUnknown}});
    rows.AddRow({"7"});
    rows.Open();
    log.clear();
    EXPECT_FALSE(CopyDataSetRecords(nullptr, rows, target, log, go, true, false, nullptr, 0, 100));
    EXPECT_EQ(log, "Error copying table \"unknown\". Type of field 'ODD' is not supported\r\n");

    // CopyTable wants a field object for every definition, whatever IgnoreErrors says.
    for (bool ignore : {false, true}) {
        bool on = true;
        // The refusal comes as an exception in both rounds, unlike the record copy above, which
        // only logs when errors are ignored. It also comes before the new table is made: R2 must
        // not exist, and the source stays open.
        EXPECT_EQ(NativeErrorOf([&] { source.CopyTable("R2", log, on, "", "", ignore, false, true, 0, 100); },
                                &message),
                  20297);
        EXPECT_EQ(message, "Cannot copy table \"R\". Field object for field \"ODD\" is not created. - Native error: 20297");
        EXPECT_TRUE(source.Active());
    }
    EXPECT_FALSE(Table("R2").Exists());
    // This component is a local and not in the fixture's list, so TearDown does not close it.
    source.Close();
}

}  // namespace

namespace {

// ---- copy: existing tables, refusals ----

struct ExistingCase {
    const char* label;
    std::string destination;  // "" this database, "MEMORY", "file"
    // Overwriting wins when both flags are set: the old table is replaced and nothing is logged.
    // Without it, ignoring errors turns the exception into a log line and the answer false.
    bool overwrite, ignore;
    int32_t code;             // 0: no exception
    // Also tells what the old table must hold afterwards: the source's three fields and five
    // records when true, its own single field and record when false.
    bool result;
    std::string log;          // with <db> for the destination's name
};

TEST_F(Transfers, CopyTableOntoAnExistingTableReplacesItLogsOrRefuses) {
    const ExistingCase cases[] = {
        {"file, overwrite", "file", true, false, 0, true, ""},
        {"file, overwrite, ignore", "file", true, true, 0, true, ""},
        {"file, ignore", "file", false, true, 0, false, "Table '<db>.R' already exists"},
        {"file", "file", false, false, 30448, false, ""},
        {"this database", "", false, false, 30448, false, ""},
        {"this database, ignore", "", false, true, 0, false, "Table '<db>.R' already exists"},
        {"memory, overwrite", "MEMORY", true, false, 0, true, ""},
        {"memory, ignore", "MEMORY", false, true, 0, false, "Table 'MEMORY.R' already exists"},
        {"memory", "MEMORY", false, false, 10515, false, ""},
    };
    TQVNTable& source = MakeR("R", 5);
    const std::string other = OtherDatabase("other.qvn");
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dest = c.destination == "file" ? other : c.destination;
        const std::string dbText = c.destination == "file" ? other : c.destination == "MEMORY" ? "MEMORY" : path;
        // An older table of that name with one record.
        TQVNTable& old = c.destination == "file"     ? TableOn(other, "", "OLD")
                         : c.destination == "MEMORY" ? Table("OLD", true)
                                                     : Table("OLD");
        // The fixture's list keeps every component, but the table in the database is one and the
        // same, so a leftover is removed before it is made afresh.
        if (old.Exists()) old.DeleteTable();
        old.GetFieldDefs().Add("X", platform::ftInteger);
        old.CreateTable();
        old.Open();
        old.AppendRecord({I(1)});
        old.Close();

        std::string log, message;
        bool go = true, result = false;
        // Gives 0 when nothing is thrown. When the copy throws, the assignment in the lambda does
        // not happen and the result keeps its false.
        const int32_t code = NativeErrorOf(
            [&] { result = source.CopyTable("OLD", log, go, dest, "", c.ignore, c.overwrite, true, 0, 100); },
            &message);
        EXPECT_EQ(code, c.code);
        // The text is compared up to the first " - ", which cuts off the native error number; the
        // number has already been checked on its own.
        if (code) { EXPECT_EQ(message.substr(0, message.find(" - ")), "Table '" + dbText + ".R' already exists"); }
        EXPECT_EQ(result, c.result);
        std::string expected = c.log;
        if (expected.find("<db>") != std::string::npos) expected.replace(expected.find("<db>"), 4, dbText);
        EXPECT_EQ(log, expected);
        old.Open();
        // The layouts differ on purpose: one field in the old table and three in the source. A
        // replaced table is thus known by its fields as well as by its records.
        EXPECT_EQ(old.FieldCount(), c.result ? 3 : 1);
        EXPECT_EQ(Rows(old).size(), c.result ? 5u : 1u);
        old.Close();
        old.DeleteTable();
    }
    EXPECT_EQ(Rows(source).size(), 5u);
}

TEST_F(Transfers, CopyTableReportsATableItCannotCreate) {
    TQVNTable& source = MakeR("R", 2);
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignore" : "raise");
        std::string log, message;
        bool go = true, result = false;
        // A name the engine refuses for a table.
        const int32_t code = NativeErrorOf(
            [&] { result = source.CopyTable("", log, go, "MEMORY", "", ignore, false, true, 0, 100); }, &message);
        EXPECT_FALSE(result);
        if (ignore) {
            EXPECT_EQ(code, 0);
            // A search from the back limited to position 0 succeeds only at the start, so this
            // compares the beginning of the text and leaves the engine's reason open.
            EXPECT_EQ(log.rfind("Create table 'MEMORY.R' error: '", 0), 0u) << log;
        } else {
            EXPECT_EQ(code, 30450);
            EXPECT_EQ(message.rfind("Create table 'MEMORY.R' error: '", 0), 0u) << message;
        }
    }
}

struct SelfCase {
    const char* label;
    bool memorySource;
    std::string destination;  // "" own, "MEMORY", "path", "link", "relative"
    // One case gives "r" for the source's "R": table names are matched without regard to case, so
    // this is still the same table.
    std::string newName;
    bool ignore;
};

// A copy onto its own source would delete the table it reads: refused
// before anything is created or deleted, the source intact.
TEST_F(Transfers, CopyTableRefusesToCopyATableOntoItself) {
    const SelfCase cases[] = {
        {"own database", false, "", "R", false},
        {"own database, other case, ignore", false, "", "r", true},
        {"own file by its path", false, "path", "R", false},
        {"own file through a symbolic link, ignore", false, "link", "R", true},
        {"own file by a relative path", false, "relative", "R", false},
        {"memory table into memory", true, "MEMORY", "R", false},
        {"memory table into its own database, ignore", true, "", "R", true},
    };
    const std::string link = folder.File("link.qvn");
    // The link gives the database file a second path, so a plain comparison of the path texts
    // would not find out that both are one file.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    char cwd[4096];
    // The working directory belongs to the whole process, so it is remembered here and restored
    // after each copy, before the results are checked.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const SelfCase& c : cases) {
        SCOPED_TRACE(c.label);
        TQVNTable& source = MakeR("R", 4, c.memorySource);
        std::string dest = c.destination;
        if (dest == "path") dest = path;
        if (dest == "link") dest = link;
        if (dest == "relative") {
            ASSERT_EQ(chdir(folder.File("").c_str()), 0);
            dest = "./tables.qvn";
        }
        std::string log, message;
        bool go = true, result = false;
        const int32_t code = NativeErrorOf(
            [&] { result = source.CopyTable(c.newName, log, go, dest, "", c.ignore, true, true, 0, 100); },
            &message);
        ASSERT_EQ(chdir(cwd), 0);
        // The message names the file as the source's own database knows it, also where the
        // destination was given as a link or a relative path. A memory source is named MEMORY even
        // when the destination is left empty.
        const std::string text =
            "Cannot copy table '" + std::string(c.memorySource ? "MEMORY" : path) + ".R' into it self";
        EXPECT_FALSE(result);
        if (c.ignore) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(log, text);
        } else {
            EXPECT_EQ(code, 30447);
            EXPECT_EQ(message, text + " - Native error: 30447");
            EXPECT_EQ(log, "");
        }
        EXPECT_FALSE(source.Active());
        EXPECT_EQ(Rows(source).size(), 4u);
        // Each case makes its own R, which needs the name to be free again in the file or in
        // memory.
        source.DeleteTable();
    }
}

TEST_F(Transfers, CopyTableIntoItsOwnFileUnderAnotherNameWorks) {
    TQVNTable& source = MakeR("R", 4);
    std::string log;
    bool go = true;
    // An empty destination means the source's own database, and only the new name keeps the copy
    // apart from its source. The last flag, copying indexes, is off.
    EXPECT_TRUE(source.CopyTable("R_COPY", log, go, "", "", false, false, false, 0, 100));
    EXPECT_EQ(Rows(Table("R_COPY")), Rows(source));
    // Without CopyIndexes the copy has no index.
    TQVNTable& copy = Table("R_COPY");
    copy.Open();
    // The definitions are read from the table first, so a count of 0 speaks for the stored copy
    // and not for a list that was never filled.
    copy.GetIndexDefs().Update();
    EXPECT_EQ(copy.GetIndexDefs().Count(), 0);
    copy.Close();
    // Named by its path, the same file takes a copy under another name too.
    log.clear();
    EXPECT_TRUE(source.CopyTable("R_PATH", log, go, path, "", false, false, true, 0, 100));
    EXPECT_EQ(log, "");
    EXPECT_EQ(Rows(Table("R_PATH")), Rows(source));
}

TEST_F(Transfers, ADestinationFileThatCannotBeOpenedEndsTheCopyWithALogLineUnderIgnoreErrors) {
    TQVNTable& source = MakeR("R", 2);
    const std::string missing = folder.File("missing.qvn");
    std::string log;
    bool go = true;
    // Raised errors leave the log untouched; the same failure with errors ignored is written to
    // the log and answered with false.
    EXPECT_ANY_THROW(source.CopyTable("R", log, go, missing, "", false, false, true, 0, 100));
    EXPECT_EQ(log, "");
    EXPECT_FALSE(source.CopyTable("R", log, go, missing, "", true, false, true, 0, 100));
    EXPECT_EQ(log.rfind("Cannot open database '" + missing + "' due to error: ", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    // A wrong password is such a failure too.
    const std::string locked = OtherDatabase("locked.qvn", "right");
    log.clear();
    EXPECT_FALSE(source.CopyTable("R", log, go, locked, "wrong", true, false, true, 0, 100));
    EXPECT_EQ(log.rfind("Cannot open database '" + locked + "' due to error: ", 0), 0u) << log;
    EXPECT_FALSE(source.Active());
}

}  // namespace

namespace {

// ---- import ----

TEST_F(Transfers, ImportFromAnEngineTableKeepsAdvancedDefinitionsButNoTemporaryIndex) {
    TQVNTable& source = Table("S");
    // The limits, the default and the memo's compression and block size exist only in the advanced
    // definitions. Each gets a value that can be recognised in the imported table, so an import
    // going by the plain definitions would be noticed.
    TQVNAdvFieldDef* id = source.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    id->MinValue().SetAsInteger(1);
    id->MaxValue().SetAsInteger(1000);
    source.AdvFieldDefs().Add("NAME", aftString, 20, false);
    source.AdvFieldDefs().Add("QTY", aftInteger, 0, false)->DefaultValue().SetAsInteger(5);
    source.AdvFieldDefs().Add("NOTE", aftMemo, 0, false, caZLIB, 5)->BLOBBlockSize = 2048;
    source.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
    source.CreateTable();
    source.Open();
    for (int i = 1; i <= 12; ++i) source.AppendRecord({I(i), S("n" + std::to_string(i)), I(i * 2), S("memo")});
    TQVNStringList names{"NAME"}, orders{"ASC"}, cases{"CASE"};
    bool created = false;
    // This index on NAME is made for use while the table is open. Created must come back true, or
    // an existing index was found and there would be nothing for the import to leave out.
    const std::string temporary = source.FindOrCreateIndex(names, orders, cases, created);
    ASSERT_TRUE(created);
    // Marks the index list as stale, so that the update below reads it again and the temporary
    // index appears in it. The assertion then proves that the import had it before its eyes and
    // still did not carry it over.
    source.GetIndexDefs().SetUpdated(false);
    source.AdvIndexDefs().Update();
    ASSERT_NE(source.AdvIndexDefs().Find(temporary), nullptr);
    source.First();
    // Four steps from the first record: ID 5, where the source must stand again after the import.
    source.MoveBy(4);

    TQVNTable& target = Table("T");
    std::string log;
    std::vector<std::string> journal;
    target.BeforeImport = [&](platform::Component* sender) { journal.push_back(sender == &target ? "before" : "?"); };
    target.AfterImport = [&](platform::Component* sender) { journal.push_back(sender == &target ? "after" : "?"); };
    target.OnImportProgress = [&](platform::Component* sender, int32_t percent, bool&) {
        // Progress is sent in the name of the source, while the events before and after carry the
        // target. A report from another sender is not journalled, so the 100 expected below would
        // be missing.
        if (sender == &source) journal.push_back(std::to_string(percent));
    };
    EXPECT_TRUE(target.ImportTable(source, log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(journal.front(), "before");
    EXPECT_EQ(journal.back(), "after");
    EXPECT_EQ(journal[journal.size() - 2], "100");
    EXPECT_FALSE(target.Active());
    // Checked before Rows, which runs an open source to its end.
    EXPECT_EQ(source.FieldByName("ID").AsInteger(), 5);

    EXPECT_EQ(Rows(target), Rows(source));
    target.Open();
    const TQVNAdvFieldDefs& defs = target.AdvFieldDefs();
    ASSERT_EQ(defs.Count(), 4);
    EXPECT_TRUE(defs.Find("ID")->Required);
    EXPECT_EQ(defs.Find("ID")->MinValue().AsInteger(), 1);
    EXPECT_EQ(defs.Find("ID")->MaxValue().AsInteger(), 1000);
    EXPECT_EQ(defs.Find("QTY")->DefaultValue().AsInteger(), 5);
    EXPECT_EQ(defs.Find("NOTE")->BLOBCompressionAlgorithm, caZLIB);
    EXPECT_EQ(defs.Find("NOTE")->BLOBCompressionMode, 5);
    EXPECT_EQ(defs.Find("NOTE")->BLOBBlockSize, 2048);
    target.AdvIndexDefs().Update();
    EXPECT_NE(target.AdvIndexDefs().Find("PK"), nullptr);
    EXPECT_EQ(target.AdvIndexDefs().Find(temporary), nullptr);
    // PK alone: the permanent index keeps its name and the temporary one has not come along under
    // another.
    EXPECT_EQ(target.AdvIndexDefs().Count(), 1);
    target.Close();
}

TEST_F(Transfers, ImportFromAnotherDatasetTakesItsFieldsAndTheGivenIndexes) {
    datatest::RowDataSet rows({{"ID", platform::ftInteger}, {"NAME", platform::ftString, 10}});
    // The names run against the IDs, from 1:r5 to 5:r1, so the order of the rows tells which index
    // is in use. The last row's empty text reads back as null from the imported table.
    for (int i = 1; i <= 5; ++i) rows.AddRow({std::to_string(i), "r" + std::to_string(6 - i)});
    rows.AddRow({"6", ""});
    rows.Open();
    platform::IndexDefs indexes;
    // A primary index without a name gets the name idxPrimaryKey in the new table, as checked
    // below.
    indexes.Add("", "ID", platform::ixPrimary | platform::ixUnique);
    indexes.Add("NOFIELDS", "", 0);
    platform::IndexDef& byName = indexes.Add("BY_NAME", "NAME", platform::ixDescending);
    byName.DescFields = "NAME";

    TQVNTable& target = Table("T");
    std::string log = "earlier\r\n";
    // The skipped index makes the answer false although all six records arrived, and its message
    // is added behind what the log held before.
    EXPECT_FALSE(target.ImportTable(rows, log, &indexes));
    // Every record arrived; only the index without fields is missing.
    EXPECT_EQ(log, "earlier\r\nCannot import index 'NOFIELDS'. Index type is not supported, index skipped");
    target.Open();
    target.GetIndexDefs().Update();
    ASSERT_GE(target.GetIndexDefs().IndexOf("idxPrimaryKey"), 0);
    EXPECT_TRUE(target.GetIndexDefs().Find("idxPrimaryKey").Options & platform::ixPrimary);
    EXPECT_EQ(target.GetIndexDefs().IndexOf("NOFIELDS"), -1);
    target.SetIndexName("BY_NAME");
    // Descending by name gives r5 down to r1, with the null at the end. Read in the order of the
    // primary key, the same rows are 1 to 6.
    EXPECT_EQ(TextColumn(target, "NAME"), (std::vector<std::string>{"r5", "r4", "r3", "r2", "r1", "<null>"}));
    target.SetIndexName("idxPrimaryKey");
    EXPECT_EQ(Column(target), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    target.Close();

    // Without index definitions and without a log.
    TQVNTable& plain = Table("P");
    EXPECT_TRUE(plain.ImportTable(rows));
    EXPECT_EQ(Rows(plain).size(), 6u);
}

TEST_F(Transfers, ImportIntoATableThatCannotBeCreatedOnlyLogs) {
    TQVNTable& source = MakeR("R", 3);
    source.Open();
    // A field name the engine refuses.
    source.AdvFieldDefs().GetDef(1)->Name = "";
    TQVNTable& target = Table("T");
    std::string log;
    EXPECT_FALSE(target.ImportTable(source, log));
    EXPECT_EQ(log.rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_FALSE(target.Active());
    // Nothing may be left behind by the failed creation, neither an open component nor an empty
    // table.
    EXPECT_FALSE(target.Exists());
}

// ---- export ----

struct ExportCase {
    const char* label;
    bool engineDestination;
    bool tableOpen;
    // "" creates the destination; "throw" fails; "none" leaves it uncreated.
    std::string create;
    bool result;
    // Only the beginning is compared, since the reason for a failed opening is the engine's own
    // text. For the successful cases it is empty and matches anything, so these check the whole
    // log separately.
    std::string logStart;
};

TEST_F(Transfers, ExportWritesTheTableIntoAnotherDatasetAndLeavesTheTableAsItWas) {
    const ExportCase cases[] = {
        {"engine, closed", true, false, "", true, ""},
        {"engine, open", true, true, "", true, ""},
        {"rows, closed", false, false, "", true, ""},
        {"rows, open", false, true, "", true, ""},
        {"create fails, closed", true, false, "throw", false,
         "Error exporting table. Cannot create table due to error: no room\r\n"},
        {"create fails, open", false, true, "throw", false,
         "Error exporting table. Cannot create table due to error: no room\r\n"},
        {"destination not there, closed", true, false, "none", false,
         "Error exporting table. Cannot open destination table due to error: "},
        {"destination not there, open", true, true, "none", false,
         "Error exporting table. Cannot open destination table due to error: "},
    };
    TQVNTable& source = MakeR("R", 7);
    int n = 0;
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.tableOpen) {
            source.Open();
            source.First();
            // Three steps from the first record: ID 4.
            source.MoveBy(3);
        }
        std::unique_ptr<platform::DataSet> destination;
        // A table made here belongs to the fixture and a rows dataset to the pointer above. Just
        // one of the two is set in each case.
        TQVNTable* engine = nullptr;
        if (c.engineDestination) {
            engine = &Table("E" + std::to_string(++n));
        } else {
            destination = std::make_unique<datatest::RowDataSet>(std::vector<datatest::Column>{
                {"ID", platform::ftInteger}, {"NAME", platform::ftString, 20}, {"QTY", platform::ftInteger}});
        }
        // Both kinds are brought to their common base class, because the two branches of the
        // conditional must have one type.
        platform::DataSet& dest = engine ? static_cast<platform::DataSet&>(*engine) : *destination;
        std::string log;
        const bool result = source.ExportTable(
            dest,
            [&] {
                if (c.create == "throw") throw std::runtime_error("no room");
                // The engine table was given no fields by the test, so the export must have filled
                // in its definitions before it calls this function. A rows dataset has its columns
                // already and needs no creating.
                if (c.create.empty() && engine) engine->CreateTable();
            },
            log);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.substr(0, c.logStart.size()), c.logStart);
        // The table is as it was: closed, or open on the same record.
        EXPECT_EQ(source.Active(), c.tableOpen);
        if (c.tableOpen) { EXPECT_EQ(source.FieldByName("ID").AsInteger(), 4); }
        if (!c.result) {
            EXPECT_NE(log, "");
        } else {
            EXPECT_EQ(log, "");
            // A successful export leaves the destination open, unlike an import, which leaves its
            // target closed.
            EXPECT_TRUE(dest.Active());
            EXPECT_EQ(dest.RecordCount(), 7);
            if (engine) { EXPECT_EQ(Rows(*engine), Rows(source)); }
        }
        source.Close();
        dest.Close();
    }
}

}  // namespace

namespace {

// ---- batch move ----

class BatchMoves : public Transfers {
protected:
    // ID (primary when keyed), NAME; the rows given as "id:name".
    TQVNTable& Keyed(const std::string& name, const std::vector<std::string>& rows, bool primary = true) {
        TQVNTable& t = Table(name);
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 10);
        if (primary) t.GetIndexDefs().Add("PK_" + name, "ID", platform::ixPrimary | platform::ixUnique);
        t.CreateTable();
        t.Open();
        for (const std::string& r : rows)
            t.AppendRecord({I(std::stoi(r.substr(0, r.find(':')))), S(r.substr(r.find(':') + 1))});
        t.Close();
        return t;
    }
    static std::vector<std::string> Sorted(std::vector<std::string> rows) {
        // A batch move adds records at places these tests do not fix, so results are compared
        // sorted. The comparison is by text, which agrees with the number order only because the
        // IDs here have one digit.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

struct MoveCase {
    TQVNBatchMoveType type;
    std::vector<std::string> result;
};

// The destination holds 1:a 2:b 3:c; the source 2:B (changed), 3:c (equal)
// and 4:D (new); 1 is missing from the source.
TEST_F(BatchMoves, EachKindMergesEqualNewAndMissingKeysItsOwnWay) {
    // Append leaves the existing 2:b alone and adds 4; append with update also changes 2 to B.
    // Update changes 2 but does not add 4. Delete removes the keys found in the source, 2 and 3,
    // leaving 1. Copy and synchronise both end with the contents of the source, so on this data
    // only the progress reports tell them apart.
    const MoveCase cases[] = {
        {bmtAppend, {"1:a", "2:b", "3:c", "4:D"}},
        {bmtAppendUpdate, {"1:a", "2:B", "3:c", "4:D"}},
        {bmtCopy, {"2:B", "3:c", "4:D"}},
        {bmtDelete, {"1:a"}},
        {bmtUpdate, {"1:a", "2:B", "3:c"}},
        {bmtSynchronize, {"2:B", "3:c", "4:D"}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.type);
        TQVNTable& source = Keyed("S" + std::to_string(c.type), {"2:B", "3:c", "4:D"});
        TQVNTable& dest = Keyed("D" + std::to_string(c.type), {"1:a", "2:b", "3:c"});
        source.Open();
        source.First();
        // The source stands on its second record, ID 3, and must be found there afterwards.
        source.Next();
        dest.Open();
        dest.Last();
        const platform::TBookmark destMark = dest.GetBookmark();
        std::vector<std::string> journal;
        std::vector<int32_t> percents;
        // The events belong to the destination but name the source as their sender; a "?" in the
        // journal would show another one.
        dest.BeforeBatchMove = [&](platform::Component* sender) { journal.push_back(sender == &source ? "b" : "?"); };
        dest.AfterBatchMove = [&](platform::Component* sender) { journal.push_back(sender == &source ? "a" : "?"); };
        dest.OnBatchMoveProgress = [&](platform::Component* sender, int32_t percent, bool&) {
            if (sender == &source) percents.push_back(percent);
        };
        // No index is named, so the primary one serves for finding equal keys.
        dest.BatchMove(source, c.type, "");
        EXPECT_EQ(Sorted(Rows(dest)), c.result);
        EXPECT_EQ(journal, (std::vector<std::string>{"b", "a"}));
        // Three source records of three; a synchronisation counts the
        // table's records too, and counts again (now four) for its second pass.
        if (c.type == bmtSynchronize) {
            // The first pass counts three source and three table records: 1/6, 2/6 and 3/6 give
            // 17, 33 and 50. By then 4:D has been added, so the total is 3 + 4 = 7, and the second
            // pass goes on with 4/7, 5/7, 6/7 and 7/7: 57, 71, 86 and 100.
            EXPECT_EQ(percents, (std::vector<int32_t>{17, 33, 50, 57, 71, 86, 100}));
        } else {
            EXPECT_EQ(percents, (std::vector<int32_t>{33, 67, 100}));
        }
        // Both stay open on their records.
        EXPECT_TRUE(source.Active());
        EXPECT_EQ(source.FieldByName("ID").AsInteger(), 3);
        EXPECT_TRUE(dest.Active());
        // The marked record, 3:c, may be gone after the move; the delete case removes it. Only a
        // bookmark that is still valid is used, and it must lead to the same record both times.
        if (dest.BookmarkValid(destMark)) {
            dest.GotoBookmark(destMark);
            const int32_t here = dest.FieldByName("ID").AsInteger();
            dest.GotoBookmark(destMark);
            EXPECT_EQ(dest.FieldByName("ID").AsInteger(), here);
        }
        // The index used for the match must not stay selected, or the user's table would suddenly
        // show another order.
        EXPECT_EQ(dest.IndexName(), "");
        source.Close();
        dest.Close();
    }
}

TEST_F(BatchMoves, WithoutAPrimaryIndexAnIndexIsMadeForTheMatchAndDroppedAgain) {
    TQVNTable& source = Keyed("S", {"2:B", "4:D"}, false);
    TQVNTable& dest = Keyed("D", {"1:a", "2:B"}, false);
    source.Open();
    dest.Open();
    dest.BatchMove(source, bmtAppend, "");
    // Record 2 appears once, so it was recognised as present although neither table came with an
    // index to find it by.
    EXPECT_EQ(Sorted(Rows(dest)), (std::vector<std::string>{"1:a", "2:B", "4:D"}));
    // Forces the list to be read again from the table; without this an old empty list could hide
    // an index that was left behind.
    dest.GetIndexDefs().SetUpdated(false);
    dest.GetIndexDefs().Update();
    EXPECT_EQ(dest.GetIndexDefs().Count(), 0);
}

TEST_F(BatchMoves, IntoAMissingTableTheTableIsMadeFromTheSource) {
    TQVNTable& source = Keyed("S", {"2:B", "4:D"});
    source.Open();
    TQVNTable& dest = Table("NEW");
    // The component names a table that does not exist and has no field definitions, so both
    // structure and records come from the source. The new table stays open afterwards.
    dest.BatchMove(source, bmtAppendUpdate, "");
    EXPECT_TRUE(dest.Active());
    EXPECT_EQ(Sorted(Rows(dest)), (std::vector<std::string>{"2:B", "4:D"}));
}

TEST_F(BatchMoves, AnInsertTheTableRefusesIsSkippedAndAFailedUpdatePassesOn) {
    TQVNTable& source = Keyed("S", {"1:b", "2:b", "5:new"});
    TQVNTable& dest = Table("D");
    dest.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
    dest.GetFieldDefs().Add("NAME", platform::ftString, 10);
    dest.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
    dest.GetIndexDefs().Add("BY_NAME", "NAME", platform::ixUnique);
    dest.CreateTable();
    dest.Open();
    // Two records set the traps: 1:a is present under its key, and 3:new holds the name that the
    // source's record 5 wants.
    dest.AppendRecord({I(1), S("a")});
    dest.AppendRecord({I(3), S("new")});
    source.Open();
    // 5:new collides with 3:new and is left out; 2:b goes in.
    dest.BatchMove(source, bmtAppend, "PK");
    EXPECT_EQ(Sorted(Rows(dest)), (std::vector<std::string>{"1:a", "2:b", "3:new"}));
    EXPECT_EQ(dest.State(), platform::dsBrowse);
    // Updating 1 to "b" collides with 2:b: the error passes on.
    EXPECT_ANY_THROW(dest.BatchMove(source, bmtUpdate, "PK"));
    // Even when the error passes on, the half-made edit has to be cancelled first: the table is
    // back to browsing and record 1 still reads "a".
    EXPECT_EQ(dest.State(), platform::dsBrowse);
    EXPECT_EQ(Sorted(Rows(dest)), (std::vector<std::string>{"1:a", "2:b", "3:new"}));
}

// ---- the wait window ----

struct WindowCase {
    const char* label;
    std::function<void(TQVNTable& source, TQVNTable& other)> run;
    std::string text;
    // Whether waiting messages are processed as the very next thing after the window is shown.
    // Only the copy does so; the others write something else to the journal first.
    bool messagesFirst;
};

}  // namespace

TEST_F(Transfers, WithoutEventsEachTransferShowsTheWaitWindowUnlessTheDatabaseIsSilent) {
    const WindowCase cases[] = {
        {"copy",
         [](TQVNTable& source, TQVNTable&) {
             std::string log;
             bool go = true;
             // Overwriting is on because the table C is still in the memory database when the
             // silent round copies again.
             source.CopyTable("C", log, go, "MEMORY", "", false, true, true, 0, 100);
         },
         "Copy Table...", true},
        {"import",
         [](TQVNTable& source, TQVNTable& other) {
             source.Open();
             std::string log;
             other.ImportTable(source, log);
             source.Close();
         },
         "Import Table...", false},
        {"export",
         [](TQVNTable& source, TQVNTable& other) {
             std::string log;
             // The table O has been deleted beforehand, and the export creates it through this
             // function.
             source.ExportTable(other, [&] { other.CreateTable(); }, log);
             other.Close();
         },
         "Export Table...", false},
        {"batch move",
         [](TQVNTable& source, TQVNTable& other) {
             // Here the source is handed over closed and O does not exist, so the batch move has
             // to open the one and make the other. Both are closed afterwards, so that the next
             // round can delete O.
             other.BatchMove(source, bmtCopy, "");
             other.Close();
             source.Close();
         },
         "Batch Moving...", false},
    };
    TransferDialogs dialogs;
    // Declared after the dialogs, so the setting is cleared before they are destroyed.
    DialogsScope scope(&dialogs);
    TQVNTable& source = MakeR("R", 3);
    for (bool silent : {false, true}) {
        database->SetSilentMode(silent);
        for (const WindowCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (silent ? ", silent" : ""));
            TQVNTable& other = Table("O");
            if (other.Exists()) other.DeleteTable();
            // Emptied after the old table has been deleted, so the journal holds just what the
            // transfer itself caused.
            dialogs.journal.clear();
            c.run(source, other);
            if (silent) {
                // Silence covers the processing of messages too, not only the window.
                EXPECT_TRUE(dialogs.journal.empty());
                continue;
            }
            ASSERT_GE(dialogs.journal.size(), 4u);
            EXPECT_EQ(dialogs.journal[0], "create");
            // The progress is set to 0 before the window is shown, so it cannot appear with a
            // stale value.
            EXPECT_EQ(dialogs.journal[1], "progress 0");
            EXPECT_EQ(dialogs.journal[2], "show " + c.text);
            EXPECT_EQ(dialogs.journal[3] == "messages", c.messagesFirst);
            EXPECT_NE(std::find(dialogs.journal.begin(), dialogs.journal.end(), "progress 100"),
                      dialogs.journal.end());
            // The window is destroyed as the last step of the transfer, after any other journalled
            // action.
            EXPECT_EQ(dialogs.journal.back(), "free");
        }
    }
}

namespace {

TEST_F(Transfers, CopyTableAnswersTrueOnceTheCopyRanEvenWhenItWasStopped) {
    TQVNTable& source = MakeR("R", 100);
    std::vector<std::string> journal;
    source.BeforeCopy = [&](platform::Component* sender) { journal.push_back(sender == &source ? "before" : "?"); };
    source.AfterCopy = [&](platform::Component* sender) { journal.push_back(sender == &source ? "after" : "?"); };
    source.OnCopyProgress = [&](platform::Component*, int32_t, bool& go) {
        journal.push_back("progress");
        // Stops the copy at the first report, after one record. The journal below therefore holds
        // a single "progress", and the event after the copy is still sent.
        go = false;
    };
    std::string log;
    bool go = true;
    // The record copy answers false when stopped, but CopyTable answers true here. A caller must
    // look at the go-on flag or the log to learn that the copy is not complete.
    EXPECT_TRUE(source.CopyTable("C", log, go, "MEMORY", "", false, false, true, 0, 100));
    EXPECT_FALSE(go);
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_EQ(journal, (std::vector<std::string>{"before", "progress", "after"}));
    EXPECT_EQ(Rows(Table("C", true)).size(), 1u);
}

TEST_F(Transfers, AnImportThatFailsMidwayStillNotifiesAndLeavesTheTableClosed) {
    TQVNTable& source = MakeR("R", 100);
    source.Open();
    TQVNTable& target = Table("T");
    bool after = false;
    target.AfterImport = [&](platform::Component*) { after = true; };
    target.OnImportProgress = [&](platform::Component*, int32_t percent, bool&) {
        // Throws once the import is past a fifth, so some records are already in the new table and
        // the rest are not.
        if (percent > 20) throw std::runtime_error("handler failed");
    };
    std::string log;
    // A handler's exception passes through the import unchanged, but the closing work comes first:
    // the event after the import is sent and the target is closed.
    EXPECT_THROW(target.ImportTable(source, log), std::runtime_error);
    EXPECT_TRUE(after);
    EXPECT_FALSE(target.Active());
    // The table data lock was let go: another thread can write the table.
    std::thread writer([&] {
        TQVNTable other(nullptr);
        other.SetDatabaseName("DB");
        other.SetTableName("T");
        other.Open();
        // The ID 1000 lies beyond the source's 1 to 100, and a QTY of 1 is no multiple of ten, so
        // the record cannot clash with an imported one.
        other.AppendRecord({I(1000), S("late"), I(1)});
        other.Close();
    });
    // Joined before the table is read, so the late record is in and the thread no longer uses the
    // table. More than one record then means that rows imported before the failure were kept.
    writer.join();
    EXPECT_GT(Rows(target).size(), 1u);
}

}  // namespace

namespace {

class QueryBatchMoves : public querytest::QueryFixture {};

// A source that is no table is searched by Locate in the second pass of a
// synchronisation.
TEST_F(QueryBatchMoves, AQuerySourceSynchronisesTheTable) {
    // These are the records the query delivers. A synchronisation must turn the table into exactly
    // this list, so 1:a and 2:b take the names of the source and 7 disappears.
    const std::vector<std::string> all = {"1:one:1", "2:two:2", "3:three:1", "4:four:2", "5:five:2", "6:six:<null>"};
    const struct {
        TQVNBatchMoveType type;
        std::vector<std::string> result;
    } cases[] = {
        {bmtSynchronize, all},
        {bmtAppendUpdate, {"1:one:1", "2:two:2", "3:three:1", "4:four:2", "5:five:2", "6:six:<null>", "7:x:<null>"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TQVNTable& dest = Table("D" + std::to_string(++n));
        dest.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        dest.GetFieldDefs().Add("NAME", platform::ftString, 20);
        dest.GetFieldDefs().Add("CODE", platform::ftInteger);
        dest.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        dest.CreateTable();
        dest.Open();
        dest.AppendRecord({I(1), S("a"), I(1)});
        dest.AppendRecord({I(2), S("b"), I(2)});
        dest.AppendRecord({I(7), S("x"), Variant()});
        querytest::TestQuery& source = Query("SELECT * FROM T");
        source.Open();
        dest.BatchMove(source, c.type, "");
        std::vector<std::string> rows;
        // The rows are put together here because this fixture is built on the query tests and does
        // not have the helper of the transfer tests.
        for (dest.First(); !dest.Eof(); dest.Next()) {
            std::string row;
            for (int i = 0; i < dest.FieldCount(); ++i)
                row += (i ? ":" : "") + (dest.Fields(i).IsNull() ? std::string("<null>") : dest.Fields(i).AsString());
            rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.result);
        source.Close();
        dest.Close();
    }
}

}  // namespace

namespace {

// Records the new table refuses are logged and left out; every other record
// arrives, also where the copy is written in one transaction.
// A table grown in no order of its keys, with gaps where rows went and
// rows that took their room, copied into a new file: the copy holds the same
// records in the same stored order and in the order of every index, finds
// them by key, and its trees keep refusing repeats and taking new keys at
// their edges.
TEST_F(Transfers, ACopyIntoANewFileEqualsItsSourceRowForRowAndIndexForIndex) {
    TQVNTable& source = Table("SRC");
    source.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
    source.GetFieldDefs().Add("NAME", platform::ftString, 24);
    source.GetFieldDefs().Add("CODE", platform::ftInteger);
    source.GetFieldDefs().Add("AMOUNT", platform::ftFloat);
    source.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
    // The indexes cover different kinds of order: a unique number, a unique name without regard to
    // case, and a descending one over two fields that allows repeats.
    source.GetIndexDefs().Add("BY_NAME", "NAME", platform::ixUnique | platform::ixCaseInsensitive);
    source.GetIndexDefs().Add("BY_CODE", "CODE;AMOUNT", platform::ixDescending);
    source.CreateTable();
    source.Open();
    const auto append = [&](int32_t id) {
        source.Append();
        source.FieldByName("ID").SetAsInteger(id);
        // 100003 is a prime number above every ID used, so different IDs give different names and
        // the unique index accepts them all. The names also run in a quite different order from
        // the IDs.
        source.FieldByName("NAME").SetAsString("Name-" + std::to_string(id * 7919 % 100003));
        // Multiples of 11 leave CODE null, and multiples of 5 get a negative AMOUNT, so the third
        // index has to sort nulls and negative numbers too. No two IDs share an AMOUNT, so the
        // order by CODE and AMOUNT has no ties that could fall differently in the copy.
        if (id % 11 != 0) source.FieldByName("CODE").SetAsInteger(id % 17);
        source.FieldByName("AMOUNT").SetAsFloat(id % 5 == 0 ? -0.5 * id : id / 3.0);
        source.Post();
    };
    source.Database()->StartTransaction();
    // 1237 and 3000 have no common divisor, so each ID from 1 to 3000 comes up exactly once, in a
    // scattered order: 1, 1238, 2475, 712 and so on.
    for (int32_t i = 0; i < 3000; ++i) append(1 + (i * 1237) % 3000);
    source.Database()->Commit();
    // Gaps, then rows that may take their room.
    source.SetIndexName("PK");
    // Deletes 5, 14, 23 and on to 2993, which is 333 records, all with a remainder of 5 when
    // divided by 9. The search by key needs the primary index chosen above.
    for (int32_t id = 5; id <= 3000; id += 9) {
        ASSERT_TRUE(source.FindKey({I(id)})) << id;
        source.Delete();
    }
    for (int32_t id = 3001; id <= 3200; ++id) append(id);
    source.Close();

    // Copied as the source reads: in its stored order, and in the order of
    // its primary index, each into a new file of its own.
    source.SetIndexName("");
    const std::vector<std::string> stored = Rows(source);
    ASSERT_EQ(stored.size(), 3000u - 333u + 200u);
    source.SetIndexName("PK");
    const std::vector<std::string> byKey = Rows(source);
    // Were both orders equal, the two rounds below would test the same thing twice.
    ASSERT_NE(byKey, stored);
    TQVNTable* copies[2] = {};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n == 0 ? "stored order" : "key order");
        // The copy reads the source through the index chosen here, and so decides in which order
        // the records are written to the new file.
        source.SetIndexName(n == 0 ? "" : "PK");
        const std::string file = OtherDatabase("copy" + std::to_string(n) + ".qvn");
        std::string log;
        bool go = true;
        ASSERT_TRUE(source.CopyTable("DST", log, go, file, "", false, false, true, 0, 100));
        EXPECT_EQ(log, "");
        TQVNTable& copy = TableOn(file, "", "DST");
        copies[n] = &copy;
        copy.SetIndexName("");
        // With no index chosen the copy shows its records as stored, and this must be the order in
        // which the source was read.
        EXPECT_EQ(Rows(copy), n == 0 ? stored : byKey);
        for (const char* index : {"PK", "BY_NAME", "BY_CODE"}) {
            SCOPED_TRACE(index);
            source.SetIndexName(index);
            copy.SetIndexName(index);
            EXPECT_EQ(Rows(copy), Rows(source));
        }
        copy.Open();
        copy.GetIndexDefs().Update();
        source.Open();
        source.GetIndexDefs().Update();
        // Equal counts are needed before the loop, which takes the definitions of both tables by
        // the same number.
        ASSERT_EQ(copy.GetIndexDefs().Count(), source.GetIndexDefs().Count());
        for (int i = 0; i < source.GetIndexDefs().Count(); ++i) {
            const platform::IndexDef& from = source.GetIndexDefs().Items(i);
            const platform::IndexDef& to = copy.GetIndexDefs().Items(i);
            EXPECT_EQ(to.Name, from.Name);
            EXPECT_EQ(to.Fields, from.Fields);
            EXPECT_EQ(to.Options, from.Options);
        }
        source.Close();
        copy.Close();
    }
    TQVNTable& copy = *copies[0];
    copy.Open();
    copy.SetIndexName("PK");
    for (int32_t id : {1, 4, 5, 6, 1500, 2999, 3000, 3001, 3200, 3201}) {
        // The rule repeats what was done to the source: up to 3000 the remainder 5 marks a deleted
        // ID, while the later IDs 3001 to 3200 are all present. So 5 is missing between 4 and 6,
        // and 3201 was never added.
        const bool there = id <= 3200 && (id > 3000 || id % 9 != 5);
        EXPECT_EQ(copy.FindKey({I(id)}), there) << id;
        if (there) {
            EXPECT_EQ(copy.FieldByName("NAME").AsString(), "Name-" + std::to_string(id * 7919 % 100003));
        }
    }
    // Past the copy's last key: the newest key and a name in other letters
    // are refused, a new key goes in.
    const auto post = [&](int32_t id, const std::string& name) {
        copy.Append();
        copy.FieldByName("ID").SetAsInteger(id);
        copy.FieldByName("NAME").SetAsString(name);
        try {
            copy.Post();
            return 0;
        } catch (const EQVNEngineError& e) {
            copy.Cancel();
            const std::string& text = e.ErrorMessage();
            const size_t at = text.find("Native error: ");
            // 14 is the length of "Native error: ", so the conversion starts at the first digit.
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 14);
        }
    };
    EXPECT_EQ(post(3200, "fresh-a"), 30319);
    // The same name as record 3200 but with NAME in capitals. The index ignores case, so this is a
    // repeat, reported under another number than the repeated key above.
    EXPECT_EQ(post(3201, "NAME-" + std::to_string(3200 * 7919 % 100003)), 30320);
    // 3201 was refused a moment ago only because of its name. That it goes in now shows that the
    // failed attempt left no trace of the key in the primary index.
    EXPECT_EQ(post(3201, "fresh-b"), 0);
    EXPECT_TRUE(copy.FindKey({I(3201)}));
    copy.Close();
}

TEST_F(Transfers, CopyTableUnderIgnoreErrorsKeepsEveryRecordTheNewTableTakes) {
    TQVNTable& source = MakeR("R", 0);
    source.Open();
    // Records 1, 3 and 5 all get the name "odd", the others a name of their own.
    for (int i = 1; i <= 6; ++i) source.AppendRecord({I(i), S(i % 2 ? "odd" : "n" + std::to_string(i)), I(i * 10)});
    source.Close();
    const std::string other = OtherDatabase("other.qvn");
    for (const std::string& dest : {std::string(), other}) {
        SCOPED_TRACE(dest.empty() ? "this database" : "other file");
        // The copy gets a unique index on NAME, which the records 3 and 5 break.
        source.BeforeCopy = [&](platform::Component*) {
            // Added in the event before the copy, the index becomes part of the new table alone;
            // the source keeps its repeated names. Record 1 is the first "odd" and goes in, while
            // 3 and 5 are refused.
            source.RestructureIndexDefs().Add("U_NAME", "NAME", platform::ixUnique);
        };
        std::string log;
        bool go = true;
        // Refused records do not change the answer of CopyTable; only the log tells that two are
        // missing.
        EXPECT_TRUE(source.CopyTable("C", log, go, dest, "", true, false, true, 0, 100));
        EXPECT_EQ(log.rfind("Error copying table \"R\". Record #3 was not imported due to error: ", 0), 0u) << log;
        EXPECT_NE(log.find("Record #5 was not imported"), std::string::npos) << log;
        TQVNTable& copy = dest.empty() ? Table("C") : TableOn(other, "", "C");
        EXPECT_EQ(Rows(copy), (std::vector<std::string>{"1:odd:10", "2:n2:20", "4:n4:40", "6:n6:60"}));
    }
}

}  // namespace

namespace {

TEST_F(Transfers, TheWaitWindowsAbortButtonStopsACopy) {
    TransferDialogs dialogs;
    DialogsScope scope(&dialogs);
    // The window reports itself as aborted from the start, so the copy stops at its first report,
    // as if the button had been pressed at once. One record has been copied by then.
    dialogs.aborted = true;
    TQVNTable& source = MakeR("R", 50);
    std::string log;
    bool go = true;
    EXPECT_TRUE(source.CopyTable("C", log, go, "MEMORY", "", false, false, true, 0, 100));
    EXPECT_FALSE(go);
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_EQ(Rows(Table("C", true)).size(), 1u);
    // A stopped copy has to destroy its window as well.
    EXPECT_EQ(dialogs.journal.back(), "free");
}

}  // namespace

namespace {

// Choosing an index rereads the definitions the name may come from.
TEST_F(Transfers, AnIndexNamedStraightFromTheTablesDefinitionsIsChosen) {
    TQVNTable& t = MakeR("R", 3);
    t.Open();
    t.GetIndexDefs().Update();
    const int at = t.GetIndexDefs().IndexOf("BY_QTY");
    ASSERT_GE(at, 0);
    // The name given is a string inside the very list that is reread, so the method must not
    // depend on it after the old definitions are gone. A separate string in the test would not
    // show this.
    t.SetIndexName(t.GetIndexDefs().Items(at).Name);
    EXPECT_EQ(t.IndexName(), "BY_QTY");
    // The same for the advanced definitions, which are a list of their own.
    t.SetIndexName(t.AdvIndexDefs().Find("PK")->Name);
    EXPECT_EQ(t.IndexName(), "PK");
    EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
