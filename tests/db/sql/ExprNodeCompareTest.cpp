// Comparison and Boolean nodes: truth tables under both logics, the
// predicates, and the index and join questions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ExprNodeFixture.h"
#include "platform/os/Exception.h"

using namespace exprtest;

namespace {

// Turns a table cell into an operand: the text "NULL" gives a NULL constant, and other text must
// start with a number, because std::stoi throws on it otherwise. "2" becomes Int(2).
TQVNExprNodeConst* Value(const char* v) {
    if (std::string(v) == "NULL") return Null();
    return Int(std::stoi(v));
}

// Each result string has six letters, and letter i belongs to ops[i]. For NULL against 1 the
// three-valued column reads FFFFFF: a NULL operand gives False here, not Unknown. The two-valued
// column reads FTFTFT, the same as for 1 against 2, because NULL then sorts below every number in
// the table and equals another NULL.
TEST(ExprComparison, TruthTableOfEveryOperatorUnderBothLogics) {
    // The order must stay that of the letters in the result strings, since the loop uses one index
    // for both. Swapping two operators here would compare their results with the wrong letters.
    const TQVNDataOperator ops[] = {doEQ, doNE, doGT, doLT, doGE, doLE};
    struct Row {
        const char* left;
        const char* right;
        const char* threeValued;  // EQ NE GT LT GE LE
        const char* twoValued;
    } rows[] = {
        {"1", "2", "FTFTFT", "FTFTFT"},          {"2", "2", "TFFFTT", "TFFFTT"},
        {"3", "2", "FTTFTF", "FTTFTF"},          {"NULL", "1", "FFFFFF", "FTFTFT"},
        {"1", "NULL", "FFFFFF", "FTTFTF"},       {"NULL", "NULL", "FFFFFF", "TFFFTT"},
    };
    for (const Row& r : rows)
        for (bool threeValued : {true, false}) {
            const char* expected = threeValued ? r.threeValued : r.twoValued;
            for (int i = 0; i < 6; ++i) {
                // Value runs again for every operator, so a node gets operands of its own and no
                // result can carry over from the node before it.
                TQVNExprNodeComparison node(ops[i], Value(r.left), Value(r.right), threeValued, false, false);
                const TQVNVariant* v = node.GetDataValue();
                // The result has the Logical type even when both operands are NULL, so a parent
                // node can rely on the type without looking at the operands first.
                EXPECT_EQ(v->DataType(), bftLogical);
                EXPECT_EQ(Truth(v), std::string(1, expected[i]))
                    << r.left << " " << DataOperatorToText(ops[i]) << " " << r.right << " 3VL " << threeValued;
            }
        }
}

// With partialKey set, the left text has to begin with the right one: "abcdef" matches "abc",
// while "ab" against "abc" fails because the right side is the longer. Ignoring case folds letters
// but keeps accents, so the text starting with U+00E4 stays different from "ABC". Numbers of
// different types compare by value, as 2 and 2.0 do.
TEST(ExprComparison, CaseConversionAndPartialKeys) {
    struct Row {
        TQVNExprNode* left;
        TQVNDataOperator op;
        TQVNExprNode* right;
        bool caseInsensitive, partialKey;
        const char* expected;
    } rows[] = {
        {Str("abc"), doEQ, Str("ABC"), true, false, "T"},
        {Str("abc"), doEQ, Str("ABC"), false, false, "F"},
        {WStr(u"\u00E4bc"), doEQ, Str("ABC"), true, false, "F"},
        {Str("abcdef"), doEQ, Str("abc"), false, true, "T"},
        {Str("abcdef"), doEQ, Str("abc"), false, false, "F"},
        {Str("ab"), doEQ, Str("abc"), false, true, "F"},
        {Int(2), doEQ, Dbl(2.0), false, false, "T"},
        {Int(7), doLT, Int64(5000000000), false, false, "T"},
        {Str("b"), doGT, Str("A"), true, false, "T"},
    };
    // The rows hold bare node pointers, and each pair goes into one comparison node. A row can
    // therefore be run once; a second pass would need new operands.
    for (const Row& r : rows) {
        TQVNExprNodeComparison node(r.op, r.left, r.right, true, r.caseInsensitive, r.partialKey);
        EXPECT_EQ(Truth(node.GetDataValue()), r.expected)
            << node.Child(0)->Value.AsAnsiString() << " vs " << node.Child(1)->Value.AsAnsiString();
    }
    // The constructor accepts an operator that is no comparison. The error comes at evaluation,
    // which is why the call sits inside CodeOf and the construction does not.
    TQVNExprNodeComparison wrong(doAND, Int(1), Int(1), true, false, false);
    EXPECT_EQ(CodeOf([&] { wrong.GetDataValue(); }), 30117);
}

// The node leaves the decision to the subquery and translates its answer. An Unknown answer stays
// Unknown ("N"), unlike a plain comparison with a NULL operand, which gives False in the truth
// table above.
TEST(ExprComparison, QuantifiedComparisonsAskTheSubqueryAndKeepUnknown) {
    for (TQVNTruthValue answer : {tvTrue, tvFalse, tvUnknown}) {
        // The bare pointer is kept so that the test can read what the subquery was asked after the
        // node has been given it. It is used within this iteration, while the node still exists.
        auto* subquery = new FakeSubquery;
        subquery->Answer = answer;
        TQVNExprNodeComparison node(doGT, qALL, Int(5), subquery, true, false, false);
        const std::string expected = answer == tvTrue ? "T" : answer == tvFalse ? "F" : "N";
        EXPECT_EQ(Truth(node.GetDataValue()), expected);
        // The operator reaches the subquery as written, with the tested value on the left: 5 > ALL
        // (...) asks for doGT and 5, not for the mirrored doLT.
        EXPECT_EQ(subquery->AskedOperator, doGT);
        EXPECT_EQ(subquery->AskedQuantifier, qALL);
        EXPECT_EQ(subquery->AskedValue, 5);
    }
}

TEST(ExprComparison, WideConstantsMeetEightBitColumnsOnlyWhenNothingIsLost) {
    FixtureCursor cursor;
    cursor.SetText(cursor.FCurrentRecordBuffer, fS, "caf?");
    // The index ignores case because the comparisons below do. With a case-sensitive comparison,
    // CanUseIndex would refuse it for that reason alone and the test would say nothing about the
    // constant's type.
    TQVNIndexDef index;
    index.ObjectID = 1;
    index.SetColumnCount(1);
    index.GetIndexColumn(0).FieldName = "S";
    index.GetIndexColumn(0).CaseInsensitive = true;

    // CP932 holds the text: the constant becomes 8-bit, as the column.
    TQVNExprNodeComparison held(doEQ, new TQVNExprNodeField(&cursor, "S", ""), WStr(u"\u65E5\u672C"), true, true,
                                false);
    // AdjustConstantTypes changes the constant inside the node, so the checks that follow read
    // Child(1) again and do not keep a copy from before the call.
    held.AdjustConstantTypes();
    EXPECT_EQ(held.Child(1)->Value.DataType(), bftVarchar);
    // Two characters become four bytes in CP932: 93 FA for the first and 96 7B for the second.
    EXPECT_EQ(held.Child(1)->Value.AsAnsiString(), "\x93\xFA\x96\x7B");
    // The index question comes after the adjustment on purpose: the constant is now of the 8-bit
    // kind that the column's key holds.
    EXPECT_TRUE(held.CanUseIndex(0, scNone, index, 0));

    // It does not: converting would turn the accent into '?' and match "caf?".
    TQVNExprNodeComparison lossy(doEQ, new TQVNExprNodeField(&cursor, "S", ""), WStr(u"caf\u00E9"), true, true,
                                 false);
    lossy.AdjustConstantTypes();
    // The second call checks that repeating the adjustment changes nothing. A filter makes this
    // call for every record, as the last test of the file does, so a constant that was left wide
    // the first time has to stay wide.
    lossy.AdjustConstantTypes();
    EXPECT_EQ(lossy.Child(1)->Value.DataType(), bftWideVarchar);
    // The comparison still works with one wide and one 8-bit operand; it just finds the texts
    // different. What is lost is the index, as the next check shows.
    EXPECT_EQ(Truth(lossy.GetDataValue()), "F");
    EXPECT_FALSE(lossy.CanUseIndex(0, scNone, index, 0));

    // A wide column keeps a wide constant.
    TQVNExprNodeComparison wide(doEQ, new TQVNExprNodeField(&cursor, "W", ""), WStr(u"abc"), true, true, false);
    wide.AdjustConstantTypes();
    EXPECT_EQ(wide.Child(1)->Value.DataType(), bftWideVarchar);
}

// GetDataType reports the type in which the operands are compared, not the type of the answer,
// which is Logical. Code that needs the type of the result has to take it from the value.
TEST(ExprComparison, ReportsTheCommonTypeOfItsOperands) {
    FixtureCursor cursor;
    TQVNExprNodeComparison node(doEQ, new TQVNExprNodeField(&cursor, "SM", ""), Int(1), true, false, false);
    EXPECT_EQ(node.GetDataType(), aftInteger);
    EXPECT_EQ(node.GetDataSize(), 0);
}

// ---- Boolean ----

TQVNExprNode* Truth3(char t) {
    // The NULL is given the Logical type, as the operands of a Boolean node have here. Any letter
    // other than 'N' and 'T' gives False.
    if (t == 'N') return Null(bftLogical);
    return Logical(t == 'T');
}

// False decides an AND and True decides an OR even beside a NULL: "FN" gives F for AND, and "TN"
// gives T for OR. In the other mixtures with NULL the result is Unknown, and the order of the
// operands makes no difference.
TEST(ExprBoolean, NotAndOrCarryUnknown) {
    struct Row {
        const char* operands;  // left right
        const char* andResult;
        const char* orResult;
    } rows[] = {
        {"TT", "T", "T"}, {"TF", "F", "T"}, {"FT", "F", "T"}, {"FF", "F", "F"}, {"TN", "N", "T"},
        {"NT", "N", "T"}, {"FN", "F", "N"}, {"NF", "F", "N"}, {"NN", "N", "N"},
    };
    for (const Row& r : rows) {
        TQVNExprNodeBoolean conj(doAND, Truth3(r.operands[0]), Truth3(r.operands[1]), false, false);
        EXPECT_EQ(Truth(conj.GetDataValue()), r.andResult) << r.operands;
        // Truth3 builds the operands a second time because the first pair already belongs to the
        // AND node.
        TQVNExprNodeBoolean disj(doOR, Truth3(r.operands[0]), Truth3(r.operands[1]), false, false);
        EXPECT_EQ(Truth(disj.GetDataValue()), r.orResult) << r.operands;
    }
    // The first letter of each text is the operand and the second the expected result, so "NN"
    // says that NOT Unknown stays Unknown.
    for (const char* t : {"TF", "FT", "NN"}) {
        TQVNExprNodeBoolean negation(doNOT, Truth3(t[0]), false, false);
        EXPECT_EQ(Truth(negation.GetDataValue()), std::string(1, t[1]));
    }
    // Three and more operands, the parser's way of adding them.
    TQVNExprNodeBoolean many(doAND, Logical(true), Null(bftLogical), false, false);
    // True AND NULL is Unknown so far, and the third operand still turns it into False. A loop
    // that ended at the first NULL, or looked at two children alone, would give "N" here.
    many.AddChild(Logical(false));
    EXPECT_EQ(Truth(many.GetDataValue()), "F");
}

// ThrowingNode raises std::logic_error when it is evaluated, so a plain result proves that the
// right operand was not touched.
TEST(ExprBoolean, AndOrStopAtTheDecidingOperand) {
    TQVNExprNodeBoolean conj(doAND, Logical(false), new ThrowingNode, false, false);
    EXPECT_EQ(Truth(conj.GetDataValue()), "F");
    TQVNExprNodeBoolean disj(doOR, Logical(true), new ThrowingNode, false, false);
    EXPECT_EQ(Truth(disj.GetDataValue()), "T");
    // NULL does not decide an AND, because a later False could still change the result. The right
    // operand has to be evaluated, and its exception passes through the node unchanged.
    TQVNExprNodeBoolean undecided(doAND, Null(bftLogical), new ThrowingNode, false, false);
    EXPECT_THROW(undecided.GetDataValue(), std::logic_error);
}

TEST(ExprBoolean, InListsCompareWithoutCaseAndNeverMatchNull) {
    // The tested value must be the first child and the list items follow it; the node tells them
    // apart by position.
    auto in = [](TQVNDataOperator op, TQVNExprNode* tested, std::initializer_list<TQVNExprNode*> items) {
        auto node = std::make_unique<TQVNExprNodeBoolean>(op, tested, false, false);
        for (TQVNExprNode* item : items) node->AddChild(item);
        return Truth(node->GetDataValue());
    };
    EXPECT_EQ(in(doIN, Str("abc"), {Str("ABC")}), "T") << "case is ignored whatever the node says";
    // A NULL in the list counts as an item that does not match, so the result is False and not
    // Unknown. For the same reason 3 NOT IN (1, NULL) gives True below.
    EXPECT_EQ(in(doIN, Int(1), {Null(), Int(2)}), "F");
    EXPECT_EQ(in(doIN, Int(2), {Null(), Int(2)}), "T");
    // A NULL as the tested value is a different case from a NULL in the list: both IN and NOT IN
    // then give Unknown, so neither form selects the record.
    EXPECT_EQ(in(doIN, Null(), {Int(1)}), "N");
    EXPECT_EQ(in(doNOTIN, Null(), {Int(1)}), "N");
    EXPECT_EQ(in(doNOTIN, Int(2), {Int(1), Int(2)}), "F");
    EXPECT_EQ(in(doNOTIN, Int(3), {Int(1), Null()}), "T");
    EXPECT_EQ(in(doIN, Int(1), {Int(1), new ThrowingNode}), "T") << "the scan ends at the first match";
}

// NOT IN turns True and False around but leaves Unknown as it is. A subquery that answers Unknown
// therefore gives "N" for both operators.
TEST(ExprBoolean, SubqueryPredicates) {
    const struct {
        TQVNTruthValue answer;
        const char* in;
        const char* notIn;
    } rows[] = {{tvTrue, "T", "F"}, {tvFalse, "F", "T"}, {tvUnknown, "N", "N"}};
    for (const auto& r : rows) {
        for (TQVNDataOperator op : {doIN, doNOTIN}) {
            auto* subquery = new FakeSubquery;
            subquery->Answer = r.answer;
            TQVNExprNodeBoolean node(op, Int(4), subquery, false, false);
            EXPECT_EQ(Truth(node.GetDataValue()), op == doIN ? r.in : r.notIn);
            EXPECT_EQ(subquery->AskedValue, 4);
        }
    }
    for (bool exists : {true, false}) {
        auto* subquery = new FakeSubquery;
        subquery->ExistsAnswer = exists;
        // EXISTS takes the subquery as its single child, with no tested value before it, and has
        // two possible answers here, True and False.
        TQVNExprNodeBoolean node(doEXISTS, subquery, false, false);
        EXPECT_EQ(Truth(node.GetDataValue()), exists ? "T" : "F");
    }
}

// Both bounds belong to the range, as 1 BETWEEN 1 AND 1 shows, and reversed bounds are not
// swapped: 5 BETWEEN 10 AND 1 is False. 'B' is 0x42 and 'a' is 0x61, so by byte order "B" would
// fall below the lower bound; the expected True needs a comparison that ignores case. A NULL value
// or bound gives Unknown, for NOT BETWEEN too.
TEST(ExprBoolean, Between) {
    struct Row {
        TQVNDataOperator op;
        TQVNExprNode *value, *lower, *upper;
        const char* expected;
    } rows[] = {
        {doBETWEEN, Int(5), Int(1), Int(10), "T"},     {doBETWEEN, Int(5), Int(10), Int(1), "F"},
        {doBETWEEN, Int(1), Int(1), Int(1), "T"},      {doBETWEEN, Str("B"), Str("a"), Str("c"), "T"},
        {doBETWEEN, Int(5), Null(), Int(10), "N"},     {doBETWEEN, Null(), Int(1), Int(10), "N"},
        {doNOTBETWEEN, Int(5), Int(1), Int(10), "F"},  {doNOTBETWEEN, Int(50), Int(1), Int(10), "T"},
        {doNOTBETWEEN, Int(5), Int(1), Null(), "N"},
    };
    for (const Row& r : rows) {
        TQVNExprNodeBoolean node(r.op, r.value, r.lower, r.upper, false, false);
        EXPECT_EQ(Truth(node.GetDataValue()), r.expected) << node.Child(0)->Value.AsAnsiString();
    }
}

// A NULL text is treated like an empty one: '%' matches it and 'a%' does not. A NULL pattern gives
// Unknown instead, also for NOT LIKE. An escape character makes the next wildcard literal, so
// '100!%' with '!' accepts "100%" and rejects "1000". The wildcard '_' stands for one character,
// not one byte, which the wide and CP932 rows depend on.
TEST(ExprBoolean, Like) {
    struct Row {
        TQVNExprNode* text;
        TQVNExprNode* pattern;
        std::string escape;
        bool caseInsensitive;
        const char* expected;
        // The default lets a row leave the operator out. The two NOT LIKE rows give it as a sixth
        // value, so it has to stay the last member.
        TQVNDataOperator op = doLIKE;
    } rows[] = {
        {Null(bftVarchar), Str("%"), "", false, "T"},
        {Null(bftVarchar), Str("a%"), "", false, "F"},
        {Str("abc"), Null(bftVarchar), "", false, "N"},
        {Str("100%"), Str("100!%"), "!", false, "T"},
        {Str("1000"), Str("100!%"), "!", false, "F"},
        {Str("ab"), Str("a%%"), "", false, "T"},
        {Str("a"), Str("a%%"), "", false, "F"},
        {Str("ABC"), Str("a%"), "", false, "F"},
        {Str("ABC"), Str("a%"), "", true, "T"},
        {Str("abc"), Str("a_c"), "", false, "T"},
        {WStr(u"\u65E5\u672C\u8A9E"), WStr(u"\u65E5_\u8A9E"), "", false, "T"},
        {Str("\x93\xFA\x96\x7B"), WStr(u"%\u672C"), "", false, "T"},
        {Str("\x83\x61"), Str("%a"), "", false, "F"},  // a trail byte is no character
        {Int(123), Str("1%"), "", false, "T"},
        {Str("abc"), Str("a%"), "", false, "F", doNOTLIKE},
        {Str("abc"), Null(bftVarchar), "", false, "N", doNOTLIKE},
    };
    for (const Row& r : rows) {
        // This constructor takes the escape text but no operands. They are added afterwards, the
        // text first and the pattern second, since their position gives them their role.
        TQVNExprNodeBoolean node(r.op, false, false, r.escape);
        node.FCaseInsensitive = r.caseInsensitive;
        node.AddChild(r.text);
        node.AddChild(r.pattern);
        EXPECT_EQ(Truth(node.GetDataValue()), r.expected)
            << node.Child(0)->Value.AsAnsiString() << " LIKE " << node.Child(1)->Value.AsAnsiString();
    }
    // One string operand is enough: Int(123) LIKE '1%' is True in the table above, with the number
    // read as text. Two numbers raise the error.
    TQVNExprNodeBoolean numbers(doLIKE, Int(1), Int(1), false, false);
    try {
        numbers.GetDataValue();
        FAIL() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30120);
        EXPECT_NE(std::string(e.what()).find("Not string argument in function 'LIKE'"), std::string::npos);
    }
}

