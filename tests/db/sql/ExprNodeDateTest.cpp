// Date, system and BLOB function nodes: the clock read at every evaluation,
// masks both ways, EXTRACT, ROWNUM, LASTAUTOINC over a memory table, and
// MIMETOBIN giving exactly the decoded bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ExprNodeFixture.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNDecUtil.h"
#include "db/sql/QVNExprNodeDate.h"
#include "platform/data/DateTime.h"
#include "platform/data/Variant.h"
#include "platform/os/Clock.h"
#include "platform/os/Exception.h"

using namespace exprtest;

namespace {

// Builds one point in time from its parts. The frozen clock and the expected values both come from
// here, so comparing them with EXPECT_EQ compares numbers that were composed in the same way.
platform::TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
    return platform::ComposeDateTime(platform::EncodeDate(y, mo, d), platform::EncodeTime(h, mi, s, ms));
}

// Clear gives the value its type before the date is stored. The new node is meant to be passed on
// as the operand of another node.
TQVNExprNodeConst* DateTimeConst(platform::TDateTime dt) {
    auto* n = new TQVNExprNodeConst;
    n->Value.Clear(bftDateTime);
    n->Value.SetAsTDateTime(dt);
    return n;
}

// Freezes the wall clock for one test; the test moves it.
class FrozenClock {
public:
    // The clock source captures this and reads FNow at each call, so a later Set takes effect at
    // once. It also ties the source to the address of this object, which must not be copied or
    // moved while it is installed.
    explicit FrozenClock(platform::TDateTime now) : FNow(now) {
        platform::SetClockSource([this] { return FNow; });
    }
    // Removes the source before FNow is gone; otherwise a later clock read would go through a
    // dangling pointer and other tests would see the frozen time.
    ~FrozenClock() { platform::SetClockSource(nullptr); }
    void Set(platform::TDateTime now) { FNow = now; }

private:
    platform::TDateTime FNow;
};

TEST(DateFunctionTest, ClockIsReadAtEveryEvaluation) {
    FrozenClock clock(At(2001, 2, 3, 4, 5, 6, 789));
    TQVNExprNodeDateFunction sysdate(doSYSDATE);
    TQVNExprNodeDateFunction currentDate(doCURRENT_DATE);
    TQVNExprNodeDateFunction currentTime(doCURRENT_TIME);

    const TQVNVariant* now = sysdate.GetDataValue();
    EXPECT_EQ(now->DataType(), bftDateTime);
    EXPECT_EQ(now->AsTDateTime(), At(2001, 2, 3, 4, 5, 6, 789));  // milliseconds kept
    const TQVNVariant* day = currentDate.GetDataValue();
    EXPECT_EQ(day->DataType(), bftDate);
    EXPECT_EQ(day->AsTDate(), platform::EncodeDate(2001, 2, 3));
    const TQVNVariant* time = currentTime.GetDataValue();
    EXPECT_EQ(time->DataType(), bftTime);
    // Compared as whole milliseconds of the day: 4 * 60 + 5 is 245 minutes, with 6 seconds 14706
    // seconds, and with 789 milliseconds 14706789.
    EXPECT_EQ(platform::DateTimeToMSecs(time->AsTTime()), ((4 * 60 + 5) * 60 + 6) * 1000 + 789);

    // The clock moves past midnight, so the date changes as well as the time. The same nodes are
    // asked again, and a value kept from the first evaluation would fail.
    clock.Set(At(2001, 2, 4, 0, 0, 1, 0));
    EXPECT_EQ(sysdate.GetDataValue()->AsTDateTime(), At(2001, 2, 4, 0, 0, 1, 0));
    EXPECT_EQ(currentDate.GetDataValue()->AsTDate(), platform::EncodeDate(2001, 2, 4));
}

