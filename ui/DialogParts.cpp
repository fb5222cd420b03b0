/*
 * Builds the buttons, labels and edits of small dialogs from UTF-8 captions; the parent passed in
 * owns each control.
 */
#include "ui/DialogParts.h"

namespace ui {

QPushButton* PlainButton(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    // Inside a QDialog a push button is auto-default unless told otherwise.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLabel* CaptionLabel(QWidget* parent, const char* caption) { return new QLabel(QString::fromUtf8(caption), parent); }

QLineEdit* NamedEdit(QWidget* parent, const char* name, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

}  // namespace ui
