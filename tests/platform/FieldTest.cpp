/*
 * Tests how a field converts between typed values and the raw bytes its dataset stores. A setter
 * turns its value into the buffer form of the field's type and passes it to the dataset's
 * SetFieldData; a getter fetches the bytes through GetFieldData and converts them back. Two small
 * datasets stand behind the fields: one keeps a whole record and its BLOBs, the other hands out
 * whatever bytes a test puts in it. BLOB fields go through streams instead of buffers.
 */
#include "platform/data/Field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DateTime.h"
#include "platform/os/Exception.h"

namespace {

using namespace platform;

// One record held as the bytes each field's buffer form takes, and BLOBs
// as whole values.
class Record : public Component, public FieldDataSource {
public:
    Record() : Component(nullptr) { SetName("Table1"); }

    // The result tells whether there is a value, and a null buffer asks for nothing more.
    // Otherwise the caller must supply room for all the stored bytes, as no size is passed in.
    bool GetFieldData(const Field& field, void* buffer) override {
        auto it = values.find(field.FieldName());
        if (it == values.end() || !it->second) return false;
        if (buffer != nullptr) std::memcpy(buffer, it->second->data(), it->second->size());
        return true;
    }
    void SetFieldData(Field& field, const void* buffer) override {
        // Validation runs before anything is stored, so an exception raised by it leaves the old
        // value in place.
        field.Validate(buffer);
        if (buffer == nullptr) {
            values[field.FieldName()].reset();
            return;
        }
        // Keeps DataSize bytes, not just the text, so the terminator and the padding after a short
        // string are part of what the tests compare.
        values[field.FieldName()] = std::string(static_cast<const char*>(buffer), static_cast<size_t>(field.DataSize()));
    }
    std::unique_ptr<TStream> CreateBlobStream(Field& field, TBlobStreamMode mode) override {
        // A stream over a copy, written back when freed in a writing mode.
        class BlobStream : public TMemoryStream {
        public:
            BlobStream(std::string& target, bool writes) : target_(target), writes_(writes) {
                if (!target.empty()) WriteBuffer(target.data(), static_cast<int32_t>(target.size()));
                Seek(0, SeekOrigin::Beginning);
            }
            // The BLOB changes only when the stream is freed. A reader that looks at the record
            // while a writing stream is still open sees the old value.
            ~BlobStream() override {
                if (!writes_) return;
                // The target must have its full size first, because the read below copies straight
                // into its storage.
                target_.assign(static_cast<size_t>(GetSize()), '\0');
                Seek(0, SeekOrigin::Beginning);
                if (!target_.empty()) Read(target_.data(), static_cast<int32_t>(target_.size()));
            }

        private:
            std::string& target_;
            bool writes_;
        };
        // Looking up a missing name creates an empty BLOB, so reading one that was never written
        // gives an empty stream. The reference held by the stream stays valid when other BLOBs are
        // added, since map elements do not move.
        return std::make_unique<BlobStream>(blobs[field.FieldName()], mode != bmRead);
    }
    const Component* FieldOwner() const override { return this; }

    // Throws when the field was never stored or is null, so a test cannot mistake either for empty
    // bytes.
    std::string Bytes(const std::string& name) const { return values.at(name).value(); }

