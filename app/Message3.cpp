#include "Message3.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/FormBase.h"
#include "ui/Pictures.h"

TFormMsg3* FormMsg3 = nullptr;

TFormMsg3::TFormMsg3(QWidget* owner) : QDialog(owner) {
    setObjectName("FormMsg3");
    const ui::MessageBoxParts parts = ui::MakeMessageBoxParts(this, 15, false);
    imgState = parts.imgState;
    lblMessage = parts.lblMessage;
    imgDatabase = ui::PictureHolder(this, "imgDatabase", ui::DrawPicture(ui::Picture::Database, 130));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(100);
    ProgressBar->setTextVisible(false);

    auto* top = new QHBoxLayout;
    top->addWidget(imgState);
    top->addWidget(lblMessage);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ProgressBar);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormMsg3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::CentreOnScreen(this);
}