// The value and the node can report different types. GetDataType goes by the mask, while the
// value's type depends on what was parsed: a mask with date and time reports aftDateTime, yet text
// at midnight gives a bftDate value.
TEST(DateFunctionTest, ToDateTypeFollowsTheParsedValue) {
    struct Case {
        const char* Mask;
        const char* Text;
        TQVNBaseFieldType Type;
        platform::TDateTime Expected;
    };
    const std::vector<Case> cases = {
        {"YYYY-MM-DD", "2001-02-03", bftDate, platform::EncodeDate(2001, 2, 3)},
        {"HH24:NN:SS", "04:05:06", bftTime, platform::EncodeTime(4, 5, 6, 0)},
        {"YYYY-MM-DD HH24:NN:SS", "2001-02-03 04:05:06", bftDateTime, At(2001, 2, 3, 4, 5, 6, 0)},
        // A date-time mask whose text falls at midnight gives a date.
        {"YYYY-MM-DD HH24:NN:SS", "2001-02-03 00:00:00", bftDate, platform::EncodeDate(2001, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Mask) + " " + c.Text);
        TQVNExprNodeDateFunction node(doTODATE, Str(c.Text), c.Mask);
        const TQVNVariant* v = node.GetDataValue();
        ASSERT_FALSE(v->IsNull());
        EXPECT_EQ(v->DataType(), c.Type);
        // A time is read with AsTTime; dates and date-times can both be read with AsTDateTime.
        if (c.Type == bftTime)
            EXPECT_EQ(v->AsTTime(), c.Expected);
        else
            EXPECT_EQ(v->AsTDateTime(), c.Expected);
    }
    // The text "x" fits none of these masks, so the checks also show that GetDataType does not
    // parse the argument.
    EXPECT_EQ(TQVNExprNodeDateFunction(doTODATE, Str("x"), "YYYY-MM-DD").GetDataType(), aftDate);
    EXPECT_EQ(TQVNExprNodeDateFunction(doTODATE, Str("x"), "HH24:NN").GetDataType(), aftTime);
    EXPECT_EQ(TQVNExprNodeDateFunction(doTODATE, Str("x"), "YYYY-MM-DD HH24:NN").GetDataType(), aftDateTime);
}

TEST(DateFunctionTest, ToStringFormatsByTheMask) {
    TQVNExprNodeDateFunction node(doTOSTRING, DateTimeConst(At(2001, 2, 3, 4, 5, 6, 0)), "YYYY-MM-DD HH24:NN:SS");
    const TQVNVariant* v = node.GetDataValue();
    EXPECT_EQ(v->DataType(), bftVarchar);
    EXPECT_EQ(v->AsAnsiString(), "2001-02-03 04:05:06");
    EXPECT_EQ(node.GetDataType(), aftString);
    // The size comes from the mask and is the longest text it can give, not the length of this
    // value. The text above has 10 + 1 + 8 = 19 characters, so the size must be at least that.
    EXPECT_EQ(node.GetDataSize(), TDateFormater("YYYY-MM-DD HH24:NN:SS").GetStringMaxSize());
    EXPECT_GE(node.GetDataSize(), 19);
}

TEST(DateFunctionTest, ToStringOfEachDateType) {
    // Stores the same kind of number under a chosen type, so that each date type goes through
    // TOSTRING with its own type tag.
    auto typed = [](TQVNBaseFieldType type, platform::TDateTime dt) {
        auto* n = new TQVNExprNodeConst;
        n->Value.Clear(type);
        n->Value.SetAsTDateTime(dt);
        return n;
    };
    struct Case {
        TQVNBaseFieldType Type;
        platform::TDateTime Value;
        const char* Mask;
        const char* Expected;
    };
    // The HH12 row turns 23:59:59 into 11:59 PM: the hour is 23 - 12, and the seconds missing from
    // the mask are dropped without rounding the minute up.
    const std::vector<Case> cases = {
        {bftDate, platform::EncodeDate(1999, 12, 31), "YYYY/MM/DD", "1999/12/31"},
        {bftTime, platform::EncodeTime(4, 5, 6, 0), "HH24:NN:SS", "04:05:06"},
        {bftTime, platform::EncodeTime(23, 59, 59, 0), "HH12:NN AMPM", "11:59 PM"},
        {bftDateTime, At(2001, 2, 3, 4, 5, 6, 0), "DD.MM.YYYY HH24:NN", "03.02.2001 04:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        TQVNExprNodeDateFunction node(doTOSTRING, typed(c.Type, c.Value), c.Mask);
        EXPECT_EQ(node.GetDataValue()->AsAnsiString(), c.Expected);
    }
    // A time read back by TODATE is the same time of day.
    TQVNExprNodeDateFunction roundTrip(
        doTOSTRING, new TQVNExprNodeDateFunction(doTODATE, Str("04:05:06"), "HH24:NN:SS"), "HH24:NN:SS");
    EXPECT_EQ(roundTrip.GetDataValue()->AsAnsiString(), "04:05:06");
}

// The NULL is noticed before the mask or the field is applied, so there is no conversion error.
// Each NULL has the type its function expects.
TEST(DateFunctionTest, NullArgumentsGiveNull) {
    TQVNExprNodeDateFunction toDate(doTODATE, Null(bftVarchar), "YYYY");
    TQVNExprNodeDateFunction toString(doTOSTRING, Null(bftDateTime), "YYYY");
    TQVNExprNodeDateFunction extract(doEXTRACT, dtefMonth, Null(bftDate));
    EXPECT_TRUE(toDate.GetDataValue()->IsNull());
    EXPECT_TRUE(toString.GetDataValue()->IsNull());
    EXPECT_TRUE(extract.GetDataValue()->IsNull());
}

// The test time ends in 999 milliseconds, so rounding would give 7 for the seconds where 6 is
// expected. The result is a 16-bit unsigned number for every field, the year included.
TEST(DateFunctionTest, ExtractEachField) {
    struct Case {
        TQVNDateTimeExtractField Field;
        uint16_t Expected;
    };
    const std::vector<Case> cases = {{dtefYear, 2001}, {dtefMonth, 2},  {dtefDay, 3},
                                     {dtefHour, 4},    {dtefMinute, 5}, {dtefSecond, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Field));
        // Milliseconds are dropped from seconds.
        TQVNExprNodeDateFunction node(doEXTRACT, c.Field, DateTimeConst(At(2001, 2, 3, 4, 5, 6, 999)));
        const TQVNVariant* v = node.GetDataValue();
        EXPECT_EQ(v->DataType(), bftUnsignedInt16);
        EXPECT_EQ(v->AsWord(), c.Expected);
        EXPECT_EQ(node.GetDataType(), aftWord);
        EXPECT_EQ(node.GetDataSize(), 0);
    }
    TQVNExprNodeDateFunction month(doEXTRACT, dtefMonth, DateTimeConst(platform::EncodeDate(2001, 2, 3)));
    EXPECT_EQ(month.GetDataValue()->AsWord(), 2);
}

