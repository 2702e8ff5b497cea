/*
 * Loads the drawn images by name at main-screen scales 1 and 2, first as the 64 frames of a
 * numbered knob, then one at a time. Scale and image root are shared settings, so both are set
 * before anything loads and put back at the end.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/ui/Application.h"
#include "widgets/ImageKnob.h"

using namespace faro;

// The image program draws every name the knobs, keys and buttons look up, at both scales.
TEST(DrawnImages, EveryNamedImageExistsAtBothScales) {
    for (double scale : {1.0, 2.0}) {
        platform::setMainScreenScale(scale);
        platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
        // Created before the knob, because frames that can't be found are reported on the console
        // and an empty log is part of the check.
        platform::CapturingConsole console;
        ImageKnobWithNameAndCount knob(QRectF(0, 0, 64, 64));
        knob.basename = "knob_";
        knob.numberOfImages = 64;
        knob.updateUIDenormalised(0.5f);
        EXPECT_EQ(knob.frameCount(), 64);
        EXPECT_TRUE(console.lines().empty());
        EXPECT_EQ(knob.images().front()->scale(), scale);
        // The size stays 64 × 64 at scale 2 as well, so it counts points, not bitmap pixels.
        EXPECT_EQ(knob.images().front()->size(), QSizeF(64, 64));
        for (const char* name : {"knob_strip", "knob_ring", "white_key_up", "white_key_down", "black_key_up",
                                 "black_key_down", "white_key_up_dark", "white_key_down_dark", "black_key_up_dark",
                                 "black_key_down_dark", "button_on", "button_off", "buttonbg1", "buttonbg2",
                                 "stepper_up_on", "stepper_up_off", "stepper_down_on", "stepper_down_off", "led_on",
                                 "led_off", "bluetoothIcon", "vcr-back", "review_icon"}) {
            auto image = platform::UIImage::named(std::string(name) + ".png");
            ASSERT_TRUE(image) << name;
            EXPECT_EQ(image->scale(), scale) << name;
        }
    }
    platform::setMainScreenScale(1);
    platform::ImageResources::setRoot({});
}
