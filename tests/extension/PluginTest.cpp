// The plug-in as hosts see it: the bundle's files, its identity, rendering, state through lilv,
// separate instances, the UI's messages, the host's tempo and the end of an instance.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "extension/dsp/Plugin.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/PluginTestSupport.h"
#include "tests/testsupport/Signals.h"

namespace {

using namespace testsupport::lv2host;
using oxal::kParameterRows;
using oxal::Param;
using P = Host::Property;

// A shell assignment put in front of a command, hence the trailing space: it sets the search path
// for that one command. The system folder stays in it next to the bundle's parent.
const std::string kEnv = "LV2_PATH=" + std::string(OXAL_LV2_BUNDLE_PARENT) + ":/usr/lib/lv2 ";
const std::string kURI(kPluginURI);

// Runs the LV2 command-line tools on the built bundle and searches their printed text, so it
// covers the files on disk and not the classes linked into this test.
TEST(PluginBundle, TurtleValidatesAndToolsListPortsAndUI) {
    // Starts at a failing value, so a status that is never filled in cannot pass as success.
    int status = -1;
    const std::string validate = output("lv2_validate " OXAL_LV2_BUNDLE "/*.ttl", &status);
    EXPECT_EQ(status, 0) << validate;
    EXPECT_NE(validate.find("Found 0 errors"), std::string::npos) << validate;

    EXPECT_NE(output(kEnv + "lv2ls").find(kURI), std::string::npos);
    const std::string info = output(kEnv + "lv2info " + kURI);
    // Ports are numbered from 0, so an entry for port 64 means at least 65 ports are described.
    for (const std::string& expected :
         {std::string("Class:             Instrument Plugin"), std::string(kUIURI), std::string("ui#X11UI"),
          std::string("oxal_ui.so"), std::string("Port 64:"), std::string("Symbol:      harmonicFilterReleaseDuration"),
          std::string("Symbol:      masterVolume"), std::string("state#interface"), std::string("urid#map")})
        EXPECT_NE(info.find(expected), std::string::npos) << expected << "\n" << info;
}

// Reads the dynamic symbol table, which is what a host's loader sees. One exported name keeps the
// plug-in's own symbols from clashing with those of other libraries in the process.
TEST(PluginBundle, DSPBinaryExportsOnlyItsDescriptorAndStaysLoaded) {
    const std::string symbols = output("nm -D --defined-only " OXAL_LV2_BUNDLE "/oxal_dsp.so");
    EXPECT_NE(symbols.find(" T lv2_descriptor"), std::string::npos) << symbols;
    size_t lines = 0;
    // The comparison adds 1 for each newline, and nm prints one symbol per line, so the sum is the
    // number of exported symbols.
    for (char c : symbols) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << symbols;
    // With this flag dlclose leaves the library mapped, so code that still runs on another thread
    // after the host lets go of it does not vanish.
    EXPECT_NE(output("readelf -d " OXAL_LV2_BUNDLE "/oxal_dsp.so").find("NODELETE"), std::string::npos);
}

// The shared libraries a binary asks the loader for (readelf's NEEDED entries).
std::vector<std::string> neededLibraries(const std::string& binary) {
    // Collects the text between the brackets of each entry: "Shared library: [libm.so.6]" gives
    // "libm.so.6". Output without such an entry gives an empty list.
    std::vector<std::string> names;
    const std::string dynamic = output("readelf -d " + binary);
    for (size_t at = dynamic.find("Shared library: ["); at != std::string::npos;
         at = dynamic.find("Shared library: [", at + 1)) {
        const size_t from = at + std::strlen("Shared library: [");
        names.push_back(dynamic.substr(from, dynamic.find(']', from) - from));
    }
    return names;
}

// A plug-in shares the host's process: its DSP loads no device, codec, network or interface
// library (each would start threads, open servers or clash with the host's own copies), and its
// interface, which reaches the DSP only through ports and messages, loads nothing that renders.
TEST(PluginBundle, EachBinaryLinksOnlyWhatItsSideUses) {
    // Name prefixes forbidden to both binaries; each case below adds those of its own side.
    const std::vector<const char*> devicesAndCodecs = {"libjack", "libavformat", "libavcodec", "libavutil",
                                                       "libswresample", "libfluidsynth", "librubberband", "libasound",
                                                       "libpipewire", "libpulse"};
    struct Case {
        std::string binary;
        std::vector<const char*> forbidden;
    } cases[] = {
        {OXAL_LV2_BUNDLE "/oxal_dsp.so", {"libQt", "libcurl", "libX11", "libxcb", "libgtk"}},
        {OXAL_LV2_BUNDLE "/oxal_ui.so", {"libwavpack", "libsndfile", "libsamplerate", "libkissfft"}},
    };
    for (auto& c : cases) {
        // Appends to the case's own list, which is why the loop takes the cases by non-const
        // reference.
        c.forbidden.insert(c.forbidden.end(), devicesAndCodecs.begin(), devicesAndCodecs.end());
        const auto needed = neededLibraries(c.binary);
        // If readelf failed there would be no names, and the loops below would pass without
        // checking anything.
        ASSERT_FALSE(needed.empty()) << c.binary;
        std::string list;
        for (const auto& name : needed) list += name + " ";
        // A prefix test: rfind with position 0 can match only at the start, so "libQt6Core.so.6"
        // gives 0 for "libQt" and fails. The version suffix therefore does not matter.
        for (const char* forbidden : c.forbidden)
            for (const auto& name : needed) EXPECT_NE(name.rfind(forbidden, 0), 0u) << name << " in " << c.binary << ": " << list;
    }
}

// No engine, unit, kernel, sampler, node or instrument code is inside the interface binary.
TEST(PluginBundle, TheInterfaceBinaryHoldsNoRenderCode) {
    // Reads the full symbol table with C++ names demangled, so code linked in but not exported is
    // found too.
    const std::string symbols = output("nm -C --defined-only " OXAL_LV2_BUNDLE "/oxal_ui.so");
    // The entry point must be listed first of all: with a stripped binary or a failed command the
    // owners below would be absent for the wrong reason.
    ASSERT_NE(symbols.find("lv2ui_descriptor"), std::string::npos) << symbols.substr(0, 400);
    for (const char* owner :
         {"platform::AVAudioEngine::", "platform::RenderPlan", "platform::AUAudioUnit::", "platform::AVAudioMixerNode::",
          "tessaly::AudioEngine::", "tessaly::Node::", "tessaly::Mixer::", "tessaly::DSPBase::", "tessaly::TessalyAU::",
          "tessaly::KernelNode", "tessaly::CoreSampler", "tessaly::SamplerDSP", "tessaly::Sampler::", "tessaly::SynthVoice::",
          "tessaly::TY5_AUv3_Conductor_Base::", "corvo::", "oxal::Conductor::", "oxal::OxalInstrument::",
          "oxal::OxalSynth_AudioUnit::", "tessaly::sp_"}) {
        // The owners are plain substrings, so an entry without the trailing "::" also covers
        // longer names that begin the same way.
        const size_t at = symbols.find(owner);
        // Cuts out the one line that holds the match. The text is built only when the check fails,
        // so the position is then a real one.
        EXPECT_EQ(at, std::string::npos) << owner << ": "
                                         << symbols.substr(symbols.rfind('\n', at) + 1,
                                                           symbols.find('\n', at) - symbols.rfind('\n', at));
    }
}

// Checks the identity twice: as four-letter codes within the URI, and as numbers a host can fetch
// through the extension data, compared with the unit's own description.
TEST(Plugin, IdentityCarriesTheUnitsTypeSubtypeAndMaker) {
    EXPECT_NE(kURI.find("aumu"), std::string::npos);
    EXPECT_NE(kURI.find("oxsy"), std::string::npos);
    EXPECT_NE(kURI.find("Tyqz"), std::string::npos);
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    // Extension data comes back as an untyped pointer, so the cast relies on the plug-in and this
    // test sharing the same struct.
    const auto* identity =
        static_cast<const ComponentIdentity*>(lilv_instance_get_extension_data(host.instance(), uri::kComponent));
    ASSERT_NE(identity, nullptr);
    const auto description = oxal::oxalSynthComponentDescription();
    EXPECT_EQ(identity->type, description.componentType);
    EXPECT_EQ(identity->subtype, description.componentSubType);
    EXPECT_EQ(identity->manufacturer, description.componentManufacturer);
    // The limiter's look-ahead is reported to the host.
    host.run(64);
    // The latency is an output port, so it is read after a run has had the chance to write it.
    EXPECT_GT(host.port(kLatencyPort), 0.0f);
}

// Each refusal is an error in the host's log (its log window), or on standard error for a host
// without a log.
TEST(Plugin, MissingAssetsMakeInstantiationFailWithTheReasonInTheHostsLog) {
    // Expects exactly one log entry per refused host. Each host is a temporary made in the call
    // itself, so it is created while the asset root of the surrounding block is in force.
    auto refused = [](const Host& host, const std::string& reason) {
        EXPECT_FALSE(host.ok()) << reason;
        EXPECT_EQ(host.log().count(LV2_LOG__Error, "oxal: the instrument cannot be created: " + reason), 1u)
            << reason << "\n" << (host.log().entries().empty() ? "" : host.log().entries()[0].text);
    };
    {
        testsupport::ScratchDir empty("oxal-empty");
        // Declared after the folder, so it is destroyed first and the root no longer points there
        // when the folder goes.
        testsupport::ScopedAssetRoot root(empty.root().string());
        refused(Host(), "No sample-set folder at " + empty.root().string());
        // Capturing starts before the host without a log is made, since the message is written
        // during its creation.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Host({.log = false}).ok());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("oxal: the instrument cannot be created: No sample-set folder"),
                  std::string::npos);
    }
    {
        testsupport::AssetOptions options;
        // A set that lacks one file, so creation gets past the folder check and fails at a later
        // step with another reason.
        options.withHiss = false;
        testsupport::InstrumentAssets noHiss(options);
        testsupport::ScopedAssetRoot root(noHiss.root());
        refused(Host(), "Could not load Oxal-80s-Oxal Hiss SFZ");
    }
    // The assets are complete from here on, which leaves the rate as the only cause of refusal.
    // The rates are zero, negative, positive but too low, and not a number.
    PluginAssets assets;
    for (double rate : {0.0, -1.0, 1000.0, std::nan("")}) refused(Host({.rate = rate}), "sample rate");
}

