// Filters of a local cursor over a table with indexes against the same rows
// in a table without any: the index scans the planner draws from a filter's
// comparisons must select exactly the rows the full scan selects, in the
// memory and the disk kind, and must give every node back to the filter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/sql/QVNExpression.h"
#include "platform/data/Variant.h"

namespace {

constexpr int32_t kId = 0, kA = 1, kB = 2, kS = 3;
constexpr int32_t kRows = 240;

// A folder of its own for the database file, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvn-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data())) FPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

int SoakRounds(int normal, int soak) {
    const char* value = std::getenv("QVN_STORAGE_SOAK");
    return value && std::string(value) == "1" ? soak : normal;
}

struct Row {
    int32_t Id;
    std::optional<int32_t> A, B;
    std::optional<std::string> S;
};

std::vector<Row> MakeRows(uint32_t seed) {
    static const char* texts[] = {"abc", "ABC", "Abc", "abd", "ab", "b", "ba", "BA", "x%y", "zz"};
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    std::vector<Row> rows;
    for (int32_t id = 1; id <= kRows; ++id) {
        Row r{id, std::nullopt, std::nullopt, std::nullopt};
        if (pick(8) != 0) r.A = pick(16) - 3;
        if (pick(8) != 0) r.B = pick(10);
        if (pick(8) != 0) r.S = texts[pick(10)];
        // A few rows that a two-column key finds.
        if (id % 40 == 0) r.A = 3, r.B = 4;
        rows.push_back(r);
    }
    return rows;
}

void AddField(TQVNFieldDefs& fields, const std::string& name, TQVNAdvancedFieldType type, int32_t size = 0) {
    TQVNFieldDef* field = fields.AddCreated();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
}

void AddIndex(TQVNIndexDefs& indexes, const std::string& name, const TQVNStringList& columns,
              const TQVNStringList& order, const TQVNStringList& caseSensitivity, bool unique = false) {
    TQVNIndexDef* index = indexes.AddCreated();
    index->Name = name;
    index->AssignByNames(columns, order, caseSensitivity);
    index->Unique = unique;
}

// A cursor open on one table, with the buffers a dataset would give it.
class TableCursor {
public:
    TableCursor(TQVNLocalSession& session, const std::string& tableName) : FCursor(New(session, tableName)) {
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        FCursor->OpenTableByFieldDefs(fields, indexes, constraints);
        FCursor->InternalInitFieldDefs();
        FCursor->FCurrentRecordBuffer = FCursor->AllocateRecordBuffer();
        FCursor->FEditRecordBuffer = FCursor->AllocateRecordBuffer();
    }
    ~TableCursor() {
        FCursor->SetSQLFilter(nullptr, nullptr, nullptr);
        FCursor->FreeRecordBuffer(FCursor->FCurrentRecordBuffer);
        FCursor->FreeRecordBuffer(FCursor->FEditRecordBuffer);
    }
    TableCursor(const TableCursor&) = delete;
    TableCursor& operator=(const TableCursor&) = delete;

    static std::unique_ptr<TQVNLocalCursor> New(TQVNLocalSession& session, const std::string& tableName) {
        auto cursor = std::make_unique<TQVNLocalCursor>();
        cursor->FSession = &session;
        cursor->FTableName = tableName;
        return cursor;
    }

    TQVNLocalCursor* operator->() const { return FCursor.get(); }
    TQVNLocalCursor* Get() const { return FCursor.get(); }

    void Insert(const Row& r) {
        FCursor->InternalInitRecord(FCursor->FCurrentRecordBuffer, true);
        Set(kId, r.Id);
        if (r.A) Set(kA, *r.A);
        if (r.B) Set(kB, *r.B);
        if (r.S) {
            TQVNVariant v;
            v.SetAsAnsiString(*r.S);
            FCursor->SetFieldValue(v, kS, true, nullptr);
        }
        FCursor->InternalInsert();
        FCursor->InternalPost(true);
        ASSERT_EQ(FCursor->FErrorCode, 0);
    }

    // The ids the cursor shows, sorted: the two tables need not agree on order.
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        FCursor->InternalFirst();
        while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
            TQVNVariant v;
            FCursor->GetFieldValue(v, kId, true);
            ids.push_back(v.AsInteger());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private:
    void Set(int32_t fieldNo, int32_t value) {
        TQVNVariant v;
        v.SetAsInteger(value);
        FCursor->SetFieldValue(v, fieldNo, true, nullptr);
    }

