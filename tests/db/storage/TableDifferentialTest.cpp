// The table layer against SQLite: the same random rows in a table of each
// kind and in an SQLite table, changed by the same random inserts, updates
// and deletes, then read through random views (an index or none, a range on
// the index, filters that may offer index conditions, a record-filter
// handler, DISTINCT) and compared with what SQLite answers: the rows in
// both directions, the count, record numbers, Locate and FindKey.
//
// Rows are named by their physical slot, which is also their SQLite rowid:
// neither kind gives a new record a slot below a live one, so rowid order is
// physical order. Values are small so that keys repeat; strings mix cases
// and a character that sorts differently under the collation than by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BTreeTestSupport.h"
#include "ScanTestSupport.h"
#include "SqliteOracle.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNCollation.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNMemoryEngine.h"

using harness::HarnessCursor;
using oracle::Row;
using scantest::PredicateExpression;
using tabletest::Bytes;

namespace {

constexpr int32_t kId = 0, kA = 1, kS = 2;
constexpr int32_t kStringSize = 12;

// ---------------------------------------------------------------------------
// Values and keys as the engine orders them: NULL lowest, strings by the
// collation, case sensitive.

int CompareField(int32_t field, const Row& x, const Row& y) {
    switch (field) {
        case kId: return x.id < y.id ? -1 : x.id > y.id ? 1 : 0;
        case kA:
            if (!x.a || !y.a) return x.a ? 1 : y.a ? -1 : 0;
            return *x.a < *y.a ? -1 : *x.a > *y.a ? 1 : 0;
        default:
            if (!x.s || !y.s) return x.s ? 1 : y.s ? -1 : 0;
            return QVNCompareAnsiText(*x.s, *y.s, false);
    }
}

int CompareKey(const std::vector<int32_t>& fields, int32_t fieldCount, const Row& x, const Row& y) {
    for (int32_t k = 0; k < fieldCount; ++k)
        if (const int r = CompareField(fields[static_cast<size_t>(k)], x, y)) return r;
    return 0;
}

bool Holds(TQVNSearchCondition condition, int r) {
    switch (condition) {
        case scEqual: return r == 0;
        case scGreater: return r > 0;
        case scGreaterEqual: return r >= 0;
        case scLower: return r < 0;
        case scLowerEqual: return r <= 0;
        default: throw std::logic_error("condition the test does not make");
    }
}

const char* FieldColumn(int32_t field) { return field == kId ? "id" : field == kA ? "a" : "s"; }

std::string SqlValue(int32_t field, const Row& value) {
    if (field == kId) return std::to_string(value.id);
    if (field == kA) return std::to_string(*value.a);
    return "'" + *value.s + "'";
}

bool IsNullIn(int32_t field, const Row& value) { return field == kA ? !value.a : field == kS ? !value.s : false; }

// The SQL for "the column compares with the value as a key does".
std::string SqlCondition(int32_t field, TQVNSearchCondition condition, const Row& value) {
    const std::string column = FieldColumn(field);
    if (IsNullIn(field, value)) {
        switch (condition) {
            case scEqual: return column + " IS NULL";
            case scGreater: return column + " IS NOT NULL";
            case scGreaterEqual: return "1";
            case scLower: return "0";
            default: return column + " IS NULL";
        }
    }
    const std::string v = SqlValue(field, value);
    switch (condition) {
        case scEqual: return column + " = " + v;
        case scGreater: return column + " > " + v;
        case scGreaterEqual: return column + " >= " + v;
        case scLower: return "(" + column + " IS NULL OR " + column + " < " + v + ")";
        default: return "(" + column + " IS NULL OR " + column + " <= " + v + ")";
    }
}

const char* ConditionName(TQVNSearchCondition condition) {
    switch (condition) {
        case scEqual: return "=";
        case scGreater: return ">";
        case scGreaterEqual: return ">=";
        case scLower: return "<";
        case scLowerEqual: return "<=";
        default: return "?";
    }
}

std::string Describe(const Row& row) {
    std::ostringstream out;
    out << "#" << row.rowid << "(" << row.id << ",";
    if (row.a)
        out << *row.a;
    else
        out << "null";
    out << ",";
    if (row.s)
        out << "'" << *row.s << "'";
    else
        out << "null";
    out << ")";
    return out.str();
}

std::string Describe(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) text += Describe(row) + " ";
    return text;
}

