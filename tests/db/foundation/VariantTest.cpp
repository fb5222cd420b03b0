// The typed value: ownership of its buffer, accessors, the platform variant
// and the stream form.
#include <cfloat>
#include <cmath>
#include <functional>

#include "VariantTestUtil.h"
#include "platform/os/Stream.h"

using platform::Variant;

namespace {

using VariantOwnership = VariantFixture;
using VariantAccessors = VariantFixture;
using VariantPlatformVariant = VariantFixture;
using VariantStream = VariantFixture;

// ---- ownership and states ----

struct EdgeCase {
    const char* name;
    // Each row builds its own values inside its lambda, so rows can be moved, added or dropped
    // without changing what another row sees.
    std::function<void()> check;
};

TEST_F(VariantOwnership, EdgeCases) {
    const EdgeCase cases[] = {
        {"empty text on a typeless value leaves a NULL Varchar",
         [] {
             TQVNVariant v;
             // The setter still gives a typeless value its type, although the empty text stores
             // nothing. The value ends as a Varchar without data, and that is why the text getter
             // below answers "" while AsInteger raises 30016.
             v.SetAsAnsiString("");
             EXPECT_EQ(v.DataType(), bftVarchar);
             EXPECT_TRUE(v.IsNull());
             EXPECT_EQ(v.AsAnsiString(), "");
             std::string msg;
             EXPECT_EQ(NativeErrorOf([&] { v.AsInteger(); }, &msg), 30016);
             EXPECT_EQ(msg, "Value is Null - Native error: 30016");
         }},
        {"an Integer set on a Varchar is stored as its text",
         [] {
             TQVNVariant v(bftVarchar);
             v.SetAsInteger(42);
             EXPECT_EQ(v.DataType(), bftVarchar);
             // Two digits and the terminating zero: DataSize of an 8-bit text counts the
             // terminator, and Ansi() builds its expected bytes the same way.
             EXPECT_EQ(v.DataSize(), 3);
             EXPECT_EQ(ValueBytesOf(v), Ansi("42"));
         }},
        {"freeing a borrowing value leaves the source intact",
         [] {
             TQVNVariant source;
             source.SetAsAnsiString("shared");
             {
                 TQVNVariant borrower;
                 // With false the borrower only points at the source's bytes, which the equal
                 // pData() shows. The inner scope ends the borrower first, so the source's text is
                 // read again after the borrower's destructor has run; a destructor that released
                 // a linked buffer would break that read.
                 borrower.Assign(source, false);
                 EXPECT_TRUE(borrower.IsDataLinked());
                 EXPECT_EQ(borrower.pData(), source.pData());
                 EXPECT_EQ(borrower.AsAnsiString(), "shared");
             }
             EXPECT_EQ(source.AsAnsiString(), "shared");
             TQVNVariant copy;
             copy.Assign(source, true);
             EXPECT_FALSE(copy.IsDataLinked());
             EXPECT_NE(copy.pData(), source.pData());
             EXPECT_EQ(copy.AsAnsiString(), "shared");
         }},
        {"SetNull keeps the buffer and the next setter of the type reuses it",
         [] {
             TQVNVariant v;
             v.SetAsDouble(2.5);
             // Only the address is kept, to show that SetNull marks the value without releasing
             // its buffer and that the next SetAsDouble fills the same eight bytes again.
             uint8_t* buffer = v.pData();
             v.SetNull();
             EXPECT_TRUE(v.IsNull());
             EXPECT_EQ(v.DataType(), bftDouble);
             EXPECT_EQ(v.pData(), buffer);
             v.SetAsDouble(1.5);
             EXPECT_FALSE(v.IsNull());
             EXPECT_EQ(v.pData(), buffer);
             EXPECT_EQ(v.AsDouble(), 1.5);
         }},
        {"CopyDataToAddress refuses an empty string and a small target",
         [] {
             TQVNVariant v;
             // The size of 1 covers just the literal's terminator, so the value has a buffer but
             // no text in it. CopyDataToAddress reports that by returning false, not by raising.
             v.SetData("", 1, bftVarchar, true);
             // The nines are a pattern that no copied byte matches. After the refused copy
             // target[0] must still be 9, so the size check has to come before the first write.
             uint8_t target[4] = {9, 9, 9, 9};
             EXPECT_FALSE(v.CopyDataToAddress(target, -1));
             v.SetAsAnsiString("abc");
             // "abc" takes four bytes with its terminator. A target of 3 is refused with 20056, a
             // target of 4 is just enough.
             EXPECT_EQ(NativeErrorOf([&] { v.CopyDataToAddress(target, 3); }), 20056);
             EXPECT_EQ(target[0], 9);
             EXPECT_TRUE(v.CopyDataToAddress(target, 4));
             EXPECT_EQ(Bytes(target, target + 4), Ansi("abc"));
         }},
        {"a NULL Date writes two bytes",
         [] {
             TQVNVariant v(bftDate);
             platform::TMemoryStream s;
             // A NULL is written as its type byte and the null mark FF, and then the value ends:
             // no size and no data follow, so a reader must stop after two bytes.
             v.SaveToStream(s);
             EXPECT_EQ(s.Data(), Hex("0F FF"));
         }},
        {"a variant array is refused with its type code",
         [] {
             TQVNVariant v;
             std::string msg;
             EXPECT_EQ(NativeErrorOf([&] { v.SetAsVariant(Variant::ArrayOf({Variant::FromInteger(1)})); }, &msg),
                       30113);
             EXPECT_EQ(msg, "Unsupported Variant Type 8204 - Native error: 30113");
             // The refusal comes before the value takes on any type, so a typeless value is still
             // typeless after the exception.
             EXPECT_EQ(v.DataType(), bftUnknown);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST_F(VariantOwnership, LifeCycleAndStrLen) {
    // A value constructed with a type but no data is NULL and has no buffer yet. StrLen answers -1
    // for it, which keeps it apart from a text of length 0.
    TQVNVariant v(bftSignedInt16);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.pData(), nullptr);
    EXPECT_EQ(v.StrLen(), -1);
    EXPECT_EQ(NativeErrorOf([&] { v.SetAsWideString(u"\u3042b"); }), 30051);
    EXPECT_EQ(v.DataType(), bftSignedInt16) << "a typed value keeps its type";
    EXPECT_TRUE(v.IsNull()) << "the text does not convert: value stays NULL";
    // Clear with a type drops the value and fixes the new type. Without it the wide text would
    // again be converted to Smallint and raise 30051, as it did just above.
    v.Clear(bftWideVarchar);
    v.SetAsWideString(u"\u3042b");
    EXPECT_EQ(v.StrLen(), 2);
    // Two UTF-16 units and a two-byte terminator: 2 * 2 + 2 = 6 bytes, while StrLen counts the two
    // units only.
    EXPECT_EQ(v.DataSize(), 6);
    v.Clear(bftChar);
    // The bytes 83 41 are one CP932 character and z is another, so the text has two characters in
    // three bytes. The hex escape ends before z because z is not a hex digit.
    v.SetAsAnsiString("\x83\x41z");
    EXPECT_EQ(v.StrLen(), 3) << "8-bit length counts bytes";
    v.Clear();
    EXPECT_EQ(v.DataType(), bftUnknown);
    EXPECT_EQ(v.DataSize(), 0);
}

// One value set again and again, as an expression node's value is at every
// row: each step must leave exactly its own type, size and bytes, whatever
// the step before held (a wider number, a long text, a NULL, a borrowed buffer).
TEST_F(VariantOwnership, AValueSetOverAndOverHoldsEachStepExactly) {
    const std::string longText(40, 'q');  // past any small inline room
    // Lent to the value by the step "borrowed bytes" and checked again at the end. It must outlive
    // that step, because the next step starts while the value still points here.
    const int32_t lent = 0x01020304;
    struct Step {
        const char* name;
        std::function<void(TQVNVariant&)> apply;
        TQVNBaseFieldType type;
        Bytes bytes;  // empty: NULL
    };
    // The order of the rows is part of the test, because one value runs through them all. The
    // casts carry on the -7 of the first row, and the Add makes -7 + 0.5 = -6.5. A row put in
    // between starts from whatever the row before it left and must leave what the next one
    // expects.
    const Step steps[] = {
        {"Integer", [](TQVNVariant& v) { v.SetAsInteger(-7); }, bftSignedInt32, Raw<int32_t>(-7)},
        {"cast to Largeint", [](TQVNVariant& v) { v.Cast(bftSignedInt64); }, bftSignedInt64, Raw<int64_t>(-7)},
        {"cast to Double", [](TQVNVariant& v) { v.Cast(bftDouble); }, bftDouble, Raw<double>(-7)},
        {"added to an Extended", [](TQVNVariant& v) {
             // The value is a Double here and the operand an Extended; the sum takes the wider
             // type, so the row expects ten bytes where the value held eight.
             TQVNVariant x;
             x.SetAsExtended(0.5L);
             v.Add(x);
         },
         bftExtended, Ext(-6.5L)},
        {"short text after a clear", [](TQVNVariant& v) {
             // A typed value keeps its type and converts what it is given. Without the Clear,
             // "abc" would have to become an Extended instead of making the value a Varchar.
             v.Clear();
             v.SetAsAnsiString("abc");
         },
         bftVarchar, Ansi("abc")},
        {"long text over it", [&](TQVNVariant& v) { v.SetAsAnsiString(longText); }, bftVarchar, Ansi(longText)},
        {"short text over the long one", [](TQVNVariant& v) { v.SetAsAnsiString("\x83\x41z"); }, bftVarchar,
         Ansi("\x83\x41z")},
        {"the empty text is NULL", [](TQVNVariant& v) { v.SetAsAnsiString(""); }, bftVarchar, {}},
        {"wide text after a clear", [](TQVNVariant& v) {
             // Needed for the same reason as before the short text: on a Varchar the wide text
             // would be stored in its 8-bit form and not as WideVarchar.
             v.Clear();
             v.SetAsWideString(u"\u65e5\u672c");
         },
         bftWideVarchar, Wide(u"\u65e5\u672c")},
        {"borrowed bytes", [&](TQVNVariant& v) { v.SetData(&lent, 4, bftSignedInt32, false); }, bftSignedInt32,
         Raw<int32_t>(lent)},
        {"copied over the borrowed ones", [](TQVNVariant& v) {
             // n is gone when the lambda returns, while the bytes are compared afterwards. The
             // value must therefore have copied them, and must have let go of the borrowed buffer
             // without writing 300 into it.
             const int16_t n = 300;
             v.SetData(&n, 2, bftSignedInt16, true);
         },
         bftSignedInt16, Raw<int16_t>(300)},
        {"a date time from another value", [](TQVNVariant& v) {
             // The other value is destroyed at the end of the lambda, so Assign with true has to
             // leave a copy that stands on its own. The two rows after this one do the same with a
             // text past the inline room and with a two-byte Logical.
             TQVNVariant other;
             other.SetAsQVNDateTime({730000, 1234});
             v.Assign(other, true);
         },
         bftDateTime, DT(730000, 1234)},
        {"a long text from another value", [&](TQVNVariant& v) {
             TQVNVariant other;
             other.SetAsAnsiString(longText);
             v.Assign(other, true);
         },
         bftVarchar, Ansi(longText)},
        {"a Logical from another value", [](TQVNVariant& v) {
             TQVNVariant other;
             other.SetAsLogical(true);
             v.Assign(other, true);
         },
         bftLogical, Raw<int16_t>(-1)},
    };
    TQVNVariant v;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply(v);
        EXPECT_EQ(v.DataType(), step.type);
        EXPECT_EQ(v.IsNull(), step.bytes.empty());
        if (!step.bytes.empty()) {
            // The step that borrows has type SignedInt32, so rows of that type are let through. A
            // row of any other type must end with a buffer of its own.
            EXPECT_FALSE(v.IsDataLinked() && step.type != bftSignedInt32);
            EXPECT_EQ(ValueBytesOf(v), step.bytes);
        }
    }
    EXPECT_EQ(lent, 0x01020304) << "a borrowed buffer is never written through";
}

// A value copying bytes that lie in its own buffer (a borrower's view of
// it, a slice of its text) gets those bytes, not what replacing the buffer
// left there.
TEST_F(VariantOwnership, CopyingFromItsOwnBufferKeepsTheBytes) {
    const std::string longText = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
    struct Case {
        const char* name;
        std::string start;  // the value's own text first
        int32_t offset;
        // Counted in bytes and free to include the terminator: offset 0 with size 9 on "abcdefgh"
        // takes the eight letters and the zero behind them.
        int32_t size;
    };
    const Case cases[] = {
        {"the head of a long text", longText, 0, 5},
        {"a short slice of a long text", longText, 10, 5},
        {"a short slice of a short text", "abcdefgh", 2, 3},
        {"a slice of the same size", "abcdefgh", 0, 9},
        {"a long slice of a longer text", longText + longText, 10, 40},
        {"the long head of a longer text", longText + longText, 0, 40},
    };
    // A limited engine keeps every value in a block of its allocator.
    const int64_t limit = QVNMemoryManager().MaxMemorySize();
    // Each case runs under both kinds of storage. 0 sets no limit and lets small values live in
    // the inline room; a limit of 1 << 40 is far beyond what the test needs, but it makes the
    // engine a limited one, where the same bytes sit in an allocator block.
    for (const int64_t max : {int64_t{0}, int64_t{1} << 40})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (max > 0 ? ", limited" : ""));
        QVNMemoryManager().SetMaxMemorySize(max);
        // Taken from the case's own text and not from the value, because the value's buffer is
        // about to be replaced. std::string keeps a zero behind its last character, so a slice
        // that takes in the terminator is still a valid range.
        const Bytes expected(reinterpret_cast<const uint8_t*>(c.start.data()) + c.offset,
                             reinterpret_cast<const uint8_t*>(c.start.data()) + c.offset + c.size);
        {
            TQVNVariant v;
            v.SetAsAnsiString(c.start);
            // Source and destination belong to the same value. For "abcdefgh" with offset 2 and
            // size 3 the result must be "cde", so the bytes have to be taken before the old buffer
            // is released or overwritten.
            v.SetData(v.pData() + c.offset, c.size, bftBytes, true);
            EXPECT_EQ(ValueBytesOf(v), expected);
        }
        {
            TQVNVariant v;
            v.SetAsAnsiString(c.start);
            TQVNVariant view;
            // The same overlap by way of a second value: the view owns nothing and points into v.
            // Once v has taken the bytes its old buffer may be gone, so the view must not be read
            // after the Assign; it is left only to be destroyed.
            view.SetData(v.pData() + c.offset, c.size, bftBytes, false);
            v.Assign(view, true);
            EXPECT_EQ(v.DataType(), bftBytes);
            EXPECT_EQ(ValueBytesOf(v), expected);
        }
    }
    // The memory manager is shared with the other tests, so the limit found at the start is put
    // back.
    QVNMemoryManager().SetMaxMemorySize(limit);
}

TEST_F(VariantOwnership, EverySmallSizeCopiesEachByteFromOutsideAndFromItsOwnBytes) {
    // The sizes around each width the short copy moves at once (1 to 3, 4
    // to 7, 8 to 15, 16 to 32) and past the inline room.
    std::string pattern;
    // The 48 bytes are all different, so a byte that is skipped, doubled or shifted shows in the
    // comparison. The largest read below starts at 1 and takes 40 bytes, which stays inside the
    // pattern.
    for (int i = 0; i < 48; ++i) pattern.push_back(static_cast<char>('A' + i));
    for (int32_t size = 1; size <= 40; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes expected(pattern.begin(), pattern.begin() + size);
        TQVNVariant v;
        v.SetData(pattern.data(), size, bftBytes, true);
        EXPECT_EQ(ValueBytesOf(v), expected);
        // Same size again: the copy into the bytes the value holds.
        v.SetData(pattern.data() + 1, size, bftBytes, true);
        EXPECT_EQ(ValueBytesOf(v), Bytes(pattern.begin() + 1, pattern.begin() + 1 + size));
        // The second condition keeps at least one byte to copy. Size 3 tries the offsets 1 and 2;
        // offset 3 would leave nothing.
        for (int32_t offset = 1; offset <= 3 && offset < size; ++offset) {
            TQVNVariant own;
            own.SetData(pattern.data(), size, bftBytes, true);
            // The source overlaps the value's own bytes, moved by only one to three. With size 8
            // and offset 1, seven bytes move down by one place, so a copy that overwrites source
            // bytes it has not read yet would give a wrong result.
            own.SetData(own.pData() + offset, size - offset, bftBytes, true);
            EXPECT_EQ(ValueBytesOf(own), Bytes(pattern.begin() + offset, pattern.begin() + size)) << "offset " << offset;
        }
    }
}

TEST_F(VariantOwnership, BorrowedClobCastToVarcharLeavesTheRecordBufferAlone) {
    // A record buffer: the Clob's three bytes with the next field right behind.
    uint8_t record[6] = {'a', 'b', 'c', 0x11, 0x22, 0x33};
    TQVNVariant v;
    // The lent range is three bytes and has no terminator, yet a Varchar needs one. Adding it in
    // place would put a zero over the 0x11 of the next field, so the cast has to move the text
    // into a buffer of its own.
    v.SetData(record, 3, bftClob, false);
    v.Cast(bftVarchar);
    EXPECT_EQ(v.DataType(), bftVarchar);
    EXPECT_FALSE(v.IsDataLinked());
    EXPECT_NE(v.pData(), record);
    EXPECT_EQ(ValueBytesOf(v), Ansi("abc"));
    // All six bytes are compared, not just the lent three, so a write just behind the text is
    // noticed as well.
    EXPECT_EQ(Bytes(record, record + 6), (Bytes{'a', 'b', 'c', 0x11, 0x22, 0x33}));
}

TEST_F(VariantOwnership, OwnClobCastToVarcharGainsItsTerminator) {
    TQVNVariant v;
    // The size is 3, so the literal's terminator is left out and the Clob holds just its
    // characters. The cast has to enlarge the buffer to 4 bytes for the zero.
    v.SetData("xyz", 3, bftClob, true);
    v.Cast(bftVarchar);
    EXPECT_EQ(v.DataSize(), 4);
    EXPECT_EQ(ValueBytesOf(v), Ansi("xyz"));
}

TEST_F(VariantOwnership, CastOfABorrowedValueNeverFreesTheLender) {
    TQVNVariant lender;
    lender.SetAsInteger(7);
    TQVNVariant borrower;
    borrower.Assign(lender, false);
    // The cast replaces the borrowed Integer with the text "7" in a buffer of the borrower's own.
    // What it drops is only a pointer to the lender's bytes, and the lender is read afterwards to
    // show they are still there.
    borrower.Cast(bftVarchar);
    EXPECT_EQ(borrower.AsAnsiString(), "7");
    EXPECT_FALSE(borrower.IsDataLinked());
    EXPECT_EQ(lender.AsInteger(), 7);
}

TEST_F(VariantOwnership, DataTypeSetterConvertsOrLeavesANullOfTheNewType) {
    TQVNVariant v;
    v.SetAsAnsiString("12");
    // SetDataType converts the value it finds: the text "12" becomes the number 12, not a NULL of
    // the new type.
    v.SetDataType(bftSignedInt32);
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.AsInteger(), 12);
    v.Clear(bftVarchar);
    v.SetAsAnsiString("abc");
    v.SetDataType(bftSignedInt32);  // the failed cast is swallowed
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    // The type changes even when the conversion fails, so a caller of SetDataType gets no
    // exception and has to look at IsNull to learn that the value was lost.
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.pData(), nullptr);
    // This gives the value a four-byte buffer and SetNull keeps it, which is the state the next
    // call needs: there is a buffer to release but no value to convert.
    v.SetAsInteger(3);
    v.SetNull();
    v.SetDataType(bftDouble);  // a NULL keeping a buffer lets it go
    EXPECT_EQ(v.DataType(), bftDouble);
    EXPECT_EQ(v.pData(), nullptr);
}