TEST(ExprBoolean, NullTestsAndUnknownOperators) {
    // The temporary node lives until the end of the full expression, so the value pointer it
    // returns is still valid while Truth reads it. Keeping that pointer for a later statement
    // would leave it dangling.
    EXPECT_EQ(Truth(TQVNExprNodeBoolean(doISNULL, Null(), false, false).GetDataValue()), "T");
    EXPECT_EQ(Truth(TQVNExprNodeBoolean(doISNULL, Int(0), false, false).GetDataValue()), "F");
    EXPECT_EQ(Truth(TQVNExprNodeBoolean(doISNOTNULL, Null(), false, false).GetDataValue()), "F");
    EXPECT_EQ(Truth(TQVNExprNodeBoolean(doISNOTNULL, Str("x"), false, false).GetDataValue()), "T");
    TQVNExprNodeBoolean wrong(doADD, Int(1), Int(2), false, false);
    EXPECT_EQ(CodeOf([&] { wrong.GetDataValue(); }), 30116);
    // The inner comparison uses three-valued logic, yet it gives False for the NULL operand, and
    // NOT turns that into True. Letting the comparison return Unknown would change which records
    // such a condition selects.
    TQVNExprNodeBoolean threeValued(doNOT, new TQVNExprNodeComparison(doEQ, Int(1), Null(), true, false, false),
                                    false, false);
    EXPECT_EQ(Truth(threeValued.GetDataValue()), "T") << "NOT (A = NULL) is True";
}

