// The template library tests run inside the client's application object,
// without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/MailerApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::MailerApplication::PrepareBeforeConstruction();
    ui::MailerApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
