/*
 * Validates bus formats and keeps each bus in step with the array that holds it. Buses reach an
 * array through replaceBusses, which writes index, type and owner into each one, and setBusCount
 * ends there too. That owner link is what lets setFormat refuse a change while the unit has render
 * resources.
 */
#include "platform/units/Bus.h"

#include "platform/dsp/Constants.h"
#include "platform/units/AudioUnit.h"
#include "platform/units/Status.h"

namespace platform {

AUAudioUnitBus::AUAudioUnitBus(const AVAudioFormat& format) : format_(format) {
    if (!format.isValid()) throw Error::osStatus(kAudioUnitErr_FormatNotSupported, "Invalid bus format");
}

void AUAudioUnitBus::setFormat(const AVAudioFormat& format) {
    if (!format.isValid()) throw Error::osStatus(kAudioUnitErr_FormatNotSupported, "Invalid bus format");
    // A bus not yet placed in an array has no owner and takes any valid format. Setting an equal
    // format passes even while resources are allocated.
    if (owner_ && owner_->renderResourcesAllocated() && !(format == format_))
        throw Error::osStatus(kAudioUnitErr_Initialized, "Cannot change a bus format while render resources are allocated");
    format_ = format;
}

AUAudioUnitBusArray::AUAudioUnitBusArray(AUAudioUnit* owner, AUAudioUnitBusType type,
                                         std::vector<std::shared_ptr<AUAudioUnitBus>> busses, bool countChangeable)
    : owner_(owner), type_(type), countChangeable_(countChangeable) {
    replaceBusses(std::move(busses));
}

void AUAudioUnitBusArray::replaceBusses(std::vector<std::shared_ptr<AUAudioUnitBus>> busses) {
    busses_ = std::move(busses);
    for (size_t i = 0; i < busses_.size(); ++i) {
        busses_[i]->index_ = i;
        busses_[i]->type_ = type_;
        busses_[i]->owner_ = owner_;
    }
}

void AUAudioUnitBusArray::setBusCount(size_t count) {
    if (count == busses_.size()) return;
    if (!countChangeable_) throw Error::osStatus(kAudioUnitErr_PropertyNotWritable, "Bus count is fixed");
    // Works on a copy of the list, so a throw while making new buses leaves the array as it was.
    auto busses = busses_;
    if (count < busses.size()) {
        busses.resize(count);
    } else {
        // Added buses take the last bus's format; only an empty array needs the two-channel
        // default.
        AVAudioFormat format = busses.empty() ? *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2) : busses.back()->format();
        while (busses.size() < count) busses.push_back(std::make_shared<AUAudioUnitBus>(format));
    }
    replaceBusses(std::move(busses));
}

}  // namespace platform
