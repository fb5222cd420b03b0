#pragma once
// The template entry editor: one template's title and body, for a new
// template (Tag 1) or a change (Tag 2). The template travels through the
// template window's Template record; the caption is set at each showing.
#include <QDialog>
#include <cstdint>
#include <string>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct TTemplateRecord;

// The number a category entry starts with: all the digits before its first
// blank; 0 when that part is empty or not a number.
int32_t CategoryNumber(const std::string& entry);

// A template body (CP932, CRLF line ends) as a memo shows it, and the memo's
// text back as a body: each line followed by CRLF, the last one included.
// Showing drops one final CRLF, so a body read back unchanged is the same.
QString BodyToMemoText(const std::string& body);
std::string MemoTextToBody(const QString& text);

class TEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditForm(QWidget* owner);

    // 1: new template, 2: change; chosen by the template window before showing.
    int Tag = 0;

    void FormShow();
    void FormKeyUp(int key);
    void btnOkClick();
    void ClearControls();
    void ShowRecord(const TTemplateRecord* record);
    void ReadRecord(TTemplateRecord* record);
    int32_t GetTypeCode(QComboBox* box) const;
    // The index of the first entry whose number is number (-1 when none);
    // text receives that entry's whole text (CP932), empty when none.
    int FindTypeItem(QComboBox* box, int32_t number, std::string& text) const;
    static std::string NewTemplateCode();

    // The entry's text as stored (CP932).
    static std::string EntryText(const QComboBox* box, int index);
    static void AddEntry(QComboBox* box, const std::string& cp932Text);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* edtTitle;
    QFrame* Panel1;
    QPushButton* btnCancel;
    QPushButton* btnOk;
    QLineEdit* edtCode;
    QComboBox* cmbType;
    QPlainTextEdit* Memo;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TEditForm* EditForm;
