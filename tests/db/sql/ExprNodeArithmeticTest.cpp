// Arithmetic nodes: operators through the typed value, the mathematical
// functions and ROUND, result types, and the errors of each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "ExprNodeFixture.h"
#include "db/foundation/QVNConst.h"
#include "platform/os/Exception.h"
#include "platform/os/Random.h"

using namespace exprtest;

namespace {

using Node = std::unique_ptr<TQVNExprNode>;

// The overloads for one, two and three operands take raw pointers, so that constants and nested
// nodes can be written inline. One operand with doSUB is a negation.
Node A(TQVNDataOperator op, TQVNExprNode* a) { return std::make_unique<TQVNExprNodeArithmetic>(op, a, false, false); }
Node A(TQVNDataOperator op, TQVNExprNode* a, TQVNExprNode* b) {
    return std::make_unique<TQVNExprNodeArithmetic>(op, a, b, false, false);
}
Node A(TQVNDataOperator op, TQVNExprNode* a, TQVNExprNode* b, TQVNExprNode* c) {
    return std::make_unique<TQVNExprNodeArithmetic>(op, a, b, c, false, false);
}
// Gives up ownership so that a finished node can become the operand of another one, whose
// constructor takes a raw pointer.
TQVNExprNode* Raw(Node n) { return n.release(); }

// What evaluation gives: the value as text with its type, or the error.
std::string Outcome(TQVNExprNode& node) {
    // Each kind of failure gets its own text, so a table row can expect a value, a numbered
    // database error or a platform arithmetic exception. Any other exception leaves this function
    // and fails the test.
    try {
        const TQVNVariant* v = node.GetDataValue();
        // NULL is reported without a type, so rows expecting it say nothing about the type of the
        // value.
        if (v->IsNull()) return "NULL";
        return v->AsAnsiString() + " " + BaseFieldTypeToSQLName(v->DataType());
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    } catch (const platform::EIntOverflow&) {
        return "EIntOverflow";
    } catch (const platform::EOverflow&) {
        return "EOverflow";
    } catch (const platform::EInvalidOp&) {
        return "EInvalidOp";
    }
}

// Returning a std::string lets the callers join names and literals with +.
std::string TypeName(TQVNBaseFieldType t) { return BaseFieldTypeToSQLName(t); }

TEST(ExprArithmetic, ValuesTypesAndErrors) {
    // The leading space matches the separator Outcome puts between value and type. The names come
    // from the same lookup that Outcome uses, so the rows do not depend on their spelling.
    const std::string integer = " " + TypeName(bftSignedInt32);
    const std::string largeint = " " + TypeName(bftSignedInt64);
    const std::string dbl = " " + TypeName(bftDouble);
    const std::string varchar = " " + TypeName(bftVarchar);
    struct Row {
        const char* what;
        Node node;
        std::string outcome;
    };
    // Some neighbouring rows differ on purpose. Adding 1 to 2147483647 wraps, but negating or
    // taking ABS of the smallest integer raises EIntOverflow. NULL + 1 is NULL, while 'ab' + NULL
    // keeps 'ab'. ABS(NULL) is NULL, but SQRT(NULL) is error 30016. 10 - 3 is built as 10 + (-3),
    // since subtraction is an addition with a negated operand.
    Row rows[] = {
        {"7 / 2", A(doDIV, Int(7), Int(2)), "3" + integer},
        {"7 / 2.0", A(doDIV, Int(7), Dbl(2.0)), "3.5" + dbl},
        {"1 / 0", A(doDIV, Int(1), Int(0)), "error 30128"},
        {"1.0 / 0", A(doDIV, Dbl(1.0), Int(0)), "error 30128"},
        {"0.0 / 0", A(doDIV, Dbl(0.0), Int(0)), "error 30128"},
        {"10 - 3", A(doADD, Int(10), Raw(A(doSUB, Int(3)))), "7" + integer},
        {"1 + 2 + 3.5", A(doADD, Int(1), Int(2), Dbl(3.5)), "6.5" + dbl},
        {"2147483647 + 1 wraps", A(doADD, Int(2147483647), Int(1)), "-2147483648" + integer},
        {"2 * 3 * 4", A(doMUL, Int(2), Int(3), Int(4)), "24" + integer},
        {"NULL + 1", A(doADD, Null(), Int(1)), "NULL"},
        {"NULL * 2", A(doMUL, Null(), Int(2)), "NULL"},
        {"-NULL", A(doSUB, Null()), "NULL"},
        {"'ab' + NULL", A(doADD, Str("ab"), Null(bftVarchar)), "ab" + varchar},
        {"'ab' + 'cd'", A(doADD, Str("ab"), Str("cd")), "abcd" + varchar},
        {"-'ab'", A(doSUB, Str("ab")), "error 30123"},
        {"-(-2147483648)", A(doSUB, Int(INT32_MIN)), "EIntOverflow"},
        {"SQRT(NULL)", A(doSQRT, Null()), "error 30016"},
        {"ABS(NULL)", A(doABS, Null()), "NULL"},
        {"ABS(-3)", A(doABS, Int(-3)), "3" + integer},
        {"ABS(3)", A(doABS, Int(3)), "3" + integer},
        {"ABS(-2.5)", A(doABS, Dbl(-2.5)), "2.5" + dbl},
        {"ABS(-5000000000)", A(doABS, Int64(-5000000000)), "5000000000" + largeint},
        {"ABS(smallest Integer)", A(doABS, Int(INT32_MIN)), "EIntOverflow"},
        {"ABS(smallest Largeint)", A(doABS, Int64(INT64_MIN)), "EIntOverflow"},
        {"CEIL(2.1)", A(doCEIL, Dbl(2.1)), "3" + integer},
        {"CEIL(-2.1)", A(doCEIL, Dbl(-2.1)), "-2" + integer},
        {"FLOOR(-2.1)", A(doFLOOR, Dbl(-2.1)), "-3" + integer},
        {"FLOOR(7)", A(doFLOOR, Int(7)), "7" + integer},
        {"SIGN(-0.5)", A(doSIGN, Dbl(-0.5)), "-1" + integer},
        {"SIGN(0)", A(doSIGN, Int(0)), "0" + integer},
        {"SIGN(9)", A(doSIGN, Int(9)), "1" + integer},
        {"SQRT(16)", A(doSQRT, Int(16)), "4" + dbl},
        {"POWER(2, 10)", A(doPOWER, Int(2), Int(10)), "1024" + dbl},
        {"EXP(0)", A(doEXP, Int(0)), "1" + dbl},
        {"LOG(1)", A(doLOG, Int(1)), "0" + dbl},
        {"COS(0)", A(doCOS, Int(0)), "1" + dbl},
        {"SIN(0)", A(doSIN, Int(0)), "0" + dbl},
        {"ATAN(0)", A(doATAN, Int(0)), "0" + dbl},
        {"ASIN(0)", A(doASIN, Int(0)), "0" + dbl},
        {"ACOS(1)", A(doACOS, Int(1)), "0" + dbl},
        {"SQR(-3)", A(doSQR, Int(-3)), "9" + integer},
        {"RAND(0)", A(doRAND, Int(0)), "0" + integer},
        {"RAND(-5)", A(doRAND, Int(-5)), "0" + integer},
        {"RAND(1)", A(doRAND, Int(1)), "0" + integer},
        // Outside their domains the functions give no NaN and no infinity.
        {"ACOS(2)", A(doACOS, Int(2)), "EInvalidOp"},
        {"ASIN(-2)", A(doASIN, Int(-2)), "EInvalidOp"},
        {"SQRT(-1)", A(doSQRT, Int(-1)), "EInvalidOp"},
        {"LOG(-1)", A(doLOG, Int(-1)), "EInvalidOp"},
        {"LOG(0)", A(doLOG, Int(0)), "EOverflow"},
        {"EXP(1000)", A(doEXP, Int(1000)), "EOverflow"},
        {"POWER(10, 400)", A(doPOWER, Int(10), Int(400)), "EOverflow"},
        {"POWER(0, -1)", A(doPOWER, Int(0), Int(-1)), "EOverflow"},
        {"POWER(-8, 0.5)", A(doPOWER, Int(-8), Dbl(0.5)), "EInvalidOp"},
        // A whole number beyond the 32-bit range is refused, never wrapped.
        {"CEIL(3e9)", A(doCEIL, Dbl(3e9)), "error 30051"},
        {"FLOOR(-3e9)", A(doFLOOR, Dbl(-3e9)), "error 30051"},
        {"ROUND(3e9)", A(doROUND, Dbl(3e9)), "error 30051"},
        {"CEIL(2147483646.5)", A(doCEIL, Dbl(2147483646.5)), "2147483647" + integer},
        {"FLOOR(-2147483647.5)", A(doFLOOR, Dbl(-2147483647.5)), "-2147483648" + integer},
        {"ROUND(2.567, 2)", A(doROUND, Dbl(2.567), Int(2)), "2.57" + dbl},
        {"ROUND(2.5)", A(doROUND, Dbl(2.5)), "2" + integer},
        {"ROUND(3.5)", A(doROUND, Dbl(3.5)), "4" + integer},
        {"ROUND(1234.5678, -2)", A(doROUND, Dbl(1234.5678), Int(-2)), "1200" + dbl},
        {"ROUND(NULL)", A(doROUND, Null()), "error 30016"},
        {"ROUND(1.5, NULL)", A(doROUND, Dbl(1.5), Null()), "error 30016"},
        {"ROUND(1.7e308, -308, HALFUP)", A(doROUND, Dbl(1.7e308), Int(-308), Int(rwHALFUP)), "EOverflow"},
    };
    // Each node is evaluated once, and the label names the failing row, which the loop could not
    // show otherwise.
    for (Row& r : rows) EXPECT_EQ(Outcome(*r.node), r.outcome) << r.what;

    // The constructor accepts an operator that is not arithmetic; the error comes only when the
    // value is asked for.
    TQVNExprNodeArithmetic wrong(doLIKE, Int(1), false, false);
    EXPECT_EQ(CodeOf([&] { wrong.GetDataValue(); }), 30121);
}

TEST(ExprArithmetic, CastErrorsNameTheTypes) {
    // 3e9 lies above 2147483647, the largest 32-bit integer, so the rounded value has no place in
    // CEIL's integer result.
    auto node = A(doCEIL, Dbl(3e9));
    try {
        node->GetDataValue();
        FAIL() << "no error";
    } catch (const EQVNException& e) {
        // The source type comes first and the target second, so the check also catches names given
        // in the wrong order.
        const std::string expected = "Cannot cast from '" + TypeName(bftDouble) + "' to '" +
                                     TypeName(bftSignedInt32) + "'";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
}

// The rows cover a positive tie, a negative tie and a value that is no tie. The second mode takes
// 2.5 to 3 but -2.5 to -2, so its ties go upwards, while the fifth gives 3 and -3, away from zero.
// Only the seventh and ninth modes raise 2.3 to 3.
TEST(ExprArithmetic, RoundModesComeFromTheRoundingWords) {
    struct Row {
        double value;
        double byMode[9];  // HALFEVEN .. RNDUP
    } rows[] = {
        {2.5, {2, 3, 2, 2, 3, 2, 3, 2, 3}},
        {-2.5, {-2, -2, -3, -2, -3, -3, -2, -2, -3}},
        {2.3, {2, 2, 2, 2, 2, 2, 3, 2, 3}},
    };
    for (const Row& r : rows)
        for (int mode = 0; mode < 9; ++mode) {
            // Adding the loop index needs the nine rounding words to be consecutive values
            // starting at rwHALFEVEN, in the order of the byMode columns.
            auto node = A(doROUND, Dbl(r.value), Int(0), Int(rwHALFEVEN + mode));
            const TQVNVariant* v = node->GetDataValue();
            // Once a digit count is given the result stays a double, even for 0 digits; ROUND with
            // one operand gives an integer.
            EXPECT_EQ(v->DataType(), bftDouble);
            EXPECT_EQ(v->AsDouble(), r.byMode[mode]) << r.value << " mode " << mode + 1;
        }
    // 0.125 is exact in binary and so a true tie at two digits: 12.5 hundredths go up to 13. The
    // result 0.13 is not exact, hence the comparison with a tolerance.
    auto halfUp = A(doROUND, Dbl(0.125), Int(2), Int(rwHALFUP));
    EXPECT_DOUBLE_EQ(halfUp->GetDataValue()->AsDouble(), 0.13);
    // rwROUND is a word of the same enumeration but not a rounding mode. It is refused with a
    // range error from the platform, not with a numbered database error.
    auto notAMode = A(doROUND, Dbl(1.5), Int(0), Int(rwROUND));
    EXPECT_THROW(notAMode->GetDataValue(), platform::ERangeError);
    // Four operands leave the value as it was.
    auto four = A(doROUND, Dbl(1.5), Int(0), Int(rwHALFUP));
    // The constructors used here take at most three operands, so the fourth is added afterwards.
    // The node has not been evaluated before, which is why the untouched value is NULL.
    four->AddChild(Int(1));
    EXPECT_TRUE(four->GetDataValue()->IsNull());
}

TEST(ExprArithmetic, RandStaysInItsRange) {
    // A fixed seed makes the draws repeatable, so the check below that every number turns up
    // cannot fail by chance on some runs.
    platform::SeedRandom(20261212);
    auto node = A(doRAND, Int(10));
    bool seen[10] = {};
    // The same node is asked 500 times and must draw anew each time; a value kept from the first
    // call would leave nine entries of seen unset.
    for (int i = 0; i < 500; ++i) {
        const int32_t r = node->GetDataValue()->AsInteger();
        // These are ASSERTs because r indexes seen next: going on with a value outside 0 to 9
        // would write beyond the array.
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
        seen[r] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

// The counting argument gives a new number at each evaluation, so SQR returns a product of two
// neighbours. An argument evaluated once would give a square such as 4 or 9. The second result,
// 20, shows that nothing is kept between calls either.
TEST(ExprArithmetic, SqrEvaluatesItsArgumentTwice) {
    auto node = A(doSQR, new CountingNode);
    EXPECT_EQ(node->GetDataValue()->AsInteger(), 6);  // 2 * 3
    EXPECT_EQ(node->GetDataValue()->AsInteger(), 20);  // 4 * 5
}

TEST(ExprArithmetic, ResultTypes) {
    // Declared before the rows so that it is destroyed after them, as the field nodes point to it.
    FixtureCursor cursor;
    struct Row {
        const char* what;
        Node node;
        TQVNAdvancedFieldType type;
    };
    // The types are asked for without evaluating anything, so they must follow from the operator,
    // the number of operands and their types. ROUND, for example, is an integer with one operand
    // and a double with two.
    Row rows[] = {
        {"int / int", A(doDIV, Int(7), Int(2)), aftInteger},
        {"int + double", A(doADD, Int(7), Dbl(2)), aftDouble},
        {"int + largeint", A(doADD, Int(7), Int64(2)), aftLargeint},
        {"string + string", A(doADD, Str("a"), Str("b")), aftString},
        {"-smallint", A(doSUB, new TQVNExprNodeField(&cursor, "SM", "")), aftSmallint},
        {"ABS(smallint)", A(doABS, new TQVNExprNodeField(&cursor, "SM", "")), aftSmallint},
        {"SQR(currency)", A(doSQR, new TQVNExprNodeField(&cursor, "CU", "")), aftCurrency},
        {"CEIL", A(doCEIL, Dbl(1)), aftInteger},
        {"FLOOR", A(doFLOOR, Dbl(1)), aftInteger},
        {"SIGN", A(doSIGN, Dbl(1)), aftInteger},
        {"RAND", A(doRAND, Int(1)), aftInteger},
        {"ROUND(x)", A(doROUND, Dbl(1)), aftInteger},
        {"ROUND(x, n)", A(doROUND, Dbl(1), Int(1)), aftDouble},
        {"POWER", A(doPOWER, Int(1), Int(1)), aftDouble},
        {"SQRT", A(doSQRT, Int(1)), aftDouble},
        {"LOG", A(doLOG, Int(1)), aftDouble},
    };
    for (Row& r : rows) {
        EXPECT_EQ(r.node->GetDataType(), r.type) << r.what;
        EXPECT_EQ(r.node->GetPrecision(), 0) << r.what;
    }
    // Sizes count bytes: 'ab' has two and the second string is two bytes as well, which makes 4.
    EXPECT_EQ(A(doADD, Str("ab"), Str("\x93\xFA"))->GetDataSize(), 4) << "string sums report the sum of sizes";
    // A numeric result reports size 0, as only strings carry one.
    EXPECT_EQ(A(doADD, Int(1), Int(2))->GetDataSize(), 0);
}

TEST(ExprArithmetic, OverFieldsOfTheCursor) {
    FixtureCursor cursor;
    // The first record is the one the cursor already has as current, so the condition can be
    // evaluated below without assigning a buffer.
    uint8_t* record = cursor.FCurrentRecordBuffer;
    cursor.SetInt(record, fI, 20);
    TQVNVariant d;
    d.SetAsDouble(0.5);
    cursor.Set(record, fD, d);
    // I * 2 + D > 40 over two records.
    TQVNExprNodeComparison condition(
        doGT,
        Raw(A(doADD, Raw(A(doMUL, new TQVNExprNodeField(&cursor, "I", ""), Int(2))),
              new TQVNExprNodeField(&cursor, "D", ""))),
        Int(40), true, false, false);
    // 20 * 2 + 0.5 = 40.5, just above 40. The half decides it: without D the sum would be 40 and
    // the comparison false.
    EXPECT_EQ(Truth(condition.GetDataValue()), "T");
    uint8_t* second = cursor.NewRecord();
    cursor.SetInt(second, fI, 19);
    cursor.Set(second, fD, d);
    condition.AssignCursorBuffer(second, false);
    EXPECT_EQ(Truth(condition.GetDataValue()), "F");
    uint8_t* third = cursor.NewRecord();
    cursor.SetInt(third, fI, 30);
    condition.AssignCursorBuffer(third, false);
    EXPECT_EQ(Truth(condition.GetDataValue()), "F") << "a NULL operand makes the comparison false";
}

}  // namespace
