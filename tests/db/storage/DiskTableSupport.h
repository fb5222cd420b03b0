#pragma once
// A database file with one table T(ID Integer, NAME String(20), DOC Blob)
// and a unique index on ID, driven through the table's slots by harness
// cursors the way the local cursor drives it; the database object can be
// closed and opened again on the same file, in single-user or multi-user
// mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNWaits.h"

namespace disktabletest {

using harness::HarnessCursor;

// A new, empty database file at Path.
inline void CreateDiskDatabase(const std::string& Path) {
    TQVNDiskDatabaseData maker;
    maker.SetDatabaseName(Path);
    maker.CreateDatabase();
}

constexpr int32_t kId = 0, kName = 1, kDoc = 2;

struct Row {
    std::string name;
    std::string doc;
    bool operator==(const Row& o) const { return name == o.name && doc == o.doc; }
};
using Rows = std::map<int32_t, Row>;

inline TQVNFieldDef* Field(TQVNFieldDefs& fields, const char* name, TQVNAdvancedFieldType type, int32_t size) {
    TQVNFieldDef* field = fields.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
    return field;
}

// The table object the database makes; tests swap in kinds of their own.
using TableMaker = std::function<std::unique_ptr<TQVNDiskTableData>(TQVNDiskDatabaseData*)>;

class TestDiskDatabase : public TQVNDiskDatabaseData {
public:
    TableMaker maker;
    TQVNTableData* CreateTableData(TQVNCursor& cursor) override {
        if (!maker) return TQVNDiskDatabaseData::CreateTableData(cursor);
        auto table = maker(this);
        table->SetTableName(cursor.FTableName);
        return AddTableData(std::move(table));
    }
};

// Short pauses for every wait; the counts stay the engine's.
class ShortTableWaits {
public:
    ShortTableWaits() : saved_(QVNWaitSettings()) {
        TQVNWaitSettings& w = QVNWaitSettings();
        w.HeaderLockDelayMS = w.TablesLockDelayMS = w.LockReleaseDelayMS = w.CommitLockDelayMS = 1;
        w.ObjectIDDelayMS = w.ReopenDelayMS = 1;
        w.TableOpenLockDelayMS = 2;
        w.TableReadLockDelayMS = 2;
    }
    ~ShortTableWaits() { QVNWaitSettings() = saved_; }

private:
    TQVNWaitSettings saved_;
};

// One open database object on the file with one session.
class OpenDatabase {
public:
    OpenDatabase(const std::string& path, bool multiUser, TableMaker maker = {}, const std::string& password = "") {
        db.maker = std::move(maker);
        db.SetDatabaseName(path);
        if (!password.empty()) db.SetPassword({password});
        session.FMultiUser = multiUser;
        db.ConnectSession(session);
    }
    ~OpenDatabase() {
        cursors.clear();
        try {
            db.DisconnectSession(session);
        } catch (...) {
        }
    }

    TQVNDiskTableData& Table(const std::string& name = "T") {
        TQVNCursor probe;
        probe.FTableName = name;
        probe.FSession = &session;
        return static_cast<TQVNDiskTableData&>(*db.FindOrCreateTableData(probe));
    }
    // A cursor with the table open.
    HarnessCursor& Cursor(const std::string& name = "T") {
        TQVNDiskTableData& table = Table(name);
        auto cursor = std::make_unique<HarnessCursor>(session, name);
        cursor->Attach(table);
        cursors.push_back(std::move(cursor));
        return *cursors.back();
    }
    void CloseAll() { cursors.clear(); }

    TQVNDiskPageManager& Pages() { return *db.DiskPageManager(); }
    // Pages the file's page map marks used, system pages aside.
    std::set<int32_t> UsedPages() {
        std::set<int32_t> used;
        TQVNDatabaseFreeSpaceManager& space = *Pages().FreeSpaceManager();
        for (int32_t p = 1; p < Pages().GetPageCount(); ++p)
            if (!space.IsSystemPage(p) && space.GetPageUsageFromPFS(p)) used.insert(p);
        return used;
    }

    TestDiskDatabase db;
    harness::TestSession session{&db, 0};
    std::vector<std::unique_ptr<HarnessCursor>> cursors;
};

// The table's creation, as the local cursor asks for it: through a table
// object of the database and a cursor that is then closed.
inline void CreateTableT(OpenDatabase& open, const std::string& name = "T", bool withIndex = true) {
    TQVNCursor creator;
    creator.FTableName = name;
    creator.FSession = &open.session;
    auto& table = static_cast<TQVNDiskTableData&>(*open.db.FindOrCreateTableData(creator));
    TQVNFieldDefs fields;
    Field(fields, "ID", aftInteger, 0);
    Field(fields, "NAME", aftString, 20);
    Field(fields, "DOC", aftBlob, 0);
    TQVNIndexDefs indexes;
    if (withIndex) {
        TQVNIndexDef* byId = indexes.AddCreated();
        byId->Name = "BY_ID";
        byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
        byId->Unique = true;
    }
    TQVNConstraintDefs constraints;
    try {
        table.CreateTable(creator, fields, indexes, constraints);
    } catch (...) {
        table.CloseTable(creator);
        table.FreeIfNoCursorsConnected();
        throw;
    }
    table.CloseTable(creator);
    table.FreeIfNoCursorsConnected();
}

// Record buffers and values of T through a cursor.
class TableT {
public:
    TableT(TQVNDiskTableData& table, HarnessCursor& cursor) : table(table), cursor(cursor) {}

