/*
 * Checks two pieces of state around an audio unit: the notification of user preset changes, and
 * the state dictionary that carries the current preset. The first test drives the observation on
 * its own, with no unit, and logs each call as text so that order and list sizes can be compared
 * at once. The second reads the dictionary before and after a preset is chosen.
 */
#include <gtest/gtest.h>

#include "platform/units/AudioUnit.h"

namespace {

using platform::AUAudioUnitPreset;

TEST(UserPresetsObservation, ObserversSeeOldAndNewListsUntilRemoved) {
    platform::UserPresetsObservation observation;
    std::vector<std::string> seen;
    platform::UserPresetsObservation::Token self = 0;
    const auto first = observation.add([&](const auto& old, const auto& now) {
        seen.push_back("first " + std::to_string(old.size()) + " " + std::to_string(now.size()));
    });
    // The lambda captures the token by reference, because its value exists only once add has
    // returned.
    self = observation.add([&](const auto&, const auto& now) {
        seen.push_back("once " + now.back().name);
        observation.remove(self);  // an observer may remove itself
    });
    EXPECT_NE(first, 0u);
    observation.changed({}, {{-1, "A"}});
    observation.changed({{-1, "A"}}, {{-1, "A"}, {-2, "B"}});
    observation.remove(first);
    // Removing a token that was never handed out must do no harm.
    observation.remove(999);
    observation.changed({}, {{-1, "C"}});
    EXPECT_EQ(seen, (std::vector<std::string>{"first 0 1", "once A", "first 1 2"}));
}

TEST(AudioUnitState, FullStateCarriesTheCurrentPreset) {
    auto unit = std::make_shared<platform::AUAudioUnit>(
        platform::AudioComponentDescription{platform::kAudioUnitType_Effect, platform::fourCharCode("stat"),
                                            platform::fourCharCode("Test"), 0, 0});
    auto state = unit->fullState();
    ASSERT_TRUE(state);
    // Until a preset is chosen, the state holds the number -1.
    EXPECT_EQ(*state->at("preset-number").get<int64_t>(), -1);
    unit->setCurrentPreset(AUAudioUnitPreset{4, "Bright"});
    state = unit->fullStateForDocument();
    EXPECT_EQ(*state->at("name").get<std::string>(), "Bright");
    EXPECT_EQ(*state->at("preset-number").get<int64_t>(), 4);
    EXPECT_FALSE(unit->supportsUserPresets());
    EXPECT_THROW(unit->saveUserPreset({0, "x"}), platform::Error);
}

}  // namespace
