#pragma once
// Reading a sound file into one channel of float samples at the engine's rate: the wavetable
// loaders of the file-backed nodes share it.
#include <optional>
#include <vector>

#include "engine/Log.h"
#include "platform/files/ExtAudioFile.h"

namespace tessaly {

// The file's samples (mono or stereo files only), converted to one float channel at the
// engine's sample rate. Every failure is logged at `where` and gives nullopt; a file whose
// converted byte size does not fit 32 bits is refused with `tooLongText`.
std::optional<std::vector<float>> readMonoSamplesAtEngineRate(const platform::URL& url, const LogLocation& where,
                                                              const char* tooLongText);

}  // namespace tessaly
