// SELECT end to end through the processor, on a database file and in
// memory: select lists with expressions and aliases, WHERE with and without
// index scans, DISTINCT, ORDER BY, TOP windows, INTO, live and read-only
// results, and the private result tables left behind by none of them.
#include <gtest/gtest.h>

#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// Each test runs on a database file (false) and in memory (true), on a fresh table T each time.
// SelectInto derives from this class to reuse the same rows.
class SelectExecute : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Nearly every expected result below is worked out from these six rows. QTY holds 5 twice (IDs
    // 1 and 3), 3 twice (IDs 2 and 6), 8 once and one NULL, written as the empty text in row 4.
    // Changing a row means working those results out again.
    void SetUp() override {
        StartUp(GetParam());
        MakeTable("T",
                  {{"ID", platform::ftInteger, 0}, {"NAME", platform::ftString, 20}, {"QTY", platform::ftInteger, 0}},
                  {{"1", "apple", "5"},
                   {"2", "pear", "3"},
                   {"3", "plum", "5"},
                   {"4", "fig", ""},
                   {"5", "kiwi", "8"},
                   {"6", "lime", "3"}},
                  {{"BY_QTY", "QTY"}});
    }
};

TEST_P(SelectExecute, StarReturnsEveryRowAndColumn) {
    const Rows rows = Query("SELECT * FROM T");
    // An ASSERT, because the lines below index into rows and must not run on a shorter result.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (Row{"1", "apple", "5"}));
    EXPECT_EQ(rows[3], (Row{"4", "fig", "<null>"}));
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"ID", "NAME", "QTY"}));
}

TEST_P(SelectExecute, ProjectionsExpressionsAndAliases) {
    Rows rows = Query("SELECT NAME, ID FROM T WHERE ID <= 2");
    EXPECT_EQ(rows, (Rows{{"apple", "1"}, {"pear", "2"}}));
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"NAME", "ID"}));

    rows = Query("SELECT ID * 10 AS TEN, NAME AS N FROM T WHERE ID = 3");
    EXPECT_EQ(rows, (Rows{{"30", "plum"}}));
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"TEN", "N"}));

    // A computed column without alias is named Expr and a braced GUID.
    Query("SELECT ID + 1 FROM T WHERE ID = 1");
    const std::string name = ResultNames().at(0);
    // rfind with start 0 can match only at the very beginning, so this is a test for the prefix.
    EXPECT_EQ(name.rfind("Expr{", 0), 0u) << name;
    // Four characters for Expr and 38 for the GUID: 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(name.size(), 4u + 38u) << name;

    // A column listed twice: the second is a_1.
    rows = Query("SELECT ID, ID FROM T WHERE ID = 2");
    EXPECT_EQ(rows, (Rows{{"2", "2"}}));
    EXPECT_EQ(ResultNames(), (std::vector<std::string>{"ID", "ID_1"}));
}

// The root's select-list columns read the result fields they were stored
// in, also when the select list orders them unlike the input.
TEST_P(SelectExecute, TheRootsColumnsReadTheirOwnFields) {
    Query("SELECT NAME, ID * 10 AS T, ID FROM T WHERE ID = 2");
    // The statement just run is the last one in Queries and stays there until the next run, so its
    // operator tree can be read directly. The cast is unchecked and holds only because the text
    // above is a SELECT.
    TQVNAO& root = *static_cast<TQVNSQLCursorCommand&>(*processor->Queries.back()).RootAO;
    root.First();
    std::vector<std::string> values;
    // FResultFieldsOrder gives, for each place in the select list, the field to read. Walking it
    // must yield NAME, the computed T and ID in that order, although T stores ID before NAME.
    for (int32_t i = 0; i < root.FResultFieldsOrder.ItemCount(); ++i) {
        TQVNVariant value;
        root.GetFieldValue(value, root.FResultFieldsOrder.Item(i), true, false);
        values.push_back(value.AsAnsiString());
    }
    EXPECT_EQ(values, (std::vector<std::string>{"pear", "20", "2"}));
}