TEST_F(VariantOwnership, SetDataCopiesOrBorrows) {
    const int32_t n = 77;
    TQVNVariant v;
    v.SetData(&n, 4, bftSignedInt32, true);
    // Kept to show that the second SetData, also of four bytes, writes into the same buffer
    // although the type changes from Integer to Date.
    uint8_t* own = v.pData();
    EXPECT_FALSE(v.IsDataLinked());
    v.SetData(&n, 4, bftDate, true);
    EXPECT_EQ(v.pData(), own) << "an own buffer of the same size is reused";
    EXPECT_EQ(v.AsQVNDate(), 77);
    // From here the value points at n itself. The setter that follows must therefore find a buffer
    // of its own for the 5, or n would no longer be 77.
    v.SetData(&n, 4, bftSignedInt32, false);
    EXPECT_TRUE(v.IsDataLinked());
    EXPECT_EQ(v.pData(), reinterpret_cast<const uint8_t*>(&n));
    v.SetAsInteger(5);  // a borrowed buffer is never written through
    EXPECT_EQ(n, 77);
    EXPECT_EQ(v.AsInteger(), 5);
}

TEST_F(VariantOwnership, BorrowingGivesBackAnOwnBlockFromEveryStartingState) {
    // Borrowing skips the release only when there is nothing to give back:
    // a block of the allocator must go back, the lender's bytes never.
    const std::string lender = "the record's text, longer than the inline room";
    // Declared outside the loop because the case "a value borrowed before" keeps a pointer to it
    // after its lambda has returned.
    const std::string other = "another lender's text, also past the inline room";
    struct Case {
        const char* name;
        int64_t max;  // 0: no limit, numbers live in the inline room
        // Brings the value into the state from which the borrowing then starts. It runs after the
        // limit is set, so the same SetAsInteger(7) lands in the inline room in one case and in an
        // allocator block in another.
        std::function<void(TQVNVariant&)> start;
    };
    const Case cases[] = {
        {"an own long text", 0, [](TQVNVariant& v) { v.SetAsAnsiString(std::string(100, 'x')); }},
        {"an own number in the inline room", 0, [](TQVNVariant& v) { v.SetAsInteger(7); }},
        {"an own number in a block of a limited engine", int64_t{1} << 40, [](TQVNVariant& v) { v.SetAsInteger(7); }},
        {"a value borrowed before", 0,
         [&](TQVNVariant& v) { v.SetData(other.data(), static_cast<int32_t>(other.size()) + 1, bftVarchar, false); }},
        {"a NULL", 0, [](TQVNVariant& v) { v.Clear(bftVarchar); }},
    };
    const int64_t limit = QVNMemoryManager().MaxMemorySize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVNMemoryManager().SetMaxMemorySize(c.max);
        // The count is taken before the value exists. Whatever the rest of the program holds is
        // thus part of the baseline, and a difference later can only come from this value.
        const int64_t before = QVNMemoryManager().TotalMemAllocated();
        {
            TQVNVariant v;
            c.start(v);
            // The added 1 takes in the zero that std::string keeps behind its text, so the
            // borrowed Varchar has its terminator.
            v.SetData(lender.data(), static_cast<int32_t>(lender.size()) + 1, bftVarchar, false);
            EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before) << "the own block went back";
            EXPECT_TRUE(v.IsDataLinked());
            EXPECT_FALSE(v.IsNull());
            EXPECT_EQ(v.DataType(), bftVarchar);
            EXPECT_EQ(v.DataSize(), static_cast<int32_t>(lender.size()) + 1);
            EXPECT_EQ(v.pData(), reinterpret_cast<const uint8_t*>(lender.data()));
            EXPECT_EQ(v.AsAnsiString(), lender);
            // Copying afterwards takes a block of its own and leaves the lender.
            v.SetData(lender.data(), 4, bftBytes, true);
            EXPECT_FALSE(v.IsDataLinked());
            EXPECT_NE(v.pData(), reinterpret_cast<const uint8_t*>(lender.data()));
        }
        // Checked after the scope has ended: the destructor must return the block taken by the
        // last copy, and must not return anything for the bytes that were only borrowed.
        EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
        EXPECT_EQ(lender, "the record's text, longer than the inline room");
    }
    QVNMemoryManager().SetMaxMemorySize(limit);
}

