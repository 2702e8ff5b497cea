/*
 * Exercises render(), which pulls an engine offline and writes the result to an audio file: how
 * many frames it requests, when it stops, which callbacks it runs and what it leaves behind on
 * failure. The fixture gives each test a fresh engine playing a constant 0.25 and a scratch
 * folder. ScriptedTarget sits between render() and that engine, notes the requested frame counts
 * and can return chosen statuses and levels instead of rendering. The tests compare requests, file
 * length and progress, and check that the engine ends up neither running nor in manual rendering
 * mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "platform/audio/ChannelView.h"
#include "engine/RenderToFile.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/platform/engine/Formats.h"

using namespace tessaly;
using namespace platform;
using Status = AVAudioEngineManualRenderingStatus;

namespace {

using testsupport::stereo;

// Fills each channel with one constant level, so a sample read back from a file has a known value.
// The buffer is filled even when result is an error; the failure is signalled by the status alone.
std::shared_ptr<AVAudioSourceNode> dc(float value, OSStatus result = noErr) {
    return std::make_shared<AVAudioSourceNode>(stereo(), [value, result](bool*, const AudioTimeStamp*,
                                                                         AVAudioFrameCount frames, AudioBufferList* out) {
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
            std::fill_n(ChannelView{out}[c], frames, value);
        return result;
    });
}

// The real engine underneath; records every render request and can answer in its place.
class ScriptedTarget : public OfflineRenderTarget {
public:
    struct Step {
        Status status;
        float level = 0;
    };
    using OfflineRenderTarget::OfflineRenderTarget;
    std::vector<AVAudioFrameCount> requests;
    std::deque<Step> script;               // answered first, in order
    std::optional<Step> afterScript;       // then this one forever (else the engine renders)
    std::optional<AVAudioFormat> format;   // a rendering format the engine itself would refuse

    void enableManualRenderingMode(const AVAudioFormat& f, AVAudioFrameCount maximum) override {
        if (format) {
            // With a format set, the request never reaches the engine: only the maximum and a flag
            // are kept, and the other overrides answer from them.
            max_ = maximum;
            manual_ = true;
            return;
        }
        OfflineRenderTarget::enableManualRenderingMode(f, maximum);
    }
    // With a format of its own the real engine stays out of it (it would start in real time).
    void start() override {
        if (!format) OfflineRenderTarget::start();
    }
    void disableManualRenderingMode() override {
        manual_ = false;
        OfflineRenderTarget::disableManualRenderingMode();
    }
    bool isInManualRenderingMode() override { return manual_ || OfflineRenderTarget::isInManualRenderingMode(); }
    AVAudioFormat manualRenderingFormat() override { return format ? *format : OfflineRenderTarget::manualRenderingFormat(); }
    AVAudioFrameCount manualRenderingMaximumFrameCount() override {
        return format ? max_ : OfflineRenderTarget::manualRenderingMaximumFrameCount();
    }
    Status renderOffline(AVAudioFrameCount frames, AVAudioPCMBuffer& buffer) override {
        requests.push_back(frames);
        // The script has priority; once it is empty, afterScript repeats, and with neither the
        // engine renders. A script of one step and no afterScript therefore fakes the first buffer
        // and lets real audio follow.
        std::optional<Step> step = afterScript;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        if (!step) return OfflineRenderTarget::renderOffline(frames, buffer);
        if (step->status == Status::success) {
            buffer.setFrameLength(frames);
            // floatChannelData is null for integer formats, so an Int16 buffer gets its length but
            // level has no effect on it.
            if (auto data = buffer.floatChannelData())
                for (uint32_t c = 0; c < buffer.format().channelCount(); ++c) std::fill_n(data[c], frames, step->level);
        }
        return step->status;
    }

private:
    bool manual_ = false;
    AVAudioFrameCount max_ = 0;
};

class RenderToFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this process's own: the test runner runs these tests side by side.
        dir_ = URL(scratch_.root().string());
        engine->attach(source);
        engine->connect(source, engine->outputNode(), stereo());
    }
    void TearDown() override {
        // The factory is global, and a test that installs one may end early through a failed
        // ASSERT, so it is cleared here and not in the test.
        setAudioDeviceFactory({});
    }
    // The counter gives each file of a test its own name. common is the sample format in which the
    // file takes its data, non-interleaved; the stored settings remain those of the stereo format.
    std::shared_ptr<AVAudioFile> newFile(AVAudioCommonFormat common = AVAudioCommonFormat::pcmFormatFloat32) {
        auto url = dir_.appendingPathComponent("out" + std::to_string(files_++) + ".caf");
        return AVAudioFile::forWriting(url, stereo().settings(), common, false);
    }
    void expectIdle() {
        EXPECT_FALSE(engine->isRunning());
        EXPECT_FALSE(engine->isInManualRenderingMode());
    }
    // Checks an error that render() raises itself: fixed domain and code, with the text in both
    // the description and userInfo. An exception of another type is not caught here and fails the
    // test through the framework.
    static void expectRenderError(const std::function<void()>& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "AVAudioEngine ext");
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.localizedDescription(), text);
            EXPECT_EQ(e.userInfo().at(NSLocalizedDescriptionKey), text);
        }
    }

    std::shared_ptr<AVAudioEngine> engine = AVAudioEngine::make();
    std::shared_ptr<AVAudioSourceNode> source = dc(0.25f);
    testsupport::ScratchDir scratch_{"render-to-file-test"};
    URL dir_;
    int files_ = 0;
};

}  // namespace

TEST_F(RenderToFileTest, OneSecondWritesExactlyTheTargetInCallsOfTheMaximum) {
    ScriptedTarget target(*engine);
    auto file = newFile();
    std::vector<double> progress;
    int prerenders = 0;
    render(target, *file, 4096, 1.0, false, 0.00005f, [&] { ++prerenders; }, [&](double p) { progress.push_back(p); });
    // 44100 frames are ten full calls of 4096, which make 40960, and a last one of 3140. Another
    // full call would overshoot the target.
    std::vector<AVAudioFrameCount> expected(10, 4096);
    expected.push_back(3140);
    EXPECT_EQ(target.requests, expected);
    EXPECT_EQ(file->length(), 44100);
    EXPECT_EQ(prerenders, 1);
    ASSERT_EQ(progress.size(), 11u);
    EXPECT_DOUBLE_EQ(progress.front(), 4096.0 / 44100);
    EXPECT_EQ(progress.back(), 1.0);
    expectIdle();

    // The rendered signal reached the file.
    auto url = file->url();
    // Dropping the only reference closes the file, so that it is complete on disk before it is
    // read back.
    file.reset();
    auto reader = AVAudioFile::forReading(url);
    auto buffer = AVAudioPCMBuffer::make(reader->processingFormat(), 44100);
    reader->read(*buffer);
    ASSERT_EQ(buffer->frameLength(), 44100u);
    EXPECT_FLOAT_EQ(buffer->floatChannelData()[1][44099], 0.25f);

    // A file already at the target receives nothing more.
    auto full = newFile();
    render(*engine, *full, 4096, 0.5);
    // 0.5 s is 22050 frames, which the first call wrote. The target is measured against the length
    // of the file, not against the frames of the current call.
    render(*engine, *full, 4096, 0.5);
    EXPECT_EQ(full->length(), 22050);
}

TEST_F(RenderToFileTest, ZeroDurationWritesNothingButStillPrerenders) {
    for (bool untilSilent : {false, true}) {
        SCOPED_TRACE(untilSilent);
        ScriptedTarget target(*engine);
        // Silence is scripted because the fixture's source plays 0.25, far above the threshold,
        // and the render would not end by itself.
        if (untilSilent) target.afterScript = ScriptedTarget::Step{Status::success, 0};
        auto file = newFile();
        std::vector<double> progress;
        int prerenders = 0;
        render(target, *file, 512, 0.0, untilSilent, 0.00005f, [&] { ++prerenders; },
               [&](double p) { progress.push_back(p); });
        EXPECT_EQ(prerenders, 1);
        if (untilSilent) {
            // The target is reached at once: progress is 1, never NaN, and three quiet buffers end it.
            EXPECT_EQ(progress, std::vector<double>(3, 1.0));
            EXPECT_EQ(file->length(), 3 * 512);
        } else {
            EXPECT_TRUE(progress.empty());
            EXPECT_TRUE(target.requests.empty());
            EXPECT_EQ(file->length(), 0);
        }
        expectIdle();
    }
}

TEST_F(RenderToFileTest, RefusedDurationsTouchNothing) {
    // A null device lets the engine run in real time without hardware, so the loop below can tell
    // whether a refused call has stopped it.
    setAudioDeviceFactory([] { return makeNullAudioDevice(); });
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    auto file = newFile();
    // The awkward values are the small and the huge one: -1e-9 s would round to zero frames, and
    // 1e300 s gives a frame count that no 64-bit integer can hold. A check of the converted frame
    // count alone would not reliably catch them.
    for (double seconds : {-1.0, -1e-9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           1e300}) {
        SCOPED_TRACE(seconds);
        int prerenders = 0;
        expectRenderError([&] { render(*engine, *file, 4096, seconds, false, 0.00005f, [&] { ++prerenders; }); },
                          "Seconds needs to be a positive value");
        EXPECT_EQ(prerenders, 0);
        EXPECT_TRUE(engine->isRunning());
        EXPECT_FALSE(engine->isInManualRenderingMode());
    }
    // A running engine is stopped for the render and not restarted.
    render(*engine, *file, 4096, 0.01);
    // 0.01 s is 441 frames. As the refused calls were given the same file, the exact length also
    // shows that they wrote nothing.
    EXPECT_EQ(file->length(), 441);
    expectIdle();
}

TEST_F(RenderToFileTest, UntilSilentTestsOnlyPastTheTargetAndNeedsThreeQuietBuffersInARow) {
    ScriptedTarget target(*engine);
    using S = ScriptedTarget::Step;
    const S quiet{Status::success, 0.00001f}, loud{Status::success, 0.5f};
    // Target: three buffers of 1024. The two quiet buffers before it don't count; the one reaching it does.
    target.script = {quiet, quiet, quiet, quiet, loud, quiet, quiet, loud, quiet, quiet, quiet, loud};
    auto file = newFile();
    std::vector<double> progress;
    render(target, *file, 1024, 3072.0 / 44100, true, 0.00005f, nullptr, [&](double p) { progress.push_back(p); });
    // From the third buffer on: 2 quiet, loud (reset), 2 quiet, loud (reset), 3 quiet: ends.
    EXPECT_EQ(target.requests, std::vector<AVAudioFrameCount>(11, 1024));
    EXPECT_EQ(file->length(), 11 * 1024);
    // The first buffer is 1024 of 3072 frames. Progress reaches 1 with the third buffer and is
    // still 1 at the eleventh, not 11 / 3.
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 3);
    EXPECT_EQ(progress[2], 1.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(target.script.size(), 1u);  // the last loud buffer was never asked for
    expectIdle();
}

TEST_F(RenderToFileTest, UntilSilentWithoutFloatSamplesEndsAtTheTarget) {
    ScriptedTarget target(*engine);
    // Int16 buffers offer no float samples to measure, so untilSilent adds nothing past the
    // target: 2500 frames come as 1000, 1000 and 500, without three more quiet buffers.
    target.format = *AVAudioFormat::common(AVAudioCommonFormat::pcmFormatInt16, 44100, 2, false);
    target.afterScript = ScriptedTarget::Step{Status::success, 0};
    auto file = newFile(AVAudioCommonFormat::pcmFormatInt16);
    render(target, *file, 1000, 2500.0 / 44100, true);
    EXPECT_EQ(target.requests, (std::vector<AVAudioFrameCount>{1000, 1000, 500}));
    EXPECT_EQ(file->length(), 2500);
    EXPECT_FALSE(target.isInManualRenderingMode());
}

TEST_F(RenderToFileTest, RenderStatusesAndFailuresLeaveTheEngineIdle) {
    CapturingLogSink log;
    using S = ScriptedTarget::Step;
    // script and afterScript drive the target, and length is what the file holds at the end. A row
    // with an empty logged text skips the log check, so its loggedTimes is not read.
    struct Case {
        const char* name;
        std::deque<S> script;
        std::optional<S> afterScript;
        std::string error;      // empty: ends normally
        std::string logged;
        size_t loggedTimes;
        int64_t length;
    };
    const S ok{Status::success, 0.1f};
    // The goal is 0.1 s, or 4410 frames, in calls of 1024. In the first row two calls meet a busy
    // context, one scripted buffer follows, and the real engine supplies the rest: 1024 three
    // times, then 314. In the second row the first try and each retry log once before the render
    // gives up; the 1024 frames already written stay. An unknown status is logged and ends the
    // render without an error, so the file stays short.
    std::vector<Case> cases = {
        {"context busy, then rendering", {{Status::cannotDoInCurrentContext}, {Status::cannotDoInCurrentContext}, ok}, std::nullopt,
         "", "renderToFile cannotDoInCurrentContext", 2, 4410},
        {"context busy for good", {ok}, S{Status::cannotDoInCurrentContext}, "render error", "renderToFile cannotDoInCurrentContext",
         // bounded tries, not an endless loop
         size_t(kRenderToFileContextRetries) + 1, 1024},
        {"error", {ok, {Status::error}}, std::nullopt, "render error", "", 0, 1024},
        {"insufficient input", {{Status::insufficientDataFromInputNode}}, std::nullopt, "render error", "", 0, 0},
        {"unknown status", {ok, {Status(7)}}, std::nullopt, "", "Unknown render result: 7", 1, 1024},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ScriptedTarget target(*engine);
        target.script = c.script;
        target.afterScript = c.afterScript;
        auto file = newFile();
        auto call = [&] { render(target, *file, 1024, 0.1); };
        if (c.error.empty()) {
            EXPECT_NO_THROW(call());
        } else {
            expectRenderError(call, c.error);
        }
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), c.loggedTimes);
        }
        EXPECT_EQ(file->length(), c.length);
        expectIdle();
    }
}

TEST_F(RenderToFileTest, EngineFailuresPassOnAndLeaveTheEngineIdle) {
    // A node failing to render: the engine's error status.
    auto failing = dc(0.1f, -1);
    engine->disconnectNodeOutput(source);
    engine->attach(failing);
    engine->connect(failing, engine->outputNode(), stereo());
    auto file = newFile();
    expectRenderError([&] { render(*engine, *file, 1024, 0.1); }, "render error");
    expectIdle();

    // A maximum the engine refuses: the platform's own error.
    EXPECT_THROW(render(*engine, *file, 0, 0.1), Error);
    expectIdle();

    // A rendering format no buffer can be made in.
    ScriptedTarget target(*engine);
    // The optional holds a value, but that value is an empty format, so ScriptedTarget reports it
    // as the rendering format.
    target.format = AVAudioFormat();
    int prerenders = 0;
    expectRenderError([&] { render(target, *file, 1024, 0.1, false, 0.00005f, [&] { ++prerenders; }); },
                      "Couldn't create buffer in renderToFile");
    // The buffer is made before the prerender callback runs, so a failure there must leave the
    // counter at zero.
    EXPECT_EQ(prerenders, 0);
    EXPECT_FALSE(target.isInManualRenderingMode());
    expectIdle();

    // A callback that throws.
    engine->disconnectNodeOutput(failing);
    engine->connect(source, engine->outputNode(), stereo());
    EXPECT_THROW(render(*engine, *file, 1024, 0.1, false, 0.00005f, nullptr, [](double) { throw Error("test", 3); }),
                 Error);
    expectIdle();
}

// The graph renders at 44.1 kHz; files of other rates, sample formats and layouts receive the
// duration at their own rate, with the tone at its pitch and level. 1 s each.
TEST_F(RenderToFileTest, FilesOfAnotherRateOrEncodingGetTheGraphConverted) {
    struct Case {
        double rate;
        AVAudioCommonFormat common;
        bool interleaved;
        uint32_t channels;
    };
    const Case cases[] = {
        {48000, AVAudioCommonFormat::pcmFormatFloat32, false, 2},
        {22050, AVAudioCommonFormat::pcmFormatFloat32, false, 2},
        {44100, AVAudioCommonFormat::pcmFormatInt16, true, 2},
        {96000, AVAudioCommonFormat::pcmFormatInt16, true, 1},
        {32000, AVAudioCommonFormat::pcmFormatInt32, false, 2},
    };
    double phase = 0;
    auto tone = std::make_shared<AVAudioSourceNode>(stereo(), [&](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                                  AudioBufferList* out) -> OSStatus {
        // The phase carries over between callbacks. Starting it again for each buffer would break
        // the sine at the buffer edges and disturb the measured pitch and level.
        for (uint32_t i = 0; i < frames; ++i, phase += 2 * testsupport::kPi * 1000 / 44100)
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                ChannelView{out}[c][i] = float(0.5 * std::sin(phase));
        return noErr;
    });
    engine->disconnectNodeOutput(source);
    engine->attach(tone);
    engine->connect(tone, engine->outputNode(), stereo());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, format " << int(c.common) << ", interleaved " << c.interleaved);
        auto url = dir_.appendingPathComponent("converted" + std::to_string(files_++) + ".wav");
        {
            // The file lives only in this inner block, so it is closed before the reader opens the
            // same url.
            auto settings = AVAudioFormat::standard(c.rate, c.channels)->settings();
            auto file = AVAudioFile::forWriting(url, settings, c.common, c.interleaved);
            std::vector<double> progress;
            ASSERT_NO_THROW(render(*engine, *file, 1024, 1.0, false, 0.00005f, nullptr,
                                   [&](double p) { progress.push_back(p); }));
            // One second is as many frames as the file's own rate, 48000 in the first case,
            // although the graph renders only 44100.
            EXPECT_EQ(file->length(), int64_t(c.rate));
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 1.0);
        }
        expectIdle();
        auto reader = AVAudioFile::forReading(url);
        ASSERT_EQ(reader->length(), int64_t(c.rate));
        auto buffer = AVAudioPCMBuffer::make(reader->processingFormat(), AVAudioFrameCount(c.rate));
        reader->read(*buffer);
        ASSERT_EQ(buffer->frameLength(), AVAudioFrameCount(c.rate));
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            const float* d = buffer->floatChannelData()[ch];
            // Past the converter's start; the middle of the second holds the steady tone.
            std::vector<float> middle(d + size_t(c.rate / 4), d + size_t(c.rate * 3 / 4));
            // 5 cents at 1000 Hz are about 3 Hz. Unconverted 44100 Hz samples stored as 48000 Hz
            // would be about 147 cents sharp and fail clearly.
            EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(middle, c.rate), 1000), 0, 5) << ch;
            // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so a wrong scale
            // in the integer formats shows here.
            EXPECT_NEAR(testsupport::rms(middle), 0.5 / std::sqrt(2.0), 0.01) << ch;
        }
    }
}
