// Re-checking the member list by the conditions of the selection dialog.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <set>

#include "ComposeFixture.h"
#include "app/Find.h"
#include "app/Memberlist_zt.h"
#include "app/Memberlistmodel_zt.h"
#include "platform/data/DateTime.h"
#include "platform/os/Clock.h"
#include "support/BuildPaths.h"
#include "support/Services.h"

namespace {

using Names = std::set<std::string>;

// The ten names of the fixture file as the list shows them. As a set it ignores row order, which
// the selection does not promise here.
const Names kEveryone = {"Aki",      "アキラ",   "Mori Ken", "佐藤花子", "鈴木一郎",
                         "未来太郎", "未設定",   "空欄次郎", "負数三郎", "登録なし"};

// Each test starts from the fixture members in the window's model and a fixed date. It fills the
// controls of FindForm, runs the dialog through Select and reads the result back from the check
// marks with Checked. The dialog keeps its contents from one opening to the next, so a test calls
// ClearDialog when it needs a blank start.
class SelectTest : public ComposeTest {
protected:
    void SetUp() override {
        ComposeTest::SetUp();
        const std::string bytes = qvn::test::ReadFile(qvn::test::SourceDir() + "/tests/fixtures/members-select.dat");
        MainForm->UserModel->Replace(ParseMemberFile(bytes));
        // Ages and birthdays depend on today; without a fixed date the expected names would change
        // with the calendar.
        SetToday(QDate(2025, 6, 1));
    }
    // Takes the fixed clock away, so that tests which run later do not see this date.
    void TearDown() override { platform::SetClockSource({}); }

    // Noon of day, so the date holds whatever the hour.
    static void SetToday(const QDate& day) {
        // The value counts days, so 0.5 is twelve hours.
        const platform::TDateTime at = platform::EncodeDate(day.year(), day.month(), day.day()) + 0.5;
        // Captured by value because the clock is read long after this function has returned.
        platform::SetClockSource([at] { return at; });
    }
    // Empties every control of the dialog.
    static void ClearDialog() {
        // An editable combo box contains a line edit of its own, which findChildren returns as
        // well. Those are skipped here and set with their box below.
        for (QLineEdit* e : FindForm->findChildren<QLineEdit*>())
            if (qobject_cast<QComboBox*>(e->parent()) == nullptr) e->clear();
        for (QComboBox* c : {FindForm->cmbSex, FindForm->cmbBirthMonth, FindForm->cmbBirthday, FindForm->cmbAllCheck}) {
            // The index goes first, because setting it to -1 blanks the text. Index -1 with the
            // first item's text is the state the dialog opens in: the words are shown but nothing
            // is picked.
            c->setCurrentIndex(-1);
            c->setEditText(c->itemText(0));
        }
    }
    // The item must be spelled exactly: findText answers -1 for an unknown text, and the box would
    // silently end up with nothing picked.
    static void Pick(QComboBox* combo, const char* item) { combo->setCurrentIndex(combo->findText(U(item))); }

