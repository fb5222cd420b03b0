// Aggregates over groups of fixture records: the per-group protocol, NULLs,
// DISTINCT, 64-bit sums, types and binding only to a grouping operator.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ExprNodeFixture.h"
#include "db/sql/QVNExprNodeAggregate.h"

using namespace exprtest;

namespace {

// A group cell: NULL, a number or a text.
struct Cell {
    // An unset Number and Text together stand for NULL. Group looks at Text first and then at
    // Number, so a cell should fill at most one of them.
    std::optional<double> Number;
    std::optional<std::string> Text;
};
Cell N() { return {}; }
Cell V(double v) { return {v, std::nullopt}; }
Cell T(const std::string& s) { return {std::nullopt, s}; }

// Turns a result into text that shows its kind as well as its value, so one string comparison
// checks both. NULL is tested first, before any typed getter runs, and texts are quoted to keep
// them apart from numbers.
std::string Show(const TQVNVariant* v) {
    if (v->IsNull()) return "NULL";
    if (v->IsStringDataType()) return "'" + v->AsAnsiString() + "'";
    const TQVNBaseFieldType t = v->DataType();
    if (t == bftSignedInt64) return std::to_string(v->AsInt64()) + "L";
    // The range test depends on the order of the enumerators from bftSignedInt8 to
    // bftUnsignedInt32; a type placed between them would be printed as an integer.
    if (t >= bftSignedInt8 && t <= bftUnsignedInt32) return std::to_string(v->AsInt64());
    std::ostringstream out;
    // A whole double prints without a decimal point, so the average of 2 and 4 shows as 3, just
    // like a 32-bit integer. Result types are therefore checked separately in TypesAndSizes.
    out << v->AsDouble();
    return out.str();
}

class AggregateTest : public ::testing::Test {
protected:
    // One record per cell, the cell written into field fieldNo.
    std::vector<uint8_t*> Group(int32_t fieldNo, const std::vector<Cell>& cells) {
        // The result keeps the order of the cells, which matters to cases such as 'b' before 'B'.
        // A NULL cell still yields a record, but its field is never written.
        std::vector<uint8_t*> records;
        for (const Cell& c : cells) {
            uint8_t* record = cursor.NewRecord();
            if (c.Text) {
                cursor.SetText(record, fieldNo, *c.Text);
            } else if (c.Number) {
                // Numbers travel as doubles whatever the field's type. That is exact for the
                // values used here, but not for the largest 64-bit integer, so
                // SixtyFourBitSumWrapsInItsWidth fills its records with SetInt instead.
                TQVNVariant value;
                value.SetAsDouble(*c.Number);
                cursor.Set(record, fieldNo, value);
            }
            records.push_back(record);
        }
        return records;
    }

    // COUNT(*) has no argument, so field and distinct are ignored for it. For the other operators
    // the new field node is handed to the aggregate as a raw pointer and is not deleted here.
    std::unique_ptr<TQVNExprNodeAggregated> Agg(TQVNDataOperator op, const std::string& field, bool distinct = false) {
        if (op == doCOUNTALL) return std::make_unique<TQVNExprNodeAggregated>(op);
        return std::make_unique<TQVNExprNodeAggregated>(op, distinct, new TQVNExprNodeField(&cursor, field, ""));
    }

    // Runs one group as the grouping operator does.
    static TQVNVariant* Run(TQVNExprNode& node, const std::vector<uint8_t*>& records) {
        // Init must come first, because it drops what an earlier group left in the node. Each
        // record then has to be assigned before Accumulate, which reads the argument from the
        // assigned record. With no records, the value is read straight after Init, which gives 0
        // for COUNT(*).
        node.Init();
        for (uint8_t* record : records) {
            node.AssignCursorBuffer(record, false);
            node.Accumulate();
        }
        return node.GetDataValue();
    }

