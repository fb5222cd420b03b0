#include "Find.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "platform/os/Clock.h"
#include "platform/text/Cp932.h"
#include "platform/text/Numbers.h"
#include "ui/DialogParts.h"
#include "ui/ExceptionGuard.h"

TFindForm* FindForm = nullptr;

namespace {

// A date part: no number or a negative one counts as 0.
int32_t DatePart(std::string_view text) {
    const int32_t v = platform::StrToIntDef(text, 0);
    return v < 0 ? 0 : v;
}

int32_t DateNumber(int32_t year, int32_t month, int32_t day) { return year * 10000 + month * 100 + day; }

int32_t EditPart(const QLineEdit* edit) { return DatePart(edit->text().toStdString()); }

int32_t Mmdd(const QDate& d) { return d.month() * 100 + d.day(); }

// The item picked from the list, 0 when none above the first was.
int Picked(const QComboBox* c) { return c->currentIndex() > 0 ? c->currentIndex() : 0; }

// An editable box whose condition is only ever an item chosen from its list.
// Qt's editable box would make typed text count: its completer fills in an
// item, and Enter or leaving the box picks the item equal to the text. None
// of that here, and typing drops the choice made before (the text stays).
QComboBox* ConditionCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    QLineEdit* edit = c->lineEdit();
    QObject::disconnect(edit, &QLineEdit::returnPressed, c, nullptr);
    QObject::disconnect(edit, &QLineEdit::editingFinished, c, nullptr);
    QObject::connect(edit, &QLineEdit::textEdited, c, [c, edit](const QString& text) {
        if (c->currentIndex() < 0) return;
        const int cursor = edit->cursorPosition();
        const QSignalBlocker quiet(edit);
        c->setCurrentIndex(-1);
        edit->setText(text);
        edit->setCursorPosition(cursor);
    });
    for (const char* item : items) c->addItem(QString::fromUtf8(item));
    c->setCurrentIndex(-1);
    c->setEditText(QString::fromUtf8(*items.begin()));
    return c;
}

// On decoded text, so a trail byte never takes part in a match; an empty
// text to look for never matches.
bool Contains(const std::string& cp932, const std::u16string& what) {
    return !what.empty() && platform::Cp932ToUtf16(cp932).find(what) != std::u16string::npos;
}

}  // namespace

int32_t ParseDateField(const std::string& text) {
    if (text.size() <= 9) return 0;
    const std::string_view t(text);
    return DateNumber(DatePart(t.substr(0, 4)), DatePart(t.substr(5, 2)), DatePart(t.substr(8, 2)));
}

QDate Today() {
    // Day 0 of the clock's date-time is 1899-12-30.
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(platform::Now())));
}

TMemberSelector::TMemberSelector(TFindConditions conditions, const QDate& today)
    : FConditions(std::move(conditions)), FToday(DateNumber(today.year(), today.month(), today.day())) {
    if (FConditions.BirthMonth >= 1 && FConditions.BirthMonth <= 3) {
        const int shift[] = {0, 1, -1};
        FBirthMonth = today.addMonths(shift[FConditions.BirthMonth - 1]).month();
    }
    if (FConditions.Birthday >= 1 && FConditions.Birthday <= 3) {
        const int shift[] = {0, 1, -1};
        FBirthdayMmdd = Mmdd(today.addDays(shift[FConditions.Birthday - 1]));
    }
}

bool TMemberSelector::Selects(const std::string& name, const std::string& sex, const std::string& birthday,
                              const std::string& registered) const {
    const TFindConditions& c = FConditions;
    if (c.AllMembers) return true;
    if (c.ByName && Contains(name, c.Name)) return true;
    if (c.BySex && Contains(sex, c.Sex)) return true;
    const int32_t born = c.ByAge || c.ByBirthMonth || c.ByBirthday ? ParseDateField(birthday) : 0;
    // Completed years for every birthday, a missing one (0) and one after
    // today included; the division truncates toward zero.
    if (c.ByAge) {
        const int32_t age = (FToday - born) / 10000;
        if (c.AgeFrom <= age && age <= c.AgeTo) return true;
    }
    if (c.ByBirthMonth && (born / 100) % 100 == FBirthMonth) return true;
    if (c.ByBirthday && born % 10000 == FBirthdayMmdd) return true;
    if (c.ByRegistration) {
        const int32_t at = ParseDateField(registered);
        if (c.RegisteredFrom <= at && at <= c.RegisteredTo) return true;
    }
    return false;
}

