// Send-history files: writing, the history list, the detail window and
// deletion, on real files in a temporary LOG/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <cerrno>

#include "SendFixture.h"
#include "app/Mailrireki.h"
#include "platform/os/FileRemoval.h"

namespace {

class HistoryTest : public SendTest {
protected:
    // The base class goes first, because the lines after it use MySQL and MainForm. Of the three
    // members the middle one is not ticked, so a history has to skip it, and the recipients'
    // positions in the file (0, 1) differ from their rows in the list (0, 2).
    void SetUp() override {
        SendTest::SetUp();
        MySQL->Account.UserName = "user";
        SetRows({Member("佐藤花子", "hanako@m.example", true, "女性", "1985/03/07", "2019/04/12"),
                 Member("鈴木一郎", "ichiro@m.example", false, "男性", "1976/09/21", "2020/01/05"),
                 Member("未設定", "guest@m.example", true, "不明", "未設定", "2025/01/01")});
        Rows().SetSubItem(0, siState, Sjis("済"));
        Rows().SetSubItem(2, siState, "ERR");
        MainForm->edtSubject->setText(U("[%NAME]様へ"));
        MainForm->Memo->setPlainText(U("こんにちは[%NAME]\n\n二行目"));
    }
    // A history file of our own making, CP932 from UTF-8 text.
    void WriteLog(const std::string& rel, const std::string& utf8) const {
        // rel may name a subfolder, as in "b/USER_20250101000000.ini", so the folders above the
        // file are created first.
        std::filesystem::create_directories(std::filesystem::path(folder.Path("LOG/" + rel)).parent_path());
        folder.Write("LOG/" + rel, Sjis(utf8.c_str()));
    }
    // Reads one column of the history list from top to bottom. Column 0 is the date and time, 1
    // the file's path, 2 the subject and 3 the count.
    std::vector<QString> Column(int c) const {
        std::vector<QString> v;
        for (int r = 0; r < MainForm->lstRireki->rowCount(); ++r) v.push_back(MainForm->lstRireki->item(r, c)->text());
        return v;
    }
    // Reads the detail window's table. The tests call it after the window has been closed, so the
    // rows have to stay filled until the next opening.
    QString Detail(int row, int column) const { return FormRireki->lstUser->item(row, column)->text(); }
    // Opens the first history row's detail; act runs while it is shown.
    void OpenDetail(const std::function<void()>& act) {
        // The menu action works on the selected row and does nothing without one, so the list must
        // hold at least one history here.
        MainForm->lstRireki->selectRow(0);
        // The watcher is set up before trigger(), because act has to run while that call is under
        // way; shown.done is checked directly after it. An act must also close the window, as each
        // one in these tests does.
        WhenTrue shown([] { return FormRireki->isVisible(); }, act);
        MainForm->s1->trigger();
        EXPECT_TRUE(shown.done);
    }
};

TEST_F(HistoryTest, TheFileHasTheFixedLinesInCp932WithCrLf) {
    // The frozen clock decides both the file name and the two date lines. Each part is padded with
    // zeros: 2026, 1, 2, 3, 4, 5 becomes 20260102030405.
    FreezeClock(2026, 1, 2, 3, 4, 5);
    MainForm->WriteHistory();
    // Each list has one quoted value for each ticked member and a comma after the last one too.
    // All lists keep the same order, because a recipient is put together again by position. The
    // [%NAME] marks are stored as written, and the body's line feeds become CR LF.
    const std::string golden = Sjis(
        "[MAIL_LOG]\r\n"
        "SEND_DATE=2026/01/02\r\n"
        "SEND_TIME=03:04:05\r\n"
        "ATENA_NAME=\"佐藤花子\",\"未設定\",\r\n"
        "SEND_COUNT=2\r\n"
        "ATENA_SEX=\"女性\",\"不明\",\r\n"
        "ATENA_URL=\"hanako@m.example\",\"guest@m.example\",\r\n"
        "CREATEDATE=\"2019/04/12\",\"2025/01/01\",\r\n"
        "BIRTHDAY=\"1985/03/07\",\"未設定\",\r\n"
        "SEND_STATE=\"済\",\"ERR\",\r\n"
        "KENMEI=\"[%NAME]様へ\"\r\n"
        "[HONBUN]\r\n"
        "こんにちは[%NAME]\r\n"
        "\r\n"
        "二行目\r\n");
    EXPECT_EQ(folder.Read("LOG/user_20260102030405.INI"), golden);
}

TEST_F(HistoryTest, TwoWritesInOneSecondKeepBothFiles) {
    FreezeClock(2026, 1, 2, 3, 4, 5);
    MainForm->WriteHistory();
    MainForm->edtSubject->setText(QStringLiteral("second"));
    MainForm->WriteHistory();
    // The second file gets the suffix _2 in place of overwriting the first. The list shows it
    // after the plain name, and both rows carry the same time.
    EXPECT_EQ(HistoryFiles(), (std::vector<std::string>{"user_20260102030405.INI", "user_20260102030405_2.INI"}));
    MainForm->LoadHistoryList();
    EXPECT_EQ(Column(2), (std::vector<QString>{U("[%NAME]様へ"), U("second")}));
    EXPECT_EQ(Column(0), (std::vector<QString>{U("2026/01/02 03:04:05"), U("2026/01/02 03:04:05")}));
}

TEST_F(HistoryTest, AUserNameThatLeavesTheFolderIsRefused) {
    // The user name becomes part of the file name, so path separators of both kinds, "..", a line
    // break and an empty name must each throw before anything is written.
    for (const char* name : {"../evil", "a/b", "a\\b", "..", "bad\nname", ""}) {
        MySQL->Account.UserName = name;
        EXPECT_THROW(MainForm->WriteHistory(), platform::Exception) << name;
    }
    // No file anywhere in or beside the base folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.Path("")))
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(folder.Path("")).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
    // A missing LOG/ is not created: the error names the file.
    std::filesystem::remove_all(folder.Path("LOG"));
    // A valid name again, so the exception that follows can come only from the missing folder.
    MySQL->Account.UserName = "user";
    EXPECT_THROW(MainForm->WriteHistory(), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("LOG")));
}