// BETWEEN needs three children and LIKE two. The constructors do not count them, because AddChild
// may still follow; a missing child shows at evaluation as a list error.
TEST(ExprBoolean, TreesOfTheWrongShapeRaiseInsteadOfReadingPastTheChildren) {
    TQVNExprNodeBoolean between(doBETWEEN, Int(1), Int(2), false, false);
    EXPECT_THROW(between.GetDataValue(), platform::EListError);
    TQVNExprNodeBoolean like(doLIKE, Str("a"), false, false);
    EXPECT_THROW(like.GetDataValue(), platform::EListError);
}

// ---- index and join questions ----

class ExprIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current record holds 1 while the conditions compare with 5 or 7. A key filled from
        // the record and not from the constant would therefore show up in the key checks.
        cursor.SetInt(cursor.FCurrentRecordBuffer, fI, 1);
    }
    // Fills the one index that the fixture shares and returns a reference to it, so a second call
    // in the same test overwrites the first definition. Temporary and SessionID are not touched; a
    // test that needs them sets them after this call.
    TQVNIndexDef& Index(std::initializer_list<const char*> columns, bool descending = false,
                        bool caseInsensitive = false) {
        index.SetColumnCount(0);
        index.SetColumnCount(static_cast<int32_t>(columns.size()));
        int32_t i = 0;
        for (const char* name : columns) {
            index.GetIndexColumn(i).FieldName = name;
            index.GetIndexColumn(i).Descending = descending;
            index.GetIndexColumn(i).CaseInsensitive = caseInsensitive;
            ++i;
        }
        index.ObjectID = 77;
        return index;
    }
    // Gives a new field node bound to the fixture's cursor on each call, because the node it is
    // passed to keeps it as a child.
    TQVNExprNodeField* F(const char* name) { return new TQVNExprNodeField(&cursor, name, ""); }
    // The key field of the scan condition as text, "NULL" for a set null bit.
    std::string Key(const TQVNScanSearchCondition& condition, int32_t fieldNo) {
        // The null bit is looked up by field number and tested first; when it is set, the bytes of
        // the field are not read as a value.
        if (GetBufferBit(fieldNo, condition.KeyRecordBuffer)) return "NULL";
        TQVNVariant v;
        const TQVNFieldDef& def = *cursor.FFieldDefs.GetFieldDef(fieldNo);
        // The key buffer has the layout of a whole record, so the field is found at the same
        // offset as in a record of the cursor.
        v.SetData(condition.KeyRecordBuffer + def.MemoryOffset, def.MemoryDataSize, def.BaseFieldType, false);
        return v.AsAnsiString();
    }

    // As members of the fixture, the cursor, the index and the expression outlive the nodes and
    // scan conditions that a test body builds with pointers to them.
    FixtureCursor cursor;
    TQVNIndexDef index;
    StubExpression expression;
};

