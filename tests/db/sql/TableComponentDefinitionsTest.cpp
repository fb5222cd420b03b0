// What a table component tells of its table's definition (field, index and
// advanced definitions, field objects) is its own and current: a component
// that edits its copies changes no other component's, and every open after
// a change of the definition, made here or by another process, shows the
// table as it now is, to a component opened before the change as to a new
// one.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestFixture.h"

namespace {

using ddltest::Quoted;
using ddltest::RunWorker;

// A change and a piece the next opens must show (or, with '!', not show).
struct Change {
    const char* Sql;
    const char* Shown;
};

const Change kChanges[] = {
    {"ALTER TABLE p ADD (w INTEGER)", "w:"},
    {"CREATE INDEX pw ON p (w)", " pw("},
    {"DROP INDEX p.pv", "! pv("},
    {"ALTER TABLE p DROP v", "!v:"},
    {"DROP INDEX p.pw", "! pw("},
    {"ALTER TABLE p ADD (t VARCHAR(7))", "t:"},
    {"DELETE FROM p", "rows 0"},
};

void ExpectShown(const std::string& Description, const std::string& Shown) {
    if (Shown[0] == '!')
        EXPECT_EQ(Description.find(Shown.substr(1)), std::string::npos) << Description;
    else
        EXPECT_NE(Description.find(Shown), std::string::npos) << Description;
}

class TableComponentDefinitions : public ddltest::FileDatabaseTest {
protected:
    void SetUp() override {
        OpenDatabase("defs.qvn");
        Exec("CREATE TABLE p (id INTEGER NOT NULL, v VARCHAR(10), PRIMARY KEY (id))");
        Exec("CREATE INDEX pv ON p (v)");
        Exec("INSERT INTO p VALUES (1, 'a'), (2, 'b')");
    }
    std::unique_ptr<TQVNTable> Component() {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetDatabaseName("DB");
        table->SetTableName("p");
        return table;
    }

    // Everything an open component tells of the definition, in one line.
    static std::string Describe(TQVNTable& Table) {
        std::string out = "fields";
        platform::FieldDefs& defs = Table.GetFieldDefs();
        for (int i = 0; i < defs.Count(); ++i) {
            const platform::FieldDef& def = defs.Items(i);
            out += " " + def.Name + ":" + std::to_string(def.DataType) + ":" + std::to_string(def.Size) +
                   (def.Required ? ":req" : "");
        }
        out += " | adv";
        const TQVNAdvFieldDefs& adv = Table.AdvFieldDefs();
        for (int32_t i = 0; i < adv.Count(); ++i) {
            const TQVNAdvFieldDef* def = adv.GetDef(i);
            out += " " + def->Name + ":" + std::to_string(def->DataType) + ":" + std::to_string(def->Size) +
                   (def->Required ? ":req" : "");
        }
        out += " | engine";
        const TQVNFieldDefs& engine = Table.QVNFieldDefs();
        for (int32_t i = 0; i < engine.Count(); ++i) {
            const TQVNFieldDef* def = engine.GetFieldDef(i);
            out += " " + def->Name.str() + ":" + std::to_string(def->BaseFieldType) + ":" +
                   std::to_string(def->FieldSize);
        }
        out += " | indexes";
        platform::IndexDefs& indexes = Table.GetIndexDefs();
        for (int i = 0; i < indexes.Count(); ++i) {
            const platform::IndexDef& def = indexes.Items(i);
            out += " " + def.Name + "(" + def.Fields + "):" + std::to_string(def.Options);
        }
        out += " | adv indexes";
        const TQVNAdvIndexDefs& advIndexes = Table.AdvIndexDefs();
        for (int32_t i = 0; i < advIndexes.Count(); ++i) out += " " + advIndexes.GetDef(i)->Name;
        out += " | objects";
        for (int i = 0; i < Table.FieldCount(); ++i) out += " " + Table.Fields(i).FieldName();
        out += " | rows " + std::to_string(Table.RecordCount());
        return out;
    }
    // A component made and opened for the question.
    std::string DescribeFresh() {
        std::unique_ptr<TQVNTable> table = Component();
        table->Open();
        return Describe(*table);
    }

