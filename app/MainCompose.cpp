// The main window's composing aids, recipient selection, preview and options.
#include "Main.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Dialog.h"
#include "Find.h"
#include "Inserthedding.h"
#include "Insertimage.h"
#include "Insertlink.h"
#include "Memberlistmodel_zt.h"
#include "Option.h"
#include "Preview.h"
#include "templates/Teikei_zt.h"
#include "ui/AnsiText.h"
#include "ui/ExceptionGuard.h"

void TMainForm::ConnectComposing() {
    ui::OnSignal(btnInsertName, &QPushButton::clicked, this, [this] { btnInsertNameClick(); });
    ui::OnSignal(btnTeikei, &QPushButton::clicked, this, [this] { btnTeikeiClick(); });
    // toggled, not clicked: the send road checks the box from code too.
    ui::OnSignal(cbType, &QCheckBox::toggled, this, [this] { cbTypeClick(); });
    ui::OnSignal(btnInsLink, &QPushButton::clicked, this, [this] { btnInsLinkClick(); });
    ui::OnSignal(btnInsImage, &QPushButton::clicked, this, [this] { btnInsImageClick(); });
    ui::OnSignal(btnHeadding, &QPushButton::clicked, this, [this] { btnHeaddingClick(); });
    ui::OnSignal(btnSelect, &QPushButton::clicked, this, [this] { btnSelectClick(); });
    ui::OnSignal(btnPreview, &QPushButton::clicked, this, [this] { btnPreviewClick(); });
    ui::OnSignal(btnSetting, &QPushButton::clicked, this, [this] { btnSettingClick(); });
}

void TMainForm::InsertAtCaret(const QString& text) {
    Memo->insertPlainText(text);
    Memo->setFocus();
}

void TMainForm::btnInsertNameClick() {
    InsertAtCaret(QStringLiteral("[%NAME]"));
    DialogForm->ShowNotice(ui::Ansi("[%NAME]の文字が会員名に置き換わります。"), nkNotice);
}

void TMainForm::btnTeikeiClick() {
    if (TeikeiForm->exec() != QDialog::Accepted) return;
    // The body is CP932 with CRLF line ends; the editor breaks lines with LF.
    QString body = ui::FromAnsi(TeikeiForm->SelectedBody);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    InsertAtCaret(body);
}

void TMainForm::cbTypeClick() {
    const bool html = cbType->isChecked();
    for (QPushButton* b : {btnPreview, btnInsLink, btnInsImage, btnHeadding}) b->setVisible(html);
}

void TMainForm::btnInsLinkClick() {
    if (FormInsertLink->exec() == QDialog::Accepted) InsertAtCaret(FormInsertLink->Snippet());
}

void TMainForm::btnInsImageClick() {
    if (FormInsertImage->exec() == QDialog::Accepted) InsertAtCaret(FormInsertImage->Snippet());
}

void TMainForm::btnHeaddingClick() {
    if (FormInsertHedding->exec() == QDialog::Accepted) InsertAtCaret(FormInsertHedding->Snippet());
}

void TMainForm::btnSelectClick() {
    const QDate today = Today();
    if (FindForm->exec() != QDialog::Accepted) return;
    const TMemberSelector selector(FindForm->Conditions(), today);
    UserModel->SetCheckedWhere([&selector](const TMemberRow& row) {
        const auto& s = row.SubItems;
        return selector.Selects(s[siName], s[siSex], s[siBirthday], s[siRegistered]);
    });
}

void TMainForm::btnPreviewClick() { FormPreview->exec(); }

void TMainForm::btnSettingClick() { FormOption->exec(); }
