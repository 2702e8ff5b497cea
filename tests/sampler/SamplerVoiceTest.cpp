// The sample cursor, loops, glide, the voice filter and the buffer bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "sampler/CoreSampler.h"
#include "sampler/SamplerVoice.h"
#include "tests/testsupport/sampler/SamplerFixtures.h"

using namespace tessaly;
using namespace tessaly::VaskCore;

namespace {

struct VoiceRig {
    AHDSHREnvelopeParameters amp;
    ADSREnvelopeParameters filter, pitch;
    float glide = 0;
    SamplerVoice voice;
    SampleBuffer buffer;
    std::vector<float> left = std::vector<float>(16), right = std::vector<float>(16);

    explicit VoiceRig(double rate = 44100) {
        amp.updateSampleRate(float(rate / 16));
        filter.updateSampleRate(float(rate / 16));
        pitch.updateSampleRate(float(rate / 16));
        voice.wire(&amp, &filter, &pitch, &glide);
        voice.init(rate);
    }
    void fill(int channels, int frames, float rate, float root, const std::function<float(int, int)>& value) {
        buffer.init(rate, channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) buffer.setData(size_t(c) * size_t(frames) + size_t(i), value(c, i));
        buffer.noteFrequency = root;
    }
    // One chunk; false when the voice ended.
    bool chunk(int n = 16, float cutoff = -1, float keyTracking = 1, float masterVolume = 1) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (voice.prepToGetSamples(n, masterVolume, 0, cutoff, keyTracking, 0, 0, 0.5f, 0, 0, 5)) return false;
        return !voice.getSamples(n, left.data(), right.data());
    }
};

}  // namespace

TEST(SamplerVoice, AdvancesByTheRateAndPitchRatio) {
    VoiceRig rig;
    rig.fill(1, 1000, 48000, 440, [](int, int i) { return float(i) / 1000; });
    rig.voice.start(69, 44100, 440, 1, &rig.buffer);
    EXPECT_EQ(rig.voice.cursor.increment, double(48000.0f / 44100.0f));
    ASSERT_TRUE(rig.chunk());
    EXPECT_NEAR(rig.voice.cursor.indexPoint, 16 * 48000.0 / 44100, 1e-5);
    // The last frame of the chunk reads the ramp at 15 increments, at full level.
    EXPECT_NEAR(rig.left[15], 15 * 48000.0 / 44100 / 1000, 1e-5);

    // An octave up reads twice as fast.
    rig.voice.start(81, 44100, 880, 1, &rig.buffer);
    EXPECT_NEAR(rig.voice.cursor.increment, 2 * 48000.0 / 44100, 1e-6);
}

TEST(SamplerVoice, LoopsWrapOncePerFrameAndReleaseLeavesTheLoopUnlessLoopingThrough) {
    VoiceRig rig;
    rig.fill(1, 1000, 44100, 440, [](int, int) { return 0.5f; });
    rig.buffer.isLooping = true;
    rig.buffer.loopStartPoint = 100;
    rig.buffer.loopEndPoint = 200;
    rig.voice.start(69, 44100, 440, 1, &rig.buffer);
    rig.voice.cursor.indexPoint = 199.5;
    ASSERT_TRUE(rig.chunk(1));
    EXPECT_DOUBLE_EQ(rig.voice.cursor.indexPoint, 100.5);

    for (bool through : {false, true}) {
        rig.amp.releaseSamples = 2756.25f;  // 1 s
        rig.voice.ampEnvelope.updateParams();
        rig.voice.start(69, 44100, 440, 1, &rig.buffer);
        rig.chunk();
        rig.voice.release(through);
        int chunks = 0;
        while (rig.chunk() && chunks < 10000) ++chunks;
        if (through) {
            EXPECT_NEAR(chunks, 2756, 2) << "loops until the release ends";
        } else {
            EXPECT_NEAR(chunks * 16, 1000 - 16, 16) << "plays on to the end point";
        }
    }
}

