#pragma once
// Segment-list envelopes stepped once per control step (one render chunk): a segment runs
// straight or on an exponential curve from its initial level to its final level, or holds for a
// number of steps (or forever). ADSR and AHDSHR shapes are built on top, with parameter records
// that all voices of one engine share.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaly::VaskCore {

struct SegmentDescriptor {
    double initialValue = 0;
    double finalValue = 0;
    // Target overshoot of a curved segment; <= 0 is a straight line.
    double tco = 0;
    // Steps; -1 endless, 0 empty.
    int lengthSamples = 0;
};

struct ExponentialSegmentGenerator {
    double output = 0;
    double target = 0;
    double offset = 0;
    double multiplier = 0;
    bool isRising = false;
    bool isHorizontal = true;
    int segmentSamplesSoFar = 0;  // steps spent in the segment
    int segmentLength = -1;
    bool isLinear = true;

    void reset(double initialValue, double targetValue, double tco, int segLengthSamples) noexcept;
    // One step: the new level, and whether the segment is finished.
    bool step() noexcept;
};

class MultiSegmentEnvelopeGenerator : public ExponentialSegmentGenerator {
public:
    void reset(const SegmentDescriptor* segmentList, int count, int initialSegmentIndex) noexcept;
    void setupCurSeg() noexcept;
    void startAtSegment(int index) noexcept;
    // Like startAtSegment, but the segment starts from the current output.
    void advanceToSegment(int index) noexcept;
    bool skipEmptySegments() noexcept;
    // One control step; returns the level. A hold without end (a sustain) has nothing to step.
    float getSample() noexcept {
        if (segments && isHorizontal && segmentLength < 0) {
            output = target;
            return float(target);
        }
        return stepSample();
    }
    float stepSample() noexcept;

    int curSegIndex = 0;
    const SegmentDescriptor* segments = nullptr;
    int segmentCount = 0;
};

struct ADSREnvelopeParameters {
    float sampleRate = 44100;  // control steps per second
    float attackSamples = 0;
    float decaySamples = 0;
    float releaseSamples = 0;
    float sustainFraction = 1;
    // Keeps the durations in seconds.
    void updateSampleRate(float newSampleRate) noexcept;
};

struct AHDSHREnvelopeParameters {
    float sampleRate = 44100;
    float attackSamples = 0;
    float holdSamples = 0;
    float decaySamples = 0;
    float releaseHoldSamples = 0;
    float releaseSamples = 0;
    float sustainFraction = 1;
    void updateSampleRate(float newSampleRate) noexcept;
};

// Curvature constants (attack, decay/release) of the three curve types.
struct Curvature {
    double attack;
    double decay;
};
Curvature curvatureFor(int type) noexcept;

template <typename Parameters, int SegmentCount>
class SegmentEnvelope {
public:
    enum class CurvatureType { straight = 0, analogLike = 1, steep = 2 };

    explicit SegmentEnvelope(Parameters* parameters = nullptr) noexcept : parameters_(parameters) {}
    void setParameters(Parameters* parameters) noexcept { parameters_ = parameters; }
    const Parameters* parameters() const noexcept { return parameters_; }

    // Builds the segment list from the current parameter values and leaves the envelope idle.
    void init(CurvatureType type = CurvatureType::analogLike) noexcept;
    // Picks up changed durations and sustain level (after init only).
    void updateParams() noexcept;
    void start() noexcept { env_.startAtSegment(2); }
    // Fades from the current level to 0 in 10 ms, then attacks from 0.
    void restart() noexcept { env_.advanceToSegment(1); }
    void release() noexcept;
    void reset() noexcept;
    float getSample() noexcept { return env_.getSample(); }

    bool isIdle() const noexcept { return env_.curSegIndex == 0; }
    bool isPreStarting() const noexcept { return env_.curSegIndex == 1; }
    int segmentIndex() const noexcept { return env_.curSegIndex; }
    float level() const noexcept { return float(env_.output); }
    const SegmentDescriptor& segment(int i) const noexcept { return segments_[size_t(i)]; }

private:
    void rebuild(bool keepLevels) noexcept;

    Parameters* parameters_;
    MultiSegmentEnvelopeGenerator env_;
    std::array<SegmentDescriptor, SegmentCount> segments_{};
    Curvature curvature_{0, 0};
    float builtSustain_ = 1;
    bool built_ = false;
};

using ADSREnvelope = SegmentEnvelope<ADSREnvelopeParameters, 6>;
using AHDSHREnvelope = SegmentEnvelope<AHDSHREnvelopeParameters, 8>;

extern template class SegmentEnvelope<ADSREnvelopeParameters, 6>;
extern template class SegmentEnvelope<AHDSHREnvelopeParameters, 8>;

}  // namespace tessaly::VaskCore
