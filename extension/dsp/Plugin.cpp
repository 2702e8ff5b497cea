/*
 * Runs the instrument's conductor and audio unit as an LV2 plug-in; the descriptor near the end
 * routes the host's calls to an Instance. An active run schedules changed port values on the unit,
 * reads MIDI, transport and interface messages from the control port, renders the audio and writes
 * answers to the notify port. Work that may lock, allocate or wait leaves the render thread as a
 * small request for the host's worker, or for a thread of the instance where there is none. Long
 * texts cross between the threads in preallocated buffers, handed over by atomic flags. A restore
 * leaves its values behind for the next active run, which weighs them against the ports.
 */
#include "extension/dsp/Plugin.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2_util.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auv3/InstrumentParameter.h"
#include "auv3/RenderThreadMessenger.h"
#include "extension/HostLog.h"
#include "extension/Protocol.h"
#include "extension/dsp/AssetFolder.h"
#include "extension/dsp/HostPosition.h"
#include "extension/dsp/MainQueuePump.h"
#include "extension/dsp/StateCodec.h"
#include "files/AmplitudeTap.h"
#include "instrument/Conductor.h"
#include "instrument/common/DisplayTexts.h"
#include "instrument/OxalInstrument.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "instrument/SoundCollection.h"
#include "platform/audio/ChannelView.h"
#include "platform/dsp/DenormalGuard.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/units/Status.h"

namespace oxal::lv2 {

namespace {

using platform::AUAudioFrameCount;

// The interface reads the unit's state by the entries the protocol names.
static_assert(kStateValuesEntry == std::string_view(tessaly::TY5_AUv3_Conductor_Base::stateEntryID));
static_assert(kStateExtendedEntry == std::string_view(tessaly::TY5_AUv3_Conductor_Base::stateExtendedEntryID));

// The host's numbers for the URIs used here. They are looked up once, when the instance is built,
// so the render thread compares and writes plain integers without calling the host's map.
struct Urids {
    LV2_URID atomInt, atomLong, atomFloat, atomDouble, atomBool, atomString, atomObject, atomBlank, atomSequence,
        atomVector;
    LV2_URID midiEvent;
    LV2_URID timePosition, beatsPerMinute, speed, bar, barBeat, beat, beatsPerBar, beatUnit, frame;
    LV2_URID maxBlockLength, nominalBlockLength;
    LV2_URID hello, setSound, applyState, requestState, gesture, setDescription;
    LV2_URID meters, text, sounds, state, waveform;
    LV2_URID layer, soundID, stateBody, portIndex, begin, mainLeft, mainRight, layer1Level, layer2Level, kind, textBody,
        layer1Title, layer2Title, layer1ID, layer2ID, soundProblem, samples;
    LV2_URID fullState, portValues;

    // The fields have no default values, so a field added above must be mapped here too, or it
    // holds an arbitrary number.
    explicit Urids(const LV2_URID_Map* map) {
        auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        atomInt = m(LV2_ATOM__Int);
        atomLong = m(LV2_ATOM__Long);
        atomFloat = m(LV2_ATOM__Float);
        atomDouble = m(LV2_ATOM__Double);
        atomBool = m(LV2_ATOM__Bool);
        atomString = m(LV2_ATOM__String);
        atomObject = m(LV2_ATOM__Object);
        // The older type of an object atom. run() takes it as it takes atomObject, so hosts that
        // still send it are understood.
        atomBlank = m(LV2_ATOM__Blank);
        atomSequence = m(LV2_ATOM__Sequence);
        atomVector = m(LV2_ATOM__Vector);
        midiEvent = m(LV2_MIDI__MidiEvent);
        timePosition = m(LV2_TIME__Position);
        beatsPerMinute = m(LV2_TIME__beatsPerMinute);
        speed = m(LV2_TIME__speed);
        bar = m(LV2_TIME__bar);
        barBeat = m(LV2_TIME__barBeat);
        beat = m(LV2_TIME__beat);
        beatsPerBar = m(LV2_TIME__beatsPerBar);
        beatUnit = m(LV2_TIME__beatUnit);
        frame = m(LV2_TIME__frame);
        maxBlockLength = m(LV2_BUF_SIZE__maxBlockLength);
        nominalBlockLength = m(LV2_BUF_SIZE__nominalBlockLength);
        hello = m(uri::kHello);
        setSound = m(uri::kSetSound);
        applyState = m(uri::kApplyState);
        requestState = m(uri::kRequestState);
        gesture = m(uri::kGesture);
        setDescription = m(uri::kSetDescription);
        waveform = m(uri::kWaveform);
        samples = m(uri::kSamples);
        meters = m(uri::kMeters);
        text = m(uri::kText);
        sounds = m(uri::kSounds);
        state = m(uri::kState);
        layer = m(uri::kLayer);
        soundID = m(uri::kSoundID);
        stateBody = m(uri::kStateBody);
        portIndex = m(uri::kPortIndex);
        begin = m(uri::kBegin);
        mainLeft = m(uri::kMainLeft);
        mainRight = m(uri::kMainRight);
        layer1Level = m(uri::kLayer1Level);
        layer2Level = m(uri::kLayer2Level);
        kind = m(uri::kKind);
        textBody = m(uri::kTextBody);
        layer1Title = m(uri::kLayer1Title);
        layer2Title = m(uri::kLayer2Title);
        layer1ID = m(uri::kLayer1ID);
        layer2ID = m(uri::kLayer2ID);
        soundProblem = m(uri::kSoundProblem);
        fullState = m(uri::kStateFullState);
        portValues = m(uri::kStatePortValues);
    }
};

// A fixed ring between one consumer (the render thread) and producers that take turns through
// `producer` (never the render thread, which only pushes when it is the sole producer).
template <typename T, size_t N>
class Ring {
public:
    // The counters run on without being wrapped to N, and their difference is the fill. With N =
    // 8, tail 11 and head 3 the ring is full: push returns false and the value is not kept. With
    // head 4 it goes to place 11 % 8 = 3. The release store comes after the copy, so the consumer
    // cannot see the new tail before the item.
    bool push(const T& value) noexcept {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= N) return false;
        items_[tail % N] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Equal counters mean empty, and value is then left untouched. The head moves on only after
    // the copy, because from that moment a producer may overwrite the place.
    bool pop(T& value) noexcept {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        value = items_[head % N];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // Not taken by push itself: where several threads may push, each caller locks it around the
    // push. pop never needs it.
    std::mutex producer;

private:
    std::array<T, N> items_{};
    std::atomic<size_t> head_{0}, tail_{0};
};

// A text of fixed size, so that the ring copies it without allocating on the render thread.
struct TextSlot {
    int32_t kind = 0;
    uint32_t length = 0;
    char text[248] = {};
};

// Travels through the worker and the response ring as plain bytes, so it must hold no pointers or
// strings of its own. An id of -1 with an empty title means that the layer has no sound loaded.
struct SoundsPayload {
    int32_t id[2] = {-1, -1};
    char title[2][160] = {};
    char problem[320] = {};  // the first of the sounds' problems, cut to fit
};

enum class WorkKind : uint32_t { setSound = 1, applyState = 2, requestState = 3, gesture = 4, setDescription = 5 };
// What a and b carry depends on the kind. setSound: the layer (1 or 2) and the sound's id.
// applyState and setDescription: the index of the slot in incoming_. gesture: the parameter's
// index, and 1 for begin or 0 for end. requestState uses neither. The host's worker copies the
// request as bytes, so it must stay free of pointers.
struct WorkRequest {
    WorkKind kind;
    int32_t a = 0, b = 0;
};
// soundsLoaded asks for a "sounds loaded" text to the interface after the titles; without it only
// the titles and ids are sent.
struct WorkResponse {
    SoundsPayload sounds;
    bool soundsLoaded = false;
};

// Incoming states and descriptions wait here for the worker: the host's worker ring may be
// smaller than a state.
struct StateSlot {
    // Tells who owns the slot. While false, the render thread may fill it; while true, the bytes
    // and the size belong to the worker, which clears the flag once it has taken what it needs.
    std::atomic<bool> busy{false};
    uint32_t size = 0;
    // Allocated at full size with the instance, so that the render thread can copy a message in
    // without allocating.
    std::vector<char> bytes = std::vector<char>(kMaxMessageBytes);
};

// Texts of this instance's parameters and presets, from whatever thread posts them.
class TextRelay {
public:
    Ring<TextSlot, 64> ring;
    // While a whole state is applied its parameters say nothing: the state's "Loaded" line follows.
    std::atomic<bool> quiet{false};

