// The SFZ subset: running settings, value rules, sample paths and the failures a set can hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/OSLog.h"
#include "sampler/SamplerData.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"
#include "tests/testsupport/AssetRoot.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;
using platform::URL;

namespace {

// A scratch folder with constant-level mono samples.
struct SetFolder {
    testsupport::ScratchDir dir{"tessaly-sfz"};
    void wav(const std::string& name, float level, size_t frames = 1000) {
        // Names may hold folders, such as "shared/samples/x.wav", and these have to exist before
        // the file can be written.
        std::filesystem::create_directories(std::filesystem::path(dir.path(name)).parent_path());
        testsupport::writeWav(dir.path(name), {std::vector<float>(frames, level)}, 44100);
    }
    // Unlike wav(), this creates no folders, so a caller using a name like "s/a.wv" has to make
    // "s" first. Levels are 16-bit steps: 16384 is read back as 16384 / 32768 = 0.5.
    void wv(const std::string& name, int16_t level, size_t frames = 1000) {
        testsupport::writeBytes(dir.path(name),
                                testsupport::encodeWavPack(std::vector<int32_t>(frames, level), 1, 44100, 16));
    }
    // Writes the text into the scratch folder and loads it from there, so sample paths resolve
    // against the folder of sfzName. Loading again under the same name replaces the earlier text.
    SamplerData load(const std::string& sfzName, const std::string& text, SFZLoadReport* report = nullptr) {
        const std::string path = dir.write(sfzName, text);
        SamplerData data;
        const SFZLoadReport r = data.loadSFZ(URL::fileURLWithPath(path));
        if (report) *report = r;
        return data;
    }
};

struct Region {
    int root, lo, hi, loVel, hiVel;
    bool looping;
    bool operator==(const Region&) const = default;
};
// Lets a failed comparison of region lists print readable ranges instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Region& r) {
    return os << "{root " << r.root << " keys " << r.lo << "-" << r.hi << " vel " << r.loVel << "-" << r.hiVel
              << (r.looping ? " loop}" : "}");
}
std::vector<Region> regionsOf(const SamplerData& d) {
    std::vector<Region> out;
    // Keeps the order of the buffer list, which the expected lists rely on to match regions by
    // position.
    for (const auto& b : d.coreDataRef()->sampleBufferList)
        out.push_back({b->noteNumber, b->minimumNoteNumber, b->maximumNoteNumber, b->minimumVelocity,
                       b->maximumVelocity, b->isLooping});
    return out;
}

}  // namespace

