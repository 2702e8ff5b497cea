#pragma once
// Fixtures for the sampler tests: WavPack and WAV files written from generated samples, engines
// filled from arrays, and a kernel driven directly with buffers and MIDI events.
#include <sndfile.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernels/DSPBase.h"
#include "platform/audio/Buffer.h"
#include "platform/audio/Time.h"
#include "platform/units/RenderEvents.h"
#include "sampler/CoreSampler.h"
#include "sampler/SamplerDSP.h"
#include "tests/testsupport/Scratch.h"

namespace testsupport {

using namespace tessaly;

// Interleaved integer (or float bit pattern) samples into a WavPack stream.
inline std::vector<uint8_t> encodeWavPack(const std::vector<int32_t>& interleaved, int channels, int rate, int bits,
                                          bool isFloat = false) {
    std::vector<uint8_t> out;
    auto sink = [](void* id, void* data, int32_t count) -> int {
        auto* v = static_cast<std::vector<uint8_t>*>(id);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
        return 1;
    };
    WavpackContext* wpc = WavpackOpenFileOutput(sink, &out, nullptr);
    WavpackConfig config{};
    config.bytes_per_sample = isFloat ? 4 : (bits + 7) / 8;
    config.bits_per_sample = bits;
    config.num_channels = channels;
    config.channel_mask = channels == 1 ? 4 : (channels == 2 ? 3 : (1 << channels) - 1);
    config.sample_rate = rate;
    if (isFloat) config.float_norm_exp = 127;
    const uint32_t frames = uint32_t(interleaved.size() / size_t(channels));
    WavpackSetConfiguration64(wpc, &config, frames, nullptr);
    WavpackPackInit(wpc);
    std::vector<int32_t> copy = interleaved;
    WavpackPackSamples(wpc, copy.data(), frames);
    WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    return out;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Float samples, channel after channel, into a WAV file of the given subtype (SF_FORMAT_PCM_16, _FLOAT, ...).
inline void writeWav(const std::string& path, const std::vector<std::vector<float>>& channels, int rate,
                     int subtype = SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(channels.size());
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    sf_writef_float(f, interleaved.data(), sf_count_t(frames));
    sf_close(f);
}

// A set playing a steady +0.25 on every key for ten seconds ("dc.sfz" over "dc.wav" in `dir`), so
// that a note's onset is its first sample above silence. Gives the set's path.
inline std::string dcSamplerSet(const ScratchDir& dir) {
    writeWav(dir.path("dc.wav"), {std::vector<float>(441000, 0.25f)}, 44100, SF_FORMAT_FLOAT);
    return dir.write("dc.sfz", "<region> lokey=0 hikey=127 pitch_keycenter=60 sample=dc.wav\n");
}

// A mono region over the whole key range by default.
inline SampleDescriptor region(int root = 60, int lo = 0, int hi = 127, int loVel = 0, int hiVel = 127) {
    SampleDescriptor d;
    d.noteNumber = root;
    d.noteFrequency = CoreSampler::noteHz(root);
    d.minimumNoteNumber = lo;
    d.maximumNoteNumber = hi;
    d.minimumVelocity = loVel;
    d.maximumVelocity = hiVel;
    return d;
}

inline void load(CoreSampler& engine, const std::vector<float>& mono, SampleDescriptor d, float rate = 44100) {
    SampleDataDescriptor data;
    data.sampleDescriptor = d;
    data.sampleRate = rate;
    data.channelCount = 1;
    data.sampleCount = int32_t(mono.size());
    data.data = mono.data();
    engine.loadSampleData(data);
}

// Renders an engine in 16-frame chunks, as the kernel does.
struct StereoOut {
    std::vector<float> left, right;
};
inline StereoOut renderEngine(CoreSampler& e, size_t frames) {
    StereoOut o{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    for (size_t at = 0; at < frames; at += 16) {
        const unsigned n = unsigned(std::min<size_t>(16, frames - at));
        float* buffers[2] = {o.left.data() + at, o.right.data() + at};
        e.render(2, n, buffers);
    }
    return o;
}

// A MIDI message at a frame counted from the start of a render.
struct TimedMessage {
    uint32_t frame;
    uint8_t status, data1, data2;
};

// The largest difference between a take and a reference, as a fraction of the reference's peak.
inline double worstDifference(const std::vector<float>& take, const std::vector<float>& reference) {
    double worst = 0, peak = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        peak = std::max(peak, double(std::fabs(reference[i])));
        worst = std::max(worst, i < take.size() ? double(std::fabs(take[i] - reference[i])) : 1e30);
    }
    return peak > 0 ? worst / peak : worst;
}

// Drives a kernel without an audio unit: two (or `channels`) output channels, events in time order.
class KernelDriver {
public:
    explicit KernelDriver(DSPBase& k, int channels = 2, double rate = 44100, size_t maxFrames = 4096)
        : kernel(k), out(size_t(channels)) {
        kernel.init(channels, rate);
        list.mNumberBuffers = uint32_t(channels);
        // Room made up front, so that a render under the allocation counter allocates nothing here.
        events.reserve(1024);
        for (auto& c : out) c.reserve(maxFrames);
    }
    // Queues a MIDI event (three bytes unless `length` says less) at a frame of the next render call.
    void midi(uint8_t status, uint8_t d1, uint8_t d2, uint32_t frame = 0, uint16_t length = 3) {
        platform::AURenderEvent e{};
        e.MIDI.eventType = platform::AURenderEventType::MIDI;
        e.MIDI.eventSampleTime = sampleTime + frame;
        e.MIDI.length = length;
        e.MIDI.data[0] = status;
        e.MIDI.data[1] = d1;
        e.MIDI.data[2] = d2;
        events.push_back(e);
    }
    // Renders `frames` and returns the channels.
    const std::vector<std::vector<float>>& render(uint32_t frames) {
        for (size_t c = 0; c < out.size(); ++c) {
            out[c].assign(frames, 123.0f);  // garbage the kernel must overwrite
            list.mBuffers[c] = {1, frames * 4, out[c].data()};
        }
        for (size_t i = 0; i + 1 < events.size(); ++i) events[i].head.next = &events[i + 1];
        platform::AudioTimeStamp ts;
        ts.mSampleTime = double(sampleTime);
        kernel.outputBufferList = &list;
        kernel.processWithEvents(&ts, frames, events.empty() ? nullptr : &events[0]);
        events.clear();
        sampleTime += frames;
        return out;
    }
    // Renders `frames` in calls of `block` frames and returns every channel.
    std::vector<std::vector<float>> renderChannels(size_t frames, uint32_t block) {
        std::vector<std::vector<float>> all(out.size());
        for (size_t done = 0; done < frames;) {
            const uint32_t n = uint32_t(std::min<size_t>(block, frames - done));
            const auto& o = render(n);
            for (size_t c = 0; c < o.size(); ++c) all[c].insert(all[c].end(), o[c].begin(), o[c].end());
            done += n;
        }
        return all;
    }
    // The same, each message queued in the call that holds its frame.
    std::vector<std::vector<float>> renderChannels(size_t frames, uint32_t block, const std::vector<TimedMessage>& messages) {
        std::vector<std::vector<float>> all(out.size());
        for (size_t done = 0; done < frames;) {
            const uint32_t n = uint32_t(std::min<size_t>(block, frames - done));
            for (const auto& m : messages)
                if (m.frame >= done && m.frame < done + n) midi(m.status, m.data1, m.data2, uint32_t(m.frame - done));
            const auto& o = render(n);
            for (size_t c = 0; c < o.size(); ++c) all[c].insert(all[c].end(), o[c].begin(), o[c].end());
            done += n;
        }
        return all;
    }
    // Renders `frames` in calls of `block` frames and returns all of channel c.
    std::vector<float> renderLong(size_t frames, uint32_t block = 512, size_t c = 0) {
        return std::move(renderChannels(frames, block)[c]);
    }

    DSPBase& kernel;
    std::vector<std::vector<float>> out;
    platform::AudioBufferList list;
    std::vector<platform::AURenderEvent> events;
    int64_t sampleTime = 0;
};

}  // namespace testsupport
