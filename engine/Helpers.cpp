/*
 * Implements the helpers that are too large or too dependent on the platform for the header. They
 * keep no shared state and mostly stand alone, but loadAudioSignal gets its memory from
 * wholeFileBuffer and logs the reason that function hands back, and mappedInverted builds on
 * mapped. The audio file functions report failure by an empty optional or a null pointer, which
 * callers must test before use.
 */
#include "engine/Helpers.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "engine/Log.h"
#include "platform/audio/Buffer.h"
#include "platform/files/AudioFile.h"

namespace tessaly {

// MARK: tapers

// MARK: notes and frequencies

float midiNoteToFrequency(float note, float referenceFrequency) {
    // Note 69 makes the exponent 0 and returns the reference itself; with a reference of 440, note
    // 81 gives 880.
    return std::pow(2.0f, (note + (-69.0f)) / 12.0f) * referenceFrequency;
}

float frequencyToMIDINote(float frequency, float referenceFrequency) {
    // Inverse of midiNoteToFrequency: 880 against 440 is log2(2) * 12 + 69 = 81. Both frequencies
    // should be positive, as the logarithm has no finite value otherwise.
    return std::log2(frequency / referenceFrequency) * 12.0f + 69.0f;
}

// MARK: audio

std::optional<AudioSignal> loadAudioSignal(const platform::URL& audioURL) {
    platform::AVAudioFilePtr file;
    try {
        file = platform::AVAudioFile::forReading(audioURL);
    } catch (const platform::Error&) {
        // A thrown error and a null file then share the one failure path below.
        file = nullptr;
    }
    if (!file) {
        Log("Error in Load Audio Signal: could not read url into audio file", LogCategory::general,
            platform::OSLogType::error);
        return std::nullopt;
    }
    const auto& fileFormat = file->fileFormat();
    // Keeps the file's rate and channel count but asks for non-interleaved floats, so the first
    // channel lies in one contiguous run that can be copied below.
    auto format = platform::AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatFloat32,
                                                  fileFormat.sampleRate(), fileFormat.channelCount(), false);
    if (!format) return std::nullopt;
    const int64_t length = file->length();
    std::string why;
    auto buffer = wholeFileBuffer(*format, length, why);
    if (!buffer) {
        Log("Error in Load Audio Signal: " + why, LogCategory::general, platform::OSLogType::error);
        return std::nullopt;
    }
    try {
        file->read(*buffer);
    } catch (const platform::Error&) {
        Log("Error in Load Audio Signal: could not read audio file into buffer", LogCategory::general,
            platform::OSLogType::error);
        return std::nullopt;
    }
    AudioSignal result;
    // Without float channel data the signal stays empty, while the rate and frame count are still
    // filled in.
    const float* first = buffer->floatChannelData() ? buffer->floatChannelData()[0] : nullptr;
    try {
        // Copies the frames the buffer actually holds, so the result outlives the buffer. Use
        // signal.size() rather than frameCount as the bound when indexing.
        if (first) result.signal.assign(first, first + buffer->frameLength());
    } catch (const std::bad_alloc&) {
        Log("Error in Load Audio Signal: not enough memory for the signal", LogCategory::general,
            platform::OSLogType::error);
        return std::nullopt;
    }
    result.rate = fileFormat.sampleRate();
    result.frameCount = length;
    return result;
}

std::shared_ptr<platform::AVAudioPCMBuffer> wholeFileBuffer(const platform::AVAudioFormat& format, int64_t frames,
                                                           std::string& why) {
    // Counting zero channels as one keeps the sample limit effective, since a product with 0 would
    // pass for any length.
    const uint64_t channels = std::max<uint64_t>(format.channelCount(), 1);
    // The order matters: negative lengths are rejected before the unsigned cast, and the frame
    // count is bounded before it is multiplied. Exactly 2^28 samples still pass, which is
    // 134217728 frames in stereo.
    if (frames < 0 || frames > int64_t(std::numeric_limits<platform::AVAudioFrameCount>::max()) ||
        uint64_t(frames) * channels > kMaximumWholeFileSamples) {
        why = "the file is too long to read whole (" + std::to_string(frames) + " frames of " +
              std::to_string(channels) + " channels, more than " + std::to_string(kMaximumWholeFileSamples) +
              " samples)";
        return nullptr;
    }
    try {
        auto buffer = platform::AVAudioPCMBuffer::make(format, platform::AVAudioFrameCount(frames));
        // The reason is written only on failure, so read it only when the result is null.
        if (!buffer) why = "no buffer of the file's format can be made";
        return buffer;
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read the file whole";
        return nullptr;
    }
}

