#pragma once
// Reports the pitch and amplitude of each channel of a node's output, buffer by buffer, to a
// handler on the main queue: one pitch tracker (hop 4,096, 20 peaks) per channel, running at the
// engine's sample rate.
#include <functional>
#include <memory>
#include <vector>

#include "files/BaseTap.h"
#include "kernels/modules/PitchTracker.h"

namespace tessaly {

class PitchTap : public BaseTap {
public:
    using Handler = std::function<void(const std::vector<float>& pitches, const std::vector<float>& amplitudes)>;

    PitchTap(std::shared_ptr<Node> input, uint32_t bufferSize, Handler handler);
    ~PitchTap() override;

    // Also sets every pitch to 0; the amplitudes are kept.
    void stop() override;

    // Half the sum of the channels' amplitudes.
    float amplitude() const;
    float leftPitch() const;
    float rightPitch() const;
    const std::vector<float>& pitch() const { return pitch_; }
    const std::vector<float>& amp() const { return amp_; }
    size_t trackerCount() const { return trackers_.size(); }

protected:
    void doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time) override;

private:
    std::vector<float> pitch_{0.0f, 0.0f};
    std::vector<float> amp_{0.0f, 0.0f};
    std::vector<TyPitchTracker*> trackers_;
    Handler handler_;
};

}  // namespace tessaly