// A state that is none is refused, and the host's log says so.
TEST(Plugin, RefusedStatesAreWarningsInTheHostsLog) {
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    const LV2_URID text = host.urids().map(LV2_ATOM__String);
    // The two refusals differ: here the type is right and the content is not, in the next call the
    // atom type is wrong. Each must add one warning, hence the count of 2.
    EXPECT_NE(host.restoreRaw("not a property list", text), LV2_STATE_SUCCESS);
    EXPECT_NE(host.restoreRaw("<plist/>", host.urids().map(LV2_ATOM__Int)), LV2_STATE_SUCCESS);
    EXPECT_EQ(host.log().count(LV2_LOG__Warning, "oxal: the state is refused"), 2u);
    // From the interface, the worker refuses it.
    host.object(0, uri::kApplyState, {{uri::kStateBody, P::text, 0, "no state"}});
    host.run(64);
    // Checked right after a single run, so this depends on the test host having finished the
    // worker's job by the time run returns.
    EXPECT_EQ(host.log().count(LV2_LOG__Warning, "oxal: the state from the interface is refused"), 1u);
    // The texts searched for above have no newline at the end, but each logged entry must have
    // one, or lines would run together in the host's log.
    for (const auto& entry : host.log().entries()) EXPECT_EQ(entry.text.back(), '\n') << entry.text;
}

