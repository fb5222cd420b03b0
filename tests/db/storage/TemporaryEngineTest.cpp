// The temporary engine through its table slots: a table made from
// definitions, records appended and read back in insertion and key order and
// by number, updates and deletes refused; BLOB values appended to the
// table's store and read back, also as direct data; emptying; records and
// index pages beyond the memory budget in temporary files; a record the
// indexes refused taken back; the errors by their codes; the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNTemporaryEngine.h"
#include "support/FaultFileSystem.h"

using harness::HarnessCursor;
using storagetest::NativeErrorOf;
using storagetest::TempDirScope;

namespace {

// Field numbers, in the order TempTable adds the fields. kDoc serves as a test too: HasDoc
// compares it with the field count, so 3 > 2 says the table has DOC and 2 > 2 says it has not.
constexpr int32_t kId = 0, kName = 1, kDoc = 2;

// The defaults give a table with an uncompressed BLOB field, a unique index and its BLOB store in
// memory; a test names only what it changes.
struct TableOptions {
    bool disableTempFiles = true;
    bool withBlob = true;
    bool withIndex = true;
    TQVNCompressionAlgorithm algorithm = acaNone;
    // Bounds the engine's memory while the table is created, so the record
    // store and the page cache take small budgets; 0 leaves it.
    int64_t memoryHeadroom = 0;
};

// The temporary database with one table T(ID Integer, NAME String(20)
// [, DOC Blob]) [with a unique index on ID], a cursor in physical order and
// one ordered by the index.
struct TempTable {
    // The creator cursor is filled in before CreateTableData, which takes the table's name from
    // it. The working cursors are made last, over the finished table.
    explicit TempTable(const TableOptions& options = {}) {
        creator.FTableName = "T";
        creator.FSession = &session;
        creator.FDisableTempFiles = options.disableTempFiles;
        // The database lists the table and frees it; the pointer kept here is borrowed and says
        // nothing about lifetime.
        table = static_cast<TQVNTemporaryTableData*>(database.CreateTableData(creator));
        TQVNFieldDefs fields;
        Field(fields, "ID", aftInteger, 0);
        Field(fields, "NAME", aftString, 20);
        if (options.withBlob) {
            TQVNFieldDef* doc = Field(fields, "DOC", aftBlob, 0);
            doc->BLOBCompressionAlgorithm = options.algorithm;
            doc->BLOBCompressionMode = options.algorithm == acaNone ? 0 : 5;
        }
        // With withIndex off the empty list is still passed on, and the ordered cursor below keeps
        // the index id it was made with.
        TQVNIndexDefs indexes;
        if (options.withIndex) {
            TQVNIndexDef* byId = indexes.AddCreated();
            byId->Name = "BY_ID";
            byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
            byId->Unique = true;
        }
        TQVNConstraintDefs constraints;
        auto& mm = QVNMemoryManager();
        const int64_t saved = mm.MaxMemorySize();
        // The limit is absolute, so the headroom is added to what is allocated at this moment: 256
        // * 1024 leaves the table being created 262144 more bytes, whatever the process already
        // holds.
        if (options.memoryHeadroom > 0) mm.SetMaxMemorySize(mm.TotalMemAllocated() + options.memoryHeadroom);
        try {
            table->CreateTable(creator, fields, indexes, constraints);
        } catch (...) {
            // The limit belongs to the shared memory manager, not to this table, so it is put back
            // on the failing path too; otherwise later tests would run under it.
            mm.SetMaxMemorySize(saved);
            throw;
        }
        mm.SetMaxMemorySize(saved);
        cursor = std::make_unique<HarnessCursor>(*table, session);
        ordered = std::make_unique<HarnessCursor>(*table, session);
        // The index gets its id while the table is created, so it is read from the table's own
        // definitions, not from the list passed in. This id is the one difference between the two
        // cursors.
        if (options.withIndex) ordered->FIndexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    }
    // The cursors go before the session and the table they were built on. A test may have reset
    // them earlier, and resetting an empty pointer does nothing.
    ~TempTable() {
        cursor.reset();
        ordered.reset();
    }

    // Gives back the added definition so that the caller can set more on it, as the constructor
    // does with DOC's compression.
    static TQVNFieldDef* Field(TQVNFieldDefs& fields, const char* name, TQVNAdvancedFieldType type, int32_t size) {
        TQVNFieldDef* field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
        return field;
    }
    // Looks the field up in the table's definitions on each call, so the memory offsets used by
    // Fill, IdIn, NameIn and PositionIn are those of the created table.
    const TQVNFieldDef& Def(int32_t no) { return *table->FieldManager()->FieldDefs().GetFieldDef(no); }
    TQVNTemporaryRecordManager& Records() { return static_cast<TQVNTemporaryRecordManager&>(*table->RecordManager()); }
    bool HasDoc() { return table->FieldManager()->FieldDefs().Count() > kDoc; }

