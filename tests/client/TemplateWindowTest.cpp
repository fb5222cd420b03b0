// The template window and editor, shown for real from the main window's
// button against a library made by the make_teikei program.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "TemplateFixture.h"
#include "teikei/TeikeiFixture.h"
#include "templates/Editteikei.h"

namespace {

using teikeitest::Rows;

// Gives each test a fresh library on disk and a running main window. Tests change the library
// through Exec, act inside the window through InWindow and InEditor, and then read the stored rows
// back with Table.
class TemplateWindowTest : public ClientTest {
protected:
    void SetUp() override {
        MakeClientFolders();
        // The tool writes into the DATA folder, so the folders come first, and the library must be
        // in place before a window reads it.
        ASSERT_EQ(teikeitest::RunMakeTeikei(ToolArgs()), 0);
        StartFrame();
        MainForm->show();
    }
    // Called from SetUp and not from a constructor, so the override of a derived fixture takes
    // effect.
    virtual std::vector<std::string> ToolArgs() { return {Library()}; }
    std::string Library() const { return folder.Path("DATA/TEIKEI.QVN"); }

    Rows Table(const std::string& sql, const std::vector<std::string>& fields) {
        // The reader lives for one call, so the test does not hold the library open while the
        // window works with it.
        teikeitest::Reader reader(Library());
        return reader.Select(sql, fields);
    }
    void Exec(const std::string& sql) {
        teikeitest::Reader reader(Library());
        reader.Exec(sql);
    }

    // Shows the template window from the main window's button and runs fn
    // inside it; fn ends by closing it (or it is cancelled afterwards).
    // The showing reads the library with events running: fn waits until the
    // list is complete (or until the showing has failed, with listed false).
    void InWindow(const std::function<void()>& fn, bool listed = true) {
        bool ran = false;
        // The timer has to run before the button is clicked, because the click returns only once
        // the window is closed again. All work inside the window is therefore done from this
        // timer.
        auto* timer = new QTimer(TeikeiForm);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, TeikeiForm, [&ran, timer, fn, listed] {
            // Tried again at each tick until the window is ready. With listed false, being visible
            // is enough, as a failed reading never completes the list.
            if (!TeikeiForm->isVisible() || (listed && !TemplateWindowListed())) return;
            // Stopped before fn runs, since fn can open the editor and process events, and another
            // tick would then start fn a second time. The timer is in the middle of its own signal
            // here, so it is deleted later rather than at once.
            timer->stop();
            timer->deleteLater();
            ran = true;
            fn();
            // An ASSERT that fails inside fn leaves just fn. Cancelling here still closes the
            // window, without which the click would not return.
            if (TeikeiForm->isVisible()) TeikeiForm->btnCancel->click();
        });
        timer->start();
        OpenTemplateWindow();
        // Catches a window that closed before fn had its turn, in which case none of the checks in
        // fn would have run.
        EXPECT_TRUE(ran);
        EXPECT_FALSE(TeikeiForm->isVisible());
    }
    // Runs the editor from button inside the window, with fn acting in it.
    void InEditor(QPushButton* button, const std::function<void()>& fn) {
        bool ran = false;
        // Registered before the click for the same reason as the timer in InWindow: the click
        // comes back only after the editor is closed. The cancel at the end covers an fn that
        // leaves the editor open.
        WhenShown(EditForm, [&] {
            ran = true;
            fn();
            if (EditForm->isVisible()) EditForm->btnCancel->click();
        });
        button->click();
        EXPECT_TRUE(ran);
    }