    // Runs the selection, closing the dialog with OK or Cancel.
    static void Select(bool ok = true) {
        // Arranged before the click on btnSelect, since that click returns only after the dialog
        // has been closed.
        WhenShown(FindForm, [ok] { (ok ? FindForm->btnOk : FindForm->btnCancel)->click(); });
        MainForm->btnSelect->click();
    }
    static Names Checked() {
        Names names;
        const TMemberListModel* m = MainForm->UserModel;
        for (int r = 0; r < m->Count(); ++r)
            if (m->Checked(r)) names.insert(platform::Cp932ToUtf8(m->SubItem(r, siName)));
        return names;
    }
};

TEST_F(SelectTest, ConditionsSelectTheExpectedMembers) {
    // Conditions are joined by "or", and every row is decided anew in each run, so checks from the
    // case before do not carry over. With nothing given nobody is selected, although the file's
    // rows start out checked. Name matching is by character and not by byte, so "A" does not match
    // the second byte of a Japanese letter.
    const struct {
        const char* what;
        QDate today;
        std::function<void()> set;
        Names expected;
    } cases[] = {
        {"nothing given", QDate(2025, 6, 1), [] { Pick(FindForm->cmbAllCheck, "条件あり"); }, {}},
        {"everyone beats a name", QDate(2025, 6, 1),
         [] {
             // The name alone would select one member; the choice of everyone overrides it.
             Pick(FindForm->cmbAllCheck, "全ての会員に送る");
             FindForm->edtName->setText(U("Aki"));
         },
         kEveryone},
        {"name A, never a trail byte", QDate(2025, 6, 1), [] { FindForm->edtName->setText(U("A")); }, {"Aki"}},
        {"name case counts", QDate(2025, 6, 1), [] { FindForm->edtName->setText(U("aki")); }, {}},
        {"Japanese name", QDate(2025, 6, 1), [] { FindForm->edtName->setText(U("キラ")); }, {"アキラ"}},
        {"sex picked", QDate(2025, 6, 1), [] { Pick(FindForm->cmbSex, "不明"); }, {"鈴木一郎", "未設定"}},
        {"sex typed", QDate(2025, 6, 1), [] { FindForm->cmbSex->setEditText(U("男性")); }, {}},
        {"age 25 the day before", QDate(2025, 2, 28),
         [] {
             // Age is the difference of the dates as yyyymmdd numbers, divided by 10000. Born on
             // 29 February 2000, Aki is still 24 on this day: 20250228 - 20000229 = 249999.
             FindForm->edtAgeFrom->setText(U("25"));
             FindForm->edtAgeTo->setText(U("25"));
         },
         {"佐藤花子"}},
        {"age 25 on Mar 1", QDate(2025, 3, 1),
         [] {
             // One day later 20250301 - 20000229 = 250072, so Aki is 25. In a common year a 29
             // February birthday counts from 1 March.
             FindForm->edtAgeFrom->setText(U("25"));
             FindForm->edtAgeTo->setText(U("25"));
         },
         {"Aki", "佐藤花子"}},
        {"age 20 and more", QDate(2025, 6, 1), [] { FindForm->edtAgeFrom->setText(U("20")); },
         {"Aki", "アキラ", "Mori Ken", "佐藤花子", "鈴木一郎", "登録なし"}},
        {"age 0 to 0 is everyone with an age", QDate(2025, 6, 1),
         [] {
             // This selects the same six members as "20 and more", so an upper age of 0 acts as no
             // upper limit and does not narrow the choice to newborns.
             FindForm->edtAgeFrom->setText(U("0"));
             FindForm->edtAgeTo->setText(U("0"));
         },
         {"Aki", "アキラ", "Mori Ken", "佐藤花子", "鈴木一郎", "登録なし"}},
        {"age 0 to 1 with a birthday after today", QDate(2029, 6, 1),
         [] {
             // The birthday is 1 January 2030, still ahead: 20290601 - 20300101 = -9500, which
             // division by 10000 truncates to 0, inside 0 to 1.
             FindForm->edtAgeFrom->setText(U("0"));
             FindForm->edtAgeTo->setText(U("1"));
         },
         {"未来太郎"}},
        {"a birthday years after today has a negative age", QDate(2025, 6, 1),
         [] {
             // The same birthday seen from 2025 gives 20250601 - 20300101 = -49500 and so -4,
             // truncated toward zero and not rounded down to -5.
             FindForm->edtAgeFrom->setText(U("-4"));
             FindForm->edtAgeTo->setText(U("-4"));
         },
         {"未来太郎"}},
        {"next month in December", QDate(2024, 12, 31), [] { Pick(FindForm->cmbBirthMonth, "来月が誕生日"); },
         {"鈴木一郎", "未来太郎"}},
        {"last month in January", QDate(2025, 1, 15), [] { Pick(FindForm->cmbBirthMonth, "先月が誕生日"); },
         {"佐藤花子"}},
        {"this month", QDate(2025, 2, 10), [] { Pick(FindForm->cmbBirthMonth, "今月が誕生日"); }, {"Aki", "アキラ"}},
        {"tomorrow on Dec 31", QDate(2024, 12, 31), [] { Pick(FindForm->cmbBirthday, "明日が誕生日"); },
         {"鈴木一郎", "未来太郎"}},
        {"yesterday on Mar 1, common year", QDate(2025, 3, 1), [] { Pick(FindForm->cmbBirthday, "昨日が誕生日"); },
         {"アキラ"}},
        {"yesterday on Mar 1, leap year", QDate(2024, 3, 1), [] { Pick(FindForm->cmbBirthday, "昨日が誕生日"); },
         {"Aki"}},
        {"today", QDate(2025, 3, 1), [] { Pick(FindForm->cmbBirthday, "今日が誕生日"); }, {"Mori Ken"}},
        {"registered from a year", QDate(2025, 6, 1), [] { FindForm->edtCreateYearFrom->setText(U("2023")); },
         {"Mori Ken", "佐藤花子", "鈴木一郎", "未来太郎", "未設定", "空欄次郎"}},
        {"registered up to a year", QDate(2025, 6, 1), [] { FindForm->edtCreateYearTo->setText(U("2022")); },
         {"Aki", "アキラ", "負数三郎", "登録なし"}},
        {"registered up to a month", QDate(2025, 6, 1),
         [] {
             // Moving the upper limit from 2022 to December 2023 adds four members, while 鈴木一郎 and
             // 未来太郎 stay outside.
             FindForm->edtCreateYearTo->setText(U("2023"));
             FindForm->edtCreateMonthTo->setText(U("12"));
         },
         {"Aki", "アキラ", "Mori Ken", "佐藤花子", "未設定", "空欄次郎", "負数三郎", "登録なし"}},
        {"registered within one day", QDate(2025, 6, 1),
         [] {
             // Start and end are the same day, so both limits are inclusive. The month "6" and the
             // day "01" show that a leading zero makes no difference.
             for (QLineEdit* e : {FindForm->edtCreateYearFrom, FindForm->edtCreateYearTo}) e->setText(U("2023"));
             for (QLineEdit* e : {FindForm->edtCreateMonthFrom, FindForm->edtCreateMonthTo}) e->setText(U("6"));
             for (QLineEdit* e : {FindForm->edtCreateDayFrom, FindForm->edtCreateDayTo}) e->setText(U("01"));
         },
         {"空欄次郎"}},
        {"name or sex", QDate(2025, 6, 1),
         [] {
             // Aki comes in by the name and the other three by the sex; an "and" would leave
             // nobody.
             FindForm->edtName->setText(U("Aki"));
             Pick(FindForm->cmbSex, "女性");
         },
         {"Aki", "Mori Ken", "佐藤花子", "負数三郎"}},
    };
    for (const auto& c : cases) {
        // Must come before set, because the dialog still holds what the previous case entered.
        ClearDialog();
        c.set();
        // The date only has to be in place before Select, which is when the conditions are
        // applied.
        SetToday(c.today);
        Select();
        EXPECT_EQ(Checked(), c.expected) << c.what;
    }
}

// The owner types into a condition box: Japanese comes through the input
// method, then real keys go to the box that has the focus, and OK is clicked
// with the mouse (which also takes the focus away from the box).
TEST_F(SelectTest, TextTypedIntoAConditionBoxNeverCounts) {
    // How the owner leaves the box after typing: with Enter, with Tab, or by going straight to OK.
    enum class Then { Enter, Tab, Click };
    const struct {
        const char* what;
        QComboBox* TFindForm::*combo;
        const char* picked;  // picked from the list before typing, or nullptr
        const char* typed;
        Then then;
        const char* text;  // the box's text when the dialog has closed
    } cases[] = {
        {"an item's text, Enter", &TFindForm::cmbSex, nullptr, "男性", Then::Enter, "男性"},
        {"an item's text, Tab", &TFindForm::cmbSex, nullptr, "男性", Then::Tab, "男性"},
        {"an item's text, OK at once", &TFindForm::cmbSex, nullptr, "男性", Then::Click, "男性"},
        {"the start of an item, Enter", &TFindForm::cmbSex, nullptr, "男", Then::Enter, "男"},
        {"over a picked item", &TFindForm::cmbSex, "女性", "男性", Then::Enter, "男性"},
        {"over a picked item, OK at once", &TFindForm::cmbSex, "女性", "男性", Then::Click, "男性"},
        {"birthday, Enter", &TFindForm::cmbBirthday, nullptr, "今日が誕生日", Then::Enter, "今日が誕生日"},
        {"everyone, Enter", &TFindForm::cmbAllCheck, nullptr, "全ての会員に送る", Then::Enter, "全ての会員に送る"},
    };
    SetToday(QDate(2025, 3, 1));  // a birthday today, so a counted birthday box would show
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDialog();
        QComboBox* combo = FindForm->*c.combo;
        if (c.picked) Pick(combo, c.picked);
        // Capturing by reference works because the click on btnSelect below does not return until
        // the dialog has closed, while c and combo are still alive.
        WhenShown(FindForm, [&] {
            FindForm->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(FindForm));
            combo->setFocus(Qt::TabFocusReason);
            QWidget* box = QApplication::focusWidget();
            // Selects the text already in the box, so that the typed text replaces it and is not
            // added to it.
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QInputMethodEvent typing;
            // Key clicks cannot produce Japanese text; an input method delivers it as a committed
            // string.
            typing.setCommitString(U(c.typed));
            QCoreApplication::sendEvent(box, &typing);
            if (c.then == Then::Enter) QTest::keyClick(box, Qt::Key_Return);
            if (c.then == Then::Tab) QTest::keyClick(box, Qt::Key_Tab);
            EXPECT_TRUE(FindForm->isVisible()) << "no key closes the dialog here";
            QTest::mouseClick(FindForm->btnOk, Qt::LeftButton);
        });
        MainForm->btnSelect->click();
        EXPECT_FALSE(FindForm->isVisible());
        EXPECT_EQ(combo->currentText(), U(c.text));
        // An editable combo box can turn typed text that equals an item into a pick of that item.
        // The index has to stay -1, and typing over an earlier pick has to drop that pick as well.
        EXPECT_EQ(combo->currentIndex(), -1);
        // The three flags are added up so that one check covers them: a single flag set to 1 would
        // make the sum 1.
        EXPECT_EQ(FindForm->BySex + FindForm->ByBirthday + FindForm->AllMembers, 0);
        EXPECT_EQ(Checked(), Names{});
    }

    // A choice from the list, made with the keyboard, does count.
    ClearDialog();
    WhenShown(FindForm, [] {
        FindForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FindForm));
        FindForm->cmbSex->setFocus(Qt::TabFocusReason);
        // Alt and Down open the list of a combo box from the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
        ASSERT_TRUE(WaitUntil([] { return FindForm->cmbSex->view()->isVisible(); }, 2000));
        // Home goes to the first item and Down to the second, 男性, which Return then picks.
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Return}) QTest::keyClick(FindForm->cmbSex->view(), key);
        // A further Return in the closed box must leave the pick standing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::mouseClick(FindForm->btnOk, Qt::LeftButton);
    });
    MainForm->btnSelect->click();
    EXPECT_EQ(FindForm->cmbSex->currentText(), U("男性"));
    EXPECT_EQ(FindForm->BySex, 1);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(Checked(), (Names{"Aki", "アキラ", "未来太郎", "空欄次郎", "登録なし"}));
}

