/*
 * Asks for a database password in a small modal dialog and writes the typed text, converted to
 * CP932, straight into the caller's string. ShowPasswordDialog builds the dialog on the stack,
 * fills in the database name and runs it above the current opener. Only the OK handler touches the
 * caller's string.
 */
#include "ui/QVNPasswordDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/AnsiText.h"
#include "ui/FormBase.h"
#include "ui/Fonts.h"

namespace ui {

// The string is kept by reference, so it must outlive the dialog.
TQVNPassDialog::TQVNPassDialog(QWidget* owner, std::string& password) : QDialog(owner), FPassword(password) {
    setObjectName("QVNPassDialog");
    setWindowTitle(QStringLiteral("Database authentication"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(JapaneseGothic(12));
    setFixedSize(216, 118);

    lbName = new QLabel(this);
    lbName->setObjectName("lbName");
    lbName->setGeometry(12, 6, 193, 18);
    lbName->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(QStringLiteral("Password:"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(12, 28, 193, 18);

    Pass = new QLineEdit(this);
    Pass->setObjectName("Pass");
    Pass->setGeometry(12, 48, 193, 24);
    Pass->setEchoMode(QLineEdit::Password);
    // 42 is the character code of the asterisk, shown for each typed character.
    Pass->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

    cbOk = new QPushButton(QStringLiteral("OK"), this);
    cbOk->setObjectName("cbOk");
    cbOk->setGeometry(24, 82, 80, 28);
    cbOk->setDefault(true);

    cbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cbCancel->setObjectName("cbCancel");
    cbCancel->setGeometry(112, 82, 80, 28);
    cbCancel->setAutoDefault(false);

    connect(cbOk, &QPushButton::clicked, this, [this] { cbOkClick(); });
    connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TQVNPassDialog::cbOkClick() {
    // Stored before accept() ends the modal run, so the caller finds it on return. An empty edit
    // stores an empty password.
    FPassword = ToAnsi(Pass->text());
    accept();
}

bool ShowPasswordDialog(std::string& password, const std::string& databaseName) {
    TQVNPassDialog dialog(nullptr, password);
    // The edit starts empty: the password passed in is never shown.
    dialog.Pass->clear();
    dialog.lbName->setText(FromAnsi(databaseName));
    CentreOnScreen(&dialog);
    dialog.Pass->setFocus();
    return ExecFrom(&dialog, CurrentOpener(QApplication::activeWindow())) == QDialog::Accepted;
}

}  // namespace ui
