/*
 * Gives effect conductors their default behaviour by passing buffer setup and each cycle's input
 * to the input node, and starting or stopping the engine around it.
 */
#include "auv3/ConductorProtocols.h"

#include "auv3/InputNode.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"

namespace tessaly {

void AUV3EffectConductor::buildBufferList(const platform::AVAudioFormat& format, uint32_t bufferLength) {
    inputNode().setupBufferList(format, bufferLength);
}

void AUV3EffectConductor::setInput(platform::AudioBufferList* bufferList, const platform::AudioTimeStamp*) noexcept {
    inputNode().set(bufferList);
}

void AUV3EffectConductor::start() {
    try {
        engine().start();
    } catch (const platform::Error& error) {
        platform::print(error.localizedDescription());
    }
    // Reached even when the engine failed to start, because the error is caught above.
    inputNode().start();
}

void AUV3EffectConductor::stop() { engine().stop(); }

}  // namespace tessaly
