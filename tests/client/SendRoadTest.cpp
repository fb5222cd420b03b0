// The send button: checks, one personal mail per checked member through the
// real SMTP sink, the test mail, the row states and the batch's notice.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QThread>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include "SendFixture.h"

namespace {

using qvn::test::SmtpSink;

TEST_F(SendTest, RefusalsShowTheirNoticeAndSendNothing) {
    SetRows({Member("佐藤花子", "hanako@m.example", false)});
    const struct {
        const char* why;
        std::function<void()> prepare;
        std::vector<bool> answers;
        const char* notice;  // nullptr: no notice at all
        const char* caption;
        std::vector<const char*> asked;
    } cases[] = {
        {"logged out", [] { MainForm->LoggedIn = 0; }, {}, "ログインして下さい。", "通知", {}},
        {"no subject", [] { MainForm->edtSubject->clear(); }, {}, "件名を入力して下さい。", "エラー", {}},
        {"no body", [] { MainForm->Memo->clear(); }, {}, "本文を入力して下さい。", "エラー", {}},
        {"none checked", [] {}, {}, "送信する会員を選択して下さい。", "エラー", {}},
        {"no to the question", [] { MainForm->UserModel->SetChecked(0, true); }, {false}, nullptr, nullptr,
         {"会員へメールを送信しますか？(1件)"}},
        {"no to the test mail", [] { MainForm->cbTest->setChecked(true); }, {false}, nullptr, nullptr,
         {"内容をテスト送信しますか？\r\nご契約時のメールアドレスに送信されます。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.prepare();
        FormMsg3->show();  // the clean-up closes the wait box even when it was never shown
        const auto asked = Send(c.answers);
        EXPECT_EQ(Notice(), c.notice ? U(c.notice) : QStringLiteral("(none)"));
        if (c.caption) {
            EXPECT_EQ(NoticeCaption(), U(c.caption));
        }
        ASSERT_EQ(asked.size(), c.asked.size());
        for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], U(c.asked[i]));
        EXPECT_FALSE(FormMsg3->isVisible());
        MainForm->LoggedIn = 1;
        MainForm->edtSubject->setText(QStringLiteral("s"));
        MainForm->Memo->setPlainText(QStringLiteral("b"));
    }
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_TRUE(HistoryFiles().empty());
    EXPECT_EQ(State(0), "未");
}

TEST_F(SendTest, EachCheckedMemberGetsOnePersonalMailAndTheBatchLeavesItsHistory) {
    SetRows({Member("佐藤花子", "hanako@m.example"), Member("鈴木一郎", "ichiro@m.example", false),
             Member("不明な人", "fumei@m.example"), Member("未設定", "guest@m.example")});
    const auto asked = Send({true});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], U("会員へメールを送信しますか？(3件)"));
    EXPECT_EQ(Notice(), U("3件送信しました"));
    EXPECT_EQ(NoticeCaption(), U("通知"));
    EXPECT_FALSE(FormMsg3->isVisible());

    // Sent side by side: compared by recipient, not by arrival.
    const auto mails = sink.MessagesByRecipient();
    ASSERT_EQ(mails.size(), 3u);
    const char* const names[] = {"佐藤花子さん", "名無しさん", "未設定さん"};
    const char* const addresses[] = {"hanako@m.example", "fumei@m.example", "guest@m.example"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(addresses[i]);
        ASSERT_EQ(mails.count(addresses[i]), 1u);
        const SmtpSink::Message& m = mails.at(addresses[i]);
        EXPECT_EQ(m.decodeError, "");
        EXPECT_NE(m.data.find(std::string("\r\nTo: ") + addresses[i] + "\r\n"), std::string::npos);
        EXPECT_EQ(m.from, "info@shop.example");
        EXPECT_EQ(m.authUser, "info@shop.example");
        EXPECT_EQ(m.authPassword, "smtp-pw");
        EXPECT_EQ(m.fromName, "ソルネア");
        EXPECT_EQ(m.contentType, "text/plain");
        EXPECT_EQ(m.subject, std::string(names[i]) + "へのご案内");
        EXPECT_EQ(Lf(m.body), std::string(names[i]) + "、こんにちは\n本日は晴天なり\n");
    }
    EXPECT_EQ(State(0), "済");
    EXPECT_EQ(State(1), "未");
    EXPECT_EQ(State(2), "済");
    EXPECT_EQ(State(3), "済");
    ASSERT_EQ(HistoryFiles().size(), 1u);
    ASSERT_EQ(MainForm->lstRireki->rowCount(), 1);
    EXPECT_EQ(MainForm->lstRireki->item(0, 3)->text(), U("3件"));
    const std::string history = folder.Read("LOG/" + HistoryFiles()[0]);
    EXPECT_NE(history.find(Sjis("SEND_STATE=\"済\",\"済\",\"済\",\r\n")), std::string::npos);
    EXPECT_NE(history.find(Sjis("KENMEI=\"[%NAME]へのご案内\"\r\n[HONBUN]\r\n[%name]、こんにちは\r\n本日は晴天なり\r\n")),
              std::string::npos);
}

