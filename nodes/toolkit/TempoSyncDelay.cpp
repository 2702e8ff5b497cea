/*
 * Drives a stereo delay's time from a control, a sync switch and a tempo. Each setter stores its
 * value first and then calls updateDelayTime, which recomputes the time from all three under the
 * generation counter.
 */
#include "nodes/toolkit/TempoSyncDelay.h"

#include <cmath>
#include <cstdio>

namespace corvo {

namespace {

// Shares its index with kDivisionNames, so the two must keep the same order and length.
constexpr std::array<float, TempoSyncDelay::kDivisionCount> kDivisions = {
    1.0f / 32, 3.0f / 64, 1.0f / 16, 3.0f / 32, 1.0f / 8, 3.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 2, 3.0f / 4, 1.0f};
constexpr std::array<const char*, TempoSyncDelay::kDivisionCount> kDivisionNames = {
    "1/32", "3/64", "1/16", "3/32", "1/8", "3/16", "1/4", "3/8", "1/2", "3/4", "1"};

}  // namespace

TempoSyncDelay::TempoSyncDelay(std::shared_ptr<tessaly::Node> input)
    : input_(input), delay_(std::make_shared<tessaly::StereoDelay>(std::move(input), 0.0f, 0.0f, 0.5f, false, 3.0f)) {
    delay_->time = delayControl_.load();
}

void TempoSyncDelay::setDelayControl(float value) {
    delayControl_.store(value);
    updateDelayTime();
}

void TempoSyncDelay::setTempSyncEnabled(bool enabled) {
    tempSyncEnabled_.store(enabled);
    updateDelayTime();
}

void TempoSyncDelay::setBpm(float bpm) {
    bpm_.store(bpm);
    updateDelayTime();
}

size_t TempoSyncDelay::divisionIndex() const {
    // Half away from zero; a control outside 0 ... 1 (or not a number) takes the nearest end.
    const float position = std::round(delayControl_.load() * float(kDivisionCount - 1));
    // Written as a negated test so that NaN, which fails every comparison, also lands on 0 and
    // never reaches the cast.
    if (!(position > 0)) return 0;
    if (position >= float(kDivisionCount - 1)) return kDivisionCount - 1;
    return size_t(position);
}

float TempoSyncDelay::delayTimeBarDivision() const { return kDivisions[divisionIndex()]; }

std::string TempoSyncDelay::delayTimeString() const {
    if (tempSyncEnabled_) return kDivisionNames[divisionIndex()];
    char text[64];
    std::snprintf(text, sizeof text, "%.02f", double(delayControl_.load()));
    return text;
}

void TempoSyncDelay::updateDelayTime() {
    timeGeneration_.publish([this] {
        // The default control 0.333 gives position 3.33, index 3, so 3/32; at 120 bpm a bar lasts
        // 2 s and the time is 0.1875 s.
        float t = tempSyncEnabled_.load() ? delayTimeBarDivision() * (60.0f / bpm_.load()) * 4.0f : delayControl_.load();
        // Also catches the infinity that a bpm of 0 produces.
        if (t > kMaximumDelay) t = kMaximumDelay;
        // Not a number (a bpm or control that is not one) would be dropped by the kernel anyway.
        if (std::isnan(t)) return;
        delay_->time->ramp(t, 0.1f);
    });
}

}  // namespace corvo
