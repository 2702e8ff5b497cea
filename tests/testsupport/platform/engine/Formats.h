#pragma once
// The audio format most engine tests connect their nodes in, and a source of a constant.
#include <atomic>
#include <memory>

#include "platform/audio/ChannelView.h"
#include "platform/audio/Format.h"
#include "platform/engine/AudioNode.h"

namespace testsupport {

inline platform::AVAudioFormat stereo(double rate = 44100) { return *platform::AVAudioFormat::standard(rate, 2); }

// A source node that writes `value` into every channel, counting its render calls in `calls`.
inline std::shared_ptr<platform::AVAudioSourceNode> dc(float value, std::atomic<int>* calls = nullptr,
                                                       platform::AVAudioFormat format = stereo()) {
    return std::make_shared<platform::AVAudioSourceNode>(
        format, [value, calls](bool*, const platform::AudioTimeStamp*, platform::AVAudioFrameCount frames,
                               platform::AudioBufferList* out) -> platform::OSStatus {
            if (calls) ++*calls;
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                for (uint32_t i = 0; i < frames; ++i) platform::ChannelView{out}[c][i] = value;
            return platform::noErr;
        });
}

}  // namespace testsupport
