// The index manager over the test index kind: opening by id, building and a
// build that fails, temporary indexes per session and their names, keeping
// temporary indexes current, record changes and navigation through every
// index, and change counters past the largest Integer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IndexTestSupport.h"
#include "StorageTestUtil.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "platform/os/Stream.h"

using indextest::IndexStore;
using indextest::TestIndexManager;
using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::RecordOf;
using tabletest::TestDatabaseData;
using tabletest::TestTableData;
using tabletest::ValueOf;

namespace {

// Drives a test index manager over a store that keeps each index's keys under its root page,
// counts calls by slot name and has hooks that run inside a build, a rebuild or an entry change.
// Tests that need a table make their own IndexedTable, so nothing carries over between them.
// Records go straight into the record store through AddRecord; an index learns of them by a build,
// a rebuild or a change passed to the manager, for which StandOn first puts the cursor on the
// record. The outcome is read back from Keys, the call counts and the table state in each
// definition, which tells whether an index is current.
const TQVNStringList kFields{"V"}, kAsc{"ASC"}, kCase{"CASE"};

// A test table of one database with its index manager, and a cursor of
// session 3 on it whose current and edit buffers are its own.
struct IndexedTable {
    IndexedTable() {
        session.FSessionID = 3;
        cursor.FSession = &session;
        cursor.FTableName = "T";
        cursor.FCurrentRecordBuffer = current.data();
        cursor.FEditRecordBuffer = edit.data();
        // The raw pointer is taken before the move: the table then owns the manager, and the
        // pointer stays good only while the table keeps it. The store is declared before the
        // table, so it outlives the manager that works on it.
        auto indexManager = std::make_unique<TestIndexManager>(table, store);
        manager = indexManager.get();
        table.UseIndexManager(std::move(indexManager));
    }

    // Adds the record behind the manager's back: existing indexes get no entry for it, while the
    // table state of the records moves on. Tests use that to make a temporary index outdated, or
    // follow it with StandOn and the manager's InsertRecord to bring the entries in.
    TQVNPageItemID AddRecord(int32_t value) {
        TQVNPageItemID id;
        const Bytes record = RecordOf(value);
        table.Records().AddRecord(session.FSessionID, record.data(), id);
        return id;
    }
    int32_t AddIndex(const std::string& name) {
        TQVNIndexDef def;
        def.Name = name;
        def.AssignByNames(kFields, kAsc, kCase);
        return manager->CreateIndex(cursor, def);
    }
    // The cursor decides which session the new index belongs to, hence the parameter. Each call
    // makes another index, even over the same columns; reuse is the work of FindOrCreateIndex.
    int32_t AddTemporaryIndex(TQVNCursor& onCursor) {
        return manager->CreateTemporaryIndex(onCursor, kFields, kAsc, kCase);
    }
    // Answers the manager's own definition, not a copy, so a test can set its TableState through
    // the reference. An unknown id raises here, which means roots and names wanted after a drop
    // have to be read before it.
    TQVNIndexDef& Def(int32_t indexID) {
        auto* def = static_cast<TQVNIndexDef*>(manager->IndexDefs().GetDefByObjectId(indexID));
        if (!def) throw std::logic_error("no index " + std::to_string(indexID));
        return *def;
    }
    // The index's keys in its order, found by the definition's root page.
    std::vector<int32_t> Keys(int32_t indexID) {
        std::vector<int32_t> keys;
        for (const auto& entry : store.roots[Def(indexID).RootPageNo]) keys.push_back(entry.first);
        return keys;
    }
    // Makes the record the cursor's current one.
    void StandOn(const TQVNPageItemID& id, int32_t value) {
        // Sets only the id and the buffer and compares neither with the stored record, so a test
        // may stand on a vanished record or hold a wrong value on purpose. The cursor's buffer
        // pointer is set again because the assignment may give the bytes other storage.
        cursor.CurrentRecordID = id;
        current = RecordOf(value);
        cursor.FCurrentRecordBuffer = current.data();
    }
    std::vector<std::string> DefNames() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < manager->IndexDefs().Count(); ++i)
            names.push_back(std::string(manager->IndexDefs().GetIndexDef(i)->Name));
        return names;
    }

    IndexStore store;
    TestDatabaseData database;
    TestTableData table{&database};
    TestIndexManager* manager;
    TQVNBaseSession session;
    TQVNCursor cursor;
    Bytes current = RecordOf(0);
    Bytes edit = RecordOf(0);
};

