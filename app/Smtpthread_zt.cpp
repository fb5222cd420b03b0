#include "Smtpthread_zt.h"

#include <QCheckBox>
#include <QMetaObject>
#include <ctime>

#include "Main.h"
#include "Memberlistmodel_zt.h"
#include "platform/net/MailMessage.h"
#include "platform/text/Cp932.h"
#include "ui/AnsiText.h"

TSendTimings& SendTimings() {
    static TSendTimings timings;
    return timings;
}

TMailSender& MailSender() {
    static TMailSender sender;
    return sender;
}

std::vector<std::string> StringListLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::string StringListText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text.append(line).append("\r\n");
    return text;
}

namespace {

std::atomic<uint64_t> gNextWorkerId{1};

// The one address of a recipient list, "" for an empty list. Anything else
// (several addresses, control characters that could start another SMTP
// command or header) cannot be sent.
std::string OneAddress(const std::string& list, const char* what) {
    size_t first = list.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = list.find_last_not_of(" \t");
    std::string address = list.substr(first, last - first + 1);
    if (!platform::IsPlainMailAddress(address))
        throw platform::Exception(std::string("Not one plain address in the ") + what + " list");
    return address;
}

}  // namespace

TSMTPThread::TSMTPThread(const std::string& senderAddress, const std::string& senderName, const std::string& subject,
                         const std::vector<std::string>& body, const std::string& recipients,
                         const std::string& copies, const std::string& blindCopies, const std::string& smtpHost,
                         const std::string& smtpUser, const std::string& smtpPassword, int32_t smtpPort, int64_t row)
    : FId(gNextWorkerId++), FWorkers(MainForm->SendWorkers), FSender(senderAddress), Row(row) {
    SMTPClient.host = smtpHost;
    SMTPClient.port = smtpPort;
    SMTPClient.user = smtpUser;
    SMTPClient.password = smtpPassword;
    SMTPClient.connectTimeoutMs = SendTimings().ConnectTimeoutMs;
    SMTPClient.transferTimeoutMs = SendTimings().TransferTimeoutMs;
    FSend = MailSender() ? MailSender() : TMailSender(platform::SendMail);

    platform::MailMessage message;
    message.html = MainForm->cbType->isChecked();
    message.subject = platform::Cp932ToUtf16(subject);
    message.fromAddress = senderAddress;
    message.fromName = platform::Cp932ToUtf16(senderName);
    message.body = platform::Cp932ToUtf16(StringListText(body));
    message.priority = platform::MailPriority::Normal;
    try {
        const std::string to = OneAddress(recipients, "recipient");
        const std::string cc = OneAddress(copies, "copy");
        const std::string bcc = OneAddress(blindCopies, "blind-copy");
        if (!to.empty()) message.to.push_back(to);
        if (!cc.empty()) message.cc.push_back(cc);
        if (!bcc.empty()) message.bcc.push_back(bcc);
        for (const auto* list : {&message.to, &message.cc, &message.bcc})
            FRecipients.insert(FRecipients.end(), list->begin(), list->end());
        MailMessage = platform::BuildMail(message, std::time(nullptr));
    } catch (const platform::Exception& e) {
        FRefusal = e.Message();
    }

    if (Row != kNoRow) {
        const int r = MainForm->UserModel->FindRowById(Row);
        if (r >= 0) MainForm->UserModel->SetSubItem(r, siState, ui::Ansi("送信中"));
    }
    FThread = std::thread([this] { Execute(); });
}

TSMTPThread::~TSMTPThread() { Join(); }

void TSMTPThread::Join() {
    if (FThread.joinable()) FThread.join();
}

void TSMTPThread::Execute() noexcept {
    bool sent = false;
    try {
        if (FRefusal.empty()) {
            FSend(SMTPClient, FSender, FRecipients, MailMessage);
            sent = true;
        }
    } catch (...) {
        // Whatever went wrong, the row shows "ERR"; nothing may leave the thread.
    }
    try {
        TSMTPWorkers* workers = FWorkers;
        const uint64_t id = FId;
        const int64_t row = Row;
        QMetaObject::invokeMethod(
            workers, [workers, id, row, sent] { workers->Finished(id, row, sent); }, Qt::QueuedConnection);
    } catch (...) {
        // Out of memory while posting: the worker is freed at the end of the run.
    }
}

TSMTPWorkers::TSMTPWorkers(TMemberListModel* rows, QObject* owner) : QObject(owner), FRows(rows) {}

TSMTPWorkers::~TSMTPWorkers() { WaitAll(); }

void TSMTPWorkers::Adopt(std::unique_ptr<TSMTPThread> worker) {
    const uint64_t id = worker->Id();
    FWorkers.emplace(id, std::move(worker));
}

void TSMTPWorkers::Finished(uint64_t id, int64_t row, bool sent) {
    const auto it = FWorkers.find(id);
    if (it == FWorkers.end()) return;
    if (row != kNoRow) {
        const int r = FRows->FindRowById(row);
        if (r >= 0) FRows->SetSubItem(r, siState, sent ? ui::Ansi("済") : std::string("ERR"));
    }
    ++(sent ? FSent : FFailed);
    FWorkers.erase(it);
}

void TSMTPWorkers::ResetCounts() {
    FSent = 0;
    FFailed = 0;
}

void TSMTPWorkers::WaitAll() noexcept {
    for (auto& [id, worker] : FWorkers) worker->Join();
    FWorkers.clear();
}
