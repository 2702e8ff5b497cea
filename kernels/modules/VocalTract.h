/*
 * Declares the voice's state as plain records and the functions that work on them. A voice is
 * created, initialised, then computed one sample per call; the wrapper holds a voice by pointer
 * and follows the same order. The setters may be called between samples.
 */
#pragma once
// A singing voice: a Liljencrants-Fant glottal source into a 44-section waveguide tract with a
// 28-section nasal branch, rendered in blocks of 512 samples; and a wrapper that maps five
// musical controls onto it.
#include <cstdint>

#include "kernels/modules/SignalModule.h"

namespace tessaly {

// waveform_length, time_in_waveform and T are in seconds; Te and the rates alpha, epsilon and
// omega refer to a period scaled to length 1.
struct sp_voc_glottis {
    float freq;
    float tenseness;
    float Rd;
    float waveform_length;
    float time_in_waveform;
    float alpha;
    float E0;
    float epsilon;
    float shift;
    float delta;
    float Te;
    float omega;
    float T;
};

struct sp_voc_transient {
    int32_t position;
    float time_alive;
    float lifetime;
    float strength;
    // Halvings per second.
    float exponent;
    char is_free;
    int32_t id;
    sp_voc_transient* next;
};

// The list from root threads through the array, so the record must not be copied bytewise while
// clicks are active.
struct sp_voc_transient_pool {
    sp_voc_transient pool[4];
    sp_voc_transient* root;
    int32_t size;
    int32_t next_free;
};

// R holds waves moving towards the lips, L those moving back. Arrays of 45 or 29 entries describe
// boundaries: entry i lies between sections i - 1 and i.
struct sp_voc_tract {
    int32_t n;
    float diameter[44];
    float rest_diameter[44];
    float target_diameter[44];
    float new_diameter[44];
    float R[44];
    float L[44];
    float reflection[45];
    float new_reflection[45];
    float junction_outL[45];
    float junction_outR[45];
    float A[44];
    int32_t nose_length;
    int32_t nose_start;
    int32_t tip_start;
    float noseL[28];
    float noseR[28];
    float nose_junc_outL[29];
    float nose_junc_outR[29];
    float nose_reflection[29];
    float nose_diameter[28];
    float noseA[28];
    float reflection_left, reflection_right, reflection_nose;
    float new_reflection_left, new_reflection_right, new_reflection_nose;
    float velum_target;
    float glottal_reflection;
    float lip_reflection;
    // The section closed at the last reshape, or -1.
    int32_t last_obstruction;
    float fade;  // unused
    float movement_speed;
    float lip_output;
    float nose_output;
    float block_time;
    sp_voc_transient_pool tpool;
    float T;
};

struct sp_voc {
    sp_voc_glottis glot;
    sp_voc_tract tr;
    float buf[512];
    // Next sample of buf to hand out; 0 means a new block is due.
    int32_t counter;
};

int sp_voc_create(sp_voc** voc);
int sp_voc_destroy(sp_voc** voc);
int sp_voc_init(sp_context* sp, sp_voc* voc);
int sp_voc_compute(sp_context* sp, sp_voc* voc, float* out) noexcept;
void sp_voc_set_frequency(sp_voc* voc, float freq) noexcept;
void sp_voc_set_tenseness(sp_voc* voc, float tenseness) noexcept;
void sp_voc_set_velum(sp_voc* voc, float velum) noexcept;
int sp_voc_get_counter(const sp_voc* voc) noexcept;
void sp_voc_set_diameters(sp_voc* voc, int blade_start, int lip_start, int tip_start, float tongue_index,
                          float tongue_diameter, float* diameters) noexcept;
void sp_voc_set_tongue_shape(sp_voc* voc, float tongue_index, float tongue_diameter) noexcept;
// The glottal waveform set-up for the current frequency and tenseness.
void sp_voc_glottis_setup(sp_voc_glottis* glot) noexcept;

// The control fields are read directly by sp_vocwrapper_compute, so callers write them at will.
// The voice belongs to the wrapper.
struct sp_vocwrapper {
    float freq;
    float pos;
    float diam;
    float tenseness;
    float nasal;
    sp_voc* voc;
};

int sp_vocwrapper_create(sp_vocwrapper** p);
int sp_vocwrapper_destroy(sp_vocwrapper** p);
int sp_vocwrapper_init(sp_context* sp, sp_vocwrapper* p);
int sp_vocwrapper_compute(sp_context* sp, sp_vocwrapper* p, const float* in, float* out) noexcept;

}  // namespace tessaly
