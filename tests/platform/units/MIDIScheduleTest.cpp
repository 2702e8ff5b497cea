/*
 * Checks that scheduling MIDI directly on the unit allocates nothing, delivers the event at the
 * requested frame of the next render, and is refused by a unit that takes no MIDI.
 */
#include <gtest/gtest.h>

#include "platform/units/RenderDriver.h"
#include "tests/testsupport/platform/units/GainUnit.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace platform;
using testsupport::GainUnit;

// Render-thread callers schedule MIDI without fetching the block: copying the block allocates.
TEST(Scheduling, DirectMIDIScheduleAllocatesNothingAndLandsLikeTheBlock) {
    AUAudioUnit::registerSubclass<GainUnit>(testsupport::gainDescription(), "Test: Gain", 1);
    auto unit = std::static_pointer_cast<GainUnit>(AUAudioUnit::instantiate(testsupport::gainDescription()));
    UnitRenderDriver driver(unit);
    const uint8_t on[3] = {0x90, 60, 100};
    testsupport::resetCountedAllocations();
    {
        // The scope closes before the render, so only the scheduling call is measured;
        // registration, creation and driver setup came before the reset.
        testsupport::CountAllocationsScope counting;
        EXPECT_TRUE(unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + 7, 0, 3, on));
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    ASSERT_EQ(driver.render(64), noErr);
    ASSERT_EQ(unit->seenCount(), 1u);
    EXPECT_EQ(unit->seen(0).frameInCall, 7);
    EXPECT_EQ(unit->seen(0).data0, 0x90);

    AUAudioUnit plain({kAudioUnitType_Effect, 1, 1, 0, 0});
    // The direct call reports refusal by returning false, where the block form gives an empty
    // block.
    EXPECT_FALSE(plain.scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, on));
}
