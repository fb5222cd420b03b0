#pragma once
// The embedded HTML view of the preview and the in-app browser: navigate,
// go back, the current address, title and address changes, and a page
// written as HTML text.
#include <QDialog>
#include <QString>
#include <QTemporaryFile>
#include <QWebEngineView>
#include <memory>

namespace ui {

class WebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent);
    ~WebView() override;

    // An empty address shows an empty page.
    void Navigate(const QString& address);
    void GoBack();
    QString LocationURL() const;
    // Shows html as the page's whole document, whatever its size.
    void WriteHtml(const QString& html);

protected:
    // A link that asks for a new window opens here, so its address can be taken.
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    // Holds a page too large for a data URL while it is shown.
    std::unique_ptr<QTemporaryFile> FLargePage;
};

// A dialog that shows a web view. When a web view's drawing surface comes
// into a window whose native window exists, Qt replaces that native window,
// and the new one has lost what the window manager was told: the window it
// is transient for and that it is modal, so it may show beneath its opener
// and take no input. The dialog therefore makes its view before each
// showing, from setVisible, before the first showing has made the native
// window; a view has its surface from its construction on.
class WebViewDialog : public QDialog {
public:
    using QDialog::QDialog;
    void setVisible(bool visible) override;

protected:
    // Makes the view, or makes it anew, and puts it in place.
    virtual void MakeView() = 0;
};

}  // namespace ui
