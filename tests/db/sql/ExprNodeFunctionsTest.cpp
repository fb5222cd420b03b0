// CAST, CASE / COALESCE and string-function nodes: values, types, sizes,
// the cast nodes CASE, COALESCE and || insert, and CP932 text at cuts and
// searches.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ExprNodeFixture.h"
#include "db/sql/QVNExprNodeFunctions.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"

using namespace exprtest;

namespace {

using Node = std::unique_ptr<TQVNExprNode>;

// The overloads differ in the number of operands: UPPER takes one, POS two, SUBSTRING two or
// three. The new node takes over the operands, so each must be a fresh node that belongs to no
// other tree.
Node F(TQVNDataOperator op, TQVNExprNode* a) {
    return std::make_unique<TQVNExprNodeStringFunction>(op, a, false, false);
}
Node F(TQVNDataOperator op, TQVNExprNode* a, TQVNExprNode* b) {
    return std::make_unique<TQVNExprNodeStringFunction>(op, a, b, false, false);
}
Node F(TQVNDataOperator op, TQVNExprNode* a, TQVNExprNode* b, TQVNExprNode* c) {
    return std::make_unique<TQVNExprNodeStringFunction>(op, a, b, c, false, false);
}
// Leaving size out means a cast without a length. That differs from Int(0), which gives NULL, and
// from Null(), which raises an error.
Node Cast(TQVNExprNode* a, TQVNAdvancedFieldType type, TQVNExprNode* size = nullptr) {
    return std::make_unique<TQVNExprNodeCast>(a, type, size);
}

// CASE input WHEN w THEN r ... [ELSE e] END; a nil input makes a searched CASE.
Node Case(TQVNExprNode* input, std::initializer_list<std::pair<TQVNExprNode*, TQVNExprNode*>> branches,
          TQVNExprNode* elseResult = nullptr) {
    TQVNExprNodeCase* node = input ? TQVNExprNodeCase::CreateSimpleCase(input) : TQVNExprNodeCase::CreateSearchedCase();
    // The owner takes the node before any branch is added, so the tree is freed even if an add
    // call throws.
    Node owner(node);
    for (const auto& [when, then] : branches) {
        // Condition and result are added in turn, which fixes the order of the children. In a
        // searched CASE with one branch the condition is Child(0), the result Child(1) and an ELSE
        // Child(2).
        node->AddWhenExpression(when);
        node->AddResultExpression(then);
    }
    // Without an ELSE the node gives NULL when no branch is chosen.
    if (elseResult) node->SetElseResultExpression(elseResult);
    return owner;
}
Node Coalesce(const TQVNExprNodeArray& operands) { return Node(TQVNExprNodeCase::CreateCoalesce(operands)); }

// A condition that is NULL, as IN gives for a NULL tested value.
TQVNExprNode* NullCondition() { return Null(bftLogical); }

// Turns one evaluation into a string such as "12" followed by the type name, "NULL", or "error
// 30051". A NULL carries no type name, so such an expectation says nothing about the type. Wide
// text is converted to 8-bit here; tests with characters outside CP932 must read AsWideString
// instead. The exception of a ThrowingNode is not caught and fails the test.
std::string Outcome(TQVNExprNode& node) {
    try {
        const TQVNVariant* v = node.GetDataValue();
        if (v->IsNull()) return "NULL";
        return v->AsAnsiString() + " " + BaseFieldTypeToSQLName(v->DataType());
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    }
}

// The leading space matches the separator Outcome writes, so an expectation is simply the text
// plus one of these suffixes.
const std::string kVarchar = " " + BaseFieldTypeToSQLName(bftVarchar);
const std::string kWide = " " + BaseFieldTypeToSQLName(bftWideVarchar);
const std::string kInteger = " " + BaseFieldTypeToSQLName(bftSignedInt32);

// CP932: あ is 82 A0, ソ is 83 5C (its trail byte is the backslash).
const std::string kA = "\x82\xA0";
const std::string kSo = "\x83\x5C";

// Each row pairs a tree with the outcome of evaluating it. Lengths and positions in 8-bit text
// count bytes: 'a' + あ is 61 82 A0, so VARCHAR(2) would end on the lead byte 82 and only "a" is
// left. POS finds no backslash in 83 5C, because 5C is a trail byte there; with a real backslash
// behind it the answer is 3. Text that comes out empty is NULL, as after TRIM of blanks or a cast
// to length 0.
TEST(ExprFunctions, ValuesAndErrors) {
    struct Row {
        const char* what;
        // Trees are built while the table is filled and evaluated only in the loop at the end, so
        // a ThrowingNode in a row does no harm unless it is reached.
        Node node;
        std::string outcome;
    };
    // A simple CASE compares without regard to case and lets NULL match NULL, whereas POS tells
    // 'B' from 'b'. A searched CASE takes a branch only when its condition is true; a NULL
    // condition moves on to the next branch or the ELSE. SUBSTRING treats a start below 1 as 1 and
    // keeps the full length, so FROM -3 FOR 2 gives "ab". The INT32_MAX and INT32_MIN rows cover
    // start and length whose sum leaves the 32-bit range: 2 plus INT32_MAX must still give "bc".
    Row rows[] = {
        // CAST
        {"CAST(123 AS VARCHAR(2))", Cast(Int(123), aftString, Int(2)), "12" + kVarchar},
        {"CAST('12' AS INTEGER)", Cast(Str("12"), aftInteger), "12" + kInteger},
        {"CAST('x' AS INTEGER)", Cast(Str("x"), aftInteger), "error 30051"},
        {"CAST(NULL AS VARCHAR)", Cast(Null(), aftString), "NULL"},
        {"CAST('abc' AS VARCHAR(0))", Cast(Str("abc"), aftString, Int(0)), "NULL"},
        {"CAST('abc' AS VARCHAR(-5))", Cast(Str("abc"), aftString, Int(-5)), "NULL"},
        {"CAST('abc' AS VARCHAR(NULL))", Cast(Str("abc"), aftString, Null()), "error 30016"},
        {"CAST('a' + あ AS VARCHAR(2)) drops the halved character", Cast(Str("a" + kA), aftString, Int(2)),
         "a" + kVarchar},
        {"CAST(あ AS VARCHAR(2)) keeps it whole", Cast(Str(kA + "b"), aftString, Int(2)), kA + kVarchar},
        {"CAST('abcd' AS WIDE VARCHAR(3))", Cast(Str("abcd"), aftWideString, Int(3)), "abc" + kWide},
        {"CAST('abcdef' AS CHAR(3))", Cast(Str("abcdef"), aftChar, Int(3)), "abc " + BaseFieldTypeToSQLName(bftChar)},
        {"CAST(2.5 AS VARCHAR)", Cast(Dbl(2.5), aftString), "2.5" + kVarchar},
        // COALESCE and CASE
        {"COALESCE(NULL, NULL)", Coalesce({Null(), Null()}), "NULL"},
        {"COALESCE(NULL, 2, <never evaluated>)", Coalesce({Null(), Int(2), new ThrowingNode}), "2" + kInteger},
        {"CASE NULL WHEN NULL THEN 1 END", Case(Null(), {{Null(), Int(1)}}), "1" + kInteger},
        {"CASE 'abc' WHEN 'ABC' THEN 1 ELSE 2 END", Case(Str("abc"), {{Str("ABC"), Int(1)}}, Int(2)), "1" + kInteger},
        {"CASE 1 WHEN 2 THEN 1 END", Case(Int(1), {{Int(2), Int(1)}}), "NULL"},
        {"CASE 2 WHEN 1 THEN 10 WHEN 2 THEN 20 ELSE 30 END",
         Case(Int(2), {{Int(1), Int(10)}, {Int(2), Int(20)}}, Int(30)), "20" + kInteger},
        {"CASE WHEN FALSE THEN 1 WHEN TRUE THEN 2 END",
         Case(nullptr, {{Logical(false), Int(1)}, {Logical(true), Int(2)}}), "2" + kInteger},
        {"CASE WHEN TRUE THEN 1 WHEN <never evaluated> THEN 2 END",
         Case(nullptr, {{Logical(true), Int(1)}, {new ThrowingNode, Int(2)}}), "1" + kInteger},
        {"CASE WHEN NULL THEN 1 END", Case(nullptr, {{NullCondition(), Int(1)}}), "NULL"},
        {"CASE WHEN NULL THEN 1 ELSE 0 END", Case(nullptr, {{NullCondition(), Int(1)}}, Int(0)), "0" + kInteger},
        {"CASE WHEN NULL THEN 1 WHEN TRUE THEN 2 END",
         Case(nullptr, {{NullCondition(), Int(1)}, {Logical(true), Int(2)}}), "2" + kInteger},
        // ||
        {"'a' || NULL || 'b'", F(doCONCAT, Str("a"), Null(bftVarchar), Str("b")), "ab" + kVarchar},
        {"NULL || 'b'", F(doCONCAT, Null(bftVarchar), Str("b")), "b" + kVarchar},
        {"NULL || NULL", F(doCONCAT, Null(bftVarchar), Null(bftVarchar)), "NULL"},
        {"'a' || 5", F(doCONCAT, Str("a"), Int(5)), "a5" + kVarchar},
        {"5 || 6", F(doCONCAT, Int(5), Int(6)), "56" + kVarchar},
        {"NULL || 5 is text", F(doCONCAT, Null(), Int(5)), "5" + kVarchar},
        // UPPER, LOWER
        {"UPPER(5)", F(doUPPER, Int(5)), "5" + kVarchar},
        {"UPPER('a' + あ + 'z')", F(doUPPER, Str("a" + kA + "z")), "A" + kA + "Z" + kVarchar},
        {"UPPER(fullwidth a)", F(doUPPER, Str("\x82\x81")), "\x82\x60" + kVarchar},
        {"LOWER('AbC')", F(doLOWER, Str("AbC")), "abc" + kVarchar},
        // 81 F0 is the angstrom sign; its lower case is outside CP932, so it keeps its form.
        {"LOWER(angstrom sign + 'A')",
         F(doLOWER, Str("\x81\xF0"
                        "A")),
         "\x81\xF0"
         "a" +
             kVarchar},
        {"UPPER(wide)", F(doUPPER, WStr(u"abc")), "ABC" + kWide},
        {"UPPER(NULL)", F(doUPPER, Null(bftVarchar)), "NULL"},
        // TRIM family
        {"TRIM of blanks", F(doTRIM, Str("   ")), "NULL"},
        {"TRIM of blanks and control characters", F(doTRIM, Str(" \t\x01 a b \r\n")), "a b" + kVarchar},
        {"LTRIM", F(doLTRIM, Str("  a  ")), "a  " + kVarchar},
        {"RTRIM", F(doRTRIM, Str("  a  ")), "  a" + kVarchar},
        {"TRIM keeps double-byte text", F(doTRIM, Str(" " + kSo + " ")), kSo + kVarchar},
        {"TRIM of wide text", F(doTRIM, WStr(u"\t x \n")), "x" + kWide},
        // LENGTH
        {"LENGTH(NULL)", F(doLENGTH, Null(bftVarchar)), "0" + kInteger},
        {"LENGTH('abc')", F(doLENGTH, Str("abc")), "3" + kInteger},
        {"LENGTH of CP932 text counts bytes", F(doLENGTH, Str(kA + "b")), "3" + kInteger},
        {"LENGTH of wide text counts UTF-16 units", F(doLENGTH, WStr(u"a\U0001F600")), "3" + kInteger},
        {"LENGTH(12345)", F(doLENGTH, Int(12345)), "5" + kInteger},
        // POS
        {"POS('b', 'abc')", F(doPOS, Str("b"), Str("abc")), "2" + kInteger},
        {"POS('', 'abc')", F(doPOS, Str(""), Str("abc")), "0" + kInteger},
        {"POS('x', NULL)", F(doPOS, Str("x"), Null(bftVarchar)), "0" + kInteger},
        {"POS('x', 'abc')", F(doPOS, Str("x"), Str("abc")), "0" + kInteger},
        {"POS('B', 'abc') is case-sensitive", F(doPOS, Str("B"), Str("abc")), "0" + kInteger},
        {"POS of a trail byte never matches", F(doPOS, Str("\\"), Str(kSo)), "0" + kInteger},
        {"POS after a trail byte", F(doPOS, Str("\\"), Str(kSo + "\\")), "3" + kInteger},
        {"POS of a double-byte character", F(doPOS, Str(kA), Str("ab" + kA)), "3" + kInteger},
        {"POS wide in 8-bit", F(doPOS, WStr(u"c"), Str("abc")), "3" + kInteger},
        {"POS(3, 12345)", F(doPOS, Int(3), Int(12345)), "3" + kInteger},
        // SUBSTRING
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", F(doSUBSTRING, Str("abcdef"), Int(0), Int(2)), "ab" + kVarchar},
        {"SUBSTRING('abcdef' FROM -3 FOR 2)", F(doSUBSTRING, Str("abcdef"), Int(-3), Int(2)), "ab" + kVarchar},
        {"SUBSTRING('abc' FROM 5)", F(doSUBSTRING, Str("abc"), Int(5)), "NULL"},
        {"SUBSTRING('abc' FROM 2)", F(doSUBSTRING, Str("abc"), Int(2)), "bc" + kVarchar},
        {"SUBSTRING('abc' FROM 2 FOR 0)", F(doSUBSTRING, Str("abc"), Int(2), Int(0)), "NULL"},
        {"SUBSTRING('abc' FROM 2 FOR -1)", F(doSUBSTRING, Str("abc"), Int(2), Int(-1)), "NULL"},
        {"SUBSTRING huge start", F(doSUBSTRING, Str("abc"), Int(INT32_MAX), Int(INT32_MAX)), "NULL"},
        {"SUBSTRING huge length", F(doSUBSTRING, Str("abc"), Int(2), Int(INT32_MAX)), "bc" + kVarchar},
        {"SUBSTRING smallest start, huge length", F(doSUBSTRING, Str("abc"), Int(INT32_MIN), Int(INT32_MAX)),
         "abc" + kVarchar},
        {"SUBSTRING(NULL FROM 1)", F(doSUBSTRING, Null(bftVarchar), Int(1)), "NULL"},
        {"SUBSTRING(x FROM NULL)", F(doSUBSTRING, Str("abc"), Null()), "error 30016"},
        {"SUBSTRING(x FROM 1 FOR NULL)", F(doSUBSTRING, Str("abc"), Int(1), Null()), "error 30016"},
        {"SUBSTRING never ends inside a double-byte character", F(doSUBSTRING, Str("a" + kA + "b"), Int(1), Int(2)),
         "a" + kVarchar},
        {"SUBSTRING never starts on a trail byte", F(doSUBSTRING, Str("a" + kSo + "b"), Int(3), Int(2)),
         "b" + kVarchar},
        {"SUBSTRING of a double-byte character", F(doSUBSTRING, Str("a" + kA + "b"), Int(2), Int(2)), kA + kVarchar},
        {"SUBSTRING of wide text", F(doSUBSTRING, WStr(u"abcd"), Int(2), Int(2)), "bc" + kWide},
        {"SUBSTRING(12345 FROM 2 FOR 3)", F(doSUBSTRING, Int(12345), Int(2), Int(3)), "234" + kVarchar},
        // Another operator on a string-function node
        {"ABS on a string function", F(doABS, Str("a")), "error 30131"},
    };
    // The loop goes by reference because the rows own their nodes and cannot be copied. EXPECT
    // rather than ASSERT lets one run report all failing rows, each named by its description.
    for (Row& row : rows) EXPECT_EQ(Outcome(*row.node), row.outcome) << row.what;
}

// Plain 8-bit text is case-mapped without the trip through UTF-16; every
// ASCII character must come out as that trip gives it, and a text with one
// double-byte character still takes the trip.
TEST(ExprFunctions, CaseMappingOfPlainTextAgreesWithTheWidePath) {
    // Covers 1 to 127. Code 0 is left out because it is the terminator of 8-bit text.
    for (int code = 1; code < 0x80; ++code) {
        // The character stands between 'a' and 'Z', so UPPER and LOWER each have at least one
        // letter to change, even when the character itself is not a letter.
        const std::string text = std::string("a") + static_cast<char>(code) + "Z";
        for (const TQVNDataOperator op : {doUPPER, doLOWER}) {
            Node ansi = F(op, Str(text));
            // The same text goes in as UTF-16, so the wide result, converted back, serves as the
            // expected value and no table of case pairs is needed.
            Node wide = F(op, WStr(platform::Cp932ToUtf16(text)));
            const TQVNVariant* got = ansi->GetDataValue();
            // The type must be checked on its own, since reading both sides as 8-bit text would
            // hide a result that had become wide.
            EXPECT_EQ(got->DataType(), bftVarchar);
            EXPECT_EQ(got->AsAnsiString(), platform::Utf16ToCp932(wide->GetDataValue()->AsWideString()))
                << "character " << code << (op == doUPPER ? " UPPER" : " LOWER");
        }
    }
    // The letters around the double-byte character must change while its bytes 83 5C stay as they
    // are.
    EXPECT_EQ(Outcome(*F(doLOWER, Str("AB" + kSo + "C"))), "ab" + kSo + "c" + kVarchar);
    // Fullwidth a (82 81) becomes fullwidth A (82 60), a change that mapping ASCII letters alone
    // would miss. The literal is split because the following c would otherwise be read as part of
    // the hex escape.
    EXPECT_EQ(Outcome(*F(doUPPER, Str("ab\x82\x81" "c"))), std::string("AB\x82\x60" "C") + kVarchar);
}

TEST(ExprFunctions, CastWithoutSizeCutsAt4096Characters) {
    // The operand is longer than the limit, so the cut comes from the cast and not from the end of
    // the text.
    Node narrow = Cast(Str(std::string(5000, 'x')), aftString);
    EXPECT_EQ(narrow->GetDataValue()->AsAnsiString(), std::string(4096, 'x'));
    // 4095 'x' and a double-byte character: the character would be halved at
    // 4096.
    Node halved = Cast(Str(std::string(4095, 'x') + kA), aftString);
    // The operand has 4095 + 2 = 4097 bytes. Byte 4096 is the lead byte of the last character, so
    // the cut falls back to 4095.
    EXPECT_EQ(halved->GetDataValue()->AsAnsiString(), std::string(4095, 'x'));
    Node wide = Cast(WStr(std::u16string(5000, u'y')), aftWideString);
    // For wide text the limit counts UTF-16 units, so 4096 units remain, not 4096 bytes.
    EXPECT_EQ(wide->GetDataValue()->AsWideString(), std::u16string(4096, u'y'));
    // A surrogate pair across the cut is dropped whole.
    Node pair = Cast(WStr(u"ab\U0001F600"), aftWideString, Int(3));
    // The text has four units, two letters and two surrogates. A cut at 3 would keep the first
    // surrogate alone, so the result ends after 2.
    EXPECT_EQ(pair->GetDataValue()->AsWideString(), u"ab");
}

// A node of no known type.
class UnknownTypeNode : public TQVNExprNode {
public:
    UnknownTypeNode() : TQVNExprNode(false, false) {}
    TQVNVariant* GetDataValue() override { return &Value; }
    // A cast to text without a length needs the operand's type to work out its size; this answer
    // leaves it nothing to work from.
    TQVNAdvancedFieldType GetDataType() override { return aftUnknown; }
};

// Asks nodes for type and size only. The fields are all NULL in the record and need no values,
// because the answers come from the field definitions and from constant operands.
TEST(ExprFunctions, TypesAndSizesOverFixtureFields) {
    // Declared first so that it is destroyed last: the field nodes in the rows below keep a
    // pointer to it.
    FixtureCursor cursor;
    // Makes a new node on each call, since the parent it is given to will delete it.
    auto field = [&](const char* name) { return new TQVNExprNodeField(&cursor, name, ""); };
    // The temporary Node frees the field node at the end of the expression, once its size has been
    // read.
    auto sizeOf = [&](const char* name) { return Node(field(name))->GetDataSize(); };
    // These sizes are read from the fields themselves, so the rows state that a function keeps its
    // operand's size without fixing the number.
    const int32_t sSize = sizeOf("S");
    const int32_t cSize = sizeOf("C");
    const int32_t wcSize = sizeOf("WC");
    const int32_t iSize = sizeOf("I");
    struct Row {
        const char* what;
        Node node;
        TQVNAdvancedFieldType type;
        int32_t size;
    };
    // The cast sizes leave room for the longest value: 11 characters hold -2147483648, 20 hold
    // -9223372036854775808 and 6 hold -32768. An explicit length wins over the field's size, as
    // VARCHAR(7) shows, and results that are not text report 0, except UPPER over an integer
    // field, which passes on the field's type and size.
    Row rows[] = {
        {"CAST(I AS VARCHAR)", Cast(field("I"), aftString), aftString, 11},
        {"CAST(L AS VARCHAR)", Cast(field("L"), aftString), aftString, 20},
        {"CAST(SM AS VARCHAR)", Cast(field("SM"), aftString), aftString, 6},
        {"CAST(D AS VARCHAR)", Cast(field("D"), aftString), aftString, 26},
        {"CAST(DT AS VARCHAR)", Cast(field("DT"), aftString), aftString, 26},
        {"CAST(B AS VARCHAR)", Cast(field("B"), aftString), aftString, 5},
        {"CAST(CU AS VARCHAR)", Cast(field("CU"), aftString), aftString, 21},
        {"CAST(C AS VARCHAR)", Cast(field("C"), aftString), aftString, 4096},
        {"CAST(WC AS WIDE VARCHAR)", Cast(field("WC"), aftWideString), aftWideString, 4096},
        {"CAST(S AS VARCHAR): the field's size", Cast(field("S"), aftString), aftString, sSize},
        {"CAST(S AS VARCHAR(7))", Cast(field("S"), aftString, Int(7)), aftString, 7},
        {"CAST(S AS INTEGER)", Cast(field("S"), aftInteger), aftInteger, 0},
        {"UPPER(S)", F(doUPPER, field("S")), aftString, sSize},
        {"UPPER(C)", F(doUPPER, field("C")), aftString, cSize},
        {"TRIM(WC)", F(doTRIM, field("WC")), aftWideString, wcSize},
        {"UPPER(I)", F(doUPPER, field("I")), aftInteger, iSize},
        {"LENGTH(S)", F(doLENGTH, field("S")), aftInteger, 0},
        {"POS('a', S)", F(doPOS, Str("a"), field("S")), aftInteger, 0},
        {"SUBSTRING(S FROM 2)", F(doSUBSTRING, field("S"), Int(2)), aftString, sSize},
        {"SUBSTRING(NULL FROM 2 FOR 9)", F(doSUBSTRING, Null(bftVarchar), Int(2), Int(9)), aftString, 9},
        {"SUBSTRING(NULL FROM 2)", F(doSUBSTRING, Null(bftVarchar), Int(2)), aftString, 4096},
        {"SUBSTRING(C FROM 2)", F(doSUBSTRING, field("C"), Int(2)), aftString, cSize},
    };
    for (Row& row : rows) {
        EXPECT_EQ(row.node->GetDataType(), row.type) << row.what;
        EXPECT_EQ(row.node->GetDataSize(), row.size) << row.what;
    }
    Node unknown = Cast(new UnknownTypeNode, aftString);
    // The error appears when the size is asked for; building the cast over an unknown type raises
    // nothing.
    EXPECT_EQ(CodeOf([&] { unknown->GetDataSize(); }), 30466);
    Node nullSize = Cast(field("S"), aftString, Null());
    // A NULL length gives the same code here as it does on evaluation in ValuesAndErrors.
    EXPECT_EQ(CodeOf([&] { nullSize->GetDataSize(); }), 30016);
    // CASE answers an unknown type without an error.
    Node empty = Case(nullptr, {});
    // A searched CASE with no branches and no ELSE has no result to take a type from.
    EXPECT_EQ(empty->GetDataType(), aftUnknown);
    EXPECT_EQ(empty->GetDataSize(), 0);
}

TEST(ExprFunctions, LargeFieldsThroughStringFunctions) {
    FixtureCursor cursor;
    uint8_t* record = cursor.FCurrentRecordBuffer;
    // One blank, four letters, a blank, two bytes for あ and a last blank make 9 bytes, the LENGTH
    // expected below. The outer blanks give TRIM something to remove.
    cursor.SetLarge(record, fC, " memo " + kA + " ");
    const std::u16string wide = u"\u00E9t\u00E9 \u65E5";  // é is not in CP932
    // SetLarge takes raw bytes, so the UTF-16 units are passed as they lie in memory, two bytes
    // each: 5 units become 10 bytes.
    cursor.SetLarge(record, fWC, std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
    auto field = [&](const char* name) { return new TQVNExprNodeField(&cursor, name, ""); };

    EXPECT_EQ(Outcome(*F(doUPPER, field("C"))), " MEMO " + kA + " " + kVarchar);
    EXPECT_EQ(Outcome(*F(doTRIM, field("C"))), "memo " + kA + kVarchar);
    EXPECT_EQ(Outcome(*F(doLENGTH, field("C"))), "9" + kInteger);
    // A wide CLOB stays wide: its characters outside CP932 survive.
    Node upper = F(doUPPER, field("WC"));
    // Read as wide text on purpose, because Outcome would convert to CP932 and lose the accented
    // letters.
    EXPECT_EQ(upper->GetDataValue()->AsWideString(), u"\u00C9T\u00C9 \u65E5");
    // Counts units, 5, and not the 10 bytes the content was stored as.
    EXPECT_EQ(Outcome(*F(doLENGTH, field("WC"))), "5" + kInteger);
    Node sub = F(doSUBSTRING, field("WC"), Int(1), Int(3));
    // Positions 1 to 3 count units as well, so the blank and the last character are cut off.
    EXPECT_EQ(sub->GetDataValue()->AsWideString(), u"\u00E9t\u00E9");
}

TEST(ExprFunctions, CaseInsertsCastsOnceWhenSizeIsAsked) {
    // CASE WHEN TRUE THEN 1 ELSE 'xyz' END
    Node owner = Case(nullptr, {{Logical(true), Int(1)}}, Str("xyz"));
    auto& node = static_cast<TQVNExprNodeCase&>(*owner);
    // Remembers the original constant to show later that the cast wraps it instead of replacing it
    // with another node.
    TQVNExprNode* one = node.FResultExpressions[0];
    // Asking for the type already answers text for the mix of integer and text, yet leaves the
    // tree unchanged, as the integer outcome on the next line shows.
    EXPECT_EQ(node.GetDataType(), aftString);
    EXPECT_EQ(Outcome(node), "1" + kInteger);  // before: the integer as it is

    // The larger of 11, for the integer as text, and 3, for 'xyz'. This call is also the one that
    // inserts the cast, so the checks on the tree have to follow it.
    EXPECT_EQ(node.GetDataSize(), 11);
    auto* cast = dynamic_cast<TQVNExprNodeCast*>(node.FResultExpressions[0]);
    // ASSERT stops the test here, because the next line follows the pointer.
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->Child(0), one);
    // The node reaches a result both through its children and through FResultExpressions, so both
    // must point to the cast; otherwise one of them would bypass it.
    EXPECT_EQ(node.Child(1), cast);  // the same place among the children
    EXPECT_EQ(node.FElseResultExpression,
              node.Child(2));  // already text: left alone
    EXPECT_EQ(Outcome(node), "1" + kVarchar);

    EXPECT_EQ(node.GetDataSize(), 11);  // asked again: no second cast
    EXPECT_EQ(node.FResultExpressions[0], cast);
    // Condition, result and ELSE: the cast took the place of the integer instead of being added as
    // a fourth child.
    EXPECT_EQ(node.ChildCount(), 3);
}

TEST(ExprFunctions, CaseLinksTheChosenResultInsteadOfCopying) {
    FixtureCursor cursor;
    cursor.SetText(cursor.FCurrentRecordBuffer, fS, "stored");
    // The raw pointer is kept only for comparing; the CASE node owns the field node from the next
    // line on.
    auto* field = new TQVNExprNodeField(&cursor, "S", "");
    Node node = Case(nullptr, {{Logical(true), field}});
    const TQVNVariant* result = node->GetDataValue();
    EXPECT_TRUE(result->IsDataLinked());
    // Equal addresses prove that the CASE result refers to the field's data and made no copy of
    // it.
    EXPECT_EQ(result->pData(), field->GetDataValue()->pData());
    EXPECT_EQ(result->AsAnsiString(), "stored");
    // Evaluated again after the row changed: the new value, and nothing freed twice.
    cursor.SetText(cursor.FCurrentRecordBuffer, fS, "changed");
    // The node is evaluated again instead of reading the earlier result, because linked data
    // follows its source and is valid only for the evaluation that produced it.
    EXPECT_EQ(node->GetDataValue()->AsAnsiString(), "changed");
}

TEST(ExprFunctions, CoalesceAndConcatInsertCasts) {
    // The text operand makes the common type text. The NULL has the default integer type, so it
    // needs a cast just as 42 does.
    Node coalesceOwner = Coalesce({Null(), Int(42), Str("ab")});
    auto& coalesce = static_cast<TQVNExprNodeCase&>(*coalesceOwner);
    // The largest of 11, 11 and 2. As with CASE, asking for the size is what inserts the casts
    // checked next.
    EXPECT_EQ(coalesce.GetDataSize(), 11);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_NE(dynamic_cast<TQVNExprNodeCast*>(coalesce.Child(i)), nullptr) << i;
        // FCoalesceNodes and the children must be updated together and name the same cast.
        EXPECT_EQ(coalesce.FCoalesceNodes[static_cast<size_t>(i)], coalesce.Child(i)) << i;
    }
    EXPECT_EQ(dynamic_cast<TQVNExprNodeCast*>(coalesce.Child(2)), nullptr);
    // The NULL is passed over even behind its cast, and 42 comes back as text.
    EXPECT_EQ(Outcome(coalesce), "42" + kVarchar);

