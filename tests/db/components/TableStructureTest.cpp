// The table component's structure operations: creating from either kind of
// definitions, refusals inside a transaction, renaming, indexes, emptying,
// restructuring with the records kept; and the table's share of the dataset
// core (the database component it attaches, its name setters).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/sql/QVNExprNodeDate.h"
#include "platform/data/DatabaseError.h"

using namespace tabletest;
using comptest::NativeErrorOf;

namespace {

// Checks the table component's structure operations by changing a table, opening it again and
// reading back its names, values and table list. The fixture builds a three-row table R in the
// shared database, and the tests then rename, index, restructure, copy or repair it. Tests that
// run through a list of cases make their table afresh for each case and drop it at the end, so no
// case sees what another left. Others share one table across cases and check that it stays
// unchanged. Each Table call hands out a separate component, so definitions set on one do not leak
// into the next.
class TableStructure : public TableFixture {
protected:
    // R(ID Integer, NAME String(20), QTY Integer, NOTE String(10)), primary
    // index on ID, three rows.
    TQVNTable& MakeR() {
        TQVNTable& t = Table("R");
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("QTY", platform::ftInteger);
        t.GetFieldDefs().Add("NOTE", platform::ftString, 10);
        t.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        t.CreateTable();
        t.Open();
        // The values are picked for the tests below: sorted by text the names give records 1, 3,
        // 2, and "abc" is the one note that cannot become an integer, which the failing
        // conversions rely on.
        const char* names[] = {"one", "two", "three"};
        const char* notes[] = {"12", "abc", "7"};
        for (int i = 0; i < 3; ++i) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(i + 1);
            t.FieldByName("NAME").SetAsString(names[i]);
            t.FieldByName("QTY").SetAsInteger((i + 1) * 10);
            t.FieldByName("NOTE").SetAsString(notes[i]);
            t.Post();
        }
        // R is handed back closed with its cursor gone, so a test that reads records has to open
        // it first.
        t.Close();
        return t;
    }
    bool HasOldTable() {
        // The prefix must stand at position 0, so a table with OLD_ further inside its name does
        // not count.
        for (const std::string& n : TableNames())
            if (n.rfind("OLD_", 0) == 0) return true;
        return false;
    }
    // Steps run on R just opened, and the field names a list of R shows after them.
    struct AfterOpenCase {
        const char* what;
        std::function<void(TQVNTable&)> after;
        std::vector<std::string> names;
    };
    // The two closing steps have names of their own because both case lists below use them.
    static void CloseKeeping(TQVNTable& t) { t.CloseKeepingDefinitions(); }
    static void CloseKeepingAndOpen(TQVNTable& t) {
        t.CloseKeepingDefinitions();
        t.Open();
    }
    // Runs each case on an R of its own: opens it, applies the steps, and only then reads the
    // names, so a list that is built on first reading is built after the steps and not before. A
    // case may leave the table open or closed; the Close after the comparison runs either way, and
    // the table is dropped so the next MakeR starts without one.
    void ExpectNamesAfterOpen(const std::vector<AfterOpenCase>& cases,
                              const std::function<std::vector<std::string>(TQVNTable&)>& names) {
        for (const AfterOpenCase& c : cases) {
            SCOPED_TRACE(c.what);
            TQVNTable& t = MakeR();
            t.Open();
            c.after(t);
            EXPECT_EQ(names(t), c.names);
            t.Close();
            t.DeleteTable();
        }
    }
    // Lists the field objects of the table in their order, so a field that moved shows up as well
    // as one that was renamed.
    std::vector<std::string> FieldNames(TQVNTable& t) {
        std::vector<std::string> names;
        for (int i = 0; i < t.FieldCount(); ++i) names.push_back(t.Fields(i).FieldName());
        return names;
    }
};

// ---- creating ----

struct CreateCase {
    const char* what;
    std::function<void(TQVNAdvFieldDefs&, TQVNAdvIndexDefs&)> define;
    // Zero means that CreateTable must succeed. Any other value is the native error expected, and
    // then the case ends without a table to open or drop.
    int32_t error;
    const char* message;
    // Called with the new table open; null where success alone is enough.
    std::function<void(TQVNTable&)> check;
};

