/*
 * Carries parameter values from the threads that write them to the render thread, and splits a
 * render call so that gliding values change per frame. targets_ holds what was asked for, taken_
 * what the render thread last saw there, and current_ what sounds now. A process call compares
 * targets_ with taken_ to start glides, renders, and writes ramp progress back to targets_.
 * prepare must come first, since it sets the rate, the glide length and the starting values.
 */
#include "platform/effects/EffectDSP.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace platform {

// The span is kept, not copied, so the table must outlive the object.
EffectDSP::EffectDSP(std::span<const EffectParameterSpec> table) : table_(table) {
    if (table.size() > kMaxParameters) throw std::invalid_argument("too many effect parameters");
    for (size_t i = 0; i < table_.size(); ++i) {
        // value(address) reads by address: controls sit at the index of their address.
        if (table_[i].isWritable() && table_[i].address != i)
            throw std::invalid_argument("effect parameters must be in address order");
        const float v = table_[i].defaultValue;
        targets_[i].store(v, std::memory_order_relaxed);
        current_[i] = taken_[i] = v;
        glides_[i].jumpTo(v);
    }
}

// A search, because a meter's address need not be its position: the compressor's address 1000 sits
// at index 7.
int EffectDSP::indexOf(uint64_t address) const noexcept {
    for (size_t i = 0; i < table_.size(); ++i)
        if (table_[i].address == address) return static_cast<int>(i);
    return -1;
}

const EffectParameterSpec* EffectDSP::parameterSpec(uint64_t address) const {
    const int i = indexOf(address);
    return i < 0 ? nullptr : &table_[static_cast<size_t>(i)];
}

bool EffectDSP::setParameter(uint64_t address, float v, bool immediate) noexcept {
    const int i = indexOf(address);
    if (i < 0) return false;
    const size_t index = static_cast<size_t>(i);
    const EffectParameterSpec& spec = table_[index];
    if (!spec.isWritable() || std::isnan(v)) return false;
    targets_[index].store(std::clamp(v, spec.minValue, spec.maxValue), std::memory_order_release);
    // Raised after the value is stored, so a renderer that sees the flag also sees this value or a
    // later one.
    if (immediate) jumps_[index].store(true, std::memory_order_release);
    return true;
}

float EffectDSP::getParameter(uint64_t address) const noexcept {
    const int i = indexOf(address);
    return i < 0 ? 0.0f : targets_[static_cast<size_t>(i)].load(std::memory_order_acquire);
}

void EffectDSP::rampParameter(uint64_t address, float v, uint32_t frames) noexcept {
    const int i = indexOf(address);
    if (i < 0 || !std::isfinite(v)) return;
    const size_t index = static_cast<size_t>(i);
    const EffectParameterSpec& spec = table_[index];
    if (!spec.isWritable()) return;
    v = std::clamp(v, spec.minValue, spec.maxValue);
    const uint32_t bit = 1u << index;
    glides_[index].glideTo(v, frames);
    if (glides_[index].active()) {
        gliding_ |= bit;
        publishing_ |= bit;
    } else {
        current_[index] = v;
        gliding_ &= ~bit;
        publishing_ &= ~bit;
        publish(index, v);
    }
}

bool EffectDSP::publish(size_t index, float v) noexcept {
    // If another thread has stored 0.7 over a taken 0.5, the exchange fails, 0.7 stays, and
    // takeRequests finds it different from taken_. On success taken_ follows, so the render
    // thread's own write is not mistaken for a request.
    float expected = taken_[index];
    if (!targets_[index].compare_exchange_strong(expected, v, std::memory_order_acq_rel)) return false;
    taken_[index] = v;
    return true;
}

void EffectDSP::publishRamps() noexcept {
    for (uint32_t bits = publishing_; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<size_t>(__builtin_ctz(bits));
        // A ramp that has just ended has lost its gliding_ bit but not its publishing_ bit, so its
        // goal is written once before it is dropped.
        const bool running = (gliding_ >> i) & 1u;
        // A write from elsewhere wins: the next call glides to it and the ramp ends.
        if (!publish(i, running ? glides_[i].sounding() : glides_[i].goal) || !running) publishing_ &= ~(1u << i);
    }
}

void EffectDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    // The negated comparison also catches NaN. Both checks precede the first assignment, so a
    // refused call leaves the earlier setup intact.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) throw std::invalid_argument("sample rate must be positive");
    if (channelCount == 0 || channelCount > kMaxChannels) throw std::invalid_argument("unsupported channel count");
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
    maxFrames_ = maxFrames;
    glideFrames_ = static_cast<uint32_t>(
        std::clamp<int64_t>(dsp::glideFrames(sampleRate), 0, std::numeric_limits<uint32_t>::max()));
    // Unfinished glides land on their targets here. Subclasses call this before their own setup,
    // because value() and sampleRate() must already hold: the limiter sizes its buffers and
    // look-ahead from them.
    for (size_t i = 0; i < table_.size(); ++i) {
        jumps_[i].store(false, std::memory_order_relaxed);
        const float v = targets_[i].load(std::memory_order_acquire);
        current_[i] = taken_[i] = v;
        glides_[i].jumpTo(v);
    }
    gliding_ = publishing_ = 0;
    prepared_ = true;
}

