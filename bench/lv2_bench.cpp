// deps: extension_dsp tessaly_test_support_instrument
// The instrument through the LV2 binding (ports compared, the atom input read, the unit rendered
// into the host's buffers, messages written) against the same instrument unit rendered directly
// through its render block, call for call in one loop: 48 kHz, 8 held notes, both layers.
// "x_direct" = binding time / direct time (goal: at most 1.05).
#include <benchmark/benchmark.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extension/Protocol.h"
#include "extension/dsp/Plugin.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

using namespace oxal::lv2;

constexpr double kRate = 48000;

// URIDs are handed out in order of first request and last for the whole process. Emplace leaves an
// existing entry alone, so a repeated URI gets its old number back. The first URI gets 1 and the
// second 2, never 0, which LV2 reserves for a failed mapping.
std::map<std::string, LV2_URID> ids;
LV2_URID mapURI(LV2_URID_Map_Handle, const char* uri) { return ids.emplace(uri, LV2_URID(ids.size() + 1)).first->second; }

void bindingAgainstDirect(benchmark::State& state) {
    const auto block = uint32_t(state.range(0));
    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot root(assets.root());

    // Through the binding.
    LV2_URID_Map map{nullptr, mapURI};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    // LV2 hosts end the feature list with a null pointer, which is how a plug-in finds its end.
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    const LV2_Descriptor* d = dspDescriptor();
    LV2_Handle plugin = d->instantiate(d, kRate, "", features);
    if (!plugin) {
        state.SkipWithError("the plug-in could not be created");
        return;
    }
    // The ports are connected to these vectors by address, so none may be resized before cleanup.
    std::vector<float> left(block), right(block), ports(kAllPortsCount);
    // Elements of 64 bits give the atom buffers the 8-byte alignment that LV2 requires.
    std::vector<uint64_t> control(kAtomPortBytes / 8), notify(kAtomPortBytes / 8);
    for (size_t i = 0; i < oxal::kParameterCount; ++i) {
        const auto& r = oxal::kParameterRows[i];
        // Maps the default from 0..1 onto the parameter's own range: with lower 20, upper 220 and
        // a default of 0.5 the port starts at 120.
        ports[parameterPort(i)] = r.lower + (r.upper - r.lower) * r.normalisedDefault;
    }
    d->connect_port(plugin, kOutLeft, left.data());
    d->connect_port(plugin, kOutRight, right.data());
    d->connect_port(plugin, kControl, control.data());
    d->connect_port(plugin, kNotify, notify.data());
    for (uint32_t p = kFirstParameter; p < kAllPortsCount; ++p) d->connect_port(plugin, p, &ports[p]);
    d->activate(plugin);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(control.data()), control.size() * 8);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_sequence_head(&forge, &frame, 0);
    for (int n = 0; n < 8; ++n) {
        const uint8_t on[3] = {0x90, uint8_t(48 + 3 * n), 100};
        // Each event is forged as time stamp, atom header, then body, and the write pads the three
        // bytes to a multiple of eight.
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_atom(&forge, 3, mapURI(nullptr, LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge, on, 3);
    }
    lv2_atom_forge_pop(&forge, &frame);
    auto* notifySequence = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
    auto runPlugin = [&] {
        // An output atom port carries its capacity on entry and the plug-in's written size on
        // return, so the capacity is restored before every run. It excludes the atom header.
        notifySequence->atom.size = uint32_t(notify.size() * 8 - sizeof(LV2_Atom));
        d->run(plugin, block);
    };
    // This run delivers the eight note-ons, so it has to come before the sequence is emptied
    // below.
    runPlugin();
    // Later calls carry no events.
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(control.data());
    // A sequence holding just its body header has no events. Left at its old size, it would strike
    // the eight notes again in every call.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);

    // Directly.
    auto conductor = oxal::Conductor::create();
    auto unit = std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(kRate, 2));
    platform::UnitRenderDriver driver(unit);
    // The same chord as the plug-in got, keys 48 to 69 in steps of three, so both sides carry an
    // equal load.
    for (int n = 0; n < 8; ++n) {
        const uint8_t on[3] = {0x90, uint8_t(48 + 3 * n), 100};
        unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    }
    // Untimed calls keep the cost of the note starts and first renders out of the sums.
    for (int i = 0; i < 16; ++i) {
        runPlugin();
        driver.render(block);
    }

    using Clock = std::chrono::steady_clock;
    Clock::duration binding{0}, direct{0};
    for (auto _ : state) {
        // Both sides run in every iteration, so drift in machine speed touches both sums alike.
        // The benchmark's own reported time covers the pair, which leaves the ratio as the figure
        // to read.
        const auto t0 = Clock::now();
        runPlugin();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        driver.render(block);
        benchmark::ClobberMemory();
        binding += t1 - t0;
        direct += Clock::now() - t1;
    }
    state.counters["x_direct"] = double(binding.count()) / double(direct.count());
    d->deactivate(plugin);
    d->cleanup(plugin);
}

}  // namespace

BENCHMARK(bindingAgainstDirect)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
