#pragma once
// The frame with its main window shown, and a way to act inside a modal dialog.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "ClientFixture.h"
#include "app/Main.h"
#include "platform/text/Cp932.h"

// Runs fn as soon as dialog is visible, from inside its modal loop.
inline void WhenShown(QWidget* dialog, std::function<void()> fn) {
    auto* timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [timer, dialog, fn = std::move(fn)] {
        if (!dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        fn();
    });
    timer->start();
}

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }
inline std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

class ComposeTest : public ClientTest {
protected:
    void SetUp() override {
        MakeClientFolders();
        StartFrame();
        MainForm->show();
    }
};
