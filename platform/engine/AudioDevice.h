#pragma once
// Audio devices the engine renders to in real time: a JACK client when a JACK server runs,
// otherwise a null device that renders on its own thread paced by the clock. The JACK device
// lives in platform/jack, which only programs that play through JACK link: a plug-in loaded
// into a host's process never opens a client of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/dsp/Constants.h"

namespace platform {

struct AudioDeviceConfig {
    double sampleRate = dsp::kDefaultSampleRate;
    uint32_t bufferFrames = 512;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 2;
};

// Called on the device's thread: `input` holds `inputChannels` channels (null when none),
// `output` must be filled with `outputChannels` channels.
using AudioDeviceCallback =
    std::function<void(const float* const* input, float* const* output, uint32_t frames, uint64_t hostTime)>;

// What a device reports from its own threads: the server went away, or it changed its rate or
// period under a running client.
enum class AudioDeviceEvent { lost, sampleRateChanged, periodChanged };
using AudioDeviceEventHandler = std::function<void(AudioDeviceEvent)>;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Throws platform::Error when the device cannot be opened.
    virtual void open(const AudioDeviceConfig& config) = 0;
    virtual void start(AudioDeviceCallback callback) = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
    virtual double sampleRate() const = 0;
    virtual uint32_t bufferFrames() const = 0;
    virtual uint32_t inputChannels() const = 0;
    virtual uint32_t outputChannels() const = 0;
    virtual std::string name() const = 0;
    virtual std::string uid() const = 0;
    // Set before open(); called on a thread of the device's, which must not be blocked.
    virtual void setEventHandler(AudioDeviceEventHandler handler) { (void)handler; }
};

// Renders into nothing at the pace of the clock.
std::unique_ptr<AudioDevice> makeNullAudioDevice();
// A JACK client; open() fails when no server runs. Null (and no server running) in a program
// that does not link platform_jack.
std::unique_ptr<AudioDevice> makeJackAudioDevice(const std::string& clientName = "tessaly");
bool jackServerRunning();

// What platform_jack registers as it loads.
struct JackAudioDeviceSupport {
    std::unique_ptr<AudioDevice> (*make)(const std::string& clientName) = nullptr;
    bool (*serverRunning)() = nullptr;
};
void registerJackAudioDeviceSupport(JackAudioDeviceSupport support);

// How engines get their device: TESSALY_AUDIO_DEVICE=jack|null|none, else JACK when a server
// runs and the null device otherwise. Tests replace the factory (nullptr device = none available).
using AudioDeviceFactory = std::function<std::unique_ptr<AudioDevice>()>;
void setAudioDeviceFactory(AudioDeviceFactory factory);
std::unique_ptr<AudioDevice> makeDefaultAudioDevice();

}  // namespace platform