    // Clears the whole buffer first, so nothing of the record read before remains. WriteDoc
    // therefore has to come after Fill, which would wipe the position it stored. The name is
    // copied with its closing zero, 4 bytes for "n30", and its length is not checked: callers keep
    // it within the field's 20 characters.
    void Fill(uint8_t* buffer, int32_t id, const std::string& name) {
        std::memset(buffer, 0, static_cast<size_t>(cursor->FRecordBufferSize));
        std::memcpy(buffer + Def(kId).MemoryOffset, &id, sizeof id);
        std::memcpy(buffer + Def(kName).MemoryOffset, name.c_str(), name.size() + 1);
        // A set bit means NULL, so a record starts without a value and stays so unless WriteDoc or
        // SetDirectBlobData follows.
        if (HasDoc()) SetBufferBit(true, kDoc, buffer);
    }
    int32_t IdIn(const uint8_t* buffer) {
        int32_t id;
        std::memcpy(&id, buffer + Def(kId).MemoryOffset, sizeof id);
        return id;
    }
    std::string NameIn(const uint8_t* buffer) {
        return std::string(reinterpret_cast<const char*>(buffer + Def(kName).MemoryOffset));
    }
    // A BLOB field's bytes in the record are not the value but a 64-bit offset into the table's
    // store, where the value's header begins. Only for a table with DOC.
    int64_t PositionIn(const uint8_t* buffer) {
        int64_t position;
        std::memcpy(&position, buffer + Def(kDoc).MemoryOffset, sizeof position);
        return position;
    }
    // The false says the stream is for an existing record; with true a stored value is not read,
    // which ValuesAreAppendedAndReadBack checks.
    std::unique_ptr<TQVNStream> OpenDoc(HarnessCursor& on, TQVNBLOBOpenMode mode) {
        return table->InternalCreateBlobStream(on, false, kDoc, mode);
    }
    // Appends the text to the store at once, before any record is inserted, and puts its position
    // in the cursor's current buffer. The modified flag is set by hand because an empty text
    // writes nothing, and an unmodified stream would leave the field as it was.
    void WriteDoc(HarnessCursor& on, const std::string& text) {
        std::unique_ptr<TQVNStream> stream = OpenDoc(on, bomWrite);
        if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        stream->SetModified(true);
        table->WriteBLOBFieldToRecordBuffer(on, kDoc, *stream);
    }
    // Reads the value named by the cursor's current buffer, so the caller fills that buffer first,
    // mostly through StandOn. A NULL field opens as a stream of size 0 and gives "".
    std::string ReadDoc(HarnessCursor& on) {
        std::unique_ptr<TQVNStream> stream = OpenDoc(on, bomRead);
        std::string text(static_cast<size_t>(stream->Size()), '\0');
        if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
        return text;
    }
    // Without a doc the field stays NULL and the store is not touched, so this also works on
    // tables that have no store. After a successful insert the cursor's CurrentRecordID is the new
    // record's.
    bool Insert(int32_t id, const std::string& name, const std::string& doc = "") {
        Fill(cursor->FCurrentRecordBuffer, id, name);
        if (!doc.empty()) WriteDoc(*cursor, doc);
        return table->InsertRecord(*cursor);
    }
    // Numbers count from 0. Both position flags are cleared, since a set one would mean the cursor
    // is before the first or after the last record rather than on this one. The assertion ends
    // only this helper; the calling test runs on.
    void StandOn(HarnessCursor& on, int64_t number) {
        on.CurrentRecordID = TQVNTemporaryRecordManager::RecordIDOf(number);
        on.FirstPosition = on.LastPosition = false;
        ASSERT_EQ(grrOK, table->GetRecordByID(0, on.CurrentRecordID, grmCurrent, on.FCurrentRecordBuffer));
    }
    // The ids the cursor reads walking the whole view forward.
    std::vector<int32_t> Walk(HarnessCursor& on) {
        // FirstPosition puts the cursor before the first record, so the first grmNext gives that
        // record and not the second. The loop ends on any result but grrOK, and the cursor is left
        // on the last record, which the first test relies on when it asks for one more.
        std::vector<int32_t> ids;
        on.FirstPosition = true;
        on.LastPosition = false;
        while (table->GetRecordBuffer(on, grmNext) == grrOK) ids.push_back(IdIn(on.FCurrentRecordBuffer));
        return ids;
    }
    // The store's bytes from Position on.
    std::vector<uint8_t> StoreBytes(int64_t position, int32_t count) {
        // Leaves the store's position behind the bytes read; a test that cares about the position
        // must not call this in between. The table must have a store.
        TQVNStream& store = *table->BLOBFile();
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        store.Seek(position, platform::SeekOrigin::Beginning);
        store.ReadBuffer(bytes.data(), count);
        return bytes;
    }

    // Members are destroyed from the last to the first, so the order here matters: the services
    // outlive the database, and the database outlives the session that holds its address and the
    // cursors.
    harness::ScopedHarnessServices services;
    TQVNTemporaryDatabaseData database;
    harness::TestSession session{&database, 3};
    TQVNCursor creator;
    TQVNTemporaryTableData* table = nullptr;
    std::unique_ptr<HarnessCursor> cursor;
    std::unique_ptr<HarnessCursor> ordered;
};

// ---------------------------------------------------------------------------
// Records

TEST(TemporaryEngine, ATableMadeFromDefinitionsAppendsAndReadsItsRecords) {
    TempTable t;
    EXPECT_EQ("T", t.table->TableName());
    EXPECT_EQ(10, t.table->RecordsPerPage());
    EXPECT_EQ(1000, t.table->AllocRecordsBy());
    for (int32_t id : {30, 10, 20, 40}) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
    // Numbers count from 0, so the fourth insert stands on 3.
    EXPECT_EQ(3, t.Records().RecordNumberOf(t.cursor->CurrentRecordID)) << "ids are insertion numbers";
    EXPECT_EQ(4, t.table->InternalGetRecordCount(*t.cursor));

    EXPECT_EQ((std::vector<int32_t>{30, 10, 20, 40}), t.Walk(*t.cursor)) << "physical order is insertion order";
    EXPECT_EQ(grrEOF, t.table->GetRecordBuffer(*t.cursor, grmNext)) << "next from the last record";
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40}), t.Walk(*t.ordered)) << "key order";

    // Backwards from the end.
    std::vector<int32_t> backwards;
    // The mirror of Walk: the cursor is put after the last record and steps back until the
    // beginning is reached.
    t.cursor->FirstPosition = false;
    t.cursor->LastPosition = true;
    while (t.table->GetRecordBuffer(*t.cursor, grmPrior) == grrOK)
        backwards.push_back(t.IdIn(t.cursor->FCurrentRecordBuffer));
    EXPECT_EQ((std::vector<int32_t>{40, 20, 10, 30}), backwards);
    // The call that ended the loop found no record and left the buffer alone, so it still holds
    // the first one inserted.
    EXPECT_EQ("n30", t.NameIn(t.cursor->FCurrentRecordBuffer)) << "the last record read stays in the buffer";
}

