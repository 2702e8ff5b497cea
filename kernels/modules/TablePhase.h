#pragma once
// Reading function tables at a 24-bit phase (one cycle = 2^24 units), for the oscillators that
// interpolate between tables or step their phase by truncation.

#include "kernels/modules/SignalModule.h"

#include <cmath>
#include <cstdint>

namespace tessaly {

// Where a phase falls in a table: the point at or below it, the point after it (the last wraps to
// the first) and the fraction between them. Power-of-two sizes use the table's shift and mask;
// other sizes scale the phase by the size, so the index stays inside any table of 1 point or more.
struct TablePosition {
    uint64_t index = 0;
    uint64_t next = 0;
    float fraction = 0.0f;
};

inline TablePosition sp_ftbl_position(const sp_ftbl* ft, uint32_t phase) noexcept {
    const uint64_t n = ft->size;
    TablePosition at;
    if ((n & (n - 1)) == 0 && n <= (uint64_t{1} << 24)) {
        at.index = phase >> ft->indexShift;
        at.fraction = static_cast<float>(phase & ft->fractionMask) * ft->fractionScale;
    } else {
        const uint64_t scaled = static_cast<uint64_t>(phase) * n;
        at.index = scaled >> 24;
        at.fraction = static_cast<float>(scaled & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }
    at.next = at.index + 1 < n ? at.index + 1 : 0;
    return at;
}

// A phase step of `units` (increment per hertz × frequency) truncated toward zero. Steps beyond
// 32 bits are taken modulo one cycle, which the 24-bit phase does anyway; a step that is not
// finite does not move the phase.
inline int32_t sp_phase_step_truncated(float units) noexcept {
    if (!std::isfinite(units)) return 0;
    double u = static_cast<double>(units);
    if (std::fabs(u) >= 2147483647.0) u = std::fmod(u, 16777216.0);
    return static_cast<int32_t>(u);
}

// std::lround of a float narrowed to 32 bits, as the oscillators step their phase every frame:
// inline below 2^23, where a float has a fraction (its fraction is exact), the library call above.
inline int32_t sp_lround_int32(float x) noexcept {
    if (std::fabs(x) < 8388608.0f) {
        int32_t i = static_cast<int32_t>(x);
        const float rest = x - static_cast<float>(i);
        if (rest >= 0.5f) ++i;
        else if (rest <= -0.5f) --i;
        return i;
    }
    return static_cast<int32_t>(std::lround(x));
}

// The same step rounded to the nearest unit.
inline int32_t sp_phase_step_rounded(float units) noexcept {
    if (!std::isfinite(units)) return 0;
    double u = static_cast<double>(units);
    if (std::fabs(u) >= 2147483647.0) u = std::fmod(u, 16777216.0);
    return static_cast<int32_t>(std::lround(u));
}

}  // namespace tessaly