TEST(DateFunctionTest, Errors) {
    // The mask's own error passes through unchanged.
    TQVNExprNodeDateFunction badText(doTODATE, Str("2001-XX-03"), "YYYY-MM-DD");
    EXPECT_THROW(badText.GetDataValue(), platform::EConvertError);
    TQVNExprNodeDateFunction badWord(doTODATE, Str("10:00 XX"), "HH12:NN AMPM");
    // An unknown word in the AM/PM place raises the engine's own numbered error, whereas the bad
    // month above raises the platform's conversion error. Callers have to expect both kinds.
    EXPECT_EQ(CodeOf([&] { badWord.GetDataValue(); }), 30129);

    // The constructor accepts any operator. The error appears on use, with one code for the value
    // and another for the type.
    TQVNExprNodeDateFunction other(doADD);
    EXPECT_EQ(CodeOf([&] { other.GetDataValue(); }), 30130);
    EXPECT_EQ(CodeOf([&] { other.GetDataType(); }), 30287);
    // Without a mask there is nothing to convert by: an error, not a crash.
    TQVNExprNodeDateFunction noMask(doTODATE);
    EXPECT_EQ(CodeOf([&] { noMask.GetDataValue(); }), 30130);
    EXPECT_EQ(CodeOf([&] { noMask.GetDataType(); }), 30287);
    // The checks above already prove that this call throws; this block looks at the message text
    // alone.
    try {
        other.GetDataValue();
    } catch (const EQVNException& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown operator: '+'"), std::string::npos) << e.what();
    }
}

// ---- system functions ----

// LASTAUTOINC's table ORDERS(ID autoinc, N) in the memory database; its
// numbering starts past 32 bits, so a value that needs 64 shows.
class SystemNodeTest : public ::testing::Test {
protected:
    // The value is 2^40 + 1 = 1099511627777. Cut to 32 bits it would be 1, so any narrowing on the
    // way fails the comparison.
    static constexpr int64_t kFirstID = (int64_t{1} << 40) + 1;

    // The components have to be started before the first table is made. The initial value is one
    // less than kFirstID, so the first appended record gets kFirstID itself.
    void SetUp() override {
        QVNComponentsStartUp();
        orders = MemoryTable("ORDERS");
        orders->AdvFieldDefs().Add("ID", aftAutoInc, 0, false)->AutoincInitialValue = kFirstID - 1;
        orders->AdvFieldDefs().Add("N", aftInteger, 0, false);
        orders->CreateTable();
        orders->Open();
    }
    void TearDown() override {
        // The table object must go before the components end, the reverse of the order in SetUp.
        orders.reset();
        QVNComponentsEnd();
    }

