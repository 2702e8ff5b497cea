/*
 * Synthesises a voice: a periodic glottal pulse with a little noise drives travelling waves
 * through a tube of varying width that has a side branch. sp_voc_compute renders 512 samples
 * whenever its counter is 0 and hands them out one per call. Each render moves the tube towards
 * its target shape, derives reflection coefficients from the new areas, then runs the source once
 * and the tube twice per sample. The setters only store values for a later render to pick up. A
 * record has to pass through sp_voc_init before it is computed.
 */
#include "kernels/modules/VocalTract.h"

#include <algorithm>
#include <cmath>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

namespace {

constexpr float kVocPi = 3.14159265358979f;

// The lowest glottal frequency: at 0 Hz the period would never end, and later controls,
// applied at period boundaries, would never arrive.
constexpr float kLowestGlottalFrequency = 1.0f;

// Moves by at most one step and lands exactly on the target, given steps that are not negative.
// From 1.5 towards 0.6 with a down step of 0.32 the result is 1.18; from 0.7 it is 0.6.
float moveTowards(float current, float target, float up, float down) noexcept {
    return current < target ? std::min(current + up, target) : std::max(current - down, target);
}

// Frequency and tenseness have to be set before the setup call reads them. The setup has to run
// here because glottisCompute divides by waveform_length, which is 0 until then.
void glottisInit(sp_voc_glottis* glot, float sr) noexcept {
    glot->freq = 140.0f;
    glot->tenseness = 0.6f;
    glot->Rd = 0.0f;
    glot->waveform_length = 0.0f;
    glot->time_in_waveform = 0.0f;
    glot->alpha = glot->E0 = glot->epsilon = glot->shift = glot->delta = glot->Te = glot->omega = 0.0f;
    glot->T = 1.0f / sr;
    sp_voc_glottis_setup(glot);
}

// Keeps the time within the current period in seconds and divides it by the period to get t in 0
// ... 1. Pitch and pulse shape change only at the wrap, while the noise level follows tenseness at
// every sample.
float glottisCompute(sp_context* sp, sp_voc_glottis* glot) noexcept {
    glot->time_in_waveform += glot->T;
    if (glot->time_in_waveform > glot->waveform_length) {
        // Subtracting the old length, rather than resetting to 0, carries the fraction of a sample
        // over, so the pitch stays right on average: 140 Hz at 48 kHz is about 342.86 samples. The
        // setup comes second because it replaces that length.
        glot->time_in_waveform -= glot->waveform_length;
        sp_voc_glottis_setup(glot);
        // A period shorter than a sample leaves more than one period to skip.
        if (glot->time_in_waveform > glot->waveform_length)
            glot->time_in_waveform = std::fmod(glot->time_in_waveform, glot->waveform_length);
    }
    const float t = glot->time_in_waveform / glot->waveform_length;
    float v;
    // Both pieces equal -1 at t = Te, so the pulse has no step there, and the exponential return
    // reaches 0 at t = 1.
    if (t > glot->Te) {
        v = (glot->shift - std::exp(-glot->epsilon * (t - glot->Te))) / glot->delta;
    } else {
        v = glot->E0 * std::exp(glot->alpha * t) * std::sin(glot->omega * t);
    }
    // The factor is 2^-31, so an integer from 0 to 2^31 maps to -1 ... 1. After the scaling below,
    // the noise peaks near 0.0135 at tenseness 0.6 and vanishes at 1.
    const float noise = (static_cast<float>(sp_rand(sp)) * 4.656612873077393e-10f) * 2.0f - 1.0f;
    const float tenseness = std::clamp(glot->tenseness, 0.0f, 1.0f);
    v += ((1.0f - std::sqrt(tenseness)) * 0.3f * noise) * 0.2f;
    // A non-finite sample would keep circulating in the tube's feedback, so silence goes in
    // instead.
    return std::isfinite(v) ? v : 0.0f;
}

// Called from tractInit only, so nose_reflection keeps its starting values; tractReshape later
// changes just noseA[0], which the three-way junction uses. Index 0 is left out because that
// junction handles it.
void calculateNoseReflections(sp_voc_tract* tr) noexcept {
    for (int i = 0; i < tr->nose_length; ++i) tr->noseA[i] = tr->nose_diameter[i] * tr->nose_diameter[i];
    for (int i = 1; i < tr->nose_length; ++i)
        tr->nose_reflection[i] = (tr->noseA[i - 1] - tr->noseA[i]) / (tr->noseA[i - 1] + tr->noseA[i]);
}

// Has to run exactly once per block: it moves the last block's coefficients into the old set
// before computing the new one, and tractCompute blends the two sets.
void calculateReflections(sp_voc_tract* tr) noexcept {
    for (int i = 0; i < tr->n; ++i) tr->A[i] = tr->diameter[i] * tr->diameter[i];
    for (int i = 1; i < tr->n; ++i) {
        tr->reflection[i] = tr->new_reflection[i];
        // Two closed neighbours would give 0 / 0, hence the fixed value for a closed section. From
        // diameter 0.6 to 1.1 the areas are 0.36 and 1.21, and the coefficient is -0.85 / 1.57,
        // about -0.54.
        tr->new_reflection[i] = tr->A[i] == 0.0f ? 0.999f : (tr->A[i - 1] - tr->A[i]) / (tr->A[i - 1] + tr->A[i]);
    }
    tr->reflection_left = tr->new_reflection_left;
    tr->reflection_right = tr->new_reflection_right;
    tr->reflection_nose = tr->new_reflection_nose;
    const int ns = tr->nose_start;
    const float sum = tr->A[ns] + tr->A[ns + 1] + tr->noseA[0];
    // Three tubes meet here: the sections at nose_start and just after it, and the first nose
    // section. The three coefficients add up to -1 by construction.
    tr->new_reflection_left = (2.0f * tr->A[ns] - sum) / sum;
    tr->new_reflection_right = (2.0f * tr->A[ns + 1] - sum) / sum;
    tr->new_reflection_nose = (2.0f * tr->noseA[0] - sum) / sum;
}

// Starts a noise-free click at a section that has just opened. With four already sounding the
// request is dropped. The slot comes from next_free if that is known, otherwise from a scan for a
// free one.
void addTransient(sp_voc_tract* tr, int position) noexcept {
    sp_voc_transient_pool* pool = &tr->tpool;
    if (pool->size == 4) return;
    int slot = pool->next_free;
    if (slot == -1) {
        for (int i = 0; i < 4; ++i)
            if (pool->pool[i].is_free) {
                slot = i;
                break;
            }
    }
    if (slot == -1) return;
    sp_voc_transient* t = &pool->pool[slot];
    t->next = pool->root;
    pool->root = t;
    pool->size++;
    t->is_free = 0;
    t->time_alive = 0.0f;
    t->lifetime = 0.2f;
    t->strength = 0.3f;
    t->exponent = 200.0f;
    t->position = position;
    // The remembered slot is used up; -1 makes the next call scan unless removeTransient names a
    // slot first.
    pool->next_free = -1;
}

// Unlinks the entry from the singly linked list and remembers its slot for reuse. The id has to be
// the entry's index in the pool, as tractInit sets it.
void removeTransient(sp_voc_transient_pool* pool, int id) noexcept {
    pool->next_free = id;
    sp_voc_transient* target = &pool->pool[id];
    if (pool->root == target) {
        pool->root = target->next;
    } else {
        for (sp_voc_transient* t = pool->root; t; t = t->next)
            if (t->next == target) {
                t->next = target->next;
                break;
            }
    }
    target->next = nullptr;
    pool->size--;
    target->is_free = 1;
}

// Limits how far each section moves per block, so shape changes glide. At 48 kHz the amount is 512
// / 48000 * 15 = 0.16, so a section before nose_start opens by at most 0.096 and closes by at most
// 0.32 per block.
void tractReshape(sp_voc_tract* tr) noexcept {
    const float amount = tr->block_time * tr->movement_speed;
    int currentObstruction = -1;
    for (int i = 0; i < tr->n; ++i) {
        const float diameter = tr->diameter[i];
        const float target = tr->target_diameter[i];
        // Tests the diameter before this block's move; with several closed sections the highest
        // index wins.
        if (diameter < 0.001f) currentObstruction = i;
        float slowReturn;
        if (i < tr->nose_start) {
            slowReturn = 0.6f;
        } else if (i >= tr->tip_start) {
            slowReturn = 1.0f;
        } else {
            slowReturn = 0.6f + 0.4f * static_cast<float>(i - tr->nose_start) /
                                    static_cast<float>(tr->tip_start - tr->nose_start);
        }
        tr->diameter[i] = moveTowards(diameter, target, slowReturn * amount, 2.0f * amount);
    }
    // A click starts only when a closure has just gone and the nose is nearly shut, with an entry
    // diameter below about 0.22.
    if (tr->last_obstruction > -1 && currentObstruction == -1 && tr->noseA[0] < 0.05f)
        addTransient(tr, tr->last_obstruction);
    tr->last_obstruction = currentObstruction;
    tr->nose_diameter[0] = moveTowards(tr->nose_diameter[0], tr->velum_target, amount * 0.25f, amount * 0.1f);
    tr->noseA[0] = tr->nose_diameter[0] * tr->nose_diameter[0];
}

// Advances all waves by one section. Every junction is computed from the old R and L into separate
// arrays before any wave is overwritten, so the order of sections does not matter. It runs twice
// per output sample, so 44 sections take 22 samples to cross.
void tractCompute(sp_voc_tract* tr, float in, float lambda) noexcept {
    sp_voc_transient_pool* pool = &tr->tpool;
    sp_voc_transient* t = pool->root;
    const int active = pool->size;
    for (int k = 0; k < active && t; ++k) {
        // The link is read first because removeTransient clears it.
        sp_voc_transient* next = t->next;
        const float amp = t->strength * std::exp2(-t->exponent * t->time_alive);
        tr->R[t->position] += amp * 0.5f;
        tr->L[t->position] += amp * 0.5f;
        // Half a sample per call, as there are two calls per sample, so the age is in real
        // seconds. With exponent 200 the click halves every 5 ms.
        t->time_alive += tr->T * 0.5f;
        if (t->time_alive > t->lifetime) removeTransient(pool, t->id);
        t = next;
    }

    // The closed ends: part of the returning wave reflects at the glottis, where the source is
    // added, and the lips reflect with the sign turned.
    tr->junction_outR[0] = tr->L[0] * tr->glottal_reflection + in;
    tr->junction_outL[tr->n] = tr->R[tr->n - 1] * tr->lip_reflection;
    for (int i = 1; i < tr->n; ++i) {
        // Sliding from the old to the new coefficient across the block avoids a jump at its start.
        const float r = tr->reflection[i] * (1.0f - lambda) + tr->new_reflection[i] * lambda;
        const float w = r * (tr->R[i - 1] + tr->L[i]);
        tr->junction_outR[i] = tr->R[i - 1] - w;
        tr->junction_outL[i] = tr->L[i] + w;
    }

    // These lines overwrite the plain two-way result the loop stored at nose_start, so they have
    // to follow it. They also need noseL[0] before the nose update below changes it.
    const int j = tr->nose_start;
    float r = tr->new_reflection_left * (1.0f - lambda) + tr->reflection_left * lambda;
    tr->junction_outL[j] = r * tr->R[j - 1] + (1.0f + r) * (tr->noseL[0] + tr->L[j]);
    r = tr->new_reflection_right * (1.0f - lambda) + tr->reflection_right * lambda;
    tr->junction_outR[j] = r * tr->L[j] + (1.0f + r) * (tr->R[j - 1] + tr->noseL[0]);
    r = tr->new_reflection_nose * (1.0f - lambda) + tr->reflection_nose * lambda;
    tr->nose_junc_outR[0] = r * tr->noseL[0] + (1.0f + r) * (tr->L[j] + tr->R[j - 1]);

    for (int i = 0; i < tr->n; ++i) {
        // The 0.999 is a small loss per section, which makes the waves die away.
        tr->R[i] = tr->junction_outR[i] * 0.999f;
        tr->L[i] = tr->junction_outL[i + 1] * 0.999f;
    }
    tr->lip_output = tr->R[tr->n - 1];

    const int nl = tr->nose_length;
    tr->nose_junc_outL[nl] = tr->noseR[nl - 1] * tr->lip_reflection;
    for (int i = 1; i < nl; ++i) {
        const float w = tr->nose_reflection[i] * (tr->noseR[i - 1] + tr->noseL[i]);
        tr->nose_junc_outR[i] = tr->noseR[i - 1] - w;
        tr->nose_junc_outL[i] = tr->noseL[i] + w;
    }
    for (int i = 0; i < nl; ++i) {
        tr->noseR[i] = tr->nose_junc_outR[i];
        tr->noseL[i] = tr->nose_junc_outL[i + 1];
    }
    tr->nose_output = tr->noseR[nl - 1];
}

// The array sizes in sp_voc_tract match these section counts. Zeroing the record first leaves the
// old coefficient set at 0 until the first render shifts the real one into it.
void tractInit(sp_voc_tract* tr, float sr) noexcept {
    *tr = sp_voc_tract{};
    tr->n = 44;
    for (int i = 0; i < tr->n; ++i) {
        const float d = i < 7 ? 0.6f : (i < 12 ? 1.1f : 1.5f);
        tr->diameter[i] = tr->rest_diameter[i] = tr->target_diameter[i] = tr->new_diameter[i] = d;
    }
    tr->nose_length = 28;
    tr->nose_start = 17;
    tr->tip_start = 32;
    tr->velum_target = 0.01f;
    tr->glottal_reflection = 0.75f;
    tr->lip_reflection = -0.85f;
    tr->last_obstruction = -1;
    tr->movement_speed = 15.0f;
    // The block length in seconds; it has to match the 512 samples that sp_voc_compute renders per
    // reshape.
    tr->block_time = 512.0f / sr;
    tr->T = 1.0f / sr;
    for (int i = 0; i < tr->nose_length; ++i) {
        const float d = 2.0f * static_cast<float>(i) / static_cast<float>(tr->nose_length);
        // The nose widens to its middle and narrows again: 1.2 at section 7, 1.9 at section 14
        // after the limit, about 0.61 at section 27.
        const float diameter = d < 1.0f ? 0.4f + 1.6f * d : 0.5f + 1.5f * (2.0f - d);
        tr->nose_diameter[i] = std::min(diameter, 1.9f);
    }
    // Replaces the profile's first value, so the nose starts almost closed.
    tr->nose_diameter[0] = tr->velum_target;
    for (int i = 0; i < 4; ++i) {
        tr->tpool.pool[i].is_free = 1;
        tr->tpool.pool[i].id = i;
        tr->tpool.pool[i].next = nullptr;
    }
    tr->tpool.root = nullptr;
    tr->tpool.size = 0;
    tr->tpool.next_free = 0;
    calculateReflections(tr);
    calculateNoseReflections(tr);
}

}  // namespace