TEST_F(TableStructure, CreateTableNormalisesAdvancedDefinitions) {
    const std::vector<CreateCase> cases = {
        {"string of size 0", [](auto& f, auto&) { f.Add("S", aftString, 0, false); }, 30453,
         "Cannot create table 'C' with field: S", nullptr},
        {"field without a name", [](auto& f, auto&) { f.Add("", aftInteger, 0, false); }, 30499,
         "Missing field name. FieldNo=0, table 'C'", nullptr},
        {"compressed blob with mode 0",
         [](auto& f, auto&) { f.Add("B", aftBlob, 0, false, caZLIB, 0); }, 20257,
         "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'B'. Cannot create table 'C'", nullptr},
        {"uncompressed blob with any mode", [](auto& f, auto&) { f.Add("B", aftBlob, 0, false, caNone, 0); }, 0,
         nullptr, nullptr},
        {"integer with a size", [](auto& f, auto&) { f.Add("N", aftInteger, 10, false); }, 0, nullptr,
         [](TQVNTable& t) { EXPECT_EQ(t.AdvFieldDefs().Find("N")->Size, 0); }},
        {"guid", [](auto& f, auto&) { f.Add("G", aftGuid, 5, false); }, 0, nullptr,
         [](TQVNTable& t) { EXPECT_EQ(t.QVNFieldDefs().GetFieldDefByName("G")->FieldSize, 38); }},
        {"defaults",
         [](auto& f, auto&) {
             // An empty text default ends up as null and "5" as an integer value, while NOW must
             // stay text, since converting it here would freeze the moment of creation into the
             // table.
             f.Add("EMPTY", aftInteger, 0, false)->DefaultValue().SetAsAnsiString("");
             f.Add("NOWTEXT", aftDateTime, 0, false)->DefaultValue().SetAsAnsiString("NOW");
             f.Add("FIVE", aftInteger, 0, false)->DefaultValue().SetAsAnsiString("5");
         },
         0, nullptr,
         [](TQVNTable& t) {
             EXPECT_TRUE(t.AdvFieldDefs().Find("EMPTY")->DefaultValue().IsNull());
             EXPECT_EQ(t.AdvFieldDefs().Find("NOWTEXT")->DefaultValue().AsAnsiString(), "NOW");
             const TQVNVariant& five = t.AdvFieldDefs().Find("FIVE")->DefaultValue();
             EXPECT_EQ(five.AsAnsiString(), "5");
             EXPECT_FALSE(five.IsStringDataType());
         }},
        {"indexed size of an unsized column",
         [](auto& f, auto& i) {
             f.Add("N", aftInteger, 0, false);
             f.Add("S", aftString, 30, false);
             // Sizes are given per column, in the order of "N;S". The 50 asked for N comes back as
             // 20, because an integer column has no size of its own to index by; the 25 asked for
             // S, a string of 30, is kept.
             i.Add("BY_N", "N;S", 0, false, "", "", "50;25");
         },
         0, nullptr,
         [](TQVNTable& t) {
             TQVNIndexDef* def = t.Handle()->GetIndexDefs().GetIndexDefByName("BY_N");
             ASSERT_NE(def, nullptr);
             EXPECT_EQ(def->GetIndexColumn(0).MaxIndexedSize, 20);
             EXPECT_EQ(def->GetIndexColumn(1).MaxIndexedSize, 25);
         }},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        TQVNTable& t = Table("C");
        c.define(t.AdvFieldDefs(), t.AdvIndexDefs());
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { t.CreateTable(); }, &message), c.error) << message;
        if (c.message) {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
        // A refused creation leaves nothing to open or delete, so the case stops here.
        if (c.error != 0) continue;
        if (c.check) {
            // The definitions as CreateTable left them, and as the file has them.
            t.Open();
            c.check(t);
            t.Close();
        }
        t.DeleteTable();
    }
}

TEST_F(TableStructure, AdvancedDefinitionsWinOverPlatformOnesAndRewriteThem) {
    TQVNTable& t = Table("C");
    // This definition is there to lose: with advanced definitions present it must not become a
    // field.
    t.GetFieldDefs().Add("IGNORED", platform::ftInteger);
    t.AdvFieldDefs().Add("A", aftInteger, 0, true);
    t.AdvFieldDefs().Add("B", aftString, 12, false);
    t.AdvIndexDefs().Add("BY_A", "A", platform::ixUnique);
    t.CreateTable();
    // Two and not three: the platform list is replaced by A and B, not added to, and the single
    // index of the advanced list appears in the platform index list too.
    EXPECT_EQ(t.GetFieldDefs().Count(), 2);
    EXPECT_EQ(t.GetFieldDefs().Items(1).Name, "B");
    EXPECT_EQ(t.GetIndexDefs().Count(), 1);
    t.Open();
    EXPECT_EQ(FieldNames(t), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t.FieldByName("B").Size(), 12);
    EXPECT_TRUE(t.FieldByName("A").Required());
}

TEST_F(TableStructure, AStringFieldOfSizeZeroNamesItsSqlTypeAndSize) {
    TQVNTable& t = Table("C");
    t.AdvFieldDefs().Add("S", aftString, 0, false);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { t.CreateTable(); }, &message), 30453);
    // The type name is taken from the same conversion functions instead of being written out, so
    // the expected text follows the engine's own naming and ends in "(0)", the refused size.
    EXPECT_NE(message.find("S " + BaseFieldTypeToSQLName(AdvancedFieldTypeToBaseFieldType(aftString)) + "(0)"),
              std::string::npos)
        << message;
    EXPECT_FALSE(t.Exists());
}

// ---- refusals inside a transaction ----

struct RefusalCase {
    const char* operation;
    // The native error of the refusal. Most operations have a code of their own, but
    // RestructureTable shares 20181 with RenameTable.
    int32_t code;
    std::function<void(TQVNTable&)> run;
};

TEST_F(TableStructure, EveryStructureOperationIsRefusedInATransactionAndChangesNothing) {
    // R is made once for all the cases, since a refused operation must leave it fit for the next
    // one.
    MakeR();
    const std::vector<RefusalCase> cases = {
        {"CreateTable", 20182,
         [](TQVNTable& t) {
             // With a field to create, only the transaction stands in the way. Had the creation
             // gone through, ONLY would show in the field names checked below.
             t.GetFieldDefs().Add("ONLY", platform::ftInteger);
             t.CreateTable();
         }},
        {"DeleteTable", 20183, [](TQVNTable& t) { t.DeleteTable(); }},
        {"RenameTable", 20181, [](TQVNTable& t) { t.RenameTable("R2"); }},
        {"RenameField", 20179, [](TQVNTable& t) { t.RenameField("NAME", "TITLE"); }},
        {"AddIndex", 20175, [](TQVNTable& t) { t.AddIndex("BY_QTY", "QTY", 0); }},
        {"DeleteIndex", 20177, [](TQVNTable& t) { t.DeleteIndex("PK"); }},
        {"DeleteAllIndexes", 20178, [](TQVNTable& t) { t.DeleteAllIndexes(); }},
        {"RestructureTable", 20181, [](TQVNTable& t) { t.RestructureTable(); }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.operation);
        TQVNTable& t = Table("R");
        // The connection is opened by hand because the table stays closed and a transaction needs
        // a connected database.
        database->Open();
        database->StartTransaction();
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { c.run(t); }, &message), c.code);
        // The message names the operation refused. For code 20181 that is RenameTable, also when
        // RestructureTable was called, so the expected name is chosen by code and not by case.
        EXPECT_NE(message.find(std::string("Cannot perform '") +
                               (c.code == 20181 ? "RenameTable" : c.operation) +
                               "' operation on a database in transaction"),
                  std::string::npos)
            << message;
        // The transaction ends before the checks, so what they read is the table as it stands
        // outside it.
        database->Rollback();
        EXPECT_FALSE(t.Active());
        EXPECT_EQ(t.TableName(), "R");
        // A second component reads the structure from the database, because t may still hold
        // definitions the refused call was given, such as ONLY.
        TQVNTable& check = Table("R");
        check.Open();
        EXPECT_EQ(FieldNames(check), (std::vector<std::string>{"ID", "NAME", "QTY", "NOTE"}));
        EXPECT_EQ(Column(check), (std::vector<int32_t>{1, 2, 3}));
        check.GetIndexDefs().Update();
        EXPECT_EQ(check.GetIndexDefs().Count(), 1);
        check.Close();
        EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
    }
}

