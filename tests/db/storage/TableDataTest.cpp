// The open-table object's own operations over the test kinds: field and
// index set-up, the cursor's record layout and the record size, emptying the
// table, renaming fields, clearing BLOB fields, and finding or creating an
// index with its page changes applied or cancelled.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IndexTestSupport.h"
#include "StorageTestUtil.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"

using indextest::IndexStore;
using indextest::TestIndexManager;
using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::RecordOf;
using tabletest::TestDatabaseData;
using tabletest::TestTableData;

namespace {

// Parallel lists that describe one index: entry i of each gives the name, direction and case
// setting of column i. The find-or-create tests pass these same three lists, so a second request
// describes the index the first one made.
const TQVNStringList kFields{"V"}, kAsc{"ASC"}, kCase{"CASE"};

// The returned pointer is the list's own element, so a caller can go on setting it, as
// DefineFields does with the counter of N. The size passed is 0, so a test that needs a string
// length calls SetFieldDefDataType itself.
TQVNFieldDef* AddField(TQVNFieldDefs& defs, const std::string& name, TQVNAdvancedFieldType type) {
    TQVNFieldDef* field = defs.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, 0);
    return field;
}

// Whether another thread could take the database's lock now.
class LockProbeDatabase : public TestDatabaseData {
public:
    // The attempt is made on a new thread because the calling thread cannot test its own hold:
    // try_lock by the owner succeeds on a recursive mutex and is undefined on a plain one. A lock
    // that was taken is given back at once, and join makes the result complete before it is read.
    bool FreeForOtherThreads() {
        bool taken = false;
        std::thread([&] {
            taken = FCSect.try_lock();
            if (taken) FCSect.unlock();
        }).join();
        return taken;
    }
};

// Writes the page-change slots and the single-field BLOB clears it is asked
// for to a log.
class LoggingTable : public TestTableData {
public:
    using TestTableData::TestTableData;

    // The entry is written before the base call, so a call that throws is still in the log.
    // Session 3 inside a transaction gives "apply 3 in transaction", outside one just "apply 3".
    void ApplyChanges(int32_t sessionID, bool inTransaction) override {
        log.push_back("apply " + std::to_string(sessionID) + (inTransaction ? " in transaction" : ""));
        TestTableData::ApplyChanges(sessionID, inTransaction);
    }
    void CancelChanges(int32_t sessionID, bool inTransaction) override {
        log.push_back("cancel " + std::to_string(sessionID) + (inTransaction ? " in transaction" : ""));
        TestTableData::CancelChanges(sessionID, inTransaction);
    }
    // The base version is not called, so the record's bytes stay as they are and a zeroed buffer
    // will do for a record. Both lists grow together: entry i of each belongs to the same call.
    void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override {
        clearedFields.push_back(fieldNo);
        clearedBuffers.push_back(recordBuffer);
    }

    std::vector<std::string> log;
    std::vector<int32_t> clearedFields;
    std::vector<uint8_t*> clearedBuffers;
};

// A logging table of one database with the test index manager, fields
// V Integer (the key of the test indexes) and N AutoInc Integer, and a
// cursor of session 3 on it.
struct Table {
    // The session, the record buffer and the table are tied together by pointers to members, so a
    // Table must stay where it was built and not be copied or moved. The cursor gets its own field
    // V here, while the table itself has no fields until SetFieldDefs is called on it.
    Table() {
        session.FSessionID = 3;
        cursor.FSession = &session;
        cursor.FTableName = "T";
        cursor.FCurrentRecordBuffer = current.data();
        AddField(cursor.FFieldDefs, "V", aftInteger);
        auto indexManager = std::make_unique<TestIndexManager>(table, store);
        // The plain pointer is taken before the move, since the unique_ptr is empty afterwards.
        // The table owns the manager from then on, and the pointer is good for as long as the
        // table keeps it.
        manager = indexManager.get();
        table.UseIndexManager(std::move(indexManager));
    }

