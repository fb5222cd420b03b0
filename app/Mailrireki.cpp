#include "Mailrireki.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/ExceptionGuard.h"
#include "ui/FormBase.h"

TFormRireki* FormRireki = nullptr;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

bool IsCloseKey(int key) { return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

TFormRireki::TFormRireki(QWidget* owner) : QDialog(owner) {
    setObjectName("FormRireki");
    setWindowTitle(U("送信履歴"));

    lblSendDateTime = new QLabel(this);
    lblSendDateTime->setObjectName("lblSendDateTime");
    lblSendCount = new QLabel(this);
    lblSendCount->setObjectName("lblSendCount");

    lstUser = new QTableWidget(0, 6, this);
    lstUser->setObjectName("lstUser");
    lstUser->setHorizontalHeaderLabels({U("名前"), U("性別"), U("アドレス"), U("誕生日"), U("登録日"), U("状態")});
    lstUser->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstUser->setSelectionMode(QAbstractItemView::SingleSelection);
    lstUser->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstUser->setShowGrid(true);
    lstUser->setWordWrap(false);
    lstUser->verticalHeader()->hide();
    const int widths[] = {105, 45, 100, 90, 90, 65};
    for (int c = 0; c < 6; ++c) lstUser->horizontalHeader()->resizeSection(c, widths[c]);

    edtSubject = new QLineEdit(this);
    edtSubject->setObjectName("edtSubject");
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnCancel = new QPushButton(U("閉じる"), this);
    btnCancel->setObjectName("btnCancel");
    btnCopy = new QPushButton(U("このメール内容を作成画面にコピーする"), this);
    btnCopy->setObjectName("btnCopy");
    // Neither button is reached with Tab, and neither takes Enter: Enter
    // closes the window (FormKeyUp).
    for (QPushButton* b : {btnCancel, btnCopy}) {
        b->setFocusPolicy(Qt::ClickFocus);
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnCopy, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(lblSendDateTime);
    top->addSpacing(24);
    top->addWidget(lblSendCount);
    top->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(U("送信したメール会員一覧"), this));
    left->addWidget(lstUser, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(U("件名"), this));
    right->addWidget(edtSubject);
    right->addWidget(new QLabel(U("本文"), this));
    right->addWidget(Memo, 1);
    auto* middle = new QHBoxLayout;
    middle->addLayout(left, 1);
    middle->addLayout(right, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnCancel);
    bottom->addWidget(btnCopy);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);
    resize(900, 560);
    ui::CentreOnScreen(this);

    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

void TFormRireki::FormKeyUp(int key) {
    if (IsCloseKey(key)) btnCancel->click();
}

bool TFormRireki::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape acts when released, like Enter; pressed, it must not reject on its own.
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape) return true;
        if (event->type() == QEvent::KeyRelease && IsCloseKey(key->key()) && !key->isAutoRepeat()) {
            ui::RunGuarded([&] { FormKeyUp(key->key()); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
