// deps: extension_dsp
// max_len: 8192 (a call's worth of MIDI, transport and interface messages)
// What the plug-in reads on its control port, from the host (MIDI, the transport's time
// position) and from its interface (sounds, states, descriptions, gestures): the input is a
// call's events. Objects come whole, built from keys and values the input chooses (values of
// any size and type), or as raw bytes; the sequence itself is well formed, as a host makes it.
// The instrument must take any of it and render finite audio.
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/PluginHarness.h"

namespace {

using fuzzplugin::plugin;
using namespace oxal::lv2;

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, size - at);
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
};

LV2_URID chosen(uint8_t selector, const std::vector<const char*>& uris) {
    return plugin().urids().map(uris[selector % uris.size()]);
}

// An object's body: its type, then properties of a chosen key, type and length.
std::vector<uint8_t> object(Reader& in) {
    auto& u = plugin().urids();
    static const std::vector<const char*> types = {
        uri::kHello, uri::kSetSound, uri::kApplyState, uri::kRequestState, uri::kSetDescription, uri::kGesture,
        LV2_TIME__Position};
    static const std::vector<const char*> keys = {
        uri::kLayer, uri::kSoundID, uri::kStateBody, uri::kPortIndex, uri::kBegin, uri::kTextBody,
        LV2_TIME__beatsPerMinute, LV2_TIME__speed, LV2_TIME__bar, LV2_TIME__barBeat, LV2_TIME__beat,
        LV2_TIME__beatsPerBar, LV2_TIME__beatUnit, LV2_TIME__frame};
    static const std::vector<const char*> values = {LV2_ATOM__Int,   LV2_ATOM__Long,   LV2_ATOM__Float, LV2_ATOM__Double,
                                                    LV2_ATOM__Bool,  LV2_ATOM__String, LV2_ATOM__Vector, LV2_ATOM__Object};
    std::vector<uint8_t> body(sizeof(LV2_Atom_Object_Body), 0);
    auto* head = reinterpret_cast<LV2_Atom_Object_Body*>(body.data());
    head->otype = chosen(in.byte(), types);
    for (int n = in.byte() % 8; n > 0 && in.more(); --n) {
        LV2_Atom_Property_Body property{};
        property.key = chosen(in.byte(), keys);
        property.value.type = chosen(in.byte(), values);
        const auto value = in.bytes(in.byte());
        property.value.size = uint32_t(value.size());
        const auto* p = reinterpret_cast<const uint8_t*>(&property);
        body.insert(body.end(), p, p + sizeof property);
        body.insert(body.end(), value.begin(), value.end());
        body.resize(lv2_atom_pad_size(uint32_t(body.size())));
    }
    (void)u;
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    auto& p = plugin();
    auto& u = p.urids();
    Reader in{data, size};
    p.clearControl();
    auto* seq = p.controlSequence();
    const uint32_t capacity = p.controlCapacity();
    int64_t frame = 0;
    while (in.more()) {
        // Events in time order, inside the call.
        frame = std::min<int64_t>(frame + in.byte() % 64, fuzzplugin::Plugin::kFrames - 1);
        const uint8_t kind = in.byte();
        std::vector<uint8_t> body;
        LV2_URID type = 0;
        switch (kind % 4) {
            case 0: type = u.map(LV2_MIDI__MidiEvent), body = in.bytes(1 + in.byte() % 8); break;
            case 1: type = u.map(LV2_ATOM__Object), body = object(in); break;
            case 2: type = u.map(kind & 4 ? LV2_ATOM__Blank : LV2_ATOM__Object), body = in.bytes(in.word() % 1024); break;
            default: type = u.map(LV2_ATOM__Int), body = in.bytes(in.byte() % 16); break;
        }
        const uint32_t used = seq->atom.size + uint32_t(sizeof(LV2_Atom));
        const uint32_t need = uint32_t(sizeof(LV2_Atom_Event)) + lv2_atom_pad_size(uint32_t(body.size()));
        if (used + need > capacity) break;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(seq) + used);
        event->time.frames = frame;
        event->body.type = type;
        event->body.size = uint32_t(body.size());
        if (!body.empty()) std::memcpy(event + 1, body.data(), body.size());
        seq->atom.size += need;
    }
    p.run();
    p.run();  // what the worker answered
    return 0;
}