// Turns tenseness into pulse constants, with times as fractions of the period. Tenseness 0.6 gives
// Rd 1.2, a flow peak Tp near 0.51 and a closing point Te near 0.69. It runs at each period wrap,
// not per sample.
void sp_voc_glottis_setup(sp_voc_glottis* glot) noexcept {
    glot->Rd = 3.0f * (1.0f - glot->tenseness);
    const float frequency = std::isfinite(glot->freq) ? std::max(glot->freq, kLowestGlottalFrequency) : 140.0f;
    glot->waveform_length = 1.0f / frequency;
    // The range keeps Ra above 0 (0.014 at the lowest), so epsilon stays finite.
    const float Rd = std::clamp(glot->Rd, 0.5f, 2.7f);
    const float Ra = 0.048f * Rd - 0.01f;
    const float Rk = 0.118f * Rd + 0.224f;
    const float Rg = (Rk / 4.0f) * (0.5f + 1.2f * Rk) / (0.11f * Rd - Ra * (0.5f + 1.2f * Rk));
    const float Tp = 1.0f / (2.0f * Rg);
    const float Te = Tp + Tp * Rk;
    const float epsilon = 1.0f / Ra;
    const float shift = std::exp(-epsilon * (1.0f - Te));
    const float delta = 1.0f - shift;
    const float rhs = ((1.0f / epsilon) * (shift - 1.0f) + (1.0f - Te) * shift) / delta;
    const float lower = rhs - (Te - Tp) / 2.0f;
    const float omega = kVocPi / Tp;
    const float s = std::sin(omega * Te);
    const float y = kVocPi * s * lower / (2.0f * Tp);
    // Te lies past Tp, so the sine is negative; the term called lower is negative too, which
    // leaves the logarithm a positive argument.
    const float alpha = std::log(y) / (Tp / 2.0f - Te);
    glot->alpha = alpha;
    // Scales the opening piece to exactly -1 at Te, where the return piece starts.
    glot->E0 = -1.0f / (s * std::exp(alpha * Te));
    glot->epsilon = epsilon;
    glot->shift = shift;
    glot->delta = delta;
    glot->Te = Te;
    glot->omega = omega;
}

