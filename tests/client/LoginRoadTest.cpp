// The login button, the login dialog and the member list download.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <mutex>
#include <qpa/qwindowsysteminterface.h>

#include "LoginFixture.h"
#include "app/Dialog.h"
#include "app/Memberlistmodel_zt.h"
#include "app/Message1.h"
#include "app/Message3.h"
#include "platform/net/HttpClient.h"

namespace {

using qvn::test::HttpServer;

// Member data is served and compared as code page 932 bytes, while widget texts are compared as
// QString through U.
std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The first row is complete, the second has its name in quotes, and the third ends after the date,
// so it has no name, sex or birthday.
const char kShop1Members[] =
    "1,shop1,hanako@m.example,0,1,20190412,佐藤花子,女性,19850307\r\n"
    "2,shop1,ichiro@m.example,0,1,20200105,\"鈴木 一郎\",男性,19760921\r\n"
    "3,shop1,guest@m.example,0,1,20250101\r\n";

// Starts each test with the main window up, nobody logged in, and a member file of three rows on
// the web server for shop1 only.
class LoginRoad : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        StartFrame();
        http.PutFile("shop1/data/kaiin.dat", Sjis(kShop1Members));
    }
    // The dialog's answer is armed first, because the click returns only after the dialog has
    // closed and the login has run.
    void LogIn(const char* user, const char* password) {
        AnswerLoginDialog(user, password);
        MainForm->btnLogin->click();
    }
    // Reads the label whether or not the box is visible, so it gives the latest text even after
    // the box has gone.
    QString Notice() const { return FormMsg1->lblMessage->text(); }
    TMemberListModel* Members() const { return MainForm->UserModel; }
};

TEST_F(LoginRoad, EachLoginResultShowsItsNotice) {
    const struct {
        const char* user;
        const char* password;
        const char* notice;
    } cases[] = {
        {"nobody", "x", "ユーザ名が違います"},
        {"shop1", "bad", "パスワードが違います"},
        {"frozen", "fpass", "システムが凍結されています"},
    };
    // All cases share one window. A refused login leaves it logged out, so the next click opens
    // the dialog again.
    for (const auto& c : cases) {
        LogIn(c.user, c.password);
        EXPECT_EQ(Notice(), U(c.notice)) << c.user;
        EXPECT_EQ(FormMsg1->windowTitle(), U("通知")) << c.user;
        EXPECT_EQ(MainForm->LoggedIn, 0) << c.user;
    }
    // A server that is down: the driver's notice, then the window's own in the same box.
    setenv("MYSQL_TCP_PORT", std::to_string(qvn::test::UnusedPort()).c_str(), 1);
    // The port comes from the environment, so changing the variable is enough to lose the server
    // without touching SRV.INI.
    LogIn("shop1", "Pass1");
    EXPECT_EQ(Notice(), U("インターネットに接続できません。"));
    EXPECT_EQ(MainForm->LoggedIn, 0);
    // Covers all four attempts: a login that fails never gets as far as asking for the member
    // list.
    EXPECT_TRUE(http.Requests().empty());
}