    std::unique_ptr<TQVNLocalCursor> FCursor;
};

// Counts the evaluations of what is left of the filter: a node the scan
// serves is out of the tree while it runs and is not evaluated per record.
class CountingExpression : public TQVNExpression {
public:
    bool GetResult() override {
        ++Evaluations;
        return TQVNExpression::GetResult();
    }
    int64_t Evaluations = 0;
};

int32_t NodeCount(const TQVNExprNode* node) {
    if (!node) return 0;
    int32_t count = 1;
    for (const auto& child : node->Children) count += NodeCount(child.get());
    return count;
}

// Builds random filter texts over the columns of the fixture tables.
class ConditionGenerator {
public:
    explicit ConditionGenerator(uint32_t seed) : FRandom(seed) {}

    std::string Condition(int depth) {
        switch (Pick(depth > 0 ? 10 : 8)) {
            case 0:
            case 1: return Comparison();
            case 2: return IntColumn() + " BETWEEN " + IntConstant() + " AND " + IntConstant();
            case 3: return Column() + (Pick(2) ? " IS NULL" : " IS NOT NULL");
            case 4: return Comparison("A") + " AND " + Comparison("B");
            case 5: {
                static const char* prefixes[] = {"'a%'", "'ab%'", "'AB%'", "'b%'", "'x%'", "'abc%'"};
                return std::string("S ") + (Pick(4) == 0 ? "NOT " : "") + "LIKE " + prefixes[Pick(6)];
            }
            case 6: {
                static const char* cased[] = {"UPPER(S) = 'ABC'", "UPPER(S) = 'abc'", "LOWER(S) = 'ba'",
                                              "UPPER(S) >= 'AB'", "UPPER(S) < 'B'", "'BA' = UPPER(S)"};
                return cased[Pick(6)];
            }
            case 7: return Comparison() + " AND " + Comparison() + " AND " + Comparison();
            case 8: return "(" + Condition(depth - 1) + ") AND (" + Condition(depth - 1) + ")";
            default:
                return Pick(2) ? "(" + Condition(depth - 1) + ") OR (" + Condition(depth - 1) + ")"
                               : "NOT (" + Condition(depth - 1) + ")";
        }
    }

private:
    int Pick(int n) { return static_cast<int>(FRandom() % static_cast<uint32_t>(n)); }
    std::string IntColumn() { return Pick(2) ? "A" : "B"; }
    std::string Column() {
        static const char* columns[] = {"A", "B", "S", "ID"};
        return columns[Pick(4)];
    }
    std::string IntConstant() {
        switch (Pick(12)) {
            case 0: return "NULL";
            case 1: return std::to_string(Pick(14) - 3) + ".5";
            case 2: return "-" + std::to_string(Pick(4) + 1);
            // Text against a number column compares as text.
            case 3: return "'" + std::to_string(Pick(14) - 2) + "'";
            default: return std::to_string(Pick(14) - 2);
        }
    }
    std::string TextConstant() {
        static const char* texts[] = {"'abc'", "'ABC'", "'ab'", "'b'", "'BA'", "'abcd'", "''", "NULL", "3"};
        return texts[Pick(9)];
    }
    std::string Comparison(std::string column = "") {
        static const char* ops[] = {"=", "<", "<=", ">", ">=", "<>"};
        if (column.empty()) column = Pick(3) == 0 ? "S" : IntColumn();
        const std::string value = column == "S" ? TextConstant() : IntConstant();
        const std::string op = ops[Pick(6)];
        return Pick(4) == 0 ? value + " " + op + " " + column : column + " " + op + " " + value;
    }