    Node concat = F(doCONCAT, Str("ab"), Int(7), Str("c"));
    EXPECT_EQ(concat->GetDataType(), aftString);
    // Concatenation adds the sizes where CASE takes the largest: 2 for "ab", 11 for the integer as
    // text and 1 for "c".
    EXPECT_EQ(concat->GetDataSize(), 2 + 11 + 1);
    EXPECT_NE(dynamic_cast<TQVNExprNodeCast*>(concat->Child(1)), nullptr);
    EXPECT_EQ(dynamic_cast<TQVNExprNodeCast*>(concat->Child(0)), nullptr);
    // A repeated question gives the same sum over the tree that now holds the cast.
    EXPECT_EQ(concat->GetDataSize(), 14);
    EXPECT_EQ(Outcome(*concat), "ab7c" + kVarchar);
}

TEST(ExprFunctions, ConcatSizePastTheIntegerRangeRaises) {
    FixtureCursor cursor;
    // The cast reports INT32_MAX as its size, and 2 more for "bc" makes 2147483649, past the
    // 32-bit limit of 2147483647. release() passes ownership to the concatenation; without it two
    // owners would delete the cast.
    Node concat = F(doCONCAT, Cast(Str("a"), aftString, Int(INT32_MAX)).release(), Str("bc"));
    EXPECT_THROW(concat->GetDataSize(), platform::EIntOverflow);
}

