#include "Login.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShowEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ExceptionGuard.h"

TFormLogin* FormLogin = nullptr;

TFormLogin::TFormLogin(QWidget* owner) : QDialog(owner) {
    setObjectName("FormLogin");
    setWindowTitle(QString::fromUtf8("ソルネア　ログイン画面"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    edtUserName = new QLineEdit(this);
    edtUserName->setObjectName("edtUserName");
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    btnCancel = new QPushButton(QString::fromUtf8("閉じる"), this);
    btnCancel->setObjectName("btnCancel");
    btnOk = new QPushButton(QString::fromUtf8("ログイン"), this);
    btnOk->setObjectName("btnOk");
    // Neither button is reached with Tab.
    btnCancel->setFocusPolicy(Qt::ClickFocus);
    btnOk->setFocusPolicy(Qt::ClickFocus);
    // Only a focused "ログイン" takes Enter; no button is the dialog's default.
    btnOk->setAutoDefault(true);
    btnCancel->setAutoDefault(false);
    edtUserName->installEventFilter(this);
    edtPassword->installEventFilter(this);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QString::fromUtf8("ユーザ名"), this), 0, 0);
    grid->addWidget(edtUserName, 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("パスワード"), this), 1, 0);
    grid->addWidget(edtPassword, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormLogin::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TFormLogin::FormShow() {
    btnOk->setDefault(false);
    if (!edtUserName->text().isEmpty())
        edtPassword->setFocus();
    else
        edtUserName->setFocus();
}

void TFormLogin::edtUserNameKeyUp(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) edtPassword->setFocus();
}

void TFormLogin::edtPasswordKeyUp(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) btnOk->setFocus();
}

bool TFormLogin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
        if (watched == edtUserName) ui::RunGuarded([&] { edtUserNameKeyUp(key->key()); });
        if (watched == edtPassword) ui::RunGuarded([&] { edtPasswordKeyUp(key->key()); });
    }
    return true;
}
