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
#include "platform/foundation/JackCycle.h"

#ifdef TESSALY_HAVE_JACK
#include <jack/jack.h>

#include "platform/foundation/JackClients.h"
#endif

namespace platform {

namespace {

constexpr const char* kDeviceDomain = "io.tessaly.device";

class NullAudioDevice : public AudioDevice {
public:
    ~NullAudioDevice() override { stop(); }
    void open(const AudioDeviceConfig& config) override {
        config_ = config;
        if (config_.bufferFrames == 0) config_.bufferFrames = 512;
        if (!(config_.sampleRate > 0)) config_.sampleRate = dsp::kDefaultSampleRate;
        input_.assign(config_.inputChannels, std::vector<float>(config_.bufferFrames, 0.0f));
        output_.assign(config_.outputChannels, std::vector<float>(config_.bufferFrames, 0.0f));
        for (auto& c : input_) inPtrs_.push_back(c.data());
        for (auto& c : output_) outPtrs_.push_back(c.data());
    }
    void start(AudioDeviceCallback callback) override {
        stop();
        callback_ = std::move(callback);
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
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

#ifdef TESSALY_HAVE_JACK
class JackAudioDevice : public AudioDevice {
public:
    explicit JackAudioDevice(std::string name) : clientName_(std::move(name)) {}
    ~JackAudioDevice() override { close(); }

    void open(const AudioDeviceConfig& config) override {
        close();
        config_ = config;
        jack_status_t status;
        client_ = openJackClient(clientName_.c_str(), &status);
        if (!client_) throw Error(kDeviceDomain, 1, "No JACK server is running");
        config_.sampleRate = jack_get_sample_rate(client_);
        config_.bufferFrames = jack_get_buffer_size(client_);
        for (uint32_t i = 0; i < config_.outputChannels; ++i) {
            auto name = "out_" + std::to_string(i + 1);
            outPorts_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        for (uint32_t i = 0; i < config_.inputChannels; ++i) {
            auto name = "in_" + std::to_string(i + 1);
            inPorts_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        for (auto* p : outPorts_)
            if (!p) throw Error(kDeviceDomain, 2, "Could not register a JACK port");
        inPtrs_.assign(inPorts_.size(), nullptr);
        outPtrs_.assign(outPorts_.size(), nullptr);
        jack_set_process_callback(client_, &JackAudioDevice::process, this);
        jack_on_info_shutdown(client_, &JackAudioDevice::shutdown, this);
        jack_set_buffer_size_callback(client_, &JackAudioDevice::periodChanged, this);
        jack_set_sample_rate_callback(client_, &JackAudioDevice::rateChanged, this);
    }
    void start(AudioDeviceCallback callback) override {
        if (!client_) throw Error(kDeviceDomain, 3, "JACK device is not open");
        callback_ = std::move(callback);
        if (jack_activate(client_) != 0) throw Error(kDeviceDomain, 4, "Could not activate the JACK client");
        active_ = true;
        // Connect to the physical playback ports when there are any.
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        if (ports) {
            for (size_t i = 0; i < outPorts_.size() && ports[i]; ++i) jack_connect(client_, jack_port_name(outPorts_[i]), ports[i]);
            jack_free(ports);
        }
        const char** captures = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        if (captures) {
            for (size_t i = 0; i < inPorts_.size() && captures[i]; ++i) jack_connect(client_, captures[i], jack_port_name(inPorts_[i]));
            jack_free(captures);
        }
    }
    void stop() override {
        if (client_ && active_ && !lost_.noted()) jack_deactivate(client_);
        active_ = false;
    }
    void close() override {
        stop();
        closeJackClient(client_, lost_);
        lost_.clear();
        client_ = nullptr;
        inPorts_.clear();
        outPorts_.clear();
    }
    double sampleRate() const override { return config_.sampleRate; }
    uint32_t bufferFrames() const override { return config_.bufferFrames; }
    uint32_t inputChannels() const override { return uint32_t(inPorts_.size()); }
    uint32_t outputChannels() const override { return uint32_t(outPorts_.size()); }
    std::string name() const override { return "JACK " + clientName_; }
    std::string uid() const override { return "jack:" + clientName_; }
    void setEventHandler(AudioDeviceEventHandler handler) override { events_ = std::move(handler); }

private:
    static void shutdown(jack_status_t, const char*, void* arg) {
        const JackCallbackScope uncancelled;
        auto* self = static_cast<JackAudioDevice*>(arg);
        self->lost_.note();
        if (self->events_) self->events_(AudioDeviceEvent::lost);
    }
    static int periodChanged(jack_nframes_t frames, void* arg) {
        const JackCallbackScope uncancelled;
        auto* self = static_cast<JackAudioDevice*>(arg);
        if (frames != self->config_.bufferFrames && self->events_) self->events_(AudioDeviceEvent::periodChanged);
        return 0;
    }
    static int rateChanged(jack_nframes_t rate, void* arg) {
        const JackCallbackScope uncancelled;
        auto* self = static_cast<JackAudioDevice*>(arg);
        if (double(rate) != self->config_.sampleRate && self->events_) self->events_(AudioDeviceEvent::sampleRateChanged);
        return 0;
    }

    static int process(jack_nframes_t frames, void* arg) {
        const JackCycleScope ordered;
        auto* self = static_cast<JackAudioDevice*>(arg);
        for (size_t i = 0; i < self->inPorts_.size(); ++i)
            self->inPtrs_[i] = static_cast<float*>(jack_port_get_buffer(self->inPorts_[i], frames));
        for (size_t i = 0; i < self->outPorts_.size(); ++i)
            self->outPtrs_[i] = static_cast<float*>(jack_port_get_buffer(self->outPorts_[i], frames));
        self->callback_(self->inPtrs_.empty() ? nullptr : self->inPtrs_.data(), self->outPtrs_.data(), frames,
                        mach_absolute_time());
        return 0;
    }

    std::string clientName_;
    AudioDeviceConfig config_;
    jack_client_t* client_ = nullptr;
    bool active_ = false;
    std::vector<jack_port_t*> inPorts_, outPorts_;
    std::vector<float*> inPtrs_, outPtrs_;
    AudioDeviceCallback callback_;
    AudioDeviceEventHandler events_;
    JackServerLoss lost_;
};
#endif

std::mutex factoryMutex;
AudioDeviceFactory& factoryStorage() {
    static AudioDeviceFactory factory;
    return factory;
}

}  // namespace

std::unique_ptr<AudioDevice> makeNullAudioDevice() { return std::make_unique<NullAudioDevice>(); }

std::unique_ptr<AudioDevice> makeJackAudioDevice(const std::string& clientName) {
#ifdef TESSALY_HAVE_JACK
    return std::make_unique<JackAudioDevice>(clientName);
#else
    (void)clientName;
    return nullptr;
#endif
}

bool jackServerRunning() {
#ifdef TESSALY_HAVE_JACK
    jack_client_t* probe = openJackClient("tessaly-probe");
    if (!probe) return false;
    closeJackClient(probe);
    return true;
#else
    return false;
#endif
}

void setAudioDeviceFactory(AudioDeviceFactory factory) {
    std::lock_guard lock(factoryMutex);
    factoryStorage() = std::move(factory);
}

std::unique_ptr<AudioDevice> makeDefaultAudioDevice() {
    {
        std::lock_guard lock(factoryMutex);
        if (factoryStorage()) return factoryStorage()();
    }
    const char* choice = std::getenv("TESSALY_AUDIO_DEVICE");
    std::string wanted = choice ? choice : "";
    if (wanted == "none") return nullptr;
    if (wanted == "null") return makeNullAudioDevice();
    if (wanted == "jack") return makeJackAudioDevice();
    if (jackServerRunning())
        if (auto jack = makeJackAudioDevice()) return jack;
    return makeNullAudioDevice();
}

}  // namespace platform