// The smallest check of the audio path: one note from the first frame and 24000 frames in calls of
// 256, with both channels audible and free of infinities and NaN.
TEST(Plugin, NoteOnRendersNonSilentStereo) {
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    // The callback gets the frame at which each call starts, so testing for 0 sends the note once
    // and not in every call.
    const Take take = render(host, 24000, 256, [](Host& h, size_t at, uint32_t) {
        if (at == 0) h.midi(0, 0x90, 69, 100);
    });
    EXPECT_GT(testsupport::rms(take.left), 0.01);
    EXPECT_GT(testsupport::rms(take.right), 0.01);
    EXPECT_TRUE(testsupport::allFinite(take.left) && testsupport::allFinite(take.right));
}

// Every port moved away from its default, a sound changed through the UI's message: a second
// instance restored from the saved text holds the same parameters and extended state.
TEST(Plugin, StateRoundTripsParametersAndSoundsThroughLilv) {
    PluginAssets assets;
    Host first;
    ASSERT_TRUE(first.ok());
    for (size_t i = 0; i < oxal::kParameterCount; ++i) {
        const auto& r = kParameterRows[i];
        // Spreads the ports over their ranges in steps of 37 percent, wrapped at 100: port 0 gets
        // its lower bound, port 1 37 percent, port 3 11 percent. Neighbours differ, so swapped
        // ports would show, and the upper bound is not reached.
        const float v = r.lower + (r.upper - r.lower) * float((i * 37) % 100) / 100.0f;
        // Rounded parameters get whole numbers, so that the port and the parameter can hold the
        // same value when they are compared after the reload.
        first.parameter(i) = r.rounded ? std::round(v) : v;
    }
    first.object(0, uri::kSetSound, {{uri::kLayer, P::integer, 2}, {uri::kSoundID, P::integer, double(testsupport::kSawId)}});
    first.run(256);
    // The first run delivers the sound message; another call gives the change time to land before
    // the state is read.
    first.run(256);
    auto unitA = oxal::lv2::unitOf(lilv_instance_get_handle(first.instance()));
    ASSERT_TRUE(unitA);
    const auto stateA = unitA->fullState();
    ASSERT_TRUE(stateA);

    Host second;
    ASSERT_TRUE(second.ok());
    const std::string text = reloadInto(first, second);
    EXPECT_NE(text.find("fullState"), std::string::npos);
    auto unitB = oxal::lv2::unitOf(lilv_instance_get_handle(second.instance()));
    const auto stateB = unitB->fullState();
    ASSERT_TRUE(stateB);
    // Only these two dictionaries are compared, not the whole state.
    EXPECT_EQ(stateB->at("stateDictionary"), stateA->at("stateDictionary"));
    EXPECT_EQ(stateB->at("stateDictionaryExtended"), stateA->at("stateDictionaryExtended"));
    const auto* extended = stateB->at("stateDictionaryExtended").get<platform::PlistDictionary>();
    ASSERT_NE(extended, nullptr);
    // Comparing the two states alone would also pass if the sound message had been ignored in the
    // first instance, so the new sound is checked by its number.
    EXPECT_EQ(extended->at("layer2SoundID"), platform::PlistValue(int64_t(testsupport::kSawId)));
    for (size_t i = 0; i < oxal::kParameterCount; ++i)
        EXPECT_FLOAT_EQ(second.parameter(i), first.parameter(i)) << kParameterRows[i].identifier;
}