    static QTreeWidget* List() { return TeikeiForm->lstMeisai; }
    // Texts come in the order shown, so the result follows the current sorting.
    static std::vector<std::string> Column(int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            texts.push_back(TTeikeiForm::CellText(List()->topLevelItem(i), column));
        return texts;
    }
    // Finds the row by its key, which sits in a hidden column and stays the same however the list
    // is sorted. A missing key is recorded as a failure, but the calling test goes on.
    static void SelectKey(const std::string& key) {
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = List()->topLevelItem(i);
            if (TTeikeiForm::CellText(item, tcCode) == key) {
                List()->setCurrentItem(item);
                item->setSelected(true);
                return;
            }
        }
        ADD_FAILURE() << "no row " << key;
    }
    static void SelectTitle(const char* utf8) {
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = List()->topLevelItem(i);
            if (item->text(tcTitle) == U(utf8)) {
                List()->setCurrentItem(item);
                item->setSelected(true);
                return;
            }
        }
        ADD_FAILURE() << "no row " << utf8;
    }
    // Title and body as stored, joined by "|". A missing row gives an empty text, which differs
    // from the "|" of a row whose two fields are empty.
    std::string FileBytesOfRow(const std::string& key) {
        const Rows rows = Table("SELECT * FROM DATATBL WHERE CODE = '" + key + "'", {"TITLE", "MEMO"});
        return rows.empty() ? std::string() : rows[0][0] + "|" + rows[0][1];
    }
};

constexpr const char* kThanksKey = "4260101090200";  // "ご来店のお礼", category 6
// The body ends with a line break. The preview and the editor show it without that last break,
// hence the chopped(1) in the checks, while the library stores it with CRLF endings.
const char* const kThanksBody =
    "先日はご来店いただき、誠にありがとうございました。\nまたのお越しをスタッフ一同お待ちしております。\n";

}  // namespace

TEST_F(TemplateWindowTest, WindowAndEditorAreBuiltAsDesigned) {
    EXPECT_EQ(TeikeiForm->windowTitle(), U("今日のお題"));
    EXPECT_EQ(TeikeiForm->size(), QSize(715, 576));
    EXPECT_EQ(TeikeiForm->lstMeisai->geometry(), QRect(8, 40, 537, 233));
    EXPECT_EQ(TeikeiForm->btnOk->text(), U("選択した定型文を挿入"));
    EXPECT_EQ(TeikeiForm->btnOk->geometry(), QRect(392, 495, 305, 61));
    EXPECT_EQ(TeikeiForm->btnCancel->text(), U("閉じる"));
    EXPECT_EQ(TeikeiForm->btnEnter->text(), U("追加する"));
    EXPECT_EQ(TeikeiForm->btnEdit->text(), U("編集する"));
    EXPECT_EQ(TeikeiForm->btnDelete->text(), U("削除する"));
    EXPECT_TRUE(TeikeiForm->Memo->isReadOnly());
    EXPECT_EQ(TeikeiForm->lstMeisai->columnCount(), 6);
    EXPECT_EQ(TeikeiForm->lstMeisai->headerItem()->text(0), U("№"));
    EXPECT_EQ(TeikeiForm->lstMeisai->headerItem()->text(3), U("タイトル"));
    // Just the number and the title are visible. The hidden columns carry data of the row, such as
    // its key and category, so they must stay in the list.
    for (const int hidden : {1, 2, 4, 5}) EXPECT_TRUE(TeikeiForm->lstMeisai->isColumnHidden(hidden)) << hidden;
    EXPECT_EQ(EditForm->size(), QSize(692, 519));
    EXPECT_EQ(EditForm->edtTitle->geometry(), QRect(104, 44, 553, 23));
    EXPECT_EQ(EditForm->Memo->geometry(), QRect(16, 104, 657, 337));
    // The key and category boxes are hidden but in use: the editor keeps the key of the changed
    // row in one and takes the category to store from the other.
    EXPECT_TRUE(EditForm->edtCode->isHidden());
    EXPECT_TRUE(EditForm->cmbType->isHidden());
    EXPECT_EQ(EditForm->Panel1->geometry(), QRect(0, 449, 692, 70));
}

TEST_F(TemplateWindowTest, ShowingListsTheTemplatesAndSelectingPreviewsTheBody) {
    EXPECT_TRUE(MainForm->btnTeikei->isEnabled());
    InWindow([&] {
        EXPECT_EQ(List()->topLevelItemCount(), 5);
        EXPECT_EQ(Column(tcNumber), (std::vector<std::string>{"001", "002", "003", "004", "005"}));
        EXPECT_EQ(TeikeiForm->cmbType->currentText(), U("99 全て表示"));
        EXPECT_EQ(EditForm->cmbType->count(), 9);
        // Selecting the row is enough to fill the preview; no button is pressed.
        SelectKey(kThanksKey);
        EXPECT_EQ(TeikeiForm->Memo->toPlainText(), U(kThanksBody).chopped(1));
    });
    EXPECT_TRUE(shown.errors.empty()) << (shown.errors.empty() ? std::string() : shown.errors.front().toStdString());
}

