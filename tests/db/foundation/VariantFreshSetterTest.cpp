// The integer and 8-bit text setters on a value with no buffer yet (a
// constant the parse makes) store straight into the value. Whatever the
// value held before, each setter must leave the same type, size, bytes and
// NULL flag, and give every engine block back.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNVariant.h"
#include "VariantTestUtil.h"

namespace {

struct Start {
    const char* name;
    std::function<void(TQVNVariant&)> make;  // on a typeless fresh value
};

// Every state a setter may meet: no buffer of any kind, a borrowed NULL,
// and own values of each kind (slot, block, other types, NULL over bytes).
std::vector<Start> Starts(const std::string& longText) {
    return {
        {"fresh", [](TQVNVariant&) {}},
        {"cleared to Varchar", [](TQVNVariant& v) { v.Clear(bftVarchar); }},
        {"cleared to Integer", [](TQVNVariant& v) { v.Clear(bftSignedInt32); }},
        {"cleared after a long text", [&](TQVNVariant& v) {
             v.SetAsAnsiString(longText);
             v.Clear();
         }},
        {"borrowing nothing", [](TQVNVariant& v) { v.SetData(nullptr, 0, bftUnknown, false); }},
        {"Integer", [](TQVNVariant& v) { v.SetAsInteger(123456); }},
        {"Largeint", [](TQVNVariant& v) { v.SetAsInt64(-5); }},
        {"Double", [](TQVNVariant& v) { v.SetAsDouble(2.5); }},
        {"short text", [](TQVNVariant& v) { v.SetAsAnsiString("xyz"); }},
        {"long text", [&](TQVNVariant& v) { v.SetAsAnsiString(longText); }},
        {"NULL Varchar over bytes", [](TQVNVariant& v) {
             v.SetAsAnsiString("abc");
             v.SetNull();
         }},
    };
}

struct Expect {
    TQVNBaseFieldType type;
    Bytes bytes;  // empty: NULL
};

// A setter on a typeless or same-typed value: each start first becomes that.
void CheckSetter(const char* what, const std::function<void(TQVNVariant&)>& set, const Expect& want,
                 TQVNBaseFieldType setterType) {
    const std::string longText(300, 'L');
    for (const Start& start : Starts(longText)) {
        SCOPED_TRACE(std::string(what) + " over " + start.name);
        TQVNVariant v;
        start.make(v);
        // A typed value converts: these starts are asked only with the
        // setter's own type or none.
        if (v.DataType() != bftUnknown && v.DataType() != setterType) v.Clear();
        set(v);
        EXPECT_EQ(v.DataType(), want.type);
        EXPECT_EQ(v.IsNull(), want.bytes.empty());
        EXPECT_FALSE(v.IsDataLinked());
        EXPECT_EQ(ToHex(ValueBytesOf(v).data(), ValueBytesOf(v).size()), ToHex(want.bytes.data(), want.bytes.size()));
        EXPECT_EQ(v.DataSize(), static_cast<int32_t>(want.bytes.size()));
    }
}

class VariantFreshSetter : public VariantFixture {};

TEST_F(VariantFreshSetter, IntegersLeaveTheirTypeAndBytesWhateverTheValueHeld) {
    const struct {
        const char* name;
        std::function<void(TQVNVariant&)> set;
        Expect want;
        TQVNBaseFieldType type;
    } cases[] = {
        {"Integer 0", [](TQVNVariant& v) { v.SetAsInteger(0); }, {bftSignedInt32, Raw<int32_t>(0)}, bftSignedInt32},
        {"Integer -7", [](TQVNVariant& v) { v.SetAsInteger(-7); }, {bftSignedInt32, Raw<int32_t>(-7)},
         bftSignedInt32},
        {"Integer min", [](TQVNVariant& v) { v.SetAsInteger(INT32_MIN); }, {bftSignedInt32, Raw<int32_t>(INT32_MIN)},
         bftSignedInt32},
        {"Integer max", [](TQVNVariant& v) { v.SetAsInteger(INT32_MAX); }, {bftSignedInt32, Raw<int32_t>(INT32_MAX)},
         bftSignedInt32},
        {"Largeint min", [](TQVNVariant& v) { v.SetAsInt64(INT64_MIN); }, {bftSignedInt64, Raw<int64_t>(INT64_MIN)},
         bftSignedInt64},
        {"Largeint max", [](TQVNVariant& v) { v.SetAsInt64(INT64_MAX); }, {bftSignedInt64, Raw<int64_t>(INT64_MAX)},
         bftSignedInt64},
        {"Double", [](TQVNVariant& v) { v.SetAsDouble(-0.0); }, {bftDouble, Raw<double>(-0.0)}, bftDouble},
        {"Smallint", [](TQVNVariant& v) { v.SetAsSmallint(-300); }, {bftSignedInt16, Raw<int16_t>(-300)},
         bftSignedInt16},
    };
    for (const auto& c : cases) CheckSetter(c.name, c.set, c.want, c.type);
}

TEST_F(VariantFreshSetter, TextsLeaveTheirBytesAndTerminatorWhateverTheValueHeld) {
    const std::string slotFull(31, 's');   // with its terminator exactly the inline room
    const std::string overSlot(32, 'o');   // one byte more: an engine block
    const std::string longText(5000, 'q');
    const struct {
        const char* name;
        std::string text;
        Expect want;
    } cases[] = {
        {"empty is NULL", "", {bftVarchar, {}}},
        {"one byte", "a", {bftVarchar, Ansi("a")}},
        {"non-ASCII", "\x83\x41\x93\xfa", {bftVarchar, Ansi("\x83\x41\x93\xfa")}},
        {"up to the zero byte", std::string("ab\0cd", 5), {bftVarchar, Ansi("ab")}},
        {"a zero byte first is NULL", std::string("\0x", 2), {bftVarchar, {}}},
        {"fills the inline room", slotFull, {bftVarchar, Ansi(slotFull)}},
        {"one past the inline room", overSlot, {bftVarchar, Ansi(overSlot)}},
        {"long", longText, {bftVarchar, Ansi(longText)}},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        CheckSetter(c.name, [&](TQVNVariant& v) { v.SetAsAnsiString(text); }, c.want, bftVarchar);
    }
}

// A view into a longer buffer: only its own bytes are taken, and the
// terminator is written rather than read from past the view's end.
TEST_F(VariantFreshSetter, TextFromTheMiddleOfABufferTakesOnlyTheView) {
    const std::string buffer = "0123456789";
    for (const size_t length : {size_t{3}, size_t{9}}) {
        TQVNVariant v;
        v.SetAsAnsiString(std::string_view(buffer).substr(1, length));
        EXPECT_EQ(ValueBytesOf(v), Ansi(buffer.substr(1, length)));
    }
    const std::string big(100, 'b');
    TQVNVariant v;
    v.SetAsAnsiString(std::string_view(big).substr(0, 60));
    EXPECT_EQ(ValueBytesOf(v), Ansi(std::string(60, 'b')));
}

// A value typed otherwise still converts the new value into its own type.
TEST_F(VariantFreshSetter, ATypedValueWithNoBufferConvertsIntoItsType) {
    TQVNVariant largeint(bftSignedInt64);
    largeint.SetAsInteger(-7);
    EXPECT_EQ(largeint.DataType(), bftSignedInt64);
    EXPECT_EQ(ValueBytesOf(largeint), Raw<int64_t>(-7));

    TQVNVariant text(bftVarchar);
    text.SetAsInteger(42);
    EXPECT_EQ(text.DataType(), bftVarchar);
    EXPECT_EQ(ValueBytesOf(text), Ansi("42"));

    TQVNVariant number(bftSignedInt32);
    number.SetAsAnsiString("12");
    EXPECT_EQ(number.DataType(), bftSignedInt32);
    EXPECT_EQ(ValueBytesOf(number), Raw<int32_t>(12));

    TQVNVariant wide(bftWideVarchar);
    wide.SetAsAnsiString("ab");
    EXPECT_EQ(wide.DataType(), bftWideVarchar);
    EXPECT_EQ(ValueBytesOf(wide), Wide(u"ab"));

    TQVNVariant bad(bftSignedInt32);
    EXPECT_THROW(bad.SetAsAnsiString("x1"), EQVNException);
}

// Under a memory limit every value's bytes are counted, so even a short
// one takes an engine block; a block refused leaves a NULL of the type.
TEST_F(VariantFreshSetter, UnderAMemoryLimitValuesAreCountedBlocks) {
    {
        MemoryLimitGuard limit(1 << 20);
        const int64_t before = QVNMemoryManager().TotalMemAllocated();
        TQVNVariant text, number;
        text.SetAsAnsiString("abc");
        number.SetAsInteger(9);
        EXPECT_GT(QVNMemoryManager().TotalMemAllocated(), before);
        EXPECT_EQ(ValueBytesOf(text), Ansi("abc"));
        EXPECT_EQ(ValueBytesOf(number), Raw<int32_t>(9));
    }
    {
        MemoryLimitGuard limit(2);
        TQVNVariant text;
        EXPECT_THROW(text.SetAsAnsiString("abcdef"), EQVNException);
        EXPECT_TRUE(text.IsNull());
        EXPECT_EQ(text.DataType(), bftVarchar);
        EXPECT_EQ(text.DataSize(), 0);
        TQVNVariant number;
        EXPECT_THROW(number.SetAsInteger(1), EQVNException);
        EXPECT_TRUE(number.IsNull());
        EXPECT_EQ(number.DataType(), bftSignedInt32);
    }
}

}  // namespace
