// The field manager: record conversion and comparison, defaults, the
// autoincrement counters with their session values, the most-updated
// section; and single-field access in record buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBlobFieldStreams.h"

using storagetest::NativeErrorOf;
using Bytes = std::vector<uint8_t>;

namespace {

// These tests check how a field manager turns a list of field definitions into record layouts,
// converts and compares records by them, fills in defaults and hands out autoincrement values, and
// how single fields are read and written in a raw record buffer. A list is built with the helper
// below, laid out with RecalcFieldOffsets, and only then used to size a record. Records start with
// a bitmap holding one NULL bit per field, and the fields' bytes follow at the offsets kept in the
// definitions. Expected results are written out as bytes or worked out by a plain copy of each
// field, so they do not depend on the code under test. Refusals are checked by their error number
// and, where it matters, by the buffer or counter left behind.
TQVNFieldDef* AddField(TQVNFieldDefs& defs, const std::string& name, TQVNAdvancedFieldType type, int32_t size = 0) {
    TQVNFieldDef* field = defs.AddCreated();
    field->Name = name;
    field->ObjectID = 100 + defs.Count();
    field->SetFieldDefDataType(type, size);
    return field;
}

// Fields: V Varchar(3), I Integer, B Blob, N AutoInc Integer.
class FieldManagerTest : public ::testing::Test {
protected:
    // The order matters: the offsets must be known before the record can be sized, and the
    // counters are set up from a list that already has its autoincrement field.
    void SetUp() override {
        manager.EditFieldDefs([](TQVNFieldDefs& defs) {
            AddField(defs, "V", aftString, 3);
            AddField(defs, "I", aftInteger);
            AddField(defs, "B", aftBlob);
            AddField(defs, "N", aftAutoIncInteger);
        });
        manager.RecalcFieldOffsets();
        manager.InitLastAutoIncValues();
        record.assign(static_cast<size_t>(manager.FieldDefs().GetMemoryRecordBufferSize()), 0);
        // Bits 0 to 3 are the four fields, so 0x0F marks V, I, B and N as NULL.
        record[0] = 0x0F;  // all NULL
    }
    TQVNFieldDef& Def(int32_t no) { return *manager.FieldDefs().GetFieldDef(no); }
    // The address points into the record vector and is good only until that vector is assigned
    // again.
    uint8_t* At(int32_t no) { return record.data() + Def(no).MemoryOffset; }
    bool IsNull(int32_t no) { return GetBufferBit(no, record.data()); }

    TQVNBaseFieldManager manager{nullptr};
    Bytes record;
    TQVNBaseSession session;
};

TEST_F(FieldManagerTest, RecordsConvertBetweenMemoryAndDiskAndBack) {
    // The bitmap takes 1 byte and V takes 4, three characters and a terminator. B takes 10 bytes
    // in memory but 6 on disk, so a record is 23 bytes in memory and 19 on disk.
    EXPECT_EQ(manager.FieldDefs().GetMemoryRecordBufferSize(), 1 + 4 + 4 + 10 + 4);
    EXPECT_EQ(manager.FieldDefs().GetDiskRecordBufferSize(), 1 + 4 + 4 + 6 + 4);
    record[0] = 0x02;
    // Three bytes are copied, the terminator included; the fourth byte of V is still zero from
    // SetUp.
    std::memcpy(At(0), "ab", 3);
    WriteUnaligned<int32_t>(At(1), -7);
    std::memcpy(At(2), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);  // only 6 bytes are stored
    WriteUnaligned<int32_t>(At(3), 12);

    // The target starts as 0xEE, so any byte the conversion fails to write shows up in the
    // comparison.
    Bytes disk(19, 0xEE);
    manager.MemRecordBufferToDiskRecordBuffer(record.data(), disk.data());
    EXPECT_EQ(disk, Bytes({0x02, 'a', 'b', 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 12, 0, 0, 0}));
    Bytes back(record.size(), 0xEE);
    manager.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
    Bytes expected = record;
    std::memset(expected.data() + Def(2).MemoryOffset + 6, 0, 4);
    EXPECT_EQ(back, expected) << "the BLOB reference's tail is zero-filled";
}

// Both conversions of a patterned record, against a copy field by field of
// the manager's list as it now is.
void ExpectConversionsMatchAFieldByFieldCopy(const TQVNBaseFieldManager& manager) {
    const TQVNFieldDefs& defs = manager.FieldDefs();
    Bytes memory(static_cast<size_t>(defs.GetMemoryRecordBufferSize()));
    // The pattern runs 1, 8, 15 and so on. As 7 is odd, no value comes back within 256 bytes, so a
    // field copied from the wrong place nearby gives different bytes.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7 + 1);

    Bytes expectedDisk(static_cast<size_t>(defs.GetDiskRecordBufferSize()), 0);
    Bytes expectedMemory(memory.size(), 0);
    // std::copy_n, not memcpy: an emptied list has empty buffers, whose
    // data() may be null.
    const auto bitmap = static_cast<size_t>(defs.NullBitmapSize());
    std::copy_n(memory.begin(), bitmap, expectedDisk.begin());
    std::copy_n(memory.begin(), bitmap, expectedMemory.begin());
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TQVNFieldDef& f = *defs.GetFieldDef(i);
        // The disk size is used for both targets, because the bytes a field has only in memory are
        // not stored and must come back as zero.
        const auto size = static_cast<size_t>(f.DiskDataSize);
        std::copy_n(memory.begin() + f.MemoryOffset, size, expectedDisk.begin() + f.DiskOffset);
        std::copy_n(memory.begin() + f.MemoryOffset, size, expectedMemory.begin() + f.MemoryOffset);
    }

    Bytes disk(expectedDisk.size(), 0xEE);
    manager.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
    EXPECT_EQ(disk, expectedDisk);
    Bytes back(memory.size(), 0xEE);
    manager.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
    EXPECT_EQ(back, expectedMemory);

