#pragma once
// Owns one platform engine and connects a node tree, behind its own main mixer, to the output.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Device.h"
#include "engine/Mixer.h"
#include "engine/Node.h"
#include "platform/engine/Engine.h"

namespace platform {
class AVAudioFile;
}

namespace tessaly {

class AudioEngine {
public:
    // The microphone input as a node. Once connected, it keeps its link from the device: wiring
    // it into a tree again (after a rewire cut or detached it) restores the link.
    class InputNode : public Mixer, public HasInternalConnections {
    public:
        explicit InputNode(AUValue volume = 1, std::optional<std::string> name = std::nullopt)
            : Mixer(volume, std::move(name)) {}
        bool isNotConnected = true;
        void makeInternalConnections() override;
    };

    AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    const std::shared_ptr<platform::AVAudioEngine> avEngine;
    // The largest slice rendered per offline call.
    const uint32_t maximumFrameCount = 1024;
    // Absent until an output is set.
    std::shared_ptr<Mixer> mainMixerNode;

    // Absent (logged) without a microphone usage text in the main bundle; the first read connects it.
    std::shared_ptr<InputNode> input();

    const std::shared_ptr<Node>& output() const { return output_; }
    // Rewires the engine: the old tree is taken out, the new one wired behind the main mixer;
    // a running engine is stopped for the change and started again. A tree with a node of
    // another engine is refused (logged) and nothing changes.
    void setOutput(std::shared_ptr<Node> output);

    void rebuildGraph();
    // Without an output: logged, nothing started, no error. Platform errors propagate.
    void start();
    void stop();
    void pause();

    std::string connectionTreeDescription() const;

    // --- Offline rendering and devices (AudioEngineOffline.cpp) ---
    // Resets the engine, enters offline manual rendering in Settings::audioFormat() with slices
    // of maximumFrameCount, starts it, and returns an empty buffer for totalDuration seconds.
    // Absent (logged) when the duration is refused or manual rendering can't be entered.
    std::shared_ptr<platform::AVAudioPCMBuffer> startTest(double totalDuration);
    // Renders `duration` seconds in slices of maximumFrameCount (the engine as startTest leaves
    // it). A render failure is logged and ends early with what was rendered; a refused duration
    // gives nothing.
    std::shared_ptr<platform::AVAudioPCMBuffer> render(double duration);
    // Offline rendering into a file (renderUntilSilent off); errors pass to the caller.
    void renderToFile(platform::AVAudioFile& file, uint32_t maximumFrameCount, double duration,
                      const std::function<void()>& prerender = {},
                      const std::function<void(double)>& progress = {});
    static std::vector<Device> inputDevices();
    static std::vector<Device> outputDevices();
    // Throws CommonError::DeviceNotFound for a device no session input matches; session errors pass on.
    static void setInputDevice(const Device& device);
    std::optional<Device> inputDevice() const;
    std::optional<Device> outputDevice() const;
    // --- end of offline rendering and devices ---

private:
    void createEngineMixer();
    void removeEngineMixer();
    void outputChanged(const std::shared_ptr<Node>& previous, const std::shared_ptr<Node>& next);
    void connectInput();

    std::shared_ptr<InputNode> input_;
    std::shared_ptr<Node> output_;
};

}  // namespace tessaly
