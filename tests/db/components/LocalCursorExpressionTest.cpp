// Filters and Locate of a local cursor over a memory table parsed by the
// SQL engine's expressions, which start-up installs.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>

#include "db/foundation/QVNExpressionServices.h"
#include "tests/db/components/ComponentsTestSupport.h"

using namespace comptest;

namespace {

// Drives a local cursor over small memory tables to show how filter texts, Locate values and
// default texts behave once the SQL engine is installed. Each table test activates a filter and
// compares the IDs the cursor then reads, in reading order, with an expected list. A rejected text
// has to give its native error code and leave the view unfiltered. Fixtures share one session and
// one cursor between SetUp, the test body and TearDown, and the cursor is released first because
// it was built on the session.
class LocalCursorExpressions : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        session = Connect("MEMORY");
        CreateStandardTable(*session, "T");
        cursor = std::make_unique<OpenCursor>(*session, "T");
        // Record 4 gets an empty name on purpose: the filter rows below expect both NAME IS NULL
        // and NAME = '' to select it.
        for (auto [id, name] : {std::pair{1, "Bob"}, std::pair{2, "AB"}, std::pair{3, "A_b"}, std::pair{4, ""}})
            ASSERT_EQ(cursor->Insert(id, name), 0);
    }
    void TearDown() override {
        cursor.reset();
        session.reset();
        ComponentsTest::TearDown();
    }

    std::unique_ptr<TQVNLocalSession> session;
    std::unique_ptr<OpenCursor> cursor;
};

TEST_F(LocalCursorExpressions, StartUpInstallsTheSQLEngine) { EXPECT_NE(QVNExpressionServices(), nullptr); }

TEST_F(LocalCursorExpressions, FilterTextsRestrictTheView) {
    OpenCursor& c = *cursor;
    // The LIKE rows differ by the escape. An unescaped underscore stands for any one character, so
    // 'A_%' takes AB and A_b, while 'A!_%' with ESCAPE '!' needs a real underscore and takes A_b
    // alone. BETWEEN includes its bounds: ID * 2 gives 2, 4, 6, 8, and 4 and 6 lie within 3 to 6.
    const std::pair<const char*, std::vector<int32_t>> rows[] = {
        {"ID = 2", {2}},
        {"ID > 1 AND ID < 4", {2, 3}},
        {"NAME LIKE 'A_%'", {2, 3}},
        {"NAME LIKE 'A!_%' ESCAPE '!'", {3}},
        {"NAME IS NULL", {4}},
        {"NAME = ''", {4}},
        {"ID IN (1, 4) OR NAME = 'AB'", {1, 2, 4}},
        {"ID * 2 BETWEEN 3 AND 6", {2, 3}},
    };
    // No filter is removed between rows, so the expected lists also show that a new text replaces
    // the active one instead of being combined with it.
    for (const auto& [text, ids] : rows) {
        c->ActivateFilters(text, false, false);
        EXPECT_EQ(c.Ids(), ids) << text;
    }
    // The second argument switches to comparing without regard to case, which lets 'bob' find Bob.
    c->ActivateFilters("name = 'bob'", true, false);
    EXPECT_EQ(c.Ids(), std::vector<int32_t>{1});
    c->DeactivateFilters();
    EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(LocalCursorExpressions, AFilterWithTokensLeftOverFailsAndLeavesNoFilter) {
    OpenCursor& c = *cursor;
    // ID = 1 is a complete condition by itself, so the error comes from the tokens after it.
    // Accepting the leading part would silently filter by half of what the caller wrote.
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("ID = 1 ID = 2", false, false); }), 30066);
    EXPECT_EQ(c->FFilterExpression, nullptr);
    EXPECT_EQ(c->GetRecordCount(), 4);
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("ID =", false, false); }), 30066);
    EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(LocalCursorExpressions, LocateFindsTheRecord) {
    OpenCursor& c = *cursor;
    EXPECT_TRUE(c->Locate("NAME", platform::Variant::FromString("A_b"), false, false));
    EXPECT_EQ(c.Int(0), 3);
    // Several columns are separated by semicolons and need an array with their values in the same
    // order. The third argument ignores case, so "ab" finds AB.
    EXPECT_TRUE(c->Locate("id;name", platform::Variant::ArrayOf({platform::Variant::FromInteger(2),
                                                                  platform::Variant::FromString("ab")}),
                          true, false));
    EXPECT_EQ(c.Int(0), 2);
    EXPECT_FALSE(c->Locate("NAME", platform::Variant::FromString("zz"), false, false));
    // Two columns with a single plain value cannot be paired up; this raises an error, unlike a
    // search without a match, which just returns false.
    EXPECT_EQ(NativeErrorOf([&] { c->Locate("ID;NAME", platform::Variant::FromInteger(1), false, false); }), 30112);
}

}  // namespace

