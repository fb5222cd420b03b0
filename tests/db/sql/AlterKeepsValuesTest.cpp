// ALTER TABLE rebuilds the table and copies every row across: each value of
// the columns it does not touch comes back byte for byte, NULLs included,
// whatever the column's type.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/db/sql/DDLTestFixture.h"

using namespace ddltest;

namespace {

class AlterKeepsValues : public DDLFixture {
protected:
    void CreateAndFill() {
        Exec("CREATE TABLE a (id AUTOINC, i8 SHORTINT, i16 SMALLINT, i32 INTEGER, i64 LARGEINT, u8 BYTE, "
             "u16 WORD, u32 CARDINAL, f4 SINGLE, f8 DOUBLE, f10 EXTENDED, cy CURRENCY, b BOOLEAN, d DATE, "
             "t TIME, dt DATETIME, ts TIMESTAMP, fc CHAR(6), vc VARCHAR(30), wc WIDECHAR(6), wv WIDESTRING(30), "
             "by BYTES(6), vb VARBYTES(6), m MEMO, fm FORMATTEDMEMO, wm WIDEMEMO, bl BLOB, gr GRAPHIC, g GUID, "
             "extra INTEGER, PRIMARY KEY (id))");
        Exec("INSERT INTO a (i8) VALUES (NULL)");
        Exec("INSERT INTO a (i8, i16, i32, i64, u8, u16, u32, f4, f8, f10, cy, b, d, t, dt, ts, fc, vc, wc, wv, "
             "by, vb, m, fm, wm, bl, gr, g, extra) VALUES (-128, -32768, -2147483648, -9223372036854775807, 0, 0, "
             "0, -1.5, -1e300, -1e300, -922337203685477.5807, FALSE, '0001-01-01', '00:00:00', "
             "'0001-01-01 00:00:00', '1899-12-30 00:00:00', 'ab', 'x', 'ab', 'x', 'ab', 'ab', 'memo', 'fmt', "
             "'wide', 'blob', 'pic', '{00000000-0000-0000-0000-000000000000}', 1)");
        Exec("INSERT INTO a (i8, i16, i32, i64, u8, u16, u32, f4, f8, f10, cy, b, d, t, dt, ts, fc, vc, wc, wv, "
             "by, vb, m, fm, wm, bl, gr, g, extra) VALUES (127, 32767, 2147483647, 9223372036854775807, 255, "
             "65535, 4294967295, 3.25, 1e300, 1.1, 922337203685477.5807, TRUE, '9999-12-31', '23:59:59', "
             "'9999-12-31 23:59:59', '2026-12-14 12:30:45', 'ABCDEF', '0123456789012345678901234567890', "
             "'ABCDEF', 'wide text', 'ABCDEF', 'ABCDEF', 'memo two', 'fmt two', 'WIDE', 'BLOB', 'PIC', "
             "'{01234567-89AB-CDEF-0123-456789ABCDEF}', 2)");
        Exec("INSERT INTO a (cy, vc, extra) VALUES (12.3456, 'zeros', 3)");
        // Bytes with zeros inside and at the end, and BLOBs with zeros,
        // which no SQL literal holds.
        std::unique_ptr<TQVNTable> table = Table("a");
        table->Open();
        table->Last();
        table->Edit();
        const uint8_t fixed[7] = {0x00, 0x01, 0x00, 0xFF, 0x80, 0x00, 0x00};
        table->FieldByName("by").SetData(fixed);
        const uint8_t varying[8] = {3, 0, 0xFE, 0x7F, 0x01, 0, 0, 0};
        table->FieldByName("vb").SetData(varying);
        table->FieldByName("bl").SetAsString(std::string("\0a\0\xff", 4));
        table->FieldByName("m").SetAsString(std::string("m\0m", 3));
        table->Post();
        table->Close();
    }

    // Every value of every column but the one altered, keyed by id, as the
    // table's fields hold it: the buffer's bytes, or a BLOB's bytes.
    std::map<std::string, std::string> Values(const std::string& skip) {
        std::map<std::string, std::string> values;
        std::unique_ptr<TQVNTable> table = Table("a");
        table->Open();
        for (table->First(); !table->Eof(); table->Next()) {
            const std::string id = table->FieldByName("id").AsString();
            for (int i = 0; i < table->FieldCount(); ++i) {
                platform::Field& field = table->Fields(i);
                if (field.FieldName() == skip) continue;
                std::string shown;
                if (field.IsNull()) {
                    shown = "<null>";
                } else if (field.IsBlob()) {
                    shown = Hex(field.AsString());
                } else {
                    std::string bytes(static_cast<size_t>(field.DataSize()), '\0');
                    field.GetData(bytes.data());
                    shown = Hex(bytes);
                }
                values[id + "." + field.FieldName()] = shown;
            }
        }
        table->Close();
        return values;
    }