TEST_F(SelectTest, NegativeDatePartsRaiseNothingAndTheWholeListIsDone) {
    ClearDialog();
    // "-1" fits the two characters the age and day boxes accept, so an owner can really enter it.
    FindForm->edtAgeFrom->setText(U("-1"));
    FindForm->edtAgeTo->setText(U("-1"));
    FindForm->edtCreateYearFrom->setText(U("2022"));
    // A negative day goes into the date limit together with a valid year, so the calculation has
    // to cope with it instead of raising an error in the middle of the list.
    FindForm->edtCreateDayFrom->setText(U("-1"));
    FindForm->edtCreateYearTo->setText(U("2022"));
    Pick(FindForm->cmbBirthday, "今日が誕生日");
    SetToday(QDate(2025, 6, 15));
    Select();
    EXPECT_TRUE(shown.errors.empty());
    // The last row, after the one with the birthday "-5", is still decided.
    EXPECT_EQ(Checked(), (Names{"Aki", "アキラ", "負数三郎", "登録なし"}));
}

TEST_F(SelectTest, CancelKeepsTheChecksButReadsTheConditions) {
    ClearDialog();
    // A run without conditions unchecks everyone, which gives a known start: the single check set
    // next must be the one that survives Cancel.
    Select();
    ASSERT_EQ(Checked(), Names{});
    MainForm->UserModel->SetChecked(2, true);
    FindForm->edtName->setText(U("Aki"));
    Pick(FindForm->cmbSex, "男性");
    // Text without a pick, next to a real pick in the sex box, so the two can be told apart in the
    // flags below.
    FindForm->cmbBirthday->setEditText(U("今日が誕生日"));
    Select(false);
    EXPECT_EQ(Checked(), Names{"Mori Ken"});
    // The flags are refreshed although the dialog was cancelled: the conditions are read whenever
    // it closes, and only the re-checking depends on OK.
    EXPECT_EQ(FindForm->ByName, 1);
    EXPECT_EQ(FindForm->BySex, 1);
    EXPECT_EQ(FindForm->ByBirthday, 0) << "typed, not picked";
    EXPECT_EQ(FindForm->AllMembers, 0);
    // Set up by hand because Select can only press one of the two buttons.
    WhenShown(FindForm, [] { QTest::keyClick(FindForm, Qt::Key_Escape); });
    // ByName was 1 after the run above, so the 0 expected below can only come from a fresh reading
    // of the conditions.
    FindForm->edtName->clear();
    MainForm->btnSelect->click();
    EXPECT_EQ(FindForm->ByName, 0) << "Escape passes the close path too";
    EXPECT_EQ(Checked(), Names{"Mori Ken"});
}

