// The stacking tests run inside the client's own application object on a
// private X display of their own with a window manager, so what they see is
// what a user's window manager does with the windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "XServer.h"
#include "support/Services.h"
#include "ui/MailerApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Declared before the application, so the display outlives Qt's connection to it.
    std::unique_ptr<qvn::test::XDisplay> display;
    // Listing the tests needs no display.
    if (!::testing::GTEST_FLAG(list_tests) && qvn::test::XDisplay::ProgramsPresent()) {
        try {
            display = std::make_unique<qvn::test::XDisplay>();
        } catch (const std::exception& e) {
            std::cerr << "the X display did not start: " << e.what() << "\n";
            return 1;
        }
        setenv("DISPLAY", display->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        xtest::SetOnRealDisplay(true);
    } else {
        // Without the programs the tests skip; the application still needs a platform.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ui::MailerApplication::PrepareBeforeConstruction();
    ui::MailerApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
