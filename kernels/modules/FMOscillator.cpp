/*
 * Renders one sample per call by frequency modulation: the table value at the modulator's phase
 * bends the carrier's step towards the next sample, while the current output comes from the phase
 * already held.
 */
#include "kernels/modules/FMOscillator.h"

#include "kernels/modules/TablePhase.h"

namespace tessaly {

int sp_fosc_create(sp_fosc** p) {
    *p = new sp_fosc{};
    return 1;
}

int sp_fosc_destroy(sp_fosc** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_fosc_init(sp_context*, sp_fosc* p, sp_ftbl* ft) {
    p->amp = 0.4f;
    p->freq = 440.0f;
    p->car = 1.0f;
    p->mod = 1.0f;
    p->indx = 1.0f;
    p->iphs = 0.0f;
    p->mphs = 0;
    p->cphs = 0;
    p->ft = ft;
    return 1;
}

int sp_fosc_compute(sp_context*, sp_fosc* p, const float*, float* out) noexcept {
    const sp_ftbl* ft = p->ft;
    const float incPerHz = ft ? ft->incrementPerHertz : 0.0f;
    const int32_t m = p->mphs & 0xFFFFFF;
    const float modulator = sp_ftbl_read(ft, static_cast<uint32_t>(m));
    const int32_t c = p->cphs & 0xFFFFFF;
    *out = p->amp * sp_ftbl_read(ft, static_cast<uint32_t>(c));
    const float modulatorFrequency = p->freq * p->mod;
    // The swing is indx times the modulator frequency: at 440 Hz with init's multipliers and index
    // of 1, a table value of -1 gives 0 Hz and +1 gives 880 Hz.
    const float carrierFrequency = p->freq * p->car + p->indx * modulatorFrequency * modulator;
    p->mphs = m + sp_phase_step_truncated(incPerHz * modulatorFrequency);
    p->cphs = c + sp_phase_step_truncated(incPerHz * carrierFrequency);
    return 1;
}

}  // namespace tessaly
