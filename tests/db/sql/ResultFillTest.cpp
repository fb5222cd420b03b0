// An operator's result table is filled from a record buffer of its own,
// inserted through the table's cursor, where no row can be refused: every
// shape is run both ways (through the dataset's insert and post, and from
// the buffer) and must show the same rows in the same order, read forwards
// and backwards, the same row right after the open, the same record count
// and the same error, and leave no result table behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

// Restores the way results are filled, whatever a test set.
struct FillWay {
    bool kept = TQVNAO::FFillsThroughRecordBuffer;
    ~FillWay() { TQVNAO::FFillsThroughRecordBuffer = kept; }
};

// CP932 texts: kana, full-width letters, a trail byte that is a backslash,
// and ASCII that differs in case, trailing blanks and emptiness only.
const std::vector<std::string> kTexts = {"abc",      "ABC",      "abc ",     "",         " ",
                                         "b",        "_x",       "a\\b",     "\x82\xa0", "\x83\x41",
                                         "\x82\x60\x82\x61",     "\x95\x5c", "\x83\x5c", "zz\x82\xa0"};

class ResultFill : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartUp(GetParam()); }

    // Both ways; the dataset's way first. Fails is the error's start a
    // statement must fail with, or nothing for a statement that must run.
    void ExpectBothWaysAlike(const std::string& sql, bool requestLive = false, const std::string& fails = "") {
        TQVNAO::FFillsThroughRecordBuffer = false;
        const Shown posted = ShowResult(sql, requestLive);
        EXPECT_EQ(posted.Error.substr(0, fails.size()), fails) << sql;
        TQVNAO::FFillsThroughRecordBuffer = true;
        EXPECT_EQ(ShowResult(sql, requestLive), posted) << sql << (requestLive ? " (live)" : "");
    }

    // T: ids shuffled, so that ties arrive out of id order; L repeats a
    // long prefix, so order keys reach their cut; doubles with -0 and the
    // extremes; NULLs in every column but the id; a memo and an
    // auto-increment column.
    void MakeRows(int count) {
        std::mt19937 random(20261215);
        const std::vector<int> ids = ShuffledIds(count, random);
        const std::vector<std::string> doubles = {"0", "-0", "1.5", "-1.5", "1E300", "-1E300", "1E-300", "3", ""};
        const std::vector<std::string> dates = {"2024/02/29", "1899/12/30", "2099/12/31", ""};
        Rows rows;
        for (int id : ids) {
            Row row = SortKeyColumns(id, kTexts, random);
            row.push_back(Pick(doubles, random));
            row.push_back(Pick(dates, random));
            row.push_back(random() % 7 == 0 ? "" : (random() % 2 ? "True" : "False"));
            row.push_back(random() % 5 == 0 ? "" : "memo " + Pick(kTexts, random) + std::string(random() % 300, 'm'));
            rows.push_back(std::move(row));
        }
        MakeTable("T",
                  {{"ID", platform::ftInteger, 0},
                   {"S", platform::ftString, 20},
                   {"L", platform::ftString, 250},
                   {"I", platform::ftInteger, 0},
                   {"D", platform::ftFloat, 0},
                   {"DT", platform::ftDate, 0},
                   {"B", platform::ftBoolean, 0},
                   {"M", platform::ftMemo, 0},
                   {"A", platform::ftAutoInc, 0}},
                  rows, {{"TID", "ID"}, {"TD", "D"}});
    }
};

