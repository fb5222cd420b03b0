/*
 * Carries a test from a started engine to records it can edit and check. A session is connected
 * first, a table is then created through a short-lived cursor, and an OpenCursor moves records
 * through its current and edit buffers. Cursors point at their session without owning it, so tests
 * release cursors first, then sessions, then the engine. Expressions can be replaced by installing
 * StandInServices, whose log both steers the expressions it creates and records what they were
 * asked.
 */
#pragma once
// Shared pieces of the components tests: the layer started and ended around
// each test, sessions on the memory, temporary and disk databases, field
// definitions, an open cursor with its record buffers, and a stand-in for the
// SQL engine's expressions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNVariant.h"
#include "db/query/QVNEngineStartUp.h"
#include "support/NativeError.h"

namespace comptest {

using qvn::test::NativeErrorOf;

// Returns the new definition so that a caller can set further properties on it before the table is
// created.
inline TQVNFieldDef* AddField(TQVNFieldDefs& fields, const std::string& name, TQVNAdvancedFieldType type,
                              int32_t size = 0) {
    TQVNFieldDef* field = fields.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
    return field;
}

inline void AddIndex(TQVNIndexDefs& indexes, const std::string& name, const TQVNStringList& columns,
                     bool unique = false, bool primary = false) {
    TQVNIndexDef* index = indexes.AddCreated();
    index->Name = name;
    // The order and case lists need one entry per column, so both are built to the length of the
    // column list: {"ID"} gives one "ASC" and one "CASE".
    index->AssignByNames(columns, TQVNStringList(columns.size(), "ASC"), TQVNStringList(columns.size(), "CASE"));
    index->Unique = unique;
    index->Primary = primary;
}

// The components layer for the life of a test.
class ComponentsTest : public ::testing::Test {
protected:
    // Derived fixtures call this before they connect a session and call the matching TearDown
    // after releasing it.
    void SetUp() override { QVNEngineStartUp(); }
    void TearDown() override { QVNEngineEnd(); }
};

inline std::unique_ptr<TQVNLocalSession> Connect(const std::string& databaseName,
                                                 const std::string& fileName = std::string(),
                                                 bool multiUser = false, const std::string& sessionName = "") {
    auto session = std::make_unique<TQVNLocalSession>();
    session->FDatabaseName = databaseName;
    session->FDatabaseFileName = fileName;
    session->FMultiUser = multiUser;
    session->FSessionName = sessionName;
    // Connecting comes last because the names, the file and the multi-user flag have to be in
    // place when the session opens the database.
    session->SetConnected(true);
    return session;
}

// The cursor is returned unopened and keeps a plain pointer to the session, which must outlive it.
inline std::unique_ptr<TQVNLocalCursor> NewCursor(TQVNLocalSession& session, const std::string& tableName) {
    auto cursor = std::make_unique<TQVNLocalCursor>();
    cursor->FSession = &session;
    cursor->FTableName = tableName;
    return cursor;
}

// The table T(ID Integer NOT NULL, NAME String(20), DOC Blob) with a unique
// index on ID.
inline void MakeFields(TQVNFieldDefs& fields, TQVNIndexDefs& indexes) {
    AddField(fields, "ID", aftInteger);
    AddField(fields, "NAME", aftString, 20);
    AddField(fields, "DOC", aftBlob);
    AddIndex(indexes, "BY_ID", {"ID"}, true);
}

inline void CreateTable(TQVNLocalSession& session, const std::string& name,
                        const std::function<void(TQVNFieldDefs&, TQVNIndexDefs&, TQVNConstraintDefs&)>& define) {
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
    TQVNConstraintDefs constraints;
    // The callback fills the three lists, which live just for this call. The cursor that creates
    // the table is a temporary and is gone when the function returns.
    define(fields, indexes, constraints);
    NewCursor(session, name)->CreateTable(fields, indexes, constraints);
}

inline void CreateStandardTable(TQVNLocalSession& session, const std::string& name) {
    CreateTable(session, name, [](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs& c) {
        MakeFields(f, i);
        // The constraint refers to its column by name, so this text must match the field name
        // given in MakeFields.
        c.AddNotNull()->ColumnName = "ID";
    });
}

// An open cursor the way a dataset holds one: layout made, a current and an
// edit record buffer of its own.
class OpenCursor {
public:
    OpenCursor(TQVNLocalSession& session, const std::string& tableName) : cursor(NewCursor(session, tableName)) {
        // The three lists are passed in empty, since the table already exists and the test has no
        // definitions of its own to add.
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        cursor->OpenTableByFieldDefs(fields, indexes, constraints);
        cursor->InternalInitFieldDefs();
        // Buffers are allocated after the table is open and its field layout is made. The cursor
        // then works on these two through its own pointers.
        cursor->FCurrentRecordBuffer = cursor->AllocateRecordBuffer();
        cursor->FEditRecordBuffer = cursor->AllocateRecordBuffer();
    }
    ~OpenCursor() {
        // The destructor's body runs before the cursor member is destroyed, so the cursor is still
        // alive to free the buffers it allocated.
        cursor->FreeRecordBuffer(cursor->FCurrentRecordBuffer);
        cursor->FreeRecordBuffer(cursor->FEditRecordBuffer);
    }
    OpenCursor(const OpenCursor&) = delete;
    OpenCursor& operator=(const OpenCursor&) = delete;

