/*
 * Turns LV2 atoms into plain structs and back. Incoming bytes go through readMessage, which copies
 * them into an aligned buffer, picks the message by the object's type and walks its properties,
 * handing known ones to small readers that check type and size. Outgoing messages go through
 * object, where a Forge writes the header, the caller's lambda adds keys and values, and the
 * finished bytes are moved out. Both directions rely on one MessageURIDs, so map must have filled
 * it first.
 */
#include "extension/ui/AtomMessages.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>

#include <cmath>
#include <cstring>

#include "extension/Protocol.h"

namespace oxal::lv2 {

MessageURIDs MessageURIDs::map(const LV2_URID_Map& m) {
    auto u = [&](const char* uri) { return m.map(m.handle, uri); };
    MessageURIDs r;
    r.atomEventTransfer = u(LV2_ATOM__eventTransfer);
    r.atomObject = u(LV2_ATOM__Object);
    r.atomBlank = u(LV2_ATOM__Blank);
    r.atomInt = u(LV2_ATOM__Int);
    r.atomLong = u(LV2_ATOM__Long);
    r.atomFloat = u(LV2_ATOM__Float);
    r.atomDouble = u(LV2_ATOM__Double);
    r.atomBool = u(LV2_ATOM__Bool);
    r.atomString = u(LV2_ATOM__String);
    r.hello = u(uri::kHello);
    r.setSound = u(uri::kSetSound);
    r.applyState = u(uri::kApplyState);
    r.requestState = u(uri::kRequestState);
    r.gesture = u(uri::kGesture);
    r.meters = u(uri::kMeters);
    r.text = u(uri::kText);
    r.sounds = u(uri::kSounds);
    r.state = u(uri::kState);
    r.layer = u(uri::kLayer);
    r.soundID = u(uri::kSoundID);
    r.stateBody = u(uri::kStateBody);
    r.portIndex = u(uri::kPortIndex);
    r.begin = u(uri::kBegin);
    r.mainLeft = u(uri::kMainLeft);
    r.mainRight = u(uri::kMainRight);
    r.layer1Level = u(uri::kLayer1Level);
    r.layer2Level = u(uri::kLayer2Level);
    r.kind = u(uri::kKind);
    r.textBody = u(uri::kTextBody);
    r.layer1Title = u(uri::kLayer1Title);
    r.layer2Title = u(uri::kLayer2Title);
    r.layer1ID = u(uri::kLayer1ID);
    r.layer2ID = u(uri::kLayer2ID);
    r.soundProblem = u(uri::kSoundProblem);
    // Later additions last, so earlier ids stay as they were.
    r.atomVector = u(LV2_ATOM__Vector);
    r.setDescription = u(uri::kSetDescription);
    r.waveform = u(uri::kWaveform);
    r.samples = u(uri::kSamples);
    return r;
}

namespace {

// A property value that passed the size checks.
struct Value {
    const LV2_Atom* atom;
    // The body starts right after the 8-byte header. The pointer leads into readMessage's aligned
    // copy, so a Value must not outlive that copy.
    const void* body() const { return atom + 1; }
};

// Takes four number types, so the sender may choose among them; a boolean or a string gives
// nothing. The size may exceed the type's own but not fall short of it.
std::optional<double> number(const Value& v, const MessageURIDs& u) {
    const uint32_t size = v.atom->size, type = v.atom->type;
    double d;
    if (type == u.atomFloat && size >= sizeof(float)) {
        float f;
        std::memcpy(&f, v.body(), sizeof f);
        d = f;
    } else if (type == u.atomDouble && size >= sizeof(double)) {
        std::memcpy(&d, v.body(), sizeof d);
    } else if (type == u.atomInt && size >= sizeof(int32_t)) {
        int32_t i;
        std::memcpy(&i, v.body(), sizeof i);
        d = i;
    } else if (type == u.atomLong && size >= sizeof(int64_t)) {
        int64_t i;
        std::memcpy(&i, v.body(), sizeof i);
        d = double(i);
    } else {
        return std::nullopt;
    }
    return d;
}

// Kept apart from number() because a double holds every whole number exactly only up to 2^53,
// while a 64-bit id must arrive unchanged. Floats are refused, not rounded.
std::optional<int64_t> integer(const Value& v, const MessageURIDs& u) {
    const uint32_t size = v.atom->size, type = v.atom->type;
    if (type == u.atomInt && size >= sizeof(int32_t)) {
        int32_t i;
        std::memcpy(&i, v.body(), sizeof i);
        return i;
    }
    if (type == u.atomLong && size >= sizeof(int64_t)) {
        int64_t i;
        std::memcpy(&i, v.body(), sizeof i);
        return i;
    }
    return std::nullopt;
}

// A level as the meters can show it: finite and not negative.
bool level(const Value& v, const MessageURIDs& u, float& out) {
    auto d = number(v, u);
    if (!d) return false;
    // A wrong type makes the caller refuse the message, but an odd value is turned into one that
    // can be shown: -0.5, NaN and infinity become 0, and 2000000 is capped at 1000000.
    out = std::isfinite(*d) && *d > 0 ? float(std::fmin(*d, 1.0e6)) : 0.0f;
    return true;
}

bool string(const Value& v, const MessageURIDs& u, std::string& out) {
    if (v.atom->type != u.atomString || v.atom->size == 0) return false;
    const char* s = static_cast<const char*>(v.body());
    // The zero is looked for inside the declared size, so the search stays within the value. The
    // first zero ends the text: 6 bytes holding ab, zero, cd, zero give ab. A lone zero is a valid
    // empty text.
    const void* end = std::memchr(s, 0, v.atom->size);
    if (!end) return false;
    out.assign(s, static_cast<const char*>(end));
    return true;
}

// A vector of floats: its element size and type as declared, whole elements only.
bool floats(const Value& v, const MessageURIDs& u, std::vector<float>& out) {
    if (v.atom->type != u.atomVector || v.atom->size < sizeof(LV2_Atom_Vector_Body)) return false;
    LV2_Atom_Vector_Body head;
    std::memcpy(&head, v.body(), sizeof head);
    // The size test above keeps this subtraction from wrapping. The vector's own header takes 8
    // bytes, so a value of 20 leaves 12 bytes, or 3 floats; 22 would leave 14 and be refused.
    const uint32_t bytes = v.atom->size - uint32_t(sizeof head);
    if (head.child_type != u.atomFloat || head.child_size != sizeof(float) || bytes % sizeof(float)) return false;
    if (bytes / sizeof(float) > kMaxWaveformSamples) return false;
    out.resize(bytes / sizeof(float));
    // An empty vector is accepted. The copy is skipped for it because data() may then be null,
    // which memcpy does not allow even for zero bytes.
    if (bytes) std::memcpy(out.data(), static_cast<const uint8_t*>(v.body()) + sizeof head, bytes);
    for (float& x : out)
        if (!std::isfinite(x)) x = 0.0f;
    return true;
}

}  // namespace

std::optional<DSPMessage> readMessage(const void* bytes, uint32_t size, const MessageURIDs& u) {
    if (!bytes || size < sizeof(LV2_Atom_Object)) return std::nullopt;
    LV2_Atom header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.type != u.atomObject && header.type != u.atomBlank) return std::nullopt;
    // size is at least 16 by now, so taking the 8-byte header off cannot wrap. The atom may be
    // shorter than the buffer, and bytes after it are ignored.
    if (header.size < sizeof(LV2_Atom_Object_Body) || header.size > size - sizeof(LV2_Atom)) return std::nullopt;
    // Atoms are 64-bit aligned; a copy makes the reads safe whatever the host's buffer.
    std::vector<uint64_t> aligned((sizeof(LV2_Atom) + header.size + 7) / 8);
    // The copy's buffer is rounded up to whole 8-byte words: a body of 20 makes 28 bytes and takes
    // 4 words. The pointers below lead into it, so texts and samples are copied out into the
    // message.
    std::memcpy(aligned.data(), bytes, sizeof(LV2_Atom) + header.size);
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(aligned.data());
    const uint32_t otype = object->body.otype;

