/*
 * Supplies a voice's basic parts: waveform tables, a two-pole low-pass filter, key and pedal
 * state, and a delay line with feedback. The filters share one sine table from which they derive
 * their coefficients, so a cutoff change costs two lookups instead of trigonometric calls. Storage
 * is allocated by the init calls and the table shapes, while the delay line's push works in place.
 */
#include "sampler/VoicePrimitives.h"

#include <algorithm>

#include "platform/dsp/Constants.h"

namespace tessaly::VaskCore {

using platform::dsp::kTwoPi;

// Negative lengths count as 0. New entries are zero and existing ones keep their values, so a
// shape has to be filled in afterwards.
void FunctionTable::init(int tableLength) { waveTable.resize(size_t(std::max(tableLength, 0)), 0.0f); }

void FunctionTable::deinit() {
    waveTable.clear();
    waveTable.shrink_to_fit();
}

void FunctionTable::triangle(float amplitude) {
    if (waveTable.empty()) init(2);
    const size_t n = waveTable.size();
    if (n == 2) {
        waveTable[0] = -amplitude;
        waveTable[1] = amplitude;
        return;
    }
    // Starts at the trough and peaks in the middle: four entries at amplitude 1 are -0.5, 0, 0.5
    // and 0.
    for (size_t i = 0; i < n; ++i)
        waveTable[i] = 2.0f * amplitude * (0.25f - std::fabs(float(i) / float(n) - 0.5f));
}

void FunctionTable::sawtooth(float amplitude) {
    if (waveTable.empty()) init(256);
    const size_t n = waveTable.size();
    // Four entries at amplitude 1 are -1, -0.5, 0 and 0.5. The top value is never stored, because
    // the next entry is already the start of the following cycle.
    for (size_t i = 0; i < n; ++i) waveTable[i] = float(2.0 * amplitude * double(i) / double(n) - amplitude);
}

void FunctionTable::sinusoid(float amplitude) {
    if (waveTable.empty()) init(256);
    const size_t n = waveTable.size();
    for (size_t i = 0; i < n; ++i) waveTable[i] = float(amplitude * std::sin(kTwoPi * double(i) / double(n)));
}

void FunctionTable::square(float amplitude, float dutyCycle) {
    if (waveTable.empty()) init(256);
    const size_t n = waveTable.size();
    // This is the mean of the wave, and subtracting it centres the result on 0. A duty cycle of
    // 0.25 at amplitude 1 has mean -0.5, so the levels become 1.5 and -0.5.
    const float dc = (2.0f * dutyCycle - 1.0f) * amplitude;
    for (size_t i = 0; i < n; ++i) waveTable[i] = (float(i) / float(n) < dutyCycle ? amplitude : -amplitude) - dc;
}

void FunctionTableOscillator::init(double rate, float frequency, int tableLength) {
    waveTable.init(tableLength);
    sampleRate = rate;
    phase = 0;
    setFrequency(frequency);
}

void FunctionTableOscillator::deinit() { waveTable.deinit(); }

namespace {

// The filters' shared sine table, made once (thread-safe) by the first filter constructed.
const FunctionTable& filterSineTable() {
    static const FunctionTable table = [] {
        FunctionTable t;
        t.init(2048);
        t.sinusoid(1.0f);
        return t;
    }();
    return table;
}

}  // namespace

ResonantLowPassFilter::ResonantLowPassFilter() : sine_(&filterSineTable()) {}

void ResonantLowPassFilter::init(double rate) noexcept {
    sampleRate = rate;
    x1 = x2 = y1 = y2 = 0;
    // -1 lies below both lower limits in setParameters, so the first real setting is not taken for
    // an unchanged one.
    lastCutoffHz = lastResLinear = -1;
}

void ResonantLowPassFilter::setParameters(double cutoff, double res) noexcept {
    // Lets callers repeat the same setting cheaply. The stored values are the limited ones, so an
    // argument outside the limits is worked out again on each call.
    if (cutoff == lastCutoffHz && res == lastResLinear) return;
    if (std::isnan(cutoff)) cutoff = 12;
    cutoff = std::max(cutoff, 12.0);
    const double minimumRes = double(0.1f);
    // The negated comparison also sends NaN to the minimum.
    if (!(res >= minimumRes)) res = minimumRes;
    if (res > 10.0) res = 10.0;
    lastCutoffHz = cutoff;
    lastResLinear = res;
    // The angle is a fraction of a cycle, as the sine table expects. It is capped just under half
    // the sample rate: 30000 Hz at 44100 would be 0.68 and becomes 0.495.
    double theta = cutoff / sampleRate;
    if (!(2.0 * cutoff / sampleRate <= 0.99)) theta = 0.495;
    const double sinValue = sine_->interpolate(theta);
    // Cosine is the sine a quarter cycle later, so one table serves both.
    double cosPhase = theta + 0.25;
    if (cosPhase >= 1.0) cosPhase -= 1.0;
    const double cosValue = sine_->interpolate(cosPhase);
    // res acts as the inverse of the filter's Q: a smaller value gives a smaller d, brings b2
    // closer to 1 and sharpens the peak at the cutoff.
    const double d = 0.5 * res * sinValue;
    const double beta = 0.5 * (1.0 - d) / (1.0 + d);
    const double gamma = (0.5 + beta) * cosValue;
    // Chosen so that a0 + a1 + a2 equals 1 + b1 + b2, the condition for unit gain at 0 Hz.
    const double alpha = (0.5 + beta - gamma) / 4.0;
    a0 = 2.0 * alpha;
    a1 = 4.0 * alpha;
    a2 = 2.0 * alpha;
    b1 = -2.0 * gamma;
    b2 = 2.0 * beta;
}

// Returns true only when the key goes down again with the pedal held and no key-up in between. The
// key is marked as playing in either case.
bool SustainPedalLogic::keyDownAction(unsigned key) noexcept {
    if (key >= kKeys) return false;
    bool result = false;
    if (pedalIsDown && keyDown[key])
        result = true;
    else
        keyDown[key] = true;
    isPlaying[key] = true;
    return result;
}

// The result tells whether the note may stop now. With the pedal down the key is released but
// stays marked as playing. A key out of range changes nothing and just reports the pedal.
bool SustainPedalLogic::keyUpAction(unsigned key) noexcept {
    if (key >= kKeys) return !pedalIsDown;
    const bool pedalUp = !pedalIsDown;
    if (pedalUp) isPlaying[key] = false;
    keyDown[key] = false;
    return pedalUp;
}

bool SustainPedalLogic::isAnyKeyDown() const noexcept {
    return std::any_of(keyDown.begin(), keyDown.end(), [](bool b) { return b; });
}

// Returns the lowest key held, not the first one pressed, or -1 when none is.
int SustainPedalLogic::firstKeyDown() const noexcept {
    for (unsigned k = 0; k < kKeys; ++k)
        if (keyDown[k]) return int(k);
    return -1;
}

void AdjustableDelayLine::init(double rate, double maxMs) {
    sampleRateHz = rate;
    maxDelayMs = maxMs;
    const double length = rate * maxMs / 1000.0;
    // A length under one sample, of 1e9 or more, or NaN leaves the buffer empty, and push then
    // returns its input unchanged. 10 ms at 44100 gives 441 samples.
    buffer.assign(length >= 1.0 && length < 1e9 ? size_t(length) : 0, 0.0f);
    writeIndex = 0;
    // One place behind the write position, counted around the ring, which is a delay of one
    // sample.
    readIndex = float(buffer.empty() ? 0 : buffer.size() - 1);
    feedback = 0;
    output = 0;
}

void AdjustableDelayLine::deinit() {
    buffer.clear();
    buffer.shrink_to_fit();
}

void AdjustableDelayLine::clear() noexcept { std::fill(buffer.begin(), buffer.end(), 0.0f); }

void AdjustableDelayLine::setDelayMs(double ms) noexcept {
    if (std::isnan(ms)) ms = 0;
    ms = std::clamp(ms, 0.0, maxDelayMs);
    const float length = float(buffer.size());
    float delay = float(sampleRateHz * ms / 1000.0);
    delay = std::clamp(delay, 0.0f, length);
    // The read position trails the write position by the delay. With 441 samples, writeIndex 100
    // and 5 ms at 44100, 100 - 220.5 wraps to 320.5. Adding the length can round up to the length
    // itself, hence the second test.
    float r = float(writeIndex) - delay;
    if (r < 0) r += length;
    if (r >= length) r = 0;
    readIndex = r;
}

float AdjustableDelayLine::push(float x) noexcept {
    const int length = int(buffer.size());
    if (length == 0) return x;
    int i = int(readIndex);
    if (i >= length) i = length - 1;
    const float f = readIndex - float(i);
    const int j = i + 1 < length ? i + 1 : 0;
    // Blends the two samples around the fractional position. The read comes before the write, so
    // at full length the oldest sample is heard before it is overwritten.
    const float r = (1.0f - f) * buffer[size_t(i)] + f * buffer[size_t(j)];
    // Both positions move by one per call, so the delay holds until setDelayMs is called again.
    readIndex += 1.0f;
    if (readIndex >= float(length)) readIndex -= float(length);
    float in = x + r * feedback;
    // Anything not finite is stored as 0, otherwise the feedback would keep it circulating.
    if (!std::isfinite(in)) in = 0;
    buffer[size_t(writeIndex)] = in;
    if (++writeIndex >= length) writeIndex = 0;
    output = r;
    return r;
}

}  // namespace tessaly::VaskCore