TEST_F(LoginRoad, ASuccessfulLoginListsTheMembersAndLogoutClearsTheLists) {
    // A draft is typed before the login so that the end of the test can show that logging out
    // empties the lists but leaves the subject and body alone.
    MainForm->edtSubject->setText(QStringLiteral("subject"));
    MainForm->Memo->setPlainText(QStringLiteral("body"));
    LogIn("shop1", "Pass1");
    EXPECT_EQ(MainForm->LoggedIn, 1);
    EXPECT_EQ(MainForm->btnLogin->text(), U("ログアウト"));
    EXPECT_EQ(MainForm->lblMail->text(), U("ご契約時に登録したメールアドレス:：owner1@shop.example"));
    EXPECT_EQ(Notice(), U("ログインしました"));
    EXPECT_FALSE(FormMsg3->isVisible());
    ASSERT_EQ(Members()->Count(), 3);
    EXPECT_EQ(Members()->SubItem(0, siName), Sjis("佐藤花子"));
    EXPECT_EQ(Members()->SubItem(1, siName), Sjis("鈴木 一郎"));
    // The third row of the file has no name field, and the list shows this text in its place.
    EXPECT_EQ(Members()->SubItem(2, siName), Sjis("未設定"));
    // The file's 19850307 is split into year, month and day.
    EXPECT_EQ(Members()->SubItem(0, siBirthday), "1985/03/07");
    for (int r = 0; r < 3; ++r) {
        EXPECT_TRUE(Members()->Checked(r));
        EXPECT_EQ(Members()->SubItem(r, siState), Sjis("未"));
    }
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The path is built from the login name, here shop1, followed by the fixed part
    // /data/kaiin.dat.
    EXPECT_EQ(requests[0].target, "/shop1/data/kaiin.dat");
    EXPECT_EQ(requests[0].Header("User-Agent"), platform::kHttpUserAgent);
    EXPECT_EQ(requests[0].Header("Accept"), platform::kHttpAccept);

    MainForm->btnLogin->click();
    EXPECT_EQ(MainForm->LoggedIn, 0);
    EXPECT_EQ(MainForm->btnLogin->text(), U("ログイン"));
    EXPECT_EQ(MainForm->lblMail->text(), U("ご契約時に登録したメールアドレス:："));
    EXPECT_EQ(Notice(), U("ログアウトしました"));
    EXPECT_EQ(Members()->Count(), 0);
    EXPECT_EQ(MainForm->edtSubject->text(), QStringLiteral("subject"));
    EXPECT_EQ(MainForm->Memo->toPlainText(), QStringLiteral("body"));

    // Logging in again runs the whole road again.
    LogIn("shop1", "Pass1");
    EXPECT_EQ(Members()->Count(), 3);
    // The request log was not cleared, so this is one download for each of the two logins.
    EXPECT_EQ(http.Requests().size(), 2u);
}

