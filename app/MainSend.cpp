// The main window's send road and send history.
#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Dialog.h"
#include "Mailmerge_zt.h"
#include "Mailrireki.h"
#include "Main.h"
#include "Memberlistmodel_zt.h"
#include "Smtpthread_zt.h"
#include "Zt_mysql.h"
#include "platform/net/NetLibrary.h"
#include "platform/os/Clock.h"
#include "platform/os/Directory.h"
#include "platform/os/Exception.h"
#include "platform/os/FileContent.h"
#include "platform/os/FileExists.h"
#include "platform/os/FileRemoval.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"
#include "platform/text/IniFile.h"
#include "ui/AnsiText.h"
#include "ui/Events.h"
#include "ui/ExceptionGuard.h"
#include "ui/InputBlock.h"
#include "ui/Pictures.h"

namespace {

constexpr const char* kSection = "MAIL_LOG";
constexpr const char* kBodyHeader = "[HONBUN]";
// Rows added between two turns of the event loop while the history loads.
constexpr int kRowsPerEventTurn = 25;

std::u16string W(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// The memo's text as the platform's control holds it: lines joined by CRLF.
std::u16string MemoText(const QPlainTextEdit* memo) {
    QString text = memo->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return W(text);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) text.replace(p, from.size(), to);
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The names the client writes: user + "_" + 14 digits (+ "_n") + ".INI",
// letter case ignored. Another shop whose name starts with this one's, and
// any other file, stays out.
bool IsHistoryFileName(const std::string& nameUtf8, std::u16string_view user) {
    const std::u16string name = platform::Utf8ToUtf16(nameUtf8);
    std::u16string_view rest(name);
    if (rest.size() < user.size() || !EqualIgnoringAsciiCase(rest.substr(0, user.size()), user)) return false;
    rest.remove_prefix(user.size());
    if (rest.size() < 1 + 14 + 4 || rest[0] != u'_') return false;
    rest.remove_prefix(1);
    if (!std::all_of(rest.begin(), rest.begin() + 14, IsDigit)) return false;
    rest.remove_prefix(14);
    if (!rest.empty() && rest[0] == u'_') {
        size_t digits = 1;
        while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
        if (digits == 1) return false;
        rest.remove_prefix(digits);
    }
    return EqualIgnoringAsciiCase(rest, u".ini");
}

// A user name that can be part of a file name in LOG/ without leaving it.
bool UsableInFileName(std::u16string_view user) {
    if (user.empty() || user.find(u"..") != std::u16string_view::npos) return false;
    return std::none_of(user.begin(), user.end(),
                        [](char16_t c) { return c < 0x20 || c == 0x7F || c == u'/' || c == u'\\'; });
}

// One entry of a history list: the value in double quotes, a quote inside
// doubled (the comma-text reader takes it back as one), and a comma.
std::string ListEntry(const std::string& value) {
    std::string quoted = value;
    ReplaceAll(quoted, "\"", "\"\"");
    return "\"" + quoted + "\",";
}

// The entries of a stored list, without the empty one after its final comma.
std::vector<std::string> ListEntries(const std::string& value) {
    std::vector<std::string> entries = SplitCommaText(value);
    if (!value.empty() && value.back() == ',' && !entries.empty() && entries.back().empty()) entries.pop_back();
    return entries;
}

[[noreturn]] void ThrowCreateError(const std::string& path, const std::string& reason) {
    throw platform::Exception("Cannot create file \"" + platform::Utf8ToCp932(path) + "\". " + reason);
}

// Creates the file exclusively: a name that exists already (two sends in
// one second, a clock set back) gets "_2", "_3", ... so no history is lost.
std::string CreateHistoryFile(const std::string& folder, const std::string& stem, const std::string& content) {
    for (int n = 1; n < 10000; ++n) {
        const std::string path = folder + stem + (n == 1 ? "" : "_" + std::to_string(n)) + ".INI";
        if (platform::CreateNewFile(path, content)) return path;
        if (errno != EEXIST) ThrowCreateError(path, std::strerror(errno));
    }
    ThrowCreateError(folder + stem + ".INI", "Too many files of that name.");
}

struct TSendBatchState {
    int32_t Started = 0;
    std::unique_ptr<ui::InputBlock> Block;
};

// One mail of the batch: its recipient, the name merged into it, its row.
struct TAddressee {
    std::string Recipient;
    std::u16string Name;
    int64_t Row;
};

// The checks before sending, in their order; false when one refused.
bool SendAllowed(TMainForm& f) {
    if (f.LoggedIn == 0) {
        DialogForm->ShowNotice(ui::Ansi("ログインして下さい。"), nkNotice);
        return false;
    }
    if (f.edtSubject->text().isEmpty()) {
        DialogForm->ShowNotice(ui::Ansi("件名を入力して下さい。"), nkError);
        return false;
    }
    const std::u16string body = MemoText(f.Memo);
    if (body.empty()) {
        DialogForm->ShowNotice(ui::Ansi("本文を入力して下さい。"), nkError);
        return false;
    }
    if (body.find(u"</") != std::u16string::npos && !f.cbType->isChecked() &&
        DialogForm->AskConfirm(ui::Ansi("HTMLを利用している場合は\r\n「はい」を押してください")) == 1)
        f.cbType->setChecked(true);
    if (f.cbTest->isChecked())
        return DialogForm->AskConfirm(
                   ui::Ansi("内容をテスト送信しますか？\r\nご契約時のメールアドレスに送信されます。")) == 1;
    const int32_t n = f.CountChecked();
    if (n == 0) {
        DialogForm->ShowNotice(ui::Ansi("送信する会員を選択して下さい。"), nkError);
        return false;
    }
    return DialogForm->AskConfirm(platform::Format(ui::Ansi("会員へメールを送信しますか？(%d件)"), {n})) == 1;
}

// Starts one worker per mail, paced, and waits until every one has
// reported; then a send to members leaves its history.
void RunSendBatch(TMainForm& f, TSendBatchState& state) {
    DialogForm->ShowWait(ui::Ansi("何も操作せず、しばらくお待ちください"));
    state.Block = std::make_unique<ui::InputBlock>(&f);
    f.SendWorkers->ResetCounts();

    const bool test = f.cbTest->isChecked();
    std::vector<TAddressee> addressees;
    if (test) {
        addressees.push_back({MySQL->Account.ContractEmail, u"テスト 太郎さん", kNoRow});
    } else {
        const TMemberListModel& rows = *f.UserModel;
        for (int i = 0; i < rows.Count(); ++i) {
            if (!rows.Checked(i)) continue;
            std::u16string name = platform::Cp932ToUtf16(rows.SubItem(i, siName));
            name = name.find(u"不明") != std::u16string::npos ? u"名無しさん" : name + u"さん";
            addressees.push_back({rows.SubItem(i, siAddress), std::move(name), rows.RowId(i)});
        }
    }
    const std::u16string subject = W(f.edtSubject->text());
    const std::u16string memo = MemoText(f.Memo);
    const TAccountInfo& account = MySQL->Account;
    const int pauseMs = test ? SendTimings().TestPauseMs : SendTimings().MemberPauseMs;
    std::vector<std::string> body;
    for (const TAddressee& to : addressees) {
        const std::string mergedSubject = platform::Utf16ToCp932(MergeName(subject, to.Name));
        body = StringListLines(platform::Utf16ToCp932(MergeName(memo, to.Name)));
        if (f.cbType->isChecked()) {
            std::string html = StringListText(body);
            ReplaceAll(html, "\r\n", "<br>");
            body = StringListLines(html);
        }
        f.SendWorkers->Adopt(std::make_unique<TSMTPThread>(
            account.SenderEmail, ui::Ansi("ソルネア"), mergedSubject, body, to.Recipient, "", "", account.SmtpHost,
            account.SenderEmail, account.SmtpPassword, account.SmtpPort, to.Row));
        ui::PauseProcessing(pauseMs);
        ++state.Started;
    }
    ui::WaitProcessing([&] { return f.SendWorkers->Running() == 0; });
    if (!test && state.Started > 0) {
        f.WriteHistory();
        f.LoadHistoryList();
    }
}

// The clean-up of every path out of the send button: the workers already
// started are waited for, the input comes back, the wait box goes, and a
// batch that started mails says how they went.
void EndSendBatch(TMainForm& f, TSendBatchState& state) {
    if (state.Started > 0) ui::WaitProcessing([&] { return f.SendWorkers->Running() == 0; });
    state.Block.reset();
    DialogForm->HideWait();
    if (state.Started < 1) return;
    const int sent = f.SendWorkers->Sent();
    const int failed = f.SendWorkers->Failed();
    if (failed == 0)
        DialogForm->ShowNotice(platform::Format(ui::Ansi("%d件送信しました"), {sent}), nkNotice);
    else
        DialogForm->ShowNotice(
            platform::Format(ui::Ansi("%d件送信しました\r\n%d件は送信できませんでした"), {sent, failed}), nkError);
}

// The path of the selected history row, "" when none is selected.
std::string SelectedHistoryPath(const TMainForm& f, int* row = nullptr) {
    const QModelIndexList selected = f.lstRireki->selectionModel()->selectedRows();
    if (selected.isEmpty()) return {};
    const QTableWidgetItem* item = f.lstRireki->item(selected.first().row(), 1);
    if (!item) return {};
    if (row) *row = selected.first().row();
    return item->text().toStdString();
}

// Opens the selected history in the detail window; OK copies its subject
// and body back into the editors, nothing else.
void OpenSelectedHistory(TMainForm& f) {
    const std::string path = SelectedHistoryPath(f);
    if (path.empty() || !platform::FileExists(path)) return;
    f.ShowHistoryDetail(path);
    if (FormRireki->exec() != QDialog::Accepted) return;
    f.edtSubject->setText(FormRireki->edtSubject->text());
    f.Memo->setPlainText(FormRireki->Memo->toPlainText());
}

QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

void TMainForm::ConnectSendRoad() {
    platform::InitNetLibrary();
    SendWorkers = new TSMTPWorkers(UserModel, this);
    ui::OnSignal(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    ui::OnSignal(lstRireki, &QTableWidget::cellDoubleClicked, this, [this] { lstRirekiDblClick(); });
    ui::OnSignal(s1, &QAction::triggered, this, [this] { s1Click(); });
    ui::OnSignal(r1, &QAction::triggered, this, [this] { r1Click(); });
}

void TMainForm::WaitForSendWorkers() noexcept {
    if (SendWorkers) SendWorkers->WaitAll();
}

int32_t TMainForm::CountChecked() {
    int32_t n = 0;
    for (int i = 0; i < UserModel->Count(); ++i)
        if (UserModel->Checked(i)) ++n;
    return n;
}

void TMainForm::btnSendClick() {
    TSendBatchState state;
    try {
        if (SendAllowed(*this)) RunSendBatch(*this, state);
    } catch (...) {
        EndSendBatch(*this, state);
        throw;
    }
    EndSendBatch(*this, state);
}

void TMainForm::WriteHistory() {
    const platform::DateTimeParts t = platform::DecodeDateTime(platform::Now());
    const std::string& user = MySQL->Account.UserName;
    const std::string folder = BaseFolder() + "LOG/";
    if (!UsableInFileName(platform::Cp932ToUtf16(user)))
        ThrowCreateError(folder + platform::Cp932ToUtf8(user) + "_*.INI",
                         "The user name cannot be part of a file name.");

    char date[32];
    char time[32];
    char stamp[32];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", t.Year, t.Month, t.Day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);

    std::string names, sexes, addresses, registered, birthdays, states;
    int32_t count = 0;
    for (int i = 0; i < UserModel->Count(); ++i) {
        if (!UserModel->Checked(i)) continue;
        names += ListEntry(UserModel->SubItem(i, siName));
        sexes += ListEntry(UserModel->SubItem(i, siSex));
        addresses += ListEntry(UserModel->SubItem(i, siAddress));
        registered += ListEntry(UserModel->SubItem(i, siRegistered));
        birthdays += ListEntry(UserModel->SubItem(i, siBirthday));
        states += ListEntry(UserModel->SubItem(i, siState));
        ++count;
    }
    std::string subject = ui::ToAnsi(edtSubject->text());
    std::replace_if(subject.begin(), subject.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');

    std::vector<std::string> lines = {"[MAIL_LOG]",
                                      std::string("SEND_DATE=") + date,
                                      std::string("SEND_TIME=") + time,
                                      "ATENA_NAME=" + names,
                                      "SEND_COUNT=" + std::to_string(count),
                                      "ATENA_SEX=" + sexes,
                                      "ATENA_URL=" + addresses,
                                      "CREATEDATE=" + registered,
                                      "BIRTHDAY=" + birthdays,
                                      "SEND_STATE=" + states,
                                      "KENMEI=\"" + subject + "\"",
                                      kBodyHeader};
    for (std::string& line : StringListLines(platform::Utf16ToCp932(MemoText(Memo)))) lines.push_back(std::move(line));
    CreateHistoryFile(folder, platform::Cp932ToUtf8(user) + "_" + stamp, StringListText(lines));
}

int32_t TMainForm::ScanHistoryFolder(const std::string& folder) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(folder, entries)) return 0;
    // Directory order is no order on Linux: by name, letter case ignored,
    // which is the order of the time stamps in the names.
    const auto folded = [](std::string name) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return name;
    };
    std::sort(entries.begin(), entries.end(), [&](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
        return std::make_pair(folded(a.name), a.name) < std::make_pair(folded(b.name), b.name);
    });
    const std::u16string user = platform::Cp932ToUtf16(MySQL->Account.UserName);
    int32_t added = 0;
    for (const platform::DirectoryEntry& e : entries) {
        if (e.isFolder) {
            added += ScanHistoryFolder(folder + e.name + "/");
        } else if (IsHistoryFileName(e.name, user)) {
            const int row = lstRireki->rowCount();
            lstRireki->insertRow(row);
            AddHistoryRow(row, folder + e.name);
            if (++added % kRowsPerEventTurn == 0) ui::ProcessMessages();
        }
    }
    ui::ProcessMessages();
    return added;
}

void TMainForm::AddHistoryRow(int row, const std::string& path) {
    for (int c = 0; c < lstRireki->columnCount(); ++c) lstRireki->setItem(row, c, Item({}));
    if (!platform::FileExists(path)) return;
    const platform::IniFile ini(path, platform::IniFile::ValueLimit::Whole);
    const std::string date = ini.ReadString(kSection, "SEND_DATE", "");
    const std::string time = ini.ReadString(kSection, "SEND_TIME", "");
    lstRireki->item(row, 0)->setText(ui::FromAnsi(date + " " + time));
    lstRireki->item(row, 0)->setIcon(QIcon(ui::DrawPicture(ui::Picture::IconHistory, 16)));
    lstRireki->item(row, 1)->setText(QString::fromStdString(path));
    lstRireki->item(row, 2)->setText(ui::FromAnsi(ini.ReadString(kSection, "KENMEI", "")));
    lstRireki->item(row, 3)->setText(
        ui::FromAnsi(platform::Format(ui::Ansi("%d件"), {ini.ReadInteger(kSection, "SEND_COUNT", 0)})));
    lstRireki->item(row, 3)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void TMainForm::ShowHistoryDetail(const std::string& path) {
    if (!platform::FileExists(path)) return;
    TFormRireki& form = *FormRireki;
    form.lstUser->setRowCount(0);
    form.edtSubject->clear();
    form.Memo->clear();
    const platform::IniFile ini(path, platform::IniFile::ValueLimit::Whole);
    const std::string when = ini.ReadString(kSection, "SEND_DATE", "") + " " + ini.ReadString(kSection, "SEND_TIME", "");
    form.lblSendDateTime->setText(ui::FromAnsi(platform::Format(ui::Ansi("送信した日時：%s"), {when})));
    form.lblSendCount->setText(ui::FromAnsi(
        platform::Format(ui::Ansi("送信した件数：%d 件"), {ini.ReadInteger(kSection, "SEND_COUNT", 0)})));

    const std::vector<std::string> names = ListEntries(ini.ReadString(kSection, "ATENA_NAME", ""));
    const int rows = static_cast<int>(names.size());
    form.lstUser->setRowCount(rows);
    for (int i = 0; i < rows; ++i) {
        form.lstUser->setItem(i, 0, Item(ui::FromAnsi(names[static_cast<size_t>(i)])));
        for (int c = 1; c < form.lstUser->columnCount(); ++c) form.lstUser->setItem(i, c, Item({}));
    }
    // The file keeps CREATEDATE before BIRTHDAY; the columns show the birthday first.
    const char* const columns[] = {"ATENA_SEX", "ATENA_URL", "BIRTHDAY", "CREATEDATE", "SEND_STATE"};
    for (int c = 0; c < static_cast<int>(std::size(columns)); ++c) {
        const std::vector<std::string> entries = ListEntries(ini.ReadString(kSection, columns[c], ""));
        for (int i = 0; i < rows && i < static_cast<int>(entries.size()); ++i)
            form.lstUser->item(i, c + 1)->setText(ui::FromAnsi(entries[static_cast<size_t>(i)]));
    }
    form.edtSubject->setText(ui::FromAnsi(ini.ReadString(kSection, "KENMEI", "")));

    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::string> lines = StringListLines(bytes);
    const auto header = std::find(lines.begin(), lines.end(), kBodyHeader);
    if (header == lines.end()) return;
    std::string body;
    for (auto it = header + 1; it != lines.end(); ++it) {
        if (it != header + 1) body += '\n';
        body += *it;
    }
    form.Memo->setPlainText(ui::FromAnsi(body));
}

void TMainForm::lstRirekiDblClick() { OpenSelectedHistory(*this); }

void TMainForm::s1Click() { OpenSelectedHistory(*this); }

void TMainForm::r1Click() {
    int row = -1;
    const std::string path = SelectedHistoryPath(*this, &row);
    if (path.empty() || !platform::FileExists(path)) return;
    const std::string caption = ui::ToAnsi(lstRireki->item(row, 0)->text());
    if (DialogForm->AskConfirm(caption + ui::Ansi(" の\r\n送信履歴を削除しますか?")) == 0) return;
    if (!platform::RemoveFile(path)) {
        DialogForm->ShowNotice(ui::Ansi("履歴を削除できませんでした。"), nkError);
        LoadHistoryList();
        return;
    }
    DialogForm->ShowNotice(ui::Ansi("履歴を1件削除しました。"), nkNotice);
    LoadHistoryList();
}
