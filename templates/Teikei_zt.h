#pragma once
// The template library window: the owner picks a ready-made text for the
// mail body, and adds, changes and deletes templates. The templates live in
// DATA/TEIKEI.QVN under the base folder, read and written through one
// database component and one query in the default session.
#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TQVNDatabase;
class TQVNQuery;

// One template; texts are CP932.
struct TTemplateRecord {
    std::string Code;
    std::string Title;
    std::string Memo;
    int32_t Type = 0;
    int32_t Count = 0;
};

// The statements the store runs.
namespace teikeisql {
inline constexpr const char* kCategories = "SELECT * FROM [CODETBL] WHERE [CODESIKIBETSU] = :CODE ORDER BY [CODE]";
inline constexpr const char* kList = "SELECT * FROM " "DATATBL";
inline constexpr const char* kListWhere = " WHERE TYPE = :TYPE ";
inline constexpr const char* kRead = "SELECT * FROM " "DATATBL" " WHERE CODE = :CODE  ORDER BY CODE";
inline constexpr const char* kInsert = "INSERT INTO " "DATATBL" "(" " CODE," " TYPE," " TITLE," " MEMO, " " COUNT " ") "
                                       "VALUES " "(  " "  :CODE, " "  :TYPE," "  :TITLE, " "  :MEMO, " "  :COUNT " ")";
inline constexpr const char* kUpdate = " UPDATE " "DATATBL" " SET " " TYPE =:TYPE, " " TITLE =:TITLE, " " MEMO =:MEMO "
                                       " WHERE CODE =:CODE ";
inline constexpr const char* kDelete = "DELETE FROM " "DATATBL" " WHERE " " CODE = :CODE";
inline constexpr const char* kUseCount = " UPDATE " "DATATBL" " SET " " COUNT =:COUNT " " WHERE CODE =:CODE ";
// Whether a key is taken, before a new template is stored under it.
inline constexpr const char* kKeyTaken = "SELECT CODE FROM DATATBL WHERE CODE = :CODE";
}  // namespace teikeisql

// Columns of the list.
enum TTemplateColumn { tcNumber = 0, tcCode = 1, tcCategory = 2, tcTitle = 3, tcBody = 4, tcCount = 5 };

class TTeikeiForm : public QDialog {
    Q_OBJECT
public:
    // baseFolder ends with a separator; the store is baseFolder + "DATA/TEIKEI.QVN".
    TTeikeiForm(QWidget* owner, const std::string& baseFolder);
    ~TTeikeiForm() override;

    TTemplateRecord Template;
    std::string SelectedBody;
    std::string SelectedTitle;
    bool Filling = false;
    // The column the list was sorted by last, as its number + 1, negative
    // for descending order; one value for the whole run.
    static int32_t TemplateSortColumn;

    // ---- the store ----
    void OpenDatabase();
    void CloseDatabase();
    void LoadCategories(const std::string& kind, QComboBox* box);
    void FillList(QTreeWidget* list);
    bool ReadTemplate(const std::string& code, TTemplateRecord* record);
    bool InsertTemplate(TTemplateRecord* record);
    bool UpdateTemplate(TTemplateRecord* record);
    bool DeleteTemplate(const std::string& code);
    bool IncrementUseCount(const std::string& code, int32_t count);

    // ---- handlers ----
    void FormShow();
    void FormKeyUp(int key);
    void lstMeisaiSelectItem();
    void lstMeisaiColumnClick(int column);
    void lstMeisaiDblClick();
    void btnOkClick();
    void btnCancelClick();
    void cmbTypeChange();
    void acEnterExecute();
    void acChangeExecute();
    void acDeleteExecute();
    static int CompareTemplateRows(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, int32_t column);

    // A cell's text as stored (CP932).
    static std::string CellText(const QTreeWidgetItem* item, int column);

    QLabel* Label1;
    QLabel* Label2;
    QTreeWidget* lstMeisai;
    QPushButton* btnEnter;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QPlainTextEdit* Memo;
    QPushButton* btnCancel;
    QPushButton* btnOk;
    QComboBox* cmbType;
    QAction* acExit;
    QAction* acEnter;
    QAction* acChange;
    QAction* acDelete;
    std::unique_ptr<TQVNDatabase> Database1;
    std::unique_ptr<TQVNQuery> qryList;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // qryList closed, its text replaced by sql, on Database1's name.
    void PrepareStatement(const std::string& sql);
    void CloseQuery() noexcept;
    // Lets pending events other than the owner's input run while rows are read.
    static void ProcessPendingEvents();
    // Runs a prepared writing statement: True when it ran and changed a row.
    bool ExecWrite();
    // The key that is free for a new template: code, or its time part stepped
    // forward a second at a time while the key is taken.
    std::string FreeTemplateCode(const std::string& code);
    bool KeyTaken(const std::string& code);
    QTreeWidgetItem* SelectedRow() const;

    std::string FBaseFolder;
    bool FFillPending = false;
};

extern TTeikeiForm* TeikeiForm;
