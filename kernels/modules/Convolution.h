#pragma once
// Uniformly partitioned FFT convolution of a signal with an impulse response held in a function
// table. The output is the exact linear convolution, delayed by one partition.

#include "kernels/modules/FFT.h"
#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_conv {
    float aOut[1];
    float aIn;
    float iPartLen;
    float iSkipSamples;
    float iTotLen;
    int initDone;
    int nChannels;
    int cnt;          // position inside the current partition, 0 ... partSize - 1
    int nPartitions;
    int partSize;
    int rbCnt;        // current ring slot
    float* tmpBuf;    // product, 2 × partSize
    float* ringBuf;   // input ring: nPartitions slots of 2 × partSize
    float* IR_Data[1];     // impulse-response spectra: nPartitions slots, the last partition first
    float* outBuffers[1];  // overlap-add output, 2 × partSize
    sp_auxdata auxData;
    sp_fft fft;
};

// The largest partition accepted, as for function tables.
inline constexpr int kConvolutionMaximumPartition = 1 << 24;

int sp_conv_create(sp_conv** p);
// Frees the work buffer and the transform tables whether or not the record was initialised.
int sp_conv_destroy(sp_conv** p);
// Prepares the record for the table; returns 0 after printing "conv: invalid partition size.\n"
// (a partition of 3 or less, not a power of two, or above the maximum) or "uh oh.\n" (an empty
// table). A record that failed keeps nothing of an earlier initialisation and computes silence.
int sp_conv_init(sp_context* sp, sp_conv* p, sp_ftbl* ft, float iPartLen);
// Clears the signal state (input ring and overlap), keeping the impulse response; never allocates.
int sp_conv_clear(sp_conv* p) noexcept;
int sp_conv_compute(sp_context* sp, sp_conv* p, const float* in, float* out) noexcept;

}  // namespace tessaly
