// The local cursor's record layout, its table-level operations with their
// errors, and opening and closing, over the memory and temporary databases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

using namespace comptest;

namespace {

// Checks the local cursor below the dataset level: how it lays out a record buffer, what its table
// operations do or raise, and how opening, closing, ordering and constraint checks change its
// state. Tests create tables through a connected memory session, open a cursor on them and then
// inspect the cursor's fields directly. Errors are compared by native code, with 0 standing for no
// error. Table operations such as renaming or emptying close the cursor, so a test that goes on
// reading must open it again.
class LocalCursorTable : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        session = Connect("MEMORY");
    }
    void TearDown() override {
        session.reset();
        ComponentsTest::TearDown();
    }
    std::unique_ptr<TQVNLocalSession> session;
};

// ---- record layout ----

struct LayoutCase {
    const char* name;
    // Type and size of the fields in record order; the size is 0 for types that take no length.
    std::vector<std::pair<TQVNAdvancedFieldType, int32_t>> fields;
};

class RecordLayout : public LocalCursorTable, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(RecordLayout, OffsetsAndSizesFollowTheFields) {
    const LayoutCase& c = GetParam();
    // Global design mode is on just for the case without fields. It outlives the cursor, so the
    // test switches it off again at its end.
    SetIsDesignMode(c.fields.empty());
    TQVNFieldDefs fields;
    for (size_t i = 0; i < c.fields.size(); ++i)
        AddField(fields, "F" + std::to_string(i), c.fields[i].first, c.fields[i].second);
    TQVNIndexDefs indexes;
    TQVNConstraintDefs constraints;
    auto cursor = NewCursor(*session, "T");
    // Table T was never created. With the cursor in design mode, opening makes it from the field
    // definitions instead of raising an error for a missing table.
    cursor->FIsDesignMode = true;
    cursor->OpenTableByFieldDefs(fields, indexes, constraints);
    cursor->InternalInitFieldDefs();

    const int32_t count = static_cast<int32_t>(c.fields.size());
    // One null bit per field, rounded up to whole bytes: six fields need 1 byte, nine need 2, and
    // none need 0.
    const int32_t nullBytes = (count + 7) / 8;
    int32_t end = count ? nullBytes : 0;
    for (int32_t i = 0; i < count; ++i) end += fields.GetFieldDef(i)->MemoryDataSize;
    EXPECT_EQ(cursor->FFieldValuesOffset, count ? nullBytes : 0);
    // Bookmark and key share the offset right behind the last value. With no fields that end is 0,
    // which gives a key buffer of 6 bytes and a record of 7.
    EXPECT_EQ(cursor->FBookmarkOffset, end);
    EXPECT_EQ(cursor->FKeyOffset, end);
    EXPECT_EQ(cursor->FKeyBufferSize, end + 6);
    EXPECT_EQ(cursor->FRecordSize, end + 7);
    EXPECT_EQ(cursor->FRecordBufferSize, end + 7);
    EXPECT_EQ(cursor->FCalculatedFieldsOffset, end + 7);
    ASSERT_EQ(cursor->FVisibleFieldDefs.Count(), count);
    // No field is hidden or reordered here, so the visible position and the position in the full
    // list are the same.
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(cursor->FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference, i);

    // Every field NULL and every value byte zero; nothing past the values.
    std::vector<uint8_t> record(static_cast<size_t>(cursor->FRecordBufferSize), 0xAB);
    cursor->InternalInitRecord(record.data(), false);
    // Whole bytes are set, including bits that belong to no field: with nine fields the second
    // null byte has one bit in use and is still 0xFF.
    for (int32_t i = 0; i < nullBytes; ++i) EXPECT_EQ(record[static_cast<size_t>(i)], 0xFF) << i;
    for (int32_t i = nullBytes; i < end; ++i) EXPECT_EQ(record[static_cast<size_t>(i)], 0) << i;
    // The buffer was prefilled with 0xAB, so a byte that still has this value was not written.
    // Without fields that is true of all 7 bytes.
    for (size_t i = static_cast<size_t>(std::max(end, nullBytes)); i < record.size(); ++i)
        EXPECT_EQ(record[i], 0xAB) << i;
    cursor->CloseTable();
    SetIsDesignMode(false);
}