TEST_F(VariantOwnership, AllocatorRefusalReachesTheSetter) {
    // A write of a cell that cannot get its buffer must fail, not store NULL.
    {
        TQVNVariant v;
        // The value is made first and the limit set afterwards, so the refusal hits the setter and
        // nothing before it. An Integer needs four bytes and the limit is 2.
        MemoryLimitGuard limit(2);
        EXPECT_EQ(NativeErrorOf([&] { v.SetAsInteger(1); }), 30004);
        EXPECT_TRUE(v.IsNull());
        // The type is already set when the buffer is refused. The value is left as a NULL Integer,
        // not as the typeless value it was.
        EXPECT_EQ(v.DataType(), bftSignedInt32);
    }
    {
        TQVNVariant v(bftVarchar);
        // "hello" needs six bytes with its terminator, more than the limit of 3. Setting a text on
        // a Varchar converts nothing, so the allocator's own 30004 comes through.
        MemoryLimitGuard limit(3);
        EXPECT_EQ(NativeErrorOf([&] { v.SetAsAnsiString("hello"); }), 30004);
        EXPECT_TRUE(v.IsNull());
    }
    {
        // Inside a conversion the refusal is the conversion's 30052.
        TQVNVariant v(bftVarchar);
        // The text "42" needs three bytes against a limit of 1, but here an Integer is being
        // converted to a Varchar. The same shortage is therefore reported with the two type names
        // of the failed cast.
        MemoryLimitGuard limit(1);
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { v.SetAsInteger(42); }, &msg), 30052);
        EXPECT_EQ(msg, "Cannot cast from 'INTEGER' to 'STRING' - Native error: 30052");
        EXPECT_TRUE(v.IsNull());
    }
}

