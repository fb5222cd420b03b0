// The memory engine through its table slots: a table made from definitions,
// records inserted, read in key order, numbered, updated and deleted; BLOB
// values written, read back, replaced and handed over; a stale copy of a
// record never reaching a released block; emptying and deleting tables; the
// memory database.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IndexTestSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNMemoryEngine.h"

using harness::HarnessCursor;
using storagetest::NativeErrorOf;

namespace {

// Drives memory tables the way a cursor does: a record buffer is filled, the table stores it, and
// the result is read back by record ID or through the index. The MemoryTable fixture builds the
// database, a session, a table with a BLOB field and a cursor, and its helpers share that cursor's
// current buffer, so each call overwrites what the one before left there. Its table and database
// are variants whose index manager can be told to raise part-way through a change. The tests
// compare three things that must agree afterwards: stored records, index order and the number of
// live BLOB blocks.
constexpr int32_t kId = 0, kName = 1, kDoc = 2;

// Memory tables whose indexes raise on the change the fault names.
class FaultyMemoryTable : public TQVNMemoryTableData {
public:
    // Keeps a reference to the fault, not a copy, so a test can arm it long after the table was
    // made.
    FaultyMemoryTable(TQVNDatabaseData* database, indextest::IndexFault& fault)
        : TQVNMemoryTableData(database, 1000), FFault(fault) {}
    void SetIndexDefs(TQVNIndexDefs& indexDefs) override {
        // The manager is exchanged before the base call, so the definitions land in the faulty
        // one; exchanged afterwards, it would start without them.
        FIndexManager = std::make_unique<indextest::FaultyBTreeIndexManager>(*this, FFault);
        TQVNTableData::SetIndexDefs(indexDefs);
    }

private:
    indextest::IndexFault& FFault;
};

class FaultyMemoryDatabase : public TQVNMemoryDatabaseData {
public:
    // Takes the place of the normal table creation, so each table made through this database gets
    // the faulty index manager. AddTableData receives the ownership; the caller gets a plain
    // pointer that ends with the table.
    TQVNTableData* CreateTableData(TQVNCursor& cursor) override {
        auto table = std::make_unique<FaultyMemoryTable>(this, fault);
        table->SetTableName(cursor.FTableName);
        return AddTableData(std::move(table));
    }
    indextest::IndexFault fault;
};

// The memory database with one table T(ID Integer, NAME String(20), DOC
// Blob) and a unique index on ID, and a harness cursor on it ordered by
// that index.
struct MemoryTable {
    // Works in a fixed order: the session is connected before the creator uses it, the definitions
    // are complete before CreateTable, and the cursor comes last because it needs the finished
    // table and the index's ObjectID. With an algorithm other than acaNone, DOC is compressed with
    // mode 5.
    explicit MemoryTable(TQVNCompressionAlgorithm algorithm = acaNone) {
        database.ConnectSession(session);
        creator.FTableName = "T";
        creator.FSession = &session;
        // The cast holds because CreateTableData above makes nothing but FaultyMemoryTable
        // objects.
        table = static_cast<TQVNMemoryTableData*>(database.CreateTableData(creator));
        TQVNFieldDefs fields;
        // The order of these three calls gives the field numbers kId, kName and kDoc; a field put
        // in between would shift them.
        Field(fields, "ID", aftInteger, 0);
        Field(fields, "NAME", aftString, 20);
        TQVNFieldDef* doc = Field(fields, "DOC", aftBlob, 0);
        doc->BLOBCompressionAlgorithm = algorithm;
        doc->BLOBCompressionMode = algorithm == acaNone ? 0 : 5;
        TQVNIndexDefs indexes;
        TQVNIndexDef* byId = indexes.AddCreated();
        byId->Name = "BY_ID";
        byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
        byId->Unique = true;
        TQVNConstraintDefs constraints;
        table->CreateTable(creator, fields, indexes, constraints);
        cursor = std::make_unique<HarnessCursor>(*table, session);
        cursor->FIndexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        edit = cursor->NewBuffer();
    }
    ~MemoryTable() {
        // The cursors refer to the table, which the database owns, so they have to go first.
        cursor.reset();
        other.reset();
    }