TEST_F(TableStructure, EmptyTableNeitherChecksTheNameNorRefusesInATransaction) {
    TQVNTable& t = MakeR();
    database->Open();
    database->StartTransaction();
    // Unlike the operations above, emptying is allowed inside a transaction, and the commit makes
    // it last: the table opened afterwards has no records.
    t.EmptyTable();
    database->Commit();
    t.Open();
    EXPECT_TRUE(Column(t).empty());
    t.Close();
    // A name of nothing but blanks counts as no name, so deleting and opening raise the
    // component's own error.
    TQVNTable& nameless = Table("  ");
    EXPECT_THROW(nameless.DeleteTable(), platform::EDatabaseError);
    EXPECT_THROW(nameless.Open(), platform::EDatabaseError);
}

// ---- renaming, indexes ----

TEST_F(TableStructure, RenameTableAndRenameFieldKeepTheRecords) {
    TQVNTable& t = MakeR();
    t.RenameTable("R2");
    EXPECT_EQ(t.TableName(), "R2");
    EXPECT_EQ(TableNames(), std::vector<std::string>{"R2"});
    // Set to false beforehand so that the check after RenameField shows the setting unchanged by
    // the operation, just as the table is still closed.
    t.SetExclusive(false);
    t.RenameField("NAME", "TITLE");
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(t.Exclusive());
    t.Open();
    EXPECT_EQ(TextColumn(t, "TITLE"), (std::vector<std::string>{"one", "two", "three"}));
    t.Close();
    // A failed rename must leave the table closed too, not stuck in whatever state the attempt
    // needed.
    EXPECT_NE(NativeErrorOf([&] { t.RenameField("NOPE", "X"); }), 0);
    EXPECT_FALSE(t.Active());
}

TEST_F(TableStructure, IndexesAreAddedAndDeletedOnAnOpenOrAClosedTable) {
    TQVNTable& t = MakeR();
    // Each missing or unknown part has its own code: no index name, no field list, and a field the
    // table does not have.
    EXPECT_EQ(NativeErrorOf([&] { t.AddIndex("", "QTY", 0); }), 20046);
    EXPECT_EQ(NativeErrorOf([&] { t.AddIndex("BY_QTY", "", 0); }), 20047);
    EXPECT_EQ(NativeErrorOf([&] { t.AddIndex("BY_QTY", "NOPE", 0); }), 20050);
    // The last argument names the fields sorted downwards, so quantities 30, 20, 10 give records
    // 3, 2, 1.
    t.AddIndex("BY_QTY", "QTY", 0, "QTY");
    t.Open();
    t.SetIndexName("BY_QTY");
    EXPECT_EQ(Column(t), (std::vector<int32_t>{3, 2, 1}));
    // The cursor goes back to no named index before the next structure change, so it is not
    // ordered by an index while the list of indexes changes.
    t.SetIndexName("");
    t.AddIndex("BY_NAME", "NAME", platform::ixCaseInsensitive);
    t.SetIndexName("BY_NAME");
    EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 3, 2}));
    t.SetIndexName("");
    t.DeleteIndex("BY_NAME");
    // Deleting an index only marks the definitions as out of date. They have to be updated before
    // IndexOf can tell that the index is gone.
    EXPECT_FALSE(t.GetIndexDefs().Updated());
    t.GetIndexDefs().Update();
    EXPECT_EQ(t.GetIndexDefs().IndexOf("BY_NAME"), -1);
    t.Close();
    t.DeleteAllIndexes();
    t.GetIndexDefs().Update();
    EXPECT_EQ(t.GetIndexDefs().Count(), 0);
}

TEST_F(TableStructure, ExistsAnswersWithoutRaising) {
    TQVNTable& t = MakeR();
    EXPECT_TRUE(t.Exists());
    EXPECT_FALSE(Table("MISSING").Exists());
    TQVNTable& nowhere = Table("R");
    // Without a database name there is nowhere to look, and the answer is still false and not an
    // exception.
    nowhere.SetDatabaseName("");
    EXPECT_FALSE(nowhere.Exists());
    // The component is given to owner, so nothing here deletes it. Its file does not exist, which
    // makes connecting fail, and Exists has to turn that into false.
    auto* gone = new TQVNDatabase(owner.get());
    gone->SetDatabaseName("GONE");
    gone->SetDatabaseFileName(folder.File("missing.qvn"));
    TQVNTable& missingFile = Table("R");
    missingFile.SetDatabaseName("GONE");
    EXPECT_FALSE(missingFile.Exists());
}

