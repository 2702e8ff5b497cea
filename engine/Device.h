#pragma once
// One input or output of the audio session: a port, optionally narrowed to one of its data
// sources (one microphone of several).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/audio/AudioSession.h"

namespace tessaly {

struct Device {
    std::string name;
    std::optional<int> inputChannelCount;
    std::optional<int> outputChannelCount;
    // The port's UID, plus one space and a data source name when the device stands for one.
    std::string deviceID;

    // The port's name and UID, with its selected data source when it has one.
    explicit Device(const platform::AVAudioSessionPortDescription& portDescription);
    // `dataSource` is appended to the identifier after one space unless it is empty.
    Device(std::string name, std::string deviceID, const std::string& dataSource = {});

    bool operator==(const Device&) const = default;
    size_t hash() const;
    std::string debugDescription() const;

    // The shared session's available input with this device's UID (or, for a data-source device,
    // the UID before the data source's name); null when none matches.
    platform::AVAudioSessionPortPtr matchingInputPort() const;
    platform::AVAudioSessionPortPtr matchingInputPort(const platform::AVAudioSession& session) const;
    // The data source of that port whose name is exactly the text after "UID "; null when the
    // device names no data source or the port has no such source.
    platform::AVAudioSessionDataSourcePtr matchingDataSource() const;
    platform::AVAudioSessionDataSourcePtr matchingDataSource(const platform::AVAudioSession& session) const;
};

}  // namespace tessaly

template <>
struct std::hash<tessaly::Device> {
    size_t operator()(const tessaly::Device& device) const noexcept { return device.hash(); }
};
