/*
 * Supplies hand-built inputs and recording doubles for tests of expression nodes. A test makes
 * records through the cursor, fills them with its setters and lets field nodes read whichever
 * record is current. Large-field contents stay outside the record, keyed by its address and the
 * field number, so a stream depends on the record that is current when it is created. The operator
 * and subquery doubles answer from preset members and keep the arguments of the last call for the
 * test to check. The builders return raw nodes, since a parent node takes ownership of its
 * operands.
 */
#pragma once
// Expression trees built by hand over a small cursor: real field
// definitions and record buffers in the engine's record layout, one field of
// each kind of type, large-field contents handed out through streams, and
// doubles of the operators and subqueries the nodes ask.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/sql/QVNExprNodes.h"

namespace exprtest {

// The table the fixture cursor shows: field numbers of the record layout.
enum FieldNo : int32_t { fI, fL, fD, fS, fW, fDT, fB, fC, fWC, fBL, fSM, fCU, kFieldCount };

// Gives the NativeError of an EQVNException, or 0 when the action completes. An exception of
// another type passes through and fails the test instead of turning into a number.
inline int32_t CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQVNException& e) {
        return e.NativeError;
    }
    return 0;
}

// Reads large fields from contents kept per record buffer and field.
class FixtureCursor : public TQVNCursor {
public:
    // The Add calls must keep the order of FieldNo, because the enum values are used directly as
    // field numbers in the setters and the null bits.
    FixtureCursor() {
        Add("I", aftInteger, 0);
        Add("L", aftLargeint, 0);
        Add("D", aftDouble, 0);
        Add("S", aftString, 20);
        Add("W", aftWideString, 10);
        Add("DT", aftDate, 0);
        Add("B", aftBoolean, 0);
        Add("C", aftMemo, 0);
        Add("WC", aftWideMemo, 0);
        Add("BL", aftBlob, 0);
        Add("SM", aftSmallint, 0);
        Add("CU", aftCurrency, 0);
        FTableName = "T";
        // Offsets can only be computed once all fields are added, and the buffer size follows from
        // them. NewRecord below allocates by that size, so it has to come last.
        FFieldDefs.RecalcFieldOffsets();
        FRecordBufferSize = FFieldDefs.GetMemoryRecordBufferSize();
        FKeyBufferSize = FRecordBufferSize;
        // Every field visible, S also under the alias NICK.
        ApplyProjection({"I", "L", "D", "S", "W", "DT", "B", "C", "WC", "BL", "SM", "CU", "S"},
                        {"", "", "", "", "", "", "", "", "", "", "", "", "NICK"});
        // The first record starts out as the current one, so a test with a single row can fill
        // FCurrentRecordBuffer without assigning a buffer.
        FCurrentRecordBuffer = NewRecord();
    }
    ~FixtureCursor() override {
        // FRecords holds each buffer NewRecord made, the initial current record included, so each
        // is freed once through this list and needs no other owner.
        for (uint8_t*& record : FRecords) QVNMemoryManager().FreeAndNillMem(record);
    }

    // A set bit means NULL. Each field's bit is set, so a field reads as NULL until a setter gives
    // it a value.
    void InternalInitRecord(uint8_t* recordBuffer, bool) override {
        for (int32_t i = 0; i < FFieldDefs.Count(); ++i) SetBufferBit(true, i, recordBuffer);
    }

    // A record with every field NULL; the cursor frees it.
    uint8_t* NewRecord() {
        uint8_t* record = AllocateRecordBuffer();
        InternalInitRecord(record, true);
        // Registering the buffer keeps it alive until the cursor is destroyed, so tests may hold
        // several records at once and switch between them.
        FRecords.push_back(record);
        return record;
    }

    void Set(uint8_t* record, int32_t fieldNo, TQVNVariant& value) { SetFieldValue(value, fieldNo, true, record); }
    // The value is handed over as a 64-bit integer whatever the field's type is; fitting it to the
    // slot is left to SetFieldValue.
    void SetInt(uint8_t* record, int32_t fieldNo, int64_t v) {
        TQVNVariant value;
        value.SetAsInt64(v);
        Set(record, fieldNo, value);
    }
    void SetText(uint8_t* record, int32_t fieldNo, const std::string& text) {
        TQVNVariant value;
        value.SetAsAnsiString(text);
        Set(record, fieldNo, value);
    }
    void SetWide(uint8_t* record, int32_t fieldNo, const std::u16string& text) {
        TQVNVariant value;
        value.SetAsWideString(text);
        Set(record, fieldNo, value);
    }
    // Large-field content: the null bit is cleared and the slot left as it is.
    void SetLarge(uint8_t* record, int32_t fieldNo, const std::string& bytes) {
        // Without clearing the bit the field would still count as NULL, whatever content is kept
        // for it.
        SetBufferBit(false, fieldNo, record);
        // A second call for the same record and field replaces the earlier content.
        FLarge[{record, fieldNo}] = bytes;
    }