// ---- restructuring ----

struct RestructureCase {
    const char* what;
    std::function<void(TQVNAdvFieldDefs&)> edit;
    // All field names expected after the restructure, in order.
    std::vector<std::string> fields;
    const char* field;
    // The text of the one field named above, record by record; a null reads as "<null>".
    std::vector<std::string> values;
};

TEST_F(TableStructure, RestructureKeepsValuesByFieldIdentityThenByName) {
    const std::vector<RestructureCase> cases = {
        {"rename", [](TQVNAdvFieldDefs& f) { f.Find("NAME")->Name = "TITLE"; },
         {"ID", "TITLE", "QTY", "NOTE"}, "TITLE", {"one", "two", "three"}},
        {"drop", [](TQVNAdvFieldDefs& f) { f.DeleteFieldDef("QTY"); }, {"ID", "NAME", "NOTE"}, "NOTE",
         {"12", "abc", "7"}},
        {"add", [](TQVNAdvFieldDefs& f) { f.Add("EXTRA", aftInteger, 0, false); },
         {"ID", "NAME", "QTY", "NOTE", "EXTRA"}, "EXTRA", {"<null>", "<null>", "<null>"}},
        {"drop and add under the same name",
         [](TQVNAdvFieldDefs& f) {
             // The new NAME has no identity in common with the dropped one, so its values come
             // over by name. It also stands last, as an added field does.
             f.DeleteFieldDef("NAME");
             f.Add("NAME", aftString, 30, false);
         },
         {"ID", "QTY", "NOTE", "NAME"}, "NAME", {"one", "two", "three"}},
        // The dropped field's values must not land in the field renamed to
        // its name, wherever the two stand.
        {"drop one and rename another to its name",
         [](TQVNAdvFieldDefs& f) {
             // NAME keeps its identity under its new name, so NOTE must hold "one", "two",
             // "three". Matching by name first would have brought in "12", "abc", "7" from the
             // dropped field.
             f.DeleteFieldDef("NOTE");
             f.Find("NAME")->Name = "NOTE";
         },
         {"ID", "NOTE", "QTY"}, "NOTE", {"one", "two", "three"}},
        {"drop a later one and rename an earlier one to its name",
         [](TQVNAdvFieldDefs& f) {
             // The same clash the other way round: the surviving field stood after the dropped
             // one, so an order-dependent match would show up here or in the case above.
             f.DeleteFieldDef("NAME");
             f.Find("NOTE")->Name = "NAME";
         },
         {"ID", "QTY", "NAME"}, "NAME", {"12", "abc", "7"}},
        {"type that converts", [](TQVNAdvFieldDefs& f) { f.Find("QTY")->DataType = aftLargeint; },
         {"ID", "NAME", "QTY", "NOTE"}, "QTY", {"10", "20", "30"}},
        {"integer to text", [](TQVNAdvFieldDefs& f) {
             f.Find("QTY")->DataType = aftString;
             f.Find("QTY")->Size = 8;
         },
         {"ID", "NAME", "QTY", "NOTE"}, "QTY", {"10", "20", "30"}},
    };
    for (const RestructureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TQVNTable& t = MakeR();
        // An open derives the restructure definitions anew, so it has to come before the edit;
        // opening between the edit and the restructure would throw the edit away.
        t.Open();
        t.Close();
        c.edit(t.RestructureFieldDefs());
        std::string log;
        EXPECT_TRUE(t.RestructureTable(log)) << log;
        EXPECT_EQ(log, "");
        EXPECT_EQ(t.TableName(), "R");
        // R alone in the list shows that no table used during the restructure stays behind.
        EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
        t.Open();
        EXPECT_EQ(FieldNames(t), c.fields);
        EXPECT_EQ(TextColumn(t, c.field), c.values);
        EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 2, 3}));
        t.Close();
        t.DeleteTable();
    }
}

// The restructure definitions are the field definitions as the last open
// derived them, whatever is done to the field definitions afterwards, and an
// edit of them stands until the next open.
TEST_F(TableStructure, RestructureDefinitionsAreTheLastOpensFieldDefinitions) {
    const std::vector<std::string> opened = {"ID", "NAME", "QTY", "NOTE"};
    const std::vector<AfterOpenCase> cases = {
        {"left open", [](TQVNTable&) {}, opened},
        {"closed", [](TQVNTable& t) { t.Close(); }, opened},
        {"field definitions changed while open",
         [](TQVNTable& t) {
             // The two lists are separate: a rename and an added field in the field definitions
             // must not reach the restructure definitions.
             t.AdvFieldDefs().Find("NAME")->Name = "TITLE";
             t.AdvFieldDefs().Add("EXTRA", aftInteger, 0, false);
         },
         opened},
        {"field definitions cleared while open", [](TQVNTable& t) { t.AdvFieldDefs().Clear(); }, opened},
        {"field definitions changed after the close",
         [](TQVNTable& t) {
             t.Close();
             t.AdvFieldDefs().Add("EXTRA", aftInteger, 0, false);
         },
         opened},
        {"edited, then the field definitions read",
         [](TQVNTable& t) {
             t.RestructureFieldDefs().Find("NAME")->Name = "TITLE";
             // Reading the field definitions after the edit must not rebuild the restructure
             // definitions and lose TITLE.
             EXPECT_EQ(t.AdvFieldDefs().Count(), 4);
             t.Close();
         },
         {"ID", "TITLE", "QTY", "NOTE"}},
        {"closed keeping its definitions", CloseKeeping, opened},
        {"closed keeping its definitions, then opened again", CloseKeepingAndOpen, opened},
        {"edited, closed keeping its definitions and opened again",
         [](TQVNTable& t) {
             // A close that keeps its definitions carries the edit through the next open, while
             // after a plain Close, as in the following case, the open derives the list again and
             // TITLE is gone.
             t.RestructureFieldDefs().Find("NAME")->Name = "TITLE";
             t.CloseKeepingDefinitions();
             t.Open();
         },
         {"ID", "TITLE", "QTY", "NOTE"}},
        {"edited, then opened again",
         [](TQVNTable& t) {
             t.RestructureFieldDefs().Find("NAME")->Name = "TITLE";
             t.Close();
             t.Open();
         },
         opened},
    };
    ExpectNamesAfterOpen(cases, [](TQVNTable& t) {
        std::vector<std::string> names;
        const TQVNAdvFieldDefs& defs = t.RestructureFieldDefs();
        for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.GetDef(i)->Name);
        return names;
    });
}

