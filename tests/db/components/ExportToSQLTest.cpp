// A table written as an SQL script: the statements and their exact text for
// each option, name and value type, the defaults and limits, the encodings
// of the file and string forms, and the table's state around the export.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/components/QVNMainExportToSQL.h"
#include "platform/data/DateTime.h"
#include "platform/os/FileContent.h"
#include "platform/text/Cp932.h"

using comptest::NativeErrorOf;
using platform::Utf16ToUtf8;
using platform::Utf8ToCp932;

namespace {

std::string FileBytes(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadFileContent(path, bytes)) << path;
    return bytes;
}

struct ColumnSpec {
    std::string Name;
    TQVNAdvancedFieldType Type;
    int32_t Size = 0;
    bool Required = false;
};

using FieldSetter = std::function<void(TQVNTable&)>;

class ExportToSQL : public tabletest::TableFixture {
protected:
    // A closed table made of the columns, holding one record per setter.
    TQVNTable& Make(const std::string& name, const std::vector<ColumnSpec>& columns,
                    const std::vector<FieldSetter>& rows = {},
                    const std::function<void(TQVNTable&)>& define = nullptr) {
        TQVNTable& t = Table(name);
        for (const ColumnSpec& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
        if (define) define(t);
        t.CreateTable();
        if (!rows.empty()) {
            t.Open();
            for (const FieldSetter& set : rows) {
                t.Append();
                set(t);
                t.Post();
            }
            t.Close();
        }
        return t;
    }

    static std::string Script(TQVNTable& t) { return Utf16ToUtf8(t.ExportToSQL()); }
};

void SetBytes(platform::Field& f, const std::string& bytes) {
    std::vector<uint8_t> buffer(static_cast<size_t>(f.DataSize()), 0);
    if (f.DataType() == platform::ftVarBytes) {
        buffer[0] = static_cast<uint8_t>(bytes.size());
        buffer[1] = static_cast<uint8_t>(bytes.size() >> 8);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + 2);
    } else {
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
    }
    f.SetData(buffer.data());
}

// ---- the statements ----

TEST_F(ExportToSQL, DefaultOptionsWriteDropAndCreateOfAnAutoincAndARequiredString) {
    TQVNTable& t = Make("T", {{"ID", aftAutoInc}, {"NAME", aftString, 20, true}});
    EXPECT_EQ(Script(t),
              "DROP TABLE T;\r\n"
              "CREATE TABLE T (\r\n"
              "  ID AUTOINC,\r\n"
              "  NAME VARCHAR(20) NOT NULL\r\n"
              ");\r\n"
              "\r\n");
    EXPECT_FALSE(t.Active());

    t.ExportToSqlOptions().Data = true;
    t.Open();
    t.Append();
    t.FieldByName("NAME").SetAsString("one");
    t.Post();
    t.Append();
    t.FieldByName("NAME").SetAsString("two");
    t.Post();
    t.Close();
    EXPECT_EQ(Script(t),
              "DROP TABLE T;\r\n"
              "CREATE TABLE T (\r\n"
              "  ID AUTOINC,\r\n"
              "  NAME VARCHAR(20) NOT NULL\r\n"
              ");\r\n"
              "INSERT INTO T values (1, 'one');\r\n"
              "INSERT INTO T values (2, 'two');\r\n"
              "\r\n");
}

TEST_F(ExportToSQL, OptionsChooseTheStatements) {
    const std::string drop = "DROP TABLE O;\r\n";
    const std::string create =
        "CREATE TABLE O (\r\n"
        "  N INTEGER,\r\n"
        "  B BLOB\r\n"
        ");\r\n";
    const std::string createWithBlobSettings =
        "CREATE TABLE O (\r\n"
        "  N INTEGER,\r\n"
        "  B BLOB BLOBBlockSize 512 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6\r\n"
        ");\r\n";
    const std::string insert = "INSERT INTO O values (7, MimeToBin('eHk='));\r\n";
    const std::string insertNamed = "INSERT INTO O (N, B) values (7, MimeToBin('eHk='));\r\n";
    struct Case {
        bool structure, addDropTable, blobSettings, data, fieldNames;
        std::string expected;
    };
    const Case cases[] = {
        {true, true, false, false, false, drop + create + "\r\n"},
        {true, false, false, false, false, create + "\r\n"},
        {true, true, true, false, false, drop + createWithBlobSettings + "\r\n"},
        {true, true, false, true, false, drop + create + insert + "\r\n"},
        {true, false, false, true, true, create + insertNamed + "\r\n"},
        {false, true, true, true, false, insert + "\r\n"},
        {false, false, false, true, true, insertNamed + "\r\n"},
        {false, true, true, false, true, "\r\n"},
        {false, false, false, false, false, "\r\n"},
    };
    TQVNTable& t = Make("O", {{"N", aftInteger}, {"B", aftBlob}},
                        {[](TQVNTable& t) {
                            t.FieldByName("N").SetAsInteger(7);
                            t.FieldByName("B").SetAsString("xy");
                        }},
                        [](TQVNTable& t) {
                            TQVNAdvFieldDef* b = t.AdvFieldDefs().Find("B");
                            b->BLOBBlockSize = 512;
                            b->BLOBCompressionAlgorithm = caZLIB;
                            b->BLOBCompressionMode = 6;
                        });
    for (const Case& c : cases) {
        TQVNExportToSqlOptions options;
        options.Structure = c.structure;
        options.AddDropTable = c.addDropTable;
        options.BlobSettings = c.blobSettings;
        options.Data = c.data;
        options.FieldNamesInInserts = c.fieldNames;
        t.ExportToSqlOptions().Assign(options);
        EXPECT_EQ(Script(t), c.expected) << c.structure << c.addDropTable << c.blobSettings << c.data << c.fieldNames;
    }
}