    static TQVNFieldDef* Field(TQVNFieldDefs& fields, const char* name, TQVNAdvancedFieldType type, int32_t size) {
        TQVNFieldDef* field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
        return field;
    }
    const TQVNFieldDef& Def(int32_t no) { return *table->FieldManager()->FieldDefs().GetFieldDef(no); }

    // Fills a record buffer: the id, the name, DOC NULL.
    void Fill(uint8_t* buffer, int32_t id, const std::string& name) {
        // Zeroing the whole buffer also clears the NULL bits, so ID and NAME count as having
        // values; only DOC is marked NULL again below.
        std::memset(buffer, 0, static_cast<size_t>(cursor->FRecordBufferSize));
        std::memcpy(buffer + Def(kId).MemoryOffset, &id, sizeof id);
        // Copies the terminating zero too. The length is not checked, so a name must fit the 20
        // characters of the field.
        std::memcpy(buffer + Def(kName).MemoryOffset, name.c_str(), name.size() + 1);
        SetBufferBit(true, kDoc, buffer);
    }
    int32_t IdIn(const uint8_t* buffer) {
        int32_t id;
        std::memcpy(&id, buffer + Def(kId).MemoryOffset, sizeof id);
        return id;
    }
    // Writes a DOC value into the cursor's current buffer, as the session
    // layer's BLOB stream does.
    void WriteDoc(HarnessCursor& on, const std::string& text) {
        std::unique_ptr<TQVNStream> stream = table->InternalCreateBlobStream(on, false, kDoc, bomWrite);
        if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        // Set by hand because an empty text writes nothing to the stream, and the empty value
        // still has to count as a change.
        stream->SetModified(true);
        // Only the record buffer changes here; the stored record follows when the caller inserts
        // or updates.
        table->WriteBLOBFieldToRecordBuffer(on, kDoc, *stream);
    }
    std::string ReadDoc(HarnessCursor& on) {
        std::unique_ptr<TQVNStream> stream = table->InternalCreateBlobStream(on, false, kDoc, bomRead);
        std::string text(static_cast<size_t>(stream->Size()), '\0');
        if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
        return text;
    }
    // Leaves DOC NULL when no text is given. The returned ID is the one InsertRecord left in the
    // cursor, and tests use it later to find the record again.
    TQVNPageItemID Insert(int32_t id, const std::string& name, const std::string& doc = "") {
        Fill(cursor->FCurrentRecordBuffer, id, name);
        if (!doc.empty()) WriteDoc(*cursor, doc);
        EXPECT_TRUE(table->InsertRecord(*cursor));
        return cursor->CurrentRecordID;
    }
    // Reads the stored record into the cursor's current buffer.
    void StandOn(HarnessCursor& on, const TQVNPageItemID& id) {
        // Position and both end flags are set together, so the cursor stands on the record and not
        // before the first or after the last.
        on.CurrentRecordID = id;
        on.FirstPosition = on.LastPosition = false;
        // A failed ASSERT only leaves this helper; the calling test goes on with the old buffer
        // content.
        ASSERT_EQ(grrOK, table->GetRecordByID(0, id, grmCurrent, on.FCurrentRecordBuffer));
    }
    // Prepares an update of the stored record: the edit buffer holds it as
    // it is, the current buffer the new values.
    void BeginEdit(const TQVNPageItemID& id) {
        // The copy has to be taken after the record is read and before the caller changes a field,
        // since the update needs the old values beside the new ones.
        StandOn(*cursor, id);
        std::memcpy(edit, cursor->FCurrentRecordBuffer, static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->FEditRecordBuffer = edit;
    }
    std::vector<int32_t> IdsInKeyOrder() {
        std::vector<int32_t> ids;
        // Starting before the first record makes the first grmNext deliver the lowest key. The
        // walk moves the cursor and overwrites its current buffer, so a test must call StandOn
        // again before it works on a record.
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        while (table->GetRecordBuffer(*cursor, grmNext) == grrOK) ids.push_back(IdIn(cursor->FCurrentRecordBuffer));
        return ids;
    }

    // The order of these members matters: they are destroyed from the bottom up, so the session
    // goes before the database it points to, and the services go last.
    harness::ScopedHarnessServices services;
    FaultyMemoryDatabase database;
    // Asks for session 7, but connecting to the memory database turns the number into 0.
    harness::TestSession session{&database, 7};
    TQVNCursor creator;
    TQVNMemoryTableData* table = nullptr;
    std::unique_ptr<HarnessCursor> cursor;
    std::unique_ptr<HarnessCursor> other;
    uint8_t* edit = nullptr;
};

// ---------------------------------------------------------------------------
// Records

TEST(MemoryEngine, ATableMadeFromDefinitionsStoresReadsAndNumbersItsRecords) {
    MemoryTable t;
    EXPECT_EQ(0, t.session.FSessionID) << "the memory database serves every session as session 0";
    EXPECT_EQ("T", t.table->TableName());
    // Inserted out of key order, so that physical order (30, 10, 20) and key order (10, 20, 30)
    // cannot be confused.
    for (int32_t id : {30, 10, 20}) t.Insert(id, "n" + std::to_string(id));
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), t.IdsInKeyOrder());
    EXPECT_EQ(3, t.table->InternalGetRecordCount(*t.cursor));