    // The comparison sees a change of any stored byte (bitmap or field) and
    // none past a field's stored bytes.
    std::vector<bool> stored(memory.size(), false);
    // Marks the bytes that take part in a comparison: the whole bitmap and the stored part of each
    // field. The last four bytes of a BLOB reference stay unmarked.
    for (size_t i = 0; i < bitmap; ++i) stored[i] = true;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TQVNFieldDef& f = *defs.GetFieldDef(i);
        for (int32_t b = 0; b < f.DiskDataSize; ++b) stored[static_cast<size_t>(f.MemoryOffset + b)] = true;
    }
    EXPECT_TRUE(manager.CompareRecordBuffers(memory.data(), memory.data()));
    for (size_t i = 0; i < memory.size(); ++i) {
        Bytes changed = memory;
        // Flipping one bit always changes the byte, whatever the pattern put there, so the buffers
        // really differ in exactly this position.
        changed[i] ^= 0x40;
        EXPECT_EQ(manager.CompareRecordBuffers(memory.data(), changed.data()), !stored[i]) << "byte " << i;
    }
}

// Fields laid out from the last to the first, memory and disk alike.
void ReverseLayout(TQVNFieldDefs& defs) {
    // Both layouts start right behind the bitmap and grow by their own field size, so the two
    // offsets drift apart after a BLOB. Only offsets change; the order of the list and the NULL
    // bits stay as they were.
    int32_t memoryOffset = defs.NullBitmapSize(), diskOffset = defs.NullBitmapSize();
    for (int32_t i = defs.Count() - 1; i >= 0; --i) {
        TQVNFieldDef& f = *defs.GetFieldDef(i);
        f.MemoryOffset = memoryOffset;
        f.DiskOffset = diskOffset;
        memoryOffset += f.MemoryDataSize;
        diskOffset += f.DiskDataSize;
    }
}

void AddFields(TQVNFieldDefs& defs, const std::vector<TQVNAdvancedFieldType>& types) {
    // Strings get a length of 5, and the other types are passed 0.
    for (size_t i = 0; i < types.size(); ++i)
        AddField(defs, "F" + std::to_string(i), types[i], types[i] == aftString ? 5 : 0);
}

// The conversions copy runs of back-to-back fields; each layout here is
// checked against a copy field by field. A BLOB's reference is longer in
// memory than on disk, so a run ends after it; past 64 fields the
// conversion goes field by field. Fields laid out in reverse give runs out
// of the target's order, whose bytes no clearing between runs may undo.
TEST(FieldManagerLayoutTest, ConversionsMatchAFieldByFieldCopy) {
    struct Layout {
        const char* name;
        std::vector<TQVNAdvancedFieldType> types;
        bool reversed = false;
    };
    // The two BLOBs sit on either side of the 64-field mark, so their shorter disk size is tested
    // in both parts of the list.
    std::vector<TQVNAdvancedFieldType> wide(70, aftInteger);
    wide[3] = aftBlob;
    wide[66] = aftBlob;
    const Layout layouts[] = {
        {"one run", {aftInteger, aftString, aftDouble, aftInteger}},
        {"BLOB first", {aftBlob, aftInteger, aftString}},
        {"BLOB between", {aftInteger, aftBlob, aftString, aftBlob, aftDouble}},
        {"BLOB last", {aftString, aftInteger, aftBlob}},
        {"BLOBs only", {aftBlob, aftMemo}},
        {"64 fields", std::vector<TQVNAdvancedFieldType>(64, aftDouble)},
        {"70 fields", wide},
        {"reversed", {aftInteger, aftString, aftDouble, aftInteger}, true},
        {"reversed with BLOBs", {aftBlob, aftInteger, aftString, aftBlob, aftDouble}, true},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TQVNBaseFieldManager manager(nullptr);
        manager.EditFieldDefs([&](TQVNFieldDefs& defs) { AddFields(defs, layout.types); });
        manager.RecalcFieldOffsets();
        // The reversal must come after RecalcFieldOffsets, which sets the offsets itself and would
        // put the fields back in list order.
        if (layout.reversed) manager.EditFieldDefs(ReverseLayout);
        ExpectConversionsMatchAFieldByFieldCopy(manager);
    }
}

