/*
 * Shows the progress of a long operation that runs on the user-interface thread and turns the
 * event loop itself. Show only arms a timer; the timer's handler decides whether the window
 * appears. Abort merely sets a flag, while Background Mode hides this window, minimises the others
 * and watches them until one comes back. From construction to Finish an InputBlock keeps input
 * from the other windows, and a count of open wait windows tells ProcessWaitMessages how much it
 * may process.
 */
#include "ui/QVNDlgWait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "ui/Events.h"
#include "ui/FormBase.h"
#include "ui/Fonts.h"
#include "ui/InputBlock.h"
#include "ui/Pictures.h"

namespace ui {

namespace {

// Raised in the constructor and lowered in Finish, which runs once for each window, so the count
// cannot drop twice.
int GOpenWaitWindows = 0;

}  // namespace

// Tells the window when one of the windows Background Mode minimised comes
// back, which is the application being restored.
class TfrmWait::RestoreWatch : public QObject {
public:
    RestoreWatch(TfrmWait* form, const std::vector<QPointer<QWidget>>& windows) : FForm(form), FWindows(windows) {
        for (const QPointer<QWidget>& w : FWindows)
            if (w) w->installEventFilter(this);
    }
    ~RestoreWatch() override {
        for (const QPointer<QWidget>& w : FWindows)
            if (w) w->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* w = static_cast<QWidget*>(watched);
            // Queued: the window is still changing its state here.
            if (!w->isMinimized())
                QMetaObject::invokeMethod(FForm, [form = QPointer<TfrmWait>(FForm)] {
                    // The window may be destroyed before the queued call runs, hence the guarded
                    // pointer.
                    if (form) form->RestoreFromBackground();
                }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    TfrmWait* FForm;
    std::vector<QPointer<QWidget>> FWindows;
};

TfrmWait::TfrmWait() {
    setObjectName("frmWait");
    setWindowTitle(QStringLiteral("Please Wait..."));
    // Customised hints with only a title hint leave the title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowIcon(QIcon(DrawPicture(Picture::Database, 32)));
    setFont(JapaneseGothic(12));
    setCursor(Qt::WaitCursor);
    setFixedSize(312, 118);

    lMessage = new QLabel(QStringLiteral("Wait..."), this);
    lMessage->setObjectName("lMessage");
    lMessage->setGeometry(0, 0, 312, 49);
    lMessage->setAlignment(Qt::AlignCenter);
    lMessage->setWordWrap(true);

    pb = new QProgressBar(this);
    pb->setObjectName("pb");
    pb->setGeometry(8, 52, 296, 18);
    pb->setRange(0, 100);
    pb->setValue(0);
    pb->setTextVisible(false);

    btnBgMode = new QPushButton(QStringLiteral("Background Mode"), this);
    btnBgMode->setObjectName("btnBgMode");
    btnBgMode->setGeometry(8, 80, 140, 28);
    btnBgMode->setAutoDefault(false);
    btnBgMode->setCursor(Qt::ArrowCursor);

    btnCancel = new QPushButton(QStringLiteral("Abort"), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(216, 80, 88, 28);
    btnCancel->setDefault(true);
    btnCancel->setCursor(Qt::ArrowCursor);

    ShowTimer = new QTimer(this);
    ShowTimer->setObjectName("ShowTimer");
    ShowTimer->setInterval(500);

    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnBgMode, &QPushButton::clicked, this, [this] { btnBgModeClick(); });
    connect(ShowTimer, &QTimer::timeout, this, [this] { ShowFormOnTimer(); });

    // No window is named for refusing closes, since closeEvent does that for this window.
    FInputBlock = std::make_unique<InputBlock>(nullptr, this);
    ++GOpenWaitWindows;
}

TfrmWait::~TfrmWait() {
    // A window that was closed before must not run Finish again: the count would be lowered twice.
    if (!FIsClosed) Finish();
}

bool TfrmWait::AnyOpen() { return GOpenWaitWindows > 0; }

void TfrmWait::Show(const QString& text) {
    // A closed window has ended its life and never shows again.
    if (FIsClosed) return;
    lMessage->setText(text);
    Terminated = false;
    btnCancel->setFocus();
    FIsShown = false;
    ShowTimer->start();
}

void TfrmWait::ShowFormOnTimer() {
    ShowTimer->stop();
    // Progress of exactly 50 still shows the window, 51 does not. The timer is stopped by then, so
    // a skipped window stays hidden until Show is called again.
    if (!FIsClosed && pb->value() <= 50) show();
    ProcessWaitMessages();
}

void TfrmWait::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system; only the program's own show() and hide() may
    // run the form's handlers.
    if (!event->spontaneous()) FormShow();
}

void TfrmWait::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) FormHide();
}

