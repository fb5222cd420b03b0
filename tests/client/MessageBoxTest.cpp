// The three shared message boxes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include "ClientFixture.h"
#include "app/Dialog.h"
#include "app/Main.h"
#include "app/Message1.h"
#include "app/Message2.h"
#include "app/Message3.h"
#include "ui/AnsiText.h"

namespace {

using ui::Ansi;

// Builds the client folders and starts the frame without a member server, as the boxes are driven
// through DialogForm and main-window buttons alone.
class MessageBoxTest : public ClientTest {
protected:
    void SetUp() override {
        MakeClientFolders();
        StartFrame();
    }
    // Compares the pixels, since the label shown and the label holding the source picture are
    // different objects.
    static bool SamePicture(QLabel* a, QLabel* b) { return a->pixmap().toImage() == b->pixmap().toImage(); }
    static QColor TextColour(QLabel* label) { return label->palette().color(QPalette::WindowText); }
};

TEST_F(MessageBoxTest, NoticeLooksAsItsKindSaysAndUnknownKindsLookLikeNotices) {
    // The picture is a pointer to a member because FormMsg1 is looked up when the case runs. Kinds
    // 0, 99 and -1 fall back to the look of kind 1.
    const struct {
        TNoticeKind kind;
        const char* caption;
        QColor colour;
        QLabel* TFormMsg1::*picture;
    } cases[] = {
        {0, "通知", QColor(0, 0, 255), &TFormMsg1::imgInfo},
        {1, "通知", QColor(0, 0, 255), &TFormMsg1::imgInfo},
        {2, "警告", QColor(0, 255, 0), &TFormMsg1::imgWar},
        {3, "エラー", QColor(255, 0, 0), &TFormMsg1::imgError},
        {99, "通知", QColor(0, 0, 255), &TFormMsg1::imgInfo},
        {-1, "通知", QColor(0, 0, 255), &TFormMsg1::imgInfo},
    };
    for (const auto& c : cases) {
        DialogForm->ShowNotice(Ansi("ログインしました"), c.kind);
        EXPECT_TRUE(FormMsg1->isVisible()) << c.kind;
        EXPECT_EQ(FormMsg1->windowTitle(), QString::fromUtf8(c.caption)) << c.kind;
        EXPECT_EQ(TextColour(FormMsg1->lblMessage), c.colour) << c.kind;
        EXPECT_TRUE(SamePicture(FormMsg1->imgState, FormMsg1->*c.picture)) << c.kind;
        EXPECT_EQ(FormMsg1->lblMessage->text(), QString::fromUtf8("ログインしました"));
        // Closed between kinds, so that the visibility check sees a box opened by its own call.
        FormMsg1->close();
    }
}

TEST_F(MessageBoxTest, NoticeLabelIsFixedAndDoesNotWrap) {
    EXPECT_EQ(FormMsg1->lblMessage->size(), QSize(420, 90));
    // Without wrapping, a message for this box has to bring its own line breaks, while the
    // question box breaks long text itself.
    EXPECT_FALSE(FormMsg1->lblMessage->wordWrap());
    EXPECT_EQ(FormMsg1->lblMessage->font().pixelSize(), 16);
    EXPECT_TRUE(FormMsg2->lblMessage->wordWrap());
    EXPECT_EQ(FormMsg2->lblMessage->font().pixelSize(), 19);
    EXPECT_EQ(FormMsg3->lblMessage->font().pixelSize(), 15);
    EXPECT_TRUE(FormMsg1->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MessageBoxTest, NoticeClosesItselfAndASecondNoticeDoesNotRestartTheTimer) {
    DialogForm->ShowNotice(Ansi("最初"), nkNotice);
    ASSERT_TRUE(FormMsg1->timeClose->isActive());
    EXPECT_EQ(FormMsg1->timeClose->interval(), 1800);
    // After 400 ms about 1400 of the 1800 remain. A restarted timer would go back to nearly 1800
    // and exceed the value kept in left.
    QTest::qWait(400);
    const int left = FormMsg1->timeClose->remainingTime();
    DialogForm->ShowNotice(Ansi("二番目"), nkError);
    // Text and caption change at once although the time still runs from the first notice.
    EXPECT_EQ(FormMsg1->lblMessage->text(), QString::fromUtf8("二番目"));
    EXPECT_EQ(FormMsg1->windowTitle(), QString::fromUtf8("エラー"));
    EXPECT_LE(FormMsg1->timeClose->remainingTime(), left);
    // The 10 seconds are a ceiling for slow machines; the wait ends as soon as the box is gone.
    EXPECT_TRUE(WaitUntil([] { return !FormMsg1->isVisible(); }, 10000));
    // A timer still running after the close would cut the next notice short.
    EXPECT_FALSE(FormMsg1->timeClose->isActive());
}

// Runs action on the question box once it is up, from inside its loop.
void WhenQuestionIsUp(std::function<void()> action) {
    // On the heap because this function returns before the question opens. AskConfirm does not
    // return until it is answered, so the timer has to fire inside its event loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        if (!FormMsg2->isVisible()) return;
        // Stopped before the action, which may let events run and would otherwise be started a
        // second time. The timer is released with deleteLater because this code runs inside its
        // own signal.
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start(10);
}

TEST_F(MessageBoxTest, QuestionAnswersByButtonKeyAndTitleBar) {
    const struct {
        const char* how;
        std::function<void()> action;
        int32_t answer;
    } cases[] = {
        {"Enter", [] { QTest::keyClick(FormMsg2, Qt::Key_Return); }, 1},
        {"yes button", [] { FormMsg2->btnOk->click(); }, 1},
        {"no button", [] { FormMsg2->btnCancel->click(); }, 0},
        {"title bar", [] { FormMsg2->close(); }, 0},
    };
    for (const auto& c : cases) {
        // Must be set up before AskConfirm, which blocks until something answers it.
        WhenQuestionIsUp(c.action);
        EXPECT_EQ(DialogForm->AskConfirm(Ansi("送信しますか？")), c.answer) << c.how;
        EXPECT_EQ(FormMsg2->windowTitle(), QString::fromUtf8("確認"));
        EXPECT_TRUE(SamePicture(FormMsg2->imgState, FormMsg2->imgQuest));
        EXPECT_EQ(TextColour(FormMsg2->lblMessage), QColor(0, 0, 255));
    }
}

TEST_F(MessageBoxTest, QuestionStaysOpenOnEscapeWithTheYesButtonFocused) {
    bool stillOpen = false, yesFocused = false;
    WhenQuestionIsUp([&] {
        // Read before any key is sent, so it is the focus the box opened with.
        yesFocused = FormMsg2->focusWidget() == FormMsg2->btnOk;
        QTest::keyClick(FormMsg2, Qt::Key_Escape);
        // Gives Escape 50 ms to take effect before looking, then answers no so that AskConfirm can
        // return. The captured locals stay alive because the test is still waiting in that call.
        QTimer::singleShot(50, [&] {
            stillOpen = FormMsg2->isVisible();
            FormMsg2->btnCancel->click();
        });
    });
    EXPECT_EQ(DialogForm->AskConfirm(Ansi("削除しますか？")), 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(yesFocused);
    EXPECT_EQ(FormMsg2->btnOk->text(), QString::fromUtf8("はい(&Y)"));
    EXPECT_EQ(FormMsg2->btnCancel->text(), QString::fromUtf8("いいえ(&N)"));
}

TEST_F(MessageBoxTest, WaitBoxShowsUntilHiddenAndHidingTwiceIsHarmless) {
    // Hiding a box that was never shown must do nothing.
    DialogForm->HideWait();
    EXPECT_FALSE(FormMsg3->isVisible());
    DialogForm->ShowWait(Ansi("通信中です。しばらくお待ち下さい。"));
    EXPECT_TRUE(FormMsg3->isVisible());
    EXPECT_EQ(FormMsg3->windowTitle(), QString::fromUtf8("しばらくお待ちください"));
    EXPECT_EQ(FormMsg3->lblMessage->text(), QString::fromUtf8("通信中です。しばらくお待ち下さい。"));
    EXPECT_EQ(FormMsg3->ProgressBar->value(), 100);
    EXPECT_TRUE(SamePicture(FormMsg3->imgState, FormMsg3->imgDatabase));
    // The caption is spoiled on purpose: the check after HideWait then shows that the original is
    // put back.
    FormMsg3->setWindowTitle(QStringLiteral("changed"));
    DialogForm->HideWait();
    EXPECT_FALSE(FormMsg3->isVisible());
    EXPECT_EQ(FormMsg3->windowTitle(), QString::fromUtf8("しばらくお待ちください"));
    DialogForm->HideWait();
    EXPECT_FALSE(FormMsg3->isVisible());
}

TEST_F(MessageBoxTest, AClickQueuedWhileTheWaitBoxIsShownWaitsForTheCaller) {
    MainForm->show();
    // The mouse events below are aimed at the native window, which has to be on screen before they
    // can be delivered.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    int clicks = 0;
    QObject::connect(MainForm->btnGetUser, &QPushButton::clicked, [&] { ++clicks; });
    QWindow* window = MainForm->windowHandle();
    // The window system gives positions relative to the window, so the button's centre is
    // translated from the button to the main form.
    const QPoint centre = MainForm->btnGetUser->mapTo(MainForm, MainForm->btnGetUser->rect().center());
    // A click that arrives from the window system while a handler is busy.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, centre, MainForm->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    // The press alone does nothing: clicked is emitted on release. Both events are only queued
    // here and wait for the event loop.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, centre, MainForm->mapToGlobal(centre), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
    DialogForm->ShowWait(Ansi("会員データ取得中。しばらくお待ちください。"));
    // ShowWait has to paint the box without handing out user input. If it ran the queue in full,
    // the click would start a second handler in the middle of the first, and clicks would already
    // be 1.
    EXPECT_EQ(clicks, 0);
    DialogForm->HideWait();
    // Once the event loop runs normally the click arrives, delayed but not lost, and exactly once.
    EXPECT_TRUE(WaitUntil([&] { return clicks == 1; }, 5000));
}

}  // namespace
