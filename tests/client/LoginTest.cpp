// Logging in against a real member server.
#include <gtest/gtest.h>

#include <QLabel>

#include "LoginFixture.h"
#include "app/Dialog.h"
#include "app/Memberlistmodel_zt.h"
#include "app/Message1.h"
#include "app/Message3.h"

namespace {

using qvn::test::MariaDbServer;

// Tests here begin with the base set-up done and the frame started, in that order, because they
// reach straight for MySQL, FormMsg1 and FormMsg3. The fixture itself asserts nothing about a
// login, so a test may log in as often as it likes.
class MemberServerLogin : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        StartFrame();
    }
};

TEST_F(MemberServerLogin, AnswersEachOutcomeByTheStoredRows) {
    // The rows run in order on one MySQL object without a reset, so failures follow successes and
    // an answer left over from the row before would show. The two emoji passwords differ in the
    // last of their four UTF-8 bytes, 83 against 80, so a comparison that loses characters outside
    // the basic plane would accept the wrong one.
    const struct {
        const char* user;
        const char* password;
        TLoginResult result;
    } cases[] = {
        {"shop1", "Pass1", lrOk},
        {"shop1", "Pass2", lrWrongPassword},
        {"shop1", "pass1", lrWrongPassword},      // the password is compared exactly
        {"nobody", "Pass1", lrUnknownUser},
        {"nomail", "npass", lrUnknownUser},       // no mail account: no row
        {"SHOP1", "Pass1", lrOk},                 // the server's collation ignores case
        {"frozen", "fpass", lrFrozen},
        {"frozen", "wrong", lrWrongPassword},     // the password before the state
        {"jpshop", "パス１２３", lrOk},
        {"jpshop", "パス123", lrWrongPassword},
        {"hangul", "가나1", lrWrongPassword},      // no CP932 form: never "??1" = "??1"
        {"hangul", "비밀1", lrOk},
        {"emoji", "p😃", lrWrongPassword},
        {"emoji", "p😀", lrOk},
        {"x' OR '1'='1", "Pass1", lrUnknownUser}, // a parameter, never SQL text
        {"twomail", "two", lrOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MySQL->Login(W(c.user), W(c.password)), c.result) << c.user << " / " << c.password;
        // Checked for refusals as well as successes: a return path that skips hiding the wait box
        // would fail here.
        EXPECT_FALSE(FormMsg3->isVisible()) << "wait box left up for " << c.user;
    }
}

TEST_F(MemberServerLogin, KeepsTheAccountOfTheFirstRow) {
    ASSERT_EQ(MySQL->Login(W("SHOP1"), W("Pass1")), lrOk);
    const TAccountInfo& a = MySQL->Account;
    EXPECT_EQ(a.UserName, "shop1");  // the stored spelling
    EXPECT_EQ(a.Password, "Pass1");
    EXPECT_EQ(a.ContractEmail, "owner1@shop.example");
    EXPECT_EQ(a.State, 0);
    EXPECT_EQ(a.SenderEmail, "info1@shop.example");
    EXPECT_EQ(a.SmtpHost, "smtp.shop.example");
    EXPECT_EQ(a.SmtpPassword, "smtp-pw");
    EXPECT_EQ(a.SmtpPort, 587);

    // The login before this one left a host name and port 587 in Account, so the empty strings and
    // the 0 also show that nothing of the earlier account stays behind.
    ASSERT_EQ(MySQL->Login(W("nulls"), W("x")), lrOk);
    EXPECT_EQ(MySQL->Account.ContractEmail, "");
    EXPECT_EQ(MySQL->Account.SmtpHost, "");
    EXPECT_EQ(MySQL->Account.SmtpPort, 0);

    ASSERT_EQ(MySQL->Login(W("twomail"), W("two")), lrOk);
    // Either address passes because nothing here fixes which of the two comes first.
    EXPECT_TRUE(MySQL->Account.SenderEmail == "a@shop.example" || MySQL->Account.SenderEmail == "b@shop.example");

    ASSERT_EQ(MySQL->Login(W("jpshop"), W("パス１２３")), lrOk);
    // The password is kept as CP932 bytes, so it is compared with converted text and not with the
    // UTF-8 literal.
    EXPECT_EQ(MySQL->Account.Password, platform::Utf8ToCp932("パス１２３"));
}

