// The re-check of the member list by conditions over 100,000 members listed
// in the main window (offscreen): once with every member, once with all six
// conditions given. The budget is one second for the slower of the two; the
// ratio line reports its seconds / 1.0.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/Find.h"
#include "app/Frame_zt.h"
#include "app/Main.h"
#include "app/Memberlistmodel_zt.h"
#include "platform/text/Cp932.h"
#include "ui/MailerApplication.h"

namespace {

constexpr int kMembers = 100000;
constexpr double kBudgetSeconds = 1.0;

unsigned Below(std::mt19937& rng, unsigned n) { return static_cast<unsigned>(rng() % n); }

std::vector<TMemberRow> MakeMembers() {
    const char* names[] = {"山田太郎", "佐藤花子", "鈴木一郎", "アキラ", "Aki", "高橋美咲", "田中翔太", "伊藤陽菜"};
    const char* sexes[] = {"男性", "女性", "不明"};
    std::mt19937 rng(932);
    std::vector<TMemberRow> rows(kMembers);
    char date[16];
    for (TMemberRow& row : rows) {
        auto& s = row.SubItems;
        s[siName] = platform::Utf8ToCp932(names[Below(rng, 8)]);
        s[siSex] = platform::Utf8ToCp932(sexes[Below(rng, 3)]);
        s[siAddress] = "member@example.jp";
        std::snprintf(date, sizeof date, "%04u/%02u/%02u", 1940 + Below(rng, 70), 1 + Below(rng, 12), 1 + Below(rng, 28));
        s[siBirthday] = date;
        std::snprintf(date, sizeof date, "%04u/%02u/%02u", 2015 + Below(rng, 10), 1 + Below(rng, 12), 1 + Below(rng, 28));
        s[siRegistered] = date;
        s[siState] = platform::Utf8ToCp932("未");
    }
    return rows;
}

// Runs the selection with the dialog as it stands; answers the seconds taken.
double TimedSelection() {
    QTimer::singleShot(0, FindForm->btnOk, &QPushButton::click);
    const auto start = std::chrono::steady_clock::now();
    MainForm->btnSelect->click();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Pick(QComboBox* combo, int index) { combo->setCurrentIndex(index); }

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::MailerApplication::PrepareBeforeConstruction();
    ui::MailerApplication app(argc, argv);
    const QString base = QDir::temp().filePath(QStringLiteral("bench-select-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(base + "/SETTING");
    double slower = 0;
    {
        TMailerFrame frame(base.toStdString() + "/");
        MainForm->show();
        MainForm->UserModel->Replace(MakeMembers());

        Pick(FindForm->cmbAllCheck, 1);
        const double all = TimedSelection();
        std::printf("every member: %.3f s\n", all);

        Pick(FindForm->cmbAllCheck, 0);
        FindForm->edtName->setText(QString::fromUtf8("花"));
        Pick(FindForm->cmbSex, 3);
        FindForm->edtAgeFrom->setText(QStringLiteral("30"));
        FindForm->edtAgeTo->setText(QStringLiteral("40"));
        Pick(FindForm->cmbBirthMonth, 2);
        Pick(FindForm->cmbBirthday, 1);
        FindForm->edtCreateYearFrom->setText(QStringLiteral("2020"));
        FindForm->edtCreateYearTo->setText(QStringLiteral("2021"));
        const double conditions = TimedSelection();
        std::printf("six conditions: %.3f s\n", conditions);
        slower = std::max(all, conditions);
    }
    QDir(base).removeRecursively();
    std::printf("ratio select-100k %.3f\n", slower / kBudgetSeconds);
    return 0;
}
