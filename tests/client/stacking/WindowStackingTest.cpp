// How the client's windows stack under a real X server and window manager.
// A window must come up transient for the window that opened it, so the
// window manager keeps it above that window (a window opened from a dialog
// above that dialog, not above the main window under it); modal where it is
// meant to be, its opener then taking no input; and a real click where it
// overlaps its opener must reach it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <private/qguiapplication_p.h>
#include <stdexcept>

#include "XServer.h"
#include "app/Browser.h"
#include "app/Dialog.h"
#include "app/Find.h"
#include "app/Inserthedding.h"
#include "app/Insertimage.h"
#include "app/Insertlink.h"
#include "app/Login.h"
#include "app/Message1.h"
#include "app/Message2.h"
#include "app/Message3.h"
#include "app/Option.h"
#include "app/Preview.h"
#include "client/TemplateFixture.h"
#include "support/Services.h"
#include "teikei/TeikeiFixture.h"
#include "templates/Editteikei.h"
#include "ui/AnsiText.h"
#include "ui/QVNPasswordDialog.h"

namespace {

using ui::Ansi;

// A busy machine maps, places and restacks windows slowly; the web engine's
// first view starts a whole browser engine.
constexpr int kSettleMs = 30000;
constexpr int kClickMs = 10000;

uint32_t XId(QWidget* window) { return static_cast<uint32_t>(window->winId()); }

bool Blocked(QWidget* window) { return QGuiApplicationPrivate::instance()->isWindowBlocked(window->windowHandle()); }

// Runs fn with the window find() answers as soon as it is on the screen.
// Not before: a window that lets events run while it is being shown (to
// paint at once) is visible to Qt before it has been handed to the server.
void WhenOpen(std::function<QWidget*()> find, std::function<void(QWidget*)> fn) {
    auto* timer = new QTimer(MainForm);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, MainForm, [timer, find = std::move(find), fn = std::move(fn)] {
        QWidget* window = find();
        if (window == nullptr || window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) return;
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

// The modal window running now when it is a T.
template <typename T>
QWidget* RunningModal() {
    return dynamic_cast<T*>(QApplication::activeModalWidget());
}

// Swallows every mouse press and release while it lives, noting the window
// that got the press: a test click works no control.
class ClickCatcher : public QObject {
public:
    ClickCatcher() { qApp->installEventFilter(this); }
    ~ClickCatcher() override { qApp->removeEventFilter(this); }

    QWindow* pressed = nullptr;
    bool released = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
        // Qt hands the event to the window first, then to the widget under the pointer.
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            if (event->type() == QEvent::MouseButtonPress)
                pressed = window;
            else
                released = true;
        }
        return true;
    }
};

// How a window showed, by Qt's account and by the X server's.
struct Seen {
    bool open = false;
    QWindow* transientParent = nullptr;
    uint32_t transientFor = 0;
    uint32_t opener = 0;
    bool modal = false;
    bool modalState = false;
    bool openerBlocked = false;
    bool blocked = true;
    bool above = false;
    bool clicked = false;
    std::string server;  // what the server showed, for failure messages
};

class WindowStackingTest : public ComposeTest {
protected:
    void SetUp() override {
        if (!xtest::OnRealDisplay()) GTEST_SKIP() << "Xvfb or openbox is not installed";
        x = std::make_unique<xtest::XServer>();
        // The boxes show for real.
        ui::SetExceptionPresenter({});
        SetPlainMessagePresenter({});
        ComposeTest::SetUp();
    }
    void TearDown() override {
        if (FormMsg1 != nullptr) FormMsg1->close();
        if (FormMsg3 != nullptr) FormMsg3->close();
        ComposeTest::TearDown();
    }

    // Whether the server shows window above opener, transient for it.
    bool Settled(QWidget* window, QWidget* opener) {
        const uint32_t id = XId(window);
        const uint32_t openerId = XId(opener);
        const std::vector<uint32_t> stacking = x->Stacking();
        const auto child = std::find(stacking.begin(), stacking.end(), id);
        const auto parent = std::find(stacking.begin(), stacking.end(), openerId);
        return x->Viewable(id) && child != stacking.end() && parent != stacking.end() && child > parent &&
               x->TransientFor(id) == openerId;
    }