TEST_F(VariantOwnership, ReduceWideStringToAnsiString) {
    struct Case {
        std::u16string text;
        // Chooses the branch of the check below: bftVarchar means the text was reduced, and the
        // other value means it stayed wide. A text that stays wide keeps the WideChar it was
        // created with, which is the type compared there.
        TQVNBaseFieldType type;
        std::string ansi;
    };
    const Case cases[] = {
        {u"abc", bftVarchar, "abc"},
        {u"\u30A2\u3042", bftVarchar, "\x83\x41\x82\xA0"},
        {u"caf\u00E9", bftWideVarchar, ""},   // no CP932 form: stays wide
        {u"a\U0001F600", bftWideVarchar, ""}, // nor for a surrogate pair
    };
    for (const auto& c : cases) {
        TQVNVariant v(bftWideChar);
        v.SetAsWideString(c.text);
        v.TryToReduceWideStringToAnsiString();
        if (c.type == bftVarchar) {
            EXPECT_EQ(v.DataType(), bftVarchar);
            EXPECT_EQ(v.AsAnsiString(), c.ansi);
        } else {
            EXPECT_EQ(v.DataType(), bftWideChar);
            EXPECT_EQ(v.AsWideString(), c.text);
        }
    }
    // A NULL has no characters that could fail to convert, so it is always reduced: the type
    // changes and the value stays NULL.
    TQVNVariant null(bftWideVarchar);
    null.TryToReduceWideStringToAnsiString();
    EXPECT_EQ(null.DataType(), bftVarchar);
    EXPECT_TRUE(null.IsNull());
}

TEST_F(VariantOwnership, StringReadersStopAtTheBufferEnd) {
    // Borrowed record bytes without a terminator: readers stop at DataSize.
    const Bytes ansi = {'a', 'b', 'c'};
    const Bytes wide = WideNoTerminator(u"xy");
    TQVNVariant v;
    v.SetData(ansi.data(), 3, bftVarchar, false);
    EXPECT_EQ(v.AsAnsiString(), "abc");
    EXPECT_EQ(v.AsWideString(), u"abc");
    // Read a second time to show that the wide reading in between left the value's own 8-bit bytes
    // as they were.
    EXPECT_EQ(v.AsAnsiString(), "abc");
    v.SetData(wide.data(), 4, bftWideVarchar, false);
    EXPECT_EQ(v.AsWideString(), u"xy");
    EXPECT_EQ(v.AsAnsiString(), "xy");
    // A short buffer of a fixed type is never read past its end either.
    const Bytes two = {1, 0};
    v.SetData(two.data(), 2, bftSignedInt32, false);
    // Only the bytes 01 00 exist. The two missing ones count as zero, which gives 0x00000001.
    EXPECT_EQ(v.AsInteger(), 1);
}

// ---- accessors ----

struct AccessorCase {
    const char* name;
    // bftUnknown lets the setter choose the type. Any other start makes the value keep that type
    // and convert, so SetAsInteger(42) on a Varchar stores the text "42".
    TQVNBaseFieldType initial;
    std::function<void(TQVNVariant&)> set;
    TQVNBaseFieldType type;
    // Gives both the content and the DataSize expected, so texts are listed with their terminator.
    Bytes bytes;
    std::function<void(const TQVNVariant&)> readBack;
};