// The nine-field case is there to cross the limit of eight null bits per byte; the mixed case puts
// variable sizes and a BLOB between fixed-size fields.
INSTANTIATE_TEST_SUITE_P(
    Fields, RecordLayout,
    ::testing::Values(LayoutCase{"None", {}}, LayoutCase{"OneInteger", {{aftInteger, 0}}},
                      LayoutCase{"MixedWithStringsAndBlob",
                                 {{aftSmallint, 0}, {aftString, 30}, {aftWideString, 10}, {aftDouble, 0},
                                  {aftBlob, 0}, {aftLargeint, 0}}},
                      LayoutCase{"NineFieldsTwoNullBytes",
                                 {{aftInteger, 0},
                                  {aftByte, 0},
                                  {aftInteger, 0},
                                  {aftString, 3},
                                  {aftInteger, 0},
                                  {aftBoolean, 0},
                                  {aftInteger, 0},
                                  {aftDate, 0},
                                  {aftInteger, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalCursorTable, InitRecordAppliesDefaultsOnlyToInsertsOfNonTemporaryTables) {
    CreateTable(*session, "D", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        AddField(f, "ID", aftInteger);
        AddField(f, "N", aftInteger)->DefaultValue().SetAsInteger(42);
    });
    OpenCursor cursor(*session, "D");
    // The second argument says whether the record is meant for an insert. With false the field
    // stays NULL although it has a default, which matters for buffers that are only cleared before
    // reading.
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, false);
    EXPECT_TRUE(cursor.IsNull(1));
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    EXPECT_EQ(cursor.Int(1), 42);
    // Setting the flag on the open cursor is enough, because InternalInitRecord looks at it on
    // each call.
    cursor->FTemporary = true;
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    EXPECT_TRUE(cursor.IsNull(1));
}

// ---- table-level operations ----

TEST_F(LocalCursorTable, CreateReplacesAnExistingTableAndItsAutoincMemory) {
    const auto define = [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        AddField(f, "ID", aftAutoInc);
        AddField(f, "NAME", aftString, 10);
    };
    CreateTable(*session, "A", define);
    {
        // The block closes this cursor before the table is created again.
        // DeleteAndEmptyAffectOnlyTheirTable shows that a table still open in another cursor
        // cannot be deleted.
        OpenCursor cursor(*session, "A");
        for (int i = 0; i < 2; ++i) {
            // ID is left unset in both rounds, so the engine assigns 1 and then 2, the value
            // LastAutoincValue reports below.
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            cursor->InternalPost(true);
            ASSERT_EQ(cursor->FErrorCode, 0);
        }
        EXPECT_EQ(cursor->LastAutoincValue(0), 2);
    }
    const int32_t objectsBefore = session->ObjectCount();
    EXPECT_GT(objectsBefore, 0);
    // The lower-case name hits the same table: names are matched without regard to case, and
    // creating replaces the table instead of raising an error.
    CreateTable(*session, "a", define);
    EXPECT_EQ(session->ObjectCount(), objectsBefore - 1);
    OpenCursor cursor(*session, "A");
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->FErrorCode, 0);
    // The first record of the new table gets 1. Had the counter survived the replacement, it would
    // get 3.
    EXPECT_EQ(cursor.Ids(), std::vector<int32_t>{1});
}

TEST_F(LocalCursorTable, FailedCreateLeavesNoTableBehind) {
    auto cursor = NewCursor(*session, "EMPTY");
    TQVNFieldDefs noFields;
    TQVNIndexDefs indexes;
    TQVNConstraintDefs constraints;
    // A table needs at least one field. The checks that follow make sure the refused call did not
    // register the name before it failed.
    EXPECT_EQ(NativeErrorOf([&] { cursor->CreateTable(noFields, indexes, constraints); }), 10025);
    EXPECT_FALSE(session->TableExists("EMPTY"));
    EXPECT_EQ(NativeErrorOf([&] { OpenCursor open(*session, "EMPTY"); }), 10028);
}

struct TableOpCase {
    const char* name;
    const char* table;
    std::function<void(TQVNLocalCursor&)> op;
    // 0 means that the operation must succeed; the message is then not looked at.
    int32_t code;
    // Compared as a prefix, so the engine may append further text to it.
    std::string message;
};

class TableOperationErrors : public LocalCursorTable, public ::testing::WithParamInterface<TableOpCase> {};

TEST_P(TableOperationErrors, RaiseTheirCodeAndLeaveTheCursorClosed) {
    CreateStandardTable(*session, "T");
    CreateStandardTable(*session, "OTHER");
    const TableOpCase& c = GetParam();
    // The cursor is open when the operation starts, which is why the closed state checked at the
    // end is an effect of the operation, whether it succeeded or raised.
    OpenCursor cursor(*session, c.table);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { c.op(*cursor); }, &message), c.code);
    if (c.code) {
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    }
    EXPECT_FALSE(cursor->FIsOpen);
    EXPECT_EQ(cursor->TableData(), nullptr);
}