TEST_P(SelectExecute, WhereFiltersWithAndWithoutAnIndex) {
    struct Case {
        const char* Where;
        std::vector<std::string> Ids;
    };
    // Ids are listed in ascending order, as the loop sorts what it reads before comparing. QTY > 3
    // keeps 5, 5 and 8, which are IDs 1, 3 and 5.
    const Case cases[] = {
        {"QTY = 5", {"1", "3"}},                       // index on QTY
        {"QTY > 3", {"1", "3", "5"}},                  // index range
        {"QTY IS NULL", {"4"}},                        // null test
        {"NAME = 'kiwi'", {"5"}},                      // no index
        {"QTY = 3 AND NAME <> 'pear'", {"6"}},         // index plus filter
        {"QTY = 3 OR ID = 1", {"1", "2", "6"}},        // no scan for OR
        // A column against a constant compares two-valued: NULL >= 5 is false.
        {"NOT (QTY >= 5)", {"2", "4", "6"}},
        {"ID BETWEEN 2 AND 4", {"2", "3", "4"}},
        {"NAME LIKE 'p%'", {"2", "3"}},
    };
    for (const Case& c : cases) {
        Rows rows = Query(std::string("SELECT ID FROM T WHERE ") + c.Where);
        std::vector<std::string> ids;
        for (const Row& r : rows) ids.push_back(r[0]);
        // An index scan may deliver rows in key order rather than table order, so the order is
        // taken out of the comparison. Sorting as text is the same as sorting by number here,
        // since every ID has one digit.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.Ids) << c.Where;
    }
    // The same prepared text runs twice with the same answer.
    EXPECT_EQ(Query("SELECT ID FROM T WHERE QTY = 5").size(), 2u);
    EXPECT_EQ(Read().size(), 2u);
    EXPECT_EQ(Query("SELECT ID FROM T WHERE QTY = 5").size(), 2u);
}

TEST_P(SelectExecute, OrderByNamesNumbersAliasesAndHiddenColumns) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    // Each case needs at least one expected row, because the loop takes the column count from
    // Expected[0]. In the QTY DESC, ID case the quantities run 8, 5, 5, 3, 3 and ID settles the
    // ties, which gives 5, 1, 3, 2, 6.
    const Case cases[] = {
        {"SELECT ID FROM T WHERE ID < 4 ORDER BY NAME DESC", {{"3"}, {"2"}, {"1"}}},
        {"SELECT NAME, ID FROM T WHERE ID < 4 ORDER BY 2 DESC", {{"plum", "3"}, {"pear", "2"}, {"apple", "1"}}},
        {"SELECT NAME AS N FROM T WHERE ID > 3 ORDER BY N", {{"fig"}, {"kiwi"}, {"lime"}}},
        {"SELECT ID * 2 AS D FROM T WHERE ID > 3 ORDER BY D DESC", {{"12"}, {"10"}, {"8"}}},
        {"SELECT ID FROM T WHERE QTY IS NOT NULL ORDER BY QTY DESC, ID", {{"5"}, {"1"}, {"3"}, {"2"}, {"6"}}},
        {"SELECT T.ID FROM T WHERE ID > 4 ORDER BY T.NAME", {{"5"}, {"6"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
        // A column used only for sorting is not shown.
        EXPECT_EQ(ResultNames().size(), c.Expected[0].size()) << c.Sql;
    }
    // Positions count from 1 up to the length of the select list, so with two columns both 0 and 3
    // fall outside and fail with the same code.
    for (const char* sql : {"SELECT ID, NAME FROM T ORDER BY 3", "SELECT ID, NAME FROM T ORDER BY 0"}) {
        const sqltest::Failure f = Fails(sql);
        EXPECT_EQ(f.Code, 20243) << sql;
    }
    EXPECT_EQ(Fails("SELECT ID, NAME FROM T ORDER BY 3").Message, "Invalid field number in ORDER BY clause: 3");
    // An unknown name has its own code and message, apart from those of a position out of range.
    const sqltest::Failure missing = Fails("SELECT ID FROM T ORDER BY NOPE");
    EXPECT_EQ(missing.Code, 30195);
    EXPECT_EQ(missing.Message, "Column 'NOPE' from ORDER BY clause not found");
}

TEST_P(SelectExecute, DistinctKeepsEachRowOnce) {
    // Duplicates not adjacent in table order, and NULLs equal to each other.
    EXPECT_EQ(Query("SELECT DISTINCT QTY FROM T ORDER BY QTY"), (Rows{{"<null>"}, {"3"}, {"5"}, {"8"}}));
    // Without ORDER BY the order is open, so the rows are sorted as text here. That puts <null>
    // last, as '<' comes after the digits, whereas ORDER BY above puts NULL first.
    Rows rows = Query("SELECT DISTINCT QTY FROM T");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{"3"}, {"5"}, {"8"}, {"<null>"}}));
    rows = Query("SELECT DISTINCT QTY * 2 AS Q2 FROM T WHERE QTY IS NOT NULL");
    std::sort(rows.begin(), rows.end());
    // In text order 10 and 16 come before 6.
    EXPECT_EQ(rows, (Rows{{"10"}, {"16"}, {"6"}}));
}

