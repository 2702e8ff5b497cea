#pragma once
// Pitch and level of a monophonic signal, hop by hop, from the peaks of its spectrum: each peak
// votes for the fundamentals it could be a partial of, and the winner is refined over the peaks
// that fit its harmonic series. The flat handle interface owns a module and its own context.
#include <cstdint>
#include <vector>

#include "kernels/modules/FFT.h"
#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_ptrack_peak {
    float pfreq;  // bins
    float pwidth;
    float ppow;
    float ploudness;
};

struct sp_ptrack {
    float freq, amp, asig, size, peak;
    std::vector<float> signal;  // hop
    std::vector<float> prev;    // N + 4F
    std::vector<float> sin;     // 2 hop
    std::vector<float> spec1;   // 4N
    std::vector<float> spec2;   // 4N + 4F
    std::vector<sp_ptrack_peak> peakarray;
    int32_t numpks;
    int32_t cnt;
    int32_t histcnt;
    int32_t hopsize;
    float sr;
    float cps;
    float dbs[20];
    float amplo;
    float amphi;
    float npartial;
    float dbfs;
    float prevf;
    sp_fft fft;
};

int sp_ptrack_create(sp_ptrack** p);
int sp_ptrack_destroy(sp_ptrack** p);
// Returns 0 (after printing "Woops") unless 2 × hop is a power of two from 128 to 8192.
int sp_ptrack_init(sp_context* sp, sp_ptrack* p, int ihopsize, int ipeaks);
int sp_ptrack_compute(sp_context* sp, sp_ptrack* p, const float* in, float* freq, float* amp) noexcept;

struct TyPitchTracker;
// Null when the hop size is refused; the other calls ignore a null handle.
TyPitchTracker* tyPitchTrackerCreate(uint32_t sampleRate, int hopSize, int peakCount);
void tyPitchTrackerDestroy(TyPitchTracker* tracker);
void tyPitchTrackerAnalyze(TyPitchTracker* tracker, const float* samples, uint32_t count);
// Leaves both outputs alone for a null handle.
void tyPitchTrackerGetResults(TyPitchTracker* tracker, float* amplitude, float* pitch);

}  // namespace tessaly