TEST(Plugin, TwoInstancesRenderIndependently) {
    PluginAssets assets;
    Host a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    // Set before any rendering, so the glide to zero falls within the 4800 frames that are thrown
    // away below.
    b.parameter(size_t(Param::masterGain)) = 0;
    // The gain glides to its value first.
    render(a, 4800, 256);
    render(b, 4800, 256);
    Take takeA, takeB;
    for (int call = 0; call < 80; ++call) {
        if (call == 0) a.midi(0, 0x90, 60, 110);
        if (call == 0) b.midi(0, 0x90, 72, 110);
        takeA = render(a, 256, 256);
        const Take tb = render(b, 256, 256);
        takeB.left.insert(takeB.left.end(), tb.left.begin(), tb.left.end());
    }
    // The silent instance's gain does not reach the other, nor the other's note this one.
    EXPECT_GT(testsupport::rms(takeA.left), 0.01);
    // Exactly zero, not merely quiet: a remaining glide or any leak from the other instance would
    // fail here.
    EXPECT_EQ(testsupport::peak(takeB.left), 0.0);
    auto ca = oxal::lv2::conductorOf(lilv_instance_get_handle(a.instance())).lock();
    auto cb = oxal::lv2::conductorOf(lilv_instance_get_handle(b.instance())).lock();
    ASSERT_TRUE(ca && cb);
    // Two different conductors show that the instances share no hidden single object; the values
    // below show that the port reached only its own.
    EXPECT_NE(ca, cb);
    EXPECT_GT(ca->parameter(Param::masterGain).value(), 0.5f);
    EXPECT_EQ(cb->parameter(Param::masterGain).value(), 0.0f);
}