TEST_F(ExportToSQL, OptionsStartWithStructureAndDropOnlyAndAssignCopiesAllFive) {
    TQVNExportToSqlOptions options;
    EXPECT_TRUE(options.Structure);
    EXPECT_TRUE(options.AddDropTable);
    EXPECT_FALSE(options.BlobSettings);
    EXPECT_FALSE(options.Data);
    EXPECT_FALSE(options.FieldNamesInInserts);
    TQVNExportToSqlOptions other;
    other.Structure = false;
    other.AddDropTable = false;
    other.BlobSettings = true;
    other.Data = true;
    other.FieldNamesInInserts = true;
    options.Assign(other);
    EXPECT_FALSE(options.Structure);
    EXPECT_FALSE(options.AddDropTable);
    EXPECT_TRUE(options.BlobSettings);
    EXPECT_TRUE(options.Data);
    EXPECT_TRUE(options.FieldNamesInInserts);
}

TEST_F(ExportToSQL, IndexesFollowTheColumnsWithTheirKindNameAndColumnOptions) {
    TQVNTable& t = Make("IX", {{"A", aftInteger, 0, true}, {"B", aftString, 10}, {"C", aftString, 10}}, {},
                        [](TQVNTable& t) {
                            t.AdvIndexDefs().Add("PK", "A", platform::ixPrimary);
                            t.AdvIndexDefs().Add("BY_BC", "B;C", platform::ixUnique, false, "C", "B;C");
                            t.AdvIndexDefs().Add("BY_C", "C", 0, false, "", "C");
                        });
    EXPECT_EQ(Script(t),
              "DROP TABLE IX;\r\n"
              "CREATE TABLE IX (\r\n"
              "  A INTEGER NOT NULL,\r\n"
              "  B VARCHAR(10),\r\n"
              "  C VARCHAR(10), \r\n"
              "  PRIMARY KEY PK (A), \r\n"
              "  UNIQUE INDEX BY_BC (B NOCASE, C DESC NOCASE), \r\n"
              "  INDEX BY_C (C NOCASE)\r\n"
              ");\r\n"
              "\r\n");
}

// ---- names ----

TEST(QuoteSQLName, QuotesNamesThatWouldNotReadBackAsOneName) {
    struct Case {
        std::string name, expected;
    };
    const Case cases[] = {
        {"NAME", "NAME"},
        {"first_name", "first_name"},
        {"my name", "'my name'"},
        {"a-b", "'a-b'"},
        {"DATE", "'DATE'"},
        {"date", "'date'"},
        {"SELECT", "'SELECT'"},
        {"a,b", "'a,b'"},
        {"a(b)", "'a(b)'"},
        {"a;b", "'a;b'"},
        {"a.b", "'a.b'"},
        {"a:b", "'a:b'"},
        {"a=b", "'a=b'"},
        {"a+b", "'a+b'"},
        {"a/b", "'a/b'"},
        {"a|b", "'a|b'"},
        {"a\tb", "'a\tb'"},
        {"a\nb", "'a\nb'"},
        {"1st", "'1st'"},
        {"'q", "'''q'"},
        {"\"q", "'\"q'"},
        {"[q]", "'[q]'"},
        {"O'Brien", "O'Brien"},
        {"it's mine", "'it''s mine'"},
        {Utf8ToCp932("名前"), Utf8ToCp932("名前")},
        {Utf8ToCp932("表 名"), Utf8ToCp932("'表 名'")},
        // The trail byte 0x7C of this character is no '|'.
        {"\x83\x7C", "\x83\x7C"},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteSQLName(c.name), c.expected) << c.name;
}