    // Each change, applied by Apply, shows at the next open of a component
    // that was opened and closed before it (what it learnt is there to be
    // reused wrongly) and of a new one alike.
    void ExpectEachChangeSeen(const std::function<void(const std::string&)>& Apply) {
        std::unique_ptr<TQVNTable> kept = Component();
        for (const Change& change : kChanges) {
            SCOPED_TRACE(change.Sql);
            kept->Open();
            const std::string before = Describe(*kept);
            kept->Close();
            Apply(change.Sql);
            kept->Open();
            const std::string after = Describe(*kept);
            kept->Close();
            EXPECT_NE(after, before);
            ExpectShown(after, change.Shown);
            EXPECT_EQ(DescribeFresh(), after);
        }
    }

    // The rows as read, then what becomes of a row posted without its
    // required id: what the open's record layout and constraints decide.
    static std::string Use(TQVNTable& Table) {
        std::string out;
        for (Table.First(); !Table.Eof(); Table.Next()) {
            for (int i = 0; i < Table.FieldCount(); ++i)
                out += (i ? "|" : "") + (Table.Fields(i).IsNull() ? "<null>" : Table.Fields(i).AsString());
            out += ";";
        }
        Table.Insert();
        Table.Fields(Table.FieldCount() - 1).SetAsString("7");
        try {
            Table.Post();
            out += " posted";
        } catch (const std::exception& e) {
            out += std::string(" error ") + e.what();
            Table.Cancel();
        }
        return out;
    }
    std::string UseFresh() {
        std::unique_ptr<TQVNTable> table = Component();
        table->Open();
        return Describe(*table) + " / " + Use(*table);
    }

    // A component closed keeping what its open derived from the table (as a
    // prepared statement's tables are) answers each of its next opens as a
    // new component does: the open right after a change and the one after
    // that, which finds the same stored definitions again.
    void ExpectReopensAsNew(TQVNTable& Kept, const std::string& Step) {
        for (int open = 0; open < 2; ++open) {
            Kept.Open();
            const std::string seen = Describe(Kept) + " / " + Use(Kept);
            Kept.CloseKeepingDefinitions();
            EXPECT_EQ(seen, UseFresh()) << Step << ", open " << open;
        }
    }
    // Reopen checks one component kept across the changes, as made and
    // after each change Apply makes.
    void ExpectEachChangeSeenBy(const std::function<void(TQVNTable&, const std::string&)>& Reopen,
                                const std::function<void(const std::string&)>& Apply) {
        std::unique_ptr<TQVNTable> kept = Component();
        Reopen(*kept, "as made");
        for (const Change& change : kChanges) {
            Apply(change.Sql);
            Reopen(*kept, change.Sql);
        }
    }
    void ExpectEachChangeSeenKeeping(const std::function<void(const std::string&)>& Apply) {
        ExpectEachChangeSeenBy([this](TQVNTable& Kept, const std::string& Step) { ExpectReopensAsNew(Kept, Step); },
                               Apply);
    }

