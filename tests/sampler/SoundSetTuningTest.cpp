// The default sound set's converter (scripts/setup.d/sound-set): what it makes of a small export
// in the sound-font editor's form, and how the installed set compares with FluidSynth rendering
// the same notes of the same sound font (skipped without the set, the font or fluidsynth).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/OSLog.h"
#include "sampler/AssetLocations.h"
#include "sampler/SamplerData.h"
#include "sampler/SoundTable.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

constexpr double kTuningRate = 44100;
constexpr const char* kTimFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct TuningTempDir {
    fs::path path;
    TuningTempDir() {
        std::string pattern = (fs::temp_directory_path() / "soundset-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TuningTempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string quotedArgument(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool onPath(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Plays `note` of a loaded engine and returns left + right.
std::vector<float> playedMix(CoreSampler& engine, unsigned note, size_t frames) {
    engine.init(kTuningRate);
    engine.playNote(note, 100);
    const auto out = testsupport::renderEngine(engine, frames);
    engine.stopNote(note, true);
    std::vector<float> mix(frames);
    for (size_t i = 0; i < frames; ++i) mix[i] = out.left[i] + out.right[i];
    return mix;
}

// The largest step between neighbouring frames of one channel of a loop's body (and into its
// first frame from the one before), and the steps the engine plays across its seam (into the
// frame it jumps back at, and from there on).
struct SeamSteps {
    double body = 0, seam = 0;
};
SeamSteps seamSteps(const CoreSampler::SampleBuffer& b, int channel) {
    const float* d = b.data.get() + size_t(channel) * size_t(b.sampleCount);
    const size_t start = size_t(b.loopStartPoint), end = size_t(b.loopEndPoint);
    SeamSteps s;
    for (size_t i = start > 0 ? start - 1 : 0; i + 1 < end; ++i) s.body = std::max(s.body, double(std::fabs(d[i + 1] - d[i])));
    s.seam = std::max(std::fabs(d[end] - d[end - 1]), std::fabs(d[start + 1] - d[end]));
    return s;
}

// ---- A small export, converted ----

void writeTestExport(const fs::path& root) {
    fs::create_directories(root / "000");
    fs::create_directories(root / "samples");
    // 441 Hz at 44.1 kHz: a period of exactly 100 frames, looped once per period.
    const size_t frames = 4000;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = 0.5f * float(std::sin(2 * testsupport::kPi * double(i) / 100.0));
        right[i] = 0.25f * float(std::sin(2 * testsupport::kPi * double(i) / 50.0));
    }
    testsupport::writeWav((root / "samples" / "Tone L.wav").string(), {left}, 44100);
    testsupport::writeWav((root / "samples" / "Tone R.wav").string(), {right}, 44100);
    // Loop ends are the loop's last frame; the right region loops elsewhere.
    std::ofstream(root / "000" / "000_Tone.sfz")
        << "// Sfz exported from a sf2 file\n\n<group>\nloop_mode=loop_continuous\n\n"
           "<region>\nsample=..\\samples\\Tone L.wav\nlokey=0 hikey=127\npitch_keycenter=69\npan=-100\n"
           "tune=30\noffset=0\nend=3999\nloop_start=1000\nloop_end=1099\n\n"
           "<region>\nsample=..\\samples\\Tone R.wav\nlokey=0 hikey=127\npitch_keycenter=69\npan=100\n"
           "tune=30\noffset=0\nend=3999\nloop_start=2000\nloop_end=2299\n\n"
           "<group>\nloop_mode=loop_continuous\n\n"
           "<region>\nsample=..\\samples\\Tone L.wav\nlokey=0 hikey=127\npitch_keycenter=60\n"
           "pitch_keytrack=50\noffset=0\nend=3999\nloop_start=1000\nloop_end=1099\n";
}

}  // namespace

TEST(SoundSetConverter, LoopsTuningAndStereoPairsPlayAsTheFontSays) {
    const fs::path script = fs::path(TESSALY_SOURCE_DIR) / "scripts" / "setup.d" / "sound-set";
    if (!onPath("wavpack") || !onPath("python3")) GTEST_SKIP() << "wavpack or python3 missing";
    TuningTempDir dir;
    writeTestExport(dir.path / "export");
    const std::string command = "python3 " + quotedArgument(script.string()) + " --convert " +
                                quotedArgument((dir.path / "export").string()) + " " +
                                quotedArgument((dir.path / "font").string()) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    SamplerData data(platform::URL::fileURLWithPath((dir.path / "font" / "000" / "000_Tone.sfz").string()));
    CoreSampler& engine = *data.coreDataRef();
    // The pair became one stereo region; the third region stays mono.
    ASSERT_EQ(engine.sampleBufferList.size(), 2u);
    const auto& stereo = *engine.sampleBufferList[0];
    ASSERT_EQ(stereo.channelCount, 2);
    EXPECT_EQ(engine.sampleBufferList[1]->channelCount, 1);
    for (const auto& b : engine.sampleBufferList) {
        ASSERT_TRUE(b->isLooping);
        for (int c = 0; c < b->channelCount; ++c) {
            const SeamSteps s = seamSteps(*b, c);
            EXPECT_LE(s.seam, s.body * 1.001 + 1e-4) << "channel " << c;
        }
    }

    // Note 69 of the pair: 441 Hz on the left and 882 Hz on the right, 30 cents up, steady across
    // many passes of the loop.
    engine.init(kTuningRate);
    engine.playNote(69, 100);
    const auto out = testsupport::renderEngine(engine, 32768);
    engine.stopNote(69, true);
    const std::vector<float> left(out.left.begin() + 8192, out.left.end());
    const std::vector<float> right(out.right.begin() + 8192, out.right.end());
    EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(left, kTuningRate, 300, 600), 441), 30, 0.5);
    EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(right, kTuningRate, 600, 1200), 882), 30, 0.5);
    // No click: no step larger than the tone's own.
    const double ownStep = 0.5 * 2 * testsupport::kPi * 441 * std::exp2(30 / 1200.0) / kTuningRate;
    double largest = 0;
    for (size_t i = 8193; i < out.left.size(); ++i)
        largest = std::max(largest, double(std::fabs(out.left[i] - out.left[i - 1])));
    EXPECT_LE(largest, ownStep * 1.02);

    // Half key tracking on a range 0-127 is exact at the middle key 63: 441 Hz at 60 moves
    // 150 cents up, not 300.
    SamplerData half(platform::URL::fileURLWithPath((dir.path / "font" / "000" / "000_Tone.sfz").string()));
    CoreSampler& second = *half.coreDataRef();
    second.sampleBufferList.erase(second.sampleBufferList.begin());
    second.buildKeyMap();
    const auto mix = playedMix(second, 63, 16384);
    EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(mix, kTuningRate, 300, 700), 441), 150, 0.5);
}

