// deps: instrument engine midi playback
// A whole General MIDI song rendered offline at 48 kHz in 512-frame calls, by FluidSynth (its
// library, reverb and chorus off, the TimGM6mb font) and by the instrument audio unit over the
// default sound set (made from the same font by scripts/setup), timed in the same iteration. The
// unit is driven as a host drives it: the file's events scheduled on the unit with their offsets
// before each call (scheduleMIDIEvent), the call through its render block, the conductor's level
// taps running (their threads are in the process time) and the main queue run after every call, as
// an application's run loop takes the meters' readings:
//   song/bare    one layer (with its filter), no hiss, every node after the layers' mixer bypassed;
//   song/preset  the unit as it starts (its default preset: both layers, the hiss, the chain).
// Every note of every channel reaches the instrument, with the sustain pedal; FluidSynth plays the
// file itself. Neither writes its output anywhere. Loading is not timed.
// Counters: cpu_s and wall_s (the instrument), fs_cpu_s and fs_wall_s (FluidSynth), most_held (the
// largest number of notes held at once), peak (of the instrument's output), output_hash (of its
// samples' bits: equal in two builds that render the song alike), "x_fluidsynth" = instrument CPU
// time / FluidSynth's.
// The song is $TESSALY_SONG, or planetblupi-music-midi's music003.mid (about 20 minutes).
// Repeat: taskset -c 3 build/bench/bench_song_bench
#include <benchmark/benchmark.h>
#include <fluidsynth.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Settings.h"
#include "instrument/Conductor.h"
#include "instrument/OxalInstrument.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "instrument/SoundCollection.h"
#include "midi/MIDIFile.h"
#include "midi/MIDIFileTrack.h"
#include "platform/foundation/Dispatch.h"
#include "platform/units/RenderDriver.h"
#include "sampler/table/AssetLocations.h"

using namespace tessaly;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kCall = 512;
constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string songPath() {
    if (const char* s = std::getenv("TESSALY_SONG"); s && *s) return s;
    return "/usr/share/planetblupi/music/music003.mid";
}

struct SongEvent {
    int64_t frame;
    uint8_t status;  // channel bits cleared
    uint8_t data1, data2;
};

struct Song {
    std::vector<SongEvent> events;  // by frame, a track's order kept within a frame
    int64_t frames = 0;
    int mostHeld = 0;
};

Song readSong(const std::string& path) {
    Song song;
    const MIDIFile file{std::filesystem::path(path)};
    const auto tempo = file.tempoMap();
    for (const auto& track : file.tracks())
        for (const auto& e : track.channelEvents()) {
            if (e.data.size() < 3 || !e.positionInBeats) continue;
            const uint8_t status = e.data[0] & 0xF0;
            if (status != midi::kNoteOn && status != midi::kNoteOff &&
                !(status == midi::kControlChange && e.data[1] == midi::kSustainController))
                continue;
            const auto frame = int64_t(std::llround(tempo.seconds(*e.positionInBeats) * kRate));
            song.events.push_back({frame, status, e.data[1], e.data[2]});
        }
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SongEvent& a, const SongEvent& b) { return a.frame < b.frame; });
    song.frames = int64_t(std::ceil(file.lengthInSeconds() * kRate));
    int held = 0;
    for (const auto& e : song.events) {
        if (e.status == midi::kNoteOn && e.data2 > 0)
            song.mostHeld = std::max(song.mostHeld, ++held);
        else if (e.status != midi::kControlChange)
            held = std::max(0, held - 1);
    }
    return song;
}

struct Times {
    double cpu = 0, wall = 0;
    float peak = 0;  // of the instrument's output: a silent render would time nothing
    uint64_t hash = 0;  // of the output's bits: two builds that render the same song agree
};

double processCPU() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
Times timed(F&& f) {
    const double c0 = processCPU();
    const auto w0 = std::chrono::steady_clock::now();
    f();
    return {processCPU() - c0, std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count()};
}

// FluidSynth playing the file, as `fluidsynth -ni -F out.wav -r 48000 -R 0 -C 0` does without the
// file output. False when the font or the song cannot be loaded.
bool fluidSynth(const std::string& song, int64_t frames, Times& times) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = synth ? new_fluid_player(synth) : nullptr;
    bool ok = player && fluid_synth_sfload(synth, kFont, 1) != FLUID_FAILED &&
              fluid_player_add(player, song.c_str()) == FLUID_OK && fluid_player_play(player) == FLUID_OK;
    if (ok) {
        std::vector<float> left(kCall), right(kCall);
        times = timed([&] {
            for (int64_t done = 0; done < frames && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING;
                 done += kCall) {
                fluid_synth_write_float(synth, int(kCall), left.data(), 0, 1, right.data(), 0, 1);
                benchmark::DoNotOptimize(left.data());
            }
        });
    }
    if (player) delete_fluid_player(player);
    if (synth) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return ok;
}

