// What the plug-in does with what it cannot use: a saved state the decoder refuses leaves the
// instrument as it was and the host's log says why; a sound that does not load is told to the
// interface with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "extension/dsp/Plugin.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "tests/extension/PluginTestSupport.h"

namespace {

using namespace testsupport::lv2host;
using oxal::Param;
using P = Host::Property;

}  // namespace

TEST(PluginInput, ARefusedStateSaysWhyOnTheHostsLogAndChangesNothing) {
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    host.run(256);
    auto conductor = oxal::lv2::conductorOf(lilv_instance_get_handle(host.instance())).lock();
    ASSERT_TRUE(conductor);
    conductor->parameter(Param::masterGain).set(0.25f);
    auto& urids = host.urids();
    const std::string xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    struct Case {
        const char* what;
        std::string bytes;
        LV2_URID type;
        LV2_State_Status status;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"no property list", "not a state at all", urids.map(LV2_ATOM__String), LV2_STATE_ERR_UNKNOWN,
         "oxal: the state is refused: it is no property list the instrument reads"},
        {"not a dictionary", xmlHead + "<array><integer>1</integer></array></plist>", urids.map(LV2_ATOM__String),
         LV2_STATE_ERR_UNKNOWN, "oxal: the state is refused: it is a property list but no dictionary"},
        {"too large", std::string(2 << 20, ' '), urids.map(LV2_ATOM__String), LV2_STATE_ERR_UNKNOWN,
         "oxal: the state is refused: it holds 2097152 bytes, more than the"},
        {"empty", std::string(1, '\0'), urids.map(LV2_ATOM__String), LV2_STATE_ERR_UNKNOWN,
         "oxal: the state is refused: it is empty"},
        {"not text", xmlHead + "<dict/></plist>", urids.map(LV2_ATOM__Int), LV2_STATE_ERR_BAD_TYPE,
         "oxal: the state is refused: its value is no text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.restoreRaw(c.bytes, c.type), c.status);
        EXPECT_EQ(host.log().count(LV2_LOG__Warning, c.told), 1u);
        EXPECT_FLOAT_EQ(conductor->parameter(Param::masterGain).value(), 0.25f);
    }
    // A host's default state (its port values only, as jalv applies at start) holds nothing of
    // the instrument's: nothing to restore, and nothing to warn about.
    const size_t warnings = host.log().count(LV2_LOG__Warning, "oxal: ");
    EXPECT_EQ(host.restoreNone(), LV2_STATE_SUCCESS);
    EXPECT_EQ(host.log().count(LV2_LOG__Warning, "oxal: "), warnings);
    EXPECT_FLOAT_EQ(conductor->parameter(Param::masterGain).value(), 0.25f);
}

TEST(PluginInput, ALayerSoundThatDoesNotLoadIsToldToTheInterface) {
    PluginAssets assets;
    // The layers' default sound lost its regions, and so did another.
    for (const char* set : {"Sine/Sine.sfz", "Saw/Saw.sfz"})
        std::ofstream(assets.assets.path(std::string("Sounds/Sampler Instruments/") + set)) << "// nothing\n";
    Host host;
    ASSERT_TRUE(host.ok());
    host.object(0, uri::kHello, {});
    std::string problem;
    for (int i = 0; i < 200 && problem.empty(); ++i) {
        for (const auto& m : host.run(256))
            if (m.type == uri::kSounds && m.texts.count(uri::kSoundProblem)) problem = m.texts.at(uri::kSoundProblem);
        if (problem.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string told = "sound 17 (Sine Keys) of layer 1 did not load: its SFZ file has no regions";
    EXPECT_EQ(problem.rfind(told, 0), 0u) << problem;
    // And on the host's log.
    EXPECT_GE(host.log().count(LV2_LOG__Warning, "oxal: " + told), 1u);
    // A sound picked later that does not load either is told there as it happens.
    const std::string later = "oxal: sound 3 (Saw Pad) of layer 2 did not load: its SFZ file has no regions";
    host.object(0, uri::kSetSound, {{uri::kLayer, P::integer, 2}, {uri::kSoundID, P::integer, double(testsupport::kSawId)}});
    for (int i = 0; i < 200 && host.log().count(LV2_LOG__Warning, later) == 0; ++i) {
        host.run(256);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(host.log().count(LV2_LOG__Warning, later), 1u);
}