TEST(SFZLoader, RunningSettingsAndValueRules) {
    SetFolder set;
    set.wav("a.wav", 0.25f);
    set.wav("b.wav", -0.25f);
    struct Case {
        const char* what;
        const char* text;
        std::vector<Region> regions;
    };
    // Regions are written as root, key range, velocity range and looping. What no line sets stays
    // at root 60, keys 0-127, velocities 0-127 and no loop. In the case of numbers above 255,
    // lokey=300 becomes 0, hikey=+90 is read as 90 and hivel=-5 becomes 0, which gives keys 0-90
    // and velocities 0-0.
    const std::vector<Case> cases = {
        {"key sets root and range", "<group> key=60\n<region> sample=a.wav", {{60, 60, 60, 0, 127, false}}},
        {"keys carry over, velocities too",
         "<group> lokey=0 hikey=59 pitch_keycenter=48\n<region> lovel=10 hivel=90 sample=a.wav\n"
         "<group> lokey=60 hikey=127 pitch_keycenter=72\n<region> sample=b.wav",
         {{48, 0, 59, 10, 90, false}, {72, 60, 127, 10, 90, false}}},
        {"lovel is inherited", "<region> lovel=100 sample=a.wav\n<region> sample=b.wav",
         {{60, 0, 127, 100, 127, false}, {60, 0, 127, 100, 127, false}}},
        {"a note name counts as 0", "<group> key=c4\n<region> sample=a.wav", {{0, 0, 0, 0, 127, false}}},
        {"numbers above 255 count as 0", "<group> lokey=300 hikey=+90\n<region> hivel=-5 sample=a.wav",
         {{60, 0, 90, 0, 0, false}}},
        {"comments, blank and space-only lines",
         "// <region> sample=a.wav\n\n   \n\t<group> key=50 \r\n<region> sample=a.wav",
         {{50, 50, 50, 0, 127, false}}},
        {"group keys are ignored on region lines", "<group> key=40\n<region> key=60 lokey=1 sample=a.wav",
         {{40, 40, 40, 0, 127, false}}},
        {"region keys are ignored on group lines", "<group> lovel=50 loop_mode=loop_continuous\n<region> sample=a.wav",
         {{60, 0, 127, 0, 127, false}}},
        {"opcodes on their own line are ignored", "<group>\nkey=40\n<region>\nsample=b.wav\n<region> sample=a.wav",
         {{60, 0, 127, 0, 127, false}}},
        {"a bare name leaves the setting", "<region> lovel=20 sample=a.wav\n<region> lovel sample=a.wav",
         {{60, 0, 127, 20, 127, false}, {60, 0, 127, 20, 127, false}}},
        {"loop modes",
         "<region> loop_mode=no_loop sample=a.wav\n<region> loop_mode=one_shot sample=a.wav\n"
         "<region> loop_mode=loop_continuous sample=a.wav\n<region> loop_mode=loop_sustain sample=a.wav",
         {{60, 0, 127, 0, 127, false}, {60, 0, 127, 0, 127, false}, {60, 0, 127, 0, 127, true},
          {60, 0, 127, 0, 127, true}}},
        {"a region without a sample reloads the previous one", "<region> sample=a.wav\n<region> lovel=5",
         {{60, 0, 127, 0, 127, false}, {60, 0, 127, 5, 127, false}}},
        {"other headers and endings load nothing",
         "<control> sample=a.wav\n<region> sample=a.WAV\n<region> sample=a.aiff\n<region> sample=a.flac\n"
         "<region> sample=a",
         {}},
    };
    for (const Case& c : cases) {
        SamplerData d = set.load("set.sfz", c.text);
        EXPECT_EQ(regionsOf(d), c.regions) << c.what;
        // This holds even for the case that loads nothing: a valid key map means that it was
        // built, not that it has samples.
        EXPECT_TRUE(d.coreDataRef()->isKeyMapValid) << c.what;
    }

    struct Number {
        const char* text;
        float value;
    };
    // The whole text has to be one finite decimal number, or the value is 0. "12abc" is not read
    // as 12, "0x10" is not 16, and "1e99" is too large for a float.
    for (const Number& n : {Number{"100", 100}, Number{"1e3", 1000}, Number{"-2.5", -2.5f}, Number{".5", 0.5f},
                            Number{"7.", 7}, Number{"abc", 0}, Number{"12abc", 0}, Number{"nan", 0},
                            Number{"inf", 0}, Number{"1e", 0}, Number{"", 0}, Number{"1e99", 0}, Number{"0x10", 0}})
        EXPECT_EQ(sfzFloatValue(n.text), n.value) << n.text;
}

TEST(SFZLoader, LoopPointsAreReadAsFramesOrFractions) {
    SetFolder set;
    // 1001 frames make the last frame index 1000, so fractions of it come out as round numbers.
    set.wav("a.wav", 0.25f, 1001);
    SamplerData d = set.load("set.sfz",
                             "<region> loop_mode=loop_continuous loop_start=100 loop_end=500 sample=a.wav\n"
                             "<region> loop_start=0.25 loop_end=0.5 sample=a.wav\n"
                             "<region> loop_start=x loop_end=0 sample=a.wav");
    const auto& list = d.coreDataRef()->sampleBufferList;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->loopStartPoint, 100.0f);
    EXPECT_EQ(list[0]->loopEndPoint, 500.0f);
    // A fraction is taken of the last frame index: 0.25 * 1000 = 250.
    EXPECT_EQ(list[1]->loopStartPoint, 250.0f);
    EXPECT_EQ(list[1]->loopEndPoint, 500.0f);
    // "x" is no number and counts as 0. A loop end of 0 stands for the end of the sample, frame
    // 1000.
    EXPECT_EQ(list[2]->loopStartPoint, 0.0f);
    EXPECT_EQ(list[2]->loopEndPoint, 1000.0f);
}