// The unknown-table cases change FTableName on the open cursor, so the lookup by name fails even
// though a table is still open. For renaming, "other" clashes with OTHER regardless of case. The
// exact same name is refused, but T to t is allowed because it changes the spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableOperationErrors,
    ::testing::Values(
        TableOpCase{"DeleteUnknown", "T", [](TQVNLocalCursor& c) { c.FTableName = "NONE"; c.DeleteTable(); }, 20132,
                    "Table 'NONE' not found"},
        TableOpCase{"EmptyUnknown", "T", [](TQVNLocalCursor& c) { c.FTableName = "NONE"; c.EmptyTable(); }, 20133,
                    "Table 'NONE' not found"},
        TableOpCase{"RenameUnknown", "T", [](TQVNLocalCursor& c) { c.FTableName = "NONE"; c.RenameTable("X"); },
                    20134, "Table 'NONE' not found"},
        TableOpCase{"RenameToOtherTable", "T", [](TQVNLocalCursor& c) { c.RenameTable("other"); }, 30451,
                    "Table other already exists"},
        TableOpCase{"RenameToItself", "T", [](TQVNLocalCursor& c) { c.RenameTable("T"); }, 30452,
                    "Cannot rename table 'T' into itself"},
        TableOpCase{"RenameToOtherCase", "T", [](TQVNLocalCursor& c) { c.RenameTable("t"); }, 0, ""},
        TableOpCase{"DeleteOwnTable", "T", [](TQVNLocalCursor& c) { c.DeleteTable(); }, 0, ""},
        TableOpCase{"EmptyOwnTable", "T", [](TQVNLocalCursor& c) { c.EmptyTable(); }, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalCursorTable, RenameTakesTheNewNameAndACloseReopens) {
    CreateStandardTable(*session, "T");
    OpenCursor cursor(*session, "T");
    ASSERT_EQ(cursor.Insert(1, "one"), 0);
    cursor->RenameTable("RENAMED");
    // The cursor takes over the new name itself; opening it again below relies on that, as nothing
    // else tells it which table to use.
    EXPECT_EQ(cursor->FTableName, "RENAMED");
    EXPECT_FALSE(session->TableExists("T"));
    // A cursor a table-level operation closed opens again.
    TQVNFieldDefs f;
    TQVNIndexDefs i;
    TQVNConstraintDefs c;
    // Empty definition lists will do because the table exists and supplies its own. The record
    // inserted before the rename must still be there.
    cursor->OpenTableByFieldDefs(f, i, c);
    cursor->InternalInitFieldDefs();
    EXPECT_TRUE(cursor->FIsOpen);
    EXPECT_EQ(cursor.Ids(), std::vector<int32_t>{1});
}

TEST_F(LocalCursorTable, RenameUpperCasesOnlyAsciiLettersOfDoubleByteNames) {
    // 0x83 0x61 is one CP932 character whose trail byte is the ASCII 'a':
    // upper-casing byte by byte would make it another character.
    const std::string katakana = "\x83\x61";
    const std::string other = "\x83\x41";
    CreateStandardTable(*session, katakana);
    CreateStandardTable(*session, "T");
    auto cursor = NewCursor(*session, "T");
    // Upper-casing byte by byte would turn the existing name 0x83 0x61 into 0x83 0x41, the very
    // name asked for here, and the rename would fail as a clash with an existing table. Code 0
    // shows that the two stay different.
    EXPECT_EQ(NativeErrorOf([&] { cursor->RenameTable(other); }), 0);
}

TEST_F(LocalCursorTable, DeleteAndEmptyAffectOnlyTheirTable) {
    CreateStandardTable(*session, "T");
    {
        OpenCursor cursor(*session, "T");
        ASSERT_EQ(cursor.Insert(1), 0);
        ASSERT_EQ(cursor.Insert(2), 0);
        // A cursor may empty the table it has open itself; it is closed by this, so the count is
        // taken through a new cursor.
        cursor->EmptyTable();
    }
    OpenCursor cursor(*session, "T");
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    // Another cursor still has the table open: the storage engine refuses.
    auto deleter = NewCursor(*session, "T");
    // The deleter never opened the table. It is the other cursor that blocks the deletion, and the
    // table must remain usable for it.
    EXPECT_EQ(NativeErrorOf([&] { deleter->DeleteTable(); }), 20017);
    EXPECT_TRUE(session->TableExists("T"));
}

TEST_F(LocalCursorTable, IndexChangesRefreshIndexAndConstraintDefinitions) {
    CreateTable(*session, "T", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        AddField(f, "ID", aftInteger);
        AddField(f, "NAME", aftString, 20);
    });
    OpenCursor cursor(*session, "T");
    TQVNIndexDefs defs;
    AddIndex(defs, "U_ID", {"ID"}, true);
    AddIndex(defs, "BY_NAME", {"NAME"});
    cursor->AddIndex(*defs.GetIndexDef(0));
    cursor->AddIndex(*defs.GetIndexDef(1));
    EXPECT_EQ(cursor->FIndexDefs.Count(), 2);
    // Of the two indexes only the unique one also shows up as a constraint, so code that changes
    // indexes has to refresh both lists together.
    ASSERT_EQ(cursor->FConstraintDefs.Count(), 1);
    EXPECT_EQ(cursor->FConstraintDefs.GetConstraintDef(0)->ConstraintType, ctUnique);

    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { cursor->AddIndex(*defs.GetIndexDef(0)); }, &message), 20022);
    EXPECT_NE(message.find("Cannot create index 'U_ID'. Index already exists"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] { cursor->DeleteIndex("NOPE"); }, &message), 20021);
    EXPECT_NE(message.find("Cannot delete index 'NOPE'. Index not found"), std::string::npos);

    // Index names are matched without regard to case. The constraint derived from the unique index
    // goes with it, while BY_NAME stays.
    cursor->DeleteIndex("u_id");
    EXPECT_EQ(cursor->FIndexDefs.Count(), 1);
    EXPECT_EQ(cursor->FConstraintDefs.Count(), 0);
    cursor->DeleteAllIndexes();
    EXPECT_EQ(cursor->GetIndexDefs().Count(), 0);
}

