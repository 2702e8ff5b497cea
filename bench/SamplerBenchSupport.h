// deps: sampler
#pragma once
// Voices for the sampler benchmarks: one looping stereo noise region per voice, each answering
// one key, and the note-ons that start them all in one render call.
#include <random>
#include <vector>

#include "sampler/CoreSampler.h"
#include "sampler/SampleDescriptors.h"
#include "platform/units/RenderEvents.h"

namespace samplerbench {

constexpr int kFirstKey = 30;

// Region of voice `v` (key kFirstKey + v) over `frames` stereo frames of noise kept in `samples`,
// which must outlive the load.
inline tessaly::SampleDataDescriptor loopingNoiseVoice(int v, std::vector<float>& samples, int frames) {
    std::mt19937 gen{unsigned(v)};
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    samples.resize(size_t(frames) * 2);
    for (auto& x : samples) x = dist(gen);
    tessaly::SampleDataDescriptor d;
    d.sampleDescriptor.noteNumber = 60;
    d.sampleDescriptor.noteFrequency = tessaly::CoreSampler::noteHz(60);
    d.sampleDescriptor.minimumNoteNumber = d.sampleDescriptor.maximumNoteNumber = kFirstKey + v;
    d.sampleDescriptor.isLooping = true;  // sounds for the whole run
    d.sampleDescriptor.loopStartPoint = 2;
    d.sampleDescriptor.loopEndPoint = float(frames - 2);
    d.sampleRate = 44100;
    d.channelCount = 2;
    d.sampleCount = frames;
    d.data = samples.data();
    return d;
}

// A linked list of note-ons at velocity 100 for keys kFirstKey ... kFirstKey + count - 1.
inline std::vector<platform::AURenderEvent> noteOns(int count) {
    std::vector<platform::AURenderEvent> notes(static_cast<size_t>(count));
    for (int v = 0; v < count; ++v) {
        auto& e = notes[size_t(v)].MIDI;
        e.eventType = platform::AURenderEventType::MIDI;
        e.length = 3;
        e.data[0] = 0x90;
        e.data[1] = uint8_t(kFirstKey + v);
        e.data[2] = 100;
        e.next = v + 1 < count ? &notes[size_t(v + 1)] : nullptr;
    }
    return notes;
}

}  // namespace samplerbench
