// The template store's operations against a real library file.
#include <QCoreApplication>
#include <QTimer>
#include <set>

#include "StoreFixture.h"

using teikeitest::Rows;
using teikeitest::Sjis;

namespace {

TTemplateRecord Record(const std::string& code, int32_t type, const std::string& title, const std::string& memo) {
    TTemplateRecord r;
    r.Code = code;
    r.Type = type;
    r.Title = title;
    r.Memo = memo;
    return r;
}

constexpr const char* kDemoKey = "4260101090200";  // "ご来店のお礼", category 6

}  // namespace

// Each operation runs exactly its statement text, with the effect it names.
TEST_F(TemplateStoreTest, EveryOperationRunsItsStatementVerbatim) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* sql;
        std::function<void()> check;
    };
    TTemplateRecord record;
    const std::vector<Case> cases = {
        {"categories", [&] { window->LoadCategories("TYPE", window->cmbType); },
         "SELECT * FROM [CODETBL] WHERE [CODESIKIBETSU] = :CODE ORDER BY [CODE]",
         [&] { EXPECT_EQ(window->cmbType->count(), 9); }},
        {"all templates",
         [&] {
             TEditForm::AddEntry(window->cmbType, Sjis("99 全て表示"));
             window->cmbType->setCurrentIndex(window->cmbType->count() - 1);
             window->FillList(window->lstMeisai);
         },
         "SELECT * FROM DATATBL", [&] { EXPECT_EQ(window->lstMeisai->topLevelItemCount(), 5); }},
        {"one category",
         [&] {
             window->cmbType->setCurrentIndex(5);  // "06 お礼"
             window->FillList(window->lstMeisai);
         },
         "SELECT * FROM DATATBL WHERE TYPE = :TYPE ",
         [&] {
             ASSERT_EQ(window->lstMeisai->topLevelItemCount(), 1);
             EXPECT_EQ(TTeikeiForm::CellText(window->lstMeisai->topLevelItem(0), tcCode), kDemoKey);
         }},
        {"read", [&] { EXPECT_TRUE(window->ReadTemplate(kDemoKey, &record)); },
         "SELECT * FROM DATATBL WHERE CODE = :CODE  ORDER BY CODE",
         [&] {
             EXPECT_EQ(record.Code, kDemoKey);
             EXPECT_EQ(record.Title, Sjis("ご来店のお礼"));
             EXPECT_EQ(record.Type, 6);
         }},
        {"insert",
         [&] {
             TTemplateRecord r = Record("4991231235959", 2, Sjis("題"), "a\r\n");
             EXPECT_TRUE(window->InsertTemplate(&r));
         },
         "INSERT INTO DATATBL( CODE, TYPE, TITLE, MEMO,  COUNT ) VALUES (    :CODE,   :TYPE,  :TITLE,   :MEMO,   :COUNT )",
         [&] {
             EXPECT_EQ(Table("SELECT * FROM DATATBL WHERE CODE = '4991231235959'", {"TYPE", "TITLE", "MEMO", "COUNT"}),
                       (Rows{{"2", Sjis("題"), "a\r\n", "0"}}));
         }},
        {"update",
         [&] {
             TTemplateRecord r = Record("4991231235959", 7, "T2", "b\r\nc\r\n");
             EXPECT_TRUE(window->UpdateTemplate(&r));
         },
         " UPDATE DATATBL SET  TYPE =:TYPE,  TITLE =:TITLE,  MEMO =:MEMO  WHERE CODE =:CODE ",
         [&] {
             EXPECT_EQ(Table("SELECT * FROM DATATBL WHERE CODE = '4991231235959'", {"TYPE", "TITLE", "MEMO", "COUNT"}),
                       (Rows{{"7", "T2", "b\r\nc\r\n", "0"}}));
         }},
        {"use count", [&] { EXPECT_TRUE(window->IncrementUseCount("4991231235959", 4)); },
         " UPDATE DATATBL SET  COUNT =:COUNT  WHERE CODE =:CODE ",
         [&] {
             EXPECT_EQ(Table("SELECT * FROM DATATBL WHERE CODE = '4991231235959'", {"COUNT"}), (Rows{{"4"}}));
         }},
        {"delete", [&] { EXPECT_TRUE(window->DeleteTemplate("4991231235959")); },
         "DELETE FROM DATATBL WHERE  CODE = :CODE",
         [&] { EXPECT_TRUE(Table("SELECT CODE FROM DATATBL WHERE CODE = '4991231235959'", {"CODE"}).empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(window->qryList->SQL(), std::vector<std::string>{c.sql});
        EXPECT_FALSE(window->qryList->Active());
        c.check();
    }
}

TEST_F(TemplateStoreTest, CategoriesAreTwoDigitEntriesOfTheirKindInCodeOrder) {
    Exec("INSERT INTO CODETBL (CODESIKIBETSU, CODE, MEISHO) VALUES ('TYPE', 0, 'ZERO')");
    Exec("INSERT INTO CODETBL (CODESIKIBETSU, CODE, MEISHO) VALUES ('OTHER', 5, 'NOT A CATEGORY')");
    QComboBox box;
    box.addItem("stale");
    window->LoadCategories("TYPE", &box);
    ASSERT_EQ(box.count(), 10);
    EXPECT_EQ(TEditForm::EntryText(&box, 0), "00 ZERO");
    EXPECT_EQ(TEditForm::EntryText(&box, 1), Sjis("01 お知らせ"));
    EXPECT_EQ(TEditForm::EntryText(&box, 9), Sjis("09 その他"));
    EXPECT_EQ(box.itemText(1), QString::fromUtf8("01 お知らせ"));
    // The database is closed again after a read that succeeded.
    EXPECT_FALSE(window->Database1->Connected());
}

TEST_F(TemplateStoreTest, FillListRowsCarryNumberKeyCategoryTitleBodyAndCount) {
    Exec("UPDATE DATATBL SET COUNT = 42 WHERE CODE = '4260101090200'");
    window->FillList(window->lstMeisai);
    ASSERT_EQ(window->lstMeisai->topLevelItemCount(), 5);
    EXPECT_EQ(ListColumn(tcNumber), (std::vector<std::string>{"001", "002", "003", "004", "005"}));
    const std::vector<std::string> keys = ListColumn(tcCode);
    const auto row = static_cast<int>(std::find(keys.begin(), keys.end(), kDemoKey) - keys.begin());
    ASSERT_LT(row, 5);
    QTreeWidgetItem* item = window->lstMeisai->topLevelItem(row);
    EXPECT_EQ(TTeikeiForm::CellText(item, tcCategory), Sjis("06 お礼"));
    EXPECT_EQ(TTeikeiForm::CellText(item, tcTitle), Sjis("ご来店のお礼"));
    EXPECT_EQ(TTeikeiForm::CellText(item, tcBody),
              Sjis("先日はご来店いただき、誠にありがとうございました。\r\nまたのお越しをスタッフ一同お待ちしております。\r\n"));
    EXPECT_EQ(TTeikeiForm::CellText(item, tcCount), "00042");
    EXPECT_EQ(item->text(tcTitle), QString::fromUtf8("ご来店のお礼"));
    EXPECT_FALSE(window->Database1->Connected());
    EXPECT_FALSE(window->Filling);

    // A template whose category has no entry shows an empty category text.
    Exec("UPDATE DATATBL SET TYPE = 55 WHERE CODE = '4260101090200'");
    window->FillList(window->lstMeisai);
    for (int i = 0; i < window->lstMeisai->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = window->lstMeisai->topLevelItem(i);
        if (TTeikeiForm::CellText(it, tcCode) == kDemoKey) { EXPECT_EQ(TTeikeiForm::CellText(it, tcCategory), ""); }
    }
}

TEST_F(TemplateStoreTest, ReadTemplateOfAMissingKeyAnswersFalseAndLeavesTheRecord) {
    TTemplateRecord record = Record("KEEP", 3, "title", "memo");
    record.Count = 9;
    EXPECT_FALSE(window->ReadTemplate("4000000000000", &record));
    EXPECT_EQ(record.Code, "KEEP");
    EXPECT_EQ(record.Title, "title");
    EXPECT_EQ(record.Memo, "memo");
    EXPECT_EQ(record.Type, 3);

    // A found row fills all but the count; the database stays connected.
    EXPECT_TRUE(window->ReadTemplate(kDemoKey, &record));
    EXPECT_EQ(record.Code, kDemoKey);
    EXPECT_EQ(record.Count, 9);
    EXPECT_TRUE(window->Database1->Connected());
    window->CloseDatabase();
    EXPECT_FALSE(window->Database1->Connected());
}

TEST_F(TemplateStoreTest, EmptyKeysRunNoStatement) {
    EXPECT_FALSE(window->DeleteTemplate(""));
    EXPECT_TRUE(window->qryList->SQL().empty());
    EXPECT_FALSE(window->IncrementUseCount("", 5));
    EXPECT_TRUE(window->qryList->SQL().empty());
    EXPECT_FALSE(window->InsertTemplate(nullptr));
    EXPECT_FALSE(window->UpdateTemplate(nullptr));
    EXPECT_EQ(Table("SELECT CODE FROM DATATBL", {"CODE"}).size(), 5u);
}

// Writing to a key that has gone changes nothing and must not report success.
TEST_F(TemplateStoreTest, WritesThatMatchNoRowAnswerFalse) {
    const std::string gone = "4000000000001";
    TTemplateRecord r = Record(gone, 1, "t", "m\r\n");
    EXPECT_FALSE(window->UpdateTemplate(&r));
    EXPECT_FALSE(window->DeleteTemplate(gone));
    EXPECT_FALSE(window->IncrementUseCount(gone, 2));
    // The same writes on a key that is there do succeed.
    r.Code = kDemoKey;
    EXPECT_TRUE(window->UpdateTemplate(&r));
    EXPECT_TRUE(window->IncrementUseCount(kDemoKey, 2));
    EXPECT_TRUE(window->DeleteTemplate(kDemoKey));
    EXPECT_FALSE(window->DeleteTemplate(kDemoKey));
}

TEST_F(TemplateStoreTest, WriteErrorsAreSwallowedIntoFalse) {
    Exec("DROP TABLE DATATBL");
    TTemplateRecord r = Record("4991231235959", 1, "t", "m\r\n");
    EXPECT_FALSE(window->InsertTemplate(&r));
    EXPECT_FALSE(window->UpdateTemplate(&r));
    EXPECT_FALSE(window->DeleteTemplate(r.Code));
    EXPECT_FALSE(window->IncrementUseCount(r.Code, 1));
    EXPECT_FALSE(window->qryList->Active());
}

TEST_F(TemplateStoreTest, ReadErrorsPassOnAfterClosingTheQuery) {
    Exec("DROP TABLE DATATBL");
    EXPECT_ANY_THROW(window->FillList(window->lstMeisai));
    EXPECT_FALSE(window->Filling);
    EXPECT_FALSE(window->qryList->Active());
    TTemplateRecord r;
    EXPECT_ANY_THROW(window->ReadTemplate(kDemoKey, &r));
    EXPECT_FALSE(window->qryList->Active());
}

// Keys are made from the time to the second: a second template in the same
// second takes the next free second instead of a duplicate key.
TEST_F(TemplateStoreTest, InsertsWithinOneSecondGetDistinctKeys) {
    const std::string key = TEditForm::NewTemplateCode();
    ASSERT_EQ(key.size(), 13u);
    TTemplateRecord first = Record(key, 1, "first", "1\r\n");
    TTemplateRecord second = Record(key, 1, "second", "2\r\n");
    TTemplateRecord third = Record(key, 1, "third", "3\r\n");
    ASSERT_TRUE(window->InsertTemplate(&first));
    ASSERT_TRUE(window->InsertTemplate(&second));
    ASSERT_TRUE(window->InsertTemplate(&third));
    EXPECT_EQ(first.Code, key);
    const std::set<std::string> keys{first.Code, second.Code, third.Code};
    EXPECT_EQ(keys.size(), 3u);
    for (const std::string& k : keys) {
        EXPECT_EQ(k.size(), 13u);
        EXPECT_EQ(k[0], '4');
        EXPECT_EQ(Table("SELECT TITLE FROM DATATBL WHERE CODE = '" + k + "'", {"TITLE"}).size(), 1u);
    }
    EXPECT_GT(second.Code, first.Code);
    EXPECT_GT(third.Code, second.Code);
    EXPECT_EQ(Table("SELECT CODE FROM DATATBL", {"CODE"}).size(), 8u);

    // Changing one of them changes only that one.
    second.Title = "changed";
    EXPECT_TRUE(window->UpdateTemplate(&second));
    EXPECT_EQ(Table("SELECT TITLE FROM DATATBL WHERE CODE = '" + first.Code + "'", {"TITLE"}), (Rows{{"first"}}));
}

TEST_F(TemplateStoreTest, KeysStepAcrossMinuteAndDayBoundaries) {
    struct Case {
        const char* taken;
        const char* next;
    };
    const Case cases[] = {{"4261231235959", "4270101000000"}, {"4260228115959", "4260228120000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        TTemplateRecord a = Record(c.taken, 1, "a", "a\r\n");
        TTemplateRecord b = Record(c.taken, 1, "b", "b\r\n");
        ASSERT_TRUE(window->InsertTemplate(&a));
        ASSERT_TRUE(window->InsertTemplate(&b));
        EXPECT_EQ(b.Code, c.next);
    }
}

// A fill asked for while a fill runs is run after it: the list ends complete.
TEST_F(TemplateStoreTest, AFillRequestedDuringAFillEndsWithTheCompleteList) {
    for (int i = 0; i < 300; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "43%011d", i);
        Exec(std::string("INSERT INTO DATATBL (CODE, TYPE, TITLE, MEMO, COUNT) VALUES ('") + key + "', 1, 'T" +
             std::to_string(i) + "', 'M', 0)");
    }
    int requests = 0;
    int seenDuring = -1;
    // A timer, as a late signal would, asks for a fill once some rows are in.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window->lstMeisai->topLevelItemCount() < 50) return;
        poll.stop();
        ++requests;
        seenDuring = window->lstMeisai->topLevelItemCount();
        window->FillList(window->lstMeisai);
    });
    poll.start();
    window->FillList(window->lstMeisai);
    EXPECT_EQ(requests, 1);
    EXPECT_GE(seenDuring, 50);
    EXPECT_LT(seenDuring, 305);
    ASSERT_EQ(window->lstMeisai->topLevelItemCount(), 305);
    EXPECT_EQ(ListColumn(tcNumber).back(), "305");
    EXPECT_FALSE(window->Filling);
    EXPECT_FALSE(window->Database1->Connected());
}