TEST_F(ExportToSQL, QuotedNamesStandForTableColumnsIndexesAndInsertLists) {
    TQVNTable& t = Make("my table", {{"DATE", aftDate}, {"a-b", aftInteger}},
                        {[](TQVNTable& t) { t.Fields(1).SetAsInteger(3); }},
                        [](TQVNTable& t) { t.AdvIndexDefs().Add("by a-b", "a-b", 0); });
    t.ExportToSqlOptions().Data = true;
    t.ExportToSqlOptions().FieldNamesInInserts = true;
    EXPECT_EQ(Script(t),
              "DROP TABLE 'my table';\r\n"
              "CREATE TABLE 'my table' (\r\n"
              "  'DATE' DATE,\r\n"
              "  'a-b' INTEGER, \r\n"
              "  INDEX 'by a-b' ('a-b')\r\n"
              ");\r\n"
              "INSERT INTO 'my table' ('DATE', 'a-b') values (NULL, 3);\r\n"
              "\r\n");
}

// ---- values ----

TEST_F(ExportToSQL, EachTypeWritesItsValuesInTheScriptsForm) {
    using platform::EncodeDate;
    using platform::EncodeTime;
    struct Case {
        std::string label;
        ColumnSpec column;
        FieldSetter set;
        std::string expected;
    };
    auto field = [](TQVNTable& t) -> platform::Field& { return t.Fields(0); };
    const Case cases[] = {
        {"null string", {"X", aftString, 10}, [](TQVNTable&) {}, "NULL"},
        {"null integer", {"X", aftInteger}, [](TQVNTable&) {}, "NULL"},
        {"null blob", {"X", aftBlob}, [](TQVNTable&) {}, "NULL"},
        {"string with quote", {"X", aftString, 10}, [&](TQVNTable& t) { field(t).SetAsString("it's"); }, "'it''s'"},
        {"cp932 string", {"X", aftString, 10}, [&](TQVNTable& t) { field(t).SetAsString(Utf8ToCp932("日本語")); },
         "'日本語'"},
        {"fixed char", {"X", aftChar, 4}, [&](TQVNTable& t) { field(t).SetAsString("ab"); }, "'ab'"},
        {"wide string", {"X", aftWideString, 10}, [&](TQVNTable& t) { field(t).SetAsWideString(u"é'€"); },
         "'é''€'"},
        {"wide char", {"X", aftWideChar, 3}, [&](TQVNTable& t) { field(t).SetAsWideString(u"ü"); }, "'ü'"},
        {"guid", {"X", aftGuid}, [&](TQVNTable& t) { field(t).SetAsString("{00000000-0000-0000-0000-000000000001}"); },
         "'{00000000-0000-0000-0000-000000000001}'"},
        {"memo with quote", {"X", aftMemo}, [&](TQVNTable& t) { field(t).SetAsString("a'b\r\nc"); }, "'a''b\r\nc'"},
        {"negative integer", {"X", aftInteger}, [&](TQVNTable& t) { field(t).SetAsInteger(-42); }, "-42"},
        {"smallint", {"X", aftSmallint}, [&](TQVNTable& t) { field(t).SetAsInteger(-7); }, "-7"},
        {"largeint", {"X", aftLargeint}, [&](TQVNTable& t) { field(t).SetAsLargeInt(-9007199254740993LL); },
         "-9007199254740993"},
        {"cardinal", {"X", aftCardinal}, [&](TQVNTable& t) { field(t).SetAsLargeInt(4000000000LL); }, "4000000000"},
        {"negative fraction", {"X", aftDouble}, [&](TQVNTable& t) { field(t).SetAsFloat(-2.5); }, "-2.5"},
        {"small float", {"X", aftDouble}, [&](TQVNTable& t) { field(t).SetAsFloat(1E-5); }, "0.00001"},
        {"exponent form", {"X", aftDouble}, [&](TQVNTable& t) { field(t).SetAsFloat(-1.5E-7); }, "-1.5E-7"},
        {"fifteen digits", {"X", aftDouble}, [&](TQVNTable& t) { field(t).SetAsFloat(0.123456789012345); },
         "0.123456789012345"},
        {"single", {"X", aftSingle}, [&](TQVNTable& t) { field(t).SetAsFloat(0.5); }, "0.5"},
        {"extended", {"X", aftExtended}, [&](TQVNTable& t) { field(t).SetAsFloat(-1234.25); }, "-1234.25"},
        {"currency", {"X", aftCurrency}, [&](TQVNTable& t) { field(t).SetAsCurrency(123400); }, "12.34"},
        {"date", {"X", aftDate}, [&](TQVNTable& t) { field(t).SetAsDateTime(EncodeDate(2024, 1, 2)); },
         "'2024-01-02'"},
        {"time", {"X", aftTime}, [&](TQVNTable& t) { field(t).SetAsDateTime(EncodeTime(13, 45, 6, 0)); },
         "ToDate('13:45:06','HH24:NN:SS')"},
        {"midnight", {"X", aftTime}, [&](TQVNTable& t) { field(t).SetAsDateTime(0); },
         "ToDate('00:00:00','HH24:NN:SS')"},
        {"time with ms", {"X", aftTime}, [&](TQVNTable& t) { field(t).SetAsDateTime(EncodeTime(1, 2, 3, 999)); },
         "ToDate('01:02:03','HH24:NN:SS')"},
        {"date-time with ms",
         {"X", aftDateTime},
         [&](TQVNTable& t) { field(t).SetAsDateTime(EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 58, 678)); },
         "'2024-12-31 23:59:58'"},
        {"timestamp",
         {"X", aftTimeStamp},
         [&](TQVNTable& t) { field(t).SetAsDateTime(EncodeDate(1999, 3, 4) + EncodeTime(5, 6, 7, 8)); },
         "'1999-03-04 05:06:07'"},
        {"true", {"X", aftBoolean}, [&](TQVNTable& t) { field(t).SetAsBoolean(true); }, "True"},
        {"false", {"X", aftBoolean}, [&](TQVNTable& t) { field(t).SetAsBoolean(false); }, "False"},
        {"blob", {"X", aftBlob}, [&](TQVNTable& t) { field(t).SetAsString(std::string("\x00\x01\xFF", 3)); },
         "MimeToBin('AAH/')"},
        {"graphic", {"X", aftGraphic}, [&](TQVNTable& t) { field(t).SetAsString("abcd"); }, "MimeToBin('YWJjZA==')"},
        {"formatted memo", {"X", aftFormattedMemo}, [&](TQVNTable& t) { field(t).SetAsString("ab"); },
         "MimeToBin('YWI=')"},
        {"wide memo as cp932 bytes", {"X", aftWideMemo}, [&](TQVNTable& t) { field(t).SetAsWideString(u"日"); },
         "MimeToBin('k/o=')"},
        {"bytes", {"X", aftBytes, 4}, [&](TQVNTable& t) { SetBytes(field(t), "abc"); }, "MimeToBin('YWJj')"},
        {"var bytes", {"X", aftVarBytes, 10}, [&](TQVNTable& t) { SetBytes(field(t), "ab"); }, "MimeToBin('YWI=')"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "V" + std::to_string(++n);
        TQVNTable& t = Make(name, {c.column}, {c.set});
        t.ExportToSqlOptions().Structure = false;
        t.ExportToSqlOptions().Data = true;
        EXPECT_EQ(Script(t), "INSERT INTO " + name + " values (" + c.expected + ");\r\n\r\n") << c.label;
    }
}