// A cursor of another session on the same table.
struct OtherSession {
    // The cursor gets a session and nothing else, enough for calls that look up or build indexes
    // for it. It points into this very object, so a copy's cursor would still refer to the session
    // of the original.
    explicit OtherSession(int32_t sessionID) {
        session.FSessionID = sessionID;
        cursor.FSession = &session;
    }
    TQVNBaseSession session;
    TQVNCursor cursor;
};

// The code 777 sets the injected failure apart from the manager's own 20018, so a test can tell
// that the very exception thrown in the hook came through.
EQVNException BuildFault() { return EQVNException(777, "build failed"); }

// ---------------------------------------------------------------------------
// Opening and building

TEST(IndexManagerOpen, AnIdWithoutDefinitionRaises20018) {
    IndexedTable t;
    std::string message;
    EXPECT_EQ(20018, NativeErrorOf([&] { t.manager->OpenIndex(99); }, &message));
    // A search from the back limited to position 0 answers 0 only when the message starts with the
    // text, so whatever follows it is left open.
    EXPECT_EQ(0u, message.rfind("Index not found", 0)) << message;

    // An id that was valid once must fail like one that never existed, so dropping has to take the
    // definition away as well as the pages.
    const int32_t id = t.AddIndex("A");
    t.manager->DropIndex(3, id);
    EXPECT_EQ(20018, NativeErrorOf([&] { t.manager->OpenIndex(id); }));
}

TEST(IndexManagerOpen, OpensOnceOnTheDefinitionAndForgetsOnClose) {
    IndexedTable t;
    const int32_t id = t.AddIndex("A");
    EXPECT_EQ(nullptr, t.manager->FindOpenIndex(id)) << "the building object is not kept";

    TQVNIndex* index = t.manager->OpenIndex(id);
    // The second call must answer the same object without reaching the store, which is why the
    // count stays at 1. After the close below, the next open goes to the store again and makes it
    // 2.
    EXPECT_EQ(index, t.manager->OpenIndex(id));
    EXPECT_EQ(1, t.store.Calls("OpenIndex"));
    EXPECT_EQ(t.Def(id).RootPageNo, index->IndexDef()->RootPageNo);
    EXPECT_NE(&t.Def(id), index->IndexDef()) << "the object holds its own copy";
    EXPECT_EQ(t.manager, index->IndexManager());

    t.manager->CloseIndex(id);
    EXPECT_EQ(nullptr, t.manager->FindOpenIndex(id));
    t.manager->OpenIndex(id);
    EXPECT_EQ(2, t.store.Calls("OpenIndex"));
}

TEST(IndexManagerBuild, NumbersFromTheDatabaseAndBuildsOverTheRecords) {
    IndexedTable t;
    // The values go in out of order, so the sorted keys expected below can only come from the
    // index and not from the order of insertion.
    t.AddRecord(30);
    t.AddRecord(10);
    t.AddRecord(20);
    const int32_t first = t.AddIndex("A");
    const int32_t second = t.AddIndex("B");
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_NE(-1, t.Def(first).RootPageNo) << "the root page the build recorded";
    EXPECT_NE(t.Def(first).RootPageNo, t.Def(second).RootPageNo);
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), t.Keys(first));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), t.DefNames());
}

// Each case raises from the build that is numbered failingBuild (1-based).
struct BuildFailureCase {
    const char* name;
    // Counts every build on the table, including the one that made index A before the case acts:
    // with A built as number 1, the case's own build is number 2.
    int failingBuild;
    std::function<void(IndexedTable&)> act;
    std::vector<std::string> namesLeft;
};