TEST_F(LoginRoad, ADownloadRechecksEveryRowAndResetsItsState) {
    LogIn("shop1", "Pass1");
    // Each row is given a different mark, unticked, sent or failed, so a reload that kept any of
    // them would show up below.
    Members()->SetChecked(0, false);
    Members()->SetSubItem(1, siState, Sjis("済"));
    Members()->SetSubItem(2, siState, "ERR");
    MainForm->btnGetUser->click();
    ASSERT_EQ(Members()->Count(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_TRUE(Members()->Checked(r));
        EXPECT_EQ(Members()->SubItem(r, siState), Sjis("未"));
    }
}

TEST_F(LoginRoad, ACancelledDialogRunsNoLogin) {
    // The credentials are valid, so only the Cancel button can explain why no login follows.
    AnswerLoginDialog("shop1", "Pass1", false);
    MainForm->btnLogin->click();
    EXPECT_EQ(MainForm->LoggedIn, 0);
    EXPECT_TRUE(http.Requests().empty());
}

TEST_F(LoginRoad, AFailedDownloadAtLoginLeavesTheOwnerLoggedInWithTheErrorShown) {
    http.PutFile("shop1/data/kaiin.dat", "");
    // SetUp had put this file in place; with it gone from the server's root the download gets a
    // 404.
    std::filesystem::remove(http.Root() + "/shop1/data/kaiin.dat");
    LogIn("shop1", "Pass1");
    EXPECT_EQ(MainForm->LoggedIn, 1);
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_TRUE(shown.errors[0].contains(QStringLiteral("404"))) << shown.errors[0].toStdString();
    // The login itself succeeded, but the welcome notice belongs to a login whose download
    // succeeded too.
    EXPECT_NE(Notice(), U("ログインしました"));
    EXPECT_FALSE(FormMsg3->isVisible());
}

TEST_F(LoginRoad, DownloadFailuresKeepTheOldRowsAndHideTheWaitBox) {
    LogIn("shop1", "Pass1");
    ASSERT_EQ(Members()->Count(), 3);
    // HttpDefaultLimits hands out a reference to limits shared by the whole process, so they are
    // saved here and put back below. Only EXPECT is used in between, since a failing ASSERT would
    // return early and leave the small limits to later tests.
    platform::HttpLimits saved = platform::HttpDefaultLimits();
    platform::HttpDefaultLimits().stallTimeoutMs = 1000;
    // The three member rows fit well under 1000 bytes, while the 5000-byte file in the cases below
    // does not.
    platform::HttpDefaultLimits().maxBodyBytes = 1000;
    const struct {
        const char* why;
        std::function<void()> arrange;
    } cases[] = {
        {"missing file (404)", [this] { std::filesystem::remove(http.Root() + "/shop1/data/kaiin.dat"); }},
        {"truncated body", [this] { http.AnswerAs("/shop1/data/kaiin.dat", "short"); }},
        {"status 500", [this] { http.AnswerAs("/shop1/data/kaiin.dat", "status/500"); }},
        {"body above the cap", [this] { http.PutFile("shop1/data/kaiin.dat", std::string(5000, 'x')); }},
        {"a server that stalls",
         [] {
             // Static, so the listener keeps its port open after this lambda returns and the
             // download runs. The case then ends through the one-second stall timeout.
             static qvn::test::SilentListener silent;
             MySQL->Settings.WebHost = "127.0.0.1:" + std::to_string(silent.Port());
         }},
    };
    for (const auto& c : cases) {
        // File, answers and host are all made good again before each case breaks one of them. The
        // order matters: after arrange, these lines would undo the failure.
        http.PutFile("shop1/data/kaiin.dat", Sjis(kShop1Members));
        http.ClearAnswers();
        MySQL->Settings.WebHost = http.HostPort();
        c.arrange();
        shown.errors.clear();
        MainForm->btnGetUser->click();
        EXPECT_EQ(shown.errors.size(), 1u) << c.why;
        // A failure of the transfer itself, never the settings' complaint.
        for (const QString& e : shown.errors)
            EXPECT_FALSE(e.contains(U("WEB_INFO"))) << c.why << ": " << e.toStdString();
        // The rows from the login are still there, so a failed download does not empty the list
        // first.
        EXPECT_EQ(Members()->Count(), 3) << c.why;
        EXPECT_FALSE(FormMsg3->isVisible()) << c.why;
    }
    platform::HttpDefaultLimits() = saved;
    // No downloaded file is left in the client's folder, neither from the good download nor from
    // the failed ones.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("kaiin.dat")));
}

TEST_F(LoginRoad, WithoutAWebHostTheDownloadFailsBeforeAnyRequest) {
    // The login needs the good host, so the host is spoiled only afterwards, directly in the
    // loaded settings, and the login's own request is cleared from the log.
    LogIn("shop1", "Pass1");
    http.ClearRequests();
    shown.errors.clear();
    // Besides the empty host, these hold a space, a slash and an at sign. In a URL, a slash would
    // start the path and an at sign would end a user part. All get the same message as a missing
    // setting.
    for (const char* host : {"", "bad host", "a/b", "x@y"}) {
        MySQL->Settings.WebHost = host;
        MainForm->btnGetUser->click();
        // Stops the test if the count is wrong, because the next line indexes the first error.
        ASSERT_EQ(shown.errors.size(), 1u) << host;
        EXPECT_EQ(shown.errors[0], U("会員データの取得先が設定されていません。(SETTING\\SRV.INI [WEB_INFO] HOST)"));
        shown.errors.clear();
        EXPECT_EQ(Members()->Count(), 3);
    }
    EXPECT_TRUE(http.Requests().empty());
}

TEST_F(LoginRoad, NotLoggedInTheDownloadOnlyAsksToLogIn) {
    MainForm->btnGetUser->click();
    EXPECT_EQ(Notice(), U("ログインして下さい。"));
    EXPECT_FALSE(FormMsg3->isVisible());
    EXPECT_TRUE(http.Requests().empty());
}

TEST_F(LoginRoad, UserNamesAreSentAsOnePathSegment) {
    http.PutFile("sp ace/data/kaiin.dat", Sjis(kShop1Members));
    // The folder name is in code page 932 bytes, as the client sends it. This file has one row
    // instead of three, so the count tells which shop's list was loaded.
    http.PutFile(Sjis("店舗") + "/data/kaiin.dat", Sjis("9,x,ten@m.example,0,1,20200101\r\n"));
    LogIn("sp ace", "sp");
    EXPECT_EQ(Members()->Count(), 3);
    // Logs out, since the same button opens the dialog only when nobody is logged in.
    MainForm->btnLogin->click();
    LogIn("店舗", "ten");
    ASSERT_EQ(Members()->Count(), 1);
    EXPECT_EQ(Members()->SubItem(0, siAddress), "ten@m.example");
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/sp%20ace/data/kaiin.dat");
    // The name is four bytes in code page 932: 93 58 95 DC. Byte 58 is the letter X, which needs
    // no escaping, so it stands bare between the escaped ones.
    EXPECT_EQ(requests[1].target, "/%93X%95%DC/data/kaiin.dat");
}

TEST_F(LoginRoad, AProxySettingIsIgnored) {
    // Nothing listens on the proxy's port, so a download that went through it would fail and leave
    // the list empty.
    qvn::test::ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(qvn::test::UnusedPort())).c_str());
    LogIn("shop1", "Pass1");
    EXPECT_EQ(Members()->Count(), 3);
}