    // Field nodes keep a pointer to this cursor. As a fixture member it outlives the nodes, which
    // are local to each test.
    FixtureCursor cursor;
};

// Expected is written in the format of Show, so it fixes the kind of the result along with its
// value.
struct AggregateCase {
    const char* Name;
    TQVNDataOperator Op;
    bool Distinct;
    int32_t FieldNo;
    std::vector<Cell> Cells;
    std::string Expected;
};

TEST_F(AggregateTest, ValuesOverGroups) {
    // The names must stand in the order of the field number constants. FieldNo picks both the name
    // the node reads and the field Group fills, so a swapped pair would aggregate a column that
    // was never written.
    const char* names[kFieldCount] = {"I", "L", "D", "S", "W", "DT", "B", "C", "WC", "BL", "SM", "CU"};
    // Several inputs are chosen so that a wrong method gives a different answer. The 32-bit sum is
    // 2 * 2147483647 + 1 = 4294967295, which would be -1 in 32 bits. AVG DISTINCT of 1, 1, 4 is 5
    // / 2 = 2.5, where the plain average is 2. For MIN and MAX, 'b' and 'B' are equal, so the
    // first one seen stays.
    const std::vector<AggregateCase> cases = {
        {"count all counts every record", doCOUNTALL, false, fI, {V(1), N(), V(3)}, "3"},
        {"count skips NULL", doCOUNT, false, fI, {V(1), N(), V(3)}, "2"},
        {"count of all-NULL group", doCOUNT, false, fI, {N(), N()}, "0"},
        {"count all of empty group", doCOUNTALL, false, fI, {}, "0"},
        {"sum of all-NULL group", doSUM, false, fI, {N(), N()}, "NULL"},
        {"avg of all-NULL group", doAVG, false, fI, {N(), N()}, "NULL"},
        {"min of all-NULL group", doMIN, false, fI, {N(), N()}, "NULL"},
        {"max of all-NULL group", doMAX, false, fI, {N(), N()}, "NULL"},
        {"sum skips NULL", doSUM, false, fI, {N(), V(2), N(), V(5)}, "7L"},
        {"avg of 1 and 2 is a double", doAVG, false, fI, {V(1), V(2)}, "1.5"},
        {"avg ignores NULL in the count", doAVG, false, fI, {V(1), N(), V(2)}, "1.5"},
        {"sum of 32-bit integers passes 2^31", doSUM, false, fI, {V(2147483647), V(1), V(2147483647)},
         "4294967295L"},
        {"sum of small integers passes 2^15", doSUM, false, fSM, {V(32767), V(32767)}, "65534L"},
        {"sum of doubles", doSUM, false, fD, {V(0.5), V(0.25)}, "0.75"},
        {"min after a leading NULL", doMIN, false, fI, {N(), V(5), V(3), V(4)}, "3"},
        {"max after a NULL in the middle", doMAX, false, fI, {V(3), N(), V(7), V(2)}, "7"},
        {"min of 'b' then 'B' keeps 'b'", doMIN, false, fS, {T("b"), T("B")}, "'b'"},
        {"max of 'B' then 'b' keeps 'B'", doMAX, false, fS, {T("B"), T("b")}, "'B'"},
        {"min ignores case", doMIN, false, fS, {T("B"), T("a"), T("C")}, "'a'"},
        {"max ignores case", doMAX, false, fS, {T("b"), T("C"), T("a")}, "'C'"},
        {"count distinct", doCOUNT, true, fI, {V(1), V(1), V(2), N(), V(2), N()}, "2"},
        {"sum distinct", doSUM, true, fI, {V(1), V(1), V(2), N()}, "3L"},
        {"avg distinct", doAVG, true, fI, {V(1), V(1), V(4)}, "2.5"},
        {"count distinct ignores case", doCOUNT, true, fS, {T("a"), T("A"), T("b"), N()}, "2"},
        {"sum distinct of doubles", doSUM, true, fD, {V(1.5), V(1.5), V(2)}, "3.5"},
        {"count without distinct counts repeats", doCOUNT, false, fI, {V(1), V(1)}, "2"},
        {"min distinct is plain min", doMIN, true, fI, {V(2), V(1), V(1)}, "1"},
    };
    for (const AggregateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto node = Agg(c.Op, names[c.FieldNo], c.Distinct);
        EXPECT_EQ(Show(Run(*node, Group(c.FieldNo, c.Cells))), c.Expected);
    }
}

// There is no wider type to move to, so the largest value plus 1 becomes the smallest one, without
// an error.
TEST_F(AggregateTest, SixtyFourBitSumWrapsInItsWidth) {
    auto node = Agg(doSUM, "L");
    std::vector<uint8_t*> records = {cursor.NewRecord(), cursor.NewRecord()};
    cursor.SetInt(records[0], fL, std::numeric_limits<int64_t>::max());
    cursor.SetInt(records[1], fL, 1);
    EXPECT_EQ(Run(*node, records)->AsInt64(), std::numeric_limits<int64_t>::min());
}

// Every node goes through three groups, and only the Init inside Run separates them. The groups
// themselves are built once and shared, since a run only reads its records.
TEST_F(AggregateTest, NodeIsReusedAcrossGroups) {
    auto count = Agg(doCOUNT, "I", true);
    auto avg = Agg(doAVG, "I");
    auto max = Agg(doMAX, "I");
    // COUNT DISTINCT sees 1, 2 and 9, hence 3; the average is 14 / 4 = 3.5.
    const auto first = Group(fI, {V(1), V(2), V(2), V(9)});
    // The 2 also occurs in the first group, so a distinct set that was not cleared would drop it
    // and count 1 instead of 2. Likewise the old maximum 9 would win over 4.
    const auto second = Group(fI, {V(2), V(4)});
    // One record holding NULL, not a group without records: COUNT answers 0, while AVG and MAX
    // must return to NULL after having had values.
    const auto empty = Group(fI, {N()});
    EXPECT_EQ(Show(Run(*count, first)), "3");
    EXPECT_EQ(Show(Run(*avg, first)), "3.5");
    EXPECT_EQ(Show(Run(*max, first)), "9");
    // The second group sees nothing of the first: not its count, its sum,
    // its maximum, nor its distinct values.
    EXPECT_EQ(Show(Run(*count, second)), "2");
    EXPECT_EQ(Show(Run(*avg, second)), "3");
    EXPECT_EQ(Show(Run(*max, second)), "4");
    EXPECT_EQ(Show(Run(*count, empty)), "0");
    EXPECT_EQ(Show(Run(*avg, empty)), "NULL");
    EXPECT_EQ(Show(Run(*max, empty)), "NULL");
}

TEST_F(AggregateTest, AggregateInsideAnExpressionGetsTheProtocolFromItsParent) {
    // SUM(I) * 2: the arithmetic node passes Init and Accumulate down.
    TQVNExprNodeArithmetic product(doMUL, new TQVNExprNodeAggregated(doSUM, false, new TQVNExprNodeField(&cursor, "I", "")),
                                   Int(2), false, false);
    // The product counts as an aggregate because one of its operands is one; the constant 2 does
    // not change that.
    EXPECT_TRUE(product.IsAggregated());
    // (3 + 4) * 2 = 14. In the next run 1 * 2 = 2 shows that Init reached the inner SUM, for a sum
    // carried over would give (7 + 1) * 2 = 16.
    EXPECT_EQ(Run(product, Group(fI, {V(3), V(4)}))->AsInt64(), 14);
    EXPECT_EQ(Run(product, Group(fI, {V(1)}))->AsInt64(), 2);
}

TEST_F(AggregateTest, CountAllTakesTheKnownRecordCount) {
    auto countAll = Agg(doCOUNTALL, "");
    EXPECT_TRUE(countAll->IsAggregatedCountAll());
    // COUNT(I) has to look at each value to skip NULLs, so a bare record count cannot answer it.
    EXPECT_FALSE(Agg(doCOUNT, "I")->IsAggregatedCountAll());
    // The count is set after Init and no record is accumulated, yet GetDataValue returns it as it
    // stands.
    countAll->Init();
    countAll->SetCountAll(42);
    EXPECT_EQ(countAll->GetDataValue()->AsInteger(), 42);
    EXPECT_EQ(countAll->GetDataValue()->DataType(), bftSignedInt32);
}

// Wrong arguments and operators are reported by Accumulate. Building the node, Init and
// AssignCursorBuffer run outside CodeOf, so an exception from one of them would fail the test
// instead of matching a code.
TEST_F(AggregateTest, Errors) {
    struct ErrorCase {
        const char* Name;
        TQVNDataOperator Op;
        int32_t Code;
    };
    const std::vector<ErrorCase> cases = {
        {"SUM of text", doSUM, 30132},
        {"AVG of text", doAVG, 30133},
        {"an operator no aggregate evaluates", doADD, 30134},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto node = Agg(c.Op, "S");
        const auto records = Group(fS, {T("a")});
        node->Init();
        node->AssignCursorBuffer(records[0], false);
        EXPECT_EQ(CodeOf([&] { node->Accumulate(); }), c.Code);
    }
    // The message must name the SQL function, not just carry the code, so this part reads the
    // exception's text.
    auto sum = Agg(doSUM, "S");
    sum->Init();
    try {
        sum->AssignCursorBuffer(Group(fS, {T("a")})[0], false);
        sum->Accumulate();
        // FAIL returns from the test function and throws nothing, so the handler below does not
        // catch it.
        FAIL() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_NE(std::string(e.what()).find("Not numeric argument in numeric operator 'SUM'"), std::string::npos)
            << e.what();
    }
}

TEST_F(AggregateTest, TypesAndSizes) {
    struct TypeCase {
        TQVNDataOperator Op;
        const char* Field;
        TQVNAdvancedFieldType Type;
        // True for MIN and MAX, whose result is one of the argument's own values and so needs its
        // full size.
        bool SizeOfArgument;
    };
    // SUM widens integers to Largeint but leaves Double and Currency as they are, AVG gives Double
    // even for Currency, and MIN and MAX keep the argument's type.
    const std::vector<TypeCase> cases = {
        {doSUM, "I", aftLargeint, false},   {doSUM, "SM", aftLargeint, false}, {doSUM, "L", aftLargeint, false},
        {doSUM, "D", aftDouble, false},     {doSUM, "CU", aftCurrency, false}, {doAVG, "I", aftDouble, false},
        {doAVG, "CU", aftDouble, false},    {doMIN, "S", aftString, true},     {doMAX, "W", aftWideString, true},
        {doMAX, "DT", aftDate, true},       {doCOUNT, "S", aftInteger, false}, {doCOUNTALL, "", aftInteger, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(DataOperatorToText(c.Op)) + " " + c.Field);
        // No record is assigned or accumulated: type and size must be known from the argument
        // alone.
        auto node = Agg(c.Op, c.Field);
        EXPECT_EQ(node->GetDataType(), c.Type);
        // MIN and MAX take the argument's size; the others are not strings.
        const int32_t size = c.SizeOfArgument ? TQVNExprNodeField(&cursor, c.Field, "").GetDataSize() : 0;
        // Without this check, an argument size of 0 would let the comparison below pass and prove
        // nothing.
        if (c.SizeOfArgument) {
            EXPECT_GT(size, 0);
        }
        EXPECT_EQ(node->GetDataSize(), size);
        EXPECT_EQ(node->GetPrecision(), 0);
        EXPECT_TRUE(node->IsAggregated());
        EXPECT_TRUE(node->CanBeUsedInGroupBy(nullptr, TQVNIntegerArray()));
    }
    // With no argument there is no type to take over, so the node answers unknown and 0.
    TQVNExprNodeAggregated bare(doMAX);
    EXPECT_EQ(bare.GetDataType(), aftUnknown);
    EXPECT_EQ(bare.GetDataSize(), 0);
}

// A table operator: not a grouping one.
class PlainAO : public TQVNAO {
public:
    // Claims to have every field it is asked for, so a refused binding can only come from the kind
    // of operator, not from a missing column. The counter shows whether the question was put at
    // all.
    int32_t FieldExists(const std::string&, const std::string&, bool, TQVNIntegerArray*, bool, bool) override {
        ++Asked;
        return 1;
    }
    void GetFieldValue(TQVNVariant&, int32_t, bool, bool) override {}
    TQVNAdvancedFieldType GetFieldType(int32_t) override { return aftInteger; }
    int32_t GetFieldSize(int32_t) override { return 0; }
    int32_t GetFieldPrecision(int32_t) override { return 0; }
    std::string GetFieldNameByColumnNo(int32_t) override { return "X"; }
    int32_t Asked = 0;
};

TEST_F(AggregateTest, BindsOnlyToAGroupingOperator) {
    PlainAO table;
    // The field has no cursor and is known only by its name, which leaves it to be bound to an
    // operator later.
    auto onTable = std::make_unique<TQVNExprNodeAggregated>(doSUM, false, new TQVNExprNodeField(nullptr, "X", ""));
    EXPECT_FALSE(onTable->CanBeAssigned(&table, nullptr, nullptr, false));
    // The aggregate refuses before passing the request to its argument, so the table is never
    // asked for X.
    EXPECT_EQ(table.Asked, 0);
    // COUNT(*) has no argument to bind, yet it still needs a grouping operator.
    EXPECT_FALSE(TQVNExprNodeAggregated(doCOUNTALL).CanBeAssigned(&table, nullptr, nullptr, false));

    // The same onTable node is tried again here: the refusal above must leave it able to bind to
    // an operator that groups.
    FakeAO group;
    group.AddColumn("T", "X", aftInteger, 0, 1);
    // In a HAVING clause the argument still sees every input column.
    EXPECT_TRUE(onTable->CanBeAssigned(&group, nullptr, nullptr, true));
    EXPECT_FALSE(group.LastUnhideChildrenOnly);
    // The operator groups, but it has only column X, so binding fails in the argument.
    auto unknown = std::make_unique<TQVNExprNodeAggregated>(doSUM, false, new TQVNExprNodeField(nullptr, "Y", ""));
    EXPECT_FALSE(unknown->CanBeAssigned(&group, nullptr, nullptr, false));
    EXPECT_TRUE(TQVNExprNodeAggregated(doCOUNTALL).CanBeAssigned(&group, nullptr, nullptr, false));
}

}  // namespace