// The manager keeps what it works out from its list (the conversion's runs,
// the first BLOB field): every way of changing the list must leave records
// converted, and BLOBs answered, by the new list, never by the one before.
// Each change starts from a manager that has converted with the old list.
TEST(FieldManagerLayoutTest, EveryChangeOfTheListIsWhatTheNextConversionFollows) {
    // The first list has no BLOB and the second has one in another position, so stale offsets and
    // a stale BLOB answer both show after the change.
    TQVNFieldDefs before, after;
    AddFields(before, {aftInteger, aftString, aftDouble});
    before.RecalcFieldOffsets();
    AddFields(after, {aftString, aftBlob, aftLargeint, aftInteger});
    after.RecalcFieldOffsets();
    struct Change {
        const char* name;
        std::function<void(TQVNBaseFieldManager&)> apply;
        bool blobs;
    };
    const Change changes[] = {
        {"SetFieldDefs", [&](TQVNBaseFieldManager& m) { m.SetFieldDefs(after); }, true},
        {"TakeFieldDefs",
         [&](TQVNBaseFieldManager& m) {
             // TakeFieldDefs is given a copy of its own, since the prepared list is still needed
             // by the other changes.
             TQVNFieldDefs defs;
             defs.Assign(after);
             m.TakeFieldDefs(defs);
         },
         true},
        {"LoadMetadata",
         [&](TQVNBaseFieldManager& m) {
             TQVNBaseFieldManager other(nullptr);
             other.SetFieldDefs(after);
             TQVNMemoryStream stream;
             other.SaveMetadata(stream);
             // Saving leaves the stream at its end, so it has to be rewound before the other
             // manager can read it.
             stream.Seek(0, platform::SeekOrigin::Beginning);
             m.LoadMetadata(stream);
         },
         true},
        {"a field added and laid out again",
         [&](TQVNBaseFieldManager& m) {
             m.EditFieldDefs([](TQVNFieldDefs& defs) { AddField(defs, "X", aftMemo); });
             m.RecalcFieldOffsets();
         },
         true},
        {"a field widened and laid out again",
         [&](TQVNBaseFieldManager& m) {
             // Field 1 is the string of length 5. Widening it to 30 moves the fields behind it, so
             // the old offsets no longer fit.
             m.EditFieldDefs([](TQVNFieldDefs& defs) { defs.GetFieldDef(1)->SetFieldDefDataType(aftString, 30); });
             m.RecalcFieldOffsets();
         },
         false},
        {"offsets moved in place", [&](TQVNBaseFieldManager& m) { m.EditFieldDefs(ReverseLayout); }, false},
        {"the list emptied",
         [&](TQVNBaseFieldManager& m) {
             // With no fields left, the expected buffers are empty and the conversions must cope
             // with that.
             const TQVNFieldDefs none;
             m.SetFieldDefs(none);
         },
         false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TQVNBaseFieldManager manager(nullptr);
        manager.SetFieldDefs(before);
        // This first check is what makes the manager work out its runs and its BLOB answer from
        // the old list. Without it the change would have nothing stale to replace.
        ExpectConversionsMatchAFieldByFieldCopy(manager);
        EXPECT_FALSE(manager.BlobFieldsPresent());
        change.apply(manager);
        ExpectConversionsMatchAFieldByFieldCopy(manager);
        EXPECT_EQ(manager.BlobFieldsPresent(), change.blobs);
    }
    // And back: a list that loses its BLOB field answers so.
    TQVNBaseFieldManager manager(nullptr);
    // The loop only goes from a list without a BLOB to others, so the step from a list with one to
    // a list without is made here.
    manager.SetFieldDefs(after);
    EXPECT_TRUE(manager.BlobFieldsPresent());
    TQVNFieldDefs plain;
    plain.Assign(before);
    manager.TakeFieldDefs(plain);
    EXPECT_FALSE(manager.BlobFieldsPresent());
    ExpectConversionsMatchAFieldByFieldCopy(manager);
}

// A list whose stored sizes add up past the Int32 range raises on the
// conversion that way, as before, with nothing written.
TEST(FieldManagerLayoutTest, ARecordSizePastTheInt32RangeRaisesOnConversion) {
    TQVNBaseFieldManager manager(nullptr);
    manager.EditFieldDefs([](TQVNFieldDefs& defs) {
        AddFields(defs, {aftInteger, aftInteger});
        defs.RecalcFieldOffsets();
        // The memory size becomes 1 + 4 + 2147483645 = 2147483650, three past the Int32 maximum.
        // It is set after the layout, so the offsets themselves remain small and only the total is
        // out of range.
        defs.GetFieldDef(1)->MemoryDataSize = INT32_MAX - 2;
    });
    // Real buffers of 64 bytes are enough, because the error must come before the first write; the
    // untouched 0xEE bytes prove that it did.
    Bytes from(64, 1), to(64, 0xEE);
    EXPECT_THROW(manager.DiskRecordBufferToMemRecordBuffer(from.data(), to.data()), std::exception);
    EXPECT_EQ(to, Bytes(64, 0xEE));
}

TEST_F(FieldManagerTest, CompareRecordBuffersSeesEveryStoredByte) {
    Bytes other = record;
    EXPECT_TRUE(manager.CompareRecordBuffers(record.data(), other.data()));
    // 0x08 is bit 3, the NULL bit of N, so a difference in the bitmap alone is enough to make the
    // records unequal.
    other[0] ^= 0x08;
    EXPECT_FALSE(manager.CompareRecordBuffers(record.data(), other.data())) << "bitmap";
    other = record;
    // This is the last byte of the whole record, so a comparison that stops early would miss it.
    At(3)[3] = 1;  // after three zero bytes of the last field
    EXPECT_FALSE(manager.CompareRecordBuffers(record.data(), other.data()));
    // The copy is taken again so that the next change is the only difference between the two
    // buffers.
    other = record;
    At(2)[8] = 1;  // beyond the BLOB's stored six bytes: not compared
    EXPECT_TRUE(manager.CompareRecordBuffers(record.data(), other.data()));
}

TEST_F(FieldManagerTest, BlobFieldsPresent) {
    EXPECT_TRUE(manager.BlobFieldsPresent());
    // A block size of zero makes BlobFieldsPresent raise and name the field, where HasBlobFields
    // still answers true. The two calls are therefore not interchangeable on damaged definitions.
    Def(2).BLOBBlockSize = 0;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { manager.BlobFieldsPresent(); }, &message), 10421);
    EXPECT_NE(message.find("BLOB block size should be > 0 for field B"), std::string::npos);
    EXPECT_TRUE(qvn_storage::HasBlobFields(&manager)) << "a BLOB field without a block size is still one";
    TQVNBaseFieldManager plain(nullptr);
    plain.EditFieldDefs([](TQVNFieldDefs& defs) { AddField(defs, "X", aftInteger); });
    EXPECT_FALSE(plain.BlobFieldsPresent());
    EXPECT_FALSE(qvn_storage::HasBlobFields(&plain));
    // HasBlobFields accepts a null manager and answers false for it.
    EXPECT_FALSE(qvn_storage::HasBlobFields(nullptr));
}

TEST_F(FieldManagerTest, ConstantDefaultsFillTheirFields) {
    // The record starts with all fields NULL, so a cleared bit shows that a default was applied. V
    // has no default and has to stay NULL.
    Def(1).DefaultValue().SetAsInteger(41);
    Def(2).DefaultValue().SetAsAnsiString("blob");  // BLOB fields take no default
    manager.ApplyDefaultValuesToRecordBuffer(&session, record.data());
    EXPECT_FALSE(IsNull(1));
    EXPECT_EQ(ReadUnaligned<int32_t>(At(1)), 41);
    EXPECT_TRUE(IsNull(0));
    EXPECT_TRUE(IsNull(2));
}