TEST_F(HistoryTest, AFailingWriteAfterASendStillGivesTheNoticeAndThenTheError) {
    std::filesystem::remove_all(folder.Path("LOG"));
    // The history is written after the messages have gone out, so its failure cannot undo them:
    // both ticked members are in the sink, the notice reports 2, and the error about the file is
    // shown as well.
    Send({true});
    EXPECT_EQ(Notice(), U("2件送信しました"));
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_TRUE(shown.errors[0].contains(QStringLiteral("Cannot create file")));
    EXPECT_EQ(sink.Messages().size(), 2u);
}

TEST_F(HistoryTest, TheListShowsThisUsersFilesFromEveryFolderInNameOrder) {
    const std::string file = "[MAIL_LOG]\r\nSEND_DATE=2026/01/02\r\nSEND_TIME=03:04:05\r\nSEND_COUNT=3\r\n"
                             "KENMEI=\"件名\"\r\n[HONBUN]\r\n";
    WriteLog("user_20260102030405.INI", file);
    // Neither the user name nor the extension is compared by case, and files in subfolders count
    // as well.
    WriteLog("b/USER_20250101000000.ini", file);
    // The _2 ending of a second file within one second is accepted, while the bare underscore
    // tried further down is not.
    WriteLog("a/user_20240101000000_2.INI", file);
    WriteLog("user2_20260102030405.INI", file);      // another shop
    WriteLog("user_notes.INI", file);                // not a history name
    WriteLog("user_2026010203040.INI", file);        // 13 digits
    WriteLog("user_20260102030405_.INI", file);
    WriteLog("user_20270101000000.INI", "not a history file at all");
    // This link leads from a subfolder back to LOG/ itself. Following it would find the same files
    // again and again at ever longer paths.
    std::filesystem::create_symlink(folder.Path("LOG"), folder.Path("LOG/a/loop"));
    // The name fits the pattern but the entry is a link to a file already listed, so it must not
    // give a fifth row.
    std::filesystem::create_symlink(folder.Path("LOG/user_20260102030405.INI"),
                                    folder.Path("LOG/user_20280101000000.INI"));
    MainForm->LoadHistoryList();
    const std::vector<QString> paths = Column(1);
    // An assertion and not an expectation, because the lines below index the vector up to 3.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], QString::fromStdString(folder.Path("LOG/a/user_20240101000000_2.INI")));
    EXPECT_EQ(paths[1], QString::fromStdString(folder.Path("LOG/b/USER_20250101000000.ini")));
    EXPECT_EQ(paths[2], QString::fromStdString(folder.Path("LOG/user_20260102030405.INI")));
    EXPECT_EQ(paths[3], QString::fromStdString(folder.Path("LOG/user_20270101000000.INI")));
    // Row 2 is the file in LOG/ itself. Its date and time come from the keys inside the file, and
    // its count of 3 from SEND_COUNT, although the file lists no recipients.
    EXPECT_EQ(Column(0)[2], U("2026/01/02 03:04:05"));
    EXPECT_EQ(Column(2)[2], U("件名"));
    EXPECT_EQ(Column(3)[2], U("3件"));
    EXPECT_FALSE(MainForm->lstRireki->item(2, 0)->icon().isNull());
    // The file of another content: empty fields and a count of 0.
    EXPECT_EQ(Column(0)[3], U(" "));
    EXPECT_EQ(Column(2)[3], U(""));
    EXPECT_EQ(Column(3)[3], U("0件"));
}

