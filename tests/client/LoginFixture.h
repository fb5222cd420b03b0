/*
 * Seeds one shared database per test suite and gives each test its own web server and client
 * settings pointing at both. SetUpTestSuite builds the tables once, then SetUp redirects the MySQL
 * environment variables and writes SRV.INI. WriteServerSettings can be called again in mid-test to
 * move the client to other servers. AnswerLoginDialog only arms a timer, so a test calls it before
 * the click that opens the dialog.
 */
#pragma once
// A member server with a few shops, a web host with their member lists, and
// a client folder whose SRV.INI points at both.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ClientFixture.h"
#include "app/Angofunction_zt.h"
#include "app/Login.h"
#include "app/Main.h"
#include "app/Zt_mysql.h"
#include "platform/mysql/MySqlConnection.h"
#include "platform/net/HttpClient.h"
#include "platform/text/Cp932.h"
#include "support/Services.h"

// Throws with the encoder's reason, so a value that cannot be encoded stops the test instead of
// ending up as a blank setting.
inline std::string Enc(const std::string& plain) {
    std::string encoded, reason;
    if (!EncodeSetting(plain, encoded, reason)) throw std::runtime_error(reason);
    return encoded;
}

class LoginTest : public ClientTest {
protected:
    static constexpr const char* kDb = "members";

    // Google Test runs this once for each derived suite while the server is shared, so the
    // database is dropped first. Rows a test changes would stay changed for the rest of its suite.
    static void SetUpTestSuite() {
        auto& db = qvn::test::MariaDbServer::Shared();
        db.Sql("DROP DATABASE IF EXISTS members");
        db.CreateDatabaseAndUser(kDb, "mailer", "dbpass");
        // The rows differ in what a login can meet: nomail has no mailTbl row, twomail has two,
        // nulls holds NULL columns, and frozen has state 9 where others have 0.
        db.Sql(R"(
CREATE TABLE usertbl (username VARCHAR(64) PRIMARY KEY, password VARCHAR(64), email VARCHAR(255), state INT)
  CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE mailTbl (username VARCHAR(64), email VARCHAR(255), smtpHost VARCHAR(255), smtpUsername VARCHAR(255),
  smtpPassword VARCHAR(255), smtpPort INT) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
INSERT INTO usertbl VALUES
  ('shop1', 'Pass1', 'owner1@shop.example', 0),
  ('frozen', 'fpass', 'frozen@shop.example', 9),
  ('nomail', 'npass', 'nomail@shop.example', 0),
  ('jpshop', 'パス１２３', 'jp@shop.example', 0),
  ('hangul', '비밀1', 'h@shop.example', 0),
  ('emoji', 'p😀', 'e@shop.example', 0),
  ('nulls', 'x', NULL, NULL),
  ('twomail', 'two', 'two@shop.example', 0),
  ('sp ace', 'sp', 'sp@shop.example', 0),
  ('店舗', 'ten', 'ten@shop.example', 0);
INSERT INTO mailTbl VALUES
  ('shop1', 'info1@shop.example', 'smtp.shop.example', 'ignored', 'smtp-pw', 587),
  ('frozen', 'f@shop.example', 'h', 'u', 'p', 25),
  ('jpshop', 'j@shop.example', 'h', 'u', 'p', 25),
  ('hangul', 'h@shop.example', 'h', 'u', 'p', 25),
  ('emoji', 'e@shop.example', 'h', 'u', 'p', 25),
  ('nulls', NULL, NULL, NULL, NULL, NULL),
  ('twomail', 'a@shop.example', 'h', 'u', 'p', 25),
  ('twomail', 'b@shop.example', 'h', 'u', 'p', 25),
  ('sp ace', 's@shop.example', 'h', 'u', 'p', 25),
  ('店舗', 't@shop.example', 'h', 'u', 'p', 25);
)",
               kDb);
    }

    void SetUp() override {
        MakeClientFolders();
        tcpPort = std::make_unique<qvn::test::ScopedEnv>(
            "MYSQL_TCP_PORT", std::to_string(qvn::test::MariaDbServer::Shared().Port()).c_str());
        // An empty host must never reach a server of the machine's own.
        unixSocket = std::make_unique<qvn::test::ScopedEnv>("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
        ResetServerSettings();
    }

    // The good settings again: the shared server, the fixture's web host.
    void ResetServerSettings() {
        // The last argument 1 overwrites the port, which a test may have moved to a relay or an
        // unused port.
        setenv("MYSQL_TCP_PORT", std::to_string(qvn::test::MariaDbServer::Shared().Port()).c_str(), 1);
        WriteServerSettings("127.0.0.1", "mailer", "dbpass", kDb, http.HostPort());
    }

    void WriteServerSettings(const std::string& host, const std::string& user, const std::string& pass,
                             const std::string& db, const std::string& webHost) {
        // HOST, USER and PASS are written encoded, DBNAME and the web host as plain text.
        std::string ini = "[MYSQL_INFO]\r\nHOST=" + Enc(host) + "\r\nUSER=" + Enc(user) + "\r\nPASS=" + Enc(pass) +
                          "\r\nDBNAME=" + db + "\r\n";
        // An empty web host leaves out the whole section, not just its value.
        if (!webHost.empty()) ini += "[WEB_INFO]\r\nHOST=" + webHost + "\r\n";
        folder.Write("SETTING/SRV.INI", ini);
        // MySQL can still be null while SetUp runs; once it exists, a rewritten file is read at
        // once.
        if (MySQL) MySQL->ReadServerSettings();
    }

    static std::u16string W(const char* utf8) { return platform::Utf8ToUtf16(utf8); }

    // Answers the login dialog, once it is up, with these texts and OK.
    void AnswerLoginDialog(const char* user, const char* password, bool ok = true) {
        // The click that opens the dialog does not return until the dialog closes, so the answer
        // has to come from a timer. The lambda keeps the bare pointers, so both strings must
        // outlive the dialog.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, user, password, ok] {
            if (!FormLogin->isVisible()) return;
            poll->stop();
            // The timer is still emitting its signal here, so it is deleted later from the event
            // loop.
            poll->deleteLater();
            FormLogin->edtUserName->setText(QString::fromUtf8(user));
            FormLogin->edtPassword->setText(QString::fromUtf8(password));
            (ok ? FormLogin->btnOk : FormLogin->btnCancel)->click();
        });
        poll->start(10);
    }

    qvn::test::HttpServer http;
    std::unique_ptr<qvn::test::ScopedEnv> tcpPort, unixSocket;
};