TEST_F(VariantAccessors, SetStoreAndReadThroughAnother) {
    // The date and time rows count from day 693594, which is TDate 0, and in milliseconds of a
    // day. TDate 1.75 keeps only its whole day, 693594 + 1 = 693595, and TTime 0.25 is 86400000 /
    // 4 = 21600000. A real number set on an Integer is cut toward zero, so -2.9 is stored as -2.
    const AccessorCase cases[] = {
        {"Integer", bftUnknown, [](TQVNVariant& v) { v.SetAsInteger(42); }, bftSignedInt32, Hex("2A 00 00 00"),
         [](const TQVNVariant& v) {
             EXPECT_EQ(v.AsAnsiString(), "42");
             EXPECT_EQ(v.AsDouble(), 42.0);
             EXPECT_EQ(v.AsWideString(), u"42");
         }},
        {"Integer into Varchar", bftVarchar, [](TQVNVariant& v) { v.SetAsInteger(42); }, bftVarchar, Ansi("42"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsInteger(), 42); }},
        {"Shortint", bftUnknown, [](TQVNVariant& v) { v.SetAsShortint(-1); }, bftSignedInt8, Hex("FF"),
         [](const TQVNVariant& v) {
             EXPECT_EQ(v.AsInteger(), -1);
             // The single byte FF is -1 as a Shortint and 255 as a Byte: between these two types
             // the bits are kept and no range error is raised.
             EXPECT_EQ(v.AsByte(), 255);
         }},
        {"Byte", bftUnknown, [](TQVNVariant& v) { v.SetAsByte(200); }, bftUnsignedInt8, Hex("C8"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsShortint(), -56); }},
        {"Smallint", bftUnknown, [](TQVNVariant& v) { v.SetAsSmallint(-2); }, bftSignedInt16, Hex("FE FF"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsWord(), 65534); }},
        {"Word", bftUnknown, [](TQVNVariant& v) { v.SetAsWord(65535); }, bftUnsignedInt16, Hex("FF FF"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsInteger(), 65535); }},
        {"Cardinal", bftUnknown, [](TQVNVariant& v) { v.SetAsCardinal(4000000000u); }, bftUnsignedInt32,
         Hex("00 28 6B EE"),
         [](const TQVNVariant& v) {
             // 4000000000 does not fit a signed 32-bit number, so this fails if the four bytes are
             // ever widened with a sign.
             EXPECT_EQ(v.AsInt64(), 4000000000);
             EXPECT_EQ(v.AsLongWord(), 4000000000u);
             EXPECT_EQ(v.AsAnsiString(), "4000000000");
         }},
        {"LongWord is Cardinal", bftUnknown, [](TQVNVariant& v) { v.SetAsLongWord(1); }, bftUnsignedInt32,
         Hex("01 00 00 00"), [](const TQVNVariant& v) { EXPECT_EQ(v.AsCardinal(), 1u); }},
        {"Int64", bftUnknown, [](TQVNVariant& v) { v.SetAsInt64(-5); }, bftSignedInt64,
         Hex("FB FF FF FF FF FF FF FF"), [](const TQVNVariant& v) { EXPECT_EQ(v.AsAnsiString(), "-5"); }},
        {"Single", bftUnknown, [](TQVNVariant& v) { v.SetAsSingle(1.5f); }, bftSingle, Hex("00 00 C0 3F"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsDouble(), 1.5); }},
        {"Double", bftUnknown, [](TQVNVariant& v) { v.SetAsDouble(1.5); }, bftDouble,
         Hex("00 00 00 00 00 00 F8 3F"),
         [](const TQVNVariant& v) {
             EXPECT_EQ(v.AsInteger(), 1);
             EXPECT_EQ(v.AsExtended(), 1.5L);
         }},
        {"Extended", bftUnknown, [](TQVNVariant& v) { v.SetAsExtended(1.0L); }, bftExtended,
         Hex("00 00 00 00 00 00 00 80 FF 3F"), [](const TQVNVariant& v) { EXPECT_EQ(v.AsDouble(), 1.0); }},
        {"AnsiString", bftUnknown, [](TQVNVariant& v) { v.SetAsAnsiString("ab"); }, bftVarchar, Ansi("ab"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsWideString(), u"ab"); }},
        {"AnsiString cut at a zero byte", bftUnknown,
         [](TQVNVariant& v) { v.SetAsAnsiString(std::string("ab\0cd", 5)); }, bftVarchar, Ansi("ab"),
         [](const TQVNVariant& v) { EXPECT_EQ(v.StrLen(), 2); }},
        {"WideString", bftUnknown, [](TQVNVariant& v) { v.SetAsWideString(u"\u3042"); }, bftWideVarchar,
         Hex("42 30 00 00"), [](const TQVNVariant& v) { EXPECT_EQ(v.AsAnsiString(), "\x82\xA0"); }},
        {"Logical", bftUnknown, [](TQVNVariant& v) { v.SetAsLogical(true); }, bftLogical, Hex("FF FF"),
         [](const TQVNVariant& v) {
             // True is stored as FF FF, which would be -1 as a Smallint, but the conversion to a
             // number gives 1.
             EXPECT_EQ(v.AsInteger(), 1);
             EXPECT_EQ(v.AsAnsiString(), "True");
             EXPECT_TRUE(v.AsBoolean());
         }},
        {"Boolean is Logical", bftUnknown, [](TQVNVariant& v) { v.SetAsBoolean(false); }, bftLogical,
         Hex("00 00"), [](const TQVNVariant& v) { EXPECT_FALSE(v.AsLogical()); }},
        {"Currency", bftUnknown, [](TQVNVariant& v) { v.SetAsCurrency(2.5); }, bftCurrency, Raw(2.5),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsAnsiString(), "2.5"); }},
        {"QVNDate", bftUnknown, [](TQVNVariant& v) { v.SetAsQVNDate(693594); }, bftDate, Hex("5A 95 0A 00"),
         [](const TQVNVariant& v) {
             EXPECT_EQ(v.AsTDate(), 0.0);
             EXPECT_EQ(v.AsAnsiString(), "1899/12/30");
         }},
        {"QVNTime", bftUnknown, [](TQVNVariant& v) { v.SetAsQVNTime(43200000); }, bftTime, Hex("00 2E 93 02"),
         [](const TQVNVariant& v) {
             // 43200000 of the 86400000 milliseconds in a day is half a day, hence 0.5.
             EXPECT_EQ(v.AsTTime(), 0.5);
             EXPECT_EQ(v.AsAnsiString(), "12:00:00");
         }},
        {"QVNDateTime", bftUnknown, [](TQVNVariant& v) { v.SetAsQVNDateTime({693594, 43200000}); }, bftDateTime,
         Hex("5A 95 0A 00 00 2E 93 02"),
         [](const TQVNVariant& v) {
             EXPECT_EQ(v.AsTDateTime(), 0.5);
             EXPECT_EQ(v.AsAnsiString(), "1899/12/30 12:00:00");
         }},
        {"TDate", bftUnknown, [](TQVNVariant& v) { v.SetAsTDate(1.75); }, bftDate, Raw<int32_t>(693595),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsTDate(), 1.0); }},
        {"TTime", bftUnknown, [](TQVNVariant& v) { v.SetAsTTime(0.25); }, bftTime, Raw<int32_t>(21600000),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsQVNTime(), 21600000); }},
        {"TDateTime", bftUnknown, [](TQVNVariant& v) { v.SetAsTDateTime(1.5); }, bftDateTime, DT(693595, 43200000),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsTDate(), 1.0); }},
        {"text into a Double", bftDouble, [](TQVNVariant& v) { v.SetAsAnsiString("3.25"); }, bftDouble, Raw(3.25),
         [](const TQVNVariant& v) { EXPECT_EQ(v.AsAnsiString(), "3.25"); }},
        {"SQL date text into a Date", bftDate, [](TQVNVariant& v) { v.SetAsAnsiString("2024-02-29"); }, bftDate,
         Raw<int32_t>(738945), [](const TQVNVariant& v) { EXPECT_EQ(v.AsAnsiString(), "2024/02/29"); }},
        {"Double into an Integer", bftSignedInt32, [](TQVNVariant& v) { v.SetAsDouble(-2.9); }, bftSignedInt32,
         Raw<int32_t>(-2), [](const TQVNVariant& v) { EXPECT_EQ(v.AsDouble(), -2.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQVNVariant v(c.initial);
        c.set(v);
        EXPECT_EQ(v.DataType(), c.type);
        EXPECT_FALSE(v.IsNull());
        EXPECT_FALSE(v.IsDataLinked());
        EXPECT_EQ(v.DataSize(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(ValueBytesOf(v), c.bytes);
        c.readBack(v);
    }
}

TEST_F(VariantAccessors, NullGettersRaiseExceptTheStringOnes) {
    TQVNVariant v(bftSignedInt32);
    const std::function<void()> getters[] = {
        [&] { v.AsShortint(); }, [&] { v.AsSmallint(); },  [&] { v.AsInteger(); },    [&] { v.AsInt64(); },
        [&] { v.AsByte(); },     [&] { v.AsWord(); },      [&] { v.AsCardinal(); },   [&] { v.AsSingle(); },
        [&] { v.AsDouble(); },   [&] { v.AsExtended(); },  [&] { v.AsQVNDate(); },    [&] { v.AsQVNTime(); },
        [&] { v.AsQVNDateTime(); }, [&] { v.AsTDate(); },  [&] { v.AsTTime(); },      [&] { v.AsTDateTime(); },
        [&] { v.AsLogical(); },  [&] { v.AsCurrency(); },
    };
    // The getters that return a number, a date, a time or a Logical have no result that could
    // stand for NULL, so they raise. The text getters and AsVariant can express it and are checked
    // separately below.
    for (const auto& get : getters) EXPECT_EQ(NativeErrorOf(get), 30016);
    EXPECT_EQ(v.AsAnsiString(), "");
    EXPECT_EQ(v.AsWideString(), u"");
    EXPECT_TRUE(v.AsVariant().IsNull());
}

TEST_F(VariantAccessors, GetterConversionErrorsPropagate) {
    TQVNVariant v;
    v.SetAsAnsiString("abc");
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { v.AsInteger(); }, &msg), 30051);
    EXPECT_EQ(msg, "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
    TQVNVariant blob;
    // The size of 3 takes the literal's terminator along. A Blob has no conversion to a number or
    // to a text, so both getters raise 30052, unlike the 30051 for a text that merely does not
    // hold a number.
    blob.SetData("xy", 3, bftBlob, true);
    EXPECT_EQ(NativeErrorOf([&] { blob.AsInteger(); }), 30052);
    EXPECT_EQ(NativeErrorOf([&] { blob.AsAnsiString(); }), 30052) << "only NULL reads as the empty text";
}

TEST_F(VariantAccessors, ExtendedPacksTheTenByteFormat) {
    struct Case {
        long double value;
        const char* hex;
    };
    // The ten bytes are a 64-bit mantissa, lowest byte first, with its leading 1 stored, then 15
    // bits of exponent biased by 16383 and the sign on top. 3.0 is 1.5 * 2: the mantissa starts
    // with C0 and the exponent is 16384, or 0x4000, written 00 40.
    const Case golden[] = {
        {1.0L, "00 00 00 00 00 00 00 80 FF 3F"},
        {-2.0L, "00 00 00 00 00 00 00 80 00 C0"},
        {0.0L, "00 00 00 00 00 00 00 00 00 00"},
        {-0.0L, "00 00 00 00 00 00 00 00 00 80"},
        {0.5L, "00 00 00 00 00 00 00 80 FE 3F"},
        {3.0L, "00 00 00 00 00 00 00 C0 00 40"},
        {HUGE_VALL, "00 00 00 00 00 00 00 80 FF 7F"},
    };
    for (const auto& c : golden) {
        const Bytes b = Ext(c.value);
        EXPECT_EQ(ToHex(b.data(), b.size()), c.hex);
        // Minus zero compares equal to zero here, so its sign is checked only by the hex form
        // above.
        EXPECT_EQ(ReadExtended(b.data()), c.value);
    }
    // These reach the ends of the range: the smallest normal number, numbers below it whose
    // leading mantissa bit is 0, and the largest one. 1e4000L does not fit a double, so a detour
    // through double on the way would show.
    const long double roundTrip[] = {0.1L, -1e-300L, LDBL_MIN, LDBL_TRUE_MIN, LDBL_TRUE_MIN * 3, LDBL_MAX, -LDBL_MAX,
                                     1e4000L};
    for (long double v : roundTrip) {
        SCOPED_TRACE(static_cast<double>(v));
        const Bytes b = Ext(v);
        EXPECT_EQ(ReadExtended(b.data()), v);
        // On this machine long double is the same format: the bytes must match it.
        uint8_t native[sizeof(long double)] = {};
        std::memcpy(native, &v, sizeof v);
        // Only the first kQVNExtendedSize bytes carry the number; the rest of a long double in
        // memory is padding and is left out.
        EXPECT_EQ(Bytes(native, native + kQVNExtendedSize), b);
    }
    // A NaN is not equal to itself, so it cannot go through the comparison in the loop.
    EXPECT_TRUE(std::isnan(ReadExtended(Ext(NAN).data())));
}

// ---- the platform variant ----

TEST_F(VariantPlatformVariant, EveryTypeToAVariant) {
    struct Case {
        TQVNBaseFieldType type;
        Bytes bytes;
        platform::TVarType varType;
        std::function<void(const Variant&)> check;
    };
    // Several types share one variant type. Single, Double, Extended and Currency all arrive as
    // varDouble, and Date, Time and DateTime as varDate, counted in days from 693594: date 693596
    // gives 2.0 and time 21600000 gives 0.25. A Blob becomes a string that keeps its zero bytes,
    // where an AnsiString would end at the first.
    const Case cases[] = {
        {bftChar, Ansi("ab"), platform::varString, [](const Variant& x) { EXPECT_EQ(x.AsAnsiString(), "ab"); }},
        {bftVarchar, Ansi("ab"), platform::varString, [](const Variant& x) { EXPECT_EQ(x.AsAnsiString(), "ab"); }},
        {bftWideChar, Wide(u"\u3042"), platform::varOleStr,
         [](const Variant& x) { EXPECT_EQ(x.AsWideString(), u"\u3042"); }},
        {bftWideVarchar, Wide(u"x"), platform::varOleStr, [](const Variant& x) { EXPECT_EQ(x.AsWideString(), u"x"); }},
        {bftSignedInt8, Raw<int8_t>(-3), platform::varShortInt, [](const Variant& x) { EXPECT_EQ(x.AsInt64(), -3); }},
        {bftSignedInt16, Raw<int16_t>(-300), platform::varSmallint,
         [](const Variant& x) { EXPECT_EQ(x.AsInt64(), -300); }},
        {bftSignedInt32, Raw<int32_t>(-70000), platform::varInteger,
         [](const Variant& x) { EXPECT_EQ(x.AsInt64(), -70000); }},
        {bftSignedInt64, Raw<int64_t>(INT64_MIN), platform::varInt64,
         [](const Variant& x) { EXPECT_EQ(x.AsInt64(), INT64_MIN); }},
        {bftUnsignedInt8, Raw<uint8_t>(250), platform::varByte, [](const Variant& x) { EXPECT_EQ(x.AsInt64(), 250); }},
        {bftUnsignedInt16, Raw<uint16_t>(65000), platform::varWord,
         [](const Variant& x) { EXPECT_EQ(x.AsInt64(), 65000); }},
        {bftUnsignedInt32, Raw<uint32_t>(4000000000u), platform::varLongWord,
         [](const Variant& x) { EXPECT_EQ(x.AsInt64(), 4000000000); }},
        {bftSingle, Raw(0.5f), platform::varDouble, [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 0.5); }},
        {bftDouble, Raw(0.25), platform::varDouble, [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 0.25); }},
        {bftExtended, Ext(2.0L), platform::varDouble, [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 2.0); }},
        {bftCurrency, Raw(1.25), platform::varDouble, [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 1.25); }},
        {bftDate, Raw<int32_t>(693596), platform::varDate, [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 2.0); }},
        {bftTime, Raw<int32_t>(21600000), platform::varDate, [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 0.25); }},
        {bftDateTime, DT(693595, 43200000), platform::varDate,
         [](const Variant& x) { EXPECT_EQ(x.AsDouble(), 1.5); }},
        {bftLogical, Hex("FF FF"), platform::varBoolean, [](const Variant& x) { EXPECT_TRUE(x.AsBoolean()); }},
        {bftBlob, Hex("78 00 79 00"), platform::varString,
         [](const Variant& x) { EXPECT_EQ(x.AsAnsiString(), std::string("x\0y", 3)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BaseFieldTypeToSQLName(c.type));
        TQVNVariant v;
        v.SetData(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.type, true);
        const Variant x = v.AsVariant();
        EXPECT_EQ(x.Type(), c.varType);
        c.check(x);
    }
    struct Refused {
        TQVNBaseFieldType type;
        const char* name;
    };
    const Refused refused[] = {{bftClob, "MEMO"},       {bftWideClob, "WIDEMEMO"}, {bftBytes, "BYTES"},
                               {bftVarBytes, "VARBYTES"}, {bftBFile, "Unknown"}};
    for (const auto& r : refused) {
        TQVNVariant v;
        // The content does not matter here, only the type. The value must not be NULL, though,
        // because a NULL gives a Null variant instead of the refusal.
        v.SetData("ab", 2, r.type, true);
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { v.AsVariant(); }, &msg), 30114);
        EXPECT_EQ(msg, std::string("Unsupported Variant Type ") + r.name + " - Native error: 30114");
    }
}

