#pragma once
// A single-channel delay line: a ring of samples written one frame at a time and read back a
// whole or fractional number of frames later. Storage is sized off the render thread; reading and
// writing never allocate.
//
// Per frame, read first (`read(d)` is the sample written d frames before the one about to be
// written, d >= 1), then `write` the frame's sample. A block loop takes a Cursor, which keeps the
// position in a register, and hands it back with `store`.
#include <cassert>
#include <cstddef>
#include <vector>

namespace platform::dsp {

class DelayLine {
public:
    class Cursor {
    public:
        Cursor() = default;
        // The sample written `delay` frames ago, 1 <= delay <= maxDelay + 1.
        float read(size_t delay) const noexcept {
            assert(delay >= 1 && delay < size_);
            return data_[position(delay)];
        }
        // Linear interpolation between `whole` and `whole` + 1 frames ago, 1 <= whole <= maxDelay.
        float readLinear(size_t whole, float fraction) const noexcept {
            assert(whole >= 1 && whole + 1 < size_);
            const size_t p0 = position(whole);
            const float s0 = data_[p0];
            if (fraction == 0.0f) return s0;
            const float s1 = data_[p0 == 0 ? size_ - 1 : p0 - 1];
            return s0 + fraction * (s1 - s0);
        }
        void write(float sample) noexcept {
            data_[index_] = sample;
            if (++index_ == size_) index_ = 0;
        }

    private:
        friend class DelayLine;
        Cursor(float* data, size_t size, size_t index) noexcept : data_(data), size_(size), index_(index) {}
        size_t position(size_t delay) const noexcept {
            return index_ >= delay ? index_ - delay : index_ + size_ - delay;
        }
        float* data_ = nullptr;
        size_t size_ = 0;
        size_t index_ = 0;
    };

    // Room for delays up to `maxDelayFrames`, with one frame more for linear interpolation.
    // Clears the line. Not on the render thread.
    void allocate(size_t maxDelayFrames) {
        buffer_.assign(maxDelayFrames + 2, 0.0f);
        index_ = 0;
    }
    // Frees the storage; an empty line must not be read or written.
    void release() {
        buffer_ = {};
        index_ = 0;
    }
    void clear() noexcept {
        for (float& s : buffer_) s = 0.0f;
        index_ = 0;
    }

    bool empty() const noexcept { return buffer_.empty(); }
    // The longest whole delay a read may ask for with interpolation.
    size_t maxDelay() const noexcept { return buffer_.size() < 2 ? 0 : buffer_.size() - 2; }

    Cursor cursor() noexcept {
        assert(!buffer_.empty());
        return Cursor(buffer_.data(), buffer_.size(), index_);
    }
    void store(const Cursor& cursor) noexcept { index_ = cursor.index_; }

    float read(size_t delay) noexcept { return cursor().read(delay); }
    float readLinear(size_t whole, float fraction) noexcept { return cursor().readLinear(whole, fraction); }
    void write(float sample) noexcept {
        Cursor c = cursor();
        c.write(sample);
        store(c);
    }

private:
    std::vector<float> buffer_;
    size_t index_ = 0;
};

// A delay split into the whole frames and the fraction a linear read takes.
struct FractionalDelay {
    size_t whole = 1;
    float fraction = 0.0f;

    // `frames` is held within 1 ... maxDelay so the read stays inside the line.
    static FractionalDelay of(double frames, size_t maxDelay) noexcept {
        if (!(frames >= 1.0)) frames = 1.0;  // also catches NaN
        if (frames > double(maxDelay)) frames = double(maxDelay);
        FractionalDelay d;
        d.whole = size_t(frames);
        d.fraction = float(frames - double(d.whole));
        return d;
    }
};

}  // namespace platform::dsp
