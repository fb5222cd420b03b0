#pragma once
// The engine's dialogs as Qt windows: the password dialog, the boxes of the
// repair question, the conversion notice and the repair log, and the wait
// window. The program installs them for its run.
#include <memory>
#include <string>

#include "db/components/QVNEngineDialogs.h"

namespace ui {

class TfrmWait;

// The engine's wait window over a TfrmWait, which it owns.
class TQtWaitWindow : public TQVNWaitWindow {
public:
    TQtWaitWindow();
    ~TQtWaitWindow() override;

    void Show(const std::string& Text) override;
    void SetProgress(int Percent) override;
    void ShowNow() override;
    bool Terminated() const override;
    void Close() override;

    TfrmWait* Form() const { return FForm.get(); }

private:
    std::unique_ptr<TfrmWait> FForm;
};

class TQtEngineDialogs : public TQVNEngineDialogs {
public:
    bool AskPassword(const std::string& DatabaseName, std::string& Password) override;
    bool AskRepair() override;
    void ShowConvertNotice() override;
    void ShowRepairLog(const std::string& Log) override;
    void ProcessMessages() override;
    std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() override;
};

// Installs the Qt dialogs for the engine while it lives; removes them again
// when it ends, before they are freed.
class EngineDialogsInstallation {
public:
    EngineDialogsInstallation();
    ~EngineDialogsInstallation();
    EngineDialogsInstallation(const EngineDialogsInstallation&) = delete;
    EngineDialogsInstallation& operator=(const EngineDialogsInstallation&) = delete;

private:
    TQtEngineDialogs FDialogs;
    TQVNEngineDialogs* FPrevious;
};

}  // namespace ui