// ---- defaults and limits ----

TEST_F(ExportToSQL, DefaultsAndLimitsReadBackAsTheSameDefinitions) {
    TQVNTable& t = Make("D",
                        {{"S", aftString, 20},
                         {"Q", aftString, 20},
                         {"W", aftWideString, 20},
                         {"N", aftInteger},
                         {"F", aftDouble},
                         {"DT", aftDate},
                         {"TM", aftTime},
                         {"TS", aftDateTime},
                         {"NW", aftDateTime}},
                        {}, [](TQVNTable& t) {
                            TQVNAdvFieldDefs& d = t.AdvFieldDefs();
                            d.Find("S")->DefaultValue().SetAsAnsiString("it's");
                            d.Find("Q")->DefaultValue().SetAsWideString(u"\"say \"\"hi\"\"\"");
                            d.Find("W")->DefaultValue().SetAsWideString(u"NOW");
                            d.Find("N")->DefaultValue().SetAsInteger(-5);
                            d.Find("N")->MinValue().SetAsInt64(-10);
                            d.Find("N")->MaxValue().SetAsInt64(1000000);
                            d.Find("F")->DefaultValue().SetAsDouble(2.5);
                            d.Find("DT")->DefaultValue().SetAsTDate(platform::EncodeDate(2024, 1, 2));
                            d.Find("TM")->DefaultValue().SetAsTTime(platform::EncodeTime(12, 30, 0, 0));
                            d.Find("TS")->DefaultValue().SetAsTDateTime(platform::EncodeDate(2024, 1, 2) +
                                                                        platform::EncodeTime(3, 4, 5, 600));
                            d.Find("NW")->DefaultValue().SetAsAnsiString("NOW");
                        });
    t.ExportToSqlOptions().AddDropTable = false;
    EXPECT_EQ(Script(t),
              "CREATE TABLE D (\r\n"
              "  S VARCHAR(20) DEFAULT 'it''s',\r\n"
              "  Q VARCHAR(20) DEFAULT 'say \"hi\"',\r\n"
              "  W WIDESTRING(20) DEFAULT 'NOW',\r\n"
              "  N INTEGER DEFAULT -5 MINVALUE -10 MAXVALUE 1000000,\r\n"
              "  F FLOAT DEFAULT 2.5,\r\n"
              "  DT DATE DEFAULT '2024-01-02',\r\n"
              "  TM TIME DEFAULT '12:30:00',\r\n"
              "  TS DATETIME DEFAULT '2024-01-02 03:04:05',\r\n"
              "  NW DATETIME DEFAULT NOW\r\n"
              ");\r\n"
              "\r\n");
}