// Rows are the same when slot and values are.
bool Same(const Row& x, const Row& y) { return x.rowid == y.rowid && x.id == y.id && x.a == y.a && x.s == y.s; }

bool SameRows(const std::vector<Row>& x, const std::vector<Row>& y) {
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), Same);
}

// ---------------------------------------------------------------------------
// A table of either kind with fields ID Integer, A Integer, S String(12) and
// the indexes below, and a cursor that writes to it.

struct IndexShape {
    const char* name;
    std::vector<int32_t> fields;
    bool unique;
    const char* orderBy;  // the same order in SQL, NULLs first
};

const std::vector<IndexShape>& Indexes() {
    static const std::vector<IndexShape> indexes{
        {"BY_ID", {kId}, true, "id"},
        {"BY_A", {kA}, false, "a NULLS FIRST"},
        {"BY_A_S", {kA, kS}, false, "a NULLS FIRST, s NULLS FIRST"},
        {"BY_S", {kS}, false, "s NULLS FIRST"},
    };
    return indexes;
}

class DifferentialTable {
public:
    explicit DifferentialTable(bool memory) {
        TQVNFieldDefs fields;
        for (const auto& [name, type, size] : {std::tuple{"ID", aftInteger, 0}, std::tuple{"A", aftInteger, 0},
                                               std::tuple{"S", aftString, kStringSize}}) {
            TQVNFieldDef* field = fields.AddCreated();
            field->Name = name;
            field->SetFieldDefDataType(type, size);
        }
        TQVNIndexDefs indexes;
        for (const IndexShape& shape : Indexes()) DefineIndex(*indexes.AddCreated(), shape);
        TQVNConstraintDefs noConstraints;
        if (memory) {
            session = std::make_unique<harness::TestSession>(&memoryDatabase, 7);
            memoryDatabase.ConnectSession(*session);
            TQVNCursor creator;
            creator.FTableName = "T";
            creator.FSession = session.get();
            table = static_cast<TQVNMemoryTableData*>(memoryDatabase.CreateTableData(creator));
            table->CreateTable(creator, fields, indexes, noConstraints);
            writer = std::make_unique<HarnessCursor>(*table, *session);
        } else {
            // Small pages, so that the indexes take several levels.
            session = std::make_unique<harness::TestSession>(&testDatabase, 3);
            testTable = std::make_unique<tabletest::TestTableData>(&testDatabase);
            testTable->SetTableName("T");
            testTable->UsePages(&pages);
            testTable->UseIndexManager(std::make_unique<TQVNBaseIndexManager>(testTable.get(), &pages));
            TQVNIndexDefs noIndexes;
            TQVNCursor creator;
            testTable->CreateTable(creator, fields, noIndexes, noConstraints);
            table = testTable.get();
            writer = std::make_unique<HarnessCursor>(*table, *session);
            for (const IndexShape& shape : Indexes()) {
                TQVNIndexDef def;
                DefineIndex(def, shape);
                table->IndexManager()->CreateIndex(*writer, def);
            }
            pages.ApplyChanges(session->FSessionID);
        }
        for (const IndexShape& shape : Indexes()) {
            const TQVNIndexDef* def = table->IndexManager()->IndexDefs().GetIndexDefByName(shape.name);
            if (!def) throw std::logic_error(std::string("no index ") + shape.name);
            indexIDs.push_back(def->ObjectID);
        }
        edit = writer->NewBuffer();
    }
    ~DifferentialTable() { writer.reset(); }

    int32_t Offset(int32_t field) const { return table->FieldManager()->FieldDefs().GetFieldDef(field)->MemoryOffset; }
    int32_t SessionID() const { return session->FSessionID; }

