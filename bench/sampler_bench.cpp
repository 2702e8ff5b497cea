// deps: sampler
// (1) The sampler kernel rendering 1 or 64 sounding voices in 256-frame calls (voice filter off or
// on), next to a bare linear-interpolation loop over the same stereo float samples at the same
// rates, timed in the same iterations ("x_bare_lerp" = kernel time / loop time).
// (2) WavPack decoding into an engine, next to the wavpack tools' own decoder ("wvunpack -q")
// decoding the same file in the same run ("x_wvunpack" = our time / its time; it includes
// starting the program and writing its output, which is why the file is long).
// (3) Loading a set of many regions over few files, next to decoding each file once.
// (4) Loading every sound of the default sound set, and the slowest of them (skipped without it).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SamplerBenchSupport.h"
#include "platform/foundation/OSLog.h"
#include "sampler/table/AssetLocations.h"
#include "sampler/SamplerData.h"
#include "sampler/SamplerDSP.h"
#include "sampler/SamplerEntryPoints.h"
#include "sampler/table/SoundTable.h"

using namespace tessaly;
using clock_type = std::chrono::steady_clock;

namespace {

// Length of each voice's sample in frames, 262,144 or about 5.9 seconds at 44.1 kHz. It is also
// the distance between the two channels in a voice's buffer.
constexpr int kFrames = 1 << 18;

void samplerRender(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    const bool filter = state.range(1) != 0;
    const int voices = int(state.range(2));
    SamplerDSP kernel;
    kernel.init(2, 44100);
    auto engine = std::make_unique<CoreSampler>();
    // These buffers live until the function returns because the baseline loop reads the same
    // samples that the engine was given.
    std::vector<std::vector<float>> data(voices);
    for (int v = 0; v < voices; ++v) {
        auto d = samplerbench::loopingNoiseVoice(v, data[size_t(v)], kFrames);
        engine->loadSampleData(d);
    }
    // The key map is built once all samples are loaded and before the engine is handed over. The
    // move leaves the local pointer null, so later code reaches the engine through the kernel.
    engine->buildKeyMap();
    kernel.updateCoreSampler(std::move(engine));
    kernel.setParameter(samplerFilterEnable, filter ? 1.0f : 0.0f, false);

    std::vector<float> left(frames), right(frames), loopLeft(frames), loopRight(frames);
    platform::AudioBufferList list;
    list.mNumberBuffers = 2;
    // Each buffer carries one channel and its size is in bytes: 256 frames of 4-byte floats make
    // 1,024.
    list.mBuffers[0] = {1, frames * 4, left.data()};
    list.mBuffers[1] = {1, frames * 4, right.data()};
    kernel.outputBufferList = &list;
    platform::AudioTimeStamp ts;
    auto notes = samplerbench::noteOns(voices);
    // One untimed call delivers the note-ons and starts the voices. The timed calls pass no
    // events, so they measure sustained rendering alone.
    kernel.processWithEvents(&ts, frames, &notes[0]);
    ts.mSampleTime += frames;

    // The baseline: the same buffers, read at the same increments, summed into two channels.
    std::vector<double> index(voices, 0.0), increment(voices);
    // Playback speed relative to key 60, doubling every 12 keys: key 72 gives 2.0 and key 48 gives
    // 0.5.
    for (int v = 0; v < voices; ++v) increment[size_t(v)] = std::pow(2.0, double(samplerbench::kFirstKey + v - 60) / 12);
    const CoreSampler& playing = *kernel.currentEngine();
    std::chrono::nanoseconds kernelTime{0}, loopTime{0};
    const auto bareLerp = [&] {
        std::fill(loopLeft.begin(), loopLeft.end(), 0.0f);
        std::fill(loopRight.begin(), loopRight.end(), 0.0f);
        for (int v = 0; v < voices; ++v) {
            const float* d0 = data[size_t(v)].data();
            const float* d1 = d0 + kFrames;
            double x = index[size_t(v)];
            const double step = increment[size_t(v)];
            for (uint32_t i = 0; i < frames; ++i) {
                // Splits the position into a whole index and a fraction: at 10.25 the result is
                // 0.75 of sample 10 plus 0.25 of sample 11.
                const size_t k = size_t(x);
                const double f = x - double(k);
                loopLeft[i] += float((1.0 - f) * d0[k] + f * d0[k + 1]);
                loopRight[i] += float((1.0 - f) * d1[k] + f * d1[k + 1]);
                x += step;
                // The interpolation reads one sample past k, so the position restarts before the
                // end. The highest k is 262,141, and k + 1 stays inside the channel.
                if (x >= kFrames - 2) x = 0;
            }
            // The position is kept for the next call, so the loop moves through the whole sample
            // as a playing voice does and does not reread one cached stretch.
            index[size_t(v)] = x;
        }
        // Makes the compiler treat the output as read, so the summing cannot be optimised away.
        benchmark::ClobberMemory();
    };
    const auto render = [&] {
        kernel.processWithEvents(&ts, frames, nullptr);
        benchmark::ClobberMemory();
    };
    bool kernelFirst = true;
    for (auto _ : state) {
        // Whichever reads a chunk of the samples first pays its cache misses: take turns.
        const auto t0 = clock_type::now();
        kernelFirst ? render() : bareLerp();
        const auto t1 = clock_type::now();
        kernelFirst ? bareLerp() : render();
        const auto t2 = clock_type::now();
        // The first interval belongs to whichever side ran first, so both sums must read the flag
        // before it is flipped.
        kernelTime += kernelFirst ? t1 - t0 : t2 - t1;
        loopTime += kernelFirst ? t2 - t1 : t1 - t0;
        kernelFirst = !kernelFirst;
        ts.mSampleTime += frames;
    }
    int sounding = 0;
    for (const auto& v : playing.voice) sounding += v.noteNumber >= 0;
    // The cost is divided by the requested number of voices, so a voice that stopped early would
    // make the result look too cheap.
    if (sounding != voices) state.SkipWithError("voices ended during the run");
    // Counts one unit per voice, frame and channel: 1,000 iterations of 256 frames with 64 voices
    // give 32,768,000.
    const double voiceSamples = double(state.iterations()) * frames * 2 * voices;
    state.counters["ns_per_voice_frame_channel"] = double(kernelTime.count()) / voiceSamples;
    state.counters["x_bare_lerp"] = loopTime.count() ? double(kernelTime.count()) / double(loopTime.count()) : 0;
}

void writeStereoWavPack(const std::string& path, int frames);

std::string writeLongWavPack() {
    const std::string path = (std::filesystem::temp_directory_path() / "tessaly-bench-decode.wv").string();
    // The file stays in the temporary folder and later runs reuse it as it is. After a change to
    // the signal or its length, delete it so that it is encoded again.
    if (!std::filesystem::exists(path)) writeStereoWavPack(path, 44100 * 60);  // one minute of 16-bit audio
    return path;
}

// Synthesises interleaved stereo and encodes it into memory, then writes the file in one go. The
// left channel peaks at no more than 15,000 and the right at 9,000, within the 16-bit range.
void writeStereoWavPack(const std::string& path, int frames) {
    std::vector<int32_t> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The square is taken in 64 bits because i * i overflows a 32-bit int from i = 46,341, and
        // the one-minute file goes up to 2,645,999.
        samples[size_t(i) * 2] = int32_t(12000 * std::sin(0.031 * i) + 3000 * std::sin(0.0007 * double((int64_t(i) * i) % 100000)));
        samples[size_t(i) * 2 + 1] = int32_t(9000 * std::sin(0.047 * i));
    }
    std::vector<uint8_t> bytes;
    // WavPack hands back the pointer given at opening as id, here the byte vector, and takes a
    // nonzero return as success. The lambda captures nothing, so it converts to the plain function
    // pointer the library expects.
    auto sink = [](void* id, void* d, int32_t n) -> int {
        auto* v = static_cast<std::vector<uint8_t>*>(id);
        v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + n);
        return 1;
    };
    WavpackContext* wpc = WavpackOpenFileOutput(sink, &bytes, nullptr);
    WavpackConfig config{};
    config.bytes_per_sample = 2;
    config.bits_per_sample = 16;
    config.num_channels = 2;
    // Bits 0 and 1 mark the front left and front right channels.
    config.channel_mask = 3;
    config.sample_rate = 44100;
    WavpackSetConfiguration64(wpc, &config, frames, nullptr);
    WavpackPackInit(wpc);
    // The count is in frames, not single values, although the buffer holds two values a frame.
    // Flushing afterwards writes out the last, partly filled block.
    WavpackPackSamples(wpc, samples.data(), uint32_t(frames));
    WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void wavPackDecode(benchmark::State& state) {
    const std::string path = writeLongWavPack();
    const std::string out = (std::filesystem::temp_directory_path() / "tessaly-bench-decode.wav").string();
    // The -y option lets every iteration overwrite the previous output without a prompt, and the
    // quotes allow spaces in the temporary folder's path.
    const std::string command = "wvunpack -q -y \"" + path + "\" -o \"" + out + "\" >/dev/null 2>&1";
    std::chrono::nanoseconds oursTime{0}, toolTime{0}, plainTime{0};
    double frames = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        CoreSampler engine;
        SampleFileDescriptor d;
        d.path = path.c_str();
        tyCoreSamplerLoadCompressedFile(&engine, &d);
        benchmark::DoNotOptimize(engine.sampleBufferList.data());
        const auto t1 = clock_type::now();
        {
            char error[80];
            WavpackContext* w = WavpackOpenFileInput(path.c_str(), error, OPEN_2CH_MAX, 0);
            // 8,192 values hold 4,096 stereo frames, the amount asked for in each call. The loop
            // ends when the library returns no more frames, and the decoded samples are discarded,
            // so this measures the library alone.
            std::vector<int32_t> chunk(8192);
            while (WavpackUnpackSamples(w, chunk.data(), 4096) > 0) {
            }
            WavpackCloseFile(w);
        }
        const auto tPlain = clock_type::now();
        plainTime += tPlain - t1;
        const int status = std::system(command.c_str());
        const auto t2 = clock_type::now();
        // The check comes before front() below, which must not be called on an empty list.
        if (engine.sampleBufferList.empty() || status != 0) {
            state.SkipWithError("decoding failed (is wvunpack installed?)");
            break;
        }
        frames += engine.sampleBufferList.front()->sampleCount;
        oursTime += t1 - t0;
        // The tool's interval starts after the plain library pass, so that pass is not charged to
        // it.
        toolTime += t2 - tPlain;
    }
    std::filesystem::remove(out);
    // Frames per nanosecond times 1,000 is millions of frames per second: 2,646,000 frames in 10
    // ms give 264.6.
    state.counters["Mframes_per_s"] = oursTime.count() ? frames / double(oursTime.count()) * 1e3 : 0;
    state.counters["wvunpack_Mframes_per_s"] = toolTime.count() ? frames / double(toolTime.count()) * 1e3 : 0;
    state.counters["library_Mframes_per_s"] = plainTime.count() ? frames / double(plainTime.count()) * 1e3 : 0;
    state.counters["x_wvunpack"] = toolTime.count() ? double(oursTime.count()) / double(toolTime.count()) : 0;
}

