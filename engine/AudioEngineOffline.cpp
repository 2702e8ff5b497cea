// AudioEngine's offline rendering and the audio session's devices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/AudioEngine.h"
#include "engine/CheckError.h"
#include "engine/Log.h"
#include "engine/RenderToFile.h"
#include "engine/Settings.h"
#include "platform/files/AudioFile.h"

namespace tessaly {

using namespace platform;

namespace {

// About -86 dB relative to full scale (20 * log10(0.00005)).
constexpr float kRenderToFileSilenceThreshold = 0.00005f;
constexpr const char* kRefusedDuration = "Seconds needs to be a positive value";

// Frames for `seconds` at the settings' rate; absent when negative, not finite or beyond a
// 32-bit frame count.
std::optional<AVAudioFrameCount> frameCount(double seconds) {
    // Part frames are dropped: 0.00001 s at 48000 Hz is 0.48 and gives 0 frames, which is a valid
    // count. The range is checked while the value is still a double, because converting NaN or a
    // value too large for the integer type is undefined. At 48000 Hz the limit is a little under
    // 25 hours.
    double frames = std::trunc(Settings::sampleRate() * seconds);
    if (!std::isfinite(frames) || frames < 0 || frames > double(std::numeric_limits<AVAudioFrameCount>::max()))
        return std::nullopt;
    return AVAudioFrameCount(frames);
}

// Appends the source's frames, every channel, as far as the destination has room.
void appendFrames(AVAudioPCMBuffer& destination, const AVAudioPCMBuffer& source) {
    float* const* to = destination.floatChannelData();
    float* const* from = source.floatChannelData();
    if (!to || !from) return;
    AVAudioFrameCount start = destination.frameLength();
    AVAudioFrameCount frames = std::min(source.frameLength(), destination.frameCapacity() - start);
    uint32_t channels = std::min(destination.format().channelCount(), source.format().channelCount());
    for (uint32_t c = 0; c < channels; ++c) std::memcpy(to[c] + start, from[c], frames * sizeof(float));
    destination.setFrameLength(start + frames);
}

// Success has no case because render() asks for a text only after any other status.
const char* statusText(AVAudioEngineManualRenderingStatus status) {
    switch (status) {
        case AVAudioEngineManualRenderingStatus::error: return "The render call failed.";
        case AVAudioEngineManualRenderingStatus::insufficientDataFromInputNode: return "Insufficient data from the input node.";
        case AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext: return "Cannot render in the current context.";
        default: return "Unknown render status.";
    }
}

}  // namespace

std::shared_ptr<AVAudioPCMBuffer> AudioEngine::startTest(double totalDuration) {
    auto frames = frameCount(totalDuration);
    if (!frames) {
        Log("🛑 Start Test Error: " + std::string(kRefusedDuration));
        return nullptr;
    }
    // The order matters: reset, then enter manual rendering, then start, so that the engine starts
    // in offline mode. If entering the mode throws, start() is skipped.
    avEngine->reset();
    try {
        avEngine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, Settings::audioFormat(),
                                            maximumFrameCount);
        start();
    } catch (const Error& error) {
        // Logged, and the engine stays as it is: one already rendering offline goes on doing so.
        Log("🛑 Start Test Error: " + error.localizedDescription());
    }
    if (output_) output_->readLastRenderTimes();
    // Absent only when the engine has no manual rendering format to make a buffer in.
    return AVAudioPCMBuffer::make(avEngine->manualRenderingFormat(), *frames);
}

