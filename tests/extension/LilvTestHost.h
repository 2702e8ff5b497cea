/*
 * Drives one plug-in instance the way a host does, with all memory the plug-in sees owned by the
 * test. World loads the bundles once per process and holds the URID map that each Host shares. A
 * Host builds its feature list, instantiates, connects the ports to its own buffers and activates.
 * Events are forged into the control buffer first and take effect in the next run(), which closes
 * the sequence, calls the plug-in, reads its messages, serves the worker and opens a new sequence.
 * Events for one call must therefore be added in rising frame order before that run().
 */
#pragma once
// A small offline LV2 host on lilv for the plug-in's tests: it loads the bundle the build wrote
// (with the system's LV2 folder, so classes resolve), maps URIs, offers a worker run on the test's
// thread between calls (as hosts do while rendering offline), block-length options and the
// state calls, a log that keeps what the plug-in writes to it, and reads the messages the plug-in
// writes to its notify port.
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/Protocol.h"
#include "tests/testsupport/AllocationCounter.h"

namespace testsupport::lv2host {

using namespace oxal::lv2;

// Keeps both directions of the mapping behind one mutex, as the plug-in may map from several
// threads. Ids are never removed or reused, so an id stays good for the life of the map.
class UridMap {
public:
    LV2_URID map(const char* uri) {
        std::lock_guard lock(mutex_);
        // The new id is worked out before the insertion: with four URIs known, a fifth gets 5. For
        // a known URI emplace adds nothing and the old id is returned. Ids start at 1 because LV2
        // keeps 0 for no URID.
        auto [it, added] = ids_.emplace(uri, LV2_URID(ids_.size() + 1));
        // Grows in step with ids_, which is what makes uris_[id - 1] the URI of id.
        if (added) uris_.push_back(it->first);
        return it->second;
    }
    const char* unmap(LV2_URID id) {
        std::lock_guard lock(mutex_);
        // 0 and ids not yet given out yield null. The pointer is used after the lock is gone,
        // which works because stored strings neither move nor change.
        return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
    }
    // The lambdas capture nothing, so they convert to C function pointers, and the handle carries
    // `this`. The map must therefore stay at its address; the mutex member already rules out
    // copying and moving it.
    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this,
                                [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};

private:
    std::mutex mutex_;
    std::map<std::string, LV2_URID> ids_;
    // A deque, as push_back leaves the existing strings where they are. In a vector, growth would
    // move them and could break the pointers unmap() has handed out.
    std::deque<std::string> uris_;
};

// The process's lilv world with the bundle loaded.
struct World {
    LilvWorld* world = nullptr;
    // Borrowed from the world. Null when the bundle was not found, in which case a Host reports
    // ok() as false.
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