TEST_F(SelectTest, StatesStayAndTheListHearsOneChange) {
    // One state is made different from the rest, so that a selection which resets the state column
    // would be noticed.
    MainForm->UserModel->SetSubItem(0, siState, Sjis("済"));
    std::vector<std::string> states;
    for (int r = 0; r < MainForm->UserModel->Count(); ++r) states.push_back(MainForm->UserModel->SubItem(r, siState));
    // Created after the state was changed, so that change is not counted.
    QSignalSpy changes(MainForm->UserModel, &QAbstractItemModel::dataChanged);
    ClearDialog();
    Pick(FindForm->cmbAllCheck, "全ての会員に送る");
    Select();
    EXPECT_EQ(Checked(), kEveryone);
    // One signal for the whole list of ten, not one per row.
    EXPECT_EQ(changes.count(), 1);
    for (int r = 0; r < MainForm->UserModel->Count(); ++r)
        EXPECT_EQ(MainForm->UserModel->SubItem(r, siState), states[static_cast<size_t>(r)]);
}

TEST_F(SelectTest, DialogLooksAsDescribedAndKeepsItsContents) {
    // Relies on a dialog nobody has touched yet: the text reads "not specified" while no item is
    // picked, the state that ClearDialog rebuilds.
    for (QComboBox* c : {FindForm->cmbSex, FindForm->cmbBirthMonth, FindForm->cmbBirthday}) {
        EXPECT_EQ(c->currentIndex(), -1);
        EXPECT_EQ(c->currentText(), U("指定なし"));
        EXPECT_TRUE(c->isEditable());
        // With NoInsert, typed text never becomes an entry of the list.
        EXPECT_EQ(c->insertPolicy(), QComboBox::NoInsert);
    }
    EXPECT_EQ(FindForm->cmbAllCheck->currentText(), U("条件あり"));
    EXPECT_EQ(FindForm->edtAgeFrom->maxLength(), 2);
    EXPECT_EQ(FindForm->edtCreateYearTo->maxLength(), 4);
    EXPECT_EQ(FindForm->edtCreateDayFrom->maxLength(), 2);
    FindForm->edtName->setText(U("Aki"));
    // Closing with OK must leave the entries in place for the next opening.
    Select();
    EXPECT_EQ(FindForm->edtName->text(), U("Aki"));
}

