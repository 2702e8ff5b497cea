#pragma once
// Level of a node's output per channel (RMS or peak), polled or handed to a handler.
#include <array>
#include <atomic>
#include <functional>

#include "files/BaseTap.h"

namespace tessaly {

enum class StereoMode : int { left = 0, right = 1, center = 2 };
enum class AnalysisMode : int { rms = 0, peak = 1 };

class AmplitudeTap : public BaseTap {
public:
    AmplitudeTap(std::shared_ptr<Node> input, uint32_t bufferSize, StereoMode stereoMode, AnalysisMode analysisMode,
                 std::function<void(float)> handler);

    StereoMode stereoMode() const { return stereoMode_.load(); }
    void setStereoMode(StereoMode mode) { stereoMode_.store(mode); }
    AnalysisMode analysisMode() const { return analysisMode_.load(); }
    void setAnalysisMode(AnalysisMode mode) { analysisMode_.store(mode); }

    // Mean of left and right (a mono buffer counts on both sides).
    float amplitude() const { return (amp_[0].load() + amp_[1].load()) / 2; }
    float leftAmplitude() const { return amp_[0].load(); }
    float rightAmplitude() const { return amp_[1].load(); }

    void stop() override;

protected:
    void doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time) override;

private:
    // Read from any thread without the tap's lock.
    std::array<std::atomic<float>, 2> amp_{};
    std::atomic<StereoMode> stereoMode_;
    std::atomic<AnalysisMode> analysisMode_;
    std::function<void(float)> handler_;
};

}  // namespace tessaly
