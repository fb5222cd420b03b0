#pragma once
// The small in-app browser whose address can be taken for a link.
#include <cstdint>
#include <string>

#include "ui/WebView.h"

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The home page and the hosts of the two search engines, in one place so a
// test can point them at a local server.
struct TBrowserAddresses {
    std::string Home = "https://www.bing.com/";
    std::string EngineAHost = "www.bing.com";
    std::string EngineBHost = "duckduckgo.com";
};
TBrowserAddresses& BrowserAddresses();

// The address typed text stands for: as typed when it holds "http://" or
// "https://" (case counts), else "http://" + text when it has a dot, else
// whenNoDot.
QString AddressFor(const QString& text, const QString& whenNoDot);

class TFormBrowser : public ui::WebViewDialog {
    Q_OBJECT
public:
    explicit TFormBrowser(QWidget* owner);

    // The query address of engine 2 (B) or any other number (A) for words
    // (CP932); "" for no words.
    static std::string MakeSearchURL(int32_t engine, const std::string& words);

    ui::WebView* Browser = nullptr;  // made before the first showing
    QToolButton* btnBack;
    QToolButton* btnHome;
    QLineEdit* edtURL;
    QPushButton* btnGo;
    QPushButton* btnCancel;
    QPushButton* btnOk;

    void FormShow();
    void BrowserTitleChange();
    void btnBackClick();
    void btnHomeClick();
    void btnGoClick();

protected:
    void showEvent(QShowEvent* event) override;
    void MakeView() override;

private:
    QVBoxLayout* FLayout;
};

extern TFormBrowser* FormBrowser;