TEST(SamplerVoice, GlidesFromThePreviousNoteAtTheGlideRate) {
    VoiceRig rig;
    rig.fill(1, 200000, 44100, 440, [](int, int) { return 0.5f; });
    rig.glide = 1;  // s per octave
    const float c4 = CoreSampler::noteHz(60), c5 = CoreSampler::noteHz(72);
    rig.voice.start(60, 44100, c4, 1, &rig.buffer);
    EXPECT_EQ(rig.voice.glideSemitones, 0.0f) << "a first note has nothing to glide from";
    rig.voice.stop();
    rig.voice.start(72, 44100, c5, 1, &rig.buffer);
    EXPECT_NEAR(rig.voice.glideSemitones, -12.0f, 1e-4);
    int chunks = 0;
    while (rig.voice.glideSemitones != 0 && chunks < 5000) {
        rig.chunk();
        ++chunks;
    }
    EXPECT_NEAR(chunks, 44100.0 / 16, 1.0);  // one second of chunks
    // The pitch multiplier follows the glide: below the note while it runs.
    rig.voice.stop();
    rig.voice.start(60, 44100, c4, 1, &rig.buffer);
    rig.chunk();
    EXPECT_GT(rig.voice.cursor.multiplier, 1.9);

    // Intervals under 0.01 semitone do not glide.
    rig.voice.stop();
    rig.voice.start(60, 44100, c4 * std::pow(2.0f, 0.005f / 12), 1, &rig.buffer);
    EXPECT_EQ(rig.voice.glideSemitones, 0.0f);
}

TEST(SamplerVoice, FilterCutoffFollowsKeyTrackingAndItsEnvelopePausesWhileDisabled) {
    VoiceRig rig;
    rig.fill(1, 100000, 44100, 440, [](int, int) { return 0.1f; });
    struct Case {
        float keyTracking;
        int note;
        double cutoff;
    };
    const float multiple = 3;  // cutoff = base × (multiple + 1) with no envelope strength
    for (const Case& c : {Case{0, 40, 262.626 * 4}, Case{0, 90, 262.626 * 4}, Case{1, 40, CoreSampler::noteHz(40) * 4.0},
                          Case{1, 90, CoreSampler::noteHz(90) * 4.0}, Case{0.5f, 69, (262.626 + 0.5 * (440 - 262.626)) * 4}}) {
        rig.voice.start(unsigned(c.note), 44100, CoreSampler::noteHz(c.note), 1, &rig.buffer);
        rig.chunk(16, multiple, c.keyTracking);
        EXPECT_NEAR(rig.voice.leftFilter.lastCutoffHz, c.cutoff, c.cutoff * 1e-5) << c.keyTracking << " " << c.note;
        EXPECT_TRUE(rig.voice.isFilterEnabled);
    }

    rig.filter.attackSamples = 100;
    rig.voice.filterEnvelope.updateParams();
    rig.voice.start(60, 44100, CoreSampler::noteHz(60), 1, &rig.buffer);
    for (int i = 0; i < 10; ++i) rig.chunk(16, multiple);
    const float level = rig.voice.filterEnvelope.level();
    for (int i = 0; i < 10; ++i) rig.chunk(16, -1);
    EXPECT_FALSE(rig.voice.isFilterEnabled);
    EXPECT_EQ(rig.voice.filterEnvelope.level(), level) << "no steps while the filter is off";
    rig.chunk(16, multiple);
    EXPECT_GT(rig.voice.filterEnvelope.level(), level) << "resumes from where it stood";
}