TEST(ExprFunctions, SearchedCaseOverFixtureRowsWithNulls) {
    // CASE WHEN I IN (1, 2) THEN 1 ELSE 0 END over rows with I = 1, 3, NULL.
    FixtureCursor cursor;
    // New records start with all fields NULL, so the third row needs no setter to have I NULL.
    uint8_t* rows[] = {cursor.NewRecord(), cursor.NewRecord(), cursor.NewRecord()};
    cursor.SetInt(rows[0], fI, 1);
    cursor.SetInt(rows[1], fI, 3);
    // The first operand is the tested value, the other two are the list.
    auto* in = new TQVNExprNodeBoolean(doIN, new TQVNExprNodeField(&cursor, "I", ""), Int(1), Int(2), false, false);
    Node node = Case(nullptr, {{in, Int(1)}}, Int(0));
    std::string seen;
    for (uint8_t* row : rows) {
        // Moves the whole tree, down to the field node under IN, to the next record. The same tree
        // serves all rows, so anything left over from the row before would show.
        node->AssignCursorBuffer(row, false);
        seen += Outcome(*node) + ";";
    }
    // 1 is in the list and gives 1; 3 is not and gives 0. For NULL the IN condition is itself
    // NULL, which does not select the branch, so the ELSE gives 0.
    EXPECT_EQ(seen, "1" + kInteger + ";0" + kInteger + ";0" + kInteger + ";");
}

}  // namespace

