// The default sound set's converter (scripts/setup.d/sound-set): what it makes of a small export
// in the sound-font editor's form, and how the installed set compares with FluidSynth rendering
// the same notes of the same sound font (skipped without the set, the font or fluidsynth).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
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
#include "sampler/table/AssetLocations.h"
#include "sampler/SamplerData.h"
#include "sampler/table/SoundTable.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/DLSWriter.h"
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

// The layer release a converted file's header gives (seconds), or a negative value without one.
double layerRelease(const platform::URL& sfz) {
    std::ifstream in(sfz.path());
    const std::string head = "// Layer release: ";
    for (std::string line; std::getline(in, line) && line.rfind("//", 0) == 0;)
        if (line.rfind(head, 0) == 0) return std::atof(line.c_str() + head.size());
    return -1;
}

// The power (dB) of `x` from `from` for `frames`.
double levelAt(const std::vector<float>& x, size_t from, size_t frames) {
    return testsupport::toDecibels(testsupport::rms(x.data() + from, std::min(frames, x.size() - from)));
}

// A preset of the test sound font: its program, its global zone's attenuation and its own zone's
// (centibels), and its own zone's further generators (number, amount) and modulators (source,
// destination, amount, amount's source, transform).
struct TestPreset {
    int program, global, own;
    std::vector<std::array<int, 2>> generators = {};
    std::vector<std::array<int, 5>> modulators = {};
};

// A sound font of the tone of "Tone L.wav" (period 100, loop 1000-1100) whose presets play it over
// every key through one instrument.
void writeTestSoundFont(const fs::path& path, const std::vector<float>& tone, const std::vector<TestPreset>& presets) {
    using testsupport::dls::chunk, testsupport::dls::le, testsupport::dls::list;
    auto name = [](std::vector<uint8_t>& out, const std::string& text) {
        for (size_t i = 0; i < 20; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
    };
    auto generator = [](std::vector<uint8_t>& out, uint16_t which, int amount) {
        le(out, which, 2);
        le(out, uint16_t(int16_t(amount)), 2);
    };
    std::vector<uint8_t> pcm;
    for (float v : tone) le(pcm, uint16_t(int16_t(std::lround(v * 32767))), 2);
    pcm.resize(pcm.size() + 2 * 46, 0);  // the zeros every sample is followed by
    std::vector<uint8_t> phdr, pbag, pgen, pmod;
    for (const auto& p : presets) {
        name(phdr, "P" + std::to_string(p.program));
        for (uint32_t v : {uint32_t(p.program), 0u, uint32_t(pbag.size() / 4)}) le(phdr, v, 2);
        for (int i = 0; i < 3; ++i) le(phdr, 0, 4);
        // A zone's own value stands for the global zone's: one of 0 is left out.
        le(pbag, uint32_t(pgen.size() / 4), 2), le(pbag, uint32_t(pmod.size() / 10), 2);
        if (p.global) generator(pgen, 48, p.global);  // initialAttenuation
        le(pbag, uint32_t(pgen.size() / 4), 2), le(pbag, uint32_t(pmod.size() / 10), 2);
        if (p.own) generator(pgen, 48, p.own);
        for (const auto& [which, amount] : p.generators) generator(pgen, uint16_t(which), amount);
        for (const auto& m : p.modulators) {
            le(pmod, uint16_t(m[0]), 2), le(pmod, uint16_t(m[1]), 2), le(pmod, uint16_t(int16_t(m[2])), 2);
            le(pmod, uint16_t(m[3]), 2), le(pmod, uint16_t(m[4]), 2);
        }
        generator(pgen, 41, 0);  // instrument
    }
    name(phdr, "EOP");
    for (uint32_t v : {0u, 0u, uint32_t(pbag.size() / 4)}) le(phdr, v, 2);
    for (int i = 0; i < 3; ++i) le(phdr, 0, 4);
    le(pbag, uint32_t(pgen.size() / 4), 2), le(pbag, uint32_t(pmod.size() / 10), 2);
    generator(pgen, 0, 0);
    pmod.resize(pmod.size() + 10, 0);
    std::vector<uint8_t> inst, ibag, igen, imod(10, 0), shdr;
    name(inst, "Tone"), le(inst, 0, 2), name(inst, "EOI"), le(inst, 1, 2);
    le(ibag, 0, 4), le(ibag, 3, 2), le(ibag, 0, 2);
    generator(igen, 58, 69);  // overridingRootKey
    generator(igen, 54, 1);   // sampleModes: looping
    generator(igen, 53, 0);   // sampleID
    generator(igen, 0, 0);
    name(shdr, "Tone L");
    for (uint32_t v : {0u, uint32_t(tone.size()), 1000u, 1100u, 44100u}) le(shdr, v, 4);
    shdr.push_back(69), shdr.push_back(0), le(shdr, 0, 2), le(shdr, 1, 2);
    name(shdr, "EOS");
    shdr.resize(shdr.size() + 26, 0);
    std::vector<uint8_t> version;
    le(version, 2, 2), le(version, 1, 2);
    const auto font = list("sfbk",
                           {list("INFO", {chunk("ifil", version), chunk("isng", {'E', 'M', 'U', '8', '0', '0', '0', 0}),
                                          chunk("INAM", {'T', 'e', 's', 't', 0, 0})}),
                            list("sdta", {chunk("smpl", pcm)}),
                            list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod), chunk("pgen", pgen),
                                          chunk("inst", inst), chunk("ibag", ibag), chunk("imod", imod), chunk("igen", igen),
                                          chunk("shdr", shdr)})},
                           "RIFF");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
}