// The engine field definitions are the visible fields of the last open, as
// the open found them, whenever they are first read: not the cursor's lists
// as a later close, projection or index change left them.
TEST_F(TableStructure, EngineFieldDefinitionsAreTheLastOpensVisibleFields) {
    const std::vector<std::string> opened = {"ID", "NAME", "QTY", "NOTE"};
    const std::vector<AfterOpenCase> cases = {
        {"left open", [](TQVNTable&) {}, opened},
        {"closed", [](TQVNTable& t) { t.Close(); }, {}},
        {"closed keeping its definitions", CloseKeeping, opened},
        {"closed keeping its definitions, then opened again", CloseKeepingAndOpen, opened},
        {"closed keeping its definitions twice, read between the opens",
         [](TQVNTable& t) {
             t.CloseKeepingDefinitions();
             t.Open();
             // This read builds the definitions between the two keeping closes, so the second
             // close has a list already read to keep, not one still waiting to be built.
             EXPECT_EQ(t.QVNFieldDefs().Count(), 4);
             t.CloseKeepingDefinitions();
         },
         opened},
        {"closed keeping, opened and closed", [](TQVNTable& t) {
             t.CloseKeepingDefinitions();
             t.Open();
             t.Close();
         },
         {}},
        {"closed keeping, the table dropped and made again with other fields, opened",
         [this](TQVNTable& t) {
             // What was kept belongs to a table that no longer exists. The open must notice the
             // new fields and give X and Y, not the four kept names.
             t.CloseKeepingDefinitions();
             t.DeleteTable();
             // Another component makes the new R, so t learns of its fields only by opening it.
             TQVNTable& other = Table("R");
             other.GetFieldDefs().Add("X", platform::ftInteger);
             other.GetFieldDefs().Add("Y", platform::ftString, 5);
             other.CreateTable();
             t.Open();
         },
         {"X", "Y"}},
        {"projected", [](TQVNTable& t) { t.ApplyProjection({"NAME", "ID"}, {"", "K"}); }, {"NAME", "K"}},
        {"an index added and dropped while open",
         [](TQVNTable& t) {
             // Adding and dropping an index changes the open cursor, but the definitions first
             // read after it must still be the four fields found at the open.
             t.AddIndex("BY_QTY", "QTY", 0);
             t.DeleteIndex("BY_QTY");
         },
         opened},
        {"read, edited, then a record read",
         [](TQVNTable& t) {
             // The edit is made in the list itself; moving through records afterwards must not
             // rebuild it and bring NAME back.
             t.QVNFieldDefs().GetFieldDef(1)->Name = "TITLE";
             t.First();
             t.Next();
         },
         {"ID", "TITLE", "QTY", "NOTE"}},
        {"edited, then opened again",
         [](TQVNTable& t) {
             // Here the plain close and the new open do replace the edited list.
             t.QVNFieldDefs().GetFieldDef(1)->Name = "TITLE";
             t.Close();
             t.Open();
         },
         opened},
    };
    ExpectNamesAfterOpen(cases, [](TQVNTable& t) {
        std::vector<std::string> names;
        const TQVNFieldDefs& defs = t.QVNFieldDefs();
        for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.GetFieldDef(i)->Name.str());
        return names;
    });
}

// Posting asks whether the table has BLOB fields before it saves or writes
// any: a restructure that gives a table its first BLOB field, or takes its
// last, must change that answer for the records posted afterwards.
TEST_F(TableStructure, PostsStoreBLOBsByTheFieldsTheLastRestructureLeft) {
    using TEdit = std::function<void(TQVNAdvFieldDefs&)>;
    // Shared by two cases: on its own it gives the table its first BLOB field, and followed by a
    // drop it leaves the table without one again.
    const TEdit addDoc = [](TQVNAdvFieldDefs& f) { f.Add("DOC", aftBlob, 0, false); };
    struct Case {
        const char* what;
        // Each a restructure of its own, the table opened after each.
        std::vector<TEdit> edits;
        // The BLOB field written after the last restructure, or none.
        const char* blob;
    };
    const std::vector<Case> cases = {
        {"the first BLOB field added", {addDoc}, "DOC"},
        {"a BLOB field added after a memo",
         {[](TQVNAdvFieldDefs& f) {
             f.Add("MEMO", aftMemo, 0, false);
             f.Add("DOC", aftBlob, 0, false);
         }},
         "DOC"},
        {"the only BLOB field dropped again", {addDoc, [](TQVNAdvFieldDefs& f) { f.DeleteFieldDef("DOC"); }},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQVNTable& t = MakeR();
        // A post before the restructures, so anything the table remembers
        // of its fields is in place when they change.
        t.Open();
        t.Append();
        t.FieldByName("ID").SetAsInteger(4);
        t.Post();
        t.Close();
        // Opening after each restructure derives the definitions from the new structure, so the
        // second edit finds the DOC field that the first one added.
        for (const TEdit& edit : c.edits) {
            edit(t.RestructureFieldDefs());
            std::string log;
            ASSERT_TRUE(t.RestructureTable(log)) << log;
            t.Open();
            t.Close();
        }
        t.Open();
        t.Append();
        t.FieldByName("ID").SetAsInteger(5);
        if (c.blob) t.FieldByName(c.blob).SetAsString(std::string(3000, 'n'));
        t.Post();
        // Record 2 is edited as well as record 5 appended, so storing a BLOB is tried both for a
        // new record and for one that was copied with a null in that field.
        ASSERT_TRUE(t.Locate("ID", {platform::Variant::FromInteger(2)}, 0));
        t.Edit();
        if (c.blob) t.FieldByName(c.blob).SetAsString("edited");
        t.FieldByName("QTY").SetAsInteger(21);
        t.Post();
        t.Close();
        // Closed and opened again so that the values compared come from the stored table and not
        // from the record buffers of the posts.
        t.Open();
        EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 2, 3, 4, 5}));
        // Record 2 went from 20 to 21 by the edit; records 4 and 5 were posted without a quantity.
        EXPECT_EQ(TextColumn(t, "QTY"), (std::vector<std::string>{"10", "21", "30", "<null>", "<null>"}));
        if (c.blob) {
            EXPECT_EQ(TextColumn(t, c.blob),
                      (std::vector<std::string>{"<null>", "edited", "<null>", "<null>", std::string(3000, 'n')}));
        } else {
            // FindField answers null for a missing field, where FieldByName would raise.
            EXPECT_EQ(t.FindField("DOC"), nullptr);
        }
        t.Close();
        t.DeleteTable();
    }
}

