// Byte values written by INSERT into Bytes, VarBytes and wide memo columns:
// a BLOB value (as MimeToBin gives it) stores exactly its bytes, and a wide
// memo takes 8-bit bytes as CP932 text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNVariant.h"
#include "db/sql/QVNSQLModify.h"
#include "platform/text/Cp932.h"
#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

class AssignBytes : public DDLFixture {
protected:
    void SetUp() override {
        DDLFixture::SetUp();
        Exec("CREATE TABLE b (id INTEGER, x BYTES(4), v VARBYTES(4), wm WIDEMEMO)");
    }

    // The bytes a Bytes or VarBytes field holds, up to the first zero.
    static std::string Held(platform::Field& f) {
        std::vector<uint8_t> buffer(static_cast<size_t>(f.DataSize()), 0);
        f.GetData(buffer.data());
        size_t start = f.DataType() == platform::ftVarBytes ? 2 : 0;
        std::string bytes(buffer.begin() + static_cast<std::ptrdiff_t>(start), buffer.end());
        return bytes.substr(0, bytes.find('\0'));
    }
};

TEST_F(AssignBytes, ABlobValueStoresExactlyItsBytes) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // Longer values are cut to the column's size.
    const Case cases[] = {{"a", "a"}, {"abc", "abc"}, {"abcd", "abcd"}, {"abcdef", "abcd"}};
    auto table = Table("b");
    table->Open();
    for (const Case& c : cases) {
        table->Insert();
        TQVNVariant value;
        // A BLOB value is its bytes followed by one zero byte.
        const std::string withTerminator = c.bytes + std::string(1, '\0');
        value.SetData(withTerminator.data(), static_cast<int32_t>(withTerminator.size()), bftBlob, true);
        AssignVariantToField(&value, table->FieldByName("x"));
        AssignVariantToField(&value, table->FieldByName("v"));
        EXPECT_FALSE(table->FieldByName("x").IsNull()) << c.bytes;
        EXPECT_EQ(Held(table->FieldByName("x")), c.expected);
        EXPECT_EQ(Held(table->FieldByName("v")), c.expected);
        table->Cancel();
    }
    table->Close();
}

TEST_F(AssignBytes, InsertedMimeToBinValuesComeBackInEachColumn) {
    const std::string kanji = platform::Utf8ToCp932("日本");
    Exec("INSERT INTO b values (1, MimeToBin('YQ=='), MimeToBin('YQ=='), MimeToBin('k/qWew=='))");
    Exec("INSERT INTO b values (2, MimeToBin('YWJj'), MimeToBin('YWJj'), MimeToBin('YWJj'))");
    Exec("INSERT INTO b values (3, 'xyz', 'xy', 'text')");
    auto table = Table("b");
    table->Open();
    struct Row {
        std::string x, v;
        std::u16string wm;
    };
    const Row rows[] = {{"a", "a", u"日本"}, {"abc", "abc", u"abc"}, {"xyz", "xy", u"text"}};
    table->First();
    for (const Row& r : rows) {
        ASSERT_FALSE(table->Eof());
        EXPECT_EQ(Held(table->FieldByName("x")), r.x);
        EXPECT_EQ(Held(table->FieldByName("v")), r.v);
        EXPECT_EQ(table->FieldByName("wm").AsWideString(), r.wm);
        table->Next();
    }
    EXPECT_TRUE(table->Eof());
    table->Close();
}

}  // namespace
