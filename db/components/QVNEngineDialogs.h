#pragma once
// The dialogs the engine asks the user through (password, repair question,
// wait window); the program installs them at start-up, without them the
// engine is silent and takes the default answers of the free functions below.
// Text crosses this interface as the engine's 8-bit text (code page 932).
#include <memory>
#include <string>

// Questions asked while a database opens.
inline constexpr const char* kQVNRepairQuestionText =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr const char* kQVNConvertNoticeText =
    "Database file you are opening is of old format. It will be converted to the current Quorvane "
    "Database format now. It is recommended to make a backup of the database before continuing.";

// Texts of the wait window during the rebuilds of a database.
inline constexpr const char* kQVNCompactWaitText = "Compacting Database...";
inline constexpr const char* kQVNRepairWaitText = "Repairing Database...";
inline constexpr const char* kQVNChangePasswordWaitText = "Changing Database Password...";
inline constexpr const char* kQVNChangeSettingsWaitText = "Changing Database Settings...";

// The progress window of a long operation with its Abort button. It is made
// by TQVNEngineDialogs::CreateWaitWindow, prepared by Show, and shows itself
// half a second later only when the work is then at most half done.
class TQVNWaitWindow {
public:
    // Hides the window and gives the application back its input, also when
    // Close was never called (an operation that ended by an exception).
    virtual ~TQVNWaitWindow() = default;

    // Sets the message and starts the half-second timer; clears Terminated.
    virtual void Show(const std::string& Text) = 0;
    // Progress 0 to 100; values outside are held at the nearest end.
    virtual void SetProgress(int Percent) = 0;
    // Puts the window on screen now instead of waiting for the timer.
    virtual void ShowNow() = 0;
    // Whether the user pressed Abort since the last Show.
    virtual bool Terminated() const = 0;
    // Hides the window and restores the application; the window does nothing
    // more afterwards. QVNCloseWaitWindow also frees it.
    virtual void Close() = 0;
};

class TQVNEngineDialogs {
public:
    virtual ~TQVNEngineDialogs() = default;

    // Asks for the password of a database. True after OK, with the typed text
    // in Password; False after Cancel, leaving Password as it was.
    virtual bool AskPassword(const std::string& DatabaseName, std::string& Password) = 0;
    // kQVNRepairQuestionText with Yes and No; True for Yes.
    virtual bool AskRepair() = 0;
    // kQVNConvertNoticeText with an OK button.
    virtual void ShowConvertNotice() = 0;
    // A warning box holding the log of a repair, with an OK button.
    virtual void ShowRepairLog(const std::string& Log) = 0;
    // Lets the user interface handle what is pending (painting, the buttons
    // of a wait window).
    virtual void ProcessMessages() = 0;
    // A new, not yet shown wait window.
    virtual std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() = 0;
};

// The installed dialogs, or null. The program installs them at start-up and
// removes them (null) before it frees them; not owned.
void SetQVNEngineDialogs(TQVNEngineDialogs* Dialogs);
TQVNEngineDialogs* QVNEngineDialogs();

// What the engine calls; each applies the default answer when no dialogs are
// installed.

// False without dialogs (the wrong password then stands).
bool QVNAskPassword(const std::string& DatabaseName, std::string& Password);
// False (No) without dialogs.
bool QVNAskRepair();
// Always True: the notice has only OK, so the conversion goes ahead.
bool QVNShowConvertNotice();
// Nothing without dialogs or for an empty log.
void QVNShowRepairLog(const std::string& Log);
void QVNProcessMessages();

// The wait window of an operation: made with progress 0 and shown with Text;
// with ShowAtOnce it is put on screen at once and pending messages processed.
// Null without dialogs.
std::unique_ptr<TQVNWaitWindow> QVNOpenWaitWindow(const std::string& Text, bool ShowAtOnce = false);
// One progress step: with a window, its progress is set (after putting it on
// screen when ShowAtOnce), pending messages are processed and Continue
// becomes False once Abort was pressed. Without a window Continue stays as
// it was.
void QVNWaitWindowProgress(TQVNWaitWindow* Window, int Percent, bool& Continue, bool ShowAtOnce = false);
// Closes and frees the window, if there is one.
void QVNCloseWaitWindow(std::unique_ptr<TQVNWaitWindow>& Window);
