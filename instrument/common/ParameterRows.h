#pragma once
// The instrument's 61 automatable parameters as data: one row each (address, identifier, display
// name, range, taper, normalised default, rounding), in the order the conductor lists them,
// publishes them in its tree, saves them and resets them, and the conversions between a row's
// own values and the 0...1 scale. Identifiers and addresses are stored by hosts, presets and
// MIDI-learn mappings: they never change. No render code: the pages and the plug-in's interface
// read the rows as the instrument does.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dsp/Ranges.h"

namespace oxal {

// The conductor's parameter properties, in list order.
enum class Param : uint8_t {
    masterGain, limiterAmount, layerMix, oxalEnable, oxalDepth, oxalSpeed, oxalNoise,
    autoPanDepth, autoPanRate, tremoloDepth, tremoloRate,
    monoEnable, legatoEnable, glideRate,
    reverbEnable, reverbSize, reverbLocut, reverbMix,
    vintageEnable, vintageLofi,
    layer1Volume, layer1Semi, layer1Detune, layer1Pan,
    layer1Attack, layer1Decay, layer1Sustain, layer1Release,
    layer2Volume, layer2Semi, layer2Detune, layer2Pan,
    layer2Attack, layer2Decay, layer2Sustain, layer2Release,
    layer1FilterCutoff, layer1FilterRez, layer2FilterCutoff, layer2FilterRez, layerFilterLink,
    phaserEnable, phaserSpeed, phaserFeedback, phaserNotch,
    delayEnable, delayControl, delayFeedback, delayMix, delaySync,
    heatEnable, heatFire,
    harmonicFilterEnable, harmonicFilterCutoff, harmonicFilterRez, harmonicFilterAmount, harmonicFilterKeytrack,
    harmonicFilterAttack, harmonicFilterDecay, harmonicFilterSustain, harmonicFilterRelease,
};

inline constexpr size_t kParameterCount = 61;

struct ParameterRow {
    Param param;
    uint64_t address;
    std::string_view identifier;
    std::string_view name;
    float lower;
    float upper;
    float taper;
    // The default on the 0...1 scale; the record's default is lower + (upper - lower) n^taper.
    float normalisedDefault;
    bool rounded;
};

// clang-format off
inline constexpr std::array<ParameterRow, kParameterCount> kParameterRows{{
    {Param::masterGain,            0, "masterVolume",     "Master Volume",      0, 4,       1, 0.5f, false},
    {Param::limiterAmount,         1, "limiterAmount",    "Limiter",            0, 0.15f,   1, 0.5f, false},
    {Param::layerMix,              2, "layerMix",         "Layer Mix",          0, 1,       1, 0.5f, false},
    {Param::oxalEnable,            3, "oxalEnable",       "Oxal Enable",        0, 1,       1, 0,    true},
    {Param::oxalDepth,             4, "oxalDepth",        "Oxal Depth",         0, 0.5f,    1, 0.5f, false},
    {Param::oxalSpeed,             5, "oxalSpeed",        "Oxal Speed",         0.01f, 10,  3, 0.5f, false},
    {Param::oxalNoise,             6, "oxalNoise",        "Oxal Noise",         0, 0.5f,    2, 0,    false},
    {Param::autoPanDepth,         10, "autopanDepth",     "Auto-Pan Depth",     0, 1,       1, 0,    false},
    {Param::autoPanRate,          11, "autopanRate",      "Auto-Pan Rate",      0.01f, 7,   2, 0.3f, false},
    {Param::tremoloDepth,         12, "tremoloDepth",     "Tremolo Depth",      0, 1,       1, 0,    false},
    {Param::tremoloRate,          13, "tremoloRate",      "Tremolo Rate",       0.01f, 7,   2, 0.3f, false},
    {Param::monoEnable,           20, "monoEnable",       "Monophonic Enable",  0, 1,       1, 0,    true},
    {Param::legatoEnable,         22, "legatoEnable",     "Legato Enable",      0, 1,       1, 0,    true},
    {Param::glideRate,            21, "glideRate",        "Glide Rate",         0, 3,       2, 0,    false},
    {Param::reverbEnable,         30, "reverbEnable",     "Reverb Enable",      0, 1,       1, 0,    true},
    {Param::reverbSize,           31, "reverbSize",       "Reverb Size",        0.5f, 0.999f, 1, 0.5f, false},
    {Param::reverbLocut,          32, "reverbLocut",      "Reverb Lo Cut",      0, 1,       1, 0,    false},
    {Param::reverbMix,            33, "reverbMix",        "Reverb Mix",         0, 1,       1, 0.5f, false},
    {Param::vintageEnable,        40, "vintageEnable",    "Vintage Enable",     0, 1,       1, 0,    true},
    {Param::vintageLofi,          41, "vintageLofi",      "Vintage Lo-Fi",      0, 4,       3, 0.1f, false},
    {Param::layer1Volume,        101, "layer1Volume",     "Layer 1 Volume",     0, 1,       1, 1,    false},
    {Param::layer1Semi,          102, "layer1Semitone",   "Layer 1 Semitone",   -12, 12,    1, 0.5f, true},
    {Param::layer1Detune,        103, "layer1Detune",     "Layer 1 Detune",     -1, 1,      1, 0.5f, false},
    {Param::layer1Pan,           104, "layer1Pan",        "Layer 1 Pan",        -1, 1,      1, 0.5f, false},
    {Param::layer1Attack,        107, "layer1AttackDuration",  "Layer 1 Attack",  0.01f, 7, 1, 0,    false},
    {Param::layer1Decay,         108, "layer1DecayDuration",   "Layer 1 Decay",   0.01f, 7, 1, 0.5f, false},
    {Param::layer1Sustain,       109, "layer1SustainLevel",    "Layer 1 Sustain", 0, 1,     1, 1,    false},
    {Param::layer1Release,       110, "layer1ReleaseDuration", "Layer 1 Release", 0.01f, 7, 1, 0.1f, false},
    {Param::layer2Volume,        201, "layer2Volume",     "Layer 2 Volume",     0, 1,       1, 1,    false},
    {Param::layer2Semi,          202, "layer2Semitone",   "Layer 2 Semitone",   -12, 12,    1, 0.5f, true},
    {Param::layer2Detune,        203, "layer2Detune",     "Layer 2 Detune",     -1, 1,      1, 0.5f, false},
    {Param::layer2Pan,           204, "layer2Pan",        "Layer 2 Pan",        -1, 1,      1, 0.5f, false},
    {Param::layer2Attack,        207, "layer2AttackDuration",  "Layer 2 Attack",  0.01f, 7, 1, 0,    false},
    {Param::layer2Decay,         208, "layer2DecayDuration",   "Layer 2 Decay",   0.01f, 7, 1, 0.5f, false},
    {Param::layer2Sustain,       209, "layer2SustainLevel",    "Layer 2 Sustain Level", 0, 1, 1, 1,  false},
    {Param::layer2Release,       210, "layer2ReleaseDuration", "Layer 2 Release", 0.01f, 7, 1, 0.1f, false},
    {Param::layer1FilterCutoff,  105, "layer1FilterCutoff",    "Layer 1 Filter Cutoff", 60, 22050, 3, 1, false},
    {Param::layer1FilterRez,     106, "layer1FilterResonance", "Layer 1 Filter Rez", 0.1f, 1.9f, 1, 0.5f, false},
    {Param::layer2FilterCutoff,  205, "layer2FilterCutoff",    "Layer 2 Filter Cutoff", 60, 22050, 3, 1, false},
    {Param::layer2FilterRez,     206, "layer2FilterResonance", "Layer 2 Filter Rez", 0.1f, 1.9f, 1, 0.5f, false},
    {Param::layerFilterLink,     300, "layerFilterLinkEnable", "Layer Filter Link", 0, 1,   1, 0,    true},
    {Param::phaserEnable,         50, "phaserEnable",     "Phaser Enable",      0, 1,       1, 0,    true},
    {Param::phaserSpeed,          51, "phaserSpeed",      "Phaser Speed",       30, 200,    1, 0.5f, false},
    {Param::phaserFeedback,       52, "phaserFeedback",   "Phaser Feedback",    0, 0.8f,    1, 0.5f, false},
    {Param::phaserNotch,          53, "phaserNotch",      "Phaser Notch",       1.1f, 2,    1, 0.5f, false},
    {Param::delayEnable,          60, "delayEnable",      "Delay Enable",       0, 1,       1, 0,    true},
    {Param::delayControl,         61, "delayTime",        "Delay Time",         0, 1,       1, 0.3f, false},
    {Param::delayFeedback,        62, "delayFeedback",    "Delay Feedback",     0, 1,       1, 0.5f, false},
    {Param::delayMix,             63, "delayMix",         "Delay Mix",          0, 1,       1, 0.5f, false},
    {Param::delaySync,            64, "delayTempoSync",   "Delay Tempo Sync enable", 0, 1,  1, 0,    true},
    {Param::heatEnable,           70, "heatEnable",       "Heat Enable",        0, 1,       1, 0,    true},
    {Param::heatFire,             71, "heatFire",         "Heat Fire",          0, 20,      1, 0.5f, false},
    {Param::harmonicFilterEnable, 80, "harmonicFilterEnable",    "Harmonic Filter Enable",   0, 1,  1, 0,    true},
    {Param::harmonicFilterCutoff, 81, "harmonicFilterCutoff",    "Harmonic Filter Cutoff",   0, 30, 1, 0,    false},
    {Param::harmonicFilterRez,    82, "harmonicFilterResonance", "Harmonic Filter Rez",      0, 20, 1, 0.5f, false},
    {Param::harmonicFilterAmount, 83, "harmonicFilterStrength",  "Harmonic Filter Strength", 0, 25, 1, 0.5f, false},
    {Param::harmonicFilterKeytrack, 84, "harmonicFilterKeyTrack", "Harmonic Filter Key Tracking", 0, 2, 1, 0.5f, false},
    {Param::harmonicFilterAttack, 85, "harmonicFilterAttackDuration",  "Harmonic Filter Attack",  0.01f, 3, 1, 0,    false},
    {Param::harmonicFilterDecay,  86, "harmonicFilterDecayDuration",   "Harmonic Filter Decay",   0.01f, 3, 1, 0.5f, false},
    {Param::harmonicFilterSustain, 87, "harmonicFilterSustainLevel",   "Harmonic Filter Sustain", 0, 1,     1, 0.5f, false},
    {Param::harmonicFilterRelease, 88, "harmonicFilterReleaseDuration", "Harmonic Filter Release", 0.01f, 8, 1, 0.1f, false},
}};
// clang-format on

constexpr const ParameterRow& row(Param param) { return kParameterRows[size_t(param)]; }

// The row of an address, or null for an address no parameter has.
const ParameterRow* rowForAddress(uint64_t address);

// On/off parameters count as on above 0.5 (0.5 itself is off).
constexpr bool isOn(float value) { return value > 0.5f; }

// A row's range.
constexpr platform::dsp::ClosedRange<float> rangeOf(const ParameterRow& r) { return {r.lower, r.upper}; }
// The row's default in its own units (not rounded), as the instrument's record holds it.
inline float defaultValueOf(const ParameterRow& r) {
    return platform::dsp::denormalized(r.normalisedDefault, rangeOf(r), r.taper);
}
// A value on the 0...1 scale and back, as the instrument's records convert them (whole-number
// parameters round on the way back).
inline float normalisedFromValue(const ParameterRow& r, float value) {
    return platform::dsp::normalized(value, rangeOf(r), r.taper);
}
inline float valueFromNormalised(const ParameterRow& r, float normalised) {
    const float v = platform::dsp::denormalized(normalised, rangeOf(r), r.taper);
    return r.rounded ? std::round(v) : v;
}
// The default on the 0...1 scale as the record reports it (through its value, so within a
// rounding step of the row's normalisedDefault).
inline float normalisedDefaultOf(const ParameterRow& r) { return normalisedFromValue(r, defaultValueOf(r)); }

}  // namespace oxal
