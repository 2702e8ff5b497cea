/*
 * Loads the plug-in through lilv and plays host to it in 256-frame blocks at 48 kHz. The
 * constructor wires the ports to buffers the object owns, so control values, audio, latency and
 * atoms all pass through plain memory. Control writes and notes wait there until run() processes a
 * block; run() then empties the input and hands the notify atoms to the caller. Check ok() first,
 * since run() needs a loaded instance.
 */
#pragma once
// The bundle's DSP run by lilv on the host's own thread, block by block, as a host would between
// UI pumps: the UI's writes go into its ports, its notify output comes back as events for the UI.
#include <lilv/lilv.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include "extension/Protocol.h"

namespace testsupport::ui {

// The plug-in holds raw addresses of controls_, latency_ and the buffers, so an object must stay
// where it was built and its vectors must keep their size once the constructor is done.
class LilvDSP {
public:
    static constexpr uint32_t kBlock = 256;
    static constexpr double kRate = 48000;
    // Bytes in each atom buffer, header included. It has to divide by 8 because the buffers are
    // made of 64-bit words: 69632 / 8 = 8704.
    static constexpr uint32_t kAtomCapacity = 69632;

    // The bundle must be on LV2_PATH before the first world is made.
    explicit LilvDSP(LV2_URID_Map* map) : map_(map) {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* uri = lilv_new_uri(world_, std::string(oxal::lv2::kPluginURI).c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (!plugin) return;
        mapFeature_ = {LV2_URID__map, map_};
        features_ = {&mapFeature_, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, kRate, features_.data());
        if (!instance_) return;
        controls_.resize(oxal::kParameterCount);
        for (size_t i = 0; i < oxal::kParameterRows.size(); ++i) {
            const auto& r = oxal::kParameterRows[i];
            // The taper bends the normalised default before it is scaled to the port's range:
            // lower 0, upper 10, default 0.5 and taper 2 give 10 * 0.25 = 2.5.
            controls_[i] = r.lower + (r.upper - r.lower) * std::pow(r.normalisedDefault, r.taper);
            lilv_instance_connect_port(instance_, oxal::lv2::parameterPort(i), &controls_[i]);
        }
        left_.resize(kBlock);
        right_.resize(kBlock);
        input_.resize(kAtomCapacity / 8);
        output_.resize(kAtomCapacity / 8);
        lilv_instance_connect_port(instance_, oxal::lv2::kOutLeft, left_.data());
        lilv_instance_connect_port(instance_, oxal::lv2::kOutRight, right_.data());
        lilv_instance_connect_port(instance_, oxal::lv2::kControl, input_.data());
        lilv_instance_connect_port(instance_, oxal::lv2::kNotify, output_.data());
        lilv_instance_connect_port(instance_, oxal::lv2::kLatencyPort, &latency_);
        sequence_ = map_->map(map_->handle, LV2_ATOM__Sequence);
        chunk_ = map_->map(map_->handle, LV2_ATOM__Chunk);
        midiEvent_ = map_->map(map_->handle, LV2_MIDI__MidiEvent);
        // Must follow the mapping of sequence_, which it stamps on the input as its type.
        clearInput();
        lilv_instance_activate(instance_);
    }
    ~LilvDSP() {
        // Null when the constructor gave up early; the world exists even then and is freed last,
        // after the instance made from it.
        if (instance_) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        lilv_world_free(world_);
    }
    bool ok() const { return instance_ != nullptr; }

    // The latency in frames the DSP reported in its last block.
    float latency() const { return latency_; }
    float control(uint32_t port) const { return controls_[port - oxal::lv2::kFirstParameter]; }
    const std::vector<float>& controls() const { return controls_; }

    // What a UI wrote: a value on a control port, or an atom for the control input.
    void fromUI(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        // Format 0 marks a plain float, which the plug-in sees in its next block. Other formats
        // are taken as an atom and queued. A write that fits neither case is dropped silently.
        if (format == 0 && port >= oxal::lv2::kFirstParameter && port < oxal::lv2::kPortCount && size == sizeof(float))
            std::memcpy(&controls_[port - oxal::lv2::kFirstParameter], buffer, sizeof(float));
        else if (port == oxal::lv2::kControl && format != 0 && size >= sizeof(LV2_Atom))
            append(0, static_cast<const LV2_Atom*>(buffer));
    }
    void noteOn(uint8_t note) {
        // Note-on for the first MIDI channel at velocity 100. The three bytes directly follow the
        // atom header, so append() can copy both as one run of 8 + 3 bytes.
        const uint8_t bytes[3] = {0x90, note, 100};
        struct {
            LV2_Atom atom;
            uint8_t data[3];
        } midi{{3, midiEvent_}, {bytes[0], bytes[1], bytes[2]}};
        append(0, &midi.atom);
    }

    // One block; `notify` gets each atom the DSP sent. Returns the block's RMS (both channels).
    double run(const std::function<void(const LV2_Atom*)>& notify) {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output_.data());
        // An LV2 atom output port is offered as a chunk whose size is the room after the header,
        // here 69632 - 8 = 69624 bytes; the plug-in writes its sequence over it.
        out->atom.type = chunk_;
        out->atom.size = kAtomCapacity - sizeof(LV2_Atom);
        lilv_instance_run(instance_, kBlock);
        // Cleared after the block so that no event is delivered twice, and before the callbacks so
        // that whatever `notify` queues through fromUI() survives for the next block.
        clearInput();
        LV2_ATOM_SEQUENCE_FOREACH(out, ev) notify(&ev->body);
        double sum = 0;
        for (uint32_t i = 0; i < kBlock; ++i) sum += double(left_[i]) * left_[i] + double(right_[i]) * right_[i];
        // Divided by 512 samples, two channels of 256: a constant 0.5 on both sums to 128, and
        // sqrt(128 / 512) is 0.5 again.
        return std::sqrt(sum / (2.0 * kBlock));
    }

private:
    void clearInput() {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(input_.data());
        in->atom.type = sequence_;
        // An atom's size leaves out its own header, so an empty sequence still counts its 8-byte
        // body; append() relies on this to find the first free byte.
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
    }
    void append(int64_t frames, const LV2_Atom* atom) {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(input_.data());
        const uint32_t need = uint32_t(sizeof(LV2_Atom_Event) + atom->size);
        // An event that does not fit is dropped whole and the queue stays as it was.
        if (sizeof(LV2_Atom) + in->atom.size + lv2_atom_pad_size(need) > kAtomCapacity) return;
        auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&in->body) + in->atom.size);
        ev->time.frames = frames;
        std::memcpy(&ev->body, atom, sizeof(LV2_Atom) + atom->size);
        // Events start on 8-byte boundaries, so the size grows by the padded length: a note needs
        // 16 + 3 = 19 bytes, takes 24, and brings an empty sequence from 8 to 32.
        in->atom.size += uint32_t(lv2_atom_pad_size(need));
    }

    LV2_URID_Map* map_;
    LilvWorld* world_ = nullptr;
    LilvInstance* instance_ = nullptr;
    LV2_Feature mapFeature_{};
    std::vector<const LV2_Feature*> features_;
    std::vector<float> controls_, left_, right_;
    float latency_ = 0;
    // 64-bit words rather than bytes, to give the atoms the 8-byte alignment they need.
    std::vector<uint64_t> input_, output_;
    LV2_URID sequence_ = 0, chunk_ = 0, midiEvent_ = 0;
};

}  // namespace testsupport::ui