// The selected row shows its number and title readably on its highlight.
TEST_F(TemplateWindowTest, TheSelectedRowKeepsReadableText) {
    InWindow([&] {
        SelectKey(kThanksKey);
        QTreeWidgetItem* item = List()->currentItem();
        const QImage image = List()->viewport()->grab().toImage();
        for (const int column : {tcNumber, tcTitle}) {
            // Inside the grid lines: the highlight and the text on it.
            const QRect cell = List()->visualItemRect(item).intersected(
                QRect(List()->columnViewportPosition(column), 0, List()->columnWidth(column), image.height()));
            // Starting from the opposite ends lets the first pixel set both values. An area
            // without pixels would give 0 - 255 = -255 and so fail the check.
            int darkest = 255, lightest = 0;
            for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
                for (int x = cell.left() + 2; x < cell.right() - 1; ++x) {
                    const int lightness = image.pixelColor(x, y).lightness();
                    darkest = std::min(darkest, lightness);
                    lightest = std::max(lightest, lightness);
                }
            // Lightness runs from 0 to 255. Text in nearly the same colour as the highlight would
            // leave the two extremes close together.
            EXPECT_GT(lightest - darkest, 100) << "column " << column;
        }
    });
}

// The number column as wide as its widest entry, the title the rest: nothing
// to scroll sideways, not even after a click on a title.
TEST_F(TemplateWindowTest, TheColumnsFitTheListWidth) {
    // A title of 200 wide letters is broader than the column and would call for sideways scrolling
    // if columns grew with their content. It is written before the window opens because the
    // showing reads the library.
    Exec("UPDATE DATATBL SET TITLE = '" + std::string(200, 'W') + "' WHERE CODE = '4260101090200'");
    InWindow([&] {
        QHeaderView* header = List()->header();
        // Every number whole, in less than Qt's default width.
        for (const std::string& number : Column(tcNumber))
            EXPECT_LT(List()->fontMetrics().horizontalAdvance(QString::fromStdString(number)),
                      header->sectionSize(tcNumber));
        EXPECT_LT(header->sectionSize(tcNumber), header->defaultSectionSize());
        // Hidden sections have no width, so these two must add up to exactly the visible width,
        // with neither a gap nor an overhang.
        EXPECT_EQ(header->sectionSize(tcNumber) + header->sectionSize(tcTitle), List()->viewport()->width());
        EXPECT_EQ(List()->horizontalScrollBar()->maximum(), 0);
        SelectKey(kThanksKey);
        const QRect title = List()->visualItemRect(List()->currentItem());
        // A click can make an item view scroll to bring the clicked cell into view, which is why
        // the position is checked again afterwards.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                          QPoint(List()->columnViewportPosition(tcTitle) + 20, title.center().y()));
        EXPECT_EQ(List()->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(List()->columnViewportPosition(tcNumber), 0);
    });
}

TEST_F(TemplateWindowTest, EnterWithoutASelectionLeavesTheWindowOpen) {
    InWindow([&] {
        QTest::keyClick(List(), Qt::Key_Return);
        EXPECT_TRUE(TeikeiForm->isVisible());
        TeikeiForm->btnOk->click();
        EXPECT_TRUE(TeikeiForm->isVisible());
    });
    // The wait in InWindow looks at the category box and not at the rows, so it also ends with an
    // empty list.
    Exec("DELETE FROM DATATBL");
    InWindow([&] {
        EXPECT_EQ(List()->topLevelItemCount(), 0);
        QTest::keyClick(List(), Qt::Key_Return);
        EXPECT_TRUE(TeikeiForm->isVisible());
    });
    // Neither Enter nor the button may have inserted anything into the mail.
    EXPECT_TRUE(MainForm->Memo->toPlainText().isEmpty());
}

TEST_F(TemplateWindowTest, ChoosingInsertsTheWholeBodyAtTheCaretAndCountsTheUse) {
    MainForm->Memo->setPlainText(U("before SEL after"));
    QTextCursor c = MainForm->Memo->textCursor();
    // Positions 7 to 10 cover "SEL", as "before " is seven characters long. The inserted body must
    // replace this selection.
    c.setPosition(7);
    c.setPosition(10, QTextCursor::KeepAnchor);
    MainForm->Memo->setTextCursor(c);
    // The focus is moved away first, so finding it in the body afterwards shows that choosing a
    // template put it there.
    MainForm->edtSubject->setFocus();
    // Starting from 6 tells a real increase to 7 apart from a count that is just set to 1.
    Exec("UPDATE DATATBL SET COUNT = 6 WHERE CODE = '4260101090200'");
    InWindow([&] {
        SelectKey(kThanksKey);
        QTest::keyClick(List(), Qt::Key_Return);
        EXPECT_FALSE(TeikeiForm->isVisible());
    });
    // The chosen body is kept as CP932 with CRLF, while the editor below holds it with plain line
    // feeds. Its last line break is inserted too, so " after" begins a new line.
    EXPECT_EQ(TeikeiForm->SelectedBody,
              Sjis("先日はご来店いただき、誠にありがとうございました。\r\nまたのお越しをスタッフ一同お待ちしております。\r\n"));
    EXPECT_EQ(TeikeiForm->SelectedTitle, Sjis("ご来店のお礼"));
    EXPECT_EQ(MainForm->Memo->toPlainText(), U("before ") + U(kThanksBody) + U(" after"));
    EXPECT_EQ(MainForm->focusWidget(), MainForm->Memo);
    EXPECT_EQ(Table("SELECT * FROM DATATBL WHERE CODE = '4260101090200'", {"COUNT"}), (Rows{{"7"}}));
    // The preview is emptied on closing and does not carry over to the next showing.
    EXPECT_TRUE(TeikeiForm->Memo->toPlainText().isEmpty());
}

TEST_F(TemplateWindowTest, EscapeAndCloseChangeNothing) {
    MainForm->Memo->setPlainText(U("body"));
    // Both ways out run with a row selected, so that leaving without choosing is what keeps the
    // mail and the use count unchanged.
    for (const bool escape : {true, false}) {
        InWindow([&] {
            SelectKey(kThanksKey);
            if (escape)
                QTest::keyClick(List(), Qt::Key_Escape);
            else
                TeikeiForm->btnCancel->click();
            EXPECT_FALSE(TeikeiForm->isVisible());
        });
    }
    EXPECT_EQ(MainForm->Memo->toPlainText(), U("body"));
    EXPECT_EQ(Table("SELECT * FROM DATATBL WHERE CODE = '4260101090200'", {"COUNT"}), (Rows{{"0"}}));
}

TEST_F(TemplateWindowTest, HeaderClicksSortAndReverseAndShowingRestoresTableOrder) {
    // The titles are Japanese without case: the order is that of their UTF-16 units.
    std::vector<QString> tableOrder, ascending;
    const auto titles = [] {
        std::vector<QString> texts;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) texts.push_back(List()->topLevelItem(i)->text(tcTitle));
        return texts;
    };
    // Takes the vector by value, so the caller's ascending order survives for later checks.
    const auto reversed = [](std::vector<QString> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    InWindow([&] {
        tableOrder = titles();
        ascending = tableOrder;
        std::sort(ascending.begin(), ascending.end());
        // The signal is emitted directly, which runs the sorting without aiming a mouse click at
        // the header.
        List()->header()->sectionClicked(tcTitle);
        EXPECT_EQ(titles(), ascending);
        List()->header()->sectionClicked(tcTitle);
        EXPECT_EQ(titles(), reversed(ascending));
        List()->header()->sectionClicked(tcTitle);
        EXPECT_EQ(titles(), ascending);
    });
    // If the library happened to be in title order already, the check for the restored table order
    // below would prove nothing.
    ASSERT_NE(tableOrder, ascending);
    InWindow([&] {
        EXPECT_EQ(titles(), tableOrder);
        // The direction is kept from the last showing: this click reverses.
        List()->header()->sectionClicked(tcTitle);
        EXPECT_EQ(titles(), reversed(ascending));
        // The number column sorts by its own text.
        List()->header()->sectionClicked(tcNumber);
        EXPECT_EQ(Column(tcNumber), (std::vector<std::string>{"001", "002", "003", "004", "005"}));
    });
}

TEST(TemplateRowOrder, ComparesIgnoringCaseWithEmptyTextsFirst) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"abc", "ABD", -1}, {"ABC", "abc", 0}, {"", "a", -1}, {"", "", 0}, {"b", "", 1}, {"あ", "い", -1},
    };
    // The column is passed counting from one, so that its sign can carry the direction; column
    // zero could not be negative. The title is column 3, so "abc" against "ABD" gives -4 for the
    // argument 4, and 4 for the argument -4.
    for (const Case& c : cases) {
        QTreeWidgetItem a, b;
        a.setText(tcTitle, U(c.a));
        b.setText(tcTitle, U(c.b));
        // The result is the column argument times the comparison's sign.
        EXPECT_EQ(TTeikeiForm::CompareTemplateRows(&a, &b, tcTitle + 1), c.result * (tcTitle + 1)) << c.a << " / " << c.b;
        EXPECT_EQ(TTeikeiForm::CompareTemplateRows(&a, &b, -(tcTitle + 1)), -c.result * (tcTitle + 1))
            << c.a << " / " << c.b;
    }
}

