// A table written as an SQL script: the statements and their exact text for
// each option, name and value type, the defaults and limits, the encodings
// of the file and string forms, and the table's state around the export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "db/components/QVNMainExportToSQL.h"
#include "db/query/QVNMainQuery.h"
#include "platform/data/DateTime.h"
#include "platform/os/FileContent.h"
#include "platform/text/Cp932.h"

using comptest::NativeErrorOf;
using platform::Utf16ToUtf8;
using platform::Utf8ToCp932;

namespace {

// A failed read is reported with the path but does not stop the test; the caller then compares
// whatever bytes were read.
std::string FileBytes(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadFileContent(path, bytes)) << path;
    return bytes;
}

// Size stays 0 for types that take no length, which lets most columns be written as a name and a
// type.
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
        // The order of steps is fixed: columns, then the define callback, then CreateTable, then
        // the rows. The table is closed at the end because ExportToSQL refuses an open one.
        TQVNTable& t = Table(name);
        for (const ColumnSpec& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
        // Runs after the columns exist, so the callback can look them up with Find, and before
        // CreateTable, so its defaults, limits and indexes become part of the table.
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

    // Takes the string form of the export and turns its UTF-16 into UTF-8, so results compare
    // directly with the literals in this source.
    static std::string Script(TQVNTable& t) { return Utf16ToUtf8(t.ExportToSQL()); }
};

void SetBytes(platform::Field& f, const std::string& bytes) {
    // The buffer has the field's full data size and starts as zeros, so a short value is padded.
    // The bytes must fit, together with the two length bytes in the VarBytes case.
    std::vector<uint8_t> buffer(static_cast<size_t>(f.DataSize()), 0);
    if (f.DataType() == platform::ftVarBytes) {
        // VarBytes data begins with its length, low byte first: 300 bytes would store 0x2C and
        // then 0x01, and the content follows from offset 2.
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
    // The first export runs on a table without rows and with untouched options, so no INSERT
    // appears. The second adds Data and shows the rows between the CREATE and the closing blank
    // line.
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
    // ID is left unset in both records; the engine numbers them 1 and 2, and the script writes
    // those numbers as ordinary values.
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
    // The BLOB value "xy" is the bytes 0x78 0x79, whose Base64 form is eHk=. The script wraps it
    // in MimeToBin so that it reads back as binary.
    const std::string insert = "INSERT INTO O values (7, MimeToBin('eHk='));\r\n";
    const std::string insertNamed = "INSERT INTO O (N, B) values (7, MimeToBin('eHk='));\r\n";
    struct Case {
        bool structure, addDropTable, blobSettings, data, fieldNames;
        std::string expected;
    };
    // The rows show which options depend on others. DROP TABLE and the BLOB settings have an
    // effect only together with Structure, and field names only together with Data. With neither
    // Structure nor Data, the script is just the closing line end.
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
        // A fresh options object is filled and assigned in each round, so nothing carries over
        // from the case before it.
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
    // Every value is set to the opposite of its default, so a member that Assign forgot would keep
    // its old value and be noticed.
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
                            // Add takes the name, the columns, the kind, a flag, the descending
                            // columns and the case-insensitive ones. BY_BC lists C as descending
                            // and both columns as case-insensitive, which gives B NOCASE, C DESC
                            // NOCASE. In the text, a comma before an index line is followed by a
                            // space, while one between columns is not.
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
    // Quotes are needed for reserved words in either case, a leading digit or quote, and
    // separators or operators inside the name. An apostrophe within a word stays bare, as in
    // O'Brien, but is doubled once something else, such as the space in "it's mine", forces
    // quotes. Two-byte characters alone do not.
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
    // One table puts quoted names in every place a name can appear: DROP, CREATE, column, index,
    // index column and insert list. Only the second field is given a value, so the date is written
    // as NULL.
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
    // The label appears in failure messages only. The setter fills the single column of a
    // one-record table, and expected is the text between the brackets of the INSERT.
    struct Case {
        std::string label;
        ColumnSpec column;
        FieldSetter set;
        std::string expected;
    };
    // The setters below capture this lambda by reference, so they can be used only while this test
    // body runs, which is where the loop calls them.
    auto field = [](TQVNTable& t) -> platform::Field& { return t.Fields(0); };
    // Some values are chosen for a limit. -9007199254740993 is one past 2^53 in size and would be
    // rounded if it passed through a double. The currency 123400 counts ten-thousandths and gives
    // 12.34. 1E-5 is written out as 0.00001, while 1.5E-7 keeps its exponent. Milliseconds are
    // dropped, not rounded: 23:59:58.678 becomes 23:59:58.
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
        {"empty bytes", {"X", aftBytes, 4}, [&](TQVNTable& t) { SetBytes(field(t), ""); }, "MimeToBin('AA==')"},
        {"empty var bytes", {"X", aftVarBytes, 4}, [&](TQVNTable& t) { SetBytes(field(t), ""); }, "MimeToBin('AA==')"},
    };
    // Binary values are Base64 text: the wide memo's one character is 0x93 0xFA in CP932 and gives
    // k/o=. The Bytes(4) value "abc" is written without its zero padding, as YWJj, while an empty
    // byte string comes out as a single zero byte, AA==.
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a table of its own, V1, V2 and so on, so the column types do not clash in
        // the one database.
        const std::string name = "V" + std::to_string(++n);
        TQVNTable& t = Make(name, {c.column}, {c.set});
        // Without the structure the script is one INSERT, and the expected text needs nothing but
        // the table name and the value.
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
                         {"NW", aftDateTime},
                         {"DQ", aftDate},
                         {"M", aftMemo},
                         {"B", aftBlob}},
                        {}, [](TQVNTable& t) {
                            TQVNAdvFieldDefs& d = t.AdvFieldDefs();
                            // An apostrophe in a plain default is doubled in the script. Compare
                            // the next column, whose default is itself a quoted text: its outer
                            // double quotes go and the inner doubled ones become single, giving
                            // say "hi".
                            d.Find("S")->DefaultValue().SetAsAnsiString("it's");
                            d.Find("Q")->DefaultValue().SetAsWideString(u"\"say \"\"hi\"\"\"");
                            // NOW in a text column is an ordinary word and gets quotes. The NW
                            // column below holds the same word in a DATETIME column, where it
                            // means the current time and is written bare.
                            d.Find("W")->DefaultValue().SetAsWideString(u"NOW");
                            d.Find("N")->DefaultValue().SetAsInteger(-5);
                            d.Find("N")->MinValue().SetAsInt64(-10);
                            d.Find("N")->MaxValue().SetAsInt64(1000000);
                            d.Find("F")->DefaultValue().SetAsDouble(2.5);
                            d.Find("DT")->DefaultValue().SetAsTDate(platform::EncodeDate(2024, 1, 2));
                            d.Find("TM")->DefaultValue().SetAsTTime(platform::EncodeTime(12, 30, 0, 0));
                            // The 600 milliseconds have no place in the script's form, so this
                            // default appears as 03:04:05.
                            d.Find("TS")->DefaultValue().SetAsTDateTime(platform::EncodeDate(2024, 1, 2) +
                                                                        platform::EncodeTime(3, 4, 5, 600));
                            d.Find("NW")->DefaultValue().SetAsAnsiString("NOW");
                            // The default is a date given as text in double quotes; the script
                            // holds it with single quotes instead.
                            d.Find("DQ")->DefaultValue().SetAsWideString(u"\"2024-03-04\"");
                            // The memo default is set as raw data, so its length of 4 bytes is
                            // passed along with the text.
                            d.Find("M")->DefaultValue().SetData("it's", 4, bftClob, true);
                            d.Find("B")->DefaultValue().SetAsAnsiString("raw");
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
              "  NW DATETIME DEFAULT NOW,\r\n"
              "  DQ DATE DEFAULT '2024-03-04',\r\n"
              "  M MEMO DEFAULT 'it''s',\r\n"
              "  B BLOB DEFAULT 'raw'\r\n"
              ");\r\n"
              "\r\n");
}