void TfrmWait::FormShow() {
    ShowTimer->stop();
    QWidget* active = QApplication::activeWindow();
    // Remembered before this window activates itself, so that FormHide can give the activation
    // back.
    if (active != this) EActiveWindow = active;
    CentreOnScreen(this);
    raise();
    activateWindow();
    FIsShown = true;
}

void TfrmWait::FormHide() {
    ShowTimer->stop();
    if (!FIsShown) return;
    if (EActiveWindow && EActiveWindow->isVisible()) EActiveWindow->activateWindow();
    FIsShown = false;
}

void TfrmWait::closeEvent(QCloseEvent* event) {
    // Only Close ends the window; the window manager's close is refused.
    if (FIsClosed)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

// The base class would hide the dialog here; this one stays until the operation's owner calls
// Close.
void TfrmWait::reject() { btnCancelClick(); }

void TfrmWait::btnCancelClick() { Terminated = true; }

void TfrmWait::btnBgModeClick() {
    FMinimized.clear();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Windows already minimised are left out, so the later restore does not open them against
        // the user's wish.
        if (w == this || !w->isVisible() || w->isMinimized()) continue;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog) continue;
        FMinimized.emplace_back(w);
    }
    FRestoreWatch.reset();
    // Hidden before the others are minimised, so that FormHide hands the activation back while its
    // target is still on the screen.
    hide();
    for (const QPointer<QWidget>& w : FMinimized) w->setWindowState(w->windowState() | Qt::WindowMinimized);
    // Installed after the minimising, whose own state changes are no restore.
    FRestoreWatch = std::make_unique<RestoreWatch>(this, FMinimized);
    // An application without a window to minimise cannot be restored: the
    // window only waits for its timer again.
    if (FMinimized.empty()) RestoreFromBackground();
    ProcessWaitMessages();
}

void TfrmWait::RestoreFromBackground() {
    // Several windows coming back queue several calls; the first one drops the watch and the rest
    // end here.
    if (FIsClosed || !FRestoreWatch) return;
    // The watch goes first, or the state changes made by RestoreApplication would be reported as
    // another restore.
    StopRestoreWatch();
    RestoreApplication();
    Show(lMessage->text());
    ProcessWaitMessages();
}

void TfrmWait::StopRestoreWatch() { FRestoreWatch.reset(); }

void TfrmWait::RestoreApplication() {
    // Only the minimised flag is cleared, so a maximised window comes back maximised; windows the
    // user has already restored are not touched.
    for (const QPointer<QWidget>& w : FMinimized)
        if (w && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    FMinimized.clear();
}

void TfrmWait::Close() {
    if (FIsClosed) return;
    Finish();
}

// The order matters. FIsClosed is set before the block is freed, because the block's destructor
// processes events: a Close or a timer call arriving then finds the window closed and does
// nothing. It must also be set before QDialog::close(), whose close event is refused otherwise.
void TfrmWait::Finish() {
    StopRestoreWatch();
    ShowTimer->stop();
    hide();
    RestoreApplication();
    FIsClosed = true;
    FInputBlock.reset();
    --GOpenWaitWindows;
    QDialog::close();
}

void ProcessWaitMessages() {
    if (TfrmWait::AnyOpen())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    else
        ProcessMessages();
}

}  // namespace ui