    TQVNLocalCursor* operator->() const { return cursor.get(); }
    TQVNLocalCursor& operator*() const { return *cursor; }

    // Field numbers are zero-based, as in Insert, where 0 is ID and 1 is NAME.
    void SetInt(int32_t fieldNo, int32_t value) {
        TQVNVariant v;
        v.SetAsInteger(value);
        cursor->SetFieldValue(v, fieldNo, true, nullptr);
    }
    void SetText(int32_t fieldNo, const std::string& value) {
        TQVNVariant v;
        v.SetAsAnsiString(value);
        cursor->SetFieldValue(v, fieldNo, true, nullptr);
    }
    int32_t Int(int32_t fieldNo) {
        TQVNVariant v;
        cursor->GetFieldValue(v, fieldNo, true);
        // A null reads as -999999, so a stored -999999 looks the same. Use IsNull where the
        // difference matters.
        return v.IsNull() ? -999999 : v.AsInteger();
    }
    std::string Text(int32_t fieldNo) {
        TQVNVariant v;
        cursor->GetFieldValue(v, fieldNo, true);
        // The marker makes a null differ from an empty string, which comes back as "".
        return v.IsNull() ? "<null>" : v.AsAnsiString();
    }
    // Each field has a bit at its own number in the record buffer, and a set bit means null.
    bool IsNull(int32_t fieldNo) { return GetBufferBit(fieldNo, cursor->FCurrentRecordBuffer); }

    // Insert with ID and NAME; answers the post's result code.
    int32_t Insert(int32_t id, const std::string& name = "") {
        // Starts from an initialised record, so values left in the buffer by an earlier read or
        // insert do not leak into the new one.
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        SetInt(0, id);
        // An empty name leaves NAME as initialisation set it, so this helper cannot store an empty
        // string on purpose.
        if (!name.empty()) SetText(1, name);
        cursor->InternalInsert();
        // The argument is true for a new record; posts that follow BeginEdit pass false.
        cursor->InternalPost(true);
        return cursor->FErrorCode;
    }
    // Goes to the record with that ID (reading in the cursor's order);
    // False when none.
    bool Find(int32_t id) {
        // A linear search from the start. On success the match stays in the current buffer with
        // its bookmark filled, ready for BeginEdit or a delete; on failure the cursor has moved
        // through the records and its old position is lost.
        cursor->InternalFirst();
        while (Fetch(grmNext) == grrOK)
            if (Int(0) == id) return true;
        return false;
    }
    // A read as the dataset makes it: the record's id goes into the bookmark.
    TQVNGetRecordResult Fetch(TQVNGetRecordMode mode) {
        const TQVNGetRecordResult result = cursor->GetRecordBuffer(mode);
        // The bookmark is written after a successful read only, since otherwise there is no new
        // record id to store.
        if (result == grrOK) {
            uint8_t* bookmark = cursor->FCurrentRecordBuffer + cursor->FBookmarkOffset;
            // The bookmark takes seven bytes: the page number in bytes 0 to 3, the item number in
            // bytes 4 and 5, and a zero in byte 6.
            WriteRecordInteger(bookmark, cursor->CurrentRecordID.PageNo, 4);
            WriteRecordInteger(bookmark + 4, cursor->CurrentRecordID.ItemNo, 2);
            bookmark[6] = 0;
        }
        return result;
    }
    // Edit the current record: copy it as the dataset does, then edit.
    void BeginEdit() {
        // The copy is made before the edit starts and spans the whole buffer, bookmark included,
        // so the edit buffer holds the record as it was read. The outcome is not returned; callers
        // check FErrorCode.
        std::memcpy(cursor->FEditRecordBuffer, cursor->FCurrentRecordBuffer,
                    static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->InternalEdit();
    }
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        // Moves the cursor through the table, so the caller's current record is lost. It skips
        // Fetch and leaves the bookmarks unfilled, so call Find before editing. A null ID would
        // appear as -999999.
        cursor->InternalFirst();
        while (cursor->GetRecordBuffer(grmNext) == grrOK) ids.push_back(Int(0));
        return ids;
    }