TEST_F(ExprIndexTest, WhichComparisonsAnIndexServesAndTheScanTheyGive) {
    struct Row {
        const char* what;
        TQVNExprNode* node;
        std::vector<const char*> columns;
        // A descending index turns the direction of the scan around: I >= 5 becomes scLowerEqual.
        // caseInsensitive describes the index column, not the comparison; the two have to agree
        // for the index to serve.
        bool descending, caseInsensitive;
        int32_t columnNo;
        // The condition already set on the columns before columnNo. A further column can be added
        // after scEqual but not after a range such as scGreater, because the index orders its
        // later columns only within equal earlier ones.
        TQVNSearchCondition previous;
        bool usable;
        TQVNSearchCondition condition;
        int32_t keyField;
        std::string key;
    };
    std::vector<Row> rows = {
        {"I = 5", new TQVNExprNodeComparison(doEQ, F("I"), Int(5), true, false, false), {"I"}, false, false, 0,
         scNone, true, scEqual, fI, "5"},
        {"5 < I", new TQVNExprNodeComparison(doLT, Int(5), F("I"), true, false, false), {"I"}, false, false, 0,
         scNone, true, scGreater, fI, "5"},
        {"5 < I desc", new TQVNExprNodeComparison(doLT, Int(5), F("I"), true, false, false), {"I"}, true, false, 0,
         scNone, true, scLower, fI, "5"},
        {"I >= 5 desc", new TQVNExprNodeComparison(doGE, F("I"), Int(5), true, false, false), {"I"}, true, false,
         0, scNone, true, scLowerEqual, fI, "5"},
        {"I <= 5", new TQVNExprNodeComparison(doLE, F("I"), Int(5), false, false, false), {"i"}, false, false, 0,
         scNone, true, scLowerEqual, fI, "5"},
        {"I <> 5", new TQVNExprNodeComparison(doNE, F("I"), Int(5), true, false, false), {"I"}, false, false, 0,
         scNone, false, scNone, 0, ""},
        {"other column", new TQVNExprNodeComparison(doEQ, F("I"), Int(5), true, false, false), {"L"}, false, false,
         0, scNone, false, scNone, 0, ""},
        {"I = L", new TQVNExprNodeComparison(doEQ, F("I"), F("L"), true, false, false), {"I"}, false, false, 0,
         scNone, false, scNone, 0, ""},
        {"BLOB", new TQVNExprNodeComparison(doEQ, F("BL"), Str("x"), true, false, false), {"BL"}, false, false, 0,
         scNone, false, scNone, 0, ""},
        {"S = 'abc'", new TQVNExprNodeComparison(doEQ, F("S"), Str("abc"), true, false, false), {"S"}, false,
         false, 0, scNone, true, scEqual, fS, "abc"},
        {"S = 'abc' ci index", new TQVNExprNodeComparison(doEQ, F("S"), Str("abc"), true, false, false), {"S"},
         false, true, 0, scNone, false, scNone, 0, ""},
        {"UPPER(S) = 'ABC'",
         new TQVNExprNodeComparison(doEQ, new CaseNode(doUPPER, F("S")), Str("ABC"), true, false, false), {"S"},
         false, true, 0, scNone, true, scEqual, fS, "ABC"},
        {"UPPER(S) = 'abc'",
         new TQVNExprNodeComparison(doEQ, new CaseNode(doUPPER, F("S")), Str("abc"), true, false, false), {"S"},
         false, true, 0, scNone, false, scNone, 0, ""},
        {"LOWER(S) = 'abc'",
         new TQVNExprNodeComparison(doEQ, new CaseNode(doLOWER, F("S")), Str("abc"), true, false, false), {"S"},
         false, true, 0, scNone, true, scEqual, fS, "abc"},
        {"partial key", new TQVNExprNodeComparison(doEQ, F("S"), Str("x"), true, false, true), {"S"}, false,
         false, 0, scNone, false, scNone, 0, ""},
        {"constant as long as the column",
         new TQVNExprNodeComparison(doEQ, F("S"), Str(std::string(21, 'x')), true, false, false), {"S"}, false,
         false, 0, scNone, false, scNone, 0, ""},
        {"second column after equality", new TQVNExprNodeComparison(doEQ, F("L"), Int(7), true, false, false),
         {"I", "L"}, false, false, 1, scEqual, true, scEqual, fL, "7"},
        {"second column after a range", new TQVNExprNodeComparison(doEQ, F("L"), Int(7), true, false, false),
         {"I", "L"}, false, false, 1, scGreater, false, scNone, 0, ""},
        {"second column, range operator", new TQVNExprNodeComparison(doGT, F("L"), Int(7), true, false, false),
         {"I", "L"}, false, false, 1, scEqual, false, scNone, 0, ""},
        {"I IS NULL", new TQVNExprNodeBoolean(doISNULL, F("I"), false, false), {"I"}, false, false, 0, scNone,
         true, scEqual, fI, "NULL"},
        {"I IS NOT NULL", new TQVNExprNodeBoolean(doISNOTNULL, F("I"), false, false), {"I"}, false, false, 0,
         scNone, true, scGreater, fI, "NULL"},
        {"I IS NOT NULL desc", new TQVNExprNodeBoolean(doISNOTNULL, F("I"), false, false), {"I"}, true, false, 0,
         scNone, true, scLower, fI, "NULL"},
        {"IS NULL second column", new TQVNExprNodeBoolean(doISNULL, F("L"), false, false), {"I", "L"}, false,
         false, 1, scEqual, true, scEqual, fL, "NULL"},
        {"IS NOT NULL second column", new TQVNExprNodeBoolean(doISNOTNULL, F("L"), false, false), {"I", "L"},
         false, false, 1, scEqual, false, scNone, 0, ""},
        {"IS NULL of a constant", new TQVNExprNodeBoolean(doISNULL, Int(1), false, false), {"I"}, false, false, 0,
         scNone, false, scNone, 0, ""},
        {"LIKE", new TQVNExprNodeBoolean(doLIKE, F("S"), Str("a%"), false, false), {"S"}, false, false, 0, scNone,
         false, scNone, 0, ""},
    };
    for (Row& r : rows) {
        std::unique_ptr<TQVNExprNode> node(r.node);
        index.SetColumnCount(0);
        index.SetColumnCount(static_cast<int32_t>(r.columns.size()));
        for (size_t i = 0; i < r.columns.size(); ++i) {
            index.GetIndexColumn(static_cast<int32_t>(i)).FieldName = r.columns[i];
            index.GetIndexColumn(static_cast<int32_t>(i)).Descending = r.descending;
            index.GetIndexColumn(static_cast<int32_t>(i)).CaseInsensitive = r.caseInsensitive;
        }
        index.ObjectID = 77;
        EXPECT_EQ(node->CanUseIndex(r.columnNo, r.previous, index, 0), r.usable) << r.what;
        // AddAsIndexScanCondition starts a scan at the first index column. Rows about a second
        // column therefore end with the CanUseIndex answer; adding columns to a scan is tested in
        // ExtendingAMultiColumnScan.
        if (!r.usable || r.columnNo > 0) continue;
        TQVNScanSearchConditionArray scans;
        node->AddAsIndexScanCondition(scans, index, &expression);
        // This has to be an ASSERT, because the next line takes the first item of the list.
        ASSERT_EQ(scans.Count(), 1) << r.what;
        const TQVNScanSearchCondition& scan = *scans.Items[0];
        EXPECT_EQ(scan.Condition, r.condition) << r.what;
        EXPECT_EQ(scan.IndexID, 77);
        EXPECT_EQ(scan.KeyFieldCount, 1);
        EXPECT_EQ(scan.KeyRecordBufferSize, cursor.FRecordBufferSize);
        EXPECT_TRUE(scan.CreatedFromExpression);
        EXPECT_FALSE(scan.PartialCompare);
        EXPECT_EQ(scan.Expression, nullptr);
        ASSERT_EQ(scan.ParentExpressionNodes.size(), 1u);
        // The scan condition points back to the node it came from. The list is declared after the
        // node's unique_ptr and so is destroyed before it.
        EXPECT_EQ(scan.ParentExpressionNodes[0], node.get());
        EXPECT_EQ(scan.ParentExpressions[0], &expression);
        EXPECT_EQ(Key(scan, r.keyField), r.key) << r.what;
    }
}

