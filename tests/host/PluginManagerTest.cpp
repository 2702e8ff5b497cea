// Plug-in lookup by text or code, in-process registration, and the SFZ writer (also read back
// by the sampler's loader).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "host/HelperExtensions.h"
#include "host/PluginManager.h"
#include "host/SFZGenerator.h"
#include "platform/foundation/Console.h"
#include "sampler/SamplerData.h"
#include "tests/testsupport/Scratch.h"

using namespace vantor;

TEST(PluginManager, TypesAndDescriptions) {
    EXPECT_EQ(pluginType(2), PluginType::midiInstrument);
    EXPECT_FALSE(pluginType(5));
    EXPECT_FALSE(pluginType(0x61756D75));
    const std::vector<std::pair<PluginType, uint32_t>> codes = {
        {PluginType::generator, 0x6175676E},   {PluginType::effect, 0x61756678},
        {PluginType::midiInstrument, 0x61756D75}, {PluginType::midiEffect, 0x61756D66},
        {PluginType::midiProcessor, 0x61756D69},
    };
    for (auto [type, code] : codes) EXPECT_EQ(kAudioUnitType(type), code);

    EXPECT_EQ(PluginManager::getComponentDescription(std::nullopt, std::nullopt, std::nullopt),
              platform::AudioComponentDescription{});
    platform::CapturingConsole console;
    auto d = PluginManager::getComponentDescription(PluginType::effect, std::string("Tsly"), std::string("gain"));
    EXPECT_EQ(d.componentType, 0x61756678u);
    EXPECT_EQ(d.componentManufacturer, 0x54736C79u);
    EXPECT_EQ(d.componentSubType, 0x6761696Eu);
    EXPECT_EQ(d.componentFlags | d.componentFlagsMask, 0u);
    EXPECT_TRUE(console.lines().empty());
    // A manufacturer that is not four characters means any, silently; a bad subtype is '????'.
    d = PluginManager::getComponentDescription(PluginType::effect, std::string("Ts"), std::string("ga"));
    EXPECT_EQ(d.componentManufacturer, 0u);
    EXPECT_EQ(d.componentSubType, kUnknownFourCC);
    EXPECT_EQ(console.lines().size(), 1u);
}

TEST(PluginManager, RegistersAndFindsComponents) {
    PluginManager registered = PluginManager::registering<platform::AUAudioUnit>(PluginType::midiInstrument, "Hstl", "pmt1");
    ASSERT_EQ(registered.components.size(), 1u);
    EXPECT_EQ(registered.components[0].name, "Hstl: pmt1 ");
    EXPECT_EQ(registered.components[0].version, 0xFFFFFFFFu);
    EXPECT_NE(platform::AUAudioUnit::instantiate(registered.components[0].description), nullptr);

    PluginManager::registering<platform::AUAudioUnit>(PluginType::midiInstrument, "Hstl", "pmt2");
    EXPECT_EQ(PluginManager(PluginType::midiInstrument, std::string("Hstl"), std::nullopt).components.size(), 2u);
    EXPECT_EQ(PluginManager(PluginType::midiInstrument, std::string("Hstl"), std::string("pmt2")).components.size(), 1u);
    EXPECT_TRUE(PluginManager(PluginType::effect, std::string("Hstl"), std::nullopt).components.empty());
    EXPECT_EQ(PluginManager::getAVComponents(platform::AudioComponentRegistry::shared(), PluginType::midiInstrument,
                                             0x4873746Cu, 0)
                  .size(),
              2u);
}

namespace {

void writeMonoWav(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
}

const char* kTwoOctaves =
    "<group> lokey=21 hikey=32 pitch_keycenter=9\n"
    "<region> start=0 end=1745 loop_mode=loop_continuous loop_start=10 loop_end=100 sample=folder/27.5.wav\n"
    "<group> lokey=33 hikey=44 pitch_keycenter=21\n"
    "<region> start=0 end=1745 loop_mode=loop_continuous loop_start=10 loop_end=100 sample=folder/55.0.wav";
}

