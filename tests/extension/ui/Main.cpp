// The model's timers need the application object; no display is needed.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/Application.h"

// The application's side of the shared preset store test (SharedPresetStoreTest.cpp).
int applicationSideMain(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--application-side") {
        platform::ensureApplication(true);
        return applicationSideMain(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
