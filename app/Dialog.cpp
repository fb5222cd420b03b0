#include "Dialog.h"

#include <QLabel>
#include <QPalette>

#include "Message1.h"
#include "Message2.h"
#include "Message3.h"
#include "ui/AnsiText.h"
#include "ui/FormBase.h"

TDialogForm* DialogForm = nullptr;

namespace {

const char kWaitCaption[] = "しばらくお待ちください";

void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

TDialogForm::TDialogForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("DialogForm");
}

void TDialogForm::ShowNotice(const std::string& text, TNoticeKind kind) {
    const char* caption = "通知";
    QColor colour(0x00, 0x00, 0xFF);
    QLabel* picture = FormMsg1->imgInfo;
    if (kind == nkWarning) {
        caption = "警告";
        colour = QColor(0x00, 0xFF, 0x00);
        picture = FormMsg1->imgWar;
    } else if (kind == nkError) {
        caption = "エラー";
        colour = QColor(0xFF, 0x00, 0x00);
        picture = FormMsg1->imgError;
    }
    FormMsg1->setWindowTitle(QString::fromUtf8(caption));
    SetTextColour(FormMsg1->lblMessage, colour);
    FormMsg1->imgState->setPixmap(picture->pixmap());
    FormMsg1->lblMessage->setText(ui::FromAnsi(text));
    ui::OpenFrom(FormMsg1, ui::CurrentOpener(parentWidget()));
    // Shown already: the text changes, the close timer keeps running.
    FormMsg1->show();
}

int32_t TDialogForm::AskConfirm(const std::string& text) {
    FormMsg2->setWindowTitle(QString::fromUtf8("確認"));
    SetTextColour(FormMsg2->lblMessage, QColor(0x00, 0x00, 0xFF));
    FormMsg2->imgState->setPixmap(FormMsg2->imgQuest->pixmap());
    FormMsg2->lblMessage->setText(ui::FromAnsi(text));
    return ui::ExecFrom(FormMsg2, ui::CurrentOpener(parentWidget())) == QDialog::Accepted ? 1 : 0;
}

void TDialogForm::ShowWait(const std::string& text) {
    FormMsg3->setWindowTitle(QString::fromUtf8(kWaitCaption));
    SetTextColour(FormMsg3->lblMessage, QColor(0x00, 0x00, 0xFF));
    FormMsg3->imgState->setPixmap(FormMsg3->imgDatabase->pixmap());
    FormMsg3->lblMessage->setText(ui::FromAnsi(text));
    ui::OpenFrom(FormMsg3, ui::CurrentOpener(parentWidget()));
    FormMsg3->show();
    ui::PaintNow(FormMsg3);
}

void TDialogForm::HideWait() {
    FormMsg3->setWindowTitle(QString::fromUtf8(kWaitCaption));
    FormMsg3->close();
}
