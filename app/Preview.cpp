#include "Preview.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Mailmerge_zt.h"
#include "Main.h"
#include "ui/ExceptionGuard.h"
#include "ui/FormBase.h"
#include "ui/WebView.h"

TFormPreview* FormPreview = nullptr;

QString PreviewPage(const QString& crlfBody, bool html) {
    QString page = QString::fromStdU16String(MergeName(crlfBody.toStdU16String(), u"ソルネア太郎さん"));
    if (html) page.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    return page;
}

TFormPreview::TFormPreview(QWidget* owner) : ui::WebViewDialog(owner) {
    setObjectName("FormPreview");
    setWindowTitle(QString::fromUtf8("プレビュー"));
    ui::MakeFixedSizeDialog(this, 399, 605);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TFormPreview::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TFormPreview::MakeView() {
    delete Browser;
    Browser = new ui::WebView(this);
    Browser->setObjectName("Browser");
    layout()->addWidget(Browser);
}

void TFormPreview::FormShow() {
    ui::CentreOnScreen(this);
    // The body as the send road reads it: line ends as CR LF.
    QString body = MainForm->Memo->toPlainText();
    body.replace(u'\n', QStringLiteral("\r\n"));
    Browser->WriteHtml(PreviewPage(body, MainForm->cbType->isChecked()));
}
