/*
 * Filters events across the whole application to hold user input back while slow work keeps the
 * event loop turning, and offers two waits that run that loop until a condition holds or a time
 * has passed. Painting, timers and queued calls go through the filter untouched.
 */
#include "ui/InputBlock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

// With a null window no close request is refused; with a null allowed no window keeps its input.
InputBlock::InputBlock(QWidget* window, QWidget* allowed) : FWindow(window), FAllowed(allowed) {
    QCoreApplication::instance()->installEventFilter(this);
}

// Pending events must run while the filter is still installed: with the order reversed, a click
// made during the work would reach its widget afterwards.
InputBlock::~InputBlock() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(this);
}

bool InputBlock::IsAllowed(QObject* watched) const {
    if (FAllowed == nullptr) return false;
    // Input reaches the native window first, then the widget under it.
    if (auto* widget = qobject_cast<QWidget*>(watched)) return widget->window() == FAllowed;
    if (auto* window = qobject_cast<QWindow*>(watched)) return window == FAllowed->windowHandle();
    return false;
}

bool InputBlock::eventFilter(QObject* watched, QEvent* event) {
    if (IsUserInput(event->type())) return !IsAllowed(watched);
    // Returning true keeps the event from the window's own closeEvent, and ignore() makes close()
    // report that the window stayed open.
    if (event->type() == QEvent::Close && watched == FWindow) {
        event->ignore();
        return true;
    }
    return false;
}

void WaitProcessing(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(5);
    // done() is tested before the loop first runs, so a condition that already holds returns
    // without handling an event.
    while (!done()) {
        // After the application was told to quit, a nested loop returns at
        // once: wait in small steps instead.
        if (loop.exec() < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(5);
        }
    }
}

void PauseProcessing(int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    WaitProcessing([&] { return elapsed.elapsed() >= ms; });
}

}  // namespace ui
