// Start-up, the frame's windows, the exception guard and the end of the run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ClientFixture.h"
#include "app/Dialog.h"
#include "app/Find.h"
#include "app/Login.h"
#include "app/Main.h"
#include "app/Option.h"
#include "app/Zt_mysql.h"
#include "platform/os/Exception.h"
#include "ui/MailerApplication.h"
#include "support/BuildPaths.h"

namespace {

// Whether the process catches SIGTERM yet, read from its signal mask in
// /proc: before its handler is in place, a termination request would kill it
// as it kills any program still starting.
bool CatchesTermination(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // SigCgt is a hexadecimal mask in which signal n has bit n-1. SIGTERM is 15, so bit 14
    // (0x4000) is tested. substr(7) drops the seven characters of "SigCgt:", and stoull skips the
    // white space that follows.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    // Also the answer when the process has already gone: the file does not open, the loop never
    // runs, and the caller simply keeps polling.
    return false;
}

QString U(const char* s) { return QString::fromUtf8(s); }

class FrameTest : public ClientTest {};

TEST_F(FrameTest, CreatesTheSeventeenInstancesInOrderAndFreesThemAll) {
    MakeClientFolders();
    StartFrame();
    const std::vector<std::string> expected = {
        "MainForm",  "MySQL",      "DialogForm", "FormMsg1",    "FormMsg2",       "FormMsg3",
        "EditForm",  "TeikeiForm", "FormLogin",  "FindForm",    "FormRireki",     "FormOption",
        "FormPreview", "FormInsertLink", "FormBrowser", "FormInsertImage", "FormInsertHedding"};
    // Comparing whole vectors checks the names, their order and their number at once, so a new
    // window has to be entered here at its place in the order.
    EXPECT_EQ(frame->CreationOrder(), expected);
    ASSERT_NE(MainForm, nullptr);
    ASSERT_NE(MySQL, nullptr);
    EXPECT_EQ(MainForm->LoggedIn, 0);
    // One sum covers the seven search fields: if a single one started at 1, the result would be 1
    // and not 0.
    EXPECT_EQ(FindForm->AllMembers + FindForm->ByName + FindForm->BySex + FindForm->ByAge + FindForm->ByBirthMonth +
                  FindForm->ByBirthday + FindForm->ByRegistration,
              0);
    // Every other window belongs to the main window, so only it has a task-bar button.
    for (QWidget* w : {static_cast<QWidget*>(FormLogin), static_cast<QWidget*>(FindForm),
                       static_cast<QWidget*>(FormOption), static_cast<QWidget*>(DialogForm)}) {
        // The two checks belong together: a widget with a parent is normally embedded in it, and
        // isWindow() shows that these are still windows of their own.
        EXPECT_EQ(w->parentWidget(), MainForm) << w->objectName().toStdString();
        EXPECT_TRUE(w->isWindow()) << w->objectName().toStdString();
    }
    // Destroying the frame must also reset the global pointers, or code that tests them for null
    // afterwards would use freed windows.
    frame.reset();
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(MySQL, nullptr);
    EXPECT_EQ(FormLogin, nullptr);
    EXPECT_EQ(DialogForm, nullptr);
}

TEST_F(FrameTest, MainWindowIsLaidOutWithItsControlsAndTexts) {
    MakeClientFolders();
    StartFrame();
    EXPECT_EQ(MainForm->windowTitle(), U("ソルネア　メール会員システム"));
    EXPECT_TRUE(MainForm->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(MainForm->font().pixelSize(), 15);
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"btnSetting", "設定"},        {"btnLogin", "ログイン"},
                   {"btnGetUser", "最新データを取得"}, {"btnSelect", "条件を指定して宛先を選択する"},
                   {"btnInsertName", "会員名"},   {"btnTeikei", "定型文"},
                   {"btnHeadding", "段落"},       {"btnInsImage", "画像"},
                   {"btnInsLink", "リンク"},      {"btnPreview", "プレビュー"},
                   {"btnSend", "会員へメッセージを送信する"}};
    // The buttons are looked up by object name, so renaming one breaks this test even if its text
    // is unchanged. The assertion stops the test before a missing button is dereferenced.
    for (const auto& b : buttons) {
        auto* button = MainForm->findChild<QPushButton*>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), U(b.text)) << b.name;
    }
    EXPECT_EQ(MainForm->lblMail->text(), U("ご契約時に登録したメールアドレス:"));
    EXPECT_EQ(MainForm->cbType->text(), U("HTML TYPE"));
    EXPECT_EQ(MainForm->cbTest->text(), U("テスト送信する (ご契約時のメールアドレスに送信されます )"));
    EXPECT_EQ(MainForm->s1->text(), U("履歴の詳細を見る (&V)"));
    EXPECT_EQ(MainForm->r1->text(), U("この履歴を削除する (&D)"));
    for (const char* name : {"Panel1", "Panel2", "Panel3", "Image1", "lstRireki", "lstUser", "edtSubject", "Memo",
                             "PopupMenuRireki"})
        EXPECT_NE(MainForm->findChild<QObject*>(name), nullptr) << name;

    QHeaderView* history = MainForm->lstRireki->horizontalHeader();
    EXPECT_EQ(MainForm->lstRireki->columnCount(), 4);
    EXPECT_EQ(MainForm->lstRireki->horizontalHeaderItem(0)->text(), U("送信日時"));
    EXPECT_EQ(MainForm->lstRireki->horizontalHeaderItem(2)->text(), U("件名"));
    EXPECT_EQ(MainForm->lstRireki->horizontalHeaderItem(3)->text(), U("送信件数"));
    EXPECT_EQ(history->sectionSize(0), 180);
    // Column 1 holds the path of the history file, which the list needs but the user should not
    // see. It is one pixel wide, and the Fixed mode keeps it from being dragged wider.
    EXPECT_EQ(history->sectionSize(1), 1);
    EXPECT_EQ(history->sectionResizeMode(1), QHeaderView::Fixed);
    EXPECT_EQ(history->sectionSize(2), 285);
    EXPECT_EQ(history->sectionSize(3), 70);

    const char* userColumns[] = {"送信", "名前", "性別", "アドレス", "誕生日", "登録日", "状態"};
    // Titles and widths are parallel arrays read with the same index, so a column added to the
    // list needs an entry in both, and a new count in the assertion and the loop.
    const int userWidths[] = {45, 105, 45, 100, 90, 90, 65};
    QAbstractItemModel* users = MainForm->lstUser->model();
    ASSERT_EQ(users->columnCount(), 7);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(users->headerData(c, Qt::Horizontal).toString(), U(userColumns[c]));
        EXPECT_EQ(MainForm->lstUser->horizontalHeader()->sectionSize(c), userWidths[c]);
    }

    // The template library's button works, logged in or not.
    EXPECT_TRUE(MainForm->btnTeikei->isEnabled());
    EXPECT_TRUE(MainForm->btnTeikei->toolTip().isEmpty());

    auto* login = FormLogin;
    EXPECT_EQ(login->windowTitle(), U("ソルネア　ログイン画面"));
    EXPECT_EQ(login->edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login->btnOk->text(), U("ログイン"));
    EXPECT_EQ(login->btnCancel->text(), U("閉じる"));
    // ClickFocus means the Tab key passes the button by, while a mouse click can still give it the
    // focus.
    EXPECT_EQ(login->btnOk->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(login->btnCancel->focusPolicy(), Qt::ClickFocus);
}

