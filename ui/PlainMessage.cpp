/*
 * Shows a CP932 text through a replaceable presenter or, while none is set, in a modal box with an
 * OK button.
 */
#include "ui/PlainMessage.h"

#include <QMessageBox>

#include "ui/AnsiText.h"
#include "ui/ExceptionGuard.h"
#include "ui/FormBase.h"

namespace {

// Built at its first use, so a presenter can be set even during static initialisation.
PlainMessagePresenter& Presenter() {
    static PlainMessagePresenter presenter;
    return presenter;
}

}  // namespace

void SetPlainMessagePresenter(PlainMessagePresenter presenter) { Presenter() = std::move(presenter); }

void ShowPlainMessage(const std::string& cp932Text) {
    if (Presenter()) {
        Presenter()(cp932Text);
        return;
    }
    ui::RunMessageBox(QMessageBox::NoIcon, QString::fromUtf8(ui::kApplicationTitle), ui::FromAnsi(cp932Text),
                      QMessageBox::Ok);
}
