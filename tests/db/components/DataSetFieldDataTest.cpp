// Field values between the platform's fields, the dataset's buffer forms and
// the engine's storage: every type through a post and a fresh read, typed
// values for the SQL engine, calculated fields, and BLOB values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "DataSetTestSupport.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypes.h"
#include "platform/data/DateTime.h"

using namespace dstest;
using comptest::NativeErrorOf;

namespace {

// Visible field numbers of the table "F".
enum : int32_t { kID, kD, kTM, kDT, kTS, kS, kW, kB, kM, kWM, kFL, kL, kBO };

// Each test starts with an empty table "F" in the memory database, built after the base fixture
// has set up its own state. The base SetUp has to run first because MakeTable dereferences the
// memory session.
class DataSetFieldData : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        MakeTable(*memory);
    }
    static void MakeTable(TQVNLocalSession& session) { MakeTableNamed(session, "F"); }
    // The fields are added in the same order as the enum above, ID being 0 and BO being 12. Typed
    // reads and writes address a field by that position, so a field inserted or moved here needs
    // the same change in the enum. The name is a parameter so that a second table with the same
    // layout can be made as a copy target.
    static void MakeTableNamed(TQVNLocalSession& session, const std::string& name) {
        comptest::CreateTable(session, name, [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
            comptest::AddField(f, "ID", aftInteger);
            comptest::AddField(f, "D", aftDate);
            comptest::AddField(f, "TM", aftTime);
            comptest::AddField(f, "DT", aftDateTime);
            comptest::AddField(f, "TS", aftTimeStamp);
            comptest::AddField(f, "S", aftString, 20);
            comptest::AddField(f, "W", aftWideString, 10);
            comptest::AddField(f, "B", aftBlob);
            comptest::AddField(f, "M", aftMemo);
            comptest::AddField(f, "WM", aftWideMemo);
            comptest::AddField(f, "FL", aftDouble);
            comptest::AddField(f, "L", aftLargeint);
            comptest::AddField(f, "BO", aftBoolean);
        });
    }
};

// One row of the round-trip test. The callbacks outlive the function that builds them, so they
// capture their expected values by copy. The same check runs twice, once on the unposted record
// and once after the reopen, so it must not change the field.
struct ValueCase {
    const char* name;
    const char* field;
    std::function<void(platform::Field&)> set;
    // Reads the field back after a post and a fresh open.
    std::function<void(platform::Field&)> check;
    // Checks the engine's stored value (typed value of the visible field).
    std::function<void(TQVNVariant&)> engine;
};

platform::TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return platform::ComposeDateTime(platform::EncodeDate(y, mo, d), platform::EncodeTime(h, mi, s, ms));
}