    // A buffer of the cursor's size holding the row's values.
    void Fill(uint8_t* buffer, const Row& row) const {
        std::memset(buffer, 0, static_cast<size_t>(writer->FRecordBufferSize));
        std::memcpy(buffer + Offset(kId), &row.id, sizeof row.id);
        if (row.a)
            std::memcpy(buffer + Offset(kA), &*row.a, sizeof(int32_t));
        else
            SetBufferBit(true, kA, buffer);
        if (row.s)
            std::memcpy(buffer + Offset(kS), row.s->c_str(), row.s->size() + 1);
        else
            SetBufferBit(true, kS, buffer);
    }
    Bytes BufferOf(const Row& row) const {
        Bytes buffer(static_cast<size_t>(writer->FRecordBufferSize));
        Fill(buffer.data(), row);
        return buffer;
    }
    Row Decode(const uint8_t* buffer, int64_t rowid) const {
        Row row;
        row.rowid = rowid;
        std::memcpy(&row.id, buffer + Offset(kId), sizeof row.id);
        if (!table->IsNullField(buffer, kA)) {
            int32_t a;
            std::memcpy(&a, buffer + Offset(kA), sizeof a);
            row.a = a;
        }
        if (!table->IsNullField(buffer, kS)) {
            const char* s = reinterpret_cast<const char*>(buffer + Offset(kS));
            row.s = std::string(s, strnlen(s, kStringSize));
        }
        return row;
    }

    int64_t Insert(const Row& row) {
        Fill(writer->FCurrentRecordBuffer, row);
        if (!table->InsertRecord(*writer)) throw std::runtime_error("insert refused");
        return writer->CurrentRecordID.PageNo;
    }
    void StandOn(int64_t slot) {
        writer->CurrentRecordID = TQVNPageItemID{static_cast<int32_t>(slot), 0};
        writer->FirstPosition = writer->LastPosition = false;
        if (table->GetRecordByID(SessionID(), writer->CurrentRecordID, grmCurrent, writer->FCurrentRecordBuffer) !=
            grrOK)
            throw std::runtime_error("no record in slot " + std::to_string(slot));
    }
    void Update(const Row& row) {
        StandOn(row.rowid);
        std::memcpy(edit, writer->FCurrentRecordBuffer, static_cast<size_t>(writer->FRecordBufferSize));
        writer->FEditRecordBuffer = edit;
        Fill(writer->FCurrentRecordBuffer, row);
        const bool done = table->UpdateRecord(*writer);
        writer->FEditRecordBuffer = nullptr;
        if (!done) throw std::runtime_error("update refused");
    }
    void Delete(int64_t slot) {
        StandOn(slot);
        if (!table->DeleteRecord(*writer)) throw std::runtime_error("delete refused");
    }

    harness::ScopedHarnessServices services;
    btreetest::TestPages pages{512, 256};
    tabletest::TestDatabaseData testDatabase;
    TQVNMemoryDatabaseData memoryDatabase;
    std::unique_ptr<tabletest::TestTableData> testTable;
    std::unique_ptr<harness::TestSession> session;
    TQVNTableData* table = nullptr;
    std::unique_ptr<HarnessCursor> writer;
    uint8_t* edit = nullptr;
    std::vector<int32_t> indexIDs;

private:
    static void DefineIndex(TQVNIndexDef& def, const IndexShape& shape) {
        def.Name = shape.name;
        TQVNStringList columns;
        for (int32_t field : shape.fields) columns.push_back(field == kId ? "ID" : field == kA ? "A" : "S");
        def.AssignByNames(columns, TQVNStringList(columns.size(), "ASC"), TQVNStringList(columns.size(), "CASE"));
        def.Unique = shape.unique;
    }
};

// ---------------------------------------------------------------------------
// One random view of the table and what SQLite says it holds

// A comparison of one field, or of the pair (A, S) (field -1), with a
// value as keys compare. SQL has no such pair comparison with NULLs lowest:
// the test applies it to SQLite's rows itself.
constexpr int32_t kPairAS = -1;

struct Comparison {
    int32_t field;
    TQVNSearchCondition condition;
    Row value;