    DSPMessage message;
    // The alternative chosen here decides which keys the loop looks at: a text body inside a
    // meters object counts as an unknown property.
    if (otype == u.meters) message = MetersMessage{};
    else if (otype == u.text) message = TextMessage{};
    else if (otype == u.sounds) message = SoundsMessage{};
    else if (otype == u.state) message = StateMessage{};
    else if (otype == u.waveform) message = WaveformMessage{};
    else return std::nullopt;

    const auto* base = reinterpret_cast<const uint8_t*>(&object->body);
    const uint32_t bodySize = object->atom.size;
    uint32_t offset = sizeof(LV2_Atom_Object_Body);
    bool haveText = false, haveState = false, haveSamples = false;
    while (offset < bodySize) {
        if (bodySize - offset < sizeof(LV2_Atom_Property_Body)) return std::nullopt;
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(base + offset);
        const uint32_t valueSize = property->value.size;
        // The test for a whole property head keeps this subtraction from wrapping. With a body of
        // 40 and offset 8, 16 bytes remain for the value: size 16 passes, 17 ends the reading.
        if (valueSize > bodySize - offset - sizeof(LV2_Atom_Property_Body)) return std::nullopt;
        const Value value{&property->value};
        const uint32_t key = property->key;
        bool ok = true;
        if (auto* m = std::get_if<MetersMessage>(&message)) {
            if (key == u.mainLeft) ok = level(value, u, m->mainLeft);
            else if (key == u.mainRight) ok = level(value, u, m->mainRight);
            else if (key == u.layer1Level) ok = level(value, u, m->layer1);
            else if (key == u.layer2Level) ok = level(value, u, m->layer2);
        } else if (auto* t = std::get_if<TextMessage>(&message)) {
            if (key == u.kind) {
                auto k = integer(value, u);
                // The range is tested on the 64-bit number before narrowing, so 2147483648 is
                // refused and does not turn negative.
                ok = k && *k >= INT32_MIN && *k <= INT32_MAX;
                if (ok) t->kind = int32_t(*k);
            } else if (key == u.textBody) {
                ok = haveText = string(value, u, t->text);
            }
        } else if (auto* s = std::get_if<SoundsMessage>(&message)) {
            if (key == u.layer1Title) ok = string(value, u, s->layer1Title);
            else if (key == u.layer2Title) ok = string(value, u, s->layer2Title);
            else if (key == u.soundProblem) ok = string(value, u, s->problem);
            else if (key == u.layer1ID || key == u.layer2ID) {
                auto id = integer(value, u);
                ok = bool(id);
                if (ok) (key == u.layer1ID ? s->layer1ID : s->layer2ID) = *id;
            }
        } else if (auto* st = std::get_if<StateMessage>(&message)) {
            if (key == u.stateBody) ok = haveState = string(value, u, st->state);
        } else if (auto* w = std::get_if<WaveformMessage>(&message)) {
            if (key == u.samples) ok = haveSamples = floats(value, u, w->samples);
        }
        // One known property with a bad value drops the whole message, including what was already
        // read, so no half-read message gets out.
        if (!ok) return std::nullopt;
        // Properties start on 8-byte bounds: a 5-byte value makes 16 + 5 = 21, so the next begins
        // 24 further on. The object's size may leave out the last padding, so offset can end
        // beyond bodySize, which the loop's less-than test allows.
        offset += uint32_t(lv2_atom_pad_size(uint32_t(sizeof(LV2_Atom_Property_Body) + valueSize)));
    }
    // A text or a state without its body says nothing.
    if (std::holds_alternative<TextMessage>(message) && !haveText) return std::nullopt;
    if (std::holds_alternative<StateMessage>(message) && !haveState) return std::nullopt;
    if (std::holds_alternative<WaveformMessage>(message) && !haveSamples) return std::nullopt;
    return message;
}