// The search for the field looks through the UPPER node, so it returns the grandchild and not the
// first child. It also has a side effect: the node was built as case-sensitive, and the call sets
// FCaseInsensitive.
TEST_F(ExprIndexTest, UpperOverAFieldMakesTheComparisonCaseInsensitive) {
    TQVNExprNodeComparison node(doEQ, new CaseNode(doUPPER, F("S")), Str("ABC"), true, false, false);
    TQVNExprNodeField* field = nullptr;
    TQVNExprNode* constant = nullptr;
    node.GetFieldAndConstNodes(field, constant);
    EXPECT_EQ(field, node.Child(0)->Child(0));
    EXPECT_EQ(constant, node.Child(1));
    EXPECT_TRUE(node.FCaseInsensitive);
}

// The last argument of CanUseIndex is the asking session. An index marked Temporary serves the
// session whose number it holds, here 3, and is refused to session 4. Comparison nodes and Boolean
// nodes have to keep this rule alike.
TEST_F(ExprIndexTest, TemporaryIndexesOfOtherSessionsAreNotUsed) {
    TQVNExprNodeComparison node(doEQ, F("I"), Int(5), true, false, false);
    Index({"I"});
    index.Temporary = true;
    index.SessionID = 3;
    EXPECT_FALSE(node.CanUseIndex(0, scNone, index, 4));
    EXPECT_TRUE(node.CanUseIndex(0, scNone, index, 3));
    TQVNExprNodeBoolean isNull(doISNULL, F("I"), false, false);
    EXPECT_FALSE(isNull.CanUseIndex(0, scNone, index, 4));
    EXPECT_TRUE(isNull.CanUseIndex(0, scNone, index, 3));
}