    bool Passes(const Row& row) const {
        if (field == kPairAS) return Holds(condition, CompareKey({kA, kS}, 2, row, value));
        return Holds(condition, CompareField(field, row, value));
    }
    // Empty for the pair.
    std::string Sql() const { return field == kPairAS ? std::string() : SqlCondition(field, condition, value); }
    std::string Text() const {
        if (field != kPairAS) return Sql();
        return std::string("(a, s) ") + ConditionName(condition) + " " + Describe(value);
    }
};

struct Bound {
    Row key;
    int32_t fieldCount;
    bool exclusive;
};

// The record-filter handler's test: ID not a multiple of 5.
bool IdNotMultipleOfFive(uint8_t* buffer, void* dataset) {
    const auto* table = static_cast<const DifferentialTable*>(dataset);
    int32_t id;
    std::memcpy(&id, buffer + table->Offset(kId), sizeof id);
    return id % 5 != 0;
}

struct View {
    int index = -1;  // into Indexes(), -1 for physical order
    std::optional<Bound> start, end;
    std::vector<Comparison> filter;
    std::vector<bool> offered;  // the filter parts offered as index conditions
    bool recordFilter = false;
    int32_t distinct = 0;
    bool bitmap = false;

    std::string Where() const {
        std::string where;
        for (const Comparison& c : filter)
            if (!c.Sql().empty()) where += (where.empty() ? "" : " AND ") + c.Sql();
        if (recordFilter) where += std::string(where.empty() ? "" : " AND ") + "id % 5 <> 0";
        return where;
    }
    std::string Describe() const {
        std::ostringstream out;
        out << "index " << (index < 0 ? "none" : Indexes()[static_cast<size_t>(index)].name);
        if (start)
            out << ", from " << (start->exclusive ? "(" : "[") << ::Describe(start->key) << "/" << start->fieldCount;
        if (end) out << ", to " << ::Describe(end->key) << "/" << end->fieldCount << (end->exclusive ? ")" : "]");
        for (size_t k = 0; k < filter.size(); ++k)
            out << ", filter " << filter[k].Text() << (offered[k] ? " (offered)" : "");
        if (recordFilter) out << ", id % 5 <> 0 by handler";
        if (distinct) out << ", distinct " << distinct;
        if (bitmap) out << ", bitmap";
        return out.str();
    }
};

bool InRange(const View& view, const Row& row) {
    if (view.index < 0) return true;
    const std::vector<int32_t>& fields = Indexes()[static_cast<size_t>(view.index)].fields;
    if (view.start) {
        const int r = CompareKey(fields, view.start->fieldCount, row, view.start->key);
        if (view.start->exclusive ? r <= 0 : r < 0) return false;
    }
    if (view.end) {
        const int r = CompareKey(fields, view.end->fieldCount, row, view.end->key);
        if (view.end->exclusive ? r >= 0 : r > 0) return false;
    }
    return true;
}

// The view's rows in its order: SQLite filters and orders, the range and
// DISTINCT (the first row of each group) are applied here.
std::vector<Row> Expected(oracle::SqliteTable& sql, const View& view) {
    const std::string orderBy = view.index < 0 ? "" : Indexes()[static_cast<size_t>(view.index)].orderBy;
    std::vector<Row> rows;
    for (const Row& row : sql.Rows(view.Where(), orderBy))
        if (InRange(view, row) &&
            std::all_of(view.filter.begin(), view.filter.end(), [&](const Comparison& c) { return c.Passes(row); }))
            rows.push_back(row);
    if (view.distinct == 0) return rows;
    const std::vector<int32_t>& fields = Indexes()[static_cast<size_t>(view.index)].fields;
    std::vector<Row> firsts;
    for (const Row& row : rows)
        if (firsts.empty() || CompareKey(fields, view.distinct, firsts.back(), row) != 0) firsts.push_back(row);
    return firsts;
}

// ---------------------------------------------------------------------------
// The random run

class RandomRun {
public:
    RandomRun(bool memory, uint32_t seed) : t(memory), random(seed) {}

