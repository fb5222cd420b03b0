#pragma once
// Small helpers every form of the client shares.
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

namespace ui {

// A dialog-bordered, stay-on-top box that appears centred on the screen.
void MakeStayOnTopBox(QDialog* box);
// A dialog of one size: a title and a close button, nothing to minimise or
// maximise it with.
void MakeFixedSizeDialog(QDialog* dialog, int width, int height);
// Runs a message box modally above the dialog running now (else the active
// window), wide enough for the window manager to show its whole title; the
// button pressed.
int RunMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                  QMessageBox::StandardButtons buttons);
void CentreOnScreen(QWidget* window);

// Window stacking. Every window of the client is owned by the main window,
// so only the main window shows in the task bar, and the window manager keeps
// each window above the main window. A window opened from a dialog must stay
// above that dialog instead: OpenFrom makes window transient for opener at
// its next showing (or at once when it is showing already: the native window
// is then mapped again, for the window system learns it only at a mapping),
// so the window manager stacks it above the opener; a later showing without
// OpenFrom is transient for the owner again.
void OpenFrom(QWidget* window, QWidget* opener);
// Runs dialog modally, transient for opener: the opener takes no input meanwhile.
int ExecFrom(QDialog* dialog, QWidget* opener);
// Where a box opened now belongs: the dialog running modally, else fallback.
QWidget* CurrentOpener(QWidget* fallback);

// Paints the window now and lets pending paints run, the owner's input excluded.
void PaintNow(QWidget* window);

// The picture and the message label every message box has: imgState
// (130 x 130) and lblMessage (fixed 420 x 90, the given font size).
struct MessageBoxParts {
    QLabel* imgState;
    QLabel* lblMessage;
};
MessageBoxParts MakeMessageBoxParts(QDialog* box, int fontPixels, bool wordWrap);

// A hidden label that only holds a picture to be copied elsewhere.
QLabel* PictureHolder(QWidget* parent, const char* name, const QPixmap& picture);

}  // namespace ui