// Sorted results, TOP windows, expressions, joins, groups, subqueries and
// the set operators, with the columns of every kind the rows hold.
TEST_P(ResultFill, EveryShapeShowsTheRowsOfTheDatasetsWay) {
    FillWay way;
    MakeRows(300);
    // A division by zero stops the fill after rows were stored.
    const struct {
        const char* Sql;
        const char* Fails;
    } cases[] = {
        {"SELECT * FROM T ORDER BY S", ""},
        {"SELECT ID, S, L, I, D, DT, B FROM T ORDER BY L DESC", ""},
        {"SELECT ID, D FROM T ORDER BY D, ID DESC", ""},
        {"SELECT TOP 100 ID, D, S FROM T ORDER BY D DESC", ""},
        {"SELECT TOP 7 ID, S FROM T ORDER BY S", ""},
        {"SELECT ID, A FROM T ORDER BY S, ID", ""},
        {"SELECT ID, M FROM T ORDER BY S DESC, ID", ""},
        {"SELECT ID, I * 2 - ID AS X, UPPER(S) AS U FROM T ORDER BY X DESC, ID", ""},
        {"SELECT ID, S FROM T WHERE I > 0 ORDER BY S, ID", ""},
        {"SELECT * FROM T WHERE ID < 0 ORDER BY S", ""},
        {"SELECT ID, S FROM T WHERE ID <= 150 UNION ALL SELECT ID, S FROM T WHERE ID > 150", ""},
        {"SELECT S, I, D FROM T WHERE ID < 0 UNION ALL SELECT S, I, D FROM T WHERE ID < 40", ""},
        {"SELECT S, I, D FROM T WHERE ID < 40 UNION ALL SELECT S, I, D FROM T WHERE ID < 0", ""},
        {"SELECT S FROM T WHERE ID < 0 UNION ALL SELECT S FROM T WHERE ID < 0", ""},
        {"SELECT ID, M FROM T WHERE ID < 30 UNION ALL SELECT ID, M FROM T WHERE ID > 270", ""},
        {"SELECT I, ID FROM T WHERE ID <= 200 UNION SELECT I, ID FROM T WHERE ID > 150", ""},
        {"SELECT I FROM T UNION SELECT I FROM T WHERE ID < 20", ""},
        {"SELECT I, I FROM T WHERE ID < 0 UNION SELECT I, I FROM T WHERE ID < 0", ""},
        {"SELECT S, D FROM T UNION SELECT S, D FROM T WHERE ID < 50", ""},
        {"SELECT S FROM T UNION ALL SELECT S FROM T WHERE ID < 50 ORDER BY 1", ""},
        {"SELECT I FROM T INTERSECT SELECT I FROM T WHERE ID < 40", ""},
        {"SELECT ID, I FROM T EXCEPT SELECT ID, I FROM T WHERE ID < 100", ""},
        {"SELECT DISTINCT I FROM T", ""},
        {"SELECT DISTINCT S, B FROM T", ""},
        {"SELECT I, COUNT(*), SUM(D), MIN(S) FROM T GROUP BY I", ""},
        {"SELECT I, COUNT(*) AS N FROM T GROUP BY I ORDER BY N DESC, I", ""},
        {"SELECT A.ID, B.S, B.D FROM T A, T B WHERE A.ID = B.ID AND A.ID < 60 ORDER BY B.S, A.ID", ""},
        {"SELECT A.ID, B.ID FROM T A LEFT OUTER JOIN T B ON A.I = B.ID ORDER BY A.ID", ""},
        {"SELECT * FROM (SELECT S, I FROM T ORDER BY S) Q WHERE I > 1", ""},
        {"SELECT ID FROM T WHERE S IN (SELECT S FROM T WHERE I = 1) ORDER BY S, ID", ""},
        {"SELECT ID, CAST(S AS INTEGER) FROM T ORDER BY S", "30051"},
        {"SELECT ID, 10 / I FROM T ORDER BY S", "30128"},
        {"SELECT ID, 10 / (I - I) FROM T WHERE ID < 40 UNION ALL SELECT ID, 1 FROM T", "30128"},
        {"SELECT ID, CAST(I AS SHORTINT) * 100 FROM T ORDER BY ID", ""},
        {"SELECT * FROM T ORDER BY NOSUCH", "30195"},
    };
    for (const auto& c : cases) ExpectBothWaysAlike(c.Sql, false, c.Fails);
    ExpectNoLeftovers("the results filled both ways");
}