    // The window manager's states of a window that decide its layer.
    std::string States(uint32_t id) {
        std::string states;
        for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MODAL", "_NET_WM_STATE_HIDDEN"})
            if (x->HasState(id, state)) states += std::string(" ") + (state + 14);
        return states;
    }

    // What the server shows of window and opener, for failure messages.
    std::string Describe(QWidget* window, QWidget* opener) {
        const std::vector<uint32_t> stacking = x->Stacking();
        const auto place = [&](uint32_t id) {
            return std::to_string(std::find(stacking.begin(), stacking.end(), id) - stacking.begin());
        };
        const uint32_t id = XId(window);
        const uint32_t openerId = XId(opener);
        return window->objectName().toStdString() + " " + std::to_string(id) + (x->Viewable(id) ? " viewable" : "") +
               " at " + place(id) + " transient for " + std::to_string(x->TransientFor(id)) + "; opener " +
               std::to_string(openerId) + " at " + place(openerId) + " of " + std::to_string(stacking.size()) +
               States(id) + "; opener" + States(openerId);
    }

    // Clicks where window overlaps opener (its middle when they do not
    // overlap): whether the press reached window.
    bool ClickReaches(QWidget* window, QWidget* opener) {
        const QRect inside = x->ScreenRect(XId(window));
        const QRect both = inside.intersected(x->ScreenRect(XId(opener)));
        ClickCatcher catcher;
        x->Click((both.isEmpty() ? inside : both).center());
        WaitUntil([&] { return catcher.released; }, kClickMs);
        for (QWindow* w = catcher.pressed; w != nullptr; w = w->parent())
            if (w == window->windowHandle()) return true;
        return false;
    }

    Seen Record(QWidget* window, QWidget* opener) {
        // Not checked here: what has not settled shows in what is recorded.
        WaitUntil([&] { return Settled(window, opener); }, kSettleMs);
        Seen s;
        s.open = true;
        s.transientParent = window->windowHandle()->transientParent();
        s.transientFor = x->TransientFor(XId(window));
        s.opener = XId(opener);
        s.modal = QApplication::activeModalWidget() == window;
        s.modalState = x->HasState(XId(window), "_NET_WM_STATE_MODAL");
        s.openerBlocked = Blocked(opener);
        s.blocked = Blocked(window);
        s.above = Settled(window, opener);
        s.server = Describe(window, opener);
        s.clicked = ClickReaches(window, opener);
        return s;
    }

    // Opens the window find() answers with open() and records how it shows
    // above opener; the window is closed from inside its loop if it has one.
    Seen Open(const std::function<void()>& open, const std::function<QWidget*()>& find, QWidget* opener) {
        Seen seen;
        WhenOpen(find, [&](QWidget* window) {
            seen = Record(window, opener);
            CloseWindow(window);
        });
        open();
        EXPECT_TRUE(WaitUntil([&] { return seen.open; }, kSettleMs));
        return seen;
    }

    // What every window must be above its opener.
    void Expect(const Seen& seen, QWidget* opener, bool modal, const char* name) {
        ASSERT_TRUE(seen.open) << name;
        EXPECT_EQ(seen.transientParent, opener->windowHandle()) << name;
        EXPECT_EQ(seen.transientFor, seen.opener) << name << ": the server's WM_TRANSIENT_FOR";
        EXPECT_EQ(seen.modal, modal) << name;
        EXPECT_EQ(seen.modalState, modal) << name << ": the window manager is told it is modal";
        EXPECT_FALSE(seen.blocked) << name << ": the window takes input";
        EXPECT_EQ(seen.openerBlocked, modal) << name << ": a modal window keeps the input from its opener";
        EXPECT_TRUE(seen.above) << name << ": stacked above its opener; " << seen.server;
        EXPECT_TRUE(seen.clicked) << name << ": a click where it overlaps its opener reaches it";
    }

    std::string Library() const { return folder.Path("DATA/TEIKEI.QVN"); }
    void MakeLibrary(std::vector<std::string> args) {
        args.push_back(Library());
        ASSERT_EQ(teikeitest::RunMakeTeikei(args), 0);
    }

    std::unique_ptr<xtest::XServer> x;
    qvn::test::TempDir config{"autostart"};
    qvn::test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.Path().c_str()};
};