TEST(IndexManagerBuild, ABuildThatRaisesLeavesNoDefinitionBehind) {
    const BuildFailureCase cases[] = {
        {"CreateIndex", 2, [](IndexedTable& t) { t.AddIndex("B"); }, {"A"}},
        {"CreateTemporaryIndex", 2, [](IndexedTable& t) { t.AddTemporaryIndex(t.cursor); }, {"A"}},
        {"CreateIndexesByIndexDefs", 2,
         [](IndexedTable& t) {
             TQVNIndexDefs defs;
             for (const char* name : {"B", "C"}) {
                 TQVNIndexDef* def = defs.AddCreated();
                 def->Name = name;
                 // The count already includes the new definition, so B gets 11 and C gets 12. Ids
                 // are set by hand because these definitions do not pass through CreateIndex.
                 def->ObjectID = 10 + defs.Count();
                 def->AssignByNames(kFields, kAsc, kCase);
             }
             // Both definitions are registered before either index is built. B is build 1 and
             // succeeds, C is build 2 and raises, so C's definition has to be removed although it
             // was there before its build began.
             t.manager->CreateIndexDefs(defs);
             t.manager->CreateIndexesByIndexDefs(t.cursor);
         },
         {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable t;
        t.AddRecord(5);
        if (std::string(c.name) != "CreateIndexesByIndexDefs") t.AddIndex("A");
        // Starts from the builds already done: 1 where A exists, 0 for the case without it. The
        // hook then throws when the running number reaches 2 in either situation.
        int builds = t.store.Calls("CreateIndex");
        t.store.onBuild = [&] {
            if (++builds == c.failingBuild) throw BuildFault();
        };
        EXPECT_EQ(777, NativeErrorOf([&] { c.act(t); }));
        EXPECT_EQ(c.namesLeft, t.DefNames());
        for (int32_t i = 0; i < t.manager->IndexDefs().Count(); ++i) {
            const int32_t id = t.manager->IndexDefs().GetIndexDef(i)->ObjectID;
            EXPECT_EQ(std::vector<int32_t>{5}, t.Keys(id)) << "the indexes built before stay usable";
            EXPECT_NE(nullptr, t.manager->OpenIndex(id));
        }
    }
}

// ---------------------------------------------------------------------------
// Temporary indexes

TEST(TemporaryIndex, NamedByANewGuidAndOwnedByTheSession) {
    IndexedTable t;
    // A distinctive state, so that finding 41 in the definition shows it was copied from the
    // records when the index was built rather than left at a default.
    t.table.Records().SetTableState(41);
    const int32_t id = t.AddTemporaryIndex(t.cursor);
    const TQVNIndexDef& def = t.Def(id);
    const std::string name(def.Name);
    // The prefix has 16 characters; a GUID in braces has 32 digits, 4 hyphens and 2 braces, 38 in
    // all.
    ASSERT_EQ(16u + 38u, name.size()) << name;
    EXPECT_EQ("TEMPORARY_INDEX_{", name.substr(0, 17));
    EXPECT_EQ('}', name.back());
    EXPECT_TRUE(def.Temporary);
    EXPECT_FALSE(def.Unique);
    EXPECT_FALSE(def.Primary);
    EXPECT_EQ(itBTree, def.IndexType);
    EXPECT_EQ(3, def.SessionID);
    EXPECT_EQ(41, def.TableState);
    ASSERT_EQ(1, def.ColumnCount());
    EXPECT_EQ("V", def.GetIndexColumn(0).FieldName);

    std::set<std::string> names{name};
    for (int k = 0; k < 20; ++k) names.insert(std::string(t.Def(t.AddTemporaryIndex(t.cursor)).Name));
    EXPECT_EQ(21u, names.size());
}

// The prefix and 300 letters make 316 characters, cut to 255. The first index refuses the
// lower-case X, then takes the long name: two names asked. The second is offered the same long
// name, which must be compared after the cut to be seen as taken, and ends with Y: four asked. A
// comparison before the cut would let two definitions share a name.
TEST(TemporaryIndex, ATakenNameIsMadeAgainAndALongOneCut) {
    IndexedTable t;
    t.AddIndex("TEMPORARY_INDEX_X");
    const std::string longName = "TEMPORARY_INDEX_" + std::string(300, 'L');
    t.manager->scriptedNames = {"temporary_index_x", longName, longName, "TEMPORARY_INDEX_Y"};

    const int32_t cut = t.AddTemporaryIndex(t.cursor);
    EXPECT_EQ(longName.substr(0, 255), std::string(t.Def(cut).Name)) << "a name taken in another case is taken";
    EXPECT_EQ(2, t.manager->namesAsked);

    const int32_t next = t.AddTemporaryIndex(t.cursor);
    EXPECT_EQ("TEMPORARY_INDEX_Y", std::string(t.Def(next).Name)) << "equal once cut is taken";
    EXPECT_EQ(4, t.manager->namesAsked);
}

TEST(TemporaryIndex, FoundOnlyByItsOwnSession) {
    IndexedTable t;
    OtherSession four(4);
    bool isCreated = false;
    const int32_t mine = t.manager->FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated);
    EXPECT_TRUE(isCreated);
    EXPECT_EQ(mine, t.manager->FindOrCreateIndex(t.cursor, kFields, kAsc, kCase, isCreated));
    EXPECT_FALSE(isCreated);
    EXPECT_EQ(1, t.store.Calls("CreateIndex"));

    // Session 4 asks for exactly the columns session 3 has indexed and still gets -1, the answer
    // for no index. Once both sessions have one, the last lookup shows that the newer index does
    // not hide the older.
    EXPECT_EQ(-1, t.manager->FindIndex(&kFields, &kAsc, &kCase, 4, four.cursor.FFieldDefs));
    EXPECT_FALSE(t.manager->IsIndexExists(&kFields, &kAsc, &kCase, 4, four.cursor.FFieldDefs));
    const int32_t theirs = t.manager->FindOrCreateIndex(four.cursor, kFields, kAsc, kCase, isCreated);
    EXPECT_TRUE(isCreated);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(4, t.Def(theirs).SessionID);
    EXPECT_EQ(mine, t.manager->FindIndex(&kFields, &kAsc, &kCase, 3, t.cursor.FFieldDefs));
}

TEST(TemporaryIndex, APermanentIndexServesEverySession) {
    IndexedTable t;
    const int32_t id = t.AddIndex("A");
    OtherSession four(4);
    // Starts as true so that the call has to write false itself; other tests preset their flag to
    // the opposite of the expected answer for the same reason.
    bool isCreated = true;
    EXPECT_EQ(id, t.manager->FindOrCreateIndex(four.cursor, kFields, kAsc, kCase, isCreated));
    EXPECT_FALSE(isCreated);
}

TEST(TemporaryIndex, DroppingThemKeepsThePermanentOnes) {
    IndexedTable t;
    OtherSession four(4);
    t.AddIndex("A");
    const int32_t mine = t.AddTemporaryIndex(t.cursor);
    t.AddTemporaryIndex(four.cursor);
    t.AddIndex("B");
    // Read now because the definition is gone after the drop, and its root page is the only way to
    // look for its keys.
    const int32_t myRoot = t.Def(mine).RootPageNo;
    // The session passed does not limit what is dropped: the index of session 4 goes too, which is
    // why two drops are counted.
    t.manager->DropTemporaryIndexes(3);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), t.DefNames());
    EXPECT_EQ(2, t.store.Calls("DropIndex"));
    EXPECT_EQ(0u, t.store.roots.count(myRoot)) << "its pages were released";
}

