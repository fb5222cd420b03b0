// The operator base without a statement around it: column naming, column
// resolution on a table operator, the TOP setting against sort orders and
// DISTINCT, and field access errors.
#include <gtest/gtest.h>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// The link gets no source operator (AO is not set), which is enough for naming and settings;
// reading a value through it raises 10309.
TQVNFieldLink NamedLink(const std::string& name, bool hidden = false) {
    TQVNFieldLink link;
    link.FieldName = name;
    link.IsHidden = hidden;
    link.FieldType = aftInteger;
    return link;
}

// Names are compared without regard to case but keep their own spelling, and each is checked
// against the names before it. "id" becomes "id_1"; "Id" finds "Id_1" taken and adds the next
// number to that, giving "Id_12"; the last "ID_1" now clashes with "id_1" and becomes "ID_1_1".
TEST(AlgebraNames, RepeatedNamesGetGrowingSuffixes) {
    TQVNAO ao;
    for (const char* name : {"ID", "id", "Id", "NAME", "ID_1"}) ao.FFieldLinks.push_back(NamedLink(name));
    // The count is kept apart from the vector, so a test that pushes links by hand must set it
    // too.
    ao.FFieldCount = static_cast<int32_t>(ao.FFieldLinks.size());
    ao.MakeFieldNamesUnique();
    std::vector<std::string> names;
    for (const TQVNFieldLink& link : ao.FFieldLinks) names.push_back(link.FieldName);
    // The third ID tries ID_1 (taken) and then ID_12, not ID_2.
    EXPECT_EQ(names, (std::vector<std::string>{"ID", "id_1", "Id_12", "NAME", "ID_1_1"}));
}

TEST(AlgebraNames, AnUnnamedColumnIsNamedExprAndAGuid) {
    TQVNAO ao;
    ao.FFieldLinks.push_back(NamedLink(""));
    ao.FFieldLinks.push_back(NamedLink(""));
    ao.FFieldCount = 2;
    ao.MakeFieldNamesUnique();
    // The GUID differs per column, so only the prefix (rfind at position 0) and the inequality can
    // be checked.
    EXPECT_EQ(ao.FFieldLinks[0].FieldName.rfind("Expr{", 0), 0u);
    EXPECT_NE(ao.FFieldLinks[0].FieldName, ao.FFieldLinks[1].FieldName);
}

TEST(AlgebraSettings, TopIsIgnoredUnderASortOrderOrDistinct) {
    TQVNAO plain;
    // A first row of -1 means none was given, and the operator then starts at row 1.
    plain.SetTopRowCount(-1, 5);
    EXPECT_EQ(plain.FTopRowCount, 5);
    EXPECT_EQ(plain.FFirstRowNo, 1);

    TQVNAO sorted;
    sorted.FFieldLinks.push_back(NamedLink("A"));
    sorted.FFieldCount = 1;
    // The arguments are the sort fields, those sorted descending and those compared without case.
    // B is in the second list, hence DESC, and a is in the third, hence NO_CASE; names come out
    // trimmed and in upper case.
    sorted.SetIndex("a; b", "B", "a");
    EXPECT_EQ(sorted.FResultIndexFieldsList, (TQVNStringList{"A", "B"}));
    EXPECT_EQ(sorted.FResultIndexAscDescFieldsList, (TQVNStringList{"ASC", "DESC"}));
    EXPECT_EQ(sorted.FResultIndexCaseInsFieldsList, (TQVNStringList{"NO_CASE", "CASE"}));
    sorted.SetTopRowCount(2, 5);
    EXPECT_EQ(sorted.FTopRowCount, -1);

    TQVNAO distinct;
    distinct.FFieldLinks.push_back(NamedLink("A"));
    distinct.FFieldCount = 1;
    distinct.ApplyDistinct("a");
    EXPECT_TRUE(distinct.FDistinctApplied);
    // The map holds zero-based link positions: "a" matches link "A" at 0.
    EXPECT_EQ(distinct.FDistinctFieldsMap, std::vector<int32_t>{0});
    distinct.SetTopRowCount(2, 5);
    EXPECT_EQ(distinct.FTopRowCount, -1);
}

