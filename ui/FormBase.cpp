#include "ui/FormBase.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformwindow.h>
#include <xcb/xcb.h>

#include "ui/Events.h"
#include "ui/Fonts.h"

namespace ui {

namespace {

// Holds the opener of one window until the window shows. Qt sets a window's
// transient parent back to its owner as the showing begins, before the show
// event and before the window manager sees the window, so the opener is
// applied from the show event.
class OpenerLink : public QObject {
public:
    static constexpr const char* kName = "OpenerLink";

    explicit OpenerLink(QWidget* window) : QObject(window), FWindow(window) {
        setObjectName(QString::fromLatin1(kName));
        window->installEventFilter(this);
    }

    void Set(QWidget* opener) {
        FOpener = opener;
        if (FWindow->isVisible()) Apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow && event->type() == QEvent::Show) Apply();
        return false;
    }

private:
    void Apply() {
        QWidget* opener = FOpener ? FOpener->window() : nullptr;
        FOpener = nullptr;
        if (opener == nullptr || opener == FWindow) return;
        QWindow* handle = FWindow->windowHandle();
        if (handle == nullptr || opener->windowHandle() == nullptr || handle->transientParent() == opener->windowHandle())
            return;
        handle->setTransientParent(opener->windowHandle());
        QPlatformWindow* native = handle->handle();
        if (native == nullptr || !handle->isVisible()) return;
        // Qt tells the window system whom a window is transient for only as
        // the native window is mapped. On X the window manager follows the
        // property of a window it manages, so it is written at once:
        // mapping the window again races the manager, which may take the
        // window's stay-on-top state away as it withdraws the old mapping.
        if (NameTransientParentNow(handle, opener->windowHandle())) {
            handle->raise();
            return;
        }
        // Elsewhere the window is mapped again, which leaves the widget, its
        // timers and its loop alone.
        native->setVisible(false);
        native->setVisible(true);
    }

    static bool NameTransientParentNow(QWindow* window, QWindow* parent) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) return false;
        xcb_connection_t* connection = x11->connection();
        const auto parentId = static_cast<xcb_window_t>(parent->winId());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                            XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &parentId);
        xcb_flush(connection);
        return true;
    }

    QWidget* FWindow;
    QPointer<QWidget> FOpener;
};

}  // namespace

void OpenFrom(QWidget* window, QWidget* opener) {
    // Found by name: the class has no meta-object of its own to be found by.
    auto* link = static_cast<OpenerLink*>(
        window->findChild<QObject*>(QString::fromLatin1(OpenerLink::kName), Qt::FindDirectChildrenOnly));
    if (link == nullptr) link = new OpenerLink(window);
    link->Set(opener);
}

int ExecFrom(QDialog* dialog, QWidget* opener) {
    OpenFrom(dialog, opener);
    return dialog->exec();
}

QWidget* CurrentOpener(QWidget* fallback) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() ? modal : fallback;
}

namespace {

// A title and a close button only; the customize hint makes the window
// system take exactly these.
constexpr Qt::WindowFlags kFixedSizeFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                                            Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
// Room the window manager takes in a title bar besides the title: the
// window's icon, its close button and the borders.
constexpr int kTitleBarExtra = 120;

}  // namespace

void MakeStayOnTopBox(QDialog* box) { box->setWindowFlags(kFixedSizeFlags | Qt::WindowStaysOnTopHint); }

void MakeFixedSizeDialog(QDialog* dialog, int width, int height) {
    dialog->setWindowFlags(kFixedSizeFlags);
    dialog->setFixedSize(width, height);
}

int RunMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                  QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons);
    // A message box sizes itself to its text and buttons; a spacer across
    // its grid holds it at the title's width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int width = box.fontMetrics().horizontalAdvance(title) + kTitleBarExtra;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    return ExecFrom(&box, CurrentOpener(QApplication::activeWindow()));
}

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameSize().isValid() ? window->frameSize() : window->sizeHint();
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void PaintNow(QWidget* window) {
    window->repaint();
    ProcessMessages();
}

MessageBoxParts MakeMessageBoxParts(QDialog* box, int fontPixels, bool wordWrap) {
    MakeStayOnTopBox(box);
    auto* picture = new QLabel(box);
    picture->setObjectName("imgState");
    picture->setFixedSize(130, 130);
    auto* label = new QLabel(box);
    label->setObjectName("lblMessage");
    label->setFixedSize(420, 90);
    label->setFont(JapaneseGothic(fontPixels));
    label->setWordWrap(wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return {picture, label};
}

QLabel* PictureHolder(QWidget* parent, const char* name, const QPixmap& picture) {
    auto* holder = new QLabel(parent);
    holder->setObjectName(QString::fromLatin1(name));
    holder->setPixmap(picture);
    holder->hide();
    return holder;
}

}  // namespace ui
