/*
 * Supplies a device that needs no hardware, calling its callback from its own thread at the pace
 * of the clock, and decides which device an engine gets. open() sizes the channel buffers and has
 * to come before start(), whose thread passes those same buffers to the callback until stop()
 * joins it. The choice goes to an installed factory first, then to the environment variable, then
 * to JACK if its server runs, and last to the null device.
 */
#include "platform/engine/AudioDevice.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/Time.h"
#include "platform/dsp/Constants.h"
#include "platform/foundation/Error.h"

namespace platform {

namespace {

constexpr const char* kDeviceDomain = "io.tessaly.device";

class NullAudioDevice : public AudioDevice {
public:
    ~NullAudioDevice() override { stop(); }
    void open(const AudioDeviceConfig& config) override {
        config_ = config;
        if (config_.bufferFrames == 0) config_.bufferFrames = 512;
        // The negated comparison replaces NaN as well as zero and negative rates.
        if (!(config_.sampleRate > 0)) config_.sampleRate = dsp::kDefaultSampleRate;
        input_.assign(config_.inputChannels, std::vector<float>(config_.bufferFrames, 0.0f));
        output_.assign(config_.outputChannels, std::vector<float>(config_.bufferFrames, 0.0f));
        for (auto& c : input_) inPtrs_.push_back(c.data());
        for (auto& c : output_) outPtrs_.push_back(c.data());
    }
    void start(AudioDeviceCallback callback) override {
        // Assigning to a std::thread that is still joinable terminates the program, so an earlier
        // run is joined first.
        stop();
        callback_ = std::move(callback);
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    // Returns once the callback in progress has ended, so it must not be called from that
    // callback: the thread would be joining itself.
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    void close() override { stop(); }
    double sampleRate() const override { return config_.sampleRate; }
    uint32_t bufferFrames() const override { return config_.bufferFrames; }
    uint32_t inputChannels() const override { return config_.inputChannels; }
    uint32_t outputChannels() const override { return config_.outputChannels; }
    std::string name() const override { return "Null Output"; }
    std::string uid() const override { return "null"; }

private:
    void run() {
        using clock = std::chrono::steady_clock;
        auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(double(config_.bufferFrames) / config_.sampleRate));
        auto next = clock::now();
        while (running_) {
            callback_(inPtrs_.empty() ? nullptr : inPtrs_.data(), outPtrs_.data(), config_.bufferFrames,
                      mach_absolute_time());
            next += period;
            auto now = clock::now();
            // Lateness of up to four periods is made up by callbacks with no sleep between them;
            // with 512 frames at 48000 Hz that is about 42.7 ms.
            if (next < now - period * 4) next = now;  // fell far behind: don't try to catch up
            std::this_thread::sleep_until(next);
        }
    }

    AudioDeviceConfig config_;
    std::vector<std::vector<float>> input_, output_;
    std::vector<float*> inPtrs_, outPtrs_;
    AudioDeviceCallback callback_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

std::mutex factoryMutex;
AudioDeviceFactory& factoryStorage() {
    static AudioDeviceFactory factory;
    return factory;
}

// A function-local static is built on first use, so support can be registered while other static
// objects are still being constructed.
JackAudioDeviceSupport& jackSupport() {
    static JackAudioDeviceSupport support;
    return support;
}

}  // namespace

std::unique_ptr<AudioDevice> makeNullAudioDevice() { return std::make_unique<NullAudioDevice>(); }

void registerJackAudioDeviceSupport(JackAudioDeviceSupport support) { jackSupport() = support; }

std::unique_ptr<AudioDevice> makeJackAudioDevice(const std::string& clientName) {
    return jackSupport().make ? jackSupport().make(clientName) : nullptr;
}

bool jackServerRunning() { return jackSupport().serverRunning && jackSupport().serverRunning(); }

void setAudioDeviceFactory(AudioDeviceFactory factory) {
    std::lock_guard lock(factoryMutex);
    factoryStorage() = std::move(factory);
}

std::unique_ptr<AudioDevice> makeDefaultAudioDevice() {
    {
        std::lock_guard lock(factoryMutex);
        // A null device from the factory is returned as it is, with no fallback. The factory runs
        // with the mutex held, so it must not call setAudioDeviceFactory.
        if (factoryStorage()) return factoryStorage()();
    }
    const char* choice = std::getenv("TESSALY_AUDIO_DEVICE");
    std::string wanted = choice ? choice : "";
    if (wanted == "none") return nullptr;
    if (wanted == "null") return makeNullAudioDevice();
    if (wanted == "jack") return makeJackAudioDevice();
    // Reached when the choice is unset, empty or not one of the three words.
    if (jackServerRunning())
        if (auto jack = makeJackAudioDevice()) return jack;
    return makeNullAudioDevice();
}

}  // namespace platform