std::vector<float> downSample(const std::vector<float>& values, int64_t target) {
    const auto count = int64_t(values.size());
    // Outside the domain (no factor, or no pair to average): nothing.
    if (target <= 0 || target > count || count < 2) return {};
    // The guard above keeps the factor at 1 or more. Ten values with a target of 3 give factor 3
    // and (10 - 2) / 3 = 2 outputs, the means of values 0 and 1 and of values 3 and 4, so the
    // result can be shorter than the target.
    int64_t factor = count / target;
    int64_t outputCount = (count - 2) / factor;
    std::vector<float> output(static_cast<size_t>(outputCount));
    // Reached when count - 2 is below the factor, as with five values and a target of 1.
    if (outputCount == 0) return output;
    const float filter[2] = {0.5f, 0.5f};
    platform::vDSP_desamp(values.data(), platform::vDSP_Stride(factor), filter, output.data(),
                          platform::vDSP_Length(outputCount), 2);
    return output;
}

// If the second allocation throws, the first array is freed by its unique_ptr.
SplitComplexBuffer::SplitComplexBuffer(float repeatingReal, float repeatingImag, size_t count)
    : real_(new float[count]), imag_(new float[count]), count_(count) {
    std::fill_n(real_.get(), count, repeatingReal);
    std::fill_n(imag_.get(), count, repeatingImag);
}

void SplitComplexBuffer::deallocate() {
    // Pointers taken earlier from splitComplex(), realp() or imagp() dangle from here on.
    real_.reset();
    imag_.reset();
    count_ = 0;
}

// MARK: parameters

std::shared_ptr<platform::AUParameter> createParameter(const std::string& identifier, const std::string& name,
                                                       platform::AUParameterAddress address, ClosedRange<float> range,
                                                       platform::AudioUnitParameterUnit unit,
                                                       platform::AudioUnitParameterOptions flags) {
    return platform::AUParameterTree::createParameter(identifier, name, address, range.lower, range.upper, unit, {},
                                                      flags, {}, {});
}

// MARK: text

std::string titleCase(const std::string& text) {
    std::string spaced;
    spaced.reserve(text.size() * 2);
    for (char c : text) {
        // A leading capital also gets a space, which the trimming below removes.
        if (c >= 'A' && c <= 'Z') spaced += ' ';
        spaced += c;
    }
    // Takes an unsigned char because isspace is undefined for negative values, which bytes above
    // 0x7F can be as plain char.
    auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    size_t begin = 0, end = spaced.size();
    while (begin < end && isBlank(spaced[begin])) ++begin;
    while (end > begin && isBlank(spaced[end - 1])) --end;

    std::string result;
    result.reserve(end - begin);
    bool wordStart = true;
    for (size_t i = begin; i < end; ++i) {
        unsigned char c = spaced[i];
        // Inner blanks are kept as they are, and runs of them are not collapsed.
        if (isBlank(c)) {
            wordStart = true;
            result += char(c);
            continue;
        }
        // ASCII letters change case; other bytes (such as UTF-8 sequences) pass unchanged.
        if (c < 0x80) c = wordStart ? std::toupper(c) : std::tolower(c);
        // Any non-blank byte ends the word start, digits included, so "2nd" stays "2nd".
        wordStart = false;
        result += char(c);
    }
    return result;
}

// MARK: range mappings

double mappedInteger(int64_t x, ClosedRange<int64_t> from, ClosedRange<double> to) {
    // The distance between two 64-bit values can need 65 bits, hence the wider type. The bounds of
    // from must differ, or the division below is by zero.
    auto numerator = static_cast<__int128>(x) - from.lower;
    auto denominator = static_cast<__int128>(from.upper) - from.lower;
    return (to.upper - to.lower) * (double(numerator) / double(denominator)) + to.lower;
}

double mappedInverted(double x, ClosedRange<double> from, ClosedRange<double> to) {
    // With 0...10 to 0...100, x = 2 maps to 20 and comes back as 80.
    return (to.upper - mapped(x, from, to)) + to.lower;
}

double mappedLog10(double x, ClosedRange<double> from, ClosedRange<double> to) {
    double logLower = std::log10(from.lower);
    // With 10...1000 to 0...1, x = 100 gives (2 - 1) / (3 - 1) = 0.5.
    double result = (to.upper - to.lower) * ((std::log10(x) - logLower) / (std::log10(from.upper) - logLower)) + to.lower;
    // Only not-a-number is replaced, as for a negative x; an infinity is returned unchanged.
    return std::isnan(result) ? 0.0 : result;
}

double mappedExp(double x, ClosedRange<double> from, ClosedRange<double> to) {
    // Interpolates between the logarithms of the output bounds, so both must be positive. With
    // 0...10 to 1...100, x = 5 gives 10, the geometric middle.
    double logLower = std::log(to.lower);
    return std::exp(logLower + (x - from.lower) * ((std::log(to.upper) - logLower) / (from.upper - from.lower)));
}

}  // namespace tessaly