TEST_F(HistoryTest, AnEmptyOrMissingFolderGivesNoRows) {
    MainForm->LoadHistoryList();
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 0);
    // Listing accepts a folder that does not exist and shows no rows, whereas writing a history
    // into a missing folder throws.
    std::filesystem::remove_all(folder.Path("LOG"));
    MainForm->LoadHistoryList();
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 0);
}

TEST_F(HistoryTest, QuotesAndCommasInValuesKeepTheColumnsAligned) {
    // The first name contains both the quote and the comma that delimit the lists. Read back
    // carelessly, it would split into several values, and the second recipient would be shown with
    // pieces of the first one's name.
    SetRows({Member("山田 \"やま\", 太郎", "yamada@m.example", true, "男性", "1970/01/01", "2021/02/03"),
             Member("佐藤花子", "hanako@m.example", true, "女性", "1985/03/07", "2019/04/12")});
    Rows().SetSubItem(0, siState, "ERR");
    Rows().SetSubItem(1, siState, Sjis("済"));
    MainForm->WriteHistory();
    MainForm->LoadHistoryList();
    OpenDetail([] { FormRireki->btnCancel->click(); });
    // The count is asserted first: a name split in two would give extra rows, and Detail()
    // dereferences the cell it is asked for.
    ASSERT_EQ(FormRireki->lstUser->rowCount(), 2);
    EXPECT_EQ(Detail(0, 0), U("山田 \"やま\", 太郎"));
    EXPECT_EQ(Detail(0, 2), U("yamada@m.example"));
    EXPECT_EQ(Detail(0, 5), U("ERR"));
    EXPECT_EQ(Detail(1, 0), U("佐藤花子"));
    EXPECT_EQ(Detail(1, 2), U("hanako@m.example"));
    EXPECT_EQ(Detail(1, 5), U("済"));
}

