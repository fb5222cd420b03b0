// The engine's dialogs as the program installs them: the wait window's
// timer, Abort and Background Mode, the input it keeps from the other
// windows, the password dialog and the question boxes, driven through the
// engine's own calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "ClientFixture.h"
#include "db/components/QVNEngineDialogs.h"
#include "platform/os/Exception.h"
#include "ui/AnsiText.h"
#include "ui/EngineDialogs.h"
#include "ui/MailerApplication.h"
#include "ui/QVNDlgWait.h"
#include "ui/QVNPasswordDialog.h"

namespace {

// Once the modal dialog of type T is up, runs act on it (polled from the
// event loop that the modal dialog runs).
template <typename T>
void WhenModal(std::function<void(T*)> act) {
    // The timer has no parent and outlives this call. It belongs to its own handler, which frees
    // it once the dialog has been found.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        // activeModalWidget() is null while nothing modal is up, and dynamic_cast passes null
        // through, so both "no dialog yet" and "a dialog of another type" just wait for the next
        // tick.
        if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            // Stopped before act runs, because act may process events and a poll still ticking
            // could call it a second time on the same dialog. deleteLater is used instead of
            // delete because this code runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    // Call WhenModal before the engine call that opens the dialog: that call returns only when the
    // dialog has been answered, and the poll answers it from within.
    poll->start(10);
}

// A window of the application besides the wait window, with a button whose
// clicks are counted.
class OtherWindow {
public:
    // Members are built in the order of their declaration, so window exists when it becomes the
    // button's parent. The parent also deletes the button, which is why the raw pointer is never
    // freed here.
    OtherWindow() : button(new QPushButton(QStringLiteral("Other"), &window)) {
        window.resize(300, 200);
        // The lambda holds this, so an OtherWindow must stay where it was built. The connection
        // ends with the button, which dies with the window member.
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    QPushButton* button;
    int clicks = 0;
};

class EngineDialogsTest : public ::testing::Test {
protected:
    // The installed window behind the engine's handle.
    static ui::TfrmWait* Form(const std::unique_ptr<TQVNWaitWindow>& window) {
        // The cast is unchecked and holds only because the fixture's installation makes the
        // engine's wait windows TQtWaitWindow objects. The form returned is borrowed: closing the
        // window through QVNCloseWaitWindow destroys it.
        return static_cast<ui::TQtWaitWindow*>(window.get())->Form();
    }
    // Past the window's half second, with messages processed meanwhile.
    static void PastTheShowTimer() { QTest::qWait(800); }

    // googletest builds a new fixture for each test, so the dialogs are installed before the test
    // body starts and this member is destroyed after it ends.
    ui::EngineDialogsInstallation installation;
};

// The limit is inclusive: at 50 percent the window still appears, at 51 it stays hidden. Each case
// waits out the timer, so the six cases take about five seconds.
TEST_F(EngineDialogsTest, TheWindowShowsAfterHalfASecondOnlyWhileAtMostHalfDone) {
    const struct {
        int percent;
        bool shown;
    } cases[] = {{0, true}, {10, true}, {50, true}, {51, false}, {60, false}, {100, false}};
    for (const auto& c : cases) {
        std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText);
        ASSERT_NE(window, nullptr);
        bool Continue = true;
        // The percentage is reported before the timer fires, since the decision to show depends on
        // the progress known at that moment.
        QVNWaitWindowProgress(window.get(), c.percent, Continue);
        EXPECT_FALSE(Form(window)->isVisible()) << "shown before its timer at " << c.percent;
        PastTheShowTimer();
        EXPECT_EQ(Form(window)->isVisible(), c.shown) << c.percent;
        EXPECT_EQ(Form(window)->IsShown(), c.shown) << c.percent;
        EXPECT_EQ(Form(window)->lMessage->text(), QStringLiteral("Compacting Database..."));
        EXPECT_TRUE(Continue);
        // A QPointer turns null when its object is destroyed, so the check after the close can
        // tell that the form is gone without touching freed memory.
        QPointer<ui::TfrmWait> form = Form(window);
        QVNCloseWaitWindow(window);
        EXPECT_EQ(form, nullptr) << "Close ends the window's life";
    }
}

TEST_F(EngineDialogsTest, AWindowPutOnScreenAtOnceShowsPastHalfWay) {
    // With true as the second argument the form is visible as soon as the call returns, with no
    // wait for the timer. Progress past 50 then must not hide it: the limit applies to the delayed
    // showing only.
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNRepairWaitText, true);
    EXPECT_TRUE(Form(window)->isVisible());
    bool Continue = true;
    QVNWaitWindowProgress(window.get(), 80, Continue, true);
    EXPECT_EQ(Form(window)->pb->value(), 80);
    EXPECT_TRUE(Form(window)->isVisible());
    QVNCloseWaitWindow(window);
}

