// The member mail client's program module.
#include <cstdio>
#include <exception>

#include "Frame_zt.h"
#include "ui/MailerApplication.h"

int main(int argc, char** argv) {
    ui::MailerApplication::PrepareBeforeConstruction();
    try {
        ui::MailerApplication app(argc, argv);
        return RunMailer(app, ExecutableFolder());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mailer: %s\n", e.what());
        return 1;
    }
}
