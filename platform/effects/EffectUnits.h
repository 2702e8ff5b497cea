#pragma once
// The built-in effect units as audio units: each publishes its parameter table as the parameter
// tree, renders in place through its signal processing, and passes its input through untouched
// while bypassed. All are registered under their component descriptions when the library is linked.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/effects/DelayUnit.h"
#include "platform/effects/DistortionUnit.h"
#include "platform/effects/DynamicsUnit.h"
#include "platform/effects/EffectDSP.h"
#include "platform/effects/FilterUnits.h"
#include "platform/effects/ReverbUnit.h"
#include "platform/units/AudioUnit.h"

namespace platform {

AudioComponentDescription builtInEffectDescription(const EffectComponentCodes& codes);

// Subtypes of the two units that are created directly rather than by description.
inline constexpr EffectComponentCodes kDelayComponent{"aufx", "dely", "appl"};
inline constexpr EffectComponentCodes kReverbComponent{"aufx", "rvb2", "appl"};

// Registers every built-in effect unit (idempotent). Linking the library does this already.
void registerBuiltInEffectUnits();

class EffectAudioUnit : public AUAudioUnit {
public:
    EffectAudioUnit(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                    std::unique_ptr<EffectDSP> dsp);

    EffectDSP& dsp() { return *dsp_; }
    const EffectDSP& dsp() const { return *dsp_; }

    bool canProcessInPlace() const override { return true; }
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    void reset() override;
    AUInternalRenderBlock internalRenderBlock() override;

private:
    OSStatus renderEffect(const AudioTimeStamp* timestamp, AUAudioFrameCount frames, AudioBufferList* out,
                          const AURenderEvent* events, const AURenderPullInputBlock* pull) noexcept;
    // Parameter events jump at their frame; ramp events glide over their duration, frame by frame.
    void applyEvent(const AUParameterEvent& event) noexcept;

    std::unique_ptr<EffectDSP> dsp_;
    std::vector<float> scratch_;  // stands in for channels the host's buffer list lacks
    // A reset asked for while render resources are allocated runs at the start of the next render.
    std::atomic<bool> resetPending_{false};
};

template <typename DSP>
class BuiltInEffectUnit : public EffectAudioUnit {
public:
    BuiltInEffectUnit(const AudioComponentDescription& description, AudioComponentInstantiationOptions options = 0)
        : EffectAudioUnit(description, options, std::make_unique<DSP>()) {}
    BuiltInEffectUnit() : BuiltInEffectUnit(builtInEffectDescription(componentCodes()), 0) {}
    DSP& kernel() { return static_cast<DSP&>(dsp()); }
    const DSP& kernel() const { return static_cast<const DSP&>(dsp()); }
    static constexpr EffectComponentCodes componentCodes() { return DSP::kComponent; }
};

using DistortionUnit = BuiltInEffectUnit<DistortionDSP>;
using HighPassFilterUnit = BuiltInEffectUnit<HighPassFilterDSP>;
using LowPassFilterUnit = BuiltInEffectUnit<LowPassFilterDSP>;
using BandPassFilterUnit = BuiltInEffectUnit<BandPassFilterDSP>;
using HighShelfFilterUnit = BuiltInEffectUnit<HighShelfFilterDSP>;
using LowShelfFilterUnit = BuiltInEffectUnit<LowShelfFilterDSP>;
using ParametricEQUnit = BuiltInEffectUnit<ParametricEQDSP>;

class DynamicsProcessorUnit : public BuiltInEffectUnit<DynamicsProcessorDSP> {
public:
    using BuiltInEffectUnit::BuiltInEffectUnit;
};

class PeakLimiterUnit : public BuiltInEffectUnit<PeakLimiterDSP> {
public:
    using BuiltInEffectUnit::BuiltInEffectUnit;
    double latency() const override;
};

class DelayUnit : public EffectAudioUnit {
public:
    DelayUnit(const AudioComponentDescription& description, AudioComponentInstantiationOptions options = 0)
        : EffectAudioUnit(description, options, std::make_unique<DelayDSP>()) {}
    DelayUnit() : DelayUnit(builtInEffectDescription(kDelayComponent)) {}
    DelayDSP& kernel() { return static_cast<DelayDSP&>(dsp()); }
    double tailTime() const override;
};

class ReverbUnit : public EffectAudioUnit {
public:
    ReverbUnit(const AudioComponentDescription& description, AudioComponentInstantiationOptions options = 0);
    ReverbUnit() : ReverbUnit(builtInEffectDescription(kReverbComponent)) {}
    ReverbDSP& kernel() { return static_cast<ReverbDSP&>(dsp()); }
    const ReverbDSP& kernel() const { return static_cast<const ReverbDSP&>(dsp()); }

    // Percent, stored as written; the signal path clamps it to 0...100 and glides to it.
    float wetDryMix() const { return kernel().wetDryMix(); }
    void setWetDryMix(float percent) { kernel().setWetDryMix(percent, false); }
    // The preset calls may come from several threads: the current preset and the one the
    // signal path loads always agree.
    void loadFactoryPreset(int rawPreset);

    double tailTime() const override;
    std::vector<AUAudioUnitPreset> factoryPresets() const override;
    std::optional<AUAudioUnitPreset> currentPreset() const override;
    void setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) override;

private:
    mutable std::mutex presetLock_;
    std::optional<AUAudioUnitPreset> preset_;
};

}  // namespace platform