TEST_F(EngineDialogsTest, AClosedWindowNeverShowsEvenWhenItsTimerWasRunning) {
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText);
    ui::TfrmWait* form = Form(window);
    // Close() is called on the window itself, not through QVNCloseWaitWindow, so the object and
    // its form stay alive for the checks below. The unique_ptr frees them at the end of the test.
    window->Close();
    PastTheShowTimer();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->IsClosed());
    // Closed is a final state: even a new Show with another text must not bring the form back once
    // a full timer period has passed.
    form->Show(QStringLiteral("again"));
    PastTheShowTimer();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(EngineDialogsTest, AbortMakesTheNextProgressStepAnswerStop) {
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText);
    bool Continue = true;
    QVNWaitWindowProgress(window.get(), 10, Continue);
    PastTheShowTimer();
    ASSERT_TRUE(Form(window)->isVisible());
    QVNWaitWindowProgress(window.get(), 20, Continue);
    EXPECT_TRUE(Continue);
    // The click only marks the window as terminated. The caller's Continue is a plain local that
    // changes when it is handed to the next progress call, so an engine loop learns of the abort
    // at its next step, here the one at 30 percent.
    QTest::mouseClick(Form(window)->btnCancel, Qt::LeftButton);
    EXPECT_TRUE(window->Terminated());
    QVNWaitWindowProgress(window.get(), 30, Continue);
    EXPECT_FALSE(Continue);
    QVNCloseWaitWindow(window);
    EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST_F(EngineDialogsTest, EscapePressesAbortAndTheWindowManagersCloseIsRefused) {
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText, true);
    ui::TfrmWait* form = Form(window);
    // QWidget::close() returns false when the close event is refused. The refusal must also not
    // count as an abort, so Terminated() is still false afterwards.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(window->Terminated());
    // Escape has the effect of the Abort button but leaves the form on screen. Taking it down
    // remains the job of whoever opened the window.
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_TRUE(window->Terminated());
    EXPECT_TRUE(form->isVisible());
    QVNCloseWaitWindow(window);
}

TEST_F(EngineDialogsTest, TheOtherWindowsTakeNoInputWhileAWaitWindowLives) {
    OtherWindow other;
    // This first click proves that the button and its counter work. Without it, the unchanged
    // count below could also mean that clicks never arrive at all.
    QTest::mouseClick(other.button, Qt::LeftButton);
    ASSERT_EQ(other.clicks, 1);
    // Opened without the second argument, so the form is not visible yet, but the block on the
    // other windows must already hold.
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText);
    // Before the window shows, and while it is on screen.
    QTest::mouseClick(other.button, Qt::LeftButton);
    bool Continue = true;
    QVNWaitWindowProgress(window.get(), 10, Continue);
    PastTheShowTimer();
    ASSERT_TRUE(Form(window)->isVisible());
    QTest::mouseClick(other.button, Qt::LeftButton);
    // The count is read after one more progress step and not right after the click, so a click
    // that was merely held back and delivered later would show up as 2.
    QVNWaitWindowProgress(window.get(), 20, Continue);
    EXPECT_EQ(other.clicks, 1) << "a click made meanwhile must never act";
    QTest::mouseClick(Form(window)->btnCancel, Qt::LeftButton);
    EXPECT_TRUE(window->Terminated()) << "the window's own buttons work";
    QVNCloseWaitWindow(window);
    // Closing the wait window gives the input back: this click is the second one counted, and the
    // two made in between are lost for good.
    QTest::mouseClick(other.button, Qt::LeftButton);
    EXPECT_EQ(other.clicks, 2);
}