    // Makes a new, unopened table object. Objects made with the same name reach the same memory
    // table, which lets DeleteOrders work on ORDERS through an object of its own.
    static std::unique_ptr<TQVNTable> MemoryTable(const std::string& name) {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetInMemory(true);
        table->SetTableName(name);
        return table;
    }
    // Sets N alone and leaves ID to the table, which assigns the next number when the record is
    // posted.
    void AppendOrder() {
        orders->Append();
        orders->FieldByName("N").SetAsInteger(1);
        orders->Post();
    }
    // Deletes ORDERS unless a table still holds it open (20017).
    int32_t DeleteOrders() {
        // CodeOf gives 0 when the deletion succeeds, so the result also tells whether something
        // still has the table open.
        return CodeOf([] { MemoryTable("ORDERS")->DeleteTable(); });
    }
    std::string Session() { return DefaultSession()->SessionName(); }

    std::unique_ptr<TQVNTable> orders;
};

TEST_F(SystemNodeTest, LastAutoincReadsTheTableAtEveryEvaluation) {
    orders->Close();
    {
        // The memory flag wins over the database name, which names no database.
        TQVNExprNodeSystem node(doLASTAUTOINC, Session(), "DB", "ORDERS", "ID", true);
        EXPECT_EQ(node.GetDataType(), aftAutoInc);
        EXPECT_EQ(node.GetDataSize(), 0);
        // No record exists yet, so the last number given out is the initial value.
        EXPECT_EQ(node.GetDataValue()->AsInt64(), kFirstID - 1);
        EXPECT_EQ(node.GetDataValue()->DataType(), bftSignedInt64);
        orders->Open();
        AppendOrder();
        EXPECT_EQ(node.GetDataValue()->AsInt64(), kFirstID);
        AppendOrder();
        EXPECT_EQ(node.GetDataValue()->AsInt64(), kFirstID + 1);
        // The test closes its own table first, so the refusal on the next line can come only from
        // the table that the node holds open.
        orders->Close();
        EXPECT_EQ(DeleteOrders(), 20017);  // open for the node's life
    }
    // The node has left its scope. That the deletion now succeeds shows that its destructor closed
    // the table.
    EXPECT_EQ(DeleteOrders(), 0);
}

TEST_F(SystemNodeTest, LastAutoincErrorsAtConstruction) {
    orders->Close();
    try {
        // The field is looked up in the constructor, so the error comes without any evaluation.
        TQVNExprNodeSystem node(doLASTAUTOINC, Session(), "DB", "ORDERS", "NOPE", true);
        FAIL() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30337);
        EXPECT_NE(std::string(e.what()).find("Field 'NOPE' not found"), std::string::npos) << e.what();
    }
    // The table's own errors pass through: a missing table, and without the
    // memory flag a database name that names no database.
    EXPECT_EQ(CodeOf([&] { TQVNExprNodeSystem node(doLASTAUTOINC, Session(), "DB", "MISSING", "ID", true); }), 10028);
    // Checks that there is an error without fixing its code, whereas the missing table above has
    // to give exactly 10028.
    EXPECT_NE(CodeOf([&] { TQVNExprNodeSystem node(doLASTAUTOINC, Session(), "DB", "ORDERS", "ID", false); }), 0);
    // The table opened to look the column up is closed again.
    EXPECT_EQ(DeleteOrders(), 0);
}

TEST_F(SystemNodeTest, RowNumCountsEvaluations) {
    // Only LASTAUTOINC opens a table: none of this name exists.
    TQVNExprNodeSystem rownum(doROWNUM, Session(), "DB", "MISSING", "", true);
    EXPECT_EQ(rownum.GetDataType(), aftInteger);
    for (int32_t expected = 1; expected <= 3; ++expected) EXPECT_EQ(rownum.GetDataValue()->AsInteger(), expected);
    // Sets the counter to its highest value to reach the edge in one step. The next evaluation
    // wraps to the lowest negative number and raises no error.
    rownum.FRowNumValue = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(rownum.GetDataValue()->AsInteger(), std::numeric_limits<int32_t>::min());

    TQVNExprNodeSystem other(doADD, "Default", "DB", "", "", false);
    // An unsupported operator is reported as an unknown type without an error; asking for the
    // value is what raises one.
    EXPECT_EQ(other.GetDataType(), aftUnknown);
    EXPECT_EQ(CodeOf([&] { other.GetDataValue(); }), 30338);
}

TEST_F(SystemNodeTest, RowNumInAFilterCountsTestedRecords) {
    // ROWNUM <= 2 over five records: every tested record draws a number.
    TQVNExprNodeComparison filter(doLE, new TQVNExprNodeSystem(doROWNUM, "", "", "", "", false), Int(2), true, false,
                                  false);
    int passed = 0;
    // The five evaluations draw the numbers 1 to 5, and 1 and 2 pass the condition.
    for (int i = 0; i < 5; ++i) passed += Truth(filter.GetDataValue()) == "T";
    EXPECT_EQ(passed, 2);
    // The counter stands at 5 and not at 2, because rejected records use up a number too. The
    // number therefore depends on how many records are tested, and an added evaluation would shift
    // it.
    EXPECT_EQ(static_cast<TQVNExprNodeSystem*>(filter.Child(0))->FRowNumValue, 5);
}

