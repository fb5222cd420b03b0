// The make_teikei tool, run as a real process; the file read back here.
#include <gtest/gtest.h>

#include <set>

#include "TeikeiFixture.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNException.h"

using namespace teikeitest;

namespace {

struct ColumnShape {
    const char* Name;
    platform::TFieldType Type;
    bool Required;
};

void ExpectTable(TQVNDatabase& database, const char* table, const std::vector<ColumnShape>& columns,
                 const std::string& primaryFields) {
    TQVNTable t(nullptr);
    t.SetDatabaseName(database.DatabaseName());
    t.SetTableName(table);
    t.Open();
    platform::FieldDefs& defs = t.GetFieldDefs();
    ASSERT_EQ(defs.Count(), static_cast<int>(columns.size())) << table;
    for (size_t i = 0; i < columns.size(); ++i) {
        const platform::FieldDef& d = defs.Items(static_cast<int>(i));
        EXPECT_EQ(d.Name, columns[i].Name) << table;
        EXPECT_EQ(d.DataType, columns[i].Type) << table << "." << d.Name;
        EXPECT_EQ(d.Required, columns[i].Required) << table << "." << d.Name;
    }
    t.GetIndexDefs().Update();
    bool primary = false;
    for (int i = 0; i < t.GetIndexDefs().Count(); ++i) {
        const platform::IndexDef& index = t.GetIndexDefs().Items(i);
        if ((index.Options & platform::ixPrimary) != 0) {
            primary = true;
            EXPECT_EQ(index.Fields, primaryFields) << table;
        }
    }
    EXPECT_TRUE(primary) << table << " has no primary key";
    t.Close();
}

}  // namespace

TEST(MakeTeikei, CreatesBothTablesWithTheirPrimaryKeysReadableInAnotherProcess) {
    BaseFolder folder;
    ASSERT_EQ(RunMakeTeikei({folder.Library()}), 0);
    Reader reader(folder.Library());
    reader.Database().Open();
    ExpectTable(reader.Database(), "CODETBL",
                {{"CODESIKIBETSU", platform::ftString, true},
                 {"CODE", platform::ftInteger, true},
                 {"MEISHO", platform::ftString, false}},
                "CODESIKIBETSU;CODE");
    ExpectTable(reader.Database(), "DATATBL",
                {{"CODE", platform::ftString, true},
                 {"TYPE", platform::ftInteger, false},
                 {"TITLE", platform::ftString, false},
                 {"MEMO", platform::ftMemo, false},
                 {"COUNT", platform::ftInteger, false}},
                "CODE");
}

TEST(MakeTeikei, DemoContentHasCategoriesAndMultiLineTemplatesInCp932) {
    BaseFolder folder;
    ASSERT_EQ(RunMakeTeikei({folder.Library()}), 0);
    Reader reader(folder.Library());
    const Rows categories =
        reader.Select("SELECT * FROM CODETBL ORDER BY CODE", {"CODESIKIBETSU", "CODE", "MEISHO"});
    ASSERT_FALSE(categories.empty());
    for (size_t i = 0; i < categories.size(); ++i) {
        EXPECT_EQ(categories[i][0], "TYPE");
        EXPECT_EQ(categories[i][1], std::to_string(i + 1));
        EXPECT_FALSE(categories[i][2].empty());
    }
    EXPECT_LE(categories.size(), 9u);
    EXPECT_EQ(categories[0][2], Sjis("お知らせ"));

    const Rows templates = reader.Select("SELECT * FROM DATATBL", {"CODE", "TYPE", "TITLE", "MEMO", "COUNT"});
    ASSERT_GE(templates.size(), 4u);
    bool usesName = false;
    std::set<std::string> keys;
    for (const auto& t : templates) {
        EXPECT_EQ(t[0].size(), 13u);
        EXPECT_EQ(t[0][0], '4');
        keys.insert(t[0]);
        EXPECT_GE(std::stoi(t[1]), 1);
        EXPECT_LE(std::stoi(t[1]), 9);
        EXPECT_NE(t[3].find("\r\n"), std::string::npos) << "multi-line body";
        EXPECT_EQ(t[3].substr(t[3].size() - 2), "\r\n");
        // No bare line feed: every break is CRLF.
        for (size_t p = t[3].find('\n'); p != std::string::npos; p = t[3].find('\n', p + 1))
            EXPECT_EQ(t[3][p - 1], '\r');
        EXPECT_EQ(t[4], "0");
        if (t[3].find("[%NAME]") != std::string::npos) usesName = true;
    }
    EXPECT_EQ(keys.size(), templates.size());
    EXPECT_TRUE(usesName);
    EXPECT_EQ(templates[0][2], Sjis("新年のご挨拶"));
}

TEST(MakeTeikei, EmptyGivesBothTablesWithoutRows) {
    BaseFolder folder;
    ASSERT_EQ(RunMakeTeikei({"--empty", folder.Library()}), 0);
    Reader reader(folder.Library());
    EXPECT_TRUE(reader.Select("SELECT * FROM CODETBL", {"CODE"}).empty());
    EXPECT_TRUE(reader.Select("SELECT * FROM DATATBL", {"CODE"}).empty());
}

TEST(MakeTeikei, AnExistingFileIsRefusedAndLeftByteIdentical) {
    BaseFolder folder;
    ASSERT_EQ(RunMakeTeikei({folder.Library()}), 0);
    const std::string before = FileBytes(folder.Library());
    ASSERT_FALSE(before.empty());
    EXPECT_NE(RunMakeTeikei({folder.Library()}), 0);
    EXPECT_NE(RunMakeTeikei({"--empty", folder.Library()}), 0);
    EXPECT_EQ(FileBytes(folder.Library()), before);
}

TEST(MakeTeikei, UsageErrorsCreateNothing) {
    BaseFolder folder;
    EXPECT_NE(RunMakeTeikei({}), 0);
    EXPECT_NE(RunMakeTeikei({"--bogus", folder.Library()}), 0);
    EXPECT_NE(RunMakeTeikei({folder.Library(), folder.Path("OTHER.QVN")}), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.Library()));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("OTHER.QVN")));
}

TEST(MakeTeikei, AFolderThatDoesNotExistFailsWithoutAFile) {
    BaseFolder folder;
    EXPECT_NE(RunMakeTeikei({folder.Path("NO/SUCH/TEIKEI.QVN")}), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("NO")));
}

TEST(MakeTeikei, OpensWithItsPasswordOnlyAndRefusesAnotherWith30445) {
    BaseFolder folder;
    ASSERT_EQ(RunMakeTeikei({folder.Library()}), 0);
    {
        Reader right(folder.Library());
        EXPECT_NO_THROW(right.Database().Open());
    }
    Reader wrong(folder.Library(), "penguin");
    try {
        wrong.Database().Open();
        FAIL() << "opened with another password";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30445);
    }
}