TEST_F(TableStructure, ARestructureThatFailsLeavesTheOldTableUnderItsName) {
    TQVNTable& t = MakeR();
    t.Open();
    t.Close();
    // The table can be created with an integer NOTE, so the failure comes later, in the copy, when
    // "abc" of record 2 does not convert. That error leaves RestructureTable as an exception.
    t.RestructureFieldDefs().Find("NOTE")->DataType = aftInteger;
    std::string log;
    EXPECT_ANY_THROW(t.RestructureTable(log));
    EXPECT_EQ(t.TableName(), "R");
    EXPECT_FALSE(HasOldTable());
    EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
    t.Open();
    // All three notes are still text, including those that would have converted.
    EXPECT_EQ(TextColumn(t, "NOTE"), (std::vector<std::string>{"12", "abc", "7"}));
    t.Close();
}

TEST_F(TableStructure, ARestructureThatCannotCreateReportsInTheLog) {
    TQVNTable& t = MakeR();
    t.Open();
    t.Close();
    // A string field of size 0 is refused when the table is created, before any record is copied.
    // This failure is not raised but returned as false, with the reason in the log.
    t.RestructureFieldDefs().Find("NOTE")->Size = 0;
    std::string log;
    EXPECT_FALSE(t.RestructureTable(log));
    EXPECT_EQ(log.rfind("Error restructuring table. Cannot create table due to error: ", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(t.TableName(), "R");
    EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
}

TEST_F(TableStructure, StoppingARestructureFromItsProgressKeepsTheOldTable) {
    TQVNTable& t = MakeR();
    t.Open();
    t.Close();
    t.RestructureFieldDefs().Find("NAME")->Name = "TITLE";
    std::vector<int32_t> percents;
    int befores = 0, afters = 0;
    t.BeforeRestructure = [&](platform::Component*) { ++befores; };
    t.AfterRestructure = [&](platform::Component*) { ++afters; };
    t.OnRestructureProgress = [&](platform::Component*, int32_t percent, bool& go) {
        percents.push_back(percent);
        // Stops at the first report, so only one percentage is collected: one of three records,
        // 33.
        go = false;
    };
    std::string log;
    EXPECT_FALSE(t.RestructureTable(log));
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_EQ(percents, std::vector<int32_t>{33});
    // Both events fire once even though the copy was stopped, so a handler that sets something up
    // beforehand can rely on the later one to undo it.
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(TableNames(), std::vector<std::string>{"R"});
    t.Open();
    EXPECT_EQ(FieldNames(t), (std::vector<std::string>{"ID", "NAME", "QTY", "NOTE"}));
    EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableStructure, ARestructureKeepsTheTableFilterSettingAndReportsProgressToTheEnd) {
    TQVNTable& t = MakeR();
    t.SetFilterText("ID > 1");
    // The filter hides record 1. If it stayed in force during the copy, that record would be lost
    // from the restructured table.
    t.SetFiltered(true);
    t.Open();
    EXPECT_EQ(Column(t), (std::vector<int32_t>{2, 3}));
    t.Close();
    std::vector<int32_t> percents;
    t.OnRestructureProgress = [&](platform::Component*, int32_t percent, bool&) { percents.push_back(percent); };
    t.RestructureFieldDefs().Add("EXTRA", aftInteger, 0, false);
    EXPECT_TRUE(t.RestructureTable());
    // Three reports for three records, although the filter lets only two through, show that the
    // copy ran without it.
    EXPECT_EQ(percents, (std::vector<int32_t>{33, 66, 99}));
    EXPECT_TRUE(t.Filtered());
    // The setting came back switched on, so it is cleared to see whether record 1 survived.
    t.SetFiltered(false);
    t.Open();
    EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableStructure, WithoutEventsARestructureShowsTheWaitWindowUnlessTheDatabaseIsSilent) {
    JournalDialogs dialogs;
    SetQVNEngineDialogs(&dialogs);
    // The dialogs are set for the whole process and point to a local object. Declared after it,
    // this guard is destroyed first and clears the pointer in time, also when an ASSERT leaves the
    // test early.
    struct Reset {
        ~Reset() { SetQVNEngineDialogs(nullptr); }
    } reset;
    TQVNTable& t = MakeR();
    t.Open();
    t.Close();
    t.RestructureFieldDefs().Find("NAME")->Name = "TITLE";
    EXPECT_TRUE(t.RestructureTable());
    // An ASSERT, because the first and last entries are read below and an empty journal has
    // neither.
    ASSERT_GE(dialogs.journal.size(), 4u);
    EXPECT_EQ(dialogs.journal[0], "create");
    EXPECT_NE(std::find(dialogs.journal.begin(), dialogs.journal.end(), "show Restructure Table..."),
              dialogs.journal.end());
    EXPECT_NE(std::find(dialogs.journal.begin(), dialogs.journal.end(), "progress 99"), dialogs.journal.end());
    EXPECT_EQ(dialogs.journal.back(), "free");

    // The user's Abort stops the copy like a handler's Continue False.
    dialogs.journal.clear();
    dialogs.aborted = true;
    t.Open();
    t.Close();
    // The first restructure left the field named TITLE. Renaming it back is aborted, so TITLE must
    // still be found afterwards.
    t.RestructureFieldDefs().Find("TITLE")->Name = "NAME";
    EXPECT_FALSE(t.RestructureTable());
    EXPECT_EQ(dialogs.journal.back(), "free");
    t.Open();
    EXPECT_NE(t.FindField("TITLE"), nullptr);
    t.Close();

    dialogs.journal.clear();
    dialogs.aborted = false;
    // The same rename now succeeds without a single journal entry: silent mode keeps the window
    // away and does not stop the work.
    database->SetSilentMode(true);
    t.Open();
    t.Close();
    t.RestructureFieldDefs().Find("TITLE")->Name = "NAME";
    EXPECT_TRUE(t.RestructureTable());
    EXPECT_TRUE(dialogs.journal.empty());
}

// ---- the record copy ----

TEST_F(TableStructure, TheRecordCopyLogsFailuresGoesOnWhenToldAndPutsTheSourceBack) {
    TQVNTable& source = MakeR();
    TQVNTable& target = Table("COPY");
    target.GetFieldDefs().Add("ID", platform::ftInteger);
    // An integer where the source has text: "12" converts and "abc" does not, so record 2 is
    // copied with a null note and a log entry.
    target.GetFieldDefs().Add("NOTE", platform::ftInteger);
    target.GetFieldDefs().Add("QTY", platform::ftInteger);
    target.GetIndexDefs().Add("BY_QTY", "QTY", platform::ixUnique);
    target.CreateTable();
    target.Open();
    // A record with QTY 30 is there already, so the third copy cannot post.
    target.Append();
    target.FieldByName("QTY").SetAsInteger(30);
    target.Post();
    source.Open();
    source.Next();
    // The source stands on record 2 when the copy starts. The copy reads from the first record to
    // the last and has to return to this bookmark.
    const platform::TBookmark mark = source.GetBookmark();
    std::string log;
    bool go = true;
    std::vector<int32_t> percents;
    // The result is false because of the logged errors, even though the copy went on to the end.
    EXPECT_FALSE(CopyDataSetRecords(&source, source, target, log, go, true, false,
                                    [&](platform::Component* sender, int32_t percent, bool&) {
                                        EXPECT_EQ(sender, &source);
                                        percents.push_back(percent);
                                    },
                                    0, 100));
    EXPECT_EQ(source.CompareBookmarks(source.GetBookmark(), mark), 0);
    // Thirds of 100, rounded: 33, 67, 100. Record 3 counts towards the progress although it could
    // not be posted.
    EXPECT_EQ(percents, (std::vector<int32_t>{33, 67, 100}));
    EXPECT_NE(log.find("Error copying table \"R\". Record #2, field 'NOTE' was copied with Null value due to error: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error copying table \"R\". Record #3 was not imported due to error: "), std::string::npos)
        << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    target.SetIndexName("BY_QTY");
    // Only 10 and 20 were copied; the 30 is the record posted beforehand. Its null note proves it,
    // since the source's record 3 would have brought a 7.
    EXPECT_EQ(Column(target, "QTY"), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(TextColumn(target, "NOTE"), (std::vector<std::string>{"12", "<null>", "<null>"}));

    // Without IgnoreErrors the first failure passes on, the source still goes back.
    target.Close();
    // Emptying also removes the record with quantity 30, so the first failure is now the note
    // "abc" of record 2.
    target.EmptyTable();
    target.Open();
    log.clear();
    go = true;
    // Starts on record 1, so finding the source there after the exception shows that it was moved
    // back from the record that failed.
    source.First();
    EXPECT_ANY_THROW(CopyDataSetRecords(&source, source, target, log, go, false, false, nullptr, 0, 100));
    EXPECT_EQ(source.FieldByName("ID").AsInteger(), 1);
}

// ---- the table's share of the dataset core ----

TEST_F(TableStructure, TwoTablesShareOneDatabaseComponentUntilTheLastLetsGo) {
    MakeR();
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "KeepConnection" : "no KeepConnection");
        // Closed first so that each round starts disconnected and the opening of the tables makes
        // the connection.
        database->Close();
        database->SetKeepConnection(keep);
        TQVNTable& a = Table("R");
        TQVNTable& b = Table("R");
        a.Open();
        b.Open();
        EXPECT_EQ(a.Database(), database);
        EXPECT_EQ(b.Database(), database);
        EXPECT_EQ(database->DataSetCount(), 2);
        a.Close();
        // b is still attached, so closing a must not disconnect the database; a itself has already
        // let go of it.
        EXPECT_TRUE(database->Connected());
        EXPECT_EQ(a.Database(), nullptr);
        b.Close();
        EXPECT_EQ(database->DataSetCount(), 0);
        // With no table left, KeepConnection alone decides: the connection stays when it is set
        // and ends when it is not.
        EXPECT_EQ(database->Connected(), keep);
    }
}

TEST_F(TableStructure, DatabaseNameInMemoryAndTemporarySetters) {
    TQVNTable& t = Table("X");
    struct Step {
        std::function<void()> run;
        const char* name;
        bool inMemory;
    };
    const std::vector<Step> steps = {
        {[&] { t.SetDatabaseName("memory"); }, "memory", true},
        {[&] { t.SetDatabaseName("DB"); }, "DB", false},
        {[&] { t.SetInMemory(true); }, "MEMORY", true},
        {[&] { t.SetInMemory(false); }, "MEMORY", false},
        {[&] { t.SetTemporary(true); }, "TEMP", false},
        {[&] { t.SetTemporary(false); }, "TEMP", false},
    };
    // The steps run on one table in order, each starting from what the last one left. Switching
    // InMemory or Temporary off therefore leaves the name MEMORY or TEMP in place, and a name set
    // as "memory" counts whatever its case.
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(t.DatabaseName(), s.name);
        EXPECT_EQ(t.InMemory(), s.inMemory);
    }
    TQVNTable& open = MakeR();
    open.Open();
    // An open table refuses the change before anything is altered, so both the name and the flag
    // keep their values.
    EXPECT_THROW(open.SetTemporary(true), platform::EDatabaseError);
    EXPECT_EQ(open.DatabaseName(), "DB");
    EXPECT_FALSE(open.Temporary());
    EXPECT_THROW(open.SetTableName("OTHER"), platform::EDatabaseError);
    // The same value while open changes nothing and raises nothing.
    EXPECT_NO_THROW(open.SetDatabaseName("DB"));
}