TEST_F(FieldManagerTest, DefaultLongerThanItsFieldLeavesTheRecordIntact) {
    Def(0).DefaultValue().SetAsAnsiString("0123456789");
    Def(1).DefaultValue().SetAsInteger(5);
    WriteUnaligned<int32_t>(At(1), 77);
    const Bytes before = record;
    EXPECT_EQ(NativeErrorOf([&] { manager.ApplyDefaultValuesToRecordBuffer(&session, record.data()); }), 20056);
    EXPECT_EQ(record, before);
}

class TValueExpression : public TQVNBaseExpression {
public:
    bool ParseForDefaultValueExpression(const std::string&) override { return true; }
    void AssignCursor(TQVNCursor*, TQVNAO*, TQVNCursor*) override {}
    void AssignCursorBuffer(uint8_t*, bool) override {}
    TQVNVariant* GetValue(bool trueFalseNullLogic) override {
        LastLogic = trueFalseNullLogic;
        return &Value;
    }
    bool GetResult() override { return true; }
    bool IsEmpty() override { return false; }
    void CreateIndexScanConditions(TQVNIndexDefs&, TQVNScanSearchConditionArray&, int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition&, TQVNIndexDef&) override { return false; }
    void RemoveExtractedNodes(TQVNScanSearchConditionArray&, int32_t, int32_t) override {}
    void AddNode(TQVNExprNode*) override {}
    TQVNVariant Value;
    bool LastLogic = false;
};

// Every expression default evaluates to the text "1234".
class TValueServices : public TQVNExpressionServices {
public:
    // The constructor registers the object for the whole process and the destructor takes it out
    // again, so it must stay alive for as long as expressions are created and only one may exist
    // at a time.
    TValueServices() { SetQVNExpressionServices(this); }
    ~TValueServices() override { SetQVNExpressionServices(nullptr); }
    std::unique_ptr<TQVNBaseExpression> CreateExpression() override {
        auto e = std::make_unique<TValueExpression>();
        e->Value.SetAsAnsiString("1234");
        return e;
    }
    // Only the text NEXT counts as an expression; another default is taken as a constant.
    bool IsDefaultValueExpression(const TQVNVariant& v) override { return v.AsAnsiString() == "NEXT"; }
};

TEST_F(FieldManagerTest, ExpressionDefaultsAreEvaluatedAndCast) {
    TValueServices services;
    Def(1).DefaultValue().SetAsAnsiString("NEXT");
    // Setting the default text does not make the expression. This call does, through the
    // registered services, so it has to follow each change of the text.
    Def(1).UpdateDefaultValueExpr();
    manager.ApplyDefaultValuesToRecordBuffer(&session, record.data());
    // The manager has to ask for the value with the three-way NULL logic flag set to true.
    EXPECT_TRUE(static_cast<TValueExpression*>(Def(1).DefaultValueExpr())->LastLogic);
    EXPECT_FALSE(IsNull(1));
    // The expression answers text and the field is an integer, so the value must have been cast on
    // the way.
    EXPECT_EQ(ReadUnaligned<int32_t>(At(1)), 1234);

    Def(0).DefaultValue().SetAsAnsiString("NEXT");
    Def(0).UpdateDefaultValueExpr();
    // Seven characters are too many for V, so a computed default is refused with the same code as
    // a constant one, and the field stays NULL.
    static_cast<TValueExpression*>(Def(0).DefaultValueExpr())->Value.SetAsAnsiString("toolong");
    EXPECT_EQ(NativeErrorOf([&] { manager.ApplyDefaultValuesToRecordBuffer(&session, record.data()); }), 20056);
    EXPECT_TRUE(IsNull(0));
}

// ---- autoincrement ----

TEST_F(FieldManagerTest, AutoincSequences) {
    // Each case asks for as many values as it expects and compares the whole sequence. For the
    // cycled 1..3 the counter gives 1, 2, 3; the next step would be 4, past the maximum, so it
    // goes back to the minimum of 1. A counter that does not cycle raises there, and goes on
    // raising at each later call.
    struct TCase {
        const char* What;
        int64_t Initial, Increment, Min, Max;
        bool Cycled;
        std::vector<int64_t> Expected;  // -20160 marks the error
    };
    const TCase cases[] = {
        {"increment 0 counts as 1", 0, 0, 0, INT64_MAX, false, {1, 2, 3}},
        {"initial 100, step 10", 100, 10, 0, INT64_MAX, false, {110, 120}},
        {"cycled 1..3", 0, 1, 1, 3, true, {1, 2, 3, 1, 2}},
        {"not cycled, max 3", 0, 1, 1, 3, false, {1, 2, 3, -20160, -20160}},
        {"max 0 means no bound", 0, 5, 0, 0, false, {5, 10}},
        {"at the Int64 maximum", INT64_MAX - 1, 1, 0, 0, false, {INT64_MAX, -20160, -20160}},
        {"at the Int64 maximum, cycled", INT64_MAX - 1, 1, 7, INT64_MAX, true, {INT64_MAX, 7, 8}},
        {"going down past the Int64 minimum", INT64_MIN + 2, -2, 0, 0, false, {INT64_MIN, -20160}},
        {"negative steps have no lower bound", 0, -3, 5, 10, false, {-3, -6}},
    };
    for (const TCase& c : cases) {
        Def(3).AutoincInitialValue = c.Initial;
        Def(3).AutoincIncrement = c.Increment;
        Def(3).AutoincMinValue = c.Min;
        Def(3).AutoincMaxValue = c.Max;
        Def(3).AutoincCycled = c.Cycled;
        // The counter has to be set up again in each case, or it would go on from the last value
        // of the case before.
        manager.InitLastAutoIncValues();
        std::vector<int64_t> got;
        for (size_t i = 0; i < c.Expected.size(); ++i) {
            try {
                got.push_back(manager.GetNextAutoinc(session, 3));
            } catch (const EQVNException& e) {
                // The error number is stored negated among the values, so one vector can show
                // where in the sequence the refusal came.
                got.push_back(-e.NativeError);
            }
        }
        EXPECT_EQ(got, c.Expected) << c.What;
    }
}