std::vector<ValueCase> ValueCases() {
    // The name stays empty here and is filled in by add. Dates are whole days, so the field is
    // compared for exact equality, while the engine side is compared as a day number in which
    // 0001-01-01 is 1.
    auto date = [](int y, int m, int d) {
        const platform::TDateTime v = platform::EncodeDate(y, m, d);
        return ValueCase{"", "D", [v](platform::Field& f) { f.SetAsDateTime(v); },
                         [v](platform::Field& f) { EXPECT_EQ(f.AsDateTime(), v); },
                         [y, m, d](TQVNVariant& e) { EXPECT_EQ(e.AsQVNDate(), platform::DateToDayNumber(y, m, d)); }};
    };
    // The platform value is a fraction of a day, so the check scales it to milliseconds and rounds
    // instead of comparing doubles. For 13:45:07.123 the expected integer is ((13 * 60 + 45) * 60
    // + 7) * 1000 + 123 = 49507123.
    auto time = [](int h, int mi, int s, int ms) {
        const platform::TDateTime v = platform::EncodeTime(h, mi, s, ms);
        const int32_t msecs = ((h * 60 + mi) * 60 + s) * 1000 + ms;
        return ValueCase{"", "TM", [v](platform::Field& f) { f.SetAsDateTime(v); },
                         [msecs](platform::Field& f) {
                             EXPECT_EQ(std::llround(f.AsDateTime() * platform::kMSecsPerDay), msecs);
                         },
                         [msecs](TQVNVariant& e) { EXPECT_EQ(e.AsQVNTime(), msecs); }};
    };
    // The tolerance is in days: 1e-9 of a day is about 0.09 ms, so rounding noise passes but a
    // value off by one whole millisecond, about 1.2e-8 of a day, fails. The engine keeps day and
    // time of day apart, and both are compared exactly.
    auto dateTime = [](const char* field, platform::TDateTime v, int32_t day, int32_t ms) {
        return ValueCase{"", field, [v](platform::Field& f) { f.SetAsDateTime(v); },
                         [v](platform::Field& f) { EXPECT_NEAR(f.AsDateTime(), v, 1e-9); },
                         [day, ms](TQVNVariant& e) {
                             EXPECT_EQ(e.AsQVNDateTime().Date, day);
                             EXPECT_EQ(e.AsQVNDateTime().Time, ms);
                         }};
    };
    std::vector<ValueCase> cases;
    // The name becomes part of the generated test name, so it must be unique among the cases and
    // hold only characters that gtest accepts there.
    auto add = [&](const char* name, ValueCase c) {
        c.name = name;
        cases.push_back(std::move(c));
    };
    // The dates run from the first to the last four-digit year and fall before, on and after
    // 1899-12-30, so day values on both sides of that date are covered.
    add("DateYear1", date(1, 1, 1));
    add("DateBefore1899", date(1850, 6, 15));
    add("DateDayZero", date(1899, 12, 30));
    add("DateToday", date(2026, 12, 13));
    add("DateYear9999", date(9999, 12, 31));
    add("TimeMidnight", time(0, 0, 0, 0));
    add("TimeWithMs", time(13, 45, 7, 123));
    // The largest time of a day, 86399999 ms. Rounding up by a single millisecond would turn it
    // into a full day.
    add("TimeLastMs", time(23, 59, 59, 999));
    // The last argument is the time of day in milliseconds: 06:30:00.250 is 23400 seconds and 250
    // ms, so 23400250. For dates this early the time must still count forward from midnight.
    add("DateTimeBefore1899",
        dateTime("DT", DT(1850, 6, 15, 6, 30, 0, 250), platform::DateToDayNumber(1850, 6, 15), 23400250));
    add("DateTimeYear1", dateTime("DT", DT(1, 1, 1, 12, 0, 0, 0), 1, 43200000));
    add("DateTimeNow", dateTime("DT", DT(2026, 12, 13, 0, 30, 40, 5), platform::DateToDayNumber(2026, 12, 13), 1840005));
    add("TimeStamp", dateTime("TS", DT(2001, 2, 3, 4, 5, 6, 7), platform::DateToDayNumber(2001, 2, 3), 14706007));
    add("TimeStampBefore1899",
        dateTime("TS", DT(1800, 1, 1, 23, 0, 0, 0), platform::DateToDayNumber(1800, 1, 1), 82800000));
    // Three double-byte characters and four ASCII ones make 10 bytes, which fits the 20 of field
    // S. The space also ends the last hex escape; without it the letters abc would be read as
    // further hex digits.
    const std::string cp932 = "\x93\xfa\x96\x7b\x8c\xea abc";  // "日本語 abc" in CP932
    add("StringCp932", ValueCase{"", "S", [cp932](platform::Field& f) { f.SetAsString(cp932); },
                                 [cp932](platform::Field& f) { EXPECT_EQ(f.AsString(), cp932); },
                                 [cp932](TQVNVariant& e) { EXPECT_EQ(e.AsAnsiString(), cp932); }});
    // An empty string is not kept apart from null: after the assignment the field is null in the
    // record buffer, after the reopen, and in the engine's value.
    add("StringEmptyIsNull", ValueCase{"", "S", [](platform::Field& f) { f.SetAsString(""); },
                                       [](platform::Field& f) { EXPECT_TRUE(f.IsNull()); },
                                       [](TQVNVariant& e) { EXPECT_TRUE(e.IsNull()); }});
    // Four characters but five UTF-16 units, since the third one needs a surrogate pair. Field W
    // holds 10, so nothing is cut.
    const std::u16string wide = u"\u00e9\u4e2d\U0001F600z";  // outside CP932
    add("WideOutsideCp932", ValueCase{"", "W", [wide](platform::Field& f) { f.SetAsWideString(wide); },
                                      [wide](platform::Field& f) { EXPECT_EQ(f.AsWideString(), wide); },
                                      [wide](TQVNVariant& e) { EXPECT_EQ(e.AsWideString(), wide); }});
    add("WideEmptyIsNull", ValueCase{"", "W", [](platform::Field& f) { f.SetAsWideString(u""); },
                                     [](platform::Field& f) { EXPECT_TRUE(f.IsNull()); },
                                     [](TQVNVariant& e) { EXPECT_TRUE(e.IsNull()); }});
    // The fraction .5625 is 9/16, which binary floating point holds exactly, so plain equality is
    // right here.
    add("Double", ValueCase{"", "FL", [](platform::Field& f) { f.SetAsFloat(-1234.5625); },
                            [](platform::Field& f) { EXPECT_EQ(f.AsFloat(), -1234.5625); },
                            [](TQVNVariant& e) { EXPECT_EQ(e.AsDouble(), -1234.5625); }});
    // The value is -1099511627779. It needs more than 32 bits and has nonzero low digits, so
    // losing either half of the number shows.
    add("Largeint", ValueCase{"", "L", [](platform::Field& f) { f.SetAsLargeInt(-(int64_t{1} << 40) - 3); },
                              [](platform::Field& f) { EXPECT_EQ(f.AsLargeInt(), -(int64_t{1} << 40) - 3); },
                              [](TQVNVariant& e) { EXPECT_EQ(e.AsInt64(), -(int64_t{1} << 40) - 3); }});
    add("Boolean", ValueCase{"", "BO", [](platform::Field& f) { f.SetAsBoolean(true); },
                             [](platform::Field& f) { EXPECT_TRUE(f.AsBoolean()); },
                             [](TQVNVariant& e) { EXPECT_TRUE(e.AsBoolean()); }});
    // The length is given because the literal begins with a zero byte; without it the string would
    // be empty. Zeros at both ends show that no step treats the bytes as zero-terminated text.
    const std::string bytes("\0\x01\xff\x80zz\0", 7);
    add("BlobBytes", ValueCase{"", "B", [bytes](platform::Field& f) { f.SetAsString(bytes); },
                               [bytes](platform::Field& f) { EXPECT_EQ(f.AsString(), bytes); },
                               [bytes](TQVNVariant& e) {
                                   // The bytes and one zero after them.
                                   ASSERT_EQ(e.DataSize(), 8);
                                   // The size was asserted first, so the seven bytes compared here
                                   // and the index 7 below lie inside the value.
                                   EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.pData()), 7), bytes);
                                   EXPECT_EQ(e.pData()[7], 0);
                               }});
    // 3010 bytes, far more than a string field of this table holds, with the double-byte
    // characters at the very end, where a shortened copy would lose them.
    const std::string memo = std::string(3000, 'm') + cp932;
    add("MemoCp932", ValueCase{"", "M", [memo](platform::Field& f) { f.SetAsString(memo); },
                               [memo](platform::Field& f) { EXPECT_EQ(f.AsString(), memo); },
                               [memo](TQVNVariant& e) { EXPECT_EQ(e.AsAnsiString(), memo); }});
    add("WideMemoOutsideCp932", ValueCase{"", "WM", [wide](platform::Field& f) { f.SetAsWideString(wide); },
                                          [wide](platform::Field& f) { EXPECT_EQ(f.AsWideString(), wide); },
                                          [wide](TQVNVariant& e) { EXPECT_EQ(e.AsWideString(), wide); }});
    return cases;
}

