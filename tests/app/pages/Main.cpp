// Pages need the application object.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "platform/ui/Application.h"

// Races inside Qt are waived by the view layer itself (platform/ui/Application.cpp).

// The second program of the two-program preset test (PresetBrowserWalkTest.cpp).
int presetWriterMain(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--preset-writer") {
        platform::ensureApplication(true);
        return presetWriterMain(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