TEST_F(TableStructure, AMemoryTableIsMadeAndOpenedOnTheMemoryDatabase) {
    // The second argument puts the table on the memory database, which the name checked at the end
    // confirms.
    TQVNTable& t = Table("M", true);
    t.GetFieldDefs().Add("ID", platform::ftInteger);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(7);
    t.Post();
    EXPECT_EQ(Column(t), std::vector<int32_t>{7});
    EXPECT_EQ(t.Database()->DatabaseName(), "MEMORY");
}

TEST_F(TableStructure, ANewRecordGetsTheDefaultsOfItsLargeTextAndBinaryFields) {
    TQVNTable& t = Table("B");
    t.AdvFieldDefs().Add("ID", aftInteger, 0, false);
    // Text converts to a binary value, not to large text: that default is
    // given as a value of its own type.
    t.AdvFieldDefs().Add("M", aftMemo, 0, false)->DefaultValue().SetData("hello", 5, bftClob, true);
    t.AdvFieldDefs().Add("B", aftBlob, 0, false)->DefaultValue().SetAsAnsiString("raw");
    t.AdvFieldDefs().Add("PLAIN", aftMemo, 0, false);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(1);
    t.Post();
    t.Close();
    // Opened again so that the defaults are read from the stored record: only ID was set by hand,
    // and PLAIN, which has no default, stays null.
    t.Open();
    EXPECT_EQ(t.FieldByName("M").AsString(), "hello");
    EXPECT_EQ(t.FieldByName("B").AsString(), "raw");
    EXPECT_TRUE(t.FieldByName("PLAIN").IsNull());
}