class FieldValues : public DataSetFieldData, public ::testing::WithParamInterface<std::tuple<ValueCase, bool>> {};

// On the memory database and on a database file.
TEST_P(FieldValues, SurviveAPostAndAFreshRead) {
    const ValueCase& c = std::get<0>(GetParam());
    const bool onDisk = std::get<1>(GetParam());
    // Declared before the database object so that it is destroyed after it: the folder has to
    // exist for as long as the database uses the file in it.
    storagetest::TempFolder folder;
    std::unique_ptr<TQVNDatabase> database;
    if (onDisk) {
        const std::string path = folder.File("f.qvn");
        // The file is created through a session of its own, then the table is added over a
        // connection, and only then is the database object set up. The dataset finds that object
        // by the name "DB", so the three places must agree on it.
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.CreateDatabase();
        MakeTable(*comptest::Connect("DB", path));
        database = std::make_unique<TQVNDatabase>(nullptr);
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
    }
    TestDataSet& d = NewDataSet("F", onDisk ? "DB" : "MEMORY");
    d.Open();
    d.Append();
    d.FieldByName("ID").SetAsInteger(1);
    c.set(d.FieldByName(c.field));
    // Before the post the value reads back from the record buffer.
    c.check(d.FieldByName(c.field));
    d.Post();
    d.Close();
    d.Open();
    d.First();
    c.check(d.FieldByName(c.field));
    TQVNVariant engine;
    // FieldNo counts from 1 and GetFieldValue from 0. For field D, FieldNo is 2 and the index is
    // 1, which is kD.
    d.GetFieldValue(engine, d.FieldByName(c.field).FieldNo() - 1, false);
    c.engine(engine);
    d.Close();
    // The dataset list belongs to the fixture and would outlive the local database object and the
    // folder, so it is emptied while both still exist. The reference d must not be used after
    // this.
    datasets.clear();
}

