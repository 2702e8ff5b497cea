/*
 * Keeps the platform engine's graph in the shape tree root, main mixer, output node. setOutput()
 * first checks the whole tree with treeBelongsTo(), then hands the old and new roots to
 * outputChanged(), which stops a running engine, cuts the old root, links the new one and
 * restarts. The mixer is made when the first output arrives and replaced when the settings' sample
 * rate has moved away from its own. The microphone node is separate: input() links it to the
 * device on first use, which may also change the audio format in the settings.
 */
#include "engine/AudioEngine.h"

#include <algorithm>
#include <unordered_set>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"

namespace tessaly {

using namespace platform;

AudioEngine::AudioEngine() : avEngine(AVAudioEngine::make()), input_(std::make_shared<InputNode>()) {}

std::shared_ptr<AudioEngine::InputNode> AudioEngine::input() {
    if (!Bundle::main().object("NSMicrophoneUsageDescription")) {
        Log("To use the microphone, you must include the NSMicrophoneUsageDescription in your Info.plist",
            OSLogType::error);
        return nullptr;
    }
    // The flag is cleared only after connectInput() returns, because makeInternalConnections()
    // does nothing while it is set.
    if (input_->isNotConnected) {
        connectInput();
        input_->isNotConnected = false;
    }
    return input_;
}

namespace {

// True when no node of the tree belongs to an engine other than `engine`.
bool treeBelongsTo(const Node& root, const AVAudioEngine* engine) {
    std::vector<const Node*> stack{&root};
    std::unordered_set<const Node*> seen;
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (!seen.insert(n).second) continue;
        // A node with no engine yet passes, since it can still be attached to this one.
        auto other = n->avAudioNode()->engine();
        if (other && other.get() != engine) return false;
        for (const auto& input : n->connections())
            if (input) stack.push_back(input.get());
    }
    return true;
}

}  // namespace

void AudioEngine::InputNode::makeInternalConnections() {
    if (isNotConnected) return;
    auto node = avAudioNode();
    auto engine = node->engine();
    if (!engine) return;
    auto device = engine->inputNode();
    // The link from the device is left alone if it still exists, so repeated wiring doesn't
    // connect it again.
    if (auto from = engine->inputConnectionPoint(node, 0); from && from->node == device) return;
    engine->connect(device, node, std::nullopt);
}

void AudioEngine::connectInput() {
    auto device = avEngine->inputNode();
    // Our input node keeps the device format on its output side.
    AVAudioFormat format = device->inputFormat(0);
    // The input format may be unusable, in which case the device's output format supplies the
    // sample rate. Only the rate is taken: a mono device at 44100 Hz still gives a two-channel
    // format at 44100 Hz.
    if (!format.isValid()) format = device->outputFormat(0);
    // A format that can't be made would leave every later connection without a format.
    if (auto standard = AVAudioFormat::standard(format.sampleRate(), 2)) Settings::setAudioFormat(*standard);
    avEngine->attach(input_->avAudioNode());
    avEngine->connect(device, input_->avAudioNode(), std::nullopt);
}

void AudioEngine::setOutput(std::shared_ptr<Node> output) {
    // Refused before anything is touched, so neither this engine nor the other one changes.
    if (output && !treeBelongsTo(*output, avEngine.get())) {
        Log(kDifferentEnginesMessage, OSLogType::error);
        return;
    }
    // The old root is held here so that it outlives the assignment and can still be unlinked. It
    // may be the same node as the new one, as in rebuildGraph(); it is then taken out and added
    // again.
    auto previous = output_;
    output_ = std::move(output);
    outputChanged(previous, output_);
}

void AudioEngine::outputChanged(const std::shared_ptr<Node>& previous, const std::shared_ptr<Node>& next) {
    bool wasRunning = avEngine->isRunning();
    if (wasRunning) avEngine->stop();

    if (previous) {
        if (mainMixerNode) {
            auto& inputs = mainMixerNode->inputs;
            inputs.erase(std::remove(inputs.begin(), inputs.end(), previous), inputs.end());
            disconnect(mainMixerNode->avAudioNode(), previous->avAudioNode());
        }
        previous->detach();
        disconnect(avEngine->outputNode(), previous->avAudioNode());
    }

    if (next) {
        avEngine->attach(next->avAudioNode());
        if (mainMixerNode) {
            double rate = Settings::sampleRate();
            // With a mixer at 44100 Hz and settings at 48000 Hz, the mixer is removed here and
            // createEngineMixer() below builds another. At equal rates that call returns at once
            // and the mixer is kept.
            if (mainMixerNode->avAudioNode()->outputFormat(0).sampleRate() != rate) {
                Log("Sample Rate has changed, creating new mainMixerNode at", rate);
                removeEngineMixer();
            }
        }
        createEngineMixer();
        mainMixerNode->addInput(next);
        mainMixerNode->makeAVConnections();
    }

    if (wasRunning) {
        // A failed restart is logged rather than thrown, so the caller of setOutput() gets no
        // error; the new wiring stays in place.
        try {
            start();
        } catch (const Error& error) {
            Log("🛑 Error: Could not restart the engine after rewiring:", error.localizedDescription(), OSLogType::error);
        }
    }
}

void AudioEngine::createEngineMixer() {
    if (mainMixerNode) return;
    auto mixer = std::make_shared<Mixer>(1, "Tessaly Engine Mixer");
    avEngine->attach(mixer->avAudioNode());
    avEngine->connect(mixer->avAudioNode(), avEngine->outputNode(), Settings::audioFormat());
    mainMixerNode = mixer;
}

void AudioEngine::removeEngineMixer() {
    if (!mainMixerNode) return;
    auto mixer = mainMixerNode;
    disconnect(avEngine->outputNode(), mixer->avAudioNode());
    mixer->removeAllInputs();
    mixer->detach();
    mainMixerNode = nullptr;
}

void AudioEngine::rebuildGraph() {
    // Cuts the inputs first, so that setting the same root again wires them afresh.
    if (output_) output_->disconnectAVInputs();
    setOutput(output_);
}

void AudioEngine::start() {
    if (!output_) {
        Log("🛑 Error: Attempt to start engine with no output.");
        return;
    }
    avEngine->start();
}

void AudioEngine::stop() { avEngine->stop(); }
void AudioEngine::pause() { avEngine->pause(); }

std::string AudioEngine::connectionTreeDescription() const {
    if (mainMixerNode) return mainMixerNode->connectionTreeDescription();
    return "Tessaly | mainMixerNode is nil";
}

}  // namespace tessaly
