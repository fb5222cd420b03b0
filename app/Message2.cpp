#include "Message2.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/FormBase.h"
#include "ui/Pictures.h"

TFormMsg2* FormMsg2 = nullptr;

TFormMsg2::TFormMsg2(QWidget* owner) : QDialog(owner) {
    setObjectName("FormMsg2");
    const ui::MessageBoxParts parts = ui::MakeMessageBoxParts(this, 19, true);
    imgState = parts.imgState;
    lblMessage = parts.lblMessage;
    imgQuest = ui::PictureHolder(this, "imgQuest", ui::DrawPicture(ui::Picture::Question, 130));
    btnOk = new QPushButton(QString::fromUtf8("はい(&Y)"), this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton(QString::fromUtf8("いいえ(&N)"), this);
    btnCancel->setObjectName("btnCancel");
    btnOk->setDefault(true);
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(imgState);
    top->addWidget(lblMessage);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(btnOk, btnCancel);
}

void TFormMsg2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::CentreOnScreen(this);
    btnOk->setFocus();
}

void TFormMsg2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
