// Which window each window is transient for: the window manager stacks a
// window above the one it is transient for, so a window opened from a dialog
// must be transient for that dialog, not for the main window under it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <stdexcept>

#include "ComposeFixture.h"
#include "Dialog.h"
#include "Find.h"
#include "Inserthedding.h"
#include "Insertimage.h"
#include "Insertlink.h"
#include "Login.h"
#include "Message1.h"
#include "Message2.h"
#include "Message3.h"
#include "Option.h"
#include "platform/ui/AnsiText.h"
#include "support/Services.h"

namespace {

using ui::Ansi;

QWindow* TransientParent(QWidget* window) {
    return window->windowHandle() != nullptr ? window->windowHandle()->transientParent() : nullptr;
}

bool Blocked(QWidget* window) { return QGuiApplicationPrivate::instance()->isWindowBlocked(window->windowHandle()); }

// Runs fn with the window find() answers as soon as it shows.
void WhenOpen(std::function<QWidget*()> find, std::function<void(QWidget*)> fn) {
    auto* timer = new QTimer(MainForm);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, MainForm, [timer, find = std::move(find), fn = std::move(fn)] {
        QWidget* window = find();
        if (window == nullptr || !window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        fn(window);
    });
    timer->start();
}

// Closes a window as its close button would; a modal one ends its loop.
void CloseWindow(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->reject();
    else
        window->close();
}

QWidget* ModalBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// What a window showed as when it was open.
struct Seen {
    bool open = false;
    QWindow* transientParent = nullptr;
    bool modal = false;
    bool blocked = true;
    bool openerBlocked = false;
};

Seen Record(QWidget* window, QWidget* opener) {
    Seen s;
    s.open = true;
    s.transientParent = TransientParent(window);
    s.modal = QApplication::activeModalWidget() == window;
    s.blocked = Blocked(window);
    s.openerBlocked = opener != nullptr && Blocked(opener);
    return s;
}

class WindowStackingTest : public ComposeTest {
protected:
    void TearDown() override {
        FormMsg1->close();
        FormMsg3->close();
        ComposeTest::TearDown();
    }
    // Opens the window find() answers with open() and records how it shows.
    // A modal window is closed from inside its loop; the others after.
    static Seen Open(const std::function<void()>& open, const std::function<QWidget*()>& find, QWidget* opener) {
        Seen seen;
        WhenOpen(find, [&](QWidget* window) {
            seen = Record(window, opener);
            if (seen.modal) CloseWindow(window);
        });
        open();
        EXPECT_TRUE(WaitUntil([&] { return seen.open; }, 5000));
        if (seen.open && !seen.modal) CloseWindow(find());
        return seen;
    }

    qvn::test::TempDir config{"autostart"};
    qvn::test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.Path().c_str()};
};

struct Opening {
    const char* name;
    std::function<void()> open;
    std::function<QWidget*()> window;
    bool modal;
};

TEST_F(WindowStackingTest, WindowsTheMainWindowOpensAreTransientForIt) {
    const Opening cases[] = {
        {"login", [] { MainForm->btnLogin->click(); }, [] { return FormLogin; }, true},
        {"link", [] { MainForm->btnInsLink->click(); }, [] { return FormInsertLink; }, true},
        {"image", [] { MainForm->btnInsImage->click(); }, [] { return FormInsertImage; }, true},
        {"heading", [] { MainForm->btnHeadding->click(); }, [] { return FormInsertHedding; }, true},
        {"selection", [] { MainForm->btnSelect->click(); }, [] { return FindForm; }, true},
        {"settings", [] { MainForm->btnSetting->click(); }, [] { return FormOption; }, true},
        {"notice", [] { MainForm->btnInsertName->click(); }, [] { return FormMsg1; }, false},
        {"question", [] { DialogForm->AskConfirm(Ansi("削除しますか?")); }, [] { return FormMsg2; }, true},
        {"wait", [] { DialogForm->ShowWait(Ansi("しばらくお待ちください")); }, [] { return FormMsg3; }, false},
    };
    for (const auto& c : cases) {
        const Seen seen = Open(c.open, c.window, nullptr);
        ASSERT_TRUE(seen.open) << c.name;
        EXPECT_EQ(seen.transientParent, MainForm->windowHandle()) << c.name;
        EXPECT_EQ(seen.modal, c.modal) << c.name;
        EXPECT_FALSE(seen.blocked) << c.name;
    }
}