TEST_F(FieldManagerTest, CounterPastItsMaximumKeepsThePassedValue) {
    // With a maximum of 2 the calls give 1 and 2. The third steps to 3, stores it and only then
    // raises, so the last value is past the maximum.
    Def(3).AutoincMaxValue = 2;
    manager.InitLastAutoIncValues();
    manager.GetNextAutoinc(session, 3);
    manager.GetNextAutoinc(session, 3);
    EXPECT_EQ(NativeErrorOf([&] { manager.GetNextAutoinc(session, 3); }), 20160);
    EXPECT_EQ(manager.LastAutoIncValues()[3], 3);

    // Leaving the Int64 range leaves the last value as it was.
    Def(3).AutoincMaxValue = 0;
    // Adding 1 to the Int64 maximum has no result that could be stored, so this refusal keeps the
    // old value, unlike the one above.
    Def(3).AutoincInitialValue = INT64_MAX;
    manager.InitLastAutoIncValues();
    EXPECT_EQ(NativeErrorOf([&] { manager.GetNextAutoinc(session, 3); }), 20160);
    EXPECT_EQ(manager.LastAutoIncValues()[3], INT64_MAX);
}

TEST_F(FieldManagerTest, InsertedValuesMoveTheCounterUp) {
    // The counter starts at 20 and follows an inserted value only upwards: 500 raises it to 500,
    // while 7 and -1 leave it there.
    Def(3).AutoincInitialValue = 20;
    manager.InitLastAutoIncValues();
    struct TCase {
        int32_t Inserted;
        int64_t Last;
    };
    for (const TCase& c : {TCase{500, 500}, TCase{7, 500}, TCase{-1, 500}}) {
        // A cleared NULL bit says that the record brings its own value, which is kept and compared
        // with the counter.
        SetBufferBit(false, 3, record.data());
        WriteUnaligned<int32_t>(At(3), c.Inserted);
        manager.ApplyAutoincsToRecordBuffer(session, record.data());
        EXPECT_EQ(manager.LastAutoIncValues()[3], c.Last) << c.Inserted;
    }
    // With the bit set the field counts as empty, so the next value, 501, is written into it and
    // the bit is cleared.
    SetBufferBit(true, 3, record.data());
    manager.ApplyAutoincsToRecordBuffer(session, record.data());
    EXPECT_FALSE(IsNull(3));
    EXPECT_EQ(ReadUnaligned<int32_t>(At(3)), 501);
    EXPECT_EQ(manager.GetLastAutoinc(session, 3), 501);
}

TEST_F(FieldManagerTest, NegativeInsertIntoAFreshCounterStaysNegative) {
    // -1 is larger than -10, so it moves the counter. The four-byte field must be widened with its
    // sign; read as unsigned it would push the counter up by more than four thousand million.
    Def(3).AutoincInitialValue = -10;
    manager.InitLastAutoIncValues();
    SetBufferBit(false, 3, record.data());
    WriteUnaligned<int32_t>(At(3), -1);
    manager.ApplyAutoincsToRecordBuffer(session, record.data());
    EXPECT_EQ(manager.LastAutoIncValues()[3], -1) << "sign-extended, not 4294967295";
    EXPECT_EQ(manager.GetNextAutoinc(session, 3), 0);
}

TEST_F(FieldManagerTest, LastAutoincBySessionKind) {
    Def(3).AutoincInitialValue = 40;
    manager.InitLastAutoIncValues();
    // A session that is not multi-user reads the shared counter, so it gets 40 without having
    // asked for a value first.
    EXPECT_EQ(manager.GetLastAutoinc(session, 3), 40);
    EXPECT_EQ(manager.GetLastAutoinc(session, 1), 0) << "not an autoincrement field";

    TQVNBaseSession multi;
    // A multi-user session may only see a value it drew itself, so asking before the first
    // GetNextAutoinc is an error and not an answer of zero.
    multi.FMultiUser = true;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { manager.GetLastAutoinc(multi, 3); }, &message), 30012);
    EXPECT_NE(message.find("No SequenceLastValue in session for sequence 'N'. Call GetNextVal first"),
              std::string::npos);
    // Both sessions draw from one counter, 41 and then 42, but the first must still answer 41, or
    // it would report a number that belongs to a row of the other session.
    EXPECT_EQ(manager.GetNextAutoinc(multi, 3), 41);
    EXPECT_EQ(manager.GetNextAutoinc(session, 3), 42);
    EXPECT_EQ(manager.GetLastAutoinc(multi, 3), 41) << "each session remembers its own";
    EXPECT_EQ(multi.ObjectCount(), 1);
}

TEST_F(FieldManagerTest, AutoincFieldNumbersAreChecked) {
    // Valid numbers are 0 to 3. The field count itself and -1 are the nearest values outside that
    // range on either side.
    for (int32_t n : {4, -1}) {
        EXPECT_EQ(NativeErrorOf([&] { manager.GetNextAutoinc(session, n); }), 30402) << n;
        EXPECT_EQ(NativeErrorOf([&] { manager.GetLastAutoinc(session, n); }), 30402) << n;
    }
    // The field exists here but InitLastAutoIncValues was never called, so there is no counter for
    // it. That case has an error code of its own.
    TQVNBaseFieldManager uninitialised(nullptr);
    uninitialised.EditFieldDefs([](TQVNFieldDefs& defs) { AddField(defs, "A", aftAutoInc); });
    EXPECT_EQ(NativeErrorOf([&] { uninitialised.InternalGetNextAutoinc(0); }), 30403);
}

