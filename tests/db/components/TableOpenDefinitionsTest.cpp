// The definition lists a table component's open derives (platform field and
// index definitions, advanced field definitions) on the memory database,
// where components are made and dropped for every statement: each open shows
// the table as it is at that moment, whatever changed since the last one,
// its lists are its own, and the advanced definitions a closed open gave back
// for the next list to take start as new ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TableTestSupport.h"
#include "db/components/QVNMainDefs.h"
#include "db/query/QVNMainQuery.h"

using tabletest::TableFixture;

namespace {

class TableOpenDefinitions : public TableFixture {
protected:
    void TearDown() override {
        // The memory database outlives the fixture's components.
        for (const char* name : {"m", "m2", "other"}) {
            try {
                MemoryExec(std::string("DROP TABLE ") + name);
            } catch (...) {
            }
        }
        TableFixture::TearDown();
    }

    void MemoryExec(const std::string& sql) {
        TQVNQuery query(nullptr);
        query.SetInMemory(true);
        query.SetSQLText(sql);
        query.ExecSQL();
    }

    // The lists a fresh component's open derives from memory table name:
    // "name:type:size:required" per field, the advanced definitions as
    // "name:size:required:default", the indexes and the fields; or "error"
    // when the open fails.
    std::string OpenLists(const std::string& name) {
        TQVNTable table(nullptr);
        table.SetInMemory(true);
        table.SetTableName(name);
        try {
            table.Open();
        } catch (const std::exception&) {
            return "error";
        }
        std::string out = Describe(table);
        table.Close();
        return out;
    }