// ---- LASTAUTOINC's table ----

TEST_F(TableStructure, LastAutoincReadsThroughAReadOnlyTable) {
    TQVNTable& t = Table("A");
    t.AdvFieldDefs().Add("ID", aftAutoInc, 0, false);
    t.AdvFieldDefs().Add("N", aftInteger, 0, false);
    t.CreateTable();
    t.Open();
    // ID is never set here; the three posts number the records 1 to 3.
    for (int i = 0; i < 3; ++i) {
        t.Append();
        t.FieldByName("N").SetAsInteger(i);
        t.Post();
    }
    EXPECT_EQ(t.LastAutoincValue("ID"), 3);
    t.Close();
    // The node gets the database and table by name and finds the value by itself, with the
    // component t closed.
    TQVNExprNodeSystem node(doLASTAUTOINC, "", "DB", "A", "ID", false);
    EXPECT_EQ(node.GetDataType(), aftAutoInc);
    EXPECT_EQ(node.GetDataValue()->AsInt64(), 3);
    // Constructing the node is enough to raise, so the lookup happens in the constructor. An
    // unknown field has its own code, while for a missing table only some native error is asked
    // for.
    EXPECT_EQ(NativeErrorOf([] { TQVNExprNodeSystem(doLASTAUTOINC, "", "DB", "A", "NOPE", false); }), 30337);
    EXPECT_NE(NativeErrorOf([] { TQVNExprNodeSystem(doLASTAUTOINC, "", "DB", "MISSING", "ID", false); }), 0);
}

TEST_F(TableStructure, RepairTableOpensTheTableOnceInRepairMode) {
    TQVNTable& t = MakeR();
    EXPECT_NO_THROW(t.RepairTable());
    // The flags are back at 0 after the repair, so the Open below is an ordinary one.
    EXPECT_EQ(t.DBFlags(), 0);
    t.Open();
    EXPECT_EQ(Column(t), (std::vector<int32_t>{1, 2, 3}));
    t.Close();
    TQVNTable& missing = Table("MISSING");
    EXPECT_ANY_THROW(missing.RepairTable());
    // A repair that fails must reset the flags as well, or the component's next open would still
    // be in repair mode.
    EXPECT_EQ(missing.DBFlags(), 0);
}

}  // namespace