namespace {

// A field definition whose default text names the clock holds an
// expression once start-up installed the SQL engine; plain texts do not.
TEST_F(LocalCursorExpressions, ADefaultTextNamingTheClockIsAnExpression) {
    // A constant call such as UPPER('abc') counts as an expression too, whereas NOW followed by
    // parentheses is kept as plain text.
    const std::pair<const char*, bool> rows[] = {
        {"NOW", true}, {"CURRENT_DATE", true}, {"CURRENT_TIMESTAMP", true}, {"UPPER('abc')", true},
        {"abc", false}, {"123", false},        {"NOW()", false},
    };
    for (const auto& [text, isExpression] : rows) {
        // A new definition for each text keeps an expression built for one row from satisfying the
        // next.
        TQVNFieldDef field;
        field.SetFieldDefDataType(aftTimeStamp, 0);
        field.DefaultValue().SetAsAnsiString(text);
        field.UpdateDefaultValueExpr();
        EXPECT_EQ(field.DefaultValueExpr() != nullptr, isExpression) << text;
    }
    TQVNFieldDef field;
    field.SetFieldDefDataType(aftTimeStamp, 0);
    field.DefaultValue().SetAsAnsiString("NOW");
    field.UpdateDefaultValueExpr();
    ASSERT_NE(field.DefaultValueExpr(), nullptr);
    TQVNVariant* now = field.DefaultValueExpr()->GetValue(false);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->IsDateTimeDataType());
    EXPECT_GT(now->AsTDateTime(), 45000.0);  // a date after 2023
}

// A memory table with its open cursor; a subclass makes the table and its rows.
class MemoryTableFilters : public ComponentsTest {
protected:
    // Subclasses call this after ComponentsTest::SetUp. The table must exist before the cursor is
    // constructed, since OpenCursor opens it by name.
    template <class MakeFields>
    void MakeTable(const char* name, MakeFields fields) {
        session = Connect("MEMORY");
        CreateTable(*session, name, fields);
        cursor = std::make_unique<OpenCursor>(*session, name);
    }
    // Posts the record the caller filled after InternalInitRecord.
    void Post() {
        OpenCursor& c = *cursor;
        c->InternalInsert();
        c->InternalPost(true);
        // A fatal assertion leaves only this function, so a SetUp that calls Post carries on with
        // its next row after a failure.
        ASSERT_EQ(c->FErrorCode, 0);
    }
    void TearDown() override {
        cursor.reset();
        session.reset();
        ComponentsTest::TearDown();
    }

    std::unique_ptr<TQVNLocalSession> session;
    std::unique_ptr<OpenCursor> cursor;
};

class CityFilters : public MemoryTableFilters {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        MakeTable("P", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
            AddField(f, "ID", aftInteger);
            AddField(f, "NAME", aftString, 20);
            AddField(f, "CITY", aftString, 20);
        });
        const std::tuple<int32_t, const char*, const char*> rows[] = {
            {1, "Anna", "Oslo"}, {2, "Abe", ""}, {3, "Bert", "Rome"}, {4, "alma", "Lima"}, {5, "Al", "Oslo"}};
        for (const auto& [id, name, city] : rows) {
            OpenCursor& c = *cursor;
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            c.SetInt(0, id);
            c.SetText(1, name);
            // An empty city is never set and stays NULL, which is what the COALESCE row needs to
            // find record 2.
            if (*city != 0) c.SetText(2, city);
            Post();
        }
    }
};