TEST(TemporaryIndex, NotWrittenWithTheMetadata) {
    IndexedTable t;
    t.AddIndex("A");
    t.AddTemporaryIndex(t.cursor);
    platform::TMemoryStream stream;
    t.manager->SaveMetadata(stream);
    // Saving leaves the stream at its end; without going back, the load would find nothing to
    // read.
    stream.Seek(0, platform::SeekOrigin::Beginning);

    IndexedTable reloaded;
    reloaded.manager->LoadMetadata(stream);
    EXPECT_EQ(std::vector<std::string>{"A"}, reloaded.DefNames());
}

// ---------------------------------------------------------------------------
// Keeping temporary indexes current

TEST(SynchronizeTemporaryIndexes, RebuildsOnceAfterTheRecordsChanged) {
    IndexedTable t;
    t.AddRecord(20);
    const int32_t permanent = t.AddIndex("A");
    const int32_t temporary = t.AddTemporaryIndex(t.cursor);
    bool isChanged = true;
    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_FALSE(isChanged) << "nothing changed since it was built";

    // Moves the records' state past the one kept in the temporary definition, and this difference
    // is what calls for a rebuild. The rebuild stores the new state, so the third call finds both
    // equal and does nothing.
    t.AddRecord(10);
    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_TRUE(isChanged);
    EXPECT_EQ(1, t.store.Calls("RebuildTemporaryIndex"));
    EXPECT_EQ((std::vector<int32_t>{10, 20}), t.Keys(temporary));
    EXPECT_EQ(std::vector<int32_t>{20}, t.Keys(permanent)) << "permanent indexes are the kinds' to keep";
    EXPECT_EQ(t.table.Records().TableState(), t.Def(temporary).TableState);

    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_FALSE(isChanged);
    EXPECT_EQ(1, t.store.Calls("RebuildTemporaryIndex"));
}