// A window that a dialog opens: the dialog is already open (opened by the
// main window) when open() runs inside its loop.
struct DialogOpening {
    const char* name;
    std::function<void()> openDialog;
    std::function<QWidget*()> dialog;
    std::function<void()> open;
    std::function<QWidget*()> window;
    bool modal;
};

TEST_F(WindowStackingTest, WindowsADialogOpensAreTransientForThatDialogAndTakeInput) {
    const DialogOpening cases[] = {
        // The settings tell whether the start-up entry was made.
        {"settings > notice", [] { MainForm->btnSetting->click(); }, [] { return FormOption; },
         [] { FormOption->cbStartUp->click(); }, [] { return FormMsg1; }, false},
        // The shared boxes belong to whichever dialog is running.
        {"heading > question", [] { MainForm->btnHeadding->click(); }, [] { return FormInsertHedding; },
         [] { DialogForm->AskConfirm(Ansi("削除しますか?")); }, [] { return FormMsg2; }, true},
        {"selection > wait", [] { MainForm->btnSelect->click(); }, [] { return FindForm; },
         [] { DialogForm->ShowWait(Ansi("しばらくお待ちください")); }, [] { return FormMsg3; }, false},
        // A handler of a dialog fails: the error box.
        {"image > error", [] { MainForm->btnInsImage->click(); }, [] { return FormInsertImage; },
         [] {
             const ui::ExceptionPresenter kept = ui::CurrentExceptionPresenter();
             ui::SetExceptionPresenter({});
             ui::RunGuarded([] { throw std::runtime_error("failed"); });
             ui::SetExceptionPresenter(kept);
         },
         ModalBox, true},
        {"link > plain message", [] { MainForm->btnInsLink->click(); }, [] { return FormInsertLink; },
         [this] {
             SetPlainMessagePresenter({});
             ShowPlainMessage(Ansi("パスワードが不正です。"));
             SetPlainMessagePresenter([this](const std::string& text) { shown.plain.push_back(text); });
         },
         ModalBox, true},
    };
    for (const auto& c : cases) {
        Seen seen;
        QWidget* dialog = c.dialog();
        WhenShown(dialog, [&] {
            seen = Open(c.open, c.window, dialog);
            CloseWindow(dialog);
        });
        c.openDialog();
        ASSERT_TRUE(seen.open) << c.name;
        EXPECT_EQ(seen.transientParent, dialog->windowHandle()) << c.name;
        EXPECT_NE(seen.transientParent, nullptr) << c.name;
        EXPECT_EQ(seen.modal, c.modal) << c.name;
        EXPECT_EQ(seen.openerBlocked, c.modal) << c.name << ": a modal window keeps the input from its opener";
        EXPECT_FALSE(seen.blocked) << c.name << ": the window above the dialog takes input";
    }
}

TEST_F(WindowStackingTest, AfterADialogOpenedABoxTheMainWindowOpensItAboveItselfAgain) {
    WhenShown(FormOption, [] {
        DialogForm->AskConfirm(Ansi("削除しますか?"));
        FormOption->reject();
    });
    WhenOpen([] { return FormMsg2; }, [](QWidget* box) { CloseWindow(box); });
    MainForm->btnSetting->click();
    const Seen seen = Open([] { DialogForm->AskConfirm(Ansi("削除しますか?")); }, [] { return FormMsg2; }, nullptr);
    EXPECT_EQ(seen.transientParent, MainForm->windowHandle());
}

TEST_F(WindowStackingTest, ANoticeShownAgainWhileOpenMovesAboveTheNewOpener) {
    // The notice is still up from the main window when the settings change
    // the start-up entry: it must come above the settings now.
    QWindow* first = nullptr;
    QWindow* second = nullptr;
    WhenShown(FormOption, [&] {
        first = TransientParent(FormMsg1);
        FormOption->cbStartUp->click();
        second = TransientParent(FormMsg1);
        FormOption->reject();
    });
    MainForm->btnInsertName->click();
    ASSERT_TRUE(FormMsg1->isVisible());
    MainForm->btnSetting->click();
    EXPECT_EQ(first, MainForm->windowHandle());
    EXPECT_EQ(second, FormOption->windowHandle());
    EXPECT_EQ(FormMsg1->lblMessage->text(), U("次回、自動で起動されます。"));
}

}  // namespace
