// The whole road: the real login and member download, then a send to the
// downloaded members through the SMTP sink, the history row, its detail and
// its deletion.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>

#include "LoginFixture.h"
#include "SendFixture.h"
#include "app/Mailrireki.h"

namespace {

class SendAfterLogin : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        qvn::test::MariaDbServer::Shared().Sql(
            "UPDATE mailTbl SET smtpHost='127.0.0.1', smtpPort=" + std::to_string(sink.Port()) +
                " WHERE username='shop1'",
            kDb);
        saved_ = SendTimings();
        SendTimings().MemberPauseMs = 30;
        StartFrame();
        http.PutFile("shop1/data/kaiin.dat", platform::Utf8ToCp932("1,shop1,hanako@m.example,0,1,20190412,佐藤花子,女性,19850307\r\n"
                                                                    "2,shop1,ichiro@m.example,0,1,20200105,鈴木一郎,男性,19760921\r\n"));
    }
    void TearDown() override {
        frame.reset();
        SendTimings() = saved_;
    }
    qvn::test::SmtpSink sink;
    TSendTimings saved_;
};

TEST_F(SendAfterLogin, LoginDownloadSendHistoryDetailAndDeletion) {
    AnswerLoginDialog("shop1", "Pass1");
    MainForm->btnLogin->click();
    ASSERT_EQ(MainForm->LoggedIn, 1);
    ASSERT_EQ(MainForm->UserModel->Count(), 2);
    MainForm->edtSubject->setText(U("[%NAME]へ"));
    MainForm->Memo->setPlainText(U("本文"));
    {
        QuestionAnswers yes({true});
        MainForm->btnSend->click();
    }
    EXPECT_EQ(FormMsg1->lblMessage->text(), U("2件送信しました"));
    // The two mails are sent side by side: they arrive in either order.
    const auto mails = sink.MessagesByRecipient();
    ASSERT_EQ(mails.size(), 2u);
    const struct {
        const char* to;
        const char* subject;
    } expected[] = {{"hanako@m.example", "佐藤花子さんへ"}, {"ichiro@m.example", "鈴木一郎さんへ"}};
    for (const auto& e : expected) {
        ASSERT_EQ(mails.count(e.to), 1u) << e.to;
        const qvn::test::SmtpSink::Message& m = mails.at(e.to);
        EXPECT_EQ(m.subject, e.subject);
        EXPECT_EQ(m.authUser, "info1@shop.example");
        EXPECT_EQ(m.authPassword, "smtp-pw");
    }
    ASSERT_EQ(MainForm->lstRireki->rowCount(), 1);

    MainForm->lstRireki->selectRow(0);
    WhenTrue copy([] { return FormRireki->isVisible(); }, [] { FormRireki->btnCopy->click(); });
    MainForm->edtSubject->clear();
    MainForm->s1->trigger();
    EXPECT_EQ(MainForm->edtSubject->text(), U("[%NAME]へ"));
    EXPECT_EQ(FormRireki->lstUser->rowCount(), 2);

    MainForm->lstRireki->selectRow(0);
    {
        QuestionAnswers yes({true});
        MainForm->r1->trigger();
    }
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("LOG")));
}

}  // namespace
