// deps: extension_dsp
#pragma once
// Shared by the plug-in's fuzz targets: a tiny asset root made once (a sine set as the layers'
// default sound, a hiss set), one DSP instance made through its descriptor with a URID map and a
// worker that runs on the caller's thread after each call, as an offline host runs it, and its
// ports. Every call's outputs must stay finite.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "extension/Protocol.h"
#include "extension/dsp/Plugin.h"

namespace fuzzplugin {

using namespace oxal::lv2;

// Hands out URIDs for URI strings, the same number for the same string for as long as the object
// lives. The feature's handle is this object's own address, so the map must not be copied or moved
// once a plug-in holds the feature.
class UridMap {
public:
    LV2_URID map(const char* uri) {
        // emplace leaves an existing entry alone, so a known URI returns its first id. New ids
        // count up from 1, because LV2 reserves 0 for "no URID".
        auto [it, added] = ids_.emplace(uri, LV2_URID(ids_.size() + 1));
        return it->second;
    }
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};

private:
    std::map<std::string, LV2_URID> ids_;
};

// A 16-bit mono WAV of a 441 Hz sine, 2205 frames.
inline void writeSine(const std::string& path) {
    std::string out = "RIFF";
    // Appends the low bytes of v in little-endian order, as WAV needs whatever the machine: 44100
    // is 0xAC44 and goes out as 44 AC 00 00.
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const uint32_t frames = 2205;
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data header make 36, plus 4410 bytes of samples, 4446 in all.
    put(36 + frames * 2, 4);
    out += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(88200, 4), put(2, 2), put(16, 2);
    out += "data";
    put(frames * 2, 4);
    // At 441 Hz one period is exactly 100 frames, so frame 2200, the loop end in the .sfz files,
    // lies on a period boundary.
    for (uint32_t i = 0; i < frames; ++i)
        put(uint16_t(int16_t(std::lrint(12000 * std::sin(2 * M_PI * 441 * i / 44100.0)))), 2);
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << out;
}

// The asset root, made on first use and named in the environment, as a host's is.
inline const std::string& assetRoot() {
    static const std::string root = [] {
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "tessaly-fuzz-assets-XXXXXX").string();
        // mkdtemp writes the final name into pattern itself, and made points there, so the name is
        // copied into r. If no folder can be made, the sets go straight into /tmp.
        const char* made = ::mkdtemp(pattern.data());
        const std::string r = made ? made : "/tmp";
        const std::string sets = r + "/Sounds/Sampler Instruments";
        // Both sets get the same sine and the same single region over all 128 keys; they differ in
        // name alone.
        for (const char* set : {"Sine", "Oxal Hiss"}) {
            std::filesystem::create_directories(sets + "/" + set);
            writeSine(sets + "/" + set + "/sample.wav");
            std::ofstream(sets + "/" + set + "/" + set + ".sfz")
                << "<group> lokey=0 hikey=127 pitch_keycenter=69\n"
                   "<region> loop_mode=loop_continuous loop_start=0 loop_end=2200 sample=sample.wav\n";
        }
        std::ofstream(r + "/Sounds/OxalSynthSFZDB.tsv")
            << "id\tfile\tname\r\n17\tSine/Sine.sfz\tSine Keys\r\n3\tSine/Sine.sfz\tSine Pad\r\n"
               "300\tOxal Hiss/Oxal Hiss.sfz\tOxal Hiss\r\n";
        ::setenv("TESSALY_ASSET_ROOT", r.c_str(), 1);
        return r;
    }();
    return root;
}

// Hosts one DSP instance through the LV2 call order: instantiate, connect ports, activate, run,
// then deactivate and cleanup. Ports and features point at members of this object, so it must stay
// at one address while the instance lives. The constructor leaves the control buffer zeroed, so
// clearControl() has to come before the first run(), as plugin() does it.
class Plugin {
public:
    static constexpr uint32_t kFrames = 256;

