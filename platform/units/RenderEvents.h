#pragma once
// The render-event list handed to a unit's internal render block: a singly linked list in time order.
#include <cstdint>

#include "platform/units/Parameter.h"

namespace platform {

using AUEventSampleTime = int64_t;
using AUAudioFrameCount = uint32_t;
// "Immediate + n" means frame n of the unit's next render call.
constexpr AUEventSampleTime AUEventSampleTimeImmediate = static_cast<AUEventSampleTime>(0xFFFFFFFF00000000ull);

enum class AURenderEventType : uint8_t {
    parameter = 1,
    parameterRamp = 2,
    MIDI = 8,
    midiSysEx = 9,
    midiEventList = 10,
};

union AURenderEvent;

struct AURenderEventHeader {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    uint8_t reserved;
};

struct AUParameterEvent {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    uint8_t reserved[3];
    AUAudioFrameCount rampDurationSampleFrames;
    AUParameterAddress parameterAddress;
    AUValue value;
};

struct AUMIDIEvent {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    uint8_t reserved;
    uint16_t length;
    uint8_t cable;
    uint8_t data[3];
};

// SysEx and other long messages: the bytes stay in the queue's storage for the call.
struct AUMIDISysExEvent {
    AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    uint8_t reserved;
    uint16_t length;
    uint8_t cable;
    const uint8_t* bytes;
};

union AURenderEvent {
    AURenderEventHeader head;
    AUParameterEvent parameter;
    AUMIDIEvent MIDI;
    AUMIDISysExEvent sysEx;
};

}  // namespace platform