// A live request, a running transaction and an INTO table, each both ways.
TEST_P(ResultFill, LiveTransactionAndIntoResultsShowTheRowsOfTheDatasetsWay) {
    FillWay way;
    MakeRows(120);
    ExpectBothWaysAlike("SELECT * FROM T ORDER BY S DESC", true);
    ExpectBothWaysAlike("SELECT ID, UPPER(S) AS U FROM T ORDER BY U, ID", true);
    ExpectBothWaysAlike("SELECT ID, S FROM T WHERE ID < 40 UNION ALL SELECT ID, S FROM T WHERE ID > 90", true);
    ShowResult("START TRANSACTION");
    ExpectBothWaysAlike("SELECT ID, S, D FROM T ORDER BY S, ID");
    ExpectBothWaysAlike("SELECT I FROM T WHERE ID < 60 UNION SELECT I FROM T WHERE ID > 30");
    ShowResult("ROLLBACK");
    // The INTO table is read back after the statement that fills it.
    const auto intoBothWays = [&](const std::string& sql) {
        Shown shown[2];
        for (bool buffer : {false, true}) {
            TQVNAO::FFillsThroughRecordBuffer = buffer;
            const Shown made = ShowResult(sql);
            shown[buffer] = ShowResult("SELECT * FROM R");
            shown[buffer].Error += made.Error;
            ShowResult("DROP TABLE R");
        }
        EXPECT_EQ(shown[1], shown[0]) << sql;
        EXPECT_TRUE(shown[0].Error.empty()) << sql << ": " << shown[0].Error;
    };
    intoBothWays("SELECT ID, S, D INTO R FROM T ORDER BY S");
    intoBothWays("SELECT * INTO R FROM (SELECT ID, S FROM T WHERE ID < 50 UNION ALL SELECT ID, S FROM T "
                 "WHERE ID > 100) Q");
    ExpectNoLeftovers("live, transaction and INTO results");
}

// Results of many rows, whose rows outnumber every window a dataset reads
// at once: the rows, and the row a reader is on as the result opens.
TEST_P(ResultFill, ManyRowsShowTheRowsOfTheDatasetsWay) {
    FillWay way;
    MakeRows(2500);
    for (const char* sql : {"SELECT ID, S, D FROM T ORDER BY S DESC, ID", "SELECT TOP 1000 ID, D FROM T ORDER BY D DESC",
                            "SELECT ID, S FROM T WHERE ID <= 1200 UNION ALL SELECT ID, S FROM T WHERE ID > 1200",
                            "SELECT I, ID FROM T WHERE ID <= 2000 UNION SELECT I, ID FROM T WHERE ID > 500"})
        ExpectBothWaysAlike(sql);
    ExpectNoLeftovers("the results of many rows");
}

// Rows wider than the fill's room on the stack take a buffer from the heap:
// the texts reach the last byte of each column, a point lookup and a scan
// alike, with NULLs between.
TEST_P(ResultFill, RowsWiderThanTheStackRoomShowTheRowsOfTheDatasetsWay) {
    FillWay way;
    Rows rows;
    for (int id = 1; id <= 40; ++id)
        rows.push_back({std::to_string(id), id % 5 == 0 ? "" : std::string(800, static_cast<char>('a' + id % 26)),
                        id % 7 == 0 ? "" : std::to_string(id) + std::string(795, 'z') + "end"});
    MakeTable("W", {{"ID", platform::ftInteger, 0}, {"A", platform::ftString, 800}, {"B", platform::ftString, 800}},
              rows, {{"WID", "ID"}});
    for (const char* sql : {"SELECT * FROM W WHERE ID = 7", "SELECT * FROM W WHERE ID = 10", "SELECT B, ID, A FROM W",
                            "SELECT * FROM W WHERE ID > 30 ORDER BY B DESC"})
        ExpectBothWaysAlike(sql);
    ExpectNoLeftovers("the wide results");
}