    // With these settings the counter of N stands at 10 and its first value is 10 + 5 = 15, which
    // the emptying test relies on.
    void DefineFields() {
        TQVNFieldDefs defs;
        AddField(defs, "V", aftInteger);
        TQVNFieldDef* n = AddField(defs, "N", aftAutoIncInteger);
        n->AutoincInitialValue = 10;
        n->AutoincIncrement = 5;
        table.SetFieldDefs(defs);
    }
    // The record goes in under the cursor's session, 3, and its id is dropped. The table needs no
    // field definitions for this: several tests add records without calling DefineFields.
    void AddRecord(int32_t value) {
        TQVNPageItemID id;
        const Bytes record = RecordOf(value);
        table.Records().AddRecord(session.FSessionID, record.data(), id);
    }
    // Goes straight to the index manager instead of through the table's FindOrCreateIndex. The id
    // returned is the one Def expects.
    int32_t AddIndex(const std::string& name, const std::string& field = "V") {
        TQVNIndexDef def;
        def.Name = name;
        def.AssignByNames({field}, kAsc, kCase);
        return manager->CreateIndex(cursor, def);
    }
    // The id must belong to a definition the manager still holds, because the result of the lookup
    // is dereferenced without a check.
    const TQVNIndexDef& Def(int32_t indexID) {
        return *static_cast<const TQVNIndexDef*>(manager->IndexDefs().GetDefByObjectId(indexID));
    }
    const TQVNFieldDefs& Fields() { return table.FieldManager()->FieldDefs(); }
    std::vector<std::string> FieldNames() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < Fields().Count(); ++i) names.push_back(Fields().GetFieldDef(i)->Name);
        return names;
    }
    // Puts the cursor on item 0 of the page with both end flags cleared, a known position that a
    // later check can recognise as restored.
    void StandOn(int32_t pageNo) {
        cursor.FirstPosition = cursor.LastPosition = false;
        cursor.CurrentRecordID = TQVNPageItemID{pageNo, 0};
    }

    // The order of these members matters: the table is built with the database's address and its
    // index manager with the store, so both are declared before the table and outlive it when
    // members are destroyed in reverse.
    IndexStore store;
    LockProbeDatabase database;
    LoggingTable table{&database};
    TestIndexManager* manager;
    TQVNBaseSession session;
    TQVNCursor cursor;
    Bytes current = RecordOf(0);
};

// The engine-wide design-time flag, put back however the test ends.
class DesignModeScope {
public:
    // The old value is read in the initialiser list, before the body overwrites the flag. Scopes
    // can therefore be nested, each putting back what it found.
    explicit DesignModeScope(bool value) : FSaved(IsDesignMode()) { SetIsDesignMode(value); }
    DesignModeScope(const DesignModeScope&) = delete;
    DesignModeScope& operator=(const DesignModeScope&) = delete;
    ~DesignModeScope() { SetIsDesignMode(FSaved); }

private:
    bool FSaved;
};

// ---------------------------------------------------------------------------
// Field and index set-up, record layout

