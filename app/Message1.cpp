#include "Message1.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>

#include "ui/ExceptionGuard.h"
#include "ui/FormBase.h"
#include "ui/Pictures.h"

TFormMsg1* FormMsg1 = nullptr;

TFormMsg1::TFormMsg1(QWidget* owner) : QDialog(owner) {
    setObjectName("FormMsg1");
    const ui::MessageBoxParts parts = ui::MakeMessageBoxParts(this, 16, false);
    imgState = parts.imgState;
    lblMessage = parts.lblMessage;
    imgInfo = ui::PictureHolder(this, "imgInfo", ui::DrawPicture(ui::Picture::Info, 130));
    imgError = ui::PictureHolder(this, "imgError", ui::DrawPicture(ui::Picture::Error, 130));
    imgWar = ui::PictureHolder(this, "imgWar", ui::DrawPicture(ui::Picture::Warning, 130));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(imgState);
    layout->addWidget(lblMessage);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    timeClose = new QTimer(this);
    timeClose->setObjectName("timeClose");
    timeClose->setInterval(1800);
    timeClose->setSingleShot(true);
    ui::OnSignal(timeClose, &QTimer::timeout, this, [this] { timeCloseTimer(); });
}

void TFormMsg1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TFormMsg1::FormShow() {
    ui::CentreOnScreen(this);
    timeClose->start();
    ui::PaintNow(this);
}

void TFormMsg1::timeCloseTimer() {
    timeClose->stop();
    close();
}