// A select list a private result table shows from its first open answers
// as one applied after the fill by reopening the table: the same column
// names, rows, row at the open, record count and error, whether the list
// keeps every column in place or drops, moves, renames or repeats them,
// filled either way.
TEST_P(ResultFill, ASelectListShownFromTheOpenAnswersAsOneAppliedAfterTheFill) {
    FillWay fill;
    struct ProjectionWay {
        bool kept = TQVNAO::FProjectsAtOpen;
        ~ProjectionWay() { TQVNAO::FProjectsAtOpen = kept; }
    } projection;
    MakeRows(90);
    struct Seen {
        Shown Result;
        std::vector<std::string> Names;
        bool operator==(const Seen&) const = default;
    };
    const auto see = [&](const std::string& sql, bool live) {
        Seen seen;
        seen.Result = ShowResult(sql, live);
        if (seen.Result.Error.empty() && !processor->Queries.empty())
            if (TQVNDataSet* ds = processor->Queries.back()->GetResultDataset())
                for (int i = 0; i < ds->FieldCount(); ++i) {
                    // An unnamed expression's made-up name differs from run to run.
                    const std::string name = ds->Fields(i).FieldName();
                    seen.Names.push_back(name.rfind("Expr{", 0) == 0 ? "Expr{}" : name);
                }
        return seen;
    };
    const struct {
        const char* Sql;
        bool Live;
        const char* Fails;
    } cases[] = {
        {"SELECT * FROM T WHERE ID < 40", false, ""},
        {"SELECT ID, S AS NAME, D FROM T WHERE I > 0", false, ""},
        {"SELECT S, ID FROM T WHERE ID < 50", false, ""},
        {"SELECT ID AS X, S AS X, I AS X FROM T WHERE ID < 30", false, ""},
        {"SELECT ID, ID, S FROM T WHERE ID < 30", false, ""},
        {"SELECT ID * 2 AS X, UPPER(S), M FROM T WHERE ID < 30", false, ""},
        {"SELECT ID, A, B, DT FROM T WHERE ID < 20", false, ""},
        {"SELECT I * 2 - ID, CASE WHEN D > 0 THEN 'p' ELSE 'n' END FROM T WHERE ID < 0", false, ""},
        {"SELECT Q.X, Q.ID FROM (SELECT ID, S AS X FROM T WHERE ID < 70) Q WHERE Q.ID > 10", false, ""},
        {"SELECT COUNT(*), MAX(S) AS M FROM T", false, ""},
        {"SELECT ID, S FROM T WHERE ID < 40 UNION ALL SELECT ID, S FROM T WHERE ID > 80", false, ""},
        {"SELECT A.ID, B.S FROM T A, T B WHERE A.ID = B.ID AND A.ID < 25", false, ""},
        {"SELECT ID, S AS X FROM T WHERE ID < 30", true, ""},
        {"SELECT ID, 10 / (I - I) FROM T WHERE ID < 40", false, "30128"},
        {"SELECT ID, CAST(S AS INTEGER) AS N FROM T", false, "30051"},
    };
    for (const auto& c : cases)
        for (bool buffer : {false, true}) {
            TQVNAO::FFillsThroughRecordBuffer = buffer;
            TQVNAO::FProjectsAtOpen = false;
            // Both ways are compared on a later run, which refills the
            // table the first run made.
            see(c.Sql, c.Live);
            const Seen applied = see(c.Sql, c.Live);
            EXPECT_EQ(applied.Result.Error.substr(0, std::string(c.Fails).size()), c.Fails) << c.Sql;
            TQVNAO::FProjectsAtOpen = true;
            const Seen shown = see(c.Sql, c.Live);
            EXPECT_EQ(shown.Result, applied.Result) << c.Sql << (buffer ? " (buffer)" : "");
            EXPECT_EQ(shown.Names, applied.Names) << c.Sql << (buffer ? " (buffer)" : "");
        }
    ExpectNoLeftovers("results shown from their first open");
}