// Follows the wait box on the user-interface thread, so a relay's thread can
// ask, at the moment a server hears from the client, whether the box is up
// and with which text.
class WaitBoxWatch : public QObject {
public:
    WaitBoxWatch() { FormMsg3->installEventFilter(this); }
    ~WaitBoxWatch() override { FormMsg3->removeEventFilter(this); }
    // The text of the box while it is up, "" while it is hidden.
    QString Now() const {
        // A relay's thread calls this while the event filter writes on the user-interface thread.
        // It reads only the copies under the lock, because widgets may not be touched from another
        // thread.
        std::lock_guard<std::mutex> lock(mutex_);
        return up_ ? text_ : QString();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FormMsg3 && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
            std::lock_guard<std::mutex> lock(mutex_);
            // State and text are sampled only when the box is shown or hidden. A label changed
            // while the box stays up would still be reported with its old text.
            up_ = event->type() == QEvent::Show;
            text_ = FormMsg3->lblMessage->text();
        }
        // False lets the event go on to the box, so watching does not change how it behaves.
        return false;
    }

private:
    mutable std::mutex mutex_;
    bool up_ = false;
    QString text_;
};

// The packets a MySQL client sends, each with the wait box's text when the
// packet passed the relay (the server had not seen it yet).
class ClientPackets {
public:
    struct Packet {
        int seq;
        int command;  // first byte of a command (sequence number 0), else -1
        QString box;
    };
    static constexpr int kQuit = 0x01, kStmtPrepare = 0x16, kStmtClose = 0x19;

    // TCP may split or join packets, so bytes collect in pending_ until a packet is complete. A
    // packet is three length bytes, lowest first, one sequence byte, then the payload. For 05 00
    // 00 00 16 and four more bytes, length is 5, seq is 0, command is 0x16, and nine bytes are
    // removed. The box text recorded is the one passed with the chunk that completed the packet.
    void Feed(const std::string& bytes, const QString& box) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += bytes;
        while (pending_.size() >= 4) {
            // Read as unsigned, since a byte of 0x80 or more could otherwise turn negative and
            // spoil the length.
            const auto b = [&](size_t i) { return static_cast<unsigned char>(pending_[i]); };
            const size_t length = b(0) | (b(1) << 8) | (b(2) << 16);
            if (pending_.size() < 4 + length) break;
            const int seq = b(3);
            // With an empty payload, byte 4 would belong to the next packet or lie past the end,
            // so the length is checked first.
            packets_.push_back({seq, seq == 0 && length > 0 ? b(4) : -1, box});
            pending_.erase(0, 4 + length);
        }
    }
    std::vector<Packet> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A half-received packet is dropped too, so it cannot be joined to the first bytes of the
        // next case's connection.
        pending_.clear();
        return std::exchange(packets_, {});
    }

