/*
 * Builds device identifiers from audio session ports and resolves them back to a port or data
 * source. The constructors join UID and source name with one space, and the matching methods split
 * them again using the UIDs of the ports now available, so both sides must keep the same format.
 */
#include "engine/Device.h"

#include <vector>

namespace tessaly {

namespace {

// Each step mixes in the seed so far, so the order of the fields affects the result.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// The presence flag goes in first, which keeps an absent count distinct from a count of 0.
void combineCount(size_t& seed, const std::optional<int>& count) {
    combine(seed, count ? 1 : 0);
    if (count) combine(seed, std::hash<int>{}(*count));
}

// The data-source name a device identifier carries after a port's UID: absent when the
// identifier is not that UID followed by one space and a name.
std::optional<std::string> dataSourceSuffix(const std::string& deviceID, const std::string& uid) {
    // The length test comes first so that the index below is in range, and it also rejects an
    // empty name. With UID "Mic", "Mic Front" gives "Front", while "Mic" and "Mic " give nullopt.
    if (deviceID.size() <= uid.size() + 1 || deviceID.compare(0, uid.size(), uid) != 0 || deviceID[uid.size()] != ' ')
        return std::nullopt;
    return deviceID.substr(uid.size() + 1);
}

platform::AVAudioSessionDataSourcePtr sourceNamed(const platform::AVAudioSessionPortDescription& port,
                                                  const std::string& name) {
    auto sources = port.dataSources();
    if (!sources) return nullptr;
    for (const auto& source : *sources)
        if (source && source->dataSourceName() == name) return source;
    return nullptr;
}

}  // namespace

Device::Device(const platform::AVAudioSessionPortDescription& portDescription)
    : name(portDescription.portName()), deviceID(portDescription.uid()) {
    if (auto selected = portDescription.selectedDataSource()) deviceID += " " + selected->dataSourceName();
}

Device::Device(std::string name, std::string deviceID, const std::string& dataSource)
    : name(std::move(name)), deviceID(std::move(deviceID)) {
    // The plain name deviceID is the moved-from argument here, so the member needs this->.
    if (!dataSource.empty()) this->deviceID += " " + dataSource;
}

// Covers the same four fields as the defaulted ==, so equal devices hash alike.
size_t Device::hash() const {
    size_t seed = 0;
    combine(seed, std::hash<std::string>{}(name));
    combineCount(seed, inputChannelCount);
    combineCount(seed, outputChannelCount);
    combine(seed, std::hash<std::string>{}(deviceID));
    return seed;
}

std::string Device::debugDescription() const { return "<Device: " + name + " (" + deviceID + ")>"; }

platform::AVAudioSessionPortPtr Device::matchingInputPort() const {
    return matchingInputPort(platform::AVAudioSession::sharedInstance());
}

platform::AVAudioSessionPortPtr Device::matchingInputPort(const platform::AVAudioSession& session) const {
    auto inputs = session.availableInputs();
    if (!inputs) return nullptr;
    // The port itself first, so a UID that happens to contain a blank is never read as UID + source.
    for (const auto& port : *inputs)
        if (port && port->uid() == deviceID) return port;
    // The second pass also requires the source to exist, so "Mic Front" does not match port "Mic"
    // when that port has no source called "Front".
    for (const auto& port : *inputs) {
        if (!port) continue;
        auto suffix = dataSourceSuffix(deviceID, port->uid());
        if (suffix && sourceNamed(*port, *suffix)) return port;
    }
    return nullptr;
}

platform::AVAudioSessionDataSourcePtr Device::matchingDataSource() const {
    return matchingDataSource(platform::AVAudioSession::sharedInstance());
}

platform::AVAudioSessionDataSourcePtr Device::matchingDataSource(const platform::AVAudioSession& session) const {
    auto port = matchingInputPort(session);
    if (!port) return nullptr;
    auto suffix = dataSourceSuffix(deviceID, port->uid());
    // A device that matched by its whole UID has no suffix and yields null.
    return suffix ? sourceNamed(*port, *suffix) : nullptr;
}

}  // namespace tessaly
