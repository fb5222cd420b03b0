#pragma once
// The password dialog of a database whose file will not open with the
// password given.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class TQVNPassDialog : public QDialog {
public:
    // password: where OK stores the typed text (CP932); not owned.
    TQVNPassDialog(QWidget* owner, std::string& password);

    QLabel* Label1;
    QLabel* lbName;
    QLineEdit* Pass;
    QPushButton* cbOk;
    QPushButton* cbCancel;

private:
    void cbOkClick();

    std::string& FPassword;
};

// Shows the dialog modally with databaseName (CP932) above the edit. True
// after OK, with the typed text in password; Cancel leaves it as it was.
bool ShowPasswordDialog(std::string& password, const std::string& databaseName);

}  // namespace ui