TEST(TableDataSetUp, FieldDefsAreNumberedCopiedLaidOutAndTheirCountersStarted) {
    Table t;
    TQVNFieldDefs defs;
    AddField(defs, "V", aftInteger);
    AddField(defs, "N", aftAutoIncInteger)->AutoincInitialValue = 10;
    AddField(defs, "D", aftDouble);
    t.table.SetFieldDefs(defs);

    ASSERT_NE(nullptr, t.table.FieldManager());
    EXPECT_EQ(std::vector<std::string>({"V", "N", "D"}), t.FieldNames());
    for (int32_t i = 0; i < 3; ++i) {
        // The numbers are written into the caller's list as well as into the table's copy,
        // counting from 1 while list positions count from 0.
        EXPECT_EQ(i + 1, defs.GetFieldDef(i)->ObjectID) << "ids in list order";
        EXPECT_EQ(i + 1, t.Fields().GetFieldDef(i)->ObjectID);
    }
    EXPECT_NE(defs.GetFieldDef(0), t.Fields().GetFieldDef(0)) << "the manager keeps a copy";
    // One null-bitmap byte, then the fields back to back.
    EXPECT_EQ(1, t.Fields().GetFieldDef(0)->MemoryOffset);
    // An Integer takes four bytes in the record: V starts at 1, so N starts at 1 + 4 = 5 and D at
    // 5 + 4 = 9.
    EXPECT_EQ(5, t.Fields().GetFieldDef(1)->MemoryOffset);
    EXPECT_EQ(9, t.Fields().GetFieldDef(2)->MemoryOffset);
    // The list has one entry per field, by position, and not just one per counter: V and D hold 0,
    // and N holds its initial value.
    EXPECT_EQ(std::vector<int64_t>({0, 10, 0}), t.table.FieldManager()->LastAutoIncValues());

    t.table.InitCursorLayout(t.cursor);
    EXPECT_EQ(1, t.cursor.FFieldValuesOffset);
    EXPECT_EQ(t.Fields().GetMemoryRecordBufferSize(), t.cursor.FRecordSize);
    EXPECT_EQ(t.cursor.FRecordSize, t.table.GetRecordSize());
}

TEST(TableDataSetUp, AFieldListWithANameTwiceLeavesTheFieldsAsTheyWere) {
    Table t;
    t.DefineFields();
    TQVNFieldDefs defs;
    AddField(defs, "A", aftInteger);
    // The two names differ in case alone, which is enough to count as the same name, whatever the
    // types.
    AddField(defs, "a", aftDouble);
    EXPECT_EQ(10424, NativeErrorOf([&] { t.table.SetFieldDefs(defs); }));
    // These are still the names and the layout from DefineFields: N lies behind the bitmap byte
    // and the four bytes of V. Nothing of the refused list may show.
    EXPECT_EQ(std::vector<std::string>({"V", "N"}), t.FieldNames());
    EXPECT_EQ(5, t.Fields().GetFieldDef(1)->MemoryOffset);
}

// A table defined again (a restructure, a result table made anew) holds the
// new list alone, laid out and counted afresh, with every setting the given
// list carries; what the metadata load counted stays the table's.
TEST(TableDataSetUp, FieldDefsSetAgainReplaceTheOldListWhole) {
    Table t;
    t.DefineFields();
    // The count is set on the table's own list, and the list given below is not assigned one. The
    // 2 expected afterwards therefore has to come from the table.
    t.table.FieldManager()->EditFieldDefs([](TQVNFieldDefs& Fields) { Fields.LoadedItemCount = 2; });
    TQVNFieldDefs defs;
    TQVNFieldDef* text = defs.AddCreated();
    text->Name = "S";
    text->SetFieldDefDataType(aftString, 6);
    text->DefaultValue().SetAsAnsiString("abc");
    TQVNFieldDef* counter = AddField(defs, "C", aftAutoIncInteger);
    counter->AutoincInitialValue = 40;
    counter->AutoincIncrement = 3;
    counter->AutoincCycled = true;
    t.table.SetFieldDefs(defs);

    EXPECT_EQ(std::vector<std::string>({"S", "C"}), t.FieldNames());
    EXPECT_EQ(2, t.Fields().LoadedItemCount);
    const TQVNFieldDef& held = *t.Fields().GetFieldDef(0);
    const TQVNFieldDef& number = *t.Fields().GetFieldDef(1);
    EXPECT_NE(text, &held) << "the table keeps a copy of its own";
    EXPECT_EQ("abc", held.DefaultValue().AsAnsiString());
    EXPECT_EQ(6, held.FieldSize);
    EXPECT_EQ(1, held.MemoryOffset);
    // The offset is worked out from the string's size in memory, which need not equal its declared
    // length of 6.
    EXPECT_EQ(1 + held.MemoryDataSize, number.MemoryOffset);
    EXPECT_EQ(3, number.AutoincIncrement);
    EXPECT_TRUE(number.AutoincCycled);
    // The old counters {0, 10} are gone: S has no counter and holds 0, and C starts at its own
    // initial value of 40.
    EXPECT_EQ(std::vector<int64_t>({0, 40}), t.table.FieldManager()->LastAutoIncValues());
    EXPECT_EQ(t.Fields().GetMemoryRecordBufferSize(), t.table.GetRecordSize());
}

