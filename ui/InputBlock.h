#pragma once
// Keeps the owner's input out while a long road runs on the user-interface
// thread that must still paint and take queued calls: while an InputBlock
// lives, mouse, wheel, key, touch and context-menu input anywhere in the
// application is dropped (not deferred: a click made meanwhile must never
// act afterwards), and a close request of the given window is refused.
#include <QObject>
#include <functional>

class QWidget;

namespace ui {

class InputBlock : public QObject {
public:
    // allowed: a window that keeps its input (a progress box's own buttons).
    explicit InputBlock(QWidget* window, QWidget* allowed = nullptr);
    // Lets input that was deferred meanwhile arrive (and be dropped) first.
    ~InputBlock() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsAllowed(QObject* watched) const;

    QWidget* FWindow;
    QWidget* FAllowed;
};

// Runs the event loop for ms milliseconds.
void PauseProcessing(int ms);
// Runs the event loop until done() holds (checked every few milliseconds
// and whenever an event was handled).
void WaitProcessing(const std::function<bool()>& done);

}  // namespace ui