    static std::string Hex(const std::string& bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    }
};

TEST_F(AlterKeepsValues, EveryOtherColumnKeepsItsExactValue) {
    struct Case {
        const char* Sql;
        const char* Altered;  // the column whose values may change
    };
    const Case cases[] = {
        {"ALTER TABLE a DROP extra", "extra"},
        {"ALTER TABLE a DROP i8", "i8"},
        {"ALTER TABLE a ADD (more VARCHAR(5))", "more"},
        {"ALTER TABLE a MODIFY (extra VARCHAR(12))", "extra"},
        {"ALTER TABLE a MODIFY (extra LARGEINT)", "extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        Exec("DROP TABLE IF EXISTS a");
        CreateAndFill();
        const std::map<std::string, std::string> before = Values(c.Altered);
        ASSERT_EQ(before.at("4.by"), "000100ff800000");
        ASSERT_NO_THROW(Exec(c.Sql));
        const std::map<std::string, std::string> after = Values(c.Altered);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [key, value] : before) EXPECT_EQ(after.at(key), value) << key;
    }
}

// A retyped Bytes or VarBytes column keeps its bytes as far as the new type
// holds them: cut to a shorter size, filled with zeros in a longer Bytes,
// as text in a text column; text goes into bytes the same way.
TEST_F(AlterKeepsValues, RetypedBytesColumnsKeepTheirBytes) {
    struct Case {
        const char* Sql;
        const char* Column;
        const char* Expected;  // the column's buffer in hex (text as it reads), row by row
    };
    const Case cases[] = {
        {"ALTER TABLE r MODIFY (vb VARBYTES(3))", "vb", "0200616200;0300414243;<null>;"},
        {"ALTER TABLE r MODIFY (vb BYTES(8))", "vb", "616200000000000000;414243444546000000;<null>;"},
        {"ALTER TABLE r MODIFY (by VARBYTES(8))", "by", "02006162000000000000;06004142434445460000;<null>;"},
        {"ALTER TABLE r MODIFY (by BYTES(4))", "by", "6162000000;4142434400;<null>;"},
        {"ALTER TABLE r MODIFY (vb VARCHAR(10))", "vb", "ab;ABCDEF;<null>;"},
        {"ALTER TABLE r MODIFY (vc VARBYTES(4))", "vc", "020078790000;040041424344;<null>;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        Exec("DROP TABLE IF EXISTS r");
        Exec("CREATE TABLE r (id INTEGER, by BYTES(6), vb VARBYTES(6), vc VARCHAR(8))");
        Exec("INSERT INTO r VALUES (1, 'ab', 'ab', 'xy')");
        Exec("INSERT INTO r VALUES (2, 'ABCDEF', 'ABCDEF', 'ABCDEFGH')");
        Exec("INSERT INTO r VALUES (3, NULL, NULL, NULL)");
        ASSERT_NO_THROW(Exec(c.Sql));
        std::unique_ptr<TQVNTable> table = Table("r");
        table->Open();
        std::string shown;
        for (table->First(); !table->Eof(); table->Next()) {
            platform::Field& field = table->FieldByName(c.Column);
            if (field.IsNull()) {
                shown += "<null>";
            } else if (field.DataType() == platform::ftBytes || field.DataType() == platform::ftVarBytes) {
                std::string bytes(static_cast<size_t>(field.DataSize()), '\0');
                field.GetData(bytes.data());
                shown += Hex(bytes);
            } else {
                shown += field.AsString();
            }
            shown += ";";
        }
        table->Close();
        EXPECT_EQ(shown, c.Expected);
    }
}

// An EXTENDED column keeps its full precision and range through ALTER TABLE:
// a third computed in extended precision differs from its nearest double,
// and a product beyond the double range has none at all.
TEST_F(AlterKeepsValues, ExtendedValuesKeepEveryBit) {
    const auto extendedBytes = [&] {
        std::unique_ptr<TQVNTable> table = Table("x");
        table->Open();
        const int32_t fieldNo = table->FieldByName("e").FieldNo() - 1;
        std::string shown;
        for (table->First(); !table->Eof(); table->Next()) {
            TQVNVariant value;
            table->GetFieldValue(value, fieldNo, false);
            shown += value.IsNull() ? "<null>"
                                    : Hex(std::string(reinterpret_cast<const char*>(value.pData()),
                                                      static_cast<size_t>(value.DataSize())));
            shown += ";";
        }
        table->Close();
        return shown;
    };
    const char* const alters[] = {
        "ALTER TABLE x DROP extra",
        "ALTER TABLE x ADD (more VARCHAR(5))",
        "ALTER TABLE x MODIFY (extra LARGEINT)",
        "ALTER TABLE x MODIFY (extra INTEGER)",
    };
    for (const char* alter : alters) {
        SCOPED_TRACE(alter);
        Exec("DROP TABLE IF EXISTS x");
        Exec("CREATE TABLE x (id INTEGER, e EXTENDED, extra INTEGER, PRIMARY KEY (id))");
        Exec("INSERT INTO x VALUES (1, 0, 1)");
        Exec("INSERT INTO x VALUES (2, 0, 2)");
        Exec("INSERT INTO x VALUES (3, NULL, 3)");
        Exec("INSERT INTO x VALUES (4, 2.5, 4)");
        {
            // Values no SQL literal gives, set as the engine keeps them.
            std::unique_ptr<TQVNTable> table = Table("x");
            table->Open();
            const int32_t fieldNo = table->FieldByName("e").FieldNo() - 1;
            for (const long double value : {1.0L / 3, 1e300L * 1e300L}) {
                table->Edit();
                TQVNVariant extended;
                extended.SetAsExtended(value);
                table->SetFieldValue(extended, fieldNo, false);
                table->Post();
                table->Next();
            }
            table->Close();
        }
        const std::string before = extendedBytes();
        // 1/3 and about 1e600 (exponent 2^1993) as ten-byte extended values;
        // neither is a double.
        ASSERT_EQ(before, "abaaaaaaaaaaaaaafd3f;" + before.substr(21, 16) + "c847;<null>;00000000000000a00040;");
        ASSERT_NO_THROW(Exec(alter));
        EXPECT_EQ(extendedBytes(), before);
    }
}

}  // namespace
