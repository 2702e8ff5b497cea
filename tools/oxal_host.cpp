// The standalone instrument from the command line. With a JACK server (or a dummy one started by
// --jack for a try-out) it plays the instrument live from every MIDI source into the system
// playback ports until Ctrl-C; without one it falls back to the demo render.
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Settings.h"
#include "host/HostEngine.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "instrument/SoundCollection.h"
#include "platform/engine/AudioDevice.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JackClients.h"
#include "platform/midi/MIDIBackend.h"

namespace {

std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested.store(true); }

struct Options {
    std::optional<int64_t> layer1, layer2;
    std::optional<std::string> preset;
    std::optional<uint8_t> channel;  // 0...15
    uint32_t period = 256;
    bool startJack = false;
    bool verbose = false;
    std::vector<std::string> demoArgs;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: oxal_host [options] [demo output]\n"
                 "  --jack             start a dummy JACK server for a try-out (stopped on exit)\n"
                 "  --layer1 ID        sound of layer 1 (sound id)\n"
                 "  --layer2 ID        sound of layer 2 (sound id)\n"
                 "  --preset NAME|N    factory preset by name or number\n"
                 "  --channel N        MIDI receive channel 1...16 (default: every channel)\n"
                 "  --period FRAMES    period size asked for (default 256)\n"
                 "  --verbose          also the framework's log and every MIDI setup change\n"
                 "  --help             this text\n"
                 "Without a JACK server the demo render runs instead (given the demo output).\n");
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](long low, long high) -> std::optional<long> {
            const char* v = value();
            if (!v) return std::nullopt;
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || n < low || n > high) return std::nullopt;
            return n;
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--jack") {
            o.startJack = true;
        } else if (a == "--verbose") {
            o.verbose = true;
            o.demoArgs.push_back(a);  // the demo render logs when asked too
        } else if (a == "--layer1" || a == "--layer2") {
            auto n = number(0, 1L << 30);
            if (!n) return false;
            (a == "--layer1" ? o.layer1 : o.layer2) = *n;
        } else if (a == "--preset") {
            const char* v = value();
            if (!v) return false;
            o.preset = v;
        } else if (a == "--channel") {
            auto n = number(1, 16);
            if (!n) return false;
            o.channel = uint8_t(*n - 1);
        } else if (a == "--period") {
            auto n = number(16, 8192);
            if (!n) return false;
            o.period = uint32_t(*n);
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            o.demoArgs.push_back(a);
        }
    }
    return true;
}

// Whether a JACK server answers. A probe that finds none is no news worth printing, so JACK's own
// complaints are held back while it looks; they go to standard error again afterwards.
bool serverAnswers() {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // A server busy with another client's start or close may refuse one probe: ask a few times
    // before falling back to the demo.
    bool running = false;
    for (int attempt = 0; attempt < 5 && !running; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        running = platform::jackServerRunning();
    }
    jack_set_error_function([](const char* m) { std::fprintf(stderr, "%s\n", m); });
    jack_set_info_function([](const char* m) { std::fprintf(stderr, "%s\n", m); });
    return running;
}

