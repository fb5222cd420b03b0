// The preview and the in-app browser on the embedded web engine; the
// browser's pages come from a local HTTP server.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWebEngineHistory>
#include <QWindow>
#include <private/qguiapplication_p.h>

#include "ComposeFixture.h"
#include "app/Browser.h"
#include "app/Insertimage.h"
#include "app/Insertlink.h"
#include "app/Preview.h"
#include "support/Services.h"
#include "ui/WebView.h"

namespace {

// Only a guard against a page that never comes, not a speed goal: the 3 MB
// preview takes a few seconds alone and several times that when the whole
// suite runs side by side.
constexpr int kLoadMs = 120000;

// The result of a script on the page, waited for.
QVariant RunScript(ui::WebView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done; }, kLoadMs)) << script.toStdString();
    return result;
}

// Clicks an element of the page with the mouse, as the owner would: the
// engine skips history entries left without a user's gesture. A click that
// comes after the page has loaded but before it has drawn can be lost (seen
// on a loaded machine after going back), so the page draws two frames first.
void ClickElement(ui::WebView* view, const char* id) {
    RunScript(view, U("window.qvnDrawn=false;"
                      "requestAnimationFrame(function(){requestAnimationFrame(function(){window.qvnDrawn=true;});});"));
    ASSERT_TRUE(WaitUntil([&] { return RunScript(view, U("window.qvnDrawn")).toBool(); }, kLoadMs)) << id;
    const QVariantList box =
        RunScript(view, U("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                          "return [r.left+r.width/2, r.top+r.height/2];})()")
                            .arg(U(id)))
            .toList();
    ASSERT_EQ(box.size(), 2) << id;
    QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
}

class PreviewTest : public ComposeTest {
protected:
    void TearDown() override { FormPreview->close(); }
    // Shows the preview of body and waits for its page.
    ui::WebView* ShowPreview(const QString& body, bool html) {
        MainForm->Memo->setPlainText(body);
        MainForm->cbType->setChecked(html);
        FormPreview->close();
        bool loaded = false;
        FormPreview->show();
        QObject::connect(FormPreview->Browser, &QWebEngineView::loadFinished, FormPreview->Browser,
                         [&loaded](bool ok) { loaded = ok; });
        EXPECT_TRUE(WaitUntil([&] { return loaded; }, kLoadMs));
        return FormPreview->Browser;
    }
};

TEST_F(PreviewTest, TheSampleNameIsMergedAndLineEndsBreakOnlyForHtml) {
    const QString body = U("[%name] 様\n[%NAME]<b>x</b>");
    EXPECT_EQ(RunScript(ShowPreview(body, true), U("document.body.innerHTML")).toString(),
              U("ソルネア太郎さん 様<br>ソルネア太郎さん<b>x</b>"));
    EXPECT_EQ(RunScript(ShowPreview(body, false), U("document.body.innerHTML")).toString(),
              U("ソルネア太郎さん 様\nソルネア太郎さん<b>x</b>"));
    EXPECT_EQ(FormPreview->size(), QSize(399, 605));
    EXPECT_EQ(FormPreview->windowTitle(), U("プレビュー"));
}

TEST_F(PreviewTest, EveryShowingHasAFreshView) {
    QPointer<ui::WebView> first = ShowPreview(U("one"), true);
    ui::WebView* second = ShowPreview(U("two"), true);
    EXPECT_TRUE(first.isNull());
    EXPECT_LE(second->history()->count(), 1);
    EXPECT_EQ(RunScript(second, U("document.body.innerText")).toString(), U("two"));
}

TEST_F(PreviewTest, ABodyOverTwoMegabytesStillShows) {
    const QString line = U("<p>大きな本文の一行です</p>\n");
    QString body;
    while (body.toUtf8().size() < 3 * 1024 * 1024) body += line.repeated(1000);
    body += U("<p id=\"end\">終わり</p>");
    ui::WebView* view = ShowPreview(body, true);
    EXPECT_EQ(RunScript(view, U("document.getElementById('end').innerText")).toString(), U("終わり"));
    EXPECT_GT(RunScript(view, U("document.body.innerHTML.length")).toInt(), 1000000);
}