    int32_t Pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    std::optional<int32_t> RandomA() {
        if (Chance(15)) return std::nullopt;
        return Pick(-3, 12);
    }
    // Short strings of few characters, so that values and prefixes repeat;
    // '_' sorts below letters under the collation but between the cases by
    // byte, and lower case precedes upper case of the same letter.
    std::optional<std::string> RandomS() {
        if (Chance(15)) return std::nullopt;
        static const char alphabet[] = "aAbB_1z";
        std::string s;
        const int32_t length = Pick(1, 3);
        for (int32_t k = 0; k < length; ++k) s.push_back(alphabet[Pick(0, static_cast<int32_t>(sizeof alphabet) - 2)]);
        return s;
    }
    int32_t FreshId() {
        for (;;) {
            const int32_t id = Pick(0, 99999);
            if (ids.insert(id).second) return id;
        }
    }
    // A value for a key or a comparison: mostly one the table holds.
    Row RandomValue() {
        const std::vector<Row> rows = sql.Rows("", "");
        Row value;
        if (!rows.empty() && Chance(70)) {
            value = rows[static_cast<size_t>(Pick(0, static_cast<int32_t>(rows.size()) - 1))];
            if (Chance(10)) value.a.reset();
            if (Chance(10)) value.s.reset();
        } else {
            value.id = Pick(0, 99999);
            value.a = RandomA();
            value.s = RandomS();
        }
        value.rowid = -1;
        return value;
    }