// The first condition creates the scan and the others extend it in place, in the order of the
// index columns. The second one has its constant on the left, so the field must be found on either
// side.
TEST_F(ExprIndexTest, ExtendingAMultiColumnScan) {
    TQVNExprNodeComparison first(doEQ, F("I"), Int(5), true, false, false);
    TQVNExprNodeComparison second(doEQ, Int(7), F("L"), true, false, false);
    TQVNExprNodeBoolean third(doISNULL, F("D"), false, false);
    Index({"I", "L", "D"});
    TQVNScanSearchConditionArray scans;
    first.AddAsIndexScanCondition(scans, index, &expression);
    TQVNScanSearchCondition& scan = *scans.Items[0];
    second.ExtendIndexScanCondition(scan, index, &expression);
    third.ExtendIndexScanCondition(scan, index, &expression);
    EXPECT_EQ(scan.KeyFieldCount, 3);
    // The earlier key fields are read again after the last extension, because all three share one
    // buffer and a later column must not disturb them.
    EXPECT_EQ(Key(scan, fI), "5");
    EXPECT_EQ(Key(scan, fL), "7");
    EXPECT_EQ(Key(scan, fD), "NULL");
    ASSERT_EQ(scan.ParentExpressionNodes.size(), 3u);
    EXPECT_EQ(scan.ParentExpressionNodes[1], &second);
    EXPECT_EQ(scan.ParentExpressionNodes[2], &third);
    // Writing the constant into the key of another column must not convert the node itself, which
    // is still needed to evaluate the condition.
    EXPECT_EQ(second.Child(0)->Value.DataType(), bftSignedInt32) << "the constant keeps its own type";
}

