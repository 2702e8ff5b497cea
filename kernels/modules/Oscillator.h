#pragma once
// Phase-accumulator wavetable oscillators (24-bit phase) and the live table swap that lets a
// control thread replace the table of a running oscillator.

#include "kernels/modules/SignalModule.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace tessaly {

// Table bound at init.
struct sp_osc {
    float freq;
    float amp;
    float iphs;
    int32_t lphs;
    sp_ftbl* tbl;  // not owned
    int32_t inc;
};

int sp_osc_create(sp_osc** p);
int sp_osc_destroy(sp_osc** p);
int sp_osc_init(sp_context* sp, sp_osc* p, sp_ftbl* ft, float iphs);
int sp_osc_compute(sp_context* sp, sp_osc* p, const float* in, float* out) noexcept;
// The phase `frames` computes at the current frequency move it to.
void sp_osc_skip(sp_osc* p, uint32_t frames) noexcept;

// Table handed in at every sample; the phase moves only when advance is non-zero.
struct sp_dynamicosc {
    float freq;
    float amp;
    float iphs;
    int32_t lphs;
    int32_t inc;
};

int sp_dynamicosc_create(sp_dynamicosc** p);
int sp_dynamicosc_destroy(sp_dynamicosc** p);
int sp_dynamicosc_init(sp_context* sp, sp_dynamicosc* p, float iphs) noexcept;
int sp_dynamicosc_compute(sp_context* sp, sp_dynamicosc* p, const sp_ftbl* ft, const float* in, float* out,
                          int advance) noexcept;
// `frames` advancing computes at the current frequency and amplitude, their outputs into `out`.
void sp_dynamicosc_compute_block(sp_dynamicosc* p, const sp_ftbl* ft, float* out, uint32_t frames) noexcept;
// The phase `frames` advancing computes over `ft` at the current frequency move it to.
void sp_dynamicosc_skip(sp_dynamicosc* p, const sp_ftbl* ft, uint32_t frames) noexcept;

// One published table of the live swap. The render thread sets `retired` once it will never read
// the table again; only then may the control thread free it.
struct SwappableWavetable {
    sp_ftbl* table = nullptr;
    std::atomic<bool> retired{false};

    SwappableWavetable(sp_context* sp, const float* values, std::size_t count);
    ~SwappableWavetable();
    SwappableWavetable(const SwappableWavetable&) = delete;
    SwappableWavetable& operator=(const SwappableWavetable&) = delete;
};

// The live swap shared by the kernels whose table changes while they render. publish() and the
// destructor belong to the control thread; beginRender() and stepCrossfade() to the render thread.
// Tables are freed only on the control thread, and only after the render thread retired them (or
// a newer retired table proves it skipped them).
class WavetableSwap {
public:
    WavetableSwap() = default;
    WavetableSwap(const WavetableSwap&) = delete;
    WavetableSwap& operator=(const WavetableSwap&) = delete;

    // Control thread: copies the values into a new table at the context's rate and publishes it.
    void publish(sp_context* sp, const float* values, std::size_t count);

    // Render thread, once before the first frame of a render call.
    void beginRender() noexcept;
    // Render thread, once per frame: the crossfade position 0 ... 1 from previous to current.
    double stepCrossfade() noexcept;
    const sp_ftbl* previous() const { return previous_ ? previous_->table : nullptr; }
    const sp_ftbl* current() const { return current_ ? current_->table : nullptr; }
    double crossfade() const { return crossfade_; }

    // Control thread: how many tables are still held (for tests).
    std::size_t ownedCount() const { return owned_.size(); }

private:
    std::atomic<SwappableWavetable*> pending_{nullptr};
    SwappableWavetable* previous_ = nullptr;  // render thread only
    SwappableWavetable* current_ = nullptr;   // render thread only
    double crossfade_ = 1.0;
    std::list<std::unique_ptr<SwappableWavetable>> owned_;  // control thread only, oldest first
};

}  // namespace tessaly