TEST_F(EngineDialogsTest, BackgroundModeMinimisesAndRestoringShowsTheWindowAgainWithItsText) {
    OtherWindow other;
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(ui::Ansi("テーブルのコピー中..."));
    ui::TfrmWait* form = Form(window);
    bool Continue = true;
    QVNWaitWindowProgress(window.get(), 10, Continue);
    PastTheShowTimer();
    ASSERT_TRUE(form->isVisible());

    // One click does two things: it hides the wait form and minimises the application's other
    // window.
    QTest::mouseClick(form->btnBgMode, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(other.window.isMinimized());
    // The work goes on meanwhile.
    QVNWaitWindowProgress(window.get(), 30, Continue);
    // At 30 percent the timer rule alone would let the form appear, so a form still hidden after
    // this wait is hidden because of Background Mode.
    PastTheShowTimer();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(Continue);

    // Only the minimised bit is cleared, so any other state flags of the window stay as they were.
    // This is how the test plays a user restoring the application.
    other.window.setWindowState(other.window.windowState() & ~Qt::WindowMinimized);
    // The form reacts to the restoring through the event loop, so the test polls for up to three
    // seconds and does not expect it at once.
    EXPECT_TRUE(WaitUntil([&] { return form->isVisible(); }, 3000));
    EXPECT_EQ(form->lMessage->text(), QString::fromUtf8("テーブルのコピー中..."));
    EXPECT_FALSE(other.window.isMinimized());
    QVNCloseWaitWindow(window);
}

// The counterpart of the test before: the form was on screen at the start, but 70 percent is
// reported while it is in the background, and restoring then applies the same limit of 50 as the
// first showing.
TEST_F(EngineDialogsTest, RestoredPastHalfWayTheWindowStaysHidden) {
    OtherWindow other;
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText, true);
    ui::TfrmWait* form = Form(window);
    QTest::mouseClick(form->btnBgMode, Qt::LeftButton);
    bool Continue = true;
    QVNWaitWindowProgress(window.get(), 70, Continue);
    other.window.setWindowState(other.window.windowState() & ~Qt::WindowMinimized);
    PastTheShowTimer();
    EXPECT_FALSE(form->isVisible());
    QVNCloseWaitWindow(window);
}

TEST_F(EngineDialogsTest, ClosingInBackgroundModeRestoresTheApplication) {
    OtherWindow other;
    std::unique_ptr<TQVNWaitWindow> window = QVNOpenWaitWindow(kQVNCompactWaitText, true);
    QTest::mouseClick(Form(window)->btnBgMode, Qt::LeftButton);
    ASSERT_TRUE(other.window.isMinimized());
    // Nobody restores the window by hand here. The close itself has to undo the minimising, or the
    // application would stay minimised after the work is done.
    QVNCloseWaitWindow(window);
    EXPECT_FALSE(other.window.isMinimized());
    // No restore watch is left behind to touch the freed window.
    other.window.setWindowState(other.window.windowState() | Qt::WindowMinimized);
    other.window.setWindowState(other.window.windowState() & ~Qt::WindowMinimized);
    QTest::qWait(50);
}

