/*
 * Turns one control into a high-pass and a low-pass filter in series. Below 0.5 the low-pass
 * closes, above it the high-pass opens upward, and at 0.5 both rest at their bypass frequencies.
 * The same two mapping functions serve the setter, the getters and the display text, so these
 * agree.
 */
#include "nodes/toolkit/DJFilter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "nodes/toolkit/PublishedControls.h"

namespace corvo {

namespace {

float limited(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

// Shortest decimal form that reads back as the same float, with ".0" on whole numbers.
std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    std::string s(text, result.ptr);
    // 440 becomes "440.0"; infinity and NaN are left as they are.
    if (std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

DJFilter::DJFilter(std::shared_ptr<tessaly::Node> input) {
    routeAudio(std::move(input));
    setToDefaultValues();
}

void DJFilter::routeAudio(std::shared_ptr<tessaly::Node> input) {
    hipass_ = std::make_shared<tessaly::HighPassFilter>(std::move(input));
    lopass_ = std::make_shared<tessaly::LowPassFilter>(hipass_);
}

void DJFilter::setToDefaultValues() {
    lopass_->cutoffFrequency = kLopassBypassFreq;
    hipass_->cutoffFrequency = kHipassBypassFreq;
}

float DJFilter::lopassFreq() const { return lopassFreqFor(controlAmount_.load()); }

float DJFilter::lopassFreqFor(float x) const {
    if (!(x < 0.5f)) return kLopassBypassFreq;
    // The cube gives finer control near minFreq: x = 0.25 makes t 0.5, and the cutoff is an eighth
    // of the way up.
    const float t = 2 * x;
    return minFreq + t * t * t * (kLopassBypassFreq - minFreq);
}

float DJFilter::hipassFreq() const { return hipassFreqFor(controlAmount_.load()); }

float DJFilter::hipassFreqFor(float x) const {
    if (!(x > 0.5f)) return kHipassBypassFreq;
    // Rescales the upper half to 0 ... 1; x = 0.75 lands an eighth of the way from the bypass
    // frequency to maxFreq.
    const float t = 2 * (x - 0.5f);
    return kHipassBypassFreq + t * t * t * (maxFreq - kHipassBypassFreq);
}

void DJFilter::setControlAmount(float x) {
    publishStored(controlAmount_, limited(x), [this](float amount) {
        lopass_->cutoffFrequency = lopassFreqFor(amount);
        hipass_->cutoffFrequency = hipassFreqFor(amount);
    });
}

void DJFilter::setResonance(float x) {
    publishStored(resonance_, limited(x), [this](float r) {
        // Both filters share one resonance; 0.5 is the middle of the range.
        const float dB = resonanceRange_.lower + r * (resonanceRange_.upper - resonanceRange_.lower);
        lopass_->resonance = dB;
        hipass_->resonance = dB;
    });
}

std::string DJFilter::freqString() const {
    // Loaded once, so the label and the frequency come from the same value even if the control
    // changes meanwhile.
    const float x = controlAmount_.load();
    if (x > 0.5f) return "Hipass " + shortest(hipassFreqFor(x));
    if (x < 0.5f) return "Lopass " + shortest(lopassFreqFor(x));
    return "No effect";
}

}  // namespace corvo