TEST(TableDataSetUp, IndexDefsAreNumberedAndBecomeTheIndexManagers) {
    Table t;
    TQVNIndexDefs defs;
    for (const char* name : {"A", "B"}) {
        auto* def = static_cast<TQVNIndexDef*>(defs.AddCreated());
        def->Name = name;
        def->AssignByNames(kFields, kAsc, kCase);
    }
    t.table.SetIndexDefs(defs);

    ASSERT_EQ(2, t.manager->IndexDefs().Count());
    EXPECT_EQ(1, defs.GetIndexDef(0)->ObjectID);
    EXPECT_EQ(2, defs.GetIndexDef(1)->ObjectID);
    // Def looks up by id in the manager's own list, so this shows that the numbers reached the
    // manager and not just the caller's list.
    EXPECT_EQ("B", t.Def(2).Name.str());
}

// Uses a bare table, because the Table fixture always installs an index manager.
TEST(TableDataSetUp, IndexDefsWithoutAnIndexManagerAreRefusedBeforeAnyIdIsTaken) {
    TestDatabaseData database;
    TestTableData table(&database);
    TQVNIndexDefs defs;
    static_cast<TQVNIndexDef*>(defs.AddCreated())->Name = "A";
    EXPECT_THROW(table.SetIndexDefs(defs), std::logic_error);
    // A definition that has not been numbered has the id -1. Finding it here means the missing
    // manager was noticed before numbering began, so the caller can use the list again.
    EXPECT_EQ(-1, defs.GetIndexDef(0)->ObjectID);
}

TEST(TableDataRecordSize, NoFieldsRaise10131OutsideDesignMode) {
    // Two ways of having no fields: a table that was given no list at all, and one whose list is
    // empty. SetFieldDefs accepts the empty list; the error comes when the record size is asked
    // for.
    Table withoutManager;
    Table withEmptyList;
    TQVNFieldDefs none;
    withEmptyList.table.SetFieldDefs(none);
    // The flag is set explicitly so that the expected error does not depend on its value when the
    // test starts.
    DesignModeScope designMode(false);
    for (Table* t : {&withoutManager, &withEmptyList}) {
        std::string message;
        EXPECT_EQ(10131, NativeErrorOf([&] { t->table.GetRecordSize(); }, &message));
        // rfind with start position 0 can match at the very beginning only, so this tests a prefix
        // and lets the message go on after it. The other message checks work the same way.
        EXPECT_EQ(0u, message.rfind("Error creating table - no fields were specified", 0)) << message;
        t->cursor.FRecordSize = 77;
        EXPECT_EQ(10131, NativeErrorOf([&] { t->table.InitCursorLayout(t->cursor); }));
    }
}

TEST(TableDataRecordSize, NoFieldsAtDesignTimeGiveAnEmptyRecord) {
    Table t;
    {
        DesignModeScope designMode(true);
        // A value other than 0 is put in first, so the 0 expected below must have been written by
        // InitCursorLayout.
        t.cursor.FFieldValuesOffset = 9;
        t.table.InitCursorLayout(t.cursor);
        EXPECT_EQ(0, t.cursor.FFieldValuesOffset);
        EXPECT_EQ(TQVNFieldDefs().GetMemoryRecordBufferSize(), t.cursor.FRecordSize);
    }
    // The inner scope has ended and put the flag back. The check also relies on design mode being
    // off when the test began.
    EXPECT_FALSE(IsDesignMode());
}

