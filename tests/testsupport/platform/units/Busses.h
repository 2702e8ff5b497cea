#pragma once
// The base of the test units: one bus of one format on each side, or an output only.
#include <memory>
#include <vector>

#include "platform/units/AudioUnit.h"

namespace testsupport {

class BussedUnit : public platform::AUAudioUnit {
protected:
    BussedUnit(const platform::AudioComponentDescription& description, const platform::AVAudioFormat& format,
               bool withInput = true, platform::AudioComponentInstantiationOptions options = 0)
        : AUAudioUnit(description, options) {
        using namespace platform;
        if (withInput)
            setInputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::input,
                                                                   std::vector{std::make_shared<AUAudioUnitBus>(format)}));
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output,
                                                                std::vector{std::make_shared<AUAudioUnitBus>(format)}));
    }
};

}  // namespace testsupport