// ---- The installed set against FluidSynth ----

namespace {

struct TuningNote {
    int64_t id;
    std::string name;
    platform::URL url;
    unsigned program, note;
};

void appendVariableLength(std::string& out, uint32_t value) {
    char bytes[5];
    int n = 0;
    bytes[n++] = char(value & 0x7F);
    while (value >>= 7) bytes[n++] = char(0x80 | (value & 0x7F));
    while (n) out += bytes[--n];
}

// A one-track file at 120 beats a minute and 480 ticks a beat (960 ticks a second): each note in
// its own slot, cut off with "all sound off" so that no release reaches the next slot.
std::string tuningMIDIFile(const std::vector<TuningNote>& notes, uint32_t slotTicks, uint32_t noteTicks) {
    std::string track;
    for (const auto& n : notes) {
        appendVariableLength(track, 0);
        track += {char(0xC0), char(n.program)};
        appendVariableLength(track, 0);
        track += {char(0x90), char(n.note), char(100)};
        appendVariableLength(track, noteTicks);
        track += {char(0x80), char(n.note), char(0)};
        appendVariableLength(track, slotTicks - noteTicks);
        track += {char(0xB0), char(120), char(0)};
    }
    appendVariableLength(track, 0);
    track += {char(0xFF), char(0x2F), char(0)};
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return std::string("MThd") + be32(6) + std::string{0, 0, 0, 1, char(480 >> 8), char(480 & 0xFF)} + "MTrk" +
           be32(uint32_t(track.size())) + track;
}

// The two channels of a stereo file.
std::array<std::vector<float>, 2> readStereo(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    std::array<std::vector<float>, 2> out;
    for (size_t c = 0; c < 2; ++c) {
        out[c].resize(size_t(info.frames));
        for (size_t i = 0; i < out[c].size(); ++i)
            out[c][i] = interleaved[i * size_t(info.channels) + std::min(c, size_t(info.channels - 1))];
    }
    return out;
}

}  // namespace