TEST(SamplerVoice, MonoBuffersPlayOnBothSidesAndReadsPastTheLastFrameAreSilent) {
    VoiceRig rig;
    rig.fill(1, 64, 44100, 440, [](int, int i) { return std::sin(0.3f * float(i)); });
    rig.voice.start(69, 44100, 440, 1, &rig.buffer);
    rig.chunk();
    EXPECT_EQ(rig.left, rig.right);

    // Stereo, two frames: channel 1 holds large values that must never bleed into channel 0.
    rig.fill(2, 2, 44100, 440, [](int c, int) { return c == 0 ? 0.25f : 100.0f; });
    rig.buffer.endPoint = 1.5f;
    rig.voice.start(69, 44100, 440, 1, &rig.buffer);
    rig.voice.cursor.increment = 0.5;  // reads 0, 0.5, 1, 1.5
    rig.voice.volumeRampCurrent = 1;
    rig.voice.tempGain = 1;
    std::vector<float> l(4), r(4);
    rig.voice.isFilterEnabled = false;
    EXPECT_FALSE(rig.voice.getSamples(4, l.data(), r.data()));
    EXPECT_FLOAT_EQ(l[0], 0.25f);
    EXPECT_FLOAT_EQ(l[2], 0.25f);
    EXPECT_FLOAT_EQ(l[3], 0.125f) << "halfway to silence past the last frame";
    EXPECT_FLOAT_EQ(r[3], 50.0f);
    EXPECT_TRUE(rig.voice.getSamples(1, l.data(), r.data())) << "past the end point";
}

TEST(SamplerVoice, NoPitchOrPointReadsOutsideTheBuffer) {
    VoiceRig rig;
    rig.fill(2, 50, 44100, 440, [](int, int) { return 0.5f; });
    rig.buffer.isLooping = true;
    struct Case {
        double index, increment, loopStart, loopEnd;
    };
    for (const Case& c : {Case{-1e20, 1, 10, 20}, Case{0, 1e300, 10, 20}, Case{0, std::nan(""), 10, 20},
                          Case{10, 1, 40, 5}, Case{0, 3, -1e9, 1e9}, Case{45, -2, 10, 20}}) {
        rig.voice.start(69, 44100, 440, 1, &rig.buffer);
        rig.buffer.loopStartPoint = float(c.loopStart);
        rig.buffer.loopEndPoint = float(c.loopEnd);
        rig.voice.cursor.indexPoint = c.index;
        rig.voice.cursor.increment = c.increment;
        rig.voice.tempGain = rig.voice.volumeRampCurrent = 1;
        std::vector<float> l(256), r(256);
        rig.voice.getSamples(256, l.data(), r.data());
        for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::fabs(l[i]) <= 0.5f && std::fabs(r[i]) <= 0.5f) << i;
    }
}

// A sample whose value is its frame number reads back the cursor itself: inside a loop every read
// stays within the loop's points and moves by one step, or by one step less the loop's length at
// a wrap, wherever in a chunk the wrap falls.
TEST(SamplerVoice, LoopedReadsStayWithinTheLoopAtEveryPositionOfAChunk) {
    struct Case {
        float frequency;  // the root is 440: the step is frequency / 440
        float loopStart, loopEnd;
    };
    for (const Case& c : {Case{440, 100, 137}, Case{1013, 100, 137}, Case{2500, 100, 109}, Case{311, 40, 41.5f}}) {
        VoiceRig rig;
        rig.fill(1, 400, 44100, 440, [](int, int i) { return float(i); });
        rig.buffer.isLooping = true;
        rig.buffer.loopStartPoint = c.loopStart;
        rig.buffer.loopEndPoint = c.loopEnd;
        rig.voice.start(69, 44100, c.frequency, 1, &rig.buffer);
        const double step = double(c.frequency) / 440, length = double(c.loopEnd - c.loopStart);
        ASSERT_TRUE(rig.chunk());  // the volume ramps up over the first chunk
        std::vector<double> reads;
        for (int k = 0; k < 40; ++k) {
            ASSERT_TRUE(rig.chunk());
            reads.insert(reads.end(), rig.left.begin(), rig.left.end());
        }
        size_t wraps = 0;
        for (size_t i = 1; i < reads.size(); ++i) {
            if (reads[i - 1] < c.loopStart) continue;  // not in the loop yet
            EXPECT_LE(reads[i], c.loopEnd + 1e-3) << c.frequency << " at " << i;
            const double moved = reads[i] - reads[i - 1];
            const bool wrapped = std::fabs(moved - (step - length)) < 1e-3;
            EXPECT_TRUE(wrapped || std::fabs(moved - step) < 1e-3) << c.frequency << " at " << i << ": " << moved;
            wraps += wrapped;
        }
        EXPECT_GT(wraps, 2u) << c.frequency;
    }
}

