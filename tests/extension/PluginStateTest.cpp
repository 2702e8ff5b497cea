// A restored state and the host's ports: which wins, what the next save keeps, and what the
// header hears after a restore.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "extension/dsp/Plugin.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/PluginTestSupport.h"
#include "tests/testsupport/Signals.h"

namespace {

using namespace testsupport::lv2host;
using oxal::Param;
using P = Host::Property;

std::shared_ptr<oxal::Conductor> conductorIn(Host& host) {
    return oxal::lv2::conductorOf(lilv_instance_get_handle(host.instance())).lock();
}

float valueIn(Host& host, Param p) { return conductorIn(host)->parameter(p).value(); }

// A note's level once every glide has settled: quiet calls first, then the note.
double noteLevel(Host& host) {
    render(host, 4800, 256);
    const Take take = render(host, 9600, 256, [](Host& h, size_t at, uint32_t) {
        if (at == 0) h.midi(0, 0x90, 69, 100);
    });
    render(host, 256, 256, [](Host& h, size_t, uint32_t) { h.midi(0, 0x80, 69, 0); });
    render(host, 24000, 256);
    return testsupport::rms(take.left);
}

double levelAtVolume(float volume) {
    Host host;
    host.parameter(size_t(Param::masterGain)) = volume;
    return noteLevel(host);
}

// A session saved at one volume and reopened, the host setting the port or not afterwards.
TEST(PluginState, PortsTheHostSetsAfterARestoreWinAndTheNextSaveKeepsThem) {
    PluginAssets assets;
    const size_t volume = size_t(Param::masterGain);
    Host first;
    ASSERT_TRUE(first.ok());
    first.parameter(volume) = 3.5f;
    first.run(256);
    const StatePtr session = sessionState(first);
    ASSERT_TRUE(session);

    struct Case {
        const char* what;
        std::optional<float> setAfterRestore;
        float plays;
    };
    const Case cases[] = {
        {"the port set after the restore", 0.25f, 0.25f},
        {"the port left at its saved value", std::nullopt, 3.5f},
        {"the port set to the value it had before the restore", 2.0f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host second;
        ASSERT_TRUE(second.ok());
        second.parameter(volume) = 2.0f;
        second.run(256);
        second.restoreState(session.get());
        EXPECT_FLOAT_EQ(second.parameter(volume), 3.5f) << "lilv sets the saved port value";
        if (c.setAfterRestore) second.parameter(volume) = *c.setAfterRestore;
        const double level = noteLevel(second);
        EXPECT_NEAR(valueIn(second, Param::masterGain), c.plays, 1e-5);
        EXPECT_NEAR(20 * std::log10(level / levelAtVolume(c.plays)), 0.0, 0.1);

        // The next save stores what plays, the state and the port alike.
        Host third;
        ASSERT_TRUE(third.ok());
        reloadInto(second, third);
        EXPECT_NEAR(valueIn(third, Param::masterGain), c.plays, 1e-5);
        EXPECT_FLOAT_EQ(third.parameter(volume), c.plays);
    }
}

// What the unit changed itself and the host never heard of (layer 2's filter following layer
// 1's through the link) survives a session reload: the host's port for it did not move.
TEST(PluginState, ValuesTheHostNeverHeardOfSurviveAReload) {
    PluginAssets assets;
    Host first;
    ASSERT_TRUE(first.ok());
    first.parameter(size_t(Param::layerFilterLink)) = 1;
    first.run(256);
    first.parameter(size_t(Param::layer1FilterCutoff)) = 500;
    first.run(256);
    ASSERT_NEAR(valueIn(first, Param::layer2FilterCutoff), 500, 0.5) << "the link moves layer 2";
    const float stalePort = first.parameter(size_t(Param::layer2FilterCutoff));
    ASSERT_GT(stalePort, 10000);

    Host second;
    ASSERT_TRUE(second.ok());
    reloadInto(first, second);
    EXPECT_FLOAT_EQ(second.parameter(size_t(Param::layer2FilterCutoff)), stalePort);
    EXPECT_NEAR(valueIn(second, Param::layer2FilterCutoff), 500, 0.5);
    EXPECT_NEAR(valueIn(second, Param::layer1FilterCutoff), 500, 0.5);
}

// The texts the UI hears after a state arrives end with the "Loaded" line of the preset the state
// names (or of the plug-in, for a state without one), never with one of the state's parameter
// texts. The preset a state names stays the unit's, so a session saves and reopens with it.
TEST(PluginState, AStateEndsWithTheLoadedLineOfItsPreset) {
    PluginAssets assets;
    Host source;
    ASSERT_TRUE(source.ok());
    source.run(256);
    auto unit = oxal::lv2::unitOf(lilv_instance_get_handle(source.instance()));
    const auto plain = *unit->fullState();
    auto named = plain;
    named["name"] = std::string("Glass Bells");
    named["preset-number"] = int64_t(12);
    (*named["stateDictionary"].get<platform::PlistDictionary>())["reverbMix"] = 0.9;
    named.erase("parameters");
    auto text = [](const platform::PlistDictionary& state) {
        const auto data = platform::PropertyListSerialization::data(platform::PlistValue(state));
        return std::string(data.begin(), data.end());
    };
    const std::string namedText = text(named), plainText = text(plain);
    // The UI loads the preset, the host saves the session.
    source.object(0, uri::kApplyState, {{uri::kStateBody, P::text, 0, namedText}});
    source.run(256);
    EXPECT_EQ(unit->fullState()->at("name"), platform::PlistValue(std::string("Glass Bells")));
    const StatePtr session = sessionState(source);
    ASSERT_TRUE(session);

    enum class Way { uiPreset, hostSession, hostRaw };
    struct Case {
        const char* what;
        Way way;
        const char* loaded;
        int64_t presetNumber;
    };
    const Case cases[] = {
        {"the UI's preset", Way::uiPreset, "Glass Bells", 12},
        {"a session saved with that preset", Way::hostSession, "Glass Bells", 12},
        {"a state without a preset", Way::hostRaw, "Oxal Synth", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        ASSERT_TRUE(host.ok());
        host.object(0, uri::kHello, {});
        host.run(256);
        if (c.way == Way::uiPreset) host.object(0, uri::kApplyState, {{uri::kStateBody, P::text, 0, namedText}});
        if (c.way == Way::hostSession) host.restoreState(session.get());
        if (c.way == Way::hostRaw) {
            ASSERT_EQ(host.restoreRaw(plainText, host.urids().map(LV2_ATOM__String)), LV2_STATE_SUCCESS);
        }
        std::vector<Message> seen;
        ASSERT_NE(awaitMessage(host, seen, [](const Message& m) {
                      return m.type == uri::kText && m.numbers.at(uri::kKind) == double(TextKind::presetLoaded);
                  }),
                  nullptr);
        for (int i = 0; i < 10; ++i)
            for (auto& m : host.run(256)) seen.push_back(std::move(m));
        // What the header shows last (the sounds' text only updates the sound buttons).
        const Message* last = nullptr;
        for (const auto& m : seen)
            if (m.type == uri::kText && m.numbers.at(uri::kKind) != double(TextKind::soundsLoaded)) last = &m;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->numbers.at(uri::kKind), double(TextKind::presetLoaded)) << last->texts.at(uri::kTextBody);
        EXPECT_EQ(last->texts.at(uri::kTextBody), c.loaded);
        if (c.presetNumber > 0) {
            EXPECT_NEAR(valueIn(host, Param::reverbMix), 0.9f, 1e-6);
        }

        const auto saved = oxal::lv2::unitOf(lilv_instance_get_handle(host.instance()))->fullState();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->at("preset-number"), platform::PlistValue(c.presetNumber));
        if (c.presetNumber > 0) {
            EXPECT_EQ(saved->at("name"), platform::PlistValue(std::string(c.loaded)));
        }
    }
}

}  // namespace