// ---------------------------------------------------------------------------
// Emptying the table and its indexes

TEST(TableDataEmpty, AutoincrementRestartsAndEveryIndexIsEmptied) {
    Table t;
    t.DefineFields();
    for (int32_t v : {4, 2, 9}) t.AddRecord(v);
    const int32_t a = t.AddIndex("A");
    const int32_t b = t.AddIndex("B");
    // This reference is used again after EmptyTable, so emptying must keep the same field manager
    // object and reset its counters in place.
    TQVNBaseFieldManager& fields = *t.table.FieldManager();
    // The counter starts at 10 and each call adds 5, giving 15, 20, 25 and so on until the eighth
    // call returns 50. The argument 1 is the position of N in the field list.
    int64_t reached = 0;
    while (reached < 50) reached = fields.InternalGetNextAutoinc(1);
    ASSERT_EQ(50, reached);

    t.table.EmptyTable(&t.cursor);

    // A counter that had not been reset would give 55 here.
    EXPECT_EQ(15, fields.InternalGetNextAutoinc(1)) << "initial value plus increment";
    EXPECT_TRUE(t.store.roots[t.Def(a).RootPageNo].empty());
    EXPECT_TRUE(t.store.roots[t.Def(b).RootPageNo].empty());
    EXPECT_EQ(2, t.store.Calls("EmptyIndex"));
    EXPECT_EQ(2, t.manager->IndexDefs().Count()) << "the definitions stay";
}

TEST(TableDataEmpty, WithoutCursorOrManagersNothingFails) {
    TestDatabaseData database;
    TestTableData table(&database);
    EXPECT_NO_THROW(table.EmptyTable(nullptr));
    EXPECT_NO_THROW(table.EmptyAllIndexes(-2));
    EXPECT_NO_THROW(table.DeleteAllIndexes(nullptr));
    // The calls above cover whatever indexes exist, and having none is fine for them. This one
    // names a particular index, so a table without an index manager must answer with an error.
    EXPECT_EQ(20018, NativeErrorOf([&] { table.EmptyIndex(1, -2); }));
}

TEST(TableDataIndexes, EmptyIndexEmptiesOnlyThatIndex) {
    Table t;
    for (int32_t v : {4, 2}) t.AddRecord(v);
    const int32_t a = t.AddIndex("A");
    const int32_t b = t.AddIndex("B");
    t.table.EmptyIndex(a, 3);
    EXPECT_TRUE(t.store.roots[t.Def(a).RootPageNo].empty());
    // Index B keeps its two entries, for the records 4 and 2.
    EXPECT_EQ(2u, t.store.roots[t.Def(b).RootPageNo].size());
    // The lock must be free again once the call has returned; a hold left behind would block other
    // threads of the database.
    EXPECT_TRUE(t.database.FreeForOtherThreads());
}

// A kind whose drop keeps the definition.
class KeepingDropTable : public LoggingTable {
public:
    using LoggingTable::LoggingTable;
    // DeleteAllIndexes drops through this virtual method. Here the drop is counted and nothing is
    // removed, so the number of definitions does not go down.
    void DeleteIndex(int32_t, TQVNCursor*) override { ++drops; }
    int drops = 0;
};

TEST(TableDataIndexes, DeleteAllIndexesStopsWhenADropKeepsItsDefinition) {
    IndexStore store;
    TestDatabaseData database;
    KeepingDropTable table(&database);
    auto indexManager = std::make_unique<TestIndexManager>(table, store);
    TQVNIndexDefs defs;
    static_cast<TQVNIndexDef*>(defs.AddCreated())->Name = "A";
    // This hands over the definition alone: no index is built and no record is needed, as the test
    // is about the count of definitions.
    indexManager->CreateIndexDefs(defs);
    table.UseIndexManager(std::move(indexManager));
    EXPECT_THROW(table.DeleteAllIndexes(nullptr), std::logic_error);
    // The lack of progress is noticed after the first drop. A loop that just ran until no
    // definitions were left would not end here.
    EXPECT_EQ(1, table.drops);
}

