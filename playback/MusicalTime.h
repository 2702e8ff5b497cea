/*
 * Stores a length as beats with the rate and tempo needed to convert it, and derives the other
 * units on request. Seconds and minutes go through the sample count, so they share its truncation
 * and saturation, while arithmetic and comparison work on beats alone. A note holds two such
 * durations.
 */
#pragma once
// Musical lengths and positions in beats that convert to samples, seconds and minutes; time
// signatures; one note as read from or written to a track.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tessaly {

struct Duration {
    double beats = 0;
    double sampleRate;
    double tempo = 60;

    explicit Duration(double beats, double tempo = 60);
    Duration(int64_t samples, double sampleRate, double tempo);
    static Duration fromSeconds(double seconds, double sampleRate, double tempo);

    double musicTimeStamp() const { return beats; }
    // Truncated toward zero; a count past the 64-bit range (or NaN) logs a warning and saturates.
    int64_t samples() const;
    void setSamples(int64_t samples);
    // Any fraction of a sample is lost: beats worth 1.5 samples read as 1 / sampleRate seconds.
    double seconds() const { return double(samples()) / sampleRate; }
    double minutes() const { return double(samples()) / sampleRate / 60; }
    std::string description() const;

    // The result keeps the left side's rate and tempo; the right side's beats are added
    // unconverted, even when its tempo differs.
    Duration operator+(const Duration& b) const { return with(beats + b.beats); }
    Duration operator-(const Duration& b) const { return with(beats - b.beats); }
    Duration operator%(const Duration& b) const;
    Duration& operator+=(const Duration& b) { beats += b.beats; return *this; }
    Duration& operator-=(const Duration& b) { beats -= b.beats; return *this; }
    // By beats only.
    bool operator==(const Duration& b) const { return beats == b.beats; }
    bool operator<(const Duration& b) const { return beats < b.beats; }
    bool operator>(const Duration& b) const { return b < *this; }
    bool operator<=(const Duration& b) const { return !(b < *this); }
    bool operator>=(const Duration& b) const { return !(*this < b); }

private:
    Duration with(double newBeats) const {
        Duration d = *this;
        d.beats = newBeats;
        return d;
    }
};

Duration ceil(const Duration& duration);

// The values are exponents of two, as readableTimeSignature() expects: eight is 3, and 1 << 3 = 8.
enum class TimeSignatureBottomValue : uint8_t { two = 1, four = 2, eight = 3, sixteen = 4 };
std::optional<TimeSignatureBottomValue> timeSignatureBottomValue(uint8_t rawValue);

struct TimeSignature {
    uint8_t topValue = 4;
    TimeSignatureBottomValue bottomValue = TimeSignatureBottomValue::four;

    std::pair<int, int> readableTimeSignature() const { return {topValue, 1 << int(bottomValue)}; }
    std::string description() const;
    bool operator==(const TimeSignature&) const = default;
};

struct MIDINoteData {
    uint8_t noteNumber = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    // The constructor from beats is explicit, so a default needs braces; it also reads the sample
    // rate from the settings for each new note.
    Duration duration{0.0};
    Duration position{0.0};

    // Duration compares by beats, so notes that differ only in the tempo or rate of their
    // durations are equal.
    bool operator==(const MIDINoteData&) const = default;
    std::string description() const;
};

}  // namespace tessaly