TEST(SFZLoader, TwoRegionSetPlaysTheRegionTheKeyMapSays) {
    SetFolder set;
    // Opposite signs let the output tell which sample plays. A constant level also stays the same
    // at any pitch, so transposing can't disturb the check.
    set.wav("a.wav", 0.25f, 44100);
    set.wav("b.wav", -0.25f, 44100);
    SamplerData d = set.load("set.sfz",
                             "<group> lokey=0 hikey=60 pitch_keycenter=60\n<region> sample=a.wav\n"
                             "<group> lokey=61 hikey=127 pitch_keycenter=64\n<region> sample=b.wav\n");
    CoreSampler& e = *d.coreDataRef();
    e.init(44100);
    // Notes 60 and 61 sit on either side of the border between the regions; 64 is inside the upper
    // one.
    for (auto [note, level] : {std::pair{64u, -0.25f}, std::pair{60u, 0.25f}, std::pair{61u, -0.25f}}) {
        e.playNote(note, 127);
        const auto o = testsupport::renderEngine(e, 64);
        for (size_t i = 15; i < 64; ++i) {
            ASSERT_NEAR(o.left[i], level, 1e-4) << note << " frame " << i;
            ASSERT_EQ(o.left[i], o.right[i]);
        }
        // Stopped at once, because a note still ringing would add to the next one: 0.25 and -0.25
        // would cancel out.
        e.stopNote(note, true);
    }
}

TEST(SFZLoader, SamplePathsSiblingsParentsAndBackslashes) {
    SetFolder set;
    // The set asks for this .wav file, but the .wv file of the same name beside it wins. The
    // different levels, 0.1 and 0.5, show which one was read.
    set.wav("My Piano C4.wav", 0.1f);
    set.wv("My Piano C4.wv", 16384);  // preferred: 0.5
    set.wav("plain.wav", 0.2f);
    set.wav("shared/samples/x.wav", 0.3f);
    // The set is in "sets", so its "/abs/y.wav" has to resolve to this file and not to the root of
    // the file system.
    set.wav("sets/abs/y.wav", 0.4f);
    std::filesystem::create_directories(set.dir.path("sets"));
    // Sample names run to the end of the line, spaces included. The doubled backslashes are C++
    // escapes; the loader sees "..\shared\samples\x.wav" and has to treat each backslash as a
    // folder separator.
    SamplerData d = set.load("sets/set.sfz",
                             "<region> sample=../My Piano C4.wav\n<region> sample=../plain.wav\n"
                             "<region> sample=..\\shared\\samples\\x.wav\n<region> sample=/abs/y.wav\n"
                             "<region> sample=../My Piano C4.wv");
    std::vector<float> levels;
    // The level is constant over the file, so one frame is enough to identify it.
    for (const auto& b : d.coreDataRef()->sampleBufferList) levels.push_back(b->data[10]);
    ASSERT_EQ(levels.size(), 5u);
    EXPECT_NEAR(levels[0], 0.5f, 1e-6) << "the compressed sibling";
    EXPECT_NEAR(levels[1], 0.2f, 1e-4);
    EXPECT_NEAR(levels[2], 0.3f, 1e-4);
    EXPECT_NEAR(levels[3], 0.4f, 1e-4) << "a leading slash stays inside the set's folder";
    EXPECT_NEAR(levels[4], 0.5f, 1e-6);
}