QWidget* ListedTemplateWindow() { return TemplateWindowListed() ? TeikeiForm : nullptr; }

struct Opening {
    const char* name;
    std::function<void()> open;
    std::function<QWidget*()> window;
    bool modal;
};

TEST_F(WindowStackingTest, WindowsTheMainWindowOpensStackAboveItAndTakeAClick) {
    MakeLibrary({});
    const Opening cases[] = {
        {"login", [] { MainForm->btnLogin->click(); }, [] { return FormLogin; }, true},
        {"link", [] { MainForm->btnInsLink->click(); }, [] { return FormInsertLink; }, true},
        {"image", [] { MainForm->btnInsImage->click(); }, [] { return FormInsertImage; }, true},
        {"heading", [] { MainForm->btnHeadding->click(); }, [] { return FormInsertHedding; }, true},
        {"selection", [] { MainForm->btnSelect->click(); }, [] { return FindForm; }, true},
        {"settings", [] { MainForm->btnSetting->click(); }, [] { return FormOption; }, true},
        {"templates", OpenTemplateWindow, ListedTemplateWindow, true},
        // The preview makes its web view anew at every showing.
        {"preview", [] { MainForm->btnPreview->click(); }, [] { return FormPreview; }, true},
        {"preview again", [] { MainForm->btnPreview->click(); }, [] { return FormPreview; }, true},
        {"notice", [] { MainForm->btnInsertName->click(); }, [] { return FormMsg1; }, false},
        {"question", [] { DialogForm->AskConfirm(Ansi("削除しますか?")); }, [] { return FormMsg2; }, true},
        {"wait", [] { DialogForm->ShowWait(Ansi("しばらくお待ちください")); }, [] { return FormMsg3; }, false},
    };
    for (const auto& c : cases) Expect(Open(c.open, c.window, MainForm), MainForm, c.modal, c.name);
}

// A window that a dialog opens, from inside the dialog's loop; the dialog is
// opened first by the main window, or by another dialog.
struct DialogOpening {
    const char* name;
    std::function<void()> openDialog;
    std::function<QWidget*()> dialog;
    std::function<void()> open;
    std::function<QWidget*()> window;
    bool modal;
};

class DialogWindowStackingTest : public WindowStackingTest {
protected:
    void Check(const DialogOpening& c) {
        Seen seen;
        QWidget* opener = nullptr;
        WhenOpen(c.dialog, [&](QWidget* dialog) {
            opener = dialog;
            seen = Open(c.open, c.window, dialog);
            CloseWindow(dialog);
        });
        c.openDialog();
        ASSERT_NE(opener, nullptr) << c.name;
        Expect(seen, opener, c.modal, c.name);
    }
};

TEST_F(DialogWindowStackingTest, TheSharedBoxesStackAboveTheDialogThatIsRunning) {
    const DialogOpening cases[] = {
        // The settings tell whether the start-up entry was made.
        {"settings > notice", [] { MainForm->btnSetting->click(); }, [] { return FormOption; },
         [] { FormOption->cbStartUp->click(); }, [] { return FormMsg1; }, false},
        {"heading > question", [] { MainForm->btnHeadding->click(); }, [] { return FormInsertHedding; },
         [] { DialogForm->AskConfirm(Ansi("削除しますか?")); }, [] { return FormMsg2; }, true},
        {"selection > wait", [] { MainForm->btnSelect->click(); }, [] { return FindForm; },
         [] { DialogForm->ShowWait(Ansi("しばらくお待ちください")); }, [] { return FormMsg3; }, false},
        // A handler of a dialog fails: the error box.
        {"image > error", [] { MainForm->btnInsImage->click(); }, [] { return FormInsertImage; },
         [] { ui::RunGuarded([] { throw std::runtime_error("failed"); }); }, RunningModal<QMessageBox>, true},
        {"link > plain message", [] { MainForm->btnInsLink->click(); }, [] { return FormInsertLink; },
         [] { ShowPlainMessage(Ansi("パスワードが不正です。")); }, RunningModal<QMessageBox>, true},
        // The engine asks for a database's password over whatever dialog uses it.
        {"login > database password", [] { MainForm->btnLogin->click(); }, [] { return FormLogin; },
         [] {
             std::string password;
             ui::ShowPasswordDialog(password, "DATABASE1");
         },
         RunningModal<ui::TQVNPassDialog>, true},
    };
    for (const auto& c : cases) Check(c);
}