TEST(SynchronizeTemporaryIndexes, ANestedCallReturnsAtOnce) {
    IndexedTable t;
    t.AddTemporaryIndex(t.cursor);
    t.AddRecord(1);
    int nested = 0;
    // The hook runs while the rebuild is under way and the index still counts as outdated. Without
    // a guard the inner call would start the same rebuild again and recurse; with it, the inner
    // call answers false and the outer one still reports the change.
    t.store.onRebuild = [&] {
        bool isChanged = true;
        t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
        EXPECT_FALSE(isChanged);
        ++nested;
    };
    bool isChanged = false;
    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_TRUE(isChanged);
    EXPECT_EQ(1, nested);
    EXPECT_EQ(1, t.store.Calls("RebuildTemporaryIndex"));
}

// Two things must hold when a rebuild raises. The definition keeps its old table state, so the
// index still counts as outdated, and the guard against nested calls is released, or the second
// call would return at once without rebuilding.
TEST(SynchronizeTemporaryIndexes, AFailedRebuildLeavesItOutdatedAndTheGuardOff) {
    IndexedTable t;
    const int32_t temporary = t.AddTemporaryIndex(t.cursor);
    const int32_t builtAt = t.Def(temporary).TableState;
    t.AddRecord(1);
    t.store.onRebuild = [] { throw BuildFault(); };
    bool isChanged = true;
    EXPECT_EQ(777, NativeErrorOf([&] { t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged); }));
    EXPECT_EQ(builtAt, t.Def(temporary).TableState);

    t.store.onRebuild = nullptr;
    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_TRUE(isChanged) << "the next call rebuilds";
    EXPECT_EQ(std::vector<int32_t>{1}, t.Keys(temporary));
}

TEST(SynchronizeTemporaryIndexes, TheTableRollbackRebuildsTheSessionsCursors) {
    IndexedTable t;
    OtherSession four(4);
    // Opening makes the cursors known to the table, and Rollback goes through those of the session
    // it is given. Session 5 has none, so nothing is rebuilt; session 3 has one, so its outdated
    // index is rebuilt once.
    t.table.OpenTable(t.cursor);
    t.table.OpenTable(four.cursor);
    t.AddTemporaryIndex(t.cursor);
    t.AddRecord(1);

    t.table.Rollback(5);
    EXPECT_EQ(0, t.store.Calls("RebuildTemporaryIndex")) << "no cursor of that session";
    t.table.Rollback(3);
    EXPECT_EQ(1, t.store.Calls("RebuildTemporaryIndex"));
    t.table.CloseTable(four.cursor);
    t.table.CloseTable(t.cursor);
}

// ---------------------------------------------------------------------------
// Record changes through every index

TEST(IndexManagerRecords, InsertReachesEveryIndexAndCountsTheChange) {
    IndexedTable t;
    const int32_t a = t.AddIndex("A");
    const int32_t b = t.AddIndex("B");
    const int32_t rootA = t.Def(a).RootPageNo;
    const int32_t stateA = t.Def(a).TableState;
    // The record is stored first and the cursor put on it, because the manager's InsertRecord
    // writes only index entries: one call to it becomes one insert in each of the two indexes.
    t.StandOn(t.AddRecord(25), 25);
    t.manager->InsertRecord(t.cursor);
    EXPECT_EQ(2, t.store.Calls("InsertRecord"));
    EXPECT_EQ(std::vector<int32_t>{25}, t.Keys(a));
    EXPECT_EQ(std::vector<int32_t>{25}, t.Keys(b));
    EXPECT_EQ(stateA + 1, t.Def(a).TableState);
    EXPECT_EQ(rootA, t.Def(a).RootPageNo);
}

// The open index object works on its own copy of the definition, so a new root has to be written
// back to the manager's definition. If it were not, Keys would look under the old root, and the
// index reopened after the close would put 3 there, apart from 7.
TEST(IndexManagerRecords, InsertKeepsARootThatMoved) {
    IndexedTable t;
    const int32_t a = t.AddIndex("A");
    const int32_t root = t.Def(a).RootPageNo;
    t.store.moveRootOnInsert = true;
    t.StandOn(t.AddRecord(7), 7);
    t.manager->InsertRecord(t.cursor);
    EXPECT_NE(root, t.Def(a).RootPageNo);
    EXPECT_EQ(std::vector<int32_t>{7}, t.Keys(a)) << "found by the definition's root";

    t.manager->CloseIndex(a);
    t.store.moveRootOnInsert = false;
    t.StandOn(t.AddRecord(3), 3);
    t.manager->InsertRecord(t.cursor);
    EXPECT_EQ((std::vector<int32_t>{3, 7}), t.Keys(a)) << "reopened on the moved root";
}

