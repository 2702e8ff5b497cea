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
#include <cstdint>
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

        // `frames` frames of readLinear(whole, fraction) and then write(next(i, read)), i counting
        // from 0: between the ring's wraps the frames run on plain pointers.
        template <class Next>
        void feedLinear(size_t whole, float fraction, uint32_t frames, Next&& next) noexcept {
            for (uint32_t i = 0; i < frames;) {
                const Segment g = segment(whole, frames - i);
                float* to = data_ + index_;
                const float* s0 = data_ + g.p0;
                const float* s1 = data_ + g.p1;
                if (fraction == 0.0f) {
                    for (size_t k = 0; k < g.count; ++k) to[k] = next(i + k, s0[k]);
                } else {
                    for (size_t k = 0; k < g.count; ++k) to[k] = next(i + k, s0[k] + fraction * (s1[k] - s0[k]));
                }
                advance(g.count);
                i += uint32_t(g.count);
            }
        }
        // feedLinear on two lines of one size that stand at the same place, frame by frame side by
        // side so that their chains overlap; lines apart run one after the other.
        template <class Next0, class Next1>
        static void feedLinearPair(Cursor& a, Cursor& b, size_t whole, float fraction, uint32_t frames,
                                   Next0&& next0, Next1&& next1) noexcept {
            if (a.size_ != b.size_ || a.index_ != b.index_) {
                a.feedLinear(whole, fraction, frames, next0);
                b.feedLinear(whole, fraction, frames, next1);
                return;
            }
            for (uint32_t i = 0; i < frames;) {
                const Segment g = a.segment(whole, frames - i);
                float* toA = a.data_ + a.index_;
                float* toB = b.data_ + b.index_;
                const float *a0 = a.data_ + g.p0, *a1 = a.data_ + g.p1;
                const float *b0 = b.data_ + g.p0, *b1 = b.data_ + g.p1;
                if (fraction == 0.0f) {
                    for (size_t k = 0; k < g.count; ++k) {
                        const float ea = a0[k], eb = b0[k];
                        toA[k] = next0(i + k, ea);
                        toB[k] = next1(i + k, eb);
                    }
                } else {
                    for (size_t k = 0; k < g.count; ++k) {
                        const float ea = a0[k] + fraction * (a1[k] - a0[k]);
                        const float eb = b0[k] + fraction * (b1[k] - b0[k]);
                        toA[k] = next0(i + k, ea);
                        toB[k] = next1(i + k, eb);
                    }
                }
                a.advance(g.count);
                b.advance(g.count);
                i += uint32_t(g.count);
            }
        }

    private:
        friend class DelayLine;
        // Frames from here on, at most `most`, in which neither the write position nor the two
        // read positions wrap; p0 and p1 are where the reads start.
        struct Segment {
            size_t p0, p1, count;
        };
        Segment segment(size_t whole, size_t most) const noexcept {
            assert(whole >= 1 && whole + 1 < size_);
            Segment g;
            g.p0 = position(whole);
            g.p1 = g.p0 == 0 ? size_ - 1 : g.p0 - 1;
            g.count = most;
            if (size_ - index_ < g.count) g.count = size_ - index_;
            if (size_ - g.p0 < g.count) g.count = size_ - g.p0;
            if (size_ - g.p1 < g.count) g.count = size_ - g.p1;
            return g;
        }
        void advance(size_t frames) noexcept {
            index_ += frames;
            if (index_ == size_) index_ = 0;
        }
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
