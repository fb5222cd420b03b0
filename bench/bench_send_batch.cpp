// The send button on a batch of 100 members through real workers to the
// loopback SMTP sink, with LOG/ holding 1,000 histories of 100 recipients,
// so the final reload counts. A 10 ms timer on the user-interface thread
// records how long the event loop was away between turns, from the click to
// the final notice. Pacing is shortened unless --real-pacing.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Frame_zt.h"
#include "app/Main.h"
#include "app/Memberlistmodel_zt.h"
#include "app/Message1.h"
#include "app/Message2.h"
#include "app/Smtpthread_zt.h"
#include "app/Zt_mysql.h"
#include "platform/text/Cp932.h"
#include "support/Services.h"
#include "ui/MailerApplication.h"

namespace {

constexpr int kMembers = 100;
constexpr int kHistories = 1000;

std::vector<TMemberRow> Members() {
    std::vector<TMemberRow> rows;
    for (int i = 0; i < kMembers; ++i) {
        TMemberRow row;
        row.SubItems = {platform::Utf8ToCp932("会員" + std::to_string(i)), platform::Utf8ToCp932("女性"),
                        "member" + std::to_string(i) + "@m.example", "1985/03/07", "2019/04/12",
                        platform::Utf8ToCp932("未")};
        rows.push_back(row);
    }
    return rows;
}

void FillLog(const std::string& folder) {
    std::string list;
    for (int i = 0; i < kMembers; ++i) list += "\"member" + std::to_string(i) + "@m.example\",";
    for (int f = 0; f < kHistories; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "shop_2025%02d%02d%02d%02d%02d.INI", 1 + f / 500 % 12, 1 + f / 20 % 28,
                      f / 60 % 24, f % 60, 0);
        qvn::test::WriteFile(folder + "/" + (f % 2 ? "sub/" : "") + name,
                             "[MAIL_LOG]\r\nSEND_DATE=2025/01/01\r\nSEND_TIME=00:00:00\r\nATENA_NAME=" + list +
                                 "\r\nSEND_COUNT=100\r\nATENA_URL=" + list + "\r\nSEND_STATE=" + list +
                                 "\r\nKENMEI=\"subject\"\r\n[HONBUN]\r\nbody\r\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool realPacing = argc > 1 && std::strcmp(argv[1], "--real-pacing") == 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::MailerApplication::PrepareBeforeConstruction();
    ui::MailerApplication app(argc, argv);
    qvn::test::TempDir base("bench-send");
    qvn::test::SmtpSink sink;
    FillLog(base.Path() + "/LOG");
    TMailerFrame frame(base.Path() + "/");
    SendTimings().MemberPauseMs = realPacing ? 1500 : 100;
    MainForm->resize(1400, 900);
    MainForm->show();
    MainForm->LoggedIn = 1;
    TAccountInfo& a = MySQL->Account;
    a.UserName = "shop";
    a.SenderEmail = "info@shop.example";
    a.SmtpHost = "127.0.0.1";
    a.SmtpPort = sink.Port();
    MainForm->UserModel->Replace(Members());
    MainForm->edtSubject->setText(QString::fromUtf8("[%NAME]へのご案内"));
    MainForm->Memo->setPlainText(QString::fromUtf8("本日は晴天なり\n[%NAME]"));
    QApplication::processEvents();

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (FormMsg2->isVisible()) FormMsg2->btnOk->click();
    });
    answer.start(5);
    std::vector<qint64> gaps;
    QElapsedTimer sinceTurn;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        gaps.push_back(sinceTurn.restart());
    });
    QElapsedTimer wall;
    wall.start();
    sinceTurn.start();
    probe.start(10);
    MainForm->btnSend->click();
    gaps.push_back(sinceTurn.elapsed());
    const double seconds = wall.elapsed() / 1000.0;
    probe.stop();

    std::sort(gaps.begin(), gaps.end());
    const double maxStall = gaps.empty() ? 0 : static_cast<double>(gaps.back());
    const double p99 = gaps.empty() ? 0 : static_cast<double>(gaps[gaps.size() * 99 / 100]);
    const double paced = kMembers * SendTimings().MemberPauseMs / 1000.0;
    std::printf("%d members, pacing %d ms, %d histories in LOG/: %.2f s, %zu mails, %d history rows\n", kMembers,
                SendTimings().MemberPauseMs, kHistories, seconds, sink.Messages().size(),
                MainForm->lstRireki->rowCount());
    std::printf("notice: %s\n", FormMsg1->lblMessage->text().toStdString().c_str());
    std::printf("event-loop gaps: max %.0f ms, p99 %.0f ms (10 ms probe, %zu turns)\n", maxStall, p99, gaps.size());
    std::printf("ratio send-batch-wall-vs-pacing %.3f\n", seconds / paced);
    std::printf("ratio send-batch-max-stall %.3f\n", maxStall / 100.0);
    return 0;
}
