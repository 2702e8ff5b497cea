/*
 * Drives a unit block by block without an engine. Construction allocates the unit's render
 * resources, one input buffer per input bus and one output buffer for bus 0. Each render call
 * stamps the time and runs the unit's block, which can call back into pull_ to have the source
 * fill an input buffer.
 */
#include "platform/units/RenderDriver.h"

#include <cstring>

#include "platform/audio/ChannelView.h"
#include "platform/units/Status.h"

namespace platform {

UnitRenderDriver::UnitRenderDriver(std::shared_ptr<AUAudioUnit> unit) : unit_(std::move(unit)) {
    unit_->allocateRenderResources();
    block_ = unit_->renderBlock();
    auto frames = unit_->maximumFramesToRender();
    for (size_t i = 0; i < unit_->inputBusses().count(); ++i)
        inputs_.push_back(AVAudioPCMBuffer::make(unit_->inputBusses()[i]->format(), frames));
    output_ = AVAudioPCMBuffer::make(unit_->outputBusses()[0]->format(), frames);
    // The lambda holds this, so it works only while the driver stays alive at the same address.
    pull_ = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount count, NSInteger bus,
                   AudioBufferList* into) -> OSStatus {
        if (bus < 0 || size_t(bus) >= inputs_.size() || !source_) return kAudioUnitErr_NoConnection;
        auto& buffer = *inputs_[size_t(bus)];
        buffer.setFrameLength(count);
        // Cleared first, so frames the source leaves unwritten are silence, not the previous
        // block's audio.
        ChannelView(buffer.mutableAudioBufferList()).clear(count);
        source_(bus, int64_t(ts->mSampleTime), buffer);
        const ChannelView from(buffer.audioBufferList());
        const ChannelView to(into);
        // Buffers without storage take the source's own; otherwise the channels are adapted as
        // the engine does (a mono source feeds every channel).
        if (to.count() == from.count())
            for (uint32_t c = 0; c < to.count(); ++c)
                if (!to[c]) into->mBuffers[c].mData = from[c];
        copyAdaptingChannels(buffer.audioBufferList(), into, count);
        return noErr;
    };
}

// The unit is shared and may outlive the driver, so its resources are released explicitly.
UnitRenderDriver::~UnitRenderDriver() { unit_->deallocateRenderResources(); }

void UnitRenderDriver::setSource(Source source) { source_ = std::move(source); }

OSStatus UnitRenderDriver::render(AUAudioFrameCount frames) {
    if (frames > output_->frameCapacity()) return kAudioUnitErr_TooManyFramesToProcess;
    output_->setFrameLength(frames);
    AudioTimeStamp ts;
    ts.mSampleTime = double(sampleTime_);
    ts.mHostTime = mach_absolute_time();
    ts.mFlags = kAudioTimeStampSampleHostTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    OSStatus status = block_(&flags, &ts, frames, 0, output_->mutableAudioBufferList(), source_ ? &pull_ : nullptr);
    // Time advances even if the block failed, but not when the size check refused the call: with a
    // capacity of 512, render(512) moves 0 to 512, and render(513) then leaves it there.
    sampleTime_ += frames;
    return status;
}

}  // namespace platform
