#include "Frame_zt.h"

#include <QCoreApplication>
#include <QDir>

#include "Browser.h"
#include "Dialog.h"
#include "Find.h"
#include "Inserthedding.h"
#include "Insertimage.h"
#include "Insertlink.h"
#include "Login.h"
#include "Mailrireki.h"
#include "Main.h"
#include "Message1.h"
#include "Message2.h"
#include "Message3.h"
#include "Option.h"
#include "Preview.h"
#include "Zt_mysql.h"
#include "templates/Editteikei.h"
#include "templates/Teikei_zt.h"
#include "ui/EngineDialogs.h"
#include "ui/ExceptionGuard.h"
#include "ui/MailerApplication.h"
#include "ui/TerminationWatch.h"

template <typename T, typename... Args>
T* TMailerFrame::Create(T*& global, Args&&... args) {
    auto instance = std::make_unique<T>(std::forward<Args>(args)...);
    global = instance.get();
    FClearGlobals.push_back([&global] { global = nullptr; });
    FInstances.push_back(std::move(instance));
    return global;
}

TMailerFrame::TMailerFrame(const std::string& baseFolder) {
    try {
        TMainForm* owner = Create(MainForm, baseFolder);
        Create(MySQL, baseFolder);
        Create(DialogForm, owner);
        Create(FormMsg1, owner);
        Create(FormMsg2, owner);
        Create(FormMsg3, owner);
        Create(EditForm, owner);
        Create(TeikeiForm, owner, baseFolder);
        Create(FormLogin, owner);
        Create(FindForm, owner);
        Create(FormRireki, owner);
        Create(FormOption, owner);
        Create(FormPreview, owner);
        Create(FormInsertLink, owner);
        Create(FormBrowser, owner);
        Create(FormInsertImage, owner);
        Create(FormInsertHedding, owner);
    } catch (...) {
        FreeAll();
        throw;
    }
}

TMailerFrame::~TMailerFrame() { FreeAll(); }

void TMailerFrame::FreeAll() noexcept {
    // Mail workers still running end before any window goes.
    if (MainForm) MainForm->WaitForSendWorkers();
    // Reverse order: the windows owned by the main window go before it.
    while (!FInstances.empty()) {
        FInstances.pop_back();
        FClearGlobals.back()();
        FClearGlobals.pop_back();
    }
}

std::vector<std::string> TMailerFrame::CreationOrder() const {
    std::vector<std::string> names;
    for (const auto& instance : FInstances) names.push_back(instance->objectName().toStdString());
    return names;
}

std::string ExecutableFolder() {
    return QDir(QCoreApplication::applicationDirPath()).absolutePath().toStdString() + "/";
}

int RunMailer(ui::MailerApplication& app, const std::string& baseFolder, const FrameFactory& makeFrame) {
    // The engine asks through Qt windows for the whole run; declared before
    // the windows, so it is removed only after they are freed.
    ui::EngineDialogsInstallation engineDialogs;
    // Declared first, so a request that comes while the windows are being
    // freed is only swallowed and never ends the process half-way.
    std::unique_ptr<ui::TerminationWatch> termination;
    std::unique_ptr<TMailerFrame> frame;
    int code = 0;
    const bool ok = ui::RunGuarded([&] {
        // Watching from the start: a request during start-up closes the
        // window as soon as the loop runs. It closes as the title bar does:
        // the close handler writes the settings, and a close it refuses (a
        // send batch is running) stays refused.
        termination = std::make_unique<ui::TerminationWatch>([] {
            if (MainForm) MainForm->close();
        });
        frame = makeFrame ? makeFrame(baseFolder) : std::make_unique<TMailerFrame>(baseFolder);
        MainForm->showMaximized();
        code = app.exec();
    });
    frame.reset();
    return ok ? code : 1;
}