// Each method has its own error code for a bad number. The bounds check comes first, so 2 with two
// fields fails as a number, while 0 passes it and fails on the link.
TEST(AlgebraAccess, FieldNumbersAndHiddenColumnsAreChecked) {
    TQVNAO ao;
    ao.FTableName = "T";
    ao.FFieldLinks.push_back(NamedLink("A", true));
    ao.FFieldLinks.push_back(NamedLink("B"));
    ao.FFieldCount = 2;
    TQVNVariant value;
    struct Case {
        // The call is deferred so that it raises inside the loop's try block; the lambdas work on
        // ao and value by reference.
        std::function<void()> Call;
        int32_t Code;
        const char* Message;
    };
    const Case cases[] = {
        {[&] { ao.GetFieldValue(value, 2, false, false); }, 10307, "Invalid field number - FieldNo = 2, FieldCount = 2"},
        {[&] { ao.GetFieldValue(value, 0, false, false); }, 10309, "Invalid field link: table name = T, FieldNo = 0"},
        {[&] { ao.GetFieldType(-1); }, 10376, "Invalid field number - FieldNo = -1, FieldCount = 2"},
        {[&] { ao.GetFieldSize(5); }, 10377, "Invalid field number - FieldNo = 5, FieldCount = 2"},
        {[&] { ao.GetFieldPrecision(2); }, 10378, "Invalid field number - FieldNo = 2, FieldCount = 2"},
        {[&] { ao.GetFieldName(3, false); }, 10306, "Invalid field number - FieldNo = 3, FieldCount = 2"},
        {[&] { ao.GetFieldNameByVisibleNumber(0); }, 20243, "Invalid field number in ORDER BY clause: 1"},
    };
    for (const Case& c : cases) {
        try {
            c.Call();
            ADD_FAILURE() << c.Message;
        } catch (const EQVNException& e) {
            EXPECT_EQ(e.NativeError, c.Code) << c.Message;
            EXPECT_EQ(sqltest::FailureOf(e).Message, c.Message);
        }
    }
    // A hidden link with a source is refused unless hidden access is asked for.
    TQVNAO input;
    input.FFieldLinks.push_back(NamedLink("X"));
    input.FFieldCount = 1;
    // With a source set, the same call that gave 10309 above gets as far as the hidden check and
    // gives 10310.
    ao.FFieldLinks[0].AO = &input;
    try {
        ao.GetFieldValue(value, 0, false, false);
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 10310);
        EXPECT_EQ(sqltest::FailureOf(e).Message,
                  "Cannot access hidden field: table name = T, field name = A, display name = , FieldNo = 0");
    }
}

// A column of a null-filled outer side reads as NULL without asking the input
// (whose link here has no source and would raise).
TEST(AlgebraAccess, ANullFilledSideReadsAsNull) {
    TQVNAO ao;
    // The operator owns its left input, and the link only points to it. That pointer must be the
    // left input's own for FLeftAONull to apply to the column.
    ao.FLeftAO = std::make_unique<TQVNAO>();
    ao.FLeftAO->FFieldLinks.push_back(NamedLink("X"));
    ao.FLeftAO->FFieldCount = 1;
    TQVNFieldLink link = NamedLink("X");
    link.AO = ao.FLeftAO.get();
    ao.FFieldLinks.push_back(std::move(link));
    ao.FFieldCount = 1;
    TQVNVariant value;
    value.SetAsInteger(7);
    EXPECT_THROW(ao.GetFieldValue(value, 0, false, false), EQVNException);
    ao.FLeftAONull = true;
    // Set again after the failed read, so that the NULL below can only come from the second call.
    value.SetAsInteger(7);
    ao.GetFieldValue(value, 0, false, false);
    EXPECT_TRUE(value.IsNull());
}

class AlgebraTable : public SelectFixture {
protected:
    void SetUp() override {
        StartUp(false);
        MakeTable("U", {{"ID", platform::ftInteger, 0}, {"NAME", platform::ftString, 10}}, {{"1", "a"}});
    }
    // The table is handed over unopened; the operator's constructor opens it and takes ownership,
    // so a missing table raises from here.
    std::unique_ptr<TQVNAOTable> Open(const std::string& name, const std::string& alias) {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetDatabaseName("DB");
        table->SetTableName(name);
        return std::make_unique<TQVNAOTable>(name, alias, nullptr, std::move(table));
    }
};

TEST_F(AlgebraTable, StarAndNamesResolveByTableOrAlias) {
    std::unique_ptr<TQVNAOTable> ao = Open("U", "X");
    EXPECT_EQ(ao->FFieldCount, 2);
    // A table operator's columns start hidden until a query names them.
    EXPECT_TRUE(ao->FFieldLinks[0].IsHidden);
    TQVNIntegerArray numbers;
    // "t" is neither the table name nor the alias, so nothing matches; "x" matches alias X
    // whatever its case.
    EXPECT_EQ(ao->FieldExists("*", "t", false, &numbers, false, false), 0);
    EXPECT_EQ(ao->FieldExists("*", "x", false, &numbers, false, false), 2);
    // The column exists, yet the result is 0 because no number array is passed.
    EXPECT_EQ(ao->FieldExists("name", "U", true, nullptr, false, false), 0);
    // Own links count only when numbers are asked for; Unhide shows them.
    numbers.SetSize(0);
    EXPECT_EQ(ao->FieldExists("name", "U", true, &numbers, false, false), 1);
    // Position 1 is NAME, counted from zero. Only that link is shown, and ID stays hidden.
    EXPECT_EQ(numbers.Item(0), 1);
    EXPECT_FALSE(ao->FFieldLinks[1].IsHidden);
    EXPECT_TRUE(ao->FFieldLinks[0].IsHidden);
}

TEST_F(AlgebraTable, AMissingTableNamesItAndItsCause) {
    try {
        Open("NOPE", "");
        ADD_FAILURE();
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 10303);
        // Only the start is compared, since the cause that follows comes from the failed opening
        // itself.
        EXPECT_EQ(sqltest::FailureOf(e).Message.rfind("Error on opening table \"NOPE\" (InMemory = 0) in SQL query: ", 0),
                  0u);
    }
}

}  // namespace