// Every case is combined with both storage kinds. The suffix keeps the names apart, as in
// DateYear1InMemory and DateYear1OnDisk.
INSTANTIATE_TEST_SUITE_P(Types, FieldValues, ::testing::Combine(::testing::ValuesIn(ValueCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ValueCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "OnDisk" : "InMemory");
                         });

// BYTE, SHORTINT and CARDINAL are stored in fewer bytes than the platform
// field that carries them: a value the stored type cannot hold is refused
// and leaves the field as it was; every value it can hold comes back whole.
TEST_F(DataSetFieldData, NarrowIntegersKeepOnlyWhatTheyCanHold) {
    comptest::CreateTable(*memory, "N", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        comptest::AddField(f, "ID", aftInteger);
        comptest::AddField(f, "Y", aftByte);
        comptest::AddField(f, "SH", aftShortint);
        comptest::AddField(f, "C", aftCardinal);
    });
    struct Case {
        const char* field;
        int64_t value;
        bool fits;
    };
    // The limits of each stored type and the first values beyond them. 65535 for the byte and
    // 32767 for the short integer would fit 16 bits, so refusing them shows that the stored width
    // is what decides.
    const std::vector<Case> cases = {
        {"Y", 0, true},         {"Y", 255, true},         {"Y", 256, false},         {"Y", 65535, false},
        {"SH", -128, true},     {"SH", 127, true},        {"SH", 128, false},        {"SH", -129, false},
        {"SH", 32767, false},   {"C", 0, true},           {"C", 4294967295, true},   {"C", 4294967296, false},
        {"C", -1, false},
    };
    TestDataSet& d = NewDataSet("N");
    d.Open();
    int32_t id = 0;
    for (const Case& c : cases) {
        d.Append();
        // The number is used up even when the value is refused and the append cancelled, so stored
        // IDs may have gaps but never repeat.
        d.FieldByName("ID").SetAsInteger(++id);
        platform::Field& field = d.FieldByName(c.field);
        // The error comes from the assignment itself, not from the post. The field was null after
        // the append and must still be null, and Cancel drops the record so that the next case
        // starts from a new one.
        if (!c.fits) {
            EXPECT_EQ(NativeErrorOf([&] { field.SetAsLargeInt(c.value); }), 30051) << c.field << " " << c.value;
            EXPECT_TRUE(field.IsNull()) << c.field << " " << c.value;
            d.Cancel();
            continue;
        }
        field.SetAsLargeInt(c.value);
        d.Post();
        // Finds the posted record again by its ID, so the value is read from that row wherever the
        // post left the cursor.
        ASSERT_TRUE(d.Locate("ID", {platform::Variant::FromInteger(id)}, 0));
        EXPECT_EQ(d.FieldByName(c.field).AsLargeInt(), c.value) << c.field;
    }
}

// A field's bytes are checked against the record the cursor laid its
// buffers out for, not against what its field list sums to at the read: a
// definition widened in place after the open cannot lead a read or a write
// past the record, and the next open lays the record out again.
TEST_F(DataSetFieldData, FieldBytesStayInsideTheRecordTheCursorLaidOut) {
    comptest::CreateTable(*memory, "W", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        comptest::AddField(f, "ID", aftInteger);
        comptest::AddField(f, "S", aftString, 10);
    });
    TestDataSet& d = NewDataSet("W");
    d.Open();
    d.AppendRecord({platform::Variant::FromInteger(1), platform::Variant::FromString("abc")});
    TQVNCursor& cursor = *d.Handle();
    // The starting point of the test: right after the open, the size the cursor remembers and the
    // sum over its field definitions agree. The change below breaks only the second.
    ASSERT_EQ(cursor.FFieldLayoutSize, cursor.FFieldDefs.GetMemoryRecordBufferSize());
    TQVNFieldDef& text = *cursor.FFieldDefs.GetFieldDef(1);
    const int32_t size = text.MemoryDataSize;
    // Wide enough to pass the bookmark behind the fields: a read that
    // trusted the list's new sum would leave the buffer.
    text.MemoryDataSize = size + 256;
    // Larger than the widened field, size + 512 against size + 256, so that even a read that went
    // through would stay inside this test's own buffer.
    std::vector<char> out(static_cast<size_t>(size) + 512, 0);
    EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldData(1, out.data(), d.GetActiveRecordBuffer()); }), 10002);
    EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldData(1, "xyz", d.GetActiveRecordBuffer()); }), 10002);
    // The true width has to be back before the field is read normally. That read also shows that
    // the refused write of "xyz" left the record alone.
    text.MemoryDataSize = size;
    EXPECT_EQ(d.FieldByName("S").AsString(), "abc");

    d.Close();
    d.Open();
    // The cursor is fetched from the dataset again, because the reference taken above belongs to
    // the open that has just been closed.
    EXPECT_EQ(d.Handle()->FFieldLayoutSize, d.Handle()->FFieldDefs.GetMemoryRecordBufferSize());
    EXPECT_EQ(d.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(d.FieldByName("S").AsString(), "abc");
}

