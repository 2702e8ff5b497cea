// deps: files platform_media
// Conversion throughput of 10 s of 44.1 kHz stereo audio: WAVE 16-bit to CAF float (extended
// audio file) and to CAF 24-bit (format converter), and WAVE to AAC in M4A, each timed in the same
// iterations as `sox` / `ffmpeg` doing the same conversion, and the converter's same-format copy
// against `cp` ("x_tool" = our time / tool time; the tools' times include starting their process).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/FormatConverter.h"
#include "platform/files/AudioFile.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/dsp/Constants.h"
#include "platform/files/PCMCodec.h"

using namespace platform;
using clock_type = std::chrono::steady_clock;

namespace {

// Ten seconds at 44,100 frames a second. It sizes the input file and is also the frame count
// behind frames_per_s, so the two change together.
constexpr uint32_t kFrames = 441000;

// Owns a temporary directory holding in.wav, the one input that the benchmarks share. Outputs are
// written beside it and go with the directory in the destructor.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        dir = ::mkdtemp(buf.data());
        auto format = AVAudioFormat::standard(44100, 2);
        auto buffer = AVAudioPCMBuffer::make(*format, kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) {
            buffer->floatChannelData()[0][i] = float(0.5 * std::sin(platform::dsp::kTwoPi * 440 * i / 44100.0));
            buffer->floatChannelData()[1][i] = float(0.3 * std::sin(platform::dsp::kTwoPi * 1000 * i / 44100.0));
        }
        // The samples were written straight into channel memory, which doesn't tell the buffer how
        // many frames are valid; write goes by this length.
        buffer->setFrameLength(kFrames);
        AudioSettings s{{AVFormatIDKey, double(kAudioFormatLinearPCM)}, {AVSampleRateKey, 44100.0},
                        {AVNumberOfChannelsKey, 2.0}, {AVLinearPCMBitDepthKey, 16.0}};
        AVAudioFile::forWriting(URL(path("in.wav")), s)->write(*buffer);
    }
    ~Scratch() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Deleting a file that doesn't exist is no error here, as on the first iteration, before any
    // output has been written.
    void remove(const std::string& name) const {
        std::error_code ec;
        std::filesystem::remove(path(name), ec);
    }
};