TEST(TableDataIndexes, DeleteAllIndexesDropsEveryDefinitionAndItsEntries) {
    Table t;
    t.AddRecord(1);
    for (const char* name : {"A", "B", "C"}) t.AddIndex(name);
    t.table.DeleteAllIndexes(&t.cursor);
    EXPECT_EQ(0, t.manager->IndexDefs().Count());
    EXPECT_EQ(3, t.store.Calls("DropIndex"));
    // Dropping goes further than EmptyIndex: the roots themselves disappear from the store, not
    // just the entries under them.
    EXPECT_TRUE(t.store.roots.empty());
}

// ---------------------------------------------------------------------------
// Renaming fields

struct RenameCase {
    // For a refused rename, fieldsAfter repeats the starting names V and W, which shows that the
    // error left the list unchanged.
    std::string from, to;
    int32_t code;  // 0: renamed
    std::vector<std::string> fieldsAfter;
};

TEST(TableDataRenameField, NamesCompareIgnoringCase) {
    const std::vector<RenameCase> cases = {
        {"W", "v", 30344, {"V", "W"}},   // differs from another field only in case
        {"W", "V", 30344, {"V", "W"}},   // exactly another field's name
        {"X", "Y", 30343, {"V", "W"}},   // no such field
        {"w", "Z", 0, {"V", "Z"}},       // found whatever its case
        {"W", "w", 0, {"V", "w"}},       // a field may change the case of its own name
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        // Each case gets a table of its own, so a rename that succeeds does not affect the next
        // case.
        Table t;
        TQVNFieldDefs defs;
        AddField(defs, "V", aftInteger);
        AddField(defs, "W", aftInteger);
        t.table.SetFieldDefs(defs);
        std::string message;
        EXPECT_EQ(c.code, NativeErrorOf([&] { t.table.RenameField(c.from, c.to); }, &message));
        if (c.code == 30343) {
            EXPECT_EQ(0u, message.rfind("Field 'X' not found", 0)) << message;
        }
        if (c.code == 30344) {
            // The message repeats the new name as the caller wrote it: renaming W to "v" reports
            // 'v', although the field in the way is spelled V.
            EXPECT_EQ(0u, message.rfind("Cannot rename field 'W'. Field '" + c.to + "' already exists", 0)) << message;
        }
        EXPECT_EQ(c.fieldsAfter, t.FieldNames());
    }
}

TEST(TableDataRenameField, IndexColumnsFollowAndLongNamesAreCut) {
    Table t;
    TQVNFieldDefs defs;
    AddField(defs, "V", aftInteger);
    AddField(defs, "W", aftInteger);
    t.table.SetFieldDefs(defs);
    TQVNIndexDef def;
    def.Name = "VW";
    // The index names its first column "v" while the field is "V". The rename below must still
    // find that column, so columns are matched without regard to case too.
    def.AssignByNames({"v", "W"}, {"ASC", "DESC"}, {"CASE", "CASE"});
    const int32_t id = t.manager->CreateIndex(t.cursor, def);

    t.table.RenameField("V", "Renamed");
    EXPECT_EQ("Renamed", t.Def(id).GetIndexColumn(0).FieldName);
    EXPECT_EQ("W", t.Def(id).GetIndexColumn(1).FieldName);

    const std::string longName(300, 'L');
    // The old name is given in lower case and still finds "Renamed". The new name of 300
    // characters is cut to 255 in the field and in the index column alike, so the two still agree.
    t.table.RenameField("renamed", longName);
    EXPECT_EQ(longName.substr(0, 255), t.Fields().GetFieldDef(0)->Name.str());
    EXPECT_EQ(longName.substr(0, 255), t.Def(id).GetIndexColumn(0).FieldName);
}