private:
    std::mutex mutex_;
    std::string pending_;
    std::vector<Packet> packets_;
};

// A click that the window system delivers while the user-interface thread
// is busy: it waits in the window system's queue. Safe from any thread;
// window and point are taken beforehand on the user-interface thread.
void QueueClick(QWindow* window, QPointF at, QPointF global) {
    // Asynchronous delivery only puts the event in the queue and returns. A click needs both press
    // and release; the release passes NoButton because no button is held any more.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

// The two stages have different texts, so a recorded text also shows which stage the box was
// announcing.
const char kLoginWait[] = "通信中です。しばらくお待ち下さい。";
const char kDownloadWait[] = "会員データ取得中。しばらくお待ちください。";

TEST_F(LoginRoad, TheWaitBoxIsUpWhileEachServerIsContacted) {
    // This database has a usertbl but no mailTbl, which serves the missing-table case. It is
    // created only if absent, because the server is shared and nothing here drops it.
    qvn::test::MariaDbServer::Shared().Sql(
        "CREATE DATABASE IF NOT EXISTS nomailtbl; GRANT ALL ON nomailtbl.* TO 'mailer'@'%';"
        "CREATE TABLE IF NOT EXISTS nomailtbl.usertbl (username VARCHAR(64), password VARCHAR(64),"
        " email VARCHAR(255), state INT);");
    // Everything the relay callbacks use is declared before the relays, so it is destroyed after
    // them.
    WaitBoxWatch box;
    ClientPackets packets;
    std::mutex mutex;
    std::vector<QString> boxAtAccept, boxAtGet;
    qvn::test::TcpRelay db(
        qvn::test::MariaDbServer::Shared().Port(),
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            boxAtAccept.push_back(box.Now());
        },
        [&](const std::string& bytes) { packets.Feed(bytes, box.Now()); });
    qvn::test::TcpRelay web(http.Port(), {}, [&](const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        // Only a chunk that begins a request counts.
        if (bytes.compare(0, 4, "GET ") == 0) boxAtGet.push_back(box.Now());
    });
    const std::string webHost = "127.0.0.1:" + std::to_string(web.Port());
    const struct {
        const char* why;
        const char* user;
        const char* password;
        const char* dbPassword;
        const char* database;
        // Whether a statement reaches the server at all. With the wrong database password the
        // exchange ends at the handshake, so nothing is prepared.
        bool queried;
        bool downloaded;
    } cases[] = {
        {"logged in", "shop1", "Pass1", "dbpass", kDb, true, true},
        {"unknown user", "nobody", "x", "dbpass", kDb, true, false},
        {"wrong password", "shop1", "bad", "dbpass", kDb, true, false},
        {"access refused by the server", "shop1", "Pass1", "wrong", kDb, false, false},
        {"missing table", "shop1", "Pass1", "dbpass", "nomailtbl", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The first case leaves the window logged in, and the button would then log out instead of
        // opening the dialog.
        if (MainForm->LoggedIn) MainForm->btnLogin->click();
        setenv("MYSQL_TCP_PORT", std::to_string(db.Port()).c_str(), 1);
        WriteServerSettings("127.0.0.1", "mailer", c.dbPassword, c.database, webHost);
        {
            // The lock is released before LogIn. The relay callbacks take the same mutex, so
            // holding it during the login would block the traffic the login waits for.
            std::lock_guard<std::mutex> lock(mutex);
            boxAtAccept.clear();
            boxAtGet.clear();
        }
        // Discards packets that arrived after the previous case took its own, such as a late
        // farewell.
        packets.Take();
        LogIn(c.user, c.password);
        EXPECT_FALSE(FormMsg3->isVisible());
        EXPECT_EQ(MainForm->LoggedIn, c.downloaded ? 1 : 0);

        std::lock_guard<std::mutex> lock(mutex);
        // Comparing the whole vector also proves that each login opens exactly one connection.
        EXPECT_EQ(boxAtAccept, std::vector<QString>{U(kLoginWait)});
        bool prepared = false;
        const auto sent = packets.Take();
        // Without this, the loop below would pass when no packet was seen.
        EXPECT_FALSE(sent.empty());
        for (const auto& p : sent) {
            prepared = prepared || p.command == ClientPackets::kStmtPrepare;
            // Farewells need no answer: they may pass after the box went.
            if (p.command == ClientPackets::kQuit || p.command == ClientPackets::kStmtClose) continue;
            EXPECT_EQ(p.box, U(kLoginWait)) << "packet " << p.seq << "/" << p.command;
        }
        EXPECT_EQ(prepared, c.queried);
        // Exactly one request with the download text after a good login, and none after a failed
        // one.
        EXPECT_EQ(boxAtGet, c.downloaded ? std::vector<QString>{U(kDownloadWait)} : std::vector<QString>{});
    }
}

TEST_F(LoginRoad, ASuccessfulLoginListsTheShopsSendHistory) {
    const std::string log = Sjis(
        "[MAIL_LOG]\r\nSEND_DATE=2026/01/02\r\nSEND_TIME=03:04:05\r\nSEND_COUNT=2\r\nKENMEI=\"春のご案内\"\r\n");
    // The shop's name is the start of the log file's name, which is how its logs are told from
    // those of other shops.
    folder.Write("LOG/shop1_20260102030405.INI", log);
    folder.Write("LOG/frozen_20260102030405.INI", log);  // another shop's
    auto subjects = [] {
        std::vector<QString> v;
        // Column 2 shows the KENMEI value, column 0 the date and time joined, and column 3 the
        // count.
        for (int r = 0; r < MainForm->lstRireki->rowCount(); ++r) v.push_back(MainForm->lstRireki->item(r, 2)->text());
        return v;
    };
    LogIn("shop1", "Pass1");
    ASSERT_EQ(subjects(), std::vector<QString>{U("春のご案内")});
    EXPECT_EQ(MainForm->lstRireki->item(0, 0)->text(), U("2026/01/02 03:04:05"));
    EXPECT_EQ(MainForm->lstRireki->item(0, 3)->text(), U("2件"));

    MainForm->btnLogin->click();
    EXPECT_TRUE(subjects().empty());
    // Written while logged out, so its appearance after the next login shows that the folder is
    // read again each time.
    folder.Write("LOG/shop1_20260103030405.INI", Sjis("[MAIL_LOG]\r\nKENMEI=\"二通目\"\r\n"));
    LogIn("shop1", "Pass1");
    EXPECT_EQ(subjects(), (std::vector<QString>{U("春のご案内"), U("二通目")}));
}

TEST_F(LoginRoad, AServerErrorForTheMemberListIsShownAndTheListsStayAsTheyWere) {
    folder.Write("LOG/shop1_20260102030405.INI", Sjis("[MAIL_LOG]\r\nKENMEI=\"春のご案内\"\r\n"));
    // At login: logged in, the error shown, neither list filled, no welcome.
    http.AnswerAs("/shop1/data/kaiin.dat", "status/500");
    LogIn("shop1", "Pass1");
    EXPECT_EQ(MainForm->LoggedIn, 1);
    EXPECT_EQ(MainForm->btnLogin->text(), U("ログアウト"));
    EXPECT_EQ(MainForm->lblMail->text(), U("ご契約時に登録したメールアドレス:：owner1@shop.example"));
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_EQ(shown.errors[0], QStringLiteral("HTTP/1.1 500 Internal Server Error"));
    // The label can keep an old text while hidden, so this fails only if the welcome is actually
    // on screen.
    EXPECT_FALSE(FormMsg1->isVisible() && Notice() == U("ログインしました"));
    EXPECT_FALSE(FormMsg3->isVisible());
    EXPECT_EQ(Members()->Count(), 0);
    // A log for shop1 is in the folder, so zero rows means the history is not filled once the
    // download has failed.
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 0);

    // A later reload that fails keeps the rows as they were, marks included.
    http.ClearAnswers();
    // The failed download left the owner logged in, so this click logs out and the next call logs
    // in afresh.
    MainForm->btnLogin->click();
    LogIn("shop1", "Pass1");
    ASSERT_EQ(Members()->Count(), 3);
    ASSERT_EQ(MainForm->lstRireki->rowCount(), 1);
    // A successful reload would tick this row and reset the state set on the next line, so both
    // marks reveal whether the rows were replaced.
    Members()->SetChecked(1, false);
    Members()->SetSubItem(0, siState, Sjis("済"));
    http.AnswerAs("/shop1/data/kaiin.dat", "status/500");
    shown.errors.clear();
    MainForm->btnGetUser->click();
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_TRUE(shown.errors[0].contains(QStringLiteral("500")));
    EXPECT_EQ(MainForm->LoggedIn, 1);
    ASSERT_EQ(Members()->Count(), 3);
    EXPECT_FALSE(Members()->Checked(1));
    EXPECT_EQ(Members()->SubItem(0, siState), Sjis("済"));
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 1);
    EXPECT_FALSE(FormMsg3->isVisible());
    // The failed download at the first login, the good one at the second, and the failed reload.
    EXPECT_EQ(http.Requests().size(), 3u);
}