TEST(ParseDateField, TenBytesOrMore) {
    // Text shorter than ten bytes gives 0; 未設定 is six bytes in CP932. Otherwise year, month and
    // day are read from their fixed places and joined as year * 10000 + month * 100 + day. A part
    // that is no number counts as 0, so "2024/ab/01" gives 20240001. The calendar is not checked,
    // as 99999999 shows.
    const struct {
        std::string text;
        int32_t value;
    } cases[] = {
        {"2024/03/01", 20240301},         {Sjis("未設定"), 0}, {"2024/03/1", 0}, {"0000/00/-5", 0},
        {"2024/ab/01", 20240001},         {"0000/00/00", 0},   {"", 0},          {"9999/99/99", 99999999},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDateField(c.text), c.value) << c.text;
}

// The age is (today - birthday) / 10000 on yyyymmdd numbers, truncated toward
// zero, for every birthday: one after today and a missing one (0) included.
TEST(MemberSelector, AgeIsTheCompletedYearsOfEveryBirthday) {
    const QDate today(2025, 3, 1);
    // Worked out: 20250301 - 20000302 = 249999 gives 24, one short of 25 until the birthday.
    // 20250301 - 20250302 = -1 truncates to 0, while a full year ahead is -10000 and gives -1. A
    // missing birthday counts as 0, so 20250301 / 10000 leaves 2025.
    const struct {
        std::string birthday;
        int32_t age;
    } cases[] = {
        {"2000/03/01", 25},    // birthday today
        {"2000/02/28", 25},    // birthday yesterday
        {"2000/03/02", 24},    // birthday tomorrow
        {"2025/03/01", 0},     // born today
        {"2025/03/02", 0},     // born tomorrow: less than a year ahead
        {"2026/03/01", -1},    // a year ahead
        {"2030/01/01", -4},
        {"0000/00/00", 2025},  // missing
        {Sjis("未設定"), 2025},
    };
    for (const auto& c : cases) {
        // Asks for the age below, the age itself and the age above, each as a range of one year.
        // Only the middle one may match, which pins the value exactly.
        for (int32_t asked = c.age - 1; asked <= c.age + 1; ++asked) {
            TFindConditions conditions;
            // Age is the one condition switched on, and the arguments other than the birthday are
            // empty, so nothing else can select the member.
            conditions.ByAge = 1;
            conditions.AgeFrom = asked;
            conditions.AgeTo = asked;
            EXPECT_EQ(TMemberSelector(conditions, today).Selects("", "", c.birthday, ""), asked == c.age)
                << c.birthday << " asked " << asked;
        }
    }
}

}  // namespace
