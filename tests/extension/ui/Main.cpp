// The model's timers need the application object; no display is needed.
#include <gtest/gtest.h>

#include "platform/ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
