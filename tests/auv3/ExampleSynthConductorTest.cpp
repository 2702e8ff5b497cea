// The sample conductor: its one parameter, its notes and its display text.
#include <gtest/gtest.h>

#include "auv3/ExampleSynthConductor.h"

using namespace tessaly;

// The volume record works in real units of 0...2 while the tree works in 0...1, so the numbers on
// the two sides differ by a factor of two throughout.
TEST(ExampleSynthConductor, VolumeParameterDrivesTheOscillatorThroughTheTree) {
    ExampleSynthConductor conductor(false);
    const auto& volume = conductor.volumeParameter();
    EXPECT_EQ(volume.identifier(), "masterVolume");
    EXPECT_EQ(volume.name(), "masterVolume");
    EXPECT_EQ(volume.address(), 1u);
    EXPECT_FLOAT_EQ(volume.defaultValue(), 1.0f);
    auto tree = conductor.parameterTree();
    ASSERT_NE(tree, nullptr);
    auto p = tree->parameter(platform::AUParameterAddress(1));
    ASSERT_NE(p, nullptr);
    // Reset to the default at construction: the denormalised half of 0...2.
    EXPECT_FLOAT_EQ(p->value(), 0.5f);
    EXPECT_FLOAT_EQ(conductor.osc().amplitude(), 1.0f);
    p->setValue(0.25f);
    // The tree's 0.25 is denormalised to 0.25 * 2 = 0.5 before it reaches the oscillator. The
    // display text below shows that real 0.5, while the tree reads back its own 0.25.
    EXPECT_FLOAT_EQ(conductor.osc().amplitude(), 0.5f);
    EXPECT_FLOAT_EQ(p->value(), 0.25f);
    EXPECT_EQ(volume.displayValue(), "masterVolume: 0.5");
    EXPECT_EQ(conductor.midi(), nullptr);
}

TEST(ExampleSynthConductor, AZeroVelocityNoteOnIsANoteOffOnEitherPath) {
    ExampleSynthConductor conductor(false);
    struct Case {
        const char* name;
        std::function<void()> send;
        int noteOns, noteOffs;
    };
    // The same conductor seen as a listener for MIDI inputs. That path takes two optional trailing
    // arguments where the host path takes a frame offset, so the table exercises both sets of
    // calls.
    MIDIListener& inputs = conductor.midiListener();
    const std::vector<Case> cases{
        {"host note-on", [&] { conductor.receivedMIDINoteOn(60, 100, 0, 5); }, 1, 0},
        {"host note-on at velocity 0", [&] { conductor.receivedMIDINoteOn(60, 0, 0, 5); }, 0, 1},
        {"host note-off", [&] { conductor.receivedMIDINoteOff(60, 64, 0, 5); }, 0, 1},
        {"input note-on", [&] { inputs.receivedMIDINoteOn(61, 90, 2, std::nullopt, std::nullopt); }, 1, 0},
        {"input note-on at velocity 0", [&] { inputs.receivedMIDINoteOn(61, 0, 2, std::nullopt, std::nullopt); }, 0, 1},
        {"input note-off", [&] { inputs.receivedMIDINoteOff(61, 0, 2, std::nullopt, std::nullopt); }, 0, 1},
        {"input controller", [&] { inputs.receivedMIDIController(1, 2, 0, std::nullopt, std::nullopt); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One conductor serves the whole table and its counters keep running, so a case is judged
        // by the difference it makes. A controller must leave both counts as they were.
        const int ons = conductor.scheduledNotes().noteOns, offs = conductor.scheduledNotes().noteOffs;
        c.send();
        EXPECT_EQ(conductor.scheduledNotes().noteOns - ons, c.noteOns);
        EXPECT_EQ(conductor.scheduledNotes().noteOffs - offs, c.noteOffs);
    }
}