// The browser makes its web view at its first showing, which gives it a new
// native window: it must still come up above the link dialog.
TEST_F(DialogWindowStackingTest, TheBrowserStacksAboveTheLinkDialogTheFirstTimeAndEveryTime) {
    FormBrowser->edtURL->clear();
    const DialogOpening browser = {"link > browser", [] { MainForm->btnInsLink->click(); },
                                   [] { return FormInsertLink; }, [] { FormInsertLink->btnBrowser->click(); },
                                   [] { return FormBrowser; }, true};
    ASSERT_EQ(FormBrowser->Browser, nullptr);
    Check(browser);
    ASSERT_NE(FormBrowser->Browser, nullptr);
    Check(browser);
    // A box the browser opens comes above the browser, three windows deep.
    Check({"link > browser > plain message",
           [] {
               WhenShown(FormInsertLink, [] {
                   FormInsertLink->btnBrowser->click();
                   FormInsertLink->reject();
               });
               MainForm->btnInsLink->click();
           },
           [] { return FormBrowser; }, [] { ShowPlainMessage(Ansi("パスワードが不正です。")); },
           RunningModal<QMessageBox>, true});
}

// The image dialog shows its web view from its first check on: it stays
// modal and above the main window.
TEST_F(WindowStackingTest, TheImageDialogStaysAboveAfterItsFirstCheck) {
    Seen seen;
    WhenShown(FormInsertImage, [&] {
        FormInsertImage->edtURL->clear();
        FormInsertImage->btnGo->click();
        ASSERT_FALSE(FormInsertImage->Browser->isHidden());
        QWidget* page = FormInsertImage->Browser->focusProxy();
        EXPECT_TRUE(WaitUntil([&] { return page != nullptr && page->isVisible(); }, kSettleMs));
        seen = Record(FormInsertImage, MainForm);
        CloseWindow(FormInsertImage);
    });
    MainForm->btnInsImage->click();
    Expect(seen, MainForm, true, "image after a check");
}

// A window of one size offers no minimise or maximise button: the window
// manager reads what it may offer from the Motif hints.
TEST_F(WindowStackingTest, FixedSizeWindowsOfferNoMinimiseOrMaximise) {
    MakeLibrary({});
    const Opening cases[] = {
        {"templates", OpenTemplateWindow, ListedTemplateWindow, true},
        {"editor",
         [] {
             WhenOpen(ListedTemplateWindow, [](QWidget*) {
                 TeikeiForm->btnEnter->click();
                 TeikeiForm->reject();
             });
             OpenTemplateWindow();
         },
         [] { return EditForm; }, true},
        {"preview", [] { MainForm->btnPreview->click(); }, [] { return FormPreview; }, true},
        {"login", [] { MainForm->btnLogin->click(); }, [] { return FormLogin; }, true},
        {"notice", [] { MainForm->btnInsertName->click(); }, [] { return FormMsg1; }, false},
    };
    // Motif: hints[0] says which parts are given, hints[1] the functions
    // allowed; with the "all" bit the listed functions are the ones taken away.
    constexpr uint32_t kFunctionsGiven = 1, kAll = 1, kMinimise = 8, kMaximise = 16;
    for (const auto& c : cases) {
        std::vector<uint32_t> hints;
        WhenOpen(c.window, [&](QWidget* window) {
            hints = x->Values(XId(window), "_MOTIF_WM_HINTS");
            CloseWindow(window);
        });
        c.open();
        ASSERT_TRUE(WaitUntil([&] { return !hints.empty(); }, kSettleMs)) << c.name;
        ASSERT_GE(hints.size(), 2u) << c.name;
        EXPECT_TRUE(hints[0] & kFunctionsGiven) << c.name;
        EXPECT_EQ(hints[1] & (kAll | kMinimise | kMaximise), 0u) << c.name;
    }
}

// A box with a short text is still wide enough for its whole title.
TEST_F(WindowStackingTest, MessageBoxesAreWideEnoughForTheirTitles) {
    int width = 0;
    int titleWidth = 0;
    WhenOpen(RunningModal<QMessageBox>, [&](QWidget* box) {
        width = x->ScreenRect(XId(box)).width();
        titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
        CloseWindow(box);
    });
    ShowPlainMessage(Ansi("失敗しました"));
    // Beside the title the window manager draws an icon and a close button.
    EXPECT_GT(width, titleWidth + 80);
}

