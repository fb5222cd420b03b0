// The abstract cursor's own operations on a small table, through a subclass
// that provides only record initialisation; the session's named objects.
#include <gtest/gtest.h>

#include <cstring>

#include "DefinitionsTestUtil.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/Exception.h"

namespace {

class TTestCursor : public TQVNCursor {
public:
    void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) override {
        ++InitCalls;
        LastInsertMode = insertMode;
        const int32_t bitmap = FFieldDefs.NullBitmapSize();
        std::memset(recordBuffer, 0xFF, static_cast<size_t>(bitmap));
    }
    int InitCalls = 0;
    bool LastInsertMode = true;
};

// Fields A Integer, B Varchar(10), C Integer, D WideVarchar(3); all visible.
class CursorTest : public VariantFixture {
protected:
    void SetUp() override {
        VariantFixture::SetUp();
        AddField("A", aftInteger, 0);
        AddField("B", aftString, 10);
        AddField("C", aftInteger, 0);
        AddField("D", aftWideString, 3);
        cursor.FFieldDefs.RecalcFieldOffsets();
        cursor.ApplyProjection({"A", "B", "C", "D"}, {"", "", "", ""});
        cursor.FRecordBufferSize = cursor.FFieldDefs.GetMemoryRecordBufferSize() + 7;
        cursor.FKeyBufferSize = cursor.FRecordBufferSize - 1;
        cursor.FCurrentRecordBuffer = cursor.AllocateRecordBuffer();
        std::memset(cursor.FCurrentRecordBuffer, 0xFF, 1);
    }
    void TearDown() override {
        cursor.FreeRecordBuffer(cursor.FCurrentRecordBuffer);
        VariantFixture::TearDown();
    }
    void AddField(const std::string& name, TQVNAdvancedFieldType type, int32_t size) {
        TQVNFieldDef* field = cursor.FFieldDefs.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
    }
    uint8_t* Field(int32_t no) { return cursor.FCurrentRecordBuffer + cursor.FFieldDefs.GetFieldDef(no)->MemoryOffset; }
    bool IsNullBit(int32_t no) { return GetBufferBit(no, cursor.FCurrentRecordBuffer); }

    TTestCursor cursor;
};

TEST_F(CursorTest, AbstractSlotsRaiseTheAbstractError) {
    EXPECT_THROW(cursor.GetRecordCount(), platform::EAbstractError);
    EXPECT_THROW(cursor.InternalPost(true), platform::EAbstractError);
    EXPECT_THROW(cursor.CompareRecordsOrder(TQVNPageItemID{2, 9}, TQVNPageItemID{3, 0}), platform::EAbstractError);
    EXPECT_EQ(&cursor.GetIndexDefs(), &cursor.FIndexDefs);
}

TEST_F(CursorTest, IndexNameSelectsTheIndexByName) {
    TQVNIndexDef* index = cursor.FIndexDefs.AddCreated();
    index->Name = "ByName";
    index->ObjectID = 7;
    cursor.SetIndexName("BYNAME");
    EXPECT_EQ(cursor.FIndexID, 7);
    EXPECT_TRUE(cursor.IsIndexApplied());
    cursor.SetIndexName("none");
    EXPECT_EQ(cursor.IndexName(), "none");
    EXPECT_EQ(cursor.FIndexID, -1);
    EXPECT_FALSE(cursor.IsIndexApplied());
}

TEST_F(CursorTest, VisibleFieldsReadTheNullBitOfTheFieldTheyShow) {
    cursor.ApplyProjection({"D", "A"}, {"", ""});
    SetBufferBit(false, 0, cursor.FCurrentRecordBuffer);
    WriteUnaligned<int32_t>(Field(0), 42);
    TQVNVariant value;
    cursor.GetFieldValue(value, 0, false);
    EXPECT_TRUE(value.IsNull()) << "table field 3 is NULL";
    cursor.GetFieldValue(value, 1, false);
    EXPECT_EQ(value.AsInteger(), 42);
    EXPECT_NE(value.pData(), Field(0)) << "an own copy";
    cursor.GetFieldValue(value, 1, true);
    EXPECT_TRUE(value.IsNull()) << "table field 1 is NULL";
}