// The record number a user sets counts from 1, the store's number from 0: setting 3 stands on
// number 2. Anything below 2 stands on number 0, so after setting -5 the number read back is 1.
TEST(TemporaryEngine, RecordNumbersAreInsertionNumbersAndBelowTwoStandOnTheFirst) {
    TempTable t;
    for (int32_t id : {7, 8, 9}) ASSERT_TRUE(t.Insert(id, "r"));
    const struct {
        int64_t recNo;
        int64_t number;
    } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recNo);
        t.table->InternalSetRecNo(*t.cursor, c.recNo);
        EXPECT_EQ(c.number, TQVNTemporaryRecordManager::RecordNumberOf(t.cursor->CurrentRecordID));
        EXPECT_EQ(c.number + 1, t.table->InternalGetRecNo(*t.cursor));
        ASSERT_EQ(grrOK, t.table->GetRecordByID(0, t.cursor->CurrentRecordID, grmCurrent,
                                                t.cursor->FCurrentRecordBuffer));
        // The ids were inserted as 7, 8, 9, so record number n holds id 7 + n.
        EXPECT_EQ(7 + c.number, t.IdIn(t.cursor->FCurrentRecordBuffer));
    }
    // Bitmap numbers are the same numbers.
    EXPECT_EQ(3, t.table->GetBitmapSize(0));
    EXPECT_EQ(2, t.table->GetBitmapRecNoByRecordID(TQVNTemporaryRecordManager::RecordIDOf(2)));
    EXPECT_EQ(0, t.Records().CompareRecordID(t.table->GetRecordIDByBitmapRecNo(2),
                                             TQVNTemporaryRecordManager::RecordIDOf(2)));
}

// Sets up a real edit, with the old record in the edit buffer and a new id in the current one, so
// that the refusal is the engine's answer and not the result of a missing buffer. Walking both
// cursors afterwards shows that neither the store nor the index took the id 5.
TEST(TemporaryEngine, UpdateAndDeleteAnswerFalseAndChangeNothing) {
    TempTable t;
    for (int32_t id : {2, 1}) ASSERT_TRUE(t.Insert(id, "r"));
    t.StandOn(*t.cursor, 0);
    uint8_t* edit = t.cursor->NewBuffer();
    std::memcpy(edit, t.cursor->FCurrentRecordBuffer, static_cast<size_t>(t.cursor->FRecordBufferSize));
    t.cursor->FEditRecordBuffer = edit;
    const int32_t newId = 5;
    std::memcpy(t.cursor->FCurrentRecordBuffer + t.Def(kId).MemoryOffset, &newId, sizeof newId);
    EXPECT_FALSE(t.table->UpdateRecord(*t.cursor));
    // The current buffer still holds the changed id, so the record is read again before the delete
    // is tried.
    t.StandOn(*t.cursor, 0);
    EXPECT_FALSE(t.table->DeleteRecord(*t.cursor));
    EXPECT_EQ(2, t.table->InternalGetRecordCount(*t.cursor));
    EXPECT_EQ((std::vector<int32_t>{2, 1}), t.Walk(*t.cursor));
    EXPECT_EQ((std::vector<int32_t>{1, 2}), t.Walk(*t.ordered));
}

TEST(TemporaryEngine, EmptyingClearsRecordsIndexAndBlobStore) {
    TempTable t;
    for (int32_t id : {3, 1, 2}) ASSERT_TRUE(t.Insert(id, "r", "doc"));
    // Checked before emptying, so that the null pointer found later is known to come from
    // EmptyTable.
    ASSERT_NE(nullptr, t.table->BLOBFile());
    t.table->EmptyTable(t.cursor.get());
    EXPECT_EQ(0, t.table->InternalGetRecordCount(*t.cursor));
    EXPECT_TRUE(t.Walk(*t.cursor).empty());
    EXPECT_TRUE(t.Walk(*t.ordered).empty());
    EXPECT_EQ(nullptr, t.table->BLOBFile()) << "the store is freed and not made again";

    // Records without values go on from number 0.
    ASSERT_TRUE(t.Insert(9, "again"));
    EXPECT_EQ(0, TQVNTemporaryRecordManager::RecordNumberOf(t.cursor->CurrentRecordID));
    EXPECT_EQ(std::vector<int32_t>{9}, t.Walk(*t.ordered));
}

// ---------------------------------------------------------------------------
// BLOB values

using BlobParam = std::tuple<TQVNCompressionAlgorithm, bool>;

