/*
 * Turns lists of timed segments into envelope levels, one level per step. An envelope writes its
 * list from the parameter record, and the generator beneath reads that same array, loading one
 * entry at a time and moving on when a step reports the end. Leaving the last entry returns to
 * entry 0, an endless hold at 0. init has to come before start, since it gives the generator its
 * list.
 */
#include "sampler/SegmentEnvelope.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessaly::VaskCore {

namespace {

// Durations are truncated to whole steps; negative, non-finite or absurd ones never make an
// endless or wrapped-around segment.
int steps(float samples) noexcept {
    // NaN fails this test as well and gives 0, an empty segment.
    if (!(samples > 0)) return 0;
    if (samples >= float(INT_MAX / 2)) return INT_MAX / 2;
    return int(samples);
}

}  // namespace

void ExponentialSegmentGenerator::reset(double i, double t, double tco, int n) noexcept {
    output = n < 1 ? t : i;
    target = t;
    isHorizontal = (t == i);
    isLinear = tco <= 0;
    isRising = !isHorizontal && i <= t;
    segmentSamplesSoFar = 0;
    segmentLength = n;
    if (isHorizontal) {
        multiplier = 0;
        offset = t;
    } else if (!isLinear) {
        if (n < 1) {
            multiplier = 0;
            offset = t;
        } else {
            // The curve closes in on a point tco beyond the target and so meets the target after n
            // steps. From 0 to 1 with tco 0.25 and n = 2, multiplier is sqrt(0.2) = 0.447 and
            // offset is 0.691, so the steps give 0.691, then 1.
            multiplier = std::exp(-std::log((std::fabs(t - i) + tco) / tco) / double(n));
            offset = (isRising ? t + tco : t - tco) * (1.0 - multiplier);
        }
    } else {
        multiplier = n < 1 ? 0.0 : (t - i) / double(n);
    }
}

bool ExponentialSegmentGenerator::step() noexcept {
    if (isHorizontal) {
        output = target;
        if (segmentLength < 0) return false;
        return ++segmentSamplesSoFar >= segmentLength;
    }
    output = isLinear ? output + multiplier : offset + output * multiplier;
    // A timed segment also ends on its last step, so rounding never stretches it by a step.
    const bool lastStep = segmentLength > 0 && ++segmentSamplesSoFar >= segmentLength;
    if (lastStep || (isRising ? output >= target : output <= target)) {
        output = target;
        return true;
    }
    return false;
}

void MultiSegmentEnvelopeGenerator::reset(const SegmentDescriptor* list, int count, int initialSegmentIndex) noexcept {
    segments = list;
    segmentCount = count;
    curSegIndex = initialSegmentIndex;
    setupCurSeg();
}

void MultiSegmentEnvelopeGenerator::setupCurSeg() noexcept {
    const SegmentDescriptor& s = segments[curSegIndex];
    ExponentialSegmentGenerator::reset(s.initialValue, s.finalValue, s.tco, s.lengthSamples);
}

bool MultiSegmentEnvelopeGenerator::skipEmptySegments() noexcept {
    // Never reset with a list: nothing to run (this is the render thread, which must not end).
    assert(segments);
    if (!segments) {
        curSegIndex = 0;
        return false;
    }
    while (curSegIndex < segmentCount && segments[curSegIndex].lengthSamples == 0) ++curSegIndex;
    // A release whose remaining segments are all empty ends here and goes idle at once. False
    // tells the callers that entry 0 is already loaded.
    if (curSegIndex >= segmentCount) {
        curSegIndex = 0;
        setupCurSeg();
        return false;
    }
    return true;
}

void MultiSegmentEnvelopeGenerator::startAtSegment(int index) noexcept {
    curSegIndex = index;
    if (skipEmptySegments()) setupCurSeg();
}

void MultiSegmentEnvelopeGenerator::advanceToSegment(int index) noexcept {
    curSegIndex = index;
    if (skipEmptySegments()) {
        const SegmentDescriptor& s = segments[curSegIndex];
        // The segment keeps its full length wherever it starts, so a fade from 0.3 takes as many
        // steps as one from 1. If output already equals the final value, it becomes a hold of that
        // length.
        ExponentialSegmentGenerator::reset(output, s.finalValue, s.tco, s.lengthSamples);
    }
}

float MultiSegmentEnvelopeGenerator::stepSample() noexcept {
    if (!segments) return 0.0f;
    const bool finished = step();
    // Taken before the next segment is loaded, because loading overwrites output. An empty segment
    // entered from here is not skipped: it lasts one step at its final level.
    const double level = output;
    if (finished) {
        if (++curSegIndex < segmentCount)
            setupCurSeg();
        else
            reset(segments, segmentCount, 0);
    }
    return float(level);
}

void ADSREnvelopeParameters::updateSampleRate(float newSampleRate) noexcept {
    // The stored rate is the divisor, so it must not be zero. Going from 1000 to 2000 steps per
    // second turns 100 steps into 200; repeating the same rate changes nothing.
    const float scale = newSampleRate / sampleRate;
    attackSamples *= scale;
    decaySamples *= scale;
    releaseSamples *= scale;
    sampleRate = newSampleRate;
}

