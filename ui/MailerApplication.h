#pragma once
// The application object: every event delivery runs inside the exception
// guard, so a handler's exception is shown and the loop goes on.
#include <QApplication>

namespace ui {

class MailerApplication : public QApplication {
public:
    MailerApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Settings that must be made before the application object exists.
    static void PrepareBeforeConstruction();
};

}  // namespace ui
