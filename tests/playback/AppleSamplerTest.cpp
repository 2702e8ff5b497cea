#include <gtest/gtest.h>

#include <filesystem>

#include "playback/AppleSampler.h"
#include "playback/PresetBuilder.h"
#include "playback/PresetDocument.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace platform;
using tessaly::AppleSampler;

namespace {

const std::string kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A sampler straight into an offline stereo engine at 44.1 kHz.
struct SamplerRig {
    AppleSampler sampler;
    testsupport::OfflineEngine offline{512};
    SamplerRig() {
        offline.connect(sampler.samplerUnit);
        offline.begin();
    }
    std::vector<float> render(size_t frames) {
        std::vector<std::vector<float>> out;
        EXPECT_TRUE(offline.renderAppending(frames, 512, out));
        return out[0];
    }
};

void expectNotFound(const std::function<void()>& load) {
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "NSURLErrorDomain");
        EXPECT_EQ(e.code(), 256);
    }
}

}  // namespace

TEST(AppleSampler, ResolverPrefersAbsoluteFilesThenTheBundle) {
    testsupport::ScratchDir dir;
    dir.write("both.sf2", "x");
    dir.write("both.dls", "x");
    dir.write("only.dls", "x");
    const std::string bundle = dir.root().string();
    EXPECT_EQ(AppleSampler::resolve(dir.path("both"), "sf2", "/nowhere")->path(), dir.path("both.sf2"));
    EXPECT_FALSE(AppleSampler::resolve(dir.path("none"), "sf2", bundle));  // absolute, no file
    EXPECT_FALSE(AppleSampler::resolve("../both", "sf2", bundle));         // no path through the bundle
    EXPECT_EQ(AppleSampler::resolve("both", "sf2", bundle)->path(), bundle + "/both.sf2");
    AppleSampler sampler;
    expectNotFound([&] { sampler.loadSoundFont("neither", 0, 0, bundle); });
    expectNotFound([&] { sampler.loadMelodicSoundFont("neither", 0, bundle); });
    expectNotFound([&] { sampler.loadInstrument("neither", "aupreset", bundle); });
    expectNotFound([&] { sampler.loadWav("neither", bundle); });
    // Only the dls resource: that one is tried (and, not being a bank, refused by the unit).
    try {
        sampler.loadSoundFont("only", 0, 0, bundle);
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), NSOSStatusErrorDomain);
    }
}

TEST(AppleSampler, BankNumbersSelectMSBAndLSB) {
    struct Case {
        int bank;
        uint8_t msb, lsb;
    } cases[] = {{0, 121, 0}, {127, 121, 127}, {128, 120, 0}, {129, 120, 1}, {130, 120, 2}};
    for (auto c : cases) {
        auto [msb, lsb] = AppleSampler::bankSelect(c.bank);
        EXPECT_EQ(msb, c.msb) << c.bank;
        EXPECT_EQ(lsb, c.lsb) << c.bank;
    }
}

TEST(AppleSampler, GainPanAndTuningReachTheUnit) {
    AppleSampler sampler;
    auto& unit = sampler.samplerUnit->unit();
    EXPECT_FLOAT_EQ(unit.masterGain(), 0);
    EXPECT_FLOAT_EQ(unit.stereoPan(), 0);
    sampler.setVolume(0.5f);
    EXPECT_FLOAT_EQ(unit.masterGain(), -45);
    sampler.setAmplitude(-6);
    EXPECT_FLOAT_EQ(unit.masterGain(), -6);
    EXPECT_FLOAT_EQ(sampler.volume(), 0.5f);
    sampler.setPan(-0.5f);
    EXPECT_FLOAT_EQ(unit.stereoPan(), -50);
    sampler.setTuning(0.5f);
    EXPECT_FLOAT_EQ(unit.globalTuning(), 50);
    EXPECT_FLOAT_EQ(sampler.tuning(), 0.5f);
}

TEST(AppleSampler, ArgumentsOutsideTheirRangeAndUnreadableFilesAreRefused) {
    testsupport::ScratchDir dir;
    AppleSampler sampler;
    EXPECT_THROW(sampler.loadSoundFontOfType(URL(kSoundFont), 256, 121), Error);
    EXPECT_THROW(sampler.loadSoundFontOfType(URL(kSoundFont), 0, -1), Error);
    EXPECT_THROW(sampler.loadSoundFont("/usr/share/sounds/sf2/TimGM6mb", 0, -1, "/"), Error);
    const std::string damaged = dir.write("bad.sf2", std::string("RIFF\x10\0\0\0sfbkLIST", 16));
    EXPECT_THROW(sampler.loadInstrumentURL(URL(damaged)), Error);
    EXPECT_THROW(sampler.loadSoundFontOfType(URL(kSoundFont), 0, 5), Error);  // no such bank
    // Audio files as zones are not read: the list keeps naming what is loaded.
    sampler.setAudioFiles({nullptr});
    EXPECT_TRUE(sampler.audioFiles().empty());
}

