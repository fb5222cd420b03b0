/*
 * Catches what a handler throws, turns it into text by its type, logs it and passes it to the
 * replaceable presenter or, when none is set, to a modal box.
 */
#include "ui/ExceptionGuard.h"

#include <QMessageBox>
#include <cstdio>

#include "platform/os/Exception.h"
#include "ui/AnsiText.h"
#include "ui/FormBase.h"

namespace ui {

const char* const kApplicationTitle = "ソルネアメーラー";

namespace {

ExceptionPresenter& Presenter() {
    // Built on first use, and empty until a presenter is set.
    static ExceptionPresenter presenter;
    return presenter;
}

void ShowModalError(const QString& text) {
    RunMessageBox(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok);
}

}  // namespace

void SetExceptionPresenter(ExceptionPresenter presenter) { Presenter() = std::move(presenter); }

ExceptionPresenter CurrentExceptionPresenter() { return Presenter(); }

QString ExceptionText(std::exception_ptr error) {
    try {
        // The error must not be null, as rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const platform::Exception& e) {
        return FromAnsi(e.Message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString();
    }
}

void ShowException(std::exception_ptr error) {
    const QString text = ExceptionText(error);
    // Written first, so the text reaches stderr even if showing it fails.
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, text.toUtf8().constData());
    if (Presenter())
        Presenter()(text);
    else
        ShowModalError(text);
}

bool RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // The presenter may throw too; that second exception is stopped here so it cannot reach
        // Qt's event loop.
        try {
            ShowException(error);
        } catch (...) {
            std::fprintf(stderr, "%s: the error could not be shown\n", kApplicationTitle);
        }
        return false;
    }
}

}  // namespace ui