    void Insert() {
        Row row;
        row.id = FreshId();
        row.a = RandomA();
        row.s = RandomS();
        row.rowid = t.Insert(row);
        // The slot is the rowid: physical order is rowid order only while a
        // new record lands beyond every live one (the memory kind may give
        // out again the slot of its last record once that is deleted).
        const std::vector<int64_t> live = sql.RowIDs("", "");
        EXPECT_TRUE(live.empty() || row.rowid > live.back()) << "slot " << row.rowid << " below a live record";
        sql.Insert(row);
    }
    void Update() {
        const std::vector<Row> rows = sql.Rows("", "");
        if (rows.empty()) return;
        Row row = rows[static_cast<size_t>(Pick(0, static_cast<int32_t>(rows.size()) - 1))];
        if (Chance(30)) {
            ids.erase(row.id);
            row.id = FreshId();
        }
        if (Chance(60)) row.a = RandomA();
        if (Chance(60)) row.s = RandomS();
        t.Update(row);
        sql.Update(row);
    }
    void Delete() {
        const std::vector<Row> rows = sql.Rows("", "");
        if (rows.empty()) return;
        // Now and then the last slot, which the memory kind gives out again.
        const Row& row = Chance(20) ? rows.back() : rows[static_cast<size_t>(Pick(0, static_cast<int32_t>(rows.size()) - 1))];
        t.Delete(row.rowid);
        sql.Delete(row.rowid);
        ids.erase(row.id);
    }
    void Change(int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            const int32_t what = Pick(1, 10);
            if (what <= 4)
                Insert();
            else if (what <= 7)
                Update();
            else
                Delete();
        }
    }
    void Empty() {
        for (const Row& row : sql.Rows("", "")) {
            t.Delete(row.rowid);
            sql.Delete(row.rowid);
            ids.erase(row.id);
        }
    }

    Comparison RandomComparison() {
        static const TQVNSearchCondition conditions[] = {scEqual, scGreater, scGreaterEqual, scLower, scLowerEqual};
        return Comparison{Chance(15) ? kPairAS : Pick(0, 2), conditions[Pick(0, 4)], RandomValue()};
    }
    View RandomView() {
        View view;
        view.index = Pick(-1, static_cast<int32_t>(Indexes().size()) - 1);
        view.bitmap = Chance(50);
        if (view.index >= 0) {
            const int32_t fieldCount = static_cast<int32_t>(Indexes()[static_cast<size_t>(view.index)].fields.size());
            if (Chance(40)) view.start = Bound{RandomValue(), Pick(1, fieldCount), Chance(50)};
            if (Chance(40)) view.end = Bound{RandomValue(), Pick(1, fieldCount), Chance(50)};
            if (Chance(25)) view.distinct = Pick(1, fieldCount);
        }
        const int32_t parts = Chance(50) ? 0 : Pick(1, 2);
        for (int32_t k = 0; k < parts; ++k) {
            view.filter.push_back(RandomComparison());
            view.offered.push_back(Chance(60));
        }
        view.recordFilter = Chance(20);
        return view;
    }

    // Offers the comparison to every index that leads with its field.
    void OfferTo(PredicateExpression& expression, size_t part, const Comparison& c) {
        for (size_t i = 0; i < Indexes().size(); ++i) {
            const std::vector<int32_t>& fields = Indexes()[i].fields;
            if (c.field == kPairAS ? fields.size() == 2 : fields.front() == c.field)
                expression.Offer(part, t.indexIDs[i], c.condition, t.BufferOf(c.value), c.field == kPairAS ? 2 : 1);
        }
    }
    std::unique_ptr<PredicateExpression> ExpressionOf(const std::vector<Comparison>& parts,
                                                      const std::vector<bool>& offered) {
        std::unique_ptr<PredicateExpression> expression;
        for (size_t k = 0; k < parts.size(); ++k) {
            const Comparison c = parts[k];
            auto predicate = [this, c](const uint8_t* buffer) { return c.Passes(t.Decode(buffer, -1)); };
            size_t part = 0;
            if (!expression)
                expression = std::make_unique<PredicateExpression>(predicate);
            else
                part = expression->AddPart(predicate);
            if (offered[k]) OfferTo(*expression, part, c);
        }
        return expression;
    }

    // A fresh cursor with the view applied; the buffers and expression live
    // as long as the run's read.
    struct Reader {
        std::unique_ptr<PredicateExpression> filter;  // outlives the cursor that reads through it
        std::unique_ptr<HarnessCursor> cursor;
    };
    Reader Open(const View& view) {
        Reader reader;
        reader.cursor = std::make_unique<HarnessCursor>(*t.table, *t.session);
        HarnessCursor& cursor = *reader.cursor;
        cursor.FIndexID = view.index < 0 ? -1 : t.indexIDs[static_cast<size_t>(view.index)];
        if (view.bitmap) cursor.UseBitmap();
        if (view.start || view.end) {
            uint8_t* start = nullptr;
            uint8_t* end = nullptr;
            if (view.start) t.Fill(start = cursor.NewBuffer(), view.start->key);
            if (view.end) t.Fill(end = cursor.NewBuffer(), view.end->key);
            cursor.ApplyRange(start, end, view.start ? view.start->fieldCount : 0, view.end ? view.end->fieldCount : 0,
                              view.start && view.start->exclusive, view.end && view.end->exclusive);
        }
        reader.filter = ExpressionOf(view.filter, view.offered);
        cursor.FFilterExpression = reader.filter.get();
        if (view.recordFilter) {
            cursor.FilterRecord = IdNotMultipleOfFive;
            cursor.Dataset = &t;
        }
        cursor.FDistinctFieldCount = view.distinct;
        return reader;
    }

    std::vector<Row> Walk(HarnessCursor& cursor, bool forward) {
        cursor.FirstPosition = forward;
        cursor.LastPosition = !forward;
        std::vector<Row> rows;
        TQVNGetRecordResult r;
        while ((r = t.table->GetRecordBuffer(cursor, forward ? grmNext : grmPrior)) == grrOK) {
            rows.push_back(t.Decode(cursor.FCurrentRecordBuffer, cursor.CurrentRecordID.PageNo));
            if (rows.size() > 100000) break;
        }
        // An empty table answers the end in both directions.
        const bool empty = sql.Count("") == 0;
        EXPECT_EQ(static_cast<int>(r), static_cast<int>(forward || empty ? grrEOF : grrBOF))
            << (forward ? "forward" : "backward") << " after " << Describe(rows);
        return rows;
    }

    // The view's rows in both directions.
    void CheckWalks(HarnessCursor& cursor, const View& view, const std::vector<Row>& expected) {
        const std::vector<Row> forward = Walk(cursor, true);
        EXPECT_TRUE(SameRows(forward, expected))
            << "forward\n  engine " << Describe(forward) << "\n  sqlite " << Describe(expected);
        const std::vector<Row> backward = Walk(cursor, false);
        if (view.distinct == 0) {
            const std::vector<Row> reversed(expected.rbegin(), expected.rend());
            EXPECT_TRUE(SameRows(backward, reversed))
                << "backward\n  engine " << Describe(backward) << "\n  sqlite " << Describe(reversed);
            return;
        }
        // Backward, a group may be entered from its other end: the keys are
        // what must agree.
        const std::vector<int32_t>& fields = Indexes()[static_cast<size_t>(view.index)].fields;
        bool same = backward.size() == expected.size();
        for (size_t k = 0; same && k < backward.size(); ++k)
            same = CompareKey(fields, view.distinct, backward[k], expected[expected.size() - 1 - k]) == 0;
        EXPECT_TRUE(same) << "backward groups\n  engine " << Describe(backward) << "\n  sqlite " << Describe(expected);
    }

    // The count, the number of each row on the way, and SetRecNo.
    void CheckNumbers(HarnessCursor& cursor, const std::vector<Row>& expected) {
        const int64_t n = static_cast<int64_t>(expected.size());
        EXPECT_EQ(t.table->GetRecordCount(cursor), n) << "count";
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        int64_t number = 0;
        while (number <= n && t.table->GetRecordBuffer(cursor, grmNext) == grrOK) {
            ++number;
            ASSERT_EQ(t.table->GetRecNo(cursor), number)
                << "number of " << Describe(t.Decode(cursor.FCurrentRecordBuffer, cursor.CurrentRecordID.PageNo));
        }
        if (n == 0) return;
        // Below 1 the first, beyond the count the last.
        std::vector<int64_t> numbers{0, 1, n, n + 3};
        for (int k = 0; k < 12; ++k) numbers.push_back(Pick(1, static_cast<int32_t>(n)));
        for (int64_t k : numbers) {
            const int64_t at = std::clamp<int64_t>(k, 1, n);
            cursor.FirstPosition = true;
            cursor.LastPosition = false;
            t.table->SetRecNo(cursor, k);
            EXPECT_FALSE(cursor.FirstPosition || cursor.LastPosition) << "SetRecNo(" << k << ")";
            EXPECT_EQ(cursor.CurrentRecordID.PageNo, expected[static_cast<size_t>(at - 1)].rowid)
                << "SetRecNo(" << k << ") of " << n;
            EXPECT_EQ(t.table->GetRecNo(cursor), at) << "after SetRecNo(" << k << ")";
        }
    }

    // Rows, count and record numbers of one random view, each on a fresh
    // cursor: walked first, and counted first, as a grid does.
    void CompareView(const View& view) {
        SCOPED_TRACE(view.Describe());
        const std::vector<Row> expected = Expected(sql, view);
        {
            Reader reader = Open(view);
            CheckWalks(*reader.cursor, view, expected);
        }
        {
            Reader reader = Open(view);
            CheckNumbers(*reader.cursor, expected);
        }
    }

    // A cursor that stays open while the table changes under it: its view
    // (and bitmap) must follow the changes.
    void CompareKeptView() {
        SCOPED_TRACE("kept open: " + keptView.Describe());
        const std::vector<Row> expected = Expected(sql, keptView);
        CheckNumbers(*kept.cursor, expected);
        CheckWalks(*kept.cursor, keptView, expected);
    }

    // Locate and FindKey on a view without DISTINCT: the first row of the
    // view in its order that the expression or the key lets through.
    void CompareSearches(View view) {
        view.distinct = 0;
        SCOPED_TRACE(view.Describe());
        const std::vector<Row> expected = Expected(sql, view);

        std::vector<Comparison> parts{RandomComparison()};
        if (Chance(40)) parts.push_back(RandomComparison());
        std::vector<bool> offered;
        for (size_t k = 0; k < parts.size(); ++k) offered.push_back(Chance(60));
        std::string searched;
        for (size_t k = 0; k < parts.size(); ++k) searched += parts[k].Text() + (offered[k] ? " (offered) " : " ");
        SCOPED_TRACE("locate " + searched);
        {
            Reader reader = Open(view);
            HarnessCursor& cursor = *reader.cursor;
            std::unique_ptr<PredicateExpression> search = ExpressionOf(parts, offered);
            std::optional<Row> first;
            for (const Row& row : expected)
                if (std::all_of(parts.begin(), parts.end(), [&](const Comparison& c) { return c.Passes(row); })) {
                    first = row;
                    break;
                }
            const bool found = t.table->Locate(cursor, search.get());
            ASSERT_EQ(found, first.has_value());
            if (first) {
                EXPECT_TRUE(Same(t.Decode(cursor.FCurrentRecordBuffer, cursor.CurrentRecordID.PageNo), *first))
                    << Describe(t.Decode(cursor.FCurrentRecordBuffer, cursor.CurrentRecordID.PageNo)) << " instead of "
                    << Describe(*first);
            } else {
                EXPECT_TRUE(cursor.FirstPosition) << "a failed Locate leaves the cursor where it was";
            }
        }
        if (view.index < 0) return;
        const std::vector<int32_t>& fields = Indexes()[static_cast<size_t>(view.index)].fields;
        const Row key = RandomValue();
        const int32_t fieldCount = Pick(1, static_cast<int32_t>(fields.size()));
        for (TQVNSearchCondition condition : {scEqual, scGreaterEqual}) {
            SCOPED_TRACE(std::string("FindKey ") + ConditionName(condition) + " " + Describe(key) + "/" +
                         std::to_string(fieldCount));
            Reader reader = Open(view);
            HarnessCursor& cursor = *reader.cursor;
            uint8_t* keyBuffer = cursor.NewBuffer();
            t.Fill(keyBuffer, key);
            cursor.FKeyBuffer = keyBuffer;
            cursor.FKeyFieldCount = fieldCount;
            std::optional<Row> first;
            for (const Row& row : expected)
                if (Holds(condition, CompareKey(fields, fieldCount, row, key))) {
                    first = row;
                    break;
                }
            const bool found = t.table->FindKey(cursor, condition);
            ASSERT_EQ(found, first.has_value());
            if (first) {
                EXPECT_EQ(cursor.CurrentRecordID.PageNo, first->rowid)
                    << "instead of " << Describe(*first) << "\n  view " << Describe(expected) << "\n  table "
                    << Describe(sql.Rows("", ""));
            }
        }
    }

    DifferentialTable t;
    oracle::SqliteTable sql;
    View keptView;
    Reader kept;
    std::mt19937 random;
    std::set<int32_t> ids;
};

