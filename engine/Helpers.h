#pragma once
// Small shared helpers: value tapers, note/frequency conversion, four-character codes, audio
// signal loading, two-tap down-sampling, split-complex storage, parameter creation, range
// mappings for drawing, and a few collection and text conveniences.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/dsp/Ranges.h"
#include "platform/dsp/VectorOps.h"
#include "platform/foundation/FileManager.h"
#include "platform/units/Parameter.h"

namespace platform {
class AVAudioFormat;
class AVAudioPCMBuffer;
}  // namespace platform

namespace tessaly {

// A closed range lower...upper; lower <= upper is expected and not checked.
template <typename T>
using ClosedRange = platform::dsp::ClosedRange<T>;

// MARK: MIDI bytes and parameter flags

inline constexpr uint8_t noteOnByte = 0x90;   // note on, channel 0
inline constexpr uint8_t noteOffByte = 0x80;  // note off, channel 0

// Writable, readable and rampable.
inline constexpr platform::AudioUnitParameterOptions AudioUnitParameterOptionsDefault =
    platform::kAudioUnitParameterFlag_IsWritable | platform::kAudioUnitParameterFlag_IsReadable |
    platform::kAudioUnitParameterFlag_CanRamp;

// MARK: tapers

// x in the range to 0...1: pow((x - lower) / (upper - lower), 1 / taper). Nothing is clamped.
inline float normalized(float x, ClosedRange<float> range, float taper) {
    return platform::dsp::normalized<float>(x, range, taper);
}
// x in 0...1 to the range: (upper - lower) * pow(x, taper) + lower. Nothing is clamped.
inline float denormalized(float x, ClosedRange<float> range, float taper) {
    return platform::dsp::denormalized<float>(x, range, taper);
}

// MARK: notes and frequencies

// 2^((note - 69) / 12) * reference, in 32-bit float.
float midiNoteToFrequency(float note, float referenceFrequency);
template <std::integral Note>
float midiNoteToFrequency(Note note, float referenceFrequency) {
    return midiNoteToFrequency(float(note), referenceFrequency);
}
// log2(frequency / reference) * 12 + 69, fraction kept.
float frequencyToMIDINote(float frequency, float referenceFrequency);
template <std::integral Frequency>
float frequencyToMIDINote(Frequency frequency, float referenceFrequency) {
    return frequencyToMIDINote(float(frequency), referenceFrequency);
}

// MARK: four-character codes

// Packs exactly four bytes, the first in the most significant position ("aumu" is 0x61756D75).
// Any other length is a programming error: it throws (and fails to compile in a constant expression).
constexpr uint32_t fourCC(std::string_view code) {
    if (auto packed = platform::dsp::checkedFourCharCode(code, platform::dsp::FourCharText::anyBytes)) return *packed;
    throw std::invalid_argument("fourCC needs exactly four bytes");
}

// MARK: audio

struct AudioSignal {
    std::vector<float> signal;  // the first channel
    double rate = 0;            // Hz
    int64_t frameCount = 0;     // the file's length in frames
};

// The first channel of an audio file, read into memory; absent (failures logged) when the
// file cannot be opened or read, or is too long for one buffer.
std::optional<AudioSignal> loadAudioSignal(const platform::URL& audioURL);

// The most samples (frames times channels) a whole-file read takes into memory: 1 GiB of floats.
inline constexpr uint64_t kMaximumWholeFileSamples = uint64_t(1) << 28;
// An empty buffer of `format` that holds `frames` frames of a file read whole; none, with the
// reason in `why`, beyond kMaximumWholeFileSamples or when memory runs out.
std::shared_ptr<platform::AVAudioPCMBuffer> wholeFileBuffer(const platform::AVAudioFormat& format, int64_t frames,
                                                           std::string& why);

// Two-tap (0.5, 0.5) down-sampling by factor = N / target: (N - 2) / factor pair means.
// Empty for fewer than 2 values, a target of 0 or below, or a target above N.
std::vector<float> downSample(const std::vector<float>& values, int64_t target);

// Split-complex storage for the FFT: two float arrays of `count` elements, released when the
// buffer goes (or earlier by deallocate()).
class SplitComplexBuffer {
public:
    SplitComplexBuffer(float repeating, size_t count) : SplitComplexBuffer(repeating, repeating, count) {}
    SplitComplexBuffer(float repeatingReal, float repeatingImag, size_t count);
    SplitComplexBuffer(SplitComplexBuffer&&) noexcept = default;
    SplitComplexBuffer& operator=(SplitComplexBuffer&&) noexcept = default;

    // The record the vector routines take; valid while this buffer holds its storage.
    platform::DSPSplitComplex splitComplex() const { return {real_.get(), imag_.get()}; }
    float* realp() const { return real_.get(); }
    float* imagp() const { return imag_.get(); }
    size_t count() const { return count_; }
    // Releases the real array, then the imaginary one; the count becomes 0. Safe to repeat.
    void deallocate();

private:
    std::unique_ptr<float[]> real_;
    std::unique_ptr<float[]> imag_;
    size_t count_ = 0;
};

// MARK: parameters

// A tree parameter with min/max from the range, no unit name, value strings or dependents.
std::shared_ptr<platform::AUParameter> createParameter(const std::string& identifier, const std::string& name,
                                                       platform::AUParameterAddress address, ClosedRange<float> range,
                                                       platform::AudioUnitParameterUnit unit,
                                                       platform::AudioUnitParameterOptions flags);

// MARK: collections and text

// Occupiable: texts, containers and category options tell whether they hold anything.
template <typename T>
    requires requires(const T& t) { std::ranges::empty(t); }
bool isEmpty(const T& value) {
    return std::ranges::empty(value);
}
inline bool isEmpty(const platform::AVAudioSessionCategoryOptions& options) { return options.rawValue == 0; }
template <typename T>
concept Occupiable = requires(const T& t) {
    { isEmpty(t) } -> std::convertible_to<bool>;
};
template <Occupiable T>
bool isNotEmpty(const T& value) {
    return !isEmpty(value);
}

// `count` elements, each 0.
template <typename Collection>
Collection zeros(size_t count) {
    return Collection(count, typename Collection::value_type(0));
}

template <typename Sequence, typename Element>
bool doesNotContain(const Sequence& sequence, const Element& element) {
    return std::find(std::begin(sequence), std::end(sequence), element) == std::end(sequence);
}

// A lower-camel-case identifier as words: "cutoffFrequency" is "Cutoff Frequency", "someURL"
// is "Some U R L".
std::string titleCase(const std::string& text);

// MARK: range mappings for drawing

// (d - c) * ((x - a) / (b - a)) + c.
template <std::floating_point F>
double mapped(F x, ClosedRange<double> from, ClosedRange<double> to) {
    double value = double(x);
    return (to.upper - to.lower) * ((value - from.lower) / (from.upper - from.lower)) + to.lower;
}
// The integer differences are taken (without overflow) before conversion.
double mappedInteger(int64_t x, ClosedRange<int64_t> from, ClosedRange<double> to);
template <std::integral I>
double mapped(I x, ClosedRange<int64_t> from, ClosedRange<double> to) {
    return mappedInteger(int64_t(x), from, to);
}
// The mirror image of mapped within c...d.
double mappedInverted(double x, ClosedRange<double> from, ClosedRange<double> to);
// Logarithmic in x; a not-a-number result (zero or negative input or bound) becomes 0.
double mappedLog10(double x, ClosedRange<double> from, ClosedRange<double> to);
// An exponential sweep from c at x = a to d at x = b.
double mappedExp(double x, ClosedRange<double> from, ClosedRange<double> to);

}  // namespace tessaly