TEST(TableDataRenameField, ATableWithoutFieldsHasNoFieldToRename) {
    TestDatabaseData database;
    TestTableData table(&database);
    // Having no fields gives the same error as an unknown name, so callers need no separate case
    // for it.
    EXPECT_EQ(30343, NativeErrorOf([&] { table.RenameField("V", "W"); }));
}

// ---------------------------------------------------------------------------
// BLOB fields

TEST(TableDataBlobs, EveryBlobKindFieldIsClearedOnceInFieldOrder) {
    Table t;
    TQVNFieldDefs defs;
    AddField(defs, "V", aftInteger);
    AddField(defs, "B", aftBlob);
    AddField(defs, "M", aftMemo);
    AddField(defs, "S", aftString);
    AddField(defs, "W", aftWideMemo);
    AddField(defs, "G", aftGraphic);
    t.table.SetFieldDefs(defs);
    Bytes record(static_cast<size_t>(t.table.GetRecordSize()), 0);

    t.table.ClearBLOBFieldsInRecordBuffer(record.data());
    // These are list positions counted from 0, not object ids: B is 1, M is 2, W is 4 and G is 5.
    // The Integer V at 0 and the String S at 3 are passed over.
    EXPECT_EQ(std::vector<int32_t>({1, 2, 4, 5}), t.table.clearedFields);
    // Each of the four calls gets the start of the record, not the address of the field, so the
    // method called has to find the field from its number.
    EXPECT_EQ(std::vector<uint8_t*>(4, record.data()), t.table.clearedBuffers);
}

TEST(TableDataBlobs, WithoutBlobFieldsNothingIsCleared) {
    Table t;
    Bytes record(8, 0);
    t.table.ClearBLOBFieldsInRecordBuffer(record.data());  // no field manager
    t.DefineFields();
    t.table.ClearBLOBFieldsInRecordBuffer(record.data());
    EXPECT_TRUE(t.table.clearedFields.empty());
}

TEST(TableDataBlobs, ABlobFieldWithoutBlockSizeRaisesBeforeAnyClear) {
    Table t;
    TQVNFieldDefs defs;
    // B alone is given a block size of 0. C keeps its default, yet it must not be cleared either
    // once B has raised the error.
    AddField(defs, "B", aftBlob)->BLOBBlockSize = 0;
    AddField(defs, "C", aftBlob);
    t.table.SetFieldDefs(defs);
    Bytes record(static_cast<size_t>(t.table.GetRecordSize()), 0);
    EXPECT_EQ(10421, NativeErrorOf([&] { t.table.ClearBLOBFieldsInRecordBuffer(record.data()); }));
    EXPECT_TRUE(t.table.clearedFields.empty());
}

TEST(TableDataAutoinc, TheBaseHasNoLastValueOfItsOwn) {
    Table t;
    t.DefineFields();
    // This moves the field manager's counter for N to 15, yet the table's own LastAutoincValue
    // still answers 0: the base class does not consult that counter.
    t.table.FieldManager()->InternalGetNextAutoinc(1);
    EXPECT_EQ(0, t.table.LastAutoincValue(1, t.session));
}

// ---------------------------------------------------------------------------
// Finding or creating an index

TEST(TableDataFindOrCreateIndex, CreatesThenFindsAndAppliesEachTime) {
    Table t;
    for (int32_t v : {3, 1}) t.AddRecord(v);
    t.StandOn(1);
    // The hook stands in for the cursor movement of a real build, so the checks on the cursor
    // below fail if its position is not saved and restored.
    t.store.onBuild = [&] { t.cursor.FirstPosition = true; };  // a build walks the table

    bool isCreated = false;
    const std::string name = t.table.FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated);
    EXPECT_TRUE(isCreated);
    // The name is generated, so just its beginning is fixed; the second call must return exactly
    // the same name.
    EXPECT_EQ(0u, name.rfind("TEMPORARY_INDEX_", 0)) << name;
    EXPECT_FALSE(t.cursor.FirstPosition);
    EXPECT_EQ(1, t.cursor.CurrentRecordID.PageNo);
    EXPECT_TRUE(t.table.IndexExists(t.cursor, kFields, kAsc, kCase));

    t.session.FInTransaction = true;
    EXPECT_EQ(name, t.table.FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated));
    EXPECT_FALSE(isCreated);
    EXPECT_EQ(1, t.store.Calls("CreateIndex"));
    // The second call builds nothing, which the count of one CreateIndex confirms, but it still
    // applies the changes, this time with the session's transaction flag passed on.
    EXPECT_EQ(std::vector<std::string>({"apply 3", "apply 3 in transaction"}), t.table.log);
    EXPECT_TRUE(t.database.FreeForOtherThreads());
}