// ---------------------------------------------------------------------------

struct Kind {
    const char* name;
    bool memory;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class TableDifferential : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, TableDifferential, ::testing::Values(Kind{"Test", false}, Kind{"Memory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TableDifferential, ViewsAgreeWithSqliteThroughRandomChanges) {
    const int seeds = storagetest::SoakRounds(3, 60);
    const int rounds = storagetest::SoakRounds(6, 25);
    for (int s = 0; s < seeds; ++s) {
        const uint32_t seed = 1000u + static_cast<uint32_t>(s);
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomRun run(GetParam().memory, seed);
        for (int k = 0; k < 60; ++k) run.Insert();
        for (int round = 0; round < rounds && !HasFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Now and then the table is emptied, after which both kinds
            // start their slots afresh.
            if (round > 0 && run.Chance(10)) {
                run.Empty();
                for (int k = run.Pick(0, 60); k > 0; --k) run.Insert();
            }
            if (round % 3 == 0) {
                run.kept = {};
                run.keptView = run.RandomView();
                run.kept = run.Open(run.keptView);
            }
            run.Change(run.Pick(5, 40));
            run.CompareKeptView();
            for (int read = 0; read < 8 && !HasFailure(); ++read) {
                const View view = run.RandomView();
                run.CompareView(view);
                if (!HasFailure()) run.CompareSearches(view);
            }
        }
        if (HasFailure()) return;
    }
}

}  // namespace