    std::map<std::string, std::optional<std::string>> values;
    std::map<std::string, std::string> blobs;
};

// The bytes of a value as they lie in memory, in the byte order of the machine running the test.
template <typename T>
std::string BytesOf(T v) {
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

// Catches every Exception, not just EDatabaseError, so that conversion messages can be compared as
// well.
std::string ErrorOf(auto&& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(none)";
}

// Text needs room for a terminator: 10 characters take 11 bytes, or 22 as two-byte characters with
// a two-byte terminator. ftSingle takes 8 bytes like the other floating types, and BLOB types take
// 0 because their values never travel in a buffer.
TEST(Field, BufferFormsAreTheOnesTheEngineExchanges) {
    struct Case {
        TFieldType type;
        int32_t size;
        int32_t expected;
    };
    const Case cases[] = {
        {ftString, 10, 11},   {ftFixedChar, 3, 4},  {ftGuid, 38, 39},    {ftWideString, 10, 22},
        {ftSmallint, 0, 2},   {ftWord, 0, 2},       {ftInteger, 0, 4},   {ftAutoInc, 0, 4},
        {ftLargeint, 0, 8},   {ftBoolean, 0, 2},    {ftFloat, 0, 8},     {ftSingle, 0, 8},
        {ftExtended, 0, 8},   {ftCurrency, 0, 8},   {ftDate, 0, 4},      {ftTime, 0, 4},
        {ftDateTime, 0, 8},   {ftTimeStamp, 0, 16}, {ftBlob, 0, 0},      {ftMemo, 0, 0},
        {ftWideMemo, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FieldBufferSize(c.type, c.size), c.expected) << int(c.type);
}

TEST(Field, TypedValuesLandInTheBufferFormOfTheirType) {
    Record record;
    // Stored in a date field this is day 730120, counting 1 January of year 1 as day 1.
    const TDateTime jan1 = EncodeDate(2000, 1, 1);
    // Stored in a time field as milliseconds since midnight: 43200000 + 2040000 + 56000 + 789 =
    // 45296789. The text form shows whole seconds only.
    const TDateTime noonish = EncodeTime(12, 34, 56, 789);
    struct Case {
        const char* name;
        TFieldType type;
        int32_t size;
        std::function<void(Field&)> set;
        std::string bytes;
        std::string text;
    };
    // Values are fitted to the field: "abcdef" in a field of 3 keeps "abc", and a date field drops
    // the 0.75 of a day. Currency is given in ten-thousandths, so 12345 is stored as the double
    // 1.2345. The wide string is stored as UTF-16 with the low byte first, while its narrow text
    // uses the two bytes of a Japanese code page.
    const Case cases[] = {
        {"S", ftString, 5, [](Field& f) { f.SetAsString("abc"); }, std::string("abc\0\0\0", 6), "abc"},
        {"SCUT", ftString, 3, [](Field& f) { f.SetAsString("abcdef"); }, std::string("abc\0", 4), "abc"},
        // The widest field whose bytes are made on the stack, and the next,
        // filled, cut and short.
        {"S255", ftString, 255, [](Field& f) { f.SetAsString(std::string(300, 'x')); },
         std::string(255, 'x') + std::string(1, '\0'), std::string(255, 'x')},
        {"S256", ftString, 256, [](Field& f) { f.SetAsString(std::string(256, 'y')); },
         std::string(256, 'y') + std::string(1, '\0'), std::string(256, 'y')},
        {"S300", ftString, 300, [](Field& f) { f.SetAsString("zz"); }, "zz" + std::string(299, '\0'), "zz"},
        {"W", ftWideString, 2, [](Field& f) { f.SetAsWideString(u"\u3042"); }, std::string("\x42\x30\0\0\0\0", 6),
         "\x82\xA0"},
        {"SI", ftSmallint, 0, [](Field& f) { f.SetAsInteger(-2); }, BytesOf<int16_t>(-2), "-2"},
        {"WO", ftWord, 0, [](Field& f) { f.SetAsString("65535"); }, BytesOf<uint16_t>(65535), "65535"},
        {"I", ftInteger, 0, [](Field& f) { f.SetAsInteger(123456); }, BytesOf<int32_t>(123456), "123456"},
        {"L", ftLargeint, 0, [](Field& f) { f.SetAsLargeInt(-5000000000LL); }, BytesOf<int64_t>(-5000000000LL),
         "-5000000000"},
        {"B", ftBoolean, 0, [](Field& f) { f.SetAsBoolean(true); }, BytesOf<int16_t>(1), "True"},
        {"F", ftFloat, 0, [](Field& f) { f.SetAsFloat(2.5); }, BytesOf<double>(2.5), "2.5"},
        {"C", ftCurrency, 0, [](Field& f) { f.SetAsCurrency(12345); }, BytesOf<double>(1.2345), "1.2345"},
        {"D", ftDate, 0, [&](Field& f) { f.SetAsDateTime(jan1 + 0.75); }, BytesOf<int32_t>(730120), "2000/01/01"},
        {"T", ftTime, 0, [&](Field& f) { f.SetAsDateTime(noonish); }, BytesOf<int32_t>(45296789), "12:34:56"},
        {"DT", ftDateTime, 0, [&](Field& f) { f.SetAsDateTime(jan1 + 0.5); },
         BytesOf<double>((730120 + 0.5) * 86400000.0), "2000/01/01 12:00:00"},
    };
    for (const Case& c : cases) {
        // The record finds values by field name, so each case needs a name of its own; the fields
        // made after the loop reuse three of them to read what was stored.
        Field field(&record, c.name, c.type, c.size);
        c.set(field);
        EXPECT_EQ(record.Bytes(c.name), c.bytes) << c.name;
        EXPECT_EQ(field.AsString(), c.text) << c.name;
        EXPECT_FALSE(field.IsNull()) << c.name;
    }
    Field date(&record, "D", ftDate);
    EXPECT_DOUBLE_EQ(date.AsDateTime(), jan1);
    Field dateTime(&record, "DT", ftDateTime);
    EXPECT_DOUBLE_EQ(dateTime.AsDateTime(), jan1 + 0.5);
    Field time(&record, "T", ftTime);
    // Compared with a tolerance, because the time has passed through whole milliseconds and back
    // to a fraction of a day.
    EXPECT_NEAR(time.AsDateTime(), noonish, 1e-9);
}

// A dataset that writes only the bytes it holds, with no terminator and
// nothing past them: the field's read must supply the zeros itself.
class BareBytes : public Component, public FieldDataSource {
public:
    BareBytes() : Component(nullptr) {}
    bool GetFieldData(const Field&, void* buffer) override {
        if (!bytes) return false;
        // Copies only the bytes held, which may be fewer than the field's buffer takes.
        if (buffer != nullptr) std::memcpy(buffer, bytes->data(), bytes->size());
        return true;
    }
    void SetFieldData(Field&, const void*) override {}
    std::unique_ptr<TStream> CreateBlobStream(Field&, TBlobStreamMode) override { return nullptr; }
    const Component* FieldOwner() const override { return this; }

    std::optional<std::string> bytes;
};

TEST(Field, TextReadsEndAtTheFieldSizeAndNeverShowAnEarlierReadsBytes) {
    // Sizes either side of the reads' small-buffer bound, the text filling
    // the field to its last byte with no terminator of its own.
    for (const int32_t size : {1, 15, 16, 254, 255, 256, 1000}) {
        BareBytes source;
        Field field(&source, "S", ftString, size);
        const std::string full(static_cast<size_t>(size), 'x');
        source.bytes = full;
        EXPECT_EQ(field.AsString(), full) << size;
        // A shorter text after a longer one on the same field: the bytes
        // past it are zeros, not the longer text's tail.
        source.bytes = std::string("ab");
        EXPECT_EQ(field.AsString(), "ab") << size;
        source.bytes.reset();
        EXPECT_EQ(field.AsString(), "") << size;
        EXPECT_TRUE(field.IsNull()) << size;
    }
}

TEST(Field, NumberReadsTakeTheBytesTheDatasetWritesAndZeroForNull) {
    BareBytes source;
    // All three fields share one source, so its bytes must be replaced with a value of the right
    // width before another field is read.
    Field integer(&source, "I", ftInteger);
    Field large(&source, "L", ftLargeint);
    Field real(&source, "F", ftFloat);
    source.bytes = BytesOf<int32_t>(-123456);
    EXPECT_EQ(integer.AsLargeInt(), -123456);
    EXPECT_EQ(integer.AsInteger(), -123456);
    EXPECT_EQ(integer.AsString(), "-123456");
    source.bytes = BytesOf<int64_t>(-5000000000LL);
    EXPECT_EQ(large.AsLargeInt(), -5000000000LL);
    EXPECT_DOUBLE_EQ(large.AsFloat(), -5000000000.0);
    source.bytes = BytesOf<double>(2.75);
    EXPECT_DOUBLE_EQ(real.AsFloat(), 2.75);
    EXPECT_EQ(real.AsString(), "2.75");
    // Reading a real number as an integer rounds it: 2.75 gives 3, where cutting it off would give
    // 2.
    EXPECT_EQ(real.AsLargeInt(), 3);
    source.bytes.reset();
    EXPECT_EQ(integer.AsLargeInt(), 0);
    EXPECT_DOUBLE_EQ(real.AsFloat(), 0);
    EXPECT_EQ(real.AsString(), "");
}

TEST(Field, TimeStampTakesTheSixteenByteSqlForm) {
    Record record;
    Field field(&record, "TS", ftTimeStamp);
    const TDateTime value = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 7);
    field.SetAsDateTime(value);
    std::string expected;
    // Six two-byte parts from year to second and a four-byte part for the milliseconds make 6 * 2
    // + 4 = 16 bytes.
    for (uint16_t part : {2024, 2, 29, 23, 59, 58}) expected += BytesOf<uint16_t>(part);
    expected += BytesOf<uint32_t>(7);
    EXPECT_EQ(record.Bytes("TS"), expected);
    EXPECT_NEAR(field.AsDateTime(), value, 1e-9);
    // A stored timestamp with an impossible date is an error, not a value.
    record.values["TS"] = std::string(16, '\0');
    // Sixteen zero bytes mean month 0 and day 0, which no calendar date has.
    EXPECT_THROW(field.AsDateTime(), EConvertError);
}

TEST(Field, ValueIsAVariantOfTheFieldsKindAndNullWhenCleared) {
    Record record;
    Field i(&record, "I", ftInteger);
    Field s(&record, "S", ftString, 10);
    Field c(&record, "C", ftCurrency);
    i.SetValue(Variant::FromInt64(42));
    s.SetValue(Variant::FromString("x"));
    c.SetValue(Variant::FromCurrency(25000));
    // The variant's kind follows the field's type and not the value it was set from: an integer
    // field answers varInteger though it was given an Int64.
    EXPECT_EQ(i.Value().Type(), varInteger);
    EXPECT_EQ(i.Value().AsInt64(), 42);
    EXPECT_EQ(s.Value().Type(), varString);
    EXPECT_EQ(c.Value().Type(), varCurrency);
    EXPECT_EQ(c.Value().CurrencyTenThousandths(), 25000);

    // Setting a null variant clears the field. Typed reads then give 0 or empty text, so only
    // IsNull tells a null from a stored zero.
    i.SetValue(Variant::Null());
    EXPECT_TRUE(i.IsNull());
    EXPECT_TRUE(i.Value().IsNull());
    EXPECT_EQ(i.AsInteger(), 0);
    EXPECT_EQ(i.AsString(), "");
    s.SetAsString("");  // an empty string is null
    EXPECT_TRUE(s.IsNull());
    s.SetAsString("y");
    s.Clear();
    EXPECT_TRUE(s.IsNull());
}

TEST(Field, BadValuesAreRefusedAndLeaveTheStoredValue) {
    Record record;
    Field si(&record, "SI", ftSmallint);
    Field b(&record, "B", ftBoolean);
    Field blob(&record, "BL", ftBlob);
    si.SetDisplayLabel("Count");
    si.SetAsInteger(7);
    // 70000 lies outside the 16-bit range of -32768 to 32767. The message names the field by its
    // display label once one is set; the field B below has none and appears under its own name.
    EXPECT_EQ(ErrorOf([&] { si.SetAsInteger(70000); }), "Table1: 70000 is not a valid value for field 'Count'");
    EXPECT_EQ(ErrorOf([&] { si.SetAsString("12x"); }), "'12x' is not a valid integer value");
    // Twenty digits exceed even a 64-bit integer, so this fails while the text is being converted,
    // with the same message as malformed text and no dataset prefix.
    EXPECT_EQ(ErrorOf([&] { si.SetAsString("99999999999999999999"); }),
              "'99999999999999999999' is not a valid integer value");
    EXPECT_EQ(si.AsInteger(), 7);
    EXPECT_EQ(ErrorOf([&] { b.AsDateTime(); }), "Table1: Cannot access field 'B' as type DateTime");
    EXPECT_EQ(ErrorOf([&] { blob.AsInteger(); }), "Table1: Cannot access field 'BL' as type Integer");
    EXPECT_THROW(b.SetAsString("maybe"), EConvertError);

    Field l(&record, "L", ftLargeint);
    l.SetAsLargeInt(int64_t{1} << 40);
    // 2 to the power of 40 fits the 64-bit field but not a 32-bit result, so the read raises an
    // error instead of cutting the value.
    EXPECT_THROW(l.AsInteger(), ERangeError);
    Field f(&record, "F", ftFloat);
    EXPECT_THROW(f.SetAsFloat(std::numeric_limits<double>::infinity()), EInvalidOp);
    // The infinity was refused before reaching the record, so the field has never had a value.
    EXPECT_TRUE(f.IsNull());
}

TEST(Field, OnValidateReadsThePendingValueAndMayRefuseIt) {
    Record record;
    Field field(&record, "I", ftInteger);
    field.SetAsInteger(1);
    int seen = 0;
    field.OnValidate = [&](Field& f) {
        // Inside the handler the field reads the buffer given to Validate, not the record, which
        // still holds the previous value.
        seen = f.AsInteger();
        // Raising here leaves the record's SetFieldData before it stores anything, and that is how
        // a handler refuses a value.
        if (seen < 0) DatabaseError("negative", &record);
    };
    field.SetAsInteger(5);
    EXPECT_EQ(seen, 5);
    EXPECT_THROW(field.SetAsInteger(-3), EDatabaseError);
    EXPECT_EQ(seen, -3);
    EXPECT_EQ(field.AsInteger(), 5);  // refused, and the field reads the record again
}

TEST(Field, BlobValuesGoThroughStreams) {
    Record record;
    Field memo(&record, "M", ftMemo);
    Field wideMemo(&record, "WM", ftWideMemo);
    Field blob(&record, "BL", ftBlob);
    EXPECT_TRUE(memo.IsNull());
    memo.SetAsString("line1\r\nline2");
    // The new text is already in the record, which shows that the setter has freed its stream by
    // the time it returns.
    EXPECT_EQ(record.blobs["M"], "line1\r\nline2");
    EXPECT_EQ(memo.AsString(), "line1\r\nline2");
    wideMemo.SetAsString("\x82\xA0");
    EXPECT_EQ(wideMemo.AsWideString(), u"\u3042");
    // The narrow text was converted on the way in: a wide memo holds two-byte characters, low byte
    // first and without a terminator.
    EXPECT_EQ(record.blobs["WM"], std::string("\x42\x30", 2));

    // A leading zero byte and 0xFF show that binary data is carried by length and is neither ended
    // at a zero nor converted as text.
    const std::string bytes("\0\1\2\xFF", 4);
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), 4);
    // The stream stands at its end after being written, yet all four bytes must arrive, so loading
    // may not depend on the position it finds.
    blob.LoadFromStream(in);
    TMemoryStream out;
    blob.SaveToStream(out);
    ASSERT_EQ(out.GetSize(), 4);
    std::string back(4, '\0');
    out.Seek(0, SeekOrigin::Beginning);
    out.ReadBuffer(back.data(), 4);
    EXPECT_EQ(back, bytes);
    blob.Clear();
    EXPECT_TRUE(blob.IsNull());
    Field plain(&record, "I", ftInteger);
    // Streams are for BLOB types; an integer field refuses them.
    EXPECT_THROW(plain.LoadFromStream(in), EDatabaseError);
}

}  // namespace