// The function's static builds the input on the first call and keeps it until exit. Each benchmark
// calls this before its timed loop, so generating the audio is never part of a measurement.
const Scratch& scratch() {
    static Scratch s;
    return s;
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Wall time of one shell command with its output discarded, or NAN when it exits with a non-zero
// status, for instance because the tool isn't installed.
double runTool(const std::string& command) {
    auto t0 = clock_type::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return NAN;
    return seconds(clock_type::now() - t0);
}

// The output file's float format doubles as the input's client format, so reading turns the 16-bit
// samples into float and writing takes them as they are.
void convertWithExtAudioFile(const std::string& in, const std::string& out) {
    ExtAudioFileRef input = nullptr, output = nullptr;
    ExtAudioFileOpenURL(URL(in), &input);
    auto fileFormat = pcm::makeDescription(44100, 2, 32, true);
    ExtAudioFileCreateWithURL(URL(out), kAudioFileCAFType, &fileFormat, nullptr, kAudioFileFlags_EraseFile, &output);
    ExtAudioFileSetProperty(input, kExtAudioFileProperty_ClientDataFormat, sizeof fileFormat, &fileFormat);
    std::vector<uint8_t> buffer(32768);
    for (;;) {
        // Both are set anew on each pass because the read overwrites them: frames goes in as
        // capacity and comes back as the number read. With 8 bytes per stereo float frame, 32768 /
        // 8 asks for 4096 frames; zero frames back means the end of the input.
        uint32_t frames = uint32_t(buffer.size() / fileFormat.mBytesPerFrame);
        auto list = pcm::singleBufferList(buffer.data(), uint32_t(buffer.size()), 2);
        if (ExtAudioFileRead(input, &frames, &list) != noErr || frames == 0) break;
        ExtAudioFileWrite(output, frames, &list);
    }
    ExtAudioFileDispose(input);
    ExtAudioFileDispose(output);
}

// Turns the converter's asynchronous start into a blocking call, so that the caller's clock covers
// the whole conversion. The callback signals with or without an error, and the wait has a limit,
// so a conversion that never reports can't hang the run.
void convertWithConverter(const std::string& in, const std::string& out, tessaly::FormatConverter::Options options) {
    platform::DispatchSemaphore done(0);
    auto converter = tessaly::FormatConverter::make(URL(in), URL(out), options);
    converter->start([&](const std::optional<Error>&) { done.signal(); });
    done.wait(60);
}

// Runs our conversion and the tool alternately on the same input and times each with its own
// clock. The counters come from those sums, so the deletions stay out of both. The out name must
// be the file that the tool command writes, since it is deleted before each of the two runs.
template <typename Ours>
void measure(benchmark::State& state, const std::string& out, Ours ours, const std::string& tool) {
    const auto& s = scratch();
    double ourTime = 0, toolTime = 0;
    for (auto _ : state) {
        s.remove(out);
        auto t0 = clock_type::now();
        ours(s.path("in.wav"), s.path(out));
        ourTime += seconds(clock_type::now() - t0);
        // Keeps the tool's run out of the time that the benchmark library itself reports.
        state.PauseTiming();
        s.remove(out);
        toolTime += runTool(tool);
        state.ResumeTiming();
    }
    // Already divided by our own time, so it is a plain counter without a rate flag: 5 iterations
    // taking 0.5 s in total give 441000 * 5 / 0.5 = 4.41 million frames a second.
    state.counters["frames_per_s"] = benchmark::Counter(double(kFrames) * double(state.iterations()) / ourTime);
    // Sums over equal numbers of runs, so 0.5 s against 1 s gives 0.5. A single failed tool run
    // makes toolTime NAN and with it this ratio, while frames_per_s stays valid.
    state.counters["x_tool"] = ourTime / toolTime;
}

void BM_WaveToCafFloat_ExtAudioFile_vs_sox(benchmark::State& state) {
    const auto& s = scratch();
    measure(state, "out.caf", convertWithExtAudioFile,
            "sox " + s.path("in.wav") + " -e floating-point -b 32 " + s.path("out.caf"));
}

void BM_WaveToCaf24_FormatConverter_vs_sox(benchmark::State& state) {
    const auto& s = scratch();
    tessaly::FormatConverter::Options o;
    o.bitDepth = 24;
    o.bitDepthRule = tessaly::FormatConverter::BitDepthRule::any;
    // Capturing o by reference works because measure makes all its calls before this function
    // returns.
    measure(state, "out.caf", [&](const std::string& in, const std::string& out) { convertWithConverter(in, out, o); },
            "sox " + s.path("in.wav") + " -b 24 " + s.path("out.caf"));
}

void BM_WaveToAAC_FormatConverter_vs_ffmpeg(benchmark::State& state) {
    const auto& s = scratch();
    // The options are the defaults, as in the copy benchmark below; only the .m4a name tells the
    // converter that AAC is wanted. For ffmpeg, -nostdin and -y keep it from waiting for an
    // answer.
    measure(state, "out.m4a",
            [](const std::string& in, const std::string& out) { convertWithConverter(in, out, {}); },
            "ffmpeg -nostdin -y -i " + s.path("in.wav") + " -c:a aac -b:a 128k " + s.path("out.m4a"));
}

// The same-format copy, which first reads the input through to check that it reads cleanly.
void BM_WaveToWaveCopy_FormatConverter_vs_cp(benchmark::State& state) {
    const auto& s = scratch();
    measure(state, "out.wav",
            [](const std::string& in, const std::string& out) { convertWithConverter(in, out, {}); },
            "cp " + s.path("in.wav") + " " + s.path("out.wav"));
}

}  // namespace

// Fixed iteration counts replace the library's own search for a long enough run, which would start
// a tool process on every extra iteration.
BENCHMARK(BM_WaveToCafFloat_ExtAudioFile_vs_sox)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WaveToCaf24_FormatConverter_vs_sox)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WaveToAAC_FormatConverter_vs_ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveToWaveCopy_FormatConverter_vs_cp)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
