#pragma once
// Owns one platform engine and connects a node tree, behind its own main mixer, to the output.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/Mixer.h"
#include "engine/Node.h"
#include "platform/audio/engine/Engine.h"

namespace tessaly {

class AudioEngine {
public:
    // The microphone input as a node.
    class InputNode : public Mixer {
    public:
        explicit InputNode(AUValue volume = 1, std::optional<std::string> name = std::nullopt)
            : Mixer(volume, std::move(name)) {}
        bool isNotConnected = true;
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
    // a running engine is stopped for the change and started again.
    void setOutput(std::shared_ptr<Node> output);

    void rebuildGraph();
    // Without an output: logged, nothing started, no error. Platform errors propagate.
    void start();
    void stop();
    void pause();

    std::string connectionTreeDescription() const;

private:
    void createEngineMixer();
    void removeEngineMixer();
    void outputChanged(const std::shared_ptr<Node>& previous, const std::shared_ptr<Node>& next);
    void connectInput();

    std::shared_ptr<InputNode> input_;
    std::shared_ptr<Node> output_;
};

}  // namespace tessaly