    std::mt19937 FRandom;
};

// Two tables with the same rows: T with indexes (single, two-column,
// descending, case-sensitive and case-insensitive text), P without any.
class IndexScanFilter : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        QVNEngineStartUp();
        if (GetParam()) {
            path = folder.File("scan.qvn");
            TQVNLocalSession creator;
            creator.FDatabaseName = "DB";
            creator.FDatabaseFileName = path;
            creator.CreateDatabase();
        }
        session = std::make_unique<TQVNLocalSession>();
        session->FDatabaseName = GetParam() ? "DB" : "MEMORY";
        session->FDatabaseFileName = path;
        session->SetConnected(true);
        Create("T", true);
        Create("P", false);
        indexed = std::make_unique<TableCursor>(*session, "T");
        plain = std::make_unique<TableCursor>(*session, "P");
        rows = MakeRows(20261213);
        for (TableCursor* table : {indexed.get(), plain.get()}) {
            (*table)->BeginBatchUpdate();
            for (const Row& r : rows) table->Insert(r);
            (*table)->EndBatchUpdate();
        }
    }
    void TearDown() override {
        indexed.reset();
        plain.reset();
        session.reset();
        QVNEngineEnd();
    }

    void Create(const std::string& name, bool withIndexes) {
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        AddField(fields, "ID", aftInteger);
        AddField(fields, "A", aftInteger);
        AddField(fields, "B", aftInteger);
        AddField(fields, "S", aftString, 10);
        if (withIndexes) {
            AddIndex(indexes, "BY_ID", {"ID"}, {"ASC"}, {"CASE"}, true);
            AddIndex(indexes, "BY_A", {"A"}, {"ASC"}, {"CASE"});
            AddIndex(indexes, "BY_A_B", {"A", "B"}, {"ASC", "ASC"}, {"CASE", "CASE"});
            AddIndex(indexes, "BY_B_DESC", {"B"}, {"DESC"}, {"CASE"});
            AddIndex(indexes, "BY_S", {"S"}, {"ASC"}, {"CASE"});
            AddIndex(indexes, "BY_S_NOCASE", {"S"}, {"DESC"}, {"NO_CASE"});
        }
        TableCursor::New(*session, name)->CreateTable(fields, indexes, constraints);
    }

    // The rows through a filter of the cursor's own text path.
    static std::vector<int32_t> Filtered(TableCursor& cursor, const std::string& text, bool caseInsensitive) {
        cursor->ActivateFilters(text, caseInsensitive, false);
        std::vector<int32_t> ids = cursor.Ids();
        cursor->DeactivateFilters();
        return ids;
    }

    TempFolder folder;
    std::string path;
    std::unique_ptr<TQVNLocalSession> session;
    std::unique_ptr<TableCursor> indexed, plain;
    std::vector<Row> rows;
};

TEST_P(IndexScanFilter, RandomConditionsSelectTheSameRowsWithAndWithoutIndexes) {
    ConditionGenerator generator(GetParam() ? 7 : 11);
    const int rounds = SoakRounds(300, 20000);
    for (int i = 0; i < rounds; ++i) {
        const std::string text = generator.Condition(2);
        const bool caseInsensitive = i % 5 == 0;
        const std::vector<int32_t> expected = Filtered(*plain, text, caseInsensitive);
        ASSERT_EQ(Filtered(*indexed, text, caseInsensitive), expected) << text << (caseInsensitive ? " (ci)" : "");
    }
}

TEST_P(IndexScanFilter, TheSameFilterScannedTwiceKeepsItsNodesAndRows) {
    for (const char* text : {"A = 3", "A = 3 AND B = 4", "A >= 2 AND A < 6 AND S IS NOT NULL", "B IS NULL",
                             "UPPER(S) = 'ABC' AND A > 0", "A = 3 OR B = 4"}) {
        CountingExpression filter;
        filter.ParseForFilter(indexed->Get(), text, false, false);
        const int32_t nodes = NodeCount(filter.Root());
        std::vector<int32_t> first, second;
        for (std::vector<int32_t>* ids : {&first, &second}) {
            // A new record bitmap each time: every read is a new scan.
            (*indexed)->DeactivateFilters();
            (*indexed)->SetSQLFilter(&filter, nullptr, nullptr);
            *ids = indexed->Ids();
            (*indexed)->SetSQLFilter(nullptr, nullptr, nullptr);
            EXPECT_EQ(NodeCount(filter.Root()), nodes) << text;
        }
        EXPECT_EQ(first, second) << text;
        EXPECT_EQ(first, Filtered(*plain, text, false)) << text;
        EXPECT_FALSE(filter.IsEmpty()) << text;
    }
}