TEST(SFZGenerator, WholeTexts) {
    EXPECT_EQ(SFZGenerator::generateSFZ("folder/", "", 27.5f, 2, 21, 10, 100, SFZLoopMode::loop_continuous, false),
              kTwoOctaves);
    EXPECT_EQ(SFZGenerator::generateSFZ("", "-pad", 27.5f, 2, 0, 10, 100, SFZLoopMode::noLoop, true),
              "<group> lokey=0 hikey=11 pitch_keycenter=9\n<region> start=0 end=1745 sample=27-pad.wav\n"
              "<group> lokey=12 hikey=23 pitch_keycenter=21\n<region> start=0 end=1745 sample=55-pad.wav");
    EXPECT_EQ(SFZGenerator::generateSFZ("", "", 27.5f, 0, 0, 10, 100, SFZLoopMode::noLoop, false), "");
    // Keys outside the note range, a refused region or a frequency with no whole value: no text.
    EXPECT_FALSE(SFZGenerator::generateSFZ("", "", 27.5f, 1, -1, 10, 100, SFZLoopMode::noLoop, false));
    EXPECT_FALSE(SFZGenerator::generateSFZ("", "", 27.5f, 11, 0, 10, 100, SFZLoopMode::noLoop, false));
    EXPECT_FALSE(SFZGenerator::generateSFZ("", "", 27.5f, 1, 0, 10, 10, SFZLoopMode::noLoop, false));
    EXPECT_FALSE(SFZGenerator::generateSFZ("", "", 3e38f, 2, 0, 10, 100, SFZLoopMode::noLoop, true));
}

TEST(SFZGenerator, RegionLinesAndFrequencyTexts) {
    EXPECT_EQ(SFZGenerator::generateRegionLine(0, 10, SFZLoopMode::noLoop, 1, 2, "a b/c.wav"),
              "<region> start=0 end=10 sample=a b/c.wav");
    struct Refused {
        uint64_t start, end, loopStart, loopEnd;
        SFZLoopMode mode;
    };
    for (const Refused& r : std::vector<Refused>{{0, 10, 5, 5, SFZLoopMode::noLoop},
                                                  {0, 10, 6, 5, SFZLoopMode::loop_continuous},
                                                  {10, 10, 1, 5, SFZLoopMode::loop_continuous},
                                                  {11, 10, 1, 5, SFZLoopMode::noLoop}}) {
        platform::CapturingConsole console;
        EXPECT_FALSE(SFZGenerator::generateRegionLine(r.start, r.end, r.mode, r.loopStart, r.loopEnd, "x.wav"));
        EXPECT_TRUE(console.contains("end points must be greater than start points"));
    }
    struct Text {
        float frequency;
        bool roundInts;
        std::optional<std::string> text;
    };
    for (const Text& t : std::vector<Text>{{27.5f, false, "27.5"},
                                           {55.0f, false, "55.0"},
                                           {0.1f, false, "0.1"},
                                           {1e20f, false, "1e+20"},
                                           {27.5f, true, "27"},
                                           {-3.7f, true, "-3"},
                                           {std::nanf(""), true, std::nullopt},
                                           {HUGE_VALF, true, std::nullopt},
                                           {1e19f, true, std::nullopt}})
        EXPECT_EQ(SFZGenerator::frequencyText(t.frequency, t.roundInts), t.text) << t.frequency;
    EXPECT_EQ(sfzLoopMode("noLoop"), SFZLoopMode::noLoop);
    EXPECT_EQ(sfzLoopMode("loop_continuous"), SFZLoopMode::loop_continuous);
    EXPECT_FALSE(sfzLoopMode("no_loop"));
}

TEST(SFZGenerator, WrittenTextLoadsBackToTheSameRegions) {
    testsupport::ScratchDir dir("tessaly-sfzgen");
    std::filesystem::create_directories(dir.path("folder"));
    for (const char* name : {"folder/27.5.wav", "folder/55.0.wav"})
        writeMonoWav(dir.path(name), std::vector<float>(2000, 0.25f));
    const std::string sfz = dir.write(
        "set.sfz", *SFZGenerator::generateSFZ("folder/", "", 27.5f, 2, 21, 10, 100, SFZLoopMode::loop_continuous, false));

    tessaly::SamplerData data;
    const auto report = data.loadSFZ(platform::URL::fileURLWithPath(sfz));
    EXPECT_EQ(report.regions, 2);
    EXPECT_EQ(report.samplesLoaded, 2);
    EXPECT_EQ(report.samplesFailed, 0);
    const auto& buffers = data.coreDataRef()->sampleBufferList;
    ASSERT_EQ(buffers.size(), 2u);
    const int expected[2][3] = {{9, 21, 32}, {21, 33, 44}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(buffers[i]->noteNumber, expected[i][0]);
        EXPECT_EQ(buffers[i]->minimumNoteNumber, expected[i][1]);
        EXPECT_EQ(buffers[i]->maximumNoteNumber, expected[i][2]);
        EXPECT_TRUE(buffers[i]->isLooping);
        EXPECT_FLOAT_EQ(buffers[i]->loopStartPoint, 10);
        EXPECT_FLOAT_EQ(buffers[i]->loopEndPoint, 100);
    }
}
