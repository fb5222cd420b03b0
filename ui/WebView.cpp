#include "ui/WebView.h"

#include <QDir>
#include <QUrl>
#include <cstdlib>
#include <unistd.h>

#include "platform/os/Exception.h"
#include "ui/AnsiText.h"

namespace ui {

namespace {

// setHtml goes through a data URL, which shows nothing beyond this size.
constexpr qsizetype kDataUrlLimit = 2 * 1024 * 1024;

// The engine's sandbox cannot start as root; it reads the variable when the
// first view comes up.
QWidget* PrepareEngine(QWidget* parent) {
    if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    return parent;
}

}  // namespace

WebView::WebView(QWidget* parent) : QWebEngineView(PrepareEngine(parent)) {
    // Loading gives the view its drawing surface at once; in a window whose
    // native window exists already, that surface makes Qt replace the native
    // window (see WebViewDialog).
    Navigate(QString());
}

WebView::~WebView() = default;

void WebView::Navigate(const QString& address) {
    load(address.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl(address, QUrl::TolerantMode));
}

void WebView::GoBack() { back(); }

QString WebView::LocationURL() const {
    // An empty page has no address of its own.
    return url() == QUrl(QStringLiteral("about:blank")) ? QString() : url().toString();
}

void WebView::WriteHtml(const QString& html) {
    const QByteArray bytes = html.toUtf8();
    // Base64 makes the data URL a third larger than the page.
    if (bytes.size() / 3 * 4 < kDataUrlLimit - 64) {
        FLargePage.reset();
        setHtml(html);
        return;
    }
    auto page = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/page-XXXXXX.html"));
    // The byte-order mark tells the engine the page is UTF-8.
    const QByteArray text = QByteArray("\xEF\xBB\xBF") + bytes;
    if (!page->open() || page->write(text) != text.size() || !page->flush())
        throw platform::Exception(Ansi("ページを一時ファイルに書き込めませんでした。"));
    FLargePage = std::move(page);
    load(QUrl::fromLocalFile(FLargePage->fileName()));
}

QWebEngineView* WebView::createWindow(QWebEnginePage::WebWindowType) { return this; }

void WebViewDialog::setVisible(bool visible) {
    if (visible && !isVisible()) MakeView();
    QDialog::setVisible(visible);
}

}  // namespace ui