    // Record numbers count live records in physical order.
    t.table->InternalSetRecNo(*t.cursor, 2);
    // PageNo counts from 0 and record numbers from 1, so number 2 is PageNo 1, the record with ID
    // 10. Counted in key order it would have been ID 20 at PageNo 2.
    EXPECT_EQ(1, t.cursor->CurrentRecordID.PageNo);
    EXPECT_EQ(2, t.table->InternalGetRecNo(*t.cursor));
    const TQVNPageItemID before = t.cursor->CurrentRecordID;
    t.table->InternalSetRecNo(*t.cursor, 9);
    EXPECT_EQ(before.PageNo, t.cursor->CurrentRecordID.PageNo) << "a number without record leaves the cursor";
}

TEST(MemoryEngine, UpdateAndDeleteKeepTheIndexInStep) {
    MemoryTable t;
    const TQVNPageItemID a = t.Insert(1, "a");
    t.Insert(2, "b");
    t.BeginEdit(a);
    const int32_t newId = 5;
    // Moves the key from 1 to 5, past the other record. An old entry left behind, or a new one not
    // added, would change the list read below.
    std::memcpy(t.cursor->FCurrentRecordBuffer + t.Def(kId).MemoryOffset, &newId, sizeof newId);
    ASSERT_TRUE(t.table->UpdateRecord(*t.cursor));
    EXPECT_EQ((std::vector<int32_t>{2, 5}), t.IdsInKeyOrder());

    // The walk above moved the cursor away, so it is placed again. The record keeps its ID through
    // an update, even though its key changed.
    t.StandOn(*t.cursor, a);
    ASSERT_TRUE(t.table->DeleteRecord(*t.cursor));
    EXPECT_EQ(std::vector<int32_t>{2}, t.IdsInKeyOrder());
}

TEST(MemoryEngine, UpdatingARecordAnotherCursorDeletedAnswersFalseAndLeavesTheIndex) {
    MemoryTable t;
    const TQVNPageItemID a = t.Insert(1, "a");
    t.Insert(2, "b");
    t.other = std::make_unique<HarnessCursor>(*t.table, t.session);
    t.StandOn(*t.other, a);
    t.BeginEdit(a);
    // Deleted between the start of the edit and its end, so the first cursor holds both buffers of
    // a record that no longer exists.
    ASSERT_TRUE(t.table->DeleteRecord(*t.other));

    const int32_t newId = 9;
    std::memcpy(t.cursor->FCurrentRecordBuffer + t.Def(kId).MemoryOffset, &newId, sizeof newId);
    EXPECT_FALSE(t.table->UpdateRecord(*t.cursor));
    // An entry for 9 added before the missing record was noticed would remain in the index and
    // point at nothing.
    EXPECT_EQ(std::vector<int32_t>{2}, t.IdsInKeyOrder()) << "exactly the live records";
}

// Whether the session's index page changes still wait in the table's cache.
bool ChangesWait(const TQVNMemoryTableData& table, int32_t sessionID) {
    // A session the page manager does not know has nothing waiting; otherwise one changed, added
    // or removed page is enough.
    const TQVNSessionPageInfo* s = table.Pages().FindSession(sessionID);
    return s && (s->DirtyPages->Count() > 0 || s->AddedPageNumbers->ItemCount() > 0 ||
                 s->RemovedPageNumbers->ItemCount() > 0);
}

