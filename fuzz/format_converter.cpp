// deps: files platform_media
// max_len: 16384 (an audio file's headers and a few thousand frames)
// The format converter on any input: once into linear PCM (WAVE, AIFF or CAF) and once into AAC
// in M4A, with options drawn from the input. Each conversion must report exactly once, in time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "files/FormatConverter.h"
#include "fuzz/FuzzFiles.h"

using namespace tessaly;

namespace {
void convert(const std::string& input, const std::string& output, const FormatConverter::Options& options) {
    std::mutex mutex;
    std::condition_variable reported;
    int reports = 0;
    FormatConverter::make(platform::URL(input), platform::URL(output), options)
        ->start([&](const std::optional<platform::Error>&) {
            std::lock_guard lock(mutex);
            ++reports;
            reported.notify_all();
        });
    std::unique_lock lock(mutex);
    // A conversion that never reports is a hang: fail loudly.
    if (!reported.wait_for(lock, std::chrono::seconds(60), [&] { return reports > 0; })) std::abort();
    lock.unlock();
    // A second report would come soon after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
    if (reports != 1) std::abort();
    fuzzfiles::remove(output);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeInput(data, size);
    const uint64_t h = fuzzfiles::hash(data, size);
    FormatConverter::Options options;
    static const double rates[] = {0, 8000, 44100, 96000};
    static const uint32_t depths[] = {0, 8, 16, 24, 32};
    static const uint32_t channels[] = {0, 1, 2, 6};
    if (rates[h % 4] > 0) options.sampleRate = rates[h % 4];
    if (depths[(h >> 2) % 5] > 0) options.bitDepth = depths[(h >> 2) % 5];
    if ((h >> 5) & 1) options.bitDepthRule = FormatConverter::BitDepthRule::any;
    if (channels[(h >> 6) % 4] > 0) options.channels = channels[(h >> 6) % 4];
    static const char* const pcm[] = {"wav", "aif", "caf"};
    convert(path, fuzzfiles::folder() + "/out." + pcm[(h >> 8) % 3], options);
    options.bitDepth.reset();
    convert(path, fuzzfiles::folder() + "/out.m4a", options);
    fuzzfiles::remove(path);
    return 0;
}
