#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/OSLog.h"
#include "playback/MultiSegmentAudioPlayer.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using tessaly::StreamableAudioSegment;

namespace {

struct Segment : StreamableAudioSegment {
    std::shared_ptr<AVAudioFile> file;
    double timeline, from, to;
    Segment(std::shared_ptr<AVAudioFile> f, double t, double a, double b) : file(std::move(f)), timeline(t), from(a), to(b) {}
    std::shared_ptr<AVAudioFile> segmentFile() const override { return file; }
    double timelineStartTime() const override { return timeline; }
    double sourceStartTime() const override { return from; }
    double sourceEndTime() const override { return to; }
};

// A mono file of `seconds` at 44.1 kHz holding `value` throughout.
std::shared_ptr<AVAudioFile> constantFile(const testsupport::AudioScratch& dir, const std::string& name, double seconds,
                                          float value) {
    auto b = testsupport::toneBuffer(44100, 1, uint32_t(seconds * 44100), 0, value);
    testsupport::writeAudioFile(dir.url(name), testsupport::pcmSettings(44100, 1, 16), *b);
    return AVAudioFile::forReading(dir.url(name));
}

}  // namespace

TEST(MultiSegmentAudioPlayer, PlacesSegmentsAgainstTheReferenceInListOrder) {
    testsupport::AudioScratch dir;
    auto file = constantFile(dir, "ten.wav", 10, 0.25f);
    std::vector<std::shared_ptr<StreamableAudioSegment>> list{
        std::make_shared<Segment>(file, 12, 0, 2),            // ahead: 2 s from now, from second 0
        std::make_shared<Segment>(file, 8, 1, 6),             // under way: now, from second 3 for 3 s
        std::make_shared<Segment>(file, 2, 0, 8),             // ends exactly at 10 s: skipped
        std::make_shared<Segment>(file, 2, 0, 8.0001),        // a moment later: the few frames left
        std::make_shared<Segment>(file, 9, 5, 1),             // backwards: refused
        std::make_shared<Segment>(file, NAN, 0, 1),           // not a number: nothing ends, refused
        std::make_shared<Segment>(file, 0, 0, 1e12),          // beyond a 32-bit count: refused
        std::make_shared<Segment>(nullptr, 12, 0, 1),         // no file: refused
    };
    platform::CapturingLogSink log;
    auto placed = tessaly::placeSegments(list, 10);
    // Each refused segment is named once at error level; skipped and placed ones say nothing.
    const std::vector<std::string> refusals = {"Segment 4 cannot be played: frames", "Segment 5 cannot be played: frames",
                                               "Segment 6 cannot be played: frames", "Segment 7 has no file: skipped"};
    ASSERT_EQ(log.records().size(), refusals.size());
    for (size_t i = 0; i < refusals.size(); ++i) {
        EXPECT_NE(log.records()[i].message.find(refusals[i]), std::string::npos) << log.records()[i].message;
        EXPECT_EQ(log.records()[i].type, OSLogType::error);
    }
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].index, 0u);
    EXPECT_DOUBLE_EQ(placed[0].delay, 2);
    EXPECT_EQ(placed[0].startFrame, 0);
    EXPECT_EQ(placed[0].frameCount, 88200u);
    EXPECT_EQ(placed[1].index, 1u);
    EXPECT_DOUBLE_EQ(placed[1].delay, 0);
    EXPECT_EQ(placed[1].startFrame, 132300);
    EXPECT_EQ(placed[1].frameCount, 132300u);
    EXPECT_EQ(placed[2].index, 3u);
    EXPECT_EQ(placed[2].startFrame, 352800);
    EXPECT_LE(placed[2].frameCount, 5u);
    EXPECT_TRUE(tessaly::placeSegments({}, 10).empty());
}

TEST(MultiSegmentAudioPlayer, RunningSegmentsPlayBackToBackInListOrder) {
    testsupport::AudioScratch dir;
    auto a = constantFile(dir, "a.wav", 1, 0.25f), b = constantFile(dir, "b.wav", 1, 0.5f);
    tessaly::MultiSegmentAudioPlayer player;
    testsupport::OfflineEngine offline{512};
    offline.engine->attach(player.mixerNode);
    player.makeInternalConnections();
    offline.engine->connect(player.mixerNode, offline.engine->outputNode(), offline.format);
    // Both under way at 0.5 s: b (listed first) from its second 0.5 to 0.6, then a's first 0.1 s.
    player.playSegments({std::make_shared<Segment>(b, 0.25, 0.25, 0.6), std::make_shared<Segment>(a, 0.5, 0, 0.1)}, 0.5);
    offline.begin();  // offline host time starts here, after the segments' "now": they play at once
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(offline.renderAppending(9261, 441, out));
    EXPECT_FLOAT_EQ(out[0][0], 0.5f);
    EXPECT_FLOAT_EQ(out[0][4409], 0.5f);
    EXPECT_NEAR(out[0][4410], 0.25f, 1e-6);
    EXPECT_NEAR(out[0][8819], 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(out[0][8820], 0.0f);
}
