/*
 * Drives MultiChannelInputNodeTap from a simulated four-channel input and checks the mono files it
 * records. Rig installs HandInputDevice through the device factory, and starting the engine hands
 * the device callback back to the test. Calling that callback renders one period, while the tap
 * does its writing on another thread, so tests keep rendering until a delegate count or log line
 * shows progress. They then stop the take and read the files back, recognising channels by their
 * constant levels.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/Settings.h"
#include "files/MultiChannelInputNodeTap.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/OSLog.h"
#include "platform/units/RawAPI.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using namespace platform;

namespace {

// A four-channel input the test drives by hand: channel k carries (k + 1) / 10.
class HandInputDevice : public AudioDevice {
public:
    // The slot is not owned and must outlive the device; it points at the callback member of Rig.
    explicit HandInputDevice(AudioDeviceCallback* slot) : slot_(slot) {}
    void open(const AudioDeviceConfig&) override {}
    // No thread is started. The callback is stored for the test to call, so time advances in the
    // engine only when the test renders a period.
    void start(AudioDeviceCallback callback) override { *slot_ = std::move(callback); }
    void stop() override {}
    void close() override {}
    double sampleRate() const override { return 44100; }
    // Matches the 512-frame buffers in Rig, which periodsUntil() passes to the callback.
    uint32_t bufferFrames() const override { return 512; }
    uint32_t inputChannels() const override { return 4; }
    uint32_t outputChannels() const override { return 2; }
    std::string name() const override { return "Hand input"; }
    std::string uid() const override { return "hand-input"; }

private:
    AudioDeviceCallback* slot_;
};

struct Events : MultiChannelInputNodeTapDelegate {
    // Atomic because the tap reports from a thread other than the one on which the test reads the
    // counts.
    std::atomic<int> installed{0}, removed{0}, processed{0};
    void didInstallTap(MultiChannelInputNodeTap&) override { ++installed; }
    void didRemoveTap(MultiChannelInputNodeTap&) override { ++removed; }
    void didProcessBuffer(MultiChannelInputNodeTap&, uint32_t, const AVAudioTime&) override { ++processed; }
};

struct Rig {
    // Declared before the engine so that it is destroyed after it: the device holds a pointer to
    // this member.
    AudioDeviceCallback callback;
    std::shared_ptr<AVAudioEngine> engine;
    // Makes four buffers of 512 samples. A number does not convert implicitly to a vector, so
    // these braces select the count-and-value constructor.
    std::vector<std::vector<float>> input{4, std::vector<float>(512)};
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);

    Rig() {
        // Installed before the engine is made, so the engine gets the simulated device instead of
        // real hardware. The lambda captures this, which is why the destructor has to clear the
        // factory.
        setAudioDeviceFactory([this] { return std::make_unique<HandInputDevice>(&callback); });
        engine = AVAudioEngine::make();
        engine->inputNode();
        engine->mainMixerNode();
        for (size_t k = 0; k < 4; ++k) std::fill(input[k].begin(), input[k].end(), float(k + 1) / 10);
        engine->start();
    }
    ~Rig() {
        engine->stop();
        setAudioDeviceFactory({});
    }
    // Runs device periods until `done` holds.
    // Renders `periods` periods, or with none given until `done` (the tap's writer thread may be
    // slow to run on a crowded machine: up to 30 s).
    bool periodsUntil(const std::function<bool()>& done, int periods = -1) {
        const float* in[4] = {input[0].data(), input[1].data(), input[2].data(), input[3].data()};
        float* out[2] = {left.data(), right.data()};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested before each period, so nothing is rendered if it already holds.
        // A negative count runs against the deadline; otherwise the count is the limit, and a
        // condition that is never true simply renders that many periods.
        for (int i = 0; (periods < 0 ? std::chrono::steady_clock::now() < deadline : i < periods) && !done(); ++i) {
            callback(in, out, 512, mach_absolute_time());
            // Gives the writer thread a chance to run. A period holds 512 / 44100 s, about 11.6 ms
            // of audio, so rendering still goes much faster than real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

// Returns the first channel as float samples. The optional argument receives the format stored in
// the file, because the 24-bit depth cannot be seen in the float processing format.
std::vector<float> readMono(const std::string& path, AudioStreamBasicDescription* onDisk = nullptr) {
    auto file = AVAudioFile::forReading(URL(path));
    if (onDisk) *onDisk = file->fileFormat().streamDescription();
    // An empty take has length 0; asking for at least one frame avoids a buffer without capacity,
    // and frameLength() below still limits the result to what was read.
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(std::max<int64_t>(file->length(), 1)));
    file->read(*buffer);
    return {buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength()};
}

// Reads the channel map back from the audio unit itself, on element 1, the input side. The size
// goes in as room for eight entries and comes back as the bytes used, so a map of {0, 2} returns 8
// bytes, or two entries.
std::vector<int32_t> unitMap(const AVAudioInputNode& node) {
    int32_t map[8] = {};
    uint32_t size = sizeof map;
    EXPECT_EQ(AudioUnitGetProperty(node.audioUnit(), kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 1, map,
                                   &size),
              noErr);
    return {map, map + size / 4};
}

}  // namespace

// Follows a tap through preparing, two takes, a refused take and removal.
TEST(MultiChannelInputNodeTap, RecordsNumberedMono24BitTakesPerChannelMap) {
    // This setting is shared by the whole process, so each test here sets it itself. The log
    // checks below need it on.
    Settings::enableLogging = true;
    testsupport::AudioScratch dir;
    Rig rig;
    auto events = std::make_shared<Events>();
    auto tap = std::make_shared<MultiChannelInputNodeTap>(rig.engine->inputNode());
    EXPECT_EQ(tap->sampleRate(), 44100.0);
    tap->setDelegate(events);
    tap->setDirectory(dir.url(""));
    tap->setBufferSize(512);
    // Take numbers start at 1, so 0 is raised to 1.
    tap->setRecordCounter(0);
    EXPECT_EQ(tap->recordCounter(), 1);
    tap->prepare(std::vector<int32_t>{0, 2});
    EXPECT_EQ(unitMap(*rig.engine->inputNode()), (std::vector<int32_t>{0, 2}));
    ASSERT_TRUE(tap->recordFormat());
    EXPECT_EQ(tap->recordFormat()->channelCount(), 2u);
    // Preparing used number 1 for the files it set up, so the counter already points at the next
    // take.
    EXPECT_EQ(tap->recordCounter(), 2);
    ASSERT_EQ(tap->files().size(), 2u);
    // File names count channels from 1: the second map entry is channel index 2, hence "Audio 3".
    EXPECT_EQ(tap->files()[1]->url().lastPathComponent(), "Audio 3 #1.wav");
    EXPECT_TRUE(tap->recordEnabled());
    EXPECT_EQ(events->installed.load(), 1);
    EXPECT_FALSE(tap->durationRecorded());

    // Prepared: levels and delegate calls, nothing written.
    ASSERT_TRUE(rig.periodsUntil([&] { return events->processed.load() >= 2; }));
    EXPECT_NEAR(tap->files()[0]->amplitude(), 0.1f, 1e-6);
    EXPECT_NEAR(tap->files()[1]->amplitude(), 0.3f, 1e-6);
    // The file objects already exist, but nothing may appear on disk until recording starts.
    EXPECT_TRUE(dir.names().empty());

    platform::CapturingLogSink sink;
    tap->record();
    tap->record();
    EXPECT_TRUE(sink.contains("Already recording"));
    // The count keeps running from the prepared phase, so progress is measured from a snapshot
    // taken after record().
    int before = events->processed.load();
    ASSERT_TRUE(rig.periodsUntil([&] { return events->processed.load() >= before + 4; }));
    tap->stop();
    tap->stop();
    EXPECT_TRUE(sink.contains("Not Recording"));
    ASSERT_TRUE(tap->durationRecorded());
    EXPECT_GE(*tap->durationRecorded(), 0.0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Audio 1 #1.wav", "Audio 3 #1.wav"}));
    AudioStreamBasicDescription onDisk;
    auto first = readMono(dir.path("Audio 1 #1.wav"), &onDisk);
    EXPECT_EQ(onDisk.mChannelsPerFrame, 1u);
    EXPECT_EQ(onDisk.mBitsPerChannel, 24u);
    EXPECT_EQ(onDisk.mSampleRate, 44100.0);
    // Four buffers of 512 frames were processed since the snapshot, so at least 2048 must have
    // been saved by the time stop() returns.
    ASSERT_GE(first.size(), 4 * 512u);
    EXPECT_NEAR(first[100], 0.1f, 1e-5);
    auto third = readMono(dir.path("Audio 3 #1.wav"));
    EXPECT_EQ(third.size(), first.size());
    EXPECT_NEAR(third[100], 0.3f, 1e-5);

    // The next take writes new, higher-numbered files and leaves the first take alone.
    tap->record();
    before = events->processed.load();
    ASSERT_TRUE(rig.periodsUntil([&] { return events->processed.load() >= before + 2; }));
    tap->stop();
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"Audio 1 #1.wav", "Audio 1 #2.wav", "Audio 3 #1.wav", "Audio 3 #2.wav"}));
    // An unchanged length shows that the second take neither reopened nor extended the first file.
    EXPECT_EQ(readMono(dir.path("Audio 1 #1.wav")).size(), first.size());
    EXPECT_NEAR(readMono(dir.path("Audio 3 #2.wav"))[10], 0.3f, 1e-5);

    // Without writers of its own a take is refused rather than reopening the last take's files.
    tap->setDirectory(std::nullopt);
    tap->record();
    EXPECT_FALSE(tap->isRecording());
    // Renders 20 periods regardless, giving a tap that wrongly went on recording the chance to do
    // damage.
    rig.periodsUntil([&] { return false; }, 20);
    EXPECT_EQ(readMono(dir.path("Audio 1 #2.wav")).size(), readMono(dir.path("Audio 3 #2.wav")).size());
    EXPECT_EQ(dir.names().size(), 4u);

    tap->setRecordEnabled(false);
    EXPECT_EQ(events->removed.load(), 1);
    // Taken after the tap is removed, so any later increase would be a delegate call from a tap
    // that should be gone.
    int after = events->processed.load();
    rig.periodsUntil([&] { return false; }, 20);
    EXPECT_EQ(events->processed.load(), after);
}

// Channel 2 is denied a file, which leaves two files for three mapped channels. Position in
// files() then no longer equals position in the map, and each file must still receive its own
// channel.
TEST(MultiChannelInputNodeTap, AChannelWithoutAFileDoesNotShiftTheOthers) {
    Settings::enableLogging = true;
    testsupport::AudioScratch dir;
    Rig rig;
    auto events = std::make_shared<Events>();
    auto tap = std::make_shared<MultiChannelInputNodeTap>(rig.engine->inputNode());
    tap->setDelegate(events);
    tap->setDirectory(dir.url(""));
    tap->setBufferSize(512);
    tap->setRecordCounter(9999);
    // The temporary stream closes at the end of the statement, so the file exists before prepare()
    // looks for free names. Number 10000 is taken as well because the take that follows uses it.
    std::ofstream(dir.path("Audio 2 #9999.wav")) << "taken";
    std::ofstream(dir.path("Audio 2 #10000.wav")) << "taken";
    platform::CapturingLogSink sink;
    tap->prepare(std::vector<int32_t>{0, 1, 2});
    EXPECT_TRUE(sink.contains("Failed to create URL in"));
    ASSERT_EQ(tap->files().size(), 2u);
    tap->record();  // not every channel had a file: the take makes its writers anew
    ASSERT_TRUE(tap->isRecording());
    int before = events->processed.load();
    ASSERT_TRUE(rig.periodsUntil([&] { return events->processed.load() >= before + 2; }));
    tap->stop();
    EXPECT_NEAR(readMono(dir.path("Audio 1 #10000.wav"))[5], 0.1f, 1e-5);
    // Channel 2 carries 0.2, so that value here would mean the samples had moved up by one file.
    EXPECT_NEAR(readMono(dir.path("Audio 3 #10000.wav"))[5], 0.3f, 1e-5);  // its own channel, not channel 1
    tap->setRecordEnabled(false);
}

// Separates two cases that log the same message: an empty map installs no tap, whereas a map
// without a directory does install one but has no files to go with it.
TEST(MultiChannelInputNodeTap, PreparingWithoutADirectoryMetersButWritesNothing) {
    Settings::enableLogging = true;
    Rig rig;
    auto events = std::make_shared<Events>();
    auto tap = std::make_shared<MultiChannelInputNodeTap>(rig.engine->inputNode());
    tap->setDelegate(events);
    tap->setBufferSize(512);
    platform::CapturingLogSink sink;
    tap->prepare(std::vector<int32_t>{});  // empty map: no record format, no tap
    EXPECT_TRUE(sink.contains("File Format is nil"));
    EXPECT_FALSE(tap->recordEnabled());
    EXPECT_EQ(events->installed.load(), 0);
    // The same message is expected again, so the earlier one must be cleared for the next check to
    // mean anything.
    sink.clear();
    tap->prepare(std::vector<int32_t>{1});
    EXPECT_TRUE(sink.contains("File Format is nil"));
    EXPECT_EQ(events->installed.load(), 1);
    // Waits on the log because the delegate's process call does not happen in this state. Two
    // entries show that the tap keeps receiving buffers.
    ASSERT_TRUE(rig.periodsUntil([&] { return sink.count("Count mismatch") >= 2; }));
    EXPECT_EQ(events->processed.load(), 0);
    // Preparing again with the same map: no map update, the tap stays installed.
    sink.clear();
    tap->prepare(std::vector<int32_t>{1});
    EXPECT_FALSE(sink.contains("Attempting to update channelMap to"));
    EXPECT_EQ(events->installed.load(), 1);
    tap->setRecordEnabled(false);
    EXPECT_EQ(events->removed.load(), 1);
}

// Starts and stops takes while audio arrives on another thread. The four files of a take must end
// on the same frame, wherever within a buffer's handling record() or stop() happens to fall.
TEST(MultiChannelInputNodeTap, EveryFileOfATakeHoldsTheSameFrames) {
    Settings::enableLogging = false;
    testsupport::AudioScratch dir;
    Rig rig;
    auto tap = std::make_shared<MultiChannelInputNodeTap>(rig.engine->inputNode());
    tap->setDirectory(dir.url(""));
    // Equal to the 64-frame periods the device thread delivers, so buffers are short and takes can
    // begin and end between many of them.
    tap->setBufferSize(64);
    tap->prepare(std::vector<int32_t>{0, 1, 2, 3});
    // The device runs on a thread of its own while takes start and stop at odd moments: 60 takes
    // of a few milliseconds each.
    std::atomic<bool> running{true};
    // From here to join() no fatal assertion may be used: returning early would destroy a running
    // std::thread, which ends the program.
    std::thread device([&] {
        std::vector<float> in(64, 0.25f), left(64), right(64);
        const float* inputs[4] = {in.data(), in.data(), in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        while (running) {
            rig.callback(inputs, outputs, 64, mach_absolute_time());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr int kTakes = 60;
    for (int take = 0; take < kTakes; ++take) {
        tap->record();
        // The pause varies from 500 to 500 + 97 * 28 = 3216 microseconds, so stop() falls at
        // different points relative to the device's periods.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 97 * (take % 29)));
        tap->stop();
    }
    running = false;
    // The thread uses the rig and local variables by reference, so it must finish before the tap
    // is removed and they go out of scope.
    device.join();
    tap->setRecordEnabled(false);
    for (int take = 1; take <= kTakes; ++take) {
        // Channel 1 serves as the reference length. A very short take may hold no frames at all;
        // what matters is that the other three channels agree with it.
        size_t frames = readMono(dir.path("Audio 1 #" + std::to_string(take) + ".wav")).size();
        for (int channel = 2; channel <= 4; ++channel)
            ASSERT_EQ(readMono(dir.path("Audio " + std::to_string(channel) + " #" + std::to_string(take) + ".wav")).size(),
                      frames)
                << "take " << take << ", channel " << channel;
    }
}