TEST_F(CursorTest, SetFieldValueStoresCastValues) {
    TQVNVariant seven;
    seven.SetAsInteger(7);
    cursor.SetFieldValue(seven, 1, true, nullptr);
    EXPECT_FALSE(IsNullBit(1));
    EXPECT_STREQ(reinterpret_cast<const char*>(Field(1)), "7");
    EXPECT_EQ(seven.DataType(), bftVarchar) << "cast in place";

    WriteUnaligned<int32_t>(Field(0), 99);
    SetBufferBit(false, 0, cursor.FCurrentRecordBuffer);
    TQVNVariant null;
    cursor.SetFieldValue(null, 0, true, nullptr);
    EXPECT_TRUE(IsNullBit(0));
    EXPECT_EQ(ReadUnaligned<int32_t>(Field(0)), 99) << "NULL leaves the bytes";

    TQVNVariant empty(bftVarchar);
    empty.SetData("", 1, bftVarchar, true);
    cursor.SetFieldValue(empty, 1, false, nullptr);
    EXPECT_TRUE(IsNullBit(1)) << "a string of only its terminator stores NULL";
}

TEST_F(CursorTest, FailedSetFieldValueLeavesTheFieldAsItWas) {
    struct TCase {
        const char* What;
        int32_t FieldNo;
        std::function<void(TQVNVariant&)> Make;
        int32_t Code;
    };
    const TCase cases[] = {
        {"12 characters into Varchar(10)", 1, [](TQVNVariant& v) { v.SetAsAnsiString("abcdefghijkl"); }, 20056},
        {"text into an Integer", 2, [](TQVNVariant& v) { v.SetAsAnsiString("abc"); }, -1},
    };
    for (const TCase& c : cases) {
        for (bool wasNull : {true, false}) {
            SetBufferBit(wasNull, c.FieldNo, cursor.FCurrentRecordBuffer);
            std::memset(Field(c.FieldNo), 0x5A, 4);
            TQVNVariant value;
            c.Make(value);
            bool raised = false;
            try {
                cursor.SetFieldValue(value, c.FieldNo, true, nullptr);
            } catch (const EQVNException& e) {
                raised = true;
                if (c.Code > 0) {
                    EXPECT_EQ(e.NativeError, c.Code) << c.What;
                }
            }
            EXPECT_TRUE(raised) << c.What;
            EXPECT_EQ(IsNullBit(c.FieldNo), wasNull) << c.What;
            EXPECT_EQ(Field(c.FieldNo)[3], 0x5A) << c.What;
        }
    }
}

TEST_F(CursorTest, FieldNumbersOutsideTheirListRaise) {
    TQVNVariant v;
    v.SetAsInteger(1);
    uint8_t buffer[16] = {};
    struct TCase {
        const char* What;
        std::function<void(int32_t)> Call;
        int32_t Count;
        int32_t Code;
    };
    const TCase cases[] = {
        {"GetFieldData", [&](int32_t n) { cursor.GetFieldData(n, buffer, cursor.FCurrentRecordBuffer); }, 4, 10005},
        {"SetFieldData", [&](int32_t n) { cursor.SetFieldData(n, buffer, cursor.FCurrentRecordBuffer); }, 4, 10006},
        {"GetFieldValue direct", [&](int32_t n) { cursor.GetFieldValue(v, n, true); }, 4, 20191},
        {"GetFieldValue visible", [&](int32_t n) { cursor.GetFieldValue(v, n, false); }, 4, 10317},
        {"SetFieldValue direct", [&](int32_t n) { cursor.SetFieldValue(v, n, true, nullptr); }, 4, 20192},
        {"SetFieldValue visible", [&](int32_t n) { cursor.SetFieldValue(v, n, false, nullptr); }, 4, 20193},
    };
    for (const TCase& c : cases) {
        for (int32_t n : {c.Count, -1, INT32_MIN}) {
            std::string message;
            EXPECT_EQ(NativeErrorOf([&] { c.Call(n); }, &message), c.Code) << c.What << " " << n;
            EXPECT_NE(message.find("Invalid field number - FieldNo = " + std::to_string(n) + ", FieldCount = 4"),
                      std::string::npos)
                << message;
        }
    }
}

TEST_F(CursorTest, FieldDataGoesThroughTheVisibleField) {
    cursor.ApplyProjection({"C"}, {"Total"});
    const int32_t in = 1234;
    cursor.SetFieldData(0, &in, cursor.FCurrentRecordBuffer);
    EXPECT_FALSE(IsNullBit(2));
    EXPECT_EQ(ReadUnaligned<int32_t>(Field(2)), 1234);
    int32_t out = 0;
    EXPECT_TRUE(cursor.GetFieldData(0, &out, cursor.FCurrentRecordBuffer));
    EXPECT_EQ(out, 1234);
    cursor.SetFieldData(0, nullptr, cursor.FCurrentRecordBuffer);
    EXPECT_FALSE(cursor.GetFieldData(0, &out, cursor.FCurrentRecordBuffer));
}