// Every table keeps its index pages in a cache of its own; the database's
// commit must reach them all. The record arrays cannot take a change back,
// so a rollback keeps the index entries of the records that stay.
TEST(MemoryEngine, TheEndOfATransactionAppliesTheIndexChangesOfEveryTable) {
    // Both ways of ending run on fresh tables and must give the same result, three records with
    // their index entries.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        MemoryTable t;
        TQVNCursor creator;
        creator.FTableName = "U";
        creator.FSession = &t.session;
        // The second table belongs to the same database, so the one transaction below spans two
        // separate page caches.
        auto* second = static_cast<TQVNMemoryTableData*>(t.database.CreateTableData(creator));
        TQVNFieldDefs fields;
        MemoryTable::Field(fields, "ID", aftInteger, 0);
        TQVNIndexDefs indexes;
        TQVNIndexDef* byId = indexes.AddCreated();
        byId->Name = "U_ID";
        byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
        TQVNConstraintDefs constraints;
        second->CreateTable(creator, fields, indexes, constraints);
        // The fixture's spare cursor is borrowed for the second table, so the fixture also
        // releases it before the database goes.
        t.other = std::make_unique<HarnessCursor>(*second, t.session);
        t.other->FIndexID = second->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;

        const int32_t idOffset = second->FieldManager()->FieldDefs().GetFieldDef(0)->MemoryOffset;
        t.session.StartTransaction();
        for (int32_t id : {3, 1, 2}) {
            t.Insert(id, "n");
            std::memset(t.other->FCurrentRecordBuffer, 0, static_cast<size_t>(t.other->FRecordBufferSize));
            std::memcpy(t.other->FCurrentRecordBuffer + idOffset, &id, sizeof id);
            ASSERT_TRUE(second->InsertRecord(*t.other));
        }
        // Checked before the end of the transaction as well; otherwise the later checks would pass
        // even if nothing had ever waited.
        EXPECT_TRUE(ChangesWait(*t.table, t.session.FSessionID));
        EXPECT_TRUE(ChangesWait(*second, t.session.FSessionID));
        if (commit)
            t.session.Commit(false);
        else
            t.session.Rollback();
        EXPECT_FALSE(ChangesWait(*t.table, t.session.FSessionID));
        EXPECT_FALSE(ChangesWait(*second, t.session.FSessionID));
        // Holds after a rollback too: the records are still there, and if their entries were
        // dropped the walk would no longer find them.
        EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), t.IdsInKeyOrder());
        EXPECT_EQ(3, second->GetRecordCount(*t.other));
    }
}

// ---------------------------------------------------------------------------
// BLOB values

class MemoryEngineBlobs : public ::testing::TestWithParam<TQVNCompressionAlgorithm> {};

// Runs the value tests once for each algorithm and names each run after it, so a failure shows
// which one is concerned.
INSTANTIATE_TEST_SUITE_P(Algorithms, MemoryEngineBlobs, ::testing::Values(acaNone, acaZLIB, acaBZIP, acaPPM),
                         [](const auto& info) { return std::string(kQVNCompressionAlgorithmNames[info.param]); });

TEST_P(MemoryEngineBlobs, WrittenReadBackReplacedAndEmptied) {
    MemoryTable t(GetParam());
    std::string big;
    // Makes 48,890 bytes: 5,000 lines of six fixed characters each, plus 18,890 digits.
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
    const TQVNPageItemID id = t.Insert(1, "a", big);
    t.StandOn(*t.cursor, id);
    EXPECT_EQ(big, t.ReadDoc(*t.cursor));

    t.BeginEdit(id);
    t.WriteDoc(*t.cursor, "short");
    ASSERT_TRUE(t.table->UpdateRecord(*t.cursor));
    t.StandOn(*t.cursor, id);
    EXPECT_EQ("short", t.ReadDoc(*t.cursor));
    // Writing the new value took a second block beside the old one; only the successful update
    // gives the old one back, so the count returns to 1.
    EXPECT_EQ(1, t.table->BlobBlocks().LiveCount()) << "the replaced value's block was released";

    t.BeginEdit(id);
    t.WriteDoc(*t.cursor, "");
    ASSERT_TRUE(t.table->UpdateRecord(*t.cursor));
    t.StandOn(*t.cursor, id);
    // A set bit means NULL. No block is kept for an empty value, which is why the live count below
    // drops to 0.
    EXPECT_TRUE(GetBufferBit(kDoc, t.cursor->FCurrentRecordBuffer)) << "an empty value is NULL";
    EXPECT_EQ("", t.ReadDoc(*t.cursor));
    EXPECT_EQ(0, t.table->BlobBlocks().LiveCount());
}

