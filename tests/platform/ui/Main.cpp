// Views need the application object; death tests re-run the program rather than fork a Qt process.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::ensureApplication(true);
    // Two taps a loaded machine delays stay one double tap.
    QApplication::setDoubleClickInterval(5000);
    return RUN_ALL_TESTS();
}
