#pragma once
// The flat entry points through which sampler engines are created, filled with samples, keyed
// and handed to a sampler kernel. All run on the caller's (loading) thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/Bridge.h"
#include "sampler/CoreSampler.h"
#include "sampler/SampleDescriptors.h"

namespace tessaly {

using CoreSamplerRef = CoreSampler*;

// A new engine with its defaults, not yet initialised; the caller owns it until it is handed over.
CoreSamplerRef tyCoreSamplerCreate();
void tyCoreSamplerLoadData(CoreSamplerRef engine, SampleDataDescriptor* descriptor);
// Decodes a WavPack file (at most two channels) and loads it. A file that cannot be opened or
// decoded prints "Wavpack error loading <path>: <reason>" and loads nothing.
void tyCoreSamplerLoadCompressedFile(CoreSamplerRef engine, SampleFileDescriptor* descriptor);
void tyCoreSamplerBuildSimpleKeyMap(CoreSamplerRef engine);
void tyCoreSamplerBuildKeyMap(CoreSamplerRef engine);
// The kernel owns the engine from here on. A handle that is not a sampler kernel frees the engine.
void tySamplerUpdateCoreSampler(DSPRef kernel, CoreSamplerRef engine);

// A decoded WavPack file: at most two channels of finite floats, channel after channel
// (channel c starts at c × frameCount).
struct DecodedSamples {
    float sampleRate = 0;
    int32_t channelCount = 0;
    int32_t frameCount = 0;
    std::unique_ptr<float[]> samples;
};

// Reads a regular file whole and decodes it. Integer samples are scaled by 1 / 2^(bits - 1), float
// samples are taken as they are. A truncated or damaged stream gives the frames that decoded.
// False, with the reason, when the file is not a regular file, cannot be read, is not WavPack,
// or its header is unusable (no channels, no rate, more frames than a sample holds).
bool decodeWavPackFile(const std::string& path, DecodedSamples& out, std::string& reason);
// The same from bytes in memory.
bool decodeWavPack(const uint8_t* bytes, size_t size, DecodedSamples& out, std::string& reason);
// Loads samples decoded beforehand (as tyCoreSamplerLoadCompressedFile does once it has decoded
// `path`, which names them in a message).
void loadDecodedSamples(CoreSamplerRef engine, const SampleDescriptor& descriptor, DecodedSamples&& decoded,
                        const char* path);

}  // namespace tessaly
