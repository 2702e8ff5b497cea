#pragma once
// What the plug-in's two binaries agree on: the bundle's URIs, the port layout and the atom
// messages between the pages and the DSP. The UI never touches the instance (hosts may run it in
// another process): control values travel on the control ports, everything else as atom objects
// on the control input and the notify output. No LV2 or Qt headers here; both sides map the URIs.
#include <cstdint>
#include <string_view>

#include "instrument/common/ParameterRows.h"

namespace oxal::lv2 {

// The unit's type, subtype and maker in the plug-in's identity.
inline constexpr std::string_view kPluginURI = "urn:tessaly:oxal:aumu:oxsy:Tyqz";
inline constexpr std::string_view kUIURI = "urn:tessaly:oxal:aumu:oxsy:Tyqz#ui";
inline constexpr std::string_view kBundleName = "oxal.lv2";
// The name hosts list it by (doap:name), and the preset a state without one reads as.
inline constexpr std::string_view kPluginName = "Oxal Synth";

// Ports, in index order. The 61 parameter ports follow kParameterRows's order and use its
// identifiers as symbols; their values are the parameters' own (not normalised) values.
enum Port : uint32_t {
    kOutLeft = 0,
    kOutRight = 1,
    kControl = 2,  // atom input: MIDI, time:Position, the UI's messages
    kNotify = 3,   // atom output: the DSP's messages to the UI
    kFirstParameter = 4,
};
inline constexpr uint32_t kPortCount = kFirstParameter + static_cast<uint32_t>(kParameterCount);
inline constexpr uint32_t parameterPort(size_t row) { return kFirstParameter + static_cast<uint32_t>(row); }
// After the parameters: a control output with the unit's latency in frames (the limiter's
// look-ahead), which hosts read to line the instrument up with other tracks.
inline constexpr uint32_t kLatencyPort = kPortCount;
inline constexpr uint32_t kAllPortsCount = kPortCount + 1;
// Symbols of the first four ports (the parameter ports' symbols are the rows' identifiers).
inline constexpr std::string_view kPortSymbols[kFirstParameter] = {"outLeft", "outRight", "control", "notify"};

// Message vocabulary: atom objects whose otype is one of these, with the properties listed.
#define OXAL_LV2_NS "urn:tessaly:oxal:lv2#"
namespace uri {
// UI -> DSP
inline constexpr const char* kHello = OXAL_LV2_NS "Hello";              // the UI opened: send every text and the sounds
inline constexpr const char* kSetSound = OXAL_LV2_NS "SetSound";        // layer (Int 1|2), soundID (Int); loaded by the worker
inline constexpr const char* kApplyState = OXAL_LV2_NS "ApplyState";    // state (String, the unit's full state as XML plist); by the worker
inline constexpr const char* kRequestState = OXAL_LV2_NS "RequestState"; // answered with kState
inline constexpr const char* kSetDescription = OXAL_LV2_NS "SetDescription"; // text (String): the preset description kept in the state
inline constexpr const char* kGesture = OXAL_LV2_NS "Gesture";          // port (Int), begin (Bool): a knob drag's start or end
// DSP -> UI
inline constexpr const char* kMeters = OXAL_LV2_NS "Meters";            // mainLeft, mainRight, layer1, layer2 (Float), about 30 Hz
inline constexpr const char* kText = OXAL_LV2_NS "Text";                // kind (Int, TextKind), text (String)
inline constexpr const char* kSounds = OXAL_LV2_NS "Sounds";            // layer1Title, layer2Title (String, "" for none), layer1ID, layer2ID (Int, -1 for none)
                                                                        // a title reads as the pages show it (soundTitle: "<id>: <name>")
inline constexpr const char* kState = OXAL_LV2_NS "State";              // state (String, as kApplyState)
inline constexpr const char* kWaveform = OXAL_LV2_NS "Waveform";        // samples (Vector of Float): the output's first channel, the newest
                                                                        // kWaveformSamples, one per kWaveformDecimation frames; with the meters
// Properties
inline constexpr const char* kLayer = OXAL_LV2_NS "layer";
inline constexpr const char* kSoundID = OXAL_LV2_NS "soundID";
inline constexpr const char* kStateBody = OXAL_LV2_NS "state";
inline constexpr const char* kPortIndex = OXAL_LV2_NS "port";
inline constexpr const char* kBegin = OXAL_LV2_NS "begin";
inline constexpr const char* kMainLeft = OXAL_LV2_NS "mainLeft";
inline constexpr const char* kMainRight = OXAL_LV2_NS "mainRight";
inline constexpr const char* kLayer1Level = OXAL_LV2_NS "layer1";
inline constexpr const char* kLayer2Level = OXAL_LV2_NS "layer2";
inline constexpr const char* kKind = OXAL_LV2_NS "kind";
inline constexpr const char* kTextBody = OXAL_LV2_NS "text";
inline constexpr const char* kLayer1Title = OXAL_LV2_NS "layer1Title";
inline constexpr const char* kLayer2Title = OXAL_LV2_NS "layer2Title";
inline constexpr const char* kLayer1ID = OXAL_LV2_NS "layer1ID";
inline constexpr const char* kLayer2ID = OXAL_LV2_NS "layer2ID";
// In the sounds message: why a sound did not load as its file says ("" while all did).
inline constexpr const char* kSoundProblem = OXAL_LV2_NS "soundProblem";
inline constexpr const char* kSamples = OXAL_LV2_NS "samples";
// State keys of state:interface. The parameters are also the control ports' values, which the
// host saves and sets itself; the ports' values at the save tell a restore which ports the host
// moved since (those win) from the ones it left (those keep the unit's own saved values).
inline constexpr const char* kStateFullState = OXAL_LV2_NS "fullState";    // String, XML plist
inline constexpr const char* kStatePortValues = OXAL_LV2_NS "portValues";  // String, XML plist: symbol to value
// Extension data of the DSP: its ComponentIdentity (for hosts and tests that ask which unit it is).
inline constexpr const char* kComponent = OXAL_LV2_NS "component";
}  // namespace uri
#undef OXAL_LV2_NS

// The entries of the unit's full state (the XML property list kApplyState and kState carry): the
// parameter values by identifier, and the instrument's own (sounds, description).
inline constexpr std::string_view kStateValuesEntry = "stateDictionary";
inline constexpr std::string_view kStateExtendedEntry = "stateDictionaryExtended";

enum class TextKind : int32_t { presetLoaded = 0, parameterChanged = 1, soundsLoaded = 2 };

// The waveform message: as many frames as the application's plot shows (1024), every second one.
inline constexpr uint32_t kWaveformSamples = 512;
inline constexpr uint32_t kWaveformDecimation = 2;

// Largest message either side sends; the notify port's buffer is sized for it
// (a full state with two sound ids and 61 values stays far below).
inline constexpr uint32_t kMaxMessageBytes = 64 * 1024;
// The atom ports' smallest buffer (rsz:minimumSize): one largest message and its framing.
inline constexpr uint32_t kAtomPortBytes = kMaxMessageBytes + 4096;

// The unit's type, subtype and maker as four-character codes ('aumu', 'oxsy', 'Tyqz').
struct ComponentIdentity {
    uint32_t type;
    uint32_t subtype;
    uint32_t manufacturer;
};

}  // namespace oxal::lv2