TEST_F(CityFilters, FiltersWithFunctionsAndConcatenationSelectTheirRecords) {
    OpenCursor& c = *cursor;
    // Some rows depend on details. AND binds tighter than OR, so Bert enters through Rome although
    // his name has four letters. SUBSTRING counts from 1, making 'sl' out of Oslo. ABS(ID - 3) = 1
    // holds for 2 and 4, and ROUND(ID / 2) = 2 then drops 2.
    const std::pair<const char*, std::vector<int32_t>> rows[] = {
        {"NAME LIKE 'A%' AND CITY <> ''", {1, 5}},
        {"UPPER(NAME) LIKE 'A%'", {1, 2, 4, 5}},
        // LENGTH counts the text, not the field's slot.
        {"LENGTH(NAME) = 2 AND LENGTH(TRIM(NAME)) = 2 OR CITY = 'Rome'", {3, 5}},
        {"NAME || '@' || CITY = 'Anna@Oslo'", {1}},
        {"SUBSTRING(CITY FROM 2 FOR 2) = 'sl'", {1, 5}},
        {"POSITION('e' IN NAME) > 0", {2, 3}},
        {"COALESCE(CITY, 'none') = 'none'", {2}},
        {"CASE WHEN ID > 3 THEN 1 ELSE 0 END = 1", {4, 5}},
        {"ABS(ID - 3) = 1 AND ROUND(ID / 2) = 2", {4}},
    };
    for (const auto& [text, ids] : rows) {
        c->ActivateFilters(text, false, false);
        EXPECT_EQ(c.Ids(), ids) << text;
    }
    // The last row of the loop is still filtering down to record 4 here. Since the count is 5
    // after these three failures, a failed activation also drops the filter that was active before
    // it.
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("NAME = 1 b", false, false); }), 30066);
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("UPPER(NAME", false, false); }), 30059);
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("UPPER() = 'A'", false, false); }), 30092);
    EXPECT_EQ(c->FFilterExpression, nullptr);
    EXPECT_EQ(c->GetRecordCount(), 5);
}

// A table with a BLOB column, CP932 text and NULLs, filtered by conditions
// that mix patterns, CASE over IN and square roots.
class MixedFilters : public MemoryTableFilters {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        MakeTable("M", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
            AddField(f, "ID", aftInteger);
            AddField(f, "NAME", aftString, 20);
            AddField(f, "X", aftInteger);
            AddField(f, "Y", aftDouble);
            AddField(f, "DOC", aftBlob);
        });
        // NAME "ア" in CP932 is 0x83 0x41: its trail byte is the letter A.
        const struct {
            int32_t id;
            const char* name;
            int32_t x;  // 0: NULL
            double y;
            // nullptr opens no BLOB stream at all; an empty text opens one and closes it without
            // writing a byte.
            const char* doc;
        } rows[] = {{1, "Ab", 1, 4.0, "blob one"}, {2, "A", 2, 0.25, nullptr}, {3, "\x83\x41x", 3, 9.0, "x"},
                    {4, nullptr, 0, 2.0, nullptr},  {5, "Abc", 5, 1.0, ""}};
        for (const auto& r : rows) {
            OpenCursor& c = *cursor;
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            c.SetInt(0, r.id);
            if (r.name) c.SetText(1, r.name);
            if (r.x) c.SetInt(2, r.x);
            TQVNVariant y;
            y.SetAsDouble(r.y);
            // Without a buffer argument the value goes to the current record, the one that Post
            // stores.
            c->SetFieldValue(y, 3, true, nullptr);
            if (r.doc) {
                // The stream is not deleted here. InternalCloseBLOB ends the access to field 4,
                // and that happens before the record is posted.
                TQVNStream* stream = c->InternalCreateBlobStream(true, false, 4, bomWrite, false);
                ASSERT_NE(stream, nullptr);
                if (*r.doc) stream->WriteBuffer(r.doc, static_cast<int32_t>(std::strlen(r.doc)));
                c->InternalCloseBLOB(4);
            }
            Post();
        }
    }
};

TEST_F(MixedFilters, PatternsCaseOverInAndRootsSelectTheirRecords) {
    OpenCursor& c = *cursor;
    // The roots of Y are 2, 0.5, 3, about 1.41 and 1 for records 1 to 5, so the strict comparison
    // leaves out record 5.
    const std::pair<const char*, std::vector<int32_t>> rows[] = {
        // At least one character after the A; NULL and the CP932 name never match.
        {"NAME LIKE 'A_%'", {1, 5}},
        // X NULL: IN is unknown, CASE takes ELSE.
        {"CASE WHEN X IN (1, 2) THEN 1 ELSE 0 END = 0", {3, 4, 5}},
        {"SQRT(Y) > 1", {1, 3, 4}},
    };
    for (const auto& [text, ids] : rows) {
        c->ActivateFilters(text, false, false);
        EXPECT_EQ(c.Ids(), ids) << text;
    }
}

TEST_F(MixedFilters, TheRootOfANegativeValueIsAnErrorNotASilentNaN) {
    OpenCursor& c = *cursor;
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    // Record 6 is the only one with a negative Y; the rows from SetUp pass the same filter text
    // without an error.
    c.SetInt(0, 6);
    TQVNVariant y;
    y.SetAsDouble(-4.0);
    c->SetFieldValue(y, 3, true, nullptr);
    Post();
    bool raised = false;
    try {
        // Activating and reading both stand inside the try, so the test accepts the error from
        // either step, and any type derived from std::exception will do.
        c->ActivateFilters("SQRT(Y) > 1", false, false);
        c.Ids();
    } catch (const std::exception&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
}

}  // namespace