    // Built on first use and the same object for all callers, so a bundle one test loads is
    // visible to the others until it is unloaded.
    static World& shared() {
        static World w;
        return w;
    }

private:
    World() {
        // Has to be set before lilv_world_load_all, which looks there for bundles. The 1 replaces
        // a value already in the environment, so only these two places are searched.
        const std::string path = std::string(OXAL_LV2_BUNDLE_PARENT) + ":/usr/lib/lv2";
        ::setenv("LV2_PATH", path.c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, std::string(kPluginURI).c_str());
        // The plug-in belongs to the world and is not freed here; only the node used for the
        // search is.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
};

// One message from the notify port, flattened: its type and its properties.
struct Message {
    std::string type;
    // Int and Float properties both end up here as double, keyed by their full URI.
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<float>> vectors;  // vectors of floats
};

// maxBlock sizes the audio buffers and is told to the plug-in, so it bounds the frames of each
// run(). With worker or log off, that feature is left out of the list the plug-in gets.
struct HostOptions {
    double rate = 48000;
    uint32_t maxBlock = 8192;
    bool worker = true;
    bool log = true;
};

// One entry of the host's log: its type's URI and its text.
struct LogEntry {
    std::string type, text;
};

// The host's log:log feature: every entry kept, from whichever thread writes it.
class HostLogFeature {
public:
    explicit HostLogFeature(UridMap& urids) : urids_(urids) {}
    // Returns a copy, so a caller can go through it while other threads keep logging.
    std::vector<LogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The entries of `type` (LV2_LOG__Error, ...) that contain `text`.
    size_t count(const char* type, const std::string& text) const {
        size_t n = 0;
        // An entry counts once however often the text occurs in it. The lock is held only while
        // entries() copies, not during the search.
        for (const auto& e : entries())
            n += e.type == type && e.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // The handle is this object, so the log must stay in place as long as a plug-in can write to
    // it.
    LV2_Log_Log log{this, print, vprint};

private:
    static int print(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const int n = vprint(h, type, format, arguments);
        va_end(arguments);
        return n;
    }
    static int vprint(LV2_Log_Handle h, LV2_URID type, const char* format, va_list arguments) {
        auto* self = static_cast<HostLogFeature*>(h);
        // What does not fit in 2047 bytes is cut off in the kept entry.
        char text[2048];
        const int n = std::vsnprintf(text, sizeof text, format, arguments);
        // Looked up before this log's mutex is taken, so the map's lock and the log's are not held
        // together. A type the map does not know is kept as an empty string.
        const char* uri = self->urids_.unmap(type);
        std::lock_guard lock(self->mutex_);
        self->entries_.push_back({uri ? uri : "", text});
        return n;
    }
    UridMap& urids_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// One instance with its ports, features and queues. The queues have no lock: scheduling, run() and
// the worker are expected on the test's thread.
class Host {
public:
    // u_ is bound before log_ because log_ is built from it; the order of the members below
    // decides this. Ports that carry atoms get 64-bit words as storage, which gives the alignment
    // atoms need.
    explicit Host(HostOptions options = {})
        : options_(options), u_(World::shared().urids), log_(u_), audio_(2, std::vector<float>(options.maxBlock)),
          control_(kAtomPortBytes / 8 + 1), notify_(kAtomPortBytes / 8 + 1), values_(kAllPortsCount, 0.0f) {
        const LilvPlugin* plugin = World::shared().plugin;
        // Leaving early here, or after a failed instantiation, keeps instance_ null, and ok()
        // tells the test so.
        if (!plugin) return;
        std::vector<float> mins(kAllPortsCount), maxs(kAllPortsCount), defs(kAllPortsCount);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        // Starts the parameters at the defaults the bundle declares. Ports outside this range keep
        // the 0 that values_ was filled with.
        for (uint32_t p = kFirstParameter; p < kPortCount; ++p) values_[p] = defs[p];
        // The request is copied since its bytes need only last for this call. Nothing is worked on
        // here; runWorker() does that after the audio call has returned.
        schedule_ = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                         auto* host = static_cast<Host*>(h);
                         const auto* bytes = static_cast<const uint8_t*>(data);
                         host->requests_.emplace_back(bytes, bytes + size);
                         return LV2_WORKER_SUCCESS;
                     }};
        maxBlock_ = int32_t(options.maxBlock);
        // For the default maximum of 8192 the nominal length is 256; for a maximum of 64 it is 64,
        // so it does not exceed the maximum.
        nominal_ = int32_t(std::min<uint32_t>(options.maxBlock, 256));
        // The entries point at maxBlock_ and nominal_, which are members so that they outlive the
        // constructor. The entry of zeros ends the array.
        opts_ = {{LV2_OPTIONS_INSTANCE, 0, u_.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                  u_.map(LV2_ATOM__Int), &maxBlock_},
                 {LV2_OPTIONS_INSTANCE, 0, u_.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
                  u_.map(LV2_ATOM__Int), &nominal_},
                 {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        mapF_ = {LV2_URID__map, &u_.mapFeature};
        unmapF_ = {LV2_URID__unmap, &u_.unmapFeature};
        workerF_ = {LV2_WORKER__schedule, &schedule_};
        optionsF_ = {LV2_OPTIONS__options, opts_.data()};
        logF_ = {LV2_LOG__log, &log_.log};
        // Only pointers to the member features are stored. The same list serves instantiation and
        // later the state calls, so it has to live as long as the host.
        features_ = {&mapF_, &unmapF_, &optionsF_};
        if (options.worker) features_.push_back(&workerF_);
        if (options.log) features_.push_back(&logF_);
        // LV2 feature lists end with a null pointer, so nothing may be added after this.
        features_.push_back(nullptr);
        instance_ = lilv_plugin_instantiate(plugin, options.rate, features_.data());
        if (!instance_) return;
        lilv_instance_connect_port(instance_, kOutLeft, audio_[0].data());
        lilv_instance_connect_port(instance_, kOutRight, audio_[1].data());
        lilv_instance_connect_port(instance_, kControl, control_.data());
        lilv_instance_connect_port(instance_, kNotify, notify_.data());
        // The plug-in now holds addresses inside values_, so that vector must not be resized. In
        // return, a value written through port() or parameter() is there for the next run()
        // without another call.
        for (uint32_t p = kFirstParameter; p < kAllPortsCount; ++p)
            lilv_instance_connect_port(instance_, p, &values_[p]);
        // Null when the plug-in offers no worker interface; runWorker() then does nothing.
        worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        state_ = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        lilv_instance_activate(instance_);
        // Opens the first sequence, so a test can add events before its first run().
        startBlock();
    }
    ~Host() {
        if (!instance_) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    // The plug-in, the features and the forge hold addresses of this object's members, so a copy
    // would share an instance that points into the first host.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return instance_ != nullptr; }
    // Counts what the plug-in's run allocates (testsupport::countedAllocations()).
    bool countAllocations = false;
    LilvInstance* instance() const { return instance_; }
    const LV2_Feature* const* features() const { return features_.data(); }
    UridMap& urids() { return u_; }
    const HostLogFeature& log() const { return log_; }
    double rate() const { return options_.rate; }

    // Refers to the very float the port is connected to: a write reaches the next run(), and an
    // output port shows what the last one left.
    float& port(uint32_t index) { return values_[index]; }
    float& parameter(size_t row) { return values_[parameterPort(row)]; }
    // By symbol; null for none.
    float* portBySymbol(const std::string& symbol) {
        // Takes the symbols from the parameter table. The latency port has no row there, so it is
        // matched by name.
        for (size_t i = 0; i < oxal::kParameterCount; ++i)
            if (oxal::kParameterRows[i].identifier == symbol) return &parameter(i);
        return symbol == "latency" ? &values_[kLatencyPort] : nullptr;
    }

    // --- the next call's control input ---
    void midi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
        // An event is a frame time, an atom header and a body, in that order. The header says 3
        // bytes, while lv2_atom_forge_write also pads the body to the next 8-byte boundary.
        const uint8_t bytes[3] = {status, data1, data2};
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, 3, u_.map(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge_, bytes, 3);
    }
    void rawMIDI(uint32_t frame, const std::vector<uint8_t>& bytes) {
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, uint32_t(bytes.size()), u_.map(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge_, bytes.data(), uint32_t(bytes.size()));
    }
    // An object with Int/Bool/String/Float properties (by full URI).
    struct Property {
        enum Kind { integer, boolean, text, real, longInt, real64 };
        // Numbers of all kinds travel as double and are cast when forged. Only a text property
        // uses the string.
        Property(std::string key, Kind kind, double number = 0, std::string string = {})
            : key(std::move(key)), kind(kind), number(number), string(std::move(string)) {}
        std::string key;
        Kind kind;
        double number;
        std::string string;
    };
    void object(uint32_t frame, const std::string& type, const std::vector<Property>& properties) {
        lv2_atom_forge_frame_time(&forge_, frame);
        // The forge links the frame by address until it is popped, and meanwhile adds what is
        // written to the object's size. One member is enough, since objects are not nested.
        LV2_Atom_Forge_Frame& f = objectFrame_;
        lv2_atom_forge_object(&forge_, &f, 0, u_.map(type.c_str()));
        for (const auto& p : properties) {
            lv2_atom_forge_key(&forge_, u_.map(p.key.c_str()));
            switch (p.kind) {
                case Property::integer: lv2_atom_forge_int(&forge_, int32_t(p.number)); break;
                case Property::longInt: lv2_atom_forge_long(&forge_, int64_t(p.number)); break;
                case Property::boolean: lv2_atom_forge_bool(&forge_, p.number != 0); break;
                case Property::real: lv2_atom_forge_float(&forge_, float(p.number)); break;
                case Property::real64: lv2_atom_forge_double(&forge_, p.number); break;
                case Property::text: lv2_atom_forge_string(&forge_, p.string.c_str(), uint32_t(p.string.size())); break;
            }
        }
        lv2_atom_forge_pop(&forge_, &f);
    }
    // Beats per minute and speed go out as Float and the beat as Double. position(0, 120, 1, 4)
    // places beat 4 at frame 0, at 120 beats per minute and normal speed.
    void position(uint32_t frame, double bpm, double speed, double beat) {
        object(frame, LV2_TIME__Position,
               {{LV2_TIME__beatsPerMinute, Property::real, bpm},
                {LV2_TIME__speed, Property::real, speed},
                {LV2_TIME__beat, Property::real64, beat}});
    }

    // Runs one call of `frames` (at most the host's largest block), then the worker's requests and
    // their answers, as an offline host would between calls. Returns the messages written.
    std::vector<Message> run(uint32_t frames) {
        // Closes the control sequence. Nothing more can be forged until startBlock() opens the
        // next one.
        lv2_atom_forge_pop(&forge_, &sequence_);
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
        // Offers the space as a Chunk whose size is the room after the 8-byte atom header. This is
        // repeated for each call, as a plug-in that writes replaces both fields with those of its
        // sequence.
        notify->atom.type = u_.map(LV2_ATOM__Chunk);
        notify->atom.size = uint32_t(notify_.size() * 8 - sizeof(LV2_Atom));
        // The scope closes right after the audio call, so the host's own allocations for messages
        // and worker queues are not counted.
        if (countAllocations) {
            testsupport::CountAllocationsScope counting;
            lilv_instance_run(instance_, frames);
        } else {
            lilv_instance_run(instance_, frames);
        }
        // Read before the worker runs, so whatever its answers bring about can show up in a later
        // call's messages at the earliest.
        auto messages = readNotify();
        runWorker();
        startBlock();
        return messages;
    }
    void runWorker() {
        if (!worker_) return;
        // Each request leaves the queue before it is worked on. One scheduled meanwhile joins the
        // end and is served in the same loop.
        while (!requests_.empty()) {
            auto request = std::move(requests_.front());
            requests_.pop_front();
            worker_->work(
                lilv_instance_get_handle(instance_),
                [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
                    auto* host = static_cast<Host*>(h);
                    const auto* bytes = static_cast<const uint8_t*>(data);
                    // Answers are copied and held back until all requests are done, then delivered
                    // in the order they were given.
                    host->responses_.emplace_back(bytes, bytes + size);
                    return LV2_WORKER_SUCCESS;
                },
                this, uint32_t(request.size()), request.data());
        }
        for (auto& response : responses_)
            worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(response.size()), response.data());
        responses_.clear();
    }
    const float* left() const { return audio_[0].data(); }
    const float* right() const { return audio_[1].data(); }

    // --- state through lilv ---
    LilvState* saveState() {
        // The port values come through getValue, the rest from the plug-in's own save. The caller
        // owns the result and frees it with lilv_state_free.
        return lilv_state_new_from_instance(World::shared().plugin, instance_, &u_.mapFeature, nullptr, nullptr,
                                            nullptr, nullptr, getValue, this,
                                            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
    }
    void restoreState(const LilvState* state) {
        // Ports are restored into values_, so the plug-in sees them with the next run(), while its
        // own properties reach it during this call.
        lilv_state_restore(state, instance_, setValue, this, 0, features_.data());
    }
    // The plug-in's own restore with whatever bytes and type the test gives it.
    LV2_State_Status restoreRaw(const std::string& bytes, LV2_URID type) {
        // Lives on the stack and serves as the handle of the callback below, which is enough
        // because restore calls back only before it returns.
        struct Raw {
            const std::string* bytes;
            LV2_URID key, type;
        } raw{&bytes, u_.map(uri::kStateFullState), type};
        return state_->restore(
            lilv_instance_get_handle(instance_),
            [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                auto* r = static_cast<Raw*>(h);
                // Any other key is answered as absent, so only the full state's property carries
                // the test's bytes.
                if (key != r->key) return nullptr;
                *size = r->bytes->size();
                *type = r->type;
                *flags = LV2_STATE_IS_POD;
                // Points into the caller's string, and the size is exactly the string's. A
                // terminator counts only when the test puts it in: std::string(1, '\0') arrives as
                // one byte.
                return r->bytes->data();
            },
            &raw, 0, features_.data());
    }

    // The plug-in's own restore with a state that holds no property of the plug-in's.
    LV2_State_Status restoreNone() {
        // The callback answers null for each key and needs no handle.
        return state_->restore(
            lilv_instance_get_handle(instance_),
            [](LV2_State_Handle, uint32_t, size_t*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, nullptr, 0,
            features_.data());
    }

private:
    void startBlock() {
        // Starts from an empty forge at the beginning of the buffer, which drops the last call's
        // events. Unit 0 in the sequence head means that times are in frames.
        lv2_atom_forge_init(&forge_, &u_.mapFeature);
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(control_.data()), control_.size() * 8);
        lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
    }
    std::vector<Message> readNotify() {
        std::vector<Message> out;
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
        // The type is still the Chunk that run() set when the plug-in wrote no sequence; that
        // counts as no messages.
        if (seq->atom.type != u_.map(LV2_ATOM__Sequence)) return out;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            if (ev->body.type != u_.map(LV2_ATOM__Object)) continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            Message m;
            // The plug-in got its ids from this same map, so the type and the keys can be turned
            // back into URIs.
            m.type = u_.unmap(obj->body.otype);
            LV2_ATOM_OBJECT_FOREACH(obj, prop) {
                const std::string key = u_.unmap(prop->key);
                const LV2_Atom* v = &prop->value;
                if (v->type == u_.map(LV2_ATOM__String))
                    m.texts[key] = std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(v)));
                else if (v->type == u_.map(LV2_ATOM__Float))
                    m.numbers[key] = reinterpret_cast<const LV2_Atom_Float*>(v)->body;
                else if (v->type == u_.map(LV2_ATOM__Int))
                    m.numbers[key] = reinterpret_cast<const LV2_Atom_Int*>(v)->body;
                else if (const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(v);
                         v->type == u_.map(LV2_ATOM__Vector) && vector->body.child_type == u_.map(LV2_ATOM__Float)) {
                    // The floats follow the vector's 8-byte header, which the atom's size
                    // includes. A size of 20 gives (20 - 8) / 4 = 3 values.
                    const auto* first = reinterpret_cast<const float*>(&vector->body + 1);
                    m.vectors[key].assign(first, first + (v->size - sizeof vector->body) / sizeof(float));
                }
            }
            out.push_back(std::move(m));
        }
        return out;
    }
    // Called by lilv for each port it saves. Null says there is no value for that symbol;
    // otherwise the pointer leads into values_.
    static const void* getValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
        auto* host = static_cast<Host*>(user);
        float* value = host->portBySymbol(symbol);
        if (!value) return nullptr;
        *size = sizeof(float);
        *type = host->u_.map(LV2_ATOM__Float);
        return value;
    }
    // An unknown symbol, or a value that is not one Float, leaves the port as it was. memcpy is
    // used because the value comes as untyped bytes.
    static void setValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
        auto* host = static_cast<Host*>(user);
        float* port = host->portBySymbol(symbol);
        if (port && size == sizeof(float) && type == host->u_.map(LV2_ATOM__Float)) std::memcpy(port, value, sizeof(float));
    }

    HostOptions options_;
    UridMap& u_;
    HostLogFeature log_;
    std::vector<std::vector<float>> audio_;
    // Counted in 64-bit words, hence the factor 8 wherever a size in bytes is needed.
    std::vector<uint64_t> control_, notify_;
    std::vector<float> values_;
    LV2_Atom_Forge forge_{};
    // sequence_ stays open between calls, from startBlock() to the pop in run(), so it cannot be a
    // local variable.
    LV2_Atom_Forge_Frame sequence_{}, objectFrame_{};
    LV2_Worker_Schedule schedule_{};
    int32_t maxBlock_ = 0, nominal_ = 0;
    std::vector<LV2_Options_Option> opts_;
    LV2_Feature mapF_{}, unmapF_{}, workerF_{}, optionsF_{}, logF_{};
    std::vector<const LV2_Feature*> features_;
    std::deque<std::vector<uint8_t>> requests_, responses_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
};

}  // namespace testsupport::lv2host
