/*
 * Carries the engine's questions, notices and progress over to Qt windows, turning the engine's
 * CP932 texts into QString on the way. The message boxes go through one helper and block until
 * answered, while the wait window is a separate object handed to the engine. An installation
 * object registers these dialogs and puts the earlier ones back.
 */
#include "ui/EngineDialogs.h"

#include <QMessageBox>
#include <QProgressBar>
#include <algorithm>

#include "ui/AnsiText.h"
#include "ui/FormBase.h"
#include "ui/QVNDlgWait.h"
#include "ui/QVNPasswordDialog.h"

namespace ui {

namespace {

QMessageBox::StandardButton AskBox(QMessageBox::Icon icon, const char* caption, const QString& text,
                                   QMessageBox::StandardButtons buttons) {
    return static_cast<QMessageBox::StandardButton>(RunMessageBox(icon, QString::fromLatin1(caption), text, buttons));
}

}  // namespace

TQtWaitWindow::TQtWaitWindow() : FForm(std::make_unique<TfrmWait>()) {}

TQtWaitWindow::~TQtWaitWindow() = default;

void TQtWaitWindow::Show(const std::string& Text) { FForm->Show(FromAnsi(Text)); }

// Clamped because QProgressBar ignores a value outside its range: 130 shows as 100.
void TQtWaitWindow::SetProgress(int Percent) { FForm->pb->setValue(std::clamp(Percent, 0, 100)); }

// A form that has been closed is not brought back.
void TQtWaitWindow::ShowNow() {
    if (!FForm->IsClosed()) FForm->show();
}

bool TQtWaitWindow::Terminated() const { return FForm->Terminated; }

void TQtWaitWindow::Close() { FForm->Close(); }

bool TQtEngineDialogs::AskPassword(const std::string& DatabaseName, std::string& Password) {
    return ShowPasswordDialog(Password, DatabaseName);
}

// Anything but Yes, including closing the box, counts as a refusal.
bool TQtEngineDialogs::AskRepair() {
    return AskBox(QMessageBox::Question, "Confirm", FromAnsi(kQVNRepairQuestionText),
                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQtEngineDialogs::ShowConvertNotice() {
    AskBox(QMessageBox::Information, "Information", FromAnsi(kQVNConvertNoticeText), QMessageBox::Ok);
}

void TQtEngineDialogs::ShowRepairLog(const std::string& Log) {
    AskBox(QMessageBox::Warning, "Warning", FromAnsi(Log), QMessageBox::Ok);
}

void TQtEngineDialogs::ProcessMessages() { ProcessWaitMessages(); }

std::unique_ptr<TQVNWaitWindow> TQtEngineDialogs::CreateWaitWindow() { return std::make_unique<TQtWaitWindow>(); }

// The earlier dialogs are read before being replaced, so nested installations must end in reverse
// order.
EngineDialogsInstallation::EngineDialogsInstallation() : FPrevious(QVNEngineDialogs()) {
    SetQVNEngineDialogs(&FDialogs);
}

EngineDialogsInstallation::~EngineDialogsInstallation() { SetQVNEngineDialogs(FPrevious); }

}  // namespace ui
