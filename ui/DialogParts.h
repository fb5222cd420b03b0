#pragma once
// Controls the small dialogs of the client build alike.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ui {

// Never a default button: Enter in an edit of the dialog must not press it.
QPushButton* PlainButton(QWidget* parent, const char* name, const char* caption);
QLabel* CaptionLabel(QWidget* parent, const char* caption);
// maxLength 0: no limit.
QLineEdit* NamedEdit(QWidget* parent, const char* name, int maxLength = 0);

}  // namespace ui
