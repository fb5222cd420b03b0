// The dataset framework as the engine's components install and feed it:
// names compared through the engine's collation, and byte fields whose
// buffer forms hold what the engine's record routines exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNBase.h"
#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Defs.h"
#include "platform/data/Field.h"
#include "platform/data/Params.h"

namespace {

using Bytes = std::vector<uint8_t>;

class FrameworkNames : public comptest::ComponentsTest {};

TEST_F(FrameworkNames, NamesDifferingOnlyInTheCaseOfAnyLetterMatchOnceTheComponentsStart) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"\x82\x68\x82\x63", "\x82\x89\x82\x84", true},  // full-width ID / id
        {"\x82\x68\x82\x63", "\x82\x68\x82\x63", true},
        {"\x83\x9F\x83\xC0", "\x83\xBF\x83\xC0", true},  // Greek Alpha Beta / alpha beta
        {"\x84\x40", "\x84\x70", true},                  // Cyrillic A / a
        {"Cust\x82\x60", "CUST\x82\x81", true},          // ASCII and full-width together
        {"\x82\x60", "\x82\x61", false},                 // full-width A / B
        {"\x82\x60", "A", false},                        // full-width A is not ASCII A
        {"\x83\x61", "\x83\x41", false},                 // two katakana whose trail bytes are a / A
        {"CustNo", "custno", true},
        {"CustNo", "CustNo2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    }

    platform::FieldDefs fields;
    fields.Add("\x82\x68\x82\x63", platform::ftInteger);
    EXPECT_EQ(fields.IndexOf("\x82\x89\x82\x84"), 0);
    EXPECT_THROW(fields.Add("\x82\x89\x82\x84", platform::ftInteger), platform::EDatabaseError);
    platform::Params params;
    params.ParseSQL("select * from T where \x83\x9F = :\x83\x9F\x82\x60", true);
    EXPECT_NE(params.FindParam("\x83\xBF\x82\x81"), nullptr);

    // At the end the built-in comparison is back: ASCII letters only.
    QVNComponentsEnd();
    EXPECT_FALSE(platform::SameName("\x82\x68\x82\x63", "\x82\x89\x82\x84"));
    EXPECT_TRUE(platform::SameName("CustNo", "CUSTNO"));
    EXPECT_EQ(fields.IndexOf("\x82\x89\x82\x84"), -1);
    QVNComponentsStartUp();
    EXPECT_EQ(fields.IndexOf("\x82\x89\x82\x84"), 0);
}

// A source with nothing but the framework's own conversion.
class ConvertingSource : public platform::FieldDataSource {
public:
    bool GetFieldData(const platform::Field&, void*) override { return false; }
    void SetFieldData(platform::Field&, const void*) override {}
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::Field&, platform::TBlobStreamMode) override {
        return nullptr;
    }
    const platform::Component* FieldOwner() const override { return nullptr; }
};

TEST(FrameworkByteFields, TheEnginesByteStringsFitTheFieldsAndComeBackWhole) {
    for (const int32_t size : {1, 4, 16, 255}) {
        const std::string where = "size " + std::to_string(size);
        // Fixed bytes: the engine hands over Size bytes and a zero.
        {
            TQVNFieldDefs defs;
            TQVNFieldDef* def = comptest::AddField(defs, "B", aftBytes, size);
            defs.RecalcFieldOffsets();
            const int32_t platformSize = platform::FieldBufferSize(platform::ftBytes, size);
            ASSERT_LE(def->MemoryDataSize, platformSize) << where;
            Bytes value(static_cast<size_t>(platformSize), 0);
            for (int32_t i = 0; i < size; ++i) value[static_cast<size_t>(i)] = static_cast<uint8_t>(0x80 + i);
            Bytes record(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
            SetFieldValueInRecordBuffer(0, defs, value.data(), record.data());
            Bytes back(static_cast<size_t>(platformSize) + 4, 0xEE);
            ASSERT_TRUE(GetFieldValueFromRecordBuffer(0, defs, back.data(), record.data())) << where;
            EXPECT_EQ(Bytes(back.begin(), back.begin() + platformSize), value) << where;
            EXPECT_EQ(Bytes(back.end() - 4, back.end()), Bytes(4, 0xEE)) << where << ": nothing beyond the field's form";
        }
        // Variable bytes: the length-prefixed form goes to the engine as the
        // zero-filled bytes and comes back with every byte.
        {
            TQVNFieldDefs defs;
            TQVNFieldDef* def = comptest::AddField(defs, "V", aftVarBytes, size);
            defs.RecalcFieldOffsets();
            const int32_t platformSize = platform::FieldBufferSize(platform::ftVarBytes, size);
            ASSERT_LE(def->MemoryDataSize, platformSize) << where;
            ConvertingSource source;
            platform::Field field(&source, "V", platform::ftVarBytes, size);
            Bytes value(static_cast<size_t>(platformSize), 0);
            value[0] = static_cast<uint8_t>(size);
            value[1] = static_cast<uint8_t>(size >> 8);
            for (int32_t i = 0; i < size; ++i) value[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(1 + i % 250);
            Bytes native(static_cast<size_t>(platformSize), 0xEE);
            source.DataConvert(field, value.data(), native.data(), true);
            Bytes record(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
            SetFieldValueInRecordBuffer(0, defs, native.data(), record.data());
            Bytes fetched(static_cast<size_t>(platformSize) + 4, 0xEE);
            ASSERT_TRUE(GetFieldValueFromRecordBuffer(0, defs, fetched.data(), record.data())) << where;
            EXPECT_EQ(Bytes(fetched.end() - 4, fetched.end()), Bytes(4, 0xEE)) << where;
            Bytes back(static_cast<size_t>(platformSize), 0xEE);
            source.DataConvert(field, fetched.data(), back.data(), false);
            EXPECT_EQ(back, value) << where << ": the last byte is kept";
        }
    }
}

}  // namespace