TEST_P(MemoryEngineBlobs, DirectDataHandsAValueOverWithoutDecompressing) {
    MemoryTable t(GetParam());
    const TQVNPageItemID id = t.Insert(1, "a", std::string(3000, 'x') + "end");
    t.StandOn(*t.cursor, id);
    TQVNPartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    // Fetched before the buffer is filled again below, because the handle in the buffer is what
    // leads to the value.
    t.table->GetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, descriptor, data);
    ASSERT_NE(nullptr, data);
    // 3,000 times x and the three letters of "end"; the size is that of the plain text, whichever
    // algorithm packed it.
    EXPECT_EQ(3003, descriptor.UncompressedSize);

    t.Fill(t.cursor->FCurrentRecordBuffer, 2, "b");
    t.table->SetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, descriptor, data);
    // Freed before the record is inserted, so the new record has to live on a value of its own and
    // not on this memory.
    t.table->FreeDirectBlobData(*t.cursor, kDoc, nullptr, descriptor, data);
    EXPECT_EQ(nullptr, data);
    ASSERT_TRUE(t.table->InsertRecord(*t.cursor));
    t.StandOn(*t.cursor, t.cursor->CurrentRecordID);
    EXPECT_EQ(std::string(3000, 'x') + "end", t.ReadDoc(*t.cursor));

    TQVNPartialTemporaryBLOBDescriptor none{};
    t.Fill(t.cursor->FCurrentRecordBuffer, 3, "c");
    t.table->GetDirectBlobData(*t.cursor, kDoc, t.cursor->FCurrentRecordBuffer, none, data);
    EXPECT_EQ(nullptr, data) << "a NULL field has no data";
    EXPECT_EQ(0, none.CompressedSize);
}

// A change the index refuses part-way leaves the stored records, the index
// and the stored BLOB values as they were.
TEST(MemoryEngine, AChangeTheIndexRefusesLeavesRecordsIndexAndValuesAsTheyWere) {
    struct Case {
        const char* slot;
        std::function<void(MemoryTable&, const TQVNPageItemID&)> change;
    };
    // Serves both update cases. The new key 25 keeps the record between 10 and 30, so only the
    // value tells whether the old or the new entry survived. The result of UpdateRecord is not
    // looked at, since an exception is expected.
    const auto changeTo25 = [](MemoryTable& t, const TQVNPageItemID& id) {
        t.BeginEdit(id);
        const int32_t newId = 25;
        std::memcpy(t.cursor->FCurrentRecordBuffer + t.Def(kId).MemoryOffset, &newId, sizeof newId);
        t.WriteDoc(*t.cursor, "replaced");
        t.table->UpdateRecord(*t.cursor);
    };
    const Case cases[] = {
        {"InsertRecord", [](MemoryTable& t, const TQVNPageItemID&) { t.Insert(40, "d", "new"); }},
        {"UpdateRecord before", changeTo25},
        {"UpdateRecord after", changeTo25},
        {"DeleteRecord",
         [](MemoryTable& t, const TQVNPageItemID& id) {
             t.StandOn(*t.cursor, id);
             t.table->DeleteRecord(*t.cursor);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        MemoryTable t;
        std::vector<TQVNPageItemID> ids;
        for (int32_t id : {10, 20, 30}) ids.push_back(t.Insert(id, "r", "doc " + std::to_string(id)));
        // Armed only now, so the three inserts above pass. The table refers to this member, so
        // assigning it is enough to reach the index manager.
        t.database.fault = indextest::IndexFault{c.slot, t.cursor->FIndexID, false};
        // 77 is the code raised by the armed fault; any other code means the change failed
        // somewhere else.
        EXPECT_EQ(77, NativeErrorOf([&] { c.change(t, ids[1]); }));
        EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), t.IdsInKeyOrder());
        EXPECT_EQ(3, t.table->InternalGetRecordCount(*t.cursor));
        for (size_t i = 0; i < ids.size(); ++i) {
            t.StandOn(*t.cursor, ids[i]);
            // Index 1 stands for ID 20 and "doc 20"; a half-done update would show 25 or
            // "replaced" here.
            EXPECT_EQ(10 * static_cast<int32_t>(i + 1), t.IdIn(t.cursor->FCurrentRecordBuffer));
            EXPECT_EQ("doc " + std::to_string(10 * (i + 1)), t.ReadDoc(*t.cursor));
        }
    }
}