// Each kind of node reports its own codes: a field without a cursor gives 20054 in a comparison
// and 20254 in a NULL test, and an index without columns gives 20057 and 20255.
TEST_F(ExprIndexTest, ScanConditionErrors) {
    Index({"I"});
    TQVNScanSearchConditionArray scans;
    TQVNExprNodeComparison noConstant(doEQ, F("I"), F("L"), true, false, false);
    EXPECT_EQ(CodeOf([&] { noConstant.AddAsIndexScanCondition(scans, index, &expression); }), 20055);
    TQVNExprNodeComparison unbound(doEQ, new TQVNExprNodeField(nullptr, "I", ""), Int(1), true, false, false);
    EXPECT_EQ(CodeOf([&] { unbound.AddAsIndexScanCondition(scans, index, &expression); }), 20054);
    TQVNExprNodeBoolean unboundNull(doISNULL, new TQVNExprNodeField(nullptr, "I", ""), false, false);
    EXPECT_EQ(CodeOf([&] { unboundNull.AddAsIndexScanCondition(scans, index, &expression); }), 20254);
    // The columns are removed only now, since the calls above are meant to fail for other reasons
    // while the index still has its column.
    index.SetColumnCount(0);
    TQVNExprNodeComparison bound(doEQ, F("I"), Int(1), true, false, false);
    EXPECT_EQ(CodeOf([&] { bound.AddAsIndexScanCondition(scans, index, &expression); }), 20057);
    TQVNExprNodeBoolean boundNull(doISNOTNULL, F("I"), false, false);
    EXPECT_EQ(CodeOf([&] { boundNull.AddAsIndexScanCondition(scans, index, &expression); }), 20255);
    // All five failed calls used the same list, so this shows that an error leaves no half-built
    // condition behind.
    EXPECT_EQ(scans.Count(), 0);
}

TEST(ExprJoin, EqualitiesBetweenColumnsOfTwoInputs) {
    FakeAO left, right;
    left.AddColumn("A", "X", aftInteger, 4, 0);
    left.AddColumn("A", "SHARED", aftInteger, 4, 0);
    left.AddColumn("A", "Z", aftInteger, 4, 0);
    right.AddColumn("B", "Y", aftInteger, 4, 0);
    right.AddColumn("B", "SHARED", aftInteger, 4, 0);
    // The fields have no cursor and are known by name alone, so IsJoinCondition has to find them
    // in the columns of the two inputs.
    auto join = [&](const char* a, const char* b, TQVNDataOperator op = doEQ) {
        TQVNExprNodeComparison node(op, new TQVNExprNodeField(nullptr, a, ""), new TQVNExprNodeField(nullptr, b, ""),
                                    true, false, false);
        return node.IsJoinCondition(&left, &right);
    };
    EXPECT_TRUE(join("X", "Y"));
    // The names may come in either order and in any case: the first operand is found in the right
    // input here and the second in the left.
    EXPECT_TRUE(join("y", "x"));
    EXPECT_TRUE(left.LastUnhide);
    EXPECT_FALSE(join("X", "Z")) << "both in one input";
    EXPECT_FALSE(join("X", "Y", doLT));
    EXPECT_FALSE(join("X", "NONE"));
    // A name found in both inputs is an error, not a plain False, and the code tells which operand
    // is ambiguous: 10404 for the first, 10405 for the second.
    EXPECT_EQ(CodeOf([&] { join("SHARED", "Y"); }), 10404);
    EXPECT_EQ(CodeOf([&] { join("X", "SHARED"); }), 10405);
    TQVNExprNodeComparison constant(doEQ, new TQVNExprNodeField(nullptr, "X", ""), Int(1), true, false, false);
    EXPECT_FALSE(constant.IsJoinCondition(&left, &right));
}

}  // namespace