TEST(SFZLoader, FailuresAreReportedAndNeverHang) {
    SetFolder set;
    set.wav("a.wav", 0.25f);
    // The name has an accepted ending, so only a check of the file type can turn it down.
    std::filesystem::create_directory(set.dir.path("folder.wav"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A loader that opened it would hang the test.
    ASSERT_EQ(::mkfifo(set.dir.path("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(set.dir.path("pipe.wv").c_str(), 0600), 0);
    set.dir.write("bad.wv", "garbage");

    struct Case {
        const char* what;
        const char* text;
        size_t loaded;
        bool abandoned;
        // Null means that no log message is expected; the case then looks for the WavPack error on
        // standard output.
        const char* message;
    };
    // The two kinds of failure differ in reach. A missing or irregular .wav file abandons the
    // load: in the first case one region is kept and the good third one is dropped. A .wv file
    // that can't be read costs only its own region, so after bad.wv and pipe.wv the last region
    // still loads.
    const std::vector<Case> cases = {
        {"a missing sample drops the rest", "<region> sample=a.wav\n<region> sample=gone.wav\n<region> sample=a.wav", 1,
         true, "Could not load SFZ: "},
        {"a folder is not a sample", "<region> sample=folder.wav\n<region> sample=a.wav", 0, true,
         "is not a regular file"},
        {"a FIFO is never opened", "<region> sample=fifo.wav\n<region> sample=a.wav", 0, true, "is not a regular file"},
        {"a bad compressed file only skips its region", "<region> sample=bad.wv\n<region> sample=pipe.wv\n<region> sample=a.wav",
         1, false, nullptr},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so a message from an earlier case can't satisfy a later one.
        platform::CapturingLogSink log;
        SFZLoadReport report;
        testing::internal::CaptureStdout();
        SamplerData d = set.load("set.sfz", c.text, &report);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(d.coreDataRef()->sampleBufferList.size(), c.loaded) << c.what;
        EXPECT_EQ(report.samplesLoaded, int(c.loaded)) << c.what;
        EXPECT_EQ(report.abandoned, c.abandoned) << c.what;
        // An abandoned load still has to build the key map over whatever was loaded before the
        // failure.
        EXPECT_TRUE(d.coreDataRef()->isKeyMapValid) << c.what;
        if (c.message)
            EXPECT_TRUE(log.contains(c.message)) << c.what;
        else
            EXPECT_NE(printed.find("Wavpack error loading"), std::string::npos) << c.what;
    }

    platform::CapturingLogSink log;
    SamplerData missing;
    const auto report = missing.loadSFZ(URL::fileURLWithPath(set.dir.path("none.sfz")));
    EXPECT_FALSE(report.textRead);
    EXPECT_TRUE(log.contains("Could not load SFZ: "));
    // Even with no text to read, the load ends with a built, empty key map.
    EXPECT_TRUE(missing.coreDataRef()->isKeyMapValid);

    SamplerData notText = set.load("utf8.sfz", "<region> sample=caf\xC3\xA9.wav");
    EXPECT_TRUE(notText.coreDataRef()->sampleBufferList.empty());

    // Here the set file itself is the FIFO, so the constructor has to return without waiting for a
    // writer.
    ASSERT_EQ(::mkfifo(set.dir.path("fifo.sfz").c_str(), 0600), 0);
    SamplerData fromFifo(URL::fileURLWithPath(set.dir.path("fifo.sfz")));
    EXPECT_TRUE(fromFifo.coreDataRef()->sampleBufferList.empty());
}

TEST(SFZLoader, EachSampleFileIsDecodedOnceAndSharedByItsRegions) {
    // Forty regions over four files, compressed and plain, named in different ways.
    SetFolder set;
    set.wav("s/c.wav", 0.5f);
    set.wav("s/d.wav", 0.25f);
    set.wv("s/a.wv", 1000);
    set.wv("s/b.wv", 2000);
    // 3000 / 32768 is about 0.092, well apart from the 0.25 in d.wav, so the level shows which
    // file was decoded.
    set.wv("s/d.wv", 3000);  // the sibling of d.wav is what loads
    const char* names[] = {"s/a.wv", "s/b.wv", "s/c.wav", "s/d.wav"};
    std::string text;
    // Region i gets key i, its own loop points and file i % 4. Region 5, for example, has key 5,
    // loops from 15 to 505 and uses s/b.wv.
    for (int i = 0; i < 40; ++i)
        text += "<group> lokey=" + std::to_string(i) + " hikey=" + std::to_string(i) + " pitch_keycenter=" +
                std::to_string(i) + "\n<region> loop_mode=loop_continuous loop_start=" + std::to_string(10 + i) +
                " loop_end=" + std::to_string(500 + i) + " sample=" + names[i % 4] + "\n";
    SFZLoadReport report;
    const SamplerData data = set.load("many.sfz", text, &report);
    EXPECT_EQ(report.regions, 40);
    EXPECT_EQ(report.samplesLoaded, 40);
    EXPECT_EQ(report.samplesFailed, 0);
    const auto& buffers = data.coreDataRef()->sampleBufferList;
    ASSERT_EQ(buffers.size(), 40u);
    std::set<const float*> copies;
    for (size_t i = 0; i < buffers.size(); ++i) {
        const auto& b = *buffers[i];
        copies.insert(b.data.get());
        // Compares addresses and not contents: region 7 has to point at the very samples of region
        // 3.
        EXPECT_EQ(b.data.get(), buffers[i % 4]->data.get()) << i;
        // Each region keeps its own key and loop.
        EXPECT_EQ(b.noteNumber, int(i));
        // The samples are shared but the loop points are not, so they have to be kept per region;
        // otherwise the last region of a file would set them for all ten.
        EXPECT_EQ(b.loopStartPoint, float(10 + i));
        EXPECT_EQ(b.loopEndPoint, float(500 + i));
        EXPECT_EQ(b.sampleCount, 1000);
    }
    // The address checks above would also pass if all forty regions shared one copy, so the number
    // of distinct copies is checked too.
    EXPECT_EQ(copies.size(), 4u);
    EXPECT_NEAR(buffers[3]->data[0], 3000.0f / 32768, 1e-6) << "d.wav loads its .wv sibling";
}

// A sound's files are decoded side by side: each region still gets its own file, whole, in the
// order the regions stand, and a file that does not decode fails alone with its reason.
TEST(SFZLoader, FilesDecodedSideBySideLandInTheirOwnRegions) {
    SetFolder set;
    std::string text;
    // The broken file is in the middle, so there are regions on both sides of it that could be
    // shifted or lost.
    const int files = 24, broken = 13;
    // wv() does not create folders, and the first file is written with it.
    std::filesystem::create_directories(set.dir.path("s"));
    // Level and length both depend on i, so a swapped or cut file shows up. File 5, for example,
    // holds level 600 for 685 frames.
    for (int i = 0; i < files; ++i) {
        const std::string name = "s/f" + std::to_string(i) + ".wv";
        if (i == broken)
            set.dir.write(name, "not WavPack at all");
        else
            set.wv(name, int16_t(100 * (i + 1)), size_t(500 + 37 * i));
        text += "<group> key=" + std::to_string(30 + i) + "\n<region> sample=" + name + "\n";
    }
    SFZLoadReport report;
    const SamplerData data = set.load("side-by-side.sfz", text, &report);
    EXPECT_EQ(report.regions, files);
    EXPECT_EQ(report.samplesLoaded, files - 1);
    EXPECT_EQ(report.samplesFailed, 1);
    ASSERT_TRUE(report.problem());
    // The problem names the file without its folder, although the set calls it "s/f13.wv".
    EXPECT_NE(report.problem()->find("“f13.wv” could not be decoded"), std::string::npos) << *report.problem();
    const auto& buffers = data.coreDataRef()->sampleBufferList;
    ASSERT_EQ(buffers.size(), size_t(files - 1));
    // b counts only the regions that loaded, so after the gap it runs one behind i: file 14 is
    // buffer 13.
    for (int i = 0, b = 0; i < files; ++i) {
        if (i == broken) continue;
        const auto& buffer = *buffers[size_t(b++)];
        EXPECT_EQ(buffer.noteNumber, 30 + i);
        EXPECT_EQ(buffer.sampleCount, 500 + 37 * i) << i;
        EXPECT_NEAR(buffer.data[0], 100.0f * float(i + 1) / 32768, 1e-6) << i;
        // The last frame is checked as well as the first, to show that the file was decoded to its
        // end.
        EXPECT_NEAR(buffer.data[size_t(buffer.sampleCount - 1)], 100.0f * float(i + 1) / 32768, 1e-6) << i;
    }
}

TEST(SFZLoader, EachRegionIsLogged) {
    SetFolder set;
    set.wav("a.wav", 0.25f);
    // The sink has to exist before the load, whose messages it collects.
    platform::CapturingLogSink log;
    set.load("set.sfz", "<group> lokey=10 hikey=20 pitch_keycenter=69\n<region> lovel=5 hivel=99 sample=a.wav");
    // The root note 69 is logged together with its frequency, 440.0 Hz, followed by the key range,
    // the velocity range and the sample name.
    EXPECT_TRUE(log.contains("load 69 440.0 NN range 10-20 vel 5-99 a.wav")) << (log.messages().empty() ? "" : log.messages()[0]);
}

TEST(SamplerData, AudioFilesRawSamplesAndHandOver) {
    SetFolder set;
    set.wav("one.wav", 0.5f, 500);
    auto file = platform::AVAudioFile::forReading(URL::fileURLWithPath(set.dir.path("one.wav")));
    SamplerData single;
    single.loadAudioFile(*file, 64, 440, 0, 127, 0, 127, 0, std::nullopt, false, 0, std::nullopt);
    CoreSampler& e = *single.coreDataRef();
    ASSERT_EQ(e.sampleBufferList.size(), 1u);
    // No end point was given, so it falls on the last frame: index 499 of 500.
    EXPECT_EQ(e.sampleBufferList[0]->endPoint, 499.0f);
    // Nothing here calls buildKeyMap first, so loadAudioFile alone has to leave the engine able to
    // find its sample. The loop tries notes 0, 9, 18 and so on up to 126, each with a velocity
    // equal to the note.
    for (unsigned n = 0; n < 128; n += 9) EXPECT_EQ(e.lookupSample(n, n % 128), e.sampleBufferList[0].get()) << n;

    SamplerData none(std::vector<std::pair<SampleDescriptor, std::shared_ptr<platform::AVAudioFile>>>{});
    EXPECT_TRUE(none.coreDataRef()->sampleBufferList.empty());
    // An empty list of files builds no key map, unlike loadSFZ, which leaves a valid one even when
    // nothing loads.
    EXPECT_FALSE(none.coreDataRef()->isKeyMapValid);

    auto engine = single.takeEngine();
    // The engine is handed over, not copied, so the reference e stays good for as long as this
    // pointer owns it. The record is left with a null engine.
    EXPECT_EQ(engine.get(), &e);
    EXPECT_EQ(single.coreDataRef(), nullptr);
    single.buildKeyMap();  // an emptied record does nothing
    SamplerData moved = std::move(none);
    // Moving a record takes its engine along, even one without samples.
    EXPECT_NE(moved.coreDataRef(), nullptr);
}

TEST(SFZLoader, ASetThatDoesNotLoadSaysWhy) {
    SetFolder set;
    set.wav("a.wav", 0.25f);
    set.dir.write("bad.wv", "garbage");
    // Larger than an SFZ file may be; sparse, so it takes no room.
    const std::string huge = set.dir.write("huge.sfz", "<region> sample=a.wav\n");
    // One byte over the limit, the smallest size that has to be refused.
    std::filesystem::resize_file(huge, kMaximumSFZSize + 1);
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: the file is not there
        const char* reason;               // a part of the problem; none when the set loads whole
    };
    // Each reason is only a part of the full problem text. When no sample loads, the text also
    // gives the cause of a failure; when some do, it counts the failures, 1 for the pair of a.wav
    // and bad.wv.
    const std::vector<Case> cases = {
        {"a missing file", std::nullopt, "its SFZ file could not be read"},
        {"an empty file", "", "its SFZ file has no regions"},
        {"only comments and groups", "// nothing\n<group> key=60\n", "its SFZ file has no regions"},
        {"no sample of a kind it reads", "<region> sample=a.flac\n<region> sample=b.WAV", "names a sample of a kind"},
        {"samples that do not decode", "<region> sample=bad.wv", "none of its samples loaded: the sample “bad.wv” could not be decoded"},
        {"a missing sample", "<region> sample=gone.wav", "none of its samples loaded: The file “gone.wav”"},
        {"one good, one bad", "<region> sample=a.wav\n<region> sample=bad.wv", "1 of its samples did not load"},
        {"a whole set", "<region> sample=a.wav", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SFZLoadReport report;
        if (c.text) {
            set.load("set.sfz", *c.text, &report);
        } else {
            SamplerData d;
            report = d.loadSFZ(URL::fileURLWithPath(set.dir.path("none.sfz")));
        }
        const auto problem = report.problem();
        if (!c.reason) {
            // The message is evaluated only when the check fails, which is when problem holds a
            // value, so the dereference never meets an empty optional.
            EXPECT_FALSE(problem) << *problem;
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
    }
    SamplerData d;
    const auto report = d.loadSFZ(URL::fileURLWithPath(huge));
    ASSERT_TRUE(report.problem());
    EXPECT_NE(report.problem()->find("is too large"), std::string::npos) << *report.problem();
    // Its first line names a good sample, so an empty list shows that the text was refused as a
    // whole and not read up to the limit.
    EXPECT_TRUE(d.coreDataRef()->sampleBufferList.empty());
}

TEST(SFZLoader, SamplesOfASetInTheAssetFolderStayInside) {
    testsupport::ScratchDir dir{"tessaly-sfz-root"};
    const std::string root = dir.path("assets");
    auto wav = [&](const std::string& name, float level) {
        std::filesystem::create_directories(std::filesystem::path(dir.path(name)).parent_path());
        testsupport::writeWav(dir.path(name), {std::vector<float>(1000, level)}, 44100);
    };
    wav("assets/Sets/samples/inside.wav", 0.1f);
    // The level 0.9 is far from the 0.1 of the inside sample, so a file from outside can't pass
    // for it.
    wav("outside/x.wav", 0.9f);
    std::filesystem::create_directories(dir.path("assets/Sets/Piano"));
    // The path "../link/x.wav" never climbs out of the asset folder by its spelling; only
    // following the link shows that it ends outside.
    std::filesystem::create_symlink(dir.path("outside"), dir.path("assets/Sets/link"));
    // From assets/Sets/Piano, three steps up leave the asset folder. Of the four regions only the
    // first stays inside; the others leave by slashes, by backslashes and through the link.
    const std::string sfz = dir.write("assets/Sets/Piano/set.sfz",
                                      "<region> sample=../samples/inside.wav\n"
                                      "<region> sample=../../../outside/x.wav\n"
                                      "<region> sample=..\\..\\..\\outside\\x.wav\n"
                                      "<region> sample=../link/x.wav\n");
    struct Case {
        const char* what;
        std::string assetFolder;  // given to the loader; "" for the asset root setting
        std::optional<std::string> rootSetting;
        size_t loaded;
    };
    // The first two cases name the same folder, once as an argument and once through the setting,
    // and must give the same result. In the third the set is not under the asset root, so the
    // limit does not apply and all four regions load.
    const std::vector<Case> cases = {
        {"the folder it was listed in", root, std::nullopt, 1},
        {"the asset root that holds the set", "", root, 1},
        // A set elsewhere (a file picked by hand) loads what it names, parent folders and all.
        {"a set outside the asset root", "", dir.path("elsewhere"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the if so that the setting is still in force when loadSFZ runs, and
        // ends with this case.
        std::optional<testsupport::ScopedAssetRoot> setting;
        if (c.rootSetting) setting.emplace(*c.rootSetting);
        SamplerData d;
        const auto report = d.loadSFZ(URL::fileURLWithPath(sfz), c.assetFolder);
        ASSERT_EQ(d.coreDataRef()->sampleBufferList.size(), c.loaded);
        // The first region is the inside sample in every case, including the one that loads all
        // four.
        EXPECT_NEAR(d.coreDataRef()->sampleBufferList.front()->data[10], 0.1f, 1e-4);
        if (c.loaded == 1) {
            ASSERT_TRUE(report.problem());
            // The path is quoted as the set spells it, and it belongs to the first of the three
            // refused regions.
            EXPECT_NE(report.problem()->find("“../../../outside/x.wav” lies outside the asset folder"), std::string::npos)
                << *report.problem();
            // A refused path fails only its own region; the load goes on, so all three are
            // counted.
            EXPECT_EQ(report.samplesFailed, 3);
        }
    }
}