// An export in the editor's form, and (font.sf2 beside it) the sound font of what it cannot write.
void writeTestExport(const fs::path& root) {
    fs::create_directories(root / "000");
    fs::create_directories(root / "samples");
    // Periods of exactly 100, 50, 25 and 20 frames at 44.1 kHz (441, 882, 1764 and 2205 Hz),
    // looped over whole periods.
    const size_t frames = 4000;
    auto tone = [&](double period, float amplitude) {
        std::vector<float> x(frames);
        for (size_t i = 0; i < frames; ++i) x[i] = amplitude * float(std::sin(2 * testsupport::kPi * double(i) / period));
        return x;
    };
    testsupport::writeWav((root / "samples" / "Tone L.wav").string(), {tone(100, 0.5f)}, 44100);
    testsupport::writeWav((root / "samples" / "Tone R.wav").string(), {tone(50, 0.25f)}, 44100);
    testsupport::writeWav((root / "samples" / "High L.wav").string(), {tone(25, 0.25f)}, 44100);
    testsupport::writeWav((root / "samples" / "High R.wav").string(), {tone(20, 0.25f)}, 44100);
    // 10 ms of the tone at 0.5, then at 0.05; and a second of it at 0.005.
    std::vector<float> burst = tone(100, 0.5f);
    for (size_t i = 441; i < frames; ++i) burst[i] *= 0.1f;
    testsupport::writeWav((root / "samples" / "Burst.wav").string(), {burst}, 44100);
    std::vector<float> quiet(44100);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.005f * float(std::sin(2 * testsupport::kPi * double(i) / 50));
    testsupport::writeWav((root / "samples" / "Quiet R.wav").string(), {quiet}, 44100);
    const std::string head = "// Sfz exported from a sf2 file with the editor\n// Name      : Test Font.sf2\n\n";
    auto region = [](const std::string& sample, const std::string& more, int loopStart, int loopEnd) {
        return "<region>\nsample=..\\samples\\" + sample + ".wav\n" + more + "\noffset=0\nend=3999\nloop_start=" +
               std::to_string(loopStart) + "\nloop_end=" + std::to_string(loopEnd) + "\n\n";
    };
    const std::string range = "lokey=0 hikey=127\npitch_keycenter=69\n";
    // A left/right pair, 30 cents up; the right loops elsewhere (loop ends are the loop's last frame).
    std::ofstream(root / "000" / "000_Pair.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range + "pan=-100\ntune=30", 1000, 1099) << region("Tone R", range + "pan=100\ntune=30", 2000, 2299);
    // Half key tracking from key 60.
    std::ofstream(root / "000" / "001_Half.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", "lokey=0 hikey=127\npitch_keycenter=60\npitch_keytrack=50", 1000, 1099);
    // A decay to nothing in 1 s, then a sustained one at -6 dB (with a release the set leaves out).
    const std::string around = "lokey=45 hikey=93\npitch_keycenter=69\n";
    std::ofstream(root / "000" / "002_Decay.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", around + "ampeg_decay=1\nampeg_sustain=0.001", 1000, 1099);
    std::ofstream(root / "000" / "003_Sustain.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", around + "ampeg_decay=1\nampeg_sustain=50.1187\nampeg_release=0.5", 1000, 1099);
    // Two layers of a range, the lower 6 dB down (the export writes 0.4 of the font's decibels).
    std::ofstream(root / "000" / "004_Layers.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range + "volume=-2.40824", 1000, 1099) << region("High L", range, 1000, 1099);
    // Levels where the font has a tremolo: the export takes 0.397 of its depth off the volume,
    // or writes the depth alone on a region the font gives no attenuation, the preset's then
    // standing on the group.
    std::ofstream(root / "000" / "006_Tremolo.sfz")
        << head << "<group>\nloop_mode=loop_continuous\nvolume=-2.79488\namplfo_depth=2\n\n"
        << region("Tone L", range + "volume=-2", 1000, 1099);
    std::ofstream(root / "000" / "007_Tremolo alone.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n" << region("Tone L", range + "volume=-1.6\namplfo_depth=1.6", 1000, 1099);
    std::ofstream(root / "000" / "008_Tremolo attenuated.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n" << region("Tone L", range + "volume=-2.12792\namplfo_depth=2", 1000, 1099);
    // A tremolo of 3 dB each way at 5 Hz after 0.1 s, deep enough to be baked (the region has no
    // attenuation of its own: the export's volume is the depth's share alone).
    std::ofstream(root / "000" / "010_Swinging.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range + "volume=-1.191\namplfo_depth=3\namplfo_freq=5\namplfo_delay=0.1", 1000, 1099);
    // A key-tracked decay, 16 s at key 0 and 1 s at key 68: the export's straight line through
    // the two.
    std::ofstream(root / "000" / "009_Key decay.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", "lokey=0 hikey=68\npitch_keycenter=34\nampeg_decay=16\nampeg_decaycc133=-28.0147 // sfz v2\nampeg_sustain=0.001",
                  1000, 1099);
    // A decay of 1 s at key 60 whose key tracking the export gives only the group (the preset's),
    // in the font's timecents per key: 70 of them, so 0.62 s at key 72 and 1.62 s at key 48.
    std::ofstream(root / "000" / "030_Preset key decay.sfz")
        << head << "<group>\nloop_mode=loop_continuous\nampeg_decaycc133=70 // sfz v2\n\n"
        << region("Tone L", around + "ampeg_decay=1\nampeg_sustain=0.001", 1000, 1099);
    // A pitch envelope falling 700 cents over 0.2 s and holding there (its sustain left at full).
    std::ofstream(root / "000" / "031_Held bend.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range + "pitcheg_depth=-700\npitcheg_attack=0.2", 1000, 1099);
    // The burst left, and right after a delay of 0.1 s.
    std::ofstream(root / "000" / "011_Delayed.sfz")
        << head << "<group>\nloop_mode=no_loop\n\n"
        << region("Burst", range + "pan=-100", 1000, 1099) << region("Burst", range + "pan=100\nampeg_delay=0.1", 1000, 1099);
    // A tone left dying in 0.5 s over a quiet one right (40 dB under its peak) that goes on.
    std::ofstream(root / "000" / "012_Tail.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range + "pan=-100\nampeg_decay=0.5\nampeg_sustain=0.001", 1000, 1099)
        << "<region>\nsample=..\\samples\\Quiet R.wav\n" + range + "pan=100\nloop_mode=no_loop\noffset=0\nend=44099\n\n";
    // 2205 Hz under a low-pass at 200 Hz whose envelope opens it 7200 cents over a second (on one
    // key, whose sample is baked for it).
    std::ofstream(root / "000" / "013_Opening.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("High R", "lokey=69 hikey=69\npitch_keycenter=69\nfil_type=lpf_2p\ncutoff=200\nfileg_depth=7200\nfileg_attack=1",
                  1000, 1099);
    // A vibrato of 50 cents each way at 4 Hz after 0.1 s.
    std::ofstream(root / "000" / "014_Vibrato.sfz")
        << head << "<group>\nloop_mode=loop_continuous\npitchlfo_freq=8.176\n\n"
        << region("Tone L", range + "pitchlfo_depth=50\npitchlfo_freq=4\npitchlfo_delay=0.1", 1000, 1099);
    // The tone and the same 3 cents up: they beat 0.77 times a second, slower than a loop of whole
    // passes of both could hold in half a second.
    std::ofstream(root / "000" / "015_Beat.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range, 1000, 1099) << region("Tone L", range + "tune=3", 1000, 1099);
    // The 2205 Hz tone twice on one key, once under a low-pass at that frequency, which there passes
    // 0.707 of it 90 degrees behind: the two add up to 1.22 of one (1.71, in phase).
    std::ofstream(root / "000" / "018_Filtered pair.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("High R", "lokey=69 hikey=69\npitch_keycenter=69\nfil_type=lpf_2p\ncutoff=2205", 1000, 1099)
        << region("High R", "lokey=69 hikey=69\npitch_keycenter=69", 1000, 1099);
    // The tone with a release of 0.5 s over a quiet one (40 dB under it, two octaves down, so still
    // playing when a long note is let go) releasing in 10 s.
    std::ofstream(root / "000" / "019_Quiet tail.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", "lokey=69 hikey=69\npitch_keycenter=69\nampeg_release=0.5", 1000, 1099)
        << "<region>\nsample=..\\samples\\Quiet R.wav\nlokey=69 hikey=69\npitch_keycenter=93\nampeg_release=10\n"
           "loop_mode=no_loop\noffset=0\nend=44099\n\n";
    // A hold of 0.25 s, then a decay falling 160 dB a second, over keys sharing baked samples.
    std::ofstream(root / "000" / "020_Steep.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", around + "ampeg_hold=0.25\nampeg_decay=0.6\nampeg_sustain=0.001", 1000, 1099);
    // The 2205 Hz tone left under a low-pass at 2 kHz and right under one at 4 kHz, over an octave
    // of keys: how alike the sides are depends on where the tone sits between the cutoffs.
    const std::string octave = "lokey=63 hikey=75\npitch_keycenter=69\nfil_type=lpf_2p\n";
    std::ofstream(root / "000" / "021_Filtered apart.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("High R", octave + "pan=-100\ncutoff=2000", 1000, 1099) << region("High R", octave + "pan=100\ncutoff=4000", 1000, 1099);
    // Presets whose attenuation below 0 raises the tone, 10 and 30 dB: the export writes 0, as for
    // one at 0. Presets whose modulators the export leaves out: velocity opening a low-pass at
    // 100 Hz by 48 cents a step; the breath controller, at rest, taking 20 dB off (its falling
    // curve at 0 is 1); velocity's own curve to the attenuation, once more the other way (which
    // cancels FluidSynth's 4.3 dB at velocity 100).
    writeTestSoundFont(root.parent_path() / "font.sf2", tone(100, 0.5f),
                       {{16, -100, 0},
                        {17, 0, -300},
                        {22, 0, 0, {{8, 4335 - 13500}}, {{0x0002, 8, 4800, 0, 0}}},
                        {23, 0, 0, {}, {{0x0182, 48, 200, 0, 0}}},
                        {24, 0, 0, {}, {{0x0502, 48, -960, 0, 0}}},
                        {26, 0, 0, {{8, 4335 - 13500}}, {{0x0203, 8, 4800, 0, 0}}},
                        {33, 0, 0, {{13, 30}}}});  // modLfoToVolume
    // The swinging one's tremolo on the group, as the export writes an instrument's global zone's,
    // and the same where it is the preset's.
    for (const char* name : {"032_Swinging group.sfz", "033_Preset swing.sfz"})
        std::ofstream(root / "000" / name) << head << "<group>\nloop_mode=loop_continuous\namplfo_depth=3\namplfo_freq=5\namplfo_delay=0.1\n\n"
                                           << region("Tone L", range + "volume=-1.191", 1000, 1099);
    for (const char* name : {"016_Raised.sfz", "017_Raised far.sfz", "023_Breath.sfz", "024_Velocity.sfz"})
        std::ofstream(root / "000" / name) << head << "<group>\nloop_mode=loop_continuous\nvolume=0\n\n"
                                           << region("Tone L", range, 1000, 1099);
    // The same low-pass, opened by the key instead: from -4800 cents at key 0 to +4800 at 128.
    for (const char* name : {"022_Opened.sfz", "026_Opened by key.sfz"})
        std::ofstream(root / "000" / name) << head << "<group>\nloop_mode=loop_continuous\nvolume=0\n\n"
                                           << region("Tone L", range + "fil_type=lpf_2p\ncutoff=100", 1000, 1099);
    // A linked pair as the export writes it: the left sample alone (441 Hz), and for the right a
    // stereo file of the pair (441 Hz left, 882 Hz right).
    testsupport::writeWav((root / "samples" / "Linked(L).wav").string(), {tone(100, 0.5f)}, 44100);
    testsupport::writeWav((root / "samples" / "Linked.wav").string(), {tone(100, 0.5f), tone(50, 0.5f)}, 44100);
    std::ofstream(root / "000" / "025_Linked.sfz") << head << "<group>\nloop_mode=loop_continuous\n\n"
                                                   << region("Linked(L)", range + "pan=-100", 1000, 1099)
                                                   << region("Linked", range + "pan=100", 1000, 1099);
    // Two stereo pairs on one range.
    std::ofstream(root / "000" / "005_Two pairs.sfz")
        << head << "<group>\nloop_mode=loop_continuous\n\n"
        << region("Tone L", range + "pan=-100", 1000, 1099) << region("Tone R", range + "pan=100", 1000, 1099)
        << region("High L", range + "pan=-100", 1000, 1099) << region("High R", range + "pan=100", 1000, 1099);
}

// The frequency of a clean tone from its rising zero crossings (a few periods are enough).
double crossingFrequency(const std::vector<float>& x) {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (first < 0) first = at;
            last = at;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * kTuningRate / (last - first) : 0.0;
}

}  // namespace

TEST(SoundSetConverter, LayersEnvelopesLevelsAndKeyTrackingPlayAsTheFontSays) {
    const fs::path script = fs::path(TESSALY_SOURCE_DIR) / "scripts" / "setup.d" / "sound-set";
    if (!onPath("wavpack") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "wavpack or python3 missing";
    TuningTempDir dir;
    writeTestExport(dir.path / "export");
    const std::string command = quotedArgument(script.string()) + " --convert " + quotedArgument((dir.path / "export").string()) +
                                " " + quotedArgument((dir.path / "font").string()) + " " +
                                quotedArgument((dir.path / "font.sf2").string()) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    platform::CapturingLogSink quiet;
    auto load = [&](const std::string& name) {
        return std::make_unique<SamplerData>(platform::URL::fileURLWithPath((dir.path / "font" / "000" / name).string()));
    };
    auto play = [](CoreSampler& engine, unsigned note, size_t frames) {
        engine.init(kTuningRate);
        engine.playNote(note, 100);
        auto out = testsupport::renderEngine(engine, frames);
        engine.stopNote(note, true);
        return out;
    };
    {
        std::ifstream in(dir.path / "font" / "000" / "000_Pair.sfz");
        std::string first;
        std::getline(in, first);
        EXPECT_NE(first.find("Test Font sound font"), std::string::npos) << first;
    }

    // The pair plays as one stereo region: 441 Hz left, 882 Hz right, 30 cents up, the loop
    // without a step.
    {
        auto data = load("000_Pair.sfz");
        CoreSampler& engine = *data->coreDataRef();
        ASSERT_EQ(engine.sampleBufferList.size(), 1u);
        const auto& b = *engine.sampleBufferList[0];
        ASSERT_EQ(b.channelCount, 2);
        ASSERT_TRUE(b.isLooping);
        for (int c = 0; c < 2; ++c) {
            const SeamSteps s = seamSteps(b, c);
            EXPECT_LE(s.seam, s.body * 1.001 + 1e-4) << "channel " << c;
        }
        const auto out = play(engine, 69, 32768);
        const std::vector<float> left(out.left.begin() + 8192, out.left.end()), right(out.right.begin() + 8192, out.right.end());
        EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(left, kTuningRate, 300, 600), 441), 30, 0.5);
        EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(right, kTuningRate, 600, 1200), 882), 30, 0.5);
        // Hard left at the centre's level plus the pan law's 3 dB, and the set's 4.5 dB.
        EXPECT_NEAR(testsupport::peak(left), 0.5 * std::sqrt(2.0) * 100 / 127 * std::pow(10.0, 4.5 / 20), 0.03);
    }

    // Half key tracking is right at every key, not only in the middle of the range.
    {
        auto data = load("001_Half.sfz");
        for (unsigned key : {40u, 60u, 63u, 90u}) {
            const auto out = play(*data->coreDataRef(), key, 16384);
            const double hz = testsupport::dominantFrequency(out.left, kTuningRate, 100, 2000);
            EXPECT_NEAR(testsupport::cents(hz, 441), 50.0 * (double(key) - 60), 1.0) << "key " << key;
        }
    }

    // A decay to nothing: written out, no loop, 24 dB down after a quarter second (within the
    // bounds of a key up to 6 semitones from the one its sample was made for, whose decay runs up
    // to 1.41 times faster or slower), gone after one. Keys far apart play it from samples of their own. A
    // sustain at -6 dB: looping at that level.
    {
        // The converter raises the whole set by 4.5 dB.
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        auto decay = load("002_Decay.sfz");
        CoreSampler& engine = *decay->coreDataRef();
        ASSERT_NE(engine.lookupSample(69, 100), nullptr);
        EXPECT_GT(engine.sampleBufferList.size(), 1u);
        EXPECT_FALSE(engine.lookupSample(69, 100)->isLooping);
        const auto out = play(engine, 69, 44100 * 3 / 2);
        const double quarter = levelAt(out.left, 11025 - 441, 882) - full;
        EXPECT_GE(quarter, -24 * 1.42);
        EXPECT_LE(quarter, -24 / 1.42);
        EXPECT_LT(testsupport::peak(std::vector<float>(out.left.begin() + 44100, out.left.end())), 1e-3);

        auto sustain = load("003_Sustain.sfz");
        CoreSampler& held = *sustain->coreDataRef();
        ASSERT_NE(held.lookupSample(69, 100), nullptr);
        const auto& b = *held.lookupSample(69, 100);
        ASSERT_TRUE(b.isLooping);
        const auto steady = play(held, 69, 44100);
        EXPECT_NEAR(levelAt(steady.left, 30000, 4410) - full, -0.96 * 6, 0.3);

        // Let go under the release the header gives, it falls as the font's 0.5 s release does:
        // 19 dB in a tenth of a second; over a layer releasing in 10 s too, where that one is 40 dB
        // quieter.
        for (const char* name : {"003_Sustain.sfz", "019_Quiet tail.sfz"}) {
            const double release = layerRelease(platform::URL::fileURLWithPath((dir.path / "font" / "000" / name).string()));
            ASSERT_GT(release, 0) << name;
            auto data = load(name);
            CoreSampler& engine = *data->coreDataRef();
            engine.init(kTuningRate);
            engine.loopThruRelease = true;
            engine.setADSRReleaseDurationSeconds(float(release));
            engine.playNote(69, 100);
            const auto before = testsupport::renderEngine(engine, 22050);
            engine.stopNote(69, false);
            const auto after = testsupport::renderEngine(engine, 22050);
            EXPECT_NEAR(levelAt(after.left, 4410 - 441, 882) - levelAt(before.left, 22050 - 882, 882), -96 * 0.1 / 0.5, 1.5) << name;
        }
    }

    // A steep decay stays within the comparison's 3 dB of the font's at every key, 40 dB down too,
    // though keys share samples whose times run faster or slower for them.
    {
        auto data = load("020_Steep.sfz");
        for (unsigned key : {55u, 60u, 66u, 69u, 72u, 78u}) {
            const auto out = play(*data->coreDataRef(), key, 44100 * 3 / 5);
            const double full = levelAt(out.left, 4410 - 220, 441);
            for (double seconds : {0.35, 0.45}) {
                // The font's level over the same 10 ms.
                double power = 0;
                for (int i = -220; i < 221; ++i) power += std::pow(10.0, -9.6 * (seconds + i / 44100.0 - 0.25) / 0.6) / 441;
                EXPECT_NEAR(levelAt(out.left, size_t(seconds * 44100) - 220, 441) - full, 10 * std::log10(power), 3)
                    << "key " << key << " at " << seconds << " s";
            }
        }
    }

    // Between the ends of its keys a tracked decay time goes as the font's, exponentially: 4 s at
    // key 34, so 24 dB down after a second (the export's line would give 8.5 s, 11 dB).
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        auto data = load("009_Key decay.sfz");
        const auto out = play(*data->coreDataRef(), 34, 44100 + 882);
        EXPECT_NEAR(levelAt(out.left, 44100 - 441, 882) - full, -24, 2.5);
    }

    // A preset's key tracking scales the region's decay from key 60 on, exponentially; a pitch
    // envelope's held offset stays with the note after the bend.
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        auto data = load("030_Preset key decay.sfz");
        for (unsigned key : {48u, 72u}) {
            const auto out = play(*data->coreDataRef(), key, 6615 + 441);
            const double decay = std::exp2((60.0 - key) * 70 / 1200);
            EXPECT_NEAR(levelAt(out.left, 6615 - 441, 882) - full, -96 * 0.15 / decay, 2.5) << "key " << key;
        }
        auto bend = load("031_Held bend.sfz");
        const auto out = play(*bend->coreDataRef(), 69, 26460);
        const std::vector<float> held(out.left.begin() + 13230, out.left.end());
        EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(held, kTuningRate, 150, 600), 441), -700, 1.0);
    }

    // Layers of one range are one region, each at its level.
    {
        auto data = load("004_Layers.sfz");
        CoreSampler& engine = *data->coreDataRef();
        ASSERT_EQ(engine.sampleBufferList.size(), 1u);
        const auto out = play(engine, 69, 16384);
        const std::vector<float> mix(out.left.begin() + 4096, out.left.end());
        const double low = testsupport::spectrumMagnitude(mix, 441, kTuningRate);
        const double high = testsupport::spectrumMagnitude(mix, 1764, kTuningRate);
        EXPECT_NEAR(testsupport::toDecibels(low / high), 20 * std::log10(0.5 * 0.5 / 0.25), 0.5);
    }

    // The font's attenuation under a tremolo: 126 centibels of the preset's (5.04 dB as FluidSynth
    // plays it), none, and 84 of the region's.
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        const std::vector<std::pair<std::string, double>> cases = {
            {"006_Tremolo.sfz", -5.04}, {"007_Tremolo alone.sfz", 0.0}, {"008_Tremolo attenuated.sfz", -3.36}};
        for (const auto& [name, decibels] : cases) {
            auto data = load(name);
            const auto out = play(*data->coreDataRef(), 69, 22050);
            EXPECT_NEAR(levelAt(out.left, 11025, 4410) - full, decibels, 0.3) << name;
        }
    }

    // A filtered layer adds to another of the same sample with the filter's phase, as FluidSynth's
    // does: 1.76 dB over the tone alone.
    {
        const double full = testsupport::toDecibels(0.25 / std::sqrt(2.0) * 100 / 127) + 4.5;
        auto data = load("018_Filtered pair.sfz");
        const auto out = play(*data->coreDataRef(), 69, 22050);
        EXPECT_NEAR(levelAt(out.left, 11025, 4410) - full, 20 * std::log10(std::abs(std::complex<double>(1, -std::sqrt(0.5)))), 0.5);
    }

    // A preset's attenuation below 0, which the export writes as 0, raises the level by 0.4 of it
    // as FluidSynth plays it, up to the 8.7 dB FluidSynth's velocity and volume modulators take off
    // at velocity 100 (its sum stops at 0). The font's modulators move the level as FluidSynth
    // plays them at velocity 100 with the controllers at rest.
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        // The low-pass opened to 872 Hz passes the tone 0.3 dB down (25.8 dB down at 100 Hz).
        const std::vector<std::pair<std::string, double>> cases = {{"016_Raised.sfz", 4.0}, {"017_Raised far.sfz", 8.7},
                                                                   {"022_Opened.sfz", -0.3}, {"023_Breath.sfz", -20.0},
                                                                   {"024_Velocity.sfz", 4.3}};
        for (const auto& [name, decibels] : cases) {
            auto data = load(name);
            const auto out = play(*data->coreDataRef(), 69, 22050);
            EXPECT_NEAR(levelAt(out.left, 11025, 4410) - full, decibels, 0.3) << name;
        }
    }

    // A baked tremolo swings as FluidSynth's triangle does, from 0 rising after its delay, and
    // keeps its phase through the loop: at its peaks and troughs early and late in a long note.
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        // The group's from an instrument's global zone swings too; the preset's FluidSynth holds still.
        for (const auto& [name, swing] : std::vector<std::pair<std::string, double>>{
                 {"010_Swinging.sfz", 3.0}, {"032_Swinging group.sfz", 3.0}, {"033_Preset swing.sfz", 0.0}}) {
            auto data = load(name);
            const auto out = play(*data->coreDataRef(), 69, 44100 * 2);
            for (const auto& [seconds, decibels] : std::vector<std::pair<double, double>>{
                     {0.05, 0.0}, {0.15, swing}, {0.25, -swing}, {1.55, swing}, {1.65, -swing}, {1.95, swing}}) {
                // 10 ms about the point: the triangle's tip is within 0.3 dB of it there.
                EXPECT_NEAR(levelAt(out.left, size_t(seconds * 44100) - 220, 441) - full, decibels, 0.6) << name << " at " << seconds << " s";
            }
        }
    }

    // FluidSynth reads a delayed layer's sample from its start once the delay is over: the burst
    // comes right 0.1 s on. A layer dying under another that goes on is heard until it is as far
    // under that one as a layer alone is under its peak when it is cut: the tone left, 58 dB down
    // at 0.3 s (past the 42 dB at 0.22 s where alone it would end), 18 dB over the right.
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5 + 3.01;
        auto delayed = load("011_Delayed.sfz");
        auto out = play(*delayed->coreDataRef(), 69, 44100 / 5);
        EXPECT_NEAR(levelAt(out.left, 0, 441) - full, 0, 0.5);
        // (Its key may play a sample baked for a neighbour's, whose times run up to 1.06 times
        // faster or slower.)
        EXPECT_LT(levelAt(out.right, 0, 4410 - 441) - full, -60);
        EXPECT_GT(levelAt(out.right, 4410 - 441, 1764) - full, -8);
        EXPECT_NEAR(levelAt(out.right, 5733, 441) - full, -20, 0.5);
        auto tail = load("012_Tail.sfz");
        out = play(*tail->coreDataRef(), 69, 44100 / 2);
        // (Within the bounds of keys sharing its sample, as for the decay above.)
        const double left = levelAt(out.left, 13230 - 441, 882) - full;
        EXPECT_GE(left, -96 * 0.3 / 0.5 * 1.42);
        EXPECT_LE(left, -96 * 0.3 / 0.5 / 1.42);
    }

    // A filter envelope's attack opens as FluidSynth's convex one: 4200 of its 7200 cents a tenth
    // of the way in, the cutoff at 2263 Hz and the tone 2.8 dB under where it ends (7.9 dB, were
    // it rising linearly in Hz; 30 dB in cents).
    {
        auto data = load("013_Opening.sfz");
        const auto out = play(*data->coreDataRef(), 69, 44100 * 3 / 2);
        EXPECT_NEAR(levelAt(out.left, 4410 - 220, 441) - levelAt(out.left, 44100 * 5 / 4, 4410), -2.8, 1.5);
    }

    // A baked vibrato swings the pitch as FluidSynth's triangle does, from 0 rising after its
    // delay, and keeps its phase through the loop: at its peaks and troughs early and late in a
    // long note (10 ms about each, whose ends are 8 cents off the tip).
    {
        auto data = load("014_Vibrato.sfz");
        const auto out = play(*data->coreDataRef(), 69, 44100 * 2);
        for (const auto& [seconds, offset] : std::vector<std::pair<double, double>>{
                 {0.05, 0.0}, {0.1625, 50.0}, {0.2875, -50.0}, {1.6625, 50.0}, {1.7875, -50.0}}) {
            const size_t from = size_t(seconds * 44100) - 220;
            const double hz = crossingFrequency(std::vector<float>(out.left.begin() + from, out.left.begin() + from + 441));
            EXPECT_NEAR(testsupport::cents(hz, 441), offset, 6) << seconds << " s";
        }
    }

    // Layers beating against each other go on beating in phase through the loop, past the three
    // seconds the converter writes out: from the peak the note starts at, peaks at whole beat
    // periods and nothing left half a period further, with no step at the seam.
    {
        auto data = load("015_Beat.sfz");
        CoreSampler& engine = *data->coreDataRef();
        const auto out = play(engine, 69, 44100 * 5);
        const double period = 1 / (441 * (std::pow(2.0, 3 / 1200.0) - 1));
        const double peak = levelAt(out.left, 441, 882);
        for (double beats : {2.0, 3.0, 3.5}) {
            const double level = levelAt(out.left, size_t(beats * period * 44100) - 441, 882) - peak;
            if (beats == std::floor(beats)) EXPECT_NEAR(level, 0, 1) << beats << " periods";
            else EXPECT_LT(level, -15) << beats << " periods";
        }
        for (const auto& b : engine.sampleBufferList) {
            if (!b->isLooping) continue;
            const SeamSteps s = seamSteps(*b, 0);
            EXPECT_LE(s.seam, s.body * 1.001 + 1e-4) << "root " << b->noteNumber;
        }
    }

    // One sample on two sides under low-passes apart: at every key the sides keep the balance
    // and phase FluidSynth's filters give them where the tone then sits.
    {
        auto data = load("021_Filtered apart.sfz");
        const auto response = [](double hz, double cutoff) {
            const double w = 2 * testsupport::kPi * cutoff / 44100, alpha = std::sin(w) / (2 * std::sqrt(0.5));
            const std::complex<double> z = std::polar(1.0, -2 * testsupport::kPi * hz / 44100);
            return (1 - std::cos(w)) / (1 + alpha) * (0.5 + z + 0.5 * z * z) /
                   (1.0 - 2 * std::cos(w) / (1 + alpha) * z + (1 - alpha) / (1 + alpha) * z * z);
        };
        for (unsigned key : {63u, 66u, 69u, 72u, 75u}) {
            const auto out = play(*data->coreDataRef(), key, 16384);
            const std::vector<float> left(out.left.begin() + 8192, out.left.end()), right(out.right.begin() + 8192, out.right.end());
            const double hz = 2205 * std::pow(2.0, (double(key) - 69) / 12);
            const std::complex<double> ratio = response(hz, 2000) / response(hz, 4000);
            EXPECT_NEAR(testsupport::toDecibels(testsupport::spectrumMagnitude(left, hz, kTuningRate) /
                                                testsupport::spectrumMagnitude(right, hz, kTuningRate)),
                        testsupport::toDecibels(std::abs(ratio)), 1)
                << "key " << key;
            double lr = 0, ll = 0, rr = 0;
            for (size_t i = 0; i < left.size(); ++i) lr += double(left[i]) * right[i], ll += double(left[i]) * left[i], rr += double(right[i]) * right[i];
            EXPECT_NEAR(lr / std::sqrt(ll * rr), std::cos(std::arg(ratio)), 0.03) << "key " << key;
        }
    }

    // Two stereo pairs on one range: one stereo region carrying both on each side.
    {
        auto data = load("005_Two pairs.sfz");
        CoreSampler& engine = *data->coreDataRef();
        ASSERT_EQ(engine.sampleBufferList.size(), 1u);
        ASSERT_EQ(engine.sampleBufferList[0]->channelCount, 2);
        const auto out = play(engine, 69, 16384);
        const std::vector<float> left(out.left.begin() + 4096, out.left.end()), right(out.right.begin() + 4096, out.right.end());
        for (double hz : {441.0, 1764.0}) {
            EXPECT_GT(testsupport::spectrumMagnitude(left, hz, kTuningRate), 10 * testsupport::spectrumMagnitude(right, hz, kTuningRate)) << hz;
        }
        for (double hz : {882.0, 2205.0}) {
            EXPECT_GT(testsupport::spectrumMagnitude(right, hz, kTuningRate), 10 * testsupport::spectrumMagnitude(left, hz, kTuningRate)) << hz;
        }
    }

    // A cutoff the key moves is where the font puts it at every key, far from the middle of the
    // keys too.
    {
        const double full = testsupport::toDecibels(0.5 / std::sqrt(2.0) * 100 / 127) + 4.5;
        const auto response = [](double hz, double cutoff) {
            const double w = 2 * testsupport::kPi * cutoff / 44100, alpha = std::sin(w) / (2 * std::sqrt(0.5));
            const std::complex<double> z = std::polar(1.0, -2 * testsupport::kPi * hz / 44100);
            return std::abs((1 - std::cos(w)) / (1 + alpha) * (0.5 + z + 0.5 * z * z) /
                            (1.0 - 2 * std::cos(w) / (1 + alpha) * z + (1 - alpha) / (1 + alpha) * z * z));
        };
        auto data = load("026_Opened by key.sfz");
        for (unsigned key : {45u, 69u, 93u}) {
            const auto out = play(*data->coreDataRef(), key, 22050);
            const double hz = 441 * std::pow(2.0, (double(key) - 69) / 12);
            const double cutoff = 100 * std::pow(2.0, 4800 * (2 * double(key) / 128 - 1) / 1200);
            EXPECT_NEAR(levelAt(out.left, 11025, 4410) - full, testsupport::toDecibels(response(hz, cutoff)), 1.5) << "key " << key;
        }
    }

    // A linked pair plays its own sides: the right sample is the stereo file's right side.
    {
        auto data = load("025_Linked.sfz");
        const auto out = play(*data->coreDataRef(), 69, 16384);
        const std::vector<float> left(out.left.begin() + 4096, out.left.end()), right(out.right.begin() + 4096, out.right.end());
        EXPECT_GT(testsupport::spectrumMagnitude(left, 441, kTuningRate), 10 * testsupport::spectrumMagnitude(left, 882, kTuningRate));
        EXPECT_GT(testsupport::spectrumMagnitude(right, 882, kTuningRate), 10 * testsupport::spectrumMagnitude(right, 441, kTuningRate));
    }
}