    std::unique_ptr<TQVNLocalCursor> cursor;
};

// The SQL engine's expression as the cursor meets it: the parse operations
// record what they were asked and raise when told to; a parsed filter or
// search holds for the records whose first field equals a wanted value.
struct ExpressionLog {
    // Created minus freed is the number of expressions still alive: 3 created and 2 freed means
    // the cursor holds on to one.
    int created = 0;
    int freed = 0;
    std::string lastText;
    bool raiseOnParse = false;
    int32_t wanted = 0;
};

// The overrides that return false, return null or do nothing give the cursor no index conditions
// or default values to use, so records are judged by GetResult alone.
class StandInExpression : public TQVNBaseExpression {
public:
    explicit StandInExpression(ExpressionLog& log) : FLog(log) { ++FLog.created; }
    ~StandInExpression() override { ++FLog.freed; }

    bool ParseForDefaultValueExpression(const std::string&) override { return false; }
    void AssignCursor(TQVNCursor* cursor, TQVNAO*, TQVNCursor*) override { FCursor = cursor; }
    void AssignCursorBuffer(uint8_t* buffer, bool) override { FBuffer = buffer; }
    TQVNVariant* GetValue(bool) override { return nullptr; }
    bool GetResult() override {
        // A buffer assigned through AssignCursorBuffer takes precedence; without one, the cursor's
        // current record is tested.
        const uint8_t* record = FBuffer ? FBuffer : FCursor->FCurrentRecordBuffer;
        TQVNVariant v;
        const TQVNFieldDef& field = *FCursor->FFieldDefs.GetFieldDef(0);
        // A null first field matches nothing, not even when the wanted value is 0.
        if (GetBufferBit(0, record)) return false;
        // Decodes the field straight from the record bytes by its offset, size and type, so the
        // result follows whichever buffer was chosen above.
        v.SetData(record + field.MemoryOffset, field.MemoryDataSize, field.BaseFieldType, true);
        return v.AsInteger() == FLog.wanted;
    }
    bool IsEmpty() override { return false; }
    void CreateIndexScanConditions(TQVNIndexDefs&, TQVNScanSearchConditionArray&, int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition&, TQVNIndexDef&) override { return false; }
    void RemoveExtractedNodes(TQVNScanSearchConditionArray&, int32_t, int32_t) override {}
    void AddNode(TQVNExprNode*) override {}
    void ParseForFilter(TQVNCursor* cursor, const std::string& text, bool, bool) override { Parse(cursor, text); }
    void ParseForLocate(TQVNCursor* cursor, const std::string& keyFields, const platform::Variant&, bool,
                        bool) override {
        // The values being searched for are ignored here. A test sets wanted in the log to decide
        // which records match.
        Parse(cursor, keyFields);
    }
    void ParseForIsAnyRecordMatchCondition(TQVNCursor* cursor, const std::string& fieldName, TQVNDataOperator,
                                           const TQVNVariant&) override {
        Parse(cursor, fieldName);
    }

private:
    void Parse(TQVNCursor* cursor, const std::string& text) {
        // Recorded before the throw, so a test can still see the text of a parse that failed. In
        // that case FCursor is left unchanged.
        FLog.lastText = text;
        if (FLog.raiseOnParse) throw EQVNException(99999, "stand-in parse error");
        FCursor = cursor;
    }

    // A reference to the log inside StandInServices, so expressions must be destroyed before the
    // services object: the destructor still counts into it.
    ExpressionLog& FLog;
    TQVNCursor* FCursor = nullptr;
    uint8_t* FBuffer = nullptr;
};

class StandInServices : public TQVNExpressionServices {
public:
    // The member initialiser runs before the body, so FPrevious gets the services in place before
    // this object replaces them. Nested instances must be destroyed in reverse order to restore
    // the right one.
    StandInServices() : FPrevious(QVNExpressionServices()) { SetQVNExpressionServices(this); }
    ~StandInServices() override { SetQVNExpressionServices(FPrevious); }
    // A copy would put the previous services back when destroyed, even while the original was
    // still meant to be installed.
    StandInServices(const StandInServices&) = delete;
    StandInServices& operator=(const StandInServices&) = delete;

    std::unique_ptr<TQVNBaseExpression> CreateExpression() override {
        return std::make_unique<StandInExpression>(log);
    }
    bool IsDefaultValueExpression(const TQVNVariant&) override { return false; }

    ExpressionLog log;

private:
    TQVNExpressionServices* FPrevious;
};

}  // namespace comptest
