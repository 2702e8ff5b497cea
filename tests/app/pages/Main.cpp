// Pages need the application object.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/Application.h"

// Races inside Qt are waived by the view layer itself (platform/ui/Application.cpp).

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