// How many records the filter had to evaluate itself while the view was
// counted: none when the index range is the whole condition, the range's
// rows when it is a part, every row when no index serves it.
TEST_P(IndexScanFilter, TheConditionsAnIndexServesAreNotEvaluatedPerRecord) {
    enum Served { kWhole, kPart, kNone };
    struct Case {
        const char* text;
        Served served;
        // For kPart: the rows the index range holds.
        const char* range;
    };
    const Case cases[] = {
        {"A = 3", kWhole, ""},
        {"3 = A", kWhole, ""},
        {"A > 9", kWhole, ""},
        {"ID = 17", kWhole, ""},
        {"A = 3 AND B = 4", kWhole, ""},
        {"B = 4 AND A = 3", kWhole, ""},
        {"B >= 8", kWhole, ""},
        // Both bounds make the range, which starts above the NULL keys.
        {"B > 7 AND B <= 8", kWhole, ""},
        {"B IS NOT NULL AND B <= 3", kWhole, ""},
        // An upper bound alone reaches down to the NULL keys: it is checked
        // again for them.
        {"B <= 3", kPart, "B <= 3 OR B IS NULL"},
        {"B IS NULL", kWhole, ""},
        {"A IS NULL AND B = 2", kWhole, ""},
        {"S = 'abd'", kWhole, ""},
        {"UPPER(S) = 'ABD'", kWhole, ""},
        {"A = 3 AND S LIKE '%c'", kPart, "A = 3"},
        {"ID > 220 AND A + 0 > 1", kPart, "ID > 220"},
        {"A = 3 OR A = 4", kNone, ""},
        {"A <> 3", kNone, ""},
        {"A + 0 = 3", kNone, ""},
        {"UPPER(S) = 'abd'", kNone, ""},
        {"NOT (A = 3)", kNone, ""},
        {"A IN (3)", kNone, ""},
        // A BETWEEN serves as its two comparisons do.
        {"A BETWEEN 3 AND 3", kPart, "A = 3"},
        {"B BETWEEN 7 AND 8", kWhole, ""},
        {"A BETWEEN 2 AND 4 AND S LIKE '%c'", kPart, "A >= 2 AND A <= 4"},
        {"A NOT BETWEEN 3 AND 4", kNone, ""},
        {"A BETWEEN NULL AND 4", kNone, ""},
        {"A BETWEEN 3 AND 4 OR B = 1", kNone, ""},
        {"NOT (A BETWEEN 3 AND 4)", kNone, ""},
        {"S LIKE 'abd%'", kNone, ""},
        {"A = 3.5 OR A = 3", kNone, ""},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> expected = Filtered(*plain, c.text, false);
        if (c.served != kNone) {
            ASSERT_FALSE(expected.empty()) << c.text << ": the fixture rows should give some";
        }
        CountingExpression filter;
        filter.ParseForFilter(indexed->Get(), c.text, false, false);
        (*indexed)->DeactivateFilters();
        (*indexed)->SetSQLFilter(&filter, nullptr, nullptr);
        EXPECT_EQ((*indexed)->GetRecordCount(), static_cast<int64_t>(expected.size())) << c.text;
        const int64_t evaluations = filter.Evaluations;
        EXPECT_EQ(indexed->Ids(), expected) << c.text;
        (*indexed)->SetSQLFilter(nullptr, nullptr, nullptr);
        switch (c.served) {
            case kWhole: EXPECT_EQ(evaluations, 0) << c.text; break;
            case kPart:
                EXPECT_EQ(evaluations, static_cast<int64_t>(Filtered(*plain, c.range, false).size())) << c.text;
                break;
            case kNone: EXPECT_EQ(evaluations, kRows) << c.text; break;
        }
    }
    (*indexed)->DeactivateFilters();
}

// BETWEEN over indexed columns against the full scan of the same condition
// under an OR with a false operand, which keeps it whole: bounds of every
// kind (reversed, equal, fractional, text against a number column, NULL,
// text in either case against the case-sensitive and the case-insensitive
// index), whole and as one conjunct of several.
TEST_P(IndexScanFilter, BetweenSelectsTheRowsOfTheFullScan) {
    for (const char* text :
         {"A BETWEEN 0 AND 5", "A BETWEEN 5 AND 0", "A BETWEEN -3 AND -3", "A BETWEEN 2.5 AND 4.5",
          "B BETWEEN 0.5 AND 3", "A BETWEEN '1' AND '3'", "A BETWEEN NULL AND 3", "A BETWEEN 3 AND NULL",
          "B BETWEEN 2 AND 9 AND A BETWEEN 1 AND 3", "ID BETWEEN 17 AND 40 AND B IS NOT NULL",
          "S BETWEEN 'ab' AND 'abd'", "S BETWEEN 'AB' AND 'b'", "S BETWEEN 'b' AND 'ab'", "S BETWEEN 'a' AND 3",
          "A BETWEEN 3 AND 4 AND B BETWEEN 4 AND 4", "A NOT BETWEEN 0 AND 5 AND B = 2"}) {
        const std::string whole = "(" + std::string(text) + ") OR ID < 0";
        for (TableCursor* table : {indexed.get(), plain.get()}) {
            EXPECT_EQ(Filtered(*table, text, false), Filtered(*plain, whole, false)) << text;
            EXPECT_EQ(Filtered(*table, text, true), Filtered(*plain, whole, true)) << text << " (ci)";
        }
    }
}