// ---- most-updated section ----

TEST_F(FieldManagerTest, MostUpdatedSectionRoundTrips) {
    // Eight different bytes make the byte order visible: the lowest one, 08, must be written
    // first.
    Def(3).AutoincInitialValue = 0x0102030405060708;
    manager.InitLastAutoIncValues();
    // Three spare bytes in front show that the given offset is used. The section then takes 4
    // bytes for the count and 8 for each of the four counters, 36 in all, which moves the offset
    // from 3 to 39.
    Bytes buffer(3 + 4 + 8 * 4, 0xEE);
    int32_t offset = 3;
    manager.SaveMostUpdated(buffer.data(), static_cast<int32_t>(buffer.size()), offset);
    EXPECT_EQ(offset, static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(Bytes(buffer.begin() + 3, buffer.begin() + 7), Bytes({4, 0, 0, 0}));
    EXPECT_EQ(Bytes(buffer.end() - 8, buffer.end()), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));

    // The reading manager has no fields at all: the number of counters comes from the section
    // itself, not from the list.
    TQVNBaseFieldManager read(nullptr);
    offset = 3;
    read.LoadMostUpdated(buffer.data(), static_cast<int32_t>(buffer.size()), offset);
    EXPECT_EQ(read.LastAutoIncValues(), manager.LastAutoIncValues());
    EXPECT_EQ(offset, static_cast<int32_t>(buffer.size()));
}

