// The start-up entry in the XDG autostart folder and the options window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>

#include <pwd.h>
#include <unistd.h>

#include "ComposeFixture.h"
#include "app/Message1.h"
#include "app/Option.h"
#include "app/Startupfunction_zt.h"
#include "app/Zt_mysql.h"
#include "app/Zt_version.h"
#include "platform/os/FileRemoval.h"
#include "support/Services.h"

namespace {

using qvn::test::ReadFile;
using qvn::test::ScopedEnv;
using qvn::test::TempDir;
using qvn::test::WriteFile;

// Callers pass the entry name in CP932 with the ending .lnk; the path made from it is UTF-8 and
// ends in .desktop.
const std::string kName = Sjis("ソルネアメーラー.lnk");

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Points XDG_CONFIG_HOME at a temporary folder, so these tests leave the autostart folder of the
// account running them alone.
class StartupEntry : public ::testing::Test {
protected:
    TempDir config{"autostart"};
    // Must stay declared after config, whose path it takes. Members are destroyed in reverse
    // order, so the variable is put back before config goes.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.Path().c_str()};
    ShownMessages shown;
    std::string Entry() const { return config.Path() + "/autostart/ソルネアメーラー.desktop"; }
};

TEST_F(StartupEntry, CreatingMakesTheFolderAndAnExactEntry) {
    ASSERT_FALSE(Exists(config.Path() + "/autostart"));
    EXPECT_EQ(StartupEntryPath(kName), Entry());
    EXPECT_FALSE(StartupShortcutExists(kName));
    EXPECT_TRUE(CreateStartupShortcut(kName));
    EXPECT_TRUE(StartupShortcutExists(kName));
    const std::string exe = QCoreApplication::applicationFilePath().toStdString();
    // The expected text holds the path unescaped between the quotes, which matches only while the
    // path has no character that the Exec rules rewrite, such as "%", which is doubled.
    ASSERT_EQ(exe.find_first_of("\"`$\\% "), std::string::npos) << exe;
    EXPECT_EQ(ReadFile(Entry()),
              "[Desktop Entry]\nType=Application\nName=ソルネアメーラー\nExec=\"" + exe + "\"\n");
    EXPECT_TRUE(shown.plain.empty());
    // Nothing but the entry is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.Path() + "/autostart"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(StartupEntry, ExecIsQuotedByTheDesktopEntryRules) {
    // Two layers of escaping apply. Quoting puts a backslash before a double quote, backtick,
    // dollar sign or backslash, and the file format then doubles each backslash. A single
    // backslash so becomes two and then four, while "%" becomes "%%" and a blank needs nothing
    // beyond the quotes.
    const struct {
        const char* target;
        const char* exec;
    } cases[] = {
        {"/opt/my app/mailer", R"("/opt/my app/mailer")"},
        {"/opt/100%/mailer", R"("/opt/100%%/mailer")"},
        {R"(/opt/a"b)", R"("/opt/a\\"b")"},
        {"/opt/$HOME/m", R"("/opt/\\$HOME/m")"},
        {"/opt/a`b", R"("/opt/a\\`b")"},
        {R"(/opt/a\b)", R"("/opt/a\\\\b")"},
    };
    for (const auto& c : cases) {
        const std::string path = config.Path() + "/autostart/t.desktop";
        // CreateShellLink makes the missing folder itself and replaces the file of the previous
        // case, unlike CreateStartupShortcut, which keeps an existing entry. The Name line comes
        // from the file name without its ending.
        ASSERT_TRUE(CreateShellLink(platform::Utf8ToUtf16(path), u"説明", platform::Utf8ToUtf16(c.target))) << c.target;
        EXPECT_EQ(ReadFile(path),
                  std::string("[Desktop Entry]\nType=Application\nName=t\nExec=") + c.exec + "\nComment=説明\n")
            << c.target;
    }
}

TEST_F(StartupEntry, AnExistingEntryIsKeptAsItIs) {
    WriteFile(Entry(), "[Desktop Entry]\nExec=/elsewhere\n");
    EXPECT_TRUE(CreateStartupShortcut(kName));
    EXPECT_EQ(ReadFile(Entry()), "[Desktop Entry]\nExec=/elsewhere\n");
}

TEST_F(StartupEntry, DeletingAMissingOrPresentEntry) {
    // A missing entry counts as deleted, because the wanted state is already reached.
    EXPECT_TRUE(DeleteStartupShortcut(kName));
    WriteFile(Entry(), "x");
    EXPECT_TRUE(DeleteStartupShortcut(kName));
    EXPECT_FALSE(Exists(Entry()));
}

TEST_F(StartupEntry, WithoutHomeTheAccountsHomeFolderIsUsed) {
    // This local hides the fixture's member of the same name and unsets the variable, so the
    // folder has to be found through HOME or the account.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv homeEnv("HOME", value);
        // Just the path is asked for. Creating an entry here would write into the real home folder
        // of the account.
        EXPECT_EQ(StartupFolder(), std::string(account->pw_dir) + "/.config/autostart");
    }
}

TEST_F(StartupEntry, WithoutAUsableConfigHomeTheEntryGoesUnderHome) {
    TempDir home("home");
    ScopedEnv homeEnv("HOME", home.Path().c_str());
    // Unset, empty and relative values are all passed over; the XDG rules accept only absolute
    // paths.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv unset("XDG_CONFIG_HOME", value);
        EXPECT_EQ(StartupFolder(), home.Path() + "/.config/autostart");
        ASSERT_TRUE(CreateStartupShortcut(kName));
        EXPECT_TRUE(Exists(home.Path() + "/.config/autostart/ソルネアメーラー.desktop"));
        // Without this the next round would find the entry already there and pass without having
        // created anything.
        ASSERT_TRUE(DeleteStartupShortcut(kName));
    }
}

TEST_F(StartupEntry, FailuresAnswerFalseAndSaySo) {
    // A plain file in the folder's place makes creating the folder fail.
    WriteFile(config.Path() + "/autostart", "a file where the folder should be");
    EXPECT_FALSE(CreateStartupShortcut(kName));
    EXPECT_EQ(shown.plain, std::vector<std::string>{"Save failed!"});

    // Emptied so that the next comparison sees the second message alone.
    shown.plain.clear();
    const std::string path = config.Path() + "/other/x.desktop";
    // The empty target is what fails here, and no file may be left behind by it.
    EXPECT_FALSE(CreateShellLink(platform::Utf8ToUtf16(path), u"", u""));
    EXPECT_EQ(shown.plain, std::vector<std::string>{"SetPath failed!"});
    EXPECT_FALSE(Exists(path));
}

TEST_F(StartupEntry, AFailedRemovalAnswersFalse) {
    WriteFile(Entry(), "x");
    platform::SetRemoveFileRoutine([](const std::string&) { return false; });
    EXPECT_FALSE(DeleteStartupShortcut(kName));
    // The routine is shared by the whole program and this fixture has no TearDown, so the default
    // must be back before the test ends. The check above is an EXPECT, which does not return
    // early.
    platform::SetRemoveFileRoutine({});
    EXPECT_TRUE(Exists(Entry()));
}

// The option and notice windows are globals that outlive a single test, so TearDown closes them.
// It also restores the removal routine there, which holds even when a failed ASSERT has left the
// test early.
class OptionTest : public ComposeTest {
protected:
    void TearDown() override {
        platform::SetRemoveFileRoutine({});
        FormOption->close();
        FormMsg1->close();
    }
    std::string Entry() const { return config.Path() + "/autostart/ソルネアメーラー.desktop"; }
    // A notice from an earlier step may still be open, so it is the caption and text, rather than
    // the visibility, that tell one notice from the next.
    static void ExpectNotice(const char* caption, const char* text) {
        EXPECT_TRUE(FormMsg1->isVisible());
        EXPECT_EQ(FormMsg1->windowTitle(), U(caption));
        EXPECT_EQ(FormMsg1->lblMessage->text(), U(text));
    }
    static bool AccountTabShown() {
        return FormOption->PageControl1->isTabVisible(FormOption->PageControl1->indexOf(FormOption->tabMailInfo));
    }

    TempDir config{"autostart"};
    // Set while the fixture is constructed, thus before SetUp runs, and declared after config
    // because it takes its path.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.Path().c_str()};
};

TEST_F(OptionTest, OpeningMirrorsTheEntryAndChangesNothing) {
    FormOption->show();
    EXPECT_FALSE(FormOption->cbStartUp->isChecked());
    EXPECT_FALSE(Exists(Entry()));
    FormOption->close();
    WriteFile(Entry(), "kept");
    // The box is filled again at each showing and just the existence of the file counts, as "kept"
    // is no valid entry. Setting the box from the file must not act like a user's tick, which
    // would bring up a notice.
    FormOption->show();
    EXPECT_TRUE(FormOption->cbStartUp->isChecked());
    EXPECT_EQ(ReadFile(Entry()), "kept");
    EXPECT_FALSE(FormMsg1->isVisible());
    EXPECT_EQ(FormOption->lblVersion->text(), QString::fromStdString(GetFileVersionString()));
    EXPECT_EQ(FormOption->windowTitle(), U("設定画面"));
}

TEST_F(OptionTest, TheAccountTabShowsOnlyWhenLoggedIn) {
    FormOption->show();
    EXPECT_FALSE(AccountTabShown());
    FormOption->close();
    // Changed while the window is closed, because the tab and its labels are brought up to date on
    // showing.
    MainForm->LoggedIn = 1;
    MySQL->Account.UserName = Sjis("店舗一");
    MySQL->Account.SenderEmail = "shop@example.jp";
    FormOption->show();
    EXPECT_TRUE(AccountTabShown());
    EXPECT_EQ(FormOption->lblUsername->text(), U("店舗一"));
    EXPECT_EQ(FormOption->lblEmail->text(), U("shop@example.jp"));
}

TEST_F(OptionTest, TickingAndUntickingMakeAndRemoveTheEntry) {
    FormOption->show();
    FormOption->cbStartUp->setChecked(true);
    EXPECT_TRUE(Exists(Entry()));
    ExpectNotice("通知", "次回、自動で起動されます。");
    FormOption->cbStartUp->setChecked(false);
    EXPECT_FALSE(Exists(Entry()));
    ExpectNotice("通知", "次回は自動で起動されません。");

    // Made elsewhere meanwhile: ticking keeps it as it is.
    WriteFile(Entry(), "kept");
    FormOption->cbStartUp->setChecked(true);
    EXPECT_EQ(ReadFile(Entry()), "kept");
    ExpectNotice("通知", "次回、自動で起動されます。");
}

TEST_F(OptionTest, AFailedChangeSaysSoAndTheBoxShowsTheTruth) {
    WriteFile(config.Path() + "/autostart", "a file where the folder should be");
    FormOption->show();
    FormOption->cbStartUp->setChecked(true);
    // One message means one attempt: putting the box back after the failure does not start another
    // change, and the error notice below is still the one on show.
    EXPECT_EQ(shown.plain, std::vector<std::string>{"Save failed!"});
    EXPECT_FALSE(FormOption->cbStartUp->isChecked());
    ExpectNotice("エラー", "自動起動の設定を変更できませんでした。");
    FormOption->close();
    // Closed so that the second error needs a notice of its own; its text is the same as the
    // first.
    FormMsg1->close();

    // The blocking file has to go before an entry can be written below a folder of that name.
    std::filesystem::remove(config.Path() + "/autostart");
    WriteFile(Entry(), "kept");
    // TearDown restores the default, so the ASSERT below may leave the test early.
    platform::SetRemoveFileRoutine([](const std::string&) { return false; });
    FormOption->show();
    ASSERT_TRUE(FormOption->cbStartUp->isChecked());
    FormOption->cbStartUp->setChecked(false);
    EXPECT_TRUE(FormOption->cbStartUp->isChecked());
    ExpectNotice("エラー", "自動起動の設定を変更できませんでした。");
    EXPECT_TRUE(Exists(Entry()));
}

TEST_F(OptionTest, EscapeCloses) {
    FormOption->show();
    // The key goes to a child control, so the window must react to Escape without having the focus
    // itself.
    QTest::keyClick(FormOption->cbStartUp, Qt::Key_Escape);
    EXPECT_FALSE(FormOption->isVisible());
}

}  // namespace
