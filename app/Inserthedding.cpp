#include "Inserthedding.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>

#include "ui/DialogParts.h"

TFormInsertHedding* FormInsertHedding = nullptr;

namespace {

QComboBox* ListCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    for (const char* item : items) c->addItem(QString::fromUtf8(item));
    c->setCurrentIndex(-1);
    return c;
}

struct TChoice {
    const char* mark;  // UTF-8
    const char* value;
};

// The value of the first choice whose mark the text holds, else fallback;
// an empty text counts as emptyAs.
QString FirstMatch(QString text, const char* emptyAs, std::initializer_list<TChoice> choices, const char* fallback) {
    if (text.isEmpty()) text = QString::fromUtf8(emptyAs);
    for (const TChoice& c : choices)
        if (text.contains(QString::fromUtf8(c.mark))) return QString::fromUtf8(c.value);
    return QString::fromUtf8(fallback);
}

}  // namespace

TFormInsertHedding::TFormInsertHedding(QWidget* owner) : QDialog(owner) {
    setObjectName("FormInsertHedding");
    setWindowTitle(QString::fromUtf8("見出しの追加"));
    auto* grid = new QGridLayout(this);
    edtBunsho = ui::NamedEdit(this, "edtBunsho");
    cmbType = ListCombo(this, "cmbType", {"大見出し", "中見出し", "小見出し"});
    cmbColor = ListCombo(this, "cmbColor", {"黒色", "青色", "赤色", "緑色"});
    grid->addWidget(ui::CaptionLabel(this, "表示する見出し文章"), 0, 0);
    grid->addWidget(edtBunsho, 0, 1);
    grid->addWidget(ui::CaptionLabel(this, "見出しの種類"), 1, 0);
    grid->addWidget(cmbType, 1, 1);
    grid->addWidget(ui::CaptionLabel(this, "見出しの色"), 2, 0);
    grid->addWidget(cmbColor, 2, 1);
    auto* buttons = new QHBoxLayout;
    btnCancel = ui::PlainButton(this, "btnCancel", "閉じる");
    btnOk = ui::PlainButton(this, "btnOk", "上記の見出しを追加");
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TFormInsertHedding::Snippet() const {
    const QString tag = FirstMatch(cmbType->currentText(), "大見出し", {{"大", "H1"}, {"中", "H2"}, {"小", "H3"}}, "H1");
    const QString code = FirstMatch(cmbColor->currentText(), "黒色",
                                    {{"黒", "#000000"}, {"赤", "#ff0000"}, {"青", "#0000ff"}, {"緑", "#008000"}},
                                    "#000000");
    return QStringLiteral("<") + tag + QStringLiteral("><span style=\"color: ") + code + QStringLiteral(";\">") +
           edtBunsho->text() + QStringLiteral("</span></") + tag + QStringLiteral(">");
}