TEST(TableDataFindOrCreateIndex, AFailedBuildCancelsPassesTheErrorOnAndRestoresTheCursor) {
    Table t;
    t.AddRecord(3);
    t.StandOn(0);
    // The build moves the cursor first and fails afterwards, so the position has to be restored on
    // the error path as well.
    t.store.onBuild = [&] {
        t.cursor.LastPosition = true;
        t.cursor.CurrentRecordID = TQVNPageItemID{7, 1};
        throw EQVNException(777, "build failed");
    };

    bool isCreated = false;
    EXPECT_EQ(777, NativeErrorOf([&] { t.table.FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated); }));
    // A single cancel and no apply: the changes of a failed build are discarded before the caller
    // sees the original error 777.
    EXPECT_EQ(std::vector<std::string>({"cancel 3"}), t.table.log);
    EXPECT_FALSE(t.cursor.LastPosition);
    EXPECT_EQ(0, t.cursor.CurrentRecordID.PageNo);
    EXPECT_EQ(0, t.cursor.CurrentRecordID.ItemNo);
    // The definition must go along with the failed build; if it stayed, a later search could find
    // an index that has no content.
    EXPECT_EQ(0, t.manager->IndexDefs().Count());
    EXPECT_TRUE(t.database.FreeForOtherThreads());
}

TEST(TableDataFindOrCreateIndex, AnIndexWhoseDefinitionVanishedRaises10324) {
    Table t;
    // The definition is deleted in the middle of the build, so the build itself succeeds but the
    // lookup by the new id finds nothing. The id is 1 because this is the table's first index.
    t.store.onBuild = [&] { t.manager->IndexDefs().Delete(0); };
    bool isCreated = false;
    std::string message;
    EXPECT_EQ(10324,
              NativeErrorOf([&] { t.table.FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated); }, &message));
    EXPECT_EQ(0u, message.rfind("Cannot find index by ID = 1", 0)) << message;
    // The error arises after the build, and the changes are still cancelled rather than applied.
    EXPECT_EQ(std::vector<std::string>({"cancel 3"}), t.table.log);
    EXPECT_TRUE(t.database.FreeForOtherThreads());
}

TEST(TableDataFindOrCreateIndex, IndexExistsOnlyForTheSessionThatMadeTheTemporaryIndex) {
    Table t;
    EXPECT_FALSE(t.table.IndexExists(t.cursor, kFields, kAsc, kCase));
    bool isCreated = false;
    t.table.FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated);

    TQVNBaseSession other;
    other.FSessionID = 4;
    TQVNCursor otherCursor;
    otherCursor.FSession = &other;
    // The other cursor gets the same field definitions, so the session is the difference that
    // matters when its search finds nothing.
    otherCursor.FFieldDefs.Assign(t.cursor.FFieldDefs);
    EXPECT_TRUE(t.table.IndexExists(t.cursor, kFields, kAsc, kCase));
    EXPECT_FALSE(t.table.IndexExists(otherCursor, kFields, kAsc, kCase));
    // The right session is not enough: the direction must match too, and the index was made
    // ascending.
    EXPECT_FALSE(t.table.IndexExists(t.cursor, kFields, {"DESC"}, kCase));
}

}  // namespace