int sp_voc_create(sp_voc** voc) { return createRecord(voc); }
int sp_voc_destroy(sp_voc** voc) { return destroyRecord(voc); }

// Resets source, tube and buffer. The counter at 0 makes the next sp_voc_compute call render at
// once.
int sp_voc_init(sp_context* sp, sp_voc* voc) {
    const float sr = static_cast<float>(sp->sr);
    glottisInit(&voc->glot, sr);
    tractInit(&voc->tr, sr);
    std::fill(std::begin(voc->buf), std::end(voc->buf), 0.0f);
    voc->counter = 0;
    return 1;
}

// The work comes in bursts: one call in 512 renders the whole block, the rest only read it. A
// control set in mid-block is heard from the next block, up to about 10.7 ms later at 48 kHz.
int sp_voc_compute(sp_context* sp, sp_voc* voc, float* out) noexcept {
    if (voc->counter == 0) {
        tractReshape(&voc->tr);
        calculateReflections(&voc->tr);
        bool finite = true;
        for (int i = 0; i < 512; ++i) {
            const float g = glottisCompute(sp, &voc->glot);
            const float l1 = static_cast<float>(i) / 512.0f;
            tractCompute(&voc->tr, g, l1);
            const float first = voc->tr.lip_output + voc->tr.nose_output;
            const float l2 = (static_cast<float>(i) + 0.5f) / 512.0f;
            tractCompute(&voc->tr, g, l2);
            // Lips and nose from both tube steps are added, bringing the double rate down to one
            // output sample.
            voc->buf[i] = (first + voc->tr.lip_output + voc->tr.nose_output) * 0.125f;
            finite = finite && std::isfinite(voc->buf[i]);
        }
        // One bad value would spread through the feedback and never leave, so the block is muted
        // and the waves are cleared.
        if (!finite) {
            // The waves start again from rest; the shape and the source are kept.
            std::fill(std::begin(voc->tr.R), std::end(voc->tr.R), 0.0f);
            std::fill(std::begin(voc->tr.L), std::end(voc->tr.L), 0.0f);
            std::fill(std::begin(voc->tr.noseR), std::end(voc->tr.noseR), 0.0f);
            std::fill(std::begin(voc->tr.noseL), std::end(voc->tr.noseL), 0.0f);
            std::fill(std::begin(voc->buf), std::end(voc->buf), 0.0f);
        }
    }
    *out = voc->buf[voc->counter];
    voc->counter = (voc->counter + 1) % 512;
    return 1;
}