namespace {

// Conditions built by hand, evaluated record by record as a filter does.
TEST(ExprFilter, ConditionsSelectTheExpectedRecords) {
    FixtureCursor cursor;
    struct Record {
        int32_t i;  // 0: NULL
        const char* s;  // nullptr: NULL; "" is stored as NULL too
        std::u16string w;
    } records[] = {
        {1, "ABC", u"caf\u00E9"},
        {2, "A_x", u"abc"},
        {3, "caf?", u"caf?"},
        {0, "", u""},
        {5, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
    };
    std::vector<uint8_t*> buffers;
    for (const Record& r : records) {
        uint8_t* b = cursor.NewRecord();
        // A field that is skipped here stays NULL in the new record, which is how the fourth
        // record gets its NULL in I.
        if (r.i) cursor.SetInt(b, fI, r.i);
        if (r.s) cursor.SetText(b, fS, r.s);
        cursor.SetWide(b, fW, r.w);
        buffers.push_back(b);
    }
    auto F = [&](const char* name) { return new TQVNExprNodeField(&cursor, name, ""); };
    auto in = [&](TQVNExprNode* tested, std::initializer_list<int32_t> items) {
        auto* node = new TQVNExprNodeBoolean(doIN, tested, false, false);
        for (int32_t v : items) node->AddChild(Int(v));
        return node;
    };
    struct Row {
        const char* what;
        TQVNExprNode* condition;
        std::string matches;  // record numbers, 1-based
    };
    // The fourth record shows how NULL is treated. I < 3 selects it under two-valued logic and not
    // under three-valued logic, and I NOT IN (1, 2) leaves it out because a NULL tested value
    // gives Unknown. For I * 2 BETWEEN 4 AND 10 the products 2, 4, 6 and 10 leave records 2, 3 and
    // 5.
    Row rows[] = {
        {"S LIKE 'A_%'", new TQVNExprNodeBoolean(doLIKE, F("S"), Str("A_%"), false, false), "12"},
        {"S LIKE 'A!_%' ESCAPE '!'",
         [&] {
             auto* n = new TQVNExprNodeBoolean(doLIKE, false, false, "!");
             n->AddChild(F("S"));
             n->AddChild(Str("A!_%"));
             return n;
         }(),
         "2"},
        {"S = N'caf\u00E9' (CP932 cannot hold it)",
         new TQVNExprNodeComparison(doEQ, F("S"), WStr(u"caf\u00E9"), true, true, false), ""},
        {"W = N'caf\u00E9'", new TQVNExprNodeComparison(doEQ, F("W"), WStr(u"caf\u00E9"), true, true, false), "1"},
        {"S = N'\u65E5\u672C'", new TQVNExprNodeComparison(doEQ, F("S"), WStr(u"\u65E5\u672C"), true, true, false),
         "5"},
        {"S IS NULL", new TQVNExprNodeBoolean(doISNULL, F("S"), false, false), "4"},
        {"S = 'abc' ignoring case", new TQVNExprNodeComparison(doEQ, F("S"), Str("abc"), true, true, false), "1"},
        {"S = 'abc'", new TQVNExprNodeComparison(doEQ, F("S"), Str("abc"), true, false, false), ""},
        {"I IN (1, 2, 5) AND NOT S LIKE '%C'",
         new TQVNExprNodeBoolean(
             doAND, in(F("I"), {1, 2, 5}),
             new TQVNExprNodeBoolean(doNOT, new TQVNExprNodeBoolean(doLIKE, F("S"), Str("%C"), false, false), false,
                                     false),
             false, false),
         "25"},
        {"I NOT IN (1, 2)", new TQVNExprNodeBoolean(doNOTIN, F("I"), Int(1), Int(2), false, false), "35"},
        {"I < 3 two-valued (NULL sorts first)", new TQVNExprNodeComparison(doLT, F("I"), Int(3), false, false, false),
         "124"},
        {"I < 3 three-valued", new TQVNExprNodeComparison(doLT, F("I"), Int(3), true, false, false), "12"},
        {"I * 2 BETWEEN 4 AND 10",
         new TQVNExprNodeBoolean(doBETWEEN, new TQVNExprNodeArithmetic(doMUL, F("I"), Int(2), false, false), Int(4),
                                 Int(10), false, false),
         "235"},
    };
    for (Row& r : rows) {
        std::unique_ptr<TQVNExprNode> condition(r.condition);
        std::string matches;
        for (size_t n = 0; n < buffers.size(); ++n) {
            // The record buffer is assigned before the condition is evaluated, and the same tree
            // is used again for the next record. A node that kept its last result would repeat the
            // first record's answer.
            condition->AssignCursorBuffer(buffers[n], false);
            condition->AdjustConstantTypes();
            const TQVNVariant* v = condition->GetDataValue();
            // Unknown rejects a record just as False does. The NULL test comes first, so AsLogical
            // is called on real values alone.
            if (!v->IsNull() && v->AsLogical()) matches += std::to_string(n + 1);
        }
        EXPECT_EQ(matches, r.matches) << r.what;
    }
}

}  // namespace
