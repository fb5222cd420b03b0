// The engine's side of its dialogs: the default answers with nothing
// installed, and what the free functions ask of installed dialogs and of a
// wait window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNEngineDialogs.h"

namespace {

// A wait window that records what was asked of it into its dialogs' journal.
class TRecordingWaitWindow : public TQVNWaitWindow {
public:
    // Both arguments are kept as references into the dialogs object. An abort flag set after the
    // window was made is therefore seen by it, and the window must not outlive the dialogs.
    TRecordingWaitWindow(std::vector<std::string>& Journal, bool& Aborted) : FJournal(Journal), FAborted(Aborted) {}
    // The destructor leaves its own entry, which lets a test tell a window that was closed from
    // one that was also freed.
    ~TRecordingWaitWindow() override { FJournal.push_back("free"); }
    void Show(const std::string& Text) override { FJournal.push_back("show " + Text); }
    void SetProgress(int Percent) override { FJournal.push_back("progress " + std::to_string(Percent)); }
    void ShowNow() override { FJournal.push_back("now"); }
    bool Terminated() const override { return FAborted; }
    void Close() override { FJournal.push_back("close"); }

private:
    std::vector<std::string>& FJournal;
    bool& FAborted;
};

class TRecordingDialogs : public TQVNEngineDialogs {
public:
    std::vector<std::string> Journal;
    bool Answer = true;
    bool Aborted = false;
    std::string Typed = "typed";

    bool AskPassword(const std::string& DatabaseName, std::string& Password) override {
        Journal.push_back("password " + DatabaseName);
        // The caller's text is replaced only on a positive answer, so a refused password prompt
        // leaves what was there.
        if (Answer) Password = Typed;
        return Answer;
    }
    bool AskRepair() override {
        Journal.push_back("repair");
        return Answer;
    }
    void ShowConvertNotice() override { Journal.push_back("convert"); }
    void ShowRepairLog(const std::string& Log) override { Journal.push_back("log " + Log); }
    void ProcessMessages() override { Journal.push_back("messages"); }
    std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() override {
        Journal.push_back("create");
        return std::make_unique<TRecordingWaitWindow>(Journal, Aborted);
    }
};

// Installs the dialogs for one test and always removes them again.
class EngineDialogsTest : public ::testing::Test {
protected:
    // The engine is given a plain pointer to FDialogs, a member of the fixture. TearDown runs
    // before the members are destroyed, so the pointer is withdrawn in time.
    void TearDown() override { SetQVNEngineDialogs(nullptr); }
    TRecordingDialogs FDialogs;
};

// With nobody to ask, the password and repair questions are answered no, the convert notice counts
// as accepted, and no wait window is made.
TEST_F(EngineDialogsTest, WithoutDialogsTheEngineTakesTheDefaultAnswers) {
    ASSERT_EQ(QVNEngineDialogs(), nullptr);
    std::string Password = "before";
    EXPECT_FALSE(QVNAskPassword("DB", Password));
    EXPECT_EQ(Password, "before");
    EXPECT_FALSE(QVNAskRepair());
    EXPECT_TRUE(QVNShowConvertNotice());
    QVNShowRepairLog("a log");
    QVNProcessMessages();
    EXPECT_EQ(QVNOpenWaitWindow(kQVNRepairWaitText, true), nullptr);
}

TEST_F(EngineDialogsTest, WithoutAWindowTheProgressStepLeavesContinueAsItWas) {
    // Both starting values are tried, because a step that forced Continue to true or to false
    // would pass with one of them.
    for (bool Before : {true, false}) {
        bool Continue = Before;
        QVNWaitWindowProgress(nullptr, 40, Continue, true);
        EXPECT_EQ(Continue, Before);
    }
    std::unique_ptr<TQVNWaitWindow> None;
    QVNCloseWaitWindow(None);
    EXPECT_EQ(None, nullptr);
}

TEST_F(EngineDialogsTest, InstalledDialogsAnswerTheQuestions) {
    SetQVNEngineDialogs(&FDialogs);
    ASSERT_EQ(QVNEngineDialogs(), &FDialogs);
    // The journal is not cleared between the two rounds, so it ends with six entries, three from
    // each answer.
    for (bool Answer : {true, false}) {
        FDialogs.Answer = Answer;
        std::string Password = "old";
        EXPECT_EQ(QVNAskPassword("", Password), Answer);
        EXPECT_EQ(Password, Answer ? "typed" : "old");
        EXPECT_EQ(QVNAskRepair(), Answer);
        // The notice has only OK: the conversion goes ahead whatever happens.
        EXPECT_TRUE(QVNShowConvertNotice());
    }
    EXPECT_EQ(FDialogs.Journal, (std::vector<std::string>{"password ", "repair", "convert", "password ", "repair",
                                                          "convert"}));
}

TEST_F(EngineDialogsTest, AnEmptyRepairLogShowsNoBox) {
    // The empty log is given first and leaves no entry; the journal holds just the second call.
    SetQVNEngineDialogs(&FDialogs);
    QVNShowRepairLog("");
    QVNShowRepairLog("Problem occured");
    EXPECT_EQ(FDialogs.Journal, (std::vector<std::string>{"log Problem occured"}));
}

TEST_F(EngineDialogsTest, AWaitWindowIsShownAtZeroAndFreedByClose) {
    SetQVNEngineDialogs(&FDialogs);
    std::unique_ptr<TQVNWaitWindow> Window = QVNOpenWaitWindow(kQVNCompactWaitText);
    ASSERT_NE(Window, nullptr);
    bool Continue = true;
    // A progress step sets the percentage and then lets messages run, in that order. Opening sets
    // 0 before the text is shown.
    QVNWaitWindowProgress(Window.get(), 30, Continue);
    EXPECT_TRUE(Continue);
    QVNCloseWaitWindow(Window);
    EXPECT_EQ(Window, nullptr);
    EXPECT_EQ(FDialogs.Journal,
              (std::vector<std::string>{"create", "progress 0", "show Compacting Database...", "progress 30", "messages",
                                        "close", "free"}));
}

TEST_F(EngineDialogsTest, ARepairWindowIsPutOnScreenAtOnce) {
    SetQVNEngineDialogs(&FDialogs);
    // The true argument adds "now" and "messages" to the opening, and true in the progress call
    // puts another "now" in front of "progress 70".
    std::unique_ptr<TQVNWaitWindow> Window = QVNOpenWaitWindow(kQVNRepairWaitText, true);
    bool Continue = true;
    QVNWaitWindowProgress(Window.get(), 70, Continue, true);
    QVNCloseWaitWindow(Window);
    EXPECT_EQ(FDialogs.Journal,
              (std::vector<std::string>{"create", "progress 0", "show Repairing Database...", "now", "messages", "now",
                                        "progress 70", "messages", "close", "free"}));
}

TEST_F(EngineDialogsTest, AbortMakesTheNextProgressStepAnswerStop) {
    SetQVNEngineDialogs(&FDialogs);
    std::unique_ptr<TQVNWaitWindow> Window = QVNOpenWaitWindow(kQVNChangePasswordWaitText);
    bool Continue = true;
    QVNWaitWindowProgress(Window.get(), 10, Continue);
    EXPECT_TRUE(Continue);
    // The flag is raised after the window exists and after one step went through, so Continue
    // turns false at the second step, at 20 percent.
    FDialogs.Aborted = true;
    QVNWaitWindowProgress(Window.get(), 20, Continue);
    EXPECT_FALSE(Continue);
    QVNCloseWaitWindow(Window);
}

}  // namespace
