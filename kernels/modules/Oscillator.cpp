/*
 * Plays wavetables through a 24-bit phase that each frame reads first and then advances by an
 * increment derived from the frequency. The skip functions move that phase as the same number of
 * computes would, without rendering. WavetableSwap hands new tables to a running render: publish
 * stores a pointer, beginRender adopts it, and stepCrossfade moves the blend position that the
 * caller applies between the previous and current tables.
 */
#include "kernels/modules/Oscillator.h"

#include <algorithm>
#include <cmath>

#include "kernels/modules/RetiredObjects.h"
#include "kernels/modules/TablePhase.h"

namespace tessaly {

namespace {

// Without a table the increment is 0 and the phase stands still.
int32_t phaseIncrement(const sp_ftbl* ft, float freq) noexcept {
    const float incPerHz = ft ? ft->incrementPerHertz : 0.0f;
    return sp_lround_int32(incPerHz * freq);
}

// Drops the sign and whole cycles: 0.25, -0.25 and 1.25 all give 4194304.
int32_t initialPhase(float iphs) noexcept {
    return static_cast<int32_t>(static_cast<int64_t>(std::fabs(iphs) * 16777216.0f) & 0xFFFFFF);
}

// The 24-bit phase after `frames` steps of `inc` (wrapping as each step wraps).
int32_t phaseAfter(int32_t phase, int32_t inc, uint32_t frames) noexcept {
    // The 64-bit product cannot overflow, and the mask wraps backwards too: phase 10 with one step
    // of -20 gives 16777206.
    return static_cast<int32_t>((int64_t(phase) + int64_t(inc) * int64_t(frames)) & 0xFFFFFF);
}

}  // namespace

int sp_osc_create(sp_osc** p) {
    *p = new sp_osc{};
    return 1;
}

int sp_osc_destroy(sp_osc** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_osc_init(sp_context*, sp_osc* p, sp_ftbl* ft, float iphs) {
    p->freq = 440.0f;
    p->amp = 0.2f;
    p->tbl = ft;
    p->iphs = std::fabs(iphs);
    p->inc = 0;
    p->lphs = initialPhase(iphs);
    return 1;
}

int sp_osc_compute(sp_context*, sp_osc* p, const float*, float* out) noexcept {
    p->inc = phaseIncrement(p->tbl, p->freq);
    *out = p->amp * sp_ftbl_read(p->tbl, static_cast<uint32_t>(p->lphs));
    p->lphs = (p->lphs + p->inc) & 0xFFFFFF;
    return 1;
}

void sp_osc_skip(sp_osc* p, uint32_t frames) noexcept {
    if (frames == 0) return;
    p->inc = phaseIncrement(p->tbl, p->freq);
    p->lphs = phaseAfter(p->lphs, p->inc, frames);
}

int sp_dynamicosc_create(sp_dynamicosc** p) {
    *p = new sp_dynamicosc{};
    return 1;
}

int sp_dynamicosc_destroy(sp_dynamicosc** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_dynamicosc_init(sp_context*, sp_dynamicosc* p, float iphs) noexcept {
    p->freq = 440.0f;
    p->amp = 0.2f;
    p->iphs = std::fabs(iphs);
    p->inc = 0;
    p->lphs = initialPhase(iphs);
    return 1;
}

int sp_dynamicosc_compute(sp_context*, sp_dynamicosc* p, const sp_ftbl* ft, const float*, float* out,
                          int advance) noexcept {
    p->inc = phaseIncrement(ft, p->freq);
    *out = p->amp * sp_ftbl_read(ft, static_cast<uint32_t>(p->lphs));
    // With advance at 0 a caller can read several tables at one phase.
    if (advance) p->lphs = (p->lphs + p->inc) & 0xFFFFFF;
    return 1;
}

void sp_dynamicosc_compute_block(sp_dynamicosc* p, const sp_ftbl* ft, float* out, uint32_t frames) noexcept {
    if (frames == 0) return;
    const int32_t inc = phaseIncrement(ft, p->freq);
    const float amp = p->amp;
    int32_t phase = p->lphs;
    for (uint32_t i = 0; i < frames; ++i) {
        out[i] = amp * sp_ftbl_read(ft, static_cast<uint32_t>(phase));
        phase = (phase + inc) & 0xFFFFFF;
    }
    p->inc = inc;
    p->lphs = phase;
}

void sp_dynamicosc_skip(sp_dynamicosc* p, const sp_ftbl* ft, uint32_t frames) noexcept {
    if (frames == 0) return;
    p->inc = phaseIncrement(ft, p->freq);
    p->lphs = phaseAfter(p->lphs, p->inc, frames);
}

SwappableWavetable::SwappableWavetable(sp_context* sp, const float* values, std::size_t count) {
    sp_ftbl_create(sp, &table, count);
    if (count > 0) std::copy(values, values + count, table->tbl);
}

SwappableWavetable::~SwappableWavetable() { sp_ftbl_destroy(&table); }

void WavetableSwap::publish(sp_context* sp, const float* values, std::size_t count) {
    auto table = std::make_unique<SwappableWavetable>(sp, values, count);
    // The release pairs with the acquire in beginRender, so the render thread sees the copied
    // samples complete. Ownership moves to the list next; the address stays the same.
    pending_.store(table.get(), std::memory_order_release);
    owned_.push_back(std::move(table));
    // The render thread holds at most the two tables it adopted last, both newer than any it retired.
    freeThroughNewestRetired(owned_);
}

void WavetableSwap::beginRender() noexcept {
    SwappableWavetable* pending = pending_.load(std::memory_order_acquire);
    if (pending == current_) return;
    // With A previous and B current, adopting C retires A and fades from B to C.
    if (previous_) previous_->retired.store(true, std::memory_order_release);
    previous_ = current_;
    // The first table has nothing to fade from, so the position stays at 1. A swap during a fade
    // starts again from 0.
    if (previous_) crossfade_ = 0.0;
    current_ = pending;
}

double WavetableSwap::stepCrossfade() noexcept {
    // A fade takes about 200 frames, and its first step already returns 0.005.
    crossfade_ = std::min(crossfade_ + 0.005, 1.0);
    return crossfade_;
}

}  // namespace tessaly
