#pragma once
// The template window opened from the main window's button, and when its
// list is complete: the showing reads the library with events running.
#include <QComboBox>
#include <QPushButton>

#include "ComposeFixture.h"
#include "templates/Teikei_zt.h"

// Opens the template window; its list is read anew.
inline void OpenTemplateWindow() {
    // The entries of an earlier showing would read as ready before this
    // showing has even started reading.
    TeikeiForm->cmbType->clear();
    MainForm->btnTeikei->click();
}

// Whether the template window is up with its list complete.
inline bool TemplateWindowListed() {
    const QComboBox* box = TeikeiForm->cmbType;
    return TeikeiForm->isVisible() && box->count() > 0 && box->currentIndex() == box->count() - 1 &&
           box->currentText() == U("99 全て表示") && !TeikeiForm->Filling;
}
