/*
 * Loads instruments of several formats into the sampler, plays notes through an offline engine and
 * judges the result by measured pitch and level. Helpers write the sound files, instrument
 * documents and banks into a scratch directory, a rig renders the sampler, and the expected pitch
 * follows from the sample's root key at 100 cents a semitone. Tests of refused files first load a
 * good instrument, then expect an error and play that instrument again. Notes are released and
 * rendered out between measurements, so one does not sound into the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sndfile.h>

#include <filesystem>

#include "playback/AppleSampler.h"
#include "playback/PresetBuilder.h"
#include "playback/PresetDocument.h"
#include "platform/foundation/OSLog.h"
#include "platform/units/Status.h"
#include "tests/testsupport/DLSWriter.h"
#include "tests/testsupport/EXSWriter.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace platform;
using tessaly::AppleSampler;

namespace {

// Comes from the system's sound font package; the test that plays its notes skips itself when the
// file is absent.
const std::string kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A sampler straight into an offline stereo engine at 44.1 kHz.
struct SamplerRig {
    // Declared before the engine, so it is destroyed after the engine that is connected to its
    // unit.
    AppleSampler sampler;
    testsupport::OfflineEngine offline{512};
    SamplerRig() {
        // Connected before the engine begins, so the first render already pulls from the sampler.
        offline.connect(sampler.samplerUnit);
        offline.begin();
    }
    // Gives back the left channel only. Successive calls continue the same timeline, which is why
    // callers render the tail of a note even though they drop the result.
    std::vector<float> render(size_t frames) {
        std::vector<std::vector<float>> out;
        EXPECT_TRUE(offline.renderAppending(frames, 512, out));
        return out[0];
    }
};

// A 16-bit WAV of a second of sine; with a root key (and a loop over the whole) in its instrument
// metadata when given.
std::string writeTone(const testsupport::ScratchDir& dir, const std::string& name, double hz, int channels = 1,
                      int root = -1, size_t frames = 44100, bool looped = false) {
    const std::string path = dir.path(name);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A negative root writes no instrument metadata at all, and then looped has no effect either.
    if (root >= 0) {
        SF_INSTRUMENT inst{};
        inst.basenote = root;
        inst.key_hi = 127;
        inst.velocity_lo = 0;
        inst.velocity_hi = 127;
        if (looped) {
            inst.loop_count = 1;
            inst.loops[0].mode = SF_LOOP_FORWARD;
            inst.loops[0].end = unsigned(frames);
        }
        sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof inst);
    }
    const auto tone = testsupport::sine(frames, hz, 44100, 0.5f);
    // Zero-filled, with the tone put on the last channel of each frame: in a stereo file frame 3
    // lands at index 3 * 2 + 1 = 7 and index 6 stays silent. In a mono file the two formulas meet
    // and every sample is tone.
    std::vector<float> interleaved(tone.size() * size_t(channels), 0.0f);
    // Stereo files carry the tone on the right only.
    for (size_t i = 0; i < tone.size(); ++i) interleaved[i * size_t(channels) + size_t(channels - 1)] = tone[i];
    // The length is in frames and not in single samples, so it is the same for mono and stereo.
    sf_writef_float(f, interleaved.data(), sf_count_t(tone.size()));
    sf_close(f);
    return path;
}

// The pitch of a note played for a fifth of a second; 0 when it is silent.
double playedPitch(SamplerRig& rig, int note) {
    rig.sampler.play(uint8_t(note), 100, 0);
    auto out = rig.render(8192);
    rig.sampler.stop(uint8_t(note), 0);
    // Lets the release fade, so the next note is measured alone.
    rig.render(8192);
    // Drops the first 2048 frames, about 46 ms, where the note is still starting, and measures the
    // remaining 6144.
    std::vector<float> steady(out.begin() + 2048, out.end());
    // The level is tested first, because a dominant frequency taken from silence would mean
    // nothing.
    if (testsupport::rms(steady) < 0.005) return 0;
    return testsupport::dominantFrequency(steady, 44100, 50, 4000);
}

// The string is built from the byte range, so zero bytes inside a bank are kept.
std::string writeBytes(const testsupport::ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// A one-zone instrument document over a second of 440 Hz rooted at middle C, in `dir`.
std::string writeToneDocument(const testsupport::ScratchDir& dir) {
    // The document names the sample without a directory, so it lies in the same folder as the
    // document.
    writeTone(dir, "a.wav", 440);
    auto zone = tessaly::PresetBuilder::generateDictionary(60, "a.wav", 0, 127);
    // Makes the note go on past the end of the sample while the key is held.
    zone["triggerMode"] = PlistValue("loop");
    EXPECT_EQ(tessaly::PresetBuilder::createAUPreset({zone}, dir.path("tone.aupreset"), "Tone", 0.0, 0.05),
              tessaly::PresetBuilder::Status::written);
    return dir.path("tone.aupreset");
}

// Passes only if the load throws the platform's Error with the unit's domain and the given code.
// ADD_FAILURE records a failure and does not throw, so the handler below does not swallow it.
void expectUnitError(const std::function<void()>& load, int code = kAudioUnitErr_InvalidFile) {
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), NSOSStatusErrorDomain);
        EXPECT_EQ(e.code(), code) << e.localizedDescription();
    }
}

// The counterpart for names that lead to no file: these fail in another domain, before the unit is
// involved, which lets a test tell a missing file from an unreadable one.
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
    // The bundle does not exist here, so the file can only have been found through the absolute
    // name.
    EXPECT_EQ(AppleSampler::resolve(dir.path("both"), "sf2", "/nowhere")->path(), dir.path("both.sf2"));
    EXPECT_FALSE(AppleSampler::resolve(dir.path("none"), "sf2", bundle));  // absolute, no file
    EXPECT_FALSE(AppleSampler::resolve("../both", "sf2", bundle));         // no path through the bundle
    // The bundle holds both types under this name; the type asked for decides.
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
        // An error from the unit's domain, not the one for missing files, shows that the dls was
        // found and handed over.
        EXPECT_EQ(e.domain(), NSOSStatusErrorDomain);
    }
}

// Numbers up to 127 keep MSB 121 and become the LSB. From 128 the MSB is 120 and the LSB starts
// again at 0, so 129 gives 120 and 1.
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
    // Volume is not read as an amplitude ratio, which would put 0.5 near -6 dB.
    EXPECT_FLOAT_EQ(unit.masterGain(), -45);
    sampler.setAmplitude(-6);
    EXPECT_FLOAT_EQ(unit.masterGain(), -6);
    // Setting the amplitude changes the unit's gain but leaves the remembered volume as it was.
    EXPECT_FLOAT_EQ(sampler.volume(), 0.5f);
    sampler.setPan(-0.5f);
    // Pan is scaled by 100 on its way to the unit, and so is tuning: 0.5 semitones arrive as 50
    // cents.
    EXPECT_FLOAT_EQ(unit.stereoPan(), -50);
    sampler.setTuning(0.5f);
    EXPECT_FLOAT_EQ(unit.globalTuning(), 50);
    EXPECT_FLOAT_EQ(sampler.tuning(), 0.5f);
}

TEST(AppleSampler, ArgumentsOutsideTheirRangeAndUnreadableFilesAreRefused) {
    testsupport::ScratchDir dir;
    AppleSampler sampler;
    // Each of the first three calls has a single argument out of range. Bank 5 further down is a
    // number the range allows but the file does not contain.
    EXPECT_THROW(sampler.loadSoundFontOfType(URL(kSoundFont), 256, 121), Error);
    EXPECT_THROW(sampler.loadSoundFontOfType(URL(kSoundFont), 0, -1), Error);
    EXPECT_THROW(sampler.loadSoundFont("/usr/share/sounds/sf2/TimGM6mb", 0, -1, "/"), Error);
    // The length is given because the text contains zero bytes, where a plain C string would end.
    // The header announces 16 bytes after its size field, but only 8 follow.
    const std::string damaged = dir.write("bad.sf2", std::string("RIFF\x10\0\0\0sfbkLIST", 16));
    EXPECT_THROW(sampler.loadInstrumentURL(URL(damaged)), Error);
    EXPECT_THROW(sampler.loadSoundFontOfType(URL(kSoundFont), 0, 5), Error);  // no such bank
    // An instrument document that is a FIFO (would block the loader) or larger than the reader's cap.
    const std::string fifo = (dir.root() / "pipe.aupreset").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(sampler.loadInstrumentURL(URL(fifo)), Error);
    // One byte over the limit, so size alone is enough for the refusal.
    EXPECT_THROW(sampler.loadInstrumentURL(URL(dir.write("huge.aupreset", std::string(tessaly::kMaximumPresetDocumentBytes + 1, ' ')))),
                 Error);
    // Nothing to load: the list keeps naming what is loaded.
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
        // Leaves out the first 4410 frames, a tenth of a second, where a wind sound is still
        // building up.
        std::vector<float> steady(out.begin() + 4410, out.end());
        ASSERT_GT(testsupport::rms(steady), 0.005) << note;
        double want = 440 * std::pow(2.0, (note - 69) / 12.0);
        // The search runs from 0.7 to 1.4 times the wanted pitch, which keeps the octave below and
        // the second harmonic out of it. For key 60 that is about 183 to 366 Hz around 261.6 Hz.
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
    // A buffer's length is separate from its capacity, so it has to be set for the samples to
    // count as content.
    tone->setFrameLength(44100);
    // The file object is a temporary that goes away at the end of this statement, before the
    // instrument load reads the WAV.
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
    // The root key plays the sample as it is, 440 Hz; key 81 is twelve semitones higher and must
    // give 880 Hz.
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

// Only the last document names a file for the sample its zone uses, Sample:7 for waveform 7. Its
// key of 300 is no reason to refuse it: the reader falls back to a usable bound instead.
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
            // A refusal has to come with a reason.
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(AppleSampler, AudioFilesBecomeZonesByTheirOrderOrTheirMetadata) {
    testsupport::ScratchDir dir;
    auto open = [&](const std::string& path) { return AVAudioFile::forReading(URL(path)); };
    // Both files hold the same tone, so the pitch heard tells which zone's root a key was measured
    // from.
    const auto a = writeTone(dir, "a.wav", 440), b = writeTone(dir, "b.wav", 440);
    const auto rooted = writeTone(dir, "rooted.wav", 440, 1, 69);
    // The left channel of this file is silent while the rig listens to the left output, so hearing
    // 440 Hz shows that the right channel's content is used and reaches both sides of the
    // measurement.
    const auto right = writeTone(dir, "right.wav", 440, 2);
    // Expected pitches around the 440 Hz tone. In the mixed case key 68 is seven semitones above
    // the plain file's root at 61, about 659 Hz, while key 69 belongs to the rooted file and drops
    // back to 440.
    auto semitones = [](int n) { return 440 * std::pow(2.0, n / 12.0); };
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::vector<std::pair<int, double>> notes;  // key and the pitch heard (0: silent)
    } cases[] = {
        // One file plays everywhere at its own pitch on middle C.
        {"one file", {a}, {{60, 440}, {48, 220}, {72, 880}}},
        // In list order: the first on middle C (and below), the second from C#4 up.
        {"two files", {a, b}, {{60, 440}, {48, 220}, {61, 440}, {73, 880}}},
        {"a root key of its own", {rooted}, {{69, 440}, {57, 220}, {81, 880}}},
        // The plain file takes its place in the list (C#4) and the keys up to the other's root.
        {"metadata among plain files", {rooted, a}, {{61, 440}, {68, semitones(7)}, {69, 440}, {70, semitones(1)}}},
        {"right channel only", {right}, {{60, 440}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sampler for each case, so no zones are left from the one before.
        SamplerRig rig;
        std::vector<std::shared_ptr<AVAudioFile>> files;
        for (const auto& f : c.files) files.push_back(open(f));
        rig.sampler.loadAudioFiles(files);
        EXPECT_EQ(rig.sampler.audioFiles().size(), files.size());
        for (auto [note, want] : c.notes) {
            const double hz = playedPitch(rig, note);
            if (want == 0) EXPECT_EQ(hz, 0) << note;
            else EXPECT_LT(std::fabs(testsupport::cents(hz, want)), 5) << note << ": " << hz;
        }
    }
}

TEST(AppleSampler, AnAudioFileLoopsWhereItsMetadataSays) {
    testsupport::ScratchDir dir;
    // A tenth of a second, 441 Hz: a whole number of periods, so the loop is seamless.
    for (bool looped : {false, true}) {
        SamplerRig rig;
        rig.sampler.loadAudioFile(
            AVAudioFile::forReading(URL(writeTone(dir, looped ? "l.wav" : "o.wav", 441, 1, 60, 4410, looped))));
        rig.sampler.play(60, 100, 0);
        const auto out = rig.render(22050);
        // Starts at frame 17640, 0.4 s in. The sample itself lasts 4410 frames, so sound this late
        // can only come from the loop.
        const std::vector<float> late(out.begin() + 17640, out.end());
        if (looped) EXPECT_GT(testsupport::rms(late), 0.05);
        else EXPECT_LT(testsupport::rms(late), 1e-4);
    }
}

TEST(AppleSampler, UnreadableAudioFilesFailAndLeaveTheInstrument) {
    testsupport::ScratchDir dir;
    SamplerRig rig;
    rig.sampler.loadAudioFile(AVAudioFile::forReading(URL(writeTone(dir, "a.wav", 440))));
    // One unreadable file refuses the whole list even when the other is good, and an empty list is
    // refused as well. The missing file is reported with the same code as the unreadable ones.
    const std::vector<std::vector<URL>> refused = {
        {URL(dir.write("text.wav", "not audio at all"))},
        {URL(dir.path("missing.wav"))},
        {URL(writeTone(dir, "b.wav", 440)), URL(dir.write("empty.wav", ""))},
        {},
    };
    for (const auto& urls : refused) {
        try {
            rig.sampler.samplerUnit->loadAudioFiles(urls);
            ADD_FAILURE() << "loaded " << urls.size();
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), NSOSStatusErrorDomain);
            EXPECT_EQ(e.code(), kAudioUnitErr_InvalidFile);
        }
    }
    // Checked after all four refusals together: the first instrument is still loaded and in tune.
    EXPECT_LT(std::fabs(testsupport::cents(playedPitch(rig, 60), 440)), 5);
}

TEST(AppleSampler, LoadingKeepsGainPanAndTuning) {
    testsupport::ScratchDir dir;
    writeToneDocument(dir);
    const auto wav = dir.path("a.wav");
    // Covers loaders that reset the unit, one that does not, and the reset alone. The WAV is the
    // one writeToneDocument left beside its document.
    const std::vector<std::pair<std::string, std::function<void(AppleSampler&)>>> loads = {
        {"audio file", [&](AppleSampler& s) { s.loadAudioFile(AVAudioFile::forReading(URL(wav))); }},
        {"instrument, then reset", [&](AppleSampler& s) { s.loadInstrumentURL(URL(dir.path("tone.aupreset"))); }},
        {"instrument, no reset", [&](AppleSampler& s) { s.loadInstrumentAt(URL(dir.path("tone.aupreset"))); }},
        {"wav by name", [&](AppleSampler& s) { s.loadWav("a", dir.root().string()); }},
        {"the sampler's reset", [&](AppleSampler& s) {
             s.loadAudioFile(AVAudioFile::forReading(URL(wav)));
             s.resetSampler();
         }},
    };
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        SamplerRig rig;
        // Set before the load and rendered once, so the settings are in force when the load
        // replaces the instrument.
        rig.sampler.setAmplitude(-6);
        rig.sampler.setPan(-0.5f);
        rig.sampler.setTuning(0.5f);
        rig.render(1024);
        load(rig.sampler);
        EXPECT_FLOAT_EQ(rig.sampler.amplitude(), -6);
        EXPECT_FLOAT_EQ(rig.sampler.pan(), -0.5f);
        EXPECT_FLOAT_EQ(rig.sampler.tuning(), 0.5f);
        // The unit is asked as well as the sampler: the sampler's own numbers could survive while
        // the unit's went back to their defaults.
        auto& unit = rig.sampler.samplerUnit->unit();
        EXPECT_FLOAT_EQ(unit.masterGain(), -6);
        EXPECT_FLOAT_EQ(unit.stereoPan(), -50);
        EXPECT_FLOAT_EQ(unit.globalTuning(), 50);
        // And they are heard: half a semitone up, quieter on the right.
        rig.sampler.play(60, 100, 0);
        std::vector<std::vector<float>> out;
        // Goes to the engine directly because both channels are needed and the rig's render
        // returns only the left.
        ASSERT_TRUE(rig.offline.renderAppending(8192, 512, out));
        const std::vector<float> left(out[0].begin() + 2048, out[0].end()), rightSide(out[1].begin() + 2048, out[1].end());
        // Half a semitone above 440 Hz is about 452.9 Hz, 50 cents up; what is left after taking
        // off 50 must be within 5.
        EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(left, 44100, 300, 600), 440) - 50), 5);
        EXPECT_NEAR(testsupport::rms(rightSide) / testsupport::rms(left), 0.5, 0.05);
    }
}

TEST(AppleSampler, DLSBankPlaysItsNotesAtTheirPitches) {
    testsupport::ScratchDir dir;
    writeBytes(dir, "sine.dls", testsupport::dlsBank());  // 440 Hz rooted at A4
    const std::vector<std::pair<std::string, std::function<void(AppleSampler&)>>> loads = {
        {"instrument file", [&](AppleSampler& s) { s.loadInstrumentURL(URL(dir.path("sine.dls"))); }},
        // No sf2 of that name: the resolver falls back to the dls.
        {"bank by name", [&](AppleSampler& s) { s.loadSoundFont("sine", 0, 0, dir.root().string()); }},
        {"bank by location", [&](AppleSampler& s) { s.loadSoundFontOfType(URL(dir.path("sine.dls")), 0, 121); }},
    };
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        SamplerRig rig;
        load(rig.sampler);
        for (int note : {69, 57, 81}) {
            // Key 57 is an octave under the root and gives 220 Hz, key 81 an octave over it, 880
            // Hz.
            const double want = 440 * std::pow(2.0, (note - 69) / 12.0);
            EXPECT_LT(std::fabs(testsupport::cents(playedPitch(rig, note), want)), 5) << note;
        }
    }
}

TEST(AppleSampler, DamagedDLSBanksFailAndLeaveTheInstrumentPlaying) {
    testsupport::ScratchDir dir;
    const auto whole = testsupport::dlsBank();
    // Overwrites the size field of the chunk with this id in a copy of the bank, leaving all other
    // bytes alone. The id must occur in the bank, since the position found is used unchecked.
    auto resized = [&](const char id[4], uint32_t size) {
        auto b = whole;
        testsupport::dlsSetSize(b, *testsupport::dlsChunkSizeAt(b, id), size);
        return b;
    };
    // The first bytes of the bank, with size fields that still describe the whole.
    auto cut = [&](size_t size) { return std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(size)); };
    // The library itself takes the banks cut after their instruments and plays what it finds.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged = {
        {"cut in the instruments", cut(300)},
        {"cut in the wave data", cut(whole.size() / 2)},
        {"one byte short", cut(whole.size() - 1)},
        {"cut inside the header", cut(11)},
        {"a RIFF larger than the file", resized("RIFF", uint32_t(whole.size()))},
        {"a RIFF ending inside its chunks", resized("RIFF", uint32_t(whole.size() / 2))},
        {"sample data past its wave", resized("data", 100000)},
        {"an odd list size", resized("LIST", 3)},
    };
    // One sampler goes through all the cases, so what plays after each refusal has also survived
    // the earlier ones.
    SamplerRig rig;
    rig.sampler.loadInstrumentURL(URL(writeBytes(dir, "good.dls", whole)));
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        const std::string path = writeBytes(dir, "bad.dls", bytes);
        expectUnitError([&] { rig.sampler.loadInstrumentURL(URL(path)); });
        // Created after the first load, so the count below covers only the messages of the second.
        platform::CapturingLogSink log;
        expectUnitError([&] { rig.sampler.loadSoundFontOfType(URL(path), 0, 121); });
        EXPECT_EQ(log.count("Error loading SoundFont file://" + path), 1u);
        EXPECT_LT(std::fabs(testsupport::cents(playedPitch(rig, 69), 440)), 5);
    }
}

TEST(AppleSampler, FormatsNoLibraryReadsAreRefusedAsNotFoundOrUnreadable) {
    testsupport::ScratchDir dir;
    // Files of the types the unit does not read, each holding a bank it could read.
    const auto bank = testsupport::dlsBank();
    // The content is a readable bank in each file, so a refusal can only be about the file's type,
    // not about damage.
    for (const char* name : {"piano.exs", "kit.gig", "strings.sfz", "bare"}) writeBytes(dir, name, bank);
    struct Case {
        std::string name;
        std::function<void(AppleSampler&)> load;
        bool notFound;  // else the unit's unreadable-file error
        std::string logged;
    } cases[] = {
        {"EXS by a name the bundle lacks", [](AppleSampler& s) { s.loadEXS24("no-such-piano"); }, true,
         "File not found: no-such-piano"},
        {"EXS at an absolute name", [&](AppleSampler& s) { s.loadEXS24(dir.path("piano")); }, false, ""},
        {"EXS by path", [&](AppleSampler& s) { s.loadPath(dir.path("piano.exs")); }, false, ""},
        {"EXS by type from a bundle", [&](AppleSampler& s) { s.loadInstrument("piano", "exs", dir.root().string()); },
         false, ""},
        {"another instrument type", [&](AppleSampler& s) { s.loadInstrumentURL(URL(dir.path("kit.gig"))); }, false, ""},
        {"a type read elsewhere", [&](AppleSampler& s) { s.loadInstrumentAt(URL(dir.path("strings.sfz"))); }, false, ""},
        {"no extension", [&](AppleSampler& s) { s.loadInstrumentURL(URL(dir.path("bare"))); }, false, ""},
    };
    SamplerRig rig;
    // The instrument that has to keep playing at 440 Hz on middle C after each refused load.
    rig.sampler.loadInstrumentURL(URL(writeToneDocument(dir)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CapturingLogSink log;
        if (c.notFound) {
            expectNotFound([&] { c.load(rig.sampler); });
            // The sampler logs the name as it was given, exactly once.
            EXPECT_EQ(log.count(c.logged), 1u);
        } else {
            expectUnitError([&] { c.load(rig.sampler); });
        }
        EXPECT_LT(std::fabs(testsupport::cents(playedPitch(rig, 60), 440)), 5);
    }
}

TEST(AppleSampler, OnlyTheResettingLoadersClearBendAndControllers) {
    testsupport::ScratchDir dir;
    const std::string document = writeToneDocument(dir);
    const std::string wav = dir.path("a.wav");
    // The two loads that keep the bend go without the sampler's reset; the last row shows that the
    // unit's own load does not clear it either, so the reset is a separate step of the other
    // loaders.
    struct Case {
        std::string name;
        std::function<void(AppleSampler&)> load;
        bool resets;
    } cases[] = {
        {"instrument, no reset", [&](AppleSampler& s) { s.loadInstrumentAt(URL(document)); }, false},
        {"instrument, then reset", [&](AppleSampler& s) { s.loadInstrumentURL(URL(document)); }, true},
        {"by path", [&](AppleSampler& s) { s.loadPath(document); }, true},
        {"audio file", [&](AppleSampler& s) { s.loadAudioFile(AVAudioFile::forReading(URL(wav))); }, true},
        {"the unit's own load", [&](AppleSampler& s) { s.samplerUnit->loadInstrument(URL(document)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SamplerRig rig;
        rig.sampler.loadInstrumentURL(URL(document));
        // A semitone up (half the default two-semitone range) and the channel volume at half.
        rig.sampler.setPitchbend(8192 + 4096, 0);
        rig.sampler.samplerUnit->sendController(7, 64, 0);
        // Lets the unit take in the bend and the controller before the reference note begins.
        rig.render(1024);
        rig.sampler.play(60, 100, 0);
        // The reference for the loudness comparison: the same note with bend and volume in force,
        // measured before the load.
        const auto bent = rig.render(8192);
        rig.sampler.stop(60, 0);
        rig.render(8192);
        c.load(rig.sampler);
        rig.sampler.play(60, 100, 0);
        const auto out = rig.render(8192);
        const std::vector<float> steady(out.begin() + 2048, out.end()), before(bent.begin() + 2048, bent.end());
        const double hz = testsupport::dominantFrequency(steady, 44100, 300, 600);
        // With the bend kept, middle C sounds a semitone up, near 466 Hz or 100 cents over the 440
        // Hz sample; after a reset it is back at 0.
        EXPECT_NEAR(testsupport::cents(hz, 440), c.resets ? 0 : 100, 5) << hz;
        // The volume controller kept or cleared with the bend: a reset restores the louder default.
        const double louder = testsupport::rms(steady) / testsupport::rms(before);
        if (c.resets) {
            EXPECT_GT(louder, 1.5);
        } else {
            EXPECT_NEAR(louder, 1, 0.1);
        }
    }
}

namespace {

// The pitch and level of a note held for a fifth of a second at a velocity; pitch 0 when silent.
std::pair<double, double> exsNote(SamplerRig& rig, int note, int velocity = 100) {
    rig.sampler.play(uint8_t(note), uint8_t(velocity), 0);
    auto out = rig.render(8192);
    rig.sampler.stop(uint8_t(note), 0);
    // Twice the tail that playedPitch renders, about 0.37 s, before the next note is struck.
    rig.render(16384);
    std::vector<float> steady(out.begin() + 2048, out.end());
    const double level = testsupport::rms(steady);
    return {level < 0.005 ? 0 : testsupport::dominantFrequency(steady, 44100, 50, 4000), level};
}

// An EXS instrument over three tones in `dir`: a low zone (220 Hz at A3, keys 0...68), and above
// it a soft zone (330 Hz, velocities 1...63) and a loud one (880 Hz at A5, 64...127).
testsupport::EXSWriterInstrument exsPiano() {
    testsupport::EXSWriterInstrument in;
    // The middle sample has its file name in the first field and an empty second one, unlike its
    // neighbours, so both ways of naming a file are tried.
    in.samples = {{"low", "low.wav", "", 44100, 44100}, {"soft.wav", "", "", 44100, 44100}, {"high", "high.wav", "", 44100, 44100}};
    testsupport::EXSWriterZone low, soft, loud;
    // Zones refer to samples by their index in the list above. The low zone sets no lowest key and
    // keeps the default.
    low.rootKey = 57, low.maxKey = 68, low.sample = 0;
    // The soft and the loud zone share the keys from 69 up, and velocity alone decides between
    // them: 63 is the last soft value, 64 the first loud one.
    soft.rootKey = 69, soft.minKey = 69, soft.minVelocity = 1, soft.maxVelocity = 63, soft.sample = 1;
    loud.rootKey = 81, loud.minKey = 69, loud.minVelocity = 64, loud.maxVelocity = 127, loud.sample = 2;
    in.zones = {low, soft, loud};
    return in;
}

// The file names must be those listed in exsPiano. The folder is made first, because the tones are
// written into it.
void writeEXSTones(const testsupport::ScratchDir& dir, const std::string& folder) {
    std::filesystem::create_directories(dir.root() / folder);
    writeTone(dir, folder + "/low.wav", 220);
    writeTone(dir, folder + "/soft.wav", 330);
    writeTone(dir, folder + "/high.wav", 880);
}

}  // namespace

TEST(AppleSampler, EXSInstrumentsPlayTheirZonesByKeyAndVelocityInEitherByteOrder) {
    testsupport::ScratchDir dir;
    writeEXSTones(dir, "set");
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        auto in = exsPiano();
        in.bigEndian = big;
        writeBytes(dir, "set/piano.exs", testsupport::exsFile(in));
        SamplerRig rig;
        // Given without its extension, which loadEXS24 supplies.
        rig.sampler.loadEXS24(dir.path("set/piano"));
        struct Played {
            int note, velocity;
            double hz;
        };
        // Key 69 tells the two upper zones apart: at velocity 40 it plays the soft sample on its
        // root, 330 Hz, and at 100 the loud one twelve semitones under its root, 880 / 2 = 440 Hz.
        for (const Played& p : {Played{57, 100, 220}, Played{45, 100, 110}, Played{69, 40, 330}, Played{69, 100, 440},
                                Played{81, 127, 880}}) {
            const auto [hz, level] = exsNote(rig, p.note, p.velocity);
            EXPECT_LT(std::fabs(testsupport::cents(hz, p.hz)), 5) << p.note << " at " << p.velocity << ": " << hz;
        }
    }
}

TEST(AppleSampler, EXSZonesTuneLoopCutAndHoldTheirSamples) {
    testsupport::ScratchDir dir;
    writeTone(dir, "a.wav", 440);
    // A tenth of a second of 441 Hz: a whole number of periods, so a loop over it is seamless.
    writeTone(dir, "short.wav", 441, 1, -1, 4410);
    struct Case {
        const char* what;
        testsupport::EXSWriterZone zone;
        const char* file;
        int note;
        double hz;       // 0: only the level is checked
        bool soundsLate;  // still sounding 0.4 s after the key went up (or, held, after the sample's end)
        bool hold = true;
    };
    // Builds a zone rooted at 69 and lets the case alter just what it is about, so the zone
    // without changes serves as the comparison for tuning, looping and one-shot alike.
    auto zone = [](auto change) {
        testsupport::EXSWriterZone z;
        z.rootKey = 69;
        change(z);
        return z;
    };
    // Coarse tuning counts semitones and fine tuning cents: 12 takes 440 Hz to 880, and -50 takes
    // it to about 427.5. With options 2 key 76 stays at 440 Hz; without it the key gives about
    // 659.
    const std::vector<Case> cases = {
        {"an octave up by coarse tuning", zone([](auto& z) { z.coarseTune = 12; }), "a.wav", 69, 880, false},
        {"a quarter tone down by fine tuning", zone([](auto& z) { z.fineTune = -50; }), "a.wav", 69, 440 * std::pow(2, -0.5 / 12), false},
        {"fixed pitch whatever the key", zone([](auto& z) { z.options = 2; }), "a.wav", 76, 440, false},
        {"the key follows without it", zone([](auto&) {}), "a.wav", 76, 440 * std::pow(2, 7 / 12.0), false},
        {"a loop sustains past the sample's end", zone([](auto& z) { z.loop = true, z.loopEnd = 4410; }), "short.wav", 69, 0, true},
        {"no loop: the sample ends", zone([](auto&) {}), "short.wav", 69, 0, false},
        {"one-shot: it plays out after the key goes up", zone([](auto& z) { z.options = 1; }), "a.wav", 69, 0, true, false},
        {"a key up ends a zone that is not one-shot", zone([](auto&) {}), "a.wav", 69, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::EXSWriterInstrument in;
        in.samples = {{"s", c.file, "", 44100, 44100}};
        in.zones = {c.zone};
        const std::string path = writeBytes(dir, "zone.exs", testsupport::exsFile(in));
        SamplerRig rig;
        rig.sampler.loadInstrumentURL(URL(path));
        // Cases with a pitch are finished here; the rest are judged only by whether they still
        // sound late.
        if (c.hz > 0) {
            EXPECT_LT(std::fabs(testsupport::cents(exsNote(rig, c.note).first, c.hz)), 5);
            continue;
        }
        rig.sampler.play(uint8_t(c.note), 100, 0);
        // The key goes up after 2048 frames. The one-second sample is longer than the 24098 frames
        // rendered in all, so a one-shot is still sounding at the end.
        if (!c.hold) {
            rig.render(2048);
            rig.sampler.stop(uint8_t(c.note), 0);
        }
        const auto out = rig.render(22050);
        // The last tenth of a second of the half second rendered, starting 0.4 s in.
        const std::vector<float> late(out.end() - 4410, out.end());
        if (c.soundsLate)
            EXPECT_GT(testsupport::rms(late), 0.05);
        else
            EXPECT_LT(testsupport::rms(late), 1e-3);
    }
}

TEST(AppleSampler, EXSSamplesAreFoundBesideInTheirFolderOrWhereTheyWereAndAMissingOneRefusesTheInstrument) {
    testsupport::ScratchDir dir;
    writeEXSTones(dir, "beside");
    writeEXSTones(dir, "kit/Samples");
    writeEXSTones(dir, "elsewhere");
    std::filesystem::create_directories(dir.root() / "moved");
    // The samples start with no folder of their own, so the first two instruments depend on the
    // files lying beside them or in the Samples folder.
    auto in = exsPiano();
    const std::string beside = writeBytes(dir, "beside/piano.exs", testsupport::exsFile(in));
    const std::string kit = writeBytes(dir, "kit/piano.exs", testsupport::exsFile(in));
    // The moved folder holds no sound files, so this instrument can only find them where its
    // samples say they were.
    for (auto& sample : in.samples) sample.folder = dir.path("elsewhere");
    const std::string moved = writeBytes(dir, "moved/piano.exs", testsupport::exsFile(in));
    // Only the third sample loses its file. The other two can still be found, yet the instrument
    // has to be refused as a whole.
    in.samples[2].folder = dir.path("nowhere");
    const std::string missing = writeBytes(dir, "moved/lost.exs", testsupport::exsFile(in));
    SamplerRig rig;
    for (const std::string& path : {beside, kit, moved}) {
        SCOPED_TRACE(path);
        rig.sampler.loadInstrumentURL(URL(path));
        // At the default velocity of 100 key 69 uses high.wav, an octave under its root, so 440 Hz
        // shows that the right file was found.
        EXPECT_LT(std::fabs(testsupport::cents(exsNote(rig, 69).first, 440)), 5);
    }
    // Loaded again as the instrument that must outlast the failed load.
    rig.sampler.loadInstrumentURL(URL(beside));
    try {
        rig.sampler.loadInstrumentURL(URL(missing));
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), kAudioUnitErr_InvalidFile);
        // The message names the file that could not be found.
        EXPECT_NE(e.localizedDescription().find("high.wav"), std::string::npos) << e.localizedDescription();
    }
    // The instrument before plays on.
    EXPECT_LT(std::fabs(testsupport::cents(exsNote(rig, 57).first, 220)), 5);
}