    // Cuts the text to 247 bytes, which leaves a NUL at the end of the zeroed slot. The posts can
    // come from several threads, so the producer lock is taken. When 64 texts already wait, the
    // new one is dropped.
    void push(TextKind kind, const std::string& text) {
        TextSlot slot;
        slot.kind = int32_t(kind);
        slot.length = uint32_t(std::min(text.size(), sizeof slot.text - 1));
        std::memcpy(slot.text, text.data(), slot.length);
        std::lock_guard lock(ring.producer);
        ring.push(slot);
    }
};

// Reads whichever number type the sender chose, since hosts differ in the types they use for the
// same property. A null atom or another type gives 0 with *ok false, so a caller can tell a
// missing number from a real zero.
double numberOf(const Urids& u, const LV2_Atom* atom, bool* ok) {
    *ok = true;
    if (atom) {
        if (atom->type == u.atomFloat) return reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
        if (atom->type == u.atomDouble) return reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
        if (atom->type == u.atomInt) return reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
        if (atom->type == u.atomLong) return double(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
        if (atom->type == u.atomBool) return reinterpret_cast<const LV2_Atom_Bool*>(atom)->body ? 1 : 0;
    }
    *ok = false;
    return 0;
}

// Passes NaN and infinity on as they are; only a missing or non-numeric atom becomes empty.
std::optional<double> optionalNumber(const Urids& u, const LV2_Atom* atom) {
    bool ok = false;
    const double v = numberOf(u, atom, &ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<int64_t> optionalInteger(const Urids& u, const LV2_Atom* atom) {
    const auto v = optionalNumber(u, atom);
    // A double holds whole numbers exactly up to 2^53, a little above 9e15. Larger ones are
    // refused, which also keeps the conversion to int64_t within range.
    if (!v || !std::isfinite(*v) || std::fabs(*v) > 9e15) return std::nullopt;
    // Rounds downwards, also below zero: 3.7 gives 3 and -0.5 gives -1.
    return int64_t(std::floor(*v));
}

// A state's parameters post their heads-up texts through the messenger, as the render thread's
// do: one thread formats every text, in the order the changes happened.
void applyFullState(OxalSynth_AudioUnit& unit, const platform::PlistDictionary& state) {
    // Has to live until setFullState returns: the parameters change, and post their texts, inside
    // that call.
    const tessaly::RenderThreadScope deferTexts;
    unit.setFullState(state);
}

// The preset a state names: its "name" and "preset-number", unless the name is the unit's own
// (what a state saved with no preset loaded carries).
std::optional<platform::AUAudioUnitPreset> presetNamedIn(const platform::PlistDictionary& state,
                                                         const std::string& unitName) {
    const auto name = state.find("name");
    // A name that is missing or is no string leaves text null, and the state then counts as naming
    // no preset.
    const auto* text = name == state.end() ? nullptr : name->second.get<std::string>();
    if (!text || text->empty() || *text == unitName) return std::nullopt;
    // The number stays -1 when the state has no "preset-number" or holds something other than an
    // integer there.
    platform::AUAudioUnitPreset preset{-1, *text};
    if (const auto number = state.find("preset-number"); number != state.end())
        if (const auto* n = number->second.get<int64_t>()) preset.number = platform::NSInteger(*n);
    return preset;
}

// The port values saved beside a state: identifier to value, finite numbers only.
std::array<float, kParameterCount> portValuesIn(const std::optional<platform::PlistDictionary>& saved) {
    std::array<float, kParameterCount> values;
    // NaN stands for "unknown". Any comparison with it is false, so applyPorts cannot take a port
    // with no saved value for one still at its saved value.
    values.fill(std::numeric_limits<float>::quiet_NaN());
    if (!saved) return values;
    for (size_t i = 0; i < kParameterCount; ++i) {
        const auto it = saved->find(std::string(kParameterRows[i].identifier));
        const auto number = it == saved->end() ? std::nullopt : it->second.number();
        if (number && std::isfinite(*number)) values[i] = float(*number);
    }
    return values;
}

// One plug-in instance. run and what it calls belong to the render thread; doWork belongs to the
// worker or the fallback thread; save and restore come from the host. Fields shared between them
// are atomic, are handed over through an atomic flag or a ring, or are guarded by control_mutex_.
class Instance {
public:
    static LV2_Handle instantiate(double rate, const char* bundlePath, const LV2_Feature* const* features);
    ~Instance();

    void connect(uint32_t port, void* data) noexcept;
    void activate();
    void deactivate();
    void run(uint32_t frames) noexcept;

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data) noexcept;
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    const HostLog& log() const { return log_; }

    // Public because conductorOf and unitOf hand them out at the end of the file.
    std::shared_ptr<Conductor> conductor;
    std::shared_ptr<OxalSynth_AudioUnit> unit;

private:
    // Private and without a unit yet: instantiate builds the object and then calls makeUnit, so
    // that a failure there still runs the destructor.
    Instance(double rate, const LV2_URID_Map* map, HostLog log) : rate_(rate), u_(map), log_(log) {}
    void makeUnit(const LV2_Feature* const* features);
    void observeTexts();

    void applyPorts() noexcept;
    void handleObject(const LV2_Atom_Object* object) noexcept;
    void renderTo(uint32_t end, uint32_t frames) noexcept;
    void schedule(const WorkRequest& request) noexcept;
    void queueText(WorkKind kind, const LV2_Atom* body) noexcept;
    void recordWaveform(const float* data, uint32_t n) noexcept;
    void writeMessages(uint32_t frames) noexcept;
    // Asked before an object is begun, because one that runs out of buffer halfway would be cut
    // short. The 64 bytes are a margin on top of the caller's estimate. In a buffer of 8192 with
    // 7000 used, room(1000) holds, since 8064 fits, and room(1100) holds at 8164, but room(1200)
    // needs 8264 and fails.
    bool room(uint32_t bytes) const noexcept { return forgeReady_ && forge_.offset + bytes + 64 <= forge_.size; }

    void doWork(const WorkRequest& request, const std::function<void(const WorkResponse&)>& respond);
    void applyState(const platform::PlistDictionary& state);
    SoundsPayload currentSounds() const;
    void fallbackLoop();

    double rate_;
    Urids u_;
    HostLog log_;
    LV2_Worker_Schedule* worker_ = nullptr;
    std::shared_ptr<void> pump_;

    // Ports.
    float* out_[2] = {};
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* latencyOut_ = nullptr;
    float latencyFrames_ = 0;
    // Null until the host connects the port; applyPorts skips those.
    std::array<const float*, kParameterCount> ports_{};

    // Render thread.
    bool active_ = false;
    // The frame at which the present call starts. Parameter and MIDI events are scheduled and
    // buffers are stamped against it, so it moves on only at the end of an active call.
    int64_t sampleTime_ = 0;
    uint32_t rendered_ = 0;  // frames of the present call already rendered
    AUAudioFrameCount maximumFrames_ = tessaly::TY5_AUv3_Conductor_Base::kMaximumManualRenderingFrames;
    std::string assetRoot_;
    // The port value last taken into account for each parameter. A port is sent to the unit only
    // when it moves away from this; NaN makes the next finite value count as a change.
    std::array<float, kParameterCount> applied_{};
    // Pointers to the conductor's own records, in the order of kParameterRows and null where no
    // record has the row's address. They are valid only as long as the conductor keeps those
    // records.
    std::array<const tessaly::AUInstrumentParameter*, kParameterCount> records_{};
    // The ports' values as the render thread last read them, for the next save (any thread).
    std::array<std::atomic<float>, kParameterCount> seen_{};
    // Left by a restore (never concurrent with run) for the next call: the values the host's
    // ports held when the state was saved (NaN where unknown) and those the state gave the unit.
    std::array<float, kParameterCount> savedPorts_{}, restoredValues_{};
    std::atomic<bool> restored_{false};
    HostPosition position_;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequenceFrame_{};
    // True only within a call whose notify buffer was large enough to open a sequence; every
    // writer depends on it through room or directly.
    bool forgeReady_ = false;
    bool uiOpen_ = false;
    // Frames left until the next meters and waveform; 0 sends them in the next call.
    uint32_t meterCountdown_ = 0;
    // The newest decimated output samples, oldest at waveNext_.
    std::array<float, kWaveformSamples> wave_{};
    uint32_t waveNext_ = 0;
    uint32_t wavePhase_ = 0;
    SoundsPayload sounds_;
    // Set when the interface says hello or a response arrives, and cleared once sounds_ has been
    // written. With too little room it stays set, and the next call tries again.
    bool soundsPending_ = false;
    bool soundsLoadedPending_ = false;

    // Between the render thread and the worker.
    std::array<StateSlot, 2> incoming_;
    // The same handover as a slot's busy flag, the other way round: the worker fills outgoing_ and
    // outgoingSize_ while it is false, the render thread reads them while it is true and then
    // clears it.
    std::atomic<bool> outgoingReady_{false};
    uint32_t outgoingSize_ = 0;
    std::vector<char> outgoing_ = std::vector<char>(kMaxMessageBytes);
    // Shared so that the observers can hold it weakly: a notification that arrives while the
    // instance goes away finds no relay instead of a freed one.
    std::shared_ptr<TextRelay> texts_ = std::make_shared<TextRelay>();
    std::vector<platform::NotificationObservation> observations_;
    // Sounds, states and saves never overlap.
    std::mutex control_mutex_;

    // Hosts without a worker: a thread of this instance does the work.
    Ring<WorkRequest, 32> requests_;
    // Also used beside a host worker: restore has no respond function to call, so it leaves its
    // answer here for the next run.
    Ring<WorkResponse, 8> responses_;
    std::atomic<bool> stopFallback_{false};
    std::thread fallback_;
};

// Returns null, with the reason on the host's log, when the URID map is missing or the rate is not
// a finite number from 8000 to 768000. Worker and options are optional. An exception from makeUnit
// passes through to the entry point, and the unique_ptr frees the half-built instance on the way.
LV2_Handle Instance::instantiate(double rate, const char* bundlePath, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* worker = nullptr;
    const LV2_Options_Option* options = nullptr;
    lv2_features_query(features, LV2_URID__map, &map, true, LV2_WORKER__schedule, &worker, false, LV2_OPTIONS__options,
                       &options, false, nullptr);
    const HostLog log(features);
    if (!map) {
        log.error("the instrument cannot be created: the host offers no URID map");
        return nullptr;
    }
    if (!std::isfinite(rate) || rate < 8000 || rate > 768000) {
        log.error("the instrument cannot be created: sample rate %g is not supported", rate);
        return nullptr;
    }
    std::unique_ptr<Instance> self(new Instance(rate, map, log));
    self->worker_ = worker;
    lv2_atom_forge_init(&self->forge_, const_cast<LV2_URID_Map*>(map));
    // The option list ends at an entry whose key is 0. Of the options only the largest block
    // length is used, as a 32-bit or 64-bit integer, and it is held between 4096 and 16384: a host
    // that announces 256 gets 4096, one that announces 20000 gets 16384. Zero, negative or absent
    // values keep the default.
    for (const LV2_Options_Option* o = options; o && o->key; ++o) {
        if (o->key != self->u_.maxBlockLength || o->size < sizeof(int32_t) || !o->value) continue;
        int64_t frames = 0;
        if (o->type == self->u_.atomInt) frames = *static_cast<const int32_t*>(o->value);
        else if (o->type == self->u_.atomLong && o->size >= sizeof(int64_t)) frames = *static_cast<const int64_t*>(o->value);
        // Longer calls are rendered in parts of the largest size the unit was prepared for.
        if (frames > 0) self->maximumFrames_ = AUAudioFrameCount(std::clamp<int64_t>(frames, 4096, 16384));
    }
    self->assetRoot_ = pluginAssetRoot(bundlePath);
    // What this throws, the entry point reports as "the instrument cannot be created: ...".
    self->makeUnit(features);
    // From here on the host owns the instance, until it calls cleanup.
    return self.release();
}

void Instance::makeUnit(const LV2_Feature* const*) {
    // Taken before the conductor and the unit exist, so whatever they queue while being built is
    // already drained.
    pump_ = acquireMainQueuePump();
    conductor = Conductor::create({assetRoot_});
    unit = std::make_shared<OxalSynth_AudioUnit>(oxalSynthComponentDescription(), 0, conductor);
    auto format = platform::AVAudioFormat::standard(rate_, 2);
    if (!format) throw platform::Error("oxal", 1, "no stereo format at this rate");
    // The format and the largest frame count must be set before activate allocates the render
    // resources from them.
    unit->outputBusses()[0]->setFormat(*format);
    unit->setMaximumFramesToRender(maximumFrames_);
    // Both blocks capture this instance and read position_, which the render thread updates
    // between partial renders. The unit must therefore not render once the instance is gone.
    unit->musicalContextBlock = [this](double* tempo, double* numerator, long* denominator, double* beat, long* toNext,
                                       double* downbeat) {
        return position_.musicalContext(rate_, tempo, numerator, denominator, beat, toNext, downbeat);
    };
    unit->transportStateBlock = [this](uint32_t* flags, double* position, double* start, double* end) {
        return position_.transportState(flags, position, start, end);
    };
    applied_.fill(std::numeric_limits<float>::quiet_NaN());
    for (auto& v : seen_) v.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    // Matches records to rows by address and not by position, so the conductor's order may differ
    // from the port order.
    const auto& records = conductor->parameters();
    for (size_t i = 0; i < kParameterCount; ++i)
        for (const auto& record : records)
            if (record.address() == kParameterRows[i].address) records_[i] = &record;
    // Filled now so that the first hello from an interface is answered with real titles, with no
    // trip through the worker.
    sounds_ = currentSounds();
    observeTexts();
    // A sound that does not load is told on the host's log too, now and whenever it happens.
    for (const auto& problem : conductor->soundProblems()) log_.warning("%s", problem.c_str());
    // The notification centre is shared by all instances in the process, so the conductor's id
    // decides whether a problem is ours. The callback uses this instance, so the observation has
    // to end before the instance does.
    observations_.emplace_back(platform::NotificationCenter::defaultCenter(), kSoundProblemNotification,
                               [this, own = conductor->conductorID().uuidString()](const platform::Notification& n) {
                                   const auto* problem = n.value<std::string>("problem");
                                   const auto* id = n.value<std::string>("conductorID");
                                   if (problem && id && *id == own) log_.warning("%s", problem->c_str());
                               });
    // Started last: the loop may call doWork at once, and that needs the unit, the conductor and
    // the records in place.
    if (!worker_) fallback_ = std::thread([this] { fallbackLoop(); });
}

// The order matters. Rendering stops first, then the fallback thread is joined, as it may be in
// the middle of work on the unit. The observers go before the conductor they report on. The pump
// is a member and is let go after this body, so the main queue is still drained while the unit and
// the conductor are torn down.
Instance::~Instance() {
    // Guarded because an exception that left a destructor would end the host's process.
    if (active_) runGuarded(log_, "render resources could not be released", [&] { deactivate(); });
    stopFallback_.store(true, std::memory_order_release);
    if (fallback_.joinable()) fallback_.join();
    observations_.clear();
    unit.reset();
    conductor.reset();
}

void Instance::observeTexts() {
    // The ids are copied into the observer, so it can filter by parameter without touching the
    // instance or its records.
    std::set<std::string> ids;
    for (const auto* record : records_)
        if (record) ids.insert(record->uuid().uuidString());
    std::weak_ptr<TextRelay> weak = texts_;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Forwards the display text of this instance's parameters only, and nothing while quiet is
    // set.
    observations_.emplace_back(center, tessaly::kParameterUpdatedNotification,
                               [weak, ids = std::move(ids)](const platform::Notification& n) {
                                   const auto* id = n.value<std::string>("parameterID");
                                   const auto* display = n.value<std::string>("parameterDisplay");
                                   if (!id || !display || !ids.count(*id)) return;
                                   auto relay = weak.lock();
                                   if (relay && !relay->quiet.load(std::memory_order_acquire))
                                       relay->push(TextKind::parameterChanged, *display);
                               });
    observations_.emplace_back(center, tessaly::kPresetLoadedNotification,
                               [weak, own = conductor->conductorID().uuidString()](const platform::Notification& n) {
                                   const auto* name = n.value<std::string>("presetName");
                                   const auto* id = n.value<std::string>("conductorID");
                                   if (!name || !id || *id != own) return;
                                   if (auto relay = weak.lock()) relay->push(TextKind::presetLoaded, *name);
                               });
}

// Reads what the conductor has loaded at this moment. After construction its callers hold
// control_mutex_, so that a sound change cannot fall between the two layers.
SoundsPayload Instance::currentSounds() const {
    SoundsPayload payload;
    const std::optional<tessaly::SFZDefinition> loaded[2] = {conductor->layer1LoadedSFZ(), conductor->layer2LoadedSFZ()};
    for (int i = 0; i < 2; ++i) {
        if (!loaded[i]) continue;
        // The interface gets the id as a 32-bit atom, so a larger one is held at the limit instead
        // of wrapping to another sound's number.
        payload.id[i] = int32_t(std::clamp<int64_t>(loaded[i]->id, INT32_MIN, INT32_MAX));
        const std::string title = soundTitle(loaded[i]->id, loaded[i]->name);
        std::snprintf(payload.title[i], sizeof payload.title[i], "%s", title.c_str());
    }
    if (const auto problems = conductor->soundProblems(); !problems.empty())
        std::snprintf(payload.problem, sizeof payload.problem, "%s", problems.front().c_str());
    return payload;
}

void Instance::connect(uint32_t port, void* data) noexcept {
    // The port number is itself the index into out_, so the two outputs have to stay ports 0 and
    // 1. Numbers outside the known ports are ignored. A host may connect null, which is why each
    // pointer is tested before use.
    if (port == kOutLeft || port == kOutRight)
        out_[port] = static_cast<float*>(data);
    else if (port == kControl)
        control_ = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == kNotify)
        notify_ = static_cast<LV2_Atom_Sequence*>(data);
    else if (port == kLatencyPort)
        latencyOut_ = static_cast<float*>(data);
    else if (port >= kFirstParameter && port < kPortCount)
        ports_[port - kFirstParameter] = static_cast<const float*>(data);
}

// A second call without a deactivate in between does nothing. When the allocation throws, active_
// stays false and run answers with silence.
void Instance::activate() {
    if (active_) return;
    try {
        unit->allocateRenderResources();
        active_ = true;
        // The unit gives seconds and the port wants frames: 0.005 s at 48000 Hz is 240. Negative
        // or non-finite latencies are reported as 0.
        const double latency = unit->latency() * rate_;
        latencyFrames_ = std::isfinite(latency) && latency > 0 ? float(std::round(latency)) : 0.0f;
    } catch (const std::exception& error) {
        log_.error("render resources could not be allocated: %s", reasonOf(error).c_str());
    }
    // The first call applies the ports that differ from what the unit holds (not all 61, each
    // with its heads-up text).
    for (size_t i = 0; i < kParameterCount; ++i)
        applied_[i] = records_[i] ? records_[i]->value() : std::numeric_limits<float>::quiet_NaN();
    // The next call sends meters at once when an interface is open, and the waveform starts from
    // silence instead of from samples of an earlier activation.
    meterCountdown_ = 0;
    wave_.fill(0.0f);
    waveNext_ = wavePhase_ = 0;
}

void Instance::deactivate() {
    if (!active_) return;
    // Cleared before the release, so that if the release throws, the instance still counts as
    // inactive and is not released a second time.
    active_ = false;
    unit->deallocateRenderResources();
}

// MARK: render thread

void Instance::applyPorts() noexcept {
    // Taken once, so only the first active call after a restore uses the saved values. The
    // exchange pairs with the release store in restore, which makes savedPorts_ and
    // restoredValues_ visible here.
    const bool restored = restored_.exchange(false, std::memory_order_acq_rel);
    for (size_t i = 0; i < kParameterCount; ++i) {
        if (!ports_[i] || !records_[i]) continue;
        float v = *ports_[i];
        if (!std::isfinite(v)) continue;  // a NaN keeps the last value
        const ParameterRow& r = kParameterRows[i];
        v = std::clamp(v, r.lower, r.upper);
        // What the unit reads back may differ from a port's value in the last bits.
        const float tolerance = 1e-6f * (r.upper - r.lower);
        // Say the port was saved at 0.5 and the state gave the unit 0.8, in a range of 0 to 1.
        // With the port still at 0.5, applied_ becomes 0.5, no change is found and the unit keeps
        // 0.8. With the port at 0.6, applied_ becomes 0.8, the difference shows and 0.6 is sent. A
        // saved value of NaN counts as moved, so the port wins there too.
        if (restored) {
            // After a restore every port the host set since the state was saved wins. A port
            // still at its saved value keeps what the state restored, which may differ from it
            // (a layer filter the link moved, a preset the UI loaded): the host never heard.
            const bool unmoved = std::fabs(v - savedPorts_[i]) <= tolerance;
            applied_[i] = unmoved ? v : restoredValues_[i];
        }
        // Stored even when nothing changed, so that a save finds the value of every usable port.
        seen_[i].store(v, std::memory_order_relaxed);
        // applied_ NaN makes this test false, so the value is then sent.
        if (std::fabs(v - applied_[i]) <= tolerance) continue;
        applied_[i] = v;
        const float normalised = std::clamp(records_[i]->normalisedFromValue(v), 0.0f, 1.0f);
        if (std::isfinite(normalised)) unit->scheduleParameter(sampleTime_, 0, r.address, normalised);
    }
}

// Renders from rendered_ up to end, in parts no longer than the unit was prepared for: 20000
// frames with a maximum of 16384 become 16384 and 3616. It does nothing when end is already
// behind, so it can be called again for each event and once more for the rest of the call.
void Instance::renderTo(uint32_t end, uint32_t frames) noexcept {
    end = std::min(end, frames);
    while (rendered_ < end) {
        const uint32_t n = std::min(end - rendered_, maximumFrames_);
        platform::AudioBufferList list;
        list.mNumberBuffers = 2;
        for (uint32_t c = 0; c < 2; ++c) {
            list.mBuffers[c].mNumberChannels = 1;
            // The unit writes straight into the host's buffers, moved on by what is already
            // rendered. A channel without a buffer is passed as null.
            list.mBuffers[c].mData = out_[c] ? out_[c] + rendered_ : nullptr;
            list.mBuffers[c].mDataByteSize = n * uint32_t(sizeof(float));
        }
        platform::AudioTimeStamp timestamp;
        timestamp.mSampleTime = double(sampleTime_ + rendered_);
        timestamp.mFlags = platform::kAudioTimeStampSampleTimeValid;
        platform::AudioUnitRenderActionFlags flags = 0;
        const auto status = unit->render(&flags, &timestamp, n, 0, &list, nullptr);
        // A failed render leaves the buffer in an unknown condition, so this part is silenced;
        // later parts are still tried.
        for (uint32_t c = 0; c < 2; ++c) {
            if (!out_[c]) continue;
            float* data = out_[c] + rendered_;
            if (status != platform::noErr) {
                std::fill(data, data + n, 0.0f);
                continue;
            }
            // A NaN never leaves the plug-in.
            for (uint32_t i = 0; i < n; ++i)
                if (!std::isfinite(data[i])) data[i] = 0.0f;
        }
        if (out_[0]) recordWaveform(out_[0] + rendered_, n);
        // Moves the position on after each part, so that the next part's context and transport
        // blocks report the time at its own start.
        position_.advance(n, rate_);
        rendered_ += n;
    }
}

// wavePhase_: frames rendered so far, modulo the decimation (every frame at 0 is kept).
void Instance::recordWaveform(const float* data, uint32_t n) noexcept {
    // The first kept frame is where the running count next reaches a multiple of the decimation.
    // With a decimation of 4, a phase of 3 and 10 frames, the frames 1, 5 and 9 are kept and the
    // phase becomes (3 + 10) % 4 = 1. The spacing is thus even however the host divides its calls.
    for (uint32_t i = (kWaveformDecimation - wavePhase_) % kWaveformDecimation; i < n; i += kWaveformDecimation) {
        wave_[waveNext_] = data[i];
        // After this step waveNext_ is at the oldest sample, which is the next to be overwritten.
        waveNext_ = (waveNext_ + 1) % kWaveformSamples;
    }
    wavePhase_ = uint32_t((wavePhase_ + uint64_t(n)) % kWaveformDecimation);
}

// A string for the worker, copied into a free slot (none free: it is dropped).
void Instance::queueText(WorkKind kind, const LV2_Atom* body) noexcept {
    // The size test protects the copy below: a slot holds exactly kMaxMessageBytes.
    if (!body || body->type != u_.atomString || body->size == 0 || body->size > kMaxMessageBytes) return;
    for (size_t i = 0; i < incoming_.size(); ++i) {
        auto& slot = incoming_[i];
        if (slot.busy.load(std::memory_order_acquire)) continue;
        std::memcpy(slot.bytes.data(), LV2_ATOM_BODY_CONST(body), body->size);
        slot.size = body->size;
        // Set after the bytes and the size, with release, so the worker that sees busy also sees
        // the whole text. The request is sent after that, as doWork skips a slot that is not busy.
        slot.busy.store(true, std::memory_order_release);
        schedule({kind, int32_t(i), 0});
        return;
    }
}

// Neither way blocks the render thread. requests_ is pushed without the producer lock because this
// thread is its only producer.
void Instance::schedule(const WorkRequest& request) noexcept {
    if (worker_)
        worker_->schedule_work(worker_->handle, sizeof request, &request);
    else
        requests_.push(request);
}

// Transport changes and hello take effect here, on the render thread; the other kinds are checked
// and passed on as requests. Objects of an unknown type are ignored.
void Instance::handleObject(const LV2_Atom_Object* object) noexcept {
    const LV2_URID type = object->body.otype;
    if (type == u_.timePosition) {
        const LV2_Atom *bpm = nullptr, *speed = nullptr, *bar = nullptr, *barBeat = nullptr, *beat = nullptr,
                       *beatsPerBar = nullptr, *beatUnit = nullptr, *frame = nullptr;
        // Properties that the object lacks leave their pointers null, and these become empty
        // values in the update. The 0 ends the list of arguments.
        lv2_atom_object_get(object, u_.beatsPerMinute, &bpm, u_.speed, &speed, u_.bar, &bar, u_.barBeat, &barBeat,
                            u_.beat, &beat, u_.beatsPerBar, &beatsPerBar, u_.beatUnit, &beatUnit, u_.frame, &frame, 0);
        HostPosition::Update update;
        update.beatsPerMinute = optionalNumber(u_, bpm);
        update.speed = optionalNumber(u_, speed);
        update.bar = optionalInteger(u_, bar);
        update.barBeat = optionalNumber(u_, barBeat);
        update.beat = optionalNumber(u_, beat);
        update.beatsPerBar = optionalNumber(u_, beatsPerBar);
        update.beatUnit = optionalInteger(u_, beatUnit);
        update.frame = optionalNumber(u_, frame);
        position_.apply(update);
    } else if (type == u_.hello) {
        uiOpen_ = true;
        // Answered by writeMessages at the end of this same call when there is room: the titles,
        // the ids and, with the countdown at 0, the meters.
        soundsPending_ = true;
        meterCountdown_ = 0;
    } else if (type == u_.setSound) {
        const LV2_Atom *layer = nullptr, *id = nullptr;
        lv2_atom_object_get(object, u_.layer, &layer, u_.soundID, &id, 0);
        // Both numbers are checked here, before they are narrowed to 32 bits. A request with a
        // wrong layer or an id out of range is dropped without an answer.
        const auto l = optionalInteger(u_, layer), s = optionalInteger(u_, id);
        if (l && s && (*l == 1 || *l == 2) && *s >= INT32_MIN && *s <= INT32_MAX)
            schedule({WorkKind::setSound, int32_t(*l), int32_t(*s)});
    } else if (type == u_.applyState) {
        const LV2_Atom* body = nullptr;
        lv2_atom_object_get(object, u_.stateBody, &body, 0);
        queueText(WorkKind::applyState, body);
    } else if (type == u_.setDescription) {
        const LV2_Atom* body = nullptr;
        lv2_atom_object_get(object, u_.textBody, &body, 0);
        queueText(WorkKind::setDescription, body);
    } else if (type == u_.requestState) {
        schedule({WorkKind::requestState, 0, 0});
    } else if (type == u_.gesture) {
        const LV2_Atom *port = nullptr, *begin = nullptr;
        lv2_atom_object_get(object, u_.portIndex, &port, u_.begin, &begin, 0);
        // Turns the port number into a parameter index, so that the worker can use it for records_
        // directly.
        const auto p = optionalInteger(u_, port), b = optionalInteger(u_, begin);
        if (p && b && *p >= kFirstParameter && *p < kPortCount)
            schedule({WorkKind::gesture, int32_t(*p - kFirstParameter), *b != 0 ? 1 : 0});
    }
}

// The order within a call is fixed: waiting responses, ports, events with the rendering before
// transport changes, the rest of the audio, then the messages. Messages come last so that they
// carry the meters and the answers of this very call.
void Instance::run(uint32_t frames) noexcept {
    // Very small numbers in decaying sounds can make arithmetic many times slower; for the length
    // of the call they are flushed to zero.
    const platform::dsp::ScopedFlushDenormals flush;
    WorkResponse response;
    while (responses_.pop(response)) workResponse(sizeof response, &response);
    // An inactive instance reports no latency, as it gives only silence.
    if (latencyOut_) *latencyOut_ = active_ ? latencyFrames_ : 0.0f;
    forgeReady_ = false;
    if (notify_ && notify_->atom.size >= sizeof(LV2_Atom_Sequence)) {
        // On entry the host leaves the buffer's capacity in atom.size. It has to be read before
        // the sequence head is written, since that overwrites the same field.
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), notify_->atom.size);
        forgeReady_ = lv2_atom_forge_sequence_head(&forge_, &sequenceFrame_, 0) != 0;
    }
    if (!active_) {
        for (float* out : out_)
            if (out) std::fill(out, out + frames, 0.0f);
        // The opened sequence is closed on this path too, so the host reads a valid, empty one.
        if (forgeReady_) lv2_atom_forge_pop(&forge_, &sequenceFrame_);
        return;
    }
    // Before the events, so that port changes are scheduled at the first frame of the call.
    applyPorts();
    rendered_ = 0;
    if (control_ && control_->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        LV2_ATOM_SEQUENCE_FOREACH(control_, event) {
            // Keeps the event inside the call: with 512 frames, a time of 700 becomes 511 and a
            // negative one 0. A call of 0 frames uses 0, and its events are still handled.
            const int64_t at = std::clamp<int64_t>(event->time.frames, 0, frames ? frames - 1 : 0);
            // Events out of order play at once.
            const uint32_t offset = std::max<uint32_t>(uint32_t(at), rendered_);
            if (event->body.type == u_.midiEvent) {
                // Only messages of one to three bytes are passed on; longer ones, such as system
                // exclusive, are ignored. They are scheduled at an absolute frame, so the
                // rendering need not be split for them.
                if (event->body.size >= 1 && event->body.size <= 3)
                    unit->scheduleMIDIEvent(sampleTime_ + offset, 0, event->body.size,
                                            static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)));
            } else if (event->body.type == u_.atomObject || event->body.type == u_.atomBlank) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                // The transport from its frame on: what comes before renders with the old one.
                if (object->body.otype == u_.timePosition) renderTo(offset, frames);
                handleObject(object);
            }
        }
    }
    // Renders what the transport changes left over, or the whole call when there were none.
    renderTo(frames, frames);
    writeMessages(frames);
    if (forgeReady_) lv2_atom_forge_pop(&forge_, &sequenceFrame_);
    sampleTime_ += frames;
}

