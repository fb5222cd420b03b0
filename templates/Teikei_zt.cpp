#include "Teikei_zt.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "Editteikei.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNCollation.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "ui/AnsiText.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"
#include "ui/Fonts.h"
#include "ui/FormBase.h"
#include "ui/PlainMessage.h"

TTeikeiForm* TeikeiForm = nullptr;
int32_t TTeikeiForm::TemplateSortColumn = 0;

namespace {

constexpr int kCellBytesRole = Qt::UserRole;
// How far a new key's time part may step forward to find a free key.
constexpr int kMaxKeySteps = 600;

QPushButton* PlacedButton(QWidget* parent, const char* name, const char* caption, const QRect& geometry) {
    QPushButton* button = ui::PlainButton(parent, name, caption);
    button->setGeometry(geometry);
    return button;
}

void SetCell(QTreeWidgetItem* item, int column, const std::string& cp932) {
    item->setText(column, ui::FromAnsi(cp932));
    item->setData(column, kCellBytesRole, QByteArray(cp932.data(), static_cast<qsizetype>(cp932.size())));
}

std::string Formatted(const char* format, int32_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

TTeikeiForm::TTeikeiForm(QWidget* owner, const std::string& baseFolder) : QDialog(owner), FBaseFolder(baseFolder) {
    setObjectName("TeikeiForm");
    setWindowTitle(QString::fromUtf8("今日のお題"));
    ui::MakeFixedSizeDialog(this, 715, 576);
    setFont(QFont(QStringLiteral("Tahoma")));

    Label1 = new QLabel(QString::fromUtf8("種　類"), this);
    Label1->setObjectName("Label1");
    Label1->move(524, 21);
    Label1->setVisible(false);
    Label2 = new QLabel(QString::fromUtf8("定型文を選択して下さい"), this);
    Label2->setObjectName("Label2");
    Label2->setFont(ui::JapaneseGothic(16));
    Label2->adjustSize();
    Label2->move(8, 18);

    lstMeisai = new QTreeWidget(this);
    lstMeisai->setObjectName("lstMeisai");
    lstMeisai->setGeometry(8, 40, 537, 233);
    lstMeisai->setFont(ui::JapaneseGothic(16));
    lstMeisai->setRootIsDecorated(false);
    lstMeisai->setItemsExpandable(false);
    lstMeisai->setUniformRowHeights(true);
    lstMeisai->setSelectionMode(QAbstractItemView::SingleSelection);
    lstMeisai->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstMeisai->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstMeisai->setSortingEnabled(false);
    // Grid lines round every cell. A style sheet that styles the items draws
    // the selected one too: without its own rule that is white text on a
    // pale bar.
    lstMeisai->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }"
                                            "QTreeView::item:selected { background-color: #3875d7; color: #ffffff; }"));
    lstMeisai->setColumnCount(6);
    lstMeisai->setHeaderLabels({QString::fromUtf8("№"), QString(), QString(), QString::fromUtf8("タイトル"), QString(), QString()});
    lstMeisai->header()->setSectionsClickable(true);
    // The number as wide as its widest entry, the title the rest: the list
    // never scrolls sideways.
    lstMeisai->header()->setSectionResizeMode(tcNumber, QHeaderView::ResizeToContents);
    lstMeisai->header()->setStretchLastSection(true);
    lstMeisai->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Key, category, body and count travel with the row but never show.
    for (const int hidden : {tcCode, tcCategory, tcBody, tcCount}) lstMeisai->setColumnHidden(hidden, true);
    lstMeisai->headerItem()->setTextAlignment(tcCount, Qt::AlignRight);

    btnEnter = PlacedButton(this, "btnEnter", "追加する", QRect(556, 40, 134, 42));
    btnEdit = PlacedButton(this, "btnEdit", "編集する", QRect(556, 97, 134, 42));
    btnDelete = PlacedButton(this, "btnDelete", "削除する", QRect(556, 228, 134, 42));
    for (QPushButton* b : {btnEnter, btnEdit, btnDelete}) b->setCursor(Qt::PointingHandCursor);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setGeometry(8, 280, 689, 193);
    Memo->setReadOnly(true);
    Memo->setFocusPolicy(Qt::ClickFocus);
    Memo->setTabChangesFocus(false);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setFont(ui::JapaneseGothic(15));
    Memo->setBackgroundRole(QPalette::Window);

    btnCancel = PlacedButton(this, "btnCancel", "閉じる", QRect(8, 495, 185, 61));
    btnOk = PlacedButton(this, "btnOk", "選択した定型文を挿入", QRect(392, 495, 305, 61));
    for (QPushButton* b : {btnCancel, btnOk}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setFont(ui::JapaneseGothic(16));
    }

    cmbType = new QComboBox(this);
    cmbType->setObjectName("cmbType");
    cmbType->setGeometry(565, 11, 24, 23);
    cmbType->setVisible(false);

    acExit = new QAction(QString::fromUtf8("終了(&E)"), this);
    acEnter = new QAction(QString::fromUtf8("新規登録"), this);
    acChange = new QAction(QString::fromUtf8("変更"), this);
    acDelete = new QAction(QString::fromUtf8("削除"), this);
    ui::OnSignal(acEnter, &QAction::triggered, this, [this] { acEnterExecute(); });
    ui::OnSignal(acChange, &QAction::triggered, this, [this] { acChangeExecute(); });
    ui::OnSignal(acDelete, &QAction::triggered, this, [this] { acDeleteExecute(); });
    connect(btnEnter, &QPushButton::clicked, acEnter, &QAction::trigger);
    connect(btnEdit, &QPushButton::clicked, acChange, &QAction::trigger);
    connect(btnDelete, &QPushButton::clicked, acDelete, &QAction::trigger);
    ui::OnSignal(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    ui::OnSignal(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    ui::OnSignal(lstMeisai, &QTreeWidget::itemSelectionChanged, this, [this] { lstMeisaiSelectItem(); });
    ui::OnSignal(lstMeisai, &QTreeWidget::itemDoubleClicked, this, [this] { lstMeisaiDblClick(); });
    ui::OnSignal(lstMeisai->header(), &QHeaderView::sectionClicked, this,
                 [this](int column) { lstMeisaiColumnClick(column); });
    ui::OnSignal(cmbType, &QComboBox::activated, this, [this] { cmbTypeChange(); });

    // The engine's sessions exist from the first window that uses them on.
    QVNEngineStartUp();
    Database1 = std::make_unique<TQVNDatabase>(nullptr);
    Database1->SetDatabaseName("DATABASE");
    Database1->SetPassword("pelican");
    Database1->SetExclusive(false);
    Database1->SetMultiUser(false);
    Database1->SetMaxConnections(500);
    Database1->SetSessionName("Default");
    Database1->SetCurrentVersion("7.30 ");
    qryList = std::make_unique<TQVNQuery>(nullptr);
    qryList->SetInMemory(false);
    qryList->SetReadOnly(false);

    // The form sees keys before its controls.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

TTeikeiForm::~TTeikeiForm() {
    // The query goes first: it stands on the database.
    CloseQuery();
    qryList.reset();
    try {
        Database1->Close();
    } catch (...) {
        // Closing at exit has nobody to tell.
    }
    Database1.reset();
}

void TTeikeiForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        ui::CentreOnScreen(this);
        ui::RunGuarded([this] { FormShow(); });
    }
}