    Plugin() {
        assetRoot();
        descriptor_ = dspDescriptor();
        const LV2_Feature* features[] = {&mapFeature_, &scheduleFeature_, nullptr};
        handle_ = descriptor_->instantiate(descriptor_, 48000, "", features);
        if (!handle_) __builtin_trap();
        worker_ = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
        state_ = static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
        for (size_t i = 0; i < oxal::kParameterCount; ++i) {
            const auto& row = oxal::kParameterRows[i];
            // The default is stored as a 0 to 1 position and bent by the taper: with a range of 0
            // to 10, a default of 0.5 and a taper of 2, the port starts at 2.5.
            parameters_[i] = row.lower + (row.upper - row.lower) * std::pow(row.normalisedDefault, row.taper);
            descriptor_->connect_port(handle_, parameterPort(i), &parameters_[i]);
        }
        descriptor_->connect_port(handle_, kOutLeft, left_);
        descriptor_->connect_port(handle_, kOutRight, right_);
        descriptor_->connect_port(handle_, kControl, control_.data());
        descriptor_->connect_port(handle_, kNotify, notify_.data());
        descriptor_->connect_port(handle_, kLatencyPort, &latency_);
        descriptor_->activate(handle_);
    }
    ~Plugin() {
        descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }

    UridMap& urids() { return urids_; }
    LV2_Handle handle() const { return handle_; }
    const LV2_State_Interface* state() const { return state_; }
    const LV2_Worker_Interface* worker() const { return worker_; }

    // The control port's sequence: its events go between the header and `capacity`.
    LV2_Atom_Sequence* controlSequence() { return reinterpret_cast<LV2_Atom_Sequence*>(control_.data()); }
    uint32_t controlCapacity() const { return uint32_t(control_.size() * sizeof(uint64_t)); }
    void clearControl() {
        auto* seq = controlSequence();
        seq->atom.type = urids_.map(LV2_ATOM__Sequence);
        // An atom's size leaves out its own header, so a sequence holding just its body has no
        // events.
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    // One call of kFrames (the control sequence as the caller left it), then the work it asked for.
    void run() {
        auto* notify = reinterpret_cast<LV2_Atom*>(notify_.data());
        notify->type = 0;
        // Tells the DSP how much room it has after the atom header. The DSP may overwrite this
        // field with the size of its output, so it is set again before each call.
        notify->size = uint32_t(notify_.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
        descriptor_->run(handle_, kFrames);
        for (uint32_t i = 0; i < kFrames; ++i)
            if (!std::isfinite(left_[i]) || !std::isfinite(right_[i])) __builtin_trap();
        // Events are delivered once: a caller that adds none before the next run() sends an empty
        // sequence.
        clearControl();
        // Each request leaves the queue before it is handled, and requests queued meanwhile are
        // handled in this same loop. Responses wait until all work is done; work scheduled while
        // they are delivered stays queued until the next run().
        while (!work_.empty()) {
            auto request = std::move(work_.front());
            work_.pop_front();
            worker_->work(handle_, respond, this, uint32_t(request.size()), request.data());
        }
        while (!responses_.empty()) {
            auto response = std::move(responses_.front());
            responses_.pop_front();
            worker_->work_response(handle_, uint32_t(response.size()), response.data());
        }
        // The LV2 worker interface lets a plug-in leave end_run null.
        if (worker_->end_run) worker_->end_run(handle_);
    }

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Plugin*>(h);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied because the plug-in's data need not outlast this call, while the
        // work happens after run() on the DSP has returned.
        self->work_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Plugin*>(h);
        const auto* bytes = static_cast<const uint8_t*>(data);
        self->responses_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    UridMap urids_;
    LV2_Feature mapFeature_{LV2_URID__map, &urids_.feature};
    LV2_Worker_Schedule schedule_{this, schedule};
    LV2_Feature scheduleFeature_{LV2_WORKER__schedule, &schedule_};
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
    float parameters_[oxal::kParameterCount] = {};
    float left_[kFrames] = {}, right_[kFrames] = {};
    float latency_ = 0;
    // Held as 64-bit words because LV2 atoms must be aligned to 8 bytes.
    std::vector<uint64_t> control_ = std::vector<uint64_t>(kAtomPortBytes / sizeof(uint64_t));
    std::vector<uint64_t> notify_ = std::vector<uint64_t>(kAtomPortBytes / sizeof(uint64_t));
    std::deque<std::vector<uint8_t>> work_, responses_;
};

// One instance serves the whole process, so its state carries over from one input to the next. The
// first run, with no events, also completes the work the DSP asked for at startup. The instance is
// not deleted, so its destructor does not run at exit.
inline Plugin& plugin() {
    static Plugin* p = [] {
        auto* made = new Plugin();
        made->clearControl();
        made->run();
        return made;
    }();
    return *p;
}

}  // namespace fuzzplugin
