#pragma once
// The instrument audio unit played as a musician would, offline: notes, controllers and knob
// writes through the unit, stereo output collected, and the measurements the listening tests
// make on it (fundamental, loudness, the largest sample-to-sample step, DC).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/units/RenderDriver.h"
#include "sampler/table/AssetLocations.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace testsupport {

using StereoTake = std::array<std::vector<float>, 2>;

class ListeningRig {
public:
    // Over a generated asset root, or over `root` (the default sound set) when given.
    explicit ListeningRig(double rate = 44100, const std::string& root = {}) {
        conductor_ = oxal::Conductor::create({root.empty() ? sharedAssets().root() : root});
        unit_ = std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor_);
        if (rate != 44100) unit_->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, 2));
        rate_ = rate;
    }

    double rate() const { return rate_; }
    oxal::Conductor& conductor() { return *conductor_; }
    oxal::OxalSynth_AudioUnit& unit() { return *unit_; }
    const tessaly::AUInstrumentParameter& p(oxal::Param param) const { return conductor_->parameter(param); }

    // A knob moved to a real value through the parameter tree, as a host or the screen would.
    void set(oxal::Param param, float value) const {
        p(param).parameter()->setValue(p(param).normalisedFromValue(value));
    }
    void midi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset = 0) const {
        const uint8_t bytes[3] = {status, data1, data2};
        unit_->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + offset, 0, 3, bytes);
    }
    void on(uint8_t note, uint8_t velocity = 100, uint32_t offset = 0) const { midi(0x90, note, velocity, offset); }
    void off(uint8_t note, uint32_t offset = 0) const { midi(0x80, note, 0, offset); }

    // Appends `seconds` of both channels to `take` (and returns how many frames came).
    size_t render(double seconds, StereoTake& take, uint32_t block = 256) {
        if (!driver_) driver_ = std::make_unique<platform::UnitRenderDriver>(unit_);
        const size_t total = size_t(seconds * rate_ + 0.5);
        for (size_t done = 0; done < total;) {
            const uint32_t n = uint32_t(std::min<size_t>(block, total - done));
            EXPECT_EQ(driver_->render(n), platform::noErr);
            for (int c = 0; c < 2; ++c) {
                const float* x = driver_->output().floatChannelData()[c];
                take[size_t(c)].insert(take[size_t(c)].end(), x, x + n);
            }
            done += n;
        }
        return total;
    }
    StereoTake render(double seconds, uint32_t block = 256) {
        StereoTake take;
        render(seconds, take, block);
        return take;
    }

    size_t frames(double seconds) const { return size_t(seconds * rate_ + 0.5); }

private:
    // Rigs only read their files, so one generated set serves a whole process.
    static const InstrumentAssets& sharedAssets() {
        static const InstrumentAssets assets;
        return assets;
    }

    std::shared_ptr<oxal::Conductor> conductor_;
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit_;
    std::unique_ptr<platform::UnitRenderDriver> driver_;
    double rate_ = 44100;
};

// The default sound set made at set-up, or nothing when it is absent.
inline std::optional<std::string> defaultSoundSetRoot() {
    const std::string root = tessaly::AssetLocations::assetRoot();
    std::error_code ec;
    if (root.empty() || !std::filesystem::is_regular_file(root + "/Sounds/OxalSynthSFZDB.tsv", ec)) return std::nullopt;
    return root;
}

inline std::vector<float> slice(const std::vector<float>& x, size_t from, size_t to) {
    to = std::min(to, x.size());
    return from < to ? std::vector<float>(x.begin() + long(from), x.begin() + long(to)) : std::vector<float>{};
}

// The largest |x[i] - x[i-1]| over [from, to).
inline double largestStep(const std::vector<float>& x, size_t from, size_t to) {
    double step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        step = std::max(step, double(std::fabs(x[i] - x[i - 1])));
    return step;
}

inline double mean(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i) s += x[i];
    return to > from ? s / double(to - from) : 0.0;
}

inline double rmsOver(const std::vector<float>& x, size_t from, size_t to) {
    to = std::min(to, x.size());
    return to > from ? rms(x.data() + from, to - from) : 0.0;
}

inline bool takeFinite(const StereoTake& take) { return allFinite(take[0]) && allFinite(take[1]); }

inline double equalTemperament(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace testsupport