// SetData and GetData pass a field's raw buffer form with no conversion, so what goes in must come
// out bit for bit. The record is cancelled at the end; only the buffer is under test.
TEST_F(DataSetFieldData, DateAndTimeBufferForms) {
    TestDataSet& d = NewDataSet("F");
    d.Open();
    d.Append();
    d.FieldByName("ID").SetAsInteger(1);
    // Day number 1 is 0001-01-01; time in ms since midnight; date-time in ms
    // since day 0.
    int32_t day = 1;
    d.FieldByName("D").SetData(&day);
    // 12:34:56.789 as milliseconds: 45296 seconds and 789 ms.
    int32_t ms = 45296789;
    d.FieldByName("TM").SetData(&ms);
    // Noon on 2000-01-02. The product is a whole number far below 2 to the 53rd, so the double
    // holds it exactly and can be compared for equality.
    double dtms = (platform::DateToDayNumber(2000, 1, 2) + 0.5) * 86400000.0;
    d.FieldByName("DT").SetData(&dtms);
    int32_t outDay = 0, outMs = 0;
    double outDt = 0;
    ASSERT_TRUE(d.FieldByName("D").GetData(&outDay));
    ASSERT_TRUE(d.FieldByName("TM").GetData(&outMs));
    ASSERT_TRUE(d.FieldByName("DT").GetData(&outDt));
    EXPECT_EQ(outDay, 1);
    EXPECT_EQ(outMs, 45296789);
    EXPECT_EQ(outDt, dtms);
    EXPECT_EQ(d.FieldByName("D").AsDateTime(), platform::EncodeDate(1, 1, 1));
    d.Cancel();
}

TEST_F(DataSetFieldData, ReadsWithoutARecordAnswerFalseAndLeaveTheBuffer) {
    TestDataSet& d = NewDataSet("F");
    // A recognisable pattern: if either refused read wrote to the buffer, the final comparison
    // would fail.
    int32_t buffer = 0x5A5A5A5A;
    // The dataset is still closed, so the field object is built by hand and given number 1, the
    // position of ID.
    platform::Field probe(&d, "ID", platform::ftInteger);
    probe.SetFieldNo(1);
    EXPECT_FALSE(d.GetFieldData(probe, &buffer));
    d.Open();
    ASSERT_TRUE(d.IsEmpty());
    EXPECT_FALSE(d.GetFieldData(d.FieldByName("ID"), &buffer));
    EXPECT_EQ(buffer, 0x5A5A5A5A);
}

TEST_F(DataSetFieldData, WritingOutsideEditRaises10007) {
    TestDataSet& d = NewDataSet("F");
    d.Open();
    // AppendRecord also posts, so the dataset is back in browse state and the direct write below
    // is refused.
    d.AppendRecord({platform::Variant::FromInteger(1)});
    int32_t v = 5;
    EXPECT_EQ(NativeErrorOf([&] { d.SetFieldData(d.FieldByName("ID"), &v); }), 10007);
}

TEST_F(DataSetFieldData, KeyFieldsOnlyInSetKeyState) {
    MakeStandardTable("T", {{1, "a"}});
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.ChangeActiveIndex("BY_ID");
    // The state is forced by hand and put back by hand at the end, so that the dataset is not
    // closed while still in key state. BY_ID does not contain NAME, hence the refusal.
    d.SetState(platform::dsSetKey);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { d.FieldByName("NAME").SetAsString("x"); }, &message), 20019);
    EXPECT_NE(message.find("Field NAME is not in the current index"), std::string::npos);
    d.SetState(platform::dsBrowse);
}

// ---- typed values and BLOBs ----

TEST_F(DataSetFieldData, EmptyBlobsReadAsNullOfTheirType) {
    TestDataSet& d = NewDataSet("F");
    d.Open();
    d.Append();
    d.FieldByName("ID").SetAsInteger(1);
    // Two ways to an empty BLOB: B and M are assigned an empty string, WM is never touched. All
    // three must read the same way.
    d.FieldByName("B").SetAsString("");
    d.FieldByName("M").SetAsString("");
    d.Post();
    struct Case {
        int32_t field;
        TQVNBaseFieldType type;
    } cases[] = {{kB, bftBlob}, {kM, bftClob}, {kWM, bftWideClob}};
    for (const Case& c : cases) {
        TQVNVariant v;
        // Starts as a non-null integer, so a call that left the value untouched would fail both
        // the null check and the type check.
        v.SetAsInteger(7);
        d.GetFieldValue(v, c.field, false);
        EXPECT_TRUE(v.IsNull()) << c.field;
        EXPECT_EQ(v.DataType(), c.type) << c.field;
    }
}