// Plays the interface's part in one long conversation with a single host. The steps build on each
// other: the sound set for layer 1 early on is expected to survive the state applied at the end.
TEST(Plugin, AnswersTheUIsMessages) {
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    std::vector<Message> seen;
    host.object(0, uri::kHello, {});
    const Message* sounds = awaitMessage(host, seen, [](const Message& m) { return m.type == uri::kSounds; });
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->texts.at(uri::kLayer1Title), "17: Sine Keys");
    EXPECT_EQ(sounds->numbers.at(uri::kLayer1ID), 17);

    seen.clear();
    host.object(0, uri::kSetSound, {{uri::kLayer, P::integer, 1}, {uri::kSoundID, P::integer, double(testsupport::kSawId)}});
    // Matches on the sound's number as well as the type, so a message that still describes the old
    // sound is passed over.
    sounds = awaitMessage(host, seen, [](const Message& m) {
        return m.type == uri::kSounds && m.numbers.at(uri::kLayer1ID) == testsupport::kSawId;
    });
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->texts.at(uri::kLayer1Title), "3: Saw Pad");
    EXPECT_NE(awaitMessage(host, seen, [](const Message& m) {
                  return m.type == uri::kText && m.numbers.at(uri::kKind) == double(TextKind::soundsLoaded);
              }),
              nullptr);

    // A parameter moved by the host comes back as its heads-up text.
    seen.clear();
    // Also sets up the last step: the state applied there carries 0.75, so a state that is ignored
    // would leave 0.25 and be noticed.
    host.parameter(size_t(Param::layerMix)) = 0.25f;
    const Message* text = awaitMessage(host, seen, [](const Message& m) {
        return m.type == uri::kText && m.numbers.at(uri::kKind) == double(TextKind::parameterChanged);
    });
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->texts.at(uri::kTextBody).empty());

    // Meters move once a note sounds.
    seen.clear();
    host.midi(0, 0x90, 64, 120);
    EXPECT_NE(awaitMessage(host, seen, [](const Message& m) { return m.type == uri::kMeters && m.numbers.at(uri::kMainLeft) > 0; }),
              nullptr);

    // The state asked for, changed and applied again.
    seen.clear();
    host.object(0, uri::kRequestState, {});
    const Message* state = awaitMessage(host, seen, [](const Message& m) { return m.type == uri::kState; });
    ASSERT_NE(state, nullptr);
    const std::string body = state->texts.at(uri::kStateBody);
    auto parsed = platform::PropertyListSerialization::propertyList(body.data(), body.size());
    auto* dictionary = parsed.get<platform::PlistDictionary>();
    ASSERT_NE(dictionary, nullptr);
    // A reference into the parsed tree, like the one for the values below, so the edits change the
    // tree itself and are in the text written from it.
    auto& extended = *(*dictionary)["stateDictionaryExtended"].get<platform::PlistDictionary>();
    extended["layer2SoundID"] = int64_t(testsupport::kPackedId);
    extended["presetDescription"] = std::string("From the UI");
    auto& values = *(*dictionary)["stateDictionary"].get<platform::PlistDictionary>();
    values["layerMix"] = 0.75;
    // As a preset's state: the tree's own copy of the values would win over the edit.
    dictionary->erase("parameters");
    const auto data = platform::PropertyListSerialization::data(parsed);
    host.object(0, uri::kApplyState, {{uri::kStateBody, P::text, 0, std::string(data.begin(), data.end())}});
    // Clearing after the state is queued loses nothing, because the host handles it only in the
    // runs that follow.
    seen.clear();
    sounds = awaitMessage(host, seen, [](const Message& m) {
        return m.type == uri::kSounds && m.numbers.at(uri::kLayer2ID) == testsupport::kPackedId;
    });
    ASSERT_NE(sounds, nullptr);
    auto conductor = oxal::lv2::conductorOf(lilv_instance_get_handle(host.instance())).lock();
    EXPECT_EQ(conductor->presetDescription(), "From the UI");
    EXPECT_NEAR(conductor->parameter(Param::layerMix).value(), 0.75f, 1e-6);
    // Layer 1 was not edited in the text, so it must still have the sound set by message earlier.
    EXPECT_EQ(conductor->layer1LoadedSFZ()->id, testsupport::kSawId);
}