TEST_F(TemplateWindowTest, ANewTemplateIsStoredWithTheFirstCategoryAndCountZero) {
    InWindow([&] {
        // The editor opens with an empty title and the first category already selected. The
        // category box is hidden, so the user has no say in it, and the stored row ends up with
        // type 1.
        InEditor(TeikeiForm->btnEnter, [&] {
            EXPECT_EQ(EditForm->windowTitle(), U("登録"));
            EXPECT_EQ(EditForm->btnOk->text(), U("登録"));
            EXPECT_TRUE(EditForm->edtTitle->text().isEmpty());
            EXPECT_EQ(EditForm->cmbType->currentIndex(), 0);
            EditForm->edtTitle->setText(U("新しいお題"));
            EditForm->Memo->setPlainText(U("一行目\n二行目"));
            EditForm->btnOk->click();
            EXPECT_FALSE(EditForm->isVisible());
        });
        // The list is read again after saving, within the same showing.
        EXPECT_EQ(List()->topLevelItemCount(), 6);
    });
    const Rows rows = Table("SELECT * FROM DATATBL WHERE TITLE = '" + Sjis("新しいお題") + "'",
                            {"CODE", "TYPE", "MEMO", "COUNT"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].size(), 13u);
    EXPECT_EQ(rows[0][1], "1");
    // The text typed has no final line break; saving adds one and turns the line feeds into CRLF.
    EXPECT_EQ(rows[0][2], Sjis("一行目\r\n二行目\r\n"));
    EXPECT_EQ(rows[0][3], "0");
}

