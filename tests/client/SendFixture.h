#pragma once
// A logged-in main window with a member list of our own, an SMTP sink as
// the account's server, shortened pacing and a frozen clock when asked.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "ClientFixture.h"
#include "app/Dialog.h"
#include "app/Main.h"
#include "app/Memberlistmodel_zt.h"
#include "app/Message1.h"
#include "app/Message2.h"
#include "app/Message3.h"
#include "app/Smtpthread_zt.h"
#include "app/Zt_mysql.h"
#include "platform/data/DateTime.h"
#include "platform/os/Clock.h"
#include "platform/text/Cp932.h"
#include "support/Services.h"

inline std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Text with its line ends as LF (Python hands bodies back with CRLF).
inline std::string Lf(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

inline TMemberRow Member(const char* name, const char* address, bool checked = true, const char* sex = "女性",
                         const char* birthday = "1985/03/07", const char* registered = "2019/04/12") {
    TMemberRow row;
    row.Checked = checked;
    row.SubItems = {Sjis(name), Sjis(sex), address, Sjis(birthday), registered, Sjis("未")};
    return row;
}

// Answers every question box as it opens, from a list of answers (then
// "no"), and keeps the questions asked.
class QuestionAnswers {
public:
    explicit QuestionAnswers(std::vector<bool> answers) : answers_(std::move(answers)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (!FormMsg2->isVisible()) return;
            asked.push_back(FormMsg2->lblMessage->text());
            const bool yes = next_ < answers_.size() && answers_[next_];
            ++next_;
            (yes ? FormMsg2->btnOk : FormMsg2->btnCancel)->click();
        });
        poll_.start(5);
    }
    std::vector<QString> asked;

private:
    std::vector<bool> answers_;
    size_t next_ = 0;
    QTimer poll_;
};

// Runs fn on the user-interface thread whenever the event loop turns while
// cond holds, until it has run once.
class WhenTrue {
public:
    WhenTrue(std::function<bool()> cond, std::function<void()> fn) {
        QObject::connect(&poll_, &QTimer::timeout, [this, cond = std::move(cond), fn = std::move(fn)] {
            if (done || !cond()) return;
            done = true;
            fn();
        });
        poll_.start(5);
    }
    bool done = false;

private:
    QTimer poll_;
};

class SendTest : public ClientTest {
protected:
    void SetUp() override {
        MakeClientFolders();
        StartFrame();
        savedTimings_ = SendTimings();
        SendTimings().MemberPauseMs = 30;
        SendTimings().TestPauseMs = 30;
        SendTimings().TransferTimeoutMs = 20'000;
        MainForm->LoggedIn = 1;
        TAccountInfo& a = MySQL->Account;
        a.UserName = "shop";
        a.ContractEmail = "owner@shop.example";
        a.SenderEmail = "info@shop.example";
        a.SmtpHost = "127.0.0.1";
        a.SmtpPort = sink.Port();
        a.SmtpPassword = "smtp-pw";
        MainForm->edtSubject->setText(U("[%NAME]へのご案内"));
        MainForm->Memo->setPlainText(U("[%name]、こんにちは\n本日は晴天なり"));
    }
    void TearDown() override {
        frame.reset();
        SendTimings() = savedTimings_;
        MailSender() = {};
        platform::SetClockSource({});
    }

    void FreezeClock(int y, int mo, int d, int h, int mi, int s) {
        const platform::TDateTime t = platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
        platform::SetClockSource([t] { return t; });
    }
    TMemberListModel& Rows() const { return *MainForm->UserModel; }
    void SetRows(std::vector<TMemberRow> rows) const { Rows().Replace(std::move(rows)); }
    std::string State(int row) const { return platform::Cp932ToUtf8(Rows().SubItem(row, siState)); }

    // Clicks the send button; the questions get answers.
    std::vector<QString> Send(std::vector<bool> answers) {
        FormMsg1->lblMessage->setText(QStringLiteral("(none)"));
        QuestionAnswers a(std::move(answers));
        MainForm->btnSend->click();
        return a.asked;
    }
    QString Notice() const { return FormMsg1->lblMessage->text(); }
    QString NoticeCaption() const { return FormMsg1->windowTitle(); }
    std::vector<std::string> HistoryFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder.Path("LOG")))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    qvn::test::SmtpSink sink;

private:
    TSendTimings savedTimings_;
};
