#include "platform/dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using platform::dsp::DelayLine;

namespace {

std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// What feedLinear stands for: per frame a linear read, then the write of a feedback sum.
void feedByFrames(DelayLine& line, size_t whole, float fraction, const float* x, uint32_t frames) {
    auto c = line.cursor();
    for (uint32_t i = 0; i < frames; ++i) {
        const float echoed = c.readLinear(whole, fraction);
        c.write(x[i] + 0.37f * echoed);
    }
    line.store(c);
}

// The whole ring as written since the last clear, oldest first.
std::vector<float> history(DelayLine& line) {
    std::vector<float> h;
    for (size_t d = line.maxDelay() + 1; d >= 1; --d) h.push_back(line.read(d));
    return h;
}

}  // namespace

// Across the ring's wraps, with whole delays from the shortest to the longest (whose second read
// is the slot the next frame writes) and calls of every length, the runs write what the frames do.
TEST(DelayLine, FeedingRunsMatchesFrameByFrameAcrossWraps) {
    const auto x = noise(3000, 7), y = noise(3000, 8);
    for (size_t whole : {size_t(1), size_t(4), size_t(37), size_t(98), size_t(99)})
        for (float fraction : {0.0f, 0.8f})
            for (uint32_t call : {1u, 5u, 64u, 333u}) {
                SCOPED_TRACE(testing::Message() << "whole " << whole << ", fraction " << fraction << ", call " << call);
                DelayLine byFrames, a, b, byFramesB;
                for (DelayLine* l : {&byFrames, &a, &b, &byFramesB}) l->allocate(99);
                for (uint32_t at = 0; at < x.size(); at += call) {
                    const uint32_t n = std::min<uint32_t>(call, uint32_t(x.size()) - at);
                    feedByFrames(byFrames, whole, fraction, x.data() + at, n);
                    feedByFrames(byFramesB, whole, fraction, y.data() + at, n);
                    const auto feed = [](const float* in) {
                        return [in](size_t i, float echoed) { return in[i] + 0.37f * echoed; };
                    };
                    auto ca = a.cursor(), cb = b.cursor();
                    if (call == 5) {
                        ca.feedLinear(whole, fraction, n, feed(x.data() + at));
                        cb.feedLinear(whole, fraction, n, feed(y.data() + at));
                    } else {
                        DelayLine::Cursor::feedLinearPair(ca, cb, whole, fraction, n, feed(x.data() + at),
                                                          feed(y.data() + at));
                    }
                    a.store(ca);
                    b.store(cb);
                }
                ASSERT_EQ(history(a), history(byFrames));
                ASSERT_EQ(history(b), history(byFramesB));
                ASSERT_NE(history(a), history(b));
            }
}

// Two lines at different places run each on its own.
TEST(DelayLine, APairApartFeedsEachLineAsAlone) {
    const auto x = noise(500, 3), y = noise(500, 4);
    DelayLine a, b, aloneA, aloneB;
    for (DelayLine* l : {&a, &b, &aloneA, &aloneB}) l->allocate(40);
    const float one = 0.25f;
    for (DelayLine* l : {&b, &aloneB}) l->write(one);  // b one frame ahead
    feedByFrames(aloneA, 9, 0.5f, x.data(), 500);
    feedByFrames(aloneB, 9, 0.5f, y.data(), 500);
    auto ca = a.cursor(), cb = b.cursor();
    DelayLine::Cursor::feedLinearPair(
        ca, cb, 9, 0.5f, 500, [&](size_t i, float e) { return x[i] + 0.37f * e; },
        [&](size_t i, float e) { return y[i] + 0.37f * e; });
    a.store(ca);
    b.store(cb);
    EXPECT_EQ(history(a), history(aloneA));
    EXPECT_EQ(history(b), history(aloneB));
}
