// A table that one session alone fills (a copy's new table) may have its
// index entries held in memory and put into the trees at the end. Whatever
// the rows, the outcome is the one an entry per insert gives: the same rows
// refused with the same errors and log, the same rows kept, the same
// entries found by key and ranged in order; and when the entries cannot be
// written at the end, the copy keeps no row without its entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/components/QVNLocalEngine.h"
#include "db/storage/QVNBTreeRecordIndex.h"

using namespace tabletest;

namespace {

// Restores the switches a test turns.
struct Switches {
    ~Switches() {
        QVNDeferIndexEntries() = true;
        QVNDeferredEntriesWrittenBeforeFault() = -1;
    }
};

// ID Integer, NAME String(20), QTY Integer.
void DefineFields(TQVNTable& t) {
    t.GetFieldDefs().Add("ID", platform::ftInteger);
    t.GetFieldDefs().Add("NAME", platform::ftString, 20);
    t.GetFieldDefs().Add("QTY", platform::ftInteger);
}

// A primary index on ID, a unique one on QTY, one allowing repeats on NAME.
void DefineIndexes(TQVNTable& t) {
    t.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
    t.GetIndexDefs().Add("BY_QTY", "QTY", platform::ixUnique);
    t.GetIndexDefs().Add("BY_NAME", "NAME", 0);
}

struct Row {
    int id;
    std::string name;  // "" for NULL
    int qty;           // < 0 for NULL
};

class HeldIndexEntries : public TableFixture {
protected:
    void Fill(TQVNTable& t, const std::vector<Row>& rows) {
        t.Open();
        for (const Row& r : rows) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(r.id);
            if (!r.name.empty()) t.FieldByName("NAME").SetAsString(r.name);
            if (r.qty >= 0) t.FieldByName("QTY").SetAsInteger(r.qty);
            t.Post();
        }
        t.Close();
    }

    // Rows in a shuffled key order; names repeat, some NULL; QTY unique.
    static std::vector<Row> Shuffled(int count, unsigned seed) {
        std::vector<Row> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back({i * 3 + 1, i % 11 == 0 ? "" : "n" + std::to_string(i % 37), i % 13 == 5 ? -1 : i * 7});
        std::shuffle(rows.begin(), rows.end(), std::mt19937(seed));
        return rows;
    }

    // "ID:NAME:QTY" of every record in the index's order (physical for "").
    static std::vector<std::string> InOrder(TQVNTable& t, const std::string& index) {
        t.SetIndexName(index);
        std::vector<std::string> out;
        for (t.First(); !t.Eof(); t.Next()) {
            std::string row;
            for (int i = 0; i < t.FieldCount(); ++i) {
                platform::Field& f = t.Fields(i);
                row += (i ? ":" : "") + (f.IsNull() ? std::string("<null>") : f.AsString());
            }
            out.push_back(row);
        }
        return out;
    }

    // Everything the indexes tell of the open table: the order of each,
    // backwards too, the record each key finds and what a range holds.
    static std::vector<std::string> Contents(TQVNTable& t, const std::vector<Row>& keys) {
        std::vector<std::string> out;
        for (const char* index : {"", "PK", "BY_QTY", "BY_NAME"}) {
            for (const std::string& row : InOrder(t, index)) out.push_back(std::string(index) + " " + row);
            t.SetIndexName(index);
            for (t.Last(); !t.Bof(); t.Prior()) out.push_back(std::string("back ") + t.FieldByName("ID").AsString());
        }
        for (const Row& r : keys) {
            t.SetIndexName("PK");
            out.push_back("id " + std::to_string(r.id) + " " + (t.FindKey({I(r.id)}) ? t.FieldByName("QTY").AsString() : "-"));
            t.SetIndexName("BY_QTY");
            out.push_back("qty " + std::to_string(r.qty) + " " + (t.FindKey({I(r.qty)}) ? t.FieldByName("ID").AsString() : "-"));
        }
        t.SetIndexName("BY_NAME");
        t.SetRange({S("n2")}, {S("n4")});
        for (t.First(); !t.Eof(); t.Next()) out.push_back("range " + t.FieldByName("ID").AsString());
        t.CancelRange();
        t.SetIndexName("");
        return out;
    }

    struct Outcome {
        bool result = false;
        std::string log;
        std::string error;
        std::vector<std::string> contents;
    };

