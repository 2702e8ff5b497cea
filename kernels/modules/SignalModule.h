#pragma once
// Shared records of the signal-module library: the context every module reads its sample rate
// and random state from, owned buffers, function tables and the random generator.
//
// Module convention: sp_<module>_create allocates a record, sp_<module>_init sets defaults,
// clears state and allocates buffers, sp_<module>_compute renders one frame (never allocates),
// sp_<module>_destroy frees. Parameters are plain float fields that the owner writes before
// each compute.

#include <cstddef>
#include <cstdint>

#include "platform/dsp/Constants.h"

namespace tessaly {

struct sp_context {
    float* out = nullptr;
    int32_t sr = static_cast<int32_t>(platform::dsp::kDefaultSampleRate);
    int32_t nchan = 1;
    uint64_t len = 220500;
    uint64_t pos = 0;
    char filename[200] = "test.wav";
    uint32_t rand = 0;
};

// Returns 0, as the library always has.
int sp_create(sp_context** context);
int sp_destroy(sp_context** context);

// Advances the context's linear congruential state and returns it (31 bits).
uint32_t sp_rand(sp_context* context) noexcept;

struct sp_auxdata {
    uint64_t size = 0;
    void* ptr = nullptr;
};

// Allocates size zeroed bytes (any previous buffer in the record is not freed: call free first).
int sp_auxdata_alloc(sp_auxdata* aux, std::size_t size);
int sp_auxdata_free(sp_auxdata* aux);

// A sampled waveform read with a 24-bit phase.
struct sp_ftbl {
    uint64_t size = 0;
    uint32_t indexShift = 0;
    uint32_t fractionMask = 0;
    float fractionScale = 1.0f;
    float incrementPerHertz = 0.0f;
    float* tbl = nullptr;  // size + 1 points
    bool ownsTable = true;
};

int sp_ftbl_create(sp_context* context, sp_ftbl** table, std::size_t size);
int sp_ftbl_destroy(sp_ftbl** table);

// Linear interpolation of the table at a 24-bit phase (0 ... 2^24 - 1), the last point wrapping to
// the first. Power-of-two sizes use the shift and mask; other sizes scale the phase by the size so
// the index stays inside the table. An empty or missing table reads 0.
inline float sp_ftbl_read(const sp_ftbl* ft, uint32_t phase) noexcept {
    if (!ft || ft->size == 0) return 0.0f;
    const uint64_t n = ft->size;
    uint64_t index;
    float fraction;
    if ((n & (n - 1)) == 0 && n <= (uint64_t{1} << 24)) {
        index = phase >> ft->indexShift;
        fraction = static_cast<float>(phase & ft->fractionMask) * ft->fractionScale;
    } else {
        const uint64_t scaled = static_cast<uint64_t>(phase) * n;
        index = scaled >> 24;
        fraction = static_cast<float>(scaled & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }
    const float e0 = ft->tbl[index];
    // The point after: a division only where it wraps (a 64-bit one per frame cost more than the read).
    const float e1 = ft->tbl[index + 1 < n ? index + 1 : (index + 1) % n];
    return e0 + (e1 - e0) * fraction;
}

}  // namespace tessaly