TEST_F(FieldManagerTest, MostUpdatedSectionOutsideItsBufferIsRefused) {
    struct TCase {
        const char* What;
        Bytes Buffer;
        int32_t Offset;
    };
    const TCase cases[] = {
        {"n = -1", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"n too large", Bytes{2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"huge n", Bytes{0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"count cut short", Bytes{0, 0, 0}, 0},
        {"offset beyond the buffer", Bytes(8, 0), 6},
        {"negative offset", Bytes(8, 0), -1},
    };
    for (const TCase& c : cases) {
        TQVNBaseFieldManager read(nullptr);
        // The offset is passed by reference, so a copy is used and must come back unchanged. A
        // refusal may neither move the position nor leave some of the counters loaded.
        int32_t offset = c.Offset;
        std::string message;
        // The sizes have to be checked before anything is read. A count of 2 needs 4 + 16 = 20
        // bytes where the buffer has 12, and an offset of 6 in 8 bytes leaves 2 for a count that
        // takes 4.
        EXPECT_EQ(NativeErrorOf([&] { read.LoadMostUpdated(c.Buffer.data(), static_cast<int32_t>(c.Buffer.size()),
                                                           offset); },
                                &message),
                  20164)
            << c.What;
        EXPECT_NE(message.find("Invalid table header data"), std::string::npos);
        EXPECT_EQ(offset, c.Offset) << c.What;
        EXPECT_TRUE(read.LastAutoIncValues().empty()) << c.What;
    }
    // There is room for three counters where four are to be saved: 28 bytes instead of 36. The
    // writer has to find this out before its first byte.
    Bytes small(4 + 8 * 3, 0xEE);
    int32_t offset = 0;
    EXPECT_EQ(NativeErrorOf([&] { manager.SaveMostUpdated(small.data(), static_cast<int32_t>(small.size()), offset); }),
              20164);
    EXPECT_EQ(small, Bytes(4 + 8 * 3, 0xEE)) << "nothing written";
}

// The stamp stands for the last values: the disk table takes equal stamps
// for equal values and skips making the most-updated bytes again, so any
// step that can change a value or the list must take a new one, and a
// step that changes nothing must keep it.
TEST_F(FieldManagerTest, EveryChangeOfTheLastValuesTakesANewStampAndNothingElseDoes) {
    Def(3).AutoincInitialValue = 10;
    manager.InitLastAutoIncValues();
    // The section is saved while the counter of N is still at 10, so the loading step below has
    // something valid to read.
    Bytes saved(4 + 8 * 4);
    int32_t offset = 0;
    manager.SaveMostUpdated(saved.data(), static_cast<int32_t>(saved.size()), offset);
    struct TCase {
        const char* What;
        bool Changes;
        std::function<void()> Step;
    };
    const TCase cases[] = {
        {"next value", true, [&] { manager.GetNextAutoinc(session, 3); }},
        {"internal next value", true, [&] { manager.InternalGetNextAutoinc(3); }},
        {"a larger inserted value", true, [&] { manager.UpdateLastAutoinc(session, 3, 1000); }},
        {"a smaller inserted value", false, [&] { manager.UpdateLastAutoinc(session, 3, 5); }},
        {"the same values loaded back", true,
         [&] {
             int32_t at = 0;
             manager.LoadMostUpdated(saved.data(), static_cast<int32_t>(saved.size()), at);
         }},
        {"counters initialised", true, [&] { manager.InitLastAutoIncValues(); }},
        {"the list edited", true, [&] { manager.RecalcFieldOffsets(); }},
        {"last value read", false, [&] { manager.GetLastAutoinc(session, 3); }},
        {"section saved", false,
         [&] {
             Bytes out(4 + 8 * 4);
             int32_t at = 0;
             manager.SaveMostUpdated(out.data(), static_cast<int32_t>(out.size()), at);
         }},
        {"unknown field refused", false, [&] { NativeErrorOf([&] { manager.InternalGetNextAutoinc(7); }); }},
    };
    // The steps run in order on the same manager and build on each other: the smaller inserted
    // value 5, for instance, changes nothing only because the step before raised the counter to
    // 1000.
    for (const TCase& c : cases) {
        // The stamp is read again before each step, so a step is judged by its own effect alone.
        const uint64_t before = manager.AutoincStamp();
        c.Step();
        if (c.Changes)
            EXPECT_NE(before, manager.AutoincStamp()) << c.What;
        else
            EXPECT_EQ(before, manager.AutoincStamp()) << c.What;
    }
    // A value taken past the maximum is stored before the refusal.
    Def(3).AutoincMaxValue = manager.LastAutoIncValues()[3] + 1;
    // The maximum allows exactly one more value. This call takes it, so the next one is the
    // refusal that still stores its value and has to take a new stamp.
    manager.GetNextAutoinc(session, 3);
    const uint64_t before = manager.AutoincStamp();
    EXPECT_EQ(NativeErrorOf([&] { manager.GetNextAutoinc(session, 3); }), 20160);
    EXPECT_NE(before, manager.AutoincStamp());
}

// A stamp is never handed out twice, whichever manager takes it: a table
// whose field manager is replaced by a fresh one cannot take the new
// values for the old.
TEST_F(FieldManagerTest, NoTwoManagersShareAStamp) {
    // One stamp of the fixture's manager and two from each of three others, fresh and after
    // setting up the counters, make seven. Sorting puts equal ones side by side, where
    // adjacent_find would meet them.
    std::vector<uint64_t> stamps{manager.AutoincStamp()};
    for (int i = 0; i < 3; ++i) {
        TQVNBaseFieldManager other(nullptr);
        stamps.push_back(other.AutoincStamp());
        other.InitLastAutoIncValues();
        stamps.push_back(other.AutoincStamp());
    }
    std::sort(stamps.begin(), stamps.end());
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
}

TEST_F(FieldManagerTest, MetadataRoundTripsAndInitialisesCounters) {
    Def(3).AutoincInitialValue = 9;
    TQVNMemoryStream stream;
    manager.SaveMetadata(stream);
    // The stream has to go back to its start, as the save left it at the end.
    stream.Seek(0, platform::SeekOrigin::Beginning);
    TQVNBaseFieldManager read(nullptr);
    read.LoadMetadata(stream);
    ASSERT_EQ(read.FieldDefs().Count(), 4);
    EXPECT_EQ(read.FieldDefs().GetFieldDef(3)->MemoryOffset, Def(3).MemoryOffset);
    // Loading sets up the counters too, without a call to InitLastAutoIncValues: N starts at its
    // initial value and the fields that do not count get 0.
    EXPECT_EQ(read.LastAutoIncValues(), (std::vector<int64_t>{0, 0, 0, 9}));
}

// ---- single-field access ----

class FieldAccessTest : public ::testing::Test {
protected:
    // Answers the number of the new field. The record does not follow by itself, so Layout has to
    // be called after the last Add.
    int32_t Add(TQVNAdvancedFieldType type, int32_t size = 0) {
        AddField(defs, "F" + std::to_string(defs.Count()), type, size);
        return defs.Count() - 1;
    }
    void Layout() {
        // The new record is all zeros, so its NULL bits are clear and the fields count as filled
        // with zero bytes.
        defs.RecalcFieldOffsets();
        record.assign(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    }
    TQVNFieldDefs defs;
    Bytes record;
};

TEST_F(FieldAccessTest, DatasetLayoutWidensAndNarrows) {
    struct TCase {
        TQVNAdvancedFieldType Type;
        Bytes Record;   // the field's bytes in the record
        Bytes Dataset;  // the caller's buffer
    };
    const auto d = [](double v) {
        Bytes b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    const auto f = [](float v) {
        Bytes b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    Bytes ext(10);
    WriteExtended(ext.data(), 2.5L);
    // Each case gives the same value in both forms. The signed byte FB is -5 and becomes FB FF,
    // while the unsigned C8 becomes C8 00. A Single and an Extended both become a Double. Types
    // with equal forms pass through as they are.
    const TCase cases[] = {
        {aftShortint, {0xFB}, {0xFB, 0xFF}},
        {aftCardinal, {0x00, 0x28, 0x6B, 0xEE}, {0x00, 0x28, 0x6B, 0xEE, 0, 0, 0, 0}},
        {aftSingle, f(1.5f), d(1.5)},
        {aftExtended, ext, d(2.5)},
        {aftByte, {0xC8}, {0xC8, 0x00}},
        {aftAutoIncShortint, {0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}},
        {aftAutoIncSmallint, {0x00, 0x80}, {0x00, 0x80, 0xFF, 0xFF}},
        {aftAutoIncByte, {0xFE}, {0xFE, 0, 0, 0}},
        {aftAutoIncWord, {0xFF, 0xFF}, {0xFF, 0xFF, 0, 0}},
        {aftSmallint, {0x34, 0x12}, {0x34, 0x12}},
        {aftLargeint, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {aftString, {'a', 'b', 0}, {'a', 'b', 0}},
    };
    for (const TCase& c : cases) {
        TQVNFieldDefs one;
        // A string needs one byte more than its length for the terminator, so its length is the
        // byte count less one. The ASSERT below checks that each type really takes as many bytes
        // as its case lists.
        TQVNFieldDef* field = AddField(one, "X", c.Type, static_cast<int32_t>(c.Record.size()) - 1);
        one.RecalcFieldOffsets();
        ASSERT_EQ(field->MemoryDataSize, static_cast<int32_t>(c.Record.size())) << AdvancedFieldTypeToSQLName(c.Type);
        // One byte for the bitmap of a single field comes first, and its zero says that the field
        // is not NULL.
        Bytes rec(1 + c.Record.size(), 0);
        std::copy(c.Record.begin(), c.Record.end(), rec.begin() + 1);
        // Two extra bytes behind the caller's buffer catch a conversion that writes too much.
        Bytes out(c.Dataset.size() + 2, 0xAA);
        EXPECT_TRUE(GetFieldValueFromRecordBuffer(0, one, out.data(), rec.data()));
        EXPECT_EQ(Bytes(out.begin(), out.end() - 2), c.Dataset) << AdvancedFieldTypeToSQLName(c.Type);
        EXPECT_EQ(out[c.Dataset.size()], 0xAA) << "nothing beyond the dataset's size";

        // The way back starts with all NULL bits set and another fill byte, so both the value and
        // the bit must come from the call. Bit 0 is cleared and the other seven stay, which gives
        // 0xFE.
        Bytes back(rec.size(), 0x55);
        back[0] = 0xFF;
        SetFieldValueInRecordBuffer(0, one, c.Dataset.data(), back.data());
        rec[0] = 0xFE;  // only the field's null bit is cleared
        EXPECT_EQ(back, rec) << AdvancedFieldTypeToSQLName(c.Type);
    }
}

TEST_F(FieldAccessTest, NullsAndBlobs) {
    const int32_t s = Add(aftString, 5);
    const int32_t w = Add(aftWideString, 2);
    const int32_t b = Add(aftMemo);
    Layout();
    // All fields start as not NULL, so a NULL seen below was set by the call before it.
    record[0] = 0;
    // The x behind the terminator must not count: a string whose first character is the terminator
    // is empty and is stored as NULL. The wide string below follows the same rule.
    const char empty[2] = {0, 'x'};
    SetFieldValueInRecordBuffer(s, defs, empty, record.data());
    EXPECT_FALSE(GetFieldValueFromRecordBuffer(s, defs, nullptr, record.data()));
    const char16_t wideEmpty[1] = {0};
    SetFieldValueInRecordBuffer(w, defs, wideEmpty, record.data());
    EXPECT_TRUE(GetBufferBit(w, record.data()));
    SetFieldValueInRecordBuffer(b, defs, nullptr, record.data());
    EXPECT_TRUE(GetBufferBit(b, record.data()));

    // Once the bit is cleared the BLOB counts as present, so the call answers true, but it leaves
    // the caller's buffer alone.
    SetBufferBit(false, b, record.data());
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_TRUE(GetFieldValueFromRecordBuffer(b, defs, untouched, record.data()));
    EXPECT_EQ(untouched[0], 9) << "BLOB data comes through streams";
    EXPECT_TRUE(GetFieldValueFromRecordBuffer(b, defs, nullptr, record.data())) << "a NULL test only";
}

TEST_F(FieldAccessTest, BadNumbersAndBuffersRaiseBeforeAnyAccess) {
    Add(aftInteger);
    Add(aftInteger);
    Layout();
    int32_t value = 5;
    struct TCase {
        const char* What;
        std::function<void()> Call;
        int32_t Code;
    };
    // Reading and writing have different codes for a bad field number, 10000 and 10004, but share
    // 10003 for a missing record. Field number 2 is the first one past the two fields.
    const TCase cases[] = {
        {"get field count", [&] { GetFieldValueFromRecordBuffer(2, defs, &value, record.data()); }, 10000},
        {"get -1", [&] { GetFieldValueFromRecordBuffer(-1, defs, &value, record.data()); }, 10000},
        {"get nil record", [&] { GetFieldValueFromRecordBuffer(0, defs, &value, nullptr); }, 10003},
        {"set field count", [&] { SetFieldValueInRecordBuffer(2, defs, &value, record.data()); }, 10004},
        {"set -1", [&] { SetFieldValueInRecordBuffer(-1, defs, &value, record.data()); }, 10004},
        {"set nil record", [&] { SetFieldValueInRecordBuffer(0, defs, &value, nullptr); }, 10003},
        {"compare nil first", [&] { BuffersEqual(nullptr, record.data(), 1); }, 10122},
        {"compare nil second", [&] { BuffersEqual(record.data(), nullptr, 1); }, 10123},
    };
    for (const TCase& c : cases) EXPECT_EQ(NativeErrorOf(c.Call), c.Code) << c.What;
    EXPECT_TRUE(BuffersEqual(record.data(), record.data(), static_cast<int32_t>(record.size())));
}

TEST_F(FieldAccessTest, FieldsOutsideTheRecordLayoutRaise10002) {
    Add(aftInteger);
    Add(aftInteger);
    Layout();
    const Bytes before = record;
    int32_t value = 5;
    // The offset lies far outside a record of 9 bytes. The layout is not calculated again, so the
    // accessors have to notice this themselves before they touch the memory.
    defs.GetFieldDef(1)->MemoryOffset = 1000;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { SetFieldValueInRecordBuffer(1, defs, &value, record.data()); }, &message), 10002);
    EXPECT_NE(message.find("Error getting field data - FieldNo = 1, MemoryOffset = 1000, MemoryDataSize = 4"),
              std::string::npos);
    EXPECT_EQ(record, before);
    EXPECT_EQ(NativeErrorOf([&] { GetFieldValueFromRecordBuffer(1, defs, &value, record.data()); }), 10002);
    // An offset of 0 is inside the record but on top of the bitmap, where writing the value would
    // change NULL bits of the fields.
    defs.GetFieldDef(1)->MemoryOffset = 0;
    EXPECT_EQ(NativeErrorOf([&] { GetFieldValueFromRecordBuffer(1, defs, &value, record.data()); }), 10002)
        << "over the null bitmap";
}

// Stored metadata names the storage and the declared type separately; a
// declared type wider than its storage would convert past the field.
TEST_F(FieldAccessTest, ADeclaredTypeThatDisagreesWithTheStorageTypeRaises10002) {
    Add(aftInteger);
    Add(aftSmallint);
    Layout();
    const Bytes before = record;
    // The type is set directly, without SetFieldDefDataType, so the field still has the two bytes
    // of a Smallint while an Extended takes ten. Converting by the declared type would run past
    // the end of the seven-byte record.
    defs.GetFieldDef(1)->AdvancedFieldType = aftExtended;
    double value = 1.5;
    EXPECT_EQ(NativeErrorOf([&] { SetFieldValueInRecordBuffer(1, defs, &value, record.data()); }), 10002);
    // The refusal must come before the NULL bit is touched as well, so the whole record is
    // compared.
    EXPECT_EQ(record, before);
    EXPECT_EQ(NativeErrorOf([&] { GetFieldValueFromRecordBuffer(1, defs, &value, record.data()); }), 10002);
}

}  // namespace