bool TTeikeiForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease && isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            const int code = key->key();
            ui::RunGuarded([this, code] { FormKeyUp(code); });
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- the store ----

void TTeikeiForm::OpenDatabase() {
    Database1->SetDatabaseName("DATABASE1");
    Database1->SetDatabaseFileName(FBaseFolder + "DATA/" + "TEIKEI.QVN");
    Database1->SetConnected(true);
}

void TTeikeiForm::CloseDatabase() { Database1->SetConnected(false); }

void TTeikeiForm::ProcessPendingEvents() {
    // Input would start another store operation under the one reading now.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TTeikeiForm::CloseQuery() noexcept {
    try {
        qryList->SetActive(false);
        qryList->Close();
    } catch (...) {
        // A close that fails leaves nothing open to report.
    }
}

void TTeikeiForm::PrepareStatement(const std::string& sql) {
    qryList->Close();
    qryList->SetSQL({});
    qryList->SetDatabaseName(Database1->DatabaseName());
    qryList->SetSQL({sql});
}

void TTeikeiForm::LoadCategories(const std::string& kind, QComboBox* box) {
    if (box == nullptr) return;
    box->clear();
    OpenDatabase();
    try {
        PrepareStatement(teikeisql::kCategories);
        qryList->ParamByName("CODE").SetAsString(kind);
        ProcessPendingEvents();
        qryList->Open();
        qryList->First();
        while (!qryList->Eof()) {
            // An entry of any length is kept whole.
            TEditForm::AddEntry(box, Formatted("%02d ", qryList->FieldByName("CODE").AsInteger()) +
                                         qryList->FieldByName("MEISHO").AsString());
            qryList->Next();
            ProcessPendingEvents();
        }
    } catch (...) {
        CloseQuery();
        throw;
    }
    CloseQuery();
    CloseDatabase();
}