void SelectFirstTemplate() {
    QTreeWidgetItem* first = TeikeiForm->lstMeisai->topLevelItem(0);
    ASSERT_NE(first, nullptr);
    TeikeiForm->lstMeisai->setCurrentItem(first);
}

TEST_F(DialogWindowStackingTest, TheEditorAndTheTemplateWindowsBoxesStackAboveIt) {
    MakeLibrary({});
    const DialogOpening cases[] = {
        {"templates > editor (add)", OpenTemplateWindow, ListedTemplateWindow, [] { TeikeiForm->btnEnter->click(); },
         [] { return EditForm; }, true},
        {"templates > editor (change)", OpenTemplateWindow, ListedTemplateWindow,
         [] {
             SelectFirstTemplate();
             TeikeiForm->btnEdit->click();
         },
         [] { return EditForm; }, true},
        // The row went from the library meanwhile: the change says it failed.
        {"templates > failure", OpenTemplateWindow, ListedTemplateWindow,
         [this] {
             SelectFirstTemplate();
             teikeitest::Reader(Library()).Exec("DELETE FROM DATATBL");
             TeikeiForm->btnEdit->click();
         },
         RunningModal<QMessageBox>, true},
    };
    for (const auto& c : cases) Check(c);
}

// Without categories the editor refuses to save and says so.
TEST_F(DialogWindowStackingTest, TheEditorsBoxStacksAboveTheEditor) {
    MakeLibrary({"--empty"});
    Check({"templates > editor > no category",
           [] {
               WhenOpen(ListedTemplateWindow, [](QWidget*) {
                   TeikeiForm->btnEnter->click();
                   TeikeiForm->reject();
               });
               OpenTemplateWindow();
           },
           [] { return EditForm; },
           [] {
               EditForm->edtTitle->setText(QStringLiteral("title"));
               EditForm->Memo->setPlainText(QStringLiteral("body"));
               EditForm->btnOk->click();
           },
           RunningModal<QMessageBox>, true});
}

TEST_F(WindowStackingTest, AfterADialogOpenedABoxTheMainWindowOpensItAboveItselfAgain) {
    WhenShown(FormOption, [] {
        DialogForm->AskConfirm(Ansi("削除しますか?"));
        FormOption->reject();
    });
    WhenOpen([] { return FormMsg2; }, [](QWidget* box) { CloseWindow(box); });
    MainForm->btnSetting->click();
    Expect(Open([] { DialogForm->AskConfirm(Ansi("削除しますか?")); }, [] { return FormMsg2; }, MainForm), MainForm,
           true, "question");
}

TEST_F(WindowStackingTest, ANoticeShownAgainWhileOpenMovesAboveTheNewOpener) {
    // The notice is still up from the main window when the settings change
    // the start-up entry: it must come above the settings now. Its closing
    // by itself is held off: a busy machine may take longer to restack.
    bool firstAbove = false;
    bool secondAbove = false;
    WhenShown(FormOption, [&] {
        firstAbove = WaitUntil([&] { return Settled(FormMsg1, MainForm); }, kSettleMs);
        FormOption->cbStartUp->click();
        FormMsg1->timeClose->stop();
        secondAbove = WaitUntil([&] { return Settled(FormMsg1, FormOption); }, kSettleMs);
        EXPECT_TRUE(secondAbove) << Describe(FormMsg1, FormOption);
        // Moving it keeps it a box that stays on top.
        EXPECT_TRUE(x->HasState(XId(FormMsg1), "_NET_WM_STATE_ABOVE")) << Describe(FormMsg1, FormOption);
        FormOption->reject();
    });
    MainForm->btnInsertName->click();
    FormMsg1->timeClose->stop();
    ASSERT_TRUE(FormMsg1->isVisible());
    MainForm->btnSetting->click();
    EXPECT_TRUE(firstAbove);
    EXPECT_TRUE(secondAbove);
    EXPECT_EQ(FormMsg1->lblMessage->text(), U("次回、自動で起動されます。"));
}

}  // namespace
