// Composing aids of the main window: the merge field, the HTML switch and
// the three snippet dialogs; the address rules and the version text.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ComposeFixture.h"
#include "MailerVersion.h"
#include "app/Browser.h"
#include "app/Inserthedding.h"
#include "app/Insertimage.h"
#include "app/Insertlink.h"
#include "app/Message1.h"
#include "app/Zt_version.h"

namespace {

// Puts "before SEL after" in the body with SEL selected and the caret in the subject.
void PrepareSelection() {
    MainForm->Memo->setPlainText(U("before SEL after"));
    QTextCursor c = MainForm->Memo->textCursor();
    // "before " takes up offsets 0 to 6, so 7 to 10 spans exactly SEL. KeepAnchor leaves the
    // anchor at 7; without it the second call would move both ends and select nothing.
    c.setPosition(7);
    c.setPosition(10, QTextCursor::KeepAnchor);
    // textCursor() hands out a copy, so the selection reaches the editor only when it is set back.
    MainForm->Memo->setTextCursor(c);
    MainForm->edtSubject->setText(U("件名"));
    // Focus starts outside the body so that ExpectInsertedInBody can tell that the insertion moved
    // it there.
    MainForm->edtSubject->setFocus();
}

// Relies on PrepareSelection having run just before: only SEL may be replaced, both spaces around
// it stay, and the subject keeps its text.
void ExpectInsertedInBody(const QString& snippet) {
    EXPECT_EQ(MainForm->Memo->toPlainText(), U("before ") + snippet + U(" after"));
    EXPECT_EQ(MainForm->edtSubject->text(), U("件名"));
    // A window's focusWidget() names the child that has or would get the focus, so this holds even
    // when the window system hasn't activated the window.
    EXPECT_EQ(MainForm->focusWidget(), MainForm->Memo);
}

// An empty text clears the choice with index -1. findText also gives -1 for a name that isn't in
// the list, so a misspelled one selects nothing without any error. text must not be null, as its
// first character is read.
void SelectItem(QComboBox* combo, const char* text) {
    combo->setCurrentIndex(text[0] == '\0' ? -1 : combo->findText(U(text)));
}

// Quotes in the address and title become &quot; because both land inside quoted attributes. The
// comparison is exact, down to the double spaces before alt and target.
TEST_F(ComposeTest, LinkSnippetsAreExactAndReplaceTheSelection) {
    const struct {
        const char* text;
        const char* url;
        const char* title;
        bool window;
        const char* expected;
    } cases[] = {
        {"店へ", "http://x.jp/", "", false, R"(<a href="http://x.jp/"  alt="" >店へ</a>)"},
        {"店へ", "http://x.jp/", "", true, R"(<a href="http://x.jp/"  alt=""  target="_blank" >店へ</a>)"},
        {"地図", "https://x.jp/map", "地図です", false, R"(<a href="https://x.jp/map"  alt="地図です" >地図</a>)"},
        {"店へ", R"(http://x.jp/?q="a")", R"("特売"のご案内)", true,
         R"(<a href="http://x.jp/?q=&quot;a&quot;"  alt="&quot;特売&quot;のご案内"  target="_blank" >店へ</a>)"},
        // The link text is the owner's HTML source and stays as written.
        {"<b>\"太字\"</b>", "http://x.jp/", "", false, R"(<a href="http://x.jp/"  alt="" ><b>"太字"</b></a>)"},
    };
    for (const auto& c : cases) {
        PrepareSelection();
        // Has to be armed before the click: the click stays in the dialog's modal loop until a
        // button inside it is pressed. That is also why the lambda may hold c by reference.
        WhenShown(FormInsertLink, [&] {
            FormInsertLink->edtString->setText(U(c.text));
            FormInsertLink->edtURL->setText(U(c.url));
            FormInsertLink->edtTitle->setText(U(c.title));
            FormInsertLink->cbWindow->setChecked(c.window);
            FormInsertLink->btnOk->click();
        });
        MainForm->btnInsLink->click();
        ExpectInsertedInBody(U(c.expected));
    }
}

TEST_F(ComposeTest, ImageSnippetsUseTheAddressAsTyped) {
    const struct {
        const char* url;
        const char* title;
        const char* expected;
    } cases[] = {
        {"http://x.jp/a.png", "", R"(<img src="http://x.jp/a.png"  alt=""  width="100%" >)"},
        {"x.jp/a.png", "写真", R"(<img src="x.jp/a.png"  alt="写真"  width="100%" >)"},
        {R"(http://x.jp/"a".png)", R"("新"商品)", R"(<img src="http://x.jp/&quot;a&quot;.png"  alt="&quot;新&quot;商品"  width="100%" >)"},
    };
    for (const auto& c : cases) {
        PrepareSelection();
        WhenShown(FormInsertImage, [&] {
            FormInsertImage->edtURL->setText(U(c.url));
            FormInsertImage->edtTitle->setText(U(c.title));
            FormInsertImage->btnOk->click();
        });
        MainForm->btnInsImage->click();
        ExpectInsertedInBody(U(c.expected));
    }
}

TEST_F(ComposeTest, HeadingSnippetsForEveryTypeAndColour) {
    const std::pair<const char*, const char*> types[] = {{"大見出し", "H1"}, {"中見出し", "H2"}, {"小見出し", "H3"}};
    const std::pair<const char*, const char*> colours[] = {
        {"黒色", "#000000"}, {"青色", "#0000ff"}, {"赤色", "#ff0000"}, {"緑色", "#008000"}};
    std::vector<std::tuple<const char*, const char*, QString>> cases;
    // Three types by four colours give twelve cases; 中見出し with 青色, for example, expects H2 and
    // #0000ff. The tag fills both %1 places, opening and closing.
    for (const auto& [type, tag] : types)
        for (const auto& [colour, code] : colours)
            cases.emplace_back(type, colour,
                               U("<%1><span style=\"color: %2;\">見出し</span></%1>").arg(U(tag), U(code)));
    // With nothing chosen in either box the snippet falls back to H1 and black.
    cases.emplace_back("", "", U(R"(<H1><span style="color: #000000;">見出し</span></H1>)"));
    // This pair also occurs in the product above; here it follows the case without a choice, so it
    // shows that choosing again replaces the fallback.
    cases.emplace_back("中見出し", "赤色", U(R"(<H2><span style="color: #ff0000;">見出し</span></H2>)"));
    for (const auto& [type, colour, expected] : cases) {
        PrepareSelection();
        WhenShown(FormInsertHedding, [&] {
            FormInsertHedding->edtBunsho->setText(U("見出し"));
            SelectItem(FormInsertHedding->cmbType, type);
            SelectItem(FormInsertHedding->cmbColor, colour);
            FormInsertHedding->btnOk->click();
        });
        MainForm->btnHeadding->click();
        ExpectInsertedInBody(expected);
    }
}

// The dialogs outlive their modal runs and differ in what they carry over: the heading dialog
// keeps text, type and colour, while the link dialog resets its fields each time it opens. Both
// are therefore opened twice, first with OK, then with Cancel.
TEST_F(ComposeTest, HeadingDialogKeepsItsChoicesAndLinkDialogStartsEmpty) {
    EXPECT_EQ(FormInsertHedding->cmbType->currentIndex(), -1);
    EXPECT_EQ(FormInsertHedding->cmbType->currentText(), QString());
    EXPECT_FALSE(FormInsertHedding->cmbType->isEditable());
    WhenShown(FormInsertHedding, [] {
        FormInsertHedding->edtBunsho->setText(U("夏"));
        SelectItem(FormInsertHedding->cmbType, "小見出し");
        SelectItem(FormInsertHedding->cmbColor, "緑色");
        FormInsertHedding->btnOk->click();
    });
    MainForm->btnHeadding->click();
    WhenShown(FormInsertLink, [] {
        FormInsertLink->edtString->setText(U("x"));
        FormInsertLink->edtTitle->setText(U("t"));
        FormInsertLink->cbWindow->setChecked(true);
        FormInsertLink->btnOk->click();
    });
    MainForm->btnInsLink->click();

    QString heading, link[3];
    bool window = true;
    WhenShown(FormInsertHedding, [&] {
        heading = FormInsertHedding->Snippet();
        FormInsertHedding->btnCancel->click();
    });
    MainForm->btnHeadding->click();
    WhenShown(FormInsertLink, [&] {
        link[0] = FormInsertLink->edtString->text();
        link[1] = FormInsertLink->edtURL->text();
        link[2] = FormInsertLink->edtTitle->text();
        window = FormInsertLink->cbWindow->isChecked();
        FormInsertLink->btnCancel->click();
    });
    const QString body = MainForm->Memo->toPlainText();
    MainForm->btnInsLink->click();
    EXPECT_EQ(heading, U(R"(<H3><span style="color: #008000;">夏</span></H3>)"));
    EXPECT_EQ(link[0], QString());
    EXPECT_EQ(link[1], U("http://"));
    EXPECT_EQ(link[2], QString());
    EXPECT_FALSE(window);
    EXPECT_EQ(MainForm->Memo->toPlainText(), body) << "Cancel inserts nothing";
}

// QDialog lets Enter press its default button, and push buttons inside a dialog are autoDefault
// unless told otherwise. A button added to one of these dialogs needs both switched off.
TEST_F(ComposeTest, EnterInAnAddressBoxDoesNotCloseTheDialog) {
    for (QDialog* dialog : std::initializer_list<QDialog*>{FormInsertLink, FormInsertImage, FormInsertHedding}) {
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
            EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
        }
    }
    bool stillOpen = false;
    WhenShown(FormInsertLink, [&] {
        QTest::keyClick(FormInsertLink->edtURL, Qt::Key_Return);
        QTest::keyClick(FormInsertLink->edtString, Qt::Key_Enter);
        // Read before Cancel is pressed, since afterwards the dialog is closed in any case.
        stillOpen = FormInsertLink->isVisible();
        FormInsertLink->btnCancel->click();
    });
    MainForm->btnInsLink->click();
    EXPECT_TRUE(stillOpen);
}

// No WhenShown is needed: the message is still visible after the click has returned, so showing it
// must not block.
TEST_F(ComposeTest, InsertNameAddsTheFieldAtTheCaretAndTellsWhatItDoes) {
    PrepareSelection();
    MainForm->btnInsertName->click();
    ExpectInsertedInBody(U("[%NAME]"));
    EXPECT_TRUE(FormMsg1->isVisible());
    EXPECT_EQ(FormMsg1->windowTitle(), U("通知"));
    EXPECT_EQ(FormMsg1->lblMessage->text(), U("[%NAME]の文字が会員名に置き換わります。"));
}

TEST_F(ComposeTest, HtmlButtonsFollowTheHtmlBoxByHandAndFromCode) {
    const QPushButton* buttons[] = {MainForm->btnPreview, MainForm->btnInsLink, MainForm->btnInsImage,
                                    MainForm->btnHeadding};
    // isHidden() reflects the button's own hidden state, whereas isVisible() would also depend on
    // its parents being shown.
    auto shown = [&](bool expected) {
        for (const QPushButton* b : buttons) EXPECT_EQ(!b->isHidden(), expected) << b->objectName().toStdString();
    };
    shown(false);
    // A check box reacts only on its indicator and label, so the click goes near the left edge;
    // the middle of a wide box could miss.
    QTest::mouseClick(MainForm->cbType, Qt::LeftButton, {}, QPoint(5, MainForm->cbType->height() / 2));
    ASSERT_TRUE(MainForm->cbType->isChecked());
    shown(true);
    MainForm->cbType->setChecked(false);
    shown(false);
    MainForm->cbType->setChecked(true);
    shown(true);
}

TEST(AddressRule, SchemeDotOrNothing) {
    const struct {
        const char* text;
        const char* address;
    } cases[] = {
        {"example.com/a.png", "http://example.com/a.png"},
        {"abc", ""},
        {"https://x.jp/p.png", "https://x.jp/p.png"},
        {"HTTP://x.jp", "http://HTTP://x.jp"},
        {"", ""},
        {"see http://x.jp", "see http://x.jp"},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressFor(U(c.text), QString()), U(c.address)) << c.text;
    // With neither scheme nor dot the second argument is returned.
    EXPECT_EQ(AddressFor(U("abc"), U("search")), U("search"));
}

// The address is set before the dialog opens and must survive both opening and Cancel, unlike in
// the link dialog. Normalising happens only in ViewAddress; the box keeps what was typed.
TEST_F(ComposeTest, ImageDialogShowsTheNormalisedAddressAndKeepsItsContents) {
    FormInsertImage->edtURL->setText(U("example.com/a.png"));
    EXPECT_EQ(FormInsertImage->ViewAddress(), U("http://example.com/a.png"));
    WhenShown(FormInsertImage, [] {
        FormInsertImage->edtTitle->setText(U("題"));
        FormInsertImage->btnCancel->click();
    });
    MainForm->btnInsImage->click();
    EXPECT_EQ(FormInsertImage->edtURL->text(), U("example.com/a.png"));
    EXPECT_EQ(FormInsertImage->edtTitle->text(), U("題"));
}

// The hosts are shared by the whole run, so they are replaced for fixed results and put back at
// the end. The checks use EXPECT, which goes on after a failure and so still reaches that last
// line.
TEST(MakeSearchURL, EncodesTheCp932BytesOfTheWords) {
    BrowserAddresses().EngineAHost = "a.test";
    BrowserAddresses().EngineBHost = "b.test";
    const std::string a = "http://a.test/search?hl=ja&q=", b = "http://b.test/bin/search?p=";
    // テ is 83 65 in CP932, and 65 is the letter e, hence %83e; 本 ends in 7B, no letter, hence %7b.
    // Spaces become +, hex digits are lower case, empty words give no address, and engines other
    // than 2 use the first host.
    const struct {
        int engine;
        std::string words;
        std::string url;
    } cases[] = {
        {1, "", ""},
        {2, "", ""},
        {1, "abc XYZ", a + "abc+XYZ"},
        // Trail bytes that are ASCII letters pass like any letter.
        {1, Sjis("テスト 1"), a + "%83e%83X%83g+1"},
        {1, Sjis("日本"), a + "%93%fa%96%7b"},
        {1, "!$'()*-.@_", a + "!$'()*-.@_"},
        {1, "+/~%&", a + "%2b%2f%7e%25%26"},
        {2, "abc", b + "abc"},
        {0, "abc", a + "abc"},
        {7, "abc", a + "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(TFormBrowser::MakeSearchURL(c.engine, c.words), c.url) << c.words;
    BrowserAddresses() = TBrowserAddresses();
}

TEST(FormatFileVersion, TheBuildVersionAsShown) {
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"", "Alpha 0.1"},        {"1.0.0.5", "1.00.005"}, {"2.1.3", "2.01.003"},
        {"1.2", "1.00.002"},      {" 7 ", "7"},            {"x.y.z", "0.00.001"},
        {"1.2.3.4.5", "1.02.001"}, {"10.20.300.4000", "10.20.4000"}, {"1.", "1.00.001"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFileVersion(c.raw), c.shown) << c.raw;
    // Compared through the formatter rather than with a fixed text, so a new MAILER_VERSION needs
    // no change here.
    EXPECT_EQ(GetFileVersionString(), FormatFileVersion(MAILER_VERSION));
}

}  // namespace