TEST(DefaultSoundSet, SustainedProgramsPlayInTuneWithFluidSynthAndLoopWithoutAStep) {
    const std::string table = AssetLocations::soundTablePath();
    if (!fs::exists(table) || !fs::exists(kTimFont) || !onPath("fluidsynth"))
        GTEST_SKIP() << "needs the sound set at " << table << ", " << kTimFont << " and fluidsynth";
    const DBFileReader reader(platform::URL::fileURLWithPath(table));
    ASSERT_TRUE(reader.dbFileData().has_value());
    platform::CapturingLogSink quiet;  // the loader's lines, one a region

    // Every looping region of every program of bank 0 at its middle key.
    std::vector<TuningNote> notes;
    int seamsChecked = 0;
    for (const auto& row : *reader.dbFileData()) {
        const auto sound = SFZDefinition::make(row, AssetLocations::sfzFolderPath());
        if (!sound || sound->url.path().find("/TimGM6mb/") == std::string::npos) continue;
        SamplerData data(sound->url);
        std::set<unsigned> keys;
        for (const auto& b : data.coreDataRef()->sampleBufferList) {
            if (!b->isLooping) continue;
            for (int c = 0; c < b->channelCount; ++c) {
                const SeamSteps s = seamSteps(*b, c);
                EXPECT_LE(s.seam, s.body * 1.001 + 1e-6) << sound->name << " root " << b->noteNumber << " channel " << c;
                ++seamsChecked;
            }
            const unsigned middle = unsigned((b->minimumNoteNumber + b->maximumNoteNumber) / 2);
            if (sound->id >= 1 && sound->id <= 128 && middle >= 21 && middle <= 108) keys.insert(middle);
        }
        for (unsigned k : keys) notes.push_back({sound->id, sound->name, sound->url, unsigned(sound->id - 1), k});
    }
    ASSERT_GT(notes.size(), 100u);
    EXPECT_GT(seamsChecked, 100);

    TuningTempDir dir;
    const uint32_t slotTicks = 576, noteTicks = 528;  // 0.6 s slots, 0.55 s notes
    const size_t slotFrames = size_t(kTuningRate * 0.6), from = size_t(kTuningRate * 0.15), window = 16384;
    {
        std::ofstream(dir.path / "notes.mid", std::ios::binary) << tuningMIDIFile(notes, slotTicks, noteTicks);
    }
    const std::string wav = (dir.path / "fluid.wav").string();
    const std::string command = "fluidsynth -n -i -q -R 0 -C 0 -g 0.5 -r 44100 -F " + quotedArgument(wav) + " " +
                                quotedArgument(kTimFont) + " " + quotedArgument((dir.path / "notes.mid").string()) +
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto fluid = readStereo(wav);
    ASSERT_GE(fluid[0].size(), notes.size() * slotFrames - slotFrames / 2);

    std::map<int64_t, std::unique_ptr<SamplerData>> loaded;
    int outOfTune = 0, layered = 0, unsteady = 0, compared = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
        const TuningNote& n = notes[i];
        auto& data = loaded[n.id];
        if (!data) data = std::make_unique<SamplerData>(n.url);
        CoreSampler& engine = *data->coreDataRef();
        // The engine plays the first of several regions layered on a key, FluidSynth all of them:
        // their sums are not the same sound.
        if (engine.keyMap[n.note].size() > 1) {
            ++layered;
            continue;
        }
        engine.init(kTuningRate);
        engine.playNote(n.note, 100);
        const auto ours = testsupport::renderEngine(engine, from + window);
        engine.stopNote(n.note, true);
        const size_t at = i * slotFrames + from;
        if (at + window > fluid[0].size()) break;
        // Channel by channel: a stereo sound's two sides are different recordings (a mono one
        // plays the same on both).
        const int channels = engine.lookupSample(n.note, 100)->channelCount > 1 ? 2 : 1;
        for (int c = 0; c < channels; ++c) {
            const auto& rendered = c == 0 ? ours.left : ours.right;
            const std::vector<float> mine(rendered.begin() + long(from), rendered.end());
            const std::vector<float> theirs(fluid[size_t(c)].begin() + long(at), fluid[size_t(c)].begin() + long(at + window));
            if (testsupport::peak(mine) < 1e-4 || testsupport::peak(theirs) < 1e-4) continue;  // decayed by then
            const double f = testsupport::dominantFrequency(mine, kTuningRate, 30, 10000);
            if (f < 31) {  // no peak above the lowest fundamentals
                ++unsteady;
                continue;
            }
            const double lo = f * std::exp2(-1 / 12.0), hi = f * std::exp2(1 / 12.0);
            const double g = testsupport::dominantFrequency(theirs, kTuningRate, lo, hi);
            // A reference whose own pitch moves across the window (pitch envelope, vibrato, a
            // swept resonant filter: none of them in the one-line subset) cannot tell 5 cents.
            double lowest = 1e9, highest = 0;
            for (size_t part = 0; part < 4; ++part) {
                const std::vector<float> quarter(theirs.begin() + long(part * window / 4),
                                                 theirs.begin() + long((part + 1) * window / 4));
                const double q = testsupport::dominantFrequency(quarter, kTuningRate, lo, hi);
                lowest = std::min(lowest, q), highest = std::max(highest, q);
            }
            if (testsupport::cents(highest, lowest) > 2) {
                ++unsteady;
                continue;
            }
            const double off = testsupport::cents(f, g);
            ++compared;
            if (std::fabs(off) > 5) ++outOfTune;
            EXPECT_LE(std::fabs(off), 5.0) << n.name << " (program " << n.program << ") note " << n.note << " channel "
                                           << c << ": " << f << " Hz against " << g << " Hz";
        }
    }
    RecordProperty("layered", layered);
    RecordProperty("unsteady", unsteady);
    RecordProperty("compared", compared);
    // Not a vacuous pass: most of what is left after the skips is compared.
    EXPECT_GT(compared, int(notes.size()) / 4) << "of " << notes.size() << " notes " << layered << " layered, "
                                                << unsteady << " unsteady";
    RecordProperty("notes", int(notes.size()));
    RecordProperty("outOfTune", outOfTune);
}