void TTeikeiForm::FillList(QTreeWidget* list) {
    if (list == nullptr) return;
    // A fill asked for while one runs comes after it, so the list always
    // ends complete.
    if (Filling) {
        FFillPending = true;
        return;
    }
    int32_t counter = 0;
    qryList->Close();
    qryList->SetSQL({});
    list->clear();
    // Nothing is selected now: the preview would show a body that may be gone.
    Memo->clear();
    OpenDatabase();
    const int32_t category = cmbType->currentIndex() < 0 ? 0 : CategoryNumber(TEditForm::EntryText(cmbType, cmbType->currentIndex()));
    std::string sql = teikeisql::kList;
    if (category != 99) sql += teikeisql::kListWhere;
    Filling = true;
    try {
        PrepareStatement(sql);
        ProcessPendingEvents();
        if (sql.find("TYPE") != std::string::npos) qryList->ParamByName("TYPE").SetAsInteger(category);
        qryList->Open();
        qryList->First();
        while (!qryList->Eof()) {
            auto* item = new QTreeWidgetItem;
            SetCell(item, tcNumber, Formatted("%03d", counter + 1));
            SetCell(item, tcCode, qryList->FieldByName("CODE").AsString());
            std::string categoryText;
            if (EditForm != nullptr)
                EditForm->FindTypeItem(EditForm->cmbType, qryList->FieldByName("TYPE").AsInteger(), categoryText);
            SetCell(item, tcCategory, categoryText);
            SetCell(item, tcTitle, qryList->FieldByName("TITLE").AsString());
            SetCell(item, tcBody, qryList->FieldByName("MEMO").AsString());
            SetCell(item, tcCount, Formatted("%05d", qryList->FieldByName("COUNT").AsInteger()));
            item->setTextAlignment(tcCount, Qt::AlignRight);
            list->addTopLevelItem(item);
            ++counter;
            qryList->Next();
            ProcessPendingEvents();
        }
    } catch (...) {
        CloseQuery();
        Filling = false;
        FFillPending = false;
        throw;
    }
    CloseQuery();
    Filling = false;
    CloseDatabase();
    if (FFillPending) {
        FFillPending = false;
        FillList(list);
    }
}

bool TTeikeiForm::ReadTemplate(const std::string& code, TTemplateRecord* record) {
    bool result = false;
    qryList->Close();
    qryList->SetSQL({});
    if (record == nullptr) return false;
    try {
        PrepareStatement(teikeisql::kRead);
        qryList->ParamByName("CODE").SetAsString(code);
        ProcessPendingEvents();
        qryList->Open();
        qryList->First();
        while (!qryList->Eof()) {
            result = true;
            record->Code = qryList->FieldByName("CODE").AsString();
            record->Title = qryList->FieldByName("TITLE").AsString();
            record->Memo = qryList->FieldByName("MEMO").AsString();
            record->Type = qryList->FieldByName("TYPE").AsInteger();
            qryList->Next();
            ProcessPendingEvents();
        }
    } catch (...) {
        CloseQuery();
        throw;
    }
    CloseQuery();
    return result;
}