void EffectDSP::copyThrough(const float* in, float* out, uint32_t frames) noexcept {
    if (in != out) std::memmove(out, in, frames * sizeof(float));
}

void EffectDSP::takeRequests() noexcept {
    for (size_t i = 0; i < table_.size(); ++i) {
        if (!table_[i].isWritable()) continue;
        // The plain load saves the exchange when no flag is up. With the flag read before the
        // target, an immediate write landing in between starts a glide now, and its jump cuts that
        // short at the next call.
        const bool jump =
            jumps_[i].load(std::memory_order_relaxed) && jumps_[i].exchange(false, std::memory_order_acq_rel);
        const float t = targets_[i].load(std::memory_order_acquire);
        if (!jump && t == taken_[i]) continue;
        taken_[i] = t;
        // Ends a ramp event's reporting, or publishRamps would write glide positions over the
        // value just asked for.
        publishing_ &= ~(1u << i);
        glides_[i].glideTo(t, jump ? 0 : glideFrames_);
        if (glides_[i].active()) {
            gliding_ |= 1u << i;
        } else {
            current_[i] = t;
            gliding_ &= ~(1u << i);
        }
    }
}

void EffectDSP::stepGlides() noexcept {
    for (uint32_t bits = gliding_; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<size_t>(__builtin_ctz(bits));
        current_[i] = glides_[i].next();
    }
}

// Runs after the frame is rendered, so the last gliding frame still gets its own call; then the
// exact goal replaces whatever the last step gave.
void EffectDSP::finishGlides() noexcept {
    for (uint32_t bits = gliding_; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<size_t>(__builtin_ctz(bits));
        if (glides_[i].active()) continue;
        current_[i] = glides_[i].goal;
        gliding_ &= ~(1u << i);
    }
}

// A glide still running leaves its current_ entry behind; stepGlides refreshes it before the next
// render.
void EffectDSP::skipGlides(uint32_t frames) noexcept {
    for (uint32_t bits = gliding_; bits != 0; bits &= bits - 1)
        glides_[static_cast<size_t>(__builtin_ctz(bits))].skip(frames);
    finishGlides();
}

void EffectDSP::process(const float* const* in, float* const* out, uint32_t frames) noexcept {
    assert(in && out);
    if (!prepared_) {
        for (uint32_t c = 0; c < channelCount_; ++c) copyThrough(in[c], out[c], frames);
        return;
    }
    frames = std::min(frames, maxFrames_);
    if (frames == 0) return;
    takeRequests();
    if (bypass()) {
        for (uint32_t c = 0; c < channelCount_; ++c) copyThrough(in[c], out[c], frames);
        skipGlides(frames);
        publishRamps();
        return;
    }
    if (gliding_ == 0) {
        render(in, out, frames);
        if (publishing_) publishRamps();
        return;
    }
    // Frame by frame while anything glides, then the rest in one call.
    std::array<const float*, kMaxChannels> from{};
    std::array<float*, kMaxChannels> to{};
    uint32_t done = 0;
    // If the last glide ends after 100 of 512 frames, render gets 100 calls of one frame, then one
    // of 412. Subclasses must therefore carry their signal state from call to call.
    while (gliding_ != 0 && done < frames) {
        stepGlides();
        for (uint32_t c = 0; c < channelCount_; ++c) {
            from[c] = in[c] + done;
            to[c] = out[c] + done;
        }
        render(from.data(), to.data(), 1);
        finishGlides();
        ++done;
    }
    publishRamps();
    if (done == frames) return;
    for (uint32_t c = 0; c < channelCount_; ++c) {
        from[c] = in[c] + done;
        to[c] = out[c] + done;
    }
    render(from.data(), to.data(), frames - done);
}

void EffectDSP::skip(uint32_t frames) noexcept {
    if (!prepared_ || frames == 0) return;
    takeRequests();
    skipGlides(frames);
    publishRamps();
}

double delayInFrames(double seconds, double sampleRate) noexcept {
    // 0.1f at 48 kHz gives about 4800.00007, which becomes 4800; 484.8 is too far from a whole
    // number and keeps its fraction.
    const double frames = seconds * sampleRate;
    const double whole = std::round(frames);
    return std::fabs(frames - whole) < 1e-3 ? whole : frames;
}

float dbToGain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// A gain of 0 gives minus infinity, so a caller that needs a floor has to apply it.
float gainToDb(float gain) noexcept { return 20.0f * std::log10(gain); }

}  // namespace platform
