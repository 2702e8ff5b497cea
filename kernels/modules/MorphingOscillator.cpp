/*
 * Plays a row of tables as one oscillator: wtpos picks two neighbouring tables, which are mixed at
 * both sample points before a single interpolation along the phase. The caller's array of table
 * pointers is kept, not copied, so it must outlive the record's use.
 */
#include "kernels/modules/MorphingOscillator.h"

#include <cmath>
#include <cstdio>

#include "kernels/modules/TablePhase.h"

namespace tessaly {

int sp_oscmorph_create(sp_oscmorph** p) {
    *p = new sp_oscmorph{};
    return 1;
}

int sp_oscmorph_destroy(sp_oscmorph** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_oscmorph_init(sp_context*, sp_oscmorph* p, sp_ftbl** ft, int nft, float iphs) {
    p->freq = 440.0f;
    p->amp = 0.2f;
    p->iphs = std::fabs(iphs);
    p->tbl = ft;
    p->inc = 0;
    p->wtpos = 0.0f;
    // A start of 0.25 cycle becomes 4194304 of 16777216; whole cycles are masked off.
    p->lphs = static_cast<int32_t>(static_cast<int64_t>(p->iphs * 16777216.0f) & 0xFFFFFF);
    p->nft = nft;
    // The fields are already set when a mismatch returns 0.
    for (int i = 1; i < nft; ++i)
        if (ft[i]->size != ft[0]->size) {
            std::fputs("sp_oscmorph: size mismatch\n", stderr);
            return 0;
        }
    return 1;
}

int sp_oscmorph_compute(sp_context*, sp_oscmorph* p, const float*, float* out) noexcept {
    if (!p->tbl || p->nft < 1) {
        *out = 0.0f;
        return 1;
    }
    // The negated comparison also catches NaN, which would make the table index meaningless.
    if (!(p->wtpos >= 0.0f) || std::isinf(p->wtpos)) p->wtpos = 0.0f;
    // Exactly 1 is left alone so the last table can be reached; 1.25 wraps to 0.25.
    if (p->wtpos > 1.0f) p->wtpos -= std::floor(p->wtpos);
    // With 4 tables, wtpos 0.5 gives position 1.5: tables 1 and 2 in equal parts.
    const float position = p->wtpos * static_cast<float>(p->nft - 1);
    const int k = static_cast<int>(std::floor(position));
    const float f = position - static_cast<float>(k);
    const sp_ftbl* lower = p->tbl[k];
    const sp_ftbl* upper = k < p->nft - 1 ? p->tbl[k + 1] : lower;

    p->inc = sp_phase_step_rounded(p->tbl[0]->incrementPerHertz * p->freq);
    if (lower->size == 0 || upper->size == 0) {
        *out = 0.0f;
    } else {
        const uint32_t phase = static_cast<uint32_t>(p->lphs);
        const TablePosition l = sp_ftbl_position(lower, phase);
        const TablePosition u = upper->size == lower->size ? l : sp_ftbl_position(upper, phase);
        const float a = (1.0f - f) * lower->tbl[l.index] + f * upper->tbl[u.index];
        const float b = (1.0f - f) * lower->tbl[l.next] + f * upper->tbl[u.next];
        *out = p->amp * (a + (b - a) * l.fraction);
    }
    // The mask wraps negative steps too, and the phase advances even when the output is 0 for an
    // empty table.
    p->lphs = (p->lphs + p->inc) & 0xFFFFFF;
    return 1;
}

}  // namespace tessaly