// Copies of a record name blocks by handle: whatever happens to the stored
// record, an old copy never reaches a released block.
TEST(MemoryEngineBlobHandles, AStaleCopyIsRefusedAndACancelledEditLeavesTheStoredValue) {
    MemoryTable t;
    const TQVNPageItemID id = t.Insert(1, "a", "first");
    t.other = std::make_unique<HarnessCursor>(*t.table, t.session);
    // This buffer keeps the handle of "first" and is not touched by what the other cursor does
    // next.
    t.StandOn(*t.other, id);

    // An edit that is given up: the stored record still reads its value.
    t.BeginEdit(id);
    t.WriteDoc(*t.cursor, "abandoned");
    // Reading the record again overwrites the buffer that named the abandoned value; the stored
    // record was never changed, as UpdateRecord was not called.
    t.StandOn(*t.cursor, id);
    EXPECT_EQ("first", t.ReadDoc(*t.cursor));

    // The value replaced through the first cursor: the second cursor's copy
    // names a released block.
    t.BeginEdit(id);
    t.WriteDoc(*t.cursor, "second");
    ASSERT_TRUE(t.table->UpdateRecord(*t.cursor));
    // Reading, direct access and clearing each refuse the old handle with a code of their own, so
    // the failing path can be told from the code.
    EXPECT_EQ(10112, NativeErrorOf([&] { t.ReadDoc(*t.other); }));
    TQVNPartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    EXPECT_EQ(10511, NativeErrorOf([&] {
                  t.table->GetDirectBlobData(*t.other, kDoc, t.other->FCurrentRecordBuffer, descriptor, data);
              }));
    EXPECT_EQ(10118, NativeErrorOf([&] { t.table->ClearBLOBFieldInRecordBuffer(t.other->FCurrentRecordBuffer, kDoc); }));
    t.StandOn(*t.other, id);
    EXPECT_EQ("second", t.ReadDoc(*t.other)) << "read again, the copy is current";
}

TEST(MemoryEngineBlobHandles, ClearingABufferTwiceOnlyChangesTheBuffer) {
    MemoryTable t;
    const TQVNPageItemID id = t.Insert(1, "a", "kept");
    t.StandOn(*t.cursor, id);
    // The first call meets a live handle, the second a field already NULL. Neither may release the
    // block, because the stored record still names it.
    t.table->ClearBLOBFieldInRecordBuffer(t.cursor->FCurrentRecordBuffer, kDoc);
    t.table->ClearBLOBFieldInRecordBuffer(t.cursor->FCurrentRecordBuffer, kDoc);
    EXPECT_TRUE(GetBufferBit(kDoc, t.cursor->FCurrentRecordBuffer));
    t.StandOn(*t.cursor, id);
    EXPECT_EQ("kept", t.ReadDoc(*t.cursor));
}

TEST(MemoryEngineBlobHandles, ASuccessfulDeleteReleasesTheValueAndAFailedOneNothing) {
    MemoryTable t;
    const TQVNPageItemID gone = t.Insert(1, "a", "doc");
    const TQVNPageItemID kept = t.Insert(2, "b", "stays");
    t.other = std::make_unique<HarnessCursor>(*t.table, t.session);
    t.StandOn(*t.other, gone);
    // Both cursors hold the same handle before the first delete, so the second delete could
    // release the value once more if it trusted its copy.
    t.StandOn(*t.cursor, gone);
    ASSERT_TRUE(t.table->DeleteRecord(*t.other));
    EXPECT_EQ(1, t.table->BlobBlocks().LiveCount());

    EXPECT_FALSE(t.table->DeleteRecord(*t.cursor)) << "already gone";
    // Still 1: the remaining block belongs to the other record, and a failed delete must not touch
    // it.
    EXPECT_EQ(1, t.table->BlobBlocks().LiveCount());
    t.StandOn(*t.cursor, kept);
    EXPECT_EQ("stays", t.ReadDoc(*t.cursor));
}