// Each test of this fixture runs 8 times: four algorithms, each with the BLOB store in memory and
// in a temporary stream.
class TemporaryEngineBlobs : public ::testing::TestWithParam<BlobParam> {
protected:
    TableOptions Options() const {
        TableOptions options;
        options.algorithm = std::get<0>(GetParam());
        options.disableTempFiles = std::get<1>(GetParam());
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(AlgorithmsAndStores, TemporaryEngineBlobs,
                         ::testing::Combine(::testing::Values(acaNone, acaZLIB, acaBZIP, acaPPM), ::testing::Bool()),
                         [](const auto& info) {
                             // The second parameter is disableTempFiles, so true is named a memory
                             // store.
                             return std::string(kQVNCompressionAlgorithmNames[std::get<0>(info.param)]) +
                                    (std::get<1>(info.param) ? "_MemoryStore" : "_TemporaryStore");
                         });

TEST_P(TemporaryEngineBlobs, ValuesAreAppendedAndReadBack) {
    TempTable t(Options());
    // The 5000 lines make 48890 bytes: 6 for the fixed part of each line, 30000 together, and
    // 18890 digits. The text is repetitive, so the compressing algorithms have something to work
    // on.
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(t.Insert(1, "a", big));
    ASSERT_TRUE(t.Insert(2, "b", "small"));
    ASSERT_TRUE(t.Insert(3, "c"));
    const std::string expected[] = {big, "small", ""};
    for (int64_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        t.StandOn(*t.cursor, n);
        EXPECT_EQ(expected[n], t.ReadDoc(*t.cursor));
    }
    t.StandOn(*t.cursor, 2);
    EXPECT_TRUE(GetBufferBit(kDoc, t.cursor->FCurrentRecordBuffer)) << "no value is NULL";

    // Opened for writing, or for a new record, a stored value is not read.
    t.StandOn(*t.cursor, 0);
    // Record 0 does hold the long value, so a size of 0 shows that the open mode, and in the next
    // check the new-record flag, kept it from being read.
    EXPECT_EQ(0, t.OpenDoc(*t.cursor, bomWrite)->Size());
    EXPECT_EQ(0, t.table->InternalCreateBlobStream(*t.cursor, true, kDoc, bomRead)->Size());
}

TEST_P(TemporaryEngineBlobs, ASecondWriteOfAFieldAppendsAndTheRecordPointsToIt) {
    TempTable t(Options());
    t.Fill(t.cursor->FCurrentRecordBuffer, 1, "a");
    t.WriteDoc(*t.cursor, "first value");
    // The store only grows at its end, so its size after the first write is the position where the
    // second value's header will begin.
    const int64_t afterFirst = t.table->BLOBFile()->Size();
    t.WriteDoc(*t.cursor, "second");
    ASSERT_TRUE(t.table->InsertRecord(*t.cursor));
    t.StandOn(*t.cursor, 0);
    EXPECT_EQ(afterFirst, t.PositionIn(t.cursor->FCurrentRecordBuffer)) << "the record names the second value";
    EXPECT_EQ("second", t.ReadDoc(*t.cursor));

    // The first value is still in the store, whole, at position 0.
    const std::vector<uint8_t> header = t.StoreBytes(0, 20);
    // The header holds the block count in bytes 0 to 3, the uncompressed size in 4 to 11 and the
    // compressed size in 12 to 19.
    int64_t compressed;
    std::memcpy(&compressed, header.data() + 12, sizeof compressed);
    // Header and compressed bytes of the first value reach exactly to the second. Without
    // compression that is 20 + 11 = 31.
    EXPECT_EQ(afterFirst, 20 + compressed);
    int64_t uncompressed;
    std::memcpy(&uncompressed, header.data() + 4, sizeof uncompressed);
    EXPECT_EQ(11, uncompressed);
}

TEST_P(TemporaryEngineBlobs, DirectDataIsHandedOverAndTheStorePositionKept) {
    TempTable t(Options());
    const std::string value = std::string(3000, 'x') + "end";
    ASSERT_TRUE(t.Insert(1, "a", value));
    t.StandOn(*t.cursor, 0);
    TQVNStream& store = *t.table->BLOBFile();
    // A position that is neither the start nor the end, so a call that moved the store and did not
    // put it back would show.
    store.Seek(7, platform::SeekOrigin::Beginning);
    TQVNPartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    t.table->GetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, descriptor, data);
    EXPECT_EQ(7, store.Position()) << "the store's position is put back";
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(3003, descriptor.UncompressedSize);
    // This is the only value in the store, so all bytes but its 20-byte header are its compressed
    // data. Without compression that is 3023 - 20 = 3003.
    EXPECT_EQ(store.Size() - 20, descriptor.CompressedSize);

    t.Fill(t.cursor->FCurrentRecordBuffer, 2, "b");
    // The data goes back in as it came out, still compressed, with the descriptor that tells its
    // sizes. Reading record 1 below must then give the same text as record 0.
    t.table->SetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, descriptor, data);
    // The caller holds the data until this call, which frees it and clears the pointer. It needs
    // no record buffer.
    t.table->FreeDirectBlobData(*t.cursor, kDoc, nullptr, descriptor, data);
    EXPECT_EQ(nullptr, data);
    ASSERT_TRUE(t.table->InsertRecord(*t.cursor));
    t.StandOn(*t.cursor, 1);
    EXPECT_EQ(value, t.ReadDoc(*t.cursor));