void sp_voc_set_frequency(sp_voc* voc, float freq) noexcept { voc->glot.freq = freq; }
void sp_voc_set_tenseness(sp_voc* voc, float tenseness) noexcept { voc->glot.tenseness = tenseness; }
void sp_voc_set_velum(sp_voc* voc, float velum) noexcept { voc->tr.velum_target = velum; }
int sp_voc_get_counter(const sp_voc* voc) noexcept { return voc->counter; }

// Writes only sections blade_start up to, but not including, lip_start of the given array, and
// does not read the voice. blade_start and tip_start have to differ, as their distance is a
// divisor.
void sp_voc_set_diameters(sp_voc*, int blade_start, int lip_start, int tip_start, float tongue_index,
                          float tongue_diameter, float* diameters) noexcept {
    for (int i = blade_start; i < lip_start; ++i) {
        const float t = 1.1f * kVocPi * (tongue_index - static_cast<float>(i)) / static_cast<float>(tip_start - blade_start);
        // The diameter at the tongue index itself, where the cosine is 1: a tongue diameter of 3.5
        // gives 3.0. With 10 and 32 as blade and tip, the shape is back at 1.5 ten sections away.
        const float fixedDiameter = 2.0f + (tongue_diameter - 2.0f) / 1.5f;
        float curve = (1.5f - fixedDiameter) * std::cos(t);
        if (i == blade_start - 2 || i == lip_start - 1) curve *= 0.8f;
        if (i == blade_start || i == lip_start - 2) curve *= 0.94f;
        diameters[i] = 1.5f - curve;
    }
}

