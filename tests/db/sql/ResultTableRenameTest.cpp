// A result table set aside by one statement and taken by the next under
// other column names is renamed where it stands: every list of it (the
// cursor's stored and shown definitions, the dataset's definitions of each
// kind, its fields) must read as those of a table made for the statement,
// whatever the names, types, sizes, aliases and repeats.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNSQLProcessor.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::ShownRows;

std::string Num(int64_t N) { return std::to_string(N); }

// Every list of a result table, item by item.
std::string ListsOf(TQVNTable& Table) {
    std::string out;
    TQVNCursor* cursor = Table.Handle();
    if (cursor == nullptr) return "no cursor";
    out += "stored:";
    for (int32_t i = 0; i < cursor->FFieldDefs.Count(); ++i) out += cursor->FFieldDefs.GetFieldDef(i)->Name.str() + ",";
    out += "\nshown:";
    for (int32_t i = 0; i < cursor->FVisibleFieldDefs.Count(); ++i) {
        const TQVNFieldDef& d = *cursor->FVisibleFieldDefs.GetFieldDef(i);
        // Object ids are the table's own: only that they name the stored
        // field shown counts.
        const bool sameId = d.FieldNoReference >= 0 && d.FieldNoReference < cursor->FFieldDefs.Count() &&
                            cursor->FFieldDefs.GetFieldDef(d.FieldNoReference)->ObjectID == d.ObjectID;
        out += d.Name.str() + "/" + Num(d.FieldNoReference) + "/" + Num(sameId) + "/" +
               Num(d.AdvancedFieldType) + "/" + Num(d.BaseFieldType) + "/" + Num(d.FieldSize) + "/" +
               Num(d.DiskDataSize) + "/" + Num(d.MemoryDataSize) + "/" + Num(d.DiskOffset) + "/" +
               Num(d.MemoryOffset) + "/" + Num(d.BLOBBlockSize) + "/" + Num(d.AutoincIncrement) + "/" +
               Num(d.AutoincMaxValue) + "/" + Num(d.DefaultValue().IsNull()) + ",";
    }
    out += "\ndefs:";
    for (int i = 0; i < Table.GetFieldDefs().Count(); ++i) {
        const platform::FieldDef& d = Table.GetFieldDefs().Items(i);
        out += d.Name + "/" + Num(d.DataType) + "/" + Num(d.Size) + "/" + Num(d.Required) + "/" + Num(d.FieldNo) + ",";
    }
    out += "\nadv:";
    const TQVNAdvFieldDefs& adv = Table.ReadAdvFieldDefs();
    for (int32_t i = 0; i < adv.Count(); ++i) {
        const TQVNAdvFieldDef& d = *adv.GetDef(i);
        const bool sameId = i < cursor->FVisibleFieldDefs.Count() &&
                            cursor->FVisibleFieldDefs.GetFieldDef(i)->ObjectID == d.ObjectID;
        out += d.Name + "/" + Num(sameId) + "/" + Num(d.DataType) + "/" + Num(d.Required) + "/" + Num(d.Size) +
               "/" + Num(d.AutoincIncrement) + "/" + Num(d.AutoincInitialValue) + "/" + Num(d.AutoincMaxValue) + "/" +
               Num(d.AutoincCycled) + "/" + Num(d.BLOBCompressionAlgorithm) + "/" + Num(d.BLOBCompressionMode) + "/" +
               Num(d.BLOBBlockSize) + "/" + Num(d.DefaultValue().IsNull()) + Num(d.MinValue().IsNull()) +
               Num(d.MaxValue().IsNull()) + ",";
    }
    out += "\nengine defs:";
    const TQVNFieldDefs& engine = Table.QVNFieldDefs();
    for (int32_t i = 0; i < engine.Count(); ++i) {
        const TQVNFieldDef& d = *engine.GetFieldDef(i);
        out += d.Name.str() + "/" + Num(d.AdvancedFieldType) + "/" + Num(d.FieldSize) + "/" + Num(d.FieldNoReference) +
               ",";
    }
    out += "\nfields:";
    for (int i = 0; i < Table.FieldCount(); ++i) {
        platform::Field& f = Table.Fields(i);
        out += f.FieldName() + "/" + Num(f.DataType()) + "/" + Num(f.Size()) + "/" + Num(f.FieldNo()) + "/" +
               Num(f.Required()) + ",";
    }
    return out;
}