// After the UI's hello each meter message comes with the newest output of the first channel,
// one sample in kWaveformDecimation frames, the newest last.
TEST(Plugin, WaveformsFollowTheFirstOutputChannelOnceTheUISaidHello) {
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    std::vector<float> left;
    // Odd calls, so the kept frames fall at either end of a call.
    auto call = [&] {
        // The output is copied right after each run, so when a message is checked the recording
        // already includes the call that brought it. It starts with the first call because
        // positions count from activation.
        auto messages = host.run(255);
        left.insert(left.end(), host.left(), host.left() + 255);
        return messages;
    };
    // Renders 5100 frames without a hello and expects no waveform among the messages.
    for (int i = 0; i < 20; ++i)
        for (const auto& m : call()) EXPECT_NE(m.type, uri::kWaveform) << "a waveform before any UI";
    host.object(0, uri::kHello, {});
    host.midi(10, 0x90, 57, 120);
    int waveforms = 0, sounding = 0;
    for (int i = 0; i < 60; ++i) {
        for (const auto& m : call()) {
            if (m.type != uri::kWaveform) continue;
            ++waveforms;
            const auto& samples = m.vectors.at(uri::kSamples);
            ASSERT_EQ(samples.size(), kWaveformSamples);
            // Every kWaveformDecimation-th frame since activation is kept.
            const size_t newest = (left.size() - 1) / kWaveformDecimation * kWaveformDecimation;
            for (size_t k = 0; k < samples.size(); ++k) {
                // Distance from the newest kept frame: 0 for the last sample, one decimation step
                // more for each sample before it.
                const size_t back = (samples.size() - 1 - k) * kWaveformDecimation;
                ASSERT_EQ(samples[k], left[newest - back]) << "sample " << k;
            }
            // Counted apart from the match above, since silent waveforms would equal a silent
            // recording just as well.
            if (testsupport::peak(samples) > 0.01) ++sounding;
        }
    }
    // 60 calls of 255 frames are 15300 frames, about 0.32 seconds at 48000 Hz. At 30 a second that
    // is nearly ten messages, so 5 leaves room.
    EXPECT_GE(waveforms, 5) << "about 30 a second";
    EXPECT_GT(sounding, 0) << "the note never reached the waveform";
}

