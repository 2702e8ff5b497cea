#pragma once
// The one audio-unit class behind every kernel-based node: it creates its kernel from the
// component subtype, declares buses from the kernel's input count, exposes the kernel's
// parameters through the parameter tree and hands the kernel's render block to the platform.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/Bridge.h"
#include "platform/foundation/LifetimeGate.h"
#include "platform/units/AudioUnit.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

class TessalyAU : public AUAudioUnit {
public:
    // Throws platform::Error when the subtype names no registered kernel, or a bus cannot be made.
    TessalyAU(const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions options);
    ~TessalyAU() override;

    std::vector<int> channelCapabilities() const override;
    std::shared_ptr<AUParameterTree> parameterTree() const override;
    // Installs the value observer, value provider and string callback on the tree; they hold
    // the unit weakly.
    void setParameterTree(std::shared_ptr<AUParameterTree> tree) override;
    platform::AUInternalRenderBlock internalRenderBlock() override;
    bool canProcessInPlace() const override;
    bool shouldBypassEffect() const override;
    void setShouldBypassEffect(bool bypass) override;
    void skipSilence(int64_t sampleTime, AUAudioFrameCount frames) noexcept override;
    bool movesThroughSilence() const noexcept override { return dsp_ && dsp_->movesThroughSilence(); }

    // Throws the platform's error, or when an input buffer cannot be made.
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    void reset() override;

    // A note-on on channel 0 at the next render call. Ends the program when the unit takes no MIDI.
    void trigger(uint8_t note, uint8_t velocity);
    void trigger();    // note 64, velocity 127
    void detrigger();  // note 64, velocity 0 (a note-on)

    // An index outside the 32-bit range is a failure (platform::failure).
    void setWavetable(const std::vector<float>& table, int64_t index);
    void setWavetable(const float* data, size_t size, int64_t index);

    DSPRef dsp() const { return dsp_; }
    const std::vector<std::shared_ptr<AVAudioPCMBuffer>>& internalBuffers() const { return internalBuffers_; }

    int supportedLeftChannelCount = 2;
    int supportedRightChannelCount = 2;

private:
    std::vector<std::shared_ptr<AUAudioUnitBus>> inputBusArray_;
    std::vector<std::shared_ptr<AUAudioUnitBus>> outputBusArray_;
    std::vector<std::shared_ptr<AVAudioPCMBuffer>> internalBuffers_;
    std::shared_ptr<AUParameterTree> parameterTree_;
    DSPRef dsp_ = nullptr;
    // What the tree's callbacks hold instead of the unit; closed first as the unit goes.
    platform::LifetimeGatePtr<TessalyAU> gate_ = std::make_shared<platform::LifetimeGate<TessalyAU>>(this);
};

// Parameter and tree helpers used by the audio-unit base and the synthesizer's parameter model.
struct AUParameterExt {
    // No unit name, value strings or dependent parameters.
    static std::shared_ptr<AUParameter> parameterWithIdentifier(const std::string& identifier, const std::string& name,
                                                                AUParameterAddress address, AUValue min, AUValue max,
                                                                platform::AudioUnitParameterUnit unit,
                                                                platform::AudioUnitParameterOptions flags);
    static std::shared_ptr<AUParameter> parameterWithIdentifier(const std::string& identifier, const std::string& name,
                                                                AUParameterAddress address, AUValue min, AUValue max,
                                                                platform::AudioUnitParameterUnit unit);
};

struct AUParameterTreeExt {
    // Null when the platform makes no tree. Values print with "%.3f"; with no value given, the
    // parameter's current value is printed.
    static std::shared_ptr<AUParameterTree> treeWithChildren(std::vector<std::shared_ptr<platform::AUParameterNode>> children);
};

}  // namespace tessaly
