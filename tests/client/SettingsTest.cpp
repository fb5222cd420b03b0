// The settings decoder, SRV.INI and SETTING.INI.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstdio>

#include "ClientFixture.h"
#include "app/Angofunction_zt.h"
#include "app/Login.h"
#include "app/Main.h"
#include "app/Zt_mysql.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/IniFile.h"
#include "support/BuildPaths.h"

namespace {

// Literals in this source are UTF-8, while messages and file contents are compared as CP932 bytes,
// so expected Japanese text passes through here first.
std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

struct DecodeCase {
    const char* name;
    std::string encoded;
    std::string plain;
};

// Decoding adds one key digit to each character. In the first case "d" (100) plus 8 gives "l"
// (108) and "k" (107) plus 4 gives "o" (111). In the last case "あ" is the bytes 82 A0 in hex: 82
// plus 8 is 8A, a lead byte, so nothing is added. The pair has used up one digit, so "a" (97)
// takes the 4 and gives "e" (101).
TEST(DecodeSetting, DecodesByTheDigitOfEachPosition) {
    const DecodeCase cases[] = {
        {"host name", "dk^_lannl", "localhost"},
        {"digits restart after twelve characters", "Y]\\_aZ`\\Y^]_Y", std::string(13, 'a')},
        {"characters 1, 13 and 25 use the first digit", std::string(25, 'Y'),
         "a]^[Y`Z^a\\][" "a]^[Y`Z^a\\][" "a"},
        {"a negative sum wraps to a byte above 127", "\xB0", "\xB8"},
        {"a sum that is a lead byte adds nothing", "y", ""},
        {"a double-byte character gives only its first byte's sum", Sjis("あ") + "a", "e"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeSetting(c.encoded), c.plain) << c.name;
}

TEST(DecodeSetting, EmptyValueIsEmptyWithoutLookingAtTheKey) {
    ShownMessages shown;
    // The next test shows that an empty key is refused with a message, so silence here proves that
    // an empty value returns before the key is checked.
    EXPECT_EQ(DecodeSettingWithKey("", ""), "");
    EXPECT_TRUE(shown.plain.empty());
}

TEST(DecodeSetting, UnusableKeyShowsThePlainMessageAndGivesNothing) {
    // Unusable are an empty key, one of 21 digits and one with a letter among its digits. The
    // message collector is new for each key, so the count of one belongs to that key alone.
    for (const std::string& key : {std::string(), std::string(21, '1'), std::string("84520715834a")}) {
        ShownMessages shown;
        EXPECT_EQ(DecodeSettingWithKey("abc", key), "") << key;
        ASSERT_EQ(shown.plain.size(), 1u) << key;
        EXPECT_EQ(shown.plain[0], Sjis("パスワードが不正です。"));
    }
    ShownMessages shown;
    // Twenty digits are still accepted, and zeros shift nothing, so the value comes back as it
    // went in.
    EXPECT_EQ(DecodeSettingWithKey("abc", std::string(20, '0')), "abc");
    EXPECT_TRUE(shown.plain.empty());
}

TEST(EncodeSetting, EveryPrintableCharacterInEveryKeyPositionSurvivesARealSrvIni) {
    TempFolder folder;
    folder.MakeDir("SETTING");
    // The module is built before SRV.INI exists and is reused for all rounds, so each rewritten
    // file counts only once ReadServerSettings has run again.
    TMySQL module(folder.Base());
    for (int position = 0; position < 12; ++position) {
        for (int c = 0x20; c <= 0x7E; ++c) {
            // A full key cycle first keeps the character away from the value's start.
            const std::string plain = std::string(static_cast<size_t>(12 + position), 'm') + static_cast<char>(c) + "zz";
            std::string encoded, reason;
            ASSERT_TRUE(EncodeSetting(plain, encoded, reason)) << plain << ": " << reason;
            folder.Write("SETTING/SRV.INI", "[MYSQL_INFO]\r\nHOST=" + encoded + "\r\nUSER=" + encoded +
                                                "\r\nPASS=" + encoded + "\r\n");
            ASSERT_EQ(module.ReadServerSettings(), 1);
            ASSERT_EQ(module.Settings.Host, plain);
            ASSERT_EQ(module.Settings.User, plain);
            ASSERT_EQ(module.Settings.Password, plain);
        }
    }
}

TEST(EncodeSetting, RefusesValuesThatWouldNotComeBack) {
    // Encoding subtracts the digits, and the INI reader would then alter some results. "(" (40)
    // less 8 is a blank (32), and so is the fourth character, the quote (34), less 2. "*&" (42 and
    // 38) less 8 and 4 becomes two double quotes (34).
    const struct {
        const char* why;
        std::string plain;
    } cases[] = {
        {"empty", ""},
        {"encodes to a leading blank", "(abc"},
        {"encodes to a trailing blank", "abc\""},
        {"encodes to a pair of quotes", "*&"},
        {"not ASCII", Sjis("あ")},
        {"control character", "a\nb"},
    };
    for (const auto& c : cases) {
        // The marker text shows that a refusal leaves the output argument alone, so a caller keeps
        // what it had.
        std::string encoded = "untouched", reason;
        EXPECT_FALSE(EncodeSetting(c.plain, encoded, reason)) << c.why;
        EXPECT_EQ(encoded, "untouched") << c.why;
        EXPECT_FALSE(reason.empty()) << c.why;
    }
}

TEST(EncodeSetting, TheToolPrintsTheEncodedFormAndRefusesWithAnError) {
    const std::string tool = qvn::test::BinaryDir() + "/tools/encode_setting";
    // The single quotes keep the shell from reading characters such as "(", so arg itself must not
    // hold a single quote. Errors go to /dev/null, leaving just standard output in out. The result
    // is the wait status from pclose, fit for comparing with zero but not an exit code as such.
    auto run = [&](const std::string& arg, std::string& out) {
        FILE* p = popen(("'" + tool + "' '" + arg + "' 2>/dev/null").c_str(), "r");
        char buf[256];
        out.clear();
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        return pclose(p);
    };
    std::string out;
    EXPECT_EQ(run("localhost", out), 0);
    EXPECT_EQ(out, "dk^_lannl\n");
    EXPECT_NE(run("(abc", out), 0);
    EXPECT_EQ(out, "");
}

class ServerSettingsTest : public ClientTest {};

TEST_F(ServerSettingsTest, MissingFileAnswersZeroAndEmptiesEveryField) {
    MakeClientFolders();
    std::string host, user, pass;
    std::string reason;
    ASSERT_TRUE(EncodeSetting("127.0.0.1", host, reason));
    folder.Write("SETTING/SRV.INI", "[MYSQL_INFO]\r\nHOST=" + host + "\r\nPORT=3306\r\n");
    TMySQL module(folder.Base());
    // The constructor has already read the file. Seeing the host here first is what makes the
    // empty field after the removal prove that a failed read clears old values.
    ASSERT_EQ(module.Settings.Host, "127.0.0.1");
    std::filesystem::remove(folder.Path("SETTING/SRV.INI"));
    EXPECT_EQ(module.ReadServerSettings(), 0);
    EXPECT_EQ(module.Settings.Host, "");
    EXPECT_EQ(module.Settings.Port, 0);
    EXPECT_EQ(module.Settings.WebHost, "");
}

TEST_F(ServerSettingsTest, FullFileFillsEveryFieldDecodingOnlyHostUserAndPassword) {
    MakeClientFolders();
    // A failed ASSERT returns without a value, which a lambda returning a string cannot do, so
    // EXPECT is used.
    auto enc = [](const std::string& v) {
        std::string e, r;
        EXPECT_TRUE(EncodeSetting(v, e, r)) << v;
        return e;
    };
    // HOST, USER, PASS and PORT occur in more than one section with different values, so a reader
    // that ignored the section would mix them up. DBNAME holds a text that decodes to "localhost",
    // which would give away any decoding of that field.
    folder.Write("SETTING/SRV.INI",
                 "[MYSQL_INFO]\r\nHOST=" + enc("db.example.jp") + "\r\nUSER=" + enc("shop") + "\r\nPASS=" +
                     enc("s3cret!x") + "\r\nDBNAME=dk^_lannl\r\nPORT=12x\r\n[FTP_INFO]\r\nHOST=" + enc("ftp.example.jp") +
                     "\r\nUSER=" + enc("ftpuser") + "\r\nPASS=" + enc("ftppass") +
                     "\r\nPORT= 21 \r\nPASV=1\r\n[WEB_INFO]\r\nHOST=127.0.0.1:8080\r\n");
    TMySQL module(folder.Base());
    EXPECT_EQ(module.ReadServerSettings(), 1);
    const TServerSettings& s = module.Settings;
    EXPECT_EQ(s.Host, "db.example.jp");
    EXPECT_EQ(s.User, "shop");
    EXPECT_EQ(s.Password, "s3cret!x");
    EXPECT_EQ(s.DbName, "dk^_lannl");  // stored as is, never decoded
    EXPECT_EQ(s.Port, 0);              // not a whole number: the default
    EXPECT_EQ(s.FtpHost, "ftp.example.jp");
    EXPECT_EQ(s.FtpUser, "ftpuser");
    EXPECT_EQ(s.FtpPassword, "ftppass");
    EXPECT_EQ(s.FtpPort, 21);
    EXPECT_EQ(s.FtpPassive, 1);
    EXPECT_EQ(s.WebHost, "127.0.0.1:8080");
}

class UserNameSettingTest : public ClientTest {};

TEST_F(UserNameSettingTest, TheLastUserNameIsRememberedInCp932WithCrLf) {
    MakeClientFolders();
    StartFrame();
    FormLogin->edtUserName->setText(QString::fromUtf8("ショップ太郎"));
    MainForm->SaveSettings();
    EXPECT_EQ(folder.Read("SETTING/SETTING.INI"), "[SETTING_INFO]\r\nUSERNAME=" + Sjis("ショップ太郎") + "\r\n");
    // Clearing the box first means that the name seen after loading can have come only from the
    // file.
    FormLogin->edtUserName->clear();
    MainForm->LoadSettings();
    EXPECT_EQ(FormLogin->edtUserName->text(), QString::fromUtf8("ショップ太郎"));
}

TEST_F(UserNameSettingTest, WithoutTheFileTheUserNameStartsEmpty) {
    MakeClientFolders();
    StartFrame();
    // The old text must be replaced by an empty one; a load that skipped the missing file would
    // leave it standing.
    FormLogin->edtUserName->setText(QStringLiteral("stale"));
    MainForm->LoadSettings();
    EXPECT_EQ(FormLogin->edtUserName->text(), QString());
}

TEST_F(UserNameSettingTest, WritingIntoAMissingSettingFolderIsAnErrorNamingTheFile) {
    // MakeClientFolders is left out on purpose, so there is no SETTING folder to write into, and
    // saving must not create one.
    StartFrame();
    FormLogin->edtUserName->setText(QStringLiteral("shop"));
    try {
        MainForm->SaveSettings();
        FAIL() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_NE(e.Message().find("SETTING.INI"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("SETTING")));
}

}  // namespace
