#pragma once
// The dialog that inserts an image into the body, with a view to check it.
#include "ui/WebView.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

class TFormInsertImage : public ui::WebViewDialog {
    Q_OBJECT
public:
    explicit TFormInsertImage(QWidget* owner);

    QLineEdit* edtURL;
    QLineEdit* edtTitle;
    QPushButton* btnGo;
    ui::WebView* Browser = nullptr;  // made before the first showing, shown from the first check
    QPushButton* btnCancel;
    QPushButton* btnOk;

    void btnGoClick();
    // The address btnGo shows: see AddressFor; no dot and no scheme gives none.
    QString ViewAddress() const;
    // The <img> element, with the address as typed.
    QString Snippet() const;

protected:
    void MakeView() override;

private:
    QVBoxLayout* FLayout;
};

extern TFormInsertImage* FormInsertImage;
