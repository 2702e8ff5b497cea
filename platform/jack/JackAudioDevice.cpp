// The JACK audio device: a client with one port per channel, connected to the physical ports.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/audio/Time.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JackClients.h"
#include "platform/jack/JackSupport.h"
#include "platform/jack/SharedJackClient.h"

namespace platform {

namespace {

constexpr const char* kDeviceDomain = "io.tessaly.device";

// A host's MIDI client may already have opened the JACK client under this name (or open it
// later): then the device's ports and render live in that client, after the MIDI of each cycle.
class JackAudioDevice : public AudioDevice, private SharedJackClient::Part {
public:
    explicit JackAudioDevice(std::string name) : clientName_(std::move(name)) {}
    ~JackAudioDevice() override { close(); }

    void open(const AudioDeviceConfig& config) override {
        close();
        config_ = config;
        jack_status_t status;
        shared_ = SharedJackClient::join(clientName_, this, SharedJackClient::Role::audio, &status);
        if (!shared_) throw Error(kDeviceDomain, 1, "No JACK server is running");
        client_ = shared_->jack();
        config_.sampleRate = jack_get_sample_rate(client_);
        config_.bufferFrames = jack_get_buffer_size(client_);
        {
            std::lock_guard requests(shared_->requests());
            for (uint32_t i = 0; i < config_.outputChannels; ++i) {
                auto name = "out_" + std::to_string(i + 1);
                outPorts_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            }
            for (uint32_t i = 0; i < config_.inputChannels; ++i) {
                auto name = "in_" + std::to_string(i + 1);
                inPorts_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            }
        }
        inPtrs_.assign(inPorts_.size(), nullptr);
        outPtrs_.assign(outPorts_.size(), nullptr);
        for (auto* p : outPorts_)
            if (!p) throw Error(kDeviceDomain, 2, "Could not register a JACK port");
        // The process thread takes the ports, and notifications the settings, from here on.
        opened_.store(true, std::memory_order_seq_cst);
    }
    void start(AudioDeviceCallback callback) override {
        if (!client_) throw Error(kDeviceDomain, 3, "JACK device is not open");
        if (lost()) throw Error(kDeviceDomain, 4, "Could not activate the JACK client");
        stop();
        callback_ = std::move(callback);
        rendering_.store(true, std::memory_order_seq_cst);
        // Connect to the physical playback ports when there are any.
        std::lock_guard requests(shared_->requests());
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
    // Once it returns no render runs (a cycle that was rendering has finished); the ports play silence.
    void stop() override {
        rendering_.store(false, std::memory_order_seq_cst);
        if (shared_) shared_->awaitCycle();
    }
    void close() override {
        stop();
        if (shared_) {
            opened_.store(false, std::memory_order_seq_cst);
            shared_->detach(this);
            // The JACK client may go on for a MIDI client that shares it: the ports go now (with a
            // client of its own, they go with it). Asking anything of a client whose server has
            // gone crashes inside the JACK library.
            {
                const std::lock_guard noJoin(jackClientLock());  // nobody joins while this looks
                if (!lost() && shared_.use_count() > 1) {
                    std::lock_guard requests(shared_->requests());
                    for (auto* p : outPorts_)
                        if (p) jack_port_unregister(client_, p);
                    for (auto* p : inPorts_)
                        if (p) jack_port_unregister(client_, p);
                }
            }
            shared_.reset();  // the last user closes the JACK client
        }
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
    bool lost() const { return shared_ && shared_->serverLoss().noted(); }

    // SharedJackClient::Part.
    void serverLost() override {
        if (events_) events_(AudioDeviceEvent::lost);
    }
    // (The first call may come while the client activates, before open() knows the settings.)
    void periodChanged(jack_nframes_t frames) override {
        if (opened_.load(std::memory_order_acquire) && frames != config_.bufferFrames && events_)
            events_(AudioDeviceEvent::periodChanged);
    }
    void rateChanged(jack_nframes_t rate) override {
        if (opened_.load(std::memory_order_acquire) && double(rate) != config_.sampleRate && events_)
            events_(AudioDeviceEvent::sampleRateChanged);
    }
    void process(jack_client_t*, jack_nframes_t frames) override {
        if (!opened_.load(std::memory_order_seq_cst)) return;
        for (size_t i = 0; i < outPorts_.size(); ++i)
            outPtrs_[i] = static_cast<float*>(jack_port_get_buffer(outPorts_[i], frames));
        if (!rendering_.load(std::memory_order_seq_cst)) {
            // A stopped device's ports would otherwise hold their last period for good.
            for (float* out : outPtrs_) std::fill(out, out + frames, 0.0f);
            return;
        }
        for (size_t i = 0; i < inPorts_.size(); ++i)
            inPtrs_[i] = static_cast<float*>(jack_port_get_buffer(inPorts_[i], frames));
        callback_(inPtrs_.empty() ? nullptr : inPtrs_.data(), outPtrs_.data(), frames, mach_absolute_time());
    }

    std::string clientName_;
    AudioDeviceConfig config_;
    std::shared_ptr<SharedJackClient> shared_;
    jack_client_t* client_ = nullptr;
    std::atomic<bool> opened_{false};     // ports and settings are complete (JACK's threads read them)
    std::atomic<bool> rendering_{false};  // between start and stop
    std::vector<jack_port_t*> inPorts_, outPorts_;
    std::vector<float*> inPtrs_, outPtrs_;
    AudioDeviceCallback callback_;
    AudioDeviceEventHandler events_;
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