void Instance::writeMessages(uint32_t frames) noexcept {
    if (!forgeReady_) return;
    // All messages carry the time of the last frame. Events in a sequence must not go back in
    // time, and equal times are in order whatever is written.
    const uint32_t at = frames ? frames - 1 : 0;
    auto object = [&](LV2_URID type, LV2_Atom_Forge_Frame& frame) {
        lv2_atom_forge_frame_time(&forge_, at);
        lv2_atom_forge_object(&forge_, &frame, 0, type);
    };
    // Sent before the "sounds loaded" text below, so the interface has the new titles when it is
    // told of the load. The estimate covers both titles and the problem at full length, plus 256
    // bytes for the keys, ids and headers.
    if (soundsPending_ && room(2 * 160 + 320 + 256)) {
        soundsPending_ = false;
        LV2_Atom_Forge_Frame frame;
        object(u_.sounds, frame);
        lv2_atom_forge_key(&forge_, u_.layer1Title);
        lv2_atom_forge_string(&forge_, sounds_.title[0], uint32_t(std::strlen(sounds_.title[0])));
        lv2_atom_forge_key(&forge_, u_.layer2Title);
        lv2_atom_forge_string(&forge_, sounds_.title[1], uint32_t(std::strlen(sounds_.title[1])));
        lv2_atom_forge_key(&forge_, u_.layer1ID);
        lv2_atom_forge_int(&forge_, sounds_.id[0]);
        lv2_atom_forge_key(&forge_, u_.layer2ID);
        lv2_atom_forge_int(&forge_, sounds_.id[1]);
        lv2_atom_forge_key(&forge_, u_.soundProblem);
        lv2_atom_forge_string(&forge_, sounds_.problem, uint32_t(std::strlen(sounds_.problem)));
        lv2_atom_forge_pop(&forge_, &frame);
    }
    if (soundsLoadedPending_ && room(128)) {
        soundsLoadedPending_ = false;
        LV2_Atom_Forge_Frame frame;
        object(u_.text, frame);
        lv2_atom_forge_key(&forge_, u_.kind);
        lv2_atom_forge_int(&forge_, int32_t(TextKind::soundsLoaded));
        lv2_atom_forge_key(&forge_, u_.textBody);
        lv2_atom_forge_string(&forge_, "", 0);
        lv2_atom_forge_pop(&forge_, &frame);
    }
    TextSlot slot;
    // Room is tested before the pop: a text taken out of the ring with no place to write it would
    // be lost. What does not fit waits for the next call.
    while (room(sizeof slot.text + 128) && texts_->ring.pop(slot)) {
        LV2_Atom_Forge_Frame frame;
        object(u_.text, frame);
        lv2_atom_forge_key(&forge_, u_.kind);
        lv2_atom_forge_int(&forge_, slot.kind);
        lv2_atom_forge_key(&forge_, u_.textBody);
        lv2_atom_forge_string(&forge_, slot.text, slot.length);
        lv2_atom_forge_pop(&forge_, &frame);
    }
    // A state larger than the host's whole notify buffer can never go: it is dropped, not kept.
    if (outgoingReady_.load(std::memory_order_acquire) && outgoingSize_ + 256 > forge_.size)
        outgoingReady_.store(false, std::memory_order_release);
    // Waits for a call with enough room left after the sounds and the texts. The flag is cleared
    // only after the copy, since the worker may then overwrite outgoing_.
    if (outgoingReady_.load(std::memory_order_acquire) && room(outgoingSize_ + 128)) {
        LV2_Atom_Forge_Frame frame;
        object(u_.state, frame);
        lv2_atom_forge_key(&forge_, u_.stateBody);
        lv2_atom_forge_string(&forge_, outgoing_.data(), outgoingSize_);
        lv2_atom_forge_pop(&forge_, &frame);
        outgoingReady_.store(false, std::memory_order_release);
    }
    if (uiOpen_) {
        // About 30 times a second at most, in whole calls. At 48000 Hz the countdown starts at
        // 1600; calls of 512 frames take it to 1088, 576 and 64, and the next call sends, so every
        // fourth call, or 2048 frames apart.
        if (meterCountdown_ <= frames) {
            meterCountdown_ = std::max<uint32_t>(1, uint32_t(rate_ / 30));
            float levels[4] = {};
            if (const auto& tap = conductor->mainTap()) {
                levels[0] = tap->leftAmplitude();
                levels[1] = tap->rightAmplitude();
            }
            if (const auto& tap = conductor->layer1Tap()) levels[2] = tap->amplitude();
            if (const auto& tap = conductor->layer2Tap()) levels[3] = tap->amplitude();
            // Levels and waveform with no room are skipped, not kept: newer ones follow with the
            // next countdown.
            if (room(128)) {
                LV2_Atom_Forge_Frame frame;
                object(u_.meters, frame);
                const LV2_URID keys[4] = {u_.mainLeft, u_.mainRight, u_.layer1Level, u_.layer2Level};
                for (int i = 0; i < 4; ++i) {
                    lv2_atom_forge_key(&forge_, keys[i]);
                    lv2_atom_forge_float(&forge_, std::isfinite(levels[i]) ? levels[i] : 0.0f);
                }
                lv2_atom_forge_pop(&forge_, &frame);
            }
            if (room(kWaveformSamples * sizeof(float) + 128)) {
                LV2_Atom_Forge_Frame frame, vector;
                object(u_.waveform, frame);
                lv2_atom_forge_key(&forge_, u_.samples);
                lv2_atom_forge_vector_head(&forge_, &vector, sizeof(float), u_.atomFloat);
                // Two pieces put the ring in order of time: from the oldest sample to the end of
                // the array, then from the start up to the newest. With waveNext_ at 0 the second
                // piece is empty.
                lv2_atom_forge_raw(&forge_, wave_.data() + waveNext_, (kWaveformSamples - waveNext_) * sizeof(float));
                lv2_atom_forge_raw(&forge_, wave_.data(), waveNext_ * sizeof(float));
                // Raw writes add no padding of their own, and what follows an atom has to start at
                // a multiple of 8 bytes.
                lv2_atom_forge_pad(&forge_, kWaveformSamples * sizeof(float));
                lv2_atom_forge_pop(&forge_, &vector);
                lv2_atom_forge_pop(&forge_, &frame);
            }
        } else {
            meterCountdown_ -= frames;
        }
    }
}