    std::unique_ptr<TQVNStream> CreateBlobReadStream(int32_t fieldNo) override {
        // Noted before the possible refusal, so a test can see which record was asked for even
        // when the stream fails.
        BufferSeenByStream = FCurrentRecordBuffer;
        if (FailStreams) throw EQVNException(99999, "stream refused");
        auto stream = std::make_unique<TQVNMemoryStream>();
        // A field that was given no content gets an empty entry here and so yields an empty
        // stream, not an error.
        const std::string& bytes = FLarge[{FCurrentRecordBuffer, fieldNo}];
        stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Writing leaves the position at the end; without the rewind a reader would find nothing.
        stream->SetPosition(0);
        return stream;
    }
    // Only records the call, in order and with repeats; the contents in FLarge stay available.
    void ClearBlobsCacheInRecordBuffer(uint8_t* recordBuffer) override { ClearedCaches.push_back(recordBuffer); }

    uint8_t* BufferSeenByStream = nullptr;
    bool FailStreams = false;
    std::vector<uint8_t*> ClearedCaches;

private:
    void Add(const std::string& name, TQVNAdvancedFieldType type, int32_t size) {
        TQVNFieldDef* field = FFieldDefs.AddCreated();
        field->Name = name;
        field->ObjectID = FFieldDefs.Count();
        field->SetFieldDefDataType(type, size);
    }

    std::vector<uint8_t*> FRecords;
    // The buffer address can serve as a key because records are freed only with the cursor, so no
    // address is reused for another record while the map is in use.
    std::map<std::pair<const uint8_t*, int32_t>, std::string> FLarge;
};

// An operator over named columns holding one row.
class FakeAO : public TQVNAOGroupBy {
public:
    struct Column {
        std::string Table;
        std::string Name;
        TQVNAdvancedFieldType Type;
        int32_t Size;
        int32_t Precision;
        // Held by pointer so that growth of FColumns moves only the pointer and the variant keeps
        // its address.
        std::unique_ptr<TQVNVariant> Value;
    };
    // The value is always stored as a 64-bit integer; type, size and precision are merely what the
    // column reports about itself.
    void AddColumn(const std::string& table, const std::string& name, TQVNAdvancedFieldType type, int32_t size,
                   int64_t value, int32_t precision = 0) {
        auto v = std::make_unique<TQVNVariant>();
        v->SetAsInt64(value);
        FColumns.push_back(Column{table, name, type, size, precision, std::move(v)});
    }

    // Counts the columns that match by name, ignoring case. An empty table name matches any table,
    // so a name present in two tables gives 2, which is how an ambiguous column shows. The three
    // flags are recorded and do not influence the search.
    int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                        TQVNIntegerArray* fieldNumbers, bool unhideChildrenOnly, bool scanOnlyVisibleFields) override {
        LastUnhide = unhide;
        LastUnhideChildrenOnly = unhideChildrenOnly;
        LastScanOnlyVisible = scanOnlyVisibleFields;
        int32_t count = 0;
        for (size_t i = 0; i < FColumns.size(); ++i) {
            const Column& c = FColumns[i];
            if (UpperCaseAnsiText(c.Name) != UpperCaseAnsiText(fieldName)) continue;
            if (!tableName.empty() && UpperCaseAnsiText(c.Table) != UpperCaseAnsiText(tableName)) continue;
            ++count;
            // Indexes are appended in column order to whatever the array already holds, and the
            // array may be absent when only the count matters.
            if (fieldNumbers) fieldNumbers->Append(static_cast<int32_t>(i));
        }
        return count;
    }
    void GetFieldValue(TQVNVariant& value, int32_t fieldNo, bool copy, bool) override {
        // A column number outside the list raises std::out_of_range, as in the getters below.
        value.Assign(*FColumns.at(static_cast<size_t>(fieldNo)).Value, copy);
    }
    TQVNAdvancedFieldType GetFieldType(int32_t fieldNo) override { return FColumns.at(fieldNo).Type; }
    int32_t GetFieldSize(int32_t fieldNo) override { return FColumns.at(fieldNo).Size; }
    int32_t GetFieldPrecision(int32_t fieldNo) override { return FColumns.at(fieldNo).Precision; }
    std::string GetFieldNameByColumnNo(int32_t columnNo) override {
        // The prefix sets this answer apart from the plain column name: a column A comes back as
        // COL_A.
        return "COL_" + FColumns.at(columnNo).Name;
    }

    std::vector<Column> FColumns;
    bool LastUnhide = false;
    bool LastUnhideChildrenOnly = false;
    bool LastScanOnlyVisible = false;
};

// A subquery with fixed answers that remembers what it was asked.
class FakeSubquery : public TQVNExprNodeSubquery {
public:
    TQVNVariant* GetDataValue() override { return &Value; }
    bool Exists() override { return ExistsAnswer; }
    TQVNTruthValue IsValueIn(const TQVNVariant& value) override {
        // NULL is noted as -1, so a test that tells the two apart should not ask with -1 itself.
        AskedValue = value.IsNull() ? -1 : value.AsInteger();
        return Answer;
    }
    TQVNTruthValue QuantifiedCompare(TQVNDataOperator op, TQVNQuantifier quantifier,
                                     const TQVNVariant& value) override {
        AskedOperator = op;
        AskedQuantifier = quantifier;
        AskedValue = value.IsNull() ? -1 : value.AsInteger();
        return Answer;
    }