TEST_F(CursorTest, ClearStringFieldsGarbageStaysInsideEachField) {
    uint8_t* b = Field(1);
    std::memcpy(b, "ab\0xyzxyzx", 11);
    SetBufferBit(false, 1, cursor.FCurrentRecordBuffer);
    uint8_t* d = Field(3);
    std::memset(d, 0x41, 8);
    SetBufferBit(false, 3, cursor.FCurrentRecordBuffer);  // no terminator: a damaged record
    std::memset(Field(2), 0x77, 4);                       // not a string: untouched
    cursor.ClearStringFieldsGarbage(cursor.FCurrentRecordBuffer);
    EXPECT_EQ(Bytes(b, b + 11), Bytes({'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(d, d + 8), Bytes(8, 0x41));
    EXPECT_EQ(Field(2)[0], 0x77);

    WriteUnaligned<uint16_t>(d, u'x');
    WriteUnaligned<uint16_t>(d + 2, 0);
    cursor.ClearStringFieldsGarbage(cursor.FCurrentRecordBuffer);
    EXPECT_EQ(Bytes(d, d + 8), Bytes({'x', 0, 0, 0, 0, 0, 0, 0}));

    SetBufferBit(true, 1, cursor.FCurrentRecordBuffer);
    std::memcpy(b, "abc", 4);
    cursor.ClearStringFieldsGarbage(cursor.FCurrentRecordBuffer);
    EXPECT_EQ(Bytes(b, b + 11), Bytes(11, 0)) << "a NULL string field is zero-filled";
}

TEST_F(CursorTest, ProjectionNamesAndErrors) {
    cursor.ApplyProjection({"A", "B", "C"}, {"X", "X", ""});
    ASSERT_EQ(cursor.FVisibleFieldDefs.Count(), 3);
    EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(0)->Name.str(), "X");
    EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(1)->Name.str(), "X_1");
    EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(2)->Name.str(), "C");
    EXPECT_EQ(cursor.FVisibleFieldDefs.GetFieldDef(1)->FieldNoReference, 1);

    cursor.ApplyProjection({"A", "B", "C"}, {"", "", "A"});
    EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(2)->Name.str(), "A_1");
    cursor.ApplyProjection({"A", "A"}, {"", ""});
    EXPECT_EQ(cursor.FVisibleFieldDefs.GetDef(1)->Name.str(), "A") << "an empty alias keeps the name";

    EXPECT_EQ(NativeErrorOf([&] { cursor.ApplyProjection({"A"}, {}); }), 10321);
    EXPECT_EQ(NativeErrorOf([&] { cursor.ApplyProjection({}, {}); }), 10322);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { cursor.ApplyProjection({"B", "Q"}, {"", ""}); }, &message), 10323);
    EXPECT_NE(message.find("Cannot find field Q"), std::string::npos);
    EXPECT_EQ(cursor.FVisibleFieldDefs.Count(), 1) << "fields appended so far stay";
}

TEST_F(CursorTest, RenameField) {
    cursor.RenameField("b", std::string(300, 'n'));
    EXPECT_EQ(cursor.FFieldDefs.GetDef(1)->Name.str(), std::string(255, 'n'));
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { cursor.RenameField("Q", "R"); }, &message), 30345);
    EXPECT_NE(message.find("Field 'Q' not found"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] { cursor.RenameField("A", "c"); }, &message), 30346);
    EXPECT_NE(message.find("Cannot rename field 'A'. Field 'c' already exists"), std::string::npos);
}

TEST_F(CursorTest, SavedPositionIsItsEightByteBlock) {
    cursor.FirstPosition = false;
    cursor.LastPosition = true;
    cursor.CurrentRecordID = TQVNPageItemID{0x01020304, 0xBEEF};
    uint8_t* pos = cursor.SavePosition();
    EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(pos), 8);
    EXPECT_EQ(Bytes(pos, pos + 8), Hex("00 01 04 03 02 01 EF BE"));
    cursor.LastPosition = false;
    cursor.CurrentRecordID = TQVNPageItemID{-1, 0};
    cursor.RestorePosition(pos);
    EXPECT_TRUE(cursor.LastPosition);
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 0x01020304);
    EXPECT_EQ(cursor.CurrentRecordID.ItemNo, 0xBEEF);
    cursor.FreePosition(pos);
    EXPECT_EQ(pos, nullptr);
}