    static std::string Describe(TQVNTable& table) {
        std::string out;
        for (int i = 0; i < table.GetFieldDefs().Count(); ++i) {
            const platform::FieldDef& def = table.GetFieldDefs().Items(i);
            out += def.Name + ":" + std::to_string(static_cast<int>(def.DataType)) + ":" + std::to_string(def.Size) +
                   ":" + (def.Required ? "R" : "-") + ",";
        }
        out += " adv ";
        const TQVNAdvFieldDefs& adv = table.ReadAdvFieldDefs();
        for (int32_t i = 0; i < adv.Count(); ++i) {
            const TQVNAdvFieldDef& def = *adv.GetDef(i);
            out += def.Name + ":" + std::to_string(def.Size) + ":" + (def.Required ? "R" : "-") + ":" +
                   (def.DefaultValue().IsNull() ? "<null>" : def.DefaultValue().AsAnsiString()) + ",";
        }
        out += " idx ";
        table.GetIndexDefs().Update();
        for (int i = 0; i < table.GetIndexDefs().Count(); ++i) {
            const platform::IndexDef& def = table.GetIndexDefs().Items(i);
            out += def.Name + "(" + def.Fields + "),";
        }
        out += " fields ";
        for (int i = 0; i < table.FieldCount(); ++i) out += table.Fields(i).FieldName() + ",";
        return out;
    }
};

// Every kind of change to a table's definition is seen by the next open of a
// new component, with another table's lists made and dropped in between.
TEST_F(TableOpenDefinitions, EachOpenShowsTheTableAsItNowIs) {
    MemoryExec("CREATE TABLE m (a INTEGER, b VARCHAR(10))");
    MemoryExec("CREATE TABLE other (x1 DOUBLE, x2 VARCHAR(40) DEFAULT 'w', x3 INTEGER NOT NULL, x4 DATE)");
    const std::string other = OpenLists("other");
    const std::string first = OpenLists("m");
    EXPECT_EQ(first.rfind("a:", 0), 0u) << first;

    // Besides statements, the component's own structure operations.
    enum Kind { kSQL, kRenameField, kRestructure };
    struct Step {
        Kind How;
        const char* Statement;
        const char* Shows;
        const char* NotShows;
    };
    const Step steps[] = {
        {kSQL, "ALTER TABLE m ADD (c INTEGER DEFAULT 7)", "c:0:-:7,", nullptr},
        {kSQL, "ALTER TABLE m DROP a", " fields b,c,", "a:"},
        {kSQL, "ALTER TABLE m MODIFY (b VARCHAR(30))", "b:1:30:", ":10:"},
        {kSQL, "CREATE INDEX mb ON m (b)", "mb(b),", nullptr},
        {kSQL, "DROP INDEX m.mb", " idx  fields", "mb("},
        {kRenameField, "b to bb", " fields bb,c,", " fields b,"},
        {kRestructure, "add r", " fields bb,c,r,", nullptr},
        {kSQL, "DROP TABLE m", "error", nullptr},
        {kSQL, "CREATE TABLE m (z DOUBLE, q VARCHAR(4) NOT NULL DEFAULT 'qq')", "q:1:4:R,", "c:"},
        {kSQL, "CREATE UNIQUE INDEX mz ON m (z)", "mz(z),", ":7,"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Statement);
        if (step.How == kSQL) {
            MemoryExec(step.Statement);
        } else if (step.How == kRenameField) {
            Table("m", true).RenameField("b", "bb");
        } else {
            TQVNTable& t = Table("m", true);
            t.Open();
            t.Close();
            t.RestructureFieldDefs().Add("r", aftInteger, 0, false);
            ASSERT_TRUE(t.RestructureTable());
        }
        EXPECT_EQ(OpenLists("other"), other);
        const std::string now = OpenLists("m");
        EXPECT_NE(now.find(step.Shows), std::string::npos) << now;
        if (step.NotShows) {
            EXPECT_EQ(now.find(step.NotShows), std::string::npos) << now;
        }
        // A second new component derives exactly the same lists.
        EXPECT_EQ(OpenLists("m"), now);
    }
}

// What one open changes in its lists stays its own: another component open
// on the same table at the same time, and one opened after it closed, show
// the table's definitions.
TEST_F(TableOpenDefinitions, AnOpensListsAreItsOwn) {
    MemoryExec("CREATE TABLE m (a INTEGER DEFAULT 5, b VARCHAR(10) NOT NULL)");
    const std::string stored = OpenLists("m");
    TQVNTable& one = Table("m", true);
    TQVNTable& two = Table("m", true);
    one.Open();
    two.Open();
    ASSERT_EQ(Describe(one), stored);
    ASSERT_EQ(Describe(two), stored);

    TQVNAdvFieldDef& changed = *one.AdvFieldDefs().GetDef(0);
    changed.Name = "CHANGED";
    changed.Required = true;
    changed.DefaultValue().SetAsInteger(99);
    one.RestructureFieldDefs().GetDef(1)->Size = 77;
    one.GetFieldDefs().Items(1).Size = 55;
    EXPECT_EQ(Describe(two), stored);
    EXPECT_EQ(OpenLists("m"), stored);

    // The changed lists go back to the spares with the close; the open after
    // it takes them, and the other open's lists stay as they were.
    one.Close();
    EXPECT_EQ(OpenLists("m"), stored);
    EXPECT_EQ(Describe(two), stored);
    one.Open();
    EXPECT_EQ(Describe(one), stored);
    two.Close();
    one.Close();
}

// A definition another list gave back is taken as a new one: nothing of the
// list it came from (name, values, settings) shows in the list it joins.
TEST(AdvFieldDefsSpares, AGivenBackDefinitionStartsAsNew) {
    const TQVNAdvFieldDef fresh;
    const auto fill = [](TQVNAdvFieldDefs& list) {
        for (int i = 0; i < 4; ++i) {
            TQVNAdvFieldDef& def = *list.Add("USED" + std::to_string(i), aftBlob, 300, true, caZLIB, 9);
            def.ObjectID = 12;
            def.AutoincIncrement = 3;
            def.AutoincInitialValue = 4;
            def.AutoincMinValue = -5;
            def.AutoincMaxValue = 6;
            def.AutoincCycled = true;
            def.BLOBBlockSize = 512;
            def.DefaultValue().SetAsAnsiString("a default well beyond any inline slot's room");
            def.MinValue().SetAsInteger(1);
            def.MaxValue().SetAsInteger(2);
        }
    };
    const auto expectFresh = [&](const TQVNAdvFieldDef& def) {
        EXPECT_EQ(def.Name, fresh.Name);
        EXPECT_EQ(def.ObjectID, fresh.ObjectID);
        EXPECT_EQ(def.DataType, fresh.DataType);
        EXPECT_EQ(def.Required, fresh.Required);
        EXPECT_EQ(def.Size, fresh.Size);
        EXPECT_EQ(def.AutoincIncrement, fresh.AutoincIncrement);
        EXPECT_EQ(def.AutoincInitialValue, fresh.AutoincInitialValue);
        EXPECT_EQ(def.AutoincMinValue, fresh.AutoincMinValue);
        EXPECT_EQ(def.AutoincMaxValue, fresh.AutoincMaxValue);
        EXPECT_EQ(def.AutoincCycled, fresh.AutoincCycled);
        EXPECT_EQ(def.BLOBCompressionAlgorithm, fresh.BLOBCompressionAlgorithm);
        EXPECT_EQ(def.BLOBCompressionMode, fresh.BLOBCompressionMode);
        EXPECT_EQ(def.BLOBBlockSize, fresh.BLOBBlockSize);
        for (const TQVNVariant* value : {&def.DefaultValue(), &def.MinValue(), &def.MaxValue()}) {
            EXPECT_TRUE(value->IsNull());
            EXPECT_EQ(value->DataType(), bftUnknown);
            EXPECT_EQ(value->DataSize(), 0);
        }
    };
    // Given back by Clear, then by a list that goes.
    TQVNAdvFieldDefs kept;
    fill(kept);
    kept.Clear();
    EXPECT_EQ(kept.Count(), 0);
    {
        TQVNAdvFieldDefs gone;
        fill(gone);
    }
    TQVNAdvFieldDefs taking;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        expectFresh(*taking.AddFieldDef());
    }
    // A definition still in a list is never handed out again.
    TQVNAdvFieldDefs holder;
    fill(holder);
    TQVNAdvFieldDefs other;
    for (int i = 0; i < 8; ++i) other.AddFieldDef()->Name = "OTHER";
    for (int32_t i = 0; i < holder.Count(); ++i) EXPECT_EQ(holder.GetDef(i)->Name, "USED" + std::to_string(i));
}

}  // namespace