TEST_F(PreviewTest, ARedHeadingIsDrawn) {
    ui::WebView* view = ShowPreview(U(R"(<H1><span style="color: #ff0000;">赤い見出し</span></H1>)"), true);
    // The first frame comes a little after the page has loaded.
    auto redPixels = [&] {
        const QImage image = view->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
            }
        return red;
    };
    EXPECT_TRUE(WaitUntil([&] { return redPixels() > 20; }, kLoadMs));
}

class BrowserTest : public ComposeTest {
protected:
    void SetUp() override {
        ComposeTest::SetUp();
        const char* page = "<html><head><title>Same</title></head><body>%1</body></html>";
        server.PutFile("a.html", QString::fromUtf8(page)
                                     .arg(U("<a id='l' href='b.html'>b</a> <a id='n' href='c.html' target='_blank'>c</a>"))
                                     .toStdString());
        server.PutFile("b.html", QString::fromUtf8(page).arg(U("b")).toStdString());
        server.PutFile("c.html", QString::fromUtf8(page).arg(U("c")).toStdString());
        BrowserAddresses().EngineAHost = server.HostPort();
        FormBrowser->edtURL->setText(Url("a.html"));
    }
    void TearDown() override { BrowserAddresses() = TBrowserAddresses(); }
    QString Url(const char* file) const { return QString::fromStdString(server.Url(std::string("/") + file)); }
    // Waits until the browser shows address in its box and has loaded it.
    bool Reached(const QString& address) const {
        const bool ok = WaitUntil(
            [&] {
                return FormBrowser->Browser != nullptr && FormBrowser->edtURL->text() == address &&
                       FormBrowser->Browser->LocationURL() == address && !FormBrowser->Browser->page()->isLoading();
            },
            kLoadMs);
        if (!ok && FormBrowser->Browser != nullptr)
            ADD_FAILURE() << FormBrowser->edtURL->text().toStdString() << " | "
                          << FormBrowser->Browser->LocationURL().toStdString() << " | "
                          << FormBrowser->Browser->page()->isLoading();
        return ok;
    }
    // Opens the link dialog, browses with act inside the browser, and
    // answers the link dialog's address afterwards.
    QString BrowseFromLinkDialog(const std::function<void()>& act) {
        QString address;
        WhenShown(FormInsertLink, [&] {
            WhenShown(FormBrowser, act);
            FormInsertLink->btnBrowser->click();
            address = FormInsertLink->edtURL->text();
            FormInsertLink->btnCancel->click();
        });
        MainForm->btnInsLink->click();
        return address;
    }

    qvn::test::HttpServer server;
};

TEST_F(BrowserTest, LinksBackAndOkHandTheAddressToTheLinkDialog) {
    const QString address = BrowseFromLinkDialog([this] {
        ASSERT_TRUE(Reached(Url("a.html")));
        ClickElement(FormBrowser->Browser, "l");
        EXPECT_TRUE(Reached(Url("b.html"))) << "same title, new address";
        FormBrowser->btnBack->click();
        EXPECT_TRUE(Reached(Url("a.html")));
        ClickElement(FormBrowser->Browser, "n");
        EXPECT_TRUE(Reached(Url("c.html"))) << "a new-window link opens in place";
        FormBrowser->btnOk->click();
    });
    EXPECT_EQ(address, Url("c.html"));
}

TEST_F(BrowserTest, CancelLeavesTheLinkAddressAndTheBoxKeepsItsText) {
    const QString address = BrowseFromLinkDialog([this] {
        ASSERT_TRUE(Reached(Url("a.html")));
        FormBrowser->edtURL->setText(Url("b.html"));
        QTest::keyClick(FormBrowser->edtURL, Qt::Key_Return);
        EXPECT_TRUE(Reached(Url("b.html")));
        EXPECT_TRUE(FormBrowser->isVisible()) << "Enter navigates, it does not close";
        FormBrowser->btnCancel->click();
    });
    EXPECT_EQ(address, U("http://"));
    bool startedThere = false;
    WhenShown(FormBrowser, [&] {
        startedThere = Reached(Url("b.html"));
        QTest::keyClick(FormBrowser->edtURL, Qt::Key_Escape);
    });
    EXPECT_EQ(FormBrowser->exec(), QDialog::Rejected);
    EXPECT_TRUE(startedThere);
}

// The window manager stacks a window above the one it is transient for: the
// browser must not sit under the link dialog that opened it.
TEST_F(BrowserTest, FromTheLinkDialogTheBrowserIsTransientForAndModalToIt) {
    const auto transientParent = [] { return FormBrowser->windowHandle()->transientParent(); };
    const auto blocked = [](QWidget* w) {
        return QGuiApplicationPrivate::instance()->isWindowBlocked(w->windowHandle());
    };
    QWindow* fromLink = nullptr;
    bool linkBlocked = false, browserBlocked = true;
    BrowseFromLinkDialog([&] {
        fromLink = transientParent();
        linkBlocked = blocked(FormInsertLink);
        browserBlocked = blocked(FormBrowser);
        FormBrowser->btnCancel->click();
    });
    EXPECT_EQ(fromLink, FormInsertLink->windowHandle());
    EXPECT_TRUE(linkBlocked);
    EXPECT_FALSE(browserBlocked);
    QWindow* fromMain = nullptr;
    WhenShown(FormBrowser, [&] {
        fromMain = transientParent();
        FormBrowser->btnCancel->click();
    });
    FormBrowser->exec();
    EXPECT_EQ(fromMain, MainForm->windowHandle());
}

TEST_F(BrowserTest, WordsWithoutADotSearch) {
    WhenShown(FormBrowser, [this] {
        ASSERT_TRUE(Reached(Url("a.html")));
        server.ClearRequests();
        FormBrowser->edtURL->setText(U("abc テ"));
        FormBrowser->btnGo->click();
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const auto& r : server.Requests())
                    if (r.target == "/search?hl=ja&q=abc+%83e") return true;
                return false;
            },
            kLoadMs));
        FormBrowser->btnCancel->click();
    });
    FormBrowser->exec();
}

TEST_F(BrowserTest, EnterInTheImageAddressChecksTheImage) {
    const QString typed = QString::fromStdString(server.HostPort()) + U("/b.html");
    bool stillOpen = false;
    WhenShown(FormInsertImage, [&] {
        FormInsertImage->edtURL->setText(typed);
        QTest::keyClick(FormInsertImage->edtURL, Qt::Key_Enter);
        EXPECT_TRUE(WaitUntil([&] { return FormInsertImage->Browser != nullptr &&
                                           FormInsertImage->Browser->LocationURL() == U("http://") + typed; },
                              kLoadMs));
        stillOpen = FormInsertImage->isVisible();
        FormInsertImage->btnOk->click();
    });
    MainForm->btnInsImage->click();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(MainForm->Memo->toPlainText().contains(U("<img src=\"") + typed + U("\"")));
}

}  // namespace
