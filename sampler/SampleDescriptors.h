#pragma once
// The records through which regions and decoded samples reach a sampler engine.
#include <cstdint>

namespace tessaly {

// One region.
struct SampleDescriptor {
    int32_t noteNumber = 60;
    float noteFrequency = 261.62558f;
    int32_t minimumNoteNumber = 0;
    int32_t maximumNoteNumber = 127;
    // Inclusive; a negative bound turns the velocity test off.
    int32_t minimumVelocity = 0;
    int32_t maximumVelocity = 127;
    bool isLooping = false;
    // Frames, or a fraction of the end point when <= 1; a loop end of 0 is the last frame.
    float loopStartPoint = 0;
    float loopEndPoint = 0;
    // Frames; 0 is the first and the last frame.
    float startPoint = 0;
    float endPoint = 0;
};

// Decoded samples; `data` is borrowed for the call.
struct SampleDataDescriptor {
    SampleDescriptor sampleDescriptor;
    float sampleRate = 44100;
    bool isInterleaved = false;
    int32_t channelCount = 1;
    int32_t sampleCount = 0;
    // channelCount × sampleCount floats: interleaved, or channel after channel.
    const float* data = nullptr;
};

// A WavPack file to decode; `path` is borrowed for the call.
struct SampleFileDescriptor {
    SampleDescriptor sampleDescriptor;
    const char* path = nullptr;
};

}  // namespace tessaly