TEST_F(FrameTest, ShowingTheMainWindowSetsTheHtmlButtonsFromTheHtmlSwitch) {
    MakeClientFolders();
    StartFrame();
    // Both positions of the switch are tried on the same window, so the second round also shows
    // that the buttons follow a later change and are not set once at creation.
    for (bool html : {false, true}) {
        MainForm->cbType->setChecked(html);
        MainForm->show();
        // isVisible() is true only if the parents are visible too, so the check has to come
        // between show() and hide(). The hide() then makes the next round a real showing again.
        for (QWidget* w : {static_cast<QWidget*>(MainForm->btnPreview), static_cast<QWidget*>(MainForm->btnInsLink),
                           static_cast<QWidget*>(MainForm->btnInsImage),
                           static_cast<QWidget*>(MainForm->btnHeadding)})
            EXPECT_EQ(w->isVisible(), html) << w->objectName().toStdString();
        MainForm->hide();
    }
}

// Throws two kinds of things from event handling: a platform exception for QEvent::User and a bare
// int for the type after it. Other events are handled as usual.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw platform::Exception("engine failure");
        if (e->type() == QEvent::User + 1) throw 42;
        return QObject::event(e);
    }
};

TEST_F(FrameTest, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn) {
    ThrowingObject target;
    QEvent failing(QEvent::User);
    // sendEvent delivers at once and passes through the application's notify(), so the exception
    // is caught and recorded before the call returns. If it escaped, the test itself would fail
    // here.
    QCoreApplication::sendEvent(&target, &failing);
    QEvent thrownInt(static_cast<QEvent::Type>(QEvent::User + 1));
    QCoreApplication::sendEvent(&target, &thrownInt);
    ASSERT_EQ(shown.errors.size(), 2u);
    EXPECT_EQ(shown.errors[0], QStringLiteral("engine failure"));
    EXPECT_EQ(shown.errors[1], QString());  // not an exception: an empty message

    QPushButton button;
    // click() calls the slot directly, with no event in between, so notify() cannot catch this
    // one. A handler connected through ui::OnSignal needs its own guard, and this checks it with a
    // standard exception.
    ui::OnSignal(&button, &QPushButton::clicked, &button, [] { throw std::runtime_error("handler failed"); });
    button.click();
    ASSERT_EQ(shown.errors.size(), 3u);
    EXPECT_EQ(shown.errors[2], QStringLiteral("handler failed"));
    bool ranLater = false;
    // Three failures have been reported by now. A timer that still fires shows that the event loop
    // survived them.
    QTimer::singleShot(0, [&] { ranLater = true; });
    EXPECT_TRUE(WaitUntil([&] { return ranLater; }, 2000));
}