    // A NULL field has no data; a descriptor without a value makes one NULL.
    TQVNPartialTemporaryBLOBDescriptor none{};
    t.Fill(t.cursor->FCurrentRecordBuffer, 3, "c");
    t.table->GetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, none, data);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0, none.CompressedSize);
    // Fill had marked the field NULL; the mark is taken off so that finding it again proves
    // SetDirectBlobData set it.
    SetBufferBit(false, kDoc, t.cursor->FCurrentRecordBuffer);
    t.table->SetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, none, data);
    EXPECT_TRUE(GetBufferBit(kDoc, t.cursor->FCurrentRecordBuffer));
}

TEST(TemporaryEngineBlobStore, AnEmptyValueIsNullAndTakesNoRoom) {
    TempTable t;
    t.Fill(t.cursor->FCurrentRecordBuffer, 1, "a");
    // Taken off for the same reason: the NULL mark found after WriteDoc must be WriteDoc's own and
    // not left from Fill.
    SetBufferBit(false, kDoc, t.cursor->FCurrentRecordBuffer);
    t.WriteDoc(*t.cursor, "");
    EXPECT_TRUE(GetBufferBit(kDoc, t.cursor->FCurrentRecordBuffer));
    EXPECT_EQ(0, t.table->BLOBFile()->Size());
    ASSERT_TRUE(t.table->InsertRecord(*t.cursor));
    t.StandOn(*t.cursor, 0);
    EXPECT_EQ("", t.ReadDoc(*t.cursor));

    // An unmodified stream changes nothing.
    std::unique_ptr<TQVNStream> untouched = t.OpenDoc(*t.cursor, bomWrite);
    // Nothing was written to this stream and SetModified was not called, so the field and the
    // store stay as they are.
    t.table->WriteBLOBFieldToRecordBuffer(*t.cursor, kDoc, *untouched);
    EXPECT_EQ(0, t.table->BLOBFile()->Size());
}

// The store's layout: a 20-byte little-endian header, then the value's
// compressed blocks (for acaNone the value itself).
TEST(TemporaryEngineBlobStore, AValueIsAHeaderAndItsBytes) {
    TempTable t;
    t.Fill(t.cursor->FCurrentRecordBuffer, 1, "a");
    t.WriteDoc(*t.cursor, "hello");
    // Without compression the value is one plain window, not blocks.
    const std::vector<uint8_t> golden = {
        0x00, 0x00, 0x00, 0x00,                          // NumBlocks
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // UncompressedSize
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // CompressedSize
        'h',  'e',  'l',  'l',  'o'};
    // 4 + 8 + 8 bytes of header and 5 of text.
    ASSERT_EQ(25, t.table->BLOBFile()->Size());
    EXPECT_EQ(golden, t.StoreBytes(0, 25));
    EXPECT_EQ(0, t.PositionIn(t.cursor->FCurrentRecordBuffer));
}

TEST(TemporaryEngineBlobStore, OnlyATableWithBlobFieldsHasAStore) {
    TableOptions plain;
    plain.withBlob = false;
    // The three tables live side by side, each in a database of its own, so their stores do not
    // mix.
    TempTable without(plain);
    EXPECT_EQ(nullptr, without.table->BLOBFile());
    TempTable with;
    EXPECT_NE(nullptr, with.table->BLOBFile());
    EXPECT_NE(nullptr, dynamic_cast<TQVNMemoryStream*>(with.table->BLOBFile())) << "temporary files disabled";
    TableOptions files;
    files.disableTempFiles = false;
    TempTable spilling(files);
    EXPECT_NE(nullptr, dynamic_cast<TQVNTemporaryStream*>(spilling.table->BLOBFile()));
}

// ---------------------------------------------------------------------------
// Beyond the memory budget

TEST(TemporaryEngineSpill, RecordsIndexPagesAndValuesGoToTemporaryFilesAndReadBack) {
    // Declared before the table, so the folder is still there when the table closes and deletes
    // its files.
    TempDirScope tmp;
    TableOptions options;
    options.disableTempFiles = false;
    options.memoryHeadroom = 256 * 1024;
    TempTable t(options);
    // How many records stay in memory follows from the bounded budget, so the test asks the store
    // instead of assuming a number, and sizes its data by the answer.
    const int32_t maxCached = t.Records().MaxCachedRecordCount();
    ASSERT_LT(maxCached, 20000) << "the budget was bounded";

    // Ids in a shuffled order, so key order is not insertion order; every
    // tenth record carries a value, enough to push the store to a file.
    const int32_t beyond = storagetest::SoakRounds(1500, 100000);
    // At least 4000 records, and always more than the store caches. Of 4000 ids 400 are multiples
    // of ten, each with over 3000 uncompressed bytes, so the BLOB store gets more than 1200000
    // bytes against a headroom of 262144.
    std::vector<int32_t> ids(static_cast<size_t>(std::max(maxCached + beyond, 4000)));
    std::iota(ids.begin(), ids.end(), 0);
    // The fixed seeds here and below give the same order on each run, so a failure can be
    // repeated.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
    const std::string filler(3000, 'v');
    // Builds the value from the id alone, so it can be made again for the comparison without
    // keeping every text. Id 20 gives "20" and 3000 letters, 3002 bytes; id 21 gives none.
    auto docOf = [&](int32_t id) { return id % 10 == 0 ? std::to_string(id) + filler : std::string(); };
    for (int32_t id : ids) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), docOf(id)));

    EXPECT_FALSE(t.Records().SpillFileName().empty()) << "records beyond the budget are in the spill file";
    ASSERT_NE(nullptr, t.table->Pages()->PageFile()) << "index pages beyond the budget are in the page file";
    EXPECT_GE(tmp.Files().size(), 3u) << "spill file, page file and BLOB store";

    // Every record by number, in an order of its own.
    std::vector<int64_t> numbers(ids.size());
    std::iota(numbers.begin(), numbers.end(), 0);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
    for (int64_t n : numbers) {
        // n counts from 0 and InternalSetRecNo from 1. Reading out of order makes the store go
        // back and forth between its cached and its spilled records.
        t.table->InternalSetRecNo(*t.cursor, n + 1);
        ASSERT_EQ(grrOK, t.table->GetRecordByID(0, t.cursor->CurrentRecordID, grmCurrent,
                                                t.cursor->FCurrentRecordBuffer));
        // The record number is the place in the insertion order, so ids itself tells which id to
        // expect.
        const int32_t id = ids[static_cast<size_t>(n)];
        ASSERT_EQ(id, t.IdIn(t.cursor->FCurrentRecordBuffer)) << "record " << n;
        ASSERT_EQ("n" + std::to_string(id), t.NameIn(t.cursor->FCurrentRecordBuffer));
        if (id % 10 == 0) {
            ASSERT_EQ(docOf(id), t.ReadDoc(*t.cursor));
        }
    }
    std::vector<int32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, t.Walk(*t.ordered));
    EXPECT_EQ(ids, t.Walk(*t.cursor));

    // Emptying deletes the spill file and the store's file; the page file
    // stays with its page cache.
    t.table->EmptyTable(t.cursor.get());
    EXPECT_EQ(1u, tmp.Files().size());
}