    const TQVNFieldDef& Def(int32_t no) { return *table.FieldManager()->FieldDefs().GetFieldDef(no); }
    void Fill(uint8_t* buffer, int32_t id, const std::string& name) {
        std::memset(buffer, 0, static_cast<size_t>(cursor.FRecordBufferSize));
        std::memcpy(buffer + Def(kId).MemoryOffset, &id, sizeof id);
        std::memcpy(buffer + Def(kName).MemoryOffset, name.c_str(), name.size() + 1);
        SetBufferBit(true, kDoc, buffer);
    }
    int32_t IdIn(const uint8_t* buffer) {
        int32_t id;
        std::memcpy(&id, buffer + Def(kId).MemoryOffset, sizeof id);
        return id;
    }
    std::string NameIn(const uint8_t* buffer) {
        return std::string(reinterpret_cast<const char*>(buffer + Def(kName).MemoryOffset));
    }
    void WriteDoc(const std::string& text) {
        std::unique_ptr<TQVNStream> stream = table.InternalCreateBlobStream(cursor, false, kDoc, bomWrite);
        if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        stream->SetModified(true);
        table.WriteBLOBFieldToRecordBuffer(cursor, kDoc, *stream);
    }
    std::string ReadDoc() {
        std::unique_ptr<TQVNStream> stream = table.InternalCreateBlobStream(cursor, false, kDoc, bomRead);
        std::string text(static_cast<size_t>(stream->Size()), '\0');
        if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
        return text;
    }
    // The multi-user protocol of a post: RW lock, fresh most-updated
    // values, the insert, the unlock.
    bool Insert(int32_t id, const std::string& name, const std::string& doc = "") {
        Fill(cursor.FCurrentRecordBuffer, id, name);
        if (!doc.empty()) WriteDoc(doc);
        const int32_t s = cursor.FSession->FSessionID;
        if (!table.LockTable(s, ltRW, 50, 2, true)) return false;
        bool done = false;
        try {
            table.LoadMostUpdated(s);
            done = table.InsertRecord(cursor);
        } catch (...) {
            table.UnlockTable(s, ltRW, false);
            throw;
        }
        table.UnlockTable(s, ltRW, false);
        return done;
    }
    // Stands on the record with the id, read into the current buffer.
    bool Find(int32_t id) {
        cursor.FIndexID = -1;
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        while (table.GetRecordBuffer(cursor, grmNext) == grrOK)
            if (IdIn(cursor.FCurrentRecordBuffer) == id) return true;
        return false;
    }
    // An update of the record with the id: the edit buffer holds it as it
    // is, the current one the new values.
    bool Update(int32_t id, const std::string& name, const std::string* doc = nullptr) {
        if (!Find(id)) return false;
        if (!edit) edit = cursor.NewBuffer();
        std::memcpy(edit, cursor.FCurrentRecordBuffer, static_cast<size_t>(cursor.FRecordBufferSize));
        cursor.FEditRecordBuffer = edit;
        std::memset(cursor.FCurrentRecordBuffer + Def(kName).MemoryOffset, 0, 21);
        std::memcpy(cursor.FCurrentRecordBuffer + Def(kName).MemoryOffset, name.c_str(), name.size() + 1);
        if (doc) WriteDoc(*doc);
        return table.UpdateRecord(cursor);
    }
    bool Delete(int32_t id) {
        if (!Find(id)) return false;
        return table.DeleteRecord(cursor);
    }
    // Every record in physical order with its value.
    Rows All() {
        Rows rows;
        cursor.FIndexID = -1;
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        while (table.GetRecordBuffer(cursor, grmNext) == grrOK) {
            const int32_t id = IdIn(cursor.FCurrentRecordBuffer);
            EXPECT_EQ(rows.count(id), 0u) << "record " << id << " twice";
            std::string doc;
            try {
                doc = ReadDoc();
            } catch (const EQVNException& e) {
                // A value an interrupted commit never finished writing.
                doc = "<error " + std::to_string(e.NativeError) + ">";
            }
            rows[id] = Row{NameIn(cursor.FCurrentRecordBuffer), doc};
            table.ClearBLOBFieldsInRecordBuffer(cursor.FCurrentRecordBuffer);
        }
        return rows;
    }

    TQVNDiskTableData& table;
    HarnessCursor& cursor;
    uint8_t* edit = nullptr;
};

// A value of the size that compression cannot shrink, so its size decides
// whether it goes on a shared page or pages of its own.
inline std::string Text(int32_t id, size_t size) {
    std::string s(size, ' ');
    uint32_t x = 2654435761u * static_cast<uint32_t>(id + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace disktabletest