// An update takes two calls around the storing of the record. The edit buffer holds the old value
// 10, whose entry goes; the current buffer holds the new value 15, whose entry comes in. The table
// state moves only with the second call, so an update given up in between is not counted.
TEST(IndexManagerRecords, UpdateCountsTheChangeOnlyOnceStored) {
    IndexedTable t;
    const TQVNPageItemID id = t.AddRecord(10);
    const int32_t a = t.AddIndex("A");
    const int32_t state = t.Def(a).TableState;
    t.StandOn(id, 15);
    t.edit = RecordOf(10);
    t.cursor.FEditRecordBuffer = t.edit.data();

    t.manager->UpdateRecord(t.cursor, true);
    EXPECT_EQ(1, t.store.Calls("UpdateRecord before"));
    EXPECT_EQ(state, t.Def(a).TableState);
    t.manager->UpdateRecord(t.cursor, false);
    EXPECT_EQ(1, t.store.Calls("UpdateRecord after"));
    EXPECT_EQ(state + 1, t.Def(a).TableState);
    EXPECT_EQ(std::vector<int32_t>{15}, t.Keys(a));
}

TEST(IndexManagerRecords, DeleteFindsTheEntriesByTheStoredRecord) {
    IndexedTable t;
    t.AddRecord(10);
    const TQVNPageItemID id = t.AddRecord(20);
    const int32_t a = t.AddIndex("A");
    const int32_t b = t.AddIndex("B");
    const int32_t state = t.Def(b).TableState;
    // The value -1 is wrong on purpose: a delete that trusted the buffer would look for a key that
    // is not there. The manager reads the record by its id instead, so its DeleteRecord has to
    // come before the record leaves the table.
    t.StandOn(id, -1);
    t.manager->DeleteRecord(t.cursor);
    EXPECT_EQ(20, ValueOf(t.current.data())) << "the stored record was read into the current buffer";
    EXPECT_EQ(std::vector<int32_t>{10}, t.Keys(a));
    EXPECT_EQ(std::vector<int32_t>{10}, t.Keys(b));
    EXPECT_EQ(state + 1, t.Def(b).TableState);
}

TEST(IndexManagerRecords, DeletingAVanishedRecordLeavesEveryIndexAlone) {
    IndexedTable t;
    TQVNPageItemID id = t.AddRecord(20);
    const int32_t a = t.AddIndex("A");
    const int32_t state = t.Def(a).TableState;
    // Removes the record from the store alone, as if another session had been first. The manager
    // then has no stored record to take the key from, so it touches no index and counts no change,
    // and the entry for 20 stays.
    t.table.Records().DeleteRecord(4, id);
    t.StandOn(id, 20);
    t.manager->DeleteRecord(t.cursor);
    EXPECT_EQ(0, t.store.Calls("DeleteRecord"));
    EXPECT_EQ(std::vector<int32_t>{20}, t.Keys(a));
    EXPECT_EQ(state, t.Def(a).TableState);
}

// Every index or none: the second index raises, the first is put back, and
// the failure passes on.
TEST(IndexManagerRecords, AChangeThatOneIndexRefusesLeavesEveryIndexAsItWas) {
    struct Case {
        const char* slot;  // where the second index raises
        std::function<void(IndexedTable&)> change;
    };
    const Case cases[] = {
        {"InsertRecord", [](IndexedTable& t) { t.manager->InsertRecord(t.cursor); }},
        {"UpdateRecord before", [](IndexedTable& t) { t.manager->UpdateRecord(t.cursor, true); }},
        {"UpdateRecord after", [](IndexedTable& t) { t.manager->UpdateRecord(t.cursor, false); }},
        {"DeleteRecord", [](IndexedTable& t) { t.manager->DeleteRecord(t.cursor); }},
    };
    for (const Case& c : cases) {
        const std::string slot = c.slot;
        SCOPED_TRACE(slot);
        IndexedTable t;
        const TQVNPageItemID id = t.AddRecord(10);
        const int32_t a = t.AddIndex("A");
        const int32_t b = t.AddIndex("B");
        // Updates change 10 into 20; the step after the store finds the old
        // entries gone.
        t.edit = RecordOf(10);
        t.cursor.FEditRecordBuffer = t.edit.data();
        if (slot == "InsertRecord") {
            // Stored after both indexes were built, so neither has a key 20 yet and both hold just
            // 10. The first index takes 20 in before the second refuses, and must give it up
            // again.
            t.StandOn(t.AddRecord(20), 20);
        } else if (slot == "DeleteRecord") {
            t.StandOn(id, 10);
        } else {
            t.StandOn(id, 20);
            // Done before the hook is set, so this first step passes and both indexes are empty.
            // The step under test then adds 20 to the first index, and undoing it must lead back
            // to empty, not to the old 10.
            if (slot == "UpdateRecord after") t.manager->UpdateRecord(t.cursor, true);
        }
        const int32_t secondRoot = t.Def(b).RootPageNo;
        t.store.onChange = [&](const std::string& changing, int32_t root) {
            // Raises only for the second index's root, so the changes that put the first index
            // back are let through.
            if (changing == slot && root == secondRoot) throw EQVNException(1, "refused");
        };
        const std::vector<int32_t> keysA = t.Keys(a), keysB = t.Keys(b);
        EXPECT_EQ(1, NativeErrorOf([&] { c.change(t); }));
        EXPECT_EQ(keysA, t.Keys(a));
        EXPECT_EQ(keysB, t.Keys(b));
    }
}