// ---- The installed set against FluidSynth ----

namespace {

struct TuningNote {
    int64_t id;
    std::string name;
    platform::URL url;
    unsigned channel, program, note;
};

void appendVariableLength(std::string& out, uint32_t value) {
    char bytes[5];
    int n = 0;
    bytes[n++] = char(value & 0x7F);
    while (value >>= 7) bytes[n++] = char(0x80 | (value & 0x7F));
    while (n) out += bytes[--n];
}

// A one-track file at 120 beats a minute and 480 ticks a beat (960 ticks a second): each note in
// its own slot on its channel, cut off with "all sound off" so that no release reaches the next slot.
std::string tuningMIDIFile(const std::vector<TuningNote>& notes, uint32_t slotTicks, uint32_t noteTicks) {
    std::string track;
    for (const auto& n : notes) {
        appendVariableLength(track, 0);
        track += {char(0xC0 | n.channel), char(n.program)};
        appendVariableLength(track, 0);
        track += {char(0x90 | n.channel), char(n.note), char(100)};
        appendVariableLength(track, noteTicks);
        track += {char(0x80 | n.channel), char(n.note), char(0)};
        appendVariableLength(track, slotTicks - noteTicks);
        track += {char(0xB0 | n.channel), char(120), char(0)};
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


namespace {

// Each note is held, then released under the sampler's own release envelope set as the
// converter's header line says the font's release needs (the instrument's layer release), looping
// through it as the instrument's layers do.
constexpr double kHeldSeconds = 2.2, kSlotSeconds = 2.8;
constexpr std::array<double, 5> kLevelTimes = {0.1, 0.5, 1.0, 2.0, kHeldSeconds + 0.5};
constexpr size_t kReleasePoint = kLevelTimes.size() - 1;

// What the comparison reads from one note (its slot from the note-on on).
struct NoteMeasure {
    std::array<double, kLevelTimes.size()> level{};  // dB of the power around each time
    double loudness = -300;                          // dB over the first second
    double loudest = -300;                           // the loudest 50 ms while held
    double correlation = 1;                          // of left and right over 0.1 - 1 s
    std::vector<float> window;                       // left + right from 0.15 s, for the pitch
    std::vector<double> curve;                       // dB every 10 ms, for TESSALY_SOUND_SET_CURVES
};

double powerDecibels(const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to) {
    to = std::min(to, l.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(l[i]) * l[i] + double(r[i]) * r[i];
    return to > from ? 10 * std::log10(std::max(sum / double(2 * (to - from)), 1e-30)) : -300;
}

NoteMeasure measure(const std::vector<float>& l, const std::vector<float>& r) {
    NoteMeasure m;
    const size_t half = size_t(0.025 * kTuningRate);
    for (size_t i = 0; i < kLevelTimes.size(); ++i) {
        const size_t at = size_t(std::lround(kLevelTimes[i] * kTuningRate));
        m.level[i] = powerDecibels(l, r, at - half, at + half);
    }
    m.loudness = powerDecibels(l, r, 0, size_t(kTuningRate));
    for (size_t at = 0; at + 2 * half <= size_t(kHeldSeconds * kTuningRate); at += half)
        m.loudest = std::max(m.loudest, powerDecibels(l, r, at, at + 2 * half));
    double lr = 0, ll = 0, rr = 0;
    for (size_t i = size_t(0.1 * kTuningRate); i < size_t(kTuningRate) && i < l.size(); ++i)
        lr += double(l[i]) * r[i], ll += double(l[i]) * l[i], rr += double(r[i]) * r[i];
    m.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 1;
    const size_t from = size_t(0.15 * kTuningRate);
    for (size_t i = from; i < from + 16384 && i < l.size(); ++i) m.window.push_back(l[i] + r[i]);
    for (size_t at = 0; at + 441 <= l.size(); at += 441) m.curve.push_back(powerDecibels(l, r, at, at + 441));
    return m;
}

enum class Check { level, release, firstSecond, stereo, pitch };

// A check that cannot hold for a note (0: every note) of a sound, and why.
struct Exception {
    int64_t id;
    unsigned note;
    Check check;
    const char* why;
};

struct HeldNote {
    int64_t id;
    std::string name;
    platform::URL url;
    unsigned channel, program, note;
};

// Every program of both banks of a converted set, the one whose table rows `rows` name (id, path
// under `folder`, name), played note by note through the engine and through FluidSynth with the
// font `sf2`, compared while held.
void compareWithFluidSynth(const std::vector<std::vector<std::string>>& rows, const std::string& folder,
                           const std::string& fontFolder, const std::string& sf2, const std::vector<Exception>& exceptions,
                           bool assertLevels, bool assertStereo) {
    platform::CapturingLogSink quiet;  // the loader's lines, one a region
    std::vector<HeldNote> notes;
    std::map<int64_t, std::unique_ptr<SamplerData>> loaded;
    std::map<int64_t, double> releases;
    int seamsChecked = 0;
    for (const auto& row : rows) {
        const auto sound = SFZDefinition::make(row, folder);
        if (!sound || sound->url.path().find("/" + fontFolder + "/") == std::string::npos) continue;
        auto& data = loaded[sound->id];
        data = std::make_unique<SamplerData>(sound->url);
        releases[sound->id] = layerRelease(sound->url);
        EXPECT_GT(releases[sound->id], 0) << sound->url.path() << " gives no layer release";
        for (const auto& b : data->coreDataRef()->sampleBufferList) {
            if (!b->isLooping) continue;
            for (int c = 0; c < b->channelCount; ++c) {
                const SeamSteps s = seamSteps(*b, c);
                EXPECT_LE(s.seam, s.body * 1.001 + 1e-6) << sound->name << " root " << b->noteNumber << " channel " << c;
                ++seamsChecked;
            }
        }
        if (sound->id >= 1 && sound->id <= 128) {
            for (unsigned note : {60u, 72u}) notes.push_back({sound->id, sound->name, sound->url, 0, unsigned(sound->id - 1), note});
        } else if (sound->id >= 200 && sound->id < 328) {
            for (unsigned note = 35; note <= 81; ++note)
                notes.push_back({sound->id, sound->name, sound->url, 9, unsigned(sound->id - 200), note});
        }
    }
    ASSERT_GT(notes.size(), 200u);
    EXPECT_GT(seamsChecked, 100);

    // FluidSynth, in batches that keep its files small.
    // Rounded: 2.8 * 44100 truncates to a frame short, which over a batch of slots adds up.
    const size_t slot = size_t(std::lround(kSlotSeconds * kTuningRate));
    std::vector<NoteMeasure> theirs;
    TuningTempDir dir;
    for (size_t first = 0; first < notes.size(); first += 160) {
        const std::vector<TuningNote> batch = [&] {
            std::vector<TuningNote> b;
            for (size_t i = first; i < std::min(notes.size(), first + 160); ++i)
                b.push_back({notes[i].id, notes[i].name, notes[i].url, notes[i].channel, notes[i].program, notes[i].note});
            return b;
        }();
        std::ofstream(dir.path / "notes.mid", std::ios::binary)
            << tuningMIDIFile(batch, uint32_t(kSlotSeconds * 960), uint32_t(kHeldSeconds * 960));
        const std::string wav = (dir.path / "fluid.wav").string();
        // In floats: 16-bit frames would decorrelate a nearly silent side.
        const std::string command = "fluidsynth -n -i -q -R 0 -C 0 -g 0.5 -r 44100 -o audio.file.format=float -F " +
                                    quotedArgument(wav) + " " +
                                    quotedArgument(sf2) + " " + quotedArgument((dir.path / "notes.mid").string()) +
                                    " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto fluid = readStereo(wav);
        ASSERT_GE(fluid[0].size(), batch.size() * slot - slot / 2);
        for (size_t i = 0; i < batch.size(); ++i) {
            // FluidSynth reads a note's sample from one 64-frame block after the block its time
            // starts (a few milliseconds, which the end of a short drum hit would show), its first
            // frames silent under the font's shortest delay and attack: its slot starts there,
            // not at its first sound, which is 1.3 ms into the sample.
            const size_t at = (i * slot + 63) / 64 * 64 + 64;
            const size_t to = std::min(fluid[0].size(), at + slot);
            theirs.push_back(measure({fluid[0].begin() + long(at), fluid[0].begin() + long(to)},
                                     {fluid[1].begin() + long(at), fluid[1].begin() + long(to)}));
        }
        fs::remove(wav);
    }

    std::vector<NoteMeasure> ours;
    const size_t held = size_t(std::lround(kHeldSeconds * kTuningRate));
    for (const HeldNote& n : notes) {
        CoreSampler& engine = *loaded[n.id]->coreDataRef();
        engine.init(kTuningRate);
        engine.loopThruRelease = true;
        engine.setADSRReleaseDurationSeconds(float(std::max(releases[n.id], 0.001)));
        engine.playNote(n.note, 100);
        auto out = testsupport::renderEngine(engine, held);
        engine.stopNote(n.note, false);
        const auto tail = testsupport::renderEngine(engine, slot - held);
        engine.stopNote(n.note, true);
        out.left.insert(out.left.end(), tail.left.begin(), tail.left.end());
        out.right.insert(out.right.end(), tail.right.begin(), tail.right.end());
        ours.push_back(measure(out.left, out.right));
    }
    if (const char* curves = std::getenv("TESSALY_SOUND_SET_CURVES")) {
        // Each note's level every 10 ms, FluidSynth's line then ours, for a closer look.
        std::ofstream out(curves);
        for (size_t i = 0; i < notes.size(); ++i) {
            for (const NoteMeasure* m : {&theirs[i], &ours[i]}) {
                out << notes[i].id << '\t' << notes[i].note << '\t' << (m == &ours[i] ? "ours" : "fluid");
                for (double v : m->curve) out << '\t' << std::lround(v * 10) / 10.0;
                out << '\n';
            }
        }
    }

    // One offset for the whole set: the median difference where FluidSynth sounds.
    std::vector<double> differences;
    for (size_t i = 0; i < notes.size(); ++i)
        for (size_t p = 0; p < kReleasePoint; ++p)
            if (theirs[i].level[p] > theirs[i].loudest - 30) differences.push_back(ours[i].level[p] - theirs[i].level[p]);
    ASSERT_FALSE(differences.empty());
    std::nth_element(differences.begin(), differences.begin() + long(differences.size() / 2), differences.end());
    const double offset = differences[differences.size() / 2];

    // Pitch holds at every note, and each check asserted holds but where `exceptions` says why it
    // cannot; TESSALY_SOUND_SET_REPORT lists the misses, excused ones included (and
    // TESSALY_SOUND_SET_CURVES writes each note's level every 10 ms). With one offset for the
    // whole set, the levels also hold programs and kit pieces against each other. Checks not
    // asserted are only listed: for a font whose exceptions nobody has looked at, the levels and
    // the stereo image.
    const bool verbose = std::getenv("TESSALY_SOUND_SET_REPORT") != nullptr;
    std::vector<bool> used(exceptions.size(), false);
    int checked = 0, excused = 0, missed = 0, unsteady = 0, pitches = 0;
    const auto judge = [&](const HeldNote& n, Check check, bool holds, const std::string& what, bool asserted) {
        ++checked;
        if (holds) return;
        for (size_t e = 0; e < exceptions.size(); ++e) {
            if (exceptions[e].id == n.id && (exceptions[e].note == 0 || exceptions[e].note == n.note) && exceptions[e].check == check) {
                used[e] = true;
                ++excused;
                if (verbose) std::printf("%s (excused: %s)\n", what.c_str(), exceptions[e].why);
                return;
            }
        }
        ++missed;
        if (verbose) std::printf("%s\n", what.c_str());
        if (asserted) ADD_FAILURE() << what;
    };
    for (size_t i = 0; i < notes.size(); ++i) {
        const HeldNote& n = notes[i];
        const NoteMeasure& f = theirs[i];
        const NoteMeasure& o = ours[i];
        const std::string what = n.name + " (id " + std::to_string(n.id) + ") note " + std::to_string(n.note);
        if (f.loudest < -90) continue;  // no sound in the font at this key
        // Below 40 dB under the note's loudest both have died out.
        const double floor = f.loudest - 40;
        char line[160];
        for (size_t p = 0; p < kLevelTimes.size(); ++p) {
            const double mine = std::max(o.level[p] - offset, floor), theirLevel = std::max(f.level[p], floor);
            if (p == kReleasePoint)
                std::snprintf(line, sizeof line, " 0.5 s after the release: %+.1f dB", mine - theirLevel);
            else
                std::snprintf(line, sizeof line, " at %.1f s: %+.1f dB", kLevelTimes[p], mine - theirLevel);
            judge(n, p == kReleasePoint ? Check::release : Check::level, std::fabs(mine - theirLevel) <= 3, what + line,
                  assertLevels);
        }
        const double firstSecond = std::max(o.loudness - offset, floor) - std::max(f.loudness, floor);
        std::snprintf(line, sizeof line, " over the first second: %+.1f dB", firstSecond);
        judge(n, Check::firstSecond, std::fabs(firstSecond) <= 3, what + line, assertLevels);
        if (f.correlation < 0.98) {
            std::snprintf(line, sizeof line, ": sides correlate %.3f where FluidSynth's do %.3f", o.correlation, f.correlation);
            judge(n, Check::stereo, o.correlation < 0.98, what + line, assertStereo);
        }
        if (testsupport::peak(o.window) < 1e-4 || testsupport::peak(f.window) < 1e-4) continue;  // decayed by then
        const double hz = testsupport::dominantFrequency(o.window, kTuningRate, 30, 10000);
        if (hz < 31) {
            ++unsteady;
            continue;
        }
        const double lo = hz * std::exp2(-1 / 12.0), hi = hz * std::exp2(1 / 12.0);
        // A reference whose own pitch moves across the window (pitch envelope, vibrato, a swept
        // resonant filter: none of them in the one-line subset) cannot tell 5 cents.
        double lowest = 1e9, highest = 0;
        const size_t quarter = f.window.size() / 4;
        for (size_t part = 0; part < 4; ++part) {
            const std::vector<float> q(f.window.begin() + long(part * quarter), f.window.begin() + long((part + 1) * quarter));
            const double g = testsupport::dominantFrequency(q, kTuningRate, lo, hi);
            lowest = std::min(lowest, g), highest = std::max(highest, g);
        }
        if (testsupport::cents(highest, lowest) > 2) {
            ++unsteady;
            continue;
        }
        const double g = testsupport::dominantFrequency(f.window, kTuningRate, lo, hi);
        ++pitches;
        std::snprintf(line, sizeof line, ": %.1f Hz against %.1f Hz", hz, g);
        judge(n, Check::pitch, std::fabs(testsupport::cents(hz, g)) <= 5, what + line, true);
    }
    if (verbose) {
        for (size_t e = 0; e < exceptions.size(); ++e)
            if (!used[e]) std::printf("no longer needed: id %lld note %u\n", static_cast<long long>(exceptions[e].id), exceptions[e].note);
    }
    std::printf("against FluidSynth (%s): %zu notes, offset %.1f dB; %d checks, %d missed, %d excused; %d pitches (%d "
                "unsteady); %d seams\n",
                fontFolder.c_str(), notes.size(), offset, checked, missed, excused, pitches, unsteady, seamsChecked);
    // The kits' hits are mostly over or unpitched by the pitch window: a quarter of the melodic
    // notes at least give one.
    const auto melodic = std::count_if(notes.begin(), notes.end(), [](const HeldNote& n) { return n.id >= 1 && n.id <= 128; });
    EXPECT_GT(pitches, int(melodic) / 4) << unsteady << " unsteady";
}

// Where the default set cannot play as FluidSynth plays TimGM6mb, and why.
// Levels of a sound whose level swings 3 to 12 dB from one 100 ms to the next in FluidSynth's
// render: 50 ms at a point catch a phase of the swing, not the envelope.
constexpr const char* kSwings =
    "layers detuned against each other beat from their first milliseconds, in phases that pitch envelopes FluidSynth "
    "runs in 64-frame blocks set to a fraction of a millisecond the baked mix does not keep; a slow LFO the baked "
    "files hold where it is swings the level too";
// 0.5 s after the release, where the font's release differs from key to key.
constexpr const char* kOneRelease =
    "the sampler's release is one for the layer, fitted over the keys; this key's own in the font is another";

const std::vector<Exception> kTimExceptions = {
    // Beating layers, under a filter LFO of 2193 cents at 0.1 Hz that the loop holds where it is;
    // after the release too, as FluidSynth's sweeps on.
    {52, 0, Check::level, kSwings},
    {52, 0, Check::release, kSwings},
    {86, 0, Check::level, kSwings},
    // The same beat between a pair of layers of one sample (one under a low-pass, both bending
    // from their first milliseconds) and the other strings: 9 dB from one 100 ms to the next.
    {49, 60, Check::release, kSwings},
    {50, 0, Check::level, kSwings},
    {103, 60, Check::release, "its layers release in 3.8 and 0.39 s, the mix under one release"},
    // The sparrow an octave up sings at 22 to 24 kHz, past the output's half rate: what is left of
    // it is what each interpolator's aliasing makes of it (and FluidSynth's low-pass at 19.9 kHz),
    // nothing a listener hears.
    {124, 72, Check::firstSecond, "a chirp past 22 kHz"},
    {89, 72, Check::release, kOneRelease},
};

}  // namespace

TEST(DefaultSoundSet, EveryProgramPlaysAsFluidSynthPlaysTheFont) {
    const std::string table = AssetLocations::soundTablePath();
    if (!fs::exists(table) || !fs::exists(kTimFont) || !onPath("fluidsynth"))
        GTEST_SKIP() << "needs the sound set at " << table << ", " << kTimFont << " and fluidsynth";
    const DBFileReader reader(platform::URL::fileURLWithPath(table));
    ASSERT_TRUE(reader.dbFileData().has_value());
    compareWithFluidSynth(*reader.dbFileData(), AssetLocations::sfzFolderPath(), "TimGM6mb", kTimFont, kTimExceptions, true, true);
}

// Another General MIDI font, exported and converted here (TESSALY_UNSEEN_FONT names its .sf2; a
// minute or two, so not part of the usual run).
TEST(SoundSetConverter, AnUnseenFontPlaysAsFluidSynthPlaysIt) {
    const char* font = std::getenv("TESSALY_UNSEEN_FONT");
    if (!font || !fs::exists(font) || !onPath("fluidsynth") || !onPath("polyphone"))
        GTEST_SKIP() << "set TESSALY_UNSEEN_FONT to a General MIDI .sf2 (needs polyphone and fluidsynth)";
    const fs::path script = fs::path(TESSALY_SOURCE_DIR) / "scripts" / "setup.d" / "sound-set";
    TuningTempDir dir;
    const std::string exportCommand =
        "env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + quotedArgument(dir.path.string()) +
        " XDG_CONFIG_HOME=" + quotedArgument((dir.path / "config").string()) + " HOME=" + quotedArgument(dir.path.string()) +
        " polyphone -3 -i " + quotedArgument(font) + " -d " + quotedArgument((dir.path / "export").string()) +
        " -o Unseen -c 110 >/dev/null 2>&1";
    ::chmod(dir.path.c_str(), 0700);
    fs::create_directories(dir.path / "export");
    ASSERT_EQ(std::system(exportCommand.c_str()), 0) << exportCommand;
    const std::string rowsPath = (dir.path / "rows.tsv").string();
    const std::string convertCommand = quotedArgument(script.string()) + " --convert " +
                                       quotedArgument((dir.path / "export" / "Unseen").string()) + " " +
                                       quotedArgument((dir.path / "set" / "Unseen").string()) + " " + quotedArgument(font) +
                                       " >" + quotedArgument(rowsPath);
    ASSERT_EQ(std::system(convertCommand.c_str()), 0) << convertCommand;
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(rowsPath);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream fieldsIn(line);
        for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
        if (fields.size() >= 3) rows.push_back({fields[0], "Unseen/" + fields[1], fields[2]});
    }
    compareWithFluidSynth(rows, (dir.path / "set").string(), "Unseen", font, {}, false, false);
}
