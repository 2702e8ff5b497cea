/*
 * Drives NodeRecorder and three analysis taps from real-time and manually rendered engines, and
 * compares the files and counts that come out with what went in. Audio goes from a tone or ramp
 * source through a tap into a file written off the rendering thread, so the checks poll with
 * waitFor or call stop() before they read a length. Each test has its own scratch directory, while
 * the Settings flags, the audio device factory and the recorder's list of temporary files are
 * shared by the process and are set or emptied by the tests that depend on them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "engine/Settings.h"
#include "files/AmplitudeTap.h"
#include "files/FFTTap.h"
#include "files/NodeRecorder.h"
#include "files/RawDataTap.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"
#include "tests/testsupport/files/TapSupport.h"

using namespace tessaly;
using namespace testsupport;

TEST(NodeRecorder, WritesADateNamedCafFileAndStopsByItselfAfterItsDuration) {
    testsupport::AudioScratch dir;
    TapEngine o;
    auto node = o.add(toneSource(tone(0, 0, {0.25f, -0.25f})));
    // The constructor already creates the file, so its name can be checked before anything is
    // recorded.
    auto recorder = std::make_shared<NodeRecorder>(node, nullptr, dir.url(""));
    ASSERT_EQ(dir.names().size(), 1u);
    EXPECT_TRUE(std::regex_match(dir.names()[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.\d{4}\.caf)")))
        << dir.names()[0];
    // One second is 44100 frames, but the recorder stops on whole 1024-frame buffers: 43 give
    // 44032, still short, and 44 give 45056, which is the length expected below.
    recorder->setDurationToRecord(1.0);
    recorder->record();
    EXPECT_TRUE(recorder->isRecording());
    o.begin();
    o.render(70);  // 1.6 s
    // The stop comes from the tap thread some time after render() returns, so the state has to be
    // polled; reading the length straight away could catch a file still being written.
    ASSERT_TRUE(waitFor([&] { return !recorder->isRecording(); }));
    // Stopped after the first 1024-frame buffer that reached one second, from its own tap thread.
    EXPECT_EQ(recorder->audioFile()->length(), 44 * 1024);
    EXPECT_NEAR(recorder->recordedDuration(), 44 * 1024 / 44100.0, 1e-9);
    // Ten more buffers after the automatic stop must leave the file as it is. The short sleep
    // gives a late write time to show up before the length is read again.
    o.render(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto file = recorder->audioFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), 44 * 1024);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 1024);
    file->read(*buffer);
    // The two channels hold different constants, so a swap or a mix of channels would show in this
    // one frame.
    EXPECT_EQ(buffer->floatChannelData()[0][500], 0.25f);
    EXPECT_EQ(buffer->floatChannelData()[1][500], -0.25f);
}

TEST(NodeRecorder, WarnsOnRepeatedCallsAndRefusesANodeWithoutAnEngine) {
    Settings::enableLogging = true;
    testsupport::AudioScratch dir;
    platform::CapturingLogSink sink;
    // This node is wrapped without being attached to an engine, which is the condition record()
    // has to refuse.
    auto loose = std::make_shared<PlatformNode>(toneSource(tone(0, 0, {0.1f})));
    auto idle = std::make_shared<NodeRecorder>(loose, nullptr, dir.url(""));
    idle->stop();
    EXPECT_TRUE(sink.contains("Warning: Cannot stop recording, already stopped"));
    // A refused record() reports through the log and leaves the recorder idle; it does not throw.
    idle->record();
    EXPECT_FALSE(idle->isRecording());
    EXPECT_TRUE(sink.contains("🛑 Error: Error recording. Input node 'PlatformNode' has no engine."));

    TapEngine o;
    auto node = o.add(toneSource(tone(0, 0, {0.1f})));
    auto recorder = std::make_shared<NodeRecorder>(node, nullptr, dir.url(""));
    recorder->record();
    // The second call only warns. A count of exactly 1 also shows that the first call did not
    // warn. The engine is never begun here, so isRecording() follows record() and stop(), not the
    // arrival of audio.
    recorder->record();
    EXPECT_EQ(sink.count("Warning: already recording"), 1u);
    EXPECT_TRUE(sink.contains("⏺ Recording using format"));
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
}

TEST(NodeRecorder, FilesMadeInTheSameInstantGetDistinctNamesAndAreRemovedTogether) {
    Settings::enableLogging = true;
    testsupport::AudioScratch dir;
    // The list of recorded files is static and may still hold entries from tests that ran earlier
    // in this process. Emptying it first makes the count of 20 below belong to this test alone.
    NodeRecorder::removeRecordedFiles();
    std::vector<std::shared_ptr<platform::AVAudioFile>> files;
    // The loop is fast enough for several files to fall on the same time stamp, whose finest digit
    // is a ten-thousandth of a second. Names built from the time alone could then collide.
    for (int i = 0; i < 20; ++i) files.push_back(NodeRecorder::createAudioFile(dir.url("")));
    std::set<std::string> names;
    for (auto& f : files) {
        ASSERT_TRUE(f);
        names.insert(f->url().lastPathComponent());
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(dir.names().size(), 20u);
    // Releases the test's handles on the files before they are deleted.
    files.clear();
    platform::CapturingLogSink sink;
    NodeRecorder::removeRecordedFiles();
    EXPECT_EQ(sink.count("𝗫 Deleted tmp file at"), 20u);
    EXPECT_TRUE(dir.names().empty());
    EXPECT_TRUE(NodeRecorder::temporaryFileURLs().empty());
    // A second removal finds an empty list, so the number of deletion messages stays at 20.
    NodeRecorder::removeRecordedFiles();
    EXPECT_EQ(sink.count("𝗫 Deleted tmp file at"), 20u);
}

TEST(NodeRecorder, ResetEmptiesTheFileAndADeletedFileIsReplacedOnRecord) {
    Settings::enableLogging = true;
    testsupport::AudioScratch dir;
    platform::CapturingLogSink sink;
    TapEngine o;
    auto node = o.add(toneSource(tone(0, 0, {0.5f})));
    auto recorder = std::make_shared<NodeRecorder>(node, nullptr, dir.url(""));
    o.begin();
    recorder->record();
    o.render(4);
    // Four buffers are 4096 frames, about 0.093 s. Waiting for them makes sure that reset() has
    // something to empty.
    ASSERT_TRUE(waitFor([&] { return recorder->recordedDuration() >= 4 * 1024 / 44100.0; }));
    // reset() also ends the recording, so record() has to be called again to go on.
    recorder->reset();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(sink.contains("File has been cleared"));
    EXPECT_EQ(recorder->audioFile()->length(), 0);
    EXPECT_EQ(recorder->recordedDuration(), 0);

    auto old = recorder->audioFile()->url();
    platform::FileManager::defaultManager().removeItem(old);
    // File names carry the time to a ten-thousandth of a second, so a pause of 2 ms moves the
    // replacement file to another name than the deleted one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    recorder->record();
    o.render(2);
    ASSERT_TRUE(waitFor([&] { return recorder->recordedDuration() >= 2 * 1024 / 44100.0; }));
    recorder->stop();
    EXPECT_NE(recorder->audioFile()->url(), old);
    // Exactly 2048 frames: the replacement starts from nothing and holds none of the 4096 frames
    // recorded before the reset.
    EXPECT_EQ(recorder->audioFile()->length(), 2 * 1024);
    NodeRecorder::removeRecordedFiles();
}

TEST(NodeRecorder, StopsFromTheCallerWhileARealTimeEngineWrites) {
    testsupport::AudioScratch dir;
    // The factory is global, so it is set before the engine is made and put back to empty before
    // the checks at the end.
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    auto engine = AVAudioEngine::make();
    auto source = toneSource(tone(440, 0.5f));
    engine->attach(source);
    engine->connect(source, engine->mainMixerNode(), *AVAudioFormat::standard(44100, 2));
    auto recorder = std::make_shared<NodeRecorder>(std::make_shared<PlatformNode>(source), nullptr, dir.url(""));
    Settings::fixTruncatedRecordings = true;
    recorder->record();
    engine->start();
    // The outcome is kept and checked at the end, so a timeout still runs the lines that stop the
    // engine and restore the global settings.
    bool wrote = waitFor([&] { return recorder->recordedDuration() > 0.05; });
    recorder->stop();
    Settings::fixTruncatedRecordings = false;
    // The engine keeps running for another 60 ms, about 2600 frames. An equal duration afterwards
    // shows that nothing was added once stop() had returned.
    double stopped = recorder->recordedDuration();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    engine->stop();
    platform::setAudioDeviceFactory({});
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->recordedDuration(), stopped);
}

TEST(Taps, FourTapsOnARealTimeEngineAllocateNothingOnTheRenderThread) {
    testsupport::AudioScratch dir;
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    auto engine = AVAudioEngine::make();
    std::atomic<bool> counting{true};
    auto stereo = *AVAudioFormat::standard(44100, 2);
    auto source = toneSource(tone(440, 0.5f, {}, &counting));
    auto first = std::make_shared<AVAudioMixerNode>();
    auto second = std::make_shared<AVAudioMixerNode>();
    // The nodes form one chain, source to first to second to main mixer, and each of the four taps
    // sits on a different node of it.
    for (auto n : std::vector<std::shared_ptr<AVAudioNode>>{source, first, second}) engine->attach(n);
    engine->connect(source, first, stereo);
    engine->connect(first, second, stereo);
    engine->connect(second, engine->mainMixerNode(), stereo);
    // Atomic because the callbacks that raise them and the loop that polls them may be on
    // different threads.
    std::atomic<int> metered{0}, spectra{0}, raw{0};
    auto amplitude = std::make_shared<AmplitudeTap>(std::make_shared<PlatformNode>(source), 512, StereoMode::center,
                                                    AnalysisMode::rms, [&](float) { ++metered; });
    auto fft = std::make_shared<FFTTap>(std::make_shared<PlatformNode>(first), 512, std::nullopt,
                                        [&](const std::vector<float>&) { ++spectra; });
    auto data = std::make_shared<RawDataTap>(std::make_shared<PlatformNode>(second), 512,
                                             [&](const std::vector<float>&) { ++raw; });
    auto recorder = std::make_shared<NodeRecorder>(std::make_shared<PlatformNode>(engine->mainMixerNode()), nullptr,
                                                   dir.url(""));
    amplitude->start();
    fft->start();
    data->start();
    recorder->record();
    // Cleared after the taps are set up and before the engine starts, so the allocations of the
    // set-up stay out of the total.
    testsupport::resetCountedAllocations();
    engine->start();
    // More than three results from each analysis tap and some recorded audio are required; without
    // them a total of zero allocations could just mean that nothing ran.
    bool all = drainUntil([&] { return metered > 3 && spectra > 3 && raw > 3 && recorder->recordedDuration() > 0.05; });
    // Counting ends before the teardown, and the pause lets a render call already under way finish
    // before the total is read.
    counting = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    size_t allocations = testsupport::countedAllocations();
    engine->stop();
    amplitude->stop();
    fft->stop();
    data->stop();
    recorder->stop();
    platform::setAudioDeviceFactory({});
    // Runs what is left on the main queue while the counters, which the callbacks capture by
    // reference, still exist.
    DispatchQueue::main().drain();
    EXPECT_TRUE(all);
    EXPECT_EQ(allocations, 0u);
}

namespace {
// Every frame of the recording as rendered by `rampSource`: frame i holds i + 0.5 c on channel c,
// i counting from `first`. The frame where it first differs, or -1.
int64_t firstWrongFrame(const platform::AVAudioFile& recorded, int64_t first = 0) {
    // Opens the recording a second time by its URL, which leaves the read position of the
    // recorder's own file alone.
    auto file = AVAudioFile::forReading(recorded.url());
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 65536);
    int64_t frame = 0;
    for (;;) {
        file->read(*buffer);
        // An empty read marks the end of the file. A recording without frames therefore also gives
        // -1, so callers check the length as well.
        if (buffer->frameLength() == 0) return -1;
        for (uint32_t i = 0; i < buffer->frameLength(); ++i, ++frame)
            for (uint32_t c = 0; c < 2; ++c)
                if (buffer->floatChannelData()[c][i] != float((first + frame) % kRampPeriod) + 0.5f * float(c))
                    return frame;
    }
}
}  // namespace

TEST(NodeRecorder, OfflineRendersReachTheFileSampleForSample) {
    // 400 renders of 4096 frames back to back (37 s of audio), and 30 of 1024 stopped at once.
    struct Case {
        int renders;
        AVAudioFrameCount frames;
    } cases[] = {{400, 4096}, {30, 1024}};
    for (const auto& c : cases) {
        testsupport::AudioScratch dir;
        TapEngine o;
        auto node = o.add(rampSource());
        auto recorder = std::make_shared<NodeRecorder>(node, nullptr, dir.url(""));
        o.begin();
        recorder->record();
        // 400 × 4096 is 1,638,400 frames. stop() follows with no wait in between, so it has to
        // write what is still queued before it returns, or the length falls short.
        o.render(c.renders, c.frames);
        recorder->stop();
        auto file = recorder->audioFile();
        ASSERT_TRUE(file);
        // Widened before the multiplication, so the product is computed in 64 bits.
        EXPECT_EQ(file->length(), int64_t(c.renders) * c.frames) << c.renders;
        EXPECT_EQ(firstWrongFrame(*file), -1) << c.renders;
        EXPECT_EQ(recorder->lostFrames(), 0);
    }
}

// Overruns the recorder on purpose and checks its count of lost frames against the ramp in the
// file. At the end firstWrongFrame must be above 0: -1 would mean a file without a gap, and 0 a
// file wrong from its first frame.
TEST(NodeRecorder, ARecordingThatFellBehindKnowsHowMuchItLost) {
    testsupport::AudioScratch dir;
    // A real-time manual render that runs far faster than any file can be written.
    auto engine = AVAudioEngine::make();
    auto source = rampSource();
    engine->attach(source);
    engine->connect(source, engine->outputNode(), *AVAudioFormat::standard(44100, 2));
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::realtime, *AVAudioFormat::standard(44100, 2),
                                      4096);
    auto recorder = std::make_shared<NodeRecorder>(std::make_shared<PlatformNode>(source), nullptr, dir.url(""));
    engine->start();
    recorder->record();
    auto block = engine->manualRenderingBlock();
    auto out = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 2), 4096);
    int64_t rendered = 0;
    // Render until the recording has noticed a gap (bounded: at most 150,000 calls, 614 M frames).
    for (int i = 0; i < 3000 && recorder->lostFrames() == 0; ++i) {
        // The loss is looked at once per 50 calls, that is every 204,800 frames, which keeps the
        // rendering well ahead of the writing.
        for (int k = 0; k < 50; ++k, rendered += 4096) {
            OSStatus error = noErr;
            // Set again before each call so that the block is offered the full 4096 frames
            // whatever the previous call left there.
            out->setFrameLength(4096);
            block(4096, out->mutableAudioBufferList(), &error);
        }
    }
    recorder->stop();
    engine->stop();
    ASSERT_GT(recorder->lostFrames(), 0);
    auto file = recorder->audioFile();
    ASSERT_TRUE(file);
    // What is in the file and what was lost make up everything up to the last frame written (a
    // loss after it, at the stop, is the part in flight).
    file->setFramePosition(file->length() - 1);
    auto last = AVAudioPCMBuffer::make(file->processingFormat(), 1);
    file->read(*last);
    // The ramp starts again every kRampPeriod frames: the last frame written is the latest
    // rendered one of its value (far fewer frames than a period are in flight at the stop).
    const int64_t lastValue = int64_t(last->floatChannelData()[0][0]);
    // Steps back from the rendered total to the latest frame with this value. With a period of
    // 1000 for illustration, 4096 rendered frames and a last value of 90, (4096 - 91) % 1000 is 5,
    // so end is 4091 and its last frame, 4090, has the value 90.
    const int64_t end = rendered - (rendered - (lastValue + 1)) % kRampPeriod;
    EXPECT_EQ(file->length() + recorder->lostFrames(), end);
    EXPECT_LE(end, rendered);
    // The audio before the first gap is intact.
    EXPECT_GT(firstWrongFrame(*file), 0);
}