// UPPER and LOWER of a text cell, row after row: the value left is the one
// the general store leaves (type, size up to the terminator, NULL for an
// empty text), whether the text is plain, CP932 or empty, and whatever the
// row before left in the node.
TEST(ExprFunctions, CaseMappingOfACellStoresWhatTheGeneralStoreStores) {
    FixtureCursor cursor;
    // Gives the place and width of the S slot, so the test can write the cell's bytes itself.
    const TQVNFieldDef& def = *cursor.FFieldDefs.GetFieldDef(fS);
    struct Row {
        std::string text;
        std::string upper;
        std::string lower;
    };
    // The order matters, since one node goes through all rows: after the 19 letters come an empty
    // text and shorter ones, so a stale size, NULL state or tail would be noticed. In the fifth
    // row the trail byte 41 equals the code of 'A', and LOWER must not turn it into 61.
    const Row rows[] = {
        {"ab", "AB", "ab"},
        {std::string(19, 'm'), std::string(19, 'M'), std::string(19, 'm')},
        {"", "", ""},
        {"xY" + kA, "XY" + kA, "xy" + kA},
        // U+30A2 is 83 41: its trail byte is no letter to map.
        {"\x83\x41" "b", "\x83\x41" "B", "\x83\x41" "b"},
        {"Q", "Q", "q"},
    };
    for (const TQVNDataOperator op : {doUPPER, doLOWER}) {
        // Created once per operator and kept for all rows, so each evaluation starts from what the
        // previous row left in the node.
        Node node = F(op, new TQVNExprNodeField(&cursor, "S", ""));
        for (const Row& row : rows) {
            uint8_t* record = cursor.NewRecord();
            // A cell that is not NULL, its text ending before its slot does.
            SetBufferBit(false, fS, record);
            // Fills the slot with 'z' first, so reading past the terminator would add visible
            // letters to the result.
            std::memset(record + def.MemoryOffset, 'z', static_cast<size_t>(def.MemoryDataSize));
            // The extra byte copies the terminator. Writing to memory directly also allows an
            // empty text in a cell whose null bit is clear.
            std::memcpy(record + def.MemoryOffset, row.text.c_str(), row.text.size() + 1);
            node->AssignCursorBuffer(record, false);
            const TQVNVariant& got = *node->GetDataValue();
            TQVNVariant expected;
            // Builds the expected value through the variant's ordinary text setter, so type, size
            // and NULL state come from that path and are not spelled out in the table.
            expected.Clear(bftVarchar);
            expected.SetAsAnsiString(op == doUPPER ? row.upper : row.lower);
            const std::string what = (op == doUPPER ? "UPPER " : "LOWER ") + row.text;
            EXPECT_EQ(got.IsNull(), expected.IsNull()) << what;
            EXPECT_EQ(got.DataType(), bftVarchar) << what;
            // Once either side is NULL there is no size or text left to compare; the check above
            // has already reported a mismatch.
            if (got.IsNull() || expected.IsNull()) continue;
            EXPECT_EQ(got.DataSize(), expected.DataSize()) << what;
            EXPECT_EQ(got.AsAnsiString(), expected.AsAnsiString()) << what;
            // The record still holds the text before mapping, so the mapped text must be the
            // node's own data and not a link into the cell.
            EXPECT_FALSE(got.IsDataLinked()) << what;
        }
    }
}