TEST_F(SendTest, HtmlMailsMergeFirstAndThenTurnLineBreaksIntoBr) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    MainForm->cbType->setChecked(true);
    MainForm->Memo->setPlainText(U("<p>[%NAME]</p>\nline 2"));
    Send({true});
    const auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].contentType, "text/html");
    EXPECT_EQ(Lf(mails[0].body), "<p>佐藤花子さん</p><br>line 2<br>\n");
}

TEST_F(SendTest, AClosingTagAsksForHtmlAndTheAnswerDecidesTheType) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    MainForm->Memo->setPlainText(QStringLiteral("<b>x</b>"));
    auto asked = Send({false, true});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], U("HTMLを利用している場合は\r\n「はい」を押してください"));
    EXPECT_FALSE(MainForm->cbType->isChecked());
    asked = Send({true, true});
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(MainForm->cbType->isChecked());
    EXPECT_TRUE(MainForm->btnPreview->isVisibleTo(MainForm));
    const auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].contentType, "text/plain");
    EXPECT_EQ(mails[1].contentType, "text/html");
}

TEST_F(SendTest, TheTestMailGoesToTheContractAddressAndLeavesNoTrace) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    MainForm->cbTest->setChecked(true);
    Send({true});
    EXPECT_EQ(Notice(), U("1件送信しました"));
    const auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"owner@shop.example"});
    EXPECT_EQ(mails[0].subject, "テスト 太郎さんへのご案内");
    EXPECT_EQ(State(0), "未");
    EXPECT_TRUE(HistoryFiles().empty());

    // A failed test mail is reported too.
    MySQL->Account.SmtpPort = qvn::test::UnusedPort();
    Send({true});
    EXPECT_EQ(Notice(), U("0件送信しました\r\n1件は送信できませんでした"));
    EXPECT_EQ(NoticeCaption(), U("エラー"));
}