TEST(AppleSampler, GeneralMIDISoundFontPlaysNotesAtTheirPitches) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    SamplerRig rig;
    rig.sampler.loadMelodicSoundFont(URL(kSoundFont), 73);  // flute: a clear fundamental
    for (int note : {60, 69, 76}) {
        rig.sampler.play(uint8_t(note), 100, 0);
        auto out = rig.render(22050);
        rig.sampler.stop(uint8_t(note), 0);
        rig.render(22050);  // let it die away
        std::vector<float> steady(out.begin() + 4410, out.end());
        ASSERT_GT(testsupport::rms(steady), 0.005) << note;
        double want = 440 * std::pow(2.0, (note - 69) / 12.0);
        double hz = testsupport::dominantFrequency(steady, 44100, want * 0.7, want * 1.4);
        EXPECT_LT(std::fabs(testsupport::cents(hz, want)), 15) << note << ": " << hz;
    }
    // A damaged bank leaves the loaded instrument playing.
    testsupport::ScratchDir dir;
    EXPECT_THROW(rig.sampler.loadInstrumentURL(URL(dir.write("bad.sf2", "RIFF"))), Error);
    rig.sampler.play(69, 100, 0);
    EXPECT_GT(testsupport::rms(rig.render(8192)), 0.005);
}

TEST(AppleSampler, BuilderWrittenInstrumentPlaysItsZonesAtTheirPitches) {
    testsupport::ScratchDir dir;
    // One second of 440 Hz as the zone's sample, rooted at A4, over the keys 60...84.
    auto tone = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 1), 44100);
    for (uint32_t i = 0; i < 44100; ++i) tone->floatChannelData()[0][i] = float(0.5 * std::sin(2 * testsupport::kPi * 440 * i / 44100));
    tone->setFrameLength(44100);
    AVAudioFile::forWriting(URL(dir.path("a4.wav")), {{AVFormatIDKey, double(kAudioFormatLinearPCM)},
                                                        {AVSampleRateKey, 44100.0},
                                                        {AVNumberOfChannelsKey, 1.0},
                                                        {AVLinearPCMBitDepthKey, 16.0}})
        ->write(*tone);
    auto zone = tessaly::PresetBuilder::generateDictionary(69, "a4.wav", 60, 84);
    zone["triggerMode"] = PlistValue("loop");
    ASSERT_EQ(tessaly::PresetBuilder::createAUPreset({zone}, dir.path("tone.aupreset"), "Tone", 0.0, 0.05),
              tessaly::PresetBuilder::Status::written);
    SamplerRig rig;
    rig.sampler.loadInstrumentURL(URL(dir.path("tone.aupreset")));
    for (int note : {69, 81}) {
        rig.sampler.play(uint8_t(note), 100, 0);
        auto out = rig.render(8192);
        rig.sampler.stop(uint8_t(note), 0);
        rig.render(8192);
        std::vector<float> steady(out.begin() + 2048, out.end());
        ASSERT_GT(testsupport::rms(steady), 0.005) << note;
        double want = 440 * std::pow(2.0, (note - 69) / 12.0);
        EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(steady, 44100), want)), 5) << note;
    }
    rig.sampler.play(40, 100, 0);  // outside every zone
    EXPECT_LT(testsupport::rms(rig.render(4096)), 1e-5);
}

TEST(AppleSampler, InstrumentDocumentReaderRefusesWhatIsNotAnInstrument) {
    struct Case {
        std::string bytes;
        bool readable;
    } cases[] = {
        {"", false},
        {"not a property list", false},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", false},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>file-references</key><dict/></dict></plist>", false},
        // A zone whose sample has no file reference.
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>file-references</key><dict/><key>Instrument</key>"
         "<dict><key>Layers</key><array><dict><key>Zones</key><array><dict><key>waveform</key><integer>7</integer>"
         "</dict></array></dict></array></dict></dict></plist>",
         false},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>file-references</key><dict><key>Sample:7</key>"
         "<string>x.wav</string></dict><key>Instrument</key><dict><key>Layers</key><array><dict><key>Zones</key><array>"
         "<dict><key>waveform</key><integer>7</integer><key>min key</key><integer>300</integer></dict></array></dict>"
         "</array></dict></dict></plist>",
         true},
    };
    for (const auto& c : cases) {
        std::string why;
        auto doc = tessaly::readPresetDocument(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), &why);
        EXPECT_EQ(doc.has_value(), c.readable) << c.bytes;
        if (doc) {
            EXPECT_EQ(doc->zones.at(0).minKey, 0);  // out of range: the whole keyboard
            EXPECT_EQ(doc->zones.at(0).file, "x.wav");
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}