TEST_F(EngineDialogsTest, PasswordDialogStoresTheTypedTextOnOkAndNothingOnCancel) {
    // answer is the expected return value and password the caller's string after the call. It
    // starts as "old", which Cancel must leave alone and OK must replace with the code page 932
    // bytes of the typed text.
    const struct {
        bool ok;
        bool answer;
        std::string password;
    } cases[] = {
        {false, false, "old"},
        // ソ秘密pw in code page 932: the trail byte of ソ is a backslash.
        {true, true, "\x83\x5c\x94\xe9\x96\xa7pw"},
    };
    for (const auto& c : cases) {
        QString shownName;
        bool editWasEmpty = false;
        // The lambda refers to locals of this loop turn. That is sound because it runs while
        // QVNAskPassword below is still waiting for its answer.
        WhenModal<ui::TQVNPassDialog>([&](ui::TQVNPassDialog* dialog) {
            shownName = dialog->lbName->text();
            // Read before anything is typed: the field has to start empty although the caller's
            // string already holds "old".
            editWasEmpty = dialog->Pass->text().isEmpty();
            EXPECT_EQ(dialog->Pass->echoMode(), QLineEdit::Password);
            // The text is committed the way an input method does it, as one string, which brings
            // in the Japanese characters that single key clicks would not.
            QInputMethodEvent typing;
            typing.setCommitString(QString::fromUtf8("ソ秘密pw"));
            QApplication::sendEvent(dialog->Pass, &typing);
            QTest::mouseClick(c.ok ? dialog->cbOk : dialog->cbCancel, Qt::LeftButton);
        });
        std::string password = "old";
        EXPECT_EQ(QVNAskPassword(ui::Ansi("会員データ"), password), c.answer);
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(shownName, QString::fromUtf8("会員データ"));
        EXPECT_TRUE(editWasEmpty);
    }
}

TEST_F(EngineDialogsTest, QuestionBoxesAnswerWithTheButtonPressed) {
    const struct {
        QMessageBox::StandardButton press;
        bool repair;
    } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
    for (const auto& c : cases) {
        QString text;
        // The text is copied out while the box is up, because the box is no longer there to ask
        // once the engine call has returned.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            box->button(c.press)->click();
        });
        EXPECT_EQ(QVNAskRepair(), c.repair);
        EXPECT_EQ(text, QString::fromLatin1(kQVNRepairQuestionText));
    }
    QString notice;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        notice = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_TRUE(QVNShowConvertNotice());
    EXPECT_EQ(notice, QString::fromLatin1(kQVNConvertNoticeText));
    // The log text is made from the caller's code page bytes, so it is compared as UTF-8 Japanese,
    // unlike the two fixed texts above, which are read as Latin-1.
    QString log;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        log = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVNShowRepairLog(ui::Ansi("テーブル 'A' を修復できません"));
    EXPECT_EQ(log, QString::fromUtf8("テーブル 'A' を修復できません"));
}

// A plain TEST without the fixture, so nothing is installed beforehand and the first assertion can
// demand a null handle.
TEST(EngineDialogsInstallationTest, TheProgramAsksThroughItsDialogsForTheRunOnly) {
    ASSERT_EQ(QVNEngineDialogs(), nullptr);
    TempFolder folder;
    ShownMessages shown;
    auto& app = *static_cast<ui::MailerApplication*>(QCoreApplication::instance());
    bool installed = false;
    // The factory is called inside the run, which makes it the place to look at the installed
    // dialogs. Throwing from it ends the run before any frame exists, and the handle must be null
    // again even on that path.
    RunMailer(app, folder.Base(), [&](const std::string&) -> std::unique_ptr<TMailerFrame> {
        installed = dynamic_cast<ui::TQtEngineDialogs*>(QVNEngineDialogs()) != nullptr;
        throw platform::Exception("stop here");
    });
    EXPECT_TRUE(installed);
    EXPECT_EQ(QVNEngineDialogs(), nullptr);
}

}  // namespace