// An insert whose index change cannot be kept leaves no record behind: the
// record the store took is taken back, and the next insert takes its place.
// The index pages lie mostly in the page file, beyond a small page cache; with
// the disk failing, an insert into a leaf that is not cached fails.
TEST(TemporaryEngineSpill, ARecordTheIndexRefusedIsTakenBack) {
    TempDirScope tmp;
    TableOptions options;
    options.disableTempFiles = false;
    options.withBlob = false;
    options.memoryHeadroom = 256 * 1024;
    // Every temporary file is opened through it, so it can fail them later.
    testsupport::FaultFileSystem files;
    // Declared after the file system it opens its files through, so it is destroyed first and its
    // files close while that one still exists.
    TempTable t(options);
    // Even ids only, so odd ones fall between them on any leaf.
    int32_t filled = 0;
    // Three things must hold before the failing inserts make sense: a page file exists, there are
    // at least 20 more pages than the cache holds, and the record store is past its own budget.
    // Each insert adds one id.
    while (!t.table->Pages()->PageFile() || t.table->Pages()->PageCount() < t.table->Pages()->CacheCapacity() + 20 ||
           filled < t.Records().MaxCachedRecordCount() + 5) {
        ASSERT_TRUE(t.Insert(2 * filled, "r"));
        // The count goes up inside the assertion, and the bound ends the loop if the index never
        // outgrows its cache.
        ASSERT_LT(++filled, 200000);
    }
    int64_t expected = t.Records().RecordCount();
    int refused = 0;
    // Tries up to 40 places and stops at the first refusal. One try may not be enough: an insert
    // whose leaf happens to be cached can succeed without the disk.
    for (int32_t k = 0; k < 40 && refused == 0; ++k) {
        // Reading writes the waiting record out, so the store itself needs
        // the disk no more.
        t.StandOn(*t.cursor, expected - 1);
        // Spreads the tries over the whole key range and always gives an odd id, which no record
        // has, so the unique index cannot be the reason for a refusal. With 1000 records, k = 10
        // gives 2 * 250 + 1 = 501, between 500 and 502.
        const int32_t id = 2 * static_cast<int32_t>((int64_t(filled) * k / 40)) + 1;
        // The rules are set right before the insert and cleared right after it, so StandOn and the
        // count check work with a healthy disk.
        files.Fail(testsupport::FileOp::Write, 1, EIO, 0);
        files.Fail(testsupport::FileOp::Read, 1, EIO, 0);
        bool stored = false;
        // A refusal may come as an exception or as a false answer. Both leave stored false, and in
        // both cases the count must not have moved.
        try {
            stored = t.Insert(id, "refused?");
        } catch (const std::exception&) {
        }
        files.ClearRules();
        if (stored)
            ++expected;
        else
            ++refused;
        ASSERT_EQ(expected, t.Records().RecordCount()) << "insert of " << id;
    }
    ASSERT_GT(refused, 0) << "no insert met the failing disk";

    // Id -1 lies below all the others, so this record comes last in the store and first in the
    // index.
    ASSERT_TRUE(t.Insert(-1, "kept"));
    // Numbers count from 0, so the number of records kept so far is the number of the next one. A
    // refused record left behind would push it one further.
    EXPECT_EQ(expected, TQVNTemporaryRecordManager::RecordNumberOf(t.cursor->CurrentRecordID))
        << "the next record takes the refused one's number";
    t.StandOn(*t.cursor, expected);
    EXPECT_EQ("kept", t.NameIn(t.cursor->FCurrentRecordBuffer));
    const std::vector<int32_t> inKeyOrder = t.Walk(*t.ordered);
    // An index entry left from the refused record, or one missing, would make the two walks differ
    // in length.
    EXPECT_EQ(static_cast<size_t>(expected + 1), inKeyOrder.size()) << "the index and the store agree";
    EXPECT_EQ(static_cast<size_t>(expected + 1), t.Walk(*t.cursor).size());
    EXPECT_TRUE(std::is_sorted(inKeyOrder.begin(), inKeyOrder.end()));
}

