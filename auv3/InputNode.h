#pragma once
// The source node through which a host's input enters an effect conductor's graph: each render
// cycle the conductor unit pulls the host's input into the node's buffer list and hands it to
// the node's kernel, which copies it to its output when the engine renders.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Node.h"
#include "kernels/Bridge.h"
#include "kernels/DSPBase.h"
#include "platform/audio/Buffer.h"

namespace tessaly {

// Registered under "auin"; no parameters. Until a list is handed in, and while bypassed (it is
// created bypassed), it outputs silence.
class AUV3InputNodeDSP : public DSPBase {
public:
    AUV3InputNodeDSP();
    ~AUV3InputNodeDSP() override;

    void process(FrameRange range) noexcept override;
    void reset() override {}
    void setWavetable(const float*, size_t, int) override {}
    void init(int channelCount, double sampleRate) override;
    void handleMIDIEvent(const AUMIDIEvent&) noexcept override {}

    // Entry 0 is the list the kernel reads; empty until init. Not owned, except the placeholder
    // init puts there (a list without buffers: it reads as silence).
    std::vector<AudioBufferList*> auv3InputBufferList;

private:
    AudioBufferList placeholder_{};
};

// Render thread: replaces entry 0 of the kernel's list (nothing before init). The list is read in
// place during the next render; its frames line up with the render call's frames.
void setInputBuffers(DSPRef dsp, AudioBufferList* bufferList) noexcept;

class AUV3InputNode : public Node {
public:
    AUV3InputNode();

    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return avAudioNode_; }

    // A buffer of the format holding `bufferLength` frames; the length must cover the largest
    // render call. Throws platform::Error for a format no buffer can be made in.
    void setupBufferList(const platform::AVAudioFormat& format, uint32_t bufferLength);
    // Render thread: hands the list to the kernel.
    void set(AudioBufferList* input) noexcept;

    const std::shared_ptr<platform::AVAudioPCMBuffer>& buffer() const { return buffer_; }
    AudioBufferList* inputBufferList() const { return inputBufferList_; }
    AUV3InputNodeDSP& kernel() const { return *kernel_; }

private:
    std::shared_ptr<platform::AVAudioPCMBuffer> buffer_;
    AudioBufferList* inputBufferList_ = nullptr;
    std::shared_ptr<platform::AVAudioNode> avAudioNode_;
    AUV3InputNodeDSP* kernel_ = nullptr;
};

}  // namespace tessaly