TEST_F(SendTest, RowStatesFollowWhatTheServerDid) {
    SmtpSink strict(SmtpSink::Users{{"info@shop.example", "smtp-pw"}});
    strict.RejectRecipient("gone@m.example");
    qvn::test::SilentListener silent;
    const struct {
        const char* why;
        int port;
        std::string password;
        const char* address;
        long transferMs;
        const char* state;
    } cases[] = {
        {"accepted", strict.Port(), "smtp-pw", "a@m.example", 20'000, "済"},
        {"port closed", qvn::test::UnusedPort(), "smtp-pw", "a@m.example", 20'000, "ERR"},
        {"AUTH refused", strict.Port(), "wrong", "a@m.example", 20'000, "ERR"},
        {"recipient refused", strict.Port(), "smtp-pw", "gone@m.example", 20'000, "ERR"},
        {"never greets", silent.Port(), "smtp-pw", "a@m.example", 500, "ERR"},
        {"two addresses", strict.Port(), "smtp-pw", "a@m.example,b@m.example", 20'000, "ERR"},
        {"a command in the address", strict.Port(), "smtp-pw", "a@m.example\r\nRCPT TO:<b@m.example>", 20'000, "ERR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MySQL->Account.SmtpPort = c.port;
        MySQL->Account.SmtpPassword = c.password;
        SendTimings().TransferTimeoutMs = c.transferMs;
        SetRows({Member("佐藤花子", c.address)});
        const int quits = strict.QuitCount();
        const size_t before = strict.Messages().size();
        Send({true});
        EXPECT_EQ(State(0), c.state);
        EXPECT_EQ(NoticeCaption(), U(std::string(c.state) == "済" ? "通知" : "エラー"));
        if (std::string(c.why) == "recipient refused") {
            EXPECT_EQ(strict.QuitCount(), quits + 1);
        }
        EXPECT_EQ(strict.Messages().size(), before + (std::string(c.state) == "済" ? 1 : 0));
    }
}

TEST_F(SendTest, AnythingThrownInAWorkerEndsAsErrAndTheBatchGoesOn) {
    // Failures the SMTP client itself never raises: standard exceptions of
    // other kinds, and a thrown object that is no exception at all.
    MailSender() = [](const platform::SmtpServer& server, const std::string& sender,
                      const std::vector<std::string>& recipients, const std::string& message) {
        const std::string& to = recipients.at(0);
        if (to == "runtime@m.example") throw std::runtime_error("broken");
        if (to == "memory@m.example") throw std::bad_alloc();
        if (to == "int@m.example") throw 42;
        platform::SendMail(server, sender, recipients, message);
    };
    SetRows({Member("佐藤花子", "runtime@m.example"), Member("鈴木一郎", "memory@m.example"),
             Member("田中次郎", "int@m.example"), Member("山田三郎", "yamada@m.example")});
    Send({true});
    EXPECT_EQ(State(0), "ERR");
    EXPECT_EQ(State(1), "ERR");
    EXPECT_EQ(State(2), "ERR");
    EXPECT_EQ(State(3), "済");
    EXPECT_EQ(Notice(), U("1件送信しました\r\n3件は送信できませんでした"));
    EXPECT_EQ(NoticeCaption(), U("エラー"));
    EXPECT_EQ(MainForm->SendWorkers->Running(), 0);
    EXPECT_TRUE(shown.errors.empty());
    const auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"yamada@m.example"});
    ASSERT_EQ(HistoryFiles().size(), 1u);
    EXPECT_NE(folder.Read("LOG/" + HistoryFiles()[0]).find(Sjis("\r\nSEND_STATE=\"ERR\",\"ERR\",\"ERR\",\"済\",\r\n")),
              std::string::npos);

    // The program goes on: the next batch sends normally.
    MailSender() = {};
    Send({true});
    EXPECT_EQ(Notice(), U("4件送信しました"));
    EXPECT_EQ(sink.Messages().size(), 5u);
}

TEST_F(SendTest, AMixedBatchSaysHowManyFailedAndTheHistoryKeepsTheFinalStates) {
    sink.RejectRecipient("gone@m.example");
    SetRows({Member("佐藤花子", "hanako@m.example"), Member("鈴木一郎", "gone@m.example")});
    Send({true});
    EXPECT_EQ(Notice(), U("1件送信しました\r\n1件は送信できませんでした"));
    EXPECT_EQ(NoticeCaption(), U("エラー"));
    ASSERT_EQ(HistoryFiles().size(), 1u);
    EXPECT_NE(folder.Read("LOG/" + HistoryFiles()[0]).find(Sjis("\r\nSEND_STATE=\"済\",\"ERR\",\r\n")),
              std::string::npos);
}

TEST_F(SendTest, TheWindowKeepsWorkingWhileTheServerHoldsTheMail) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    sink.Hold();
    std::string seen;
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(10);
    // While held: the row says "送信中", the wait box is up, and a close
    // request is refused; then the server lets the mail through.
    WhenTrue held([&] { return !sink.Messages().size() && State(0) == "送信中" && FormMsg3->isVisible(); },
                  [&] {
                      seen = State(0);
                      MainForm->close();
                      QTimer::singleShot(300, [&] { sink.Release(); });
                  });
    MainForm->show();
    Send({true});
    EXPECT_TRUE(held.done);
    EXPECT_EQ(seen, "送信中");
    EXPECT_GT(turns, 10);
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_EQ(State(0), "済");
    EXPECT_EQ(Notice(), U("1件送信しました"));
}

TEST_F(SendTest, AClickOnTheSendButtonDuringABatchIsDropped) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    SendTimings().MemberPauseMs = 300;
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    QWindow* window = MainForm->windowHandle();
    const QPointF at = MainForm->btnSend->mapTo(MainForm, MainForm->btnSend->rect().center());
    WhenTrue during([] { return FormMsg3->isVisible(); }, [&] {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, at, window->mapToGlobal(at), type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                Qt::LeftButton, type);
    });
    const auto asked = Send({true, true});
    QTest::qWait(200);
    EXPECT_TRUE(during.done);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST_F(SendTest, RowStatesAreWrittenOnTheUserInterfaceThreadOnly) {
    SetRows({Member("佐藤花子", "hanako@m.example"), Member("鈴木一郎", "ichiro@m.example")});
    std::vector<QThread*> threads;
    QObject::connect(MainForm->UserModel, &QAbstractItemModel::dataChanged, MainForm->UserModel,
                     [&] { threads.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    Send({true});
    ASSERT_GE(threads.size(), 4u);  // "送信中" and "済" for each row
    for (QThread* t : threads) EXPECT_EQ(t, MainForm->thread());
}

TEST_F(SendTest, AWorkerWhoseRowWentAwayWritesNothing) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    sink.Hold();
    const std::vector<std::string> body = {"b"};
    MainForm->SendWorkers->Adopt(std::make_unique<TSMTPThread>(
        "info@shop.example", Sjis("ソルネア"), "s", body, "hanako@m.example", "", "", "127.0.0.1", "info@shop.example",
        "smtp-pw", sink.Port(), Rows().RowId(0)));
    EXPECT_EQ(State(0), "送信中");
    // A new download replaces the rows; the new first row has another id.
    SetRows({Member("鈴木一郎", "ichiro@m.example")});
    sink.Release();
    ASSERT_TRUE(WaitUntil([] { return MainForm->SendWorkers->Running() == 0; }, 10'000));
    EXPECT_EQ(State(0), "未");
    EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST_F(SendTest, ClosingTheProgramWaitsForRunningWorkers) {
    SetRows({Member("佐藤花子", "hanako@m.example")});
    sink.Hold();
    const std::vector<std::string> body = {"b"};
    MainForm->SendWorkers->Adopt(std::make_unique<TSMTPThread>(
        "info@shop.example", Sjis("ソルネア"), "s", body, "hanako@m.example", "", "", "127.0.0.1", "info@shop.example",
        "smtp-pw", sink.Port(), Rows().RowId(0)));
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sink.Release();
    });
    frame.reset();  // the windows go only after the worker has ended
    release.join();
    EXPECT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(MainForm, nullptr);
}

}  // namespace