TEST(TemplateCategoryNumber, ReadsAllDigitsBeforeTheFirstBlank) {
    struct Case {
        const char* entry;
        int32_t number;
    };
    const Case cases[] = {
        {"01 お知らせ", 1}, {"99 全て表示", 99}, {"00 x", 0},      {"100 百", 100}, {"12345 x", 12345},
        {"12", 12},        {"", 0},            {" 12 x", 0},     {"1a b", 0},     {"ab cd", 0},
        {"-5 x", 0},       {"99999999999 x", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CategoryNumber(teikeitest::Sjis(c.entry)), c.number) << c.entry;
}

TEST(TemplateBodyText, MemoShowsTheBodyWithoutAnExtraLastLineAndReadsItBackTheSame) {
    struct Case {
        const char* body;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"one\r\n", "one"},
        {"one\r\ntwo\r\n", "one\ntwo"},
        {"one\r\n\r\n", "one\n"},
        {"\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(BodyToMemoText(c.body), QString::fromUtf8(c.shown));
    }
    // Typed text always ends with CRLF; a stored body comes back identical.
    EXPECT_EQ(MemoTextToBody(QStringLiteral("typed")), "typed\r\n");
    EXPECT_EQ(MemoTextToBody(QStringLiteral("a\nb")), "a\r\nb\r\n");
    EXPECT_EQ(MemoTextToBody(QString()), "");
    for (const char* body : {"one\r\n", "one\r\ntwo\r\n", "one\r\n\r\n", "a\r\n\r\nb\r\n"})
        EXPECT_EQ(MemoTextToBody(BodyToMemoText(body)), body);
    const std::string japanese = teikeitest::Sjis("件名\r\n本文です。\r\n");
    EXPECT_EQ(MemoTextToBody(BodyToMemoText(japanese)), japanese);
}