TEST_F(DataSetFieldData, BlobValueFromABorrowedBufferStoresExactlyItsBytes) {
    TestDataSet& d = NewDataSet("F");
    d.Open();
    d.Append();
    d.FieldByName("ID").SetAsInteger(1);
    // A value over bytes it does not own: the engine allocator has no block
    // for them, and the last byte is the value's terminating zero.
    std::vector<uint8_t> borrowed = {'a', 0, 'b', 0xFF, 'c', 0};
    TQVNVariant v;
    v.SetData(borrowed.data(), static_cast<int32_t>(borrowed.size()), bftBlob, false);
    d.SetFieldValue(v, kB, false);
    // A value over part of a larger block of the engine allocator.
    void* block = QVNMemoryManager().AllocMem(5000);
    std::memset(block, 'x', 5000);
    std::memcpy(block, "short", 5);
    TQVNVariant memo;
    // Here the size covers the text only, without a terminating zero. The next byte in the block
    // is an x, so reading back exactly "short" proves that the copy stopped at the given size.
    memo.SetData(block, 5, bftClob, false);
    d.SetFieldValue(memo, kM, false);
    // The value only borrows the block, so it lets go before the block is freed. The block is gone
    // before the post, so the dataset must have taken its own copy in SetFieldValue.
    memo.Clear();
    QVNMemoryManager().FreeAndNillMem(block);
    d.Post();
    d.Close();
    d.Open();
    d.First();
    // The literal is split before the c because c is a hex digit and would otherwise join the
    // escape. Six bytes went in, and the field shows five without the terminating zero.
    EXPECT_EQ(d.FieldByName("B").AsString(), std::string("a\0b\xff" "c", 5));
    EXPECT_EQ(d.FieldByName("M").AsString(), "short");
    TQVNVariant back;
    d.GetFieldValue(back, kB, false);
    ASSERT_EQ(back.DataSize(), 6);
    EXPECT_EQ(std::memcmp(back.pData(), "a\0b\xff" "c\0", 6), 0);
    // Written back as it was read, the value does not grow.
    d.Edit();
    // The value read back has 6 bytes including the zero. If that zero were stored as data, each
    // read and write would add a byte and the size would be 6 instead of 5.
    d.SetFieldValue(back, kB, false);
    d.Post();
    EXPECT_EQ(d.FieldByName("B").AsString().size(), 5u);
}

TEST_F(DataSetFieldData, CopyFieldValueBetweenDatasets) {
    MakeStandardTable("T", {{1, "from"}});
    MakeStandardTable("T2", {});
    TestDataSet& src = NewDataSet("T");
    TestDataSet& dst = NewDataSet("T2");
    src.Open();
    dst.Open();
    src.First();
    dst.Append();
    // Both field positions count from 0. A missing target and a closed one are told apart further
    // down by the errors 10503 and 10504.
    src.CopyFieldValue(0, false, 0, &dst);
    src.CopyFieldValue(1, false, 1, &dst);
    dst.Post();
    EXPECT_EQ(dst.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(dst.FieldByName("NAME").AsString(), "from");
    EXPECT_EQ(NativeErrorOf([&] { src.CopyFieldValue(0, false, 0, nullptr); }), 10503);
    TestDataSet closed;
    EXPECT_EQ(NativeErrorOf([&] { src.CopyFieldValue(0, false, 0, &closed); }), 10504);
}

// ---- calculated fields ----

TEST_F(DataSetFieldData, CalculatedFieldsHoldValuesAndNull) {
    MakeStandardTable("T", {{1, "a"}, {2, "b"}});
    TestDataSet& d = NewDataSet("T");
    d.AddCalculatedField("TWICE", platform::ftInteger);
    d.AddCalculatedField("FLAG", platform::ftBoolean);
    // Each record sets only one of the two fields. TWICE is 2 on the first record and is not
    // touched on the second, where it must read null, so a calculated value may not carry over
    // from the record before.
    d.OnCalcFields = [](platform::DataSet& ds) {
        const int32_t id = ds.FieldByName("ID").AsInteger();
        if (id == 1) ds.FieldByName("TWICE").SetAsInteger(id * 2);
        if (id == 2) ds.FieldByName("FLAG").Clear();
    };
    d.Open();
    d.First();
    EXPECT_EQ(d.FieldByName("TWICE").AsInteger(), 2);
    EXPECT_TRUE(d.FieldByName("FLAG").IsNull());
    d.Next();
    EXPECT_TRUE(d.FieldByName("TWICE").IsNull());
    EXPECT_TRUE(d.FieldByName("FLAG").IsNull());
    EXPECT_FALSE(d.FieldByName("FLAG").AsBoolean());
}

// A record read without calculated fields skips the calculation; a handler
// set without any calculated field still sees every record read, and a
// dataset with neither reads its records as well.
TEST_F(DataSetFieldData, CalculationHandlerRunsWithoutCalculatedFields) {
    MakeStandardTable("T", {{1, "a"}, {2, "b"}, {3, "c"}});
    TestDataSet& plain = NewDataSet("T");
    plain.Open();
    std::string names;
    for (plain.First(); !plain.Eof(); plain.Next()) names += plain.FieldByName("NAME").AsString();
    EXPECT_EQ(names, "abc");
    TestDataSet& d = NewDataSet("T");
    std::vector<int32_t> seen;
    d.OnCalcFields = [&seen](platform::DataSet& ds) { seen.push_back(ds.FieldByName("ID").AsInteger()); };
    d.Open();
    // The body is empty on purpose: moving through the records is what makes the handler run.
    for (d.First(); !d.Eof(); d.Next()) {
    }
    // Open reads the first record and First reads it again.
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 1, 2, 3}));
}