// Keys the comparison's value cannot be: a fraction in an integer column,
// NULL under three-valued logic, and ranges that would hold the NULL rows.
TEST_P(IndexScanFilter, ConstantsThatMakeNoExactKeyGiveTheRowsOfTheFullScan) {
    for (const char* text : {"A = 2.5", "A < 2.5", "A >= 2.5", "B > 4.5", "B <= 4.5", "A = NULL", "A > NULL",
                             "NULL >= B", "A <= 3", "B < 3", "3 > B", "A < 3 AND B IS NULL", "S < 'b'",
                             "UPPER(S) <= 'AB'", "A >= '3'", "A < '10'", "A = '03'", "B > '-1'", "A < 3 AND A IS NULL",
                             "A IS NULL AND A <= 3", "B >= 2 AND B IS NULL", "A IS NOT NULL AND A < 0"}) {
        const std::vector<int32_t> expected = Filtered(*plain, text, false);
        EXPECT_EQ(Filtered(*indexed, text, false), expected) << text;
        EXPECT_EQ(Filtered(*indexed, text, true), Filtered(*plain, text, true)) << text << " (ci)";
    }
}

// Locate and the match question compare in two-valued logic, where NULL
// is a value that equals NULL and orders lowest, as NULL keys do in an
// index: the indexed table must answer as the full scan does, and a record
// Locate finds must hold the value.
TEST_P(IndexScanFilter, TwoValuedSearchesAnswerAsTheFullScan) {
    // Below, at and above both ends of the columns' values, and inside.
    const std::vector<std::optional<int32_t>> values = {std::nullopt, -4, -3, 0, 3, 4, 9, 12, 13};
    for (const char* field : {"A", "B"}) {
        const int32_t fieldNo = std::string(field) == "A" ? kA : kB;
        for (const std::optional<int32_t>& value : values) {
            const platform::Variant key = value ? platform::Variant::FromInteger(*value) : platform::Variant::Null();
            const std::string what = std::string(field) + " " + (value ? std::to_string(*value) : "NULL");
            const bool found = (*plain)->Locate(field, key, false, false);
            ASSERT_EQ((*indexed)->Locate(field, key, false, false), found) << what;
            if (found) {
                TQVNVariant v;
                (*indexed)->GetFieldValue(v, fieldNo, true);
                EXPECT_EQ(v.IsNull(), !value.has_value()) << what;
                if (value && !v.IsNull()) {
                    EXPECT_EQ(v.AsInteger(), *value) << what;
                }
            }
            for (TQVNDataOperator op : {doEQ, doLT, doLE, doGT, doGE}) {
                TQVNVariant compared;
                if (value)
                    compared.SetAsInteger(*value);
                else
                    compared.Clear(bftSignedInt32);
                EXPECT_EQ((*indexed)->IsAnyRecordMatchCondition(field, op, compared),
                          (*plain)->IsAnyRecordMatchCondition(field, op, compared))
                    << what << " " << DataOperatorToText(op);
            }
        }
    }
    const platform::Variant text = platform::Variant::FromString("abd");
    EXPECT_EQ((*indexed)->Locate("S", text, true, false), (*plain)->Locate("S", text, true, false));
    EXPECT_EQ((*indexed)->Locate("S", text, false, true), (*plain)->Locate("S", text, false, true));
}

// An equality on the unique key: the one row, and nothing after it or
// before it, whichever way the cursor steps; a key no row holds finds none.
TEST_P(IndexScanFilter, AnEqualityOnAUniqueKeyFindsItsRowAndNoOther) {
    for (int32_t id : {1, 2, 17, kRows - 1, kRows, 0, kRows + 1}) {
        for (const std::string& text :
             {"ID = " + std::to_string(id), std::to_string(id) + " = ID", "ID = " + std::to_string(id) + " AND A >= 0",
              "ID = " + std::to_string(id) + " OR ID = " + std::to_string(id + 1)}) {
            const std::vector<int32_t> expected = Filtered(*plain, text, false);
            EXPECT_EQ(Filtered(*indexed, text, false), expected) << text;
            (*indexed)->ActivateFilters(text, false, false);
            std::vector<int32_t> backward;
            (*indexed)->InternalLast();
            while ((*indexed)->GetRecordBuffer(grmPrior) == grrOK) {
                TQVNVariant v;
                (*indexed)->GetFieldValue(v, kId, true);
                backward.push_back(v.AsInteger());
            }
            (*indexed)->DeactivateFilters();
            std::sort(backward.begin(), backward.end());
            EXPECT_EQ(backward, expected) << text << " backward";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexScanFilter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