TFindForm::TFindForm(QWidget* owner)
    : QDialog(owner), AllMembers(0), ByName(0), BySex(0), ByAge(0), ByBirthMonth(0), ByBirthday(0), ByRegistration(0) {
    setObjectName("FindForm");
    setWindowTitle(QString::fromUtf8("会員を条件で選択する"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(ui::CaptionLabel(
        this, "ＤＭ送信先を下記条件で指定します。 ( 条件に合うものは、メール会員一覧にチェックが付きます )"));
    auto* grid = new QGridLayout;
    int row = 0;
    auto line = [&](const char* caption, std::initializer_list<QWidget*> controls) {
        grid->addWidget(ui::CaptionLabel(this, caption), row, 0);
        auto* h = new QHBoxLayout;
        for (QWidget* w : controls) h->addWidget(w);
        h->addStretch();
        grid->addLayout(h, row++, 1);
    };
    edtName = ui::NamedEdit(this, "edtName");
    line("会員登録名を条件に指定する", {edtName, ui::CaptionLabel(this, "を含む氏名の会員")});
    cmbSex = ConditionCombo(this, "cmbSex", {"指定なし", "男性", "女性", "不明"});
    line("性別を条件に指定する", {cmbSex});
    edtAgeFrom = ui::NamedEdit(this, "edtAgeFrom", 2);
    edtAgeTo = ui::NamedEdit(this, "edtAgeTo", 2);
    line("年齢を条件に指定する",
         {edtAgeFrom, ui::CaptionLabel(this, "歳　～"), edtAgeTo, ui::CaptionLabel(this, "歳　までの会員")});
    cmbBirthMonth = ConditionCombo(this, "cmbBirthMonth", {"指定なし", "今月が誕生日", "来月が誕生日", "先月が誕生日"});
    line("誕生月を条件に指定する", {cmbBirthMonth, ui::CaptionLabel(this, "の会員")});
    cmbBirthday = ConditionCombo(this, "cmbBirthday", {"指定なし", "今日が誕生日", "明日が誕生日", "昨日が誕生日"});
    line("誕生日を条件に指定する", {cmbBirthday, ui::CaptionLabel(this, "の会員")});
    edtCreateYearFrom = ui::NamedEdit(this, "edtCreateYearFrom", 4);
    edtCreateMonthFrom = ui::NamedEdit(this, "edtCreateMonthFrom", 2);
    edtCreateDayFrom = ui::NamedEdit(this, "edtCreateDayFrom", 2);
    edtCreateYearTo = ui::NamedEdit(this, "edtCreateYearTo", 4);
    edtCreateMonthTo = ui::NamedEdit(this, "edtCreateMonthTo", 2);
    edtCreateDayTo = ui::NamedEdit(this, "edtCreateDayTo", 2);
    line("登録日を条件に指定する",
         {edtCreateYearFrom, ui::CaptionLabel(this, "年"), edtCreateMonthFrom, ui::CaptionLabel(this, "月"),
          edtCreateDayFrom, ui::CaptionLabel(this, "日　～"), edtCreateYearTo, ui::CaptionLabel(this, "年"),
          edtCreateMonthTo, ui::CaptionLabel(this, "月"), edtCreateDayTo, ui::CaptionLabel(this, "日")});
    cmbAllCheck = ConditionCombo(this, "cmbAllCheck", {"条件あり", "全ての会員に送る"});
    line("上記条件を利用せず、全ての会員にＤＭを送信する", {cmbAllCheck});
    column->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    btnCancel = ui::PlainButton(this, "btnCancel", "キャンセル");
    btnOk = ui::PlainButton(this, "btnOk", "上記の条件で宛先を選択");
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    column->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFindForm::ReadConditions() {
    AllMembers = Picked(cmbAllCheck) > 0;
    ByName = !edtName->text().isEmpty();
    BySex = Picked(cmbSex) > 0;
    ByAge = !edtAgeFrom->text().isEmpty() || !edtAgeTo->text().isEmpty();
    ByBirthMonth = Picked(cmbBirthMonth) > 0;
    ByBirthday = Picked(cmbBirthday) > 0;
    ByRegistration = false;
    for (const QLineEdit* e : {edtCreateYearFrom, edtCreateMonthFrom, edtCreateDayFrom, edtCreateYearTo,
                               edtCreateMonthTo, edtCreateDayTo})
        ByRegistration = ByRegistration || !e->text().isEmpty();
}

void TFindForm::done(int result) {
    ui::RunGuarded([this] { ReadConditions(); });
    QDialog::done(result);
}

TFindConditions TFindForm::Conditions() const {
    TFindConditions c;
    c.AllMembers = AllMembers;
    c.ByName = ByName;
    c.BySex = BySex;
    c.ByAge = ByAge;
    c.ByBirthMonth = ByBirthMonth;
    c.ByBirthday = ByBirthday;
    c.ByRegistration = ByRegistration;
    c.Name = edtName->text().toStdU16String();
    if (Picked(cmbSex) > 0) c.Sex = cmbSex->itemText(cmbSex->currentIndex()).toStdU16String();
    c.AgeFrom = platform::StrToIntDef(edtAgeFrom->text().toStdString(), 0);
    c.AgeTo = platform::StrToIntDef(edtAgeTo->text().toStdString(), 0);
    if (c.AgeTo == 0) c.AgeTo = 999;
    c.BirthMonth = Picked(cmbBirthMonth);
    c.Birthday = Picked(cmbBirthday);
    c.RegisteredFrom = DateNumber(EditPart(edtCreateYearFrom), EditPart(edtCreateMonthFrom), EditPart(edtCreateDayFrom));
    const int32_t year = EditPart(edtCreateYearTo), month = EditPart(edtCreateMonthTo), day = EditPart(edtCreateDayTo);
    c.RegisteredTo = DateNumber(year == 0 ? 9999 : year, month == 0 ? 99 : month, day == 0 ? 99 : day);
    return c;
}