// A voice whose sampler is at volume 0 adds nothing but keeps its place: raised again, it sounds
// where a voice heard all along would be, filter or not.
TEST(SamplerVoice, AVoiceAtVolumeZeroKeepsItsPlace) {
    for (const float cutoff : {-1.0f, 4.0f}) {
        VoiceRig heard, muted;
        for (VoiceRig* rig : {&heard, &muted}) {
            rig->fill(2, 500, 44100, 440, [](int c, int i) { return float(std::sin(0.05 * i + c)); });
            rig->buffer.isLooping = true;
            rig->buffer.loopStartPoint = 100;
            rig->buffer.loopEndPoint = 321;
            rig->voice.start(69, 44100, 1234, 1, &rig->buffer);
        }
        for (int k = 0; k < 50; ++k) {
            ASSERT_TRUE(heard.chunk(16, cutoff, 1, 1));
            ASSERT_TRUE(muted.chunk(16, cutoff, 1, 0));
            EXPECT_EQ(testsupport::peak(muted.left), 0.0f) << cutoff;
        }
        EXPECT_EQ(muted.voice.cursor.indexPoint, heard.voice.cursor.indexPoint) << cutoff;
        ASSERT_TRUE(heard.chunk(16, cutoff));
        ASSERT_TRUE(muted.chunk(16, cutoff));
        if (cutoff < 0) {
            EXPECT_EQ(muted.left, heard.left);  // a filter fed silence holds other state
        }
    }
}

// Runs read inside the sample give, bit for bit, the interpolation written out one frame at a
// time: gain ((1 - f) c[k] + f c[k + 1]) in double, rounded to float, the level ramping to its
// target over each chunk, in chunks of uneven length (mono reads two frames at a time).
TEST(SamplerVoice, RunsMatchTheFrameByFrameInterpolationExactly) {
    struct Case {
        int channels;
        float frequency;  // the root is 440
        float sustain;
    };
    const Case cases[] = {{1, 440, 1}, {1, 163.1f, 0.7f}, {1, 1733.9f, 0.31f}, {2, 440, 1},
                          {2, 251.7f, 0.7f}, {2, 2170.3f, 0.55f}};
    const int lengths[] = {16, 7, 16, 13, 1, 16, 2, 15, 16, 3};
    for (const Case& c : cases) {
        VoiceRig rig;
        rig.amp.sustainFraction = c.sustain;
        rig.voice.ampEnvelope.updateParams();
        rig.fill(c.channels, 20000, 44100, 440, [](int ch, int i) { return float(std::sin(0.013 * i + ch) * 0.9); });
        rig.voice.start(69, 44100, c.frequency, 0.8f, &rig.buffer);
        const float* c0 = rig.buffer.data.get();
        const float* c1 = c.channels > 1 ? c0 + 20000 : c0;
        const double step = rig.voice.cursor.increment;
        double index = 0;
        float level = 0;
        for (int round = 0; round < 12; ++round)
            for (int n : lengths) {
                ASSERT_TRUE(rig.chunk(n));
                const float increment = (c.sustain - level) / float(n);
                for (int j = 0; j < n; ++j) {
                    level += increment;
                    const double gain = double(0.8f * level);
                    const size_t k = size_t(index);
                    const double f = index - double(k);
                    const float l = float(gain * ((1.0 - f) * c0[k] + f * c0[k + 1]));
                    const float r = float(gain * ((1.0 - f) * c1[k] + f * c1[k + 1]));
                    index += step;
                    ASSERT_EQ(rig.left[size_t(j)], l) << c.channels << " " << c.frequency << " frame " << j;
                    ASSERT_EQ(rig.right[size_t(j)], r) << c.channels << " " << c.frequency << " frame " << j;
                }
            }
        EXPECT_EQ(rig.voice.cursor.indexPoint, index);
    }
}