TEST_F(DataSetFieldData, WideStringCalculatedValuesAreHeldPerBufferAndFreed) {
    comptest::CreateStandardTable(*memory, "MANY");
    {
        comptest::OpenCursor cursor(*memory, "MANY");
        for (int32_t id = 1; id <= 10000; ++id) ASSERT_EQ(cursor.Insert(id), 0);
    }
    TestDataSet& d = NewDataSet("MANY");
    d.AddCalculatedField("LABEL", platform::ftWideString, 4);
    d.AddCalculatedField("OTHER", platform::ftWideString, 8);
    // Few buffers and many records force each buffer to be reused thousands of times, which would
    // pile up strings if old ones were not released.
    d.SetBufferCount(3);
    d.OnCalcFields = [](platform::DataSet& ds) {
        // The text is one character plus 1 to 9 digits. ID 9 gives 2 characters and fits; ID 8
        // gives 10 and is cut to 4. OTHER is set for even IDs only, so buffers hold sometimes one
        // string and sometimes two.
        const int32_t id = ds.FieldByName("ID").AsInteger();
        // Longer than the field's 4 characters: cut, never overrun.
        ds.FieldByName("LABEL").SetAsWideString(u"\u4e2d" + std::u16string(u"0123456789").substr(0, 1 + id % 9));
        if (id % 2 == 0) ds.FieldByName("OTHER").SetAsWideString(u"even");
    };
    d.Open();
    // The requested count plus one. With two wide string fields, at most 8 strings may be held at
    // any moment, and the loop checks that on every record.
    const size_t buffers = 3 + 1;
    int32_t count = 0;
    d.First();
    while (!d.Eof()) {
        ++count;
        const std::u16string label = d.FieldByName("LABEL").AsWideString();
        EXPECT_LE(label.size(), 4u);
        EXPECT_EQ(label.substr(0, 1), u"\u4e2d");
        ASSERT_LE(d.HeldWideStringCount(), buffers * 2);
        d.Next();
    }
    EXPECT_EQ(count, 10000);
    // Searches fill buffers of their own; nothing of them stays held.
    d.SetFilterText("ID > 9990");
    // The filter matches ten records, 9991 to 10000, so twenty calls also cover searches that find
    // nothing more.
    for (int i = 0; i < 20; ++i) d.FindNext();
    // 77 % 9 is 5, so the handler builds the character and the six digits 012345, of which the
    // field keeps four characters in all.
    EXPECT_EQ(d.Lookup("ID", {platform::Variant::FromInteger(77)}, "LABEL").AsWideString(), u"\u4e2d012");
    EXPECT_LE(d.HeldWideStringCount(), buffers * 2);
    d.Close();
    EXPECT_EQ(d.HeldWideStringCount(), 0u);
}

