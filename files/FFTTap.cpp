/*
 * Turns each tapped buffer into a power spectrum, stores it as the latest result and hands it to
 * the handler. computeSpectrum is static and works only from its arguments, so the tap's settings
 * are read once per block and passed in. The stored spectrum is shared between threads under
 * dataMutex_, which is released before the handler runs, so the handler may call fftData.
 */
#include "files/FFTTap.h"

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "platform/dsp/VectorOps.h"

namespace tessaly {

using namespace platform;

// The case's position gives the power: position 0 is 2 and position 9 is 2 << 9 = 1024.
double rawValue(FFTValidBinCount count) { return double(uint64_t(2) << int(count)); }

// Exact comparison is sound because these powers of two are exact in a double; 1000 or NaN matches
// nothing.
std::optional<FFTValidBinCount> fftValidBinCountFromRawValue(double value) {
    for (int i = 0; i <= int(FFTValidBinCount::eightThousandOneHundredAndNintyTwo); ++i)
        if (rawValue(FFTValidBinCount(i)) == value) return FFTValidBinCount(i);
    return std::nullopt;
}

// An empty handler is replaced by one that does nothing, so doHandleTapBlock can call it
// unchecked.
FFTTap::FFTTap(std::shared_ptr<Node> input, uint32_t bufferSize, std::optional<FFTValidBinCount> fftValidBinCount,
               std::function<void(const std::vector<float>&)> handler)
    : BaseTap(std::move(input), bufferSize), handler_(handler ? std::move(handler) : [](const std::vector<float>&) {}) {
    if (fftValidBinCount) {
        int64_t bins = int64_t(rawValue(*fftValidBinCount));
        // log2n is the logarithm of the bin count: 1024 bins sit at position 9 and give 10.
        fftSetupForBinCount_ = FFTSetupForBinCount{uint64_t(int(*fftValidBinCount) + 1), bins};
        fftData_.assign(size_t(bins), 0.0f);
    } else {
        fftData_.assign(bufferSize, 0.0f);
    }
}

std::vector<float> FFTTap::fftData() const {
    std::lock_guard guard(dataMutex_);
    return fftData_;
}

void FFTTap::setFftData(std::vector<float> data) {
    std::lock_guard guard(dataMutex_);
    fftData_ = std::move(data);
}

std::optional<std::vector<float>> FFTTap::computeSpectrum(const AVAudioPCMBuffer& buffer, bool isNormalized,
                                                          uint32_t zeroPaddingFactor,
                                                          std::optional<FFTSetupForBinCount> setup) {
    float* const* data = buffer.floatChannelData();
    uint64_t frames = buffer.frameLength();
    if (!data || frames == 0) return std::nullopt;
    // The factor counts extra lengths of silence: 1024 frames with factor 3 make 4096.
    uint64_t padded = frames + uint64_t(zeroPaddingFactor) * frames;
    if (padded > UINT32_MAX) {
        Log("🛑 Error: padded frame count too large", padded);
        return std::nullopt;
    }
    // A real FFT of n points yields n / 2 values, hence log2n + 1: 1024 bins need k = 11 and 2048
    // points. Without a setup, or with fewer padded frames than bins, the length is rounded to a
    // power of two on the logarithmic scale, so 1000 becomes 1024 and 1400 also becomes 1024.
    uint64_t k;
    if (setup && padded >= uint64_t(setup->binCount))
        k = setup->log2n + 1;
    else
        k = uint64_t(std::lround(std::log2(double(padded))));
    // A single unpadded frame ends here with an empty spectrum, which still reaches the handler,
    // unlike an absent one.
    if (k < 1) return std::vector<float>{};
    size_t n = size_t(1) << k;
    size_t half = n / 2;

    FFTSetup fft = vDSP_create_fftsetup(k, kFFTRadix2);
    if (!fft) {
        Log("🛑 Error: can't create the FFT setup for", n, "points");
        return std::nullopt;
    }
    std::vector<float> window(n);
    vDSP_hann_window(window.data(), n, vDSP_HANN_NORM);
    // Positions past the delivered frames are zeros.
    std::vector<float> samples(n, 0.0f);
    // Frames beyond the transform length are left out.
    size_t copied = std::min<size_t>(n, size_t(frames));
    size_t stride = buffer.stride();
    for (size_t i = 0; i < copied; ++i) samples[i] = data[0][i * stride];
    vDSP_vmul(samples.data(), 1, window.data(), 1, samples.data(), 1, n);

    std::vector<float> real(half), imag(half), scaledReal(half), scaledImag(half);
    DSPSplitComplex packed{real.data(), imag.data()};
    // Even samples go to the real half and odd ones to the imaginary half, the packing the
    // in-place real FFT expects.
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(samples.data()), 2, &packed, 1, half);
    vDSP_fft_zrip(fft, &packed, 1, k, kFFTDirection_Forward);
    float scaleReal = 1.0f / float(half), scaleImag = 0;
    DSPSplitComplex scale{&scaleReal, &scaleImag};
    DSPSplitComplex scaled{scaledReal.data(), scaledImag.data()};
    vDSP_zvzsml(&packed, 1, &scale, &scaled, 1, half);
    std::vector<float> spectrum(half);
    vDSP_zvmags(&scaled, 1, spectrum.data(), 1, half);
    vDSP_destroy_fftsetup(fft);

    if (isNormalized && !spectrum.empty()) {
        float largest = *std::max_element(spectrum.begin(), spectrum.end());
        // A silent spectrum stays all zeros.
        if (largest > 0) {
            float factor = 1.0f / largest;
            vDSP_vsmul(spectrum.data(), 1, &factor, spectrum.data(), 1, half);
        }
    }
    return spectrum;
}

// With no spectrum the previous data stays and the handler is not called.
void FFTTap::doHandleTapBlock(const AVAudioPCMBuffer& buffer, const AVAudioTime&) {
    auto spectrum = computeSpectrum(buffer, isNormalized(), zeroPaddingFactor(), fftSetupForBinCount_);
    if (!spectrum) return;
    setFftData(*spectrum);
    handler_(*spectrum);
}

// Clears the values but keeps the length of the last spectrum.
void FFTTap::stop() {
    BaseTap::stop();
    std::lock_guard guard(dataMutex_);
    std::fill(fftData_.begin(), fftData_.end(), 0.0f);
}

}  // namespace tessaly