// ---------------------------------------------------------------------------
// Navigation

struct NavigationCase {
    const char* name;
    TQVNGetRecordMode mode;
    // The stored record and its index entry are both gone, so the manager has to go by the key
    // left in the caller's buffer.
    bool standOnDeleted;  // else on the live record 20
    bool firstPosition;
    bool lastPosition;
    int32_t expected;
    const char* slot;  // the index slot that navigated
};

// Index order is 10, 20, 30, 40 and physical order the reverse, so a walk by pages would swap next
// and prior and show. With 20 gone, current and next both land on 30, the first key after the gap,
// and prior on 10. A first or last position needs no current record, so the closest-key search is
// not used even though 20 is deleted.
TEST(IndexManagerNavigation, FromTheCurrentRecordOrTheClosestKeyWhenItIsGone) {
    const NavigationCase cases[] = {
        {"current", grmCurrent, false, false, false, 20, "GetRecordBuffer"},
        {"next", grmNext, false, false, false, 30, "GetRecordBuffer"},
        {"prior", grmPrior, false, false, false, 10, "GetRecordBuffer"},
        {"current of a deleted record", grmCurrent, true, false, false, 30, "GetClosestRecordBuffer"},
        {"next of a deleted record", grmNext, true, false, false, 30, "GetClosestRecordBuffer"},
        {"prior of a deleted record", grmPrior, true, false, false, 10, "GetClosestRecordBuffer"},
        {"first, no record read", grmNext, true, true, false, 10, "GetRecordBuffer"},
        {"last, no record read", grmPrior, true, false, true, 40, "GetRecordBuffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedTable t;
        TQVNPageItemID ids[4];
        for (int k = 0; k < 4; ++k) ids[k] = t.AddRecord(40 - 10 * k);  // physical order 40, 30, 20, 10
        const int32_t a = t.AddIndex("A");
        if (c.standOnDeleted) {
            t.StandOn(ids[2], 20);
            // Entries go before the record, since the manager reads the stored record to find
            // them.
            t.manager->DeleteRecord(t.cursor);
            t.table.Records().DeleteRecord(3, ids[2]);
        }
        // Serves both ways: it brings in the key 20, from which the closest entry is sought when
        // the record is gone, and takes the record found.
        Bytes buffer = RecordOf(20);
        TQVNNavigationInfo info;
        info.GetRecordMode = c.mode;
        info.IndexID = a;
        info.RecordID = ids[2];
        info.RecordBuffer = buffer.data();
        info.FirstPosition = c.firstPosition;
        info.LastPosition = c.lastPosition;
        t.manager->GetRecordBuffer(3, info, nullptr, t.table.Records().TableState());
        ASSERT_EQ(grrOK, info.GetRecordResult);
        EXPECT_EQ(c.expected, ValueOf(buffer.data()));
        EXPECT_EQ(1, t.store.Calls(c.slot));
        EXPECT_EQ(1, t.store.Calls("GetRecordBuffer") + t.store.Calls("GetClosestRecordBuffer"));
    }
}

TEST(IndexManagerNavigation, AnUnknownIndexRaises20018) {
    IndexedTable t;
    TQVNNavigationInfo info;
    info.IndexID = 42;
    EXPECT_EQ(20018, NativeErrorOf([&] { t.manager->GetRecordBuffer(3, info, nullptr, 0); }));
}

// ---------------------------------------------------------------------------
// Emptying and dropping every index

TEST(IndexManagerDefinitions, EmptyingKeepsTheDefinitionsAndDroppingReleasesEverything) {
    IndexedTable t;
    t.AddRecord(1);
    const int32_t a = t.AddIndex("A");
    const int32_t temporary = t.AddTemporaryIndex(t.cursor);
    // Opened on purpose: a build leaves no open object behind, so without this line the check that
    // emptying closes indexes would pass by itself.
    t.manager->OpenIndex(a);

    t.manager->EmptyAllIndexes(3);
    EXPECT_EQ(2, t.store.Calls("EmptyIndex"));
    EXPECT_TRUE(t.Keys(a).empty());
    EXPECT_TRUE(t.Keys(temporary).empty());
    EXPECT_EQ(2, t.manager->IndexDefs().Count());
    EXPECT_EQ(nullptr, t.manager->FindOpenIndex(a)) << "emptied indexes are closed";

    t.manager->DropAllIndexes(3);
    EXPECT_EQ(0, t.manager->IndexDefs().Count());
    EXPECT_EQ(2, t.store.Calls("DropIndex"));
    EXPECT_TRUE(t.store.roots.empty());
}

// ---------------------------------------------------------------------------
// Renaming a field

TEST(IndexManagerDefinitions, RenamingAFieldRenamesItsColumnsInAnyCase) {
    IndexedTable t;
    TQVNIndexDefs defs;
    TQVNIndexDef* def = defs.AddCreated();
    def->Name = "A";
    def->ObjectID = 1;
    def->AssignByNames({"NAME", "Other"}, {"ASC", "ASC"}, {"CASE", "CASE"});
    t.manager->CreateIndexDefs(defs);
    // The column is stored as NAME and asked for as Name, so the match ignores case; the new name
    // is kept as it is written.
    t.manager->RenameField("Name", "Title");
    const TQVNIndexDef& renamed = t.Def(1);
    EXPECT_EQ("Title", renamed.GetIndexColumn(0).FieldName);
    EXPECT_EQ("Other", renamed.GetIndexColumn(1).FieldName);
}

// ---------------------------------------------------------------------------
// Change counters past the largest Integer

TEST(TableStateCounter, GoesOnAtZeroAndNeverTurnsNegative) {
    const struct {
        // Past the largest value the count goes on at 0, since adding 1 to it would overflow a
        // signed integer. A negative start also leads to 0: INT32_MIN does not become INT32_MIN +
        // 1. The free function and the definition's method must agree, because states counted by
        // both are compared for equality.
        int32_t from, next;
    } cases[] = {{0, 1}, {41, 42}, {INT32_MAX - 1, INT32_MAX}, {INT32_MAX, 0}, {-1, 0}, {INT32_MIN, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.next, NextTableState(c.from)) << c.from;
        TQVNIndexDef def;
        def.TableState = c.from;
        def.AdvanceTableState();
        EXPECT_EQ(c.next, def.TableState) << c.from;
    }
}

TEST(TableStateCounter, RecordChangesAtTheLargestIntegerKeepWorking) {
    IndexedTable t;
    const int32_t a = t.AddIndex("A");
    t.Def(a).TableState = INT32_MAX;
    t.StandOn(t.AddRecord(1), 1);
    t.manager->InsertRecord(t.cursor);
    EXPECT_EQ(0, t.Def(a).TableState);

    t.Def(a).TableState = INT32_MAX;
    t.manager->DeleteRecord(t.cursor);
    EXPECT_EQ(0, t.Def(a).TableState);
}

// Index and records both start at INT32_MAX. Storing the record takes the records' state to 0, and
// the manager's insert takes the definition's to 0 as well, so they stay equal and no rebuild
// follows. The record added last moves only the records' state, to 1 against 0, and the index is
// rebuilt.
TEST(TableStateCounter, ATemporaryIndexKeptCurrentAcrossTheWrapIsNotRebuilt) {
    IndexedTable t;
    t.table.Records().SetTableState(INT32_MAX);
    const int32_t temporary = t.AddTemporaryIndex(t.cursor);
    t.StandOn(t.AddRecord(1), 1);
    t.manager->InsertRecord(t.cursor);
    EXPECT_EQ(0, t.table.Records().TableState());
    EXPECT_EQ(0, t.Def(temporary).TableState);
    bool isChanged = true;
    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_FALSE(isChanged);

    t.AddRecord(2);
    t.manager->SynchronizeTemporaryIndexes(t.cursor, isChanged);
    EXPECT_TRUE(isChanged) << "a change after the wrap is still seen";
}

}  // namespace