// ---- opening and closing ----

TEST_F(LocalCursorTable, MissingMemoryTableRaisesUnlessDesigned) {
    auto cursor = NewCursor(*session, "DESIGNED");
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
    TQVNConstraintDefs constraints;
    std::string message;
    // Outside design mode a missing table is an error and the cursor stays closed, ready for the
    // second attempt below.
    EXPECT_EQ(NativeErrorOf([&] { cursor->OpenTableByFieldDefs(fields, indexes, constraints); }, &message), 10028);
    EXPECT_NE(message.find("Table not found, table name = DESIGNED"), std::string::npos);
    EXPECT_FALSE(cursor->FIsOpen);

    AddField(fields, "ID", aftInteger);
    // From here on the same call creates the missing table from the field definitions, which is
    // why a field had to be added first.
    cursor->FIsDesignMode = true;
    cursor->FInMemory = true;
    cursor->OpenTableByFieldDefs(fields, indexes, constraints);
    EXPECT_TRUE(cursor->FIsOpen);
    EXPECT_TRUE(session->TableExists("DESIGNED"));
    cursor->CloseTable();
    EXPECT_FALSE(cursor->FIsOpen);
    // A table made by opening it in design mode lasts only as long as it is open: closing the
    // cursor drops it from the database.
    EXPECT_FALSE(session->TableExists("DESIGNED"));
}

TEST_F(LocalCursorTable, OpenTwiceDoesNothingAndCloseFreesTheCopies) {
    CreateStandardTable(*session, "T");
    OpenCursor cursor(*session, "T");
    // The pointer is kept to look at the table's cursor list after closing, when the cursor itself
    // no longer answers with a table.
    TQVNTableData* table = cursor->TableData();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->CursorList().size(), 1u);
    TQVNFieldDefs f;
    TQVNIndexDefs i;
    TQVNConstraintDefs c;
    // The cursor is already open, so the empty lists passed here replace nothing. A second
    // registration would leave an entry behind after the single CloseTable below.
    cursor->OpenTableByFieldDefs(f, i, c);
    EXPECT_EQ(table->CursorList().size(), 1u);
    EXPECT_NE(cursor->FRecordBitmap, nullptr);
    EXPECT_EQ(cursor->FIndexDefs.Count(), 1);
    EXPECT_TRUE(cursor->FirstPosition);

    cursor->CloseTable();
    EXPECT_TRUE(table->CursorList().empty());
    // Bitmap and definitions are the cursor's own copies, and closing releases them while the
    // table stays in the database.
    EXPECT_EQ(cursor->FRecordBitmap, nullptr);
    EXPECT_EQ(cursor->FFieldDefs.Count(), 0);
    EXPECT_EQ(cursor->FIndexDefs.Count(), 0);
    EXPECT_FALSE(cursor->FIsOpen);
    // Closed: the table's section is out of reach.
    EXPECT_EQ(NativeErrorOf([&] { cursor->LockTableData(); }), 10260);
    EXPECT_EQ(NativeErrorOf([&] { cursor->UnlockTableData(); }), 10261);
    // The lock and unlock calls on a closed cursor each raise a code of their own, so a caller can
    // tell which of them came without an open table.
    EXPECT_EQ(NativeErrorOf([&] { cursor->LockTable(ltS, 1, 0, false); }), 20221);
    EXPECT_EQ(NativeErrorOf([&] { cursor->UnlockTable(ltS, false); }), 20222);
}