TEST_F(TemplateWindowTest, AChangeKeepsTheKeyAndAnUnchangedSaveStoresTheSameBytes) {
    // The editor hides the last line break and saving adds it back. The stored bytes are compared
    // because a mistake in either step would add or lose a break with each save.
    const std::string before = FileBytesOfRow(kThanksKey);
    InWindow([&] {
        SelectKey(kThanksKey);
        InEditor(TeikeiForm->btnEdit, [&] {
            EXPECT_EQ(EditForm->windowTitle(), U("変更"));
            EXPECT_EQ(EditForm->edtCode->text(), U(kThanksKey));
            EXPECT_EQ(EditForm->Memo->toPlainText(), U(kThanksBody).chopped(1));
            EditForm->btnOk->click();
        });
    });
    EXPECT_EQ(FileBytesOfRow(kThanksKey), before);
    EXPECT_TRUE(shown.plain.empty());

    InWindow([&] {
        SelectKey(kThanksKey);
        InEditor(TeikeiForm->btnEdit, [&] {
            EditForm->edtTitle->setText(U("お礼（改）"));
            EditForm->Memo->setPlainText(U("ありがとう\nございました"));
            EditForm->btnOk->click();
        });
        EXPECT_EQ(List()->topLevelItemCount(), 5);
    });
    const Rows rows = Table("SELECT * FROM DATATBL WHERE CODE = '4260101090200'", {"TYPE", "TITLE", "MEMO"});
    // The category stays 6 although nobody chose it in the editor, so the editor must have taken
    // it over from the row.
    EXPECT_EQ(rows, (Rows{{"6", Sjis("お礼（改）"), Sjis("ありがとう\r\nございました\r\n")}}));
    // A change that also inserted a row would show up here as a sixth template.
    EXPECT_EQ(Table("SELECT * FROM DATATBL", {"CODE"}).size(), 5u);
}