TEST_F(VariantPlatformVariant, EveryVariantTypeIntoAValue) {
    struct Case {
        Variant x;
        TQVNBaseFieldType type;
        Bytes bytes;
    };
    // Each row starts from a typeless value, so the variant decides the type. A currency arrives
    // as a whole number of ten-thousandths, 12345 for 1.2345, and a date variant always becomes a
    // DateTime, even though the value has a Date type too. Type code 287 is still taken as text,
    // while 288 is refused further down.
    const Case cases[] = {
        {Variant::FromSmallint(-2), bftSignedInt16, Raw<int16_t>(-2)},
        {Variant::FromInteger(42), bftSignedInt32, Raw<int32_t>(42)},
        {Variant::FromSingle(0.5f), bftSingle, Raw(0.5f)},
        {Variant::FromDouble(0.25), bftDouble, Raw(0.25)},
        {Variant::FromCurrency(12345), bftCurrency, Raw(1.2345)},
        {Variant::FromDate(1.5), bftDateTime, DT(693595, 43200000)},
        {Variant::FromOleStr(u"\u3042"), bftWideVarchar, Wide(u"\u3042")},
        {Variant::FromBoolean(true), bftLogical, Hex("FF FF")},
        {Variant::FromShortInt(-1), bftSignedInt8, Hex("FF")},
        {Variant::FromByte(7), bftUnsignedInt8, Hex("07")},
        {Variant::FromWord(513), bftUnsignedInt16, Hex("01 02")},
        {Variant::FromLongWord(4000000000u), bftUnsignedInt32, Raw<uint32_t>(4000000000u)},
        {Variant::FromInt64(-9), bftSignedInt64, Raw<int64_t>(-9)},
        {Variant::FromUString(u"u"), bftWideVarchar, Wide(u"u")},
        {Variant::FromString("s"), bftVarchar, Ansi("s")},
        {Variant::FromString("any", platform::varAny), bftVarchar, Ansi("any")},
        {Variant::FromString("last", 287), bftVarchar, Ansi("last")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x.Type());
        TQVNVariant v;
        v.SetAsVariant(c.x);
        EXPECT_EQ(v.DataType(), c.type);
        EXPECT_EQ(ValueBytesOf(v), c.bytes);
    }
    TQVNVariant v;
    v.SetAsInteger(5);
    // A Null variant empties the value but leaves its Integer type, and the next step depends on
    // that: the Double 7.9 is converted and cut to 7 instead of turning the value into a Double.
    v.SetAsVariant(Variant::Null());
    EXPECT_TRUE(v.IsNull());
    v.SetAsVariant(Variant::FromDouble(7.9));
    EXPECT_EQ(v.DataType(), bftSignedInt32) << "a typed value converts into its own type";
    EXPECT_EQ(v.AsInteger(), 7);
    v.SetAsVariant(Variant());
    EXPECT_TRUE(v.IsNull());
    const platform::TVarType refused[] = {platform::varDispatch, platform::varError, platform::varUnknown,
                                          platform::varUInt64, 288};
    for (platform::TVarType type : refused) {
        TQVNVariant w;
        std::string msg;
        // FromString with a second argument makes a variant that carries the given type code. The
        // value must go by that code and refuse it, whatever the content is.
        EXPECT_EQ(NativeErrorOf([&] { w.SetAsVariant(Variant::FromString("x", type)); }, &msg), 30113);
        EXPECT_EQ(msg, "Unsupported Variant Type " + std::to_string(type) + " - Native error: 30113");
    }
}