TEST_F(HistoryTest, TheDetailShowsEachColumnFromItsKey) {
    // "[HONBUN]" occurs three times here: as a recipient's name, as the mark that starts the body,
    // and as a line within the body. Only the first line that consists of it alone may end the
    // keys.
    WriteLog("user_20260102030405.INI",
             "[MAIL_LOG]\r\nSEND_DATE=2026/01/02\r\nSEND_TIME=03:04:05\r\n"
             "ATENA_NAME=\"佐藤花子\",\"[HONBUN]\",\r\nSEND_COUNT=7\r\n"
             "ATENA_SEX=\"女性\",\"男性\",\r\nATENA_URL=\"hanako@m.example\",\"x@m.example\",\r\n"
             "CREATEDATE=\"2019/04/12\",\"2020/01/05\",\r\nBIRTHDAY=\"1985/03/07\",\"未設定\",\r\n"
             "SEND_STATE=\"済\",\"ERR\",\r\nKENMEI=\"ご案内\"\r\n[HONBUN]\r\n一行目\r\n[HONBUN]\r\n三行目\r\n");
    MainForm->LoadHistoryList();
    OpenDetail([] { FormRireki->btnCancel->click(); });
    EXPECT_EQ(FormRireki->lblSendDateTime->text(), U("送信した日時：2026/01/02 03:04:05"));
    // The count is taken from SEND_COUNT, here 7, and not from the two recipients listed.
    EXPECT_EQ(FormRireki->lblSendCount->text(), U("送信した件数：7 件"));
    ASSERT_EQ(FormRireki->lstUser->rowCount(), 2);
    // The order is that of the window's columns, not of the file: the birthday is in column 3 and
    // the registration date in column 4, while the file stores CREATEDATE before BIRTHDAY.
    const char* const row0[] = {"佐藤花子", "女性", "hanako@m.example", "1985/03/07", "2019/04/12", "済"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(Detail(0, c), U(row0[c])) << c;
    EXPECT_EQ(Detail(1, 0), U("[HONBUN]"));
    EXPECT_EQ(Detail(1, 3), U("未設定"));
    EXPECT_EQ(FormRireki->edtSubject->text(), U("ご案内"));
    // The second [HONBUN] is ordinary text, and the line end after the last line does not add an
    // empty line to the memo.
    EXPECT_EQ(FormRireki->Memo->toPlainText(), U("一行目\n[HONBUN]\n三行目"));
}

TEST_F(HistoryTest, AHistoryOfThreeHundredShowsEveryRecipientWhole) {
    std::vector<TMemberRow> rows;
    std::vector<std::string> addresses;
    // The addresses have 37 to 39 characters. With quotes and comma the 300 of them make a single
    // ATENA_URL line of about 12,500 characters, so a reader with a fixed line length would cut
    // the list short.
    for (int i = 0; i < 300; ++i) {
        addresses.push_back("member-number-" + std::to_string(i) + "@a-long-domain.example");
        rows.push_back(Member("名前", addresses.back().c_str()));
    }
    SetRows(rows);
    MainForm->WriteHistory();
    MainForm->LoadHistoryList();
    OpenDetail([] { FormRireki->btnCancel->click(); });
    ASSERT_EQ(FormRireki->lstUser->rowCount(), 300);
    // Each address carries its index, so a lost, cut or shifted entry shows up at the row where it
    // happens.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(Detail(i, 2).toStdString(), addresses[static_cast<size_t>(i)]);
}

TEST_F(HistoryTest, OkCopiesTheEditedTextsAndNothingElse) {
    MainForm->WriteHistory();
    MainForm->LoadHistoryList();
    // Changed after the history was saved, so the main window's texts, the saved ones and the
    // edited ones all differ and a copy from the wrong source would be noticed.
    MainForm->edtSubject->setText(QStringLiteral("current"));
    MainForm->Memo->setPlainText(QStringLiteral("current body"));
    // Row 1 is not among the recipients of the saved history. If copying also took over the
    // recipients, this tick would be gone afterwards.
    MainForm->UserModel->SetChecked(1, true);
    OpenDetail([] {
        FormRireki->edtSubject->setText(U("編集した件名"));
        FormRireki->Memo->setPlainText(U("編集した\n本文"));
        FormRireki->btnCopy->click();
    });
    EXPECT_EQ(MainForm->edtSubject->text(), U("編集した件名"));
    EXPECT_EQ(MainForm->Memo->toPlainText(), U("編集した\n本文"));
    EXPECT_FALSE(MainForm->cbType->isChecked());
    EXPECT_TRUE(MainForm->UserModel->Checked(1));

    // Cancel, Enter (the memo included) and Escape copy nothing.
    const std::vector<std::function<void()>> closers = {
        [] { FormRireki->btnCancel->click(); },
        [] { QTest::keyClick(FormRireki->Memo, Qt::Key_Return); },
        [] { QTest::keyClick(FormRireki->edtSubject, Qt::Key_Enter); },
        [] { QTest::keyClick(FormRireki->lstUser, Qt::Key_Escape); },
    };
    // Return in a memo normally inserts a line break. Here it has to close the window from each
    // control, and the edited subject must be dropped every time.
    for (const auto& close : closers) {
        MainForm->edtSubject->setText(QStringLiteral("kept"));
        OpenDetail([&] {
            FormRireki->edtSubject->setText(QStringLiteral("changed"));
            close();
        });
        EXPECT_EQ(MainForm->edtSubject->text(), QStringLiteral("kept"));
        EXPECT_FALSE(FormRireki->isVisible());
    }
}

TEST_F(HistoryTest, DeletingAsksRemovesAndReloads) {
    FreezeClock(2026, 1, 2, 3, 4, 5);
    MainForm->WriteHistory();
    MainForm->LoadHistoryList();
    MainForm->lstRireki->selectRow(0);
    {
        // Each set of prepared answers lives in its own block, so it is gone before the next one
        // is made. Answering no must leave the file in place.
        QuestionAnswers no({false});
        MainForm->r1->trigger();
        ASSERT_EQ(no.asked.size(), 1u);
        // The question names the history by the date and time shown in the selected row, with a CR
        // LF inside the text.
        EXPECT_EQ(no.asked[0], U("2026/01/02 03:04:05 の\r\n送信履歴を削除しますか?"));
    }
    EXPECT_EQ(HistoryFiles().size(), 1u);

    // A removal that fails says so and keeps the row.
    platform::SetRemoveFileRoutine([](const std::string&) {
        // The replacement routine reports failure and sets errno, as a removal denied by the file
        // system would, and leaves the real file untouched.
        errno = EACCES;
        return false;
    });
    {
        QuestionAnswers yes({true});
        MainForm->r1->trigger();
    }
    // An empty function brings the normal removal back. This must happen before the next deletion,
    // which is expected to delete the file for real.
    platform::SetRemoveFileRoutine({});
    EXPECT_EQ(Notice(), U("履歴を削除できませんでした。"));
    EXPECT_EQ(NoticeCaption(), U("エラー"));
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 1);

    // Selected again, so the deletion does not depend on the failed attempt having kept the
    // selection.
    MainForm->lstRireki->selectRow(0);
    {
        QuestionAnswers yes({true});
        MainForm->r1->trigger();
    }
    EXPECT_EQ(Notice(), U("履歴を1件削除しました。"));
    EXPECT_TRUE(HistoryFiles().empty());
    // The list is loaded again after a successful removal, so the row disappears together with its
    // file.
    EXPECT_EQ(MainForm->lstRireki->rowCount(), 0);
}

TEST_F(HistoryTest, NothingIsSelectedNothingHappens) {
    MainForm->WriteHistory();
    MainForm->LoadHistoryList();
    // Cleared explicitly, so the test holds whether or not loading the list selects a row.
    MainForm->lstRireki->clearSelection();
    // No answers are prepared, as no question may be asked. The file that is still there at the
    // end confirms that nothing was deleted silently.
    QuestionAnswers none({});
    MainForm->r1->trigger();
    MainForm->s1->trigger();
    EXPECT_TRUE(none.asked.empty());
    EXPECT_FALSE(FormRireki->isVisible());
    EXPECT_EQ(HistoryFiles().size(), 1u);
}

}  // namespace