TEST_F(FrameTest, ClosingTheMainWindowEndsTheRunWithAnotherWindowOpen) {
    MakeClientFolders();
    auto& app = *static_cast<ui::MailerApplication*>(QCoreApplication::instance());
    // Queued before the run starts, this executes once RunMailer's event loop is running, and by
    // then the windows exist. RunMailer returns only when the run is over, so the test has to
    // arrange the close in advance.
    QTimer::singleShot(0, [] {
        FormLogin->edtUserName->setText(QStringLiteral("shop1"));
        // The option window is left open on purpose: Qt's own rule would keep the program alive
        // until the last window has closed, but here closing the main window must be enough.
        FormOption->show();
        MainForm->close();
    });
    EXPECT_EQ(RunMailer(app, folder.Base()), 0);
    EXPECT_EQ(MainForm, nullptr);
    // The close handler takes the user name from the login window's edit field, although no login
    // took place, and writes it with CR LF line ends.
    EXPECT_EQ(folder.Read("SETTING/SETTING.INI"), "[SETTING_INFO]\r\nUSERNAME=shop1\r\n");
    EXPECT_TRUE(shown.errors.empty());
}

// SIGTERM (the end of a desktop session, `kill`) closes the main window
// through its close handler; a second request meanwhile changes nothing.
TEST_F(FrameTest, ATerminationRequestClosesTheMainWindowThroughItsCloseHandler) {
    MakeClientFolders();
    struct sigaction before {};
    // With a null second argument sigaction changes nothing and only reports the current handling,
    // which is kept for the comparison after the run.
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
    auto& app = *static_cast<ui::MailerApplication*>(QCoreApplication::instance());
    bool closedByRequest = false;
    QTimer::singleShot(0, [&] {
        FormLogin->edtUserName->setText(QStringLiteral("shop2"));
        FormOption->show();
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGTERM);
        // The request arrives through the loop, not inside the handler.
        closedByRequest = MainForm->isVisible();
    });
    EXPECT_EQ(RunMailer(app, folder.Base()), 0);
    // The flag is true if the main window was still visible right after both signals were raised,
    // so the signal handler itself does not close anything.
    EXPECT_TRUE(closedByRequest);
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(folder.Read("SETTING/SETTING.INI"), "[SETTING_INFO]\r\nUSERNAME=shop2\r\n");
    EXPECT_TRUE(shown.errors.empty());
    // After the run the signal is handled as before it.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
    // RunMailer installs its handler for the run only. Left in place, it would still catch SIGTERM
    // when no application loop is there to act on it.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// MakeClientFolders() is not called, so the settings cannot be written on closing. The error names
