/*
 * Feeds a list of input buffers into the engine graph as if it were a generator. AUV3InputNode
 * owns the buffer that input is pulled into, while its kernel holds only a pointer to the list it
 * was last handed. setupBufferList makes the buffer, set passes a list to the kernel, and process
 * copies from it in place, so the list must stay alive through the render.
 */
#include "auv3/InputNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "auv3/RenderThreadMessenger.h"
#include "kernels/Instantiation.h"
#include "kernels/NodeProtocols.h"
#include "platform/foundation/Console.h"
#include "platform/units/Status.h"

namespace tessaly {

AUV3InputNodeDSP::AUV3InputNodeDSP() : DSPBase(1, false) {
    // Silent until its node is started; bypassed, it outputs silence rather than its (unused) input bus.
    isStarted.store(false);
    readsInput = false;
    platform::printDetail("init: AUV3InputNodeDSP");
}

AUV3InputNodeDSP::~AUV3InputNodeDSP() = default;

void AUV3InputNodeDSP::init(int channels, double rate) {
    DSPBase::init(channels, rate);
    char line[128];
    std::snprintf(line, sizeof line, "init: AUV3InputNodeDSP %i - %f \n", channels, rate);
    platform::print(line);
    // A repeated init drops the list handed in before, so set must be called again afterwards.
    // Exactly one entry remains, which is what setInputBuffers overwrites.
    auv3InputBufferList.clear();
    placeholder_ = AudioBufferList{};
    auv3InputBufferList.push_back(&placeholder_);
    std::snprintf(line, sizeof line, "init: auv3InputBufferList count is %lu\n",
                  static_cast<unsigned long>(auv3InputBufferList.size()));
    platform::print(line);
}

void AUV3InputNodeDSP::process(FrameRange range) noexcept {
    const platform::ChannelView out(outputBufferList);
    const AudioBufferList* input = auv3InputBufferList.empty() ? nullptr : auv3InputBufferList[0];
    const platform::ChannelView in(input);
    for (uint32_t c = 0; c < out.count(); ++c) {
        float* destination = out[c];
        if (!destination) continue;
        // A mono input feeds every output channel; no input (or none yet) is silence.
        const uint32_t source = in.count() ? std::min(c, in.count() - 1) : 0;
        // With 2 input and 4 output channels, outputs 0 to 3 read inputs 0, 1, 1 and 1.
        const float* from = in.count() ? in[source] : nullptr;
        // Byte size gives the frames that may be read: 2048 bytes are 512 floats.
        const uint32_t available =
            from ? input->mBuffers[source].mDataByteSize / uint32_t(sizeof(float)) : 0;
        // With 512 frames available, a range of 20 starting at 500 copies frames 500 to 511 and
        // writes zeros to 512 to 519.
        for (uint32_t i = range.start; i < range.start + range.count; ++i)
            destination[i] = i < available ? from[i] : 0.0f;
    }
}

void setInputBuffers(DSPRef dsp, AudioBufferList* bufferList) noexcept {
    auto* kernel = static_cast<AUV3InputNodeDSP*>(dsp);
    // Overwriting the entry rather than adding one keeps allocation off the render thread.
    if (!kernel->auv3InputBufferList.empty()) kernel->auv3InputBufferList[0] = bufferList;
}

AUV3InputNode::AUV3InputNode() : avAudioNode_(instantiate(KernelUnitForm::generator, "auin")) {
    // The cast holds because "auin" is registered with AUV3InputNodeDSP as its kernel; another
    // kernel under that code would break it.
    kernel_ = static_cast<AUV3InputNodeDSP*>(tessalyAU(*avAudioNode_).dsp());
    platform::printDetail("inited auv3inputnode");
}

void AUV3InputNode::setupBufferList(const platform::AVAudioFormat& format, uint32_t bufferLength) {
    platform::printDetail("building buffer list for auv3 input at " + realText(format.sampleRate()) + " length " +
                    std::to_string(bufferLength));
    // The buffer stays local until it is known to exist, so a refused format leaves the previous
    // buffer and list in place.
    auto buffer = platform::AVAudioPCMBuffer::make(format, bufferLength);
    if (!buffer)
        throw platform::Error::osStatus(platform::kAudioUnitErr_FormatNotSupported,
                                        "No input buffer in the format " + format.description());
    buffer->setFrameLength(bufferLength);
    buffer_ = std::move(buffer);
    // The list belongs to buffer_, so a pointer fetched earlier must be replaced after each setup.
    inputBufferList_ = buffer_->mutableAudioBufferList();
}

void AUV3InputNode::set(AudioBufferList* input) noexcept { setInputBuffers(kernel_, input); }

}  // namespace tessaly