std::shared_ptr<AVAudioPCMBuffer> AudioEngine::render(double duration) {
    auto frames = frameCount(duration);
    if (!frames) {
        Log("🛑 Could not render offline " + std::string(kRefusedDuration));
        return nullptr;
    }
    const auto& format = avEngine->manualRenderingFormat();
    // Never more per call than the engine was set up for.
    const AVAudioFrameCount sliceFrames = std::min(maximumFrameCount, avEngine->manualRenderingMaximumFrameCount());
    auto result = AVAudioPCMBuffer::make(format, *frames);
    // At least one frame of capacity, because a zero-frame slice would make every count in the
    // loop zero and the sample time would never reach the end.
    auto slice = AVAudioPCMBuffer::make(format, std::max<AVAudioFrameCount>(sliceFrames, 1));
    if (!result || !slice) {
        Log("🛑 Could not render offline " + std::string("The engine is not in manual rendering mode"));
        return result;
    }
    // The end is counted from the engine's current sample time, so successive calls carry on from
    // one another. For 0.0625 s at 48000 Hz the target is 3000 frames ahead, reached in slices of
    // 1024, 1024 and 952.
    const int64_t end = avEngine->manualRenderingSampleTime() + int64_t(*frames);
    while (avEngine->manualRenderingSampleTime() < end) {
        // The minimum is taken in 64 bits before narrowing; the result can't exceed the slice's
        // capacity, so it fits the frame count type.
        auto count = AVAudioFrameCount(std::min<int64_t>(end - avEngine->manualRenderingSampleTime(), slice->frameCapacity()));
        try {
            auto status = avEngine->renderOffline(count, *slice);
            // Anything but success would render nothing and never reach the end.
            if (status != AVAudioEngineManualRenderingStatus::success) {
                Log("🛑 Could not render offline " + std::string(statusText(status)));
                break;
            }
        } catch (const Error& error) {
            Log("🛑 Could not render offline " + error.localizedDescription());
            break;
        }
        // Reached only after a successful call, so a failed slice adds nothing. The slice is
        // reused in the next round and must be copied out now.
        appendFrames(*result, *slice);
    }
    return result;
}

void AudioEngine::renderToFile(AVAudioFile& file, uint32_t maximumFrameCount, double duration,
                               const std::function<void()>& prerender, const std::function<void(double)>& progress) {
    // The namespace is spelled out because the member render() would otherwise hide the free
    // function. The frame count passed on is the caller's argument, which shadows the engine's
    // member of the same name.
    tessaly::render(*avEngine, file, maximumFrameCount, duration, false, kRenderToFileSilenceThreshold, prerender,
                    progress);
}

std::vector<Device> AudioEngine::inputDevices() {
    std::vector<Device> devices;
    auto inputs = Settings::session().availableInputs();
    if (!inputs) return devices;
    for (const auto& port : *inputs) {
        if (!port) continue;
        auto sources = port->dataSources();
        // A port without data sources is listed once as itself; otherwise each of its sources
        // becomes a device, so a port with three sources gives three entries sharing one name and
        // uid.
        if (!sources || sources->empty()) {
            devices.emplace_back(*port);
            continue;
        }
        for (const auto& source : *sources)
            if (source) devices.emplace_back(port->portName(), port->uid(), source->dataSourceName());
    }
    return devices;
}

std::vector<Device> AudioEngine::outputDevices() {
    std::vector<Device> devices;
    // Lists the outputs of the current route, not every output that could be selected.
    for (const auto& port : Settings::session().currentRoute().outputs)
        if (port) devices.emplace_back(port->portName(), port->uid());
    return devices;
}

void AudioEngine::setInputDevice(const Device& device) {
    auto port = device.matchingInputPort(Settings::session());
    // Thrown before the session is touched, so an unmatched device leaves the preferred input as
    // it was.
    if (!port) throw makeError(CommonError::DeviceNotFound);
    Settings::session().setPreferredInput(port);
    // The data source is optional: without a match, the port is still preferred and its source
    // selection is left alone.
    if (auto source = device.matchingDataSource(Settings::session())) port->setPreferredDataSource(source);
}

std::optional<Device> AudioEngine::inputDevice() const {
    auto& session = Settings::session();
    auto port = session.preferredInput();
    // Without a preferred input, the first input of the current route stands in; with neither, the
    // result is absent.
    if (!port) {
        auto inputs = session.currentRoute().inputs;
        if (!inputs.empty()) port = inputs.front();
    }
    if (!port) return std::nullopt;
    return Device(*port);
}

std::optional<Device> AudioEngine::outputDevice() const {
    auto outputs = Settings::session().currentRoute().outputs;
    // Only the first output of the route is reported, even when there are several.
    if (outputs.empty() || !outputs.front()) return std::nullopt;
    return Device(outputs.front()->portName(), outputs.front()->uid());
}

}  // namespace tessaly