TEST_F(LoginRoad, AClickQueuedDuringTheLoginOrTheDownloadWaitsUntilTheRoadHasEnded) {
    MainForm->show();
    // The click is delivered to the native window, so the window must be on screen before its
    // handle and the button's position are used.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    QWindow* window = MainForm->windowHandle();
    const struct {
        const char* why;
        bool duringDownload;  // else while the member server is contacted
        QPushButton* button;
    } cases[] = {
        {"reload clicked while the member server is contacted", false, MainForm->btnGetUser},
        {"logout clicked while the member list is fetched", true, MainForm->btnLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (MainForm->LoggedIn) MainForm->btnLogin->click();
        http.ClearRequests();
        // Worked out here on the user-interface thread, because the queue lambda runs on a relay's
        // thread and may not ask widgets for their geometry.
        const QPointF at = c.button->mapTo(MainForm, QPointF(c.button->rect().center()));
        const QPointF global = MainForm->mapToGlobal(at);
        std::atomic<bool> queued{false};
        auto queue = [&] {
            // A relay can call back several times, once for each chunk. The exchange lets only the
            // first call queue a click, even if calls come from different threads.
            if (!queued.exchange(true)) QueueClick(window, at, global);
        };
        qvn::test::TcpRelay db(qvn::test::MariaDbServer::Shared().Port(), [&] {
            if (!c.duringDownload) queue();
        }, {});
        qvn::test::TcpRelay web(http.Port(), {}, [&](const std::string&) {
            if (c.duringDownload) queue();
        });
        setenv("MYSQL_TCP_PORT", std::to_string(db.Port()).c_str(), 1);
        WriteServerSettings("127.0.0.1", "mailer", "dbpass", kDb, "127.0.0.1:" + std::to_string(web.Port()));

        // A plain bool is enough: it is written here and read in the clicked handler, both on the
        // user-interface thread.
        bool roadRunning = true;
        std::vector<bool> clickedDuringRoad;
        const auto probe = QObject::connect(c.button, &QPushButton::clicked,
                                            [&] { clickedDuringRoad.push_back(roadRunning); });
        // The handler itself, so the probe sees only the queued click.
        AnswerLoginDialog("shop1", "Pass1");
        EXPECT_TRUE(ui::RunGuarded([] { MainForm->btnLoginClick(); }));
        // Nothing processes events between the handler's return and this line, so a click recorded
        // as true was delivered inside the handler.
        roadRunning = false;
        // Proves that a click was really queued; otherwise the empty list below would say nothing.
        EXPECT_TRUE(queued);
        // The road ran to its end undisturbed...
        EXPECT_TRUE(clickedDuringRoad.empty());
        EXPECT_EQ(MainForm->LoggedIn, 1);
        EXPECT_EQ(Members()->Count(), 3);
        EXPECT_EQ(Notice(), U("ログインしました"));
        EXPECT_EQ(http.Requests().size(), 1u);
        // ...and the click was kept for afterwards, not dropped.
        EXPECT_TRUE(WaitUntil([&] { return !clickedDuringRoad.empty(); }, 5000));
        // One entry, false: the click arrived once, and only after the handler had returned. The
        // relays still exist here, so a reload can go through them.
        EXPECT_EQ(clickedDuringRoad, std::vector<bool>{false});
        // The lambda refers to variables of this iteration and must not stay connected to a button
        // that the next case clicks.
        QObject::disconnect(probe);
        if (c.button == MainForm->btnGetUser) {
            EXPECT_EQ(http.Requests().size(), 2u);
            EXPECT_EQ(MainForm->LoggedIn, 1);
        } else {
            EXPECT_EQ(MainForm->LoggedIn, 0);
            EXPECT_EQ(Members()->Count(), 0);
        }
    }
}

// These tests work on the dialog's keyboard handling and the remembered name, so no member file is
// put on the web server.
class LoginDialogKeys : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        StartFrame();
    }
};