// the file, but the exit code stays 0: a failed save does not keep the program open or count as a
// failed run.
TEST_F(FrameTest, AFailingCloseHandlerIsShownAndTheRunStillEnds) {
    auto& app = *static_cast<ui::MailerApplication*>(QCoreApplication::instance());
    QTimer::singleShot(0, [] { MainForm->close(); });
    EXPECT_EQ(RunMailer(app, folder.Base()), 0);
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_TRUE(shown.errors[0].contains(QStringLiteral("SETTING.INI"))) << shown.errors[0].toStdString();
}

TEST_F(FrameTest, AStartUpFailureIsShownAndGivesANonZeroExitCode) {
    auto& app = *static_cast<ui::MailerApplication*>(QCoreApplication::instance());
    // The factory fails before there is a frame or a main window. Unlike the failing close above,
    // this gives a non-zero code, so whoever started the program can tell that it never ran.
    const int code = RunMailer(app, folder.Base(), [](const std::string&) -> std::unique_ptr<TMailerFrame> {
        throw platform::Exception("cannot start");
    });
    EXPECT_NE(code, 0);
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_EQ(shown.errors[0], QStringLiteral("cannot start"));
}

TEST_F(FrameTest, TheProgramRunsFromACopyWithoutAnySettingsFilesAndExitsZeroWhenClosed) {
    MakeClientFolders();
    const std::string copy = folder.Path("mailer");
    // The program is copied into the temporary folder and started there, since it keeps its
    // SETTING folder beside itself. The settings file is later read from that same place.
    std::filesystem::copy_file(qvn::test::BinaryDir() + "/app/mailer", copy);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform plugin lets the child process open its windows on a machine without a
    // display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(copy), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Still running after start-up: it waits for its main window to close.
    EXPECT_FALSE(process.waitForFinished(3000));
    EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    // The settings file is written on closing, not at start-up, so it must not exist yet.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("SETTING/SETTING.INI")));
    // A loaded machine can take longer than the wait above to start it.
    ASSERT_TRUE(WaitUntil([&] { return CatchesTermination(process.processId()); }, 60'000))
        << "no termination handler after start-up";
    // Closed as a desktop session closes it when it ends (SIGTERM): the main
    // window's close handler writes the settings and the program exits 0.
    process.terminate();
    const bool finished = process.waitForFinished(10000);
    // A program that hangs is killed before the assertion below leaves the test, so no child
    // process stays behind.
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << "still running after the termination request";
    // NormalExit rules out death by the signal: a process killed by SIGTERM would be reported as
    // CrashExit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Nothing was typed into the login window, so the key is written with an empty value and not
    // left out.
    EXPECT_EQ(folder.Read("SETTING/SETTING.INI"), "[SETTING_INFO]\r\nUSERNAME=\r\n");
}

}  // namespace
