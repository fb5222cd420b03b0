#include "ui/MailerApplication.h"

#include "ui/ExceptionGuard.h"
#include "ui/Fonts.h"

namespace ui {

MailerApplication::MailerApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The main window's close ends the run, whatever other windows are open.
    setQuitOnLastWindowClosed(false);
    setFont(JapaneseGothic(15));
}

bool MailerApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

void MailerApplication::PrepareBeforeConstruction() {
    // The web views of the preview and the browser need one shared context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace ui