TEST_F(TemplateWindowTest, AnEmptyTitleOrBodyKeepsTheEditorOpenAndEscapeStoresNothing) {
    InWindow([&] {
        InEditor(TeikeiForm->btnEnter, [&] {
            // Just the body is filled, so the title is the first thing missing. Next it is the
            // other way round, and the focus each time goes to the empty field.
            EditForm->Memo->setPlainText(U("本文"));
            EditForm->btnOk->click();
            EXPECT_TRUE(EditForm->isVisible());
            EXPECT_EQ(EditForm->focusWidget(), EditForm->edtTitle);
            EditForm->edtTitle->setText(U("題"));
            EditForm->Memo->clear();
            EditForm->btnOk->click();
            EXPECT_TRUE(EditForm->isVisible());
            EXPECT_EQ(EditForm->focusWidget(), EditForm->Memo);
            // Blanks count as a title.
            EditForm->edtTitle->setText(U("   "));
            QTest::keyClick(EditForm->Memo, Qt::Key_Escape);
            EXPECT_FALSE(EditForm->isVisible());
        });
        EXPECT_EQ(List()->topLevelItemCount(), 5);
    });
    EXPECT_EQ(Table("SELECT * FROM DATATBL", {"CODE"}).size(), 5u);
}

TEST_F(TemplateWindowTest, DeletingRemovesTheRowWithoutAsking) {
    InWindow([&] {
        SelectKey(kThanksKey);
        // Makes sure that the preview had something to lose before the deletion.
        ASSERT_FALSE(TeikeiForm->Memo->toPlainText().isEmpty());
        TeikeiForm->btnDelete->click();
        EXPECT_EQ(List()->topLevelItemCount(), 4);
        EXPECT_EQ(TeikeiForm->Memo->toPlainText(), QString()) << "the deleted body stays out of the preview";
    });
    EXPECT_TRUE(Table("SELECT * FROM DATATBL WHERE CODE = '4260101090200'", {"CODE"}).empty());
    // No plain message came up, neither a question nor an error.
    EXPECT_TRUE(shown.plain.empty());
}

TEST_F(TemplateWindowTest, ChangingARowThatHasGoneSaysItFailed) {
    InWindow([&] {
        SelectKey(kThanksKey);
        // The row goes behind the window's back while the list still shows it. The edit button
        // must therefore look the row up in the library rather than trust the list.
        Exec("DELETE FROM DATATBL WHERE CODE = '4260101090200'");
        bool editorShown = false;
        // InEditor would demand that the editor appears. Here it must not, but if it does it is
        // cancelled, so that the click can return.
        WhenShown(EditForm, [&] {
            editorShown = true;
            EditForm->btnCancel->click();
        });
        TeikeiForm->btnEdit->click();
        EXPECT_FALSE(editorShown);
        EXPECT_EQ(shown.plain, std::vector<std::string>{Sjis("失敗しました")});
    });
}

