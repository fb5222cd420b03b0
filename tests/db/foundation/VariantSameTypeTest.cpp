// Typed values met at every row in their own type: same-typed numbers
// compared straight from their bytes, and the fixed setters and getters
// writing and reading a value's own buffer of that type. Each must answer
// exactly as the general path does: the sort key's byte order is the
// comparison's independent oracle, and a value that is borrowed, short or
// of another type must still convert rather than take the bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNVariant.h"

namespace {

struct Number {
    TQVNBaseFieldType type;
    std::vector<uint8_t> bytes;
};

template <typename T>
Number Of(TQVNBaseFieldType type, T v) {
    Number n{type, std::vector<uint8_t>(sizeof v)};
    std::memcpy(n.bytes.data(), &v, sizeof v);
    return n;
}

int Sign(TQVNCompareResult r) { return r == cmprLower ? -1 : r == cmprGreater ? 1 : 0; }

int KeyOrder(const Number& a, const Number& b) {
    std::string ka, kb;
    EXPECT_TRUE(AppendTypedValueSortKey(a.bytes.data(), a.type, static_cast<int32_t>(a.bytes.size()), false, ka));
    EXPECT_TRUE(AppendTypedValueSortKey(b.bytes.data(), b.type, static_cast<int32_t>(b.bytes.size()), false, kb));
    const int c = ka.compare(kb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TQVNCompareResult CompareNumbers(const Number& a, const Number& b, int32_t sizeA, int32_t sizeB) {
    return CompareTypedValues(a.bytes.data(), b.bytes.data(), a.type, b.type, false, false, -1, false, 0, sizeA,
                              sizeB);
}

TEST(VariantSameType, NumbersOfOneTypeCompareAsTheirSortKeysOrderThem) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<Number>> families = {
        {Of<int32_t>(bftSignedInt32, INT32_MIN), Of<int32_t>(bftSignedInt32, -1), Of<int32_t>(bftSignedInt32, 0),
         Of<int32_t>(bftSignedInt32, 1), Of<int32_t>(bftSignedInt32, 65536), Of<int32_t>(bftSignedInt32, INT32_MAX)},
        {Of<int32_t>(bftDate, -693593), Of<int32_t>(bftDate, 0), Of<int32_t>(bftDate, 730120)},
        {Of<int32_t>(bftTime, 0), Of<int32_t>(bftTime, 1), Of<int32_t>(bftTime, 86399999)},
        {Of<int64_t>(bftSignedInt64, INT64_MIN), Of<int64_t>(bftSignedInt64, -4294967296LL),
         Of<int64_t>(bftSignedInt64, 0), Of<int64_t>(bftSignedInt64, 4294967296LL),
         Of<int64_t>(bftSignedInt64, INT64_MAX)},
        {Of<double>(bftDouble, -kInf), Of<double>(bftDouble, -1e300), Of<double>(bftDouble, -0.5),
         Of<double>(bftDouble, -0.0), Of<double>(bftDouble, 0.0), Of<double>(bftDouble, 4.9e-324),
         Of<double>(bftDouble, 62.5), Of<double>(bftDouble, kInf)},
        {Of<double>(bftCurrency, -922337203685477.5807), Of<double>(bftCurrency, -0.0001),
         Of<double>(bftCurrency, 0.0), Of<double>(bftCurrency, 12.34)},
    };
    for (const auto& family : families) {
        for (const Number& a : family) {
            for (const Number& b : family) {
                const TQVNCompareResult full = CompareNumbers(a, b, static_cast<int32_t>(a.bytes.size()),
                                                              static_cast<int32_t>(b.bytes.size()));
                EXPECT_EQ(Sign(full), KeyOrder(a, b)) << BaseFieldTypeToSQLName(a.type);
                // An unknown size trusts the type's width, as a key step gives it.
                EXPECT_EQ(CompareNumbers(a, b, -1, -1), full) << BaseFieldTypeToSQLName(a.type);
            }
        }
    }
}

TEST(VariantSameType, ANaNEqualsEveryNumberAndAShortBufferIsReadAsFarAsItGoes) {
    const Number nan = Of<double>(bftDouble, std::numeric_limits<double>::quiet_NaN());
    for (const double v : {-1.0, 0.0, 1e300}) {
        const Number other = Of<double>(bftDouble, v);
        EXPECT_EQ(CompareNumbers(nan, other, 8, 8), cmprEqual) << v;
        EXPECT_EQ(CompareNumbers(other, nan, 8, 8), cmprEqual) << v;
    }
    // Two bytes of an Integer cell: the rest reads as zeros, never past the
    // buffer, so 0x00018000 stored compares as 0x8000 against 0x8000.
    const Number cell = Of<int32_t>(bftSignedInt32, 0x00018000);
    const Number plain = Of<int32_t>(bftSignedInt32, 0x8000);
    EXPECT_EQ(CompareNumbers(cell, plain, 2, 4), cmprEqual);
    EXPECT_EQ(CompareNumbers(cell, plain, 4, 4), cmprGreater);
    const Number wide = Of<int64_t>(bftSignedInt64, int64_t{1} << 40);
    const Number low = Of<int64_t>(bftSignedInt64, 0);
    EXPECT_EQ(CompareNumbers(wide, low, 4, 8), cmprEqual);
    EXPECT_EQ(CompareNumbers(wide, low, 8, 8), cmprGreater);
}

TEST(VariantSameType, SettersWriteOnlyTheValuesOwnBufferOfTheirType) {
    // A value borrowing a record's cell leaves the cell as it was.
    int32_t cell = 41;
    TQVNVariant borrowed;
    borrowed.SetData(&cell, 4, bftSignedInt32, false);
    borrowed.SetAsInteger(42);
    EXPECT_EQ(cell, 41);
    EXPECT_EQ(borrowed.AsInteger(), 42);
    EXPECT_FALSE(borrowed.IsDataLinked());

    // Same width, other type: the setter converts into the value's type.
    TQVNVariant real;
    real.SetAsDouble(1.5);
    real.SetAsInt64(7);
    EXPECT_EQ(real.DataType(), bftDouble);
    EXPECT_EQ(real.AsDouble(), 7.0);
    TQVNVariant money;
    money.SetAsCurrency(2.25);
    money.SetAsDouble(3.5);
    EXPECT_EQ(money.DataType(), bftCurrency);
    EXPECT_EQ(money.AsCurrency(), 3.5);
    TQVNVariant day;
    day.SetAsQVNDate(730120);
    day.SetAsInteger(5);
    EXPECT_EQ(day.DataType(), bftDate);
    EXPECT_EQ(day.AsQVNDate(), 5);

    // A short own buffer grows to the type's width.
    const uint8_t two[2] = {0x34, 0x12};
    TQVNVariant shortValue;
    shortValue.SetData(two, 2, bftSignedInt32, true);
    EXPECT_EQ(shortValue.AsInteger(), 0x1234);
    shortValue.SetAsInteger(70000);
    EXPECT_EQ(shortValue.DataSize(), 4);
    EXPECT_EQ(shortValue.AsInteger(), 70000);

    // A NULL keeps its buffer for the next setter and reads as an error.
    TQVNVariant flag;
    flag.SetAsLogical(true);
    flag.SetNull();
    int32_t code = 0;
    try {
        static_cast<void>(flag.AsLogical());
    } catch (const EQVNException& e) {
        code = e.NativeError;
    }
    EXPECT_EQ(code, 30016);
    flag.SetAsLogical(false);
    EXPECT_FALSE(flag.IsNull());
    EXPECT_FALSE(flag.AsLogical());
}

// The Logical accessors take the bytes only of an own Logical of its
// width: a borrowed cell stays as its lender left it, a short buffer grows,
// and a value of another type (even one of two bytes) converts.
struct LogicalCase {
    const char* Name;
    TQVNBaseFieldType Type;
    std::vector<uint8_t> Bytes;
    bool Borrowed;
    int Read;  // 1 true, 0 false, -1 raises
    bool Set;
    const char* After;  // type and bytes after SetAsLogical(Set)
};

std::string Described(const TQVNVariant& v) {
    std::string out = std::to_string(static_cast<int>(v.DataType())) + (v.IsNull() ? " null" : "");
    static const char kDigits[] = "0123456789ABCDEF";
    for (int32_t i = 0; v.pData() && i < v.DataSize(); ++i) {
        out += ' ';
        out += kDigits[v.pData()[i] >> 4];
        out += kDigits[v.pData()[i] & 15];
    }
    return out;
}

TEST(VariantSameType, LogicalAccessorsTakeTheBytesOnlyOfAnOwnLogicalOfItsWidth) {
    const std::string logical = std::to_string(static_cast<int>(bftLogical));
    const LogicalCase cases[] = {
        {"own true", bftLogical, {0xFF, 0xFF}, false, 1, false, "00 00"},
        {"own one is true", bftLogical, {0x01, 0x00}, false, 1, true, "FF FF"},
        {"own false", bftLogical, {0x00, 0x00}, false, 0, true, "FF FF"},
        {"high byte alone is true", bftLogical, {0x00, 0x01}, false, 1, false, "00 00"},
        {"borrowed false", bftLogical, {0x00, 0x00}, true, 0, true, "FF FF"},
        {"borrowed true", bftLogical, {0xFF, 0xFF}, true, 1, false, "00 00"},
        {"borrowed one byte", bftLogical, {0x01}, true, 1, false, "00 00"},
        {"own one byte", bftLogical, {0x01}, false, 1, true, "FF FF"},
        {"Integer whose low half is zero", bftSignedInt32, {0x00, 0x00, 0x01, 0x00}, false, 1, true, nullptr},
        {"Integer zero", bftSignedInt32, {0x00, 0x00, 0x00, 0x00}, false, 0, false, nullptr},
        {"Smallint 256", bftSignedInt16, {0x00, 0x01}, false, 1, false, nullptr},
        {"two-byte text", bftVarchar, {'a', 0x00}, false, 0, true, nullptr},
    };
    for (const LogicalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> lender = c.Bytes;
        TQVNVariant v;
        v.SetData(lender.data(), static_cast<int32_t>(lender.size()), c.Type, !c.Borrowed);
        int read = -1;
        try {
            read = v.AsLogical() ? 1 : 0;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(read, c.Read);
        // What the setter leaves: the general setter's answer on a copy that
        // cannot take the inline path (a borrowed value of the same bytes
        // always converts through it) when no bytes are given.
        std::string expected;
        if (c.After != nullptr) {
            expected = logical + " " + c.After;
        } else {
            TQVNVariant general;
            std::vector<uint8_t> other = c.Bytes;
            general.SetData(other.data(), static_cast<int32_t>(other.size()), c.Type, false);
            try {
                general.SetAsLogical(c.Set);
                expected = Described(general);
            } catch (const std::exception&) {
                expected = "raises";
            }
        }
        std::string after;
        try {
            v.SetAsLogical(c.Set);
            after = Described(v);
        } catch (const std::exception&) {
            after = "raises";
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(lender, c.Bytes) << "the lender's bytes changed";
        if (after != "raises") {
            EXPECT_EQ(v.DataType(), c.Type == bftLogical ? bftLogical : c.Type);
            EXPECT_FALSE(v.IsDataLinked());
            EXPECT_EQ(v.AsLogical(), c.Set);
        }
    }

    // A typeless NULL raises on read and becomes an own Logical when set.
    TQVNVariant fresh;
    EXPECT_THROW(static_cast<void>(fresh.AsLogical()), EQVNException);
    fresh.SetAsLogical(true);
    EXPECT_EQ(Described(fresh), logical + " FF FF");
}

TEST(VariantSameType, GettersConvertAValueOfAnotherType) {
    TQVNVariant real;
    real.SetAsDouble(-2.0);
    EXPECT_EQ(real.AsInt64(), -2);
    EXPECT_EQ(real.AsInteger(), -2);
    TQVNVariant big;
    big.SetAsInt64(int64_t{1} << 40);
    EXPECT_EQ(big.AsDouble(), std::ldexp(1.0, 40));
    TQVNVariant small;
    small.SetAsSmallint(-3);
    EXPECT_EQ(small.AsInt64(), -3);
    EXPECT_EQ(small.AsDouble(), -3.0);
}

}  // namespace