TEST_F(LocalCursorTable, OperationsWithoutAConnectedSessionRaise) {
    TQVNLocalSession unconnected;
    // The database name alone does not connect a session. Opening and deleting then report the
    // same codes as for a missing table, while creating has a separate one.
    unconnected.FDatabaseName = "MEMORY";
    auto cursor = NewCursor(unconnected, "T");
    TQVNFieldDefs f;
    TQVNIndexDefs i;
    TQVNConstraintDefs c;
    EXPECT_EQ(NativeErrorOf([&] { cursor->OpenTableByFieldDefs(f, i, c); }), 10028);
    EXPECT_EQ(NativeErrorOf([&] { cursor->CreateTable(f, i, c); }), 20151);
    EXPECT_EQ(NativeErrorOf([&] { cursor->DeleteTable(); }), 20132);
}

TEST_F(LocalCursorTable, MemoryAndTemporaryTablesAnswerTableLocksAtOnce) {
    auto temp = Connect("TEMP");
    // Both in-process databases have to behave alike. Each lock is paired with its unlock before
    // the cursor goes out of scope at the end of the round.
    for (TQVNLocalSession* s : {session.get(), temp.get()}) {
        CreateStandardTable(*s, "T");
        OpenCursor cursor(*s, "T");
        EXPECT_TRUE(cursor->LockTable(ltX, 1, 0, false));
        EXPECT_TRUE(cursor->UnlockTable(ltX, false));
        cursor->LockTableData();
        cursor->UnlockTableData();
    }
}

// ---- reading and ordering ----

TEST_F(LocalCursorTable, ReadsPositionsAndCounts) {
    CreateStandardTable(*session, "T");
    OpenCursor cursor(*session, "T");
    // Inserted out of order so that reading by the index can be told from reading in insertion
    // order.
    for (int32_t id : {3, 1, 2}) ASSERT_EQ(cursor.Insert(id), 0);
    cursor->SetIndexName("BY_ID");
    EXPECT_EQ(cursor.Ids(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    // Record numbers start at 1 and follow the active index: position 2 is ID 2 here, whereas in
    // insertion order it would be ID 1.
    cursor->SetRecNo(2);
    EXPECT_EQ(cursor->GetRecNo(), 2);
    ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(cursor.Int(0), 2);
    // InternalLast stops behind the last record, so it takes a step back to read ID 3.
    cursor->InternalLast();
    ASSERT_EQ(cursor->GetRecordBuffer(grmPrior), grrOK);
    EXPECT_EQ(cursor.Int(0), 3);
    // FindKey on the active index, with the key in the key buffer.
    uint8_t* key = cursor->AllocateKeyRecordBuffer();
    // The key buffer has the layout of a record and must be initialised before a value is put into
    // it. SetFieldValue writes there because the buffer is passed as its last argument.
    cursor->InternalInitKeyBuffer(key);
    TQVNVariant v;
    v.SetAsInteger(2);
    cursor->SetFieldValue(v, 0, true, key);
    cursor->FKeyBuffer = key;
    // Number of leading index fields that take part in the search.
    cursor->FKeyFieldCount = 1;
    EXPECT_TRUE(cursor->FindKey(scEqual));
    // The test allocated the buffer and frees it, so it is detached first; otherwise the cursor
    // would be left with a pointer to freed memory.
    cursor->FKeyBuffer = nullptr;
    QVNMemoryManager().FreeAndNillMem(key);
}

struct OrderCase {
    const char* name;
    bool byIndex;
    // Page and item number of the two records to compare; they need not exist unless the index is
    // used.
    TQVNPageItemID first, second;
    // Negative when the first record comes before the second, positive when it comes after, 0 when
    // both are the same.
    int32_t expected;
};

class CompareRecordsOrder : public LocalCursorTable, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CompareRecordsOrder, OrdersByIndexThenByRecordID) {
    CreateTable(*session, "T", [](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs&) {
        AddField(f, "ID", aftInteger);
        AddField(f, "GRP", aftInteger);
        AddIndex(i, "BY_GRP", {"GRP"});
    });
    OpenCursor cursor(*session, "T");
    // Records 0..2 (page numbers in a memory table) with groups 5, 1, 5.
    for (auto [id, group] : {std::pair{10, 5}, std::pair{11, 1}, std::pair{12, 5}}) {
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        cursor.SetInt(0, id);
        cursor.SetInt(1, group);
        cursor->InternalPost(true);
        ASSERT_EQ(cursor->FErrorCode, 0);
    }
    const OrderCase& c = GetParam();
    if (c.byIndex) cursor->SetIndexName("BY_GRP");
    // Puts the cursor on a known record, the middle one, so that the state compared afterwards is
    // neither the first nor the last position.
    ASSERT_TRUE(cursor.Find(11));
    uint8_t* buffer = cursor->FCurrentRecordBuffer;
    const std::vector<uint8_t> before(buffer, buffer + cursor->FRecordBufferSize);
    const TQVNPageItemID current = cursor->CurrentRecordID;

    EXPECT_EQ(cursor->CompareRecordsOrder(c.first, c.second), c.expected);
    // Comparing by an index has to read both records, yet callers may be in the middle of using
    // the current one. Buffer address, contents, record ID and position flag must therefore be the
    // same afterwards.
    EXPECT_EQ(cursor->FCurrentRecordBuffer, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + cursor->FRecordBufferSize), before);
    EXPECT_EQ(cursor->CurrentRecordID.PageNo, current.PageNo);
    EXPECT_EQ(cursor->CurrentRecordID.ItemNo, current.ItemNo);
    EXPECT_FALSE(cursor->FirstPosition);
}

