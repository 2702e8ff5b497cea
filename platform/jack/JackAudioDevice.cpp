// The JACK audio device: a client with one port per channel, connected to the physical ports.
#include <jack/jack.h>

#include <string>
#include <vector>

#include "platform/audio/Time.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JackClients.h"
#include "platform/foundation/JackCycle.h"
#include "platform/jack/JackSupport.h"

namespace platform {

namespace {

constexpr const char* kDeviceDomain = "io.tessaly.device";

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

}  // namespace

std::unique_ptr<AudioDevice> makeJackClientDevice(const std::string& clientName) {
    return std::make_unique<JackAudioDevice>(clientName);
}

bool jackAudioServerRunning() {
    jack_client_t* probe = openJackClient("tessaly-probe");
    if (!probe) return false;
    closeJackClient(probe);
    return true;
}

}  // namespace platform