// Sets targets only; tractReshape walks the real diameters there over the next blocks. Sections 0
// to 9 and 39 to 43 keep their initial targets.
void sp_voc_set_tongue_shape(sp_voc* voc, float tongue_index, float tongue_diameter) noexcept {
    sp_voc_set_diameters(voc, 10, 39, 32, tongue_index, tongue_diameter, voc->tr.target_diameter);
}

int sp_vocwrapper_create(sp_vocwrapper** p) {
    *p = new sp_vocwrapper{};
    sp_voc_create(&(*p)->voc);
    return 1;
}

// The inner voice goes first, since its pointer lives in the wrapper. A null wrapper is accepted.
int sp_vocwrapper_destroy(sp_vocwrapper** p) {
    if (*p) sp_voc_destroy(&(*p)->voc);
    delete *p;
    *p = nullptr;
    return 1;
}

// Needs the voice that sp_vocwrapper_create allocated.
int sp_vocwrapper_init(sp_context* sp, sp_vocwrapper* p) {
    sp_voc_init(sp, p->voc);
    p->freq = 160.0f;
    p->pos = 1.0f;
    p->tenseness = 0.6f;
    p->nasal = 0.0f;
    return 1;
}

// Maps pos 0 ... 1 to tongue index 12 ... 28, diam to 0 ... 3.5 and nasal to a velum of 0.01 ...
// 0.81. The input signal is ignored.
int sp_vocwrapper_compute(sp_context* sp, sp_vocwrapper* p, const float*, float* out) noexcept {
    // The same test that starts a render in sp_voc_compute, so the tongue curve is worked out once
    // per block, just before it is used.
    if (sp_voc_get_counter(p->voc) == 0) {
        sp_voc_set_velum(p->voc, 0.01f + 0.8f * p->nasal);
        sp_voc_set_tongue_shape(p->voc, 12.0f + 16.0f * p->pos, 3.5f * p->diam);
    }
    sp_voc_set_frequency(p->voc, p->freq);
    sp_voc_set_tenseness(p->voc, p->tenseness);
    return sp_voc_compute(sp, p->voc, out);
}

}  // namespace tessaly