TEST_F(MemberServerLogin, DriverFailuresAnswerTheDriverCodeAndShowTheErrorNotice) {
    auto& server = MariaDbServer::Shared();
    // This database has usertbl but no other table, and mailer may use it. The login therefore
    // connects and fails later, at the query, with 1146. IF NOT EXISTS lets the statements run
    // again on the shared server.
    server.Sql("CREATE DATABASE IF NOT EXISTS nomailtbl; GRANT ALL ON nomailtbl.* TO 'mailer'@'%';"
               "CREATE TABLE IF NOT EXISTS nomailtbl.usertbl (username VARCHAR(64), password VARCHAR(64),"
               " email VARCHAR(255), state INT);");
    // Declared before the table because one arrange lambda holds a reference to it, and it has to
    // live until the loop is done.
    qvn::test::SilentListener silent;
    platform::MySqlTimeouts saved = platform::MySqlDefaultTimeouts();
    // Short limits keep the silent server from holding up the run. The setting outlives this test,
    // so it is put back at the end, and the loop uses EXPECT throughout because a failed ASSERT
    // would return before that.
    platform::MySqlDefaultTimeouts() = {2, 2, 2};
    // Login hands back the driver's own error number in the same result that carries lrOk and the
    // refusals. Numbers from 2000 to 2999 come from the client library, those in the 1000s from
    // the server. The unknown database may give 1044 instead of 1049, as the server can refuse
    // access before it says that the name does not exist.
    const struct {
        const char* why;
        std::function<void()> arrange;
        std::function<bool(int)> expected;
    } cases[] = {
        {"nothing listening", [] { setenv("MYSQL_TCP_PORT", std::to_string(qvn::test::UnusedPort()).c_str(), 1); },
         [](int code) { return code == 2002 || code == 2003; }},
        {"wrong user", [this] { WriteServerSettings("127.0.0.1", "mailer", "wrong", kDb, ""); },
         [](int code) { return code == 1045; }},
        {"unknown database", [this] { WriteServerSettings("127.0.0.1", "mailer", "dbpass", "nosuchdb", ""); },
         [](int code) { return code == 1044 || code == 1049; }},
        {"missing table", [this] { WriteServerSettings("127.0.0.1", "mailer", "dbpass", "nomailtbl", ""); },
         [](int code) { return code == 1146; }},
        {"a server that never answers",
         [&silent] { setenv("MYSQL_TCP_PORT", std::to_string(silent.Port()).c_str(), 1); },
         [](int code) { return code >= 2000 && code < 3000; }},
        {"no SRV.INI at all",
         [this] {
             std::filesystem::remove(folder.Path("SETTING/SRV.INI"));
             // Read again after the removal, so that the missing file decides the outcome and not
             // settings loaded earlier.
             MySQL->ReadServerSettings();
         },
         [](int code) { return code >= 2000 && code < 3000; }},
    };
    for (const auto& c : cases) {
        // Runs before arrange, since a case may change the port variable or the settings file and
        // the next one must not inherit that.
        ResetServerSettings();
        c.arrange();
        // Closed first, so that a visible notice below belongs to this login and not to the case
        // before.
        FormMsg1->close();
        const TLoginResult result = MySQL->Login(W("shop1"), W("Pass1"));
        EXPECT_TRUE(c.expected(result)) << c.why << ": " << result;
        EXPECT_FALSE(FormMsg3->isVisible()) << c.why;
        EXPECT_TRUE(FormMsg1->isVisible()) << c.why;
        EXPECT_EQ(FormMsg1->windowTitle(), QString::fromUtf8("エラー")) << c.why;
        EXPECT_EQ(FormMsg1->lblMessage->text(), QString::fromUtf8("インターネットに繋がっていません")) << c.why;
    }
    platform::MySqlDefaultTimeouts() = saved;
}

}  // namespace
