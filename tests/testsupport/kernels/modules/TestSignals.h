#pragma once
// Small helpers shared by the module tests (signals come from the shelf's Signals.h).

#include "kernels/modules/SignalModule.h"
#include "tests/testsupport/Signals.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>
#include "platform/dsp/Constants.h"

namespace testsupport {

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
