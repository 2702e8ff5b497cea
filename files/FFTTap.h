#pragma once
// Power spectrum of a node's first channel: Hann window, real FFT, 1/H scale, squared
// magnitudes, optionally normalised to a largest value of 1.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "files/BaseTap.h"

namespace tessaly {

enum class FFTValidBinCount {
    two,
    four,
    eight,
    sixteen,
    thirtyTwo,
    sixtyFour,
    oneHundredTwentyEight,
    twoHundredFiftySix,
    fiveHundredAndTwelve,
    oneThousandAndTwentyFour,
    twoThousandAndFortyEight,
    fourThousandAndNintySix,
    eightThousandOneHundredAndNintyTwo,
};

double rawValue(FFTValidBinCount count);
// Only the thirteen powers of two from 2 to 8192 construct a case.
std::optional<FFTValidBinCount> fftValidBinCountFromRawValue(double rawValue);

class FFTTap : public BaseTap {
public:
    struct FFTSetupForBinCount {
        uint64_t log2n = 0;
        int64_t binCount = 0;
    };

    FFTTap(std::shared_ptr<Node> input, uint32_t bufferSize, std::optional<FFTValidBinCount> fftValidBinCount,
           std::function<void(const std::vector<float>&)> handler);

    // A copy; safe from any thread, also from the handler.
    std::vector<float> fftData() const;
    void setFftData(std::vector<float> data);
    bool isNormalized() const { return isNormalized_.load(); }
    void setIsNormalized(bool normalized) { isNormalized_.store(normalized); }
    uint32_t zeroPaddingFactor() const { return zeroPaddingFactor_.load(); }
    void setZeroPaddingFactor(uint32_t factor) { zeroPaddingFactor_.store(factor); }

    void stop() override;

    // The spectrum of channel 0 of a buffer; absent when there is nothing to analyse.
    static std::optional<std::vector<float>> computeSpectrum(const platform::AVAudioPCMBuffer& buffer,
                                                             bool isNormalized, uint32_t zeroPaddingFactor,
                                                             std::optional<FFTSetupForBinCount> setup);

protected:
    void doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time) override;

private:
    mutable std::mutex dataMutex_;
    std::vector<float> fftData_;
    std::atomic<bool> isNormalized_{true};
    std::atomic<uint32_t> zeroPaddingFactor_{0};
    std::optional<FFTSetupForBinCount> fftSetupForBinCount_;
    std::function<void(const std::vector<float>&)> handler_;
};

}  // namespace tessaly
