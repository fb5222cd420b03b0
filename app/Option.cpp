#include "Option.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Dialog.h"
#include "Main.h"
#include "Startupfunction_zt.h"
#include "Zt_mysql.h"
#include "Zt_version.h"
#include "ui/AnsiText.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"
#include "ui/Pictures.h"

TFormOption* FormOption = nullptr;

namespace {

std::string ShortcutName() { return ui::Ansi("ソルネアメーラー.lnk"); }

// Holds the guard byte for a scope.
struct TGuard {
    explicit TGuard(uint8_t& flag) : Flag(flag) { Flag = 1; }
    ~TGuard() { Flag = 0; }
    uint8_t& Flag;
};

QGroupBox* HeadedBox(QWidget* parent, const char* caption, QWidget* content) {
    auto* box = new QGroupBox(QString::fromUtf8(caption), parent);
    auto* layout = new QVBoxLayout(box);
    if (content != nullptr) layout->addWidget(content);
    return box;
}

QLabel* NamedLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

TFormOption::TFormOption(QWidget* owner) : QDialog(owner) {
    setObjectName("FormOption");
    setWindowTitle(QString::fromUtf8("設定画面"));
    auto* column = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    auto* general = new QWidget(PageControl1);
    general->setObjectName("TabSheet1");
    auto* generalLayout = new QVBoxLayout(general);
    cbStartUp = new QCheckBox(QString::fromUtf8("Windowsが起動すると同時にソルネアメーラーを起動する"), general);
    cbStartUp->setObjectName("cbStartUp");
    generalLayout->addWidget(cbStartUp);
    generalLayout->addStretch();
    PageControl1->addTab(general, QString::fromUtf8("全体の設定"));

    tabMailInfo = new QWidget(PageControl1);
    tabMailInfo->setObjectName("tabMailInfo");
    auto* infoLayout = new QVBoxLayout(tabMailInfo);
    lblUsername = NamedLabel(tabMailInfo, "lblUsername");
    lblEmail = NamedLabel(tabMailInfo, "lblEmail");
    infoLayout->addWidget(HeadedBox(tabMailInfo, "ログインユーザ", lblUsername));
    infoLayout->addWidget(HeadedBox(tabMailInfo, "会員登録用メールアドレス", lblEmail));
    QGroupBox* qr = HeadedBox(tabMailInfo, "会員登録用のQRコード", nullptr);
    qr->setMinimumHeight(120);
    infoLayout->addWidget(qr);
    infoLayout->addWidget(ui::CaptionLabel(tabMailInfo, "※ 店内POPなどにご活用下さい。"));
    PageControl1->addTab(tabMailInfo, QString::fromUtf8("メール会員情報"));

    auto* about = new QWidget(PageControl1);
    about->setObjectName("TabSheet3");
    auto* aboutLayout = new QVBoxLayout(about);
    auto* logo = new QLabel(about);
    logo->setPixmap(ui::DrawPicture(ui::Picture::Logo, 64));
    aboutLayout->addWidget(logo);
    aboutLayout->addWidget(ui::CaptionLabel(about, "開発会社： Vornhelm"));
    auto* versionLine = new QHBoxLayout;
    versionLine->addWidget(ui::CaptionLabel(about, "バージョン："));
    lblVersion = NamedLabel(about, "lblVersion");
    versionLine->addWidget(lblVersion);
    versionLine->addStretch();
    aboutLayout->addLayout(versionLine);
    aboutLayout->addStretch();
    PageControl1->addTab(about, QString::fromUtf8("バージョン情報"));
    column->addWidget(PageControl1, 1);

    auto* buttons = new QHBoxLayout;
    btnCancel = ui::PlainButton(this, "btnCancel", "閉じる");
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    column->addLayout(buttons);

    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, btnCancel, &QPushButton::click);
    ui::OnSignal(cbStartUp, &QCheckBox::toggled, this, [this] { cbStartUpClick(); });
}

void TFormOption::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TFormOption::FormShow() {
    const TGuard guard(FShowing);
    lblVersion->setText(ui::FromAnsi(GetFileVersionString()));
    cbStartUp->setChecked(StartupShortcutExists(ShortcutName()));
    const bool loggedIn = MainForm->LoggedIn == 1;
    if (loggedIn) {
        lblUsername->setText(ui::FromAnsi(MySQL->Account.UserName));
        lblEmail->setText(ui::FromAnsi(MySQL->Account.SenderEmail));
    }
    PageControl1->setTabVisible(PageControl1->indexOf(tabMailInfo), loggedIn);
}

void TFormOption::cbStartUpClick() {
    if (FShowing != 0) return;
    const bool on = cbStartUp->isChecked();
    const bool done = on ? CreateStartupShortcut(ShortcutName()) : DeleteStartupShortcut(ShortcutName());
    if (done) {
        DialogForm->ShowNotice(ui::Ansi(on ? "次回、自動で起動されます。" : "次回は自動で起動されません。"), nkNotice);
        return;
    }
    // The box shows what is really there.
    {
        const TGuard guard(FShowing);
        cbStartUp->setChecked(StartupShortcutExists(ShortcutName()));
    }
    DialogForm->ShowNotice(ui::Ansi("自動起動の設定を変更できませんでした。"), nkError);
}