// ---- MIMETOBIN ----

std::string Encode(const std::string& bytes) {
    // Passes the length along with the pointer, so zero bytes inside the data are encoded and do
    // not end it.
    return TStringFormat_MIME64::Instance().StrTo(bytes.data(), static_cast<int>(bytes.size()));
}

// The first byte is zero, so code that treats the data as a C string would see it as empty.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST(BlobFunctionTest, BlobValuesHoldExactlyTheirBytes) {
    // Texts with a zero byte are built with an explicit length, since a plain literal would end at
    // the zero and the case would lose its point.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one zero byte", std::string(1, '\0')},
        {"one byte A", "A"},
        {"ending in zero", std::string("ab\0", 3)},
        {"two bytes", "xy"},
        {"every byte value", AllByteValues()},
    };
    FixtureCursor cursor;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Through MIMETOBIN.
        TQVNExprNodeBlob node(doMIMETOBIN, Str(Encode(bytes)));
        const TQVNVariant* decoded = node.GetDataValue();
        ASSERT_FALSE(decoded->IsNull());
        EXPECT_EQ(decoded->DataType(), bftBlob);
        // DataSize counts the closing zero as well: "xy" gives 3. Code that needs the length of
        // the content has to take one off, as AsVariant does when it returns the bare bytes.
        EXPECT_EQ(decoded->DataSize(), static_cast<int32_t>(bytes.size()) + 1);
        EXPECT_EQ(decoded->AsVariant().AsAnsiString(), bytes);
        // Through a BLOB field read: the same shape.
        uint8_t* record = cursor.NewRecord();
        cursor.SetLarge(record, fBL, bytes);
        TQVNExprNodeField field(&cursor, "BL", "");
        field.AssignCursorBuffer(record, false);
        // Both sources have to agree, so that code using a BLOB value need not know whether it was
        // decoded or read from a record.
        EXPECT_EQ(field.GetDataValue()->AsVariant().AsAnsiString(), bytes);
        // The block is the bytes and one zero byte after them.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->pData()), bytes.size()), bytes);
        EXPECT_EQ(decoded->pData()[bytes.size()], 0);
    }
}

TEST(BlobFunctionTest, EmptyNullAndInvalidText) {
    // Text that decodes to no bytes gives NULL, not an empty BLOB; padding without data, as in
    // "====", counts as such text.
    EXPECT_TRUE(TQVNExprNodeBlob(doMIMETOBIN, Str("")).GetDataValue()->IsNull());
    EXPECT_TRUE(TQVNExprNodeBlob(doMIMETOBIN, Null(bftVarchar)).GetDataValue()->IsNull());
    EXPECT_TRUE(TQVNExprNodeBlob(doMIMETOBIN, Str("====")).GetDataValue()->IsNull());
    // A character outside the alphabet is an error wherever it stands. Spaces and line breaks are
    // not skipped, so wrapped text has to be joined before decoding.
    for (const char* text : {"QUJD$", "QU JD", "\x82\xa0QUJD", "QUJD\n"}) {
        SCOPED_TRACE(text);
        TQVNExprNodeBlob node(doMIMETOBIN, Str(text));
        EXPECT_THROW(node.GetDataValue(), EStringFormat);
    }
    // Unpadded text decodes its whole groups.
    EXPECT_EQ(TQVNExprNodeBlob(doMIMETOBIN, Str("QUJD")).GetDataValue()->AsVariant().AsAnsiString(), "ABC");
    // Padding shortens the last group: both Q's stand for 010000, the first eight bits are
    // 01000001 or "A", and the four left over are dropped.
    EXPECT_EQ(TQVNExprNodeBlob(doMIMETOBIN, Str("QQ==")).GetDataValue()->AsVariant().AsAnsiString(), "A");
}

TEST(BlobFunctionTest, ReportsABlobType) {
    TQVNExprNodeBlob node(doMIMETOBIN, Str(Encode(AllByteValues())));
    EXPECT_EQ(node.GetDataType(), aftBlob);
    // A BLOB reports size 0 although its value holds 256 bytes. The size must not be used to
    // reserve room for the result.
    EXPECT_EQ(node.GetDataSize(), 0);
    // The result column made for it can hold the bytes: the type is a BLOB type.
    EXPECT_TRUE(IsBlobAdvancedFieldType(node.GetDataType()));
}

}  // namespace
