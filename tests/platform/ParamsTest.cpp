#include "platform/data/Params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/os/Exception.h"

namespace {

using namespace platform;

std::vector<std::string> Names(const Params& params) {
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i).Name());
    return names;
}

TEST(ParseSQL, ReplacesParametersAndCreatesOnePerDistinctName) {
    struct Case {
        std::string sql;
        std::string text;
        std::vector<std::string> names;
    };
    // 0x83 0x65 is a katakana whose trail byte reads as 'e'; 0x95 0x5C one
    // whose trail byte is a backslash.
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :b_2", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "b_2"}},
        {"UPDATE T SET X = :x WHERE Y = :X OR Z = :y", "UPDATE T SET X = ? WHERE Y = ? OR Z = ?", {"x", "y"}},
        {"SELECT ':A', \":B\" FROM T WHERE C = :C", "SELECT ':A', \":B\" FROM T WHERE C = ?", {"C"}},
        {"SELECT ':' || \"a:b\" FROM T", "SELECT ':' || \"a:b\" FROM T", {}},
        {"a : b :: c :", "a : b :: c :", {}},
        {"x::y", "x:?", {"y"}},
        {"WHERE N = :\x83\x65\x83\x58\x83\x67 AND M = :1st", "WHERE N = ? AND M = ?", {"\x83\x65\x83\x58\x83\x67", "1st"}},
        {"WHERE N = '\x95\x5C' AND M = :m", "WHERE N = '\x95\x5C' AND M = ?", {"m"}},
        {"WHERE N = 'open :quote", "WHERE N = 'open :quote", {}},
        {"WHERE N = :\x83", "WHERE N = ?", {"\x83"}},  // a lead byte cut off by the end
        {"\x83'a:b' :c", "\x83'a:b' ?", {"c"}},  // a stray lead byte does not swallow the quote
        // Plain text runs up to a quote or colon and resumes after it.
        {"\x83\x65:x \x83\x65'q'\x95\x5C:y", "\x83\x65? \x83\x65'q'\x95\x5C?", {"x", "y"}},
        {"a:", "a:", {}},
        {"abc\x83", "abc\x83", {}},  // text ending in a lead byte
        {"A = 1 AND B IN (2, 3)", "A = 1 AND B IN (2, 3)", {}},
        // No colon anywhere: quotes, even one left open, pass as they stand.
        {"WHERE N = 'it''s' AND \"M x\" = 'open", "WHERE N = 'it''s' AND \"M x\" = 'open", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        Params params;
        EXPECT_EQ(params.ParseSQL(c.sql, true), c.text) << c.sql;
        EXPECT_EQ(Names(params), c.names) << c.sql;
        for (int i = 0; i < params.Count(); ++i) EXPECT_EQ(params.Items(i).DataType(), ftUnknown);
        Params untouched;
        EXPECT_EQ(untouched.ParseSQL(c.sql, false), c.text) << c.sql;
        EXPECT_EQ(untouched.Count(), 0);
    }
}

TEST(Params, LookupsIgnoreCaseAndAMissingNameNamesTheOwner) {
    Component query(nullptr);
    query.SetName("Query1");
    Params params(&query);
    params.ParseSQL("WHERE A = :Code", true);
    EXPECT_EQ(&params.ParamByName("CODE"), &params.Items(0));
    EXPECT_EQ(params.FindParam("none"), nullptr);
    try {
        params.ParamByName("NONE");
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Query1: Parameter 'NONE' not found");
    }
    EXPECT_THROW(params.Items(1), EListError);
}

TEST(Params, ValuesBindAndCopyByName) {
    Params source;
    source.Add("ID").SetAsInteger(42);
    source.Add("NAME").SetAsString("abc");
    source.Add("MEMO").SetAsWideMemo(u"\u3042");
    Param& empty = source.Add("NOTE");
    EXPECT_FALSE(empty.Bound());
    EXPECT_TRUE(empty.IsNull());

    const Param& id = source.Items(0);
    EXPECT_TRUE(id.Bound());
    EXPECT_EQ(id.DataType(), ftInteger);
    EXPECT_EQ(id.AsString(), "42");
    EXPECT_EQ(source.Items(1).DataType(), ftString);
    EXPECT_EQ(source.Items(2).DataType(), ftWideMemo);
    EXPECT_EQ(source.Items(2).AsString(), "\x82\xA0");
    EXPECT_THROW(source.Items(1).AsInteger(), EConvertError);

    Params target;
    target.ParseSQL("VALUES (:name, :id, :other)", true);
    target.AssignValues(source);
    EXPECT_EQ(target.ParamByName("ID").AsInteger(), 42);
    EXPECT_EQ(target.ParamByName("NAME").AsString(), "abc");
    EXPECT_FALSE(target.ParamByName("OTHER").Bound());

    Params copy;
    copy.Assign(source);
    EXPECT_EQ(Names(copy), Names(source));
    copy.Items(0).Clear();
    EXPECT_TRUE(copy.Items(0).IsNull());
    EXPECT_EQ(copy.Items(0).DataType(), ftInteger);
    EXPECT_EQ(source.Items(0).AsInteger(), 42);
}

// A number read as currency is rounded to the nearest ten-thousandth, as a
// field reads it; one beyond the currency's range is refused, never turned
// into an arbitrary amount.
TEST(Params, NumbersReadAsCurrencyRoundOrAreRefused) {
    struct Case {
        const char* what;
        double value;
        int64_t tenThousandths;
    };
    const Case held[] = {
        {"a price whose product with 10000 falls just short", 19.99, 199900},
        {"a fraction just below a ten-thousandth", 0.57, 5700},
        {"a negative amount", -12.3456, -123456},
        {"zero", 0.0, 0},
        {"the largest double a currency holds", 922337203685477.5, 9223372036854775000},
        {"the double nearest the largest currency", 922337203685477.625, INT64_MAX},
    };
    for (const Case& c : held) {
        Params params;
        params.Add("P").SetAsFloat(c.value);
        EXPECT_EQ(params.Items(0).AsCurrency(), c.tenThousandths) << c.what;
    }
    for (const double huge : {1e300, -1e300, 922337203685477.75, -922337203685477.75,
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        Params params;
        params.Add("P").SetAsFloat(huge);
        EXPECT_THROW(params.Items(0).AsCurrency(), ERangeError) << huge;
    }
    // A currency value and an integer are read as they are.
    Params params;
    params.Add("C").SetAsCurrency(INT64_MAX);
    params.Add("I").SetAsInteger(-7);
    EXPECT_EQ(params.Items(0).AsCurrency(), INT64_MAX);
    EXPECT_EQ(params.Items(1).AsCurrency(), -70000);
}

}  // namespace