    // The record copy of source into a new table with the three indexes, in
    // a transaction, with the indexes holding their entries back while the
    // switch lets them: as CopyTable fills its new table.
    Outcome CopyHeld(TQVNTable& source, const std::string& name, bool ignoreErrors, const std::vector<Row>& keys) {
        TQVNTable& target = Table(name);
        DefineFields(target);
        DefineIndexes(target);
        target.CreateTable();
        target.Open();
        auto* cursor = dynamic_cast<TQVNLocalCursor*>(target.Handle());
        EXPECT_NE(cursor, nullptr);
        TQVNBaseIndexManager* indexes = cursor->TableData()->IndexManager();
        database->StartTransaction();
        EXPECT_EQ(indexes->DeferEntries(*cursor), QVNDeferIndexEntries());
        Outcome out;
        source.Open();
        bool go = true;
        std::unique_ptr<TQVNRecordCopier> copier = MakeRecordBufferCopier(source, target);
        try {
            out.result = CopyDataSetRecords(&source, source, target, out.log, go, ignoreErrors, false, nullptr, 0,
                                            100, copier.get());
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        copier.reset();
        indexes->WriteDeferredEntries();
        EXPECT_FALSE(indexes->DefersEntries());
        database->Commit(true);
        source.Close();
        target.Close();
        target.Open();
        out.contents = Contents(target, keys);
        target.Close();
        return out;
    }

    void ExpectSameAsEntryPerInsert(TQVNTable& source, bool ignoreErrors, const std::vector<Row>& keys) {
        static int n = 0;
        const std::string suffix = std::to_string(++n);
        Switches restore;
        QVNDeferIndexEntries() = false;
        const Outcome perInsert = CopyHeld(source, "PER_INSERT" + suffix, ignoreErrors, keys);
        QVNDeferIndexEntries() = true;
        const Outcome held = CopyHeld(source, "HELD" + suffix, ignoreErrors, keys);
        EXPECT_EQ(held.result, perInsert.result);
        EXPECT_EQ(held.log, perInsert.log);
        EXPECT_EQ(held.error, perInsert.error);
        EXPECT_EQ(held.contents, perInsert.contents);
    }
};

// Rows the new table's unique indexes refuse, the pair's second early, in
// the middle and last, on the primary key or the secondary unique index or
// both: the same rows are refused with the same error or log, and the rows
// kept have the same entries.
TEST_F(HeldIndexEntries, RowsAUniqueIndexRefusesGoAsWithAnEntryPerInsert) {
    struct Case {
        const char* label;
        int at;       // the row made a repeat
        int of;       // of this earlier row
        bool id;      // repeats the ID
        bool qty;     // repeats the QTY
    };
    const Case cases[] = {
        {"second row repeats the first's ID", 1, 0, true, false},
        {"a middle row repeats a QTY", 30, 4, false, true},
        {"a middle row repeats both", 31, 29, true, true},
        {"the last row repeats the one before's QTY", 59, 58, false, true},
        {"the last row repeats the first's ID", 59, 0, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool ignore : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (ignore ? ", errors ignored" : ""));
            std::vector<Row> rows = Shuffled(60, 7u + static_cast<unsigned>(n));
            if (c.id) rows[static_cast<size_t>(c.at)].id = rows[static_cast<size_t>(c.of)].id;
            if (c.qty) rows[static_cast<size_t>(c.at)].qty = rows[static_cast<size_t>(c.of)].qty;
            TQVNTable& source = Table("SRC" + std::to_string(++n));
            DefineFields(source);
            source.CreateTable();
            Fill(source, rows);
            ExpectSameAsEntryPerInsert(source, ignore, rows);
        }
    }
}

// Two NULL keys are one key to a unique index: a second NULL QTY is
// refused the same way.
TEST_F(HeldIndexEntries, ASecondNullKeyIsRefusedAsWithAnEntryPerInsert) {
    std::vector<Row> rows = Shuffled(40, 3u);
    for (Row& r : rows) r.qty = r.qty < 0 ? 1000 + r.id : r.qty;
    rows[5].qty = -1;
    rows[20].qty = -1;
    TQVNTable& source = Table("NULLS");
    DefineFields(source);
    source.CreateTable();
    Fill(source, rows);
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "errors ignored" : "errors raised");
        ExpectSameAsEntryPerInsert(source, ignore, rows);
    }
}