    // The open cursor's own copy of the table's index definitions, which a
    // kept component's next open may take from its last close.
    static std::string CursorIndexes(TQVNTable& Table) {
        std::string out = "cursor indexes";
        const TQVNIndexDefs& defs = Table.Handle()->FIndexDefs;
        for (int32_t i = 0; i < defs.Count(); ++i) {
            const TQVNIndexDef& def = *defs.GetIndexDef(i);
            out += " " + def.Name.str() + "#" + std::to_string(def.ObjectID) + "@" + std::to_string(def.RootPageNo) +
                   "/" + std::to_string(def.ColumnCount()) + (def.Unique ? "u" : "") + (def.Temporary ? "t" : "");
        }
        return out;
    }
    std::string CursorIndexesFresh() {
        std::unique_ptr<TQVNTable> table = Component();
        table->Open();
        return CursorIndexes(*table);
    }
    // Twice: the open right after a change and the one that finds the same
    // stored definitions again, each against a new component's cursor.
    void ExpectCursorReopensAsNew(TQVNTable& Kept, const std::string& Step) {
        for (int open = 0; open < 2; ++open) {
            Kept.Open();
            const std::string seen = CursorIndexes(Kept);
            EXPECT_EQ(seen, CursorIndexesFresh()) << Step << ", open " << open;
            Kept.CloseKeepingDefinitions();
        }
    }
    void ExpectEachChangeSeenByTheKeptCursor(const std::function<void(const std::string&)>& Apply) {
        ExpectEachChangeSeenBy(
            [this](TQVNTable& Kept, const std::string& Step) { ExpectCursorReopensAsNew(Kept, Step); }, Apply);
    }
};

TEST_P(TableComponentDefinitions, ComponentsOnOneTableHaveCopiesOfTheirOwn) {
    std::unique_ptr<TQVNTable> first = Component();
    std::unique_ptr<TQVNTable> second = Component();
    first->Open();
    second->Open();
    const std::string original = Describe(*second);
    ASSERT_NE(original.find("id:"), std::string::npos) << original;
    ASSERT_NE(original.find(" pv("), std::string::npos) << original;

    // The first component edits every copy it hands out.
    first->GetFieldDefs().Items(1).Size = 3;
    first->GetFieldDefs().Items(0).Required = false;
    first->GetFieldDefs().Add("extra", platform::ftInteger, 0, false);
    first->AdvFieldDefs().GetDef(0)->Name = "renamed";
    first->AdvFieldDefs().GetDef(1)->Size = 99;
    first->GetIndexDefs().Clear();
    first->AdvIndexDefs().Clear();
    first->QVNFieldDefs().Clear();

    EXPECT_EQ(Describe(*second), original);
    EXPECT_EQ(DescribeFresh(), original);
    // The edits stay the first component's while it is open; they do not
    // come back through the second one's close and open either.
    second->Close();
    second->Open();
    EXPECT_EQ(Describe(*second), original);
    EXPECT_EQ(first->AdvFieldDefs().GetDef(0)->Name, "renamed");
    EXPECT_EQ(first->GetIndexDefs().Count(), 0);
}

TEST_P(TableComponentDefinitions, ChangesHereAreSeenByTheNextOpenOfAnyComponent) {
    ExpectEachChangeSeen([this](const std::string& sql) { Exec(sql); });
}

TEST_P(TableComponentDefinitions, AComponentClosedKeepingItsListsReopensAsANewOneAfterChangesHere) {
    ExpectEachChangeSeenKeeping([this](const std::string& sql) { Exec(sql); });
}

// Another component on the table at the same time, a projection of the kept
// component, a failed post and a rolled back transaction between its opens.
TEST_P(TableComponentDefinitions, AComponentClosedKeepingItsListsReopensAsANewOneAfterOtherUses) {
    std::unique_ptr<TQVNTable> kept = Component();
    auto reopen = [&](const std::string& step) { ExpectReopensAsNew(*kept, step); };
    reopen("as made");
    {
        std::unique_ptr<TQVNTable> beside = Component();
        beside->Open();
        reopen("another component open beside it");
    }
    Exec("ALTER TABLE p ADD (w INTEGER)");
    reopen("a column added");
    kept->Open();
    kept->ApplyProjection({"v", "id"}, {"", "k"});
    EXPECT_EQ(kept->FieldCount(), 2);
    kept->CloseKeepingDefinitions();
    reopen("a projection of the kept component");
    kept->Open();
    kept->Insert();
    kept->FieldByName("v").SetAsString("x");
    EXPECT_ANY_THROW(kept->Post());
    kept->Cancel();
    kept->CloseKeepingDefinitions();
    reopen("a failed post");
    Exec("START TRANSACTION");
    Exec("INSERT INTO p (id, v) VALUES (9, 'nine')");
    reopen("a row inserted in a transaction");
    Exec("ROLLBACK");
    reopen("the transaction rolled back");
}

// As the statements use a kept component: an open shows some columns under
// a projection that sets the table's own lists aside, and the close keeps
// them for the next open, which may show the whole table again. Each open
// after a change and the one after it answer as a new component's do, the
// projected ones included.
TEST_P(TableComponentDefinitions, AComponentClosedUnderAProjectionReopensAsANewOneAfterChangesHere) {
    const auto projected = [](TQVNTable& Table) {
        Table.Open();
        Table.ApplyProjection({"id"}, {"k"}, true);
        std::string out = Describe(Table) + " /";
        for (Table.First(); !Table.Eof(); Table.Next()) out += " " + Table.Fields(0).AsString();
        return out;
    };
    const auto fresh = [&] {
        std::unique_ptr<TQVNTable> table = Component();
        const std::string out = projected(*table);
        table->Close();
        return out;
    };
    ExpectEachChangeSeenBy(
        [&](TQVNTable& Kept, const std::string& Step) {
            for (int open = 0; open < 2; ++open) {
                const std::string shown = projected(Kept);
                Kept.CloseKeepingDefinitions();
                EXPECT_EQ(shown, fresh()) << Step << ", projected open " << open;
                EXPECT_EQ(shown.find(" v:"), std::string::npos) << shown;
                ExpectReopensAsNew(Kept, Step);
                ExpectCursorReopensAsNew(Kept, Step);
            }
        },
        [this](const std::string& sql) { Exec(sql); });
}

TEST_P(TableComponentDefinitions, AKeptComponentsCursorHoldsTheIndexesOfANewOneAfterChangesHere) {
    ExpectEachChangeSeenByTheKeptCursor([this](const std::string& sql) { Exec(sql); });
}

// What the kept cursor's copy came from may differ from the table's managers
// at its next open: the copy was changed while open, or another component
// holds the table and changed its indexes without a new load.
TEST_P(TableComponentDefinitions, AKeptComponentsCursorHoldsTheIndexesOfANewOneAfterOtherUses) {
    std::unique_ptr<TQVNTable> kept = Component();
    ExpectCursorReopensAsNew(*kept, "as made");

    kept->Open();
    kept->Handle()->GetIndexDefs().Clear();
    kept->CloseKeepingDefinitions();
    ExpectCursorReopensAsNew(*kept, "the cursor's copy cleared while open");

    std::unique_ptr<TQVNTable> beside = Component();
    beside->Open();
    beside->AddIndex("pboth", "v;id", 0);
    kept->Open();
    const std::string withBeside = CursorIndexes(*kept);
    EXPECT_NE(withBeside.find(" pboth#"), std::string::npos) << withBeside;
    EXPECT_EQ(withBeside, CursorIndexes(*beside));
    kept->CloseKeepingDefinitions();
    beside->Close();
    ExpectCursorReopensAsNew(*kept, "an index added by a component beside it");

    // Enough rows in a rolled-back transaction to move the index roots.
    Exec("START TRANSACTION");
    for (int32_t id = 10; id < 400; ++id)
        Exec("INSERT INTO p VALUES (" + std::to_string(id) + ", 'v" + std::to_string(id) + "')");
    ExpectCursorReopensAsNew(*kept, "rows inserted in a transaction");
    Exec("ROLLBACK");
    ExpectCursorReopensAsNew(*kept, "the transaction rolled back");
}

// A change and the rows every open after it reads, field by field; the
// changes move fields within the record (a field dropped before another, a
// table dropped and made again under its name with other fields), so rows
// read with the layout of an earlier definition show other values.
struct LayoutStep {
    const char* Sql;
    const char* Rows;  // nil: not read after this change
};

const std::vector<LayoutStep> kLayoutSteps = {
    {"ALTER TABLE q DROP a", "1|10;2|20;"},
    {"ALTER TABLE q ADD (c VARCHAR(5))", "1|10|<null>;2|20|<null>;"},
    {"UPDATE q SET c = 'zz'", "1|10|zz;2|20|zz;"},
    {"ALTER TABLE q ADD (a INTEGER)", "1|10|zz|<null>;2|20|zz|<null>;"},
    {"UPDATE q SET a = b + 1", "1|10|zz|11;2|20|zz|21;"},
    {"ALTER TABLE q DROP b", "1|zz|11;2|zz|21;"},
    {"DROP TABLE q", nullptr},
    {"CREATE TABLE q (id INTEGER NOT NULL, c INTEGER, a VARCHAR(4), PRIMARY KEY (id))", ""},
    {"INSERT INTO q VALUES (5, 7, 'n')", "5|7|n;"},
};

// Fewer, for another process to make (a process per change): a field
// dropped before another, the table made again with other fields.
const std::vector<LayoutStep> kOtherProcessLayoutSteps = {
    {"ALTER TABLE q DROP a", "1|10;2|20;"},
    {"DROP TABLE q", nullptr},
    {"CREATE TABLE q (id INTEGER NOT NULL, b VARCHAR(4), a INTEGER, PRIMARY KEY (id))", ""},
    {"INSERT INTO q VALUES (5, 'n', 7)", "5|n|7;"},
};

// Each read twice by a component closed keeping its lists (the open right
// after the change and the one finding the same definitions again) and
// once by a new component.
void ExpectRowsAfterEachLayoutStep(const std::vector<LayoutStep>& Steps,
                                   const std::function<void(const std::string&)>& Apply) {
    const auto component = [] {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetDatabaseName("DB");
        table->SetTableName("q");
        return table;
    };
    const auto rows = [](TQVNTable& Table) {
        std::string out;
        for (Table.First(); !Table.Eof(); Table.Next()) {
            for (int i = 0; i < Table.FieldCount(); ++i)
                out += (i ? "|" : "") + (Table.Fields(i).IsNull() ? "<null>" : Table.Fields(i).AsString());
            out += ";";
        }
        return out;
    };
    std::unique_ptr<TQVNTable> kept = component();
    // The ids alone, as a statement's projection of the kept component
    // shows them (its close keeps the table's own lists).
    const auto ids = [](const std::string& Rows) {
        std::string out;
        bool inId = true;
        for (const char c : Rows) {
            if (c == ';' || c == '|') inId = c == ';';
            if (inId) out += c;
        }
        return out;
    };
    const auto expectRows = [&](const std::string& Step, const std::string& Expected) {
        for (int open = 0; open < 2; ++open) {
            kept->Open();
            EXPECT_EQ(rows(*kept), Expected) << Step << ", kept component's open " << open;
            kept->CloseKeepingDefinitions();
        }
        for (int open = 0; open < 2; ++open) {
            kept->Open();
            kept->ApplyProjection({"id"}, {""}, true);
            EXPECT_EQ(rows(*kept), ids(Expected)) << Step << ", kept component's projected open " << open;
            kept->CloseKeepingDefinitions();
            kept->Open();
            EXPECT_EQ(rows(*kept), Expected) << Step << ", kept component's open after a projected one " << open;
            kept->CloseKeepingDefinitions();
        }
        std::unique_ptr<TQVNTable> fresh = component();
        fresh->Open();
        EXPECT_EQ(rows(*fresh), Expected) << Step << ", a new component";
    };
    expectRows("as made", "1|x|10;2|yy|20;");
    for (const LayoutStep& step : Steps) {
        Apply(step.Sql);
        if (step.Rows) expectRows(step.Sql, step.Rows);
    }
}

TEST_P(TableComponentDefinitions, RowsReadAfterEachLayoutChangeHereHoldTheirOwnValues) {
    Exec("CREATE TABLE q (id INTEGER NOT NULL, a VARCHAR(10), b INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO q VALUES (1, 'x', 10), (2, 'yy', 20)");
    ExpectRowsAfterEachLayoutStep(kLayoutSteps, [this](const std::string& sql) { Exec(sql); });
}

class TableComponentDefinitionsOtherProcess : public TableComponentDefinitions {};

TEST_P(TableComponentDefinitionsOtherProcess, ChangesOfAnotherProcessAreSeenByTheNextOpen) {
    ExpectEachChangeSeen([this](const std::string& sql) {
        const std::string done = RunWorker("exec " + Quoted(path) + " \"" + sql + "\"");
        ASSERT_EQ(done.rfind("done", 0), 0u) << done;
    });
}

TEST_P(TableComponentDefinitionsOtherProcess, AComponentClosedKeepingItsListsReopensAsANewOneAfterTheirChanges) {
    ExpectEachChangeSeenKeeping([this](const std::string& sql) {
        const std::string done = RunWorker("exec " + Quoted(path) + " \"" + sql + "\"");
        ASSERT_EQ(done.rfind("done", 0), 0u) << done;
    });
}

TEST_P(TableComponentDefinitionsOtherProcess, AKeptComponentsCursorHoldsTheIndexesOfANewOneAfterTheirChanges) {
    ExpectEachChangeSeenByTheKeptCursor([this](const std::string& sql) {
        const std::string done = RunWorker("exec " + Quoted(path) + " \"" + sql + "\"");
        ASSERT_EQ(done.rfind("done", 0), 0u) << done;
    });
}

TEST_P(TableComponentDefinitionsOtherProcess, RowsReadAfterEachLayoutChangeOfAnotherProcessHoldTheirOwnValues) {
    Exec("CREATE TABLE q (id INTEGER NOT NULL, a VARCHAR(10), b INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO q VALUES (1, 'x', 10), (2, 'yy', 20)");
    ExpectRowsAfterEachLayoutStep(kOtherProcessLayoutSteps, [this](const std::string& sql) {
        const std::string done = RunWorker("exec " + Quoted(path) + " \"" + sql + "\"");
        ASSERT_EQ(done.rfind("done", 0), 0u) << done;
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, TableComponentDefinitions, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MultiUser" : "SingleUser";
                         });
INSTANTIATE_TEST_SUITE_P(MultiUser, TableComponentDefinitionsOtherProcess, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "MultiUser"; });

}  // namespace
