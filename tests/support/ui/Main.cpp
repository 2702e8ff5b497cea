// Styled views need the application object; death tests re-run the program rather than fork a Qt process.
#include <gtest/gtest.h>

#include "platform/ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::ensureApplication(true);
    return RUN_ALL_TESTS();
}