// Enough rows for the held keys' table to grow many times: a repeat of an
// early key near the end is still refused, and the key of a row refused on
// another index is free for a later row, as with an entry per insert.
TEST_F(HeldIndexEntries, RepeatsAfterGrowthAndKeysOfRefusedRowsGoAsWithAnEntryPerInsert) {
    std::vector<Row> rows = Shuffled(3000, 5u);
    for (Row& r : rows) r.qty = r.qty < 0 ? 100000 + r.id : r.qty;
    // Row 700 repeats row 650's QTY: refused. Row 2500 takes row 700's ID;
    // row 2990 repeats row 3's ID.
    rows[700].qty = rows[650].qty;
    rows[2500].id = rows[700].id;
    rows[2990].id = rows[3].id;
    TQVNTable& source = Table("GROWN");
    DefineFields(source);
    source.CreateTable();
    Fill(source, rows);
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "errors ignored" : "errors raised");
        ExpectSameAsEntryPerInsert(source, ignore, rows);
    }
}

class HeldIndexCopies : public HeldIndexEntries {
protected:
    // A second database file, made empty.
    std::string OtherDatabase(const std::string& file) {
        const std::string other = folder.File(file);
        TQVNLocalSession creator;
        creator.FDatabaseName = "OTHER";
        creator.FDatabaseFileName = other;
        creator.CreateDatabase();
        return other;
    }

    // The table of another file through a component of its own.
    TQVNTable& TableOn(const std::string& file, const std::string& table) {
        auto* db = new TQVNDatabase(owner.get());
        db->SetDatabaseName("ON" + std::to_string(++onCount));
        db->SetDatabaseFileName(file);
        TQVNTable& t = Table(table);
        t.SetDatabaseName(db->DatabaseName());
        return t;
    }

    // Rows every index takes: no QTY left NULL.
    static std::vector<Row> Accepted(int count, unsigned seed) {
        std::vector<Row> rows = Shuffled(count, seed);
        for (Row& r : rows)
            if (r.qty < 0) r.qty = 1 + r.id * 7;
        return rows;
    }

    TQVNTable& Source(const std::vector<Row>& rows) {
        TQVNTable& source = Table("SRC");
        DefineFields(source);
        DefineIndexes(source);
        source.CreateTable();
        Fill(source, rows);
        return source;
    }

    int onCount = 0;
};

// CopyTable into another file: the copy's indexes, holding their entries
// back, find and range exactly what a copy with an entry per insert finds,
// over enough rows for trees of several levels.
TEST_F(HeldIndexCopies, CopyTableIndexesFindAndRangeAsWithAnEntryPerInsert) {
    Switches restore;
    const std::vector<Row> rows = Accepted(3000, 11u);
    TQVNTable& source = Source(rows);
    std::vector<std::vector<std::string>> contents;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "an entry per insert");
        QVNDeferIndexEntries() = held;
        const std::string file = OtherDatabase(held ? "held.qvn" : "per_insert.qvn");
        std::string log;
        bool go = true;
        EXPECT_TRUE(source.CopyTable("COPY", log, go, file, "", false, false, true, 0, 100));
        EXPECT_EQ(log, "");
        TQVNTable& copy = TableOn(file, "COPY");
        copy.Open();
        contents.push_back(Contents(copy, rows));
        copy.Close();
    }
    EXPECT_EQ(contents[1], contents[0]);
    source.Open();
    EXPECT_EQ(InOrder(source, "BY_NAME").size(), rows.size());
    source.Close();
}

