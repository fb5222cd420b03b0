#include "Zt_mysql.h"

#include <QGuiApplication>
#include <filesystem>

#include "Angofunction_zt.h"
#include "Dialog.h"
#include "platform/mysql/MySqlConnection.h"
#include "platform/mysql/MySqlQuery.h"
#include "platform/text/Cp932.h"
#include "platform/text/IniFile.h"
#include "ui/AnsiText.h"
#include "ui/Events.h"

TMySQL* MySQL = nullptr;

namespace {

const char kLoginSql[] =
    "SELECT u.username      AS u_username, "
    "       u.password      AS u_password, "
    "       u.email         AS u_email, "
    "       u.state         AS u_state, "
    "       m.email         AS m_email, "
    "       m.smtpHost      AS m_smtpHost, "
    "       m.smtpUsername  AS m_smtpUsername, "
    "       m.smtpPassword  AS m_smtpPassword, "
    "       m.smtpPort      AS m_smtpPort  "
    "FROM   usertbl u, mailTbl m   "
    "where  u.username = m.username "
    "AND    u.username =:USERNAME";

// The wait cursor while the driver blocks the window.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// The typed password against the stored one: as CP932 bytes when both have
// a CP932 form (exactly as the service has always compared), else as UTF-8.
bool SamePassword(const std::u16string& typed, const std::string& storedUtf8) {
    std::string typedAnsi, storedAnsi;
    if (platform::TryUtf16ToCp932(typed, typedAnsi) &&
        platform::TryUtf16ToCp932(platform::Utf8ToUtf16(storedUtf8), storedAnsi))
        return typedAnsi == storedAnsi;
    return platform::Utf16ToUtf8(typed) == storedUtf8;
}

}  // namespace

TMySQL::TMySQL(std::string baseFolder, QObject* owner)
    : QObject(owner),
      FDConnection1(std::make_unique<platform::MySqlConnection>()),
      FDQuery1(std::make_unique<platform::MySqlQuery>(*FDConnection1)),
      FBaseFolder(std::move(baseFolder)) {
    setObjectName("MySQL");
    FDConnection1->BeforeConnect = [this] { FDConnection1BeforeConnect(); };
    FDConnection1->AfterDisconnect = [this] { FDConnection1AfterDisconnect(); };
    FDConnection1->Error = [this](const platform::EMySqlError& e) { FDConnection1Error(e); };
    FDQuery1->AfterClose = [this] { FDQuery1AfterClose(); };
    DataModuleCreate();
}

TMySQL::~TMySQL() {
    // The query goes before its connection, without the hooks: the boxes
    // may already be gone.
    FDQuery1->AfterClose = nullptr;
    FDConnection1->AfterDisconnect = nullptr;
    FDQuery1.reset();
}

void TMySQL::DataModuleCreate() { ReadServerSettings(); }

int32_t TMySQL::ReadServerSettings() {
    const std::string path = FBaseFolder + "SETTING" + "/" + "SRV.INI";
    Settings = TServerSettings();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return 0;
    const platform::IniFile ini(path);
    Settings.Host = DecodeSetting(ini.ReadString("MYSQL_INFO", "HOST", ""));
    Settings.User = DecodeSetting(ini.ReadString("MYSQL_INFO", "USER", ""));
    Settings.Password = DecodeSetting(ini.ReadString("MYSQL_INFO", "PASS", ""));
    Settings.DbName = ini.ReadString("MYSQL_INFO", "DBNAME", "");
    Settings.Port = ini.ReadInteger("MYSQL_INFO", "PORT", 0);
    Settings.FtpHost = DecodeSetting(ini.ReadString("FTP_INFO", "HOST", ""));
    Settings.FtpUser = DecodeSetting(ini.ReadString("FTP_INFO", "USER", ""));
    Settings.FtpPassword = DecodeSetting(ini.ReadString("FTP_INFO", "PASS", ""));
    Settings.FtpPort = ini.ReadInteger("FTP_INFO", "PORT", 0);
    Settings.FtpPassive = ini.ReadInteger("FTP_INFO", "PASV", 0);
    Settings.WebHost = ini.ReadString("WEB_INFO", "HOST", "");
    return 1;
}

int32_t TMySQL::Connect() {
    auto& params = FDConnection1->Params();
    params.clear();
    // No port: the client library's own default applies.
    params.push_back("Database=" + platform::Cp932ToUtf8(Settings.DbName));
    params.push_back("User_Name=" + platform::Cp932ToUtf8(Settings.User));
    params.push_back("Password=" + platform::Cp932ToUtf8(Settings.Password));
    params.push_back("Server=" + platform::Cp932ToUtf8(Settings.Host));
    // Four-byte UTF-8, so no character of a name or password turns into "?".
    params.push_back("CharacterSet=utf8mb4");
    params.push_back("DriverID=MySQL");
    ui::ProcessMessages();
    try {
        WaitCursor cursor;
        FDConnection1->Open();
        return 0;
    } catch (const platform::EMySqlError& e) {
        return e.NativeError();
    }
}

int32_t TMySQL::Disconnect() {
    try {
        FDConnection1->Close();
        return 0;
    } catch (const platform::EMySqlError&) {
        return -1;
    }
}

TLoginResult TMySQL::Login(const std::u16string& userName, const std::u16string& password) {
    struct CleanUp {
        TMySQL* self;
        ~CleanUp() {
            try {
                self->FDQuery1->Close();
            } catch (...) {
                // Closing a fetched result cannot fail in a way the owner could act on.
            }
            self->Disconnect();
        }
    } cleanUp{this};

    Account = TAccountInfo();
    if (const int32_t code = Connect(); code != 0) return code;
    std::string storedPassword;
    try {
        WaitCursor cursor;
        FDQuery1->Close();
        FDQuery1->ClearSql();
        FDQuery1->SetSql(kLoginSql);
        FDQuery1->SetParam("USERNAME", platform::Utf16ToUtf8(userName));
        FDQuery1->Open();
        FDQuery1->First();
        if (FDQuery1->IsEmpty()) {
            ui::ProcessMessages();
            return lrUnknownUser;
        }
        auto text = [this](const char* column) { return platform::Utf8ToCp932(FDQuery1->AsString(column)); };
        Account.UserName = text("U_USERNAME");
        storedPassword = FDQuery1->AsString("U_PASSWORD");
        Account.Password = platform::Utf8ToCp932(storedPassword);
        Account.ContractEmail = text("U_EMAIL");
        Account.State = FDQuery1->AsInteger("U_STATE");
        Account.SenderEmail = text("M_EMAIL");
        Account.SmtpHost = text("M_SMTPHOST");
        Account.SmtpPassword = text("M_SMTPPASSWORD");
        Account.SmtpPort = FDQuery1->AsInteger("M_SMTPPORT");
    } catch (const platform::EMySqlError& e) {
        return e.NativeError();
    }
    if (!SamePassword(password, storedPassword)) return lrWrongPassword;
    if (Account.State == 9) return lrFrozen;
    return lrOk;
}

void TMySQL::FDConnection1BeforeConnect() { DialogForm->ShowWait(ui::Ansi("通信中です。しばらくお待ち下さい。")); }

void TMySQL::FDConnection1AfterDisconnect() { DialogForm->HideWait(); }

void TMySQL::FDQuery1AfterClose() { DialogForm->HideWait(); }

void TMySQL::FDConnection1Error(const platform::EMySqlError&) {
    DialogForm->HideWait();
    DialogForm->ShowNotice(ui::Ansi("インターネットに繋がっていません"), nkError);
}
