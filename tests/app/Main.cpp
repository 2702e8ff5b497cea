// The screens need the application object (offscreen) and the drawn images.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "tests/testsupport/Scratch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::useScratchDataHome();
    platform::ensureApplication(true);
    platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
    return RUN_ALL_TESTS();
}
