/*
 * Checks how a player turns files, buffers and edit times into sound and status. The test files
 * hold a ramp whose sample value gives the frame's position, so one buffered or rendered sample
 * shows which frame was read. A rig wires the player's two nodes into an engine and then starts
 * it: offline, the test pulls the frames itself; in real time, a null device takes them, as the
 * completion tests need. Completions reach a test through the main queue, so it has to run that
 * queue while it waits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/AudioDevice.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OSLog.h"
#include "playback/AudioPlayer.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace platform;
using tessaly::AudioPlayer;
using Status = tessaly::AudioPlayer::Status;

namespace {

// Sample i of the ramp file: exact at 16 bits, so a read frame names its position.
float rampSample(size_t i) { return float(int(i % 65536) - 32768) / 32768.0f; }

// Writes the ramp as a 16-bit file and opens it again for reading. The ramp repeats after 65536
// frames, about 1.49 seconds, so in a longer file a value gives the position only modulo that
// length.
std::shared_ptr<AVAudioFile> rampFile(const testsupport::AudioScratch& dir, const std::string& name, double seconds,
                                      uint32_t channels = 1) {
    size_t frames = size_t(seconds * 44100);
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, channels), uint32_t(frames));
    // Channel c starts 1000 steps further along the ramp: frame 10 holds rampSample(10) in channel
    // 0 and rampSample(1010) in channel 1, so swapped or merged channels show.
    for (uint32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i) buffer->floatChannelData()[c][i] = rampSample(i + 1000 * c);
    buffer->setFrameLength(uint32_t(frames));
    testsupport::writeAudioFile(dir.url(name), testsupport::pcmSettings(44100, channels, 16), *buffer);
    return AVAudioFile::forReading(dir.url(name));
}

// A player wired into an engine: offline by default, or the null device in real time.
struct Rig {
    std::shared_ptr<AudioPlayer> player = AudioPlayer::make();
    testsupport::OfflineEngine offline{512};
    bool realTime = false;
    explicit Rig(uint32_t nodeChannels = 2, bool realTime = false) : realTime(realTime) {
        auto& engine = offline.engine;
        engine->attach(player->mixerNode);
        engine->attach(player->playerNode);
        engine->connect(player->playerNode, player->mixerNode, *AVAudioFormat::standard(44100, nodeChannels));
        player->makeInternalConnections();  // already wired: kept
        engine->connect(player->mixerNode, engine->outputNode(), offline.format);
        if (realTime) {
            // The factory is shared by the whole process, so it is set before the engine starts
            // and the destructor takes it out again.
            setAudioDeviceFactory([] { return makeNullAudioDevice(); });
            engine->start();
        } else {
            offline.begin();
        }
    }
    // Stops the engine while its device factory is still in place. The members then go in reverse
    // order, the engine before the rig's own reference to the player.
    ~Rig() {
        offline.engine->stop();
        if (realTime) setAudioDeviceFactory({});
    }
    // Returns the first channel only; a test that needs another one reads offline.buffer.
    std::vector<float> render(size_t frames) {
        std::vector<std::vector<float>> out;
        EXPECT_TRUE(offline.renderAppending(frames, 441, out));
        return out[0];
    }
};

// Runs the main queue's work on the test's own thread until the condition holds. The time limit
// turns a completion that never arrives into a failed assertion instead of a hang.
bool waitOnMainQueue(const std::function<bool()>& done) { return DispatchQueue::main().runUntil(done, 20.0); }

}  // namespace

TEST(AudioPlayer, EditTimeRules) {
    testsupport::AudioScratch dir;
    auto player = AudioPlayer::make(rampFile(dir, "a.wav", 2));
    EXPECT_DOUBLE_EQ(player->duration(), 2);
    EXPECT_DOUBLE_EQ(player->editEndTime(), 2);
    // An end of 0 means the end of the file, here 2; other values are clamped to the file, so -1
    // becomes 0 and 5 becomes 2, and NaN becomes 0. The two times are not put in order: 3 and 1
    // give a start of 2 and an end of 1.
    struct Case {
        double start, end, wantStart, wantEnd;
    } cases[] = {{0.5, 0, 0.5, 2}, {-1, 5, 0, 2}, {3, 1, 2, 1}, {NAN, NAN, 0, 0}};
    for (auto c : cases) {
        player->setEditStartTime(c.start);
        player->setEditEndTime(c.end);
        EXPECT_DOUBLE_EQ(player->editStartTime(), c.wantStart) << c.start;
        EXPECT_DOUBLE_EQ(player->editEndTime(), c.wantEnd) << c.end;
    }
    player->setIsEditTimeEnabled(true);  // nothing saved yet: the whole file
    EXPECT_DOUBLE_EQ(player->editStartTime(), 0);
    EXPECT_DOUBLE_EQ(player->editEndTime(), 2);
    player->setEditStartTime(0.25);
    player->setEditEndTime(1.5);
    // Switching edit times off reports the whole file but remembers 0.25 to 1.5, which comes back
    // when they are switched on again.
    player->setIsEditTimeEnabled(false);
    EXPECT_DOUBLE_EQ(player->editStartTime(), 0);
    EXPECT_DOUBLE_EQ(player->editEndTime(), 2);
    player->setIsEditTimeEnabled(true);
    EXPECT_DOUBLE_EQ(player->editStartTime(), 0.25);
    EXPECT_DOUBLE_EQ(player->editEndTime(), 1.5);
}

TEST(AudioPlayer, BufferFillReadsTheRangeForwardsAndMirroredWhenReversed) {
    testsupport::AudioScratch dir;
    Rig rig(1);
    auto file = rampFile(dir, "ten.wav", 10);
    // The second argument asks for buffered playback, so the player holds the audio in memory and
    // updateBuffer() can be checked sample by sample.
    rig.player->load(file, true);
    rig.player->setEditStartTime(2);
    rig.player->setEditEndTime(5);
    rig.player->updateBuffer();
    ASSERT_TRUE(rig.player->buffer());
    EXPECT_EQ(rig.player->frameCount(), 132300u);
    EXPECT_EQ(rig.player->buffer()->frameLength(), 132300u);
    // Second 2 is frame 88200, and three seconds are 132300 frames, so the last one is 88200 +
    // 132299 = 220499.
    EXPECT_FLOAT_EQ(rig.player->buffer()->floatChannelData()[0][0], rampSample(88200));
    EXPECT_FLOAT_EQ(rig.player->buffer()->floatChannelData()[0][132299], rampSample(220499));
    rig.player->setIsReversed(true);
    rig.player->updateBuffer();
    EXPECT_EQ(rig.player->frameCount(), 132300u);
    // Reversed, the range is measured from the end of the file: 2 to 5 of 10 seconds becomes 5 to
    // 8, read backwards. The first sample is frame 441000 - 88200 - 1 = 352799 and the last is
    // 220500.
    EXPECT_FLOAT_EQ(rig.player->buffer()->floatChannelData()[0][0], rampSample(352799));
    EXPECT_FLOAT_EQ(rig.player->buffer()->floatChannelData()[0][132299], rampSample(220500));

    // A failed fill keeps the previous buffer.
    auto kept = rig.player->buffer();
    rig.player->setEditStartTime(5);
    // A range from 5 to 5 holds no frames, so this fill has nothing to read.
    rig.player->setEditEndTime(5);
    rig.player->updateBuffer();
    EXPECT_EQ(rig.player->buffer(), kept);
}

// The buffer gets as many channels as the wider of file and node, and the file's channels repeat
// to fill it. With two file channels and four in the node, channel 3 takes file channel 1, so its
// frame 10 is rampSample(1010).
TEST(AudioPlayer, BufferFillMapsChannelsToThePlayersOutput) {
    testsupport::AudioScratch dir;
    struct Case {
        uint32_t fileChannels, nodeChannels, bufferChannels;
    } cases[] = {{1, 2, 2}, {2, 1, 2}, {2, 4, 4}};
    for (auto c : cases) {
        Rig rig(c.nodeChannels);
        rig.player->load(rampFile(dir, "c" + std::to_string(c.fileChannels) + ".wav", 0.1, c.fileChannels), true);
        auto b = rig.player->buffer();
        ASSERT_TRUE(b);
        ASSERT_EQ(b->format().channelCount(), c.bufferChannels);
        for (uint32_t ch = 0; ch < c.bufferChannels; ++ch)
            EXPECT_FLOAT_EQ(b->floatChannelData()[ch][10], rampSample(10 + 1000 * (ch % c.fileChannels)))
                << c.fileChannels << " -> " << c.nodeChannels << ", channel " << ch;
    }
}

TEST(AudioPlayer, FormatsAreComparedByTheirValues) {
    testsupport::AudioScratch dir;
    // A fill in the node's format (its own object, equal values) is scheduled without a second fill.
    struct Case {
        const char* name;
        uint32_t fileChannels, nodeChannels;
        bool refilled;
    } cases[] = {
        {"the node's own format", 2, 2, false},
        {"mono copied into the node's format", 1, 2, false},
        {"stereo kept in a mono node", 2, 1, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.nodeChannels);
        rig.player->load(rampFile(dir, std::string(c.name) + ".wav", 0.1, c.fileChannels), true);
        // Capturing begins after the load, so only messages logged by play() are counted.
        platform::CapturingLogSink log;
        rig.player->play();
        EXPECT_EQ(rig.player->status(), Status::playing);
        EXPECT_EQ(log.count("Format of the buffer doesn't match the player"), c.refilled ? 1u : 0u);
    }
    // Another file of the same format keeps the connection; another channel count is reconnected.
    Rig rig;
    rig.player->load(rampFile(dir, "first.wav", 0.1, 2));
    platform::CapturingLogSink log;
    rig.player->load(rampFile(dir, "same.wav", 0.1, 2));
    EXPECT_EQ(log.count("Format has changed"), 0u);
    // The same sink is still counting, so a total of 1 belongs to this load alone.
    rig.player->load(rampFile(dir, "mono.wav", 0.1, 1));
    EXPECT_EQ(log.count("Format has changed"), 1u);
}

TEST(AudioPlayer, StatusTransitions) {
    testsupport::AudioScratch dir;
    Rig rig;
    auto& p = *rig.player;
    p.play();  // nothing loaded: stays stopped
    EXPECT_EQ(p.status(), Status::stopped);
    p.resume();  // nothing scheduled
    EXPECT_EQ(p.status(), Status::stopped);
    p.load(rampFile(dir, "a.wav", 1));
    p.pause();
    EXPECT_EQ(p.status(), Status::stopped);
    p.play();
    EXPECT_EQ(p.status(), Status::playing);
    rig.render(4410);
    // 4410 frames are 0.1 seconds. The tolerance accepts about 0.079 to 0.101, which lets the
    // reported time trail the rendered frames by one step of 441, or 0.01 seconds.
    EXPECT_NEAR(p.getCurrentTime(), 0.09, 0.011);
    p.pause();
    EXPECT_EQ(p.status(), Status::paused);
    double paused = p.pausedTime();
    EXPECT_GT(paused, 0.05);
    EXPECT_DOUBLE_EQ(p.getCurrentTime(), paused);
    p.play(0.5, 0.6);  // resumes where it paused; the range waits for the next scheduling
    EXPECT_EQ(p.status(), Status::playing);
    auto out = rig.render(441);
    // Playback goes on at the first frame not yet rendered, 4410. Had the new range taken effect
    // at once, this would be frame 22050.
    EXPECT_FLOAT_EQ(out[0], rampSample(4410));
    p.pause();
    p.stop();  // a paused player stops
    EXPECT_EQ(p.status(), Status::stopped);
    // The position is clamped to the file's one second, which leaves nothing after the start for
    // the next play().
    p.seek(5);  // stopped: the range only
    EXPECT_DOUBLE_EQ(p.editStartTime(), 1);
    p.play();  // an empty range does not report playing
    EXPECT_EQ(p.status(), Status::stopped);
    p.seek(-1);
    p.play();
    EXPECT_EQ(p.status(), Status::playing);
    // Seeking while playing moves the sound at once and keeps the status: 0.5 seconds is frame
    // 22050, the first one rendered below.
    p.seek(0.5);
    EXPECT_EQ(p.status(), Status::playing);
    out = rig.render(441);
    EXPECT_FLOAT_EQ(out[0], rampSample(22050));
    // Offline rendering ignores completions: still playing after the end.
    rig.render(44100);
    // A completion could be posted a little late, so the queue is drained twenty times with short
    // sleeps; a single drain might miss it and pass too early.
    for (int i = 0; i < 20; ++i) DispatchQueue::main().drain(), std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(p.status(), Status::playing);
}

TEST(AudioPlayer, StoppedEngineOrNoEngineRefusesPlay) {
    testsupport::AudioScratch dir;
    // No rig here: the player's nodes belong to no engine.
    auto player = AudioPlayer::make(rampFile(dir, "a.wav", 1));
    player->setEditEndTime(0.5);
    // No start is given, and the end of 0 means the end of the file, so the end moves from 0.5 to
    // 1 even though playing is refused.
    player->play(std::nullopt, 0.0);
    EXPECT_EQ(player->status(), Status::stopped);
    EXPECT_DOUBLE_EQ(player->editEndTime(), 1);  // the range was still updated
}

TEST(AudioPlayer, CompletionStopsOrLoopsTheFileAndAStoppedPlayerHearsNoCompletion) {
    testsupport::AudioScratch dir;
    Rig rig(2, true);
    auto& p = *rig.player;
    p.load(rampFile(dir, "short.wav", 0.05));
    int handled = 0;
    p.completionHandler = [&] { ++handled; };
    p.play();
    ASSERT_TRUE(waitOnMainQueue([&] { return p.status() == Status::stopped; }));
    EXPECT_EQ(handled, 1);

    // A looping file is started again after each completion, and the handler runs on every pass.
    // Reaching 4 takes three more passes after the first playback.
    p.isLooping = true;
    p.play();
    ASSERT_TRUE(waitOnMainQueue([&] { return handled >= 4; }));
    EXPECT_EQ(p.status(), Status::playing);
    p.stop();
    int atStop = handled;
    // The condition never holds, so this simply runs the queue for 0.2 seconds, four times the
    // file's length, in which a stray completion would be counted.
    DispatchQueue::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(handled, atStop);
}

// Unlike a looping file, a looping buffer repeats without completing, so the handler stays silent.
// The wait of 0.3 seconds covers fifteen lengths of the 0.02 second file.
TEST(AudioPlayer, LoopingBufferedPlayerNeverCompletes) {
    testsupport::AudioScratch dir;
    Rig rig(2, true);
    auto& p = *rig.player;
    p.load(rampFile(dir, "short.wav", 0.02), true);
    p.isLooping = true;
    int handled = 0;
    p.completionHandler = [&] { ++handled; };
    p.play();
    EXPECT_EQ(p.status(), Status::playing);
    DispatchQueue::main().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(p.status(), Status::playing);
}

TEST(AudioPlayer, NewFileWhilePlayingRestartsWithItsWholeRange) {
    testsupport::AudioScratch dir;
    Rig rig;
    auto& p = *rig.player;
    p.load(rampFile(dir, "long.wav", 3));
    // This range lies wholly beyond the one second of the next file, so carrying it over would
    // leave nothing to play.
    p.play(2.5, 3);
    p.load(rampFile(dir, "short.wav", 1));
    EXPECT_EQ(p.status(), Status::playing);
    EXPECT_DOUBLE_EQ(p.editStartTime(), 0);
    EXPECT_DOUBLE_EQ(p.editEndTime(), 1);
    auto out = rig.render(441);
    EXPECT_FLOAT_EQ(out[0], rampSample(0));
}

// A buffer must have the connection's sample rate, or play() leaves the player stopped. A
// different channel count is no obstacle: the mono buffer is heard on both channels at its full
// level.
TEST(AudioPlayer, BufferOfAnotherRateIsRefused) {
    Rig rig;
    auto b = testsupport::toneBuffer(22050, 2, 1000, 0, 0.5f);
    rig.player->load(b);
    rig.player->play();
    EXPECT_EQ(rig.player->status(), Status::stopped);
    auto same = testsupport::toneBuffer(44100, 1, 1000, 0, 0.5f);  // channels differ: played on both
    rig.player->load(same);
    rig.player->play();
    EXPECT_EQ(rig.player->status(), Status::playing);
    auto out = rig.render(441);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(rig.offline.buffer->floatChannelData()[1][0], 0.5f);
}

TEST(AudioPlayer, APlayerDroppedWithoutStopIsFreedWithItsNode) {
    // A looping buffer never completes, and the engine stopped under a playing file never
    // completes it either: neither may keep the player, its node or the node's thread.
    testsupport::AudioScratch dir;
    // The first round plays a looping buffer; the second plays a file once and stops the engine
    // under it.
    for (bool stopEngine : {false, true}) {
        std::weak_ptr<AudioPlayer> player;
        std::weak_ptr<AVAudioPlayerNode> node;
        {
            Rig rig(2, true);
            rig.player->load(rampFile(dir, "loop.wav", 0.02), !stopEngine);
            rig.player->isLooping = !stopEngine;
            rig.player->play();
            ASSERT_EQ(rig.player->status(), Status::playing);
            if (stopEngine) rig.offline.engine->stop();
            player = rig.player;
            node = rig.player->playerNode;
            // The rig and its engine are still alive here, so the checks also show that the engine
            // does not keep the node once the player is gone.
            rig.player.reset();
            EXPECT_TRUE(player.expired()) << stopEngine;
            EXPECT_TRUE(node.expired()) << stopEngine;
        }
        // Runs whatever the round left on the main queue, so that it does not spill into the next
        // one.
        DispatchQueue::main().drain();
    }
}
