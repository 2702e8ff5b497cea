#pragma once
// The atom messages between the pages and the DSP, as the UI sees them: the DSP's messages read
// from the notify port (outside bytes: every size is checked before it is trusted), and the UI's
// own messages forged for the control port.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

namespace oxal::lv2 {

// The URIs the UI reads and writes, mapped once per instance through the host's map.
struct MessageURIDs {
    LV2_URID atomEventTransfer = 0, atomObject = 0, atomBlank = 0, atomInt = 0, atomLong = 0, atomFloat = 0,
             atomDouble = 0, atomBool = 0, atomString = 0, atomVector = 0;
    LV2_URID hello = 0, setSound = 0, applyState = 0, requestState = 0, gesture = 0, setDescription = 0;
    LV2_URID meters = 0, text = 0, sounds = 0, state = 0, waveform = 0, samples = 0;
    LV2_URID layer = 0, soundID = 0, stateBody = 0, portIndex = 0, begin = 0;
    LV2_URID mainLeft = 0, mainRight = 0, layer1Level = 0, layer2Level = 0;
    LV2_URID kind = 0, textBody = 0, layer1Title = 0, layer2Title = 0, layer1ID = 0, layer2ID = 0, soundProblem = 0;

    static MessageURIDs map(const LV2_URID_Map& map);
};

struct MetersMessage {
    float mainLeft = 0, mainRight = 0, layer1 = 0, layer2 = 0;
};
struct TextMessage {
    int32_t kind = 0;
    std::string text;
};
struct SoundsMessage {
    std::string layer1Title, layer2Title;
    int64_t layer1ID = -1, layer2ID = -1;
    std::string problem;  // why a sound did not load as its file says; empty while all did
};
struct StateMessage {
    std::string state;
};
// Output samples for the plot: finite (others read as 0), at most kMaxWaveformSamples.
struct WaveformMessage {
    std::vector<float> samples;
};
inline constexpr uint32_t kMaxWaveformSamples = 8192;
using DSPMessage = std::variant<MetersMessage, TextMessage, SoundsMessage, StateMessage, WaveformMessage>;

// One message from `size` bytes holding an atom (header included). None for anything that is not
// a whole, well-formed object of a known type: a truncated atom, a property running past its
// object, a string without its terminating zero, a property of the wrong type. Unknown
// properties are skipped; missing ones keep their defaults (levels 0, ids -1, texts "").
std::optional<DSPMessage> readMessage(const void* bytes, uint32_t size, const MessageURIDs& urids);

// The UI's messages, each a whole atom (header first) ready for the control port.
std::vector<uint8_t> helloMessage(const MessageURIDs& urids);
std::vector<uint8_t> gestureMessage(const MessageURIDs& urids, uint32_t port, bool begin);
std::vector<uint8_t> setSoundMessage(const MessageURIDs& urids, int32_t layer, int32_t soundID);
std::vector<uint8_t> applyStateMessage(const MessageURIDs& urids, const std::string& state);
std::vector<uint8_t> requestStateMessage(const MessageURIDs& urids);
std::vector<uint8_t> setDescriptionMessage(const MessageURIDs& urids, const std::string& text);

// For tests and test hosts: the DSP's side of the vocabulary.
std::vector<uint8_t> metersMessage(const MessageURIDs& urids, const MetersMessage& levels);
std::vector<uint8_t> textMessage(const MessageURIDs& urids, int32_t kind, const std::string& text);
std::vector<uint8_t> soundsMessage(const MessageURIDs& urids, const SoundsMessage& sounds);
std::vector<uint8_t> waveformMessage(const MessageURIDs& urids, const std::vector<float>& samples);

}  // namespace oxal::lv2
