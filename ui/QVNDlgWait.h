#pragma once
// The engine's wait window: the progress of a long database or table
// operation with an Abort button and a button that minimises the
// application while the work goes on. It shows itself only when the
// operation is still at most half done half a second after Show.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ui {

class InputBlock;

class TfrmWait : public QDialog {
public:
    // The window keeps the rest of the application from input from now
    // until Close: the operation that made it processes messages between
    // its steps, and a click elsewhere must not start a second one.
    TfrmWait();
    // Does what Close does when Close was never called.
    ~TfrmWait() override;

    // Prepares the window without showing it and starts the show timer.
    void Show(const QString& text);
    // Hides the window for good and restores the application. The owner
    // frees the window afterwards.
    void Close();

    bool IsShown() const { return FIsShown; }
    bool IsClosed() const { return FIsClosed; }
    // Set by the Abort button, cleared by Show.
    bool Terminated = false;

    QLabel* lMessage;
    QPushButton* btnCancel;
    QProgressBar* pb;
    QPushButton* btnBgMode;
    QTimer* ShowTimer;

    // Whether a wait window lives (made and not yet closed).
    static bool AnyOpen();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape presses Abort, as the cancel button would.
    void reject() override;

private:
    class RestoreWatch;

    void ShowFormOnTimer();
    void FormShow();
    void FormHide();
    void btnCancelClick();
    void btnBgModeClick();
    void RestoreFromBackground();
    // Stops watching for the application's restore.
    void StopRestoreWatch();
    // Restores the windows Background Mode minimised.
    void RestoreApplication();
    void Finish();

    QPointer<QWidget> EActiveWindow;
    std::unique_ptr<InputBlock> FInputBlock;
    std::unique_ptr<RestoreWatch> FRestoreWatch;
    std::vector<QPointer<QWidget>> FMinimized;
    bool FIsShown = false;
    bool FIsClosed = false;
};

// Processes pending messages for an operation that reports progress: with a
// wait window open all of them (its block keeps other windows' input out,
// so its buttons work), otherwise all but user input.
void ProcessWaitMessages();

}  // namespace ui