// ---------------------------------------------------------------------------
// Errors

TEST(TemporaryEngineErrors, EachMissingPieceRaisesItsCode) {
    harness::ScopedHarnessServices services;
    TQVNTemporaryDatabaseData database;
    TQVNCursor cursor;
    cursor.FTableName = "E";
    // A table the database made but nobody created.
    auto* bare = static_cast<TQVNTemporaryTableData*>(database.CreateTableData(cursor));
    TableOptions plain;
    plain.withBlob = false;
    TempTable noBlobs(plain);
    TempTable withBlobs;
    // This is the buffer of withBlobs' own cursor, which OpenDoc and ReadDoc work on. Several
    // cases below write to it, and each of them fills it first.
    uint8_t* record = withBlobs.cursor->FCurrentRecordBuffer;
    // A valid descriptor with matching data, so that in the direct data cases nothing is missing
    // but the piece the case names.
    TQVNPartialTemporaryBLOBDescriptor descriptor;
    descriptor.UncompressedSize = 3;
    descriptor.CompressedSize = 3;
    uint8_t bytes[3] = {1, 2, 3};
    uint8_t* data = bytes;
    HarnessCursor& plainCursor = *noBlobs.cursor;

    // The cases run in order and capture the tables above by reference, so each has to leave them
    // usable for the next.
    const struct {
        const char* name;
        int32_t code;
        std::function<void()> run;
    } cases[] = {
        {"record count without a record store", 10133, [&] { bare->InternalGetRecordCount(cursor); }},
        {"insert without a record store", 10134, [&] { bare->InsertRecord(cursor); }},
        {"record number set without a record store", 10136, [&] { bare->InternalSetRecNo(cursor, 1); }},
        {"record number read without a record store", 10137, [&] { bare->InternalGetRecNo(cursor); }},
        {"insert without a record buffer", 10135,
         [&] {
             HarnessCursor& c = *withBlobs.cursor;
             // Put back whether or not the insert raises: later cases use the same cursor and its
             // buffer.
             uint8_t* saved = c.FCurrentRecordBuffer;
             c.FCurrentRecordBuffer = nullptr;
             const auto restore = [&] { c.FCurrentRecordBuffer = saved; };
             try {
                 withBlobs.table->InsertRecord(c);
             } catch (...) {
                 restore();
                 throw;
             }
             restore();
         }},
        {"BLOB stream without a store", 10140,
         [&] { noBlobs.table->InternalCreateBlobStream(plainCursor, true, 0, bomWrite); }},
        {"BLOB write without a store", 10144,
         [&] {
             // The stream has to come from the table that has a store, since the other cannot open
             // one. It is then handed to the table without.
             std::unique_ptr<TQVNStream> s = withBlobs.OpenDoc(*withBlobs.cursor, bomWrite);
             s->WriteBuffer("x", 1);
             noBlobs.table->WriteBLOBFieldToRecordBuffer(plainCursor, kDoc, *s);
         }},
        {"direct data set without a store", 10506,
         [&] { noBlobs.table->SetDirectBlobData(plainCursor, 0, plainCursor.FCurrentRecordBuffer, descriptor, data); }},
        {"direct data set without a record buffer", 10506,
         [&] { withBlobs.table->SetDirectBlobData(*withBlobs.cursor, kDoc, nullptr, descriptor, data); }},
        {"direct data read without a record buffer", 10509,
         [&] { withBlobs.table->GetDirectBlobData(*withBlobs.cursor, kDoc, nullptr, descriptor, data); }},
        {"a value beyond the store's end", 10141,
         [&] {
             withBlobs.Fill(record, 1, "a");
             // The NULL mark must go, or the field would read as empty and the position would not
             // be looked at.
             SetBufferBit(false, kDoc, record);
             const int64_t far = 1 << 20;
             std::memcpy(record + withBlobs.Def(kDoc).MemoryOffset, &far, sizeof far);
             withBlobs.ReadDoc(*withBlobs.cursor);
         }},
        {"a value whose header says more than the store holds", 10142,
         [&] {
             withBlobs.Fill(record, 1, "a");
             withBlobs.WriteDoc(*withBlobs.cursor, "abc");
             // The record names the header's middle: its CompressedSize
             // reads as a huge number.
             int64_t inside = withBlobs.PositionIn(record) + 2;
             std::memcpy(record + withBlobs.Def(kDoc).MemoryOffset, &inside, sizeof inside);
             withBlobs.ReadDoc(*withBlobs.cursor);
         }},
        {"direct data of a value beyond the store's end", 10509,
         [&] {
             withBlobs.Fill(record, 1, "a");
             SetBufferBit(false, kDoc, record);
             // -4 lies before the store's first byte, so the range check has to cover both ends.
             const int64_t far = -4;
             std::memcpy(record + withBlobs.Def(kDoc).MemoryOffset, &far, sizeof far);
             uint8_t* out = nullptr;
             withBlobs.table->GetDirectBlobData(*withBlobs.cursor, kDoc, record, descriptor, out);
         }},
        {"a BLOB field of block size 0", 10420,
         [&] {
             TQVNFieldDef* doc = withBlobs.table->FieldManager()->FieldDefs().GetFieldDef(kDoc);
             const int32_t saved = doc->BLOBBlockSize;
             // Changes the table's live definition, not a copy, so it is put back on both paths.
             doc->BLOBBlockSize = 0;
             const auto restore = [&] { doc->BLOBBlockSize = saved; };
             try {
                 withBlobs.OpenDoc(*withBlobs.cursor, bomWrite);
             } catch (...) {
                 restore();
                 throw;
             }
             restore();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        // Runs the case and compares the native error code; a case that raises nothing fails here,
        // under the name given to the trace.
        EXPECT_EQ(c.code, NativeErrorOf(c.run, &message));
        EXPECT_FALSE(message.empty());
    }
}

// The table comes from the database with a name but no fields, and the field list passed on is
// empty, so CreateTable stops at its first condition.
TEST(TemporaryEngineErrors, DefinitionsRaiseTheirCodes) {
    harness::ScopedHarnessServices services;
    TQVNTemporaryDatabaseData database;
    TQVNCursor cursor;
    cursor.FTableName = "E";
    auto* table = static_cast<TQVNTemporaryTableData*>(database.CreateTableData(cursor));
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
    TQVNConstraintDefs constraints;
    std::string message;
    EXPECT_EQ(10132, NativeErrorOf([&] { table->CreateTable(cursor, fields, indexes, constraints); }, &message));
    EXPECT_NE(std::string::npos, message.find("Error creating table - no fields were specified")) << message;

    // A record of 0 bytes: only at design time does a table without fields
    // get that far.
    SetIsDesignMode(true);
    // The code is kept and compared only after the mode is switched back, because design mode is
    // global and must not last into other tests. The same call outside design mode gives 10131
    // below.
    const int code = NativeErrorOf([&] { table->CreateRecordManager(); }, &message);
    SetIsDesignMode(false);
    EXPECT_EQ(10124, code);
    EXPECT_EQ(10131, NativeErrorOf([&] { table->CreateRecordManager(); }));
}

// After emptying, the store is gone for good: a value is neither written nor
// read, while records without values go on.
TEST(TemporaryEngineErrors, AfterEmptyingAValueMeetsTheMissingStore) {
    TempTable t;
    ASSERT_TRUE(t.Insert(1, "a", "kept"));
    t.StandOn(*t.cursor, 0);
    // A copy of a record that still names a value, taken before emptying; it shows that direct
    // reading stops at the missing store and does not follow the old position.
    uint8_t* stale = t.cursor->NewBuffer();
    std::memcpy(stale, t.cursor->FCurrentRecordBuffer, static_cast<size_t>(t.cursor->FRecordBufferSize));
    // Opened and written before emptying, because afterwards opening a stream already raises 10140
    // and the write could not be tried alone.
    std::unique_ptr<TQVNStream> open = t.OpenDoc(*t.cursor, bomWrite);
    open->WriteBuffer("late", 4);
    t.table->EmptyTable(t.cursor.get());

    EXPECT_EQ(10144, NativeErrorOf([&] { t.table->WriteBLOBFieldToRecordBuffer(*t.cursor, kDoc, *open); }));
    EXPECT_EQ(10140, NativeErrorOf([&] { t.OpenDoc(*t.cursor, bomRead); }));
    TQVNPartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    EXPECT_EQ(10509, NativeErrorOf([&] { t.table->GetDirectBlobData(*t.cursor, kDoc, stale, descriptor, data); }));
    EXPECT_EQ(nullptr, data);
    EXPECT_TRUE(t.Insert(2, "b"));
}

// ---------------------------------------------------------------------------
// Deleting tables, the database

TEST(TemporaryEngine, ADeletedTableIsGoneUnlessItStaysForItsCursorsAtDesignTime) {
    // With cursors open, deleting raises 20017. With the second argument true it raises nothing,
    // but the table stays listed until the cursors are gone and it is deleted again.
    TempTable t;
    ASSERT_TRUE(t.Insert(1, "a", "doc"));
    EXPECT_EQ(20017, NativeErrorOf([&] { t.table->DeleteTable(nullptr, false); }));
    t.table->DeleteTable(nullptr, true);
    ASSERT_EQ(1u, t.database.TableDataList().size()) << "stays for its open cursors";
    t.cursor.reset();
    t.ordered.reset();
    // After this call the database no longer lists the table, so t.table must not be used;
    // TempTable's destructor touches only the cursors, already reset.
    t.table->DeleteTable(nullptr, false);
    EXPECT_TRUE(t.database.TableDataList().empty());
}

TEST(TemporaryEngine, TheDatabaseNumbersObjectsAndFreesItsTables) {
    TempDirScope tmp;
    harness::ScopedHarnessServices services;
    TQVNTemporaryDatabaseData database;
    EXPECT_EQ("TEMP", database.DatabaseName());
    // The page cache belongs to each table, which is why the spill tests ask the table for its
    // pages and not the database.
    EXPECT_EQ(nullptr, database.PageManager());
    // Only the step from one number to the next is checked, not where the numbering begins.
    const int32_t first = database.GetNewObjectId();
    EXPECT_EQ(first + 1, database.GetNewObjectId());
    TQVNCursor cursor;
    for (const char* name : {"A", "B"}) {
        cursor.FTableName = name;
        auto* table = static_cast<TQVNTemporaryTableData*>(database.CreateTableData(cursor));
        EXPECT_EQ(name, table->TableName());
        EXPECT_EQ(10, table->RecordsPerPage());
        EXPECT_EQ(1000, table->AllocRecordsBy());
    }
    // The tables were made but never created, so freeing them must leave an empty list and no
    // temporary file.
    database.Free();
    EXPECT_TRUE(database.TableDataList().empty());
    EXPECT_TRUE(tmp.Files().empty());
}

}  // namespace