bool TTeikeiForm::ExecWrite() {
    bool result = false;
    try {
        qryList->ExecSQL();
        // A statement that matched no row changed nothing: no success.
        result = qryList->RowsAffected() >= 1;
    } catch (...) {
        result = false;
    }
    CloseQuery();
    return result;
}

bool TTeikeiForm::KeyTaken(const std::string& code) {
    PrepareStatement(teikeisql::kKeyTaken);
    qryList->ParamByName("CODE").SetAsString(code);
    qryList->Open();
    qryList->First();
    const bool taken = !qryList->Eof();
    CloseQuery();
    return taken;
}

std::string TTeikeiForm::FreeTemplateCode(const std::string& code) {
    // Keys are "4" and the local time "yymmddhhnnss"; two templates made in
    // one second would share one.
    if (code.size() != 13 || code[0] != '4') return code;
    QDateTime time = QDateTime::fromString(QString::fromStdString(code.substr(1)), QStringLiteral("yyMMddHHmmss"));
    if (!time.isValid()) return code;
    // Two-digit years read as 19xx; keys only need the digits.
    std::string candidate = code;
    for (int step = 0; step < kMaxKeySteps; ++step) {
        if (!KeyTaken(candidate)) return candidate;
        time = time.addSecs(1);
        candidate = "4" + time.toString(QStringLiteral("yyMMddHHmmss")).toStdString();
    }
    return code;
}

bool TTeikeiForm::InsertTemplate(TTemplateRecord* record) {
    qryList->Close();
    qryList->SetSQL({});
    if (record == nullptr) return false;
    try {
        const std::string code = FreeTemplateCode(record->Code);
        PrepareStatement(teikeisql::kInsert);
        qryList->ParamByName("CODE").SetAsString(code);
        qryList->ParamByName("TYPE").SetAsString(std::to_string(record->Type));
        qryList->ParamByName("TITLE").SetAsString(record->Title);
        qryList->ParamByName("MEMO").SetAsString(record->Memo);
        qryList->ParamByName("COUNT").SetAsInteger(record->Count);
        if (!ExecWrite()) return false;
        record->Code = code;
        return true;
    } catch (...) {
        CloseQuery();
        return false;
    }
}

bool TTeikeiForm::UpdateTemplate(TTemplateRecord* record) {
    qryList->Close();
    qryList->SetSQL({});
    if (record == nullptr) return false;
    try {
        PrepareStatement(teikeisql::kUpdate);
        qryList->ParamByName("CODE").SetAsString(record->Code);
        qryList->ParamByName("TYPE").SetAsInteger(record->Type);
        qryList->ParamByName("TITLE").SetAsString(record->Title);
        qryList->ParamByName("MEMO").SetAsString(record->Memo);
    } catch (...) {
        CloseQuery();
        return false;
    }
    return ExecWrite();
}

bool TTeikeiForm::DeleteTemplate(const std::string& code) {
    qryList->Close();
    qryList->SetSQL({});
    if (code.empty()) return false;
    try {
        PrepareStatement(teikeisql::kDelete);
        qryList->ParamByName("CODE").SetAsString(code);
    } catch (...) {
        CloseQuery();
        return false;
    }
    return ExecWrite();
}

bool TTeikeiForm::IncrementUseCount(const std::string& code, int32_t count) {
    qryList->Close();
    qryList->SetSQL({});
    if (code.empty()) return false;
    try {
        PrepareStatement(teikeisql::kUseCount);
        qryList->ParamByName("CODE").SetAsString(code);
        qryList->ParamByName("COUNT").SetAsInteger(count);
    } catch (...) {
        CloseQuery();
        return false;
    }
    return ExecWrite();
}

// ---- handlers ----

void TTeikeiForm::FormShow() {
    if (EditForm != nullptr) LoadCategories("TYPE", EditForm->cmbType);
    LoadCategories("TYPE", cmbType);
    TEditForm::AddEntry(cmbType, ui::Ansi("99 全て表示"));
    cmbType->setCurrentIndex(cmbType->count() - 1);
    FillList(lstMeisai);
}

void TTeikeiForm::FormKeyUp(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        btnOk->click();
    else if (key == Qt::Key_Escape)
        btnCancel->click();
}