TEST(MemoryEngineBlobHandles, EmptyingReleasesEveryBlock) {
    MemoryTable t;
    for (int32_t i = 0; i < 4; ++i) t.Insert(i, "r", "value " + std::to_string(i));
    EXPECT_EQ(4, t.table->BlobBlocks().LiveCount());
    t.table->EmptyTable(t.cursor.get());
    EXPECT_EQ(0, t.table->BlobBlocks().LiveCount());
    EXPECT_EQ(0, t.table->InternalGetRecordCount(*t.cursor));
    EXPECT_TRUE(t.IdsInKeyOrder().empty());
    // The emptied table must take records again, with an index that starts from nothing and so
    // lists 9 alone.
    t.Insert(9, "again", "new");
    EXPECT_EQ(std::vector<int32_t>{9}, t.IdsInKeyOrder());
}

// ---------------------------------------------------------------------------
// Errors, deleting tables, the database

TEST(MemoryEngine, DefinitionErrorsRaiseTheirCodes) {
    harness::ScopedHarnessServices services;
    TQVNMemoryDatabaseData database;
    TQVNCursor cursor;
    cursor.FTableName = "E";
    const struct {
        const char* name;
        int32_t code;
        std::function<void(TQVNFieldDefs&, TQVNConstraintDefs&)> define;
    } cases[] = {
        {"no fields", 10025, [](TQVNFieldDefs&, TQVNConstraintDefs&) {}},
        {"a foreign key", 30040,
         [](TQVNFieldDefs& f, TQVNConstraintDefs& c) {
             MemoryTable::Field(f, "A", aftInteger, 0);
             // Added as a unique constraint and then turned into a foreign key, which is the type
             // the memory engine refuses.
             c.AddUnique()->ConstraintType = ctFK;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* table = static_cast<TQVNMemoryTableData*>(database.CreateTableData(cursor));
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        c.define(fields, constraints);
        EXPECT_EQ(c.code, NativeErrorOf([&] { table->CreateTable(cursor, fields, indexes, constraints); }));
        // A refused CreateTable leaves the table data in the database; it is freed here so the
        // next case can use the name "E" again.
        database.FreeTableData(table);
    }
}

TEST(MemoryEngine, ABlobFieldWithBlockSizeZeroRaises10420) {
    MemoryTable t;
    // Changed in the table's own definition after it was created, so the check has to happen when
    // a stream is opened.
    t.table->FieldManager()->FieldDefs().GetFieldDef(kDoc)->BLOBBlockSize = 0;
    EXPECT_EQ(10420, NativeErrorOf([&] { t.table->InternalCreateBlobStream(*t.cursor, true, kDoc, bomWrite); }));
}

TEST(MemoryEngine, ADeletedTableIsGoneUnlessItStaysForItsCursorsAtDesignTime) {
    MemoryTable t;
    t.Insert(1, "a", "doc");
    // With the cursor open and the flag false the call raises; with the flag true it returns, and
    // the table data stays in the list.
    EXPECT_EQ(20017, NativeErrorOf([&] { t.table->DeleteTable(nullptr, false); }));
    t.table->DeleteTable(nullptr, true);
    ASSERT_EQ(1u, t.database.TableDataList().size()) << "stays for the open cursor";
    t.cursor.reset();
    // Frees the table data, so the fixture's table pointer must not be used after this; the check
    // below asks the database instead.
    t.table->DeleteTable(nullptr, false);
    EXPECT_TRUE(t.database.TableDataList().empty());
}

TEST(MemoryEngine, TheDatabaseNumbersObjectsAndFreesItsTables) {
    harness::ScopedHarnessServices services;
    TQVNMemoryDatabaseData database;
    EXPECT_EQ("MEMORY", database.DatabaseName());
    const int32_t first = database.GetNewObjectId();
    EXPECT_EQ(first + 1, database.GetNewObjectId());
    TQVNCursor cursor;
    for (const char* name : {"A", "B"}) {
        cursor.FTableName = name;
        database.CreateTableData(cursor);
    }
    // Frees the tables but not the database object, whose list can still be read and must be
    // empty.
    database.Free();
    EXPECT_TRUE(database.TableDataList().empty());
}

}  // namespace