// Limits on a column that is not an integer column are written although the
// column grammar reads limits only as integers.
TEST_F(ExportToSQL, LimitsOfOtherColumnsAreWrittenAsTheirText) {
    TQVNTable& t = Make("L", {{"S", aftString, 5}, {"F", aftDouble}}, {}, [](TQVNTable& t) {
        t.AdvFieldDefs().Find("S")->MinValue().SetAsAnsiString("a'a");
        t.AdvFieldDefs().Find("S")->MaxValue().SetAsAnsiString("zz");
        t.AdvFieldDefs().Find("F")->MinValue().SetAsDouble(-1.5);
        t.AdvFieldDefs().Find("F")->MaxValue().SetAsDouble(99.25);
    });
    t.ExportToSqlOptions().AddDropTable = false;
    EXPECT_EQ(Script(t),
              "CREATE TABLE L (\r\n"
              "  S VARCHAR(5) MINVALUE 'a''a' MAXVALUE 'zz',\r\n"
              "  F FLOAT MINVALUE -1.5 MAXVALUE 99.25\r\n"
              ");\r\n"
              "\r\n");
}

// ---- encodings ----

TEST_F(ExportToSQL, TheFileHoldsCp932BytesAndTheStringUtf16) {
    TQVNTable& t = Make("E", {{"W", aftWideString, 10}},
                        {[](TQVNTable& t) { t.Fields(0).SetAsWideString(u"日本\U0001F600"); }});
    t.ExportToSqlOptions().Structure = false;
    t.ExportToSqlOptions().Data = true;
    const std::u16string text = t.ExportToSQL();
    EXPECT_EQ(text, u"INSERT INTO E values ('日本\U0001F600');\r\n\r\n");

    const std::string file = folder.File("e.sql");
    ASSERT_TRUE(platform::ReplaceFileContent(file, "an older and much longer file that the export replaces"));
    t.ExportToSQL(file);
    EXPECT_EQ(FileBytes(file),
              "INSERT INTO E values ('" + Utf8ToCp932("日本") + "?');\r\n\r\n");
    EXPECT_FALSE(t.Active());

    // A stream of any other kind receives the same bytes as the file.
    platform::TMemoryStream memory;
    t.ExportToSQL(memory);
    EXPECT_EQ(std::string(memory.Data().begin(), memory.Data().end()), FileBytes(file));
}

// ---- the table around the export ----

class FailingStream : public platform::TMemoryStream {
public:
    int32_t Write(const void*, int32_t) override { throw platform::EWriteError(); }
};

TEST_F(ExportToSQL, TheTableMustBeClosedAndIsClosedAgainAfterAFailure) {
    TQVNTable& t = Make("C", {{"N", aftInteger}});
    t.Open();
    EXPECT_ANY_THROW(t.ExportToSQL());
    EXPECT_TRUE(t.Active());
    t.Close();

    FailingStream failing;
    EXPECT_THROW(t.ExportToSQL(failing), platform::EWriteError);
    EXPECT_FALSE(t.Active());

    TQVNTable& missing = Table("NOPE");
    EXPECT_NE(NativeErrorOf([&] { missing.ExportToSQL(); }), 0);
    EXPECT_FALSE(missing.Active());

    EXPECT_THROW(t.ExportToSQL(folder.File("no-such-folder/x.sql")), platform::EOSError);
    EXPECT_FALSE(t.Active());
}

}  // namespace
