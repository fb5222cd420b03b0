#pragma once
// The main window: login, send history, member list, subject and body with
// the composing buttons, and the send button.
#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTableView;
class QTableWidget;
class TMemberListModel;
namespace platform {
class HttpClient;
}

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // baseFolder: the folder every path is built from, with a trailing '/'.
    explicit TMainForm(std::string baseFolder);
    ~TMainForm() override;

    // 1 while a shop is logged in; the data module's account is then in force.
    int32_t LoggedIn;

    QFrame* Panel1;
    QLabel* Image1;
    QLabel* lblMail;
    QPushButton* btnSetting;
    QPushButton* btnLogin;
    QFrame* Panel2;
    QTableWidget* lstRireki;
    QPushButton* btnGetUser;
    QPushButton* btnSelect;
    QTableView* lstUser;
    TMemberListModel* UserModel;
    QFrame* Panel3;
    QLineEdit* edtSubject;
    QPlainTextEdit* Memo;
    QPushButton* btnInsertName;
    QPushButton* btnTeikei;
    QCheckBox* cbType;
    QPushButton* btnHeadding;
    QPushButton* btnInsImage;
    QPushButton* btnInsLink;
    QPushButton* btnPreview;
    QCheckBox* cbTest;
    QPushButton* btnSend;
    QMenu* PopupMenuRireki;
    QAction* s1;
    QAction* r1;

    // The member list's HTTP client, kept for the whole run (cookies).
    std::unique_ptr<platform::HttpClient> IdHTTP1;

    void FormShow();
    void FormClose();
    void LoadSettings();
    void SaveSettings();
    void ClearLists();
    void btnLoginClick();
    void btnGetUserClick();
    // Fetches the shop's member list and lists every member, checked.
    void DownloadMembers();
    void LoadHistoryList();

    const std::string& BaseFolder() const { return FBaseFolder; }

    // Send road and history
    // The running mail workers (owned by the window, waited for at the end).
    class TSMTPWorkers* SendWorkers = nullptr;
    void btnSendClick();
    int32_t CountChecked();
    // Writes the history file of the send just made (LOG/, CP932, CRLF).
    void WriteHistory();
    int32_t ScanHistoryFolder(const std::string& folder);
    void AddHistoryRow(int row, const std::string& path);
    void ShowHistoryDetail(const std::string& path);
    void lstRirekiDblClick();
    void s1Click();
    void r1Click();
    // Waits for the mail workers still running; the frame calls it before
    // the windows go.
    void WaitForSendWorkers() noexcept;

    // Composing aids, selection, preview, options
    // Replaces the body's selection with text (or inserts it at the caret)
    // and gives the body the focus.
    void InsertAtCaret(const QString& text);
    void btnInsertNameClick();
    void btnTeikeiClick();
    void cbTypeClick();
    void btnInsLinkClick();
    void btnInsImageClick();
    void btnHeaddingClick();
    void btnSelectClick();
    void btnPreviewClick();
    void btnSettingClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Each road of the window connects its own handlers (MainSend.cpp,
    // MainCompose.cpp hold them).
    void ConnectSendRoad();
    void ConnectComposing();
    void BuildTopPanel(QWidget* parent);
    QFrame* BuildLeftPanel(QWidget* parent);
    QFrame* BuildRightPanel(QWidget* parent);
    std::string SettingFile() const;

    std::string FBaseFolder;
};

extern TMainForm* MainForm;