// ByIndex compares group 5 of record 0 with group 1 of record 1, hence 1. Records 2 and 0 both
// have group 5, so the page number decides. Item 0xFFFF must come after 1, which a signed 16-bit
// comparison would turn round, while page numbers are signed and -5 comes before 2. Page 77 holds
// no record, and a record that cannot be read sorts before one that can.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareRecordsOrder,
    ::testing::Values(OrderCase{"PagesFirst", false, {0, 9}, {1, 0}, -1},
                      OrderCase{"ThenItemsUnsigned", false, {1, 0xFFFF}, {1, 1}, 1},
                      OrderCase{"NegativePagesSigned", false, {-5, 0}, {2, 0}, -1},
                      OrderCase{"Same", false, {2, 3}, {2, 3}, 0},
                      OrderCase{"ByIndex", true, {0, 0}, {1, 0}, 1},
                      OrderCase{"EqualByIndexThenByID", true, {2, 0}, {0, 0}, 1},
                      OrderCase{"UnreadableFirst", true, {77, 0}, {1, 0}, -1},
                      OrderCase{"UnreadableSecond", true, {1, 0}, {77, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- batch updates and constraints ----

TEST_F(LocalCursorTable, BatchUpdateOnlyOutsideATransaction) {
    CreateStandardTable(*session, "T");
    OpenCursor cursor(*session, "T");
    cursor->BeginBatchUpdate();
    EXPECT_TRUE(cursor->FBatchUpdate);
    cursor->EndBatchUpdate();
    EXPECT_FALSE(cursor->FBatchUpdate);
    session->StartTransaction();
    // Inside a transaction the request is ignored without an error, so callers cannot assume that
    // batch mode is on after asking for it.
    cursor->BeginBatchUpdate();
    EXPECT_FALSE(cursor->FBatchUpdate);
    session->Commit(false);
}

TEST_F(LocalCursorTable, CheckConstraintsAnswersWithoutRaising) {
    CreateTable(*session, "C", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs& c) {
        AddField(f, "ID", aftInteger);
        c.AddNotNull()->ColumnName = "ID";
    });
    OpenCursor cursor(*session, "C");
    // ID has no default and stays NULL even for an insert, which violates the constraint. The
    // answer is false instead of an exception.
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    EXPECT_FALSE(cursor->CheckConstraints(true));
    cursor.SetInt(0, 1);
    EXPECT_TRUE(cursor->CheckConstraints(true));
}

}  // namespace