// A statement run again refills its last run's result table instead of
// making one: filled either way, through the dataset's inserts (which end
// on the last row) or the record buffer, each later run shows what the
// first run showed, down to the row the result opens on.
TEST_P(ResultFill, ARunThatRefillsTheLastRunsTableShowsWhatTheFirstRunShowed) {
    FillWay way;
    MakeRows(120);
    const char* const texts[] = {
        "SELECT ID, S, D FROM T WHERE ID < 50",
        "SELECT * FROM T WHERE I > 0",
        "SELECT S, ID AS X FROM T WHERE ID >= 30",
        "SELECT ID, S FROM T WHERE ID < 40 UNION ALL SELECT ID, S FROM T WHERE ID > 80",
        "SELECT A.ID, B.S FROM T A, T B WHERE A.ID = B.ID AND A.ID < 25",
        "SELECT ID, I * 2 AS X FROM T WHERE ID > 100",
        "SELECT COUNT(*), MAX(S) AS M FROM T",
        "SELECT ID FROM T WHERE ID < 0",
    };
    for (const char* sql : texts)
        for (const bool buffer : {false, true}) {
            TQVNAO::FFillsThroughRecordBuffer = buffer;
            const Shown first = ShowResult(sql);
            ASSERT_EQ(first.Error, "") << sql;
            for (int run = 2; run <= 3; ++run)
                EXPECT_EQ(ShowResult(sql), first) << sql << ", run " << run << (buffer ? " (buffer)" : " (posted)");
        }
    ExpectNoLeftovers("results refilled by later runs");
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, ResultFill, ::testing::Bool());

// A prepared query whose last result table is emptied and refilled from a
// buffer answers each run as a fresh query filled the dataset's way,
// across changes of rows and of the table's definition.
class RefilledResult : public ddltest::DDLFixture {};

TEST_F(RefilledResult, EachRunAnswersAsAFreshQueryFilledTheDatasetsWay) {
    FillWay way;
    Exec("CREATE TABLE p (id INTEGER, v VARCHAR(10), n INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES (1, 'a', 10), (2, NULL, 20), (3, '\x82\xa0', NULL), (4, 'd', 40), (5, 'e', 50)");
    const char* const texts[] = {"SELECT * FROM p WHERE n >= :lo AND n <= :hi",
                                 "SELECT v, id FROM p WHERE id >= :lo UNION ALL SELECT v, id FROM p WHERE id < :lo",
                                 "SELECT id, v FROM p WHERE id <= :lo ORDER BY v DESC, id"};
    const auto query = [](const std::string& sql) {
        auto q = std::make_unique<TQVNQuery>(nullptr);
        q->SetDatabaseName("DB");
        q->SetSQLText(sql);
        return q;
    };
    const auto bind = [](TQVNQuery& q, int lo, int hi) {
        for (int i = 0; i < q.ParamCount(); ++i) {
            platform::Param& param = q.Params().Items(i);
            param.SetAsInteger(param.Name() == "hi" ? hi : lo);
        }
    };
    std::vector<std::unique_ptr<TQVNQuery>> prepared;
    for (const char* text : texts) {
        prepared.push_back(query(text));
        prepared.back()->Prepare();
    }
    const auto expectSameAsFresh = [&](const std::string& step) {
        for (size_t q = 0; q < prepared.size(); ++q) {
            for (const auto& [lo, hi] : std::vector<std::pair<int, int>>{{10, 50}, {3, 3}, {60, 70}, {0, 40}}) {
                TQVNAO::FFillsThroughRecordBuffer = false;
                std::unique_ptr<TQVNQuery> fresh = query(texts[q]);
                bind(*fresh, lo, hi);
                const std::string expected = ddltest::Outcome(*fresh);
                TQVNAO::FFillsThroughRecordBuffer = true;
                bind(*prepared[q], lo, hi);
                EXPECT_EQ(ddltest::Outcome(*prepared[q]), expected) << step << ": " << texts[q] << " " << lo;
            }
        }
    };
    expectSameAsFresh("as made");
    Exec("UPDATE p SET v = 'x' WHERE id <= 2");
    Exec("INSERT INTO p VALUES (6, NULL, 25)");
    expectSameAsFresh("rows changed");
    Exec("ALTER TABLE p ADD (w INTEGER)");
    Exec("UPDATE p SET w = id * 100");
    expectSameAsFresh("a column added");
    Exec("DELETE FROM p");
    expectSameAsFresh("emptied");
    Exec("DROP TABLE p");
    Exec("CREATE TABLE p (n VARCHAR(6), v INTEGER, id INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO p VALUES ('20', 7, 1), ('30', NULL, 2), ('9', 9, 4)");
    expectSameAsFresh("made again with other types");
}

}  // namespace