// A dummy JACK server of our own, under a name of our own.
class DummyServer {
public:
    bool start(uint32_t period) {
        name_ = "oxal-host-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        std::string p = std::to_string(period);
        std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", p};
        // The server goes with us even if we crash, instead of holding one of JACK's server slots.
        pid_ = platform::spawnOwnedChild("jackd", args);
        if (pid_ < 0) return false;
        for (int i = 0; i < 500; ++i) {
            if (serverAnswers()) return true;
            if (platform::childExited(pid_)) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~DummyServer() { platform::stopChild(pid_); }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// The instrument's demo render: the demo program next to this one.
int runDemo(const char* self, const std::vector<std::string>& args) {
    std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    (void)self;
    for (const char* name : {"oxal_demo"}) {
        auto program = dir / name;
        if (access(program.c_str(), X_OK) != 0) continue;
        std::printf("Running the demo render (%s) instead.\n", name);
        std::fflush(stdout);
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        std::perror("exec");
        return 1;
    }
    std::fprintf(stderr, "No JACK server and no demo program next to this one.\n");
    return 1;
}

void choosePreset(oxal::OxalSynth_AudioUnit& unit, const std::string& wanted) {
    auto pool = unit.presetsPool();
    if (!pool) return;
    char* end = nullptr;
    long number = std::strtol(wanted.c_str(), &end, 10);
    bool isNumber = !wanted.empty() && *end == '\0';
    for (const auto& preset : pool->presets())
        if (preset && (preset->name() == wanted || (isNumber && preset->id() == number))) {
            unit.loadPreset(preset);
            std::printf("Preset: %s\n", preset->name().c_str());
            return;
        }
    std::fprintf(stderr, "No preset %s\n", wanted.c_str());
}

void chooseSound(oxal::Conductor& conductor, int layer, int64_t id) {
    for (const auto& sfz : conductor.sfzs().sfzs())
        if (sfz.id == id) {
            if (layer == 1)
                conductor.layer1SoundPicked(sfz);
            else
                conductor.layer2SoundPicked(sfz);
            std::printf("Layer %d: %s\n", layer, sfz.name.c_str());
            return;
        }
    std::fprintf(stderr, "No sound %lld\n", static_cast<long long>(id));
}


void printConnections(const std::string& client) {
    jack_client_t* probe = platform::openJackClient("oxal_host-ports");
    if (!probe) return;
    for (const char* port : {"out_1", "out_2"}) {
        std::string name = client + ":" + port;
        if (jack_port_t* p = jack_port_by_name(probe, name.c_str())) {
            const char** to = jack_port_get_all_connections(probe, p);
            for (size_t i = 0; to && to[i]; ++i) std::printf("Connected %s -> %s\n", name.c_str(), to[i]);
            if (!to) std::printf("%s is not connected (no playback ports)\n", name.c_str());
            if (to) jack_free(to);
        }
    }
    platform::closeJackClient(probe);
}

}  // namespace

int main(int argc, char** argv) {
    platform::catchStopSignals(onSignal);  // before any thread starts
    Options options;
    if (!parse(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    std::optional<DummyServer> dummy;
    if (options.startJack) {
        dummy.emplace();
        if (!dummy->start(options.period)) {
            std::fprintf(stderr, "Could not start a dummy JACK server (is jackd installed?)\n");
            dummy.reset();
        }
    }
    if (!serverAnswers()) {
        dummy.reset();
        return runDemo(argv[0], options.demoArgs);
    }

    signal(SIGPIPE, SIG_IGN);  // the JACK server going away must not end the program

    // The framework's log (the sound loader's lines among them) only when asked for.
    tessaly::Settings::enableLogging.store(options.verbose);
    if (options.verbose) platform::setDetailPrinting(true);

    // The instrument: aumu "oxsy" "Tyqz", registered in process.
    const platform::AudioComponentDescription description{platform::kAudioUnitType_MusicDevice, platform::fourCharCode("oxsy"),
                                                          platform::fourCharCode("Tyqz"), 0, 0};
    oxal::registerOxalSynth();
    std::shared_ptr<platform::AUAudioUnit> au;
    try {
        au = platform::AUAudioUnit::instantiate(description, 0);
    } catch (const platform::Error& error) {
        std::fprintf(stderr, "Could not make the instrument: %s\n", error.localizedDescription().c_str());
        dummy.reset();
        return runDemo(argv[0], options.demoArgs);
    }
    if (auto* synth = dynamic_cast<oxal::OxalSynth_AudioUnit*>(au.get())) {
        if (options.layer1) chooseSound(*synth->synthConductor(), 1, *options.layer1);
        if (options.layer2) chooseSound(*synth->synthConductor(), 2, *options.layer2);
        if (options.preset) choosePreset(*synth, *options.preset);
    }
    auto unit = std::make_shared<platform::AVAudioUnit>(au);
    vantor::HostEngineOptions hostOptions;
    hostOptions.device = vantor::HostEngineOptions::Device::jack;
    hostOptions.jackClientName = "oxal_host";
    // The MIDI manager's line for every setup change is for --verbose; the rest is printed.
    hostOptions.printer = [verbose = options.verbose](const std::string& line) {
        if (!verbose && (line.rfind("midiSetupChanged:", 0) == 0 || line.rfind("midi notif", 0) == 0 ||
                         line.rfind("midi prop change", 0) == 0 || line.rfind("Vantor: ", 0) == 0))
            return;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    vantor::AUv3HostEngine host(unit, 2, hostOptions);  // hosted once, for the whole run
    host.setBufferSize(options.period);
    host.midiManager().setMidiRXChannel(options.channel);
    if (host.isRunning()) {
        auto* device = host.engine().device();
        std::printf("Playing on JACK at %.0f Hz, %u frames per period", device->sampleRate(), device->bufferFrames());
        if (device->bufferFrames() != options.period) std::printf(" (the server's; %u asked)", options.period);
        std::printf("\n");
        printConnections("oxal_host");
    }
    auto& midi = host.midiManager();
    std::printf("MIDI input: %s%s\n", midi.midiInputDisplayName().c_str(),
                options.channel ? (" (channel " + std::to_string(*options.channel + 1) + " only)").c_str() : "");
    // The MIDI manager names each source as it connects.
    if (midi.connectedSourceNames().empty())
        std::printf("No MIDI source yet: sources that appear are connected as they come.\n");
    std::printf("Ctrl-C stops.\n");
    std::fflush(stdout);
    // The main queue runs here: the instrument's level taps deliver through it.
    auto& mainQueue = platform::DispatchQueue::main();
    while (!stopRequested.load()) mainQueue.runUntil([] { return stopRequested.load(); }, 0.25);
    std::printf("Stopping.\n");
    return 0;
}