// Category numbers of three digits and long names survive the editor.
TEST_F(TemplateWindowTest, WideCategoryNumbersAndLongNamesSurviveAnEdit) {
    const std::string longName(300, 'N');
    // The text for a category is made of its number, a blank and its name. With three digits and
    // 300 letters, code that assumed two digits or a fixed length would cut it short.
    Exec("INSERT INTO CODETBL (CODESIKIBETSU, CODE, MEISHO) VALUES ('TYPE', 100, '" + longName + "')");
    Exec("UPDATE DATATBL SET TYPE = 100 WHERE CODE = '4260101090200'");
    InWindow([&] {
        SelectKey(kThanksKey);
        EXPECT_EQ(TTeikeiForm::CellText(List()->currentItem(), tcCategory), "100 " + longName);
        InEditor(TeikeiForm->btnEdit, [&] {
            // The editor must preselect the entry matching the row, since the number to store is
            // taken from it: "100 NNN..." has to come back as 100 and not as 10.
            EXPECT_EQ(TEditForm::EntryText(EditForm->cmbType, EditForm->cmbType->currentIndex()), "100 " + longName);
            EditForm->edtTitle->setText(U("changed"));
            EditForm->btnOk->click();
        });
    });
    EXPECT_EQ(Table("SELECT * FROM DATATBL WHERE CODE = '4260101090200'", {"TYPE", "TITLE"}),
              (Rows{{"100", "changed"}}));
}

TEST_F(TemplateWindowTest, AFailedSaveSaysSoAndLeavesTheList) {
    InWindow([&] {
        // Taken before the table is dropped, so that it holds the rows the window had read.
        const std::vector<std::string> before = Column(tcCode);
        Exec("DROP TABLE DATATBL");
        InEditor(TeikeiForm->btnEnter, [&] {
            EditForm->edtTitle->setText(U("題"));
            EditForm->Memo->setPlainText(U("本文"));
            EditForm->btnOk->click();
        });
        // A failed save gives one message and does not read the list again. With the table gone,
        // reading would have emptied it.
        EXPECT_EQ(shown.plain, std::vector<std::string>{Sjis("失敗しました")});
        EXPECT_EQ(Column(tcCode), before);
        EXPECT_TRUE(TeikeiForm->isVisible());
    });
}

TEST_F(TemplateWindowTest, AMissingLibraryShowsTheEngineErrorAndTheWindowStaysUsable) {
    std::filesystem::remove(Library());
    InWindow([&] {
        EXPECT_EQ(List()->topLevelItemCount(), 0);
        EXPECT_FALSE(shown.errors.empty());
        // With no rows there is no selection, and all three buttons must then do nothing that
        // closes the window.
        TeikeiForm->btnOk->click();
        TeikeiForm->btnEdit->click();
        TeikeiForm->btnDelete->click();
        // The second argument is false because the category box is never completed without a
        // library, and waiting for it would not end.
        EXPECT_TRUE(TeikeiForm->isVisible());
    }, false);
    ASSERT_FALSE(shown.errors.empty());
    EXPECT_TRUE(shown.errors.front().contains(U("TEIKEI.QVN"))) << shown.errors.front().toStdString();
    // Trying to open the missing library must not leave a new file in its place.
    EXPECT_FALSE(std::filesystem::exists(Library()));
}

// Runs the same steps against a library made with --empty, which has neither templates nor
// categories.
class EmptyLibraryWindowTest : public TemplateWindowTest {
protected:
    std::vector<std::string> ToolArgs() override { return {"--empty", Library()}; }
};

// Without categories the hidden box has no entry: saving would put the
// template in category 0, so the owner is told and nothing is stored.
TEST_F(EmptyLibraryWindowTest, SavingWithoutACategorySaysSoAndStoresNothing) {
    // The list still counts as complete, because the entry for showing all is present in the
    // window's own category box even without categories.
    InWindow([&] {
        InEditor(TeikeiForm->btnEnter, [&] {
            EXPECT_EQ(EditForm->cmbType->currentIndex(), -1);
            EditForm->edtTitle->setText(U("題"));
            EditForm->Memo->setPlainText(U("本文"));
            EditForm->btnOk->click();
            // The editor stays open with what was typed, so the text is not lost with the refusal.
            EXPECT_TRUE(EditForm->isVisible());
            EXPECT_EQ(shown.plain, std::vector<std::string>{Sjis("種類が選択されていません")});
        });
        EXPECT_EQ(List()->topLevelItemCount(), 0);
    });
    // The refusal comes before any writing, so there is neither a row nor an engine error.
    EXPECT_TRUE(Table("SELECT * FROM DATATBL", {"CODE"}).empty());
    EXPECT_TRUE(shown.errors.empty());
}
