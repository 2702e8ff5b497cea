/*
 * Converts between beats, samples and seconds, and formats the results as text. Beats are what a
 * Duration keeps, so the constructors and setters turn their input into beats once, and samples()
 * works the count out again from beats, tempo and rate at each call. The text functions share one
 * number formatter.
 */
#include "playback/MusicalTime.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/Log.h"
#include "engine/Settings.h"

namespace tessaly {

namespace {
// The shortest text that reads back exactly, always with a fractional part ("44100.0").
std::string number(double v) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    std::string s(text, ec == std::errc() ? end : text);
    // "1e+20" already reads as a floating-point number and inf or nan cannot take a fraction, so
    // only plain whole numbers such as "120" get the suffix.
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

Duration::Duration(double beats_, double tempo_) : beats(beats_), sampleRate(Settings::sampleRate()), tempo(tempo_) {}

Duration::Duration(int64_t samples_, double sampleRate_, double tempo_)
    : beats(((double(samples_) / sampleRate_) * tempo_) / 60), sampleRate(sampleRate_), tempo(tempo_) {}

Duration Duration::fromSeconds(double seconds_, double sampleRate_, double tempo_) {
    Duration d(0.0, tempo_);
    d.sampleRate = sampleRate_;
    // Taken straight from seconds, with no rounding to whole samples: 90 s at tempo 120 is 1.5 *
    // 120 = 180 beats.
    d.beats = (seconds_ / 60) * tempo_;
    return d;
}

int64_t Duration::samples() const {
    // Two beats at tempo 64 and 48000 Hz are 2 / 64 * 60 = 1.875 s, or 90000 samples. Tempo 0
    // gives an infinity or NaN, which must be caught below because converting either to an integer
    // is undefined.
    double s = ((beats / tempo) * 60) * sampleRate;
    // 2^63 itself does not fit either; below -2^63 saturates the other way.
    if (std::isnan(s) || s >= 9223372036854775808.0) {
        Log("Warning: Samples exceeds the maximum number.", LogCategory::general, platform::OSLogType::info);
        return std::numeric_limits<int64_t>::max();
    }
    if (s < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(s);
}

void Duration::setSamples(int64_t samples_) { beats = tempo * ((double(samples_) / sampleRate) / 60); }

std::string Duration::description() const {
    int64_t s = samples();
    return std::to_string(s) + " samples at " + number(sampleRate) + " = " + number(beats) + " Beats at " + number(tempo) +
           " BPM = " + number(double(s) / sampleRate) + "s";
}

// fmod takes the sign of the left side: -1 % 4 stays -1 beat, not 3.
Duration Duration::operator%(const Duration& b) const { return with(std::fmod(beats, b.beats)); }

Duration ceil(const Duration& duration) {
    Duration d = duration;
    d.beats = std::ceil(d.beats);
    return d;
}

std::optional<TimeSignatureBottomValue> timeSignatureBottomValue(uint8_t rawValue) {
    if (rawValue < 1 || rawValue > 4) return std::nullopt;
    return TimeSignatureBottomValue(rawValue);
}

std::string TimeSignature::description() const {
    return std::to_string(topValue) + "/" + std::to_string(readableTimeSignature().second);
}

std::string MIDINoteData::description() const {
    return "note: " + std::to_string(noteNumber) + "\nvelocity: " + std::to_string(velocity) +
           "\nchannel: " + std::to_string(channel) + "\nduration: " + number(duration.beats) +
           "\nposition: " + number(position.beats);
}

}  // namespace tessaly