// MARK: worker

LV2_Worker_Status Instance::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                                 const void* data) {
    // The size must match exactly, because the bytes are copied over a WorkRequest. The copy also
    // avoids relying on how the host aligned them.
    if (size != sizeof(WorkRequest) || !data) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, sizeof request);
    doWork(request, [&](const WorkResponse& r) { respond(handle, sizeof r, &r); });
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Instance::workResponse(uint32_t size, const void* data) noexcept {
    if (size != sizeof(WorkResponse) || !data) return LV2_WORKER_ERR_UNKNOWN;
    const auto* response = static_cast<const WorkResponse*>(data);
    // The newest answer replaces the one before, even if that was never sent. The loaded mark is
    // different: it is joined with "or", so an answer without a load does not cancel a "sounds
    // loaded" text that still waits.
    sounds_ = response->sounds;
    soundsPending_ = true;
    soundsLoadedPending_ = soundsLoadedPending_ || response->soundsLoaded;
    return LV2_WORKER_SUCCESS;
}

// Does one request on the worker or the fallback thread, where locks and allocations are allowed.
// respond is the only way back for sound changes; a state for the interface goes through outgoing_
// instead. Exceptions end here, logged, so a failed request neither reaches the host nor ends the
// fallback thread.
void Instance::doWork(const WorkRequest& request, const std::function<void(const WorkResponse&)>& respond) {
    try {
        switch (request.kind) {
            case WorkKind::setSound: {
                std::lock_guard lock(control_mutex_);
                bool known = false;
                // Loads only sounds that the collection lists. An unknown id changes nothing but
                // is still answered, so the interface shows again what is really loaded.
                for (const auto& sfz : conductor->sfzs().sfzs()) known = known || sfz.id == request.b;
                // The interface counts layers from 1, loadSound from 0.
                if (known) conductor->oxalInstrument().loadSound(request.b, request.a - 1);
                WorkResponse r;
                r.sounds = currentSounds();
                r.soundsLoaded = known;
                respond(r);
                break;
            }
            case WorkKind::applyState: {
                if (request.a < 0 || size_t(request.a) >= incoming_.size()) break;
                auto& slot = incoming_[size_t(request.a)];
                if (!slot.busy.load(std::memory_order_acquire)) break;
                std::string why;
                auto state = decodeState(slot.bytes.data(), slot.size, &why);
                // Given back as soon as the text is decoded, refused or not, so the interface can
                // send the next state while this one is being applied.
                slot.busy.store(false, std::memory_order_release);
                if (!state) {
                    log_.warning("the state from the interface is refused: %s", why.c_str());
                    break;
                }
                std::lock_guard lock(control_mutex_);
                applyState(*state);
                WorkResponse r;
                r.sounds = currentSounds();
                r.soundsLoaded = true;
                respond(r);
                break;
            }
            case WorkKind::setDescription: {
                if (request.a < 0 || size_t(request.a) >= incoming_.size()) break;
                auto& slot = incoming_[size_t(request.a)];
                if (!slot.busy.load(std::memory_order_acquire)) break;
                // An LV2 string counts its closing NUL in its size; strnlen leaves that out and
                // cannot run past the slot if the NUL is missing.
                std::string text(slot.bytes.data(), strnlen(slot.bytes.data(), slot.size));
                slot.busy.store(false, std::memory_order_release);
                std::lock_guard lock(control_mutex_);
                conductor->setPresetDescription(std::move(text));
                break;
            }
            case WorkKind::requestState: {
                std::string text;
                {
                    // Held just for reading and encoding the state. The wait below can last some
                    // 200 ms, and a save or a sound change should not be kept waiting for it.
                    std::lock_guard lock(control_mutex_);
                    if (auto state = unit->fullState()) text = encodeState(*state);
                }
                if (text.empty() || text.size() >= outgoing_.size()) break;
                // The render thread sends the one before within a call or two.
                for (int i = 0; i < 200 && outgoingReady_.load(std::memory_order_acquire); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The render thread still has not taken the last state, for example because the
                // host stopped calling run. The new one is given up, since outgoing_ may not be
                // touched while the flag is set.
                if (outgoingReady_.load(std::memory_order_acquire)) break;
                std::memcpy(outgoing_.data(), text.data(), text.size());
                outgoingSize_ = uint32_t(text.size());
                outgoingReady_.store(true, std::memory_order_release);
                break;
            }
            case WorkKind::gesture: {
                if (request.a < 0 || size_t(request.a) >= kParameterCount || !records_[size_t(request.a)]) break;
                // Tells the parameter's observers when the user takes hold of a control and lets
                // go of it, which lets automation group the changes in between.
                records_[size_t(request.a)]->parameter()->postGesture(
                    request.b ? platform::AUParameterAutomationEventType::touch
                              : platform::AUParameterAutomationEventType::release);
                break;
            }
        }
    } catch (const std::exception& error) {
        log_.error("the interface's request failed: %s", reasonOf(error).c_str());
    }
}

// Takes the place of the host's worker. It empties the ring and sleeps 5 ms only when it found
// nothing, so a request waits about that long at most before its turn. The stop flag is read
// between rounds: requests already in the ring are finished first.
void Instance::fallbackLoop() {
    while (!stopFallback_.load(std::memory_order_acquire)) {
        WorkRequest request;
        bool any = false;
        while (requests_.pop(request)) {
            any = true;
            doWork(request, [this](const WorkResponse& r) {
                // restore pushes to the same ring from a thread of the host, so the two take
                // turns.
                std::lock_guard lock(responses_.producer);
                responses_.push(r);
            });
        }
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// MARK: state

void Instance::applyState(const platform::PlistDictionary& state) {
    // The caller holds control_mutex_, as doWork and restore do. Quiet has to begin before the
    // first parameter changes, or its texts would reach the interface ahead of the preset's line.
    texts_->quiet.store(true, std::memory_order_release);
    applyFullState(*unit, state);
    // The state's parameter texts were handed to the messenger: they are told (and dropped)
    // before the quiet ends.
    tessaly::RenderThreadMessenger::shared().flush();
    texts_->quiet.store(false, std::memory_order_release);
    // The preset the state names is the unit's until the next state, so a save keeps its name.
    const auto preset = presetNamedIn(state, unit->componentName());
    // Called on the base class by name, so that an override in the instrument's own class does not
    // run: the state has already set the sound, and just the preset's name and number are to be
    // recorded.
    unit->platform::AUAudioUnit::setCurrentPreset(preset);
    // Pushed directly and after the quiet, so it is the line that remains. A state that names no
    // preset is told under the plug-in's own name.
    texts_->push(TextKind::presetLoaded, preset ? preset->name : std::string(kPluginName));
}

// Stores two texts: the unit's full state, and beside it the port values as run last saw them,
// which a later restore needs to tell which ports moved. Without the first the save fails. If just
// the port values cannot be encoded, the state is stored alone.
LV2_State_Status Instance::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    std::string text, ports;
    try {
        std::lock_guard lock(control_mutex_);
        if (auto state = unit->fullState()) text = encodeState(*state);
        platform::PlistDictionary seen;
        // Ports that run has not read yet hold NaN and are left out; a restore then treats them as
        // unknown.
        for (size_t i = 0; i < kParameterCount; ++i)
            if (const float v = seen_[i].load(std::memory_order_relaxed); std::isfinite(v))
                seen[std::string(kParameterRows[i].identifier)] = double(v);
        ports = encodeState(seen);
    } catch (const std::exception& error) {
        log_.error("the state cannot be saved: %s", reasonOf(error).c_str());
    }
    if (text.empty()) return LV2_STATE_ERR_UNKNOWN;
    // The size includes the closing NUL, as LV2 strings do. Plain data and portable, because the
    // text holds no pointers or paths of the running process.
    const auto status = store(handle, u_.fullState, text.c_str(), text.size() + 1, u_.atomString,
                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (status != LV2_STATE_SUCCESS || ports.empty()) return status;
    return store(handle, u_.portValues, ports.c_str(), ports.size() + 1, u_.atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// Everything is decoded before anything is changed, so a state that is refused leaves the
// instrument as it was.
LV2_State_Status Instance::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(handle, u_.fullState, &size, &type, &flags);
    // A state with none of ours (a host's default state of port values, applied at start)
    // leaves the instrument as it is: nothing was asked of it.
    if (!data) return LV2_STATE_SUCCESS;
    if (type != u_.atomString) {
        log_.warning("the state is refused: its value is no text");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    std::string why;
    auto state = decodeState(data, size, &why);
    if (!state) {
        log_.warning("the state is refused: %s", why.c_str());
        return LV2_STATE_ERR_UNKNOWN;
    }
    std::optional<platform::PlistDictionary> ports;
    // Port values are optional: without them, or with another type, the state is still restored
    // and every port counts as moved.
    if (const void* saved = retrieve(handle, u_.portValues, &size, &type, &flags); saved && type == u_.atomString)
        ports = decodeState(saved, size);
    try {
        std::lock_guard lock(control_mutex_);
        applyState(*state);
        // Written without atomics, which holds because a host does not call restore and run at the
        // same time. The flag set below hands them to the next active run.
        savedPorts_ = portValuesIn(ports);
        for (size_t i = 0; i < kParameterCount; ++i) {
            // Read back from the records after the state is applied, not taken from the state, so
            // that they are the values the unit really ended up with.
            restoredValues_[i] = records_[i] ? records_[i]->value() : std::numeric_limits<float>::quiet_NaN();
            // The host sets its ports to the saved values with the state.
            if (std::isfinite(savedPorts_[i])) seen_[i].store(savedPorts_[i], std::memory_order_relaxed);
        }
        restored_.store(true, std::memory_order_release);
        WorkResponse r;
        r.sounds = currentSounds();
        r.soundsLoaded = true;
        // The push stays under the producer lock because the fallback thread may be answering at
        // the same moment.
        std::lock_guard ring(responses_.producer);
        responses_.push(r);
    } catch (const std::exception& error) {
        log_.error("the state cannot be restored: %s", reasonOf(error).c_str());
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

// MARK: descriptor

Instance* self(LV2_Handle handle) { return static_cast<Instance*>(handle); }

// Every entry point: nothing thrown leaves into the host (connect_port and run never throw).
LV2_Handle instantiateDSP(const LV2_Descriptor*, double rate, const char* bundlePath, const LV2_Feature* const* features) {
    // Stays null when anything throws, which tells the host that the instance could not be
    // created.
    LV2_Handle handle = nullptr;
    runGuarded(HostLog(features), "the instrument cannot be created",
               [&] { handle = Instance::instantiate(rate, bundlePath, features); });
    return handle;
}
// Not guarded: connect and run are noexcept and called from the audio thread, so nothing can be
// thrown out of them.
void connectDSP(LV2_Handle h, uint32_t port, void* data) { self(h)->connect(port, data); }
void activateDSP(LV2_Handle h) {
    runGuarded(self(h)->log(), "render resources could not be allocated", [&] { self(h)->activate(); });
}
void runDSP(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }
void deactivateDSP(LV2_Handle h) {
    runGuarded(self(h)->log(), "render resources could not be released", [&] { self(h)->deactivate(); });
}
void cleanupDSP(LV2_Handle h) {
    // A copy, because the instance and its own log are gone by the time the guard might have to
    // report.
    const HostLog log = self(h)->log();
    runGuarded(log, "the instance could not be freed", [&] { delete self(h); });
}

LV2_Worker_Status workDSP(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                          uint32_t size, const void* data) {
    // Set to failure beforehand, so an exception caught by the guard is reported to the host as an
    // error.
    LV2_Worker_Status status = LV2_WORKER_ERR_UNKNOWN;
    runGuarded(self(h)->log(), "the interface's request failed",
               [&] { status = self(h)->work(respond, handle, size, data); });
    return status;
}
LV2_Worker_Status workResponseDSP(LV2_Handle h, uint32_t size, const void* data) {
    return self(h)->workResponse(size, data);
}
LV2_State_Status saveDSP(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
    LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
    runGuarded(self(h)->log(), "the state cannot be saved", [&] { status = self(h)->save(store, handle); });
    return status;
}
LV2_State_Status restoreDSP(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                            const LV2_Feature* const*) {
    LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
    runGuarded(self(h)->log(), "the state cannot be restored", [&] { status = self(h)->restore(retrieve, handle); });
    return status;
}

// The null is the optional end_run call, which is not needed: responses only set fields that the
// same or the next run picks up.
const LV2_Worker_Interface kWorkerInterface = {workDSP, workResponseDSP, nullptr};
const LV2_State_Interface kStateInterface = {saveDSP, restoreDSP};
const ComponentIdentity kIdentity = {platform::kAudioUnitType_MusicDevice, platform::fourCharCode("oxsy"),
                                     platform::fourCharCode("Tyqz")};

// Hosts ask by URI for the extensions they support; null means not offered. The tables are
// constants of this binary, so the pointers stay good while it is loaded.
const void* extensionData(const char* uri) {
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &kWorkerInterface;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &kStateInterface;
    if (!std::strcmp(uri, uri::kComponent)) return &kIdentity;
    return nullptr;
}

// The view's characters are a literal, so the URI ends with a NUL.
const LV2_Descriptor kDescriptor = {kPluginURI.data(), instantiateDSP, connectDSP,   activateDSP,
                                    runDSP,            deactivateDSP,  cleanupDSP, extensionData};

}  // namespace

const LV2_Descriptor* dspDescriptor() { return &kDescriptor; }

// A weak pointer, so holding the result does not keep the conductor alive after the instance is
// freed. A null handle gives an empty one.
std::weak_ptr<Conductor> conductorOf(LV2_Handle instance) {
    return instance ? self(instance)->conductor : std::weak_ptr<Conductor>();
}

// Unlike conductorOf this shares ownership, so a caller should let go of the unit before the
// instance is freed: the unit's context and transport blocks refer to the instance.
std::shared_ptr<OxalSynth_AudioUnit> unitOf(LV2_Handle instance) {
    return instance ? self(instance)->unit : nullptr;
}

}  // namespace oxal::lv2