class ResultTableRename : public ddltest::DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE r (id AUTOINC, g GUID, v VARCHAR(10) NOT NULL, w VARCHAR(10), n INTEGER, "
             "x DOUBLE, b BOOLEAN, ts TIMESTAMP, PRIMARY KEY (id))");
        Exec("INSERT INTO r (g, v, w, n, x, b, ts) VALUES "
             "('{11111111-2222-3333-4444-555555555555}', 'a', 'p', 10, 1.5, TRUE, '2020-01-02 03:04:05'), "
             "('{66666666-7777-8888-9999-AAAAAAAAAAAA}', 'b', 'q', 20, 2.5, FALSE, '2021-05-06 07:08:09')");
        Exec("CREATE TABLE s (v VARCHAR(12), k SMALLINT)");
        Exec("INSERT INTO s VALUES ('twelve chars', 3)");
        processor.reset();
    }

    struct Run {
        std::string Table;
        // The lists, their unique name parts left out.
        std::string Lists;
        std::string Rows;
        std::string Query;
    };

    Run Statement(const std::string& Sql, bool Live) {
        TQVNQuery query(nullptr);
        query.SetDatabaseName("DB");
        query.SetRequestLive(Live);
        query.SetSQLText(Sql);
        Run run;
        try {
            query.Open();
        } catch (const EQVNException& e) {
            run.Rows = "error " + std::to_string(e.NativeError) + " " + e.Message();
            return run;
        }
        TQVNSQLProcessor* statement = query.StmtHandle();
        if (statement != nullptr && !statement->Queries.empty())
            if (auto* table = dynamic_cast<TQVNTable*>(statement->Queries.back()->GetResultDataset())) {
                run.Table = table->TableName();
                run.Lists = std::regex_replace(ListsOf(*table), std::regex("\\{[0-9A-F-]+\\}"), "{}");
            }
        for (int i = 0; i < query.FieldCount(); ++i) {
            platform::Field& f = query.Fields(i);
            const platform::FieldDef& d = query.GetFieldDefs().Items(i);
            run.Query += f.FieldName() + "/" + f.DisplayName() + "/" + d.Name + "/" + Num(d.DataType) + "/" +
                         Num(d.Size) + "/" + Num(d.Required) + ";";
        }
        run.Query = std::regex_replace(run.Query, std::regex("\\{[0-9A-F-]+\\}"), "{}");
        run.Rows = ShownRows(query);
        query.Close();
        return run;
    }
};

TEST_F(ResultTableRename, ATakenTableRenamedReadsInEveryListAsOneMadeForTheStatement) {
    const std::string longA(300, 'a');
    const std::string longB = std::string(255, 'a') + "b";
    struct Case {
        std::string Left;
        std::string Other;
    };
    const Case cases[] = {
        // Plain columns of every kind a result keeps, under other names.
        {"SELECT id, g, v, x, b, ts FROM r WHERE n = 10", "SELECT n AS k, g AS h, w, x AS y, b AS c, ts AS t FROM r"},
        // A GUID column, shown with its own size in the dataset's lists.
        {"SELECT g FROM r WHERE n = 10", "SELECT g AS other FROM r WHERE n = 20"},
        // Names trading places, and names that differ in case only.
        {"SELECT n, id FROM r", "SELECT id AS n, n AS id FROM r"},
        {"SELECT n AS a, id AS b FROM r", "SELECT n AS B, id AS A FROM r"},
        // Repeated aliases and columns, told apart by suffixes; an alias
        // taken by a suffix another repeat would get.
        {"SELECT n, id FROM r", "SELECT n AS z, id AS z FROM r"},
        {"SELECT n, id, x FROM r", "SELECT n AS z, id AS z, x AS z_1 FROM r"},
        {"SELECT id, n FROM r", "SELECT id, id FROM r"},
        // Computed columns with and without names of their own.
        {"SELECT n * 2 FROM r", "SELECT n + 1 FROM r"},
        {"SELECT n, UPPER(v) AS u FROM r", "SELECT id, LOWER(w) FROM r"},
        // Aliases past a stored name's length: alike in their stored part,
        // and cut.
        {"SELECT n AS a, id AS b FROM r", "SELECT n AS " + longA + ", id AS " + longB + " FROM r"},
        {"SELECT n FROM r", "SELECT n AS " + longA + " FROM r"},
    };
    for (bool live : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = c.Other.substr(0, 80) + (live ? " (live)" : "");
            DefaultSession()->DropConnections();
            const Run fresh = Statement(c.Other, live);
            DefaultSession()->DropConnections();
            const Run left = Statement(c.Left, live);
            const Run reused = Statement(c.Other, live);
            if (!live && !fresh.Table.empty()) {
                EXPECT_EQ(reused.Table, left.Table) << what << ": the table is taken back";
            }
            EXPECT_EQ(reused.Rows, fresh.Rows) << what;
            EXPECT_EQ(reused.Query, fresh.Query) << what;
            EXPECT_EQ(reused.Lists, fresh.Lists) << what;
            // And it serves its first shape again under its first names.
            const Run back = Statement(c.Left, live);
            EXPECT_EQ(back.Lists, left.Lists) << what;
            EXPECT_EQ(back.Query, left.Query) << what;
        }
    }
}

// A column of another type or size, first or later, keeps a table set aside
// from a statement: it gets one made for it.
TEST_F(ResultTableRename, ATableSetAsideIsNotTakenForColumnsOfAnotherTypeOrSize) {
    struct Case {
        const char* Left;
        const char* Other;
        const char* Rows;
    };
    const Case cases[] = {
        {"SELECT v FROM r WHERE n = 10", "SELECT v FROM s", "twelve chars;"},
        {"SELECT n FROM r WHERE n = 10", "SELECT x FROM r WHERE n = 20", "2.5;"},
        {"SELECT n FROM r WHERE n = 10", "SELECT k FROM s", "3;"},
        {"SELECT n, v FROM r WHERE n = 10", "SELECT k, v FROM s", "3|twelve chars;"},
        {"SELECT n, v FROM r WHERE n = 10", "SELECT n, x FROM r WHERE n = 20", "20|2.5;"},
        {"SELECT n, v FROM r WHERE n = 10", "SELECT n FROM r WHERE n = 20", "20;"},
    };
    for (const Case& c : cases) {
        DefaultSession()->DropConnections();
        const Run left = Statement(c.Left, false);
        ASSERT_FALSE(left.Table.empty()) << c.Left;
        const Run other = Statement(c.Other, false);
        EXPECT_NE(other.Table, left.Table) << c.Other;
        if (*c.Rows) {
            EXPECT_EQ(other.Rows, c.Rows) << c.Other;
        }
    }
}

}  // namespace
