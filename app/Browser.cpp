#include "Browser.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "ui/AnsiText.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"
#include "ui/WebView.h"

TFormBrowser* FormBrowser = nullptr;

TBrowserAddresses& BrowserAddresses() {
    static TBrowserAddresses addresses;
    return addresses;
}

QString AddressFor(const QString& text, const QString& whenNoDot) {
    if (text.contains(QStringLiteral("http://")) || text.contains(QStringLiteral("https://"))) return text;
    return text.contains(u'.') ? QStringLiteral("http://") + text : whenNoDot;
}

namespace {

bool PassesUnchanged(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    for (char mark : std::string_view("!$'()*-.@_"))
        if (c == static_cast<unsigned char>(mark)) return true;
    return false;
}

QToolButton* SpeedButton(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(QString::fromUtf8(caption));
    return b;
}

}  // namespace

std::string TFormBrowser::MakeSearchURL(int32_t engine, const std::string& words) {
    if (words.empty()) return "";
    const TBrowserAddresses& a = BrowserAddresses();
    std::string url = engine == 2 ? "http://" + a.EngineBHost + "/bin/search?p="
                                  : "http://" + a.EngineAHost + "/search?hl=ja&q=";
    for (unsigned char c : words) {
        if (PassesUnchanged(c)) {
            url += static_cast<char>(c);
        } else if (c == ' ') {
            url += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            url += hex;
        }
    }
    return url;
}

TFormBrowser::TFormBrowser(QWidget* owner) : ui::WebViewDialog(owner) {
    setObjectName("FormBrowser");
    setWindowTitle(QString::fromUtf8("アドレス(URL)を取得する"));
    resize(800, 600);
    FLayout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    btnBack = SpeedButton(this, "btnBack", "←");
    btnHome = SpeedButton(this, "btnHome", "ホーム");
    edtURL = ui::NamedEdit(this, "edtURL");
    edtURL->setText(QString::fromStdString(BrowserAddresses().Home));
    btnGo = ui::PlainButton(this, "btnGo", "検索");
    tools->addWidget(btnBack);
    tools->addWidget(btnHome);
    tools->addWidget(ui::CaptionLabel(this, "アドレス"));
    tools->addWidget(edtURL, 1);
    tools->addWidget(btnGo);
    FLayout->addLayout(tools);
    auto* buttons = new QHBoxLayout;
    btnCancel = ui::PlainButton(this, "btnCancel", "閉じる");
    btnOk = ui::PlainButton(this, "btnOk", "現在のアドレスを利用する");
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    FLayout->addLayout(buttons);

    ui::OnSignal(btnBack, &QToolButton::clicked, this, [this] { btnBackClick(); });
    ui::OnSignal(btnHome, &QToolButton::clicked, this, [this] { btnHomeClick(); });
    ui::OnSignal(btnGo, &QPushButton::clicked, this, [this] { btnGoClick(); });
    ui::OnSignal(edtURL, &QLineEdit::returnPressed, this, [this] { btnGo->click(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Escape anywhere, the page included, closes as Cancel does.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, btnCancel, &QPushButton::click);
}

void TFormBrowser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TFormBrowser::MakeView() {
    // The engine starts with the first view, so the view waits for the first showing.
    if (Browser != nullptr) return;
    Browser = new ui::WebView(this);
    Browser->setObjectName("Browser");
    FLayout->insertWidget(1, Browser, 1);
    ui::OnSignal(Browser, &ui::WebView::titleChanged, this, [this] { BrowserTitleChange(); });
    // The title stays the same between pages of one site: follow the address too.
    ui::OnSignal(Browser, &ui::WebView::urlChanged, this, [this] { BrowserTitleChange(); });
}

void TFormBrowser::FormShow() { Browser->Navigate(edtURL->text()); }

void TFormBrowser::BrowserTitleChange() { edtURL->setText(Browser->LocationURL()); }

void TFormBrowser::btnBackClick() {
    if (Browser != nullptr) Browser->GoBack();
}

void TFormBrowser::btnHomeClick() {
    if (Browser != nullptr) Browser->Navigate(QString::fromStdString(BrowserAddresses().Home));
}

void TFormBrowser::btnGoClick() {
    const QString t = edtURL->text();
    const QString address = AddressFor(t, ui::FromAnsi(MakeSearchURL(1, ui::ToAnsi(t))));
    if (Browser != nullptr) Browser->Navigate(address);
}
