#include "Insertlink.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>

#include "Browser.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"
#include "ui/FormBase.h"

TFormInsertLink* FormInsertLink = nullptr;

QString AttributeText(const QString& text) {
    QString out = text;
    return out.replace(u'"', QStringLiteral("&quot;"));
}

TFormInsertLink::TFormInsertLink(QWidget* owner) : QDialog(owner) {
    setObjectName("FormInsertLink");
    setWindowTitle(QString::fromUtf8("リンクの挿入"));
    auto* grid = new QGridLayout(this);
    edtString = ui::NamedEdit(this, "edtString");
    edtURL = ui::NamedEdit(this, "edtURL");
    edtTitle = ui::NamedEdit(this, "edtTitle");
    btnBrowser = ui::PlainButton(this, "btnBrowser", "参照");
    cbWindow = new QCheckBox(QString::fromUtf8("リンクを新ウィンドウまたは新しいタブで開く"), this);
    cbWindow->setObjectName("cbWindow");
    btnCancel = ui::PlainButton(this, "btnCancel", "閉じる");
    btnOk = ui::PlainButton(this, "btnOk", "リンク付き文章を挿入");
    grid->addWidget(ui::CaptionLabel(this, "リンクを付ける文章"), 0, 0);
    grid->addWidget(edtString, 0, 1, 1, 2);
    grid->addWidget(ui::CaptionLabel(this, "リンク先 ( URL )"), 1, 0);
    grid->addWidget(edtURL, 1, 1);
    grid->addWidget(btnBrowser, 1, 2);
    grid->addWidget(ui::CaptionLabel(this, "タイトル(省略可能)"), 2, 0);
    grid->addWidget(edtTitle, 2, 1, 1, 2);
    grid->addWidget(cbWindow, 3, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 4, 0, 1, 3);
    edtURL->setText(QStringLiteral("http://"));

    ui::OnSignal(btnBrowser, &QPushButton::clicked, this, [this] { btnBrowserClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormInsertLink::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) ui::RunGuarded([this] { FormShow(); });
}

void TFormInsertLink::FormShow() {
    edtString->setText(QString());
    edtURL->setText(QStringLiteral("http://"));
    edtTitle->setText(QString());
    cbWindow->setChecked(false);
}

void TFormInsertLink::btnBrowserClick() {
    if (ui::ExecFrom(FormBrowser, this) == QDialog::Accepted) edtURL->setText(FormBrowser->edtURL->text());
}

QString TFormInsertLink::Snippet() const {
    QString s = QStringLiteral("<a href=\"") + AttributeText(edtURL->text()) + QStringLiteral("\"  alt=\"") +
                AttributeText(edtTitle->text()) + QStringLiteral("\" ");
    if (cbWindow->isChecked()) s += QStringLiteral(" target=\"_blank\" ");
    return s + QStringLiteral(">") + edtString->text() + QStringLiteral("</a>");
}