TEST_F(DataSetFieldData, BlobStreamReadsAndWritesThroughTheDataset) {
    MakeStandardTable("T", {{1, "a"}});
    TestDataSet& d = NewDataSet("T");
    d.Open();
    d.First();
    d.Edit();
    {
        // The inner block destroys the stream before the post, so the post comes only after the
        // writing has ended.
        auto s = d.CreateBlobStream(d.FieldByName("DOC"), platform::bmWrite);
        s->WriteBuffer("hello", 5);
    }
    d.Post();
    EXPECT_EQ(d.FieldByName("DOC").AsString(), "hello");
    d.SetReadOnly(true);
    EXPECT_EQ(NativeErrorOf([&] { d.CreateBlobStream(d.FieldByName("DOC"), platform::bmWrite); }), 10107);
    // Read-only is lifted so that the next refusal can come only from the state: the post above
    // left the dataset in browse, which gives 10111 instead of 10107.
    d.SetReadOnly(false);
    // Writing outside edit and insert.
    EXPECT_EQ(NativeErrorOf([&] { d.CreateBlobStream(d.FieldByName("DOC"), platform::bmReadWrite); }), 10111);
}

}  // namespace

namespace {

TEST_F(DataSetFieldData, CopyDataSetFieldValueCopiesEveryTypeByTheSource) {
    MakeTableNamed(*memory, "F2");
    TestDataSet& src = NewDataSet("F");
    TestDataSet& dst = NewDataSet("F2");
    src.Open();
    src.Append();
    src.FieldByName("ID").SetAsInteger(4);
    src.FieldByName("D").SetAsDateTime(platform::EncodeDate(1700, 3, 4));
    src.FieldByName("TM").SetAsDateTime(platform::EncodeTime(1, 2, 3, 4));
    src.FieldByName("DT").SetAsDateTime(DT(1999, 12, 31, 23, 59, 59, 999));
    src.FieldByName("TS").SetAsDateTime(DT(2020, 2, 29, 12, 0, 0, 1));
    src.FieldByName("S").SetAsString("\x83\x65\x83\x58\x83\x67");
    src.FieldByName("W").SetAsWideString(u"\u00e9t\u00e9");
    src.FieldByName("B").SetAsString(std::string("b\0b", 3));
    src.FieldByName("M").SetAsString("memo");
    src.FieldByName("WM").SetAsWideString(u"\U0001F600 wide");
    src.FieldByName("FL").SetAsFloat(0.125);
    src.FieldByName("L").SetAsLargeInt(int64_t{1} << 50);
    src.FieldByName("BO").SetAsBoolean(true);
    src.Post();
    dst.Open();
    dst.Append();
    // Fields are paired by position, which works because both tables come from the same
    // definition.
    for (int i = 0; i < src.FieldCount(); ++i) CopyDataSetFieldValue(src.Fields(i), dst.Fields(i));
    // A null source clears the destination.
    src.Edit();
    src.FieldByName("S").Clear();
    src.Post();
    // A known non-null value, so that the null after the copy can only come from the source. The
    // source is a string field and the target an integer one, so null passes between different
    // types.
    dst.FieldByName("L").SetAsLargeInt(1);
    CopyDataSetFieldValue(src.FieldByName("S"), dst.FieldByName("L"));
    EXPECT_TRUE(dst.FieldByName("L").IsNull());
    // An integer source into a 64-bit target: the ID 4 is converted and replaces the null.
    CopyDataSetFieldValue(src.FieldByName("ID"), dst.FieldByName("L"));
    dst.Post();
    for (int i = 0; i < src.FieldCount(); ++i) {
        const std::string name = src.Fields(i).FieldName();
        // These two differ on purpose by now: S was cleared in the source after it had been
        // copied, and L was overwritten with the ID. Both are checked separately after the loop.
        if (name == "S" || name == "L") continue;
        platform::Field& a = src.Fields(i);
        platform::Field& b = dst.Fields(i);
        switch (a.DataType()) {
            case platform::ftWideString:
            case platform::ftWideMemo: EXPECT_EQ(b.AsWideString(), a.AsWideString()) << name; break;
            case platform::ftBlob:
            case platform::ftMemo: EXPECT_EQ(b.AsString(), a.AsString()) << name; break;
            case platform::ftBoolean: EXPECT_EQ(b.AsBoolean(), a.AsBoolean()) << name; break;
            // Covers the numbers and also the date and time fields, which are compared through
            // their numeric value.
            default: EXPECT_EQ(b.AsFloat(), a.AsFloat()) << name; break;
        }
    }
    EXPECT_EQ(dst.FieldByName("S").AsString(), "\x83\x65\x83\x58\x83\x67");
    EXPECT_EQ(dst.FieldByName("L").AsLargeInt(), 4);
    EXPECT_EQ(dst.FieldByName("WM").AsWideString(), u"\U0001F600 wide");
}

}  // namespace
