// The sample conductor on its own: a 440 Hz sine at the chosen volume, played through JACK when a
// server runs, otherwise (or with --offline) rendered into a WAV file.
//   example_synth [--offline] [--volume N] [--seconds S] [--midi] [FILE]
// N is the volume parameter on its 0...1 scale (0.5 is unity gain); --midi listens to every MIDI source.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "auv3/ExampleSynthConductor.h"
#include "platform/engine/AudioDevice.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
// Defined only when the JACK header can be found, so main leaves out the two handler calls on a
// machine without it.
#define EXAMPLE_SYNTH_JACK_HEADERS 1
#endif

using namespace platform;

namespace {

// Takes the text only when strtod consumes all of it and the value is finite and within lo...hi,
// both ends included. "0.5x" stops at the x and is refused. A NaN would pass the two range tests,
// since comparisons with it are false, so isfinite has to catch it. `out` is written on success
// only.
bool parseNumber(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

constexpr const char* kUsage = "usage: example_synth [--offline] [--volume 0..1] [--seconds 0.1..600] [--midi] [FILE]\n";

// Returns the exit status itself, so a parsing branch can leave main with it; 2 marks a bad
// command line, 1 a failed render or read-back.
int usage() {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool offline = false, midi = false;
    double volume = 0.5, seconds = 2;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s  Plays the sample conductor (one oscillator) on JACK, or renders it offline into FILE.\n",
                        kUsage);
            return 0;
        } else if (a == "--offline") offline = true;
        else if (a == "--midi") midi = true;
        else if (a == "--volume" && i + 1 < argc) {
            // The condition has already made sure a value follows. A trailing --volume without one
            // falls through to the last branch and prints the usage, as its leading dash keeps it
            // from being taken for the file name.
            if (!parseNumber(argv[++i], 0, 1, volume)) return usage();
        } else if (a == "--seconds" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0.1, 600, seconds)) return usage();
        } else if (!a.empty() && a[0] != '-' && path.empty()) path = a;
        else return usage();
    }

#ifdef EXAMPLE_SYNTH_JACK_HEADERS
    // Installed before the probe below, so that a missing server leaves no JACK messages on the
    // terminal.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
#endif
    const bool live = !offline && jackServerRunning();
    // Set before the conductor exists, so an engine that asks for its device at any later point
    // gets the JACK one.
    if (live) setAudioDeviceFactory([] { return makeJackAudioDevice("example-synth"); });

    tessaly::ExampleSynthConductor conductor(midi);
    conductor.parameterTree()->parameter(AUParameterAddress(1))->setValue(float(volume));
    std::printf("%s\n", conductor.volumeParameter().displayValue().c_str());

    if (live) {
        conductor.start();
        std::printf("Playing through JACK for %.1f s...\n", seconds);
        // This thread only waits out the time; duration<double> keeps fractions such as 0.1 s.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        conductor.stop();
        return 0;
    }

    auto& fm = FileManager::defaultManager();
    const URL url = path.empty() ? fm.temporaryDirectory().appendingPathComponent("example-synth.wav")
                                 : URL::fileURLWithPath(path);
    try {
        auto format = AVAudioFormat::standard(44100, 2);
        AudioSettings settings = format->settings();
        // The settings start as those of the standard format; these two entries turn the file into
        // 16-bit integer samples.
        settings[AVLinearPCMBitDepthKey] = 16.0;
        settings[AVLinearPCMIsFloatKey] = 0.0;
        // This handle ends with the try block, before the same URL is opened for reading below.
        auto file = AVAudioFile::forWriting(url, settings);
        conductor.engine().renderToFile(*file, 512, seconds);
    } catch (const Error& error) {
        std::fprintf(stderr, "Rendering failed: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    // The level as written, read back.
    try {
        auto file = AVAudioFile::forReading(url);
        auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), AVAudioFrameCount(file->length()));
        file->read(*buffer);
        double sum = 0;
        const float* data = buffer->floatChannelData()[0];
        // Measures channel 0 alone, summing in double so that many small squares don't lose
        // precision.
        for (uint32_t i = 0; i < buffer->frameLength(); ++i) sum += double(data[i]) * data[i];
        // An empty file gives 0 here instead of a division by zero, and the level line then prints
        // minus infinity. A full-scale sine has an RMS of 0.707, which prints as -3.01 dBFS.
        const double rms = buffer->frameLength() ? std::sqrt(sum / buffer->frameLength()) : 0;
        std::printf("File: %s\n", url.path().c_str());
        std::printf("Length: %.3f s\n", double(buffer->frameLength()) / file->processingFormat().sampleRate());
        std::printf("Level: %.2f dBFS RMS\n", rms > 0 ? 20 * std::log10(rms) : -INFINITY);
    } catch (const Error& error) {
        std::fprintf(stderr, "Reading back failed: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    return 0;
}
