/*
 * Runs one pitch tracker per channel over each tapped buffer, stores the results in two parallel
 * vectors and passes both to the handler. Trackers are created when a buffer first needs them and
 * live until the tap is destroyed; the getters read the same vectors.
 */
#include "nodes/PitchTap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/Settings.h"
#include "platform/foundation/Error.h"

namespace tessaly {

PitchTap::PitchTap(std::shared_ptr<Node> input, uint32_t bufferSize, Handler handler)
    : BaseTap(std::move(input), bufferSize), handler_(std::move(handler)) {}

PitchTap::~PitchTap() {
    // The tap owns these raw pointers, made in doHandleTapBlock.
    for (TyPitchTracker* t : trackers_) tyPitchTrackerDestroy(t);
}

void PitchTap::stop() {
    BaseTap::stop();
    for (float& p : pitch_) p = 0.0f;
}

float PitchTap::amplitude() const {
    float sum = 0.0f;
    for (float a : amp_) sum += a;
    return sum * 0.5f;
}

// Indexes 0 and 1 exist from construction, even for mono input, and the vectors never shrink.
float PitchTap::leftPitch() const { return pitch_[0]; }
float PitchTap::rightPitch() const { return pitch_[1]; }

void PitchTap::doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime&) {
    float* const* data = buffer.floatChannelData();
    if (!data) return;
    const uint32_t channels = buffer.format().channelCount();
    const uint32_t frames = buffer.frameLength();
    while (trackers_.size() < channels) {
        const double rate = Settings::audioFormat().sampleRate();
        // Converting a double outside the 32-bit range would be undefined, so it is refused first.
        if (!std::isfinite(rate) || rate < 0 || rate > double(std::numeric_limits<uint32_t>::max())) {
            char text[96];
            std::snprintf(text, sizeof text, "PitchTap: sample rate %g does not fit 32 bits", rate);
            platform::failure(text);
        }
        trackers_.push_back(tyPitchTrackerCreate(uint32_t(rate), 4096, 20));
    }
    while (amp_.size() < channels) {
        amp_.push_back(0.0f);
        pitch_.push_back(0.0f);
    }
    for (uint32_t n = 0; n < channels; ++n) {
        tyPitchTrackerAnalyze(trackers_[n], data[n], frames);
        // Seeded with the last results, so a value the call leaves unwritten keeps its earlier
        // reading.
        float amplitude = amp_[n];
        float pitch = pitch_[n];
        tyPitchTrackerGetResults(trackers_[n], &amplitude, &pitch);
        amp_[n] = amplitude;
        pitch_[n] = pitch;
    }
    if (handler_) handler_(pitch_, amp_);
}

}  // namespace tessaly