// Integer keys of every width, negative and positive, repeated and NULL, in
// indexes allowing repeats (equal keys then ordered by record) and a
// descending one: each index orders its copy as an entry per insert does.
TEST_F(HeldIndexCopies, IntegerKeysOfEveryWidthOrderAsWithAnEntryPerInsert) {
    Switches restore;
    TQVNTable& source = Table("WIDTHS");
    const std::vector<std::pair<const char*, TQVNAdvancedFieldType>> fields = {
        {"I16", aftSmallint}, {"U16", aftWord}, {"I32", aftInteger}, {"U32", aftCardinal}, {"I64", aftLargeint},
    };
    source.AdvFieldDefs().Add("ID", aftInteger, 0, false);
    for (const auto& [name, type] : fields) {
        source.AdvFieldDefs().Add(name, type, 0, false);
        source.GetIndexDefs().Add(std::string("BY_") + name, name, 0);
    }
    source.GetIndexDefs().Add("BY_I32_DESC", "I32", platform::ixDescending);
    source.CreateTable();
    source.Open();
    std::mt19937 random(17u);
    for (int i = 0; i < 2500; ++i) {
        const int64_t v = static_cast<int64_t>(random() % 4001) - 2000;
        source.Append();
        source.FieldByName("ID").SetAsInteger(i);
        if (i % 97 != 3) {
            source.FieldByName("I16").SetAsInteger(static_cast<int32_t>(v * 16));
            source.FieldByName("U16").SetAsInteger(static_cast<int32_t>(v + 2000) * 16);
            source.FieldByName("I32").SetAsInteger(static_cast<int32_t>(v * 1000003));
            source.FieldByName("U32").SetAsLargeInt((v + 2000) * 1000003);
            source.FieldByName("I64").SetAsLargeInt(v * 4000000000007LL);
        }
        source.Post();
    }
    source.Close();
    std::vector<std::vector<std::string>> orders;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "an entry per insert");
        QVNDeferIndexEntries() = held;
        const std::string file = OtherDatabase(held ? "widths_held.qvn" : "widths_per_insert.qvn");
        EXPECT_TRUE(source.CopyTable("COPY", file, ""));
        TQVNTable& copy = TableOn(file, "COPY");
        copy.Open();
        std::vector<std::string> order;
        for (const auto& [name, type] : fields)
            for (const std::string& row : InOrder(copy, std::string("BY_") + name)) order.push_back(name + row);
        for (const std::string& row : InOrder(copy, "BY_I32_DESC")) order.push_back("desc" + row);
        copy.Close();
        orders.push_back(order);
    }
    ASSERT_EQ(orders[0].size(), 6u * 2500u);
    EXPECT_EQ(orders[1], orders[0]);
}

// The entries cannot be written at the end: the copy keeps no row (the
// table is left empty), raising or, with errors ignored, logging why and
// answering False.
TEST_F(HeldIndexCopies, EntriesThatCannotBeWrittenLeaveNoRowBehind) {
    Switches restore;
    const std::vector<Row> rows = Accepted(500, 5u);
    TQVNTable& source = Source(rows);
    int n = 0;
    for (const int64_t written : {int64_t{0}, int64_t{250}, int64_t{1200}}) {
        for (const bool ignore : {false, true}) {
            SCOPED_TRACE("fault after " + std::to_string(written) + (ignore ? ", errors ignored" : ""));
            const std::string file = OtherDatabase("fault" + std::to_string(++n) + ".qvn");
            QVNDeferredEntriesWrittenBeforeFault() = written;
            std::string log;
            bool go = true;
            bool result = false;
            std::string error;
            try {
                result = source.CopyTable("COPY", log, go, file, "", ignore, false, true, 0, 100);
            } catch (const std::exception& e) {
                error = e.what();
            }
            QVNDeferredEntriesWrittenBeforeFault() = -1;
            EXPECT_FALSE(result);
            const std::string& said = ignore ? log : error;
            EXPECT_NE(said.find("Cannot write the indexes of table '" + file + ".SRC', nothing copied"),
                      std::string::npos)
                << said;
            EXPECT_EQ(ignore, error.empty());
            TQVNTable& copy = TableOn(file, "COPY");
            if (!copy.Exists()) continue;
            copy.Open();
            EXPECT_EQ(copy.RecordCount(), 0);
            for (const char* index : {"PK", "BY_QTY", "BY_NAME"}) EXPECT_TRUE(InOrder(copy, index).empty()) << index;
            copy.SetIndexName("PK");
            EXPECT_FALSE(copy.FindKey({I(rows[0].id)}));
            copy.Close();
        }
    }
    // The source is as it was, and a copy without the fault goes through.
    const std::string file = OtherDatabase("after.qvn");
    EXPECT_TRUE(source.CopyTable("COPY", file, ""));
    TQVNTable& copy = TableOn(file, "COPY");
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), static_cast<int>(rows.size()));
    copy.Close();
}

}  // namespace