// ---- stream format ----

struct GoldenCase {
    const char* name;
    std::function<void(TQVNVariant&)> set;
    const char* hex;
};

TEST_F(VariantStream, GoldenBytesBothWays) {
    // A value is written as its type byte, a null byte, the DataSize in four bytes with the lowest
    // first, and the data. For Integer 42 that is 07, 00, 04 00 00 00 and 2A 00 00 00. A NULL ends
    // after the null byte.
    const GoldenCase cases[] = {
        {"NULL Date", [](TQVNVariant& v) { v.Clear(bftDate); }, "0F FF"},
        {"Integer 42", [](TQVNVariant& v) { v.SetAsInteger(42); }, "07 00 04 00 00 00 2A 00 00 00"},
        {"Varchar ab", [](TQVNVariant& v) { v.SetAsAnsiString("ab"); }, "03 00 03 00 00 00 61 62 00"},
        {"Varchar katakana a", [](TQVNVariant& v) { v.SetAsAnsiString("\x83\x41"); }, "03 00 03 00 00 00 83 41 00"},
        {"WideVarchar hiragana a", [](TQVNVariant& v) { v.SetAsWideString(u"\u3042"); },
         "04 00 04 00 00 00 42 30 00 00"},
        {"Double 1.5", [](TQVNVariant& v) { v.SetAsDouble(1.5); }, "0D 00 08 00 00 00 00 00 00 00 00 00 F8 3F"},
        {"Extended 1.0", [](TQVNVariant& v) { v.SetAsExtended(1.0L); },
         "0E 00 0A 00 00 00 00 00 00 00 00 00 00 80 FF 3F"},
        {"DateTime", [](TQVNVariant& v) { v.SetAsQVNDateTime({693594, 43200000}); },
         "11 00 08 00 00 00 5A 95 0A 00 00 2E 93 02"},
        {"Logical true", [](TQVNVariant& v) { v.SetAsLogical(true); }, "15 00 02 00 00 00 FF FF"},
        {"Blob x y", [](TQVNVariant& v) { v.SetData("xy", 3, bftBlob, true); }, "12 00 03 00 00 00 78 79 00"},
        {"NULL that keeps a buffer", [](TQVNVariant& v) {
             // The four bytes of the 9 are still in the buffer after SetNull. The stream must not
             // show them, so only the type and FF are expected.
             v.SetAsInteger(9);
             v.SetNull();
         },
         "07 FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQVNVariant v;
        c.set(v);
        platform::TMemoryStream out;
        v.SaveToStream(out);
        EXPECT_EQ(ToHex(out.Data().data(), out.Data().size()), c.hex);

        platform::TMemoryStream in;
        // Loading starts from the listed bytes and not from what was just saved. A mistake made
        // the same way in both directions would otherwise cancel out.
        const Bytes bytes = Hex(c.hex);
        in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Writing leaves the position at the end, so without going back the load would find
        // nothing to read.
        in.SetPosition(0);
        TQVNVariant loaded;
        // The value starts with a text of its own, so the load has to replace type, size and
        // buffer and cannot pass by finding an empty value.
        loaded.SetAsAnsiString("previous content");
        loaded.LoadFromStream(in);
        // The load must stop exactly at the end of its value, since values are stored one behind
        // the other with nothing between them.
        EXPECT_EQ(in.Position(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(loaded.DataType(), v.DataType());
        EXPECT_EQ(loaded.IsNull(), v.IsNull());
        EXPECT_FALSE(loaded.IsDataLinked());
        if (!v.IsNull()) {
            EXPECT_EQ(ValueBytesOf(loaded), ValueBytesOf(v));
        }
    }
}

TEST_F(VariantStream, AnyNonZeroNullByteReadsAsNull) {
    platform::TMemoryStream in;
    // Two values in a row: a Date whose null byte is 01, then the Integer 5. If the first load
    // took the 01 for "not NULL" it would read on into the second value.
    const Bytes bytes = Hex("0F 01 07 00 04 00 00 00 05 00 00 00");
    in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    in.SetPosition(0);
    TQVNVariant first;
    TQVNVariant second;
    first.LoadFromStream(in);
    second.LoadFromStream(in);
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(first.DataType(), bftDate);
    EXPECT_EQ(second.AsInteger(), 5);
    platform::TMemoryStream out;
    first.SaveToStream(out);
    // The 01 that was read is not kept: saving writes the usual FF, so the bytes differ from those
    // loaded although the value is the same.
    EXPECT_EQ(out.Data(), Hex("0F FF"));
}

TEST_F(VariantStream, AnEmptyValueRoundTripsWithoutABuffer) {
    platform::TMemoryStream in;
    // A Varchar marked as not NULL with a DataSize of 0, so no data bytes follow.
    const Bytes bytes = Hex("03 00 00 00 00 00");
    in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    in.SetPosition(0);
    TQVNVariant v;
    v.LoadFromStream(in);
    EXPECT_EQ(v.pData(), nullptr);
    EXPECT_TRUE(v.IsNull()) << "no buffer reads as NULL";
    EXPECT_EQ(v.AsAnsiString(), "");
    platform::TMemoryStream out;
    v.SaveToStream(out);
    // IsNull answers true for this value, yet it is saved with null byte 00 and size 0 and not as
    // 03 FF. The stream thus keeps the difference between an empty value and a NULL.
    EXPECT_EQ(out.Data(), bytes);
}

struct MalformedCase {
    const char* name;
    const char* hex;
    // Tells which part of the value failed: 10183 the type byte, 10184 the null byte and 10185 the
    // size, including a size that does not suit the type or exceeds what the stream holds.
    int32_t code;
    const char* message;  // empty: any text
};

TEST_F(VariantStream, MalformedStreamsAreRefusedBeforeAllocating) {
    // In the messages, Position is where the failed block starts. When the size itself is refused,
    // Block size repeats it and Bytes Read is what the stream still holds behind the six bytes of
    // the header: 7 - 6 = 1 for size -1, and 9 - 6 = 3 for the size beyond the stream.
    const MalformedCase cases[] = {
        {"empty", "", 10183, ""},
        {"cut after the type", "07", 10184, ""},
        {"cut inside DataSize", "07 00 04 00", 10185,
         "Cannot read from stream. Position = 2, Stream size = 4, Block size = 4, Bytes Read = 2 - Native error: "
         "10185"},
        // A stream that knows its size refuses a cut value before reading it.
        {"cut inside the data", "07 00 04 00 00 00 2A 00", 10185, ""},
        {"type 26", "1A 00 01 00 00 00 00", 10183,
         "Cannot read from stream. Position = 0, Stream size = 7, Block size = 1, Bytes Read = 1 - Native error: "
         "10183"},
        {"type 255", "FF FF", 10183, ""},
        {"DataSize -1", "03 00 FF FF FF FF 61", 10185,
         "Cannot read from stream. Position = 2, Stream size = 7, Block size = -1, Bytes Read = 1 - Native error: "
         "10185"},
        {"DataSize beyond the stream", "03 00 FF FF FF 7F 61 62 00", 10185,
         "Cannot read from stream. Position = 2, Stream size = 9, Block size = 2147483647, Bytes Read = 3 - Native "
         "error: 10185"},
        {"Integer of two bytes", "07 00 02 00 00 00 2A 00", 10185, ""},
        {"Extended of eight bytes", "0E 00 08 00 00 00 00 00 00 00 00 00 F8 3F", 10185, ""},
        {"odd UTF-16 size", "04 00 03 00 00 00 41 00 00", 10185, ""},
        {"odd WideClob size", "14 00 01 00 00 00 41", 10185, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TMemoryStream in;
        const Bytes bytes = Hex(c.hex);
        // The row "empty" has nothing to write, and an empty vector may have no valid address to
        // pass.
        if (!bytes.empty()) in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        in.SetPosition(0);
        TQVNVariant v;
        // Gives the value something to lose: after a refused load it must not be the old 5 nor
        // half of the new value, but typeless, NULL and without a buffer.
        v.SetAsInteger(5);
        std::string msg;
        {
            // Any allocation beyond a few bytes would surface as 30004.
            MemoryLimitGuard limit(16);
            EXPECT_EQ(NativeErrorOf([&] { v.LoadFromStream(in); }, &msg), c.code);
        }
        if (*c.message) {
            EXPECT_EQ(msg, c.message);
        }
        EXPECT_TRUE(v.IsNull());
        EXPECT_EQ(v.DataType(), bftUnknown);
        EXPECT_EQ(v.pData(), nullptr);
        EXPECT_EQ(v.DataSize(), 0);
    }
}

// A stream that holds more than it can deliver: the size check passes and
// the short data read is the data's own failure.
class ShortReadStream : public platform::TStream {
public:
    int32_t Read(void* buffer, int32_t count) override { return inner_.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override { return inner_.Write(buffer, count); }
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    // Claims far more than the inner stream holds, so a check of the DataSize against the stream's
    // size passes. The other methods go straight to the inner stream, so Read still ends where the
    // real bytes end.
    int64_t GetSize() override { return 1000; }
    void SetSize(int64_t newSize) override { inner_.SetSize(newSize); }

private:
    platform::TMemoryStream inner_;
};

TEST_F(VariantStream, ShortDataReadIsTheDataError) {
    ShortReadStream in;
    // The header announces four data bytes and only two follow. With the true size of 8 this would
    // be refused as 10185, as in the row "cut inside the data".
    const Bytes bytes = Hex("07 00 04 00 00 00 2A 00");
    in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    in.SetPosition(0);
    TQVNVariant v;
    EXPECT_EQ(NativeErrorOf([&] { v.LoadFromStream(in); }), 10186);
    EXPECT_TRUE(v.IsNull());
    // A failure in the data itself, after type and size were accepted, also leaves the value
    // typeless and NULL.
    EXPECT_EQ(v.DataType(), bftUnknown);
}

TEST_F(VariantStream, LoadedTextWithoutTerminatorIsReadUpToItsSize) {
    platform::TMemoryStream in;
    // Two texts in a row whose sizes leave out the terminator: a Varchar of two bytes and a
    // WideVarchar of four. A reader that looked for a zero instead of stopping at DataSize would
    // run past the end of the buffer.
    const Bytes bytes = Hex("03 00 02 00 00 00 61 62 04 00 04 00 00 00 78 00 79 00");
    in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    in.SetPosition(0);
    TQVNVariant ansi;
    TQVNVariant wide;
    ansi.LoadFromStream(in);
    wide.LoadFromStream(in);
    EXPECT_EQ(ansi.AsAnsiString(), "ab");
    EXPECT_EQ(ansi.AsWideString(), u"ab");
    EXPECT_EQ(wide.AsWideString(), u"xy");
    EXPECT_EQ(wide.AsAnsiString(), "xy");
    // The comparison has to keep to the sizes as well, and here the two sides differ in character
    // width: "ab" sorts before "xy".
    EXPECT_EQ(ansi.Compare(wide, true, false, false), cmprLower);
}

}  // namespace