namespace {

// Forges one object into a buffer that grows as needed.
class Forge {
public:
    // Sets the type ids by hand, because lv2_atom_forge_init would need the host's map. Forging a
    // type not listed here, such as a path, would write type 0. The sink gets this as its handle,
    // so a Forge must not be copied or moved once built.
    explicit Forge(const MessageURIDs& u) {
        std::memset(&forge_, 0, sizeof forge_);
        forge_.Int = u.atomInt;
        forge_.Long = u.atomLong;
        forge_.Float = u.atomFloat;
        forge_.Double = u.atomDouble;
        forge_.Bool = u.atomBool;
        forge_.String = u.atomString;
        forge_.Object = u.atomObject;
        forge_.Vector = u.atomVector;
        forge_.Property = 0;
        lv2_atom_forge_set_sink(&forge_, &Forge::sink, &Forge::deref, this);
    }
    LV2_Atom_Forge* operator->() { return &forge_; }
    LV2_Atom_Forge* get() { return &forge_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    static LV2_Atom_Forge_Ref sink(LV2_Atom_Forge_Sink_Handle handle, const void* buf, uint32_t size) {
        auto* self = static_cast<Forge*>(handle);
        const size_t at = self->bytes_.size();
        self->bytes_.insert(self->bytes_.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + size);
        // References are offsets plus one, because growth can move the bytes and leave a pointer
        // stale. The first write, at offset 0, returns 1.
        return LV2_Atom_Forge_Ref(at + 1);  // 0 means failure
    }
    // The forge calls this after a write to enlarge the sizes of the atoms still open. The pointer
    // holds until the next write.
    static LV2_Atom* deref(LV2_Atom_Forge_Sink_Handle handle, LV2_Atom_Forge_Ref ref) {
        auto* self = static_cast<Forge*>(handle);
        return reinterpret_cast<LV2_Atom*>(self->bytes_.data() + (ref - 1));
    }
    LV2_Atom_Forge forge_;
    std::vector<uint8_t> bytes_;
};

// The header goes first, and its size grows with each write while the frame is open, so the
// contents must be forged before the pop. An empty body gives 16 bytes with a declared size of 8.
template <class Body>
std::vector<uint8_t> object(const MessageURIDs& u, LV2_URID otype, Body body) {
    Forge forge(u);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(forge.get(), &frame, 0, otype);
    body(forge.get());
    lv2_atom_forge_pop(forge.get(), &frame);
    return forge.take();
}

void stringProperty(LV2_Atom_Forge* f, LV2_URID key, const std::string& s) {
    lv2_atom_forge_key(f, key);
    // The length leaves out the terminating zero, which the forge adds and counts: "Hi" is stored
    // with size 3, as string() expects.
    lv2_atom_forge_string(f, s.c_str(), uint32_t(s.size()));
}

}  // namespace

std::vector<uint8_t> helloMessage(const MessageURIDs& u) {
    return object(u, u.hello, [](LV2_Atom_Forge*) {});
}

std::vector<uint8_t> requestStateMessage(const MessageURIDs& u) {
    return object(u, u.requestState, [](LV2_Atom_Forge*) {});
}

std::vector<uint8_t> gestureMessage(const MessageURIDs& u, uint32_t port, bool begin) {
    // A key takes 8 bytes and a padded int or bool 16, so the message has 16 + 2 * 24 = 64 bytes.
    return object(u, u.gesture, [&](LV2_Atom_Forge* f) {
        lv2_atom_forge_key(f, u.portIndex);
        lv2_atom_forge_int(f, int32_t(port));
        lv2_atom_forge_key(f, u.begin);
        lv2_atom_forge_bool(f, begin);
    });
}

std::vector<uint8_t> setSoundMessage(const MessageURIDs& u, int32_t layer, int32_t soundID) {
    return object(u, u.setSound, [&](LV2_Atom_Forge* f) {
        lv2_atom_forge_key(f, u.layer);
        lv2_atom_forge_int(f, layer);
        lv2_atom_forge_key(f, u.soundID);
        lv2_atom_forge_int(f, soundID);
    });
}

std::vector<uint8_t> applyStateMessage(const MessageURIDs& u, const std::string& state) {
    return object(u, u.applyState, [&](LV2_Atom_Forge* f) { stringProperty(f, u.stateBody, state); });
}

std::vector<uint8_t> setDescriptionMessage(const MessageURIDs& u, const std::string& text) {
    return object(u, u.setDescription, [&](LV2_Atom_Forge* f) { stringProperty(f, u.textBody, text); });
}

std::vector<uint8_t> waveformMessage(const MessageURIDs& u, const std::vector<float>& samples) {
    // The vector carries its element size and type ahead of the samples, the form floats() reads.
    // Give it at most kMaxWaveformSamples: readMessage refuses longer ones.
    return object(u, u.waveform, [&](LV2_Atom_Forge* f) {
        lv2_atom_forge_key(f, u.samples);
        lv2_atom_forge_vector(f, sizeof(float), u.atomFloat, uint32_t(samples.size()), samples.data());
    });
}

std::vector<uint8_t> metersMessage(const MessageURIDs& u, const MetersMessage& m) {
    return object(u, u.meters, [&](LV2_Atom_Forge* f) {
        const std::pair<LV2_URID, float> values[] = {
            {u.mainLeft, m.mainLeft}, {u.mainRight, m.mainRight}, {u.layer1Level, m.layer1}, {u.layer2Level, m.layer2}};
        for (const auto& [key, value] : values) {
            lv2_atom_forge_key(f, key);
            lv2_atom_forge_float(f, value);
        }
    });
}

std::vector<uint8_t> textMessage(const MessageURIDs& u, int32_t kind, const std::string& text) {
    return object(u, u.text, [&](LV2_Atom_Forge* f) {
        lv2_atom_forge_key(f, u.kind);
        lv2_atom_forge_int(f, kind);
        // The body is written even when the text is empty, since readMessage refuses a text
        // message without one.
        stringProperty(f, u.textBody, text);
    });
}

std::vector<uint8_t> soundsMessage(const MessageURIDs& u, const SoundsMessage& s) {
    return object(u, u.sounds, [&](LV2_Atom_Forge* f) {
        stringProperty(f, u.layer1Title, s.layer1Title);
        stringProperty(f, u.layer2Title, s.layer2Title);
        lv2_atom_forge_key(f, u.layer1ID);
        // The struct holds 64-bit ids but they go out as 32-bit Ints, so they must fit that range.
        // Reading widens them again, -1 included.
        lv2_atom_forge_int(f, int32_t(s.layer1ID));
        lv2_atom_forge_key(f, u.layer2ID);
        lv2_atom_forge_int(f, int32_t(s.layer2ID));
        stringProperty(f, u.soundProblem, s.problem);
    });
}

}  // namespace oxal::lv2