// Renders the song through the unit, each call's events scheduled on it with their offsets first.
Times renderSong(oxal::OxalSynth_AudioUnit& unit, platform::UnitRenderDriver& driver, const Song& song) {
    float peak = 0;
    // FNV-1a in four lanes, frame i of each call in lane i % 4: the harness's own reading of the
    // output stays small beside the unit's render (one serial lane was about 5% of it).
    uint64_t lanes[4] = {0xcbf29ce484222325ull, 0xcbf29ce484222325ull, 0xcbf29ce484222325ull, 0xcbf29ce484222325ull};
    Times t = timed([&] {
        size_t next = 0;
        for (int64_t start = 0; start < song.frames; start += kCall) {
            const int64_t end = start + kCall;
            for (; next < song.events.size() && song.events[next].frame < end; ++next) {
                const auto& e = song.events[next];
                const uint8_t bytes[3] = {e.status, e.data1, e.status == midi::kNoteOff ? uint8_t(0) : e.data2};
                unit.scheduleMIDIEvent(platform::AUEventSampleTimeImmediate + std::max<int64_t>(0, e.frame - start), 0,
                                       3, bytes);
            }
            driver.render(kCall);
            platform::DispatchQueue::main().drain();
            float* const* out = driver.output().floatChannelData();
            static_assert(kCall % 4 == 0);
            uint64_t h0 = lanes[0], h1 = lanes[1], h2 = lanes[2], h3 = lanes[3];  // in registers
            float m0 = peak, m1 = peak, m2 = peak, m3 = peak;
            const auto step = [](uint64_t& h, float& m, float x) {
                m = std::max(m, std::fabs(x));
                h = (h ^ std::bit_cast<uint32_t>(x)) * 0x100000001b3ull;
            };
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < kCall; i += 4) {
                    const float* x = out[c] + i;
                    step(h0, m0, x[0]);
                    step(h1, m1, x[1]);
                    step(h2, m2, x[2]);
                    step(h3, m3, x[3]);
                }
            lanes[0] = h0, lanes[1] = h1, lanes[2] = h2, lanes[3] = h3;
            peak = std::max(std::max(m0, m1), std::max(m2, m3));
        }
    });
    t.peak = peak;
    t.hash = 0xcbf29ce484222325ull;
    for (uint64_t lane : lanes) t.hash = (t.hash ^ lane) * 0x100000001b3ull;
    return t;
}

void report(benchmark::State& state, const Song& song, const Times& ours, const Times& fs);

// Each iteration: FluidSynth, then the song through the unit.
void compare(benchmark::State& state, const std::string& path, const Song& song, oxal::OxalSynth_AudioUnit& unit,
             platform::UnitRenderDriver& driver) {
    for (auto _ : state) {
        Times fs;
        if (!fluidSynth(path, song.frames, fs)) {
            state.SkipWithError("FluidSynth could not load the font or the song");
            return;
        }
        report(state, song, renderSong(unit, driver, song), fs);
    }
}

void report(benchmark::State& state, const Song& song, const Times& ours, const Times& fs) {
    state.counters["cpu_s"] = ours.cpu;
    state.counters["wall_s"] = ours.wall;
    state.counters["fs_cpu_s"] = fs.cpu;
    state.counters["fs_wall_s"] = fs.wall;
    state.counters["song_s"] = double(song.frames) / kRate;
    state.counters["most_held"] = song.mostHeld;
    state.counters["peak"] = ours.peak;
    state.counters["output_hash"] = double(ours.hash >> 12);  // the 52 bits a counter keeps exactly
    state.counters["x_fluidsynth"] = fs.cpu > 0 ? ours.cpu / fs.cpu : 0;
}

bool haveInputs(benchmark::State& state, const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || !std::filesystem::exists(kFont, ec) ||
        !std::filesystem::exists(AssetLocations::soundTablePath(), ec)) {
        state.SkipWithError(("needs " + path + ", " + kFont + " and the sound set (scripts/setup)").c_str());
        return false;
    }
    return true;
}

// The instrument unit as a host makes it; `lean` bypasses all but one layer's sampler and filter.
void throughUnit(benchmark::State& state, bool lean) {
    const std::string path = songPath();
    if (!haveInputs(state, path)) return;
    const Song song = readSong(path);
    Settings::ScopedAudioFormat format(*platform::AVAudioFormat::standard(kRate, 2));
    const auto conductor = oxal::Conductor::create();
    auto unit = std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(kRate, 2));
    unit->setMaximumFramesToRender(kCall);
    if (lean) {
        // Every node after the samplers' mixer, the reverb's inner nodes too, and all of layer 2.
        auto& inst = conductor->oxalInstrument();
        const auto& silent = *inst.samplers->sampleLayers[1];
        std::vector<std::shared_ptr<Node>> chain{inst.output()};
        for (size_t i = 0; i < chain.size(); ++i)
            for (const auto& input : chain[i]->connections())
                if (input != inst.samplersMixer && std::find(chain.begin(), chain.end(), input) == chain.end())
                    chain.push_back(input);
        for (const auto& node : chain) node->bypass();
        for (const auto& node : std::vector<std::shared_ptr<Node>>{silent.sampler, silent.attenuator, silent.panner,
                                                                    inst.layer2Filter, inst.noiseSampler})
            node->bypass();
    }
    platform::UnitRenderDriver driver(unit);
    compare(state, path, song, *unit, driver);
}

void bare(benchmark::State& state) { throughUnit(state, true); }
void preset(benchmark::State& state) { throughUnit(state, false); }

}  // namespace

BENCHMARK(bare)->Name("song/bare")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(preset)->Name("song/preset")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