// What the UI writes as the description is part of the state a host saves and restores.
TEST(Plugin, TheUIsDescriptionIsKeptInTheSavedState) {
    PluginAssets assets;
    Host first;
    ASSERT_TRUE(first.ok());
    first.object(0, uri::kSetDescription, {{uri::kTextBody, P::text, 0, "Bells at dusk"}});
    first.run(256);
    first.object(0, uri::kSetDescription, {{uri::kTextBody, P::integer, 5}});  // not a text: ignored
    first.run(256);
    first.run(256);
    auto conductorA = oxal::lv2::conductorOf(lilv_instance_get_handle(first.instance())).lock();
    ASSERT_TRUE(conductorA);
    // The valid text was sent first, so this also shows that the malformed message did not clear
    // or replace it.
    EXPECT_EQ(conductorA->presetDescription(), "Bells at dusk");

    Host second;
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(reloadInto(first, second).empty());
    auto conductorB = oxal::lv2::conductorOf(lilv_instance_get_handle(second.instance())).lock();
    ASSERT_TRUE(conductorB);
    EXPECT_EQ(conductorB->presetDescription(), "Bells at dusk");
}

// Heads-up texts and sounds stay with the instance they belong to.
TEST(Plugin, TwoInstancesKeepTheirOwnTextsAndSounds) {
    PluginAssets assets;
    Host a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    // Both instances say hello, so b is sending to an interface too; its silence would prove
    // little otherwise.
    a.object(0, uri::kHello, {});
    b.object(0, uri::kHello, {});
    a.parameter(size_t(Param::reverbMix)) = 0.9f;
    a.object(0, uri::kSetSound, {{uri::kLayer, P::integer, 1}, {uri::kSoundID, P::integer, double(testsupport::kSawId)}});
    std::vector<Message> seenA, seenB;
    // Waits until a's text has really arrived. Only then does its absence from b's messages mean
    // something.
    ASSERT_NE(awaitMessage(a, seenA, [](const Message& m) {
                  return m.type == uri::kText && m.numbers.at(uri::kKind) == double(TextKind::parameterChanged);
              }),
              nullptr);
    // Twenty calls with pauses of 10 milliseconds give at least 200 milliseconds of real time, so
    // a stray message from a background load can still turn up.
    for (int i = 0; i < 20; ++i) {
        for (auto& m : b.run(256)) seenB.push_back(std::move(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& m : seenB) {
        EXPECT_FALSE(m.type == uri::kText && m.numbers.at(uri::kKind) == double(TextKind::parameterChanged))
            << m.texts.at(uri::kTextBody);
        if (m.type == uri::kSounds) {
            EXPECT_EQ(m.numbers.at(uri::kLayer1ID), 17);
        }
    }
    auto cb = oxal::lv2::conductorOf(lilv_instance_get_handle(b.instance())).lock();
    EXPECT_EQ(cb->layer1LoadedSFZ()->id, 17);
}

// Sounds and states then load on a thread of the plug-in's while the host keeps rendering.
TEST(Plugin, HostWithoutWorkerStillLoadsSoundsAndStates) {
    PluginAssets assets;
    Host host({.worker = false});
    ASSERT_TRUE(host.ok());
    std::vector<Message> seen;
    // A note is started before the load is requested, so the instance has something to render
    // while the sound is read.
    host.midi(0, 0x90, 60, 100);
    host.object(0, uri::kSetSound, {{uri::kLayer, P::integer, 2}, {uri::kSoundID, P::integer, double(testsupport::kSawId)}});
    EXPECT_NE(awaitMessage(host, seen, [](const Message& m) {
                  return m.type == uri::kSounds && m.numbers.at(uri::kLayer2ID) == testsupport::kSawId;
              }),
              nullptr);
    host.object(0, uri::kRequestState, {});
    const Message* state = awaitMessage(host, seen, [](const Message& m) { return m.type == uri::kState; });
    ASSERT_NE(state, nullptr);
    std::string body = state->texts.at(uri::kStateBody);
    const std::string from = "<integer>" + std::to_string(testsupport::kSawId) + "</integer>";
    // Swaps the first matching integer in the text, so layer 2's number has to be the first one
    // with that value. If none were there, replace would throw and the test would fail.
    body.replace(body.find(from), from.size(), "<integer>" + std::to_string(testsupport::kPackedId) + "</integer>");
    seen.clear();
    host.object(0, uri::kApplyState, {{uri::kStateBody, P::text, 0, body}});
    EXPECT_NE(awaitMessage(host, seen, [](const Message& m) {
                  return m.type == uri::kSounds && m.numbers.at(uri::kLayer2ID) == testsupport::kPackedId;
              }),
              nullptr);
}

// The expected tempo is 120 until the host sends a position, and afterwards the last acceptable
// one.
TEST(Plugin, HostTempoReachesTheConductor) {
    PluginAssets assets;
    Host host;
    ASSERT_TRUE(host.ok());
    auto conductor = oxal::lv2::conductorOf(lilv_instance_get_handle(host.instance())).lock();
    host.run(256);
    EXPECT_EQ(conductor->bpm(), 120);
    host.position(100, 90, 1, 0);
    host.run(256);
    EXPECT_EQ(conductor->bpm(), 90);
    // Nonsense tempos are not taken.
    for (double bpm : {0.0, -20.0, std::nan(""), 1e9}) {
        // Each bad tempo follows a good 90, so the check tells keeping the last value apart from
        // falling back to 120.
        host.position(0, bpm, 1, 4);
        host.run(64);
        EXPECT_EQ(conductor->bpm(), 90) << bpm;
    }
}

// The instance made through the binding's descriptor in this process: once cleaned up, nothing
// keeps its conductor (and with it the engine and the samples).
TEST(Plugin, ClosingAnInstanceFreesItsConductor) {
    PluginAssets assets;
    const LV2_Descriptor* d = oxal::lv2::dspDescriptor();
    UridMap urids;
    LV2_Feature map{LV2_URID__map, &urids.mapFeature};
    // LV2 feature lists end with a null pointer. The URID map is the only feature given, so the
    // instance must manage without a log or a worker from the host.
    const LV2_Feature* features[] = {&map, nullptr};
    // Repeated, so that anything left behind by one instance would meet the creation of the next.
    for (int round = 0; round < 3; ++round) {
        LV2_Handle handle = d->instantiate(d, 44100, OXAL_LV2_BUNDLE, features);
        ASSERT_NE(handle, nullptr);
        // A weak pointer, because a shared one held here would itself keep the conductor alive and
        // the check could never succeed.
        std::weak_ptr<oxal::Conductor> conductor = oxal::lv2::conductorOf(handle);
        EXPECT_FALSE(conductor.expired());
        std::array<float, 512> left{}, right{};
        // Only the two audio outputs are connected, so the run has to cope with the other ports
        // having no buffer.
        d->connect_port(handle, kOutLeft, left.data());
        d->connect_port(handle, kOutRight, right.data());
        d->activate(handle);
        d->run(handle, 512);
        // Deactivation comes before cleanup, as LV2 requires. The handle is invalid afterwards,
        // and only the weak pointer is still used.
        d->deactivate(handle);
        d->cleanup(handle);
        // Blocks queued for the main queue may hold parts a little longer; never the conductor.
        for (int i = 0; i < 100 && !conductor.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(conductor.expired()) << "round " << round;
    }
}

}  // namespace
