#include "Insertimage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Browser.h"
#include "Insertlink.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"
#include "ui/WebView.h"

TFormInsertImage* FormInsertImage = nullptr;

TFormInsertImage::TFormInsertImage(QWidget* owner) : ui::WebViewDialog(owner) {
    setObjectName("FormInsertImage");
    setWindowTitle(QString::fromUtf8("画像のURLを指定"));
    resize(560, 480);
    FLayout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    edtURL = ui::NamedEdit(this, "edtURL");
    edtURL->setText(QStringLiteral("http://"));
    edtTitle = ui::NamedEdit(this, "edtTitle");
    btnGo = ui::PlainButton(this, "btnGo", "確認");
    grid->addWidget(ui::CaptionLabel(this, "画像の場所 ( URL )"), 0, 0);
    grid->addWidget(edtURL, 0, 1);
    grid->addWidget(btnGo, 0, 2);
    grid->addWidget(ui::CaptionLabel(this, "タイトル(省略可能)"), 1, 0);
    grid->addWidget(edtTitle, 1, 1, 1, 2);
    FLayout->addLayout(grid);
    FLayout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    btnCancel = ui::PlainButton(this, "btnCancel", "閉じる");
    btnOk = ui::PlainButton(this, "btnOk", "上記画像を挿入");
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    FLayout->addLayout(buttons);

    ui::OnSignal(btnGo, &QPushButton::clicked, this, [this] { btnGoClick(); });
    ui::OnSignal(edtURL, &QLineEdit::returnPressed, this, [this] { btnGo->click(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TFormInsertImage::ViewAddress() const { return AddressFor(edtURL->text(), QString()); }

void TFormInsertImage::MakeView() {
    // The engine starts with the first view, so the view waits for the first showing.
    if (Browser != nullptr) return;
    Browser = new ui::WebView(this);
    Browser->setObjectName("Browser");
    Browser->hide();
}

void TFormInsertImage::btnGoClick() {
    if (Browser == nullptr) return;
    if (Browser->isHidden()) {
        delete FLayout->takeAt(1);
        FLayout->insertWidget(1, Browser, 1);
        Browser->show();
    }
    Browser->Navigate(ViewAddress());
}

QString TFormInsertImage::Snippet() const {
    return QStringLiteral("<img src=\"") + AttributeText(edtURL->text()) + QStringLiteral("\"  alt=\"") +
           AttributeText(edtTitle->text()) + QStringLiteral("\"  width=\"100%\" >");
}