TEST_F(LoginDialogKeys, EnterMovesOnAndOnlyAFocusedLoginButtonCloses) {
    FormLogin->edtUserName->setText(QStringLiteral("shop1"));
    FormLogin->edtPassword->setText(QStringLiteral("pw"));
    std::vector<QString> focusSteps;
    bool openAfterOneEnter = false;
    // exec blocks until the dialog closes, so the keys are sent from a timer inside its event
    // loop. The captured locals are still alive because exec has not returned by then.
    QTimer::singleShot(50, [&] {
        focusSteps.push_back(FormLogin->focusWidget()->objectName());
        QTest::keyClick(FormLogin->edtPassword, Qt::Key_Return);
        focusSteps.push_back(FormLogin->focusWidget()->objectName());
        openAfterOneEnter = FormLogin->isVisible();
        // Goes back to the name to try its Enter key as well. The last two Enters then lead from
        // the password to the button and press it.
        FormLogin->edtUserName->setFocus();
        QTest::keyClick(FormLogin->edtUserName, Qt::Key_Return);
        focusSteps.push_back(FormLogin->focusWidget()->objectName());
        QTest::keyClick(FormLogin->edtPassword, Qt::Key_Return);
        QTest::keyClick(FormLogin->btnOk, Qt::Key_Return);
    });
    EXPECT_EQ(FormLogin->exec(), QDialog::Accepted);
    EXPECT_TRUE(openAfterOneEnter);
    // With a name filled in, the dialog starts at the password. Enter there moves to the button
    // without closing, and Enter in the name moves to the password.
    EXPECT_EQ(focusSteps, (std::vector<QString>{"edtPassword", "btnOk", "edtPassword"}));
}

TEST_F(LoginDialogKeys, WithoutARememberedNameTheNameHasTheFocusAndEscapeCancels) {
    // An empty name stands for the case where nothing was remembered, so the focus should start
    // there and not at the password.
    FormLogin->edtUserName->clear();
    QString focused;
    QTimer::singleShot(50, [&] {
        focused = FormLogin->focusWidget()->objectName();
        QTest::keyClick(FormLogin, Qt::Key_Escape);
    });
    EXPECT_EQ(FormLogin->exec(), QDialog::Rejected);
    EXPECT_EQ(focused, QStringLiteral("edtUserName"));
}

TEST_F(LoginDialogKeys, TheTypedNameIsRememberedAtCloseEvenAfterAFailedLogin) {
    AnswerLoginDialog("nobody", "x");
    MainForm->btnLogin->click();
    MainForm->close();
    // The whole file is compared, so a password stored next to the name would also fail the test.
    EXPECT_EQ(folder.Read("SETTING/SETTING.INI"), "[SETTING_INFO]\r\nUSERNAME=nobody\r\n");
}

}  // namespace