void loadDefaultSoundSet(benchmark::State& state) {
    const std::string table = AssetLocations::soundTablePath();
    if (!std::filesystem::exists(table)) {
        state.SkipWithError("no default sound set");
        return;
    }
    // An empty sink drops log records during the loads, so printing them does not add to the
    // times. It is replaced again after the loop.
    platform::setOSLogSink([](const platform::OSLogRecord&) {});
    std::chrono::nanoseconds total{0}, slowest{0};
    size_t sounds = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        const DBFileReader reader(platform::URL::fileURLWithPath(table));
        // Reset on every pass, so the counter shows the sounds of one pass and not the sum of all
        // of them.
        sounds = 0;
        for (const auto& row : *reader.dbFileData()) {
            // Rows that yield no sound definition are passed over and not counted.
            if (auto sound = SFZDefinition::make(row, AssetLocations::sfzFolderPath())) {
                const auto s0 = clock_type::now();
                SamplerData data(sound->url);
                benchmark::DoNotOptimize(data.coreDataRef());
                // Taken while data is still alive, so the slowest time excludes freeing the sound,
                // whereas the total includes it. The maximum runs over all passes.
                slowest = std::max<std::chrono::nanoseconds>(slowest, clock_type::now() - s0);
                ++sounds;
            }
        }
        total += clock_type::now() - t0;
    }
    platform::setOSLogSink({});
    state.counters["sounds"] = double(sounds);
    state.counters["seconds_slowest_sound"] = double(slowest.count()) / 1e9;
    state.counters["seconds_whole_set"] = double(total.count()) / 1e9 / double(state.iterations());
}