void AHDSHREnvelopeParameters::updateSampleRate(float newSampleRate) noexcept {
    const float scale = newSampleRate / sampleRate;
    attackSamples *= scale;
    holdSamples *= scale;
    decaySamples *= scale;
    releaseHoldSamples *= scale;
    releaseSamples *= scale;
    sampleRate = newSampleRate;
}

Curvature curvatureFor(int type) noexcept {
    switch (type) {
        // A smaller value bends the curve more. Halfway through, this attack from 0 to 1 has
        // reached about 0.70, and a decay from 1 to 0 is down to about 0.08.
        case 1: return {0.22313016014842982, 0.0070834089290521185};
        case 2: return {0.99999, 1.588714923088849e-05};
        default: return {0, 0};
    }
}

template <typename P, int N>
void SegmentEnvelope<P, N>::init(CurvatureType type) noexcept {
    curvature_ = curvatureFor(int(type));
    rebuild(false);
    built_ = true;
    // env_ now points into segments_, so a copied envelope needs its own reset before use.
    reset();
}

template <typename P, int N>
void SegmentEnvelope<P, N>::updateParams() noexcept {
    // The segment under way has already copied its length and target, so new values apply from the
    // next segment loaded.
    if (built_) rebuild(true);
}

template <typename P, int N>
void SegmentEnvelope<P, N>::rebuild(bool keepLevels) noexcept {
    static const P defaults{};
    const P& p = parameters_ ? *parameters_ : defaults;
    const double s = p.sustainFraction;
    const double A = curvature_.attack, D = curvature_.decay;
    auto& g = segments_;
    // A sustain level is rewritten only where it still holds the level it was built with:
    // a release in progress keeps the level it started from.
    auto sustainLevel = [&](double& level) {
        // Exact comparison works because the sustain level comes from a float. With 0.5 built and
        // a release begun at 0.8, a change to 0.3 leaves the 0.8 alone.
        if (!keepLevels || level == double(builtSustain_)) level = s;
    };
    // The order is fixed, as start, restart and release use these indices: idle, fade-out, attack,
    // then decay, sustain, release, or hold, decay, sustain, release hold, release.
    if (!keepLevels) {
        g[0] = {0, 0, 0, -1};
        g[1] = {1, 0, 0, steps(p.sampleRate * 0.01f)};
        g[2] = {0, 1, A, 0};
    }
    g[2].lengthSamples = steps(p.attackSamples);
    if constexpr (N == 6) {
        if (!keepLevels) {
            g[3] = {1, s, D, 0};
            g[4] = {s, s, 0, -1};
            g[5] = {s, 0, D, 0};
        }
        sustainLevel(g[3].finalValue);
        sustainLevel(g[4].initialValue);
        sustainLevel(g[4].finalValue);
        sustainLevel(g[5].initialValue);
        g[3].lengthSamples = steps(p.decaySamples);
        g[5].lengthSamples = steps(p.releaseSamples);
    } else {
        if (!keepLevels) {
            g[4] = {1, s, D, 0};
            g[5] = {s, s, 0, -1};
            g[6] = {s, s, 0, 0};
            g[7] = {s, 0, D, 0};
        }
        g[3] = {1, 1, 0, steps(p.holdSamples)};
        sustainLevel(g[4].finalValue);
        sustainLevel(g[5].initialValue);
        sustainLevel(g[5].finalValue);
        sustainLevel(g[6].initialValue);
        sustainLevel(g[6].finalValue);
        sustainLevel(g[7].initialValue);
        g[4].lengthSamples = steps(p.decaySamples);
        g[6].lengthSamples = steps(p.releaseHoldSamples);
        g[7].lengthSamples = steps(p.releaseSamples);
    }
    // Set last, since the comparisons above need the previous sustain level.
    builtSustain_ = float(s);
}

template <typename P, int N>
void SegmentEnvelope<P, N>::release() noexcept {
    if (!built_) return;
    // The level to release from: a hold's level is its target.
    const double current = env_.isHorizontal ? env_.target : env_.output;
    if constexpr (N == 6) {
        segments_[5].initialValue = current;
        env_.advanceToSegment(5);
    } else {
        segments_[6].initialValue = current;
        segments_[6].finalValue = current;
        // The release hold is followed by a normal load, which starts from this stored level;
        // without it the sound would jump.
        segments_[7].initialValue = current;
        env_.advanceToSegment(6);
    }
}

template <typename P, int N>
void SegmentEnvelope<P, N>::reset() noexcept {
    env_.reset(segments_.data(), N, 0);
}

// The template bodies are visible only in this source, so another parameter type needs its own
// instantiation here.
template class SegmentEnvelope<ADSREnvelopeParameters, 6>;
template class SegmentEnvelope<AHDSHREnvelopeParameters, 8>;

}  // namespace tessaly::VaskCore
