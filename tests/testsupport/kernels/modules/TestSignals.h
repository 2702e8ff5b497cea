#pragma once
// Small helpers shared by the module tests.

#include "kernels/modules/SignalModule.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>
#include "platform/dsp/Constants.h"

namespace testsupport {

using platform::dsp::kPi;

inline std::vector<float> noiseBurst(std::size_t n, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

inline std::vector<float> sine(std::size_t n, double freq, double sr, float amplitude = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * float(std::sin(2 * kPi * freq * double(i) / sr));
    return v;
}

inline double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

// A context owned for one test.
struct Context {
    explicit Context(int sr = 44100) {
        tessaly::sp_create(&sp);
        sp->sr = sr;
    }
    ~Context() { tessaly::sp_destroy(&sp); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    tessaly::sp_context* sp = nullptr;
};

}  // namespace testsupport
