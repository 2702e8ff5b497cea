#include "kernels/modules/PitchShift.h"

#include <cmath>
#include <cstring>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

namespace {

constexpr uint32_t kMask = sp_pshift_state::kBufferSize - 1;
// Both taps stay inside the buffer: the second reads up to twice the window back.
constexpr float kLongestWindow = 32000.0f;

}  // namespace

int sp_pshift_create(sp_pshift** p) { return createRecord(p); }

int sp_pshift_destroy(sp_pshift** p) {
    sp_auxdata_free(&(*p)->buf);
    delete (*p)->faust;
    return destroyRecord(p);
}

int sp_pshift_init(sp_context* sp, sp_pshift* p) {
    const std::size_t bytes = sp_pshift_state::kBufferSize * sizeof(float);
    if (p->buf.ptr && p->buf.size == bytes)
        std::memset(p->buf.ptr, 0, bytes);
    else
        sp_auxdata_alloc(&p->buf, bytes);
    if (!p->faust) p->faust = new sp_pshift_state{};
    sp_pshift_state& s = *p->faust;
    s = sp_pshift_state{};
    s.buffer = static_cast<float*>(p->buf.ptr);
    s.window = 1000.0f;
    s.shift = 0.0f;
    s.crossfade = 10.0f;
    s.sampleRate = sp->sr;
    p->argpos = 3;
    p->args[0] = p->shift = &s.shift;
    p->args[1] = p->window = &s.window;
    p->args[2] = p->xfade = &s.crossfade;
    return 1;
}

int sp_pshift_compute(sp_context*, sp_pshift* p, const float* in, float* out) noexcept {
    sp_pshift_state& s = *p->faust;
    float* buffer = s.buffer;
    const int32_t w = s.writeIndex;
    const float x = *in;
    buffer[static_cast<uint32_t>(w) & kMask] = finiteOrZero(x);
    const float W = s.window < kLongestWindow ? s.window : kLongestWindow;
    if (!(W > 0.0f)) {
        // No window leaves no room to slide the delay: the input passes as it is.
        s.delay[0] = s.delay[1] = 0.0f;
        *out = x;
        s.writeIndex = (w + 1) & static_cast<int32_t>(kMask);
        return 1;
    }
    float q = static_cast<float>(std::pow(2.0, static_cast<double>(s.shift * 0.0833333f)));
    if (!std::isfinite(q)) q = 1.0f;
    float d = std::fmod(s.delay[1] + W + 1.0f - q, W);
    if (!std::isfinite(d)) d = 0.0f;
    s.delay[0] = d;
    const int32_t i = static_cast<int32_t>(d);
    const float A = buffer[static_cast<uint32_t>(w - i) & kMask] * (static_cast<float>(i + 1) - d) +
                    buffer[static_cast<uint32_t>(w - i - 1) & kMask] * (d - static_cast<float>(i));
    const float wd = W + d;
    const int32_t j = static_cast<int32_t>(wd);
    const float B = buffer[static_cast<uint32_t>(w - j) & kMask] * (static_cast<float>(j + 1) - wd) +
                    buffer[static_cast<uint32_t>(w - j - 1) & kMask] * (wd - static_cast<float>(j));
    float c = d * (1.0f / s.crossfade);
    if (!(c < 1.0f)) c = 1.0f;  // a crossfade of 0 at delay 0 makes 0 x inf: the first tap
    if (c < 0.0f) c = 0.0f;
    *out = A * c + (1.0f - c) * B;
    // Kept masked: every read is masked too, and the index never overflows.
    s.writeIndex = (w + 1) & static_cast<int32_t>(kMask);
    s.delay[1] = d;
    return 1;
}

}  // namespace tessaly
