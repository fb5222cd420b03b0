#include "Editteikei.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVariant>

#include "Teikei_zt.h"
#include "ui/AnsiText.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"
#include "ui/FormBase.h"
#include "ui/Fonts.h"
#include "ui/PlainMessage.h"

TEditForm* EditForm = nullptr;

namespace {

constexpr int kEntryBytesRole = Qt::UserRole;

QLabel* PlacedLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(name);
    label->adjustSize();
    label->move(left, top);
    return label;
}

}  // namespace

int32_t CategoryNumber(const std::string& entry) {
    const std::string head = entry.substr(0, entry.find(' '));
    if (head.empty()) return 0;
    int64_t value = 0;
    for (const char c : head) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return 0;
    }
    return static_cast<int32_t>(value);
}

QString BodyToMemoText(const std::string& body) {
    std::string text = body;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    QString shown = ui::FromAnsi(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

std::string MemoTextToBody(const QString& text) {
    if (text.isEmpty()) return std::string();
    QString lines = text;
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return ui::ToAnsi(lines) + "\r\n";
}

TEditForm::TEditForm(QWidget* owner) : QDialog(owner) {
    setObjectName("EditForm");
    ui::MakeFixedSizeDialog(this, 692, 519);
    setFont(QFont(QStringLiteral("Tahoma")));

    Label1 = PlacedLabel(this, "Label1", "タイトル", 16, 47);
    Label2 = PlacedLabel(this, "Label2", "種類", 376, 8);
    Label2->setVisible(false);
    Label3 = PlacedLabel(this, "Label3", "お題の内容", 16, 83);

    edtTitle = ui::NamedEdit(this, "edtTitle");
    edtTitle->setGeometry(104, 44, 553, 23);
    edtTitle->setFont(ui::JapaneseGothic(15));

    edtCode = ui::NamedEdit(this, "edtCode");
    edtCode->setGeometry(551, 8, 121, 21);
    edtCode->setReadOnly(true);
    edtCode->setFocusPolicy(Qt::NoFocus);
    edtCode->setVisible(false);

    cmbType = new QComboBox(this);
    cmbType->setObjectName("cmbType");
    cmbType->setGeometry(439, 15, 49, 23);
    cmbType->setVisible(false);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setGeometry(16, 104, 657, 337);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setTabChangesFocus(false);
    Memo->setFont(ui::JapaneseGothic(15));

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setGeometry(0, 519 - 70, 692, 70);
    btnCancel = ui::PlainButton(Panel1, "btnCancel", "閉じる");
    btnCancel->setGeometry(89, 2, 152, 61);
    btnCancel->setFocusPolicy(Qt::NoFocus);
    btnOk = ui::PlainButton(Panel1, "btnOk", "登録");
    btnOk->setGeometry(439, 2, 201, 61);
    btnOk->setFocusPolicy(Qt::NoFocus);

    setTabOrder(edtTitle, Memo);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ui::OnSignal(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

    // The form sees keys before its controls.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void TEditForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        ui::CentreOnScreen(this);
        ui::RunGuarded([this] { FormShow(); });
    }
}

bool TEditForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) ui::RunGuarded([this, key] { FormKeyUp(key->key()); });
    }
    return QDialog::eventFilter(watched, event);
}

void TEditForm::FormKeyUp(int key) {
    if (key == Qt::Key_Escape && isVisible()) btnCancel->click();
}

void TEditForm::FormShow() {
    ClearControls();
    if (Tag == 1) {
        setWindowTitle(QString::fromUtf8("登録"));
        btnOk->setText(QString::fromUtf8("登録"));
    } else if (Tag == 2) {
        setWindowTitle(QString::fromUtf8("変更"));
        btnOk->setText(QString::fromUtf8("変更"));
        if (TeikeiForm != nullptr) ShowRecord(&TeikeiForm->Template);
    }
    edtTitle->setFocus();
    edtTitle->selectAll();
}

void TEditForm::ClearControls() {
    for (QComboBox* box : findChildren<QComboBox*>()) box->setCurrentIndex(-1);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        // A combo box's own line edit is the box's, not a control of the form.
        if (qobject_cast<QComboBox*>(edit->parentWidget()) == nullptr) edit->clear();
    }
    for (QPlainTextEdit* memo : findChildren<QPlainTextEdit*>()) memo->clear();
    if (cmbType->count() > 0) cmbType->setCurrentIndex(0);
}

void TEditForm::ShowRecord(const TTemplateRecord* record) {
    if (record == nullptr) return;
    ClearControls();
    edtCode->setText(ui::FromAnsi(record->Code));
    edtTitle->setText(ui::FromAnsi(record->Title));
    Memo->setPlainText(BodyToMemoText(record->Memo));
    std::string text;
    cmbType->setCurrentIndex(FindTypeItem(cmbType, record->Type, text));
}

void TEditForm::ReadRecord(TTemplateRecord* record) {
    if (record == nullptr) return;
    *record = TTemplateRecord();
    if (Tag == 1)
        record->Code = NewTemplateCode();
    else if (Tag == 2)
        record->Code = ui::ToAnsi(edtCode->text());
    record->Type = GetTypeCode(cmbType);
    record->Title = ui::ToAnsi(edtTitle->text());
    record->Memo = MemoTextToBody(Memo->toPlainText());
}

void TEditForm::btnOkClick() {
    if (TeikeiForm == nullptr) return;
    TTemplateRecord& record = TeikeiForm->Template;
    ReadRecord(&record);
    if (record.Title.empty()) {
        edtTitle->setFocus();
        return;
    }
    if (record.Memo.empty()) {
        Memo->setFocus();
        return;
    }
    // The category box is hidden: without an entry the template would land
    // in category 0, so the owner is told and the editor stays open.
    if (cmbType->currentIndex() < 0) {
        ShowPlainMessage(ui::Ansi("種類が選択されていません"));
        return;
    }
    accept();
}

int32_t TEditForm::GetTypeCode(QComboBox* box) const {
    if (box == nullptr || box->currentIndex() < 0) return 0;
    return CategoryNumber(EntryText(box, box->currentIndex()));
}

int TEditForm::FindTypeItem(QComboBox* box, int32_t number, std::string& text) const {
    text.clear();
    if (box == nullptr) return -1;
    for (int i = 0; i < box->count(); ++i) {
        const std::string entry = EntryText(box, i);
        if (CategoryNumber(entry) != number) continue;
        text = entry;
        return i;
    }
    return -1;
}

std::string TEditForm::NewTemplateCode() {
    return "4" + QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")).toStdString();
}

std::string TEditForm::EntryText(const QComboBox* box, int index) {
    const QVariant bytes = box->itemData(index, kEntryBytesRole);
    if (bytes.isValid()) return bytes.toByteArray().toStdString();
    return ui::ToAnsi(box->itemText(index));
}

void TEditForm::AddEntry(QComboBox* box, const std::string& cp932Text) {
    box->addItem(ui::FromAnsi(cp932Text), QByteArray(cp932Text.data(), static_cast<qsizetype>(cp932Text.size())));
}
