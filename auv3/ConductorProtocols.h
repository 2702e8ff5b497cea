#pragma once
// A conductor owns an engine graph and its parameters. The conductor audio unit knows nothing
// else of the instrument or effect it hosts: it renders, routes events, saves state and loads
// presets through these interfaces only.
//
// The protocol names spelled "Condcutor" are kept as aliases of the correctly spelled classes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auv3/ParameterHolder.h"
#include "engine/AudioEngine.h"
#include "platform/audio/Format.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UUID.h"
#include "platform/units/AudioUnit.h"

namespace tessaly {

class AUV3InputNode;

// The MIDI receivers run on the render thread: they must not allocate, lock, log or do I/O.
class AUMIDINoteReceiver {
public:
    virtual ~AUMIDINoteReceiver() = default;
    // The velocity is never 0 here.
    virtual void receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept = 0;
    // The message's velocity (0 for a note-on turned into a note-off).
    virtual void receivedMIDINoteOff(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept = 0;
};

class AUMIDICCReceiver {
public:
    virtual ~AUMIDICCReceiver() = default;
    virtual void receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel, uint32_t offset) noexcept = 0;
};

class AUMIDIPitchbendReceiver {
public:
    virtual ~AUMIDIPitchbendReceiver() = default;
    // 0...16383, centre 8192: first data byte + 128 × second.
    virtual void receivedMIDIPitchBend(uint16_t value, uint8_t channel, uint32_t offset) noexcept = 0;
};

// Told after a unit's render resources were allocated.
class AudioUnitAllocatedDelegate {
public:
    virtual ~AudioUnitAllocatedDelegate() = default;
    virtual void audioUnitAllocated(platform::AUAudioUnit& audioUnit) = 0;
};

// The standalone application's bundle rule (platform/foundation/Bundle.h).
using platform::isStandaloneBundleIdentifier;
using platform::mainBundleIsStandalone;

class AUV3ConductorProtocol : public AUMIDICCReceiver,
                              public AUMIDINoteReceiver,
                              public AUMIDIPitchbendReceiver,
                              public AUParameterHolder {
public:
    virtual AudioEngine& engine() = 0;
    // Called once by the unit's initialiser and again after render resources are allocated.
    virtual void start() = 0;
    // Called when render resources are released.
    virtual void stop() = 0;
    virtual bool isStandalone() const { return mainBundleIsStandalone(); }
    virtual const platform::UUID& conductorID() const = 0;

    // Render thread. While nothing sounds (no voice, nothing handed over that could), a graph that
    // has put out this many frames of exact silence holds no sound of its own any more: its
    // longest tail is over, and the unit may stop rendering it until something arrives. 0 (the
    // default) keeps it rendering.
    virtual uint64_t quietTailFrames() const noexcept { return 0; }
    virtual bool isQuiet() const noexcept { return false; }
    // Render thread: lets `frames` pass unrendered, what runs free of the sound (the modulation's
    // oscillators) moving on by them; false, with nothing done, when the graph must render them.
    virtual bool sleepThrough(uint32_t frames) noexcept {
        (void)frames;
        return false;
    }
};

// A conductor an instrument unit (aumu) may host.
class AUV3SynthConductor : public virtual AUV3ConductorProtocol {};

// A conductor for an effect unit (aumf): the host's input enters its graph through its input node.
class AUV3EffectConductor : public virtual AUV3ConductorProtocol {
public:
    virtual AUV3InputNode& inputNode() = 0;
    // Prepares the buffer the pulled input goes to: the input node's buffer list.
    virtual void buildBufferList(const platform::AVAudioFormat& format, uint32_t bufferLength);
    // Render thread: hands this cycle's input to the input node's kernel.
    virtual void setInput(platform::AudioBufferList* bufferList, const platform::AudioTimeStamp* timeStamp) noexcept;
    // Starts the engine (a failure is printed with its localized description), then the input node.
    void start() override;
    // Stops the engine; the input node keeps running.
    void stop() override;
};
using AUV3EffectCondcutor = AUV3EffectConductor;

// Called before each render cycle with a copy of the host's flags, the time stamp, the frame
// count and the output bus; render thread rules apply. Empty entries are skipped.
using ConductorRenderCallback = std::function<void(platform::AudioUnitRenderActionFlags actionFlags,
                                                   const platform::AudioTimeStamp* timestamp,
                                                   platform::AUAudioFrameCount frameCount,
                                                   platform::NSInteger outputBusNumber)>;

// A conductor that follows the host's transport and tempo. The operations run on the render
// thread and must be safe there.
class AUV3SequencerConductor : public virtual AUV3ConductorProtocol {
public:
    virtual void playSequence() noexcept = 0;
    virtual void stopSequence() noexcept = 0;
    virtual void setTempo(double bpm) noexcept = 0;
    virtual void seek(double beatPosition) noexcept = 0;
    virtual bool isPlaying() const noexcept = 0;
    virtual double tempo() const noexcept = 0;
    // The loop length in beats; must be positive while the loop is on.
    virtual double length() const noexcept = 0;
    virtual bool loopEnabled() const noexcept = 0;
    virtual double currentPosition() const noexcept = 0;
    virtual const std::vector<ConductorRenderCallback>& renderCallbacks() const noexcept = 0;
};
using AUV3SequencerCondcutor = AUV3SequencerConductor;

}  // namespace tessaly
