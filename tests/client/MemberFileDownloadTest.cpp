// Member files of every encoding and line end, served by the real web host
// and fetched by the window's own download: what the member list shows.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTableView>

#include "LoginFixture.h"
#include "app/Memberlistmodel_zt.h"
#include "app/Message3.h"

namespace {

std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// The same three members in every file: a full-width name with an
// ideographic space; a quoted name with a space, a comma and doubled quotes;
// a line of six fields.
const char* const kLines[] = {
    "1,shop1,hanako@m.example,0,1,20190412,佐藤　花子,女性,19850307",
    "2,shop1,ichiro@m.example,0,1,20200105,\"鈴木 \"\"イチ\"\", 一郎\",男性,19760921",
    "3,shop1,guest@m.example,0,1,20250101",
};

using Shown = std::vector<QStringList>;  // per row: check mark, then the six columns

QStringList Row(const char* name, const char* sex, const char* address, const char* birthday,
                const char* registered) {
    QStringList row{QStringLiteral("checked")};
    for (const char* text : {name, sex, address, birthday, registered, "未"}) row << QString::fromUtf8(text);
    return row;
}

const Shown kThreeMembers = {
    Row("佐藤　花子", "女性", "hanako@m.example", "1985/03/07", "2019/04/12"),
    Row("鈴木 \"イチ\", 一郎", "男性", "ichiro@m.example", "1976/09/21", "2020/01/05"),
    Row("未設定", "不明", "guest@m.example", "未設定", "2025/01/01"),
};

// The lines, in CP932, each followed by its own line end.
std::string Cp932File(const std::vector<std::string>& ends) {
    std::string file;
    for (size_t i = 0; i < ends.size(); ++i) file += Sjis(kLines[i]) + ends[i];
    return file;
}

std::string Utf8Text(const char* end) {
    std::string text;
    for (const char* line : kLines) text += std::string(line) + end;
    return text;
}

std::string Utf16(const std::string& utf8, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : platform::Utf8ToUtf16(utf8)) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

class MemberFileDownload : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        StartFrame();
        http.PutFile("shop1/data/kaiin.dat", Cp932File({"\r\n", "\r\n", "\r\n"}));
        AnswerLoginDialog("shop1", "Pass1");
        MainForm->btnLogin->click();
        ASSERT_EQ(MainForm->LoggedIn, 1);
        ASSERT_TRUE(shown.errors.empty());
    }

    // The member list as the window's view shows it.
    static Shown ShownRows() {
        const QAbstractItemModel* m = MainForm->lstUser->model();
        Shown rows;
        for (int r = 0; r < m->rowCount(); ++r) {
            const bool checked = m->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
            QStringList row{checked ? QStringLiteral("checked") : QStringLiteral("unchecked")};
            for (int c = 1; c < m->columnCount(); ++c) row << m->index(r, c).data(Qt::DisplayRole).toString();
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(MemberFileDownload, EveryEncodingAndLineEndListsTheSameMembers) {
    const std::string replacement = platform::Utf16ToCp932(std::u16string(1, platform::kCp932Replacement));
    const struct {
        const char* why;
        std::string bytes;
        Shown rows;
        bool namesGarbled = false;
    } cases[] = {
        {"empty file", "", {}},
        {"UTF-8 byte-order mark only", "\xEF\xBB\xBF", {}},
        {"UTF-16LE byte-order mark only", "\xFF\xFE", {}},
        {"CRLF", Cp932File({"\r\n", "\r\n", "\r\n"}), kThreeMembers},
        {"LF only", Cp932File({"\n", "\n", "\n"}), kThreeMembers},
        {"CR only", Cp932File({"\r", "\r", "\r"}), kThreeMembers},
        {"mixed line ends", Cp932File({"\r\n", "\n", "\r"}), kThreeMembers},
        {"LF CR is two line ends", Cp932File({"\n\r", "\n\r", ""}), kThreeMembers},
        {"no final line end", Cp932File({"\r\n", "\r\n", ""}), kThreeMembers},
        {"empty, blank and short lines between",
         Sjis(kLines[0]) + "\r\n\r\n   \r\n9,short\r\n" + Sjis(kLines[1]) + "\r\n" + Sjis(kLines[2]) + "\r\n\r\n",
         kThreeMembers},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + Utf8Text("\r\n"), kThreeMembers},
        // Without a byte-order mark the file is CP932: the UTF-8 names come out
        // garbled but every member is still listed with address and dates.
        {"UTF-8 without byte-order mark", Utf8Text("\r\n"), {}, true},
        {"UTF-16LE with byte-order mark", Utf16(Utf8Text("\r\n"), true), kThreeMembers},
        {"UTF-16BE with byte-order mark, LF", Utf16(Utf8Text("\n"), false), kThreeMembers},
        {"invalid CP932: a lead byte before a comma, one with a bad trail byte, one at the line end",
         "4,shop1,bad@m.example,0,1,20200101,ab\x82,\x81\x7F" + Sjis("女性") + ",19900304,\x82\r\n" +
             Sjis(kLines[2]) + "\r\n",
         {Row(("ab" + platform::Cp932ToUtf8(replacement)).c_str(),
              (platform::Cp932ToUtf8(replacement) + "\x7F女性").c_str(), "bad@m.example", "1990/03/04", "2020/01/01"),
          kThreeMembers[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A marked row that the download must replace, whatever the file holds.
        TMemberRow stale;
        stale.Checked = false;
        stale.SubItems = {"stale", "", "", "", "", "ERR"};
        MainForm->UserModel->Replace({stale});
        http.PutFile("shop1/data/kaiin.dat", c.bytes);
        http.ClearRequests();
        shown.errors.clear();  // each case answers for its own download only
        MainForm->btnGetUser->click();
        EXPECT_TRUE(shown.errors.empty()) << (shown.errors.empty() ? "" : shown.errors[0].toStdString());
        EXPECT_EQ(http.Requests().size(), 1u);
        EXPECT_FALSE(FormMsg3->isVisible());
        if (c.namesGarbled) {
            Shown rows = ShownRows();
            ASSERT_EQ(rows.size(), kThreeMembers.size());
            EXPECT_NE(rows[0][1], kThreeMembers[0][1]);
            for (size_t r = 0; r < rows.size(); ++r) {
                Shown::value_type expected = kThreeMembers[r];
                if (r < 2) {  // name and sex come from the file
                    expected[1] = rows[r][1];
                    expected[2] = rows[r][2];
                }
                EXPECT_EQ(rows[r], expected);
            }
            continue;
        }
        EXPECT_EQ(ShownRows(), c.rows);
    }
}

}  // namespace
