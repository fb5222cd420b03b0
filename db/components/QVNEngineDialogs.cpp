/*
 * Keeps one process-wide atomic pointer to the installed dialogs and forwards the engine's
 * questions, notices and progress steps to it, falling back to a default answer when it is null. A
 * wait window runs from QVNOpenWaitWindow through repeated QVNWaitWindowProgress calls to
 * QVNCloseWaitWindow, and the caller's unique_ptr owns it throughout.
 */
#include "db/components/QVNEngineDialogs.h"

#include <atomic>

namespace {

std::atomic<TQVNEngineDialogs*> GEngineDialogs{nullptr};

}  // namespace

void SetQVNEngineDialogs(TQVNEngineDialogs* Dialogs) { GEngineDialogs.store(Dialogs); }

TQVNEngineDialogs* QVNEngineDialogs() { return GEngineDialogs.load(); }

bool QVNAskPassword(const std::string& DatabaseName, std::string& Password) {
    // Loaded once into a local, so the null test and the call use the same pointer even when
    // another thread replaces it in between.
    TQVNEngineDialogs* LDialogs = QVNEngineDialogs();
    return LDialogs != nullptr && LDialogs->AskPassword(DatabaseName, Password);
}

bool QVNAskRepair() {
    TQVNEngineDialogs* LDialogs = QVNEngineDialogs();
    return LDialogs != nullptr && LDialogs->AskRepair();
}

bool QVNShowConvertNotice() {
    if (TQVNEngineDialogs* LDialogs = QVNEngineDialogs()) LDialogs->ShowConvertNotice();
    return true;
}

void QVNShowRepairLog(const std::string& Log) {
    if (Log.empty()) return;
    if (TQVNEngineDialogs* LDialogs = QVNEngineDialogs()) LDialogs->ShowRepairLog(Log);
}

void QVNProcessMessages() {
    if (TQVNEngineDialogs* LDialogs = QVNEngineDialogs()) LDialogs->ProcessMessages();
}

std::unique_ptr<TQVNWaitWindow> QVNOpenWaitWindow(const std::string& Text, bool ShowAtOnce) {
    TQVNEngineDialogs* LDialogs = QVNEngineDialogs();
    if (LDialogs == nullptr) return nullptr;
    std::unique_ptr<TQVNWaitWindow> Result = LDialogs->CreateWaitWindow();
    if (!Result) return nullptr;
    Result->SetProgress(0);
    Result->Show(Text);
    if (ShowAtOnce) {
        Result->ShowNow();
        LDialogs->ProcessMessages();
    }
    return Result;
}

void QVNWaitWindowProgress(TQVNWaitWindow* Window, int Percent, bool& Continue, bool ShowAtOnce) {
    if (Window == nullptr) return;
    if (ShowAtOnce) Window->ShowNow();
    Window->SetProgress(Percent);
    // Pending messages are handled before Terminated is read, so an Abort click still in the queue
    // counts for this step.
    QVNProcessMessages();
    Continue = !Window->Terminated();
}

void QVNCloseWaitWindow(std::unique_ptr<TQVNWaitWindow>& Window) {
    if (!Window) return;
    // Emptying the caller's pointer first leaves it null even if Close throws; the local then
    // frees the window.
    std::unique_ptr<TQVNWaitWindow> LWindow = std::move(Window);
    LWindow->Close();
}