    bool ExistsAnswer = false;
    TQVNTruthValue Answer = tvFalse;
    // Stays undefined unless QuantifiedCompare is called, which tells that call from IsValueIn,
    // since both fill AskedValue.
    TQVNDataOperator AskedOperator = doUNDEFINED;
    TQVNQuantifier AskedQuantifier = qUNDEFINED;
    int32_t AskedValue = 0;
};

// Raises when evaluated: shows that an operand was never reached.
class ThrowingNode : public TQVNExprNode {
public:
    ThrowingNode() : TQVNExprNode(false, false) {}
    // std::logic_error is not caught by handlers for EQVNException, so an unwanted evaluation
    // cannot pass for an engine error.
    TQVNVariant* GetDataValue() override { throw std::logic_error("operand evaluated"); }
};

// Yields 2, 3, 4, ... one per evaluation.
class CountingNode : public TQVNExprNode {
public:
    CountingNode() : TQVNExprNode(false, false) {}
    TQVNVariant* GetDataValue() override {
        // The counter is raised first, so the initial 1 gives 2. A parent that evaluates its
        // operand twice for one result would see two different values, such as 2 and then 3.
        Value.SetAsInteger(++FNext);
        return &Value;
    }
    TQVNAdvancedFieldType GetDataType() override { return aftInteger; }

private:
    int32_t FNext = 1;
};

// UPPER or LOWER over one operand, as the string functions compute them.
class CaseNode : public TQVNExprNode {
public:
    CaseNode(TQVNDataOperator op, TQVNExprNode* operand) : TQVNExprNode(op, operand, false, false) {}
    TQVNVariant* GetDataValue() override {
        const std::u16string text = Child(0)->GetDataValue()->AsWideString();
        Value.Clear();
        // Any operator other than doUPPER maps to lower case.
        Value.SetAsWideString(Operator == doUPPER ? UpperCaseWideText(text) : LowerCaseWideText(text));
        return &Value;
    }
};

// An expression object the scan conditions can point back to.
class StubExpression : public TQVNBaseExpression {
public:
    bool ParseForDefaultValueExpression(const std::string&) override { return false; }
    void AssignCursor(TQVNCursor*, TQVNAO*, TQVNCursor*) override {}
    void AssignCursorBuffer(uint8_t*, bool) override {}
    // Whoever asks this object for a value gets nullptr; it has no tree behind it, in line with
    // IsEmpty.
    TQVNVariant* GetValue(bool) override { return nullptr; }
    bool GetResult() override { return false; }
    bool IsEmpty() override { return true; }
    void CreateIndexScanConditions(TQVNIndexDefs&, TQVNScanSearchConditionArray&, int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition&, TQVNIndexDef&) override { return false; }
    void RemoveExtractedNodes(TQVNScanSearchConditionArray&, int32_t, int32_t) override {}
    void AddNode(TQVNExprNode*) override {}
};

// ---- node builders; every node returned is owned by the caller or the parent it is given to ----

inline TQVNExprNodeConst* Int(int32_t v) {
    auto* n = new TQVNExprNodeConst;
    n->Value.SetAsInteger(v);
    return n;
}
inline TQVNExprNodeConst* Int64(int64_t v) {
    auto* n = new TQVNExprNodeConst;
    n->Value.SetAsInt64(v);
    return n;
}
inline TQVNExprNodeConst* Dbl(double v) {
    auto* n = new TQVNExprNodeConst;
    n->Value.SetAsDouble(v);
    return n;
}
inline TQVNExprNodeConst* Str(const std::string& v) {
    auto* n = new TQVNExprNodeConst;
    n->Value.SetAsAnsiString(v);
    return n;
}
inline TQVNExprNodeConst* WStr(const std::u16string& v) {
    auto* n = new TQVNExprNodeConst;
    n->Value.SetAsWideString(v);
    return n;
}
inline TQVNExprNodeConst* Logical(bool v) {
    auto* n = new TQVNExprNodeConst;
    n->Value.SetAsLogical(v);
    return n;
}
// The type stays attached to the NULL and counts when a parent works out its own type, so text
// operands need bftVarchar instead of the default.
inline TQVNExprNodeConst* Null(TQVNBaseFieldType type = bftSignedInt32) {
    auto* n = new TQVNExprNodeConst;
    n->Value.Clear(type);
    return n;
}

// "T", "F" or "N" (NULL) for a Logical result.
inline std::string Truth(const TQVNVariant* v) {
    // NULL has to be tested first, as it is neither true nor false.
    if (v->IsNull()) return "N";
    return v->AsLogical() ? "T" : "F";
}

}  // namespace exprtest