QTreeWidgetItem* TTeikeiForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = lstMeisai->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

void TTeikeiForm::lstMeisaiSelectItem() {
    QTreeWidgetItem* item = SelectedRow();
    if (item == nullptr) return;
    Memo->clear();
    Memo->setPlainText(BodyToMemoText(CellText(item, tcBody)));
}

std::string TTeikeiForm::CellText(const QTreeWidgetItem* item, int column) {
    const QVariant bytes = item->data(column, kCellBytesRole);
    if (bytes.isValid()) return bytes.toByteArray().toStdString();
    return ui::ToAnsi(item->text(column));
}

int TTeikeiForm::CompareTemplateRows(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, int32_t column) {
    const int32_t n = column < 0 ? -column : column;
    const int cell = n < 2 ? tcNumber : n - 1;
    const std::string a = CellText(item1, cell);
    const std::string b = CellText(item2, cell);
    int order = 0;
    if (a.empty() || b.empty())
        order = a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    else
        order = QVNCompareAnsiText(a, b, true);
    order = order < 0 ? -1 : (order > 0 ? 1 : 0);
    return column * order;
}

void TTeikeiForm::lstMeisaiColumnClick(int column) {
    if (column + 1 == TemplateSortColumn)
        TemplateSortColumn = -TemplateSortColumn;
    else
        TemplateSortColumn = column + 1;
    QTreeWidgetItem* selected = SelectedRow();
    std::vector<QTreeWidgetItem*> items;
    while (lstMeisai->topLevelItemCount() > 0) items.push_back(lstMeisai->takeTopLevelItem(0));
    const int32_t sortColumn = TemplateSortColumn;
    std::stable_sort(items.begin(), items.end(), [sortColumn](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return CompareTemplateRows(a, b, sortColumn) < 0;
    });
    for (QTreeWidgetItem* item : items) lstMeisai->addTopLevelItem(item);
    if (selected != nullptr) selected->setSelected(true);
}

void TTeikeiForm::lstMeisaiDblClick() { acChangeExecute(); }

void TTeikeiForm::btnOkClick() {
    QTreeWidgetItem* item = SelectedRow();
    if (item == nullptr) return;
    const std::string key = CellText(item, tcCode);
    SelectedTitle = CellText(item, tcTitle);
    SelectedBody = CellText(item, tcBody);
    const int32_t count = CategoryNumber(CellText(item, tcCount));
    IncrementUseCount(key, count + 1);
    lstMeisai->clearSelection();
    Memo->clear();
    done(QDialog::Accepted);
}

void TTeikeiForm::btnCancelClick() { done(QDialog::Rejected); }

void TTeikeiForm::cmbTypeChange() { FillList(lstMeisai); }

void TTeikeiForm::acEnterExecute() {
    if (EditForm == nullptr) return;
    EditForm->Tag = 1;
    if (ui::ExecFrom(EditForm, this) != QDialog::Accepted) return;
    OpenDatabase();
    if (InsertTemplate(&Template))
        FillList(lstMeisai);
    else
        // The owner's typed template would be lost without a word.
        ShowPlainMessage(ui::Ansi("失敗しました"));
    CloseDatabase();
}

void TTeikeiForm::acChangeExecute() {
    QTreeWidgetItem* item = SelectedRow();
    if (item == nullptr || EditForm == nullptr) return;
    if (!ReadTemplate(CellText(item, tcCode), &Template)) {
        ShowPlainMessage(ui::Ansi("失敗しました"));
        return;
    }
    EditForm->Tag = 2;
    if (ui::ExecFrom(EditForm, this) != QDialog::Accepted) return;
    OpenDatabase();
    if (UpdateTemplate(&Template))
        FillList(lstMeisai);
    else
        ShowPlainMessage(ui::Ansi("失敗しました"));
    CloseDatabase();
}

void TTeikeiForm::acDeleteExecute() {
    QTreeWidgetItem* item = SelectedRow();
    if (item == nullptr) return;
    OpenDatabase();
    if (DeleteTemplate(CellText(item, tcCode))) FillList(lstMeisai);
    CloseDatabase();
}
