/*
 * Keeps a list of input nodes and a platform mixer in step. Volume and pan are corrected first,
 * then stored in atomics and passed to the platform mixer, so readers see the corrected value.
 * Adding an input changes the list and leaves the wiring to makeAVConnections, which reads that
 * list; removing one unplugs the platform nodes directly.
 */
#include "engine/Mixer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/Log.h"

namespace tessaly {

using namespace platform;

Mixer::Mixer(AUValue volume, std::optional<std::string> name)
    : mixerAU(std::make_shared<AVAudioMixerNode>()), avAudioNode_(mixerAU) {
    name_ = name ? *name : addressString(reinterpret_cast<uintptr_t>(this));
    setVolume(volume);
}

Mixer::Mixer(std::vector<std::shared_ptr<Node>> inputs, std::optional<std::string> name) : Mixer(1, std::move(name)) {
    this->inputs = std::move(inputs);
}

void Mixer::setVolume(AUValue volume) {
    // NaN fails every comparison, so it needs its own test. There is no upper limit: -0.5 becomes
    // 0, 1.8 stays 1.8.
    const AUValue stored = std::isnan(volume) || volume < 0 ? 0 : volume;
    volume_.store(stored, std::memory_order_relaxed);
    mixerAU->setOutputVolume(stored);
}

void Mixer::setPan(AUValue pan) {
    // std::clamp would hand NaN through, so it is caught first and becomes the centre, 0.
    const AUValue stored = std::isnan(pan) ? 0 : std::clamp(pan, -1.0f, 1.0f);
    pan_.store(stored, std::memory_order_relaxed);
    mixerAU->setPan(stored);
}

bool Mixer::hasInput(const std::shared_ptr<Node>& node) const {
    return std::find(inputs.begin(), inputs.end(), node) != inputs.end();
}

void Mixer::addInput(std::shared_ptr<Node> node) {
    if (!node) return;
    if (hasInput(node)) {
        Log("🛑 Error: Node is already connected to Mixer.");
        return;
    }
    std::shared_ptr<AVAudioNode> placeholder;
    if (auto engine = mixerAU->engine()) placeholder = initializeMixer(*engine, mixerAU);
    // The node must be in the list before makeAVConnections runs, because that walk finds it
    // through connections().
    inputs.push_back(std::move(node));
    if (placeholder)
        if (auto engine = mixerAU->engine()) engine->detach(placeholder);
    makeAVConnections();
}

void Mixer::removeInput(const std::shared_ptr<Node>& node) {
    if (!node) return;
    inputs.erase(std::remove(inputs.begin(), inputs.end(), node), inputs.end());
    disconnect(avAudioNode(), node->avAudioNode());
}

void Mixer::removeAllInputs() {
    auto self = avAudioNode();
    for (const auto& input : inputs)
        if (input) disconnect(self, input->avAudioNode());
    // Cleared only after the loop, which needs the entries to find the platform nodes to unplug.
    inputs.clear();
}

int Mixer::resizeInputBussesArray(int requiredSize) {
    return tessaly::resizeInputBussesArray(mixerAU->auAudioUnit()->inputBusses(), requiredSize);
}

int resizeInputBussesArray(AUAudioUnitBusArray& busses, int requiredSize) {
    int count = int(busses.count());
    if (!busses.isCountChangeable()) return std::min(count, requiredSize);
    if (count < requiredSize) {
        try {
            busses.setBusCount(size_t(requiredSize));
        } catch (const std::exception&) {
            // After a refused change the array is asked again, so the caller gets the count that
            // really holds.
            return int(busses.count());
        }
    }
    // Also reached when nothing had to grow: with 8 buses and a request of 4 the answer is 4,
    // while the array keeps its 8.
    return requiredSize;
}

}  // namespace tessaly