// A 360-region set over 40 two-second files (nine regions a file, as a multi-sampled piano
// has), next to decoding each of the 40 files once into an engine in the same iterations
// ("x_decode_once" = load time / that time).
void loadManyRegionsOverFewFiles(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessaly-bench-regions";
    std::filesystem::create_directories(folder);
    const std::string first = (folder / "s0.wv").string();
    // Only the first file is encoded; the other 39 are copies under their own names. The loader
    // thus sees 40 separate paths with equal decoding cost.
    if (!std::filesystem::exists(first)) writeStereoWavPack(first, 88200);
    std::string text;
    for (int f = 0; f < 40; ++f) {
        const std::string name = "s" + std::to_string(f) + ".wv";
        if (f > 0 && !std::filesystem::exists(folder / name))
            std::filesystem::copy_file(first, folder / name);
        // Each file covers two keys, split into nine velocity bands of 14. File 3 takes keys 26
        // and 27, and its band v = 2 covers velocities 28 to 41; the last band ends at 125.
        for (int v = 0; v < 9; ++v)
            text += "<group> lokey=" + std::to_string(20 + 2 * f) + " hikey=" + std::to_string(21 + 2 * f) +
                    " pitch_keycenter=" + std::to_string(20 + 2 * f) + "\n<region> lovel=" + std::to_string(v * 14) +
                    " hivel=" + std::to_string(v * 14 + 13) + " sample=" + name + "\n";
    }
    const std::string sfz = (folder / "set.sfz").string();
    // The temporary stream closes at the end of the statement, so the set is complete on disk
    // before it is loaded. Unlike the audio files, it is rewritten on every run.
    std::ofstream(sfz) << text;
    platform::setOSLogSink([](const platform::OSLogRecord&) {});
    std::chrono::nanoseconds loadTime{0}, onceTime{0};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        SamplerData data(platform::URL::fileURLWithPath(sfz));
        benchmark::DoNotOptimize(data.coreDataRef());
        const auto t1 = clock_type::now();
        CoreSampler engine;
        // All 40 files go into one engine, so the baseline also keeps every decoded sample in
        // memory, as a loaded set does.
        for (int f = 0; f < 40; ++f) {
            const std::string path = (folder / ("s" + std::to_string(f) + ".wv")).string();
            SampleFileDescriptor d;
            d.path = path.c_str();
            tyCoreSamplerLoadCompressedFile(&engine, &d);
        }
        benchmark::DoNotOptimize(engine.sampleBufferList.data());
        const auto t2 = clock_type::now();
        loadTime += t1 - t0;
        onceTime += t2 - t1;
    }
    platform::setOSLogSink({});
    state.counters["x_decode_once"] = onceTime.count() ? double(loadTime.count()) / double(onceTime.count()) : 0;
}

}  // namespace

// The arguments follow the order read by samplerRender: one voice and then 64 without the filter,
// then 64 with it. The middle case is the reference for both the voice count and the filter's
// cost.
BENCHMARK(samplerRender)->ArgNames({"frames", "filter", "voices"})->Args({256, 0, 1})->Args({256, 0, 64})->Args({256, 1, 64});
BENCHMARK(wavPackDecode)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(loadManyRegionsOverFewFiles)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(loadDefaultSoundSet)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