// Limits on a column that is not an integer column: quoted text and numbers
// with a fraction, as the column grammar reads them.
TEST_F(ExportToSQL, LimitsOfOtherColumnsAreWrittenAsTheirText) {
    TQVNTable& t = Make("L", {{"S", aftString, 5}, {"F", aftDouble}}, {}, [](TQVNTable& t) {
        // The limit text follows the same rule as other strings, so a'a is written as 'a''a'.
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
    // The last character lies outside CP932 and takes two UTF-16 units. The string form keeps it
    // whole, while the file form replaces it with a single question mark.
    TQVNTable& t = Make("E", {{"W", aftWideString, 10}},
                        {[](TQVNTable& t) { t.Fields(0).SetAsWideString(u"日本\U0001F600"); }});
    t.ExportToSqlOptions().Structure = false;
    t.ExportToSqlOptions().Data = true;
    const std::u16string text = t.ExportToSQL();
    EXPECT_EQ(text, u"INSERT INTO E values ('日本\U0001F600');\r\n\r\n");

    const std::string file = folder.File("e.sql");
    // The older content is longer than the script, so bytes remaining after the export would show
    // that the file had not been replaced.
    ASSERT_TRUE(platform::ReplaceFileContent(file, "an older and much longer file that the export replaces"));
    t.ExportToSQL(file);
    // The expected bytes are built by converting to CP932 here, since this source holds its
    // literals in UTF-8.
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
    // The failure comes from the target, not from the table, so the export has work under way when
    // it has to give up and clean up after itself.
    int32_t Write(const void*, int32_t) override { throw platform::EWriteError(); }
};

TEST_F(ExportToSQL, TheTableMustBeClosedAndIsClosedAgainAfterAFailure) {
    TQVNTable& t = Make("C", {{"N", aftInteger}});
    t.Open();
    // The refusal must leave the open table as its user had it, still open.
    EXPECT_ANY_THROW(t.ExportToSQL());
    EXPECT_TRUE(t.Active());
    t.Close();

    FailingStream failing;
    // The stream's own exception type reaches the caller, and the table the export worked on is
    // closed again.
    EXPECT_THROW(t.ExportToSQL(failing), platform::EWriteError);
    EXPECT_FALSE(t.Active());

    // This table object names a table that was not created, so the error comes from the engine and
    // carries a native code.
    TQVNTable& missing = Table("NOPE");
    EXPECT_NE(NativeErrorOf([&] { missing.ExportToSQL(); }), 0);
    EXPECT_FALSE(missing.Active());

    // The folder in the path does not exist, so the file cannot be made. The error is an operating
    // system one, and the table ends closed here too.
    EXPECT_THROW(t.ExportToSQL(folder.File("no-such-folder/x.sql")), platform::EOSError);
    EXPECT_FALSE(t.Active());
}

}  // namespace

// ---- round trip: the script run into a new database gives an equal table ----

namespace roundtrip {

using platform::Field;

// The same shape as ColumnSpec, kept in this namespace and taken up by the round-trip fixture
// through its using declaration.
struct Column {
    std::string Name;
    TQVNAdvancedFieldType Type;
    int32_t Size = 0;
    bool Required = false;
};

// Bytes that hold no zero (the engine ends a byte string at its first zero).
std::string ByteString(size_t n, int seed) {
    std::string s(n, '\0');
    // The remainder is 0 to 254 and 1 is added, so the bytes stay within 1 to 255. Seed 0 starts
    // with 1, 8, 15. The seed must not be negative, because the remainder could then be negative
    // too.
    for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(1 + (seed * 31 + static_cast<int>(k) * 7) % 255);
    return s;
}

std::string BlobBytes(size_t n, int seed) {
    std::string s(n, '\0');
    // Unlike ByteString, this covers the whole range 0 to 255, zero included: seed 0 starts with
    // 0, 5, 10. BLOB values must carry zero bytes through the script unharmed.
    for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((seed * 13 + static_cast<int>(k) * 5) % 256);
    return s;
}

// Text of exactly n bytes: quotes, line ends and CP932 characters.
std::string MemoText(size_t n, int seed) {
    // One piece holds the characters that can upset a script: an apostrophe, double quotes, a line
    // end and two-byte text. The seed's digits after each piece make the rows differ.
    static const std::string piece = "it's " + Utf8ToCp932("日本語") + " \"q\"\r\n";
    std::string s;
    while (s.size() < n) s += piece + std::to_string(seed);
    s.resize(n);
    // Cutting at n bytes can leave half a character. With n = 6 the text is "it's " and the first
    // byte of a two-byte character, 0x93; that byte is replaced by 'x' so the text stays valid
    // CP932.
    if (n > 0 && platform::IsCp932LeadByte(static_cast<unsigned char>(s.back()))) s.back() = 'x';
    return s;
}

// 0, 1 and 3 bytes in turn, a few longer values and now and then 100,000 bytes.
size_t BlobSize(int row) {
    // Of 1000 rows, 7, 257, 507 and 757 receive the long value, enough to test large BLOBs without
    // making the script huge.
    if (row % 250 == 7) return 100000;
    // Row 4 gives 0 bytes, row 5 one, row 6 three and row 11 forty. The lengths 0, 1 and 3 also
    // meet different Base64 endings.
    static const size_t sizes[] = {0, 1, 3, 40};
    return sizes[row % 4];
}

// A decimal of at most 15 significant digits as the double nearest to it.
double Decimal(int row) {
    // Every fiftieth row makes a very small number to bring in the exponent form: row 50 gives
    // "515E-9", which is 5.15E-7.
    if (row % 50 == 0) return std::stod(std::to_string(row + 1) + "5E-9");
    // Adding 1000 and cutting off the first digit keeps leading zeros in the fraction. Row 7 gives
    // 1007, then "007", and so -493.007; row 123 gives -377.123.
    return std::stod(std::to_string(row - 500) + "." + std::to_string(1000 + row % 1000).substr(1));
}

// The value of a field as comparable text.
std::string Canonical(Field& f) {
    // NULL has a text of its own, so a NULL that came back as an empty string or a zero is seen as
    // a difference.
    if (f.IsNull()) return "<null>";
    char number[64];
    switch (f.DataType()) {
        case platform::ftBytes:
        case platform::ftVarBytes: {
            // The complete data buffer is compared, including the VarBytes length and the zeros
            // after a short value, so a wrong length shows even when the visible bytes agree.
            std::vector<uint8_t> buffer(static_cast<size_t>(f.DataSize()), 0);
            f.GetData(buffer.data());
            return "bytes:" + std::string(buffer.begin(), buffer.end());
        }
        case platform::ftWideMemo:
        case platform::ftWideString:
        case platform::ftFixedWideChar: return "wide:" + Utf16ToUtf8(f.AsWideString());
        case platform::ftFloat:
        case platform::ftSingle:
        case platform::ftExtended:
            // Seventeen significant digits tell any two different doubles apart, so equal text
            // means an equal value. Dates below are compared the same way, as the number behind
            // them.
            std::snprintf(number, sizeof number, "%.17g", f.AsFloat());
            return number;
        case platform::ftDate:
        case platform::ftTime:
        case platform::ftDateTime:
        case platform::ftTimeStamp:
            std::snprintf(number, sizeof number, "%.17g", f.AsDateTime());
            return number;
        default: return f.AsString();
    }
}

}  // namespace roundtrip

// Checks the script by running it. A test defines and fills a source table, RunInNewDatabase
// exports it to a file and executes that file in a new database, and the ExpectEqual methods
// compare the two tables' definitions, rows and defaults. Those methods expect both tables open,
// while the export needs the source closed, so each test opens and closes them around the calls.
class SQLScriptRoundTrip : public ExportToSQL {
protected:
    using Column = roundtrip::Column;

    // Every type, a required column, defaults and limits, BLOB settings and
    // three kinds of index.
    void DefineFullTable(TQVNTable& t) {
        // The names matter as well as the types, because FillRow chooses a value by name. Names
        // starting with C_A are taken for autoincrements and skipped, and a column without a
        // branch there keeps what Append gave it.
        const Column columns[] = {
            {"ID", aftInteger, 0, true},      {"C_CHAR", aftChar, 8},          {"C_STR", aftString, 40},
            {"C_WCHAR", aftWideChar, 4},      {"C_WSTR", aftWideString, 20},   {"C_SHORT", aftShortint},
            {"C_SMALL", aftSmallint},         {"C_INT", aftInteger},           {"C_LARGE", aftLargeint, 0, true},
            {"C_BYTE", aftByte},              {"C_WORD", aftWord},             {"C_CARD", aftCardinal},
            {"C_AUTO", aftAutoInc},           {"C_AI_SMALL", aftAutoIncSmallint}, {"C_AI_INT", aftAutoIncInteger},
            {"C_AI_LARGE", aftAutoIncLargeint}, {"C_AI_WORD", aftAutoIncWord}, {"C_AI_CARD", aftAutoIncCardinal},
            {"C_SINGLE", aftSingle},          {"C_DOUBLE", aftDouble},         {"C_EXT", aftExtended},
            {"C_BOOL", aftBoolean},           {"C_CURR", aftCurrency},         {"C_DATE", aftDate},
            {"C_TIME", aftTime},              {"C_DT", aftDateTime},           {"C_TS", aftTimeStamp},
            {"C_BYTES", aftBytes, 16},        {"C_VBYTES", aftVarBytes, 16},   {"C_BLOB", aftBlob},
            {"C_GRAPHIC", aftGraphic},        {"C_MEMO", aftMemo},             {"C_FMEMO", aftFormattedMemo},
            {"C_WMEMO", aftWideMemo},         {"C_GUID", aftGuid},             {"REQ", aftString, 10, true},
            {"D_STR", aftString, 20},         {"D_SAY", aftString, 20},        {"D_INT", aftInteger},
            {"D_DATE", aftDate},              {"D_NOW", aftDateTime},          {"D_MEMO", aftMemo},
            {"D_BLOB", aftBlob},
        };
        for (const Column& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
        TQVNAdvFieldDefs& d = t.AdvFieldDefs();
        // FillRow must stay inside these limits. Its C_INT values run from -999500 in row 0 to
        // 997501 in row 999, while row 1001 would give 1001499 and be out of range.
        d.Find("C_INT")->MinValue().SetAsInt64(-1000000);
        d.Find("C_INT")->MaxValue().SetAsInt64(1000000);
        // The D_ columns carry the defaults that ExpectEqualDefaults later reads from a new
        // record, partly against fixed texts, so a change here must be repeated there.
        d.Find("D_STR")->DefaultValue().SetAsAnsiString("it's");
        d.Find("D_SAY")->DefaultValue().SetAsWideString(u"\"say \"\"hi\"\"\"");
        d.Find("D_INT")->DefaultValue().SetAsInteger(42);
        d.Find("D_DATE")->DefaultValue().SetAsTDate(platform::EncodeDate(2024, 1, 2));
        d.Find("D_NOW")->DefaultValue().SetAsAnsiString("NOW");
        d.Find("D_MEMO")->DefaultValue().SetData("it's", 4, bftClob, true);
        d.Find("D_BLOB")->DefaultValue().SetAsAnsiString("raw");
        TQVNAdvFieldDef* blob = d.Find("C_BLOB");
        // The two BLOB columns have different block sizes, algorithms and modes, so settings that
        // were lost or given to the wrong column do not go unnoticed.
        blob->BLOBBlockSize = 1024;
        blob->BLOBCompressionAlgorithm = caZLIB;
        blob->BLOBCompressionMode = 5;
        TQVNAdvFieldDef* memo = d.Find("C_MEMO");
        memo->BLOBBlockSize = 4096;
        memo->BLOBCompressionAlgorithm = caBZIP;
        memo->BLOBCompressionMode = 9;
        t.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
        // A unique index needs distinct values. C_LARGE is i * 1000003 - 500 in FillRow, so no two
        // rows share one, and it is exempt from the NULLs.
        t.AdvIndexDefs().Add("BY_LARGE", "C_LARGE", platform::ixUnique, false, "C_LARGE");
        t.AdvIndexDefs().Add("BY_STR", "C_STR;C_INT", 0, false, "", "C_STR");
    }

    // Row values: NULLs spread over the nullable columns.
    static void FillRow(TQVNTable& t, int row) {
        using platform::EncodeDate;
        using platform::EncodeTime;
        // Expects a record that has just been appended and leaves posting to the caller. The
        // values depend on the row number alone, so the table is the same in each run.
        for (int c = 0; c < t.FieldCount(); ++c) {
            platform::Field& f = t.Fields(c);
            const std::string& name = f.FieldName();
            if (name.rfind("C_A", 0) == 0) continue;  // autoincrements are the engine's
            // These columns are required, and ID and C_LARGE are also unique keys, so they are
            // left out of the NULL pattern.
            const bool keyOrRequired = name == "ID" || name == "C_LARGE" || name == "REQ";
            // Row 3 clears columns 3, 25 and 36, that is C_WCHAR, C_DT and D_STR; column 14
            // matches too but is an autoincrement and was skipped above. Clear also overrides a
            // default, so the D_ columns contain real NULLs for the script to keep.
            if (!keyOrRequired && row % 11 == c % 11) {
                f.Clear();
                continue;
            }
            const int i = row;
            const std::string n = std::to_string(i);
            // The formulas fit their types for the 1000 rows in use. C_SHORT runs from -128 to
            // 127, C_SMALL ends at 15969, and C_CARD reaches 3996000000, which is beyond a signed
            // 32-bit integer and so is set as a 64-bit one. Days stop at 28, so each month accepts
            // them.
            if (name == "ID") f.SetAsInteger(i);
            else if (name == "C_CHAR") f.SetAsString("c" + std::to_string(i % 1000));
            else if (name == "C_STR")
                f.SetAsString(i % 5 == 0 ? "O'Neil " + n : i % 5 == 1 ? Utf8ToCp932("日本語テキスト") + n : "row " + n);
            else if (name == "C_WCHAR") f.SetAsWideString(u"ア" + platform::Utf8ToUtf16(std::to_string(i % 100)));
            else if (name == "C_WSTR") f.SetAsWideString(u"ワイド'" + platform::Utf8ToUtf16(n));
            else if (name == "C_SHORT") f.SetAsInteger(i % 256 - 128);
            else if (name == "C_SMALL") f.SetAsInteger(i * 31 - 15000);
            else if (name == "C_INT") f.SetAsInteger((i - 500) * 1999);
            else if (name == "C_LARGE") f.SetAsLargeInt(static_cast<int64_t>(i) * 1000003 - 500);
            else if (name == "C_BYTE") f.SetAsInteger(i % 256);
            else if (name == "C_WORD") f.SetAsInteger(i * 65 % 65536);
            else if (name == "C_CARD") f.SetAsLargeInt(static_cast<int64_t>(i) * 4000000);
            else if (name == "C_SINGLE") f.SetAsFloat((i - 500) * 0.25);
            else if (name == "C_DOUBLE" || name == "C_EXT") f.SetAsFloat(roundtrip::Decimal(i));
            else if (name == "C_BOOL") f.SetAsBoolean(i % 3 == 0);
            else if (name == "C_CURR") f.SetAsCurrency(static_cast<int64_t>(i - 500) * 12345);
            else if (name == "C_DATE" || name == "D_DATE") f.SetAsDateTime(EncodeDate(1990 + i % 40, 1 + i % 12, 1 + i % 28));
            else if (name == "C_TIME") f.SetAsDateTime(EncodeTime(i % 24, i % 60, i * 7 % 60, 0));
            else if (name == "C_DT" || name == "C_TS" || name == "D_NOW")
                f.SetAsDateTime(EncodeDate(2000 + i % 30, 1 + i % 12, 1 + i % 28) + EncodeTime(i % 24, i % 60, i * 7 % 60, 0));
            else if (name == "C_BYTES" || name == "C_VBYTES") {
                // Lengths go from empty to 16, the full size of both byte columns. ByteString
                // avoids zeros, so the value does not end early.
                static const size_t sizes[] = {0, 1, 3, 16};
                SetBytes(f, roundtrip::ByteString(sizes[i % 4], i));
            } else if (name == "C_BLOB" || name == "C_GRAPHIC") f.SetAsString(roundtrip::BlobBytes(roundtrip::BlobSize(i), i));
            else if (name == "C_MEMO" || name == "C_FMEMO") f.SetAsString(roundtrip::MemoText(roundtrip::BlobSize(i), i));
            else if (name == "C_WMEMO")
                f.SetAsWideString(platform::Cp932ToUtf16(roundtrip::MemoText(roundtrip::BlobSize(i), i)));
            else if (name == "C_GUID") f.SetAsString(platform::Format("{%.8X-0000-4000-8000-%.12X}", {i, i * 7}));
            else if (name == "REQ") f.SetAsString("r" + n);
            else if (name == "D_STR") f.SetAsString(i % 2 ? "x'" + n : "y");
            else if (name == "D_SAY") f.SetAsString("say \"" + n + "\"");
            else if (name == "D_INT") f.SetAsInteger(-i);
        }
    }

    // The script of the table, run through a query into the new database
    // NEW; the table as it arrived there.
    TQVNTable& RunInNewDatabase(TQVNTable& source, bool fieldNames, const std::string& fileName,
                                int32_t pageSize = kQVNDefaultPageSize) {
        // This is a reference to the source's own options, so the changes stay with it after the
        // call. No DROP TABLE is written, because the new database has no table of that name to
        // drop.
        TQVNExportToSqlOptions& options = source.ExportToSqlOptions();
        options.AddDropTable = false;
        options.BlobSettings = true;
        options.Data = true;
        options.FieldNamesInInserts = fieldNames;
        const std::string script = folder.File(fileName + ".sql");
        source.ExportToSQL(script);

        // One name serves three times: as the database name, as its file and, with .sql added, as
        // the script. Runs within a test therefore need different names.
        const std::string newPath = folder.File(fileName);
        TQVNLocalSession creator;
        creator.FDatabaseName = fileName;
        creator.FDatabaseFileName = newPath;
        // The page size is set before CreateDatabase, as it belongs to the file being made. Long
        // records need more than the default.
        creator.SetPageSize(pageSize);
        creator.CreateDatabase();
        // The database component is handed to the fixture's owner instead of being a local,
        // because the returned table finds it by name after this method has ended.
        auto* target = new TQVNDatabase(owner.get());
        target->SetDatabaseName(fileName);
        target->SetDatabaseFileName(newPath);

        TQVNQuery query(nullptr);
        query.SetDatabaseName(fileName);
        // The script's text contains colons, as in times and memo contents, which must be read as
        // data and not as query parameters.
        query.SetParamCheck(false);
        // The bytes are taken from the exported file, so the round trip covers the CP932 form and
        // not the UTF-16 string.
        query.SetSQLText(FileBytes(script));
        query.ExecSQL();

        // The vector holds pointers, so the reference returned here stays valid when further
        // tables are added to it.
        tables.push_back(std::make_unique<TQVNTable>(nullptr));
        TQVNTable& copy = *tables.back();
        copy.SetDatabaseName(fileName);
        copy.SetTableName(source.TableName());
        return copy;
    }

    static void ExpectEqualDefinitions(TQVNTable& a, TQVNTable& b) {
        // A different count ends this helper at once, which keeps the loop from asking b for a
        // definition it does not have. The calling test still goes on.
        ASSERT_EQ(a.AdvFieldDefs().Count(), b.AdvFieldDefs().Count());
        for (int32_t i = 0; i < a.AdvFieldDefs().Count(); ++i) {
            const TQVNAdvFieldDef& x = *a.AdvFieldDefs().GetDef(i);
            const TQVNAdvFieldDef& y = *b.AdvFieldDefs().GetDef(i);
            SCOPED_TRACE(x.Name);
            EXPECT_EQ(x.Name, y.Name);
            EXPECT_EQ(x.DataType, y.DataType);
            EXPECT_EQ(x.Size, y.Size);
            EXPECT_EQ(x.Required, y.Required);
            // Whether a limit exists is compared apart from its text, so a missing limit is not
            // mistaken for one whose text is the same.
            EXPECT_EQ(x.MinValue().IsNull(), y.MinValue().IsNull());
            EXPECT_EQ(x.MinValue().AsAnsiString(), y.MinValue().AsAnsiString());
            EXPECT_EQ(x.MaxValue().IsNull(), y.MaxValue().IsNull());
            EXPECT_EQ(x.MaxValue().AsAnsiString(), y.MaxValue().AsAnsiString());
            // The three BLOB settings are compared for BLOB types alone, since the script writes
            // them for no other column.
            if (IsBlobAdvancedFieldType(x.DataType)) {
                EXPECT_EQ(x.BLOBBlockSize, y.BLOBBlockSize);
                EXPECT_EQ(x.BLOBCompressionAlgorithm, y.BLOBCompressionAlgorithm);
                EXPECT_EQ(x.BLOBCompressionMode, y.BLOBCompressionMode);
            }
        }
        ASSERT_EQ(a.AdvIndexDefs().Count(), b.AdvIndexDefs().Count());
        for (int32_t i = 0; i < a.AdvIndexDefs().Count(); ++i) {
            const TQVNAdvIndexDef& x = *a.AdvIndexDefs().GetDef(i);
            // Columns are matched by position but indexes by name, so the copy may list its
            // indexes in another order. A missing one ends the helper before y is used.
            const TQVNAdvIndexDef* y = b.AdvIndexDefs().Find(x.Name);
            SCOPED_TRACE(x.Name);
            ASSERT_NE(y, nullptr);
            EXPECT_EQ(x.Fields, y->Fields);
            EXPECT_EQ(x.DescFields, y->DescFields);
            EXPECT_EQ(x.CaseInsFields, y->CaseInsFields);
            EXPECT_EQ(x.Options, y->Options);
        }
    }

    // A new record of each receives the same defaults (NOW: both a time).
    static void ExpectEqualDefaults(TQVNTable& a, TQVNTable& b) {
        // Both tables must be open. The new records exist only to show their defaults and are
        // cancelled at the end, so neither table gains a row.
        a.Append();
        b.Append();
        for (int c = 0; c < a.FieldCount(); ++c) {
            const std::string& name = a.Fields(c).FieldName();
            SCOPED_TRACE(name);
            if (name == "D_NOW") {
                EXPECT_FALSE(a.Fields(c).IsNull());
                EXPECT_FALSE(b.Fields(c).IsNull());
                // The two records are made at slightly different moments, so the times may differ.
                // Dates count in days, which makes 1.0 / 24 one hour.
                EXPECT_NEAR(a.Fields(c).AsDateTime(), b.Fields(c).AsDateTime(), 1.0 / 24);
                continue;
            }
            EXPECT_EQ(roundtrip::Canonical(a.Fields(c)), roundtrip::Canonical(b.Fields(c)));
        }
        // Comparing the tables with each other would miss an error they share, so the copy is also
        // held against the known texts.
        EXPECT_EQ(b.FieldByName("D_STR").AsString(), "it's");
        EXPECT_EQ(b.FieldByName("D_SAY").AsString(), "say \"hi\"");
        EXPECT_EQ(b.FieldByName("D_MEMO").AsString(), "it's");
        EXPECT_EQ(b.FieldByName("D_BLOB").AsString(), "raw");
        a.Cancel();
        b.Cancel();
    }

    static void ExpectEqualRows(TQVNTable& a, TQVNTable& b, int rows) {
        // Rows are paired by position, so both tables must be in the same order; callers with
        // several rows select the primary key index first.
        a.First();
        b.First();
        int row = 0;
        while (!a.Eof() && !b.Eof()) {
            for (int c = 0; c < a.FieldCount(); ++c) {
                const std::string x = roundtrip::Canonical(a.Fields(c));
                const std::string y = roundtrip::Canonical(b.Fields(c));
                // The message shows lengths and the first 60 bytes. Comparing with EXPECT_EQ would
                // print whole values, and some are 100,000 bytes long.
                EXPECT_TRUE(x == y) << "row " << row << " field " << a.Fields(c).FieldName() << " sizes " << x.size()
                                    << "/" << y.size() << ": " << x.substr(0, 60) << " | " << y.substr(0, 60);
            }
            a.Next();
            b.Next();
            ++row;
        }
        // Both must run out at the same row, and the count below catches two tables that agree
        // because both are short or empty.
        EXPECT_TRUE(a.Eof() && b.Eof());
        EXPECT_EQ(row, rows);
    }
};

TEST_F(SQLScriptRoundTrip, EveryTypeDefaultLimitAndIndexComesBackFromTheScript) {
    // The formulas in FillRow are made for this number of rows; raising it soon breaks the C_INT
    // limits.
    constexpr int kRows = 1000;
    TQVNTable& source = Table("FULL");
    DefineFullTable(source);
    source.CreateTable();
    source.Open();
    for (int row = 0; row < kRows; ++row) {
        source.Append();
        FillRow(source, row);
        source.Post();
    }
    source.Close();

    struct Run {
        bool fieldNames;
        std::string database;
    };
    // The one source is exported twice, first without and then with column names in the INSERT
    // statements, each time into a new database.
    for (const Run& run : {Run{false, "plain.qvn"}, Run{true, "named.qvn"}}) {
        SCOPED_TRACE(run.database);
        TQVNTable& copy = RunInNewDatabase(source, run.fieldNames, run.database);
        source.SetIndexName("PK");
        copy.SetIndexName("PK");
        source.Open();
        copy.Open();
        ExpectEqualDefinitions(source, copy);
        ExpectEqualRows(source, copy, kRows);
        ExpectEqualDefaults(source, copy);
        source.Close();
        copy.Close();
        // Clears the index and, with the close above, leaves the source as it was before the first
        // run, so the next export starts from the same state.
        source.SetIndexName("");
    }
}


// Limits on every kind of column that can have them, at the ends of their
// ranges where a kind has ends, and rows holding the smallest LARGEINT and
// the largest doubles: the script reads back to the same definitions and
// values, and the limits still hold in the copy.
TEST_F(SQLScriptRoundTrip, LimitsOnEveryKindAndTheExtremeNumbersComeBack) {
    using platform::EncodeDate;
    using platform::EncodeTime;
    constexpr int64_t kSmallest = std::numeric_limits<int64_t>::min();
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    constexpr double kHuge = std::numeric_limits<double>::max();
    // SetLimit writes either bound into a variant. It is used for the column definitions and again
    // for the row values, so the rows sit exactly on the limits.
    struct Limited {
        Column Def;
        std::function<void(TQVNVariant&, bool)> SetLimit;  // true: the upper one
    };
    // Several bounds are hard to write as text. 0.1 + 0.2 is 0.30000000000000004 and needs 17
    // digits, -1.0 / 3 has no short form, and the smallest 64-bit integer has no positive
    // counterpart in its type. The unsigned types have lower limits of 1, 2 and 3, so that a value
    // below them is still valid for the type.
    const Limited columns[] = {
        {{"L_SHORT", aftShortint}, [](TQVNVariant& v, bool up) { v.SetAsInt64(up ? 127 : -128); }},
        {{"L_SMALL", aftSmallint}, [](TQVNVariant& v, bool up) { v.SetAsInt64(up ? 32767 : -32768); }},
        {{"L_INT", aftInteger}, [](TQVNVariant& v, bool up) { v.SetAsInt64(up ? 2147483647 : -2147483647 - 1); }},
        {{"L_LARGE", aftLargeint}, [&](TQVNVariant& v, bool up) { v.SetAsInt64(up ? kLargest : kSmallest); }},
        {{"L_BYTE", aftByte}, [](TQVNVariant& v, bool up) { v.SetAsInt64(up ? 255 : 1); }},
        {{"L_WORD", aftWord}, [](TQVNVariant& v, bool up) { v.SetAsInt64(up ? 65535 : 2); }},
        {{"L_CARD", aftCardinal}, [](TQVNVariant& v, bool up) { v.SetAsInt64(up ? 4294967295LL : 3); }},
        {{"L_SINGLE", aftSingle}, [](TQVNVariant& v, bool up) { v.SetAsDouble(up ? 1.5e30 : -0.125); }},
        {{"L_DOUBLE", aftDouble}, [&](TQVNVariant& v, bool up) { v.SetAsDouble(up ? kHuge : -kHuge); }},
        {{"L_FRACTION", aftDouble}, [](TQVNVariant& v, bool up) { v.SetAsDouble(up ? 0.1 + 0.2 : -1.0 / 3); }},
        {{"L_EXT", aftExtended}, [](TQVNVariant& v, bool up) { v.SetAsDouble(up ? 1e300 : -2.5e-300); }},
        {{"L_CURR", aftCurrency}, [](TQVNVariant& v, bool up) { v.SetAsDouble(up ? 12345.6789 : -99.5); }},
        {{"L_CHAR", aftChar, 6}, [](TQVNVariant& v, bool up) { v.SetAsAnsiString(up ? "zz" : "a'a"); }},
        {{"L_STR", aftString, 10}, [](TQVNVariant& v, bool up) { v.SetAsAnsiString(up ? "zzz" : "b"); }},
        {{"L_WSTR", aftWideString, 10}, [](TQVNVariant& v, bool up) { v.SetAsAnsiString(up ? "yy" : "a"); }},
        {{"L_DATE", aftDate},
         [](TQVNVariant& v, bool up) { v.SetAsTDate(up ? EncodeDate(2099, 12, 31) : EncodeDate(2000, 1, 1)); }},
        {{"L_TIME", aftTime},
         [](TQVNVariant& v, bool up) { v.SetAsTTime(up ? EncodeTime(18, 0, 0, 0) : EncodeTime(8, 30, 0, 0)); }},
        {{"L_DT", aftDateTime},
         [](TQVNVariant& v, bool up) {
             v.SetAsTDateTime(up ? EncodeDate(2050, 6, 1) + EncodeTime(12, 0, 0, 0) : EncodeDate(1999, 1, 1));
         }},
        {{"L_TS", aftTimeStamp},
         [](TQVNVariant& v, bool up) {
             v.SetAsTDateTime(up ? EncodeDate(2040, 1, 1) : EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0));
         }},
        {{"L_BOOL", aftBoolean}, [](TQVNVariant& v, bool up) { v.SetAsLogical(up); }},
    };
    TQVNTable& source = Table("LIMITS");
    source.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    for (const Limited& c : columns) {
        source.AdvFieldDefs().Add(c.Def.Name, c.Def.Type, c.Def.Size, false);
        TQVNAdvFieldDef* def = source.AdvFieldDefs().Find(c.Def.Name);
        c.SetLimit(def->MinValue(), false);
        c.SetLimit(def->MaxValue(), true);
    }
    source.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
    source.CreateTable();
    source.Open();
    // Row 1 at the lower limits, row 2 at the upper ones, row 3 all NULL.
    for (int row = 1; row <= 3; ++row) {
        source.Append();
        source.FieldByName("ID").SetAsInteger(row);
        // The limits do not apply to NULL, so a record with nothing but its ID is accepted.
        if (row == 3) {
            source.Post();
            continue;
        }
        for (const Limited& c : columns) {
            TQVNVariant limit;
            c.SetLimit(limit, row == 2);
            platform::Field& f = source.FieldByName(c.Def.Name);
            // The order of these branches matters. LARGEINT goes first as a 64-bit integer, since
            // a double would round 9223372036854775807. The narrower integer limits are also held
            // as 64-bit integers; the numeric branch leaves them out and they arrive as text at
            // the end.
            if (c.Def.Type == aftLargeint)
                f.SetAsLargeInt(limit.AsInt64());
            else if (limit.IsDateTimeDataType())
                f.SetAsDateTime(limit.DataType() == bftTime ? limit.AsTTime() : limit.AsTDateTime());
            else if (c.Def.Type == aftBoolean)
                f.SetAsBoolean(limit.AsBoolean());
            else if (limit.IsNumericDataType() && limit.DataType() != bftSignedInt64)
                f.SetAsFloat(limit.AsDouble());
            else
                f.SetAsString(limit.AsAnsiString());
        }
        source.Post();
    }
    source.Close();

    TQVNTable& copy = RunInNewDatabase(source, true, "limits.qvn");
    source.SetIndexName("PK");
    copy.SetIndexName("PK");
    source.Open();
    copy.Open();
    ExpectEqualDefinitions(source, copy);
    ExpectEqualRows(source, copy, 3);
    const TQVNAdvFieldDefs& defs = copy.AdvFieldDefs();
    // ExpectEqualDefinitions compares limits as text. The numbers are checked here as well,
    // because two different doubles could be shown with the same text.
    EXPECT_EQ(defs.Find("L_LARGE")->MinValue().AsInt64(), kSmallest);
    EXPECT_EQ(defs.Find("L_LARGE")->MaxValue().AsInt64(), kLargest);
    EXPECT_EQ(defs.Find("L_DOUBLE")->MinValue().AsDouble(), -kHuge);
    EXPECT_EQ(defs.Find("L_DOUBLE")->MaxValue().AsDouble(), kHuge);
    EXPECT_EQ(defs.Find("L_FRACTION")->MinValue().AsDouble(), -1.0 / 3);
    EXPECT_EQ(defs.Find("L_FRACTION")->MaxValue().AsDouble(), 0.1 + 0.2);
    // The copy is in primary key order, so the first record is ID 1 with the lower limits and the
    // next is ID 2 with the upper ones.
    copy.First();
    EXPECT_EQ(copy.FieldByName("L_LARGE").AsLargeInt(), kSmallest);
    EXPECT_EQ(copy.FieldByName("L_DOUBLE").AsFloat(), -kHuge);
    copy.Next();
    EXPECT_EQ(copy.FieldByName("L_DOUBLE").AsFloat(), kHuge);
    EXPECT_EQ(copy.FieldByName("L_FRACTION").AsFloat(), 0.1 + 0.2);
    // The limits hold in the copy: one past a bound is refused.
    struct Outside {
        const char* Column;
        std::function<void(platform::Field&)> Set;
        const char* Code;  // 30029 below the lower limit, 30030 above the upper one
    };
    // The values lie just outside their limits: nextafter gives the first double above 0.1 + 0.2,
    // the time is one second past 18:00:00, and midnight on 2001-02-03 is before the limit of
    // 04:05:06 that day. The remaining limited columns stay NULL, so the refusal can come only
    // from the one being tested.
    const Outside outside[] = {
        {"L_WORD", [](platform::Field& f) { f.SetAsInteger(1); }, "30029"},
        {"L_FRACTION", [](platform::Field& f) { f.SetAsFloat(std::nextafter(0.1 + 0.2, 1.0)); }, "30030"},
        {"L_CURR", [](platform::Field& f) { f.SetAsFloat(-100); }, "30029"},
        {"L_STR", [](platform::Field& f) { f.SetAsString("a"); }, "30029"},
        {"L_DATE", [](platform::Field& f) { f.SetAsDateTime(EncodeDate(1999, 12, 31)); }, "30029"},
        {"L_TIME", [](platform::Field& f) { f.SetAsDateTime(EncodeTime(18, 0, 1, 0)); }, "30030"},
        {"L_TS", [](platform::Field& f) { f.SetAsDateTime(EncodeDate(2001, 2, 3)); }, "30029"},
    };
    for (const Outside& o : outside) {
        SCOPED_TRACE(o.Column);
        copy.Append();
        copy.FieldByName("ID").SetAsInteger(10);
        std::string message;
        // Setting the field and posting are both inside the try, as the refusal may come from
        // either. If nothing is thrown, the message stays empty and the search for the code fails
        // the test.
        try {
            o.Set(copy.FieldByName(o.Column));
            copy.Post();
        } catch (const platform::Exception& e) {
            message = e.Message();
        }
        EXPECT_NE(message.find(std::string("Native error: ") + o.Code), std::string::npos) << message;
        // Drops the refused record, so the next round can append again and use ID 10 once more.
        copy.Cancel();
    }
    source.Close();
    copy.Close();
}

// The types the wide table leaves out: autoincrements too narrow for its
// rows, and Bytes and VarBytes values as long as the largest page lets a
// record hold.
TEST_F(SQLScriptRoundTrip, NarrowAutoincrementsAndLongByteStringsComeBack) {
    // One record holds two byte strings of up to 30000 bytes, together 60000, which has to fit
    // within a page of 65535.
    constexpr int32_t kPageSize = 65535;
    constexpr size_t kLong = 30000;
    const std::string path = folder.File("narrow-source.qvn");
    TQVNLocalSession creator;
    creator.FDatabaseName = "BIGPAGES";
    creator.FDatabaseFileName = path;
    // The page size has to be chosen before the database is created, so this source lives in its
    // own database and not in the fixture's.
    creator.SetPageSize(kPageSize);
    creator.CreateDatabase();
    auto* database = new TQVNDatabase(owner.get());
    database->SetDatabaseName("BIGPAGES");
    database->SetDatabaseFileName(path);

    tables.push_back(std::make_unique<TQVNTable>(nullptr));
    TQVNTable& source = *tables.back();
    source.SetDatabaseName("BIGPAGES");
    source.SetTableName("NARROW");
    source.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    // These two counters hold few distinct numbers, a byte no more than 256, so the 1000 rows of
    // the wide table would exhaust them. Four rows do not.
    source.AdvFieldDefs().Add("A_SHORT", aftAutoIncShortint, 0, false);
    source.AdvFieldDefs().Add("A_BYTE", aftAutoIncByte, 0, false);
    source.AdvFieldDefs().Add("BIG", aftBytes, kLong, false);
    source.AdvFieldDefs().Add("VBIG", aftVarBytes, kLong, false);
    source.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
    source.CreateTable();
    // The lengths run from empty to the full column size, with the same length in both columns of
    // a row.
    const size_t sizes[] = {0, 1, 3, kLong};
    source.Open();
    int id = 0;
    for (size_t size : sizes) {
        source.Append();
        source.FieldByName("ID").SetAsInteger(id);
        // The row's ID is also the seed, so each row has different bytes.
        SetBytes(source.FieldByName("BIG"), roundtrip::ByteString(size, id));
        SetBytes(source.FieldByName("VBIG"), roundtrip::ByteString(size, id));
        source.Post();
        ++id;
    }
    source.Close();

    // The copy needs the same page size as the source, or the long records would have to fit into
    // the default one.
    TQVNTable& copy = RunInNewDatabase(source, false, "narrow.qvn", kPageSize);
    source.SetIndexName("PK");
    copy.SetIndexName("PK");
    source.Open();
    copy.Open();
    ExpectEqualDefinitions(source, copy);
    // After the loop id equals the number of rows, 4, since it started at 0 and grew once for each
    // size.
    ExpectEqualRows(source, copy, id);
    source.Close();
    copy.Close();
}

// Names that must be quoted read back as the same names.
TEST_F(SQLScriptRoundTrip, QuotedNamesComeBack) {
    // The names need quotes for different reasons: a reserved word, a hyphen, a leading digit, a
    // dot and a space between two-byte characters. The index names add a space and the word
    // SELECT.
    TQVNTable& source = Make("my table",
                             {{"DATE", aftDate}, {"a-b", aftInteger, 0, true}, {"1st", aftString, 10},
                              {"x.y", aftInteger}, {Utf8ToCp932("名 前"), aftString, 10}},
                             {[](TQVNTable& t) {
                                 t.Fields(0).SetAsDateTime(platform::EncodeDate(2024, 5, 6));
                                 t.Fields(1).SetAsInteger(1);
                                 t.Fields(2).SetAsString("one");
                                 t.Fields(3).SetAsInteger(10);
                                 t.Fields(4).SetAsString(Utf8ToCp932("値"));
                             }},
                             [](TQVNTable& t) {
                                 t.AdvIndexDefs().Add("by a-b", "a-b", platform::ixPrimary);
                                 // The quoted names also stand in the descending and
                                 // case-insensitive lists, so those options must find their
                                 // columns again after the names are read back.
                                 t.AdvIndexDefs().Add("SELECT", "1st;x.y", platform::ixUnique, false, "x.y", "1st");
                             });
    // Field names are switched on so the quoted columns also pass through the insert list. With
    // one row there is no order to fix, and no index is selected before the comparison.
    TQVNTable& copy = RunInNewDatabase(source, true, "names.qvn");
    source.Open();
    copy.Open();
    ExpectEqualDefinitions(source, copy);
    ExpectEqualRows(source, copy, 1);
    source.Close();
    copy.Close();
}
