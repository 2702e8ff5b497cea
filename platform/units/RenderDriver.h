#pragma once
// Renders a unit directly through its render block, with no engine: for tests and offline tools.
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/units/AudioUnit.h"

namespace platform {

class UnitRenderDriver {
public:
    // Allocates the unit's render resources (formats as they are on its buses).
    explicit UnitRenderDriver(std::shared_ptr<AUAudioUnit> unit);
    ~UnitRenderDriver();

    // Input for bus i: called to fill `buffer` (frameLength set) for the frames at `sampleTime`.
    using Source = std::function<void(NSInteger bus, int64_t sampleTime, AVAudioPCMBuffer& buffer)>;
    void setSource(Source source);

    // Renders `frames` at the current sample time into the output buffer and advances it.
    OSStatus render(AUAudioFrameCount frames);
    const AVAudioPCMBuffer& output() const { return *output_; }
    int64_t sampleTime() const { return sampleTime_; }
    void setSampleTime(int64_t time) { sampleTime_ = time; }
    AUAudioUnit& unit() { return *unit_; }

private:
    std::shared_ptr<AUAudioUnit> unit_;
    AURenderBlock block_;
    AURenderPullInputBlock pull_;
    Source source_;
    std::vector<std::shared_ptr<AVAudioPCMBuffer>> inputs_;
    std::shared_ptr<AVAudioPCMBuffer> output_;
    int64_t sampleTime_ = 0;
};

}  // namespace platform
