#pragma once
// The preview of the mail body as a member sees it.
#include "ui/WebView.h"

// The page of the preview: the body (CRLF line ends) with the sample name
// merged in and, for an HTML mail, each line end as <br>.
QString PreviewPage(const QString& crlfBody, bool html);

class TFormPreview : public ui::WebViewDialog {
    Q_OBJECT
public:
    explicit TFormPreview(QWidget* owner);

    // Rebuilt at every showing.
    ui::WebView* Browser = nullptr;

    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void MakeView() override;
};

extern TFormPreview* FormPreview;