TEST_P(SelectExecute, TopTakesItsWindowOnceOverTheFilteredOrderedRows) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    // The window is cut after filtering, DISTINCT and sorting. QTY <> 5 leaves IDs 2, 5 and 6,
    // because the NULL of ID 4 does not match, so TOP 2, 2 gives 5 and 6. QTY < 9 by QTY DESC, ID
    // starts 5, 1, 3, and its rows 2 and 3 are 1 and 3. DISTINCT leaves 3, 5, 8, of which the last
    // two are taken. TOP 3, 5 finds only two rows from the fifth on and returns those without an
    // error.
    const Case cases[] = {
        {"SELECT TOP 0 ID FROM T", {}},
        {"SELECT TOP 10 ID FROM T WHERE ID > 4", {{"5"}, {"6"}}},
        {"SELECT TOP 2 ID FROM T ORDER BY ID DESC", {{"6"}, {"5"}}},
        // Rows 2 and 3 of the filtered rows (2, 3, 5, 6 have QTY <> 5 or NULL excluded).
        {"SELECT TOP 2, 2 ID FROM T WHERE QTY <> 5", {{"5"}, {"6"}}},
        {"SELECT TOP 2, 2 ID FROM T WHERE QTY < 9 ORDER BY QTY DESC, ID", {{"1"}, {"3"}}},
        {"SELECT TOP 2, 3 ID * 10 AS X FROM T WHERE ID > 1", {{"40"}, {"50"}}},
        {"SELECT DISTINCT TOP 2, 2 QTY FROM T WHERE QTY IS NOT NULL ORDER BY QTY", {{"5"}, {"8"}}},
        {"SELECT TOP 3, 5 ID FROM T", {{"5"}, {"6"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
}

TEST_P(SelectExecute, LiveOnlyForAPlainSingleTableQuery) {
    struct Case {
        const char* Sql;
        bool Live;
    };
    // A computed column, a column listed twice or a TOP window makes the result read-only. WHERE,
    // ORDER BY and DISTINCT on a single column do not.
    const Case cases[] = {
        {"SELECT * FROM T", true},
        {"SELECT ID, NAME FROM T WHERE QTY = 5 ORDER BY NAME", true},
        {"SELECT DISTINCT QTY FROM T", true},
        {"SELECT ID * 2 FROM T", false},
        {"SELECT ID, ID FROM T", false},
        {"SELECT TOP 2 ID FROM T", false},
    };
    for (const Case& c : cases) {
        // The second argument asks for a live result. Where that is not possible the query still
        // succeeds and ReadOnly tells the caller; without the request even a plain query is
        // read-only.
        Query(c.Sql, true);
        EXPECT_EQ(processor->ReadOnly(), !c.Live) << c.Sql;
        Query(c.Sql, false);
        EXPECT_TRUE(processor->ReadOnly()) << c.Sql;
    }
    // A live result writes through to the table.
    Query("SELECT ID, NAME FROM T WHERE ID = 2", true);
    // The dataset belongs to the last statement, which the next Query frees, so ds must not be
    // used after the Post. Fields counts from 0, which makes Fields(1) the NAME column.
    TQVNDataSet* ds = processor->Queries.back()->GetResultDataset();
    ds->Edit();
    ds->Fields(1).SetAsString("quince");
    ds->Post();
    // A new statement reads T itself, so the changed name can only come from the table and not
    // from the edited result.
    EXPECT_EQ(Query("SELECT NAME FROM T WHERE ID = 2"), (Rows{{"quince"}}));
}

// An equality or IS NULL on a unique key finds its one row, and texts that
// differ only in case stay apart: the same rows through the index as
// without it.
TEST_P(SelectExecute, EqualitiesOnAUniqueIndexFindTheirRows) {
    Query("CREATE TABLE U (ID INTEGER, K INTEGER, S VARCHAR(10), UNIQUE INDEX UK (K), UNIQUE INDEX US (S))");
    Query("INSERT INTO U VALUES (1, NULL, 'a'), (2, 5, 'b'), (3, 7, 'B'), (4, 9, NULL)");
    for (const char* where : {"K IS NULL", "S IS NULL", "K = 5", "K = 6", "S = 'B'", "S = 'b'", "UPPER(S) = 'B'"}) {
        const Rows indexed = Query(std::string("SELECT ID FROM U WHERE ") + where + " ORDER BY ID");
        // ID < 0 is true for no row, so it leaves the answer alone, but the OR keeps the condition
        // from being served by an index scan. The parentheses hold the tested condition together
        // as one operand.
        const Rows plain = Query(std::string("SELECT ID FROM U WHERE (") + where + ") OR ID < 0 ORDER BY ID");
        EXPECT_EQ(indexed, plain) << where;
    }
    // The loop only shows that both ways agree; these two fix what the answer is. 'B' alone
    // matches row 3, while UPPER(S) brings in 'b' from row 2 as well.
    EXPECT_EQ(Query("SELECT ID FROM U WHERE S = 'B'"), (Rows{{"3"}}));
    EXPECT_EQ(Query("SELECT ID FROM U WHERE UPPER(S) = 'B' ORDER BY ID"), (Rows{{"2"}, {"3"}}));
}

TEST_P(SelectExecute, HavingWithoutGroupingIsRefused) {
    const sqltest::Failure f = Fails("SELECT ID FROM T HAVING ID > 5");
    EXPECT_EQ(f.Code, 20244);
    EXPECT_EQ(f.Message, "'Having' condition is not applicable");
}

TEST_P(SelectExecute, SelectErrors) {
    struct Case {
        const char* Sql;
        int32_t Code;
    };
    const Case cases[] = {
        {"SELECT NOPE FROM T", 10305},
        {"SELECT U.ID FROM T", 30327},
        {"SELECT ID FROM MISSING", 10303},
    };
    for (const Case& c : cases) EXPECT_EQ(Fails(c.Sql).Code, c.Code) << c.Sql;
    const sqltest::Failure f = Fails("SELECT ID FROM MISSING");
    // Only the start of the message is compared, up to the colon; the reason that follows is left
    // open. The InMemory digit follows the storage the test runs on.
    EXPECT_EQ(f.Message.rfind(std::string("Error on opening table \"MISSING\" (InMemory = ") +
                                  (GetParam() ? "1" : "0") + ") in SQL query: ",
                              0),
              0u)
        << f.Message;
    // The processor stays usable.
    EXPECT_EQ(Query("SELECT ID FROM T WHERE ID = 1"), (Rows{{"1"}}));
}

TEST_P(SelectExecute, NoResultTableOutlivesItsStatement) {
    const char* good[] = {
        "SELECT ID * 2 FROM T",
        "SELECT DISTINCT QTY FROM T ORDER BY QTY",
        "SELECT TOP 2, 2 ID FROM T ORDER BY NAME",
        "SELECT NAME FROM T ORDER BY QTY",
    };
    // Each statement is run twice, to free its tables in both possible ways: by the next
    // statement, and by destroying the processor.
    for (const char* sql : good) {
        Query(sql);
        // Shows that the statement did make a result table. Without this the empty lists below
        // would prove nothing.
        EXPECT_FALSE(LeftoverResultTables().empty()) << sql;
        // The next run frees the statement before it starts.
        Query("SELECT ID FROM T", true);
        // The statement in between is plain and live, so it makes no result table of its own and
        // the list must be empty while it is still open.
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{}) << sql;
        Query(sql);
        processor.reset();
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{}) << sql;
        // Query needs a processor, so each reset is followed by a new one on the same context
        // before the loop goes on.
        processor = std::make_unique<TQVNSQLProcessor>(&context);
    }
    // Failures mid-fill: a division by zero at some row, a failing copy.
    const char* bad[] = {
        "SELECT 10 / (ID - 4) FROM T",
        "SELECT ID FROM T ORDER BY 9",
    };
    // ID - 4 becomes zero at the fourth row, when three rows have already been computed. ORDER BY
    // 9 names a position beyond the one selected column. The error is swallowed, since only the
    // tables left behind are of interest here.
    for (const char* sql : bad) {
        try {
            Query(sql);
        } catch (const EQVNException&) {
        }
        processor.reset();
        EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{}) << sql;
        processor = std::make_unique<TQVNSQLProcessor>(&context);
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SelectExecute, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace

namespace {

class SelectInto : public SelectExecute {
protected:
    // The column names of the table TableRows read last.
    std::vector<std::string> names;
    // Reads the table and then deletes it, so that the next statement can create the same name
    // again; a second call for one table finds nothing to open. With memory set, databaseName is
    // ignored. The column names go into the member names and replace those of the previous call.
    Rows TableRows(const std::string& databaseName, const std::string& tableName, bool memory = false) {
        TQVNTable t(nullptr);
        if (memory)
            t.SetInMemory(true);
        else
            t.SetDatabaseName(databaseName);
        t.SetTableName(tableName);
        t.Open();
        names.clear();
        for (int i = 0; i < t.FieldCount(); ++i) names.push_back(t.Fields(i).FieldName());
        Rows rows;
        t.First();
        while (!t.Eof()) {
            Row row;
            for (int i = 0; i < t.FieldCount(); ++i)
                row.push_back(t.Fields(i).IsNull() ? "<null>" : t.Fields(i).AsString());
            rows.push_back(row);
            t.Next();
        }
        // The table is closed before it is deleted, since it cannot be dropped while this object
        // has it open.
        t.Close();
        t.DeleteTable();
        return rows;
    }
    bool TableExists(const std::string& databaseName, const std::string& tableName) {
        // This local list hides the member of the same name, so asking for a table does not
        // disturb the column names TableRows left there.
        std::vector<std::string> names;
        DefaultSession()->GetTableNames(databaseName, names);
        for (const std::string& n : names)
            if (n == tableName) return true;
        return false;
    }
};

TEST_P(SelectInto, TheRowsLandInTheNamedTable) {
    const std::string db = GetParam() ? "MEMORY" : "DB";
    struct Case {
        const char* Sql;
        bool Live;
        Rows Expected;
    };
    // X serves every case, which works because TableRows deletes it each time. The expected rows
    // are in stored order, so the last case also shows that ORDER BY decides the order of writing:
    // 4 before 2.
    const Case cases[] = {
        // A plain table root copies the table; any other tree writes it.
        {"SELECT * INTO X FROM T WHERE ID < 3", true, {{"1", "apple", "5"}, {"2", "pear", "3"}}},
        {"SELECT ID, NAME INTO X FROM T WHERE ID < 3", false, {{"1", "apple"}, {"2", "pear"}}},
        {"SELECT NAME AS N, ID INTO X FROM T WHERE ID < 3", false, {{"apple", "1"}, {"pear", "2"}}},
        {"SELECT NAME AS N, ID INTO X FROM T WHERE ID < 3", true, {{"apple", "1"}, {"pear", "2"}}},
        {"SELECT ID * 2 AS D INTO X FROM T WHERE ID < 3 ORDER BY D DESC", false, {{"4"}, {"2"}}},
    };
    for (const Case& c : cases) {
        Query(c.Sql, c.Live);
        EXPECT_EQ(TableRows(db, "X"), c.Expected) << c.Sql;
        // The names stored in the table must equal those the statement reports, aliases included.
        EXPECT_EQ(names, ResultNames()) << c.Sql;
    }
    // IMMEDIATE: the tree writes the memory table itself.
    Query("SELECT ID INTO MEMORY IMMEDIATE Y FROM T WHERE QTY = 3");
    EXPECT_EQ(Query("SELECT ID FROM MEMORY Y ORDER BY ID"), (Rows{{"2"}, {"6"}}));
    // The SELECT just run may still hold Y open, so its processor goes first; TableRows then reads
    // and deletes the table.
    processor.reset();
    EXPECT_EQ(TableRows("MEMORY", "Y", true), (Rows{{"2"}, {"6"}}));
    processor = std::make_unique<TQVNSQLProcessor>(&context);
    Query("SELECT ID INTO MEMORY Z FROM T WHERE QTY = 8");
    EXPECT_EQ(TableRows("MEMORY", "Z", true), (Rows{{"5"}}));
}

// The database part of the INTO table is honoured on both paths.
TEST_P(SelectInto, ADatabasePartPutsTheTableThere) {
    const std::string other = folder.File("other.qvn");
    {
        // The block ends the creating session before the new file is opened again under the name
        // OTHER.
        TQVNLocalSession creator;
        creator.FDatabaseName = "OTHER";
        creator.FDatabaseFileName = other;
        creator.CreateDatabase();
    }
    auto* second = new TQVNDatabase(owner.get());
    second->SetDatabaseName("OTHER");
    second->SetDatabaseFileName(other);
    // Live and not live take the two ways of writing, copying the root table or letting the tree
    // write. X is deleted by TableRows in each round, so the second does not meet the table of the
    // first.
    for (bool live : {true, false}) {
        Query("SELECT ID, NAME INTO OTHER.X FROM T WHERE ID = 4", live);
        if (GetParam()) {
            // A query in memory puts every table it makes there.
            EXPECT_FALSE(TableExists("OTHER", "X")) << live;
            EXPECT_EQ(TableRows("MEMORY", "X", true), (Rows{{"4", "fig"}})) << live;
            continue;
        }
        EXPECT_FALSE(TableExists("DB", "X")) << live;
        EXPECT_EQ(TableRows("OTHER", "X"), (Rows{{"4", "fig"}})) << live;
    }
    if (GetParam()) return;
    // A database the session cannot open: an error, and nothing written.
    for (bool live : {true, false}) {
        try {
            // Reaching the line after this one means no error came, and that is the failure. The
            // catch is wide because the test asks only that the statement fails, not how.
            Query("SELECT ID INTO NOWHERE.X FROM T", live);
            ADD_FAILURE() << live;
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(TableExists(GetParam() ? "MEMORY" : "DB", "X")) << live;
        EXPECT_FALSE(TableExists("OTHER", "X")) << live;
    }
    processor.reset();
    EXPECT_EQ(LeftoverResultTables(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SelectInto, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace

namespace {

// Column names in code page 932 whose trail bytes are ASCII letters: ヂ ends
// in 'a' and ア in 'A', so upper-casing byte by byte would take one for the
// other.
class SelectNames : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        // The two names differ only in the second byte, 0x61 against 0x41. The values are chosen
        // so that the columns sort differently: the first runs 3, 1, 2, 1 and the second 1, 2, 3,
        // 4.
        MakeTable("J", {{"\x83\x61", platform::ftInteger, 0}, {"\x83\x41", platform::ftInteger, 0}},
                  {{"3", "1"}, {"1", "2"}, {"2", "3"}, {"1", "4"}});
    }
    // These repeat the column names given in SetUp, first and second column, and must stay the
    // same bytes.
    const std::string ji = "\x83\x61";
    const std::string a = "\x83\x41";
};

TEST_P(SelectNames, JapaneseNamesInOrderByAndDistinctMatchByCharacter) {
    // Sorting by the first column puts its two 1s in front, with 2 and 4 in the second, then 3,
    // then 1. Had the names been taken for each other, the result would be 1, 2, 3, 4.
    EXPECT_EQ(Query("SELECT " + a + " FROM J ORDER BY " + ji + ", " + a), (Rows{{"2"}, {"4"}, {"3"}, {"1"}}));
    EXPECT_EQ(Query("SELECT " + ji + " AS " + a + "X FROM J ORDER BY " + a + "X DESC"),
              (Rows{{"3"}, {"2"}, {"1"}, {"1"}}));
    Rows rows = Query("SELECT DISTINCT " + ji + " FROM J");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(ResultNames(), std::vector<std::string>{ji});
    EXPECT_EQ(Query("SELECT " + a + " FROM J WHERE " + ji + " = 1 ORDER BY 1"), (Rows{{"2"}, {"4"}}));
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SelectNames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

class SelectDistinct : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }
};

TEST_P(SelectDistinct, RowsDifferingOnlyAtTheEndOfLongStringsAreBothKept) {
    // The strings agree in their first 240 characters and differ only in the last, so a comparison
    // that stops short of it would merge them. With 241 characters they still fit the column of
    // 250.
    const std::string base(240, 'q');
    MakeTable("L", {{"S", platform::ftString, 250}, {"N", platform::ftInteger, 0}},
              {{base + "a", "1"}, {base + "b", "2"}, {base + "a", "3"}, {base + "b", "4"}, {"", "5"}, {"", "6"}});
    Rows rows = Query("SELECT DISTINCT S FROM L");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{"<null>"}, {base + "a"}, {base + "b"}}));
    rows = Query("SELECT DISTINCT S FROM L WHERE N > 1 ORDER BY S");
    // N > 1 drops the first row only, and its text comes back in row 3, so the three values are
    // the same as before.
    EXPECT_EQ(rows, (Rows{{"<null>"}, {base + "a"}, {base + "b"}}));
    // Computed, so the operator's own unique index decides.
    rows = Query("SELECT DISTINCT S, N - N AS Z FROM L");
    std::sort(rows.begin(), rows.end());
    // N - N is 0 in every row, so Z cannot tell rows apart and the long strings alone decide which
    // are kept.
    EXPECT_EQ(rows, (Rows{{"<null>", "0"}, {base + "a", "0"}, {base + "b", "0"}}));
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, SelectDistinct, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