// That a range clears the cursor's record bitmap is tested with the bitmap.
TEST_F(CursorTest, RangesBelongToTheCaller) {
    cursor.DisableRecordBitmap();  // without a bitmap nothing happens
    uint8_t* start = cursor.AllocateKeyRecordBuffer();
    uint8_t* end = cursor.AllocateKeyRecordBuffer();
    cursor.ApplyRange(start, end, 1, 2, true, false);
    EXPECT_TRUE(cursor.IsRangeApplied());
    EXPECT_TRUE(cursor.IsViewRestricted());
    EXPECT_EQ(cursor.FRangeEndKeyFieldCount, 2);
    EXPECT_TRUE(cursor.FRangeStartExclusive);
    cursor.ResetRange();
    EXPECT_FALSE(cursor.IsRangeApplied());
    // Still the caller's to free.
    cursor.FreeRecordBuffer(start);
    cursor.FreeRecordBuffer(end);
}

TEST_F(CursorTest, BuffersAndFilters) {
    uint8_t* record = cursor.AllocateRecordBuffer();
    EXPECT_EQ(Bytes(record, record + cursor.FRecordBufferSize), Bytes(cursor.FRecordBufferSize, 0));
    std::memset(record, 0x33, static_cast<size_t>(cursor.FRecordBufferSize));
    cursor.InternalInitKeyBuffer(record);
    EXPECT_EQ(cursor.InitCalls, 1);
    EXPECT_FALSE(cursor.LastInsertMode);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[cursor.FKeyBufferSize], 0x33) << "only the key buffer's bytes";
    cursor.FreeRecordBuffer(record);
    EXPECT_EQ(record, nullptr);

    EXPECT_FALSE(cursor.IsFilterApplied());
    TExpressionDouble filter;
    cursor.SetSQLFilter(&filter, nullptr, nullptr);
    EXPECT_EQ(filter.AssignedCursor, &cursor);
    EXPECT_TRUE(cursor.IsFilterApplied());
    cursor.SetSQLFilter(nullptr, nullptr, nullptr);
    cursor.FilterRecord = [](uint8_t*, void*) { return true; };
    EXPECT_TRUE(cursor.IsFilterApplied());
    cursor.FDistinctFieldCount = 1;
    EXPECT_TRUE(cursor.IsDistinctApplied());
}

// ---- session ----

TEST(Session, NewSessionAndAbstractSlots) {
    TQVNBaseSession session;
    EXPECT_EQ(session.FSessionID, -1);
    EXPECT_FALSE(session.FInTransaction);
    EXPECT_THROW(session.GetConnected(), platform::EAbstractError);
    EXPECT_THROW(session.Commit(true), platform::EAbstractError);
}

TEST(Session, NamedObjectsReplaceByIdOrName) {
    TQVNBaseSession session;
    session.SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(12, 1));
    session.SetObject(std::make_unique<TQVNSessionNamedObject>("last"));
    session.SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(12, 2));
    EXPECT_EQ(session.ObjectCount(), 2);
    EXPECT_EQ(static_cast<TQVNSessionNamedObjectSequenceValue*>(session.GetObjectByID(12))->Value, 2);

    auto upper = std::make_unique<TQVNSessionNamedObject>("LAST");
    TQVNSessionNamedObject* second = upper.get();
    session.SetObject(std::move(upper));
    EXPECT_EQ(session.ObjectCount(), 2);
    EXPECT_EQ(session.GetObjectByName("Last"), second);
    EXPECT_EQ(session.GetObjectByID(-1), second) << "the first object stored by name";

    session.DeleteObject(99);
    EXPECT_EQ(session.ObjectCount(), 2);
    session.DeleteObject(12);
    EXPECT_EQ(session.GetObjectByID(12), nullptr);
    EXPECT_EQ(session.ObjectCount(), 1);
}

TEST(Session, StoringAnObjectAlreadyHeldKeepsIt) {
    TQVNBaseSession session;
    session.SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(5, 10));
    TQVNSessionNamedObject* held = session.GetObjectByID(5);
    session.SetObject(std::unique_ptr<TQVNSessionNamedObject>(held));
    ASSERT_EQ(session.ObjectCount(), 1);
    EXPECT_EQ(static_cast<TQVNSessionNamedObjectSequenceValue*>(session.GetObjectByID(5))->Value, 10);
}

TEST(Session, NamedObjectConstructors) {
    TQVNSessionNamedObject byName(std::string(300, 'q'));
    EXPECT_EQ(byName.ObjectID, -1);
    EXPECT_EQ(byName.Name.length(), 255u);
    TQVNSessionNamedObject byId(4);
    EXPECT_EQ(byId.ObjectID, 4);
    EXPECT_TRUE(byId.Name.empty());
}

}  // namespace
